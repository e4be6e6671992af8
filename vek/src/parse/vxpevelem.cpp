// The pull parser's steps inside the document element: element starts
// with their attributes (and attribute events), content (text, CDATA,
// comments, processing instructions, entity references, child elements),
// end tags, and the element-done step that closes a frame.
#include "vekparseint.h"

#include <cstring>

namespace {

bool x_sp(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool x_sbSp(VezCtx *ctx, uint32_t c)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    return c && (c == d[VEK_DL_SPACE] || c == d[VEK_DL_TAB] || c == d[VEK_DL_LF] || c == d[VEK_DL_CR]);
}

bool x_mbNameStart(VezCtx *ctx, uint32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    int bad = 0;
    return VezParseU16NameStart(ctx, c, &bad) && !bad;
}

// Inline: an end tag's name is read through it unit by unit.
inline __attribute__((always_inline)) bool x_mbNameChar(VezCtx *ctx, uint32_t c)
{
    if (c == 0) return false;
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '.' || c == '-';
    return VezParseU16NameChar(ctx, c);
}

bool x_sbNameStart(VezCtx *ctx, uint32_t c) { return c && c < 256 && (ctx->xctx->kw->cls[c] & 0x26); }
bool x_sbNameChar(VezCtx *ctx, uint32_t c) { return c && c < 256 && (ctx->xctx->kw->cls[c] & 0x6e); }

bool x_chunk(const VezCtx *ctx) { return ctx->evBuf && ctx->evBufLen; }

VezEntity *x_entity(VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

// UTF-16 units collected for one text, grown in the document memory.
// A text starts in a room of the caller's (its stack) and moves to the
// document memory only when it outgrows it; own says p is the latter.
struct Units {
    VezMemCtx *m;
    uint16_t  *p;
    size_t     n, cap;
    bool       own;
};

enum : size_t { X_UNITS_ROOM = 512 };

void x_grow(Units &u, size_t need)
{
    size_t cap = u.cap ? u.cap * 2 : 128;
    while (cap < need) cap *= 2;
    uint16_t *q = static_cast<uint16_t *>(VezMemAlloc(u.m, VEZ_MT(ARRAY), cap * 2, 0));
    if (u.p) {
        memcpy(q, u.p, u.n * 2);
        if (u.own) VezMemFree(u.m, u.p);
    }
    u.p = q;
    u.cap = cap;
    u.own = true;
}

inline void x_put(Units &u, uint32_t v)
{
    if (u.n + 1 >= u.cap) x_grow(u, u.n + 2);
    u.p[u.n++] = static_cast<uint16_t>(v);
}

inline void x_append(Units &u, const uint16_t *s, size_t k)
{
    if (u.n + k + 1 > u.cap) x_grow(u, u.n + k + 1);
    memcpy(u.p + u.n, s, k * 2);
    u.n += k;
}

void x_unitsDrop(Units &u)
{
    if (u.p && u.own) VezMemFree(u.m, u.p);
    u.p = nullptr;
    u.cap = 0;
    u.own = false;
}

// A UTF-8 text that fits the scratch area as it stands, written there
// directly: the bytes, terminator and scratch position that
// VezUnitsToScratch gives it, without the open-string set-up that costs
// more than the short texts between references themselves.  NULL when
// the text needs the general road (another data encoding, an open string,
// a scratch area to extend).
void *x_scratchUtf8(VezCtx *ctx, const Units &u, size_t *bytes)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    const uint16_t *p = u.p;
    const size_t n = u.n;
    if (!ctx->evUtf8Data || !(m->mode & VEZ_MEM_SAX) || m->strOpen || !m->saxPos || m->saxLeft <= 3 * n + 2)
        return nullptr;
    uint8_t *o = m->saxPos;
    long got = -1;
    if (n <= 16 && VezNarrowAscii(p, n, o, x->nlsGlobal)) got = static_cast<long>(n);
    if (got < 0) {
        got = n ? VezU16ToData(x, o, m->saxLeft - 1, p, n, x->nlsGlobal) : 0;
        if (got < 0 || (n && VezNlsFull(x))) return nullptr;
    }
    o[got] = 0;
    m->saxPos += got + 1;
    m->saxLeft -= static_cast<size_t>(got) + 1;
    *bytes = static_cast<size_t>(got);
    return o;
}

// The units as a terminated string of the data encoding in the scratch
// string area (so that the next step releases it); *bytes its length
// when the text was written here, else left alone.
inline __attribute__((always_inline)) void *x_finish(VezCtx *ctx, Units &u, size_t *bytes = nullptr)
{
    size_t room = 0;
    void *out = x_scratchUtf8(ctx, u, &room);
    if (out && bytes) *bytes = room;
    if (!out) VezUnitsToScratch(ctx, u.p, u.n, &out);
    x_unitsDrop(u);
    return out;
}

size_t x_bytes(VezCtx *ctx, const void *s)
{
    if (!s) return 0;
    if (!ctx->xctx->unicode) return strlen(static_cast<const char *>(s));
    size_t n = 0;
    for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) ++n;
    return n * 2;
}

enum : size_t { X_REF_TEXT_UNITS = 64 };

// The value of the character reference whose "&#" is at q, when its
// digits and ";" stand before lim and it names a character XML allows
// (*after the unit after its ";"); 0 for any other, which the general
// loop reads and reports.
uint32_t x_blockCharRef(const uint16_t *q, const uint16_t *lim, const uint16_t **after)
{
    uint32_t v = 0;
    const uint16_t *semi = VezBlockRefValue(q + 2, lim, &v);
    if (!semi || !VezXmlChar(v)) return 0;
    *after = semi + 1;
    return v;
}

