// Copies of nodes: cloning inside one data encoding (sharing namespace
// URIs and DTD declarations with the source) and importing from another
// document context, whose data encoding may differ: every string is
// converted into the target's encoding, namespace URIs and prefixes
// become interned strings of the target, and defaulted attributes are
// left behind.
#include "vekdomint.h"

#include <cstring>

namespace {

// Compares pointers, not text: a name counts only when it is the very entry of the keyword table
// of the node's own context. An equal string stored elsewhere gives false, and so does a missing
// context, table or name.
bool x_isKeywordName(const VezNode *n)
{
    const VekKeywordSet *kw = n->ctx && n->ctx->xctx ? n->ctx->xctx->kw : nullptr;
    if (!kw || !n->name) return false;
    return n->name == kw->kw[VEK_KW_S_N_TEXT] || n->name == kw->kw[VEK_KW_S_N_CDATA] ||
           n->name == kw->kw[VEK_KW_S_N_COMMENT] || n->name == kw->kw[VEK_KW_S_N_DOCUMENT] ||
           n->name == kw->kw[VEK_KW_S_DTD];
}

// The owner mark shares the count field with the number of entries, so it is ORed in and count
// must not be read as a plain number.
VezList *x_ownedList(VezCtx *ctx, VezNode *owner)
{
    VezList *l = VxpmListMake(ctx->mem);
    l->owner = owner;
    l->count |= VEZ_LIST_OWNER_NODE;
    return l;
}

// A copy of one node with its attributes, without children.
VezNode *x_clone(VezCtx *ctx, VezNode *src)
{
    // Strings are duplicated while declarations and the URI are shared by pointer, which works
    // because source and copy use one encoding. The copy has no parent; the caller links it.
    VezNode *c = VezDomNewNode(ctx, src->type);
    if (src->name) {
        if (x_isKeywordName(src)) {
            // Table entries belong to the context, so the pointer is shared and VEZ_NF_OWN_NAME
            // stays clear. It also keeps the copy recognisable to x_isKeywordName.
            c->name = src->name;
        } else {
            c->name = VezDomDup(ctx, src->name, VezDomUnits(ctx, src->name));
            c->flags |= VEZ_NF_OWN_NAME;
        }
    }
    // In a node with children the value field holds the child list, so the capability is tested
    // before value is read as a string.
    if ((VezDomCaps(src) & VEZ_CAP_VALUE) && src->value) {
        c->value = VezDomDup(ctx, src->value, VezDomUnits(ctx, src->value));
        c->flags |= VEZ_NF_OWN_VALUE;
    }
    // The name was copied unit for unit, so the source's offset still fits.
    c->localOff = src->localOff;
    c->uri = src->uri;
    // Ownership flags are not taken from the source: they are set above, only where a string was
    // really duplicated.
    c->flags |= src->flags & (VEZ_NF_WSONLY | VEZ_NF_SPECIFIED);
    switch (src->type) {
    case VEZ_ELEMENT: {
        c->decl = src->decl;
        VezList *sa = static_cast<VezList *>(src->attrs);
        if (sa && sa->first) {
            VezList *l = x_ownedList(ctx, c);
            for (void *e = sa->first; e; e = static_cast<VezLink *>(e)->next) {
                // The recursion ends after one level, as the attribute case below copies no
                // further nodes.
                VezNode *a = x_clone(ctx, static_cast<VezNode *>(VxpmListObject(e)));
                if (!a) return nullptr;
                a->parent = c;
                VxpmListAppend(l, a);
                // Relies on the attribute case having already carried the declaration flags over
                // to a.
                if (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) VezUpdateNodePfnsList(ctx, c, a);
            }
            c->attrs = l;
        }
        break;
    }
    case VEZ_ATTRIBUTE:
        // A cloned attribute counts as specified even if the source one was defaulted. So a later
        // import of the cloned element keeps it, and VEZ_PRINT_SPECIFIED output writes it.
        c->flags |= VEZ_NF_SPECIFIED | (src->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT));
        c->decl = src->decl;
        break;
    case VEZ_ENTITY:
        c->decl = src->decl;
        break;
    case VEZ_DOCTYPE:
    case VEZ_NOTATION:
        c->decl = src->decl;
        // For a notation these two fields are its public and system identifiers, shared here as
        // pointers.
        c->attrs = src->attrs;
        break;
    default:
        break;
    }
    return c;
}

