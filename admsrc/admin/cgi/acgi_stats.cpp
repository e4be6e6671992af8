// The monitoring screens: the statistics of one cache or of the cluster,
// the health monitor, the origin servers, the popular requests and the
// caching rule behind one of them, the cache-contents dump and the reset
// of the timed statistics.  Each asks the working cache's statistics
// listener with one MQSTATS document and fills its page from the reply.
// Whatever outside traffic put into a reply (URIs, site names, methods,
// keys) and the reply texts themselves are escaped where they are shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <utility>

#include "admin/cgi/acgi.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : int { kViewSummary = 0, kViewDetail = 1, kViewCluster = 2 };
enum : int { kDefaultResetRefresh = 15, kFailureTextMax = 2023, kDefaultPopularRows = 100 };
enum : int { kEventStatsError = 10 };

const char kHead[] = "<?xml version=\"1.0\"?>\n"
                     "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
                     "<MQSTATS DTD_VERSION=\"1.0\">\n";
const char kTail[] = "</MQSTATS>\n";
const char kFailure[] = "Failure obtaining statistics from Marlpost cache server:&nbsp;&nbsp;%s\n<br>\n"
                        "Please check that the cache server is up and running.";
const char kNA[] = "N/A";

// The working cache's statistics listener; 0 after an error page.
int x_StatsPort(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_PortInfo *info)
{
    *info = ACGI_PortInfo{};
    return GetManagementPortInfo(doc, pairs, count, &info->host, &info->port, &info->sslType, &info->walletLocation,
                                 &info->walletPassword);
}

// ---------------------------------------------------------------------------
// Reading a reply

const char *x_Attr(VezNode *n, const char *name) { return n ? static_cast<const char *>(VezGetAttribute(n, name)) : nullptr; }

// The group along a "/"-separated path of NAMEs below node.
VezNode *x_Group(VezNode *node, const char *path)
{
    char part[64];
    while (node && path && *path) {
        const char *slash = strchr(path, '/');
        const size_t n = slash ? static_cast<size_t>(slash - path) : strlen(path);
        if (n >= sizeof part) return nullptr;
        memcpy(part, path, n);
        part[n] = '\0';
        node = XMLUTL_GetChildNodeByNameAndValue(node, "GROUP", part);
        path = slash ? slash + 1 : nullptr;
    }
    return node;
}

// The VALUE of entry below the group path of the reply's root, or null.
const char *x_Value(VezCtx *reply, const char *path, const char *entry)
{
    VezNode *g = reply ? x_Group(VezGetDocumentElement(reply), path) : nullptr;
    return x_Attr(g ? XMLUTL_GetChildNodeByNameAndValue(g, "ENTRY", entry) : nullptr, "VALUE");
}
int64_t x_Number(const char *text) { return text ? strtoll(text, nullptr, 10) : 0; }
int64_t x_NumberAt(VezCtx *reply, const char *path, const char *entry) { return x_Number(x_Value(reply, path, entry)); }

// An entry of a group node (an origin server's), by exact name.
const char *x_EntryOf(VezNode *group, const char *path, const char *entry)
{
    VezNode *g = path ? x_Group(group, path) : group;
    return x_Attr(g ? XMLUTL_GetChildNodeByNameAndValue(g, "ENTRY", entry) : nullptr, "VALUE");
}

// The texts of one page's values, kept until the page is printed.
struct x_Texts {
    struct Node {
        ACGI_SB sb;
        Node   *next;
    };
    Node *head = nullptr;
    x_Texts() = default;
    x_Texts(const x_Texts &) = delete;
    x_Texts &operator=(const x_Texts &) = delete;
    ~x_Texts()
    {
        while (head) {
            Node *n = head->next;
            ACGI_SBFree(&head->sb);
            wxmmFreeF(head, WXMM_COMMENT);
            head = n;
        }
    }
    ACGI_SB *New()
    {
        auto *n = static_cast<Node *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(sizeof(Node)), nullptr, WXMM_COMMENT));
        ACGI_SBInit(&n->sb);
        n->next = head;
        head = n;
        return &n->sb;
    }
};

// Received values are shown escaped: they come from another process.
const char *x_Shown(const char *text) { return text ? encodeString(text) : kNA; }

const char *x_Metric(x_Texts &t, int64_t v, void (*print)(char *, int64_t))
{
    ACGI_SB *s = t.New();
    char buf[32];
    print(buf, v);
    ACGI_SBAppendString(s, buf);
    return s->data;
}
const char *x_Binary(x_Texts &t, int64_t v) { return x_Metric(t, v, PrintBinaryMetric); }
const char *x_Decimal(x_Texts &t, int64_t v) { return x_Metric(t, v, PrintDecimalMetric); }
const char *x_Ctime(x_Texts &t, int64_t v)
{
    ACGI_SB *s = t.New();
    char buf[64];
    const time_t when = static_cast<time_t>(v);
    if (!ctime_r(&when, buf)) snprintf(buf, sizeof buf, "%s", kNA);
    ACGI_SBAppendString(s, buf);
    return s->data;
}
const char *x_Duration(x_Texts &t, int64_t v)
{
    ACGI_SB *s = t.New();
    PrintDaysHhMmSs(s, v);
    return s->data;
}
const char *x_Perc(x_Texts &t, VezCtx *r, const char *path, const char *entry)
{
    ACGI_SB *s = t.New();
    char buf[32];
    getPercFromStr(x_Value(r, path, entry), x_Value(r, "HTTP_REQUESTS", entry), buf);
    ACGI_SBAppendString(s, buf);
    return s->data;
}

// The auto-refresh period of a form: not a positive number gives -1.
int x_Refresh(ACGI_NVPair *pairs, int count)
{
    const char *v = ACGI_GetParamValue("refresh", pairs, count);
    if (!v || !*v) return -1;
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    return end && *end == '\0' && n > 0 && n < 86400 ? static_cast<int>(n) : -1;
}

void x_AutoRefresh(ACGI_SB *sb, int period, const char *screen)
{
    ACGI_SBAppendTemplate<"CGA.AutoRefresh.html">(sb, period, "selectform", "selectform", screen, "Show");
}

void x_PrintFailure(const char *reason)
{
    ACGI_SB m;
    ACGI_SBInit(&m);
    ACGI_SBAppendFormatString(&m, kFailure, reason);
    if (m.length > kFailureTextMax) ACGI_SBResetStringLen(&m, kFailureTextMax);
    ACGI_PrintTemplate<"CGA.Error-NoClose.html">(m.data);
    ACGI_SBFree(&m);
}

// The reply body shown as text: it did not parse, so it is no page.
void x_PrintReplyText(const char *body)
{
    ACGI_PrintTemplate<"CGA.Error-NoClose.html">(encodeString(body && *body ? body : "(empty reply)"));
}

VezCtx *x_Parse(const ACGI_SB *body)
{
    if (!body->data || body->length == 0) return nullptr;
    return XMLUTL_ParseXMLBuffer(nullptr, body->data, static_cast<uint32_t>(body->length), XMLUTL_ModeParse);
}

// Posts the query to the working cache; the parsed reply, or null after
// the screen's error page.
VezCtx *x_Ask(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *path, const char *query)
{
    ACGI_PortInfo port;
    if (!x_StatsPort(doc, pairs, count, &port)) return nullptr;
    ACGI_SB body;
    ACGI_SBInit(&body);
    const int rc = MakeHttpPost(port.host, port.port, path, query, &body, port.sslType, port.walletLocation, port.walletPassword);
    VezCtx *reply = nullptr;
    if (rc != HTTPReq_OK) {
        // "No authorization header" stands on its own page.
        if (ACGI_sb_Response.length == 0) x_PrintFailure(HTTPReq_ErrMsg[rc]);
    } else if (!(reply = x_Parse(&body))) {
        x_PrintReplyText(body.data);
    }
    ACGI_SBFree(&body);
    return reply;
}

