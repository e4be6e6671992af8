// The start of the cache's decisions and collections, run by the cache's
// start once its hash table exists: the decision settings, the
// non-cacheable table, the POST-body cache, the forced collection and the
// voluntary fiber.
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxca_dec.h"
#include "wxca_gc.h"
#include "wxca_int.h"

int wxcaDecStartUp_x(void)
{
    wxpoDecSettingsFromConfig();
    wxcaGCSettingsFromConfig();
    const XMLCfg_CacheTuningT *t = globalCfg.internal ? globalCfg.internal->cacheTuning : nullptr;
    if (t && t->ncmEnabled && !wxcancTable.ncHashTable) {
        wxcancTable.scanLength = t->vgcScanLength;
        wxcancInitialize(static_cast<uint32_t>(wxcaGetNumHashBuckets()), t->ncmResourcePercentage,
                         wxmmGetCacheSizeMax() / 1048576u);
    }
    if (globalCfg.postCacheOn && globalCfg.postBodyCache)
        wxpcStart(globalCfg.postBodyCache->maxAge, globalCfg.postBodyCache->maxCacheableSize);
    // The collections run inside fibers of the MainService thread; a tool
    // that uses the store without the scheduler has neither.
    if (!pgFiberSimulatedStackCtx) return 0;
    wxcaGCRegister();
    if (Cache_StartVGCFiber_x() < 0) {
        wxlgReport_Inform(11126, wxlgModCache, wxlgSevAlert);
        return wxcaStartNoGCFiber;
    }
    return 0;
}
