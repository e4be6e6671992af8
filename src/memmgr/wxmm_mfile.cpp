// The memory file: one memfd, mapped shared at a fixed range the first
// time a block is asked of it, from which large stored bodies take their
// blocks so that a send can hand their pages to the socket (sendfile)
// rather than copy them into socket buffers the kernel first allocates
// and clears.  The range is reserved whole (sparse: a page costs memory
// only once written) and carved in whole pages; a freed range has its
// pages punched out of the file before it can be carved again, so a
// socket that still holds a page keeps that page's bytes and the next
// block is written to fresh pages.
//
// The free ranges are kept in address order in a fixed table (coalesced
// with their neighbours); a range the table has no row for stays out of
// use, its pages given back all the same.  A range whose pages could not
// be punched out is never carved while they stand: it waits in a table of
// its own, tried again as blocks come and go, and joins the free ranges
// once its pages are gone (without a row it stays out of use).  One mutex
// guards the carving: blocks are taken on the MainService thread and may
// be freed on any thread that lets go of a stored body last.
//
// A set-up the system refuses (descriptors exhausted, a file-size limit)
// is reported once and tried again, at most once a second, by the next
// large block asked for; until then large bodies take ordinary blocks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "logging/wxlg.h"

#include "wxmm.h"
#include "wxmm_int.h"

std::atomic<char *> memFileBase_wxmmg{nullptr};
uint64_t            memFileLen_wxmmg = 0;
int                 memFileFd_wxmmg = -1;

namespace {

constexpr uint64_t kPage = 4096;
// The reserved length: far beyond any cache maximum, in address space only.
constexpr uint64_t kReserve = uint64_t{64} << 30;
constexpr uint32_t kFreeRows = 4096;
constexpr uint32_t kHeldRows = 256;
constexpr int64_t kRetryNs = 1000000000;

struct x_RangeT {
    uint64_t off;
    uint64_t len;
};

wxtdMutexT x_Lock;
std::once_flag x_Once;
std::atomic<int> x_On{0};   // the mapping stands
int64_t x_NextTry = 0;      // under x_Lock: no set-up before this (monotonic ns)
int x_SetUpReported = 0;    // under x_Lock
int x_HoldReported = 0;     // under x_Lock
uint64_t x_Top = 0;         // offsets from here on were never carved
x_RangeT x_Free[kFreeRows];
uint32_t x_FreeCnt = 0;
x_RangeT x_Held[kHeldRows];   // freed, their pages still in the file
uint32_t x_HeldCnt = 0;

int64_t x_NowNs(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void x_Init(void) { wxtdMutex_NewF(&x_Lock, WXMM_COMMENT); }

// The caller holds x_Lock.  0 on success, else what failed and errno.
int x_SetUp(const char **what)
{
    const int fd = memfd_create("marlpost-bodies", MFD_CLOEXEC);
    if (fd < 0) {
        *what = "memfd_create";
        return errno;
    }
    if (ftruncate(fd, static_cast<off_t>(kReserve)) != 0) {
        const int e = errno;
        close(fd);
        *what = "ftruncate";
        return e;
    }
    void *p = mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        close(fd);
        *what = "mmap";
        return e;
    }
    memFileFd_wxmmg = fd;
    memFileLen_wxmmg = kReserve;
    memFileBase_wxmmg.store(static_cast<char *>(p), std::memory_order_release);
    x_On.store(1, std::memory_order_release);
    return 0;
}

// The caller holds x_Lock.  Sets the file up unless it stands or its last
// attempt was less than a second ago; 1 when it stands.
int x_Ensure(void)
{
    if (x_On.load(std::memory_order_relaxed)) return 1;
    const int64_t now = x_NowNs();
    if (x_NextTry && now < x_NextTry) return 0;
    const char *what = "";
    const int e = x_SetUp(&what);
    if (e == 0) return 1;
    x_NextTry = now + kRetryNs;
    if (!x_SetUpReported) {
        x_SetUpReported = 1;
        char why[128];
        snprintf(why, sizeof why, "%s: %s", what, strerror(e));
        wxlgReport_Inform(12105, wxlgModMemmgr, wxlgSevWarning, why);
    }
    return 0;
}

// The pages of [off, off+len) out of the file: a socket that still holds
// one keeps its bytes, and the range's next block is written to fresh
// pages.  0, or the errno of the last way tried.
int x_Punch(uint64_t off, uint64_t len)
{
    if (fallocate(memFileFd_wxmmg, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off),
                  static_cast<off_t>(len)) == 0)
        return 0;
    char *base = memFileBase_wxmmg.load(std::memory_order_relaxed);
    if (madvise(base + off, len, MADV_REMOVE) == 0) return 0;
    return errno;
}

