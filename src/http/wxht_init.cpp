// Start-up hooks of the HTTP message layer.
#include "wxht.h"

int NLS_Init(void)
{
    // No character-set conversion service exists yet, so there is nothing
    // that could fail to start.
    return 0;
}

