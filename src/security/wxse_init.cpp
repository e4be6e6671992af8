// Start-up of security: the host's own addresses.
#include "wxse.h"

#include <cerrno>
#include <unistd.h>

#include "logging/wxlg.h"

void Security_Init(void)
{
    // The secure subnet admits the host's own addresses: those its name
    // resolves to, in the families the server is configured for.
    char host[64];
    if (gethostname(host, sizeof host) != 0) {
        wxlgReport_Inform(9713, wxlgModSecurity, wxlgSevDebug, errno);
        return;
    }
    host[sizeof host - 1] = '\0';
    constexpr uint32_t kConfiguredFamilies = 8;
    uint32_t count = 0;
    wxnetErrT err;
    wxnetAddrListT *list = nullptr;
    if (wxnetAddrResolve(host, "80", kConfiguredFamilies, 0, &list, &count, &err, nullptr, nullptr) != 0) {
        wxlgReport_Inform(9714, wxlgModSecurity, wxlgSevDebug, static_cast<int>(err.ose));
        return;
    }
    g_inAddr = list;
}
