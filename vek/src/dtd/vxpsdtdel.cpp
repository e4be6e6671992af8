// Attribute-list and element declarations on the single-byte road: the
// attribute types and default declarations, and the content models with
// their content-particle trees (left-deep binary groups, modifiers around
// the particle before them, mixed models as a star over a choice chain).
#include "vekdtdint.h"

#include <cstring>

namespace {

// Works on a character already read: a c that is not white space comes straight back and nothing
// more is consumed.
uint32_t x_skip(VezCtx *ctx, uint32_t c)
{
    while (VezSdtdSpace(ctx, c)) c = VezParseNextChar(ctx);
    return c;
}

bool x_quote(const VezCtx *ctx, uint32_t c)
{
    // A zero character never counts as a quote, whatever the delimiter table holds; x_modifier
    // below has the same guard.
    return c && (c == VezSdtdDelim(ctx, VEK_DL_QUOT) || c == VezSdtdDelim(ctx, VEK_DL_APOS));
}

bool x_modifier(const VezCtx *ctx, uint32_t c)
{
    return c && (c == VezSdtdDelim(ctx, VEK_DL_QUEST) || c == VezSdtdDelim(ctx, VEK_DL_STAR) ||
                 c == VezSdtdDelim(ctx, VEK_DL_PLUS));
}

const char *x_kw(const VezCtx *ctx, VekKw k) { return VekKwS(ctx->xctx, k); }

VezEntity *x_entity(const VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

bool x_same(const void *a, const void *b)
{
    // Two null names do not count as equal, so a missing name never matches anything.
    return a && b && strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// A content particle of the given kind with its zeroed operand record.
VezNode *x_particle(VezCtx *ctx, uint8_t type, void *name)
{
    VezNode *n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = type;
    // The node must not claim its name: VezParseMixed passes a shared keyword string here, and
    // connector and modifier nodes pass null.
    n->flags = static_cast<uint16_t>(n->flags & ~VEZ_NF_OWN_NAME);
    n->name = name;
    n->line = ctx->line;
    // Line and location are those of the moment the node is built, which for a named particle is
    // after its name has been read.
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    n->decl = VezMemAlloc(ctx->mem, VEZ_MT(CPARTICLE), 1, 1);
    return n;
}

VezContentParticle *x_cp(VezNode *n) { return static_cast<VezContentParticle *>(n->decl); }

// A name particle from its first character (already checked); *c the
// character after the name.
uint32_t x_nameParticle(VezCtx *ctx, VezNode **p, uint32_t *c)
{
    void *name = nullptr;
    uint32_t rc = VezParseDTDName(ctx, &name, c);
    // On failure *p keeps the value the caller gave it, so callers start from null and test the
    // return code first.
    if (rc) return rc;
    *p = x_particle(ctx, VEZ_CPELEM, VezSdtdKeep(ctx, name));
    return 0;
}

// The tokens of an enumeration (names when names is set) up to ")".
uint32_t x_tokens(VezCtx *ctx, VezList **values, bool names)
{
    *values = VxpmListMake(ctx->mem);
    const uint32_t bar = VezSdtdDelim(ctx, VEK_DL_BAR), rparen = VezSdtdDelim(ctx, VEK_DL_RPAREN);
    for (;;) {
        uint32_t c = x_skip(ctx, VezParseNextChar(ctx));
        // Enumeration tokens may start with any name character, so (1|2) passes, while notation
        // names need a name start. An empty list "()" or a trailing bar as in "(a|)" fails here,
        // because ")" is neither.
        if (names ? !VezSdtdNameStart(ctx, c) : !VezSdtdNameChar(ctx, c)) return VezParseCharError(ctx, c);
        void *token = nullptr;
        uint32_t rc = VezParseDTDName(ctx, &token, &c);
        if (rc) return rc;
        // Inside an ignored section the tokens are still checked for syntax, but the list stays
        // empty.
        if (!ctx->ignoreDepth) {
            const char *t = static_cast<const char *>(token);
            VxpmListAppendObject(*values, VezMemStr0(ctx->mem, t, strlen(t)));
        }
        c = x_skip(ctx, c);
        if (c == rparen) return 0;
        if (c != bar) return VezErrMsg(ctx, 210, static_cast<unsigned>('|'), static_cast<unsigned>(c));
    }
}

// The definitions of an attribute-list declaration go to their element,
// or, while it is not declared, to the pending definitions.
void x_attach(VezCtx *ctx, VezElementDecl *decl, VezList **list)
{
    // Runs at the end of VezParseAttrList on success and on failure alike, so definitions read
    // before an error are kept too.
    if (ctx->ignoreDepth || !*list) return;
    if (decl) {
        decl->attrs = *list;
        return;
    }
    if (!VxpmListCount(*list)) return;
    // The first pending list is taken over whole and later ones are joined to it. The caller's
    // pointer is then cleared, because the definitions now belong to the pending list.
    if (!ctx->waitingAttrs) {
        ctx->waitingAttrs = *list;
    } else {
        VxpmListJoin2(ctx->waitingAttrs, *list);
    }
    *list = nullptr;
}

// A definition of the same attribute for the same undeclared element in
// an earlier attribute-list declaration binds.
bool x_pendingDup(VezCtx *ctx, const void *element, const void *name)
{
    // The definitions of the declaration being parsed join waitingAttrs only in x_attach, so this
    // search sees earlier declarations only. If two declarations for an undeclared element e both
    // define a, the second a is parsed and then dropped.
    if (!ctx->waitingAttrs) return false;
    for (VezAttrDecl *a = static_cast<VezAttrDecl *>(ctx->waitingAttrs->first); a; a = a->next)
        if (x_same(a->element, element) && x_same(a->name, name)) return true;
    return false;
}

}  // namespace

// ---- Attribute-list declarations --------------------------------------------------------

uint32_t VezParseAttrList(VezCtx *ctx)
{
    // Parses from the character after the keyword through the closing ">". Errors before the loop
    // return at once; errors inside it break out, so that x_attach still runs.
    if (!ctx) return VEZERR_NULL_ARG;
    // XML 1.0 wants white space after the keyword and in front of every
    // definition.
    uint32_t c = VezSdtdRead(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = VezSdtdSkip(ctx, c);
    if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
    void *element = nullptr;
    uint32_t rc = VezParseDTDName(ctx, &element, &c);
    if (rc) return rc;
    element = VezSdtdKeep(ctx, element);
    // In an ignored section no element is looked up, so decl and list stay null and nothing parsed
    // below is stored.
    VezElementDecl *decl = ctx->ignoreDepth ? nullptr : VxpmFindElement(ctx, element);
    // An element that already has attributes lends its list as the starting point, so new
    // definitions extend it instead of replacing it.
    VezList *list = decl ? decl->attrs : nullptr;
    const uint32_t gt = VezSdtdDelim(ctx, VEK_DL_GT), lparen = VezSdtdDelim(ctx, VEK_DL_LPAREN);
    for (;;) {
        // Noted before the skip loses it: a definition needs white space in front, but ">" may
        // follow the previous one directly.
        bool spaced = VezSdtdSpace(ctx, c);
        c = VezSdtdSkip(ctx, c);
        if (c == gt) break;
        if (!spaced) {
            rc = VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
            break;
        }
        // XML 1.0 wants a Name here like everywhere else.
        if (!VezSdtdNameStart(ctx, c)) {
            rc = VezParseCharError(ctx, c);
            break;
        }
        void *name = nullptr;
        rc = VezParseDTDName(ctx, &name, &c);
        if (rc) break;
        name = VezSdtdKeep(ctx, name);
        if (!VezSdtdSpace(ctx, c)) {
            rc = VezErrMsg(ctx, 250);
            break;
        }
        c = VezSdtdSkip(ctx, c);
        uint32_t type;
        VezList *values = nullptr;
        // The type number chosen here goes unchanged to VxpmAddAttrDecl. Only type 1 (enumeration)
        // and type 7 (notation) fill values; for the others it stays null.
        if (c == lparen) {
            type = 1;
            rc = VezParseAttrEnum(ctx, &values);
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_CDATA), c)) {
            // IDREFS is tried before IDREF and IDREF before ID, as NMTOKENS is before NMTOKEN: the
            // shorter word begins the longer one. If ID matched the start of IDREF, the white
            // space check after the type would meet "R" and fail. Keep the longer word first.
            type = 0;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_IDREFS), c)) {
            type = 4;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_IDREF), c)) {
            type = 3;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ID), c)) {
            type = 2;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ENTITY), c)) {
            type = 5;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ENTITIES), c)) {
            type = 6;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_NMTOKENS), c)) {
            type = 9;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_NMTOKEN), c)) {
            type = 8;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_NOTATION), c)) {
            type = 7;
            c = VezSdtdRead(ctx);
            if (!VezSdtdSpace(ctx, c)) {
                rc = VezErrMsg(ctx, 250);
                break;
            }
            c = VezSdtdSkip(ctx, c);
            if (c != lparen) {
                rc = VezErrMsg(ctx, 210, static_cast<unsigned>('('), static_cast<unsigned>(c));
                break;
            }
            rc = VezParseAttrNotation(ctx, &values);
        } else {
            // The unknown word is read only so that the error can quote it.
            void *word = nullptr;
            rc = VezParseName(ctx, &word, &c);
            if (!rc) rc = VezErrMsg(ctx, 239, word);
            break;
        }
        if (rc) break;
        c = VezSdtdRead(ctx);
        if (!VezSdtdSpace(ctx, c)) {
            rc = VezErrMsg(ctx, 250);
            break;
        }
        c = VezSdtdSkip(ctx, c);
        int kind = -1;
        void *value = nullptr;
        // c holds the first character of the default on entry and the character after it on
        // return, which the top of the loop then tests for white space or ">". Every type but
        // CDATA asks for normalisation of the value.
        rc = VezParseAttrDefault(ctx, &kind, &value, &c, type != 0);
        if (rc) break;
        // A declared element always takes the definition to VxpmAddAttrDecl; only for an
        // undeclared one is it checked against the pending definitions.
        if (!ctx->ignoreDepth && (decl || !x_pendingDup(ctx, element, name))) {
            rc = VxpmAddAttrDecl(ctx, &list, element, name, type, values, static_cast<uint32_t>(kind), value);
            // Stored after every addition, even a failed one, so the element never lags behind the
            // list being built.
            if (decl && list) decl->attrs = list;
            if (rc) break;
        }
    }
    x_attach(ctx, decl, &list);
    // For an undeclared element, or in an ignored section, both event fields become null, so they
    // do not keep pointing at an earlier declaration.
    if (!rc && ctx->evMode) {
        ctx->evLastAttList = decl;
        ctx->evLastAttrs = decl ? decl->attrs : nullptr;
    }
    return rc;
}

