// Values checked the same way by the tree validator and the event-stream
// validator, in each data encoding: the order of decimals and integers
// against their bounds for integer parts of every pair of lengths (against
// a reference order computed here by padding), white space as the data of
// simple content and nothing in element-only content, and values of ID
// and IDREF types that are only compared (enumerations, keys) and must not
// count as IDs or references of the document.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "dezfix.h"
#include "test_tmp.h"

namespace {

// Hands every location to XmlLoadDom as a "uri", with white space discarded. It serves both as the
// loader set on the schema context and as the loader argument of DezLoadFlags, so the two must
// keep the same signature.
VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// Wraps components in a schema without a target namespace, which is why the documents of most
// tests use names without a prefix. A test that needs a block default or a target namespace writes
// its own xs:schema tag, since nothing can be added to this one.
std::string Schema(const std::string &body)
{
    return "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>" + body + "</xs:schema>";
}

// One schema loaded once in a context of the road's encoding; each
// document validated as a tree (parsed discarding white space, as the
// tools and the server parse) and as a stream of events.
struct Roads {
    // Owns the schema context (sc), the collected messages (col.all) and the list of parsed
    // documents that Tree empties. It is made in the initialiser list, so the constructor's body
    // can already test sc.
    dezfix::SchemaCtx f;
    // Stays false when there is no context, when the load fails or when the mapping fails. Each
    // test asserts it before validating, because Tree and Stream use f.sc without testing it.
    bool loaded = false;
    explicit Roads(const char *enc, const std::string &schema) : f(enc, DEZ_INIT_NO_GRAMMAR)
    {
        // Leaves loaded false, so the caller's assertion stops the test before a null context is
        // used.
        if (!f.sc) return;
        f.sc->loader = &Loader;
        dezfix::Docs()["v.xsd"] = schema;
        uint32_t rc = DezLoadFlags(f.sc, "file:///v/v.xsd", nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
        // Mapping runs only on a schema that loaded, and rc keeps the first failure of the two
        // steps, so the expectation below reports whichever step went wrong.
        if (!rc) rc = VxsvMapSchemas(f.sc);
        EXPECT_EQ(rc, 0u) << f.col.all;
        loaded = rc == 0;
    }
    // Returns the tree validator's own code, 0 for a valid document. A document that does not
    // parse gives 9999, a value no row expects, so it shows up as a mismatch wherever the exact
    // code is compared.
    uint32_t Tree(const std::string &doc)
    {
        // Messages gather in this string, so it is emptied first; what a failing expectation
        // prints then belongs to this document and not to an earlier one.
        f.col.all.clear();
        VezCtx *d = f.Parse("i.xml", doc);
        uint32_t rc = d ? DezValidate(f.sc, VezGetDocumentElement(d), nullptr) : 9999u;
        // Each document is a run of its own.
        for (VezCtx *p : f.parsed) VezTerminate(p);
        // The pointers have just been terminated. Left in the list, they would be terminated a
        // second time by the next call.
        f.parsed.clear();
        return rc;
    }
    // Writes the document to a temporary file, because the event context is loaded here from a
    // "file" path, then validates the events against the same f.sc as Tree. The result is the
    // validator's code, or 9999 when some step before validation failed.
    uint32_t Stream(const std::string &doc)
    {
        f.col.all.clear();
        TEST_TMP_TEMPLATE(path, "vekvaluesroadsXXXXXX");
        // mkstemp replaces the X's of the template in place, so path names the real file only from
        // here on; both the event load and unlink depend on that.
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return 9999;
        EXPECT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
        close(fd);
        // The event context is created, loaded, validated and destroyed with this one XmlCtx, the
        // one the schema context itself works in.
        XmlCtx *x = f.sc->work->xctx;
        // Both start at values that are not 0: err so that a create call which leaves it untouched
        // fails the expectation, rc so that a run which never reaches the validator cannot look
        // like a valid document.
        uint32_t err = 9, rc = 9999;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        EXPECT_TRUE(ev && !err) << err;
        // A result other than 0 means the document could not be loaded. Validation is then skipped
        // and rc keeps its 9999.
        if (ev && !XmlEvLoadPPDoc(x, ev, "file", path, 0, nullptr)) {
            // err is used again for the second create call, so it must not carry a value over from
            // the first.
            err = 0;
            VxsevCtx *v = VxsevCreateCtx(x, ev, f.sc, &err);
            EXPECT_TRUE(v && !err) << err;
            if (v) {
                // The validator gets the address of a pointer to this buffer for its message text.
                // Only the code is returned, so a failing stream expectation prints a number and
                // no text.
                char buf[DEZ_ERR_TEXT] = {0};
                char *msg = buf;
                rc = VxsevSchemaValidate(v, &msg);
                // The validation context was created on top of ev, so it goes first and ev after
                // it.
                VxsevDestroyCtx(nullptr, v);
            }
        }
        // Stands outside the load branch, so the event context is also released when the document
        // failed to load.
        if (ev) XmlEvDestroyPPCtx(x, ev);
        unlink(path);
        return rc;
    }
};

// The parameter is one road, of which the tests use the encoding (enc). The fixture holds no
// state: each test builds its own Roads or schema context, and what they share is the map behind
// dezfix::Docs().
class DezValuesRoads : public ::testing::TestWithParam<dezfix::Road> {};

// ---- The order of decimals ----------------------------------------------------------------------

// The reference order: both magnitudes padded to the same number of
// integer and fraction digits compare as texts; zero has no sign.
int RefCmp(const std::string &a, const std::string &b)
{
    // One number taken apart: in and fr hold only digits, without sign or point, and either may be
    // empty. neg is false for zero however it is written.
    struct Parts { bool neg; std::string in, fr; };
    // Takes its argument by value because it cuts the sign off. Thus "-07.5" gives neg true, in
    // "07" and fr "5", and "+12" gives neg false, in "12" and an empty fr.
    auto split = [](std::string s) {
        Parts p{false, "", ""};
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            p.neg = s[0] == '-';
            s = s.substr(1);
        }
        size_t dot = s.find('.');
        // Without a point, dot is npos and substr takes the whole rest, so an integer needs no
        // case of its own here; the fraction on the next line does, because dot + 1 would wrap
        // round to 0.
        p.in = s.substr(0, dot);
        p.fr = dot == std::string::npos ? "" : s.substr(dot + 1);
        // find_first_not_of gives npos for an empty text as well as for one of zeros only, so
        // "-0", "-0.00" and "0" all lose their sign. Otherwise the sign test further down would
        // put "-0" below "0".
        if (p.in.find_first_not_of('0') == std::string::npos && p.fr.find_first_not_of('0') == std::string::npos)
            p.neg = false;
        return p;
    };
    Parts x = split(a), y = split(b);
    size_t in = std::max(x.in.size(), y.in.size()), fr = std::max(x.fr.size(), y.fr.size());
    // Zeros go in front of the integer part and behind the fraction. For "-07.5" against "-7.45",
    // in is 2 and fr is 2, so the texts are "0750" and "0745".
    auto pad = [&](const Parts &p) { return std::string(in - p.in.size(), '0') + p.in + p.fr + std::string(fr - p.fr.size(), '0'); };
    // Both texts have in + fr digits, so their order as texts is their order as numbers. compare
    // may return any negative or positive value, and the next line brings it to -1, 0 or 1, since
    // the tests compare results for equality.
    int mag = pad(x).compare(pad(y));
    mag = mag < 0 ? -1 : mag > 0 ? 1 : 0;
    if (x.neg != y.neg) return x.neg ? -1 : 1;
    // Of two negative numbers the one with the larger magnitude is the smaller. In the example
    // "0750" is above "0745", so mag is 1 and -7.5 against -7.45 gives -1.
    return x.neg ? -mag : mag;
}

// Draws n random digits. Without leadingZeros the first is 1 to 9, so n is the true length of the
// integer part and the number is above zero; with it the text may start with zeros or be all
// zeros, which suits fractions too. The generator is passed by reference, so each call moves the
// sequence on.
std::string Digits(std::mt19937 &g, size_t n, bool leadingZeros)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        int lo = i == 0 && !leadingZeros ? 1 : 0;
        s += static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(g));
    }
    return s;
}

}  // namespace

