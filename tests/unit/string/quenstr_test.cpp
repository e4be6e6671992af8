// QuenStr strings: inline part and overflow nodes, copying, appending,
// comparing and searching, checked against a plain std::string model.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {

// An owner's block with a string at its start; the bytes behind the
// record start as 'X' so that stray writes show.
struct Block {
    // Aligned because str() views these bytes as a QuenStr, which holds pointers. The array is
    // larger than any size the tests pass to QuenStr_Init, which leaves marked bytes behind the
    // record.
    alignas(8) char bytes[512];
    explicit Block(wxmmCtx *ctx, uint32_t size = 132)
    {
        // The fill has to come before QuenStr_Init, which sets up the record in these same bytes.
        memset(bytes, 'X', sizeof bytes);
        QuenStr_Init(ctx, str(), size);
    }
    QuenStr *str() { return reinterpret_cast<QuenStr *>(bytes); }
};

// Reads the string through QuenStr_ToStr, so checks made with it also cover that function.
std::string Text(const QuenStr *s)
{
    char *t = QuenStr_ToStr(s);
    // Built from the stored length, not up to the first NUL, so a wrong length shows. It must
    // happen before the block is freed.
    std::string r(t, static_cast<size_t>(QuenStr_Length(s)));
    wxmmFreeF(t, WXMM_COMMENT);
    return r;
}

// Walks the list itself and ignores the stored length, so tests can check one against the other.
uint32_t NodeCount(const QuenStr *s)
{
    uint32_t n = 0;
    for (const QuenStrNode *p = s->pOverflow; p; p = p->pNext) ++n;
    return n;
}

// Repeats a run of 26 characters: Pattern(28) ends in "ab". Starting a second piece at 'A' keeps
// it distinguishable from the first. No NUL occurs, so the result also suits the functions that
// take a C string.
std::string Pattern(size_t n, char first = 'a')
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
    return s;
}

class QuenStrTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
    // Block has no destructor, so overflow nodes that a test leaves behind are released here,
    // together with the context they came from.
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    wxmmCtx *ctx = nullptr;
};

TEST_F(QuenStrTest, InitialisedIn132ByteBlockHoldsHundredBytesInline)
{
    Block b(ctx);
    QuenStr *s = b.str();
    EXPECT_EQ(s->inlineCap, 100);
    EXPECT_EQ(QuenStr_Length(s), 0);
    EXPECT_EQ(s->pOverflow, nullptr);
    EXPECT_EQ(s->pCtx, ctx);
    EXPECT_EQ(QuenStr_InlineText(s)[0], '\0');
    // The text starts 24 bytes into the block, so with a capacity of 100 the first byte behind it
    // is bytes[124], the one the tests watch.
    EXPECT_EQ(reinterpret_cast<char *>(QuenStr_InlineText(s)) - b.bytes, 24);

    // Exactly the capacity: no node and no NUL behind the inline part.
    std::string t100 = Pattern(100);
    EXPECT_EQ(QuenStr_CopyFromBuffer(s, t100.c_str()), 100);
    EXPECT_EQ(s->pOverflow, nullptr);
    EXPECT_EQ(b.bytes[24 + 100], 'X');
    EXPECT_EQ(Text(s), t100);

    // One more byte: one node holding it and a NUL.
    std::string t101 = Pattern(101);
    // This copy replaces the 100 bytes already there; it does not append to them.
    EXPECT_EQ(QuenStr_CopyFromBufferN(s, t101.data(), 101, 0), 101);
    // An assertion that stops the test, because the next lines follow pOverflow.
    ASSERT_EQ(NodeCount(s), 1u);
    EXPECT_EQ(s->pOverflow->text[0], t101[100]);
    EXPECT_EQ(s->pOverflow->text[1], '\0');
    EXPECT_EQ(b.bytes[24 + 100], 'X');
    EXPECT_EQ(Text(s), t101);
}

