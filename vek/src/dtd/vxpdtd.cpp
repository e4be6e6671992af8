// The document type declaration and the DTD subsets on the multi-byte
// road: the scanner primitives of declarations (names, keywords, literals
// and parameter-entity references inside markup), DOCTYPE, the internal
// and external subsets, conditional sections, and the entity, notation,
// attribute-list and element declarations with their content models.
//
// Parameter-entity references inside markup declarations, in entity
// values and conditional sections are recognised only in external text:
// the external subset, a document read as a DTD, and the text of an
// external parameter entity.  In the internal subset a "%" inside a
// declaration is an ordinary character, so that the declaration fails
// where it stands.
//
// Keywords are read as whole words and compared afterwards; a word that
// only begins with a keyword matches it and leaves its next letter as the
// character after the keyword, which every caller refuses as it refuses
// any character other than the delimiter it expects.  Nothing is given
// back across the end of an entity's text this way.
#include "vekdtdint.h"

#include <cstring>

namespace {

bool x_sp(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }
bool x_u16(const VezCtx *ctx) { return ctx->xctx->unicode != 0; }
VezEntity *x_entity(const VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

[[noreturn]] void x_raise(VezCtx *ctx, uint32_t rc)
{
    XmlRaise(ctx->xctx, rc, __FILE__, __LINE__);
}

uint32_t x_next(VezCtx *ctx) { return VezParseMultiNextChar(ctx); }


bool x_nameStart(VezCtx *, uint32_t c) { return VezXmlNameStartChar(c); }

bool x_nameChar(VezCtx *, uint32_t c) { return c != 0 && VezXmlNameChar(c); }

// A character that cannot start a name where one must begin.
uint32_t x_badStart(VezCtx *ctx, uint32_t c)
{
    XmlCtx *x = ctx->xctx;
    bool printable = c < 256 && !x->unicode && pdnlhasc(x->dataLid, x->nlsGlobal) && c >= 0x20 && c < 0x7F;
    return VezErrMsg(ctx, printable ? 231 : 230, static_cast<unsigned>(c), static_cast<unsigned>(c));
}

// Whether the text being read is external: the external subset (or a
// DTD read alone), or the text of an external parameter entity, however
// deeply entities nest below it.
bool x_external(const VezCtx *ctx)
{
    if (ctx->externalDtdText) return true;
    for (const VezInputSource *s = ctx->curSource; s && s->entity; s = s->older)
        if ((s->entity->kind & VEZ_ENT_EXTERNAL) && (s->entity->kind & VEZ_ENT_PARAMETER)) return true;
    return false;
}

// A "%" read inside a markup declaration of external text starts a
// parameter-entity reference; its text, enclosed in spaces, is pushed and
// the first character after the reference (a space) returned.  Failures
// end the parse through the exception frame.
uint32_t x_pe(VezCtx *ctx, uint32_t c)
{
    while (c == '%' && x_external(ctx)) {
        uint32_t n = x_next(ctx);
        if (!x_nameStart(ctx, n)) x_raise(ctx, x_badStart(ctx, n));
        uint8_t name[520];
        uint32_t rc = VezParseMultiRefName(ctx, name, n);
        VezEntity *e = rc ? nullptr : VxpmFindEntity(ctx, name, 1);
        if (!rc) rc = VxpmPERefToText(ctx, name, 1);
        if (rc) x_raise(ctx, rc);
        // An external entity's text carries only its trailing space.
        if (e && (e->kind & VEZ_ENT_EXTERNAL)) return ' ';
        c = x_next(ctx);
    }
    return c;
}

uint32_t x_nextPE(VezCtx *ctx) { return x_pe(ctx, x_next(ctx)); }

// White space from c on, parameter-entity references allowed; the first
// other character.
uint32_t x_skipPE(VezCtx *ctx, uint32_t c)
{
    c = x_pe(ctx, c);
    while (x_sp(c)) c = x_nextPE(ctx);
    return c;
}

uint32_t x_skip(VezCtx *ctx, uint32_t c)
{
    while (x_sp(c)) c = x_next(ctx);
    return c;
}

using Units = VezRun<uint16_t>;

// Units as a NUL-terminated string of the data encoding, interned or in
// string memory; limit (non-zero) bounds the converted bytes.  NULL when
// the text cannot be represented or does not fit.
void *x_store(VezCtx *ctx, const uint16_t *u, size_t n, int intern, size_t limit)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    if (x->unicode) {
        if (intern) return VezHashNString2(m, u, n);
        uint16_t *s = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), n + 1, 0));
        if (n) memcpy(s, u, n * 2);
        s[n] = 0;
        return s;
    }
    // The ratio covers any unit of UTF-16.
    uint32_t ratio = VezDataRatio(x);
    size_t cap = n * (ratio ? ratio : 4u) + 1;
    char *tmp = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), cap, 0));
    pdnlGlobal *g = x->nlsGlobal;
    if (g) g->status = 0, g->nsubst = 0;
    long got = n ? VezU16ToData(x, tmp, cap - 1, u, n, g) : 0;
    // A cut text or a substitute for what the data encoding cannot hold
    // is no conversion.
    bool cut = n && (got == 0 || (g && (g->status == 6 || g->nsubst)));
    if (got < 0 || cut || static_cast<size_t>(got) >= cap || (limit && static_cast<size_t>(got) > limit)) {
        VezMemFree(m, tmp);
        return nullptr;
    }
    tmp[got] = '\0';
    if (!intern) return tmp;
    void *r = VezHashNString(m, tmp, static_cast<size_t>(got));
    VezMemFree(m, tmp);
    return r;
}

// A literal that stays with the declarations (a default value, an
// enumerated token, a notation's identifier): moved from the block it was
// stored in to the string memory, which the document's release gives
// back, where a block would stay until the context ends.
void *x_keep(VezCtx *ctx, void *s)
{
    if (!s) return nullptr;
    void *kept = VezMemStrCopy(ctx->mem, s, 0, 0);
    VezMemFree(ctx->mem, s);
    return kept;
}

// A word of name characters from its first character (stored untested).
struct Word {
    uint16_t u[258];
    size_t   n;
    uint32_t after;   // the character that ended the word
};

uint32_t x_word(VezCtx *ctx, uint32_t first, Word *w, int markup)
{
    w->n = 0;
    w->u[w->n++] = static_cast<uint16_t>(first);
    uint32_t c = x_next(ctx);
    if (markup) c = x_pe(ctx, c);
    while (x_nameChar(ctx, c)) {
        if (w->n == 256) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
        w->u[w->n++] = static_cast<uint16_t>(c);
        c = x_next(ctx);
        if (markup) c = x_pe(ctx, c);
    }
    w->after = c;
    w->u[w->n] = 0;
    return 0;
}

// The length of the keyword when the word begins with it, else 0.
size_t x_kw(const Word *w, const char *kw)
{
    size_t k = strlen(kw);
    if (w->n < k) return 0;
    for (size_t i = 0; i < k; ++i)
        if (w->u[i] != static_cast<unsigned char>(kw[i])) return 0;
    return k;
}

// The character after a keyword of length k matched at the word's start.
uint32_t x_after(const Word *w, size_t k) { return k < w->n ? w->u[k] : w->after; }

// The word as a name of the data encoding (error 5 when too long).
uint32_t x_wordName(VezCtx *ctx, const Word *w, void **name)
{
    *name = x_store(ctx, w->u, w->n, 1, 256);
    return *name ? 0 : VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
}