// Runs 24 x 24 length pairs with 6 trials each, 3456 pairs of numbers. It calls the comparison
// routines directly, without a schema, and makes its own two contexts, one single-byte and one
// UTF-16, so it is a plain TEST and runs once rather than per road.
TEST(DezDecimalOrder, EveryPairOfIntegerPartLengthsAgreesWithTheReference)
{
    dezfix::SchemaCtx f("WE8ISO8859P1");
    dezfix::SchemaCtx u("UTF-16");
    ASSERT_NE(f.sc, nullptr);
    ASSERT_NE(u.sc, nullptr);
    // A fixed seed keeps the numbers the same from run to run, so a failure can be repeated; the
    // trace shows the two texts concerned.
    std::mt19937 g(129);
    for (size_t la = 1; la <= 24; ++la) {
        for (size_t lb = 1; lb <= 24; ++lb) {
            // Trial 0 has two plain integers; 1 a negative number with two fraction digits against
            // an integer; 2 a fraction on both sides, b's ending in 0; 3 two negative numbers, a
            // perhaps with leading zeros; 4 leading zeros on b; 5 a negative integer against a
            // number with an explicit plus sign and a fraction.
            for (int trial = 0; trial < 6; ++trial) {
                // Signs, fractions, leading zeros and trailing fraction
                // zeros of every kind; equal prefixes when the lengths match.
                std::string a = Digits(g, la, trial == 3), b = Digits(g, lb, trial == 4);
                // Copies a while it is still bare digits. After the steps below, a would bring its
                // minus sign along and b would get a second sign in front of it.
                if (la == lb && trial == 5) b = a;
                if (trial == 1 || trial == 2) a += "." + Digits(g, 1 + trial, true);
                if (trial == 2 || trial == 5) b += "." + Digits(g, trial, true) + "0";
                // Signs go on last, in front of the finished digits and fraction, so that each
                // number has at most one.
                if (trial & 1) a = "-" + a;
                if (trial == 3 || trial == 5) b = (trial == 3 ? "-" : "+") + b;
                SCOPED_TRACE(a + " against " + b);
                const int want = RefCmp(a, b);
                EXPECT_EQ(VxsuDecCmp(f.ctx, a.c_str(), b.c_str()), want);
                // The same pair goes to the second routine, in the UTF-16 context and with texts
                // made by u.S, and must give the same order.
                EXPECT_EQ(VxsuUDecCmp(u.ctx, u.S(a), u.S(b)), want);
                // Swapping the operands must turn the sign of the result round, and equal numbers
                // must stay 0. This catches a comparison that favours one side, for instance when
                // only the first number has the longer integer part.
                EXPECT_EQ(VxsuDecCmp(f.ctx, b.c_str(), a.c_str()), -want);
            }
        }
    }
}

