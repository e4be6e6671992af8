// Header lines: the check of an existing file, the line of each file type,
// and dated unique names.
#include "io_env.h"

#include <csignal>
#include <cstring>
#include <ctime>

#include "statistics/wxsm.h"

namespace {

TEST(HeaderVerify, Kinds)
{
    TempDir d;
    const std::string longFront(400, 'x');
    struct Case {
        const char *what;
        std::string content;   // written unless "-"
        uint32_t kind;
    };
    const Case cases[] = {
        {"no file", "-", wxioKindNoFile},
        {"empty file", "", wxioKindHeaderBad},
        {"product name in a 15-byte line", "Tavrin Marlpost", wxioKindHeaderBad},
        {"product name and newline: 16 bytes", "Tavrin Marlpost\n", wxioKindHeaderOk},
        {"short line without the name", "#Remark: hello\n", wxioKindHeaderBad},
        {"name deep in a long first line", longFront + " Tavrin Marlpost x\n", wxioKindHeaderOk},
        {"name only after byte 511", std::string(600, 'y') + "Tavrin Marlpost\n", wxioKindHeaderBad},
        {"name only on the second line", "some other product's log\nTavrin Marlpost\n", wxioKindHeaderBad},
        {"foreign first line", "<?xml version=\"1.0\"?>\n", wxioKindHeaderBad},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = d.File("f" + std::to_string(i++));
        if (c.content != "-") WriteFile(p, c.content);
        EXPECT_EQ(wxioFileHeaderVerify(p.c_str(), nullptr, 0), c.kind);
    }
    // A path through a plain file cannot be opened for a reason other than
    // absence: no privileges.
    WriteFile(d.File("plain"), "x\n");
    EXPECT_EQ(wxioFileHeaderVerify(d.File("plain/inner").c_str(), nullptr, 0), wxioKindNoPrivs);
    // The second line comes along when asked for.
    WriteFile(d.File("two"), "Tavrin Marlpost header\n#Fields: a b c\nrest\n");
    char second[512];
    EXPECT_EQ(wxioFileHeaderVerify(d.File("two").c_str(), second, sizeof second), wxioKindHeaderOk);
    EXPECT_STREQ(second, "#Fields: a b c\n");
}

TEST(HeaderLine, EachTypeWritesItsLine)
{
    TempDir d;
    struct Case {
        uint32_t    type;
        const char *pattern;   // the whole file after the open
    };
    const Case cases[] = {
        {wxioFtAccessLog, "#Remark: Tavrin Marlpost, opened * @@@@, build Marlpost *\n"},
        {wxioFtIOLog, "Tavrin Marlpost, opened * @@@@, build *\n"},
        {wxioFtTraceDump, "<TraceDump Header=\"Tavrin Marlpost, opened * @@@@, build *\"\n"},
        {wxioFtTraceLog, "[@@:@@:@@.@@@@@@] Tavrin Marlpost, opened *\n"},
        {wxioFtCacheDump, "Tavrin Marlpost, opened *\n"},
        {wxioFtFailure, "Tavrin Marlpost, opened *\n"},
        {wxioFtMonitorDebug, "Tavrin Marlpost, opened *\n"},
        {wxioFtGeneric, ""},
        {wxioFtEventLog, "[*] [notification 09002] Tavrin Marlpost, opened *\n"},
    };
    ClearEvents();
    for (const Case &c : cases) {
        SCOPED_TRACE(wxioFileTypeName(c.type));
        std::string p = d.File(std::string("t") + std::to_string(c.type));
        wxioFile *f = OpenFile(p, c.type, wxioOpenAppend);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->state & wxioStateCreated);
        EXPECT_EQ(f->size, ReadFile(p).size());
        EXPECT_EQ(wxioFileClose(f, 0, nullptr, nullptr), 0);
        std::string text = ReadFile(p);
        EXPECT_TRUE(Glob(text, c.pattern)) << text;
        // The header of a server's file is recognised as such (the
        // generic type has none).
        if (c.type != wxioFtGeneric) {
            EXPECT_EQ(wxioFileHeaderVerify(p.c_str(), nullptr, 0), wxioKindHeaderOk);
        }
    }
    // The event log's header went into its own file, not to the event log.
    EXPECT_FALSE(HasEvent(EventText(), 9002)) << EventText();
}

