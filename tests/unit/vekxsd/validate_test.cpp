// Instance validation in the three roads: the entry, hints, defaults and
// fixed values, nil and abstract declarations, ID references, the
// simple-type driver with lists, unions and facets, the built-in types,
// key values, values of any length, and a failed assessment that makes the
// next run load its schemas again.  UTF-8 instances are validated through
// the UTF-16 clone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <pthread.h>
#include <sys/mman.h>

#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

// Base of the absolute URLs used for loading. Documents are registered in dezfix::Docs() under the
// bare name ("s.xsd") but asked for as this prefix plus that name, so the two must be kept in
// step.
const char kUrl[] = "file:///v/";

// One counter for the whole process, returned by reference so that a test can reset it. It runs on
// across tests and instances, so a test that checks it sets it to 0 first.
int &Loads()
{
    static int n = 0;
    return n;
}

// Counts the call before parsing, so a load that fails to parse is counted too. The property list
// given to XmlLoadDom is name and value pairs and must end with the null pointer.
VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    ++Loads();
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// The wrapper sets no target namespace, so the declared components are in no namespace. That is
// why the instances use plain element names, the types refer to each other without a prefix, and
// the hints use noNamespaceSchemaLocation. Only the xs prefix is bound for the body.
std::string Schema(const std::string &body)
{
    return "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>" + body + "</xs:schema>";
}

std::string El(const std::string &name, const std::string &type) { return "<xs:element name='" + name + "' type='" + type + "'/>"; }

// The facets are inserted as ready markup, without escaping. The base is written as given:
// "xs:decimal" for a built-in type, a bare name such as "LS" for one defined in the same schema.
std::string Restr(const std::string &name, const std::string &base, const std::string &facets)
{
    return "<xs:simpleType name='" + name + "'><xs:restriction base='" + base + "'>" + facets +
           "</xs:restriction></xs:simpleType>";
}

// The leading space lets this be put straight after an element name inside a start tag.
const char kXsi[] = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// One schema context with the counting loader installed. The tests make a new one for each table
// row, so neither loaded schemas nor the messages gathered in f.col.all pass from one row to the
// next.
struct Instance {
    SchemaCtx f;
    explicit Instance(const char *enc, uint32_t flags = DEZ_INIT_NO_GRAMMAR) : f(enc, flags) { f.sc->loader = &Loader; }
    // Returns the first nonzero code of the two steps. Mapping works on what the load left in the
    // context, so it is skipped when the load fails. Loading again replaces the text stored under
    // "s.xsd".
    uint32_t Load(const std::string &schema)
    {
        dezfix::Docs()["s.xsd"] = schema;
        uint32_t rc = DezLoadFlags(f.sc, (std::string(kUrl) + "s.xsd").c_str(), nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
        if (!rc) rc = VxsvMapSchemas(f.sc);
        return rc;
    }
    // The instance parsed in the working context, or in the caller's
    // (UTF-8 data in the clone road).
    VezCtx *Doc(const std::string &text, bool caller = false)
    {
        // The ordinary road: the fixture parses the text in the working context, and the steps
        // below are not used.
        if (!caller) return f.Parse("i.xml", text);
        dezfix::Docs()["i.xml"] = text;
        // A second context on the same f.x. The access callbacks are registered on it for the
        // three access kinds, so that the file URL below is answered from dezfix::Docs() and not
        // from the disk.
        VezCtx *d = VezCreateCtx(f.x, 0);
        for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE})
            VezAccess(d, kind, &dezfix::Open, &dezfix::Close, &dezfix::Read);
        // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and
        // cannot be used in a function that returns a pointer.
        EXPECT_EQ(VezURIParse(d, (std::string(kUrl) + "i.xml").c_str(), nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE), 0u);
        // The context has to outlive this call, since the caller goes on to use its tree. It is
        // handed to the fixture's list and not destroyed here.
        f.parsed.push_back(d);
        return d;
    }
    // Hands over the document element, not the document node, and returns the validator's code
    // unchanged. A test that needs the tree afterwards calls Doc and DezValidate itself.
    uint32_t Validate(const std::string &text, bool caller = false)
    {
        VezCtx *d = Doc(text, caller);
        return DezValidate(f.sc, VezGetDocumentElement(d), nullptr);
    }
};

