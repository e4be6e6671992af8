// Start-up and shut-down of the cache store.
#include "wxca.h"

uint32_t cache_documentBufferDataSize = 0;
uint32_t cache_smallDocumentBufferDataSize = 0;

int Cache_Initialize(void)
{
    // No document is stored yet: every request is a miss.
    return 0;
}

// Without the statistics catalogue there are no rule or process rows to
// create or free.
void wxcaRuleStatsStartUp(void) {}
void wxcaRuleStatsShutDown(void) {}
void wxcaPsStatsShutDown(void) {}
