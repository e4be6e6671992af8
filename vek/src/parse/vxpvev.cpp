// Attribute records of the pull parser with attribute events: one record
// per attribute of a start tag, and the pieces its value is cut into while
// it is normalised (value start and end, text runs, entity references
// with the end of their replacement text, unexpanded references).  The
// pull parser's attribute step walks the pieces; the converting value
// production for data in an encoding other than UTF-16 is here.
#include "vekparseint.h"

#include <cstring>

namespace {

bool x_u16(const VezCtx *ctx) { return ctx->xctx->unicode != 0; }

VezEvAttrPiece *x_newPiece(VezCtx *ctx, VezEvAttr *rec)
{
    VezEvAttrPiece *p = static_cast<VezEvAttrPiece *>(VezMemAlloc(ctx->mem, VEZ_MT(EVPIECE), 1, 1));
    VxpmListAppend(rec->pieces, p);
    return p;
}

// The end offset of the last recorded piece (0 before the first).
uint32_t x_lastEnd(const VezEvAttr *rec)
{
    if (!rec->count || !rec->pieces || !rec->pieces->last) return 0;
    const VezEvAttrPiece *open = static_cast<const VezEvAttrPiece *>(rec->pieces->last);
    return open->prev ? open->prev->end : 0;
}

// A name into a buffer of 256 characters of the data's form, cut at the
// last whole character when it is longer.
void *x_nameBuf(VezCtx *ctx, const void *name)
{
    if (x_u16(ctx)) {
        uint16_t *b = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), VEZ_PIECE_NAME_CHARS, 1));
        const uint16_t *s = static_cast<const uint16_t *>(name);
        size_t n = 0;
        while (s && s[n] && n + 1 < VEZ_PIECE_NAME_CHARS) ++n;
        if (n && n + 1 == VEZ_PIECE_NAME_CHARS && s[n] && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
        if (n) memcpy(b, s, n * 2);
        return b;
    }
    char *b = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), VEZ_PIECE_NAME_CHARS, 1));
    const char *s = static_cast<const char *>(name);
    size_t n = s ? strlen(s) : 0;
    if (n >= VEZ_PIECE_NAME_CHARS) {
        n = VEZ_PIECE_NAME_CHARS - 1;
        // Not in the middle of a multi-byte character.
        while (n && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    if (n) memcpy(b, s, n);
    return b;
}

// The value being read by the converting production: UTF-16 units
// gathered in a fixed buffer and converted into the data encoding before
// each piece and when the buffer is full.
enum : size_t { X_GATHER = 4096 };
struct Value {
    VezCtx  *ctx;
    uint16_t units[X_GATHER];
    size_t   n;
    uint8_t *out;
    size_t   len, cap;   // len in the data's units (UTF-16 units or bytes), cap in bytes
    size_t   w;          // bytes of one unit of the data
    bool     space;      // tokenized: a space waits for the next other character
    int      tokenized;
};

void x_room(Value *v, size_t more)
{
    size_t need = (v->len + more + 1) * v->w;
    if (need <= v->cap) return;
    size_t cap = v->cap ? v->cap : 256;
    while (cap < need) cap *= 2;
    v->out = static_cast<uint8_t *>(v->out ? VezMemRealloc(v->ctx->mem, v->out, VEZ_MT(SBCHAR), cap)
                                           : VezMemAlloc(v->ctx->mem, VEZ_MT(SBCHAR), cap, 0));
    v->cap = cap;
}

uint32_t x_convert(Value *v)
{
    if (!v->n) return 0;
    XmlCtx *x = v->ctx->xctx;
    if (x->unicode) {
        x_room(v, v->n);
        memcpy(v->out + v->len * 2, v->units, v->n * 2);
        v->len += v->n;
        v->n = 0;
        return 0;
    }
    uint32_t ratio = VezDataRatio(x);
    size_t room = v->n * (ratio ? ratio : 4);
    x_room(v, room);
    long got = VezU16ToData(x, v->out + v->len, room, v->units, v->n, x->nlsGlobal);
    if (got < 0 || static_cast<size_t>(got) > room || VezNlsFull(x)) return VezErrMsg(v->ctx, VEZERR_INTERNAL, "MultiAttrValue overflow");
    v->len += static_cast<size_t>(got);
    v->n = 0;
    return 0;
}

uint32_t x_unit(Value *v, uint32_t u)
{
    if (v->n == X_GATHER) {
        uint32_t rc = x_convert(v);
        if (rc) return rc;
    }
    v->units[v->n++] = static_cast<uint16_t>(u);
    return 0;
}

// Appends a character with the tokenized normalisation of spaces.
uint32_t x_add(Value *v, uint32_t u)
{
    if (v->tokenized) {
        if (u == 0x20) {
            if (v->len + v->n == 0 || v->space) v->ctx->attrNormChanged = 1;
            v->space = v->len + v->n > 0;
            return 0;
        }
        if (v->space) {
            v->space = false;
            uint32_t rc = x_unit(v, 0x20);
            if (rc) return rc;
        }
    }
    return x_unit(v, u);
}

// Before a piece: the gathered units converted, then the pending text
// recorded at the converted length.
uint32_t x_flush(Value *v, VezEvAttr *rec)
{
    uint32_t rc = x_convert(v);
    if (!rc && rec) VezParseEvAttrFlush(v->ctx, rec, static_cast<uint32_t>(v->len));
    return rc;
}

bool x_sp(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool x_nameStart(VezCtx *ctx, uint32_t c)
{
    int bad = 0;
    return VezParseU16NameStart(ctx, c, &bad) && !bad;
}

}  // namespace

VezEvAttr *VezParseEvAttrMake(VezCtx *ctx, VezList **list, const void *qname, uint8_t localOff)
{
    if (!ctx || !list || !qname) return nullptr;
    VezEvAttr *rec = static_cast<VezEvAttr *>(VezMemAlloc(ctx->mem, VEZ_MT(EVATTR), 1, 1));
    if (!*list) *list = VxpmListMake(ctx->mem);
    VxpmListAppend(*list, rec);
    rec->qname = const_cast<void *>(qname);
    rec->localOff = localOff;
    const void *xmlns = ctx->xctx->kw ? ctx->xctx->kw->kw[VEK_KW_S_XMLNS] : nullptr;
    if (localOff && xmlns) {
        if (x_u16(ctx)) {
            const uint16_t *q = static_cast<const uint16_t *>(qname), *k = static_cast<const uint16_t *>(xmlns);
            size_t p = (localOff - 2u) / 2u, n = 0;
            while (k[n]) ++n;
            rec->nsDecl = n == p && memcmp(q, k, p * 2) == 0 ? 1u : 0u;
        } else {
            size_t p = localOff - 1u;
            rec->nsDecl = strlen(static_cast<const char *>(xmlns)) == p && memcmp(qname, xmlns, p) == 0 ? 1u : 0u;
        }
    }
    rec->pieces = VxpmListMake(ctx->mem);
    x_newPiece(ctx, rec);
    return rec;
}

void VezParseEvAttrPiece(VezCtx *ctx, VezEvAttr *rec, uint8_t kind, uint32_t end, const void *name)
{
    if (!ctx || !rec || !rec->pieces) return;
    VezEvAttrPiece *p = static_cast<VezEvAttrPiece *>(rec->pieces->last);
    if (!p) p = x_newPiece(ctx, rec);
    p->kind = kind;
    p->end = end;
    if (name) p->name = x_nameBuf(ctx, name);
    x_newPiece(ctx, rec);
    ++rec->index;
    ++rec->count;
}

void VezParseEvAttrFlush(VezCtx *ctx, VezEvAttr *rec, uint32_t end)
{
    if (!ctx || !rec) return;
    if (end > x_lastEnd(rec)) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_TEXT, end, nullptr);
}

