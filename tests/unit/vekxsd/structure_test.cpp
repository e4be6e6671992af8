// Instance structure in the three roads, judged by the tree validator and
// by the event-stream validator over the toolkit's pull parser alike:
// content models (sequences, choices, all groups, wildcards, substitution
// groups, qualified local declarations), attributes (required, prohibited,
// schema-instance ones, defaults, fixed values, xsi:type), matching by
// expanded name and identity constraints, in one table that both run.
// Then what each shape has of its own: defaults added to the tree and keys
// over deep trees; the events the stream hands back, content types,
// defaults delivered as text, text split over events, the recovery after
// an error, the 213 message, fragments, and the schema context left
// without a pointer to a destroyed validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

uint32_t LoadInto(SchemaCtx &f, const std::string &schema)
{
    dezfix::Docs()["s.xsd"] = schema;
    uint32_t rc = DezLoadFlags(f.sc, (std::string(kUrl) + "s.xsd").c_str(), nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
    if (!rc) rc = VxsvMapSchemas(f.sc);
    return rc;
}

// A parsed instance checked by the tree validator.
struct Instance {
    SchemaCtx f;
    explicit Instance(const char *enc) : f(enc, DEZ_INIT_NO_GRAMMAR) { f.sc->loader = &Loader; }
    uint32_t Load(const std::string &schema) { return LoadInto(f, schema); }
    VezCtx *doc = nullptr;
    uint32_t Validate(const std::string &text)
    {
        doc = f.Parse("i.xml", text);
        return DezValidate(f.sc, VezGetDocumentElement(doc), nullptr);
    }
};

// A pull parser over an instance text and an event validator on it.
struct Stream {
    SchemaCtx f;
    XmlEvCtx *ev = nullptr;
    VxsevCtx *v = nullptr;
    std::string text;
    int attrEvents = 0;            // attributes come as events of their own
    explicit Stream(const char *enc) : f(enc, DEZ_INIT_NO_GRAMMAR) { f.sc->loader = &Loader; }
    ~Stream()
    {
        Close();
    }
    void Close()
    {
        if (v) VxsevDestroyCtx(nullptr, v);
        v = nullptr;
        if (ev) XmlEvDestroyPPCtx(f.sc->work->xctx, ev);
        ev = nullptr;
    }
    uint32_t Load(const std::string &schema) { return LoadInto(f, schema); }
    bool Open(const std::string &doc)
    {
        Close();
        text = doc;
        XmlCtx *x = f.sc->work->xctx;
        uint32_t err = 9;
        ev = attrEvents ? XmlEvCreatePPCtx(x, &err, "attr_events", 1, nullptr) : XmlEvCreatePPCtx(x, &err, nullptr);
        if (!ev || err) return false;
        if (XmlEvLoadPPDoc(x, ev, "buffer", text.data(), text.size(), nullptr)) return false;
        err = 0;
        v = VxsevCreateCtx(x, ev, f.sc, &err);
        return v && !err;
    }
    uint32_t Validate(const std::string &doc, std::string *message = nullptr)
    {
        if (!Open(doc)) return 9999;
        char buf[DEZ_ERR_TEXT] = {0};
        char *p = buf;
        uint32_t rc = VxsevSchemaValidate(v, &p);
        if (message) *message = buf;
        return rc;
    }
    // Every event the driver hands back up to the end, error or failure.
    std::vector<int32_t> Events(const std::string &doc, size_t limit = 200)
    {
        std::vector<int32_t> out;
        if (!Open(doc)) return out;
        for (size_t i = 0; i < limit; ++i) {
            int32_t e = VxsevValidateTopDriver(v);
            out.push_back(e);
            if (e == VEZ_EV_END_DOC || e == -1) break;
        }
        return out;
    }
};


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
// An open R with n empty children of as many names, each with an attribute
// of a name of its own.
std::string ManyNames(int n)
{
    std::string s = "<R>";
    for (int i = 0; i < n; ++i) s += "<x" + std::to_string(i) + " a" + std::to_string(i) + "='v'/>";
    return s;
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

// Attributes of several types on a repeated element: a value met again,
// on the same attribute or another, must get the verdict its own type and
// place give it.
const std::string kRepeat = "<xs:simpleType name='Lower'><xs:restriction base='xs:string'>"
                            "<xs:pattern value='[a-z]+'/></xs:restriction></xs:simpleType>"
                            "<xs:simpleType name='Short'><xs:restriction base='Lower'><xs:maxLength value='3'/>"
                            "</xs:restriction></xs:simpleType>"
                            "<xs:element name='R'><xs:complexType><xs:sequence>"
                            "<xs:element name='E' maxOccurs='unbounded'><xs:complexType>"
                            "<xs:attribute name='w' type='Lower'/><xs:attribute name='s' type='Short'/>"
                            "<xs:attribute name='n' type='xs:int'/><xs:attribute name='q' type='xs:QName'/>"
                            "<xs:attribute name='i' type='xs:ID'/><xs:attribute name='r' type='xs:IDREF'/>"
                            "<xs:attribute name='u' type='xs:int'/>"
                            "</xs:complexType></xs:element></xs:sequence></xs:complexType>"
                            "<xs:unique name='UU'><xs:selector xpath='E'/><xs:field xpath='@u'/></xs:unique>"
                            "</xs:element>";

// E holds items (an int id, two strings a and b, string children v),
// references and elements of other namespaces; the constraints are given.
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
const std::string kKeyRef = kKey + Ic("keyref", "R", "ref", {"@to"}, "K");
const std::string kFive = Ic("unique", "U1", "item", {"@id"}) + Ic("unique", "U2", "item", {"@a"}) +
                          Ic("unique", "U3", "item", {"@b"}) + Ic("unique", "U4", "item", {"v"}) + kKey;
const std::string kTypes = "<xs:element name='R'><xs:complexType><xs:sequence>"
                           "<xs:element name='i' type='xs:int' default='5' minOccurs='0'/>"
                           "<xs:element name='s' type='xs:string' minOccurs='0' maxOccurs='unbounded'/>"
                           "<xs:element name='e' minOccurs='0'><xs:complexType/></xs:element>"
                           "<xs:element name='f' type='xs:string' fixed='F' minOccurs='0'/>"
                           "</xs:sequence></xs:complexType></xs:element>";

// A model made of a named group, and one nested in an element of its own.
const std::string kPastGroup = "<xs:group name='G'><xs:sequence><xs:element name='a'/><xs:element name='b'/>"
                               "</xs:sequence></xs:group><xs:element name='R'><xs:complexType>"
                               "<xs:group ref='G'/></xs:complexType></xs:element>";
const std::string kPastNested = "<xs:complexType name='X'><xs:sequence><xs:element name='a' type='xs:int'/>"
                                "</xs:sequence></xs:complexType>"
                                "<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='x' type='X'/>"
                                "<xs:element name='y' minOccurs='0'><xs:complexType><xs:sequence>"
                                "<xs:element name='x' type='X' minOccurs='0'/></xs:sequence></xs:complexType>"
                                "</xs:element></xs:sequence></xs:complexType></xs:element>";

// Defaults of a local and of a global (qualified) attribute on elements
// with and without attributes of their own, seen by a constraint over both.
const std::string kDefaultKeys =
    "<xs:attribute name='g' type='xs:int' default='7'/>"
    "<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='E' maxOccurs='unbounded'>"
    "<xs:complexType><xs:attribute name='o'/><xs:attribute name='d' type='xs:int' default='1'/>"
    "<xs:attribute ref='t:g'/></xs:complexType></xs:element></xs:sequence></xs:complexType>"
    "<xs:unique name='UD'><xs:selector xpath='t:E'/><xs:field xpath='@d'/><xs:field xpath='@t:g'/></xs:unique>"
    "</xs:element>";

// Substitution groups whose members may not stand for their head: h of
// type B; m in its group, of type D derived from B through a type M that
// blocks the method of both steps; the model given on r.
std::string Between(const char *method, const std::string &model)
{
    const std::string content = "<xs:sequence><xs:element name='a' minOccurs='0'/></xs:sequence>";
    const bool ext = std::string(method) == "extension";
    auto derived = [&](const char *name, const char *base, const char *attrs) {
        return std::string("<xs:complexType name='") + name + "'" + attrs + "><xs:complexContent><xs:" + method +
               " base='" + base + "'>" + (ext ? "" : content) + "</xs:" + method + "></xs:complexContent></xs:complexType>";
    };
    return "<xs:complexType name='B'>" + content + "</xs:complexType>" +
           derived("M", "B", (std::string(" block='") + method + "'").c_str()) + derived("D", "M", "") +
           "<xs:element name='h' type='B'/><xs:element name='m' type='D' substitutionGroup='h'/>"
           "<xs:element name='r'><xs:complexType>" + model + "</xs:complexType></xs:element>";
}
const std::string kRefH = "<xs:sequence><xs:element ref='h'/></xs:sequence>";
const std::string kRefHOrInt = "<xs:choice><xs:element ref='h'/><xs:element name='m' type='xs:int'/></xs:choice>";
// h blocks extension and m extends its type.
const std::string kHeadBlocks = "<xs:complexType name='B'/><xs:complexType name='E'><xs:complexContent>"
                                "<xs:extension base='B'/></xs:complexContent></xs:complexType>"
                                "<xs:element name='h' type='B' block='extension'/>"
                                "<xs:element name='m' type='E' substitutionGroup='h'/>"
                                "<xs:element name='r'><xs:complexType>" + kRefHOrInt + "</xs:complexType></xs:element>";
// m is abstract in h's group.
std::string AbstractMember(const std::string &model)
{
    return "<xs:element name='h' type='xs:string'/><xs:element name='m' abstract='true' substitutionGroup='h'/>"
           "<xs:element name='r'><xs:complexType>" + model + "</xs:complexType></xs:element>";
}
// n is in the group of m, which is in h's group and blocks substitution.
std::string MemberOfBlocking(const char *head)
{
    return std::string("<xs:element name='h'/><xs:element name='m' substitutionGroup='h' block='substitution'/>"
                       "<xs:element name='n' substitutionGroup='m'/><xs:element name='r'><xs:complexType>"
                       "<xs:sequence><xs:element ref='") + head + "'/></xs:sequence></xs:complexType></xs:element>";
}

// NOTATION and QName types of urn:t whose one enumerated value is t:png,
// for two attributes of R and its child e.
const std::string kNames = "<xs:notation name='png' public='image/png'/>"
                           "<xs:simpleType name='F'><xs:restriction base='xs:NOTATION'><xs:enumeration value='t:png'/>"
                           "</xs:restriction></xs:simpleType>"
                           "<xs:simpleType name='Q'><xs:restriction base='xs:QName'><xs:enumeration value='t:png'/>"
                           "</xs:restriction></xs:simpleType>"
                           "<xs:element name='R'><xs:complexType><xs:sequence>"
                           "<xs:element name='e' type='t:Q' minOccurs='0'/></xs:sequence>"
                           "<xs:attribute name='fmt' type='t:F'/><xs:attribute name='q' type='t:Q'/>"
                           "</xs:complexType></xs:element>";

// Elements without a type, e blocking restriction, and a complex type C
// (a restriction of anyType).
const std::string kUntyped = "<xs:complexType name='C'><xs:sequence><xs:element name='c' minOccurs='0'/></xs:sequence>"
                             "</xs:complexType><xs:element name='R'><xs:complexType><xs:sequence>"
                             "<xs:element name='e' block='restriction' minOccurs='0'/><xs:element name='g' minOccurs='0'/>"
                             "</xs:sequence></xs:complexType></xs:element>";
const char kXsiXs[] = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xs='http://www.w3.org/2001/XMLSchema'";

// A mixed element with a fixed value.
const std::string kMixedFixed = "<xs:element name='R' fixed='ab'><xs:complexType mixed='true'><xs:sequence>"
                                "<xs:element name='c' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>";

// Which validator a row runs through: both, or only the one that can take
// its input.  A malformed instance reaches the stream validator alone (the
// tree's parse refuses it first).
enum Shapes { Both, TreeOnly, StreamOnly };

struct Row {
    const char *what;
    std::string schema;
    bool tns;
    std::string doc;
    uint32_t rc;
    std::vector<const char *> texts;   // in the tree's error log
    Shapes shapes = Both;
};

const Row kRows[] = {
    {"sequence short", kSeq, false, "<R><a>1</a></R>", 213,
     {"b occurs 0 times, fewer than its minimum 1", "sequence occurs 0 times, fewer than its minimum 1"}},
    {"sequence whole", kSeq, false, "<R> <a>1</a> <!-- c --> <b>2</b> </R>", 0, {}},
    {"sequence whole with a processing instruction", kSeq, false, "<R> <a>1</a> <!-- c --> <?p x?> <b>2</b> </R>", 0, {}},
    {"sequence text", kSeq, false, "<R><a>1</a>x<b>2</b></R>", 201, {"may contain only elements"}},
    {"sequence extra", kSeq, false, "<R><a>1</a><b>2</b><a>3</a></R>", 204, {"not allowed by the content model"}},
    // The child that matched is invalid: its own error is the answer.
    {"sequence invalid child", kSeqMany, false, "<R><a>1</a><a>x</a></R>", 230, {"invalid integer value x"}},
    {"sequence repeated", kSeqMany, false, "<R><a>1</a><b>2</b><a>3</a><a>4</a></R>", 0, {}},
    {"source failure", kSeq, false, "<R><a>1</b></R>", 225, {}, StreamOnly},
    {"all any order", kAll, false, "<R><b/><a/></R>", 0, {}},
    {"all missing", kAll, false, "<R><b/></R>", 320, {"xs:all"}},
    {"all twice", kAll, false, "<R><a/><b/><a/></R>", 204, {"not allowed by the content model"}},
    {"choice counted", kChoice, false, "<R><b/><a/><b/></R>", 0, {}},
    {"choice too few", kChoice, false, "<R><b/></R>", 213, {"choice occurs 1 times, fewer than its minimum 2"}},
    {"other foreign", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><o:x xmlns:o='urn:o'/></t:R>", 0, {}},
    {"other target", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><t:x/></t:R>", 213, {"any occurs 0 times"}},
    {"other unqualified", Any("##other", "lax"), true, "<t:R xmlns:t='urn:t'><x/></t:R>", 213, {"any occurs 0"}},
    {"lax undeclared", Any("##any", "lax"), false, "<R><x/><o:y xmlns:o='urn:o'/><k>1</k></R>", 0, {}},
    {"lax undeclared nested", Any("##any", "lax"), false, "<R><x><x/></x><o:y xmlns:o='urn:o'/><k>1</k></R>", 0, {}},
    {"lax declared invalid", Any("##any", "lax"), false, "<R><k>z</k></R>", 230, {}},
    // More distinct names than the run converts once and keeps: the names
    // after them are still matched by their text.
    {"lax after many distinct names", Any("##any", "lax"), false, ManyNames(5000) + "<k>z</k><k>1</k></R>", 230,
     {"invalid integer value z"}},
    {"strict undeclared", Any("##any", "strict"), false, "<R><x/></R>", 21, {"element x is not declared"}},
    {"strict no schema", Any("##any", "strict"), false, "<R><o:y xmlns:o='urn:o'/></R>", 23,
     {"no schema is known for the namespace urn:o"}},
    {"skip", Any("##any", "skip"), false, "<R><x a='1'><k>q</k></x></R>", 0, {}},
    {"skip nested and after", Any("##any", "skip"), false, "<R><x a='1'><x>q</x><k>q</k></x><k>2</k></R>", 0, {}},
    {"substitution member", kSubst, false, "<R><M>v</M></R>", 0, {}},
    {"substitution blocked", kSubstBlocked, false, "<R><M>v</M></R>", 206, {"element H does not allow substitution"}},
    // The types between a member's type and its head's block with the
    // head: a member that may not stand for the head leaves its name to
    // the branches after it, and is refused when none takes it.
    {"member through a type blocking extension", Between("extension", kRefH), false, "<r><m/></r>", 206,
     {"element h does not allow substitution"}},
    {"member through a type blocking restriction", Between("restriction", kRefH), false, "<r><m/></r>", 206,
     {"element h does not allow substitution"}},
    {"member through a blocking type beside a local of its name", Between("extension", kRefHOrInt), false,
     "<r><m>1</m></r>", 0, {}},
    {"member the head blocks beside a local of its name", kHeadBlocks, false, "<r><m>1</m></r>", 0, {}},
    {"abstract member beside a local of its name", AbstractMember(kRefHOrInt), false, "<r><m>39</m></r>", 0, {}},
    {"abstract member that nothing else takes", AbstractMember(kRefH), false, "<r><m>39</m></r>", 157,
     {"m is abstract"}},
    {"abstract member at an optional particle that nothing else takes",
     AbstractMember("<xs:sequence><xs:element ref='h' minOccurs='0'/><xs:element name='b' minOccurs='0'/>"
                    "</xs:sequence>"), false, "<r><m>39</m></r>", 157, {"m is abstract"}},
    {"member through a blocking type at an optional particle that nothing else takes",
     Between("extension", "<xs:sequence><xs:element ref='h' minOccurs='0'/><xs:element name='b'/></xs:sequence>"), false,
     "<r><m/></r>", 206, {"element h does not allow substitution"}},
    {"abstract member before an optional local", AbstractMember("<xs:sequence><xs:element ref='h' minOccurs='0'/>"
     "<xs:element name='m' type='xs:int' minOccurs='0'/></xs:sequence>"), false, "<r><m>39</m></r>", 0, {}},
    // A member's block concerns the particles of that member only.
    {"member of a member that blocks substitution", MemberOfBlocking("h"), false, "<r><n/></r>", 0, {}},
    {"member of the member that blocks substitution", MemberOfBlocking("m"), false, "<r><n/></r>", 206,
     {"element m does not allow substitution"}},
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
    // Under a declaration without a type only its block refuses a type.
    {"xsi type simple under an untyped element that blocks it", kUntyped, false,
     std::string("<R") + kXsiXs + "><e xsi:type='xs:int'>1</e></R>", 161,
     {"type int is derived from anyType by a derivation this element blocks"}},
    {"xsi type complex under an untyped element that blocks it", kUntyped, false,
     std::string("<R") + kXsiXs + "><e xsi:type='C'><c/></e></R>", 161,
     {"type C is derived from anyType by a derivation this element blocks"}},
    {"xsi type under an untyped element", kUntyped, false,
     std::string("<R") + kXsiXs + "><g xsi:type='xs:int'>1</g></R>", 0, {}},
    {"key valid", Keys(kKey), false, "<E><item id='1'/><item id='2'/></E>", 0, {}},
    {"key duplicate", Keys(kKey), false, "<E><item id='1'/><item id='01'/></E>", 287, {"duplicate key value 01"}},
    {"key missing", Keys(kKey), false, "<E><item id='1'/><item/></E>", 293, {"a field of key K has no value"}},
    {"unique missing", Keys(Ic("unique", "U", "item", {"@id"})), false, "<E><item id='1'/><item/></E>", 0, {}},
    {"unique duplicate", Keys(Ic("unique", "U", "item", {"@id"})), false, "<E><item id='1'/><item id='1'/></E>", 287, {}},
    {"keyref known", Keys(kKeyRef), false, "<E><item id='7'/><ref to='007'/></E>", 0, {}},
    {"keyref unknown", Keys(kKeyRef), false, "<E><item id='7'/><ref to='8'/></E>", 285,
     {"key reference 8 matches no key value"}},
    {"keyref scope duplicate", Keys(kKeyRef), false, "<E><item id='7'/><item id='7'/><ref to='7'/></E>", 286,
     {"duplicate key value 7"}},
    {"field two values", Keys(Ic("unique", "U", "item", {"v"})), false, "<E><item><v>x</v><v>y</v></item></E>", 294,
     {"field v selects more than one value"}},
    {"field on complex element", Keys(Ic("unique", "U", ".", {"item"})), false, "<E><item/></E>", 295,
     {"field item selects an element without simple content"}},
    {"field selects its own complex element", Keys(Ic("unique", "U", "item", {"."})), false, "<E><item id='1'/></E>", 295, {}},
    {"fields kept apart", Keys(Ic("key", "K2", "item", {"@a", "@b"})), false,
     "<E><item a='ab' b='c'/><item a='a' b='bc'/></E>", 0, {}},
    {"fields equal", Keys(Ic("key", "K2", "item", {"@a", "@b"})), false, "<E><item a='a' b='c'/><item a='a' b='c'/></E>",
     287, {}},
    {"five constraints on one node", Keys(kFive), false,
     "<E><item id='1' a='x' b='y'><v>q</v></item><item id='2' a='z' b='w'/></E>", 0, {}},
    {"descendant selector", Keys(Ic("unique", "U", ".//v", {"."})), false,
     "<E><item><v>x</v></item><item><v>x</v></item></E>", 287, {}},
    // Past a model that is already complete: the child after it is the
    // error, however the model ended and wherever the element sits.
    {"past sequence then more", kSeq, false, "<R><a>1</a><b>2</b><b>3</b><a>4</a></R>", 204,
     {"not allowed by the content model"}},
    {"past sequence of unknown name", kSeq, false, "<R><a>1</a><b>2</b><zz/></R>", 204,
     {"not allowed by the content model"}},
    {"past sequence with text around", kSeq, false, "<R> <a>1</a> <b>2</b> <!-- c --> <a>3</a> </R>", 204,
     {"not allowed by the content model"}},
    {"past optional tail", kTypes, false, "<R><i>1</i><s/><e/><f>F</f><i>2</i></R>", 204,
     {"not allowed by the content model"}},
    {"past choice at its maximum", kChoice, false, "<R><a/><b/><a/><b/></R>", 204, {"not allowed by the content model"}},
    {"past group reference", kPastGroup, false, "<R><a/><b/><a/></R>", 204, {"not allowed by the content model"}},
    {"past base and extension", kExt, false, std::string("<S") + kXsi + " xsi:type='E'><a/><e/><e/></S>", 204,
     {"not allowed by the content model"}},
    {"past nested model", kPastNested, false, "<R><x><a>1</a><a>2</a></x><y/></R>", 204,
     {"not allowed by the content model"}},
    {"past nested model, parent complete", kPastNested, false, "<R><x><a>1</a></x><y/><x/></R>", 204,
     {"not allowed by the content model"}},
    {"past model of a lax element", Any("##any", "lax") + "<xs:element name='w'><xs:complexType><xs:sequence>"
     "<xs:element name='k'/></xs:sequence></xs:complexType></xs:element>", false,
     "<R><w><k/><k/></w></R>", 204, {"not allowed by the content model"}},
    {"defaults on every element", kDefaultKeys, true, "<t:R xmlns:t='urn:t'><t:E/><t:E o='a'/></t:R>", 287,
     {"duplicate"}},
    {"defaults beside given values", kDefaultKeys, true,
     "<t:R xmlns:t='urn:t'><t:E/><t:E o='a' d='2'/><t:E t:g='8'/><t:E o='b' d='2' t:g='8'/></t:R>", 0, {}},
    {"default equals a given value", kDefaultKeys, true,
     "<t:R xmlns:t='urn:t'><t:E d='2'/><t:E o='a' d='2' t:g='7'/></t:R>", 287, {"duplicate"}},
    // Values met again: each occurrence is judged by its own type, its
    // element's namespaces and what the document recorded before it.
    {"repeated values pass", kRepeat, false, "<R><E w='ab' s='ab' n='1'/><E w='cd' s='ab' n='1'/><E w='ef' n='1'/></R>",
     0, {}},
    {"text that passed a type fails a narrower one", kRepeat, false, "<R><E w='abcd'/><E s='abcd'/></R>", 222,
     {"value abcd is longer than the maximum length"}},
    {"text that passed a type fails another", kRepeat, false, "<R><E w='abc'/><E n='abc'/></R>", 230,
     {"invalid integer value abc"}},
    {"value that failed fails again", kRepeat, false, "<R><E n='x'/><E n='1'/><E n='x'/></R>", 230,
     {"invalid integer value x"}},
    {"qualified name bound then unbound", kRepeat, false, "<R><E q='p:x' xmlns:p='urn:p'/><E q='p:x'/></R>",
     246, {"attribute q"}},
    {"identifier repeated", kRepeat, false, "<R><E i='k1'/><E i='k1'/></R>", 280,
     {"ID k1 is used more than once"}},
    {"reference repeated to nothing", kRepeat, false, "<R><E i='k1' r='k1'/><E r='k2'/><E r='k2'/></R>",
     281, {"no ID k2 exists for this IDREF"}},
    {"unique value repeated", kRepeat, false, "<R><E n='1'/><E u='1'/><E u='2'/><E u='01'/></R>", 287,
     {"duplicate"}},
    // The values of NOTATION and QName enumerations are names: their
    // prefixes are read where each is written.
    {"notation enumeration through another prefix", kNames, true,
     "<t:R xmlns:t='urn:t' xmlns:p='urn:t' fmt='p:png'/>", 0, {}},
    {"qualified-name enumeration through the default namespace", kNames, true, "<R xmlns='urn:t' q='png'/>", 0, {}},
    {"qualified-name enumeration in element text", kNames, true,
     "<t:R xmlns:t='urn:t'><t:e xmlns:p='urn:t'>p:png</t:e></t:R>", 0, {}},
    {"qualified-name enumeration, the same text in another namespace", kNames, true,
     "<R xmlns='urn:t' xmlns:t='urn:o' q='t:png'/>", 290, {"value t:png is not one of the enumerated values"}},
    {"notation enumeration, a prefix of another namespace", kNames, true,
     "<t:R xmlns:t='urn:t' xmlns:p='urn:o' fmt='p:png'/>", 290, {"value p:png is not one of the enumerated values"}},
    // The text of mixed content is compared with its fixed value as it
    // stands; comments split it without a trace, CDATA sections are text.
    {"mixed fixed value", kMixedFixed, false, "<R>ab</R>", 0, {}},
    {"mixed fixed value other", kMixedFixed, false, "<R>ax</R>", 205,
     {"has the value \"ax\" instead of its fixed value \"ab\""}},
    {"mixed fixed value with blanks", kMixedFixed, false, "<R> ab </R>", 205, {"the value \" ab \""}},
    {"mixed fixed value around a comment", kMixedFixed, false, "<R>a<!-- c -->b</R>", 0, {}},
    {"mixed fixed value of a CDATA section", kMixedFixed, false, "<R><![CDATA[ab]]></R>", 0, {}},
    {"mixed fixed value with a CDATA section", kMixedFixed, false, "<R><![CDATA[a]]>x</R>", 205, {"the value \"ax\""}},
    {"mixed fixed value empty", kMixedFixed, false, "<R/>", 0, {}},
    {"past model deep inside", kPastNested, false, "<R><x><a>1</a></x><y><x><a>2</a><a>3</a></x></y></R>", 204,
     {"not allowed by the content model"}},
};

}  // namespace

class DezStructureRoad : public ::testing::TestWithParam<dezfix::Road> {};

// Each row through the tree validator and through the stream validator:
// the same verdict, the tree's log with every text of the row and the
// stream's message (its first error) with the first, nothing logged or
// answered for a valid instance.
TEST_P(DezStructureRoad, TreeAndStreamGiveTheRowsVerdicts)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.what);
        if (r.shapes == Both) {
            Instance run(GetParam().enc);
            ASSERT_EQ(run.Load(Schema(r.schema, r.tns)), 0u) << run.f.col.all;
            EXPECT_EQ(run.Validate(r.doc), r.rc) << run.f.col.all;
            for (const char *t : r.texts) EXPECT_NE(run.f.col.all.find(t), std::string::npos) << t << "\n" << run.f.col.all;
            if (!r.rc) {
                EXPECT_EQ(run.f.col.all, "");
            }
        }
        if (r.shapes == TreeOnly) continue;
        Stream s(GetParam().enc);
        ASSERT_EQ(s.Load(Schema(r.schema, r.tns)), 0u) << s.f.col.all;
        std::string msg;
        EXPECT_EQ(s.Validate(r.doc, &msg), r.rc) << s.f.col.all << msg;
        if (!r.texts.empty()) {
            EXPECT_NE(msg.find(r.texts[0]), std::string::npos) << r.texts[0] << "\n" << msg;
        }
        if (!r.rc) {
            EXPECT_EQ(msg, "");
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

// Every element that lacks an attribute takes the default in its own list,
// after its own attributes, also when many elements share the default.
TEST_P(DezStructureRoad, DefaultsOfEveryElementInItsOwnList)
{
    Instance run(GetParam().enc);
    ASSERT_EQ(run.Load(Schema(kDefaultKeys, true)), 0u) << run.f.col.all;
    ASSERT_EQ(run.Validate("<t:R xmlns:t='urn:t'><t:E d='3'/><t:E/><t:E o='a' t:g='9'/><t:E t:g='8' o='b'/><t:E d='4'/></t:R>"), 0u)
        << run.f.col.all;
    std::vector<std::string> seen;
    for (VezNode *e = VezGetFirstChild(VezGetDocumentElement(run.doc)); e; e = VezGetNextSibling(e)) {
        VezList *map = VezGetAttributes(e);
        std::string line;
        for (uint32_t i = 0; i < VezNumAttributes(map); ++i) {
            VezNode *a = VezGetChildNode(map, i);
            const void *ns = VezGetNodeNamespace(a);
            line += (ns ? "{" + run.f.A(ns) + "}" : std::string()) + run.f.A(VezGetAttrName(a)) + "=" +
                    run.f.A(VezGetAttrValue(a)) + ";";
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"d=3;{urn:t}g=7;", "d=1;{urn:t}g=7;", "o=a;{urn:t}t:g=9;d=1;",
                                              "{urn:t}t:g=8;o=b;d=1;", "d=4;{urn:t}g=7;"}));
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

class DezEventRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezEventRoad, EventsComeBack)
{
    const struct { const char *what; std::string doc; std::vector<int32_t> events; } rows[] = {
        // Comments, processing instructions and white space pass unchanged.
        {"valid", "<!--c--><R><?p d?><a>1</a> <!--x--><b>2</b></R>",
         {2, 16, 10, 14, 10, 12, 11, 18, 16, 10, 12, 11, 11, 27}},
        // The text of one value arrives in pieces and is checked as one.
        {"pieces", "<R><a>1<![CDATA[2]]>3</a><b>4</b></R>", {2, 10, 10, 12, 23, 12, 11, 10, 12, 11, 11, 27}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Stream s(GetParam().enc);
        ASSERT_EQ(s.Load(Schema(kSeq)), 0u) << s.f.col.all;
        EXPECT_EQ(s.Events(r.doc), r.events) << s.f.col.all;
    }
    Stream s(GetParam().enc);
    ASSERT_EQ(s.Load(Schema(kSeq)), 0u);
    EXPECT_EQ(s.Validate("<R><a>1<![CDATA[2]]>x</a><b>4</b></R>"), 230u);
    // In attribute mode the attribute events pass unchanged.
    Stream a(GetParam().enc);
    a.attrEvents = 1;
    ASSERT_EQ(a.Load(Schema(kAttrs)), 0u);
    std::vector<int32_t> got = a.Events("<R req='1' d='x'/>");
    EXPECT_EQ(got, (std::vector<int32_t>{2, 10, 21, 12, 22, 21, 12, 22, 11, 27})) << a.f.col.all;
    // The attributes are still checked: a missing required one.
    std::vector<int32_t> bad = a.Events("<R d='x'/>");
    EXPECT_NE(std::find(bad.begin(), bad.end(), 28), bad.end()) << a.f.col.all;
}

TEST_P(DezEventRoad, ContentTypesDefaultsAndRecovery)
{
    const struct { const char *what; std::string schema; std::string doc; uint32_t rc; } rows[] = {
        {"text in element-only", kSeq, "<R>t<a>1</a><b>2</b></R>", 201},
        {"element in simple", kSeq, "<R><a><x/></a><b>2</b></R>", 202},
        {"text in empty", kTypes, "<R><e>t</e></R>", 200},
        {"empty int with default", kTypes, "<R><i/></R>", 0},
        {"empty fixed", kTypes, "<R><f/></R>", 0},
        {"fixed differs", kTypes, "<R><f>G</f></R>", 205},
        {"nil empty", std::string("<xs:element name='R' type='xs:int' nillable='true'/>"),
         std::string("<R") + kXsi + " xsi:nil='true'>4</R>", 200},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Stream s(GetParam().enc);
        ASSERT_EQ(s.Load(Schema(r.schema)), 0u) << s.f.col.all;
        EXPECT_EQ(s.Validate(r.doc), r.rc) << s.f.col.all;
    }
    Stream s(GetParam().enc);
    ASSERT_EQ(s.Load(Schema(kTypes)), 0u);
    // The default comes as character data, then the end element again.
    EXPECT_EQ(s.Events("<R><i/></R>"), (std::vector<int32_t>{2, 10, 10, 12, 11, 11, 27}));
    // After an error the failing element's later occurrences are skipped
    // and checking resumes at the next sibling of another name.
    EXPECT_EQ(s.Events("<R><s><x/></s><s>a</s><s><y/></s><e>t</e></R>"),
              (std::vector<int32_t>{2, 10, 10, 28, 10, 28, 11, 27}));
}

namespace {

// A scripted layer in front of the pull parser that holds back the start
// of the document.
struct NoStartDoc {
    XmlEvCtx layer{};
    XmlEventCb cbs{};
    XmlEvCtx *under = nullptr;
    static int32_t Next(void *c)
    {
        XmlEvCtx *u = static_cast<NoStartDoc *>(c)->under;
        int32_t e = XmlEvDispatch2(u, XMLEV_SLOT_Next + 1);
        return e == VEZ_EV_START_DOC ? XmlEvDispatch2(u, XMLEV_SLOT_Next + 1) : e;
    }
};

}  // namespace

TEST_P(DezEventRoad, StartElementWithoutStartOfDocument)
{
    Stream s(GetParam().enc);
    ASSERT_EQ(s.Load(Schema(kSeq)), 0u);
    ASSERT_TRUE(s.Open("<R><a>1</a><b>2</b></R>"));
    VxsevDestroyCtx(nullptr, s.v);
    NoStartDoc script;
    script.cbs.Next = &NoStartDoc::Next;
    script.under = s.ev;
    script.layer = {&script, &script.cbs, s.ev->magic, s.ev->flags, s.ev};
    uint32_t err = 0;
    s.v = VxsevCreateCtx(s.f.sc->work->xctx, &script.layer, s.f.sc, &err);
    ASSERT_NE(s.v, nullptr);
    char buf[DEZ_ERR_TEXT] = {0};
    char *p = buf;
    EXPECT_EQ(VxsevSchemaValidate(s.v, &p), 11u);
}

TEST_P(DezEventRoad, MessagesLengthsAndLifetime)
{
    Stream s(GetParam().enc);
    ASSERT_EQ(s.Load(Schema(kSeq + "<xs:element name='L'><xs:simpleType><xs:restriction base='xs:string'>"
                                   "<xs:maxLength value='3'/></xs:restriction></xs:simpleType></xs:element>")),
              0u);
    std::string msg;
    EXPECT_EQ(s.Validate("<R><a>1</a></R>", &msg), 213u);
    EXPECT_NE(msg.find("b occurs 0 times, fewer than its minimum 1"), std::string::npos) << msg;
    // Lengths count characters, not bytes, in every road.
    EXPECT_EQ(s.Validate("<L>\xC3\xA9\xC3\xA9\xC3\xA9</L>"), 0u) << s.f.col.all;
    EXPECT_EQ(s.Validate("<L>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</L>"), 222u);
    // A long value grows the text buffer.
    EXPECT_EQ(s.Validate("<R><a>" + std::string(20000, '0') + "1</a><b>2</b></R>"), 0u) << s.f.col.all;
    s.Close();
    EXPECT_EQ(s.f.sc->evValidator, nullptr);
    // The schema context still validates trees afterwards.
    VezCtx *doc = s.f.Parse("i.xml", "<R><a>1</a></R>");
    EXPECT_EQ(DezValidate(s.f.sc, VezGetDocumentElement(doc), nullptr), 213u);
}

TEST_P(DezEventRoad, DeepScopesAndNamespaces)
{
    Stream s(GetParam().enc);
    const std::string deep = "<xs:element name='N'><xs:complexType><xs:sequence>"
                             "<xs:element ref='N' minOccurs='0'/></xs:sequence><xs:attribute name='id'/></xs:complexType>"
                             "<xs:unique name='U'><xs:selector xpath='N'/><xs:field xpath='@id'/></xs:unique></xs:element>";
    ASSERT_EQ(s.Load(Schema(deep)), 0u) << s.f.col.all;
    std::string doc;
    for (int i = 0; i < 100; ++i) doc += "<N id='" + std::to_string(i) + "'>";
    for (int i = 0; i < 100; ++i) doc += "</N>";
    EXPECT_EQ(s.Validate(doc), 0u) << s.f.col.all;
}


namespace {

const std::string kValues =
    "<xs:element name='u' type='xs:anyURI'/>"
    "<xs:element name='f'><xs:simpleType><xs:restriction base='xs:float'><xs:pattern value='[0-9]+\\.[0-9]'/>"
    "</xs:restriction></xs:simpleType></xs:element>"
    "<xs:element name='d'><xs:simpleType><xs:restriction base='xs:double'><xs:pattern value='-?[0-9]E[0-9]'/>"
    "</xs:restriction></xs:simpleType></xs:element>"
    "<xs:element name='E'><xs:complexType><xs:sequence><xs:element name='item' maxOccurs='unbounded'>"
    "<xs:complexType><xs:sequence><xs:element name='m'><xs:complexType mixed='true'><xs:sequence>"
    "<xs:element name='i' minOccurs='0'/></xs:sequence></xs:complexType></xs:element></xs:sequence>"
    "</xs:complexType></xs:element></xs:sequence></xs:complexType>"
    "<xs:key name='K'><xs:selector xpath='item'/><xs:field xpath='m'/></xs:key></xs:element>";

}  // namespace

// Values checked alike by the tree and the stream; the anyURI verdicts are
// those of xmllint --schema.
TEST_P(DezEventRoad, ValuesAgreeInTreeAndStream)
{
    const struct { std::string doc; uint32_t rc; } rows[] = {
        {"<u>http://a.b/c?q#f</u>", 0}, {"<u>a b</u>", 0}, {"<u>x:</u>", 0}, {"<u>a{b</u>", 0},
        {"<u>http://[::1]:80/</u>", 0}, {"<u>a/b:c</u>", 0}, {"<u>http://u@h/</u>", 0}, {"<u></u>", 0},
        {"<u>%zz</u>", 235}, {"<u>http://a/%4</u>", 235}, {"<u>::</u>", 235}, {"<u>1a:b</u>", 235},
        {"<u>#a#b</u>", 235}, {"<u>a[b</u>", 235}, {"<u>http://[::1/</u>", 235}, {"<u>http://a:8x/</u>", 235},
        {"<f>1.5</f>", 0}, {"<f> 1.5 </f>", 0}, {"<f>15</f>", 333}, {"<d>-1E5</d>", 0}, {"<d>100000</d>", 333},
        // A key field that selects an element of mixed content has no
        // simple value, also when its text is plain.
        {"<E><item><m>a</m></item></E>", 295}, {"<E><item><m>a<i/>b</m></item></E>", 295},
    };
    Stream s(GetParam().enc);
    ASSERT_EQ(s.Load(Schema(kValues)), 0u) << s.f.col.all;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.doc);
        VezCtx *doc = s.f.Parse("v.xml", r.doc);
        EXPECT_EQ(DezValidate(s.f.sc, VezGetDocumentElement(doc), nullptr), r.rc) << s.f.col.all;
        EXPECT_EQ(s.Validate(r.doc), r.rc) << s.f.col.all;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DezEventRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

// An instance in another single-byte character set than the schema's is
// recoded on its way in: an enumerated accented value and a default.
TEST(DezEventCharsets, InstanceOfAnotherSingleByteSet)
{
    Stream s("WE8ISO8859P1");
    ASSERT_EQ(s.Load(Schema("<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='e'>"
                            "<xs:simpleType><xs:restriction base='xs:string'><xs:enumeration value='\xC3\xA9t\xC3\xA9'/>"
                            "</xs:restriction></xs:simpleType></xs:element></xs:sequence>"
                            "<xs:attribute name='a' default='\xC3\xA0'/></xs:complexType></xs:element>")),
              0u)
        << s.f.col.all;
    XmlCtx *x = MakeCtx("WE8PC850", nullptr, &s.f.col);
    ASSERT_NE(x, nullptr);
    if (!x->kw) VekInit(x, nullptr);
    for (const auto &[text, rc] : std::vector<std::pair<std::string, uint32_t>>{
             {"<R><e>\xC3\xA9t\xC3\xA9</e></R>", 0}, {"<R><e>ete</e></R>", 290}}) {
        SCOPED_TRACE(text);
        VezCtx *doc = VezCreateCtx(x, 0);
        ASSERT_EQ(VezBufferParse(doc, text.data(), text.size(), nullptr, nullptr, nullptr, 0), 0u) << s.f.col.all;
        VezNode *el = VezGetDocumentElement(doc);
        EXPECT_EQ(DezValidate(s.f.sc, el, nullptr), rc) << s.f.col.all;
        if (!rc) {
            // The default went in in the instance's own character set (0x85 is "a" with grave in code page 850).
            const uint8_t *v = static_cast<const uint8_t *>(VezGetAttrValue(VezGetChildNode(VezGetAttributes(el), 0)));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v[0], 0x85);
        }
        VezTerminate(doc);
        uint32_t err = 9;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        ASSERT_NE(ev, nullptr);
        ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", text.data(), text.size(), nullptr), 0u);
        VxsevCtx *v = VxsevCreateCtx(x, ev, s.f.sc, &err);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(VxsevSchemaValidate(v, nullptr), rc) << s.f.col.all;
        VxsevDestroyCtx(nullptr, v);
        XmlEvDestroyPPCtx(x, ev);
    }
    VekDestroy(x);
}

namespace {

// A source layer over the pull parser that knows the path of the one
// fragment the stream holds, and counts the events asked for after the
// fragment's top element has ended.
struct FragPath {
    struct Comp { std::string local, uri; };
    std::vector<Comp> comps;
    bool unicode = false;
    XmlEvCtx *below = nullptr;
    int depth = 0;
    int readPast = 0;
    bool ended = false;
    std::deque<std::u16string> wide;   // the UTF-16 forms handed out, never moved

    const void *Text(const std::string &s, uint32_t *bytes)
    {
        if (!unicode) {
            *bytes = static_cast<uint32_t>(s.size());
            return s.c_str();
        }
        wide.emplace_back(s.begin(), s.end());
        *bytes = static_cast<uint32_t>(2 * wide.back().size());
        return wide.back().c_str();
    }
    static int32_t Next(void *c)
    {
        FragPath *p = static_cast<FragPath *>(c);
        if (p->ended) ++p->readPast;
        int32_t ev = XmlEvDispatch2(p->below, XMLEV_SLOT_Next + 1);
        if (ev == VEZ_EV_START_ELEM) ++p->depth;
        if (ev == VEZ_EV_END_ELEM && --p->depth == 0) p->ended = true;
        return ev;
    }
    static void *Comps(void *c, void *, void *room, void *count, void *)
    {
        FragPath *p = static_cast<FragPath *>(c);
        if (p->comps.empty()) return nullptr;
        void **ids = static_cast<void **>(room);
        for (size_t i = 0; i < p->comps.size(); ++i) ids[i] = &p->comps[i];
        *static_cast<uint32_t *>(count) = static_cast<uint32_t>(p->comps.size());
        return room;
    }
    static void *Local(void *c, void *id, void *ns, void *bytes, void *)
    {
        FragPath *p = static_cast<FragPath *>(c);
        Comp *k = static_cast<Comp *>(id);
        *static_cast<uint32_t *>(ns) = k->uri.empty() ? 7u : static_cast<uint32_t>(k - p->comps.data()) + 100;
        return const_cast<void *>(p->Text(k->local, static_cast<uint32_t *>(bytes)));
    }
    static void *Uri(void *c, void *ns, void *bytes)
    {
        FragPath *p = static_cast<FragPath *>(c);
        size_t at = reinterpret_cast<uintptr_t>(ns) - 100;
        return const_cast<void *>(p->Text(p->comps[at].uri, static_cast<uint32_t *>(bytes)));
    }
};

}  // namespace

TEST_P(DezEventRoad, FragmentsFindTheirDeclarationFromTheirPath)
{
    // R declares a only locally; g is global.
    const std::string schema = "<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='x'/>"
                               "<xs:choice><xs:element name='a' type='xs:int'/></xs:choice></xs:sequence>"
                               "</xs:complexType></xs:element><xs:element name='g' type='xs:int'/>";
    using C = FragPath::Comp;
    const struct { const char *what; std::vector<C> path; uint32_t options; const char *doc; uint32_t rc; const char *text; } rows[] = {
        {"valid global fragment", {{"g", ""}}, 1, "<g>5</g>", 0, ""},
        {"invalid global fragment", {{"g", ""}}, 1, "<g>x</g>", 230, "invalid integer value x"},
        {"no path: the global declaration", {}, 1, "<g>5</g>", 0, ""},
        {"unknown top element", {{"zz", ""}}, 1, "<zz/>", 21, "element zz is not declared"},
        {"local element found in the content model", {{"R", ""}, {"a", ""}}, 1, "<a>7</a>", 0, ""},
        {"local element checked by its declaration", {{"R", ""}, {"a", ""}}, 1, "<a>y</a>", 230, "invalid integer"},
        {"local element without its path", {}, 1, "<a>7</a>", 21, "element a is not declared"},
        {"path without its last component", {{"R", ""}, {"a", ""}, {"q", ""}}, 0, "<a>7</a>", 0, ""},
        {"path naming no particle", {{"R", ""}, {"b", ""}}, 1, "<b>7</b>", 21, "element b is not declared"},
        {"unknown namespace: the global declaration", {{"g", "urn:none"}}, 1, "<g>5</g>", 0, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Stream s(GetParam().enc);
        ASSERT_EQ(s.Load(Schema(schema)), 0u) << s.f.col.all;
        ASSERT_TRUE(s.Open(r.doc));
        VxsevDestroyCtx(nullptr, s.v);
        FragPath path;
        path.comps = r.path;
        path.unicode = s.f.sc->work->xctx->unicode != 0;
        path.below = s.ev;
        XmlEventCb cbs{};
        cbs.Next = &FragPath::Next;
        cbs.GetPathCompsFromId = &FragPath::Comps;
        cbs.GetLocalFromId = &FragPath::Local;
        cbs.GetUriFromId = &FragPath::Uri;
        XmlEvCtx layer{&path, &cbs, XML_EVCTX_MAGIC, 0, s.ev};
        uint32_t err = 0;
        s.v = VxsevCreateCtx(s.f.sc->work->xctx, &layer, s.f.sc, &err);
        ASSERT_TRUE(s.v && !err);
        char buf[DEZ_ERR_TEXT] = {0};
        char *msg = buf;
        EXPECT_EQ(VxsevSchemaValidateFrag(s.v, &path, &msg, r.options), r.rc) << s.f.col.all << buf;
        if (*r.text) {
            EXPECT_NE(std::string(buf).find(r.text), std::string::npos) << buf;
        }
        // The run ends with the fragment's top element: nothing after it is read.
        EXPECT_EQ(path.readPast, 0);
        s.Close();
    }
}
