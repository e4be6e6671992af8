// Attributes of elements and named node maps: lookups by qualified name
// and by namespace URI and local name, setting and removing attributes
// (DTD defaults come back on removal), the attribute-node accessors, and
// the generic map calls over attribute lists and the document type's
// entity and notation lists.
//
// A map holds its nodes directly (attribute lists) or through link
// records (lists made by lookups and registries); every call reads both
// forms and writes each in its own form.  An attribute belongs to at most
// one element's list: one that is in another element's list is refused.
#include "vekdomint.h"

namespace {

VezList *x_attrs(const VezNode *e)
{
    return e && e->type == VEZ_ELEMENT ? static_cast<VezList *>(e->attrs) : nullptr;
}

VezNode *x_obj(void *e) { return static_cast<VezNode *>(VxpmListObject(e)); }
void *x_next(void *e) { return static_cast<VezLink *>(e)->next; }

bool x_nameIs(const VezCtx *ctx, const VezNode *n, const void *name) { return VezDomEq(ctx, n->name, name); }

bool x_nsIs(const VezCtx *ctx, const VezNode *n, const void *uri, const void *local)
{
    return VezDomUriEq(ctx, n->uri, uri) && VezDomEq(ctx, VezDomLocal(n), local);
}

VezNode *x_findName(const VezNode *e, const void *name)
{
    VezList *l = x_attrs(e);
    if (!l || !name) return nullptr;
    for (void *p = l->first; p; p = x_next(p))
        if (x_nameIs(e->ctx, x_obj(p), name)) return x_obj(p);
    return nullptr;
}

VezNode *x_findNS(const VezNode *e, const void *uri, const void *local)
{
    VezList *l = x_attrs(e);
    if (!l || !local) return nullptr;
    for (void *p = l->first; p; p = x_next(p))
        if (x_nsIs(e->ctx, x_obj(p), uri, local)) return x_obj(p);
    return nullptr;
}

// The element's attribute list, made (owned by the element) when missing.
VezList *x_listOf(VezCtx *ctx, VezNode *e)
{
    VezList *l = static_cast<VezList *>(e->attrs);
    if (l) return l;
    l = VxpmListMake(e->ctx ? e->ctx->mem : ctx->mem);
    l->owner = e;
    l->count |= VEZ_LIST_OWNER_NODE;
    e->attrs = l;
    return l;
}

// Stores an attribute in the element's list in place of the attribute
// that matches it by name (or by URI and local name), or at the end.
uint32_t x_setNode(VezCtx *ctx, VezNode *e, VezNode *attr, VezNode **previous, bool byNS)
{
    if (!VezCtxOk(ctx) || !e || e->type != VEZ_ELEMENT || !attr || attr->type != VEZ_ATTRIBUTE) return 0;
    if (VezDomInAttrList(e, attr)) {
        // Already there: nothing changes.
        if (previous) *previous = nullptr;
        return 1;
    }
    if (attr->parent && attr->parent != e && VezDomInAttrList(attr->parent, attr)) return 0;
    attr->parent = e;
    if (attr->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) VezUpdateNodePfnsList(ctx, e, attr);
    VezNode *found = byNS ? x_findNS(e, attr->uri, VezDomLocal(attr)) : x_findName(e, attr->name);
    VezList *l = x_listOf(ctx, e);
    if (found) {
        VxpmListReplace(l, found, attr);
        // The attribute replaced belongs to no element any more.
        found->next = found->prev = nullptr;
        found->parent = nullptr;
    } else {
        VxpmListAppend(l, attr);
    }
    if (previous) *previous = found;
    return 1;
}

// The element that owns the attributes of a map of attributes.
VezNode *x_mapOwner(const VezList *map)
{
    if (!map) return nullptr;
    if (map->count & VEZ_LIST_OWNER_NODE) return static_cast<VezNode *>(map->owner);
    if (map->first) {
        VezNode *a = x_obj(map->first);
        if (a->type == VEZ_ATTRIBUTE && a->parent && a->parent->type == VEZ_ELEMENT && a->parent->attrs == map)
            return a->parent;
    }
    return nullptr;
}

// A map holds its nodes directly: its entries are nodes (object word
// empty), or it is an empty list owned by a node.
bool x_direct(const VezList *map)
{
    if (map->first) return static_cast<const VezLink *>(map->first)->object == nullptr;
    return (map->count & VEZ_LIST_OWNER_NODE) != 0;
}

const VezCtx *x_mapCtx(const VezList *map)
{
    return map && map->first ? x_obj(map->first)->ctx : nullptr;
}

uint32_t x_setItem(VezCtx *ctx, VezList *map, VezNode *node, VezNode **previous, bool byNS)
{
    if (x_direct(map)) {
        // Only attribute lists hold nodes directly; the node goes in as an
        // attribute of the list's element.
        VezNode *owner = x_mapOwner(map);
        if (!owner || owner->type != VEZ_ELEMENT || owner->attrs != map) return 0;
        return x_setNode(ctx, owner, node, previous, byNS);
    }
    const VezCtx *mc = x_mapCtx(map) ? x_mapCtx(map) : ctx;
    VezLink *found = nullptr;
    for (void *p = map->first; p && !found; p = x_next(p)) {
        VezNode *n = x_obj(p);
        if (byNS ? x_nsIs(mc, n, node->uri, VezDomLocal(node)) : x_nameIs(mc, n, node->name))
            found = static_cast<VezLink *>(p);
    }
    if (found) {
        if (previous) *previous = static_cast<VezNode *>(found->object);
        found->object = node;
    } else {
        VxpmListAppendObject(map, node);
        if (previous) *previous = nullptr;
    }
    return 1;
}

// The entry found by name (or by URI and local name) and its position.
VezNode *x_item(const VezList *map, const void *uri, const void *name, bool byNS, uint32_t *index)
{
    if (!map || !map->first || !name) return nullptr;
    const VezCtx *ctx = x_mapCtx(map);
    uint32_t i = 0;
    for (void *p = map->first; p; p = x_next(p), ++i) {
        VezNode *n = x_obj(p);
        if (byNS ? x_nsIs(ctx, n, uri, name) : x_nameIs(ctx, n, name)) {
            if (index) *index = i;
            return n;
        }
    }
    return nullptr;
}

VezNode *x_removeItem(VezList *map, const void *uri, const void *name, bool byNS)
{
    uint32_t index = 0;
    VezNode *n = x_item(map, uri, name, byNS, &index);
    if (!n) return nullptr;
    if (n->type == VEZ_ATTRIBUTE) {
        VezNode *owner = x_mapOwner(map);
        return owner && owner->attrs == map ? VezRemoveAttributeIndex(owner, index) : nullptr;
    }
    void *e = VxpmListIndex(map, index);
    if (static_cast<VezLink *>(e)->object) {
        // A link record goes back to the map's memory; the node is left as
        // it is.
        VxpmListDelete(map, e);
        VezMemCtx *m = VxpmListMemCtx(map);
        if (m) VezMemFree(m, e);
    } else {
        VxpmNodeDelete(map, n);
    }
    return n;
}

}  // namespace