// The scratch buffer of one import call.
struct Scratch {
    // Starts as null and 0. VezImportUniqString replaces it when a string needs more room, and
    // VezImportNode frees it. len is the capacity in bytes, not the length of the text held.
    void  *buf;
    size_t len;
};

// A null source string is a success with a null result, so an absent value stays distinct from an
// empty one.
uint32_t x_str(VezCtx *ctx, VezCtx *src, const void *s, void **out)
{
    *out = nullptr;
    return s ? VezImportString(ctx, src, s, out) : 0u;
}

// VezImportUniqString answers 0 on every path, so a null result is the only sign that s was null
// or could not be converted.
void *x_uniq(VezCtx *ctx, VezCtx *src, const void *s, Scratch *sc)
{
    void *out = nullptr;
    if (s) VezImportUniqString(ctx, src, s, &out, &sc->buf, &sc->len);
    return out;
}

// An imported copy of one node with its attributes, without children.
uint32_t x_import(VezCtx *ctx, VezNode *src, const VezList *inherited, Scratch *sc, VezNode **copy)
{
    VezCtx *from = src->ctx;
    if (!VezCtxOk(from)) return VezErrMsg(ctx, VEZERR_NULL_ARG);
    // Refused before anything is allocated, as are types outside the node range.
    if (src->type == VEZ_DOCUMENT || src->type == VEZ_DOCTYPE) return VezErrMsg(ctx, 274);
    if (src->type < VEZ_ELEMENT || src->type > VEZ_NOTATION) return VezErrMsg(ctx, VEZERR_INTERNAL, "node type");
    const VekKeywordSet *tkw = ctx->xctx->kw;
    void *name = nullptr, *value = nullptr;
    uint32_t rc = 0;
    // The fixed names come from the target's table by node type instead of being converted, so
    // x_isKeywordName holds for the copy too.
    if (src->type == VEZ_TEXT) name = tkw->kw[VEK_KW_S_N_TEXT];
    else if (src->type == VEZ_CDATA) name = tkw->kw[VEK_KW_S_N_CDATA];
    else if (src->type == VEZ_COMMENT) name = tkw->kw[VEK_KW_S_N_COMMENT];
    else rc = x_str(ctx, from, src->name, &name);
    if (rc) return rc;
    if (VezDomCaps(src) & VEZ_CAP_VALUE) {
        rc = x_str(ctx, from, src->value, &value);
        if (rc) return rc;
    }
    VezNode *n = VezDomNewNode(ctx, src->type);
    n->name = name;
    if (src->type == VEZ_ELEMENT || src->type == VEZ_ATTRIBUTE) {
        // The offset is computed afresh because conversion can change lengths: a prefix "é" is one
        // unit in UTF-16 but two bytes in UTF-8, which moves all that follows by one.
        rc = VxpmSplitQName(ctx, name, nullptr, &n->localOff, nullptr);
        if (rc) return rc;
        n->uri = x_uniq(ctx, from, src->uri, sc);
    }
    // The in-scope bindings come along; a child that only shares its
    // parent's list shares the copy's list once appended.
    if (src->nsList && src->nsList != inherited) {
        // The top node is imported with inherited null, so its list is copied even if it only
        // shared its parent's: the copy has no parent yet to share with.
        VezList *l = VxpmListMake(ctx->mem);
        for (VezNsPair *p = static_cast<VezNsPair *>(src->nsList->first); p; p = p->next) {
            VezNsPair *q = static_cast<VezNsPair *>(VezMemAlloc(ctx->mem, VEZ_MT(NSPREFIX), 1, 1));
            // An empty prefix takes the target's own empty string and skips conversion and
            // interning.
            q->prefix = VezDomUnits(from, p->prefix) ? x_uniq(ctx, from, p->prefix, sc) : VezDomEmpty(ctx);
            q->uri = x_uniq(ctx, from, p->uri, sc);
            VxpmListAppend(l, q);
        }
        n->nsList = l;
        n->flags |= VEZ_NF_OWN_NS;
    }
    n->value = value;
    switch (src->type) {
    case VEZ_ELEMENT: {
        VezList *sa = static_cast<VezList *>(src->attrs);
        if (sa && sa->first) {
            // Made at the first specified attribute, so an element with only defaulted ones ends
            // with null attrs and no empty list.
            VezList *l = nullptr;
            for (void *e = sa->first; e; e = static_cast<VezLink *>(e)->next) {
                VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
                if (!(a->flags & VEZ_NF_SPECIFIED)) continue;
                void *an = nullptr, *av = nullptr;
                rc = x_str(ctx, from, a->name, &an);
                if (!rc) rc = x_str(ctx, from, a->value, &av);
                if (rc) return rc;
                VezNode *c = VezDomNewNode(ctx, VEZ_ATTRIBUTE);
                c->name = an;
                rc = VxpmSplitQName(ctx, an, nullptr, &c->localOff, nullptr);
                if (rc) return rc;
                c->value = av;
                c->flags |= VEZ_NF_SPECIFIED | (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT));
                c->uri = x_uniq(ctx, from, a->uri, sc);
                c->parent = n;
                if (!l) l = x_ownedList(ctx, n);
                VxpmListAppend(l, c);
            }
            n->attrs = l;
        }
        break;
    }
    case VEZ_ATTRIBUTE:
        n->flags |= VEZ_NF_SPECIFIED | (src->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT));
        break;
    case VEZ_ENTITY: {
        // Cloning shares the source's record, but here the identifiers need the target's encoding,
        // so the copy gets a record of its own, pointing back at n. Without a source record just
        // name and node are filled in.
        VezEntity *e = static_cast<VezEntity *>(VezMemAlloc(ctx->mem, VEZ_MT(ENTITY), 1, 1));
        const VezEntity *se = static_cast<const VezEntity *>(src->decl);
        e->name = name;
        e->node = n;
        if (se) {
            rc = x_str(ctx, from, se->notation, &e->notation);
            if (!rc) rc = x_str(ctx, from, se->sysId, &e->sysId);
            if (!rc) rc = x_str(ctx, from, se->pubId, &e->pubId);
            if (rc) return rc;
        }
        n->decl = e;
        break;
    }
    case VEZ_NOTATION: {
        void *pub = nullptr, *sys = nullptr;
        // A notation keeps its public identifier in decl and its system identifier in attrs; the
        // serializer reads them in the same order.
        rc = x_str(ctx, from, src->decl, &pub);
        if (!rc) rc = x_str(ctx, from, src->attrs, &sys);
        if (rc) return rc;
        n->decl = pub;
        n->attrs = sys;
        break;
    }
    default:
        break;
    }
    *copy = n;
    return 0;
}