// A name whose first character c has been read and tested.
uint32_t x_name(VezCtx *ctx, uint32_t *c, void **name, int markup)
{
    Word w;
    uint32_t rc = x_word(ctx, *c, &w, markup);
    if (!rc) rc = x_wordName(ctx, &w, name);
    if (!rc) *c = w.after;
    return rc;
}

bool x_pubidChar(uint32_t c)
{
    if (c > 'z') return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == 0x20 || c == 0x0D || c == 0x0A || (c && strchr("-'()+,./:=?;!*#@$_%", static_cast<int>(c)));
}

}  // namespace

// ---- Scanner primitives ---------------------------------------------------------------

uint32_t VezParseMultiName(VezCtx *ctx, void **name, uint32_t *c, int markup)
{
    if (name) *name = nullptr;
    if (!ctx || !name || !c) return VEZERR_NULL_ARG;
    uint32_t ch = *c;
    if (!ch) {
        ch = x_next(ctx);
        if (markup) ch = x_pe(ctx, ch);
        if (!x_nameStart(ctx, ch)) return x_badStart(ctx, ch);
    }
    uint32_t rc = x_name(ctx, &ch, name, markup);
    if (!rc) *c = ch;
    return rc;
}

int VezParseMultiBoiler(VezCtx *ctx, const uint16_t *keyword, uint32_t c)
{
    if (!ctx || !keyword || !keyword[0]) return 0;
    int read = 0;
    if (!c) {
        c = x_nextPE(ctx);
        read = 1;
    }
    if (c != keyword[0]) {
        if (read && c) VezParseMultiUnread(ctx);
        return 0;
    }
    for (size_t i = 1; keyword[i]; ++i) {
        uint32_t d = x_nextPE(ctx);
        if (d != keyword[i]) {
            int back = read + static_cast<int>(i - 1) + (d ? 1 : 0);
            while (back-- > 0) VezParseMultiUnread(ctx);
            return 0;
        }
    }
    return 1;
}

uint32_t VezParseMultiID(VezCtx *ctx, void **lit, uint32_t quote, int pub)
{
    if (lit) *lit = nullptr;
    if (!ctx || !lit) return VEZERR_NULL_ARG;
    uint32_t q = quote;
    if (!q) {
        q = x_skipPE(ctx, x_next(ctx));
        if (q != '"' && q != '\'') return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(q));
    }
    Units u = {ctx->mem, nullptr, 0, 0};
    for (uint32_t c; (c = x_next(ctx)) != 0 && c != q;) {
        if (pub && !x_pubidChar(c)) {
            VezRunDrop(u);
            return VezErrMsg(ctx, 236, static_cast<unsigned>(c));
        }
        if (!x_u16(ctx) && u.n == 256) {
            VezRunDrop(u);
            return VezErrMsg(ctx, VEZERR_TOO_LONG, "SystemID", 256u);
        }
        VezRunPut(u, c);
    }
    // The end of input ends the literal; the caller fails on what follows.
    *lit = x_store(ctx, u.p ? u.p : reinterpret_cast<const uint16_t *>(u""), u.n, 0, 0);
    VezRunDrop(u);
    if (!*lit) return VezErrMsg(ctx, VEZERR_TOO_LONG, "SystemID", 256u);
    return 0;
}

// ---- Conditional sections ----------------------------------------------------------------

uint32_t VezParsePushConditional(VezCtx *ctx, int32_t kind)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezCondBlock *b = static_cast<VezCondBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(CONDBLOCK), 1, 1));
    b->kind = kind;
    b->entity = ctx->curSource ? ctx->curSource->entity : nullptr;
    if (!ctx->condStack) ctx->condStack = VxpmListMake(ctx->mem);
    VxpmListAppend(ctx->condStack, b);
    return 0;
}

uint32_t VezCondNesting(VezCtx *ctx, const VezEntity *open, const VezEntity *at)
{
    if (!ctx || !ctx->validate || at == open) return 0;
    uint32_t rc = VezErrMsg(ctx, 128);
    return ctx->stopOnWarning ? rc : 0;
}

namespace {

void x_popConditional(VezCtx *ctx)
{
    VezList *l = ctx->condStack;
    if (!l || !l->last) return;
    VezCondBlock *b = static_cast<VezCondBlock *>(l->last);
    VxpmListDelete(l, b);
    VezMemFree(ctx->mem, b);
    if (VxpmListCount(l) == 0) {
        VxpmListFree(ctx, l, nullptr);
        ctx->condStack = nullptr;
    }
}

void x_freeConditionals(VezCtx *ctx)
{
    while (ctx->condStack) x_popConditional(ctx);
}

}  // namespace

uint32_t VezParseMultiIgnore(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    uint32_t depth = 1, p2 = 0, p1 = 0;
    for (;;) {
        uint32_t c = x_next(ctx);
        if (c == 0) return VezErrMsg(ctx, 7);
        if (p2 == '<' && p1 == '!' && c == '[') {
            ++depth;
            p2 = p1 = 0;
            continue;
        }
        if (p2 == ']' && p1 == ']' && c == '>') {
            if (--depth == 0) return 0;
            p2 = p1 = 0;
            continue;
        }
        p2 = p1;
        p1 = c;
    }
}

uint32_t VezParseMultiConditional(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezEntity *open = x_entity(ctx);
    uint32_t c = x_skipPE(ctx, x_next(ctx));
    if (!x_nameStart(ctx, c)) return VezErrMsg(ctx, 237);
    Word w;
    uint32_t rc = x_word(ctx, c, &w, 1);
    if (rc) return rc;
    int32_t kind;
    size_t k;
    if ((k = x_kw(&w, "INCLUDE")) != 0) kind = 2;
    else if ((k = x_kw(&w, "IGNORE")) != 0) kind = 1;
    else return VezErrMsg(ctx, 237);
    c = x_skipPE(ctx, x_after(&w, k));
    if (c != '[') return VezErrMsg(ctx, 207);
    if (uint32_t vc = VezCondNesting(ctx, open, ctx->curSource ? ctx->curSource->entity : nullptr)) return vc;
    if (kind == 1) {
        rc = VezParseMultiIgnore(ctx);
        return rc ? rc : VezCondNesting(ctx, open, ctx->curSource ? ctx->curSource->entity : nullptr);
    }
    rc = VezParsePushConditional(ctx, 2);
    if (!rc) static_cast<VezCondBlock *>(ctx->condStack->last)->entity = open;
    return rc;
}

// ---- The subset loop ----------------------------------------------------------------------

