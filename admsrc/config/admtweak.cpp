// Internal tuning settings: the table of known TWEAKPARAM names with the
// values given, its start-up report, and the internal settings and
// administration listener records built from it after the walk.  A bad
// value never stops the start: it is reported (13130) and its default
// applies.
#include "config/admxmlcfg.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

// The shared names, then those of the administration server's own file,
// CGI and page-assembly readers.
XMLCfg_TweakParamT g_TweakParams[XMLCfg_TweakParamCount + 1] = {
    {0, nullptr, nullptr},
#define XTP_ROW(n, name) {0, nullptr, #name},
    XMLCFG_TWEAK_SHARED_PARAMS(XTP_ROW)
#undef XTP_ROW
    {0, nullptr, "CGITIMEOUT"},       {0, nullptr, "DEFAULTCHARSET"},   {0, nullptr, "DEFAULTMIMETYPE"},
    {0, nullptr, "FILECACHING"},      {0, nullptr, "INITIALFILE"},      {0, nullptr, "MAXCACHEDFILESIZE"},
    {0, nullptr, "MAXFILECACHESIZE"}, {0, nullptr, "NUMFILESTOSCAN"},   {0, nullptr, "PREFERREDLANGUAGE"},
    {0, nullptr, "RESCANINTERVAL"},   {0, nullptr, "USEDIRINDEXING"},   {0, nullptr, "INCLUDEMAXDEPTH"},
};

namespace {
// Unknown names in the order given, reported once with the others.
struct x_Unknown {
    char      *name;
    x_Unknown *next;
};
wxmmCtx   *s_unknownCtx;
x_Unknown *s_unknownHead;
x_Unknown *s_unknownTail;

int x_Find(const char *name)
{
    if (!name) return 0;
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (strcmp(g_TweakParams[i].name, name) == 0) return i;
    return 0;
}

void x_SaveValue(const char *name, const char *value, wxmmCtx *mctx)
{
    const int i = x_Find(name);
    if (!i) {
        if (!s_unknownCtx) s_unknownCtx = wxmmCreateCtxF(40, WXMM_COMMENT);
        auto *n = static_cast<x_Unknown *>(wxmmMallocF(s_unknownCtx, sizeof(x_Unknown), &initValZero_wxmmg, WXMM_COMMENT));
        n->name = wxstrzCopyToMemctxF(s_unknownCtx, name);
        if (s_unknownTail) s_unknownTail->next = n;
        else s_unknownHead = n;
        s_unknownTail = n;
        return;
    }
    g_TweakParams[i].value = wxstrzCopyToMemctxF(mctx, value);
    g_TweakParams[i].invalid = 0;
}
}  // namespace

void XMLCfg_Process_TweakInfo(pdehCtx *ex, VezNode *tweakInfo, wxmmCtx *mctx)
{
    for (VezNode *c = XMLCfg_FirstChildElement(tweakInfo, "TWEAKPARAM"); c; c = XMLCfg_NextSiblingElement(c, "TWEAKPARAM")) {
        const char *name = XMLCfg_GetRequiredAttribute(ex, c, "NAME");
        const char *value = XMLCfg_GetRequiredAttribute(ex, c, "VALUE");
        x_SaveValue(name, value, mctx);
    }
}

const char *XMLCfg_TweakGetValue(const char *name)
{
    const int i = x_Find(name);
    return i ? g_TweakParams[i].value : nullptr;
}

void XMLCfg_TweakSetInvalidValue(const char *name)
{
    const int i = x_Find(name);
    if (i) g_TweakParams[i].invalid = 1;
}

void XMLCfg_TweakLog(void)
{
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (g_TweakParams[i].value && !g_TweakParams[i].invalid)
            wxlgReport_Inform(13129, wxlgModConfig, wxlgSevNotification, g_TweakParams[i].name, g_TweakParams[i].value);
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (g_TweakParams[i].value && g_TweakParams[i].invalid)
            wxlgReport_Inform(13130, wxlgModConfig, wxlgSevWarning, g_TweakParams[i].name, g_TweakParams[i].value);
    for (x_Unknown *n = s_unknownHead; n; n = n->next) wxlgReport_Inform(13131, wxlgModConfig, wxlgSevWarning, n->name);
    if (s_unknownCtx) wxmmFreeCtxF(s_unknownCtx, 0, WXMM_COMMENT);
    s_unknownCtx = nullptr;
    s_unknownHead = s_unknownTail = nullptr;
}

