// The document model over the parser's node records: node access and
// navigation, the document-context accessors, node and document creation,
// and the tree operations with the node-type validity matrix, namespace
// lists and the document element.
//
// Every tree operation keeps the tree sound whatever it is given: it
// checks the whole change before it touches anything, a node is never
// linked under itself or one of its descendants, and the document
// element of the context follows every append, insert, replace and
// removal.
#include "vekdomint.h"

#include <cstring>

// ---- Helpers shared by the DOM's units ------------------------------------------------------

size_t VezDomUnits(const VezCtx *ctx, const void *s)
{
    // The result counts units, not bytes: "ab" gives 2 in UTF-16 data as well as in byte data.
    // Code that copies or compares memory with it doubles the count for UTF-16.
    if (!s) return 0;
    if (VezDomU16(ctx)) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t n = 0;
        while (u[n]) ++n;
        return n;
    }
    return strlen(static_cast<const char *>(s));
}

bool VezDomEq(const VezCtx *ctx, const void *a, const void *b)
{
    // This test has to come before the pointer comparison, or two nulls would count as equal. A
    // caller that wants them to match uses VezDomUriEq.
    if (!a || !b) return false;
    if (a == b) return true;
    if (VezDomU16(ctx))
        return pdnluCmpBinStr(ctx->xctx->uctx, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b),
                              SIZE_MAX, PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

bool VezDomUriEq(const VezCtx *ctx, const void *a, const void *b)
{
    // With a null on either side the pointers are equal only when both are null, so no namespace
    // matches no namespace but does not match a URI string of any content.
    if (!a || !b) return a == b;
    return VezDomEq(ctx, a, b);
}

// The caller passes the length, so s need not be terminated and a part of a longer string can be
// copied. With units 0 nothing is read from s, which may then be null, and the result is a
// terminated empty string.
void *VezDomDup(VezCtx *ctx, const void *s, size_t units)
{
    if (VezDomU16(ctx)) {
        uint16_t *d = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), units + 1, 0));
        if (units) memcpy(d, s, units * 2);
        d[units] = 0;
        return d;
    }
    char *d = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), units + 1, 0));
    if (units) memcpy(d, s, units);
    d[units] = '\0';
    return d;
}

void *VezDomEmpty(const VezCtx *ctx)
{
    // Both arrays are static constants behind a const_cast: the pointer stays good after the
    // context is gone, but the result must be neither written to nor freed.
    static const uint16_t empty16[1] = {0};
    static const char empty8[1] = {'\0'};
    return VezDomU16(ctx) ? const_cast<uint16_t *>(empty16) : static_cast<void *>(const_cast<char *>(empty8));
}

bool VezDomSplit(const VezCtx *ctx, const void *qname, uint8_t *localOff)
{
    *localOff = 0;
    if (!qname) return true;
    // pos counts units before the colon and w is the bytes per unit, so the recorded offset is in
    // bytes. "ab:c" gives (2 + 1) * 1 = 3 in byte data and (2 + 1) * 2 = 6 in UTF-16. The longest
    // prefix that fits is 254 units in byte data and 126 in UTF-16.
    size_t pos, w;
    if (VezDomU16(ctx)) {
        const uint16_t *q = static_cast<const uint16_t *>(qname);
        const uint16_t *c = VxpmStrChr2(q, ':');
        // A colon in first place leaves no prefix before it, so ":a" counts as a name without one:
        // offset 0, and still true.
        if (!c || c == q) return true;
        pos = static_cast<size_t>(c - q);
        w = 2;
    } else {
        const char *q = static_cast<const char *>(qname);
        const char *c = strchr(q, ':');
        if (!c || c == q) return true;
        pos = static_cast<size_t>(c - q);
        w = 1;
    }
    // The offset is one byte: a longer prefix cannot be recorded.
    if ((pos + 1) * w > 255) return false;
    *localOff = static_cast<uint8_t>((pos + 1) * w);
    return true;
}

namespace {

// A zeroed record's kind, context and place in the input.
void x_initNode(VezCtx *ctx, VezNode *n, uint8_t type)
{
    n->type = type;
    n->ctx = ctx;
    n->line = ctx->line;
    // The location may be null, when nothing is being read. VezGetNodeLine takes that as the sign
    // that the copied line number means nothing.
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
}

}  // namespace

VezNode *VezDomNewNode(VezCtx *ctx, uint8_t type)
{
    VezNode *n = static_cast<VezNode *>(VezMemAlloc(ctx->mem, VEZ_MT(NODE), 1, 1));
    x_initNode(ctx, n, type);
    // The registry is made with the first node that needs it. Records filled by the VezDomFill
    // functions do not pass through here, so they are not in this list and stay the business of
    // their owner.
    if (!ctx->nodes) ctx->nodes = VxpmListMake(ctx->mem);
    VxpmListAppendObject(ctx->nodes, n);
    return n;
}

void VezDomSetName(VezNode *n, const void *name)
{
    // VEZ_NF_OWN_NAME has to agree with the pointer: it is set for a copy made here and cleared
    // for the caller's string or null. With copying off the node points straight at the caller's
    // string, which must then live as long as the node uses it.
    if (name && VezDomCopy(n->ctx)) {
        n->name = VezDomDup(n->ctx, name, VezDomUnits(n->ctx, name));
        n->flags |= VEZ_NF_OWN_NAME;
    } else {
        n->name = const_cast<void *>(name);
        n->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_NAME);
    }
}

void VezDomSetValue(VezNode *n, const void *value)
{
    // The value field also holds the child list on kinds with VEZ_CAP_CHILDREN, so this may be
    // called only for kinds whose value is a string. On an element it would overwrite the pointer
    // to its children.
    if (value && VezDomCopy(n->ctx)) {
        n->value = VezDomDup(n->ctx, value, VezDomUnits(n->ctx, value));
        n->flags |= VEZ_NF_OWN_VALUE;
    } else {
        n->value = const_cast<void *>(value);
        n->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_VALUE);
    }
}

void *VezDomUri(VezCtx *ctx, const void *uri)
{
    // Unlike a name or value, a URI gets no ownership flag on the node. An interned copy may be
    // shared by many nodes, so it must not be freed with one of them.
    if (!uri || !VezDomCopy(ctx)) return const_cast<void *>(uri);
    // Equal URIs share one stored copy for the life of the document.
    if (VezDomU16(ctx)) return VezHashString2(ctx->mem, static_cast<const uint16_t *>(uri));
    return VezHashString(ctx->mem, static_cast<const char *>(uri));
}

