// Hash tables (byte, UTF-16 and counted keys, iteration, interning),
// lists, stacks and the element searches by tag name.
#include "vektest.h"

#include <set>
#include <vector>

namespace {

// There is no SetUp: each test must call Make with its encoding before it touches x or m, and
// TearDown then releases what the last Make created.
struct ContainerFixture : ::testing::Test {
    XmlCtx *x = nullptr;
    VezMemCtx *m = nullptr;
    void Make(const char *enc)
    {
        x = MakeCtx(enc);
        m = VezMemInit(x, nullptr, 0, 0);
    }
    void TearDown() override
    {
        // The memory context was created from x, so it has to go first.
        VezMemTerm(m);
        VekDestroy(x);
    }
};

// The counter is shared by both callbacks and by all tests, so a test sets it to 0 right before
// the call it measures.
int g_released = 0;
void Release(VezMemCtx *, void *) { ++g_released; }
void Release2(VezMemCtx *, void *, void *) { ++g_released; }

}  // namespace

TEST_F(ContainerFixture, ByteKeys)
{
    Make("UTF8");
    // The requested size is not always taken as it is: 5 becomes 19 buckets, 0 selects 229, and
    // 101 is kept.
    EXPECT_EQ(VezHashMake(x, m, 5)->buckets, 19u);
    EXPECT_EQ(VezHashMake(x, m, 0)->buckets, 229u);
    EXPECT_EQ(VezHashMake(x, m, 101)->buckets, 101u);
    EXPECT_EQ(VezHashMake(nullptr, m, 0), nullptr);
    VezHashTable *t = VezHashMake(x, m, 0);
    int v1, v2;
    EXPECT_EQ(VezHashAdd(t, "alpha", &v1), 1);
    // A second add under the same key is refused and leaves the first value in place, which the
    // find below confirms.
    EXPECT_EQ(VezHashAdd(t, "alpha", &v2), 0);
    EXPECT_EQ(VezHashFind(t, "alpha"), &v1);
    EXPECT_EQ(VezHashAdd(t, "beta", &v2), 1);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(VezHashFind(t, "gamma"), nullptr);
    EXPECT_EQ(VezHashFind(nullptr, "alpha"), nullptr);
    EXPECT_EQ(VezHashAdd(t, nullptr, &v1), 0);
    EXPECT_EQ(VezHashDelete(t, "alpha"), 1);
    EXPECT_EQ(VezHashDelete(t, "alpha"), 0);
    EXPECT_EQ(VezHashFind(t, "alpha"), nullptr);
    g_released = 0;
    // alpha is already deleted, so the callback runs once, for beta. Cleaning empties the table
    // but keeps it, and it still has to be freed.
    EXPECT_EQ(VezHashClean(t, Release), 0);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(VezHashClean(nullptr, Release), 1);
    EXPECT_EQ(VezHashFree(t, nullptr), 0);
    EXPECT_EQ(VezHashFree(nullptr, nullptr), 1);
}

TEST_F(ContainerFixture, Utf16Keys)
{
    Make("UTF-16");
    VezHashTable *t = VezHashMake(x, m, 0);
    // k1 and k2 are separate arrays with equal units, so a hit proves that contents are compared
    // and not addresses. k3 differs in case only and must miss.
    const uint16_t k1[] = {'n', 0xE9, 0}, k2[] = {'n', 0xE9, 0}, k3[] = {'N', 0xE9, 0};
    int v;
    EXPECT_EQ(VezHashAdd2(t, k1, &v), 1);
    EXPECT_EQ(VezHashAdd2(t, k2, &v), 0);
    EXPECT_EQ(VezHashFind2(t, k2), &v);
    EXPECT_EQ(VezHashFind2(t, k3), nullptr);
    EXPECT_EQ(VezHashDelete2(t, k2), 1);
    EXPECT_EQ(VezHashFind2(t, k1), nullptr);
}