TEST_F(QuenStrTest, ShortTextEndsWithNulInlineAndNeedsNoNode)
{
    Block b(ctx);
    EXPECT_EQ(QuenStr_CopyFromBuffer(b.str(), "abc"), 3);
    EXPECT_STREQ(QuenStr_InlineText(b.str()), "abc");
    EXPECT_EQ(b.str()->pOverflow, nullptr);
}

TEST_F(QuenStrTest, AppendingFillsTheLastPartThenNewNodes)
{
    Block b(ctx);
    QuenStr *s = b.str();
    std::string first = Pattern(90), more = Pattern(300, 'A');
    QuenStr_CopyFromBufferN(s, first.data(), 90, 0);
    // Ten bytes fill the inline part and the other 290 split into 208 and 82. The result is the
    // number of bytes added, not the new length of 390.
    EXPECT_EQ(QuenStr_CatFromBufferN(s, more.data(), 300), 300);
    EXPECT_EQ(QuenStr_Length(s), 390);
    ASSERT_EQ(NodeCount(s), 2u);
    const QuenStrNode *n1 = s->pOverflow, *n2 = n1->pNext;
    // Inline part filled to 100, then 208 and 82 bytes.
    EXPECT_EQ(std::string(QuenStr_InlineText(s), 100), first + more.substr(0, 10));
    EXPECT_EQ(std::string(n1->text, 208), more.substr(10, 208));
    EXPECT_EQ(std::string(n2->text, 82), more.substr(218, 82));
    EXPECT_EQ(n2->text[82], '\0');
    EXPECT_EQ(Text(s), first + more);
}

TEST_F(QuenStrTest, AppendingAtPartBoundaries)
{
    // Ends exactly at the inline part's end and at a node's end.
    struct Case { size_t start, add, nodes; } cases[] = {
        {100, 1, 1}, {100, 208, 1}, {100, 209, 2}, {308, 1, 2}, {307, 1, 1}, {99, 1, 0}, {1, 99, 0},
    };
    // With 100 bytes inline and 208 in a node, parts end at 100, 308 and 516. So 100 + 208 still
    // fits in one node, 100 + 209 needs a second, and 99 + 1 needs none.
    for (const Case &c : cases) {
        Block b(ctx);
        QuenStr *s = b.str();
        std::string a = Pattern(c.start), d = Pattern(c.add, 'A');
        QuenStr_CopyFromBufferN(s, a.data(), static_cast<uint32_t>(a.size()), 0);
        QuenStr_CatFromBufferN(s, d.data(), static_cast<uint32_t>(d.size()));
        EXPECT_EQ(NodeCount(s), c.nodes) << c.start << "+" << c.add;
        EXPECT_EQ(Text(s), a + d) << c.start << "+" << c.add;
        EXPECT_EQ(b.bytes[24 + 100], 'X');
    }
}

TEST_F(QuenStrTest, CatOnEmptyStringActsAsCopy)
{
    Block b(ctx);
    EXPECT_EQ(QuenStr_CatFromBuffer(b.str(), "hello"), 5);
    EXPECT_EQ(Text(b.str()), "hello");
    // Appending nothing returns 0 and leaves the text as it was.
    EXPECT_EQ(QuenStr_CatFromBuffer(b.str(), ""), 0);
    EXPECT_EQ(Text(b.str()), "hello");
}

TEST_F(QuenStrTest, CopyFromBufferReusesNodesAndFreesSurplusOnes)
{
    Block b(ctx);
    QuenStr *s = b.str();
    std::string big = Pattern(600), big2 = Pattern(500, 'A');
    QuenStr_CopyFromBuffer(s, big.c_str());
    // 600 bytes leave 500 beyond the inline part: 208, 208 and 84.
    ASSERT_EQ(NodeCount(s), 3u);
    const QuenStrNode *firstNode = s->pOverflow;
    QuenStr_CopyFromBuffer(s, big2.c_str());
    EXPECT_EQ(s->pOverflow, firstNode);   // reused
    // 500 bytes leave 400, which is 208 and 192, so the third node is surplus.
    EXPECT_EQ(NodeCount(s), 2u);
    EXPECT_EQ(Text(s), big2);
    QuenStr_CopyFromBuffer(s, "tiny");
    EXPECT_EQ(s->pOverflow, nullptr);
    EXPECT_EQ(Text(s), "tiny");
    EXPECT_EQ(QuenStr_CntChr(s, 'a'), 0);
}

