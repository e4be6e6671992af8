// The statistics-manager tables: the cells of every kind and form as exact
// HTML, the vertical cells and column headings, the uptime text, the
// heading rows of the catalogue's groups, and the horizontal rows' bounds
// (a row past the 0x8000 scratch, a row past the room left) rendered into
// report buffers of 38,300 and 200 bytes and compared with golden files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_env.h"
#include "statistics/wxsm.h"

namespace {

// The writer starts on an empty 4096-byte buffer with its cursor at 0, and the cursor must end on
// the terminating NUL, so the cases that go through here also check the cursor arithmetic. The
// parameter is a plain function pointer, which a lambda converts to only when it captures nothing.
std::string Render(void (*fn)(char *, uint32_t, uint32_t *))
{
    char buf[4096];
    uint32_t cur = 0;
    buf[0] = '\0';
    fn(buf, sizeof buf, &cur);
    EXPECT_EQ(strlen(buf), cur);
    return std::string(buf, cur);
}

// The lambdas in the case table cannot capture, so they reach their data through these globals.
// One case's values would leak into the next without ResetFixtures between them.
GStatsT g_stat;
AStatsT g_adv;
GTextT g_text;
wxsmCircQT g_ring;
wxsmCircQMsgT g_slots[8];
VStatsT g_vec;
GStatsT g_cells[3];

// Zeroing gives null pointers, no flags and zero counts, so a case sets only what differs from
// that. The current second goes back to slot 0 because cells with per-second slots may depend on
// it.
void ResetFixtures()
{
    memset(&g_stat, 0, sizeof g_stat);
    memset(&g_adv, 0, sizeof g_adv);
    memset(&g_text, 0, sizeof g_text);
    memset(&g_ring, 0, sizeof g_ring);
    memset(g_slots, 0, sizeof g_slots);
    memset(&g_vec, 0, sizeof g_vec);
    memset(g_cells, 0, sizeof g_cells);
    wxCurSecIndex.store(0);
}

const char kTable[] = "<TD><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\">";

}  // namespace

