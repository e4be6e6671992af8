// Start-up of secure caching.
#include "wxsc.h"

int wxscInitAuthModule(void)
{
    // The configuration enables no secure caching yet.
    return 0;
}
