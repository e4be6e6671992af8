// The memory file: large blocks of general contexts whose pages a socket
// can be handed.  The blocks count as big blocks in the manager's figures
// and the process total; a freed range is carved again; and a page handed
// to a socket keeps the bytes it had when sent although its block was
// freed and the range written anew before the peer read it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_child.h"
#include "mm_test_util.h"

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

}  // namespace
