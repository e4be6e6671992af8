// Two screens that act on files of the installation: the download of a
// report file of the end-user performance analysis, and
// the on-demand rollover of the members' event and access logs through
// control commands on each cache server's statistics port.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "utl/admutl.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kArea[] = "/monitoring";
// The joined path's longest form; a longer request names no file.
constexpr size_t kMaxDownloadPath = 512;
constexpr size_t kPiece = 1024;

int x_WriteAll(int fd, const char *data, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

// The checkbox of a row is checked when its field is present.
int x_Checked(ACGI_NVPair *pairs, int count, const char *format, int a, int b)
{
    char name[48];
    snprintf(name, sizeof name, format, a, b);
    return ACGI_GetParamExists(name, pairs, count);
}

// The enabled access logs of the page in its order: the sites' first,
// then those of all sites (site 0); each call gets the site number, the
// log number, the element and the site.
template <class F>
void x_EachListedLog(VezCtx *doc, F each)
{
    VezNode *general = ACGI_GetSingleDescendantElement(doc, "GENERAL");
    int s = 0;
    for (VezNode *site = VezGetFirstElementChild(general, "SITE"); site; site = VezGetNextElementSibling(site, "SITE")) {
        ++s;
        int l = 0;
        for (VezNode *log = VezGetFirstElementChild(site, "ACCESSLOG"); log;
             log = VezGetNextElementSibling(log, "ACCESSLOG"))
            if (++l, ACGI_AttrIs(log, "ENABLED", "YES")) each(s, l, log, site);
    }
    int l = 0;
    for (VezNode *log = VezGetFirstElementChild(general, "ACCESSLOG"); log; log = VezGetNextElementSibling(log, "ACCESSLOG"))
        if (++l, ACGI_AttrIs(log, "ENABLED", "YES")) each(0, l, log, nullptr);
}
}  // namespace

int checkAccess(const char *path)
{
    const size_t n = sizeof kArea - 1;
    if (!path || strncmp(path, kArea, n) != 0 || path[n] != '/') return 0;
    // No ".." segment anywhere.
    for (const char *p = path; *p; ++p)
        if (p[0] == '.' && p[1] == '.' && (p == path || p[-1] == '/') && (p[2] == '/' || p[2] == 0)) return 0;
    return 1;
}

int sendHeaders(void)
{
    static const char head[] = "Content-Type: unkown\n\n";
    return x_WriteAll(STDOUT_FILENO, head, sizeof head - 1);
}

int CGA_FileDownload(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    const char *file = ACGI_GetParamString("FILE", pairs, count, "FILE");
    if (!file) return 0;
    // The reports the analysis writes, and that its result page links as
    // "/monitoring/...", lie below the document root; the product
    // directory's own monitoring area holds the script and its status
    // file, which are not handed out.
    const char *home = Env_GetMarlpostDocRoot();
    char joined[kMaxDownloadPath], area[PATH_MAX], resolved[PATH_MAX];
    const int n = home ? snprintf(joined, sizeof joined, "%s%s", home, file) : -1;
    if (!checkAccess(file) || n < 0 || static_cast<size_t>(n) >= sizeof joined) {
        ACGI_PrintTemplate<"CGA.Error.html">("Can not access the file");
        return 0;
    }
    // The path is resolved once, and what it resolves to must still lie
    // below the monitoring area: a link there leads nowhere else.
    char areaPath[kMaxDownloadPath];
    snprintf(areaPath, sizeof areaPath, "%s%s", home, kArea);
    if (!realpath(joined, resolved) || !realpath(areaPath, area)) {
        ACGI_PrintTemplate<"CGA.Error.html">("File not available");
        return 0;
    }
    const size_t a = strlen(area);
    if (strncmp(resolved, area, a) != 0 || resolved[a] != '/') {
        ACGI_PrintTemplate<"CGA.Error.html">("Can not access the file");
        return 0;
    }
    const int fd = open(resolved, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ACGI_PrintTemplate<"CGA.Error.html">("File not available");
        return 0;
    }
    int ok = sendHeaders();
    char piece[kPiece];
    for (ssize_t r; ok && (r = read(fd, piece, sizeof piece)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        ok = r > 0 && x_WriteAll(STDOUT_FILENO, piece, static_cast<size_t>(r));
    }
    close(fd);
    return ok;
}

int CGA_Rollover_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB caches, logs;
    ACGI_SBInit(&caches);
    ACGI_SBInit(&logs);
    int c = 0;
    for (VezNode *cache = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); cache;
         cache = VezGetNextElementSibling(cache, "CACHE")) {
        ++c;
        ACGI_SBAppendTemplate<"CGA_Rollover_CacheRow.html">(&caches, c, c, c, c, c,
                                                            encodeString(ACGI_AttrOrEmpty(cache, "NAME")));
    }
    int sites = 0;
    x_EachListedLog(doc, [&](int s, int l, VezNode *log, VezNode *site) {
        ACGI_SB label;
        ACGI_SBInit(&label);
        if (site) {
            ACGI_SBAppendFormatString(&label, "%s:%s%s", ACGI_AttrOrEmpty(site, "NAME"), ACGI_AttrOrEmpty(site, "PORT"),
                                      ACGI_AttrOrEmpty(site, "URL"));
        }
        ACGI_SBAppendTemplate<"CGA_Rollover_SiteRow.html">(&logs, s, l, s, l, s, l, s, l, s, l,
                                                           site ? encodeString(label.data) : "<i>Default for all Sites</i>",
                                                           encodeString(ACGI_AttrOrEmpty(log, "FILENAME")));
        ACGI_SBFree(&label);
    });
    for (VezNode *site = VezGetFirstElementChild(ACGI_GetSingleDescendantElement(doc, "GENERAL"), "SITE"); site;
         site = VezGetNextElementSibling(site, "SITE"))
        ++sites;
    ACGI_PrintTemplate<"CGA_Rollover_Show.html">(sites, static_cast<const char *>(caches.data),
                                                 static_cast<const char *>(logs.data));
    ACGI_SBFree(&caches);
    ACGI_SBFree(&logs);
    return 1;
}

