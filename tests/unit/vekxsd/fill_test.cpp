// The fill pass of the built-in schemas: the tree it leaves equals, in the
// three roads, the tree a validation of the same valid instance leaves,
// through local and referenced declarations, model groups, an all group,
// substitution groups, the three kinds of wildcard, xsi:type and xsi:nil;
// on an invalid instance it checks nothing and fills in what it can.
#include <gtest/gtest.h>

#include <string>

#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";

// The built-in schema of these tests, with the default and fixed values
// in every place a declaration can give one.
const char kSchema[] =
    "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:attributeGroup name='AG'><xs:attribute name='ag' default='agv'/></xs:attributeGroup>"
    "<xs:group name='GRP'><xs:choice>"
    "<xs:element name='C1'><xs:complexType><xs:attribute name='c1' default='one'/></xs:complexType></xs:element>"
    "<xs:element name='C2'><xs:complexType><xs:attribute name='c2' fixed='two'/></xs:complexType></xs:element>"
    "</xs:choice></xs:group>"
    "<xs:complexType name='Base'><xs:attribute name='b' default='bv'/></xs:complexType>"
    "<xs:complexType name='Derived'><xs:complexContent><xs:extension base='Base'>"
    "<xs:attribute name='d' default='dv'/></xs:extension></xs:complexContent></xs:complexType>"
    "<xs:element name='G' type='Base'/>"
    "<xs:element name='H' type='Base'/>"
    "<xs:element name='M' substitutionGroup='H' type='Derived'/>"
    "<xs:element name='W'><xs:complexType><xs:attribute name='w' default='wv'/></xs:complexType></xs:element>"
    "<xs:element name='E'><xs:complexType><xs:attribute name='global' default='yes'/></xs:complexType></xs:element>"
    "<xs:element name='R'><xs:complexType><xs:sequence>"
    "<xs:element name='D' type='xs:string' default='dflt' minOccurs='0'/>"
    "<xs:element name='F' type='xs:int' fixed='7' minOccurs='0'/>"
    "<xs:element ref='G' minOccurs='0' maxOccurs='unbounded'/>"
    "<xs:group ref='GRP' minOccurs='0' maxOccurs='unbounded'/>"
    "<xs:element name='AL' minOccurs='0'><xs:complexType><xs:all>"
    "<xs:element name='X' minOccurs='0'><xs:complexType><xs:attribute name='x' default='xv'/></xs:complexType></xs:element>"
    "<xs:element name='Y' minOccurs='0'><xs:complexType><xs:attribute name='y' default='yv'/></xs:complexType></xs:element>"
    "</xs:all><xs:attributeGroup ref='AG'/></xs:complexType></xs:element>"
    "<xs:element ref='H' minOccurs='0' maxOccurs='unbounded'/>"
    "<xs:element name='N' nillable='true' minOccurs='0'><xs:complexType><xs:sequence>"
    "<xs:element ref='W' minOccurs='0'/></xs:sequence><xs:attribute name='n' default='nv'/></xs:complexType></xs:element>"
    "<xs:element name='T' type='Base' minOccurs='0'/>"
    "<xs:element name='E' minOccurs='0'><xs:complexType><xs:attribute name='local' default='yes'/></xs:complexType></xs:element>"
    "<xs:element name='LAX' minOccurs='0'><xs:complexType><xs:sequence>"
    "<xs:any processContents='lax' minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='STRICT' minOccurs='0'><xs:complexType><xs:sequence>"
    "<xs:any processContents='strict' minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='SKIP' minOccurs='0'><xs:complexType><xs:sequence>"
    "<xs:any processContents='skip' minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence><xs:attribute name='r' default='rv'/><xs:attribute name='req' use='required'/>"
    "<xs:attribute name='num' type='xs:int'/></xs:complexType></xs:element>"
    "</xs:schema>";

// The tree below an element as text: names, attributes in their order,
// texts.
std::string Dump(SchemaCtx &f, VezNode *n)
{
    if (VezGetNodeType(n) == VEZ_TEXT) return "'" + f.A(VezGetNodeValue(n)) + "'";
    if (VezGetNodeType(n) != VEZ_ELEMENT) return "";
    std::string out = "<" + f.A(VezGetNodeName(n));
    VezList *attrs = VezGetAttributes(n);
    for (uint32_t i = 0, count = VezNumAttributes(attrs); i < count; ++i) {
        VezNode *a = VezGetChildNode(attrs, i);
        out += " " + f.A(VezGetAttrName(a)) + "=" + f.A(VezGetAttrValue(a));
    }
    out += ">";
    for (VezNode *c = VezGetFirstChild(n); c; c = VezGetNextSibling(c)) out += Dump(f, c);
    return out + "</>";
}

VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// A context with the built-in schemas and this one loaded beside them:
// both the validation and the pass take every schema the context loaded.
struct Filled {
    SchemaCtx f;
    explicit Filled(const char *enc) : f(enc)
    {
        dezfix::Docs()["fill.xsd"] = kSchema;
        f.sc->loader = &Loader;
        EXPECT_EQ(DezLoadFlags(f.sc, "file:///v/fill.xsd", nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS), 0u) << f.col.all;
    }
    VezNode *Root(const std::string &text) { return VezGetDocumentElement(f.Parse("i.xml", text)); }
};

