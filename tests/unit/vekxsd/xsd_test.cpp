// The product's schemas: small schemas served as the built-in documents,
// instance documents checked against them by the full processor, the texts
// of the errors with their element paths, the defaults added, and bad
// schemas refused when loading.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "../vek/vektest.h"

namespace {

// Checks a schema processor through its C interface: each test loads schema text held in memory,
// validates short documents and compares return codes, messages and resulting attributes. A
// Fixture puts the schemas in g_docs, registers Open, Read and Close as access callbacks, and then
// has DezInitialize load the schemas through them. Check parses an instance on the same document
// context and validates its root, while Collected gathers the messages. g_docs is shared by the
// whole process and refilled by each Fixture, so two Fixtures with different schemas should not be
// loading at the same time.
const char kOtherSchema[] =
    "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='OTHER' type='xs:string'/></xs:schema>";

// Keyed by the file part of the URL. The callbacks take their documents from here and ignore their
// first argument, so changing the map changes what the next DezInitialize can find.
std::map<std::string, std::string> g_docs;

// One open document and its read position. It holds its own copy of the text, so a later change to
// g_docs does not disturb a read in progress. pos never exceeds text.size().
struct Served { std::string text; size_t pos = 0; };

// Finds the document by file name alone; the URL string is ignored. On success the caller owns the
// new Served through *handle until Close deletes it.
int Open(void *, const char *, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    // A null pointer is replaced before the lookup, because building the std::string key from null
    // is undefined behaviour.
    const char *file = parts && parts->file ? parts->file : "";
    auto it = g_docs.find(file);
    // On this path *length and *handle are left untouched; only the non-zero return tells the
    // caller that there is nothing to read or close.
    if (it == g_docs.end()) return 202;
    Served *s = new Served{it->second, 0};
    *length = s->text.size();
    *handle = s;
    return 0;
}

// Hands out the text in pieces no larger than the buffer. With 10 bytes of text and a buffer of 4,
// three calls give counts 4, 4 and 2, and *eoi becomes 1 on the third, together with the last
// bytes and not on an extra empty call.
int Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    // The subtraction is unsigned and would wrap if pos passed the end; taking the smaller of the
    // two sizes here is what keeps pos within the text.
    size_t n = std::min(size, s->text.size() - s->pos);
    memcpy(buf, s->text.data() + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == s->text.size();
    return 0;
}

// Ends the ownership begun in Open. Clearing the handle makes a repeated call on the same slot
// delete a null pointer, which does nothing.
int Close(void *, void **handle)
{
    delete static_cast<Served *>(*handle);
    *handle = nullptr;
    return 0;
}

// Wraps top-level declarations in a schema root that binds the xs prefix. No targetNamespace is
// set, so the declared elements are in no namespace and the instances can use plain unprefixed
// names.
std::string Schema(const std::string &body)
{
    return "<?xml version='1.0'?>\n<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>" + body +
           "</xs:schema>";
}

// A document context whose built-in documents are the given schema (as
// "marlpost.xsd") and a small second one.
struct Fixture {
    // The context keeps this member's address as its handler argument, so a Fixture must stay
    // where it was built. Members are destroyed after the destructor body, so col still exists
    // while both contexts are being terminated.
    Collected col;
    VezCtx *ctx = nullptr;
    // Null when the schemas were refused. A test that terminates it early must also set it to
    // null, or the destructor would terminate it a second time.
    DezCtx *sc = nullptr;
    // The code DezInitialize gave, kept because a constructor cannot return it; the tests of bad
    // schemas compare it.
    uint32_t initErr = 0;

