// The built-in DOM callback table: 149 slots at fixed indexes over the
// VezNode DOM, the few slots with logic of their own (name tests, the
// child walk, length forms, namespace pairs, base URI and document type
// of a fresh document) and the creation of a document for the unified
// interface.
#include "vekdomint.h"

#include <cstddef>
#include <cstring>

// Every slot sits at the index its users were built against.
#define DOMCB(index, name, ret, args)                                                                   \
    static_assert(offsetof(XmlDomCb, name) == (index) * sizeof(void *), "slot " #name " at " #index);
#include "vekdomcb.tbl"
#undef DOMCB
// The table must be exactly 157 pointers, 149 used and 8 spare, with nothing else in the struct.
// The per-slot offset checks above cannot notice extra members added after the last named slot;
// this total can.
static_assert(sizeof(XmlDomCb) == (XML_DOMCB_SLOTS + XML_DOMCB_SPARE) * sizeof(void *),
              "149 slots and 8 empty entries");
// Pins the indexes that callers spell as numbers. The last line also ties the highest named slot
// to the slot count: with 149 slots, VekDomGetNodeMiscInfo has to be number 148, so adding a slot
// without raising XML_DOMCB_SLOTS stops the build.
static_assert(XML_DOMCB_GetDecl == 0 && XML_DOMCB_GetBaseURI == 1 && XML_DOMCB_GetNodeName == 32 &&
                  XML_DOMCB_GetSourceLine == 66 && XML_DOMCB_GetSourceLocation == 68 &&
                  XML_DOMCB_GetNodeMiscInfo == XML_DOMCB_SLOTS - 1,
              "slots used by number elsewhere");

// Filled from the same vekdomcb.tbl that drives the offset checks, so the order of initialisers
// cannot drift from the checked order. Each table row needs a VekDom function of that name with a
// matching signature, or the build fails. The closing empty braces set the spare entries to null
// pointers.
const XmlDomCb vekdomcb = {
#define DOMCB(index, name, ret, args) &VekDom##name,
#include "vekdomcb.tbl"
#undef DOMCB
    {}};

namespace {

// Test codes that callers pass as the plain number test to VekDomNodeTest and VekDomGetChildren.
// The values are part of the slot interface, so they must not be renumbered; a code outside this
// set matches nothing.
enum : uint32_t {
    TEST_LOCAL_NO_NS = 0x100, TEST_LOCAL_NS = 0x200, TEST_NS = 0x300, TEST_ANY = 0x400, TEST_ELEMENT = 0x500,
    TEST_TEXT = 0x600, TEST_COMMENT = 0x700, TEST_PI = 0x800, TEST_PREFIX_OR_NS = 0x900, TEST_LOCAL_ANY_NS = 0xA00,
    TEST_DOCUMENT = 0xB00
};

// The common guard of the slots. It answers NULL for a NULL node as well as for a node whose
// context fails VezCtxOk, which is why callers that got a non-null answer go on to use node->ctx
// without another check.
VezCtx *x_ctx(const VezNode *n) { return n && VezCtxOk(n->ctx) ? n->ctx : nullptr; }

uint8_t x_caps(const VezNode *n) { return VezDomCaps(n); }

// The value field is shared between uses: it holds a child list for node types with
// VEZ_CAP_CHILDREN and text for those with VEZ_CAP_VALUE. The capability must therefore be tested
// before the cast, or a text pointer would be walked as a list.
VezList *x_kids(const VezNode *n) { return (x_caps(n) & VEZ_CAP_CHILDREN) ? static_cast<VezList *>(n->value) : nullptr; }

// Decides how the texts of a node are read: true for 16-bit units, false for single bytes. The
// node's own document has the last word, since its names and values are stored in that form; x is
// asked only when the node has no usable context, and without either the answer is single bytes.
bool x_u16(const XmlCtx *x, const VezNode *n)
{
    if (n && VezCtxOk(n->ctx)) return VezDomU16(n->ctx);
    return XmlCtxOk(x) && x->unicode;
}

// An empty text: NULL or a zero first unit.
bool x_empty(bool u16, const void *s)
{
    if (!s) return true;
    // The first unit is read at its full width. Looking at one byte would take a UTF-16 text
    // starting with U+0100 for empty on a little-endian machine, because its low byte is zero.
    return u16 ? static_cast<const uint16_t *>(s)[0] == 0 : static_cast<const char *>(s)[0] == '\0';
}

// Length in units without the terminator: bytes for single-byte texts, 16-bit units for UTF-16.
// Callers that need bytes must multiply by two themselves in the second case. NULL counts as
// length 0.
size_t x_units(bool u16, const void *s)
{
    if (!s) return 0;
    return u16 ? pdnluStrLen(nullptr, static_cast<const uint16_t *>(s)) : strlen(static_cast<const char *>(s));
}

// Zero-terminated texts compared exactly.
bool x_eq(bool u16, const void *a, const void *b)
{
    // NULL equals nothing here, not even another NULL. Callers lean on this: a missing keyword
    // text or a nameless node simply fails to match. Where two absent values should agree, x_eqNs
    // is the one to use.
    if (!a || !b) return false;
    if (u16)
        return pdnluCmpBinStr(nullptr, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b), SIZE_MAX,
                              PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Empty matches empty; otherwise exact.
bool x_eqNs(bool u16, const void *a, const void *b)
{
    // NULL and a zero-length text are the same namespace, none, so a node with a NULL uri matches
    // an empty argument. If just one side is empty the texts differ and no comparison is needed.
    bool ea = x_empty(u16, a), eb = x_empty(u16, b);
    if (ea || eb) return ea && eb;
    return x_eq(u16, a, b);
}

// Fetches a fixed text such as the star or xmlns from the keyword table reached through the node's
// document. Each link of the chain may be absent, and NULL is then returned; the comparisons above
// treat that as no match.
const void *x_kw(const VezNode *n, VekKw k)
{
    VezCtx *ctx = x_ctx(n);
    return ctx && ctx->xctx && ctx->xctx->kw ? ctx->xctx->kw->kw[k] : nullptr;
}

// Whether the prefix of a qualified name (before the local-name offset,
// without the colon) equals the text p.
bool x_prefixIs(bool u16, const VezNode *n, const void *p)
{
    if (!n->name || !n->localOff || !p) return false;
    // The offset is kept in bytes, so it is halved for UTF-16. For xmlns:a it is 6 in single bytes
    // and 12 in UTF-16; both give 6 units, and 5 once the colon is taken off.
    size_t units = u16 ? n->localOff / 2u : n->localOff;
    // A prefix needs at least one character besides the colon.
    if (units < 2) return false;
    --units;   // the colon
    // Lengths are compared first so that memcmp neither reads past the end of p nor accepts a text
    // that merely begins with the prefix.
    if (x_units(u16, p) != units) return false;
    return u16 ? memcmp(n->name, p, units * 2) == 0 : memcmp(n->name, p, units) == 0;
}

// The node types that the namespace tests and the default-namespace slots accept. The node must
// not be NULL, so callers check that beforehand.
bool x_elemOrAttr(const VezNode *n) { return n->type == VEZ_ELEMENT || n->type == VEZ_ATTRIBUTE; }

// The length forms: the text itself, or a copy into the caller's buffer.
const void *x_lenForm(bool u16, const void *text, void *buf, size_t size, size_t *len)
{
    // The length is reported even if no buffer is given, so a caller can ask for the size first.
    // In that case, and for a NULL text, the stored pointer itself is returned rather than the
    // buffer; callers must use the returned pointer and not assume their buffer was filled.
    size_t n = x_units(u16, text);
    *len = n;
    if (!buf || !size || !text) return text;
    if (u16) {
        if (size < 2) return text;   // no room even for the terminator
        // Sizes are in bytes and two are held back for the terminator. With size 10 and a text of
        // 6 units, 12 is more than 8, so n becomes 4 and *len is lowered to 4 to match what is
        // copied.
        if (2 * n > size - 2) {
            n = (size - 2) / 2;
            *len = n;
        }
        pdnluCpStr(nullptr, static_cast<uint16_t *>(buf), static_cast<const uint16_t *>(text), n);
    } else {
        memcpy(buf, text, n < size ? n : size);
    }
    return buf;
}

// The document context of a named node map: its owner node's, or its
// memory context's.
VezCtx *x_mapCtx(const VezList *map)
{
    if (!map || !map->owner) return nullptr;
    // The owner pointer has two possible types, told apart by a bit kept inside count. The bit
    // must be tested before the cast, and count cannot be read as a plain number of entries while
    // it is set.
    if (map->count & VEZ_LIST_OWNER_NODE) return x_ctx(static_cast<const VezNode *>(map->owner));
    VezCtx *ctx = static_cast<const VezMemCtx *>(map->owner)->doc;
    return VezCtxOk(ctx) ? ctx : nullptr;
}

// The children of node (recursive: its descendants, in document order)
// that pass the test, into the array until it is full.  The walk follows
// the tree's links, not the machine stack: a tree may be nested far
// deeper than a service thread's stack could follow.
uint32_t x_walk(XmlCtx *x, VezNode *node, const void *uri, const void *local, uint32_t test, VezNode **array,
                uint32_t capacity, uint32_t recursive, uint32_t *count, bool *full)
{
    // Only the children and what lies below them are tested; the starting node itself is never put
    // into the array.
    VezList *kids = x_kids(node);
    VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr;
    while (k) {
        // TEST_ANY is settled here without a call. Other codes go through the same function as the
        // node test slot, so both give the same answer for a node.
        if (test == TEST_ANY || VekDomNodeTest(x, k, uri, local, test)) {
            // Room is checked only after a match, so full means that at least one matching node
            // was left out. With capacity 2 and exactly 2 matches the walk finishes normally and
            // full stays false.
            if (*count >= capacity) {
                *full = true;
                break;
            }
            array[(*count)++] = k;
        }
        // A node is stored before its children are entered, which gives document order. For a tree
        // a(b(c), d) the walk from a visits b, c, d. A node's children are entered whether or not
        // the node itself passed the test.
        VezList *below = recursive ? x_kids(k) : nullptr;
        if (below && below->first) {
            k = static_cast<VezNode *>(below->first);
            continue;
        }
        while (k != node && !k->next) k = k->parent;
        // The climb stops at the first ancestor with a next sibling. Reaching the starting node
        // means its subtree is done; going on from there would leak into the siblings of the
        // starting node. A broken parent chain ends the walk as well.
        if (!k || k == node) break;
        k = k->next;
    }
    return *count;
}

// Builds a default-namespace pair: the prefix is the document's empty text, and that is how
// x_defaultPair recognises it later. The pair is not linked anywhere yet; the caller puts it into
// a list.
VezNsPair *x_newPair(VezCtx *ctx, const void *uri)
{
    VezNsPair *p = static_cast<VezNsPair *>(VezMemAlloc(ctx->mem, VEZ_MT(NSPREFIX), 1, 1));
    p->prefix = VezDomEmpty(ctx);
    p->uri = VezDomUri(ctx, uri);
    return p;
}

// The namespace slots ask this only about the first pair of a list, so a default pair has to stay
// at the head; elsewhere it would be taken for a prefixed one. A NULL pair is not a default pair,
// which lets callers pass the head of an empty list.
bool x_defaultPair(bool u16, const VezNsPair *p) { return p && x_empty(u16, p->prefix); }

// A copy of a URI text in document memory that lives as long as the
// document context (not in the string blocks a clean releases).
char *x_keepUri(VezCtx *ctx, const char *u)
{
    // The URI is measured and copied as single-byte text whatever the document's own encoding is.
    // The copy includes the terminator, and a failed allocation comes back as NULL.
    size_t n = strlen(u);
    char *c = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), n + 1, 0));
    if (c) memcpy(c, u, n + 1);
    return c;
}

}  // namespace

