// The data-structure part of a trace dump: fibers with their frames and
// state histories, fiber lists and condition variables, the HTTP globals,
// the "Not Valid" forms, indentation, the kind map, and the dump that the
// trace-dump signal asks for.
#include "dg_env.h"

#include <csignal>
#include <sys/mman.h>

#include "frontend/wxfe.h"
#include "iov/writev.h"

namespace {

// Prints an address the way the dump prints it: "0x" and lowercase hex digits with no padding, so
// a null pointer gives "0x0". The expected texts are built from it, so its format has to follow
// the dump's.
std::string Hex(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Gives an address that is mapped but may not be read, so a plain access to it faults while a null
// check lets it pass. The mapping is made once and kept for the whole process, so every caller
// gets the same address and nothing else can be placed there.
void *UnreadablePage()
{
    static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

// The expected history text: the states, latest first, cut at 48.
std::string HistoryOf(const std::vector<int> &latestFirst)
{
    std::string s;
    // The separator goes in front of each entry but the first, so {9, 7, 5} becomes "9, 7, 5" and
    // an empty list an empty string.
    for (size_t i = 0; i < latestFirst.size(); ++i) s += (i ? ", " : "") + std::to_string(latestFirst[i]);
    // The cut counts characters, not entries, and can fall inside a number or after a comma.
    // Sixteen three-digit states make 16 * 3 + 15 * 2 = 78 characters, of which the first ten
    // states fill exactly 48.
    return s.substr(0, 48);
}

// Fixture that keeps fibers from leaking between tests. They are ended after the base set-up and
// again before the base tear-down, so the base environment is in place both times.
struct DsTest : DgTest {
    void SetUp() override
    {
        DgTest::SetUp();
        Async_TerminateAllFibers();
    }
    void TearDown() override
    {
        Async_TerminateAllFibers();
        DgTest::TearDown();
    }
    // Returns everything that fn dumps as one text. Several dump calls in the same fn follow each
    // other in call order, which lets a test compare them with a single string.
    template <typename Fn>
    std::string Dump(Fn fn)
    {
        return DgDumpText(dir.File("ds.xml"), fn);
    }
};

TEST_F(DsTest, HistoryNotWrappedIsWrittenLatestFirst)
{
    // The braces zero the whole record, so each field not set below shows as false and the
    // function stack comes out empty.
    Fiber f{};
    f.afType = FiberTypeConnection;
    f.afName = "Connection Handle";
    f.Operation_History[0] = 5;
    f.Operation_History[1] = 7;
    f.Operation_History[2] = 9;
    // The index names the next slot to fill. With 3, slots 0 to 2 hold states and the dump walks
    // down from slot 2, giving 9, 7, 5.
    f.historyIdx = 3;
    f.bIsTimed = 1;
    // Only the address of this variable shows up in the dump; its value plays no part.
    int dummy = 0;
    f.pContext = &dummy;
    // The second argument is the indentation level: the record's own tag gets one blank and its
    // members two. The result 0 stands for a record that could be dumped, against 2 for the "Not
    // Valid" forms.
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpFiber(&f, 1), 0); });
    const std::string expected = " <Fiber MemAddr = \"" + Hex(&f) + "\">\n"
                                 "  <afType value = \"5\"/>\n"
                                 "  <afName value = \"Connection Handle\"/>\n"
                                 "  <bBlocked value = \"false\"/>\n"
                                 "  <bIsTimedBlocked value = \"false\"/>\n"
                                 "  <bNoTracing value = \"false\"/>\n"
                                 "  <bIsTimed value = \"true\"/>\n"
                                 "  <Operation_History value=\"9, 7, 5\"/>\n"
                                 "  <FiberFunctionStack>\n"
                                 "  </FiberFunctionStack>\n"
                                 "  <pContext value = \"" + Hex(&dummy) + "\"/>\n"
                                 " </Fiber>\n";
    // Comparing the whole text pins member order, blanks and line ends, so a member added to the
    // fiber dump has to be added to the expected string as well.
    EXPECT_EQ(text, expected);
}

