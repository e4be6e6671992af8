// Access-log line buffers: one ring per log, written to the log's file
// with non-blocking writes by the request that finds a flush due or by the
// log's flush fiber.
#include "wxlg.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"

namespace {
// A blocking write-out waits for a file that would block in steps of this
// many milliseconds, and at most kBlockingWaitLimitMs in all before it
// gives the rest up; it never spins on the thread.
constexpr int kBlockingWaitStepMs = 100;
constexpr int kBlockingWaitLimitMs = 10000;

// The most a ring may hold (the memory manager takes 31-bit lengths).
constexpr uint64_t kMaxCapacity = 0x7ff00000ull;

// The flush fiber's block; the pointer behind the fiber record is what
// the fiber report reads (the log, whose first field is its file name).
struct x_FlushFiberBlk {
    Fiber        fiber;
    LogFileInfo *log;
};


uint32_t x_Free(const wxlgLogBufT *b) { return b->capacity - wxlgBufferedBytes(b); }

int x_Fd(const wxioFile *file)
{
    if (!file || !(file->state & wxioStateOpen)) return -1;
    return file->stream ? fileno(file->stream) : file->fd;
}

void x_FlushDone(wxlgLogBufT *b)
{
    b->readPos = static_cast<uint32_t>(b->flushCursor);
    b->flushCursor = -1;
    b->flushPending = 0;
    b->flushIdle = 1;
    wxdtGetTimeVal(&b->lastFlush);
}

// One step of a flush: writes the chunk at the cursor.  1 the file would
// block, 0 the chunk failed (and is dropped), 3 the chunk was written.
int x_WriteChunk(wxlgLogBufT *b, wxioFile *file)
{
    uint32_t cur = static_cast<uint32_t>(b->flushCursor);
    uint32_t chunk = b->flushPending;
    if (cur + chunk > b->capacity) chunk = b->capacity - cur;   // up to the end of the ring
    int fd = x_Fd(file);
    int rc = 3;
    ssize_t n;
    if (fd < 0) {
        // No file to write to: the lines cannot go anywhere.
        n = static_cast<ssize_t>(chunk);
        rc = 0;
    } else {
        do {
            n = write(fd, b->data + cur, chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        if (n < 0) {
            wxlgReport_Inform(13215, wxlgModLogging, wxlgSevAlert, errno);
            n = static_cast<ssize_t>(chunk);
            rc = 0;
        } else {
            wxioFileSizeAdd(file, static_cast<uint64_t>(n));
        }
    }
    uint32_t done = static_cast<uint32_t>(n);
    b->flushCursor = (cur + done) % b->capacity;
    b->flushPending -= done;
    return rc;
}

// Waits until the descriptor takes data or the step's time has passed.
void x_WaitWritable(wxioFile *file)
{
    struct pollfd p;
    p.fd = x_Fd(file);
    p.events = POLLOUT;
    p.revents = 0;
    if (p.fd >= 0) (void)poll(&p, 1, kBlockingWaitStepMs);
}
}  // namespace

uint32_t wxlgBufferedBytes(const wxlgLogBufT *b)
{
    if (b->readPos <= b->writePos) return b->writePos - b->readPos;
    return b->capacity - (b->readPos - b->writePos);
}

void wxlgInitLogBuffer(wxlgLogBufT *b, uint32_t bufferSize, uint32_t lineSize, uint32_t flushInterval)
{
    memset(b, 0, sizeof *b);
    b->threshold = b->bufferSize = bufferSize;
    uint64_t cap = 2ull * (bufferSize > lineSize ? bufferSize : lineSize);
    if (cap > kMaxCapacity) cap = kMaxCapacity;
    if (cap < 2) cap = 2;
    b->capacity = static_cast<uint32_t>(cap);
    b->data = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(b->capacity), nullptr,
                                              WXMM_COMMENT));
    b->readPos = b->writePos = 0;
    b->flushCursor = -1;
    b->flushPending = 0;
    b->flushInterval = flushInterval;
    b->flushIdle = 1;
    wxdtGetTimeVal(&b->lastFlush);
}

void wxlgEnableBuffer(wxlgLogBufT *b) { b->threshold = b->bufferSize; }
void wxlgDisableBuffer(wxlgLogBufT *b) { b->threshold = 0; }

void writeLineToBuffer(const char *line, uint32_t len, wxlgLogBufT *b)
{
    uint32_t first = b->capacity - b->writePos;
    if (first > len) first = len;
    memcpy(b->data + b->writePos, line, first);
    if (len > first) memcpy(b->data, line + first, len - first);
    b->writePos = (b->writePos + len) % b->capacity;
}

