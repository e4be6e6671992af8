// The XPath parser in the three data encodings: the trees it builds,
// its errors, and the bound on nesting.
#include "xptest.h"

#include <cmath>

namespace {

// Parameterized by encoding name, so that each tree and each error below must come out the same
// whichever encoding the expression is in.
class Parse : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Parse, ::testing::ValuesIn(kXpEncodings));

// Indexed directly by the op field of an operator node, so the order has to follow the parser's
// operator numbers. The entry neg is the unary minus, which has no right operand.
const char *const kOps[] = {"or", "and", "=", "!=", "<", ">", "<=", ">=", "+", "-", "*", "div", "mod", "neg", "|"};

// A tree as an S-expression: operators in prefix form, paths as their
// steps (separator, axis, test, name) with predicates in brackets.
std::string x_tree(XpDoc &d, const VezXPathExpr *e)
{
    // A missing operand is printed as a word, so it shows up as a difference between trees.
    if (!e) return "null";
    switch (e->kind) {
    case XPEXPR_NUMBER: {
        char b[64];
        // The %g format writes whole numbers without a point, so 1 prints as 1, and NaN prints as
        // nan, which the row for 1.2.3 expects.
        snprintf(b, sizeof b, "%g", e->content->number);
        return b;
    }
    case XPEXPR_LITERAL: return "'" + d.U(e->content->literal) + "'";
    case XPEXPR_VARIABLE: return "$" + d.U(e->content->var->name);
    case XPEXPR_FUNCTION: {
        std::string s = d.U(e->content->func->name) + "(";
        for (VezXPathArg *a = e->content->func->args; a; a = a->next) s += (a == e->content->func->args ? "" : ",") + x_tree(d, a->expr);
        return s + ")";
    }
    case XPEXPR_OPERATOR: {
        std::string s = "(" + std::string(kOps[e->content->op]) + " " + x_tree(d, e->left);
        // Only a binary operator has a right side, so a negation prints as (neg 1).
        if (e->right) s += " " + x_tree(d, e->right);
        return s + ")";
    }
    // Any kind not handled above is printed as a path.
    default: {
        std::string s = "path";
        for (VezXPathStep *st = e->content->step; st; st = st->next) {
            // For //a this gives 1:14:0:a. The numbers are printed raw, so child ::a with axis 4
            // stays distinct from a bare a with axis 14.
            s += " " + std::to_string(st->sep) + ":" + std::to_string(st->axis) + ":" + std::to_string(st->test);
            if (st->name) s += ":" + d.U(st->name);
            for (VezXPathPredicate *p = st->predicates; p; p = p->next) s += "[" + x_tree(d, p->expr) + "]";
        }
        return s;
    }
    }
}

TEST_P(Parse, Trees)
{
    XpDoc d(GetParam());
    // Signs cancel in pairs while parsing, so --1 is just 1. Unary minus binds more loosely than
    // the union bar. In $x[1]/a the variable becomes the first predicate of a leading step,
    // followed by [1].
    struct Row { const char *expr, *tree; } rows[] = {
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"a or b and c", "(or path 2:14:0:a (and path 2:14:0:b path 2:14:0:c))"},
        {"-$a | $b", "(neg (| $a $b))"},
        {"--1", "1"},
        {"---1", "(neg 1)"},
        {"/", "path 0:16:4"},
        {"count(/)", "count(path 0:16:4)"},
        {"//a", "path 1:14:0:a"},
        {"a//b", "path 2:14:0:a 1:14:0:b"},
        {"@*", "path 2:3:1"},
        {"..", "path 2:10:4"},
        {"child ::a", "path 2:4:0:a"},
        {"$x[1]/a", "path 2:15:0[$x][1] 0:14:0:a"},
        {"$x", "$x"},
        {"processing-instruction('t')", "path 2:14:6:t"},
        {"1.2.3", "nan"},
        {"f()", "f()"},
        {"f( )", "f()"},
        {"(1)", "1"},
    };
    for (const Row &r : rows) {
        uint32_t err = 0;
        VezXPathExpr *e = VezParseXPathExpr(d.xp, d.S(r.expr), &err);
        ASSERT_NE(e, nullptr) << r.expr << " error " << err;
        EXPECT_EQ(x_tree(d, e), r.tree) << r.expr;
        // The tree is given back through the same context that it was parsed with.
        vxpparsefreeexpr(d.xp, e);
    }
}