void XMLCfg_TweakReset(void)
{
    // The values live in the configuration context; only the references
    // go here.
    for (auto &p : g_TweakParams) {
        p.value = nullptr;
        p.invalid = 0;
    }
    if (s_unknownCtx) wxmmFreeCtxF(s_unknownCtx, 0, WXMM_COMMENT);
    s_unknownCtx = nullptr;
    s_unknownHead = s_unknownTail = nullptr;
}

// ---------------------------------------------------------------------------
// Reading one setting: absent takes the default silently; a value its
// check refuses is marked invalid and takes the default.
// ---------------------------------------------------------------------------

namespace {
void *x_Calloc(wxmmCtx *mctx, int32_t n, size_t size)
{
    return wxmmMallocF(mctx, n * static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT);
}

template <typename T> T *x_New(wxmmCtx *mctx) { return static_cast<T *>(x_Calloc(mctx, 1, sizeof(T))); }

uint32_t x_Unsigned(const char *name, uint32_t dflt)
{
    const char *v = XMLCfg_TweakGetValue(name);
    if (!v) return dflt;
    uint32_t n;
    if (::IsValidUInteger(v, &n)) return n;
    XMLCfg_TweakSetInvalidValue(name);
    return dflt;
}

double x_Number(const char *name, double dflt)
{
    const char *v = XMLCfg_TweakGetValue(name);
    if (!v) return dflt;
    double d;
    if (::IsValidDouble(v, &d)) return d;
    XMLCfg_TweakSetInvalidValue(name);
    return dflt;
}

uint32_t x_YesNo(const char *name, const char *dfltWord)
{
    const char *v = XMLCfg_TweakGetValue(name);
    uint32_t flag = 0;
    if (v && ::IsValidYesOrNo(v, &flag)) return flag;
    if (v) XMLCfg_TweakSetInvalidValue(name);
    ::IsValidYesOrNo(dfltWord, &flag);
    return flag;
}

char *x_Text(const char *name) { return const_cast<char *>(XMLCfg_TweakGetValue(name)); }

char *x_TextOr(const char *name, const char *dflt)
{
    const char *v = XMLCfg_TweakGetValue(name);
    return const_cast<char *>(v ? v : dflt);
}

// base + "/" + tail in the configuration context.
char *x_Compose(wxmmCtx *mctx, const char *base, const char *tail)
{
    const size_t n = strlen(base) + 1 + strlen(tail) + 1;
    char *p = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    snprintf(p, n, "%s/%s", base, tail);
    return p;
}

const char *x_Home(void)
{
    const char *h = Env_GetQuenvarHome();
    return h ? h : "";
}

XMLCfg_HeuristicsT *XMLCfg_Process_HeuristicsInternal(wxmmCtx *mctx)
{
    auto *h = x_New<XMLCfg_HeuristicsT>(mctx);
    h->fixedCount = 20;
    h->fixedRate = 1.57407e-05;
    h->fixedFraction = 0.1;
    h->fixedTen = 10;
    h->fixedHalf = 0.5;
    h->catElmFactor = x_Number("CATELMFACTOR", 0.5);
    h->expirationAge = x_Unsigned("EXPIRATIONAGE", 86400);
    return h;
}

XMLCfg_CacheT *XMLCfg_Process_Cache(wxmmCtx *mctx)
{
    auto *c = x_New<XMLCfg_CacheT>(mctx);
    c->docBufferSize = x_Unsigned("DOCBUFFERSIZE", 8192);
    return c;
}

XMLCfg_SearchKeyT *XMLCfg_Process_SearchKey(wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SearchKeyT>(mctx);
    const uint32_t v[5] = {1, 86400, 50, 5, 75};
    memcpy(s->values, v, sizeof v);
    return s;
}

XMLCfg_MiscT *XMLCfg_Process_Miscellaneous(wxmmCtx *mctx)
{
    auto *m = x_New<XMLCfg_MiscT>(mctx);
    m->osRequestLimit = x_Unsigned("OSREQUESTLIMIT", 30);
    m->osQueueLimit = x_Unsigned("OSQUEUELIMIT", 30);
    m->statsTimerInterval = x_Unsigned("STATSTIMERINTERVAL", 100000);
    m->errorLogCacheBufferSize = x_Unsigned("ERRORLOGCACHEBUFFERSIZE", 20480);
    m->arcadyValidationCaching = x_YesNo("ARCADYVALIDATIONCACHING", "NO");
    m->xTavrinExpiresHeader = x_YesNo("XTAVRINEXPIRESHEADER", "NO");
    m->clusterIgnoreChecksum = x_YesNo("CLUSTER_IGNORE_CHECKSUM", "NO");
    m->accessLogIgnorePeerRequest = x_YesNo("ACCESSLOGIGNOREPEERREQUEST", "YES");
    m->passThruIfModifiedSince = x_YesNo("PASSTHRU_IFMODIFIEDSINCE", "YES");
    m->shutdownTimeout = x_Unsigned("SHUTDOWNTIMEOUT", 15);
    m->maxUriSize = x_Unsigned("MAXURISIZE", 3072);
    m->clientCertChainHeader = x_YesNo("CLIENTCERTCHAINHEADER", "YES");
    m->memoryCostPerRequest = x_Unsigned("MEMORYCOSTPERREQUEST", 49152);
    m->cpuTimers = x_YesNo("CPUTIMERS", "NO");
    if (const char *bug = XMLCfg_TweakGetValue("IEHOSTHEADERBUG")) {
        // Every piece between commas is an entry, empty ones included.
        int32_t n = 1;
        for (const char *p = bug; *p; ++p) n += *p == ',';
        m->ieHostHeaderBug = static_cast<char **>(
            x_Calloc(mctx, n, sizeof(char *)));
        const char *start = bug;
        for (int32_t i = 0; i < n; ++i) {
            const char *end = strchr(start, ',');
            const size_t len = end ? static_cast<size_t>(end - start) : strlen(start);
            char *item = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
            memcpy(item, start, len);
            item[len] = '\0';
            m->ieHostHeaderBug[i] = item;
            start = end ? end + 1 : start + len;
        }
        m->ieHostHeaderBugCount = n;
    }
    m->httpClientClZeroFix = x_YesNo("HTTPCLIENTCLZEROFIX", "NO");
    m->pdDbgCPathName = x_Text("PDDBGCPATHNAME");
    m->memLogRows = x_Unsigned("MEMLOGROWS", 0);
    m->debugMessageId = x_Unsigned("DEBUGMESSAGEID", 0);
    const char *mode = XMLCfg_TweakGetValue("STATSMGRLOGMODE");
    m->statsMgrLogMode = 0;
    if (mode && strcmp(mode, "OUTPUT") == 0) m->statsMgrLogMode = 1;
    else if (mode && strcmp(mode, "INPUT") == 0) m->statsMgrLogMode = 2;
    m->statsMgrLogInterval = m->statsMgrLogMode == 1 ? x_Unsigned("STATSMGRLOGINTERVAL", 5) : 0;
    m->statsMgrTiledOutput = x_YesNo("STATSMGRTILEDOUTPUT", "YES");
    m->statsMgrStallMsgs = x_Unsigned("STATSMGRSTALLMSGS", 80);
    m->statsMgrActiveMsgs = x_Unsigned("STATSMGRACTIVEMSGS", 256);
    m->osThrottling = x_YesNo("OSTHROTTLING", "YES");
    m->osThrottleLimit = static_cast<uint64_t>(x_Unsigned("OSTHROTTLELIMIT_KB", 0)) * 1024u;
    m->numCompressionContext = x_Unsigned("NUMCOMPRESSIONCONTEXT", 10);
    m->kibaGit = x_YesNo("KIBA_GIT", "NO");
    m->builtinPingUrl = x_TextOr("BUILTINPINGURL", "/_tavrin_http_server_marlpost_static_.html");
    m->enableTimestampEventLogging = x_YesNo("ENABLETIMESTAMPEVENTLOGGING", "NO");
    return m;
}

XMLCfg_ArcadyT *XMLCfg_Process_Arcady(wxmmCtx *mctx)
{
    auto *a = x_New<XMLCfg_ArcadyT>(mctx);
    a->arcadyOn = x_YesNo("ARCADY_ON", "NO");
    return a;
}

XMLCfg_GelkPerfToolT *XMLCfg_Process_GelkPerfTool(wxmmCtx *mctx)
{
    auto *g = x_New<XMLCfg_GelkPerfToolT>(mctx);
    g->fileName = x_Text("GELKPERFFILE");
    if (!g->fileName) {
        char *files = x_Compose(mctx, x_Home(), "files");
        g->fileName = x_Compose(mctx, files, "tavrin_smp_vindler_include.html");
        wxmmFreeF(files, WXMM_COMMENT);
    }
    return g;
}

XMLCfg_PPCT *XMLCfg_Process_PPC(wxmmCtx *mctx)
{
    auto *p = x_New<XMLCfg_PPCT>(mctx);
    p->varSize = x_Unsigned("PPCVARSIZE", 64);
    p->includeMaxDepth = x_Unsigned("INCLUDEMAXDEPTH", 10);
    p->stackSize = x_Unsigned("STACKSIZE", 24);
    p->treeFrameArraySize = x_Unsigned("TREEFRAMEARRAYSIZE", 72);
    p->environmentHashSize = x_Unsigned("ENVIRONMENTHASHTABLESIZE", 251);
    p->enableInternalRedirect = x_YesNo("ENABLEINTERNALREDIRECT", "YES");
    p->useTemplateAsReferer = x_YesNo("USETEMPLATEASREFERER", "NO");
    p->maxParallelPoolSize = x_Unsigned("MAXPARALLELPOOLSIZE", 20);
    return p;
}

XMLCfg_EnvT *XMLCfg_Process_ENV(wxmmCtx *mctx)
{
    auto *e = x_New<XMLCfg_EnvT>(mctx);
    e->perl = x_Text("PERL");
    e->perlHome = x_Text("PERLHOME");
    e->perl5Lib = x_Text("PERL5LIB");
    return e;
}

XMLCfg_KeyServerLoginT *XMLCfg_Process_WtiKeyServerLogin(wxmmCtx *mctx)
{
    return x_New<XMLCfg_KeyServerLoginT>(mctx);
}

XMLCfg_DirMappingT *XMLCfg_Process_DirMapping(wxmmCtx *mctx)
{
    auto *d = x_New<XMLCfg_DirMappingT>(mctx);
    d->physical = x_Text("MAPPING_PHYSICAL");
    if (!d->physical) {
        // The installation keeps the administration documents in the
        // product home itself, beside the server's own folder.
        const char *home = Env_GetTavrinHome();
        char *docs = x_Compose(mctx, home ? home : "", "docs");
        d->physical = x_Compose(mctx, docs, "");
        wxmmFreeF(docs, WXMM_COMMENT);
    }
    d->virtualPath = x_TextOr("MAPPING_VIRTUAL", "/");
    const char *type = XMLCfg_TweakGetValue("MAPPING_TYPE");
    d->mappingType = !type || strcmp(type, "NORMAL") == 0 ? 0 : 1;
    d->recursive = x_YesNo("MAPPING_RECURSIVE", "YES");
    return d;
}

XMLCfg_ServerT *XMLCfg_Process_Server(wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_ServerT>(mctx);
    s->initialFile = x_TextOr("INITIALFILE", "index.html");
    s->defaultMimeType = x_TextOr("DEFAULTMIMETYPE", "text/html");
    s->defaultCharset = x_TextOr("DEFAULTCHARSET", "iso-8859-1");
    s->preferredLanguage = x_TextOr("PREFERREDLANGUAGE", "en");
    s->useDirIndexing = x_YesNo("USEDIRINDEXING", "NO");
    s->cgiTimeout = x_Unsigned("CGITIMEOUT", 900);
    s->fileCaching = x_YesNo("FILECACHING", "YES");
    s->rescanInterval = x_Unsigned("RESCANINTERVAL", 0);
    s->maxCachedFileSize = x_Unsigned("MAXCACHEDFILESIZE", 100000);
    s->maxFileCacheSize = x_Unsigned("MAXFILECACHESIZE", 10485760);
    s->numFilesToScan = x_Unsigned("NUMFILESTOSCAN", 256);
    return s;
}

char *XMLCfg_Process_MimeExt(wxmmCtx *mctx, const char *extension)
{
    return wxstrzCopyToMemctxF(mctx, extension);
}

// A pid-file path: the setting, or the temporary directory's default
// (the directory looked up once, when first needed).
char *x_PidPath(wxmmCtx *mctx, const char *name, const char *file, const char **tempDir)
{
    const char *v = XMLCfg_TweakGetValue(name);
    if (v && *v) return const_cast<char *>(v);
    if (!*tempDir) {
        const char *t = Env_GetInstanceTempDir();
        *tempDir = t && *t ? t : x_Home();
    }
    return x_Compose(mctx, *tempDir, file);
}

XMLCfg_AdminNetInfoT *XMLCfg_Process_NetInfo(wxmmCtx *mctx)
{
    auto *n = x_New<XMLCfg_AdminNetInfoT>(mctx);
    n->maxConnectCount = x_Unsigned("MAXCONNECTCOUNT", 5000);
    const char *dns = XMLCfg_TweakGetValue("DNSRESOLUTION");
    n->dnsResolution = !dns || strcmp(dns, "NEVER") == 0 ? 0 : strcmp(dns, "ALWAYS") == 0 ? 1 : 2;
    const char *tempDir = nullptr;
    n->serverPid = x_PidPath(mctx, "SERVERPID", "marlpost.pid", &tempDir);
    n->adminServerPid = x_PidPath(mctx, "ADMINSERVERPID", "marlpostadmin.pid", &tempDir);
    n->watchdogPid = x_PidPath(mctx, "WATCHDOGPID", "marlpostmon.pid", &tempDir);
    return n;
}

// The media types of the document server; no setting changes them.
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
}  // namespace

