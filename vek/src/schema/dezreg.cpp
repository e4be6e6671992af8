// Names that must be unique, entered as they are met: id values of schema
// elements, ID values of an instance, notations and identity constraints
// per target namespace.  And the small grammars of three attribute values
// of schema elements: booleans, the namespace list of a wildcard and
// derivation sets.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t { IdBuckets = 19, RegistryBuckets = 19 };

void *x_find(const DezCtx *sc, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return sc->isUtf16 ? VezHashFind2(t, static_cast<const uint16_t *>(key)) : VezHashFind(t, static_cast<const char *>(key));
}

void x_add(const DezCtx *sc, VezHashTable *t, const void *key, void *value)
{
    if (sc->isUtf16) VezHashAdd2(t, static_cast<const uint16_t *>(key), value);
    else VezHashAdd(t, static_cast<const char *>(key), value);
}

VezHashTable *x_ids(VezCtx *doc)
{
    if (!doc->idTable) doc->idTable = VezHashMake(doc->xctx, doc->mem, IdBuckets);
    return doc->idTable;
}

// The target of the schema document being read; a new one joins the
// context's list.
uint32_t x_target(DezCtx *sc, DezTargetRec **t)
{
    int isNew = 0;
    uint32_t rc = sc->curSchema ? DezNewTarget(sc->curSchema, t, &isNew) : static_cast<uint32_t>(DEZERR_NULL_ARG);
    if (rc) return rc;
    if (isNew) {
        if (!sc->targets) sc->targets = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->targets, *t);
    }
    return 0;
}

// A name entered by the document being built is noted, so that a failed
// load can take it out of the registry again.
void x_register(DezCtx *sc, VezHashTable *table, const void *key, void *value)
{
    x_add(sc, table, key, value);
    if (!sc->curSchema) return;
    VezMemCtx *m = sc->curSchema->doc->mem;
    DezRegRec *r = static_cast<DezRegRec *>(VezMemAlloc(m, DEZ_MT(REG), 1, 1));
    r->table = table;
    r->key = key;
    if (!sc->registering) sc->registering = VxpmListMake(m);
    VxpmListAppendObject(sc->registering, r);
}

bool x_blank(uint32_t a) { return a == ' ' || a == '\t' || a == '\n' || a == '\r'; }

// The blank-separated tokens of a text, each handed on terminated in a
// scratch copy of the built-in memory; a non-zero answer of the step ends
// the walk and is the result.
template <class U, class F> uint32_t x_tokens(DezCtx *sc, const void *text, F step)
{
    VezMemCtx *m = DezBuiltinMem(sc);
    U *copy = static_cast<U *>(DezStrBlock(sc, m, text, SIZE_MAX));
    if (!copy) return 0;
    DezUnits16 a16;
    DezUnitsOf a8{sc};
    auto a = [&](uint32_t u) { return sizeof(U) == 2 ? a16(u) : a8(u); };
    uint32_t rc = 0;
    for (U *p = copy; *p && !rc;) {
        while (*p && x_blank(a(*p))) ++p;
        if (!*p) break;
        U *start = p;
        while (*p && !x_blank(a(*p))) ++p;
        bool last = !*p;
        *p = 0;
        rc = step(static_cast<const void *>(start));
        if (last) break;
        ++p;
    }
    VezMemFree(m, copy);
    return rc;
}

// Ends a walk without an error.
enum : uint32_t { StopWalk = 0xFFFFFFFFu };

template <class U> uint32_t x_namespaceAttr(DezCtx *sc, DezAnyRec *any)
{
    if (!any->nsText) {
        any->flags |= DEZ_ANY_ALL;
        return 0;
    }
    VezMemCtx *m = DezBuiltinMem(sc);
    const void *target = any->targetNs ? any->targetNs : sc->emptyString;
    auto append = [&](const void *s) {
        if (!any->nsList) any->nsList = VxpmListMake(m);
        VxpmListAppendObject(any->nsList, DezStrDup(sc, m, s, SIZE_MAX));
    };
    DezUnits16 a16;
    DezUnitsOf a8{sc};
    // ##any and ##other stand alone; a list holds URIs, ##targetNamespace
    // and ##local, and no other word of the "##" form.
    uint32_t tokens = 0;
    bool alone = false, bad = false;
    uint32_t rc = x_tokens<U>(sc, any->nsText, [&](const void *tok) -> uint32_t {
        ++tokens;
        // What follows ##any is not read into the list.
        if (any->flags & DEZ_ANY_ALL) return 0;
        if (DezStrEq(sc, tok, DezKw(sc, DEZKW_NS_ANY))) {
            any->flags |= DEZ_ANY_ALL;
            alone = true;
        } else if (DezStrEq(sc, tok, DezKw(sc, DEZKW_NS_OTHER))) {
            any->flags |= DEZ_ANY_NOT;
            alone = true;
            append(target);
        } else if (DezStrEq(sc, tok, DezKw(sc, DEZKW_NS_TARGET))) {
            append(target);
        } else if (DezStrEq(sc, tok, DezKw(sc, DEZKW_NS_LOCAL))) {
            append(sc->emptyString);
        } else {
            const U *t = static_cast<const U *>(tok);
            auto hash = [&](U u) { return (sizeof(U) == 2 ? a16(u) : a8(u)) == '#'; };
            if (hash(t[0]) && t[1] && hash(t[1])) bad = true;
            append(tok);
        }
        return 0;
    });
    (void)rc;
    return bad || (alone && tokens > 1) ? static_cast<uint32_t>(DEZERR_FORM) : 0u;
}