// ---- Document creation ------------------------------------------------------------

VezNode *VekDomCreate(XmlCtx *x, const void *uri, const void *qname, VezNode *doctype, int sax, uint32_t *err)
{
    // err is required: without a place for the code nothing is created. It is written only on
    // failure, so the returned node, not *err, tells a caller whether the document exists.
    if (!err) return nullptr;
    if (!XmlCtxOk(x)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    // Everything from here on belongs to this new context, so the later failure paths need only
    // end it with VezTerminate instead of undoing single steps.
    VezCtx *ctx = VezCreateCtx(x, sax);
    if (!ctx) {
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    if (uri) {
        const char *u = static_cast<const char *>(uri);
        // Without XML_FLAG_COPY_DOM the caller's pointer is stored as it is, and the text then has
        // to stay valid for as long as the document uses it. The same uri argument serves again
        // below as the namespace of the root element.
        ctx->baseUri = (x->flags & XML_FLAG_COPY_DOM) ? x_keepUri(ctx, u) : uri;
    }
    // The DTD model stays its own context's: shared here, never freed here
    // (a copied model would be freed twice).
    if (doctype && VezCtxOk(doctype->ctx) && doctype->ctx != ctx) {
        // Only the model pointer is taken over. borrowedDtd records that another context owns it,
        // so the context that doctype came from must outlive this document's use of the model.
        ctx->dtd = doctype->ctx->dtd;
        ctx->borrowedDtd = 1;
    }
    VezNode *doc = VezCreateDocumentNS(ctx, nullptr, nullptr, doctype);
    if (!doc) {
        *err = VEZERR_NULL_ARG;
        VezTerminate(ctx);
        return nullptr;
    }
    // The root element is optional; without qname the document stays empty. A root that could not
    // be created is reported as VEZERR_NODE_TYPE, while a refused append passes on its own code.
    if (qname) {
        VezNode *root = VezCreateElementNS(ctx, uri, qname);
        uint32_t rc = root ? VezAppendChild(ctx, doc, root) : VEZERR_NODE_TYPE;
        if (rc) {
            *err = rc;
            VezTerminate(ctx);
            return nullptr;
        }
    }
    char probe[8];
    // Only the result of the lookup counts: a non-negative answer turns the dump on, and the text
    // put into probe is not examined.
    if (pdzgetevar("TAV_XML_DATADUMP", probe, sizeof probe) >= 0) ctx->dump = 1;
    ctx->document = doc;
    return doc;
}

// Gives an element its namespace list from its attributes. If VxpmUpdNSMaps yields a map, the
// element gets that one and is marked with VEZ_NF_OWN_NS; otherwise it shares the map on top of
// the context's prefixMaps stack. The flag matters later: VekDomSetDefaultNS uses it to tell
// whether the pairs may be changed in place.
uint32_t VekDomUpdPrefixLists(VezNode *element)
{
    VezCtx *ctx = x_ctx(element);
    if (!ctx || element->type != VEZ_ELEMENT) return VEZERR_NODE_TYPE;
    VezList *map = nullptr;
    if (element->attrs) {
        void *defUri = nullptr;
        uint32_t rc = VxpmUpdNSMaps(ctx, static_cast<VezList *>(element->attrs), &map, &defUri, ctx->mem, 2);
        // An error leaves here before nsList or the flags are touched, so the element keeps the
        // list it had.
        if (rc) return rc;
    }
    if (map) {
        element->nsList = map;
        element->flags |= VEZ_NF_OWN_NS;
    } else {
        // This list is shared with whatever else refers to the same stack entry. An empty or
        // absent stack leaves the element without a list, which the namespace slots accept.
        element->nsList = ctx->prefixMaps && ctx->prefixMaps->top ? static_cast<VezList *>(ctx->prefixMaps->top->value)
                                                                  : nullptr;
    }
    return 0;
}

// ---- Slots 0-19: document ----------------------------------------------------------

uint32_t VekDomGetDecl(XmlCtx *x, VezNode *doc, const void **version, const void **encoding, uint32_t *standalone)
{
    VezCtx *ctx = x_ctx(doc);
    if (!ctx) return XmlErrMsg(x, VEZERR_NULL_ARG);
    // A document for which no XML declaration was seen is an error, and none of the outputs is
    // written. Otherwise each output is optional and may be NULL.
    if (!ctx->xmlDeclSeen) return XmlErrMsgDoc(x, doc, 126);
    if (version) *version = ctx->version;
    // The encoding is always answered as NULL, even when a declaration was seen, so callers must
    // be ready for that.
    if (encoding) *encoding = nullptr;
    if (standalone) *standalone = ctx->standalone ? 1 : 0;
    return 0;
}

// Hands out the stored pointer, not a copy; it may be the very text the caller gave to
// VekDomCreate.
const void *VekDomGetBaseURI(XmlCtx *, VezNode *doc)
{
    VezCtx *ctx = x_ctx(doc);
    return ctx ? ctx->baseUri : nullptr;
}

// Sets the base URI as text and in parsed form together. The URI is parsed before the context is
// changed, so a URI that cannot be parsed leaves the earlier base in place.
uint32_t VekDomSetBaseURI(XmlCtx *x, VezNode *doc, const void *uri)
{
    VezCtx *ctx = x_ctx(doc);
    if (!ctx || !uri) return XmlErrMsg(x, VEZERR_NULL_ARG);
    // Allowed only while the document is still marked fresh; afterwards the call is refused with
    // VEZERR_NO_CHANGE. VekDomSetDTD follows the same rule.
    if (!ctx->fresh) return XmlErrMsgDoc(x, doc, VEZERR_NO_CHANGE);
    const char *u = static_cast<const char *>(uri);
    char *work = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), XML_URL_MAX, 1));
    XmlUrlParts *parts = static_cast<XmlUrlParts *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), sizeof(XmlUrlParts), 1));
    if (!work || !parts || !XmlUrlParse(u, work, parts)) {
        // Either allocation may be the one that failed, so each buffer is released on its own
        // condition.
        if (work) VezMemFree(ctx->mem, work);
        if (parts) VezMemFree(ctx->mem, parts);
        return XmlErrMsg(x, VEZERR_BAD_VALUE, u);
    }
    // From here the context holds both buffers, and they must not be freed in this function. The
    // text is copied separately, so the caller's uri need not survive the call.
    ctx->baseParts = parts;
    ctx->baseWork = work;
    ctx->baseUri = x_keepUri(ctx, u);
    return 0;
}