    // The order matters: the documents and the access callbacks have to be in place before
    // DezInitialize, which fetches the schemas while it runs.
    explicit Fixture(const std::string &schema)
    {
        UseShippedMessages();
        // Drops what an earlier test left, including the effect of an entry it erased.
        g_docs.clear();
        g_docs["marlpost.xsd"] = schema;
        g_docs["mqstatsrepos.xsd"] = kOtherSchema;
        uint32_t err = 0;
        ctx = VezInitialize(&err, nullptr, nullptr, nullptr, &Collected::Handler, &col, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a failure is only
        // recorded here and the tests check sc themselves.
        EXPECT_NE(ctx, nullptr) << err;
        // All three access kinds get the same callbacks, so a schema request made through any of
        // them ends in g_docs.
        for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE})
            EXPECT_EQ(VezAccess(ctx, kind, &Open, &Close, &Read), 0u);
        // The result is not checked here, since for a bad schema null is the expected outcome.
        sc = DezInitialize(ctx, &initErr);
    }
    ~Fixture()
    {
        // The schema context was made on the document context, so it goes first. sc may be null
        // here, which MissingArguments covers.
        DezTerminate(sc);
        VezTerminate(ctx);
    }
    // Parses the instance and validates its document element.
    uint32_t Check(const std::string &doc)
    {
        // Leaves only this document's messages for the comparisons that follow. col.last is not
        // reset, so it means something only after a call that reported an error.
        col.all.clear();
        uint32_t rc = VezBufferParse(ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE);
        EXPECT_EQ(rc, 0u) << col.all;
        // This value differs from every code the tests expect, so a document that fails to parse
        // cannot pass for a validation result.
        if (rc) return 0xFFFFFFFFu;
        return DezValidate(sc, VezGetDocumentElement(ctx));
    }
    // Reads the root of the document parsed last, so after a Check it shows the attributes as
    // validation left them.
    std::string Attr(const char *name)
    {
        VezNode *r = VezGetDocumentElement(ctx);
        // Gives absence its own marker, so a missing attribute is not mistaken for one with an
        // empty value.
        if (!VezHasAttribute(r, name)) return "<absent>";
        return static_cast<const char *>(VezGetAttribute(r, name));
    }
};

// One schema, one document and the expected outcome. With rc 0 the document must be valid and
// produce no message at all; text is looked at only when rc is not 0.
struct Case {
    const char *what;
    // Only the declarations; the test passes them through Schema to get a full document.
    const char *schema;
    const char *doc;
    uint32_t rc;
    const char *text;  // expected part of the error text
};

// minOccurs and maxOccurs are 1 when left out, so A comes exactly once, B at most once, and C once
// or twice, in that order. A C and A B C C pass; A alone does not.
const char kSeq[] =
    "<xs:element name='R'><xs:complexType><xs:sequence>"
    "<xs:element name='A' type='xs:string'/>"
    "<xs:element name='B' type='xs:string' minOccurs='0'/>"
    "<xs:element name='C' type='xs:string' maxOccurs='2'/>"
    "</xs:sequence></xs:complexType></xs:element>";
// Only maxOccurs is raised, so at least one child is still needed: any mix of A and B passes, but
// an empty R fails.
const char kChoice[] =
    "<xs:element name='R'><xs:complexType><xs:choice maxOccurs='unbounded'>"
    "<xs:element name='A' type='xs:string'/><xs:element name='B' type='xs:string'/>"
    "</xs:choice></xs:complexType></xs:element>";
// Each child may come once at most, in either order, and only A is required: A, A B and B A are
// the accepted contents.
const char kAll[] =
    "<xs:element name='R'><xs:complexType><xs:all>"
    "<xs:element name='A' type='xs:string'/><xs:element name='B' type='xs:string' minOccurs='0'/>"
    "</xs:all></xs:complexType></xs:element>";
// NAME is the only required attribute, so a row can give NAME plus the one attribute under test.
// PORT has a default and VER a fixed value, which validation adds when they are left out. LIST_ST
// applies the 1 to 65535 range of PORT_ST to each item, and PW and PROXYPASSWORD share one type
// although the value of the latter is reported as hidden.
const char kAttrs[] =
    "<xs:element name='R' type='R_T'/>"
    "<xs:complexType name='R_T'>"
    "<xs:attribute name='NAME' type='xs:string' use='required'/>"
    "<xs:attribute name='PORT' type='PORT_ST' default='80'/>"
    "<xs:attribute name='MODE' type='MODE_ST'/>"
    "<xs:attribute name='VER' type='xs:string' fixed='1.0'/>"
    "<xs:attribute name='OLD' type='xs:string' use='prohibited'/>"
    "<xs:attribute name='ON' type='xs:boolean'/>"
    "<xs:attribute name='N' type='xs:int'/>"
    "<xs:attribute name='U' type='xs:unsignedShort'/>"
    "<xs:attribute name='ID' type='ID_ST'/>"
    "<xs:attribute name='PW' type='PW_ST'/>"
    "<xs:attribute name='L' type='LIST_ST'/>"
    "<xs:attribute name='D' type='xs:decimal'/>"
    "<xs:attribute name='T' type='xs:NMTOKENS'/>"
    "<xs:attribute name='K' type='xs:NCName'/>"
    "<xs:attribute name='PROXYPASSWORD' type='PW_ST'/>"
    "<xs:attribute name='BIG' type='xs:integer'/>"
    "</xs:complexType>"
    "<xs:simpleType name='PORT_ST'><xs:restriction base='xs:int'>"
    "<xs:minInclusive value='1'/><xs:maxInclusive value='65535'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='MODE_ST'><xs:restriction base='xs:token'>"
    "<xs:enumeration value='ON'/><xs:enumeration value='OFF'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='ID_ST'><xs:restriction base='xs:string'>"
    "<xs:pattern value='[a-z]+[0-9]*'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='PW_ST'><xs:restriction base='xs:string'>"
    "<xs:minLength value='2'/><xs:maxLength value='4'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='LIST_ST'><xs:list itemType='PORT_ST'/></xs:simpleType>";