class DezFillRoad : public ::testing::TestWithParam<dezfix::Road> {};

}  // namespace

TEST_P(DezFillRoad, LeavesTheTreeAValidationLeaves)
{
    const std::string xsi = std::string(" xmlns:xsi='") + kXsiNs + "'";
    // Each instance but the one that gives every value lacks some.
    const struct { const char *what; std::string doc; } rows[] = {
        {"root attributes only", "<R req='1'/>"},
        {"element default and fixed texts", "<R req='1'><D/><F/></R>"},
        {"texts already given", "<R req='1' r='mine'><D>own</D><F>7</F></R>"},
        {"referenced global", "<R req='1'><G/><G b='kept'/></R>"},
        {"group of a choice, repeated", "<R req='1'><C2/><C1/><C1 c1='x'/></R>"},
        {"all group in any order, attribute group", "<R req='1'><AL><Y/><X/></AL></R>"},
        {"substitution group member and head", "<R req='1'><M/><H/></R>"},
        {"xsi:type", "<R req='1'" + xsi + "><T xsi:type='Derived'/></R>"},
        {"xsi:nil", "<R req='1'" + xsi + "><N xsi:nil='true'/></R>"},
        {"nillable with content", "<R req='1'><N><W/></N></R>"},
        {"local and global of one name", "<R req='1'><E/><LAX><E/></LAX></R>"},
        // One name under parents of other types, each met more than once:
        // each parent's type gives it its own declaration every time.
        {"names met again under other parents",
         "<R req='1'><G/><G/><N><W/></N><E/><LAX><E/><G/><E/><W/><E/></LAX><STRICT><W/><E/></STRICT></R>"},
        {"wildcards", "<R req='1'><LAX><W/><G/></LAX><STRICT><W/></STRICT><SKIP><W/></SKIP></R>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Filled run(GetParam().enc);
        VezNode *validated = run.Root(r.doc);
        ASSERT_EQ(DezValidate(run.f.sc, validated), 0u) << run.f.col.all;
        VezNode *filled = run.Root(r.doc);
        ASSERT_EQ(DezFillDefaults(run.f.sc, filled), 0u) << run.f.col.all;
        EXPECT_EQ(Dump(run.f, filled), Dump(run.f, validated));
        if (std::string(r.what) != "texts already given") {
            EXPECT_NE(Dump(run.f, filled), Dump(run.f, run.Root(r.doc))) << "nothing was filled in";
        }
        // The context serves a validation after the pass as before it.
        EXPECT_EQ(DezValidate(run.f.sc, filled), 0u) << run.f.col.all;
        EXPECT_EQ(Dump(run.f, filled), Dump(run.f, validated)) << "a second pass added more";
    }
}

TEST_P(DezFillRoad, ChecksNothingAndFillsWhatItCan)
{
    Filled run(GetParam().enc);
    // No required attribute, a value of the wrong type, a misplaced and an
    // undeclared element: a validation refuses the document; the pass
    // fills in the declared parts and leaves the rest.
    const std::string doc = "<R num='many'><G/><D/><UNKNOWN><G/></UNKNOWN><C1/></R>";
    VezNode *filled = run.Root(doc);
    EXPECT_EQ(DezFillDefaults(run.f.sc, filled), 0u) << run.f.col.all;
    EXPECT_EQ(Dump(run.f, filled), "<R num=many r=rv><G b=bv></><D>'dflt'</><UNKNOWN><G></></><C1 c1=one></></>");
    EXPECT_NE(DezValidate(run.f.sc, run.Root(doc)), 0u);
    // A document element without a declaration has nothing to fill in.
    VezNode *other = run.Root("<Q><G/></Q>");
    EXPECT_NE(DezFillDefaults(run.f.sc, other), 0u);
    EXPECT_EQ(Dump(run.f, other), "<Q><G></></>");
    EXPECT_EQ(DezFillDefaults(nullptr, other), static_cast<uint32_t>(DEZERR_NULL_ARG));
    EXPECT_EQ(DezFillDefaults(run.f.sc, nullptr), static_cast<uint32_t>(DEZERR_NO_NODE));
}

// What the pass fills in is not specified, as a DTD's default is not, so
// that a writer can leave it out; the file's own values and a value set
// afterwards are.
TEST_P(DezFillRoad, FilledValuesAreNotSpecified)
{
    Filled run(GetParam().enc);
    VezCtx *doc = run.f.Parse("i.xml", "<R req='1' r='mine'><G/></R>");
    VezNode *root = VezGetDocumentElement(doc);
    ASSERT_EQ(DezFillDefaults(run.f.sc, root), 0u) << run.f.col.all;
    VezNode *g = VezGetFirstElementChild(root, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(VezGetAttrSpecified(VezGetAttributeNode(root, run.f.S("r"))), 1u);
    EXPECT_EQ(VezGetAttrSpecified(VezGetAttributeNode(root, run.f.S("req"))), 1u);
    VezNode *b = VezGetAttributeNode(g, run.f.S("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VezGetAttrSpecified(b), 0u);
    EXPECT_EQ(run.f.A(VezGetAttrValue(b)), "bv");
    (void)VezSetAttribute(doc, g, run.f.S("b"), run.f.S("bv"));
    EXPECT_EQ(VezGetAttrSpecified(VezGetAttributeNode(g, run.f.S("b"))), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, DezFillRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
