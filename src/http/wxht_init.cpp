// Start-up hooks of the HTTP message layer.
#include "wxht.h"

// NLS_Init, the national-language start, lives with the character-set conversion.

void wxhtresInit(void)
{
    // No response is built yet, so no Server token is needed.
}

int icc_Init(void)
{
    // The inter-cache control header keeps no state of its own.
    return 1;
}
