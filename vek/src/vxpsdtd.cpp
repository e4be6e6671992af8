// The document type declaration and the DTD subsets on the single-byte
// road: DOCTYPE, internal and external subsets, conditional sections,
// and the entity, notation, attribute-list and element declarations.
//
// INCOMPLETE: the declaration productions are not built yet; a
// declaration ends the parse with internal error 4.
#include "vxpint.h"

uint32_t VezParseDTD(VezCtx *ctx, int)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezErrMsg(ctx, VEZERR_INTERNAL, "DTD declarations are not parsed yet");
}
