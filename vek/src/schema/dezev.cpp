// The event-stream validator: a document checked against the loaded
// schemas while it is read as pull-parser events, one event per driver
// call, without building its tree.  Every driver call reads one event,
// validates it and hands the event number back (28 after an error, 27 at
// the end of the document), so that a caller can use it as a validating
// filter of the stream.
//
// The element-level checks are the tree validator's (declaration lookup,
// attributes with xsi:type and xsi:nil, identity constraints, simple
// values), which read an element through the DOM.  To feed them, each
// depth of the document has one element record and its attribute records
// in a document context of the validator's own, refilled in place from
// every start element at that depth: no node is made or freed per event.
// Only the open elements are linked (each below its parent, so that
// prefixes in values resolve along the ancestors); an element's record is
// emptied at the next event after its end.  Content models
// are matched on the stream with a chain of frames that keep each
// particle's position and count of occurrences; matching is greedy and
// single-pass like the tree validator's.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    ErrSetup = 2, ErrEmptyContent = 200, ErrElemOnly = 201, ErrSimpleKids = 202, ErrFixed = 205, ErrFixedKids = 207,
    ErrTooFew = 213, ErrAll = 320, ErrNil = 343, ErrAbstract = 157, ErrTwoForms = 16, ErrNoSimple = 123, ErrGather = 177,
    ErrNotInModel = 204, NoMatch = 7
};

// Frame kinds.
enum : int32_t {
    FBase = 0, FTop = 1, FSimple = 2, FComplex = 3, FElement = 5, FSeq = 6, FChoice = 7, FGroup = 8, FAll = 9,
    FAny = 10, FSkip = 11, FDone = 12
};
// Context flags.
enum : uint32_t { CfDefault = 0x8, CfError = 0x10, CfAttrs = 0x20, CfEnded = 0x40, CfFrag = 0x80, CfFragPath = 0x100 };
// A fragment's path: at most this many components; a local name and a
// namespace URI below these sizes in bytes (a longer one names nothing).
enum : uint32_t { FragComps = 128, FragLocalRoom = 512, FragUriRoom = 4096, FragNoNs = 7 };
enum : uint32_t { RingSize = 15, TextStart = 4096 };
// The copied texts of the open elements are kept in chunks of this size
// (a text longer than that has a chunk of its own).
enum : uint32_t { ChunkBytes = 64 * 1024 };
// The run's pool, which the element checks fill with converted names and
// values that none keeps past its event, is emptied after this many
// elements have ended.
enum : uint32_t { EmptyEvery = 1024 };

}  // namespace

// A chunk of the stack of copied texts; its bytes follow it.
struct VxsevChunk {
    VxsevChunk *prev;
    size_t      size, used;
};

// One depth of the open elements: the element's records, kept from one
// element of the depth to the next, and what is given back when the element
// ends: the top of the text stack and the last entry of the document's
// node list (the nodes the checks made, such as default attributes) as
// they were before the element started.
struct VxsevSlot {
    VezNode    *el;
    VezNode    *text;            // the record of the simple value given to it at its end
    VezNode   **attrs;           // attribute records, attrCap of them
    uint32_t    attrCap;
    VezList    *attrList;        // the list record the attributes are linked into
    VxsevChunk *chunk;
    size_t      used;
    void       *lastNode;
};

struct VxsevDefault {
    const void *value;
    const void *inst;
};

struct VxsevEInfo {
    int32_t      frameKind;
    DezElemRec  *elemDecl;
    DezTypeRec  *typeDef;
    void        *particleCursor;   // the list link of the child particle dispatched last
    VezList     *particles;
    DezCpRec    *particle;
    const void  *defaultText;
    int32_t      contentType;
    uint32_t     occurs;
    VxsevEInfo  *logicalParent;
    int32_t      alreadyCounted;
    int32_t      isTop;
    uint8_t      scopeFlags;
    VezNode     *node;             // the element node of an element frame's current occurrence
    int32_t      icOpen;           // its identity-constraint level is open
    VxsevEInfo  *deeperFrame, *outerFrame;
};

// The frames, by their own name in the memory statistics.
const VezMemType vxsev_mt_einfo = {"vxsev_einfo", sizeof(VxsevEInfo)};

struct VxsevFailCopy { VxsevEInfo frame; int32_t result; };

// The whole context; the error stack sees its first four fields.
struct VxsevCtx {
    VxsevValidCtx base;
    VxsevEInfo   *firstFrame, *curFrame;
    uint32_t      flags;
    VxsevEInfo   *resumeFrame;
    VxsevEInfo   *contentFrame;
    DezElemRec   *topDecl;
    VxsevFailCopy failRing[RingSize];
    uint16_t      failNext;
    uint32_t      skipDepth;       // elements open inside the skipped one
    VezNode      *skipNode;
    // The local name and prefix of the element whose content is skipped;
    // skipLocal set means skipping is in force.
    const void   *skipLocal, *skipPrefix;
    uint8_t      *textBuf;
    uint32_t      textPos, textCap, textLen;
    VezNode      *pseudoNode;      // the node of the current event
    // The namespace declarations of the last start element: 0x1 it declared
    // namespaces, 0x2 one of them the default namespace.
    uint8_t       nsScopeFlags;
    VezNode      *docNode;
    VxsevSlot    *slots;           // the depths of the open elements, outermost first
    uint32_t      openCount, openCap;
    VxsevChunk   *chunk;           // the top of the stack of copied texts
    VxsevChunk   *spareChunk;      // a freed chunk kept for the next one
    // Children lists of freed elements, chained through their first
    // field, handed to the next elements that take children.
    VezList      *spareKids;
    uint32_t      freedSincePool;  // elements freed since the run's pool was emptied
    // The default and fixed values of element declarations met, in the
    // instance's form: converted once per value, not once per element.
    struct VxsevDefault *defaults;
    uint32_t      defaultCount, defaultCap;
    uint32_t      popPending;      // the last event ended the innermost open element
    int32_t       elemDepth;
    int32_t       event;
    // A stream that holds one fragment: its identifier, the synthetic
    // event to deliver next (the start or the end of the document, 0
    // none), and the last component of its path.
    void         *fragId;
    int32_t       pendingEvent;
    const void   *fragLocal;
    uint32_t      fragLocalLen;
    const void   *fragUri;
    uint32_t      fragUriLen;
    // The source's answer for the attributes of a start tag.
    XmlEvAttrSlice *slices;
    uint32_t      sliceCap;
};

namespace {

DezCtx *x_sc(VxsevCtx *c) { return c->base.schemaCtx; }
VezCtx *x_doc(VxsevCtx *c) { return c->base.docCtx; }
XmlEvCtx *x_src(VxsevCtx *c) { return c->base.evSource; }

// ---- Frames --------------------------------------------------------------------------

VxsevEInfo *x_push(VxsevCtx *c, int32_t kind, DezCpRec *particle)
{
    VxsevEInfo *parent = c->curFrame;
    VxsevEInfo *f = parent ? parent->deeperFrame : c->firstFrame;
    if (!f) {
        f = static_cast<VxsevEInfo *>(VezMemAlloc(x_doc(c)->mem, &vxsev_mt_einfo, 1, 1));
        if (!f) return nullptr;
        memset(static_cast<void *>(f), 0, sizeof *f);
        f->outerFrame = parent;
        if (parent) parent->deeperFrame = f;
        else c->firstFrame = f;
    }
    VxsevEInfo *keepNext = f->deeperFrame, *keepPrev = f->outerFrame;
    memset(static_cast<void *>(f), 0, sizeof *f);
    f->deeperFrame = keepNext;
    f->outerFrame = keepPrev;
    f->frameKind = kind;
    f->particle = particle;
    if (kind == FElement) f->scopeFlags = c->nsScopeFlags;
    f->logicalParent = parent;
    c->curFrame = f;
    return f;
}

VxsevEInfo *x_pushChild(VxsevCtx *c, int32_t kind, DezCpRec *particle)
{
    VxsevEInfo *parent = c->curFrame;
    VxsevEInfo *f = x_push(c, kind, particle);
    if (f && parent) {
        f->elemDecl = parent->elemDecl;
        f->isTop = parent->isTop;
        f->contentType = parent->contentType;
    }
    return f;
}

void x_pop(VxsevCtx *c)
{
    if (c->curFrame) c->curFrame = c->curFrame->outerFrame;
}

void x_failCopy(VxsevCtx *c, uint32_t result)
{
    uint32_t slot = c->failNext;
    if (slot >= RingSize) {
        slot = 0;
        c->failNext = 1;
    } else {
        ++c->failNext;
    }
    c->failRing[slot].frame = *c->curFrame;
    c->failRing[slot].result = static_cast<int32_t>(result);
}

// ---- The element nodes -----------------------------------------------------------------

size_t x_unitSize(VxsevCtx *c) { return x_doc(c)->xctx->unicode ? 2 : 1; }

// A counted text of the source as a terminated copy on the text stack: it
// lives until the innermost element open at the copy is freed, or until
// the stack is cut back below it.
void *x_copy(VxsevCtx *c, const void *s, uint32_t bytes);

// Room for need bytes (a multiple of 8) on the text stack.
void *x_take(VxsevCtx *c, size_t need)
{
    VxsevChunk *k = c->chunk;
    if (!k || k->size - k->used < need) {
        if (c->spareChunk && c->spareChunk->size >= need) {
            k = c->spareChunk;
            c->spareChunk = nullptr;
        } else {
            size_t size = need > ChunkBytes ? need : static_cast<size_t>(ChunkBytes);
            k = static_cast<VxsevChunk *>(VezMemAlloc(x_doc(c)->mem, VEZ_MT(ARRAY), sizeof(VxsevChunk) + size, 0));
            if (!k) return nullptr;
            k->size = size;
        }
        k->used = 0;
        k->prev = c->chunk;
        c->chunk = k;
    }
    uint8_t *p = reinterpret_cast<uint8_t *>(k + 1) + k->used;
    k->used += need;
    return p;
}

void *x_copy(VxsevCtx *c, const void *s, uint32_t bytes)
{
    size_t u = x_unitSize(c);
    size_t need = (static_cast<size_t>(bytes) + 2 * u + 7) & ~static_cast<size_t>(7);
    uint8_t *p = static_cast<uint8_t *>(x_take(c, need));
    if (!p) return nullptr;
    if (bytes) memcpy(p, s, bytes);
    memset(p + bytes, 0, 2 * u);
    return p;
}

// The text stack cut back to where it was at a mark.
void x_cutTexts(VxsevCtx *c, VxsevChunk *chunk, size_t used)
{
    while (c->chunk && c->chunk != chunk) {
        VxsevChunk *k = c->chunk;
        c->chunk = k->prev;
        if (!c->spareChunk && k->size == ChunkBytes) c->spareChunk = k;
        else VezMemFree(x_doc(c)->mem, k);
    }
    if (c->chunk) c->chunk->used = used;
}

// A default or fixed value of a declaration in the instance's form.
const void *x_defaultText(VxsevCtx *c, const void *value);

}  // namespace

