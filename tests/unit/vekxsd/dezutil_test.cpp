// Numeric and lexical utilities on every road: canonical decimals,
// integers and hexBinary texts, the integer and float readers, the orders
// of decimals, floats and typed values, and keyword lookups.
#include "dezfix.h"

#include <cmath>

using dezfix::SchemaCtx;

namespace {

// Tables of texts and expected results drive the conversion, comparison and lookup helpers. The
// parameterized tests run once per road and choose between a single-byte function and its UTF-16
// twin by the encoding of the context. The plain tests choose their encodings themselves, and the
// float reader, the float comparison and the digit count take no context at all. Values made by
// VxsuAToF are the input of the comparison tests, so a fault in that reader can show up there too.
class DezUtilRoad : public ::testing::TestWithParam<dezfix::Road> {};

// Texts are untyped pointers so that both twins fit one signature; the last argument is the input
// length in characters.
typedef void (*NormF)(DezCtx *, const void *, void *, size_t);

std::string Norm(SchemaCtx &f, NormF single, NormF twin, const std::string &in)
{
    // The 3 extra places cover the longest growth, ".0" and the terminator: "12" becomes "12.0",
    // which needs 5.
    void *out = f.Buf(in.size() + 3);
    (f.U16() ? twin : single)(f.sc, f.S(in), out, in.size());
    return f.A(out);
}

TEST_P(DezUtilRoad, CanonicalTexts)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // A canonical decimal has at least one digit on each side of the point, no plus and no spare
    // zeros: "+000123.4500" becomes "123.45" and "5." becomes "5.0". The zero rows fix the sign
    // too: "-000" loses its minus, "-0.0" keeps it.
    const struct { const char *in, *out; } decimals[] = {
        {"+000123.4500", "123.45"}, {"12", "12.0"}, {".5", "0.5"},   {"-.5", "-0.5"},    {"-0.50", "-0.5"},
        {"5.", "5.0"},              {"-000", "0.0"}, {"-0.0", "-0.0"}, {"0", "0.0"},     {"00.000", "0.0"},
        {"+.5", "0.5"},             {"1.10", "1.1"}, {"100", "100.0"}, {"-0.5", "-0.5"}};
    for (const auto &r : decimals) EXPECT_EQ(Norm(f, VxsuNormDecimal, VxsuUNormDecimal, r.in), r.out) << r.in;
    // Only leading zeros go, so "0010" is "10" and "-120" keeps its last zero; a zero never keeps
    // a sign.
    const struct { const char *in, *out; } integers[] = {
        {"+007", "7"}, {"-007", "-7"}, {"-000", "0"}, {"000", "0"}, {"0", "0"}, {"-0", "0"}, {"+0", "0"},
        {"0010", "10"}, {"-120", "-120"}};
    for (const auto &r : integers) EXPECT_EQ(Norm(f, VxsuNormInteger, VxsuUNormInteger, r.in), r.out) << r.in;
    EXPECT_EQ(Norm(f, VxsuNormHexBin, VxsuUNormHexBin, "0a1F"), "0A1F");
    EXPECT_EQ(Norm(f, VxsuNormHexBin, VxsuUNormHexBin, "ffee09"), "FFEE09");
    // Only the first length characters count.
    void *out = f.Buf(8);
    (f.U16() ? VxsuUNormDecimal : VxsuNormDecimal)(f.sc, f.S("1.50xyz"), out, 4);
    // Length 4 covers "1.50", whose last zero is dropped, and the xyz behind it is not read.
    EXPECT_EQ(f.A(out), "1.5");
}

