// Inline invalidation of an assembled page (the message handed to
// invalidation, and what stands in the page where the element was), the
// internal 304 response, and the list of environments a template loaded.
#include <cstring>
#include <string>

#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "invalidation/wxiv.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {

// PPC_InlineInvOrigInvMesg writes the message 88 bytes into its buffer and uses that number as a
// literal; the assertion below fails as soon as this text changes length, so that the two are
// changed together.
const char kInvPrefix[] = "<?xml version=\"1.0\" ?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n";
static_assert(sizeof kInvPrefix - 1 == 88, "the invalidation prefix is 88 bytes");
const uint32_t kEsiInvFeature = 0x40;

bool x_Space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends to a text made in memCtx.
struct x_Text {
    wxmmCtx *memCtx;
    char    *data;
    // len leaves out the closing NUL, while cap counts it; data stays null until the first x_Add.
    uint32_t len, cap;
};
// Returns 0, or 3 when memory runs out, in which case the text so far is left as it was. Room
// doubles from 256: with len 250 and n 10, 261 bytes are needed and cap becomes 512.
int x_Add(x_Text *t, const char *b, uint32_t n)
{
    if (t->len + n + 1 > t->cap) {
        uint32_t cap = t->cap ? t->cap : 256;
        while (cap < t->len + n + 1) cap *= 2;
        char *d = static_cast<char *>(t->data ? wxmmReallocF(t->data, static_cast<int32_t>(cap), WXMM_COMMENT)
                                              : wxmmMallocF(t->memCtx, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
        if (!d) return 3;
        t->data = d;
        t->cap = cap;
    }
    if (n) memcpy(t->data + t->len, b, n);
    t->len += n;
    t->data[t->len] = '\0';
    return 0;
}
int x_AddZ(x_Text *t, const char *s) { return x_Add(t, s, static_cast<uint32_t>(strlen(s))); }

PPC_FragContent g_304;
}  // namespace

// Returns 1 even when the allocation fails; the caller can tell that case by a null msgText.
int PPC_InlineInvOrigInvMesg(const PPC_Input *page, const PPC_TagInfoBlock *inv, wxivInvParamsT *params)
{
    const PPC_InvBody &b = inv->u.inv;
    // Offsets are inclusive at both ends. Without an end mark the span is one byte, which the skip
    // below drops, so the message is empty and params gets the 88-byte prefix alone.
    int32_t from = b.hasStart ? b.msgStart.offset : 0;
    int32_t to = b.hasEnd ? b.msgEnd.offset : from;
    int32_t span = to >= from ? to - from + 1 : 0;
    // 88 bytes for the prefix, at most span bytes of message and one for the NUL.
    char *buf = static_cast<char *>(wxmmMallocF(params->memCtx, span + 89, nullptr, WXMM_COMMENT));
    if (!buf) {
        params->msgText = nullptr;
        params->msgLen = 0;
        return 1;
    }
    // The span starts at the '>' of the opening tag: it and the white
    // space after it are not part of the message.
    int32_t skip = span > 0 ? 1 : 0;
    while (skip < span && x_Space(PPC_InputByte(page, from + skip))) ++skip;
    int32_t n = 0;
    for (int32_t i = from + skip; i <= to && n < span - skip; ++i) buf[88 + n++] = static_cast<char>(PPC_InputByte(page, i));
    buf[88 + n] = '\0';
    // A message with its own XML declaration goes out without the prefix. msgText then points 88
    // bytes into the allocation and is not the pointer that wxmmMallocF returned.
    if (n >= 5 && memcmp(buf + 88, "<?xml", 5) == 0) {
        params->msgText = buf + 88;
        params->msgLen = n;
    } else {
        memcpy(buf, kInvPrefix, 88);
        params->msgText = buf;
        params->msgLen = n + 88;
    }
    return 1;
}

// Builds what replaces one invalidation element. On return 3, out keeps the static empty text set
// at the start.
int PPC_InvOutputText(const PPC_TagInfoBlock *inv, const PPC_TagInfoBlock *firstInv, uint32_t clientFeatures,
                      const wxivInvParamsT *params, wxmmCtx *memCtx, wxtx *out)
{
    x_Text t = {memCtx, nullptr, 0, 0};
    *out = wxtx{0, const_cast<char *>("")};
    const bool capable = (clientFeatures & kEsiInvFeature) != 0;
    if (inv != firstInv) {
        // A client without the feature bit gets no text at all for a later invalidation.
        if (capable && x_AddZ(&t, "<!-- invalidation ignored, reason: not first -->\n")) return 3;
    } else {
        const PPC_InvBody &b = inv->u.inv;
        const char *open = b.output ? (b.wait ? "<esi:invalidate output=\"yes\">\n"
                                              : "<esi:invalidate output=\"yes\" execute=\"nowait\">\n")
                                    : (b.wait ? "<esi:invalidate>\n" : "<esi:invalidate execute=\"nowait\">\n");
        if (capable) {
            if (x_AddZ(&t, open)) return 3;
            if (params && params->msgText && x_Add(&t, params->msgText, static_cast<uint32_t>(params->msgLen)))
                return 3;
            if (x_AddZ(&t, "</esi:invalidate>\n")) return 3;
        }
        // The result depends on the element's output attribute and not on the client's feature
        // bit, so it can appear without the echoed element.
        if (b.output) {
            if (x_AddZ(&t, "<!-- invalidation result\n\n")) return 3;
            if (params && params->resultText && x_AddZ(&t, params->resultText)) return 3;
            if (x_AddZ(&t, "\nend of invalidation result -->\n")) return 3;
        }
    }
    if (t.data) *out = wxtx{t.len, t.data};
    return 0;
}

const PPC_FragContent *wxesDraft304Response(void)
{
    // A zero status marks the static object as not yet filled. Callers share this one object.
    if (!g_304.status) {
        g_304.status = 304;
        g_304.contentLength = 0;
        g_304.contentType = "text/html";
        g_304.internal = 1;
    }
    return &g_304;
}

int env_append(PPC_EnvItem **head, const char *name, const PPC_FragContent *doc, wxmmCtx *memCtx)
{
    WXDG_ASSERT(doc != nullptr, wxdgasrtInt, 0);
    if (!doc) return 3;
    auto *e = static_cast<PPC_EnvItem *>(wxmmMallocF(memCtx, sizeof(PPC_EnvItem), &initValZero_wxmmg, WXMM_COMMENT));
    if (!e) return 3;
    // The pointer is stored, not a copy, so the name must live as long as the list.
    e->name = name;
    e->store = doc->store;
    if (doc->body) {
        // The item records the data pointer and length of the first bucket; nothing is copied.
        wxbrBucketT *b = wxbrGetBucketF(globalBrigadeCtx, doc->body, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT);
        if (b) {
            e->body = b->pData;
            e->bodyLen = static_cast<int32_t>(b->nDataLen);
        }
    }
    // Items go in at the head, so env_lookup finds the latest of several with the same name.
    e->next = *head;
    *head = e;
    return 0;
}

const PPC_EnvItem *env_lookup(const PPC_EnvItem *list, const char *name)
{
    for (; list; list = list->next)
        if (list->name && name && strcmp(list->name, name) == 0) return list;
    return nullptr;
}
