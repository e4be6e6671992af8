// Request filtering.
#include "wxfe.h"

int wxrfInit(void)
{
    // No filter rules are built yet: every request passes.
    return 0;
}

void wxrfShutdown(void) {}