// The parameter is a road from dezfix::kRoads; the tests read its enc to create the context. Every
// TEST_P below runs once for each road.
class DezValidateRoad : public ::testing::TestWithParam<dezfix::Road> {};

}  // namespace

TEST_P(DezValidateRoad, SimpleValuesBuiltInTypesAndFacets)
{
    // All these types go into the schema of every row, so one type that fails to load breaks all
    // rows. L2 and L3 restrict LS before it is defined, which also exercises forward references.
    // P2 restricts P, so a value must match both "a|ab" and "ab|b": only "ab" does.
    const std::string types =
        Restr("L2", "LS", "<xs:length value='2'/>") + Restr("L3", "LS", "<xs:length value='3'/>") +
        "<xs:simpleType name='LS'><xs:list itemType='xs:string'/></xs:simpleType>" +
        "<xs:simpleType name='LE0'><xs:list itemType='xs:string'/></xs:simpleType>" +
        Restr("LE", "LE0", "<xs:enumeration value='a'/><xs:enumeration value=' a  b '/>") +
        "<xs:simpleType name='LI0'><xs:list itemType='xs:integer'/></xs:simpleType>" +
        Restr("LI", "LI0", "<xs:enumeration value='1 2'/>") +
        Restr("LP", "LS", "<xs:pattern value='[a-z]+'/>") +
        "<xs:simpleType name='U'><xs:union memberTypes='xs:int xs:boolean'/></xs:simpleType>" +
        "<xs:simpleType name='UIS'><xs:union memberTypes='xs:integer xs:string'/></xs:simpleType>" +
        Restr("UE", "UIS", "<xs:enumeration value='1'/><xs:enumeration value='x'/>") +
        Restr("UP", "UIS", "<xs:pattern value='[0-9]'/>") + Restr("UPE", "UP", "<xs:enumeration value='7'/>") +
        Restr("D32", "xs:decimal", "<xs:totalDigits value='3'/><xs:fractionDigits value='2'/>") +
        Restr("D2", "xs:decimal", "<xs:totalDigits value='2'/>") +
        Restr("DF0", "xs:decimal", "<xs:fractionDigits value='0'/>") +
        Restr("I1", "xs:integer", "<xs:totalDigits value='1'/>") + Restr("N2", "xs:int", "<xs:totalDigits value='2'/>") +
        Restr("L1", "xs:long", "<xs:totalDigits value='1'/>") +
        Restr("F0", "xs:float", "<xs:minInclusive value='0'/>") +
        Restr("H1", "xs:hexBinary", "<xs:length value='1'/>") +
        Restr("DTZ", "xs:dateTime", "<xs:minInclusive value='2024-01-01T12:00:00Z'/>") +
        Restr("S1", "xs:string", "<xs:minLength value='1'/>") +
        Restr("DA", "xs:date", "<xs:minInclusive value='2000-01-01'/><xs:maxExclusive value='2000-03-01Z'/>") +
        Restr("P", "xs:string", "<xs:pattern value='a|ab'/>") + Restr("P2", "P", "<xs:pattern value='ab|b'/>");
    // A zero rc means the value is accepted. D2 allows two digits: 007.50 reduces to 7.5 and
    // passes, 0.050 reduces to 0.05 with two fraction digits and passes, 0.005 needs three and
    // gives 215. For DTZ, 13:00 without a zone is one hour from the bound 12:00Z, inside the 14
    // hours a missing zone can shift it, so it is refused; a day later it is clearly above. NaN is
    // not ordered with 0, so F0 refuses it with the code for the minimum.
    const struct { const char *what; std::string el, value; uint32_t rc; const char *text; } rows[] = {
        {"string empty", El("V", "xs:string"), "", 0, ""},
        {"int empty", El("V", "xs:int"), "", 9, "a value of type int must not be empty"},
        {"minLength empty", El("V", "S1"), "", 9, "type S1"},
        {"list length 2", El("V", "L2"), "  a   b  ", 0, ""},
        {"list length 3", El("V", "L3"), "a b", 220, "does not have the required length"},
        // An enumeration of a list type holds whole lists, compared item
        // for item as values of the item type.
        {"list enumeration one item", El("V", "LE"), "a", 0, ""},
        {"list enumeration two items", El("V", "LE"), " a b", 0, ""},
        {"list enumeration longer list", El("V", "LE"), "a b a", 290, "value a b a is not one of the enumerated values"},
        {"list enumeration single item of a pair", El("V", "LE"), "b", 290, "value b is not one of the enumerated values"},
        {"list enumeration integers", El("V", "LI"), "1 2", 0, ""},
        {"list enumeration integers spaced", El("V", "LI"), "  1   2 ", 0, ""},
        {"list enumeration integers reordered", El("V", "LI"), "2 1", 290, "value 2 1 is not one of the enumerated values"},
        {"list enumeration integer item", El("V", "LI"), "1", 290, "value 1 is not one of the enumerated values"},
        {"list pattern", El("V", "LP"), "1 2", 333, "value 1 2 does not match the pattern"},
        {"union second member", El("V", "U"), "true", 0, ""},
        {"union no member", El("V", "U"), "x", 252, "value x matches no member type of the union"},
        // The facets of a restricted union constrain its values whichever
        // member accepts them, at every restriction step.
        {"union enumeration integer", El("V", "UE"), "1", 0, ""},
        {"union enumeration string", El("V", "UE"), "x", 0, ""},
        {"union enumeration refused", El("V", "UE"), "2", 290, "value 2 is not one of the enumerated values"},
        {"union pattern", El("V", "UP"), "7", 0, ""},
        {"union pattern refused", El("V", "UP"), "77", 333, "value 77 does not match the pattern"},
        {"union pattern of the base step", El("V", "UPE"), "7", 0, ""},
        {"union enumeration of the last step", El("V", "UPE"), "8", 290, "value 8 is not one of the enumerated values"},
        {"hexBinary spaced", El("V", "H1"), "0 F", 0, ""},
        {"hexBinary odd", El("V", "xs:hexBinary"), "0F0", 270, "even number"},
        {"base64 padding", El("V", "xs:base64Binary"), "Q=Q=", 274, "padding"},
        {"base64 count", El("V", "xs:base64Binary"), "QUJDR", 272, "multiple of 4"},
        {"language", El("V", "xs:language"), "en-US-", 247, "en-US-"},
        {"language private", El("V", "xs:language"), "x-anyverylongsubtag", 0, ""},
        {"QName prefix", El("V", "xs:QName"), "p:x", 246, ""},
        {"QName xml", El("V", "xs:QName"), "xml:lang", 0, ""},
        // The digit facets count the digits of the value (i x 10^-n):
        // leading zeros of the integer part and trailing zeros of the
        // fraction are none of them (xmllint and Xerces agree row by row).
        {"decimal digits", El("V", "D32"), "007.50", 0, ""},
        {"decimal trailing zero of the fraction", El("V", "D2"), "007.50", 0, ""},
        {"decimal too many", El("V", "D2"), "007.53", 215, "too many digits"},
        {"decimal zeros after the point count before a digit", El("V", "D2"), "0.050", 0, ""},
        {"decimal three fraction digits", El("V", "D2"), "0.005", 215, "too many digits"},
        {"decimal integer zeros count", El("V", "D2"), "100", 215, "too many digits"},
        {"decimal whole value with a zero fraction", El("V", "D2"), "99.0", 0, ""},
        {"fractionDigits 0 and a zero fraction", El("V", "DF0"), "100.0", 0, ""},
        {"fractionDigits 0 and zeros", El("V", "DF0"), "-0.000", 0, ""},
        {"fractionDigits 0 and a fraction", El("V", "DF0"), "100.5", 211, "too many fraction digits"},
        // A decimal has no exponent.
        {"decimal exponent", El("V", "D2"), "1E2", 234, "invalid decimal value 1E2"},
        {"integer leading zeros", El("V", "I1"), "007", 0, ""},
        {"integer signed leading zeros", El("V", "I1"), "-0009", 0, ""},
        {"integer two digits", El("V", "I1"), "10", 215, "too many digits"},
        {"int leading zeros", El("V", "N2"), "+0042", 0, ""},
        {"int three digits", El("V", "N2"), "420", 215, "too many digits"},
        {"long leading zeros", El("V", "L1"), "-0005", 0, ""},
        {"long two digits", El("V", "L1"), "15", 215, "too many digits"},
        {"integer with fraction", El("V", "xs:integer"), "1.0", 230, "invalid integer value 1.0"},
        {"integer with a point", El("V", "I1"), "1.", 230, "invalid integer value 1."},
        {"byte range", El("V", "xs:byte"), "128", 210, "value 128 is out of range for type byte"},
        {"unsigned minus zero", El("V", "xs:unsignedInt"), "-0", 231, "-0"},
        {"long range", El("V", "xs:long"), "9223372036854775808", 233, "9223372036854775808"},
        {"float NaN", El("V", "F0"), "NaN", 291, "below the minimum"},
        {"boolean case", El("V", "xs:boolean"), "TRUE", 242, "invalid boolean value TRUE"},
        // Not ordered with the bound (no time zone, less than 14 hours
        // apart): refused.
        {"dateTime unordered", El("V", "DTZ"), "2024-01-01T13:00:00", 291, "below the minimum"},
        {"dateTime ordered", El("V", "DTZ"), "2024-01-02T13:00:00", 0, ""},
        // Dates of the other zone are ordered by their first moments.
        {"date zoned above a bound without zone", El("V", "DA"), "2000-02-03Z", 0, ""},
        {"date without zone below a zoned bound", El("V", "DA"), "2000-02-03", 0, ""},
        {"date zoned below a bound without zone", El("V", "DA"), "1999-12-30Z", 291, "below the minimum"},
        {"date without zone unordered with the bound", El("V", "DA"), "2000-03-01", 292, "above the maximum"},
        {"patterns of every step", El("V", "P2"), "a", 333, "value a does not match"},
        {"patterns of both steps", El("V", "P2"), "ab", 0, ""},
    };
    for (const auto &r : rows) {
        // The rows share the assertions below, so this adds the row's name to a failure message.
        SCOPED_TRACE(r.what);
        Instance run(GetParam().enc);
        // A fatal assertion ends the whole test, so a schema that does not load also stops the
        // rows after it.
        ASSERT_EQ(run.Load(Schema(r.el + types)), 0u) << run.f.col.all;
        uint32_t rc = run.Validate("<V>" + r.value + "</V>");
        EXPECT_EQ(rc, r.rc) << run.f.col.all;
        // A refused value must name its cause in the messages; an accepted one must leave no
        // message at all, so even a mere warning would fail the row.
        if (r.rc) {
            EXPECT_NE(run.f.col.all.find(r.text), std::string::npos) << run.f.col.all;
        } else {
            EXPECT_EQ(run.f.col.all, "");
        }
        // A UTF-8 instance gives the same answer.
        run.f.col.all.clear();
        // The same context validates a second time. This also shows that a refused value leaves
        // the loaded schemas in place: the second run gives the row's own code again and not 21,
        // the code for an undeclared element.
        EXPECT_EQ(run.Validate("<V>" + r.value + "</V>", true), r.rc) << run.f.col.all;
    }
}

