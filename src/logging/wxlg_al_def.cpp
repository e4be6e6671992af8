// Access-log definitions: the field identifiers, the parse of a field
// list, the in-memory log of one ACCESSLOG element (with its ".fragment"
// twin), and the tables that tell for every site which logs take its
// requests and its fragment requests.
#include "wxlg.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

// Turns configured access logs into in-memory logs and works out which logs record each site's
// requests. CreateLogFileInfo parses the field list, derives the longest line from it, sizes the
// ring buffer to match and then starts the flush fiber, doing the same for a fragment twin.
// wxlgtblInit gives every enabled log a column, with a twin's column right behind its main log's,
// and fills two tables of one row per site. wxlgtblGetAccessLogIndex later copies one row into a
// request's set, so the tables have to be built before requests can be logged.
const char *const g_paszLogFieldIdent[LOGFLD_COUNT] = {
    "clf-date", "x-clf-date", "x-auth-id", "c-auth-id", "x-log-id", "bytes", "cs-bytes", "date",
    "x-date-start", "x-date-end", "time", "time-taken", "time-start", "x-time-start", "time-end",
    "x-time-end", "time-os-start", "time-os-end", "r-time-taken", "x-time-delay", "c-ip", "s-ip", "c-dns",
    "s-dns", "sc-status", "sc-comment", "cs-method", "cs-uri", "cs-uri-stem", "cs-uri-query", "r-ip", "r-dns",
    "cached", "x-cache", "x-cache-detail", "x-cache-key", "x-os-name", "x-cluster", "x-real-req",
    "x-req-type", "rs-status", "rs-comment", "sr-method", "sr-uri", "sr-uri-stem", "sr-uri-query",
    "x-protocol", "x-req-line", "req-line", "x-ecid", "x-os-timeout", "x-esi-info", "x-glcookie-set",
    "x-conn-abrt", "x-time-handshake", "x-time-reqrecvlatency", "x-time-reqsendlatency",
    "x-time-resprecvlatency", "x-time-respsendlatency", "x-time-reqblocked", "x-time-reqqueued", ""};
// A field's kind is its index in this array, and x_Allowance and the x_Has calls use those indexes
// as bare numbers (49 is "x-ecid"). Inserting a name in the middle shifts them all, so those
// numbers have to move with it. The empty last entry is counted in the 62.
static_assert(sizeof g_paszLogFieldIdent / sizeof g_paszLogFieldIdent[0] == 62, "62 field identifiers");

// The number of table columns, not of configured elements: a log with a fragment twin counts as
// two. wxlgtblInit adds to this value, so it relies on finding zero here.
uint32_t  numEnabledAccessLogs = 0;
// Indexed by row and then column. Row 0 stands for no configured site, and the site at index s has
// row s + 1.
uint8_t **siteAccessLogTable = nullptr;
uint8_t **fragmentSiteAccessLogTable = nullptr;

namespace {
// Folds ASCII letters only, so the locale has no influence. The last comparison demands that both
// strings end together: "time" against "time-taken" stops at the end of the first and is unequal.
int x_CaseEq(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (ca != cb) return 0;
    }
    return *a == *b;
}

char *x_CopyLifetime(const char *p, size_t n)
{
    char *c = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr,
                                              WXMM_COMMENT));
    memcpy(c, p, n);
    c[n] = '\0';
    return c;
}

// Shared parameter of all fields that take none. CreateLogFileInfo compares against its address to
// tell it from an allocated copy, so it must not be freed or replaced by another empty string.
char g_emptyParam[1] = "";

// The allowance of one field in the longest line; h is the single-header
// size (8190 when not configured), u the URI size.
uint32_t x_Allowance(uint32_t kind, uint32_t h, uint32_t u)
{
    // The cases are indexes into g_paszLogFieldIdent, while 62 to 65 lie beyond its last index. A
    // new field without a case of its own falls to the default of 24.
    switch (kind) {
    case 0: case 1: case 12: case 14: case 16: case 17: case 26: return 24;
    case 2: case 3: case 36: return h;
    case 35: case 47: case 48: case 49: case 62: case 63: case 64: case 65: return h + 2;
    case 27: case 28: case 29: return u;
    case 34: return 47;
    case 21: case 30: return 22;
    case 20: return 16;
    case 5: case 6: case 7: case 8: case 10: case 11: case 18: case 19: case 24: return 12;
    case 46: return 7;
    case 4: case 22: case 23: case 25: case 31: case 32: case 33: case 37: case 38: case 40: case 41: case 42:
    case 43: case 45: return 1;
    // These write values too (the ESI information, the start and end
    // times, the one-letter flags, the durations): each gets the room of
    // what it writes, so that a full line is never cut short.
    case 51: return h + 2;
    case 9: case 13: case 15: case 39: case 44: case 50: case 52: case 53: return 24;
    default: return 24;   // the durations 54 to 60
    }
}

