// Character-data and delimiter scanners of the three data forms
// (single-byte, multi-byte, UTF-16): character data up to "<" with its
// references, text up to "--", "?>", "]]>" or "]>", collected into one
// string or written piece by piece into the pull parser's caller buffer;
// the comment production and the one-token checks after "<!-" and "<![".
#include "vekparseint.h"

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

void x_put(Units &u, uint32_t cu)
{
    uint16_t c = static_cast<uint16_t>(cu);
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

// The collected units as the memory context's open string in the data
// encoding (the SAX scratch buffer in SAX mode, so that a long SAX parse
// does not keep every text), converted in one call.
void *x_finish(VezCtx *ctx, Units &u)
{
    void *out = nullptr;
    VezUnitsToScratch(ctx, u.buf, u.n, &out);
    if (u.buf) VezMemFree(ctx->mem, u.buf);
    u.buf = nullptr;
    return out;
}

}  // namespace


namespace {

// Readers of the two input forms.
struct RdMulti {
    static uint32_t Next(VezCtx *c) { return VezParseMultiNextChar(c); }
    static void Back(VezCtx *c) { VezParseMultiUnread(c); }
};
struct RdSingle {
    static uint32_t Next(VezCtx *c) { return VezParseNextChar(c); }
    static void Back(VezCtx *c) { VezParseUnread(c); }
};

// A byte string growing in the memory context (single-byte collected
// mode), or a fixed caller buffer (chunk mode).
struct Bytes {
    VezCtx  *ctx;
    uint8_t *buf;
    size_t   n, cap;
    bool     fixed;
};

void x_put(Bytes &b, uint32_t c)
{
    if (!b.fixed && b.n + 1 >= b.cap) {
        size_t cap = b.cap ? b.cap * 2 : 256;
        b.buf = static_cast<uint8_t *>(VezMemRealloc(b.ctx->mem, b.buf, VEZ_MT(SBCHAR), cap));
        b.cap = cap;
    }
    b.buf[b.n++] = static_cast<uint8_t>(c);
}

// A fixed run of UTF-16 units in the caller buffer (UTF-16 chunk mode).
struct FixedUnits {
    uint16_t *buf;
    size_t    n, cap;
};
void x_put(FixedUnits &u, uint32_t c) { u.buf[u.n++] = static_cast<uint16_t>(c); }

bool x_chunk(const VezCtx *ctx) { return ctx->evMode && ctx->evBuf && ctx->evBufLen; }

// The bytes one UTF-16 unit may take in the data encoding.
size_t x_ratio(const VezCtx *ctx)
{
    XmlCtx *x = ctx->xctx;
    if (x->unicode) return 2;
    uint32_t r = VezDataRatio(x);
    return r ? r : 4;
}

bool x_utf8Data(const VezCtx *ctx)
{
    uint32_t cs = ctx->xctx->dataLid->csid;
    return !ctx->xctx->unicode && (cs == PDNL_CSID_UTF8 || cs == PDNL_CSID_AL32UTF8);
}

// What a unit costs of a chunk of collected units: the bytes it takes in
// the data encoding (exactly in UTF-8, the worst case elsewhere), so that
// a chunk fills the caller's buffer without a character being cut.  The
// fixed stores hold units or bytes one for one.
size_t x_cost(const Units &u, uint32_t c)
{
    if (!x_utf8Data(u.ctx)) return x_ratio(u.ctx);
    return c < 0x80 ? 1 : c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
}
size_t x_worst(const Units &u) { return x_ratio(u.ctx); }
size_t x_cost(const FixedUnits &, uint32_t) { return 1; }
size_t x_worst(const FixedUnits &) { return 1; }
size_t x_cost(const Bytes &, uint32_t) { return 1; }
size_t x_worst(const Bytes &) { return 1; }

size_t x_delimLen(uint32_t d3) { return d3 ? 3 : 2; }

// The collected delimiter scan: 1 when the delimiter was found (consumed,
// not stored), 0 at the end of input with *cut set when it ended inside a
// partial delimiter.
template <class R, class A>
int x_until(VezCtx *ctx, uint32_t c, uint32_t d1, uint32_t d2, uint32_t d3, A &a, int *cut)
{
    *cut = 0;
    while (c != 0) {
        if (c != d1) {
            x_put(a, c);
            c = R::Next(ctx);
            continue;
        }
        uint32_t g = R::Next(ctx);
        if (g == 0) break;
        if (g != d2) {
            x_put(a, d1);
            c = g;
            continue;
        }
        if (!d3) return 1;
        // d1 d2 seen: the third character decides.  Over a run such as
        // "]]]>" the window slides by one character.
        uint32_t l;
        for (;;) {
            l = R::Next(ctx);
            if (l == 0 || l == d3) break;
            x_put(a, d1);
            if (g == d1 && l == d2) continue;
            x_put(a, g);
            break;
        }
        if (l == 0) break;
        if (l == d3) return 1;
        c = l;
    }
    if (c != 0) *cut = 1;
    return 0;
}

// The chunk delimiter scan over a store of at most cap characters: 1 when
// the delimiter was found (cut from the store), 0 when the store filled
// (the last characters given back so that a split delimiter is found
// whole next time), 2 at the end of input.
template <class R, class A>
int x_untilChunk(VezCtx *ctx, uint32_t d1, uint32_t d2, uint32_t d3, A &a, size_t cap)
{
    size_t dlen = x_delimLen(d3);
    int state = d3 ? 2 : 0;
    size_t used = 0;   // of cap, in the store's measure (x_cost)
    for (;;) {
        uint32_t c = R::Next(ctx);
        if (c == 0) return 2;
        x_put(a, c);
        used += x_cost(a, c);
        bool found = false;
        switch (state) {
        case 0: if (c == d1) state = 1; break;
        case 1: if (c == d2) found = true; else state = c == d1 ? 1 : 0; break;
        case 2: if (c == d1) state = 3; break;
        case 3: state = c == d2 ? 4 : c == d1 ? 3 : 2; break;
        default:
            if (c == d3) found = true;
            else if (c == d1) state = d1 == d2 ? 4 : 3;
            else state = 2;
            break;
        }
        if (found) {
            a.n -= dlen;
            ctx->evPartial = 0;
            return 1;
        }
        if (used + x_worst(a) > cap) {
            size_t back = dlen < a.n ? dlen : a.n;
            for (size_t i = 0; i < back; ++i) R::Back(ctx);
            a.n -= back;
            ctx->evPartial = 1;
            return 0;
        }
    }
}

bool x_space16(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool x_spaceSb(const VezCtx *ctx, uint32_t c)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    return c == d[VEK_DL_SPACE] || c == d[VEK_DL_TAB] || c == d[VEK_DL_LF] || c == d[VEK_DL_CR];
}


// Converts the collected units of a chunk into the caller buffer in the
// data encoding, terminated; the frame gets the length with terminator.
uint32_t x_chunkOut(VezCtx *ctx, Units &u, void **text)
{
    XmlCtx *x = ctx->xctx;
    size_t bytes = 0;
    if (x->unicode) {
        memcpy(ctx->evBuf, u.buf, u.n * 2);
        bytes = u.n * 2;
        ctx->evBuf[bytes] = 0;
        ctx->evBuf[bytes + 1] = 0;
        ctx->evTextLen = bytes + 2;
    } else {
        if (u.n) {
            long got = VezU16ToData(x, ctx->evBuf, ctx->evBufLen - 1, u.buf, u.n, x->nlsGlobal);
            if (got < 0 || static_cast<size_t>(got) >= ctx->evBufLen || VezNlsFull(x)) {
                if (u.buf) VezMemFree(ctx->mem, u.buf);
                return VezErrMsg(ctx, VEZERR_INTERNAL, "MultiChar overflow");
            }
            bytes = static_cast<size_t>(got);
        }
        ctx->evBuf[bytes] = 0;
        ctx->evTextLen = bytes + 1;
    }
    if (u.buf) VezMemFree(ctx->mem, u.buf);
    u.buf = nullptr;
    *text = ctx->evBuf;
    return 0;
}

// The bytes of a chunk in the data encoding (the caller's buffer less the
// terminator); the units collected are measured by what they take there
// (x_cost), so that the conversion always fits.  The buffer must hold the
// delimiter given back and two characters more.
uint32_t x_chunkCap(VezCtx *ctx, size_t dlen, size_t *cap)
{
    size_t worst = x_ratio(ctx);
    size_t term = ctx->xctx->unicode ? 2 : 1;
    size_t bytes = ctx->evBufLen > term ? ctx->evBufLen - term : 0;
    size_t need = x_utf8Data(ctx) ? (dlen + 1) * worst : (dlen + 2) * worst;
    if (bytes < need) return VezErrMsg(ctx, VEZERR_INTERNAL, "caller buffer too small");
    *cap = bytes;
    return 0;
}

enum { CD_TEXT_DONE = 0, CD_CONTINUE = 1 };

// Character data over UTF-16 input into units: collected (cap 0) or one
// chunk of at most cap units (f) or of units taking at most cap bytes of
// the data encoding (u, see x_cost).
uint32_t x_charData16(VezCtx *ctx, uint32_t c, Units *u, FixedUnits *f, size_t cap, int *wsOut)
{
    int ws = 1;
    bool chunk = cap != 0;
    size_t used = 0;
    auto put = [&](uint32_t v) {
        if (f) {
            x_put(*f, v);
            ++used;
        } else {
            x_put(*u, v);
            used += x_cost(*u, v);
        }
    };
    // What the next step may add: two units (a pair from a reference).
    const size_t reserve = f ? 2 : x_utf8Data(ctx) ? 4 : 2 * x_ratio(ctx);
    if (c == 0) return VezErrMsg(ctx, 7);
    if (chunk) ctx->evPartial = 0;
    for (;;) {
        if (chunk && ctx->evEntityEnd) {
            // The end of an entity: the pull parser reports it first.
            ctx->evPending = c;
            if (c == 0 && !ctx->curSource) return VezErrMsg(ctx, 7);
            break;
        }
        if (c == '<') {
            ctx->evPending = c;
            break;
        }
        if (c == 0) return VezErrMsg(ctx, 7);
        if (c == '&') {
            VezInputSource *amp = ctx->curSource;
            uint32_t n = VezParseMultiNextChar(ctx);
            if (VezRefSplit(ctx, amp)) return VezErrMsg(ctx, 252);
            if (n == '#') {
                if (ctx->noExpandCharRef) {
                    put('&');
                    put('#');
                    ws = 0;
                } else {
                    uint16_t pair[2] = {0, 0};
                    uint32_t rc = VezParseMultiCharEncoding(ctx, pair);
                    if (rc) return rc;
                    put(pair[0]);
                    if (pair[1]) put(pair[1]);
                    if (pair[1] || !x_space16(pair[0])) ws = 0;
                }
            } else {
                int bad = 0;
                if (n == 0 || !VezParseU16NameStart(ctx, n, &bad) || bad)
                    return VezErrMsg(ctx, 242, static_cast<unsigned>(n));
                if (chunk) {
                    // The reference is left to the pull parser.
                    VezParseMultiUnread(ctx);
                    ctx->evPending = '&';
                    break;
                }
                uint8_t name[520];
                uint32_t rc = VezParseMultiRefName(ctx, name, n);
                if (!rc) rc = VxpvElemMarkup(ctx);
                if (!rc) rc = VxpmGERefToText(ctx, name);
                if (rc) return rc;
            }
        } else {
            put(c);
            if (!x_space16(c)) ws = 0;
        }
        // A full chunk never ends between the halves of a surrogate pair.
        if (chunk && used + reserve > cap && !(c >= 0xD800 && c <= 0xDBFF && c != '&')) {
            uint32_t n = VezParseMultiNextChar(ctx);
            if (n == '<') {
                ctx->evPending = n;
            } else if (n == '&') {
                uint32_t m = VezParseMultiNextChar(ctx);
                VezParseMultiUnread(ctx);
                if (m == '#') {
                    VezParseMultiUnread(ctx);
                    ctx->evPending = 0;
                    ctx->evPartial = 1;
                } else {
                    ctx->evPending = '&';
                }
            } else {
                ctx->evPending = n;
                ctx->evPartial = 1;
            }
            break;
        }
        c = VezParseMultiNextChar(ctx);
    }
    if (wsOut) *wsOut = ws;
    return 0;
}

}  // namespace

