// Transformations: vekxslt's output and messages on a table of small
// stylesheets in the three data encodings, the same table judged against
// xsltproc after canonical XML, and the calls of the XSLT interface.
#include "xstest.h"

#include <fstream>

namespace {

// Sheet() opens each stylesheet with this start tag, and it binds the xsl prefix and no other. A
// row that uses q, x or p as a prefix in its stylesheet must therefore declare it on its own
// elements, as sort-type-bad does with xmlns:q on the xsl:sort. The tag uses single quotes, so the
// C++ literal needs no escapes.
const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
// The body goes in unescaped between the start tag and the end tag, so it has to be a run of
// well-formed top-level elements. An empty body gives a stylesheet without templates, which leaves
// the built-in rules of XSLT to do the work: on kDoc they write the text of the elements, "1 2",
// and nothing for the comment or the processing instruction.
std::string Sheet(const std::string &body) { return kHead + body + "</xsl:stylesheet>"; }

// Rows are written as brace lists, so the order of the fields is part of the table: a field added
// or moved here changes the meaning of each row. The status decides which stream the test reads
// and peer decides whether xsltproc runs on the same two files, so the two must fit together: a
// row with peer set needs status 0 and a result with one root element.
struct Case {
    // Goes into the failure messages and nowhere else. It is what tells rows apart in a log, since
    // the whole table runs inside one test and each row writes its files under the same two names.
    const char *name;
    // Only the content of the stylesheet element. The test passes it through Sheet(), so a row
    // must not bring its own root element or xsl declaration.
    std::string sheet;
    // The whole source document, written to the file as it stands. Rows that share kDoc, kNsDoc,
    // kKeys or kNotes depend on the exact nodes in it, so changing one of those strings shifts
    // positions and counts in many expected results at once.
    std::string source;
    // The exit status vekxslt has to return. It also picks the stream to compare: 0 means standard
    // output is held against the expected text, any other value means standard error is.
    int status;
    // Compared as a prefix on success as well as on failure: the output has to start with this
    // text and may go on after it. That lets an error row give just the code, "VEZ-00303", and
    // params-preserve just its two leading spaces. A row that must pin the end of the result has
    // to include the closing tag of the root.
    std::string out;       // standard output, or the start of the message
    // Set it where XSLT 1.0 leaves one answer and the result is a well-formed document. Rows that
    // fail, print bare text or two roots, write a message before the result, or show generated
    // prefixes keep it false, because the peer comparison needs exit status 0 from xsltproc and
    // text that xmllint can parse.
    bool peer;             // judged against xsltproc too
};

// The element r has five children: x, a space, x, a comment and a processing instruction. The
// counts in the rows follow from this. With xsl:strip-space the space goes and four are left, so
// strip-space-position expects "1/4,2/4,": the two x elements come first, and the comment and the
// instruction still count in last() although their template writes nothing.
const std::string kDoc = "<r><x>1</x> <x>2</x><!--c--><?p d?></r>";
// The default namespace urn:d covers r, y and z, while p:x and the attribute p:b are in urn:p and
// the attribute a is in no namespace. In XPath 1.0 an unprefixed name selects names in no
// namespace, so //z would find nothing here. That is why the rows on this document test
// local-name() instead.
const std::string kNsDoc = "<r xmlns:p='urn:p' xmlns='urn:d'><p:x a='1' p:b='2'>t<y/></p:x><z>q</z></r>";

// Sources of the sorting and numbering rows.
const std::string kKeys = "<r><k>b</k><k/><k>a</k><k></k><n>10</n><n>9</n><n>x</n><n>-1</n>"
                          "<w>b</w><w>B</w><w>\xc3\xa9</w><w>e</w><w>f</w>"
                          "<p a='y' b='1'/><p a='x' b='2'/><p a='y' b='3'/><p b='5'/><p b='6'/></r>";
const std::string kNotes = "<doc><chapter><note/><section><note/><p><note/></p></section></chapter>"
                           "<chapter><section/><section><note/></section><note/></chapter></doc>";
// The sort text comes straight after the start tag because XSLT wants xsl:sort ahead of the other
// content of a for-each. The select expression lands inside an attribute in single quotes, so it
// cannot hold an apostrophe; rows that need a string literal write the quote entity, as in the
// test that leaves out the n holding x.
std::string Each(const std::string &select, const std::string &sort)
{
    // The brackets make empty keys visible, and kKeys has two empty k elements. Take the row
    // sorting r/k by last() - position(): the four elements b, empty, a, empty get the keys 3, 2,
    // 1 and 0, so the ascending order is the reverse of the source and reads "[][a][][b]".
    return "<xsl:for-each select='" + select + "'>" + sort + "[<xsl:value-of select='.'/>]</xsl:for-each>";
}
// Runs the body once with the root node as current node, which is why paths in the rows start at
// r. The single element o around it gives the result one root, as the canonical form needs. Other
// top-level elements are joined on outside the call, as kEu is before it and the template for p is
// after it.
std::string Top(const std::string &body) { return "<xsl:template match='/'><o>" + body + "</o></xsl:template>"; }
// The comma closes each number, so an empty result still shows: the level test with count='q'
// finds nothing to count and leaves two commas in a row. Grouping commas look the same as closing
// ones. In number-formats "1,234,567," is one number, and "00,05," is the value 5 padded to four
// digits by the format 0001 and grouped by two.
std::string Num(const std::string &attrs) { return "<xsl:number " + attrs + "/>,"; }
// Here the attribute is in double quotes, so the XPath strings in the arguments can use
// apostrophes. A pattern that itself contains apostrophes, such as the one with the quoted km, is
// wrapped in quote entities instead. The semicolon closes each result, because commas and points
// occur inside the numbers.
std::string Fmt(const std::string &args) { return "<xsl:value-of select=\"format-number(" + args + ")\"/>;"; }
// Gives nearly each special character of a pattern another one, so that a processor falling back
// on the default characters would show it. In 'x.xx0,00' the point groups and the comma is the
// decimal mark, so 1234567.891 becomes "1.234.567,89". Zero keeps its default, so 0 still stands
// for a required digit. It is a top-level element and must stay outside Top().
const std::string kEu = "<xsl:decimal-format name='eu' decimal-separator=',' grouping-separator='.' minus-sign='~' "
                        "NaN='nix' infinity='inf' digit='x' pattern-separator='|' percent='p'/>";

// The rows are built during static initialization and call Each(), Top(), Num() and Fmt() while
// copying kDoc, kKeys, kNotes and kEu. Objects in one source file are initialized in the order
// they are defined, so those strings have to stay above the table. Rows do not depend on one
// another and can be put in any order. Results are made to carry their own trace: in sort-two-keys
// "615," is the p with b=6, no a, position 1 of 5, and "x235," is the one with a=x, b=2, position
// 3 of 5.
const Case kCases[] = {
    // Sorting.  The empty text is the smallest string in both orders;
    // keys that are not numbers come last ascending and first descending,
    // a place XSLT 1.0 leaves open (xsltproc puts them first ascending).
    {"sort-text", Top(Each("r/k", "<xsl:sort/>") + "|" + Each("r/k", "<xsl:sort order='descending'/>") + "|" +
                      Each("r/w", "<xsl:sort select='.' data-type='text' order='ascending'/>")),
     kKeys, 0, "<o>[][][a][b]|[b][a][][]|[B][b][e][f][\xc3\xa9]</o>", true},
    {"sort-number", Top(Each("r/n", "<xsl:sort data-type='number'/>") + "|" +
                        Each("r/n", "<xsl:sort data-type='number' order='descending'/>")),
     kKeys, 0, "<o>[-1][9][10][x]|[x][10][9][-1]</o>", false},
    {"sort-number-peer", Top(Each("r/n[. != &quot;x&quot;]", "<xsl:sort data-type='number'/>") + "|" +
                             Each("r/n[. != &quot;x&quot;]", "<xsl:sort data-type='number' order='descending'/>")),
     kKeys, 0, "<o>[-1][9][10]|[10][9][-1]</o>", true},
    // case-order is a hint XSLT 1.0 lets a processor pass over; xsltproc
    // does too, so the rows agree.
    {"sort-case-order", Top(Each("r/w", "<xsl:sort case-order='upper-first'/>") + "|" +
                            Each("r/w", "<xsl:sort case-order='lower-first' order='descending'/>")),
     kKeys, 0, "<o>[B][b][e][f][\xc3\xa9]|[\xc3\xa9][f][e][b][B]</o>", true},
    // A language orders linguistically (xsltproc compares code values).
    {"sort-lang", Top(Each("r/w", "<xsl:sort lang='fr'/>") + "|" + Each("r/w", "<xsl:sort lang='fr-CA' order='descending'/>")),
     kKeys, 0, "<o>[b][B][e][\xc3\xa9][f]|[f][\xc3\xa9][e][B][b]</o>", false},
    {"sort-two-keys", Top("<xsl:apply-templates select='r/p'><xsl:sort select='@a'/>"
                          "<xsl:sort select='@b' data-type='number' order='descending'/></xsl:apply-templates>") +
                          "<xsl:template match='p'><xsl:value-of select='concat(@a,@b,position(),last())'/>,</xsl:template>",
     kKeys, 0, "<o>615,525,x235,y345,y155,</o>", true},
    {"sort-position-in-key", Top(Each("r/k", "<xsl:sort select='last() - position()' data-type='number'/>")), kKeys, 0,
     "<o>[][a][][b]</o>", true},
    {"sort-lang-unknown", Top(Each("r/w", "<xsl:sort lang='zz'/>")), kKeys, 1, "VEZ-00324", false},
    // lang is a template like order and data-type: read when the list is
    // sorted, and a language it gives that is unknown is refused then.
    {"sort-lang-template", Top(Each("r/w", "<xsl:sort lang=\"{concat('f', 'r')}\"/>") + "|" +
                               Each("r/w", "<xsl:sort lang=\"{'fr-CA'}\" order=\"{'descending'}\"/>")),
     kKeys, 0, "<o>[b][B][e][\xc3\xa9][f]|[f][\xc3\xa9][e][B][b]</o>", false},
    {"sort-lang-template-unknown", Top(Each("r/w", "<xsl:sort lang=\"{'z' }z\"/>")), kKeys, 1, "VEZ-00324", false},
    {"sort-order-bad", Top(Each("r/w", "<xsl:sort order='up'/>")), kKeys, 1, "VEZ-00303", false},
    {"sort-type-bad", Top(Each("r/w", "<xsl:sort data-type='q:n' xmlns:q='urn:q'/>")), kKeys, 1, "VEZ-00311", false},
    // Numbering.  The rows xsltproc writes otherwise: roman numerals above
    // 3999 (XSLT 1.0 names no notation; here the bracketed one), a
    // negative value (xsltproc writes 0 and warns; here the number
    // itself) and letter-value='alphabetic' (xsltproc refuses it).
    {"number-levels", "<xsl:template match='/'><o><xsl:for-each select='//note'>[" + Num("level='any' count='note'") +
                          Num("level='any' count='note' from='chapter'") +
                          Num("level='multiple' count='chapter|section|note' format='1.a.i'") + Num("") +
                          Num("count='chapter'") + Num("count='q'") + "]</xsl:for-each></o></xsl:template>",
     kNotes, 0, "<o>[1,1,1.a,1,1,,][2,2,1.b.i,1,1,,][3,3,1.b.i,1,1,,][4,1,2.b.i,1,2,,][5,2,2.c,1,2,,]</o>", true},
    {"number-formats", Top(Num("value='5' format='01'") + Num("value='28' format='a'") + Num("value='703' format='A'") +
                           Num("value='3' format='(1)'") + Num("value='1999' format='I'") + Num("value='2.5'") +
                           Num("value='7' format='5'") + Num("value='7' format='b'") + Num("value='0'") +
                           Num("value='3' format='.'") + Num("value='1234567' grouping-separator=',' grouping-size='3'") +
                           Num("value='1234567' grouping-size='3'") +
                           Num("value='5' format='0001' grouping-separator=',' grouping-size='2'") +
                           Num("value='4294967301'") + Num("value='1 div 0'") + Num("value=\"'x'\"")),
     kNotes, 0, "<o>05,ab,AAA,(3),MCMXCIX,3,7,7,0,.3,1,234,567,1234567,00,05,4294967301,Infinity,NaN,</o>", true},
    // Tokens that start no sequence this processor has format as "1":
    // zeros before a letter, other letters, two zeros, a letter outside
    // ASCII.
    {"number-tokens", Top(Num("value='3' format='0a'") + Num("value='3' format='Z'") + Num("value='3' format='x'") +
                          Num("value='3' format='09'") + Num("value='3' format='00'") +
                          Num("value='3' format='\xc3\xa9'") + Num("value='12' format='001'")),
     kNotes, 0, "<o>3,3,3,3,3,3,012,</o>", true},
    {"number-list-formats", "<xsl:template match='/'><o><xsl:for-each select='//p'>" +
                                Num("level='multiple' count='*' format='1.a'") + Num("level='multiple' count='*' format='(1)'") +
                                Num("level='multiple' count='*' format='A-1'") + Num("level='multiple' count='*' format='1a'") +
                                "</xsl:for-each></o></xsl:template>",
     kNotes, 0, "<o>1.a.b.b,(1.1.2.2),A-1-2-2,1.1.2.2,</o>", true},
    {"number-outside", Top(Num("value='4000' format='i'") + Num("value='40000' format='I'") + Num("value='-1'") +
                           Num("value='3' format='i' letter-value='alphabetic'") + Num("value='3' format='i'")),
     kNotes, 0, "<o>m(v),(X)(L),-1,c,iii,</o>", false},
    // A width from the source, longer than any fixed digit buffer.
    {"number-wide-format", Top("<xsl:number value='7' format='{/doc/@w}' grouping-separator=',' grouping-size='40'/>"),
     "<doc w='" + std::string(99, '0') + "1'/>", 0,
     "<o>" + std::string(20, '0') + "," + std::string(40, '0') + "," + std::string(39, '0') + "7</o>", true},
    {"number-level-all", Top(Num("level='all'")), kNotes, 1, "VEZ-00316", false},
    {"number-unknown-attribute", Top(Num("foo='1'")), kNotes, 1, "VEZ-00303", false},
    // format-number.  Rounding is half up with carry, a negative infinity
    // keeps its sign, no separator trails, a quoted suffix is unquoted.
    // xsltproc writes a zero before the point for 0.125 with '#.##' and
    // keeps a '#' after a quoted prefix; the patterns of XSLT 1.0 follow
    // the JDK, which writes neither.
    {"format-number", Top(Fmt("1234567.891, '#,##0.00'") + Fmt("-5, '#;(#)'") + Fmt("2.7, '#'") + Fmt("0.999, '#.00'") +
                          Fmt("5, '#.##'") + Fmt("0.5, '.00'") + Fmt("-1 div 0, '#'") + Fmt("0.5, '0%'") +
                          Fmt("100000000000000000000, '#,###'") +
                          Fmt("0, '0.00'") + Fmt("-0.4, '0'")),
     kNotes, 0, "<o>1,234,567.89;(5);3;1.00;5;.50;-Infinity;50%;100,000,000,000,000,000,000;0.00;-0;</o>", true},
    {"format-number-jdk", Top(Fmt("0.125, '#.##'") + Fmt("5, &quot;#' km'&quot;") +
                                                 Fmt("1234.5, &quot;'$'#,##0.00&quot;")),
     kNotes, 0, "<o>.13;5 km;$1,234.50;</o>", false},
    {"format-number-declared", kEu + Top(Fmt("1234567.891, 'x.xx0,00', 'eu'") + Fmt("-5, 'x|(x)', 'eu'") +
                                         Fmt("-5, 'x', 'eu'") + Fmt("0 div 0, 'x', 'eu'") + Fmt("1 div 0, 'x', 'eu'") +
                                         Fmt("0.25, 'xp', 'eu'")),
     kNotes, 0, "<o>1.234.567,89;(5);~5;nix;inf;25p;</o>", true},
    {"format-number-unknown", Top(Fmt("1, '#', 'nosuch'")), kNotes, 1, "VEZ-00317: decimal format nosuch is not declared",
     false},
    {"literal-avt-ns", "<xsl:template match='/'><o xmlns:q='urn:q' a='{count(//x)}'><q:i/></o></xsl:template>", kDoc,
     0, "<o a=\"2\" xmlns:q=\"urn:q\"><q:i/></o>", true},
    {"builtin-rules", "", kDoc, 0, "1 2", false},
    {"apply-visits-comment-pi",
     "<xsl:template match='/'><o><xsl:apply-templates select='r'/></o></xsl:template>"
     "<xsl:template match='r'><xsl:apply-templates/></xsl:template>"
     "<xsl:template match='comment()'><c/></xsl:template><xsl:template match='processing-instruction()'><p/></xsl:template>",
     kDoc, 0, "<o>1 2<c/><p/></o>", true},
    {"strip-space-position",
     "<xsl:strip-space elements='*'/><xsl:template match='r'><o><xsl:apply-templates/></o></xsl:template>"
     "<xsl:template match='x'><xsl:value-of select='position()'/>/<xsl:value-of select='last()'/>,</xsl:template>"
     "<xsl:template match='comment()|processing-instruction()'/>",
     kDoc, 0, "<o>1/4,2/4,</o>", true},
    {"for-each-position", "<xsl:template match='/'><o><xsl:for-each select='//x'><xsl:value-of select='position()'/>"
                          "</xsl:for-each></o></xsl:template>", kDoc, 0, "<o>12</o>", true},
    {"modes", "<xsl:template match='/'><o><xsl:apply-templates select='//x' mode='m'/></o></xsl:template>"
              "<xsl:template match='x' mode='m'>m<xsl:value-of select='.'/></xsl:template>", kDoc, 0, "<o>m1m2</o>", true},
    {"conflict-priority", "<xsl:template match='/'><o><xsl:apply-templates select='//x'/></o></xsl:template>"
                          "<xsl:template match='x'>a</xsl:template><xsl:template match='r/x'>b</xsl:template>",
     kDoc, 0, "<o>bb</o>", true},
    {"params", "<xsl:template match='/'><o><xsl:apply-templates select='r/x'><xsl:with-param name='p' select='name(.)'/>"
               "</xsl:apply-templates></o></xsl:template>"
               "<xsl:template match='x'>\n  <xsl:param name='p' select='1'/>\n  <xsl:param name='q' select='2'/>"
               "<xsl:value-of select='concat($p,$q)'/></xsl:template>", kDoc, 0, "<o>22</o>", false},   // with-param evaluated once, on the root: name() is empty
    {"params-preserve", "<xsl:template match='/' xml:space='preserve'> <xsl:param name='p' select='1'/> "
                        "<xsl:param name='q' select='2'/><o><xsl:value-of select='$p+$q'/></o></xsl:template>",
     kDoc, 0, "  ", false},
    {"local-hides-global", "<xsl:variable name='v' select='1'/><xsl:template match='/'><o><xsl:variable name='v' select='2'/>"
                           "<xsl:value-of select='$v'/></o></xsl:template>", kDoc, 0, "<o>2</o>", true},
    {"rtf-variable", "<xsl:variable name='v'><b>t</b>u</xsl:variable><xsl:template match='/'><o><xsl:value-of select='$v'/>"
                     "</o></xsl:template>", kDoc, 0, "<o>tu</o>", true},
    {"element-namespace", "<xsl:template match='/'><xsl:element name='a' namespace='urn:x'/></xsl:template>", kDoc, 0,
     "<ns0:a xmlns:ns0=\"urn:x\"/>", false},   // the prefix is the processor's choice (XSLT 1.0, 7.1.2)
    {"element-default-ns", "<xsl:template match='/'><xsl:element name='a' xmlns='urn:d'/></xsl:template>", kDoc, 0,
     "<a xmlns=\"urn:d\"/>", true},
    // Attribute sets and xsl:attribute.
    {"attribute-sets-order", "<xsl:attribute-set name='base'><xsl:attribute name='a'>base</xsl:attribute>"
                             "<xsl:attribute name='b'>base</xsl:attribute></xsl:attribute-set>"
                             "<xsl:attribute-set name='top' use-attribute-sets='base'><xsl:attribute name='b'>top</xsl:attribute>"
                             "<xsl:attribute name='c'>top</xsl:attribute></xsl:attribute-set>"
                             "<xsl:template match='/'><o xsl:use-attribute-sets='top' c='own'/>"
                             "<xsl:element name='e' use-attribute-sets='top'><xsl:attribute name='a'>own</xsl:attribute>"
                             "</xsl:element></xsl:template>",
     kDoc, 0, "<o a=\"base\" b=\"top\" c=\"own\"/><e b=\"top\" c=\"top\" a=\"own\"/>", false},   // two roots: compared by eye
    {"attribute-sets-merge-unknown", "<xsl:attribute-set name='s'><xsl:attribute name='a'>1</xsl:attribute></xsl:attribute-set>"
                                     "<xsl:attribute-set name='s'><xsl:attribute name='b'>2</xsl:attribute></xsl:attribute-set>"
                                     "<xsl:template match='/'><o xsl:use-attribute-sets='nosuch  s'/></xsl:template>",
     kDoc, 0, "<o a=\"1\" b=\"2\"/>", true},
    {"attribute-replaces-empty", "<xsl:template match='/'><o a='1'><xsl:attribute name='a'>2</xsl:attribute>"
                                 "<xsl:attribute name='{concat(\"e\",\"\")}'/><xsl:attribute name='xml:lang'>en</xsl:attribute>"
                                 "</o></xsl:template>", kDoc, 0, "<o a=\"2\" e=\"\" xml:lang=\"en\"/>", true},
    {"attribute-namespace", "<xsl:template match='/'><o xmlns:q='urn:q'><xsl:attribute name='a' namespace='urn:x'>v</xsl:attribute>"
                            "<xsl:attribute name='q:b'>w</xsl:attribute><xsl:attribute name='q:c' namespace='urn:other'/>"
                            "</o></xsl:template>", kDoc, 0,
     "<o xmlns:q=\"urn:q\" xmlns:ns0=\"urn:x\" ns0:a=\"v\" q:b=\"w\" xmlns:ns1=\"urn:other\" ns1:c=\"\"/>", false},   // generated prefixes are the processor's choice (XSLT 1.0, 7.1.3)
    {"attribute-body", "<xsl:template match='/'><o><xsl:attribute name='a'><xsl:value-of select='count(//x)'/>-"
                       "<xsl:if test='1'>i</xsl:if><xsl:for-each select='//x'><xsl:value-of select='.'/></xsl:for-each>"
                       "</xsl:attribute></o></xsl:template>", kDoc, 0, "<o a=\"2-i12\"/>", true},
    {"attribute-set-self", "<xsl:attribute-set name='s' use-attribute-sets='s'/><xsl:template match='/'>"
                           "<o xsl:use-attribute-sets='s'/></xsl:template>", kDoc, 1, "VEZ-00331", false},
    {"attribute-set-cycle", "<xsl:attribute-set name='a' use-attribute-sets='b'><xsl:attribute name='x'/></xsl:attribute-set>"
                            "<xsl:attribute-set name='b' use-attribute-sets='c'/><xsl:attribute-set name='c' use-attribute-sets='a'/>"
                            "<xsl:template match='/'><o xsl:use-attribute-sets='a'/></xsl:template>", kDoc, 1, "VEZ-00331", false},
    {"attribute-set-member", "<xsl:attribute-set name='s'><xsl:text>t</xsl:text></xsl:attribute-set><xsl:template match='/'>"
                             "<o xsl:use-attribute-sets='s'/></xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"attribute-no-name", "<xsl:template match='/'><o><xsl:attribute/></o></xsl:template>", kDoc, 1, "VEZ-00308", false},
    {"attribute-empty-name", "<xsl:template match='/'><o><xsl:attribute name='{\"\"}'/></o></xsl:template>", kDoc, 1,
     "VEZ-00303", false},
    {"attribute-xmlns", "<xsl:template match='/'><o><xsl:attribute name='xmlns'>urn:z</xsl:attribute></o></xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"attribute-not-qname", "<xsl:template match='/'><o><xsl:attribute name='{concat(\"1\",\"a\")}'/></o></xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"attribute-unbound-prefix", "<xsl:template match='/'><o><xsl:attribute name='u:a'/></o></xsl:template>", kDoc, 1,
     "VEZ-00307", false},
    // Named templates and conditions.
    {"call-template-params", "<xsl:template match='/'><o><xsl:for-each select='//x'><xsl:variable name='v' select='.'/>"
                             "<xsl:call-template name='t'><xsl:with-param name='p' select='$v*10'/></xsl:call-template>"
                             "</xsl:for-each></o></xsl:template>"
                             "<xsl:template name='t'><xsl:param name='p'/><xsl:param name='q' select='\"d\"'/>"
                             "<xsl:value-of select='concat($p,$q,position(),last(),.)'/>,</xsl:template>",
     kDoc, 0, "<o>10d121,20d222,</o>", true},
    {"call-template-unknown", "<xsl:template match='/'><o><xsl:call-template name='nosuch'/></o></xsl:template>", kDoc, 1,
     "VEZ-00332", false},
    {"call-template-child", "<xsl:template match='/'><xsl:call-template name='t'><b/></xsl:call-template></xsl:template>"
                            "<xsl:template name='t'/>", kDoc, 1, "VEZ-00302", false},
    {"call-template-endless", "<xsl:template match='/'><xsl:call-template name='t'/></xsl:template>"
                              "<xsl:template name='t'><xsl:call-template name='t'/></xsl:template>", kDoc, 1, "VEZ-00329",
     false},
    {"if-tests", "<xsl:template match='/'><o><xsl:if test='//nosuch'>a</xsl:if><xsl:if test='\"\"'>b</xsl:if>"
                 "<xsl:if test='0'>c</xsl:if><xsl:if test='number(\"x\")'>d</xsl:if><xsl:if test='//x'>e</xsl:if>"
                 "<xsl:if test='\"0\"'>f</xsl:if></o></xsl:template>", kDoc, 0, "<o>ef</o>", true},
    {"choose-first", "<xsl:template match='/'><o><xsl:for-each select='//x'><xsl:choose><xsl:when test='.=1'>one</xsl:when>"
                     "<xsl:when test='. &gt; 0'>pos</xsl:when><xsl:otherwise>other</xsl:otherwise></xsl:choose>"
                     "</xsl:for-each><xsl:choose><xsl:when test='false()'>no</xsl:when></xsl:choose></o></xsl:template>",
     kDoc, 0, "<o>onepos</o>", true},
    {"choose-no-when", "<xsl:template match='/'><xsl:choose><xsl:otherwise>o</xsl:otherwise></xsl:choose></xsl:template>",
     kDoc, 1, "VEZ-00310", false},
    {"choose-otherwise-first", "<xsl:template match='/'><xsl:choose><xsl:otherwise/><xsl:when test='1'/></xsl:choose>"
                               "</xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"if-no-test", "<xsl:template match='/'><xsl:if>i</xsl:if></xsl:template>", kDoc, 1, "VEZ-00308", false},
    {"when-no-test", "<xsl:template match='/'><xsl:choose><xsl:when>w</xsl:when></xsl:choose></xsl:template>", kDoc, 1,
     "VEZ-00308", false},
    // Copies.
    {"copy-element-no-attributes", "<xsl:template match='/'><o><xsl:apply-templates select='//x'/></o></xsl:template>"
                                   "<xsl:template match='x'><xsl:copy><xsl:attribute name='n'><xsl:value-of select='.'/>"
                                   "</xsl:attribute>b</xsl:copy></xsl:template>",
     "<r><x a='1'>1</x><x a='2'>2</x></r>", 0, "<o><x n=\"1\">b</x><x n=\"2\">b</x></o>", true},
    {"copy-identity", "<xsl:template match='@*|node()'><xsl:copy><xsl:apply-templates select='@*|node()'/></xsl:copy>"
                      "</xsl:template>", "<!--a--><r b='1'><x>t</x><?p d?><!--c--></r>", 0,
     "<!--a--><r b=\"1\"><x>t</x><?p d?><!--c--></r>", true},
    {"copy-leaf-ignores-body", "<xsl:template match='/'><o><xsl:for-each select='//text()|//comment()|//processing-instruction()'>"
                               "<xsl:copy>body</xsl:copy></xsl:for-each></o></xsl:template>", kDoc, 0,
     "<o>1 2<!--c--><?p d?></o>", true},
    {"copy-with-attribute-set", "<xsl:attribute-set name='s'><xsl:attribute name='k'>v</xsl:attribute></xsl:attribute-set>"
                                "<xsl:template match='x'><xsl:copy use-attribute-sets='s'/></xsl:template>"
                                "<xsl:template match='/'><o><xsl:apply-templates select='//x'/></o></xsl:template>",
     kDoc, 0, "<o><x k=\"v\"/><x k=\"v\"/></o>", true},
    {"copy-of-document", "<xsl:template match='/'><o><xsl:copy-of select='/'/></o></xsl:template>",
     "<!--a--><r><x/></r><?p d?>", 0, "<o><!--a--><r><x/></r><?p d?></o>", true},
    {"copy-of-values", "<xsl:variable name='f'><b>t</b>u</xsl:variable><xsl:template match='/'><o><xsl:copy-of select='1 div 2'/>"
                       "<xsl:copy-of select='$f'/><xsl:copy-of select='//x'/></o></xsl:template>", kDoc, 0,
     "<o>0.5<b>t</b>u<x>1</x><x>2</x></o>", true},
    {"copy-of-attributes-first", "<xsl:template match='/'><o><xsl:copy-of select='r/x | r/x/@a'/></o></xsl:template>",
     "<r><x a='1'>t</x></r>", 0, "<o a=\"1\"><x a=\"1\">t</x></o>", false},   // xsltproc refuses the attribute after the element; XSLT 1.0, 11.3 copies the set, attributes first here
    {"copy-of-strip-space", "<xsl:strip-space elements='*'/><xsl:variable name='v'><b><xsl:text> </xsl:text></b></xsl:variable>"
                            "<xsl:template match='/'><o><xsl:copy-of select='r'/><xsl:copy-of select='$v'/></o>"
                            "</xsl:template>", "<r> <x> </x> </r>", 0, "<o><r><x/></r><b> </b></o>", true},
    {"copy-of-position", "<xsl:template match='/'><o><xsl:for-each select='//x'><xsl:copy-of select='position()'/>"
                         "<xsl:copy-of select='last()'/></xsl:for-each></o></xsl:template>", kDoc, 0, "<o>1222</o>", true},
    {"copy-of-no-select", "<xsl:template match='/'><xsl:copy-of/></xsl:template>", kDoc, 1, "VEZ-00308", false},
    {"avt-position", "<xsl:template match='/'><o><xsl:for-each select='//x'><i n='{position()}' l='{last()}'/>"
                     "</xsl:for-each></o></xsl:template>", kDoc, 0,
     "<o><i n=\"1\" l=\"2\"/><i n=\"2\" l=\"2\"/></o>", true},
    // Templates are compiled once and read again for every node: doubled
    // braces, a brace in a literal and plain text stay as they were; a
    // template with an error reports it where the first expression
    // before it was already evaluated, as it always did.
    {"avt-parts", "<xsl:template match='/'><o><xsl:for-each select='//x'>"
                  "<i a='{{x}}{1+1}}}b{{' b='{\"{\"}' c='plain' d='{.}{position()}'/></xsl:for-each></o></xsl:template>",
     kDoc, 0, "<o><i a=\"{x}2}b{\" b=\"{\" c=\"plain\" d=\"11\"/><i a=\"{x}2}b{\" b=\"{\" c=\"plain\" d=\"22\"/></o>",
     true},
    {"avt-syntax", "<xsl:template match='/'><o><xsl:for-each select='//x'><i a='{.}{1+}'/></xsl:for-each></o></xsl:template>",
     kDoc, 1, "VEZ-00409", false},
    {"avt-close-alone", "<xsl:template match='/'><o><xsl:for-each select='//x'><i a='{.}}'/></xsl:for-each></o></xsl:template>",
     kDoc, 1, "VEZ-00305", false},
    {"avt-open", "<xsl:template match='/'><o><xsl:for-each select='//x'><i a='{.}{1'/></xsl:for-each></o></xsl:template>",
     kDoc, 1, "VEZ-00306", false},
    // key() of several values merges their nodes in document order; a
    // number as predicate keeps that position only, counted backwards on
    // a reverse axis.
    {"key-values-and-positions",
     "<xsl:key name='k' match='a' use='@c'/><xsl:template match='/'><o><xsl:for-each select=\"key('k', r/v)\">"
     "[<xsl:value-of select='concat(position(),@n)'/>]</xsl:for-each>|<xsl:value-of select=\"concat(key('k','1')[2]/@n, "
     "count(key('k','1')[1.5]), count(key('k','1')[3]), count(key('k','1')[0]), count(key('k','3')[1]))\"/>|"
     "<xsl:value-of select='concat(r/a[3]/preceding-sibling::a[1]/@n, (r/a[3]/preceding-sibling::a)[1]/@n, "
     "r/a[1]/following-sibling::a[2]/@n, count(r/a[-1]))'/></o></xsl:template>",
     "<r><a c='1' n='p'/><a c='2' n='q'/><a c='1' n='s'/><v>2</v><v>1</v><v>2</v></r>", 0,
     "<o>[1p][2q][3s]|s0000|qps0</o>", true},
    // xsl:number counts the siblings of the current node's expanded name
    // (prefixes aside) and kind.
    {"number-single-names", "<xsl:template match='/'><o><xsl:for-each select='r/*'><xsl:number/>,</xsl:for-each></o>"
                            "</xsl:template>",
     "<r xmlns:p='urn:p' xmlns:q='urn:p'><x/><p:x/>t<x/><q:x/><y/><x/></r>", 0, "<o>1,1,2,2,1,3,</o>", true},
    // Numbers stay right whatever order the nodes are numbered in: forward,
    // backward, and ancestors and their children in one list each.
    {"number-single-orders",
     "<xsl:template match='/'><o><xsl:for-each select='r/*'><xsl:number/>,</xsl:for-each>|<xsl:for-each select='r/*'>"
     "<xsl:sort select='position()' data-type='number' order='descending'/><xsl:number/>,</xsl:for-each>|"
     "<xsl:for-each select='r/x/b'><xsl:number level='multiple' count='x|b'/>,</xsl:for-each></o></xsl:template>",
     "<r><x/><y/><x><b/></x>t<x/><y/><x><b/><b/></x></r>", 0, "<o>1,1,2,3,2,4,|4,2,3,2,1,1,|2.1,4.1,4.2,</o>", true},
    {"copy-of-namespaces", "<xsl:template match='/'><o><xsl:copy-of select='//*[local-name()=\"x\"]'/></o></xsl:template>",
     kNsDoc, 0, "<o><p:x a=\"1\" xmlns:p=\"urn:p\" p:b=\"2\" xmlns=\"urn:d\">t<y/></p:x></o>", true},
    {"copy-of-namespace-undeclared", "<xsl:template match='/'><o xmlns='urn:o'><xsl:copy-of select='//x'/></o></xsl:template>",
     "<r><x>t</x></r>", 0, "<o xmlns=\"urn:o\"><x xmlns=\"\">t</x></o>", true},
    // A default namespace declared on a prefixed element is its unprefixed
    // children's, and goes with it; so does an undeclaration.
    {"copy-of-default-namespace-of-a-prefixed-element", "<xsl:template match='/'><xsl:copy-of select='*'/></xsl:template>",
     "<r xmlns:p='urn:p'><p:x xmlns='urn:b'><y/></p:x></r>", 0,
     "<r xmlns:p=\"urn:p\"><p:x xmlns=\"urn:b\"><y/></p:x></r>", true},
    {"copy-of-undeclared-default-of-a-prefixed-element", "<xsl:template match='/'><xsl:copy-of select='*'/></xsl:template>",
     "<r xmlns='urn:a'><p:x xmlns:p='urn:p' xmlns=''><y/></p:x></r>", 0,
     "<r xmlns=\"urn:a\"><p:x xmlns:p=\"urn:p\" xmlns=\"\"><y/></p:x></r>", true},
    // An element in no namespace below a copied prefixed element stays in
    // none where the result declares a default namespace around the copy.
    {"copy-of-no-namespace-below-a-prefixed-element",
     "<xsl:template match='/'><o xmlns='urn:o'><xsl:copy-of select='//*[local-name()=\"x\"]'/></o></xsl:template>",
     "<r xmlns:p='urn:p'><p:x><y><z xmlns='urn:z'><w/></z></y></p:x></r>", 0,
     "<o xmlns=\"urn:o\"><p:x xmlns:p=\"urn:p\"><y xmlns=\"\"><z xmlns=\"urn:z\"><w/></z></y></p:x></o>", true},
    // Extension elements, which this processor implements none of, run
    // their xsl:fallback children; one without any is an error.
    {"extension-element-fallback",
     "<xsl:template match='/'><o xmlns:x='urn:x' xsl:extension-element-prefixes='x'><x:thing><xsl:fallback><fb/>"
     "</xsl:fallback><k/></x:thing><x:two><xsl:fallback>1</xsl:fallback><xsl:fallback>2</xsl:fallback></x:two></o>"
     "</xsl:template>",
     kDoc, 0, "<o xmlns:x=\"urn:x\"><fb/>12</o>", false},
    {"extension-element-without-fallback",
     "<xsl:template match='/'><o xmlns:x='urn:x' xsl:extension-element-prefixes='x'><x:thing/></o></xsl:template>",
     kDoc, 1, "VEZ-00302", false},
    {"extension-prefix-elsewhere-is-literal",
     "<xsl:template match='/'><o xmlns:x='urn:x'><p xsl:extension-element-prefixes='x'/><x:thing/></o></xsl:template>",
     kDoc, 0, "<o xmlns:x=\"urn:x\"><p/><x:thing/></o>", false},
    {"copy-of-namespace-nodes", "<xsl:template match='/'><o><xsl:copy-of select='//*[local-name()=\"y\"]/namespace::*'/>"
                                "</o></xsl:template>", kNsDoc, 0, "<o xmlns:p=\"urn:p\"/>", true},
    {"copy-namespace-node", "<xsl:template match='/'><o><xsl:for-each select='/*/namespace::p'><xsl:copy/>"
                            "<xsl:value-of select='name()'/>=<xsl:value-of select='.'/></xsl:for-each></o></xsl:template>",
     kNsDoc, 0, "<o xmlns:p=\"urn:p\">p=urn:p</o>", true},
    {"copy-namespaces", "<xsl:template match='/'><o><xsl:for-each select='//*[local-name()=\"z\"]'><xsl:copy/></xsl:for-each></o></xsl:template>",
     kNsDoc, 0, "<o><z xmlns=\"urn:d\" xmlns:p=\"urn:p\"/></o>", false},   // XSLT 1.0, 7.5 copies the namespace nodes; xsltproc leaves out those the copy does not use
    {"text-comment-pi", "<xsl:template match='/'><o><xsl:text> t </xsl:text><xsl:comment/><xsl:comment>a-b</xsl:comment>"
                        "<xsl:processing-instruction name='pi'/></o></xsl:template>", kDoc, 0,
     "<o> t <!----><!--a-b--><?pi?></o>", false},   // xsltproc makes no node of an empty comment
    {"param-after-value-of", "<xsl:template match='/'><xsl:value-of select='1'/><xsl:param name='p'/></xsl:template>",
     kDoc, 1, "VEZ-00302", false},
    {"param-after-variable", "<xsl:template match='/'><xsl:variable name='v'/><xsl:param name='p'/></xsl:template>", kDoc,
     1, "VEZ-00302", false},
    {"param-in-for-each", "<xsl:template match='/'><xsl:for-each select='*'><xsl:param name='p'/></xsl:for-each>"
                          "</xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"element-in-text", "<xsl:template match='/'><xsl:text><b/></xsl:text></xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"apply-imports-in-for-each", "<xsl:template match='/'><xsl:for-each select='*'><xsl:apply-imports/></xsl:for-each>"
                                  "</xsl:template>", kDoc, 1, "VEZ-00323", false},
    {"for-each-no-select", "<xsl:template match='/'><xsl:for-each select=''/></xsl:template>", kDoc, 1, "VEZ-00308",
     false},
    {"select-not-nodes", "<xsl:template match='/'><xsl:apply-templates select='1'/></xsl:template>", kDoc, 1, "VEZ-00301",
     false},
    {"comment-dashes", "<xsl:template match='/'><o><xsl:comment>a--b</xsl:comment></o></xsl:template>", kDoc, 1,
     "VEZ-00313", false},
    {"comment-end-dash", "<xsl:template match='/'><o><xsl:comment>a-</xsl:comment></o></xsl:template>", kDoc, 1,
     "VEZ-00313", false},
    {"pi-xml", "<xsl:template match='/'><o><xsl:processing-instruction name='XmL'/></o></xsl:template>", kDoc, 1,
     "VEZ-00303", false},
    {"pi-not-ncname", "<xsl:template match='/'><o><xsl:processing-instruction name='a:b'/></o></xsl:template>", kDoc, 1,
     "VEZ-00303", false},
    {"pi-end", "<xsl:template match='/'><o><xsl:processing-instruction name='a'>?&gt;</xsl:processing-instruction></o>"
               "</xsl:template>", kDoc, 1, "VEZ-00312", false},
    // A template's match cannot depend on a variable; a binding of a
    // template cannot shadow another of that template (XSLT 1.0, 5.2 and
    // 11.5).  A top-level binding may be shadowed, and one whose scope has
    // ended is no longer there.
    {"match-variable", "<xsl:variable name='v' select='1'/><xsl:template match='x[. = $v]'>X</xsl:template>"
                       "<xsl:template match='/'><o><xsl:apply-templates select='//x'/></o></xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"match-variable-in-key-argument", "<xsl:key name='k' match='x' use='.'/><xsl:variable name='v' select='1'/>"
                                       "<xsl:template match='key(\"k\", $v)'>X</xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"local-shadows-local", "<xsl:template match='/'><xsl:variable name='w' select='1'/><o>"
                            "<xsl:if test='1'><xsl:variable name='w' select='2'/><xsl:value-of select='$w'/></xsl:if>"
                            "</o></xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"local-shadows-param", "<xsl:template match='/'><xsl:param name='p'/><xsl:variable name='p' select='2'/><o/>"
                            "</xsl:template>",
     kDoc, 1, "VEZ-00303", false},
    {"local-shadows-top-level", "<xsl:variable name='w' select='1'/><xsl:template match='/'>"
                                "<xsl:variable name='w' select='2'/><o><xsl:value-of select='$w'/></o></xsl:template>",
     kDoc, 0, "<o>2</o>", true},
    {"local-after-its-scope", "<xsl:template match='/'><o><xsl:if test='1'><xsl:variable name='w' select='1'/>"
                              "<xsl:value-of select='$w'/></xsl:if><xsl:variable name='w' select='2'/>"
                              "<xsl:value-of select='$w'/></o></xsl:template>",
     kDoc, 0, "<o>12</o>", true},
    {"with-param-named-as-a-local", "<xsl:template match='/'><xsl:variable name='n' select='3'/><o>"
                                    "<xsl:call-template name='t'><xsl:with-param name='n' select='$n + 1'/>"
                                    "</xsl:call-template></o></xsl:template>"
                                    "<xsl:template name='t'><xsl:param name='n'/><xsl:value-of select='$n'/></xsl:template>",
     kDoc, 0, "<o>4</o>", true},
    {"endless-recursion", "<xsl:template match='/'><xsl:apply-templates select='.'/></xsl:template>", kDoc, 1,
     "VEZ-00329", false},
    {"message", "<xsl:template match='/'><xsl:message>hi</xsl:message><o/></xsl:template>", kDoc, 0,
     "Message: hi\n<o/>", false},
    {"message-terminate", "<xsl:template match='/'><xsl:message terminate='yes'>hi</xsl:message><o/></xsl:template>",
     kDoc, 1, "VEZ-00330", false},
    {"xslt-namespace-whole", "<xsl:template match='/'><o xmlns:z='http://www.w3.org/1999/XSL/Transformer'>"
                             "<z:if/></o></xsl:template>", kDoc, 0,
     "<o xmlns:z=\"http://www.w3.org/1999/XSL/Transformer\"><z:if/></o>", true},
};

// Brings two serializations of the same document to one text, so the processors may differ in the
// XML declaration, attribute order, quoting and the short form of empty elements without failing a
// row. White space in the content, comments and processing instructions still count, and so do
// namespace prefixes, which is why rows with generated prefixes are not compared this way.
std::string Canonical(const TempDir &dir, const std::string &xml)
{
    // The same name is used for each call, so a second call overwrites the first text. This works
    // because the canonical text has already been read back into the returned string. The name
    // must stay different from s.xsl and d.xml, which the caller keeps in the same directory.
    std::string f = dir.File("c14n.xml");
    WriteFile(f, xml);
    ProcResult p = RunProcess({"/usr/bin/xmllint", "--c14n", f}, {});
    // On failure the input comes back with a marker in front instead of an empty string. If one
    // processor wrote something xmllint cannot parse, the two sides differ and the report shows
    // that text.
    return p.status == 0 ? p.out : "(not well-formed) " + xml;
}

// For each row the two files are written once, run through vekxslt in each encoding and then, for
// peer rows, through both processors again. The expected bytes are the same whatever the encoding:
// the row sort-text wants the two UTF-8 bytes of the accented e in each of the runs, so the data
// encoding must not leak into the output.
TEST(Transform, ToolTableInEveryEncoding)
{
    // One directory serves the whole table. The files of a row are overwritten by the next one, so
    // what is on disk after a failure belongs to the last row that ran, not to the one that
    // failed.
    TempDir dir;
    for (const Case &c : kCases) {
        std::string sheet = c.sheet.empty() ? Sheet("") : Sheet(c.sheet);
        // Both files are written before the encoding loop and not touched inside it, so the
        // encoding runs, the default run and xsltproc read the same bytes.
        WriteFile(dir.File("s.xsl"), sheet);
        WriteFile(dir.File("d.xml"), c.source);
        for (const char *enc : kXpEncodings) {
            // MARLPOST_BIN_DIR and MARLPOST_HOME are joined to their neighbours by literal
            // concatenation, so the build has to define both as quoted strings. vekxslt gets
            // TAVRIN_HOME in the environment list, while xmllint and xsltproc are started with an
            // empty list.
            ProcResult p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, dir.File("s.xsl"), dir.File("d.xml")},
                                      {"TAVRIN_HOME=" MARLPOST_HOME});
            // EXPECT rather than ASSERT, so one bad row or encoding does not hide the rest of the
            // table. Both streams go into the message, because a wrong status often means the
            // useful text is on the stream the row did not ask for.
            EXPECT_EQ(p.status, c.status) << c.name << " " << enc << "\n" << p.out << p.err;
            // Both arms are strings inside p, so this binds to one of them without a copy. It is
            // valid until p goes out of scope at the end of this encoding's turn.
            const std::string &got = c.status ? p.err : p.out;
            // Compares the first c.out.size() characters of the stream with the expected text. A
            // stream shorter than that counts as different, so output that stops early fails,
            // while text after the expected part passes.
            EXPECT_EQ(got.compare(0, c.out.size(), c.out), 0) << c.name << " " << enc << "\n" << p.out << p.err;
        }
        if (!c.peer) continue;
        // Run again without -e, so the comparison with the peer uses the tool's default data
        // encoding. One run is enough here, since the loop above has already held each encoding to
        // the same expected text.
        ProcResult mine = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", dir.File("s.xsl"), dir.File("d.xml")},
                                     {"TAVRIN_HOME=" MARLPOST_HOME});
        ProcResult peer = RunProcess({"/usr/bin/xsltproc", dir.File("s.xsl"), dir.File("d.xml")}, {});
        // Without a result from xsltproc there is nothing to compare, so this one is an ASSERT. It
        // leaves the whole test function, not just the row: if xsltproc is not installed or
        // refuses a row marked peer, the rows after it are not run.
        ASSERT_EQ(peer.status, 0) << c.name << peer.err;
        // Each side is canonicalized in turn through the same scratch file. This is stricter than
        // the prefix check above, because the whole document has to agree.
        EXPECT_EQ(Canonical(dir, mine.out), Canonical(dir, peer.out)) << c.name;
    }
}

