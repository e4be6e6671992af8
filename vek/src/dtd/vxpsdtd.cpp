// The document type declaration and the DTD subsets on the single-byte
// road: DOCTYPE, internal and external subsets, conditional sections,
// and the entity and notation declarations with their literals.  The
// attribute-list and element declarations are in vxpsdtdel.cpp.
//
// Characters are compared with the keyword set's delimiter bytes and
// class table, so every single-byte data encoding is read without
// conversion.
#include "vekdtdint.h"

#include <cstring>

namespace {

// Skips white space from c (plainly); the first other character.
uint32_t x_skip(VezCtx *ctx, uint32_t c)
{
    while (VezSdtdSpace(ctx, c)) c = VezParseNextChar(ctx);
    return c;
}

bool x_quote(const VezCtx *ctx, uint32_t c)
{
    return c && (c == VezSdtdDelim(ctx, VEK_DL_QUOT) || c == VezSdtdDelim(ctx, VEK_DL_APOS));
}

const char *x_kw(const VezCtx *ctx, VekKw k) { return VekKwS(ctx->xctx, k); }

// The innermost conditional section closed; an emptied stack is freed.
void x_popCond(VezCtx *ctx)
{
    VezCondBlock *b = static_cast<VezCondBlock *>(ctx->condStack->last);
    if (b) {
        VxpmListDelete(ctx->condStack, b);
        if (b->kind == 1 && ctx->ignoreDepth) ctx->ignoreDepth--;
        VezMemFree(ctx->mem, b);
    }
    if (!VxpmListCount(ctx->condStack)) {
        VxpmListFree(ctx, ctx->condStack, nullptr);
        ctx->condStack = nullptr;
    }
}

// A string kept beyond the current declaration: SAX mode builds strings
// in a scratch area that a processing instruction resets.
void *x_keepAlways(VezCtx *ctx, void *s)
{
    if (!s) return nullptr;
    return VezMemStr0(ctx->mem, static_cast<const char *>(s), strlen(static_cast<const char *>(s)));
}

// Attribute-list declarations of element types that no declaration
// names still give their defaults when the parse does not validate (as on
// the multi-byte road): each such type gets a declaration record of its
// own (content ANY, number 0, no declaration node) that takes the waiting
// definitions.  Run when the last part of the DTD has been read.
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
            VezHashAdd(ctx->dtd->elements, static_cast<const char *>(e->name), e);
        }
        VxpmListDelete(ctx->waitingAttrs, a);
        if (!e->attrs) e->attrs = VxpmListMake(ctx->mem);
        VxpmListAppend(e->attrs, a);
    }
}

