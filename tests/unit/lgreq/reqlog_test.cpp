// Per-request log buffers: buffering while a fiber serves a request, the
// write or discard at the end of the request, formatting into the
// buffer's chunks, the active-request table and the trace dump.
#include "lgreq_env.h"

#include <cstdarg>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"

namespace {

// A stand-in for the fiber that serves the request; the logs only pass it
// back to the request view.
uint64_t g_fakeFiber[16];
Fiber *const kFiber = reinterpret_cast<Fiber *>(g_fakeFiber);
// The buffer that x_View reports as the current request's. A test changes the current request by
// changing this pointer.
wxlgReqLogBufT *g_buf = nullptr;

// Ignores the fiber and the context, so whichever fiber is current is served by g_buf.
int x_View(Fiber *, wxfeCtxT *, wxlgReqViewT *view)
{
    view->reqLog = g_buf;
    return 1;
}

class ReqLogTest : public RlTest {
protected:
    void SetUp() override
    {
        RlTest::SetUp();
        savedView = wxlgReqViewOf;
        wxlgReqViewOf = x_View;
        wxlgReqLogStartup();
        RunOnMainService([] { wxlgLogMsgStartup(0); });
        g_buf = wxlgReqLogRequestAlloc();
    }
    void TearDown() override
    {
        ptiCurrent = nullptr;
        // The check matters to a test whose buffer was already released by the writer: it leaves
        // g_buf null, and a second free must not follow.
        if (g_buf) wxlgReqLogRequestFreeF(g_buf, 0);
        g_buf = nullptr;
        wxlgReqViewOf = savedView;
        RlTest::TearDown();
    }
    int (*savedView)(Fiber *, wxfeCtxT *, wxlgReqViewT *) = nullptr;
};

// 130 notifications and one warning make 131 entries. Only the last 127 are written, so the first
// four notifications drop out and processes 5 to 130 remain, followed by the warning. The two
// marker lines bring the total to 129.
TEST_F(ReqLogTest, WarningWritesTheLast127BetweenMarkersAndFlushes)
{
    s.SetLevel(wxlgSevWarning);
    s.dir.bufferEnabled = 1;
    // The event-log file holds back what it is given until it is flushed.
    ASSERT_EQ(wxioFileSetBuffered(capture, 32000, 0, 3600), 0);
    RunOnMainService([] {
        ptiCurrent = kFiber;
        for (unsigned i = 1; i <= 130; ++i) wxlgReport_Inform(8513, wxlgModMain, wxlgSevNotification, i);
        wxlgReport_Inform(9523, wxlgModMain, wxlgSevWarning, "nobody");
        ptiCurrent = nullptr;
    });
    EXPECT_EQ(g_buf->entryCount, 131u);
    EXPECT_EQ(g_buf->highestSev, static_cast<uint32_t>(wxlgSevWarning));
    // Nothing reaches the file while the request runs, not even the warning that will later cause
    // the write.
    EXPECT_EQ(Out(), "");

    RunOnMainService([] {
        ptiCurrent = kFiber;
        EXPECT_EQ(wxlgReqLogWriteFile(g_buf, 0), 0);
        ptiCurrent = nullptr;
    });
    // The text is read back through the path and not through the open handle, so finding the lines
    // here shows that the write also flushed the buffered file.
    std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 129u) << Out();
    EXPECT_NE(lines[0].find("[notification 12814] "), std::string::npos) << lines[0];
    for (unsigned k = 1; k <= 126; ++k) {
        const std::string want = "[notification 08513] Event log opened by process " + std::to_string(k + 4);
        EXPECT_NE(lines[k].find(want), std::string::npos) << k << ": " << lines[k];
        // The end of the line is compared as well, because a search for "process 13" would also
        // succeed in a line that ends in "process 130".
        EXPECT_EQ(lines[k].substr(lines[k].size() - want.size()), want) << k;
    }
    EXPECT_NE(lines[127].find("[warning 09523] Could not switch to user nobody"), std::string::npos) << lines[127];
    EXPECT_NE(lines[128].find("[notification 12815] "), std::string::npos) << lines[128];
    // The next request starts empty.
    EXPECT_EQ(g_buf->entryCount, 0u);
    EXPECT_EQ(g_buf->highestSev, 0u);
    EXPECT_EQ(g_buf->writing, 0);
}