uint32_t VezParseAttrEnum(VezCtx *ctx, VezList **values)
{
    if (!ctx || !values) return VEZERR_NULL_ARG;
    return x_tokens(ctx, values, false);
}

uint32_t VezParseAttrNotation(VezCtx *ctx, VezList **values)
{
    if (!ctx || !values) return VEZERR_NULL_ARG;
    return x_tokens(ctx, values, true);
}

uint32_t VezParseAttrDefault(VezCtx *ctx, int *kind, void **value, uint32_t *c, int normalise)
{
    // The kinds are 0 for a plain default, 1 for #REQUIRED, 2 for #IMPLIED and 3 for #FIXED; value
    // stays null for 1 and 2. For #FIXED "x" the kind is 3, value comes from the quoted literal
    // and *c is the character after the closing quote.
    if (!ctx || !kind || !value || !c) return VEZERR_NULL_ARG;
    *value = nullptr;
    // A zero *c means that the caller has not read the first character yet.
    uint32_t ch = *c ? *c : VezSdtdRead(ctx);
    uint32_t rc = 0;
    if (ch == VezSdtdDelim(ctx, VEK_DL_HASH)) {
        // The "#" is already consumed and nothing after it has been read, hence 0 as the current
        // character.
        if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_REQUIRED), 0)) {
            *kind = 1;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_IMPLIED), 0)) {
            *kind = 2;
        } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_FIXED), 0)) {
            // #FIXED must be followed by white space and then a quoted value.
            ch = VezParseNextChar(ctx);
            if (!VezSdtdSpace(ctx, ch))
                return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(ch));
            ch = x_skip(ctx, ch);
            if (!x_quote(ctx, ch))
                return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(ch));
            rc = VezParseAttrValue(ctx, ch, value, normalise, nullptr);
            if (rc) return rc;
            *kind = 3;
        } else {
            return VezErrMsg(ctx, 211);
        }
        ch = VezSdtdRead(ctx);
    } else if (x_quote(ctx, ch)) {
        rc = VezParseAttrValue(ctx, ch, value, normalise, nullptr);
        if (rc) return rc;
        *kind = 0;
        ch = VezSdtdRead(ctx);
    } else {
        // XML 1.0 requires a default declaration; a definition that ends
        // without one would leave its default kind undefined.
        return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(ch));
    }
    *c = ch;
    return 0;
}

