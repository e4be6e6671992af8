// String-to-number conversion, the tokenizer and attribute value
// templates in the three data encodings.
#include "xptest.h"
#include "vekxslt.h"

#include <cmath>

namespace {

// The parameter is the name of an encoding. Each TEST_P below hands it to XpDoc, so its rows run
// once for every entry of kXpEncodings.
class Lex : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Lex, ::testing::ValuesIn(kXpEncodings));

TEST_P(Lex, StringToNumber)
{
    XpDoc d(GetParam());
    const double nan = std::nan("");
    // One minus sign is accepted, with white space allowed before and after it, so "- 3" is -3 but
    // "--3" is NaN. There is no exponent form: "1e3" is NaN as well. A point needs a digit on at
    // least one side.
    struct Row { const char *text; double value; } rows[] = {
        {"12", 12},      {" -3.5 ", -3.5}, {"- 3", -3},     {"--3", nan},   {"3-", nan},   {".5", 0.5},
        {"5.", 5},       {"007", 7},       {"0.000", 0},    {"-0", -0.0},   {"", nan},     {"  ", nan},
        {"1e3", nan},    {"abc", nan},     {"1.2.3", nan},  {".", nan},     {"\t7\n", 7}, {"-.5", -0.5},
    };
    for (const Row &r : rows) {
        // d.S turns the test's UTF-8 text into the encoding of the document, and d.U, used further
        // down, turns results back.
        double v = VxpsutConvertStrToNum(d.Xsl(), d.S(r.text));
        // NaN is unequal to itself, so rows that expect it need their own branch.
        if (std::isnan(r.value)) {
            EXPECT_TRUE(std::isnan(v)) << "'" << r.text << "' gave " << v;
        } else {
            EXPECT_EQ(v, r.value) << "'" << r.text << "'";
            // Since -0.0 == 0.0 holds, the comparison above cannot tell "-0" from "0.000"; the
            // sign bit can.
            EXPECT_EQ(std::signbit(v), std::signbit(r.value)) << "'" << r.text << "'";
        }
    }
}