namespace {

uint32_t x_entityDecl(VezCtx *ctx, uint32_t c, int *added);
uint32_t x_notationDecl(VezCtx *ctx, uint32_t c);
uint32_t x_attrList(VezCtx *ctx, uint32_t c);
uint32_t x_elementDecl(VezCtx *ctx, uint32_t c);

// A markup declaration after "<!" and the first letter of its keyword.
uint32_t x_markupDecl(VezCtx *ctx, uint32_t c)
{
    Word w;
    uint32_t rc = x_word(ctx, c, &w, 1);
    if (rc) return rc;
    size_t k;
    if ((k = x_kw(&w, "ELEMENT")) != 0) return x_elementDecl(ctx, x_after(&w, k));
    if ((k = x_kw(&w, "ATTLIST")) != 0) return x_attrList(ctx, x_after(&w, k));
    if ((k = x_kw(&w, "ENTITY")) != 0) return x_entityDecl(ctx, x_after(&w, k), nullptr);
    if ((k = x_kw(&w, "NOTATION")) != 0) return x_notationDecl(ctx, x_after(&w, k));
    void *name = nullptr;
    rc = x_wordName(ctx, &w, &name);
    return rc ? rc : VezErrMsg(ctx, 208, name);
}

// Declarations up to the end of the subset: "]" of the internal subset
// (external 0) or the end of the external text.
uint32_t x_dtdLoop(VezCtx *ctx, int external)
{
    VezNode *parent = ctx->doctype;
    for (;;) {
        uint32_t c = x_next(ctx);
        if (x_sp(c)) continue;
        if (c == '%') {
            // A reference between declarations: its text without spaces.
            uint32_t n = x_next(ctx);
            if (!x_nameStart(ctx, n)) return x_badStart(ctx, n);
            uint8_t name[520];
            uint32_t rc = VezParseMultiRefName(ctx, name, n);
            if (!rc) rc = VxpmPERefToText(ctx, name, 0);
            if (rc) return rc;
            continue;
        }
        if (c == '<') {
            VezEntity *start = x_entity(ctx);
            uint32_t n = x_nextPE(ctx);
            uint32_t rc;
            if (n == '?') {
                rc = VezParseMultiPI(ctx, parent);
            } else if (n == '!') {
                uint32_t m = x_nextPE(ctx);
                if (m == '-') {
                    rc = VezParseseMultiCheckMinus(ctx);
                    if (!rc) rc = VezParseMultiComment(ctx, parent);
                } else if (m == '[') {
                    rc = x_external(ctx) ? VezParseMultiConditional(ctx) : VezErrMsg(ctx, 251);
                } else if (x_nameStart(ctx, m)) {
                    rc = x_markupDecl(ctx, m);
                    // A declaration ends in the entity it began in.
                    if (!rc && x_entity(ctx) != start) rc = VezErrMsg(ctx, 252);
                } else {
                    rc = VezErrMsg(ctx, 247);
                }
            } else {
                rc = VezErrMsg(ctx, 247);
            }
            if (rc) return rc;
            continue;
        }
        if (c == ']' && ctx->condStack) {
            // "]]>" closes the innermost INCLUDE section.
            // The "]]>" is judged by the entity of its first "]".
            const VezEntity *open = static_cast<VezCondBlock *>(ctx->condStack->last)->entity;
            const VezEntity *close = x_entity(ctx);
            uint32_t n = x_nextPE(ctx);
            if (n == ']') {
                if (x_nextPE(ctx) != '>') return VezErrMsg(ctx, 247);
                if (uint32_t vc = VezCondNesting(ctx, open, close)) return vc;
                x_popConditional(ctx);
                continue;
            }
            return VezErrMsg(ctx, external ? 247 : 238);
        }
        if (c == ']' && !external && !x_entity(ctx)) return 0;
        if (c == 0 && external) {
            if (ctx->condStack) return VezErrMsg(ctx, 238);
            return 0;
        }
        // Also the end of the input inside the internal subset: a subset
        // not closed is 247, as on the single-byte road.
        return VezErrMsg(ctx, 247);
    }
}

}  // namespace

namespace {

// Attribute-list declarations of element types that no declaration
// names still give their defaults when the parse does not validate: each
// such type gets a declaration record of its own (content ANY, number 0,
// no declaration node), which takes the waiting definitions.
void x_undeclaredDefaults(VezCtx *ctx)
{
    if (ctx->validate || !ctx->dtd || !ctx->dtd->elements || !ctx->waitingAttrs) return;
    while (ctx->waitingAttrs->first) {
        VezAttrDecl *a = static_cast<VezAttrDecl *>(ctx->waitingAttrs->first);
        VezElementDecl *e = VxpmFindElement(ctx, a->element);
        if (!e) {
            e = static_cast<VezElementDecl *>(VezMemAlloc(ctx->mem, VEZ_MT(ELEMDECL), 1, 1));
            e->name = a->element;
            e->content = VEZ_CONTENT_ANY;
            if (x_u16(ctx)) VezHashAdd2(ctx->dtd->elements, static_cast<const uint16_t *>(e->name), e);
            else VezHashAdd(ctx->dtd->elements, static_cast<const char *>(e->name), e);
        }
        VxpmListDelete(ctx->waitingAttrs, a);
        if (!e->attrs) e->attrs = VxpmListMake(ctx->mem);
        VxpmListAppend(e->attrs, a);
    }
}

uint32_t x_dtd(VezCtx *ctx, int external)
{
    uint8_t saved = ctx->externalDtdText;
    // Every subset starts and ends without open conditional sections.
    ctx->condStack = nullptr;
    if (external) ctx->externalDtdText = 1;
    uint32_t rc = x_dtdLoop(ctx, external);
    ctx->externalDtdText = saved;
    x_freeConditionals(ctx);
    return rc;
}

}  // namespace

// internal 1: the internal subset up to its "]"; 0: external text to its
// end.  A DTD read as a source of its own (the DTD-only parse sets the
// external-DTD-text flag first) is external text whatever it is called
// with, as on the single-byte road.
uint32_t VezParseMultiDTD(VezCtx *ctx, int internal)
{
    if (!ctx) return VEZERR_NULL_ARG;
    int external = !(internal && !ctx->externalDtdText);
    uint32_t rc = x_dtd(ctx, external);
    // A DTD read on its own (alone or before the document) ends here; an
    // internal subset may still be followed by the external one.
    if (!rc && external) x_undeclaredDefaults(ctx);
    return rc;
}

uint32_t VezParseMultiDTDExternal(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    const void *sys = ctx->docSysId;
    if (!sys) return 0;
    bool ok = x_u16(ctx) ? XmlU2B(x, ctx->docSysIdUtf8, sizeof ctx->docSysIdUtf8, static_cast<const uint16_t *>(sys),
                                  x->utf8Lid) != nullptr
                         : (static_cast<const char *>(sys)[0] == '\0'
                                ? (ctx->docSysIdUtf8[0] = '\0', true)
                                : XmlD2B(x, ctx->docSysIdUtf8, sizeof ctx->docSysIdUtf8, static_cast<const char *>(sys),
                                         x->utf8Lid) != nullptr);
    if (!ok) return VezErrMsg(ctx, VEZERR_TOO_LONG, "SystemID-UTF8", 2048u);
    VezInputSource *below = ctx->topSource;
    uint32_t rc = VxpbufPushRI(ctx, ctx->docSysIdUtf8, nullptr, nullptr, nullptr, VEZ_TD_DTD, 0, 2);
    if (rc == 229) {
        // Present and empty: the source that saw nothing goes at once.
        if (ctx->topSource != below) VxpbufPop(ctx);
        return 0;
    }
    if (rc) return rc;
    ctx->externalDtdText = 1;
    if (ctx->evMode && ctx->evCur) {
        // Pull mode: the subset is read one declaration per step; the
        // step that meets its end finishes the DTD.
        ctx->condStack = nullptr;
        ctx->ignoreDepth = 0;
        ctx->evCur->step = VEZ_STEP_MB + VEZ_STEP_EXT_DTD;
        return 0;
    }
    rc = x_dtd(ctx, 1);
    ctx->externalDtdText = 0;
    ctx->subsetEnded = 0;   // what follows is the document's
    return rc;
}

// Pull mode, end of the DTD: defaults of attribute lists whose element
// was never declared.
void VezParseMultiEvDTDDone(VezCtx *ctx) { x_undeclaredDefaults(ctx); }

// Pull mode: the next character, a parameter-entity reference read as its
// text where external text allows one (failures raise).
uint32_t VezParseMultiEvNextPE(VezCtx *ctx) { return x_nextPE(ctx); }

// Pull mode: whether the text being read is external text.
int VezParseMultiEvExternalText(const VezCtx *ctx) { return x_external(ctx) ? 1 : 0; }