// One cell per row: what the fixture is set to and the exact HTML.
TEST(WxsmCells, GoldenCells)
{
    // The set step runs after the reset and before the cell is rendered. An empty set step
    // therefore means an all-zero fixture.
    const struct {
        const char *what;
        void (*set)();
        void (*cell)(char *, uint32_t, uint32_t *);
        const char *html;
    } cases[] = {
        {"text of length 0, no callback", [] {},
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSB(b, c, p, &g_text, 0, nullptr); },
         "<TD>&nbsp;</TD>"},
        {"a text that could script the page",
         [] {
             // Static, because the fixture keeps only the pointer and the cell reads the text
             // after this lambda has returned.
             static char t[] = "<script>alert('x\"&')</script>";
             g_text.Buffer = t;
             g_text.nBufferLen = strlen(t);
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSB(b, c, p, &g_text, 0, nullptr); },
         "<TD>&lt;script&gt;alert(&#39;x&quot;&amp;&#39;)&lt;/script&gt;</TD>"},
        {"42 plain", [] { g_stat.curSinceReset = 42; },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT>42</TD>"},
        {"42 with numStartup 7",
         [] {
             // A startup value other than 0 turns the plain number into a nested Current and
             // Startup table. The case before this one has the same 42 with numStartup 0 and stays
             // plain.
             g_stat.curSinceReset = 42;
             g_stat.numStartup = 7;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><TH>Current</TH><TH>Startup</TH><TR><TD>42</TD>"
         "<TD>7</TD></TR></TABLE>\n</TD>"},
        {"TIMED and RECENT together: plain",
         [] {
             // The slots are attached here, so the plain cell comes from the two flags being set
             // together and not from a missing pAstat.
             g_stat.curSinceReset = 42;
             g_stat.Flags = WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT;
             g_stat.pAstat = &g_adv;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT>42</TD>"},
        {"timed, all 11 slots 5",
         [] {
             g_stat.curSinceReset = 5;
             g_stat.Flags = WXSM_DEF_FLAG_TIMED;
             g_stat.pAstat = &g_adv;
             // With equal slots the low, the high and the average are all 5, so the expected text
             // does not depend on which slot counts as current.
             for (uint64_t &v : g_adv.Timed) v = 5;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT><TABLE><TR><TD><TABLE><TH>Total</TH><TR><TD>5</TD></TR></TABLE><TD><TABLE BORDER=1><TH "
         "COLSPAN=3>10-Second Frequency</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD ALIGN=RIGHT>5</TD></TR></TABLE>"
         "</TD><TD><TABLE><TH NOWRAP>High</TH><TR><TD ALIGN=RIGHT>5</TD></TR></TABLE></TD><TD><TABLE><TH "
         "NOWRAP>Average</TH><TR><TD ALIGN=RIGHT>5.000</TD></TR></TABLE></TD></TD></TR></TABLE>\n</TD></TR></TABLE>\n"
         "</TD>"},
        {"recent, all 11 slots 5",
         [] {
             g_stat.curSinceReset = 5;
             g_stat.Flags = WXSM_DEF_FLAG_RECENT;
             g_stat.pAstat = &g_adv;
             // Recent comes out as 0 although the slots hold 5 and the total is 5, which fits a
             // difference between running totals (5 - 5) and not a slot's own value.
             for (uint64_t &v : g_adv.Timed) v = 5;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT><TABLE><TR><TD><TABLE BORDER=1 WIDTH=\"100%\"><TH>Total</TH><TH>Recent</TH><TR><TD>5</TD>"
         "<TD>0</TD></TR></TABLE>\n</TD></TR></TABLE>\n</TD>"},
        {"rate: slot 0 at 0, slots 1 to 10 at 10",
         [] {
             g_stat.curSinceReset = 100;
             g_stat.Flags = WXSM_DEF_FLAG_RPS;
             g_stat.pAstat = &g_adv;
             // Slot 0 stays at 0 from the reset and is also the current slot. It still shows as
             // the low, but the average is 100 / 10 = 10.000 and not 100 / 11 = 9.091, so it does
             // not pull the average down.
             for (int i = 1; i < 11; ++i) g_adv.Timed[i] = 10;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, nullptr); },
         "<TD ALIGN=RIGHT><TABLE><TR><TD><TABLE><TH>Total</TH><TR><TD>100</TD></TR></TABLE></TD><TD><TABLE BORDER=1>"
         "<TH COLSPAN=3>Rate Per Second</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD ALIGN=RIGHT>0</TD></TR></TABLE>"
         "</TD><TD><TABLE><TH NOWRAP>High</TH><TR><TD ALIGN=RIGHT>10</TD></TR></TABLE></TD><TD><TABLE><TH "
         "NOWRAP>Average</TH><TR><TD ALIGN=RIGHT>10.000</TD></TR></TABLE></TD></TD></TR></TABLE></TR></TABLE></TD>"},
        {"ring of 8, messages in slots 2 and 5, nIndex 6",
         [] {
             static char two[] = "two", five[] = "fi<ve";
             g_ring.nCount = 8;
             // The index stands one past the newest message. Going back from 6, slot 5 is met
             // first and slot 2 later, so the expected rows run from newest to oldest, and the
             // empty slots between them give no row.
             g_ring.nIndex = 6;
             g_ring.pMsgRunTime = g_slots;
             // The third value is the text's length and must match the string: 3 for two, 5 for
             // fi<ve counted before escaping.
             g_slots[2] = {0, 1, 3, two, nullptr, &g_ring};
             g_slots[5] = {0, 2, 5, five, nullptr, &g_ring};
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSQ(b, c, p, &g_ring, 0, nullptr); },
         "<TD><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><TR><TD>fi&lt;ve</TD></TR><TR><TD>two</TD></TR>"
         "</TABLE></TD>"},
        {"empty ring",
         [] {
             // The ring has slots but no message in them. The table is still written, with one
             // blank cell, so the column keeps its place in the row.
             g_ring.nCount = 8;
             g_ring.pMsgRunTime = g_slots;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSQ(b, c, p, &g_ring, 0, nullptr); },
         "<TD><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><TD>&nbsp;</TD></TABLE></TD>"},
        {"vertical ring: slot 3, number 17, abcd, no time",
         [] {
             static char t[] = "abcd";
             g_ring.nCount = 8;
             // Index 4 makes slot 3 the newest. Its cell reads slot, number, text, here 3:17:abcd,
             // and the zero first field of the slot leaves no time in it.
             g_ring.nIndex = 4;
             g_ring.pMsgRunTime = g_slots;
             g_slots[3] = {0, 17, 4, t, nullptr, &g_ring};
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowVertWXSQ(b, c, p, &g_ring, 0, nullptr, "Msgs"); },
         "<TR><TD>Msgs</TD><TD><TABLE><TR><TD>3:17:abcd</TD></TR></TABLE></TD></TR>"},
        {"vertical text, empty", [] {},
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowVertWXSB(b, c, p, &g_text, 0, nullptr, "A & B"); },
         "<TR><TD>A &amp; B</TD><TD>&nbsp;</TD></TR>"},
        {"vector heading, 3 elements, NOLAST",
         [] {
             g_vec.nCount = 3;
             g_vec.pStats = g_cells;
             g_vec.pPrefix = "OS#";
             for (GStatsT &c : g_cells) {
                 // NOLAST replaces the last element's number with a question mark, so element 2 is
                 // headed OS#? and not OS#2. The title above the three comes from the elements'
                 // Descrip, as the vector itself is given none.
                 c.Flags = WXSM_DEF_FLAG_NOLAST;
                 c.Descrip = "Bindings";
             }
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPutWXSV(&g_vec, b, c, p); },
         "<TH>Bindings<TABLE ALIGN=center BORDER=1 WIDTH=\"100%\">\n<TH>OS#0</TH><TH>OS#1</TH><TH>OS#?</TH>"
         "</TABLE></TH>\n"},
        {"vector heading, NOFIRST and NOLAST",
         [] {
             g_vec.nCount = 3;
             g_vec.pStats = g_cells;
             g_vec.pPrefix = "OS#";
             // NOFIRST does the same to element 0, leaving only OS#1 numbered. Descrip is still
             // null from the reset, and the title falls back to a blank.
             for (GStatsT &c : g_cells) c.Flags = WXSM_DEF_FLAG_NOLAST | WXSM_DEF_FLAG_NOFIRST;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPutWXSV(&g_vec, b, c, p); },
         "<TH>&nbsp;<TABLE ALIGN=center BORDER=1 WIDTH=\"100%\">\n<TH>OS#?</TH><TH>OS#1</TH><TH>OS#?</TH>"
         "</TABLE></TH>\n"},
        {"vector heading, HIDDEN",
         [] {
             g_vec.nCount = 3;
             g_vec.pStats = g_cells;
             // A hidden vector writes nothing at all, not even an empty heading cell, so the
             // cursor must stay at 0.
             for (GStatsT &c : g_cells) c.Flags = WXSM_DEF_FLAG_HIDDEN;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPutWXSV(&g_vec, b, c, p); }, ""},
        {"vector heading, SPARE",
         [] {
             g_vec.nCount = 3;
             g_vec.pStats = g_cells;
             for (GStatsT &c : g_cells) c.Flags = WXSM_DEF_FLAG_SPARE;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPutWXSV(&g_vec, b, c, p); }, ""},
        {"numeric heading, HIDDEN", [] { g_stat.Flags = WXSM_DEF_FLAG_HIDDEN; },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPut(&g_stat, b, c, p); }, ""},
        {"numeric heading without a title", [] {},
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsHorizHeaderPut(&g_stat, b, c, p); },
         "<TH>&nbsp;</TH>\n"},
        {"vector cell of plain elements",
         [] {
             g_vec.nCount = 2;
             g_vec.pStats = g_cells;
             g_cells[0].curSinceReset = 3;
             g_cells[1].curSinceReset = 4;
         },
         [](char *b, uint32_t c, uint32_t *p) { wxsmGenStatsRowHorizWXSV(b, c, p, &g_vec, 0, nullptr); },
         "<TD><TABLE ALIGN=center BORDER=1 WIDTH=\"100%\">\n<TR><TD ALIGN=RIGHT WIDTH=100>3</TD><TD ALIGN=RIGHT "
         "WIDTH=100>4</TD></TR></TABLE></TD>\n"},
        {"numeric callback that writes nothing", [] {},
         [](char *b, uint32_t c, uint32_t *p) {
             // A callback that returns 0 and leaves its buffer alone must give the blank cell, not
             // whatever the buffer held before.
             wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, [](uint32_t, char *, uint32_t, uint32_t, GStatsT *) { return 0; });
         },
         "<TD ALIGN=RIGHT>&nbsp;</TD>"},
        {"numeric callback's text escaped", [] {},
         [](char *b, uint32_t c, uint32_t *p) {
             // The callback writes raw text and returns its length, and the cell does the
             // escaping. A callback that escaped its own text would have it escaped twice.
             wxsmGenStatsRowHorizWXSM(b, c, p, &g_stat, 0, [](uint32_t, char *o, uint32_t n, uint32_t, GStatsT *) {
                 return wxsmSnprintf(o, n, "<b>");
             });
         },
         "<TD ALIGN=RIGHT>&lt;b&gt;</TD>"},
    };
    (void)kTable;
    for (const auto &c : cases) {
        // The reset must come before the set step, or it would wipe what the case has just
        // prepared.
        ResetFixtures();
        c.set();
        EXPECT_EQ(Render(c.cell), c.html) << c.what;
    }
}

