// XPath calls reached through the legacy interface.
// INCOMPLETE: the XPath tokenizer, parser and evaluator are built with
// their own unit; until then no XPath context can be made, so nothing can
// be parsed or evaluated.
#include "vxpint.h"

VezXPathCtx *VezMakeXPathCtx(VezCtx *, VezNode *, VezNode *, const void *, uint32_t, VezNode **) { return nullptr; }

void VezFreeXPathCtx(VezXPathCtx *) {}

VezXPathExpr *VezParseXPathExpr(VezXPathCtx *, const void *, uint32_t *err)
{
    if (err) *err = VEZERR_NULL_ARG;
    return nullptr;
}

VezXPathObject *VezEvalXPathExpr(VezXPathCtx *, VezXPathExpr *, uint32_t *err)
{
    if (err) *err = VEZERR_NULL_ARG;
    return nullptr;
}
