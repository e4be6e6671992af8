// The operation rings and message rings: sizes from the settings,
// recording only while the statistics pages are in use, a full ring, the
// page of a ring with its percentile mark and closing line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/xmlcfg.h"
#include "pandro/pandro.h"
#include "statistics/wxsm.h"

namespace {

TEST(WxsmStallRing, SizeFromTheSetting)
{
    const struct {
        uint32_t setting, entries;
    } cases[] = {{0, 80}, {1, 80}, {80, 80}, {81, 81}, {256, 256}, {1024, 1024}, {1025, 1024}, {5000, 1024}};
    for (const auto &c : cases) EXPECT_EQ(wxsmStallRingSize(c.setting), c.entries) << c.setting;
}

// The rings are built once; this program builds them here, from settings
// of 0 (active) and 5000 (stalled).
class Rings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (wxsmStall_x[0]) return;
        XMLCfg_InternalT *saved = globalCfg.internal;
        static XMLCfg_MiscT misc{};
        static XMLCfg_InternalT internal{};
        misc.statsMgrActiveMsgs = 0;
        misc.statsMgrStallMsgs = 5000;
        internal.misc = &misc;
        globalCfg.internal = &internal;
        wxsmInitStallWithConfig();
        globalCfg.internal = saved;
    }
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
        StatsReqCtx.activityCountdown.store(600);
    }
    void TearDown() override
    {
        for (wxsmStallEntryT *e : open) wxsmStallEnd(0, e, 0, nullptr, nullptr);
        StatsReqCtx.activityCountdown.store(0);
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    }
    std::string Page(uint32_t ring, uint32_t size, uint32_t *length)
    {
        std::vector<char> buf(size);
        wxsmGetStallMsgReport(ring, buf.data(), size, length);
        EXPECT_EQ(buf[size - 1], '\0');
        std::string s(buf.data());
        EXPECT_EQ(s.size(), size - 1) << "blank up to the end";
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    wxsmRootBlkT *root = nullptr;
    std::vector<wxsmStallEntryT *> open;
};

TEST_F(Rings, BuiltFromTheSettings)
{
    EXPECT_EQ(wxsmStallRingEntries(0), 80u);
    EXPECT_EQ(wxsmStallRingEntries(1), 1024u);
    EXPECT_EQ(wxsmStallRingEntries(2), 0u);
}

TEST_F(Rings, NothingIsRecordedWhileNoPageIsInUse)
{
    StatsReqCtx.activityCountdown.store(0);
    StatsReqCtx.requestsInProgress.store(0);
    EXPECT_EQ(wxsmStallBegin(wxsmStallKindGeneric, nullptr, 0, "x"), nullptr);
    StatsReqCtx.requestsInProgress.store(1);
    wxsmStallEntryT *e = wxsmStallBegin(wxsmStallKindGeneric, nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "Active Stall");
    StatsReqCtx.requestsInProgress.store(0);
    wxsmStallEnd(0, e, 0, nullptr, nullptr);
    EXPECT_EQ(wxsmStallElapsed(e), 0u) << "closed";
}

TEST_F(Rings, TheEightyFirstOnAFullRingIsNotCounted)
{
    GStatsT count{}, duration{};
    for (uint32_t i = 0; i < 80; ++i) {
        wxsmStallEntryT *e = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "t");
        ASSERT_NE(e, nullptr) << i;
        open.push_back(e);
    }
    wxsmStallEntryT *extra = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "t");
    EXPECT_EQ(extra, nullptr);
    wxsmStallEnd(0, extra, 0, &count, &duration);
    EXPECT_EQ(count.curSinceReset, 0u);
    // Ended, each is counted once; a freed entry is found again.
    for (wxsmStallEntryT *e : open) wxsmStallEnd(0, e, 0, &count, &duration);
    open.clear();
    EXPECT_EQ(count.curSinceReset, 80u);
    wxsmStallEntryT *again = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "t");
    EXPECT_NE(again, nullptr);
    open.push_back(again);
}

