// What the element loops of both roads (multi-byte and single-byte) share
// once a road has read its piece of syntax: the open-element stack with
// the white-space rules each element inherits, the end of an element, and
// the hand-over of character data, CDATA sections, processing
// instructions and comments to SAX, the pull parser or the tree.  The
// roads differ only in how they read characters; what they make and
// report is the same, so it is written once here.
#include "vekparseint.h"

uint32_t VezDeliverLeaf(VezCtx *ctx, VezNode *parent, uint8_t type, void *name, void *value, uint16_t flags)
{
    VezNode *n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = type;
    n->name = name;
    n->value = value;
    n->flags |= flags;
    n->line = ctx->line;
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    return parent ? VezAppendChild(ctx, parent, n) : 0;
}

uint32_t VezDeliverText(VezCtx *ctx, const VezElemFrame *f, void *text, size_t len, int ws)
{
    if (len == 0) return 0;
    // Validating: character data in the content model; white space is
    // none in element content.
    if (ctx->validate)
        if (uint32_t rv = ws ? VxpvElemWhite(ctx) : VxpvElemText(ctx)) return rv;
    if (ws && !f->keep) {
        // Discarding: a declared element says whether its content is
        // element content; an undeclared one shows it only at its end
        // (x_dropElementOnlyBlanks), so the tree keeps the text until then.
        // Streams cannot take text back and drop it at once.
        if (f->decl) {
            if (f->decl->content == VEZ_CONTENT_EMPTY || f->decl->content == VEZ_CONTENT_CHILDREN) return 0;
        } else if (ctx->sax || ctx->evMode || !f->node) {
            return 0;
        }
    }
    if (ctx->sax) {
        int (*cb)(void *, const void *, size_t) = ws ? ctx->sax->whitespace : ctx->sax->characters;
        if (cb && cb(ctx->saxCtx, text, len)) return VezErrMsg(ctx, 222);
        return 0;
    }
    if (!f->node) return 0;
    return VezDeliverLeaf(ctx, f->node, VEZ_TEXT, ctx->xctx->kw->kw[VEK_KW_S_N_TEXT], text,
                          ws ? static_cast<uint16_t>(VEZ_NF_WSONLY) : uint16_t{0});
}

uint32_t VezDeliverCData(VezCtx *ctx, VezNode *parent, void *text, size_t len)
{
    if (uint32_t rv = VxpvElemText(ctx)) return rv;   // validating: character data in the content model
    if (ctx->sax) {
        int stop = 0;
        if (ctx->sax->cdata) stop = ctx->sax->cdata(ctx->saxCtx, text, len);
        else if (ctx->sax->characters) stop = ctx->sax->characters(ctx->saxCtx, text, len);
        if (stop) return VezErrMsg(ctx, 222);
        VezMemScratchReset(ctx->mem);
        VxpbufKeep(ctx, 1);
        return 0;
    }
    if (!parent) return 0;
    return VezDeliverLeaf(ctx, parent, VEZ_CDATA, ctx->xctx->kw->kw[VEK_KW_S_N_CDATA], text, 0);
}

uint32_t VezDeliverPI(VezCtx *ctx, VezNode *parent, void *target, void *data, int keepBlock)
{
    if (uint32_t rv = VxpvElemMarkup(ctx)) return rv;   // validating: nothing in an EMPTY element
    // Empty data is no data.
    if (data && (ctx->xctx->unicode ? !*static_cast<const uint16_t *>(data) : !*static_cast<const char *>(data)))
        data = nullptr;
    if (ctx->evMode) return VezParseEvPI(ctx, target, data);
    if (ctx->sax) {
        if (ctx->sax->processingInstruction && ctx->sax->processingInstruction(ctx->saxCtx, target, data))
            return VezErrMsg(ctx, 222);
        VezMemScratchReset(ctx->mem);
        if (keepBlock) VxpbufKeep(ctx, 1);
        return 0;
    }
    if (!parent) return 0;
    return VezDeliverLeaf(ctx, parent, VEZ_PI, target, data, 0);
}

uint32_t VezElemPush(VezCtx *ctx, VezElemStack *st, const VezElemOpen *o, VezNode *under, VezElemFrame **out)
{
    ++ctx->elemDepth;
    // Validating: the content automaton starts (only validation reads it).
    if (ctx->validate) VxpvElemOpen(ctx, o->decl);
    VezElemFrame *up = st->top ? &st->frames[st->top - 1] : nullptr;
    if (st->top == st->cap) {
        st->cap *= 2;
        st->frames = static_cast<VezElemFrame *>(
            VezMemRealloc(ctx->mem, st->frames, VEZ_MT(ARRAY), st->cap * sizeof(VezElemFrame)));
        up = &st->frames[st->top - 1];
    }
    VezElemFrame *f = &st->frames[st->top++];
    *out = f;
    f->node = o->node;
    f->name = o->name;
    f->decl = o->decl;
    f->entity = ctx->curSource ? ctx->curSource->entity : nullptr;
    f->nsFlags = o->nsFlags;
    f->nameOff = 0;
    f->nameLen = 0;
    uint8_t parentKeep = up ? up->keep : o->keepTop;
    f->keep = o->xmlSpace == 1 ? 1 : o->xmlSpace == 2 ? o->keepDefault : parentKeep;
    f->preserve = o->xmlSpace == 1 || (o->xmlSpace == 0 && up && up->preserve);
    if (f->node) {
        if (f->preserve) f->node->flags |= VEZ_NF_PRESERVE;
        f->node->decl = f->decl;
        uint32_t rc = VezAppendChild(ctx, up ? up->node : under, f->node);
        if (rc) return rc;
        if (!up) ctx->docElement = f->node;
    }
    return 0;
}

