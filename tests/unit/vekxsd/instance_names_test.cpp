// Names, prefixes, namespaces and identity constraints of the instance
// against the schema's: the type an xsi:type names, with and without a
// prefix and through the default namespace, QName values with prefixes of
// every length in elements and attributes, the namespace an error names,
// and keys, keyrefs and uniques with their scopes and paths, in each data
// encoding; the instance is parsed both in the working context and in the
// caller's (UTF-8 data beside the UTF-16 working clone).
#include <gtest/gtest.h>

#include <string>

#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

const char kUrl[] = "file:///n/";

VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

const char kXsi[] = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// Types A and B (B extends A with an attribute n) in urn:foo, an element
// q of xs:QName, an element c with a QName attribute.
const char kSchema[] =
    "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:f='urn:foo'"
    " targetNamespace='urn:foo' elementFormDefault='qualified'>"
    "<xs:complexType name='A'/>"
    "<xs:complexType name='B'><xs:complexContent><xs:extension base='f:A'>"
    "<xs:attribute name='n' type='xs:int'/></xs:extension></xs:complexContent></xs:complexType>"
    "<xs:element name='root'><xs:complexType><xs:choice maxOccurs='unbounded'>"
    "<xs:element name='item' type='f:A'/><xs:element name='q' type='xs:QName'/>"
    "<xs:element name='c'><xs:complexType><xs:attribute name='v' type='xs:QName'/></xs:complexType></xs:element>"
    "</xs:choice></xs:complexType></xs:element></xs:schema>";

struct Row { const char *what; std::string body; uint32_t rc; const char *text; };

class DezInstanceNames : public ::testing::TestWithParam<dezfix::Road> {};

// The schema loaded, the row's instance validated, its verdict and message
// compared with the row's.
void Check(const char *enc, const std::string &schema, const Row &r, bool caller)
{
    SchemaCtx f(enc, DEZ_INIT_NO_GRAMMAR);
    f.sc->loader = &Loader;
    dezfix::Docs()["s.xsd"] = schema;
    ASSERT_EQ(DezLoadFlags(f.sc, (std::string(kUrl) + "s.xsd").c_str(), nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS), 0u)
        << f.col.all;
    ASSERT_EQ(VxsvMapSchemas(f.sc), 0u) << f.col.all;
    dezfix::Docs()["i.xml"] = "<?xml version='1.0'?>" + r.body;
    VezCtx *d = VezCreateCtx(caller ? f.x : f.sc->work->xctx, 0);
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE})
        VezAccess(d, kind, &dezfix::Open, &dezfix::Close, &dezfix::Read);
    ASSERT_EQ(VezURIParse(d, (std::string(kUrl) + "i.xml").c_str(), nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE), 0u)
        << f.col.all;
    f.parsed.push_back(d);
    uint32_t rc = DezValidate(f.sc, VezGetDocumentElement(d), nullptr);
    if (!r.rc) {
        EXPECT_EQ(rc, 0u) << f.col.all;
        EXPECT_EQ(f.col.all, "");
        return;
    }
    EXPECT_EQ(rc, r.rc) << f.col.all;
    EXPECT_NE(f.col.all.find(r.text), std::string::npos) << f.col.all;
    // Nothing but the document's own text appears in the message.
    for (unsigned char ch : f.col.all) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << f.col.all;
}

}  // namespace