TEST_F(ContainerFixture, CountedKeysAndIteration)
{
    Make("UTF8");
    VezHashTable *t = VezHashMake(x, m, 19);
    int v1, v2, v3;
    EXPECT_EQ(VezHashAdd3(t, "abc", 3, &v1), 1);
    EXPECT_EQ(VezHashAdd3(t, "abcd", 3, &v2), 0);   // the same three bytes
    // A counted key is its bytes plus its length: this one is "ab", a different key from "abc"
    // although it starts at the same text.
    EXPECT_EQ(VezHashAdd3(t, "abc", 2, &v2), 1);    // another length
    EXPECT_EQ(VezHashAdd3(t, "", 0, &v3), 1);
    EXPECT_EQ(t->bucket[0] != nullptr, true);        // length 0 lands in bucket 0
    EXPECT_EQ(VezHashFind3(t, "ab", 2), &v2);
    EXPECT_EQ(VezHashFind3(t, "abc", 3), &v1);
    // With length 0 the key pointer does not matter: null finds the entry that was added as "".
    EXPECT_EQ(VezHashFind3(t, nullptr, 0), &v3);
    g_released = 0;
    EXPECT_EQ(VezHashFree2(t, Release2), 0);
    // Three entries are released: "abc", "ab" and the empty key. The refused "abcd" left nothing
    // behind.
    EXPECT_EQ(g_released, 3);

    // Entries only in the last bucket: iteration yields them and then 0,
    // and keeps answering 0.
    VezHashTable *it = VezHashMake(x, m, 19);
    std::vector<std::string> keys;
    for (int i = 0; i < 2000 && keys.size() < 3; ++i) {
        std::string k = "k" + std::to_string(i);
        uint64_t h = 0;
        // Repeats the table's byte hash, base 256 modulo the bucket count, to pick keys for bucket
        // 18. For "k11": 'k' is 107 and gives 12, then 12 * 256 + 49 gives 5, then 5 * 256 + 49 =
        // 1329 gives 18, so it is taken.
        for (unsigned char c : k) h = (h * 256 + c) % 19;
        if (h == 18) keys.push_back(k);
    }
    ASSERT_EQ(keys.size(), 3u);
    for (auto &k : keys) VezHashAdd(it, VezMemStr0(m, k.c_str(), 0), &v1);
    // Checks that the arithmetic above agrees with the table: with buckets 0 to 17 empty, the
    // three entries share the last one.
    for (uint32_t b = 0; b < 18; ++b) EXPECT_EQ(it->bucket[b], nullptr);
    uint32_t count = 0;
    VezHashIt *i = VezHashGetIt(it, &count);
    EXPECT_EQ(count, 3u);
    // A set, so the test does not depend on the order of entries within a bucket.
    std::set<std::string> seen;
    void *key, *value;
    while (VezHashGetItNext(i, &key, &value)) seen.insert(static_cast<char *>(key));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(VezHashGetItNext(i, &key, &value), 0);
    // At the end the key is cleared, not left at the last entry.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(VezHashGetItNext(i, &key, &value), 0);
    // A new iteration restarts.
    i = VezHashGetIt(it, nullptr);
    EXPECT_EQ(VezHashGetItNext(i, &key, &value), 1);
    EXPECT_EQ(VezHashGetItNext(nullptr, &key, &value), 0);
    EXPECT_EQ(VezHashGetIt(nullptr, &count), nullptr);
}

TEST_F(ContainerFixture, Interning)
{
    Make("UTF8");
    char buf[] = "name";
    char *a = VezHashString(m, buf);
    buf[0] = 'N';
    buf[0] = 'n';
    // Equal text gives the same pointer, so interned names can be compared by address.
    EXPECT_EQ(VezHashString(m, buf), a);
    EXPECT_NE(static_cast<void *>(a), static_cast<void *>(buf));
    // Takes three of the four bytes and returns them terminated. The result is the same string
    // that a plain lookup of "abc" gives.
    char *abc = VezHashNString(m, "abcd", 3);
    EXPECT_STREQ(abc, "abc");
    EXPECT_EQ(VezHashString(m, "abc"), abc);
    EXPECT_NE(VezHashString(m, "abcd"), abc);
    EXPECT_STREQ(VezHashNString(m, "xyz", 0), "");
    const uint16_t w[] = {'a', 'b', 'c', 0};
    uint16_t *u = VezHashString2(m, w);
    EXPECT_EQ(VezHashNString2(m, w, 3), u);
    EXPECT_EQ(VezHashString(nullptr, "x"), nullptr);
}

