// Start-up of invalidation.
#include "wxiv.h"

int gp_init(void)
{
    // No invalidation reaches this cache yet, so there is no peer to tell.
    return 1;
}

int Invalidate_Init(void)
{
    // No invalidation port is opened yet, so no request can arrive.
    return 1;
}
