// The cache-contents dump, "/cache_dump": every listable cached version
// and every non-cacheable entry as one line of marlpost_contents.txt.
//
// The directory is the administrator's choice on the export screen
// ("/cache_dump?<dir>"); the command always needs the administrator's
// credentials.  The file goes only into a directory that exists and is
// the log directory or lies below it (a relative one is taken under the
// log directory and may not climb out of it with ".."), is opened without following a link at its name, created
// 0600 and written as the server's own user.  The cache is walked one
// slice at a time on the request's fiber, and each slice's lines are
// written before the next slice is read, so a large cache is never
// gathered whole in memory.  Keys are shown as the logs show them: a POST
// body as "..." unless POST-body logging is on, cookie and session values
// as "***".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

const char kFileName[] = "marlpost_contents.txt";
constexpr uint32_t kSliceBuckets = 1000;

enum : int32_t { x_StOpen = 0, x_StCached = 4, x_StNonCacheable = 5, x_StFailed = 7, x_StDone = 8 };

struct x_DumpT {
    wxmmCtx     *memCtx;
    wxstXmlReqT *xreq;
    int          fd;
    char        *path;
    char        *buf;       // the lines of the current slice
    uint32_t     len;
    uint32_t     cap;
    uint64_t     pos;
    int          failed;
};

void x_Reserve(x_DumpT *d, uint32_t more)
{
    if (d->len + more + 1 <= d->cap) return;
    uint64_t cap = d->cap ? d->cap : 8192;
    while (cap < uint64_t{d->len} + more + 1) cap *= 2;
    char *n = static_cast<char *>(wxmmMallocF(d->memCtx, wxmmRequestLen(cap), nullptr, WXMM_COMMENT));
    if (d->len) memcpy(n, d->buf, d->len);
    if (d->buf) wxmmFreeF(d->buf, WXMM_COMMENT);
    d->buf = n;
    d->cap = static_cast<uint32_t>(cap);
}

void x_Put(x_DumpT *d, const char *text, uint32_t n)
{
    x_Reserve(d, n);
    memcpy(d->buf + d->len, text, n);
    d->len += n;
    d->buf[d->len] = '\0';
}

void x_PutZ(x_DumpT *d, const char *text) { x_Put(d, text, static_cast<uint32_t>(strlen(text))); }

// The slice's lines to the file; a write that is cut short goes on from
// where it stopped.
bool x_Flush(x_DumpT *d)
{
    uint32_t off = 0;
    while (off < d->len) {
        const ssize_t n = write(d->fd, d->buf + off, d->len - off);
        if (n > 0) {
            off += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            d->len = 0;
            return false;
        }
    }
    d->len = 0;
    return true;
}

// The key as the logs show it, with the values after the first ';' (the
// key's multi-version part: sessions, cookies, headers) masked.
void x_PutKey(x_DumpT *d, const wxtx *key)
{
    if (!key || !key->ptr || !key->len) return;
    const char *semi = static_cast<const char *>(memchr(key->ptr, ';', key->len));
    const uint32_t head = semi ? static_cast<uint32_t>(semi - key->ptr) : key->len;
    x_Put(d, key->ptr, head);
    if (!semi) return;
    const wxtx rest{key->len - head, key->ptr + head};
    x_Reserve(d, rest.len * 2 + 8);
    d->len += wxsurlMaskedText(&rest, 0, d->buf + d->len, d->cap - d->len);
}

void x_Close(x_DumpT *d)
{
    if (d->fd >= 0) close(d->fd);
    d->fd = -1;
}

