// Verdicts on a table of schema and instance pairs, judged against real
// processors run as black boxes: vekxsd (as a tree and with -E as a stream
// of events) and "xmllint --schema S --noout I" (and with --stream)
// must agree with the verdict of each row.  Where libxml2 departs from XML
// Schema 1.0 the row says so, and Xerces-C ("DOMCount -v=always -n -s -f",
// the schema named by the instance's hint) decides instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "test_tmp.h"

namespace {

// The path is joined by the compiler from adjacent string literals, so MARLPOST_BIN_DIR must
// expand to a quoted literal and not to a variable.
const std::string kTool = MARLPOST_BIN_DIR "/vekxsd";

// Returns void because ASSERT_NE can only be used in a function that returns nothing. A failed
// open is reported with the path and ends Write alone; control goes back to the caller, which
// carries on.
void Write(const std::string &path, const std::string &text)
{
    // Opening with "wb" cuts the file to nothing first. CheckRows writes every row to the same two
    // paths, and without the cut a short document would keep the tail of a longer one before it.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // The length comes from the string itself, so no terminating zero byte reaches the file, where
    // an XML parser would refuse it.
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Tells whether the shell can find a program by that name. The name is pasted into the command
// unquoted, so pass a plain word such as "xmllint", without blanks or shell characters.
bool Have(const char *program)
{
    // "command -v" is built into the shell and is no program of its own, hence the call through
    // /bin/sh. It exits with 0 only when the name resolves.
    return RunProcess({"/bin/sh", "-c", std::string("command -v ") + program}, {}).status == 0;
}

// The start tag is left open, without its ">", so that S can still add attributes to it. The
// prefix xs is bound here, and every fragment below relies on it. XML attributes use single quotes
// throughout, which spares escapes in the C++ literals.
const char kHead[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'";
// Wraps top-level declarations into a whole schema document. attrs follows directly after a
// closing quote, so it must begin with a blank, as kTns and " blockDefault='extension'" do.
// Without attrs the schema has no target namespace, and unprefixed references such as type='B' or
// ref='h' find their declarations.
std::string S(const std::string &body, const char *attrs = "") { return kHead + std::string(attrs) + ">" + body + "</xs:schema>"; }
// Puts the declarations into urn:t and binds t to it, so references inside such a schema are
// written t:F or t:Q. The qualified form default extends this to local elements: with it, a child
// written <a/> in no namespace does not match the local declaration of a, which the row "qualified
// local" checks.
const char kTns[] = " targetNamespace='urn:t' xmlns:t='urn:t' elementFormDefault='qualified'";
// Declares the root R with kids as the particles of its sequence. attrs goes on the sequence
// itself, not on R, and needs a leading blank. R is closed at the end, so whatever a caller
// appends with + becomes a sibling, a further global declaration such as the head H of a
// substitution group.
std::string Seq(const std::string &kids, const char *attrs = "")
{
    return "<xs:element name='R'><xs:complexType><xs:sequence" + std::string(attrs) + ">" + kids +
           "</xs:sequence></xs:complexType></xs:element>";
}
// Declares the root V with an anonymous restriction of base. base is either a built-in name with
// its prefix, like xs:decimal, or an unprefixed type such as L or U that the caller declares next
// to it, which works only in a schema without a target namespace.
std::string Simple(const std::string &base, const std::string &facets)
{
    return "<xs:element name='V'><xs:simpleType><xs:restriction base='" + base + "'>" + facets +
           "</xs:restriction></xs:simpleType></xs:element>";
}
// Declares R with any number of i, and places the constraints after R's type, where XML Schema
// requires them. They are therefore scoped to R and the selector "i" starts there. Both attributes
// are optional, so a row can leave a field out, and both are ints, so '1' and '01' are the same
// key value. In the row "keyref" the second i has no r and so refers to nothing, while r='2' finds
// the id of that i.
std::string Keyed(const std::string &constraints)
{
    return "<xs:element name='R'><xs:complexType><xs:sequence>"
           "<xs:element name='i' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
           "<xs:attribute name='id' type='xs:int'/><xs:attribute name='r' type='xs:int'/></xs:complexType></xs:element>"
           "</xs:sequence></xs:complexType>" + constraints + "</xs:element>";
}

// Restricts a union by one enumerated value. The order of members matters, since a text takes its
// value from the first member type that accepts it. With "xs:integer xs:string" the enumerated 1
// is an integer and the text 01 equals it; with "xs:string xs:integer" both are strings, and 01
// differs from 1.
std::string UnionEnum(const std::string &members, const std::string &value)
{
    return "<xs:simpleType name='U'><xs:union memberTypes='" + members + "'/></xs:simpleType>" +
           Simple("U", "<xs:enumeration value='" + value + "'/>");
}
// Makes the attribute l, a list of integers, the field of a unique constraint on R. The lists '01
// +2' and '1 2' are equal item by item, so they collide; '1 2' and '1 2 0' differ in length and do
// not.
std::string ListKeyed()
{
    return "<xs:simpleType name='L'><xs:list itemType='xs:integer'/></xs:simpleType>"
           "<xs:element name='R'><xs:complexType><xs:sequence>"
           "<xs:element name='i' maxOccurs='unbounded'><xs:complexType><xs:attribute name='l' type='L'/>"
           "</xs:complexType></xs:element></xs:sequence></xs:complexType>"
           "<xs:unique name='U'><xs:selector xpath='i'/><xs:field xpath='@l'/></xs:unique></xs:element>";
}

// Filled by position in the tables, so a new member must go at the end and have a default, or
// every row changes meaning. The two flags stand side by side: "true, false" is a valid document
// on which libxml2 is right.
struct Row {
    const char *what;
    // Owned strings, because the rows build them from temporaries that are gone once the table is
    // initialised.
    std::string schema, doc;
    // One verdict covers the schema and the document together. A schema that is refused as such
    // also counts as false, as in the row "key field nillable", whose document would otherwise be
    // in order.
    bool valid;
    // When set, xmllint is not asked at all. The document must then carry
    // xsi:noNamespaceSchemaLocation='s.xsd', because DOMCount is not given the schema on its
    // command line.
    bool libxml2Departs;   // Xerces decides
    // Matched as a substring, so a code alone or even the prefix "DEZ-00" will do. Null means that
    // only the verdict counts.
    const char *message = nullptr;   // what vekxsd reports on both roads, when it matters
};

// Each row through vekxsd as a tree, as events and in two other data
// encodings, and through xmllint (tree and stream) or, where libxml2
// departs from the Recommendation, Xerces.
void CheckRows(const Row *rows, size_t n)
{
    // Gives d, the template that mkdtemp rewrites in place: the six X at its end become the unique
    // part of the directory name. It therefore has to be a writable array, and rmdir needs the
    // rewritten name at the end.
    TEST_TMP_TEMPLATE(d, "vekxsdCXXXXXX");
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    // Looked up once for the whole table rather than per row. Without DOMCount the test still
    // runs, and a row on which libxml2 departs is then held against vekxsd alone.
    const bool xerces = Have("DOMCount");
    for (size_t k = 0; k < n; ++k) {
        const Row &r = rows[k];
        // Adds the row's name to every failure reported until the end of this turn of the loop,
        // including those inside Write. The expectations below need not name the row themselves.
        SCOPED_TRACE(r.what);
        // The name s.xsd is fixed by the documents that carry a schema hint. The hint is relative
        // and is resolved against the place of i.xml, so both files must lie in the same
        // directory.
        Write(dir + "/s.xsd", r.schema);
        Write(dir + "/i.xml", r.doc);
        ProcResult mine = RunProcess({kTool, "-s", dir + "/s.xsd", dir + "/i.xml"}, {"TAVRIN_HOME=" MARLPOST_HOME});
        // Both sides are reduced to a bool, so any status other than 0 counts as a refusal; the
        // row's message is what pins down the reason. EXPECT and not ASSERT, so that one
        // disagreement hides neither the other processors nor the rows after it.
        EXPECT_EQ(mine.status == 0, r.valid) << mine.out << mine.err;
        // The same instance as a stream of events.
        ProcResult stream = RunProcess({kTool, "-E", "-s", dir + "/s.xsd", dir + "/i.xml"}, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(stream.status == 0, r.valid) << "events: " << stream.out << stream.err;
        if (r.message) {
            // Output and error text are searched together, so a row does not depend on which of
            // the two carries the message. The same text must turn up on the event road as well.
            EXPECT_NE((mine.out + mine.err).find(r.message), std::string::npos) << mine.out << mine.err;
            EXPECT_NE((stream.out + stream.err).find(r.message), std::string::npos) << stream.out << stream.err;
        }
        // And in a UTF-16 and a single-byte data encoding.
        for (const char *enc : {"UTF-16", "WE8ISO8859P1"}) {
            // The two files stay as they are; only the -e option changes. These runs take the tree
            // road and are held to the verdict, not to the message.
            ProcResult other = RunProcess({kTool, "-e", enc, "-s", dir + "/s.xsd", dir + "/i.xml"},
                                          {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(other.status == 0, r.valid) << enc << ": " << other.out << other.err;
        }
        if (!r.libxml2Departs) {
            // --noout keeps the parsed document out of the output. The verdict is the exit status,
            // which is 0 only if the schema compiled and the document validated.
            ProcResult lx = RunProcess({"/usr/bin/xmllint", "--schema", dir + "/s.xsd", "--noout", dir + "/i.xml"}, {});
            EXPECT_EQ(lx.status == 0, r.valid) << "xmllint: " << lx.out << lx.err;
            // With --stream libxml2 validates while reading instead of on a finished tree. The two
            // ways can differ, so each is held to the row on its own.
            ProcResult lxs = RunProcess({"/usr/bin/xmllint", "--schema", dir + "/s.xsd", "--stream", "--noout",
                                         dir + "/i.xml"}, {});
            EXPECT_EQ(lxs.status == 0, r.valid) << "xmllint --stream: " << lxs.out << lxs.err;
        } else if (xerces) {
            // The options switch on namespaces, schema processing and full checking of the
            // schema's own constraints. The last is what lets Xerces object to a key over a
            // nillable element before any document value is looked at.
            ProcResult xc = RunProcess({"/usr/bin/DOMCount", "-v=always", "-n", "-s", "-f", dir + "/i.xml"}, {});
            // Here the verdict is read from the error text and not from the exit status: the
            // document counts as valid if the word "Error" does not occur in it.
            EXPECT_EQ(xc.err.find("Error") == std::string::npos, r.valid) << "Xerces: " << xc.out << xc.err;
        }
    }
    // rmdir removes only an empty directory, so both files have to go first.
    unlink((dir + "/s.xsd").c_str());
    unlink((dir + "/i.xml").c_str());
    rmdir(d);
}

}  // namespace

// Goes through content models, substitution groups, wildcards, xsi:type, nil, default and fixed
// values, facets and identity constraints. Many features come as a pair of rows that differ in one
// detail, one accepted and one refused, so that a processor that accepts or refuses everything
// cannot pass.
TEST(XsdConformance, VerdictsAgreeWithRealProcessors)
{
    // Skipping returns from the test at once, so the vekxsd runs are left out too.
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    // Starts with a blank because the rows append it directly to "<R".
    const char *xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    // One or two a, then at most one b. A third a in a row has no place, and neither has a b
    // without an a before it. Once the sequence itself may repeat, a b a is read as two rounds, (a
    // b) and (a).
    const std::string ab = "<xs:element name='a' type='xs:int' minOccurs='1' maxOccurs='2'/>"
                           "<xs:element name='b' type='xs:int' minOccurs='0'/>";
    // A global k of type int beside R gives the wildcards something to find. For <k>x</k> lax
    // finds the declaration and refuses x, while skip does not look and accepts. For the
    // undeclared z lax lets it pass and strict refuses.
    const std::string anyT = "<xs:element name='k' type='xs:int'/>";
    // h of type B, m in its group of type D: D extends M, which extends B
    // and blocks extension (between); E extends B (extended).
    const std::string between = "<xs:complexType name='B'/><xs:complexType name='M' block='extension'><xs:complexContent>"
                                "<xs:extension base='B'/></xs:complexContent></xs:complexType><xs:complexType name='D'>"
                                "<xs:complexContent><xs:extension base='M'/></xs:complexContent></xs:complexType>"
                                "<xs:element name='h' type='B'/><xs:element name='m' type='D' substitutionGroup='h'/>";
    // Nothing in these declarations blocks anything. The rows add blockDefault='extension' on the
    // schema element, which h takes over, and m, whose type extends B, may then no longer stand
    // for h.
    const std::string extended = "<xs:complexType name='B'/><xs:complexType name='E'><xs:complexContent>"
                                 "<xs:extension base='B'/></xs:complexContent></xs:complexType>"
                                 "<xs:element name='h' type='B'/><xs:element name='m' type='E' substitutionGroup='h'/>";
    // m names no type and so takes the string type of its head. The text 39 would suit that type,
    // so when m is refused in a plain sequence the reason is that it is abstract, not its content.
    const std::string abstractM = "<xs:element name='h' type='xs:string'/>"
                                  "<xs:element name='m' abstract='true' substitutionGroup='h'/>";
    const std::string refOrInt = "<xs:element name='R'><xs:complexType><xs:choice><xs:element ref='h'/>"
                                 "<xs:element name='m' type='xs:int'/></xs:choice></xs:complexType></xs:element>";
    // Needs kTns, since the enumerated t:png is resolved with the schema's own binding of t. The
    // values compared are pairs of namespace and local name: p:png with p bound to urn:t matches,
    // and so does a bare png under the default namespace urn:t. The text t:png fails once the
    // document binds t to urn:o, although it is spelled like the enumerated one.
    const std::string names = "<xs:notation name='png' public='image/png'/>"
                              "<xs:simpleType name='F'><xs:restriction base='xs:NOTATION'>"
                              "<xs:enumeration value='t:png'/></xs:restriction></xs:simpleType>"
                              "<xs:simpleType name='Q'><xs:restriction base='xs:QName'>"
                              "<xs:enumeration value='t:png'/></xs:restriction></xs:simpleType>"
                              "<xs:element name='R'><xs:complexType><xs:attribute name='fmt' type='t:F'/>"
                              "<xs:attribute name='q' type='t:Q'/></xs:complexType></xs:element>";
    // The child c has to be optional: a fixed value on mixed content is allowed only if the
    // content may be without elements. The text is joined across comments and CDATA borders, so
    // "a" and "b" give ab, but blanks are not collapsed and " ab " is another value.
    const std::string mixedFixed = "<xs:element name='R' fixed='ab'><xs:complexType mixed='true'><xs:sequence>"
                                   "<xs:element name='c' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>";
    // Some of the values sit right at a limit. 12.5 has three digits, one of them a fraction; 1234
    // has four where three are allowed. -129 is one below the least byte, and 2023 has no 29
    // February. 0A0B is four hex digits but two octets, which is what length counts. A pattern
    // must cover the whole value, so a|ab refuses abc, and a token drops outer blanks before " on
    // " is compared.
    const Row rows[] = {
        {"occurrence range", S(Seq(ab)), "<R><a>1</a><a>2</a><b>3</b></R>", true, false},
        {"occurrence above max", S(Seq(ab)), "<R><a>1</a><a>2</a><a>3</a></R>", false, false},
        {"occurrence below min", S(Seq(ab)), "<R><b>3</b></R>", false, false},
        {"repeated sequence", S(Seq(ab, " maxOccurs='3'")), "<R><a>1</a><b>1</b><a>2</a></R>", true, false},
        {"choice", S("<xs:element name='R'><xs:complexType><xs:choice maxOccurs='2'><xs:element name='a'/>"
                     "<xs:element name='b'/></xs:choice></xs:complexType></xs:element>"),
         "<R><b/><a/></R>", true, false},
        {"choice too many", S("<xs:element name='R'><xs:complexType><xs:choice maxOccurs='2'><xs:element name='a'/>"
                              "<xs:element name='b'/></xs:choice></xs:complexType></xs:element>"),
         "<R><b/><a/><a/></R>", false, false},
        {"all any order", S("<xs:element name='R'><xs:complexType><xs:all><xs:element name='a'/><xs:element name='b'/>"
                            "</xs:all></xs:complexType></xs:element>"),
         "<R><b/><a/></R>", true, false},
        {"all missing", S("<xs:element name='R'><xs:complexType><xs:all><xs:element name='a'/><xs:element name='b'/>"
                          "</xs:all></xs:complexType></xs:element>"),
         "<R><b/></R>", false, false},
        {"substitution group", S(Seq("<xs:element ref='H'/>") + "<xs:element name='H' type='xs:string'/>"
                                 "<xs:element name='M' substitutionGroup='H'/>"),
         "<R><M>x</M></R>", true, false},
        {"substitution blocked", S(Seq("<xs:element ref='H'/>") + "<xs:element name='H' type='xs:string' "
                                   "block='substitution'/><xs:element name='M' substitutionGroup='H'/>"),
         "<R><M>x</M></R>", false, false},
        // A member stands for its head only when no type between their
        // types blocks a method of the derivation, nor the head (also by
        // blockDefault); one that may not, or an abstract one, leaves its
        // name to the branches after it.
        {"member through a type blocking extension", S(between + Seq("<xs:element ref='h'/>")), "<R><m/></R>", false,
         false, "DEZ-00206"},
        {"member through a blocking type beside a local", S(between + refOrInt), "<R><m>1</m></R>", true, false},
        {"member blocked by default beside a local", S(extended + refOrInt, " blockDefault='extension'"),
         "<R><m>1</m></R>", true, false},
        {"member blocked by default", S(extended + Seq("<xs:element ref='h'/>"), " blockDefault='extension'"),
         "<R><m/></R>", false, false, "DEZ-00206"},
        {"abstract member beside a local", S(abstractM + refOrInt), "<R><m>39</m></R>", true, false},
        {"abstract member alone", S(abstractM + Seq("<xs:element ref='h'/>")), "<R><m>39</m></R>", false, false,
         "DEZ-00157"},
        {"member of a member blocking substitution", S(Seq("<xs:element ref='h'/>") + "<xs:element name='h'/>"
                                                       "<xs:element name='m' substitutionGroup='h' block='substitution'/>"
                                                       "<xs:element name='n' substitutionGroup='m'/>"),
         "<R><n/></R>", true, false},
        {"lax wildcard", S(Seq("<xs:any processContents='lax'/>") + anyT), "<R><z/></R>", true, false},
        // NOTATION and QName enumerations hold names, whatever prefix
        // binds their namespace.
        {"notation enumeration through another prefix", S(names, kTns),
         "<t:R xmlns:t='urn:t' xmlns:p='urn:t' fmt='p:png'/>", true, false},
        {"qualified-name enumeration through the default namespace", S(names, kTns), "<R xmlns='urn:t' q='png'/>",
         true, false},
        {"qualified-name enumeration, the text in another namespace", S(names, kTns),
         "<R xmlns='urn:t' xmlns:t='urn:o' q='t:png'/>", false, false, "DEZ-00290"},
        {"lax wildcard declared", S(Seq("<xs:any processContents='lax'/>") + anyT), "<R><k>x</k></R>", false, false},
        {"strict wildcard", S(Seq("<xs:any processContents='strict'/>") + anyT), "<R><z/></R>", false, false},
        {"skip wildcard", S(Seq("<xs:any processContents='skip'/>") + anyT), "<R><k>x</k></R>", true, false},
        {"other wildcard foreign", S(Seq("<xs:any namespace='##other' processContents='skip'/>"), kTns),
         "<t:R xmlns:t='urn:t'><o:z xmlns:o='urn:o'/></t:R>", true, false},
        {"other wildcard target", S(Seq("<xs:any namespace='##other' processContents='skip'/>"), kTns),
         "<t:R xmlns:t='urn:t'><t:z/></t:R>", false, false},
        {"other wildcard unqualified", S(Seq("<xs:any namespace='##other' processContents='skip'/>"), kTns),
         "<t:R xmlns:t='urn:t'><z/></t:R>", false, false},
        {"qualified local", S(Seq("<xs:element name='a'/>"), kTns), "<t:R xmlns:t='urn:t'><a/></t:R>", false, false},
        {"xsi type extension", S("<xs:complexType name='B'><xs:sequence><xs:element name='a' minOccurs='0'/>"
                                 "</xs:sequence></xs:complexType><xs:complexType name='E'><xs:complexContent>"
                                 "<xs:extension base='B'><xs:sequence><xs:element name='e'/></xs:sequence>"
                                 "</xs:extension></xs:complexContent></xs:complexType><xs:element name='R' type='B'/>"),
         std::string("<R") + xsi + " xsi:type='E'><e/></R>", true, false},
        {"xsi type blocked", S("<xs:complexType name='B'><xs:sequence><xs:element name='a' minOccurs='0'/>"
                               "</xs:sequence></xs:complexType><xs:complexType name='E'><xs:complexContent>"
                               "<xs:extension base='B'><xs:sequence><xs:element name='e'/></xs:sequence>"
                               "</xs:extension></xs:complexContent></xs:complexType>"
                               "<xs:element name='R' type='B' block='extension'/>"),
         std::string("<R") + xsi + " xsi:type='E'><e/></R>", false, false},
        {"xsi type blocked under an untyped element", S(Seq("<xs:element name='e' block='restriction'/>")),
         std::string("<R") + xsi + " xmlns:xs='http://www.w3.org/2001/XMLSchema'><e xsi:type='xs:int'>1</e></R>", false,
         false, "DEZ-00161: type int is derived from anyType by a derivation this element blocks"},
        {"nil", S("<xs:element name='R' type='xs:int' nillable='true'/>"), std::string("<R") + xsi + " xsi:nil='true'/>",
         true, false},
        {"nil with content", S("<xs:element name='R' type='xs:int' nillable='true'/>"),
         std::string("<R") + xsi + " xsi:nil='true'>5</R>", false, false},
        {"element default", S("<xs:element name='R' type='xs:int' default='5'/>"), "<R/>", true, false},
        {"element fixed", S("<xs:element name='R' type='xs:int' fixed='5'/>"), "<R>6</R>", false, false},
        // Mixed content against its fixed value: the text as written.
        {"mixed fixed", S(mixedFixed), "<R>a<!-- c --><![CDATA[b]]></R>", true, false},
        {"mixed fixed other", S(mixedFixed), "<R>ax</R>", false, false, "DEZ-00205"},
        {"mixed fixed blanks", S(mixedFixed), "<R> ab </R>", false, false, "DEZ-00205"},
        {"mixed fixed CDATA other", S(mixedFixed), "<R>a<![CDATA[x]]></R>", false, false, "DEZ-00205"},
        {"attribute fixed blanks", S("<xs:element name='R'><xs:complexType><xs:attribute name='n' type='xs:int' "
                                     "fixed='5'/></xs:complexType></xs:element>"),
         "<R n=' 5 '/>", true, false},
        {"attribute required", S("<xs:element name='R'><xs:complexType><xs:attribute name='n' use='required'/>"
                                 "</xs:complexType></xs:element>"),
         "<R/>", false, false},
        {"date", S("<xs:element name='V' type='xs:date'/>"), "<V>2024-02-29</V>", true, false},
        {"date invalid day", S("<xs:element name='V' type='xs:date'/>"), "<V>2023-02-29</V>", false, false},
        {"decimal digits", S(Simple("xs:decimal", "<xs:totalDigits value='3'/><xs:fractionDigits value='1'/>")),
         "<V>12.5</V>", true, false},
        {"decimal too many", S(Simple("xs:decimal", "<xs:totalDigits value='3'/>")), "<V>1234</V>", false, false},
        {"byte range", S("<xs:element name='V' type='xs:byte'/>"), "<V>-129</V>", false, false},
        {"hexBinary length", S(Simple("xs:hexBinary", "<xs:length value='2'/>")), "<V>0A0B</V>", true, false},
        {"enumeration", S(Simple("xs:token", "<xs:enumeration value='on'/>")), "<V> on </V>", true, false},
        {"pattern", S(Simple("xs:string", "<xs:pattern value='[a-z]{2}\\d'/>")), "<V>ab1</V>", true, false},
        {"pattern whole value", S(Simple("xs:string", "<xs:pattern value='a|ab'/>")), "<V>abc</V>", false, false},
        {"list length", S("<xs:simpleType name='L'><xs:list itemType='xs:int'/></xs:simpleType>" +
                          Simple("L", "<xs:maxLength value='2'/>")),
         "<V>1 2 3</V>", false, false},
        {"union", S("<xs:element name='V'><xs:simpleType><xs:union memberTypes='xs:int xs:boolean'/>"
                    "</xs:simpleType></xs:element>"),
         "<V>true</V>", true, false},
        {"key duplicate", S(Keyed("<xs:key name='K'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:key>")),
         "<R><i id='1'/><i id='01'/></R>", false, false},
        {"key missing", S(Keyed("<xs:key name='K'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:key>")),
         "<R><i id='1'/><i/></R>", false, false},
        {"unique missing", S(Keyed("<xs:unique name='K'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:unique>")),
         "<R><i id='1'/><i/></R>", true, false},
        {"keyref", S(Keyed("<xs:key name='K'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:key>"
                           "<xs:keyref name='F' refer='K'><xs:selector xpath='i'/><xs:field xpath='@r'/></xs:keyref>")),
         "<R><i id='1' r='2'/><i id='2'/></R>", true, false},
        {"keyref unknown", S(Keyed("<xs:key name='K'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:key>"
                                   "<xs:keyref name='F' refer='K'><xs:selector xpath='i'/><xs:field xpath='@r'/>"
                                   "</xs:keyref>")),
         "<R><i id='1' r='3'/></R>", false, false},
        // ".//." selects every element below the scope (not the scope
        // itself, as xmllint and Xerces read it).
        {"selector .//. duplicate",
         S(Keyed("<xs:unique name='U'><xs:selector xpath='.//.'/><xs:field xpath='@id'/></xs:unique>")),
         "<R><i id='1'/><i id='1'/></R>", false, false},
        {"selector .//. distinct",
         S(Keyed("<xs:unique name='U'><xs:selector xpath=' . // . '/><xs:field xpath='@id'/></xs:unique>")),
         "<R><i id='1'/><i id='2'/></R>", true, false},
        {"selector .//./i", S(Keyed("<xs:unique name='U'><xs:selector xpath='.//./i'/><xs:field xpath='@id'/></xs:unique>")),
         "<R><i id='1'/><i id='1'/></R>", false, false},
        // The enumeration of a union restriction compares values: 01 and +1
        // are the integer 1; 2 is no enumerated value.
        {"union enumeration 01", S(UnionEnum("xs:integer xs:string", "1")), "<V>01</V>", true, false},
        {"union enumeration +1", S(UnionEnum("xs:integer xs:string", "1")), "<V>+1</V>", true, false},
        {"union enumeration 2", S(UnionEnum("xs:integer xs:string", "1")), "<V>2</V>", false, false},
        {"union enumeration string member", S(UnionEnum("xs:string xs:integer", "1")), "<V>01</V>", false, false},
        // A key of a list type is compared item by item as values.
        {"list key duplicate", S(ListKeyed()), "<R><i l='01 +2'/><i l='1 2'/></R>", false, false},
        {"list key distinct", S(ListKeyed()), "<R><i l='01 +2'/><i l='1 3'/></R>", true, false},
        {"list key length", S(ListKeyed()), "<R><i l='1 2'/><i l='1 2 0'/></R>", true, false},
    };
    // The count is right only because rows is still an array here; inside CheckRows it is a
    // pointer, so the number has to be passed along.
    CheckRows(rows, sizeof rows / sizeof rows[0]);
}

namespace {

// R holds groups g of items i and j; an i has values v (decimal, nillable)
// and attributes id (decimal), s (string) and r (integer); a j has id and
// r (integers).  inner goes on g, outer on R.
std::string Groups(const std::string &inner, const std::string &outer)
{
    // Everything is optional, so a row writes only the items it is about. Each constraint follows
    // the type of its element, which also sets where its paths start: in inner the selector "i" is
    // a child of one g and each g has a table of its own, while in outer the paths begin at R, as
    // in "g/i" or ".//i". The attribute id is decimal on i but integer on j, which lets a row
    // compare values across the two types.
    return S("<xs:element name='R'><xs:complexType><xs:sequence>"
             "<xs:element name='g' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
             "<xs:element name='i' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
             "<xs:element name='v' minOccurs='0' maxOccurs='unbounded' type='xs:decimal' nillable='true'/>"
             "</xs:sequence><xs:attribute name='id' type='xs:decimal'/><xs:attribute name='s' type='xs:string'/>"
             "<xs:attribute name='r' type='xs:integer'/></xs:complexType></xs:element>"
             "<xs:element name='j' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
             "<xs:attribute name='id' type='xs:integer'/><xs:attribute name='r' type='xs:integer'/>"
             "</xs:complexType></xs:element></xs:sequence></xs:complexType>" + inner + "</xs:element>"
             "</xs:sequence></xs:complexType>" + outer + "</xs:element>");
}
// The constraint always gets the name U, and such names must differ within a schema, so use it
// once per schema. It takes one field; the rows with two fields write the constraint out.
std::string Unique(const char *selector, const char *field)
{
    return std::string("<xs:unique name='U'><xs:selector xpath='") + selector + "'/><xs:field xpath='" + field +
           "'/></xs:unique>";
}
// Takes a name, unlike Unique, because a keyref has to refer to it.
std::string Key(const char *name, const char *selector, const char *field)
{
    return std::string("<xs:key name='") + name + "'><xs:selector xpath='" + selector + "'/><xs:field xpath='" + field +
           "'/></xs:key>";
}
// refer must be the name given to Key in the same schema, with as many fields as here, that is
// one. It is written without a prefix, which fits the schemas of Groups, as they have no target
// namespace.
std::string Keyref(const char *refer, const char *selector, const char *field)
{
    return std::string("<xs:keyref name='F' refer='") + refer + "'><xs:selector xpath='" + selector +
           "'/><xs:field xpath='" + field + "'/></xs:keyref>";
}

}  // namespace

// A value met again: a text that passed a type passes it again without a
// second check, so each row repeats texts across elements, attributes and
// types, and a failing text must fail every time, a key field must still
// record its value, and the same text may fail another type.  (libxml2
// refuses an int with blanks around it, which the int's collapsed white
// space allows.)
TEST(XsdConformance, ValuesMetAgainAgreeWithRealProcessors)
{
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    // Each round of the sequence begins with a required n, which is why the documents put an n
    // before every further b, c, t or i after the first round. B is an int of at most 10, so a
    // text can pass n and fail b. The key K takes the element k and the constraint U the attribute
    // a, so the same text can be both content to check and a value to record.
    const std::string items =
        "<xs:element name='R'><xs:complexType><xs:sequence maxOccurs='unbounded'>"
        "<xs:element name='n' type='xs:int'/><xs:element name='b' type='B' minOccurs='0'/>"
        "<xs:element name='c' type='C' minOccurs='0'/><xs:element name='t' type='T' minOccurs='0'/>"
        "<xs:element name='i' minOccurs='0'><xs:complexType><xs:sequence><xs:element name='k' type='xs:int'/>"
        "</xs:sequence><xs:attribute name='a' type='xs:int'/><xs:attribute name='c' type='C'/></xs:complexType></xs:element>"
        "</xs:sequence></xs:complexType><xs:key name='K'><xs:selector xpath='i'/><xs:field xpath='k'/></xs:key>"
        "<xs:unique name='U'><xs:selector xpath='i'/><xs:field xpath='@a'/></xs:unique></xs:element>"
        "<xs:simpleType name='B'><xs:restriction base='xs:int'><xs:maxInclusive value='10'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='C'><xs:restriction base='xs:string'><xs:pattern value='[A-Z]{3}-\\d{2}'/>"
        "</xs:restriction></xs:simpleType>"
        "<xs:simpleType name='T'><xs:restriction base='xs:token'><xs:enumeration value='on'/></xs:restriction></xs:simpleType>";
    // All rows share this schema, yet each run is a new process, so a text can only be met again
    // within a single document.
    const std::string s = S(items);
    // 12 passes twice as an int and must still fail as b, whose limit is 10. 2147483648 is one
    // more than the largest int, so the passed text before it must not help it. In the key row 01
    // has already passed as an n, but as k it must still be recorded and found equal to the key 1;
    // the message quotes it as written, 01.
    const Row rows[] = {
        {"text passes int then fails a narrower int", s, "<R><n>12</n><n>12</n><b>12</b></R>", false, false,
         "DEZ-00"},
        {"narrower int then a wider text", s, "<R><n>7</n><b>7</b><n>70</n><b>70</b></R>", false, false},
        {"same text in both", s, "<R><n>7</n><b>7</b><n>7</n><b>7</b></R>", true, false},
        {"a failing text fails again", s, "<R><n>x</n><n>x</n></R>", false, false, "invalid integer value x"},
        {"leading plus and blanks", s, "<R xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:noNamespaceSchemaLocation='s.xsd'>"
         "<n>+5</n><b>+5</b><n> 5 </n><b> 5 </b><n>5</n><b>5</b></R>", true, true},
        {"int overflow after a passed text", s, "<R><n>2147483647</n><n>2147483648</n></R>", false, false},
        {"pattern text again", s, "<R><n>1</n><c>ABC-12</c><n>2</n><c>ABC-12</c><n>3</n><c>ABC-1</c></R>", false, false,
         "ABC-1"},
        {"pattern text in an attribute and an element", s,
         "<R><n>1</n><c>ABC-12</c><i c='ABC-12'><k>1</k></i><n>2</n><i c='ABC-123'><k>2</k></i></R>", false, false,
         "ABC-123"},
        {"token collapsed again", s, "<R><n>1</n><t> on </t><n>2</n><t>on</t><n>3</n><t> off </t></R>", false, false},
        // Key fields record texts that passed before in other places.
        {"key after the same text passed", s,
         "<R><n>1</n><n>01</n><i a='1'><k>1</k></i><n>2</n><i a='2'><k>01</k></i></R>", false, false,
         "duplicate key value 01"},
        {"unique attribute after the same text passed", s,
         "<R><n>1</n><i a='1'><k>1</k></i><n>2</n><i a='01'><k>2</k></i></R>", false, false, "DEZ-00287"},
        {"distinct keys", s, "<R><n>1</n><i a='1'><k>1</k></i><n>1</n><i a='2'><k>2</k></i></R>", true, false},
    };
    CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// Key, unique and keyref: selector and field paths with unions and
// descendant steps, attributes and elements as fields, nil, keyrefs of an
// enclosing scope, duplicate and missing fields, and key values compared
// as values of their types.
TEST(XsdConformance, IdentityConstraintsAgreeWithRealProcessors)
{
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    // Used instead of xsi where Xerces decides, since it finds the schema only through this
    // attribute. Like xsi it begins with a blank and goes directly after "<R".
    const std::string hint = xsi + " xsi:noNamespaceSchemaLocation='s.xsd'";
    // A field may select at most one node per item, so "@id | @s" works while an i has one of the
    // two and fails with DEZ-00294 when it has both. With two fields the whole tuple counts: (1,
    // a) and (1, b) differ, (1, a) and (1.0, a) are equal. Key tables travel upward only: a keyref
    // on R finds the key 1 of one g, but if two g give 1 to different items the value drops out
    // and the reference dangles, DEZ-00285.
    const Row rows[] = {
        // Unions of paths select into one table.
        {"union selector duplicate", Groups("", Unique("g/i|g/j", "@r")), "<R><g><i r='1'/><j r='1'/></g></R>", false,
         false, "DEZ-00287"},
        {"union selector distinct", Groups("", Unique("g/i | g/j", "@r")), "<R><g><i r='1'/><j r='2'/></g></R>", true,
         false},
        {"union field", Groups("", Unique(".//i", "@id|@s")), "<R><g><i id='1'/><i s='x'/></g></R>", true, false},
        {"union field two values", Groups("", Unique(".//i", "@id | @s")), "<R><g><i id='1' s='2'/></g></R>", false,
         false, "DEZ-00294"},
        // Descendant steps in selectors and fields.
        {"descendant selector duplicate", Groups("", Unique(".//i", "@id")), "<R><g><i id='1'/></g><g><i id='1'/></g></R>",
         false, false, "DEZ-00287"},
        {"descendant field duplicate", Groups("", Unique("g", ".//@r")), "<R><g><i r='1'/></g><g><j r='1'/></g></R>",
         false, false, "DEZ-00287"},
        {"child attribute field", Groups("", Unique("g", "i/@r")), "<R><g><i r='1'/></g><g><i r='2'/></g></R>", true,
         false},
        // Elements as fields.
        {"element field duplicate", Groups("", Unique(".//i", "v")), "<R><g><i><v>1</v></i><i><v>1.00</v></i></g></R>",
         false, false, "DEZ-00287"},
        {"element field two values", Groups("", Unique(".//i", "v")), "<R><g><i><v>1</v><v>2</v></i></g></R>", false,
         false, "DEZ-00294"},
        // Missing fields: a key needs every one, a unique does not.
        {"key field missing", Groups("", Key("K", ".//i", "@id")), "<R><g><i/></g></R>", false, false, "DEZ-00293"},
        {"unique field missing", Groups("", Unique(".//i", "@id")), "<R><g><i/><i/></g></R>", true, false},
        // Nil: a key's field may not rest on a nillable declaration (Xerces
        // holds to that; libxml2 refuses only a nilled element).
        {"key field nilled", Groups("", Key("K", ".//i", "v")), "<R" + xsi + "><g><i><v xsi:nil='true'/></i></g></R>",
         false, false, "DEZ-00296"},
        {"key field nillable", Groups("", Key("K", ".//i", "v")), "<R" + hint + "><g><i><v>1</v></i></g></R>", false,
         true, "DEZ-00296"},
        {"unique fields nilled", Groups("", Unique(".//i", "v")),
         "<R" + xsi + "><g><i><v xsi:nil='true'/></i><i><v xsi:nil='true'/></i></g></R>", false, false},
        // Values compared as values: integer 1 is decimal 1.0, 01 is 1,
        // the string "1" is no number.
        {"decimal and integer equal", Groups("", Unique(".//i|.//j", "@id")), "<R><g><i id='1.0'/><j id='1'/></g></R>",
         false, false, "DEZ-00287"},
        {"decimal forms equal", Groups("", Unique(".//i", "@id")), "<R><g><i id='1.0'/><i id='01'/></g></R>", false,
         false, "DEZ-00287"},
        {"decimal and string differ", Groups("", Unique(".//i", "@id|@s")), "<R><g><i id='1'/><i s='1'/></g></R>", true,
         false},
        {"keyref integer to decimal key", Groups("", Key("K", "g/i", "@id") + Keyref("K", "g/j", "@r")),
         "<R><g><i id='2.0'/><j r='02'/></g></R>", true, false},
        {"two fields", Groups("", "<xs:unique name='U'><xs:selector xpath='g/i'/><xs:field xpath='@id'/>"
                                  "<xs:field xpath='@s'/></xs:unique>"),
         "<R><g><i id='1' s='a'/><i id='1' s='b'/></g></R>", true, false},
        {"two fields duplicate", Groups("", "<xs:unique name='U'><xs:selector xpath='g/i'/><xs:field xpath='@id'/>"
                                            "<xs:field xpath='@s'/></xs:unique>"),
         "<R><g><i id='1' s='a'/><i id='1.0' s='a'/></g></R>", false, false, "DEZ-00287"},
        // A keyref on R sees the keys of every g below; a key that two g
        // give to different items names neither.
        {"keyref to keys below", Groups(Key("K", "i", "@id"), Keyref("K", "g/j", "@r")),
         "<R><g><i id='1'/></g><g><i id='2'/><j r='1'/></g></R>", true, false},
        {"keyref to keys below dangling", Groups(Key("K", "i", "@id"), Keyref("K", "g/j", "@r")),
         "<R><g><i id='1'/><j r='2'/></g></R>", false, false, "DEZ-00285"},
        {"keyref to a key two scopes below give", Groups(Key("K", "i", "@id"), Keyref("K", "g/j", "@r")),
         "<R><g><i id='1'/></g><g><i id='1'/><j r='1'/></g></R>", false, false, "DEZ-00285"},
        // A keyref on g does not see the key of the R around it.
        {"keyref to the key around", Groups(Keyref("K", "j", "@r"), Key("K", "g/i", "@id")),
         "<R><g><i id='1'/><j r='1'/></g></R>", false, false},
    };
    CheckRows(rows, sizeof rows / sizeof rows[0]);
}