TEST_F(DsTest, HistoryTable)
{
    struct Case {
        int idx, wrapped;
        std::vector<int> expect;
    };
    // Ring contents: entry i holds 100 + i.
    std::vector<int> all16;
    for (int i = 15; i >= 0; --i) all16.push_back(100 + i);
    std::vector<int> wrapped4;   // index 4, wrapped: 3, 2, 1, 0, 15, ..., 4
    // Adding 16 keeps the left side of % from going negative, which in C++ would give a negative
    // remainder. For i = 3 the slot is 0, for i = 4 it is (3 - 4 + 16) % 16 = 15, and for i = 15
    // it is 4, the oldest entry.
    for (int i = 0; i < 16; ++i) wrapped4.push_back(100 + ((3 - i + 16) % 16));
    // Index 0 without a wrap means no history at all, while index 16 is legal and stands just past
    // the last slot. At 16 the wrapped flag makes no difference to the text. In the wrapped case
    // at index 4 the step from slot 0 to slot 15 falls within the first 48 characters, so the cut
    // does not hide it.
    const Case cases[] = {
        {0, 0, {}},
        {1, 0, {100}},
        {16, 0, all16},
        {4, 1, wrapped4},
        {16, 1, all16},
    };
    for (const Case &c : cases) {
        Fiber f{};
        for (int i = 0; i < 16; ++i) f.Operation_History[i] = 100 + i;
        f.historyIdx = c.idx;
        f.historyWrapped = c.wrapped;
        std::string text = Dump([&] { wxdgDumpFiber(&f, 0); });
        // With no history the attribute is still written, with an empty value, and that is what
        // the first case looks for.
        EXPECT_NE(text.find("<Operation_History value=\"" + HistoryOf(c.expect) + "\"/>"), std::string::npos)
            << "idx " << c.idx << " wrapped " << c.wrapped << "\n" << text;
    }
}

// Each program's fiber dump takes the history text from here: it is cut
// at 48 characters, and sooner by a smaller room, never past it.
TEST_F(DsTest, HistoryTextKeepsToItsRoom)
{
    Fiber f{};
    for (int i = 0; i < 16; ++i) f.Operation_History[i] = 100 + i;
    f.historyIdx = 16;
    const std::string full = "115, 114, 113, 112, 111, 110, 109, 108, 107, 106";  // 48 of all 16
    ASSERT_EQ(full.size(), 48u);
    const struct {
        uint32_t    room;
        std::string expect;
    } cases[] = {{1, ""}, {2, "1"}, {6, "115, "}, {48, full.substr(0, 47)}, {49, full}, {200, full}};
    // The room includes the terminating zero. Room 6 therefore leaves five characters, "115, ",
    // room 48 leaves 47, and 49 is the first room that takes the full text. More room than that
    // adds nothing, because the limit of 48 applies first.
    for (const auto &c : cases) {
        // Eight marker bytes follow the room that is passed on. They must still be there after the
        // call, so a write past the end shows up even where it would not crash.
        std::string out(c.room + 8, '#');
        EXPECT_EQ(wxdgOperationHistory(&f, out.data(), c.room), out.data());
        EXPECT_EQ(std::string(out.data()), c.expect) << "room " << c.room;
        EXPECT_EQ(out.substr(c.room), std::string(8, '#')) << "room " << c.room;
    }
    char out[8] = "#######";
    EXPECT_STREQ(wxdgOperationHistory(nullptr, out, sizeof out), "");
    // The call before has put a terminator in the first byte, so the marker must be set again for
    // the next check to mean anything.
    out[0] = '#';
    EXPECT_EQ(wxdgOperationHistory(&f, out, 0), out);
    EXPECT_EQ(out[0], '#') << "no room: nothing is written";
}

// A fiber that counts its state up to 19 and then waits.
int32_t CountTo19(int32_t state, void **)
{
    // The abort state is tested first so that it never reaches the counting below; the fiber
    // answers it by reporting that it is done.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state >= 19) {
        Async_BlockCurrentFiber();
        // Returning its own state keeps the fiber at 19, so if it were woken it would only block
        // again and not count further.
        return state;
    }
    return state + 1;
}

