// The gather-write vector: chunks, entry numbers, changes and roll-back,
// and sending batch by batch with writev over a real socket pair.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "iov/writev.h"
#include "memmgr/wxmm.h"

namespace {

// Texts that stay alive for the vector's entries.
struct Texts {
    // The vector keeps the pointers it is given, so these strings must outlive it and the list
    // must not change once it has been filled in.
    std::vector<std::string> items;
    explicit Texts(size_t n, size_t len = 7)
    {
        // Each text starts with its own entry number and is padded to len plus 0 to 4 letters.
        // Entry 3 with the default length is "<3>" and six 'c', 9 in all. A swapped, lost or
        // wrongly measured entry therefore shows in the joined text.
        for (size_t i = 0; i < n; ++i) {
            std::string s = "<" + std::to_string(i + 1) + ">";
            while (s.size() < len + (i % 5)) s.push_back(static_cast<char>('a' + i % 26));
            items.push_back(s);
        }
    }
    std::string All() const
    {
        std::string r;
        for (const std::string &s : items) r += s;
        return r;
    }
};

void Fill(WriteV_Params *p, const Texts &t, bool doc = false)
{
    // Both calls append one entry for a text; the document variant also notes the pointer as a
    // document buffer.
    for (const std::string &s : t.items) {
        if (doc) Net_WritevParams_AddDocBuffer(s.data(), static_cast<uint32_t>(s.size()), p);
        else Net_WritevParams_AddBuffer(s.data(), static_cast<uint32_t>(s.size()), p);
    }
}

uint32_t Chunks(const WriteV_Params *p)
{
    uint32_t n = 0;
    // The first chunk is embedded in the vector and counts as well, so the result is at least 1.
    for (const WriteV_Chunk *c = &p->firstChunk; c; c = c->pNext) ++n;
    return n;
}

std::string Printed(const WriteV_Params *p)
{
    // The string is sized from nTotalLength before Print fills it, so that total must not be
    // smaller than the sum of the entries. The tests compare the total separately, because the
    // resize below would hide one that is too large.
    std::string out(p->nTotalLength, '\0');
    uint64_t n = Net_WritevParams_Print(p, out.data());
    out.resize(n);
    return out;
}

struct Vec {
    // After Init the structure holds pointers to its own embedded chunk, so a Vec must not be
    // copied or moved.
    WriteV_Params p;
    Vec() { Net_WritevParams_Init(&p); }
    // The destructor frees the extra chunks even when a failed ASSERT leaves the test early. It
    // may also follow an explicit Destroy, as DestroyFreesTheExtraChunks does.
    ~Vec() { Net_WritevParams_Destroy(&p); }
};

TEST(WriteV, InitialState)
{
    Vec v;
    EXPECT_EQ(v.p.nTotalBuffer, 0u);
    EXPECT_EQ(v.p.nTotalLength, 0u);
    EXPECT_EQ(v.p.pLastChunk, &v.p.firstChunk);
    EXPECT_EQ(v.p.pSendChunk, &v.p.firstChunk);
    // All cursors of an empty vector point into the embedded chunk, so the first entries need no
    // allocation.
    EXPECT_EQ(v.p.ioVectors, &v.p.firstChunk.iov[0]);
    EXPECT_EQ(v.p.nextIOVector, v.p.ioVectors);
    EXPECT_EQ(v.p.pCurDocBuffer, nullptr);
    // Null on an empty vector ends the usual walk before its first step.
    EXPECT_EQ(Net_WritevParams_GetFirstBuffer(&v.p), nullptr);
}

TEST(WriteV, SixtyFifthEntryOpensTheSecondChunk)
{
    Vec v;
    Texts t(65);
    // Entry numbers start at 1, so index i yields i + 1. These 64 entries just fill the embedded
    // chunk.
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(Net_WritevParams_AddBuffer(t.items[i].data(), static_cast<uint32_t>(t.items[i].size()), &v.p), i + 1);
    EXPECT_EQ(Chunks(&v.p), 1u);
    // The numbering runs on across chunks: number 65 is the first slot of the second chunk, whose
    // own count is 1.
    EXPECT_EQ(Net_WritevParams_AddBuffer(t.items[64].data(), static_cast<uint32_t>(t.items[64].size()), &v.p), 65u);
    EXPECT_EQ(Chunks(&v.p), 2u);
    EXPECT_EQ(v.p.firstChunk.pNext, v.p.pLastChunk);
    EXPECT_EQ(v.p.pLastChunk->count, 1u);
    EXPECT_EQ(Net_WritevParams_GiveBuffer(65, &v.p), t.items[64].data());
    EXPECT_EQ(Net_WritevParams_LenOfBuffer(65, &v.p), static_cast<int64_t>(t.items[64].size()));
    EXPECT_EQ(Net_WritevParams_GiveBuffer(1, &v.p), t.items[0].data());
    EXPECT_EQ(v.p.nTotalBuffer, 65u);
    EXPECT_EQ(v.p.nTotalLength, t.All().size());
}

TEST(WriteV, PrintFlattensTheEntries)
{
    Vec v;
    Net_WritevParams_AddBuffer("ab", 2, &v.p);
    Net_WritevParams_AddBuffer("cde", 3, &v.p);
    // The array is zeroed so that the string comparison finds an end after the five characters,
    // whatever Print does about a terminator.
    char out[8] = {};
    EXPECT_EQ(Net_WritevParams_Print(&v.p, out), 5u);
    EXPECT_STREQ(out, "abcde");
    Net_WritevParams_AddBuffer(nullptr, 0, &v.p);   // an empty entry is allowed
    EXPECT_EQ(Printed(&v.p), "abcde");
}

TEST(WriteV, ModifyCorrectsTheTotalLength)
{
    Vec v;
    Texts t(70);
    Fill(&v.p, t);
    uint32_t total = v.p.nTotalLength;
    Net_WritevParams_ModifyLength(66, 2, &v.p);
    // Number 66 is index 65 and lies in the second chunk. Its text has 7 bytes and is cut to 2, so
    // the total falls by 5.
    EXPECT_EQ(v.p.nTotalLength, total - t.items[65].size() + 2);
    EXPECT_EQ(Net_WritevParams_LenOfBuffer(66, &v.p), 2);
    const char *xyzw = "XYZW";
    // Pointer and length are both exchanged. Entry 3 had 9 bytes and now has 4, and the total has
    // to follow that too.
    Net_WritevParams_ModifyBuffer(3, xyzw, 4, &v.p);
    EXPECT_EQ(Net_WritevParams_GiveBuffer(3, &v.p), xyzw);
    std::string expect;
    for (size_t i = 0; i < t.items.size(); ++i) {
        if (i == 2) expect += "XYZW";
        else if (i == 65) expect += t.items[i].substr(0, 2);
        else expect += t.items[i];
    }
    EXPECT_EQ(Printed(&v.p), expect);
    EXPECT_EQ(v.p.nTotalLength, expect.size());
}

TEST(WriteV, RollBackFreesLaterChunksAndRecomputesTheLength)
{
    // The cases sit around the chunk limit of 64. Keeping 100 of 130 leaves 64 + 36 in two chunks;
    // keeping 64 leaves one full chunk and no empty second one. Keeping 0 leaves the embedded
    // chunk with count 0, and 200 is beyond the end and changes nothing.
    struct Case { uint32_t entries, keep, chunks, lastCount; } cases[] = {
        {130, 64, 1, 64}, {130, 100, 2, 36}, {130, 65, 2, 1}, {130, 0, 1, 0}, {130, 129, 3, 1},
        {130, 130, 3, 2}, {130, 200, 3, 2}, {10, 3, 1, 3},
    };
    for (const Case &c : cases) {
        Vec v;
        Texts t(c.entries);
        Fill(&v.p, t);
        uint64_t inUse = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
        Net_WritevParams_RollBackTo(c.keep, &v.p);
        uint32_t kept = c.keep < c.entries ? c.keep : c.entries;
        EXPECT_EQ(v.p.nTotalBuffer, kept) << c.keep;
        EXPECT_EQ(Chunks(&v.p), c.chunks) << c.keep;
        EXPECT_EQ(v.p.pLastChunk->count, c.lastCount) << c.keep;
        EXPECT_EQ(v.p.pLastChunk->pNext, nullptr);
        std::string expect;
        for (uint32_t i = 0; i < kept; ++i) expect += t.items[i];
        EXPECT_EQ(v.p.nTotalLength, expect.size()) << c.keep;
        EXPECT_EQ(Printed(&v.p), expect) << c.keep;
        // 130 entries need (130 + 63) / 64 = 3 chunks. Memory in use has to fall when fewer chunks
        // than that are left; otherwise nothing was freed and there is nothing to compare.
        if (c.chunks < (c.entries + 63) / 64) {
            EXPECT_LT(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), inUse);
        }
        // New entries continue the numbering after the kept ones.
        const char *n = "n";
        // After keeping exactly 64, this entry has to open a second chunk again, so it also checks
        // that the end of the list was left in good order.
        EXPECT_EQ(Net_WritevParams_AddBuffer(n, 1, &v.p), kept + 1);
        EXPECT_EQ(Net_WritevParams_GiveBuffer(kept + 1, &v.p), n);
        EXPECT_EQ(Printed(&v.p), expect + "n");
    }
}