namespace {

VezList *x_kids(const VezNode *n)
{
    // The capability test must come before the cast: on kinds without children the same field is a
    // plain string, and reading it as a list would take text for pointers.
    return (VezDomCaps(n) & VEZ_CAP_CHILDREN) ? static_cast<VezList *>(n->value) : nullptr;
}

VezNode *x_firstChild(const VezNode *n)
{
    VezList *l = x_kids(n);
    // A child list is chained through the nodes' own next and prev, so its first entry is itself
    // the node. It follows that a node can stand in one child list at a time.
    return l ? static_cast<VezNode *>(l->first) : nullptr;
}

// The node after n's subtree in a walk of the subtree below root.
VezNode *x_nextSkip(VezNode *n, VezNode *root)
{
    // The climb ends at root before root's own next is read, so the walk does not leave the
    // subtree. For root with children A and B, where A holds A1, the step from A1 climbs to A and
    // gives B; the step from B reaches root and gives null.
    while (n && n != root) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// The node after n in a pre-order walk of the subtree below root.
VezNode *x_nextPre(VezNode *n, VezNode *root)
{
    VezNode *c = x_firstChild(n);
    return c ? c : x_nextSkip(n, root);
}

// Whether n is linked in the child list of p (attributes name their
// element as parent but are never in its child list).
bool x_isChild(const VezNode *p, const VezNode *n)
{
    VezList *l = x_kids(p);
    if (!l || !n || n->parent != p || n->type == VEZ_ATTRIBUTE) return false;
    // Membership is decided without walking the list: either the previous sibling points back at
    // n, or n has none and must be the list's first entry. The parent pointer alone is not enough
    // proof.
    return n->prev ? n->prev->next == n : l->first == n;
}

}  // namespace

void VezDomNsLink(VezCtx *ctx, VezNode *parent, VezNode *node)
{
    VezList *pl = parent->nsList;
    // The node's own list is extended in place, so descendants that share the same list object see
    // the added pairs without being visited.
    if ((node->flags & VEZ_NF_OWN_NS) && node->nsList) {
        // The pairs are added in the memory of the list's owner.
        if (pl && pl != node->nsList) VxpmMergeNSLists(VezCtxOk(node->ctx) ? node->ctx : ctx, pl, node->nsList);
        return;
    }
    VezList *old = node->nsList;
    node->nsList = pl;
    // When the scope does not change the walk over the subtree is spared, which keeps linking
    // cheap for a node that already has the parent's list. Otherwise the pointer comparison below
    // picks out the descendants to change. An old list of null counts too: descendants that had
    // none get the parent's.
    if (old == pl) return;
    // The descendants that shared the node's old list are in the new scope
    // as well.
    for (VezNode *d = x_firstChild(node); d; d = x_nextPre(d, node))
        if (!(d->flags & VEZ_NF_OWN_NS) && d->nsList == old) d->nsList = pl;
}

bool VezDomInAttrList(const VezNode *element, const VezNode *attr)
{
    // The type test protects the cast below: on document type and notation nodes attrs is the
    // system identifier and not a list.
    if (!element || !attr || element->type != VEZ_ELEMENT || !element->attrs) return false;
    // The search is linear and by identity, so another attribute with the same name does not count
    // as a match.
    for (void *e = static_cast<VezList *>(element->attrs)->first; e; e = static_cast<VezLink *>(e)->next)
        if (VxpmListObject(e) == attr) return true;
    return false;
}

// ---- Node accessors ---------------------------------------------------------------------------

uint32_t VezGetNodeType(const VezNode *node) { return node ? node->type : 0u; }
// A node made while no source was being read has a null source and reports 0, whatever its line
// field holds.
uint32_t VezGetNodeLine(const VezNode *node) { return node && node->source ? node->line : 0u; }
void *VezGetNodeName(const VezNode *node) { return node ? node->name : nullptr; }
void *VezGetNodeQualifiedName(const VezNode *node) { return node ? node->name : nullptr; }
void *VezGetNodeNamespace(const VezNode *node) { return node ? node->uri : nullptr; }
void *VezGetNodeLocal(const VezNode *node) { return VezDomLocal(node); }

void *VezGetNodePrefix(const VezNode *node)
{
    // The prefix is not terminated inside the qualified name, so the result is a copy taken from
    // the context's memory and not a pointer into the name. That needs a context, and a node
    // without one yields null.
    if (!node || !node->name || !node->localOff || !node->ctx) return nullptr;
    VezCtx *ctx = node->ctx;
    if (VezDomU16(ctx)) {
        // localOff is in bytes and counts the colon. For "ab:c" in UTF-16 it is 6, which is 3
        // units, and 3 - 1 = 2 units are copied. The test below keeps that subtraction from giving
        // an empty prefix.
        size_t units = node->localOff / 2u;
        if (units < 2) return nullptr;
        return VezMemStr2(ctx->mem, static_cast<const uint16_t *>(node->name), units - 1);
    }
    if (node->localOff < 2) return nullptr;
    return VezMemStr0(ctx->mem, static_cast<const char *>(node->name), node->localOff - 1u);
}

// The capability test keeps the child list of an element or document from being handed out as if
// it were a string.
void *VezGetNodeValue(const VezNode *node) { return (VezDomCaps(node) & VEZ_CAP_VALUE) ? node->value : nullptr; }
void *VezGetTagName(const VezNode *node) { return node && node->type == VEZ_ELEMENT ? node->name : nullptr; }
// The parent field can be set on kinds that report no parent here. Code in this unit that needs
// the link, such as the scope walk of VezPrefixToURI, therefore reads the field directly.
VezNode *VezGetParentNode(const VezNode *node) { return (VezDomCaps(node) & VEZ_CAP_PARENT) ? node->parent : nullptr; }
VezList *VezGetChildNodes(const VezNode *node) { return x_kids(node); }

uint32_t VezHasChildNodes(const VezNode *node)
{
    VezList *l = x_kids(node);
    return l && l->first ? 1u : 0u;
}

VezNode *VezGetFirstChild(const VezNode *node) { return x_firstChild(node); }

VezNode *VezGetLastChild(const VezNode *node)
{
    VezList *l = x_kids(node);
    return l ? static_cast<VezNode *>(l->last) : nullptr;
}

VezNode *VezGetPreviousSibling(const VezNode *node) { return node ? node->prev : nullptr; }
VezNode *VezGetNextSibling(const VezNode *node) { return node ? node->next : nullptr; }

namespace {
bool x_elementNamed(const VezNode *n, const char *name)
{
    // The order gives the rule: a node that is no element fails even with a null name, and a null
    // name then matches an element of any name, including one that has no name set.
    if (n->type != VEZ_ELEMENT) return false;
    if (!name) return true;
    if (!n->name) return false;
    if (VezDomU16(n->ctx)) {
        const uint16_t *u = static_cast<const uint16_t *>(n->name);
        // The searched name is in bytes even when the data is UTF-16, so each byte is widened and
        // compared with one unit. A shorter node name stops the loop at its terminator, since 0
        // differs from the byte expected there, and nothing past it is read.
        size_t i = 0;
        for (; name[i]; ++i)
            if (u[i] != static_cast<unsigned char>(name[i])) return false;
        // All bytes of the searched name matched, so the node's name must end here too: "ab" does
        // not match "abc", whose unit at index 2 is not 0.
        return u[i] == 0;
    }
    return strcmp(static_cast<const char *>(n->name), name) == 0;
}
}  // namespace

VezNode *VezGetNextElementSibling(const VezNode *node, const char *name)
{
    VezNode *n = node ? node->next : nullptr;
    while (n && !x_elementNamed(n, name)) n = n->next;
    return n;
}

VezNode *VezGetFirstElementChild(const VezNode *node, const char *name)
{
    VezNode *n = node ? x_firstChild(node) : nullptr;
    // The sibling search starts after the node it is given, so the first child has to be tested
    // here or a match in first place would be missed. Without children n is null and is returned
    // as it is.
    return !n || x_elementNamed(n, name) ? n : VezGetNextElementSibling(n, name);
}

VezList *VezGetAttributes(const VezNode *node)
{
    return node && node->type == VEZ_ELEMENT ? static_cast<VezList *>(node->attrs) : nullptr;
}

uint32_t VezHasAttributes(const VezNode *node) { return VxpmListCount(VezGetAttributes(node)) ? 1u : 0u; }

VezNode *VezGetOwnerDocument(const VezNode *node)
{
    // The document comes from the node's context and not from climbing the parents, so a node not
    // yet linked, or already removed, has an owner document as well.
    if (!node || node->type == VEZ_DOCUMENT || !node->ctx) return nullptr;
    return node->ctx->document;
}

uint32_t VezGetDocOrder(const VezNode *node) { return node ? node->order : 0u; }
void *VezGetPITarget(const VezNode *node) { return node && node->type == VEZ_PI ? node->name : nullptr; }
void *VezGetPIData(const VezNode *node) { return node && node->type == VEZ_PI ? node->value : nullptr; }
// Document type and notation nodes reuse two fields: decl holds the public identifier and attrs
// the system identifier. Hence the kind is tested before either is handed out.
void *VezGetDocTypePubID(const VezNode *node) { return node && node->type == VEZ_DOCTYPE ? node->decl : nullptr; }
void *VezGetDocTypeSysID(const VezNode *node) { return node && node->type == VEZ_DOCTYPE ? node->attrs : nullptr; }
void *VezGetNotationPubID(const VezNode *node) { return node && node->type == VEZ_NOTATION ? node->decl : nullptr; }
void *VezGetNotationSysID(const VezNode *node) { return node && node->type == VEZ_NOTATION ? node->attrs : nullptr; }

namespace {
const VezEntity *x_entity(const VezNode *node)
{
    // What decl points to depends on the kind: the entity record here, the element declaration on
    // an element, an identifier string on a document type or notation. The cast is good only after
    // the type test.
    return node && node->type == VEZ_ENTITY ? static_cast<const VezEntity *>(node->decl) : nullptr;
}
// The DTD is reached through the context, so the node only serves to name the context and its kind
// is not looked at.
const VezDtd *x_dtd(const VezNode *node) { return node && node->ctx ? node->ctx->dtd : nullptr; }
}  // namespace

void *VezGetEntityPubID(const VezNode *node) { return x_entity(node) ? x_entity(node)->pubId : nullptr; }
void *VezGetEntitySysID(const VezNode *node) { return x_entity(node) ? x_entity(node)->sysId : nullptr; }
void *VezGetEntityNotation(const VezNode *node) { return x_entity(node) ? x_entity(node)->notation : nullptr; }
void *VezGetDocTypeName(const VezNode *node) { return x_dtd(node) ? x_dtd(node)->name : nullptr; }
VezList *VezGetDocTypeEntities(const VezNode *node) { return x_dtd(node) ? x_dtd(node)->geNodes : nullptr; }
VezList *VezGetDocTypeNotations(const VezNode *node) { return x_dtd(node) ? x_dtd(node)->notationNodes : nullptr; }

VezNode *VezGetContentModel(const VezNode *node, const void *elementName)
{
    if (!node || !elementName || !node->ctx) return nullptr;
    // The declaration is looked up by elementName in the DTD of the node's context; the node's own
    // name and kind play no part.
    VezElementDecl *d = VxpmFindElement(node->ctx, elementName);
    return d ? d->model : nullptr;
}

uint32_t VezNumChildNodes(const VezList *list) { return VxpmListCount(list); }

VezNode *VezGetChildNode(const VezList *list, uint32_t index)
{
    // Indexes start at 0: a list of three entries answers 0 to 2, and 3 gives null.
    if (!list || index >= VxpmListCount(list)) return nullptr;
    void *e = VxpmListIndex(const_cast<VezList *>(list), index);
    return e ? static_cast<VezNode *>(VxpmListObject(e)) : nullptr;
}

// ---- Document-context accessors and utilities ---------------------------------------------------

VezNode *VezGetDocumentElement(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->docElement : nullptr; }
VezNode *VezGetDocType(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->doctype : nullptr; }
// The implementation record is the context's self word: its first (and
// only) word points back to the context.
void *VezGetImplementation(VezCtx *ctx) { return VezCtxOk(ctx) ? static_cast<void *>(&ctx->self) : nullptr; }
uint32_t VezHasInternalSubset(VezCtx *ctx) { return VezCtxOk(ctx) && ctx->intSubsetSeen ? 1u : 0u; }
uint32_t VezIsStandalone(VezCtx *ctx) { return VezCtxOk(ctx) && ctx->standalone ? 1u : 0u; }
uint32_t VezIsUnicode(VezCtx *ctx) { return VezCtxOk(ctx) && ctx->xctx->unicode ? 1u : 0u; }
uint32_t VezIsSingleChar(VezCtx *ctx) { return VezCtxOk(ctx) && ctx->xctx->singleByte ? 1u : 0u; }
const char *VezGetEncoding(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->xctx->encName : nullptr; }
TavMemCtx *VezGetTavMemCtx(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->xctx->mem : nullptr; }
uint64_t VezGetElementOffset(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->elementOffset : 0u; }

const char *VezVersion(void) { return "Marlpost XML toolkit, release 1.0"; }

char *VezSaveString(VezCtx *ctx, const char *s)
{
    // The copy is made whatever the copy setting says, unlike the strings of nodes, so the caller
    // may drop its own string at once.
    if (!VezCtxOk(ctx) || !s) return nullptr;
    return VezMemStr0(ctx->mem, s, strlen(s));
}

uint16_t *VezSaveString2(VezCtx *ctx, const uint16_t *s)
{
    if (!VezCtxOk(ctx) || !s) return nullptr;
    return VezMemStr2(ctx->mem, s, pdnluStrLen(ctx->xctx->uctx, s));
}

void VezSetCtxOptimizedForXSL(VezCtx *ctx)
{
    if (VezCtxOk(ctx)) ctx->optimizedForXSL = 1;
}

const char *VezLocation(VezCtx *ctx, int32_t *line, const char **name)
{
    // Both outputs are optional, and those given are written in every case: with a bad context or
    // no current source they become 0 and null, so a caller does not read stale values.
    const char *n = nullptr;
    int32_t l = 0;
    if (VezCtxOk(ctx) && ctx->curSource) {
        n = ctx->curSource->name;
        l = static_cast<int32_t>(ctx->line);
    }
    if (line) *line = l;
    if (name) *name = n;
    return n;
}

uint32_t VezSetDocOrder(VezCtx *ctx, uint32_t first)
{
    // Returning first unchanged tells the caller that no number was used. Otherwise the result is
    // the next free number, so it can be passed as first for another document to continue the
    // order.
    if (!VezCtxOk(ctx) || !ctx->document) return first;
    uint32_t c = first;
    VezNode *root = ctx->document;
    for (VezNode *n = root; n;) {
        // A kind without an order number takes its whole subtree out of the numbering, since the
        // walk goes on after the subtree and not into it.
        if (!(VezDomCaps(n) & VEZ_CAP_ORDER)) {
            n = x_nextSkip(n, root);
            continue;
        }
        n->order = c++;
        // Attributes are not in the child list, so the walk would miss them. They are numbered
        // after their element and before its children: with first 1, and all kinds here having the
        // capability, the document gets 1, its element 2, two attributes 3 and 4, a text child 5,
        // and 6 is returned.
        if (n->type == VEZ_ELEMENT && n->attrs) {
            for (void *e = static_cast<VezList *>(n->attrs)->first; e; e = static_cast<VezLink *>(e)->next) {
                VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
                if (VezDomCaps(a) & VEZ_CAP_ORDER) a->order = c++;
            }
        }
        n = x_nextPre(n, root);
    }
    return c;
}

uint32_t VezHasFeature(void *impl, const void *feature, const void *version)
{
    if (!impl || !feature) return 0;
    // impl is the address of the context's self word, as VezGetImplementation hands it out.
    // Reading one pointer through it leads back to the context, which is then checked before use.
    VezCtx *ctx = *static_cast<VezCtx **>(impl);
    if (!VezCtxOk(ctx) || !ctx->xctx->kw) return 0;
    XmlCtx *x = ctx->xctx;
    // The feature string is in the data encoding, so the keyword is taken in the form that matches
    // it. Feature names are compared without regard to case, while versionIs compares exactly.
    auto caseEq = [&](VekKw k) {
        if (x->unicode)
            return pdnluCmpBinStr(x->uctx, static_cast<const uint16_t *>(feature), VekKwU(x, k), SIZE_MAX,
                                  PDNLU_CMP_IGNORECASE) == 0;
        return pstclo(static_cast<const char *>(feature), VekKwS(x, k)) == 0;
    };
    auto versionIs = [&](VekKw k) { return VezDomEq(ctx, version, x->kw->kw[k]); };
    // A null version asks for the feature in any version. It has to be tested apart, because
    // versionIs would answer false for null.
    if (caseEq(VEK_KW_S_XML)) return !version || versionIs(VEK_KW_S_V10) || versionIs(VEK_KW_S_V20) ? 1u : 0u;
    if (caseEq(VEK_KW_S_CORE)) return !version || versionIs(VEK_KW_S_V20) ? 1u : 0u;
    return 0;
}

VezList *VezGetElementsByTagName(VezCtx *ctx, VezNode *element, const void *name)
{
    if (!VezCtxOk(ctx) || !name) return nullptr;
    // Without a start element the search begins at the document element, and gives null when the
    // context has none.
    VezNode *start = element ? element : ctx->docElement;
    return start ? VxpmGetElements(ctx, nullptr, start, name) : nullptr;
}

VezList *VezGetElementsByTagNameNS(VezCtx *ctx, VezNode *element, const void *uri, const void *local)
{
    if (!VezCtxOk(ctx) || !local) return nullptr;
    VezNode *start = element ? element : ctx->docElement;
    return start ? VxpmGetElementsNS(ctx, nullptr, start, uri, local) : nullptr;
}

VezNode *VezGetElementByID(VezCtx *ctx, const void *id)
{
    // In SAX and pull mode the table holds the values alone, no elements.
    if (!VezCtxOk(ctx) || !id || !ctx->idTable || ctx->sax || ctx->evMode) return nullptr;
    void *v = VezDomU16(ctx) ? VezHashFind2(ctx->idTable, static_cast<const uint16_t *>(id))
                             : VezHashFind(ctx->idTable, static_cast<const char *>(id));
    VezNode *n = static_cast<VezNode *>(v);
    // The identity test stands before the read of n->type, so that a table value which is the id
    // string itself is not read as a node record.
    return n && n != id && n->type == VEZ_ELEMENT ? n : nullptr;
}

void *VezPrefixToURI(const VezNode *node, const void *prefix)
{
    if (!node || !prefix) return nullptr;
    const VezCtx *ctx = node->ctx;
    // The search goes outward from the node and the first match wins, so an inner declaration
    // hides an outer one. A match whose uri is null also ends it, with the same null as no match.
    // VezUpdateNodePfnsList enters a default namespace under the string of VezDomEmpty, so the
    // default is asked for with that and not with a null prefix.
    for (const VezNode *n = node; n; n = n->parent) {
        if (!n->nsList) continue;
        for (VezNsPair *p = static_cast<VezNsPair *>(n->nsList->first); p; p = p->next)
            if (VezDomEq(ctx, p->prefix, prefix)) return p->uri;
    }
    return nullptr;
}

// ---- Node and document creation ---------------------------------------------------------------

namespace {

// Keyword strings belong to the shared table. Nodes named with them get no ownership flag, because
// the name must not be freed with the node.
void *x_kw(const VezCtx *ctx, VekKw k) { return ctx->xctx->kw ? ctx->xctx->kw->kw[k] : nullptr; }

// A string kept in the context's string memory when the copy setting is
// on (released with the document), else the caller's.
void *x_keep(VezCtx *ctx, const void *s)
{
    if (!s || !VezDomCopy(ctx)) return const_cast<void *>(s);
    size_t n = VezDomUnits(ctx, s);
    if (VezDomU16(ctx)) return VezMemStr2(ctx->mem, static_cast<const uint16_t *>(s), n);
    return n ? VezMemStr0(ctx->mem, static_cast<const char *>(s), n) : VezMemStr0(ctx->mem, "", 0);
}

// The first units of q are exactly the keyword k.
bool x_prefixIs(const VezCtx *ctx, const void *q, size_t units, VekKw k)
{
    const void *kw = x_kw(ctx, k);
    // Comparing lengths first makes "xm" fail against "xml" and bounds the memcmp below. q is the
    // start of a longer qualified name and has no terminator after units.
    if (!kw || VezDomUnits(ctx, kw) != units) return false;
    return memcmp(q, kw, units * (VezDomU16(ctx) ? 2 : 1)) == 0;
}

VezNode *x_leaf(VezCtx *ctx, uint8_t type, VekKw name, const void *text)
{
    if (!VezCtxOk(ctx)) return nullptr;
    VezNode *n = VezDomNewNode(ctx, type);
    n->name = x_kw(ctx, name);
    // Null text leaves the value null, which keeps a node without a value apart from one with an
    // empty string.
    VezDomSetValue(n, text);
    return n;
}

}  // namespace

uint32_t VezDomFillText(VezCtx *ctx, VezNode *n, const void *text)
{
    if (!VezCtxOk(ctx) || !n) return 0;
    // Everything in the record is cleared, its links and parent included, so it must not stand in
    // a tree when it is filled again: its neighbours would keep pointing at it.
    memset(static_cast<void *>(n), 0, sizeof *n);
    x_initNode(ctx, n, VEZ_TEXT);
    n->name = x_kw(ctx, VEK_KW_S_N_TEXT);
    VezDomSetValue(n, text);
    return 1;
}

VezNode *VezCreateDocument(VezCtx *ctx) { return VezCreateDocumentNS(ctx, nullptr, nullptr, nullptr); }

VezNode *VezCreateDocumentNS(VezCtx *ctx, const void *uri, const void *qname, VezNode *doctype)
{
    if (!VezCtxOk(ctx)) return nullptr;
    // A context has one document. A second call returns the existing one and ignores uri, qname
    // and doctype.
    if (ctx->document) return ctx->document;
    uint8_t off = 0;
    // The arguments are checked before the node is made, so a refused call leaves neither a node
    // in the registry nor a half-set context.
    if (qname && VxpmSplitQName(ctx, qname, nullptr, &off, nullptr)) return nullptr;
    if (doctype && doctype->type != VEZ_DOCTYPE) return nullptr;
    VezNode *d = VezDomNewNode(ctx, VEZ_DOCUMENT);
    if (qname) {
        // The qualified name is given to the document node itself. No element is created, and
        // ctx->docElement stays as it is until an element is linked.
        VezDomSetName(d, qname);
        d->localOff = off;
    } else {
        d->name = x_kw(ctx, VEK_KW_S_N_DOCUMENT);
    }
    d->uri = VezDomUri(ctx, uri);
    ctx->document = d;
    if (doctype) {
        ctx->doctype = doctype;
        // The DTD model is shared with the document type's own context,
        // which keeps it: this context must not free it.
        if (VezCtxOk(doctype->ctx) && doctype->ctx != ctx && doctype->ctx->dtd) {
            ctx->dtd = doctype->ctx->dtd;
            ctx->borrowedDtd = 1;
        }
        // A document type that already stands in a tree is left there, and only ctx->doctype
        // refers to it.
        if (!doctype->parent) VezAppendChild(ctx, d, doctype);
    }
    return d;
}

VezNode *VezCreateDocumentType(VezCtx *ctx, const void *qname, const void *pubId, const void *sysId)
{
    if (!VezCtxOk(ctx)) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_DOCTYPE);
    if (qname) VezDomSetName(n, qname);
    else n->name = x_kw(ctx, VEK_KW_S_DTD);
    // The identifiers follow the copy setting like every other string: a
    // copy lives as long as the document, not as long as the caller's.
    n->decl = x_keep(ctx, pubId);
    n->attrs = x_keep(ctx, sysId);
    return n;
}

