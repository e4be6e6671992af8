// Start-up and shut-down of security.
#include "wxse.h"

int wxssoInit(void)
{
    // The configuration enables no single-sign-on cache yet.
    return 1;
}

void wxssoTerm(void) {}

void Security_Init(void)
{
    // No request is checked against subnets yet, so the host's own
    // addresses are not needed.
}
