// Configuration of the administration server over the cache server's
// loader.
#include "config/admcfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "http/content/type.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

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
// The value of a TWEAKPARAM of the configuration file, which the cache
// server's loader reads but does not keep for names it does not know.
int x_TweakValue(const char *path, const char *name, char *out, size_t size)
{
    if (!path || !*path) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    enum : size_t { kMax = 4 << 20 };
    char *text = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(kMax + 1), nullptr, WXMM_COMMENT));
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, text + have, kMax - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have == kMax) break;
    }
    close(fd);
    text[have] = '\0';
    int found = 0;
    char want[128];
    snprintf(want, sizeof want, "NAME=\"%s\"", name);
    for (const char *p = strstr(text, "<TWEAKPARAM"); p && !found; p = strstr(p + 1, "<TWEAKPARAM")) {
        const char *end = strchr(p, '>');
        if (!end) break;
        const char *n = strstr(p, want);
        const char *v = strstr(p, "VALUE=\"");
        if (!n || n > end || !v || v > end) continue;
        v += 7;
        const char *q = strchr(v, '"');
        if (!q || q > end) continue;
        snprintf(out, size, "%.*s", static_cast<int>(q - v), v);
        found = 1;
    }
    wxmmFreeF(text, WXMM_COMMENT);
    return found;
}

// The media types the document server knows, with their extensions.
const struct {
    const char *type;
    const char *extensions[4];
} kMimeTable[] = {
    {"text/html", {"html", "htm", nullptr}},        {"text/plain", {"txt", nullptr}},
    {"text/css", {"css", nullptr}},                 {"text/xml", {"xml", "xsl", nullptr}},
    {"image/gif", {"gif", nullptr}},                {"image/jpeg", {"jpeg", "jpg", "jpe", nullptr}},
    {"image/png", {"png", nullptr}},                {"application/x-javascript", {"js", nullptr}},
    {"application/pdf", {"pdf", nullptr}},          {"application/zip", {"zip", nullptr}},
};

void x_LoadMimeTypes(void)
{
    Type_CleanUp();
    if (Type_InitByType(Type_ListMime) != 0) {
        wxlgReport_Inform(13118, wxlgModConfig, wxlgSevError);
        return;
    }
    int32_t id;
    for (const char *t : {"text/html", "application/octet-stream", "text/html"})
        if (Type_LookUpName(Type_ListMime, t) == Type_IdNone) (void)Type_AddNewName(Type_ListMime, t, &id);
    for (const auto &row : kMimeTable) {
        id = Type_LookUpName(Type_ListMime, row.type);
        if (id == Type_IdNone && Type_AddNewName(Type_ListMime, row.type, &id) != 0) continue;
        for (const char *ext : row.extensions) {
            if (!ext) break;
            int32_t have;
            if (Type_Mime_LookUpExtension(ext, &have) != 0) (void)Type_Mime_AddExtension(ext, id);
        }
    }
}
}  // namespace

int XMLCfg_LoadConfig(const char *path)
{
    if (!::XMLCfg_LoadConfig(path)) return 0;
    x_LoadMimeTypes();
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
    char value[32];
    if (x_TweakValue(g_ServPrefs.configPath, "CGITIMEOUT", value, sizeof value)) {
        char *end = nullptr;
        const unsigned long t = strtoul(value, &end, 10);
        if (end != value && *end == '\0' && t >= 1 && t <= 86400) g_ServPrefs.cgiTimeout = static_cast<uint32_t>(t);
    }
    g_ServPrefs.signalMode = 1;
    ::g_ServPrefs.clientConnLimit = g_ServPrefs.maxConnections;
}

void XMLCfg_SetServUid(void)
{
    ::XMLCfg_SetServUid();
}

}  // namespace marlposta
