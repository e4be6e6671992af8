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

namespace {

const std::string kTool = MARLPOST_BIN_DIR "/vekxsd";

void Write(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

bool Have(const char *program)
{
    return RunProcess({"/bin/sh", "-c", std::string("command -v ") + program}, {}).status == 0;
}

const char kHead[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'";
std::string S(const std::string &body, const char *attrs = "") { return kHead + std::string(attrs) + ">" + body + "</xs:schema>"; }
const char kTns[] = " targetNamespace='urn:t' xmlns:t='urn:t' elementFormDefault='qualified'";
std::string Seq(const std::string &kids, const char *attrs = "")
{
    return "<xs:element name='R'><xs:complexType><xs:sequence" + std::string(attrs) + ">" + kids +
           "</xs:sequence></xs:complexType></xs:element>";
}
std::string Simple(const std::string &base, const std::string &facets)
{
    return "<xs:element name='V'><xs:simpleType><xs:restriction base='" + base + "'>" + facets +
           "</xs:restriction></xs:simpleType></xs:element>";
}
std::string Keyed(const std::string &constraints)
{
    return "<xs:element name='R'><xs:complexType><xs:sequence>"
           "<xs:element name='i' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
           "<xs:attribute name='id' type='xs:int'/><xs:attribute name='r' type='xs:int'/></xs:complexType></xs:element>"
           "</xs:sequence></xs:complexType>" + constraints + "</xs:element>";
}

std::string UnionEnum(const std::string &members, const std::string &value)
{
    return "<xs:simpleType name='U'><xs:union memberTypes='" + members + "'/></xs:simpleType>" +
           Simple("U", "<xs:enumeration value='" + value + "'/>");
}
std::string ListKeyed()
{
    return "<xs:simpleType name='L'><xs:list itemType='xs:integer'/></xs:simpleType>"
           "<xs:element name='R'><xs:complexType><xs:sequence>"
           "<xs:element name='i' maxOccurs='unbounded'><xs:complexType><xs:attribute name='l' type='L'/>"
           "</xs:complexType></xs:element></xs:sequence></xs:complexType>"
           "<xs:unique name='U'><xs:selector xpath='i'/><xs:field xpath='@l'/></xs:unique></xs:element>";
}

struct Row {
    const char *what;
    std::string schema, doc;
    bool valid;
    bool libxml2Departs;   // Xerces decides
};

}  // namespace

TEST(XsdConformance, VerdictsAgreeWithRealProcessors)
{
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    const char *xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    const std::string ab = "<xs:element name='a' type='xs:int' minOccurs='1' maxOccurs='2'/>"
                           "<xs:element name='b' type='xs:int' minOccurs='0'/>";
    const std::string anyT = "<xs:element name='k' type='xs:int'/>";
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
        {"lax wildcard", S(Seq("<xs:any processContents='lax'/>") + anyT), "<R><z/></R>", true, false},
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
        {"nil", S("<xs:element name='R' type='xs:int' nillable='true'/>"), std::string("<R") + xsi + " xsi:nil='true'/>",
         true, false},
        {"nil with content", S("<xs:element name='R' type='xs:int' nillable='true'/>"),
         std::string("<R") + xsi + " xsi:nil='true'>5</R>", false, false},
        {"element default", S("<xs:element name='R' type='xs:int' default='5'/>"), "<R/>", true, false},
        {"element fixed", S("<xs:element name='R' type='xs:int' fixed='5'/>"), "<R>6</R>", false, false},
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
    char d[] = "/tmp/vekxsdCXXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    const bool xerces = Have("DOMCount");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Write(dir + "/s.xsd", r.schema);
        Write(dir + "/i.xml", r.doc);
        ProcResult mine = RunProcess({kTool, "-s", dir + "/s.xsd", dir + "/i.xml"}, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(mine.status == 0, r.valid) << mine.out << mine.err;
        // The same instance as a stream of events.
        ProcResult stream = RunProcess({kTool, "-E", "-s", dir + "/s.xsd", dir + "/i.xml"}, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(stream.status == 0, r.valid) << "events: " << stream.out << stream.err;
        // And in a UTF-16 and a single-byte data encoding.
        for (const char *enc : {"UTF-16", "WE8ISO8859P1"}) {
            ProcResult other = RunProcess({kTool, "-e", enc, "-s", dir + "/s.xsd", dir + "/i.xml"},
                                          {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(other.status == 0, r.valid) << enc << ": " << other.out << other.err;
        }
        if (!r.libxml2Departs) {
            ProcResult lx = RunProcess({"/usr/bin/xmllint", "--schema", dir + "/s.xsd", "--noout", dir + "/i.xml"}, {});
            EXPECT_EQ(lx.status == 0, r.valid) << "xmllint: " << lx.out << lx.err;
            ProcResult lxs = RunProcess({"/usr/bin/xmllint", "--schema", dir + "/s.xsd", "--stream", "--noout",
                                         dir + "/i.xml"}, {});
            EXPECT_EQ(lxs.status == 0, r.valid) << "xmllint --stream: " << lxs.out << lxs.err;
        } else if (xerces) {
            ProcResult xc = RunProcess({"/usr/bin/DOMCount", "-v=always", "-n", "-s", "-f", dir + "/i.xml"}, {});
            EXPECT_EQ(xc.err.find("Error") == std::string::npos, r.valid) << "Xerces: " << xc.out << xc.err;
        }
    }
    unlink((dir + "/s.xsd").c_str());
    unlink((dir + "/i.xml").c_str());
    rmdir(d);
}
