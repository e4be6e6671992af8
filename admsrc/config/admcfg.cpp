// Configuration of the administration server over the cache server's
// loader.
#include "config/admcfg.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"

namespace marlposta {

ServPrefsT g_ServPrefs;

namespace {
const uint32_t kDefaultCgiTimeout = 900;

// internal.xml is optional; when it is there it must be readable.
int x_ReadInternal(const char *path)
{
    if (!path || !*path) return 1;
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? 1 : 0;
    if (!S_ISREG(st.st_mode)) {
        wxlgReport_Inform(13314, wxlgModMain, wxlgSevError, path);
        return 0;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        wxlgReport_Inform(13314, wxlgModMain, wxlgSevError, path);
        return 0;
    }
    char buf[4096];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n > 0 || (n < 0 && errno == EINTR));
    close(fd);
    return n == 0 ? 1 : 0;
}
}  // namespace

int XMLCfg_LoadConfig(const char *path)
{
    if (!::XMLCfg_LoadConfig(path)) return 0;
    return x_ReadInternal(g_ServPrefs.internalConfigPath);
}

void XMLCfg_PopulateServPrefs(void)
{
    const XMLCfg_BuiltinListenerT *bl = globalCfg.builtinListener;
    g_ServPrefs.pidFilePath = bl && bl->netInfo ? bl->netInfo->adminServerPidFile : nullptr;
    if (g_ServPrefs.pidFilePath && !*g_ServPrefs.pidFilePath) g_ServPrefs.pidFilePath = nullptr;
    g_ServPrefs.maxConnections = globalCfg.resourceLimits ? globalCfg.resourceLimits->maxInboundConnections
                                                          : globalCfg.maxInboundConnections;
    g_ServPrefs.cgiTimeout = kDefaultCgiTimeout;
    g_ServPrefs.signalMode = 1;
    ::g_ServPrefs.clientConnLimit = g_ServPrefs.maxConnections;
}

void XMLCfg_SetServUid(void)
{
    ::XMLCfg_SetServUid();
}

}  // namespace marlposta
