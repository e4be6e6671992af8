// Caching-rule statistics: rows per site rule and global rule, the rule
// that decided each request, the outcome counts and the recent rings.
#include "dec_env.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The members point at each other, so a Config must not be copied: the copy would still refer to
// the rules and sites of the first one.
struct Config {
    XMLCfg_CacheabilityRuleT r1, r2, g1;
    XMLCfg_CacheabilityRuleT *siteRules[2] = {&r1, &r2};
    XMLCfg_CacheabilityRuleT *globalRules[1] = {&g1};
    XMLCfg_CacheabilityT siteC = {siteRules, 2, nullptr};
    XMLCfg_CacheabilityT globalC = {globalRules, 1, nullptr};
    XMLCfg_SiteCfgT siteA, siteB;   // B has no caching rules
    XMLCfg_SiteCfgT *sites[2] = {&siteA, &siteB};
    char name1[8] = "images";
    char gname[8] = "global";
    char siteName[16] = "www.a.test";
    Config()
    {
        // Zeroing leaves r2.name null, which is what produces the "Rule Name Unavailable" row.
        memset(&r1, 0, sizeof r1);
        memset(&r2, 0, sizeof r2);
        memset(&g1, 0, sizeof g1);
        r1.id = 1;
        r1.name = name1;
        r2.id = 2;   // no name
        g1.id = 3;
        g1.name = gname;
        memset(&siteA, 0, sizeof siteA);
        memset(&siteB, 0, sizeof siteB);
        siteA.siteID = 1;
        siteA.siteName = wxtx{10, siteName};
        siteA.cacheability = &siteC;
        siteB.siteID = 2;
        // The build reads the rules and sites, so it has to come after all of them are filled in.
        wxcaRuleStatsBuild(sites, 2, &globalC);
    }
    ~Config() { wxcaRuleStatsFree(); }
};

struct Request {
    wxcaRuleListT list;
    wxcaRuleReqT  req;
    wxmmCtx      *ctx = DecCtx();
    // The defaults describe a request with both a document and a response; tests switch off or add
    // single fields before End. Only the uri pointer is kept, so the text must live until End
    // returns.
    Request(uint32_t reason, int32_t ruleIndex, uint32_t cacheStatus, uint32_t status, const char *uri = "/u")
    {
        memset(&list, 0, sizeof list);
        memset(&req, 0, sizeof req);
        req.hasDocument = 1;
        req.docCacheReason = reason;
        req.docRuleIndex = ruleIndex;
        req.cacheStatus = cacheStatus;
        req.hasResponse = 1;
        req.status = status;
        req.uri = uri;
        req.list = &list;
        req.memCtx = ctx;
    }
    // The first call chooses the row's entry and puts it on the list, the second counts what the
    // list holds and empties it. In the other order the request would not be counted.
    void End()
    {
        wxcaInsertRuleToStats(&req);
        wxcaUpdateStats(&req);
    }
};

// Sites are indexed in the order of Config::sites, and the global rules follow the last site: here
// 0 is siteA and 2 the global rules. Index 1 must not be used, as siteB has no entry.
wxcaRuleRowT *Row(int32_t site, int32_t entry) { return wxcaGDataPtr->sites[site]->entries[entry].row; }

TEST(DecRuleStats, RowsForSiteAndGlobalRules)
{
    Config c;
    ASSERT_NE(wxcaGDataPtr, nullptr);
    EXPECT_EQ(wxcaGDataPtr->sites[1], nullptr);   // a site without rules has no rows
    EXPECT_STREQ(Row(0, 0)->rowName, "images");
    EXPECT_EQ(Row(0, 0)->ruleNo, 1);
    EXPECT_STREQ(Row(0, 1)->rowName, "Rule Name Unavailable");
    EXPECT_EQ(Row(0, 1)->ruleNo, 2);
    EXPECT_STREQ(Row(0, 0)->siteName, "www.a.test");
    EXPECT_EQ(Row(0, 0)->siteID, 1u);
    EXPECT_STREQ(Row(2, 0)->siteName, "None - Global Caching Rule");
    EXPECT_EQ(Row(2, 0)->siteID, 0u);
    EXPECT_STREQ(wxcaGDataPtr->rootRow.rowName, "None - Cached But Not By Rule");
    // A message slot takes 80 bytes, so 2000 bytes give 25 slots, or more if the allocator rounds
    // the size up. Other tests therefore read ringSize instead of assuming 25.
    EXPECT_EQ(Row(0, 0)->ringSize, wxmmGetOptimalAllocSizeF(pWxsmMemCtx, 2000) / 80);
}