// A piece that does not fit is dropped and the text stays terminated.
TEST(WxsmCells, ClosingTagDroppedWhenCursorPlusFiveReachesTheCapacity)
{
    ResetFixtures();
    char buf[32];
    // The X filling makes a write beyond the stated capacity visible: with 15 bytes the last index
    // allowed is 14, so buf[15] must still hold X afterwards.
    memset(buf, 'X', sizeof buf);
    uint32_t cur = 0;
    buf[0] = '\0';
    // "<TD>" (4) and "&nbsp;" (6) fit in 15; "</TD>" needs 10 + 5 < 15.
    wxsmGenStatsRowHorizWXSB(buf, 15, &cur, &g_text, 0, nullptr);
    EXPECT_EQ(cur, 10u);
    EXPECT_STREQ(buf, "<TD>&nbsp;");
    EXPECT_EQ(buf[15], 'X');
    cur = 0;
    // One byte more is enough, as 10 + 5 = 15 is below 16: the closing tag takes indexes 10 to 14
    // and the terminator index 15. Only the cursor was rewound, so this call overwrites the
    // earlier text.
    wxsmGenStatsRowHorizWXSB(buf, 16, &cur, &g_text, 0, nullptr);
    EXPECT_STREQ(buf, "<TD>&nbsp;</TD>");
}