uint32_t VezParseMultiCharData(VezCtx *ctx, uint32_t first, void **text, int *ws, const uint16_t *delim)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    bool chunk = x_chunk(ctx);
    if (chunk && ctx->evPartial) return VezErrMsg(ctx, 7);
    Units u = {ctx, nullptr, 0, 0};
    if (delim) {
        if (ws) *ws = 0;
        if (!chunk) {
            int cut = 0;
            if (!x_until<RdMulti>(ctx, first, delim[0], delim[1], delim[2], u, &cut)) {
                if (u.buf) VezMemFree(ctx->mem, u.buf);
                return VezErrMsg(ctx, x_endError(delim));
            }
            *text = x_finish(ctx, u);
            return *text ? 0 : VezErrMsg(ctx, VEZERR_INTERNAL, "MultiAttrValue overflow");
        }
        size_t cap = 0;
        uint32_t rc = x_chunkCap(ctx, x_delimLen(delim[2]), &cap);
        if (rc) return rc;
        if (first) VezParseMultiUnread(ctx);
        int r = x_untilChunk<RdMulti>(ctx, delim[0], delim[1], delim[2], u, cap);
        if (r == 2) {
            if (u.buf) VezMemFree(ctx->mem, u.buf);
            return VezErrMsg(ctx, x_endError(delim));
        }
        return x_chunkOut(ctx, u, text);
    }
    size_t cap = 0;
    if (chunk) {
        uint32_t rc = x_chunkCap(ctx, 1, &cap);
        if (rc) return rc;
    }
    uint32_t rc = x_charData16(ctx, first, &u, nullptr, cap, ws);
    if (rc) {
        if (u.buf) VezMemFree(ctx->mem, u.buf);
        return rc;
    }
    if (chunk) return x_chunkOut(ctx, u, text);
    *text = x_finish(ctx, u);
    return *text ? 0 : VezErrMsg(ctx, VEZERR_INTERNAL, "MultiChar overflow");
}