template <ACGI_TemplateName N, size_t... I>
void x_PrintValues(const char *const *v, std::index_sequence<I...>)
{
    ACGI_PrintTemplate<N>(v[I]...);
}

// ---------------------------------------------------------------------------
// Query documents

void x_Open(ACGI_SB *q, const char *name, const char *site)
{
    ACGI_SBAppendFormatString(q, "<GROUP NAME=\"%s\">", name);
    if (site) {
        char esc[256];
        (void)XMLUTL_ConvertToXML(esc, site, sizeof esc);
        ACGI_SBAppendFormatString(q, "<PARAM NAME=\"SITE_ID\" VALUE=\"%s\"/>", esc);
    }
}
void x_Close(ACGI_SB *q) { ACGI_SBAppendString(q, "</GROUP>\n"); }
void x_Entries(ACGI_SB *q, const char *const *names)
{
    for (; *names; ++names) ACGI_SBAppendFormatString(q, "<ENTRY NAME=\"%s\"/>", *names);
}
const char *const kR3[] = {"RECENT_PER_SEC", "TOTAL_SINCE_START", "TOTAL_SINCE_RESET", nullptr};
const char *const kT2[] = {"TOTAL_SINCE_START", "TOTAL_SINCE_RESET", nullptr};
const char *const kR5[] = {"RECENT_PER_SEC",    "AVG_PER_SEC_SINCE_START", "TOTAL_SINCE_START",
                           "TOTAL_SINCE_RESET", "AVG_PER_SEC_SINCE_RESET", nullptr};
const char *const kCurrent[] = {"CURRENT", nullptr};
const char *const kSinceStart[] = {"TOTAL_SINCE_START", nullptr};

void x_Simple(ACGI_SB *q, const char *name, const char *site, const char *const *entries)
{
    x_Open(q, name, site);
    x_Entries(q, entries);
    x_Close(q);
}

// The summary or detail query, the site id in every site group.
void x_BuildQuery(ACGI_SB *q, int detail, const char *site)
{
    ACGI_SBAppendString(q, kHead);
    static const char *const info[] = {"MAX_CACHE_SIZE", "ACTION_LIMIT_SIZE", "ALLOCATED_MEM_SIZE", nullptr};
    static const char *const members[] = {"MEMBER_COUNT", nullptr};
    static const char *const times[] = {"CACHE_START_TIME", "STATS_RESET_TIME", "LAST_MODIFIED_TIME", nullptr};
    x_Simple(q, "CACHE_INFO", nullptr, info);
    x_Simple(q, "HTTP_CLIENT_REQUESTS", site, kR5);
    x_Simple(q, "CLUSTERS", nullptr, members);
    x_Simple(q, "TIME", nullptr, times);
    x_Simple(q, "OPEN_CONNECTIONS", nullptr, kCurrent);
    x_Simple(q, "BYTES_SERVED", site, kSinceStart);
    x_Simple(q, "HTTP_REQUESTS", site, kR5);
    x_Simple(q, "BYTES_SAVED_WITH_COMPRESSION", site, kSinceStart);
    x_Simple(q, "INVALIDATION_REQUESTS", site, kT2);
    x_Simple(q, "INVALIDATED_OBJECTS", site, kT2);
    for (const char *g : {"CACHED_DOC_COUNT", "CACHED_DOC_SIZE"}) {
        x_Open(q, g, nullptr);
        if (!detail) x_Entries(q, kCurrent);
        else
            for (const char *sub : {"OWNED", "DEMAND"}) x_Simple(q, sub, nullptr, kCurrent);
        x_Close(q);
    }
    static const char *const froms[] = {"FROM_OWNED_TO_CLIENT", "FROM_OWNED_TO_PEER", "FROM_DEMAND_TO_CLIENT"};
    x_Open(q, "HITS", site);
    if (!detail) x_Entries(q, kR3);
    for (const char *sub : {"FRESH_HITS", "STALE_HITS"}) {
        x_Open(q, sub, nullptr);
        if (!detail) x_Entries(q, kR3);
        else
            for (const char *f : froms) x_Simple(q, f, nullptr, kR3);
        x_Close(q);
    }
    x_Close(q);
    x_Open(q, "MISSES", site);
    if (!detail) x_Entries(q, kR3);
    for (const char *sub : {"CACHEABLE_MISSES", "NONCACHEABLE_MISSES"}) {
        x_Open(q, sub, nullptr);
        if (!detail) x_Entries(q, kR3);
        else {
            for (const char *f : froms) x_Simple(q, f, nullptr, kR3);
            if (strcmp(sub, "NONCACHEABLE_MISSES") == 0) x_Simple(q, "OWNER_UNKNOWN", nullptr, kR3);
        }
        x_Close(q);
    }
    x_Close(q);
    x_Simple(q, "REFRESHES", site, kR3);
    x_Simple(q, "COMPRESSED_HITS", site, kR3);
    x_Simple(q, "COMPRESSED_MISSES", site, kR3);
    x_Open(q, "ERRORS", site);
    x_Entries(q, kT2);
    for (const char *sub : {"NETWORK_ERRORS", "SITE_BUSY_ERRORS", "ESI_UNCAUGHT_EXCEPTIONS", "ESI_DEFAULT_FRAGMENT_SERVED"})
        x_Simple(q, sub, nullptr, kT2);
    x_Close(q);
    ACGI_SBAppendString(q, kTail);
}

// The times, the overview and the totals both single-cache pages share:
// values 1 to 9.
int x_CommonHead(const char **v, x_Texts &t, VezCtx *r, const char *autoRefresh, const char *cacheMenu,
                 const char *siteMenu, int view)
{
    const int64_t start = x_NumberAt(r, "TIME", "CACHE_START_TIME");
    const int64_t reset = x_NumberAt(r, "TIME", "STATS_RESET_TIME");
    const int64_t now = x_NumberAt(r, "TIME", "LAST_MODIFIED_TIME");
    int i = 0;
    v[i++] = autoRefresh;
    v[i++] = cacheMenu;
    v[i++] = siteMenu;
    v[i++] = x_Ctime(t, now);
    v[i++] = x_Ctime(t, start);
    v[i++] = x_Duration(t, now - start);
    v[i++] = x_Ctime(t, reset);
    v[i++] = x_Duration(t, now - reset);
    v[i++] = view == kViewSummary && x_NumberAt(r, "CLUSTERS", "MEMBER_COUNT") >= 2
                 ? "<a href=\"marlpostadmin?SCREEN_ID=CGA.GlobalStats&amp;ACTION=Show&amp;TYPE=detail\">"
                   "Detailed Statistics >> </a>"
                 : "";
    return i;
}

int x_Triple(const char **v, int i, x_Texts &t, VezCtx *r, const char *path)
{
    for (const char *e : {"RECENT_PER_SEC", "TOTAL_SINCE_START", "TOTAL_SINCE_RESET"}) v[i++] = x_Perc(t, r, path, e);
    return i;
}
int x_Raw(const char **v, int i, VezCtx *r, const char *path, const char *const *entries)
{
    for (; *entries; ++entries) v[i++] = x_Shown(x_Value(r, path, *entries));
    return i;
}
int x_ErrorsAndInvalidations(const char **v, int i, VezCtx *r)
{
    for (const char *p : {"ERRORS/NETWORK_ERRORS", "ERRORS/SITE_BUSY_ERRORS", "ERRORS/ESI_UNCAUGHT_EXCEPTIONS",
                          "ERRORS/ESI_DEFAULT_FRAGMENT_SERVED", "INVALIDATION_REQUESTS", "INVALIDATED_OBJECTS"})
        i = x_Raw(v, i, r, p, kT2);
    return i;
}
int x_Sizes(const char **v, int i, x_Texts &t, VezCtx *r)
{
    v[i++] = x_Binary(t, x_NumberAt(r, "BYTES_SERVED", "TOTAL_SINCE_START"));
    v[i++] = x_Binary(t, x_NumberAt(r, "BYTES_SAVED_WITH_COMPRESSION", "TOTAL_SINCE_START"));
    v[i++] = x_Shown(x_Value(r, "OPEN_CONNECTIONS", "CURRENT"));
    v[i++] = x_Binary(t, x_NumberAt(r, "CACHE_INFO", "MAX_CACHE_SIZE"));
    v[i++] = x_Binary(t, x_NumberAt(r, "CACHE_INFO", "ALLOCATED_MEM_SIZE"));
    v[i++] = x_Binary(t, x_NumberAt(r, "CACHE_INFO", "ACTION_LIMIT_SIZE"));
    return i;
}
const char *const kAverages[] = {"AVG_PER_SEC_SINCE_START", "AVG_PER_SEC_SINCE_RESET", nullptr};