// The highest severity in the buffer is a notification, which is below the warning level, so the
// end of the request discards all three entries and still returns 0.
TEST_F(ReqLogTest, BelowTheConfigVerbosityNothingIsWritten)
{
    s.SetLevel(wxlgSevWarning);
    RunOnMainService([] {
        ptiCurrent = kFiber;
        for (unsigned i = 1; i <= 3; ++i) wxlgReport_Inform(8513, wxlgModMain, wxlgSevNotification, i);
        EXPECT_EQ(g_buf->entryCount, 3u);
        EXPECT_EQ(wxlgReqLogWriteFile(g_buf, 0), 0);
        ptiCurrent = nullptr;
    });
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(g_buf->entryCount, 0u);
    // A discard keeps the chunks in the list but gives back all their room, ready for the next
    // request.
    for (wxlgReqLogChunk *ch = g_buf->chunks; ch; ch = ch->next) EXPECT_EQ(ch->room, ch->capacity);
}

// Lowering the config and main levels to notification lets the request be written without any
// warning in it. Each entry is then judged by its own module: the first passes, the second is
// stopped by the cache module's warning level, and the third is only a trace message. One line is
// left, with no marker around it.
TEST_F(ReqLogTest, PassingRequestWritesWhatPassesItsModuleWithoutMarkers)
{
    s.SetLevel(wxlgSevWarning);
    s.mods[wxlgModConfig].level = wxlgSevNotification;
    s.mods[wxlgModMain].level = wxlgSevNotification;
    RunOnMainService([] {
        ptiCurrent = kFiber;
        wxlgReport_Inform(8513, wxlgModMain, wxlgSevNotification, 1u);
        wxlgReport_Inform(8513, wxlgModCache, wxlgSevNotification, 2u);   // its module wants warnings
        wxlgReport_Inform(8513, wxlgModMain, wxlgSevTrace, 3u);
        EXPECT_EQ(wxlgReqLogWriteFile(g_buf, 0), 0);
        ptiCurrent = nullptr;
    });
    std::vector<std::string> lines = Lines(Out());
    ASSERT_EQ(lines.size(), 1u) << Out();
    EXPECT_NE(lines[0].find("[notification 08513] Event log opened by process 1"), std::string::npos) << lines[0];
}

TEST_F(ReqLogTest, OutsideARequestMessagesGoStraightToTheLog)
{
    RunOnMainService([] {
        // With no current fiber there is no request to buffer for, so the report is in the file as
        // soon as the job is done.
        ptiCurrent = nullptr;
        wxlgReport_Inform(8513, wxlgModMain, wxlgSevNotification, 7u);
    });
    EXPECT_EQ(g_buf->entryCount, 0u);
    EXPECT_NE(Out().find("Event log opened by process 7"), std::string::npos);
    // A request in the OLD mode is not buffered either.
    RunOnMainService([&] {
        // The mode is looked at on each call: setting it hides the buffer, and clearing it brings
        // the same buffer back within one job.
        s.el.oldMode = 1;
        ptiCurrent = kFiber;
        EXPECT_EQ(wxlgReqLogCtxGet(), nullptr);
        s.el.oldMode = 0;
        EXPECT_EQ(wxlgReqLogCtxGet(), g_buf);
        ptiCurrent = nullptr;
    });
    // Another thread's report (the hit road's, say) belongs to no request
    // log, whatever fiber the MainService thread runs meanwhile.
    ptiCurrent = kFiber;
    EXPECT_EQ(wxlgReqLogCtxGet(), nullptr);
    ptiCurrent = nullptr;
}

// One formatting attempt with a fresh argument list.
int x_Attempt(wxlgReqLogEntryT *e, const wxtx *text, ...)
{
    va_list ap;
    // A list that a formatting pass has consumed cannot be walked again, so each retry has to come
    // through a new call with its own va_start.
    va_start(ap, text);
    int done = wxlgReqLogFormatVar(e, text, nullptr, ap);
    va_end(ap);
    return done;
}

// One row of the retry test. When whole is false the text is too long even for the larger room,
// and a cut prefix is expected.
struct FormatCase {
    const char *fmt;      // takes an int and a string, or the string only
    uint32_t    argLen;
    bool        whole;
};

