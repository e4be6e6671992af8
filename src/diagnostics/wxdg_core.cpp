// Core-file limit: no core files unless the configuration keeps them.
#include "wxdg.h"

#include <sys/resource.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"

// wxdgcoreSetLimit leaves this 0 when cores are kept or setrlimit fails; wxdgcoreDisplayLimit then
// queries the system.
uint32_t bCoreLimitChangedByMarlpost = 0;

int wxdgcoreZero(void)
{
    // The hard limit drops to zero too, so an unprivileged process cannot raise it again.
    struct rlimit rl = {0, 0};
    return setrlimit(RLIMIT_CORE, &rl) == 0 ? 1 : 0;
}

void wxdgcoreSetLimit(void)
{
    if (globalCfg.traceDumpCore) return;
    if (!wxdgcoreZero()) wxlgReport_Inform(9001, wxlgModMain, wxlgSevWarning);
    else bCoreLimitChangedByMarlpost = 1;
}

void wxdgcoreDisplayLimit(void)
{
    if (bCoreLimitChangedByMarlpost) {
        // Soft and hard limits were both zeroed, hence the constants.
        wxlgReport_Inform(9004, wxlgModMain, wxlgSevDebug, 0UL, 0UL);
        return;
    }
    struct rlimit rl;
    if (getrlimit(RLIMIT_CORE, &rl) == 0)
        wxlgReport_Inform(9005, wxlgModMain, wxlgSevDebug, static_cast<unsigned long>(rl.rlim_cur),
                          static_cast<unsigned long>(rl.rlim_max));
}