TEST_F(QuenStrTest, ToStrOfFiveHundredBytes)
{
    Block b(ctx);
    std::string t = Pattern(500);
    QuenStr_CopyFromBuffer(b.str(), t.c_str());
    char *copy = QuenStr_ToStr(b.str());
    EXPECT_EQ(std::string(copy), t);
    EXPECT_EQ(copy[500], '\0');
    // The copy comes from the string's own context, and the caller has to free it.
    EXPECT_EQ(wxmmGetBlkCtx(copy), ctx);
    wxmmFreeF(copy, WXMM_COMMENT);
}

TEST_F(QuenStrTest, CopyToBuffer)
{
    Block b(ctx);
    std::string t20 = Pattern(20);
    QuenStr_CopyFromBuffer(b.str(), t20.c_str());
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    // Inline bytes may fill the buffer to its last byte, so the result is not always a C string
    // and the returned count must be used.
    EXPECT_EQ(QuenStr_CopyToBuffer(buf, b.str(), 10), 10);
    EXPECT_EQ(std::string(buf, 10), t20.substr(0, 10));
    EXPECT_EQ(buf[10], 'Z');   // no NUL: no room

    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(QuenStr_CopyToBuffer(buf, b.str(), sizeof buf), 20);
    EXPECT_STREQ(buf, t20.c_str());

    // Node bytes stop one byte short of the end, which takes the NUL.
    std::string t150 = Pattern(150);
    QuenStr_CopyFromBuffer(b.str(), t150.c_str());
    char big[128];
    memset(big, 'Z', sizeof big);
    // 100 inline bytes, 19 from the node and the NUL make up the 120.
    EXPECT_EQ(QuenStr_CopyToBuffer(big, b.str(), 120), 119);
    EXPECT_EQ(std::string(big, 119), t150.substr(0, 119));
    EXPECT_EQ(big[119], '\0');
    EXPECT_EQ(big[120], 'Z');
}

TEST_F(QuenStrTest, CmpBufferComparesSignedBytesThenLengths)
{
    struct Case { const char *text; const char *bytes; uint32_t count; int expect; } cases[] = {
        {"abc", "abd", 3, -1},
        {"abc", "ab", 2, 1},      // the text is longer
        {"ab", "abc", 3, -1},     // the text ends first
        {"abc", "abc", 3, 0},
        {"abd", "abc", 3, 1},
        {"\xE9", "a", 1, -1},     // 0xE9 counts as a negative byte
        {"a", "\xE9", 1, 1},
        {"", "", 0, 0},
        {"x", "", 0, 1},
    };
    for (const Case &c : cases) {
        Block b(ctx);
        QuenStr_CopyFromBuffer(b.str(), c.text);
        // The result is exactly -1, 0 or 1, whereas QuenStr_Cmp is checked only for its sign.
        EXPECT_EQ(QuenStr_CmpBuffer(b.str(), c.bytes, c.count), c.expect) << c.text << " vs " << c.bytes;
    }
    // Across the inline part and the nodes.
    Block b(ctx);
    std::string t = Pattern(400);
    QuenStr_CopyFromBuffer(b.str(), t.c_str());
    EXPECT_EQ(QuenStr_CmpBuffer(b.str(), t.data(), 400), 0);
    // All 399 bytes match, so the one extra byte in the text decides.
    EXPECT_EQ(QuenStr_CmpBuffer(b.str(), t.data(), 399), 1);
    std::string u = t;
    // Index 350 lies in the second node, which starts at 308, so the difference is found only if
    // the comparison moves on through the list.
    u[350] = static_cast<char>(u[350] + 1);
    EXPECT_EQ(QuenStr_CmpBuffer(b.str(), u.data(), 400), -1);
}

