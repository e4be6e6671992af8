// The answer of a request that was propagated to the cluster: one
// document for all members, built from this cache's answer and every
// member's (a real one, or the error answer of a member that could not be
// reached), in member order.  VIZ-1.0 gets a summary (one answer whose
// counts are the sums over the members), VIZ-1.1 a detail (every member's
// answer inside INVALIDATIONRESULTDETAIL).  An answer that is not
// well-formed XML is left out and named in a VIZ_HCD_ERROR entry.
//
// Members' answers are only checked for well-formedness: a member's
// answer without any OBJECTRESULT is still a valid answer, which a check
// against the answers' DTD would refuse.  Each answer is parsed in a
// context of its own in the propagation's memory, which goes with it.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "vek.h"
#include "wxiv_int.h"

namespace {
const char kParserName[] = "invalidation answers";

struct x_AggrT {
    wxmmCtx  *ctx;
    VezCtx  **docs;     // one per answer, null for an unusable one
    int32_t   count;
    XML_str_buffer *strs;
    char     *out;
    int32_t   size;
};

const char *x_Attr(VezNode *e, const char *name) { return static_cast<const char *>(VezGetAttribute(e, name)); }

int x_Prepare(x_AggrT *a, char **answers, int32_t count)
{
    a->docs = static_cast<VezCtx **>(
        wxmmMallocF(a->ctx, wxmmRequestArrayLen(static_cast<uint64_t>(count), sizeof(VezCtx *)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!a->docs) {
        wxlgReport_Inform(11754, wxlgModInvalidation, wxlgSevError);
        return 0;
    }
    a->count = count;
    for (int32_t i = 0; i < count; ++i) {
        const char *t = answers[i] ? answers[i] : "";
        const size_t len = strlen(t);
        VezCtx *x = XMLUTL_NewContext(a->ctx, 8192 - static_cast<int32_t>(wxmmGetCtxHdrSize(a->ctx)), kParserName);
        if (!x) {
            wxlgReport_Inform(11754, wxlgModInvalidation, wxlgSevError);
            return 0;
        }
        if (len == 0 || !XMLUTL_ParseXMLBuffer(x, t, static_cast<uint32_t>(len), XMLUTL_ModeParse) ||
            !VezGetDocumentElement(x)) {
            wxlgReport_Inform(11728, wxlgModInvalidation, wxlgSevError, i);
            XMLUTL_TerminateXMLParser(x);
            continue;
        }
        a->docs[i] = x;
    }
    a->strs = XMLUTL_new_XML_str_buffer(500);
    if (!a->strs) {
        wxlgReport_Inform(11720, wxlgModInvalidation, wxlgSevError, "XML_str_buffer");
        return 0;
    }
    return 1;
}

void x_Finish(x_AggrT *a)
{
    for (int32_t i = 0; a->docs && i < a->count; ++i)
        if (a->docs[i]) XMLUTL_TerminateXMLParser(a->docs[i]);
    if (a->strs) XMLUTL_free_XML_str_buffer(a->strs);
    a->strs = nullptr;
}

// Adds the sentence of answer i to the VIZ_HCD_ERROR entry of root (in
// document ctx).
int x_AddError(x_AggrT *a, VezCtx *ctx, VezNode *root, int32_t i)
{
    char text[200];
    snprintf(text, sizeof text, "Cache server no. %d has returned invalid XML result.", i + 1);
    VezNode *first = VezGetFirstElementChild(root, nullptr);
    VezNode *sys = nullptr;
    if (first && strcasecmp(static_cast<const char *>(VezGetNodeName(first)), "SYSTEM") == 0) {
        sys = first;
        for (VezNode *k = VezGetFirstElementChild(sys, nullptr); k; k = VezGetNextElementSibling(k, nullptr)) {
            const char *n = x_Attr(k, "NAME");
            if (!n || strcasecmp(n, "VIZ_HCD_ERROR") != 0) continue;
            const char *old = x_Attr(k, "VALUE");
            char *joined = nullptr;
            const int32_t ol = old ? static_cast<int32_t>(strlen(old)) : 0;
            char sep[256];
            snprintf(sep, sizeof sep, " %s", text);
            (void)wxvbctConcatStrs(a->ctx, &joined, old ? old : "", ol, sep, static_cast<int32_t>(strlen(sep)));
            if (!joined) return 0;
            return VezSetAttribute(ctx, k, "VALUE", XMLUTL_insert_str_buffer(a->strs, joined)) != nullptr;
        }
    } else {
        sys = VezCreateElement(ctx, "SYSTEM");
        if (!sys) {
            wxlgReport_Inform(11725, wxlgModInvalidation, wxlgSevError, "<SYSTEM>");
            return 0;
        }
        if (!VezInsertBefore(ctx, root, sys, VezGetFirstChild(root))) {
            wxlgReport_Inform(11725, wxlgModInvalidation, wxlgSevError, "<SYSTEM>");
            return 0;
        }
    }
    VezNode *info = VIZ_new_SYSTEMINFO(ctx, "VIZ_HCD_ERROR", text, a->strs);
    return info && VezAppendChild(ctx, sys, info) == 0;
}

// The three lines before the serialized element; their length.
int32_t x_Head(char *out, int32_t size, const char *root)
{
    const int n = snprintf(out, static_cast<size_t>(size), "<?xml version=\"1.0\"?>\n<!DOCTYPE %s SYSTEM \"%s\">\n\n", root,
                           wxivResultDtdId());
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

int32_t x_Int(const char *v)
{
    if (!v) return 0;
    int32_t n = 0;
    return sscanf(v, "%d", &n) == 1 ? n : 0;
}
}  // namespace

VezNode *VIZ_new_SYSTEMINFO(VezCtx *ctx, const char *name, const char *value, XML_str_buffer *strs)
{
    VezNode *e = VezCreateElement(ctx, "SYSTEMINFO");
    if (!e) {
        wxlgReport_Inform(11725, wxlgModInvalidation, wxlgSevError, "<SYSTEMINFO>");
        return nullptr;
    }
    const char *n = XMLUTL_insert_str_buffer(strs, name);
    if (!n) {
        wxlgReport_Inform(11720, wxlgModInvalidation, wxlgSevError, "<SYSTEMINFO>-NAME");
        return nullptr;
    }
    if (!VezSetAttribute(ctx, e, "NAME", n)) {
        wxlgReport_Inform(11726, wxlgModInvalidation, wxlgSevError, "<SYSTEMINFO>", "NAME");
        return nullptr;
    }
    const char *v = XMLUTL_insert_str_buffer(strs, value);
    if (!v) {
        wxlgReport_Inform(11720, wxlgModInvalidation, wxlgSevError, "<SYSTEMINFO>-VALUE");
        return nullptr;
    }
    if (!VezSetAttribute(ctx, e, "VALUE", v)) {
        wxlgReport_Inform(11726, wxlgModInvalidation, wxlgSevError, "<SYSTEMINFO>", "VALUE");
        return nullptr;
    }
    return e;
}

int _VIZ_assemble_result_summary(wxmmCtx *ctx, char **answers, int32_t count, char *out, int32_t size)
{
    x_AggrT a{};
    a.ctx = ctx;
    if (size < 2 || !x_Prepare(&a, answers, count)) {
        x_Finish(&a);
        return 0;
    }
    int32_t base = -1;
    for (int32_t i = 0; i < count && base < 0; ++i)
        if (a.docs[i]) base = i;
    if (base < 0) {
        x_Finish(&a);
        return 0;
    }
    VezCtx *bctx = a.docs[base];
    VezNode *root = VezGetDocumentElement(bctx);
    VezList *results = VezGetElementsByTagName(bctx, root, "RESULT");
    const int32_t k = results ? static_cast<int32_t>(VezNumChildNodes(results)) : 0;
    auto *sums = static_cast<int32_t *>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(static_cast<uint64_t>(k > 0 ? k : 1), sizeof(int32_t)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!sums) {
        x_Finish(&a);
        return 0;
    }
    // An ID outside 1..K is neither counted nor rewritten.
    for (int32_t r = 0; r < k; ++r) {
        VezNode *e = VezGetChildNode(results, static_cast<uint32_t>(r));
        const int32_t id = x_Int(x_Attr(e, "ID"));
        if (id >= 1 && id <= k) sums[id - 1] = x_Int(x_Attr(e, "NUMINV"));
    }
    for (int32_t i = 0; i < count; ++i) {
        if (i == base) continue;
        if (!a.docs[i]) {
            if (!x_AddError(&a, bctx, root, i)) {
                x_Finish(&a);
                return 0;
            }
            continue;
        }
        VezList *other = VezGetElementsByTagName(a.docs[i], VezGetDocumentElement(a.docs[i]), "RESULT");
        const int32_t m = other ? static_cast<int32_t>(VezNumChildNodes(other)) : 0;
        for (int32_t r = 0; r < m && r < k; ++r) {
            VezNode *e = VezGetChildNode(other, static_cast<uint32_t>(r));
            if (!e) break;
            const int32_t id = x_Int(x_Attr(e, "ID"));
            if (id >= 1 && id <= k) sums[id - 1] += x_Int(x_Attr(e, "NUMINV"));
        }
    }
    for (int32_t r = 0; r < k; ++r) {
        VezNode *e = VezGetChildNode(results, static_cast<uint32_t>(r));
        const int32_t id = x_Int(x_Attr(e, "ID"));
        if (id < 1 || id > k) continue;
        char num[64];
        snprintf(num, sizeof num, "%d", sums[id - 1]);
        (void)VezSetAttribute(bctx, e, "NUMINV", XMLUTL_insert_str_buffer(a.strs, num));
    }
    const int32_t head = x_Head(out, size, "INVALIDATIONRESULT");
    (void)VezPrintBuffer(out + head, static_cast<size_t>(size - head), root, 2, 0);
    out[size - 1] = '\0';
    x_Finish(&a);
    return 1;
}

int _VIZ_assemble_result_detail(wxmmCtx *ctx, char **answers, int32_t count, char *out, int32_t size)
{
    x_AggrT a{};
    a.ctx = ctx;
    if (size < 2 || !x_Prepare(&a, answers, count)) {
        x_Finish(&a);
        return 0;
    }
    // The detail is written piece by piece: its head, the error entry,
    // then every usable answer's element as the serializer writes it.
    wxivTextT errors;
    wxivTextInit(&errors, ctx);
    for (int32_t i = 0; i < count; ++i) {
        if (a.docs[i]) continue;
        if (errors.len) wxivTextAddZ(&errors, " ");
        wxivTextAddF(&errors, "Cache server no. %d has returned invalid XML result.", i + 1);
    }
    int32_t at = x_Head(out, size, "INVALIDATIONRESULTDETAIL");
    auto put = [&](const char *t) {
        const int n = snprintf(out + at, static_cast<size_t>(size - at), "%s", t);
        at = n < 0 ? at : (at + n >= size ? size - 1 : at + n);
    };
    put("<INVALIDATIONRESULTDETAIL VERSION=\"VIZ-1.1\">\n");
    if (errors.len) {
        put("  <SYSTEM>\n    <SYSTEMINFO NAME=\"VIZ_HCD_ERROR\" VALUE=\"");
        put(errors.ptr);
        put("\"/>\n  </SYSTEM>\n");
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!a.docs[i]) continue;
        const uint64_t n = VezPrintBuffer(out + at, static_cast<size_t>(size - at), VezGetDocumentElement(a.docs[i]), 2, 1);
        at = static_cast<int32_t>(at + n >= static_cast<uint64_t>(size) ? size - 1 : at + n);
        out[at] = '\0';
    }
    put("</INVALIDATIONRESULTDETAIL>\n");
    out[size - 1] = '\0';
    wxivTextFree(&errors);
    x_Finish(&a);
    return 1;
}