VezNode *VekDomGetDTD(XmlCtx *, VezNode *doc) { return x_ctx(doc) ? VezGetDocType(doc->ctx) : nullptr; }

// Attaches a document type node to a fresh document. If the node comes from another context, its
// model is shared and marked as borrowed, as in VekDomCreate; within the same context the model is
// already in place and the mark is left alone.
uint32_t VekDomSetDTD(XmlCtx *x, VezNode *doc, VezNode *dtd)
{
    VezCtx *ctx = x_ctx(doc);
    if (!ctx || !dtd || !x_ctx(dtd)) return VEZERR_NULL_ARG;
    // doc may be any node as far as x_ctx is concerned, so the type is checked separately: a child
    // node of the document is refused here.
    if (doc->type != VEZ_DOCUMENT) return VEZERR_NODE_TYPE;
    if (dtd->type != VEZ_DOCTYPE) return XmlErrMsg(x, VEZERR_NODE_TYPE);
    if (!ctx->fresh) return XmlErrMsgDoc(x, doc, VEZERR_NO_CHANGE);
    ctx->doctype = dtd;
    if (dtd->ctx != ctx) {
        ctx->dtd = dtd->ctx->dtd;
        ctx->borrowedDtd = 1;
    }
    return 0;
}

VezNode *VekDomGetDocumentElem(XmlCtx *, VezNode *doc) { return x_ctx(doc) ? VezGetDocumentElement(doc->ctx) : nullptr; }
uint32_t VekDomSync(XmlCtx *, VezNode *) { return 0; }
// The creation slots from here on share one pattern: the document node serves only to find its
// context, and an unusable document gives NULL. They create nodes without linking them into the
// tree; that takes a separate call such as VekDomAppendChild.
VezNode *VekDomCreateElem(XmlCtx *, VezNode *doc, const void *name)
{
    return x_ctx(doc) ? VezCreateElement(doc->ctx, name) : nullptr;
}
VezNode *VekDomCreateElemNS(XmlCtx *, VezNode *doc, const void *uri, const void *qname)
{
    return x_ctx(doc) ? VezCreateElementNS(doc->ctx, uri, qname) : nullptr;
}
VezNode *VekDomCreateFragment(XmlCtx *, VezNode *doc) { return x_ctx(doc) ? VezCreateDocumentFragment(doc->ctx) : nullptr; }
VezNode *VekDomCreateTextNode(XmlCtx *, VezNode *doc, const void *text)
{
    return x_ctx(doc) ? VezCreateTextNode(doc->ctx, text) : nullptr;
}
VezNode *VekDomCreateComment(XmlCtx *, VezNode *doc, const void *text)
{
    return x_ctx(doc) ? VezCreateComment(doc->ctx, text) : nullptr;
}
VezNode *VekDomCreateCDATA(XmlCtx *, VezNode *doc, const void *text)
{
    return x_ctx(doc) ? VezCreateCDATASection(doc->ctx, text) : nullptr;
}
VezNode *VekDomCreatePI(XmlCtx *, VezNode *doc, const void *target, const void *data)
{
    return x_ctx(doc) ? VezCreateProcessingInstruction(doc->ctx, target, data) : nullptr;
}
VezNode *VekDomCreateAttr(XmlCtx *, VezNode *doc, const void *name, const void *value)
{
    return x_ctx(doc) ? VezCreateAttribute(doc->ctx, name, value) : nullptr;
}
VezNode *VekDomCreateAttrNS(XmlCtx *, VezNode *doc, const void *uri, const void *qname, const void *value)
{
    return x_ctx(doc) ? VezCreateAttributeNS(doc->ctx, uri, qname, value) : nullptr;
}
VezNode *VekDomCreateEntityRef(XmlCtx *, VezNode *doc, const void *name)
{
    return x_ctx(doc) ? VezCreateEntityReference(doc->ctx, name) : nullptr;
}
VezNode *VekDomGetDocElemByID(XmlCtx *, VezNode *doc, const void *id)
{
    return x_ctx(doc) ? VezGetElementByID(doc->ctx, id) : nullptr;
}
VezList *VekDomGetDocElemsByTag(XmlCtx *, VezNode *doc, const void *name)
{
    return x_ctx(doc) ? VezGetElementsByTagName(doc->ctx, doc, name) : nullptr;
}
VezList *VekDomGetDocElemsByTagNS(XmlCtx *, VezNode *doc, const void *uri, const void *local)
{
    return x_ctx(doc) ? VezGetElementsByTagNameNS(doc->ctx, doc, uri, local) : nullptr;
}