// ---- Element side ---------------------------------------------------------------------------

void *VezGetAttribute(const VezNode *element, const void *name)
{
    VezNode *a = x_findName(element, name);
    return a ? a->value : nullptr;
}

VezNode *VezGetAttributeNode(const VezNode *element, const void *name) { return x_findName(element, name); }

void *VezGetAttributeNS(const VezNode *element, const void *uri, const void *local)
{
    VezNode *a = VezGetAttributeNodeNS(element, uri, local);
    return a ? a->value : nullptr;
}

VezNode *VezGetAttributeNodeNS(const VezNode *element, const void *uri, const void *local)
{
    return uri ? x_findNS(element, uri, local) : x_findName(element, local);
}

uint32_t VezHasAttribute(const VezNode *element, const void *name) { return x_findName(element, name) ? 1u : 0u; }

uint32_t VezHasAttributeNS(const VezNode *element, const void *uri, const void *local)
{
    return x_findNS(element, uri, local) ? 1u : 0u;
}

VezNode *VezSetAttribute(VezCtx *ctx, VezNode *element, const void *name, const void *value)
{
    if (!VezCtxOk(ctx) || !element || element->type != VEZ_ELEMENT || !name || !value) return nullptr;
    VezNode *a = x_findName(element, name);
    if (a) {
        VezDomSetValue(a, value);
        a->flags |= VEZ_NF_SPECIFIED;
        return a;
    }
    a = VezCreateAttribute(ctx, name, value);
    if (!a) return nullptr;
    a->parent = element;
    VxpmListAppend(x_listOf(ctx, element), a);
    return a;
}

VezNode *VezDomAddNewAttr(VezCtx *ctx, VezNode *element, VezNode *attr)
{
    if (!VezCtxOk(ctx) || !element || element->type != VEZ_ELEMENT || !attr) return nullptr;
    attr->parent = element;
    if (attr->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) VezUpdateNodePfnsList(ctx, element, attr);
    VxpmListAppend(x_listOf(ctx, element), attr);
    return attr;
}

