// Start-up of origin access.
#include "wxbe.h"

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"

int RoutingOnly_Init(void)
{
    if (!globalCfg.routingOnly) return 0;
    // No member owns documents: every cache of the cluster gets capacity 0.
    for (XMLCfg_GlobalT *r = &globalCfg; r; r = r->nextCache)
        if (r->thisCache) r->thisCache->capacity = 0;
    return 0;
}