TEST_P(Lex, NumberWriter)
{
    XpDoc d(GetParam());
    // Negative zero loses its sign when written, and 1e20 is written out in full digits, never
    // with an exponent.
    struct Row { double v; const char *text; } rows[] = {
        {std::nan(""), "NaN"}, {HUGE_VAL, "Infinity"}, {-HUGE_VAL, "-Infinity"}, {0.0, "0"}, {-0.0, "0"},
        {0.5, "0.5"},          {100, "100"},           {1e20, "100000000000000000000"},      {-2.25, "-2.25"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(d.U(vxpsutNumToStr(d.Xsl(), r.v)), r.text);
    }
}

// Input and output of one x_lex run, bundled because XpGuard passes its callback a single pointer.
// The kinds and values run in parallel, and a token without a value is stored as an empty string.
struct Lexed {
    XpDoc *d;
    const void *text;
    std::vector<uint32_t> kinds;
    std::vector<std::string> values;
    std::string rest;   // the text at the cursor after the end token
};

void x_lex(void *arg)
{
    Lexed *l = static_cast<Lexed *>(arg);
    VezXPathCtx *xp = l->d->xp;
    // The context is reused from row to row, and the token before decides how a name or * is read:
    // div is a name at the start and an operator after a name. Without this reset a row would
    // begin with the last token of the row before it.
    xp->lasttoken.tclass = XPTC_NONE;
    xp->lastpos = nullptr;
    VezXPathCursor cur;
    VxpsutCurOpen(xp->xsl, &cur, l->text);
    // The longest row expects four tokens, so 20 is ample, and a tokenizer that never reported the
    // end would fail the comparison instead of hanging the test.
    for (int i = 0; i < 20; ++i) {
        VezXPathToken t;
        vxpgettoken(xp, &cur, &t);
        l->kinds.push_back(t.kind);
        l->values.push_back(t.value ? l->d->U(t.value) : "");
        if (t.kind == XPTOK_END) break;
    }
    l->rest = l->d->U(VxpsutCurPos(xp->xsl, &cur));
}

TEST_P(Lex, Tokens)
{
    XpDoc d(GetParam(), "<r xmlns:p='urn:p'/>");
    // Each list of kinds ends with 1, the end token. The values are joined with commas: a*b gives
    // a, nothing, b, nothing, hence "a,,b,". The * in it is kind 20, while a * at the start is 35.
    struct Row { const char *expr; std::vector<uint32_t> kinds; const char *values; } rows[] = {
        {"a*b", {34, 20, 34, 1}, "a,,b,"},
        {"*", {35, 1}, ","},
        {"div", {34, 1}, "div,"},                       // at the start: a name
        {"a div b", {34, 30, 34, 1}, "a,,b,"},          // after a name: the operator
        {"div(1)", {32, 27, 21, 1}, "div,1,,"},        // a function
        {"..5", {5, 27, 1}, ",5,"},
        {".5", {27, 1}, ".5,"},
        {"1.2.3", {27, 1}, "1.2.3,"},
        {"a}b", {34, 1}, "a,"},
        {"'abc", {25, 1}, "abc,"},                      // an unclosed literal ends at the end
        {"'a}b'", {25, 1}, "a}b,"},
        {"andx", {34, 1}, "andx,"},                     // a whole name, not "and" and "x"
        {"$x divide", {26, 34, 1}, "x,divide,"},
        {"1 andx", {27, 34, 1}, "1,andx,"},
        {"child ::a", {2, 34, 1}, "child,a,"},          // white space before "::"
        {"child:: a", {2, 34, 1}, "child,a,"},
        {"@*", {17, 35, 1}, ",,"},
        {"p:*", {35, 1}, ","},
        {"f (1)", {32, 27, 21, 1}, "f,1,,"},
        {"comment ()", {37, 21, 1}, "comment,,"},
        {"a!=b", {34, 9, 34, 1}, "a,,b,"},
        {"é", {34, 1}, "é,"},                           // a letter of any script begins a name
    };
    for (const Row &r : rows) {
        Lexed l{&d, d.S(r.expr), {}, {}, ""};
        // An error would leave the lists cut short, so the test stops here rather than compare
        // them.
        ASSERT_EQ(XpGuard(d.x, x_lex, &l), 0u) << r.expr;
        EXPECT_EQ(l.kinds, r.kinds) << r.expr;
        std::string values;
        for (const std::string &v : l.values) values += v + ",";
        // Drops the comma after the last value. The string is not empty at this point, because a
        // run without error records at least one token.
        values.pop_back();
        EXPECT_EQ(values, r.values) << r.expr;
    }
    // a}b ends on the "}", which stays for the caller.
    Lexed brace{&d, d.S("a}b"), {}, {}, ""};
    ASSERT_EQ(XpGuard(d.x, x_lex, &brace), 0u);
    EXPECT_EQ(brace.rest, "}b");
}

TEST_P(Lex, TokenErrors)
{
    XpDoc d(GetParam(), "<r xmlns:p='urn:p'/>");
    // An err of 0 means the row must tokenize: xml:lang resolves although the document does not
    // declare xml, and p:a resolves through the declaration on r.
    struct Row { const char *expr; uint32_t err; } rows[] = {
        {"$", 401}, {"$ x", 401}, {"p:", 401}, {":", 401}, {"#", 401}, {"foo::a", 402},
        {"q:a", 404}, {"!x", 409}, {"xml:lang", 0}, {"p:a", 0},
    };
    for (const Row &r : rows) {
        Lexed l{&d, d.S(r.expr), {}, {}, ""};
        EXPECT_EQ(XpGuard(d.x, x_lex, &l), r.err) << r.expr;
    }
    // Without a namespace scope no prefix resolves, xml included.
    VezXPathCtx *saved = d.xp;
    // Only the copy loses its namespace scope. x_lex reads the context through d.xp, so that
    // pointer has to be switched for the call.
    VezXPathCtx bare = *saved;
    bare.ssnode = nullptr;
    d.xp = &bare;
    Lexed l{&d, d.S("xml:lang"), {}, {}, ""};
    EXPECT_EQ(XpGuard(d.x, x_lex, &l), 404u);
    // The copy dies before d does, so d must have its own context back. The check above is an
    // EXPECT so that this line runs even when it fails.
    d.xp = saved;
}

struct Avt {
    XpDoc *d;
    const void *tmpl;
    void *out;
};

void x_avt(void *arg)
{
    Avt *a = static_cast<Avt *>(arg);
    VxpsutGetAttributeTemplateValue(a->d->Xsl(), a->tmpl, a->d->ctx->document, nullptr, &a->out);
}

TEST_P(Lex, AttributeValueTemplates)
{
    XpDoc d(GetParam(), "<r><x>é</x></r>");
    // A lone } is error 305, but the text before it is still delivered: "a}b" leaves "a". A }
    // inside a literal does not close the expression, and an error of the XPath parser, such as
    // 409 for {1+}, comes through unchanged.
    struct Row { const char *tmpl; uint32_t err; const char *value; } rows[] = {
        {"a{{b}}c", 0, "a{b}c"}, {"x{1+1}y", 0, "x2y"},   {"x{ 1 + 1 }y", 0, "x2y"}, {"{/r/x}!", 0, "é!"},
        {"a}b", 305, "a"},       {"ab}", 305, "ab"},      {"{1+1", 306, nullptr},    {"{'}'}", 0, "}"},
        {"{1+}", 409, nullptr},
    };
    for (const Row &r : rows) {
        Avt a{&d, d.S(r.tmpl), nullptr};
        EXPECT_EQ(XpGuard(d.x, x_avt, &a), r.err) << r.tmpl;
        // A null value means the output is not looked at.
        if (r.value) {
            EXPECT_EQ(d.U(a.out), r.value) << r.tmpl;
        }
    }
}

TEST_P(Lex, KeywordTables)
{
    XpDoc d(GetParam());
    VezXslCtx *xsl = d.Xsl();
    VxpsutMakeFunHTable(xsl);
    VxpsutMakeAxisTable(xsl);
    VxpsutMakeElemHTable(xsl);
    VxpsutMakeHtmlHTable(xsl);
    // The pointer is kept so that a second call can be seen to leave the table in place instead of
    // building another.
    VezHashTable *fun = xsl->ss->functionTable;
    VxpsutMakeFunHTable(xsl);
    EXPECT_EQ(xsl->ss->functionTable, fun);   // built once
    // An id of 0 means the name is not in that table. The lookup is case-sensitive, and the tables
    // are separate: param is unknown among the elements but has id 13 in the HTML table.
    struct Row { VezHashTable *t; const char *name; uint32_t id; } rows[] = {
        {xsl->ss->functionTable, "boolean",             1},
        {xsl->ss->functionTable, "substring-before",    31},
        {xsl->ss->functionTable, "unparsed-entity-uri", 36},
        {xsl->ss->functionTable, "Substring",           0},
        {xsl->ss->axisTable,     "ancestor",            1},
        {xsl->ss->axisTable,     "self",                13},
        {xsl->ss->axisTable,     "following-sibling",   8},
        {xsl->ss->elementTable,  "apply-templates",     2},
        {xsl->ss->elementTable,  "match",               18},
        {xsl->ss->elementTable,  "use",                 26},
        {xsl->ss->elementTable,  "variable",            28},
        {xsl->ss->elementTable,  "param",               0},
        {xsl->ss->elementTable,  "sort",                0},
        {xsl->ss->htmlTable,     "br",                  4},
        {xsl->ss->htmlTable,     "param",               13},
        {xsl->ss->htmlTable,     "p",                   0},
    };
    for (const Row &r : rows) EXPECT_EQ(VxpsutTableFind(xsl, r.t, d.S(r.name)), r.id) << r.name;
    EXPECT_EQ(fun->count, 36u);
    EXPECT_EQ(xsl->ss->axisTable->count, 13u);
    // There are 27 entries although variable has id 28, so the ids of this table have a gap and
    // the count is not the highest id.
    EXPECT_EQ(xsl->ss->elementTable->count, 27u);
    EXPECT_EQ(xsl->ss->htmlTable->count, 13u);
}

}  // namespace
