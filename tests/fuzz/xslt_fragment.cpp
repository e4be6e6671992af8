// Fuzz target of XML fragments in page assembly: the input's first byte
// picks the body's bucket size; the rest is an XML fragment body, parsed
// as a stream over its brigade, searched for the stylesheet it names, and
// transformed by a fixed copying stylesheet into a document buffer list
// (the stylesheet loads nothing); read as a stylesheet, the modules and
// documents it names are those its site admits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cache/wxca.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "service_stack.h"
#include "string/wxstr.h"
#include "xslt/xslt.h"

namespace {
const char kCopy[] = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                     "<xsl:template match=\"/\"><r><xsl:copy-of select=\"/\"/><xsl:value-of select=\".\"/></r>"
                     "</xsl:template></xsl:stylesheet>";

bool x_Started()
{
    wxmmInit();
    wxstrInit();
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    cache_documentBufferDataSize = 512;
    return true;
}

wxbrBrigadeT *x_Body(wxmmCtx *m, const char *bytes, uint32_t len, uint32_t bucket)
{
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, m, 4, 0, WXMM_COMMENT);
    if (b && len) wxbrAppendStringToBrigadeF(globalBrigadeCtx, m, b, bytes, len, bucket, 0);
    return b;
}

void x_Named(void *arg, const char *uri)
{
    if (!uri || strlen(uri) >= 2048 || !XSLT_Admitted(static_cast<const XSLT_Origins *>(arg), uri)) __builtin_trap();
}

void x_One(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return;
    const uint32_t bucket = 1 + (data[0] & 0x7f);
    const char *body = reinterpret_cast<const char *>(data + 1);
    const uint32_t len = static_cast<uint32_t>(size - 1);
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxbrBrigadeT *xb = x_Body(m, body, len, bucket);
    wxbrBrigadeT *sb = x_Body(m, kCopy, sizeof kCopy - 1, 64);
    uint32_t err = 0;
    wxmmCtx *xm = nullptr, *sm = nullptr;
    VezCtx *xml = XSLT_XMLInit(&err, &xm);
    VezCtx *xsl = XSLT_XMLInit(&err, &sm);
    if (xml && xsl && len && XSLT_XMLParse(xml, xb, static_cast<int32_t>(len), nullptr) == 0 &&
        XSLT_XMLParse(xsl, sb, static_cast<int32_t>(sizeof kCopy - 1), nullptr) == 0) {
        uint32_t fromQuery = 0;
        const char *uri = XSLT_GetXSLURI(m, xml, nullptr, "www.a.com", &fromQuery);
        if (uri && (!*uri || fromQuery)) __builtin_trap();
        // The fragment read as a stylesheet: every module or document it
        // names that is reported is one the origins admit.
        const XSLT_Origin own[] = {{"www.a.com", 80}};
        const XSLT_Origins site = {own, 1, nullptr, 0, nullptr, nullptr};
        XSLT_ModuleRefs(xml, "http://www.a.com/x/s.xsl", &site, &x_Named, const_cast<XSLT_Origins *>(&site));
        const XSLT_Origins none = {nullptr, 0, nullptr, 0, nullptr, nullptr};
        wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, xsl, xml, "http://www.a.com/s.xsl", &none);
        if (r) {
            uint64_t n = 0;
            for (const wxcaBufT *b = r->body.pFirst; b; b = b->pNext) {
                if (b->len > cache_documentBufferDataSize) __builtin_trap();
                n += b->len;
            }
            if (n != r->body.dataLen) __builtin_trap();
            (void)Cache_ReleaseDocumentBufferList(r);
        }
    }
    XSLT_XMLCleanup(&xsl, &sm);
    XSLT_XMLCleanup(&xml, &xm);
    if (xb) wxbrDestroyBrigadeF(globalBrigadeCtx, xb, 0, WXMM_COMMENT);
    if (sb) wxbrDestroyBrigadeF(globalBrigadeCtx, sb, 0, WXMM_COMMENT);
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = x_Started();
    (void)started;
    // On the stack of the thread that page assembly runs on.
    return FuzzWithoutLostContexts([&] { RunOnServiceStack([&] { x_One(data, size); }); });
}