TEST(WxsmCells, UptimeTexts)
{
    // The form changes with the largest unit. 90061 is 86400 + 3600 + 60 + 1, hence 1 day 1:01:01.
    // Below a minute the word is seconds even for 1, while the minute form does use the singular.
    const struct {
        int64_t s;
        const char *text;
    } cases[] = {{1, "1 seconds"},           {59, "59 seconds"},         {61, "1 minute 1 second"},
                 {3600, "1 hour 0:00 minutes"}, {90061, "1 day 1:01:01 hours"}, {0, "0 seconds"}};
    for (const auto &c : cases) {
        char buf[128];
        const int n = wxsmGetUptime(buf, sizeof buf, c.s);
        // The string is built from the returned length and not up to the terminator, so a wrong
        // return value fails here even if the text is right.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text) << c.s;
    }
}

TEST(WxsmCells, EscapeCutsBeforeAnEntityThatDoesNotFit)
{
    char out[8];
    // The result is 2 + 4 + 1 = 7 characters, which with the terminator fills the 8 bytes exactly,
    // and the d is lost.
    EXPECT_EQ(wxsmHtmlEscape(out, sizeof out, "ab<cd", 5), 7u);
    EXPECT_STREQ(out, "ab&lt;c");
    // Six bytes leave room for five characters, and ab plus the four of the entity would be six.
    // The output stops there: the c and d that would still fit are not added, since that would
    // silently skip a character.
    EXPECT_EQ(wxsmHtmlEscape(out, 6, "ab<cd", 5), 2u);
    EXPECT_STREQ(out, "ab");
}