// Starts a fiber on a zeroed record from the default memory context. Unset fields, the history
// among them, thus begin at zero. No free function is passed, and the tests never free the record
// themselves.
Fiber *StartFiber(AsyncStateFn fn, void *context = nullptr)
{
    Fiber *f = static_cast<Fiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Fiber), &initValZero_wxmmg, WXMM_COMMENT));
    return Async_StartFiberWithFreeFunc(FiberTypeGeneric, fn, f, nullptr, nullptr, context);
}

TEST_F(DsTest, AfterTwentyStepsTheSixteenLatestAreWritten)
{
    Fiber *f = StartFiber(CountTo19);
    // The test thread drives the scheduler itself. The bound of 20 passes matches the twenty steps
    // for states 0 to 19, and it turns a fiber that never blocks into a failed assertion instead
    // of a hang.
    for (int i = 0; i < 20 && !f->bBlocked.load(); ++i) Async_KeepGoing(nullptr);
    ASSERT_TRUE(f->bBlocked.load());
    std::vector<int> latest;
    // Twenty states went into a ring of sixteen, so 0 to 3 have been overwritten and 19 down to 4
    // remain.
    for (int s = 19; s >= 4; --s) latest.push_back(s);
    std::string text = Dump([&] { wxdgDumpFiber(f, 0); });
    EXPECT_NE(text.find("<Operation_History value=\"" + HistoryOf(latest) + "\"/>"), std::string::npos) << text;
    // Guards the test data: uncut, the text would have 10 * 4 + 16 = 56 characters, so the
    // comparison above really covers the cut, which falls right after the comma behind 7.
    EXPECT_EQ(HistoryOf(latest).size(), 48u);
    // Its frame: no state machine of the map, so no state dump.
    EXPECT_NE(text.find("  <Function Mem_Addr = \"" + Hex(f->pTop) + "\">\n"
                        "   <Name value = \"Unknown Function\"/>\n"
                        "   <nState value = \"19\"/>\n"
                        "   State Dump Not Implemented\n"
                        "  </Function>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" <bBlocked value = \"true\"/>"), std::string::npos);
}

TEST_F(DsTest, UnreadableRecordsGiveTheirNotValidForms)
{
    Fiber *bad = static_cast<Fiber *>(UnreadablePage());
    AsyncFunc *badFrame = static_cast<AsyncFunc *>(UnreadablePage());
    AsyncFunc top{};
    // The first frame is readable and only its link is not. The dump must write that frame in full
    // and then meet the bad address while following the chain.
    top.pPrev = badFrame;
    top.nState = 3;
    std::string text = Dump([&] {
        EXPECT_EQ(wxdgDumpFiber(bad, 2), 2);
        EXPECT_EQ(wxdgDumpFiber(nullptr, 0), 2);
        // The result is 2 although the first frame was written, so a caller cannot take 2 to mean
        // that nothing was put out.
        EXPECT_EQ(wxdgDumpAsyncFuncInfo(&top, 1), 2);
        EXPECT_EQ(wxdgDumpFiberList(nullptr, 0), 2);
        EXPECT_EQ(wxdgDumpCondVar(static_cast<CondVar *>(UnreadablePage()), 0), 2);
        EXPECT_EQ(wxdgDumpCacheDocument(nullptr, 3), 2);
        EXPECT_EQ(wxdgDumpBrigade(nullptr, 1), 2);
        EXPECT_EQ(wxdgDumpBucketVector(UnreadablePage(), 1), 2);
        EXPECT_EQ(wxdgDumpBucket(nullptr, 1), 2);
    });
    // The wording and the brackets differ from type to type, so the forms cannot be built from one
    // pattern. The leading blanks follow the level passed to each call, for example three for the
    // document at level 3.
    const std::string expected = "  <Fiber MemAddr = \"Not Valid\">\n"
                                 "<Fiber MemAddr = \"Not Valid\">\n"
                                 " <Function Mem_Addr = \"" + Hex(&top) + "\">\n"
                                 "  <Name value = \"Unknown Function\"/>\n"
                                 "  <nState value = \"3\"/>\n"
                                 "  State Dump Not Implemented\n"
                                 " </Function>\n"
                                 " <Function MemAddr = \"Not Valid\"/>\n"
                                 "<FiberListT MemAddr = \"Not Valid\"/>\n"
                                 "<CondVar MemAddr = \"Not Valid\"/>\n"
                                 "   <cache_documentT MemAddr = \"Not Valid\"/>\n"
                                 " <(pBrigade) MemAddr = Not Valid\n"
                                 " <(pBucketVector) MemAddr = Not Valid\n"
                                 " (pBucket) MemAddr = Not Valid\n";
    EXPECT_EQ(text, expected);
}