// v (a character XML allows) in UTF-8 at o; the bytes written.
inline size_t x_utf8(uint32_t v, uint8_t *o)
{
    if (v < 0x80) {
        o[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v < 0x800) {
        o[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
        o[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        o[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
        o[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        return 3;
    }
    o[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
    o[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 4;
}

// The units of a run of the block (none a control character) in UTF-8
// at o; the bytes written, or SIZE_MAX for a surrogate that is not half
// of a pair in the run (the readers refuse one in the input, but the
// general conversion has the character-set layer's own answer for it).
inline size_t x_runUtf8(const uint16_t *p, const uint16_t *q, uint8_t *o)
{
    const size_t k = static_cast<size_t>(q - p);
    if (VezNarrowAscii(p, k, o, nullptr)) return k;
    size_t w = 0;
    for (; p < q; ++p) {
        uint32_t v = *p;
        if (v >= 0xD800 && v <= 0xDFFF) {
            if (v > 0xDBFF || p + 1 >= q || p[1] < 0xDC00 || p[1] > 0xDFFF) return SIZE_MAX;
            v = 0x10000 + ((v - 0xD800) << 10) + (p[1] - 0xDC00u);
            ++p;
        }
        w += x_utf8(v, o + w);
    }
    return w;
}

// A short text of the current block with character references (the
// first "&#" at q, after a plain run from p), on the short road's terms
// (UTF-8 data, the scratch area open): the references decoded where the
// block holds them whole and the text written to the scratch area as the
// general loop's conversion writes it, with the pending character,
// cursor and state that loop leaves.  False (a text longer than the
// room, a line end or control character, a reference cut by the block
// or faulty, an end of the block that is no entity's end, too little
// scratch room) changes nothing and leaves the text to the loop.
__attribute__((noinline)) bool x_mbRefText(VezCtx *ctx, uint32_t c, const uint16_t *p, const uint16_t *q,
                                           bool solid, void **text, int *wsOut, size_t *bytes)
{
    VezMemCtx *m = ctx->mem;
    // Three bytes for each unit the loop would gather at most: its
    // conversion would take the same road.
    if (ctx->noExpandCharRef || m->saxLeft <= 3 * (X_REF_TEXT_UNITS + 2) + 2) return false;
    const uint16_t *e = ctx->mbEnd;
    // The unit that ends the text is looked at within the limit too.
    const uint16_t *lim = e - p > static_cast<ptrdiff_t>(X_REF_TEXT_UNITS) ? p + X_REF_TEXT_UNITS + 1 : e;
    if (q >= lim) return false;
    uint8_t *o = m->saxPos;
    o[0] = static_cast<uint8_t>(c);
    size_t w = x_runUtf8(p, q, o + 1);
    if (w == SIZE_MAX) return false;
    ++w;
    bool ws = x_sp(c) && !solid;
    uint32_t pending = 0;
    bool atEnd = false;
    for (;;) {
        // q is at "&#".
        const uint16_t *r = nullptr;
        const uint32_t v = x_blockCharRef(q, lim, &r);
        if (!v) return false;
        w += x_utf8(v, o + w);
        if (v > 0xFFFF || !x_sp(v)) ws = false;
        bool above = false;
        q = VezPlainRun(r, lim, '<', '&', '<', '<', true, &above);
        const size_t k = x_runUtf8(r, q, o + w);
        if (k == SIZE_MAX) return false;
        w += k;
        if (above) ws = false;
        if (q == e) {
            // The end of an entity's text held in memory, as on the short
            // road without references.
            const VezInputSource *s = ctx->curSource;
            if (!s || s != ctx->topSource || !s->inMemory || s->hardEnd || !ctx->evMode) return false;
            atEnd = true;
            break;
        }
        if (q == lim) return false;
        if (*q == '<') {
            pending = '<';
            break;
        }
        if (*q != '&' || q + 1 >= e || q[1] == 0x0A || q[1] == 0x0D || q[1] == 0) return false;
        if (q[1] != '#') {
            pending = '&';
            break;
        }
    }
    o[w] = 0;
    m->saxPos += w + 1;
    m->saxLeft -= w + 1;
    XmlCtx *x = ctx->xctx;
    if (x->nlsGlobal) x->nlsGlobal->status = 0, x->nlsGlobal->nsubst = 0;
    if (atEnd) {
        ctx->mbCur = e;
        pending = VezParseMultiNextChar(ctx);
    } else {
        ctx->mbCur = q + 1;
    }
    ctx->evPending = pending;
    *wsOut = ws ? 1 : 0;
    *bytes = w;
    *text = o;
    return true;
}

// A short ASCII text that ends in the current block at markup or at an
// entity reference (not a character reference), written to the scratch
// area straight from the block: the bytes, pending character, cursor,
// line and conversion state that the loop below leaves, without
// collecting its units first; one with character references goes to
// x_mbRefText.  False (nothing changed) for any other.
inline __attribute__((always_inline)) bool x_mbShortText(VezCtx *ctx, uint32_t c, void **text, int *wsOut,
                                                         size_t *bytes)
{
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    // A line end as the first unit was counted when it was read; the
    // run after it holds none.
    if (!p || c >= 0x80 || c == '<' || c == '&' || c == 0 || c == 0x0D) return false;
    XmlCtx *x = ctx->xctx;
    VezMemCtx *m = ctx->mem;
    if (!ctx->evUtf8Data || !(m->mode & VEZ_MEM_SAX) || m->strOpen || !m->saxPos) return false;
    // Sixteen units after the first at most (two steps of the run's
    // scan): a longer text is scanned once, by the loop.
    bool solid = false;
    const uint16_t *q = VezPlainRun(p, e - p > 16 ? p + 16 : e, '<', '&', '<', '<', true, &solid);
    const size_t n = 1 + static_cast<size_t>(q - p);
    if (m->saxLeft <= 3 * n + 2) return false;
    uint32_t pending = 0;
    bool atEnd = false;
    if (q == e) {
        // The run ends the text of an entity held in memory: the read
        // after it closes that source (the end is reported next), as the
        // loop's read does.  The units are written first, while the
        // source still holds them.
        const VezInputSource *s = ctx->curSource;
        if (!s || s != ctx->topSource || !s->inMemory || s->hardEnd || !ctx->evMode) return false;
        atEnd = true;
    } else if (*q == '<') {
        pending = '<';
    } else if (*q == '&' && q + 1 < e && q[1] != '#' && q[1] != 0x0A && q[1] != 0x0D && q[1] != 0) {
        // The reference is the next step's: the "&" is read, the unit
        // after it looked at and put back.
        pending = '&';
    } else if (*q == '&' && q + 1 < e && q[1] == '#') {
        return x_mbRefText(ctx, c, p, q, solid, text, wsOut, bytes);
    } else {
        return false;
    }
    uint8_t *o = m->saxPos;
    o[0] = static_cast<uint8_t>(c);
    if (!VezNarrowAscii(p, n - 1, o + 1, x->nlsGlobal)) return false;
    o[n] = 0;
    m->saxPos += n + 1;
    m->saxLeft -= n + 1;
    if (atEnd) {
        ctx->mbCur = q;
        pending = VezParseMultiNextChar(ctx);
    } else {
        ctx->mbCur = q + 1;
    }
    ctx->evPending = pending;
    *wsOut = x_sp(c) && !solid ? 1 : 0;
    *bytes = n;
    *text = o;
    return true;
}

// Character data of the multi-byte form without a caller buffer: from the
// first unit up to markup, an entity reference or the end of an entity;
// character references belong to the text.  The unit that stopped it is
// the frame's pending character.  With dropSpace, a text of whitespace
// alone, which the caller then skips, comes back empty and is never
// converted to the data encoding (the indentation between the elements of
// a printed document is most of its texts).
__attribute__((noinline)) uint32_t x_mbTextRun(VezCtx *ctx, uint32_t c, void **text, int *wsOut, size_t *bytes,
                                               bool dropSpace)
{
    uint16_t room[X_UNITS_ROOM];
    Units u = {ctx->mem, room, 0, X_UNITS_ROOM, false};
    int ws = 1;
    uint32_t pending = 0;
    for (;;) {
        if (c == '<') {
            pending = c;
            break;
        }
        if (c == 0) {
            x_unitsDrop(u);
            return VezErrMsg(ctx, 7);
        }
        if (c == '&') {
            VezInputSource *amp = ctx->curSource;
            uint32_t n = VezParseMultiNextChar(ctx);
            if (VezRefSplit(ctx, amp)) {
                x_unitsDrop(u);
                return VezErrMsg(ctx, 252);
            }
            if (n != '#') {
                // The reference is the next step's.
                if (n) VezParseMultiUnread(ctx);
                pending = '&';
                break;
            }
            if (ctx->noExpandCharRef) {
                x_put(u, '&');
                x_put(u, '#');
                ws = 0;
            } else {
                uint16_t pair[2] = {0, 0};
                uint32_t rc = VezParseMultiCharEncoding(ctx, pair);
                if (rc) {
                    x_unitsDrop(u);
                    return rc;
                }
                x_put(u, pair[0]);
                if (pair[1]) x_put(u, pair[1]);
                if (pair[1] || !x_sp(pair[0])) ws = 0;
            }
        } else {
            x_put(u, c);
            if (!x_sp(c)) ws = 0;
            // The plain units that follow in the current block go over as
            // one run: none ends the text, starts a reference or ends a
            // line (those come through the reader one by one).
            const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
            if (p) {
                bool solid = false;
                const uint16_t *q = VezPlainRun(p, e, '<', '&', '<', '<', true, &solid);
                if (q != p) {
                    x_append(u, p, static_cast<size_t>(q - p));
                    ctx->mbCur = q;
                    if (solid) ws = 0;
                }
            }
        }
        c = VezParseMultiNextChar(ctx);
        if (ctx->evEntityEnd) {
            // Text never runs across the end of an entity.
            pending = c;
            break;
        }
    }
    ctx->evPending = pending;
    *wsOut = ws;
    if (ws && dropSpace) {
        static const uint16_t kNone[1] = {0};
        x_unitsDrop(u);
        *bytes = 0;
        *text = const_cast<uint16_t *>(kNone);
        return 0;
    }
    *text = x_finish(ctx, u, bytes);
    return *text ? 0 : VezErrMsg(ctx, VEZERR_INTERNAL, "MultiChar overflow");
}

// The short texts without the room the general loop sets up on the stack
// (inline in the content step, which takes every text: no call of its own
// for the short road).
inline __attribute__((always_inline)) uint32_t VezParseUnicodeCharData(VezCtx *ctx, uint32_t c, void **text,
                                                                       int *wsOut, size_t *bytes, bool dropSpace)
{
    if (x_mbShortText(ctx, c, text, wsOut, bytes)) return 0;
    return x_mbTextRun(ctx, c, text, wsOut, bytes, dropSpace);
}

// The same for the single-byte form: bytes of the data encoding.
uint32_t x_sbText(VezCtx *ctx, uint32_t c, void **text, int *wsOut)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    Units u = {ctx->mem, nullptr, 0, 0, false};
    int ws = 1;
    uint32_t pending = 0;
    auto fail = [&](uint32_t rc) {
        if (u.p) VezMemFree(ctx->mem, u.p);
        return rc;
    };
    for (;;) {
        if (c == d[VEK_DL_LT]) {
            pending = c;
            break;
        }
        if (c == 0) return fail(VezErrMsg(ctx, 7));
        if (c == d[VEK_DL_AMP]) {
            VezInputSource *amp = ctx->curSource;
            uint32_t n = VezParseNextChar(ctx);
            if (VezRefSplit(ctx, amp)) return fail(VezErrMsg(ctx, 252));
            if (n != d[VEK_DL_HASH]) {
                if (n) VezParseUnread(ctx);
                pending = c;
                break;
            }
            if (ctx->noExpandCharRef) {
                x_put(u, c);
                x_put(u, n);
                ws = 0;
            } else {
                uint32_t ch = 0;
                uint32_t rc = VezParseCharEncoding(ctx, &ch);
                if (rc) return fail(rc);
                x_put(u, ch);
                if (!x_sbSp(ctx, ch)) ws = 0;
            }
        } else {
            x_put(u, c);
            if (!x_sbSp(ctx, c)) ws = 0;
        }
        c = VezParseNextChar(ctx);
        if (ctx->evEntityEnd) {
            pending = c;
            break;
        }
    }
    ctx->evPending = pending;
    *wsOut = ws;
    VezMemCtx *m = ctx->mem;
    char *out = nullptr;
    if (VezMemStrStart(m) == 0) {
        size_t rem = 0;
        if (*VezMemStrLeft(m) < u.n + 1) VezMemStrMultiExtend(m, 1, u.n + 1, &rem);
        uint8_t *at = *VezMemStrPos(m);
        for (size_t i = 0; i < u.n; ++i) at[i] = static_cast<uint8_t>(u.p[i]);
        *VezMemStrPos(m) += u.n;
        *VezMemStrLeft(m) -= u.n;
        out = VezMemStrEnd(m, 0);
    }
    fail(0);
    *text = out;
    return out ? 0 : VezErrMsg(ctx, VEZERR_INTERNAL, "Char overflow");
}

// ---- Content model -----------------------------------------------------------------------------

bool x_nameEq(VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return false;
    if (ctx->xctx->unicode) {
        const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
        while (*p && *p == *q) ++p, ++q;
        return *p == *q;
    }
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// One transition of an element's automaton: text (name NULL) or a child
// element.  Validity errors end the parse only with stop-on-warning.
__attribute__((noinline)) uint32_t x_modelMove(VezCtx *ctx, VezEvStack *f, const void *child)
{
    VezElementDecl *decl = f->decl;
    switch (decl->content) {
    case 0:
        if (!child) {
            uint32_t rc = VezErrMsg(ctx, 105, f->name);
            return ctx->stopOnWarning ? rc : 0;
        }
        break;
    case 1: return 0;
    case 2:
    case 3: break;
    default: {
        uint32_t rc = VezErrMsg(ctx, VEZERR_INTERNAL, "element type");
        return ctx->stopOnWarning ? rc : 0;
    }
    }
    VezDfaState *st = static_cast<VezDfaState *>(f->contentState);
    VezDfaState *to = nullptr;
    if (st && st->transitions) {
        for (VezDfaTransition *t = static_cast<VezDfaTransition *>(st->transitions->first); t; t = t->next) {
            VezNode *sym = t->symbol;
            if (!sym) continue;
            if (!child ? sym->type == VEZ_CPPCDATA : (sym->type == VEZ_CPELEM && x_nameEq(ctx, sym->name, child))) {
                to = t->target;
                break;
            }
        }
    }
    f->contentState = to;
    if (!to) {
        uint32_t rc = VezErrMsg(ctx, 103, child ? child : f->name);
        return ctx->stopOnWarning ? rc : 0;
    }
    return 0;
}

// Only a validating parse of a declared element moves its content model:
// every other text and child is passed without a call.
inline uint32_t x_modelStep(VezCtx *ctx, VezEvStack *f, const void *child)
{
    if (!f->validating || !f->decl) return 0;
    return x_modelMove(ctx, f, child);
}

bool x_accepting(const VezEvStack *f)
{
    if (!f->validating || !f->decl || f->decl->content != 3) return true;
    const VezDfaState *st = static_cast<const VezDfaState *>(f->contentState);
    return st && st->accepting;
}

// The initial state of a declaration's automaton, or NULL.
void *x_initialState(VezElementDecl *decl)
{
    if (!decl || !decl->vlist[VEZ_VL_STATES]) return nullptr;
    return decl->vlist[VEZ_VL_STATES]->first;
}

// ---- Attribute records made from the element node --------------------------------------------------

// Attribute-event mode: one record per written attribute of the element
// node, its value as one run of text.  Defaulted attributes get no record
// and are not counted, so that the attribute steps never read past the
// records.
void x_attrRecords(VezCtx *ctx, VezEvStack *f)
{
    f->attrRecs = nullptr;
    f->attrCount = 0;
    f->attrIndex = 0;
    VezList *attrs = f->elem ? static_cast<VezList *>(f->elem->attrs) : nullptr;
    if (!attrs) return;
    uint32_t unit = ctx->xctx->unicode ? 2 : 1;
    for (VezNode *a = static_cast<VezNode *>(attrs->first); a; a = a->next) {
        if (!(a->flags & VEZ_NF_SPECIFIED)) continue;
        VezEvAttr *rec = VezParseEvAttrMake(ctx, &f->attrRecs, a->name, a->localOff);
        if (!rec) continue;
        uint32_t len = static_cast<uint32_t>(x_bytes(ctx, a->value) / unit);
        VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_START, 0, nullptr);
        if (len) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_TEXT, len, nullptr);
        VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_END, len, nullptr);
        VezParseEvAttrDone(ctx, rec, a->value);
        rec->index = 0;
        ++f->attrCount;
    }
}

}  // namespace

// ---- Element start -----------------------------------------------------------------------------

int32_t VezParseEvElStart(VezCtx *ctx, uint32_t form)
{
    // The same nesting bound as the tree parsers.
    if (ctx->elemDepth + 1 >= VEZ_EV_DEPTH_MAX) {
        ctx->err = XmlErrMsg(ctx->xctx, 286);
        return VezParseEvFatal(ctx);
    }
    bool preserve = ctx->evCur->preserveSpace != 0;
    ctx->evCur->attrSubEvent = 0;
    VezParseEvPush(ctx);
    VezEvStack *f = ctx->evCur;
    if (!ctx->curSource) {
        VezErrMsg(ctx, 7);
        return VezParseEvFatal(ctx);
    }
    f->startPos = VezParseEvPos(ctx);
    f->attrEntitySeen = 0;
    f->attrRecs = nullptr;
    f->attrCount = f->attrIndex = 0;
    f->attrSubEvent = 0;
    f->contentState = nullptr;
    f->pending = 0;
    f->text = nullptr;
    uint32_t empty = 0, xmlPreserve = 0, rc;
    if (form) {
        uint32_t c = VezParseMultiNextChar(ctx);
        rc = VezParseMultiEvStartTag(ctx, c, &empty, &xmlPreserve);
        // The tag's value production made the records and counted them.
        if (!rc && (ctx->evPullOptions & VEZ_PULL_ATTR_EVENTS) && !f->attrRecs) x_attrRecords(ctx, f);
    } else {
        uint32_t c = VezParseNextChar(ctx);
        VezNode *node = nullptr;
        void *name = nullptr, *prefix = nullptr;
        uint32_t nsFlags = 0;
        VezElementDecl *decl = nullptr;
        uint8_t space = 0;
        rc = VezParseElementStart(ctx, &node, &name, &prefix, &empty, &nsFlags, &decl, c, &space, &f->attrRecs);
        if (!rc) {
            f->elem = node;
            f->name = name;
            f->prefix = prefix;
            f->decl = decl;
            f->nsScopes = static_cast<uint8_t>(nsFlags & (VEZ_NSF_MAP | VEZ_NSF_DEFAULT));
            size_t len = name ? strlen(static_cast<const char *>(name)) : 0;
            f->nameLen = static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len);
            f->prefixLen = prefix ? static_cast<uint8_t>(strlen(static_cast<const char *>(prefix)) & 0xFF) : 255;
            xmlPreserve = space == 1;
            // Attribute records of this road: counted as they were made;
            // made from the element node when the tag made none.
            f->attrCount = 0;
            if (f->attrRecs)
                for (VezEvAttr *r = static_cast<VezEvAttr *>(f->attrRecs->first); r; r = r->next) ++f->attrCount;
            else if (ctx->evPullOptions & VEZ_PULL_ATTR_EVENTS)
                x_attrRecords(ctx, f);
        }
    }
    if (rc) return VezParseEvFatal(ctx);
    ++ctx->elemDepth;
    f->endPos = VezParseEvPos(ctx);
    f->preserveSpace = xmlPreserve ? 1 : (preserve ? 1 : 0);
    if (f->elem && (f->elem->flags & VEZ_NF_PRESERVE)) f->preserveSpace = 1;
    f->validating = ctx->validate;
    if (f->validating && f->decl) f->contentState = x_initialState(f->decl);
    f->startEntity = x_entity(ctx);
    int32_t base = form ? VEZ_STEP_MB : 0;
    f->step = base + (empty ? VEZ_STEP_EMPTY_END : VEZ_STEP_ELEM);
    VezEvClearEnds(ctx);
    ctx->evPartial = 0;
    f->event = VEZ_EV_START_ELEM;
    return VEZ_EV_START_ELEM;
}

// ---- Attribute events --------------------------------------------------------------------------

int32_t VezParseEvAttrNext(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    VezEvAttr *r = f->attrRecs ? static_cast<VezEvAttr *>(VxpmListIndex(f->attrRecs, f->attrIndex)) : nullptr;
    if (!r || !r->pieces) {
        // No record for this index: the attribute steps end here.
        f->attrIndex = f->attrCount;
        f->attrSubEvent = VEZ_EV_ERROR;
        return VezParEvStep(ctx, 1);
    }
    // A new attribute starts at its first piece.
    if (f->attrSubEvent == 0 || f->attrSubEvent == VEZ_EV_ATTR_END) r->index = 0;
    VezEvAttrPiece *p = static_cast<VezEvAttrPiece *>(VxpmListIndex(r->pieces, r->index));
    int32_t sub = VEZ_EV_ERROR;
    uint32_t unit = ctx->xctx->unicode ? 2 : 1;
    auto copyText = [&](uint32_t from, uint32_t to) {
        uint32_t n = to > from ? to - from : 0;
        if (r->textBuf && r->value) {
            memcpy(r->textBuf, static_cast<const uint8_t *>(r->value) + from * unit, n * unit);
            memset(reinterpret_cast<uint8_t *>(r->textBuf) + n * unit, 0, unit);
        }
        r->copied = n;
    };
    uint32_t prevEnd = 0;
    if (p && r->index > 0) {
        VezEvAttrPiece *q = static_cast<VezEvAttrPiece *>(VxpmListIndex(r->pieces, r->index - 1));
        if (q) prevEnd = q->end;
    }
    switch (p ? p->kind : 0) {
    case VEZ_PIECE_START: sub = VEZ_EV_ATTR_START; break;
    case VEZ_PIECE_TEXT:
        sub = VEZ_EV_CHARS;
        copyText(prevEnd, p->end);
        break;
    case VEZ_PIECE_ENTREF: sub = VEZ_EV_ENT_START; break;
    case VEZ_PIECE_ENTEND: sub = VEZ_EV_ENT_END; break;
    case VEZ_PIECE_UNEXPANDED:
        sub = VEZ_EV_ENTREF;
        copyText(prevEnd, p->end);
        break;
    case VEZ_PIECE_END:
        sub = VEZ_EV_ATTR_END;
        ++f->attrIndex;
        break;
    default: break;
    }
    if (++r->index >= r->count) r->index = 0;
    if (sub == VEZ_EV_ERROR && p && p->kind != VEZ_PIECE_END) {
        // A record without its end piece: close the attribute rather than
        // loop over it.
        ++f->attrIndex;
    }
    f->attrSubEvent = sub;
    return sub;
}

void VezParseEvFreeAttrs(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    // Elements are unlinked before they are freed: the lists are
    // intrusive.
    if (f->elem && f->elem->attrs) {
        VezList *attrs = static_cast<VezList *>(f->elem->attrs);
        // The usual list: spare nodes owning nothing go back in one walk.
        bool plain = true;
        for (VezNode *a = static_cast<VezNode *>(attrs->first); a && plain; a = a->next)
            plain = (a->flags & VEZ_NF_SAX_SPARE) && !(a->flags & (VEZ_NF_OWN_VALUE | VEZ_NF_OWN_NAME | VEZ_NF_OWN_NS));
        if (plain) {
            for (VezNode *a = static_cast<VezNode *>(attrs->first), *next; a; a = next) {
                next = a->next;
                a->prev = nullptr;
                a->next = ctx->saxSpareAttrs;
                ctx->saxSpareAttrs = a;
            }
            attrs->first = attrs->last = nullptr;
            attrs->count &= ~VEZ_LIST_COUNT_MASK;
        }
        while (VezNode *a = static_cast<VezNode *>(attrs->first)) {
            VxpmListDelete(attrs, a);
            if (a->flags & VEZ_NF_SAX_SPARE) {
                // Back to the spare chain for the next start tags.
                VezMemCleanNode(ctx, a);
                a->next = ctx->saxSpareAttrs;
                ctx->saxSpareAttrs = a;
            } else if (!(a->flags & VEZ_NF_BLOCK)) {
                if (ctx->nodes) VxpmListDeleteObject(ctx->nodes, a);
                VezMemFreeNode(ctx, a);
            }
        }
        // The emptied list serves the next start tag.
        if (!ctx->saxSpareList && VxpmListMemCtx(attrs) == ctx->mem && (attrs->count & VEZ_LIST_SELF_FREE) &&
            !(attrs->count & VEZ_LIST_OWNER_NODE)) {
            attrs->count = VEZ_LIST_SELF_FREE;
            attrs->first = attrs->last = nullptr;
            ctx->saxSpareList = attrs;
        } else {
            VxpmListFree(ctx, attrs, nullptr);
        }
        f->elem->attrs = nullptr;
    }
    if (f->attrRecs) {
        while (VezEvAttr *r = static_cast<VezEvAttr *>(f->attrRecs->first)) {
            VxpmListDelete(f->attrRecs, r);
            if (r->pieces) {
                while (VezEvAttrPiece *p = static_cast<VezEvAttrPiece *>(r->pieces->first)) {
                    VxpmListDelete(r->pieces, p);
                    VezMemFree(ctx->mem, p);
                }
                VxpmListFree(ctx, r->pieces, nullptr);
            }
            if (r->textBuf) VezMemFree(ctx->mem, r->textBuf);
            VezMemFree(ctx->mem, r);
        }
        VxpmListFree(ctx, f->attrRecs, nullptr);
        f->attrRecs = nullptr;
    }
    f->attrCount = f->attrIndex = 0;
    f->attrSubEvent = 0;
}

// ---- Entity references in content --------------------------------------------------------------

namespace {

// The reference after its "&"; first is its name's first unit when the
// caller has read it already (an ASCII name start), else 0.  Inline in
// the content step, which meets most references.
inline __attribute__((always_inline)) uint32_t x_entRef(VezCtx *ctx, int form, uint32_t first = 0)
{
    uint32_t c = first ? first : form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
    if (!first && !(form ? x_mbNameStart(ctx, c) : x_sbNameStart(ctx, c)))
        return VezErrMsg(ctx, 242, static_cast<unsigned>(c));
    uint8_t name[520];
    uint32_t rc;
    if (form) {
        // The multi-byte road finds the entity through the DTD's memo of
        // the names met lately, as the other content scanners do, instead
        // of converting the name and asking the entity table every time.
        // A name the memo holds is taken here, without the reader's call.
        VezEntity *found = nullptr;
        VezDtd *memo = ctx->dtd && !ctx->borrowedDtd ? ctx->dtd : nullptr;
        if (!memo || !VezRefMemoHit(ctx, memo, name, c, &found)) {
            rc = VezParseMultiGERef(ctx, name, c, &found);
            if (rc) return rc;
        }
        if (ctx->evPullOptions & VEZ_PULL_EXPAND) {
            // A text of character data alone (the predefined entities
            // above all) is counted and checked as any expansion, but
            // needs no source: the next step hands its run over.
            const VezEntityText *light = nullptr;
            rc = VxpmGERefToRun(ctx, name, found, &light);
            if (rc) return rc;
            if (light) {
                ctx->evLight = 1;
                ctx->evEntityLoc = const_cast<VezInputLocation *>(&light->location);
            }
        }
        // A declared entity's own name serves the event (it stays with the
        // declarations as long as the document); only another one is
        // interned.
        if (found && found->name) {
            ctx->evEntName = found->name;
            return 0;
        }
    } else {
        memset(name, 0, sizeof name);
        rc = VezParseRefName(ctx, reinterpret_cast<char *>(name), c);
        if (rc) return rc;
        if (ctx->evPullOptions & VEZ_PULL_EXPAND) {
            rc = VxpmGERefToText(ctx, name);
            if (rc) return rc;
        }
    }
    ctx->evEntName = ctx->xctx->unicode
                         ? static_cast<void *>(VezHashString2(ctx->mem, reinterpret_cast<const uint16_t *>(name)))
                         : static_cast<void *>(VezHashString(ctx->mem, reinterpret_cast<const char *>(name)));
    return 0;
}

}  // namespace

uint32_t VezParseEvEnt(VezCtx *ctx) { return x_entRef(ctx, 0); }
uint32_t VezParseMultiEvEnt(VezCtx *ctx) { return x_entRef(ctx, 1); }

// ---- Element content ---------------------------------------------------------------------------

namespace {

int32_t x_fatal(VezCtx *ctx, uint32_t rc)
{
    (void)rc;
    return VezParseEvFatal(ctx);
}

// The end tag after "</".
int32_t x_endTag(VezCtx *ctx, int form)
{
    VezEvStack *f = ctx->evCur;
    int32_t base = form ? VEZ_STEP_MB : 0;
    uint32_t back = form ? 4u : 2u;
    uint32_t pos = VezParseEvPos(ctx);
    f->startPos = pos >= back ? pos - back : 0;
    if (form) {
        // The short road: the open element's name and ">" right after it
        // in the current block.  Anything else (white space, another name,
        // the end of the block) takes the general road below, which reads
        // the name again from its start.
        const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
        size_t i = 0;
        if (p) {
            while (f->nameU16[i] && p + i < e && p[i] == f->nameU16[i]) ++i;
        }
        if (p && i && !f->nameU16[i] && p + i < e && p[i] == '>' && x_entity(ctx) == f->startEntity &&
            x_accepting(f)) {
            ctx->mbCur = p + i + 1;
            f->endPos = VezParseEvPos(ctx);
            f->step = base + VEZ_STEP_EL_DONE;
            f->event = VEZ_EV_END_ELEM;
            return VEZ_EV_END_ELEM;
        }
    }
    // The name as read, for the comparison and the messages.
    uint16_t room[X_UNITS_ROOM];
    Units u = {ctx->mem, room, 0, X_UNITS_ROOM, false};
    uint32_t c = form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
    while (form ? x_mbNameChar(ctx, c) : x_sbNameChar(ctx, c)) {
        if (u.n < 1024) x_put(u, c);
        c = form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
    }
    bool same;
    if (form) {
        same = u.n < VEZ_EV_U16NAME && (u.n == 0 ? f->nameU16[0] == 0 : memcmp(u.p, f->nameU16, u.n * 2) == 0) &&
               f->nameU16[u.n] == 0;
    } else {
        const uint8_t *nm = static_cast<const uint8_t *>(f->name);
        size_t nl = nm ? strlen(reinterpret_cast<const char *>(nm)) : 0;
        same = nl == u.n;
        for (size_t i = 0; same && i < u.n; ++i) same = nm[i] == u.p[i];
    }
    auto found = [&]() -> void * {
        if (form) return x_finish(ctx, u);
        char *s = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), u.n + 1, 1));
        for (size_t i = 0; i < u.n; ++i) s[i] = static_cast<char>(u.p[i]);
        x_unitsDrop(u);
        u.p = nullptr;
        return s;
    };
    if (!same) {
        VezErrMsg(ctx, 225, found(), f->name);
        return VezParseEvFatal(ctx);
    }
    while (form ? x_sp(c) : x_sbSp(ctx, c)) c = form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
    uint32_t gt = form ? '>' : ctx->xctx->kw->delim[VEK_DL_GT];
    if (x_entity(ctx) != f->startEntity) {
        x_unitsDrop(u);
        VezErrMsg(ctx, 252);
        return VezParseEvFatal(ctx);
    }
    if (c != gt) {
        if (form ? x_mbNameChar(ctx, c) : x_sbNameChar(ctx, c)) {
            // The name ran on after white space: report it joined.
            while (form ? x_mbNameChar(ctx, c) : x_sbNameChar(ctx, c)) {
                if (u.n < 1024) x_put(u, c);
                c = form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
            }
            VezErrMsg(ctx, 225, found(), f->name);
            return VezParseEvFatal(ctx);
        }
        x_unitsDrop(u);
        VezErrMsg(ctx, 210, static_cast<unsigned>(gt), static_cast<unsigned>(c));
        return VezParseEvFatal(ctx);
    }
    x_unitsDrop(u);
    if (!x_accepting(f)) {
        VezErrMsg(ctx, 103, f->name);
        return VezParseEvFatal(ctx);
    }
    f->endPos = VezParseEvPos(ctx);
    f->step = base + VEZ_STEP_EL_DONE;
    f->event = VEZ_EV_END_ELEM;
    return VEZ_EV_END_ELEM;
}

