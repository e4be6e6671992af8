// Start-up of end-user monitoring: the snippets of every monitored site
// are built from the script file once, before the server listens.
#include "wxvd.h"

#include "config/xmlcfg.h"
#include "frontend/wxfe_eum.h"
#include "memmgr/wxmm.h"

int GelkPerf_Init(void)
{
    if (!globalCfg.vindlerOnPerNode) return 1;
    // The snippets live as long as the configuration; a missing or
    // unusable script file leaves every site without one (the messages
    // name the file) and the server starts anyway.
    const uint32_t n = globalCfg.numSites > 0 ? static_cast<uint32_t>(globalCfg.numSites) : 0;
    return wxvdBuildSnippets(globalCfg.gelkPerfFile, globalCfg.siteCfgs, n, pLifetimeCtx_wxmmg);
}
