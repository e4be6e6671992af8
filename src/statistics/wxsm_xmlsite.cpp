// The XML statistics protocol's answers from the site statistics (one
// timed or non-timed statistic, the aggregates HITS, MISSES and ERRORS
// with their sub-groups) and from the origin-server statistics
// (APP_SRVR_STATS with one SERVER per origin).
//
// What the administration screens read: an origin's TOTAL_SINCE_START is
// its count since start, its LATENCY figures are seconds (the screens add
// " sec"), and SECONDS_SINCE_STATUS_CHANGE is the moment of the last
// change in seconds since the epoch (the health screen shows its ctime
// form).  Open connections keep no maximum: their MAX_SINCE_START says
// "N/A" rather than a number nobody counted.
#include <cstdio>
#include <cstring>

#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "vek.h"

namespace {

const char kTagGroup[] = "GROUP", kTagEntry[] = "ENTRY";
// The first text becomes the value of an ENTRY whose NAME is not known. The second goes into an
// ERROR entry added inside a GROUP whose NAME is not known. The rest of the request is still
// answered.
const char kUndefinedEntry[] = "Undefined Entry Name", kUnknownGroup[] = "Group Name Unknown";

// Compares just the low byte of the node type, where 1 marks an element. A null node gives false,
// so results of a child lookup can be passed in unchecked.
bool x_IsElement(const VezNode *n) { return n && (VezGetNodeType(n) & 0xffu) == 1u; }

bool x_TagIs(const VezNode *n, const char *tag)
{
    if (!x_IsElement(n)) return false;
    const char *t = static_cast<const char *>(VezGetTagName(n));
    return t && strcmp(t, tag) == 0;
}

bool x_NameIs(const VezNode *n, const char *name)
{
    const char *v = wxstXmlAttr(n, "NAME");
    return v && strcmp(v, name) == 0;
}

// Considers element children of whatever tag and returns null when there are none.
// x_wxstGetOneSrvrStats uses it to see whether the request stops at PORT.
VezNode *x_LastElement(VezNode *parent)
{
    VezNode *last = nullptr;
    for (VezNode *n = VezGetFirstElementChild(parent, nullptr); n; n = VezGetNextElementSibling(n, nullptr)) last = n;
    return last;
}

// Two different tests for "nothing specific was asked". Aggregates use x_HasChild, because a
// request may name sub-groups without naming entries. Single statistics use x_HasEntry, since they
// have no sub-groups to answer.
bool x_HasChild(VezNode *g) { return VezGetFirstElementChild(g, nullptr) != nullptr; }
bool x_HasEntry(VezNode *g) { return VezGetFirstElementChild(g, kTagEntry) != nullptr; }

// ---- Measures of timed site statistics ------------------------------------------------

enum : uint32_t { x_Recent = 0, x_SinceStart, x_SinceReset, x_AvgStart, x_MaxPerSec, x_AvgReset, x_MeasureCount };

// Indexed by the measure enum above, so both must keep the same order. x_MeasureOf turns a
// position in this table straight back into an enum value.
const char *const kMeasureNames[x_MeasureCount] = {"RECENT_PER_SEC",          "TOTAL_SINCE_START",
                                                   "TOTAL_SINCE_RESET",       "AVG_PER_SEC_SINCE_START",
                                                   "MAX_PER_SEC_SINCE_START", "AVG_PER_SEC_SINCE_RESET"};
// The order of a single statistic's whole form, and of an aggregate's.
const uint32_t kSingleOrder[x_MeasureCount] = {x_Recent, x_SinceStart, x_AvgStart, x_MaxPerSec, x_SinceReset, x_AvgReset};
// Differs from the single order in one place: TOTAL_SINCE_RESET stands third here and fifth there.
const uint32_t kAggregateOrder[x_MeasureCount] = {x_Recent, x_SinceStart, x_SinceReset, x_AvgStart, x_MaxPerSec, x_AvgReset};

// Statistic 18 answered alone is not read from its own counter but built from 19 and 20, see
// x_SingleMeasure.
enum : uint32_t { x_PartialPage = 18, x_EsiUncaught = 19, x_EsiDefault = 20 };

uint64_t x_Measure(uint32_t m, uint32_t id, int32_t site)
{
    switch (m) {
    case x_Recent: return Statistics_timedStatsGetNow(id, site);
    case x_SinceStart: return Statistics_timedStatsGetSinceStart(id, site);
    case x_SinceReset: return Statistics_timedStatsGetSinceReset(id, site);
    case x_AvgStart: return Statistics_timedStatsGetAvgSinceStart(id, site);
    case x_MaxPerSec: return Statistics_timedStatsGetMaxPerSec(id, site);
    case x_AvgReset: return Statistics_timedStatsGetAvgSinceReset(id, site);
    default: return 0;
    }
}

// A statistic answered alone; the partial-page errors are the two ESI
// statistics together.
uint64_t x_SingleMeasure(uint32_t m, uint32_t id, int32_t site)
{
    // The two figures are added for whichever measure is asked. For MAX_PER_SEC_SINCE_START this
    // is the sum of two separate peaks, which need not have fallen in the same second.
    if (id == x_PartialPage) return x_Measure(m, x_EsiUncaught, site) + x_Measure(m, x_EsiDefault, site);
    return x_Measure(m, id, site);
}

// Points at one of the constant id arrays below and does not own it. The count is written by hand
// where the struct is filled, so it must change together with the array.
struct x_MembersT {
    const uint32_t *ids;
    uint32_t        count;
};

// Reads through x_Measure and not x_SingleMeasure: the ERRORS list holds 18, 19 and 20, and
// replacing 18 by 19 + 20 here would count those two twice.
uint64_t x_SumMeasure(uint32_t m, x_MembersT members, int32_t site)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < members.count; ++i) sum += x_Measure(m, members.ids[i], site);
    return sum;
}