// The body of a subset up to its terminator ("]" for the internal
// subset, character 0 for external DTD text).
uint32_t x_subset(VezCtx *ctx, bool internal, int32_t *event = nullptr)
{
    const uint32_t lt = VezSdtdDelim(ctx, VEK_DL_LT), excl = VezSdtdDelim(ctx, VEK_DL_EXCL);
    const uint32_t quest = VezSdtdDelim(ctx, VEK_DL_QUEST), minus = VezSdtdDelim(ctx, VEK_DL_MINUS);
    const uint32_t lbrack = VezSdtdDelim(ctx, VEK_DL_LBRACK), rbrack = VezSdtdDelim(ctx, VEK_DL_RBRACK);
    const uint32_t gt = VezSdtdDelim(ctx, VEK_DL_GT), percent = VezSdtdDelim(ctx, VEK_DL_PERCENT);
    const uint32_t term = internal ? rbrack : 0;
    for (;;) {
        VezNode *parent = ctx->doctype;
        uint32_t c = VezParsePERead(ctx);
        if (VezSdtdSpace(ctx, c)) continue;
        uint32_t rc = 0;
        if (c && c == lt) {
            VezEntity *start = ctx->curSource ? ctx->curSource->entity : nullptr;
            c = VezSdtdRead(ctx);
            if (c && c == quest) {
                rc = VezParsePI(ctx, parent);
                if (!rc && event) *event = ctx->evCur->event;
            } else if (c && c == excl) {
                c = VezSdtdRead(ctx);
                if (c && c == minus) {
                    rc = VezParseseCheckMinus(ctx);
                    if (!rc) rc = VezParseComment(ctx, parent);
                    if (!rc && event) *event = ctx->evCur->event;
                } else if (c && c == lbrack) {
                    rc = VezSdtdPEInMarkup(ctx) ? VezParseConditional(ctx) : VezErrMsg(ctx, 251);
                } else if (VezSdtdNameStart(ctx, c)) {
                    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ELEMENT), c)) {
                        rc = VezParseElementDecl(ctx);
                        if (event) *event = VEZ_EV_ELEMDECL;
                    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ATTLIST), c)) {
                        rc = VezParseAttrList(ctx);
                        if (event) *event = VEZ_EV_ATTLIST;
                    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ENTITY), c)) {
                        int added = 1;
                        rc = VezParseEntityDecl(ctx, &added);
                        if (event)
                            *event = !added ? 0
                                     : ctx->evLastEntity && (ctx->evLastEntity->kind & VEZ_ENT_UNPARSED) ? VEZ_EV_UENTITY
                                                                                                         : VEZ_EV_PENTITY;
                    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_NOTATION), c)) {
                        rc = VezParseNotationDecl(ctx);
                        if (event) *event = VEZ_EV_NOTATION;
                    } else {
                        void *word = nullptr;
                        rc = VezParseName(ctx, &word, &c);
                        if (!rc) rc = VezErrMsg(ctx, 208, word);
                    }
                    // XML 1.0: a declaration in a parameter entity's text
                    // ends there (and one outside does not end inside).
                    if (!rc && (ctx->curSource ? ctx->curSource->entity : nullptr) != start)
                        rc = VezErrMsg(ctx, 252);
                } else {
                    rc = VezErrMsg(ctx, 247);
                }
            } else {
                rc = VezErrMsg(ctx, 247);
            }
        } else if (c && c == percent) {
            // A reference right after the end of an included one.
            char name[256];
            rc = VezParseRefName(ctx, name, 0);
            if (!rc) rc = VxpmPERefToText(ctx, name, 0);
        } else if (c && c == rbrack && ctx->condStack) {
            // Only "]]>" may stand here: XML 1.0 has no stray "]" between
            // the declarations of a section.
            // The "]]>" is judged by the entity of its first "]".
            const VezEntity *open = static_cast<VezCondBlock *>(ctx->condStack->last)->entity;
            const VezEntity *close = ctx->curSource ? ctx->curSource->entity : nullptr;
            uint32_t c2 = VezParsePERead(ctx);
            if (c2 != rbrack) return VezErrMsg(ctx, internal ? 238 : 247);
            uint32_t c3 = VezParsePERead(ctx);
            if (!c3 || c3 != gt) return VezErrMsg(ctx, 247);
            if (uint32_t vc = VezCondNesting(ctx, open, close)) return vc;
            x_popCond(ctx);
            continue;
        } else if (c == term && (!internal || !ctx->curSource || !ctx->curSource->entity)) {
            // (A "]" in a parameter entity's text does not end the
            // internal subset.)
            return ctx->condStack ? VezErrMsg(ctx, 238) : 0;
        } else {
            rc = VezErrMsg(ctx, 247);
        }
        if (rc) return rc;
        // Pull mode: one item per step (a repeated entity makes none).
        if (event && *event) return 0;
    }
}

}  // namespace

// ---- Helpers shared with the attribute-list and element declarations ----------------

