// The document memory context: size classes, big blocks and their reuse,
// the 64 MiB purge, block sizes, strings (packed, incremental, SAX), raises
// for misuse and exhaustion, reports, and bulk release of a document's
// nodes, lists and strings.
#include "vektest.h"

#include <vector>

namespace {

// An element of one byte makes the count passed to the allocator equal to the bytes asked for; the
// zero-size type below it exists to provoke a raise.
const VezMemType kByte = {"test_bytes", 1};
const VezMemType kZero = {"test_zero", 0};

// Gives each test a toolkit context on a counting allocator and a document memory context made
// from it. A test may leave its blocks in use: terminating the memory context has to hand them all
// back, so the block count checked at the end doubles as a leak test.
struct MemFixture : ::testing::Test {
    CountingAlloc a;
    XmlCtx *x = nullptr;
    VezMemCtx *m = nullptr;
    void SetUp() override
    {
        x = MakeCtx("UTF8", &a);
        ASSERT_NE(x, nullptr);
        m = VezMemInit(x, nullptr, 0, 0);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        // The memory context goes first because it was made from the toolkit context, which must
        // still exist at that moment.
        if (m) VezMemTerm(m);
        VekDestroy(x);
        EXPECT_EQ(a.blocks, 0);
    }
    // Reads the header that sits directly in front of a block from VezMemAlloc. The value is the
    // rounded size, not the size asked for. Packed strings follow each other without such a
    // header, so it must not be used on them.
    size_t Size(void *p) { return reinterpret_cast<VezMemBlk *>(static_cast<uint8_t *>(p) - sizeof(VezMemBlk))->size; }
};

// Runs f under an exception frame of the toolkit context; returns the
// number raised, 0 when f returned.
template <class F>
uint32_t Raised(XmlCtx *x, F f)
{
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    // Arming yields 0 the first time; a raise inside f comes back here with a nonzero value. The
    // frame is taken off on both paths, because it is a local and must not stay linked after the
    // return.
    if (PDEH_ARM(frame) != 0) {
        pdehptrf(&x->exc, &frame);
        return x->lastError;
    }
    f();
    pdehptrf(&x->exc, &frame);
    return 0;
}

}  // namespace

TEST_F(MemFixture, SizeClassesAndReuse)
{
    void *p = VezMemAlloc(m, &kByte, 17, 0);
    EXPECT_EQ(Size(p), 32u);
    VezMemFree(m, p);
    // 20 bytes round up to 32 just as 17 did, so the block freed above serves the request.
    EXPECT_EQ(VezMemAlloc(m, &kByte, 20, 0), p);
    struct Row { size_t bytes; size_t cls; };
    // Classes double from 16 to 256. 257 lies past the last one and is rounded up to a multiple of
    // 8, giving 264 instead of 512.
    for (Row r : {Row{1, 16}, Row{16, 16}, Row{17, 32}, Row{64, 64}, Row{65, 128}, Row{200, 256}, Row{256, 256},
                  Row{257, 264}}) {
        void *q = VezMemAlloc(m, &kByte, r.bytes, 1);
        EXPECT_EQ(Size(q), r.cls) << r.bytes;
        // The last argument asks for cleared memory, and the whole class is cleared: for a request
        // of 1 byte, byte 15 is checked.
        EXPECT_EQ(static_cast<uint8_t *>(q)[r.cls - 1], 0);
    }
    // The block freed longest ago is taken first.
    void *b1 = VezMemAlloc(m, &kByte, 40, 0), *b2 = VezMemAlloc(m, &kByte, 40, 0);
    // Both blocks are of class 64. Freeing b1 before b2 tells the two orders apart, since a
    // last-in, first-out list would return b2 below.
    VezMemFree(m, b1);
    VezMemFree(m, b2);
    EXPECT_EQ(VezMemAlloc(m, &kByte, 40, 0), b1);
    // A missing context, a missing type and a count of zero give null quietly, unlike a type of
    // size zero, which is raised.
    EXPECT_EQ(VezMemAlloc(nullptr, &kByte, 4, 0), nullptr);
    EXPECT_EQ(VezMemAlloc(m, nullptr, 4, 0), nullptr);
    EXPECT_EQ(VezMemAlloc(m, &kByte, 0, 0), nullptr);
}