// Sets the two ways of passing a parameter against each other: after -s the value arrives as plain
// text, after -p it is evaluated as an expression. Both runs use the same stylesheet, which just
// writes $g.
TEST(Transform, StringParameterIsOnlyItself)
{
    TempDir dir;
    // The parameter g has no select, so its default is the empty string. A value that failed to
    // reach the stylesheet would show as an empty element o rather than as the expected text.
    WriteFile(dir.File("s.xsl"), Sheet("<xsl:param name='g'/><xsl:template match='/'><o><xsl:value-of select='$g'/>"
                                       "</o></xsl:template>"));
    WriteFile(dir.File("d.xml"), "<r/>");
    // Holds both kinds of quote, so no single XPath 1.0 literal can spell it, and "$(/" is not a
    // valid expression. If the value were pasted into an expression or evaluated anywhere on the
    // way, the run would fail or the text would change.
    const std::string text = "a'b\"c$(/d";
    for (const char *enc : kXpEncodings) {
        // The stylesheet declares no parameter h. Passing one along with g checks that a name the
        // stylesheet does not know is passed over, since the status still has to be 0.
        ProcResult p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, "-s", "g", text, "-p", "h", "1",
                                   dir.File("s.xsl"), dir.File("d.xml")}, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.status, 0) << p.err;
        // Full equality, unlike the table: nothing may come before or after the element, not even
        // a line end. Quotes and apostrophes need no escaping in element content, so the text
        // comes out exactly as it went in.
        EXPECT_EQ(p.out, "<o>a'b\"c$(/d</o>") << enc;
        // The counterpart with -p: "2+3" has to give 5. Had it been taken as text, the output
        // would repeat the three characters.
        p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, "-p", "g", "2+3", dir.File("s.xsl"), dir.File("d.xml")},
                       {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.out, "<o>5</o>") << enc;
    }
}

