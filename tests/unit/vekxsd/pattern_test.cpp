// Pattern facets: programs compiled from XML Schema regular expressions
// and matched against whole values, in the three roads (single-byte data,
// UTF-16 data, UTF-8 data through the UTF-16 clone): matches, character
// tests and blocks, compiler errors, bounds, the matcher's growing stack
// and its work limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

class DezPatternRoad : public ::testing::TestWithParam<dezfix::Road> {};

VxscProg *Compile(SchemaCtx &f, const std::string &pattern, uint32_t *rc)
{
    VxscProg *p = nullptr;
    *rc = VxscCompile(f.sc, f.S(pattern), &p);
    return p;
}

int MatchU(SchemaCtx &f, VxscProg *p, const std::u16string &v)
{
    return VxsvmPatternMatchU(f.sc, p, reinterpret_cast<const uint16_t *>(v.data()), v.size());
}

}  // namespace

TEST_P(DezPatternRoad, WholeValuesMatch)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    const struct { const char *pattern, *value; int match; } rows[] = {
        {"a*ab", "aab", 1}, {"ab|a", "ab", 1}, {"ab|a", "a", 1},
        // The whole value decides, whatever alternative comes first.
        {"a|ab", "ab", 1}, {"(a|ab)c", "abc", 1}, {"(a|ab)(c|bcd)", "abcd", 1},
        {".", "\n", 0}, {".", "\r", 0}, {".", "x", 1}, {"\\d", "5", 1}, {"\\d", "a", 0},
        {"a*", "", 1}, {"(ab)?", "", 1}, {"a", "", 0}, {"a", "aa", 0},
        {"[a-z-[aeiou]]", "b", 1}, {"[a-z-[aeiou]]", "a", 0}, {"[ab-[b]]", "a", 1}, {"[ab-[b]]", "b", 0},
        {"[a-[b]]", "a", 1}, {"[^a]", "a", 0}, {"[^a]", "b", 1}, {"[-a]", "-", 1}, {"[a-]", "-", 1},
        {"\\i", "A", 1}, {"\\i", ":", 1}, {"\\i", "_", 1}, {"\\i", "-", 0}, {"\\i", "1", 0},
        {"\\c", "-", 1}, {"\\c", "1", 1}, {"\\p{Lu}", "A", 1}, {"\\p{Lu}", "a", 0}, {"\\P{Lu}", "a", 1},
        {"\\p{Pi}", "a", 0}, {"\\P{Pi}", "a", 1}, {"x|(a)b|c", "ab", 1}, {"x|(a)b|c", "c", 1},
        {"(a*)*", "aaa", 1}, {"a{2}", "aa", 1}, {"a{2}", "aaa", 0}, {"a{2,}", "aaaa", 1}, {"a{1,2}b", "aab", 1},
        {"[1-9]", "0", 0}, {"[Yy][Ee][Ss]|[Nn][Oo]", "No", 1}, {"\\p{IsBasicLatin}+", "az~", 1},
        {"([a-c]|[b-d])*d", "abcbd", 1}, {"(a?){3}a{3}", "aaa", 1},
        // The empty pattern matches the empty value alone.
        {"", "", 1}, {"", "a", 0},
        // An empty branch is a branch: it matches the empty value.
        {"|a", "", 1}, {"|a", "a", 1}, {"|a", "b", 0}, {"a|", "", 1}, {"a||b", "", 1}, {"(|a)b", "b", 1},
        {"(|a)b", "ab", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " / " + r.value);
        uint32_t rc = 99;
        VxscProg *p = Compile(f, r.pattern, &rc);
        ASSERT_EQ(rc, 0u) << f.col.all;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(VxsvmPatternMatch(f.sc, p, f.S(r.value)), r.match);
        // A program is unchanged by a match.
        EXPECT_EQ(VxsvmPatternMatch(f.sc, p, f.S(r.value)), r.match);
        VxscFreeProg(p);
    }
    EXPECT_EQ(f.sc->errCount, 0u);
}

