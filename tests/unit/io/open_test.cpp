// Opening, closing, reading and renaming files; foreign files and the
// failure records they leave.
#include "io_env.h"

#include <fcntl.h>

namespace {

TEST(FileOpen, NewFilesAre0640AndCloseOnExec)
{
    TempDir d;
    for (uint32_t extra : {0u, static_cast<uint32_t>(wxioOpenStdio)}) {
        SCOPED_TRACE(extra ? "stream" : "descriptor");
        std::string p = d.File(extra ? "s.log" : "d.log");
        wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend | extra);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(FileMode(p), 0640u);
        int fd = f->stream ? fileno(f->stream) : f->fd;
        EXPECT_GT(fd, 2);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(std::string(f->name.ptr), p);
        EXPECT_EQ(std::string(f->path.ptr), p);
        EXPECT_EQ(wxioFileClose(f, 0, nullptr, nullptr), 0);
    }
}

TEST(FileOpen, BadModesAndNames)
{
    TempDir d;
    int rc = 0;
    for (uint32_t mode : {0u, 3u, 5u, 6u, 7u}) {
        EXPECT_EQ(OpenFile(d.File("m"), wxioFtIOLog, mode, &rc), nullptr);
        EXPECT_EQ(rc, 2);
    }
    EXPECT_FALSE(FileExists(d.File("m")));
    wxioFile *f = reinterpret_cast<wxioFile *>(1);
    wxtx empty = {0, nullptr};
    EXPECT_EQ(wxioFileOpen(&empty, wxioFtIOLog, wxioOpenAppend, nullptr, nullptr, &f), 2);
    EXPECT_EQ(f, nullptr);
}

TEST(FileOpen, DescriptorOpenFailureIsReported)
{
    TempDir d;
    ClearEvents();
    std::string p = d.File("missing-dir/x.log");
    int rc = 0;
    EXPECT_EQ(OpenFile(p, wxioFtIOLog, wxioOpenAppend, &rc), nullptr);
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(HasEvent(EventText(), 13316)) << EventText();
    EXPECT_NE(EventText().find(p), std::string::npos);
}

// An existing file whose first line is not the server's is never touched:
// output goes to the dated unique name, a failure record and message 9003
// say where.
TEST(FileOpen, ForeignFileIsLeftAlone)
{
    TempDir d;
    struct Case {
        const char *what;
        const char *content;
        const char *kind;
    };
    const Case cases[] = {
        {"empty", "", "HeaderBad"},
        {"someone else's", "127.0.0.1 - - [01/Jan/2026] \"GET /\" 200\n", "HeaderBad"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearEvents();
        std::string base = "access_log" + std::to_string(i++);
        std::string p = d.File(base + ".txt");
        WriteFile(p, c.content);
        std::string stamp = StampNow();
        wxioFile *f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend);
        ASSERT_NE(f, nullptr);
        std::string unique = f->path.ptr;
        EXPECT_EQ(std::string(f->name.ptr), p) << "the object keeps the requested name";
        EXPECT_TRUE(unique == d.File(base + stamp + ".txt") || unique == d.File(base + StampNow() + ".txt"))
            << unique;
        EXPECT_EQ(f->openFlags & wxioOpenUniqueRetry, 0u);
        WriteText(f, "GET /a\n");
        wxioFileClose(f, 0, nullptr, nullptr);
        EXPECT_EQ(ReadFile(p), c.content);
        std::string written = ReadFile(unique);
        EXPECT_EQ(written.substr(0, 9), "#Remark: ");
        EXPECT_NE(written.find("\nGET /a\n"), std::string::npos);
        EXPECT_NE(FailureRecords().find("] [access log] [Open] [" + std::string(c.kind) + "] [" + p + "]\n"),
                  std::string::npos)
            << FailureRecords();
        std::string ev = EventText();
        EXPECT_TRUE(HasEvent(ev, 9003)) << ev;
        EXPECT_NE(ev.find(p), std::string::npos);
        EXPECT_NE(ev.find(unique), std::string::npos);
    }
}