// ---- Slots 20-31: walks, tests, order, errors, strings -----------------------------

uint32_t VekDomGetChildren(XmlCtx *x, VezNode *node, const void *uri, const void *local, uint32_t test,
                           VezNode **array, uint32_t capacity, uint32_t recursive)
{
    if (!node || !array) return 0;
    uint32_t count = 0;
    bool full = false;
    // The result is the number of nodes stored, never more than capacity. An answer equal to
    // capacity can mean an exact fit or a cut-off list: capacity 2 gives 2 for two matches and
    // also for five.
    return x_walk(x, node, uri, local, test, array, capacity, recursive, &count, &full);
}

// Answers whether one node passes a test code. The arguments uri and local count only for the
// codes that mention them, and both must be in the encoding of the node's document, since they are
// compared unit by unit.
uint32_t VekDomNodeTest(XmlCtx *x, VezNode *node, const void *uri, const void *local, uint32_t test)
{
    if (!node) return 0;
    bool u = x_u16(x, node);
    bool ea = x_elemOrAttr(node);
    const void *nodeLocal = VezDomLocal(node);
    switch (test) {
    case TEST_LOCAL_NO_NS:
        // The uri argument is ignored: the node itself must have no namespace, whether that is
        // stored as NULL or as an empty text.
        return ea && x_eq(u, nodeLocal, local) && x_empty(u, node->uri);
    case TEST_LOCAL_NS:
        return ea && x_eq(u, nodeLocal, local) && x_eqNs(u, node->uri, uri);
    case TEST_NS:
        // An empty uri asks for nodes without a namespace and does not act as a wildcard.
        return ea && x_eqNs(u, node->uri, uri);
    case TEST_ANY:
        return 1;
    case TEST_ELEMENT:
        return node->type == VEZ_ELEMENT;
    case TEST_TEXT:
        return node->type == VEZ_TEXT || node->type == VEZ_CDATA;
    case TEST_COMMENT:
        return node->type == VEZ_COMMENT;
    case TEST_PI:
        // For a processing instruction the target is held in name. A NULL local accepts any
        // target.
        return node->type == VEZ_PI && (!local || x_eq(u, node->name, local));
    case TEST_PREFIX_OR_NS: {
        // Without a uri each element or attribute passes. With one, an attribute xmlns:a matches
        // the text xmlns and not its namespace URI, while p:item is compared by the URI of its
        // namespace.
        if (!ea) return 0;
        if (!uri) return 1;
        const void *xmlns = x_kw(node, VEK_KW_S_XMLNS);
        // The prefix xmlns stands for itself; any other node answers with its namespace.
        if (x_prefixIs(u, node, xmlns)) return x_eq(u, xmlns, uri);
        return x_eq(u, node->uri, uri);
    }
    case TEST_LOCAL_ANY_NS:
        return ea && x_eq(u, nodeLocal, local);
    case TEST_DOCUMENT:
        return node->type == VEZ_DOCUMENT || node->type == VEZ_FRAGMENT;
    default:
        return 0;
    }
}

// Recognises namespace declarations among attributes. The flag settles it at once; otherwise the
// name is compared with the keyword xmlns.
uint32_t VekDomIsNamespaceNode(XmlCtx *x, VezNode *node)
{
    if (!node || node->type != VEZ_ATTRIBUTE) return 0;
    if (node->flags & VEZ_NF_NSDECL_PREFIX) return 1;
    const void *xmlns = x_kw(node, VEK_KW_S_XMLNS);
    if (!node->name || !xmlns) return 0;
    bool u = x_u16(x, node);
    // The name must have at least the 5 units compared below, otherwise memcmp would read beyond a
    // short name such as id. Five units are 10 bytes in UTF-16.
    if (x_units(u, node->name) < 5) return 0;
    return (u ? memcmp(node->name, xmlns, 10) : memcmp(node->name, xmlns, 5)) == 0;
}

uint32_t VekDomSetDocOrder(XmlCtx *, VezNode *node, uint32_t start) { return x_ctx(node) ? VezSetDocOrder(node->ctx, start) : 0; }

uint32_t VekDomGetLastError(XmlCtx *x, VezNode *doc)
{
    // A usable document answers alone, even when its code is 0: an error held only in x->lastError
    // is then not reported. The general context is asked only if doc has no valid context.
    if (VezCtx *ctx = x_ctx(doc)) return ctx->err;
    return XmlCtxOk(x) ? x->lastError : 0;
}

// The context is that of the receiving document, while node may come from elsewhere. Any non-zero
// code from the import becomes NULL, so the reason is not passed on.
VezNode *VekDomImportNode(XmlCtx *, VezNode *doc, VezNode *node, uint32_t deep)
{
    VezNode *copy = nullptr;
    if (!x_ctx(doc) || !node) return nullptr;
    if (VezImportNode(doc->ctx, node, deep, &copy)) return nullptr;
    return copy;
}

uint32_t VekDomIsSchemaBased(XmlCtx *, VezNode *doc) { return x_ctx(doc) && doc->ctx->schema ? 1 : 0; }
void *VekDomGetSchema(XmlCtx *, VezNode *doc) { return x_ctx(doc) ? doc->ctx->schema : nullptr; }
uint32_t VekDomSetXSLOutput(XmlCtx *, VezNode *, void *) { return 0; }

// Copies a text into the memory of the document that node belongs to; the node only serves to find
// it. The matching release is VekDomFreeString with a node of the same document.
char *VekDomSaveString(XmlCtx *, VezNode *node, const char *text)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx || !text) return nullptr;
    size_t n = strlen(text);
    char *copy = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), n + 1, 0));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

uint16_t *VekDomSaveString2(XmlCtx *, VezNode *node, const uint16_t *text)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx || !text) return nullptr;
    size_t n = pdnluStrLen(nullptr, text);
    // The allocation counts 16-bit units while memcpy counts bytes: a text of 3 units asks for 4
    // units and copies 8 bytes, terminator included.
    uint16_t *copy = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), n + 1, 0));
    if (copy) memcpy(copy, text, (n + 1) * 2);
    return copy;
}

// The text must have come from this document's memory context, as the save slots provide it. With
// a node of another document it would be returned to the wrong memory context.
void VekDomFreeString(XmlCtx *, VezNode *node, void *text)
{
    VezCtx *ctx = x_ctx(node);
    if (ctx && text) VezMemFree(ctx->mem, text);
}

// ---- Slots 32-47: names, values, children -----------------------------------------