// A CDATA section's text (first part or continuation).
int32_t x_cdata(VezCtx *ctx, int form)
{
    VezEvStack *f = ctx->evCur;
    VezEntity *start = x_entity(ctx);
    void *text = nullptr;
    uint32_t rc;
    if (form) {
        rc = VezParseMultiUntil(ctx, 0, vxppar_eocdat, &text);
    } else {
        const uint8_t *d = ctx->xctx->kw->delim;
        rc = x_chunk(ctx) ? VezParseUntilBuf(ctx, 0, d[VEK_DL_RBRACK], d[VEK_DL_RBRACK], d[VEK_DL_GT], &text)
                          : VezParseUntil(ctx, 0, d[VEK_DL_RBRACK], d[VEK_DL_RBRACK], d[VEK_DL_GT], &text);
        if (rc == 7) rc = VezErrMsg(ctx, 214);
    }
    if (rc) return VezParseEvFatal(ctx);
    if (!ctx->evPartial && x_entity(ctx) != start) {
        VezErrMsg(ctx, 252);
        return VezParseEvFatal(ctx);
    }
    f->text = text;
    if (x_modelStep(ctx, f, nullptr)) return VezParseEvFatal(ctx);
    f->event = ctx->evPartial ? VEZ_EV_CDATA_PIECE : VEZ_EV_CDATA;
    return f->event;
}