const void *VxsevInstanceText(DezCtx *sc, const void *schemaText)
{
    if (!sc || !sc->evValidator || !schemaText) return nullptr;
    return x_defaultText(reinterpret_cast<VxsevCtx *>(sc->evValidator), schemaText);
}

namespace {

const void *x_defaultText(VxsevCtx *c, const void *value)
{
    for (uint32_t i = 0; i < c->defaultCount; ++i)
        if (c->defaults[i].value == value) return c->defaults[i].inst;
    VezCtx *doc = x_doc(c);
    if (c->defaultCount == c->defaultCap) {
        uint32_t cap = c->defaultCap ? c->defaultCap * 2 : 8;
        auto *grown = static_cast<VxsevDefault *>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), cap * sizeof(VxsevDefault), 0));
        if (!grown) return nullptr;
        if (c->defaultCount) memcpy(grown, c->defaults, c->defaultCount * sizeof(VxsevDefault));
        if (c->defaults) VezMemFree(doc->mem, c->defaults);
        c->defaults = grown;
        c->defaultCap = cap;
    }
    const void *inst = VxsevConv2Instance(x_sc(c), doc, value);
    c->defaults[c->defaultCount++] = {value, inst};
    return inst;
}

void x_forgetNames(VxsevCtx *c)
{
    DezRunState *run = DezRun(x_sc(c));
    memset(run->names, 0, sizeof run->names);
    // A node made later at the same address is another element.
    run->attrOwner = nullptr;
    run->curElement = nullptr;
    run->refusedAt = nullptr;
}

// The innermost open element emptied of everything made for it: the
// nodes the checks made since it started (default attributes, the text
// given to it at its end), its children list (kept for the next element
// that takes children), its namespace map and its copied texts.  Elements
// end innermost first, so that what was made after the element started
// is the element's own.  Its records stay for the next element of the
// depth.
void x_freeNode(VxsevCtx *c, VxsevSlot *slot)
{
    VezNode *n = slot->el;
    if (!n) return;
    VezCtx *doc = x_doc(c);
    if (n->parent) VezRemoveChild(n);
    VezList *nodes = doc->nodes;
    while (nodes && nodes->last && nodes->last != slot->lastNode) {
        VezLink *k = static_cast<VezLink *>(nodes->last);
        VezNode *made = static_cast<VezNode *>(k->object);
        VxpmListDelete(nodes, k);
        VezMemFree(VxpmListMemCtx(nodes), k);
        if (!made || made == n) continue;
        VezMemCleanNode(doc, made);
        VezMemFreeNode(doc, made);
    }
    if (n->type == VEZ_ELEMENT && n->value) {
        VezList *kids = static_cast<VezList *>(n->value);
        n->value = nullptr;
        kids->first = c->spareKids;
        kids->last = nullptr;
        c->spareKids = kids;
    }
    // The attribute list is the depth's own record, not the element's.
    n->attrs = nullptr;
    VezMemCleanNode(doc, n);
    x_cutTexts(c, slot->chunk, slot->used);
    x_forgetNames(c);
}

// A children list kept from a freed element handed to a node that has
// none yet, so that the list is not taken anew for every parent.
void x_giveKids(VxsevCtx *c, VezNode *parent)
{
    if (!parent || parent->value || !c->spareKids) return;
    VezList *kids = c->spareKids;
    c->spareKids = static_cast<VezList *>(kids->first);
    kids->first = kids->last = nullptr;
    kids->owner = parent;
    kids->count = VEZ_LIST_OWNER_NODE;
    parent->value = kids;
}

// Between two events nothing holds what the run's pool has, but for the
// records of the whole run, which are in its other memory: the pool starts
// anew.
void x_emptyPool(VxsevCtx *c)
{
    DezCtx *sc = x_sc(c);
    DezRunState *run = DezRun(sc);
    c->freedSincePool = 0;
    if (!run->keep || !run->pool) return;
    VezMemTerm(run->pool);
    run->pool = VezMemInit(sc->work->xctx, sc->work, 0, 0);
    run->lastKey = nullptr;
    x_forgetNames(c);
}

// Room for one more open element; the records of the depths already met
// stay where they are.
bool x_growSlots(VxsevCtx *c)
{
    if (c->openCount < c->openCap) return true;
    VezCtx *doc = x_doc(c);
    uint32_t cap = c->openCap ? c->openCap * 2 : 16;
    auto *grown = static_cast<VxsevSlot *>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), cap * sizeof(VxsevSlot), 1));
    if (!grown) return false;
    if (c->openCap) memcpy(static_cast<void *>(grown), c->slots, c->openCap * sizeof(VxsevSlot));
    if (c->slots) VezMemFree(doc->mem, c->slots);
    c->slots = grown;
    c->openCap = cap;
    return true;
}

// A depth's records made at its first element, and attribute records for
// at least n attributes.
bool x_slotRoom(VxsevCtx *c, VxsevSlot *slot, uint32_t n)
{
    VezCtx *doc = x_doc(c);
    if (!slot->el) {
        slot->el = static_cast<VezNode *>(VezMemAlloc(doc->mem, VEZ_MT(NODE), 1, 1));
        slot->text = static_cast<VezNode *>(VezMemAlloc(doc->mem, VEZ_MT(NODE), 1, 1));
        slot->attrList = VxpmListMake(doc->mem);
        if (!slot->el || !slot->text || !slot->attrList) return false;
    }
    if (n <= slot->attrCap) return true;
    uint32_t cap = slot->attrCap ? slot->attrCap : 8;
    while (cap < n) cap *= 2;
    auto *grown = static_cast<VezNode **>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), cap * sizeof(VezNode *), 1));
    if (!grown) return false;
    if (slot->attrCap) memcpy(grown, slot->attrs, slot->attrCap * sizeof(VezNode *));
    for (uint32_t i = slot->attrCap; i < cap; ++i) {
        grown[i] = static_cast<VezNode *>(VezMemAlloc(doc->mem, VEZ_MT(NODE), 1, 1));
        if (!grown[i]) return false;
    }
    if (slot->attrs) VezMemFree(doc->mem, slot->attrs);
    slot->attrs = grown;
    slot->attrCap = cap;
    return true;
}

// One attribute record of the element filled and put at the end of its
// list.
void x_addAttr(VxsevCtx *c, VezNode *el, VezNode *a, void *uri, const void *qname, const void *value)
{
    VezCtx *doc = x_doc(c);
    // The source's start tag names each attribute once: each goes at the
    // end of the list without a search for one of its name.
    if (!uri) {
        (void)VezDomFillNewAttr(doc, el, a, qname, value);
        return;
    }
    if (!VezDomFillAttributeNS(doc, a, uri, qname, value) || !VezDomAddNewAttr(doc, el, a)) return;
    // The element's own namespace maps, which end with its element.
    if (a->flags & VEZ_NF_NSDECL_PREFIX) c->nsScopeFlags |= 0x1;
    if (a->flags & VEZ_NF_NSDECL_DEFAULT) c->nsScopeFlags |= 0x1 | 0x2;
}

// Room for n slices of the source's answer.
bool x_sliceRoom(VxsevCtx *c, uint32_t n)
{
    if (n <= c->sliceCap) return true;
    VezCtx *doc = x_doc(c);
    uint32_t cap = c->sliceCap ? c->sliceCap : 16;
    while (cap < n) cap *= 2;
    auto *grown = static_cast<XmlEvAttrSlice *>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), cap * sizeof(XmlEvAttrSlice), 0));
    if (!grown) return false;
    if (c->slices) VezMemFree(doc->mem, c->slices);
    c->slices = grown;
    c->sliceCap = cap;
    return true;
}

// The n attributes of the start tag as the source handed them out in one
// call: the names used where the source keeps them for the whole parse,
// the values (and URIs) copied together onto the text stack, since the
// source gives them back at its next event while the element's records
// last until its end.
bool x_sliceAttrs(VxsevCtx *c, VxsevSlot *slot, VezNode *el, uint32_t n)
{
    const XmlEvAttrSlice *sl = c->slices;
    // Each copy is terminated and rounded up as x_copy leaves it.
    const size_t u = x_unitSize(c);
    size_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!sl[i].name) continue;
        total += (static_cast<size_t>(sl[i].valueLen) + 2 * u + 7) & ~static_cast<size_t>(7);
        if (sl[i].uri && sl[i].uriLen) total += (static_cast<size_t>(sl[i].uriLen) + 2 * u + 7) & ~static_cast<size_t>(7);
    }
    uint8_t *p = static_cast<uint8_t *>(x_take(c, total));
    if (!p && total) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!sl[i].name) continue;
        const size_t vl = sl[i].value ? sl[i].valueLen : 0;
        uint8_t *val = p;
        if (vl) memcpy(val, sl[i].value, vl);
        memset(val + vl, 0, 2 * u);
        p += (vl + 2 * u + 7) & ~static_cast<size_t>(7);
        uint8_t *uri = nullptr;
        if (sl[i].uri && sl[i].uriLen) {
            uri = p;
            memcpy(uri, sl[i].uri, sl[i].uriLen);
            memset(uri + sl[i].uriLen, 0, 2 * u);
            p += (static_cast<size_t>(sl[i].uriLen) + 2 * u + 7) & ~static_cast<size_t>(7);
        }
        x_addAttr(c, el, slot->attrs[i], uri, sl[i].name, val);
    }
    return true;
}