const char *x_MemberValue(VezNode *root, const char *path, const char *entry)
{
    VezNode *g = x_Group(root, path);
    return x_Attr(g ? XMLUTL_GetChildNodeByNameAndValue(g, "ENTRY", entry) : nullptr, "VALUE");
}
}  // namespace

const char cluster_stats_msg[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\">\n"
    "<GROUP NAME=\"SITE\"><ENTRY NAME=\"ID\" VALUE=\"-1\"/></GROUP>\n"
    "<GROUP NAME=\"TIME\"><ENTRY NAME=\"LAST_MODIFIED_TIME\"/></GROUP>\n"
    "<GROUP NAME=\"HTTP_REQUESTS\"><ENTRY NAME=\"RECENT_PER_SEC\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>\n"
    "<GROUP NAME=\"CACHED_DOC_COUNT\"><GROUP NAME=\"OWNED\"><ENTRY NAME=\"CURRENT\"/></GROUP></GROUP>\n"
    "<GROUP NAME=\"CACHED_DOC_SIZE\"><GROUP NAME=\"OWNED\"><ENTRY NAME=\"CURRENT\"/></GROUP></GROUP>\n"
    "<GROUP NAME=\"HITS\"><ENTRY NAME=\"RECENT_PER_SEC\"/>"
    "<GROUP NAME=\"FRESH_HITS\"><GROUP NAME=\"FROM_OWNED_TO_PEER\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP></GROUP>"
    "<GROUP NAME=\"STALE_HITS\"><GROUP NAME=\"FROM_OWNED_TO_PEER\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP></GROUP>"
    "</GROUP>\n"
    "<GROUP NAME=\"MISSES\"><ENTRY NAME=\"RECENT_PER_SEC\"/>"
    "<GROUP NAME=\"CACHEABLE_MISSES\"><GROUP NAME=\"FROM_OWNED_TO_PEER\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP>"
    "</GROUP>"
    "<GROUP NAME=\"NONCACHEABLE_MISSES\"><GROUP NAME=\"FROM_OWNED_TO_PEER\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP>"
    "</GROUP>"
    "</GROUP>\n"
    "</MQSTATS>\n";

const char health_stats_msg[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\">\n"
    "<GROUP NAME=\"TIME\"><ENTRY NAME=\"LAST_MODIFIED_TIME\"/><ENTRY NAME=\"CACHE_START_TIME\"/></GROUP>\n"
    "<GROUP NAME=\"HTTP_REQUESTS\"><ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"RECENT_PER_SEC\"/>"
    "<ENTRY NAME=\"MAX_PER_SEC_SINCE_START\"/></GROUP>\n"
    "<GROUP NAME=\"HITS\"><GROUP NAME=\"FRESH_HITS\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP>"
    "<GROUP NAME=\"STALE_HITS\"><ENTRY NAME=\"RECENT_PER_SEC\"/></GROUP></GROUP>\n"
    "<GROUP NAME=\"APP_SRVR_STATS\"></GROUP>\n"
    "</MQSTATS>\n";

const char site_stats_msg[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\">\n"
    "<GROUP NAME=\"APP_SRVR_STATS\"></GROUP>\n"
    "<GROUP NAME=\"ERRORS\"></GROUP>\n"
    "<GROUP NAME=\"APP_SRVR_REQUEST_BACKLOG\"><ENTRY NAME=\"CURRENT\"/><ENTRY NAME=\"MAX_SINCE_START\"/></GROUP>\n"
    "</MQSTATS>\n";

// ---------------------------------------------------------------------------
// Formatting

void PrintUnitTime(ACGI_SB *sb, int64_t count, const char *unit)
{
    ACGI_SBAppendFormatString(sb, count <= 1 ? "%lld %s " : "%lld %ss ", static_cast<long long>(count), unit);
}

void PrintDaysHhMmSs(ACGI_SB *sb, int64_t seconds)
{
    if (seconds == 0) {
        ACGI_SBAppendString(sb, "0 sec");
        return;
    }
    if (seconds < 0) {
        PrintUnitTime(sb, 0, "day");
        PrintUnitTime(sb, 0, "hr");
        PrintUnitTime(sb, 0, "min");
        PrintUnitTime(sb, seconds, "sec");
        return;
    }
    PrintUnitTime(sb, seconds / 86400, "day");
    PrintUnitTime(sb, seconds % 86400 / 3600, "hr");
    PrintUnitTime(sb, seconds % 3600 / 60, "min");
    PrintUnitTime(sb, seconds % 60, "sec");
}

void getPercFromStr(const char *part, const char *base, char *buf)
{
    const int64_t b = x_Number(base);
    if (b == 0) {
        snprintf(buf, 16, "%.0f", 0.0);
        return;
    }
    int64_t p = x_Number(part);
    if (p > b) p = b;
    const float perc = static_cast<float>(p) / static_cast<float>(b) * 100.0f;
    snprintf(buf, 16, "%.0f", static_cast<double>(perc));
}

void ACGI_ClusterRates(const ACGI_ClusterTotals *totals, int64_t *requests, int64_t *hitRate, int64_t *missRate)
{
    const int64_t *s = totals->sum;
    // Client requests leave out what the members served to each other.
    *requests = s[2] - s[4] - s[6];
    *hitRate = *requests ? s[3] * 100 / *requests : 0;
    *missRate = *requests ? (s[5] - s[4]) * 100 / *requests : 0;
}

int64_t ACGI_HealthScale(int64_t peak)
{
    const int64_t scale = (peak + 999) / 1000 * 1000;
    return scale > 0 ? scale : 1000;
}

namespace {
// Upper-case words to display words: "_" to blanks, lower case but for
// the words HTTP and MIME.
void x_Words(const char *code, int capital, ACGI_SB *sb)
{
    const int32_t start = sb->length;
    for (const char *p = code; *p;) {
        if ((strncmp(p, "HTTP", 4) == 0 || strncmp(p, "MIME", 4) == 0) && (p[4] == '_' || p[4] == '\0') &&
            (p == code || p[-1] == '_')) {
            char w[5] = {p[0], p[1], p[2], p[3], '\0'};
            ACGI_SBAppendString(sb, w);
            p += 4;
            continue;
        }
        char c[2] = {*p == '_' ? ' ' : static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p), '\0'};
        ACGI_SBAppendString(sb, c);
        ++p;
    }
    if (capital && sb->length > start && sb->data[start] >= 'a' && sb->data[start] <= 'z')
        sb->data[start] = static_cast<char>(sb->data[start] - 'a' + 'A');
}
}  // namespace

void ACGI_PopularReason(const char *code, ACGI_SB *sb)
{
    if (!code) return;
    if (strncmp(code, "BY_", 3) == 0) code += 3;
    x_Words(code, 1, sb);
}

void ACGI_PopularCacheState(const char *type, ACGI_SB *sb)
{
    if (!type) return;
    const size_t n = strlen(type);
    if (strncmp(type, "NOT_CACHED", 10) == 0) {
        if (n <= 11) {
            ACGI_SBAppendString(sb, "No");
            return;
        }
        ACGI_SBAppendString(sb, "No, but ");
        x_Words(type + 11, 0, sb);
        return;
    }
    if (strncmp(type, "CACHED", 6) == 0) {
        if (n <= 7) {
            ACGI_SBAppendString(sb, "Yes");
            return;
        }
        const char *rest = type + 6;
        if (strncmp(rest, "_HTTP", 5) == 0 || strncmp(rest, "_ZKV", 4) == 0) rest += rest[1] == 'H' ? 5 : 4;
        ACGI_SBAppendString(sb, "Yes, but ");
        x_Words(*rest ? rest + 1 : rest, 0, sb);
        return;
    }
    if (n >= 2) x_Words(type + 1, 0, sb);
}

// ---------------------------------------------------------------------------
// Statistics

void ShowGlobalStats(VezCtx *r, const char *autoRefresh, const char *cacheMenu, const char *siteMenu, int view,
                     const ACGI_ClusterTotals *totals)
{
    x_Texts t;
    const char *v[90] = {};
    if (view == kViewCluster) {
        int64_t requests = 0, hit = 0, miss = 0;
        ACGI_ClusterRates(totals, &requests, &hit, &miss);
        ACGI_SB *h = t.New();
        ACGI_SBAppendFormatString(h, "%d", static_cast<int>(hit));
        ACGI_SB *m = t.New();
        ACGI_SBAppendFormatString(m, "%d", static_cast<int>(miss));
        ACGI_PrintTemplate<"CGA.GlobalStatsCluster.html">(autoRefresh, cacheMenu, x_Binary(t, totals->sum[0]),
                                                          x_Binary(t, totals->sum[1]), x_Binary(t, requests), h->data,
                                                          m->data);
        return;
    }
    int i = x_CommonHead(v, t, r, autoRefresh, cacheMenu, siteMenu, view);
    if (view == kViewSummary) {
        v[i++] = x_Decimal(t, x_NumberAt(r, "CACHED_DOC_COUNT", "CURRENT"));
        v[i++] = x_Binary(t, x_NumberAt(r, "CACHED_DOC_SIZE", "CURRENT"));
        i = x_Sizes(v, i, t, r);
        i = x_Raw(v, i, r, "HTTP_REQUESTS", kR3);
        i = x_Raw(v, i, r, "HITS/FRESH_HITS", kR3);
        i = x_Raw(v, i, r, "HTTP_REQUESTS", kAverages);
        for (const char *p : {"HITS/FRESH_HITS", "HITS/STALE_HITS", "MISSES/CACHEABLE_MISSES",
                              "MISSES/NONCACHEABLE_MISSES", "REFRESHES", "COMPRESSED_HITS", "COMPRESSED_MISSES"})
            i = x_Triple(v, i, t, r, p);
        i = x_ErrorsAndInvalidations(v, i, r);
        x_PrintValues<"CGA.GlobalStats.html">(v, std::make_index_sequence<58>{});
        return;
    }
    v[i++] = x_Decimal(t, x_NumberAt(r, "CACHED_DOC_COUNT/OWNED", "CURRENT"));
    v[i++] = x_Decimal(t, x_NumberAt(r, "CACHED_DOC_COUNT/DEMAND", "CURRENT"));
    v[i++] = x_Binary(t, x_NumberAt(r, "CACHED_DOC_SIZE/OWNED", "CURRENT"));
    v[i++] = x_Binary(t, x_NumberAt(r, "CACHED_DOC_SIZE/DEMAND", "CURRENT"));
    i = x_Sizes(v, i, t, r);
    i = x_Raw(v, i, r, "HTTP_CLIENT_REQUESTS", kR3);
    i = x_Raw(v, i, r, "HTTP_CLIENT_REQUESTS", kAverages);
    i = x_Raw(v, i, r, "HTTP_REQUESTS", kR3);
    i = x_Raw(v, i, r, "HTTP_REQUESTS", kAverages);
    for (const char *p : {"HITS/FRESH_HITS/FROM_OWNED_TO_CLIENT", "HITS/STALE_HITS/FROM_OWNED_TO_CLIENT",
                          "HITS/FRESH_HITS/FROM_DEMAND_TO_CLIENT", "HITS/STALE_HITS/FROM_DEMAND_TO_CLIENT",
                          "MISSES/CACHEABLE_MISSES/FROM_OWNED_TO_CLIENT", "MISSES/NONCACHEABLE_MISSES/FROM_OWNED_TO_CLIENT",
                          "MISSES/CACHEABLE_MISSES/FROM_DEMAND_TO_CLIENT",
                          "MISSES/NONCACHEABLE_MISSES/FROM_DEMAND_TO_CLIENT", "MISSES/NONCACHEABLE_MISSES/OWNER_UNKNOWN",
                          "REFRESHES", "COMPRESSED_HITS", "COMPRESSED_MISSES", "HITS/FRESH_HITS/FROM_OWNED_TO_PEER",
                          "HITS/STALE_HITS/FROM_OWNED_TO_PEER", "MISSES/CACHEABLE_MISSES/FROM_OWNED_TO_PEER",
                          "MISSES/NONCACHEABLE_MISSES/FROM_OWNED_TO_PEER"})
        i = x_Triple(v, i, t, r, p);
    i = x_ErrorsAndInvalidations(v, i, r);
    x_PrintValues<"CGA.GlobalStatsDetail.html">(v, std::make_index_sequence<89>{});
}

int CGA_ClusterStatsParser(const char *reply, ACGI_ClusterTotals *totals)
{
    VezCtx *r = reply && *reply ? XMLUTL_ParseXMLBuffer(nullptr, reply, static_cast<uint32_t>(strlen(reply)),
                                                        XMLUTL_ModeParse)
                                : nullptr;
    if (!r) {
        x_PrintReplyText(reply);
        return 0;
    }
    VezNode *root = VezGetDocumentElement(r);
    const auto n = [&](const char *path, const char *entry) { return x_Number(x_MemberValue(root, path, entry)); };
    totals->sum[0] += n("CACHED_DOC_COUNT/OWNED", "CURRENT");
    totals->sum[1] += n("CACHED_DOC_SIZE/OWNED", "CURRENT");
    totals->sum[2] += n("HTTP_REQUESTS", "RECENT_PER_SEC");
    totals->sum[3] += n("HITS", "RECENT_PER_SEC");
    totals->sum[4] += n("HITS/FRESH_HITS/FROM_OWNED_TO_PEER", "RECENT_PER_SEC") +
                      n("HITS/STALE_HITS/FROM_OWNED_TO_PEER", "RECENT_PER_SEC");
    totals->sum[5] += n("MISSES", "RECENT_PER_SEC");
    totals->sum[6] += n("MISSES/CACHEABLE_MISSES/FROM_OWNED_TO_PEER", "RECENT_PER_SEC") +
                      n("MISSES/NONCACHEABLE_MISSES/FROM_OWNED_TO_PEER", "RECENT_PER_SEC");
    XMLUTL_TerminateXMLParser(r);
    return 1;
}

void CGA_ClusterStatsAll(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_ClusterTotals *totals)
{
    (void)pairs;
    (void)count;
    for (int n = 1;; ++n) {
        VezNode *cache = ACGI_GetCacheNodeByNumber(doc, n);
        if (!cache) break;
        const char *host = x_Attr(cache, "HOSTNAME");
        VezNode *mp = VezGetFirstElementChild(cache, "MULTIPORT");
        if (!host || !x_Attr(cache, "NAME") || !mp) continue;
        VezNode *l = VezGetFirstElementChild(mp, "LISTEN");
        for (; l; l = VezGetNextElementSibling(l, "LISTEN")) {
            const char *type = x_Attr(l, "PORTTYPE");
            if (type && strcmp(type, "STATISTICS") == 0) break;
        }
        if (!l || !x_Attr(l, "PORT")) continue;
        const char *addr = x_Attr(l, "IPADDR");
        const char *ssl = x_Attr(l, "SSLENABLED");
        const char *target = !addr || strcasecmp(addr, "ANY") == 0 ? host : addr;
        ACGI_SB body;
        ACGI_SBInit(&body);
        const int rc = MakeHttpPost(target, atoi(x_Attr(l, "PORT")), "/global_stats", cluster_stats_msg, &body,
                                    ssl && strcmp(ssl, "NONE") != 0 ? ssl : nullptr, nullptr, nullptr);
        // A member that cannot be asked only leaves its share out.
        if (rc != HTTPReq_OK) wxlgReport_Inform(kEventStatsError, wxlgModStats, wxlgSevInternal, "Stats Error");
        else (void)CGA_ClusterStatsParser(body.data, totals);
        ACGI_SBFree(&body);
    }
}

int CGA_GlobalStats(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const int refresh = x_Refresh(pairs, count);
    const char *site = ACGI_GetParamValue("site_id", pairs, count);
    if (!site || !*site) site = "-1";
    const char *type = ACGI_GetParamValue("TYPE", pairs, count);
    const char *cacheId = ACGI_GetParamValue("cache_id", pairs, count);
    const int view = cacheId && strcmp(cacheId, "0") == 0     ? kViewCluster
                     : type && strcmp(type, "detail") == 0     ? kViewDetail
                                                               : kViewSummary;
    VezCtx *reply = nullptr;
    ACGI_ClusterTotals totals{};
    if (view != kViewCluster) {
        ACGI_SB q;
        ACGI_SBInit(&q);
        x_BuildQuery(&q, view == kViewDetail, site);
        reply = x_Ask(doc, pairs, count, "/global_stats", q.data);
        ACGI_SBFree(&q);
        if (!reply) return 0;
    } else {
        CGA_ClusterStatsAll(doc, pairs, count, &totals);
    }
    ACGI_SB refreshBlock, cacheMenu, siteMenu, extra;
    ACGI_SBInit(&refreshBlock);
    ACGI_SBInit(&cacheMenu);
    ACGI_SBInit(&siteMenu);
    ACGI_SBInit(&extra);
    x_AutoRefresh(&refreshBlock, refresh, "CGA.GlobalStats");
    const int siteNo = atoi(site);
    ACGI_BuildMenuOption(-1, siteNo == -1, "All Sites", &extra);
    ACGI_BuildMenuOption(0, siteNo == 0, "Undefined Sites", &extra);
    ACGI_BuildSiteMenu(doc, siteNo, extra.data, 1, &siteMenu);
    int number = 0;
    int ok = 1;
    if (view == kViewSummary) {
        ok = ACGI_GetCurrentCacheNode(doc, pairs, count, &number) != nullptr;
        ACGI_BuildCacheMenu(doc, number, nullptr, 1, &cacheMenu);
    } else {
        ok = ACGI_GetCurrentCacheNodeWithCluster(doc, pairs, count, &number) != nullptr || number == 0;
        ACGI_SB all;
        ACGI_SBInit(&all);
        ACGI_BuildMenuOption(0, number == 0, "All Caches", &all);
        ACGI_BuildCacheMenu(doc, number, all.data, 1, &cacheMenu);
        ACGI_SBFree(&all);
    }
    if (ok) ShowGlobalStats(reply, refreshBlock.data, cacheMenu.data, siteMenu.data, view, &totals);
    ACGI_SBFree(&refreshBlock);
    ACGI_SBFree(&cacheMenu);
    ACGI_SBFree(&siteMenu);
    ACGI_SBFree(&extra);
    if (reply) XMLUTL_TerminateXMLParser(reply);
    return ok;
}

// ---------------------------------------------------------------------------
// Health monitor

namespace {
// The origin servers of a reply: the SERVER group inside APP_SRVR_STATS
// and every group after it.
VezNode *x_FirstServer(VezCtx *r)
{
    VezNode *g = r ? x_Group(VezGetDocumentElement(r), "APP_SRVR_STATS") : nullptr;
    return g ? XMLUTL_GetChildNodeByNameAndValue(g, "GROUP", "SERVER") : nullptr;
}
VezNode *x_NextServer(VezNode *s) { return VezGetNextElementSibling(s, "GROUP"); }

// A bar cell: hidden from the browser when its width is not positive.
void x_BarCell(int width, const char **open, const char **close)
{
    *open = width > 0 ? " " : "<!-- ";
    *close = width > 0 ? " " : " -->";
}
}  // namespace

int CGA_Health_Stats(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const int refresh = x_Refresh(pairs, count);
    int number = 0;
    if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &number)) return 0;
    VezCtx *r = x_Ask(doc, pairs, count, "/global_stats", health_stats_msg);
    if (!r) return 0;
    x_Texts t;
    ACGI_SB *menu = t.New();
    ACGI_BuildCacheMenu(doc, number, nullptr, 1, menu);
    ACGI_SB *refreshBlock = t.New();
    x_AutoRefresh(refreshBlock, refresh, "CGA.HealthMon");
    const int64_t start = x_NumberAt(r, "TIME", "CACHE_START_TIME");
    const int64_t now = x_NumberAt(r, "TIME", "LAST_MODIFIED_TIME");
    ACGI_SB *rows = t.New();
    for (VezNode *s = x_FirstServer(r); s; s = x_NextServer(s)) {
        const int up = x_Number(x_EntryOf(s, nullptr, "STATUS")) != 0;
        const char *host = x_EntryOf(s, nullptr, "HOSTNAME");
        ACGI_SBAppendTemplate<"CGA.HealthMon.Row.html">(
            rows, x_Shown(host ? host : ""), x_Shown(x_EntryOf(s, nullptr, "PORT")),
            x_Number(x_EntryOf(s, nullptr, "IS_PROXY")) ? "YES" : "NO", up ? "UP" : "DOWN",
            x_Ctime(t, x_Number(x_EntryOf(s, nullptr, "SECONDS_SINCE_STATUS_CHANGE"))),
            up ? x_Decimal(t, x_Number(x_EntryOf(s, "REQUESTS", "TOTAL_SINCE_START"))) : "-",
            up ? x_Shown(x_EntryOf(s, "LATENCY", "AVG_PER_SEC_SINCE_START")) : "-");
    }
    const int64_t scale = ACGI_HealthScale(x_NumberAt(r, "HTTP_REQUESTS", "MAX_PER_SEC_SINCE_START"));
    const int64_t stale = x_NumberAt(r, "HITS/STALE_HITS", "RECENT_PER_SEC");
    const int64_t fresh = x_NumberAt(r, "HITS/FRESH_HITS", "RECENT_PER_SEC");
    const int stalePerc = static_cast<int>(static_cast<double>(stale) / static_cast<double>(scale) * 100.0 + 0.5);
    const int freshPerc = static_cast<int>(static_cast<double>(fresh) / static_cast<double>(scale) * 100.0 + 0.5);
    const int restPerc = 100 - stalePerc - freshPerc;
    const char *o1, *c1, *o2, *c2, *o3, *c3;
    x_BarCell(stalePerc, &o1, &c1);
    x_BarCell(freshPerc, &o2, &c2);
    x_BarCell(restPerc, &o3, &c3);
    const double s = static_cast<double>(scale);
    ACGI_PrintTemplate<"CGA.HealthMon.html">(
        menu->data, refreshBlock->data, x_Ctime(t, now), x_Ctime(t, start), x_Duration(t, now - start),
        x_Shown(x_Value(r, "HTTP_REQUESTS", "TOTAL_SINCE_START")), rows->data,
        x_Shown(x_Value(r, "HITS/STALE_HITS", "RECENT_PER_SEC")), x_Shown(x_Value(r, "HITS/FRESH_HITS", "RECENT_PER_SEC")),
        o1, stalePerc, c1, o2, freshPerc, c2, o3, restPerc, c3, s * 0.25, s * 0.5, s * 0.75);
    XMLUTL_TerminateXMLParser(r);
    return 1;
}

