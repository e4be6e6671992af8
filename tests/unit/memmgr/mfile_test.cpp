// The memory file: large blocks of general contexts whose pages a socket
// can be handed.  The blocks count as big blocks in the manager's figures
// and the process total; a freed range is carved again; and a page handed
// to a socket keeps the bytes it had when sent although its block was
// freed and the range written anew before the peer read it, also when
// the system refuses to take those pages out of the file.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_child.h"
#include "mm_test_util.h"

// The scenario kit's event-log readers (support/proc.h, whose WaitFor
// mm_child.h has too).
bool HasEvent(const std::string &log, int number, const std::string &text);
size_t CountEvents(const std::string &log, int number);

namespace {

constexpr int32_t kLen = 100000;

// A connected pair of loopback TCP sockets; false when the machine has none.
bool TcpPair(int *a, int *b)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    if (l < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof sa;
    bool ok = bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(l, 1) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr *>(&sa), &n) == 0;
    *a = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && *a >= 0 && connect(*a, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    *b = ok ? accept(l, nullptr, nullptr) : -1;
    close(l);
    return ok && *b >= 0;
}

TEST(MemFile, LargeBlocksLieInTheFileAndCountAsBigBlocks)
{
    ASSERT_EQ(wxmmMemFileMinLen(), 32768u);
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    const wxmmFreeQueStats before = QueStats(pLgBlkFreeQue_wxmmg);
    const uint64_t total = sysAllocSize_wxmmg.load();
    char *p = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
    ASSERT_NE(p, nullptr);
    uint64_t off = 0;
    ASSERT_TRUE(wxmmMemFileOffset(p, &off));
    ASSERT_TRUE(wxmmMemFileOffset(p + kLen - 1, &off));
    // Whole pages, the block's header in the first.
    const uint64_t pages = (kLen + genCtxHdrSize_wxmmg + 4095) / 4096 * 4096;
    EXPECT_EQ(Hdr(p)->capacity + genCtxHdrSize_wxmmg, pages);
    EXPECT_EQ(Hdr(p)->length, static_cast<uint32_t>(kLen));
    const wxmmFreeQueStats taken = QueStats(pLgBlkFreeQue_wxmmg);
    EXPECT_EQ(taken.inUseCnt, before.inUseCnt + 1);
    EXPECT_EQ(taken.allocSize, before.allocSize + pages);
    EXPECT_GE(sysAllocSize_wxmmg.load(), total + pages - 65536);
    memset(p, 'x', kLen);

    // A short block, and one of a pool context, are ordinary blocks.
    void *s = wxmmMallocFileF(ctx, 1000, WXMM_COMMENT);
    EXPECT_FALSE(wxmmMemFileOffset(s, &off));
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageDocContents, 65536, nullptr, WXMM_COMMENT);
    void *q = wxmmMallocFileF(pool, 40000, WXMM_COMMENT);
    EXPECT_FALSE(wxmmMemFileOffset(q, &off));
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);

    // Freed, the range is carved again for the next block of its size.
    wxmmFreeF(p, WXMM_COMMENT);
    const wxmmFreeQueStats freed = QueStats(pLgBlkFreeQue_wxmmg);
    EXPECT_EQ(freed.inUseCnt, before.inUseCnt);
    EXPECT_EQ(freed.allocSize, before.allocSize);
    char *again = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
    EXPECT_EQ(again, p);
    // Fresh pages: the freed bytes are gone.
    EXPECT_EQ(again[kLen / 2], '\0');
    // The context's end frees its file blocks too.
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    EXPECT_EQ(QueStats(pLgBlkFreeQue_wxmmg).inUseCnt, before.inUseCnt);
}

