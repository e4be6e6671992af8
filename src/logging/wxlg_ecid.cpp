// Execution-context ids: the per-connection record, its texts and the
// operations on the monitoring service's wrap strings.
//
// A base wrap string is owned by the record: making a new one releases
// the one it replaces (and the origin wrap string made from it), and
// wxlgFreeEcidWrapStrings releases both at the end of a request, so that
// a connection that serves many requests keeps at most one of each.
#include "wxlg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "exchange/wxxc.h"
#include "memmgr/wxmm.h"
#include "qevapp/qevapp.h"
#include "string/wxstr.h"

namespace {

// The text of a view as a NUL-terminated string: in scratch when it fits,
// else a copy in the default context (*heap set; the caller frees it).
const char *x_Terminated(const wxtx *text, char *scratch, uint32_t size, char **heap)
{
    *heap = nullptr;
    if (wxtxIsMissing(text)) return nullptr;
    if (text->len < size) {
        memcpy(scratch, text->ptr, text->len);
        scratch[text->len] = '\0';
        return scratch;
    }
    *heap = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(text->len + 1), nullptr,
                                            WXMM_COMMENT));
    memcpy(*heap, text->ptr, text->len);
    (*heap)[text->len] = '\0';
    return *heap;
}

// A copy of a string of the monitoring service in ctx; the service's copy
// is released.  {0, null} for none.
wxtx x_Adopt(wxmmCtx *ctx, char *lib)
{
    wxtx out = WXTX_NULL;
    if (!lib) return out;
    size_t n = strlen(lib);
    out.ptr = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(out.ptr, lib, n + 1);
    out.len = static_cast<uint32_t>(n);
    vuxysLocalFree(lib);
    return out;
}

void x_Release(wxtx *wrap)
{
    if (!wxtxIsMissing(wrap)) wxmmFreeF(wrap->ptr, WXMM_COMMENT);
    *wrap = WXTX_NULL;
}

// Appends up to the room left (the last byte of the buffer stays for the
// NUL); the new length.
uint32_t x_Put(char *buf, uint32_t len, const char *text, uint32_t textLen)
{
    uint32_t room = WXLG_ECID_TEXT_MAX - len;
    uint32_t n = textLen < room ? textLen : room;
    memcpy(buf + len, text, n);
    return len + n;
}
// The record's new base wrap string of the terminated ECID text (len
// bytes; null for none); heap, when not null, is the text's block, freed
// here.  The wrap strings being replaced are the record's own.  The base
// one's block takes the new text in place when it fits, as it does at
// every further request of a connection (the numbers keep their length,
// and then the block keeps its size too): the service writes it there,
// with no string of its own in between.
void x_MakeWrapString(wxlgECID *rec, const char *text, uint32_t len, char *heap)
{
    x_Release(&rec->QevSrvrEcidCtxDsc);
    wxtx *base = &rec->QevBaseEcidCtxDsc;
    // "1.", the text, ";0" and the NUL: the size of the wrap string the
    // service makes of a text it takes.
    const size_t want = size_t{len} + 5;
    if (text && !wxtxIsMissing(base) && wxmmGetBlkSize(base->ptr) == want) {
        const size_t n = vuxContextWriteWrapString(text, base->ptr, want);
        if (n) {
            if (heap) wxmmFreeF(heap, WXMM_COMMENT);
            *base = wxtx{static_cast<uint32_t>(n), base->ptr};
            rec->isECIDFinal = 0;
            return;
        }
    }
    if (const size_t n = text && !wxtxIsMissing(base) ? vuxContextWrapStringLen(text) : 0) {
        char *p = static_cast<char *>(wxmmReallocF(base->ptr, static_cast<int32_t>(n + 1), WXMM_COMMENT));
        (void)vuxContextWriteWrapString(text, p, n + 1);
        if (heap) wxmmFreeF(heap, WXMM_COMMENT);
        *base = wxtx{static_cast<uint32_t>(n), p};
        rec->isECIDFinal = 0;
        return;
    }
    char *lib = text ? vuxContextCreateWrapString(text) : nullptr;
    if (heap) wxmmFreeF(heap, WXMM_COMMENT);
    if (lib && !wxtxIsMissing(base)) {
        const size_t n = strlen(lib);
        char *p = static_cast<char *>(wxmmReallocF(base->ptr, static_cast<int32_t>(n + 1), WXMM_COMMENT));
        memcpy(p, lib, n + 1);
        vuxysLocalFree(lib);
        *base = wxtx{static_cast<uint32_t>(n), p};
    } else {
        wxtx made = x_Adopt(pDefaultCtx_wxmmg, lib);
        x_Release(base);
        *base = made;
    }
    rec->isECIDFinal = 0;
}
}  // namespace

int wxlgEcidOn(void) { return g_HTTPConfig.bTavrinECIDOn ? 1 : 0; }

uint32_t wxlgEcidStyle(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc && in->misc->legacyEcidEnabled == 2) return 2;
    return 1;
}