TEST(FileOpen, FailureRecordLayout)
{
    TempDir d;
    std::string p = d.File("layout.log");
    WriteFile(p, "not ours\n");
    wxioFile *f = OpenFile(p, wxioFtTraceLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    wxioFileClose(f, 0, nullptr, nullptr);
    std::string rec = FailureRecords();
    EXPECT_EQ(wxioFileHeaderVerify((LogsDir() + "/mq_error_" + std::to_string(getpid()) + ".log").c_str(), nullptr, 0),
              wxioKindHeaderOk);
    EXPECT_TRUE(AnyLineGlob(rec, "[*:@@:@@ @@@@] [tracelog] [Open] [HeaderBad] [" + p + "]")) << rec;
}

// The failure-record file itself never produces records: when it is
// foreign, the records go to its unique name and nothing is said about it.
TEST(FileOpen, FailureRecordFileIsNotRecorded)
{
    TempDir d;
    std::string base = LogsDir() + "/mq_error_" + std::to_string(getpid());
    std::string records = base + ".log";
    std::string saved = ReadFile(records);
    WriteFile(records, "overwritten by someone\n");
    std::string p = d.File("third.log");
    WriteFile(p, "x\n");
    std::string s1 = StampNow();
    wxioFile *f = OpenFile(p, wxioFtCacheDump, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    wxioFileClose(f, 0, nullptr, nullptr);
    std::string s2 = StampNow();
    EXPECT_EQ(ReadFile(records), "overwritten by someone\n");
    std::string moved = ReadFile(base + s1 + ".log") + ReadFile(base + s2 + ".log");
    EXPECT_NE(moved.find("[cachedump] [Open] [HeaderBad] [" + p + "]"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("[error log]"), std::string::npos) << moved;
    WriteFile(records, saved);
}

TEST(FileOpen, SecondLineIsKept)
{
    TempDir d;
    std::string p = d.File("x.log");
    WriteFile(p, "Tavrin Marlpost access log\n#Fields: date time\n");
    wxioFile *f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend | wxioOpenKeepSecondLine);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->secondLine.ptr, nullptr);
    EXPECT_STREQ(f->secondLine.ptr, "#Fields: date time\n");
    wxioFileClose(f, 0, nullptr, nullptr);
    f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->secondLine.ptr, nullptr);
    wxioFileClose(f, 0, nullptr, nullptr);
}

int g_cbCalls = 0;
int CountingCallback(wxioFile *, void *arg)
{
    ++g_cbCalls;
    if (arg) *static_cast<int *>(arg) += 1;
    return 0;
}
int ClosingCallback(wxioFile *f, void *) { return wxioFileClose(f, 0, nullptr, nullptr); }

TEST(FileOpen, CallbacksAndKeptObjects)
{
    TempDir d;
    std::string p = d.File("cb.log");
    wxtx name = Tx(p);
    wxioFile *f = nullptr;
    int arg = 0;
    g_cbCalls = 0;
    ASSERT_EQ(wxioFileOpen(&name, wxioFtIOLog, wxioOpenAppend, CountingCallback, &arg, &f), 0);
    EXPECT_EQ(arg, 1);
    // A callback that closes the object fails the open.
    wxioFile *g = nullptr;
    EXPECT_EQ(wxioFileOpen(&name, wxioFtIOLog, wxioOpenAppend, ClosingCallback, nullptr, &g), 2);
    EXPECT_EQ(g, nullptr);

    // Close with 0x10000 keeps the object for the caller.
    EXPECT_EQ(wxioFileClose(f, wxioOpenKeepObject, CountingCallback, &arg), 0);
    EXPECT_EQ(arg, 2);
    EXPECT_FALSE(f->state & wxioStateOpen);
    EXPECT_STREQ(f->path.ptr, p.c_str());
    EXPECT_EQ(WriteText(f, "late\n"), 2) << "a closed object takes no writes";
    EXPECT_EQ(wxioFileClose(f, 0, nullptr, nullptr), 2);
    wxioFileFree(f);
}