TEST_F(ContainerFixture, ListsIntrusiveAndThroughLinks)
{
    Make("UTF8");
    VezList *l = VxpmListMake(m);
    // The count field also carries flag bits, so the length has to be read through VxpmListCount.
    EXPECT_TRUE(l->count & VEZ_LIST_SELF_FREE);
    VezNode n[5] = {};
    for (int i = 0; i < 3; ++i) VxpmListAppend(l, &n[i]);
    // The order is now n[3], n[0], n[1], n[2].
    VxpmListPrepend(l, &n[3]);
    EXPECT_EQ(VxpmListCount(l), 4u);
    EXPECT_EQ(VxpmListIndex(l, 0), &n[3]);
    EXPECT_EQ(VxpmListIndex(l, 3), &n[2]);
    EXPECT_EQ(VxpmListIndex(l, 4), nullptr);
    // Set only to show that deletion clears the parent as well as the sibling link.
    n[1].parent = &n[0];
    VxpmNodeDelete(l, &n[1]);
    EXPECT_EQ(n[1].parent, nullptr);
    EXPECT_EQ(n[1].next, nullptr);
    EXPECT_EQ(VxpmListCount(l), 3u);
    // n[2] is the last node, so the replacement must also move the list's last pointer.
    VxpmListReplace(l, &n[2], &n[4]);
    EXPECT_EQ(l->last, &n[4]);
    VxpmNodeDeleteIndex(l, 0);
    EXPECT_EQ(l->first, &n[0]);
    // Two nodes are left, so index 9 names none; the call has to tolerate that.
    VxpmNodeDeleteIndex(l, 9);

    // Link records.
    int objs[4];
    VezList *o = VxpmListMake(m);
    VxpmListAppendObject(o, &objs[0]);
    VezLink *k1 = VxpmListAppendObject(o, &objs[1]);
    VxpmListPrependObject(o, &objs[2]);
    EXPECT_EQ(VxpmListObject(o->first), &objs[2]);
    // The link record keeps its place and only its object changes; the old object is returned. The
    // order is now objs 2, 0, 3.
    EXPECT_EQ(VxpmListReplaceObject(o, k1, &objs[3]), &objs[1]);
    // A union appends only what is absent: objs[3] is already there and the count stays 3, while
    // objs[1] below makes it 4.
    VxpmListUnionObject(o, &objs[3]);
    EXPECT_EQ(VxpmListCount(o), 3u);
    VxpmListUnionObject(o, &objs[1]);
    EXPECT_EQ(VxpmListCount(o), 4u);
    VxpmListDeleteObject(o, &objs[2]);
    // The object is already gone, so this second deletion changes nothing.
    VxpmListDeleteObject(o, &objs[2]);
    EXPECT_EQ(VxpmListCount(o), 3u);
    // The copy has links of its own to the same objects.
    VezList *c = VxpmListCopy(o);
    EXPECT_EQ(VxpmListCount(c), 3u);
    EXPECT_EQ(VxpmListObject(c->first), &objs[0]);
    VezList *u = VxpmListMake(m);
    VxpmListAppendObject(u, &objs[0]);
    // u already holds objs[0], so only objs[3] and objs[1] are added.
    VxpmListUnion(u, o);
    EXPECT_EQ(VxpmListCount(u), 3u);
    // Join, splice.
    EXPECT_EQ(VxpmListJoin(o, c), 0);
    // Joining moves the links, 3 + 3 = 6, and leaves c empty but still usable.
    EXPECT_EQ(VxpmListCount(o), 6u);
    EXPECT_EQ(VxpmListCount(c), 0u);
    EXPECT_EQ(VxpmListJoin(nullptr, c), 1);
    VezList *s = VxpmListMake(m);
    VxpmListAppendObject(s, &objs[2]);
    // The links of s go in front of the given link, here the head, so the list's first pointer
    // must change too.
    VxpmListSplice(o, s, o->first);
    EXPECT_EQ(VxpmListObject(o->first), &objs[2]);
    EXPECT_EQ(VxpmListCount(o), 7u);
    EXPECT_EQ(VxpmListJoin2(u, c), 0);   // c freed itself
    g_released = 0;
    VxpmListFreePtr(&o, Release);
    EXPECT_EQ(o, nullptr);
    // One call for each link, not for each distinct object: objs 0, 3 and 1 stand twice and
    // objs[2] once. The objects are locals, which is why the callback only counts.
    EXPECT_EQ(g_released, 7);
    // A list record from a list block empties but stays.
    VezList *blockList = VezMemTakeList(m);
    VxpmListAppendObject(blockList, &objs[0]);
    VezList *keep = blockList;
    VxpmListFreePtr(&keep, nullptr);
    // Unlike a list from VxpmListMake, this one is not freed by the call, so the caller's pointer
    // is not set to null.
    EXPECT_EQ(keep, blockList);
    EXPECT_EQ(VxpmListCount(keep), 0u);
    // Intrusive elements are unlinked, not freed.
    VxpmListFree(nullptr, l, nullptr);
    EXPECT_EQ(n[0].next, nullptr);
}

TEST_F(ContainerFixture, StacksReuseTheirElements)
{
    Make("UTF8");
    VezStack *s = VxpmMakeStack(m);
    int a, b, c;
    EXPECT_EQ(VxpmStackPop(s), nullptr);
    VxpmStackPush(s, &a);
    VxpmStackPush(s, &b);
    EXPECT_EQ(VxpmStackPop(s), &b);
    VxpmStackPush(s, &c);
    // The popped element must not be counted: after two pushes, a pop and a push, the stack holds
    // two.
    EXPECT_EQ(VxpmListCount(s->list), 2u);
    EXPECT_EQ(VxpmStackPop(s), &c);
    EXPECT_EQ(VxpmStackPop(s), &a);
    EXPECT_EQ(VxpmStackPop(s), nullptr);
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    EXPECT_EQ(VxpmStrChr2(abc, 'c'), abc + 2);
    const uint16_t w[] = {'a', 0};
    EXPECT_EQ(VxpmStrChr2(w, 'z'), nullptr);
}

