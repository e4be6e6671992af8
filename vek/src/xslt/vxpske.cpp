// Keys: xsl:key declarations and the key() function.  A key's value
// table maps each use value to the nodes that have it, in document
// order without repeats; it is built over the source of a run on the
// run's first key() call that names the key, in the working context's
// memory, and dropped at the end of the run.  Key names are QNames
// compared by expanded name; elements and attributes are indexed alike,
// and use values are XPath string values.
#include "vekxsltint.h"

const VezMemType vxps_mt_key = {"vxps_mt_key", sizeof(VezXslKey)};

namespace {
const VezMemType kKeyNodes = {"vxps_mt_keynodes", sizeof(VezNode *)};
}

VezXslKey *vxpsKeyCreate(VezXslCtx *xsl, VezNode *keyelem)
{
    const void *name = VxpsutAttr(xsl, keyelem, VXPS_KW_A_NAME);
    if (!name) return nullptr;
    VezMemCtx *m = xsl->ownctx->mem;
    VezXslKey *k = static_cast<VezXslKey *>(VezMemAlloc(m, &vxps_mt_key, 1, 1));
    k->keyname = vxpsQNameCreate(xsl, xsl->ssctx, keyelem, name, m);
    k->match = VxpsutAttr(xsl, keyelem, VXPS_KW_EL_MATCH);
    k->use = VxpsutAttr(xsl, keyelem, VXPS_KW_EL_USE);
    k->keyelem = keyelem;
    return k;
}

void vxpsKeyAddToTable(VezXslCtx *xsl, VezXslKey *key, const void *value, VezNode *node)
{
    VezCtx *work = xsl->workctx;
    VxputArrayRec *list = static_cast<VxputArrayRec *>(vxpsuthfind(xsl, key->valuetable, value));
    if (!list) {
        list = VxputMakeArray(work, 8);
        VxputAppendArray(work, list, node);
        void *copy = VxpsutTextCopy(xsl, work->mem, value, VxpsutTextBytes(xsl, value));
        vxpsuthadd(xsl, key->valuetable, copy, list);
        return;
    }
    // The walk is in document order: a node is new when it is not the
    // last one listed (one node can reach a value twice through its use
    // expression).
    if (list->items[list->count - 1] != node) VxputAppendArray(work, list, node);
}

namespace {

// Enters the node under each of its use values when it matches the
// declaration, into the key's table; current() in use is the node.
void x_offerTo(VezXslCtx *xsl, VezXslKey *key, VezXslKey *decl, VezXPathCtx *xp, VezNode *v)
{
    xp->node = v;
    xp->ssnode = decl->keyelem;
    if (!vxppatternmatch(xp, decl->pattern, 0, nullptr, nullptr)) return;
    xp->node = v;
    xsl->xpnode = v;
    VezXPathObject *r = vxpevalexprcont(xp, decl->useexpr);
    if (r->type == XPOBJ_NODESET) {
        for (VezNodeSetElem *e = r->value.nodeSet ? r->value.nodeSet->first : nullptr; e; e = e->next) {
            uint32_t allocated = 0;
            void *s = vxpxpgetstrval(xp, e->node, &allocated);
            vxpsKeyAddToTable(xsl, key, s, v);
            if (allocated) VezMemFree(xp->mem, s);
        }
    } else {
        if (r->type != XPOBJ_STRING) r = vxpxpstring(xp, r);
        vxpsKeyAddToTable(xsl, key, r->value.string, v);
    }
    vxpxpfreexobj(xp, r);
}

void x_offer(VezXslCtx *xsl, VezXslKey *key, VezXPathCtx *xp, VezNode *v)
{
    for (VezXslKey *d = key; d; d = d->more) x_offerTo(xsl, key, d, xp, v);
}

// The node after n of type t in document order within root's subtree
// (attributes aside): its first child, else the next sibling of it or of
// its nearest ancestor below root; null at the end.
VezNode *x_nextInTree(XmlCtx *x, const XmlDomCb *dom, VezNode *n, uint32_t t, VezNode *root)
{
    if (VezNode *kid = t == VEZ_ELEMENT || t == VEZ_DOCUMENT || t == VEZ_FRAGMENT ? dom->GetFirstChild(x, n) : nullptr)
        return kid;
    while (n && n != root && !dom->GetNextSibling(x, n)) n = dom->GetParentNode(x, n);
    return n && n != root ? dom->GetNextSibling(x, n) : nullptr;
}

}  // namespace