int CGA_Health_FrameSet(VezCtx *, ACGI_NVPair *, int)
{
    ACGI_PrintTemplate<"CGA.HealthMonFrameSet.html">();
    return 1;
}

// The banner frame: its refresh choice reloads the monitor frame.  An
// empty answer would read as a child that failed.
int CGA_Health_TopFrame(VezCtx *, ACGI_NVPair *, int)
{
    ACGI_PrintTemplate<"CGA.HealthMonTopFrame.html">("&nbsp;");
    return 1;
}

// ---------------------------------------------------------------------------
// Origin servers

int CGA_Site_Stats(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const int refresh = x_Refresh(pairs, count);
    int number = 0;
    if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &number)) return 0;
    VezCtx *r = x_Ask(doc, pairs, count, "/global_stats", site_stats_msg);
    if (!r) return 0;
    x_Texts t;
    ACGI_SB *refreshBlock = t.New();
    x_AutoRefresh(refreshBlock, refresh, "CGA.Site.Stats");
    ACGI_SB *menu = t.New();
    ACGI_BuildCacheMenu(doc, number, nullptr, 1, menu);
    ACGI_SB *rows = t.New();
    for (VezNode *s = x_FirstServer(r); s; s = x_NextServer(s)) {
        const int up = x_Number(x_EntryOf(s, nullptr, "STATUS")) != 0;
        const auto e = [&](const char *path, const char *entry) { return up ? x_Shown(x_EntryOf(s, path, entry)) : "-"; };
        const char *host = x_EntryOf(s, nullptr, "HOSTNAME");
        ACGI_SBAppendTemplate<"CGA.Site.Stats.Row.html">(
            rows, x_Shown(host ? host : ""), x_Shown(x_EntryOf(s, nullptr, "PORT")),
            x_Number(x_EntryOf(s, nullptr, "IS_PROXY")) ? "YES" : "NO", up ? "UP" : "DOWN",
            x_Ctime(t, x_Number(x_EntryOf(s, nullptr, "SECONDS_SINCE_STATUS_CHANGE"))),
            e("REQUESTS", "RECENT_PER_SEC"), e("REQUESTS", "MAX_PER_SEC_SINCE_START"),
            e("REQUESTS", "AVG_PER_SEC_SINCE_START"), e("REQUESTS", "TOTAL_SINCE_START"), e("LATENCY", "RECENT_PER_SEC"),
            e("LATENCY", "AVG_PER_SEC_SINCE_START"), e("OPEN_CONNECTIONS", "CURRENT"),
            e("OPEN_CONNECTIONS", "MAX_SINCE_START"), e("ACTIVE_SESSIONS", "CURRENT"),
            e("ACTIVE_SESSIONS", "MAX_SINCE_START"));
    }
    const auto v = [&](const char *path, const char *entry) { return x_Shown(x_Value(r, path, entry)); };
    ACGI_PrintTemplate<"CGA.Site.Stats.html">(
        menu->data, refreshBlock->data, rows->data, v("ERRORS/NETWORK_ERRORS", "RECENT_PER_SEC"),
        v("ERRORS/NETWORK_ERRORS", "TOTAL_SINCE_START"), v("ERRORS/SITE_BUSY_ERRORS", "RECENT_PER_SEC"),
        v("ERRORS/SITE_BUSY_ERRORS", "TOTAL_SINCE_START"), v("ERRORS/ESI_UNCAUGHT_EXCEPTIONS", "RECENT_PER_SEC"),
        v("ERRORS/ESI_UNCAUGHT_EXCEPTIONS", "TOTAL_SINCE_START"), v("ERRORS/ESI_DEFAULT_FRAGMENT_SERVED", "RECENT_PER_SEC"),
        v("ERRORS/ESI_DEFAULT_FRAGMENT_SERVED", "TOTAL_SINCE_START"), v("APP_SRVR_REQUEST_BACKLOG", "CURRENT"),
        v("APP_SRVR_REQUEST_BACKLOG", "MAX_SINCE_START"));
    XMLUTL_TerminateXMLParser(r);
    return 1;
}