// Gives the enum value for the entry's NAME, or -1 when the name is unknown or absent. Callers
// must test for -1 before casting to unsigned.
int x_MeasureOf(const VezNode *e)
{
    for (uint32_t m = 0; m < x_MeasureCount; ++m)
        if (x_NameIs(e, kMeasureNames[m])) return static_cast<int>(m);
    return -1;
}

// The requested ENTRYs of a group get their summed measures.
void x_AnswerEntries(VezCtx *ctx, VezNode *g, x_MembersT members, int32_t site)
{
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        const int m = x_MeasureOf(e);
        if (m < 0) Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry);
        else Statistics_SetEntryNumValue(ctx, e, x_SumMeasure(static_cast<uint32_t>(m), members, site));
    }
}

// The whole form of an aggregate: six new entries in kAggregateOrder, each summed over the
// members.
void x_AppendMeasures(VezCtx *ctx, VezNode *g, x_MembersT members, int32_t site)
{
    for (uint32_t m : kAggregateOrder)
        Statistics_InsertEntryNode(ctx, g, kMeasureNames[m], x_SumMeasure(m, members, site));
}

// ---- Aggregates ---------------------------------------------------------------------------

const uint32_t kFresh[] = {2, 7, 11}, kStale[] = {3, 8, 12}, kHits[] = {2, 7, 11, 3, 8, 12};
// The position of an id in a three- or four-member list matters, because hitMissNames labels it by
// index. The combined lists kHits and kMisses are just summed, so their order is free, but an id
// added to a part must be added there too.
const uint32_t kCacheable[] = {5, 9, 13}, kNonCacheable[] = {6, 10, 14, 15}, kMisses[] = {5, 9, 13, 6, 10, 14, 15};
const uint32_t kErrors[] = {16, 17, 18, 19, 20};