void vxpsKeyUpdateHashtable(VezXslCtx *xsl, VezXslKey *key, VezXPathCtx *xp, VezNode *node)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    // Without recursion: down to first children, on to next siblings and
    // back up; an element's attributes are offered right after it.
    VezNode *root = node;
    VezNode *n = node;
    while (n) {
        uint32_t t = dom->GetNodeType(x, n);
        x_offer(xsl, key, xp, n);
        if (t == VEZ_ELEMENT) {
            VezList *attrs = dom->GetAttrs(x, n);
            uint32_t na = dom->NumAttrs(x, n);
            for (uint32_t i = 0; i < na; ++i)
                if (VezNode *a = dom->GetNodeMapItem(x, attrs, i)) x_offer(xsl, key, xp, a);
        }
        n = x_nextInTree(x, dom, n, t, root);
    }
}

namespace {

// The nodes a key walk offers (every node, and the attributes of
// elements), so that its table has about a chain per two of them.
uint32_t x_tableSize(VezXslCtx *xsl, VezNode *root)
{
    if (!root) return 37;
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    uint64_t count = 0;
    for (VezNode *n = root; n;) {
        uint32_t t = dom->GetNodeType(x, n);
        count += 1 + (t == VEZ_ELEMENT ? dom->NumAttrs(x, n) : 0);
        n = x_nextInTree(x, dom, n, t, root);
    }
    uint64_t buckets = count / 2 > (1u << 22) ? (1u << 22) : count / 2;
    return buckets < 37 ? 37 : static_cast<uint32_t>(buckets | 1);
}

}  // namespace

void vxpsKeyTransformKey(VezXslCtx *xsl, VezXslKey *key, VezNode *root)
{
    for (VezXslKey *d = key; d; d = d->more) {
        if (d->pattern && d->useexpr) continue;
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, d->keyelem, 0);
        if (!d->match || !d->use) VezErrXSL(xsl, nullptr, d->keyelem, 308, d->match ? "use" : "match", "key");
        if (!d->pattern) d->pattern = vxppatternparse(&cp, d->match, nullptr);
        const void *text = d->use;
        if (!d->useexpr) d->useexpr = vxpparseexpr(&cp, &text, nullptr);
    }
    key->valuetable = VezHashMake(VxpsX(xsl), xsl->workctx->mem, x_tableSize(xsl, root));
    if (!root) return;
    // The walk moves the current node; the caller's comes back after it.
    VezNode *current = xsl->xpnode;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, root, nullptr, key->keyelem, 1);
    vxpsKeyUpdateHashtable(xsl, key, &xp, root);
    xsl->xpnode = current;
}

VxputArrayRec *vxpsKeyGetMatchingNodes(VezXslCtx *xsl, VezXslKey *key, const void *value)
{
    if (!key->valuetable) vxpsKeyTransformKey(xsl, key, xsl->ss->srcRoot);
    return static_cast<VxputArrayRec *>(vxpsuthfind(xsl, key->valuetable, value));
}

namespace {

// The document of a node: the document node itself, or its owner.
VezNode *x_docOf(VezXslCtx *xsl, VezNode *n)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    if (!n) return nullptr;
    return dom->GetNodeType(x, n) == VEZ_DOCUMENT ? n : dom->GetOwnerDocument(x, n);
}