// ---------------------------------------------------------------------------
// Popular requests and the rule behind one

namespace {
// An entry of a request group, its name compared without regard to case.
const char *x_EntryAnyCase(VezNode *group, const char *name)
{
    for (VezNode *e = VezGetFirstElementChild(group, "ENTRY"); e; e = VezGetNextElementSibling(e, "ENTRY")) {
        const char *n = x_Attr(e, "NAME");
        if (n && strcasecmp(n, name) == 0) {
            const char *v = x_Attr(e, "VALUE");
            return v && *v ? v : nullptr;
        }
    }
    return nullptr;
}

// One argument pair of the page script's row call: the quoted text with
// < > & " written as entities, and the count of characters so written.
void x_ScriptArg(ACGI_SB *sb, const char *text, int last)
{
    if (!text || !*text) {
        ACGI_SBAppendFormatString(sb, "    \"\", 0%s\n", last ? "" : ",");
        return;
    }
    ACGI_SBAppendString(sb, "    \"");
    int chars = 0;
    for (const char *p = text; *p; ++p, ++chars) {
        switch (*p) {
        case '<': ACGI_SBAppendString(sb, "&lt;"); break;
        case '>': ACGI_SBAppendString(sb, "&gt;"); break;
        case '&': ACGI_SBAppendString(sb, "&amp;"); break;
        case '"': ACGI_SBAppendString(sb, "&quot;"); break;
        // Inside the script's string the rest of the text stays text.
        case '\\': ACGI_SBAppendString(sb, "\\\\"); break;
        case '\n': ACGI_SBAppendString(sb, "\\n"); break;
        case '\r': ACGI_SBAppendString(sb, "\\r"); break;
        default: {
            char c[2] = {*p, '\0'};
            ACGI_SBAppendString(sb, c);
        }
        }
    }
    ACGI_SBAppendFormatString(sb, "\", %d%s\n", chars, last ? "" : ",");
}

const char *x_CellOr(const char *text) { return text ? encodeString(text) : "&nbsp;"; }
}  // namespace

