// The getters of the pull parser's current event, read from the current
// frame and the declaration fields of the document context without
// checks, and the rule that decides whether an accessor fits the current
// event.
#include "vekparseint.h"

#include <cstring>

namespace {

bool x_u16(const VezCtx *d) { return d->xctx->unicode != 0; }
bool x_attrMode(const VezCtx *d) { return (d->evPullOptions & VEZ_PULL_ATTR_EVENTS) != 0; }

// The attribute sub-event when attribute events are on and one is
// current, else 0.
int32_t x_sub(const VezCtx *d, const VezEvStack *f)
{
    return x_attrMode(d) && f->attrSubEvent > 0 ? f->attrSubEvent : 0;
}

// The index of the attribute being delivered: the end of an attribute has
// already moved the index on to the next one.
uint32_t x_curIndex(const VezEvStack *f)
{
    // With attrIndex 3, an attribute-end sub-event gives 2, while the other sub-events give 3. The
    // test for a nonzero attrIndex keeps the unsigned subtraction from wrapping.
    return f->attrSubEvent == VEZ_EV_ATTR_END && f->attrIndex ? f->attrIndex - 1 : f->attrIndex;
}

// The attribute record at index, never past the records: attributes
// defaulted from the DTD have none.
VezEvAttr *x_rec(const VezEvStack *f, uint32_t index)
{
    if (!f->attrRecs) return nullptr;
    uint32_t i = 0;
    for (VezEvAttr *r = static_cast<VezEvAttr *>(f->attrRecs->first); r; r = r->next, ++i)
        if (i == index) return r;
    return nullptr;
}

// Null means either that no sub-event is current or that the attribute has no record.
// VezEvIsNamespaceAttr then falls back to the attribute node.
VezEvAttr *x_curRec(const VezCtx *d, const VezEvStack *f) { return x_sub(d, f) ? x_rec(f, x_curIndex(f)) : nullptr; }

// The attribute node (index 0-based) of the element of a start-element
// event, replaced by the attribute being delivered in attribute-event
// mode; NULL outside event 10 or past the element's attributes.
VezNode *x_attr(const VezCtx *d, const VezEvStack *f, uint32_t index)
{
    if (f->event != VEZ_EV_START_ELEM || !f->elem) return nullptr;
    // While a sub-event is current the caller's index is ignored, so the accessors built on this
    // function answer for the attribute being delivered whatever index they are given.
    if (x_sub(d, f)) index = x_curIndex(f);
    VezList *attrs = static_cast<VezList *>(f->elem->attrs);
    if (!attrs || index >= VxpmListCount(attrs)) return nullptr;
    uint32_t i = 0;
    for (void *e = attrs->first; e; e = static_cast<VezLink *>(e)->next, ++i)
        if (i == index) return static_cast<VezNode *>(VxpmListObject(e));
    return nullptr;
}

// The attribute declaration (1-based) of the current attribute-list
// declaration.
VezAttrDecl *x_attrDecl(const VezCtx *d, uint32_t index)
{
    // Index 0 is refused because counting starts at 1 here, unlike x_attr, which counts from 0.
    if (!index || !d->evLastAttrs) return nullptr;
    uint32_t i = 1;
    for (void *e = d->evLastAttrs->first; e; e = static_cast<VezLink *>(e)->next, ++i)
        if (i == index) return static_cast<VezAttrDecl *>(VxpmListObject(e));
    return nullptr;
}

// A fresh print state writing into the declaration-body buffer: 512 bytes
// with room for a terminator of two zero bytes.
bool x_declPrint(VezCtx *d, VezPrintState *st)
{
    // Both declaration getters print into this one buffer, so text returned by an earlier call is
    // overwritten by the next successful start.
    if (!d->evDeclBuf) return false;
    memset(static_cast<void *>(st), 0, sizeof *st);
    memset(d->evDeclBuf, 0, VEZ_EV_DECLBUF);
    st->ctx = d;
    st->cursor = reinterpret_cast<uint8_t *>(d->evDeclBuf);
    // The writer is told of two bytes fewer than the buffer has, which leaves x_declDone its place
    // for the terminator.
    st->space = VEZ_EV_DECLBUF - 2;
    return true;
}

// Second half of x_declPrint, to be called only after that returned true: it terminates the text,
// releases the converter and hands out the buffer.
const void *x_declDone(VezCtx *d, VezPrintState *st)
{
    // The text ends with two zero bytes whatever the writer left behind.
    uint8_t *end = st->cursor;
    uint8_t *base = reinterpret_cast<uint8_t *>(d->evDeclBuf);
    // The last accepted end is base + VEZ_EV_DECLBUF - 2, so end[1] lands at most on the buffer's
    // final byte. A null or outlying cursor is moved to that same place.
    if (!end || end < base || end > base + VEZ_EV_DECLBUF - 2) end = base + VEZ_EV_DECLBUF - 2;
    end[0] = 0;
    end[1] = 0;
    // x_declPrint zeroed the state, so a non-null conv was set during the print. The state is a
    // local of the getter, so the memory has to go back to d->mem before it goes out of scope.
    if (st->conv) {
        VezMemFree(d->mem, st->conv);
        st->conv = nullptr;
    }
    return d->evDeclBuf;
}

} // namespace