TEST(WriteV, RollBackForgetsADroppedDocumentBuffer)
{
    Vec v;
    Texts head(3), body(4);
    Fill(&v.p, head);
    Fill(&v.p, body, true);
    // The current document buffer is the first one added, not the latest: three more have followed
    // it.
    EXPECT_EQ(v.p.pCurDocBuffer, body.items[0].data());
    Net_WritevParams_RollBackTo(3, &v.p);
    // With all document entries gone, the pointer has to be cleared; the next document buffer
    // added then becomes the current one.
    EXPECT_EQ(v.p.pCurDocBuffer, nullptr);
    Net_WritevParams_AddDocBuffer(body.items[2].data(), 3, &v.p);
    EXPECT_EQ(v.p.pCurDocBuffer, body.items[2].data());
    // Slot 3 belongs to entry 4, the first after the three head entries.
    EXPECT_EQ(v.p.firstChunk.docBuf[3], body.items[2].data());
    // A slot reused by a plain buffer carries no document buffer.
    Net_WritevParams_RollBackTo(3, &v.p);
    Net_WritevParams_AddBuffer("p", 1, &v.p);
    EXPECT_EQ(v.p.firstChunk.docBuf[3], nullptr);
}

TEST(WriteV, IteratorVisitsEveryEntryInOrder)
{
    Vec v;
    Texts t(130);
    Fill(&v.p, t);
    std::string seen;
    uint32_t n = 0;
    // 130 entries make the walk cross two chunk limits, after 64 and after 128. GetNextBuffer gets
    // nothing but the vector, so the position is kept there and a vector can serve one walk at a
    // time.
    for (struct iovec *e = Net_WritevParams_GetFirstBuffer(&v.p); e; e = Net_WritevParams_GetNextBuffer(&v.p)) {
        seen.append(static_cast<const char *>(e->iov_base), e->iov_len);
        ++n;
    }
    EXPECT_EQ(n, 130u);
    EXPECT_EQ(seen, t.All());
}