// Test fixture for the calls made in-process. The parameter is the name of a data encoding, which
// each test hands to XsDoc, so the tests below run once for each entry of kXpEncodings. It has no
// members because each test builds its own contexts.
class Calls : public ::testing::TestWithParam<const char *> {};
// No name generator is given, so googletest numbers the instances by their place in the array: a
// failure in Encodings/Calls.InterfaceRows/1 belongs to the second encoding.
INSTANTIATE_TEST_SUITE_P(Encodings, Calls, ::testing::ValuesIn(kXpEncodings));

// Serializes the children of a result fragment, one after another, and joins the pieces. The
// fragment node itself is not printed. A null fragment gives an empty string, so a caller
// comparing with expected text gets an ordinary mismatch instead of a crash.
std::string Print(VezNode *frag)
{
    std::string out;
    for (VezNode *c = frag ? VezGetFirstChild(frag) : nullptr; c; c = VezGetNextSibling(c)) {
        // Static because the print state keeps a pointer to it rather than a copy of its own in
        // this function. The array is in 16-bit units, while the text itself is written to a byte
        // buffer.
        static const uint16_t kNoEol[1] = {0};
        // Each child starts again with the whole buffer and a fresh state, so the size bounds one
        // child, not the entire result. The results printed in these tests are a few bytes long.
        uint8_t buf[4096];
        VezPrintState st;
        // Clears the fields that are not set below, since a local structure starts with
        // indeterminate values and the printer receives the whole of it.
        memset(&st, 0, sizeof st);
        st.cursor = buf;
        // The printer is told of two bytes less than the buffer has, 4094 of 4096, so the space it
        // may fill ends before the array does. Keep this tied to sizeof buf if the size changes.
        st.space = sizeof buf - 2;
        st.eol = kNoEol;
        // The output encoding is fixed to UTF8 here, whatever encoding the test instance runs in.
        // That is what lets the tests compare with the same plain literals in each instance.
        uint64_t n = VezPrintEnc(&st, c, 0, 0, "UTF8", nullptr, 0);
        // Appends by the returned length, so the buffer is not read as a terminated string and a
        // zero byte is not needed at its end.
        out.append(reinterpret_cast<char *>(buf), n);
    }
    return out;
}

