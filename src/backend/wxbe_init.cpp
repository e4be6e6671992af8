// Start-up and shut-down of origin access.
#include "wxbe.h"

int RoutingOnly_Init(void)
{
    // The configuration carries none of the settings that routing-only
    // mode switches off yet, so there is nothing to clear.
    return 0;
}

int connPool_Init(uint32_t numServers)
{
    // No connection is pooled yet: no nodes, no trace, no flush fiber.
    (void)numServers;
    return 1;
}

void connPoolShutDown(void)
{
    // The pool trace is never opened yet, so there are no totals to write.
}