TEST_F(QuenStrTest, CntChrAndChrFromN)
{
    Block b(ctx);
    QuenStr *s = b.str();
    QuenStr_CopyFromBuffer(s, "a.b.c");
    // Positions count from 0 and the start itself is included; the dots are at 1 and 3.
    EXPECT_EQ(QuenStr_ChrFromN(s, 2, '.'), 3);
    EXPECT_EQ(QuenStr_ChrFromN(s, 0, '.'), 1);
    // Starting at the length itself is allowed and simply finds nothing.
    EXPECT_EQ(QuenStr_ChrFromN(s, 5, '.'), -1);
    EXPECT_EQ(QuenStr_ChrFromN(s, 4, '.'), -1);
    EXPECT_EQ(QuenStr_CntChr(s, '.'), 2);
    EXPECT_EQ(QuenStr_CntChr(s, 'z'), 0);

    // Positions in the nodes count on from the inline part.
    std::string t(450, 'x');
    // These positions sit on the edges of the parts: 100 and 307 are the first and last byte of
    // the first node, 308 is the first byte of the second, and 449 is the last byte of the text.
    t[5] = t[100] = t[307] = t[308] = t[449] = '/';
    QuenStr_CopyFromBuffer(s, t.c_str());
    EXPECT_EQ(QuenStr_CntChr(s, '/'), 5);
    EXPECT_EQ(QuenStr_ChrFromN(s, 6, '/'), 100);
    EXPECT_EQ(QuenStr_ChrFromN(s, 101, '/'), 307);
    EXPECT_EQ(QuenStr_ChrFromN(s, 308, '/'), 308);
    EXPECT_EQ(QuenStr_ChrFromN(s, 309, '/'), 449);
    EXPECT_EQ(QuenStr_ChrFromN(s, 450, '/'), -1);
}

TEST_F(QuenStrTest, CmpOrdersTextsAndTellsLengthsApart)
{
    struct Case { size_t la; size_t lb; int sign; } cases[] = {
        {3, 3, 0}, {3, 4, -1}, {4, 3, 1},
        {100, 150, -1},   // ends exactly at the inline part's end
        {308, 400, -1},   // ends exactly at a node's end
        {400, 308, 1},
        {500, 500, 0},
    };
    for (const Case &c : cases) {
        Block a(ctx), b(ctx);
        // Both strings are cut from the same pattern, so one is a prefix of the other and the
        // length alone decides the order.
        std::string t = Pattern(600);
        QuenStr_CopyFromBufferN(a.str(), t.data(), static_cast<uint32_t>(c.la), 0);
        QuenStr_CopyFromBufferN(b.str(), t.data(), static_cast<uint32_t>(c.lb), 0);
        int r = QuenStr_Cmp(a.str(), b.str());
        // Reduces the result to -1, 0 or 1, because only its sign is expected here.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.la << " vs " << c.lb;
    }
    Block a(ctx), b(ctx);
    std::string t = Pattern(400), u = t;
    // Index 300 falls in the first node and holds 'o' in the pattern. 'Z' is smaller, so the
    // unchanged text must compare greater.
    u[300] = 'Z';
    QuenStr_CopyFromBuffer(a.str(), t.c_str());
    QuenStr_CopyFromBuffer(b.str(), u.c_str());
    EXPECT_GT(QuenStr_Cmp(a.str(), b.str()), 0);
    EXPECT_LT(QuenStr_Cmp(b.str(), a.str()), 0);

    // Different capacities compare when neither has nodes.
    Block small(ctx, 40), big(ctx, 132);
    QuenStr_CopyFromBuffer(small.str(), "abcdefgh");
    QuenStr_CopyFromBuffer(big.str(), "abcdefghij");
    EXPECT_LT(QuenStr_Cmp(small.str(), big.str()), 0);
}

