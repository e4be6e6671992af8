// Hashes of QuenStr strings: the byte hash carried across the inline part
// and the overflow nodes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// Checks that the hash of a QuenStr equals Utl_Hash carried from part to part, with Expected
// working out the same value from a flat string. A Block provides the storage for the header and
// the inline text, and the fixture's context, given to QuenStr_Init, is freed after each test.
// Sizes passed to Block must fit its 256 bytes; 132 leaves 100 inline bytes and 64 leaves 32.
struct Block {
    alignas(8) char bytes[256];
    Block(wxmmCtx *ctx, uint32_t size) { QuenStr_Init(ctx, str(), size); }
    QuenStr *str() { return reinterpret_cast<QuenStr *>(bytes); }
};

// The characters run from '!' to 'z' and never include a zero byte, so the copies through c_str()
// take the full length.
std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + (i * 7) % 90));
    return s;
}

// The hash as the parts give it: inline bytes with seed 0, then each
// node's bytes seeded with the running hash.
uint64_t Expected(const std::string &t, uint32_t cap)
{
    if (t.empty()) return 0;
    size_t inl = t.size() < cap ? t.size() : cap;
    uint64_t h = Utl_Hash(static_cast<int32_t>(inl), t.data(), 0);
    // An overflow node holds 208 bytes. With 309 bytes and a capacity of 100, the parts are 100,
    // 208 and 1.
    for (size_t at = inl; at < t.size(); at += 208) {
        size_t k = t.size() - at < 208 ? t.size() - at : 208;
        h = Utl_Hash(static_cast<int32_t>(k), t.data() + at, h);
    }
    return h;
}

class QuenStrHashTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    wxmmCtx *ctx = nullptr;
};

TEST_F(QuenStrHashTest, HashFollowsTheParts)
{
    // The lengths lie on both sides of each boundary: 100 fills the inline part, and 308 also
    // fills the first node.
    const size_t lengths[] = {0, 1, 3, 4, 99, 100, 101, 308, 309, 700};
    for (size_t n : lengths) {
        Block b(ctx, 132);
        std::string t = Pattern(n);
        QuenStr_CopyFromBufferN(b.str(), t.data(), static_cast<uint32_t>(n), 0);
        EXPECT_EQ(Utl_QuenStrHash_x(b.str()), Expected(t, 100)) << n;
    }
    Block e(ctx, 132);
    EXPECT_EQ(Utl_QuenStrHash_x(e.str()), 0u);
    // Within the inline part it is the plain byte hash.
    QuenStr_CopyFromBuffer(e.str(), "abcdef");
    EXPECT_EQ(Utl_QuenStrHash_x(e.str()), Utl_Hash(6, "abcdef", 0));
}

TEST_F(QuenStrHashTest, SameTextSameHashHoweverItWasBuilt)
{
    std::string t = Pattern(640);
    Block a(ctx, 132), b(ctx, 132);
    QuenStr_CopyFromBuffer(a.str(), t.c_str());
    // Pieces of 37 bytes do not line up with the parts: the third covers bytes 74 to 110 and
    // crosses the inline end at 100.
    for (size_t at = 0; at < t.size(); at += 37) {
        std::string piece = t.substr(at, 37);
        QuenStr_CatFromBufferN(b.str(), piece.data(), static_cast<uint32_t>(piece.size()));
    }
    EXPECT_EQ(Utl_QuenStrHash_x(a.str()), Utl_QuenStrHash_x(b.str()));
    // A different capacity splits the text elsewhere.
    Block c(ctx, 64);
    QuenStr_CopyFromBuffer(c.str(), t.c_str());
    EXPECT_EQ(Utl_QuenStrHash_x(c.str()), Expected(t, 32));
}

TEST_F(QuenStrHashTest, Hash2SplitsTheHash)
{
    Block b(ctx, 132);
    std::string t = Pattern(250);
    QuenStr_CopyFromBuffer(b.str(), t.c_str());
    uint64_t h = Utl_QuenStrHash_x(b.str());
    uint64_t o1 = 0, o2 = 0;
    // The two outputs are remainders of the full hash, and the return value is its quotient by the
    // second modulus, 64.
    EXPECT_EQ(Utl_QuenStrHash2(b.str(), 1021, &o1, 64, &o2), h / 64);
    EXPECT_EQ(o1, h % 1021);
    EXPECT_EQ(o2, h % 64);
    // A modulus of 0 ends in an abort, checked in a child process.
    EXPECT_EXIT(Utl_QuenStrHash2(b.str(), 0, &o1, 64, &o2), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
