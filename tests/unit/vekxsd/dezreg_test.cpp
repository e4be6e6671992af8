// Registries and attribute values on every road: booleans, derivation
// sets, wildcard namespace lists, id values of schema documents and
// instances, notations and identity constraints per target namespace.
#include "dezfix.h"

#include <vector>

using dezfix::SchemaCtx;

namespace {

// Each test builds its own SchemaCtx in the encoding of its road, so no id, target or error record
// carries over between tests. Texts go in through f.S and come back through f.A, which lets one
// table of rows serve every road; where a function has a UTF-16 twin, f.U16() picks it. Error
// records pile up in f.sc->errs during a test, so the expected counts and indexes depend on the
// order of the calls. The registry tests set curSchema and instanceCtx by hand and put them back
// to null at the end.
class DezRegRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezRegRoad, Booleans)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    const struct { const char *text; uint32_t rc, value; } rows[] = {
        {"true", 0, 1}, {"1", 0, 1}, {"false", 0, 0}, {"0", 0, 0}, {"TRUE", 242, 7}, {"yes", 242, 7},
        {"", 242, 7},   {" true", 242, 7},
        // Texts with the hash key of a word are not that word.
        {"kwv", 242, 7}, {"iyw", 242, 7}, {"dwsx", 242, 7}, {"dwsw", 242, 7}};
    for (const auto &r : rows) {
        // The 7 is no boolean result, so finding it after a 242 shows that a refused text leaves
        // the output untouched.
        uint32_t v = 7;
        EXPECT_EQ(VxsuTF(f.sc, f.S(r.text), &v), r.rc) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    // Keeps the kwv row meaningful: the key really equals that of "true", so the refusal above can
    // only come from comparing the text as well.
    EXPECT_EQ(DezHashKey(f.sc, f.S("kwv")), DezHashKey(f.sc, f.S("true")));
    uint32_t v = 7;
    EXPECT_EQ(VxsuTF(f.sc, nullptr, &v), 242u);
}

TEST_P(DezRegRoad, DerivationSets)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // The sets are bit masks: restriction 1, substitution 2, extension 4, union and list together
    // 24, which makes #all 31. An unknown word gives 144 but keeps the bits read before it, so
    // "extension foo" leaves 4. Nothing after #all is checked, so "#all foo" succeeds.
    const struct { const char *text; uint32_t rc, set; } rows[] = {
        {"extension restriction", 0, 5}, {"#all", 0, 31},      {"list #all", 0, 31},   {"extension foo", 144, 4},
        {"", 0, 0},                     {" \t\r\n ", 0, 0},    {" union\nlist ", 0, 24}, {"substitution", 0, 2},
        {"#all foo", 0, 31},            {"Extension", 144, 0}, {"restriction,list", 144, 0}};
    for (const auto &r : rows) {
        // Starting from 99 shows that the set is written even when the text is only white space
        // and the result is 0.
        uint32_t set = 99;
        EXPECT_EQ((f.U16() ? VxsuUDerivationSet : VxsuDerivationSet)(f.sc, f.S(r.text), &set), r.rc) << r.text;
        EXPECT_EQ(set, r.set) << r.text;
    }
    uint32_t set = 99;
    EXPECT_EQ(VxsuDerivationSet(f.sc, nullptr, &set), 0u);
    EXPECT_EQ(set, 0u);
}

// Entries keep their order and duplicates, and a missing list reads as an empty one, so a row
// expecting no entries accepts either.
std::vector<std::string> NsList(SchemaCtx &f, const DezAnyRec &any)
{
    std::vector<std::string> out;
    for (void *e = any.nsList ? any.nsList->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        out.push_back(f.A(VxpmListObject(e)));
    return out;
}

TEST_P(DezRegRoad, NamespaceLists)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    typedef std::vector<std::string> L;
    // rc: 134 for a list that is no namespace constraint (##any and
    // ##other with other tokens, a "##" word that is none of the four),
    // which the list still reads as before.
    const struct { const char *text; const char *target; uint32_t flags; L list; uint32_t rc; } rows[] = {
        {"##other", nullptr, DEZ_ANY_NOT, {""}, 0},
        {"##other", "urn:t", DEZ_ANY_NOT, {"urn:t"}, 0},
        {"##local ##targetNamespace", "urn:t", 0, {"", "urn:t"}, 0},
        {" ##any ##local", "urn:t", DEZ_ANY_ALL, {}, 134},
        {"urn:a\turn:b ", nullptr, 0, {"urn:a", "urn:b"}, 0},
        // A token after ##any is not read into the list, and ##any after
        // other tokens keeps them.
        {"urn:a ##any urn:b", nullptr, DEZ_ANY_ALL, {"urn:a"}, 134},
        {"##other ##local", nullptr, DEZ_ANY_NOT, {"", ""}, 134},
        {"##Other", nullptr, 0, {"##Other"}, 134},
        {"##target", nullptr, 0, {"##target"}, 134},
        {"#a urn:b#c", nullptr, 0, {"#a", "urn:b#c"}, 0}};
    for (const auto &r : rows) {
        DezAnyRec any{};
        any.nsText = f.S(r.text);
        any.targetNs = r.target ? f.S(r.target) : f.sc->emptyString;
        EXPECT_EQ((f.U16() ? VxsuUNamespaceAttr : VxsuNamespaceAttr)(f.sc, &any), r.rc) << r.text;
        EXPECT_EQ(any.flags, r.flags) << r.text;
        EXPECT_EQ(NsList(f, any), r.list) << r.text;
    }
    // Without any namespace text the wildcard admits every namespace, as ##any does.
    DezAnyRec absent{};
    EXPECT_EQ(VxsuNamespaceAttr(f.sc, &absent), 0u);
    EXPECT_EQ(absent.flags, static_cast<uint32_t>(DEZ_ANY_ALL));
}