// The element of a start-element event, below the innermost open one, in
// the records of its depth.
uint32_t x_buildElement(VxsevCtx *c, VezNode **out)
{
    *out = nullptr;
    XmlEvCtx *src = x_src(c);
    VezCtx *doc = x_doc(c);
    if (!x_growSlots(c)) return DEZERR_NULL_ARG;
    // The whole start tag in one call where the source hands it out so,
    // else by the accessors one by one.
    XmlEvAttrSlice tag{};
    if (!c->sliceCap && !x_sliceRoom(c, 16)) return DEZERR_NULL_ARG;
    uint32_t n = XmlEvGetStartTag(src, &tag, c->slices, c->sliceCap);
    const bool sliced = n != XMLEV_NO_SLICES;
    if (sliced && n > c->sliceCap) {
        if (!x_sliceRoom(c, n)) return DEZERR_NULL_ARG;
        n = XmlEvGetStartTag(src, &tag, c->slices, c->sliceCap);
    }
    if (!sliced) n = XmlEvDispatch5(src, XMLEV_SLOT_GetAttrCount + 1);
    VxsevSlot *slot = &c->slots[c->openCount];
    if (!x_slotRoom(c, slot, n)) return DEZERR_NULL_ARG;
    slot->chunk = c->chunk;
    slot->used = c->chunk ? c->chunk->used : 0;
    slot->lastNode = doc->nodes ? doc->nodes->last : nullptr;
    uint32_t len = tag.nameLen;
    const void *name = sliced ? tag.name : XmlEvDispatch3(src, XMLEV_SLOT_GetName + 1, &len);
    if (!name) return DEZERR_NULL_ARG;
    void *qname = x_copy(c, name, len);
    uint32_t ulen = tag.uriLen;
    const void *uri = sliced ? tag.uri : XmlEvDispatch3(src, XMLEV_SLOT_GetURI + 1, &ulen);
    void *uriCopy = uri && ulen ? x_copy(c, uri, ulen) : nullptr;
    VezNode *el = slot->el;
    if (!qname || !VezDomFillElementNS(doc, el, uriCopy, qname)) return DEZERR_NULL_ARG;
    VezList *attrs = slot->attrList;
    attrs->first = attrs->last = nullptr;
    attrs->owner = el;
    attrs->count = VEZ_LIST_SELF_FREE | VEZ_LIST_OWNER_NODE;
    el->attrs = attrs;
    c->nsScopeFlags = 0;
    if (sliced) {
        if (n && !x_sliceAttrs(c, slot, el, n)) return DEZERR_NULL_ARG;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t al = 0, vl = 0, aul = 0;
            const void *an = XmlEvDispatch4(src, XMLEV_SLOT_GetAttrName + 1, i, &al);
            const void *av = XmlEvDispatch4(src, XMLEV_SLOT_GetAttrValue + 1, i, &vl);
            const void *au = XmlEvDispatch4(src, XMLEV_SLOT_GetAttrURI + 1, i, &aul);
            if (!an) continue;
            void *aq = x_copy(c, an, al), *val = x_copy(c, av, av ? vl : 0);
            x_addAttr(c, el, slot->attrs[i], au && aul ? x_copy(c, au, aul) : nullptr, aq, val);
        }
    }
    VezNode *parent = c->openCount ? c->slots[c->openCount - 1].el : c->docNode;
    x_giveKids(c, parent);
    if (parent) VezDomLinkLast(doc, parent, el);
    ++c->openCount;
    *out = el;
    return 0;
}

// One event from the source, with its node.
int32_t VxsevGetNextEvNode(VxsevCtx *c, VezNode **node)
{
    *node = nullptr;
    if ((c->flags & CfFrag) && c->pendingEvent) {
        // The fragment's start and end of document come from here: the
        // source is not read before its first event or after the
        // fragment's top element has ended.
        int32_t ev = c->pendingEvent;
        c->pendingEvent = 0;
        if (ev == VEZ_EV_START_DOC) *node = c->docNode;
        return ev;
    }
    if (c->flags & CfDefault) {
        *node = c->pseudoNode;
        return VEZ_EV_END_ELEM;
    }
    if (c->popPending) {
        c->popPending = 0;
        if (c->openCount) {
            --c->openCount;
            x_freeNode(c, &c->slots[c->openCount]);
            if (++c->freedSincePool >= EmptyEvery) x_emptyPool(c);
        }
    }
    c->pseudoNode = nullptr;
    int32_t ev = XmlEvDispatch2(x_src(c), XMLEV_SLOT_Next + 1);
    switch (ev) {
    case VEZ_EV_START_ELEM: {
        ++c->elemDepth;
        VezNode *el = nullptr;
        uint32_t rc = x_buildElement(c, &el);
        if (rc) {
            DezErrMsg(x_sc(c), rc);
            c->flags |= CfEnded;
            return -1;
        }
        *node = c->pseudoNode = el;
        break;
    }
    case VEZ_EV_END_ELEM:
        --c->elemDepth;
        if ((c->flags & CfFrag) && c->elemDepth <= 0) c->pendingEvent = VEZ_EV_END_DOC;
        if (c->openCount) {
            *node = c->pseudoNode = c->slots[c->openCount - 1].el;
            c->popPending = 1;
        }
        break;
    case VEZ_EV_START_DOC: *node = c->docNode; break;
    case VEZ_EV_ATTR_START: c->flags |= CfAttrs; break;
    case -1: c->flags |= CfEnded; break;
    default: break;
    }
    return ev;
}

// ---- Matching ----------------------------------------------------------------------------

DezElemRec *x_last(DezElemRec *d)
{
    for (uint32_t guard = 0; d && d->refDecl && d->refDecl != d && guard < 1024; ++guard) d = d->refDecl;
    return d;
}

DezTypeRec *x_declType(DezCtx *sc, DezElemRec *d)
{
    DezElemRec *last = d;
    for (uint32_t guard = 0; last->refDecl && !last->type && guard < 1024; ++guard) last = last->refDecl;
    if (!last->type && last->typeName) VxsvFindTypeByName(sc, last->typeName, last->node, &last->type);
    return last->type ? last->type : sc->anyTypeDef;
}

const void *x_name(DezCtx *sc, DezElemRec *d)
{
    DezElemRec *l = x_last(d);
    return l && l->name ? l->name : sc->unknown;
}

bool x_isSimple(DezTypeRec *t)
{
    if (!t) return false;
    if (t->kind == DEZ_TYPE_SIMPLE || t->kind == DEZ_TYPE_BUILTIN) return true;
    return t->kind == DEZ_TYPE_COMPLEX && DezContentSimpleType(t) != nullptr;
}

}  // namespace

uint32_t VxsevMatchElemByName(DezCtx *sc, DezElemRec *decl, VezNode *node, DezElemRec **matched)
{
    *matched = nullptr;
    if (!node || VezGetNodeType(node) != VEZ_ELEMENT) return NoMatch;
    VezNode *at = node;
    return VxsvMatchElemByName(sc, decl, &at, matched);
}

uint32_t VxsevBeginValidateNode(VxsevCtx *c, DezElemRec *d, VezNode *node, DezTypeRec **typeOut)
{
    DezCtx *sc = x_sc(c);
    *typeOut = nullptr;
    if (!node) return DEZERR_NULL_ARG;
    uint32_t rc = 0;
    if (!d && (rc = VxsvFindElemByFNode(sc, node, &d))) return rc;
    VxsevEInfo *f = c->curFrame;
    f->elemDecl = d;
    f->node = node;
    DezRun(sc)->curElement = node;
    // Taken: whatever refused it before is no error.
    if (DezRun(sc)->refusedAt == node) DezRun(sc)->refusedAt = nullptr;
    if (d->flags & DEZ_EF_ABSTRACT) return DezErrFNode(sc, node, ErrAbstract, x_name(sc, d));
    DezTypeRec *type = x_declType(sc, d);
    DezTypeRec *declared = type;
    int nil = -1;
    if ((rc = DezValidateAttributes0(sc, d, &type, node, &nil))) return rc;
    if (!type) type = sc->anyTypeDef;
    f->typeDef = type;
    if ((rc = VxsvBeginElemIC(sc, d, node, x_isSimple(type)))) {
        VxsvEndElemIC(sc, d, nullptr, node, rc);
        return rc;
    }
    f->icOpen = 1;
    if ((rc = DezValidateAttributes(sc, d, declared, &type, node))) {
        VxsvEndElemIC(sc, d, nullptr, node, rc);
        f->icOpen = 0;
        return rc;
    }
    if (!type) type = sc->anyTypeDef;
    if (type->kind == DEZ_TYPE_COMPLEX && (type->flags & DEZ_TYF_SIMPLE_CONTENT) && type->base &&
        type->base->kind != DEZ_TYPE_COMPLEX && !type->method)
        type = type->base;
    f->typeDef = type;
    if (type->flags & DEZ_TYF_ABSTRACT) rc = DezErrFNode(sc, node, ErrAbstract, type->name);
    int32_t content = type->kind == DEZ_TYPE_COMPLEX ? type->content : 2;
    if (type->kind == DEZ_TYPE_COMPLEX && !content) content = type->particles ? 1 : 4;
    DezElemRec *last = x_last(d);
    if (!rc && !(last->flags & DEZ_EF_NILLABLE) && nil >= 0) rc = DezErrFNode(sc, node, ErrNil, x_name(sc, d));
    if ((last->flags & DEZ_EF_NILLABLE) && nil == 1) content = 4;
    if (d->minOccurs == 0 && d->maxOccurs == 0) content = 4;
    if (rc) {
        VxsvEndElemIC(sc, d, nullptr, node, rc);
        f->icOpen = 0;
        return rc;
    }
    f->contentType = content;
    *typeOut = type;
    return 0;
}

namespace {

// The frame that matches an element's content.
void VxsevValidateType(VxsevCtx *c, DezTypeRec *t)
{
    VxsevEInfo *el = c->curFrame;
    c->contentFrame = el;
    int32_t kind = !t ? -1 : t->kind == 0 ? FBase
                   : t->kind == DEZ_TYPE_SIMPLE || t->kind == DEZ_TYPE_BUILTIN ? FSimple
                   : t->kind == DEZ_TYPE_COMPLEX ? FComplex : -1;
    VxsevEInfo *f = x_push(c, kind, el->particle);
    if (!f) return;
    f->elemDecl = el->elemDecl;
    f->typeDef = el->typeDef;
    f->isTop = el->isTop;
    f->contentType = el->contentType;
    f->logicalParent = el;
    f->node = el->node;
}

uint32_t x_step(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance);

uint32_t x_startOccurrence(VxsevCtx *c, DezElemRec *m, VezNode *node, uint32_t *advance)
{
    *advance = 0;
    DezTypeRec *t = nullptr;
    uint32_t rc = VxsevBeginValidateNode(c, m, node, &t);
    if (rc) return rc;
    VxsevValidateType(c, t);
    return 0;
}

}  // namespace

