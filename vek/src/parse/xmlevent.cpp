// The accessors of the built-in event table: they advance the pull parser
// and read the current event's data, refusing (with the default answer
// and a call of the caller's error callback) whatever does not fit the
// current event.
#include "vekparseint.h"

#include <cstring>

namespace {

VezCtx *x_doc(void *c) { return VezEvDocCtx(c); }

// The document context when it belongs to a live event context.
VezCtx *x_live(void *c) { return VezEvLiveCtx(c); }

// The prologue of an accessor with a check number: the document context
// when the accessor may run now, else NULL.
VezCtx *x_checked(void *c, uint32_t check)
{
    VezCtx *d = x_live(c);
    return d && VezEvCheckAPI(d, check) ? d : nullptr;
}

// The same for the accessors that do not ask for the event context.
VezCtx *x_checkedAny(void *c, uint32_t check)
{
    VezCtx *d = x_doc(c);
    return d && VezEvCheckAPI(d, check) ? d : nullptr;
}

// Bytes of a terminated text of the data encoding (0 for NULL).
uint32_t x_count(const VezCtx *d, const void *text)
{
    if (!text) return 0;
    if (d->xctx->unicode) {
        const uint16_t *u = static_cast<const uint16_t *>(text);
        size_t n = 0;
        while (u[n]) ++n;
        return static_cast<uint32_t>(2 * n);
    }
    return static_cast<uint32_t>(strlen(static_cast<const char *>(text)));
}

// A plain form's length: the getter's when it gave one, else counted.
const void *x_len(const VezCtx *d, const void *text, uint32_t got, uint32_t *len)
{
    if (len) *len = got ? got : x_count(d, text);
    return text;
}

const void *x_counted(const VezCtx *d, const void *text, uint32_t *len)
{
    if (len) *len = x_count(d, text);
    return text;
}

const void *x_refused(uint32_t *len)
{
    if (len) *len = 0;
    return nullptr;
}

// Ids through the caller's id callback: the URI's, then the local name's
// within it (when local).
uint32_t x_ids(VezCtx *d, const void *uri, uint32_t uriLen, const void *local, uint32_t localLen, bool both,
               uint32_t isAttr)
{
    XmlEvGetIdF cb = reinterpret_cast<XmlEvGetIdF>(d->getIdCallback);
    if (!cb) return 0;
    if (uri && !uriLen) uriLen = x_count(d, uri);
    uint32_t uriId = cb(d, 0, uri, uriLen, 0, isAttr);
    if (!both) return uriId;
    if (local && !localLen) localLen = x_count(d, local);
    return cb(d, 1, local, localLen, uriId, isAttr);
}

} // namespace

// ---- Document ----

const void *XmlEventGetVersion(void *c)
{
    VezCtx *d = x_checked(c, 1);
    return d ? VezEvGetVersion(d) : nullptr;
}

int XmlEventIsEncodingSpecified(void *c)
{
    VezCtx *d = x_checkedAny(c, 2);
    return d && ((d->evPullOptions & VEZ_PULL_ENCODING) || (d->xmlDeclFlags & 0x2000)) ? 1 : 0;
}

int XmlEventIsStandalone(void *c)
{
    VezCtx *d = x_checked(c, 4);
    if (!d) return -2;
    if (!(d->evPullOptions & VEZ_PULL_STANDALONE) && !(d->xmlDeclFlags & 0x1000)) return -1;
    return d->standalone ? 1 : 0;
}

const void *XmlEventGetEncoding(void *c)
{
    VezCtx *d = x_checked(c, 3);
    return d ? VezGetEncoding(d) : nullptr;
}

int XmlEventIsPrologSpecified(void *) { return 0; }

int XmlEventIsVersionSpecified(void *c)
{
    VezCtx *d = x_doc(c);
    return d && d->version ? 1 : 0;
}

// ---- Events ----

// XmlEventNext and XmlEventSkipAttrs are the step's own entries, with
// the checks of x_live (vxpev.cpp).

int32_t XmlEventNextTag(void *c)
{
    VezCtx *d = x_live(c);
    if (!d) return -1;
    for (;;) {
        int32_t ev = VezParEvNext(d, 0);
        // Anything that is not an ordinary event ends the loop as well.
        if (ev == 2 || ev == 10 || ev == 11 || ev == 27 || ev < 1 || ev > 28) return ev;
    }
}