VezNode *VezCreateElement(VezCtx *ctx, const void *tag)
{
    if (!VezCtxOk(ctx) || !tag) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_ELEMENT);
    // The tag is taken whole: it is not split or checked, so "a:b" made this way has offset 0 and
    // no URI. VezCreateElementNS is the call that records them.
    VezDomSetName(n, tag);
    return n;
}

namespace {

void x_setElement(VezCtx *ctx, VezNode *n, const void *uri, const void *qname, uint8_t off)
{
    VezDomSetName(n, qname);
    n->localOff = off;
    n->uri = VezDomUri(ctx, uri);
}

}  // namespace

VezNode *VezCreateElementNS(VezCtx *ctx, const void *uri, const void *qname)
{
    if (!VezCtxOk(ctx) || !qname) return nullptr;
    uint8_t off = 0;
    if (VxpmSplitQName(ctx, qname, nullptr, &off, nullptr)) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_ELEMENT);
    x_setElement(ctx, n, uri, qname, off);
    return n;
}

uint32_t VezDomFillElementNS(VezCtx *ctx, VezNode *n, const void *uri, const void *qname)
{
    if (!VezCtxOk(ctx) || !n || !qname) return 0;
    uint8_t off = 0;
    // The name is checked before the record is cleared, so a refusal leaves the old contents of
    // the record as they were.
    if (VxpmSplitQName(ctx, qname, nullptr, &off, nullptr)) return 0;
    memset(static_cast<void *>(n), 0, sizeof *n);
    x_initNode(ctx, n, VEZ_ELEMENT);
    x_setElement(ctx, n, uri, qname, off);
    return 1;
}