TEST_F(DsTest, CondVarWithWaitersAndDeepIndentation)
{
    Fiber a{}, b{};
    // The list is built from its tail, since each element needs the address of the one after it.
    FiberListElemT e2{&b, nullptr};
    FiberListElemT e1{&a, &e2};
    CondVar cv{};
    cv.list.numFibers = 2;
    cv.list.pHead = &e1;
    cv.list.pTail = &e2;
    // The list inside the condition variable is dumped one level deeper, at 15, and its members at
    // 16, so both lose their indentation. The closing tag is back at level 14 and has its blanks
    // again.
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpCondVar(&cv, 14), 0); });
    // Level 14 is 14 blanks; levels 15 and deeper have none.
    const std::string expected = std::string(14, ' ') + "<CondVar MemAddr = \"" + Hex(&cv) + "\">\n" +
                                 "<FiberListT MemAddr = \"" + Hex(&cv.list) + "\">\n" +
                                 "<numFibers value = \"2\"/>\n" +
                                 "<Fiber_ID value = \"" + Hex(&a) + "\"/>\n" +
                                 "<Fiber_ID value = \"" + Hex(&b) + "\"/>\n" +
                                 "</FiberListT>\n" +
                                 std::string(14, ' ') + "</CondVar>\n";
    EXPECT_EQ(text, expected);
}

TEST_F(DsTest, KindMap)
{
    std::string text = Dump([&] {
        wxdgObjectDump(wxdgObjCache, nullptr, 2);
        // The kinds 16 and -1 must write nothing at all. Any output from them would land between
        // the expected lines and break the comparison.
        wxdgObjectDump(16, nullptr, 0);
        wxdgObjectDump(-1, nullptr, 0);
        wxdgObjectDump(wxdgObjBrigade2, nullptr, 0);
        wxdgObjectDump(wxdgObjOriginServers, nullptr, 0);   // no origin server configured
        wxdgObjectDump(wxdgObjFiberList, nullptr, 1);
        wxdgObjectDump(wxdgObjParamsContext, nullptr, 0);
    });
    // Seven calls give three lines, from the first, the sixth and the last one. The others are
    // silent, even with a null object.
    EXPECT_EQ(text, "  <cache_documentT MemAddr = \"Not Valid\"/>\n"
                    " <FiberListT MemAddr = \"Not Valid\"/>\n"
                    "<Params_Context MemAddr = \"Not Valid\"/>\n");
}

TEST_F(DsTest, TextViewProbe)
{
    char good[] = "abc";
    // The length is 3 and leaves out the terminator, as the view describes text by pointer and
    // length.
    wxtx ok{3, good};
    wxtx nullPtr{3, nullptr};
    wxtx bad{3, static_cast<char *>(UnreadablePage())};
    EXPECT_EQ(wxdgSlracTx(&ok), 0);
    EXPECT_EQ(wxdgSlracTx(nullptr), 1);
    EXPECT_EQ(wxdgSlracTx(&nullPtr), 1);
    EXPECT_EQ(wxdgSlracTx(&bad), 1);
    // Here the descriptor itself is unreadable, so it has to be probed before its text pointer is
    // fetched. In the case before, the descriptor is fine and only the text it points to is not.
    EXPECT_EQ(wxdgSlracTx(static_cast<wxtx *>(UnreadablePage())), 1);
}