TEST_P(DezUtilRoad, IntegerReaders)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // The whole text must be a number that fits 32 bits. The range is uneven: 2147483648 is
    // refused, while -2147483648 is accepted.
    const struct { const char *in; int ok; int32_t value; } rows[] = {
        {"12a", 0, 0},  {"", 0, 0}, {"+12", 1, 12}, {"-12", 1, -12}, {"2147483647", 1, 2147483647},
        {"2147483648", 0, 0}, {"-2147483648", 1, INT32_MIN}, {"+", 0, 0}, {" 1", 0, 0}};
    for (const auto &r : rows) {
        int32_t v = 77;
        EXPECT_EQ(VxsuA2L(f.sc, f.S(r.in), &v), r.ok) << r.in;
        // The output is compared only on success; the test promises nothing about it after a
        // refusal.
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.in;
        }
    }
    const char16_t text[] = u"12a";
    const uint16_t *end = nullptr;
    int32_t v = 0;
    // Unlike VxsuA2L, which refuses "12a", this reader accepts the leading digits and reports
    // where it stopped, here at index 2, the letter a.
    ASSERT_EQ(VxsuUA2L(f.sc, reinterpret_cast<const uint16_t *>(text), &v, &end), 1);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(end, reinterpret_cast<const uint16_t *>(text) + 2);
}