uint32_t VxsevValidateElement(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezCtx *sc = x_sc(c);
    DezElemRec *d = static_cast<DezElemRec *>(p->held);
    uint32_t m = VxsvMinOccurs(p), x = VxsvMaxOccurs(p);
    DezElemRec *matched = nullptr;
    bool tried = false, matches = false;
    auto match = [&]() {
        if (!tried) {
            tried = true;
            uint32_t mark = sc->errCount;
            uint32_t rc = node ? VxsevMatchElemByName(sc, d, node, &matched) : NoMatch;
            matches = rc == 0;
            if (!matches && rc == NoMatch) sc->errCount = mark;
        }
        return matches;
    };
    if (!*advance && m == 0 && (c->curFrame->frameKind != FElement || c->curFrame->particle != p)) {
        uint32_t mark = sc->errCount;
        if (!match()) {
            sc->errCount = mark;
            *emptied = 1;
            *advance = 1;
            return 0;
        }
    }
    if (c->curFrame->frameKind != FElement || c->curFrame->particle != p) {
        VxsevEInfo *f = x_pushChild(c, FElement, p);
        if (!f) return DEZERR_NULL_ARG;
        f->elemDecl = d;
    }
    VxsevEInfo *f = c->curFrame;
    if (f == c->resumeFrame) {
        c->resumeFrame = nullptr;
        *advance = 0;
        return 0;
    }
    if (f->occurs < m) {
        if (match()) return x_startOccurrence(c, matched, node, advance);
        uint32_t rc = sc->errCount ? DezErrCheck(sc) : ErrTooFew;
        if (rc == NoMatch) rc = ErrTooFew;
        if (uint32_t refused = rc == ErrTooFew ? DezRefusalOf(sc, node) : 0u) rc = refused;
        x_failCopy(c, ErrTooFew);
        x_pop(c);
        *advance = 1;
        return rc;
    }
    if (node && f->occurs < x && match()) return x_startOccurrence(c, matched, node, advance);
    *emptied = f->occurs == 0;
    x_pop(c);
    *advance = 1;
    return 0;
}

uint32_t VxsevValidateElemProcCont(VxsevCtx *c, DezAnyRec *w, VezNode *node, uint32_t *consumed)
{
    DezCtx *sc = x_sc(c);
    *consumed = 0;
    if (!node) return 0;
    VxsevEInfo *wf = c->curFrame;
    VxsevEInfo *f = x_push(c, FElement, nullptr);
    if (!f) return DEZERR_NULL_ARG;
    f->logicalParent = wf;
    f->node = node;
    auto skip = [&]() {
        f->frameKind = FSkip;
        c->skipNode = node;
        // The qualified name is the prefix, its colon and the local name.
        c->skipLocal = node->name ? static_cast<const uint8_t *>(node->name) + node->localOff : x_sc(c)->emptyString;
        c->skipPrefix = node->localOff ? node->name : nullptr;
        c->skipDepth = 0;
        *consumed = 1;
        return 0u;
    };
    if (w->process == 2) return skip();
    uint32_t mark = sc->errCount;
    DezTypeRec *t = nullptr;
    uint32_t rc = VxsevBeginValidateNode(c, nullptr, node, &t);
    if (!rc) {
        VxsevValidateType(c, t);
        *consumed = 1;
        return 0;
    }
    if (w->process == 1 && (rc == DEZERR_NO_ELEM || rc == DEZERR_NO_SCHEMA)) {
        sc->errCount = mark;
        return skip();
    }
    x_failCopy(c, rc);
    x_pop(c);
    return rc;
}

uint32_t VxsevValidateAny(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezCtx *sc = x_sc(c);
    DezAnyRec *w = static_cast<DezAnyRec *>(p->held);
    if (c->curFrame->frameKind != FAny || c->curFrame->particle != p) {
        if (!x_pushChild(c, FAny, p)) return DEZERR_NULL_ARG;
    }
    VxsevEInfo *f = c->curFrame;
    bool finish = false;
    if (*advance) {
        ++f->occurs;
        finish = f->occurs >= w->maxOccurs;
    }
    if (!finish && node) {
        const void *ns = VxsvNodeNs(sc, node);
        if (DezWildcardAllows(sc, w, ns ? ns : sc->emptyString)) {
            uint32_t consumed = 0;
            uint32_t rc = VxsevValidateElemProcCont(c, w, node, &consumed);
            if (rc) {
                // The element was admitted and is invalid: that is the error.
                *advance = 1;
                return rc;
            }
            if (consumed) {
                *advance = 0;
                return 0;
            }
        }
    }
    *advance = 1;
    uint32_t rc = f->occurs < w->minOccurs ? static_cast<uint32_t>(ErrTooFew) : 0u;
    if (f->occurs == 0) *emptied = 1;
    if (rc) x_failCopy(c, rc);
    x_pop(c);
    return rc;
}

namespace {

void *x_first(VezList *l) { return l ? l->first : nullptr; }
void *x_nextLink(void *e) { return e ? static_cast<VezLink *>(e)->next : nullptr; }
DezCpRec *x_cp(void *e) { return static_cast<DezCpRec *>(VxpmListObject(e)); }

}  // namespace

uint32_t VxsevValidateSequence(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezAllRec *g = static_cast<DezAllRec *>(p->held);
    bool fresh = false;
    if (c->curFrame->frameKind != FSeq || c->curFrame->particle != p) {
        if (!x_pushChild(c, FSeq, p)) return DEZERR_NULL_ARG;
        fresh = true;
    }
    VxsevEInfo *f = c->curFrame;
    void *start;
    if (!f->particleCursor) {
        start = x_first(g->particles);
        f->particles = g->particles;
        fresh = true;
    } else {
        start = x_nextLink(f->particleCursor);
    }
    bool has = x_first(g->particles) != nullptr;
    uint32_t childRc = 0;
    bool done = has && g->maxOccurs == 0;
    if (!done && *advance && !*emptied) fresh = false;
    if (!done && !start && !fresh) {
        ++f->occurs;
        if (f->occurs >= g->maxOccurs) done = true;
        else start = x_first(g->particles);
    }
    while (!done) {
        for (void *e = start; e; e = x_nextLink(e)) {
            f->particleCursor = e;
            *advance = 0;
            uint32_t pe = 0;
            uint32_t rc = x_step(c, x_cp(e), node, &pe, advance);
            if (rc) {
                childRc = rc;
                fresh = false;
                goto finish;
            }
            if (!*advance) return 0;
            if (!pe) fresh = false;
        }
        if (fresh) break;
        ++f->occurs;
        if (f->occurs >= g->maxOccurs) break;
        f->particleCursor = nullptr;
        start = x_first(g->particles);
        fresh = true;
    }
finish:
    *advance = 1;
    *emptied = f->occurs == 0 && fresh;
    uint32_t rc = f->occurs < g->minOccurs && has && !fresh ? static_cast<uint32_t>(ErrTooFew) : 0u;
    // A child that started and failed its own checks is the error itself.
    if (childRc && childRc != ErrTooFew && childRc != ErrAll) rc = childRc;
    if (rc == ErrTooFew) x_failCopy(c, rc);
    x_pop(c);
    return rc;
}

uint32_t VxsevValidateChoice(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezAllRec *g = static_cast<DezAllRec *>(p->held);
    if (c->curFrame->frameKind != FChoice || c->curFrame->particle != p) {
        VxsevEInfo *nf = x_pushChild(c, FChoice, p);
        if (!nf) return DEZERR_NULL_ARG;
        nf->particles = g->particles;
    }
    VxsevEInfo *f = c->curFrame;
    void *start = f->particleCursor ? x_nextLink(f->particleCursor) : x_first(g->particles);
    bool matchedEmpty = false, ranOut = true;
    uint32_t failed = 0, mark = x_sc(c)->errCount;
    if (*advance && !*emptied) {
        ++f->occurs;
        if (f->occurs >= g->maxOccurs) {
            ranOut = false;
            start = nullptr;
        } else {
            start = x_first(g->particles);
        }
    }
    if (start && g->maxOccurs) {
        for (void *e = start; e; e = x_nextLink(e)) {
            f->particleCursor = e;
            *advance = 0;
            uint32_t pe = 0;
            uint32_t rc = x_step(c, x_cp(e), node, &pe, advance);
            if (!rc && !*advance) {
                // A branch that refused the element before this one took
                // it is no error.
                if (failed) x_sc(c)->errCount = mark;
                return 0;
            }
            if (!rc) {
                if (pe) matchedEmpty = true;
                else ++f->occurs;
            } else if (rc != ErrTooFew && rc != ErrAll && !failed) {
                failed = rc;
            }
        }
    }
    *advance = 1;
    if (failed) {
        x_pop(c);
        return failed;
    }
    if (ranOut && x_first(g->particles)) {
        uint32_t n = f->occurs == 0 && matchedEmpty ? 1 : f->occurs;
        if (n < g->minOccurs) {
            x_failCopy(c, ErrTooFew);
            x_pop(c);
            return ErrTooFew;
        }
    }
    if (f->occurs == 0) *emptied = 1;
    x_pop(c);
    return 0;
}

uint32_t VxsevValidateAll(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezCtx *sc = x_sc(c);
    DezAllRec *g = static_cast<DezAllRec *>(p->held);
    if (c->curFrame->frameKind != FAll || c->curFrame->particle != p) {
        VxsevEInfo *nf = x_pushChild(c, FAll, p);
        if (!nf) return DEZERR_NULL_ARG;
        nf->particles = g->particles;
    }
    VxsevEInfo *f = c->curFrame;
    if (!f->particleCursor)
        for (void *e = x_first(g->particles); e; e = x_nextLink(e)) {
            DezElemRec *d = x_cp(e)->kind == DEZ_CP_ELEMENT ? static_cast<DezElemRec *>(x_cp(e)->held) : nullptr;
            if (d) d->flags &= ~DEZ_EF_MATCHED;
        }
    if (*advance && f->particleCursor) {
        DezCpRec *q = x_cp(f->particleCursor);
        if (q->kind == DEZ_CP_ELEMENT) static_cast<DezElemRec *>(q->held)->flags |= DEZ_EF_MATCHED;
        *advance = 0;
    }
    for (void *e = x_first(g->particles); e && node; e = x_nextLink(e)) {
        DezCpRec *q = x_cp(e);
        if (q->kind != DEZ_CP_ELEMENT) continue;
        DezElemRec *d = static_cast<DezElemRec *>(q->held);
        if (d->flags & DEZ_EF_MATCHED) continue;
        DezElemRec *m = nullptr;
        uint32_t mark = sc->errCount;
        if (VxsevMatchElemByName(sc, d, node, &m)) {
            sc->errCount = mark;
            continue;
        }
        *advance = 0;
        uint32_t pe = 0;
        uint32_t rc = VxsevValidateElement(c, q, node, &pe, advance);
        if (!rc && !*advance) {
            f->particleCursor = e;
            return 0;
        }
        if (rc) {
            *advance = 1;
            return rc;
        }
    }
    *advance = 1;
    uint32_t count = 0, rc = 0;
    for (void *e = x_first(g->particles); e; e = x_nextLink(e)) {
        DezCpRec *q = x_cp(e);
        bool seen = q->kind == DEZ_CP_ELEMENT && (static_cast<DezElemRec *>(q->held)->flags & DEZ_EF_MATCHED);
        if (seen) {
            ++count;
            continue;
        }
        if (VxsvMinOccurs(q)) {
            rc = g->minOccurs ? ErrAll : 0u;
            break;
        }
    }
    if (rc) {
        x_failCopy(c, rc);
        DezErrMsg(sc, ErrAll);
    }
    x_pop(c);
    if (count == 0) *emptied = 1;
    return rc;
}