TEST_F(ContainerFixture, ElementsByTagNameInDocumentOrder)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        // TearDown runs once per test, so the second encoding has to release the first pair here
        // before Make overwrites the pointers.
        if (x) {
            VezMemTerm(m);
            VekDestroy(x);
        }
        Make(enc);
        bool wide = XmlIsUnicode(x);
        // No document is parsed: the context gets only its magic, its XML context and its memory,
        // and the tree is built by hand.
        VezCtx doc = {};
        doc.magic = VEZ_CTX_MAGIC;
        doc.xctx = x;
        doc.mem = m;
        // Interns the name in the data encoding. The temporary u16string lives until the end of
        // the full expression, so its buffer is valid during the call.
        auto name = [&](const char *s) -> void * {
            return wide ? static_cast<void *>(VezHashString2(m, reinterpret_cast<const uint16_t *>(
                              std::u16string(s, s + strlen(s)).c_str())))
                        : static_cast<void *>(VezHashString(m, s));
        };
        // Appends each node to its parent's child list, so the order of the calls below is the
        // document order. Only elements and the document get a list as their value.
        auto node = [&](uint8_t type, const char *n, VezNode *parent) {
            VezNode *e = VezMemTakeNode(m);
            e->type = type;
            e->ctx = &doc;
            e->name = n ? name(n) : nullptr;
            if (type == VEZ_ELEMENT || type == VEZ_DOCUMENT) e->value = VezMemTakeList(m);
            if (parent) {
                e->parent = parent;
                VxpmListAppend(static_cast<VezList *>(parent->value), e);
            }
            return e;
        };
        // <r><b/><c><b/><t/></c><p:b/></r>, a text node between.
        VezNode *d = node(VEZ_DOCUMENT, "#document", nullptr);
        VezNode *r = node(VEZ_ELEMENT, "r", d);
        VezNode *b1 = node(VEZ_ELEMENT, "b", r);
        node(VEZ_TEXT, "#text", r);
        VezNode *c = node(VEZ_ELEMENT, "c", r);
        VezNode *b2 = node(VEZ_ELEMENT, "b", c);
        node(VEZ_ELEMENT, "t", c);
        VezNode *pb = node(VEZ_ELEMENT, "p:b", r);
        // The offset of the local name is in bytes: the prefix "p:" takes two in UTF-8 and four in
        // UTF-16.
        pb->localOff = wide ? 4 : 2;
        pb->uri = name("urn:x");
        VezList *found = VxpmGetElements(&doc, nullptr, d, name("b"));
        ASSERT_NE(found, nullptr);
        // The search without a namespace compares the whole name, so p:b is not a match.
        ASSERT_EQ(VxpmListCount(found), 2u);
        EXPECT_EQ(VxpmListObject(VxpmListIndex(found, 0)), b1);
        EXPECT_EQ(VxpmListObject(VxpmListIndex(found, 1)), b2);
        found = VxpmGetElements(&doc, nullptr, d, x->kw->kw[VEK_KW_S_STAR]);
        // The star matches the elements r, b, c, b, t and p:b; the text node and the document
        // itself are left out.
        EXPECT_EQ(VxpmListCount(found), 6u);
        EXPECT_EQ(VxpmListObject(found->first), r);
        // No match gives null, not an empty list, so a result needs a null check before it is
        // used.
        EXPECT_EQ(VxpmGetElements(&doc, nullptr, d, name("zz")), nullptr);
        // From an element: its own subtree only.
        found = VxpmGetElements(&doc, nullptr, c, name("b"));
        EXPECT_EQ(VxpmListCount(found), 1u);
        // Here the URI and the local name decide, so "b" finds p:b and not the two plain ones.
        found = VxpmGetElementsNS(&doc, nullptr, d, name("urn:x"), name("b"));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(VxpmListCount(found), 1u);
        EXPECT_EQ(VxpmListObject(found->first), pb);
        // A null URI selects elements without a namespace: both plain b elements, but not p:b.
        found = VxpmGetElementsNS(&doc, nullptr, d, nullptr, name("b"));
        EXPECT_EQ(VxpmListCount(found), 2u);
        found = VxpmGetElementsNS(&doc, nullptr, d, name("urn:x"), x->kw->kw[VEK_KW_S_STAR]);
        EXPECT_EQ(VxpmListCount(found), 1u);
    }
}
