// The runtime library's containers and the administration server's
// installation paths: item and string pools, the AVL tree, the doubly
// linked list, and the monitoring, document and Perl directories composed
// from the environment, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

// ---- Item pools and string pools ----------------------------------------------

TEST(Pools, ItemPoolsStartEmptyAndGrowCleared)
{
    uint32_t *items = nullptr;
    uint32_t capacity = 7, count = 7;
    ASSERT_EQ(Pool_Init(reinterpret_cast<void **>(&items), &capacity, &count, sizeof(uint32_t), 0), 1);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(count, 0u);
    // Growing a pool that has no array makes one.
    ASSERT_EQ(Pool_Grow(reinterpret_cast<void **>(&items), &capacity, sizeof(uint32_t), 3), 1);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(capacity, 3u);
    for (uint32_t i = 0; i < 3; ++i) items[i] = 100 + i;
    ASSERT_EQ(Pool_Grow(reinterpret_cast<void **>(&items), &capacity, sizeof(uint32_t), 1000), 1);
    EXPECT_EQ(capacity, 1003u);
    EXPECT_EQ(items[2], 102u);
    EXPECT_EQ(items[3], 0u);
    EXPECT_EQ(items[1002], 0u);
    // A size past what a pool can hold changes nothing.
    uint32_t *before = items;
    EXPECT_EQ(Pool_Grow(reinterpret_cast<void **>(&items), &capacity, sizeof(uint32_t), UINT32_MAX), 0);
    EXPECT_EQ(items, before);
    EXPECT_EQ(capacity, 1003u);
    Pool_Dispose(reinterpret_cast<void **>(&items));
    EXPECT_EQ(items, nullptr);
}

TEST(Pools, StringPoolOffsetsGrowthAndReuse)
{
    TextPool pool;
    ASSERT_EQ(TextPool_Init(&pool, 16), 1);
    EXPECT_EQ(pool.used, 1u);
    EXPECT_EQ(TextPool_AddString(&pool, "abc"), 1u);
    EXPECT_EQ(pool.used, 5u);
    // Twenty characters do not fit: the buffer grows by four times their
    // length with the NUL.
    EXPECT_EQ(TextPool_AddString(&pool, "abcdefghijklmnopqrst"), 5u);
    EXPECT_EQ(pool.capacity, 16u + 84u);
    EXPECT_STREQ(pool.buffer + 5, "abcdefghijklmnopqrst");
    EXPECT_STREQ(pool.buffer + 0, "");
    TextPool_Dispose(&pool);

    // A full pool: exactly "abc" and "defgh" after the empty string.
    const struct {
        const char *added;
        uint32_t    offset;
        bool        grows;
    } rows[] = {
        {"xyz", 1, false},     // the released "abc" again, in place
        {"xy", 2, false},      // the right-hand end of the gap
        {"wxyz", 11, true},    // longer than any gap: appended
        {"", 4, false},        // the last released byte is the empty string's NUL
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.added);
        TextPool full;
        ASSERT_EQ(TextPool_Init(&full, 11), 1);
        ASSERT_EQ(TextPool_AddString(&full, "abc"), 1u);
        ASSERT_EQ(TextPool_AddString(&full, "defgh"), 5u);
        ASSERT_EQ(full.used, full.capacity);
        TextPool_RecycleString(&full, 1);
        EXPECT_EQ(std::string(full.buffer + 1, 4), std::string(4, '\x01'));
        const uint32_t capacity = full.capacity;
        const uint32_t at = TextPool_AddStringRecycle(&full, r.added);
        EXPECT_EQ(at, r.offset);
        EXPECT_STREQ(full.buffer + at, r.added);
        EXPECT_STREQ(full.buffer + 5, "defgh");
        EXPECT_EQ(full.capacity > capacity, r.grows);
        TextPool_Dispose(&full);
    }

    // The plain addition never reuses released space.
    TextPool plain;
    ASSERT_EQ(TextPool_Init(&plain, 5), 1);
    ASSERT_EQ(TextPool_AddString(&plain, "abc"), 1u);
    TextPool_RecycleString(&plain, 1);
    EXPECT_EQ(TextPool_AddString(&plain, "abc"), 5u);
    TextPool_Dispose(&plain);

    // A pool made without a buffer starts with the empty string on its
    // first addition.
    TextPool empty;
    ASSERT_EQ(TextPool_Init(&empty, 0), 1);
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(TextPool_AddStringRecycle(&empty, "a"), 1u);
    EXPECT_STREQ(empty.buffer, "");
    TextPool_Dispose(&empty);
}