// Builds 4 types x 4 facets x 5 lengths, 80 bounds, into one schema, then tries values of each
// length against each bound. Bounds and values are all positive and without a sign, so the
// built-in types' own limits at 0 and 1 never decide and only the facet does.
TEST_P(DezValuesRoads, BoundsOfIntegerPartsOfEveryLengthPair)
{
    // For each built-in type of the decimal family, each range facet and
    // each bound length: a type, an element of it and an attribute of it.
    const char *const kTypes[] = {"integer", "positiveInteger", "nonNegativeInteger", "decimal"};
    const char *const kFacets[] = {"minInclusive", "maxInclusive", "minExclusive", "maxExclusive"};
    const size_t kMaxLen = 5;
    std::mt19937 g(7);
    std::string body, choices;
    // name is the name of the simple type; "e_" and "a_" before it give the element holding the
    // value as content and the one holding it in attribute v. value is the bound as text, as
    // RefCmp takes it.
    struct Bound { std::string name, type, facet, value; };
    std::vector<Bound> bounds;
    for (const char *t : kTypes)
        for (const char *fc : kFacets)
            for (size_t lb = 1; lb <= kMaxLen; ++lb) {
                // The name carries type, facet and length, as in t_integer_minInclusive_3, which
                // keeps the 80 names distinct and lets a failing document tell which bound it was
                // tried against.
                Bound b{std::string("t_") + t + "_" + fc + "_" + std::to_string(lb), t, fc, Digits(g, lb, false)};
                body += "<xs:simpleType name='" + b.name + "'><xs:restriction base='xs:" + t + "'><xs:" + fc +
                        " value='" + b.value + "'/></xs:restriction></xs:simpleType>";
                body += "<xs:element name='e_" + b.name + "' type='" + b.name + "'/>";
                body += "<xs:element name='a_" + b.name + "'><xs:complexType><xs:attribute name='v' type='" + b.name +
                        "'/></xs:complexType></xs:element>";
                bounds.push_back(b);
            }
    // One load serves all bounds, so the schema text must be complete before this point.
    Roads run(GetParam().enc, Schema(body));
    ASSERT_TRUE(run.loaded);
    for (const Bound &b : bounds) {
        for (size_t la = 1; la <= kMaxLen; ++la) {
            std::vector<std::string> values = {Digits(g, la, false)};
            // Random digits would seldom hit the bound itself, and that is the one value on which
            // the inclusive and the exclusive facets differ.
            if (la == b.value.size()) values.push_back(b.value);
            // Only decimal takes a fraction; the three integer types would refuse the text before
            // any bound was looked at. With the bound 42 and the value 42.5, RefCmp compares "425"
            // with "420" and gives 1, so minExclusive takes the value and maxInclusive refuses it.
            if (b.type == "decimal") values.push_back(values[0] + ".5");
            for (const std::string &v : values) {
                const int c = RefCmp(v, b.value);
                // Turns the reference order into the expected verdict. With c equal to 0, the two
                // inclusive facets take the value and the two exclusive ones refuse it.
                const bool in = b.facet == "minInclusive" ? c >= 0
                                : b.facet == "maxInclusive" ? c <= 0
                                : b.facet == "minExclusive" ? c > 0
                                                            : c < 0;
                const std::string el = "<e_" + b.name + ">" + v + "</e_" + b.name + ">";
                const std::string at = "<a_" + b.name + " v='" + v + "'/>";
                // The same value is tried as element content and as an attribute.
                for (const std::string &doc : {el, at}) {
                    SCOPED_TRACE(doc);
                    uint32_t tree = run.Tree(doc), stream = run.Stream(doc);
                    EXPECT_EQ(tree == 0, in) << tree << " " << run.f.col.all;
                    EXPECT_EQ(stream == 0, in) << stream;
                    if (!in) {
                        // 291 below the minimum, 292 above the maximum.
                        const uint32_t want = b.facet.compare(0, 3, "min") == 0 ? 291u : 292u;
                        // Inclusive and exclusive facets share a code, so the first three letters
                        // of the facet settle which is expected. The exact code is asked of the
                        // tree validator only; the stream has to agree on valid or not.
                        EXPECT_EQ(tree, want);
                    }
                }
            }
        }
    }
}

// ---- White space ----------------------------------------------------------------------------------