TEST_F(ReqLogTest, LongFormattedTextsAreRetriedInLargerRoom)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        const FormatCase cases[] = {
            {"%d:%s", 3000, true}, {"%s", 3000, true}, {"%d:%s", 10000, false}, {"%s", 10000, false}};
        ptiCurrent = kFiber;
        for (const FormatCase &fc : cases) {
            SCOPED_TRACE(std::string(fc.fmt) + " " + std::to_string(fc.argLen));
            std::string arg(fc.argLen, 'q');
            // Decides both the expected text and the arguments passed below, which must match the
            // format: "%d:%s" takes 42 and the string, "%s" the string alone. With 3000 characters
            // the first gives "42:" and 3000 letters, 3003 in all.
            const bool withInt = strcmp(fc.fmt, "%s") != 0;
            const std::string want = withInt ? "42:" + arg : arg;
            std::string fmt = fc.fmt;
            wxtx text = Tx(fmt);
            // A fresh buffer whose first chunk has 2048 bytes of room left.
            wxlgReqLogRequestFreeF(g_buf, 0);
            g_buf = wxlgReqLogRequestAlloc();
            wxlgReqLogEntryT *e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification);
            ASSERT_NE(e, nullptr);
            ASSERT_GE(g_buf->chunks->room, 2048u);
            // The assertion above keeps this unsigned subtraction from wrapping round. A copied
            // text uses exactly its own length, so 2048 bytes are left afterwards.
            std::string filler(g_buf->chunks->room - 2048, 'f');
            wxtx ft = Tx(filler);
            wxlgReqLogFormatCpy(e, &ft);
            ASSERT_EQ(g_buf->chunks->room, 2048u);
            // A second entry is taken so that the filler stays with the first one, and seg[0]
            // below is the formatted text alone.
            e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification);
            int attempts = 0, done = 0;
            // The limit of five turns a formatter that never finishes into a failed assertion
            // instead of an endless loop.
            while (!done && attempts < 5) {
                ++attempts;
                done = withInt ? x_Attempt(e, &text, 42, arg.c_str()) : x_Attempt(e, &text, arg.c_str());
            }
            ASSERT_EQ(done, 1);
            // Even the shortest text here, 3000 characters, is longer than the 2048 bytes left, so
            // the first attempt cannot succeed.
            EXPECT_GT(attempts, 1);
            ASSERT_EQ(e->segCount, 1u);
            std::string got(e->seg[0].ptr, e->seg[0].len);
            // The text is followed by a NUL that its length does not count.
            EXPECT_EQ(e->seg[0].ptr[e->seg[0].len], '\0');
            if (fc.whole) {
                EXPECT_EQ(got, want);
            } else {
                ASSERT_LT(got.size(), want.size());
                EXPECT_EQ(got, want.substr(0, got.size()));
                // The cut text fills the room of its last attempt, a fresh
                // chunk at the head: less two characters when printf-formatted,
                // less the NUL when copied.
                wxlgReqLogChunk *head = g_buf->chunks;
                EXPECT_EQ(e->seg[0].ptr, head->data);
                EXPECT_EQ(e->seg[0].len, head->capacity - (withInt ? 2u : 1u));
            }
        }
        ptiCurrent = nullptr;
    });
}

TEST_F(ReqLogTest, ShortTextsShareTheFirstChunk)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        ptiCurrent = kFiber;
        wxlgReqLogEntryT *e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification);
        ASSERT_NE(e, nullptr);
        std::string fmt = "a %s b %.*s c";
        wxtx text = Tx(fmt);
        // The 3 is the precision taken by "%.*s", so only "two" of "twothree" is used.
        EXPECT_EQ(x_Attempt(e, &text, "one", 3, "twothree"), 1);
        std::string copy = "extra text";
        wxtx ct = Tx(copy);
        wxlgReqLogFormatCpy(e, &ct);
        // Cleared before the first ASSERT, because a failed one returns from the lambda at once
        // and would skip it.
        ptiCurrent = nullptr;
        ASSERT_EQ(e->segCount, 2u);
        EXPECT_EQ(std::string(e->seg[0].ptr, e->seg[0].len), "a one b two c");
        EXPECT_EQ(std::string(e->seg[1].ptr, e->seg[1].len), "extra text");
        EXPECT_EQ(g_buf->chunks->next, nullptr);
        // The formatted text "a one b two c" takes 13 characters and its NUL, 14 in all; the
        // copied text takes its 10 characters with no NUL.
        EXPECT_EQ(g_buf->chunks->room, g_buf->chunks->capacity - 14 - 10);
    });
}