const void *VekDomGetNodeName(XmlCtx *, VezNode *node) { return node ? node->name : nullptr; }
// The length forms all end in x_lenForm, which decides between the stored pointer and a copy. len
// is mandatory: without it NULL is returned even for a node that has a name.
const void *VekDomGetNodeNameLen(XmlCtx *x, VezNode *node, void *buf, size_t size, size_t *len)
{
    if (!node || !len) return nullptr;
    return x_lenForm(x_u16(x, node), node->name, buf, size, len);
}
uint32_t VekDomGetNodeType(XmlCtx *, VezNode *node) { return node ? node->type : 0; }
// value is text only for types with VEZ_CAP_VALUE. For a node with children the same field is the
// child list and must not be handed out as text.
const void *VekDomGetNodeValue(XmlCtx *, VezNode *node) { return (x_caps(node) & VEZ_CAP_VALUE) ? node->value : nullptr; }
const void *VekDomGetNodeValueLen(XmlCtx *x, VezNode *node, void *buf, size_t size, size_t *len)
{
    if (!node || !len || !(x_caps(node) & VEZ_CAP_VALUE)) return nullptr;
    return x_lenForm(x_u16(x, node), node->value, buf, size, len);
}
uint32_t VekDomGetNodeValueStreamVA(XmlCtx *, VezNode *, va_list) { return 21; }

// Without a valid node there is no document to report against, so the error goes to the general
// context; a missing value is reported on the node's document.
uint32_t VekDomSetNodeValue(XmlCtx *x, VezNode *node, const void *value)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx) return XmlErrMsg(x, VEZERR_NULL_ARG);
    if (!value) return XmlErrMsgDoc(x, ctx->document, VEZERR_NULL_ARG);
    VezSetNodeValue(node, value);
    return 0;
}

// Takes a value by length in bytes, not in units, and without a terminator. The bytes are copied
// into document memory first, so the caller's buffer may be reused after the call. A length of 0
// is refused, so this slot cannot set an empty value.
uint32_t VekDomSetNodeValueLen(XmlCtx *x, VezNode *node, const void *bytes, size_t len)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx) return XmlErrMsg(x, VEZERR_NULL_ARG);
    if (!bytes || !len) return XmlErrMsgDoc(x, ctx->document, VEZERR_NULL_ARG);
    // Two zero bytes end the copy, a terminator for UTF-16 data too.
    uint8_t *copy = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), len + 2, 0));
    memcpy(copy, bytes, len);
    copy[len] = copy[len + 1] = 0;
    VezSetNodeValue(node, copy);
    return 0;
}

uint32_t VekDomSetNodeValueStreamVA(XmlCtx *, VezNode *, va_list) { return 21; }
// Answers a parent only for node types whose capabilities include one.
VezNode *VekDomGetParentNode(XmlCtx *, VezNode *node) { return (x_caps(node) & VEZ_CAP_PARENT) ? node->parent : nullptr; }
// Reads the raw parent link without the capability test, so it can give an answer for a node where
// VekDomGetParentNode returns NULL.
VezNode *VekDomGetXSLParentNode(XmlCtx *, VezNode *node) { return node ? node->parent : nullptr; }
uint32_t VekDomHasChildNodes(XmlCtx *, VezNode *node) { return VxpmListCount(x_kids(node)) ? 1 : 0; }
VezList *VekDomGetChildNodes(XmlCtx *, VezNode *node) { return x_kids(node); }
uint32_t VekDomNumChildNodes(XmlCtx *, VezNode *node) { return VxpmListCount(x_kids(node)); }
VezNode *VekDomGetFirstChild(XmlCtx *, VezNode *node)
{
    VezList *l = x_kids(node);
    return l ? static_cast<VezNode *>(l->first) : nullptr;
}
VezNode *VekDomGetLastChild(XmlCtx *, VezNode *node)
{
    VezList *l = x_kids(node);
    return l ? static_cast<VezNode *>(l->last) : nullptr;
}

// ---- Slots 48-63: tree modification, siblings, attributes, namespaces ----------------

// A refused append answers NULL, so that callers see the failure.
VezNode *VekDomAppendChild(XmlCtx *, VezNode *parent, VezNode *child)
{
    if (!x_ctx(parent) || !child) return nullptr;
    // VezAppendChild returns a code with 0 for success; the slot turns that into the child itself
    // or NULL.
    return VezAppendChild(parent->ctx, parent, child) == 0 ? child : nullptr;
}

VezNode *VekDomInsertBefore(XmlCtx *, VezNode *parent, VezNode *newChild, VezNode *refChild)
{
    if (!x_ctx(parent) || !newChild) return nullptr;
    return VezInsertBefore(parent->ctx, parent, newChild, refChild);
}

// The new node comes first here but second in VezReplaceChild, so the two are swapped on the way
// down. The context is taken from the old child, the one already in the tree.
VezNode *VekDomReplaceChild(XmlCtx *, VezNode *newChild, VezNode *oldChild)
{
    if (!x_ctx(oldChild) || !newChild) return nullptr;
    return VezReplaceChild(oldChild->ctx, oldChild, newChild);
}

VezNode *VekDomRemoveChild(XmlCtx *, VezNode *node) { return node ? VezRemoveChild(node) : nullptr; }
VezNode *VekDomGetPrevSibling(XmlCtx *, VezNode *node) { return node ? node->prev : nullptr; }
VezNode *VekDomGetNextSibling(XmlCtx *, VezNode *node) { return node ? node->next : nullptr; }
uint32_t VekDomHasAttrs(XmlCtx *, VezNode *node) { return node ? VezHasAttributes(node) : 0; }
VezList *VekDomGetAttrs(XmlCtx *, VezNode *node) { return node ? VezGetAttributes(node) : nullptr; }
// attrs is cast to a list only after the element check, and an element without attributes may have
// no list at all.
uint32_t VekDomNumAttrs(XmlCtx *, VezNode *node)
{
    return node && node->type == VEZ_ELEMENT && node->attrs ? VezNumAttributes(static_cast<VezList *>(node->attrs)) : 0;
}
const void *VekDomGetNodeURI(XmlCtx *, VezNode *node) { return node ? node->uri : nullptr; }
const void *VekDomGetNodeURILen(XmlCtx *x, VezNode *node, void *buf, size_t size, size_t *len)
{
    if (!node || !len) return nullptr;
    return x_lenForm(x_u16(x, node), node->uri, buf, size, len);
}
void *VekDomGetNodePrefix(XmlCtx *, VezNode *node) { return node ? VezGetNodePrefix(node) : nullptr; }

// Rebuilds the qualified name as prefix, colon, local part and terminator in a fresh block. For
// prefix ab and local part item that is 2 + 1 + 4 + 1 = 8 units, with the local part at offset 3
// in single bytes or 6 in UTF-16. A node without a namespace is left alone, and the caller gets no
// sign of a refusal.
void VekDomSetNodePrefix(XmlCtx *x, VezNode *node, const void *prefix)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx || !node->uri || !prefix || !node->name) return;
    bool u = x_u16(x, node);
    size_t unit = u ? 2 : 1;
    size_t pn = x_units(u, prefix);
    const void *local = VezDomLocal(node);
    size_t ln = x_units(u, local);
    // The local-name offset is one byte: a longer prefix cannot be recorded.
    size_t off = (pn + 1) * unit;
    // In single bytes the longest prefix that fits has 254 characters (254 + 1 = 255); in UTF-16
    // it has 126 units, because 127 would give an offset of 256.
    if (off > 255) return;
    uint8_t *name = static_cast<uint8_t *>(
        VezMemAlloc(ctx->mem, u ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), pn + 1 + ln + 1, 0));
    if (!name) return;
    memcpy(name, prefix, pn * unit);
    memcpy(name + pn * unit, x_kw(node, VEK_KW_S_COLON), unit);
    memcpy(name + off, local, ln * unit);
    memset(name + off + ln * unit, 0, unit);
    // name, the ownership flag and the offset belong together: VezDomLocal and x_prefixIs depend
    // on localOff fitting the current name. They change only now, after the local part has been
    // copied out of the old name.
    node->name = name;
    node->flags |= VEZ_NF_OWN_NAME;
    node->localOff = static_cast<uint8_t>(off);
}

