// Writing: standard error before any log is open, formatted writes, the
// truncation and overwrite checks, write buffers and the flush fiber.
#include "io_env.h"

#include <chrono>
#include <cstdarg>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>

#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

// The format attribute sits on a declaration of its own because GCC does not take it on a
// definition. It makes the compiler check the arguments from the third on against the string in
// the second.
int Printf(wxioFile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int Printf(wxioFile *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // wxioFilePrintf takes a va_list, so the variable arguments have to be collected here; its
    // return code is passed on unchanged.
    int rc = wxioFilePrintf(f, fmt, ap);
    va_end(ap);
    return rc;
}

// Runs fn in a child whose standard error is a file; returns that file.
std::string StderrOfChild(void (*fn)())
{
    TempDir d;
    std::string p = d.File("stderr");
    pid_t pid = fork();
    // The child points descriptor 2 at the file before fn runs, so whatever fn writes to standard
    // error lands there. It leaves with _exit, so that exit handlers and stdio buffers inherited
    // from the parent do not run a second time.
    if (pid == 0) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        fn();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A failed expectation in the child would not reach the parent's test result. fn therefore
    // reports by exit code, and any code but 0 fails here.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    return ReadFile(p);
}

TEST(FileWrite, InitialisedObjectWritesToStandardErrorUpTo3072Bytes)
{
    // The lambda captures nothing, as it has to convert to a plain function pointer. Each check
    // has an exit code of its own, 3 to 11, which tells which one failed.
    std::string err = StderrOfChild([] {
        wxioFile f;
        wxioFileInitialize(&f, 0);
        if (f.fd != 2 || f.type != wxioFtGeneric || f.state != 0) _exit(3);
        // The cap is looked at before a write, not within it. The first text ends at 3000, below
        // 3072, so the next 100 bytes still go out and end at 3100. From there on the size is past
        // the cap and the 'c' text is dropped.
        if (WriteText(&f, std::string(3000, 'a')) != 0) _exit(4);
        // This one crosses 3072 and is still written whole ...
        if (WriteText(&f, std::string(100, 'b')) != 0) _exit(5);
        // ... later ones are dropped, with success.
        if (WriteText(&f, std::string(10, 'c')) != 0) _exit(6);
        // Dropped bytes are not counted: the size stays at 3000 + 100.
        if (f.size != 3100) _exit(7);
        // Buffered, the same cap applies when the buffer fills.
        wxioFile g;
        wxioFileInitialize(&g, 0);
        if (wxioFileSetBuffered(&g, 0, 0, 0) != 0) _exit(8);
        // The size is put just under the cap by hand. The first full buffer is therefore still
        // written and carries the size past 3072; the second full buffer is dropped.
        g.size = 3000;
        if (WriteText(&g, std::string(g.buffer->capacity, 'd')) != 0) _exit(9);
        if (WriteText(&g, std::string(g.buffer->capacity, 'e')) != 0) _exit(10);
        // A dropped buffer is emptied all the same, otherwise it would stay full and later text
        // would have no room.
        if (g.buffer->used != 0) _exit(11);
    });
    ASSERT_GT(err.size(), 3100u);
    EXPECT_EQ(err.substr(0, 3100), std::string(3000, 'a') + std::string(100, 'b'));
    EXPECT_EQ(err.find('c'), std::string::npos);
    EXPECT_EQ(err.find('e'), std::string::npos);
    EXPECT_NE(err.find('d'), std::string::npos);
}

TEST(FileWrite, PrintfCutsAt511OnADescriptorOnly)
{
    TempDir d;
    std::string big(700, 'z');
    wxioFile *f = OpenFile(d.File("p.log"), wxioFtGeneric, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Printf(f, "%s", big.c_str()), 0);
    // 700 characters go in and 511 are written, yet the call returns 0. A caller can see the cut
    // in lastCount.
    EXPECT_EQ(f->lastCount, 511u);
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(d.File("p.log")), big.substr(0, 511));

    // A stdio stream has no such limit, so the same call writes all 700 characters.
    f = OpenFile(d.File("s.log"), wxioFtGeneric, wxioOpenAppend | wxioOpenStdio);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Printf(f, "%s", big.c_str()), 0);
    // A later write is not taken for an outside append.
    EXPECT_EQ(WriteText(f, "\n"), 0);
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(d.File("s.log")), big + "\n");
}