// The text of an entity reference whose replacement is a plain run (see
// VxpbufPlainText), as reading it through a source gives it: the run
// converted as the text scanner converts its units, the end of the
// entity, and the character after the reference as the pending one.
enum : int32_t { X_LIGHT_EMPTY = -1000 };

// The run's UTF-8 bytes kept with the text, where x_scratchUtf8 would
// write its conversion of the run (the same bytes, place and state); NULL
// when that road is not open.
inline bool x_lightBytesOk(const VezCtx *ctx, const VezEntityText *t)
{
    const VezMemCtx *m = ctx->mem;
    return t->runBytes && ctx->evUtf8Data && (m->mode & VEZ_MEM_SAX) && !m->strOpen && m->saxPos &&
           m->saxLeft > 3 * static_cast<size_t>(t->runCount) + 2 && ctx->xctx->dataLid->csid == t->runCsid;
}

// The run's bytes into the scratch area; fixed: a short run (kept with
// room for 16) as one fixed move, which the caller has made sure of.
inline __attribute__((always_inline)) uint8_t *x_lightBytesMove(VezCtx *ctx, const VezEntityText *t, bool fixed)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    uint8_t *o = m->saxPos;
    const size_t n = t->runByteCount;
    if (fixed) memcpy(o, t->runBytes, 16);
    else memcpy(o, t->runBytes, n + 1);
    m->saxPos += n + 1;
    m->saxLeft -= n + 1;
    if (x->nlsGlobal) x->nlsGlobal->status = 0, x->nlsGlobal->nsubst = 0;
    return o;
}