INSTANTIATE_TEST_SUITE_P(Roads, DezUtilRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

TEST(DezUtil, FloatAndDoubleLiterals)
{
    const uint32_t F = DEZ_BT_FLOAT, D = DEZ_BT_DOUBLE;
    // Going out of range is no error: it gives an infinity or zero with result 0. The limit is
    // that of the row's type, so 1e39 is infinite as a float though a double could hold it.
    const struct { uint32_t type; const char *in; uint32_t rc; uint32_t special; double value; } rows[] = {
        {F, "1e39", 0, DEZ_FLT_INF, 0},      {F, "-1e39", 0, DEZ_FLT_NEGINF, 0}, {F, "1e-50", 0, 0, 0},
        {F, "-NaN", 0, DEZ_FLT_NAN, 0},      {F, "INF", 0, DEZ_FLT_INF, 0},      {F, "+INF", 0, DEZ_FLT_INF, 0},
        {D, "1e400", 0, DEZ_FLT_INF, 0},     {D, "-1e400", 0, DEZ_FLT_NEGINF, 0}, {D, "1e-400", 0, 0, 0},
        {D, "1.5", 0, 0, 1.5},               {D, "-2.5E2", 0, 0, -250},          {D, ".5", 0, 0, 0.5},
        {D, "5.", 0, 0, 5},                  {F, "3.5e+2", 0, 0, 350},
        // What the C library would take besides the lexical forms.
        {D, "0x1p3", 240, 0, 0},            {D, "inf", 240, 0, 0},              {D, "nan", 240, 0, 0},
        {D, "Infinity", 240, 0, 0},         {D, " 1", 240, 0, 0},               {D, "1 ", 240, 0, 0},
        {D, "1e", 240, 0, 0},               {D, ".", 240, 0, 0},                {D, "", 240, 0, 0},
        {D, "1,5", 240, 0, 0},              {D, "--1", 240, 0, 0}};
    for (const auto &r : rows) {
        DezValRec v{};
        EXPECT_EQ(VxsuAToF(r.type, r.in, &v), r.rc) << r.in;
        if (r.rc) continue;
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(v.special, r.special) << r.in;
        // Exact comparison works because the row values, such as 1.5 and -250, have exact binary
        // forms.
        if (r.special == DEZ_FLT_NUMBER) {
            EXPECT_EQ(v.v.dbl, r.value) << r.in;
        }
    }
    DezValRec v{};
    EXPECT_EQ(VxsuAToF(F, nullptr, &v), 1u);
    EXPECT_EQ(VxsuAToF(F, "1e-50", &v), 0u);
    // The table cannot tell -0 from 0, since they compare equal; the sign bit can.
    EXPECT_FALSE(std::signbit(v.v.dbl));
}

TEST(DezUtil, OrdersOfDecimalsAndFloats)
{
    SchemaCtx f("WE8ISO8859P1");
    SchemaCtx u("UTF-16");
    ASSERT_NE(f.sc, nullptr);
    ASSERT_NE(u.sc, nullptr);
    const struct { const char *a, *b; int sign; } rows[] = {
        {"10", "9.99", 1}, {"1.50", "1.5", 0}, {"1.5", "1.55", -1}, {"-2", "-10", 1}, {"0", "0.0", 0},
        {"007", "7", 0},   {"-1.5", "-1.25", -1}, {"+3", "3.000", 0}, {"0.1", "0.01", 1},
        // A zero is a zero whatever its sign: -0 and 0 are one decimal
        // value, and maxExclusive 0 refuses -0.
        {"-0", "0", 0}, {"-0.0", "+0", 0}, {"-0", "0.1", -1}, {"-0.1", "-0", -1}};
    // The decimal rows fix only the sign of the result, not its size, whereas the zero tests below
    // expect exactly -1, 0 or 1.
    auto sign = [](int32_t r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
    for (const auto &r : rows) {
        EXPECT_EQ(sign(VxsuDecCmp(f.ctx, r.a, r.b)), r.sign) << r.a << " " << r.b;
        EXPECT_EQ(sign(VxsuUDecCmp(u.ctx, u.S(r.a), u.S(r.b))), r.sign) << r.a << " " << r.b;
    }
    EXPECT_EQ(VxsuDecCmp(f.ctx, "-0", "0"), 0);
    const struct { const char *in; int32_t sign; } zeros[] = {{"-0.000", 0}, {"0.001", 1}, {"-5", -1}, {"+0", 0}};
    for (const auto &r : zeros) {
        EXPECT_EQ(VxsuCmpZero(f.ctx, r.in), r.sign) << r.in;
        EXPECT_EQ(VxsuUCmpZero(u.ctx, u.S(r.in)), r.sign) << r.in;
    }

    DezValRec nan{}, one{}, two{}, ninf{}, inf{};
    VxsuAToF(DEZ_BT_DOUBLE, "NaN", &nan);
    VxsuAToF(DEZ_BT_DOUBLE, "1", &one);
    VxsuAToF(DEZ_BT_DOUBLE, "2", &two);
    VxsuAToF(DEZ_BT_DOUBLE, "-INF", &ninf);
    VxsuAToF(DEZ_BT_DOUBLE, "INF", &inf);
    // NaN equals itself. Against a number it has no order, and the third argument picks the
    // answer: 2 when it is 0, -2 when it is 1.
    EXPECT_EQ(VxsuCompareFloats(&nan, &nan, 0), 0);
    EXPECT_EQ(VxsuCompareFloats(&nan, &one, 0), 2);
    EXPECT_EQ(VxsuCompareFloats(&nan, &one, 1), -2);
    EXPECT_EQ(VxsuCompareFloats(&ninf, &one, 0), -1);
    EXPECT_EQ(VxsuCompareFloats(&one, &ninf, 0), 1);
    EXPECT_EQ(VxsuCompareFloats(&inf, &inf, 0), 0);
    EXPECT_EQ(VxsuCompareFloats(&one, &two, 0), -1);
    EXPECT_EQ(VxsuCompareFloats(&one, &inf, 0), -1);

    // The sign does not count as a digit and zero has one. INT64_MIN is the edge case, as its
    // magnitude does not fit an int64_t.
    const struct { int64_t n; int32_t digits; } prec[] = {{0, 1}, {9, 1}, {10, 2}, {-1000, 4}, {999999, 6},
                                                          {INT64_MIN, 19}};
    for (const auto &r : prec) EXPECT_EQ(VxsuPrecision(r.n), r.digits) << r.n;
}

TEST(DezUtil, TypedValueComparison)
{
    for (const char *enc : {"WE8ISO8859P1", "UTF-16"}) {
        SchemaCtx f(enc);
        ASSERT_NE(f.sc, nullptr);
        // One type record is given a new builtinId before each comparison, and that number decides
        // which member of the values is read.
        DezTypeRec t{};
        DezValRec a{}, b{};
        t.builtinId = 29;   // int
        a.v.i32 = 5;
        b.v.i32 = 7;
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), -2);
        t.builtinId = DEZ_BT_DECIMAL;
        a.text = f.S("1.0");
        b.text = f.S("01");
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), 0);
        t.builtinId = DEZ_BT_TOKEN;
        // The same two texts that were equal as decimals differ as tokens, which compare by their
        // characters.
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), 1);
        b.text = nullptr;
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), 1);
        t.builtinId = DEZ_BT_FLOAT;
        VxsuAToF(DEZ_BT_FLOAT, "NaN", &a);
        VxsuAToF(DEZ_BT_FLOAT, "1", &b);
        // NaN against 1 gives 1 here, not the 2 or -2 of VxsuCompareFloats.
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), 1);
        t.builtinId = 44;   // unsignedLong
        a.v.u64 = UINT64_MAX;
        b.v.u64 = 1;
        // Read as signed, UINT64_MAX would be -1 and come out smaller than 1.
        EXPECT_EQ(VxsuValueCompare(f.sc, &t, &a, &b), 1);
    }
}