uint32_t VxsevValidateGroup(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    DezCtx *sc = x_sc(c);
    DezGrpRec *r = static_cast<DezGrpRec *>(p->held);
    if (!r->refDef && r->ref) DezFindGrpByName(sc, r->ref, r->node, &r->refDef);
    DezCpRec *model = DezGroupModel(r);
    if (c->curFrame->frameKind != FGroup || c->curFrame->particle != p) {
        if (!x_pushChild(c, FGroup, p)) return DEZERR_NULL_ARG;
    }
    VxsevEInfo *f = c->curFrame;
    bool childEmpty = false, done = false;
    *emptied = 0;
    if (!model || r->maxOccurs == 0) {
        *emptied = 1;
        done = true;
    }
    if (!done && *advance) {
        ++f->occurs;
        if (f->occurs >= r->maxOccurs) done = true;
    }
    uint32_t rc = 0;
    if (!done) {
        *advance = 0;
        uint32_t pe = 0;
        rc = x_step(c, model, node, &pe, advance);
        if (!*advance) return 0;
        if (!rc && !pe) ++f->occurs;
        childEmpty = pe != 0;
    }
    *advance = 1;
    if (rc && rc != ErrTooFew && rc != ErrAll) {
        x_pop(c);
        return rc;
    }
    rc = f->occurs < r->minOccurs && !childEmpty ? static_cast<uint32_t>(ErrTooFew) : 0u;
    if (f->occurs == 0) *emptied = 1;
    if (rc) x_failCopy(c, rc);
    x_pop(c);
    return rc;
}

namespace {

uint32_t x_step(VxsevCtx *c, DezCpRec *p, VezNode *node, uint32_t *emptied, uint32_t *advance)
{
    switch (p ? p->kind : 0) {
    case DEZ_CP_ELEMENT: return VxsevValidateElement(c, p, node, emptied, advance);
    case DEZ_CP_SEQUENCE: return VxsevValidateSequence(c, p, node, emptied, advance);
    case DEZ_CP_CHOICE: return VxsevValidateChoice(c, p, node, emptied, advance);
    case DEZ_CP_ALL: return VxsevValidateAll(c, p, node, emptied, advance);
    case DEZ_CP_ANY: return VxsevValidateAny(c, p, node, emptied, advance);
    case DEZ_CP_GROUP: return VxsevValidateGroup(c, p, node, emptied, advance);
    default: return DezErrMsg(x_sc(c), DEZERR_INTERNAL, "VxsevValidateCP type");
    }
}

}  // namespace

uint32_t VxsevValidateComplex(VxsevCtx *c, DezTypeRec *t, VezNode *node, uint32_t *advance, uint32_t *becameSimple)
{
    DezCtx *sc = x_sc(c);
    VxsevEInfo *f = c->curFrame;
    if (!t->particles || !x_first(t->particles)) {
        DezTypeRec *st = t->base && t->base->kind != DEZ_TYPE_COMPLEX ? t->base : DezContentSimpleType(t);
        if (!st && t->method == DEZ_DRV_RESTRICTION) st = sc->anySimpleTypeDef;
        if (!st && t->content != 4 && t->content != 1) st = nullptr;
        if (!st) {
            // Empty content: an element without particles takes nothing.
            if (t->content == 2) return DezErrFNode(sc, t->node, ErrNoSimple, t->name ? t->name : sc->emptyString);
            st = sc->anySimpleTypeDef;
        }
        f->typeDef = st;
        f->frameKind = FSimple;
        *becameSimple = 1;
        return 0;
    }
    if (f->contentType == 3 && c->event != VEZ_EV_START_ELEM && c->event != VEZ_EV_END_ELEM) {
        *advance = 0;
        return 0;
    }
    f->frameKind = FComplex;
    void *start = f->particleCursor ? x_nextLink(f->particleCursor) : x_first(t->particles);
    for (void *e = start; e; e = x_nextLink(e)) {
        f->particleCursor = e;
        *advance = 0;
        uint32_t pe = 0;
        uint32_t rc = x_step(c, x_cp(e), node, &pe, advance);
        if (rc) return rc;
        if (!*advance) return 0;
    }
    // A child element that none of the remaining particles takes comes
    // after a model already complete: the model does not allow it, as the
    // tree validator says of the same child.
    if (node && c->event == VEZ_EV_START_ELEM) {
        if (uint32_t refused = DezRefusalOf(sc, node)) return refused;
        return DezErrFNode(sc, node, ErrNotInModel);
    }
    *advance = 1;
    x_pop(c);
    return 0;
}

uint32_t VxsevCheckBasicContentType(VxsevCtx *c, int32_t event, VezNode *)
{
    VxsevEInfo *f = c->contentFrame;
    if (!f || event == VEZ_EV_END_ELEM || event == VEZ_EV_END_DOC) return 0;
    DezCtx *sc = x_sc(c);
    const void *name = f->elemDecl ? x_name(sc, f->elemDecl) : sc->unknown;
    switch (f->contentType) {
    case 0: return 0;
    case 1:
        if (event == 10 || event == 14 || event == 16 || event == 18) return 0;
        return DezErrMsg(sc, ErrElemOnly, name);
    case 2:
        if (event == 12 || event == 14 || event == 16 || event == 18 || event == 20 || event == 23 || event == 25 ||
            event == 26)
            return 0;
        return DezErrMsg(sc, ErrSimpleKids, name);
    case 3: {
        // Mixed content with a fixed value holds no element, as in the tree.
        DezElemRec *last = f->elemDecl ? x_last(f->elemDecl) : nullptr;
        if (event == 10 && last && (f->elemDecl->fixed || last->fixed)) return DezErrMsg(sc, ErrFixedKids, name);
        if (event == 10 || event == 12 || event == 14 || event == 16 || event == 18 || event == 20 || event == 23 ||
            event == 25 || event == 26)
            return 0;
        return DezErrMsg(sc, DEZERR_NODE_KIND);
    }
    case 4:
        // Empty content has no character data at all, white space included.
        if (event == 10 || event == 12 || event == 18 || event == 23) return DezErrMsg(sc, ErrEmptyContent, name);
        return 0;
    default: return DEZERR_INTERNAL;
    }
}

// ---- Simple content and element end ------------------------------------------------------------

namespace {

// Room in the text buffer for needed more bytes and the two terminator
// bytes; what the buffer holds is kept.
uint32_t VxsevExtendStringBuffer(VxsevCtx *c, uint32_t needed)
{
    if (c->textCap - c->textLen - 2 >= needed && c->textCap >= c->textLen + 2) return 0;
    uint32_t cap = c->textLen + needed + 2;
    uint8_t *grown = static_cast<uint8_t *>(VezMemAlloc(x_doc(c)->mem, VEZ_MT(ARRAY), cap + 2, 0));
    if (!grown) return DEZERR_NULL_ARG;
    if (c->textLen) memcpy(grown, c->textBuf, c->textLen);
    VezMemFree(x_doc(c)->mem, c->textBuf);
    c->textBuf = grown;
    c->textCap = cap;
    return 0;
}

uint32_t VxsevGatherSimpleData(VxsevCtx *c, int32_t event)
{
    if (event == VEZ_EV_ENTREF || event == VEZ_EV_ENT_START || event == VEZ_EV_ENT_END) return 0;
    if (event != VEZ_EV_CHARS && event != VEZ_EV_CDATA && event != VEZ_EV_SPACE) return DezErrMsg(x_sc(c), ErrGather);
    uint32_t len = 0;
    const void *text = XmlEvDispatch3(x_src(c), XMLEV_SLOT_GetText + 1, &len);
    if (!text || !len) return 0;
    if (uint32_t rc = VxsevExtendStringBuffer(c, len)) return rc;
    memcpy(c->textBuf + c->textLen, text, len);
    c->textLen += len;
    c->textPos = c->textLen;
    return 0;
}

// The fixed value of the mixed content being read, NULL for none: its
// text is gathered as simple content's is, to be compared at its end (such
// an element holds no element, so nothing else gathers meanwhile).
const void *x_mixedFixed(const VxsevCtx *c)
{
    const VxsevEInfo *f = c->contentFrame;
    if (!f || f->contentType != 3 || !f->elemDecl) return nullptr;
    const DezElemRec *last = x_last(f->elemDecl);
    return f->elemDecl->fixed ? f->elemDecl->fixed : last ? last->fixed : nullptr;
}

// The element frame whose element an end element closes.
VxsevEInfo *x_elementAbove(VxsevEInfo *f)
{
    while (f && f->frameKind != FElement && f->frameKind != FTop) f = f->logicalParent;
    return f;
}

}  // namespace

