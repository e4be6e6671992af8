// The format readers of xsl:number and of format-number() over format
// text from outside (a format is an attribute value template, so source
// data can supply it), in the three data encodings.  The first byte picks
// the data encoding (its value modulo 3: a single-byte set, UTF-8,
// UTF-16) and the road (bit 2: a format-number() pattern instead of an
// xsl:number format; bit 3: letter-value="alphabetic"); the next eight
// bytes are the numbers (three counts of xsl:number from their low bits,
// a double for format-number()), then the grouping size; the rest, up to
// a NUL, is the format in UTF-8, converted into the data encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_contexts.h"
#include "vekxslt.h"

namespace {

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

const char *const kEncodings[] = {"WE8ISO8859P1", "UTF8", "UTF16"};

struct Run {
    VezXslCtx  *xsl;
    const void *text;
    uint8_t     mode;
    uint64_t    bits;
    int32_t     size;
};

void x_format(void *arg)
{
    Run *r = static_cast<Run *>(arg);
    VezXslCtx *xsl = r->xsl;
    VezMemCtx *m = xsl->workctx->mem;
    void *out;
    if (r->mode & 4) {
        double v;
        memcpy(&v, &r->bits, sizeof v);
        out = VxpsNumberDecimalFormat(xsl, v, r->text, vxpsSSGetDecimalFormat(xsl, VxpsutKw(xsl, VXPS_KW_DEFAULT_FORMAT)));
    } else {
        // Small numbers, zero and the largest count all occur.
        uint64_t nums[3] = {r->bits & 0xffff, (r->bits >> 16) & 0xffffff, r->bits >> 40 == 0xffffff ? ~0ull : r->bits >> 40};
        void *sep = VxpsutAsciiText(xsl, m, ",", 1);
        out = VxpsNumberListFormat(xsl, nums, static_cast<uint32_t>(r->bits % 4), r->text, sep, r->size,
                                   (r->mode & 8) ? 0 : 1);
        VezMemFree(m, sep);
    }
    if (out) VezMemFree(m, out);
}

// Runs fn in a protected region of the context: the calls inside raise.
void x_guard(XmlCtx *x, void (*fn)(void *), void *arg)
{
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) fn(arg);
    pdehptrf(&x->exc, &frame);
}

void x_one(uint8_t mode, const uint8_t *data, size_t size)
{
    if (size < 9) return;
    uint64_t bits;
    memcpy(&bits, data, sizeof bits);
    int32_t gsize = static_cast<int8_t>(data[8]);
    data += 9;
    size -= 9;
    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, kEncodings[mode % 3], nullptr, nullptr, x_Quiet, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!ctx) abort();  // the context itself takes no outside input
    if (VezParse(ctx, VEZ_SRC_KIND_BUFFER, "<r/>", 4, nullptr, nullptr, nullptr, 0) != 0) abort();
    XmlCtx *x = ctx->xctx;
    VezXPathCtx *xp = VezMakeXPathCtx(ctx, VezGetDocumentElement(ctx), ctx->document, nullptr, 0, nullptr);
    if (!xp) abort();
    size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    uint8_t *text = static_cast<uint8_t *>(malloc(4 * len + 8));
    pdnlGlobal g = *x->nlsGlobal;
    long n;
    if (x->unicode) {
        n = pdnlgt2u(reinterpret_cast<uint16_t *>(text), 0, 2 * len + 2, data, PDNL_CSID_UTF8, len, &g);
        n = n < 0 ? 0 : 2 * n;
    } else {
        n = pdnlgcnv(text, x->dataLid->csid, 4 * len + 4, data, PDNL_CSID_UTF8, len, &g);
        if (n < 0) n = 0;
    }
    memset(text + n, 0, 4);
    Run run{xp->xsl, text, mode, bits, gsize};
    x_guard(x, x_format, &run);
    free(text);
    VezFreeXPathCtx(xp);
    if (VezTerminate(ctx) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    return FuzzWithoutLostContexts([&] { x_one(data[0], data + 1, size - 1); });
}