TEST_P(DezInstanceNames, PrefixesAndNamespacesOfTheInstance)
{
    const std::string root = std::string("<root xmlns='urn:foo'") + kXsi;
    const Row rows[] = {
        {"xsi:type default namespace", root + "><item xsi:type='B' n='1'/></root>", 0, ""},
        {"xsi:type one-letter prefix", root + " xmlns:f='urn:foo'><item xsi:type='f:B' n='1'/></root>", 0, ""},
        {"xsi:type long prefix", root + " xmlns:foo='urn:foo'><item xsi:type='foo:B' n='1'/></root>", 0, ""},
        {"xsi:type prefix declared on the element",
         root + "><item xmlns:abc='urn:foo' xsi:type='abc:B' n='1'/></root>", 0, ""},
        // The type's own attribute is checked: the xsi:type took effect.
        {"xsi:type attribute value", root + "><item xsi:type='B' n='x'/></root>", 230, "invalid integer value x"},
        {"xsi:type unknown namespace", root + " xmlns:g='urn:gone'><item xsi:type='g:B'/></root>", 23,
         "no schema is known for the namespace urn:gone"},
        {"xsi:type unbound prefix", root + "><item xsi:type='gh:B'/></root>", 22, "namespace prefix gh is bound to no namespace"},
        {"QName one-letter prefix", root + " xmlns:a='urn:p'><q>a:x</q></root>", 0, ""},
        {"QName long prefix", root + " xmlns:ab='urn:p'><q>ab:x</q></root>", 0, ""},
        {"QName prefix on the element", root + "><q xmlns:abcd='urn:p'>abcd:x</q></root>", 0, ""},
        {"QName unbound prefix", root + " xmlns:ab='urn:p'><q>abc:x</q></root>", 246, "malformed qualified name"},
        {"QName attribute long prefix", root + " xmlns:ab='urn:p'><c v='ab:x'/></root>", 0, ""},
        {"QName attribute unbound prefix", root + "><c v='ab:x'/></root>", 246, "malformed qualified name (element c<-root, attribute v)"},
    };
    for (bool caller : {false, true}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (caller ? " (caller's context)" : ""));
            Check(GetParam().enc, kSchema, r, caller);
        }
    }
}

TEST_P(DezInstanceNames, IdentityConstraints)
{
    // A key on b's children c, its keyref on the same scope, and a unique
    // over a's descendants; the paths are written with blanks between
    // their tokens.
    const std::string schema =
        "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:element name='a'><xs:complexType><xs:sequence>"
        "<xs:element name='b' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
        "<xs:element name='c' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
        "<xs:attribute name='id' type='xs:int'/><xs:attribute name='r' type='xs:int'/><xs:attribute name='u' type='xs:string'/>"
        "</xs:complexType></xs:element></xs:sequence></xs:complexType>"
        "<xs:key name='k'><xs:selector xpath=' c '/><xs:field xpath='@ id'/></xs:key>"
        "<xs:keyref name='kr' refer='k'><xs:selector xpath='./c'/><xs:field xpath='attribute::r'/></xs:keyref>"
        "</xs:element></xs:sequence></xs:complexType>"
        "<xs:unique name='u'><xs:selector xpath='. // c'/><xs:field xpath='@u'/></xs:unique>"
        "</xs:element></xs:schema>";
    const Row rows[] = {
        // The scope's ancestors declare no constraint.
        {"key scope without content", "<a><b/></a>", 0, ""},
        {"key per scope", "<a><b><c id='1'/></b><b><c id='1'/></b></a>", 0, ""},
        {"key and keyref", "<a><b><c id='1'/><c id='2' r='1'/></b><b/></a>", 0, ""},
        {"key values compared as values", "<a><b><c id='1'/><c id=' 01' /></b></a>", 286, "duplicate key value"},
        {"duplicate key", "<a><b><c id='1'/><c id='1'/></b></a>", 286, "duplicate key value"},
        {"key field missing", "<a><b><c/></b></a>", 293, "a field of key k has no value"},
        {"dangling keyref", "<a><b><c id='1'/><c id='2' r='3'/></b></a>", 285, ""},
        {"keyref to another scope", "<a><b><c id='1'/></b><b><c id='2' r='1'/></b></a>", 285, ""},
        {"unique over descendants", "<a><b><c id='1' u='x'/></b><b><c id='1' u='x'/></b></a>", 287, ""},
        {"unique distinct", "<a><b><c id='1' u='x'/></b><b><c id='1' u='y'/></b></a>", 0, ""},
    };
    for (bool caller : {false, true}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (caller ? " (caller's context)" : ""));
            Check(GetParam().enc, schema, r, caller);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DezInstanceNames, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