XmlEvCtx *VezEvOwner(const VezCtx *ctx) { return ctx ? ctx->evCtx : nullptr; }

void VezEvSetOwner(VezCtx *ctx, XmlEvCtx *ev)
{
    if (!ctx) return;
    ctx->evCtx = ev;
    // The new owner is stored first, so the rekey runs with ev already in evCtx.
    VezEvRekey(ctx);
}

int VezEvHasState(const VezCtx *ctx) { return ctx && ctx->evMode && ctx->evCur ? 1 : 0; }

int VezEvFinished(const VezCtx *ctx) { return ctx && ctx->evCur && ctx->evCur->step == VEZ_STEP_FINISHED ? 1 : 0; }

// A missing context or frame reads as VEZ_EV_ERROR, so the caller can't tell it from a real error
// event by this value alone.
int32_t VezEvCurrentEvent(const VezCtx *ctx) { return ctx && ctx->evCur ? ctx->evCur->event : VEZ_EV_ERROR; }

namespace {
// Folds the event numbers into one mask at compile time: x_set<10, 11> is 1024 + 2048 = 3072. A
// number of 32 or more would be an invalid shift.
template <int32_t... V> constexpr uint32_t x_set = ((1u << V) | ...);
}  // namespace

// Maps an accessor's check number to the events, and for some numbers the attribute sub-events, in
// which it may be called. Getters below dereference evCur without a test, so this has to pass
// first. A missing context or frame gives 0 without a callback, whereas a mismatch is also
// reported through the error callback.
int VezEvCheckAPI(VezCtx *ctx, uint32_t check)
{
    if (!ctx || !ctx->evCur) return 0;
    const int32_t e = ctx->evCur->event;
    // A sub-event of 0 matches none of the masks below, since no set contains 0, and the lambda
    // rejects negative values before shifting.
    const int32_t s = ctx->evCur->attrSubEvent;
    // Event numbers stay below 32: each set is a bit mask, one test.
    auto in = [](int32_t v, uint32_t mask) { return v >= 0 && v < 32 && ((mask >> v) & 1u) != 0; };
    bool ok;
    switch (check) {
    case 1: case 2: case 3: case 4: ok = e == VEZ_EV_START_DOC; break;
    case 5: ok = e == VEZ_EV_START_ELEM; break;
    case 6: ok = in(e, x_set<3, 5, 6, 7, 8, 9, 10, 11, 20, 25>) || in(s, x_set<20, 25, 26>); break;
    case 7: case 8: case 9: ok = in(e, x_set<8, 9, 10, 11>); break;
    case 10: case 11: case 12: case 13: case 19: ok = in(e, x_set<10, 11>); break;
    case 14: ok = e == VEZ_EV_START_ELEM || s == VEZ_EV_ATTR_START; break;
    case 15: case 16: case 17: case 18: case 20: case 21: case 37: ok = in(e, x_set<10, 21>); break;
    // The first set holds the same eight events as the switch in VezEvGetText, so the two have to
    // change together. During a start-element event only the sub-event can let this check pass.
    case 22: ok = in(e, x_set<12, 13, 16, 17, 18, 19, 23, 24>) || in(s, x_set<12, 13>); break;
    case 23: case 24: ok = in(e, x_set<14, 15>); break;
    case 25: case 26: case 27: case 28: case 29: case 30: ok = e == VEZ_EV_ATTLIST; break;
    case 31: ok = e == VEZ_EV_ELEMDECL; break;
    case 32: case 33: ok = e == VEZ_EV_PENTITY; break;
    case 34: case 35: ok = in(e, x_set<3, 5, 6, 7>); break;
    case 36: ok = e == VEZ_EV_UENTITY; break;
    case 38: case 39: ok = true; break;
    case 40: ok = e == VEZ_EV_ERROR; break;
    case 47: ok = in(e, x_set<10, 11>); break;
    case 48: ok = e == VEZ_EV_START_ELEM; break;
    // Numbers without a case, such as 0 or 41 to 46, are refused and reported like a mismatch.
    default: ok = false; break;
    }
    if (ok) return 1;
    // The stored pointer is cast back to XmlEvErrorF, so whoever sets errorCallback must supply a
    // function of that type. The callback only reports: the result is 0 with or without it.
    XmlEvErrorF cb = reinterpret_cast<XmlEvErrorF>(ctx->errorCallback);
    if (cb) cb(ctx->xctx, ctx->evCtx, e);
    return 0;
}