TEST(FileWrite, VectorWritesAllEntries)
{
    TempDir d;
    wxioFile *f = OpenFile(d.File("v.log"), wxioFtGeneric, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    // The lengths are 1, 0, 2 and 3, which makes the 6 expected below. The empty text checks that
    // an entry of length 0 in the middle does not end the write early.
    const char *parts[] = {"a", "", "bc", "def"};
    wxioVector v;
    v.count = 4;
    for (int i = 0; i < 4; ++i) {
        v.entries[i].iov_base = const_cast<char *>(parts[i]);
        v.entries[i].iov_len = strlen(parts[i]);
    }
    EXPECT_EQ(wxioFileWrite(f, &v), 0);
    EXPECT_EQ(f->lastCount, 6u);
    EXPECT_EQ(f->size, 6u);
    // A vector without entries is a success that leaves the file as it is.
    v.count = 0;
    EXPECT_EQ(wxioFileWrite(f, &v), 0);
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(d.File("v.log")), "abcdef");
}

// ---------------------------------------------------------------------------
// Outside changes

// The header written again names the moment it was written, which may be a
// later second than the first one.
static std::string WithoutOpenTime(std::string s)
{
    const size_t a = s.find(", opened ");
    // When the first marker is missing, b takes over npos from a, so the one test below covers
    // both markers. Text lacking either of them comes back unchanged; ", opened X, build Y"
    // becomes ", opened *, build Y".
    const size_t b = a == std::string::npos ? a : s.find(", build ", a);
    if (b != std::string::npos) s.replace(a, b - a, ", opened *");
    return s;
}

TEST(FileWrite, OutsideTruncationPutsTheHeaderBack)
{
    TempDir d;
    // The same steps run once on a descriptor and once on a stdio stream. The cast gives both list
    // elements one type, which the loop over a braced list needs.
    for (uint32_t extra : {0u, static_cast<uint32_t>(wxioOpenStdio)}) {
        SCOPED_TRACE(extra ? "stream" : "descriptor");
        std::string p = d.File(extra ? "ts.log" : "td.log");
        wxioFile *f = OpenFile(p, wxioFtAccessLog, wxioOpenAppend | extra);
        ASSERT_NE(f, nullptr);
        std::string header = ReadFile(p);
        ASSERT_EQ(WriteText(f, "one\n"), 0);
        // Without this flush, "one" could still sit in the stream's buffer and reach the file
        // after the truncation.
        ASSERT_EQ(wxioFileFlush(f), 0);
        ASSERT_EQ(truncate(p.c_str(), 0), 0);
        ASSERT_EQ(WriteText(f, "two\n"), 0);
        wxioFileFlush(f);
        // "one" is lost with the truncation. The next write notices the empty file, puts the
        // header back first and then adds its own text.
        EXPECT_EQ(WithoutOpenTime(ReadFile(p)), WithoutOpenTime(header + "two\n"));
        EXPECT_NE(FailureRecords().find("[access log] [Write] [Truncated] [" + p + "]"), std::string::npos);
        // A later write finds everything in order.
        ASSERT_EQ(WriteText(f, "three\n"), 0);
        wxioFileClose(f, 0, nullptr, nullptr);
        EXPECT_EQ(WithoutOpenTime(ReadFile(p)), WithoutOpenTime(header + "two\nthree\n"));
    }
}

TEST(FileWrite, OutsideShrinkReopens)
{
    TempDir d;
    std::string p = d.File("shrink.log");
    wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    std::string header = ReadFile(p);
    WriteText(f, "0123456789\n");
    // The cut leaves the header and three of the ten digits. As the header survives, it must not
    // be written again: the file goes on as "012next" right behind it.
    ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(header.size() + 3)), 0);
    ASSERT_EQ(WriteText(f, "next\n"), 0);
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(p), header + "012next\n");
    EXPECT_NE(FailureRecords().find("[i/o log] [Write] [Truncated] [" + p + "]"), std::string::npos);
}