TEST(WriteV, BatchesOfSixtyFourEntries)
{
    // With 64 and 128 entries the last chunk is exactly full, and no empty batch may follow it.
    struct Case { uint32_t entries; std::vector<uint32_t> batches; } cases[] = {
        {1, {1}}, {64, {64}}, {65, {64, 1}}, {128, {64, 64}}, {130, {64, 64, 2}},
    };
    for (const Case &c : cases) {
        Vec v;
        Texts t(c.entries);
        Fill(&v.p, t);
        std::vector<uint32_t> got;
        // 9 is neither of the two values expected below, so a call that left the flag alone would
        // be noticed.
        uint32_t more = 9;
        uint64_t bytes = Net_WritevParams_SetFirstIOVector(&v.p, &more);
        std::string sent;
        // Moving on from the last batch leaves iovLength at 0, which ends the loop; bytes and more
        // are then 0 as well.
        while (v.p.iovLength) {
            got.push_back(v.p.iovLength);
            uint64_t sum = 0;
            for (uint32_t i = 0; i < v.p.iovLength; ++i) {
                sum += v.p.ioVectors[i].iov_len;
                sent.append(static_cast<const char *>(v.p.ioVectors[i].iov_base), v.p.ioVectors[i].iov_len);
            }
            EXPECT_EQ(bytes, sum);
            bool last = got.size() == c.batches.size();
            // For 130 entries the flag reads 1, 1, 0: it is already off while the last batch is
            // being handled.
            EXPECT_EQ(more, last ? 0u : 1u) << c.entries << " batch " << got.size();
            bytes = Net_WritevParams_MoveToNextIOVector(&v.p, &more);
        }
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(more, 0u);
        EXPECT_EQ(got, c.batches) << c.entries;
        EXPECT_EQ(sent, t.All());
    }
}

