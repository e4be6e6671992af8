// The cache's statistic groups: size rows and their labels, the popular
// requests computed over the store and the non-cacheable table, the column
// displays, the search-key text and the process row's start values.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <string>
#include <thread>

#include "../memmgr/mm_child.h"
#include "cache/wxca_dec.h"
#include "cache_env.h"
#include "compression/wxco.h"
#include "fiber/async.h"
#include "statistics/wxsm.h"

namespace {
// The length decides what is copied, not a terminating NUL, and a text without a buffer reads as
// empty.
std::string Text(const GTextT &t) { return t.Buffer ? std::string(t.Buffer, t.nBufferLen) : std::string(); }

TEST(DocContentStats, SizeRowsAndLabels)
{
    struct {
        int64_t  size;
        uint32_t row;
    } rows[] = {{0, 0},       {102399, 0},  {102400, 1},   {511999, 1},   {512000, 2},         {1048575, 2},
                {1048576, 3}, {5242880, 4}, {15728640, 5}, {52428799, 5}, {52428800, 6}, {int64_t{1} << 40, 6}};
    // Each row includes its lower bound: 102399 is still in row 0 and 102400, exactly 100 KB, is
    // in row 1. The last row has no upper bound.
    for (auto &r : rows) EXPECT_EQ(wxcadocStatsXIdx(r.size), r.row) << r.size;
    EXPECT_EQ(wxcadocStatsXTtlIdx(), 7u);
    // Seven size rows and the totals row at index 7 make eight.
    EXPECT_EQ(wxcadocStatsXCnt(21), 8u);
    wxcadocStatsXInit(21);
    const char *labels[] = {"  0KB - <100KB", "100KB - <500KB", "500KB - <1MB",  "  1MB - <5MB",
                            "  5MB - <15MB",  " 15MB - <50MB",  ">=50MB",        "Totals:"};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Text(wxcadocStats[i].name), labels[i]) << i;
}

TEST(DocContentStats, ABodyCountsInItsRowsAndTheTotals)
{
    wxcaDocBufListT *l = NewList(10);
    wxcaBodyAppend(l, std::string(200000, 'x').data(), 200000, 8152);
    // The row follows from the memory in use in the body's context, not from a stored length.
    // About 200000 bytes lie between 102400 and 511999, so row 1.
    const uint32_t row = wxcadocStatsXIdx(static_cast<int64_t>(wxmmGetCtxInUseSize(l->bodyCtx)));
    EXPECT_EQ(row, 1u);
    wxcadocStatsX &r = wxcadocStats[row], &t = wxcadocStats[7];
    // The counters belong to the whole process, so the test compares with the values before the
    // call.
    const uint64_t cur = r.CurCachedCtCnt.curSinceReset, ttl = r.TtlCachedCtCnt.curSinceReset,
                   tcur = t.CurCachedCtCnt.curSinceReset;
    CacheHit_IncrementDocContentStats(l);
    EXPECT_EQ(r.CurCachedCtCnt.curSinceReset, cur + 1);
    EXPECT_EQ(r.TtlCachedCtCnt.curSinceReset, ttl + 1);
    EXPECT_EQ(t.CurCachedCtCnt.curSinceReset, tcur + 1);
    CacheHit_DecrementDocContentStats(l);
    EXPECT_EQ(r.CurCachedCtCnt.curSinceReset, cur);
    EXPECT_EQ(r.TtlCachedCtCnt.curSinceReset, ttl + 1);
    EXPECT_EQ(t.CurCachedCtCnt.curSinceReset, tcur + 1);   // the totals row only grows
    // This list was never linked to a document. With the count set to 1, the release that follows
    // is the last one.
    l->refCount = 1;
    Cache_ReleaseDocumentBufferList(l);
}

// Runs a computation to its end; the steps taken.
int RunPopular(void)
{
    // The work record carries the computation from step to step and has to be freed by the caller
    // once it has ended.
    wxcaPopReqWorkT *w = wxcaPopReqXAlloc();
    int steps = 0, r = 16;
    // A result of 16 asks for another step. The first call passes 0 to begin and later ones pass
    // 16 to go on. The bound keeps a computation that never ends from hanging the test.
    while (r == 16 && steps < 100000) {
        r = wxcaPopReqXstmc(steps ? 16 : 0, w);
        ++steps;
    }
    EXPECT_EQ(r, 0x7fff);
    // A finished computation stays finished: stepping it again gives the same end result and
    // starts nothing new.
    EXPECT_EQ(wxcaPopReqXstmc(16, w), 0x7fff);
    wxcaPopReqXFree(w);
    return steps;
}

