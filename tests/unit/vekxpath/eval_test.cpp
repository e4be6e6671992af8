// Evaluation through the vekxpath tool in the three data encodings: the
// operators and comparisons (also run through xsltproc, whose output
// must be the same), the error numbers, and the typed listing.
#include "xptest.h"

#include <cstdlib>

namespace {

// The document is kept small so that rows can count on it: two x elements with different values, a
// y holding 7 with an attribute n of 3, no z, and a comment and a processing instruction that add
// nothing to the string value ab7. The prefix p is declared and q is not, which is what separates
// p:count(.) from q:count(.) in the error rows.
const char kDoc[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<r xmlns:p=\"urn:p\"><x>a</x><x>b</x><y n=\"3\">7</y><e/><!--c--><?pi d?></r>\n";

// An expression and the text the tool must print for it. The result leaves out the closing
// newline, which x_expect adds, so a row with an empty result would still expect one newline.
struct Row { const char *expr, *result; };

// Operators and comparisons, as XPath 1.0 has them.
const Row kOperators[] = {
    {"1 div 0", "Infinity"},
    {"-1 div 0", "-Infinity"},
    {"0 div 0", "NaN"},
    {"1 div (- 0)", "-Infinity"},
    {"1 - 2 - 3", "-4"},
    {"1 + 2 * 3", "7"},
    {"7 div 2", "3.5"},
    {"5 mod 2", "1"},
    {"-5 mod 2", "-1"},
    {"5 mod -2", "1"},
    {"-5 mod -2", "-1"},
    {"5 mod 0", "NaN"},
    {"5.5 mod 2", "1.5"},
    {"--1", "1"},
    {"---1", "-1"},
    {"true() = 'false'", "true"},
    {"false() = 0", "true"},
    {"true() > false()", "true"},
    {"true() = 1", "true"},
    {"1 = '1.0'", "true"},
    {"'1' = '1.0'", "false"},
    {"'abc' = 'abc'", "true"},
    {"'a' != 'b'", "true"},
    {"'2' < '10'", "true"},
    {"'abc' < 1", "false"},
    {"0 div 0 = 0 div 0", "false"},
    {"0 div 0 != 0 div 0", "true"},
    {"0 div 0 < 1", "false"},
    {"0 div 0 >= 1", "false"},
    {"0 = -0", "true"},
    {"/r/x = 'a'", "true"},
    {"/r/x != 'a'", "true"},
    {"/r/x = 'c'", "false"},
    {"/r/x != 'c'", "true"},
    {"/r/z = 'c'", "false"},
    {"/r/z != 'c'", "false"},
    {"/r/z = false()", "true"},
    {"/r/x = true()", "true"},
    {"/r/y = 7", "true"},
    {"/r/y > 6", "true"},
    {"/r/y/@n < /r/y", "true"},
    {"/r/x = /r/x[2]", "true"},
    {"/r/x != /r/x", "true"},
    {"/r/x[1] = /r/y", "false"},
    {"/r/y/@n * 2", "6"},
    {"count(/r/x | /r/y | /r/x)", "3"},
    {"1 < 2 = true()", "true"},
    {"2 < 1 = false()", "true"},
    {"1 or 0 and 0", "true"},
    {"(1 or 0) and 0", "false"},
    {"false() and $undef", "false"},
    {"true() or $undef", "true"},
    {"concat('a', 1 div 2, true())", "a0.5true"},
    {"-(2 + 3)", "-5"},
    {"2 * -3", "-6"},
};

// Where the toolkit follows XPath 1.0 over what it once did.
const Row kXPath10[] = {
    {"number('1.2.3')", "NaN"},
    {"1.2.3", "NaN"},
    {"number('.')", "NaN"},
    {"string(1 div 0)", "Infinity"},
    {"string(-1 div 0)", "-Infinity"},
    {"count(child ::r)", "1"},
    {"count(/ child :: r / x)", "2"},
    {"string(. )", "ab7"},
    {"count(andx)", "0"},
};

std::string x_expect(const char *result) { return std::string(result) + "\n"; }

// Runs both tables once per encoding. Since x_expect gives the same text for every encoding, a row
// passes only if the tool's output does not vary with the encoding it works in.
TEST(XPathTool, OperatorsInEveryEncoding)
{
    XpTool tool(kDoc);
    for (const char *enc : kXpEncodings) {
        for (const Row &r : kOperators) {
            ProcResult p = tool.Run(enc, r.expr);
            // The status is checked apart from the output and carries p.err, so a row that fails
            // to evaluate shows the tool's own message instead of only an empty result.
            EXPECT_EQ(p.status, 0) << enc << ": " << r.expr << "\n" << p.err;
            EXPECT_EQ(p.out, x_expect(r.result)) << enc << ": " << r.expr;
        }
        // These rows stay in a table of their own because kOperators alone is replayed through
        // xsltproc.
        for (const Row &r : kXPath10) {
            ProcResult p = tool.Run(enc, r.expr);
            EXPECT_EQ(p.status, 0) << enc << ": " << r.expr << "\n" << p.err;
            EXPECT_EQ(p.out, x_expect(r.result)) << enc << ": " << r.expr;
        }
    }
}

// Makes an expression fit for a double-quoted attribute: 1 < 2 = true() becomes 1 &lt; 2 = true().
// Apostrophes and > may stand as they are there, and bytes of multi-byte characters are copied
// unchanged.
std::string x_xmlEscape(const char *s)
{
    std::string out;
    for (; *s; ++s) {
        if (*s == '<') out += "&lt;";
        else if (*s == '&') out += "&amp;";
        else if (*s == '"') out += "&quot;";
        else out += *s;
    }
    return out;
}

TEST(XPathTool, OperatorsAgreeWithXsltproc)
{
    const char *paths[] = {"/usr/bin/xsltproc", "/usr/local/bin/xsltproc"};
    const char *xsltproc = nullptr;
    // The loop does not stop at the first match, so when both paths are executable the one under
    // /usr/local/bin is used.
    for (const char *p : paths)
        if (access(p, X_OK) == 0) xsltproc = p;
    // GTEST_SKIP returns from the test, so xsltproc is never null below.
    if (!xsltproc) GTEST_SKIP() << "xsltproc is not installed (tools/deps installs it)";
    XpTool tool(kDoc);
    for (const Row &r : kOperators) {
        // Our unbound variable is short-circuited; a stylesheet must
        // declare every variable it names.
        if (strchr(r.expr, '$')) continue;
        // The text output method leaves out the XML declaration and any escaping. The xsl:text
        // element writes the newline that the tool also prints after a result, so the two outputs
        // can be compared byte for byte.
        std::string sheet = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"" +
                            x_xmlEscape(r.expr) + "\"/><xsl:text>&#10;</xsl:text></xsl:template></xsl:stylesheet>";
        std::string sheetFile = tool.dir.File("s.xsl");
        // The same s.xsl is rewritten for each row, so xsltproc has to finish before the next pass
        // of the loop.
        WriteFile(sheetFile, sheet);
        ProcResult peer = RunProcess({xsltproc, sheetFile, tool.file}, {});
        // One encoding is enough here, because OperatorsInEveryEncoding already holds every
        // encoding to the same table.
        ProcResult ours = tool.Run("UTF8", r.expr);
        EXPECT_EQ(peer.status, 0) << r.expr << "\n" << peer.err;
        // The comparison is with xsltproc's output and not with r.result. Together with the table
        // test, this also checks the expected values written in kOperators.
        EXPECT_EQ(ours.out, peer.out) << r.expr;
    }
}

TEST(XPathTool, ErrorNumbers)
{
    XpTool tool(kDoc);
    // Each number keeps its colon and space, so that a prefix match covers the whole number. Names
    // are case-sensitive, hence 411 for Count(/r). A declared prefix on an unknown function gives
    // 411, an undeclared prefix gives 404.
    struct ErrRow { const char *expr; const char *number; } rows[] = {
        {"$undef", "VEZ-00410: "},     {"nosuch()", "VEZ-00411: "},     {"Count(/r)", "VEZ-00411: "},
        {"Substring('abc', 2)", "VEZ-00411: "},
        {"p:count(.)", "VEZ-00411: "}, {"q:count(.)", "VEZ-00404: "},   {"concat('a')", "VEZ-00406: "},
        {"concat()", "VEZ-00406: "},   {"/r | 1", "VEZ-00406: "},       {"count(1)", "VEZ-00406: "},
        {"a}b", "VEZ-00409: "},        {"f(1 2)", "VEZ-00409: "},       {"$x divide", "VEZ-00409: "},
        {"//", "VEZ-00409: "},         {"f(a", "VEZ-00408: "},          {"a[1", "VEZ-00407: "},
        {"$", "VEZ-00401: "},          {"xml:", "VEZ-00401: "},         {"foo::a", "VEZ-00402: "},
        {"!x", "VEZ-00409: "},         {"", "VEZ-00409: "},
    };
    for (const char *enc : kXpEncodings) {
        for (const ErrRow &r : rows) {
            ProcResult p = tool.Run(enc, r.expr);
            EXPECT_EQ(p.status, 1) << enc << ": " << r.expr;
            EXPECT_EQ(p.out, "") << enc << ": " << r.expr;
            // A search with rfind from position 0 can match only at the start, so it returns 0
            // when the message begins with the number and npos otherwise.
            EXPECT_EQ(p.err.rfind(r.number, 0), 0u) << enc << ": " << r.expr << " gave " << p.err;
            // VEZ-00410: with its space is 11 characters, so at least 13 are required: a lone
            // newline after the number does not count as text.
            EXPECT_GT(p.err.size(), strlen(r.number) + 1) << "the toolkit's text follows the number";
        }
    }
}

TEST(XPathTool, TypedListing)
{
    XpTool tool(kDoc);
    // A node set lists its size, then kind, name and string value of each node, and last the
    // string value of the set, taken from its first node. In the union row x[2] comes before the
    // attribute n although it is written second, since nodes come in document order.
    struct TypedRow { const char *expr, *out; } rows[] = {
        {"/r/x", "node-set 2\nelement\tx\ta\nelement\tx\tb\na\n"},
        {"/r/y/@n | /r/x[2]", "node-set 2\nelement\tx\tb\nattribute\tn\t3\nb\n"},
        {"/", "node-set 1\ndocument\t\tab7\nab7\n"},
        {"/r/z", "node-set 0\n\n"},
        {"1 = 1", "boolean\ntrue\n"},
        {"1 div 4", "number\n0.25\n"},
        {"'é'", "string\né\n"},
    };
    for (const char *enc : kXpEncodings) {
        for (const TypedRow &r : rows) {
            ProcResult p = tool.Run(enc, r.expr, true);
            EXPECT_EQ(p.status, 0) << enc << ": " << r.expr << "\n" << p.err;
            EXPECT_EQ(p.out, r.out) << enc << ": " << r.expr;
        }
    }
}

TEST(XPathTool, ExpressionFromStandardInput)
{
    XpTool tool(kDoc);
    std::string expr = tool.dir.File("expr.txt");
    // The trailing newline is deliberate input: white space after the expression must not disturb
    // the parse.
    WriteFile(expr, "count(/r/x)\n");
    // The shell is there for the redirection, and the argument - takes the place of the
    // expression.
    ProcResult p = RunProcess({"/bin/sh", "-c", std::string(MARLPOST_BIN_DIR "/vekxpath ") + tool.file + " - < " + expr},
                              {"TAVRIN_HOME=" MARLPOST_HOME});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "2\n");
}

}  // namespace