TEST(MemFile, APageInASocketKeepsItsBytesWhenTheBlockIsFreedAndWrittenAgain)
{
    int tx = -1, rx = -1;
    if (!TcpPair(&tx, &rx)) GTEST_SKIP() << "no loopback TCP";
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    char *p = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
    uint64_t off = 0;
    ASSERT_TRUE(wxmmMemFileOffset(p, &off));
    const std::string sent(kLen, 'A');
    memcpy(p, sent.data(), kLen);
    // Into the socket by its pages; the peer has read nothing yet.
    off_t pos = static_cast<off_t>(off);
    size_t left = kLen;
    while (left > 0) {
        const ssize_t n = sendfile(tx, memFileFd_wxmmg, &pos, left);
        ASSERT_GT(n, 0);
        left -= static_cast<size_t>(n);
    }
    wxmmFreeF(p, WXMM_COMMENT);
    char *next = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
    ASSERT_EQ(next, p);
    memset(next, 'B', kLen);
    std::string got;
    char buf[16384];
    while (got.size() < sent.size()) {
        const ssize_t n = recv(rx, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, sent);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    close(tx);
    close(rx);
}

// A set-up the system refuses (here: no descriptor left for the file)
// leaves large blocks in ordinary memory; once the system allows it, a
// later large block sets the file up after all.
TEST(MemFile, ASetUpRefusedIsTriedAgain)
{
    InFreshProcess([] {
        rlimit lim{};
        CHILD_CHECK(getrlimit(RLIMIT_NOFILE, &lim) == 0);
        const rlimit low{64, lim.rlim_max < 64 ? lim.rlim_max : 64};
        CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> taken;
        for (int fd; (fd = dup(2)) >= 0;) taken.push_back(fd);
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        char *p = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
        CHILD_CHECK(p != nullptr);
        uint64_t off = 0;
        const bool firstInFile = wxmmMemFileOffset(p, &off);
        for (int fd : taken) close(fd);
        taken.clear();
        CHILD_CHECK(!firstInFile);
        wxmmFreeF(p, WXMM_COMMENT);
        for (int fd : taken) close(fd);
        // Tried again at most once a second: the bound ends a hang only.
        timespec t0{}, t{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        bool inFile = false;
        for (;;) {
            p = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
            inFile = wxmmMemFileOffset(p, &off);
            wxmmFreeF(p, WXMM_COMMENT);
            clock_gettime(CLOCK_MONOTONIC, &t);
            if (inFile || t.tv_sec - t0.tv_sec > 10) break;
            usleep(50000);
        }
        CHILD_CHECK(inFile);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    });
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// Installs a seccomp filter on this thread (and those it starts; others
// are left as they are); 0, or the errno of the refused install.
int InstallFilter(sock_filter *code, size_t n)
{
    sock_fprog prog{static_cast<unsigned short>(n), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0) return 0;
    if (errno != ENOSYS) return errno;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0) return 0;
    return errno;
}

// Makes the system refuse this thread every way of taking pages out of a
// file: fallocate fails with EOPNOTSUPP (as on a file system without
// holes) and madvise(MADV_REMOVE) with EPERM; all else is allowed.  A
// call of another architecture ends the process.
int RefusePunching()
{
    const uint32_t adviceLow = offsetof(seccomp_data, args[2]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, adviceLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MADV_REMOVE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return InstallFilter(code, sizeof code / sizeof code[0]);
}

// Whether this machine's kernel takes seccomp filters at all: a child
// installs one that allows everything.  False with the reason when not;
// a refusal of the test's own filter is then the test's failure.
bool CanRefusePunching(std::string *why)
{
    if (kAuditArch == 0) {
        *why = "no seccomp filter written for this architecture";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
        const int e = InstallFilter(allow, 1);
        _exit(e == 0 ? 0 : (e == EINVAL || e == ENOSYS) ? 2 : 3);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        *why = "the kernel has no seccomp filters";
        return false;
    }
    return true;
}

// While the child's stderr is captured, a failed check ends the capture
// first, so that its message and the lines captured reach the test's log.
#define CAPTURED_CHECK(cond)                                                   \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fputs(testing::internal::GetCapturedStderr().c_str(), stderr);     \
            CHILD_CHECK(cond);                                                 \
        }                                                                      \
    } while (0)
#define CAPTURED_CHECK_EQ(a, b)                                                \
    do {                                                                       \
        if ((a) != (b)) {                                                      \
            fputs(testing::internal::GetCapturedStderr().c_str(), stderr);     \
            CHILD_CHECK_EQ(a, b);                                              \
        }                                                                      \
    } while (0)

// A block's whole range in the file: its header's page to its last page.
struct FileRange {
    uint64_t off;
    uint64_t len;
};
FileRange RangeOf(char *p)
{
    uint64_t off = 0;
    if (!wxmmMemFileOffset(p, &off)) return {UINT64_MAX, 0};
    return {off - genCtxHdrSize_wxmmg, Hdr(p)->capacity + genCtxHdrSize_wxmmg};
}
bool Overlap(FileRange a, FileRange b) { return a.off < b.off + b.len && b.off < a.off + a.len; }

// Freed blocks whose pages the system refuses to take out of the file
// are held: no later block is carved from them while they stand, so the
// pages a socket still holds keep the bytes they were sent with, however
// many blocks come and go; the refusal is reported once; the file counts
// the held ranges in use, not free, and more of them than the held table
// has rows stay out of use too.  A thread the system lets punch (the
// refusal is the freeing thread's) takes the held ranges back with its
// next block, which gets fresh pages while the socket still sends the old.
TEST(MemFile, ABlockWhoseHoleCannotBePunchedIsNeverCarvedAgainWhileHeld)
{
    std::string why;
    if (!CanRefusePunching(&why)) GTEST_SKIP() << why;
    int tx = -1, rx = -1;
    if (!TcpPair(&tx, &rx)) GTEST_SKIP() << "no loopback TCP";
    close(tx);
    close(rx);
    InFreshProcess([] {
        int tx = -1, rx = -1;
        CHILD_CHECK(TcpPair(&tx, &rx));
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        // The file stands, and punches work, before the refusal.
        char *first = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
        const FileRange firstAt = RangeOf(first);
        CHILD_CHECK(firstAt.off != UINT64_MAX);
        wxmmFreeF(first, WXMM_COMMENT);
        const std::string sent(kLen, 'A');
        std::vector<FileRange> held;
        const auto heldLen = [&held](size_t from, size_t to) {
            uint64_t n = 0;
            for (size_t i = from; i < to && i < held.size(); ++i) n += held[i].len;
            return n;
        };

        std::thread refused([&] {
            CHILD_CHECK(RefusePunching() == 0);
            {
                // The system itself refuses: no call of ours is stood in for.
                const int fd = memfd_create("punch-probe", MFD_CLOEXEC);
                CHILD_CHECK(fd >= 0 && ftruncate(fd, 65536) == 0);
                CHILD_CHECK(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) != 0);
                CHILD_CHECK_EQ(errno, EOPNOTSUPP);
                void *m = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                CHILD_CHECK(m != MAP_FAILED);
                CHILD_CHECK(madvise(m, 4096, MADV_REMOVE) != 0);
                CHILD_CHECK_EQ(errno, EPERM);
                CHILD_CHECK(madvise(m, 4096, MADV_DONTNEED) == 0);
                munmap(m, 65536);
                close(fd);
            }

            // A block sent by its pages, the peer reading nothing yet, and
            // a second block that no socket holds.
            char *p = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
            char *p2 = static_cast<char *>(wxmmMallocFileF(ctx, 3 * kLen, WXMM_COMMENT));
            held = {RangeOf(p), RangeOf(p2)};
            CHILD_CHECK(held[0].off != UINT64_MAX && held[1].off != UINT64_MAX);
            // The first range was carved again: the punch before the refusal worked.
            CHILD_CHECK_EQ(held[0].off, firstAt.off);
            memcpy(p, sent.data(), kLen);
            memset(p2, 'a', 3 * kLen);
            off_t pos = static_cast<off_t>(held[0].off + genCtxHdrSize_wxmmg);
            size_t left = kLen;
            while (left > 0) {
                const ssize_t n = sendfile(tx, memFileFd_wxmmg, &pos, left);
                CHILD_CHECK(n > 0);
                left -= static_cast<size_t>(n);
            }
            testing::internal::CaptureStderr();
            wxmmFreeF(p, WXMM_COMMENT);
            wxmmFreeF(p2, WXMM_COMMENT);
            wxmmMemFileStateT st{};
            wxmmGetMemFileState(&st);
            CAPTURED_CHECK(st.on == 1);
            CAPTURED_CHECK_EQ(st.inUse, heldLen(0, held.size()));

            // Blocks of the same sizes and others, all written over; every
            // other one is freed after each round (and held in its turn),
            // and each take tries the held ranges anew.  The last rounds
            // free more blocks than the held table has rows, and take more
            // after (short ones, so that the test's pages stay few).
            const std::vector<int32_t> lens = {kLen, kLen, 3 * kLen, kLen, 40000, 32768, 2 * kLen, 5 * kLen, kLen, 3 * kLen};
            const std::vector<int32_t> shortLens = {32768, 40000, 32768, 32768};
            std::vector<char *> blocks;
            for (int round = 0; round < 12; ++round) {
                const int many = round < 3 ? 1 : 14;
                for (int k = 0; k < many && round < 11; ++k) {
                    for (int32_t len : round < 3 ? lens : shortLens) {
                        char *q = static_cast<char *>(wxmmMallocFileF(ctx, len, WXMM_COMMENT));
                        const FileRange at = RangeOf(q);
                        CAPTURED_CHECK(at.off != UINT64_MAX);
                        for (const FileRange &h : held) {
                            if (!Overlap(at, h)) continue;
                            fprintf(stderr, "round %d: a block of %d bytes at %llu overlaps the held range at %llu\n",
                                    round, len, static_cast<unsigned long long>(at.off),
                                    static_cast<unsigned long long>(h.off));
                            CAPTURED_CHECK(!Overlap(at, h));
                        }
                        memset(q, 'B', static_cast<size_t>(len));
                        blocks.push_back(q);
                    }
                }
                // The last round frees all that is left.
                std::vector<char *> kept;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    if (i % 2 && round < 11) {
                        kept.push_back(blocks[i]);
                        continue;
                    }
                    held.push_back(RangeOf(blocks[i]));
                    wxmmFreeF(blocks[i], WXMM_COMMENT);
                }
                blocks.swap(kept);
            }
            CAPTURED_CHECK(held.size() > 256 + 100);
            wxmmGetMemFileState(&st);
            CAPTURED_CHECK_EQ(st.inUse, heldLen(0, held.size()));
            const std::string err = testing::internal::GetCapturedStderr();
            CHILD_CHECK_EQ(CountEvents(err, 12106), 1);
            CHILD_CHECK(HasEvent(err, 12106, strerror(EPERM)));
        });
        refused.join();

        // This thread may punch: its next block takes the held ranges back
        // (those beyond the table's rows stay out of use), the lowest first,
        // on fresh pages.
        char *again = static_cast<char *>(wxmmMallocFileF(ctx, kLen, WXMM_COMMENT));
        CHILD_CHECK_EQ(RangeOf(again).off, held[0].off);
        CHILD_CHECK(std::string(again, kLen).find_first_not_of('\0') == std::string::npos);
        memset(again, 'C', kLen);
        wxmmMemFileStateT st{};
        wxmmGetMemFileState(&st);
        CHILD_CHECK_EQ(st.inUse, RangeOf(again).len + heldLen(256, held.size()));

        // The peer reads the bytes the block had when it was sent, whole.
        std::string got;
        char buf[16384];
        while (got.size() < sent.size()) {
            const ssize_t n = recv(rx, buf, sizeof buf, 0);
            CHILD_CHECK(n > 0);
            got.append(buf, static_cast<size_t>(n));
        }
        CHILD_CHECK(got.size() == sent.size());
        CHILD_CHECK(got.find_first_not_of('A') == std::string::npos);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        close(tx);
        close(rx);
    });
}

}  // namespace