VezNode *VezCreateDocumentFragment(VezCtx *ctx)
{
    return VezCtxOk(ctx) ? VezDomNewNode(ctx, VEZ_FRAGMENT) : nullptr;
}

VezNode *VezCreateTextNode(VezCtx *ctx, const void *text) { return x_leaf(ctx, VEZ_TEXT, VEK_KW_S_N_TEXT, text); }
VezNode *VezCreateComment(VezCtx *ctx, const void *text) { return x_leaf(ctx, VEZ_COMMENT, VEK_KW_S_N_COMMENT, text); }
VezNode *VezCreateCDATASection(VezCtx *ctx, const void *text) { return x_leaf(ctx, VEZ_CDATA, VEK_KW_S_N_CDATA, text); }

VezNode *VezCreateProcessingInstruction(VezCtx *ctx, const void *target, const void *data)
{
    if (!VezCtxOk(ctx) || !target) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_PI);
    VezDomSetName(n, target);
    VezDomSetValue(n, data);
    return n;
}

VezNode *VezCreateEntityReference(VezCtx *ctx, const void *name)
{
    if (!VezCtxOk(ctx) || !name) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_ENTREF);
    VezDomSetName(n, name);
    return n;
}

namespace {

void x_setPlainAttr(VezNode *n, const void *qname, const void *value)
{
    // No namespace marks are set here, whatever the name is. VezUpdateNodePfnsList therefore
    // passes over an attribute made this way, even one named like a declaration.
    VezDomSetName(n, qname);
    // Without a value the attribute is not marked as specified and its value stays null. An empty
    // string is a value and sets the mark.
    if (value) {
        VezDomSetValue(n, value);
        n->flags |= VEZ_NF_SPECIFIED;
    }
}

}  // namespace