// ---- Element declarations and content models ----------------------------------------

uint32_t VezParseElementDecl(VezCtx *ctx)
{
    // The content kinds are 0 for EMPTY, 1 for ANY, 2 for mixed and 3 for element content; model
    // stays null for the first two.
    if (!ctx) return VEZERR_NULL_ARG;
    // Remembered so that the closing ">" can be required to come from the same entity as the start
    // of the declaration.
    VezEntity *declEntity = x_entity(ctx);
    uint32_t c = VezSdtdRead(ctx);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 210, static_cast<unsigned>(' '), static_cast<unsigned>(c));
    c = VezSdtdSkip(ctx, c);
    // XML 1.0 wants a Name here like everywhere else.
    if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
    void *name = nullptr;
    uint32_t rc = VezParseDTDName(ctx, &name, &c);
    if (rc) return rc;
    name = VezSdtdKeep(ctx, name);
    if (!VezSdtdSpace(ctx, c)) return VezErrMsg(ctx, 256);
    c = VezSdtdSkip(ctx, c);
    uint32_t kind;
    VezNode *model = nullptr;
    const uint32_t lparen = VezSdtdDelim(ctx, VEK_DL_LPAREN);
    if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_EMPTY), c)) {
        kind = 0;
        c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    } else if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_ANY), c)) {
        kind = 1;
        c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    } else {
        if (c != lparen) return VezErrMsg(ctx, 256);
        // Taken while "(" is the current character, because reading on can change the current
        // source. The matching ")" must come from this entity.
        VezEntity *groupEntity = x_entity(ctx);
        c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
        // Every content model starts counting its nesting depth from zero.
        ctx->cpDepth = 0;
        if (VezParseBoiler(ctx, x_kw(ctx, VEK_KW_P_PCDATA), c)) {
            rc = VezParseMixed(ctx, &model, groupEntity);
            if (rc) return rc;
            kind = 2;
            c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
        } else {
            // VezParseChoiceSequence expects "(" as the current character and reads what follows
            // itself, so the character read ahead goes back and c is set to "(" again.
            if (c) VezParseUnread(ctx);
            c = lparen;
            rc = VezParseChildren(ctx, &model, &c, groupEntity);
            if (rc) return rc;
            kind = 3;
            c = x_skip(ctx, c);
        }
    }
    if (c != VezSdtdDelim(ctx, VEK_DL_GT))
        return VezErrMsg(ctx, 210, static_cast<unsigned>('>'), static_cast<unsigned>(c));
    if (x_entity(ctx) != declEntity) return VezErrMsg(ctx, 252);
    // An ignored declaration is checked to its end but never added.
    if (ctx->ignoreDepth) return 0;
    uint32_t added = VxpmAddElement(ctx, name, kind, model);
    // Looked up again by name because VxpmAddElement returns only a status.
    if (!added && ctx->evMode) ctx->evLastElemDecl = VxpmFindElement(ctx, name);
    return added;
}