bool VezSdtdPEInMarkup(const VezCtx *ctx)
{
    // XML 1.0 allows parameter-entity references inside markup
    // declarations in external DTD text and in the text of external
    // parameter entities only; in the internal subset they may stand
    // between declarations.
    if (ctx->externalDtdText) return true;
    for (const VezInputSource *s = ctx->curSource; s; s = s->older)
        if (s->entity && (s->entity->kind & VEZ_ENT_EXTERNAL)) return true;
    return false;
}

uint32_t VezSdtdRead(VezCtx *ctx) { return VezSdtdPEInMarkup(ctx) ? VezParsePERead(ctx) : VezParseNextChar(ctx); }

uint32_t VezSdtdSkip(VezCtx *ctx, uint32_t c)
{
    while (VezSdtdSpace(ctx, c)) c = VezSdtdRead(ctx);
    return c;
}

void *VezSdtdKeep(VezCtx *ctx, void *s)
{
    if (!s || !(ctx->mem->mode & VEZ_MEM_SAX)) return s;
    return x_keepAlways(ctx, s);
}

// ---- Document type declaration ---------------------------------------------------------

uint32_t VezParseDocTypeDecl(VezCtx *ctx, VezDtd **dtd)
{
    if (dtd) *dtd = nullptr;
    if (!ctx) return VEZERR_NULL_ARG;
    uint32_t c = VezParseNextChar(ctx);
    if (!c || c != VezSdtdDelim(ctx, VEK_DL_LT)) {
        if (c) VezParseUnread(ctx);
        return 0;
    }
    c = VezParseNextChar(ctx);
    if (!c || c != VezSdtdDelim(ctx, VEK_DL_EXCL)) {
        if (c) VezParseUnread(ctx);
        VezParseUnread(ctx);
        return 0;
    }
    c = VezParseNextChar(ctx);
    if (!VezSdtdNameStart(ctx, c)) {
        // A comment, a CDATA section or anything else is the caller's.
        if (c) VezParseUnread(ctx);
        VezParseUnread(ctx);
        VezParseUnread(ctx);
        return 0;
    }
    if (!VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_DOCTYPE), c)) return VezErrMsg(ctx, 247);
    if (ctx->borrowedDtd) return VezErrMsg(ctx, 282);
    // The prolog is document text.  A stack or flag left over by a parse
    // that ended in an exception is gone with that parse.
    ctx->condStack = nullptr;
    ctx->ignoreDepth = 0;
    ctx->externalDtdText = 0;
    // XML 1.0 requires white space between the keyword and the name.
    c = VezParseNextChar(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 247);
    c = x_skip(ctx, c);
    void *name = nullptr;
    uint32_t rc = VezParseName(ctx, &name, &c);
    if (rc) return rc;
    c = x_skip(ctx, c);
    rc = VxpmDTDInit(ctx, nullptr, name);
    if (rc) return rc;

    void *sysId = nullptr, *pubId = nullptr;
    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_SYSTEM), c)) {
        c = VezParseNextChar(ctx);
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
        rc = VezParseSysID(ctx, &sysId, 0);
        if (rc) return rc;
        c = x_skip(ctx, VezParseNextChar(ctx));
    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_PUBLIC), c)) {
        // XML 1.0: the external identifier of a document type declaration
        // has its system literal after the public one, behind white space.
        rc = VezParsePubID(ctx, &pubId);
        if (rc) return rc;
        c = VezParseNextChar(ctx);
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
        c = x_skip(ctx, c);
        if (!x_quote(ctx, c)) return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
        rc = VezParseSysID(ctx, &sysId, c);
        if (rc) return rc;
        c = x_skip(ctx, VezParseNextChar(ctx));
    }
    sysId = x_keepAlways(ctx, sysId);
    pubId = x_keepAlways(ctx, pubId);
    const uint32_t lbrack = VezSdtdDelim(ctx, VEK_DL_LBRACK), gt = VezSdtdDelim(ctx, VEK_DL_GT);
    // Seen by the parser in the document's own encoding, read or skipped.
    if (c == lbrack) ctx->intSubsetSeen = 1;

    if (ctx->dtdInPlace && ctx->dtd) {
        // The DTD is in place already: this declaration's subsets are
        // passed over unread.
        if (dtd) *dtd = ctx->dtd;
        if (ctx->doctype) {
            ctx->doctype->decl = pubId;
            ctx->doctype->attrs = sysId;
        }
        if (c == lbrack) {
            void *text = nullptr;
            rc = VezParseUntil(ctx, 0, VezSdtdDelim(ctx, VEK_DL_RBRACK), gt, 0, &text);
            if (rc == 7 && ctx->err != 7) VezErrMsg(ctx, 7);
            return rc;
        }
        return c == gt ? 0 : VezErrMsg(ctx, 247);
    }
    if (dtd) *dtd = ctx->dtd;
    ctx->docPubId = pubId;
    ctx->docSysId = sysId;
    ctx->dtdInPlace = 1;
    bool external = sysId && ctx->validate;   // standalone too: its declarations are checked against it
    if (c == lbrack || external) {
        rc = VezParseAddDTDnode(ctx, ctx->dtd->name, 0);
        if (rc) return rc;
        if (ctx->doctype) {
            ctx->doctype->decl = pubId;
            ctx->doctype->attrs = sysId;
        }
    }
    if (c == lbrack && ctx->evMode && ctx->evCur) {
        // Pull mode: the subset is read one declaration per step.
        ctx->evCur->step = VEZ_STEP_INT_DTD;
        return 0;
    }
    if (c == lbrack) {
        rc = VezParseDTD(ctx, 1);
        if (rc) return rc;
        // XML 1.0 allows white space between "]" and ">".
        c = x_skip(ctx, VezParseNextChar(ctx));
    }
    // The input ending before the ">" is 7, as where it ends in the name.
    if (c != gt) return VezErrMsg(ctx, c ? 247 : 7);
    if (external) {
        rc = VezParseDTDExternal(ctx);
        if (rc) return rc;
        // Pull mode with the external subset opened: its declarations are
        // the next steps' events.
        if (ctx->evMode && ctx->evCur && ctx->evCur->step == VEZ_STEP_EXT_DTD) return 0;
    }
    x_undeclaredDefaults(ctx);
    return VxpmDTDEnd(ctx);
}