TEST_P(DezRegRoad, IdValues)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    VezCtx *d = f.Parse("ids.xsd", "<s>\n<a/>\n<b/>\n</s>");
    VezNode *a = VezGetFirstChild(VezGetDocumentElement(d));
    VezNode *b = VezGetNextSibling(a);
    // For schema documents the return value stays 0 even for a bad id; the error shows only in the
    // context, here through DezErrCheck.
    EXPECT_EQ(VxsuAddID(f.sc, a, f.S("1abc")), 0u);
    EXPECT_EQ(DezErrCheck(f.sc), 245u);
    EXPECT_EQ(VxsuAddID(f.sc, a, f.S("x1")), 0u);
    EXPECT_EQ(f.sc->errCount, 1u);
    EXPECT_EQ(VxsuAddID(f.sc, b, f.S("x1")), 0u);
    ASSERT_EQ(f.sc->errCount, 2u);
    EXPECT_EQ(f.sc->errs[1].number, 280u);
    EXPECT_EQ(f.sc->errs[1].line, 3u);

    // Instance values: the errors are returned as well.
    VezCtx *inst = f.Parse("inst.xml", "<r>\n<i/>\n</r>");
    VezNode *i = VezGetFirstChild(VezGetDocumentElement(inst));
    f.sc->instanceCtx = inst;
    EXPECT_EQ(VxsuAddFID(f.sc, i, f.S("k")), 0u);
    EXPECT_EQ(VxsuAddFID(f.sc, i, f.S("k")), 280u);
    EXPECT_EQ(VxsuAddFID(f.sc, i, f.S("1k")), 245u);
    EXPECT_EQ(f.sc->errs[f.sc->errCount - 1].line, 2u);
    f.sc->instanceCtx = nullptr;
}

TEST_P(DezRegRoad, NotationsAndConstraintsPerTarget)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    DezNoteRec n1{}, n2{}, n3{};
    // The refused call must leave nothing behind: n1 is added again below and the list then counts
    // exactly three.
    EXPECT_EQ(VxsuAddNotation(f.sc, nullptr, &n1), 1u);   // no schema document being read
    VezCtx *d = f.Parse("note.xsd", "<s>\n<key/>\n<key/>\n</s>", true);
    // Counted before DezNew, so that the later checks show a single new target for urn:n, shared
    // by all notations and constraints.
    uint32_t builtinTargets = VxpmListCount(f.sc->targets);
    DezSchemaRec *s = nullptr;
    ASSERT_EQ(DezNew(f.sc, d, f.S("urn:n"), &s), 0u);
    f.sc->curSchema = s;
    n1.name = n2.name = f.S("png");
    n3.name = f.S("gif");
    EXPECT_EQ(VxsuAddNotation(f.sc, nullptr, &n1), 0u);
    EXPECT_EQ(VxsuAddNotation(f.sc, nullptr, &n2), 0u);
    EXPECT_EQ(VxsuAddNotation(f.sc, nullptr, &n3), 0u);
    ASSERT_EQ(f.sc->errCount, 1u);
    EXPECT_EQ(f.sc->errs[0].number, 282u);
    // The notations were added with a null node, so the error has no position to give.
    EXPECT_EQ(f.sc->errs[0].source, nullptr);
    EXPECT_EQ(f.sc->errs[0].line, 0u);
    ASSERT_NE(s->target, nullptr);
    // The second png is reported as 282 yet still joins the list, which makes three entries and
    // not two.
    EXPECT_EQ(VxpmListCount(s->target->notationList), 3u);
    EXPECT_EQ(VxpmListCount(f.sc->targets), builtinTargets + 1);
    EXPECT_EQ(f.A(s->target->ns), "urn:n");

    VezNode *k1 = VezGetFirstChild(VezGetDocumentElement(d));
    VezNode *k2 = VezGetNextSibling(k1);
    DezCnstrRec c1{}, c2{};
    c1.name = c2.name = f.S("k");
    DezNodeInfo(f.sc, k1, &c1.where);
    DezNodeInfo(f.sc, k2, &c2.where);
    EXPECT_EQ(VxsuAddConstraint(f.sc, k1, &c1), 0u);
    EXPECT_EQ(VxsuAddConstraint(f.sc, k2, &c2), 0u);
    ASSERT_EQ(f.sc->errCount, 2u);
    EXPECT_EQ(f.sc->errs[1].number, 284u);
    EXPECT_EQ(f.sc->errs[1].line, 3u);
    EXPECT_STREQ(f.sc->errs[1].source, "note.xsd");
    // A duplicate constraint is still tied to its target, although it was reported as 284.
    EXPECT_EQ(c2.target, s->target);
    EXPECT_EQ(VxpmListCount(f.sc->targets), builtinTargets + 1);
    f.sc->curSchema = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Roads, DezRegRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

}  // namespace