// Holds one child for each kind of content: E empty, S a plain integer, X an integer that also
// carries an attribute, M text mixed with elements. E is the only required child.
const char kContent[] =
    "<xs:element name='R'><xs:complexType><xs:sequence>"
    "<xs:element name='E'><xs:complexType/></xs:element>"
    "<xs:element name='S' type='xs:int' minOccurs='0'/>"
    "<xs:element name='X' minOccurs='0'><xs:complexType><xs:simpleContent><xs:extension base='xs:int'>"
    "<xs:attribute name='a' type='xs:string' default='d'/></xs:extension></xs:simpleContent></xs:complexType>"
    "</xs:element>"
    "<xs:element name='M' minOccurs='0'><xs:complexType mixed='true'><xs:sequence>"
    "<xs:element name='I' type='xs:string' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType></xs:element>";
// Three levels deep, so that error paths have several steps. LISTEN is declared globally and
// reached by ref, and CACHE_T is used before its definition.
const char kDeep[] =
    "<xs:element name='QUENVAR'><xs:complexType><xs:sequence>"
    "<xs:element name='CACHE' type='CACHE_T' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:complexType name='CACHE_T'><xs:sequence><xs:element ref='LISTEN'/></xs:sequence></xs:complexType>"
    "<xs:element name='LISTEN'><xs:complexType>"
    "<xs:attribute name='PORT' type='xs:unsignedShort' use='required'/></xs:complexType></xs:element>";

