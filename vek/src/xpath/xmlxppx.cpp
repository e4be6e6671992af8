// XPointer locations: range conversions of location sets and the reading
// of one location.
#include "vekxpathint.h"

// Turns each location of a set into a DOM range, and reads the type, node, point, range or name of
// a single location. The four public conversions differ only in the Conv value they pass to
// x_convert, which leaves the input set alone and builds a new one with one range per input
// location, in the same order. A single location that cannot be converted makes the whole answer
// NULL.
const VezMemType xmlxppx_mt_xppobj = {"xmlxppx_mt_xppobj", sizeof(XmlXPtrLoc)};

namespace {

enum Conv { CONV_RANGE, CONV_INSIDE, CONV_START, CONV_END };

XmlXPtrLocSet *x_convert(VezCtx *ctx, XmlXPtrLocSet *set, Conv how)
{
    // The document is required because new ranges are created on it.
    if (!VezCtxOk(ctx) || !set || !ctx->document) return nullptr;
    XmlCtx *x = ctx->xctx;
    XmlXPtrLocSet *out = static_cast<XmlXPtrLocSet *>(VezMemAlloc(ctx->mem, &vez_mt_list, 1, 1));
    out->owner = ctx->mem;
    for (VezLink *l = static_cast<VezLink *>(set->first); l; l = l->next) {
        XmlXPtrLoc *in = static_cast<XmlXPtrLoc *>(l->object);
        XmlXPtrLoc *loc = static_cast<XmlXPtrLoc *>(VezMemAlloc(ctx->mem, &xmlxppx_mt_xppobj, 1, 1));
        loc->kind = XMLXPTR_RANGE;
        XmlDomRange *r = &loc->value.range;
        // A link without an object is switched on as 0, so it is not dereferenced.
        switch (in ? in->kind : 0) {
        case XMLXPTR_NODE:
            if (!XmlDomCreateRange(x, r, ctx->document)) return nullptr;
            // For the third child of a parent, CONV_RANGE runs from offset 2 to offset 3 in the
            // parent. The other conversions span the node's contents, from offset 0 inside it.
            if (how == CONV_RANGE) XmlDomRangeSelectNode(x, r, in->value.node);
            else XmlDomRangeSelectNodeContents(x, r, in->value.node);
            // Start and end points are ranges of zero length: the last argument is true for
            // CONV_START, which collapses onto the start, and false for CONV_END.
            if (how == CONV_START || how == CONV_END) XmlDomRangeCollapse(x, r, how == CONV_START);
            break;
        case XMLXPTR_POINT:
            if (!XmlDomCreateRange(x, r, ctx->document)) return nullptr;
            // Setting the end and then collapsing onto it puts both boundaries at the point, so a
            // point gives the same range under all four conversions.
            XmlDomRangeSetEnd(x, r, in->value.point.container, in->value.point.offset);
            XmlDomRangeCollapse(x, r, 0);
            break;
        case XMLXPTR_RANGE: {
            uint32_t err = 0;
            // The clone is a separate record, while a location holds its range inline, so the
            // fields are copied over and the clone is freed. CONV_RANGE and CONV_INSIDE both leave
            // the range as it was.
            XmlDomRange *copy = XmlDomRangeClone(x, &in->value.range, &err);
            if (!copy) return nullptr;
            *r = *copy;
            XmlDomRangeFree(x, copy);
            if (how == CONV_START || how == CONV_END) XmlDomRangeCollapse(x, r, how == CONV_START);
            break;
        }
        default:
            // A location of another kind has no range.
            return nullptr;
        }
        if (!XmlXppLSetAdd(out, loc)) return nullptr;
    }
    return out;
}

}  // namespace

XmlXPtrLocSet *XmlXppRange(VezCtx *ctx, XmlXPtrLocSet *set) { return x_convert(ctx, set, CONV_RANGE); }
XmlXPtrLocSet *XmlXppRangeInside(VezCtx *ctx, XmlXPtrLocSet *set) { return x_convert(ctx, set, CONV_INSIDE); }
XmlXPtrLocSet *XmlXppStartPoint(VezCtx *ctx, XmlXPtrLocSet *set) { return x_convert(ctx, set, CONV_START); }
XmlXPtrLocSet *XmlXppEndPoint(VezCtx *ctx, XmlXPtrLocSet *set) { return x_convert(ctx, set, CONV_END); }

uint32_t XmlXPtrLocGetType(XmlXPtrLoc *loc) { return loc ? loc->kind : 0; }

// A range answers with its start container, unlike XmlXPtrLocToString, which prefers the end
// container. An XPath location has no single node and gives NULL.
VezNode *XmlXPtrLocGetNode(XmlXPtrLoc *loc)
{
    if (!loc) return nullptr;
    switch (loc->kind) {
    case XMLXPTR_NODE: return loc->value.node;
    case XMLXPTR_POINT: return loc->value.point.container;
    case XMLXPTR_RANGE: return loc->value.range.startContainer;
    default: return nullptr;
    }
}

// The kind is not checked here or in XmlXPtrLocGetRange, so callers should ask XmlXPtrLocGetType
// first.
XmlXPtrPoint *XmlXPtrLocGetPoint(XmlXPtrLoc *loc) { return loc ? &loc->value.point : nullptr; }
XmlDomRange *XmlXPtrLocGetRange(XmlXPtrLoc *loc) { return loc ? &loc->value.range : nullptr; }

// Answers the name of the location's node, not its text content. The result may be a static
// constant, so the caller must not free it.
const void *XmlXPtrLocToString(XmlXPtrLoc *loc)
{
    static const uint16_t kEmpty16[1] = {0};
    static const char kNotLocation[] = "not a location";
    if (!loc) return nullptr;
    VezNode *n = nullptr;
    switch (loc->kind) {
    case XMLXPTR_NODE: n = loc->value.node; break;
    case XMLXPTR_POINT: n = loc->value.point.container; break;
    case XMLXPTR_RANGE: n = loc->value.range.endContainer ? loc->value.range.endContainer
                                                           : loc->value.range.startContainer;
        break;
    default: return kNotLocation;
    }
    if (!n) return kEmpty16;   // an empty text in every encoding
    XmlCtx *x = n->ctx ? n->ctx->xctx : nullptr;
    const void *name = x ? XmlDomTable(x)->GetNodeName(x, n) : nullptr;
    return name ? name : kEmpty16;
}