TEST_P(DezValidateRoad, EntryElementsAndIdReferences)
{
    // The children are optional, so a row can give only those it tests, but they form a sequence
    // and must keep the order D, F, N, I, J, A.
    const std::string schema = Schema(
        "<xs:element name='R'><xs:complexType><xs:sequence>"
        "<xs:element name='D' type='xs:string' default='dflt' minOccurs='0'/>"
        "<xs:element name='F' type='xs:string' fixed='fx' minOccurs='0'/>"
        "<xs:element name='N' type='xs:string' minOccurs='0'/>"
        "<xs:element name='I' type='xs:ID' minOccurs='0' maxOccurs='unbounded'/>"
        "<xs:element name='J' type='xs:IDREFS' minOccurs='0'/>"
        "<xs:element ref='A' minOccurs='0'/>"
        "</xs:sequence></xs:complexType></xs:element><xs:element name='A' abstract='true' type='xs:string'/>");
    // In the nil row the attribute is refused although its value is false, because N is not
    // nillable and may not carry it. In the missing reference row "a b" holds two references: a is
    // found in I, b is not, and the message names b.
    const struct { const char *what, *doc; uint32_t rc; const char *text; } rows[] = {
        {"valid", "<R><D/><F>fx</F><I>a</I><J>a</J></R>", 0, ""},
        {"fixed mismatch", "<R><F>other</F></R>", 205, "element F has the value \"other\" instead of its fixed value \"fx\""},
        {"abstract", "<R><A>x</A></R>", 157, "A is abstract"},
        {"nil not nillable", "<R><N xsi:nil='false'/></R>", 343, "element N is not nillable"},
        {"idref missing", "<R><I>a</I><J>a b</J></R>", 281, "no ID b exists"},
        {"duplicate id", "<R><I>a</I><I>a</I></R>", 280, "ID a is used more than once"},
        {"not declared", "<Q/>", 21, "element Q is not declared"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Instance run(GetParam().enc);
        ASSERT_EQ(run.Load(schema), 0u) << run.f.col.all;
        std::string doc = r.doc;
        // Puts the xsi declaration at the end of the first start tag, before the slash if the tag
        // is empty. In "<R><A>" the first '>' is at 2 and the text goes in at 2; in "<Q/>" it is
        // at 3 after a slash, so the text goes in at 2 as well. Without it the xsi prefix of the
        // nil row would be unbound.
        doc.insert(doc.find('>') - (doc[doc.find('>') - 1] == '/' ? 1 : 0), kXsi);
        EXPECT_EQ(run.Validate(doc), r.rc) << run.f.col.all;
        if (r.rc) {
            EXPECT_NE(run.f.col.all.find(r.text), std::string::npos) << run.f.col.all;
        }
    }
    Instance run(GetParam().enc);
    ASSERT_EQ(run.Load(schema), 0u);
    // The tree is kept in d because the checks below look at what validation adds to it.
    VezCtx *d = run.Doc("<R><D/><F/></R>");
    // The document node validates its element; the empty elements gain
    // their default and fixed texts.
    EXPECT_EQ(DezValidate(run.f.sc, VezGetOwnerDocument(VezGetDocumentElement(d)), nullptr), 0u) << run.f.col.all;
    VezNode *dEl = VezGetFirstChild(VezGetDocumentElement(d));
    // Fatal, because the next lines read the value of this child. The parsed D had no child; the
    // text node comes from validation.
    ASSERT_NE(VezGetFirstChild(dEl), nullptr);
    EXPECT_EQ(run.f.A(VezGetNodeValue(VezGetFirstChild(dEl))), "dflt");
    // The next sibling of D is F, since the document has no white space between the two.
    EXPECT_EQ(run.f.A(VezGetNodeValue(VezGetFirstChild(VezGetNextSibling(dEl)))), "fx");
    // A text node is not a valid entry and gives 4. The node used here is the default text that
    // the validation above inserted.
    EXPECT_EQ(DezValidate(run.f.sc, VezGetFirstChild(dEl), nullptr), 4u);
    // A null node is answered with a code of its own, 14.
    EXPECT_EQ(DezValidate(run.f.sc, nullptr, nullptr), 14u);
}

TEST_P(DezValidateRoad, HintsAndAFailedAssessment)
{
    dezfix::Docs()["h.xsd"] = Schema(El("H", "xs:int"));
    // Group G contains a reference to itself, which is what makes the assessment fail. B is still
    // properly declared, so the expected 169 cannot come from a missing declaration.
    dezfix::Docs()["bad.xsd"] = Schema("<xs:group name='G'><xs:sequence><xs:group ref='G'/></xs:sequence></xs:group>" +
                                       El("B", "xs:int"));
    {
        // Nothing is loaded in advance here, so the declarations can come only from the hints. The
        // cast makes the combination of the two flags an unsigned value, as the constructor takes
        // it.
        Instance run(GetParam().enc, static_cast<uint32_t>(DEZ_INIT_NO_GRAMMAR) | DEZ_INIT_HINTS);
        std::string doc = std::string("<H") + kXsi + " xsi:noNamespaceSchemaLocation='" + kUrl + "h.xsd'>5</H>";
        EXPECT_EQ(run.Validate(doc), 0u) << run.f.col.all;
        // schemaLocation holds pairs of namespace and location. Three items leave "urn:b" without
        // a location, and that gives 235.
        doc = std::string("<H") + kXsi + " xsi:schemaLocation='urn:a " + kUrl + "h.xsd urn:b'>5</H>";
        EXPECT_EQ(run.Validate(doc), 235u) << run.f.col.all;
        // A failed assessment discards what was loaded: the next run reads
        // its schema again.
        doc = std::string("<B") + kXsi + " xsi:noNamespaceSchemaLocation='" + kUrl + "bad.xsd'>5</B>";
        // Reset here so that the loads made for h.xsd above are not counted.
        Loads() = 0;
        EXPECT_EQ(run.Validate(doc), 169u) << run.f.col.all;
        EXPECT_EQ(run.Validate(doc), 169u) << run.f.col.all;
        // One load for each of the two runs. If the first failure had kept its schema, the second
        // run would not have called the loader and the count would be 1.
        EXPECT_EQ(Loads(), 2);
    }
    // Without the flag the hints are never read.
    Instance run(GetParam().enc);
    Loads() = 0;
    std::string doc = std::string("<H") + kXsi + " xsi:noNamespaceSchemaLocation='" + kUrl + "h.xsd'>5</H>";
    // H is declared only in h.xsd, so with the hint ignored the element is undeclared; the loader
    // count below confirms that nothing was read.
    EXPECT_EQ(run.Validate(doc), 21u);
    EXPECT_EQ(Loads(), 0);
}

TEST_P(DezValidateRoad, KeyValuesAndLongValues)
{
    Instance run(GetParam().enc);
    ASSERT_EQ(run.Load(Schema(El("V", "xs:int") + Restr("N", "xs:NMTOKENS", "<xs:minLength value='1'/>") +
                              Restr("LONG", "xs:string", "<xs:pattern value='[a-z]*'/><xs:maxLength value='200000'/>"))),
              0u);
    DezRunState *st = DezRun(run.f.sc);
    // Asks the simple-type driver to leave the key of the validated value in st->lastKey, where
    // the lambda below picks it up.
    st->keyWanted = 1;
    // Validates a value against one built-in type and returns its key. The type is found by
    // walking the linked list of xsSchema; builtinId is the keyword number plus one, hence the
    // addition in the comparison.
    auto key = [&](uint32_t kw, const char *value) {
        DezTypeRec *t = nullptr;
        for (void *e = run.f.sc->xsSchema->types.first; e; e = static_cast<VezLink *>(e)->next) {
            DezTypeRec *r = static_cast<DezTypeRec *>(VxpmListObject(e));
            if (r->kind == DEZ_TYPE_BUILTIN && r->builtinId == static_cast<int32_t>(kw) + 1) t = r;
        }
        // A type that is not found gives a text that matches none of the expected keys, so the
        // comparison fails instead of a null type being passed on.
        if (!t) return std::string("?");
        EXPECT_EQ(DezValidateSimple(run.f.sc, t, nullptr, run.f.S(value), 1), 0u) << run.f.col.all;
        return run.f.A(st->lastKey);
    };
    // Canonical keys: 007 and 7 are one int, two strings; "1" is true.
    EXPECT_EQ(key(DEZKW_int, "007"), "7.0");
    EXPECT_EQ(key(DEZKW_int, "7"), "7.0");
    EXPECT_EQ(key(DEZKW_string, "007"), "007");
    EXPECT_EQ(key(DEZKW_boolean, "1"), "true");
    // The key drops the trailing zero of the fraction, so 1.50 and 1.5 would compare as equal
    // texts.
    EXPECT_EQ(key(DEZKW_decimal, "1.50"), "1.5");
    // The validations below check only the result code, so no keys are asked for.
    st->keyWanted = 0;
    // Values of any length, no fixed buffer.
    std::string big(100000, 'q'), list;
    // 5000 items and 38890 characters in all, with a space after the last item that must not count
    // as a further item or an error.
    for (int i = 0; i < 5000; ++i) list += "tok" + std::to_string(i) + " ";
    DezTypeRec *longT = nullptr, *listT = nullptr;
    // The types are found by name in two nested lists: the loaded schemas, and the types of each.
    // The name is tested for null before it is converted.
    for (void *e = run.f.sc->loadedSchemas->first; e; e = static_cast<VezLink *>(e)->next) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        for (void *t = s->types.first; t; t = static_cast<VezLink *>(t)->next) {
            DezTypeRec *r = static_cast<DezTypeRec *>(VxpmListObject(t));
            if (r->name && run.f.A(r->name) == "LONG") longT = r;
            if (r->name && run.f.A(r->name) == "N") listT = r;
        }
    }
    ASSERT_NE(longT, nullptr);
    ASSERT_NE(listT, nullptr);
    EXPECT_EQ(DezValidateSimple(run.f.sc, longT, nullptr, run.f.S(big), 0), 0u) << run.f.col.all;
    EXPECT_EQ(DezValidateSimple(run.f.sc, listT, nullptr, run.f.S(list), 0), 0u) << run.f.col.all;
    // At 100001 characters the value is still below the maxLength of 200000, so only the pattern
    // can refuse it. The single digit is the last character, so the whole value has to be matched
    // to find it.
    EXPECT_EQ(DezValidateSimple(run.f.sc, longT, nullptr, run.f.S(big + "1"), 0), 333u);
}