uint32_t VezElemEmptyEnd(VezCtx *ctx, const VezElemFrame *f)
{
    // Validating: content complete.
    if (ctx->validate)
        if (uint32_t rc = VxpvElemClose(ctx, f->name)) return rc;
    if (f->nsFlags) VxpmPopNSMaps(ctx, f->nsFlags);
    if (ctx->sax) {
        VezMemScratchReset(ctx->mem);
        VxpbufKeep(ctx, 1);
    }
    return 0;
}

namespace {

// Discarding white space in a tree: the whitespace-only text of an
// undeclared element is dropped only where its content turned out to be
// element-only, white space that lays out markup (child elements,
// comments, processing instructions) beside no other character data.
// Simple content (text alone) and mixed content keep every character,
// since a value such as " " of a string is data.
void x_dropElementOnlyBlanks(VezCtx *ctx, const VezElemFrame *f)
{
    if (f->keep || f->decl || !f->node || ctx->sax || ctx->evMode) return;
    bool markup = false, blanks = false;
    for (VezNode *c = VezGetFirstChild(f->node); c; c = VezGetNextSibling(c)) {
        if (c->type == VEZ_ELEMENT || c->type == VEZ_COMMENT || c->type == VEZ_PI) markup = true;
        else if (c->type == VEZ_TEXT && (c->flags & VEZ_NF_WSONLY)) blanks = true;
        else return;   // other character data: text, CDATA, an entity reference
    }
    if (!markup || !blanks) return;
    for (VezNode *c = VezGetFirstChild(f->node); c;) {
        VezNode *next = VezGetNextSibling(c);
        if (c->type == VEZ_TEXT) VezMemFreeNode(ctx, VezRemoveChild(c));
        c = next;
    }
}

}  // namespace

uint32_t VezElemEnd(VezCtx *ctx, const VezElemFrame *f)
{
    x_dropElementOnlyBlanks(ctx, f);
    if (f->nsFlags) VxpmPopNSMaps(ctx, f->nsFlags);
    if (ctx->sax) {
        if (ctx->sax->endElement && ctx->sax->endElement(ctx->saxCtx, f->name)) return VezErrMsg(ctx, 222);
        VezMemScratchReset(ctx->mem);
        VxpbufKeep(ctx, 1);
    }
    return ctx->validate ? VxpvElemClose(ctx, f->name) : 0u;   // validating: content complete
}

void VezElemUnwind(VezCtx *ctx, VezElemStack *st)
{
    // On an error the open elements stay unfinished; their namespace
    // scopes go with them.
    while (st->top > 0) {
        VxpmPopNSMaps(ctx, st->frames[--st->top].nsFlags);
        --ctx->elemDepth;
    }
    VezMemFree(ctx->mem, st->frames);
    st->frames = nullptr;
}

uint32_t VezUnitsToScratch(VezCtx *ctx, const uint16_t *p, size_t n, void **out)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    *out = nullptr;
    if (x->unicode) {
        uint32_t rc = VezMemStr2Start(m);
        if (rc) return rc;
        for (size_t i = 0; i < n; ++i) VezMemStrPut2(m, p[i]);
        *out = VezMemStr2End(m, 0);
        return 0;
    }
    uint32_t rc = VezMemStrStart(m);
    if (rc) return rc;
    uint32_t ratio = VezDataRatio(x);
    size_t need = n * (ratio ? ratio : 4) + 1;
    size_t rem = 0;
    if (*VezMemStrLeft(m) < need) VezMemStrMultiExtend(m, 1, need, &rem);
    long got = -1;
    if (n <= 16 && VezUtf8Set(x->dataLid->csid)) {
        // Short texts of ASCII units (words between references, line
        // ends) are narrowed here, without the conversion's set-up; any
        // other is converted over what this wrote.
        if (VezNarrowAscii(p, n, *VezMemStrPos(m), x->nlsGlobal)) got = static_cast<long>(n);
    }
    if (got < 0) got = n ? VezU16ToData(x, *VezMemStrPos(m), *VezMemStrLeft(m) - 1, p, n, x->nlsGlobal) : 0;
    if (got < 0 || (n && VezNlsFull(x))) {
        VezMemStrAbort(m);
        return VEZERR_INTERNAL;
    }
    *VezMemStrPos(m) += got;
    *VezMemStrLeft(m) -= static_cast<size_t>(got);
    *out = VezMemStrEnd(m, 0);
    return 0;
}