int x_PopularRequests_Show(VezCtx *reply, const char *rows, const char *type, const char *cacheMenu)
{
    VezNode *list = x_Group(VezGetDocumentElement(reply), "124");
    if (!list) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Missing elements in URL stats response");
        return 0;
    }
    x_Texts t;
    ACGI_SB *script = t.New();
    ACGI_SB *table = t.New();
    int rank = 0;
    for (VezNode *g = VezGetFirstElementChild(list, "GROUP"); g; g = VezGetNextElementSibling(g, "GROUP")) {
        ++rank;
        const char *size = x_EntryAnyCase(g, "SIZE");
        const char *sizeText = "&nbsp;";
        if (size) sizeText = strcmp(size, "-1") == 0 ? "N/A" : x_Binary(t, x_Number(size));
        ACGI_SB state, reason, compressed, compressReason;
        ACGI_SBInit(&state);
        ACGI_SBInit(&reason);
        ACGI_SBInit(&compressed);
        ACGI_SBInit(&compressReason);
        ACGI_PopularCacheState(x_EntryAnyCase(g, "TYPE"), &state);
        ACGI_PopularReason(x_EntryAnyCase(g, "REASON"), &reason);
        ACGI_PopularReason(x_EntryAnyCase(g, "COMPRESSED"), &compressed);
        ACGI_PopularReason(x_EntryAnyCase(g, "COMPRESS_REASON"), &compressReason);
        const int64_t rule = x_Number(x_EntryAnyCase(g, "CACHEABILITYRULE"));
        const auto cell = [&](ACGI_SB *text) -> const char * {
            if (!text->length) return "&nbsp;";
            ACGI_SB *c = t.New();
            if (strcmp(text->data, "Caching rule") == 0 && rule != 0)
                ACGI_SBAppendFormatString(c,
                                          "<a href=\"javascript:doDetails('/marlpostadmin?SCREEN_ID=CGA.CacheRuleStats"
                                          "&amp;ACTION=Show&amp;index=%lld')\">Caching rule</a><a name=\"cacherule\"></a>",
                                          static_cast<long long>(rule));
            else ACGI_SBAppendString(c, encodeString(text->data));
            return c->data;
        };
        ACGI_SB rankText;
        ACGI_SBInit(&rankText);
        ACGI_SBAppendFormatString(&rankText, "%d", rank);
        ACGI_SBAppendTemplate<"CGA_Popular_Requests_Row.html">(
            table, rankText.data, x_CellOr(x_EntryAnyCase(g, "SITENAME")), x_CellOr(x_EntryAnyCase(g, "METHOD")),
            sizeText, cell(&state), cell(&reason), cell(&compressed), cell(&compressReason),
            x_CellOr(x_EntryAnyCase(g, "SEARCH_KEY")));
        ACGI_SBFree(&rankText);
        ACGI_SBFree(&state);
        ACGI_SBFree(&reason);
        ACGI_SBFree(&compressed);
        ACGI_SBFree(&compressReason);
        ACGI_SBAppendString(script, "  addPopReqRow(\n");
        x_ScriptArg(script, x_EntryAnyCase(g, "URI"), 0);
        x_ScriptArg(script, x_EntryAnyCase(g, "POSTBODY"), 0);
        x_ScriptArg(script, x_EntryAnyCase(g, "MULTIVERSION"), 1);
        ACGI_SBAppendString(script, ");\n");
    }
    ACGI_SB *scripts = t.New();
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(scripts);
    const char *all = !type || strcmp(type, "ALL") == 0 ? "selected" : "";
    const char *cached = type && strcmp(type, "CACHED") == 0 ? "selected" : "";
    const char *notCached = type && strcmp(type, "NOT_CACHED") == 0 ? "selected" : "";
    ACGI_PrintTemplate<"CGA_Popular_Requests_Show.html">(scripts->data, "TAV_WXADMIN_POPREQOPTS_0000",
                                                          ";path=/marlpostadmin", script->data, cacheMenu,
                                                          encodeString(rows), all, cached, notCached, table->data);
    return 1;
}