TEST(DezUtil, KeywordLookupsEmptyTextsAndListCopies)
{
    for (const dezfix::Road &road : dezfix::kRoads) {
        SchemaCtx f(road.enc);
        ASSERT_NE(f.sc, nullptr);
        int32_t v = -1;
        EXPECT_EQ(VxsuEnumLookup(f.sc, f.S("replace"), &v, f.sc->spaceTab, f.sc->spaceCount), 1) << road.name;
        EXPECT_EQ(v, 1);
        EXPECT_EQ(VxsuEnumLookup(f.sc, f.S("Replace"), &v, f.sc->spaceTab, f.sc->spaceCount), 0);
        // Built-in type numbers are the keyword index plus one, so keyword 0 gives 1; reordering
        // either table alone breaks this loop.
        for (uint32_t k = 0; k < DEZ_BUILTIN_COUNT; ++k) {
            ASSERT_EQ(VxsuEnumLookup(f.sc, DezKw(f.sc, k), &v, f.sc->builtinTab, f.sc->builtinCount), 1) << k;
            EXPECT_EQ(v, static_cast<int32_t>(k + 1));
        }
        EXPECT_EQ(VxsuEnumLookup(f.sc, f.S("#all"), &v, f.sc->derivTab, f.sc->derivCount), 1);
        EXPECT_EQ(v, 31);
        EXPECT_EQ(VxsuIsEmptyStr(f.sc, f.S("")), 1);
        EXPECT_EQ(VxsuIsEmptyStr(f.sc, f.S("a")), 0);

        EXPECT_EQ(VxsuListCopy(f.sc->work, nullptr, nullptr), nullptr);
        VezList *l = VxpmListMake(f.sc->work->mem);
        // An empty list copies to null just as a missing one does, so callers must expect null
        // from a list that exists.
        EXPECT_EQ(VxsuListCopy(f.sc->work, l, nullptr), nullptr);
        int objs[3] = {1, 2, 3};
        for (int &o : objs) VxpmListAppendObject(l, &o);
        VezList *c = VxsuListCopy(f.sc->work, l, nullptr);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(VxpmListCount(c), 3u);
        EXPECT_EQ(VxpmListObject(VxpmListIndex(c, 2)), &objs[2]);
        // The callback's result is what the copy stores: it moves &objs[0] on by one, so the first
        // entry is &objs[1]. Without a callback, as above, the copy shares the original objects.
        VezList *d = VxsuListCopy(f.sc->work, l, [](void *o) -> void * { return static_cast<int *>(o) + 1; });
        EXPECT_EQ(VxpmListObject(VxpmListIndex(d, 0)), &objs[1]);
    }
}

}  // namespace
