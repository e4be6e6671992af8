// The configuration values that host keys and parameter sorting read.
// INCOMPLETE: the configuration records do not yet carry the sites and the
// global caching rules; until they do there is no default site, and the
// two parameter flags hold the loader's defaults (YES and YES).  When the
// records exist these read the default site's siteHostPort
// (XMLCfg_GetDefaultSite) and globalCfg's globalCachingRules.
#include "wxstr_int.h"

#include "config/xmlcfg.h"

int wxstrCfgDefaultSiteHostKey(wxtx *out)
{
    *out = WXTX_NULL;
    return 0;
}

void wxstrCfgParamSortFlags(uint32_t *treatAsSet, uint32_t *byNameOnly)
{
    *treatAsSet = 1;
    *byNameOnly = 1;
}
