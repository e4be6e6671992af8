// Start-up and exit of secure caching.
#include "wxsc.h"

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
constexpr uint32_t kTableSize = 4096;
}  // namespace

int wxscInitAuthModule(void)
{
    // On when a site keeps its content behind a repository (HTTP-BASIC).
    // Entries, memberships and principals all live as long as the
    // shortest session lifetime of those sites, so that none outlives
    // what its site allows.
    int64_t lifetime = 0;
    for (int32_t i = 0; i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs ? globalCfg.siteCfgs[i] : nullptr;
        if (!s || s->siteAuthentication != 1) continue;
        const int64_t t = s->aclSessionExpirationTime ? static_cast<int64_t>(s->aclSessionExpirationTime) : 1200;
        if (lifetime == 0 || t < lifetime) lifetime = t;
    }
    if (lifetime == 0) return 0;
    wxlgReport_Inform(14200, wxlgModSecurecaching, wxlgSevNotification);
    if (wxscStartTables(kTableSize, kTableSize, lifetime) != 0) return 1;
    if (wxscInitDavXMLParser() != 0) {
        wxscExitAuthModule();
        return 1;
    }
    wxmmRegisterGCFunction(wxscGarbageCollectAuthTableEntries, "Secure Caching", 0);
    return 0;
}