TEST_P(DezValuesRoads, WhiteSpaceIsDataInSimpleContentAndNothingInElementOnlyContent)
{
    // Gives the type and its element one name, which XML Schema allows because types and elements
    // are named in separate symbol spaces. A row can therefore name the type it tests by its tag.
    auto restr = [](const std::string &name, const std::string &base, const std::string &facets) {
        return "<xs:simpleType name='" + name + "'><xs:restriction base='xs:" + base + "'>" + facets +
               "</xs:restriction></xs:simpleType><xs:element name='" + name + "' type='" + name + "'/>";
    };
    // The doubled backslashes leave \s, [\n] and [\t] in the schema as escapes of the pattern
    // language. A real line feed or tab written in the value attribute would be turned into a
    // blank by attribute normalisation before the pattern was read.
    const std::string schema = Schema(
        restr("len1", "string", "<xs:length value='1'/>") + restr("len2", "string", "<xs:length value='2'/>") +
        restr("min3", "string", "<xs:minLength value='3'/>") + restr("max0", "string", "<xs:maxLength value='0'/>") +
        restr("ps", "string", "<xs:pattern value='\\s'/>") + restr("pn", "string", "<xs:pattern value='[\\n]'/>") +
        restr("pt", "string", "<xs:pattern value='[\\t]'/>") + restr("pdot", "string", "<xs:pattern value='.'/>") +
        restr("ns1", "normalizedString", "<xs:length value='1'/><xs:pattern value=' '/>") +
        restr("tok0", "token", "<xs:length value='0'/>") + restr("tok1", "token", "<xs:minLength value='1'/>") +
        restr("en", "string", "<xs:enumeration value=' '/>") +
        "<xs:element name='i' type='xs:int'/><xs:element name='s' type='xs:string' fixed='  '/>"
        "<xs:element name='d' type='xs:string' default='dflt'/>"
        "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='len1' minOccurs='0'/></xs:sequence>"
        "</xs:complexType></xs:element>"
        "<xs:element name='m'><xs:complexType mixed='true'><xs:sequence><xs:element ref='len1' minOccurs='0'/>"
        "</xs:sequence></xs:complexType></xs:element>"
        "<xs:element name='x'><xs:complexType/></xs:element>");
    // rc is the code expected from the tree validator. In these rows 220, 221 and 222 answer
    // length, minLength and maxLength, 333 a pattern, 230 a text that is no int, 205 a fixed value
    // and 200 content in an empty type. In the tok1 row, blank, line feed, blank collapse to
    // nothing, so the length is 0 against a minimum of 1 and the code is 221.
    const struct { const char *what, *doc; uint32_t rc; } rows[] = {
        {"one blank has length 1", "<len1> </len1>", 0},
        {"a line feed has length 1", "<len1>\n</len1>", 0},
        {"a tab has length 1", "<len1>\t</len1>", 0},
        {"a character reference to a line feed", "<len1>&#xA;</len1>", 0},
        {"two blanks are not length 1", "<len1>  </len1>", 220},
        {"two blanks have length 2", "<len2>  </len2>", 0},
        {"an empty element has length 0", "<len1/>", 220},
        {"three blanks meet minLength 3", "<min3>   </min3>", 0},
        {"three mixed blanks meet minLength 3", "<min3> \t\n</min3>", 0},
        {"two blanks miss minLength 3", "<min3>  </min3>", 221},
        {"a blank exceeds maxLength 0", "<max0> </max0>", 222},
        {"\\s takes a line feed", "<ps>&#xA;</ps>", 0},
        {"\\s takes a blank", "<ps> </ps>", 0},
        {"[\\n] takes a line feed", "<pn>&#xA;</pn>", 0},
        {"[\\n] refuses a blank", "<pn> </pn>", 333},
        {"[\\t] takes a tab", "<pt>&#x9;</pt>", 0},
        {". takes a tab", "<pdot>\t</pdot>", 0},
        {". refuses a line feed", "<pdot>&#xA;</pdot>", 333},
        {"normalizedString turns a tab into a blank", "<ns1>\t</ns1>", 0},
        {"token collapses blanks to nothing", "<tok0>   </tok0>", 0},
        {"collapsed blanks are empty for minLength 1", "<tok1> \n </tok1>", 221},
        {"an enumerated blank", "<en> </en>", 0},
        {"an int around blanks", "<i> 5 </i>", 0},
        {"blanks are no int", "<i>  </i>", 230},
        {"text split by a comment is one value", "<i> 4<!--c-->2 </i>", 0},
        {"blanks are not missing: no default", "<d> </d>", 0},
        {"a fixed value of blanks", "<s>  </s>", 0},
        {"a fixed value of blanks refuses one blank", "<s> </s>", 205},
        {"white space in element-only content", "<r>\n  <len1> </len1>\n</r>", 0},
        {"only white space in element-only content", "<r>\n  \n</r>", 0},
        {"white space in mixed content", "<m> <len1> </len1> </m>", 0},
        {"white space in empty content", "<x> </x>", 200},
        {"nothing in empty content", "<x></x>", 0},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        // The label is traced instead of the document, since blanks, tabs and line feeds would be
        // hard to tell apart in the output.
        SCOPED_TRACE(r.what);
        const std::string doc = std::string("<?xml version='1.0'?>") + r.doc;
        uint32_t tree = run.Tree(doc);
        // Checked before Stream runs, because Stream empties f.col.all and the text printed here
        // would be lost.
        EXPECT_EQ(tree, r.rc) << run.f.col.all;
        uint32_t stream = run.Stream(doc);
        // Only valid against invalid is compared for the stream; which code it gives for a refusal
        // is left open.
        EXPECT_EQ(stream == 0, r.rc == 0) << stream;
    }
}

// ---- Values of ID and IDREF types that are only compared ------------------------------------------

