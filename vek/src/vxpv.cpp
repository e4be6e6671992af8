// Validation: the content-model automata of the element declarations,
// element validity, and the attribute, ID and name checks.
//
// INCOMPLETE: the end of the DTD (attribute defaults, ID attributes) and
// the end-of-document checks are not built yet.
#include "vxpint.h"

uint32_t VxpmDTDEnd(VezCtx *ctx)
{
    return ctx ? 0u : static_cast<uint32_t>(VEZERR_NULL_ARG);
}

uint32_t VxpmValidateDocument(VezCtx *ctx)
{
    return ctx ? 0u : static_cast<uint32_t>(VEZERR_NULL_ARG);
}