uint32_t x_HeaderSize(void)
{
    uint32_t h = globalCfg.security ? globalCfg.security->maxSingleHeaderSize : 0;
    return h ? h : 8190;
}

uint32_t x_UriSize(void)
{
    int32_t u = (globalCfg.internal && globalCfg.internal->misc) ? globalCfg.internal->misc->maxUriSize : 0;
    return u > 0 ? static_cast<uint32_t>(u) : 3072;
}

// Needs log->lineSize to be set already, since the ring's capacity is twice the larger of buffer
// size and line size. Each call allocates a new ring.
void x_InitBuffer(LogFileInfo *log)
{
    const XMLCfg_AccessLogDirT *d = globalCfg.accessLogDir;
    uint32_t size = d ? d->bufferSize : 2048;
    uint64_t interval = d ? d->flushInterval : 10;
    if (interval > 86400) interval = 86400;
    wxlgInitLogBuffer(&log->logBuf, size, log->lineSize, static_cast<uint32_t>(interval));
    // Disabling sets the flush threshold to 0. The buffered byte count can't be below that, so
    // every line makes a flush due at once.
    if (d && !d->bufferEnabled) wxlgDisableBuffer(&log->logBuf);
}

int x_Has(const LogFileInfo *log, uint32_t kind)
{
    for (uint32_t i = 0; i < log->numFields; ++i)
        if (log->fields[i].kind == kind) return 1;
    return 0;
}
}  // namespace

// Returns 1 with the field filled in, or 0 with the field untouched, which the clean-up in
// CreateLogFileInfo relies on. Plain names match in either case, but the prefixes with a
// parenthesis must be in lower case. "cs(User-Agent)" gives LOGFLD_CS_HDR, the parameter
// "User-Agent" and paramLen 10.
int Log_CheckLogFieldSyntax(const char *name, LogFieldInfo *field)
{
    if (!name || !field) return 0;
    size_t n = strlen(name);
    uint32_t kind = 0;
    size_t start = 0;
    // Five characters is the shortest form with a parameter, as in "cs(a)". "cs()" has four, drops
    // to the plain names and is refused there.
    if (n >= 5 && strncmp(name, "cs(", 3) == 0) {
        kind = LOGFLD_CS_HDR;
        start = 3;
    } else if (n >= 5 && strncmp(name, "sc(", 3) == 0) {
        kind = LOGFLD_SC_HDR;
        start = 3;
    } else if (n >= 11 && strncmp(name, "x-cookie(", 9) == 0) {
        kind = LOGFLD_COOKIE;
        start = 9;
    } else if (n >= 11 && strncmp(name, "x-post-params(", 14) == 0) {
        kind = LOGFLD_POST_PARAM;
        start = 14;
    } else {
        // Stops one short of the count to leave out the empty last identifier, which would
        // otherwise match an empty name.
        for (uint32_t i = 0; i < LOGFLD_COUNT - 1; ++i) {
            if (x_CaseEq(name, g_paszLogFieldIdent[i])) {
                field->kind = i;
                field->param = g_emptyParam;
                field->paramLen = 0;
                field->headerType = 0;
                return 1;
            }
        }
        return 0;
    }
    const char *close = strchr(name + start, ')');
    if (!close) return 0;
    size_t plen = static_cast<size_t>(close - (name + start));
    field->kind = kind;
    field->param = x_CopyLifetime(name + start, plen);
    field->paramLen = static_cast<uint32_t>(plen);
    wxtx paramText = {field->paramLen, field->param};
    // Only request and response headers have a type to look up; cookies and post parameters get 0.
    field->headerType = (kind == LOGFLD_CS_HDR || kind == LOGFLD_SC_HDR) ? wxhthdrNameToType(&paramText) : 0;
    return 1;
}

int wxlgIsTavrinECIDInAccessLog(const LogFileInfo *log) { return log && x_Has(log, 49) ? 1 : 0; }

// Wider than the test for "x-ecid" alone: a cs() field that names one of the two ECID headers
// counts too, while an sc() field does not.
int wxlgAccessLogReadsEcidHeader(const LogFileInfo *log)
{
    if (!log) return 0;
    if (x_Has(log, 49)) return 1;
    for (uint32_t i = 0; i < log->numFields; ++i) {
        const LogFieldInfo &f = log->fields[i];
        if (f.kind == LOGFLD_CS_HDR && (f.headerType == wxhtH_TavrinECID || f.headerType == wxhtH_ECIDContext)) return 1;
    }
    return 0;
}

