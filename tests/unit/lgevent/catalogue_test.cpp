// The message catalogue: marks, loading once, release, sizes.
#include "lgevent_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

struct MarkCase {
    const char *text;
    uint32_t    marks;
    uint32_t    count;
    int32_t     starts[6];
    int32_t     ends[6];
};

class MarksTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarksTest, ConversionsAreFoundOnce)
{
    wxlgMsgEntry e;
    wxlgLogMsgInitMsgInfo(GetParam().text, &e);
    EXPECT_EQ(e.marks, GetParam().marks) << GetParam().text;
    EXPECT_EQ(e.convCount, GetParam().count) << GetParam().text;
    for (uint32_t i = 0; i < GetParam().count; ++i) {
        EXPECT_EQ(e.convStart[i], GetParam().starts[i]);
        EXPECT_EQ(e.convEnd[i], GetParam().ends[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MarksTest,
    ::testing::Values(MarkCase{"0123 %s abc%.*s!", WXLG_MSG_STRONLY, 2, {5, 11}, {7, 15}},
                      MarkCase{"100%% sure", WXLG_MSG_FMT, 0, {}, {}},
                      MarkCase{"plain text", WXLG_MSG_NOCONV, 0, {}, {}},
                      MarkCase{"ends with %", WXLG_MSG_NOCONV, 0, {}, {}},
                      MarkCase{"%s then %", WXLG_MSG_STRONLY, 1, {0}, {2}},
                      MarkCase{"%s%s%s%s%s%s", WXLG_MSG_STRONLY, 6, {0, 2, 4, 6, 8, 10}, {2, 4, 6, 8, 10, 12}},
                      MarkCase{"%s%s%s%s%s%s%s", WXLG_MSG_FMT, 6, {0, 2, 4, 6, 8, 10}, {2, 4, 6, 8, 10, 12}},
                      MarkCase{"count %d", WXLG_MSG_FMT, 0, {}, {}},
                      MarkCase{"%s and %u", WXLG_MSG_FMT, 1, {0}, {2}}));

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { wxlgLogMsgStartup(1); }
};

TEST_F(CatalogueTest, BucketCountFollowsTheCapacity)
{
    wxlgMsgCacheT *c = s_wxlgMsgCache.load();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->capacity, 20480u);
    EXPECT_EQ(c->numBuckets, Util_FindNearestPseudoPrime(320));
    // The preload list is in.
    wxlgMsgEntry *e = nullptr;
    wxlgLogMsgLookup(9000, 0, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->marks & WXLG_MSG_MST, 0u);
}

TEST_F(CatalogueTest, TheFirstRequestDecidesTheNewline)
{
    wxlgMsgEntry *e = nullptr;
    wxtx a = wxlgLogMsgGet(9616, wxlgModMain, 0, &e);
    wxtx b = wxlgLogMsgGet(9616, wxlgModMain, 1, nullptr);
    EXPECT_EQ(std::string(a.ptr, a.len), "Cache Server runs in routing-only mode");
    EXPECT_EQ(a.ptr, b.ptr);
    EXPECT_EQ(b.len, a.len);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->occurrences.load(), 2u);
    EXPECT_EQ(e->marks & 7u, WXLG_MSG_NOCONV);

    wxtx c = wxlgLogMsgGet(9610, wxlgModMain, 1, nullptr);
    EXPECT_EQ(std::string(c.ptr, c.len), "Cache Server shutting down\n");
    // The caller's form has no trailing newline either way.
    char buf[128];
    EXPECT_EQ(wxlgLogMsgText(9610, buf, sizeof buf), 26);
    EXPECT_STREQ(buf, "Cache Server shutting down");
    EXPECT_EQ(wxlgLogMsgText(9616, buf, sizeof buf), 38);
}