TEST_F(DsTest, BlockWithoutFibersAndTheHTTPGlobals)
{
    g_HTTPConfig.nMaxConnectCount = 300;
    g_HTTPConfig.bTavrinECIDOn = 1;
    g_HTTPState.nSocketCount = 2;
    // No fiber exists after the set-up, hence the current fiber "0x0" and the line in place of a
    // fiber list. The two HTTP blocks are written all the same.
    std::string text = Dump([&] { wxdgLogDataStructures(0); });
    const std::string expected = "<DataStructure>\n"
                                 " <CurrentFiber MemAddr = \"0x0\"/>\n"
                                 " Fibers Address Is Not Valid\n"
                                 " <_HTTPConfig MemAddr = \"" + Hex(&g_HTTPConfig) + "\">\n"
                                 "  <nMaxConnectCount value = \"300\"/>\n"
                                 "  <nKeepAliveTimeout value = \"0\"/>\n"
                                 "  <_DNSResolution value = \"0\"/>\n"
                                 "  <nNumConnLogFiles value = \"0\"/>\n"
                                 "  <bTavrinECIDOn value = \"true\"/>\n"
                                 " </_HTTPConfig>\n"
                                 " <_HTTPState MemAddr = \"" + Hex(&g_HTTPState) + "\">\n"
                                 "  <nSocketCount value = \"2\"/>\n"
                                 "  <nConnectCount value = \"0\"/>\n"
                                 "  <bClosedPorts value = \"false\"/>\n"
                                 "  <ADITerminationReason enumvalue = \"0\"/>\n"
                                 " </_HTTPState>\n"
                                 "</DataStructure>\n";
    EXPECT_EQ(text, expected);
    // These globals outlive the test. The check above is an EXPECT, which does not leave the
    // function, so they are reset even when it fails.
    g_HTTPConfig.nMaxConnectCount = 0;
    g_HTTPConfig.bTavrinECIDOn = 0;
    g_HTTPState.nSocketCount = 0;
}