// Takes len bytes from the first free range that holds them, else from
// the top; UINT64_MAX when the file is full.
uint64_t x_Carve(uint64_t len)
{
    for (uint32_t i = 0; i < x_FreeCnt; ++i) {
        if (x_Free[i].len < len) continue;
        const uint64_t off = x_Free[i].off;
        x_Free[i].off += len;
        x_Free[i].len -= len;
        if (x_Free[i].len == 0) {
            memmove(&x_Free[i], &x_Free[i + 1], (x_FreeCnt - i - 1) * sizeof x_Free[0]);
            --x_FreeCnt;
        }
        return off;
    }
    if (kReserve - x_Top < len) return UINT64_MAX;
    const uint64_t off = x_Top;
    x_Top += len;
    return off;
}

// Puts [off, off+len) back among the free ranges, joined with the ranges
// it touches; a range that reaches the top lowers it.
void x_Return(uint64_t off, uint64_t len)
{
    uint32_t i = 0;
    while (i < x_FreeCnt && x_Free[i].off < off) ++i;
    const bool joinPrev = i > 0 && x_Free[i - 1].off + x_Free[i - 1].len == off;
    const bool joinNext = i < x_FreeCnt && off + len == x_Free[i].off;
    if (joinPrev && joinNext) {
        x_Free[i - 1].len += len + x_Free[i].len;
        memmove(&x_Free[i], &x_Free[i + 1], (x_FreeCnt - i - 1) * sizeof x_Free[0]);
        --x_FreeCnt;
        --i;
    } else if (joinPrev) {
        x_Free[i - 1].len += len;
        --i;
    } else if (joinNext) {
        x_Free[i].off = off;
        x_Free[i].len += len;
    } else {
        if (x_FreeCnt == kFreeRows) {
            if (off + len == x_Top) x_Top = off;
            return;
        }
        memmove(&x_Free[i + 1], &x_Free[i], (x_FreeCnt - i) * sizeof x_Free[0]);
        x_Free[i] = {off, len};
        ++x_FreeCnt;
    }
    // i is the row that holds the range now.
    if (i + 1 == x_FreeCnt && x_Free[i].off + x_Free[i].len == x_Top) {
        x_Top = x_Free[i].off;
        --x_FreeCnt;
    }
}

}  // namespace

uint32_t wxmmMemFileMinLen(void)
{
    static const uint32_t minLen = [] {
        const char *v = getenv("MARLPOST_SENDFILE_MIN");
        if (!v || !*v) return uint32_t{32768};
        char *end = nullptr;
        errno = 0;
        const unsigned long long n = strtoull(v, &end, 10);
        if (errno != 0 || *end != '\0' || n > UINT32_MAX) return uint32_t{32768};
        return static_cast<uint32_t>(n);
    }();
    return minLen;
}

namespace {
// The caller holds x_Lock.  The held ranges whose pages can be punched
// out now join the free ranges.
void x_RetryHeld(void)
{
    for (uint32_t i = 0; i < x_HeldCnt;) {
        if (x_Punch(x_Held[i].off, x_Held[i].len) != 0) {
            ++i;
            continue;
        }
        x_Return(x_Held[i].off, x_Held[i].len);
        x_Held[i] = x_Held[--x_HeldCnt];
    }
}

}  // namespace

void *wxmmiMemFileTake(uint64_t size)
{
    if (size == 0 || size % kPage != 0 || wxmmMemFileMinLen() == 0) return nullptr;
    std::call_once(x_Once, x_Init);
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    uint64_t off = UINT64_MAX;
    if (x_Ensure()) {
        if (x_HeldCnt) x_RetryHeld();
        off = x_Carve(size);
    }
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    if (off == UINT64_MAX) return nullptr;
    return memFileBase_wxmmg.load(std::memory_order_relaxed) + off;
}

void wxmmiMemFileGive(void *blk, uint64_t size)
{
    uint64_t off = 0;
    if (!wxmmMemFileOffset(blk, &off)) return;
    // The pages leave the file before the range can be carved again; a
    // page a socket still holds lives on with its bytes until it is sent.
    // Pages that could not leave keep the range out of use.
    const int e = x_Punch(off, size);
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    if (e == 0) {
        x_Return(off, size);
    } else {
        if (x_HeldCnt < kHeldRows) x_Held[x_HeldCnt++] = {off, size};
        if (!x_HoldReported) {
            x_HoldReported = 1;
            wxlgReport_Inform(12106, wxlgModMemmgr, wxlgSevWarning, strerror(e));
        }
    }
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
}

void wxmmGetMemFileState(wxmmMemFileStateT *out)
{
    *out = {};
    if (!memFileBase_wxmmg.load(std::memory_order_acquire)) return;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    uint64_t free = 0;
    for (uint32_t i = 0; i < x_FreeCnt; ++i) free += x_Free[i].len;
    out->on = static_cast<uint32_t>(x_On);
    out->reserved = kReserve;
    out->top = x_Top;
    out->inUse = x_Top - free;
    out->freeRanges = x_FreeCnt;
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
}
