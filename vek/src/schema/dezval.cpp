// Validation of the product's documents: against the built-in schemas of
// the context alone, by the full processor; whatever schemas the
// document's xsi: hints name are never loaded.
#include "vekschemaint.h"

uint32_t DezValidate(DezCtx *sc, VezNode *element)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return DEZERR_NULL_ARG;
    if (!element || VezGetNodeType(element) != VEZ_ELEMENT || !element->ctx) return DEZERR_NO_NODE;
    // The built-in schemas are made active again for the run (a run leaves
    // only the XML Schema namespace's own schemas active).
    if (sc->flags & DEZ_CF_PRODUCT) VxsvMapSchemas(sc);
    return DezValidate(sc, element, nullptr);
}