// Entry i labels member i of a detail list. For CACHEABLE_MISSES the ids 5, 9 and 13 take the
// first three names. OWNER_UNKNOWN is reached just by the four-member NONCACHEABLE_MISSES, as id
// 15; asked for in a three-member group it is answered as an unknown group.
const char hitMissNames[4][50] = {"FROM_OWNED_TO_CLIENT", "FROM_DEMAND_TO_CLIENT", "FROM_OWNED_TO_PEER",
                                  "OWNER_UNKNOWN"};

struct x_SubGroupT {
    const char *name;
    x_MembersT  members;   // a hit/miss detail: its members; an error: one statistic
};

const x_SubGroupT kHitsSubs[] = {{"FRESH_HITS", {kFresh, 3}}, {"STALE_HITS", {kStale, 3}}};
const x_SubGroupT kMissesSubs[] = {{"CACHEABLE_MISSES", {kCacheable, 3}}, {"NONCACHEABLE_MISSES", {kNonCacheable, 4}}};
// Arrays of one id, so that an error sub-group fits the same x_SubGroupT as a hit or miss detail.
const uint32_t kNetwork[] = {16}, kBusy[] = {17}, kPartial[] = {18}, kUncaught[] = {19}, kDefault[] = {20};
const x_SubGroupT kErrorSubs[] = {{"NETWORK_ERRORS", {kNetwork, 1}},
                                  {"SITE_BUSY_ERRORS", {kBusy, 1}},
                                  {"PARTIAL_PAGE_ERRORS", {kPartial, 1}},
                                  {"ESI_UNCAUGHT_EXCEPTIONS", {kUncaught, 1}},
                                  {"ESI_DEFAULT_FRAGMENT_SERVED", {kDefault, 1}}};

// FRESH_HITS and its kind: the members' own groups by hitMissNames.
void x_wxstGetHitMissDetailStats(VezCtx *ctx, VezNode *g, x_MembersT members, int32_t site)
{
    // An empty group gets everything: the summed measures, then one new group per member. Such a
    // new group has no entries yet, which makes x_wxstGetTimedStats write its whole form as well.
    if (!x_HasChild(g)) {
        x_AppendMeasures(ctx, g, members, site);
        for (uint32_t i = 0; i < members.count; ++i)
            x_wxstGetTimedStats(ctx, Statistics_InsertGroupNode(ctx, g, hitMissNames[i]), members.ids[i], site);
        return;
    }
    // Requested sub-groups are filled in place. Additions go inside s and not beside it, so the
    // walk over the siblings of s is not disturbed.
    for (VezNode *s = VezGetFirstElementChild(g, kTagGroup); s; s = VezGetNextElementSibling(s, kTagGroup)) {
        uint32_t i = 0;
        while (i < members.count && !x_NameIs(s, hitMissNames[i])) ++i;
        if (i < members.count) x_wxstGetTimedStats(ctx, s, members.ids[i], site);
        else Statistics_InsertEntryNodeStr(ctx, s, "ERROR", kUnknownGroup);
    }
    // A request may mix sub-groups and entries, so the entries directly under g are answered too.
    x_AnswerEntries(ctx, g, members, site);
}

// With detail set the sub-group is summed and broken down by member. Without it the first id is
// answered as a single statistic, which is how PARTIAL_PAGE_ERRORS (18) comes out as 19 + 20.
void x_AnswerSub(VezCtx *ctx, VezNode *s, const x_SubGroupT &sub, bool detail, int32_t site)
{
    if (detail) x_wxstGetHitMissDetailStats(ctx, s, sub.members, site);
    else x_wxstGetTimedStats(ctx, s, sub.members.ids[0], site);
}

