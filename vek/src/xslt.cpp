// XSLT calls reached through the legacy interface.
// INCOMPLETE: the XSLT processor is built with its own unit; until then no
// XSLT context can be made (314) and every call on one answers "missing
// argument" or NULL.
#include "vxpint.h"

namespace {
const uint32_t NoXslCtx = 314;
}

uint32_t VezProcessXSL(VezCtx *, VezCtx *, VezCtx *result, VezNode **fragment)
{
    if (fragment) *fragment = nullptr;
    return result ? NoXslCtx : static_cast<uint32_t>(VEZERR_NULL_ARG);
}

uint32_t VezProcessXSLEx(VezCtx *, VezCtx *, VezCtx *result, uint32_t, const void **, const void **, const void *,
                         VezNode **fragment)
{
    if (fragment) *fragment = nullptr;
    return result ? NoXslCtx : static_cast<uint32_t>(VEZERR_NULL_ARG);
}

VezXslCtx *VezXSLInitializeCtx(uint32_t *err, VezCtx *, const void *)
{
    if (err) *err = NoXslCtx;
    return nullptr;
}

uint32_t VezXSLTerminateCtx(VezXslCtx *) { return 0; }
const void *VezXSLGetBaseURI(VezXslCtx *) { return nullptr; }
VezCtx *VezXSLGetXSLCtx(VezXslCtx *) { return nullptr; }
uint32_t VezXSLSetTextVar(VezXslCtx *, const void *, const void *) { return VEZERR_NULL_ARG; }
const void *VezXSLGetTextVar(VezXslCtx *, const void *) { return nullptr; }
uint32_t VezXSLResetAllVars(VezXslCtx *) { return VEZERR_NULL_ARG; }
uint32_t VezXSLSetOutputMethod(VezXslCtx *, uint32_t) { return VEZERR_NULL_ARG; }
uint32_t VezXSLSetOutputEncoding(VezXslCtx *, const char *) { return NoXslCtx; }
uint32_t VezXSLSetOutputDOMCtx(VezXslCtx *, VezCtx *) { return VEZERR_NULL_ARG; }
VezCtx *VezXSLGetOutputDOMCtx(VezXslCtx *) { return nullptr; }
uint32_t VezXSLSetOutputStream(VezXslCtx *, VezOutStream *) { return VEZERR_NULL_ARG; }
uint32_t VezXSLSetOutputTavStream(VezXslCtx *, TavStream *) { return VEZERR_NULL_ARG; }
VezOutStream *VezXSLGetOutputStream(VezXslCtx *) { return nullptr; }
TavStream *VezXSLGetOutputTavStream(VezXslCtx *) { return nullptr; }
uint32_t VezXSLSetOutputSAX(VezXslCtx *, const VezSaxCallbacks *) { return VEZERR_NULL_ARG; }
uint32_t VezXSLSetOutputSAXCtx(VezXslCtx *, void *) { return VEZERR_NULL_ARG; }
const VezSaxCallbacks *VezXSLGetOutputSAX(VezXslCtx *) { return nullptr; }
uint32_t VezXSLProcessXML(VezXslCtx *, VezCtx *, uint32_t) { return VEZERR_NULL_ARG; }
uint32_t VezXSLProcessXMLDocFrag(VezXslCtx *, VezCtx *, VezNode *, uint32_t) { return VEZERR_NULL_ARG; }
VezNode *VezXSLGetResultDocFragment(VezXslCtx *) { return nullptr; }