TEST_F(DsTest, GatherWriteEntriesAcrossChunksWithSecretsHidden)
{
    WriteV_Params *p = static_cast<WriteV_Params *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(WriteV_Params), &initValZero_wxmmg, WXMM_COMMENT));
    Net_WritevParams_Init(p);
    // The line has 8 + 70 + 2 = 80 characters, so its line end lies beyond the part that is
    // dumped.
    const std::string longLine = "X-Long: " + std::string(70, 'v') + "\r\n";
    // One cookie header is spread over three entries. Hiding its value works only if the dump
    // remembers, from one entry to the next, that the line has not ended yet.
    const char *pieces[] = {"HTTP/1.1 200 OK\r\n", "Set-Cookie", ": sid=42;", " path=/\r\n",
                            longLine.c_str(), "Cookie: z=1\r\n", "Via: a<b\r\n"};
    // The entries refer to the caller's bytes and do not copy them, as the expected addresses
    // show. The pieces must therefore live until the dump has been taken.
    for (const char *piece : pieces) Net_WritevParams_AddBuffer(piece, static_cast<uint32_t>(strlen(piece)), p);
    for (int i = 0; i < 60; ++i) Net_WritevParams_AddBuffer("x", 1, p);   // 67 entries: two chunks
    std::string text = Dump([&] { wxdgObjectDump(wxdgObjWritev, p, 0); });
    // Builds an entry's opening tag. The length in it is the entry's full one, so the long entry
    // says 80 although only 64 characters of it are shown.
    auto iov = [&](int n, const char *piece) {
        char head[96];
        snprintf(head, sizeof head, " <IOV iov_base=\"(%d) : %s\" iov_len = \"%zu\">", n, Hex(piece).c_str(), strlen(piece));
        return std::string(head);
    };
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind("<WriteV_Params MemAddr = \"" + Hex(p) + "\">\n <socket value = \"0\"/>\n", 0), 0u) << text;
    EXPECT_NE(text.find(" <nTotalBuffer value = \"67\"/>\n"), std::string::npos);
    EXPECT_NE(text.find(" <bRetry value = \"false\"/>\n"), std::string::npos);
    // A carriage return is written as %0D and the line feed as it is. The dump then adds a line
    // feed of its own before the closing tag, hence the empty line.
    EXPECT_NE(text.find(iov(0, pieces[0]) + "HTTP/1.1 200 OK%0D\n\n </IOV>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(iov(1, pieces[1]) + "Set-Cookie\n </IOV>\n" + iov(2, pieces[2]) + ": ********\n </IOV>\n" +
                        iov(3, pieces[3]) + "%0D\n\n </IOV>\n"),
              std::string::npos)
        << text;
    // The long entry is cut at MAXSTRLEN (64); the rest of its line, and
    // so the next entry up to the line end, is hidden.
    EXPECT_NE(text.find(iov(4, pieces[4]) + "X-Long: " + std::string(56, 'v') + " ********\n </IOV>\n" + iov(5, pieces[5]) +
                        "%0D\n\n </IOV>\n" + iov(6, pieces[6]) + "Via: a&#x3C;b%0D\n\n </IOV>\n"),
              std::string::npos)
        << text;
    for (const char *secret : {"sid=42", "path=/", "z=1"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find(" <IOV iov_base=\"(66) : 0x"), std::string::npos) << "numbers run on across chunks";
    EXPECT_EQ(text.substr(text.size() - 17), "</WriteV_Params>\n");
    // Destroy works on the parameter block, so it has to come before the block itself is freed.
    Net_WritevParams_Destroy(p);
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST_F(DsTest, QuenStrInlineAndOverflowChunks)
{
    void *blk = wxmmMallocF(pDefaultCtx_wxmmg, 52, &initValZero_wxmmg, WXMM_COMMENT);
    QuenStr *s = static_cast<QuenStr *>(blk);
    QuenStr_Init(pDefaultCtx_wxmmg, s, 52);   // 20 bytes inline
    // The value has 12 + 220 + 2 + 7 = 241 characters: 20 stay inline, 208 fill the first overflow
    // node and 13 go to a second one. The cookie runs through all three parts, and its line ends
    // only in the last.
    const std::string value = "Cookie: abc=" + std::string(220, '9') + "\r\nHost: h";
    QuenStr_CopyFromBuffer(s, value.c_str());
    ASSERT_NE(s->pOverflow, nullptr);
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpQuenString(s, 0), 0); });
    // The buffer's length attribute gives the whole string, not the inline part. The first
    // overflow node prints its length but no text, because all of its 208 characters belong to the
    // hidden value.
    const std::string expected = "<QuenStr MemAddr = \"" + Hex(s) + "\">\n"
                                 " <buflen value = \"20\"/>\n"
                                 " <string_length value = \"" + std::to_string(value.size()) + "\"/>\n"
                                 " <buffer length = \"" + std::to_string(value.size()) + "\">Cookie: ********\n </buffer>\n"
                                 " <overflow length = \"208\">\n </overflow>\n"
                                 " <overflow length = \"" + std::to_string(value.size() - 228) + "\">%0D\nHost: h\n </overflow>\n"
                                 "</QuenStr>\n";
    EXPECT_EQ(text, expected);
    // An overflow node that cannot be read ends the list.
    QuenStrNode *real = s->pOverflow;
    // The length 208 still appears in the dump, so it is worked out without reading the node. Only
    // the text is replaced by the error line.
    s->pOverflow = static_cast<QuenStrNode *>(UnreadablePage());
    text = Dump([&] { wxdgDumpQuenString(s, 1); });
    EXPECT_NE(text.find("  <overflow length = \"208\">\n  WRONG_ADDRESS Marlpost TraceDump\n  </overflow>\n </QuenStr>\n"),
              std::string::npos)
        << text;
    // The real node must be back before the string is used again. Otherwise the copy below would
    // work with the unreadable one and the real node would be lost.
    s->pOverflow = real;
    QuenStr_CopyFromBuffer(s, "");
    wxmmFreeF(blk, WXMM_COMMENT);
}

