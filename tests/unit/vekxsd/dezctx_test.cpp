// The schema context: its working context on each road, the equality of
// its texts, the keyword set with its hash keys, keyword recognition by
// key and text, the content kind names and the release of a context.
#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

// Runs each TEST_P below once for each entry of dezfix::kRoads. GetParam().enc picks the encoding
// of the document context, and f.S and f.A convert to and from the working encoding, so one ASCII
// expectation serves the three roads.
class DezCtxRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezCtxRoad, HashKeys)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // The same number is expected on the three roads, so the key must follow the characters and
    // not the width of a unit.
    EXPECT_EQ(DezHashKey(f.sc, f.S("abc")), 1654u);
    // An empty text and a null pointer share key 0, so a caller may hash a text that is absent.
    EXPECT_EQ(DezHashKey(f.sc, f.S("")), 0u);
    EXPECT_EQ(DezHashKey(f.sc, nullptr), 0u);
}

// Equal texts at every length across a few rounds of the comparison, and
// texts that differ at each place, or where one is the other's beginning.
TEST_P(DezCtxRoad, TextsEqualOnlyWhenEveryUnitAndTheLengthAgree)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    const std::string base = "http://www.tavrin.com/marlpost";
    for (size_t n = 0; n <= 13; ++n) {
        const std::string t = base.substr(0, n);
        // Each f.S call makes its own copy, so the two pointers differ and equality has to come
        // from the contents.
        EXPECT_TRUE(DezStrEq(f.sc, f.S(t), f.S(t))) << n;
        // 'X' does not occur in base, so the changed text differs at exactly one place. With n = 0
        // this loop is skipped and only the comparison of "" with "h" below is left.
        for (size_t at = 0; at < n; ++at) {
            std::string other = t;
            other[at] = 'X';
            EXPECT_FALSE(DezStrEq(f.sc, f.S(t), f.S(other))) << n << " at " << at;
            EXPECT_FALSE(DezStrEq(f.sc, f.S(other), f.S(t))) << n << " at " << at;
        }
        const std::string longer = base.substr(0, n + 1);
        EXPECT_FALSE(DezStrEq(f.sc, f.S(t), f.S(longer))) << n;
        EXPECT_FALSE(DezStrEq(f.sc, f.S(longer), f.S(t))) << n;
    }
    EXPECT_TRUE(DezStrEq(f.sc, f.S(base), f.S(base)));
    // A null side compares unequal to a text in either position, without being read as one.
    EXPECT_FALSE(DezStrEq(f.sc, f.S(base), nullptr));
    EXPECT_FALSE(DezStrEq(f.sc, nullptr, f.S(base)));
}

TEST_P(DezCtxRoad, KeywordSetHoldsDistinctKeysAndTheFixedTexts)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < DEZKW_COUNT; ++i) {
        // Fatal, because the lines below hash this text and index the stored key by the same
        // number.
        ASSERT_NE(DezKw(f.sc, i), nullptr) << i;
        // The stored keys must come from the same function that callers use on document texts, or
        // a lookup by key would miss.
        EXPECT_EQ(f.sc->keys[i], DezHashKey(f.sc, DezKw(f.sc, i))) << i;
        keys.insert(f.sc->keys[i]);
    }
    // The set drops duplicates, so two keywords sharing a key would leave fewer than 178 entries.
    EXPECT_EQ(keys.size(), 178u);
    // Keywords are addressed by number, so these rows pin positions across the table. A keyword
    // inserted in the middle shifts the later ones and fails here.
    const struct { uint32_t number; const char *text; } rows[] = {
        {0, "ENTITIES"}, {44, "unsignedShort"}, {45, "anyType"}, {79, "schema"}, {137, "1"}, {138, "0"},
        {140, "http://www.w3.org/XML/1998/namespace"},
        // The xmlns namespace with its trailing slash, as documents write it.
        {141, "http://www.w3.org/2000/xmlns/"}, {143, "http://www.w3.org/2001/XMLSchema"}, {154, "D"},
        {158, "unbounded"}, {177, "anyAtomicType"}};
    for (const auto &r : rows) EXPECT_EQ(f.A(DezKw(f.sc, r.number)), r.text) << r.number;
}

TEST_P(DezCtxRoad, AKeywordIsTheTextNotOnlyItsKey)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // Each false twin has the hash key of the keyword beside it.
    const struct { const char *text; int32_t keyword; } rows[] = {
        {"name", DEZKW_name}, {"assx", -1}, {"true", DEZKW_true}, {"kwv", -1}, {"false", DEZKW_false},
        {"iyw", -1}, {"targetNamespace", DEZKW_targetNamespace}, {"nosuch", -1}};
    for (const auto &r : rows) {
        const void *s = f.S(r.text);
        // The caller supplies the key with the text. "assx" has the key of "name" and still must
        // give -1, so a matching key has to be followed by a comparison of the texts.
        EXPECT_EQ(DezKeywordOf(f.sc, s, DezHashKey(f.sc, s)), r.keyword) << r.text;
    }
    // Proves that the twin really collides. If the hash changed, the -1 rows above could pass
    // without testing a collision at all.
    EXPECT_EQ(DezHashKey(f.sc, f.S("assx")), f.sc->keys[DEZKW_name]);
}