uint32_t VxsevProcessElementEnd(VxsevCtx *c, VezNode *node, VxsevEInfo **closed)
{
    DezCtx *sc = x_sc(c);
    *closed = nullptr;
    VxsevEInfo *f = c->curFrame;
    uint32_t rc = 0;
    DezTypeRec *valueType = nullptr;
    if (f && f->frameKind == FSimple) {
        valueType = f->typeDef;
        if (f->contentType == 4) {
            if (c->textLen) rc = DezErrFNode(sc, node, ErrEmptyContent, x_name(sc, f->elemDecl));
        } else {
            c->textBuf[c->textLen] = 0;
            c->textBuf[c->textLen + 1] = 0;
            const void *inst = c->textLen ? static_cast<const void *>(c->textBuf) : f->defaultText;
            DezElemRec *d = f->elemDecl;
            DezElemRec *last = d ? x_last(d) : nullptr;
            const void *fixed = d ? (d->fixed ? d->fixed : last->fixed) : nullptr;
            if (inst && node) {
                // The value as the element's text child, which the identity
                // constraints read: the depth's text record when the element
                // is the innermost open one, as an element that ends is.
                VxsevSlot *slot = c->openCount ? &c->slots[c->openCount - 1] : nullptr;
                VezNode *t = slot && slot->el == node && VezDomFillText(x_doc(c), slot->text, inst)
                                 ? slot->text
                                 : VezCreateTextNode(x_doc(c), inst);
                x_giveKids(c, node);
                if (t) VezAppendChild(x_doc(c), node, t);
            }
            const void *v = inst ? VxsvConv2Schema(sc, inst) : sc->emptyString;
            if (fixed && !DezStrEq(sc, v, fixed)) rc = DezErrFNode(sc, node, ErrFixed, x_name(sc, d), v, fixed);
            // An element without text is checked as the tree validator
            // checks one: as a missing value (which only some types take),
            // not as the empty string.
            if (!rc) rc = inst ? DezValidateSimpleText(sc, f->typeDef, node, inst, v)
                               : DezValidateSimple(sc, f->typeDef, node, nullptr, 1);
        }
        c->textLen = 0;
        c->textPos = 0;
        x_pop(c);
        f = c->curFrame;
        if (rc) {
            VxsevEInfo *e = x_elementAbove(f);
            if (e && e->frameKind == FElement && e->elemDecl && e->icOpen) VxsvEndElemIC(sc, e->elemDecl, nullptr, node, rc);
            if (e) e->icOpen = 0;
            *closed = e && e->frameKind == FElement ? e : nullptr;
            return rc;
        }
    }
    if (f && f->elemDecl == c->topDecl && f->isTop && f->frameKind == FElement) {
        *closed = f;
    } else {
        VxsevEInfo *e = x_elementAbove(f);
        DezElemRec *m = nullptr;
        uint32_t mark = sc->errCount;
        if (e && e->frameKind == FElement && e->elemDecl && e != c->resumeFrame && e->node == node) {
            *closed = e;
        } else if (e) {
            VxsevEInfo *e2 = x_elementAbove(e->logicalParent);
            if (e2 && e2->frameKind == FElement && e2->node == node) *closed = e2;
            else if (e2 && e2->frameKind == FElement && e2->elemDecl &&
                     !VxsevMatchElemByName(sc, e2->elemDecl, node, &m))
                *closed = e2;
        }
        sc->errCount = mark;
    }
    if (!*closed) return 0;
    DezElemRec *d = (*closed)->elemDecl;
    if ((*closed)->contentType == 3 && d) {
        // Mixed content against its fixed value: the text as it stands,
        // comments and processing instructions left out.
        DezElemRec *last = x_last(d);
        const void *fixed = d->fixed ? d->fixed : last->fixed;
        if (fixed && c->textLen) {
            c->textBuf[c->textLen] = 0;
            c->textBuf[c->textLen + 1] = 0;
            const void *v = VxsvConv2Schema(sc, c->textBuf);
            if (!DezStrEq(sc, v, fixed)) rc = DezErrFNode(sc, node, ErrFixed, x_name(sc, d), v, fixed);
        }
        c->textLen = 0;
        c->textPos = 0;
        if (rc) {
            if ((*closed)->icOpen) VxsvEndElemIC(sc, d, nullptr, node, rc);
            (*closed)->icOpen = 0;
            return rc;
        }
    }
    if (!valueType) valueType = x_isSimple((*closed)->typeDef) ? (*closed)->typeDef : nullptr;
    if (d && (*closed)->icOpen) rc = VxsvEndElemIC(sc, d, valueType, node, 0);
    (*closed)->icOpen = 0;
    return rc;
}

// ---- Errors and recovery ------------------------------------------------------------------------

namespace {

void VxsevFmtErrMsg(VxsevCtx *c, uint32_t result)
{
    DezCtx *sc = x_sc(c);
    if (result != ErrTooFew) {
        DezErrNode(sc, nullptr, result);
        return;
    }
    if (!c->failNext && c->failRing[0].result != static_cast<int32_t>(ErrTooFew)) return;
    // The first failure of the pass names the particle, except that the
    // alternatives a choice tried in vain are not the error: the choice is.
    uint32_t slot = 0;
    for (uint32_t i = 0; i < c->failNext && i < RingSize; ++i) {
        const VxsevEInfo *up = c->failRing[i].frame.logicalParent;
        if (!up || up->frameKind != FChoice || up->particle == nullptr) {
            slot = i;
            break;
        }
    }
    const VxsevEInfo &f = c->failRing[slot].frame;
    const DezCpRec *p = f.particle;
    switch (f.frameKind) {
    case FElement:
        if (f.elemDecl) DezErrNode(sc, nullptr, ErrTooFew, f.occurs, x_name(sc, f.elemDecl), p ? VxsvMinOccurs(p) : 1u);
        break;
    case FSeq: case FChoice: case FAll: {
        uint32_t kw = f.frameKind == FSeq ? DEZKW_sequence : f.frameKind == FChoice ? DEZKW_choice : DEZKW_all;
        DezErrNode(sc, nullptr, ErrTooFew, f.occurs, DezKw(sc, kw), p ? VxsvMinOccurs(p) : 1u);
        break;
    }
    case FGroup:
        DezErrNode(sc, nullptr, ErrTooFew, f.occurs, DezKw(sc, DEZKW_group), p ? VxsvMinOccurs(p) : 1u);
        break;
    case FAny:
        DezErrNode(sc, nullptr, ErrTooFew, f.occurs, DezKw(sc, DEZKW_any), p ? VxsvMinOccurs(p) : 1u);
        break;
    default: break;
    }
}

}  // namespace

int32_t VxsevErrHandler(VxsevCtx *c, int32_t event, VezNode *node, uint32_t result)
{
    if (!result) return event;
    c->base.errLine = 0;
    c->base.errLocName = nullptr;
    XmlEvDispatch10(x_src(c), XMLEV_SLOT_GetLocation + 1, &c->base.errLine, &c->base.errLocName);
    // A source without a name still located the event by its line.
    if (!c->base.errLocName) c->base.errLocName = "";
    // An element too few that a particle refused: the refusal says why.
    DezCtx *sc = x_sc(c);
    if (!sc->errCount && result == ErrTooFew && event == VEZ_EV_START_ELEM) DezRefusalOf(sc, node);
    if (!sc->errCount) VxsevFmtErrMsg(c, result);
    c->flags |= CfError;
    return 28;
}

namespace {

void x_unwindTo(VxsevCtx *c, VxsevEInfo *target)
{
    VxsevEInfo *walk = c->curFrame;
    while (walk && walk != target) {
        walk = walk->logicalParent;
        x_pop(c);
    }
    while (c->curFrame && c->curFrame != target) x_pop(c);
}

// Identity-constraint levels of an element skipped by the recovery.
void x_skipIC(VxsevCtx *c, VezNode *node, bool start)
{
    DezCtx *sc = x_sc(c);
    DezElemRec *d = nullptr;
    uint32_t mark = sc->errCount;
    if (VxsvFindElemByFNode(sc, node, &d) || !d) {
        // Balanced without a declaration: a level of no constraint.
        if (start) VxsvBeginElemIC(sc, nullptr, node, 1);
        else VxsvEndElemIC(sc, nullptr, nullptr, node, 1);
        sc->errCount = mark;
        return;
    }
    if (start) VxsvBeginElemIC(sc, d, node, 1);
    else VxsvEndElemIC(sc, d, nullptr, node, 1);
    sc->errCount = mark;
}

int32_t x_toEnd(VxsevCtx *c, VezNode **node)
{
    for (;;) {
        int32_t ev = VxsevGetNextEvNode(c, node);
        if (ev == -1 || ev == VEZ_EV_END_DOC) return ev;
    }
}

}  // namespace

void VxsevProcessError(VxsevCtx *c, VezNode **node, int32_t *event)
{
    DezCtx *sc = x_sc(c);
    sc->errCount = 0;
    c->skipNode = nullptr;
    c->skipLocal = c->skipPrefix = nullptr;
    c->textLen = c->textPos = 0;
    c->flags &= ~CfDefault;
    auto toTop = [&]() {
        while (c->curFrame && c->curFrame->frameKind != FTop && c->curFrame->frameKind != FDone) x_pop(c);
    };
    if (*event == VEZ_EV_END_DOC) {
        c->flags &= ~CfError;
        toTop();
        return;
    }
    auto rest = [&]() {
        *event = x_toEnd(c, node);
        c->flags &= ~CfError;
        if (*event == VEZ_EV_END_DOC) toTop();
    };
    VxsevEInfo *f = c->curFrame;
    if (!f || f->frameKind == FTop) return rest();
    // The element the error happened in, and the first frame that belongs
    // to another one: matching resumes there.
    VxsevEInfo *ef = x_elementAbove(f);
    DezElemRec *e = f->elemDecl;
    VxsevEInfo *walk = f;
    while (walk && walk->frameKind != FTop && walk->elemDecl == e) walk = walk->logicalParent;
    if (!walk || walk->frameKind == FTop) {
        x_unwindTo(c, walk);
        return rest();
    }
    x_unwindTo(c, walk);
    VxsevEInfo *parent = x_elementAbove(walk);
    VezNode *pnode = parent ? parent->node : nullptr;
    VezNode *enode = ef ? ef->node : nullptr;
    bool icOpen = ef && ef->icOpen;
    if (ef) ef->icOpen = 0;
    bool inside = true;
    uint32_t depth = 0;
    if (*event == VEZ_EV_START_ELEM && *node != enode) {
        depth = 1;
        x_skipIC(c, *node, true);
    } else if (*event == VEZ_EV_END_ELEM && *node == enode) {
        inside = false;
        if (icOpen) VxsvEndElemIC(sc, e, nullptr, *node, 1);
    }
    for (;;) {
        int32_t ev = VxsevGetNextEvNode(c, node);
        if (ev == -1) {
            *event = -1;
            return;
        }
        if (ev == VEZ_EV_END_DOC) {
            *event = ev;
            c->flags &= ~CfError;
            toTop();
            return;
        }
        if (ev == VEZ_EV_START_ELEM) {
            if (!inside) {
                DezElemRec *m = nullptr;
                uint32_t mark = sc->errCount;
                bool same = e && !VxsevMatchElemByName(sc, e, *node, &m);
                sc->errCount = mark;
                if (!same) {
                    *event = ev;
                    break;
                }
                // Another occurrence of the failing element goes with it.
                inside = true;
                depth = 0;
                enode = *node;
                icOpen = true;
                x_skipIC(c, *node, true);
                continue;
            }
            ++depth;
            x_skipIC(c, *node, true);
        } else if (ev == VEZ_EV_END_ELEM) {
            if (!inside || *node == pnode) {
                *event = ev;
                break;
            }
            if (depth) {
                --depth;
                x_skipIC(c, *node, false);
                continue;
            }
            inside = false;
            if (icOpen) x_skipIC(c, *node, false);
            icOpen = false;
        }
    }
    c->contentFrame = parent;
    c->resumeFrame = nullptr;
    c->flags &= ~CfError;
    sc->errCount = 0;
}