INSTANTIATE_TEST_SUITE_P(Roads, DezValidateRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

namespace {

// A schema load and a validation on a thread whose stack is as small as
// a service thread's in the cache.
struct SmallStack {
    // What to run on the small stack. It returns nothing, so results come back through variables
    // it captures.
    std::function<void()> body;
    // Static because pthread_create takes a plain function pointer; the object itself travels as
    // the argument. It must stay alive while the thread runs, which holds because Go joins the
    // thread before it returns.
    static void *Run(void *arg)
    {
        static_cast<SmallStack *>(arg)->body();
        return nullptr;
    }
    // The thread runs on a stack of its own of exactly this size, below a
    // page that faults: a stack the C library keeps from an earlier,
    // larger thread would give it more room than asked for.
    void Go()
    {
        // 160 KiB of stack, 163840 bytes, plus one page for the guard.
        const size_t page = 4096, size = 160 * 1024;
        void *area = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        // The stack grows down towards the low end of the area, so the guard is its first page.
        // Running past the stack then faults at once instead of writing over other memory. A guard
        // size set in the attributes would not help, as it is ignored for a stack supplied by the
        // caller.
        ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // setstack takes the lowest address of the stack, so the guard page is skipped and not
        // counted in the size.
        ASSERT_EQ(pthread_attr_setstack(&attr, static_cast<char *>(area) + page, size), 0);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, &SmallStack::Run, this), 0);
        // The join must come before the area is unmapped, because the thread is still running on
        // it until then.
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        munmap(area, size + page);
    }
};