TEST_F(QuenStrTest, CatCpyAndNCpyCopyWholeTexts)
{
    Block a(ctx), b(ctx), c(ctx), d(ctx);
    std::string t = Pattern(520);
    QuenStr_CopyFromBuffer(a.str(), t.c_str());
    QuenStr_CopyFromBuffer(b.str(), "head:");
    // Returns the 520 bytes appended, not the total of 525.
    EXPECT_EQ(QuenStr_Cat(b.str(), a.str()), 520);
    EXPECT_EQ(Text(b.str()), "head:" + t);

    // The target has to be empty, as c is here; QuenStr_Cpy aborts on a string that already holds
    // text.
    EXPECT_EQ(QuenStr_Cpy(c.str(), a.str()), 520);
    EXPECT_EQ(Text(c.str()), t);
    EXPECT_EQ(NodeCount(c.str()), NodeCount(a.str()));
    // The copy has nodes of its own, so freeing or changing one string leaves the other intact.
    EXPECT_NE(c.str()->pOverflow, a.str()->pOverflow);
    EXPECT_EQ(QuenStr_Cmp(c.str(), a.str()), 0);

    EXPECT_EQ(QuenStr_NCpy(d.str(), a.str(), 250), 250);
    EXPECT_EQ(Text(d.str()), t.substr(0, 250));
    // Empties d first, since QuenStr_NCpy also aborts on a target that holds text.
    QuenStr_FreeOverflowList(d.str());
    EXPECT_EQ(QuenStr_NCpy(d.str(), a.str(), 9999), 520);   // at most the source's length
    EXPECT_EQ(Text(d.str()), t);

    // A string appended to itself doubles once.
    QuenStr_FreeOverflowList(d.str());
    QuenStr_CopyFromBuffer(d.str(), t.substr(0, 150).c_str());
    // Source and target share one list that grows during the call, so the amount to copy has to be
    // the length at the start: 150 bytes become 300.
    QuenStr_Cat(d.str(), d.str());
    EXPECT_EQ(Text(d.str()), t.substr(0, 150) + t.substr(0, 150));
}

TEST_F(QuenStrTest, FreeOverflowListAndFree)
{
    Block b(ctx);
    std::string t = Pattern(700);
    QuenStr_CopyFromBuffer(b.str(), t.c_str());
    // The in-use size of the context shows whether the nodes really went back, which the string's
    // own fields could not prove.
    uint64_t before = wxmmGetCtxInUseSize(ctx);
    QuenStr_FreeOverflowList(b.str());
    EXPECT_LT(wxmmGetCtxInUseSize(ctx), before);
    EXPECT_EQ(QuenStr_Length(b.str()), 0);
    EXPECT_EQ(b.str()->pOverflow, nullptr);
    EXPECT_EQ(QuenStr_InlineText(b.str())[0], '\0');

    // A string in a block of the memory manager frees itself and its nodes.
    uint64_t empty = wxmmGetCtxInUseSize(ctx);
    QuenStr *s = static_cast<QuenStr *>(wxmmMallocF(ctx, 132, nullptr, WXMM_COMMENT));
    QuenStr_Init(ctx, s, 132);
    QuenStr_CopyFromBuffer(s, t.c_str());
    // This releases the record along with its nodes, so s must not be used afterwards. It suits
    // only strings allocated from the memory manager; for those in a Block,
    // QuenStr_FreeOverflowList is the call to use.
    QuenStr_Free(s);
    EXPECT_EQ(wxmmGetCtxInUseSize(ctx), empty);
}

TEST_F(QuenStrTest, NodesComeFromOneSizeClass)
{
    // A node and the general block header fill a 256-byte class exactly.
    EXPECT_EQ(wxmmGetOptimalAllocSizeF(ctx, sizeof(QuenStrNode)), 256u - genCtxHdrSize_wxmmg);
}