TEST_P(DezCtxRoad, ValueTablesAreSortedForTheirSearch)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    EXPECT_EQ(f.sc->builtinCount, 45u);
    EXPECT_EQ(f.sc->derivCount, 6u);
    EXPECT_EQ(f.A(f.sc->groupTab[0].text), "all");
    EXPECT_EQ(f.A(f.sc->groupTab[2].text), "sequence");
    // Starts at 1 because each entry is compared with the one before it, which makes 44 pairs for
    // 45 entries.
    for (uint64_t i = 1; i < f.sc->builtinCount; ++i) {
        // Uses the comparison that belongs to the working encoding, so the order tested is the
        // order of that function and not plain ASCII order by assumption.
        int c = f.U16() ? VxsuUEnumCmp(f.sc->nls, f.sc->builtinTab[i - 1].text, &f.sc->builtinTab[i])
                        : VxsuEnumCmp(f.sc->builtinTab[i - 1].text, &f.sc->builtinTab[i]);
        // Strictly less: equal neighbours would fail as well, so the table holds no duplicates.
        EXPECT_LT(c, 0) << i;
    }
}

TEST_P(DezCtxRoad, ContentKindNames)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // A chain of derivation: anon is based on user, and user on the built-in token. Neither user
    // nor anon has a name, so only the distance to the built-in type separates them: user is shown
    // as "token", anon as "simpleType".
    DezTypeRec token{}, user{}, anon{}, complexT{};
    token.kind = DEZ_TYPE_BUILTIN;
    token.name = DezKw(f.sc, DEZKW_token);
    user.kind = DEZ_TYPE_SIMPLE;
    user.base = &token;
    anon.kind = DEZ_TYPE_SIMPLE;
    anon.base = &user;
    complexT.kind = DEZ_TYPE_COMPLEX;
    DezElemRec target{}, ref{};
    // The dumped element has no type of its own, so each expected name can only be reached through
    // refDecl to the target.
    ref.refDecl = &target;
    void *buf = f.Buf(64);
    const struct { DezTypeRec *type; const char *text; } rows[] = {
        {&token, "token"}, {&user, "token"}, {&anon, "simpleType"}, {&complexT, "complexType"}, {nullptr, "???"}};
    for (const auto &r : rows) {
        target.type = r.type;
        EXPECT_EQ(f.A(DezDumpContent(f.sc, buf, &ref)), r.text);
    }
}

// RoadName supplies the last part of the test name, as in Roads/DezCtxRoad.HashKeys/Utf16.
INSTANTIATE_TEST_SUITE_P(Roads, DezCtxRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

TEST(DezCtx, AUtf8DocumentWorksInAUtf16Clone)
{
    SchemaCtx f("UTF8");
    ASSERT_NE(f.sc, nullptr);
    ASSERT_NE(f.sc->cloneX, nullptr);
    EXPECT_STREQ(f.sc->cloneX->name, "schemas_vxpctx_clone");
    // The caller's two contexts stay recorded beside the working ones, so callerX and caller
    // differ from cloneX and work here.
    EXPECT_EQ(f.sc->callerX, f.x);
    EXPECT_NE(f.sc->work, f.ctx);
    EXPECT_EQ(f.sc->work->xctx, f.sc->cloneX);
    EXPECT_EQ(f.sc->caller, f.ctx);
    EXPECT_EQ(f.sc->isUtf16, 1u);

    // Flag bit 0: the caller's own context, in its own encoding.
    SchemaCtx own("UTF8", DEZ_INIT_NO_CLONE);
    ASSERT_NE(own.sc, nullptr);
    EXPECT_EQ(own.sc->cloneX, nullptr);
    EXPECT_EQ(own.sc->work, own.ctx);
    EXPECT_EQ(own.sc->isUtf16, 0u);
    // A plain literal can be passed because this context works in the caller's byte encoding; in
    // the clone above it would need f.S.
    EXPECT_EQ(DezHashKey(own.sc, "abc"), 1654u);

    for (const char *enc : {"WE8ISO8859P1", "UTF-16"}) {
        SchemaCtx same(enc);
        ASSERT_NE(same.sc, nullptr);
        EXPECT_EQ(same.sc->work, same.ctx) << enc;
        EXPECT_EQ(same.sc->cloneX, nullptr) << enc;
    }
}

TEST(DezCtx, MissingContextAndRelease)
{
    uint32_t err = 0;
    EXPECT_EQ(DezInitializeFlags(nullptr, &err, 0), nullptr);
    EXPECT_EQ(err, 1u);
    DezTerminate(nullptr);
    EXPECT_STREQ(DezVersion(), VezVersion());
    EXPECT_EQ(DezTarget(nullptr), nullptr);
}

// Repeated contexts on one document context take no memory for good.
TEST(DezCtx, RepeatedContextsFreeTheirMemory)
{
    SchemaCtx f("UTF8");
    ASSERT_NE(f.sc, nullptr);
    // Ends the fixture's own context first, so the baseline is taken after one full cycle. The
    // pointer is then cleared because the destructor of the fixture terminates it again; f.S and
    // f.A read it and cannot be used from here on.
    DezTerminate(f.sc);
    f.sc = nullptr;
    size_t before = VxpmemUsage(f.ctx, 1);
    for (int i = 0; i < 20; ++i) {
        // Set to a value other than 0, so that the check below shows that success is written and
        // not just left alone.
        uint32_t err = 9;
        DezCtx *sc = DezInitialize(f.ctx, &err);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(err, 0u);
        DezTerminate(sc);
    }
    // Some growth is allowed, but not growth with each round: a loss of 4096 a round would add
    // 81920 over the 20 rounds and fail.
    EXPECT_LE(VxpmemUsage(f.ctx, 1), before + 65536);
}

}  // namespace
