// The configuration values that host keys and parameter sorting read.
// The parameter flags are the global caching rules' TREATPARAMETERSASSET
// and SORTPARAMETERSBYNAMEONLY (the loader's defaults, YES and YES, before
// a configuration is loaded).
#include "wxstr_int.h"

#include "config/xmlcfg.h"

// The key the loader made for the default site when it built the site
// records: a request without a host is served as that site's.
int wxstrCfgDefaultSiteHostKey(wxtx *out)
{
    const XMLCfg_SiteCfgT *d =
        globalCfg.siteCfgs ? XMLCfg_GetDefaultSiteCfg(globalCfg.siteCfgs, globalCfg.numSites) : nullptr;
    *out = d ? d->siteHostPort : WXTX_NULL;
    return d ? 1 : 0;
}

void wxstrCfgParamSortFlags(uint32_t *treatAsSet, uint32_t *byNameOnly)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    *treatAsSet = g ? g->treatParametersAsSet : 1;
    *byNameOnly = g ? g->sortParametersByNameOnly : 1;
}
