// Server preferences from the configuration, the document server's
// settings and its media types.
#include "config/admcfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "io/admfile.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace marlposta {

ServPrefsT g_ServPrefs;

namespace {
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

// The media types of the document server's built-in list, added after
// those above; no setting changes them.
const struct {
    const char *type;
    const char *extensions[3];
} kBuiltinMimeTypes[] = {
    {"text/html", {"htm", "html", nullptr}},     {"text/plain", {"txt", nullptr, nullptr}},
    {"text/pdf", {"pdf", nullptr, nullptr}},     {"text/css", {"css", nullptr, nullptr}},
    {"image/gif", {"gif", nullptr, nullptr}},    {"image/jpg", {"jpg", "jpeg", nullptr}},
    {"text/vnd.tavrin.mobilexml", {"xml", nullptr, nullptr}}, {"csv", {"csv", nullptr, nullptr}},
    {"image/x-icon", {"ico", nullptr, nullptr}},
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

// One setting of the tuning parameters: absent takes the default
// silently; a value its check refuses is marked invalid (reported 13130)
// and takes the default.
uint32_t x_Unsigned(const char *name, uint32_t dflt)
{
    const char *v = ::XMLCfg_TweakGetValue(name);
    if (!v) return dflt;
    uint32_t n;
    if (::IsValidUInteger(v, &n)) return n;
    ::XMLCfg_TweakSetInvalidValue(name);
    return dflt;
}

uint8_t x_YesNo(const char *name, uint32_t dflt)
{
    const char *v = ::XMLCfg_TweakGetValue(name);
    uint32_t flag = dflt;
    if (v && !::IsValidYesOrNo(v, &flag)) {
        ::XMLCfg_TweakSetInvalidValue(name);
        flag = dflt;
    }
    return flag ? 1 : 0;
}

const char *x_TextOr(const char *name, const char *dflt)
{
    const char *v = ::XMLCfg_TweakGetValue(name);
    return v ? v : dflt;
}

// The document server's settings from the tuning parameters read with the
// configuration.  The documents are the product home's "docs/" folder
// (the cache server's own built-in documents are below the instance's
// configuration directory under the process manager).
void x_ReadDocSettings(void)
{
    const char *physical = ::XMLCfg_TweakGetValue("MAPPING_PHYSICAL");
    if (physical) {
        x_ReplaceText(&g_ServPrefs.mappingPhysical, physical);
    } else {
        const char *home = Env_GetTavrinHome();
        const size_t n = strlen(home ? home : "") + sizeof "/docs/";
        char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestLen(n), nullptr, WXMM_COMMENT));
        snprintf(p, n, "%s/docs/", home ? home : "");
        if (g_ServPrefs.mappingPhysical) wxmmFreeF(g_ServPrefs.mappingPhysical, WXMM_COMMENT);
        g_ServPrefs.mappingPhysical = p;
    }
    x_ReplaceText(&g_ServPrefs.mappingVirtual, x_TextOr("MAPPING_VIRTUAL", "/"));
    const char *type = ::XMLCfg_TweakGetValue("MAPPING_TYPE");
    g_ServPrefs.mappingKind = !type || strcmp(type, "NORMAL") == 0 ? DirKindNormal : DirKindCGI;
    g_ServPrefs.mappingRecursive = x_YesNo("MAPPING_RECURSIVE", 1);
    g_ServPrefs.numFilesToScan = x_Unsigned("NUMFILESTOSCAN", 256);
    // The initial file is looked up inside each directory: a name with a
    // path in it could reach outside the document tree.
    const char *initial = x_TextOr("INITIALFILE", "index.html");
    x_ReplaceText(&g_ServPrefs.initialFile, initial[0] && !strchr(initial, '/') ? initial : "index.html");
    g_ServPrefs.useDirIndexing = x_YesNo("USEDIRINDEXING", 0);
    g_ServPrefs.fileCaching = x_YesNo("FILECACHING", 1);
    g_ServPrefs.maxCachedFileSize = x_Unsigned("MAXCACHEDFILESIZE", 100000);
    g_ServPrefs.maxFileCacheSize = x_Unsigned("MAXFILECACHESIZE", 10485760);
    g_ServPrefs.rescanInterval = x_Unsigned("RESCANINTERVAL", 0);
    const char *mime = x_TextOr("DEFAULTMIMETYPE", "text/html");
    x_ReplaceText(&g_ServPrefs.defaultMimeType, mime[0] ? mime : "text/html");
    // Read for page assembly's include depth: a value it refuses is
    // reported with the others.
    (void)x_Unsigned("INCLUDEMAXDEPTH", 10);
    g_ServPrefs.docSettingsRead = 1;
}