// Paths run from the innermost element outwards, as in LISTEN<-CACHE<-QUENVAR. Code 213 means
// something required is still outstanding: in R with only A, the content ends and the path names
// R, while in R with C first, the path names C, the element met when A was due. Code 204 means the
// element has no place although nothing is outstanding, as with a third C when two are allowed.
const Case kCases[] = {
    {"sequence in full", kSeq, "<R><A/><B/><C/><C/></R>", 0, ""},
    {"optional left out", kSeq, "<R><A>x</A><C/></R>", 0, ""},
    {"required element missing", kSeq, "<R><A/></R>", 213, "DEZ-00213: C occurs 0 times, fewer than its minimum 1 (element R)"},
    {"out of order", kSeq, "<R><C/><A/></R>", 213, "A occurs 0 times, fewer than its minimum 1 (element C<-R)"},
    {"unknown element", kSeq, "<R><A/><X/><C/></R>", 213, "C occurs 0 times, fewer than its minimum 1 (element X<-R)"},
    {"too many", kSeq, "<R><A/><C/><C/><C/></R>", 204, "not allowed by the content model (element C<-R)"},
    {"root not declared", kSeq, "<Q/>", 21, "element Q is not declared (element Q)"},
    {"choice repeated", kChoice, "<R><A/><B/><A/></R>", 0, ""},
    {"choice empty", kChoice, "<R/>", 213, "choice occurs 0 times, fewer than its minimum 1 (element R)"},
    {"choice foreign", kChoice, "<R><A/><Z/></R>", 204, "not allowed by the content model (element Z<-R)"},
    {"all any order", kAll, "<R><B/><A/></R>", 0, ""},
    {"all twice", kAll, "<R><A/><A/></R>", 204, "not allowed by the content model (element A<-R)"},
    {"all required missing", kAll, "<R><B/></R>", 320, "the content does not match the xs:all group (element R)"},
    {"attributes valid", kAttrs,
     "<R NAME='n' PORT=' 8080 ' MODE=' OFF ' VER='1.0' ON='true' N='-5' U='65535' ID='ab12' PW='abc' L='1 2  3' "
     "D='-1.50' T='a b-c' K='x.y'/>",
     0, ""},
    {"unknown attribute", kAttrs, "<R NAME='n' Z='1'/>", 26, "attribute Z is not declared (element R, attribute Z)"},
    {"required attribute missing", kAttrs, "<R PORT='1'/>", 266, "the declaration needs NAME (element R)"},
    {"prohibited attribute", kAttrs, "<R NAME='n' OLD='x'/>", 264, "attribute OLD is not allowed on this declaration (element R, attribute OLD)"},
    {"fixed value differs", kAttrs, "<R NAME='n' VER='2.0'/>", 265, "attribute VER has the value \"2.0\" instead of its fixed value \"1.0\""},
    {"above maximum", kAttrs, "<R NAME='n' PORT='65536'/>", 292, "value 65536 is above the maximum (element R, attribute PORT)"},
    {"below minimum", kAttrs, "<R NAME='n' PORT='0'/>", 291, "value 0 is below the minimum"},
    {"not an integer", kAttrs, "<R NAME='n' PORT='8o'/>", 230, "invalid integer value 8o"},
    {"out of int range", kAttrs, "<R NAME='n' N='2147483648'/>", 230, "invalid integer value 2147483648 (element R, attribute N)"},
    {"negative unsigned", kAttrs, "<R NAME='n' U='-1'/>", 231, "invalid unsigned value -1 (element R, attribute U)"},
    {"not enumerated", kAttrs, "<R NAME='n' MODE='on'/>", 290, "value on is not one of the enumerated values (element R, attribute MODE)"},
    {"boolean", kAttrs, "<R NAME='n' ON='yes'/>", 242, "invalid boolean value yes"},
    {"pattern is whole-value", kAttrs, "<R NAME='n' ID='ab12x'/>", 333, "value ab12x does not match the pattern"},
    {"too short", kAttrs, "<R NAME='n' PW='a'/>", 221, "shorter than the minimum length"},
    {"too long", kAttrs, "<R NAME='n' PW='abcde'/>", 222, "longer than the maximum length"},
    {"list item out of range", kAttrs, "<R NAME='n' L='1 70000'/>", 292, "value 70000 is above the maximum (element R, attribute L)"},
    {"decimal", kAttrs, "<R NAME='n' D='1.2.3'/>", 234, "invalid decimal value 1.2.3"},
    {"NMTOKENS", kAttrs, "<R NAME='n' T='a b,c'/>", 238, "is not a valid name token"},
    {"a password is not shown", kAttrs, "<R NAME='n' PROXYPASSWORD='s3cretpw'/>", 222,
     "value (hidden) is longer than the maximum length (element R, attribute PROXYPASSWORD)"},
    {"integer beyond every machine type", kAttrs, "<R NAME='n' BIG='-123456789012345678901234567890'/>", 0, ""},
    {"long beyond its range", kDeep, "<QUENVAR><CACHE><LISTEN PORT='123456789012345678901234567890'/></CACHE></QUENVAR>",
     231, "invalid unsigned value 123456789012345678901234567890 (element LISTEN<-CACHE<-QUENVAR, attribute PORT)"},
    {"NCName", kAttrs, "<R NAME='n' K='a:b'/>", 244, "a:b is not a valid NCName"},
    {"content valid", kContent, "<R><E/><S> 7 </S><X a='z'>5</X><M>text<I/>more</M></R>", 0, ""},
    {"text in element-only content", kContent, "<R>hello<E/></R>", 201, "element R may contain only elements (element R)"},
    {"empty element with a child", kContent, "<R><E><S/></E></R>", 200, "element E must be empty (element E<-R)"},
    {"empty element with text", kContent, "<R><E>t</E></R>", 200, "element E must be empty"},
    {"simple element with a child", kContent, "<R><E/><S><I/></S></R>", 202, "(element S<-R)"},
    {"simple element value", kContent, "<R><E/><S>x</S></R>", 230, "invalid integer value x (element S<-R)"},
    {"simple element attribute", kContent, "<R><E/><S a='1'>1</S></R>", 26, "attribute a is not declared"},
    {"simple content value", kContent, "<R><E/><X>y</X></R>", 230, "invalid integer value y (element X<-R)"},
    {"path of a deep element", kDeep, "<QUENVAR><CACHE><LISTEN PORT='80'/></CACHE><CACHE><LISTEN PORT='x'/></CACHE></QUENVAR>",
     231, "invalid unsigned value x (element LISTEN<-CACHE<-QUENVAR, attribute PORT)"},
    {"missing referenced element", kDeep, "<QUENVAR><CACHE/></QUENVAR>", 213,
     "LISTEN occurs 0 times, fewer than its minimum 1 (element CACHE<-QUENVAR)"},
};

}  // namespace