VezNode *VezSetAttributeNS(VezCtx *ctx, VezNode *element, const void *uri, const void *qname, const void *value)
{
    if (!VezCtxOk(ctx) || !element || element->type != VEZ_ELEMENT || !uri || !qname) return nullptr;
    uint8_t off = 0;
    if (VxpmSplitQName(ctx, qname, nullptr, &off, nullptr)) return nullptr;
    VezNode *a = x_findNS(element, uri, static_cast<const uint8_t *>(qname) + off);
    if (a) {
        VezDomSetValue(a, value);
        return a;
    }
    a = VezCreateAttributeNS(ctx, uri, qname, value);
    if (!a) return nullptr;
    a->parent = element;
    if (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) VezUpdateNodePfnsList(ctx, element, a);
    VxpmListAppend(x_listOf(ctx, element), a);
    return a;
}

uint32_t VezSetAttributeNode(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous)
{
    return x_setNode(ctx, element, attr, previous, false);
}

uint32_t VezSetAttributeNodeNS(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous)
{
    return x_setNode(ctx, element, attr, previous, true);
}

VezNode *VezRemoveAttributeNode(VezNode *element, VezNode *attr)
{
    VezList *l = x_attrs(element);
    if (!l || !attr || attr->type != VEZ_ATTRIBUTE || !VezDomInAttrList(element, attr)) return nullptr;
    const VezAttrDecl *d = static_cast<const VezAttrDecl *>(attr->decl);
    if (d) {
        // An attribute the DTD requires cannot be removed: the call says
        // so and nothing changes.
        if (d->defKind == 1) return nullptr;
        if (d->defValue && d->defKind != 2) {
            // The default value comes back; the attribute is no longer
            // specified.
            if ((attr->flags & VEZ_NF_OWN_VALUE) && attr->value && attr->ctx) VezMemFree(attr->ctx->mem, attr->value);
            attr->value = d->defValue;
            attr->flags &= static_cast<uint16_t>(~(VEZ_NF_OWN_VALUE | VEZ_NF_SPECIFIED));
            return attr;
        }
    }
    VxpmNodeDelete(l, attr);
    if (VxpmListCount(l) == 0) element->attrs = nullptr;
    return attr;
}

VezNode *VezRemoveAttribute(VezNode *element, const void *name)
{
    VezNode *a = x_findName(element, name);
    return a ? VezRemoveAttributeNode(element, a) : nullptr;
}

VezNode *VezRemoveAttributeNS(VezNode *element, const void *uri, const void *local)
{
    VezNode *a = x_findNS(element, uri, local);
    return a ? VezRemoveAttributeNode(element, a) : nullptr;
}

VezNode *VezRemoveAttributeIndex(VezNode *element, uint32_t index)
{
    VezNode *a = VezGetChildNode(x_attrs(element), index);
    return a ? VezRemoveAttributeNode(element, a) : nullptr;
}

// ---- Attribute nodes ------------------------------------------------------------------------

void *VezGetAttrName(const VezNode *attr) { return attr && attr->type == VEZ_ATTRIBUTE ? attr->name : nullptr; }
void *VezGetAttrValue(const VezNode *attr) { return attr && attr->type == VEZ_ATTRIBUTE ? attr->value : nullptr; }

uint32_t VezGetAttrSpecified(const VezNode *attr)
{
    return attr && attr->type == VEZ_ATTRIBUTE && (attr->flags & VEZ_NF_SPECIFIED) ? 1u : 0u;
}

void VezSetAttrValue(VezNode *attr, const void *value)
{
    if (!attr || attr->type != VEZ_ATTRIBUTE || !attr->ctx) return;
    VezDomSetValue(attr, value);
    attr->flags |= VEZ_NF_SPECIFIED;
}

// ---- Named node maps ------------------------------------------------------------------------

uint32_t VezNodeMapLength(const VezList *map) { return VxpmListCount(map); }
uint32_t VezNumAttributes(const VezList *map) { return VxpmListCount(map); }

VezNode *VezGetNamedItem(const VezList *map, const void *name, uint32_t *index)
{
    return x_item(map, nullptr, name, false, index);
}

VezNode *VezGetNamedItemNS(const VezList *map, const void *uri, const void *local, uint32_t *index)
{
    return x_item(map, uri, local, uri != nullptr, index);
}

uint32_t VezSetNamedItem(VezCtx *ctx, VezList *map, VezNode *node, VezNode **previous)
{
    if (!VezCtxOk(ctx) || !map || !node) {
        if (previous) *previous = nullptr;
        return 0;
    }
    return x_setItem(ctx, map, node, previous, false);
}

uint32_t VezSetNamedItemNS(VezCtx *ctx, VezList *map, VezNode *node, VezNode **previous)
{
    if (!VezCtxOk(ctx) || !map || !node) return 0;
    return x_setItem(ctx, map, node, previous, true);
}

VezNode *VezRemoveNamedItem(VezList *map, const void *name) { return x_removeItem(map, nullptr, name, false); }

VezNode *VezRemoveNamedItemNS(VezList *map, const void *uri, const void *local)
{
    if (!local) return nullptr;
    return x_removeItem(map, uri, local, uri != nullptr);
}
