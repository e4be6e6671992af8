// Start-up of invalidation.
#include "wxiv.h"

#include "http/wxht.h"
#include "logging/wxlg.h"
#include "wxiv_int.h"

int Invalidate_Init(void)
{
    // The inter-cache header's H_Req and H_Req_Reg messages look up and
    // join this port's subscribers.
    wxhticcSubscriberHook = gp_insert_subscriber;
    const XMLCfg_InvalidationTuningT *cfg = wxivSettings();
    Semaphore_Init(&invSemaphore, 1, wxivSemaphoreLimit(cfg->maxFiberQueue));
    if (wxivDetailedLogging()) {
        if (cfg->enableChunking) wxlgReport_Inform(11744, wxlgModInvalidation, wxlgSevDebug, cfg->chunkSize);
        else wxlgReport_Inform(11743, wxlgModInvalidation, wxlgSevDebug);
    }
    return _VIZ_create_xml_ctx();
}