// ---- Element names ----

const void *XmlEventGetName0(void *c) { return XmlEventGetName(c, nullptr); }

const void *XmlEventGetName(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 6);
    if (!d) return x_refused(len);
    uint32_t got = 0;
    const void *t = VezEvGetName(d, &got);
    return x_len(d, t, got, len);
}

const void *XmlEventGetLocalName0(void *c) { return XmlEventGetLocalName(c, nullptr); }

const void *XmlEventGetLocalName(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 7);
    if (!d) return x_refused(len);
    uint32_t got = 0;
    const void *t = VezEvGetLocalName(d, &got);
    return x_len(d, t, got, len);
}

const void *XmlEventGetURI0(void *c) { return XmlEventGetURI(c, nullptr); }

const void *XmlEventGetURI(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 8);
    if (!d) return x_refused(len);
    uint32_t got = 0;
    const void *t = VezEvGetURI(d, &got);
    if (!got && t) {
        got = x_count(d, t);
        VezEvSetURILen(d, got);
    }
    return x_len(d, t, got, len);
}

const void *XmlEventGetPrefix0(void *c) { return XmlEventGetPrefix(c, nullptr); }

const void *XmlEventGetPrefix(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 9);
    if (!d) return x_refused(len);
    uint32_t got = 0;
    const void *t = VezEvGetPrefix(d, &got);
    return x_len(d, t, got, len);
}

uint32_t XmlEventGetStartPos(void *c)
{
    VezCtx *d = x_checked(c, 10);
    return d ? VezEvGetStartPos(d) : 0;
}

uint32_t XmlEventGetEndPos(void *c)
{
    VezCtx *d = x_checked(c, 11);
    return d ? VezEvGetEndPos(d) : 0;
}

uint32_t XmlEventGetLocalNameOffset(void *c)
{
    VezCtx *d = x_doc(c);
    return d ? VezEvGetLocalNameOffset(d) : 0;
}

// ---- Attributes ----

uint32_t XmlEventGetAttrCount(void *c)
{
    VezCtx *d = x_checked(c, 5);
    return d ? VezEvGetAttrCount(d) : 0;
}

int XmlEventIsNamespaceAttr(void *c, uint32_t index)
{
    VezCtx *d = x_checkedAny(c, 14);
    return d ? VezEvIsNamespaceAttr(d, index) : 0;
}

const void *XmlEventGetAttrName0(void *c, uint32_t index) { return XmlEventGetAttrName(c, index, nullptr); }