TEST(XsdValidate, TableOfSchemasAndDocuments)
{
    // A failed ASSERT leaves the whole test, so a row whose schema does not load also stops the
    // rows after it.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // A new Fixture for each row gives it fresh contexts and its own schema, so no message or
        // document carries over.
        Fixture f(Schema(c.schema));
        ASSERT_NE(f.sc, nullptr) << f.initErr << " " << f.col.all;
        uint32_t rc = f.Check(c.doc);
        EXPECT_EQ(rc, c.rc) << f.col.all;
        if (c.rc) {
            EXPECT_NE(f.col.all.find(c.text), std::string::npos) << f.col.all;
            // The code given to the message handler last must agree with the code DezValidate
            // returned.
            EXPECT_EQ(f.col.last, c.rc);
        } else {
            // Stricter than a zero return code: a warning on a valid document would fail the row
            // as well.
            EXPECT_EQ(f.col.all, "");
        }
    }
}

TEST(XsdValidate, DefaultsAndFixedValuesAreAddedWhenAbsent)
{
    Fixture f(Schema(kAttrs));
    ASSERT_NE(f.sc, nullptr) << f.col.all;
    ASSERT_EQ(f.Check("<R NAME='n'/>"), 0u) << f.col.all;
    // DezValidate changes the tree it checks: neither attribute is in the source text, yet both
    // can be read afterwards.
    EXPECT_EQ(f.Attr("PORT"), "80");
    EXPECT_EQ(f.Attr("VER"), "1.0");
    // MODE is optional with neither a default nor a fixed value, so nothing is added for it.
    EXPECT_EQ(f.Attr("MODE"), "<absent>");
    EXPECT_EQ(f.Attr("OLD"), "<absent>");
    // A given value is left as it stands.
    ASSERT_EQ(f.Check("<R NAME='n' PORT='443'/>"), 0u) << f.col.all;
    EXPECT_EQ(f.Attr("PORT"), "443");
    // The context validates document after document.
    ASSERT_EQ(f.Check("<R NAME='m'/>"), 0u) << f.col.all;
    // The new parse starts from its own text; the 443 given in the document before does not stay
    // behind.
    EXPECT_EQ(f.Attr("PORT"), "80");
    // The added attributes belong to the document, not to the schema.
    DezTerminate(f.sc);
    // Keeps the Fixture destructor from terminating the same context again.
    f.sc = nullptr;
    EXPECT_EQ(f.Attr("PORT"), "80");
    EXPECT_EQ(f.Attr("VER"), "1.0");
}

TEST(XsdValidate, DefaultOfASimpleContentElement)
{
    Fixture f(Schema(kContent));
    ASSERT_NE(f.sc, nullptr) << f.col.all;
    ASSERT_EQ(f.Check("<R><E/><X>3</X></R>"), 0u) << f.col.all;
    // X is the last of R's two children. Attr reads the root only, so this attribute has to be
    // fetched from the node itself.
    VezNode *x = VezGetLastChild(VezGetDocumentElement(f.ctx));
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(x, "a")), "d");
}