uint32_t VezParseUnicodeCharDataBuf(VezCtx *ctx, uint32_t first, int *ws)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!x_chunk(ctx)) return VezErrMsg(ctx, VEZERR_INTERNAL, "no caller buffer");
    size_t cap = ctx->evBufLen / 2;
    if (cap < 4) return VezErrMsg(ctx, VEZERR_INTERNAL, "caller buffer too small");
    cap -= 2;  // room for a surrogate pair from a character reference
    FixedUnits f = {reinterpret_cast<uint16_t *>(ctx->evBuf), 0, cap};
    uint32_t rc = x_charData16(ctx, first, nullptr, &f, cap, ws);
    if (rc) return rc;
    f.buf[f.n] = 0;
    ctx->evTextLen = (f.n + 1) * 2;
    return 0;
}

uint32_t VezParseUnicodeUntilBuf(VezCtx *ctx, uint32_t first, const uint16_t *delim, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !delim || !text) return VEZERR_NULL_ARG;
    if (!x_chunk(ctx) || ctx->evBufLen < 12) return VezErrMsg(ctx, VEZERR_INTERNAL, "caller buffer too small");
    if (first) VezParseMultiUnread(ctx);
    FixedUnits f = {reinterpret_cast<uint16_t *>(ctx->evBuf), 0, ctx->evBufLen / 2 - 1};
    int r = x_untilChunk<RdMulti>(ctx, delim[0], delim[1], delim[2], f, f.cap);
    if (r == 2) return VezErrMsg(ctx, 7);
    f.buf[f.n] = 0;
    ctx->evTextLen = (f.n + 1) * 2;
    *text = ctx->evBuf;
    return 0;
}