// ---- The context and the driver -----------------------------------------------------------------

VxsevCtx *VxsevCreateCtx(XmlCtx *x, XmlEvCtx *src, DezCtx *sc, uint32_t *err)
{
    if (!x || !src || !sc || sc->magic != DEZ_CTX_MAGIC) {
        if (err) *err = DEZERR_NULL_ARG;
        return nullptr;
    }
    VxsevCtx *c = static_cast<VxsevCtx *>(TavMemAlloc(x->mem, sizeof(VxsevCtx)));
    if (!c) {
        if (err) *err = ErrSetup;
        return nullptr;
    }
    memset(static_cast<void *>(c), 0, sizeof *c);
    c->base.xmlCtx = x;
    c->base.schemaCtx = sc;
    c->base.evSource = src;
    c->base.docCtx = VezCreateCtx(x, 0);
    if (!c->base.docCtx) {
        TavMemFree(x->mem, c);
        if (err) *err = ErrSetup;
        return nullptr;
    }
    c->docNode = VezCreateDocument(c->base.docCtx);
    c->textBuf = static_cast<uint8_t *>(VezMemAlloc(c->base.docCtx->mem, VEZ_MT(ARRAY), TextStart + 2, 0));
    c->textCap = TextStart;
    sc->evValidator = &c->base;
    sc->instanceCtx = c->base.docCtx;
    return c;
}

namespace {

// The run's state handed back: what one validation leaves for the next.
void x_endRun(VxsevCtx *c)
{
    DezCtx *sc = x_sc(c);
    if (!sc || !sc->run || !sc->run->instance) return;
    uint32_t keep = sc->errCount;
    DezErrEntry first = sc->errs[0];
    DezClean(sc, 1);
    sc->errCount = keep;
    if (keep) sc->errs[0] = first;
    DezRunEnd(sc);
}

}  // namespace

uint32_t VxsevDestroyCtx(void *, VxsevCtx *c)
{
    if (!c) return 0;
    DezCtx *sc = x_sc(c);
    x_endRun(c);
    // The schema context outlives the validator: it must not reach it again.
    if (sc && sc->evValidator == &c->base) sc->evValidator = nullptr;
    if (sc && sc->instanceCtx == c->base.docCtx) sc->instanceCtx = nullptr;
    XmlCtx *x = c->base.xmlCtx;
    VezTerminate(c->base.docCtx);
    TavMemFree(x->mem, c);
    return 0;
}

// The schema-location hints of an element of the stream: its own
// schemaLocation and noNamespaceSchemaLocation attributes, loaded without
// an assessment; the elements below it come as events of their own.
uint32_t VxsevAllTargets(VxsevCtx *c, VezNode *node)
{
    if (!node) return DEZERR_INTERNAL;
    if (VezGetNodeType(node) != VEZ_ELEMENT || !(x_sc(c)->flags & DEZ_CF_HINTS)) return 0;
    VxsvAllTargets(x_sc(c), node);
    return 0;
}

namespace {

// The top element of the stream: the run state set up for the instance.
uint32_t VxsevSetupTopElem(VxsevCtx *c, VezNode *node)
{
    DezCtx *sc = x_sc(c);
    sc->errCount = 0;
    DezRunState *run = DezRun(sc);
    XmlCtx *ix = x_doc(c)->xctx;
    if (!sc->isUtf16) {
        if (ix->unicode) return DezErrMsg(sc, ErrTwoForms);
        uint32_t a = ix->dataLid ? ix->dataLid->csid : 0u;
        uint32_t b = sc->work->xctx->dataLid ? sc->work->xctx->dataLid->csid : 0u;
        run->convMode = a == b ? 0u : 2u;
    } else {
        run->convMode = ix->unicode ? 0u : 1u;
    }
    run->instance = x_doc(c);
    sc->instanceCtx = x_doc(c);
    if (!run->keep) run->keep = VezMemInit(sc->work->xctx, sc->work, 0, 0);
    run->childFailed = 0;
    run->asciiWide = 0;
    memset(run->names, 0, sizeof run->names);
    VxsevEInfo *f = x_push(c, FElement, nullptr);
    if (!f) return DEZERR_NULL_ARG;
    if (!node) return DEZERR_INTERNAL;
    VxsevAllTargets(c, node);
    const void *ns = VxsvNodeNs(sc, node);
    if (DezIsXsNs(sc, ns)) sc->flags |= DEZ_CF_XS_TARGET;
    else sc->flags &= ~DEZ_CF_XS_TARGET;
    return VxsvResetSession(sc, x_doc(c));
}

// The end of the stream: the checks of the whole document.
uint32_t VxsevProcessEndDocument(VxsevCtx *c)
{
    DezCtx *sc = x_sc(c);
    DezRunState *run = DezRun(sc);
    uint32_t rc = 0;
    if (run->idrefs) rc = DezValidateIDREFs(sc, x_doc(c));
    if (c->curFrame) c->curFrame->frameKind = FDone;
    if (!rc) rc = DezErrCheck(sc);
    return rc;
}

// The declaration of an element particle of a content model whose name
// is local, searched depth first (namespaces are not compared); NULL for
// none.  Group references are followed; a model too deep for the stack
// finds nothing.
DezElemRec *VxsevFragFindElemInCP(VxsevCtx *c, DezCpRec *p, const void *local)
{
    DezCtx *sc = x_sc(c);
    if (!p || VezStackLow()) return nullptr;
    switch (p->kind) {
    case DEZ_CP_ELEMENT: {
        DezElemRec *d = static_cast<DezElemRec *>(p->held);
        return d && DezStrEq(sc, x_name(sc, d), local) ? d : nullptr;
    }
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL: {
        DezAllRec *g = static_cast<DezAllRec *>(p->held);
        for (void *e = g ? x_first(g->particles) : nullptr; e; e = static_cast<VezLink *>(e)->next)
            if (DezElemRec *d = VxsevFragFindElemInCP(c, static_cast<DezCpRec *>(VxpmListObject(e)), local)) return d;
        return nullptr;
    }
    case DEZ_CP_GROUP: {
        DezGrpRec *r = static_cast<DezGrpRec *>(p->held);
        if (!r) return nullptr;
        if (!r->refDef && r->ref) DezFindGrpByName(sc, r->ref, r->node, &r->refDef);
        return VxsevFragFindElemInCP(c, DezGroupModel(r), local);
    }
    default: return nullptr;
    }
}

// The declaration of a fragment's top element from the source's path of
// the fragment: the first component a global element of its namespace,
// each later one an element particle of the type found before it.  NULL
// when the source gives no path or the path names no declaration (the
// element's global declaration is then used).
DezElemRec *VxsevFragFindTopElem(VxsevCtx *c, void *fragId)
{
    DezCtx *sc = x_sc(c);
    XmlEvCtx *src = x_src(c);
    void *comps[FragComps] = {};
    uint32_t count = 0;
    if (!XmlEvDispatch14(src, XMLEV_SLOT_GetPathCompsFromId + 1, fragId, comps, &count,
                         reinterpret_cast<void *>(static_cast<uintptr_t>(FragComps))))
        return nullptr;
    if (count > FragComps) count = FragComps;
    uint32_t walk = c->flags & CfFragPath ? count : count ? count - 1 : 0;
    DezElemRec *decl = nullptr;
    DezTypeRec *type = nullptr;
    for (uint32_t i = 0; i < walk; ++i) {
        uint32_t nsId = FragNoNs, len = 0, ulen = 0;
        const void *local = XmlEvDispatch15(src, XMLEV_SLOT_GetLocalFromId + 1, comps[i], &nsId, &len, nullptr);
        if (!local || len >= FragLocalRoom) return nullptr;
        // Copied before the source is asked again: it may hand out one
        // buffer for every answer.
        c->fragLocal = x_copy(c, local, len);
        c->fragLocalLen = len;
        const void *uri = nsId == FragNoNs ? nullptr
                                           : XmlEvDispatch16(src, XMLEV_SLOT_GetUriFromId + 1,
                                                             reinterpret_cast<void *>(static_cast<uintptr_t>(nsId)), &ulen);
        if (uri && ulen >= FragUriRoom) return nullptr;
        c->fragUri = uri ? x_copy(c, uri, ulen) : nullptr;
        c->fragUriLen = uri ? ulen : 0;
        const void *name = VxsvConv2Schema(sc, c->fragLocal);
        if (!name) return nullptr;
        if (i == 0) {
            const void *ns = c->fragUri ? VxsvConv2Schema(sc, c->fragUri) : sc->emptyString;
            DezTargetRec *t = nullptr;
            if (!DezFindSchemas(sc, ns, &t) || !t) {
                DezErrMsg(sc, DEZERR_NO_SCHEMA, ns);
                return nullptr;
            }
            VezHashTable *tab = t->elemTab;
            decl = !tab ? nullptr
                        : static_cast<DezElemRec *>(sc->isUtf16 ? VezHashFind2(tab, static_cast<const uint16_t *>(name))
                                                                : VezHashFind(tab, static_cast<const char *>(name)));
        } else {
            decl = nullptr;
            for (void *e = type && type->kind == DEZ_TYPE_COMPLEX ? x_first(type->particles) : nullptr; e && !decl;
                 e = static_cast<VezLink *>(e)->next)
                decl = VxsevFragFindElemInCP(c, static_cast<DezCpRec *>(VxpmListObject(e)), name);
        }
        if (!decl) return nullptr;
        type = x_declType(sc, decl);
    }
    return decl;
}

// One pass of the dispatch over the current frame and those it finishes.
int32_t x_dispatch(VxsevCtx *c, int32_t event, VezNode *node, uint32_t advance)
{
    DezCtx *sc = x_sc(c);
    VezNode *match = c->resumeFrame ? nullptr : node;
    uint32_t emptied = 0;
    for (uint32_t guard = 0; guard < 1u << 20; ++guard) {
        c->failNext = 0;
        c->base.errLocName = nullptr;
        VxsevEInfo *f = c->curFrame;
        if (!f) return 28;
        uint32_t rc = 0;
        switch (f->frameKind) {
        case FTop: {
            if (event == VEZ_EV_END_ELEM) return event;
            if (event == VEZ_EV_END_DOC) return VxsevErrHandler(c, event, node, VxsevProcessEndDocument(c));
            if (event != VEZ_EV_START_ELEM) return event < 10 || event == 14 || event == 16 || event == 18 ? event : 28;
            if ((rc = VxsevSetupTopElem(c, node))) return VxsevErrHandler(c, event, node, rc);
            DezTypeRec *t = nullptr;
            DezElemRec *fragDecl = c->flags & CfFrag ? VxsevFragFindTopElem(c, c->fragId) : nullptr;
            if ((rc = VxsevBeginValidateNode(c, fragDecl, node, &t))) return VxsevErrHandler(c, event, node, rc);
            c->topDecl = c->curFrame->elemDecl;
            c->curFrame->isTop = 1;
            VxsevValidateType(c, t);
            return event;
        }
        case FSimple:
            if (event == VEZ_EV_END_ELEM) {
                advance = 1;
                x_pop(c);
                continue;
            }
            return VxsevErrHandler(c, event, node, VxsevGatherSimpleData(c, event));
        case FComplex: {
            uint32_t becameSimple = 0;
            if (!f->particleCursor && event != VEZ_EV_END_ELEM) advance = 0;
            rc = VxsevValidateComplex(c, f->typeDef, match, &advance, &becameSimple);
            if (rc) return VxsevErrHandler(c, event, node, rc);
            if (becameSimple || advance) {
                if (becameSimple && event == VEZ_EV_END_ELEM) return event;
                continue;
            }
            return event;
        }
        case FElement:
            if (!f->particle) {
                if (f->elemDecl == c->topDecl && f->isTop) {
                    if (event == VEZ_EV_END_DOC) {
                        advance = 1;
                        x_pop(c);
                        continue;
                    }
                    if (event == VEZ_EV_END_ELEM) {
                        ++f->occurs;
                        return event;
                    }
                }
                if (f == c->resumeFrame) {
                    ++f->occurs;
                    return event;
                }
                // An element a wildcard admitted ends with its end element.
                if (event == VEZ_EV_END_ELEM || !f->logicalParent) {
                    x_pop(c);
                    advance = 1;
                    continue;
                }
                return 28;
            }
            if (f == c->resumeFrame) {
                ++f->occurs;
                return event;
            }
            [[fallthrough]];
        case FSeq: case FChoice: case FGroup: case FAll: case FAny: {
            if (f == c->resumeFrame && event == VEZ_EV_END_ELEM) {
                ++f->occurs;
                return event;
            }
            if (c->contentFrame && c->contentFrame->contentType == 3 && event != VEZ_EV_START_ELEM &&
                event != VEZ_EV_END_ELEM)
                return event;
            rc = x_step(c, f->particle, match, &emptied, &advance);
            if (rc) return VxsevErrHandler(c, event, node, rc);
            if (!advance) return event;
            continue;
        }
        case FSkip:
            if (event == VEZ_EV_END_ELEM && node == c->skipNode) {
                c->skipNode = nullptr;
                c->skipLocal = c->skipPrefix = nullptr;
                x_pop(c);
                c->resumeFrame = nullptr;
                if (c->curFrame && c->curFrame->frameKind == FAny) ++c->curFrame->occurs;
            }
            return event;
        case FDone:
            return event == VEZ_EV_START_ELEM ? 28 : event;
        default: return 28;
        }
    }
    (void)sc;
    return 28;
}

}  // namespace