// 0 stands for no data encoding set, so two byte contexts that both lack one compare as equal and
// their strings are copied unconverted.
uint32_t x_csid(const XmlCtx *x) { return x->dataLid ? x->dataLid->csid : 0u; }

VezNode *x_first(const VezNode *n)
{
    VezList *l = VezGetChildNodes(n);
    return l ? static_cast<VezNode *>(l->first) : nullptr;
}

// Copies the subtree below the element src under its copy, in document
// order and without recursion (trees may be deeper than the stack):
// one(source node, &copy) makes each copy, which is appended to the copy
// of its source parent.
template <class CopyOne>
uint32_t x_copyKids(VezCtx *ctx, VezNode *src, VezNode *copy, CopyOne one)
{
    // At the top of the loop cp is the copy of s's parent. For a(b(d), c): b is copied under a',
    // then d under b'. d has no next sibling, so s climbs to b and cp to a', and c is copied
    // there.
    VezNode *s = x_first(src);
    VezNode *cp = copy;
    while (s) {
        VezNode *c = nullptr;
        uint32_t rc = one(s, &c);
        if (!rc) rc = VezAppendChild(ctx, cp, c);
        if (rc) return rc;
        // Only elements are descended into; other nodes are copied without what lies below them.
        VezNode *k = s->type == VEZ_ELEMENT ? x_first(s) : nullptr;
        if (k) {
            s = k;
            cp = c;
            continue;
        }
        // Both pointers climb together. The test for src comes first, so the walk never moves on
        // to siblings of the starting element.
        while (s != src && !s->next) {
            s = s->parent;
            cp = cp->parent;
        }
        if (s == src) break;
        s = s->next;
    }
    return 0;
}

}  // namespace