TEST(XsdValidate, DocumentParsedBeforeTheSchemaIsLoaded)
{
    // The order of the server's parse: document first, then the schema
    // context on the same document context.
    Fixture f(Schema(kAttrs));
    // The Fixture has already loaded the schemas, so that context is dropped to have the parse
    // below run without one.
    DezTerminate(f.sc);
    f.sc = nullptr;
    std::string doc = "<R NAME='n'/>";
    // Parsed directly and not through Check, which would go on to validate with sc, null at this
    // point.
    ASSERT_EQ(VezBufferParse(f.ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE), 0u);
    uint32_t err = 0;
    // Loads the schemas a second time on the same document context; g_docs still holds both
    // documents for Open to serve.
    f.sc = DezInitialize(f.ctx, &err);
    ASSERT_NE(f.sc, nullptr) << err << f.col.all;
    EXPECT_EQ(DezValidate(f.sc, VezGetDocumentElement(f.ctx)), 0u) << f.col.all;
    EXPECT_EQ(f.Attr("PORT"), "80");
    EXPECT_EQ(f.Attr("NAME"), "n");
}

TEST(XsdValidate, SecondBuiltInSchemaIsLoadedToo)
{
    Fixture f(Schema(kSeq));
    ASSERT_NE(f.sc, nullptr);
    // kSeq declares only R globally, so OTHER can be known only from the second document. Without
    // it the result would be 21, as for the undeclared root in the table.
    EXPECT_EQ(f.Check("<OTHER>text</OTHER>"), 0u) << f.col.all;
    // OTHER is a plain xs:string, so a child element gives 202, the code the table expects for a
    // simple element with a child.
    EXPECT_EQ(f.Check("<OTHER><A/></OTHER>"), 202u);
}

TEST(XsdValidate, MissingArguments)
{
    Fixture f(Schema(kSeq));
    EXPECT_EQ(DezValidate(f.sc, nullptr), 14u);
    // Both arguments are missing here, and the code is that of the missing context, not the 14 of
    // a missing node.
    EXPECT_EQ(DezValidate(nullptr, nullptr), 1u);
    uint32_t err = 0;
    EXPECT_EQ(DezInitialize(nullptr, &err), nullptr);
    // err starts at 0, so a non-zero value shows that it was written even though no context was
    // given.
    EXPECT_NE(err, 0u);
    // Must do nothing on null: the Fixture destructor relies on it whenever a schema was refused.
    DezTerminate(nullptr);
}