TEST(PopularRequests, AnEmptyCacheGivesEmptyRankedRows)
{
    // Runs in a process of its own, since documents left by other tests would otherwise appear
    // among the popular ones.
    InFreshProcess([] {
        wxcaPopReqXInit(23);
        CHILD_CHECK_EQ(wxcaPopReqXCnt(23), 100);
        RunPopular();
        for (uint32_t i = 0; i < 100; ++i) {
            CHILD_CHECK(Text(wxcaPopReq[i].SiteName).empty());
            // Ranks are filled in for unused rows too, so an empty site name is what marks the end
            // of the list.
            CHILD_CHECK_EQ(wxcaPopReq[i].Rank.curSinceReset, i + 1);
        }
    });
}

TEST(PopularRequests, MostPopularFirstCachedBeforeNonCacheableOnATie)
{
    InFreshProcess([] {
        SetTick(1000);
        wxcancInitialize(64, 5, 1024);
        wxcaPopReqXInit(23);
        auto plain = [](TestKey &k, uint32_t popularity, int64_t exp) {
            wxcaInsertParamsT p = Params();
            wxcaDocT *d = nullptr;
            CHILD_CHECK_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
            wxcaLinkBufferList(d, nullptr, NewList(1234, exp, wxcaNever));
            Cache_EndRecordingInvs(d);
            wxcaReleaseUpdate(d, wxcaFillNewBody);
            // Set last, so that nothing the insert, the link or the release does to the count can
            // affect the ranking.
            d->popularity = popularity;
            return d;
        };
        TestKey ka("pop.a", "/a"), kb("pop.b", "/b", "POST", "secret=1");
        // The tick is 1000, so the document that expires at 500 is already stale, while the other
        // never expires.
        wxcaDocT *a = plain(ka, 5, wxcaNever), *b = plain(kb, 2, 500);
        auto nc = [](const char *site, uint32_t popularity, int64_t length) {
            std::string s = site, u = "/n", m = "GET";
            wxcancKeyT k{};
            k.SiteName = wxtx{static_cast<uint32_t>(s.size()), s.data()};
            k.URI = wxtx{static_cast<uint32_t>(u.size()), u.data()};
            k.Method = wxtx{static_cast<uint32_t>(m.size()), m.data()};
            wxcancInsertT rec{};
            rec.sitePatternIndex = -1;
            rec.cacheReason = 8;
            wxcancEntryT *e = nullptr;
            CHILD_CHECK_EQ(wxcancInsertDocument(&k, 0, &rec, &e), wxcancInserted);
            e->bInUpdate = 0;
            e->popularity = popularity;
            e->ncContentLength = length;
            return e;
        };
        wxcancEntryT *n5 = nc("pop.n5", 5, 77), *n3 = nc("pop.n3", 3, 0);
        RunPopular();
        // The popularities are 5, 5, 3 and 2. The tie at 5 goes to the cached document, and after
        // that an expired cached one ranks by its count like any other.
        const char *order[] = {"pop.a", "pop.n5", "pop.n3", "pop.b"};
        for (uint32_t i = 0; i < 4; ++i) CHILD_CHECK(Text(wxcaPopReq[i].SiteName) == order[i]);
        CHILD_CHECK(Text(wxcaPopReq[4].SiteName).empty());
        CHILD_CHECK_EQ(wxcaPopReq[0].DocType.curSinceReset, 2);   // cached and fresh
        CHILD_CHECK_EQ(wxcaPopReq[0].Size.curSinceReset, 1234);
        CHILD_CHECK_EQ(wxcaPopReq[1].DocType.curSinceReset, 1);   // not cached
        CHILD_CHECK_EQ(wxcaPopReq[1].Size.curSinceReset, 77);
        CHILD_CHECK(Text(wxcaPopReq[1].CacheReason) == reasonForCacheName[8]);
        CHILD_CHECK_EQ(wxcaPopReq[3].DocType.curSinceReset, 3);   // cached, expired
        CHILD_CHECK(Text(wxcaPopReq[3].Method) == "POST");
        CHILD_CHECK(Text(wxcaPopReq[3].PostBody) == "...");       // bodies are not shown by default
        CHILD_CHECK(Text(wxcaPopReq[0].SecondaryKeys) == "N/A");
        CHILD_CHECK_EQ(wxcaPopReq[2].Rank.curSinceReset, 3);
        // Nothing stays pinned.
        CHILD_CHECK_EQ(a->numReaders, 0);
        CHILD_CHECK_EQ(b->numReaders, 0);
        CHILD_CHECK_EQ(n5->numReaders, 0);
        CHILD_CHECK_EQ(n3->numReaders, 0);
        // A computation stopped half-way releases what it listed.
        wxcaPopReqWorkT *w = wxcaPopReqXAlloc();
        CHILD_CHECK_EQ(wxcaPopReqXstmc(0, w), 16);
        CHILD_CHECK_EQ(wxcaPopReqXstmc(16, w), 16);   // the table's last slice: all cached ones listed
        CHILD_CHECK_EQ(a->numReaders, 1);
        // 18 stops the computation early. It answers with the normal end result and drops its
        // pins, so the work record can then be freed.
        CHILD_CHECK_EQ(wxcaPopReqXstmc(18, w), 0x7fff);
        CHILD_CHECK_EQ(a->numReaders, 0);
        wxcaPopReqXFree(w);
    });
}