// Open operations by seconds elapsed, and the status each row shows.
TEST_F(Rings, PageMarksOldestNewestAndTheNinetyFifthPercentile)
{
    const struct {
        std::vector<int64_t>     seconds;
        std::vector<std::string> status;  // by row, oldest first
    } cases[] = {
        {{3}, {"Oldest Active"}},
        {{5, 9}, {"Oldest Active", "Newest Active"}},
        {{50, 40, 6, 2, 1, 1}, {"Oldest Active", "Active", "95th% Active", "Active", "Active", "Newest Active"}},
        {std::vector<int64_t>(10, 7), {"Oldest Active", "Active", "Active", "Active", "Active", "Active", "Active",
                                       "Active", "Active", "Newest Active"}},
    };
    for (const auto &c : cases) {
        const int64_t now = pdtrgftime64();
        for (int64_t s : c.seconds) {
            wxsmStallEntryT *e = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "<op>");
            ASSERT_NE(e, nullptr);
            e->startUsec = now - s * 1000000;
            open.push_back(e);
        }
        uint32_t length = 0;
        const uint32_t size = 65536;
        std::string page = Page(0, size, &length);
        const std::string head =
            "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Active Operations</H3></CAPTION>";
        EXPECT_EQ(page.rfind(head, 0), 0u);
        const std::string tail = "</TABLE><p>" + std::to_string(length - (page.size() - page.rfind("<p>"))) + "/" +
                                 std::to_string(size) + "</p>";
        EXPECT_EQ(page.size(), length);
        ASSERT_GE(page.size(), tail.size());
        EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
        EXPECT_NE(page.find("<TD ALIGN=LEFT>&lt;op&gt;</TD><TD>Thread</TD>"), std::string::npos);
        std::vector<std::string> got;
        for (size_t at = page.find("<TR ALIGN=RIGHT><TD>"); at != std::string::npos;
             at = page.find("<TR ALIGN=RIGHT><TD>", at + 1)) {
            const size_t from = at + 20;
            got.push_back(page.substr(from, page.find("</TD>", from) - from));
        }
        EXPECT_EQ(got, c.status) << c.seconds.size();
        for (wxsmStallEntryT *e : open) wxsmStallEnd(0, e, 0, nullptr, nullptr);
        open.clear();
    }
}

// The rows of a page named by an operation name.
size_t RowsNamed(const std::string &page, const std::string &name)
{
    size_t n = 0;
    const std::string cell = "<TD ALIGN=LEFT>" + name + "</TD>";
    for (size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) ++n;
    return n;
}

// A thread that opens and closes operations gets the same entry back each
// time, also after another thread closed it; the page shows it only while
// it is open.
TEST_F(Rings, AThreadGetsItsOwnEntryBackEachTime)
{
    std::thread([&] {
        uint32_t length = 0;
        wxsmStallEntryT *first = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "own");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "own"), 1u);
        GStatsT count{};
        wxsmStallEnd(0, first, 0, &count, nullptr);
        EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "own"), 0u);
        wxsmStallEntryT *second = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "own");
        EXPECT_EQ(second, first);
        EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "own"), 1u);
        // Closed by another thread, it is still this one's.
        std::thread([&] { wxsmStallEnd(0, second, 0, &count, nullptr); }).join();
        EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "own"), 0u);
        EXPECT_EQ(wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "own"), first);
        wxsmStallEnd(0, first, 0, &count, nullptr);
        EXPECT_EQ(count.curSinceReset, 3u);
        EXPECT_EQ(wxsmStallElapsed(first), 0u);
    }).join();
}