const void *VekDomGetNodeLocal(XmlCtx *, VezNode *node) { return VezDomLocal(node); }
const void *VekDomGetNodeLocalLen(XmlCtx *x, VezNode *node, void *buf, size_t size, size_t *len)
{
    if (!node || !len) return nullptr;
    return x_lenForm(x_u16(x, node), VezDomLocal(node), buf, size, len);
}
VezNode *VekDomGetOwnerDocument(XmlCtx *, VezNode *node) { return node ? VezGetOwnerDocument(node) : nullptr; }

// ---- Slots 64-78: clone, source, order, namespaces, validation ---------------------------

VezNode *VekDomCloneNode(XmlCtx *, VezNode *node, uint32_t deep)
{
    return x_ctx(node) ? VezCloneNode(node->ctx, node, deep) : nullptr;
}
void VekDomNormalize(XmlCtx *, VezNode *node)
{
    if (x_ctx(node)) VezNormalize(node->ctx, node);
}
uint32_t VekDomGetSourceLine(XmlCtx *, VezNode *node) { return node ? node->line : 0; }
const void *VekDomGetSourceEntity(XmlCtx *, VezNode *node)
{
    // Each link may be missing: a node without source data, or a source that is not an entity.
    // Both give NULL.
    return node && node->source && node->source->entity ? node->source->entity->name : nullptr;
}
const char *VekDomGetSourceLocation(XmlCtx *, VezNode *node) { return node && node->source ? node->source->name : nullptr; }
uint32_t VekDomGetDocOrder(XmlCtx *, VezNode *node) { return node ? node->order : 0; }
// Compares the stored order numbers, so the answer is only as good as the last numbering done
// through VekDomSetDocOrder. The values are compared rather than subtracted because a difference
// could wrap in 32 bits. A NULL node gives 0, the same as equal positions.
int32_t VekDomCmpDocOrder(XmlCtx *, VezNode *a, VezNode *b)
{
    if (!a || !b) return 0;
    return a->order < b->order ? -1 : a->order > b->order ? 1 : 0;
}
void *VekDomPrefixToURI(XmlCtx *, VezNode *node, const void *prefix) { return node ? VezPrefixToURI(node, prefix) : nullptr; }

void VekDomFreeNode(XmlCtx *, VezNode *node)
{
    VezCtx *ctx = x_ctx(node);
    // Nodes marked VEZ_NF_BLOCK are not released one by one, so the call does nothing for them.
    if (!ctx || (node->flags & VEZ_NF_BLOCK)) return;
    // The node leaves the context's node list before its memory goes; the other way round the list
    // would briefly hold a dangling pointer. The node is not unlinked from its parent or siblings
    // here, so that has to be done beforehand.
    if (ctx->nodes) VxpmListDeleteObject(ctx->nodes, node);
    VezMemFreeNode(ctx, node);
}

void VekDomCleanNode(XmlCtx *, VezNode *node)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx) return;
    VezMemCleanNode(ctx, node);
    // The offset is only meaningful together with the name it was measured in, so it is reset
    // along with the cleaning.
    node->localOff = 0;
}

const void *VekDomGetDefaultNS(XmlCtx *x, VezNode *node)
{
    if (!node || !x_elemOrAttr(node) || !node->nsList) return nullptr;
    // Looking at the first pair is enough, because a default pair is kept at the head. A list that
    // starts with a prefixed pair has no default namespace.
    VezNsPair *p = static_cast<VezNsPair *>(node->nsList->first);
    return x_defaultPair(x_u16(x, node), p) ? p->uri : nullptr;
}

// Sets or replaces the default namespace in one of three ways, depending on what heads the node's
// list: a prefixed pair, a default pair that may be changed, or nothing usable. In each case the
// default pair ends up first, where VekDomGetDefaultNS and VekDomGetFirstPfnsPair expect it.
void VekDomSetDefaultNS(XmlCtx *x, VezNode *node, const void *uri)
{
    VezCtx *ctx = x_ctx(node);
    if (!ctx || !x_elemOrAttr(node) || !uri) return;
    bool u = x_u16(x, node);
    VezList *list = node->nsList;
    VezNsPair *first = list ? static_cast<VezNsPair *>(list->first) : nullptr;
    if (first && !x_defaultPair(u, first)) {
        // Prepending rather than appending keeps the default pair at the head.
        VxpmListPrepend(list, x_newPair(ctx, uri));
    } else if (first && (node->type != VEZ_ELEMENT || (node->flags & VEZ_NF_OWN_NS))) {
        // The existing pair is changed in place, which for an element needs a list of its own;
        // changing a shared pair would alter the default namespace of the other elements using it.
        first->uri = VezDomUri(ctx, uri);
    } else {
        // No list, or an element sharing its parent's: a list of its own.
        VezList *own = VxpmListMake(ctx->mem);
        // The new list holds just the default pair; pairs from a shared list are not carried over.
        // The flag set below lets the next call change this pair in place.
        VxpmListAppend(own, x_newPair(ctx, uri));
        node->nsList = own;
        node->flags |= VEZ_NF_OWN_NS;
    }
}

void *VekDomGetFirstPfnsPair(XmlCtx *x, VezNode *node, const void **prefix, const void **uri)
{
    if (!node || !node->nsList) return nullptr;
    VezNsPair *p = static_cast<VezNsPair *>(node->nsList->first);
    // Starts the enumeration of prefixed pairs by stepping over a default pair. With the prefixes
    // empty, a and b in the list, this call yields a, the next slot yields b, and then NULL.
    if (x_defaultPair(x_u16(x, node), p)) p = p->next;
    if (p) {
        if (prefix) *prefix = p->prefix;
        if (uri) *uri = p->uri;
    }
    return p;
}

// The pair returned by the previous call is the only state of the enumeration, so the list must
// not lose that pair in between. No test for a default pair is needed, as that one can only be at
// the head. At the end NULL is returned and prefix and uri keep their old contents.
void *VekDomGetNextPfnsPair(XmlCtx *, void *pair, const void **prefix, const void **uri)
{
    VezNsPair *p = pair ? static_cast<VezNsPair *>(pair)->next : nullptr;
    if (p) {
        if (prefix) *prefix = p->prefix;
        if (uri) *uri = p->uri;
    }
    return p;
}

// A node without a valid context answers 1, not 0, so it is not mixed up with a zero result from
// VezNodeValid.
uint32_t VekDomValidate(XmlCtx *, VezNode *node) { return x_ctx(node) ? VezNodeValid(node->ctx, node) : 1; }

// ---- Slots 79-97: node lists, named node maps, character data -----------------------------

