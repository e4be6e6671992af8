// Write buffers and the fiber that flushes buffered files periodically.
#include "wxio_int.h"

#include <cerrno>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// The fiber never sleeps longer than this (seconds).
constexpr int64_t kLongestWait = 60;

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed)); }

// The flush fiber's record.  The operation report of a log-flush fiber
// reads a pointer behind the record to the served file's record; this
// fiber serves every buffered file, so that pointer stays null.
struct x_FlushFiberBlk {
    // First member, so the Fiber pointer that x_FreeFlushFiber receives is also the address of the
    // whole record.
    Fiber fiber;
    void *served;
};

void x_FreeFlushFiber(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

// The list link lives in the write buffer, not in the file object, so this must run under
// wxioSlock while f->buffer is still set. A file that is not in the list changes nothing.
void x_Unlink(wxioFile *f)
{
    for (wxioFile **pp = &wxioFileBufferList; *pp; pp = &(*pp)->buffer->nextBuffered) {
        if (*pp == f) {
            *pp = f->buffer->nextBuffered;
            f->buffer->nextBuffered = nullptr;
            return;
        }
    }
}
}  // namespace

void wxioRescheduleFlush(wxioWriteBuffer *b)
{
    // The result is in timer ticks: at 10 ticks a second, a period of 5 set at tick 1000 falls due
    // at tick 1050.
    b->nextFlush = x_Now() + b->period * static_cast<int64_t>(statistics_timerIntervalsPerSecond);
}

// The caller holds wxioSlock and has checked that the file has no buffer yet. Only a positive
// period puts the file in wxioFileBufferList; wxioFileSetNonBuffered relies on the same test to
// unlink it.
void wxioFileMakeBuffer(wxioFile *f, uint32_t capacity, int64_t period)
{
    wxioWriteBuffer *b = static_cast<wxioWriteBuffer *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(wxioWriteBuffer), &initValZero_wxmmg, WXMM_COMMENT));
    b->bytes = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(capacity), nullptr, WXMM_COMMENT));
    b->capacity = capacity;
    b->used = 0;
    wxtdMutex_NewF(&b->mutex, WXMM_COMMENT);
    b->period = period;
    wxioRescheduleFlush(b);
    f->buffer = b;
    wxioFileFlush(f);
    if (period > 0) {
        b->nextBuffered = wxioFileBufferList;
        wxioFileBufferList = f;
        if (!wxioFileFlushFiberStarted.load()) wxioFileStartFlushFiber();
    }
}

int wxioFileSetBuffered(wxioFile *f, uint32_t size, uint32_t unit, int64_t period)
{
    if (!f || (f->openFlags & wxioOpenModeMask) == wxioOpenRead || f->stream) return 2;
    if (!(f->state & wxioStateOpen) && f->fd != File_GetStderrFD()) return 2;
    wxioEnsureStarted();
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    // An existing buffer stays as it is, with its old size and period, and the call still returns
    // 0.
    if (!f->buffer) {
        uint64_t want = 2048;
        if (size > want) want = size;
        // Doubled in 64 bits so a large unit cannot wrap; the cap below then keeps the value
        // positive as an int32_t. Size 1000 with unit 3000 asks for 6000 bytes.
        if (2ull * unit > want) want = 2ull * unit;
        if (want > 0x40000000ull) want = 0x40000000ull;
        wxioFileMakeBuffer(f, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, static_cast<int32_t>(want)), period);
    }
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    return 0;
}

int wxioFileSetNonBuffered(wxioFile *f)
{
    if (!f) return 2;
    wxioEnsureStarted();
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    wxioWriteBuffer *b = f->buffer;
    if (!b) {
        wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
        return 0;
    }
    if (b->period > 0) x_Unlink(f);
    int rc = 0;
    if ((f->state & wxioStateOpen) && (f->openFlags & wxioOpenModeMask) != wxioOpenRead) {
        if (f->stream) {
            if (fflush(f->stream) != 0) rc = 2;
        } else {
            // wxioFileFlush would take this same mutex a second time, so the bytes go out through
            // wxioWriteBufferOut. When that fails, the result is 2 and the buffer is removed all
            // the same.
            wxtdMutex_WaitForLockF(&b->mutex, WXMM_COMMENT);
            rc = wxioWriteBufferOut(f);
            wxtdMutex_UnlockF(&b->mutex, WXMM_COMMENT);
        }
    }
    f->buffer = nullptr;
    wxtdMutex_DeleteF(&b->mutex, WXMM_COMMENT);
    wxmmFreeF(b->bytes, WXMM_COMMENT);
    wxmmFreeF(b, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    return rc;
}

// ---------------------------------------------------------------------------
// The flush fiber

void wxioFileStartFlushFiber(void)
{
    x_FlushFiberBlk *blk = static_cast<x_FlushFiberBlk *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(x_FlushFiberBlk), &initValZero_wxmmg, WXMM_COMMENT));
    blk->served = nullptr;
    // Set under the wxioSlock that the caller of wxioFileMakeBuffer holds, so two files buffered
    // at the same time cannot both start a fiber.
    wxioFileFlushFiberStarted.store(1);
    Async_StartFiberWithFreeFunc(FiberTypeAccessLogFlush, wxioFileFiberFlushFunc, &blk->fiber, nullptr,
                                 x_FreeFlushFiber, nullptr);
}

int32_t wxioFileFiberFlushFunc(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT && state != ASYNC_STATE_AGAIN) {
        wxlgReport_Inform(13214, wxlgModIo, wxlgSevInternal, static_cast<int>(state));
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    const int64_t now = x_Now();
    int64_t wait = kLongestWait;
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    for (wxioFile *f = wxioFileBufferList; f; f = f->buffer->nextBuffered) {
        wxioWriteBuffer *b = f->buffer;
        // nextFlush moves on only after bytes were written, so a file with an empty buffer or a
        // failed write stays due on the following passes until a write succeeds.
        if (now >= b->nextFlush && (f->state & wxioStateOpen) &&
            (f->openFlags & wxioOpenModeMask) != wxioOpenRead) {
            // Errors stay in the object; its next write reports them.
            wxioFileFlush(f);
        }
        // The sleep is the shortest period in the list, at most 60 seconds: periods of 5 and 120
        // give 5, an empty list gives 60. A file added meanwhile is first seen on the next pass.
        if (b->period < wait) wait = b->period;
    }
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    FiberSynch_BlockTimedFiber(wait * static_cast<int64_t>(statistics_timerIntervalsPerSecond));
    return ASYNC_STATE_AGAIN;
}