TEST_P(DezPatternRoad, UnitsCategoriesAndBlocks)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    const std::u16string gothic = u"\U00010330", clef = u"\U0001D11E";
    const struct { const char *pattern; std::u16string value; int match; } rows[] = {
        // A character beyond the Basic Multilingual Plane is two units
        // that every expression takes as the one character they write.
        {".", gothic, 1}, {"..", gothic, 0}, {"\\S", gothic, 1}, {"[^a]", gothic, 1}, {"[^a][^a]", gothic, 0},
        {"\\p{Lo}", gothic, 1},
        // The blocks beyond it are known and take their pairs.
        {"\\p{IsGothic}", gothic, 1}, {"\\p{IsGothic}", u"a", 0}, {"\\P{IsGothic}", gothic, 0},
        {"\\p{IsMusicalSymbols}", clef, 1}, {"[\\p{IsGothic}a]", gothic, 1}, {"[\\p{IsGothic}a]", u"a", 1},
        {"\\p{IsBasicLatin}", u"\u007f", 1}, {"\\p{IsBasicLatin}", u"\u0080", 0}, {"\\p{IsBasicLatin}", std::u16string(1, u'\0'), 1},
        // The quotation marks test their own categories.
        {"\\p{Pi}", u"\u00ab", 1}, {"\\p{Pi}", u"\u00bb", 0}, {"\\p{Pf}", u"\u00bb", 1}, {"\\p{P}", u"\u00ab", 1},
        {"\\p{IsSpecials}", u"\ufeff", 1}, {"\\p{IsSpecials}", u"\ufffd", 1}, {"\\p{IsPrivateUse}", u"\uf000", 1},
        {"\\p{Nd}", u"\u0663", 1}, {"\\c", u"\uf900", 0}, {"\\w", u"\u0378", 0},
        // The Greek symbols XML 1.0 lists as base characters despite their
        // compatibility forms, at both ends of their range and past it.
        {"\\i", u"\u03d0", 1}, {"\\i", u"\u03d6", 1}, {"\\c", u"\u03d3", 1}, {"\\I", u"\u03d6", 0},
        {"\\C", u"\u03d0", 0}, {"[\\i-[a-z]]", u"\u03d5", 1},
        // \d and \D are the category Nd and its complement, in and out of
        // classes and beyond the Basic Multilingual Plane.
        {"\\d", u"\u0663", 1}, {"\\D", u"\u0663", 0}, {"[\\d]", u"\u0663", 1}, {"[^\\d]", u"\u0663", 0},
        {"\\d", u"\U0001D7CE", 1}, {"\\D", u"\U0001D7CE", 0}, {"\\D", u"a", 1}, {"[\\D]", gothic, 1},
        // Single escapes in classes, and a complemented category.
        {"[\\n]", u"\n", 1}, {"[\\n]", u"n", 0}, {"a[\\t\\r]", u"a\r", 1},
        {"\\P{Cc}", u"a", 1}, {"\\P{Cc}", u"\t", 0}, {"\\P{Cc}", gothic, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern);
        uint32_t rc = 99;
        VxscProg *p = Compile(f, r.pattern, &rc);
        ASSERT_EQ(rc, 0u) << f.col.all;
        EXPECT_EQ(MatchU(f, p, r.value), r.match);
        VxscFreeProg(p);
    }
    // Classes that name such a character; a schema in single-byte form
    // cannot write one.
    if (!f.U16()) return;
    const struct { std::u16string pattern, value; int match; } wide[] = {
        {u"[\U00010330]", gothic, 1}, {u"[a\U00010330]b", gothic + u"b", 1}, {u"[\U00010300-\U0001032F]", gothic, 0},
        {u"[\U00010300-\U0001034F]", gothic, 1}, {u"[^\U00010330]", gothic, 0}, {u"[^\U00010330]", u"a", 1},
        {u"[\U00010000]", u"\U00010000", 1}, {u"[\U00010000]", u"\U00010001", 0},
    };
    for (const auto &r : wide) {
        SCOPED_TRACE(static_cast<int>(&r - wide));
        VxscProg *p = nullptr;
        ASSERT_EQ(VxscCompile(f.sc, r.pattern.c_str(), &p), 0u) << f.col.all;
        EXPECT_EQ(MatchU(f, p, r.value), r.match);
        VxscFreeProg(p);
    }
}

TEST_P(DezPatternRoad, CompilerErrors)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    const struct { const char *pattern; uint32_t rc; } rows[] = {
        // (An empty branch, as in "|a", is no error: see WholeValuesMatch.)
        {"a{3,1}", 136}, {"(a", 255}, {"a)", 255}, {"[]", 256}, {"*a", 257}, {"\\q", 258},
        // A piece takes one quantifier: a second has no item of its own.
        {"a?*", 257}, {"a**", 257}, {"a{2}+", 257}, {"(ab)+?", 257},
        {"[a--z]", 259}, {"a\\", 260}, {"[\\pL]", 261}, {"[\\s-a]", 330}, {"a{1", 331}, {"a{x}", 332},
        {"a{12345678901}", 332}, {"\\p{IsNoSuchBlock}", 258}, {"\\p{Cs}", 258}, {"[a", 260}, {"a{1,", 260},
        // Nesting beyond the program's levels is refused.
        {"((((((((((((((((a))))))))))))))))", 255},
        {"[a-[b-[c-[d-[e-[f-[g-[h-[i-[j-[k-[l-[m-[n-[o-[p-[q-[r]]]]]]]]]]]]]]]]]]", 259},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern);
        uint32_t rc = 0;
        VxscProg *p = Compile(f, r.pattern, &rc);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(p, nullptr);
    }
    // Fifteen groups are still within the limit; an empty pattern is a
    // program of its own, which takes the empty value alone.
    uint32_t rc = 99;
    VxscProg *p = Compile(f, "(((((((((((((((a)))))))))))))))", &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(VxsvmPatternMatch(f.sc, p, f.S("a")), 1);
    VxscFreeProg(p);
    p = Compile(f, "", &rc);
    EXPECT_EQ(rc, 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VxsvmPatternMatch(f.sc, p, f.S("")), 1);
    EXPECT_EQ(VxsvmPatternMatch(f.sc, p, f.S("a")), 0);
    VxscFreeProg(p);
}