// The table of the document the context node is in: the source's, or
// one built for a document that document() loaded when first asked for.
VezHashTable *x_tableFor(VezXslCtx *xsl, VezXslKey *key, VezNode *context)
{
    VezNode *src = xsl->ss->srcRoot;
    VezNode *doc = x_docOf(xsl, context);
    if (!doc || doc == src || doc == x_docOf(xsl, src)) {
        if (!key->valuetable) vxpsKeyTransformKey(xsl, key, src);
        return key->valuetable;
    }
    VxputArrayRec *t = key->docTables;
    for (uint64_t i = 0; t && i + 1 < t->count; i += 2)
        if (t->items[i] == doc) return static_cast<VezHashTable *>(t->items[i + 1]);
    VezHashTable *main = key->valuetable;
    vxpsKeyTransformKey(xsl, key, doc);
    VezHashTable *made = key->valuetable;
    key->valuetable = main;
    if (!key->docTables) key->docTables = VxputMakeArray(xsl->workctx, 4);
    VxputAppendArray(xsl->workctx, key->docTables, doc);
    VxputAppendArray(xsl->workctx, key->docTables, made);
    return made;
}

}  // namespace

VezNode **vxpsKeyKey(VezXslCtx *xsl, VezXPathCtx *xp, const void *name, VezXPathObject *value, uint32_t *count,
                     uint32_t *ordered)
{
    *count = 0;
    *ordered = 1;
    VezXslStylesheet *ss = xsl->ss;
    if (!name || !value || !ss->keys) return nullptr;
    // The name is a QName in the scope of the expression's element.
    VezXslQName *qn = vxpsQNameCreate(xsl, xsl->ssctx, xp->ssnode, name, xp->mem);
    VezXslKey *key = qn ? static_cast<VezXslKey *>(vxpsuthfind(xsl, ss->keys, qn->expanded)) : nullptr;
    vxpsQNameFree(xsl, qn, xp->mem);
    if (!key) return nullptr;
    VezHashTable *table = x_tableFor(xsl, key, xp->node);
    uint32_t total = 0;
    VezNode **out = nullptr;
    uint32_t room = 0;
    auto add = [&](VxputArrayRec *l) {
        if (!l || !l->count) return;
        // A second list may interleave with the first or repeat its nodes.
        if (total) *ordered = 0;
        if (total + l->count > room) {
            uint32_t want = room ? room : 16;
            while (want < total + l->count) want *= 2;
            VezNode **grown = static_cast<VezNode **>(VezMemAlloc(xp->mem, &kKeyNodes, want, 0));
            if (total) memcpy(grown, out, total * sizeof *out);
            if (out) VezMemFree(xp->mem, out);
            out = grown;
            room = want;
        }
        for (uint64_t i = 0; i < l->count; ++i) out[total++] = static_cast<VezNode *>(l->items[i]);
    };
    if (value->type == XPOBJ_NODESET) {
        for (VezNodeSetElem *e = value->value.nodeSet ? value->value.nodeSet->first : nullptr; e; e = e->next) {
            uint32_t allocated = 0;
            void *s = vxpxpgetstrval(xp, e->node, &allocated);
            add(static_cast<VxputArrayRec *>(vxpsuthfind(xsl, table, s)));
            if (allocated) VezMemFree(xp->mem, s);
        }
    } else {
        VezXPathObject *s = vxpxpstring(xp, vxpxpcopyxobj(xp, value));
        add(static_cast<VxputArrayRec *>(vxpsuthfind(xsl, table, s->value.string)));
        vxpxpfreexobj(xp, s);
    }
    *count = total;
    return out;
}

void vxpsKeyDropTables(VezXslCtx *xsl)
{
    // The tables live in the working context's memory, which the end of
    // the run cleans.
    VxputArrayRec *list = xsl->ss->keyList;
    for (uint64_t i = 0; list && i < list->count; ++i) {
        VezXslKey *k = static_cast<VezXslKey *>(list->items[i]);
        k->valuetable = nullptr;
        k->docTables = nullptr;
    }
}