// Shared by HITS, MISSES and ERRORS. An empty HITS group shows the nesting: 6 sums over all six
// ids, then two sub-groups with 6 sums and three member groups of 6 entries each, so 6 + 2 * (6 +
// 18) = 54 entries.
void x_Aggregate(VezCtx *ctx, VezNode *g, x_MembersT all, const x_SubGroupT *subs, uint32_t nSubs, bool detail,
                 int32_t site)
{
    if (!x_HasChild(g)) {
        x_AppendMeasures(ctx, g, all, site);
        for (uint32_t i = 0; i < nSubs; ++i) x_AnswerSub(ctx, Statistics_InsertGroupNode(ctx, g, subs[i].name), subs[i], detail, site);
        return;
    }
    // As soon as the group has a child element, just what it names is answered and no sub-group is
    // added.
    for (VezNode *s = VezGetFirstElementChild(g, kTagGroup); s; s = VezGetNextElementSibling(s, kTagGroup)) {
        uint32_t i = 0;
        while (i < nSubs && !x_NameIs(s, subs[i].name)) ++i;
        if (i < nSubs) x_AnswerSub(ctx, s, subs[i], detail, site);
        else Statistics_InsertEntryNodeStr(ctx, s, "ERROR", kUnknownGroup);
    }
    x_AnswerEntries(ctx, g, all, site);
}

// ---- Origin servers -------------------------------------------------------------------------

void x_SetFloat(VezCtx *ctx, VezNode *e, double v)
{
    // The text is padded on the left to 16 characters with one decimal: 1.26 becomes 13 spaces and
    // "1.3". A reader has to accept the leading spaces.
    char b[64];
    snprintf(b, sizeof b, "%16.1f", v);
    Statistics_SetEntryStrValue(ctx, e, b);
}

// The load-balancing table has its own length, apart from numOsHosts_x that server indexes are
// counted by. An index beyond it, or a table not there, gives null, which callers treat as a
// server that is not up.
const wxosOriginT *x_Origin(int32_t server)
{
    return LBFO_originServers && server >= 0 && server < LBFO_numOS ? &LBFO_originServers[server] : nullptr;
}

// REQUESTS (which 0) and LATENCY (1).
void x_wxstGetOsTimedStats(VezCtx *ctx, VezNode *g, int32_t server, uint32_t which)
{
    static const char *const names[4] = {"RECENT_PER_SEC", "TOTAL_SINCE_START", "AVG_PER_SEC_SINCE_START",
                                         "MAX_PER_SEC_SINCE_START"};
    // Answers one entry by its position in names. Both forms below go through it, so a listed and
    // a requested measure cannot differ.
    auto answer = [&](VezNode *e, int m) {
        switch (m) {
        case 0:
            // The current latency is kept in microseconds, and dividing by 1e6 gives seconds.
            if (which) x_SetFloat(ctx, e, Statistics_timedPerHostStatsGetLatencyNow(server) / 1e6);
            else Statistics_SetEntryNumValue(ctx, e, Statistics_timedPerHostStatsGetNow(0, server));
            break;
        case 1: Statistics_SetEntryNumValue(ctx, e, Statistics_timedPerHostStatsGetSinceStart(which, server)); break;
        case 2:
            if (which) x_SetFloat(ctx, e, x_wxstGetOsLatencyAvg(server));
            else Statistics_SetEntryNumValue(ctx, e, Statistics_timedPerHostStatsGetAvg(0, server));
            break;
        case 3: Statistics_SetEntryNumValue(ctx, e, Statistics_timedPerHostStatsGetMax(which, server)); break;
        default: Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry); break;
        }
    };
    if (!x_HasEntry(g)) {
        // The entries are created with an empty value first, then the lambda sets the real one on
        // the returned node.
        for (int m = 0; m < 4; ++m) answer(Statistics_InsertEntryNodeStr(ctx, g, names[m], ""), m);
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        // Ends at 4 when no name matches, which lands in the default case and marks the entry
        // undefined.
        int m = 0;
        while (m < 4 && !x_NameIs(e, names[m])) ++m;
        answer(e, m);
    }
}