VezNode *VekDomGetNodeListItem(XmlCtx *, VezList *list, uint32_t index) { return list ? VezGetChildNode(list, index) : nullptr; }
uint32_t VekDomGetNodeListLength(XmlCtx *, VezList *list) { return VxpmListCount(list); }
void VekDomFreeNodeList(XmlCtx *, VezList *list)
{
    if (list) VxpmListFree(nullptr, list, nullptr);
}
VezNode *VekDomGetNodeMapItem(XmlCtx *, VezList *map, uint32_t index) { return map ? VezGetChildNode(map, index) : nullptr; }
uint32_t VekDomGetNodeMapLength(XmlCtx *, VezList *map) { return map ? VezNodeMapLength(map) : 0; }
VezNode *VekDomGetNamedItem(XmlCtx *, VezList *map, const void *name)
{
    // The lookup also delivers the position of the item, which this interface has no use for.
    uint32_t at = 0;
    return map ? VezGetNamedItem(map, name, &at) : nullptr;
}
VezNode *VekDomGetNamedItemNS(XmlCtx *, VezList *map, const void *uri, const void *local)
{
    uint32_t at = 0;
    return map ? VezGetNamedItemNS(map, uri, local, &at) : nullptr;
}
VezNode *VekDomSetNamedItem(XmlCtx *, VezList *map, VezNode *node)
{
    // A map is no node, so its context is found through the owner. A map without an owner is
    // refused.
    VezCtx *ctx = x_mapCtx(map);
    VezNode *replaced = nullptr;
    if (!ctx || !node) return nullptr;
    VezSetNamedItem(ctx, map, node, &replaced);
    // NULL can mean that nothing was replaced or that the call was refused; the code of
    // VezSetNamedItem is not passed on.
    return replaced;
}
VezNode *VekDomSetNamedItemNS(XmlCtx *, VezList *map, VezNode *node)
{
    VezCtx *ctx = x_mapCtx(map);
    VezNode *replaced = nullptr;
    if (!ctx || !node) return nullptr;
    VezSetNamedItemNS(ctx, map, node, &replaced);
    return replaced;
}
VezNode *VekDomRemoveNamedItem(XmlCtx *, VezList *map, const void *name) { return map ? VezRemoveNamedItem(map, name) : nullptr; }
VezNode *VekDomRemoveNamedItemNS(XmlCtx *, VezList *map, const void *uri, const void *local)
{
    return map ? VezRemoveNamedItemNS(map, uri, local) : nullptr;
}
const void *VekDomGetCharData(XmlCtx *, VezNode *node) { return node ? VezGetCharData(node) : nullptr; }
void VekDomSetCharData(XmlCtx *, VezNode *node, const void *text)
{
    if (node) VezSetCharData(node, text);
}
uint32_t VekDomGetCharDataLength(XmlCtx *, VezNode *node) { return node ? VezGetCharLength(node) : 0; }
void *VekDomSubstringData(XmlCtx *, VezNode *node, uint32_t offset, uint32_t count)
{
    return x_ctx(node) ? VezSubstringData(node->ctx, node, offset, count) : nullptr;
}
// This and the next three slots change character data and hand old on to the called function. For
// a node without a valid context they return VEZERR_NULL_ARG and do not touch *old.
uint32_t VekDomAppendData(XmlCtx *, VezNode *node, const void *data, void **old)
{
    return x_ctx(node) ? VezAppendDataOld(node->ctx, node, data, old) : VEZERR_NULL_ARG;
}
uint32_t VekDomInsertData(XmlCtx *, VezNode *node, uint32_t offset, const void *data, void **old)
{
    return x_ctx(node) ? VezInsertDataOld(node->ctx, node, offset, data, old) : VEZERR_NULL_ARG;
}
uint32_t VekDomDeleteData(XmlCtx *, VezNode *node, uint32_t offset, uint32_t count, void **old)
{
    return x_ctx(node) ? VezDeleteDataOld(node->ctx, node, offset, count, old) : VEZERR_NULL_ARG;
}
uint32_t VekDomReplaceData(XmlCtx *, VezNode *node, uint32_t offset, uint32_t count, const void *data, void **old)
{
    return x_ctx(node) ? VezReplaceDataOld(node->ctx, node, offset, count, data, old) : VEZERR_NULL_ARG;
}

// ---- Slots 98-130: attributes and elements -------------------------------------------------

const void *VekDomGetAttrName(XmlCtx *, VezNode *attr) { return attr ? attr->name : nullptr; }
// Attributes are VezNode objects like the rest, so the attribute forms can pass straight to the
// node forms.
const void *VekDomGetAttrNameLen(XmlCtx *x, VezNode *attr, void *buf, size_t size, size_t *len)
{
    return VekDomGetNodeNameLen(x, attr, buf, size, len);
}
const void *VekDomGetAttrURI(XmlCtx *, VezNode *attr) { return attr ? attr->uri : nullptr; }
const void *VekDomGetAttrURILen(XmlCtx *x, VezNode *attr, void *buf, size_t size, size_t *len)
{
    return VekDomGetNodeURILen(x, attr, buf, size, len);
}
void *VekDomGetAttrPrefix(XmlCtx *, VezNode *attr) { return attr ? VezGetNodePrefix(attr) : nullptr; }
const void *VekDomGetAttrLocal(XmlCtx *, VezNode *attr) { return VezDomLocal(attr); }
const void *VekDomGetAttrLocalLen(XmlCtx *x, VezNode *attr, void *buf, size_t size, size_t *len)
{
    return VekDomGetNodeLocalLen(x, attr, buf, size, len);
}
uint32_t VekDomGetAttrSpecified(XmlCtx *, VezNode *attr) { return attr ? VezGetAttrSpecified(attr) : 0; }
const void *VekDomGetAttrValue(XmlCtx *, VezNode *attr) { return attr ? VezGetAttrValue(attr) : nullptr; }
const void *VekDomGetAttrValueLen(XmlCtx *x, VezNode *attr, void *buf, size_t size, size_t *len)
{
    if (!attr || !len) return nullptr;
    return x_lenForm(x_u16(x, attr), VezGetAttrValue(attr), buf, size, len);
}
uint32_t VekDomGetAttrValueStreamVA(XmlCtx *, VezNode *, va_list) { return 21; }
void VekDomSetAttrValue(XmlCtx *, VezNode *attr, const void *value)
{
    if (attr) VezSetAttrValue(attr, value);
}
uint32_t VekDomSetAttrValueStreamVA(XmlCtx *, VezNode *, va_list) { return 21; }
VezNode *VekDomGetOwnerElem(XmlCtx *, VezNode *attr)
{
    // An attribute's parent link leads to its element, but it may be unset or lead to another type
    // of node; only a real element is answered.
    return attr && attr->parent && attr->parent->type == VEZ_ELEMENT ? attr->parent : nullptr;
}
const void *VekDomGetTag(XmlCtx *, VezNode *elem) { return elem ? VezGetTagName(elem) : nullptr; }
const void *VekDomGetAttr(XmlCtx *, VezNode *elem, const void *name) { return elem ? VezGetAttribute(elem, name) : nullptr; }
const void *VekDomGetAttrNS(XmlCtx *, VezNode *elem, const void *uri, const void *local)
{
    return elem ? VezGetAttributeNS(elem, uri, local) : nullptr;
}
VezNode *VekDomSetAttr(XmlCtx *, VezNode *elem, const void *name, const void *value)
{
    return x_ctx(elem) ? VezSetAttribute(elem->ctx, elem, name, value) : nullptr;
}
VezNode *VekDomSetAttrNS(XmlCtx *, VezNode *elem, const void *uri, const void *qname, const void *value)
{
    return x_ctx(elem) ? VezSetAttributeNS(elem->ctx, elem, uri, qname, value) : nullptr;
}
VezNode *VekDomRemoveAttr(XmlCtx *, VezNode *elem, const void *name) { return elem ? VezRemoveAttribute(elem, name) : nullptr; }
VezNode *VekDomRemoveAttrNS(XmlCtx *, VezNode *elem, const void *uri, const void *local)
{
    return elem ? VezRemoveAttributeNS(elem, uri, local) : nullptr;
}
VezNode *VekDomGetAttrNode(XmlCtx *, VezNode *elem, const void *name) { return elem ? VezGetAttributeNode(elem, name) : nullptr; }
VezNode *VekDomGetAttrNodeNS(XmlCtx *, VezNode *elem, const void *uri, const void *local)
{
    return elem ? VezGetAttributeNodeNS(elem, uri, local) : nullptr;
}
VezNode *VekDomSetAttrNode(XmlCtx *, VezNode *elem, VezNode *attr)
{
    VezNode *previous = nullptr;
    if (!x_ctx(elem) || !attr) return nullptr;
    VezSetAttributeNode(elem->ctx, elem, attr, &previous);
    // Returns the attribute node that was displaced. NULL therefore does not show whether the new
    // attribute was accepted.
    return previous;
}
VezNode *VekDomSetAttrNodeNS(XmlCtx *, VezNode *elem, VezNode *attr)
{
    VezNode *previous = nullptr;
    if (!x_ctx(elem) || !attr) return nullptr;
    VezSetAttributeNodeNS(elem->ctx, elem, attr, &previous);
    return previous;
}
VezNode *VekDomRemoveAttrNode(XmlCtx *, VezNode *elem, VezNode *attr)
{
    return elem && attr ? VezRemoveAttributeNode(elem, attr) : nullptr;
}
uint32_t VekDomHasAttr(XmlCtx *, VezNode *elem, const void *name) { return elem ? VezHasAttribute(elem, name) : 0; }
uint32_t VekDomHasAttrNS(XmlCtx *, VezNode *elem, const void *uri, const void *local)
{
    return elem ? VezHasAttributeNS(elem, uri, local) : 0;
}
VezList *VekDomGetElemsByTag(XmlCtx *, VezNode *elem, const void *name)
{
    return x_ctx(elem) ? VezGetElementsByTagName(elem->ctx, elem, name) : nullptr;
}
VezList *VekDomGetElemsByTagNS(XmlCtx *, VezNode *elem, const void *uri, const void *local)
{
    return x_ctx(elem) ? VezGetElementsByTagNameNS(elem->ctx, elem, uri, local) : nullptr;
}