// deep matters only for elements; a copy of any other node is shallow. Null is returned if any
// part fails.
VezNode *VezCloneNode(VezCtx *ctx, VezNode *node, uint32_t deep)
{
    if (!VezCtxOk(ctx) || !node) return nullptr;
    VezNode *c = x_clone(ctx, node);
    if (!c || !deep || node->type != VEZ_ELEMENT) return c;
    uint32_t rc = x_copyKids(ctx, node, c, [&](VezNode *s, VezNode **out) {
        *out = x_clone(ctx, s);
        return *out ? 0u : 1u;
    });
    return rc ? nullptr : c;
}

uint32_t VezImportNode(VezCtx *ctx, VezNode *node, uint32_t deep, VezNode **copy)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (!node) return VezErrMsg(ctx, VEZERR_NULL_ARG);
    // One buffer serves the whole subtree, and it is released on failure as well as success.
    Scratch sc = {nullptr, 0};
    VezNode *n = nullptr;
    uint32_t rc = x_import(ctx, node, nullptr, &sc, &n);
    if (!rc && deep && node->type == VEZ_ELEMENT)
        rc = x_copyKids(ctx, node, n, [&](VezNode *s, VezNode **out) {
            // Passing the source parent's list lets x_import tell by pointer whether s has
            // bindings of its own.
            return x_import(ctx, s, s->parent ? s->parent->nsList : nullptr, &sc, out);
        });
    if (sc.buf) VezMemFree(ctx->mem, sc.buf);
    if (rc) return rc;
    if (copy) *copy = n;
    return 0;
}