// Patterns with one way through (fixed counts, one alternative) are
// matched by a walk of their own: each row holds for the pattern and for
// the same pattern written twice as alternatives, which the backtracking
// walk takes.
TEST_P(DezPatternRoad, StraightPatternsAgreeWithTheWalk)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    const std::u16string gothic = u"\U00010330";
    const struct { const char *pattern; std::u16string value; int match; } rows[] = {
        {"[A-Z]{3}-\\d{4}", u"ABC-0001", 1}, {"[A-Z]{3}-\\d{4}", u"ABC-001", 0}, {"[A-Z]{3}-\\d{4}", u"ABC-00011", 0},
        {"[A-Z]{3}-\\d{4}", u"AB1-0001", 0}, {"[A-Z]{3}-\\d{4}", u"", 0},
        // \d is every decimal digit, not only the ASCII ones.
        {"\\d{2}", u"\u0663\u0664", 1}, {"\\D\\d", u"a\u0663", 1},
        {"a{0}", u"", 1}, {"a{0}", u"a", 0}, {"a{0}b", u"b", 1}, {"a{3}", u"aa", 0}, {"a{3}", u"aaaa", 0},
        {"(ab)", u"ab", 1}, {"((a)(b)c)d", u"abcd", 1}, {"((a)(b)c)d", u"abd", 0}, {"(ab){2}", u"abab", 1},
        {"(ab){2}", u"ab", 0}, {"\\p{Lu}\\P{Lu}", u"Ab", 1}, {"\\p{Lu}\\P{Lu}", u"AB", 0},
        {"[a-z-[aeiou]]{2}", u"bc", 1}, {"[a-z-[aeiou]]{2}", u"ba", 0}, {"[^a]{2}", u"bc", 1},
        // A character beyond the Basic Multilingual Plane is one, of two units.
        {".{2}", gothic + gothic, 1}, {".{2}", gothic, 0}, {".", gothic, 1}, {"[^a]b", gothic + u"b", 1},
        {"\\s\\S", u" x", 1}, {"\\s\\S", u"x ", 0}, {"", u"", 1}, {"", u"a", 0},
    };
    for (const auto &r : rows) {
        const std::string forms[] = {r.pattern, "(" + std::string(r.pattern) + ")|(" + r.pattern + ")"};
        for (const std::string &pattern : forms) {
            SCOPED_TRACE(pattern);
            uint32_t rc = 99;
            VxscProg *p = Compile(f, pattern, &rc);
            ASSERT_EQ(rc, 0u) << f.col.all;
            EXPECT_EQ(MatchU(f, p, r.value), r.match);
            EXPECT_EQ(MatchU(f, p, r.value), r.match);
            // The second form has two ways and goes to the backtracking walk.
            if (&pattern == &forms[1]) {
                EXPECT_LT(p->straight, 0);
            }
            VxscFreeProg(p);
        }
    }
    EXPECT_EQ(f.sc->errCount, 0u);
    uint32_t rc = 99;
    VxscProg *p = Compile(f, "[A-Z]{3}-\\d{4}", &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(MatchU(f, p, u"XYZ-1234"), 1);
    EXPECT_GT(p->straight, 0);
    VxscFreeProg(p);
}

TEST_P(DezPatternRoad, BoundsKeepTheirValueAndTheStackGrows)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    const struct { const char *pattern; std::u16string value; int match; } rows[] = {
        {"a{0,70000}", std::u16string(66000, u'a'), 1},
        {"a{0,70000}", std::u16string(70001, u'a'), 0},
        {"a{0,65535}", std::u16string(65536, u'a'), 0},
        {"a*", std::u16string(70000, u'a'), 1},
        {"[a-z]*x", std::u16string(9999, u'a') + u"x", 1},
        // More than 64 pending points at once.
        {"(a?){100}a{100}", std::u16string(100, u'a'), 1},
        {"[a-z]*", std::u16string(100000, u'q'), 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern);
        uint32_t rc = 99;
        VxscProg *p = Compile(f, r.pattern, &rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(MatchU(f, p, r.value), r.match);
        VxscFreeProg(p);
    }
    EXPECT_EQ(f.sc->errCount, 0u);
    // A pattern that would take too long ends with error 11, not a crash.
    uint32_t rc = 99;
    VxscProg *p = Compile(f, "(a*)*b", &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(MatchU(f, p, std::u16string(40, u'a')), 0);
    ASSERT_EQ(f.sc->errCount, 1u);
    EXPECT_EQ(f.sc->errs[0].number, 11u);
    VxscFreeProg(p);
}

INSTANTIATE_TEST_SUITE_P(Roads, DezPatternRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