TEST(FileOpen, ReadMode)
{
    TempDir d;
    std::string p = d.File("r.log");
    WriteFile(p, "Tavrin Marlpost header line\nfirst\nsecond\n");
    // A stream skips the header and reads line by line.
    wxioFile *f = OpenFile(p, wxioFtGeneric, wxioOpenRead | wxioOpenStdio);
    ASSERT_NE(f, nullptr);
    char buf[64];
    wxtx b = {sizeof buf, buf};
    ASSERT_EQ(wxioFileRead(f, &b), 0);
    EXPECT_EQ(std::string(buf, b.len), "first\n");
    EXPECT_EQ(f->lastCount, 6u);
    EXPECT_EQ(WriteText(f, "x"), 2) << "no writes in read mode";
    EXPECT_EQ(wxioFileFlush(f), 0);
    wxtx none = {0, nullptr};
    EXPECT_EQ(wxioFileRead(f, &none), 0);
    wxioFileClose(f, 0, nullptr, nullptr);
    // A descriptor reads what is there, up to the buffer.
    f = OpenFile(p, wxioFtGeneric, wxioOpenRead);
    ASSERT_NE(f, nullptr);
    b = {10, buf};
    ASSERT_EQ(wxioFileRead(f, &b), 0);
    EXPECT_EQ(std::string(buf, b.len), "Tavrin Mar");
    wxioFileClose(f, 0, nullptr, nullptr);
    // Buffering is refused for read-mode objects and streams.
    int rc = 0;
    EXPECT_EQ(OpenFile(p, wxioFtGeneric, wxioOpenRead | wxioOpenBuffered, &rc), nullptr);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(OpenFile(d.File("s.log"), wxioFtIOLog, wxioOpenAppend | wxioOpenStdio | wxioOpenBuffered, &rc), nullptr);
    EXPECT_EQ(rc, 2);
}

TEST(FileOpen, ExistsAndSize)
{
    TempDir d;
    std::string p = d.File("e.log");
    wxtx n = Tx(p);
    EXPECT_EQ(wxioFileExists(&n), 0);
    wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(wxioFileExists(&n), 1);
    EXPECT_EQ(wxioFileGetSize(f), static_cast<int64_t>(ReadFile(p).size()));
    wxioFileClose(f, 0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Rename

TEST(FileRename, OnlyServerFilesOntoFreeNames)
{
    TempDir d;
    ClearEvents();
    auto serverFile = [&](const std::string &name) {
        wxioFile *f = OpenFile(d.File(name), wxioFtIOLog, wxioOpenAppend);
        WriteText(f, "data\n");
        wxioFileClose(f, 0, nullptr, nullptr);
        return d.File(name);
    };
    std::string a = serverFile("a.log"), b = serverFile("b.log");
    wxtx ta = Tx(a), tb = Tx(b);

    // Onto an existing file, even one of the server's.
    EXPECT_EQ(wxioFileRename(&ta, &tb), 2);
    EXPECT_TRUE(HasEvent(EventText(), 12822));
    EXPECT_NE(EventText().find("tofile: verify failed"), std::string::npos) << EventText();
    EXPECT_NE(FailureRecords().find("[unknown] [Rename] [HeaderOk] [" + b + "]"), std::string::npos);
    EXPECT_TRUE(FileExists(a));

    // From a missing file.
    std::string missing = d.File("none.log");
    wxtx tm = Tx(missing);
    EXPECT_EQ(wxioFileRename(&tm, &tb), 2);
    EXPECT_NE(EventText().find("fromfile: no such file"), std::string::npos);

    // From a foreign file.
    std::string foreign = d.File("foreign.log");
    WriteFile(foreign, "not ours at all\n");
    wxtx tf = Tx(foreign);
    std::string target = d.File("moved.log");
    wxtx tt = Tx(target);
    EXPECT_EQ(wxioFileRename(&tf, &tt), 2);
    EXPECT_NE(EventText().find("fromfile: no privilege"), std::string::npos);
    EXPECT_NE(FailureRecords().find("[unknown] [Rename] [HeaderBad] [" + foreign + "]"), std::string::npos);
    EXPECT_FALSE(FileExists(target));

    // A server file onto a free name moves, with mode 0600.
    std::string content = ReadFile(a);
    EXPECT_EQ(wxioFileRename(&ta, &tt), 0);
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_EQ(FileMode(target), 0600u);
}

}  // namespace