TEST_F(CatalogueTest, ReleaseReloadsAndNeverFreesWhatAReaderHolds)
{
    wxlgMsgEntry *e = nullptr;
    wxtx held = wxlgLogMsgGet(9612, wxlgModMain, 1, &e);
    (void)wxlgLogMsgGet(9612, wxlgModMain, 1, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->occurrences.load(), 2u);
    std::string before(held.ptr, held.len);
    wxlgMsgCacheT *c = s_wxlgMsgCache.load();
    uint32_t entries = c->numEntries;

    wxlgLogMsgRelease(9612);
    EXPECT_EQ(c->numEntries, entries - 1);
    wxlgMsgEntry *gone = nullptr;
    wxlgLogMsgLookup(9612, 0, &gone);
    EXPECT_EQ(gone, nullptr);
    // The reader's text is still whole (an address sanitizer build would
    // stop on a freed block here).
    EXPECT_EQ(std::string(held.ptr, held.len), before);

    wxlgMsgEntry *again = nullptr;
    wxtx t = wxlgLogMsgGet(9612, wxlgModMain, 1, &again);
    EXPECT_EQ(std::string(t.ptr, t.len), before);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->occurrences.load(), 1u);
    // The same text takes the released entry back: releases do not grow
    // the catalogue.
    EXPECT_EQ(again, e);
    EXPECT_EQ(c->numEntries, entries);
    for (int i = 0; i < 50; ++i) {
        wxlgLogMsgRelease(9612);
        (void)wxlgLogMsgGet(9612, wxlgModMain, 1, nullptr);
    }
    EXPECT_EQ(c->retired, nullptr);
}

// The most frequent messages go into the elements of the catalogue's one
// row of the frequency group: every message seen more than once, the rest
// of the hundred elements 0.
TEST_F(CatalogueTest, FrequentMessagesFillTheCatalogueVector)
{
    wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    wxsmRootBlk_p.store(root, std::memory_order_release);
    for (uint32_t n : {9616u, 9616u, 9610u, 9610u, 9610u})
        (void)wxlgLogMsgGet(n, wxlgModMain, 1, nullptr);
    wxlgEvtLogFrqXCkpt();
    const VStatsT &v = wxsmRow_wxlgEvtLogFrqX(root)->EvtLogMsg;
    ASSERT_EQ(v.nCount, 100);
    ASSERT_NE(v.pStats, nullptr);
    std::set<uint64_t> seen;
    uint32_t filled = 0;
    for (int32_t i = 0; i < v.nCount; ++i) {
        const uint64_t number = v.pStats[i].curSinceReset;
        if (number == 0) continue;
        EXPECT_EQ(filled, static_cast<uint32_t>(i)) << "filled from the first element on";
        ++filled;
        seen.insert(number);
        wxlgMsgEntry *e = nullptr;
        wxlgLogMsgLookup(static_cast<uint32_t>(number), 0, &e);
        ASSERT_NE(e, nullptr) << number;
        EXPECT_GT(e->occurrences.load(), 1u) << number;
    }
    EXPECT_TRUE(seen.count(9616) && seen.count(9610)) << filled;
    // The other tests of this program count with the statistics off.
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

TEST_F(CatalogueTest, UnknownNumbersAreCachedWithTheReplacementText)
{
    wxlgMsgEntry *e = nullptr;
    wxtx t = wxlgLogMsgGet(99998, wxlgModCache, 1, &e);
    EXPECT_EQ(std::string(t.ptr, t.len), "Message for error number 99998 in module cache is not found. \n");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->notInFile, 1u);
    char buf[WXLG_MSG_BUFSIZE];
    uint32_t n = wxlgGenErrMsg(5, 41, buf);
    EXPECT_EQ(std::string(buf, n), "Message for error number 5 in module unknown is not found. \n");
}

TEST_F(CatalogueTest, MessageFileNotLoadedGivesEmptyTexts)
{
    g_ServerDynamics.msgFileLoaded = 0;
    wxtx t = wxlgLogMsgGet(9609, wxlgModMain, 1, nullptr);
    EXPECT_EQ(t.len, 0u);
    EXPECT_EQ(wxlgelInit(), 1);
    EXPECT_EQ(wxlgelLoadMsgFile(), 0);
    EXPECT_EQ(wxlgelInit(), 0);
    // Cached empty: the text comes back once the catalogue starts again.
    wxlgLogMsgStartup(1);
    t = wxlgLogMsgGet(9609, wxlgModMain, 1, nullptr);
    EXPECT_EQ(std::string(t.ptr, t.len), "Cache Server failed to start\n");
}

}  // namespace