uint32_t VezParseMultiUntil(VezCtx *ctx, uint32_t first, const uint16_t *delim, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !delim || !text) return VEZERR_NULL_ARG;
    if (x_chunk(ctx) && ctx->xctx->unicode) return VezParseUnicodeUntilBuf(ctx, first, delim, text);
    uint32_t c = first ? first : VezParseMultiNextChar(ctx);
    if (x_chunk(ctx) && !first && c) {
        // The chunk scan reads its own first character.
        VezParseMultiUnread(ctx);
        return VezParseMultiCharData(ctx, 0, text, nullptr, delim);
    }
    if (c == 0) return VezErrMsg(ctx, x_endError(delim));
    if (!ctx->xctx->unicode) return VezParseMultiCharData(ctx, c, text, nullptr, delim);
    Units u = {ctx, nullptr, 0, 0};
    int cut = 0;
    if (!x_until<RdMulti>(ctx, c, delim[0], delim[1], delim[2], u, &cut)) {
        if (u.buf) VezMemFree(ctx->mem, u.buf);
        return VezErrMsg(ctx, x_endError(delim));
    }
    *text = x_finish(ctx, u);
    return 0;
}

// ---- Single-byte form ------------------------------------------------------------------

uint32_t VezParseUntilBuf(VezCtx *ctx, uint32_t first, uint32_t d1, uint32_t d2, uint32_t d3, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    if (!x_chunk(ctx) || ctx->evBufLen < 5) return VezErrMsg(ctx, VEZERR_INTERNAL, "caller buffer too small");
    if (first) VezParseUnread(ctx);
    Bytes b = {ctx, ctx->evBuf, 0, ctx->evBufLen - 1, true};
    int r = x_untilChunk<RdSingle>(ctx, d1, d2, d3, b, b.cap);
    if (r == 2) return VezErrMsg(ctx, 7);
    b.buf[b.n] = 0;
    ctx->evTextLen = b.n + 1;
    *text = ctx->evBuf;
    return 0;
}