TEST_F(ReqLogTest, TableGrowsByTheInboundLimitAndShrinksPastFreeSlots)
{
    // The fixture's own buffer goes first, so that the table is empty when it is shut down and
    // built again with a different limit.
    wxlgReqLogRequestFreeF(g_buf, 0);
    g_buf = nullptr;
    wxlgReqLogShutdown();
    const uint32_t saved = globalCfg.maxInboundConnections;
    // Set before the startup call, which takes the table's first capacity from it.
    globalCfg.maxInboundConnections = 128;
    wxlgReqLogStartup();
    ASSERT_NE(s_wxlgActiveRqst, nullptr);
    EXPECT_EQ(s_wxlgActiveRqst->capacity, 128u);
    std::vector<wxlgReqLogBufT *> bufs;
    // The first 128 buffers fill slots 0 to 127. The 129th finds no room, so the table grows by
    // another 128 to 256 and the buffer gets slot 128.
    for (int i = 0; i < 129; ++i) bufs.push_back(wxlgReqLogRequestAlloc());
    EXPECT_EQ(s_wxlgActiveRqst->capacity, 256u);
    EXPECT_EQ(s_wxlgActiveRqst->used, 129u);
    EXPECT_EQ(bufs[128]->slot, 128);
    EXPECT_EQ(s_wxlgActiveRqst->slots[128], bufs[128]);

    // A free slot below the highest is taken again once the array is full
    // up to used.
    wxlgReqLogRequestFreeF(bufs[126], 0);
    wxlgReqLogRequestFreeF(bufs[127], 0);
    // used is one past the highest occupied slot and not a count of buffers: slots 126 and 127 are
    // free, but 128 still holds it at 129.
    EXPECT_EQ(s_wxlgActiveRqst->used, 129u);
    wxlgReqLogRequestFreeF(bufs[128], 0);
    // Freeing the highest slot moves used down past the two free ones below it as well, from 129
    // to 126.
    EXPECT_EQ(s_wxlgActiveRqst->used, 126u);
    // Drops the three pointers already freed, so that the loop below does not free them again.
    // Slots 0 to 125 stay occupied and the next buffer gets 126.
    bufs.resize(126);
    bufs.push_back(wxlgReqLogRequestAlloc());
    EXPECT_EQ(bufs.back()->slot, 126);
    EXPECT_EQ(s_wxlgActiveRqst->used, 127u);
    for (wxlgReqLogBufT *b : bufs) wxlgReqLogRequestFreeF(b, 0);
    EXPECT_EQ(s_wxlgActiveRqst->used, 0u);
    // Emptying the table lowers used but not the capacity it has grown to.
    EXPECT_EQ(s_wxlgActiveRqst->capacity, 256u);

    wxlgReqLogShutdown();
    // The limit is put back before the table is rebuilt, and a new buffer is allocated so that the
    // fixture is left as SetUp made it.
    globalCfg.maxInboundConnections = saved;
    wxlgReqLogStartup();
    g_buf = wxlgReqLogRequestAlloc();
}

