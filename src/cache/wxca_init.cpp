// Settings of the store that the start copies, and the statistics start-up
// and shut-down steps.
#include "wxca.h"

uint32_t cache_documentBufferDataSize = 0;
uint32_t cache_smallDocumentBufferDataSize = 0;

// Without the statistics catalogue there are no rule or process rows to
// create or free.
void wxcaRuleStatsStartUp(void) {}
void wxcaRuleStatsShutDown(void) {}
void wxcaPsStatsShutDown(void) {}
