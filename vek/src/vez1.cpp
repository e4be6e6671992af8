// Tree operations on parser nodes.
//
// INCOMPLETE: the DOM's tree modification (the parent-by-child validity
// matrix, fragments, the single document element) comes with the DOM;
// the parser's appends go through this until then: a node of a kind
// that holds children takes the node as its last child.
#include "vxpint.h"

uint32_t VezAppendChild(VezCtx *ctx, VezNode *parent, VezNode *node)
{
    if (!ctx || !parent || !node) return VEZERR_NULL_ARG;
    if (parent->type > VEZ_CPEND || !(vxpntypes[parent->type] & VEZ_CAP_CHILDREN) || parent == node) return 6;
    if (node->parent) {
        VezList *old = static_cast<VezList *>(node->parent->value);
        if (old) VxpmListDelete(old, node);
        node->parent = nullptr;
    }
    VezList *kids = static_cast<VezList *>(parent->value);
    if (!kids) {
        kids = VezMemTakeList(ctx->mem);
        if (!kids) return VEZERR_NO_MEMORY;
        parent->value = kids;
    }
    VxpmListAppend(kids, node);
    node->parent = parent;
    return 0;
}