// Collects direct children only, unlike VekDomGetElemsByTag, which leaves the search to
// VezGetElementsByTagName. Names are compared in their qualified form, so item does not match
// p:item. The star keyword drops the name test.
VezList *VekDomGetChildrenByTag(XmlCtx *x, VezNode *elem, const void *name)
{
    VezCtx *ctx = x_ctx(elem);
    if (!ctx || !name || elem->type != VEZ_ELEMENT) return nullptr;
    bool u = x_u16(x, elem);
    bool all = x_eq(u, name, x_kw(elem, VEK_KW_S_STAR));
    VezList *out = nullptr;
    VezList *kids = x_kids(elem);
    for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next) {
        if (!all && !x_eq(u, k->name, name)) continue;
        // The list is made at the first match, so no match gives NULL and not an empty list. It
        // comes from document memory and refers to the nodes in the tree rather than to copies.
        if (!out) out = VxpmListMake(ctx->mem);
        VxpmListAppendObject(out, k);
    }
    return out;
}

// The variant by namespace and local part. The star may stand for the namespace, the local name or
// both; local must be given, while uri may be NULL.
VezList *VekDomGetChildrenByTagNS(XmlCtx *x, VezNode *elem, const void *uri, const void *local)
{
    VezCtx *ctx = x_ctx(elem);
    if (!ctx || !local || elem->type != VEZ_ELEMENT) return nullptr;
    bool u = x_u16(x, elem);
    const void *star = x_kw(elem, VEK_KW_S_STAR);
    bool anyNs = uri && x_eq(u, uri, star);
    bool anyName = x_eq(u, local, star);
    VezList *out = nullptr;
    VezList *kids = x_kids(elem);
    for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next) {
        // A NULL uri selects only children whose uri is NULL; it is not a wildcard. To accept any
        // namespace the caller has to pass the star.
        if (!anyNs && (uri ? !x_eq(u, k->uri, uri) : k->uri != nullptr)) continue;
        if (!anyName && !x_eq(u, VezDomLocal(k), local)) continue;
        if (!out) out = VxpmListMake(ctx->mem);
        VxpmListAppendObject(out, k);
    }
    return out;
}

VezNode *VekDomSplitText(XmlCtx *, VezNode *node, uint32_t offset)
{
    return x_ctx(node) ? VezSplitText(node->ctx, node, offset) : nullptr;
}

// ---- Slots 131-148: document type, notations, entities, processing instructions, errors ----

const void *VekDomGetDTDName(XmlCtx *, VezNode *dtd) { return dtd ? VezGetDocTypeName(dtd) : nullptr; }
VezList *VekDomGetDTDEntities(XmlCtx *, VezNode *dtd) { return dtd ? VezGetDocTypeEntities(dtd) : nullptr; }
VezList *VekDomGetDTDNotations(XmlCtx *, VezNode *dtd) { return dtd ? VezGetDocTypeNotations(dtd) : nullptr; }
const void *VekDomGetDTDPubID(XmlCtx *, VezNode *dtd) { return dtd ? VezGetDocTypePubID(dtd) : nullptr; }
const void *VekDomGetDTDSysID(XmlCtx *, VezNode *dtd) { return dtd ? VezGetDocTypeSysID(dtd) : nullptr; }
// Despite the slot's name, the answer is the content model found for elementName in this document
// type, taken straight from VezGetContentModel.
VezNode *VekDomGetDTDInternalSubset(XmlCtx *, VezNode *dtd, const void *elementName)
{
    return dtd ? VezGetContentModel(dtd, elementName) : nullptr;
}
const void *VekDomGetNotationPubID(XmlCtx *, VezNode *n) { return n ? VezGetNotationPubID(n) : nullptr; }
const void *VekDomGetNotationSysID(XmlCtx *, VezNode *n) { return n ? VezGetNotationSysID(n) : nullptr; }
const void *VekDomGetEntityPubID(XmlCtx *, VezNode *e) { return e ? VezGetEntityPubID(e) : nullptr; }
const void *VekDomGetEntitySysID(XmlCtx *, VezNode *e) { return e ? VezGetEntitySysID(e) : nullptr; }
const void *VekDomGetEntityNotation(XmlCtx *, VezNode *e) { return e ? VezGetEntityNotation(e) : nullptr; }
uint32_t VekDomGetEntityType(XmlCtx *, VezNode *e) { return e && e->type == VEZ_ENTITY && (e->flags & 0x80) ? 1 : 0; }
const void *VekDomGetPITarget(XmlCtx *, VezNode *pi) { return pi ? VezGetPITarget(pi) : nullptr; }
const void *VekDomGetPIData(XmlCtx *, VezNode *pi) { return pi ? VezGetPIData(pi) : nullptr; }
void VekDomSetPIData(XmlCtx *, VezNode *pi, const void *data)
{
    if (pi) VezSetPIData(pi, data);
}
// Clears both places VekDomGetLastError may read. Clearing just the document's code would let an
// old x->lastError show up again when asked without a document.
void VekDomClearLastError(XmlCtx *x, VezNode *doc)
{
    if (VezCtx *ctx = x_ctx(doc)) ctx->err = 0;
    if (XmlCtxOk(x)) x->lastError = 0;
}
const char *VekDomGetLastErrorStr(XmlCtx *, VezNode *) { return ""; }
uint32_t VekDomGetNodeMiscInfo(XmlCtx *, VezNode *, void *) { return 0; }
