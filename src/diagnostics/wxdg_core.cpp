// Core-file limit.
// INCOMPLETE: the limit is set to 0 (no core files) until the TRACEDUMP
// CORE setting is read.
#include "wxdg.h"

#include <sys/resource.h>

#include "logging/wxlg.h"

void wxdgcoreSetLimit(void)
{
    struct rlimit rl = {0, 0};
    setrlimit(RLIMIT_CORE, &rl);
}

void wxdgcoreDisplayLimit(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_CORE, &rl) == 0)
        wxlgReport_Inform(9004, wxlgModMain, wxlgSevDebug, static_cast<unsigned long>(rl.rlim_cur));
}
