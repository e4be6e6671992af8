// Names, references and keyword matching of the single-byte productions:
// the PE-aware read of the DTD, the keyword matcher and the three name
// scanners.  Characters are compared with the keyword set's delimiter
// bytes and class table, so every single-byte data encoding (EBCDIC
// included) is scanned without conversion.
#include "vekparseint.h"

#include <cstring>

namespace {

const VekKeywordSet *x_kw(const VezCtx *ctx) { return ctx->xctx->kw; }
bool x_nameStart(const VezCtx *ctx, uint32_t c) { return c && c < 256 && (x_kw(ctx)->cls[c] & VEK_CC_NAMESTART); }
bool x_nameChar(const VezCtx *ctx, uint32_t c) { return c && c < 256 && (x_kw(ctx)->cls[c] & VEK_CC_NAMECHAR); }

// A failure inside a read that cannot return a number ends the parse
// through the exception frame of the parse entry.
[[noreturn]] void x_raise(VezCtx *ctx, uint32_t rc)
{
    XmlRaise(ctx->xctx, rc, __FILE__, __LINE__);
}

}  // namespace

uint32_t VezParseCharError(VezCtx *ctx, uint32_t c)
{
    XmlCtx *x = ctx->xctx;
    bool printable = !x->unicode && pdnlhasc(x->dataLid, x->nlsGlobal) && c >= 0x20 && c < 0x7F;
    return VezErrMsg(ctx, printable ? 231 : 230, c, c);
}

uint32_t VezParseRefName(VezCtx *ctx, char *buf, uint32_t first)
{
    if (!ctx || !buf) return VEZERR_NULL_ARG;
    VezEntity *ent = ctx->curSource ? ctx->curSource->entity : nullptr;
    uint32_t c = first ? first : VezParseNextChar(ctx);
    if (!x_nameStart(ctx, c)) return VezParseCharError(ctx, c);
    size_t n = 0;
    while (x_nameChar(ctx, c)) {
        if (n == 255) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
        buf[n++] = static_cast<char>(c);
        c = VezParseNextChar(ctx);
    }
    buf[n] = '\0';
    if (c != x_kw(ctx)->delim[VEK_DL_SEMI]) return VezErrMsg(ctx, 241);
    // A reference begins and ends in the same entity (XML 1.0, 4.3.2).
    if ((ctx->curSource ? ctx->curSource->entity : nullptr) != ent) return VezErrMsg(ctx, 252);
    return 0;
}

uint32_t VezParsePERead(VezCtx *ctx)
{
    uint32_t c = VezParseNextChar(ctx);
    if (c == x_kw(ctx)->delim[VEK_DL_PERCENT]) {
        char name[256];
        uint32_t rc = VezParseRefName(ctx, name, 0);
        if (!rc) rc = VxpmPERefToText(ctx, name, 1);
        if (rc) x_raise(ctx, rc);
        c = VezParseNextChar(ctx);
    }
    return c;
}

int VezParseBoiler(VezCtx *ctx, const char *keyword, uint32_t first)
{
    if (!ctx || !keyword || !keyword[0]) return 0;
    const uint8_t *k = reinterpret_cast<const uint8_t *>(keyword);
    uint32_t c = first ? first : VezParsePERead(ctx);
    int consumed = first ? 0 : 1;
    if (c != k[0]) {
        if (consumed && c) VezParseUnread(ctx);
        return 0;
    }
    for (size_t i = 1; k[i]; ++i) {
        c = VezParsePERead(ctx);
        if (c != k[i]) {
            if (c) ++consumed;
            while (consumed-- > 0) VezParseUnread(ctx);
            return 0;
        }
        ++consumed;
    }
    return 1;
}

uint32_t VezParseName(VezCtx *ctx, void **name, uint32_t *c)
{
    if (!ctx || !name || !c) return VEZERR_NULL_ARG;
    *name = nullptr;
    if (!x_nameStart(ctx, *c)) return VezParseCharError(ctx, *c);
    const VekKeywordSet *kw = x_kw(ctx);
    // Fast path: the name lies in the current block.
    uint8_t *start = ctx->sbCur ? const_cast<uint8_t *>(ctx->sbCur) - 1 : nullptr;
    uint8_t *p = const_cast<uint8_t *>(ctx->sbCur);
    if (p) {
        while (p < ctx->sbEnd && x_nameChar(ctx, *p)) ++p;
        if (p < ctx->sbEnd) {
            if (*p == 0) return VezErrMsg(ctx, 7);
            uint32_t end = *p;
            *p = 0;
            ctx->sbCur = p + 1;
            if (end == kw->delim[VEK_DL_LF]) {
                ctx->line++;
                if (ctx->sbCur < ctx->sbEnd && *ctx->sbCur == kw->delim[VEK_DL_CR]) ctx->sbCur++;
            }
            *c = end;
            // Reused blocks (SAX, pull) cannot hold names: they are interned.
            *name = (ctx->sax || ctx->evMode) ? static_cast<void *>(VezHashString(ctx->mem, reinterpret_cast<char *>(start)))
                                              : static_cast<void *>(start);
            return 0;
        }
    }
    // Slow path: the name runs into the next block.
    uint32_t rc = VezMemStrStart(ctx->mem);
    if (rc) return rc;
    if (start) {
        for (uint8_t *q = start; q < ctx->sbEnd; ++q) VezMemStrPutc(ctx->mem, *q);
        ctx->sbCur = ctx->sbEnd;
    } else {
        VezMemStrPutc(ctx->mem, static_cast<uint8_t>(*c));
    }
    uint32_t ch;
    while ((ch = VezParseNextChar(ctx)) != 0 && x_nameChar(ctx, ch)) VezMemStrPutc(ctx->mem, static_cast<uint8_t>(ch));
    if (ch == 0) {
        VezMemStrAbort(ctx->mem);
        return VezErrMsg(ctx, 7);
    }
    *name = VezMemStrEnd(ctx->mem, 0);
    *c = ch;
    return 0;
}

uint32_t VezParseDTDName(VezCtx *ctx, void **name, uint32_t *c)
{
    if (!ctx || !name || !c) return VEZERR_NULL_ARG;
    *name = nullptr;
    uint32_t ch = *c;
    if (!ch) {
        ch = VezParseNextChar(ctx);
        if (!x_nameStart(ctx, ch)) return VezParseCharError(ctx, ch);
    }
    uint32_t rc = VezMemStrStart(ctx->mem);
    if (rc) return rc;
    VezMemStrPutc(ctx->mem, static_cast<uint8_t>(ch));
    const uint8_t percent = x_kw(ctx)->delim[VEK_DL_PERCENT];
    for (;;) {
        ch = VezParseNextChar(ctx);
        if (ch == percent) {
            // The included text begins with its padding blank, so a
            // reference directly after name characters ends the name.
            char ref[256];
            rc = VezParseRefName(ctx, ref, 0);
            if (!rc) rc = VxpmPERefToText(ctx, ref, 1);
            if (rc) {
                VezMemStrAbort(ctx->mem);
                x_raise(ctx, rc);
            }
            ch = VezParseNextChar(ctx);
        }
        if (!x_nameChar(ctx, ch)) break;
        VezMemStrPutc(ctx->mem, static_cast<uint8_t>(ch));
    }
    *name = VezMemStrEnd(ctx->mem, 0);
    *c = ch;
    return 0;
}