uint32_t VezParseChildren(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *ent)
{
    // On entry *c must be "(". On return it is the character right after the group and its
    // modifier, with white space not skipped.
    if (!ctx || !model || !c) return VEZERR_NULL_ARG;
    *model = nullptr;
    VezNode *group = nullptr;
    uint32_t rc = VezParseChoiceSequence(ctx, &group, c, ent);
    if (rc) return rc;
    // The modifier has to touch the ")": in "(a) *" the space is seen here, no modifier is taken,
    // and the caller then fails on "*" where it wants ">".
    if (x_modifier(ctx, *c)) {
        group = VezParseModifier(ctx, *c, group);
        *c = VezParseNextChar(ctx);
    }
    *model = group;
    return 0;
}

uint32_t VezParseChoiceSequence(VezCtx *ctx, VezNode **group, uint32_t *c, VezEntity *ent)
{
    if (!ctx || !group || !c) return VEZERR_NULL_ARG;
    *group = nullptr;
    // Builds the tree for one group and leaves *c just after its ")". For (a,b,c) the first comma
    // gives SEQ(a,b) and the second SEQ(SEQ(a,b),c). A group with one particle, (a), returns that
    // particle with no node for the parentheses.
    if (*c != VezSdtdDelim(ctx, VEK_DL_LPAREN)) return VezErrMsg(ctx, 256);
    // Each level is one more frame of this function: deeper groups are
    // refused rather than risk the machine stack.
    if (ctx->cpDepth >= VEZ_CP_MAX_DEPTH) return VezErrMsg(ctx, 256);
    // Paired with the decrement after the loop, which error paths reach too; a return between the
    // two would leave the depth too high. ((a)) counts two levels.
    ctx->cpDepth++;
    const uint32_t comma = VezSdtdDelim(ctx, VEK_DL_COMMA), bar = VezSdtdDelim(ctx, VEK_DL_BAR);
    const uint32_t lparen = VezSdtdDelim(ctx, VEK_DL_LPAREN);
    uint32_t ch = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    VezNode *tree = nullptr;
    uint32_t rc = VezParseCP(ctx, &tree, &ch);
    // Zero until the first "," or "|" is seen. After that every connector in this group must be
    // the same, so (a,b|c) fails at the bar, while (a,(b|c)) passes because the inner group has
    // its own connector.
    uint32_t connector = 0;
    while (!rc) {
        ch = x_skip(ctx, ch);
        if (!ch || (ch != comma && ch != bar)) break;
        if (connector && connector != ch) {
            rc = VezErrMsg(ctx, 256);
            break;
        }
        connector = ch;
        // What has been read so far becomes the first operand of the new node, which is then the
        // root; the second operand is filled in once its particle has been parsed.
        VezNode *n = x_particle(ctx, ch == comma ? VEZ_CPSEQ : VEZ_CPCHOICE, nullptr);
        x_cp(n)->first = tree;
        tree->parent = n;
        tree = n;
        ch = VezSdtdSkip(ctx, VezSdtdRead(ctx));
        VezNode *p = nullptr;
        // The entity is evaluated while "(" is current, so the nested group must close in the
        // entity where it opened.
        if (ch == lparen) rc = VezParseChoiceSequence(ctx, &p, &ch, x_entity(ctx));
        else if (VezSdtdNameStart(ctx, ch)) rc = x_nameParticle(ctx, &p, &ch);
        else rc = VezErrMsg(ctx, 256);
        if (rc) break;
        // The modifier wraps only the particle just read: (a,b?) becomes SEQ(a,OPT(b)), not
        // OPT(SEQ(a,b)).
        if (x_modifier(ctx, ch)) {
            p = VezParseModifier(ctx, ch, p);
            ch = VezParseNextChar(ctx);
        }
        x_cp(n)->second = p;
        p->parent = n;
    }
    ctx->cpDepth--;
    if (rc) return rc;
    if (ch != VezSdtdDelim(ctx, VEK_DL_RPAREN)) return VezErrMsg(ctx, 256);
    // Checked before the next read, which could already leave the entity that holds the ")".
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    *group = tree;
    *c = VezParseNextChar(ctx);
    return 0;
}

