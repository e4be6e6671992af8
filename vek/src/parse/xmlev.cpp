// The pull-parser interface: making, loading, cleaning and destroying
// pull-parser contexts, and the layered dispatch of the accessors through
// chains of event contexts.
#include "vekparseint.h"

#include <cstdarg>
#include <cstring>

// Slot indexes are read by position in other modules: pin them.
#define XMLEV_SLOT_PIN(slot, name, ret, args)                                                                   \
    static_assert(offsetof(XmlEventCb, name) == (slot) * sizeof(void (*)()), "slot " #slot " is " #name);
// One assertion per list entry ties the entry's slot number to the member's offset: with 8-byte
// function pointers, slot 3 must sit at byte 24. The initializer of xmlev_cbs expands the same
// list but goes by order alone and ignores the numbers, so entries must also stay listed in member
// order.
XMLEV_SLOTS(XMLEV_SLOT_PIN)
#undef XMLEV_SLOT_PIN
static_assert(sizeof(XmlEventCb) == XMLEV_SLOT_COUNT * sizeof(void (*)()), "no gaps in the event table");
static_assert(offsetof(XmlEvCtx, cbctx) == 0, "the callback context comes first");

namespace {

// Reads magic, so the pointer must be NULL or point to readable memory. Only the context passed in
// is tested, not the layers behind it.
inline bool x_evOk(const XmlEvCtx *e) { return e && e->magic == XML_EVCTX_MAGIC; }

// Messages of a pull-parser context are collected in its document context
// for the error accessor.
void x_evHandler(void *hctx, const char *text, uint32_t number, uint32_t)
{
    // hctx is the document context that XmlEvCreatePPCtxVA registered together with this handler.
    // The handler's last argument is dropped.
    VezEvErrorHandler(static_cast<VezCtx *>(hctx), text, number);
}

// The function of a slot in the first layer, front to back, that fills it,
// with the callback context of that layer; NULL when no layer does.
template <typename F>
F x_find(XmlEvCtx *c, F XmlEventCb::*slot, void **cbctx)
{
    // Each slot is looked up on its own, so a layer that fills only GetName lets every other
    // accessor fall through to the layers behind it. The count rises only on a miss: a looping
    // chain still answers when one of its layers fills the slot, and otherwise the search ends at
    // the 65537th miss.
    for (uint32_t hops = 0; c; c = c->next) {
        // A layer may have no table at all; it is passed over like one whose slot is empty.
        if (c->cbs && c->cbs->*slot) {
            *cbctx = c->cbctx;
            // The function is paired with the context of its own layer. Handing it the front
            // layer's context instead would give it data of another type.
            return c->cbs->*slot;
        }
        // A chain that loops back on itself is a caller's mistake; stop
        // rather than spin.
        if (++hops > 65536) break;
    }
    return nullptr;
}

} // namespace

// Builds the document context from the argument list first, then wraps it in an event context that
// uses the built-in table. Failure gives NULL and leaves nothing allocated here behind. An invalid
// ctx gives NULL with *err at 0, so callers must test the result and not just the code.
XmlEvCtx *XmlEvCreatePPCtxVA(XmlCtx *ctx, uint32_t *err, va_list ap)
{
    if (err) *err = 0;
    if (!XmlCtxOk(ctx)) return nullptr;
    uint32_t localErr = 0;
    // Gives the steps below a place to write their code even when the caller passed no err.
    uint32_t *e = err ? err : &localErr;
    // A context without kw has not been initialised yet, so that is done on demand, and a failure
    // code is passed on as it is.
    if (!ctx->kw) {
        uint32_t rc = VekInit(ctx, nullptr);
        if (rc) {
            *e = rc;
            return nullptr;
        }
    }
    va_list aq;
    // VekEvCreateCtx reads from a copy, so ap remains the caller's to end. The copy needs its own
    // va_end on every path, which is why that comes before the test of doc.
    va_copy(aq, ap);
    VezCtx *doc = VekEvCreateCtx(ctx, e, aq);
    va_end(aq);
    if (!doc) return nullptr;
    XmlEvCtx *ev = static_cast<XmlEvCtx *>(TavMemAlloc(ctx->mem, sizeof(XmlEvCtx)));
    // No event context owns doc yet, so it has to be terminated here or it would leak.
    if (!ev) {
        *e = VEZERR_NO_MEMORY;
        VezTerminate(doc);
        return nullptr;
    }
    memset(ev, 0, sizeof *ev);
    ev->cbctx = doc;
    ev->cbs = &xmlev_cbs;
    ev->magic = XML_EVCTX_MAGIC;
    // Takes over just these three mode bits from the document's options and adds XML_EVMODE_ZNAMES
    // in every case. XmlEvInAttrMode and XmlEvInExpEntMode answer from this copy, not from the
    // document.
    ev->flags = (doc->evPullOptions & (XML_EVMODE_EXPAND | XML_EVMODE_ATTR_EVENTS | XML_EVMODE_PULL)) |
                XML_EVMODE_ZNAMES;
    ev->next = nullptr;
    // The accessors receive cbctx, which is the document context, so they need this link to find
    // the event context they belong to.
    VezEvSetOwner(doc, ev);
    // The toolkit context has one handler, so the newest pull-parser context made on it receives
    // the messages. With A made and then B, destroying A leaves B's registration alone, because
    // the destroyer compares the handler's context with its own document.
    XmlErrSetHandler(ctx, &x_evHandler, doc);
    return ev;
}

// The variadic form of XmlEvCreatePPCtxVA. It tests ctx before starting the argument list, and on
// this early return *err is not written.
XmlEvCtx *XmlEvCreatePPCtx(XmlCtx *ctx, uint32_t *err, ...)
{
    if (!XmlCtxOk(ctx)) return nullptr;
    va_list ap;
    va_start(ap, err);
    XmlEvCtx *ev = XmlEvCreatePPCtxVA(ctx, err, ap);
    va_end(ap);
    return ev;
}

// evctx may be the front of a chain: the document is taken from the last layer, wherever the
// caller's own layers stand. The walk has no hop limit like the one in x_find, so the chain must
// end in NULL.
uint32_t XmlEvLoadPPDoc(XmlCtx *ctx, XmlEvCtx *evctx, const char *kind, const void *source, size_t length,
                        const char *encoding)
{
    if (!XmlCtxOk(ctx) || !x_evOk(evctx)) return VEZERR_NULL_ARG;
    // The base layer holds the document context.
    XmlEvCtx *base = evctx;
    while (base->next) base = base->next;
    VezCtx *doc = static_cast<VezCtx *>(base->cbctx);
    // The last layer's cbctx is an untyped pointer, so it is checked before use. A chain that does
    // not end in a pull-parser context is answered like a missing argument.
    if (!VezCtxOk(doc)) return VEZERR_NULL_ARG;
    return VekEvLoadPPDoc(ctx, doc, kind, source, length, encoding);
}

// Makes the context ready for another document without destroying it. An invalid context, or one
// that holds no pull state, has nothing to clean and also returns 0, so 0 does not prove that a
// document was cleaned.
uint32_t XmlEvCleanPPCtx(XmlCtx *ctx, XmlEvCtx *evctx)
{
    if (!XmlCtxOk(ctx) || !x_evOk(evctx)) return 0;
    XmlEvCtx *base = evctx;
    while (base->next) base = base->next;
    VezCtx *doc = static_cast<VezCtx *>(base->cbctx);
    if (!VezCtxOk(doc) || !VezEvHasState(doc)) return 0;
    // A parse still under way is refused before anything is touched, since its frames refer to the
    // document's nodes.
    if (!VezEvFinished(doc)) return VezErrMsg(doc, VEZERR_INTERNAL, "XmlEvCleanPPCtx: invalid PP state");
    VezClean(doc);
    // No frame may keep a node of the cleaned document.
    VezParseEvForgetNodes(doc);
    VezEvClearEnds(doc);
    return 0;
}

// Unlike loading and cleaning, this does not walk the chain. Given a caller's layer it does
// nothing, and the pull-parser context behind that layer stays alive, so the caller must pass the
// context that the create call returned.
void XmlEvDestroyPPCtx(XmlCtx *ctx, XmlEvCtx *evctx)
{
    if (!evctx) return;
    VezCtx *doc = static_cast<VezCtx *>(evctx->cbctx);
    // Only a context made here is taken apart; a caller's layer is the
    // caller's.
    if (evctx->magic == XML_EVCTX_MAGIC && evctx->cbs == &xmlev_cbs && VezCtxOk(doc)) {
        // Chosen before doc is terminated, because doc->xctx can't be read afterwards and x is
        // still needed to free evctx. A valid ctx takes precedence, so it must be the one the
        // context was created with: its allocator gets the memory back.
        XmlCtx *x = XmlCtxOk(ctx) ? ctx : doc->xctx;
        // The toolkit context's handler pointed at this document context.
        if (x->errHandler == &x_evHandler && x->errCtx == doc) XmlErrSetHandler(x, nullptr, nullptr);
        // Needs the document context intact, so it has to run before VezTerminate.
        VxpbufCloseAll(doc);
        VezTerminate(doc);
        evctx->magic = 0;
        TavMemFree(x->mem, evctx);
    }
}

// Both mode queries look at the flags of the context passed in and do not search the chain, so a
// caller's layer answers for itself. An invalid context gives 0.
int XmlEvInAttrMode(XmlEvCtx *evctx) { return x_evOk(evctx) && (evctx->flags & XML_EVMODE_ATTR_EVENTS) ? 1 : 0; }
int XmlEvInExpEntMode(XmlEvCtx *evctx) { return x_evOk(evctx) && (evctx->flags & XML_EVMODE_EXPAND) ? 1 : 0; }

// ---- Layered dispatch ----

int XmlEvDispatch1(XmlEvCtx *evctx, uint32_t id)
{
    // Each dispatcher serves slots of one function signature. An id is the slot index plus one, so
    // slot 0 has id 1 and id 0 matches nothing. An id of another signature lands in the default
    // branch and is not called through the wrong type.
    int (*XmlEventCb::*slot)(void *);
    switch (id) {
    case XMLEV_SLOT_IsEncodingSpecified + 1: slot = &XmlEventCb::IsEncodingSpecified; break;
    case XMLEV_SLOT_IsStandalone + 1: slot = &XmlEventCb::IsStandalone; break;
    case XMLEV_SLOT_GetPEIsGen + 1: slot = &XmlEventCb::GetPEIsGen; break;
    case XMLEV_SLOT_IsPrologSpecified + 1: slot = &XmlEventCb::IsPrologSpecified; break;
    case XMLEV_SLOT_IsVersionSpecified + 1: slot = &XmlEventCb::IsVersionSpecified; break;
    default: return 0;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    // For IsStandalone the built-in accessor also returns -1 (not specified) and -2 (refused). The
    // 0 given when no layer answers reads the same as its plain no.
    return f ? f(cb) : 0;
}

// Moves the parser or skips attributes. The fallback is -1, which XmlEventNextTag also returns for
// a context that is not live, so a loop over events ends on it.
int32_t XmlEvDispatch2(XmlEvCtx *evctx, uint32_t id)
{
    int32_t (*XmlEventCb::*slot)(void *);
    switch (id) {
    case XMLEV_SLOT_Next + 1: slot = &XmlEventCb::Next; break;
    case XMLEV_SLOT_NextTag + 1: slot = &XmlEventCb::NextTag; break;
    case XMLEV_SLOT_SkipAttrs + 1: slot = &XmlEventCb::SkipAttrs; break;
    default: return -1;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb) : -1;
}

// The forms without a length are slots of their own. A layer that fills GetName but not GetName0
// leaves GetName0 to the layers behind, and the built-in GetName0 calls the built-in GetName
// directly. A layer that changes a name must therefore fill both.
const void *XmlEvDispatch3_0(XmlEvCtx *evctx, uint32_t id)
{
    const void *(*XmlEventCb::*slot)(void *);
    switch (id) {
    case XMLEV_SLOT_GetVersion + 1: slot = &XmlEventCb::GetVersion; break;
    case XMLEV_SLOT_GetEncoding + 1: slot = &XmlEventCb::GetEncoding; break;
    case XMLEV_SLOT_GetName0 + 1: slot = &XmlEventCb::GetName0; break;
    case XMLEV_SLOT_GetLocalName0 + 1: slot = &XmlEventCb::GetLocalName0; break;
    case XMLEV_SLOT_GetURI0 + 1: slot = &XmlEventCb::GetURI0; break;
    case XMLEV_SLOT_GetPrefix0 + 1: slot = &XmlEventCb::GetPrefix0; break;
    case XMLEV_SLOT_GetText0 + 1: slot = &XmlEventCb::GetText0; break;
    case XMLEV_SLOT_GetPIData0 + 1: slot = &XmlEventCb::GetPIData0; break;
    case XMLEV_SLOT_GetPITarget0 + 1: slot = &XmlEventCb::GetPITarget0; break;
    case XMLEV_SLOT_GetAttrDeclElName0 + 1: slot = &XmlEventCb::GetAttrDeclElName0; break;
    case XMLEV_SLOT_GetElDeclContent0 + 1: slot = &XmlEventCb::GetElDeclContent0; break;
    case XMLEV_SLOT_GetPERepl0 + 1: slot = &XmlEventCb::GetPERepl0; break;
    case XMLEV_SLOT_GetPubId0 + 1: slot = &XmlEventCb::GetPubId0; break;
    case XMLEV_SLOT_GetSysId0 + 1: slot = &XmlEventCb::GetSysId0; break;
    case XMLEV_SLOT_GetUENdata0 + 1: slot = &XmlEventCb::GetUENdata0; break;
    default: return nullptr;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb) : nullptr;
}

// The forms with a length. When a layer answers, setting *len is left to its function; an unknown
// id or an unfilled slot sets it to 0 here, so the caller never reads a stale length. len may be
// NULL on those two paths.
const void *XmlEvDispatch3(XmlEvCtx *evctx, uint32_t id, uint32_t *len)
{
    const void *(*XmlEventCb::*slot)(void *, uint32_t *);
    switch (id) {
    case XMLEV_SLOT_GetName + 1: slot = &XmlEventCb::GetName; break;
    case XMLEV_SLOT_GetLocalName + 1: slot = &XmlEventCb::GetLocalName; break;
    case XMLEV_SLOT_GetURI + 1: slot = &XmlEventCb::GetURI; break;
    case XMLEV_SLOT_GetPrefix + 1: slot = &XmlEventCb::GetPrefix; break;
    case XMLEV_SLOT_GetText + 1: slot = &XmlEventCb::GetText; break;
    case XMLEV_SLOT_GetPIData + 1: slot = &XmlEventCb::GetPIData; break;
    case XMLEV_SLOT_GetPITarget + 1: slot = &XmlEventCb::GetPITarget; break;
    case XMLEV_SLOT_GetAttrDeclElName + 1: slot = &XmlEventCb::GetAttrDeclElName; break;
    case XMLEV_SLOT_GetElDeclContent + 1: slot = &XmlEventCb::GetElDeclContent; break;
    case XMLEV_SLOT_GetPERepl + 1: slot = &XmlEventCb::GetPERepl; break;
    case XMLEV_SLOT_GetPubId + 1: slot = &XmlEventCb::GetPubId; break;
    case XMLEV_SLOT_GetSysId + 1: slot = &XmlEventCb::GetSysId; break;
    case XMLEV_SLOT_GetUENdata + 1: slot = &XmlEventCb::GetUENdata; break;
    default:
        if (len) *len = 0;
        return nullptr;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    if (f) return f(cb, len);
    if (len) *len = 0;
    return nullptr;
}

// The index goes to the layer's function unchecked, so range handling belongs to that function.
const void *XmlEvDispatch4_0(XmlEvCtx *evctx, uint32_t id, uint32_t index)
{
    const void *(*XmlEventCb::*slot)(void *, uint32_t);
    switch (id) {
    case XMLEV_SLOT_GetAttrName0 + 1: slot = &XmlEventCb::GetAttrName0; break;
    case XMLEV_SLOT_GetAttrLocalName0 + 1: slot = &XmlEventCb::GetAttrLocalName0; break;
    case XMLEV_SLOT_GetAttrURI0 + 1: slot = &XmlEventCb::GetAttrURI0; break;
    case XMLEV_SLOT_GetAttrPrefix0 + 1: slot = &XmlEventCb::GetAttrPrefix0; break;
    case XMLEV_SLOT_GetAttrValue0 + 1: slot = &XmlEventCb::GetAttrValue0; break;
    case XMLEV_SLOT_GetAttrDeclName0 + 1: slot = &XmlEventCb::GetAttrDeclName0; break;
    case XMLEV_SLOT_GetAttrDeclLocalName0 + 1: slot = &XmlEventCb::GetAttrDeclLocalName0; break;
    case XMLEV_SLOT_GetAttrDeclPrefix0 + 1: slot = &XmlEventCb::GetAttrDeclPrefix0; break;
    case XMLEV_SLOT_GetAttrDeclBody0 + 1: slot = &XmlEventCb::GetAttrDeclBody0; break;
    default: return nullptr;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb, index) : nullptr;
}

// The indexed forms with a length, under the same rule as XmlEvDispatch3: *len becomes 0 when
// nobody answers.
const void *XmlEvDispatch4(XmlEvCtx *evctx, uint32_t id, uint32_t index, uint32_t *len)
{
    const void *(*XmlEventCb::*slot)(void *, uint32_t, uint32_t *);
    switch (id) {
    case XMLEV_SLOT_GetAttrName + 1: slot = &XmlEventCb::GetAttrName; break;
    case XMLEV_SLOT_GetAttrLocalName + 1: slot = &XmlEventCb::GetAttrLocalName; break;
    case XMLEV_SLOT_GetAttrURI + 1: slot = &XmlEventCb::GetAttrURI; break;
    case XMLEV_SLOT_GetAttrPrefix + 1: slot = &XmlEventCb::GetAttrPrefix; break;
    case XMLEV_SLOT_GetAttrValue + 1: slot = &XmlEventCb::GetAttrValue; break;
    case XMLEV_SLOT_GetAttrDeclName + 1: slot = &XmlEventCb::GetAttrDeclName; break;
    case XMLEV_SLOT_GetAttrDeclLocalName + 1: slot = &XmlEventCb::GetAttrDeclLocalName; break;
    case XMLEV_SLOT_GetAttrDeclPrefix + 1: slot = &XmlEventCb::GetAttrDeclPrefix; break;
    case XMLEV_SLOT_GetAttrDeclBody + 1: slot = &XmlEventCb::GetAttrDeclBody; break;
    default:
        if (len) *len = 0;
        return nullptr;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    if (f) return f(cb, index, len);
    if (len) *len = 0;
    return nullptr;
}

// A count of 0 can mean an empty list, a refusal by the built-in accessor or a chain without an
// answer; the result does not tell them apart.
uint32_t XmlEvDispatch5(XmlEvCtx *evctx, uint32_t id)
{
    uint32_t (*XmlEventCb::*slot)(void *);
    switch (id) {
    case XMLEV_SLOT_GetStartPos + 1: slot = &XmlEventCb::GetStartPos; break;
    case XMLEV_SLOT_GetEndPos + 1: slot = &XmlEventCb::GetEndPos; break;
    case XMLEV_SLOT_GetAttrCount + 1: slot = &XmlEventCb::GetAttrCount; break;
    case XMLEV_SLOT_GetAttrDeclCount + 1: slot = &XmlEventCb::GetAttrDeclCount; break;
    default: return 0;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb) : 0;
}

// Shares its signature with XmlEvDispatch5 but accepts other ids. The built-in accessors also
// return 0 when no id callback is installed.
uint32_t XmlEvDispatch6(XmlEvCtx *evctx, uint32_t id)
{
    uint32_t (*XmlEventCb::*slot)(void *);
    switch (id) {
    case XMLEV_SLOT_GetTagID + 1: slot = &XmlEventCb::GetTagID; break;
    case XMLEV_SLOT_GetTagUriID + 1: slot = &XmlEventCb::GetTagUriID; break;
    default: return 0;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb) : 0;
}

uint32_t XmlEvDispatch7(XmlEvCtx *evctx, uint32_t id, uint32_t index)
{
    uint32_t (*XmlEventCb::*slot)(void *, uint32_t);
    switch (id) {
    case XMLEV_SLOT_GetAttrID + 1: slot = &XmlEventCb::GetAttrID; break;
    case XMLEV_SLOT_GetAttrUriID + 1: slot = &XmlEventCb::GetAttrUriID; break;
    default: return 0;
    }
    void *cb = nullptr;
    auto f = x_find(evctx, slot, &cb);
    return f ? f(cb, index) : 0;
}

// The built-in accessor returns NULL for every index, so a property can come only from a layer in
// front of it. The built-in table fills every slot, which means a search that reaches it goes no
// further.
void *XmlEvDispatch8(XmlEvCtx *evctx, uint32_t id, uint32_t index)
{
    if (id != XMLEV_SLOT_GetAttrProperty + 1) return nullptr;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetAttrProperty, &cb);
    return f ? f(cb, index) : nullptr;
}

void *XmlEvDispatch9(XmlEvCtx *evctx, uint32_t id)
{
    if (id != XMLEV_SLOT_GetElProperty + 1) return nullptr;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetElProperty, &cb);
    return f ? f(cb) : nullptr;
}

const char *XmlEvDispatch10(XmlEvCtx *evctx, uint32_t id, int32_t *line, const char **name)
{
    void *cb = nullptr;
    // A wrong id is turned into a NULL function, so it shares the clearing of line and name below
    // with the case of an unfilled slot.
    auto f = id == XMLEV_SLOT_GetLocation + 1 ? x_find(evctx, &XmlEventCb::GetLocation, &cb) : nullptr;
    if (f) return f(cb, line, name);
    if (line) *line = 0;
    if (name) *name = nullptr;
    return nullptr;
}

// There is no return value, so the cleared outputs are the sole sign that no layer answered. The
// built-in accessor clears them the same way.
void XmlEvDispatch11(XmlEvCtx *evctx, uint32_t id, void **locator, uint32_t *kind)
{
    void *cb = nullptr;
    auto f = id == XMLEV_SLOT_GetLocator + 1 ? x_find(evctx, &XmlEventCb::GetLocator, &cb) : nullptr;
    if (f) {
        f(cb, locator, kind);
        return;
    }
    if (locator) *locator = nullptr;
    if (kind) *kind = 0;
}

// With no answering layer the result is code 0 and a NULL message, the same pair the built-in
// accessor gives when its check refuses the call.
uint32_t XmlEvDispatch12(XmlEvCtx *evctx, uint32_t id, const char **message)
{
    void *cb = nullptr;
    auto f = id == XMLEV_SLOT_GetError + 1 ? x_find(evctx, &XmlEventCb::GetError, &cb) : nullptr;
    if (f) return f(cb, message);
    if (message) *message = nullptr;
    return 0;
}

int XmlEvDispatch13(XmlEvCtx *evctx, uint32_t id, uint32_t index)
{
    if (id != XMLEV_SLOT_IsNamespaceAttr + 1) return 0;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::IsNamespaceAttr, &cb);
    return f ? f(cb, index) : 0;
}

// The four arguments pass through untouched and their meaning is up to the layer. The built-in
// accessor returns NULL, so a caller's layer has to supply the answer.
void *XmlEvDispatch14(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2, void *a3, void *a4)
{
    if (id != XMLEV_SLOT_GetPathCompsFromId + 1) return nullptr;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetPathCompsFromId, &cb);
    return f ? f(cb, a1, a2, a3, a4) : nullptr;
}