TEST(DecRuleStats, OutcomesCounted)
{
    Config c;
    // Each request adds one to matched and one to exactly one of the four success and error
    // counts, on the cache or the origin side. A 304 or a compressed body is counted on top of
    // that.
    struct Case {
        const char *what;
        uint32_t reason;
        int32_t  rule;
        // kind decides where an origin 304 goes: with 6 it adds to wxcaCache304, with 0 to
        // wxcaOS304. Both are origin successes.
        uint32_t cacheStatus, status, hasResponse, compressed, kind;
        int32_t  site, entry;   // the row counted (-1: the root row)
        wxcaRuleCountsT want;
    } cases[] = {
        {"fresh hit 200", 4, 1, 1, 200, 1, 0, 0, 0, 0, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"cached 304", 4, 1, 1, 304, 1, 0, 0, 0, 0, {1, 1, 0, 1, 0, 0, 0, 0}},
        {"stale hit 500", 4, 2, 2, 500, 1, 0, 0, 0, 1, {1, 0, 1, 0, 0, 0, 0, 0}},
        {"hit without response", 4, 2, 1, 0, 0, 0, 0, 0, 1, {1, 0, 1, 0, 0, 0, 0, 0}},
        {"origin 200 compressed", 4, 3, 0, 200, 1, 1, 0, 2, 0, {1, 0, 0, 0, 1, 0, 0, 1}},
        {"origin 304 stored", 4, 3, 0, 304, 1, 0, 6, 2, 0, {1, 0, 0, 1, 1, 0, 0, 0}},
        {"origin 304 passed", 4, 3, 0, 304, 1, 0, 0, 2, 0, {1, 0, 0, 0, 1, 0, 1, 0}},
        {"origin 502", 4, 3, 0, 502, 1, 0, 0, 2, 0, {1, 0, 0, 0, 0, 1, 0, 0}},
        {"cached by headers: root", 5, -1, 1, 200, 1, 0, 0, -1, -1, {1, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        wxcaRuleRowT *row = k.site < 0 ? &wxcaGDataPtr->rootRow : Row(k.site, k.entry);
        // A copy, not a reference: several cases share a row (four use the global rule), so only
        // the difference belongs to this case.
        wxcaRuleCountsT before = row->counts;
        Request r(k.reason, k.rule, k.cacheStatus, k.status);
        // Overrides the constructor, which assumes a response. A cache hit with none counts as an
        // error.
        r.req.hasResponse = k.hasResponse;
        r.req.compressed = k.compressed;
        r.req.responseKind = k.kind;
        r.End();
        const wxcaRuleCountsT &a = row->counts;
        EXPECT_EQ(a.wxcaMatched - before.wxcaMatched, k.want.wxcaMatched) << k.what;
        EXPECT_EQ(a.wxcaCacheHitSuccess - before.wxcaCacheHitSuccess, k.want.wxcaCacheHitSuccess) << k.what;
        EXPECT_EQ(a.wxcaCacheHitError - before.wxcaCacheHitError, k.want.wxcaCacheHitError) << k.what;
        EXPECT_EQ(a.wxcaCache304 - before.wxcaCache304, k.want.wxcaCache304) << k.what;
        EXPECT_EQ(a.wxcaOSSuccess - before.wxcaOSSuccess, k.want.wxcaOSSuccess) << k.what;
        EXPECT_EQ(a.wxcaOSError - before.wxcaOSError, k.want.wxcaOSError) << k.what;
        EXPECT_EQ(a.wxcaOS304 - before.wxcaOS304, k.want.wxcaOS304) << k.what;
        EXPECT_EQ(a.wxcaCompressed - before.wxcaCompressed, k.want.wxcaCompressed) << k.what;
        EXPECT_EQ(r.list.count, 0u) << k.what;
    }
}

TEST(DecRuleStats, RecentRingsAndOriginDown)
{
    Config c;
    Request down(0, -1, 0, 503, "/down");
    // This fetch result is enough to get the request onto the root row, even without a document.
    down.req.fetchResult = 785;
    down.req.hasDocument = 0;
    down.End();
    const wxcaRuleRowT *root = &wxcaGDataPtr->rootRow;
    ASSERT_EQ(root->ringCount, 1u);
    EXPECT_STREQ(wxcaRuleRecentUri(root, 0), "/down");
    EXPECT_STREQ(wxcaRuleRecentReason(root, 0), "OS Down");
    // No document: no entry at all.
    Request none(4, 1, 0, 200);
    none.req.hasDocument = 0;
    none.End();
    EXPECT_EQ(Row(0, 0)->counts.wxcaMatched, 0u);
    // A rule index no site owns: no entry.
    Request lost(4, 99, 0, 200);
    lost.End();
    // Still the one from /down: neither the request without a document nor the one with the
    // unknown rule fell through to the root row.
    EXPECT_EQ(root->counts.wxcaMatched, 1u);
    // The ring keeps the newest, oldest first.
    wxcaRuleRowT *row = Row(0, 0);
    const uint32_t n = row->ringSize;
    // Three more than fit, so the first three are overwritten. With 25 slots, /r0 to /r27 are sent
    // and /r3 to /r27 remain.
    for (uint32_t i = 0; i < n + 3; ++i) {
        std::string uri = "/r" + std::to_string(i);
        Request r(4, 1, 1, 200, uri.c_str());
        r.End();
    }
    EXPECT_EQ(row->ringCount, n);
    EXPECT_EQ(std::string(wxcaRuleRecentUri(row, 0)), "/r3");
    EXPECT_EQ(std::string(wxcaRuleRecentUri(row, n - 1)), "/r" + std::to_string(n + 2));
    EXPECT_STREQ(wxcaRuleRecentReason(row, 0), "BY_CACHING_RULE");
    // A URI longer than a message slot is cut, not overrun.
    std::string big(500, 'x');
    Request longUri(4, 1, 1, 200, big.c_str());
    longUri.End();
    // 79 characters and the terminator fill the 80-byte slot.
    EXPECT_EQ(strlen(wxcaRuleRecentUri(row, n - 1)), 79u);
    char buf[8];
    // 20 bytes offered to a buffer of 8: eight are copied and no terminator is added, so the
    // result must be read by its length.
    EXPECT_EQ(wxcaStatsRXmessage_dsp(buf, sizeof buf, 20, "abcdefghijklmnopqrst"), 8u);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
}

TEST(DecRuleStats, ListGrowsInBlocksOf25)
{
    Config c;
    wxmmCtx *ctx = DecCtx();
    wxcaRuleListT list;
    memset(&list, 0, sizeof list);
    wxcaRuleEntryT *e = &wxcaGDataPtr->sites[0]->entries[0];
    // 60 entries need blocks of 25, 25 and 10: the one inside the list and two linked ones. Odd
    // steps add the rule's entry and even steps null, which stands for the root row, so each gets
    // 30.
    for (int i = 0; i < 60; ++i) wxInsertRuleToStats(&list, i % 2 ? e : nullptr, 25, ctx);
    EXPECT_EQ(list.count, 60u);
    ASSERT_NE(list.first.next, nullptr);
    ASSERT_NE(list.first.next->next, nullptr);
    EXPECT_EQ(list.first.next->next->next, nullptr);
    wxcaRuleReqT req;
    memset(&req, 0, sizeof req);
    req.list = &list;
    req.memCtx = ctx;
    req.hasDocument = 1;
    req.docCacheReason = 4;
    req.cacheStatus = 1;
    req.hasResponse = 1;
    req.status = 200;
    req.uri = "/x";
    // wxcaInsertRuleToStats is left out on purpose of the count: the totals come from the 60 list
    // entries alone.
    wxcaUpdateStats(&req);
    EXPECT_EQ(e->row->counts.wxcaMatched, 30u);
    EXPECT_EQ(wxcaGDataPtr->rootRow.counts.wxcaMatched, 30u);
    EXPECT_EQ(list.count, 0u);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

// Atomic because the worker threads read it through IsMainThread. It has to be set before the host
// is installed.
std::atomic<std::thread::id> g_mainThread;
int IsMainThread(void) { return std::this_thread::get_id() == g_mainThread.load() ? 1 : 0; }
void NoResume(void) {}
const wxtdMainServiceHostT kMainHost = {NoResume, IsMainThread};

// The end of one request on the calling thread, in the thread's own context.
void EndOnThread(wxmmCtx *ctx, uint32_t reason, int32_t rule, uint32_t cacheStatus, uint32_t status,
                 uint32_t compressed, const char *uri)
{
    // List and request live on this stack and start zeroed, so threads share nothing here but the
    // rule rows behind the calls.
    wxcaRuleListT list;
    memset(&list, 0, sizeof list);
    wxcaRuleReqT req;
    memset(&req, 0, sizeof req);
    req.hasDocument = 1;
    req.docCacheReason = reason;
    req.docRuleIndex = rule;
    req.cacheStatus = cacheStatus;
    req.hasResponse = 1;
    req.status = status;
    req.compressed = compressed;
    req.uri = uri;
    req.list = &list;
    req.memCtx = ctx;
    wxcaInsertRuleToStats(&req);
    wxcaUpdateStats(&req);
}

// Four threads end requests against the rules while this thread, standing
// for the MainService thread, folds: every count arrives exactly, the
// rows' recent rings get the threads' most recent requests, and a change
// of the rules folds what was counted against the old rows first.
TEST(DecRuleStats, CountsOfOtherThreadsAreFoldedExactly)
{
    Config c;
    g_mainThread.store(std::this_thread::get_id());
    wxtdThread_SetMainServiceHost(&kMainHost);
    wxsmTcellStartUp();
    constexpr int kThreads = 4, kSteps = 5000;
    wxcaRuleRowT *hitRow = Row(0, 0), *osRow = Row(2, 0), *root = &wxcaGDataPtr->rootRow;
    const wxcaRuleCountsT hitBefore = hitRow->counts, osBefore = osRow->counts, rootBefore = root->counts;
    // Set to the full number before any thread starts, and lowered by each thread as its last
    // step, so the folding loop cannot end while requests are still being counted.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
            for (int i = 0; i < kSteps; ++i) {
                const std::string uri = "/t" + std::to_string(t) + "/" + std::to_string(i);
                // A fresh hit 304 by rule 1, an origin 200 compressed by
                // the global rule, a hit cached by headers (the root).
                EndOnThread(ctx, 4, 1, 1, 304, 0, uri.c_str());
                EndOnThread(ctx, 4, 3, 0, 200, 1, uri.c_str());
                EndOnThread(ctx, 5, -1, 1, 200, 0, uri.c_str());
            }
            wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
            running.fetch_sub(1);
        });
    uint64_t last = hitRow->counts.wxcaMatched;
    while (running.load() > 0) {
        (void)wxsmTcellFold();
        const uint64_t now = hitRow->counts.wxcaMatched;
        // Folding while the threads count may lag behind but must not go back or count twice: the
        // value only grows and stays within 4 * 5000 = 20000.
        ASSERT_GE(now, last);
        ASSERT_LE(now - hitBefore.wxcaMatched, static_cast<uint64_t>(kThreads * kSteps));
        last = now;
    }
    // Requests counted after the loop's last fold are still waiting with their threads, so one
    // more fold after the join is needed for exact totals.
    for (std::thread &t : ts) t.join();
    (void)wxsmTcellFold();
    const uint64_t n = kThreads * kSteps;
    EXPECT_EQ(hitRow->counts.wxcaMatched - hitBefore.wxcaMatched, n);
    EXPECT_EQ(hitRow->counts.wxcaCacheHitSuccess - hitBefore.wxcaCacheHitSuccess, n);
    EXPECT_EQ(hitRow->counts.wxcaCache304 - hitBefore.wxcaCache304, n);
    EXPECT_EQ(hitRow->counts.wxcaOSSuccess - hitBefore.wxcaOSSuccess, 0u);
    EXPECT_EQ(osRow->counts.wxcaMatched - osBefore.wxcaMatched, n);
    EXPECT_EQ(osRow->counts.wxcaOSSuccess - osBefore.wxcaOSSuccess, n);
    EXPECT_EQ(osRow->counts.wxcaCompressed - osBefore.wxcaCompressed, n);
    EXPECT_EQ(root->counts.wxcaMatched - rootBefore.wxcaMatched, n);
    EXPECT_EQ(root->counts.wxcaCacheHitSuccess - rootBefore.wxcaCacheHitSuccess, n);
    // The ring holds recent requests of the threads, each whole (none
    // torn by a thread writing its slot again), and the last request of
    // the thread folded last.
    ASSERT_EQ(hitRow->ringCount, hitRow->ringSize);
    int lasts = 0;
    for (uint32_t i = 0; i < hitRow->ringCount; ++i) {
        const std::string u = wxcaRuleRecentUri(hitRow, i);
        int t = -1, k = -1;
        char rest = 0;
        // The trailing %c catches leftovers. "/t1/42" yields 2, while a mix of two URIs such as
        // "/t1/42/3" would yield 3 and fail.
        EXPECT_EQ(sscanf(u.c_str(), "/t%d/%d%c", &t, &k, &rest), 2) << u;
        EXPECT_TRUE(t >= 0 && t < kThreads && k >= 0 && k < kSteps) << u;
        // 4999 is the last step of a thread. Only the thread folded last is sure to have its final
        // request still in the ring.
        if (k == kSteps - 1) ++lasts;
        EXPECT_STREQ(wxcaRuleRecentReason(hitRow, i), "BY_CACHING_RULE");
    }
    EXPECT_GE(lasts, 1);

    // Counted on a thread, then the rules are built again: the count went
    // to the old row before it was freed, none reaches the new one.
    std::thread late([] {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        EndOnThread(ctx, 4, 1, 1, 200, 0, "/late");
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    });
    // The thread has ended but nothing has folded its request yet, so the rebuild below finds it
    // pending.
    late.join();
    const uint64_t beforeRebuild = Row(0, 0)->counts.wxcaMatched;
    // The rebuild frees the old rows, so hitRow and osRow must not be used from here on; Row looks
    // up the new ones.
    wxcaRuleStatsBuild(c.sites, 2, &c.globalC);
    EXPECT_EQ(Row(0, 0)->counts.wxcaMatched, 0u);
    // 0 means nothing was left pending. A count left over here would have been meant for a freed
    // row.
    EXPECT_EQ(wxsmTcellFold(), 0u);
    EXPECT_EQ(Row(0, 0)->counts.wxcaMatched, 0u) << beforeRebuild;
    wxsmTcellShutdown();
    wxtdThread_SetMainServiceHost(nullptr);
}

// A request ended on another thread reaches the row's recent ring with
// its URI as the MainService thread would keep it: whole when it fits a
// message slot, cut to the slot's 79 characters when not, empty when
// there is none.
TEST(DecRuleStats, RecentUrisOfOtherThreadsAreCutAsOnTheMainThread)
{
    Config c;
    g_mainThread.store(std::this_thread::get_id());
    wxtdThread_SetMainServiceHost(&kMainHost);
    wxsmTcellStartUp();
    // 79 is the longest length kept whole and 80 the first one cut.
    const std::string s79(79, 'a'), s80(80, 'b'), s500(500, 'c');
    struct Case {
        const char *uri;
        std::string kept;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/a", "/a"},
        {s79.c_str(), s79},
        {s80.c_str(), s80.substr(0, 79)},
        {s500.c_str(), s500.substr(0, 79)},
    };
    const uint32_t nCases = sizeof cases / sizeof cases[0];
    wxcaRuleRowT *row = Row(0, 0);
    // With fewer slots than cases the oldest would be overwritten, and ring index i would no
    // longer belong to case i.
    ASSERT_GE(row->ringSize, nCases);
    std::thread t([&] {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        // A single thread ends all requests, so they reach the ring in the order of the table.
        for (const Case &k : cases) EndOnThread(ctx, 4, 1, 1, 200, 0, k.uri);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    });
    t.join();
    (void)wxsmTcellFold();
    ASSERT_EQ(row->ringCount, nCases);
    for (uint32_t i = 0; i < nCases; ++i) EXPECT_EQ(std::string(wxcaRuleRecentUri(row, i)), cases[i].kept) << i;
    wxsmTcellShutdown();
    wxtdThread_SetMainServiceHost(nullptr);
}

}  // namespace