inline __attribute__((always_inline)) void *x_lightBytesPut(VezCtx *ctx, const VezEntityText *t, size_t *bytes)
{
    *bytes = t->runByteCount;
    return x_lightBytesMove(ctx, t, t->runByteCount < 16 && ctx->mem->saxLeft > 16);
}

void *x_lightBytes(VezCtx *ctx, const VezEntityText *t, size_t *bytes)
{
    return x_lightBytesOk(ctx, t) ? x_lightBytesPut(ctx, t, bytes) : nullptr;
}

// The end of a light reference's text: what the pop of the entity's
// source would record (its location is there already), before the
// character after it is read (which may close more sources).
inline __attribute__((always_inline)) void x_lightEnds(VezCtx *ctx, const VezEntityText *t)
{
    ctx->evLight = 0;
    ctx->evPartial = 0;
    VezEvClearEnds(ctx);
    ctx->evEntityEnd = 1;
    ctx->evEndsDepth = (ctx->depth & 0x3FFFFFFFu) + 1;
    ctx->evEntityLine = t->runLines;
}

// The text of a light reference (inline in its step, its one caller).
inline __attribute__((always_inline)) int32_t x_lightText(VezCtx *ctx, VezEvStack *f)
{
    const VezEntityText *t = VezEvLightText(ctx);
    x_lightEnds(ctx, t);
    uint32_t c = VezParseMultiNextChar(ctx);
    size_t known = SIZE_MAX;
    void *text = x_lightBytes(ctx, t, &known);
    if (!text) {
        Units u = {ctx->mem, t->run, t->runCount, t->runCount + 1, false};
        text = x_finish(ctx, u, &known);
    }
    if (!text) {
        VezErrMsg(ctx, VEZERR_INTERNAL, "MultiChar overflow");
        return VezParseEvFatal(ctx);
    }
    ctx->evPending = c;
    f->pending = c;
    size_t len = known != SIZE_MAX ? known : x_bytes(ctx, text);
    // An empty text is not reported: the content step goes on from the
    // pending character, as after any empty text.
    if (len == 0) return X_LIGHT_EMPTY;
    if (x_modelStep(ctx, f, nullptr)) return VezParseEvFatal(ctx);
    f->text = text;
    f->textLen = static_cast<uint32_t>(len);
    f->event = VEZ_EV_CHARS;
    return VEZ_EV_CHARS;
}