// ---------------------------------------------------------------------------
// Against the catalogue

namespace {
// Works on the live root block instead of loose fixtures. SetUp publishes the root and saves the
// one row slot and the two times that the tests change, and TearDown puts them back so that later
// tests see the catalogue as it was.
class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
        saved = root->pRowArray[wxsmSlot_wxcaPopReqX];
        savedNow = root->tNow;
        savedStart = root->tStart;
        // Fixed times make the uptime 90061 seconds, or 1 day 1:01:01, so output that depends on
        // it is the same on each run and can be compared with a stored file.
        root->tStart = 1700000000;
        root->tNow = 1700000000 + 90061;
    }
    void TearDown() override
    {
        // Must happen before the fixture is destroyed, because the slot may point into its pop
        // vector.
        root->pRowArray[wxsmSlot_wxcaPopReqX] = saved;
        root->tNow = savedNow;
        root->tStart = savedStart;
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    }
    // The popular-request group with rows the test sets, as its owner keeps them.
    void PopRows(std::vector<std::pair<std::string, std::string>> rows)
    {
        pop.assign(rows.size(), wxcaPopReqX{});
        // The rows point into these strings, so the strings move into the member first and are not
        // resized afterwards. A later call to PopRows replaces both vectors and makes the earlier
        // pointers invalid.
        texts = std::move(rows);
        static const char title[] = "Popular Request Stats";
        for (size_t i = 0; i < pop.size(); ++i) {
            wxcaPopReqX &r = pop[i];
            memset(&r, 0, sizeof r);
            r.hdr.Descrip = {sizeof title - 1, title};
            r.hdr.Flags = WXSM_DEF_FLAG_NAMEDROWS;
            // The headers repeat the row count and the row size, which describe the array to code
            // that is handed only a bare pointer to its first row.
            r.hdr.Nelem = static_cast<uint32_t>(pop.size());
            r.hdr.Selem = sizeof(wxcaPopReqX);
            r.hdr.nCtxRowIndex = static_cast<uint32_t>(i);
            r.hdr.eGrpType = wxsmGrp_wxcaPopReqX;
            r.SiteName.Buffer = texts[i].first.data();
            r.SiteName.nBufferLen = texts[i].first.size();
            r.URI.Buffer = texts[i].second.data();
            r.URI.nBufferLen = texts[i].second.size();
            r.Rank.curSinceReset = i;
            // The titles the build gives the numeric statistics.
            for (GStatsT *g : {&r.Rank, &r.Size, &r.CacheRule, &r.DocType, &r.Compressed, &r.CompressReason})
                g->Descrip = "Num";
        }
        // From here on the catalogue shows the test's rows in place of its own, until TearDown or
        // another call.
        root->pRowArray[wxsmSlot_wxcaPopReqX] = pop.data();
    }
    std::string Horiz(uint32_t group, uint32_t cap, const char *expr = nullptr)
    {
        // Sixteen bytes beyond the capacity are filled with Z. The renderer is told only of cap,
        // so any change in them is an overrun.
        std::vector<char> buf(cap + 16, 'Z');
        buf[0] = '\0';
        uint32_t len = 0;
        wxsmQueryCtxT q;
        wxsmQueryInitCtx(&q, group);
        // Without an expression an empty text is compiled, which leaves the rows unfiltered.
        const wxsmTxT e{expr ? strlen(expr) : 0, expr ? expr : ""};
        EXPECT_EQ(wxsmQueryCompile(&q, &e), 0) << q.errorCode << " " << q.errorText;
        wxsmGenStatsRowHoriz(group, &q, buf.data(), cap, &len);
        wxsmQueryFreeCtx(&q);
        // Strictly less, because the terminator needs a byte within the capacity: a 200-byte
        // report holds at most 199 characters.
        EXPECT_LT(len, cap);
        EXPECT_EQ(buf[len], '\0');
        EXPECT_EQ(strlen(buf.data()), len);
        for (size_t i = cap; i < buf.size(); ++i) EXPECT_EQ(buf[i], 'Z') << "written past the capacity at " << i;
        return std::string(buf.data(), len);
    }
    wxsmRootBlkT *root = nullptr;
    void *saved = nullptr;
    int64_t savedNow = 0, savedStart = 0;
    std::vector<wxcaPopReqX> pop;
    std::vector<std::pair<std::string, std::string>> texts;
};