// Writes a whole batch, continuing after partial writes.
bool WriteAll(int fd, const struct iovec *iov, uint32_t cnt)
{
    // Partial writes change base and length of an entry, so the work is done on a copy and the
    // vector's own entries stay as they were.
    std::vector<struct iovec> rest(iov, iov + cnt);
    size_t at = 0;
    while (at < rest.size()) {
        ssize_t n = writev(fd, rest.data() + at, static_cast<int>(rest.size() - at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Entries that went out whole are skipped, then the first partial one is shortened. If 10
        // bytes of entries with 7 and 8 were sent, the first is passed with 3 left over, and the
        // second goes on from byte 3 with 5 to go.
        size_t left = static_cast<size_t>(n);
        while (at < rest.size() && left >= rest[at].iov_len) left -= rest[at++].iov_len;
        if (at < rest.size() && left) {
            rest[at].iov_base = static_cast<char *>(rest[at].iov_base) + left;
            rest[at].iov_len -= left;
        }
    }
    return true;
}

struct Received {
    int fd;
    std::string data;
    std::thread th;
    // The thread is the last member, so fd and data are ready before it starts to use them.
    explicit Received(int f) : fd(f), th([this] {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means that the sender has shut down its side; an error ends the loop as
            // well.
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
    }) {}
    std::string Wait()
    {
        // The join makes the data complete and lets it be read without a lock. It has to happen
        // once per object, as destroying a thread that is still joinable ends the program.
        th.join();
        return data;
    }
};

// Sends the vector as the front end does: a batch per writev, the sent
// chunks released as it goes.  Returns the batch sizes.
std::vector<uint32_t> Send(WriteV_Params *p, int fd, std::vector<void *> *docs = nullptr)
{
    std::vector<uint32_t> batches;
    uint32_t more = 0;
    uint64_t bytes = Net_WritevParams_SetFirstIOVector(p, &more);
    // The first batch goes out before the flag is tested, so the vector must not be empty;
    // SetFirstIOVector aborts on one that is.
    for (;;) {
        if (docs) docs->push_back(p->pCurDocBuffer);
        batches.push_back(p->iovLength);
        EXPECT_LE(p->iovLength, WriteV_ChunkEntries);
        EXPECT_TRUE(WriteAll(fd, p->ioVectors, p->iovLength));
        // The calls do not count sent bytes themselves; the sender adds each batch.
        p->nTotalSent += static_cast<uint32_t>(bytes);
        if (!more) break;
        bytes = Net_WritevParams_MoveToNextIOVector(p, &more);
        // The release comes after the move, because the chunk just written lies behind the cursor
        // only from then on.
        Net_WritevParams_RelSentBuf(p);
    }
    return batches;
}

TEST(WriteV, SixtyFiveEntriesGoOverASocketPairAsSixtyFourAndOne)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Vec v;
    Texts t(65);
    Fill(&v.p, t);
    // The reader starts before the first write. Without it, a send larger than the socket buffer
    // would block for good.
    Received rx(sv[1]);
    std::vector<uint32_t> batches = Send(&v.p, sv[0]);
    // The shutdown gives the reader its end of file; otherwise the join in Wait would never
    // return.
    shutdown(sv[0], SHUT_WR);
    std::string got = rx.Wait();
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(batches, (std::vector<uint32_t>{64, 1}));
    EXPECT_EQ(got, t.All());
    EXPECT_EQ(v.p.nTotalSent, got.size());
}

TEST(WriteV, LargeResponseSentInBatchesWithSentChunksReleased)
{
    // 300 entries of about 2 KB: more than the socket buffer, so the
    // reader runs while the batches go out.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Vec v;
    // The body texts have 2048 to 2052 bytes, about 600 KB together.
    Texts head(5), body(295, 2048);
    Fill(&v.p, head);
    Fill(&v.p, body, true);
    v.p.nHeaderBuffer = 5;
    // A response processor drops the tail and changes one header line.
    Net_WritevParams_RollBackTo(250, &v.p);
    Net_WritevParams_ModifyBuffer(2, "X-Changed: 1\r\n", 14, &v.p);
    // The expected text is taken before sending, since sending releases chunks and their entries
    // can no longer be printed.
    std::string expect = Printed(&v.p);
    EXPECT_EQ(v.p.nTotalLength, expect.size());

    uint64_t inUse = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    Received rx(sv[1]);
    std::vector<void *> docs;
    std::vector<uint32_t> batches = Send(&v.p, sv[0], &docs);
    shutdown(sv[0], SHUT_WR);
    std::string got = rx.Wait();
    close(sv[0]);
    close(sv[1]);
    // 250 kept entries are 3 * 64 + 58.
    EXPECT_EQ(batches, (std::vector<uint32_t>{64, 64, 64, 58}));
    EXPECT_EQ(got, expect);
    // The current document buffer follows the cursor: each batch starts
    // with body entry 64k - 5 + 1.
    ASSERT_EQ(docs.size(), 4u);
    EXPECT_EQ(docs[0], body.items[0].data());
    // The second batch starts at entry 65. Five of the entries before it are headers, so that is
    // body index 59.
    EXPECT_EQ(docs[1], body.items[64 - 5].data());
    EXPECT_EQ(docs[2], body.items[128 - 5].data());
    EXPECT_EQ(docs[3], body.items[192 - 5].data());
    // Only the embedded chunk and the send chunk are left.
    EXPECT_EQ(Chunks(&v.p), 2u);
    EXPECT_EQ(v.p.firstChunk.pNext, v.p.pSendChunk);
    // The two middle chunks were released and their 128 entries left the count: 250 - 128 = 122.
    EXPECT_EQ(v.p.nTotalBuffer, 64u + 58u);
    EXPECT_LT(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), inUse);
}