// A waiting entity end: one at a time, innermost first, so the next step
// reports those still waiting before it reads on.
inline int32_t x_reportEnd(VezCtx *ctx, VezEvStack *f, int form)
{
    VezEvTakeEnd(ctx);
    if (!ctx->evEntityEnd && ctx->evReadAfter) {
        ctx->evReadAfter = 0;
        f->pending = form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx);
    }
    f->event = VEZ_EV_ENT_END;
    return VEZ_EV_ENT_END;
}

// Compiled once per road (form a constant in each): the content step
// runs for nearly every event.
// afterLight: a light text of the multi-byte road came out empty, and the
// step goes on from the character after its reference.
__attribute__((always_inline)) inline int32_t x_elem(VezCtx *ctx, int form, bool afterLight = false)
{
    VezEvStack *f = ctx->evCur;
    int32_t ev = 0;
    // Only a piece of a processing instruction or comment has a rest to scan.
    if ((f->event == VEZ_EV_PI_PIECE || f->event == VEZ_EV_COMMENT_PIECE) && VezParseEvContinue(ctx, form, &ev))
        return ev;
    if (f->event == VEZ_EV_CDATA_PIECE) {
        ctx->evPartial = 0;
        return x_cdata(ctx, form);
    }
    const uint8_t *d = ctx->xctx->kw->delim;
    uint32_t lt = form ? '<' : d[VEK_DL_LT], slash = form ? '/' : d[VEK_DL_SLASH];
    uint32_t quest = form ? '?' : d[VEK_DL_QUEST], excl = form ? '!' : d[VEK_DL_EXCL];
    uint32_t minus = form ? '-' : d[VEK_DL_MINUS], lbrack = form ? '[' : d[VEK_DL_LBRACK];
    uint32_t amp = form ? '&' : d[VEK_DL_AMP], hash = form ? '#' : d[VEK_DL_HASH];
    auto next = [&]() { return form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx); };
    auto unread = [&]() {
        if (form) VezParseMultiUnread(ctx);
        else VezParseUnread(ctx);
    };
    // The start of a light reference is taken by its own step
    // (VezParseEvMultiLight), which comes here only when its text is empty.
    bool usePending = afterLight || f->event == VEZ_EV_CHARS || f->event == VEZ_EV_CHARS_PIECE ||
                      f->event == VEZ_EV_SPACE || f->event == VEZ_EV_SPACE_PIECE || f->event == VEZ_EV_ENT_END;
    for (;;) {
        // The close of the document's own input is the end of the input,
        // not the end of an entity.
        if (ctx->evEntityEnd && !ctx->curSource) VezEvClearEnds(ctx);
        if (ctx->evEntityEnd) return x_reportEnd(ctx, f, form);
        uint32_t c;
        if (usePending && f->pending) {
            c = f->pending;
        } else {
            c = next();
            if (ctx->evEntityEnd && !ctx->curSource) VezEvClearEnds(ctx);
            if (ctx->evEntityEnd) {
                VezEvTakeEnd(ctx);
                f->pending = c;
                f->event = VEZ_EV_ENT_END;
                return VEZ_EV_ENT_END;
            }
        }
        f->pending = 0;
        usePending = false;
        if (c == 0) {
            VezErrMsg(ctx, 7);
            return VezParseEvFatal(ctx);
        }
        if (c == lt) {
            uint32_t n = next();
            if (n == slash) return x_endTag(ctx, form);
            if (form ? x_mbNameStart(ctx, n) : x_sbNameStart(ctx, n)) {
                unread();
                return VezParseEvElStart(ctx, form ? 1u : 0u);
            }
            if (n == quest) {
                uint32_t rc = form ? VezParseMultiPI(ctx, nullptr) : VezParsePI(ctx, nullptr);
                return rc ? x_fatal(ctx, rc) : f->event;
            }
            if (n == excl) {
                uint32_t m = next();
                if (m == minus) {
                    uint32_t rc = form ? VezParseseMultiCheckMinus(ctx) : VezParseseCheckMinus(ctx);
                    if (!rc) rc = form ? VezParseMultiComment(ctx, nullptr) : VezParseComment(ctx, nullptr);
                    return rc ? x_fatal(ctx, rc) : f->event;
                }
                if (m == lbrack) {
                    uint32_t rc = form ? VezParseseMultiCheckCData(ctx) : VezParseseCheckCData(ctx);
                    if (rc) return VezParseEvFatal(ctx);
                    return x_cdata(ctx, form);
                }
                VezErrMsg(ctx, 204);
                return VezParseEvFatal(ctx);
            }
            bool printable = !form && n >= 0x21 && n < 0x7F;
            VezErrMsg(ctx, printable ? 231u : 230u, static_cast<unsigned>(n), static_cast<unsigned>(n));
            return VezParseEvFatal(ctx);
        }
        if (c == amp) {
            uint32_t n = next();
            if (n != hash) {
                // A name that starts with an ASCII letter, "_" or ":" goes
                // to the reference as read, not put back and read again.
                const uint32_t lower = n | 0x20;
                const bool asRead = form && ((lower >= 'a' && lower <= 'z') || n == '_' || n == ':');
                if (n && !asRead) unread();
                uint32_t before = ctx->sourceCount;
                uint32_t rc = form ? x_entRef(ctx, 1, asRead ? n : 0) : VezParseEvEnt(ctx);
                if (rc) return VezParseEvFatal(ctx);
                bool pushed = ctx->sourceCount != before || (form && ctx->evLight);
                // An entity with empty text pushes nothing: it is reported as
                // left alone, without an end event of its own.
                if (!pushed) {
                    VezEvClearEnds(ctx);
                    ctx->evReadAfter = 0;
                }
                f->event = (!(ctx->evPullOptions & VEZ_PULL_EXPAND) || (!pushed && !ctx->validate)) ? VEZ_EV_ENTREF
                                                                                                     : VEZ_EV_ENT_START;
                if (f->event == VEZ_EV_ENT_START && !pushed) f->event = VEZ_EV_ENTREF;
                return f->event;
            }
            unread();
            // "&#": a character reference starts the text.
        }
        // Character data.
        void *text = nullptr;
        int ws = 1;
        uint32_t rc;
        bool chunk = x_chunk(ctx);
        size_t known = SIZE_MAX;   // the text's length when its scanner tells it
        // The previous piece's flag; the scanner sets it again.
        ctx->evPartial = 0;
        // Whitespace here is skipped below unless it is kept or the
        // content takes text.
        const bool mixedOrAny = f->decl && (f->decl->content == 1 || f->decl->content == 2);
        const bool dropSpace = !f->preserveSpace && !mixedOrAny;
        if (form) {
            if (chunk && ctx->xctx->unicode) {
                rc = VezParseUnicodeCharDataBuf(ctx, c, &ws);
                text = ctx->evBuf;
            } else if (chunk) {
                rc = VezParseMultiCharData(ctx, c, &text, &ws, nullptr);
            } else {
                rc = VezParseUnicodeCharData(ctx, c, &text, &ws, &known, dropSpace);
            }
        } else if (chunk) {
            rc = VezParseCharDataBuf(ctx, c, &ws);
            text = ctx->evBuf;
        } else {
            rc = x_sbText(ctx, c, &text, &ws);
        }
        if (rc) return VezParseEvFatal(ctx);
        f->pending = ctx->evPending;
        size_t len = chunk ? (ctx->evTextLen ? ctx->evTextLen - (ctx->xctx->unicode ? 2 : 1) : 0)
                           : known != SIZE_MAX ? known : x_bytes(ctx, text);
        if (len == 0 && !ctx->evPartial) {
            usePending = true;
            continue;
        }
        if (!ws && x_modelStep(ctx, f, nullptr)) return VezParseEvFatal(ctx);
        if (ws && dropSpace && !ctx->evPartial) {
            usePending = true;
            continue;
        }
        f->text = text;
        f->textLen = chunk ? 0 : static_cast<uint32_t>(len);
        if (ws) f->event = ctx->evPartial ? VEZ_EV_SPACE_PIECE : VEZ_EV_SPACE;
        else f->event = ctx->evPartial ? VEZ_EV_CHARS_PIECE : VEZ_EV_CHARS;
        return f->event;
    }
}

