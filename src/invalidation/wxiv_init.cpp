// Start-up of invalidation.
#include "wxiv.h"

#include "logging/wxlg.h"
#include "wxiv_int.h"

int Invalidate_Init(void)
{
    const XMLCfg_InvalidationTuningT *cfg = wxivSettings();
    Semaphore_Init(&invSemaphore, 1, wxivSemaphoreLimit(cfg->maxFiberQueue));
    if (wxivDetailedLogging()) {
        if (cfg->enableChunking) wxlgReport_Inform(11744, wxlgModInvalidation, wxlgSevDebug, cfg->chunkSize);
        else wxlgReport_Inform(11743, wxlgModInvalidation, wxlgSevDebug);
    }
    return _VIZ_create_xml_ctx();
}