TEST_P(Parse, Errors)
{
    XpDoc d(GetParam());
    struct Row { const char *expr; uint32_t err; } rows[] = {
        {"//", 409},         {"f(a", 408},          {"a[1", 407},     {"processing-instruction(1)", 409},
        {"", 409},           {"  ", 409},           {"a}b", 409},     {"f(1 2)", 409},
        {"f('a' 'b')", 409}, {"f(a,", 409},         {"a b", 409},     {"child::.", 409},
        {"@..", 409},        {"text(", 408},        {"..*", 409},     {"/[1]", 409},
        {"(1", 408},         {"1 +", 409},          {"$x divide", 409}, {"1 andx", 409},
    };
    for (const Row &r : rows) {
        uint32_t err = 0;
        // A failed parse must report twice, with a null tree and with the number in err.
        EXPECT_EQ(VezParseXPathExpr(d.xp, d.S(r.expr), &err), nullptr) << r.expr;
        EXPECT_EQ(err, r.err) << r.expr;
    }
    // The context stays usable after an error.
    uint32_t err = 0;
    EXPECT_NE(VezParseXPathExpr(d.xp, d.S("1"), &err), nullptr);
    EXPECT_EQ(err, 0u);
}

// Reserves the full length first, so the long inputs below are built without reallocation. A count
// of 0 gives an empty string.
std::string x_repeat(const std::string &s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST_P(Parse, NestingIsBounded)
{
    XpDoc d(GetParam());
    const size_t deep = 100000;
    // Each row gets deep by another route: parentheses, signs with parentheses, predicates,
    // function arguments, and operator chains. The chain 1 + 1 + 1 has no nesting in its text, but
    // as + groups to the left its tree would be 100000 levels deep, so it must be refused too.
    struct Row { std::string expr; } rows[] = {
        {x_repeat("(", deep) + "1" + x_repeat(")", deep)},
        {x_repeat("-(", deep) + "1" + x_repeat(")", deep)},
        {x_repeat("a[", deep) + "1" + x_repeat("]", deep)},
        {x_repeat("f(", deep) + "1" + x_repeat(")", deep)},
        {"1" + x_repeat(" + 1", deep)},
        {x_repeat("(1 + ", deep) + "1" + x_repeat(")", deep)},
    };
    for (const Row &r : rows) {
        uint32_t err = 0;
        // Only the first 12 characters are shown on failure, as the whole expression runs to
        // hundreds of thousands.
        EXPECT_EQ(VezParseXPathExpr(d.xp, d.S(r.expr), &err), nullptr) << r.expr.substr(0, 12);
        EXPECT_EQ(err, 403u) << r.expr.substr(0, 12);
    }
    // Moderate nesting and long runs of signs are fine.
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(d.xp, d.S(x_repeat("(", 100) + "2" + x_repeat(")", 100)), &err);
    ASSERT_NE(e, nullptr) << err;
    // A run of signs is not nesting, so 100000 of them parse. The number is even, the signs
    // cancel, and the value is 1; an odd count would give -1.
    e = VezParseXPathExpr(d.xp, d.S(x_repeat("-", deep) + "1"), &err);
    ASSERT_NE(e, nullptr) << err;
    VezXPathObject *v = VezEvalXPathExpr(d.xp, e, &err);
    ASSERT_NE(v, nullptr) << err;
    EXPECT_EQ(v->value.number, 1);
}

}  // namespace