// Takes one compiled stylesheet context through a sequence of calls, and the order matters: each
// step starts from the settings the last one left. The steps with an expected error come between
// successful runs, which shows that a refused call or a failed run does not spoil the context. The
// numbers are the return codes expected from the calls.
TEST_P(Calls, InterfaceRows)
{
    XsDoc d(GetParam());
    // The result joins two values that can be changed separately: p, which the caller may replace,
    // and n, the number of x elements in the source. With the default p=1 and one x it is "11",
    // which is a concatenation and not a sum. ASSERT, because the contexts used from here on are
    // of no use if compiling failed.
    ASSERT_EQ(d.Compile(Sheet("<xsl:param name='p' select='1'/><xsl:variable name='n' select='count(//x)'/>"
                              "<xsl:template match='/'><o><xsl:value-of select='concat($p,$n)'/></o></xsl:template>"),
                        "<r><x/></r>"), 0u) << d.col.all;
    VezXslCtx *x = d.xsl;
    // Has to come before VezXSLSetOutputDOMCtx: it checks that a run with no output set is refused
    // with 321. Once the output context is set, the same call succeeds further down.
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 321u);
    VezCtx *res = VezCreateCtx(d.x, 0);
    ASSERT_EQ(VezXSLSetOutputDOMCtx(x, res), 0u);
    EXPECT_EQ(VezXSLSetOutputEncoding(x, "nosuch"), 201u);
    // The node handed over is the document element, and the call is expected to refuse it with
    // 319. The plain run on the next line then succeeds, so neither this refusal nor the unknown
    // encoding before it has changed the context.
    EXPECT_EQ(VezXSLProcessXMLDocFrag(x, d.src, VezGetDocumentElement(d.src), 0), 319u);
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>11</o>");
    // Caller values: set, read, replaced, reset to the stylesheet's own.
    EXPECT_EQ(VezXSLSetTextVar(x, d.S("p"), d.S("'v'")), 0u);
    // The value is read back as the expression that was set, quotes included, and not as its
    // result. The next run evaluates it: 'v' gives the string v, so the output becomes "v1", with
    // the count of x unchanged.
    EXPECT_EQ(d.U(VezXSLGetTextVar(x, d.S("p"))), "'v'");
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u);
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>v1</o>");
    EXPECT_EQ(VezXSLResetTextVar(x, d.S("p")), 0u);
    // After the reset the call gives null, not the default "1" from the stylesheet: it reports
    // values set by the caller.
    EXPECT_EQ(VezXSLGetTextVar(x, d.S("p")), nullptr);
    // A name the stylesheet does not declare is an error here, 314. On the command line an
    // undeclared parameter given with -p does not make the run fail.
    EXPECT_EQ(VezXSLResetTextVar(x, d.S("nosuch")), 314u);
    // A run that fails midway leaves a context that runs again cleanly,
    // and a second source gives its own result.
    EXPECT_EQ(VezXSLSetTextVar(x, d.S("p"), d.S("$undeclared")), 0u);
    // Setting the value succeeded, so the undeclared variable comes to light when the run
    // evaluates it. The check asks for some error and does not fix which one.
    EXPECT_NE(VezXSLProcessXML(x, d.src, 0), 0u);
    // Takes the failing expression away again. Without this the next run would evaluate
    // $undeclared once more and fail, whatever source it was given.
    EXPECT_EQ(VezXSLResetAllVars(x), 0u);
    VezCtx *other = d.Parse("<r><x/><x/></r>");
    // The second source has two x elements, so n has to be counted afresh: p is back at 1 and the
    // result is "12". Going back to the first source afterwards gives "11" again, so a global
    // variable is not kept from one run to the next.
    EXPECT_EQ(VezXSLProcessXML(x, other, 0), 0u) << d.col.all;
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>12</o>");
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u);
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>11</o>");
    // Extension namespaces: five at most; a URI or signatures that do
    // not fit the record are refused.
    std::string longUri(120, 'u');
    // A URI of 120 characters is refused with 314. The five calls that follow still succeed, so
    // the refused one has not used up one of the five places.
    EXPECT_EQ(VezXSLSetNSFunction(x, longUri.c_str(), nullptr, 0, nullptr), 314u);
    const char *sig[] = {"string f(string, number?)"};
    // The same URI is registered five times and each call is accepted, so repeats take a place of
    // their own instead of replacing the earlier entry. The sixth call, the same in each argument,
    // is refused with 314, which means that the limit counts calls rather than different URIs.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(VezXSLSetNSFunction(x, "urn:e", nullptr, 1, sig), 0u) << i;
    EXPECT_EQ(VezXSLSetNSFunction(x, "urn:e", nullptr, 1, sig), 314u);
    // The second source and the output context are ended here, when the runs through x are over.
    // The one-shot calls below use the source and the stylesheet held by d, and an output context
    // of their own.
    VezTerminate(other);
    VezTerminate(res);
    // One-shot calls.
    VezNode *frag = nullptr;
    // A null output context is refused with 1. The same call with a context succeeds below, so the
    // refusal leaves the source and the stylesheet fit for use.
    EXPECT_EQ(VezProcessXSL(d.src, d.ss, nullptr, &frag), 1u);
    VezCtx *res2 = VezCreateCtx(d.x, 0);
    // This call takes the stylesheet itself rather than x, and no parameter values are passed, so
    // p has its default and the result is "11" again.
    EXPECT_EQ(VezProcessXSL(d.src, d.ss, res2, &frag), 0u) << d.col.all;
    EXPECT_EQ(Print(frag), "<o>11</o>");
    // Comes after the fragment has been printed, because the fragment was built in this context
    // and must not be read once the context has ended.
    VezTerminate(res2);
}

