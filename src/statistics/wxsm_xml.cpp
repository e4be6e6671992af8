// The XML statistics protocol: the request engine (one top-level GROUP of
// an MQSTATS document per fiber step, under statsSemaphore), the group
// table and the site selection, the element routines every answer uses,
// and the answers of the groups that are not site or origin-server
// statistics: TIME, PID, CACHE_INFO, CLUSTERS, CACHED_DOC_COUNT,
// CACHED_DOC_SIZE, SITE_LIST, CACHE_REASONS and CACHE_LIST.
//
// The documents come from the network.  The one document context they are
// parsed into reaches nothing but the built-in "mqstats.dtd" (by its file
// name, whatever the address before it), and a text with an internal DTD
// subset or an entity declaration is refused before the parse, so no
// request can make the server read a file, fetch an address or expand
// entities.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "utl/wxut_version.h"
#include "vek.h"

// Stays null until wxstXmlContext has built it, and is then kept for later requests. It holds one
// parsed document at a time, so statsSemaphore must be held from the parse until x_Release resets
// the parser.
VezCtx *queryStatsCtx = nullptr;

namespace {
// The request whose group is being answered (a URL_STATS group pushes its
// walk on that request's fiber); null outside the engine.
wxstXmlReqT *x_Current = nullptr;
}  // namespace

// Ids of the group table: 130 to 137 and the ones below.
enum : uint32_t {
    // A request may also put the id itself in NAME: "101" is answered like "TIME". From
    // x_IdCatalogue up, the id is 1000 plus a catalogue group number, so 1012 is catalogue group
    // 12 and ids of this table must stay below 1000.
    x_IdTime = 101, x_IdPid = 102, x_IdOpenConnections = 103, x_IdBytesServed = 104, x_IdBytesSaved = 105,
    x_IdInvRequests = 106, x_IdInvObjects = 107, x_IdCachedDocCount = 108, x_IdCachedDocSize = 109,
    x_IdRefreshes = 114, x_IdCompressedHits = 115, x_IdCompressedMisses = 116, x_IdBacklog = 120,
    x_IdSessionCount = 121, x_IdAppSrvrStats = 123, x_IdUrlStats = 124, x_IdCacheabilityRules = 125,
    x_IdHttpRequests = 126, x_IdErrors = 127, x_IdHits = 128, x_IdMisses = 129, x_IdClusters = 130,
    x_IdSite = 131, x_IdHttpClientRequests = 132, x_IdCacheInfo = 133, x_IdSiteList = 134,
    x_IdCacheReasons = 135, x_IdResponseTime = 136, x_IdCacheList = 137, x_IdCatalogue = 1000
};

// x_wxstGetGroupStats scans the rows from the top with a case-sensitive strcmp until it meets the
// empty name, so that row must stay last. The 30 in the array size counts it: 29 names and the end
// row. A new name needs the size raised too.
const wxstXmlGroupRowT statistics_statsXMLGroup[30] = {
    {"TIME", x_IdTime},
    {"PID", x_IdPid},
    {"OPEN_CONNECTIONS", x_IdOpenConnections},
    {"BYTES_SERVED", x_IdBytesServed},
    {"BYTES_SAVED_WITH_COMPRESSION", x_IdBytesSaved},
    {"INVALIDATION_REQUESTS", x_IdInvRequests},
    {"INVALIDATED_OBJECTS", x_IdInvObjects},
    {"CACHED_DOC_COUNT", x_IdCachedDocCount},
    {"CACHED_DOC_SIZE", x_IdCachedDocSize},
    {"REFRESHES", x_IdRefreshes},
    {"COMPRESSED_HITS", x_IdCompressedHits},
    {"COMPRESSED_MISSES", x_IdCompressedMisses},
    {"APP_SRVR_REQUEST_BACKLOG", x_IdBacklog},
    {"SESSION_COUNT", x_IdSessionCount},
    {"APP_SRVR_STATS", x_IdAppSrvrStats},
    {"URL_STATS", x_IdUrlStats},
    {"CACHEABILITY_RULES", x_IdCacheabilityRules},
    {"HTTP_CLIENT_REQUESTS", x_IdHttpClientRequests},
    {"HTTP_REQUESTS", x_IdHttpRequests},
    {"ERRORS", x_IdErrors},
    {"HITS", x_IdHits},
    {"MISSES", x_IdMisses},
    {"CLUSTERS", x_IdClusters},
    {"SITE", x_IdSite},
    {"CACHE_INFO", x_IdCacheInfo},
    {"SITE_LIST", x_IdSiteList},
    {"CACHE_REASONS", x_IdCacheReasons},
    {"HTTP_RESPONSE_TIME", x_IdResponseTime},
    {"CACHE_LIST", x_IdCacheList},
    {"", 0},
};