const void *VezEvGetVersion(VezCtx *ctx) { return ctx->version; }

int VezEvIsNamespaceAttr(VezCtx *ctx, uint32_t index)
{
    const VezEvStack *f = ctx->evCur;
    if (VezEvAttr *r = x_curRec(ctx, f)) return r->nsDecl ? 1 : 0;
    VezNode *a = x_attr(ctx, f, index);
    return a && (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) ? 1 : 0;
}

// Only the element events fill in a length. A zero length beside a non-null name means that the
// caller has to measure the text itself, as VezEvGetStartTag does.
const void *VezEvGetName(VezCtx *ctx, uint32_t *len)
{
    *len = 0;
    const VezEvStack *f = ctx->evCur;
    if (int32_t s = x_sub(ctx, f)) {
        VezEvAttr *r = x_rec(f, x_curIndex(f));
        if (!r) return nullptr;
        if (s != VEZ_EV_ENT_START) return r->qname;
        // The entity whose expansion starts: the piece just delivered.
        uint32_t want = r->index ? r->index - 1 : (r->count ? r->count - 1 : 0), i = 0;
        // r->index is already one past the piece wanted: index 2 gives want 1. Index 0 stands for
        // the last piece, so with a count of 4 want is 3.
        for (VezEvAttrPiece *p = r->pieces ? static_cast<VezEvAttrPiece *>(r->pieces->first) : nullptr; p;
             p = p->next, ++i)
            if (i == want) return p->name;
        return nullptr;
    }
    switch (f->event) {
    case VEZ_EV_START_DTD:
        // The name in the DTD is preferred; the doctype node serves when there is no DTD or it has
        // no name.
        if (ctx->dtd && ctx->dtd->name) return ctx->dtd->name;
        return ctx->doctype ? ctx->doctype->name : nullptr;
    case VEZ_EV_NOTATION: return ctx->evLastNotation ? ctx->evLastNotation->name : nullptr;
    case VEZ_EV_PENTITY:
    case VEZ_EV_UENTITY: return ctx->evLastEntity ? ctx->evLastEntity->name : nullptr;
    case VEZ_EV_ELEMDECL: return ctx->evLastElemDecl ? ctx->evLastElemDecl->name : nullptr;
    case VEZ_EV_START_ELEM:
    case VEZ_EV_END_ELEM:
        *len = f->nameLen;
        return f->name;
    case VEZ_EV_ENTREF:
    case VEZ_EV_ENT_START: return ctx->evEntName;
    default: return nullptr;
    }
}