// Works below the public calls, directly on the helpers that build the result tree. It checks two
// rules: text added next to text joins the existing node, and a text node refuses a child.
TEST_P(Calls, ResultTextMergesAndTextTakesNoChild)
{
    XsDoc d(GetParam());
    // An empty stylesheet is enough, since no transformation is run. It is compiled to get a valid
    // d.xsl, which the helpers take as their first argument.
    ASSERT_EQ(d.Compile(Sheet("")), 0u);
    VezCtx *res = VezCreateCtx(d.x, 0);
    VezCreateDocument(res);
    // The calls go through d.Run so that the error raised inside comes back as a return code. The
    // lambda captures by reference because it uses res and d from this function, and it is
    // finished before the code is checked.
    uint32_t rc = d.Run([&] {
        // Set directly on the context, without VezXSLSetOutputDOMCtx. The helpers receive no
        // output context as an argument, so it has to be in place before the first node is made.
        d.xsl->resctx = res;
        // The element is made with null for the other node arguments and serves as the parent for
        // the text added next.
        VezNode *e = VxpsutMakeXMLNode(d.xsl, d.S("e"), nullptr, VEZ_ELEMENT, nullptr, nullptr, nullptr);
        VxpsutAddText(d.xsl, e, d.S("a"), 0);
        VxpsutAddText(d.xsl, e, d.S("b"), 0);
        // First and last child being the same node shows that the second call extended the text of
        // the first, and the value "ab" shows that it was added at the end. XPath relies on this
        // rule: adjacent text has to be one node, or text() would count two.
        EXPECT_EQ(VezGetFirstChild(e), VezGetLastChild(e));
        EXPECT_EQ(d.U(VezGetNodeValue(VezGetFirstChild(e))), "ab");
        VezNode *t = VezGetFirstChild(e);
        VezNode *c = VxpsutMakeXMLNode(d.xsl, d.S("c"), nullptr, VEZ_ELEMENT, nullptr, nullptr, nullptr);
        // The parent t is the text node, so this call has to fail. It stands last because the
        // checks on the merged text must have run before the error ends the work, and it is the
        // source of the 314 expected below.
        VxpsutAppendChild(d.xsl, nullptr, nullptr, t, c);
    });
    EXPECT_EQ(rc, 314u);
    // Cleared before res is ended, because d lives until the end of the test and its context would
    // otherwise still point to an output context that no longer exists.
    d.xsl->resctx = nullptr;
    VezTerminate(res);
}

}  // namespace
