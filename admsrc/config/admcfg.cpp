// Server preferences from the configuration, and the records of the
// linked cache-server modules.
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

// The document server's settings from the internal settings read with
// the configuration.
void x_ReadDocSettings(void)
{
    const XMLCfg_AdminListenerT *l = globalCfg.listenerSettings;
    const XMLCfg_DirMappingT *map = l && l->numDirMappings ? l->dirMappings[0] : nullptr;
    const XMLCfg_ServerT *srv = l ? l->server : nullptr;
    if (!map || !srv) return;
    x_ReplaceText(&g_ServPrefs.mappingPhysical, map->physical);
    x_ReplaceText(&g_ServPrefs.mappingVirtual, map->virtualPath);
    g_ServPrefs.mappingKind = map->mappingType ? DirKindCGI : DirKindNormal;
    g_ServPrefs.mappingRecursive = map->recursive ? 1 : 0;
    g_ServPrefs.numFilesToScan = srv->numFilesToScan;
    // The initial file is looked up inside each directory: a name with a
    // path in it could reach outside the document tree.
    x_ReplaceText(&g_ServPrefs.initialFile, srv->initialFile[0] && !strchr(srv->initialFile, '/') ? srv->initialFile
                                                                                                 : "index.html");
    g_ServPrefs.useDirIndexing = srv->useDirIndexing ? 1 : 0;
    g_ServPrefs.fileCaching = srv->fileCaching ? 1 : 0;
    g_ServPrefs.maxCachedFileSize = srv->maxCachedFileSize;
    g_ServPrefs.maxFileCacheSize = srv->maxFileCacheSize;
    g_ServPrefs.rescanInterval = srv->rescanInterval;
    x_ReplaceText(&g_ServPrefs.defaultMimeType, srv->defaultMimeType[0] ? srv->defaultMimeType : "text/html");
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
    const XMLCfg_AdminListenerT *l = globalCfg.listenerSettings;
    for (uint32_t i = 0; l && l->mimeTypes && i < l->numMimeTypes; ++i) {
        const XMLCfg_MimeTypeT *m = l->mimeTypes[i];
        if (m && m->type) last = x_AddMimeType(m->type, m->extensions, m->numExtensions);
    }
    x_LoadEncodings();
    return last;
}

namespace {
}  // namespace

int XMLCfg_LoadSharedRecords(const char *path)
{
    if (!::XMLCfg_LoadConfig(path)) return 0;
    // The tuning parameters were this reader's to report: the linked
    // loader's own table would call the administration server's names
    // unknown.
    ::XMLCfg_TweakReset();
    (void)XMLCfg_SetMimeTypes();
    return 1;
}

void XMLCfg_PopulateServPrefs(void)
{
    const XMLCfg_BuiltinListenerT *bl = ::globalCfg.builtinListener;
    g_ServPrefs.pidFilePath = bl && bl->netInfo ? bl->netInfo->adminServerPidFile : nullptr;
    if (g_ServPrefs.pidFilePath && !*g_ServPrefs.pidFilePath) g_ServPrefs.pidFilePath = nullptr;
    g_ServPrefs.maxConnections = ::globalCfg.resourceLimits ? ::globalCfg.resourceLimits->maxInboundConnections
                                                            : ::globalCfg.maxInboundConnections;
    const XMLCfg_AdminListenerT *l = globalCfg.listenerSettings;
    g_ServPrefs.cgiTimeout = l && l->server ? l->server->cgiTimeout : 900;
    g_ServPrefs.signalMode = 1;
    ::g_ServPrefs.clientConnLimit = g_ServPrefs.maxConnections;
    x_ReadDocSettings();
    (void)XMLCfg_SetMimeTypes();
    XMLCfg_TweakLog();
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