uint32_t VezParseDTDExternal(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    const char *sys = static_cast<const char *>(ctx->docSysId);
    if (!sys) return 0;
    if (!sys[0]) ctx->docSysIdUtf8[0] = '\0';
    else if (!XmlD2B(x, ctx->docSysIdUtf8, sizeof ctx->docSysIdUtf8, sys, x->utf8Lid))
        return VezErrMsg(ctx, VEZERR_TOO_LONG, "SystemID-UTF8", 2048u);
    VezInputSource *below = ctx->topSource;
    uint32_t rc = VxpbufPushRI(ctx, ctx->docSysIdUtf8, nullptr, nullptr, nullptr, VEZ_TD_DTD, 0, 2);
    if (rc == 229) {
        // Present and empty: the source that gave nothing goes at once,
        // and the document goes on.
        if (ctx->topSource != below) VxpbufPop(ctx);
        return 0;
    }
    if (rc) return rc;
    // The push has read the subset's text declaration already; reading
    // for one again would take a subset that holds nothing else past its
    // end, into the document.
    ctx->externalDtdText = 1;
    if (ctx->evMode && ctx->evCur) {
        // Pull mode: the subset is read one declaration per step; the
        // step that meets its end finishes the DTD.
        ctx->condStack = nullptr;
        ctx->ignoreDepth = 0;
        ctx->evCur->step = VEZ_STEP_EXT_DTD;
        return 0;
    }
    rc = VezParseDTD(ctx, 0);
    ctx->externalDtdText = 0;
    ctx->subsetEnded = 0;   // what follows is the document's
    return rc;
}