TEST_F(MemFixture, BigBlocksTakeTheLeastWasteWithinAFifth)
{
    void *b1200 = VezMemAlloc(m, &kByte, 1200, 0), *b1304 = VezMemAlloc(m, &kByte, 1304, 0);
    // The smaller block is freed last, so a list that put the newest block in front would fail the
    // order check. The total counts usable bytes without headers: 1200 + 1304 = 2504.
    VezMemFree(m, b1304);
    VezMemFree(m, b1200);
    EXPECT_EQ(m->bigFreeTotal, 2504u);
    // Descending order of size.
    EXPECT_EQ(m->bigFree.first, reinterpret_cast<uint8_t *>(b1304) - sizeof(VezMemBlk));
    // The limit is a fifth of the free block: 1200 / 5 = 240 admits a loss of 200, while 1304 / 5
    // = 260 refuses a loss of 304 and makes the next request take fresh memory.
    EXPECT_EQ(VezMemAlloc(m, &kByte, 1000, 0), b1200);   // waste 200 <= 240
    void *n = VezMemAlloc(m, &kByte, 1000, 0);           // 1304: waste 304 > 260
    EXPECT_NE(n, b1304);
    EXPECT_EQ(VezMemAlloc(m, &kByte, 1304, 0), b1304);   // exact fit
    EXPECT_EQ(m->bigFreeTotal, 0u);
    // Realloc within the usable size keeps the block.
    void *r = VezMemAlloc(m, &kByte, 500, 0);
    EXPECT_EQ(VezMemRealloc(m, r, &kByte, 400), r);
    // The 500 bytes were rounded up to 504, and shrinking to 400 did not lower that, so 504 still
    // fits in place.
    EXPECT_EQ(VezMemRealloc(m, r, &kByte, 504), r);
    // Filling up to the last usable byte makes the move to 4000 prove that it copies all 504
    // bytes.
    memset(r, 'q', 504);
    void *g = VezMemRealloc(m, r, &kByte, 4000);
    EXPECT_NE(g, r);
    EXPECT_EQ(static_cast<uint8_t *>(g)[503], 'q');
}

