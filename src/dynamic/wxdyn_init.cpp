// Start-up of run-time reconfiguration.
#include "wxdyn.h"

FiberSemaphore dynConfigSemaphore;

int wxdynDynamic_Init(void)
{
    Semaphore_Init(&dynConfigSemaphore, 1, 100);
    return 1;
}