// ---- Subsets and conditional sections ------------------------------------------------

uint32_t VezParseDTD(VezCtx *ctx, int internal)
{
    if (!ctx) return VEZERR_NULL_ARG;
    // A DTD read as a source of its own (the DTD-only parse sets the
    // external-DTD-text flag) is external DTD text whatever it is called
    // with.
    bool inner = internal && !ctx->externalDtdText;
    if (inner) return x_subset(ctx, true);
    uint8_t saved = ctx->externalDtdText;
    ctx->externalDtdText = 1;
    ctx->condStack = nullptr;
    ctx->ignoreDepth = 0;
    uint32_t rc = x_subset(ctx, false);
    ctx->externalDtdText = saved;
    // Sections left open by an error end with the subset.
    while (ctx->condStack) x_popCond(ctx);
    // External text is the last part of a DTD that is read.
    if (!rc) x_undeclaredDefaults(ctx);
    return rc;
}

// Pull mode, end of the DTD: defaults of attribute lists whose element
// was never declared.
void VezParseEvSbDTDDone(VezCtx *ctx) { x_undeclaredDefaults(ctx); }

// Pull mode: the next item of the internal subset; *event its event, 0
// when the subset's "]" was read.
uint32_t VezParseEvSbSubsetItem(VezCtx *ctx, int32_t *event)
{
    *event = 0;
    return x_subset(ctx, true, event);
}

// Pull mode: the next item of the external subset; *event its event, 0
// when the subset's end was read.
uint32_t VezParseEvSbExtSubsetItem(VezCtx *ctx, int32_t *event)
{
    *event = 0;
    return x_subset(ctx, false, event);
}

uint32_t VezParseConditional(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezEntity *open = ctx->curSource ? ctx->curSource->entity : nullptr;
    uint32_t c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    int32_t kind;
    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_INCLUDE), c)) kind = 2;
    else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_IGNORE), c)) kind = 1;
    else return VezErrMsg(ctx, 237);
    c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    if (c != VezSdtdDelim(ctx, VEK_DL_LBRACK)) return VezErrMsg(ctx, 207, static_cast<unsigned>('['));
    if (uint32_t vc = VezCondNesting(ctx, open, ctx->curSource ? ctx->curSource->entity : nullptr)) return vc;
    if (kind == 1) {
        uint32_t rc = VezParseIgnore(ctx);
        return rc ? rc : VezCondNesting(ctx, open, ctx->curSource ? ctx->curSource->entity : nullptr);
    }
    uint32_t rc = VezParsePushConditional(ctx, 2);
    if (!rc) static_cast<VezCondBlock *>(ctx->condStack->last)->entity = open;
    return rc;
}

uint32_t VezParseIgnore(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    const uint32_t lt = VezSdtdDelim(ctx, VEK_DL_LT), excl = VezSdtdDelim(ctx, VEK_DL_EXCL);
    const uint32_t lbrack = VezSdtdDelim(ctx, VEK_DL_LBRACK), rbrack = VezSdtdDelim(ctx, VEK_DL_RBRACK);
    const uint32_t gt = VezSdtdDelim(ctx, VEK_DL_GT);
    // Every "<![" opens and every "]]>" closes, also where one begins
    // inside a partial match: "]]]>" closes the section as XML 1.0 has it.
    uint64_t depth = 1;
    uint32_t c = VezParseNextChar(ctx);
    for (;;) {
        if (c == 0) return VezErrMsg(ctx, 7);
        if (c == lt) {
            c = VezParseNextChar(ctx);
            if (c != excl) continue;
            c = VezParseNextChar(ctx);
            if (c != lbrack) continue;
            ++depth;
        } else if (c == rbrack) {
            c = VezParseNextChar(ctx);
            if (c != rbrack) continue;
            do c = VezParseNextChar(ctx);
            while (c == rbrack);
            if (c != gt) continue;
            if (--depth == 0) return 0;
        }
        c = VezParseNextChar(ctx);
    }
}