// ---- The AVL tree ------------------------------------------------------------------

struct Trees : ::testing::Test {
    void SetUp() override { ASSERT_EQ(Tree_Init(), 1); }
    void TearDown() override { EXPECT_EQ(Tree_Cleanup(), 1); }

    static int Compare(uint32_t value, const void *key) { return static_cast<int>(*static_cast<const uint32_t *>(key)) - static_cast<int>(value); }
    static int Collect(uint32_t value, void *arg)
    {
        static_cast<std::vector<uint32_t> *>(arg)->push_back(value);
        return 1;
    }
    static std::vector<uint32_t> InOrder(Tree t)
    {
        std::vector<uint32_t> v;
        EXPECT_EQ(Tree_Traverse(t, Collect, &v), 1);
        return v;
    }
    static int Insert(Tree *t, uint32_t v) { return Tree_Insert(t, Compare, &v, v, nullptr, nullptr); }
    static int Delete(Tree *t, uint32_t v) { return Tree_Delete(t, Compare, &v, nullptr, nullptr); }
};

TEST_F(Trees, InsertionsAndDeletionsKeepEveryOtherKey)
{
    Tree t;
    Tree_InitTree(&t);
    EXPECT_EQ(InOrder(t), std::vector<uint32_t>{});
    std::vector<uint32_t> want;
    // Ascending keys: rotations keep the search path short.
    for (uint32_t v = 1; v <= 300; ++v) {
        ASSERT_EQ(Insert(&t, v), 1);
        want.push_back(v);
    }
    EXPECT_EQ(InOrder(t), want);
    // A duplicate leaves the tree as it was; the duplicate function decides
    // the result.
    EXPECT_EQ(Insert(&t, 150), 1);
    uint32_t key = 150;
    EXPECT_EQ(Tree_Insert(&t, Compare, &key, 150, [](uint32_t *, void *) { return 0; }, nullptr), 0);
    EXPECT_EQ(InOrder(t), want);
    // A key not in the tree, and a release that refuses, remove nothing.
    EXPECT_EQ(Delete(&t, 301), 0);
    EXPECT_EQ(Tree_Delete(&t, Compare, &key, [](uint32_t *, void *) { return 0; }, nullptr), 0);
    EXPECT_EQ(InOrder(t), want);
    // Leaves, inner nodes and the root in turn.
    for (uint32_t v : {1u, 300u, 128u, 64u, 2u, 200u, 256u, 129u}) {
        SCOPED_TRACE(v);
        ASSERT_EQ(Delete(&t, v), 1);
        want.erase(std::find(want.begin(), want.end(), v));
        EXPECT_EQ(InOrder(t), want);
        for (uint32_t w : want) ASSERT_EQ(Tree_Search(t, Compare, &w), w);
        EXPECT_EQ(Tree_Search(t, Compare, &v), 0u);
    }
    EXPECT_EQ(Tree_Kill(&t, nullptr, nullptr), 1);
    EXPECT_EQ(t, 0u);
}

