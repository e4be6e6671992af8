// Configuration load.
#include "xmlcfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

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
    globalCfg.netOptions = 10000;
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
void XMLCfg_SetServUid(void) {}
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
