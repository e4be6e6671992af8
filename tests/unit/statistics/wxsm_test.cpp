// Bounded formatting, the counter interface, operation timing and the
// debugger hook of the statistics module.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "statistics/wxsm.h"
#include "test_tmp.h"

namespace {

// Tests the basic services of the statistics module without its root block: bounded formatting,
// the counter operations, the timing of operations and the debugger hook. The counter tests build
// statistics by hand from zeroed structures and attach a second part through pAstat where a
// maximum, a per-second ring, derived statistics or a callback is wanted. CallV wraps its
// arguments in a va_list, so one table can drive both formatting functions. The hook tests write a
// shell script into a temporary directory and read back what it recorded.
int CallV(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = wxsmVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// expect is the number of characters stored, not the length the full text would have had.
struct PrintCase {
    uint32_t    size;
    const char *text;
    int         expect;
    const char *stored;
};

// Standard snprintf returns the untruncated length, 5 for "hello" in 5 bytes. These functions
// return 4, so a caller can advance by the result without passing the end of the buffer.
TEST(WxsmSnprintf, ReturnsCharactersStoredAndAlwaysTerminates)
{
    const PrintCase cases[] = {
        {10, "hello", 5, "hello"},   // fits with room
        {6, "hello", 5, "hello"},    // fits exactly with its NUL
        {5, "hello", 4, "hell"},     // cut: size - 1
        {2, "hello", 1, "h"},
        {1, "hello", 0, ""},         // only the NUL fits
        {8, "", 0, ""},
        {10, "0123456789", 9, "012345678"},   // a 10-character text
        {11, "0123456789", 10, "0123456789"},
    };
    for (const PrintCase &c : cases) {
        for (int viaList = 0; viaList < 2; ++viaList) {
            char buf[16];
            // The fill makes a byte written at buf[size] visible. The largest size is 11, so that
            // byte lies within the 16.
            memset(buf, 'X', sizeof buf);
            int n = viaList ? CallV(buf, c.size, "%s", c.text) : wxsmSnprintf(buf, c.size, "%s", c.text);
            EXPECT_EQ(n, c.expect) << c.size << " " << c.text << " list=" << viaList;
            EXPECT_STREQ(buf, c.stored);
            EXPECT_EQ(buf[c.size], 'X') << "wrote past the given size";
        }
    }
}

TEST(WxsmSnprintf, SizeZeroStoresNothing)
{
    char buf[4] = {'X', 'X', 'X', 'X'};
    // With size 0 not even a NUL may be stored, and the result is 0 rather than the 5 digits
    // wanted. That is also why a null buffer is accepted below.
    EXPECT_EQ(wxsmSnprintf(buf, 0, "%d", 12345), 0);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(wxsmSnprintf(nullptr, 0, "%d", 1), 0);
    EXPECT_EQ(CallV(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], 'X');
}

TEST(WxsmSnprintf, GroupUrl)
{
    char buf[32];
    // Nine letters and two digits make 11. The name has no leading slash, so as a link it is
    // relative to the current page.
    EXPECT_EQ(wxsmStatsGetGroupUrl(21, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "stats_mgr21");
}

// ---------------------------------------------------------------------------
// Unbound statistics without a per-second part are changed directly.

TEST(WxsmCounters, UnboundIncrementDecrementSetMax)
{
    // All zero means no group header and no second part, so each call works on the two values
    // alone.
    GStatsT s{};
    wxsmStatsGroupIncr(&s, 0, 3);
    EXPECT_EQ(s.curSinceReset, 3u);
    EXPECT_EQ(s.curSinceStart, 3u);

    wxsmStatsGroupDecr(&s, 0, 5);       // stops at 0
    EXPECT_EQ(s.curSinceReset, 0u);
    EXPECT_EQ(s.curSinceStart, 0u);

    wxsmStatsGroupSet(&s, 0, 7);
    EXPECT_EQ(s.curSinceReset, 7u);
    EXPECT_EQ(s.curSinceStart, 7u);
    s.curSinceStart = 100;              // a set to the current value changes nothing
    wxsmStatsGroupSet(&s, 0, 7);
    EXPECT_EQ(s.curSinceStart, 100u);
    wxsmStatsGroupSet(&s, 0, 4);
    EXPECT_EQ(s.curSinceReset, 4u);
    EXPECT_EQ(s.curSinceStart, 4u);

    wxsmStatsGroupMax(&s, 0, 4);        // not above: nothing
    // An equal value is no new maximum, so the planted 50 must survive the next call.
    s.curSinceStart = 50;
    wxsmStatsGroupMax(&s, 0, 4);
    EXPECT_EQ(s.curSinceStart, 50u);
    // The comparison is with curSinceReset, which is 4. As 6 is above it, both values become 6,
    // even though curSinceStart was 50.
    wxsmStatsGroupMax(&s, 0, 6);
    EXPECT_EQ(s.curSinceReset, 6u);
    EXPECT_EQ(s.curSinceStart, 6u);

    // 6 plus the largest 64-bit value is 5 modulo 2 to the 64th.
    wxsmStatsGroupIncr(&s, 0, UINT64_MAX);  // additions wrap
    EXPECT_EQ(s.curSinceReset, 5u);

    // A null statistic is ignored.
    wxsmStatsGroupIncr(nullptr, 0, 1);
    wxsmStatsGroupDecr(nullptr, 0, 1);
    wxsmStatsGroupSet(nullptr, 0, 1);
    wxsmStatsGroupMax(nullptr, 0, 1);
}

TEST(WxsmCounters, MaximumAndRingOfATimedStatistic)
{
    AStatsT a{};
    GStatsT s{};
    // The maximum and the ring live in this second part, which the statistic only points to.
    s.pAstat = &a;
    s.Flags = WXSM_DEF_FLAG_TIMED;
    wxsmStatsGroupSet(&s, 0, 7);
    wxsmStatsGroupSet(&s, 0, 4);
    EXPECT_EQ(a.mavValue, 7u);          // the earlier maximum stays
    EXPECT_EQ(s.curSinceStart, 4u);
    // The ring slot follows this index, so the updates and this read have to see the same one for
    // the checks to hold.
    uint32_t slot = wxCurSecIndex.load();
    EXPECT_EQ(a.Incr[slot], 4u);        // set stores the value
    // Makes the slot smaller than the total of 4, so that taking 5 off would wrap the slot if it
    // were not stopped at 0 on its own.
    a.Incr[slot] = 2;
    wxsmStatsGroupDecr(&s, 0, 5);       // the slot saturates at 0
    EXPECT_EQ(a.Incr[slot], 0u);
    EXPECT_EQ(a.mavValue, 7u);
}

// Derived statistics form a chain: each second part points to the next derived statistic, here
// from parent to hi, lo and sum. One change of the parent has to reach all three.
TEST(WxsmCounters, DerivedStatistics)
{
    AStatsT pa{}, ha{}, la{}, sa{};
    GStatsT parent{}, hi{}, lo{}, sum{};
    parent.pAstat = &pa;
    hi.pAstat = &ha;
    lo.pAstat = &la;
    sum.pAstat = &sa;
    hi.Flags = WXSM_DEF_FLAG_DERIVED | WXSM_DEF_FLAG_HIWATER;
    lo.Flags = WXSM_DEF_FLAG_DERIVED | WXSM_DEF_FLAG_LOWATER;
    sum.Flags = WXSM_DEF_FLAG_DERIVED | WXSM_DEF_FLAG_SUMMATE;
    pa.Derived = &hi;
    ha.Derived = &lo;
    la.Derived = &sum;

    // The sets of 3, 8 and 2 give a high of 8, a low of 2 and a sum of 13. The low starts at 0,
    // which must not count as a value seen, or it would stay at 0.
    wxsmStatsGroupSet(&parent, 0, 3);
    wxsmStatsGroupSet(&parent, 0, 8);
    wxsmStatsGroupSet(&parent, 0, 2);
    EXPECT_EQ(hi.curSinceReset, 8u);
    EXPECT_EQ(lo.curSinceReset, 2u);
    EXPECT_EQ(sum.curSinceReset, 13u);  // the new values of the sets

    GStatsT p2{}, s2{};
    AStatsT p2a{}, s2a{};
    p2.pAstat = &p2a;
    s2.pAstat = &s2a;
    s2.Flags = WXSM_DEF_FLAG_DERIVED | WXSM_DEF_FLAG_SUMMATE;
    p2a.Derived = &s2;
    // The sum takes the amount of each change without its sign: 3 + 1 + 0 is 4, while the parent
    // itself stands at 2.
    wxsmStatsGroupIncr(&p2, 0, 3);
    wxsmStatsGroupDecr(&p2, 0, 1);
    wxsmStatsGroupIncr(&p2, 0, 0);
    EXPECT_EQ(s2.curSinceReset, 4u);    // increments and decrements both add
}

// Shared with the callback, which has no other way to report to the test; set to 0 before use.
int g_CallbackCalls = 0;
// Runs after the change has been made, so it sees the new value 2, and gets the row number the
// caller passed. It then changes the same statistic from inside the callback.
int SelfUpdatingCallback(uint32_t, void *, wxsmTxT, uint32_t row, const char *, uint64_t *value, GStatsT *stat)
{
    ++g_CallbackCalls;
    EXPECT_EQ(row, 9u);
    EXPECT_EQ(*value, 2u);
    wxsmStatsGroupIncr(stat, row, 10);  // changes the value, no second callback
    return 0;
}

TEST(WxsmCounters, CallbackIsNotReentered)
{
    AStatsT a{};
    a.wxsa_clbk = SelfUpdatingCallback;
    GStatsT s{};
    s.pAstat = &a;
    g_CallbackCalls = 0;
    wxsmStatsGroupIncr(&s, 9, 2);
    EXPECT_EQ(g_CallbackCalls, 1);
    EXPECT_EQ(s.curSinceReset, 12u);
    // The mark for a running callback must be cleared afterwards. The total of 12 is the 2 from
    // outside and the 10 from inside.
    EXPECT_EQ(s.Operations & WXSM_OPT_FLAG_REENTRANT, 0u);
}

// Binding takes the description and flags from the catalogue entry, but the group header must be
// the one in the local block. A plain copy of the entry would point to the catalogue's header and
// also lose the count of 5.
TEST(WxsmCounters, SyncBindsToTheCatalogueEntry)
{
    FiberStatsY catalogue{}, local{};
    catalogue.ServerDoneCount.pGrpHdr = &catalogue.hdr;
    catalogue.ServerDoneCount.Descrip = "Fiber Done Count";
    catalogue.ServerDoneCount.Flags = WXSM_DEF_FLAG_SIMPLE;
    local.ServerDoneCount.curSinceReset = 5;
    wxsmStatsGroupSync(&local.ServerDoneCount, &catalogue.ServerDoneCount);
    EXPECT_EQ(local.ServerDoneCount.pGrpHdr, &local.hdr);
    EXPECT_STREQ(local.ServerDoneCount.Descrip, "Fiber Done Count");
    EXPECT_EQ(local.ServerDoneCount.Flags, WXSM_DEF_FLAG_SIMPLE);
    EXPECT_NE(local.ServerDoneCount.Operations & WXSM_OPT_FLAG_SYNCED, 0u);
    EXPECT_EQ(local.ServerDoneCount.curSinceReset, 5u);   // values untouched
}

TEST(WxsmCounters, FormatNeededStaysPending)
{
    bWxsmFormatNeeded.store(0);
    // With no display pass in progress the request stays pending; during a pass the flag would not
    // be raised.
    wxsmFormatNeeded();
    EXPECT_EQ(bWxsmFormatNeeded.load(), 1);
}

// ---------------------------------------------------------------------------
// Operation timing.

TEST(WxsmStall, NothingIsRecordedWithoutTheRoot)
{
    // A precondition: a root left set by another test would let the call below record an entry.
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    EXPECT_EQ(wxsmStallBegin(wxsmStallKindThread, nullptr, 0, "x"), nullptr);
    GStatsT cnt{}, dur{};
    // Begin gave null and End takes null without counting, so a caller can hand the result on
    // unchecked.
    wxsmStallEnd(0, nullptr, 0, &cnt, &dur);
    EXPECT_EQ(cnt.curSinceReset, 0u);
    EXPECT_EQ(dur.curSinceReset, 0u);
}

TEST(WxsmStall, EndCountsTheEntryInTheDurationUnit)
{
    // Built by hand, because Begin gives no entry without a root.
    wxsmStallEntryT e{};
    e.inUse = 1;
    e.kind = wxsmStallKindThread;
    e.startUsec = 0;            // long ago: a large positive duration
    GStatsT cnt{}, ms{}, us{};
    // This flag on the duration statistic selects microseconds; without it the duration is added
    // in milliseconds.
    us.Flags = WXSM_DEF_FLAG_USEC;
    wxsmStallEnd(0, &e, 0, &cnt, &ms);
    EXPECT_EQ(cnt.curSinceReset, 1u);
    EXPECT_GT(ms.curSinceReset, 0u);
    EXPECT_EQ(e.inUse, 0u);
    EXPECT_EQ(e.kind, 0u);
    // A closed entry changes nothing.
    wxsmStallEnd(0, &e, 0, &cnt, &ms);
    EXPECT_EQ(cnt.curSinceReset, 1u);

    // Opens the same entry again with its start still at 0.
    e.inUse = 1;
    wxsmStallEnd(0, &e, 0, &cnt, &us);
    EXPECT_EQ(cnt.curSinceReset, 2u);
    // This end comes later than the first, and milliseconds drop the remainder: 1234567
    // microseconds are 1234 milliseconds, and 1234 * 1000 is not above 1234567.
    EXPECT_GE(us.curSinceReset, ms.curSinceReset * 1000);
}

// ---------------------------------------------------------------------------
// Debugger hook: executed directly with the process and thread id.

class WxsmDbgc : public ::testing::Test {
protected:
    void SetUp() override
    {
        TEST_TMP_TEMPLATE(tmpl, "wxsmdbgcXXXXXX");
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)system(cmd.c_str());
    }
    std::string WriteScript(const std::string &body)
    {
        std::string path = dir_ + "/dbg.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // The hook executes the file itself, so it needs the execute permission.
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string dir_;
};

TEST_F(WxsmDbgc, RunsTheAbsolutePathWithPidAndTid)
{
    std::string out = dir_ + "/args";
    // The script records the argument count first, so an extra or missing argument shows as well
    // as a wrong one.
    std::string path = WriteScript("echo \"$#:$1:$2\" > '" + out + "'\n");
    // The output is read straight after this, which relies on the hook waiting until the script
    // has ended.
    EXPECT_EQ(pddbgc(path.c_str()), 0);
    std::string line;
    std::getline(std::ifstream(out), line);
    std::string pid = std::to_string(getpid());
    // Only the start is compared, the count 2 and this process's id; the thread id after it is
    // left open.
    EXPECT_EQ(line.rfind("2:" + pid + ":", 0), 0u) << line;
}

TEST_F(WxsmDbgc, NoShellAndNoRelativePath)
{
    std::string marker = dir_ + "/marker";
    // A command line is not a path: nothing is run, nothing interprets it.
    std::string cmdLine = "/bin/true; touch " + marker;
    // A shell would have run both commands and made the marker. Taken as one path, the text names
    // no file.
    EXPECT_EQ(pddbgc(cmdLine.c_str()), -1);
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    // The command true is normally found through PATH, so -1 shows that the hook does not search
    // there.
    EXPECT_EQ(pddbgc("true"), -1);
    EXPECT_EQ(pddbgc(""), -1);
    EXPECT_EQ(pddbgc(nullptr), -1);
}

}  // namespace