int CGA_Rollover_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB out, reply;
    ACGI_SBInit(&out);
    ACGI_SBInit(&reply);
    uint32_t ownId = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &ownId);
    int any = 0, c = 0;
    VezNode *root = VezGetDocumentElement(doc);
    for (VezNode *cache = VezGetFirstElementChild(root, "CACHE"); cache; cache = VezGetNextElementSibling(cache, "CACHE")) {
        ++c;
        if (!x_Checked(pairs, count, "cache%d", c, 0)) continue;
        any = 1;
        ACGI_NodeInfo info;
        ACGI_SBResetString(&reply);
        const int ok = x_CGA_Operations_Get_MgmtNodeInfo(doc, cache, cache == own, &info) &&
                       MakeHttpRequest(info.host, info.port, "/eventlog_rollover", &reply, info.sslType,
                                       info.walletLocation, info.walletPassword) == HTTPReq_OK;
        const char *name = encodeString(ACGI_AttrOrEmpty(cache, "NAME"));
        if (ok) ACGI_SBAppendFormatString(&out, "For Cache %s Event Log Rollover was successful<br>", name);
        else ACGI_SBAppendFormatString(&out, "Error connecting to cache %s<br>", name);
    }
    ACGI_SBAppendString(&out, "\n<hr>\n");
    x_EachListedLog(doc, [&](int s, int l, VezNode *log, VezNode *) {
        if (!x_Checked(pairs, count, "site%dlog%d", s, l)) return;
        any = 1;
        const char *file = ACGI_AttrOrEmpty(log, "FILENAME");
        for (VezNode *cache = VezGetFirstElementChild(root, "CACHE"); cache;
             cache = VezGetNextElementSibling(cache, "CACHE")) {
            ACGI_NodeInfo info;
            ACGI_SBResetString(&reply);
            const int ok = x_CGA_Operations_Get_MgmtNodeInfo(doc, cache, cache == own, &info) &&
                           MakeHttpPost(info.host, info.port, "/accesslog_rollover", file, &reply, info.sslType,
                                        info.walletLocation, info.walletPassword) == HTTPReq_OK;
            // The member's reply is shown, never run, in the browser.
            if (ok) {
                ACGI_SB name;
                ACGI_SBInit(&name);
                ACGI_SBAppendString(&name, encodeString(ACGI_AttrOrEmpty(cache, "NAME")));
                ACGI_SBAppendFormatString(&out, "For Cache %s, Access Log Name: %s %s<br>", name.data, encodeString(file),
                                          encodeString(reply.data));
                ACGI_SBFree(&name);
            } else {
                ACGI_SBAppendFormatString(&out, "Error connecting to cache %s<br>",
                                          encodeString(ACGI_AttrOrEmpty(cache, "NAME")));
            }
        }
    });
    if (!any) ACGI_SBAppendString(&out, "\nNo log file was selected to roll over.\n");
    ACGI_SBAppendString(&out, "\n<hr>\n");
    ACGI_PrintTemplate<"CGA.RolloverStatus.html">(static_cast<const char *>(out.data));
    ACGI_SBFree(&out);
    ACGI_SBFree(&reply);
    return 1;
}

}  // namespace marlposta
