// The configuration values that host keys and parameter sorting read.
// The parameter flags are the global caching rules' TREATPARAMETERSASSET
// and SORTPARAMETERSBYNAMEONLY (the loader's defaults, YES and YES, before
// a configuration is loaded).
// INCOMPLETE: the default site's host key is not read here yet (it is
// always none); it is the default site's siteHostPort
// (XMLCfg_GetDefaultSiteCfg).
#include "wxstr_int.h"

#include "config/xmlcfg.h"

int wxstrCfgDefaultSiteHostKey(wxtx *out)
{
    *out = WXTX_NULL;
    return 0;
}

void wxstrCfgParamSortFlags(uint32_t *treatAsSet, uint32_t *byNameOnly)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    *treatAsSet = g ? g->treatParametersAsSet : 1;
    *byNameOnly = g ? g->sortParametersByNameOnly : 1;
}