int wxlgFlushNeeded(wxlgLogBufT *b)
{
    if (b->flushIdle == 0) return 1;
    wxdtTimeVal now;
    wxdtGetTimeVal(&now);
    if (now.sec - b->lastFlush.sec < static_cast<int64_t>(b->flushInterval) && wxlgBufferedBytes(b) < b->threshold)
        return 0;
    b->flushIdle = 0;
    Fiber *ff = b->flushFiber;
    if (ff && Async_GetCurrentFiber() != ff) {
        if (ff->bIsTimedBlocked.load()) FiberSynch_UnBlockTimedFiber(ff);
        else if (ff->bBlocked.load()) Async_Wake(ff);
        else Async_ResumeMainService();
    }
    return 1;
}

int wxlgWriteLogLine(wxlgLogBufT *b, const char *line, uint32_t len, wxioFile *file)
{
    if (len > b->capacity / 2) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtUInt, b->capacity, wxdgasrtEnd);
        return 3;
    }
    int stored = 0;
    if (len < x_Free(b)) {
        writeLineToBuffer(line, len, b);
        stored = 1;
    }
    if (!wxlgFlushNeeded(b) && stored) return 3;
    int rc = wxlgNBWriteLogBuf(b, file);
    if (stored) return 3;
    if (len < x_Free(b)) {
        writeLineToBuffer(line, len, b);
        return 3;
    }
    return rc == 3 ? 1 : rc;
}

int wxlgNBWriteLogBuf(wxlgLogBufT *b, wxioFile *file)
{
    if (b->flushCursor < 0) {
        b->flushPending = wxlgBufferedBytes(b);
        b->flushCursor = b->readPos;
        if (b->flushPending == 0) {
            x_FlushDone(b);
            return 3;
        }
    }
    int last = 3;
    while (b->flushPending > 0) {
        int rc = x_WriteChunk(b, file);
        if (rc == 1) return 1;
        last = rc;
    }
    x_FlushDone(b);
    return last;
}

int wxlgBWriteLogBuf(wxlgLogBufT *b, wxioFile *file)
{
    // Goes on until the ring is empty, so that lines stored while an
    // earlier flush was under way are written too (at close and before a
    // roll-over nothing may stay behind).  A file that would block is
    // waited for with poll(), bounded in time, never by spinning.
    int result = 3;
    int waitedMs = 0;
    for (;;) {
        int rc = wxlgNBWriteLogBuf(b, file);
        if (rc == 1) {
            if (waitedMs >= kBlockingWaitLimitMs) {
                // The file took nothing for the whole limit: give the
                // rest up rather than hold the thread for ever.
                wxlgReport_Inform(13215, wxlgModLogging, wxlgSevAlert, EAGAIN);
                b->flushCursor = -1;
                b->flushPending = 0;
                b->readPos = b->writePos;
                b->flushIdle = 1;
                wxdtGetTimeVal(&b->lastFlush);
                return 0;
            }
            x_WaitWritable(file);
            waitedMs += kBlockingWaitStepMs;
            continue;
        }
        if (rc == 0) result = 0;
        if (wxlgBufferedBytes(b) == 0) return result;
    }
}

// ---------------------------------------------------------------------------
// The flush fiber

// The block starts with the fiber record, so the fiber is the block.
void wxlgFreeFlushFiberStruct(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

int wxlgStartFlushFiber(LogFileInfo *log)
{
    x_FlushFiberBlk *blk = static_cast<x_FlushFiberBlk *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(x_FlushFiberBlk), &initValZero_wxmmg, WXMM_COMMENT));
    blk->log = log;
    log->logBuf.flushFiber = &blk->fiber;
    Async_StartFiberWithFreeFunc(FiberTypeAccessLogFlush, wxlgFlushFiberFunc, &blk->fiber, log,
                                 wxlgFreeFlushFiberStruct, log);
    return 1;
}

int32_t wxlgFlushFiberFunc(int32_t state, void **ppArg)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT && state != ASYNC_STATE_AGAIN) {
        wxlgReport_Inform(13214, wxlgModLogging, wxlgSevInternal, static_cast<int>(state));
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    LogFileInfo *log = static_cast<LogFileInfo *>(ppArg ? *ppArg : nullptr);
    if (!log) return ASYNC_STATE_DONE;
    wxlgLogBufT *b = &log->logBuf;
    if (wxlgFlushNeeded(b)) wxlgNBWriteLogBuf(b, log->file);
    int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    if (b->flushIdle == 1) {
        int64_t secs = b->flushInterval ? b->flushInterval : 1;
        FiberSynch_BlockTimedFiber(secs * tps);
    } else {
        // The file would block: try again at the next tick, not at once,
        // so the fiber does not keep the thread busy.
        FiberSynch_BlockTimedFiber(1);
    }
    return ASYNC_STATE_AGAIN;
}