const void *VezEvGetLocalName(VezCtx *ctx, uint32_t *len)
{
    *len = 0;
    const VezEvStack *f = ctx->evCur;
    if (x_sub(ctx, f)) {
        VezEvAttr *r = x_rec(f, x_curIndex(f));
        return r && r->qname ? static_cast<const uint8_t *>(r->qname) + r->localOff : nullptr;
    }
    if (!f->name) return nullptr;
    uint32_t off = f->elem ? f->elem->localOff : 0;
    // A prefixLen of 255 marks a length that is not known, so *len stays 0 and the caller must
    // measure the name.
    if (f->prefixLen != 255) {
        uint32_t sep = x_u16(ctx) ? 2 : 1;
        uint32_t p = f->prefixLen;
        if (p == 0) *len = f->nameLen;
        else if (f->nameLen >= p + sep) *len = f->nameLen - p - sep;
    }
    return static_cast<const uint8_t *>(f->name) + off;
}

const void *VezEvGetURI(VezCtx *ctx, uint32_t *len)
{
    const VezEvStack *f = ctx->evCur;
    *len = f->uriLen;
    return f->elem ? f->elem->uri : nullptr;
}

// Stores a measured length in the frame, so that later VezEvGetURI calls return it instead of 0.
void VezEvSetURILen(VezCtx *ctx, uint32_t len)
{
    if (ctx->evCur) ctx->evCur->uriLen = len;
}

const void *VezEvGetPrefix(VezCtx *ctx, uint32_t *len)
{
    const VezEvStack *f = ctx->evCur;
    *len = f->prefixLen == 255 ? 0 : f->prefixLen;
    return f->prefix;
}

uint32_t VezEvGetStartPos(VezCtx *ctx) { return ctx->evCur->startPos; }
uint32_t VezEvGetEndPos(VezCtx *ctx) { return ctx->evCur->endPos; }

uint32_t VezEvGetAttrCount(VezCtx *ctx)
{
    const VezEvStack *f = ctx->evCur;
    // Unlike x_attr this does not look at the event, only at whether the frame has an element.
    return f->elem ? VxpmListCount(static_cast<VezList *>(f->elem->attrs)) : 0;
}

const void *VezEvGetAttrName(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    return a ? a->name : nullptr;
}

const void *VezEvGetAttrLocalName(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    return a ? VezDomLocal(a) : nullptr;
}

const void *VezEvGetAttrURI(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    return a ? a->uri : nullptr;
}

const void *VezEvGetAttrPrefix(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    const bool u16 = x_u16(ctx);
    // A local offset smaller than one separator means that the name has no prefix.
    if (!a || !a->name || a->localOff < (u16 ? 2u : 1u)) return nullptr;
    // The qualified name up to the separator, copied into the scratch
    // strings of this step.
    VezMemCtx *m = ctx->mem;
    // The separator sits just before the local name: a single-byte offset of 4 leaves 3 prefix
    // bytes, and a UTF-16 offset of 8 leaves 6 bytes, or 3 units.
    const uint32_t bytes = a->localOff - (u16 ? 2u : 1u);
    if (VezMemStrStart(m)) {
        VezErrMsg(ctx, VEZERR_INTERNAL, "MultiPrefixget overflow");
        return nullptr;
    }
    const uint8_t *q = static_cast<const uint8_t *>(a->name);
    if (u16) {
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            uint16_t u;
            // Copying each unit avoids an unaligned 16-bit read from the byte pointer.
            memcpy(&u, q + i, 2);
            VezMemStrPut2(m, u);
        }
        return VezMemStr2End(m, 0);
    }
    for (uint32_t i = 0; i < bytes; ++i) VezMemStrPutc(m, q[i]);
    return VezMemStrEnd(m, 0);
}

const void *VezEvGetAttrValue(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    return a ? a->value : nullptr;
}

namespace {
// Length in bytes without the terminator, whichever the encoding: ab is 2 in single-byte text and
// 4 in UTF-16.
uint32_t x_bytes(bool u16, const void *text)
{
    if (!text) return 0;
    if (!u16) return static_cast<uint32_t>(strlen(static_cast<const char *>(text)));
    const uint16_t *u = static_cast<const uint16_t *>(text);
    size_t n = 0;
    while (u[n]) ++n;
    return static_cast<uint32_t>(2 * n);
}
}  // namespace