// ACTIVE_SESSIONS (statistic 1) and OPEN_CONNECTIONS (0).
void x_wxstGetOsNonTimedStats(VezCtx *ctx, VezNode *g, int32_t server, uint32_t id)
{
    // Both values are read once, ahead of the choice of form, so repeated entries in one request
    // show the same number.
    const uint64_t cur = static_cast<uint64_t>(Statistics_nontimedPerHostStatsGet(id, server));
    const uint64_t max = static_cast<uint64_t>(Statistics_nontimedPerHostStatsGetMax(id, server));
    if (!x_HasEntry(g)) {
        Statistics_InsertEntryNode(ctx, g, "CURRENT", cur);
        Statistics_InsertEntryNode(ctx, g, "MAX_SINCE_START", max);
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        if (x_NameIs(e, "CURRENT")) Statistics_SetEntryNumValue(ctx, e, cur);
        else if (x_NameIs(e, "MAX_SINCE_START")) Statistics_SetEntryNumValue(ctx, e, max);
        else Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry);
    }
}

// Finds the index by the HOSTNAME and PORT entries of the request. Returns -1 if either entry
// lacks a value, the host tables are absent or nothing matches.
int32_t x_FindServer(VezNode *g)
{
    VezNode *h = wxstXmlChild(g, kTagEntry, "HOSTNAME"), *p = wxstXmlChild(g, kTagEntry, "PORT");
    const char *host = wxstXmlAttr(h, "VALUE"), *port = wxstXmlAttr(p, "VALUE");
    if (!host || !port || !osHostNames_x || !osHostPorts_x) return -1;
    // Both parts are compared as exact text, so case counts and port "080" does not match "80". If
    // a pair is configured twice, the lower index answers for both.
    for (int32_t i = 0; i < numOsHosts_x; ++i)
        if (osHostNames_x[i] && osHostPorts_x[i] && strcmp(osHostNames_x[i], host) == 0 &&
            strcmp(osHostPorts_x[i], port) == 0)
            return i;
    return -1;
}

// The position here is the case number in x_AnswerServerSub; reorder both together.
const char *const kServerSubs[4] = {"REQUESTS", "LATENCY", "ACTIVE_SESSIONS", "OPEN_CONNECTIONS"};

void x_AnswerServerSub(VezCtx *ctx, VezNode *s, int32_t server, int which)
{
    switch (which) {
    case 0: x_wxstGetOsTimedStats(ctx, s, server, 0); break;
    case 1: x_wxstGetOsTimedStats(ctx, s, server, 1); break;
    case 2: x_wxstGetOsNonTimedStats(ctx, s, server, 1); break;
    default: x_wxstGetOsNonTimedStats(ctx, s, server, 0); break;
    }
}