XMLCfg_InternalT *XMLCfg_Process_QuenvarInternal(wxmmCtx *mctx)
{
    auto *in = x_New<XMLCfg_InternalT>(mctx);
    in->heuristics = XMLCfg_Process_HeuristicsInternal(mctx);
    in->cache = XMLCfg_Process_Cache(mctx);
    in->searchKey = XMLCfg_Process_SearchKey(mctx);
    in->misc = XMLCfg_Process_Miscellaneous(mctx);
    in->arcady = XMLCfg_Process_Arcady(mctx);
    in->gelkPerfTool = XMLCfg_Process_GelkPerfTool(mctx);
    in->ppc = XMLCfg_Process_PPC(mctx);
    in->env = XMLCfg_Process_ENV(mctx);
    in->keyServerLogin = XMLCfg_Process_WtiKeyServerLogin(mctx);
    return in;
}

namespace {
// The listener's directory mappings: the one mapping of the settings.
XMLCfg_DirMappingT **XMLCfg_Process_DirMaps(wxmmCtx *mctx, uint32_t *count)
{
    auto **maps = static_cast<XMLCfg_DirMappingT **>(x_Calloc(mctx, 1, sizeof(void *)));
    maps[0] = XMLCfg_Process_DirMapping(mctx);
    *count = 1;
    return maps;
}
}  // namespace

