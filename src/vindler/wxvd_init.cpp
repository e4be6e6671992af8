// Start-up of end-user monitoring.
#include "wxvd.h"

#include "config/xmlcfg.h"
#include "logging/wxlg.h"

int GelkPerf_Init(void)
{
    if (!globalCfg.vindlerOnPerNode) return 1;
    // The configuration names no script file yet (GELKPERFFILE): without
    // one no snippet can be built, and the server starts without them.
    wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, "");
    return -1;
}