// The encodings the document tree recognises, after the MIME types.
void x_LoadEncodings(void)
{
    int32_t id;
    for (const auto &row : kEncodingTable) {
        id = Type_LookUpName(Type_ListEncoding, row.name);
        if (id == Type_IdNone && Type_AddNewName(Type_ListEncoding, row.name, &id) != 0) continue;
        int32_t have;
        if (apLookUpExt[Type_ListEncoding](row.extension, &have) != 0)
            (void)apAddExt[Type_ListEncoding](row.extension, id);
    }
}

// The id of a MIME name, added when unknown; the add's result.
int x_MimeId(const char *name, int32_t *id)
{
    *id = Type_LookUpName(Type_ListMime, name);
    if (*id != Type_IdNone) return 0;
    return Type_AddNewName(Type_ListMime, name, id);
}

// One type with its extensions; an extension already mapped keeps its
// first type.  The last status seen.
int x_AddMimeType(const char *type, const char *const *extensions, uint32_t count)
{
    int32_t id;
    const int rc = x_MimeId(type, &id);
    if (rc != 0) {
        wxlgReport_Inform(13117, wxlgModConfig, wxlgSevError, type);
        return rc;
    }
    int last = 0;
    for (uint32_t i = 0; i < count && extensions[i]; ++i) {
        int32_t have;
        const int look = apLookUpExt[Type_ListMime](extensions[i], &have);
        last = look;
        if (look == 2) {
            const int add = apAddExt[Type_ListMime](extensions[i], id);
            last = add;
            if (add == 2 || add > 3) wxlgReport_Inform(13117, wxlgModConfig, wxlgSevError, extensions[i]);
        } else if (look > 3) {
            wxlgReport_Inform(13117, wxlgModConfig, wxlgSevError, extensions[i]);
        }
    }
    return last;
}
}  // namespace

ServCacheT g_ServCache = {Type_IdNone, Type_IdNone, Type_IdNone};

int _CFG_SetDefMIMEType(void)
{
    Type_CleanUpByType(Type_ListMime);
    if (Type_InitByType(Type_ListMime) != 0) {
        wxlgReport_Inform(13118, wxlgModConfig, wxlgSevError);
        return 1;
    }
    const char *def = g_ServPrefs.defaultMimeType && *g_ServPrefs.defaultMimeType ? g_ServPrefs.defaultMimeType : "text/html";
    const char *names[3] = {def, "application/octet-stream", "text/html"};
    int32_t *slots[3] = {&g_ServCache.defaultMimeId, &g_ServCache.octetStreamId, &g_ServCache.htmlId};
    for (int i = 0; i < 3; ++i) {
        const int rc = x_MimeId(names[i], slots[i]);
        if (rc == 1) return 1;
        if (rc != 0) {
            wxlgReport_Inform(13117, wxlgModConfig, wxlgSevError, names[i]);
            return 13;
        }
    }
    return 0;
}

int XMLCfg_SetMimeTypes(void)
{
    (void)_CFG_SetDefMIMEType();
    int last = 0;
    // The types the document server knows, then those of the
    // configuration's MIME list.
    for (const auto &row : kMimeTable) {
        uint32_t n = 0;
        while (n < 4 && row.extensions[n]) ++n;
        last = x_AddMimeType(row.type, row.extensions, n);
    }
    for (const auto &row : kBuiltinMimeTypes) {
        uint32_t n = 0;
        while (n < 3 && row.extensions[n]) ++n;
        last = x_AddMimeType(row.type, row.extensions, n);
    }
    x_LoadEncodings();
    return last;
}

void XMLCfg_PopulateServPrefs(void)
{
    const XMLCfg_BuiltinListenerT *bl = ::globalCfg.builtinListener;
    g_ServPrefs.pidFilePath = bl && bl->netInfo ? bl->netInfo->adminServerPidFile : nullptr;
    if (g_ServPrefs.pidFilePath && !*g_ServPrefs.pidFilePath) g_ServPrefs.pidFilePath = nullptr;
    g_ServPrefs.maxConnections = ::globalCfg.resourceLimits ? ::globalCfg.resourceLimits->maxInboundConnections
                                                            : ::globalCfg.maxInboundConnections;
    g_ServPrefs.cgiTimeout = x_Unsigned("CGITIMEOUT", 900);
    g_ServPrefs.signalMode = 1;
    ::g_ServPrefs.clientConnLimit = g_ServPrefs.maxConnections;
    x_ReadDocSettings();
    (void)XMLCfg_SetMimeTypes();
    ::XMLCfg_TweakLog();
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
    // Group, then user (with the user's supplementary groups), then the
    // MIME tables afresh.
    ::XMLCfg_SetServUid();
    (void)XMLCfg_SetMimeTypes();
}

}  // namespace marlposta
