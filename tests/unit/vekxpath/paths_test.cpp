// Location paths, the function library and XPointer through the vekxpath
// tool, every row in the three data encodings; the growable arrays under
// them in each encoding's document context.
#include "xptest.h"

#include <cmath>
#include <functional>

namespace {

// The tables count on every node here, so an added element or attribute shifts many results. There
// are 30 elements and 16 text nodes. The ATTLIST makes id an ID attribute, which id() needs, and
// the ENTITY serves unparsed-entity-uri. The second s adds the prefix q, and t binds p to another
// URI.
const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED><!NOTATION png SYSTEM \"image/png\">"
    "<!ENTITY pic SYSTEM \"pic.png\" NDATA png>]>\n"
    "<r xmlns:p=\"urn:p\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" a=\"1\">"
    "<s><x>1</x><y/><x>2</x><!--c--><x>3</x></s>"
    "<s xmlns:q=\"urn:q\"><x>4</x><?pi d?><x p:b=\"b\">5</x><t xmlns:p=\"urn:p2\"/></s>"
    "<n><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v><v>0.1</v></n>"
    "<e id=\"x\">é</e><e id=\"y\"/>"
    "<l xml:lang=\"en\"><m/></l><l xml:lang=\"EN\"/><l xml:lang=\"en-US\"/><l xml:lang=\"en-gb\"/>"
    "<l xml:lang=\"english\"/><l/>"
    "</r>\n";

// An expression and its printed result, without the newline that x_table appends.
struct Row { const char *expr, *result; };

// Axes, node tests and predicates: results in document order.
const Row kPaths[] = {
    {"string(/r/s[1]/x[3]/preceding-sibling::*[1])", "2"},
    {"name(/r/s[1]/x[3]/preceding-sibling::*[2])", "y"},
    {"name(/r/s[1]/x[1]/ancestor::*[1])", "s"},
    {"name(/r/s[1]/x[1]/ancestor::*[2])", "r"},
    {"string(/r/s/x[2])", "2"},
    {"string((/r/s/x)[2])", "2"},
    {"count(//x[2])", "2"},
    {"string((//x)[5])", "5"},
    {"count((//x)[2])", "1"},
    {"string(//x[2][. > 3])", "5"},
    {"count(/r/s/x[2])", "2"},
    {"string(/r/s/x['a'])", "1"},
    {"count(/r/s/x[''])", "0"},
    {"count(/r/s/x[2 - 1])", "2"},
    {"count(/r/s/x[last()])", "2"},
    {"count(//x/following::*)", "27"},
    {"count(//x/preceding::*)", "6"},
    {"count(//@*/following::*)", "29"},
    {"count(/r/s[1]/x[3]/following::node())", "38"},
    {"count(/r/s[1]/x[1]/preceding::node())", "0"},
    {"count((//node())[last()]/following::node())", "0"},
    {"count(/preceding::node())", "0"},
    {"count(//following::node()[self::*][count(@*) > 0])", "8"},
    {"count(/r/s[1]/following-sibling::*)", "10"},
    {"count(/r/s[2]/preceding-sibling::node())", "1"},
    {"count(/r/@*/following-sibling::node())", "0"},
    {"count(/r/@*)", "1"},
    {"count(/r/s/x/@*)", "1"},
    {"count(/r/s/x/@p:*)", "1"},
    {"count(/r/s/x/@comment())", "0"},
    {"count(/r/s/x[1]/@*)", "0"},
    {"count(/r/s/x/@node())", "1"},
    {"count(/r/s[1]/x/self::x)", "3"},
    {"count(/r/s[1]/node()/self::*)", "4"},
    {"count(/r/s[1]/comment())", "1"},
    {"count(//processing-instruction())", "1"},
    {"count(//processing-instruction('pi'))", "1"},
    {"count(//processing-instruction('no'))", "0"},
    {"count(//text())", "16"},
    {"count(/r/s[1]/descendant::node())", "8"},
    {"count(/r/s[1]/descendant-or-self::x)", "3"},
    {"count(/r/s/x/..)", "2"},
    {"count(/r/s/x/ancestor-or-self::*)", "8"},
    {"count(/r/s//ancestor::*)", "8"},
    {"count(/descendant::*)", "30"},
    {"name(/*)", "r"},
    {"count(/)", "1"},
    {"count(/r/e/@id/..)", "2"},
    {"count(/r/self::node())", "1"},
    {"count(/r/s[1]/x[position() > 1])", "2"},
    {"count(/r/s[1]/x[position() = last()])", "1"},
    {"string(/r/s[1]/x[3]/preceding-sibling::x[last()])", "1"},
    {"string(/r/s[2]/x[2]/ancestor-or-self::*[last()])", "123450.10.10.10.10.10.10.10.10.10.1é"},
};

// Namespace nodes: one per prefix in scope at each element, xml and
// inherited declarations included, the nearest one of a prefix winning;
// the element is their parent.
const Row kNamespaces[] = {
    {"count(/r/namespace::*)", "3"},
    {"count(/r/s[1]/namespace::*)", "3"},
    {"count(/r/s[2]/namespace::*)", "4"},
    {"count(/r/s[2]/t/namespace::*)", "4"},
    {"string(/r/s[1]/namespace::xml)", "http://www.w3.org/XML/1998/namespace"},
    {"name(/r/s[2]/t/namespace::p/..)", "t"},
    {"count(/r/s[2]/t/namespace::p/ancestor::*)", "3"},
    {"count(/r//namespace::q)", "4"},
    {"count(/r//namespace::q/..)", "4"},
    {"count(/r/s[2]/namespace::* | /r/s[2]/namespace::*)", "4"},
    {"name((/r/s[2]/namespace::q | /r/s[2] | /r/s[2]/x[1])[2])", "q"},
    {"count(/r/s[2]/namespace::q/preceding::*)", "5"},
    {"generate-id(/r/s[2]) = generate-id(/r/s[2]/namespace::q)", "false"},
    {"generate-id(/r/s[2]/namespace::q) = generate-id(/r/s[2]/namespace::q)", "true"},
    // A namespace node has no descendants: its element's content follows it.
    {"count(/r/s[2]/namespace::q/following::*)", "23"},
    {"string(/r/s[2]/t/namespace::p)", "urn:p2"},
    {"string(/r/s[2]/x/namespace::p)", "urn:p"},
    {"name(/r/s[2]/namespace::q)", "q"},
    {"namespace-uri(/r/s[2]/namespace::q)", ""},
    {"count(/r/@*/namespace::*)", "0"},
    {"count(/r/s[2]/x[2]/namespace::node())", "4"},
};

// Strings, as XPath 1.0 writes them.
const Row kStrings[] = {
    {"string(0.5)", "0.5"},
    {"string(100)", "100"},
    {"string(-0)", "0"},
    {"string(1 div (- 0))", "-Infinity"},
    {"sum(/r/n/v)", "1"},
    {"1000000 * 1000000 * 1000000 * 1000", "1000000000000000000000"},
    {"1 div 3", "0.333333333333333"},
    {"-2.5", "-2.5"},
    {"0.05", "0.05"},
    {"0.0000001", "0.0000001"},
    {"substring('12345', 1.5, 2.6)", "234"},
    {"substring('12345', 0, 3)", "12"},
    {"substring('12345', 0 div 0, 3)", ""},
    {"substring('12345', 2, -1)", ""},
    {"substring('12345', 0, -1)", ""},
    {"substring('12345', -1 div 0)", "12345"},
    {"substring('12345', -42, 1 div 0)", "12345"},
    {"substring('12345', -1 div 0, 1 div 0)", ""},
    {"substring('12345', 2)", "2345"},
    {"substring('aéüb', 2, 2)", "éü"},
    {"translate('bar', 'abc', 'ABC')", "BAr"},
    {"translate('--aaa--', 'abc-', 'ABC')", "AAA"},
    {"translate('aba', 'aa', 'xy')", "xbx"},
    {"translate('éü', 'üé', 'eE')", "Ee"},
    {"starts-with('ab', 'abc')", "false"},
    {"starts-with('', '')", "true"},
    {"starts-with('abc', '')", "true"},
    {"contains('abc', '')", "true"},
    {"contains('aéüb', 'üb')", "true"},
    {"substring-before('abc', '')", ""},
    {"substring-before('aéüb', 'ü')", "aé"},
    {"substring-after('abc', '')", "abc"},
    {"substring-after('abc', 'x')", ""},
    {"substring-after('aéüb', 'é')", "üb"},
    {"normalize-space('  a b\t  ')", "a b"},
    {"normalize-space('   ')", ""},
    {"string-length('aéü')", "3"},
    {"string-length(/r/e[1])", "1"},
    {"concat('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k')", "abcdefghijk"},
    {"string(/r/z)", ""},
    {"local-name(/r/z)", ""},
    {"local-name(/r/s/x/@p:b)", "b"},
    {"name(/r/s/x/@p:b)", "p:b"},
    {"namespace-uri(/r/s/x/@p:b)", "urn:p"},
    {"name(//processing-instruction())", "pi"},
    {"count(id('x x'))", "1"},
    {"count(id('y nosuch x'))", "2"},
    {"name(id('y x')[1]/@id/..)", "e"},
    {"string(id('y x')[1]/@id)", "x"},
    {"count(id(/r/e/@id))", "2"},
};

// Booleans, numbers and the XSLT additions without a stylesheet.
const Row kNumbers[] = {
    {"boolean(0 div 0)", "false"},
    {"boolean(-0)", "false"},
    {"boolean('a')", "true"},
    {"boolean(/r/z)", "false"},
    {"not(/r/s[1]/y)", "false"},
    {"count(/r/s[1]/*[not()])", "1"},
    {"number(true())", "1"},
    {"number(/r/s/x)", "1"},
    {"sum(/r/z)", "0"},
    {"sum(/r/s)", "168"},
    {"sum(/r/e)", "NaN"},
    {"round(2.5)", "3"},
    {"round(-2.5)", "-2"},
    {"round(0.49999999999999994)", "0"},
    {"1 div round(-0.3)", "-Infinity"},
    {"1 div round(-0.5)", "-Infinity"},
    {"round(0 div 0)", "NaN"},
    {"round(1 div 0)", "Infinity"},
    {"floor(-0.5)", "-1"},
    {"ceiling(-0.5)", "0"},
    {"1 div ceiling(-0.5)", "-Infinity"},
    {"ceiling(1.1)", "2"},
    {"system-property('xsl:version')", "1"},
    {"system-property('xsl:vendor')", "Marlpost"},
    {"system-property('xsl:nosuch')", ""},
    {"system-property('p:version')", ""},
    {"system-property('version')", ""},
    {"function-available('concat')", "true"},
    {"function-available('xsl:key')", "true"},
    {"function-available('key')", "true"},
    {"function-available('p:concat')", "false"},
    {"function-available('nosuch')", "false"},
    {"function-available('1x')", "false"},
    // Instructions only: a top-level element is not one.
    {"element-available('xsl:template')", "false"},
    {"element-available('xsl:fallback')", "true"},
    {"element-available('xsl:value-of')", "true"},
    {"element-available('template')", "false"},
    {"element-available('p:template')", "false"},
    {"count(key('k'))", "0"},
    {"count(key('k', 'v'))", "0"},
    {"format-number(1234.5, '#,##0.00')", "1,234.50"},
    {"format-number(-3, '#;(#)')", "(3)"},
    {"format-number(0.25, '00%')", "25%"},
    {"format-number(2.5, '#')", "3"},
    {"format-number(0.5, '.00')", ".50"},
    {"format-number(1 div 0, '#')", "Infinity"},
    {"format-number(0 div 0, '#')", "NaN"},
    {"format-number(1, '#', '#default')", "1"},
    {"generate-id(/r/z)", ""},
    {"generate-id(/r) = generate-id(/r/s/..)", "true"},
    {"generate-id(/r) = generate-id(/r/s)", "false"},
    {"unparsed-entity-uri('pic')", "pic.png"},
    {"unparsed-entity-uri('nosuch')", ""},
    {"count(current())", "1"},
    {"count(/r/s/x[current()])", "5"},
};

// The lang table: the asked language against xml:lang of the l elements
// (and of m, which inherits it), a row of results in document order.
struct LangRow { const char *lang, *results; };
// Seven results for six l elements, because m is reported second, right after its parent. Asking
// for en accepts en-US and en-gb, where a hyphen follows, but not english. The case of letters is
// ignored, and en-us does not match a plain en.
const LangRow kLang[] = {
    {"en", "true true true true true false false"},
    {"EN", "true true true true true false false"},
    {"en-us", "false false false true false false false"},
    {"e", "false false false false false false false"},
};

// The table arrives as a bare pointer, so n has to be its true length; the callers take it from
// std::size.
void x_table(const XpTool &tool, const Row *rows, size_t n)
{
    for (const char *enc : kXpEncodings) {
        for (size_t i = 0; i < n; ++i) {
            ProcResult p = tool.Run(enc, rows[i].expr);
            // The status matters for rows with an empty result, where the output is a lone newline
            // and says little about what went wrong.
            EXPECT_EQ(p.status, 0) << enc << ": " << rows[i].expr << "\n" << p.err;
            EXPECT_EQ(p.out, std::string(rows[i].result) + "\n") << enc << ": " << rows[i].expr;
        }
    }
}

TEST(XPathPaths, AxesNodeTestsAndPredicates)
{
    XpTool tool(kDoc);
    x_table(tool, kPaths, std::size(kPaths));
}

TEST(XPathPaths, ReverseAxesComeBackInDocumentOrder)
{
    XpTool tool(kDoc);
    for (const char *enc : kXpEncodings) {
        // The axis runs backwards from x[3], yet the listing starts with the first x, and the last
        // line, the string value of the set, is 1 and not 2.
        ProcResult p = tool.Run(enc, "/r/s[1]/x[3]/preceding-sibling::*", true);
        EXPECT_EQ(p.out, "node-set 3\nelement\tx\t1\nelement\ty\t\nelement\tx\t2\n1\n") << enc;
        p = tool.Run(enc, "/r/s[1]/x[1]/ancestor::*", true);
        // Only the beginning is compared, since the string value of r runs through the text of the
        // whole document.
        EXPECT_EQ(p.out.rfind("node-set 2\nelement\tr\t", 0), 0u) << enc << p.out;
        // The s element must come after r, although the ancestor axis meets it first.
        EXPECT_NE(p.out.find("\nelement\ts\t123\n"), std::string::npos) << enc << p.out;
        // following and preceding hold no attributes.
        p = tool.Run(enc, "count(/r/s[1]/following::node()[count(. | ../@*) = count(../@*)])");
        // The union of a node with its parent's attributes has the same size as those attributes
        // only when the node is one of them. For an element or a text node it is one larger, so
        // the predicate lets through attributes alone.
        EXPECT_EQ(p.out, "0\n") << enc;
        p = tool.Run(enc, "count(/r/l[last()]/preceding::node()[count(. | ../@*) = count(../@*)])");
        EXPECT_EQ(p.out, "0\n") << enc;
    }
}

// Each element has namespace nodes of its own, so q counts four times: on the second s, its two x
// elements and t. On t there are four nodes, xml, xsl, q and its own p, which replaces the
// inherited one. In document order they stand after their element and before its children.
TEST(XPathPaths, NamespaceAxisHoldsTheDeclarationsInScope)
{
    XpTool tool(kDoc);
    x_table(tool, kNamespaces, std::size(kNamespaces));
}

TEST(XPathPaths, NoLimitOnChildrenOrDescendants)
{
    std::string big = "<r>";
    // With 200000 siblings, any fixed limit on a node list below that number would show up as a
    // wrong count.
    for (int i = 0; i < 200000; ++i) big += "<c/>";
    big += "</r>";
    XpTool tool(big);
    ProcResult p = tool.Run("UTF8", "count(/r/c)");
    EXPECT_EQ(p.out, "200000\n") << p.err;
    // Reaches the same elements through the descendant axis instead of the child axis.
    p = tool.Run("UTF8", "count(//c)");
    EXPECT_EQ(p.out, "200000\n") << p.err;
    // Here last() needs the size of the complete list before the predicate can pick a node, and
    // the reverse axis then has to return the other 199999.
    p = tool.Run("UTF8", "count(/r/c[last()]/preceding-sibling::c)");
    EXPECT_EQ(p.out, "199999\n") << p.err;
}

TEST(XPathPaths, DeepTreesAreWalkedWithoutRecursion)
{
    std::string deep;
    // The 1900 levels form a single chain with the text z in the innermost element.
    for (int i = 0; i < 1900; ++i) deep += "<d>";
    deep += "z";
    for (int i = 0; i < 1900; ++i) deep += "</d>";
    XpTool tool(deep);
    // Every d has the string value z, so the first predicate keeps all 1900 of them. The second
    // keeps only the innermost one, which leaves 1899 ancestors.
    ProcResult p = tool.Run("UTF8", "count(//d[. = 'z'][not(d)]/ancestor::d)");
    EXPECT_EQ(p.out, "1899\n") << p.err;
    // The elements that start before the text are all its ancestors, and the preceding axis leaves
    // ancestors out, so nothing remains.
    p = tool.Run("UTF8", "count(//text()/preceding::node())");
    EXPECT_EQ(p.out, "0\n") << p.err;
}

// Positions and lengths count characters, not bytes, so string-length('aéü') is 3. For
// substring('12345', 1.5, 2.6) the arguments round to 2 and 3, which selects positions 2 to 4, or
// 234. From minus infinity with infinite length the end is NaN and the result is empty. The ten
// values of 0.1 add up to slightly less than 1 in binary, and the printed sum must still be 1.
TEST(XPathFunctions, StringsInEveryEncoding)
{
    XpTool tool(kDoc);
    x_table(tool, kStrings, std::size(kStrings));
}

// concat takes any number of arguments from two up, each converted to a
// string: more than fit on the evaluator's stack (16) are all joined, in
// order, and the call is the same inside a larger expression.
TEST(XPathFunctions, ConcatTakesEveryArgument)
{
    XpTool tool(kDoc);
    // Builds the call text from a generator of arguments: with n of 2 and the letter generator
    // below it gives concat('a', 'b').
    auto call = [](int n, const std::function<std::string(int)> &arg) {
        std::string e = "concat(";
        for (int i = 0; i < n; ++i) e += (i ? ", " : "") + arg(i);
        return e + ")";
    };
    std::string letters30, digits300;
    // After z the letters start again, so the 30 characters end in abcd.
    for (int i = 0; i < 30; ++i) letters30 += static_cast<char>('a' + i % 26);
    // These are the digits 0 to 9 in turn, so an argument lost or moved changes the text from that
    // place on.
    for (int i = 0; i < 300; ++i) digits300 += std::to_string(i % 10);
    // Adds the apostrophes that make the letter a string literal; without them it would be read as
    // an element name.
    auto letter = [](int i) { return std::string("'") + static_cast<char>('a' + i % 26) + "'"; };
    // The counts 16 and 17 lie on either side of the point where the arguments stop fitting on the
    // evaluator's stack. The rows with 30 and 300 go well past it.
    const struct { int n; std::function<std::string(int)> arg; std::string result; } rows[] = {
        {16, letter, letters30.substr(0, 16)},
        {17, letter, letters30.substr(0, 17)},
        {30, letter, letters30},
        // Numbers, booleans and node sets among them, converted each.
        {30, [](int i) { return i % 3 == 0 ? std::to_string(i % 10) : i % 3 == 1 ? std::string("1 div 2") : std::string("/r/s[1]/x[2]"); },
         [] {
             std::string r;
             // Follows the same remainder by 3 as the generator of this row, so the two must be
             // changed together. The text begins 0, 0.5, 2, 3, 0.5, 2.
             for (int i = 0; i < 30; ++i) r += i % 3 == 0 ? std::to_string(i % 10) : i % 3 == 1 ? "0.5" : "2";
             return r;
         }()},
        {300, [](int i) { return std::to_string(i % 10); }, digits300},
    };
    for (const auto &r : rows) {
        std::string e = call(r.n, r.arg);
        for (const char *enc : kXpEncodings) {
            ProcResult p = tool.Run(enc, e);
            EXPECT_EQ(p.out, r.result + "\n") << enc << " " << r.n << ": " << p.err;
            // The same call now stands as an argument of another function, so its many operands
            // must leave the outer evaluation undisturbed. The expected length in bytes is also
            // the length in characters, as the results are plain ASCII.
            p = tool.Run(enc, "string-length(" + e + ")");
            EXPECT_EQ(p.out, std::to_string(r.result.size()) + "\n") << enc << " " << r.n << ": " << p.err;
        }
    }
}

// A negative zero prints as 0, so rows such as 1 div round(-0.3) divide by it to reveal the sign.
// Halves round towards positive infinity: 2.5 gives 3 and -2.5 gives -2. The value
// 0.49999999999999994 must give 0, though adding 0.5 to it in double arithmetic already yields 1.
// In sum(/r/s) each element converts as a whole, so it is 123 + 45.
TEST(XPathFunctions, BooleansNumbersAndXsltAdditions)
{
    XpTool tool(kDoc);
    x_table(tool, kNumbers, std::size(kNumbers));
}

TEST(XPathFunctions, LangTable)
{
    XpTool tool(kDoc);
    for (const char *enc : kXpEncodings) {
        for (const LangRow &r : kLang) {
            std::string got;
            for (int i = 1; i <= 6; ++i) {
                // The comparison turns the test into a printed boolean. If lang() holds, the
                // element is compared with itself and the result is true; if not, the left side is
                // an empty node set, which equals nothing, and the result is false.
                ProcResult p = tool.Run(enc, "/r/l[" + std::to_string(i) + "][lang('" + r.lang + "')] = /r/l[" +
                                                 std::to_string(i) + "]");
                // Cuts the newline off and puts a space between results, to match the layout of
                // the kLang strings.
                got += (got.empty() ? "" : " ") + p.out.substr(0, p.out.size() - 1);
                if (i == 1) {
                    // The attribute on an ancestor counts.
                    ProcResult m = tool.Run(enc, std::string("boolean(/r/l[1]/m[lang('") + r.lang + "')])");
                    // Placed inside the first pass of the loop, so the result for m comes second
                    // in the row.
                    got += " " + m.out.substr(0, m.out.size() - 1);
                }
            }
            EXPECT_EQ(got, r.results) << enc << ": " << r.lang;
        }
        // Asked at the top level, where the context is the document node and no ancestor could
        // supply xml:lang.
        EXPECT_EQ(tool.Run(enc, "lang('en')").out, "false\n") << enc << ": the document node has no language";
    }
}

TEST(XPathFunctions, ErrorNumbers)
{
    XpTool tool(kDoc);
    // The flags go to the tool along with the expression. With -m there is no context list, so
    // last() and position() outside a predicate give 499. In the row /r/s[1]/x[last()] = last() it
    // is the second last() that fails, because the first one has the list of its own step.
    struct ErrRow { std::vector<std::string> flags; const char *expr, *number; } rows[] = {
        {{}, "count(1)", "VEZ-00406: "},
        {{}, "count()", "VEZ-00406: "},
        {{}, "sum(1)", "VEZ-00406: "},
        {{}, "key()", "VEZ-00406: "},
        {{}, "name(1)", "VEZ-00406: "},
        {{}, "substring('a')", "VEZ-00406: "},
        {{}, "translate('a', 'b')", "VEZ-00406: "},
        {{}, "generate-id(1)", "VEZ-00406: "},
        {{}, "unparsed-entity-uri()", "VEZ-00406: "},
        {{}, "format-number(1, '#', 'nosuch')", "VEZ-00317: "},
        {{}, "format-number(1)", "VEZ-00406: "},
        // document() loads nothing without a stylesheet's resolver.
        {{}, "document('doc.xml')", "VEZ-00406: "},
        {{}, "document('file:///etc/passwd')", "VEZ-00406: "},
        {{"-m"}, "last()", "VEZ-00499: "},
        {{"-m"}, "/r/s[1]/x[last()] = last()", "VEZ-00499: "},
        {{"-m"}, "position()", "VEZ-00499: "},
    };
    for (const char *enc : kXpEncodings) {
        for (const ErrRow &r : rows) {
            ProcResult p = tool.RunFlags(enc, r.flags, r.expr);
            EXPECT_EQ(p.status, 1) << enc << ": " << r.expr;
            // As a prefix match from position 0, this leaves the wording after the number free to
            // change.
            EXPECT_EQ(p.err.rfind(r.number, 0), 0u) << enc << ": " << r.expr << " gave " << p.err;
        }
        // In a path's own predicate the pattern's missing list is not asked.
        EXPECT_EQ(tool.RunFlags(enc, {"-m"}, "count(/r/s[1]/x[last()])").out, "1\n") << enc;
    }
}

TEST(XPointer, PointerForms)
{
    XpTool tool(kDoc);
    // Each listing ends by asking for item 0 and for the item one past the last node, both of
    // which must be none: with two nodes these are items 0 and 3. A pointer that cannot be parsed
    // or gives no node set has no locations, while /r/z has one location with no nodes in it. The
    // name before the parenthesis is not checked, so anything(/r) works like xpointer(/r).
    struct PtrRow { const char *pointer, *out; } rows[] = {
        {"/r/s/x[1]", "locations 1\n7\t\t2\nnodes 2\n1\tx\t1\n1\tx\t4\nitem 0 none\nitem 3 none\n"},
        {"xpointer(/r/s[2])", "locations 1\n7\t\t1\nnodes 1\n1\ts\t45\nitem 0 none\nitem 2 none\n"},
        {"anything(/r)", "locations 1\n7\t\t1\nnodes 1\n1\tr\t123450.10.10.10.10.10.10.10.10.10.1é\nitem 0 none\nitem 2 none\n"},
        {"r/s", "locations 1\n7\t\t2\nnodes 2\n1\ts\t123\n1\ts\t45\nitem 0 none\nitem 3 none\n"},
        {"r", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {".", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"*", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"(/r)", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"xpointer(1)", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"xpointer('a')", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"xpointer(/r/z)", "locations 1\n7\t\t0\nnodes 0\nitem 0 none\nitem 1 none\n"},
        {"xpointer(/r[)", "locations 0\nnodes 0\nitem 0 none\nitem 1 none\n"},
    };
    for (const char *enc : kXpEncodings) {
        for (const PtrRow &r : rows) {
            ProcResult p = tool.RunFlags(enc, {"-p"}, r.pointer);
            // A pointer that finds nothing is not a failure of the tool, so the status is 0 even
            // for the malformed row.
            EXPECT_EQ(p.status, 0) << enc << ": " << r.pointer << "\n" << p.err;
            EXPECT_EQ(p.out, r.out) << enc << ": " << r.pointer;
        }
    }
}

// ---- Growable arrays --------------------------------------------------------------------------------

class Arrays : public ::testing::TestWithParam<const char *> {};
// The arrays are created from a document context, so they are tried with a context of each
// encoding.
INSTANTIATE_TEST_SUITE_P(Encodings, Arrays, ::testing::ValuesIn(kXpEncodings));

TEST_P(Arrays, GrowInsertDelete)
{
    XpDoc d(GetParam());
    // Only the addresses of these integers are stored and compared. Their values are never read,
    // so they need no initializing.
    int items[20];
    // A request below 8 is raised to 8, and a larger one is taken exactly, so 9 stays 9 and is not
    // rounded up.
    struct CapRow { uint64_t initial, capacity; } caps[] = {{0, 8}, {1, 8}, {8, 8}, {9, 9}, {100, 100}};
    for (const CapRow &r : caps) {
        VxputArrayRec *a = VxputMakeArray(d.ctx, r.initial);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->capacity, r.capacity) << r.initial;
        EXPECT_EQ(a->count, 0u);
        // Every slot of a new array is null, not just the first ones.
        for (uint64_t i = 0; i < a->capacity; ++i) EXPECT_EQ(a->items[i], nullptr);
        VxputFreeArray(d.ctx, a);
    }
    VxputArrayRec *a = VxputMakeArray(d.ctx, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(VxputAppendArray(d.ctx, a, &items[i]), 0u);
    EXPECT_EQ(a->capacity, 8u);
    // The ninth item finds the array full, and the capacity doubles from 8 to 16.
    EXPECT_EQ(VxputAppendArray(d.ctx, a, &items[8]), 0u);
    EXPECT_EQ(a->capacity, 16u);
    EXPECT_EQ(a->count, 9u);
    // The slots gained by growing must be null as well, just as in a new array.
    for (uint64_t i = 9; i < 16; ++i) EXPECT_EQ(a->items[i], nullptr) << i;
    // Bad arguments and positions change nothing.
    struct BadRow { VxputArrayRec *array; void *item; uint64_t position; uint32_t rc; } bad[] = {
        {a, &items[9], 10, VXPUT_POSITION},
        {a, nullptr, 0, VEZERR_NULL_ARG},
        {nullptr, &items[9], 0, VEZERR_NULL_ARG},
    };
    // With nine items the highest valid position is 9, which appends; 10 would leave a hole and is
    // refused. A null item is refused even at a valid position, and the count is checked after
    // each attempt.
    for (const BadRow &r : bad) {
        EXPECT_EQ(VxputInsertArray(d.ctx, r.array, r.item, r.position), r.rc);
        EXPECT_EQ(a->count, 9u);
    }
    EXPECT_EQ(VxputAppendArray(d.ctx, a, nullptr), VEZERR_NULL_ARG);
    EXPECT_EQ(a->count, 9u);
    // Inserting at the front moves the nine items up by one, as the loop below checks, and makes
    // the count 10.
    EXPECT_EQ(VxputInsertArray(d.ctx, a, &items[19], 0), 0u);
    EXPECT_EQ(a->items[0], &items[19]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a->items[i + 1], &items[i]);
    // A position equal to the count is valid and puts the item at the end, here in slot 10.
    EXPECT_EQ(VxputInsertArray(d.ctx, a, &items[18], a->count), 0u);
    EXPECT_EQ(a->items[10], &items[18]);
    // Deleting at the count, far beyond it, or from a null array does nothing. Unlike an insert, a
    // delete reports no error to check, so the unchanged count is the evidence.
    VxputDeleteArray(a, a->count);
    VxputDeleteArray(a, 100);
    VxputDeleteArray(nullptr, 0);
    EXPECT_EQ(a->count, 11u);
    VxputDeleteArray(a, 10);
    EXPECT_EQ(a->count, 10u);
    // The slot freed by a delete is cleared, so no stale pointer stays behind the last item.
    EXPECT_EQ(a->items[10], nullptr);
    // Deleting the front item shifts the rest down and undoes the earlier insert, so items[0] is
    // first again and the vacated slot 9 is null.
    VxputDeleteArray(a, 0);
    EXPECT_EQ(a->items[0], &items[0]);
    EXPECT_EQ(a->items[9], nullptr);
    EXPECT_EQ(a->count, 9u);
    VxputFreeArray(d.ctx, a);
    // Freeing a null array is allowed and does nothing.
    VxputFreeArray(d.ctx, nullptr);
}

TEST_P(Arrays, GrowsWithoutUpperLimit)
{
    XpDoc d(GetParam());
    VxputArrayRec *a = VxputMakeArray(d.ctx, 1);
    // One address serves for every append, since the array accepts the same pointer any number of
    // times.
    static int item;
    // An ASSERT ends the test at the first refused append, instead of reporting up to 300000
    // failures.
    for (int i = 0; i < 300000; ++i) ASSERT_EQ(VxputAppendArray(d.ctx, a, &item), 0u);
    EXPECT_EQ(a->count, 300000u);
    // The capacity starts at 8 and doubles: 15 doublings give 262144, too few for 300000 items, so
    // a sixteenth brings it to 524288.
    EXPECT_EQ(a->capacity, 8u << 16);
    // This slot exists because the count is well below the capacity, and it must still be null
    // after the many moves to larger storage.
    EXPECT_EQ(a->items[a->count], nullptr);
    VxputFreeArray(d.ctx, a);
}

}  // namespace
