// Tests of esi:when: comparisons of numbers, strings and variables,
// no value against null and the empty string, logical operators with
// their precedence and short cuts, and malformed tests.
#include <gtest/gtest.h>

#include "vars_env.h"

namespace {

// -1 when the page does not parse.
int Eval(wxhtreqT *req, const std::string &test)
{
    const PPC_TagInfoBlock *page = VPage("<esi:choose><esi:when test=\"" + test + "\">y</esi:when></esi:choose>");
    if (!page) return -1;
    const PPC_TagInfoBlock *when = VFind(page, PPC_TAG_WHEN);
    if (!when) return -1;
    const PPC_VarScope scope = {req, nullptr};
    return PPC_EvaluateExpr(&scope, when->u.when.test);
}

const char kHead[] = "GET /p?n=5&s=abc&ten=10 HTTP/1.1\nHost: www\nCookie: c=v; e=\n"
                     "X-A: one\nX-B: two\nX-C: one\nX-Long: onee\n";

TEST(EsiExpressions, Table)
{
    struct Case {
        const char *test;
        int         want;
    } cases[] = {
        // Integers compare as numbers, strings bytewise.
        {"1==1", 1}, {"2>10", 0}, {"10>=10", 1}, {"3!=3", 0}, {"4<=3", 0},
        {"'10'>'9'", 0}, {"'abc'<'abd'", 1}, {"'ab'<'abc'", 1}, {"'b'>'abc'", 1}, {"'a'=='a'", 1},
        // A number against a string or variable compares as text.
        {"5=='5'", 1}, {"$(QUERY_STRING{n})==5", 1}, {"$(QUERY_STRING{ten})>9", 0},
        // String and variable, in either order.
        {"'abc' < $(HTTP_HOST)", 1}, {"$(HTTP_HOST) > 'abc'", 1}, {"$(HTTP_HOST)=='www'", 1},
        {"'www'==$(HTTP_HOST)", 1}, {"$(HTTP_HOST)!='www'", 0}, {"$(HTTP_HOST)>='www'", 1},
        {"$(HTTP_HOST)<='wwv'", 0}, {"'wwx'<=$(HTTP_HOST)", 0},
        // No value is null, not the empty string; an empty cookie has none.
        {"null == $(HTTP_COOKIE{missing})", 1}, {"'' == $(HTTP_COOKIE{missing})", 0},
        {"'a' > $(HTTP_COOKIE{missing})", 1}, {"$(HTTP_COOKIE{missing}) < 'a'", 1},
        {"null == $(HTTP_COOKIE{e})", 1}, {"null == $(HTTP_COOKIE{c})", 0}, {"null == null", 1},
        {"null < ''", 1}, {"$(HTTP_COOKIE{missing}|'') == ''", 1},
        // Two variables: both values kept apart until compared.
        {"$(HTTP_HEADER{x-a}) == $(HTTP_HEADER{x-b})", 0}, {"$(HTTP_HEADER{x-a}) == $(HTTP_HEADER{x-c})", 1},
        {"$(HTTP_HEADER{x-a}) != $(HTTP_HEADER{x-b})", 1}, {"$(HTTP_HEADER{x-a}) < $(HTTP_HEADER{x-long})", 1},
        {"$(HTTP_COOKIE{missing}) == $(HTTP_COOKIE{none})", 1}, {"$(HTTP_HOST) > $(HTTP_COOKIE{none})", 0},
        {"$(HTTP_COOKIE{none}) < $(HTTP_HOST)", 1},
        // Logical operators: ! binds tightest, then &, then |.
        {"1==1 | 1==2 & 1==2", 1}, {"(1==1 | 1==2) & 1==2", 0}, {"!1==2", 1}, {"!(1==1) | 1==1", 1},
        {"!(1==1 | 1==2)", 0}, {"1==1 & !(2==3) & 'a'<'b'", 1}, {"!!(1==1)", 1}, {"1==2 | 2==3 | 3==3", 1},
        // An operand alone: a dictionary member with a value is true; one
        // without, a variable that is no member, a string or a number are
        // false.
        {"$(HTTP_COOKIE{c})", 1}, {"$(HTTP_COOKIE{e})", 0}, {"$(HTTP_COOKIE{missing})", 0},
        {"$(QUERY_STRING{s})", 1}, {"$(HTTP_HEADER{x-a})", 1}, {"$(HTTP_HEADER{x-none})", 0},
        {"$(HTTP_HOST)", 0}, {"$(QUERY_STRING)", 0}, {"'a'", 0}, {"1", 0}, {"null", 0},
        {"!$(HTTP_COOKIE{missing}) & $(HTTP_COOKIE{c})", 1}, {"($(HTTP_COOKIE{c}))", 1},
    };
    wxhtreqT *r = VReq(kHead);
    for (const Case &c : cases) EXPECT_EQ(Eval(r, c.test), c.want) << c.test;
}

// The right operand of & and | is not evaluated when the left decides;
// a QUERY_STRING_DECODED lookup without a key shows whether it ran.
TEST(EsiExpressions, ShortCuts)
{
    struct Case {
        const char *test;
        int         want;
        bool        rightRan;
    } cases[] = {
        {"1==2 & $(QUERY_STRING_DECODED)=='a'", 0, false},
        {"1==1 & $(QUERY_STRING_DECODED)=='a'", 0, true},
        {"1==1 | $(QUERY_STRING_DECODED)=='a'", 1, false},
        {"1==2 | $(QUERY_STRING_DECODED|'a')=='a'", 1, true},
    };
    for (const Case &c : cases) {
        const size_t before = VEvents().size();
        wxhtreqT *r = VReq(kHead);
        EXPECT_EQ(Eval(r, c.test), c.want) << c.test;
        EXPECT_EQ(VEvents().substr(before).find("11971") != std::string::npos, c.rightRan) << c.test;
    }
}

// A malformed test does not parse (the page is refused with 12083);
// a tree that is no complete comparison evaluates as false.
TEST(EsiExpressions, MalformedTests)
{
    for (const char *bad : {"1==2==3", "'a' ==", "1==1 &", "(1==1", "'a' = 'a'"}) {
        PPC_TreeStore store;
        PPC_TreeStoreInit(&store);
        const std::string text = std::string("<esi:choose><esi:when test=\"") + bad + "\">y</esi:when></esi:choose>";
        PPC_Input in;
        PPC_InputInit(&in, VCtx());
        PPC_InputAddChunk(&in, text.data(), static_cast<int32_t>(text.size()), nullptr);
        EXPECT_NE(ESI_DoParsing(&store, &in, VCtx()), 0) << bad;
        EXPECT_EQ(store.templateRoot, nullptr) << bad;
    }
    const PPC_VarScope scope = {VReq(kHead), nullptr};
    EXPECT_EQ(PPC_EvaluateExpr(&scope, nullptr), 0);
    PPC_TagInfoBlock str = {};
    str.kind = PPC_TAG_EXPR;
    str.u.expr.kind = PPC_EXPR_STRING;
    EXPECT_EQ(PPC_EvaluateExpr(&scope, &str), 0);   // not an operator
    PPC_TagInfoBlock half = {};
    half.kind = PPC_TAG_EXPR;
    half.u.expr.kind = PPC_EXPR_OPERATOR;
    half.u.expr.op = EE;
    half.u.expr.right = &str;
    EXPECT_EQ(PPC_EvaluateExpr(&scope, &half), 0);   // a comparison without its left side
    PPC_TagInfoBlock num = {};
    num.kind = PPC_TAG_EXPR;
    num.u.expr.kind = PPC_EXPR_INTEGER;
    half.u.expr.left = &num;
    EXPECT_EQ(PPC_EvaluateExpr(&scope, &half), 0);   // an integer with a string cannot compare
}

TEST(EsiExpressions, ThreeWayComparisons)
{
    EXPECT_EQ(Extended_strcmp(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(Extended_strcmp(nullptr, 0, "a", 1), -1);
    EXPECT_EQ(Extended_strcmp("a", 1, nullptr, 0), -1);   // no right value also counts as smaller
    EXPECT_EQ(Extended_strcmp("\xe9", 1, "a", 1), 1);     // unsigned bytes
    EXPECT_EQ(Extended_strcmp("ab", 2, "a", 1), 1);
    EXPECT_EQ(Extended_strcmp("a", 1, "ab", 2), -1);
    EXPECT_EQ(Extended_QuenStr_Cmp(nullptr, nullptr), 0);
    EXPECT_EQ(Extended_QuenStr_CmpBuffer(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Extended_QuenStr_CmpBuffer(nullptr, "a", 1), -1);
}

}  // namespace

namespace {

// Test strings longer than a counted string's inline part continue in its
// overflow nodes; the comparison reads across them.
TEST(EsiExpressions, LongStrings)
{
    const std::string a(300, 'a');
    std::string b = a;
    b[250] = 'b';
    wxhtreqT *r = VReq("GET / HTTP/1.1\nHost: h\nX-L: " + a + "\nX-M: " + b + "\n");
    EXPECT_EQ(Eval(r, "'" + a + "' == $(HTTP_HEADER{x-l})"), 1);
    EXPECT_EQ(Eval(r, "'" + a + "' == $(HTTP_HEADER{x-m})"), 0);
    EXPECT_EQ(Eval(r, "'" + a + "' < $(HTTP_HEADER{x-m})"), 1);
    EXPECT_EQ(Eval(r, "$(HTTP_HEADER{x-m}) > '" + a + "'"), 1);
    EXPECT_EQ(Eval(r, "'" + a + "a' > $(HTTP_HEADER{x-l})"), 1);
    EXPECT_EQ(Eval(r, "'" + b + "' == '" + b + "'"), 1);
}

}  // namespace