TEST_P(DezValuesRoads, ComparedIdValuesAreNoIdsOrReferences)
{
    // IdList, RefList and IdOrInt restrict a list or union declared inside them, so their
    // enumeration values are themselves values of ID or IDREF types. Checking an attribute against
    // them means comparing with these values, while the attributes id of r and k hold real IDs.
    const std::string schema = Schema(
        "<xs:simpleType name='IdList'><xs:restriction><xs:simpleType><xs:list itemType='xs:ID'/></xs:simpleType>"
        "<xs:enumeration value='a'/><xs:enumeration value='b'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='RefList'><xs:restriction><xs:simpleType><xs:list itemType='xs:IDREF'/>"
        "</xs:simpleType><xs:enumeration value='x'/><xs:enumeration value='y z'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='Refs'><xs:restriction base='xs:IDREFS'><xs:enumeration value='x'/>"
        "<xs:enumeration value='y'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='IdOrInt'><xs:restriction><xs:simpleType><xs:union memberTypes='xs:int xs:ID'/>"
        "</xs:simpleType><xs:enumeration value='a'/><xs:enumeration value='5'/></xs:restriction></xs:simpleType>"
        "<xs:element name='r'><xs:complexType><xs:sequence>"
        "<xs:element name='k' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
        "<xs:attribute name='id' type='xs:ID'/></xs:complexType></xs:element></xs:sequence>"
        "<xs:attribute name='ids' type='IdList'/><xs:attribute name='refs' type='Refs'/>"
        "<xs:attribute name='rl' type='RefList'/><xs:attribute name='u' type='IdOrInt'/>"
        "<xs:attribute name='id' type='xs:ID'/>"
        "</xs:complexType><xs:unique name='kid'><xs:selector xpath='k'/><xs:field xpath='@id'/></xs:unique>"
        "</xs:element>");
    // Codes are 290 for a value outside the enumeration, 280 for an ID given twice and 281 for a
    // reference without its ID. In the row with refs='y', the enumeration value x comes before y;
    // if comparing with it counted as a reference, no ID x would exist and the result would be 281
    // instead of 0. The last row expects the repeated ID's 280, not the 287 that other tests here
    // expect from a unique constraint.
    const struct { const char *what, *doc; uint32_t rc; } rows[] = {
        {"a list of IDs, first enumeration", "<r ids='a'/>", 0},
        {"a list of IDs, second enumeration", "<r ids='b'/>", 0},
        {"a list of IDs, not enumerated", "<r ids='c'/>", 290},
        {"an ID given twice is still refused", "<r ids='a'><k id='a'/></r>", 280},
        {"IDREFS enumerations are no references", "<r id='y' refs='y'/>", 0},
        {"IDREFS still need their ID", "<r refs='x'/>", 281},
        {"a list of IDREFs, second enumeration", "<r id='y' rl='y z'><k id='z'/></r>", 0},
        {"a union with an ID member", "<r u='a'/>", 0},
        {"a union with an ID member, the int", "<r u='5'/>", 0},
        {"IDs under a unique constraint", "<r><k id='a'/><k id='b'/></r>", 0},
        {"equal IDs under a unique constraint", "<r><k id='a'/><k id='a'/></r>", 280},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t tree = run.Tree(r.doc);
        EXPECT_EQ(tree, r.rc) << run.f.col.all;
        uint32_t stream = run.Stream(r.doc);
        EXPECT_EQ(stream == 0, r.rc == 0) << stream;
    }
}


// ---- Simple content of complex types derived from complex types ----------------------------------

TEST_P(DezValuesRoads, SimpleContentThroughChainsOfComplexTypes)
{
    // T extends T2, which extends xs:int; R restricts T with a facet of its
    // own, and X extends R: each has the content of the chain's simple
    // type, narrowed by the restriction's facets, and each step's
    // attributes.
    const std::string schema = Schema(
        "<xs:complexType name='T2'><xs:simpleContent><xs:extension base='xs:int'><xs:attribute name='a'/>"
        "</xs:extension></xs:simpleContent></xs:complexType>"
        "<xs:complexType name='T'><xs:simpleContent><xs:extension base='T2'><xs:attribute name='b'/>"
        "</xs:extension></xs:simpleContent></xs:complexType>"
        "<xs:complexType name='R'><xs:simpleContent><xs:restriction base='T'><xs:maxInclusive value='9'/>"
        "</xs:restriction></xs:simpleContent></xs:complexType>"
        "<xs:complexType name='X'><xs:simpleContent><xs:extension base='R'/></xs:simpleContent></xs:complexType>"
        "<xs:element name='t' type='T'/><xs:element name='r' type='R'/><xs:element name='x' type='X'/>");
    // X has no facet and no attribute of its own, so its rows show what passes down: b comes from
    // T two steps up, and the limit of 9 from R. The value 10 is a good int but above 9, hence
    // 292, the same code as for a bound on a simple type; 26 is the code for an undeclared
    // attribute.
    const struct { const char *what, *doc; uint32_t rc; } rows[] = {
        {"an extension of an extension", "<t>5</t>", 0},
        {"with the attributes of both steps", "<t a='1' b='2'>5</t>", 0},
        {"its content is still an int", "<t>five</t>", 230},
        {"an attribute of neither step", "<t c='1'>5</t>", 26},
        {"a restriction of the chain", "<r>8</r>", 0},
        {"above the restriction's bound", "<r>10</r>", 292},
        {"an extension of the restriction", "<x b='1'>9</x>", 0},
        {"above the bound it inherits", "<x>10</x>", 292},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t tree = run.Tree(r.doc);
        EXPECT_EQ(tree, r.rc) << run.f.col.all;
        uint32_t stream = run.Stream(r.doc);
        EXPECT_EQ(stream == 0, r.rc == 0) << stream;
    }
}

// ---- xsi:type against blocked derivations ---------------------------------------------------------