void x_wxstGetOneSrvrStats(VezCtx *ctx, VezNode *g)
{
    const int32_t server = x_FindServer(g);
    if (server < 0) {
        Statistics_InsertEntryNodeStr(ctx, g, "ERROR", "Server Name Unknown");
        return;
    }
    // The host was found in the name table but may still have no row in the load-balancing table.
    // It then reports STATUS 0 and a change time of 0.
    const wxosOriginT *os = x_Origin(server);
    const bool up = os && os->healthState == wxosHealthUp;
    const uint64_t status = up ? 1 : 0;
    const uint64_t proxy = osIsProxy_x ? static_cast<uint64_t>(osIsProxy_x[server]) : 0;
    // The last change of a running server is its start; of one that is not up, its stop.
    const int64_t since = !os ? 0 : up ? os->startTime : os->stopTime;
    VezNode *last = x_LastElement(g);
    // PORT as the last element means nothing was asked beyond the address, so the full answer is
    // appended. HOSTNAME, PORT, STATUS in a request gets STATUS alone. The caller that lists all
    // servers depends on this by inserting PORT last.
    if (x_TagIs(last, kTagEntry) && x_NameIs(last, "PORT")) {
        Statistics_InsertEntryNode(ctx, g, "STATUS", status);
        Statistics_InsertEntryNode(ctx, g, "IS_PROXY", proxy);
        Statistics_InsertEntryNode(ctx, g, "SECONDS_SINCE_STATUS_CHANGE", static_cast<uint64_t>(since));
        for (int i = 0; i < 4; ++i) x_AnswerServerSub(ctx, Statistics_InsertGroupNode(ctx, g, kServerSubs[i]), server, i);
        return;
    }
    for (VezNode *s = VezGetFirstElementChild(g, kTagGroup); s; s = VezGetNextElementSibling(s, kTagGroup)) {
        int i = 0;
        while (i < 4 && !x_NameIs(s, kServerSubs[i])) ++i;
        if (i < 4) x_AnswerServerSub(ctx, s, server, i);
        else Statistics_InsertEntryNodeStr(ctx, s, "ERROR", kUnknownGroup);
    }
    // HOSTNAME and PORT are part of the question, so they must not be marked undefined. PORT is
    // rewritten with the configured text, equal to the one asked for, and HOSTNAME is left as it
    // came.
    for (VezNode *e = VezGetFirstElementChild(g, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        if (x_NameIs(e, "STATUS")) Statistics_SetEntryNumValue(ctx, e, status);
        else if (x_NameIs(e, "PORT")) Statistics_SetEntryStrValue(ctx, e, osHostPorts_x[server]);
        else if (x_NameIs(e, "IS_PROXY")) Statistics_SetEntryNumValue(ctx, e, proxy);
        else if (x_NameIs(e, "SECONDS_SINCE_STATUS_CHANGE")) Statistics_SetEntryNumValue(ctx, e, static_cast<uint64_t>(since));
        else if (!x_NameIs(e, "HOSTNAME")) Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry);
    }
}

}  // namespace

// Fills a single statistic's group: six entries in kSingleOrder if it holds no ENTRY, otherwise
// values for the entries present. The aggregate code above calls it for its innermost groups.
void x_wxstGetTimedStats(VezCtx *ctx, VezNode *group, uint32_t id, int32_t site)
{
    if (!x_HasEntry(group)) {
        for (uint32_t m : kSingleOrder) Statistics_InsertEntryNode(ctx, group, kMeasureNames[m], x_SingleMeasure(m, id, site));
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(group, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        const int m = x_MeasureOf(e);
        if (m < 0) Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry);
        else Statistics_SetEntryNumValue(ctx, e, x_SingleMeasure(static_cast<uint32_t>(m), id, site));
    }
}

void x_wxstGetNonTimedStats(VezCtx *ctx, VezNode *group, uint32_t id, int32_t site)
{
    const uint64_t cur = static_cast<uint64_t>(Statistics_nontimedStatsGet(id, site));
    // A negative maximum means none is kept for this statistic; it must stay signed until setMax
    // has tested it.
    const int64_t max = Statistics_nontimedPerSiteStatsGetGlobalMax(id, site);
    auto setMax = [&](VezNode *e) {
        if (max < 0) Statistics_SetEntryStrValue(ctx, e, "N/A");
        else Statistics_SetEntryNumValue(ctx, e, static_cast<uint64_t>(max));
    };
    if (!x_HasEntry(group)) {
        Statistics_InsertEntryNode(ctx, group, "CURRENT", cur);
        // Inserted empty so that setMax can choose between the number and "N/A" for new and
        // requested entries alike.
        setMax(Statistics_InsertEntryNodeStr(ctx, group, "MAX_SINCE_START", ""));
        return;
    }
    for (VezNode *e = VezGetFirstElementChild(group, kTagEntry); e; e = VezGetNextElementSibling(e, kTagEntry)) {
        if (x_NameIs(e, "CURRENT")) Statistics_SetEntryNumValue(ctx, e, cur);
        else if (x_NameIs(e, "MAX_SINCE_START")) setMax(e);
        else Statistics_SetEntryStrValue(ctx, e, kUndefinedEntry);
    }
}

