// Doubly linked lists (intrusive or through link records), stacks over
// lists and the element searches by tag name.
#include "vekcoreint.h"

#include <cstring>

namespace {

struct Elem { Elem *next, *prev; void *object; };

inline Elem *E(void *p) { return static_cast<Elem *>(p); }

void x_add(VezList *l, uint32_t n)
{
    l->count = (l->count & ~VEZ_LIST_COUNT_MASK) | (((l->count & VEZ_LIST_COUNT_MASK) + n) & VEZ_LIST_COUNT_MASK);
}

void x_sub(VezList *l)
{
    if (l->count & VEZ_LIST_COUNT_MASK) l->count--;
}

VezLink *x_newLink(VezList *l, void *object)
{
    VezMemCtx *m = VxpmListMemCtx(l);
    VezLink *k = static_cast<VezLink *>(VezMemAlloc(m, &vez_mt_link, 1, 1));
    k->object = object;
    return k;
}

bool x_nameEq(const XmlCtx *x, const void *a, const void *b)
{
    if (!a || !b) return a == b;
    if (x && x->unicode)
        return pdnluCmpBinStr(x->uctx, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b),
                              SIZE_MAX, PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

bool x_isStar(const XmlCtx *x, const void *tag)
{
    if (!tag || !x || !x->kw) return false;
    return x_nameEq(x, tag, x->kw->kw[VEK_KW_S_STAR]);
}

// The next node after n in a walk of the subtree below root, descending
// through the child lists of elements and documents only.
VezNode *x_nextInWalk(VezNode *n, VezNode *root)
{
    if ((n->type == VEZ_ELEMENT || n->type == VEZ_DOCUMENT) && n->value) {
        VezList *kids = static_cast<VezList *>(n->value);
        if (kids->first) return static_cast<VezNode *>(kids->first);
    }
    while (n && n != root) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

template <class Match>
VezList *x_walk(VezMemCtx *m, VezList *result, VezNode *root, Match match)
{
    for (VezNode *n = root; n; n = x_nextInWalk(n, root)) {
        if (n->type == VEZ_ELEMENT && match(n)) {
            if (!result) result = VxpmListMake(m);
            VxpmListAppendObject(result, n);
        }
        if (n == root && !(n->type == VEZ_ELEMENT || n->type == VEZ_DOCUMENT)) break;
    }
    return result;
}

}  // namespace

VezMemCtx *VxpmListMemCtx(const VezList *l)
{
    if (!l) return nullptr;
    if (l->count & VEZ_LIST_OWNER_NODE) {
        const VezNode *owner = static_cast<const VezNode *>(l->owner);
        return owner && owner->ctx ? VezDocOf(owner->ctx)->mem : nullptr;
    }
    return static_cast<VezMemCtx *>(l->owner);
}

VezList *VxpmListMake(VezMemCtx *m)
{
    if (!m) return nullptr;
    VezList *l = static_cast<VezList *>(VezMemAlloc(m, VEZ_MT(LIST), 1, 1));
    l->owner = m;
    l->count = VEZ_LIST_SELF_FREE;
    return l;
}

void VxpmListAppend(VezList *l, void *elem)
{
    if (!l || !elem) return;
    Elem *e = E(elem);
    e->next = nullptr;
    e->prev = E(l->last);
    if (l->last) E(l->last)->next = e;
    else l->first = e;
    l->last = e;
    x_add(l, 1);
}

void VxpmListPrepend(VezList *l, void *elem)
{
    if (!l || !elem) return;
    Elem *e = E(elem);
    e->prev = nullptr;
    e->next = E(l->first);
    if (l->first) E(l->first)->prev = e;
    else l->last = e;
    l->first = e;
    x_add(l, 1);
}

void VxpmListDelete(VezList *l, void *elem)
{
    if (!l || !elem) return;
    Elem *e = E(elem);
    if (e->prev) e->prev->next = e->next;
    else if (l->first == e) l->first = e->next;
    if (e->next) e->next->prev = e->prev;
    else if (l->last == e) l->last = e->prev;
    e->next = e->prev = nullptr;
    x_sub(l);
}

void VxpmNodeDelete(VezList *l, VezNode *node)
{
    if (!l || !node) return;
    VxpmListDelete(l, node);
    node->parent = nullptr;
    node->object = nullptr;
}

void VxpmNodeDeleteIndex(VezList *l, uint32_t index)
{
    void *e = VxpmListIndex(l, index);
    if (e) VxpmNodeDelete(l, static_cast<VezNode *>(e));
}

void VxpmListReplace(VezList *l, void *old, void *elem)
{
    if (!l || !old || !elem) return;
    Elem *o = E(old), *n = E(elem);
    n->next = o->next;
    n->prev = o->prev;
    if (o->prev) o->prev->next = n;
    else l->first = n;
    if (o->next) o->next->prev = n;
    else l->last = n;
}

void *VxpmListIndex(VezList *l, uint32_t index)
{
    if (!l) return nullptr;
    Elem *e = E(l->first);
    for (uint32_t i = 0; e && i < index; ++i) e = e->next;
    return e;
}

VezLink *VxpmListAppendObject(VezList *l, void *object)
{
    if (!l) return nullptr;
    VezLink *k = x_newLink(l, object);
    VxpmListAppend(l, k);
    return k;
}

VezLink *VxpmListPrependObject(VezList *l, void *object)
{
    if (!l) return nullptr;
    VezLink *k = x_newLink(l, object);
    VxpmListPrepend(l, k);
    return k;
}

void VxpmListDeleteObject(VezList *l, void *object)
{
    if (!l) return;
    for (Elem *e = E(l->first); e; e = e->next) {
        if (e->object == object) {
            VxpmListDelete(l, e);
            VezMemFree(VxpmListMemCtx(l), e);
            return;
        }
    }
}

void *VxpmListReplaceObject(VezList *l, VezLink *link, void *object)
{
    if (!l || !link) return nullptr;
    void *old = link->object;
    link->object = object;
    return old;
}

void VxpmListUnionObject(VezList *l, void *object)
{
    if (!l) return;
    for (Elem *e = E(l->first); e; e = e->next)
        if (VxpmListObject(e) == object) return;
    VxpmListAppendObject(l, object);
}

void VxpmListUnion(VezList *l, VezList *other)
{
    if (!l || !other) return;
    for (Elem *e = E(other->first); e; e = e->next) VxpmListUnionObject(l, VxpmListObject(e));
}

VezList *VxpmListCopyMctx(VezList *l, VezMemCtx *m)
{
    if (!l || !m) return nullptr;
    VezList *c = VxpmListMake(m);
    for (Elem *e = E(l->first); e; e = e->next) VxpmListAppendObject(c, VxpmListObject(e));
    return c;
}

VezList *VxpmListCopy(VezList *l) { return l ? VxpmListCopyMctx(l, VxpmListMemCtx(l)) : nullptr; }

int VxpmListJoin(VezList *l, VezList *other)
{
    if (!l || !other) return 1;
    if (!other->first) return 0;
    if (l->last) {
        E(l->last)->next = E(other->first);
        E(other->first)->prev = E(l->last);
    } else {
        l->first = other->first;
    }
    l->last = other->last;
    x_add(l, other->count & VEZ_LIST_COUNT_MASK);
    other->first = other->last = nullptr;
    other->count &= ~VEZ_LIST_COUNT_MASK;
    return 0;
}

int VxpmListJoin2(VezList *l, VezList *other)
{
    int rc = VxpmListJoin(l, other);
    if (rc == 0 && (other->count & VEZ_LIST_SELF_FREE)) VezMemFree(VxpmListMemCtx(other), other);
    return rc;
}

void VxpmListSplice(VezList *l, VezList *other, void *before)
{
    if (!l || !other || !other->first) return;
    if (!before || !l->first) {
        // At the tail (an empty list takes the other's elements whole; the
        // list keeps its own owner and flags).
        VxpmListJoin(l, other);
        return;
    }
    Elem *b = E(before);
    Elem *f = E(other->first), *t = E(other->last);
    f->prev = b->prev;
    t->next = b;
    if (b->prev) b->prev->next = f;
    else l->first = f;
    b->prev = t;
    x_add(l, other->count & VEZ_LIST_COUNT_MASK);
    other->first = other->last = nullptr;
    other->count &= ~VEZ_LIST_COUNT_MASK;
}

VezList *VxpmListFree(VezCtx *, VezList *l, VezListFreeF release)
{
    if (!l) return nullptr;
    VezMemCtx *m = VxpmListMemCtx(l);
    Elem *e = E(l->first);
    while (e) {
        Elem *next = e->next;
        if (release) release(m, VxpmListObject(e));
        // Link records go back to the memory context; intrusive elements
        // (object word empty) belong to their owners and are only unlinked.
        if (e->object) VezMemFree(m, e);
        else e->next = e->prev = nullptr;
        e = next;
    }
    l->first = l->last = nullptr;
    l->count &= ~VEZ_LIST_COUNT_MASK;
    if (l->count & VEZ_LIST_SELF_FREE) {
        VezMemFree(m, l);
        return nullptr;
    }
    return l;
}

void VxpmListFreePtr(VezList **lp, VezListFreeF release)
{
    if (!lp || !*lp) return;
    if (!VxpmListFree(nullptr, *lp, release)) *lp = nullptr;
}

VezStack *VxpmMakeStack(VezMemCtx *m)
{
    if (!m) return nullptr;
    VezStack *s = static_cast<VezStack *>(VezMemAlloc(m, VEZ_MT(STACK), 1, 1));
    s->list = VxpmListMake(m);
    s->mem = m;
    return s;
}

void VxpmStackPush(VezStack *s, void *value)
{
    if (!s) return;
    VezStackElem *e = s->top ? s->top->next : static_cast<VezStackElem *>(s->list->first);
    if (!e) {
        e = static_cast<VezStackElem *>(VezMemAlloc(s->mem, VEZ_MT(STACKELEM), 1, 1));
        VxpmListAppend(s->list, e);
    }
    e->value = value;
    s->top = e;
}

void *VxpmStackPop(VezStack *s)
{
    if (!s || !s->top) return nullptr;
    void *v = s->top->value;
    s->top->value = nullptr;
    s->top = s->top->prev;
    return v;
}

VezList *VxpmGetElements(VezCtx *ctx, VezList *result, VezNode *node, const void *tag)
{
    if (!ctx || !node || !tag) return result;
    const XmlCtx *x = VezDocOf(ctx)->xctx;
    bool any = x_isStar(x, tag);
    return x_walk(VezDocOf(ctx)->mem, result, node, [&](VezNode *n) { return any || x_nameEq(x, n->name, tag); });
}

VezList *VxpmGetElementsNS(VezCtx *ctx, VezList *result, VezNode *node, const void *uri, const void *local)
{
    if (!ctx || !node || !local) return result;
    const XmlCtx *x = VezDocOf(ctx)->xctx;
    bool any = x_isStar(x, local);
    return x_walk(VezDocOf(ctx)->mem, result, node, [&](VezNode *n) {
        if (!x_nameEq(x, n->uri, uri)) return false;
        if (any) return true;
        const char *ln = static_cast<const char *>(n->name);
        return ln && x_nameEq(x, ln + n->localOff, local);
    });
}

const uint16_t *VxpmStrChr2(const uint16_t *s, uint16_t unit)
{
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == unit) return s;
    return unit == 0 ? s : nullptr;
}