template <class U> uint32_t x_derivationSet(DezCtx *sc, const void *text, uint32_t *set)
{
    *set = 0;
    if (!text || VxsuIsEmptyStr(sc, text)) return 0;
    static const struct { uint32_t kw, bits; } kWords[] = {
        {DEZKW_restriction, DEZ_DRV_RESTRICTION}, {DEZKW_substitution, DEZ_DRV_SUBSTITUTION},
        {DEZKW_extension, DEZ_DRV_EXTENSION},     {DEZKW_list, DEZ_DRV_LIST}, {DEZKW_union, DEZ_DRV_UNION}};
    uint32_t rc = x_tokens<U>(sc, text, [&](const void *tok) -> uint32_t {
        if (DezStrEq(sc, tok, DezKw(sc, DEZKW_SET_ALL))) {
            *set = DEZ_DRV_ALL;
            return StopWalk;
        }
        for (const auto &w : kWords)
            if (DezStrEq(sc, tok, DezKw(sc, w.kw))) {
                *set |= w.bits;
                return 0;
            }
        return DEZERR_DERIVATION;
    });
    return rc == StopWalk ? 0 : rc;
}

}  // namespace

uint32_t VxsuAddID(DezCtx *sc, VezNode *node, const void *value)
{
    if (!sc || !node || !value) return 0;
    VezCtx *doc = node->ctx;
    if (!VxpvIsNCName(doc, value)) {
        DezErrNode(sc, node, DEZERR_ID, value);
        return 0;
    }
    VezHashTable *ids = x_ids(doc);
    if (x_find(sc, ids, value)) DezErrNode(sc, node, DEZERR_DUP_ID, value);
    else x_add(sc, ids, value, node);
    return 0;
}

uint32_t VxsuAddFID(DezCtx *sc, VezNode *node, const void *value)
{
    if (!sc || !value) return 0;
    if (!VxpvIsNCName(sc->work, value)) return DezErrFNode(sc, node, DEZERR_ID, value);
    VezCtx *doc = sc->instanceCtx ? sc->instanceCtx : (node ? node->ctx : nullptr);
    if (!doc) return 0;
    VezHashTable *ids = x_ids(doc);
    if (x_find(sc, ids, value)) return DezErrFNode(sc, node, DEZERR_DUP_ID, value);
    x_add(sc, ids, DezStrDup(sc, doc->mem, value, SIZE_MAX), node);
    return 0;
}

uint32_t VxsuAddNotation(DezCtx *sc, VezNode *, DezNoteRec *note)
{
    DezTargetRec *t = nullptr;
    uint32_t rc = x_target(sc, &t);
    if (rc) return rc;
    if (!t->notationTab) t->notationTab = VezHashMake(t->doc->xctx, t->doc->mem, RegistryBuckets);
    if (x_find(sc, t->notationTab, note->name)) DezErrMsg(sc, DEZERR_DUP_NOTATION, note->name);
    else x_register(sc, t->notationTab, note->name, note);
    if (!t->notationList) t->notationList = VxpmListMake(t->doc->mem);
    VxpmListAppendObject(t->notationList, note);
    return 0;
}

uint32_t VxsuAddConstraint(DezCtx *sc, VezNode *, DezCnstrRec *cnstr)
{
    DezTargetRec *t = nullptr;
    uint32_t rc = x_target(sc, &t);
    if (rc) return rc;
    if (!t->constraintTab) t->constraintTab = VezHashMake(t->doc->xctx, t->doc->mem, RegistryBuckets);
    if (x_find(sc, t->constraintTab, cnstr->name)) DezErrNodeInfo(sc, &cnstr->where, DEZERR_DUP_CONSTRAINT, cnstr->name);
    else x_register(sc, t->constraintTab, cnstr->name, cnstr);
    cnstr->target = t;
    return 0;
}

uint32_t VxsuTF(DezCtx *sc, const void *text, uint32_t *value)
{
    // The hash key preselects; only the word itself counts.
    switch (DezKeywordOf(sc, text, DezHashKey(sc, text))) {
    case DEZKW_true: case DEZKW_ONE: *value = 1; return 0;
    case DEZKW_false: case DEZKW_ZERO: *value = 0; return 0;
    default: return DEZERR_BOOLEAN;
    }
}

uint32_t VxsuNamespaceAttr(DezCtx *sc, DezAnyRec *any) { return x_namespaceAttr<uint8_t>(sc, any); }

uint32_t VxsuUNamespaceAttr(DezCtx *sc, DezAnyRec *any) { return x_namespaceAttr<uint16_t>(sc, any); }

uint32_t VxsuDerivationSet(DezCtx *sc, const void *text, uint32_t *set) { return x_derivationSet<uint8_t>(sc, text, set); }

uint32_t VxsuUDerivationSet(DezCtx *sc, const void *text, uint32_t *set)
{
    return x_derivationSet<uint16_t>(sc, text, set);
}
