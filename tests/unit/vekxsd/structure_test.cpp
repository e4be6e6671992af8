// Instance structure in the three roads: content models (sequences,
// choices, all groups, wildcards, substitution groups, qualified local
// declarations), attributes (required, prohibited, schema-instance ones,
// defaults, fixed values, xsi:type) and matching by expanded name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezfix.h"
#include "service_stack.h"

using dezfix::SchemaCtx;

namespace {

const char kUrl[] = "file:///s/";

VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// A schema of no namespace, or of urn:t with qualified local elements.
std::string Schema(const std::string &body, bool tns = false)
{
    return std::string("<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'") +
           (tns ? " targetNamespace='urn:t' xmlns:t='urn:t' elementFormDefault='qualified'" : "") + ">" + body +
           "</xs:schema>";
}

const char kXsi[] = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

struct Instance {
    SchemaCtx f;
    explicit Instance(const char *enc) : f(enc, DEZ_INIT_NO_GRAMMAR) { f.sc->loader = &Loader; }
    uint32_t Load(const std::string &schema)
    {
        dezfix::Docs()["s.xsd"] = schema;
        uint32_t rc = DezLoadFlags(f.sc, (std::string(kUrl) + "s.xsd").c_str(), nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
        if (!rc) rc = VxsvMapSchemas(f.sc);
        return rc;
    }
    VezCtx *doc = nullptr;
    uint32_t Validate(const std::string &text)
    {
        doc = f.Parse("i.xml", text);
        return DezValidate(f.sc, VezGetDocumentElement(doc), nullptr);
    }
};

class DezStructureRoad : public ::testing::TestWithParam<dezfix::Road> {};

const std::string kSeq = "<xs:element name='R'><xs:complexType><xs:sequence>"
                         "<xs:element name='a' type='xs:int'/><xs:element name='b' type='xs:int'/>"
                         "</xs:sequence></xs:complexType></xs:element>";
const std::string kSeqMany = "<xs:element name='R'><xs:complexType><xs:sequence maxOccurs='unbounded'>"
                             "<xs:element name='a' type='xs:int'/><xs:element name='b' type='xs:int' minOccurs='0'/>"
                             "</xs:sequence></xs:complexType></xs:element>";
const std::string kAll = "<xs:element name='R'><xs:complexType><xs:all>"
                         "<xs:element name='a'/><xs:element name='b'/></xs:all></xs:complexType></xs:element>";
const std::string kChoice = "<xs:element name='R'><xs:complexType><xs:choice minOccurs='2' maxOccurs='3'>"
                            "<xs:element name='a'/><xs:element name='b'/></xs:choice></xs:complexType></xs:element>";
std::string Any(const char *ns, const char *process)
{
    return std::string("<xs:element name='R'><xs:complexType><xs:sequence><xs:any namespace='") + ns +
           "' processContents='" + process + "' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
           "<xs:element name='k' type='xs:int'/>";
}
const std::string kSubst = "<xs:element name='R'><xs:complexType><xs:sequence><xs:element ref='H'/>"
                           "</xs:sequence></xs:complexType></xs:element>"
                           "<xs:element name='H' type='xs:string'/><xs:element name='M' substitutionGroup='H'/>";
const std::string kSubstBlocked = "<xs:element name='R'><xs:complexType><xs:sequence><xs:element ref='H'/>"
                                  "</xs:sequence></xs:complexType></xs:element>"
                                  "<xs:element name='H' type='xs:string' block='substitution'/>"
                                  "<xs:element name='M' substitutionGroup='H'/>";
const std::string kLocal = "<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='a' type='xs:int'/>"
                           "</xs:sequence></xs:complexType></xs:element>";
const std::string kAttrs = "<xs:element name='R'><xs:complexType>"
                           "<xs:attribute name='req' use='required'/><xs:attribute name='no' use='prohibited'/>"
                           "<xs:attribute name='fx' type='xs:int' fixed='5'/>"
                           "<xs:attribute name='d' default='dv'/></xs:complexType></xs:element>";
const std::string kExt = "<xs:complexType name='B'><xs:sequence><xs:element name='a' minOccurs='0'/></xs:sequence>"
                         "</xs:complexType><xs:complexType name='E'><xs:complexContent><xs:extension base='B'>"
                         "<xs:sequence><xs:element name='e' minOccurs='0'/></xs:sequence></xs:extension>"
                         "</xs:complexContent></xs:complexType>"
                         "<xs:element name='R' type='B' block='extension'/><xs:element name='S' type='B'/>";

}  // namespace

TEST_P(DezStructureRoad, ContentModelsAndAttributes)
{
    const struct { const char *what; std::string schema; bool tns; std::string doc; uint32_t rc; std::vector<const char *> texts; } rows[] = {
        {"sequence short", kSeq, false, "<R><a>1</a></R>", 213,
         {"b occurs 0 times, fewer than its minimum 1", "sequence occurs 0 times, fewer than its minimum 1"}},
        {"sequence whole", kSeq, false, "<R> <a>1</a> <!-- c --> <b>2</b> </R>", 0, {}},
        {"sequence text", kSeq, false, "<R><a>1</a>x<b>2</b></R>", 201, {"may contain only elements"}},
        {"sequence extra", kSeq, false, "<R><a>1</a><b>2</b><a>3</a></R>", 204, {"not allowed by the content model"}},
        // The child that matched is invalid: its own error is the answer.
        {"sequence invalid child", kSeqMany, false, "<R><a>1</a><a>x</a></R>", 230, {"invalid integer value x"}},
        {"all any order", kAll, false, "<R><b/><a/></R>", 0, {}},
        {"all missing", kAll, false, "<R><b/></R>", 320, {"xs:all"}},
        {"all twice", kAll, false, "<R><a/><b/><a/></R>", 204, {}},
        {"choice counted", kChoice, false, "<R><b/><a/><b/></R>", 0, {}},
        {"choice too few", kChoice, false, "<R><b/></R>", 213, {"choice occurs 1 times, fewer than its minimum 2"}},
        {"other foreign", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><o:x xmlns:o='urn:o'/></t:R>", 0, {}},
        {"other target", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><t:x/></t:R>", 213, {"any occurs 0 times"}},
        {"other unqualified", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><x/></t:R>", 213, {"any occurs 0"}},
        {"lax undeclared", Any("##any", "lax"), false, "<R><x/><o:y xmlns:o='urn:o'/><k>1</k></R>", 0, {}},
        {"lax declared invalid", Any("##any", "lax"), false, "<R><k>z</k></R>", 230, {}},
        {"strict undeclared", Any("##any", "strict"), false, "<R><x/></R>", 21, {"element x is not declared"}},
        {"strict no schema", Any("##any", "strict"), false, "<R><o:y xmlns:o='urn:o'/></R>", 23,
         {"no schema is known for the namespace urn:o"}},
        {"skip", Any("##any", "skip"), false, "<R><x a='1'><k>q</k></x></R>", 0, {}},
        {"substitution member", kSubst, false, "<R><M>v</M></R>", 0, {}},
        {"substitution blocked", kSubstBlocked, false, "<R><M>v</M></R>", 206, {"element H does not allow substitution"}},
        {"qualified local unqualified", kLocal, true, "<t:R xmlns:t='urn:t'><a>1</a></t:R>", 310, {"must be namespace-qualified"}},
        {"qualified local qualified", kLocal, true, "<t:R xmlns:t='urn:t'><t:a>1</t:a></t:R>", 0, {}},
        {"expanded name", kLocal, true, "<t:R xmlns:t='urn:t'><o:a xmlns:o='urn:o'>1</o:a></t:R>", 213, {"a occurs 0 times"}},
        {"global other namespace", kLocal, true, "<R/>", 21, {"element R is not declared"}},
        {"required attribute", kAttrs, false, "<R/>", 266, {"req"}},
        {"prohibited attribute", kAttrs, false, "<R req='1' no='2'/>", 264, {"attribute no is not allowed"}},
        {"undeclared attribute", kAttrs, false, "<R req='1' zz='2'/>", 26, {"attribute zz is not declared"}},
        {"xsi other", kAttrs, false, std::string("<R") + kXsi + " req='1' xsi:foo='1'/>", 263, {"xsi:foo"}},
        {"xsi nil word", kAttrs, false, std::string("<R") + kXsi + " req='1' xsi:nil='yes'/>", 242, {"yes"}},
        {"fixed int blanks", kAttrs, false, "<R req='1' fx=' 5 '/>", 0, {}},
        {"fixed int other", kAttrs, false, "<R req='1' fx='6'/>", 265, {"fixed value \"5\""}},
        {"namespace declarations", kAttrs, false, "<R xmlns='' xmlns:p='urn:p' req='1'/>", 0, {}},
        {"xsi type blocked", kExt, false, std::string("<R") + kXsi + " xsi:type='E'><e/></R>", 161, {"E is not derived from B"}},
        {"xsi type extension", kExt, false, std::string("<S") + kXsi + " xsi:type='E'><a/><e/></S>", 0, {}},
        {"xsi type unknown", kExt, false, std::string("<S") + kXsi + " xsi:type='Q'/>", 20, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Instance run(GetParam().enc);
        ASSERT_EQ(run.Load(Schema(r.schema, r.tns)), 0u) << run.f.col.all;
        EXPECT_EQ(run.Validate(r.doc), r.rc) << run.f.col.all;
        for (const char *t : r.texts) EXPECT_NE(run.f.col.all.find(t), std::string::npos) << t << "\n" << run.f.col.all;
        if (!r.rc) {
            EXPECT_EQ(run.f.col.all, "");
        }
    }
}

TEST_P(DezStructureRoad, DefaultsAreAddedWithoutAPrefix)
{
    Instance run(GetParam().enc);
    ASSERT_EQ(run.Load(Schema(kAttrs)), 0u) << run.f.col.all;
    ASSERT_EQ(run.Validate("<R req='1'/>"), 0u) << run.f.col.all;
    VezNode *el = VezGetDocumentElement(run.doc);
    VezList *map = VezGetAttributes(el);
    std::string seen;
    for (uint32_t i = 0; i < VezNumAttributes(map); ++i) {
        VezNode *a = VezGetChildNode(map, i);
        seen += run.f.A(VezGetAttrName(a)) + "=" + run.f.A(VezGetAttrValue(a)) + ";";
    }
    EXPECT_EQ(seen, "req=1;fx=5;d=dv;");
    // A second run finds them present and adds nothing.
    EXPECT_EQ(DezValidate(run.f.sc, el, nullptr), 0u) << run.f.col.all;
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(el)), 3u);
}

namespace {

// E holds items (an int id, two strings a and b, string children v) and
// references; the constraints are given.
std::string Keys(const std::string &constraints)
{
    return "<xs:element name='E'><xs:complexType><xs:sequence>"
           "<xs:element name='item' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
           "<xs:element name='v' type='xs:string' minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
           "<xs:attribute name='id' type='xs:int'/><xs:attribute name='a'/><xs:attribute name='b'/>"
           "</xs:complexType></xs:element>"
           "<xs:element name='ref' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
           "<xs:attribute name='to' type='xs:int'/></xs:complexType></xs:element>"
           "<xs:any namespace='##other' processContents='lax' minOccurs='0' maxOccurs='unbounded'/>"
           "</xs:sequence></xs:complexType>" + constraints + "</xs:element>";
}
std::string Ic(const char *kind, const char *name, const char *selector, std::vector<const char *> fields,
               const char *refer = nullptr)
{
    std::string s = std::string("<xs:") + kind + " name='" + name + "'" + (refer ? std::string(" refer='") + refer + "'" : "") +
                    "><xs:selector xpath='" + selector + "'/>";
    for (const char *f : fields) s += std::string("<xs:field xpath='") + f + "'/>";
    return s + "</xs:" + kind + ">";
}
const std::string kKey = Ic("key", "K", "item", {"@id"});

}  // namespace

TEST_P(DezStructureRoad, IdentityConstraints)
{
    const std::string five = Ic("unique", "U1", "item", {"@id"}) + Ic("unique", "U2", "item", {"@a"}) +
                             Ic("unique", "U3", "item", {"@b"}) + Ic("unique", "U4", "item", {"v"}) + kKey;
    const struct { const char *what; std::string constraints; std::string doc; uint32_t rc; const char *text; } rows[] = {
        {"key valid", kKey, "<E><item id='1'/><item id='2'/></E>", 0, ""},
        {"key duplicate", kKey, "<E><item id='1'/><item id='01'/></E>", 287, "duplicate key value 01"},
        {"key missing", kKey, "<E><item id='1'/><item/></E>", 293, "a field of key K has no value"},
        {"unique missing", Ic("unique", "U", "item", {"@id"}), "<E><item id='1'/><item/></E>", 0, ""},
        {"unique duplicate", Ic("unique", "U", "item", {"@id"}), "<E><item id='1'/><item id='1'/></E>", 287, ""},
        {"keyref known", kKey + Ic("keyref", "R", "ref", {"@to"}, "K"), "<E><item id='7'/><ref to='007'/></E>", 0, ""},
        {"keyref unknown", kKey + Ic("keyref", "R", "ref", {"@to"}, "K"), "<E><item id='7'/><ref to='8'/></E>", 285,
         "key reference 8 matches no key value"},
        {"keyref scope duplicate", kKey + Ic("keyref", "R", "ref", {"@to"}, "K"),
         "<E><item id='7'/><item id='7'/><ref to='7'/></E>", 286, "duplicate key value 7"},
        {"field two values", Ic("unique", "U", "item", {"v"}), "<E><item><v>x</v><v>y</v></item></E>", 294,
         "field v selects more than one value"},
        {"field on complex element", Ic("unique", "U", ".", {"item"}), "<E><item/></E>", 295,
         "field item selects an element without simple content"},
        {"fields kept apart", Ic("key", "K2", "item", {"@a", "@b"}), "<E><item a='ab' b='c'/><item a='a' b='bc'/></E>", 0, ""},
        {"fields equal", Ic("key", "K2", "item", {"@a", "@b"}), "<E><item a='a' b='c'/><item a='a' b='c'/></E>", 287, ""},
        {"five constraints on one node", five, "<E><item id='1' a='x' b='y'><v>q</v></item><item id='2' a='z' b='w'/></E>", 0, ""},
        {"descendant selector", Ic("unique", "U", ".//v", {"."}), "<E><item><v>x</v></item><item><v>x</v></item></E>", 287, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Instance run(GetParam().enc);
        ASSERT_EQ(run.Load(Schema(Keys(r.constraints))), 0u) << run.f.col.all;
        EXPECT_EQ(run.Validate(r.doc), r.rc) << run.f.col.all;
        EXPECT_NE(run.f.col.all.find(r.text), std::string::npos) << run.f.col.all;
        if (!r.rc) {
            EXPECT_EQ(run.f.col.all, "");
        }
    }
}

TEST_P(DezStructureRoad, KeysByExpandedNameAndDeepScopes)
{
    {
        // Items of another namespace are not the selector's.
        Instance run(GetParam().enc);
        std::string schema = Schema(Keys(Ic("key", "K", "t:item", {"@id"})), true);
        ASSERT_EQ(run.Load(schema), 0u) << run.f.col.all;
        EXPECT_EQ(run.Validate("<t:E xmlns:t='urn:t'><t:item id='1'/><o:item xmlns:o='urn:o' id='1'/></t:E>"), 0u)
            << run.f.col.all;
    }
    {
        Instance run(GetParam().enc);
        ASSERT_EQ(run.Load(Schema(Keys(Ic("key", "K", "t:item", {"@id"})), true)), 0u) << run.f.col.all;
        EXPECT_EQ(run.Validate("<t:E xmlns:t='urn:t'><t:item id='1'/><t:item id='1'/></t:E>"), 287u) << run.f.col.all;
    }
    // Scopes nested far deeper than 64 levels, each with its own key.
    Instance run(GetParam().enc);
    ASSERT_EQ(run.Load(Schema("<xs:element name='N'><xs:complexType><xs:sequence>"
                              "<xs:element ref='N' minOccurs='0'/></xs:sequence><xs:attribute name='id'/>"
                              "</xs:complexType><xs:unique name='U'><xs:selector xpath='.//N'/>"
                              "<xs:field xpath='@id'/></xs:unique></xs:element>")),
              0u)
        << run.f.col.all;
    std::string doc;
    for (int i = 0; i < 150; ++i) doc += "<N id='n" + std::to_string(i) + "'>";
    for (int i = 0; i < 150; ++i) doc += "</N>";
    EXPECT_EQ(run.Validate(doc), 0u) << run.f.col.all;
    Instance again(GetParam().enc);
    ASSERT_EQ(again.Load(dezfix::Docs()["s.xsd"]), 0u);
    EXPECT_EQ(again.Validate("<N><N id='x'><N><N id='x'/></N></N></N>"), 287u) << again.f.col.all;
}

INSTANTIATE_TEST_SUITE_P(Roads, DezStructureRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

// An instance as deep as the parser lets a document be, validated on a
// thread with the stack the cache gives its service threads (256 KB):
// it validates, or ends with the nesting error, never overflows.
TEST(DezStructure, DeepInstanceOnAServiceThreadStack)
{
    uint32_t rc = 0;
    std::string log;
    RunOnServiceStack([&] {
        Instance run("UTF8");
        ASSERT_EQ(run.Load(Schema("<xs:element name='N'><xs:complexType><xs:sequence><xs:element ref='N' "
                                  "minOccurs='0'/></xs:sequence></xs:complexType></xs:element>")),
                  0u);
        std::string doc;
        for (int i = 0; i < 1990; ++i) doc += "<N>";
        for (int i = 0; i < 1990; ++i) doc += "</N>";
        rc = run.Validate(doc);
        log = run.f.col.all;
    });
    if (rc) {
        EXPECT_NE(log.find("elements nested too deeply"), std::string::npos) << rc << " " << log;
    }
}