namespace {

// An unknown NLS_LANG is reported and the default language is used: the
// server's reports still have their texts.
TEST(MessageFile, UnknownLanguageFallsBackToTheDefault)
{
    TempDir t;
    ProcResult r = RunProcess({std::string(MARLPOST_BIN_DIR) + "/marlpostd", "-F", "-C", t.File("none.xml")},
                              {std::string("TAVRIN_HOME=") + MARLPOST_HOME, "NLS_LANG=KLINGON_MARS.FOO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Failed to identify specified language (KLINGON_MARS.FOO) for event_log.\n"
                          "Please check \"NLS_LANG\" or locale setting.\n"
                          "Using default locale language instead.\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(HasEvent(r.err, 13314, "Configuration file " + t.File("none.xml") + " does not exist")) << r.err;
}

}  // namespace

namespace {

// Texts first asked for on the MainService thread are marked MST, unless
// the asking module is 12.  Runs in a child: the child owns the thread.
std::atomic<int> g_mst12{-1}, g_mst19{-1};
int MstEntry(wxtdThreadT *)
{
    wxlgMsgEntry *a = nullptr, *b = nullptr;
    (void)wxlgLogMsgGet(9609, wxlgModLoggingCore, 1, &a);
    (void)wxlgLogMsgGet(9610, wxlgModLogging, 1, &b);
    g_mst12.store(a ? ((a->marks & WXLG_MSG_MST) ? 1 : 0) : 2);
    g_mst19.store(b ? ((b->marks & WXLG_MSG_MST) ? 1 : 0) : 2);
    return 0;
}

void MstChild()
{
    wxlgLogMsgStartup(1);
    if (!wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, MstEntry, nullptr, WXMM_COMMENT)) _exit(2);
    for (int i = 0; i < 2000 && g_mst19.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wxlgMsgEntry *c = nullptr;
    (void)wxlgLogMsgGet(9612, wxlgModLogging, 1, &c);
    fprintf(stderr, "module 12: %d, module 19: %d, other thread: %d\n", g_mst12.load(), g_mst19.load(),
            c ? ((c->marks & WXLG_MSG_MST) ? 1 : 0) : 2);
    _exit(0);
}

TEST(CatalogueDeath, MainServiceMarkUnlessModule12)
{
    EXPECT_EXIT(MstChild(), ::testing::ExitedWithCode(0), "module 12: 0, module 19: 1, other thread: 0");
}

}  // namespace

// ---------------------------------------------------------------------------
// The reports' arguments are values

namespace {
// The text of each call of the report function in one source file, from
// its opening parenthesis to the matching one (string literals skipped).
std::vector<std::pair<int, std::string>> x_ReportCalls(const std::string &text)
{
    std::vector<std::pair<int, std::string>> calls;
    const std::string name = "wxlgReport_Inform(";
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t j = at + name.size();
        int depth = 1;
        while (j < text.size() && depth) {
            char c = text[j];
            if (c == '"') {
                for (++j; j < text.size() && text[j] != '"'; ++j)
                    if (text[j] == '\\') ++j;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            ++j;
        }
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        calls.emplace_back(line, text.substr(at, j - at));
    }
    return calls;
}
}  // namespace

namespace {
bool x_Word(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool x_Ident(const std::string &t, size_t from, size_t to)
{
    if (from >= to || isdigit(static_cast<unsigned char>(t[from]))) return false;
    for (size_t i = from; i < to; ++i)
        if (!x_Word(t[i])) return false;
    return true;
}
// A member access ("pInvKey->sURL", "obj.path"), or a p-prefixed or
// camel-case identifier: the spelling of a variable, not of a value.
bool x_LooksLikeVariable(const std::string &t)
{
    const size_t arrow = t.find("->"), dot = t.find('.');
    if (arrow != std::string::npos) return x_Ident(t, 0, arrow) && x_Ident(t, arrow + 2, t.size());
    if (dot != std::string::npos) return x_Ident(t, 0, dot) && x_Ident(t, dot + 1, t.size());
    if (!x_Ident(t, 0, t.size())) return false;
    if (t.size() > 1 && t[0] == 'p' && isupper(static_cast<unsigned char>(t[1]))) return true;
    size_t i = 0;
    while (i < t.size() && islower(static_cast<unsigned char>(t[i]))) ++i;
    return i > 0 && i < t.size() && isupper(static_cast<unsigned char>(t[i]));
}
// The string literals of a call's text.
std::vector<std::string> x_Literals(const std::string &call)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < call.size(); ++i) {
        if (call[i] != '"') continue;
        std::string lit;
        for (++i; i < call.size() && call[i] != '"'; ++i) {
            if (call[i] == '\\' && i + 1 < call.size()) ++i;
            lit += call[i];
        }
        out.push_back(lit);
    }
    return out;
}
}  // namespace

// A quoted name where a value belongs prints the name into the event log
// ("the URI prefix pInvKey->sURL does not end in /"); no call passes one.
TEST(MessageCalls, NoArgumentIsTheQuotedNameOfAVariable)
{
    ASSERT_TRUE(x_LooksLikeVariable("pInvKey->sURL"));
    ASSERT_TRUE(x_LooksLikeVariable("obj.path"));
    ASSERT_TRUE(x_LooksLikeVariable("maxAge"));
    ASSERT_FALSE(x_LooksLikeVariable("URIPREFIX"));
    ASSERT_FALSE(x_LooksLikeVariable("<HOST>"));
    ASSERT_FALSE(x_LooksLikeVariable("host"));
    ASSERT_FALSE(x_LooksLikeVariable("1.0"));
    size_t files = 0, calls = 0;
    std::vector<std::string> found;
    for (const char *top : {"src", "admsrc", "vek/src"}) {
        const std::filesystem::path root = std::filesystem::path(MARLPOST_SOURCE_DIR) / top;
        if (!std::filesystem::exists(root)) continue;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.path().extension() != ".cpp") continue;
            ++files;
            for (const auto &[line, call] : x_ReportCalls(ReadFile(e.path().string()))) {
                ++calls;
                for (const std::string &lit : x_Literals(call))
                    if (x_LooksLikeVariable(lit))
                        found.push_back(e.path().string() + ":" + std::to_string(line) + ": \"" + lit + "\"");
            }
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_GT(calls, 500u);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// ---------------------------------------------------------------------------
// The program's own description

namespace {

const char kRows[][20] = {"admin", "config", "logging", "security", "unknown"};
void x_NoSettings(wxlgSettingsT *out) { memset(out, 0, sizeof *out); }
int32_t x_NoLevel(int) { return 0; }
const wxlgProgramT kOther = {"Admin Server", kRows, 5, 4, x_NoSettings, x_NoLevel, nullptr, wxlgFileShared, nullptr, nullptr};

class ProgramTest : public ::testing::Test {
protected:
    // The texts are cached: a description is given before they are read.
    void SetUp() override
    {
        wxlgSetProgram(&kOther);
        wxlgLogMsgStartup(1);
    }
    void TearDown() override
    {
        wxlgSetProgram(nullptr);
        wxlgLogMsgStartup(1);
    }
};

// The server's own start, stop and release say the program's name; other
// texts that name the cache server are about the cache server and stay.
TEST_F(ProgramTest, OwnAnnouncementsSayTheProgramsName)
{
    const struct {
        int         number;
        const char *text;
    } kCases[] = {
        {9609, "Admin Server failed to start"},
        {9610, "Admin Server shutting down"},
        {9612, "Admin Server release %s, build %s"},
        {9608, "Cache Server started"},
        {9616, "Cache Server runs in routing-only mode"},
    };
    for (const auto &c : kCases) {
        char buf[WXLG_MSG_BUFSIZE];
        const int n = wxlgLogMsgText(c.number, buf, sizeof buf);
        ASSERT_GT(n, 0) << c.number;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text) << c.number;
        const wxtx t = wxlgLogMsgGet(static_cast<uint32_t>(c.number), wxlgModMain, 1, nullptr);
        EXPECT_EQ(std::string(t.ptr, t.len), std::string(c.text) + "\n") << c.number;
    }
    wxlgSetProgram(nullptr);
    wxlgLogMsgStartup(1);
    char buf[WXLG_MSG_BUFSIZE];
    const int n = wxlgLogMsgText(9610, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Cache Server shutting down");
}

// A module of the shared numbering lands in the row of its name; the two
// shared modules of one name land in the same row; a module the program's
// table lacks, or no module at all, lands in its unknown row.
TEST_F(ProgramTest, ModulesArePlacedByName)
{
    const struct {
        int module;
        int row;
    } kCases[] = {
        {wxlgModAdmin, 0},       {wxlgModConfig, 1},         {wxlgModLoggingCore, 2}, {wxlgModLogging, 2},
        {wxlgModSecurity, 3},    {wxlgModSecurity2, 3},      {wxlgModCompression, 4}, {wxlgModUnknown, 4},
        {-1, 4},                 {wxlgModCount, 4},
    };
    for (const auto &c : kCases) EXPECT_EQ(wxlgProgramModuleOf(c.module), c.row) << c.module;
    // The cache server's own numbering is no table to search by name.
    wxlgSetProgram(nullptr);
    EXPECT_EQ(wxlgProgramModuleOf(wxlgModLogging), wxlgModLogging);
    EXPECT_EQ(wxlgProgramModuleOf(wxlgModSecurity2), wxlgModSecurity2);
    EXPECT_EQ(wxlgProgramModuleOf(-1), wxlgModUnknown);
}

}  // namespace
