// Stylesheets from outside compiled and run over a small fixed document
// in UTF-8 data: the fuzzer's bytes are the stylesheet.  Nothing may be
// loaded, so the run stays within the process.  The result is built as a
// DOM, then written through the stream target by each output method.
// Each input runs on a stack of the size the server's assembly thread has.
#include <cstddef>
#include <cstdint>

#include "fuzz_contexts.h"
#include "service_stack.h"
#include "vekxslt.h"

namespace {

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}
int x_Discard(void *, const void *, size_t) { return 0; }
const char kDoc[] = "<r xmlns:p='urn:p' a='1'> t <x>a</x><x p:b='2'>b<![CDATA[c]]></x><!--c--><?pi d?><y>7</y></r>";

void x_one(const uint8_t *data, size_t size)
{
    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, "UTF8", nullptr, nullptr, x_Quiet, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    if (!ctx) return;
    VezCtx *src = VezCreateCtx(ctx->xctx, 0);
    VezCtx *res = VezCreateCtx(ctx->xctx, 0);
    if (src && res && VezParse(ctx, VEZ_SRC_KIND_BUFFER, data, size, nullptr, nullptr, nullptr, 0) == 0 &&
        VezParse(src, VEZ_SRC_KIND_BUFFER, kDoc, sizeof kDoc - 1, nullptr, nullptr, nullptr, 0) == 0) {
        VezNode *frag = nullptr;
        VezProcessXSL(src, ctx, res, &frag);
        uint32_t err2 = 0;
        VezXslCtx *xsl = VezPrInitXSLCtx(src, ctx, nullptr, nullptr, nullptr, &err2);
        for (uint32_t method = 1; xsl && method <= 3; ++method) {
            VezXSLSetOutputMethod(xsl, method);
            VezXSLTransformTo(xsl, src, x_Discard, nullptr);
        }
        if (xsl) VezPrTerminate(xsl);
    }
    if (res) VezTerminate(res);
    if (src) VezTerminate(src);
    VezTerminate(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384) return 0;
    RunOnServiceStack([&] { x_one(data, size); });
    return 0;
}
