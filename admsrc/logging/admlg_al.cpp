// The access-log descriptions of the administration server: built at
// start from the same configuration as the cache server's, so that a
// format the cache server would refuse stops this server too, and so that
// a format with "x-ecid" turns execution-context ids on.  The files
// themselves are the cache server's: nothing here opens, writes, rolls
// over or closes one.
#include "logging/admlg.h"

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

LogFileInfo **g_AdmAccessLogs = nullptr;
int32_t       g_AdmAccessLogCount = 0;
uint32_t      g_AdmEcidInAccessLog = 0;

namespace {
uint32_t x_Slots(const XMLCfg_AccessLogT *a) { return a && a->enabled ? (a->logFragmentRequest ? 2 : 1) : 0; }

// Adds an enabled log and its ".fragment" twin; 0 when it cannot be
// described (its message is in the event log).
int x_Describe(XMLCfg_AccessLogT *a, LogFileInfo **list, int32_t *n)
{
    if (!a || !a->enabled) return 1;
    if (!a->format) {
        // A format name that names no format: refused like a bad field.
        wxlgReport_Inform(13213, wxlgModLogging, wxlgSevAlert, a->formatName ? a->formatName : "");
        return 0;
    }
    LogFileInfo *twin = nullptr;
    LogFileInfo *log = CreateLogFileInfo(a, &twin);
    if (!log) return 0;
    list[(*n)++] = log;
    if (wxlgIsTavrinECIDInAccessLog(log)) g_AdmEcidInAccessLog = 1;
    if (twin) list[(*n)++] = twin;
    return 1;
}
}  // namespace

int wxlgAdmDescribeAccessLogs(void)
{
    g_AdmAccessLogs = nullptr;
    g_AdmAccessLogCount = 0;
    g_AdmEcidInAccessLog = 0;
    const int32_t nGlob = globalCfg.accessLogs ? globalCfg.numAccessLogs : 0;
    const int32_t nSites = globalCfg.siteCfgs && globalCfg.numSites > 0 ? globalCfg.numSites : 0;
    uint32_t count = 0;
    for (int32_t i = 0; i < nGlob; ++i) count += x_Slots(globalCfg.accessLogs[i]);
    for (int32_t s = 0; s < nSites; ++s)
        if (const XMLCfg_SiteCfgT *site = globalCfg.siteCfgs[s])
            for (uint32_t i = 0; i < site->numAccessLogs; ++i) count += x_Slots(site->accessLogs[i]);
    if (!count) return 1;
    // Lifetime: the descriptions and their flush fibers live as long as
    // the server.
    auto **list = static_cast<LogFileInfo **>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(count * sizeof(LogFileInfo *)), &initValZero_wxmmg, WXMM_COMMENT));
    int32_t n = 0;
    int ok = 1;
    for (int32_t i = 0; i < nGlob && ok; ++i) ok = x_Describe(globalCfg.accessLogs[i], list, &n);
    for (int32_t s = 0; s < nSites && ok; ++s)
        if (XMLCfg_SiteCfgT *site = globalCfg.siteCfgs[s])
            for (uint32_t i = 0; i < site->numAccessLogs && ok; ++i) ok = x_Describe(site->accessLogs[i], list, &n);
    g_AdmAccessLogs = list;
    g_AdmAccessLogCount = n;
    return ok;
}

}  // namespace marlposta