VezNode *VezParseModifier(VezCtx *ctx, uint32_t modifier, VezNode *particle)
{
    // Anything other than "*" or "+" becomes VEZ_CPOPT, so callers test with x_modifier first.
    if (!ctx || !particle) return particle;
    uint8_t type = modifier == VezSdtdDelim(ctx, VEK_DL_STAR)   ? VEZ_CPSTAR
                   : modifier == VezSdtdDelim(ctx, VEK_DL_PLUS) ? VEZ_CPPLUS
                                                                : VEZ_CPOPT;
    VezNode *n = x_particle(ctx, type, nullptr);
    x_cp(n)->first = particle;
    particle->parent = n;
    return n;
}

uint32_t VezParseMixed(VezCtx *ctx, VezNode **model, VezEntity *ent)
{
    // Called once the #PCDATA keyword has been consumed. (#PCDATA|b|i)* becomes
    // STAR(CHOICE(CHOICE(PCDATA,b),i)), and a bare (#PCDATA) becomes STAR(PCDATA), so the root is
    // a star either way.
    if (!ctx || !model) return VEZERR_NULL_ARG;
    *model = nullptr;
    const uint32_t bar = VezSdtdDelim(ctx, VEK_DL_BAR);
    VezNode *tree = x_particle(ctx, VEZ_CPPCDATA, ctx->xctx->kw->kw[VEK_KW_S_T_PCDATA]);
    uint32_t c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
    bool names = false;
    while (c && c == bar) {
        c = VezSdtdSkip(ctx, VezSdtdRead(ctx));
        if (!VezSdtdNameStart(ctx, c)) return VezParseCharError(ctx, c);
        VezNode *e = nullptr;
        uint32_t rc = x_nameParticle(ctx, &e, &c);
        if (rc) return rc;
        VezNode *choice = x_particle(ctx, VEZ_CPCHOICE, nullptr);
        x_cp(choice)->first = tree;
        x_cp(choice)->second = e;
        tree = choice;
        names = true;
        c = VezSdtdSkip(ctx, c);
    }
    if (c != VezSdtdDelim(ctx, VEK_DL_RPAREN)) return VezErrMsg(ctx, 258);
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    c = VezParseNextChar(ctx);
    // The star is compulsory once an element name has been listed and optional for (#PCDATA)
    // alone. Without it the character goes back, since VezParseElementDecl reads the next one
    // itself.
    if (c != VezSdtdDelim(ctx, VEK_DL_STAR)) {
        if (names) return VezErrMsg(ctx, 258);
        if (c) VezParseUnread(ctx);
    }
    VezNode *star = x_particle(ctx, VEZ_CPSTAR, nullptr);
    x_cp(star)->first = tree;
    *model = star;
    return 0;
}

uint32_t VezParseCP(VezCtx *ctx, VezNode **particle, uint32_t *c)
{
    // Reads one particle with its modifier. Together with VezParseChoiceSequence it forms the
    // recursion for nested groups, and the depth is counted there, not here. On an error *particle
    // is null and *c is unchanged.
    if (!ctx || !particle || !c) return VEZERR_NULL_ARG;
    *particle = nullptr;
    // *c is the current character, so this is the entity that holds the "(" of a nested group.
    VezEntity *ent = x_entity(ctx);
    uint32_t ch = *c, rc;
    VezNode *p = nullptr;
    if (ch == VezSdtdDelim(ctx, VEK_DL_LPAREN)) rc = VezParseChoiceSequence(ctx, &p, &ch, ent);
    else if (VezSdtdNameStart(ctx, ch)) rc = x_nameParticle(ctx, &p, &ch);
    else rc = VezErrMsg(ctx, 256);
    if (rc) return rc;
    if (x_modifier(ctx, ch)) {
        p = VezParseModifier(ctx, ch, p);
        ch = VezParseNextChar(ctx);
    }
    *particle = p;
    *c = ch;
    return 0;
}