// Ten thousand ascending keys: no search compares more often than the
// height bound of an AVL tree, 1.44 log2(n + 2).
TEST_F(Trees, AscendingKeysStayWithinTheHeightBound)
{
    Tree t;
    Tree_InitTree(&t);
    constexpr uint32_t n = 10000;
    for (uint32_t v = 1; v <= n; ++v) ASSERT_EQ(Insert(&t, v), 1);
    static int calls;
    auto counting = [](uint32_t value, const void *key) {
        ++calls;
        return Compare(value, key);
    };
    int deepest = 0;
    for (uint32_t v = 1; v <= n; ++v) {
        calls = 0;
        ASSERT_EQ(Tree_Search(t, counting, &v), v);
        deepest = std::max(deepest, calls);
    }
    EXPECT_LE(deepest, 19);
    EXPECT_GE(deepest, 14);
    Tree_Kill(&t, nullptr, nullptr);
}

TEST_F(Trees, AStoppedWalkAndTheReuseOfFreedNodes)
{
    Tree t;
    Tree_InitTree(&t);
    for (uint32_t v = 10; v <= 100; v += 10) ASSERT_EQ(Insert(&t, v), 1);
    int visits = 0;
    EXPECT_EQ(Tree_Traverse(t, [](uint32_t, void *arg) { return ++*static_cast<int *>(arg) < 3 ? 1 : 0; }, &visits), 0);
    EXPECT_EQ(visits, 3);
    // The first 2000 nodes of the pool all taken: the next insertions take
    // the freed slots, then grow the pool, which moves every node.
    Tree big;
    Tree_InitTree(&big);
    for (uint32_t v = 1000; v < 1000 + 1989; ++v) ASSERT_EQ(Insert(&big, v), 1);
    EXPECT_EQ(Delete(&t, 20), 1);
    EXPECT_EQ(Delete(&t, 70), 1);
    EXPECT_EQ(nTreeSpace, 2000u);
    EXPECT_EQ(nTreeCount, 1999u);
    ASSERT_EQ(Insert(&t, 5), 1);
    ASSERT_EQ(Insert(&t, 6), 1);
    EXPECT_EQ(nTreeSpace, 2000u);
    EXPECT_EQ(nTreeCount, 1999u);
    ASSERT_EQ(Insert(&t, 7), 1);
    EXPECT_EQ(nTreeSpace, 2020u);
    EXPECT_EQ(nTreeCount, 2000u);
    EXPECT_EQ(InOrder(t), (std::vector<uint32_t>{5, 6, 7, 10, 30, 40, 50, 60, 80, 90, 100}));
    std::vector<uint32_t> killed;
    EXPECT_EQ(Tree_Kill(&t, Collect, &killed), 1);
    EXPECT_EQ(killed.size(), 11u);
    EXPECT_EQ(InOrder(big).size(), 1989u);
    Tree_Kill(&big, nullptr, nullptr);
}

// ---- The doubly linked list ---------------------------------------------------------

TEST(DoublyLinkedList, EndsAndCountsThroughEveryRemoval)
{
    int items[4] = {0, 1, 2, 3};
    EXPECT_EQ(wxlib_dListInsertHead_x(nullptr, &items[0]), nullptr);
    wxlib_dList *list = wxlib_dListInit_x();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(wxlib_dListRemoveHead_x(list), nullptr);
    EXPECT_EQ(wxlib_dListRemoveTail_x(list), nullptr);
    EXPECT_EQ(wxlib_dListRemoveElem_x(list, nullptr), nullptr);
    // The only element, removed by its node.
    wxlib_dListNode *only = wxlib_dListInsertHead_x(list, &items[0]);
    EXPECT_EQ(list->first, only);
    EXPECT_EQ(list->last, only);
    EXPECT_EQ(wxlib_dListRemoveElem_x(list, only), &items[0]);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->count, 0u);
    // 3 2 1 0 from head to tail; the middle, then both ends.
    wxlib_dListNode *nodes[4];
    for (int i = 0; i < 4; ++i) nodes[i] = wxlib_dListInsertHead_x(list, &items[i]);
    EXPECT_EQ(list->count, 4u);
    EXPECT_EQ(wxlib_dListRemoveElem_x(list, nodes[2]), &items[2]);
    EXPECT_EQ(nodes[3]->next, nodes[1]);
    EXPECT_EQ(nodes[1]->prev, nodes[3]);
    EXPECT_EQ(wxlib_dListRemoveTail_x(list), &items[0]);
    EXPECT_EQ(list->last, nodes[1]);
    EXPECT_EQ(wxlib_dListRemoveHead_x(list), &items[3]);
    EXPECT_EQ(list->first, nodes[1]);
    EXPECT_EQ(list->last, nodes[1]);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(wxlib_dListRemoveHead_x(list), &items[1]);
    EXPECT_EQ(list->count, 0u);
    wxmmFreeF(list, WXMM_COMMENT);
}