// All or nothing: one bad field frees everything allocated so far and returns null. The twin
// pointer is cleared first, so the caller finds null there on each failing path.
LogFileInfo *CreateLogFileInfo(XMLCfg_AccessLogT *cfg, LogFileInfo **twin)
{
    if (twin) *twin = nullptr;
    if (!cfg || !cfg->fileName || !cfg->format) return nullptr;
    LogFileInfo *log = static_cast<LogFileInfo *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(LogFileInfo), &initValZero_wxmmg, WXMM_COMMENT));
    log->fileName = x_CopyLifetime(cfg->fileName, strlen(cfg->fileName));
    log->accessLog = cfg;
    log->separator = cfg->format->tabSeparator ? '\t' : ' ';
    // No tm_yday equals -1, so the first day comparison in wxlgAccessRollover sees a change unless
    // a directive block has set the day before.
    log->lastDirectiveDay = -1;

    const XMLCfg_XLFFormatT *fmt = cfg->format;
    uint32_t nf = fmt->numFields > 0 ? static_cast<uint32_t>(fmt->numFields) : 0;
    if (nf) {
        log->fields = static_cast<LogFieldInfo *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(nf * sizeof(LogFieldInfo)), &initValZero_wxmmg, WXMM_COMMENT));
    }
    for (uint32_t i = 0; i < nf; ++i) {
        const char *fname = fmt->fields[i].name ? fmt->fields[i].name : "";
        if (!*fname || !Log_CheckLogFieldSyntax(fname, &log->fields[i])) {
            wxlgReport_Inform(13213, wxlgModLogging, wxlgSevAlert, fname);
            // Only the fields before i can own a parameter, because a failed parse leaves its
            // field as it was.
            for (uint32_t k = 0; k < i; ++k)
                if (log->fields[k].param && log->fields[k].param != g_emptyParam) wxmmFreeF(log->fields[k].param, WXMM_COMMENT);
            wxmmFreeF(log->fields, WXMM_COMMENT);
            wxmmFreeF(log->fileName, WXMM_COMMENT);
            wxmmFreeF(log, WXMM_COMMENT);
            return nullptr;
        }
    }
    log->numFields = nf;

    uint32_t h = x_HeaderSize(), u = x_UriSize();
    if (nf == 0) {
        log->lineSize = 255;
    } else {
        // The base of 256 plus one separator between neighbouring fields. For "c-ip sc-status"
        // that is 256 + 1 + 16 + 12 = 285.
        uint64_t size = 256 + (nf - 1);
        for (uint32_t i = 0; i < nf; ++i) size += x_Allowance(log->fields[i].kind, h, u);
        // Twice this limit is 0x7fe00000, which still fits under the ring's own cap of 0x7ff00000,
        // so the ring can hold two of the longest lines.
        if (size > 0x3ff00000ull) size = 0x3ff00000ull;
        log->lineSize = static_cast<uint32_t>(size);
    }
    log->needStartTm = x_Has(log, 8) || x_Has(log, 12) || x_Has(log, 13);
    log->needOsStartTm = x_Has(log, 16);
    log->needOsEndTm = x_Has(log, 17);
    x_InitBuffer(log);

    LogFileInfo *frag = nullptr;
    if (cfg->logFragmentRequest) {
        frag = static_cast<LogFileInfo *>(wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(LogFileInfo), nullptr, WXMM_COMMENT));
        // A shallow copy: the twin shares the field array, its parameters and the configuration
        // with the main log, so these can't be freed through both. File name and ring must be its
        // own and are replaced below; with the copied ring both logs would write into the same
        // memory.
        memcpy(frag, log, sizeof *frag);
        log->hasFragmentLog = 1;
        size_t fl = strlen(cfg->fileName);
        frag->fileName = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(fl + 10), nullptr,
                                                         WXMM_COMMENT));
        memcpy(frag->fileName, cfg->fileName, fl);
        memcpy(frag->fileName + fl, ".fragment", 10);
        frag->hasFragmentLog = 0;
        x_InitBuffer(frag);
    }
    // The fibers start last because wxlgInitLogBuffer clears the whole buffer record, including
    // the flushFiber pointer set here.
    wxlgStartFlushFiber(log);
    if (frag) wxlgStartFlushFiber(frag);
    if (twin) *twin = frag;
    return log;
}