uint32_t VezParseUntil(VezCtx *ctx, uint32_t first, uint32_t d1, uint32_t d2, uint32_t d3, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    if (x_chunk(ctx)) return VezParseUntilBuf(ctx, first, d1, d2, d3, text);
    uint32_t c = first ? first : VezParseNextChar(ctx);
    if (c == 0) return 7;
    Bytes b = {ctx, nullptr, 0, 0, false};
    int cut = 0;
    int found = x_until<RdSingle>(ctx, c, d1, d2, d3, b, &cut);
    if (!found) {
        if (b.buf) VezMemFree(ctx->mem, b.buf);
        // Only an end inside a partial delimiter is reported here; the
        // callers report their own error for the rest.
        return cut ? VezErrMsg(ctx, 7) : 7u;
    }
    // The text becomes the memory context's open string.
    VezMemCtx *m = ctx->mem;
    uint32_t rc = VezMemStrStart(m);
    if (!rc) {
        size_t rem = 0;
        if (*VezMemStrLeft(m) < b.n + 1) VezMemStrMultiExtend(m, 1, b.n + 1, &rem);
        if (b.n) memcpy(*VezMemStrPos(m), b.buf, b.n);
        *VezMemStrPos(m) += b.n;
        *VezMemStrLeft(m) -= b.n;
        *text = VezMemStrEnd(m, 0);
    }
    if (b.buf) VezMemFree(m, b.buf);
    return rc;
}

uint32_t VezParseCharDataBuf(VezCtx *ctx, uint32_t first, int *wsOut)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!x_chunk(ctx) || ctx->evBufLen < 4) return VezErrMsg(ctx, VEZERR_INTERNAL, "caller buffer too small");
    const uint8_t *d = ctx->xctx->kw->delim;
    const uint8_t *cls = ctx->xctx->kw->cls;
    uint8_t *buf = ctx->evBuf;
    size_t cap = ctx->evBufLen - 1, n = 0;
    int ws = 1;
    uint32_t c = first;
    if (c == 0) return VezErrMsg(ctx, 7);
    ctx->evPartial = 0;
    for (;;) {
        if (c == d[VEK_DL_LT]) break;
        if (c == d[VEK_DL_AMP]) {
            VezInputSource *amp = ctx->curSource;
            uint32_t m = VezParseNextChar(ctx);
            if (VezRefSplit(ctx, amp)) return VezErrMsg(ctx, 252);
            if (m == d[VEK_DL_HASH]) {
                if (ctx->noExpandCharRef) {
                    buf[n++] = static_cast<uint8_t>(c);
                    if (n < cap) buf[n++] = static_cast<uint8_t>(m);
                    else VezParseUnread(ctx);
                    ws = 0;
                } else {
                    uint32_t ch = 0;
                    uint32_t rc = VezParseCharEncoding(ctx, &ch);
                    if (rc) return rc;
                    buf[n++] = static_cast<uint8_t>(ch);
                    if (!x_spaceSb(ctx, ch)) ws = 0;
                }
            } else if (m && m < 256 && (cls[m] & VEK_CC_NAMESTART)) {
                VezParseUnread(ctx);
                break;  // "&" pending: the pull parser reads the reference
            } else {
                return VezErrMsg(ctx, 242, static_cast<unsigned>(m));
            }
        } else {
            // Zeros are stored too; the next call starts with the pending
            // zero and reports the end of input.
            buf[n++] = static_cast<uint8_t>(c);
            if (!x_spaceSb(ctx, c)) ws = 0;
        }
        c = VezParseNextChar(ctx);
        if (ctx->evEntityEnd) break;
        if (n >= cap) {
            if (c != d[VEK_DL_LT]) ctx->evPartial = 1;
            break;
        }
    }
    buf[n] = 0;
    ctx->evPending = c;
    ctx->evTextLen = n + 1;
    if (wsOut) *wsOut = ws;
    return 0;
}

