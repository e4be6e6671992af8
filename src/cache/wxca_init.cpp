// The statistics start-up and shut-down steps of the store.
#include "config/xmlcfg.h"
#include "wxca.h"
#include "wxca_dec.h"

// The caching-rule rows of every site and the global rules, and the cache's
// own statistic groups (their row labels and start values).
void wxcaRuleStatsStartUp(void)
{
    wxcaRuleStatsBuild(globalCfg.siteCfgs, globalCfg.siteCfgs ? globalCfg.numSites : 0,
                       globalCfg.globalCachingRules ? globalCfg.globalCachingRules->cacheability : nullptr);
    wxcadocStatsXInit(wxsmGrpWxcadocStatsX);
    wxcaPsStatsXInit(wxsmGrpWxcaPSStatsX);
    wxcaPopReqXInit(23);
}

void wxcaRuleStatsShutDown(void) { wxcaRuleStatsFree(); }