TEST_F(MemFixture, LargeFreeBlocksGoBackWhenNoneFits)
{
    std::vector<void *> blocks;
    // 17 blocks of 4 MiB make 68 MiB, which is past the threshold of 64 MiB (0x4000000). Freeing
    // alone gives nothing back, as the total checked below shows.
    for (int i = 0; i < 17; ++i) blocks.push_back(VezMemAlloc(m, &kByte, 4 << 20, 0));
    for (void *b : blocks) VezMemFree(m, b);
    EXPECT_GE(m->bigFreeTotal, 0x4000000u);
    long before = a.blocks;
    // 6 MiB fits none of the 4 MiB blocks, and that miss triggers the purge. The allocator then
    // holds 17 blocks fewer and one more for this request.
    void *big = VezMemAlloc(m, &kByte, 6 << 20, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(m->bigFreeTotal, 0u);
    EXPECT_EQ(a.blocks, before - 17 + 1);
}

TEST_F(MemFixture, BlockSizesAreClamped)
{
    // Sizes are kept within 16384 to 262144 and are not rounded inside that range, as 16385 shows.
    // Zero is not clamped to the minimum but selects the default of 65536.
    struct Row { uint32_t given, kept; };
    for (Row r : {Row{100000, 100000}, Row{300000, 262144}, Row{10000, 16384}, Row{0, 65536}, Row{16384, 16384},
                  Row{16385, 16385}, Row{262144, 262144}}) {
        VezMemCtx *k = VezMemInit(x, nullptr, r.given, 0);
        EXPECT_EQ(k->blockSize, r.kept) << r.given;
        VezMemTerm(k);
    }
    EXPECT_EQ(VezMemInit(nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(MemFixture, MisuseAndExhaustionAreRaised)
{
    // The check on the message wording needs the text of the shipped catalogue.
    UseShippedMessages();
    Collected k;
    XmlErrSetHandler(x, Collected::Handler, &k);
    EXPECT_EQ(Raised(x, [&] { VezMemAlloc(m, &kZero, 3, 0); }), 4u);
    EXPECT_NE(k.all.find("zero-size memory type"), std::string::npos);
    EXPECT_EQ(Raised(x, [&] { VezMemFree(m, nullptr); }), 1u);
    // A count that would wrap the size is refused, not cut short.
    const VezMemType wide = {"wide", 1u << 20};
    // With a 64-bit size, SIZE_MAX / 1024 is about 2^54; times 2^20 it would be 2^74. The request
    // fails with the same number as real exhaustion.
    EXPECT_EQ(Raised(x, [&] { VezMemAlloc(m, &wide, SIZE_MAX / 1024, 0); }), 2u);
    // Shrinking to zero is misuse and does not act as a free.
    EXPECT_EQ(Raised(x, [&] { VezMemRealloc(m, VezMemAlloc(m, &kByte, 8, 0), &kByte, 0); }), 4u);
    // A limit equal to the allocations made so far lets the next one fail. Both requests below
    // have nothing pooled to draw on, so they must reach the allocator.
    a.failAfter = a.allocs;
    EXPECT_EQ(Raised(x, [&] { VezMemAlloc(m, &kByte, 100000, 0); }), 2u);
    EXPECT_EQ(Raised(x, [&] { VezMemNewNodeBlock(m); }), 2u);
    a.failAfter = -1;
    // Strings: a closed copy while an incremental one is open; a second open.
    ASSERT_EQ(VezMemStrStart(m), 0u);
    EXPECT_EQ(Raised(x, [&] { VezMemStr0(m, "x", 0); }), 4u);
    // Opening a second string reports 18 to the handler and returns it, whereas the closed copy
    // above leaves by a raise.
    EXPECT_EQ(VezMemStrStart(m), 18u);
    EXPECT_EQ(k.last, 18u);
    VezMemStrAbort(m);
}

TEST_F(MemFixture, PackedAndIncrementalStrings)
{
    char *s1 = VezMemStr0(m, "hello", 0);
    char *s2 = VezMemStr0(m, "worldwide", 5);
    EXPECT_STREQ(s1, "hello");
    EXPECT_STREQ(s2, "world");
    // Strings are packed without padding: five characters and the terminator put the second one 6
    // bytes on. A length of 0 means up to the terminator.
    EXPECT_EQ(s2, s1 + 6);
    EXPECT_EQ(VezMemStr0(m, nullptr, 0), nullptr);
    // Without a source text, the length reserves room for that many characters plus a terminator,
    // here 11 bytes.
    char *room = VezMemStr0(m, nullptr, 10);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room[10], '\0');
    uint16_t w[] = {'a', 'b', 0};
    uint16_t *u = VezMemStr2(m, w, 0);
    // 23 bytes (6 + 6 + 11) were packed since s1. If s1 began on an even address, the next free
    // one is odd, and a byte must be skipped.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(u) & 1, 0u);
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[2], 0);
    // A string larger than a block gets a block of its own size.
    std::string large(200000, 'L');
    char *l = VezMemStr0(m, large.c_str(), 0);
    EXPECT_EQ(std::string(l), large);

    // An incremental string that grows past its block keeps what was written.
    ASSERT_EQ(VezMemStrStart(m), 0u);
    std::string expect;
    // 150000 bytes are more than two default blocks of 65536, so the open string has to move while
    // it is being written.
    for (int i = 0; i < 150000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        VezMemStrPutc(m, static_cast<uint8_t>(c));
        expect += c;
    }
    char *inc = VezMemStrEnd(m, 0);
    EXPECT_EQ(std::string(inc), expect);
    EXPECT_EQ(VezMemStrEnd(m, 0), nullptr);
    // UTF-16 incremental strings.
    ASSERT_EQ(VezMemStr2Start(m), 0u);
    // 40000 units take 80000 bytes, again more than one default block.
    for (int i = 0; i < 40000; ++i) VezMemStrPut2(m, static_cast<uint16_t>(0x4E00 + i % 100));
    uint16_t *inc2 = VezMemStr2End(m, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(inc2) & 1, 0u);
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(inc2[i], 0x4E00 + i % 100);
    EXPECT_EQ(inc2[40000], 0);
    // Aborting gives the bytes back.
    ASSERT_EQ(VezMemStrStart(m), 0u);
    // Taken after the start, so that it marks the first byte of the open string. Aborting returns
    // the number of bytes dropped, and 0 when no string is open.
    uint8_t *before = *VezMemStrPos(m);
    for (int i = 0; i < 10; ++i) VezMemStrPutc(m, 'z');
    EXPECT_EQ(VezMemStrAbort(m), 10u);
    EXPECT_EQ(*VezMemStrPos(m), before);
    EXPECT_EQ(VezMemStrAbort(m), 0u);
}

TEST_F(MemFixture, SaxModeBufferAndInterning)
{
    VezMemCtx *s = VezMemInit(x, nullptr, 0, 1);
    EXPECT_EQ(s->saxSize, 4096u);
    std::vector<char *> interned;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(VezMemStrStart(s), 0u);
        // 10000 bytes outgrow the first buffer of 4096. Each round writes its own letter.
        for (int i = 0; i < 10000; ++i) VezMemStrPutc(s, static_cast<uint8_t>('k' + round));
        interned.push_back(VezMemStrEnd(s, 1));
    }
    EXPECT_GE(s->saxSize, 10000u);
    // Checked after all rounds: a result that still pointed into the shared buffer would by now
    // show a later letter.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(std::string(interned[round]), std::string(10000, 'k' + round));
    // The same text interned again is the same copy.
    ASSERT_EQ(VezMemStrStart(s), 0u);
    for (int i = 0; i < 10000; ++i) VezMemStrPutc(s, 'k');
    EXPECT_EQ(VezMemStrEnd(s, 1), interned[0]);
    VezMemScratchReset(s);
    EXPECT_EQ(s->saxPos, s->saxBuf);
    EXPECT_EQ(s->saxRetired, nullptr);
    VezMemTerm(s);
}

TEST_F(MemFixture, ReportsAreTheSameQuietOrNot)
{
    VezMemAlloc(m, &kByte, 5000, 0);
    VezMemAlloc(m, &kByte, 10, 0);
    VezMemTakeNode(m);
    VezMemTakeList(m);
    size_t quiet = VezMemUsageNew(m, 1);
    testing::internal::CaptureStdout();
    size_t loud = VezMemUsageNew(m, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, loud);
    // Usage counts whole blocks, not the parts handed out: the 10 bytes cost a block of 65536, and
    // one node or list record costs its full block.
    EXPECT_EQ(quiet, 5000 + 65536 + VEZ_NODE_BLOCK * sizeof(VezNode) + VEZ_LIST_BLOCK * sizeof(VezList) + 0u);
    EXPECT_NE(out.find("---- MEMORY USAGE FOR CONTEXT ----"), std::string::npos);
    // The row gives a count and a byte total, and its column widths are part of the check.
    EXPECT_NE(out.find("BIG inuse         1     5000"), std::string::npos);
    EXPECT_NE(out.find("  16 inuse        1       16"), std::string::npos);
    EXPECT_NE(out.find("**TOTAL**"), std::string::npos);
    VezCtx doc = {};
    doc.mem = m;
    EXPECT_EQ(VxpmemUsage(&doc, 1), quiet);
    EXPECT_EQ(VxpmemSize(&doc, nullptr, 77), 77u);
    EXPECT_EQ(VxpmemSize(nullptr, nullptr, 77), 0u);
}

TEST_F(MemFixture, DocumentCleanReleasesNodesListsAndStringsInBulk)
{
    VezCtx doc = {};
    doc.magic = VEZ_CTX_MAGIC;
    doc.xctx = x;
    doc.mem = m;
    // The link to the local document has to be undone at the end of the test.
    m->doc = &doc;
    long sysBefore = a.blocks;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        uint32_t classBefore = 0;
        for (auto &l : m->classUsed) classBefore += VxpmListCount(&l);
        // 2500 nodes in three blocks, some owning their name and value and
        // a namespace list; 600 list records; strings; single nodes.
        for (int i = 0; i < 2500; ++i) {
            VezNode *n = VezMemTakeNode(m);
            EXPECT_TRUE(n->flags & VEZ_NF_BLOCK);
            n->type = i % 2 ? VEZ_TEXT : VEZ_ELEMENT;
            // Even nodes are elements and odd ones text, so names go to 250 elements and values to
            // 250 text nodes. The flags are added with OR, because an assignment would wipe the
            // mark that the node lies in a node block.
            if (i % 10 == 0) {
                n->name = VezMemStrCopy(m, "owned-name", 0, 1);
                n->flags |= VEZ_NF_OWN_NAME;
            }
            if (i % 10 == 1) {
                n->value = VezMemStrCopy(m, "owned-value", 0, 1);
                n->flags |= VEZ_NF_OWN_VALUE;
            }
            if (i % 50 == 0) {
                n->nsList = VxpmListMake(m);
                VxpmListAppend(n->nsList, VezMemAlloc(m, VEZ_MT(NSPREFIX), 1, 1));
                n->flags |= VEZ_NF_OWN_NS;
            }
        }
        for (int i = 0; i < 600; ++i) VezMemTakeList(m);
        for (int i = 0; i < 100; ++i) VezMemStr0(m, "string of the document", 0);
        VezHashString(m, "interned");
        for (int i = 0; i < 5; ++i) {
            VezNode *single = static_cast<VezNode *>(VezMemAlloc(m, VEZ_MT(NODE), 1, 1));
            single->type = VEZ_COMMENT;
            single->value = VezMemStrCopy(m, "c", 0, 1);
            // Plain assignment is right here: this node was allocated on its own and must not
            // carry the block mark.
            single->flags = VEZ_NF_OWN_VALUE;
            if (!doc.nodes) doc.nodes = VxpmListMake(m);
            VxpmListAppendObject(doc.nodes, single);
        }
        // These counts depend on the block constants: 2500 nodes fill three blocks when a block
        // holds 834 to 1249, and 600 lists fill two when it holds 300 to 599.
        EXPECT_EQ(VxpmListCount(&m->nodeUsed), 3u);
        EXPECT_EQ(VxpmListCount(&m->listUsed), 2u);
        VezMemFreeNodes(&doc);
        VezMemFreeLists(&doc);
        VezMemFreeStrings(&doc);
        EXPECT_EQ(VxpmListCount(&m->nodeUsed), 0u);
        EXPECT_EQ(VxpmListCount(&m->nodeFree), 3u);
        EXPECT_EQ(VxpmListCount(&m->listUsed), 0u);
        EXPECT_EQ(VxpmListCount(&m->listFree), 2u);
        EXPECT_EQ(doc.nodes, nullptr);
        EXPECT_EQ(m->strBlocks, nullptr);
        EXPECT_EQ(m->intern->count, 0u);
        uint32_t classAfter = 0;
        for (auto &l : m->classUsed) classAfter += VxpmListCount(&l);
        // What remains in use: the intern table's own record and buckets.
        EXPECT_LE(classAfter, classBefore + 1);
        // After the first round everything comes from the pools.
        if (round > 0) EXPECT_EQ(a.blocks, sysBefore);
        else sysBefore = a.blocks;
    }
    // The document is a local of this test, while the memory context lives on until TearDown.
    m->doc = nullptr;
}
