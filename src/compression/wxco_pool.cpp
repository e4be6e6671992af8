// The pool of gzip compression contexts.
#include "wxco.h"

void wxCompressContextInit(void)
{
    // No body is compressed yet, so the pool stays empty.
}