TEST_F(QuenStrTest, RandomEditsMatchAPlainStringModel)
{
    // The fixed seed lets a failing round come back when the same build runs again.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Sizes run from 32 to 171, so the boundary between inline part and nodes moves from round
        // to round.
        Block b(ctx, 32 + rng() % 140);
        QuenStr *s = b.str();
        std::string model;
        for (int step = 0; step < 12; ++step) {
            // Pieces are 0 to 299 bytes long, so empty copies and appends occur too.
            std::string piece = Pattern(rng() % 300, static_cast<char>('a' + rng() % 3));
            switch (rng() % 3) {
            case 0: QuenStr_CopyFromBuffer(s, piece.c_str()); model = piece; break;
            case 1: QuenStr_CopyFromBufferN(s, piece.data(), static_cast<uint32_t>(piece.size()), 0); model = piece; break;
            default: QuenStr_CatFromBufferN(s, piece.data(), static_cast<uint32_t>(piece.size())); model += piece; break;
            }
            // Stops at the first mismatch, as later steps would only build on a string that is
            // already wrong.
            ASSERT_EQ(Text(s), model);
            ASSERT_EQ(QuenStr_CmpBuffer(s, model.data(), static_cast<uint32_t>(model.size())), 0);
            int32_t cnt = 0;
            for (char ch : model) cnt += ch == 'c';
            ASSERT_EQ(QuenStr_CntChr(s, 'c'), cnt);
            // The empty model is handled apart because a remainder by zero is undefined.
            int32_t from = model.empty() ? 0 : static_cast<int32_t>(rng() % model.size());
            size_t pos = model.find('e', static_cast<size_t>(from));
            ASSERT_EQ(QuenStr_ChrFromN(s, from, 'e'), pos == std::string::npos ? -1 : static_cast<int32_t>(pos));
            // The list ends with the part that holds the last byte.
            uint32_t cap = static_cast<uint32_t>(s->inlineCap);
            // Rounds up to whole nodes: with a capacity of 100, 308 bytes give (208 + 207) / 208 =
            // 1 and 309 give 2. The size is compared first because the unsigned subtraction would
            // wrap for shorter texts.
            uint32_t need = model.size() > cap ? static_cast<uint32_t>((model.size() - cap + 207) / 208) : 0;
            ASSERT_EQ(NodeCount(s), need);
        }
    }
}

using QuenStrDeathTest = QuenStrTest;

TEST_F(QuenStrDeathTest, InternalErrors)
{
    Block a(ctx), b(ctx), small(ctx, 40);
    QuenStr_CopyFromBuffer(a.str(), "source");
    QuenStr_CopyFromBuffer(b.str(), "already here");
    // EXPECT_EXIT runs its statement in a child process, so the abort leaves the strings in this
    // process unchanged for the lines that follow.
    EXPECT_EXIT(QuenStr_Cpy(b.str(), a.str()), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(QuenStr_NCpy(b.str(), a.str(), 2), testing::KilledBySignal(SIGABRT), "");
    // A last argument of 1 is refused even though the text itself is valid.
    EXPECT_EXIT(QuenStr_CopyFromBufferN(a.str(), "x", 1, 1), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(QuenStr_CmpBuffer(nullptr, "x", 1), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(QuenStr_CmpBuffer(a.str(), nullptr, 1), testing::KilledBySignal(SIGABRT), "");
    // Differing capacities with nodes.
    std::string t = Pattern(300);
    QuenStr_CopyFromBuffer(a.str(), t.c_str());
    // small is still empty, so the abort comes from the differing capacities and not from the rule
    // about filled targets.
    EXPECT_EXIT(QuenStr_Cpy(small.str(), a.str()), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(QuenStr_Cmp(small.str(), a.str()), testing::KilledBySignal(SIGABRT), "");
    // A length that promises a node the list does not have.
    QuenStr_CopyFromBuffer(b.str(), Pattern(100).c_str());
    // The 100 bytes fill the inline part and need no node, so a length of 150 claims 50 bytes that
    // the empty list cannot supply. Both appending and counting must notice this and not follow a
    // null pointer.
    b.str()->length = 150;
    EXPECT_EXIT(QuenStr_CatFromBuffer(b.str(), "more"), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(QuenStr_CntChr(b.str(), 'x'), testing::KilledBySignal(SIGABRT), "");
    // Makes the length agree with the list again before the test ends.
    b.str()->length = 100;
}

}  // namespace