TEST_F(ReqLogTest, FreeDuringAWriteIsLeftToTheWriter)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        ptiCurrent = kFiber;
        wxlgReqLogEntryT *e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevError);
        std::string t = "boom";
        wxtx tt = Tx(t);
        wxlgReqLogFormatCpy(e, &tt);
        ptiCurrent = nullptr;
        // Copied now, because the buffer is gone by the time its slot is checked for the last
        // time.
        const int32_t slot = g_buf->slot;
        g_buf->writing = 1;   // a write is under way
        wxlgReqLogRequestFreeF(g_buf, 0);
        // The free has only left a mark: the buffer keeps its slot until the writer is done with
        // it.
        EXPECT_EQ(g_buf->freePending, 1);
        EXPECT_EQ(s_wxlgActiveRqst->slots[slot], g_buf);
        // A buffer being freed takes no entries.
        ptiCurrent = kFiber;
        EXPECT_EQ(wxlgReqLogCtxGet(), nullptr);
        ptiCurrent = nullptr;
        // The write finds the mark, still puts out the buffered entry, and then frees the buffer
        // itself, which empties the slot.
        EXPECT_EQ(wxlgReqLogWriteMethod(nullptr, g_buf, nullptr, nullptr), 2);
        EXPECT_EQ(s_wxlgActiveRqst->slots[slot], nullptr);
        // The buffer no longer exists, and TearDown would otherwise free it a second time.
        g_buf = nullptr;
        EXPECT_NE(Out().find("] boom"), std::string::npos) << Out();
    });
}

TEST_F(ReqLogTest, TraceDumpWritesOneLinePerBufferedMessage)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        // Both are allocated after g_buf while no slot below it is free, so they stand higher in
        // the table. The idle one gets no entry and must add no line to the dump.
        wxlgReqLogBufT *second = wxlgReqLogRequestAlloc();
        wxlgReqLogBufT *idle = wxlgReqLogRequestAlloc();
        ptiCurrent = kFiber;
        std::string t1 = "first", t2 = "second", t3 = "third";
        wxtx a = Tx(t1), b = Tx(t2), c = Tx(t3);
        wxlgReqLogFormatCpy(wxlgReqLogLineGet(9523, wxlgModMain, wxlgSevNotification), &a);
        wxlgReqLogFormatCpy(wxlgReqLogLineGet(9524, wxlgModCache, wxlgSevWarning), &b);
        wxlgReqLogBufT *keep = g_buf;
        // The fiber stays the same; changing what x_View returns is enough to send the next entry
        // to the second buffer.
        g_buf = second;
        wxlgReqLogEntryT *e = wxlgReqLogLineGet(9525, wxlgModHttp, wxlgSevError);
        wxlgReqLogFormatCpy(e, &c);
        // A second text on the same entry makes no new message, so the dump shows one line with "2
        // texts: third first".
        wxlgReqLogFormatCpy(e, &a);
        g_buf = keep;
        ptiCurrent = nullptr;

        wxlgReqLogTraceDump();
        const std::string out = Out();
        // Two entries in g_buf, one in the second buffer and none in the idle one make three
        // lines.
        EXPECT_EQ(CountOccurrences(out, "[notification 12816] "), 3u) << out;
        // The highest slot first; each line carries the entry's fields.
        const size_t p3 = out.find("message 9525, severity 4, module http, 2 texts: third first ");
        const size_t p1 = out.find("message 9523, severity 2, module main, 1 texts: first  ");
        const size_t p2 = out.find("message 9524, severity 3, module cache, 1 texts: second  ");
        EXPECT_NE(p1, std::string::npos) << out;
        EXPECT_NE(p2, std::string::npos) << out;
        EXPECT_NE(p3, std::string::npos) << out;
        EXPECT_LT(p3, p1);
        // Within one buffer the entries keep the order in which they were logged.
        EXPECT_LT(p1, p2);
        // The dump leaves the buffers as they were.
        EXPECT_EQ(g_buf->entryCount, 2u);
        wxlgReqLogRequestFreeF(second, 0);
        wxlgReqLogRequestFreeF(idle, 0);
    });
}

TEST_F(ReqLogTest, ATraceDumpWritesTheBufferedMessagesFirst)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        ptiCurrent = kFiber;
        std::string t = "before the dump";
        wxtx tt = Tx(t);
        wxlgReqLogFormatCpy(wxlgReqLogLineGet(9523, wxlgModMain, wxlgSevNotification), &tt);
        ptiCurrent = nullptr;
        const uint32_t savedHave = globalCfg.haveTraceDump;
        // A copy of the whole structure, because the test clears and refills it in place.
        const XMLCfg_TraceDumpT savedTd = globalCfg.traceDump;
        TempDir d;
        const std::string file = d.File("td.xml");
        globalCfg.haveTraceDump = 1;
        memset(&globalCfg.traceDump, 0, sizeof globalCfg.traceDump);
        globalCfg.traceDump.maxStrLen = 64;
        snprintf(globalCfg.traceDump.fileName, sizeof globalCfg.traceDump.fileName, "%s", file.c_str());
        // One call does both jobs checked below: it logs the buffered messages to the event log
        // and writes the dump file.
        EXPECT_EQ(wxdgtd(0, nullptr, nullptr), 0);
        globalCfg.haveTraceDump = savedHave;
        globalCfg.traceDump = savedTd;
        EXPECT_NE(Out().find("message 9523, severity 2, module main, 1 texts: before the dump"), std::string::npos) << Out();
        EXPECT_NE(ReadFile(file).find("</TraceDump>\n"), std::string::npos);
        // The buffer keeps its entry for the request's own end.
        EXPECT_EQ(g_buf->entryCount, 1u);
    });
}