VezNode *VezCreateAttribute(VezCtx *ctx, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !qname) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_ATTRIBUTE);
    x_setPlainAttr(n, qname, value);
    return n;
}

VezNode *VezDomNewBlockAttr(VezCtx *ctx, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !qname) return nullptr;
    VezNode *n = VezMemTakeNode(ctx->mem);
    if (!n) return nullptr;
    // There is no memset here, unlike in the fill functions: x_initNode sets four fields and the
    // others keep what VezMemTakeNode handed out.
    x_initNode(ctx, n, VEZ_ATTRIBUTE);
    x_setPlainAttr(n, qname, value);
    return n;
}

VezNode *VezDomFillNewAttr(VezCtx *ctx, VezNode *element, VezNode *n, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !n || !qname || !element || element->type != VEZ_ELEMENT) return nullptr;
    memset(static_cast<void *>(n), 0, sizeof *n);
    x_initNode(ctx, n, VEZ_ATTRIBUTE);
    x_setPlainAttr(n, qname, value);
    // A plain attribute declares no namespace: it only joins the list.
    VezList *attrs = static_cast<VezList *>(element->attrs);
    // An element without a list yet goes the longer way through VezDomAddNewAttr. Once the list
    // exists, setting the parent and appending is all that is left to do, which is the short path
    // below.
    if (!attrs) return VezDomAddNewAttr(ctx, element, n);
    n->parent = element;
    VxpmListAppend(attrs, n);
    return n;
}