void x_Fail(x_DumpT *d)
{
    wxlgReport_Inform(11502, wxlgModStats, wxlgSevError, d->path);
    char text[4096];
    snprintf(text, sizeof text, "Error opening or writing to %s.", d->path);
    const size_t n = strlen(text);
    d->xreq->answer = static_cast<char *>(wxmmMallocF(d->xreq->memCtx, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    memcpy(d->xreq->answer, text, n + 1);
}

void x_Free(x_DumpT *d)
{
    x_Close(d);
    if (d->xreq && d->xreq->work == d) {
        d->xreq->work = nullptr;
        d->xreq->workKind = 0;
    }
    wxmmFreeCtxF(d->memCtx, 0, WXMM_COMMENT);
}

int x_HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 when the existing directory is the log directory or lies below it,
// both with their links resolved.
int x_UnderLogs(const char *dir, const char *logs)
{
    char real[PATH_MAX], base[PATH_MAX];
    if (!realpath(dir, real) || !realpath(logs, base)) return 0;
    const size_t n = strlen(base);
    if (strncmp(real, base, n) != 0) return 0;
    return real[n] == '\0' || real[n] == '/' || (n == 1 && base[0] == '/');
}

// The directory of the command: the text after '?', percent-decoded.
// Empty: the log directory.  Null when the text may not be used.
char *x_Directory(wxmmCtx *mc, const char *uri, uint32_t len)
{
    const char *q = static_cast<const char *>(memchr(uri, '?', len));
    const char *logs = Env_GetQuenvarLogsDir();
    if (!logs) logs = ".";
    const uint32_t qn = q ? static_cast<uint32_t>(uri + len - q - 1) : 0;
    char *dir = static_cast<char *>(wxmmMallocF(mc, wxmmRequestLen(uint64_t{qn} + strlen(logs) + 2), nullptr, WXMM_COMMENT));
    uint32_t o = 0;
    for (uint32_t i = 0; i < qn; ++i) {
        char c = q[1 + i];
        if (c == '%' && i + 2 < qn && x_HexDigit(q[2 + i]) >= 0 && x_HexDigit(q[3 + i]) >= 0) {
            c = static_cast<char>(x_HexDigit(q[2 + i]) * 16 + x_HexDigit(q[3 + i]));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        if (c == '\0') return nullptr;
        dir[o++] = c;
    }
    dir[o] = '\0';
    if (o == 0) {
        strcpy(dir, logs);
        return dir;
    }
    // A relative directory lies under the log directory and stays there.
    for (const char *p = dir; *p;) {
        const char *e = strchr(p, '/');
        const size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return nullptr;
        p += n;
        while (*p == '/') ++p;
    }
    if (dir[0] == '/') return dir;
    char *full = static_cast<char *>(wxmmMallocF(mc, wxmmRequestLen(strlen(logs) + o + 2), nullptr, WXMM_COMMENT));
    snprintf(full, strlen(logs) + o + 2, "%s/%s", logs, dir);
    return full;
}

void x_Header(x_DumpT *d)
{
    char when[64] = "";
    const time_t now = time(nullptr);
    if (ctime_r(&now, when)) {
        const size_t n = strlen(when);
        if (n && when[n - 1] == '\n') when[n - 1] = '\0';
    }
    x_PutZ(d, "******************************************\n");
    x_PutZ(d, "Cache Contents dumped at ");
    x_PutZ(d, when);
    x_PutZ(d, "\n******************************************\n");
    x_PutZ(d, "Entry Name, Version Name, Size, Cached, Cache Reason, Caching Rule Index, Compressed, Secondary Keys\n");
}

}  // namespace

void wxsurlCD_AddDoc_X(void *work, wxcaDocT *doc, wxcaVerT *ver, wxcancEntryT *nc, uint32_t type, uint32_t)
{
    auto *d = static_cast<x_DumpT *>(work);
    char field[512];
    if (nc) {
        wxcaKeyT tmp{};
        tmp.SiteName = nc->key.SiteName;
        tmp.URI = nc->key.URI;
        tmp.Method = nc->key.Method;
        tmp.PostBody = nc->key.PostBody;
        tmp.MultiVersion = nc->key.MultiVersion;
        tmp.Compressed = nc->key.Compressed;
        wxtx out{0, nullptr};
        x_PutKey(d, wxcakeyComposeTraditionalKey(&tmp, 0, 1, &out));
        const uint32_t reason = nc->cacheReason;
        snprintf(field, sizeof field, ",NULL,%lld,NOT_CACHED,%s,%d, %s, N/A\n",
                 static_cast<long long>(nc->ncContentLength > 0 ? nc->ncContentLength : 0),
                 reason < wxpoReasonCount ? reasonForCacheName[reason] : "", nc->cachePolicyIndex > 0 ? nc->cachePolicyIndex : 0,
                 (nc->docFlags & 4) ? "Yes" : "No");
        x_PutZ(d, field);
        return;
    }
    x_PutKey(d, wxcakeyGetTraditionalKey(&doc->key, 1));
    x_PutZ(d, ",");
    if (ver && ver->name.len) x_Put(d, ver->name.ptr, ver->name.len < 256 ? ver->name.len : 256);
    else x_PutZ(d, "NULL");
    const wxcaDocBufListT *l = ver ? ver->pDocBufferList : nullptr;
    const int64_t size = l ? wxcaStoredContentLength(l->response) : -1;
    const uint32_t reason = doc->cacheReason;
    snprintf(field, sizeof field, ",%lld,%s,%s,%d,%s,", static_cast<long long>(size), UrlStatsTypeNames[type < 6 ? type : 0],
             reason < wxpoReasonCount ? reasonForCacheName[reason] : "", doc->cachePolicyIndex > 0 ? doc->cachePolicyIndex : 0,
             l && l->bBodyCompressed ? "Yes" : "No");
    x_PutZ(d, field);
    char keys[4096];
    (void)wxcaPopReqBuildSearchKey(keys, sizeof keys, doc);
    x_PutZ(d, keys);
    x_PutZ(d, "\n");
}

void wxsurlCD_Release(void *dump)
{
    if (dump) x_Free(static_cast<x_DumpT *>(dump));
}

int32_t wxsurlCD_x(int32_t state, void **ppArg)
{
    auto *d = static_cast<x_DumpT *>(*ppArg);
    if (!d) return ASYNC_STATE_DONE;
    switch (state) {
    case ASYNC_STATE_ABORT:
        // What was written stays; the file is closed and the record goes.
        x_Free(d);
        return ASYNC_STATE_DONE;
    case x_StOpen: {
        struct stat st {};
        const char *slash = strrchr(d->path, '/');
        char dir[4096];
        snprintf(dir, sizeof dir, "%.*s", slash ? static_cast<int>(slash - d->path) : 1, slash ? d->path : ".");
        if (slash == d->path) snprintf(dir, sizeof dir, "/");
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            x_Fail(d);
            x_Free(d);
            return ASYNC_STATE_DONE;
        }
        // Not blocking: a FIFO put at the name would otherwise hold this
        // thread until somebody reads it; it is refused below like any
        // other file that is not a regular one.
        d->fd = open(d->path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat fst {};
        if (d->fd < 0 || fstat(d->fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
            x_Fail(d);
            x_Free(d);
            return ASYNC_STATE_DONE;
        }
        x_Header(d);
        if (!x_Flush(d)) return x_StFailed;
        d->pos = 0;
        return x_StCached;
    }
    case x_StCached: {
        const int end = wxsurlTraverseCachedDocs(1, d, &d->pos, kSliceBuckets);
        if (!x_Flush(d)) return x_StFailed;
        if (!end) return x_StCached;
        d->pos = 0;
        return x_StNonCacheable;
    }
    case x_StNonCacheable: {
        int end = 1;
        if (wxcancInUse()) end = wxsurlTraverseNonCacheable(1, d, &d->pos, kSliceBuckets);
        if (!x_Flush(d)) return x_StFailed;
        if (!end) return x_StNonCacheable;
        x_Close(d);
        d->xreq->answer = static_cast<char *>(wxmmMallocF(d->xreq->memCtx, 8, nullptr, WXMM_COMMENT));
        memcpy(d->xreq->answer, "SUCCESS", 8);
        x_Free(d);
        return ASYNC_STATE_DONE;
    }
    case x_StFailed:
    default:
        x_Close(d);
        x_Fail(d);
        x_Free(d);
        return ASYNC_STATE_DONE;
    }
}

int32_t wxsurlCacheDump(wxstStatsReqT *req)
{
    wxstXmlReqT *x = req->xml;
    if (!x) {
        wxmmCtx *mc = wxmmCreateCtxF(wxmmUsageStatsRequest, WXMM_COMMENT);
        x = static_cast<wxstXmlReqT *>(
            wxmmMallocF(mc, static_cast<int32_t>(sizeof(wxstXmlReqT)), &initValZero_wxmmg, WXMM_COMMENT));
        x->memCtx = mc;
        req->xml = x;
    }
    wxmmCtx *mc = wxmmCreateCtxF(wxmmUsageStatsRequest, WXMM_COMMENT);
    auto *d = static_cast<x_DumpT *>(wxmmMallocF(mc, static_cast<int32_t>(sizeof(x_DumpT)), &initValZero_wxmmg, WXMM_COMMENT));
    d->memCtx = mc;
    d->xreq = x;
    d->fd = -1;
    const char *dir = x_Directory(mc, req->uri ? req->uri : "", req->uri ? req->uriLen : 0);
    const char *shown = dir ? dir : "(refused directory)";
    const size_t n = strlen(shown);
    d->path = static_cast<char *>(wxmmMallocF(mc, wxmmRequestLen(n + sizeof kFileName + 2), nullptr, WXMM_COMMENT));
    snprintf(d->path, n + sizeof kFileName + 2, "%s%s%s", shown, n && shown[n - 1] == '/' ? "" : "/", kFileName);
    // The server writes as root where it runs as root: whatever the
    // request names, the file goes only into the log directory or a
    // folder below it, links resolved, never elsewhere on the host.
    const char *logs = Env_GetQuenvarLogsDir();
    if (!dir || !x_UnderLogs(dir, logs ? logs : ".")) {
        x_Fail(d);
        x_Free(d);
        return wxstXmlReady;
    }
    x->work = d;
    x->workKind = wxstXmlWorkDump;
    if (Async_GetCurrentFiber()) {
        Async_FiberDoCallWithFreeFunc(wxsurlCD_x, d, Async_Func_Null_Free);
        return wxstXmlReady;
    }
    void *arg = d;
    int32_t st = 0;
    while ((st = wxsurlCD_x(st, &arg)) != ASYNC_STATE_DONE) {}
    return wxstXmlReady;
}