// Another thread has the popular requests collected by a fiber on the
// MainService thread and gets them when the call returns; any other group
// starts nothing, nothing is left open afterwards, and without the
// MainService thread the call returns at once.
TEST(PopularRequests, CollectedForAnotherThreadByAFiber)
{
    InFreshProcess([] {
        wxmmInitWithConfig();   // the connection and request pools
        SetTick(1000);
        wxcaPopReqXInit(23);
        TestKey k("pop.fiber", "/a");
        wxcaInsertParamsT p = Params();
        wxcaDocT *d = nullptr;
        CHILD_CHECK_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
        wxcaLinkBufferList(d, nullptr, NewList(10, wxcaNever, wxcaNever));
        Cache_EndRecordingInvs(d);
        wxcaReleaseUpdate(d, wxcaFillNewBody);
        d->popularity = 4;

        StartMainService();
        // Contexts opened before this mark, such as the document's own, are left out of the check
        // for open ones further down.
        const uint64_t mark = wxmmOpenCtxMark();
        wxsmFiberCreateRequest(5);
        CHILD_CHECK(ptiFibers.load() == nullptr);
        CHILD_CHECK(Text(wxcaPopReq[0].SiteName).empty());
        // The call has to come from another thread, because the fiber runs on the MainService
        // thread while the caller waits. Once join returns, the rows are filled.
        std::thread other([] { wxsmFiberCreateRequest(23); });
        other.join();
        CHILD_CHECK(Text(wxcaPopReq[0].SiteName) == "pop.fiber");
        CHILD_CHECK_EQ(d->numReaders, 0);
        // The caller may be let go before the fiber has finished clearing up, so the empty fiber
        // list is waited for and not checked at once.
        CHILD_CHECK(WaitFor([] { return ptiFibers.load() == nullptr; }));
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(nullptr, mark), 0u);
        StopMainService();

        // Starting the group again clears the row that held "pop.fiber". Otherwise the old name
        // would hide whether the next call collected anything.
        wxcaPopReqXInit(23);
        wxsmFiberCreateRequest(23);
        CHILD_CHECK(Text(wxcaPopReq[0].SiteName).empty());
    });
}

TEST(PopularRequests, ColumnDisplays)
{
    // Each row gives a display function, a value and its text. Values without a meaning, such as 0
    // for the document type or 99 for the compression reason, give an empty text.
    struct {
        int (*fn)(GStatsT *, char *, uint32_t, const char *, uint64_t);
        uint64_t    value;
        const char *text;
    } rows[] = {{wxcaPopReqXDspDocType, 1, "NO"},
                {wxcaPopReqXDspDocType, 2, "YES"},
                {wxcaPopReqXDspDocType, 3, "YES, but expired"},
                {wxcaPopReqXDspDocType, 4, "YES, but expired"},
                {wxcaPopReqXDspDocType, 0, ""},
                {wxcaPopReqXDspCmpYesNo, 1, "YES"},
                {wxcaPopReqXDspCmpYesNo, 0, "NO"},
                {wxcaPopReqXDspCmp, 3, compressReasonName[3]},
                {wxcaPopReqXDspCmp, 99, ""}};
    for (auto &r : rows) {
        char buf[64];
        EXPECT_EQ(r.fn(nullptr, buf, sizeof buf, "x", r.value), static_cast<int>(strlen(r.text)));
        EXPECT_STREQ(buf, r.text);
    }
    char small[4];
    // Four bytes hold three characters and the NUL, so "YES, but expired" is cut to "YES". The
    // result is the length written, not the length the full text would have had, as snprintf would
    // give.
    EXPECT_EQ(wxcaPopReqXDspDocType(nullptr, small, sizeof small, "x", 3), 3);
    EXPECT_STREQ(small, "YES");
}