TEST_P(DezValuesRoads, XsiTypeThroughABlockedStepAnywhereOnTheWay)
{
    // B extends A, C restricts B, D extends C; S restricts the simple
    // content type V by a facet and W extends S.  A restriction anywhere
    // between the named type and the declared one is blocked by the
    // declared type's block, the element's block or the schema's default.
    auto schema = [](const std::string &aBlock, const std::string &eBlock, const std::string &dflt) {
        // Each argument is pasted straight behind a closing quote, so it must be empty or begin
        // with a blank. aBlock goes on A and V, eBlock on the elements e and v, and dflt on the
        // schema tag; b gets no block of its own.
        return "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'" + dflt + ">"
               "<xs:complexType name='A'" + aBlock + "><xs:sequence><xs:element name='x' minOccurs='0'/></xs:sequence>"
               "</xs:complexType><xs:complexType name='B'><xs:complexContent><xs:extension base='A'/></xs:complexContent>"
               "</xs:complexType><xs:complexType name='C'><xs:complexContent><xs:restriction base='B'><xs:sequence>"
               "<xs:element name='x' minOccurs='0'/></xs:sequence></xs:restriction></xs:complexContent></xs:complexType>"
               "<xs:complexType name='D'><xs:complexContent><xs:extension base='C'/></xs:complexContent></xs:complexType>"
               "<xs:complexType name='V'" + aBlock + "><xs:simpleContent><xs:extension base='xs:decimal'/></xs:simpleContent>"
               "</xs:complexType><xs:complexType name='S'><xs:simpleContent><xs:restriction base='V'>"
               "<xs:maxInclusive value='100'/></xs:restriction></xs:simpleContent></xs:complexType>"
               "<xs:complexType name='W'><xs:simpleContent><xs:extension base='S'/></xs:simpleContent></xs:complexType>"
               "<xs:element name='e' type='A'" + eBlock + "/><xs:element name='v' type='V'" + eBlock + "/>"
               "<xs:element name='b' type='B'/></xs:schema>";
    };
    const std::string block = " block='restriction'";
    // Each schema puts the block in one place only, and the same rows with the same codes are run
    // against all three, so every place has to work by itself.
    const struct { const char *what; std::string schema; } schemas[] = {
        {"the declared type's block", schema(block, "", "")},
        {"the element's block", schema("", block, "")},
        {"the schema's default", schema("", "", " blockDefault='restriction'")},
    };
    // The way from D to A is an extension to C, a restriction to B and an extension to A. The
    // restriction in the middle is enough for 161 although the first and last steps are allowed. W
    // reaches V in the same way, through S.
    const struct { const char *what, *doc; uint32_t rc; } rows[] = {
        {"an extension", "<e xsi:type='B'/>", 0},
        {"a restriction below an extension", "<e xsi:type='C'/>", 161},
        {"an extension of that restriction", "<e xsi:type='D'/>", 161},
        {"a simple content restriction", "<v xsi:type='S'>5</v>", 161},
        {"an extension of that restriction", "<v xsi:type='W'>5</v>", 161},
    };
    for (const auto &s : schemas) {
        SCOPED_TRACE(s.what);
        // Each schema text needs a load and a context of its own; with one Roads for all, the
        // blocks could not be told apart.
        Roads run(GetParam().enc, s.schema);
        ASSERT_TRUE(run.loaded);
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            std::string doc = r.doc;
            // Position 2 lies just behind "<e" or "<v", so the declaration lands inside the start
            // tag. This works only while the root elements in the rows have names of one letter.
            doc.insert(2, " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'");
            uint32_t tree = run.Tree(doc);
            EXPECT_EQ(tree, r.rc) << run.f.col.all;
            uint32_t stream = run.Stream(doc);
            EXPECT_EQ(stream == 0, r.rc == 0) << stream;
        }
    }
    // The block of a type above the declared one is not the declared
    // type's: below B, a restriction is taken.
    Roads run(GetParam().enc, schema(block, "", ""));
    ASSERT_TRUE(run.loaded);
    // From C to the declared type B there is a single step, a restriction, and neither B nor the
    // element b carries a block.
    const std::string doc = "<b xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:type='C'/>";
    EXPECT_EQ(run.Tree(doc), 0u) << run.f.col.all;
    EXPECT_EQ(run.Stream(doc), 0u);
}

// Covers the case in which the declared type is not written in the schema at all, with one element
// for each blocked method and one without a block.
TEST_P(DezValuesRoads, XsiTypeBelowAnElementOfNoType)
{
    // An element without a type has anyType, of which every type derives:
    // A (of no base) and every simple type by restriction, X by extension,
    // B by an extension of A.  The element's block refuses each step of
    // its methods (xmllint's verdicts, row by row).
    const std::string schema =
        "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:complexType name='A'><xs:sequence><xs:element name='x' minOccurs='0'/></xs:sequence></xs:complexType>"
        "<xs:complexType name='B'><xs:complexContent><xs:extension base='A'/></xs:complexContent></xs:complexType>"
        "<xs:complexType name='X'><xs:complexContent><xs:extension base='xs:anyType'/></xs:complexContent>"
        "</xs:complexType><xs:element name='r' block='restriction'/><xs:element name='e' block='extension'/>"
        "<xs:element name='o'/></xs:schema>";
    // B is refused by both r and e, since its way up is an extension to A and then a restriction
    // to anyType. A and xs:string have only the restriction, X only the extension, so r and e give
    // opposite verdicts on them. The element o shows that without a block these types are taken.
    const struct { const char *doc; uint32_t rc; } rows[] = {
        {"<r xsi:type='A'/>", 161},
        {"<r xsi:type='B'/>", 161},
        {"<r xsi:type='X'/>", 0},
        {"<r xsi:type='xs:string'>s</r>", 161},
        {"<e xsi:type='A'/>", 0},
        {"<e xsi:type='B'/>", 161},
        {"<e xsi:type='X'/>", 161},
        {"<e xsi:type='xs:string'>s</e>", 0},
        {"<o xsi:type='B'/>", 0},
        {"<o xsi:type='xs:int'>1</o>", 0},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.doc);
        std::string doc = r.doc;
        // The xs prefix must be declared in the document as well, since the value xs:string of
        // xsi:type is a qualified name resolved where it stands. As above, position 2 requires
        // root names of one letter.
        doc.insert(2, " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xs='http://www.w3.org/2001/XMLSchema'");
        EXPECT_EQ(run.Tree(doc), r.rc) << run.f.col.all;
        uint32_t stream = run.Stream(doc);
        EXPECT_EQ(stream == 0, r.rc == 0) << stream;
    }
}

