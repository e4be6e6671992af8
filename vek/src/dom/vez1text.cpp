// Character data of text and CDATA-section nodes: reading, setting and
// editing by offset, the general value setters, merging of adjacent text
// nodes below an element and splitting a text node in two.
//
// Offsets, counts and lengths count UTF-16 units in UTF-16 data and bytes
// otherwise.  An offset past the end of the value is refused and a count
// that reaches past the end is cut at the end, as DOM character data
// does; in UTF-8 data an offset that falls inside a character is refused
// as well, so that no edit leaves a broken character behind.  Every edit
// builds the new string in the memory of the node's own context and swaps
// it in.
#include "vekdomint.h"

#include <cstring>

namespace {

bool x_charData(const VezNode *n) { return n && (n->type == VEZ_TEXT || n->type == VEZ_CDATA) && n->ctx; }

size_t x_width(const VezCtx *ctx) { return VezDomU16(ctx) ? 2 : 1; }

bool x_utf8(const VezCtx *ctx)
{
    const XmlCtx *x = ctx->xctx;
    return !x->unicode && x->dataLid &&
           (x->dataLid->csid == PDNL_CSID_UTF8 || x->dataLid->csid == PDNL_CSID_AL32UTF8);
}

// Whether a unit offset of a value of len units is a character boundary.
bool x_boundary(const VezCtx *ctx, const void *value, size_t len, size_t off)
{
    if (off == 0 || off >= len || !x_utf8(ctx)) return true;
    return (static_cast<const uint8_t *>(value)[off] & 0xC0) != 0x80;
}

// A whitespace-only text keeps its mark only while it stays so.
void x_wsCheck(VezNode *n)
{
    if (!(n->flags & VEZ_NF_WSONLY) || n->type != VEZ_TEXT) return;
    const VezCtx *ctx = n->ctx;
    bool ws = true;
    if (VezDomU16(ctx)) {
        for (const uint16_t *u = static_cast<const uint16_t *>(n->value); u && *u && ws; ++u)
            ws = *u == 0x20 || *u == 0x09 || *u == 0x0A || *u == 0x0D;
    } else {
        const uint8_t *d = ctx->xctx->kw->delim;
        for (const uint8_t *b = static_cast<const uint8_t *>(n->value); b && *b && ws; ++b)
            ws = *b == d[VEK_DL_SPACE] || *b == d[VEK_DL_TAB] || *b == d[VEK_DL_LF] || *b == d[VEK_DL_CR];
    }
    if (!ws) n->flags &= static_cast<uint16_t>(~VEZ_NF_WSONLY);
}

// The common frame of the editing calls: the value becomes
// old[0, offset) data old[offset + count, L), the count cut at the end.
uint32_t x_edit(VezNode *node, uint32_t offset, uint32_t count, const void *data, void **old)
{
    VezCtx *nc = node->ctx;
    size_t w = x_width(nc);
    size_t len = VezDomUnits(nc, node->value);
    if (offset > len || !x_boundary(nc, node->value, len, offset)) {
        if (old) *old = nullptr;
        return VEZERR_DOM_OFFSET;
    }
    size_t cut = static_cast<uint64_t>(offset) + count > len ? len - offset : count;
    if (!x_boundary(nc, node->value, len, offset + cut)) {
        if (old) *old = nullptr;
        return VEZERR_DOM_OFFSET;
    }
    size_t dlen = VezDomUnits(nc, data);
    size_t total = len - cut + dlen;
    uint8_t *buf = static_cast<uint8_t *>(
        VezMemAlloc(nc->mem, VezDomU16(nc) ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), total + 1, 0));
    const uint8_t *src = static_cast<const uint8_t *>(node->value);
    uint8_t *p = buf;
    if (offset) memcpy(p, src, offset * w);
    p += offset * w;
    if (dlen) memcpy(p, data, dlen * w);
    p += dlen * w;
    size_t tail = len - offset - cut;
    if (tail) memcpy(p, src + (offset + cut) * w, tail * w);
    p += tail * w;
    memset(p, 0, w);
    void *prev = node->value;
    bool owned = (node->flags & VEZ_NF_OWN_VALUE) != 0;
    node->value = buf;
    node->flags |= VEZ_NF_OWN_VALUE;
    if (owned && prev) {
        VezMemFree(nc->mem, prev);
        prev = nullptr;
    }
    if (old) *old = prev;
    x_wsCheck(node);
    return 0;
}

}  // namespace

