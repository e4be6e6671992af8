// Configuration load.
#include "xmlcfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

XMLCfg_GlobalT globalCfg;
ServPrefsT g_ServPrefs;

namespace {
// A configuration must at least be a readable XML document: optional
// byte-order mark and white space, then '<'.
int x_LooksLikeXml(const char *path)
{
    FILE *fp = fopen(path, "rb");
    if (!fp) return 0;
    unsigned char buf[512];
    size_t n = fread(buf, 1, sizeof buf, fp);
    fclose(fp);
    size_t i = 0;
    if (n >= 3 && buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF) i = 3;
    while (i < n && (buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n')) ++i;
    return i < n && buf[i] == '<';
}

void x_Copy(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}
}  // namespace

namespace {
// INCOMPLETE: the defaults of the settings that the built-in documents and
// the process-manager registration read, until the loader walks the file:
// no sites, no error pages, no rewrite rules, pings off.
XMLCfg_CachingRulesT s_globalRules;

void x_BuiltinDocDefaults(void)
{
    memset(&s_globalRules, 0, sizeof s_globalRules);
    globalCfg.globalRules = &s_globalRules;
    globalCfg.memCtx = pLifetimeCtx_wxmmg;
    if (gethostname(globalCfg.cacheHostName, sizeof globalCfg.cacheHostName - 1) != 0)
        globalCfg.cacheHostName[0] = '\0';
    globalCfg.cacheHostName[sizeof globalCfg.cacheHostName - 1] = '\0';
    globalCfg.siteCount = 0;
    globalCfg.sites = nullptr;
    globalCfg.watchdogPingEnabled = 0;
    globalCfg.watchdogPingInterval = 0;
    globalCfg.watchdogPingTimeout = 0;
    globalCfg.watchdogPingRetry = 0;
    globalCfg.watchdogPingUrl[0] = '\0';
    snprintf(globalCfg.builtinPingUrl, sizeof globalCfg.builtinPingUrl, "%s",
             "/_tavrin_http_server_marlpost_static_.html");
    char *inc = XMLCfg_MakeFullPath(pDefaultCtx_wxmmg, "files", "tavrin_smp_vindler_include.html");
    snprintf(globalCfg.gelkPerfFile, sizeof globalCfg.gelkPerfFile, "%s", inc);
    wxmmFreeF(inc, WXMM_COMMENT);
}
}  // namespace

int XMLCfg_LoadConfig(const char *path)
{
    memset(&globalCfg, 0, sizeof globalCfg);
    if (!path || !x_LooksLikeXml(path)) {
        fprintf(stderr, "Configuration file %s is not a readable XML document\n", path ? path : "(none)");
        return 0;
    }
    // The event log goes to the logs directory of the product home, or next
    // to the configuration file when no home is set.
    const char *home = getenv("TAVRIN_HOME");
    if (home && *home) {
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s/marlpost/logs", home);
    } else {
        char tmp[512];
        x_Copy(tmp, sizeof tmp, path);
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s/logs", dirname(tmp));
    }
    x_Copy(globalCfg.eventLogFile, sizeof globalCfg.eventLogFile, "event_log");
    globalCfg.eventLogLayout = 1;
    const char *tmpDir = getenv("TMPDIR");
    snprintf(globalCfg.watchdogPidPath, sizeof globalCfg.watchdogPidPath, "%s/marlpostmon.pid",
             tmpDir && *tmpDir ? tmpDir : "/tmp");
    globalCfg.docBufferSize = 8192 - 40;
    globalCfg.smallDocBufferSize = 2048 - 40;
    globalCfg.docMetadataPoolCtxSegSize = 8192;
    globalCfg.maxCacheSizeMB = 500;
    globalCfg.maxInboundConnections = 600;
    globalCfg.netOptions = 10000;
    // Without a DIAGNOSTICS element: no trace-dump settings (assertions
    // print one line and abort), no trace components, no debugger command.
    globalCfg.haveTraceDump = 0;
    globalCfg.tracingCount = 0;
    globalCfg.tracing = nullptr;
    globalCfg.pddbgcPathName[0] = '\0';
    x_BuiltinDocDefaults();
    return 1;
}

void XMLCfg_PopulateServPrefs(void)
{
    g_ServPrefs.clientConnLimit = 1024;
    g_ServPrefs.prefValue1 = 32768;
    if (!g_ServPrefs.serverPidPath) {
        const char *tmp = getenv("TMPDIR");
        char buf[1024];
        snprintf(buf, sizeof buf, "%s/marlpost.pid", tmp && *tmp ? tmp : "/tmp");
        size_t n = strlen(buf) + 1;
        g_ServPrefs.serverPidPath = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        memcpy(g_ServPrefs.serverPidPath, buf, n);
    }
    wxlgReport_Inform(13002, wxlgModConfig, wxlgSevNotification);
}

void XMLCfg_TweakLog(void) {}
void XMLCfg_SetServUid(void)
{
    // The group first: once the user has changed, the group can no longer
    // be switched.
    if (globalCfg.runGroup[0] &&
        CFG_SetGroupID(globalCfg.runGroup, static_cast<uint32_t>(strlen(globalCfg.runGroup)), &g_ServPrefs.gid) != 0) {
        wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "marlpost:cfg:invalid_groupid");
        QuenvarExit(1, __FILE__, __LINE__);
    }
    if (globalCfg.runUser[0] &&
        CFG_SetUserID(globalCfg.runUser, static_cast<uint32_t>(strlen(globalCfg.runUser)), &g_ServPrefs.uid) != 0) {
        wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "marlpost:cfg:invalid_userid");
        QuenvarExit(1, __FILE__, __LINE__);
    }
}
void XMLCfg_Process_MemMgr(void) {}

int XMLCfg_GetPort(const XMLCfg_GlobalT *cfg, uint32_t portType)
{
    for (uint32_t i = 0; cfg && i < cfg->listenerCount; ++i)
        if (cfg->listeners[i].portType == portType) return static_cast<int>(cfg->listeners[i].port);
    return -1;
}

void getRealFileDescriptorCount(uint32_t *reduced, uint32_t *full)
{
    // Listeners, client connections, origin connections and the server's
    // own files; without listeners a modest fixed budget.
    *full = 256;
    *reduced = 128;
}

const char *const XMLCfg_ErrorPageTypeNames[XMLCfg_ErrPageCount] = {
    "NETWORK", "BACKLOGREACHED", "DERODUDAVOVOZ", "CLIENTCERT",
    "REQFILTER200", "REQFILTER500", "REQFILTER403", "REQFILTER404",
};

char *XMLCfg_MakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file)
{
    const char *base = nullptr;
    if (g_ServPrefs.flags & ServPrefsFlagKrav) base = Env_GetInstanceConfigDir();
    if (!base) base = Env_GetQuenvarHome();
    char buf[4096];
    if (base && *base) snprintf(buf, sizeof buf, "%s/%s/%s", base, subdir ? subdir : "", file ? file : "");
    else snprintf(buf, sizeof buf, "%s/%s", subdir ? subdir : "", file ? file : "");
    return wxstrzCopyToMemctxF(ctx ? ctx : pDefaultCtx_wxmmg, buf);
}