// ---- Entity and notation declarations ------------------------------------------------

uint32_t VezParseEntityDecl(VezCtx *ctx, int *added)
{
    if (added) *added = 0;
    if (!ctx) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    uint32_t c = VezParseNextChar(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skip(ctx, c);
    void *name = nullptr, *value = nullptr, *sysId = nullptr, *pubId = nullptr, *notation = nullptr;
    const pdnlLid *cs = nullptr;
    uint32_t kind, rc;
    if (c == VezSdtdDelim(ctx, VEK_DL_PERCENT)) {
        c = VezParseNextChar(ctx);
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        c = x_skip(ctx, c);
        if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
        rc = VezParseName(ctx, &name, &c);
        if (rc) return rc;
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        c = x_skip(ctx, c);
        if (x_quote(ctx, c)) {
            rc = VezParseEntityValue(ctx, c, 1, &value);
            kind = VEZ_ENT_INTERNAL | VEZ_ENT_PARAMETER;
            cs = x->dataLid;
        } else if (VezSdtdNameStart(ctx, c)) {
            rc = VezParseExternalID(ctx, &sysId, &pubId, c);
            kind = VEZ_ENT_EXTERNAL | VEZ_ENT_PARAMETER;
        } else {
            return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        }
        if (rc) return rc;
        c = VezParseNextChar(ctx);
    } else {
        if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
        rc = VezParseName(ctx, &name, &c);
        if (rc) return rc;
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        c = x_skip(ctx, c);
        if (x_quote(ctx, c)) {
            rc = VezParseEntityValue(ctx, c, 0, &value);
            if (rc) return rc;
            kind = VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL;
            cs = x->dataLid;
            c = VezParseNextChar(ctx);
        } else if (VezSdtdNameStart(ctx, c)) {
            rc = VezParseExternalID(ctx, &sysId, &pubId, c);
            if (rc) return rc;
            kind = VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL;
            c = VezParseNextChar(ctx);
            if (VezSdtdSpace(ctx, c)) {
                c = x_skip(ctx, c);
                if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_NDATA), c)) {
                    c = VezParseNextChar(ctx);
                    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
                    c = x_skip(ctx, c);
                    if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
                    rc = VezParseDTDName(ctx, &notation, &c);
                    if (rc) return rc;
                }
            } else if (c != VezSdtdDelim(ctx, VEK_DL_GT)) {
                return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
            }
        } else {
            return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
        }
    }
    c = x_skip(ctx, c);
    if (c != VezSdtdDelim(ctx, VEK_DL_GT)) return VezErrMsg(ctx, 248, static_cast<unsigned>(c));
    if (ctx->ignoreDepth) return 0;
    uint32_t rc2 = VxpmAddEntity(ctx, name, kind, value, sysId, pubId, notation, cs, added);
    if (!rc2 && ctx->evMode && (!added || *added)) {
        ctx->evEntIsGen = (kind & VEZ_ENT_PARAMETER) ? 0 : 1;
        ctx->evLastEntity = VxpmFindEntity(ctx, name, ctx->evEntIsGen ? 0 : 1);
    }
    return rc2;
}

uint32_t VezParseExternalID(VezCtx *ctx, void **sysId, void **pubId, uint32_t first)
{
    if (!ctx || !sysId || !pubId) return VEZERR_NULL_ARG;
    *sysId = *pubId = nullptr;
    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_SYSTEM), first)) {
        // Missing white space is 210 (a space expected), as on the
        // multi-byte road.
        uint32_t c = VezParseNextChar(ctx);
        if (!VezSdtdSpace(ctx, c))
            return VezErrMsg(ctx, 210, static_cast<unsigned>(VezSdtdDelim(ctx, VEK_DL_SPACE)), c);
        return VezParseSysID(ctx, sysId, 0);
    }
    if (!VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_PUBLIC), first)) return VezErrMsg(ctx, 249);
    uint32_t rc = VezParsePubID(ctx, pubId);
    if (rc) return rc;
    uint32_t c = VezParseNextChar(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(VezSdtdDelim(ctx, VEK_DL_SPACE)), c);
    c = x_skip(ctx, c);
    if (!x_quote(ctx, c)) return VezErrMsg(ctx, 246, static_cast<unsigned>(c));
    return VezParseSysID(ctx, sysId, c);
}