namespace {

TEST(DecRuleStats, ConnectionCounters)
{
    WxcaPSStatsX row;
    memset(&row, 0, sizeof row);
    // Nothing is counted before the row exists.
    wxcaPsStatsClientConnectCount(1, 1);
    wxcaPsStatsRow = &row;
    // Starts the available descriptors at 100, from which each open connection takes one.
    wxsmStatsGroupSet(&row.wxcaPSAvailFDs, 0, 100);
    wxcaPsStatsClientConnectCount(1, 1);
    wxcaPsStatsClientConnectCount(2, 1);
    wxcaPsStatsOsConnectCount(1);
    // The call made before the row was set is missing here: two clients and one server give 3 in
    // total and leave 100 - 3 = 97 descriptors.
    EXPECT_EQ(row.wxcaPSClientConn.curSinceStart, 2u);
    EXPECT_EQ(row.wxcaPSServerConn.curSinceStart, 1u);
    EXPECT_EQ(row.wxcaPSTotalConn.curSinceStart, 3u);
    EXPECT_EQ(row.wxcaPSAvailFDs.curSinceStart, 97u);
    wxcaPsStatsOsConnectCount(0);
    wxcaPsStatsClientConnectCount(1, 0);
    // One server and one client connection closed: one client remains, and 100 - 1 = 99
    // descriptors are available again.
    EXPECT_EQ(row.wxcaPSClientConn.curSinceStart, 1u);
    EXPECT_EQ(row.wxcaPSServerConn.curSinceStart, 0u);
    EXPECT_EQ(row.wxcaPSTotalConn.curSinceStart, 1u);
    EXPECT_EQ(row.wxcaPSAvailFDs.curSinceStart, 99u);
    // The global points at a local variable, so it must be cleared before the test returns.
    wxcaPsStatsRow = nullptr;
}

}  // namespace
