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

namespace {
// A variant refused by the cache still needs its master in the store: the
// master's basic key finds the variants.
void *x_NCMakeMaster(const wxcancKeyT *key, const wxcancInsertT *rec)
{
    wxcaKeyT k{};
    k.SiteName = key->SiteName;
    k.URI = key->URI;
    k.Method = key->Method;
    k.PostBody = key->PostBody;
    wxcaInsertParamsT p{};
    p.sitePatternIndex = rec->sitePatternIndex;
    p.ownerSlot = -1;
    p.bucket = -1;
    p.cacheReason = rec->cacheReason;
    wxcaDocT *m = nullptr;
    const int r = wxcaInsertMasterOnly(&k, &p, &m);
    wxcakeyRelease(&k, 0);
    // A plain document of the same basic key is no master.
    if ((r != 0 && r != wxcaInsertExists) || !m || m->docType == wxcaDocPlain) return nullptr;
    return m;
}

void x_NCSlaveCount(void *master, int32_t delta)
{
    wxcaDocT *m = static_cast<wxcaDocT *>(master);
    if (delta < 0 && m->numNCSlave < static_cast<uint32_t>(-delta)) m->numNCSlave = 0;
    else m->numNCSlave = static_cast<uint32_t>(static_cast<int64_t>(m->numNCSlave) + delta);
}
}  // namespace

int wxcaDecStartUp_x(void)
{
    if (!wxcancMasterHooks.makeMaster && !wxcancMasterHooks.slaveCount)
        wxcancMasterHooks = {x_NCMakeMaster, x_NCSlaveCount};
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
