// Trace components: which ones a TRACING list enables, their files with the
// opening and closing blocks, mask selection, the code-path trace; the
// diagnostic-event table and the memory-trace file name.
#include "dg_env.h"

#include <algorithm>
#include <sstream>
#include <sys/resource.h>
#include <vector>

#include "process/wxproc.h"

namespace {

// Builds the name from the calling process's id. A child process therefore gets other paths than
// its parent, and the clean-up in the fixture covers only the parent's files.
std::string TracePath(int component)
{
    return std::string(Env_GetQuenvarLogsDir()) + "/" + wxdgTraceComponents[component].fileBase + "_" +
           std::to_string(getpid()) + ".trc";
}

struct TraceTest : DgTest {
    // Owns the list that globalCfg.tracing points into, so it must stay unchanged for as long as
    // tracing runs.
    std::vector<XMLCfg_TracingEntryT> entries;
    void SetUp() override
    {
        DgTest::SetUp();
        for (int c = 0; c < wxdgTraceComponentCount; ++c) {
            // Clears the path whichever way it is taken: unlink removes a file, rmdir an empty
            // directory, and the call that does not fit simply fails.
            unlink(TracePath(c).c_str());
            rmdir(TracePath(c).c_str());
        }
    }
    void TearDown() override
    {
        // Tracing is shut down first, so that the files are closed and the settings are no longer
        // in use when both are taken away.
        wxdgTraceShutdown();
        globalCfg.tracing = nullptr;
        globalCfg.tracingCount = 0;
        for (int c = 0; c < wxdgTraceComponentCount; ++c) {
            unlink(TracePath(c).c_str());
            rmdir(TracePath(c).c_str());
        }
        DgTest::TearDown();
    }
    // Starts tracing with the entries (already in list order).
    void Start(std::vector<XMLCfg_TracingEntryT> list)
    {
        // Replacing the vector frees the previous list. A test that starts tracing more than once
        // shuts it down in between.
        entries = std::move(list);
        globalCfg.tracing = entries.empty() ? nullptr : entries.data();
        globalCfg.tracingCount = static_cast<uint32_t>(entries.size());
        // Start-up reads the settings, so it comes after both fields have been set.
        wxdgTraceStartup();
    }
    // Collects the indices in rising order, so the lists it is compared with must be sorted the
    // same way.
    std::vector<int> Enabled()
    {
        std::vector<int> on;
        for (int c = 0; c < wxdgTraceComponentCount; ++c)
            if (wxdgTraceCtx[c].enabled.load()) on.push_back(c);
        return on;
    }
};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A line feed at the end of the text adds no empty line, so the counts below are those of the
    // lines actually written.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "[hh:mm:ss.uuuuuu]" at the start of the line, then exactly rest.
bool Stamped(const std::string &line, const std::string &rest)
{
    // Each 0 in the form stands for any digit, and the other characters must match exactly. The
    // stamp takes 17 characters, so with the rest " two" the line must have 21. The time itself is
    // not checked for sensible values.
    const char *form = "[00:00:00.000000]";
    if (line.size() != 17 + rest.size()) return false;
    for (size_t i = 0; i < 17; ++i) {
        if (form[i] == '0' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
    }
    return line.compare(17, std::string::npos, rest) == 0;
}

bool EndsWith(const std::string &s, const std::string &tail)
{
    // The length is compared first, since the subtraction would wrap around for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(TraceTest, AnyEnablesEveryComponentWithAllMaskBits)
{
    // The mask 0x10 and the value 5 of this entry are not taken over: the checks below expect all
    // mask bits and the value 0.
    Start({{"any", 0x10, 5}});
    EXPECT_EQ(Enabled().size(), 13u);
    for (int c = 0; c < wxdgTraceComponentCount; ++c) {
        wxdgTraceRowT *row = wxdgTraceOpen(c);
        ASSERT_NE(row, nullptr) << c;
        EXPECT_EQ(row, &wxdgTraceCtx[c]);
        EXPECT_EQ(wxdgTraceOpen(c), row) << "a second user shares the open file";
        EXPECT_EQ(row->mask.load(), 0xFFFFFFFFu);
        EXPECT_EQ(row->value.load(), 0u);
    }
    // The files are read only after the shut-down, which adds the closing block; nine opening and
    // five closing lines make the 14 expected below.
    wxdgTraceShutdown();
    EXPECT_EQ(wxdgTraceIsActive(), 0);
    const std::string version = std::string(vv_Application) + " " + vv_Version;
    for (int c = 0; c < wxdgTraceComponentCount; ++c) {
        std::vector<std::string> l = Lines(ReadFile(TracePath(c)));
        ASSERT_EQ(l.size(), 14u) << c;
        EXPECT_TRUE(Stamped(l[0].substr(0, 18), " ") && l[0].find("Tavrin Marlpost") != std::string::npos)
            << "the file layer's header line: " << l[0];
        EXPECT_TRUE(Stamped(l[1], ""));
        EXPECT_TRUE(Stamped(l[2], " " + version)) << l[2];
        EXPECT_TRUE(Stamped(l[3], std::string(" ") + vv_Notice));
        EXPECT_TRUE(Stamped(l[4], std::string(" ") + wxmnBuildVersion));
        EXPECT_TRUE(Stamped(l[5], " File " + TracePath(c))) << l[5];
        // The mask reads back as 0xFFFFFFFF but is written with sixteen f digits. A small mask
        // such as 0x4 is written as it stands.
        EXPECT_TRUE(Stamped(l[6], " Mask 0xffffffffffffffff")) << l[6];
        EXPECT_TRUE(Stamped(l[7], " Value 0"));
        EXPECT_TRUE(Stamped(l[8], ""));
        EXPECT_EQ(l[9], "/* [Closing Trace File]");
        EXPECT_EQ(l[10], "** " + version);
        EXPECT_EQ(l[11], std::string("** ") + vv_Notice);
        EXPECT_EQ(l[12], std::string("** ") + wxmnBuildVersion);
        EXPECT_TRUE(EndsWith(l[13], "*/") && l[13].rfind("** ", 0) == 0 && l[13].size() > 20) << l[13];
    }
}

TEST_F(TraceTest, EntriesArePrefixesMatchedFromTheLastComponent)
{
    struct Case {
        std::vector<XMLCfg_TracingEntryT> list;
        std::vector<int> on;
    };
    // An entry matches when it is the beginning of a component's name, in either case of letters.
    // "s" would also fit component 3, which "STATS" selects, but the search starts at the end and
    // stops at 8. "networking" is longer than the name that "net" matches, so it enables nothing.
    const Case cases[] = {
        {{{"net", 0, 0}, {"codepath", 0, 0}}, {1, 10}},
        {{{"s", 0, 0}}, {8}},
        {{{"STATS", 0, 0}}, {3}},
        {{{"Any", 0, 0}, {"fiber", 0, 0}}, {12}},   // "ANY" counts only alone
        {{{"networking", 0, 0}}, {}},
        {{{"xyz", 0, 0}}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        Start(c.list);
        EXPECT_EQ(Enabled(), c.on) << (c.list.empty() ? "(none)" : c.list[0].name);
        for (int comp = 0; comp < wxdgTraceComponentCount; ++comp) {
            bool expectOn = std::find(c.on.begin(), c.on.end(), comp) != c.on.end();
            EXPECT_EQ(wxdgTraceOpen(comp) != nullptr, expectOn) << comp;
        }
        wxdgTraceShutdown();
        // The same component can be enabled by more than one case, so the files are removed before
        // the next one starts.
        for (int comp = 0; comp < wxdgTraceComponentCount; ++comp) unlink(TracePath(comp).c_str());
    }
}

TEST_F(TraceTest, CodePathLinesFromTheConfiguredDuration)
{
    // The entry's value is the shortest duration that is written. With 200, the call lasting 1199
    // - 1000 = 199 is dropped, while those lasting 250 and 205 - 5 = 200 are kept, so the limit
    // itself counts.
    Start({{"net", 0, 0}, {"codepath", 0, 200}});
    ASSERT_NE(wxdgCodepathCtx.row, nullptr) << "start-up opens the code-path trace";
    EXPECT_EQ(wxdgCodepathCtx.setUp, 1u);
    wxdgTraceCodepath("lookup", 0x2a, 1000, 1199, "src/cache/wxca_lookup.cpp");
    wxdgTraceCodepath("lookup", 0x2a, 1000, 1250, "src/cache/wxca_lookup.cpp");
    wxdgTraceCodepath("fetch", 7, 5, 205, "noslash.cpp");
    wxdgTraceShutdown();
    std::string text = ReadFile(TracePath(wxdgTcCodepath));
    EXPECT_EQ(text.find("0000000199"), std::string::npos) << "below the value";
    int found = 0;
    for (const std::string &l : Lines(text)) {
        // The first 30 characters are the stamp of 17 and " 0000000250:T" with 13, the duration
        // being padded to ten digits. The line's end shows the number in hex and the source name
        // without its directories; a name without a slash stays whole.
        if (l.size() > 17 && Stamped(l.substr(0, 30), " 0000000250:T") && EndsWith(l, ":lookup:0x2a:wxca_lookup.cpp")) ++found;
        if (l.size() > 17 && Stamped(l.substr(0, 30), " 0000000200:T") && EndsWith(l, ":fetch:0x7:noslash.cpp")) ++found;
    }
    EXPECT_EQ(found, 2) << text;
}

TEST_F(TraceTest, OnlyTheMaskedTracePointsWrite)
{
    Start({{"threading", 0x4, 7}});
    wxdgTraceRowT *row = wxdgTraceOpen(wxdgTcThreading);
    ASSERT_NE(row, nullptr);
    wxdgTracePrintf(row, 0x1, "hidden\n");
    wxdgTracePrintf(row, 0x4, "part ");
    // One shared bit is enough: 0x6 and 0x4 have bit 0x4 in common, so this is written, while 0x1
    // shares none. The call before ended without a line feed, so this text continues its line and
    // gets no stamp of its own.
    wxdgTracePrintf(row, 0x6, "one %d\n", 1);
    wxdgTracePrintf(row, 0x4, "two\n");
    // The last text ended its line, so the next one would begin with a stamp.
    EXPECT_EQ(row->lineStart.load(), 1u);
    wxdgTraceDisable(wxdgTcThreading);
    wxdgTracePrintf(row, 0x4, "after disable\n");
    wxdgTraceShutdown();
    std::string text = ReadFile(TracePath(wxdgTcThreading));
    EXPECT_NE(text.find(" Mask 0x4\n"), std::string::npos);
    EXPECT_NE(text.find(" Value 7\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("after disable"), std::string::npos);
    // The opening block's nine lines, the two trace lines, the closing block.
    std::vector<std::string> l = Lines(text);
    ASSERT_EQ(l.size(), 16u) << text;
    EXPECT_TRUE(Stamped(l[9], " part one 1")) << text;
    EXPECT_TRUE(Stamped(l[10], " two")) << text;
    EXPECT_EQ(l[11], "/* [Closing Trace File]");
}

// The atomic operations' handle of the threading component: its shut-down
// closes the file with the closing block, before the trace layer stops.
TEST_F(TraceTest, AtomicOperationsCloseTheirThreadingTrace)
{
    Start({{"threading", 0, 0}});
    wxatmStartup();
    ASSERT_EQ(wxatmTraceHdl, static_cast<void *>(&wxdgTraceCtx[wxdgTcThreading]));
    wxatmShutdown();
    EXPECT_EQ(wxatmTraceHdl, nullptr);
    EXPECT_EQ(wxdgTraceCtx[wxdgTcThreading].file.load(), nullptr) << "closed before the trace layer stops";
    std::vector<std::string> l = Lines(ReadFile(TracePath(wxdgTcThreading)));
    ASSERT_EQ(l.size(), 14u);
    EXPECT_EQ(l[9], "/* [Closing Trace File]");
    wxdgTraceShutdown();
    // The count is unchanged because the file was already closed; a second close would have added
    // five more lines.
    EXPECT_EQ(Lines(ReadFile(TracePath(wxdgTcThreading))).size(), 14u) << "closed once";

    // Threading not traced: no handle, and nothing to close.
    Start({{"net", 0, 0}});
    wxatmStartup();
    EXPECT_EQ(wxatmTraceHdl, nullptr);
    wxatmShutdown();
    EXPECT_EQ(wxatmTraceHdl, nullptr);
}

TEST_F(TraceTest, TraceWriteResultAndHandle)
{
    Start({{"general", 0, 0}});
    wxdgTraceRowT *row = wxdgTraceOpen(wxdgTcGeneral);
    ASSERT_NE(row, nullptr);
    wxdgTraceFileHandle = nullptr;
    // The result tells whether the text ended with a line feed, not whether it was written: here
    // it is 1 with no file set, and further down 0 for text that does reach the file.
    EXPECT_EQ(wxdgTrace_x("nowhere\n"), 1);
    wxdgTraceFileHandle = row->file.load();
    EXPECT_EQ(wxdgTrace_x("no newline %d", 5), 0);
    EXPECT_EQ(wxdgTrace_x("\n"), 1);
    wxdgTraceFileHandle = nullptr;
    // The file is still open at this point, so its buffered text must be flushed before it is read
    // back by name.
    wxdgTraceFlush(row);
    EXPECT_NE(ReadFile(TracePath(wxdgTcGeneral)).find("no newline 5\n"), std::string::npos);
    EXPECT_EQ(ReadFile(TracePath(wxdgTcGeneral)).find("nowhere"), std::string::npos);
}

TEST_F(TraceTest, EnableDisableAndActivity)
{
    EXPECT_EQ(wxdgTraceIsActive(), 0);
    // Before start-up, enabling and disabling are both refused with 0, and no component can be
    // opened.
    EXPECT_EQ(wxdgTraceEnable(wxdgTcMemmgr, 0, 0), 0);
    EXPECT_EQ(wxdgTraceDisable(wxdgTcMemmgr), 0);
    EXPECT_EQ(wxdgTraceOpen(wxdgTcMemmgr), nullptr);
    Start({});
    EXPECT_EQ(wxdgTraceIsActive(), 1);
    EXPECT_EQ(wxdgTraceOpen(wxdgTcMemmgr), nullptr) << "not enabled";
    EXPECT_EQ(wxdgTraceEnable(wxdgTcMemmgr, 0, 3), 1);
    EXPECT_EQ(wxdgTraceCtx[wxdgTcMemmgr].mask.load(), 0xFFFFFFFFu) << "mask 0 means all bits";
    // Enabling again still reports success, but the mask 0x8 and the value 9 are ignored in favour
    // of the first call's settings.
    EXPECT_EQ(wxdgTraceEnable(wxdgTcMemmgr, 0x8, 9), 1);
    EXPECT_EQ(wxdgTraceCtx[wxdgTcMemmgr].value.load(), 3u) << "an enabled component keeps its settings";
    EXPECT_NE(wxdgTraceOpen(wxdgTcMemmgr), nullptr);
    EXPECT_EQ(wxdgTraceDisable(wxdgTcMemmgr), 1);
    EXPECT_EQ(wxdgTraceOpen(wxdgTcMemmgr), nullptr);
    wxdgTraceClose(nullptr);
    wxdgTraceShutdown();
    wxdgTraceShutdown();   // a second shut-down does nothing
}

// Child: no descriptor is left, so neither the file nor a unique name can
// be opened.
void OpenFailureChild()
{
    static XMLCfg_TracingEntryT esi[] = {{"esi", 0, 0}};
    globalCfg.tracing = esi;
    globalCfg.tracingCount = 1;
    wxdgTraceStartup();
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor number. Taking that number as the limit leaves no
    // free one: if it is 5, only 0 to 4 are allowed and those are in use.
    int lowest = dup(0);
    close(lowest);
    // The hard limit is kept as it was, so the soft limit can be raised again afterwards.
    struct rlimit none = {static_cast<rlim_t>(lowest), old.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    wxdgTraceRowT *row = wxdgTraceOpen(wxdgTcEsi);
    // The old limit is put back before the checks, because the last one needs an open that
    // succeeds.
    setrlimit(RLIMIT_NOFILE, &old);
    if (row != nullptr) _exit(2);
    if (wxdgTraceCtx[wxdgTcEsi].enabled.load() != 0) _exit(3);
    if (wxdgTraceOpen(wxdgTcEsi) != nullptr) _exit(4);   // until enabled again
    wxdgTraceEnable(wxdgTcEsi, 0, 0);
    if (wxdgTraceOpen(wxdgTcEsi) == nullptr) _exit(5);
    _exit(0);
}

TEST_F(TraceTest, FileThatCannotBeOpenedDisablesTheComponent)
{
    EXPECT_EXIT(OpenFailureChild(), ::testing::ExitedWithCode(0), "");
}

TEST(DiagnosticEvents, MarkingAndLoading)
{
    DgTestInit();
    // 0xFFFFF is the highest number that can be marked. The next one is refused with 2 and leaves
    // no mark.
    EXPECT_EQ(wxdgevtSetEvent(0xFFFFF), 0);
    EXPECT_TRUE(wxdgevtIsMarked(0xFFFFF));
    EXPECT_EQ(wxdgevtSetEvent(0x100000), 2);
    EXPECT_FALSE(wxdgevtIsMarked(0x100000));
    EXPECT_FALSE(wxdgevtIsMarked(100001));
    // The last two numbers are out of range. Loading skips them and still returns 0, and the valid
    // ones are marked.
    uint32_t ids[] = {100001, 2048, 0x100000, 0xFFFFFFFFu};
    XMLCfg_TraceDumpT td{};
    td.eventIds = ids;
    td.eventCount = 4;
    EXPECT_EQ(wxdgevtLoadCfg(&td), 0);
    EXPECT_TRUE(wxdgevtIsMarked(100001));
    EXPECT_TRUE(wxdgevtIsMarked(2048));
    EXPECT_FALSE(wxdgevtIsMarked(2047));
    EXPECT_FALSE(wxdgevtIsMarked(2049));
    // The table has rows of 1024 events. 0x100000 / 1024 - 1 is 1023, so this is slot 1023 * 1024
    // + 1023 = 0xFFFFF, the mark set at the top of the test.
    EXPECT_EQ(wxdgevtTree[0x100000 / 1024 - 1][1023], 1u);
    EXPECT_EQ(wxdgevtLoadCfg(), 0) << "no trace-dump settings: nothing to mark";
}

TEST(MemoryTrace, FileNameAndShortBuffers)
{
    DgTestInit();
    const std::string logs = Env_GetQuenvarLogsDir();
    const std::string full = logs + "/mq_memtrace_" + std::to_string(getpid()) + ".log";
    char buf[511];
    // The length goes in as the buffer's size and comes back as the length of the name, without
    // the terminator.
    wxtx b{sizeof buf, buf};
    wxdgMemTraceFile(&b);
    EXPECT_EQ(std::string(buf, b.len), full);
    EXPECT_EQ(strlen(buf), b.len);
    // Room for the directory and the slash only: the other pieces are left out.
    uint32_t room = static_cast<uint32_t>(logs.size() + 2);
    // The two extra bytes are the slash and the terminator. The next piece does not fit and is
    // left out as a whole, not cut.
    wxtx s{room, buf};
    wxdgMemTraceFile(&s);
    EXPECT_EQ(std::string(buf, s.len), logs + "/");
    EXPECT_GT(wxdgMemInfo(), 0);
}

}  // namespace