// Threads keep at most half of a ring for themselves; the rest stays for
// everyone, and a thread that ends gives its entry back.
TEST_F(Rings, KeptEntriesLeaveHalfTheRingAndComeBackWhenTheirThreadEnds)
{
    wxsmStallEnd(0, wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "main"), 0, nullptr, nullptr);
    const uint32_t threads = 79;
    std::latch kept(threads), done(1);
    std::vector<std::thread> pool;
    for (uint32_t i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            wxsmStallEnd(0, wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "t"), 0, nullptr, nullptr);
            kept.count_down();
            done.wait();
        });
    kept.wait();
    auto openAll = [&] {
        uint32_t n = 0;
        while (wxsmStallEntryT *e = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "main")) {
            open.push_back(e);
            ++n;
        }
        for (wxsmStallEntryT *e : open) wxsmStallEnd(0, e, 0, nullptr, nullptr);
        open.clear();
        return n;
    };
    // 40 kept: this thread's and 39 others; this one opens its own and
    // the 40 no thread keeps.
    EXPECT_EQ(openAll(), 41u);
    done.count_down();
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(openAll(), 80u);
}

// A thread opening and closing its entry while pages are made: each page
// shows its operation once or not at all, and every operation is counted.
TEST_F(Rings, PagesMadeWhileAThreadOpensAndClosesItsEntryStayWhole)
{
    const uint32_t rounds = 5000;
    std::atomic<int> finished{0};
    GStatsT count{};
    std::thread spinner([&] {
        for (uint32_t i = 0; i < rounds; ++i)
            wxsmStallEnd(1, wxsmStallBegin(wxsmStallKindThread, nullptr, 1, "spin"), 0, &count, nullptr);
        finished.store(1);
    });
    uint32_t pages = 0;
    do {
        uint32_t length = 0;
        EXPECT_LE(RowsNamed(Page(1, 1 << 20, &length), "spin"), 1u);
        ++pages;
    } while (!finished.load() || pages < 2);
    spinner.join();
    EXPECT_EQ(count.curSinceReset, rounds);
}

// A thread's turns between its work and its waits: each turn closes the
// period it leaves, counting it once with the length up to the one reading
// of the clock that the next period starts at, and the pages show the
// thread in the ring of the period it is in.
TEST_F(Rings, ATurnClosesOnePeriodAndOpensTheOtherAtTheSameReading)
{
    std::thread([&] {
        GStatsT count[2]{}, duration[2]{};
        duration[0].Flags = WXSM_DEF_FLAG_USEC;
        duration[1].Flags = WXSM_DEF_FLAG_USEC;
        uint32_t length = 0;
        // From no period: the turn only opens one.
        wxsmStallEntryT *at = wxsmStallTurn(1, nullptr, 0, &count[1], &duration[1], wxsmStallKindThread, nullptr, "turn");
        ASSERT_NE(at, nullptr);
        uint32_t ring = 0;
        uint64_t closed[2] = {0, 0};
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(RowsNamed(Page(ring, 65536, &length), "turn"), 1u) << i;
            EXPECT_EQ(RowsNamed(Page(ring ^ 1, 65536, &length), "turn"), 0u) << i;
            const int64_t start = pdtrgftime64() - 5000000;
            at->startUsec = start;
            const uint64_t before = duration[ring].curSinceReset;
            wxsmStallEntryT *next = wxsmStallTurn(ring, at, 0, &count[ring], &duration[ring], wxsmStallKindThread, nullptr,
                                                  "turn");
            ASSERT_NE(next, nullptr) << i;
            EXPECT_NE(next, at) << "one entry a ring";
            ++closed[ring];
            EXPECT_EQ(count[ring].curSinceReset, closed[ring]) << i;
            const uint64_t us = duration[ring].curSinceReset - before;
            EXPECT_GE(us, 5000000u) << i;
            EXPECT_EQ(static_cast<uint64_t>(next->startUsec - start), us) << "the next starts where this one ended";
            EXPECT_EQ(wxsmStallElapsed(at), 0u) << "closed";
            at = next;
            ring ^= 1;
        }
        EXPECT_EQ(closed[0], 3u);
        EXPECT_EQ(closed[1], 3u);
        // With no page in use the period is still closed and counted, and
        // none is opened.
        StatsReqCtx.activityCountdown.store(0);
        StatsReqCtx.requestsInProgress.store(0);
        EXPECT_EQ(wxsmStallTurn(ring, at, 0, &count[ring], &duration[ring], wxsmStallKindThread, nullptr, "turn"), nullptr);
        EXPECT_EQ(count[ring].curSinceReset, closed[ring] + 1);
        StatsReqCtx.activityCountdown.store(600);
        EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "turn") + RowsNamed(Page(1, 65536, &length), "turn"), 0u);
    }).join();
    // An entry the turning thread does not keep (here one of another
    // thread's ring share) turns the same way, under the ring's lock.
    GStatsT count{};
    wxsmStallEntryT *mine = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "kept");
    wxsmStallEntryT *other = wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "shared");
    ASSERT_NE(other, nullptr);
    wxsmStallEntryT *idle = wxsmStallTurn(0, other, 0, &count, nullptr, wxsmStallKindThread, nullptr, "shared");
    EXPECT_EQ(count.curSinceReset, 1u);
    ASSERT_NE(idle, nullptr);
    uint32_t length = 0;
    EXPECT_EQ(RowsNamed(Page(0, 65536, &length), "shared"), 0u);
    EXPECT_EQ(RowsNamed(Page(1, 65536, &length), "shared"), 1u);
    wxsmStallEnd(1, idle, 0, nullptr, nullptr);
    wxsmStallEnd(0, mine, 0, nullptr, nullptr);
}