uint32_t VezDomFillAttribute(VezCtx *ctx, VezNode *n, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !n || !qname) return 0;
    memset(static_cast<void *>(n), 0, sizeof *n);
    x_initNode(ctx, n, VEZ_ATTRIBUTE);
    x_setPlainAttr(n, qname, value);
    return 1;
}

namespace {

// The local-name offset and the namespace-declaration marks of an
// attribute's qualified name; false for a name the namespace rules refuse
// (the xml prefix or xmlns bound to another namespace, a prefix without
// one).
bool x_attrMarks(VezCtx *ctx, const void *uri, const void *qname, uint8_t *off, uint16_t *marks)
{
    *off = 0;
    *marks = 0;
    if (VxpmSplitQName(ctx, qname, nullptr, off, nullptr)) return false;
    // With a prefix the URI is checked, and xmlns as the prefix marks a prefixed declaration.
    // Without one the URI is not looked at, and the whole name decides whether this is a default
    // declaration.
    if (*off) {
        // The prefix length in units, without the colon: "xml:lang" has offset 4 in bytes, giving
        // 4 - 1 = 3, and offset 8 in UTF-16, giving 8 / 2 - 1 = 3.
        size_t pn = VezDomU16(ctx) ? *off / 2u - 1u : *off - 1u;
        if (!uri) return false;
        if (x_prefixIs(ctx, qname, pn, VEK_KW_S_XML_PREFIX) && !VezDomEq(ctx, uri, x_kw(ctx, VEK_KW_S_XML_NS)))
            return false;
        if (x_prefixIs(ctx, qname, pn, VEK_KW_S_XMLNS)) {
            if (!VezDomEq(ctx, uri, x_kw(ctx, VEK_KW_S_XMLNS_NS))) return false;
            *marks |= VEZ_NF_NSDECL_PREFIX;
        }
    } else if (VezDomEq(ctx, qname, x_kw(ctx, VEK_KW_S_XMLNS))) {
        *marks |= VEZ_NF_NSDECL_DEFAULT;
    }
    return true;
}

void x_setAttr(VezCtx *ctx, VezNode *n, const void *uri, const void *qname, const void *value, uint8_t off,
               uint16_t marks)
{
    VezDomSetName(n, qname);
    n->localOff = off;
    // The marks are added to the flags and not assigned, since VezDomSetName has just recorded the
    // ownership of the name there.
    n->flags |= marks;
    n->uri = VezDomUri(ctx, uri);
    if (value) {
        VezDomSetValue(n, value);
        n->flags |= VEZ_NF_SPECIFIED;
    }
}

}  // namespace

VezNode *VezCreateAttributeNS(VezCtx *ctx, const void *uri, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !qname) return nullptr;
    uint8_t off = 0;
    uint16_t marks = 0;
    if (!x_attrMarks(ctx, uri, qname, &off, &marks)) return nullptr;
    VezNode *n = VezDomNewNode(ctx, VEZ_ATTRIBUTE);
    x_setAttr(ctx, n, uri, qname, value, off, marks);
    return n;
}

uint32_t VezDomFillAttributeNS(VezCtx *ctx, VezNode *n, const void *uri, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !n || !qname) return 0;
    uint8_t off = 0;
    uint16_t marks = 0;
    if (!x_attrMarks(ctx, uri, qname, &off, &marks)) return 0;
    memset(static_cast<void *>(n), 0, sizeof *n);
    x_initNode(ctx, n, VEZ_ATTRIBUTE);
    x_setAttr(ctx, n, uri, qname, value, off, marks);
    return 1;
}

// ---- Tree modification --------------------------------------------------------------------------