TEST(FileWrite, OutsideAppendReopens)
{
    TempDir d;
    ClearEvents();
    std::string p = d.File("ow.log");
    wxioFile *f = OpenFile(p, wxioFtTraceLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    std::string header = ReadFile(p);
    ASSERT_EQ(WriteText(f, "mine 1\n"), 0);
    {
        // A second descriptor plays the other program. The file grows by 7 bytes that the object
        // has not counted, and the next write has to notice that.
        int fd = open(p.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(write(fd, "theirs\n", 7), 7);
        close(fd);
    }
    wxioFile *same = f;
    ASSERT_EQ(WriteText(f, "mine 2\n"), 0);
    EXPECT_EQ(f, same);
    EXPECT_TRUE(f->state & wxioStateOpen);
    // After the reopening, the object's size has to match the real file again, or the following
    // write would once more be taken for an outside change.
    EXPECT_EQ(static_cast<int64_t>(f->size), wxioFileGetSize(f));
    wxioFileClose(f, 0, nullptr, nullptr);
    // Nothing is lost on either side: the foreign line stays between the two own ones, and no
    // second header appears.
    EXPECT_EQ(ReadFile(p), header + "mine 1\ntheirs\nmine 2\n");
    EXPECT_NE(FailureRecords().find("[tracelog] [Write] [Overwritten] [" + p + "]"), std::string::npos);
}

// A file overwritten with someone else's content is left to them: the
// object moves on to the unique name.
TEST(FileWrite, ForeignOverwriteMovesToAUniqueName)
{
    TempDir d;
    ClearEvents();
    std::string p = d.File("fo.log");
    wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    WriteText(f, "mine\n");
    const std::string theirs = "a different program's file\n" + std::string(400, 'q') + "\n";
    // This replaces the whole file, header included. The 400 filler characters make it long, as a
    // file that had become shorter would count as truncated, not as overwritten.
    WriteFile(p, theirs);
    ASSERT_EQ(WriteText(f, "after\n"), 0);
    std::string unique = f->path.ptr;
    EXPECT_NE(unique, p);
    // Just the path changes; the name keeps the configured file.
    EXPECT_STREQ(f->name.ptr, p.c_str());
    ASSERT_EQ(WriteText(f, "again\n"), 0);
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFile(p), theirs);
    std::string u = ReadFile(unique);
    EXPECT_EQ(wxioFileHeaderVerify(unique.c_str(), nullptr, 0), wxioKindHeaderOk);
    // The new file has a header of its own, so the text is compared after the first line. "mine"
    // is not in it, as it went with the replaced file.
    EXPECT_EQ(u.substr(FirstLine(u).size()), "after\nagain\n");
    EXPECT_NE(FailureRecords().find("[i/o log] [Write] [Overwritten] [" + p + "]"), std::string::npos);
    // One write leaves two records: first the check before the write finds the file overwritten,
    // then the reopening finds no valid header in it.
    EXPECT_NE(FailureRecords().find("[i/o log] [Open] [HeaderBad] [" + p + "]"), std::string::npos);
    EXPECT_TRUE(HasEvent(EventText(), 9003));
}

TEST(FileWrite, NonBlockingShrinkIsNotReported)
{
    TempDir d;
    std::string p = d.File("nb.log");
    wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend | wxioOpenNonBlocking);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->state & wxioStateNonBlocking);
    EXPECT_TRUE(fcntl(f->fd, F_GETFL) & O_NONBLOCK);
    WriteText(f, "0123456789\n");
    ASSERT_EQ(truncate(p.c_str(), 5), 0);
    ASSERT_EQ(WriteText(f, "x\n"), 0);
    int fd = f->fd;
    wxioFileClose(f, 0, nullptr, nullptr);
    (void)fd;
    // Five bytes were left and "x\n" adds two. A size of 7 shows that the non-blocking object
    // neither restored the header nor moved to another file.
    EXPECT_EQ(ReadFile(p).size(), 7u);
    EXPECT_EQ(FailureRecords().find(p), std::string::npos);
}

TEST(FileWrite, EventLogTruncatedFromOutside)
{
    // The event log writes its header through the event log itself while
    // the event log is busy writing: it must neither hang nor lose the line.
    TempDir d;
    std::string p = d.File("event_log");
    wxioFile *f = OpenFile(p, wxioFtEventLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    wxioFile *saved = g_ServerDynamics.pLogFile;
    // wxlgReport_Inform writes through this global pointer, so the test file stands in for the
    // server's log. The old pointer is put back before the close, so that no later message goes to
    // a closed object.
    g_ServerDynamics.pLogFile = f;
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification);
    ASSERT_EQ(truncate(p.c_str(), 0), 0);
    wxlgReport_Inform(9730, wxlgModMain, wxlgSevDebug);
    g_ServerDynamics.pLogFile = saved;
    wxioFileClose(f, 0, nullptr, nullptr);
    std::string text = ReadFile(p);
    // The header event must come first, then 9730, which was written after the truncation. 8513
    // was written before it and must be gone.
    EXPECT_TRUE(HasEvent(FirstLine(text), 9002, "Tavrin Marlpost")) << text;
    EXPECT_TRUE(HasEvent(text, 9730)) << text;
    EXPECT_FALSE(HasEvent(text, 8513)) << text;
}

// ---------------------------------------------------------------------------
// Write buffers

