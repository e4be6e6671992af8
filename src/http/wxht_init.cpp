// Start-up hooks of the HTTP message layer.
#include "wxht.h"

int NLS_Init(void)
{
    // No character-set conversion service exists yet, so there is nothing
    // that could fail to start.
    return 0;
}

void wxhtresInit(void)
{
    // No response is built yet, so no Server token is needed.
}

int icc_Init(void)
{
    // The inter-cache control header keeps no state of its own.
    return 1;
}