const void *XmlEventGetAttrName(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 15);
    return d ? x_counted(d, VezEvGetAttrName(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrLocalName0(void *c, uint32_t index)
{
    return XmlEventGetAttrLocalName(c, index, nullptr);
}

const void *XmlEventGetAttrLocalName(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 16);
    return d ? x_counted(d, VezEvGetAttrLocalName(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrURI0(void *c, uint32_t index) { return XmlEventGetAttrURI(c, index, nullptr); }

const void *XmlEventGetAttrURI(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 17);
    return d ? x_counted(d, VezEvGetAttrURI(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrPrefix0(void *c, uint32_t index) { return XmlEventGetAttrPrefix(c, index, nullptr); }

const void *XmlEventGetAttrPrefix(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 18);
    return d ? x_counted(d, VezEvGetAttrPrefix(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrValue0(void *c, uint32_t index) { return XmlEventGetAttrValue(c, index, nullptr); }

const void *XmlEventGetAttrValue(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 19);
    return d ? x_counted(d, VezEvGetAttrValue(d, index), len) : x_refused(len);
}

uint32_t XmlEvGetStartTag(XmlEvCtx *evctx, XmlEvAttrSlice *element, XmlEvAttrSlice *attrs, uint32_t room)
{
    // A layer of the caller's may answer the accessors its own way: its
    // attributes are read through them.
    if (!evctx || evctx->magic != XML_EVCTX_MAGIC || evctx->cbs != &xmlev_cbs) return XMLEV_NO_SLICES;
    VezCtx *d = x_live(evctx->cbctx);
    if (!d || !d->evCur || d->evCur->event != VEZ_EV_START_ELEM) return XMLEV_NO_SLICES;
    return VezEvGetStartTag(d, element, attrs, room);
}

uint32_t XmlEventGetAttrLocalNameOffset(void *c, uint32_t index)
{
    VezCtx *d = x_doc(c);
    return d ? VezEvGetAttrLocalNameOffset(d, index) : 0;
}

// ---- Text, processing instructions ----

const void *XmlEventGetText0(void *c) { return XmlEventGetText(c, nullptr); }

namespace {
// The general road of XmlEventGetText, a call of its own so that the
// road of a measured text saves no registers.
__attribute__((noinline)) const void *x_getTextChecked(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 22);
    return d ? x_counted(d, VezEvGetText(d), len) : x_refused(len);
}
}  // namespace
const void *XmlEventGetText(void *c, uint32_t *len)
{
    // A text event of content read without a caller buffer: the frame
    // holds the length its scanner wrote, so the text is not measured
    // again (every other event takes the general check and count).
    if (VezCtx *d = x_live(c)) {
        const VezEvStack *f = d->evCur;
        if ((f->event == VEZ_EV_CHARS || f->event == VEZ_EV_SPACE) && f->textLen && f->text) {
            if (len) *len = f->textLen;
            return f->text;
        }
    }
    return x_getTextChecked(c, len);
}

const void *XmlEventGetPIData0(void *c) { return XmlEventGetPIData(c, nullptr); }

const void *XmlEventGetPIData(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 23);
    return d ? x_counted(d, VezEvGetPIData(d), len) : x_refused(len);
}

const void *XmlEventGetPITarget0(void *c) { return XmlEventGetPITarget(c, nullptr); }

const void *XmlEventGetPITarget(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 24);
    return d ? x_counted(d, VezEvGetPITarget(d), len) : x_refused(len);
}

// ---- Declarations ----

uint32_t XmlEventGetAttrDeclCount(void *c)
{
    VezCtx *d = x_checked(c, 25);
    return d ? VezEvGetAttrDeclCount(d) : 0;
}

const void *XmlEventGetAttrDeclElName0(void *c) { return XmlEventGetAttrDeclElName(c, nullptr); }

const void *XmlEventGetAttrDeclElName(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 26);
    return d ? x_counted(d, VezEvGetAttrDeclElName(d), len) : x_refused(len);
}

const void *XmlEventGetAttrDeclName0(void *c, uint32_t index) { return XmlEventGetAttrDeclName(c, index, nullptr); }

const void *XmlEventGetAttrDeclName(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 27);
    return d ? x_counted(d, VezEvGetAttrDeclName(d, index, 0), len) : x_refused(len);
}

const void *XmlEventGetAttrDeclLocalName0(void *c, uint32_t index)
{
    return XmlEventGetAttrDeclLocalName(c, index, nullptr);
}

const void *XmlEventGetAttrDeclLocalName(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 28);
    return d ? x_counted(d, VezEvGetAttrDeclName(d, index, 1), len) : x_refused(len);
}

const void *XmlEventGetAttrDeclPrefix0(void *c, uint32_t index)
{
    return XmlEventGetAttrDeclPrefix(c, index, nullptr);
}

const void *XmlEventGetAttrDeclPrefix(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 29);
    return d ? x_counted(d, VezEvGetAttrDeclPrefix(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrDeclBody0(void *c, uint32_t index) { return XmlEventGetAttrDeclBody(c, index, nullptr); }

const void *XmlEventGetAttrDeclBody(void *c, uint32_t index, uint32_t *len)
{
    VezCtx *d = x_checked(c, 30);
    return d ? x_counted(d, VezEvGetAttrDeclBody(d, index), len) : x_refused(len);
}

const void *XmlEventGetAttrDeclURI0(void *, uint32_t) { return nullptr; }

const void *XmlEventGetAttrDeclURI(void *, uint32_t, uint32_t *len) { return x_refused(len); }

const void *XmlEventGetElDeclContent0(void *c) { return XmlEventGetElDeclContent(c, nullptr); }

const void *XmlEventGetElDeclContent(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 31);
    return d ? x_counted(d, VezEvGetElDeclContent(d), len) : x_refused(len);
}

int XmlEventGetPEIsGen(void *c)
{
    VezCtx *d = x_checkedAny(c, 32);
    return d ? VezEvGetPEIsGen(d) : 0;
}

const void *XmlEventGetPERepl0(void *c) { return XmlEventGetPERepl(c, nullptr); }

const void *XmlEventGetPERepl(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 33);
    return d ? x_counted(d, VezEvGetPERepl(d), len) : x_refused(len);
}

const void *XmlEventGetPubId0(void *c) { return XmlEventGetPubId(c, nullptr); }

const void *XmlEventGetPubId(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 34);
    return d ? x_counted(d, VezEvGetPubId(d), len) : x_refused(len);
}

