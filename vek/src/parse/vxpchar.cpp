// Character references and entity-reference names as the character-data
// scanners need them: "&#...;" decoded to a byte of the single-byte data
// encoding or to one or two UTF-16 units, and the name of a general-entity
// reference read from UTF-16 input.
#include "vekparseint.h"

#include <cctype>
#include <cstring>

namespace {

// 217, or 218 for a control character that a non-Unicode ASCII-based data
// encoding calls printable.
uint32_t x_refError(VezCtx *ctx, uint32_t v)
{
    XmlCtx *x = ctx->xctx;
    bool printable = !ctx->noCheckChars && !x->unicode && pdnlhasc(x->dataLid, x->nlsGlobal) && v < 0x20 &&
                     isprint(static_cast<int>(v));
    return VezErrMsg(ctx, printable ? 218 : 217, static_cast<unsigned>(v), static_cast<unsigned>(v));
}


// The digits after "&#" up to ";" (or the end of input); the value is
// capped above U+10FFFF so that no count of digits overflows.
uint32_t x_refValue(VezCtx *ctx, uint32_t (*next)(VezCtx *), uint32_t x, uint32_t *value)
{
    uint32_t c = next(ctx);
    int hex = c == x;
    if (hex) c = next(ctx);
    uint32_t v = 0;
    int digits = 0;
    for (;; c = next(ctx)) {
        if (c == 0 || c == ';') break;
        int d = VezRefDigit(c, hex != 0);
        if (d < 0) return VezErrMsg(ctx, 219, static_cast<unsigned>(c & 0xFFFF));
        v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
        if (v > 0x10FFFF) v = 0x110000;
        ++digits;
    }
    if (!digits) return VezErrMsg(ctx, 219, static_cast<unsigned>(c));
    *value = v;
    return 0;
}

// The next byte of single-byte data with the digits, "x", the hexadecimal
// letters and ";" of the data encoding given as their ASCII codes.
uint32_t x_sbNext(VezCtx *ctx)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    uint32_t c = VezParseNextChar(ctx);
    if (c >= d[VEK_DL_0] && c <= d[VEK_DL_9]) return '0' + (c - d[VEK_DL_0]);
    if (c >= d[VEK_DL_a] && c <= d[VEK_DL_f]) return 'a' + (c - d[VEK_DL_a]);
    if (c >= d[VEK_DL_A] && c <= d[VEK_DL_F]) return 'A' + (c - d[VEK_DL_A]);
    if (c == d[VEK_DL_x]) return 'x';
    if (c == d[VEK_DL_SEMI]) return ';';
    if (c == 'x' || c == ';' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return 0x10000 | c;  // an ASCII digit in EBCDIC data is no digit
    return c;
}

VezEntity *x_curEntity(const VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

}  // namespace

uint32_t VezParseMultiCharEncoding(VezCtx *ctx, uint16_t *out)
{
    if (!ctx) return VEZERR_NULL_ARG;
    uint32_t v = 0;
    VezEntity *ent = x_curEntity(ctx);
    // A reference whose digits and ";" stand in the current block is read
    // there; any other (and every fault) the character reader reads.
    const uint16_t *semi = ctx->mbCur ? VezBlockRefValue(ctx->mbCur, ctx->mbEnd, &v) : nullptr;
    if (semi) {
        ctx->mbCur = semi + 1;
    } else {
        v = 0;
        uint32_t rc = x_refValue(ctx, VezParseMultiNextChar, 'x', &v);
        if (rc) return rc;
        // A reference begins and ends in the same entity (XML 1.0, 4.3.2).
        if (x_curEntity(ctx) != ent) return VezErrMsg(ctx, 252);
    }
    if (!VezXmlChar(v)) return x_refError(ctx, v);
    if (out) {
        if (v <= 0xFFFF) {
            out[0] = static_cast<uint16_t>(v);
        } else {
            out[0] = static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10));
            out[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return 0;
}

uint32_t VezParseCharEncoding(VezCtx *ctx, uint32_t *ch)
{
    if (!ctx || !ch) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    uint32_t v = 0;
    VezEntity *ent = x_curEntity(ctx);
    uint32_t rc = x_refValue(ctx, x_sbNext, 'x', &v);
    if (rc) return rc;
    if (x_curEntity(ctx) != ent) return VezErrMsg(ctx, 252);
    if (ctx->noCheckChars ? v > 0xFFFF : (!VezXmlChar(v) || v > 0xFFFF)) return x_refError(ctx, v);
    if (pdnlhasc(x->dataLid, x->nlsGlobal) && v <= 0x7F) {
        *ch = v;
        return 0;
    }
    uint16_t u = static_cast<uint16_t>(v);
    char out[8];
    // A character the data encoding cannot hold comes back as the
    // substitute; that is no reference to it.
    long got = VezU16ToData(x, out, sizeof out, &u, 1, x->nlsGlobal);
    const pdnlGlobal *g = x->nlsGlobal;
    if (got <= 0 || (g && (g->status == 1000 || g->status == 6 || g->nsubst))) return x_refError(ctx, v);
    *ch = static_cast<unsigned char>(out[0]);
    return 0;
}

bool VezParseU16NameStart(VezCtx *ctx, uint32_t c, int *bad)
{
    if (bad) *bad = 0;
    // ASCII: the letters, '_' and ':' (what the tables answer for them).
    (void)ctx;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (c >= 0xF900 && c <= 0xFFFE) {
        if (bad) *bad = 1;
        return false;
    }
    return VezXmlNameStartChar(c);
}

// A character other than the first of a name: the letters, digits,
// combining characters and extenders of XML 1.0's Appendix B.
bool VezParseU16NameChar(VezCtx *ctx, uint32_t c)
{
    (void)ctx;
    return VezXmlNameChar(c);
}

// The name of an entity reference after "&" or "%" up to its ";".  The
// markup-aware reads of the declarations (a "%" reference met where a
// name, keyword or white space is expected) are VezParseMultiName and
// VezParseMultiBoiler of the DTD productions.
namespace {

// The units of a reference's name up to ";" (first: its first character,
// or 0 to read it), which must end in the entity where it began.
uint32_t x_refUnits(VezCtx *ctx, uint32_t first, uint16_t *name, size_t *units)
{
    VezEntity *ent = x_curEntity(ctx);
    uint32_t c = first ? first : VezParseMultiNextChar(ctx);
    if (!VezParseU16NameStart(ctx, c, nullptr)) return VezErrMsg(ctx, 230, static_cast<unsigned>(c), static_cast<unsigned>(c));
    size_t n = 0;
    for (;;) {
        bool more = c < 0x80 ? n == 0 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '.' || c == '-' || c == '_' || c == ':'
                             : VezParseU16NameChar(ctx, c);
        if (!more || c == 0) break;
        if (n == 255) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
        name[n++] = static_cast<uint16_t>(c);
        // The ASCII letters and digits that follow in the block go over
        // as a run (none of them is a line end).
        const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
        while (p && p < e && n < 255) {
            uint16_t k = *p;
            if (!((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9'))) break;
            name[n++] = k;
            ++p;
        }
        if (p) ctx->mbCur = p;
        c = VezParseMultiNextChar(ctx);
    }
    if (c != ';') return VezErrMsg(ctx, 241);
    if (x_curEntity(ctx) != ent) return VezErrMsg(ctx, 252);
    name[n] = 0;
    *units = n;
    return 0;
}

// The name in the data encoding into buf (room for 520 bytes).
uint32_t x_refData(VezCtx *ctx, void *buf, const uint16_t *name, size_t n, size_t *bytes)
{
    XmlCtx *x = ctx->xctx;
    if (x->unicode) {
        memcpy(buf, name, (n + 1) * 2);
        *bytes = 2 * n;
        return 0;
    }
    char *out = static_cast<char *>(buf);
    long got = VezU16ToData(x, out, 255, name, n, x->nlsGlobal);
    if (got < 0 || got > 255 || (n && VezNlsFull(x))) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
    out[got] = '\0';
    *bytes = static_cast<size_t>(got);
    return 0;
}

VezRefMemo *x_memoSlot(VezDtd *d, const uint16_t *name, size_t n)
{
    uint32_t h = static_cast<uint32_t>(n) * 31u + name[0] * 7u + name[n - 1];
    return &d->refMemo[h % VEZ_REF_MEMO];
}

}  // namespace

uint32_t VezParseMultiRefName(VezCtx *ctx, void *buf, uint32_t first)
{
    if (!ctx || !buf) return VEZERR_NULL_ARG;
    uint16_t name[257];
    size_t n = 0, bytes = 0;
    uint32_t rc = x_refUnits(ctx, first, name, &n);
    return rc ? rc : x_refData(ctx, buf, name, n, &bytes);
}

namespace {

// The ASCII name characters, by unit: one load per unit of the name.
struct AsciiNameChars {
    uint8_t is[128];
    constexpr AsciiNameChars() : is()
    {
        for (int k = 0; k < 128; ++k)
            is[k] = (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == '.' ||
                    k == '-' || k == '_' || k == ':';
    }
};
constexpr AsciiNameChars kAsciiName;

inline bool x_asciiNameChar(uint16_t k) { return k < 128 && kAsciiName.is[k]; }

}  // namespace

__attribute__((noinline)) bool VezRefMemoLong(VezCtx *ctx, VezDtd *d, void *buf, uint32_t first, VezEntity **found)
{
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    // Names of the memo's length at most: the scan stops one unit past it.
    const uint16_t *q = p, *lim = e - p > VEZ_REF_MEMO_UNITS ? p + VEZ_REF_MEMO_UNITS : e;
    while (q < lim && x_asciiNameChar(*q)) ++q;
    if (q == lim || *q != ';') return false;
    const size_t n = 1 + static_cast<size_t>(q - p);
    const uint32_t last = n == 1 ? first : q[-1];
    const VezRefMemo *slot = &d->refMemo[(static_cast<uint32_t>(n) * 31u + first * 7u + last) % VEZ_REF_MEMO];
    if (slot->units != n || slot->name[0] != first) return false;
    // A few units and bytes: compared and copied in place, not through
    // the C library's calls for any length.
    for (size_t i = 1; i < n; ++i)
        if (slot->name[i] != p[i - 1]) return false;
    ctx->mbCur = q + 1;
    VezRefMemoOut(ctx, slot, buf, found);
    return true;
}

namespace {

// The reference read unit by unit, found in the table, and kept in the
// memo (d, when not NULL).
__attribute__((noinline)) uint32_t x_geRefRead(VezCtx *ctx, VezDtd *d, void *buf, uint32_t first, VezEntity **found)
{
    uint16_t name[257];
    size_t n = 0, bytes = 0;
    uint32_t rc = x_refUnits(ctx, first, name, &n);
    if (rc) return rc;
    VezRefMemo *slot = d && n <= VEZ_REF_MEMO_UNITS ? x_memoSlot(d, name, n) : nullptr;
    if (slot && slot->units == n && memcmp(slot->name, name, n * 2) == 0) {
        memcpy(buf, slot->data, slot->bytes);
        memset(static_cast<uint8_t *>(buf) + slot->bytes, 0, ctx->xctx->unicode ? 2 : 1);
        *found = slot->entity;
        return 0;
    }
    rc = x_refData(ctx, buf, name, n, &bytes);
    if (rc) return rc;
    *found = VxpmFindEntity(ctx, buf, 0);
    if (slot && *found && bytes < VEZ_REF_MEMO_BYTES) {
        slot->entity = *found;
        slot->units = static_cast<uint8_t>(n);
        slot->bytes = static_cast<uint8_t>(bytes);
        memcpy(slot->name, name, n * 2);
        memcpy(slot->data, buf, bytes);
    }
    return 0;
}

}  // namespace

uint32_t VezParseMultiGERef(VezCtx *ctx, void *buf, uint32_t first, VezEntity **found)
{
    if (!ctx || !buf || !found) return VEZERR_NULL_ARG;
    *found = nullptr;
    // A borrowed DTD is another context's: its memo is left alone.
    VezDtd *d = ctx->dtd && !ctx->borrowedDtd ? ctx->dtd : nullptr;
    if (d && first && VezRefMemoHit(ctx, d, buf, first, found)) return 0;
    return x_geRefRead(ctx, d, buf, first, found);
}