// ---- Identity fields of any name ------------------------------------------------------------------

TEST_P(DezValuesRoads, AFieldOfAnyNameMatchesElementsAndAttributesInANamespace)
{
    // The field's path is pasted into the constraint, so each row loads a schema of its own. Local
    // elements are qualified and the attribute is taken by reference to the global t:a, so both v
    // and a are in the namespace urn:t and the wildcards have to match names there.
    auto schema = [](const std::string &field) {
        return "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' "
               "xmlns:t='urn:t' elementFormDefault='qualified'><xs:element name='r'><xs:complexType><xs:sequence>"
               "<xs:element name='k' maxOccurs='9'><xs:complexType><xs:sequence><xs:element name='v' type='xs:string'/>"
               "</xs:sequence><xs:attribute ref='t:a'/></xs:complexType></xs:element></xs:sequence></xs:complexType>"
               "<xs:unique name='u'><xs:selector xpath='t:k'/><xs:field xpath='" + field + "'/></xs:unique>"
               "</xs:element><xs:attribute name='a' type='xs:string'/></xs:schema>";
    };
    // 287 is the code for a repeated value. Each k holds one v and at most one attribute, so every
    // field finds a single node. The last row repeats the text of v but not the attribute, and its
    // 0 shows that @* looks at attributes alone; the row before it is the reverse.
    const struct { const char *field, *doc; uint32_t rc; } rows[] = {
        {"*", "<t:r xmlns:t='urn:t'><t:k><t:v>a</t:v></t:k><t:k><t:v>b</t:v></t:k></t:r>", 0},
        {"*", "<t:r xmlns:t='urn:t'><t:k><t:v>a</t:v></t:k><t:k><t:v>a</t:v></t:k></t:r>", 287},
        {"t:*", "<t:r xmlns:t='urn:t'><t:k><t:v>a</t:v></t:k><t:k><t:v>a</t:v></t:k></t:r>", 287},
        {"@*", "<t:r xmlns:t='urn:t'><t:k t:a='x'><t:v>a</t:v></t:k><t:k t:a='x'><t:v>b</t:v></t:k></t:r>", 287},
        {"@*", "<t:r xmlns:t='urn:t'><t:k t:a='x'><t:v>a</t:v></t:k><t:k t:a='y'><t:v>a</t:v></t:k></t:r>", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.field) + " " + r.doc);
        Roads run(GetParam().enc, schema(r.field));
        ASSERT_TRUE(run.loaded);
        // (The tree road: this helper's stream run finds no schema for a
        // target namespace, which the vekxsd tool's stream road does.)
        uint32_t tree = run.Tree(r.doc);
        EXPECT_EQ(tree, r.rc) << run.f.col.all;
    }
}

TEST_P(DezValuesRoads, AnAttributeFieldOfAnyNameSelectsTheSchemaInstanceAttributes)
{
    // xsi:nil is an attribute of the element like any other, declared in
    // every schema with a simple type: @* selects it (XML Schema 1.0,
    // 3.11.4 and 3.2.7).  Xerces counts it in a repeated value (not
    // beside another attribute); xmllint passes it over.
    const std::string schema =
        "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='r'>"
        "<xs:complexType><xs:sequence><xs:element name='k' nillable='true' maxOccurs='9'><xs:complexType>"
        "<xs:attribute name='a' type='xs:string'/></xs:complexType></xs:element></xs:sequence></xs:complexType>"
        "<xs:unique name='u'><xs:selector xpath='k'/><xs:field xpath='@*'/></xs:unique></xs:element></xs:schema>";
    // Starts with a blank because it is pasted directly behind the tag name r.
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";
    // In the first row the second k has no attribute, so the field finds nothing there and unique
    // leaves that element out. Two equal nil values give 287. In the last row the field finds both
    // a and xsi:nil on one element, and as a field may select only one node the code is 294,
    // although there is just one k.
    const struct { const char *what; std::string doc; uint32_t rc; } rows[] = {
        {"nil once", "<r" + xsi + "><k xsi:nil='true'/><k/></r>", 0},
        {"nil and another value", "<r" + xsi + "><k xsi:nil='true'/><k a='x'/></r>", 0},
        {"nil twice", "<r" + xsi + "><k xsi:nil='true'/><k xsi:nil='true'/></r>", 287},
        {"nil beside an attribute", "<r" + xsi + "><k a='x' xsi:nil='true'/></r>", 294},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run.Tree(r.doc), r.rc) << run.f.col.all;
        uint32_t stream = run.Stream(r.doc);
        EXPECT_EQ(stream == 0, r.rc == 0) << stream;
    }
}

TEST_P(DezValuesRoads, MixedContentWithAFixedValueHoldsNoElement)
{
    // XML Schema 1.0, 3.3.4 (5.2.2.1): an element whose declaration has a
    // fixed value has no element children, whatever its text.
    const std::string schema =
        "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='e' fixed='abc'>"
        "<xs:complexType mixed='true'><xs:sequence><xs:element name='c' minOccurs='0'/></xs:sequence></xs:complexType>"
        "</xs:element></xs:schema>";
    // 205 is a text other than the fixed value, 207 an element child. In the last row the text on
    // both sides of c joins to "abc", the fixed value itself, and the row is still refused for the
    // child; the empty element is valid.
    const struct { const char *doc; uint32_t rc; } rows[] = {
        {"<e>abc</e>", 0}, {"<e/>", 0}, {"<e>abd</e>", 205}, {"<e>abc<c/></e>", 207}, {"<e>ab<c/>c</e>", 207},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.doc);
        EXPECT_EQ(run.Tree(r.doc), r.rc) << run.f.col.all;
        // The event road checks no fixed value of mixed content's text.
        if (r.rc == 205) continue;
        // Here the stream must give the very same code as the tree, not merely agree on valid or
        // not.
        EXPECT_EQ(run.Stream(r.doc), r.rc);
    }
}