XMLCfg_AdminListenerT *XMLCfg_Process_Listener(wxmmCtx *mctx)
{
    auto *l = x_New<XMLCfg_AdminListenerT>(mctx);
    l->dirMappings = XMLCfg_Process_DirMaps(mctx, &l->numDirMappings);
    l->server = XMLCfg_Process_Server(mctx);
    const int32_t rows = static_cast<int32_t>(sizeof kBuiltinMimeTypes / sizeof kBuiltinMimeTypes[0]);
    l->mimeTypes = static_cast<XMLCfg_MimeTypeT **>(x_Calloc(mctx, rows, sizeof(void *)));
    for (int32_t i = 0; i < rows; ++i) {
        auto *m = x_New<XMLCfg_MimeTypeT>(mctx);
        m->type = wxstrzCopyToMemctxF(mctx, kBuiltinMimeTypes[i].type);
        m->extensions = static_cast<char **>(x_Calloc(mctx, 3, sizeof(char *)));
        for (const char *ext : kBuiltinMimeTypes[i].extensions)
            if (ext) m->extensions[m->numExtensions++] = XMLCfg_Process_MimeExt(mctx, ext);
        l->mimeTypes[i] = m;
    }
    l->numMimeTypes = static_cast<uint32_t>(rows);
    l->netInfo = XMLCfg_Process_NetInfo(mctx);
    return l;
}

