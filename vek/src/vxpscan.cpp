// Delimiter scanners of the multi-byte path: text up to "--", "?>",
// "]]>" or "]>", collected into one string in the data encoding, and the
// one-token checks after "<!-" and "<![".
#include "vxpint.h"

#include <cstring>

const uint16_t vxppar_eodtd[3] = {']', '>', 0};
const uint16_t vxppar_eocom[3] = {'-', '-', 0};
const uint16_t vxppar_eopi[3] = {'?', '>', 0};
const uint16_t vxppar_eocdat[3] = {']', ']', '>'};

namespace {

struct Units {
    VezCtx   *ctx;
    uint16_t *buf;
    size_t    n, cap;
};

void x_put(Units &u, uint16_t c)
{
    if (u.n + 1 >= u.cap) {
        size_t cap = u.cap ? u.cap * 2 : 256;
        u.buf = static_cast<uint16_t *>(VezMemRealloc(u.ctx->mem, u.buf, VEZ_MT(UCS2CHAR), cap));
        u.cap = cap;
    }
    u.buf[u.n++] = c;
}

uint32_t x_endError(const uint16_t *delim)
{
    if (delim == vxppar_eocom) return 213;
    if (delim == vxppar_eocdat) return 214;
    if (delim == vxppar_eopi) return 215;
    return 7;
}

// The collected units as a string of the memory context in the data
// encoding.
void *x_finish(VezCtx *ctx, Units &u)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    void *out;
    if (x->unicode) {
        out = VezMemStr2(m, u.buf ? u.buf : reinterpret_cast<const uint16_t *>(u""), u.n);
    } else if (u.n == 0) {
        out = VezMemStr0(m, "", 0);
    } else {
        long need = pdnlgu2t(nullptr, x->dataLid->csid, 0, u.buf, u.n, 0, x->nlsGlobal);
        if (need < 0) return nullptr;
        char *tmp = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), static_cast<size_t>(need) + 1, 0));
        long got = pdnlgu2t(tmp, x->dataLid->csid, static_cast<size_t>(need), u.buf, u.n, 0, x->nlsGlobal);
        tmp[got < 0 ? 0 : got] = '\0';
        out = got > 0 ? VezMemStr0(m, tmp, static_cast<size_t>(got)) : VezMemStr0(m, "", 0);
        VezMemFree(m, tmp);
    }
    if (u.buf) VezMemFree(m, u.buf);
    u.buf = nullptr;
    return out;
}

}  // namespace

// INCOMPLETE: the pull parser's chunk mode (a caller buffer filled piece
// by piece) comes with the pull parser.
uint32_t VezParseMultiUntil(VezCtx *ctx, uint32_t first, const uint16_t *delim, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !delim || !text) return VEZERR_NULL_ARG;
    Units u = {ctx, nullptr, 0, 0};
    uint16_t d1 = delim[0], d2 = delim[1], d3 = delim[2];
    uint32_t c = first ? first : VezParseMultiNextChar(ctx);
    while (c != 0) {
        if (c != d1) {
            x_put(u, static_cast<uint16_t>(c));
            c = VezParseMultiNextChar(ctx);
            continue;
        }
        uint32_t g = VezParseMultiNextChar(ctx);
        if (g == 0) break;
        if (g != d2) {
            x_put(u, d1);
            c = g;
            continue;
        }
        if (!d3) {
            *text = x_finish(ctx, u);
            return 0;
        }
        // d1 d2 seen: the third character decides.  Over a run such as
        // "]]]>" the window slides by one character.
        uint32_t l;
        for (;;) {
            l = VezParseMultiNextChar(ctx);
            if (l == 0 || l == d3) break;
            x_put(u, d1);
            if (g == d1 && l == d2) continue;
            x_put(u, static_cast<uint16_t>(g));
            break;
        }
        if (l == 0) break;
        if (l == d3) {
            *text = x_finish(ctx, u);
            return 0;
        }
        c = l;
    }
    if (u.buf) VezMemFree(ctx->mem, u.buf);
    return VezErrMsg(ctx, x_endError(delim));
}

uint32_t VezParseseMultiCheckMinus(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezParseMultiNextChar(ctx) == '-' ? 0 : VezErrMsg(ctx, 205);
}

uint32_t VezParseseMultiCheckCData(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    for (const char *p = "CDATA["; *p; ++p)
        if (VezParseMultiNextChar(ctx) != static_cast<unsigned char>(*p)) return VezErrMsg(ctx, 206);
    return 0;
}