void *VezGetCharData(const VezNode *node) { return x_charData(node) ? node->value : nullptr; }

void VezSetCharData(VezNode *node, const void *data)
{
    if (!x_charData(node)) return;
    VezDomSetValue(node, data);
    x_wsCheck(node);
}

uint32_t VezGetCharLength(const VezNode *node)
{
    return x_charData(node) ? static_cast<uint32_t>(VezDomUnits(node->ctx, node->value)) : 0u;
}

void *VezSubstringData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count)
{
    if (!VezCtxOk(ctx) || !x_charData(node) || count == 0) return nullptr;
    size_t len = VezDomUnits(node->ctx, node->value);
    if (offset > len || !x_boundary(node->ctx, node->value, len, offset)) return nullptr;
    size_t n = static_cast<uint64_t>(offset) + count > len ? len - offset : count;
    if (!x_boundary(node->ctx, node->value, len, offset + n)) return nullptr;
    const uint8_t *src = static_cast<const uint8_t *>(node->value);
    return VezDomDup(ctx, src ? src + offset * x_width(node->ctx) : nullptr, n);
}

uint32_t VezAppendDataOld(VezCtx *ctx, VezNode *node, const void *data, void **old)
{
    if (!VezCtxOk(ctx) || !node || !data) return VEZERR_NULL_ARG;
    if (!x_charData(node)) return VEZERR_NODE_TYPE;
    return x_edit(node, static_cast<uint32_t>(VezDomUnits(node->ctx, node->value)), 0, data, old);
}

uint32_t VezInsertDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, const void *data, void **old)
{
    (void)ctx;
    if (!node || !data) return VEZERR_NULL_ARG;
    if (!x_charData(node)) return VEZERR_NODE_TYPE;
    return x_edit(node, offset, 0, data, old);
}

uint32_t VezDeleteDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, void **old)
{
    if (!VezCtxOk(ctx) || !node) return VEZERR_NULL_ARG;
    if (!x_charData(node)) return VEZERR_NODE_TYPE;
    return x_edit(node, offset, count, nullptr, old);
}

uint32_t VezReplaceDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, const void *data,
                           void **old)
{
    if (!VezCtxOk(ctx) || !node || !data) return VEZERR_NULL_ARG;
    if (!x_charData(node)) return VEZERR_NODE_TYPE;
    return x_edit(node, offset, count, data, old);
}

uint32_t VezAppendData(VezCtx *ctx, VezNode *node, const void *data)
{
    return VezAppendDataOld(ctx, node, data, nullptr);
}

uint32_t VezInsertData(VezCtx *ctx, VezNode *node, uint32_t offset, const void *data)
{
    return VezInsertDataOld(ctx, node, offset, data, nullptr);
}

uint32_t VezDeleteData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count)
{
    return VezDeleteDataOld(ctx, node, offset, count, nullptr);
}

uint32_t VezReplaceData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, const void *data)
{
    return VezReplaceDataOld(ctx, node, offset, count, data, nullptr);
}

void VezSetNodeValue(VezNode *node, const void *value)
{
    if (!value || !(VezDomCaps(node) & VEZ_CAP_VALUE) || !node->ctx) return;
    VezDomSetValue(node, value);
    x_wsCheck(node);
}

void VezSetPIData(VezNode *node, const void *data)
{
    if (!node || node->type != VEZ_PI || !data || !node->ctx) return;
    VezDomSetValue(node, data);
}