uint32_t VezParseSysID(VezCtx *ctx, void **sysId, uint32_t quote)
{
    if (!ctx || !sysId) return VEZERR_NULL_ARG;
    *sysId = nullptr;
    if (!quote) {
        uint32_t c = x_skip(ctx, VezParseNextChar(ctx));
        if (!x_quote(ctx, c))
            return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(c));
        quote = c;
    }
    VezMemCtx *m = ctx->mem;
    uint32_t rc = VezMemStrStart(m);
    if (rc) return rc;
    for (uint32_t c; (c = VezParseNextChar(ctx)) != 0 && c != quote;) VezMemStrPutc(m, static_cast<uint8_t>(c));
    *sysId = VezMemStrEnd(m, 0);
    return 0;
}

uint32_t VezParsePubID(VezCtx *ctx, void **pubId)
{
    if (!ctx || !pubId) return VEZERR_NULL_ARG;
    *pubId = nullptr;
    uint32_t c = VezParseNextChar(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = x_skip(ctx, c);
    if (!x_quote(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(c));
    const uint32_t quote = c, cr = VezSdtdDelim(ctx, VEK_DL_CR);
    const uint8_t *cls = ctx->xctx->kw->cls;
    VezMemCtx *m = ctx->mem;
    uint32_t rc = VezMemStrStart(m);
    if (rc) return rc;
    for (;;) {
        c = VezParseNextChar(ctx);
        if (c && c == quote) break;
        if (c == 0 || c > 255 || !((cls[c] & 0x8A) || c == cr)) {
            VezMemStrAbort(m);
            uint32_t k = c < 256 ? cls[c] : 0;
            return VezErrMsg(ctx, 236, static_cast<unsigned>(c), static_cast<unsigned>(c), static_cast<unsigned>(k));
        }
        VezMemStrPutc(m, static_cast<uint8_t>(c));
    }
    *pubId = VezMemStrEnd(m, 0);
    return 0;
}

uint32_t VezParseEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **value)
{
    if (!ctx || !value) return VEZERR_NULL_ARG;
    *value = nullptr;
    const VezInputSource *src = ctx->curSource;
    const uint32_t seq = src ? src->sequence : 0;
    const uint32_t amp = VezSdtdDelim(ctx, VEK_DL_AMP), percent = VezSdtdDelim(ctx, VEK_DL_PERCENT);
    const uint8_t blank = VezSdtdDelim(ctx, VEK_DL_SPACE);
    VezMemCtx *m = ctx->mem;
    uint32_t rc = VezMemStrStart(m);
    if (rc) return rc;
    if (pe) VezMemStrPutc(m, blank);
    for (;;) {
        uint32_t c = VezParseNextChar(ctx);
        if (c == 0) {
            VezMemStrAbort(m);
            return VezErrMsg(ctx, 277);
        }
        // A quote inside included parameter-entity text is text.
        if (c == quote && ctx->curSource == src && (!src || src->sequence == seq)) break;
        if (c == amp) {
            rc = VezParseEntityValueRef(ctx, c);
        } else if (c == percent) {
            rc = VezSdtdPEInMarkup(ctx) ? VezParseEntityValueRef(ctx, c) : VezErrMsg(ctx, 232);
        } else {
            VezMemStrPutc(m, static_cast<uint8_t>(c));
        }
        if (rc) {
            VezMemStrAbort(m);
            return rc;
        }
    }
    if (pe) VezMemStrPutc(m, blank);
    *value = VezMemStrEnd(m, 0);
    return 0;
}

uint32_t VezParseEntityValueRef(VezCtx *ctx, uint32_t c)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezMemCtx *m = ctx->mem;
    uint32_t d = VezParseNextChar(ctx);
    if (d == 0) return VezErrMsg(ctx, 241);
    const uint32_t semi = VezSdtdDelim(ctx, VEK_DL_SEMI);
    if (c == VezSdtdDelim(ctx, VEK_DL_AMP)) {
        if (d == VezSdtdDelim(ctx, VEK_DL_HASH)) {
            // Character references are replaced when the entity is declared.
            uint32_t ch = 0;
            uint32_t rc = VezParseCharEncoding(ctx, &ch);
            if (rc) return rc;
            if (ch) VezMemStrPutc(m, static_cast<uint8_t>(ch));
            return 0;
        }
        if (!VezSdtdNameStart(ctx, d)) return VezErrMsg(ctx, 242);
        // General-entity references are kept for expansion at use.
        VezMemStrPutc(m, static_cast<uint8_t>(c));
        VezMemStrPutc(m, static_cast<uint8_t>(d));
        uint32_t e;
        while ((e = VezParseNextChar(ctx)) != 0 && VezSdtdNameChar(ctx, e)) VezMemStrPutc(m, static_cast<uint8_t>(e));
        if (e != semi) return VezErrMsg(ctx, 241, static_cast<unsigned>(';'));
        VezMemStrPutc(m, static_cast<uint8_t>(e));
        return 0;
    }
    if (!VezSdtdNameStart(ctx, d)) return VezErrMsg(ctx, 232);
    char name[256];
    uint32_t rc = VezParseRefName(ctx, name, d);
    if (rc) return rc;
    return VxpmPERefToText(ctx, name, 0);
}