uint64_t wxlgLegacyEcidNumber(uint32_t cacheIndex, uint64_t counter, const wxlgTimeVal *start)
{
    const uint64_t sec = start ? static_cast<uint64_t>(start->sec) : 0;
    const uint64_t usec = start ? static_cast<uint64_t>(start->usec) : 0;
    return (static_cast<uint64_t>(cacheIndex & 0xffu) << 56) | ((counter & 0xffffffu) << 32) |
           ((sec & 0x3fffffu) << 10) | ((usec / 1024) & 0x3ffu);
}

void wxlgInitializeEcidInfo(wxlgECID *rec, uint32_t cacheIndex, uint64_t counter, const wxlgTimeVal *start)
{
    if (!rec) return;
    const wxlgProgramT *program = wxlgProgram();
    if (program->ecidMaker) {
        program->ecidMaker(rec, cacheIndex, counter, start);
        return;
    }
    rec->isStrbufInSync = 0;
    rec->isECIDFinal = 0;
    rec->strbuf_wxlgECID_dsc = WXTX_NULL;
    rec->strbuf_wxlgECID[0] = '\0';

    rec->legacyEcid = wxlgLegacyEcidNumber(cacheIndex, counter, start);

    rec->isWrapDue = 0;
    if (wxlgEcidStyle() == 1) {
        // The wrap string of the number is formed when something reads it:
        // most requests of a kept connection never do.  The one sent to an
        // origin goes now, as a new base string would release it.
        x_Release(&rec->QevSrvrEcidCtxDsc);
        rec->isWrapDue = 1;
    }
    rec->bECIDSet = 1;
    rec->bEventLogged = 0;
    rec->bCompleteReqInfoLogged = 0;
}

void wxlgEcidSettle(wxlgECID *rec)
{
    if (!rec || !rec->isWrapDue) return;
    rec->isWrapDue = 0;
    // The number in decimal (no printf).
    char scratch[24];
    wxtx number{sizeof scratch, scratch};
    (void)wxtxcvtUb8ToAF(&number, 1, rec->legacyEcid);
    // The origin's wrap string went when the id started; one made since
    // (of this text) stays.
    const uint32_t final = rec->isECIDFinal;
    const wxtx srvr = rec->QevSrvrEcidCtxDsc;
    rec->QevSrvrEcidCtxDsc = WXTX_NULL;
    wxlgCreateWrapString(rec, &number);
    rec->QevSrvrEcidCtxDsc = srvr;
    rec->isECIDFinal = final;
}

const wxtx *wxlgEcidBaseWrap(wxlgECID *rec)
{
    wxlgEcidSettle(rec);
    return &rec->QevBaseEcidCtxDsc;
}

void wxlgCreateWrapString(wxlgECID *rec, const wxtx *ecid)
{
    if (!rec) return;
    rec->isWrapDue = 0;
    char scratch[WXLG_ECID_TEXT_MAX + 1];
    char *heap;
    const char *text = x_Terminated(ecid, scratch, sizeof scratch, &heap);
    x_MakeWrapString(rec, text, text ? ecid->len : 0, heap);
}

void wxlgFreeEcidWrapStrings(wxlgECID *rec)
{
    if (!rec) return;
    x_Release(&rec->QevBaseEcidCtxDsc);
    x_Release(&rec->QevSrvrEcidCtxDsc);
    rec->isWrapDue = 0;
    rec->bECIDSet = 0;
}

const char *wxlgGetECIDStr(wxlgECID *rec)
{
    // A program that makes its own ids keeps its own switch of them.
    if (!rec || (!wxlgEcidOn() && !wxlgProgram()->ecidMaker)) return "-";
    if (rec->isStrbufInSync) return rec->strbuf_wxlgECID;
    wxlgEcidSettle(rec);

    char *buf = rec->strbuf_wxlgECID;
    uint32_t len = 0;
    if (!wxtxIsMissingOrEmpty(&rec->QevBaseEcidCtxDsc)) {
        wxtx part;
        if (wxlgGetEcidFromWrapString(pDefaultCtx_wxmmg, &rec->QevBaseEcidCtxDsc, &part) == 0) {
            len = x_Put(buf, len, part.ptr, part.len);
            wxmmFreeF(part.ptr, WXMM_COMMENT);
        } else {
            len = x_Put(buf, len, "-", 1);
        }
        len = x_Put(buf, len, ",", 1);
        if (wxlgGetRidFromWrapString(pDefaultCtx_wxmmg, rec, &part) == 0) {
            len = x_Put(buf, len, part.ptr, part.len);
            wxmmFreeF(part.ptr, WXMM_COMMENT);
        } else {
            len = x_Put(buf, len, "-", 1);
        }
        buf[len] = '\0';
    } else {
        wxtx out{WXLG_ECID_TEXT_MAX + 1, buf};
        wxlgFormatLegacyEcidStr(rec, &out);
        len = out.len;
    }
    rec->isStrbufInSync = 1;
    rec->strbuf_wxlgECID_dsc.ptr = buf;
    rec->strbuf_wxlgECID_dsc.len = len;
    return buf;
}