int CGA_PopularRequests_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *rows = "100";
    if (ACGI_GetParamExists("numrows", pairs, count)) {
        const char *v = ACGI_GetParamValue("numrows", pairs, count);
        // A sign is refused before the integer check, which refuses it
        // with its own message.
        if (v && *v == '-') {
            ACGI_PrintTemplate<"CGA.Error.html">("Please enter a positive integer value");
            return 0;
        }
        if (!ACGI_GetParamInteger("numrows", pairs, count, "number of popular request rows")) return 0;
        if (atol(v) == 0) {
            ACGI_PrintTemplate<"CGA.Error.html">("Please enter a non-zero integer value");
            return 0;
        }
        rows = v;
    }
    const char *type = ACGI_GetParamValue("type", pairs, count);
    int number = 0;
    if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &number)) return 0;
    ACGI_SB q;
    ACGI_SBInit(&q);
    char escRows[64], escType[256];
    (void)XMLUTL_ConvertToXML(escRows, rows, sizeof escRows);
    (void)XMLUTL_ConvertToXML(escType, type ? type : "ALL", sizeof escType);
    ACGI_SBAppendFormatString(&q, "%s<GROUP NAME=\"124\"><PARAM NAME=\"OBJECT_COUNT\" VALUE=\"%s\"/>"
                                  "<PARAM NAME=\"TYPE\" VALUE=\"%s\"/></GROUP>\n%s",
                              kHead, escRows, escType, kTail);
    VezCtx *r = x_Ask(doc, pairs, count, "/", q.data);
    ACGI_SBFree(&q);
    if (!r) return 0;
    ACGI_SB menu;
    ACGI_SBInit(&menu);
    ACGI_BuildCacheMenu(doc, number, nullptr, 1, &menu);
    const int ok = x_PopularRequests_Show(r, rows, type, menu.data);
    ACGI_SBFree(&menu);
    XMLUTL_TerminateXMLParser(r);
    return ok;
}

int CGA_CacheRuleStats(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *index = ACGI_GetParamValue("index", pairs, count);
    if (!index || !*index) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("An index is expected. Please re-enter.");
        return 0;
    }
    ACGI_PortInfo port;
    if (!x_StatsPort(doc, pairs, count, &port)) return 0;
    ACGI_SB q, body;
    ACGI_SBInit(&q);
    ACGI_SBInit(&body);
    if (strcmp(index, "ALL") == 0) {
        ACGI_SBAppendFormatString(&q, "%s<GROUP NAME=\"125\"></GROUP>\n%s", kHead, kTail);
    } else {
        char esc[64];
        (void)XMLUTL_ConvertToXML(esc, index, sizeof esc);
        ACGI_SBAppendFormatString(&q, "%s<GROUP NAME=\"125\"><GROUP NAME=\"RULE\"><ENTRY NAME=\"INDEX\" VALUE=\"%s\"/>"
                                      "</GROUP></GROUP>\n%s",
                                  kHead, esc, kTail);
    }
    const int rc = MakeHttpPost(port.host, port.port, "/", q.data, &body, port.sslType, port.walletLocation, port.walletPassword);
    ACGI_SBFree(&q);
    VezCtx *r = nullptr;
    int ok = 0;
    if (rc != HTTPReq_OK) {
        if (ACGI_sb_Response.length == 0) x_PrintFailure(HTTPReq_ErrMsg[rc]);
    } else if (!(r = x_Parse(&body))) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("XML parse error.\n");
    } else {
        VezNode *list = x_Group(VezGetDocumentElement(r), "125");
        VezNode *rule = list ? VezGetFirstElementChild(list, "GROUP") : nullptr;
        if (!rule) {
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Missing elements in cacheability rule response");
        } else {
            const auto e = [&](const char *name) { return x_EntryOf(rule, nullptr, name); };
            const char *na = "<font color='#FF0000'>Not Available</font>";
            const char *mask = e("SITE_MASK");
            const char *siteText = !mask ? na : strcmp(mask, "NONE") == 0 ? "<i>All Sites</i>" : encodeString(mask);
            const char *mimeAll = e("MIME_MATCHALL") ? e("MIME_MATCHALL") : "YES";
            const char *urlAll = e("MATCHALL") ? e("MATCHALL") : "NO";
            const char *mimeType = e("MIME_EXPRESSION_TYPE") ? e("MIME_EXPRESSION_TYPE") : "";
            const char *urlType = e("EXPRESSION_TYPE") ? e("EXPRESSION_TYPE") : "";
            const char *mimeMatch = strcmp(mimeType, "STARTS_WITH") == 0 ? "Starts With"
                                    : strcmp(mimeType, "CONTAINS") == 0  ? "Contains"
                                                                         : "Equals";
            const char *urlMatch = strcmp(urlType, "PATH_PREFIX") == 0 ? "Path Prefix"
                                   : strcmp(urlType, "FILE_EXT") == 0  ? "File Extension"
                                                                       : "Regular Expression";
            const char *mimeExp = e("MIME_EXPRESSION") ? encodeString(e("MIME_EXPRESSION")) : na;
            const char *urlExp = e("EXPRESSION") ? encodeString(e("EXPRESSION")) : na;
            if (strcmp(mimeAll, "YES") == 0) mimeMatch = "Match all", mimeExp = "";
            if (strcmp(urlAll, "YES") == 0) urlMatch = "Match all", urlExp = "";
            ACGI_PrintTemplate<"CGA_Popular_Requests_Row_Details.html">(
                siteText, e("RULENAME") ? encodeString(e("RULENAME")) : "", mimeMatch, mimeExp, urlMatch, urlExp);
            ok = 1;
        }
    }
    ACGI_SBFree(&body);
    if (r) XMLUTL_TerminateXMLParser(r);
    return ok;
}