// A fiber whose step writes a dump, as a dump request served by a fiber
// does: the dump names it as the current fiber.
std::string g_dumpFile;
int32_t DumpingStep(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    DgConfigureDump(g_dumpFile);
    wxdgtd(0, nullptr, nullptr);
    // The fiber blocks only after the dump is complete, so a caller that sees it blocked knows
    // that the file can be read.
    Async_BlockCurrentFiber();
    return 1;
}

TEST_F(DsTest, DumpFromAFiberShowsTheCurrentFiberTwice)
{
    // A step function has no argument for a file name, so the global must be set before the
    // scheduler runs the fiber.
    g_dumpFile = dir.File("cur.xml");
    // The order of the two starts matters: the list begins with the newest fiber, so the dumping
    // one has to be started last for its address to stand in the opening tag.
    Fiber *other = StartFiber(CountTo19);
    Fiber *self = StartFiber(DumpingStep);
    for (int i = 0; i < 20 && !(self->bBlocked.load() && other->bBlocked.load()); ++i) Async_KeepGoing(nullptr);
    std::string text = ReadFile(g_dumpFile);
    EXPECT_NE(text.find(" <CurrentFiber MemAddr = \"" + Hex(self) + "\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" <Fibers MemAddr = \"" + Hex(self) + "\">\n"), std::string::npos) << "newest first";
    // One occurrence is the entry for the current fiber, the other its place in the list of all
    // fibers. The second fiber appears in the list only.
    EXPECT_EQ(CountOccurrences(text, "  <Fiber Current = \"true\" MemAddr = \"" + Hex(self) + "\">\n"), 2u) << text;
    EXPECT_EQ(CountOccurrences(text, "  <Fiber MemAddr = \"" + Hex(other) + "\">\n"), 1u);
    EXPECT_NE(text.find(" </Fibers>\n <_HTTPConfig"), std::string::npos);
}

// Child: the trace-dump signal.  The handler only records the request; the
// FiberCtrl thread's next signal action writes the dump and the process
// goes on.
void TraceDumpSignal(const std::string &file)
{
    DgConfigureDump(file, 0);   // dumps on request do not need ENABLED
    Fiber *f = StartFiber(CountTo19);
    // The history is written by hand and stays as set, because this child never runs the scheduler
    // and the fiber takes no step.
    f->Operation_History[0] = 5;
    f->Operation_History[1] = 7;
    f->Operation_History[2] = 9;
    f->historyIdx = 3;
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeFiberCtrl;
    // The signals must be set up before the first raise; the default action of SIGSYS would end
    // the process.
    wxtdThread_SetSignals(&rec);
    // raise returns only after the handler has run on this thread, so the check below can tell
    // whether the handler itself wrote the file. The exit codes 3 and 4 tell the two failures
    // apart.
    raise(SIGSYS);
    if (FileExists(file)) _exit(3);   // not inside the handler
    wxtdThread_SignalAction();
    if (!FileExists(file)) _exit(4);
    // The second round shows that the request can be made again, and that its dump is added to the
    // same file instead of replacing the first.
    raise(SIGSYS);
    wxtdThread_SignalAction();
    _exit(0);
}

TEST_F(DsTest, TraceDumpSignalWritesTheDataStructuresAndGoesOn)
{
    std::string file = dir.File("sys.xml");
    EXPECT_EXIT(TraceDumpSignal(file), ::testing::ExitedWithCode(0), "");
    std::string text = ReadFile(file);
    EXPECT_EQ(CountOccurrences(text, "<Reason>\nCaught SIGUSR1. Dumping current status without exiting.\n</Reason>\n"), 2u)
        << text;
    // The addresses belong to the child process and the parent does not know them, so only the
    // part up to "0x" is compared.
    EXPECT_NE(text.find("<DataStructure>\n <CurrentFiber MemAddr = \"0x"), std::string::npos);
    EXPECT_NE(text.find("  <Fiber MemAddr = \"0x"), std::string::npos);
    EXPECT_NE(text.find("   <Operation_History value=\"9, 7, 5\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  <ADITerminationReason enumvalue = \"0\"/>\n"), std::string::npos);
    EXPECT_EQ(DgFileMode(file), 0600u);
}

}  // namespace