int32_t VxsevValidateTopDriver(VxsevCtx *c)
{
    if (!c) return -1;
    if (c->flags & CfEnded) return -1;
    DezCtx *sc = x_sc(c);
    sc->errCount = 0;
    bool redelivered = (c->flags & CfDefault) != 0;
    VezNode *node = nullptr;
    int32_t event = VxsevGetNextEvNode(c, &node);
    c->event = event;
    if (event == -1) {
        c->flags |= CfEnded;
        return -1;
    }
    if (c->flags & CfError) {
        VxsevProcessError(c, &node, &event);
        c->event = event;
        if (event == -1) {
            c->flags |= CfEnded;
            return -1;
        }
    }
    if (c->flags & CfAttrs) {
        if (event == VEZ_EV_ATTR_END) c->flags &= ~CfAttrs;
        return event;
    }
    if (!c->curFrame && event == VEZ_EV_START_DOC) {
        VxsevEInfo *base = x_push(c, FBase, nullptr);
        if (!base) return -1;
        x_push(c, FTop, nullptr);
        return event;
    }
    if (event < 10 && event != VEZ_EV_START_DOC) return event;
    if (event == VEZ_EV_START_DOC) return event;
    if (event == VEZ_EV_PI || event == VEZ_EV_COMMENT) return event;
    // A start element without the start of the document has nowhere to go.
    if (!c->curFrame) return 28;
    if (event == VEZ_EV_START_ELEM && c->topDecl && (sc->flags & DEZ_CF_HINTS) && !c->skipLocal) {
        uint32_t before = VxpmListCount(sc->loadedSchemas);
        VxsevAllTargets(c, node);
        if (VxpmListCount(sc->loadedSchemas) != before) {
            uint32_t rc = VxsvAssessSchema(sc);
            if (rc) return VxsevErrHandler(c, event, node, rc);
        }
    }
    if (c->skipLocal) {
        // Nothing inside an element that a wildcard skips is checked.
        if (event == VEZ_EV_START_ELEM) ++c->skipDepth;
        else if (event == VEZ_EV_END_ELEM && node != c->skipNode) --c->skipDepth;
        if (event != VEZ_EV_END_ELEM || node != c->skipNode) return event;
    } else if (uint32_t rc = VxsevCheckBasicContentType(c, event, node)) {
        return VxsevErrHandler(c, event, node, rc);
    }
    if ((event == VEZ_EV_CHARS || event == VEZ_EV_CDATA || event == VEZ_EV_SPACE) && x_mixedFixed(c) &&
        !(c->curFrame && c->curFrame->frameKind == FSimple)) {
        if (uint32_t rc = VxsevGatherSimpleData(c, event)) return VxsevErrHandler(c, event, node, rc);
    }
    // White space is data wherever the content is simple or mixed: an
    // element of simple content gathers it as it gathers other text (in
    // element-only content it is nothing, and mixed content has a value
    // only when it has a fixed one).
    if (event == VEZ_EV_SPACE && !(c->curFrame && c->curFrame->frameKind == FSimple)) return event;
    if (event != VEZ_EV_END_ELEM) {
        c->resumeFrame = nullptr;
        if (event == VEZ_EV_END_DOC && c->curFrame) {
            // The top element's frames end with the document.
            while (c->curFrame && c->curFrame->frameKind != FTop && c->curFrame->frameKind != FDone &&
                   !(c->curFrame->frameKind == FElement && c->curFrame->isTop))
                x_pop(c);
        }
        if (c->contentFrame && c->contentFrame->contentType == 3 && (event == VEZ_EV_CHARS || event == VEZ_EV_CDATA)) {
            uint32_t len = 0;
            const void *t = XmlEvDispatch3(x_src(c), XMLEV_SLOT_GetText + 1, &len);
            if (t && len) {
                VxsevChunk *chunk = c->chunk;
                size_t used = chunk ? chunk->used : 0;
                void *copy = x_copy(c, t, len);
                uint32_t rc = VxsvMixedTextIC(sc, VxsvConv2Schema(sc, copy));
                x_cutTexts(c, chunk, used);
                if (rc) return VxsevErrHandler(c, event, node, rc);
            }
        }
        return x_dispatch(c, event, node, 0);
    }
    VxsevEInfo *f = c->curFrame;
    if (f->frameKind == FTop) return event;
    if (f->frameKind == FSkip) {
        c->resumeFrame = f->logicalParent;
        return x_dispatch(c, event, node, 1);
    }
    if (f->frameKind == FComplex && f->typeDef && (!f->typeDef->particles || !f->typeDef->particles->first)) {
        uint32_t advance = 0, becameSimple = 0;
        if (uint32_t rc = VxsevValidateComplex(c, f->typeDef, nullptr, &advance, &becameSimple))
            return VxsevErrHandler(c, event, node, rc);
    }
    bool simpleEnd = f->frameKind == FSimple;
    if (simpleEnd && !c->textLen && !redelivered && f->elemDecl) {
        DezElemRec *last = x_last(f->elemDecl);
        const void *value = f->elemDecl->deflt ? f->elemDecl->deflt : last->deflt;
        if (!value) value = f->elemDecl->fixed ? f->elemDecl->fixed : last->fixed;
        if (value) {
            f->defaultText = x_defaultText(c, value);
            c->flags |= CfDefault;
            return VEZ_EV_CHARS;
        }
    }
    c->flags &= ~CfDefault;
    VxsevEInfo *closed = nullptr;
    uint32_t rc = VxsevProcessElementEnd(c, node, &closed);
    if (rc) {
        if (closed) x_unwindTo(c, closed);
        return VxsevErrHandler(c, event, node, rc);
    }
    if (!closed) return event;
    c->resumeFrame = closed;
    c->contentFrame = closed->logicalParent;
    while (c->contentFrame && c->contentFrame->frameKind != FElement && c->contentFrame->frameKind != FTop)
        c->contentFrame = c->contentFrame->logicalParent;
    return x_dispatch(c, event, node, 1);
}

uint32_t VxsevSchemaValidateFrag(VxsevCtx *c, void *fragId, char **message, uint32_t options)
{
    if (!c) return DEZERR_NULL_ARG;
    c->flags |= CfFrag;
    if (options & 1) c->flags |= CfFragPath;
    c->fragId = fragId;
    c->pendingEvent = VEZ_EV_START_DOC;
    return VxsevSchemaValidate(c, message);
}

uint32_t VxsevSchemaValidate(VxsevCtx *c, char **message)
{
    if (!c) return DEZERR_NULL_ARG;
    int32_t ev = 0;
    do {
        ev = VxsevValidateTopDriver(c);
    } while (ev != VEZ_EV_END_DOC && ev != 28 && ev != -1);
    uint32_t rc = 0;
    if (c->flags & CfEnded) {
        const char *msg = nullptr;
        rc = XmlEvDispatch12(x_src(c), XMLEV_SLOT_GetError + 1, &msg);
        if (!rc) rc = x_sc(c)->errCount ? x_sc(c)->errs[0].number : DEZERR_INTERNAL;
        if (message) *message = const_cast<char *>(msg);
    } else if (ev == 28) {
        rc = VxsevGetErrMsg(&c->base, message);
    }
    x_endRun(c);
    return rc;
}