uint32_t VezParseComment(VezCtx *ctx, VezNode *parent)
{
    if (!ctx) return VEZERR_NULL_ARG;
    const uint8_t *d = ctx->xctx->kw->delim;
    VezEntity *ent = ctx->curSource ? ctx->curSource->entity : nullptr;
    void *text = nullptr;
    uint32_t rc = VezParseUntil(ctx, 0, d[VEK_DL_MINUS], d[VEK_DL_MINUS], 0, &text);
    if (rc == 7) return VezErrMsg(ctx, 213);
    if (rc) return rc;
    if (x_chunk(ctx) && ctx->evPartial) return VezParseEvComm(ctx, text);
    if (VezParseNextChar(ctx) != d[VEK_DL_GT]) return VezErrMsg(ctx, 212);
    if ((ctx->curSource ? ctx->curSource->entity : nullptr) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverComment(ctx, parent, text);
}

// Hands a parsed comment to the SAX callback, the pull parser or the
// document tree.
uint32_t VezDeliverComment(VezCtx *ctx, VezNode *parent, void *text)
{
    if (uint32_t rv = VxpvElemMarkup(ctx)) return rv;   // validating: nothing in an EMPTY element
    if (ctx->sax) {
        if (ctx->sax->comment && ctx->sax->comment(ctx->saxCtx, text)) return VezErrMsg(ctx, 222);
        return 0;
    }
    if (ctx->evMode) return VezParseEvComm(ctx, text);
    return VezDeliverLeaf(ctx, parent, VEZ_COMMENT, ctx->xctx->kw->kw[VEK_KW_S_N_COMMENT], text, 0);
}

uint32_t VezParseseCheckMinus(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezParseNextChar(ctx) == ctx->xctx->kw->delim[VEK_DL_MINUS] ? 0 : VezErrMsg(ctx, 205);
}

uint32_t VezParseseMultiCheckMinus(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezParseMultiNextChar(ctx) == '-' ? 0 : VezErrMsg(ctx, 205);
}

namespace {

// Raised failures of a parameter-entity reference met in place of a
// keyword character.
[[noreturn]] void x_raise(VezCtx *ctx, uint32_t rc)
{
    XmlRaise(ctx->xctx, rc, __FILE__, __LINE__);
}

}  // namespace

uint32_t VezParseseCheckCData(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    const uint8_t *kw = static_cast<const uint8_t *>(ctx->xctx->kw->kw[VEK_KW_P_CDATA_OPEN]);
    const uint8_t pct = ctx->xctx->kw->delim[VEK_DL_PERCENT];
    size_t matched = 0;
    for (const uint8_t *p = kw; *p; ++p) {
        uint32_t c = VezParseNextChar(ctx);
        if (c == pct) {
            char name[256];
            uint32_t rc = VezParseRefName(ctx, name, 0);
            if (!rc) rc = VxpmPERefToText(ctx, name, 0);
            if (rc) x_raise(ctx, rc);
            c = VezParseNextChar(ctx);
        }
        if (c != *p) {
            if (c) VezParseUnread(ctx);
            for (size_t i = 0; i < matched; ++i) VezParseUnread(ctx);
            return VezErrMsg(ctx, 206);
        }
        ++matched;
    }
    return 0;
}

uint32_t VezParseseMultiCheckCData(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    const uint16_t *kw = static_cast<const uint16_t *>(ctx->xctx->kw->kw[VEK_KW_P_CDATA_OPEN]);
    size_t matched = 0;
    for (const uint16_t *p = kw; *p; ++p) {
        uint32_t c = VezParseMultiNextChar(ctx);
        if (c == '%') {
            uint8_t name[520];
            uint32_t rc = VezParseMultiRefName(ctx, name, 0);
            if (!rc) rc = VxpmPERefToText(ctx, name, 0);
            if (rc) x_raise(ctx, rc);
            c = VezParseMultiNextChar(ctx);
        }
        if (c != *p) {
            if (c) VezParseMultiUnread(ctx);
            for (size_t i = 0; i < matched; ++i) VezParseMultiUnread(ctx);
            return VezErrMsg(ctx, 206);
        }
        ++matched;
    }
    return 0;
}