// The element-done step: close the frame and run the parent's next step.
int32_t x_elDone(VezCtx *ctx, int form)
{
    VezEvStack *f = ctx->evCur;
    int32_t base = form ? VEZ_STEP_MB : 0;
    if (f->nsScopes) VxpmPopNSMaps(ctx, f->nsScopes);
    f->nsScopes = 0;
    void *name = f->name;
    int32_t event = f->event;
    if (VezParseEvPop(ctx)) return VezParseEvFatal(ctx);
    if (ctx->elemDepth) --ctx->elemDepth;
    VezEvStack *p = ctx->evCur;
    p->event = event;
    if (p->step == base + VEZ_STEP_MISC_ELEM) {
        p->step = base + VEZ_STEP_MISC_END;
        if (ctx->validate && ctx->dtd && ctx->dtdInPlace && !x_nameEq(ctx, name, ctx->dtd->name)) {
            uint32_t rc = VezErrMsg(ctx, 100, name, ctx->dtd->name);
            if (ctx->stopOnWarning && rc) return VezParseEvFatal(ctx);
        }
    } else if (p->step == base + VEZ_STEP_ELEM) {
        if (x_modelStep(ctx, p, name)) return VezParseEvFatal(ctx);
    }
    return VezParEvStep(ctx, 0);
}

}  // namespace