uint32_t VezParseNotationDecl(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    // XML 1.0 wants white space after the keyword and after the name.
    uint32_t c = VezParseNextChar(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    c = x_skip(ctx, c);
    if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
    void *name = nullptr, *pubId = nullptr, *sysId = nullptr;
    uint32_t rc = VezParseDTDName(ctx, &name, &c);
    if (rc) return rc;
    name = x_keepAlways(ctx, name);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c));
    c = x_skip(ctx, c);
    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_PUBLIC), c)) {
        rc = VezParsePubID(ctx, &pubId);
        if (rc) return rc;
        pubId = x_keepAlways(ctx, pubId);
        c = VezParseNextChar(ctx);
        bool spaced = VezSdtdSpace(ctx, c);
        c = x_skip(ctx, c);
        if (x_quote(ctx, c)) {
            if (!spaced) return VezErrMsg(ctx, 259, static_cast<unsigned>(c), static_cast<unsigned>('>'));
            rc = VezParseSysID(ctx, &sysId, c);
            if (rc) return rc;
            c = VezParseNextChar(ctx);
        }
    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_SYSTEM), c)) {
        c = VezParseNextChar(ctx);
        if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c), static_cast<unsigned>('>'));
        rc = VezParseSysID(ctx, &sysId, 0);
        if (rc) return rc;
        c = VezParseNextChar(ctx);
    } else {
        return VezErrMsg(ctx, 259);
    }
    c = x_skip(ctx, c);
    if (c != VezSdtdDelim(ctx, VEK_DL_GT)) return VezErrMsg(ctx, 259, static_cast<unsigned>(c), static_cast<unsigned>('>'));
    if (ctx->ignoreDepth) return 0;
    // The notation keeps the literals: SAX mode builds them in scratch
    // memory that a processing instruction resets.
    return VezParseAddNotation(ctx, name, pubId, x_keepAlways(ctx, sysId));
}