namespace {

// XR_OK is 0, so callers can treat any other result as a refusal. XR_SECOND_ROOT stands for a
// second document type as well as a second element.
enum : int { XR_OK = 0, XR_MATRIX = 1, XR_CYCLE = 2, XR_SECOND_ROOT = 3 };

// Whether child may be linked under parent (in place of replacing, when
// given): the matrix allows the pair, the child is not the parent or one
// of its ancestors, and a document keeps at most one element.
int x_check(const VezNode *parent, const VezNode *child, const VezNode *replacing)
{
    if (!VezDomValid(parent->type, child->type)) return XR_MATRIX;
    if (child == parent) return XR_CYCLE;
    // Only a node with children can be an ancestor of the parent; a new
    // node (every node the parser links) needs no walk.
    if (x_firstChild(child))
        for (const VezNode *p = parent; p; p = p->parent)
            if (p == child) return XR_CYCLE;
    // A document has one element and at most one document type.
    if (parent->type == VEZ_DOCUMENT && (child->type == VEZ_ELEMENT || child->type == VEZ_DOCTYPE)) {
        // Two nodes do not count as rivals: the child itself, which may be moved within its
        // document, and the node about to be replaced. With A as document element, appending A
        // again passes, appending B is refused, and replacing A by B passes.
        for (const VezNode *c = x_firstChild(parent); c; c = c->next)
            if (c->type == child->type && c != child && c != replacing) return XR_SECOND_ROOT;
    }
    return XR_OK;
}

// The same for every child of a fragment, checked before any moves.
int x_checkFragment(const VezNode *parent, const VezNode *frag)
{
    // Starting at the parent itself covers both a fragment put into itself and one put somewhere
    // below itself.
    for (const VezNode *p = parent; p; p = p->parent)
        if (p == frag) return XR_CYCLE;
    // x_check sees only what the parent already holds, so two elements arriving together would
    // each pass against an empty document. Counting them catches that before the first one is
    // moved.
    uint32_t elements = 0;
    for (const VezNode *c = x_firstChild(frag); c; c = c->next) {
        int r = x_check(parent, c, nullptr);
        if (r) return r;
        if (c->type == VEZ_ELEMENT) ++elements;
    }
    if (parent->type == VEZ_DOCUMENT && elements > 1) return XR_SECOND_ROOT;
    return XR_OK;
}

// Takes n out of its parent's child list; the document element of the
// parent's context follows.
void x_unlink(VezNode *n)
{
    VezNode *p = n->parent;
    if (!p) return;
    if (x_isChild(p, n)) {
        VxpmListDelete(x_kids(p), n);
        // The context must not go on naming an element that has left the document. The parent's
        // context is used, which need not be the one the caller works with.
        if (p->type == VEZ_DOCUMENT && p->ctx && p->ctx->docElement == n) p->ctx->docElement = nullptr;
    }
    // The namespace list is left alone: a removed node can still resolve the prefixes of its old
    // scope until VezDomNsLink gives it a new one.
    n->parent = nullptr;
}

void x_rootSet(VezNode *parent, VezNode *child)
{
    // The document must be the one its context names, so linking an element under some other
    // document node does not change docElement.
    if (parent->type == VEZ_DOCUMENT && child->type == VEZ_ELEMENT && VezCtxOk(parent->ctx) &&
        parent->ctx->document == parent)
        parent->ctx->docElement = child;
}

// Links child under parent before before (at the end when NULL); the
// checks have been made.
void x_link(VezCtx *ctx, VezNode *parent, VezNode *child, VezNode *before)
{
    // The child must leave its old place first, while its prev and next still describe it. Once
    // they are overwritten the old list could no longer be closed around the gap.
    x_unlink(child);
    VezList *l = static_cast<VezList *>(parent->value);
    if (!l) {
        // A parent gets its list with its first child. It comes from the memory of the parent's
        // own context, since the list belongs to the parent and not to the caller's context.
        l = VezMemTakeList(parent->ctx ? parent->ctx->mem : ctx->mem);
        l->first = l->last = nullptr;
        l->owner = parent;
        // The count word carries a flag next to the number of entries, so the number has to be
        // read and changed under VEZ_LIST_COUNT_MASK.
        l->count = VEZ_LIST_OWNER_NODE;
        parent->value = l;
    }
    VezDomNsLink(ctx, parent, child);
    if (before) {
        child->next = before;
        // before->prev is read here and in the next step, so it may be redirected to the child
        // only after both.
        child->prev = before->prev;
        if (before->prev) before->prev->next = child;
        else l->first = child;
        before->prev = child;
        // Only the masked part is counted up, and the flag bits are put back unchanged: flag with
        // 2 becomes flag with 3. The second mask keeps an overflow from spilling into the flags.
        l->count = (l->count & ~VEZ_LIST_COUNT_MASK) | (((l->count & VEZ_LIST_COUNT_MASK) + 1) & VEZ_LIST_COUNT_MASK);
    } else {
        VxpmListAppend(l, child);
    }
    child->parent = parent;
    // This has to follow the x_unlink above, which clears docElement when the document element is
    // moved within its own document; here it is set again.
    x_rootSet(parent, child);
}

// The children of a fragment, moved one after the other.
void x_linkFragment(VezCtx *ctx, VezNode *parent, VezNode *frag, VezNode *before)
{
    for (VezNode *c = x_firstChild(frag); c;) {
        // The next sibling is saved because x_link overwrites the links of c. Since before stays
        // the same, the order is kept: A and B put before C give A, B, C, and the fragment ends up
        // empty.
        VezNode *next = c->next;
        x_link(ctx, parent, c, before);
        c = next;
    }
}

}  // namespace

void VezDomLinkLast(VezCtx *ctx, VezNode *parent, VezNode *child)
{
    if (VezCtxOk(ctx) && parent && child) x_link(ctx, parent, child, nullptr);
}

uint32_t VezAppendChild(VezCtx *ctx, VezNode *parent, VezNode *child)
{
    if (!VezCtxOk(ctx) || !parent || !child || !(VezDomCaps(parent) & VEZ_CAP_CHILDREN)) return VEZERR_NULL_ARG;
    // The checks are finished before anything is linked, so on an error both trees are as they
    // were. For a fragment its children are checked, not the fragment as a node.
    int r = child->type == VEZ_FRAGMENT ? x_checkFragment(parent, child) : x_check(parent, child, nullptr);
    // A second element or document type is answered with the bare code, while the other refusals
    // go through VezErrMsg.
    if (r == XR_SECOND_ROOT) return 6;
    if (r) return VezErrMsg(ctx, 6);
    if (child->type == VEZ_FRAGMENT) x_linkFragment(ctx, parent, child, nullptr);
    else x_link(ctx, parent, child, nullptr);
    return 0;
}

VezNode *VezInsertBefore(VezCtx *ctx, VezNode *parent, VezNode *newChild, VezNode *refChild)
{
    if (!VezCtxOk(ctx) || !parent || !newChild || !(VezDomCaps(parent) & VEZ_CAP_CHILDREN)) return nullptr;
    if (!refChild) return VezAppendChild(ctx, parent, newChild) == 0 ? newChild : nullptr;
    // The reference must really be in this parent's list, because x_link splices at its links
    // without checking them again.
    if (!x_isChild(parent, refChild)) return nullptr;
    // This case must not reach x_link, which would take the node out and then link it before
    // itself, closing a loop.
    if (newChild == refChild) return newChild;   // already in its place
    if (newChild->type == VEZ_FRAGMENT) {
        if (x_checkFragment(parent, newChild)) return nullptr;
        x_linkFragment(ctx, parent, newChild, refChild);
        return newChild;
    }
    if (x_check(parent, newChild, nullptr)) return nullptr;
    x_link(ctx, parent, newChild, refChild);
    return newChild;
}

