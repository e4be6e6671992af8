// XML Schema calls of the server's XML utilities.
// INCOMPLETE: the schema processor is built with its own unit; until then
// no schema context can be made ("the schema document could not be
// loaded", 15), so a document that must be checked against its schema is
// refused rather than accepted unchecked.
#include "vxpint.h"

DezCtx *DezInitialize(VezCtx *, uint32_t *err)
{
    if (err) *err = 15;
    return nullptr;
}

uint32_t DezValidate(DezCtx *, VezNode *) { return 15; }

void DezTerminate(DezCtx *) {}