// Pull mode: one markup declaration after "<!" from the first character
// of its keyword; *event the event it makes (0: a repeated entity
// declaration, which makes none).
uint32_t VezParseMultiEvMarkupDecl(VezCtx *ctx, uint32_t c, int32_t *event)
{
    *event = 0;
    VezEntity *start = x_entity(ctx);
    Word w;
    uint32_t rc = x_word(ctx, c, &w, 1);
    if (rc) return rc;
    size_t k;
    if ((k = x_kw(&w, "ELEMENT")) != 0) {
        rc = x_elementDecl(ctx, x_after(&w, k));
        *event = VEZ_EV_ELEMDECL;
    } else if ((k = x_kw(&w, "ATTLIST")) != 0) {
        rc = x_attrList(ctx, x_after(&w, k));
        *event = VEZ_EV_ATTLIST;
    } else if ((k = x_kw(&w, "ENTITY")) != 0) {
        int added = 1;
        rc = x_entityDecl(ctx, x_after(&w, k), &added);
        *event = !added ? 0
                 : ctx->evLastEntity && (ctx->evLastEntity->kind & VEZ_ENT_UNPARSED) ? VEZ_EV_UENTITY
                                                                                     : VEZ_EV_PENTITY;
    } else if ((k = x_kw(&w, "NOTATION")) != 0) {
        rc = x_notationDecl(ctx, x_after(&w, k));
        *event = VEZ_EV_NOTATION;
    } else {
        void *name = nullptr;
        rc = x_wordName(ctx, &w, &name);
        return rc ? rc : VezErrMsg(ctx, 208, name);
    }
    if (!rc && x_entity(ctx) != start) rc = VezErrMsg(ctx, 252);
    return rc;
}

// ---- The document type declaration -------------------------------------------------------

uint32_t VezParseMultiDocTypeDecl(VezCtx *ctx, VezDtd **dtd)
{
    if (dtd) *dtd = nullptr;
    if (!ctx || !dtd) return VEZERR_NULL_ARG;
    // The prolog is document text, whatever an earlier parse left.
    ctx->externalDtdText = 0;
    ctx->condStack = nullptr;
    uint32_t c = x_next(ctx);
    if (c != '<') {
        if (c) VezParseMultiUnread(ctx);
        return 0;
    }
    uint32_t n = x_next(ctx);
    if (n != '!') {
        if (n) VezParseMultiUnread(ctx);
        VezParseMultiUnread(ctx);
        return 0;
    }
    uint32_t m = x_next(ctx);
    if (!x_nameStart(ctx, m)) {
        if (m) VezParseMultiUnread(ctx);
        VezParseMultiUnread(ctx);
        VezParseMultiUnread(ctx);
        return 0;
    }
    Word w;
    uint32_t rc = x_word(ctx, m, &w, 0);
    if (rc) return rc;
    size_t k = x_kw(&w, "DOCTYPE");
    if (!k) {
        // Reported where the broken keyword stands, not past a line end
        // that cut it (as on the single-byte road).
        if (w.after) VezParseMultiUnread(ctx);
        return VezErrMsg(ctx, 247);
    }
    if (ctx->borrowedDtd) return VezErrMsg(ctx, 282);
    c = x_after(&w, k);
    if (!x_sp(c)) return VezErrMsg(ctx, 247);
    c = x_skip(ctx, c);
    if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
    void *name = nullptr;
    rc = x_name(ctx, &c, &name, 0);
    if (rc) return rc;
    c = x_skip(ctx, c);
    rc = VxpmDTDInit(ctx, nullptr, name);
    if (rc) return rc;

    // The external identifier; XML 1.0 asks for white space after each
    // keyword and for a system literal after a public one.
    void *sys = nullptr, *pub = nullptr;
    if (x_nameStart(ctx, c)) {
        rc = x_word(ctx, c, &w, 0);
        if (rc) return rc;
        size_t sk = x_kw(&w, "SYSTEM"), pk = sk ? 0 : x_kw(&w, "PUBLIC");
        if (!sk && !pk) return VezErrMsg(ctx, 247);
        c = x_after(&w, sk ? sk : pk);
        if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
        if (pk) {
            rc = VezParseMultiID(ctx, &pub, 0, 1);
            if (rc) return rc;
            c = x_next(ctx);
            if (!x_sp(c)) return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
            c = x_skip(ctx, c);
            if (c != '"' && c != '\'') return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
            rc = VezParseMultiID(ctx, &sys, c, 0);
        } else {
            rc = VezParseMultiID(ctx, &sys, 0, 0);
        }
        if (rc) return rc;
        c = x_skip(ctx, x_next(ctx));
    }

    // Seen by the parser in the document's own encoding, read or skipped.
    if (c == '[') ctx->intSubsetSeen = 1;
    if (ctx->dtdInPlace && ctx->dtd) {
        // A DTD is already in place: this declaration's subsets are
        // neither parsed nor read.
        rc = 0;
        if (c == '[') {
            void *skipped = nullptr;
            rc = VezParseMultiUntil(ctx, 0, vxppar_eodtd, &skipped);
        } else if (c != '>') {
            rc = VezErrMsg(ctx, 247);
        }
        if (ctx->doctype) {
            ctx->doctype->decl = pub;
            ctx->doctype->attrs = sys;
        }
        *dtd = ctx->dtd;
        return rc;
    }
    *dtd = ctx->dtd;
    ctx->docSysId = sys;
    ctx->docPubId = pub;
    ctx->dtdInPlace = 1;
    bool readExternal = sys && ctx->validate;   // standalone too: its declarations are checked against it
    if (c == '[' || readExternal) {
        rc = VezParseAddDTDnode(ctx, name, c);
        if (rc) return rc;
        if (ctx->doctype) {
            ctx->doctype->decl = pub;
            ctx->doctype->attrs = sys;
        }
    }
    if (c == '[' && ctx->evMode && ctx->evCur) {
        // Pull mode: the subset is read one declaration per step.
        ctx->evCur->step = VEZ_STEP_MB + VEZ_STEP_INT_DTD;
        return 0;
    }
    if (c == '[') {
        rc = VezParseMultiDTD(ctx, 1);
        if (rc) return rc;
        // XML 1.0 allows white space between "]" and ">".
        c = x_skip(ctx, x_next(ctx));
    }
    // The input ending before the ">" is 7, as where it ends in the name.
    if (c != '>') return VezErrMsg(ctx, c ? 247 : 7);
    if (readExternal) {
        rc = VezParseMultiDTDExternal(ctx);
        if (rc) return rc;
        // Pull mode with the external subset opened: its declarations are
        // the next steps' events.
        if (ctx->evMode && ctx->evCur && ctx->evCur->step == VEZ_STEP_MB + VEZ_STEP_EXT_DTD) return 0;
    }
    x_undeclaredDefaults(ctx);
    return VxpmDTDEnd(ctx);
}

// ---- Entity and notation declarations ------------------------------------------------------

uint32_t VezParseMultiExternalID(VezCtx *ctx, void **sysId, void **pubId, uint32_t first)
{
    if (sysId) *sysId = nullptr;
    if (pubId) *pubId = nullptr;
    if (!ctx || !sysId || !pubId) return VEZERR_NULL_ARG;
    if (!x_nameStart(ctx, first)) return VezErrMsg(ctx, 249, static_cast<unsigned>(first));
    Word w;
    uint32_t rc = x_word(ctx, first, &w, 1);
    if (rc) return rc;
    size_t k;
    if ((k = x_kw(&w, "SYSTEM")) != 0) {
        uint32_t c = x_pe(ctx, x_after(&w, k));
        if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
        return VezParseMultiID(ctx, sysId, 0, 0);
    }
    if ((k = x_kw(&w, "PUBLIC")) == 0) return VezErrMsg(ctx, 249, static_cast<unsigned>(first));
    uint32_t c = x_pe(ctx, x_after(&w, k));
    if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    rc = VezParseMultiID(ctx, pubId, 0, 1);
    if (rc) return rc;
    c = x_nextPE(ctx);
    if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    if (c != '"' && c != '\'') return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
    return VezParseMultiID(ctx, sysId, c, 0);
}