TEST(HeaderLine, UnknownTypeIsAnInternalError)
{
    TempDir d;
    std::string p = d.File("odd");
    EXPECT_EXIT(OpenFile(p, 12, wxioOpenAppend), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(HeaderLine, ExistingServerFile)
{
    TempDir d;
    std::string p = d.File("access.log");
    wxioFile *f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    WriteText(f, "line 1\n");
    wxioFileClose(f, 0, nullptr, nullptr);
    std::string before = ReadFile(p);

    // Append continues the file without a second header.
    f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->state & wxioStateCreated);
    EXPECT_EQ(f->size, before.size());
    WriteText(f, "line 2\n");
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(p), before + "line 2\n");

    // Truncate starts over with a fresh header.
    f = OpenFile(p, wxioFtAccessLog, wxioOpenTruncate);
    ASSERT_NE(f, nullptr);
    wxioFileClose(f, 0, nullptr, nullptr);
    // The new header names its own time, which may be a second later.
    auto digitless = [](std::string t) {
        for (char &c : t)
            if (c >= '0' && c <= '9') c = '0';
        return t;
    };
    EXPECT_EQ(digitless(ReadFile(p)), digitless(FirstLine(before)));
}

// ---------------------------------------------------------------------------
// Unique names

std::string Unique(const std::string &name, uint32_t size = 512)
{
    char buf[600];
    wxtx out = {size, buf};
    wxtx in = Tx(name);
    if (!wxioFileUniqueFileName(&in, &out)) return "<none>";
    return std::string(buf, out.len);
}

TEST(UniqueName, SuffixAndBase)
{
    struct Case {
        const char *name, *before, *after;
    };
    const Case cases[] = {
        {"/var/log/access_log.txt", "/var/log/access_log", ".txt"},
        {"/opt/a.b/logs/event_log", "/opt/a.b/logs/event_log", ""},
        {"logs/", "logs/file", ""},
        {"", "file", ""},
        {"trace-", "trace-file", ""},
        {" spaced.log", " spacedfile", ".log"},
        {"/x/archive.tar.gz", "/x/archive", ".tar.gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s1 = StampNow();
        std::string got = Unique(c.name);
        std::string s2 = StampNow();
        EXPECT_TRUE(got == c.before + s1 + c.after || got == c.before + s2 + c.after) << got;
    }
}

TEST(UniqueName, TakenMinutesAreSkipped)
{
    TempDir d;
    // A fixed statistics clock: 2026-03-04 10:50 GMT.
    static wxsmRootBlkT root;
    memset(&root, 0, sizeof root);
    root.tmNow.tm_year = 126;
    root.tmNow.tm_mon = 2;
    root.tmNow.tm_mday = 4;
    root.tmNow.tm_hour = 10;
    root.tmNow.tm_min = 50;
    root.tNow = time(nullptr);
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    wxsmRootBlk_p.store(&root);
    for (int m = 50; m <= 53; ++m) WriteFile(d.File("a-2026030410" + std::to_string(m) + ".log"), "x");
    EXPECT_EQ(Unique(d.File("a.log")), d.File("a-202603041054.log"));

    root.tmNow.tm_min = 59;
    WriteFile(d.File("b-202603041059"), "x");
    EXPECT_EQ(Unique(d.File("b")), d.File("b-202603041060"));

    // After 100 taken names there is none.
    root.tmNow.tm_min = 0;
    for (int m = 0; m < 100; ++m) {
        char n[64];
        snprintf(n, sizeof n, "c-20260304%02d%02d", 10, m);
        WriteFile(d.File(n), "x");
    }
    EXPECT_EQ(Unique(d.File("c")), "<none>");
    wxsmRootBlk_p.store(nullptr);
}

TEST(UniqueName, LongNamesStayInTheBuffer)
{
    std::string name = "/" + std::string(100, 'n') + ".log";
    std::string got = Unique(name, 64);
    EXPECT_LT(got.size(), 64u);
    EXPECT_EQ(got.substr(0, 20), name.substr(0, 20));
}

}  // namespace