// Delivers the element and its attributes in one call. XMLEV_NO_SLICES is returned outside a
// start-element event and in attribute-event mode, where attributes arrive one by one. Otherwise
// the result is the total number of attributes, which may exceed room, so the caller must compare
// the two before reading out.
uint32_t VezEvGetStartTag(VezCtx *ctx, XmlEvAttrSlice *element, XmlEvAttrSlice *out, uint32_t room)
{
    const VezEvStack *f = ctx->evCur;
    if (!f || f->event != VEZ_EV_START_ELEM || x_attrMode(ctx)) return XMLEV_NO_SLICES;
    VezList *attrs = f->elem ? static_cast<VezList *>(f->elem->attrs) : nullptr;
    const bool u16 = x_u16(ctx);
    if (element) {
        // As the name and URI accessors answer.
        uint32_t got = 0;
        element->name = VezEvGetName(ctx, &got);
        element->nameLen = got ? got : x_bytes(u16, element->name);
        got = 0;
        element->uri = VezEvGetURI(ctx, &got);
        // A URI length not yet known is measured once and kept in the frame for later calls.
        if (!got && element->uri) {
            got = x_bytes(u16, element->uri);
            VezEvSetURILen(ctx, got);
        }
        element->uriLen = got;
        element->value = nullptr;
        element->valueLen = 0;
    }
    uint32_t n = 0;
    // One walk of the list, where the accessors walk it up to the index
    // for each attribute and each of its parts.
    for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezLink *>(e)->next, ++n) {
        // The walk goes on after out is full so that n still counts everything: 5 attributes with
        // room for 3 fill three slices and return 5.
        if (n >= room) continue;
        const VezNode *a = static_cast<const VezNode *>(VxpmListObject(e));
        XmlEvAttrSlice &s = out[n];
        s.name = a ? a->name : nullptr;
        s.uri = a ? a->uri : nullptr;
        s.value = a ? a->value : nullptr;
        s.nameLen = x_bytes(u16, s.name);
        s.uriLen = x_bytes(u16, s.uri);
        s.valueLen = x_bytes(u16, s.value);
    }
    return n;
}

uint32_t VezEvGetAttrLocalNameOffset(VezCtx *ctx, uint32_t index)
{
    VezNode *a = x_attr(ctx, ctx->evCur, index);
    // 0 is returned both for a name without a prefix and for a missing attribute.
    return a ? a->localOff : 0;
}

uint32_t VezEvGetLocalNameOffset(VezCtx *ctx)
{
    const VezEvStack *f = ctx->evCur;
    if ((f->event != VEZ_EV_START_ELEM && f->event != VEZ_EV_END_ELEM) || !f->elem) return 0;
    return f->elem->localOff;
}

const void *VezEvGetText(VezCtx *ctx)
{
    const VezEvStack *f = ctx->evCur;
    int32_t s = x_sub(ctx, f);
    // Attribute text comes from the attribute's record, not the frame. Other sub-events of a start
    // element fall through to the switch, which has no case for them, and give null.
    if (f->event == VEZ_EV_START_ELEM && (s == VEZ_EV_CHARS || s == VEZ_EV_CHARS_PIECE)) {
        VezEvAttr *r = x_rec(f, x_curIndex(f));
        return r ? r->textBuf : nullptr;
    }
    switch (f->event) {
    case 12: case 13: case 16: case 17: case 18: case 19: case 23: case 24: return f->text;
    default: return nullptr;
    }
}

// Reads the same frame field as VezEvGetText but without testing the event, so the caller must
// have checked it.
const void *VezEvGetPIData(VezCtx *ctx) { return ctx->evCur->text; }
const void *VezEvGetPITarget(VezCtx *ctx) { return ctx->evCur->piTarget; }