namespace {

// A reference inside an entity value after "&" or "%".
uint32_t x_valueRef(VezCtx *ctx, uint32_t amp, Units &u)
{
    uint32_t c = x_next(ctx);
    if (c == 0) return VezErrMsg(ctx, 241);
    if (amp == '&' && c == '#') {
        uint16_t pair[2] = {0, 0};
        uint32_t rc = VezParseMultiCharEncoding(ctx, pair);
        if (rc) return rc;
        VezRunPut(u, pair[0]);
        if (pair[1]) VezRunPut(u, pair[1]);
        return 0;
    }
    if (amp == '%') {
        if (!x_nameStart(ctx, c)) return VezErrMsg(ctx, 232);
        uint8_t name[520];
        uint32_t rc = VezParseMultiRefName(ctx, name, c);
        if (!rc) rc = VxpmPERefToText(ctx, name, 0);
        return rc;
    }
    // A general-entity reference stays as written (bypassed).
    if (!x_nameStart(ctx, c)) return VezErrMsg(ctx, 242, static_cast<unsigned>(c));
    VezRunPut(u, '&');
    while (x_nameChar(ctx, c)) {
        VezRunPut(u, c);
        c = x_next(ctx);
    }
    if (c != ';') return VezErrMsg(ctx, 241);
    VezRunPut(u, ';');
    return 0;
}

// The entity value after its opening quote, as UTF-16 units.
uint32_t x_entityValue(VezCtx *ctx, uint32_t quote, int pe, Units &u)
{
    VezInputSource *src = ctx->curSource;
    uint32_t seq = src ? src->sequence : 0;
    if (pe) VezRunPut(u, ' ');
    for (;;) {
        uint32_t c = x_next(ctx);
        if (c == 0) return VezErrMsg(ctx, 277);
        // Only the quote of the text that opened the value closes it.
        if (c == quote && ctx->curSource == src && (!src || src->sequence == seq)) break;
        uint32_t rc = 0;
        if (c == '&') rc = x_valueRef(ctx, '&', u);
        else if (c == '%') rc = x_external(ctx) ? x_valueRef(ctx, '%', u) : VezErrMsg(ctx, 232);
        else VezRunPut(u, c);
        if (rc) return rc;
    }
    if (pe) VezRunPut(u, ' ');
    return 0;
}

}  // namespace

uint32_t VezParseUnicodeEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    Units u = {ctx->mem, nullptr, 0, 0};
    uint32_t rc = x_entityValue(ctx, quote, pe, u);
    if (!rc) {
        uint16_t *s = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), u.n + 1, 0));
        if (u.n) memcpy(s, u.p, u.n * 2);
        s[u.n] = 0;
        *text = s;
    }
    VezRunDrop(u);
    return rc;
}

uint32_t VezParseMultiEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **text)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    Units u = {ctx->mem, nullptr, 0, 0};
    uint32_t rc = x_entityValue(ctx, quote, pe, u);
    if (!rc) {
        *text = x_store(ctx, u.p ? u.p : reinterpret_cast<const uint16_t *>(u""), u.n, 0, 0);
        if (!*text) rc = VezErrMsg(ctx, VEZERR_CONVERSION, "UTF-16", ctx->xctx->encName);
    }
    VezRunDrop(u);
    return rc;
}