void wxlgGetEcidDsc(wxlgECID *rec, wxtx *out)
{
    if (!out) return;
    if (!wxlgEcidOn() || !rec) {
        *out = WXTX_EMPTY_STRING;
        return;
    }
    if (!rec->isStrbufInSync) (void)wxlgGetECIDStr(rec);
    *out = rec->strbuf_wxlgECID_dsc;
}

void wxlgSetECIDStr(wxlgECID *rec, const wxtx *text)
{
    if (!rec) return;
    uint32_t n = 0;
    if (!wxtxIsMissing(text)) {
        n = text->len < WXLG_ECID_TEXT_MAX - 1 ? text->len : WXLG_ECID_TEXT_MAX - 1;
        memcpy(rec->strbuf_wxlgECID, text->ptr, n);
    }
    rec->strbuf_wxlgECID[n] = '\0';
    rec->strbuf_wxlgECID_dsc.ptr = rec->strbuf_wxlgECID;
    rec->strbuf_wxlgECID_dsc.len = n;
    rec->isStrbufInSync = 1;
    rec->isECIDFinal = 1;
}

void wxlgFormatLegacyEcidStr(const wxlgECID *rec, wxtx *out)
{
    if (!rec || !out || !out->ptr || out->len == 0) {
        if (out) out->len = 0;
        return;
    }
    int n = snprintf(out->ptr, out->len, "%" PRIu64 ",0", rec->legacyEcid);
    if (n < 0) n = 0;
    if (static_cast<uint32_t>(n) >= out->len) n = static_cast<int>(out->len - 1);
    out->len = static_cast<uint32_t>(n);
}

int wxlgValidateQevEcidCtx(const wxtx *text)
{
    if (wxtxIsMissing(text) || text->len <= 2) return 0;
    const char *t = text->ptr;
    if (t[0] < '0' || t[0] > '9' || t[1] != '.' || t[2] == ';') return 0;
    return memchr(t, ';', text->len) ? 1 : 0;
}

int wxlgGetEcidFromWrapString(wxmmCtx *ctx, const wxtx *wrap, wxtx *out)
{
    *out = WXTX_NULL;
    char scratch[WXLG_ECID_TEXT_MAX + 1];
    char *heap;
    const char *text = x_Terminated(wrap, scratch, sizeof scratch, &heap);
    char *lib = text ? vuxContextGetECIDFromWrapString(text) : nullptr;
    if (heap) wxmmFreeF(heap, WXMM_COMMENT);
    if (!lib) return 2;
    *out = x_Adopt(ctx ? ctx : pDefaultCtx_wxmmg, lib);
    return 0;
}

int wxlgGetRidFromWrapString(wxmmCtx *ctx, const wxlgECID *rec, wxtx *out)
{
    *out = WXTX_NULL;
    if (!rec) return 2;
    char scratch[WXLG_ECID_TEXT_MAX + 1];
    char *heap;
    const char *text = x_Terminated(&rec->QevBaseEcidCtxDsc, scratch, sizeof scratch, &heap);
    char *lib = text ? vuxContextGetRIDFromWrapString(text) : nullptr;
    if (heap) wxmmFreeF(heap, WXMM_COMMENT);
    if (!lib) return 2;
    *out = x_Adopt(ctx ? ctx : pDefaultCtx_wxmmg, lib);
    return 0;
}

void wxlgCreateAppendedRidWrapString(wxmmCtx *ctx, uint32_t subRequest, wxtx *wrap)
{
    if (!wrap) return;
    char scratch[WXLG_ECID_TEXT_MAX + 1];
    char *heap;
    const char *text = x_Terminated(wrap, scratch, sizeof scratch, &heap);
    char *lib = text ? vuxContextCreateModifiedWrapStringAppendToRID(text, subRequest) : nullptr;
    if (heap) wxmmFreeF(heap, WXMM_COMMENT);
    if (!lib) return;   // the old wrap string stays
    x_Release(wrap);
    *wrap = x_Adopt(ctx ? ctx : pDefaultCtx_wxmmg, lib);
}

void wxlgCreateIncrementedRidWrapString(wxmmCtx *ctx, wxtx *wrap)
{
    if (!wrap) return;
    char scratch[WXLG_ECID_TEXT_MAX + 1];
    char *heap;
    const char *text = x_Terminated(wrap, scratch, sizeof scratch, &heap);
    char *lib = text ? vuxContextCreateModifiedWrapStringIncrementRID(text) : nullptr;
    if (heap) wxmmFreeF(heap, WXMM_COMMENT);
    x_Release(wrap);
    *wrap = x_Adopt(ctx ? ctx : pDefaultCtx_wxmmg, lib);
}