TEST_F(Rings, SmallBufferLeavesPiecesOutAndStaysTerminated)
{
    for (int i = 0; i < 5; ++i) open.push_back(wxsmStallBegin(wxsmStallKindGeneric, nullptr, 1, "long operation name"));
    uint32_t length = 0;
    std::string page = Page(1, 300, &length);
    EXPECT_LT(length, 300u);
    EXPECT_EQ(page.rfind("<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Stalled Operations", 0), 0u);
    for (wxsmStallEntryT *e : open) wxsmStallEnd(1, e, 0, nullptr, nullptr);
    open.clear();
}

TEST(WxsmStallHref, MenuCells)
{
    char buf[128];
    EXPECT_GT(wxsmStatsGetStallHref(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "<TD><a href=\"active_msg\"> Active Operations</a></TD>");
    wxsmStatsGetStallHref(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "<TD><a href=\"stall_msg\"> Stalled Operations</a></TD>");
}

// Message rings: the sixth message into five slots takes slot 0 as
// number 6; an IFACTIVE ring keeps nothing while no page is in use.
TEST(WxsmMessageRing, WrapsAndIfActiveDrops)
{
    wxsmGrpHdrT hdr{};
    wxsmCircQT ring{};
    uint32_t column = 0;
    wxsmInitWithConfigWXSQ(&hdr, 0, 0, &ring, 5, 15, 0, "r", nullptr, &column);
    for (int i = 1; i <= 6; ++i) {
        std::string m = "m" + std::to_string(i);
        wxsmGrpStatMessage(&ring, m.c_str(), static_cast<uint32_t>(m.size()));
    }
    EXPECT_EQ(ring.pMsgRunTime[0].nMsgNum, 6);
    EXPECT_STREQ(ring.pMsgRunTime[0].pBuf, "m6");
    EXPECT_EQ(ring.nIndex, 1u);

    wxsmCircQT quiet{};
    wxsmInitWithConfigWXSQ(&hdr, 0, 0, &quiet, 5, 15, WXSM_DEF_FLAG_IFACTIVE, "q", nullptr, &column);
    StatsReqCtx.activityCountdown.store(0);
    StatsReqCtx.requestsInProgress.store(0);
    wxsmGrpStatMessage(&quiet, "lost", 4);
    EXPECT_EQ(quiet.nMsgNo, 0u);
    StatsReqCtx.activityCountdown.store(10);
    wxsmGrpStatMessage(&quiet, "kept", 4);
    EXPECT_EQ(quiet.nMsgNo, 1u);
    EXPECT_STREQ(quiet.pMsgRunTime[0].pBuf, "kept");
    StatsReqCtx.activityCountdown.store(0);
}

}  // namespace