TEST(PopularRequests, SearchKeyText)
{
    wxcaDocT d{};
    char ka[] = "a", kb[] = "bb", kc[] = "c";
    // The nodes are defined from last to first because each one points to its successor. The list
    // reads a, bb, c.
    wxcaSkNodeT n3{wxtx{1, kc}, nullptr}, n2{wxtx{2, kb}, &n3}, n1{wxtx{1, ka}, &n2};
    char buf[64];
    EXPECT_EQ(wxcaPopReqBuildSearchKey(buf, sizeof buf, &d), 0);
    EXPECT_STREQ(buf, "N/A");
    d.searchKeyList = &n1;
    d.nSearchKey = 3;
    EXPECT_EQ(wxcaPopReqBuildSearchKey(buf, sizeof buf, &d), 0);
    EXPECT_STREQ(buf, "\"a\" \"bb\" \"c\" ");
    char ten[10];
    // The first two keys take 4 and 5 characters with quotes and blank, which with the NUL fills
    // all ten bytes. The third no longer fits and is left out whole, and the result is 7 instead
    // of 0.
    EXPECT_EQ(wxcaPopReqBuildSearchKey(ten, sizeof ten, &d), 7);
    EXPECT_STREQ(ten, "\"a\" \"bb\" ");
    // 4 + 5 + 4 characters and the NUL make 14.
    char exact[14];   // the text and its NUL just fit
    EXPECT_EQ(wxcaPopReqBuildSearchKey(exact, sizeof exact, &d), 0);
}

TEST(ProcessStats, StartValues)
{
    // A leftover value, so that the 0 expected below proves that the start clears the counter.
    wxcaPSStats.wxcaPSTotalConn.curSinceReset = 9;
    wxcaPsStatsXInit(22);
    ASSERT_NE(wxcaPSGDataPtr, nullptr);
    EXPECT_EQ(wxcaPsStatsRow, &wxcaPSStats);
    EXPECT_EQ(wxcaPSGDataPtr->stats[0], &wxcaPSStats.wxcaPSServerConn);
    EXPECT_EQ(wxcaPSGDataPtr->stats[12], &wxcaPSStats.wxcaPSNoOfGarbageHiWater);
    EXPECT_EQ(wxcaPSStats.wxcaPSTotalConn.curSinceReset, 0u);
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The number of descriptors comes from the hard limit, not the soft one. The low-water mark
    // starts at the same value because it can only go down from there.
    EXPECT_EQ(wxcaPSStats.wxcaPSAvailFDs.curSinceReset, static_cast<uint64_t>(lim.rlim_max));
    EXPECT_EQ(wxcaPSStats.wxcaPSAvailFDsLoWater.curSinceReset, static_cast<uint64_t>(lim.rlim_max));
    // The connection counters count from now on.
    wxcaPsStatsClientConnectCount(1, 1);
    EXPECT_EQ(wxcaPSStats.wxcaPSTotalConn.curSinceReset, 1u);
    wxcaPsStatsShutDown();
    // Shutting down takes away the pointers, while the statistics themselves remain and are used
    // again below.
    EXPECT_EQ(wxcaPsStatsRow, nullptr);
    EXPECT_EQ(wxcaPSGDataPtr, nullptr);

    // Figures the repository gave back: counters and marks go on from them,
    // the gauges start from 0.
    const struct {
        GStatsT *stat;
        uint64_t want;
    } restored[] = {
        {&wxcaPSStats.wxcaPSTotalConn, 40},          {&wxcaPSStats.wxcaPSServerConnHiWater, 40},
        {&wxcaPSStats.wxcaPSNoOfGarbage, 40},        {&wxcaPSStats.wxcaPSExceedMaxCacheSize, 40},
        {&wxcaPSStats.wxcaPSServerConn, 0},          {&wxcaPSStats.wxcaPSClientConn, 0},
        {&wxcaPSStats.wxcaPSKbInCache, 0},
    };
    // numStartup is what marks a figure as given back: the 9 above, set in curSinceReset alone,
    // was cleared, while these counters keep their 40.
    for (const auto &r : restored) r.stat->numStartup = r.stat->curSinceReset = 40;
    wxcaPsStatsXInit(22);
    for (const auto &r : restored) EXPECT_EQ(r.stat->curSinceReset, r.want) << r.stat->pStatName;
    // Cleared again so that a later start in this process does not take the 40 for restored
    // figures.
    for (const auto &r : restored) r.stat->numStartup = 0;
    wxcaPsStatsShutDown();
}
}  // namespace