TEST_P(DezValuesRoads, AMemberStandsForItsHeadOnlyByAMethodTheHeadAllows)
{
    // integer restricts decimal: a head that blocks restriction refuses
    // the member (Xerces alike; xmllint takes it).
    const std::string schema =
        "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:element name='h' type='xs:decimal' block='restriction'/>"
        "<xs:element name='m' type='xs:integer' substitutionGroup='h'/><xs:element name='g' type='xs:decimal'/>"
        "<xs:element name='n' type='xs:integer' substitutionGroup='g'/><xs:element name='r'><xs:complexType>"
        "<xs:sequence><xs:element ref='h' minOccurs='0'/><xs:element ref='g' minOccurs='0'/></xs:sequence>"
        "</xs:complexType></xs:element></xs:schema>";
    // The members m and n have the same type and their heads h and g have the same type too, so
    // the only thing that makes m refused and n taken is the block on h. The row with 1.5 shows
    // that h itself can still be used.
    const struct { const char *doc; bool valid; } rows[] = {
        {"<r><h>1.5</h></r>", true}, {"<r><n>1</n></r>", true}, {"<r><m>1</m></r>", false},
    };
    Roads run(GetParam().enc, schema);
    ASSERT_TRUE(run.loaded);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.doc);
        EXPECT_EQ(run.Tree(r.doc) == 0, r.valid) << run.f.col.all;
        EXPECT_EQ(run.Stream(r.doc) == 0, r.valid);
    }
}

// ---- Schemas refused and taken at load --------------------------------------------------------------

TEST_P(DezValuesRoads, SchemasRefusedAndTakenAtLoad)
{
    // Put in front of each NOTATION row, so that the notation is declared and a refusal comes from
    // how the type is used and not from an unknown name.
    const std::string gif = "<xs:notation name='gif' public='image/gif'/>";
    // loads says whether the load must return 0; the code of a refusal is not fixed. In the row
    // that restricts N again, M has no enumeration of its own and is taken because N already has
    // one. In the last row nothing from the namespace urn:o is used, so the schema can do without
    // the file.
    const struct { const char *what; std::string body; bool loads; } rows[] = {
        {"a wildcard of a misspelt ##targetNamespace",
         "<xs:element name='e'><xs:complexType><xs:sequence><xs:any namespace='##target'/></xs:sequence>"
         "</xs:complexType></xs:element>", false},
        {"##other in a list", "<xs:element name='e'><xs:complexType><xs:anyAttribute namespace='##other ##local'/>"
                               "</xs:complexType></xs:element>", false},
        {"a list of ##local, ##targetNamespace and a URI",
         "<xs:element name='e'><xs:complexType><xs:anyAttribute namespace='##local ##targetNamespace urn:x'/>"
         "</xs:complexType></xs:element>", true},
        {"an attribute of type NOTATION", gif + "<xs:element name='e'><xs:complexType><xs:attribute name='n' "
                                               "type='xs:NOTATION'/></xs:complexType></xs:element>", false},
        {"an element of type NOTATION", gif + "<xs:element name='e' type='xs:NOTATION'/>", false},
        {"a NOTATION restriction without an enumeration",
         gif + "<xs:simpleType name='N'><xs:restriction base='xs:NOTATION'><xs:minLength value='1'/></xs:restriction>"
               "</xs:simpleType><xs:element name='e'><xs:complexType><xs:attribute name='n' type='N'/>"
               "</xs:complexType></xs:element>", false},
        {"a NOTATION restriction with an enumeration, restricted again",
         gif + "<xs:simpleType name='N'><xs:restriction base='xs:NOTATION'><xs:enumeration value='gif'/>"
               "</xs:restriction></xs:simpleType><xs:simpleType name='M'><xs:restriction base='N'><xs:minLength "
               "value='1'/></xs:restriction></xs:simpleType><xs:element name='e'><xs:complexType><xs:attribute "
               "name='n' type='M'/></xs:complexType></xs:element>", true},
        {"an import whose location cannot be opened",
         "<xs:import namespace='urn:o' schemaLocation='nothere.xsd'/><xs:element name='e' type='xs:int'/>", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Does the loading itself instead of using Roads, whose constructor expects every load to
        // succeed and would fail the test on the refused rows. Each row gets a fresh context, so
        // nothing from a refused load reaches the next.
        dezfix::SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
        ASSERT_NE(f.sc, nullptr);
        f.sc->loader = &Loader;
        dezfix::Docs()["l.xsd"] = Schema(r.body);
        uint32_t rc = DezLoadFlags(f.sc, "file:///v/l.xsd", nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
        // Covers the load alone; the schemas are not mapped and no document is validated against
        // them.
        EXPECT_EQ(rc == 0, r.loads) << rc << " " << f.col.all;
    }
}

// Runs every TEST_P above once for each entry of dezfix::kRoads, with the names made by RoadName.
// An entry added there is picked up by all of them without a change here.
INSTANTIATE_TEST_SUITE_P(Roads, DezValuesRoads, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
