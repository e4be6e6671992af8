// XPath judged against real processors: a table of expressions over
// documents with namespaces (default, prefixed, redeclared), mixed
// content, attributes, comments, processing instructions and deep and
// wide trees, in UTF-8, UTF-16 and ISO-8859-1 files, evaluated by
// vekxpath (in the three data encodings), by xsltproc (a generated
// stylesheet printing the value, or the count and the selected nodes)
// and, for node sets, by xmllint --xpath (count and string value).  The
// results must be equal; a row where a peer departs from the XPath 1.0
// Recommendation carries the Recommendation's result and the reason.
#include "xptest.h"

#include <unistd.h>

namespace {

// The path of an installed peer, or empty.
std::string x_tool(const char *name)
{
    // The two directories are tried in this order and PATH is not consulted, so a peer installed
    // elsewhere counts as absent. When both hold the tool, the one in /usr/bin is taken.
    for (const char *d : {"/usr/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(d) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    // The empty string is the signal that x_compare tests before it starts a process, and it turns
    // the test into a skip instead of a failure.
    return std::string();
}

// One line, so that listed string values hold no line feed.
const char kMain[] =
    "<!DOCTYPE root [<!ATTLIST item id ID #IMPLIED>]>"
    "<root xmlns=\"urn:d\" xmlns:d=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" lang=\"x\" xml:lang=\"fr\">"
    " mixed <item id=\"i1\" a:k=\"1\" n=\"3\">one<b:sub>é</b:sub>tail</item> <!--note--><?target data here?>"
    "<item id=\"i2\" n=\"10\"><a:item a:k=\"2\">2.5</a:item><a:item xmlns:a=\"urn:a2\" k=\"3\">-1</a:item></item>"
    "<group xmlns=\"\"><item n=\"x\">plain</item><item/><c><![CDATA[cd<ata]]></c></group>"
    "<b:e xml:lang=\"en-GB\">Ünï</b:e><?target?></root>";

// The kind decides three things: whether x_ours asks for the listing with -t, which of the two
// stylesheet bodies x_sheet writes, and whether x_compare also asks xmllint. An expression that
// does not yield a node set must be VALUE, because the NODES stylesheet counts and iterates over
// its result.
enum Kind { VALUE, NODES };
// One expression and where its expected result comes from. With decided null, the output of
// xsltproc is the expectation. With decided set, that text is the expectation and xsltproc must
// differ from it.
struct Row {
    Kind kind;
    // Written as plain XPath, unescaped, since x_escape prepares it for the stylesheet while the
    // command lines take it as it is. The prefixes d, a and b are the ones x_sheet binds. A name
    // without a prefix means no namespace, so "//item" finds just the two items inside group.
    const char *expr;
    // Null and "" differ here. Null means the peer is right, while "" expects an empty value, as
    // for the fourth non-text node of the main document: root, the first item, b:sub, then the
    // comment, which has no name. The text carries no line feed, because x_compare adds it.
    const char *decided;   // the Recommendation's result where a peer departs from it
    // Shown when xsltproc unexpectedly gives the decided result, so whoever sees that failure
    // knows which departure the row recorded. It is set together with decided.
    const char *reason;
};

// Rows are dealt to the shares of XPathPeersMain by position, so inserting one may move others to
// another share. Decided values follow from kMain and change with it. The 51 namespace nodes are
// eleven elements with five each (xml, d, a, b and the default), less the default at group and its
// three descendants. The 10 elements following an attribute are the descendants of root, which all
// follow root's own attributes.
const Row kRows[] = {
    // Axes with every node test and predicate form.
    {NODES, "/d:root/d:item", nullptr, nullptr},
    {NODES, "/d:root/child::node()", nullptr, nullptr},
    {NODES, "//d:item[1]", nullptr, nullptr},
    {NODES, "(//d:item)[1]", nullptr, nullptr},
    {NODES, "//item", nullptr, nullptr},
    {NODES, "//a:item", nullptr, nullptr},
    {NODES, "//*[local-name() = 'item']", nullptr, nullptr},
    {NODES, "//*[local-name() = 'item'][2]", nullptr, nullptr},
    {NODES, "(//*[local-name() = 'item'])[last()]", nullptr, nullptr},
    {NODES, "//d:item/@*", nullptr, nullptr},
    {NODES, "//@a:k", nullptr, nullptr},
    {NODES, "//@*[local-name() = 'k']", nullptr, nullptr},
    {NODES, "//@*", nullptr, nullptr},
    {NODES, "//comment()", nullptr, nullptr},
    {NODES, "//processing-instruction()", nullptr, nullptr},
    {NODES, "//processing-instruction('target')", nullptr, nullptr},
    {NODES, "//processing-instruction('none')", nullptr, nullptr},
    {NODES, "//text()", nullptr, nullptr},
    {NODES, "//text()[normalize-space()][2]", nullptr, nullptr},
    {NODES, "//*", nullptr, nullptr},
    {VALUE, "count(//node()[not(self::text())])", nullptr, nullptr},
    {VALUE, "name((//node()[not(self::text())])[4])", "",
     "a comment inside an element's following sibling comes after the element's content; libxml2 orders "
     "comments and processing instructions before the elements that precede them"},
    {NODES, "/d:root/descendant::*[2]", nullptr, nullptr},
    {NODES, "/d:root/descendant-or-self::*[last()]", nullptr, nullptr},
    {NODES, "//b:sub/ancestor::*", nullptr, nullptr},
    {NODES, "//b:sub/ancestor::*[1]", nullptr, nullptr},
    {NODES, "//b:sub/ancestor-or-self::node()", nullptr, nullptr},
    {NODES, "//b:sub/ancestor-or-self::node()[2]", nullptr, nullptr},
    {NODES, "//b:sub/parent::*", nullptr, nullptr},
    {NODES, "//b:sub/..", nullptr, nullptr},
    {NODES, "//@n/..", nullptr, nullptr},
    {NODES, "//d:item[2]/following-sibling::node()", nullptr, nullptr},
    {NODES, "//d:item[2]/preceding-sibling::*[1]", nullptr, nullptr},
    {NODES, "//d:item[2]/preceding-sibling::node()", nullptr, nullptr},
    {NODES, "//d:item[2]/preceding-sibling::node()[2]", nullptr, nullptr},
    {NODES, "//b:sub/following::*", nullptr, nullptr},
    {NODES, "//b:sub/following::node()[3]", nullptr, nullptr},
    {NODES, "//b:sub/preceding::node()", nullptr, nullptr},
    {NODES, "//b:sub/preceding::node()[1]", nullptr, nullptr},
    {NODES, "//b:e/preceding::text()", nullptr, nullptr},
    {NODES, "//a:item/self::a:item", nullptr, nullptr},
    {NODES, "//*/self::node()[self::b:e]", nullptr, nullptr},
    {NODES, "//d:item[@n > 5]", nullptr, nullptr},
    {NODES, "//d:item[@id = 'i1']/@n", nullptr, nullptr},
    {NODES, "//*[@*][2]", nullptr, nullptr},
    {NODES, "//d:item[position() = last()]", nullptr, nullptr},
    {NODES, "//*[count(*) = 2]", nullptr, nullptr},
    {NODES, "//*[starts-with(name(), 'a:')]", nullptr, nullptr},
    {NODES, "//*[namespace-uri() = 'urn:a2']", nullptr, nullptr},
    {NODES, "//*[2]", nullptr, nullptr},
    {NODES, "//*[2][self::d:item]", nullptr, nullptr},
    {NODES, "//*[self::d:item][2]", nullptr, nullptr},
    {NODES, "//d:item[.//b:sub]", nullptr, nullptr},
    {NODES, "//d:item[1]//text()", nullptr, nullptr},
    {NODES, "//group/item", nullptr, nullptr},
    {NODES, "//group/item[not(node())]", nullptr, nullptr},
    {NODES, "//group/c/text()", nullptr, nullptr},
    {NODES, "id('i2')", nullptr, nullptr},
    {NODES, "id('i2 i1 i2')", nullptr, nullptr},
    {NODES, "id(//d:item/@id)/@n", nullptr, nullptr},
    {NODES, "//d:item | //b:e", nullptr, nullptr},
    {NODES, "(//d:item | //comment())[last()]", nullptr, nullptr},
    {NODES, "//b:sub/following::node() | //b:sub/preceding::node()", nullptr, nullptr},
    {NODES, "/", nullptr, nullptr},
    {NODES, "/..", nullptr, nullptr},
    {NODES, "//@n/self::node()", nullptr, nullptr},
    {NODES, "//@n/@*", nullptr, nullptr},
    {NODES, "//@n/following-sibling::node()", nullptr, nullptr},
    {NODES, "//@n/child::node()", nullptr, nullptr},
    {VALUE, "count(//@*/following::*)", "10",
     "libxml2 leaves the attribute's own element content out of its following axis"},
    {VALUE, "count(//@n/preceding::*)", nullptr, nullptr},
    {VALUE, "count(//d:item[1]/@*/ancestor::*)", nullptr, nullptr},
    {VALUE, "count(/d:root/namespace::d)", nullptr, nullptr},
    {VALUE, "string(//a:item[2]/namespace::a)", nullptr, nullptr},
    {VALUE, "string(//a:item[1]/namespace::a)", nullptr, nullptr},
    {VALUE, "count(//group/namespace::*[name() = ''])", "0",
     "xmlns=\"\" takes the default namespace away; libxml2 keeps a namespace node for it"},
    {VALUE, "count(//b:e/namespace::*[name() = 'b'])", nullptr, nullptr},
    {VALUE, "count(/d:root/namespace::*)", nullptr, nullptr},
    {VALUE, "count(//b:sub/namespace::*)", nullptr, nullptr},
    {VALUE, "count(//namespace::*)", "51",
     "xmlns=\"\" on group takes the default namespace away from it and its three descendants; libxml2 keeps a "
     "namespace node for it at each of them"},
    {VALUE, "count(//namespace::xml)", nullptr, nullptr},
    {VALUE, "string(//b:sub/namespace::xml)", nullptr, nullptr},
    {VALUE, "name(//b:sub/namespace::b/..)", nullptr, nullptr},
    {VALUE, "count(//b:sub/namespace::b/ancestor::*)", nullptr, nullptr},
    {VALUE, "count(//namespace::b/..)", nullptr, nullptr},
    {VALUE, "count(//d:item/namespace::a)", nullptr, nullptr},
    {VALUE, "count(//d:item[1]/namespace::* | //d:item[1]/namespace::*)", nullptr, nullptr},
    {VALUE, "name(//b:sub/namespace::*[. = 'urn:a'])", nullptr, nullptr},
    {VALUE, "local-name(//b:sub/namespace::b)", nullptr, nullptr},
    {VALUE, "namespace-uri(//b:sub/namespace::b)", nullptr, nullptr},
    {VALUE, "string((//b:sub | //b:sub/namespace::b | //b:sub/text())[2])", nullptr, nullptr},
    {VALUE, "count(//a:item[2]/namespace::a/preceding::*)", nullptr, nullptr},
    {NODES, "//b:sub/namespace::b", nullptr, nullptr},
    {NODES, "//*[local-name() = 'sub']/namespace::*[name() = 'b']", nullptr, nullptr},
    // Functions with their edge arguments.
    {VALUE, "string(//d:item[1])", nullptr, nullptr},
    {VALUE, "string(/)", nullptr, nullptr},
    {VALUE, "string(//@n)", nullptr, nullptr},
    {VALUE, "string(//nothing)", nullptr, nullptr},
    {VALUE, "number(//@n)", nullptr, nullptr},
    {VALUE, "number('  -3.5 ')", nullptr, nullptr},
    {VALUE, "number('1e3')", "NaN", "XPath's numbers have no exponent; libxml2 reads 1e3 as 1000"},
    {VALUE, "number('')", nullptr, nullptr},
    {VALUE, "number('+1')", nullptr, nullptr},
    {VALUE, "number(//a:item)", nullptr, nullptr},
    {VALUE, "string(true())", nullptr, nullptr},
    {VALUE, "string(1 div 0)", nullptr, nullptr},
    {VALUE, "string(-1 div 0)", nullptr, nullptr},
    {VALUE, "string(0 div 0)", nullptr, nullptr},
    {VALUE, "string(3.0)", nullptr, nullptr},
    {VALUE, "string(-0.0)", nullptr, nullptr},
    {VALUE, "0.1 + 0.2", nullptr, nullptr},
    {VALUE, "1 div 3", nullptr, nullptr},
    {VALUE, "2 div 3", nullptr, nullptr},
    {VALUE, "100 div 3", nullptr, nullptr},
    {VALUE, "123456789", nullptr, nullptr},
    {VALUE, "-0.000123", nullptr, nullptr},
    {VALUE, "1 div 7 * 1000000", nullptr, nullptr},
    {VALUE, "1000000 * 1000000 * 1000000 * 1000", "1000000000000000000000",
     "a number is written without an exponent; libxml2 writes 1e+21"},
    {VALUE, "0.0000001", "0.0000001", "a number is written without an exponent; libxml2 writes 1e-07"},
    {VALUE, "concat(//@n, '-', //d:item[2]/@n, '-', 1.5, true())", nullptr, nullptr},
    {VALUE, "starts-with(//b:e, 'Ü')", nullptr, nullptr},
    {VALUE, "starts-with('ab', 'abc')", nullptr, nullptr},
    {VALUE, "contains(/, 'plain')", nullptr, nullptr},
    {VALUE, "contains('abc', '')", nullptr, nullptr},
    {VALUE, "substring-before('2024-01-02', '-')", nullptr, nullptr},
    {VALUE, "substring-after('2024-01-02', '-')", nullptr, nullptr},
    {VALUE, "substring-before('abc', '')", nullptr, nullptr},
    {VALUE, "substring-after('abc', '')", nullptr, nullptr},
    {VALUE, "substring-after('abc', 'x')", nullptr, nullptr},
    {VALUE, "substring('12345', 1.5, 2.6)", nullptr, nullptr},
    {VALUE, "substring('12345', 0, 3)", nullptr, nullptr},
    {VALUE, "substring('12345', 0 div 0, 3)", nullptr, nullptr},
    {VALUE, "substring('12345', 1, 0 div 0)", nullptr, nullptr},
    {VALUE, "substring('12345', -42, 1 div 0)", nullptr, nullptr},
    {VALUE, "substring('12345', -1 div 0, 1 div 0)", nullptr, nullptr},
    {VALUE, "substring('12345', 2, -1)", nullptr, nullptr},
    {VALUE, "substring(//b:e, 2)", nullptr, nullptr},
    {VALUE, "string-length(//b:e)", nullptr, nullptr},
    {VALUE, "string-length(//d:item[1])", nullptr, nullptr},
    {VALUE, "normalize-space('  a   b ')", nullptr, nullptr},
    {VALUE, "normalize-space(/)", nullptr, nullptr},
    {VALUE, "translate('bar', 'abc', 'ABC')", nullptr, nullptr},
    {VALUE, "translate('--aaa--', 'abc-', 'ABC')", nullptr, nullptr},
    {VALUE, "translate(//b:e, 'Üï', 'uI')", nullptr, nullptr},
    {VALUE, "translate('aaa', 'a', '')", nullptr, nullptr},
    {VALUE, "local-name(//a:item)", nullptr, nullptr},
    {VALUE, "namespace-uri(//*[local-name() = 'item'][3])", nullptr, nullptr},
    {VALUE, "name(//*[namespace-uri() = 'urn:a2'])", nullptr, nullptr},
    {VALUE, "name(//@a:k)", nullptr, nullptr},
    {VALUE, "local-name(/)", nullptr, nullptr},
    {VALUE, "name(//processing-instruction())", nullptr, nullptr},
    {VALUE, "namespace-uri(//group)", nullptr, nullptr},
    {VALUE, "namespace-uri(//d:item/@n)", nullptr, nullptr},
    {VALUE, "count(id('i2 i1'))", nullptr, nullptr},
    {VALUE, "string(id('i2 i1')[1]/@id)", "i1",
     "id() gives its nodes in document order; libxml2 keeps the order of the tokens"},
    {VALUE, "boolean('')", nullptr, nullptr},
    {VALUE, "boolean('0')", nullptr, nullptr},
    {VALUE, "boolean(0)", nullptr, nullptr},
    {VALUE, "boolean(0 div 0)", nullptr, nullptr},
    {VALUE, "boolean(//nothing)", nullptr, nullptr},
    {VALUE, "not(//d:item)", nullptr, nullptr},
    {VALUE, "lang('fr')", nullptr, nullptr},
    {VALUE, "count(//*[lang('en')])", nullptr, nullptr},
    {VALUE, "count(//*[lang('fr')])", nullptr, nullptr},
    {VALUE, "count(//*[lang('en-gb')])", nullptr, nullptr},
    {VALUE, "count(//text()[lang('FR')])", nullptr, nullptr},
    {VALUE, "sum(//@n)", nullptr, nullptr},
    {VALUE, "sum(//d:item/@n)", nullptr, nullptr},
    {VALUE, "sum(//nothing)", nullptr, nullptr},
    {VALUE, "floor(-1.5)", nullptr, nullptr},
    {VALUE, "ceiling(-1.5)", nullptr, nullptr},
    {VALUE, "ceiling(-0.5)", nullptr, nullptr},
    {VALUE, "round(-1.5)", nullptr, nullptr},
    {VALUE, "round(1.5)", nullptr, nullptr},
    {VALUE, "round(-0.5)", nullptr, nullptr},
    {VALUE, "round(2.5)", nullptr, nullptr},
    {VALUE, "round(0.49999999999999994)", "0",
     "round() is the nearest integer; libxml2 adds 0.5 first, which rounds up to 1"},
    {VALUE, "1 div round(-0.3)", nullptr, nullptr},
    {VALUE, "1 div round(-0.5)", nullptr, nullptr},
    {VALUE, "count(//d:item)", nullptr, nullptr},
    {VALUE, "last()", nullptr, nullptr},
    {VALUE, "position()", nullptr, nullptr},
    {VALUE, "string(system-property('xsl:version'))", "1",
     "xsl:version is the number 1; libxslt answers the text 1.0"},
    {VALUE, "function-available('concat')", nullptr, nullptr},
    {VALUE, "function-available('nosuch')", nullptr, nullptr},
    // Every operator over every pair of value kinds.
    {VALUE, "//@n = 3", nullptr, nullptr},
    {VALUE, "//@n = '3'", nullptr, nullptr},
    {VALUE, "//@n = true()", nullptr, nullptr},
    {VALUE, "//@n != 3", nullptr, nullptr},
    {VALUE, "//@n < 4", nullptr, nullptr},
    {VALUE, "//@n >= '10'", nullptr, nullptr},
    {VALUE, "//@n > //@n", nullptr, nullptr},
    {VALUE, "//d:item = //d:item", nullptr, nullptr},
    {VALUE, "//d:item != //d:item", nullptr, nullptr},
    {VALUE, "//nothing = //nothing", nullptr, nullptr},
    {VALUE, "//nothing != //nothing", nullptr, nullptr},
    {VALUE, "//nothing = false()", nullptr, nullptr},
    {VALUE, "//nothing < 1", nullptr, nullptr},
    {VALUE, "true() = 1", nullptr, nullptr},
    {VALUE, "true() = 'x'", nullptr, nullptr},
    {VALUE, "false() = ''", nullptr, nullptr},
    {VALUE, "1 = '1'", nullptr, nullptr},
    {VALUE, "'1' = ' 1'", nullptr, nullptr},
    {VALUE, "1 = ' 1'", nullptr, nullptr},
    {VALUE, "2 < '10'", nullptr, nullptr},
    {VALUE, "'a' < 'b'", nullptr, nullptr},
    {VALUE, "false() < true()", nullptr, nullptr},
    {VALUE, "true() > 0.5", nullptr, nullptr},
    {VALUE, "'2' > true()", nullptr, nullptr},
    {VALUE, "//d:item[1]/@n + 1", nullptr, nullptr},
    {VALUE, "'3' * '4'", nullptr, nullptr},
    {VALUE, "true() + true()", nullptr, nullptr},
    {VALUE, "//@n - 1", nullptr, nullptr},
    {VALUE, "//nothing + 1", nullptr, nullptr},
    {VALUE, "'a' + 1", nullptr, nullptr},
    {VALUE, "7 mod -3", nullptr, nullptr},
    {VALUE, "-7 mod 3", nullptr, nullptr},
    {VALUE, "7.5 mod 2", nullptr, nullptr},
    {VALUE, "5 div -0", nullptr, nullptr},
    {VALUE, "1 div 0 > 1", nullptr, nullptr},
    {VALUE, "0 div 0 = 0 div 0", nullptr, nullptr},
    {VALUE, "0 div 0 != 0 div 0", nullptr, nullptr},
    {VALUE, "//b:sub and 0", nullptr, nullptr},
    {VALUE, "'' or //b:sub", nullptr, nullptr},
    {VALUE, "'x' and 1 div 0", nullptr, nullptr},
    {VALUE, "-//@n", nullptr, nullptr},
    {VALUE, "- - '2'", nullptr, nullptr},
    {NODES, "//@n | //@id", nullptr, nullptr},
    {NODES, "//b:sub | //b:sub/..", nullptr, nullptr},
};

// A deep and a wide tree.
std::string x_tree()
{
    // The child t holds 300 empty w elements, then a chain of 150 nested d elements, then one more
    // w. The wide part tests sibling axes and positions, the chain tests ancestor and descendant
    // axes, and the last w gives the chain something that follows it.
    std::string t = "<t>";
    // Counting from 1 makes the attribute i equal to the XPath position of these w elements, so
    // sum(/t/w[position() < 11]/@i) is 1 + 2 + ... + 10 = 55.
    for (int i = 1; i <= 300; ++i) t += "<w i=\"" + std::to_string(i) + "\"/>";
    // This count and that of the closing tags below must stay equal, or the document is not
    // well-formed. The k-th d has k element ancestors, t and the k - 1 outer d elements, so
    // count(ancestor::*) = 149 selects the 149th.
    for (int i = 0; i < 150; ++i) t += "<d>";
    // The only text inside the chain, so it is the string value of each d, whatever its depth.
    t += "bottom";
    for (int i = 0; i < 150; ++i) t += "</d>";
    // The value "end" is no number, so "@i mod 7 = 0" compares NaN and leaves this element out: 42
    // of the 301 w elements match. It is also the second following sibling of the 300th w, after
    // the outermost d.
    return t + "<w i=\"end\">x</w></t>";
}

// No row has a decided value, so xsltproc supplies the expectations. The numbers can be checked by
// hand against x_tree: the 50th d has 100 d descendants, and just two nodes follow it, the last w
// and its text. The elements preceding some text node are the 300 numbered w elements and the 150
// d elements, 450 together.
const Row kTreeRows[] = {
    {VALUE, "count(/t/w)", nullptr, nullptr},
    {VALUE, "count(/t/w[@i mod 7 = 0])", nullptr, nullptr},
    {VALUE, "string(/t/w[last()]/@i)", nullptr, nullptr},
    {VALUE, "string(/t/w[300]/following-sibling::*[2])", nullptr, nullptr},
    {VALUE, "count(//d)", nullptr, nullptr},
    {VALUE, "count(//d[not(d)]/ancestor::d)", nullptr, nullptr},
    {VALUE, "string(//d[not(d)])", nullptr, nullptr},
    {VALUE, "count(/t/w[150]/following-sibling::w)", nullptr, nullptr},
    {VALUE, "count(/t/w[150]/preceding::w)", nullptr, nullptr},
    {VALUE, "count((//d)[50]/descendant::d)", nullptr, nullptr},
    {VALUE, "count((//d)[50]/following::node())", nullptr, nullptr},
    {VALUE, "count(//text()/preceding::*)", nullptr, nullptr},
    {VALUE, "sum(/t/w[position() < 11]/@i)", nullptr, nullptr},
    {NODES, "/t/w[position() mod 100 = 0]", nullptr, nullptr},
    {NODES, "//d[count(ancestor::*) = 149]", nullptr, nullptr},
};

// The file encodings of the main document.
std::string x_utf16(const std::string &utf8)
{
    // The byte order mark of little-endian UTF-16, which must agree with the order in which the
    // two bytes of each unit are appended below. The result holds zero bytes for ASCII characters,
    // so it has to be handled by its length and not as a C string.
    std::string out = "\xFF\xFE";
    // The header has no increment, because each turn advances by the length of the sequence it
    // decoded. The input must be well-formed UTF-8, since the continuation bytes are read without
    // a check.
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        // This test has to come before the one for 0xC0, which three-byte lead bytes would pass
        // too. Sequences of four bytes have no branch and surrogate pairs are not produced, so the
        // text must stay within U+FFFF.
        if (c >= 0xE0) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0) {
            // For "é", the bytes C3 A9, this is (0x03 << 6) | 0x29 = 0xE9, which goes out as E9
            // 00.
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            n = 2;
        }
        // Low byte first, as the mark at the start announces. An ASCII "<" becomes 3C 00.
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
        i += n;
    }
    return out;
}

// Turns UTF-8 into one byte per character. The input must be well-formed and hold nothing above
// U+00FF, because a wider code point does not fit the byte it is cast to. The accented letters of
// kMain keep to this, and a new character in that document has to as well.
std::string x_latin1(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0) {
            // "Ü" is C3 9C in UTF-8 and gives (0x03 << 6) | 0x1C = 0xDC, its ISO-8859-1 byte.
            out += static_cast<char>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            // Passes over the continuation byte just used, on top of the loop's own step. Without
            // it that byte would be copied as a character of its own.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Makes an expression fit for a double-quoted select attribute. Apostrophes stay, since they
// delimit the string literals of the expressions and are harmless between double quotes. A ">" may
// also stand there as it is.
std::string x_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        // Each input character is looked at once, so the "&" of an entity written here is not
        // escaped again. "position() < 11" becomes "position() &lt; 11".
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Builds a stylesheet that evaluates one row at the document node and prints the result in the
// form vekxpath uses, so that the two outputs can be compared as strings. In the node listing an
// attribute is recognised by a union: adding it to its parent's attributes does not raise their
// count. A namespace node does raise it and has a parent, so it falls through to the last branch.
// Names are printed for elements, processing instructions and attributes, while other kinds leave
// that column empty.
std::string x_sheet(const Row &r)
{
    std::string e = x_escape(r.expr);
    // Text output writes characters such as "<" without escaping, as the CDATA content of the main
    // document needs. The sheet has no XML declaration, so it is read as UTF-8, which is how
    // non-ASCII literals in the expressions are stored.
    std::string s = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                    "xmlns:d=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><xsl:output method=\"text\" "
                    "encoding=\"UTF-8\"/><xsl:template match=\"/\">";
    // The closing line feed is part of the comparison: vekxpath must print it too, and x_compare
    // adds the same one to a decided value.
    if (r.kind == VALUE) return s + "<xsl:value-of select=\"" + e + "\"/><xsl:text>&#10;</xsl:text></xsl:template>"
                                    "</xsl:stylesheet>";
    // The listing of vekxpath -t: the count, a line per node (kind, name,
    // string value) and the string value of the set.
    return s + "<xsl:variable name=\"s\" select=\"" + e + "\"/><xsl:text>node-set </xsl:text>"
               "<xsl:value-of select=\"count($s)\"/><xsl:text>&#10;</xsl:text><xsl:for-each select=\"$s\">"
               "<xsl:choose><xsl:when test=\"self::*\">element</xsl:when><xsl:when test=\"self::text()\">text"
               "</xsl:when><xsl:when test=\"self::comment()\">comment</xsl:when>"
               "<xsl:when test=\"self::processing-instruction()\">processing-instruction</xsl:when>"
               "<xsl:when test=\"count(. | ../@*) = count(../@*)\">attribute</xsl:when>"
               "<xsl:when test=\"not(..)\">document</xsl:when><xsl:otherwise>namespace</xsl:otherwise>"
               "</xsl:choose><xsl:text>&#9;</xsl:text>"
               "<xsl:if test=\"self::* or self::processing-instruction() or count(. | ../@*) = count(../@*)\">"
               "<xsl:value-of select=\"name()\"/></xsl:if><xsl:text>&#9;</xsl:text><xsl:value-of select=\".\"/>"
               "<xsl:text>&#10;</xsl:text></xsl:for-each><xsl:value-of select=\"string($s)\"/>"
               "<xsl:text>&#10;</xsl:text></xsl:template></xsl:stylesheet>";
}

// Our listing with CDATA sections named as the text nodes they are.
std::string x_ours(const XpTool &tool, const char *enc, const Row &r, const std::string &file)
{
    // A VALUE row runs without flags and prints only the value. A NODES row needs -t to get the
    // listing that x_sheet imitates.
    ProcResult p = tool.RunFlags(enc, r.kind == NODES ? std::vector<std::string>{"-t"} : std::vector<std::string>{},
                                 r.expr, file);
    // A failed run returns its error text under the word "error" instead of the output, so the
    // comparison in x_compare fails and shows what vekxpath said.
    std::string out = p.status == 0 ? p.out : "error " + p.err;
    // XPath has no separate node kind for CDATA, so xsltproc prints "text" for it. The line feed
    // before and the tab after tie the match to the kind column, so the word "cdata" within a name
    // or value is left alone. The replacement does not contain the pattern, so the loop ends.
    for (size_t at; (at = out.find("\ncdata\t")) != std::string::npos;) out.replace(at, 7, "\ntext\t");
    return out;
}

// Whether the expression names a namespace prefix (xmllint binds none).
bool x_prefixed(const char *e)
{
    // A colon counts when it is no part of "::" and follows a letter: "//b:sub" does,
    // "child::node()" does not. String literals are not skipped, so 'urn:a2' counts as well, and
    // such a row merely goes without the xmllint check. The tests for p == e and p > e keep p[-1]
    // from being read before the start.
    for (const char *p = e; *p; ++p)
        if (*p == ':' && p[1] != ':' && (p == e || p[-1] != ':') && p > e && isalpha(static_cast<unsigned char>(p[-1])))
            return true;
    return false;
}

// For each row one stylesheet is written, and for each file xsltproc gives the reference that
// vekxpath has to match in each of kXpEncodings. Node sets without prefixes then get a second
// opinion from xmllint. Rows come as a pointer and a count so that a share can pass a slice of its
// table. The function must return void, as the skip and the ASSERT below leave it with a plain
// return.
void x_compare(const XpTool &tool, const std::vector<std::string> &files, const Row *rows, size_t n)
{
    const std::string xsltproc = x_tool("xsltproc"), xmllint = x_tool("xmllint");
    // Both peers are required, even for a slice that would use one. The skip returns from this
    // function and not from its caller, so calling tests should do nothing after x_compare that
    // relies on the comparison having run.
    if (xsltproc.empty() || xmllint.empty())
        GTEST_SKIP() << "xsltproc or xmllint is not installed (tools/deps installs them)";
    // One path serves all rows and is overwritten for each. That works because a row's processes
    // have finished before the next row is written.
    std::string sheet = tool.dir.File("row.xsl");
    for (size_t i = 0; i < n; ++i) {
        const Row &r = rows[i];
        WriteFile(sheet, x_sheet(r));
        for (const std::string &file : files) {
            ProcResult peer = RunProcess({xsltproc, sheet, file}, {});
            // Without a reference there is nothing to compare, so a failing xsltproc ends the
            // whole call, remaining rows included. Differences in results use EXPECT instead and
            // let the other rows run.
            ASSERT_EQ(peer.status, 0) << r.expr << "\n" << peer.err;
            // A decided value gets the line feed that the stylesheet prints after a value, so
            // "NaN" is compared as "NaN\n" and "" as a lone line feed.
            std::string want = r.decided ? std::string(r.decided) + "\n" : peer.out;
            if (r.decided) {
                // Keeps the exceptions current: if xsltproc gives the decided result, the row
                // fails, and its decided value and reason can go.
                EXPECT_NE(peer.out, want) << r.expr << ": xsltproc now agrees (" << r.reason << ")";
            }
            // The data encoding varies here independently of the file's encoding, so each file is
            // evaluated once per data encoding and must give the same bytes each time.
            for (const char *enc : kXpEncodings)
                EXPECT_EQ(x_ours(tool, enc, r, file), want) << enc << " " << file << ": " << r.expr;
            // The continue goes on to the next file. The xmllint check does not look at decided,
            // so a node-set row with a decided result would still be held to what xmllint answers.
            if (r.kind != NODES || x_prefixed(r.expr)) continue;
            // xmllint on node sets: the count and the string value.
            for (const char *wrap : {"count(", "string("}) {
                // Wrapping turns the node set into a single value, which spares comparing two
                // listing formats. A union works too, as "count(//@n | //@id)" passes it as one
                // argument.
                std::string e = std::string(wrap) + r.expr + ")";
                ProcResult lint = RunProcess({xmllint, "--xpath", e, file}, {});
                // Run directly rather than through x_ours: the wrapped expression is a value, so
                // there is no listing and no -t. One data encoding is enough, as the loop above
                // has compared the row in the others.
                ProcResult ours = tool.RunFlags("UTF8", {}, e, file);
                EXPECT_EQ(ours.out, lint.out) << file << ": " << e << "\n" << lint.err;
            }
        }
    }
}

// The main document in each of three file encodings, its rows in eight
// shares, one test each: every row runs several processes per file, and
// a share keeps one test short enough on a slow, sanitized machine.
constexpr size_t kMainShares = 8;
// The parameter is the file encoding and the index of the share. The fixture holds no state, and
// each test builds its own tool and document.
class XPathPeersMain : public ::testing::TestWithParam<std::tuple<const char *, size_t>> {};

// Writes kMain in the encoding under test and compares one share of kRows on it.
TEST_P(XPathPeersMain, MainDocument)
{
    // The tool is wanted for its directory and for running vekxpath. Its own document is never
    // evaluated here, since x_compare receives main.xml instead.
    XpTool tool("<unused/>");
    const std::string body = kMain, enc = std::get<0>(GetParam());
    const size_t share = std::get<1>(GetParam());
    // The declaration names the encoding of the bytes that follow and is converted along with
    // them, so in the UTF-16 file it is UTF-16 itself. The name must match the branch taken below,
    // or the parsers would misread the document.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"" + enc + "\"?>";
    const std::string file = tool.dir.File("main.xml");
    if (enc == "UTF-16") WriteFile(file, x_utf16(decl + body));
    else if (enc == "ISO-8859-1") WriteFile(file, x_latin1(decl + body));
    else WriteFile(file, decl + body);
    // Multiplying before dividing spreads the remainder, and the end of one share is the start of
    // the next, so no row is lost or run twice. With 20 rows the shares would start at 0, 2, 5, 7
    // and so on, and the last would run from 17 to 20.
    const size_t n = std::size(kRows), from = share * n / kMainShares, to = (share + 1) * n / kMainShares;
    x_compare(tool, {file}, kRows + from, to - from);
}

// Three encodings by eight shares make 24 tests. The range excludes its end, so shares run from 0
// to 7, which the slice arithmetic in the test relies on.
INSTANTIATE_TEST_SUITE_P(ThreeFileEncodings, XPathPeersMain,
                         ::testing::Combine(::testing::Values("UTF-8", "UTF-16", "ISO-8859-1"),
                                            ::testing::Range<size_t>(0, kMainShares)),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, size_t>> &i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the hyphens of the encoding are dropped: "ISO-8859-1"
                             // with share 7 becomes "ISO88591_7".
                             std::string n;
                             for (const char *c = std::get<0>(i.param); *c; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) n += *c;
                             // The share number keeps the names of one encoding apart, as
                             // duplicate names in a suite are refused.
                             return n + "_" + std::to_string(std::get<1>(i.param));
                         });

// Here the tool's own document is the one under test. The tree is pure ASCII and its table short,
// so it runs in one file and without shares.
TEST(XPathPeers, DeepAndWideTree)
{
    XpTool tool(x_tree());
    x_compare(tool, {tool.file}, kTreeRows, std::size(kTreeRows));
}

}  // namespace