namespace {

// Merges every run of adjacent text children of e into its first node.
void x_mergeRuns(VezNode *e)
{
    VezList *l = static_cast<VezList *>(e->value);
    if (!l) return;
    for (VezNode *c = static_cast<VezNode *>(l->first); c; c = c->next) {
        if (c->type != VEZ_TEXT || !c->next || c->next->type != VEZ_TEXT || !c->ctx) continue;
        VezCtx *nc = c->ctx;
        size_t w = x_width(nc);
        size_t total = VezDomUnits(nc, c->value);
        bool ws = (c->flags & VEZ_NF_WSONLY) != 0;
        for (VezNode *d = c->next; d && d->type == VEZ_TEXT; d = d->next) {
            total += VezDomUnits(nc, d->value);
            ws = ws && (d->flags & VEZ_NF_WSONLY);
        }
        uint8_t *buf = static_cast<uint8_t *>(
            VezMemAlloc(nc->mem, VezDomU16(nc) ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), total + 1, 0));
        uint8_t *p = buf;
        size_t n = VezDomUnits(nc, c->value);
        if (n) memcpy(p, c->value, n * w);
        p += n * w;
        for (VezNode *d = c->next; d && d->type == VEZ_TEXT;) {
            VezNode *next = d->next;
            n = VezDomUnits(nc, d->value);
            if (n) memcpy(p, d->value, n * w);
            p += n * w;
            VxpmNodeDelete(l, d);
            d = next;
        }
        memset(p, 0, w);
        c->value = buf;
        c->flags |= VEZ_NF_OWN_VALUE;
        if (!ws) c->flags &= static_cast<uint16_t>(~VEZ_NF_WSONLY);
    }
}

void x_normalize(VezCtx *ctx, VezNode *element)
{
    if (!VezCtxOk(ctx) || !element || element->type != VEZ_ELEMENT) return;
    // Pre-order over the elements of the subtree; the runs of an element
    // are merged before its children are visited.
    for (VezNode *n = element; n;) {
        if (n->type == VEZ_ELEMENT) x_mergeRuns(n);
        VezNode *next = n->type == VEZ_ELEMENT && n->value ? static_cast<VezNode *>(static_cast<VezList *>(n->value)->first)
                                                           : nullptr;
        if (!next) {
            while (n && n != element && !n->next) n = n->parent;
            next = n && n != element ? n->next : nullptr;
        }
        n = next;
    }
}

}  // namespace

void VezNormalize(VezCtx *ctx, VezNode *element) { x_normalize(ctx, element); }

void VezNormalizeUnicode(VezCtx *ctx, VezNode *element) { x_normalize(ctx, element); }

VezNode *VezSplitText(VezCtx *ctx, VezNode *node, uint32_t offset)
{
    if (!VezCtxOk(ctx) || !node || node->type != VEZ_TEXT || !node->ctx) return nullptr;
    VezCtx *nc = node->ctx;
    size_t len = VezDomUnits(nc, node->value);
    if (offset > len || !x_boundary(nc, node->value, len, offset)) return nullptr;
    VezNode *parent = node->parent;
    if (!parent || !VezDomValid(parent->type, VEZ_TEXT) || VezGetChildNodes(parent) == nullptr) return nullptr;
    size_t w = x_width(nc);
    const uint8_t *src = static_cast<const uint8_t *>(node->value);
    VezNode *second = VezDomNewNode(ctx, VEZ_TEXT);
    second->name = ctx->xctx->kw->kw[VEK_KW_S_N_TEXT];
    second->value = VezDomDup(ctx, src ? src + offset * w : nullptr, len - offset);
    second->flags |= VEZ_NF_OWN_VALUE | (node->flags & VEZ_NF_WSONLY);
    if (!VezInsertBefore(ctx, parent, second, node->next)) return nullptr;
    node->value = VezDomDup(nc, src, offset);
    node->flags |= VEZ_NF_OWN_VALUE;
    return second;
}