const void *XmlEventGetSysId0(void *c) { return XmlEventGetSysId(c, nullptr); }

const void *XmlEventGetSysId(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 35);
    return d ? x_counted(d, VezEvGetSysId(d), len) : x_refused(len);
}

const void *XmlEventGetUENdata0(void *c) { return XmlEventGetUENdata(c, nullptr); }

const void *XmlEventGetUENdata(void *c, uint32_t *len)
{
    VezCtx *d = x_checked(c, 36);
    return d ? x_counted(d, VezEvGetUENdata(d), len) : x_refused(len);
}

// ---- Ids ----

uint32_t XmlEventGetTagID(void *c)
{
    VezCtx *d = x_checked(c, 12);
    if (!d || !d->getIdCallback) return 0;
    uint32_t ul = 0, ll = 0;
    const void *uri = VezEvGetURI(d, &ul);
    const void *local = VezEvGetLocalName(d, &ll);
    return x_ids(d, uri, ul, local, ll, true, 0);
}

uint32_t XmlEventGetTagUriID(void *c)
{
    VezCtx *d = x_checked(c, 13);
    if (!d || !d->getIdCallback) return 0;
    uint32_t ul = 0;
    const void *uri = VezEvGetURI(d, &ul);
    return x_ids(d, uri, ul, nullptr, 0, false, 0);
}

uint32_t XmlEventGetAttrID(void *c, uint32_t index)
{
    VezCtx *d = x_checked(c, 20);
    if (!d || !d->getIdCallback) return 0;
    const void *uri = VezEvGetAttrURI(d, index);
    const void *local = VezEvGetAttrLocalName(d, index);
    return x_ids(d, uri, 0, local, 0, true, 1);
}

uint32_t XmlEventGetAttrUriID(void *c, uint32_t index)
{
    VezCtx *d = x_checked(c, 20);
    if (!d || !d->getIdCallback) return 0;
    return x_ids(d, VezEvGetAttrURI(d, index), 0, nullptr, 0, false, 1);
}

void *XmlEventGetAttrProperty(void *, uint32_t) { return nullptr; }
void *XmlEventGetElProperty(void *) { return nullptr; }

// ---- Location and errors ----

const char *XmlEventGetLocation(void *c, int32_t *line, const char **name)
{
    VezCtx *d = x_live(c);
    if (!d) {
        if (line) *line = 0;
        if (name) *name = nullptr;
        return nullptr;
    }
    if (d->evLight) {
        // The reference of a plain run has no source of its own: at its
        // start the location is the one its source would have, the first
        // line of the entity's text.
        const char *n = d->evEntityLoc->name;
        if (line) *line = 1;
        if (name) *name = n;
        return n;
    }
    if (d->evEndAt) {
        // The end of an entity that closed together with a later one: the
        // place in the text it returned to, now closed as well.
        if (line) *line = static_cast<int32_t>(d->evEndAt->line);
        if (name) *name = d->evEndAt->name;
        return d->evEndAt->name;
    }
    return VezLocation(d, line, name);
}

uint32_t XmlEventGetError(void *c, const char **message)
{
    VezCtx *d = x_checkedAny(c, 40);
    if (!d) {
        if (message) *message = nullptr;
        return 0;
    }
    return VezEvGetErrMsg(d, message);
}

void XmlEventGetLocator(void *, void **locator, uint32_t *kind)
{
    if (locator) *locator = nullptr;
    if (kind) *kind = 0;
}

void *XmlEventGetPathCompsFromId(void *, void *, void *, void *, void *) { return nullptr; }
void *XmlEventGetLocalFromId(void *, void *, void *, void *, void *) { return nullptr; }
void *XmlEventGetUriFromId(void *, void *, void *) { return nullptr; }

// ---- The table ----

const XmlEventCb xmlev_cbs = {
#define XMLEV_SLOT_INIT(slot, name, ret, args) &XmlEvent##name,
    XMLEV_SLOTS(XMLEV_SLOT_INIT)
#undef XMLEV_SLOT_INIT
};