void x_wxstGetHitsStats(VezCtx *ctx, VezNode *group, int32_t site)
{
    // The counts 6 and 2 are the lengths of kHits and kHitsSubs.
    x_Aggregate(ctx, group, {kHits, 6}, kHitsSubs, 2, true, site);
}

void x_wxstGetMissesStats(VezCtx *ctx, VezNode *group, int32_t site)
{
    x_Aggregate(ctx, group, {kMisses, 7}, kMissesSubs, 2, true, site);
}

void x_wxstGetErrorStats(VezCtx *ctx, VezNode *group, int32_t site)
{
    // No detail here: an error sub-group stands for one statistic and has no breakdown by owner.
    x_Aggregate(ctx, group, {kErrors, 5}, kErrorSubs, 5, false, site);
}

// Total latency divided by the number of requests, in seconds. With 6000000 microseconds over 4
// requests it gives 6.0 / 4 = 1.5.
double x_wxstGetOsLatencyAvg(int32_t server)
{
    const uint64_t n = Statistics_timedPerHostStatsGetSinceStart(0, server);
    // Without requests the division would yield NaN, which would then be printed into the answer.
    if (n == 0) return 0.0;
    // The latency counts microseconds.
    return static_cast<double>(Statistics_timedPerHostStatsGetSinceStart(1, server)) / 1e6 / static_cast<double>(n);
}

void x_wxstGetAppSrvrStats(VezCtx *ctx, VezNode *group)
{
    uint64_t live = 0;
    const int32_t n = numOsHosts_x;
    // Counts over the configured hosts. One without a row in the load-balancing table is not live,
    // so live cannot exceed n.
    for (int32_t i = 0; i < n; ++i) {
        const wxosOriginT *os = x_Origin(i);
        if (os && os->healthState == wxosHealthUp) ++live;
    }
    VezNode *num = wxstXmlChild(group, kTagEntry, "NUM_APP_SRVR");
    VezNode *numLive = wxstXmlChild(group, kTagEntry, "NUM_LIVE_APP_SRVR");
    // Taken from the nodes found in the request. Both counts are in the answer after the next
    // steps, added if they were not asked for, so looking them up later would no longer tell what
    // was requested.
    const bool named = num || numLive;
    if (num) Statistics_SetEntryNumValue(ctx, num, static_cast<uint64_t>(n));
    else Statistics_InsertEntryNode(ctx, group, "NUM_APP_SRVR", static_cast<uint64_t>(n));
    if (numLive) Statistics_SetEntryNumValue(ctx, numLive, live);
    else Statistics_InsertEntryNode(ctx, group, "NUM_LIVE_APP_SRVR", live);
    // Three cases follow: requested SERVER groups are answered one by one; a request naming just a
    // count ends here; a request naming nothing gets a SERVER group for each configured host.
    if (VezGetFirstElementChild(group, kTagGroup)) {
        for (VezNode *s = VezGetFirstElementChild(group, kTagGroup); s; s = VezGetNextElementSibling(s, kTagGroup)) {
            if (x_NameIs(s, "SERVER")) x_wxstGetOneSrvrStats(ctx, s);
            else Statistics_InsertEntryNodeStr(ctx, s, "ERROR", kUnknownGroup);
        }
        return;
    }
    if (named) return;
    for (int32_t i = 0; i < n; ++i) {
        VezNode *s = Statistics_InsertGroupNode(ctx, group, "SERVER");
        // HOSTNAME and PORT have to be in place before the call, which looks the server up by
        // them, and PORT has to come last to get the full answer.
        Statistics_InsertEntryNodeStr(ctx, s, "HOSTNAME", osHostNames_x[i]);
        Statistics_InsertEntryNodeStr(ctx, s, "PORT", osHostPorts_x[i]);
        x_wxstGetOneSrvrStats(ctx, s);
    }
}