// Counts the places where a row opens directly with a cell. A nested table that opened the same
// way would be counted too, so the figure suits only rows with plain cells.
size_t CountRows(const std::string &html)
{
    size_t n = 0;
    for (size_t at = html.find("<TR><TD>"); at != std::string::npos; at = html.find("<TR><TD>", at + 1)) ++n;
    return n;
}

std::string Golden(const std::string &name, const std::string &got)
{
    const std::string path = std::string(MARLPOST_SOURCE_DIR) + "/tests/unit/statistics/golden/" + name;
    // With the variable set, the new output is written first and then read back, so the comparison
    // passes and the file is renewed. The temporary stream closes at the end of this statement,
    // before the read. Otherwise a file that cannot be opened reads as empty and the comparison
    // fails.
    if (getenv("MARLPOST_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// The heading rows of the catalogue's groups.
TEST_F(Pages, HeadingRows)
{
    char buf[16384];
    wxsmGenStatsHorizHeader(8, buf, sizeof buf);
    EXPECT_STREQ(buf, "<TH>Description</TH>\n<TH>Host</TH>\n<TH>Port</TH>\n<TH>Capacity</TH>\n<TH>SSL Version</TH>\n"
                      "<TH>State</TH>\n<TH>UpTime</TH>\n<TH>UpTime%</TH>\n<TH>Workload</TH>\n<TH>Max Workload</TH>\n"
                      "<TH>Sessions</TH>\n");
    wxsmGenStatsHorizHeader(25, buf, sizeof buf);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(std::string(buf).rfind("<TH>Rule Name</TH>\n<TH>Rule Priority #</TH>\n<TH>Site Name</TH>\n<TH>Match", 0), 0u)
        << buf;
    EXPECT_EQ(std::string(buf).find("Site #"), std::string::npos);
    wxsmGenStatsHorizHeader(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "<TH>Description</TH>\n<TH>StatsFormatOutput() duration</TH>\n<TH>StatsFormatOutput() count</TH>\n");
    // Too small for a whole GenericStats cell: left out, not cut.
    wxsmGenStatsHorizHeader(0, buf, 40);
    EXPECT_STREQ(buf, "<TH>Description</TH>\n");
    // The first heading is 4 + 11 + 5 + 1 = 21 characters, so 21 bytes leave no place for the
    // terminator and the whole heading is left out.
    wxsmGenStatsHorizHeader(0, buf, 21);
    EXPECT_STREQ(buf, "");
    // The groups whose row name titles the first column.
    std::vector<uint32_t> without;
    for (uint32_t g = 1; g < 64; ++g) {
        wxsmGenStatsHorizHeader(g, buf, sizeof buf);
        // Compares just the 21 characters of the default first heading, and collects the groups
        // that begin with another one.
        if (strncmp(buf, "<TH>Description</TH>\n", 21) != 0) without.push_back(g);
    }
    // The same list the groups' table gives: 1, 23 to 25, 29, 37, 40 to
    // 55; 56 to 58 have a row name whose title is empty.
    std::vector<uint32_t> expect = {1, 23, 24, 25, 29, 37};
    for (uint32_t g = 40; g <= 55; ++g) expect.push_back(g);
    EXPECT_EQ(without, expect);
}

// Rows of a named-rows group: a nameless row is left out but counted in
// ROW; texts reach the page escaped; a row past the scratch loses its
// pieces; a row past the room left is dropped whole and a later one still
// appears.
TEST_F(Pages, HorizontalRowsBoundsAgainstGoldenFiles)
{
    // The lengths are chosen around two limits. 32,000 fits the scratch of 32,768 and the report
    // of 38,300, but leaves under 6,300 bytes, too few for the second text of 32,000 and enough
    // for d.com. The 40,000 of the last row exceed the scratch itself.
    PopRows({{"a.com", "/<script>alert(1)</script>"},
             {"", "/nameless"},
             {"b.com", std::string(32000, 'x')},
             {"c.com", std::string(32000, 'y')},
             {"d.com", "/short"},
             {"e.com", std::string(40000, 'z')}});
    const std::string big = Horiz(wxsmGrp_wxcaPopReqX, 38300);
    EXPECT_EQ(big, Golden("popreq-38300.html", big));
    EXPECT_EQ(big.find("<script>"), std::string::npos);
    EXPECT_NE(big.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(big.find("nameless"), std::string::npos);
    EXPECT_NE(big.find(std::string(32000, 'x')), std::string::npos);
    EXPECT_EQ(big.find("yyyy"), std::string::npos) << "the row past the room left is dropped whole";
    EXPECT_NE(big.find("<TR><TD>d.com</TD>"), std::string::npos) << "a later, shorter row still appears";
    // The row past the scratch keeps its label and loses its long text.
    EXPECT_NE(big.find("<TR><TD>e.com</TD>"), std::string::npos);
    EXPECT_EQ(big.find("zzzz"), std::string::npos);
    const std::string small = Horiz(wxsmGrp_wxcaPopReqX, 200);
    EXPECT_EQ(small.size(), 199u);
    EXPECT_EQ(small, Golden("popreq-200.html", small));
    // ROW counts the nameless row too: ROW == 4 is the d.com row.
    const std::string two = Horiz(wxsmGrp_wxcaPopReqX, 38300, "ROW == 4");
    EXPECT_NE(two.find("<TR><TD>d.com</TD>"), std::string::npos);
    EXPECT_EQ(CountRows(two), 1u);
}

// The query page's address: the group after "?table=", the expression
// between "&expr=\"" and its closing quote, both found in any case.
TEST_F(Pages, QueryPageAddresses)
{
    // Parameter names match in any case, but the group name does not: connstatsx falls back to
    // GenericStats. Encoded blanks after the name are ignored. ROW > 100 keeps the heading but
    // leaves no data row, an empty expression filters nothing, and an unknown statistic gives a
    // page with one empty row and no heading.
    const struct {
        const char *uri;
        const char *has;      // null: the empty text
        const char *lacks;
    } cases[] = {
        {"/stats_query", nullptr, nullptr},
        {"/stats_query?tabl", nullptr, nullptr},
        {"/stats_query?table=ConnStatsX", "<H4>Connection Stats", nullptr},
        {"/stats_query?TABLE=ConnStatsX%20%20", "<H4>Connection Stats", nullptr},
        {"/stats_query?table=connstatsx", "<H4>GenericStats", nullptr},
        {"/stats_query?table=ConnStatsX&EXPR=\"ROW%20%3E%20100\"", "<H4>Connection Stats", "<TD>Port#</TD>"},
        {"/stats_query?table=ConnStatsX&expr=\"\"", "<TD>Port#</TD>", nullptr},
        {"/stats_query?table=ConnStatsX&expr=\"NoSuchStat%20%3E%201\"", "<TR><TD></TD></TR>\n</TABLE><p>", "<H4>"},
    };
    std::vector<char> buf(38300);
    for (const auto &c : cases) {
        uint32_t len = 0;
        const wxsmTxT uri{strlen(c.uri), c.uri};
        const char *page = wxsmQueryStats(buf.data(), static_cast<uint32_t>(buf.size()), &len, &uri);
        if (!c.has) {
            EXPECT_STREQ(page, "") << c.uri;
            continue;
        }
        // Compares addresses, not text: a page must be built in the caller's buffer. The refused
        // addresses above are compared by content instead, since their empty text need not lie in
        // that buffer.
        ASSERT_EQ(page, buf.data()) << c.uri;
        const std::string p(page);
        // The length is 38,299 whatever the page shows, even for the one with a single empty row,
        // so the page is filled out to the capacity less the terminator.
        EXPECT_EQ(p.size(), buf.size() - 1) << c.uri;
        EXPECT_NE(p.find(c.has), std::string::npos) << c.uri << "\n" << p.substr(0, 1500);
        if (c.lacks) {
            EXPECT_EQ(p.find(c.lacks), std::string::npos) << c.uri << "\n" << p.substr(0, 1500);
        }
    }
}
