// Start-up of the cookie cache.
#include "wxcc.h"

#include "config/xmlcfg.h"
#include "logging/wxlg.h"

int wxccInit(void)
{
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT &l = globalCfg.listeners[i];
        if (l.portType == XMLCfg_PortNorm && l.sslType != 0) return 0;
    }
    wxlgReport_Inform(17112, wxlgModCookiecache, wxlgSevError);
    return 2;
}
