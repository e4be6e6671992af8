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
// use, its pages given back all the same.  One mutex guards the carving:
// blocks are taken on the MainService thread and may be freed on any
// thread that lets go of a stored body last.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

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

struct x_RangeT {
    uint64_t off;
    uint64_t len;
};

wxtdMutexT x_Lock;
std::once_flag x_Once;
int x_On = 0;            // the mapping stands
uint64_t x_Top = 0;      // offsets from here on were never carved
x_RangeT x_Free[kFreeRows];
uint32_t x_FreeCnt = 0;

void x_SetUp(void)
{
    wxtdMutex_NewF(&x_Lock, WXMM_COMMENT);
    if (wxmmMemFileMinLen() == 0) return;
    const int fd = memfd_create("marlpost-bodies", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, static_cast<off_t>(kReserve)) != 0) {
        close(fd);
        return;
    }
    void *p = mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return;
    }
    memFileFd_wxmmg = fd;
    memFileLen_wxmmg = kReserve;
    memFileBase_wxmmg.store(static_cast<char *>(p), std::memory_order_release);
    x_On = 1;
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

void *wxmmiMemFileTake(uint64_t size)
{
    std::call_once(x_Once, x_SetUp);
    if (!x_On || size == 0 || size % kPage != 0) return nullptr;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    const uint64_t off = x_Carve(size);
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
    (void)fallocate(memFileFd_wxmmg, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off),
                    static_cast<off_t>(size));
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    x_Return(off, size);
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
