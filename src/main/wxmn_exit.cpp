// The exit function.
#include "wxmn.h"

#include <unistd.h>

[[noreturn]] void QuenvarExit(int code, const char *, int)
{
    _exit(code);
}
