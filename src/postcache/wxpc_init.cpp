// Start-up of the POST-body cache.
#include "wxpc.h"

void wxpcInit(void)
{
    // The record table is built by the cache's start (wxpcStart), once
    // its hash table exists, so there is nothing to build here.
}
