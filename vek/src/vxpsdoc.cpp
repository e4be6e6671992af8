// The document and its element content on the single-byte road.
//
// INCOMPLETE: the single-byte document production is not built yet.
#include "vxpint.h"

uint32_t VezParseDocument(VezCtx *ctx, VezNode *)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezErrMsg(ctx, VEZERR_INTERNAL, "single-byte document production is not parsed yet");
}