// *out is written only when a string was made. A null s answers 0 and leaves it alone, so callers
// clear it first, as x_str does.
uint32_t VezImportString(VezCtx *ctx, VezCtx *source, const void *s, void **out)
{
    if (!VezCtxOk(ctx) || !VezCtxOk(source) || !out) return VEZERR_NULL_ARG;
    if (!s) return 0;
    XmlCtx *tx = ctx->xctx, *sx = source->xctx;
    VezMemCtx *m = ctx->mem;
    static const uint16_t empty16[1] = {0};
    if (sx->unicode && tx->unicode) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        *out = VezMemStr2(m, u[0] ? u : empty16, pdnluStrLen(sx->uctx, u));
        return 0;
    }
    if (!sx->unicode && !tx->unicode && x_csid(sx) == x_csid(tx)) {
        *out = VezMemStr0(m, static_cast<const char *>(s), strlen(static_cast<const char *>(s)));
        return 0;
    }
    if (sx->unicode) {
        // UTF-16 into a byte encoding.
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t units = pdnluStrLen(sx->uctx, u);
        // A first call without a buffer measures, a second converts into exactly that room. An
        // empty result skips the second call and still yields a non-null, empty string.
        long need = pdnlgu2t(nullptr, x_csid(tx), 0, u, units, 0, tx->nlsGlobal);
        if (need < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
        char *d = need ? VezMemStr0(m, nullptr, static_cast<size_t>(need)) : VezMemStr0(m, "", 0);
        long n = need ? pdnlgu2t(d, x_csid(tx), static_cast<size_t>(need), u, units, 0, tx->nlsGlobal) : 0;
        if (n < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
        // Status 6 is the one on which the serializer's x_convert enlarges its buffer; here the
        // room was measured, so it is reported as an error.
        if (need && tx->nlsGlobal->status == 6) return VezErrMsg(ctx, VEZERR_TOO_LONG, "imported string", static_cast<uint32_t>(need));
        d[n] = '\0';
        *out = d;
        return 0;
    }
    const char *b = static_cast<const char *>(s);
    size_t len = strlen(b);
    if (tx->unicode) {
        // A byte encoding into UTF-16.
        long need = pdnlgt2u(nullptr, 0, 0, b, x_csid(sx), len, tx->nlsGlobal);
        if (need < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
        uint16_t *d = need ? VezMemStr2(m, nullptr, static_cast<size_t>(need)) : VezMemStr2(m, empty16, 0);
        long n = need ? pdnlgt2u(d, 0, static_cast<size_t>(need), b, x_csid(sx), len, tx->nlsGlobal) : 0;
        if (n < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
        if (need && tx->nlsGlobal->status == 6) return VezErrMsg(ctx, VEZERR_TOO_LONG, "imported string", static_cast<uint32_t>(need));
        d[n] = 0;
        *out = d;
        return 0;
    }
    // Two different byte encodings: the text is converted, not copied.
    long need = pdnlgcnv(nullptr, x_csid(tx), 0, b, x_csid(sx), len, tx->nlsGlobal);
    if (need < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
    char *d = need ? VezMemStr0(m, nullptr, static_cast<size_t>(need)) : VezMemStr0(m, "", 0);
    long n = need ? pdnlgcnv(d, x_csid(tx), static_cast<size_t>(need), b, x_csid(sx), len, tx->nlsGlobal) : 0;
    if (n < 0) return VezErrMsg(ctx, VEZERR_CONVERSION, sx->encName, tx->encName);
    if (need && tx->nlsGlobal->status == 6) return VezErrMsg(ctx, VEZERR_TOO_LONG, "imported string", static_cast<uint32_t>(need));
    d[n] = '\0';
    *out = d;
    return 0;
}

// Without both scratch arguments a temporary buffer is used and freed before returning. Null or
// invalid arguments answer 0 with *out untouched.
uint32_t VezImportUniqString(VezCtx *ctx, VezCtx *source, const void *s, void **out, void **scratch,
                             size_t *scratchLen)
{
    if (!VezCtxOk(ctx) || !VezCtxOk(source) || !out || !s) return 0;
    XmlCtx *tx = ctx->xctx, *sx = source->xctx;
    VezMemCtx *m = ctx->mem;
    *out = nullptr;
    if (sx->unicode && tx->unicode) {
        *out = VezHashString2(m, static_cast<const uint16_t *>(s));
        return 0;
    }
    if (!sx->unicode && !tx->unicode && x_csid(sx) == x_csid(tx)) {
        *out = VezHashString(m, static_cast<const char *>(s));
        return 0;
    }
    // Across encodings: converted into the scratch buffer, then interned.
    long need;
    size_t units = 0, len = 0;
    const uint16_t *u = static_cast<const uint16_t *>(s);
    const char *b = static_cast<const char *>(s);
    if (sx->unicode) {
        units = pdnluStrLen(sx->uctx, u);
        need = pdnlgu2t(nullptr, x_csid(tx), 0, u, units, 0, tx->nlsGlobal);
    } else {
        len = strlen(b);
        need = tx->unicode ? pdnlgt2u(nullptr, 0, 0, b, x_csid(sx), len, tx->nlsGlobal)
                           : pdnlgcnv(nullptr, x_csid(tx), 0, b, x_csid(sx), len, tx->nlsGlobal);
    }
    // No message is issued, unlike in VezImportString; *out simply stays null.
    if (need < 0) return 0;
    size_t term = tx->unicode ? 2 : 1;
    // Room for the text and its terminator: need 3 gives 3 * 2 + 2 = 8 bytes for UTF-16 and 3 + 1
    // = 4 for a byte encoding.
    size_t bytes = static_cast<size_t>(need) * term + term;
    void *local = nullptr;
    void *buf;
    if (scratch && scratchLen) {
        // The old contents are not kept, since each string is interned before the next arrives.
        // After 8 bytes, a request for 6 reuses the buffer and one for 20 replaces it.
        if (!*scratch || *scratchLen < bytes) {
            if (*scratch) VezMemFree(m, *scratch);
            *scratch = VezMemAlloc(m, VEZ_MT(SBCHAR), bytes, 0);
            *scratchLen = bytes;
        }
        buf = *scratch;
    } else {
        buf = local = VezMemAlloc(m, VEZ_MT(SBCHAR), bytes, 0);
    }
    long n;
    // The capacity leaves out the terminator, which is added below. It is in bytes for byte
    // targets but in units for pdnlgt2u, hence need there.
    if (sx->unicode) n = pdnlgu2t(buf, x_csid(tx), bytes - term, u, units, 0, tx->nlsGlobal);
    else if (tx->unicode) n = pdnlgt2u(static_cast<uint16_t *>(buf), 0, static_cast<size_t>(need), b, x_csid(sx), len, tx->nlsGlobal);
    else n = pdnlgcnv(buf, x_csid(tx), bytes - term, b, x_csid(sx), len, tx->nlsGlobal);
    if (n >= 0) {
        if (tx->unicode) {
            static_cast<uint16_t *>(buf)[n] = 0;
            *out = VezHashString2(m, static_cast<uint16_t *>(buf));
        } else {
            static_cast<char *>(buf)[n] = '\0';
            *out = VezHashString(m, static_cast<char *>(buf));
        }
    }
    if (local) VezMemFree(m, local);
    return 0;
}