// ---------------------------------------------------------------------------
// Cache dump and reset of the timed statistics

int CGA_CacheDump_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int number = 0;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &number);
    if (!cache) return 0;
    VezList *dirs = VezGetElementsByTagName(doc, cache, "ACCESSLOGDIR");
    VezNode *dir = dirs && VezNumChildNodes(dirs) == 1 ? VezGetChildNode(dirs, 0) : nullptr;
    if (!dir) {
        ACGI_PrintTemplate<"CGA.Error.html">("Missing ACCESSLOGDIR element in config file");
        return 0;
    }
    ACGI_SB help;
    ACGI_SBInit(&help);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
    const char *name = x_Attr(cache, "NAME");
    const char *logDir = x_Attr(dir, "LOGDIR");
    ACGI_PrintTemplate<"CGA.CacheDump_Show.html">(help.data, encodeString(name ? name : ""), number,
                                                  encodeString(logDir ? logDir : ""));
    ACGI_SBFree(&help);
    return 1;
}

int CGA_CacheDump_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    if (!ACGI_GetParamString("cache_dump_directory", pairs, count, "Cache Dump Directory")) return 0;
    const char *dir = ACGI_GetParamValue("cache_dump_directory", pairs, count);
    for (const char *p = dir; *p; ++p)
        if (*p == ' ' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
            ACGI_PrintTemplate<"CGA.Error.html">("Failure submitting request to Marlpost cache server.\n<br>\n"
                                                 "Please specify a directory and file without spaces.");
            return 0;
        }
    ACGI_SB text;
    ACGI_SBInit(&text);
    ACGI_SBAppendString(&text, dir);
    const size_t n = strlen(dir);
    if (strchr(dir, '/')) {
        if (dir[n - 1] != '/') ACGI_SBAppendString(&text, "/");
    } else if (strchr(dir, '\\') && dir[n - 1] != '\\') {
        ACGI_SBAppendString(&text, "\\");
    }
    ACGI_PortInfo port;
    if (!x_StatsPort(doc, pairs, count, &port)) {
        ACGI_SBFree(&text);
        return 0;
    }
    // The directory goes into the path as one query text: every byte that
    // would end or split it is encoded.
    ACGI_SB path, body;
    ACGI_SBInit(&path);
    ACGI_SBInit(&body);
    ACGI_SBAppendString(&path, "/cache_dump?");
    for (const char *p = text.data; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%' || c == '#' || c == '?' || c == '"' || c >= 0x7f) ACGI_SBAppendFormatString(&path, "%%%02X", c);
        else {
            char one[2] = {*p, '\0'};
            ACGI_SBAppendString(&path, one);
        }
    }
    const int rc = MakeHttpRequest(port.host, port.port, path.data, &body, port.sslType, port.walletLocation, port.walletPassword);
    int ok = 0;
    if (rc != HTTPReq_OK) {
        if (ACGI_sb_Response.length == 0) {
            ACGI_SB m;
            ACGI_SBInit(&m);
            ACGI_SBAppendFormatString(&m,
                                      "Failure submitting request to Marlpost cache server:&nbsp;&nbsp;%s\n<br>\n"
                                      "Please check that the cache server is up and running.",
                                      HTTPReq_ErrMsg[rc]);
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">(m.data);
            ACGI_SBFree(&m);
        }
    } else if (body.data && strcmp(body.data, "SUCCESS") == 0) {
        ACGI_SB m;
        ACGI_SBInit(&m);
        ACGI_SBAppendFormatString(&m, "Please read file <CODE>%s%s</CODE> for detail.", encodeString(text.data),
                                  "marlpost_contents.txt");
        ACGI_PrintTemplate<"CGA.CacheDump_Submit.html">(m.data);
        ACGI_SBFree(&m);
        ok = 1;
    } else {
        ACGI_PrintTemplate<"CGA.Error.html">(encodeString(body.data && *body.data ? body.data : "(empty reply)"));
    }
    ACGI_SBFree(&path);
    ACGI_SBFree(&body);
    ACGI_SBFree(&text);
    return ok;
}

int CGA_ResetTimedStats(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int refresh = kDefaultResetRefresh;
    if (const char *v = ACGI_GetParamValue("refresh", pairs, count); v && *v) {
        const long n = strtol(v, nullptr, 10);
        if (n == -1 || n > 0) refresh = static_cast<int>(n < 86400 ? n : 86400);
    }
    ACGI_PortInfo port;
    if (!x_StatsPort(doc, pairs, count, &port)) return 0;
    ACGI_SB first, body;
    ACGI_SBInit(&first);
    ACGI_SBInit(&body);
    int rc = MakeHttpRequest(port.host, port.port, "/reset_timed_stats", &first, port.sslType, port.walletLocation,
                             nullptr);
    if (rc == HTTPReq_OK)
        rc = MakeHttpRequest(port.host, port.port, "/global_stats", &body, port.sslType, port.walletLocation, port.walletPassword);
    VezCtx *r = nullptr;
    int ok = 0;
    if (rc != HTTPReq_OK) {
        if (ACGI_sb_Response.length == 0) {
            ACGI_SB m;
            ACGI_SBInit(&m);
            ACGI_SBAppendFormatString(&m,
                                      "Failure reseting statistics from Marlpost cache server:&nbsp;&nbsp;%s\n<br>\n"
                                      "Please check that the cache server is up and running.",
                                      HTTPReq_ErrMsg[rc]);
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">(m.data);
            ACGI_SBFree(&m);
        }
    } else if (!(r = x_Parse(&body))) {
        x_PrintReplyText(body.data);
    } else {
        ACGI_SB refreshBlock, cacheMenu, siteMenu, extra;
        ACGI_SBInit(&refreshBlock);
        ACGI_SBInit(&cacheMenu);
        ACGI_SBInit(&siteMenu);
        ACGI_SBInit(&extra);
        x_AutoRefresh(&refreshBlock, refresh, "CGA.GlobalStats");
        int number = 0;
        (void)ACGI_GetCurrentCacheNode(doc, pairs, count, &number);
        ACGI_BuildCacheMenu(doc, number, nullptr, 1, &cacheMenu);
        const char *site = ACGI_GetParamValue("site_id", pairs, count);
        const int siteNo = site && *site ? atoi(site) : -1;
        ACGI_BuildMenuOption(-1, siteNo == -1, "All Sites", &extra);
        ACGI_BuildMenuOption(0, siteNo == 0, "Undefined Sites", &extra);
        ACGI_BuildSiteMenu(doc, siteNo, extra.data, 1, &siteMenu);
        ShowGlobalStats(r, refreshBlock.data, cacheMenu.data, siteMenu.data, kViewSummary, nullptr);
        ACGI_SBFree(&refreshBlock);
        ACGI_SBFree(&cacheMenu);
        ACGI_SBFree(&siteMenu);
        ACGI_SBFree(&extra);
        ok = 1;
    }
    ACGI_SBFree(&first);
    ACGI_SBFree(&body);
    if (r) XMLUTL_TerminateXMLParser(r);
    return ok;
}

}  // namespace marlposta