int32_t VezParseEvElem(VezCtx *ctx) { return x_elem(ctx, 0); }
int32_t VezParseEvMultiElem(VezCtx *ctx) { return x_elem(ctx, 1); }

namespace {

__attribute__((noinline)) int32_t x_mbAfterLight(VezCtx *ctx) { return x_elem(ctx, 1, true); }

}  // namespace

namespace {

__attribute__((noinline)) int32_t x_mbLight(VezCtx *ctx)
{
    int32_t light = x_lightText(ctx, ctx->evCur);
    return light != X_LIGHT_EMPTY ? light : x_mbAfterLight(ctx);
}

}  // namespace

// The light text's usual case with no call of its own, so that it saves
// no registers: the character after the reference is in the current block
// and no line end, the run's UTF-8 bytes go to the scratch area, the text
// is not empty, shorter than 16 bytes, and no content model is checked.
// It does what x_lightText does then, in the same order; any other case
// takes x_lightText.
int32_t VezParseEvMultiLight(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    const VezEntityText *t = VezEvLightText(ctx);
    const uint16_t *p = ctx->mbCur;
    VezMemCtx *m = ctx->mem;
    const size_t n = t->runByteCount;
    if (!p || p >= ctx->mbEnd || *p == 0x0A || !x_lightBytesOk(ctx, t) || n == 0 || n >= 16 || m->saxLeft <= 16 ||
        (f->validating && f->decl))
        return x_mbLight(ctx);
    x_lightEnds(ctx, t);
    ctx->mbCur = p + 1;
    const uint32_t c = *p;
    uint8_t *o = x_lightBytesMove(ctx, t, true);
    ctx->evPending = c;
    f->pending = c;
    f->text = o;
    f->textLen = static_cast<uint32_t>(n);
    f->event = VEZ_EV_CHARS;
    return VEZ_EV_CHARS;
}

int32_t VezParseEvMultiEntEnd(VezCtx *ctx) { return x_reportEnd(ctx, ctx->evCur, 1); }
int32_t VezParseEvElDone(VezCtx *ctx) { return x_elDone(ctx, 0); }
int32_t VezParseEvMultiElDone(VezCtx *ctx) { return x_elDone(ctx, 1); }

int32_t VezParseEvEmptyEnd(VezCtx *ctx, uint32_t form)
{
    VezEvStack *f = ctx->evCur;
    if (!x_accepting(f)) {
        uint32_t rc = VezErrMsg(ctx, 103, f->name);
        if (ctx->stopOnWarning && rc) return VezParseEvFatal(ctx);
    }
    f->step = (form ? VEZ_STEP_MB : 0) + VEZ_STEP_EL_DONE;
    f->event = VEZ_EV_END_ELEM;
    return VEZ_EV_END_ELEM;
}