void VezParseEvAttrDone(VezCtx *ctx, VezEvAttr *rec, void *value)
{
    if (!ctx || !rec) return;
    rec->value = value;
    uint32_t longest = 0, prev = 0, i = 0;
    for (VezEvAttrPiece *p = rec->pieces ? static_cast<VezEvAttrPiece *>(rec->pieces->first) : nullptr;
         p && i < rec->count; p = p->next, ++i) {
        uint32_t span = p->end >= prev ? p->end - prev : 0;
        if (span > longest) longest = span;
        prev = p->end;
    }
    if (rec->textBuf) VezMemFree(ctx->mem, rec->textBuf);
    rec->textBuf = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), longest + 1u, 1));
}

namespace {

// The value production of both data forms.
uint32_t x_attrValue(VezCtx *ctx, uint32_t quote, void **value, int tokenized, VezEvAttr *rec)
{
    if (value) *value = nullptr;
    if (!ctx || !value) return VEZERR_NULL_ARG;
    if (quote != '"' && quote != '\'') return VezErrMsg(ctx, 243);
    bool expand = !ctx->evMode || (ctx->evPullOptions & VEZ_PULL_EXPAND);
    VezInputSource *src = ctx->curSource;
    Value *v = static_cast<Value *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), sizeof(Value), 1));
    v->ctx = ctx;
    v->tokenized = tokenized;
    v->w = x_u16(ctx) ? 2 : 1;
    ctx->attrNormChanged = 0;
    uint32_t rc = 0;
    if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_START, 0, nullptr);
    VezEvClearEnds(ctx);
    for (;;) {
        uint32_t c = VezParseMultiNextChar(ctx);
        if (ctx->evEntityEnd) {
            // The replacement text of an entity ended before c (and of
            // each that ended with it, innermost first).
            if ((rc = x_flush(v, rec)) != 0) {
                VezEvClearEnds(ctx);
                break;
            }
            while (ctx->evEntityEnd) {
                VezEvTakeEnd(ctx);
                if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTEND, static_cast<uint32_t>(v->len), nullptr);
            }
        }
        if (c == 0) {
            rc = VezErrMsg(ctx, 7);
            break;
        }
        if (c == quote && ctx->curSource == src) break;
        if (c == '<') {
            rc = VezErrMsg(ctx, 244);
            break;
        }
        if (c != '&') {
            if ((rc = x_add(v, x_sp(c) ? 0x20u : c)) != 0) break;
            continue;
        }
        if ((rc = x_flush(v, rec)) != 0) break;
        VezInputSource *amp = ctx->curSource;
        uint32_t d = VezParseMultiNextChar(ctx);
        if (VezRefSplit(ctx, amp)) {
            rc = VezErrMsg(ctx, 252);
            break;
        }
        if (d == '#') {
            if (ctx->noExpandCharRef) {
                if ((rc = x_add(v, '&')) != 0 || (rc = x_add(v, '#')) != 0) break;
                continue;
            }
            uint16_t pair[2] = {0, 0};
            if ((rc = VezParseMultiCharEncoding(ctx, pair)) != 0) break;
            // The referenced character is appended as it is (a tab or line
            // end stays one); a referenced space of a tokenized value takes
            // part in the collapsing of spaces like any other.
            if ((rc = x_add(v, pair[0])) != 0) break;
            if (pair[1] && (rc = x_unit(v, pair[1])) != 0) break;
            continue;
        }
        if (!x_nameStart(ctx, d)) {
            rc = VezErrMsg(ctx, 242);
            break;
        }
        // Room for 256 UTF-16 units or 256 bytes and the terminator.
        uint16_t nameBuf[VEZ_PIECE_NAME_CHARS + 4];
        char *name = reinterpret_cast<char *>(nameBuf);
        if ((rc = VezParseMultiRefName(ctx, nameBuf, d)) != 0) break;
        if (!expand) {
            // UTF-16 data keeps the reference as written; other data has
            // the name alone in the value.  The piece spans that text.
            if (x_u16(ctx)) {
                size_t n = 0;
                while (nameBuf[n]) ++n;
                x_room(v, n + 2);
                uint16_t *o = reinterpret_cast<uint16_t *>(v->out) + v->len;
                o[0] = '&';
                memcpy(o + 1, nameBuf, n * 2);
                o[n + 1] = ';';
                v->len += n + 2;
            } else {
                size_t n = strlen(name);
                x_room(v, n);
                memcpy(v->out + v->len, name, n);
                v->len += n;
            }
            ctx->evUnexpandedRef = 1;
            if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_UNEXPANDED, static_cast<uint32_t>(v->len), name);
            continue;
        }
        // The text of an external entity cannot stand in an attribute value.
        VezEntity *ext = VxpmFindEntity(ctx, name, 0);
        if (ext && (ext->kind & VEZ_ENT_EXTERNAL) && !(ext->kind & VEZ_ENT_UNPARSED)) {
            rc = VezErrMsg(ctx, 287, name);
            break;
        }
        if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTREF, static_cast<uint32_t>(v->len), name);
        VezInputSource *before = ctx->topSource;
        if ((rc = VxpmGERefToText(ctx, name)) != 0) break;
        // Nothing pushed (an empty replacement text): the entity ends here.
        if (ctx->topSource == before && rec)
            VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTEND, static_cast<uint32_t>(v->len), nullptr);
    }
    if (v->space) ctx->attrNormChanged = 1;   // trailing spaces were dropped
    if (!rc) rc = x_flush(v, rec);
    if (!rc) {
        x_room(v, 0);
        if (x_u16(ctx)) {
            reinterpret_cast<uint16_t *>(v->out)[v->len] = 0;
            *value = VezMemStr2(ctx->mem, reinterpret_cast<const uint16_t *>(v->out), v->len);
        } else {
            v->out[v->len] = 0;
            *value = VezMemStr0(ctx->mem, reinterpret_cast<const char *>(v->out), v->len);
        }
        if (rec) {
            VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_END, static_cast<uint32_t>(v->len), nullptr);
            rec->index = 0;
            VezParseEvAttrDone(ctx, rec, *value);
        }
    }
    if (v->out) VezMemFree(ctx->mem, v->out);
    VezMemFree(ctx->mem, v);
    return rc;
}

}  // namespace

uint32_t VezParseEvMultiAttrValue(VezCtx *ctx, uint32_t quote, void **value, int tokenized, VezEvAttr *rec)
{
    return x_attrValue(ctx, quote, value, tokenized, rec);
}

uint32_t VezParseUnicodeAttrValue(VezCtx *ctx, uint32_t quote, void **value, int tokenized, VezEvAttr *rec)
{
    return x_attrValue(ctx, quote, value, tokenized, rec);
}