namespace {

uint32_t x_entityDecl(VezCtx *ctx, uint32_t c, int *added)
{
    if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skip(ctx, c);
    int pe = 0;
    if (c == '%') {
        pe = 1;
        c = x_next(ctx);
        if (!x_sp(c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        c = x_skipPE(ctx, c);
    } else {
        c = x_pe(ctx, c);
    }
    if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
    void *name = nullptr;
    uint32_t rc = x_name(ctx, &c, &name, 0);
    if (rc) return rc;
    c = x_pe(ctx, c);
    if (!x_sp(c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    void *value = nullptr, *sys = nullptr, *pub = nullptr, *notation = nullptr;
    uint32_t kind;
    if (c == '"' || c == '\'') {
        kind = pe ? (VEZ_ENT_INTERNAL | VEZ_ENT_PARAMETER) : (VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL);
        rc = x_u16(ctx) ? VezParseUnicodeEntityValue(ctx, c, pe, &value) : VezParseMultiEntityValue(ctx, c, pe, &value);
        if (rc) return rc;
        c = x_nextPE(ctx);
    } else if (x_nameStart(ctx, c)) {
        kind = pe ? (VEZ_ENT_EXTERNAL | VEZ_ENT_PARAMETER) : (VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL);
        rc = VezParseMultiExternalID(ctx, &sys, &pub, c);
        if (rc) return rc;
        c = x_nextPE(ctx);
        if (!pe && x_sp(c)) {
            c = x_skipPE(ctx, c);
            if (x_nameStart(ctx, c)) {
                Word w;
                rc = x_word(ctx, c, &w, 1);
                if (rc) return rc;
                size_t k = x_kw(&w, "NDATA");
                if (!k || w.n != k) return VezErrMsg(ctx, 248, static_cast<unsigned>(x_after(&w, 0)));
                c = w.after;
                if (!x_sp(c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
                c = x_skipPE(ctx, c);
                if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
                rc = x_name(ctx, &c, &notation, 1);
                if (rc) return rc;
            }
        }
    } else {
        return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
    }
    c = x_skipPE(ctx, c);
    if (c != '>') return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
    int isNew = 0;
    rc = VxpmAddEntity(ctx, name, kind, value, sys, pub, notation, value ? ctx->xctx->dataLid : nullptr, &isNew);
    // The entity keeps copies of its own; the literals as read are spent.
    if (value) VezMemFree(ctx->mem, value);
    if (sys) VezMemFree(ctx->mem, sys);
    if (pub) VezMemFree(ctx->mem, pub);
    if (added) *added = isNew;
    if (!rc && isNew && ctx->evMode) {
        ctx->evEntIsGen = (kind & VEZ_ENT_PARAMETER) ? 0 : 1;
        ctx->evLastEntity = VxpmFindEntity(ctx, name, ctx->evEntIsGen ? 0 : 1);
    }
    return rc;
}

uint32_t x_notationDecl(VezCtx *ctx, uint32_t c)
{
    c = x_pe(ctx, c);
    if (!x_sp(c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
    void *name = nullptr;
    uint32_t rc = x_name(ctx, &c, &name, 1);
    if (rc) return rc;
    if (!x_sp(c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    if (!x_nameStart(ctx, c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    Word w;
    rc = x_word(ctx, c, &w, 1);
    if (rc) return rc;
    void *pub = nullptr, *sys = nullptr;
    size_t k;
    if ((k = x_kw(&w, "PUBLIC")) != 0) {
        c = x_pe(ctx, x_after(&w, k));
        if (!x_sp(c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
        rc = VezParseMultiID(ctx, &pub, 0, 1);
        if (rc) return rc;
        c = x_nextPE(ctx);
        if (x_sp(c)) {
            c = x_skipPE(ctx, c);
            if (c == '"' || c == '\'') {
                rc = VezParseMultiID(ctx, &sys, c, 0);
                if (rc) return rc;
                c = x_nextPE(ctx);
            }
        }
    } else if ((k = x_kw(&w, "SYSTEM")) != 0) {
        c = x_pe(ctx, x_after(&w, k));
        if (!x_sp(c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
        rc = VezParseMultiID(ctx, &sys, 0, 0);
        if (rc) return rc;
        c = x_nextPE(ctx);
    } else {
        return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    }
    c = x_skipPE(ctx, c);
    if (c != '>') {
        if (pub) VezMemFree(ctx->mem, pub);
        if (sys) VezMemFree(ctx->mem, sys);
        return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    }
    return VezParseAddNotation(ctx, name, x_keep(ctx, pub), x_keep(ctx, sys));
}

}  // namespace

uint32_t VezParseMultiEntityDecl(VezCtx *ctx, int *added)
{
    if (added) *added = 0;
    if (!ctx) return VEZERR_NULL_ARG;
    return x_entityDecl(ctx, x_next(ctx), added);
}

uint32_t VezParseMultiNotationDecl(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return x_notationDecl(ctx, x_next(ctx));
}

uint32_t VezParseAddNotation(VezCtx *ctx, const void *name, const void *pubId, const void *sysId)
{
    if (!ctx || !name) return VEZERR_NULL_ARG;
    if (uint32_t rc = VxpmNoColon(ctx, name)) return rc;
    if (!ctx->dtd) VxpmDTDInit(ctx, nullptr, nullptr);
    VezDtd *d = ctx->dtd;
    VezNotation *n = static_cast<VezNotation *>(VezMemAlloc(ctx->mem, VEZ_MT(NOTATION), 1, 1));
    n->name = VezMemStrCopy(ctx->mem, name, 0, 0);
    n->pubId = const_cast<void *>(pubId);
    n->sysId = const_cast<void *>(sysId);
    if (!d->notations) d->notations = VezHashMake(ctx->xctx, ctx->mem, 0);
    // The first declaration of a name stays in the table.
    if (x_u16(ctx)) VezHashAdd2(d->notations, static_cast<const uint16_t *>(n->name), n);
    else VezHashAdd(d->notations, static_cast<const char *>(n->name), n);
    if (ctx->evMode) ctx->evLastNotation = n;
    if (ctx->sax && ctx->sax->notationDecl && ctx->sax->notationDecl(ctx->saxCtx, n->name, pubId, sysId))
        return VezErrMsg(ctx, 222);
    VezNode *node = VezMemTakeNode(ctx->mem);
    node->ctx = ctx;
    node->type = VEZ_NOTATION;
    node->name = n->name;
    node->decl = n->pubId;
    node->attrs = n->sysId;
    node->line = ctx->line;
    node->source = ctx->curSource ? ctx->curSource->location : nullptr;
    if (!d->notationNodes) d->notationNodes = VxpmListMake(ctx->mem);
    VxpmListAppendObject(d->notationNodes, node);
    return ctx->doctype ? VezAppendChild(ctx, ctx->doctype, node) : 0;
}

// ---- Attribute-list declarations -----------------------------------------------------------

namespace {

bool x_same(const VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return a == b;
    if (!x_u16(ctx)) return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
    while (*p && *p == *q) ++p, ++q;
    return *p == *q;
}

// An attribute value after its quote, normalised (white space becomes
// spaces; tokenized values lose leading, trailing and repeated spaces),
// with its references replaced.
uint32_t x_attValue(VezCtx *ctx, uint32_t quote, int tokenized, Units &u)
{
    VezInputSource *src = ctx->curSource;
    uint32_t seq = src ? src->sequence : 0;
    bool pending = false;
    auto add = [&](uint32_t v) {
        if (tokenized) {
            if (v == 0x20) {
                pending = u.n > 0;
                return;
            }
            if (pending) VezRunPut(u, 0x20);
            pending = false;
        }
        VezRunPut(u, v);
    };
    for (;;) {
        uint32_t c = x_next(ctx);
        if (c == 0) return VezErrMsg(ctx, 7);
        if (c == quote && ctx->curSource == src && (!src || src->sequence == seq)) break;
        if (c == '<') return VezErrMsg(ctx, 244);
        if (c != '&') {
            add(x_sp(c) ? 0x20u : c);
            continue;
        }
        uint32_t d = x_next(ctx);
        if (d == '#') {
            if (ctx->noExpandCharRef) {
                add('&');
                add('#');
                continue;
            }
            uint16_t pair[2] = {0, 0};
            uint32_t rc = VezParseMultiCharEncoding(ctx, pair);
            if (rc) return rc;
            add(pair[0]);
            if (pair[1]) add(pair[1]);
            continue;
        }
        if (!x_nameStart(ctx, d)) return VezErrMsg(ctx, 242, static_cast<unsigned>(d));
        uint8_t name[520];
        uint32_t rc = VezParseMultiRefName(ctx, name, d);
        if (rc) return rc;
        // The text of an external entity cannot stand in an attribute value.
        VezEntity *e = VxpmFindEntity(ctx, name, 0);
        if (e && (e->kind & VEZ_ENT_EXTERNAL) && !(e->kind & VEZ_ENT_UNPARSED)) return VezErrMsg(ctx, 287, name);
        rc = VxpmGERefToText(ctx, name);
        if (rc) return rc;
    }
    return 0;
}

// Name tokens (names 0) or notation names (names 1) separated by "|" up
// to ")".
uint32_t x_tokens(VezCtx *ctx, VezList **values, int names)
{
    VezList *l = VxpmListMake(ctx->mem);
    *values = l;
    for (;;) {
        uint32_t c = x_skipPE(ctx, x_next(ctx));
        if (names ? !x_nameStart(ctx, c) : !x_nameChar(ctx, c)) return x_badStart(ctx, c);
        Word w;
        uint32_t rc = x_word(ctx, c, &w, 1);
        if (rc) return rc;
        void *v = x_keep(ctx, x_store(ctx, w.u, w.n, 0, 0));
        if (!v) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
        VxpmListAppendObject(l, v);
        c = x_skipPE(ctx, w.after);
        if (c == ')') return 0;
        if (c != '|') return VezErrMsg(ctx, 210, static_cast<unsigned>('|'), static_cast<unsigned>(c));
    }
}

// An attribute already waiting for the declaration of its element.
bool x_waiting(VezCtx *ctx, const void *element, const void *name)
{
    if (!ctx->waitingAttrs) return false;
    for (VezAttrDecl *a = static_cast<VezAttrDecl *>(ctx->waitingAttrs->first); a; a = a->next)
        if (x_same(ctx, a->element, element) && x_same(ctx, a->name, name)) return true;
    return false;
}

struct TypeKw { const char *kw; uint32_t type; };
const TypeKw kTypes[] = {{"CDATA", 0},  {"IDREFS", 4},   {"IDREF", 3},   {"ID", 2},       {"ENTITY", 5},
                         {"ENTITIES", 6}, {"NMTOKENS", 9}, {"NMTOKEN", 8}, {"NOTATION", 7}};

uint32_t x_attrList(VezCtx *ctx, uint32_t c)
{
    c = x_pe(ctx, c);
    if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
    void *element = nullptr;
    uint32_t rc = x_name(ctx, &c, &element, 1);
    if (rc) return rc;
    VezElementDecl *decl = VxpmFindElement(ctx, element);
    VezList *own = nullptr;
    VezList **list = decl ? &decl->attrs : &own;
    for (;;) {
        c = x_pe(ctx, c);
        bool spaced = x_sp(c);
        c = x_skipPE(ctx, c);
        if (c == '>') break;
        // Each definition is separated from what stands before it.
        if (!spaced) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
        if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
        void *attr = nullptr;
        rc = x_name(ctx, &c, &attr, 1);
        if (rc) return rc;
        c = x_pe(ctx, c);
        if (!x_sp(c)) return VezErrMsg(ctx, 250, static_cast<unsigned>(c));
        c = x_skipPE(ctx, c);
        uint32_t type = 0;
        VezList *values = nullptr;
        if (c == '(') {
            type = 1;
            rc = VezParseMultiAttrEnum(ctx, &values);
            if (rc) return rc;
            c = x_nextPE(ctx);
        } else if (x_nameStart(ctx, c)) {
            Word w;
            rc = x_word(ctx, c, &w, 1);
            if (rc) return rc;
            size_t k = 0;
            for (const TypeKw &t : kTypes)
                if ((k = x_kw(&w, t.kw)) != 0) {
                    type = t.type;
                    break;
                }
            if (!k) {
                void *word = nullptr;
                rc = x_wordName(ctx, &w, &word);
                return rc ? rc : VezErrMsg(ctx, 239, word);
            }
            c = x_pe(ctx, x_after(&w, k));
            if (type == 7) {
                if (!x_sp(c)) return VezErrMsg(ctx, 250, static_cast<unsigned>(c));
                c = x_skipPE(ctx, c);
                if (c != '(') return VezErrMsg(ctx, 210, static_cast<unsigned>('('), static_cast<unsigned>(c));
                rc = VezParseMultiAttrNotation(ctx, &values);
                if (rc) return rc;
                c = x_nextPE(ctx);
            }
        } else {
            return x_badStart(ctx, c);
        }
        if (!x_sp(c)) return VezErrMsg(ctx, 250, static_cast<unsigned>(c));
        c = x_skipPE(ctx, c);
        uint32_t kind = 0xFFFFFFFFu;
        void *value = nullptr;
        rc = VezParseMultiAttrDefault(ctx, &kind, &value, &c, type != 0);
        if (rc) return rc;
        // Every definition has its default declaration.
        if (kind == 0xFFFFFFFFu) return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(c));
        // Definitions for an element not declared yet wait for it; the
        // first definition of a name binds there too.
        if (!decl && x_waiting(ctx, element, attr)) continue;
        rc = VxpmAddAttrDecl(ctx, list, element, attr, type, values, kind, value);
        if (rc) return rc;
    }
    if (ctx->evMode) {
        ctx->evLastAttList = decl;
        ctx->evLastAttrs = decl ? decl->attrs : nullptr;
    }
    if (!decl && own) {
        if (!ctx->waitingAttrs) {
            ctx->waitingAttrs = own;
        } else {
            while (own->first) {
                VezAttrDecl *a = static_cast<VezAttrDecl *>(own->first);
                VxpmListDelete(own, a);
                VxpmListAppend(ctx->waitingAttrs, a);
            }
            VxpmListFree(ctx, own, nullptr);
        }
    }
    return 0;
}

}  // namespace

uint32_t VezParseMultiAttrList(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return x_attrList(ctx, x_next(ctx));
}

uint32_t VezParseMultiAttrEnum(VezCtx *ctx, VezList **values)
{
    if (values) *values = nullptr;
    if (!ctx || !values) return VEZERR_NULL_ARG;
    return x_tokens(ctx, values, 0);
}

uint32_t VezParseMultiAttrNotation(VezCtx *ctx, VezList **values)
{
    if (values) *values = nullptr;
    if (!ctx || !values) return VEZERR_NULL_ARG;
    return x_tokens(ctx, values, 1);
}

uint32_t VezParseMultiAttrDefault(VezCtx *ctx, uint32_t *kind, void **value, uint32_t *c, int tokenized)
{
    if (value) *value = nullptr;
    if (!ctx || !kind || !value || !c) return VEZERR_NULL_ARG;
    *kind = 0xFFFFFFFFu;
    uint32_t ch = *c ? *c : x_nextPE(ctx);
    if (ch == '>') {
        *c = ch;
        return 0;
    }
    uint32_t k = 0;
    if (ch == '#') {
        uint32_t d = x_next(ctx);
        if (!x_nameStart(ctx, d)) return VezErrMsg(ctx, 211);
        Word w;
        uint32_t rc = x_word(ctx, d, &w, 1);
        if (rc) return rc;
        size_t n;
        if ((n = x_kw(&w, "REQUIRED")) != 0) k = 1;
        else if ((n = x_kw(&w, "IMPLIED")) != 0) k = 2;
        else if ((n = x_kw(&w, "FIXED")) != 0) k = 3;
        else return VezErrMsg(ctx, 211);
        ch = x_pe(ctx, x_after(&w, n));
        if (k != 3) {
            *kind = k;
            *c = ch;
            return 0;
        }
        if (!x_sp(ch)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(ch));
        ch = x_skipPE(ctx, ch);
        if (ch != '"' && ch != '\'') return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(ch));
    } else if (ch != '"' && ch != '\'') {
        return VezErrMsg(ctx, 210, static_cast<unsigned>('>'), static_cast<unsigned>(ch));
    }
    Units u = {ctx->mem, nullptr, 0, 0};
    uint32_t rc = x_attValue(ctx, ch, tokenized, u);
    if (!rc) {
        *value = x_keep(ctx, x_store(ctx, u.p ? u.p : reinterpret_cast<const uint16_t *>(u""), u.n, 0, 0));
        if (!*value) rc = VezErrMsg(ctx, VEZERR_CONVERSION, "UTF-16", ctx->xctx->encName);
    }
    VezRunDrop(u);
    if (rc) return rc;
    *kind = k;
    *c = x_nextPE(ctx);
    return 0;
}

// ---- Element declarations and content models ---------------------------------------------

namespace {

VezNode *x_cpNode(VezCtx *ctx, uint8_t type, void *name)
{
    VezNode *n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = type;
    n->name = name;
    n->line = ctx->line;
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    n->decl = VezMemAlloc(ctx->mem, VEZ_MT(CPARTICLE), 1, 1);
    return n;
}

VezContentParticle *x_cp(VezNode *n) { return static_cast<VezContentParticle *>(n->decl); }

VezNode *x_pair(VezCtx *ctx, uint8_t type, VezNode *a, VezNode *b)
{
    VezNode *n = x_cpNode(ctx, type, nullptr);
    x_cp(n)->first = a;
    x_cp(n)->second = b;
    a->parent = n;
    b->parent = n;
    return n;
}

uint32_t x_group(VezCtx *ctx, VezNode **out, uint32_t *c, VezEntity *open, uint32_t depth);

// One particle from its first character: a name or a group, with its
// modifier; *c the character after it.
uint32_t x_particle(VezCtx *ctx, VezNode **p, uint32_t *c, uint32_t depth)
{
    uint32_t ch = *c;
    uint32_t rc;
    if (ch == '(') {
        VezEntity *open = x_entity(ctx);
        ch = x_skipPE(ctx, x_next(ctx));
        rc = x_group(ctx, p, &ch, open, depth + 1);
        if (rc) return rc;
    } else {
        if (!x_nameStart(ctx, ch)) return VezErrMsg(ctx, 256);
        void *name = nullptr;
        rc = x_name(ctx, &ch, &name, 1);
        if (rc) return rc;
        *p = x_cpNode(ctx, VEZ_CPELEM, name);
    }
    if (ch == '?' || ch == '*' || ch == '+') {
        *p = VezParseMultiModifier(ctx, ch, *p);
        ch = x_next(ctx);
    }
    *c = ch;
    return 0;
}

// A group from the first character after its "(" (and white space) to
// the character after its ")".
uint32_t x_group(VezCtx *ctx, VezNode **out, uint32_t *c, VezEntity *open, uint32_t depth)
{
    // Each level is one more frame of this function.
    if (depth > VEZ_CP_MAX_DEPTH) return VezErrMsg(ctx, 256);
    VezNode *tree = nullptr;
    uint32_t rc = x_particle(ctx, &tree, c, depth);
    if (rc) return rc;
    uint32_t connector = 0;
    for (;;) {
        uint32_t ch = x_skipPE(ctx, *c);
        if (ch == ')') {
            if (x_entity(ctx) != open) return VezErrMsg(ctx, 252);
            *c = x_next(ctx);
            *out = tree;
            return 0;
        }
        if (ch != ',' && ch != '|') return VezErrMsg(ctx, 256);
        if (connector && ch != connector) return VezErrMsg(ctx, 256);
        connector = ch;
        uint32_t n = x_skipPE(ctx, x_next(ctx));
        VezNode *p = nullptr;
        rc = x_particle(ctx, &p, &n, depth);
        if (rc) return rc;
        tree = x_pair(ctx, connector == ',' ? VEZ_CPSEQ : VEZ_CPCHOICE, tree, p);
        *c = n;
    }
}

uint32_t x_children(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *open)
{
    uint32_t rc = x_group(ctx, model, c, open, 1);
    if (rc) return rc;
    if (*c == '?' || *c == '*' || *c == '+') {
        *model = VezParseMultiModifier(ctx, *c, *model);
        *c = x_next(ctx);
    }
    return 0;
}

// A mixed model from the character after "#PCDATA" to the character after
// its ")" or ")*".
uint32_t x_mixed(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *open)
{
    VezNode *tree = x_cpNode(ctx, VEZ_CPPCDATA, ctx->xctx->kw->kw[VEK_KW_S_T_PCDATA]);
    uint32_t ch = x_skipPE(ctx, *c);
    int names = 0;
    while (ch == '|') {
        ch = x_skipPE(ctx, x_next(ctx));
        if (!x_nameStart(ctx, ch)) return x_badStart(ctx, ch);
        void *name = nullptr;
        uint32_t rc = x_name(ctx, &ch, &name, 1);
        if (rc) return rc;
        tree = x_pair(ctx, VEZ_CPCHOICE, tree, x_cpNode(ctx, VEZ_CPELEM, name));
        ++names;
        ch = x_skipPE(ctx, ch);
    }
    if (ch != ')') return VezErrMsg(ctx, 258, static_cast<unsigned>(ch));
    if (x_entity(ctx) != open) return VezErrMsg(ctx, 252);
    ch = x_next(ctx);
    if (ch == '*') ch = x_next(ctx);
    else if (names) return VezErrMsg(ctx, 258, static_cast<unsigned>(ch));
    VezNode *star = x_cpNode(ctx, VEZ_CPSTAR, nullptr);
    x_cp(star)->first = tree;
    tree->parent = star;
    *model = star;
    *c = ch;
    return 0;
}

uint32_t x_elementDecl(VezCtx *ctx, uint32_t c)
{
    VezEntity *start = x_entity(ctx);
    c = x_pe(ctx, c);
    if (!x_sp(c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skipPE(ctx, c);
    if (!x_nameStart(ctx, c)) return x_badStart(ctx, c);
    void *name = nullptr;
    uint32_t rc = x_name(ctx, &c, &name, 1);
    if (rc) return rc;
    c = x_pe(ctx, c);
    if (!x_sp(c)) return VezErrMsg(ctx, 256);
    c = x_skipPE(ctx, c);
    uint32_t kind;
    VezNode *model = nullptr;
    if (c == '(') {
        VezEntity *open = x_entity(ctx);
        c = x_skipPE(ctx, x_next(ctx));
        if (c == '#') {
            uint32_t d = x_next(ctx);
            if (!x_nameStart(ctx, d)) return VezErrMsg(ctx, 256);
            Word w;
            rc = x_word(ctx, d, &w, 1);
            if (rc) return rc;
            if (x_kw(&w, "PCDATA") != 6 || w.n != 6) return VezErrMsg(ctx, 256);
            kind = 2;
            c = w.after;
            rc = x_mixed(ctx, &model, &c, open);
        } else {
            kind = 3;
            rc = x_children(ctx, &model, &c, open);
        }
        if (rc) return rc;
        c = x_skipPE(ctx, c);
    } else if (x_nameStart(ctx, c)) {
        Word w;
        rc = x_word(ctx, c, &w, 1);
        if (rc) return rc;
        size_t k;
        if ((k = x_kw(&w, "EMPTY")) != 0) kind = 0;
        else if ((k = x_kw(&w, "ANY")) != 0) kind = 1;
        else return VezErrMsg(ctx, 256);
        c = x_skipPE(ctx, x_after(&w, k));
    } else {
        return VezErrMsg(ctx, 256);
    }
    if (c != '>') return VezErrMsg(ctx, 210, static_cast<unsigned>('>'), static_cast<unsigned>(c));
    if (x_entity(ctx) != start) return VezErrMsg(ctx, 252);
    uint32_t added = VxpmAddElement(ctx, name, kind, model);
    if (!added && ctx->evMode) ctx->evLastElemDecl = VxpmFindElement(ctx, name);
    return added;
}

}  // namespace

uint32_t VezParseMultiElementDecl(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return x_elementDecl(ctx, x_next(ctx));
}

VezNode *VezParseMultiModifier(VezCtx *ctx, uint32_t modifier, VezNode *particle)
{
    if (!ctx || !particle) return particle;
    uint8_t type = modifier == '*' ? VEZ_CPSTAR : modifier == '+' ? VEZ_CPPLUS : VEZ_CPOPT;
    VezNode *n = x_cpNode(ctx, type, nullptr);
    x_cp(n)->first = particle;
    particle->parent = n;
    return n;
}

uint32_t VezParseMultiCP(VezCtx *ctx, VezNode **particle, uint32_t *c)
{
    if (particle) *particle = nullptr;
    if (!ctx || !particle || !c) return VEZERR_NULL_ARG;
    return x_particle(ctx, particle, c, 1);
}

uint32_t VezParseMultiChoiceSequence(VezCtx *ctx, VezNode **group, uint32_t *c, VezEntity *ent)
{
    if (group) *group = nullptr;
    if (!ctx || !group || !c) return VEZERR_NULL_ARG;
    if (*c != '(') return VezErrMsg(ctx, 256);
    uint32_t ch = x_skipPE(ctx, x_next(ctx));
    uint32_t rc = x_group(ctx, group, &ch, ent, 1);
    if (!rc) *c = ch;
    return rc;
}

uint32_t VezParseMultiChildren(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *ent)
{
    if (model) *model = nullptr;
    if (!ctx || !model || !c) return VEZERR_NULL_ARG;
    if (*c != '(') return VezErrMsg(ctx, 256);
    uint32_t ch = x_skipPE(ctx, x_next(ctx));
    uint32_t rc = x_children(ctx, model, &ch, ent);
    if (!rc) *c = ch;
    return rc;
}

uint32_t VezParseMultiMixed(VezCtx *ctx, VezNode **model, VezEntity *ent)
{
    if (model) *model = nullptr;
    if (!ctx || !model) return VEZERR_NULL_ARG;
    uint32_t c = x_next(ctx);
    uint32_t rc = x_mixed(ctx, model, &c, ent);
    // The character after a model without its star is given back.
    if (!rc && c) VezParseMultiUnread(ctx);
    return rc;
}