TEST(FileBuffer, FillsAndWritesWholeBuffers)
{
    TempDir d;
    std::string p = d.File("b.log");
    wxioFile *f = OpenFile(p, wxioFtGeneric, wxioOpenAppend | wxioOpenBuffered);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->buffer, nullptr);
    uint32_t cap = f->buffer->capacity;
    EXPECT_EQ(cap, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 2048));
    EXPECT_EQ(f->buffer->period, 0);
    // One byte is left free. Of "bcd", the 'b' fills the buffer and sends it out, while "cd" stays
    // behind as the 2 bytes in use.
    EXPECT_EQ(WriteText(f, std::string(cap - 1, 'a')), 0);
    EXPECT_EQ(ReadFile(p).size(), 0u) << "nothing written until the buffer is full";
    EXPECT_EQ(WriteText(f, "bcd"), 0);
    EXPECT_EQ(ReadFile(p), std::string(cap - 1, 'a') + "b");
    EXPECT_EQ(f->buffer->used, 2u);
    // The size counts what has reached the file, so the two buffered bytes are not in it yet.
    EXPECT_EQ(f->size, cap);
    EXPECT_EQ(wxioFileFlush(f), 0);
    EXPECT_EQ(f->buffer->used, 0u);
    EXPECT_EQ(ReadFile(p).size(), cap + 2u);
    // A second buffer request keeps the first.
    wxioWriteBuffer *b = f->buffer;
    EXPECT_EQ(wxioFileSetBuffered(f, 100000, 0, 5), 0);
    EXPECT_EQ(f->buffer, b);
    WriteText(f, "tail");
    // Switching buffering off writes what is still held before the buffer goes: cap + 2 from
    // before plus the 4 bytes of "tail".
    EXPECT_EQ(wxioFileSetNonBuffered(f), 0);
    EXPECT_EQ(f->buffer, nullptr);
    EXPECT_EQ(ReadFile(p).size(), cap + 6u);
    wxioFileClose(f, 0, nullptr, nullptr);
}

TEST(FileBuffer, SizesAndRefusals)
{
    TempDir d;
    wxioFile *f = OpenFile(d.File("sz.log"), wxioFtGeneric, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(wxioFileSetBuffered(f, 1000, 4000, 0), 0);
    // The capacity follows from twice the third argument, 2 * 4000, when that is more than the
    // 1000 asked for.
    EXPECT_EQ(f->buffer->capacity, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 8000));
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(wxioFileSetBuffered(nullptr, 0, 0, 0), 2);
    wxioFile *s = OpenFile(d.File("st.log"), wxioFtGeneric, wxioOpenAppend | wxioOpenStdio);
    // Streams are refused with the same code 2 as a null object.
    EXPECT_EQ(wxioFileSetBuffered(s, 0, 0, 0), 2);
    wxioFileClose(s, 0, nullptr, nullptr);
}

// Drives the MainService side by hand: the statistics clock ticks 10 times
// a second, the timed-fiber check and the scheduler run between ticks.
bool RunUntil(const std::string &path, size_t size, double seconds)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        // One pass is one tick: sleep a tenth of a second, advance the clock, let the check wake
        // the fibers that are due, then run them. With the scheduler ahead of the check, a woken
        // fiber would run one tick later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        statistics_timerCount.fetch_add(1);
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
        if (ReadFile(path).size() >= size) return true;
    }
    return false;
}

TEST(FileBuffer, FlushFiberWritesWithinThePeriod)
{
    TempDir d;
    std::string p = d.File("timed.log");
    wxioFile *f = OpenFile(p, wxioFtIOLog, wxioOpenAppend);
    ASSERT_NE(f, nullptr);
    size_t header = ReadFile(p).size();
    // Asking for a buffer with a period starts the flush fiber and puts the object at the head of
    // the list that the fiber works through.
    ASSERT_EQ(wxioFileSetBuffered(f, 0, 0, 2), 0);
    EXPECT_EQ(wxioFileFlushFiberStarted.load(), 1u);
    EXPECT_EQ(wxioFileBufferList, f);
    Async_KeepGoing(nullptr);   // the fiber's first pass; it then sleeps

    ASSERT_EQ(WriteText(f, "buffered line\n"), 0);
    EXPECT_EQ(ReadFile(p).size(), header);
    // Nothing else writes the buffer: the flush fiber's period ends it.
    ASSERT_TRUE(RunUntil(p, header + 14, 30.0)) << "the flush fiber did not write the buffer";
    EXPECT_EQ(ReadFile(p).substr(header), "buffered line\n");

    // A second time, after the fiber has been sleeping.
    ASSERT_EQ(WriteText(f, "second\n"), 0);
    ASSERT_TRUE(RunUntil(p, header + 21, 4.0));

    // Closing takes the object off the list; the fiber keeps running.
    wxioFileClose(f, 0, nullptr, nullptr);
    EXPECT_EQ(wxioFileBufferList, nullptr);
    // The file ends at header + 21, so the target is out of reach and the wait must time out. Its
    // few passes run the scheduler with the object already gone.
    EXPECT_FALSE(RunUntil(p, header + 100, 0.3));
}

}  // namespace