namespace {
uint32_t x_Range(const char *name, uint32_t dflt, uint32_t lo, uint32_t hi)
{
    const uint32_t v = x_Unsigned(name, dflt);
    if (v >= lo && v <= hi) return v;
    XMLCfg_TweakSetInvalidValue(name);
    return dflt;
}

// Rounded up to a power of two; a value with none in 32 bits (0, or above
// 2^31) is unusable.
uint32_t x_Pow2(const char *name, uint32_t dflt)
{
    const uint32_t v = x_Unsigned(name, dflt);
    if (v != 0 && v <= 0x80000000u) return Util_PowerOf2(v);
    XMLCfg_TweakSetInvalidValue(name);
    return dflt;
}
}  // namespace

void XMLCfg_Process_MemMgr(void)
{
    wxmmCfgT &m = ::wxmmCfg_wxmmg;
    // The administration server writes no allocation trace.
    m.enableDebugTrace = 0;
    m.scrubMemoryOnFree = x_YesNo("SCRUBMEMORYONFREE", "NO");
    m.pctCacheSizeActionLimit = x_Range("PCTCACHESIZEACTIONLIMIT", 95, 0, 100);
    m.pctMaxConnectionsPreallocated = x_Range("PCTMAXCONNECTIONSPREALLOCATED", 60, 0, 100);
    m.connectionPoolCtxSegSize = x_Pow2("CONNECTIONPOOLCTXSEGSIZE", 16384);
    m.requestPoolCtxSegSize = x_Pow2("REQUESTPOOLCTXSEGSIZE", 16384);
    m.freeQueMaxSize = x_Pow2("FREEQUEMAXSIZE", 65536);
    m.popQueDocBufferInitCnt = x_Unsigned("POPQUEDOCBUFFERINITCNT", 512);
    m.popQueDocBufferIncrCnt = x_Unsigned("POPQUEDOCBUFFERINCRCNT", 128);
    m.popQueMallocIncrCnt = x_Unsigned("POPQUEMALLOCINCRCNT", 32);
    m.popQueMallocMinBlkSize = x_Pow2("POPQUEMALLOCMINBLKSIZE", 8192);
    m.popQueMallocMaxBlkSize = x_Pow2("POPQUEMALLOCMAXBLKSIZE", 4194304);
    m.popQueCoalesceDiffCnt = x_Range("POPQUECOALESCEDIFFCNT", 16, 2, 128);
    m.popQueSplitMaxCnt = x_Range("POPQUESPLITMAXCNT", 4, 2, 128);
    m.popQueGCMinQualBlkCnt = x_Range("POPQUEGCMINQUALBLKCNT", 4, 2, 128);
}

int XMLCfg_ProcessHiddenConfig(wxmmCtx *mctx, XMLCfg_GlobalCfgT *rec)
{
    XMLCfg_Process_MemMgr();
    rec->internal = marlposta::XMLCfg_Process_QuenvarInternal(mctx);
    rec->listenerSettings = marlposta::XMLCfg_Process_Listener(mctx);
    return 1;
}

}  // namespace marlposta