VezNode *VezReplaceChild(VezCtx *ctx, VezNode *oldChild, VezNode *newChild)
{
    if (!VezCtxOk(ctx) || !oldChild || !newChild) return nullptr;
    VezNode *parent = oldChild->parent;
    if (!parent || !x_isChild(parent, oldChild)) return nullptr;
    if (newChild == oldChild) return oldChild;   // nothing to change
    // Passing oldChild lets a document's element be exchanged for another. A fragment is not taken
    // apart here: it is judged by the matrix as a node of its own kind.
    if (x_check(parent, newChild, oldChild)) return nullptr;
    // The new child may be a sibling of the old one, so it leaves its place before the list is
    // changed again; otherwise it would be reachable twice.
    x_unlink(newChild);
    VezDomNsLink(ctx, parent, newChild);
    VxpmListReplace(x_kids(parent), oldChild, newChild);
    newChild->parent = parent;
    oldChild->next = oldChild->prev = nullptr;
    oldChild->parent = nullptr;
    // The old element is cleared first and x_rootSet then enters the new one. If a comment takes
    // the place of the element, docElement stays null.
    if (parent->type == VEZ_DOCUMENT && parent->ctx && parent->ctx->docElement == oldChild)
        parent->ctx->docElement = nullptr;
    x_rootSet(parent, newChild);
    return oldChild;
}

VezNode *VezRemoveChild(VezNode *child)
{
    // A node without a parent ends here too, as x_isChild answers false for a null parent. So does
    // an attribute, which has a parent but is not in its child list.
    if (!child || !x_isChild(child->parent, child)) return nullptr;
    x_unlink(child);
    return child;
}

void VezUpdateNodePfnsList(VezCtx *ctx, VezNode *element, VezNode *attr)
{
    if (!VezCtxOk(ctx) || !element || !attr || element->type != VEZ_ELEMENT || attr->type != VEZ_ATTRIBUTE) return;
    bool isDefault;
    void *prefix;
    if (attr->flags & VEZ_NF_NSDECL_DEFAULT) {
        // A default declaration without a value counts as a prefixed one
        // with the empty prefix.
        isDefault = attr->value != nullptr;
        prefix = VezDomEmpty(ctx);
    } else if (attr->flags & VEZ_NF_NSDECL_PREFIX) {
        isDefault = false;
        // For a declaration such as xmlns:a the prefix being declared is the local name, "a". It
        // is taken as it stands, without a copy for the pair, so the attribute's name must outlive
        // the pair.
        prefix = VezDomLocal(attr);
    } else {
        return;
    }
    VezList *l = element->nsList;
    // A list may be inherited from the parent and shared with it. Only an own list may be changed
    // here, since adding to a shared one would declare the prefix for the parent and siblings too.
    bool own = l && (element->flags & VEZ_NF_OWN_NS);
    VezNsPair *found = nullptr;
    if (l)
        for (VezNsPair *p = static_cast<VezNsPair *>(l->first); p && !found; p = p->next)
            if (VezDomEq(ctx, p->prefix, prefix)) found = p;
    // A prefix the element itself already declares keeps its first
    // binding; one only inherited gives way to the element's own.
    if (!isDefault && found && own) return;
    // A later default declaration replaces the element's own earlier one, the reverse of the rule
    // for prefixes. An inherited pair is not freed, because it belongs to an ancestor's list.
    if (isDefault && found && own) {
        VxpmListDelete(l, found);
        VezMemFree(ctx->mem, found);
    }
    VezNsPair *p = static_cast<VezNsPair *>(VezMemAlloc(ctx->mem, VEZ_MT(NSPREFIX), 1, 1));
    p->prefix = prefix;
    // The pair points at the attribute's value and does not copy it, so the value must stay in
    // place as long as the pair is used.
    p->uri = attr->value;
    // The new list starts with this one pair. The inherited pairs are not copied into it;
    // VezPrefixToURI still finds them by going on to the parent.
    if (!own) {
        l = VxpmListMake(ctx->mem);
        element->nsList = l;
        element->flags |= VEZ_NF_OWN_NS;
    }
    if (isDefault) VxpmListPrepend(l, p);
    else VxpmListAppend(l, p);
}

uint32_t VezNodeMasterize(VezCtx *ctx, VezNode *node)
{
    if (!VezCtxOk(ctx) || !node || node->type != VEZ_ELEMENT) return 0;
    if (!ctx->dtd) return 104;
    // A declaration already set counts as the whole subtree being done, so children below it are
    // not visited again.
    if (node->decl) return 0;
    VezElementDecl *d = VxpmFindElement(ctx, node->name);
    if (!d) return 104;
    node->decl = d;
    // Children that are not elements return 0 from the first test, so text and comments need no
    // case here. The first undeclared element ends the walk with 104, and elements resolved before
    // it keep their declarations. The recursion goes as deep as the tree.
    for (VezNode *c = x_firstChild(node); c; c = c->next) {
        uint32_t rc = VezNodeMasterize(ctx, c);
        if (rc) return rc;
    }
    return 0;
}

uint32_t VezNodeValid(VezCtx *ctx, VezNode *element)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (!element) return VezErrMsg(ctx, VEZERR_NULL_ARG);
    if (element->type != VEZ_ELEMENT) return VezErrMsg(ctx, VEZERR_NODE_TYPE);
    // With validation off the element counts as valid without being examined, and even a missing
    // DTD is no error.
    if (!ctx->validate) return 0;
    if (!ctx->dtd) return 104;
    if (!element->decl) {
        VezElementDecl *d = VxpmFindElement(ctx, element->name);
        if (!d) return 104;
        element->decl = d;
        // Descendants get their declarations before the content check, and an undeclared one makes
        // the call fail here.
        for (VezNode *c = x_firstChild(element); c; c = c->next) {
            uint32_t rc = VezNodeMasterize(ctx, c);
            if (rc) return rc;
        }
    }
    // Content is checked first; attributes are looked at only when it passes, so the caller
    // receives the first failure.
    uint32_t rc = VxpvElemValid(ctx, element);
    if (rc) return rc;
    return VxpvAttrFixReqVal(ctx, static_cast<VezElementDecl *>(element->decl),
                             static_cast<VezList *>(element->attrs));
}

VezNode *VezRenameNode(VezCtx *ctx, VezNode *node, const void *uri, const void *qname)
{
    if (!VezCtxOk(ctx) || !node || (node->type != VEZ_ELEMENT && node->type != VEZ_ATTRIBUTE)) return nullptr;
    // The local-name offset is taken from the new name, so that prefix and
    // local-name lookups stay inside it.
    uint8_t off = 0;
    // Only a prefix too long for the one-byte offset is refused here, and the node is then
    // unchanged. A null name passes with offset 0.
    if (!VezDomSplit(ctx, qname, &off)) return nullptr;
    // An old name of the node's own stays allocated: namespace pairs may
    // point into it.
    node->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_NAME);
    // Name and URI are taken as the caller's own pointers, even with the copy setting on, which is
    // why the ownership flag was cleared above. Both strings must live as long as the node uses
    // them.
    node->name = const_cast<void *>(qname);
    node->localOff = off;
    node->uri = const_cast<void *>(uri);
    return node;
}
