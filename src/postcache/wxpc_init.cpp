// Start-up of the POST-body cache.
#include "wxpc.h"

void wxpcInit(void)
{
    // No POST body is kept yet, so there is no table to build.
}
