// Start-up of page assembly.
#include "ppc.h"

int PPC_Init(void)
{
    // No page is assembled yet, so there is no error page to load.
    return 0;
}
