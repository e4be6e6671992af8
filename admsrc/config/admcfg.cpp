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
#include "http/content/scan.h"
#include "http/content/type.h"
#include "io/admfile.h"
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

// Content encodings the document tree recognises by extension.
const struct {
    const char *name;
    const char *extension;
} kEncodingTable[] = {{"gzip", "gz"}, {"compress", "Z"}};

char *x_DupText(const char *text)
{
    const size_t n = strlen(text);
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    memcpy(p, text, n + 1);
    return p;
}

void x_ReplaceText(char **slot, const char *text)
{
    if (*slot) wxmmFreeF(*slot, WXMM_COMMENT);
    *slot = x_DupText(text);
}

// A YES or NO setting; the default when absent or neither.
uint8_t x_YesNo(const char *name, uint8_t fallback)
{
    char v[16];
    if (!x_TweakValue(g_ServPrefs.configPath, name, v, sizeof v)) return fallback;
    if (Str_stricmp(v, "YES") == 0) return 1;
    if (Str_stricmp(v, "NO") == 0) return 0;
    return fallback;
}

uint32_t x_Number(const char *name, uint32_t fallback, uint32_t least, uint32_t most)
{
    char v[32];
    if (!x_TweakValue(g_ServPrefs.configPath, name, v, sizeof v)) return fallback;
    char *end = nullptr;
    const unsigned long n = strtoul(v, &end, 10);
    if (end == v || *end != '\0' || n < least || n > most) return fallback;
    return static_cast<uint32_t>(n);
}

void x_ReadDocSettings(void)
{
    char v[4096];
    const char *home = getenv("TAVRIN_HOME");
    char docs[4096];
    snprintf(docs, sizeof docs, "%s/docs/", home ? home : ".");
    x_ReplaceText(&g_ServPrefs.mappingPhysical,
                  x_TweakValue(g_ServPrefs.configPath, "MAPPING_PHYSICAL", v, sizeof v) && v[0] ? v : docs);
    x_ReplaceText(&g_ServPrefs.mappingVirtual,
                  x_TweakValue(g_ServPrefs.configPath, "MAPPING_VIRTUAL", v, sizeof v) && v[0] ? v : "/");
    g_ServPrefs.mappingKind =
        x_TweakValue(g_ServPrefs.configPath, "MAPPING_TYPE", v, sizeof v) && Str_stricmp(v, "NORMAL") != 0
            ? DirKindCGI : DirKindNormal;
    g_ServPrefs.mappingRecursive = x_YesNo("MAPPING_RECURSIVE", 1);
    g_ServPrefs.numFilesToScan = x_Number("NUMFILESTOSCAN", 256, 1, 1000000);
    x_ReplaceText(&g_ServPrefs.initialFile,
                  x_TweakValue(g_ServPrefs.configPath, "INITIALFILE", v, sizeof v) && v[0] && !strchr(v, '/')
                      ? v : "index.html");
    g_ServPrefs.useDirIndexing = x_YesNo("USEDIRINDEXING", 0);
    g_ServPrefs.fileCaching = x_YesNo("FILECACHING", 1);
    g_ServPrefs.maxCachedFileSize = x_Number("MAXCACHEDFILESIZE", 100000, 0, 0x7fffffff);
    g_ServPrefs.maxFileCacheSize = x_Number("MAXFILECACHESIZE", 10485760, 0, 0x7fffffff);
    g_ServPrefs.rescanInterval = x_Number("RESCANINTERVAL", 0, 0, 86400 * 365);
    x_ReplaceText(&g_ServPrefs.defaultMimeType,
                  x_TweakValue(g_ServPrefs.configPath, "DEFAULTMIMETYPE", v, sizeof v) && v[0] ? v : "text/html");
    g_ServPrefs.docSettingsRead = 1;
}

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
    for (const auto &row : kEncodingTable) {
        id = Type_LookUpName(Type_ListEncoding, row.name);
        if (id == Type_IdNone && Type_AddNewName(Type_ListEncoding, row.name, &id) != 0) continue;
        int32_t have;
        if (Type_Encoding_LookUpExtension(row.extension, &have) != 0) (void)Type_Encoding_AddExtension(row.extension, id);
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
    x_ReadDocSettings();
}

int XMLCfg_ScanDirMap(void)
{
    const char *path = g_ServPrefs.mappingPhysical;
    const char *url = g_ServPrefs.mappingVirtual ? g_ServPrefs.mappingVirtual : "/";
    if (strcmp(url, "/") != 0) {
        wxlgReport_Inform(13114, wxlgModConfig, wxlgSevError);
        return 0;
    }
    // A missing document directory leaves the server without documents;
    // the administration interface itself does not need it.
    if (!path || Dir_ValidateDir(path) != 0) return 1;
    const int32_t rc = Scan_ReadRootDirectory(path, g_ServPrefs.mappingKind, g_ServPrefs.mappingRecursive);
    if (rc == ScanNoMemory) {
        wxlgReport_Inform(13115, wxlgModConfig, wxlgSevError, path);
        return 0;
    }
    if (rc != ScanOK) {
        wxlgReport_Inform(13116, wxlgModConfig, wxlgSevError, path);
        return 0;
    }
    return 1;
}

void XMLCfg_SetServUid(void)
{
    ::XMLCfg_SetServUid();
}

}  // namespace marlposta