TEST(XsdLoad, BadSchemasAreRefusedAndEveryConstructLoads)
{
    // The full processor takes every construct of XML Schema.
    const std::string fine[] = {
        Schema("<xs:complexType name='T'><xs:sequence><xs:any/></xs:sequence></xs:complexType>"),
        Schema("<xs:complexType name='T'><xs:anyAttribute/></xs:complexType>"),
        Schema("<xs:group name='G'><xs:sequence/></xs:group>"),
        Schema("<xs:simpleType name='U'><xs:union memberTypes='xs:int'/></xs:simpleType>"),
        Schema("<xs:simpleType name='U'><xs:restriction base='xs:int'><xs:totalDigits value='2'/></xs:restriction>"
               "</xs:simpleType>"),
        Schema("<xs:element name='R' type='xs:dateTime' nillable='true'/>"),
    };
    // Only loading is tested here; no document is validated against these schemas.
    for (const std::string &schema : fine) {
        SCOPED_TRACE(schema);
        Fixture f(schema);
        EXPECT_NE(f.sc, nullptr) << f.initErr << " " << f.col.all;
    }
    // A schema expected to fail: err is compared with the code from DezInitialize, and text with
    // the messages collected while loading.
    struct Bad { const char *what; std::string schema; uint32_t err; const char *text; };
    // Defaults and enumeration values are checked against their type at load time, with the same
    // code 230 that a bad integer gets in a document. Complex and simple types share one set of
    // names, so one of each called T is a duplicate. A based on B and B based on A never reach a
    // built-in type, hence the circular error.
    const Bad bad[] = {
        {"unknown type", Schema("<xs:element name='R' type='NOPE_T'/>"), 20, "type NOPE_T is not defined"},
        {"unknown ref", Schema("<xs:element name='R'><xs:complexType><xs:sequence><xs:element ref='Q'/>"
                               "</xs:sequence></xs:complexType></xs:element>"),
         21, "element Q is not declared"},
        {"default and fixed", Schema("<xs:complexType name='T'><xs:attribute name='a' default='1' fixed='1'/>"
                                     "</xs:complexType>"),
         153, "default and fixed cannot both be given"},
        {"default of a required attribute", Schema("<xs:complexType name='T'><xs:attribute name='a' use='required' "
                                                   "default='1'/></xs:complexType>"),
         154, ""},
        {"default not of the type", Schema("<xs:complexType name='T'><xs:attribute name='a' type='xs:int' "
                                           "default='x'/></xs:complexType>"),
         230, "invalid integer value x"},
        {"bad pattern", Schema("<xs:simpleType name='P'><xs:restriction base='xs:string'><xs:pattern value='a(b'/>"
                               "</xs:restriction></xs:simpleType>"),
         255, "unbalanced parentheses in the pattern"},
        {"range on a string", Schema("<xs:simpleType name='P'><xs:restriction base='xs:string'>"
                                     "<xs:minInclusive value='1'/></xs:restriction></xs:simpleType>"),
         111, ""},
        {"max below min", Schema("<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='A' "
                                 "minOccurs='3' maxOccurs='2'/></xs:sequence></xs:complexType></xs:element>"),
         136, ""},
        {"bad occurs", Schema("<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='A' "
                              "maxOccurs='many'/></xs:sequence></xs:complexType></xs:element>"),
         132, "invalid maxOccurs value \"many\""},
        {"duplicate type", Schema("<xs:complexType name='T'/><xs:simpleType name='T'><xs:restriction "
                                  "base='xs:string'/></xs:simpleType>"),
         104, "type T is defined more than once"},
        {"duplicate attribute", Schema("<xs:complexType name='T'><xs:attribute name='a'/><xs:attribute name='a'/>"
                                       "</xs:complexType>"),
         106, ""},
        {"circular simple types", Schema("<xs:simpleType name='A'><xs:restriction base='B'/></xs:simpleType>"
                                         "<xs:simpleType name='B'><xs:restriction base='A'/></xs:simpleType>"),
         123, ""},
        {"not a schema", "<schema/>", 2, ""},
        {"enumeration not of the base", Schema("<xs:simpleType name='P'><xs:restriction base='xs:int'>"
                                               "<xs:enumeration value='x'/></xs:restriction></xs:simpleType>"),
         230, "invalid integer value x"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        Fixture f(b.schema);
        // An expectation that does not stop the loop, so the code and the text are still compared
        // and the remaining rows still run.
        EXPECT_EQ(f.sc, nullptr);
        EXPECT_EQ(f.initErr, b.err) << f.col.all;
        EXPECT_NE(f.col.all.find(b.text), std::string::npos) << f.col.all;
    }
}

TEST(XsdLoad, AMissingSchemaDocumentIsReported)
{
    Fixture f(Schema(kSeq));
    DezTerminate(f.sc);
    f.sc = nullptr;
    // Erased only after the Fixture has loaded once, so the next DezInitialize finds the first
    // document but gets a failure from Open for the second.
    g_docs.erase("mqstatsrepos.xsd");
    uint32_t err = 0;
    EXPECT_EQ(DezInitialize(f.ctx, &err), nullptr);
    // The caller sees the processor's own code 17, not the 202 that Open returned.
    EXPECT_EQ(err, 17u);
}

TEST(XsdLoad, SelfReferringTypesAndAnnotations)
{
    // N_T contains elements of its own type, so it has to be usable while still being defined.
    // minOccurs 0 is what lets a document end the nesting.
    Fixture f(Schema("<xs:annotation><xs:documentation>tree</xs:documentation></xs:annotation>"
                     "<xs:element name='N' type='N_T'/>"
                     "<xs:complexType name='N_T'><xs:annotation><xs:documentation>node</xs:documentation>"
                     "</xs:annotation><xs:sequence><xs:element name='N' type='N_T' minOccurs='0' "
                     "maxOccurs='unbounded'/></xs:sequence><xs:attribute name='v' type='xs:positiveInteger' "
                     "default='1'/></xs:complexType>"));
    ASSERT_NE(f.sc, nullptr) << f.col.all;
    EXPECT_EQ(f.Check("<N><N><N v='3'/></N><N/></N>"), 0u) << f.col.all;
    // positiveInteger starts at 1, so 0 is refused. The limit comes from the built-in type and
    // gives 210, unlike the 291 for a value below a minInclusive set in the schema.
    EXPECT_EQ(f.Check("<N><N><N v='0'/></N></N>"), 210u);
    // One N for each level of nesting, which shows that the path follows the document and not the
    // single declaration behind it.
    EXPECT_NE(f.col.all.find("(element N<-N<-N, attribute v)"), std::string::npos) << f.col.all;
}