namespace {

const char xmlHead_x[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
// x_PrintAnswer prints the root element alone and copies this line and xmlHead_x in front of it.
// It takes both lengths with sizeof, so the two must stay arrays; as pointers they would give the
// size of a pointer.
const char mqstatsTagStart_x[] =
    "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n";
// Sent as bare text, without the XML head lines, when a request is refused.
const char kWrongXml[] = "Wrong XML message";
// Top-level groups of one request: the summary screens ask for about
// twenty; each is answered in its own step while the request holds the
// protocol's semaphore, so hundreds of thousands would hold it for
// minutes.
constexpr uint32_t kMaxGroups = 10000;

// The built-in request of a GET: the groups the summary screens read.
const char mqstatsDefaultPostMsg1[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\">\n"
    "<GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"MEMBER_COUNT\"/><ENTRY NAME=\"NAME\"/>"
    "<ENTRY NAME=\"CONFIG_CHECKSUM\"/></GROUP>\n"
    "<GROUP NAME=\"CACHE_INFO\"><ENTRY NAME=\"MAX_CACHE_SIZE\"/><ENTRY NAME=\"ACTION_LIMIT_SIZE\"/>"
    "<ENTRY NAME=\"ALLOCATED_MEM_SIZE\"/></GROUP>\n"
    "<GROUP NAME=\"PID\"><ENTRY NAME=\"CACHE_PROCESS\"/></GROUP>\n"
    "<GROUP NAME=\"TIME\"><ENTRY NAME=\"CACHE_START_TIME\"/><ENTRY NAME=\"STATS_RESET_TIME\"/>"
    "<ENTRY NAME=\"LAST_MODIFIED_TIME\"/></GROUP>\n"
    "<GROUP NAME=\"OPEN_CONNECTIONS\"><ENTRY NAME=\"CURRENT\"/></GROUP>\n"
    "<GROUP NAME=\"BYTES_SERVED\"><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>\n";
// Middle part of one document: the first part opens MQSTATS and the third closes it, so the three
// are usable only when joined in order. Statistics_GetGlobalStats does that and measures them with
// sizeof, so they must stay arrays.
const char mqstatsDefaultPostMsg2[] =
    "<GROUP NAME=\"HTTP_REQUESTS\"><ENTRY NAME=\"RECENT_PER_SEC\"/><ENTRY NAME=\"AVG_PER_SEC_SINCE_START\"/>"
    "<ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/><ENTRY NAME=\"AVG_PER_SEC_SINCE_RESET\"/>"
    "</GROUP>\n"
    "<GROUP NAME=\"HTTP_CLIENT_REQUESTS\"><ENTRY NAME=\"RECENT_PER_SEC\"/><ENTRY NAME=\"AVG_PER_SEC_SINCE_START\"/>"
    "<ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/><ENTRY NAME=\"AVG_PER_SEC_SINCE_RESET\"/>"
    "</GROUP>\n"
    "<GROUP NAME=\"BYTES_SAVED_WITH_COMPRESSION\"><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>\n"
    "<GROUP NAME=\"INVALIDATION_REQUESTS\"><ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/>"
    "</GROUP>\n"
    "<GROUP NAME=\"INVALIDATED_OBJECTS\"><ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/>"
    "</GROUP>\n"
    "<GROUP NAME=\"CACHED_DOC_COUNT\"><ENTRY NAME=\"CURRENT\"/></GROUP>\n"
    "<GROUP NAME=\"CACHED_DOC_SIZE\"><ENTRY NAME=\"CURRENT\"/></GROUP>\n";
// String literals side by side are joined at compile time, so the two macros drop their ENTRY
// elements into the middle of the text below.
#define X_THREE "<ENTRY NAME=\"RECENT_PER_SEC\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/>"
#define X_TWO "<ENTRY NAME=\"TOTAL_SINCE_START\"/><ENTRY NAME=\"TOTAL_SINCE_RESET\"/>"
const char mqstatsDefaultPostMsg3[] =
    "<GROUP NAME=\"HITS\">" X_THREE "<GROUP NAME=\"FRESH_HITS\">" X_THREE "</GROUP>"
    "<GROUP NAME=\"STALE_HITS\">" X_THREE "</GROUP></GROUP>\n"
    "<GROUP NAME=\"MISSES\">" X_THREE "<GROUP NAME=\"CACHEABLE_MISSES\">" X_THREE "</GROUP>"
    "<GROUP NAME=\"NONCACHEABLE_MISSES\">" X_THREE "</GROUP></GROUP>\n"
    "<GROUP NAME=\"REFRESHES\">" X_THREE "</GROUP>\n"
    "<GROUP NAME=\"COMPRESSED_HITS\">" X_THREE "</GROUP>\n"
    "<GROUP NAME=\"COMPRESSED_MISSES\">" X_THREE "</GROUP>\n"
    "<GROUP NAME=\"ERRORS\">" X_TWO "<GROUP NAME=\"NETWORK_ERRORS\">" X_TWO "</GROUP>"
    "<GROUP NAME=\"SITE_BUSY_ERRORS\">" X_TWO "</GROUP><GROUP NAME=\"PARTIAL_PAGE_ERRORS\">" X_TWO "</GROUP>"
    "<GROUP NAME=\"ESI_UNCAUGHT_EXCEPTIONS\">" X_TWO "</GROUP><GROUP NAME=\"ESI_DEFAULT_FRAGMENT_SERVED\">" X_TWO
    "</GROUP></GROUP>\n"
    "</MQSTATS>\n";
#undef X_THREE
#undef X_TWO

const char kTagGroup[] = "GROUP", kTagEntry[] = "ENTRY", kTagParam[] = "PARAM";

// Only the protocol's own DTD, by its file name: every other name, and
// every name that is not a DTD at all, is refused.
int x_OpenMqstatsOnly(void *ctx, const char *path, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    // Cleared before the test, so a refused open leaves neither an old length nor an old handle
    // with the caller.
    if (length) *length = 0;
    if (handle) *handle = nullptr;
    // The comparison is exact and case-sensitive, and a missing file part is refused as well. Any
    // result other than 0 turns the open down.
    if (!parts || !parts->file || strcmp(parts->file, "mqstats.dtd") != 0) return 202;
    return XMLCfg_OpenInternal(ctx, path, parts, length, handle);
}

// In the DOM numbering 1 is an element node; the mask compares the low byte of the type alone. A
// null node counts as no element, which lets the helpers below take the result of a failed lookup.
bool x_IsElement(const VezNode *n) { return n && (VezGetNodeType(n) & 0xffu) == 1u; }

bool x_TagIs(const VezNode *n, const char *tag)
{
    if (!x_IsElement(n)) return false;
    const char *t = static_cast<const char *>(VezGetTagName(n));
    return t && strcmp(t, tag) == 0;
}

// False for a node without a NAME, so an unnamed ENTRY ends up as "Undefined Entry Name" in the
// answers below.
bool x_NameIs(const VezNode *n, const char *name)
{
    const char *v = wxstXmlAttr(n, "NAME");
    return v && strcmp(v, name) == 0;
}

// Counts an element child of whatever tag, a PARAM included, while x_HasEntry looks for ENTRY
// alone. A group that holds just a PARAM therefore gets all values from x_GetTime and x_GetPid,
// but none appended by x_AnswerValues.
bool x_HasChild(VezNode *g) { return VezGetFirstElementChild(g, nullptr) != nullptr; }
bool x_HasEntry(VezNode *g) { return VezGetFirstElementChild(g, kTagEntry) != nullptr; }

// The context of one request: the request record, the joined default text and the answer are
// allocated from it, and Statistics_EndGlobalStats frees them together.
wxmmCtx *x_NewStatsCtx(void) { return wxmmCreateCtxF(wxmmUsageStatsRequest, WXMM_COMMENT); }

// ---- Simple groups --------------------------------------------------------------

void x_SetTime(VezCtx *ctx, VezNode *e, int64_t t)
{
    // Seconds since the epoch in full: a 32-bit print would wrap in 2038.
    char b[32];
    snprintf(b, sizeof b, "%" PRId64, t);
    Statistics_SetEntryStrValue(ctx, e, b);
}

void x_GetTime(VezCtx *ctx, VezNode *g)
{
    // Same order as names below, since one index picks from both. LAST_MODIFIED_TIME is the clock
    // at the moment the group is answered. The three are read once, so an entry asked for twice
    // shows the same time.
    const int64_t values[3] = {statistics_startTimestamp.load(), statistics_resetTimestamp.load(), wxdtGetTime()};
    static const char *const names[3] = {"CACHE_START_TIME", "STATS_RESET_TIME", "LAST_MODIFIED_TIME"};
    if (!x_HasEntry(g)) {
        for (int i = 0; i < 3; ++i) x_SetTime(ctx, Statistics_InsertEntryNodeStr(ctx, g, names[i], ""), values[i]);
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        // Ends at 3 when no name fits, which selects the "Undefined Entry Name" text instead of
        // reading past the arrays.
        int i = 0;
        while (i < 3 && !x_NameIs(e, names[i])) ++i;
        if (i < 3) x_SetTime(ctx, e, values[i]);
        else Statistics_SetEntryStrValue(ctx, e, "Undefined Entry Name");
    }
}

void x_GetPid(VezCtx *ctx, VezNode *g)
{
    const uint64_t pid = static_cast<uint64_t>(getpid());
    if (!x_HasEntry(g)) {
        Statistics_InsertEntryNode(ctx, g, "CACHE_PROCESS", pid);
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        if (x_NameIs(e, "CACHE_PROCESS")) Statistics_SetEntryNumValue(ctx, e, pid);
        else Statistics_SetEntryStrValue(ctx, e, "Undefined Entry Name");
    }
}

// A group of named values: numbers, or texts where text is set.
struct x_ValueT {
    const char *name;
    uint64_t    num;
    // When this is not null it is answered and num is ignored, even if the text is empty. A null
    // here turns the value into a number, so a text source must return "" rather than null.
    const char *text;
};

// Whole form (no child at all): every value appended; else the ENTRYs.
void x_AnswerValues(VezCtx *ctx, VezNode *g, const x_ValueT *v, int n)
{
    // Without children the group is a request for everything, and the entries are added in array
    // order. Otherwise nothing is appended and the ENTRY children already there get their VALUE,
    // so the answer keeps the order of the request.
    if (!x_HasChild(g)) {
        for (int i = 0; i < n; ++i) {
            if (v[i].text) Statistics_InsertEntryNodeStr(ctx, g, v[i].name, v[i].text);
            else Statistics_InsertEntryNode(ctx, g, v[i].name, v[i].num);
        }
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        int i = 0;
        while (i < n && !x_NameIs(e, v[i].name)) ++i;
        if (i == n) Statistics_SetEntryStrValue(ctx, e, "Undefined Entry Name");
        else if (v[i].text) Statistics_SetEntryStrValue(ctx, e, v[i].text);
        else Statistics_SetEntryNumValue(ctx, e, v[i].num);
    }
}

void x_GetCacheInfo(VezCtx *ctx, VezNode *g)
{
    const x_ValueT v[] = {
        {"MAX_CACHE_SIZE", wxmmGetCacheSizeMax(), nullptr},
        {"ACTION_LIMIT_SIZE", wxmmGetCacheSizeActionLimit(), nullptr},
        {"ALLOCATED_MEM_SIZE", wxmmGetCurrentAllocation(), nullptr},
        {"VERSION", 0, WXUT_RELEASE_TEXT},
    };
    // The count must equal the number of rows in v: a smaller one hides the last values, a larger
    // one reads past the array.
    x_AnswerValues(ctx, g, v, 4);
}

void x_GetClusters(VezCtx *ctx, VezNode *g)
{
    // Tallied from the state of each row in the members table: states 0 and 3 count as up, 1 and 5
    // as down, 2 and 4 as the other partition. Four members in states 0, 3, 1 and 2 give 2 up, 1
    // down and 1 other. Another state adds to none of them, and without a table all stay 0.
    uint64_t up = 0, down = 0, other = 0;
    const int32_t members = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    for (int32_t i = 0; clusterMembersTable && i < members; ++i) {
        switch (clusterMembersTable[i].state) {
        case 0:
        case 3: ++up; break;
        case 1:
        case 5: ++down; break;
        case 2:
        case 4: ++other; break;
        default: break;
        }
    }
    // MEMBER_COUNT, NAME and the checksums come from the configuration, the status counts from the
    // live members table. The two sources are read apart, so the status counts need not add up to
    // MEMBER_COUNT.
    const x_ValueT v[] = {
        {"MEMBER_COUNT", wxsmGetClusterMemberCount(), nullptr},
        {"NAME", 0, wxsmGetClusterName()},
        {"CONFIG_CHECKSUM", wxsmGetClusterCfgChecksum(), nullptr},
        {"NUM_STATUS_UNKNOWN", 0, nullptr},
        {"NUM_STATUS_UP", up, nullptr},
        {"NUM_STATUS_DOWN", down, nullptr},
        {"NUM_STATUS_OTHER_PARTITION", other, nullptr},
        {"RUNNING_CHECKSUM", wxsmGetClusterRunningChecksum(), nullptr},
    };
    x_AnswerValues(ctx, g, v, 8);
}

// CACHED_DOC_COUNT (sizes 0) and CACHED_DOC_SIZE (sizes 1).
void x_GetCachedDocs(VezCtx *ctx, VezNode *g, int sizes)
{
    // The results of the two calls are dropped, so these start at 0 and a call that writes nothing
    // is answered as 0.
    uint64_t owned = 0, demand = 0;
    if (sizes) (void)Cluster_Get_Cached_Doc_Size(&owned, &demand);
    else (void)Cluster_Get_Cached_Doc_Num(&owned, &demand);
    if (!x_HasChild(g)) {
        if (sizes) Statistics_InsertEntryNode(ctx, g, "CURRENT", owned + demand);
        Statistics_InsertEntryNode(ctx, Statistics_InsertGroupNode(ctx, g, "OWNED"), "CURRENT", owned);
        Statistics_InsertEntryNode(ctx, Statistics_InsertGroupNode(ctx, g, "DEMAND"), "CURRENT", demand);
        return;
    }
    // Subgroups named in the request are filled in place, and one with another name gets an ERROR
    // entry while the loop goes on. The group's own ENTRY children follow in the second loop: with
    // 300 owned and 200 on demand, CURRENT there is 500.
    for (VezNode *s = VezGetFirstElementChild(g, kTagGroup); s; s = VezGetNextElementSibling(s, kTagGroup)) {
        const bool isOwned = x_NameIs(s, "OWNED");
        if (!isOwned && !x_NameIs(s, "DEMAND")) {
            Statistics_InsertEntryNodeStr(ctx, s, "ERROR", "Group Name Unknown");
            continue;
        }
        const uint64_t sum = isOwned ? owned : demand;
        // The first element child takes the figure whatever its name; an empty subgroup gets a
        // CURRENT entry of its own.
        VezNode *first = VezGetFirstElementChild(s, nullptr);
        if (first) Statistics_SetEntryNumValue(ctx, first, sum);
        else Statistics_InsertEntryNode(ctx, s, "CURRENT", sum);
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        if (x_NameIs(e, "CURRENT")) Statistics_SetEntryNumValue(ctx, e, owned + demand);
        else Statistics_SetEntryStrValue(ctx, e, "Undefined Entry Name");
    }
}

// Builds the text by which a site is listed and looked up: host "shop", port "80" and path "/x"
// give "shop:80/x". A missing part is left empty, and snprintf cuts the text to size - 1
// characters. x_wxstGetSiteIndex compares with strcmp against this form, so a change here must be
// made there too.
void x_SiteText(int32_t k, char *out, uint32_t size)
{
    snprintf(out, size, "%s:%s%s", siteNames_x && siteNames_x[k] ? siteNames_x[k] : "",
             sitePorts_x && sitePorts_x[k] ? sitePorts_x[k] : "", sitePath_x && sitePath_x[k] ? sitePath_x[k] : "");
}

void x_GetSiteList(VezCtx *ctx, VezNode *g)
{
    // numSites_x is itself a valid index, as in Statistics_ValidateSiteIndex, so the loop lists
    // numSites_x + 1 sites. ID is the index that a SITE_ID parameter takes back.
    for (int32_t k = 0; k <= numSites_x; ++k) {
        VezNode *s = Statistics_InsertGroupNode(ctx, g, "SITE");
        char name[64];
        if (siteNames_x) x_SiteText(k, name, sizeof name);
        else snprintf(name, sizeof name, "%s:%s%s", WXTX_UNDEFINED_SITES, defaultSitePort, defaultSiteUrlPrefix);
        Statistics_InsertEntryNode(ctx, s, "ID", static_cast<uint64_t>(k));
        Statistics_InsertEntryNodeStr(ctx, s, "NAME", name);
        // Without a names table there is just the default site to list, under ID 0.
        if (!siteNames_x) break;
    }
}

void x_GetCacheReasons(VezCtx *ctx, VezNode *g)
{
    // The reasons are appended in table order whatever children the group came with; all of them
    // carry the same NAME, so their position tells them apart.
    for (uint32_t i = 0; i < wxpoReasonCount; ++i) Statistics_InsertEntryNodeStr(ctx, g, "REASON", reasonForCacheName[i]);
}

void x_GetCacheList(VezCtx *ctx, VezNode *g)
{
    // Without cluster parameters or a members table the loop does not run and the group goes back
    // with no CACHE_MEMBER in it.
    const int32_t members = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    for (int32_t i = 0; clusterMembersTable && i < members; ++i) {
        VezNode *m = Statistics_InsertGroupNode(ctx, g, "CACHE_MEMBER");
        Statistics_InsertEntryNodeStr(ctx, m, "HOST", clusterMembersTable[i].host ? clusterMembersTable[i].host : "");
    }
}

// A posted text with its DOCTYPE's internal subset or an entity
// declaration is not a request: neither is needed, and both are how a
// document reaches outside itself or expands without bound.
bool x_HasInternalSubset(const char *text, uint32_t len)
{
    static const char doctype[] = "<!DOCTYPE";
    // sizeof counts the closing zero, hence the 1 taken off: dn is 9. Adding dn to i in the loop,
    // rather than subtracting it from len, keeps a text shorter than 9 bytes from wrapping the
    // unsigned bound.
    const uint32_t dn = sizeof doctype - 1;
    for (uint32_t i = 0; i + dn <= len; ++i) {
        if (memcmp(text + i, doctype, dn) != 0) continue;
        char quote = 0;
        for (uint32_t j = i + dn; j < len; ++j) {
            const char c = text[j];
            // Inside a quoted literal just the same quote character ends it, so a bracket or '>'
            // in an address is passed over: SYSTEM "a[b.dtd"> has no subset, while SYSTEM "a.dtd"
            // [ has one.
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                return true;
            } else if (c == '>') {
                // The declaration ended without a subset. The outer loop goes on, so a further
                // DOCTYPE later in the text is looked at as well.
                break;
            }
        }
    }
    return false;
}

void x_SetAnswerText(wxstXmlReqT *x, const char *text)
{
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    // Taken from the request's own context, so the text outlives the release of the semaphore and
    // goes away in Statistics_EndGlobalStats.
    x->answer = static_cast<char *>(wxmmMallocF(x->memCtx, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    memcpy(x->answer, text, n + 1);
}

void x_Release(wxstXmlReqT *x)
{
    // Makes a second call harmless: Statistics_GetGlobalStats releases when the answer is ready
    // and Statistics_EndGlobalStats calls again. Without the test the semaphore would be posted
    // twice and two requests could share the one document context.
    if (x->holding) {
        // The order matters: the parser is reset and the node pointers dropped while the semaphore
        // is still held. After the post another request may parse into the same context, and root
        // and nextGroup would point into a document that is gone.
        if (queryStatsCtx) XMLUTL_ResetXMLParser(queryStatsCtx);
        x->root = nullptr;
        x->nextGroup = nullptr;
        x->holding = 0;
        Sema_Post(&statsSemaphore);
    }
}

// The printed answer: the two head lines and the root element.
void x_PrintAnswer(wxstXmlReqT *x)
{
    // Must run before x_Release, which drops the root. VezPrintSize gives the length for the same
    // two format arguments as the print below, so both calls have to be changed together.
    const uint64_t body = VezPrintSize(x->root, 2, 0);
    const uint64_t head = sizeof xmlHead_x - 1 + sizeof mqstatsTagStart_x - 1;
    const uint64_t want = head + body + 1;
    char *out = static_cast<char *>(wxmmMallocF(
        x->memCtx, static_cast<int32_t>(wxmmGetOptimalAllocSizeF(x->memCtx, wxmmRequestLen(want + 2))), nullptr,
        WXMM_COMMENT));
    memcpy(out, xmlHead_x, sizeof xmlHead_x - 1);
    memcpy(out + sizeof xmlHead_x - 1, mqstatsTagStart_x, sizeof mqstatsTagStart_x - 1);
    const uint64_t n = VezPrintBuffer(out + head, body + 2, x->root, 2, 0);
    // Ends the text after what was printed, and at most body bytes past the head. The block holds
    // head + body + 3 bytes, so the zero fits in either case; wxsurlPickupResult needs it, since
    // it measures the answer with strlen.
    out[head + (n < body ? n : body)] = '\0';
    x->answer = out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element routines

namespace {
bool x_TooManyGroups(VezNode *root)
{
    uint32_t n = 0;
    // Counts direct children of the root; nested GROUPs are answered within their parent's step
    // and do not count. 10000 groups pass, and the walk stops at number 10001 instead of going
    // through the rest.
    for (VezNode *g = VezGetFirstElementChild(root, kTagGroup); g; g = VezGetNextElementSibling(g, kTagGroup))
        if (++n > kMaxGroups) return true;
    return false;
}
}  // namespace

const char *wxstXmlAttr(const VezNode *node, const char *name)
{
    // Null means the attribute is absent or the node is no element, so a caller can tell a missing
    // VALUE from an empty one.
    if (!x_IsElement(node) || !VezHasAttribute(node, name)) return nullptr;
    return static_cast<const char *>(VezGetAttribute(node, name));
}

VezNode *wxstXmlChild(VezNode *parent, const char *tag, const char *name)
{
    // Returns the first match in document order; a null name takes the first child with the tag.
    // When a request repeats a PARAM, the first one counts.
    for (VezNode *n = VezGetFirstElementChild(parent, tag); n; n = VezGetNextElementSibling(n, tag))
        if (!name || x_NameIs(n, name)) return n;
    return nullptr;
}

void Statistics_SetEntryStrValue(VezCtx *ctx, VezNode *entry, const char *text)
{
    // Lets callers pass on the result of a failed insert without a test of their own.
    if (!entry) return;
    // Callers pass buffers on their stack, and Statistics_InsertEntryNodeWxtx frees its buffer
    // right after the call. The attribute therefore gets the string saved in the document context,
    // not the caller's pointer.
    char *copy = VezSaveString(ctx, text ? text : "");
    if (copy) (void)VezSetAttribute(ctx, entry, "VALUE", copy);
}

void Statistics_SetEntryNumValue(VezCtx *ctx, VezNode *entry, uint64_t value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes hold it with its
    // closing zero.
    char b[24];
    snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(value));
    Statistics_SetEntryStrValue(ctx, entry, b);
}

VezNode *Statistics_InsertEntryNodeStr(VezCtx *ctx, VezNode *parent, const char *name, const char *text)
{
    if (!parent) return nullptr;
    VezNode *e = VezCreateElement(ctx, kTagEntry);
    char *n = VezSaveString(ctx, name);
    // NAME is set before the element is linked, so a failure up to this point leaves no unnamed
    // ENTRY in the answer. VALUE comes last, and if that cannot be saved the entry stays without
    // one.
    if (!e || !n || !VezSetAttribute(ctx, e, "NAME", n) || VezAppendChild(ctx, parent, e) != 0) return nullptr;
    Statistics_SetEntryStrValue(ctx, e, text);
    return e;
}

VezNode *Statistics_InsertEntryNode(VezCtx *ctx, VezNode *parent, const char *name, uint64_t value)
{
    // Creates the entry with an empty VALUE and then overwrites it with the number. If the insert
    // failed, e is null and the second call does nothing.
    VezNode *e = Statistics_InsertEntryNodeStr(ctx, parent, name, "");
    Statistics_SetEntryNumValue(ctx, e, value);
    return e;
}

VezNode *Statistics_InsertEntryNodeWxtx(VezCtx *ctx, VezNode *parent, const char *name, const wxtx *text)
{
    // The counted text need not end in a zero, so it is copied and closed first. Up to 511 bytes
    // fit the stack buffer with the zero; from 512 on a heap block is taken and freed below.
    const uint32_t n = text && text->ptr ? text->len : 0;
    char small[512];
    char *buf = n < sizeof small ? small
                                 : static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{n} + 1),
                                                                   nullptr, WXMM_COMMENT));
    if (n) memcpy(buf, text->ptr, n);
    buf[n] = '\0';
    VezNode *e = Statistics_InsertEntryNodeStr(ctx, parent, name, buf);
    if (buf != small) wxmmFreeF(buf, WXMM_COMMENT);
    return e;
}

VezNode *Statistics_InsertGroupNode(VezCtx *ctx, VezNode *parent, const char *name)
{
    // A null parent gives null back, so inserts can be nested: when a subgroup could not be made,
    // the entry meant for it is dropped as well.
    if (!parent) return nullptr;
    VezNode *g = VezCreateElement(ctx, kTagGroup);
    char *n = VezSaveString(ctx, name);
    if (!g || !n || !VezSetAttribute(ctx, g, "NAME", n) || VezAppendChild(ctx, parent, g) != 0) return nullptr;
    return g;
}

// ---------------------------------------------------------------------------
// Cluster accessors

uint32_t wxsmGetClusterMemberCount(void)
{
    // The global pointer is read once, so the null test and the use see the same configuration.
    // The accessors below do the same; without a cluster they give 0 or an empty text.
    const XMLCfg_ClusterT *c = globalCfg.cluster;
    return c ? c->numCaches : 0;
}

const char *wxsmGetClusterName(void)
{
    const XMLCfg_ClusterT *c = globalCfg.cluster;
    // Must not return null: x_GetClusters puts the result in a text field, where null would make
    // NAME print as the number 0.
    return c && c->name ? c->name : "";
}

uint32_t wxsmGetClusterCfgChecksum(void)
{
    const XMLCfg_ClusterT *c = globalCfg.cluster;
    return c ? c->configChecksum : 0;
}

uint32_t wxsmGetClusterRunningChecksum(void)
{
    const XMLCfg_ClusterT *c = globalCfg.cluster;
    return c ? c->runningChecksum : 0;
}

// ---------------------------------------------------------------------------
// Site selection and group resolution

int32_t Statistics_ValidateSiteIndex(int32_t index) { return index >= 0 && index <= numSites_x ? index : -1; }

int32_t x_wxstGetSiteIndex(VezCtx *ctx, VezNode *group)
{
    // SITE_ID wins: when it is present SITE_NAME is not looked at, even if the number turns out
    // unusable and the result is -1.
    if (VezNode *p = wxstXmlChild(group, kTagParam, "SITE_ID")) {
        const char *v = wxstXmlAttr(p, "VALUE");
        if (!v) return -1;
        char *end = nullptr;
        const long long n = strtoll(v, &end, 10);
        // end == v means no digits at all, while text after the digits is ignored, so "12abc" is
        // site 12. strtoll returns its limit on overflow, which the INT32_MAX test catches before
        // the cast.
        if (end == v || n < 0 || n > INT32_MAX) return -1;
        return Statistics_ValidateSiteIndex(static_cast<int32_t>(n));
    }
    VezNode *p = wxstXmlChild(group, kTagParam, "SITE_NAME");
    if (!p) return -1;
    const char *v = wxstXmlAttr(p, "VALUE");
    if (!v || strcasecmp(v, "All Sites") == 0) return -1;
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    const size_t n = strlen(v);
    // The name is completed to host:port/path with port 80 where it has no colon: "shop/x" becomes
    // "shop:80/x" and "shop" becomes "shop:80". That adds at most three characters and the closing
    // zero, hence n + 4.
    char *want = static_cast<char *>(wxmmMallocF(tmp, wxmmRequestLen(uint64_t{n} + 4), nullptr, WXMM_COMMENT));
    if (strchr(v, ':')) {
        memcpy(want, v, n + 1);
    } else if (const char *slash = strchr(v, '/')) {
        const size_t h = static_cast<size_t>(slash - v);
        memcpy(want, v, h);
        memcpy(want + h, ":80", 3);
        memcpy(want + h + 3, slash, n - h + 1);
    } else {
        memcpy(want, v, n);
        memcpy(want + n, ":80", 4);
    }
    int32_t found = -1;
    for (int32_t k = 0; siteNames_x && k <= numSites_x && found < 0; ++k) {
        // The 2 is for the colon that x_SiteText puts in and the closing zero. The exact length
        // matters, since a cut text could not match. The blocks go away together with tmp.
        const size_t len = strlen(siteNames_x[k]) + strlen(sitePorts_x[k]) + strlen(sitePath_x[k]) + 2;
        char *text = static_cast<char *>(wxmmMallocF(tmp, wxmmRequestLen(len), nullptr, WXMM_COMMENT));
        x_SiteText(k, text, static_cast<uint32_t>(len));
        if (strcmp(text, want) == 0) found = k;
    }
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    // An unknown name gets the same -1 as "All Sites", so the parameter in the document is
    // rewritten to say so. Otherwise the answer would show the figures under the name that was
    // asked for.
    if (found < 0) {
        char *all = VezSaveString(ctx, "All Sites");
        if (all) (void)VezSetAttribute(ctx, p, "VALUE", all);
    }
    return found;
}

void x_wxstGetGroupStats(VezCtx *ctx, VezNode *root, VezNode *group)
{
    const char *name = wxstXmlAttr(group, "NAME");
    if (!name) {
        Statistics_InsertEntryNodeStr(ctx, group, "ERROR", "Unknown group name");
        return;
    }
    uint32_t id = 0;
    if (name[0] >= '0' && name[0] <= '9') {
        // The number at the start; the rest of the text does not count.
        uint64_t n = 0;
        // The bound on n stops the loop once the value has left 32 bits, long before 64 bits could
        // overflow. Such a value is then held at UINT32_MAX, which falls in the catalogue range
        // instead of wrapping round to a small id.
        for (const char *p = name; *p >= '0' && *p <= '9' && n < 0x100000000ull; ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
        id = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    } else {
        const wxstXmlGroupRowT *row = statistics_statsXMLGroup;
        while (row->name[0] && strcmp(row->name, name) != 0) ++row;
        if (row->name[0]) {
            id = row->id;
        } else if (name[0]) {
            // A name outside the table is tried as a catalogue group. Since 0 from
            // wxsmQueryGroupID can stand for group 0 or for no match, 0 counts just when the name
            // is that of group 0, followed by nothing but spaces.
            const wxsmTxT t{strlen(name), name};
            const uint32_t g = wxsmQueryGroupID(&t);
            const wxsmTxT g0 = wxsmGetGroupName(0);
            const bool generic = g == 0 && strlen(name) >= g0.len && memcmp(name, g0.ptr, g0.len) == 0 &&
                                 strspn(name + g0.len, " ") == strlen(name + g0.len);
            if (g == 0 && !generic) {
                Statistics_InsertEntryNodeStr(ctx, group, "ERROR", "Unknown group name");
                return;
            }
            id = x_IdCatalogue + g;
        }
    }
    // Looked up before the kind of group is known, so an unknown SITE_NAME is rewritten to "All
    // Sites" even in a group that takes no site.
    const int32_t site = x_wxstGetSiteIndex(ctx, group);
    if (id >= x_IdCatalogue) {
        const VezNode *subset = wxstXmlChild(group, kTagParam, "SUBSET");
        // Ids above INT32_MAX are held there, as the plain cast would make them negative. Smaller
        // ones are passed with the 1000 still in them: group 12 goes in as 1012.
        const int32_t qid = id - x_IdCatalogue > 0x7fffffffu - x_IdCatalogue ? INT32_MAX : static_cast<int32_t>(id);
        (void)wxsmQuery(qid, subset ? wxstXmlAttr(subset, "VALUE") : nullptr, ctx, root, group);
        return;
    }
    // OPEN_CONNECTIONS and APP_SRVR_REQUEST_BACKLOG pass -1 instead of site, so a site parameter
    // does not narrow them. An id with no case, such as 110 or the 0 of an empty NAME, ends in the
    // default.
    switch (id) {
    case x_IdTime: x_GetTime(ctx, group); break;
    case x_IdPid: x_GetPid(ctx, group); break;
    case x_IdOpenConnections: x_wxstGetNonTimedStats(ctx, group, 2, -1); break;
    case x_IdBytesServed: x_wxstGetTimedStats(ctx, group, 21, site); break;
    case x_IdBytesSaved: x_wxstGetTimedStats(ctx, group, 22, site); break;
    case x_IdInvRequests: x_wxstGetTimedStats(ctx, group, 25, site); break;
    case x_IdInvObjects: x_wxstGetTimedStats(ctx, group, 26, site); break;
    case x_IdCachedDocCount: x_GetCachedDocs(ctx, group, 0); break;
    case x_IdCachedDocSize: x_GetCachedDocs(ctx, group, 1); break;
    case x_IdRefreshes: x_wxstGetTimedStats(ctx, group, 4, site); break;
    case x_IdCompressedHits: x_wxstGetTimedStats(ctx, group, 23, site); break;
    case x_IdCompressedMisses: x_wxstGetTimedStats(ctx, group, 24, site); break;
    case x_IdBacklog: x_wxstGetNonTimedStats(ctx, group, 0, -1); break;
    case x_IdSessionCount: x_wxstGetNonTimedStats(ctx, group, 1, site); break;
    case x_IdAppSrvrStats: x_wxstGetAppSrvrStats(ctx, group); break;
    case x_IdUrlStats: wxsurlGetURLStats(ctx, group, x_Current); break;
    case x_IdCacheabilityRules: wxsurlGetCacheabilityRule(ctx, group); break;
    case x_IdHttpClientRequests: x_wxstGetTimedStats(ctx, group, 0, site); break;
    case x_IdHttpRequests: x_wxstGetTimedStats(ctx, group, 1, site); break;
    case x_IdErrors: x_wxstGetErrorStats(ctx, group, site); break;
    case x_IdHits: x_wxstGetHitsStats(ctx, group, site); break;
    case x_IdMisses: x_wxstGetMissesStats(ctx, group, site); break;
    case x_IdClusters: x_GetClusters(ctx, group); break;
    case x_IdCacheInfo: x_GetCacheInfo(ctx, group); break;
    case x_IdSiteList: x_GetSiteList(ctx, group); break;
    case x_IdCacheReasons: x_GetCacheReasons(ctx, group); break;
    case x_IdResponseTime: x_wxstGetTimedStats(ctx, group, 27, site); break;
    case x_IdCacheList: x_GetCacheList(ctx, group); break;
    default: break;   // the group comes back as it came
    }
}

// ---------------------------------------------------------------------------
// The request engine

VezCtx *wxstXmlContext(void)
{
    // Built at the first request and kept. Statistics_GetGlobalStats calls this while it holds
    // statsSemaphore, so two requests cannot both build one.
    if (queryStatsCtx) return queryStatsCtx;
    VezCtx *ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, 0, "MQSTATS");
    if (!ctx) return nullptr;
    // Every access kind reaches the built-in mqstats.dtd and nothing else.
    for (int32_t kind = VEZ_ACC_NONE; kind <= VEZ_ACC_DB; ++kind) {
        if (VezAccess(ctx, kind, x_OpenMqstatsOnly, XMLCfg_CloseInternal, XMLCfg_ReadInternal) != 0) {
            XMLUTL_TerminateXMLParser(ctx);
            return nullptr;
        }
    }
    // Stored after the access callbacks are in place for all kinds. If one fails, the half-built
    // context is ended and the global stays null, so the next request tries again.
    queryStatsCtx = ctx;
    return ctx;
}

int wxstXmlTextAcceptable(const char *text, uint32_t len)
{
    if (!text) return 0;
    static const char entity[] = "<!ENTITY";
    // Searches the whole text, so the word is refused even inside a comment or an attribute value.
    // XML keywords are case-sensitive, and so is the search.
    if (memmem(text, len, entity, sizeof entity - 1)) return 0;
    return x_HasInternalSubset(text, len) ? 0 : 1;
}

int32_t Statistics_GetGlobalStats(wxstStatsReqT *req)
{
    // Called again and again for one request: wxstXmlWaiting means its turn has not come,
    // wxstXmlAgain that one group was answered, wxstXmlReady that x->answer is set. The state
    // between calls is in x, and Statistics_EndGlobalStats has to follow in the end, also for a
    // request given up halfway.
    wxstXmlReqT *x = req->xml;
    if (!x) {
        wxmmCtx *mc = x_NewStatsCtx();
        x = static_cast<wxstXmlReqT *>(
            wxmmMallocF(mc, static_cast<int32_t>(sizeof(wxstXmlReqT)), &initValZero_wxmmg, WXMM_COMMENT));
        x->memCtx = mc;
        req->xml = x;
    }
    if (!x->parsed) {
        if (!x->holding) {
            // A caller without a fiber cannot wait for its turn.
            if (!Async_GetCurrentFiber() && statsSemaphore.units <= 0) return wxstXmlBusy;
            // On 0 nothing is held yet, so holding stays 0 and the next call comes back to this
            // wait.
            switch (Sema_Wait(&statsSemaphore)) {
            case 0: return wxstXmlWaiting;
            case 1: break;
            default: return wxstXmlBusy;
            }
            // Set just after the wait succeeded, so x_Release gives back exactly what was taken.
            x->holding = 1;
        }
        // Set before the parse, so a refused text is not parsed again. A later call then finds no
        // group left and the answer already set, and returns wxstXmlReady once more.
        x->parsed = 1;
        const char *text = req->body;
        uint32_t len = req->bodyLen;
        char *joined = nullptr;
        if (!text || !len) {
            // Each length leaves out the closing zero, so the parts join without a gap; the last
            // copy takes c + 1 bytes to bring the one zero along.
            const uint32_t a = sizeof mqstatsDefaultPostMsg1 - 1, b = sizeof mqstatsDefaultPostMsg2 - 1,
                           c = sizeof mqstatsDefaultPostMsg3 - 1;
            joined = static_cast<char *>(wxmmMallocF(x->memCtx, static_cast<int32_t>(a + b + c + 1), nullptr, WXMM_COMMENT));
            memcpy(joined, mqstatsDefaultPostMsg1, a);
            memcpy(joined + a, mqstatsDefaultPostMsg2, b);
            memcpy(joined + a + b, mqstatsDefaultPostMsg3, c + 1);
            text = joined;
            len = a + b + c;
        }
        VezCtx *ctx = wxstXmlContext();
        VezCtx *doc = ctx && wxstXmlTextAcceptable(text, len) ? XMLUTL_ParseXMLBuffer(ctx, text, len, XMLUTL_ModeValidate)
                                                               : nullptr;
        if (joined) wxmmFreeF(joined, WXMM_COMMENT);
        VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
        // The text check reads ASCII bytes; the parser saw the declarations
        // in whatever encoding the request came.
        const VezNode *doctype = doc ? VezGetDocType(doc) : nullptr;
        const VezList *entities = doctype ? VezGetDocTypeEntities(doctype) : nullptr;
        if ((doc && VezHasInternalSubset(doc)) || (entities && VezNumChildNodes(entities) > 0)) root = nullptr;
        // All refusals meet here: no context, a text turned down, a failed parse, declared
        // entities, another root element or too many groups. The semaphore is given back at once,
        // and the caller sees a normal wxstXmlReady with the error text as its answer.
        if (!root || !x_TagIs(root, "MQSTATS") || x_TooManyGroups(root)) {
            x_SetAnswerText(x, kWrongXml);
            x_Release(x);
            return wxstXmlReady;
        }
        x->root = root;
        x->nextGroup = VezGetFirstElementChild(root, kTagGroup);
    }
    if (x->nextGroup) {
        VezNode *g = x->nextGroup;
        // The cursor moves on before the group is answered, so the next call continues with the
        // following group. Entries added to g become its children and do not disturb the walk over
        // its siblings.
        x->nextGroup = VezGetNextElementSibling(g, kTagGroup);
        // Each group shows every figure counted before it is read, on
        // this thread or another.
        wxsmTcellSync();
        // Set for the length of this one call, for the URL_STATS case. A single variable is enough
        // because the request holds statsSemaphore here.
        x_Current = x;
        x_wxstGetGroupStats(queryStatsCtx, x->root, g);
        x_Current = nullptr;
        return wxstXmlAgain;
    }
    // Skipped when the answer is already there, as on a call after wxstXmlReady: x_Release has
    // cleared the root by then and there is nothing left to print.
    if (!x->answer) x_PrintAnswer(x);
    x_Release(x);
    return wxstXmlReady;
}

void Statistics_EndGlobalStats(wxstStatsReqT *req)
{
    wxstXmlReqT *x = req ? req->xml : nullptr;
    if (!x) return;
    // Cleared first, so a second call for the same request finds nothing to do.
    req->xml = nullptr;
    // The work is released while x is still valid. x_Release then gives the semaphore back if the
    // request was dropped midway. Freeing memCtx comes last, because x itself was allocated from
    // it.
    if (x->work) wxsurlReleaseWork(x);
    x_Release(x);
    wxmmFreeCtxF(x->memCtx, 0, WXMM_COMMENT);
}

void wxsurlPickupResult(wxstStatsReqT *req)
{
    const wxstXmlReqT *x = req->xml;
    req->respType = wxstRespOk;
    // Points into the request's memory context, so the text has to be used before
    // Statistics_EndGlobalStats. A request without an answer gives an empty text, and a refused
    // one is reported with wxstRespOk too.
    req->text = x && x->answer ? x->answer : "";
    req->textLen = static_cast<uint32_t>(strlen(req->text));
}