// Counts the columns first and fills them in a second walk, which must visit the same logs in the
// same order. With global logs A (with fragments) and B and site 0 owning C, the columns are A 0,
// its twin 1, B 2 and C 3. Row 0 is then 1,0,1,0 and row 1 is 0,0,0,1.
int wxlgtblInit(void)
{
    int32_t nSites = globalCfg.numSites > 0 ? globalCfg.numSites : 0;
    XMLCfg_AccessLogT **glob = globalCfg.accessLogs;
    int32_t nGlob = glob ? globalCfg.numAccessLogs : 0;

    for (int32_t i = 0; i < nGlob; ++i)
        if (glob[i] && glob[i]->enabled) numEnabledAccessLogs += glob[i]->logFragmentRequest ? 2 : 1;
    for (int32_t s = 0; s < nSites; ++s) {
        XMLCfg_SiteCfgT *site = globalCfg.siteCfgs ? globalCfg.siteCfgs[s] : nullptr;
        if (!site) continue;
        for (uint32_t i = 0; i < site->numAccessLogs; ++i)
            if (site->accessLogs[i] && site->accessLogs[i]->enabled)
                numEnabledAccessLogs += site->accessLogs[i]->logFragmentRequest ? 2 : 1;
    }

    uint32_t rows = static_cast<uint32_t>(nSites) + 1;
    uint32_t width = numEnabledAccessLogs ? numEnabledAccessLogs : 1;
    uint8_t *marked = static_cast<uint8_t *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(rows), &initValZero_wxmmg, WXMM_COMMENT));
    for (int32_t s = 0; s < nSites; ++s) {
        XMLCfg_SiteCfgT *site = globalCfg.siteCfgs ? globalCfg.siteCfgs[s] : nullptr;
        // A site that lists any access log of its own drops the global ones, even if every log it
        // lists is disabled.
        if (site && site->numAccessLogs > 0) marked[s + 1] = 1;
    }
    siteAccessLogTable = static_cast<uint8_t **>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(rows * sizeof(uint8_t *)), nullptr, WXMM_COMMENT));
    fragmentSiteAccessLogTable = static_cast<uint8_t **>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(rows * sizeof(uint8_t *)), nullptr, WXMM_COMMENT));
    for (uint32_t r = 0; r < rows; ++r) {
        siteAccessLogTable[r] = static_cast<uint8_t *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(width), &initValZero_wxmmg, WXMM_COMMENT));
        fragmentSiteAccessLogTable[r] = static_cast<uint8_t *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(width), &initValZero_wxmmg, WXMM_COMMENT));
    }

    uint32_t p = 0;
    for (int32_t i = 0; i < nGlob; ++i) {
        XMLCfg_AccessLogT *a = glob[i];
        if (!a || !a->enabled) continue;
        for (uint32_t r = 0; r < rows; ++r) {
            if (r != 0 && marked[r]) continue;
            siteAccessLogTable[r][p] = 1;
            if (a->logFragmentRequest) fragmentSiteAccessLogTable[r][p + 1] = 1;
        }
        p += a->logFragmentRequest ? 2 : 1;
    }
    for (int32_t s = 0; s < nSites; ++s) {
        XMLCfg_SiteCfgT *site = globalCfg.siteCfgs ? globalCfg.siteCfgs[s] : nullptr;
        if (!site) continue;
        uint32_t row = static_cast<uint32_t>(s) + 1;
        for (uint32_t i = 0; i < site->numAccessLogs; ++i) {
            XMLCfg_AccessLogT *a = site->accessLogs[i];
            if (!a || !a->enabled) continue;
            siteAccessLogTable[row][p] = 1;
            if (a->logFragmentRequest) fragmentSiteAccessLogTable[row][p + 1] = 1;
            p += a->logFragmentRequest ? 2 : 1;
        }
    }
    wxmmFreeF(marked, WXMM_COMMENT);
    return 0;
}

// The return value is 0 on every path; the answer is in set->pSet, one byte per column. The site
// argument is a table row, so 0 means no configured site.
int wxlgtblGetAccessLogIndex(wxlgLogSetT *set, uint32_t site, wxmmCtx *reqCtx, int clientRequest)
{
    if (!set) return 0;
    uint8_t **table = clientRequest ? siteAccessLogTable : fragmentSiteAccessLogTable;
    uint32_t rows = static_cast<uint32_t>(globalCfg.numSites > 0 ? globalCfg.numSites : 0) + 1;
    uint32_t n = numEnabledAccessLogs;
    if (n > 1) {
        set->pSet = static_cast<uint8_t *>(wxmmMallocF(reqCtx ? reqCtx : pDefaultCtx_wxmmg, static_cast<int32_t>(n),
                                                       &initValZero_wxmmg, WXMM_COMMENT));
    } else {
        set->inlineSet = 0;
        // With one column at most the set points into itself and needs no allocation. Copying the
        // structure afterwards would leave pSet aimed at the original.
        set->pSet = &set->inlineSet;
    }
    // A site number outside the table (none configured after a reread)
    // takes no log rather than reading past the table.
    if (!table || site >= rows || n == 0) return 0;
    memcpy(set->pSet, table[site], n);
    return 0;
}