// Repeats the opening and closing text n times around the inner text: "<s>", "x", "</s>" and 2
// give "<s><s>x</s></s>". With n of 0 the inner text comes back alone. It loops and does not
// recurse, so depth costs it no stack.
std::string Nest(const std::string &open, const std::string &inner, const std::string &close, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
}

}  // namespace

TEST_P(DezValidateRoad, ComponentsNestedDeeperThanTheStackAreRefused)
{
    // Content models, groups, derivations and attribute groups nested far
    // deeper than the stack can follow are refused with an error; the same
    // shapes a few levels deep load and validate.
    const struct { const char *what; std::function<std::string(int)> schema; std::string doc; } rows[] = {
        {"sequences", [](int n) {
             return Schema("<xs:element name='R'><xs:complexType>" +
                           Nest("<xs:sequence>", "<xs:element name='a'/>", "</xs:sequence>", n) +
                           "</xs:complexType></xs:element>");
         }, "<R><a/></R>"},
        {"choices in groups", [](int n) {
             std::string g;
             // A chain of n groups in which only the last holds the element. With n of 3, g0
             // refers to g1, g1 to g2, and g2 holds a, so the depth comes from following
             // references and not from nested markup.
             for (int i = 0; i < n; ++i)
                 g += "<xs:group name='g" + std::to_string(i) + "'><xs:choice>" +
                      (i + 1 < n ? "<xs:group ref='g" + std::to_string(i + 1) + "'/>" : "<xs:element name='a'/>") +
                      "</xs:choice></xs:group>";
             return Schema("<xs:element name='R'><xs:complexType><xs:group ref='g0'/></xs:complexType></xs:element>" + g);
         }, "<R><a/></R>"},
        {"derivations", [](int n) {
             std::string t = "<xs:complexType name='t0'><xs:sequence><xs:element name='a' minOccurs='0'/>"
                             "</xs:sequence></xs:complexType>";
             // Starts at 1 because t0 is the root of the chain. With n of 3, t1 extends t0 and t2
             // extends t1, and R has type t2, so its content comes from t0 through two
             // derivations.
             for (int i = 1; i < n; ++i)
                 t += "<xs:complexType name='t" + std::to_string(i) + "'><xs:complexContent><xs:extension base='t" +
                      std::to_string(i - 1) + "'/></xs:complexContent></xs:complexType>";
             return Schema("<xs:element name='R' type='t" + std::to_string(n - 1) + "'/>" + t);
         }, "<R><a/></R>"},
        {"attribute groups", [](int n) {
             std::string g;
             // The same chain for attributes: v is declared only in the last group, so accepting
             // it on R means that all n groups were followed.
             for (int i = 0; i < n; ++i)
                 g += "<xs:attributeGroup name='g" + std::to_string(i) + "'>" +
                      (i + 1 < n ? "<xs:attributeGroup ref='g" + std::to_string(i + 1) + "'/>" : "<xs:attribute name='v'/>") +
                      "</xs:attributeGroup>";
             return Schema("<xs:element name='R'><xs:complexType><xs:attributeGroup ref='g0'/></xs:complexType>"
                           "</xs:element>" + g);
         }, "<R v='1'/>"},
    };
    for (const auto &r : rows) {
        // The small depth proves that the generated shape is valid in itself, so that the refusal
        // at 1900 is due to the depth alone.
        for (int n : {3, 1900}) {
            SCOPED_TRACE(std::string(r.what) + " " + std::to_string(n));
            Instance in(GetParam().enc);
            // Start values that are not success. At depth 3 the checks for 0 fail if the body
            // never ran or stopped after the load.
            uint32_t load = 99, valid = 99;
            // The schema text is built on the test's own thread, so the small stack is used only
            // for loading and validating.
            std::string schema = r.schema(n);
            SmallStack s;
            // Capturing by reference works because Go waits for the thread, so these variables
            // outlive it and are read only after it has ended.
            s.body = [&]() {
                load = in.Load(schema);
                if (!load) valid = in.Validate(r.doc);
            };
            s.Go();
            if (n == 3) {
                // The messages are cut to 400 characters to keep the output of a failure short.
                EXPECT_EQ(load, 0u) << in.f.col.all.substr(0, 400);
                EXPECT_EQ(valid, 0u) << in.f.col.all.substr(0, 400);
            } else {
                // Either step may be the one that refuses; what matters is that an error code
                // comes back. A stack overflow would hit the guard page and end the whole test
                // program.
                EXPECT_TRUE(load != 0 || valid != 0) << in.f.col.all.substr(0, 400);
            }
        }
    }
}