uint32_t VezEvGetAttrDeclCount(VezCtx *ctx)
{
    // The count is also the highest index x_attrDecl accepts, as its indexes run from 1.
    uint32_t n = 0;
    for (void *e = ctx->evLastAttrs ? ctx->evLastAttrs->first : nullptr; e; e = static_cast<VezLink *>(e)->next) ++n;
    return n;
}

const void *VezEvGetAttrDeclElName(VezCtx *ctx)
{
    // The first declaration names the element; the attribute list's own element declaration is the
    // fallback when the list is empty or that name is not set.
    if (VezAttrDecl *a = x_attrDecl(ctx, 1))
        if (a->element) return a->element;
    const VezElementDecl *e = static_cast<const VezElementDecl *>(ctx->evLastAttList);
    return e ? e->name : nullptr;
}

const void *VezEvGetAttrDeclName(VezCtx *ctx, uint32_t index, int local)
{
    VezAttrDecl *a = x_attrDecl(ctx, index);
    if (!a || !a->name) return nullptr;
    return local ? static_cast<const uint8_t *>(a->name) + a->localOff : a->name;
}

const void *VezEvGetAttrDeclPrefix(VezCtx *ctx, uint32_t index)
{
    VezAttrDecl *a = x_attrDecl(ctx, index);
    return a ? a->prefix : nullptr;
}

const void *VezEvGetAttrDeclBody(VezCtx *ctx, uint32_t index)
{
    VezAttrDecl *a = x_attrDecl(ctx, index);
    VezPrintState st;
    // The lookup is tested first, so a bad index leaves the text of an earlier call in the buffer
    // untouched.
    if (!a || !x_declPrint(ctx, &st)) return nullptr;
    vxpdadbody(&st, a);
    return x_declDone(ctx, &st);
}

const void *VezEvGetElDeclContent(VezCtx *ctx)
{
    VezPrintState st;
    if (!ctx->evLastElemDecl || !x_declPrint(ctx, &st)) return nullptr;
    vxpdcont(&st, ctx->evLastElemDecl);
    return x_declDone(ctx, &st);
}

int VezEvGetPEIsGen(VezCtx *ctx) { return ctx->evEntIsGen ? 1 : 0; }

const void *VezEvGetPERepl(VezCtx *ctx) { return ctx->evLastEntity ? ctx->evLastEntity->value : nullptr; }

const void *VezEvGetPubId(VezCtx *ctx)
{
    switch (ctx->evCur->event) {
    // For the doctype node the public identifier is read from decl, and VezEvGetSysId reads the
    // system identifier from attrs. There attrs is therefore not the attribute list it is on an
    // element.
    case VEZ_EV_START_DTD: return ctx->doctype ? ctx->doctype->decl : ctx->docPubId;
    case VEZ_EV_NOTATION: return ctx->evLastNotation ? ctx->evLastNotation->pubId : nullptr;
    case VEZ_EV_PENTITY:
    case VEZ_EV_UENTITY: return ctx->evLastEntity ? ctx->evLastEntity->pubId : nullptr;
    default: return nullptr;
    }
}

const void *VezEvGetSysId(VezCtx *ctx)
{
    switch (ctx->evCur->event) {
    case VEZ_EV_START_DTD: return ctx->doctype ? ctx->doctype->attrs : ctx->docSysId;
    case VEZ_EV_NOTATION: return ctx->evLastNotation ? ctx->evLastNotation->sysId : nullptr;
    case VEZ_EV_PENTITY:
    case VEZ_EV_UENTITY: return ctx->evLastEntity ? ctx->evLastEntity->sysId : nullptr;
    default: return nullptr;
    }
}

const void *VezEvGetUENdata(VezCtx *ctx) { return ctx->evLastEntity ? ctx->evLastEntity->notation : nullptr; }

uint32_t VezEvGetErrMsg(VezCtx *ctx, const char **message)
{
    // The message is optional: a null pointer asks for the code alone. Both values come from the
    // context, so no current frame is needed.
    if (message) *message = ctx->evErrText;
    return ctx->evErr;
}

uint32_t VezEvGetAttrEntSeen(VezCtx *ctx) { return ctx && ctx->evCur ? ctx->evCur->attrEntitySeen : 0; }