TEST_F(ReqLogTest, DebugModeSwitchesBufferingOff)
{
    XMLCfg_CacheNodeT node{};
    node.debugOn = 5;
    XMLCfg_CacheNodeT *saved = globalCfg.thisCache;
    globalCfg.thisCache = &node;
    // Runs the startup again, now with the debug setting in place; this is the call that sets
    // oldMode and reports why.
    wxlgReqLogStartup();
    // The node is a local variable, so the global pointer must not outlive the test. The decision
    // itself stays behind in oldMode.
    globalCfg.thisCache = saved;
    EXPECT_EQ(s.el.oldMode, 1u);
    EXPECT_NE(Out().find("[notification 12819] Request-level message buffering is off because MQDEBUGON is 5"),
              std::string::npos)
        << Out();
    RunOnMainService([] {
        ptiCurrent = kFiber;
        // There is a current fiber and a buffer, yet no entry is handed out once oldMode is set.
        EXPECT_EQ(wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification), nullptr);
        ptiCurrent = nullptr;
    });
}

TEST_F(ReqLogTest, OlderChunkWithRoomIsUsedOnTheSecondAttempt)
{
    // The current fiber is the MainService thread's.
    RunOnMainService([&] {
        ptiCurrent = kFiber;
        // An earlier request grew the list: a second chunk sits at the head.
        std::string big(g_buf->chunks->room + 1, 'b');
        wxtx bt = Tx(big);
        wxlgReqLogFormatCpy(wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification), &bt);
        // The text was one character longer than the room of the first chunk, so it had to go into
        // a new one.
        ASSERT_NE(g_buf->chunks->next, nullptr);
        wxlgReqLogChunk *head = g_buf->chunks, *older = head->next;
        // The request ends below the verbosity: discarded, the chunks stay.
        s.SetLevel(wxlgSevWarning);
        EXPECT_EQ(wxlgReqLogWriteFile(g_buf, 0), 0);
        ASSERT_EQ(g_buf->chunks, head);
        ASSERT_EQ(older->room, older->capacity);
        // This request nearly fills the head, then formats 100 characters.
        wxlgReqLogEntryT *e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification);
        // Leaves 50 bytes in the head chunk, too few for the 100 characters formatted next.
        std::string fill(head->room - 50, 'f');
        wxtx ft = Tx(fill);
        wxlgReqLogFormatCpy(e, &ft);
        ASSERT_EQ(head->room, 50u);
        e = wxlgReqLogLineGet(8513, wxlgModMain, wxlgSevNotification);
        std::string fmt = "%d:%s", arg(97, 'x');
        wxtx text = Tx(fmt);
        // The text is "12:" and 97 letters, 100 characters. The first attempt tries the 50 bytes
        // of the head and fails; the second finds the older chunk, which the discard emptied, and
        // succeeds.
        EXPECT_EQ(x_Attempt(e, &text, 12, arg.c_str()), 0);
        EXPECT_EQ(x_Attempt(e, &text, 12, arg.c_str()), 1);
        ptiCurrent = nullptr;
        ASSERT_EQ(e->segCount, 1u);
        EXPECT_EQ(std::string(e->seg[0].ptr, e->seg[0].len), "12:" + arg);
        EXPECT_EQ(e->seg[0].ptr, older->data);
        // No third chunk was added: the head is unchanged and the older chunk is still the last.
        EXPECT_EQ(g_buf->chunks, head);
        EXPECT_EQ(older->next, nullptr);
    });
}

}  // namespace