// Has the signature of XmlEvDispatch14 but tests for its own id, so an id sent to the wrong one of
// the two yields NULL and not the other accessor's result.
void *XmlEvDispatch15(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2, void *a3, void *a4)
{
    if (id != XMLEV_SLOT_GetLocalFromId + 1) return nullptr;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetLocalFromId, &cb);
    return f ? f(cb, a1, a2, a3, a4) : nullptr;
}

void *XmlEvDispatch16(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2)
{
    if (id != XMLEV_SLOT_GetUriFromId + 1) return nullptr;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetUriFromId, &cb);
    return f ? f(cb, a1, a2) : nullptr;
}

// An offset of 0 is also the answer when no layer fills the slot, so it can't serve as an error
// sign.
uint32_t XmlEvDispatch17(XmlEvCtx *evctx, uint32_t id)
{
    if (id != XMLEV_SLOT_GetLocalNameOffset + 1) return 0;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetLocalNameOffset, &cb);
    return f ? f(cb) : 0;
}

uint32_t XmlEvDispatch18(XmlEvCtx *evctx, uint32_t id, uint32_t index)
{
    if (id != XMLEV_SLOT_GetAttrLocalNameOffset + 1) return 0;
    void *cb = nullptr;
    auto f = x_find(evctx, &XmlEventCb::GetAttrLocalNameOffset, &cb);
    return f ? f(cb, index) : 0;
}