// ---- Environment paths ----------------------------------------------------------------
// One case walks the variables from unset to set.

#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(3);                                                          \
        }                                                                      \
    } while (0)

bool x_Same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// In a child of its own: the getters keep what they found for the whole
// process.
void x_EnvCase(const TempDir &home)
{
    unsetenv("TAVRIN_HOME");
    unsetenv("INSTANCE_NAME");
    Env_Startup();
    CHILD_CHECK(Env_GetTavrinHome() == nullptr);
    CHILD_CHECK(Env_GetMarlpostMonitoringHome() == nullptr);
    CHILD_CHECK(Env_GetPerlHome() == nullptr);
    Env_Shutdown();

    setenv("TAVRIN_HOME", home.path.c_str(), 1);
    Env_Startup();
    CHILD_CHECK(x_Same(Env_GetTavrinHome(), home.path.c_str()));
    const char *docs = Env_GetMarlpostDocRoot();
    CHILD_CHECK(docs != nullptr);
    CHILD_CHECK(std::string(docs) == home.path + "/marlpost/docs");
    CHILD_CHECK(Env_GetMarlpostDocRoot() == docs);
    CHILD_CHECK(Env_GetMarlpostMonitoringHome() != nullptr);
    CHILD_CHECK(std::string(Env_GetMarlpostMonitoringHome()) == home.path + "/marlpost/monitoring");
    CHILD_CHECK(Env_GetInstanceName() == nullptr);

    // perlx and a plain file perl5 do not qualify; perl5.8 does.
    CHILD_CHECK(mkdir(home.File("perlx").c_str(), 0755) == 0);
    WriteFile(home.File("perl5"), "");
    CHILD_CHECK(mkdir(home.File("perl5.8").c_str(), 0755) == 0);
    // A configured home without its program is no Perl at all.
    XMLCfg_EnvT env{};
    XMLCfg_InternalT internal{};
    internal.env = &env;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &internal;
    const std::string configured = home.File("perl5.8");
    env.perlHome = const_cast<char *>(configured.c_str());
    CHILD_CHECK(Env_GetPerlHome() == nullptr);
    env.perlHome = nullptr;
    const char *perl = Env_GetPerlHome();
    CHILD_CHECK(perl != nullptr);
    CHILD_CHECK(std::string(perl) == home.File("perl5.8"));
    CHILD_CHECK(Env_GetPerlHome() == perl);
    char bin[256];
    CHILD_CHECK(Env_GetPerlBin(bin, sizeof bin) == bin);
    CHILD_CHECK(std::string(bin) == home.File("perl5.8") + "/bin/perl");
    CHILD_CHECK(Env_GetPerlBin(bin, 8) == nullptr);

    static char envs[512];
    char lib[] = "/opt/lib/perl";
    env.perl5Lib = lib;
    CHILD_CHECK(Env_SetPerlEnvs(envs, sizeof envs) == 1);
    CHILD_CHECK(x_Same(getenv("PERL5LIB"), "/opt/lib/perl"));
    CHILD_CHECK(std::string(getenv("PERL_HOME")) == home.File("perl5.8"));
    char small[24];
    CHILD_CHECK(Env_SetPerlEnvs(small, sizeof small) == 0);
    globalCfg.internal = saved;
}

TEST(EnvPaths, PathsComposeOnceAndPerlIsFoundByItsDirectory)
{
    TempDir home;
    EXPECT_EXIT(
        {
            x_EnvCase(home);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