TEST(WriteV, DestroyFreesTheExtraChunks)
{
    uint64_t inUse = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    {
        Vec v;
        Texts t(300);
        Fill(&v.p, t);
        // Four full chunks hold 256 entries, the fifth the remaining 44.
        EXPECT_EQ(Chunks(&v.p), 5u);
        EXPECT_GT(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), inUse);
        Net_WritevParams_Destroy(&v.p);
        // Destroy leaves the vector in its empty state, which is why the destructor can run it
        // again at the end of the block.
        EXPECT_EQ(Chunks(&v.p), 1u);
        EXPECT_EQ(v.p.pLastChunk, &v.p.firstChunk);
    }
    EXPECT_EQ(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), inUse);
}

TEST(WriteVDeathTest, InternalErrors)
{
    Vec v;
    Texts t(3);
    // Each EXPECT_EXIT runs its statement in a child process, so the abort leaves this vector
    // intact for the next line. This case needs the vector still empty, hence its place before
    // Fill.
    EXPECT_EXIT(Net_WritevParams_SetFirstIOVector(&v.p, nullptr), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Net_WritevParams_AddBuffer(nullptr, 5, &v.p), testing::KilledBySignal(SIGABRT), "");
    Fill(&v.p, t);
    EXPECT_EXIT(Net_WritevParams_GiveBuffer(4, &v.p), testing::KilledBySignal(SIGABRT), "");
    // Numbers start at 1, so 0 is as invalid as 4 is with three entries.
    EXPECT_EXIT(Net_WritevParams_LenOfBuffer(0, &v.p), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Net_WritevParams_ModifyLength(4, 1, &v.p), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Net_WritevParams_ModifyBuffer(9, "x", 1, &v.p), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
