// The event-stream validator's memory by the toolkit's own accounting of
// every block it takes from the allocator: a document eight times as long
// needs no more at the peak of its validation, whatever the data encoding,
// and everything the validator and the pull parser took is given back.
// The schema gives the elements' checks all they keep per element: names
// in a namespace, prefixed and not, attributes with defaults and
// patterns, simple values with element defaults, choices and all groups,
// mixed text, and keys and key references whose scope is one shelf.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "dezfix.h"
#include "test_tmp.h"

namespace {

const char kSchema[] =
    "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:s'"
    " xmlns='urn:s' elementFormDefault='qualified'>"
    "<xs:simpleType name='Code'><xs:restriction base='xs:string'><xs:pattern value='[A-Z]{3}-\\d{4}'/>"
    "</xs:restriction></xs:simpleType>"
    "<xs:simpleType name='Kind'><xs:restriction base='xs:token'><xs:enumeration value='alpha'/>"
    "<xs:enumeration value='beta'/><xs:enumeration value='gamma'/></xs:restriction></xs:simpleType>"
    "<xs:complexType name='Price'><xs:simpleContent><xs:extension base='xs:decimal'>"
    "<xs:attribute name='cur' type='Kind' default='alpha'/></xs:extension></xs:simpleContent></xs:complexType>"
    "<xs:complexType name='Item'><xs:sequence>"
    "<xs:element name='name' type='xs:string'/>"
    "<xs:choice><xs:element name='price' type='Price'/><xs:element name='free' type='xs:boolean'/></xs:choice>"
    "<xs:element name='meta' minOccurs='0'><xs:complexType><xs:all>"
    "<xs:element name='made' type='xs:date'/><xs:element name='size' type='xs:positiveInteger' default='1'/>"
    "</xs:all></xs:complexType></xs:element>"
    "<xs:element name='note' minOccurs='0'><xs:complexType mixed='true'><xs:sequence>"
    "<xs:element name='b' type='xs:string' minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
    "</xs:complexType></xs:element>"
    "</xs:sequence>"
    "<xs:attribute name='id' type='xs:int' use='required'/><xs:attribute name='code' type='Code' use='required'/>"
    "<xs:attribute name='ref' type='xs:int'/><xs:attribute name='kind' type='Kind' default='beta'/>"
    "</xs:complexType>"
    "<xs:element name='store'><xs:complexType><xs:sequence>"
    "<xs:element name='shelf' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
    "<xs:element name='item' type='Item' maxOccurs='unbounded'/></xs:sequence></xs:complexType>"
    "<xs:key name='ItemId'><xs:selector xpath='item'/><xs:field xpath='@id'/></xs:key>"
    "<xs:keyref name='ItemRef' refer='ItemId'><xs:selector xpath='item'/><xs:field xpath='@ref'/></xs:keyref>"
    "</xs:element></xs:sequence></xs:complexType></xs:element>"
    "</xs:schema>";

// A store of the given number of shelves of 50 items each.
std::string Store(int shelves)
{
    std::string doc = "<?xml version='1.0'?>\n<s:store xmlns:s='urn:s' xmlns='urn:s'>\n";
    int n = 0;
    for (int s = 0; s < shelves; ++s) {
        doc += "<s:shelf>\n";
        for (int j = 0; j < 50; ++j, ++n) {
            std::string k = std::to_string(n);
            std::string code = std::to_string(10000 + n % 10000).substr(1);
            doc += "<item id='" + k + "' code='ABC-" + code + "'" +
                   (j ? " ref='" + std::to_string(n - 1) + "'" : "") + "><name>item " + k + "</name>";
            doc += n % 5 ? "<price cur='gamma'>" + std::to_string(n % 1000) + ".5</price>" : "<free>true</free>";
            if (n % 2) doc += "<meta><size/><made>2024-0" + std::to_string(n % 9 + 1) + "-1" + std::to_string(n % 9) +
                              "</made></meta>";
            if (n % 3 == 0) doc += "<note>seen <b>" + k + "</b> twice</note>";
            doc += "</item>\n";
        }
        doc += "</s:shelf>\n";
    }
    return doc + "</s:store>\n";
}

VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

struct Peak {
    uint32_t rc = 9999;
    size_t peak = 0;   // above what was taken before the parser was made
    size_t left = 0;   // taken and not given back when both are gone
    std::string log;
};

// The document validated from a file by the event validator over the
// pull parser, in a toolkit context whose memory mem counts; with parseOnly
// the pull parser's events are read to the end and nothing is validated.
Peak Validate(const char *enc, const std::string &doc, bool parseOnly = false)
{
    Peak out;
    CountingAlloc mem;
    {
        dezfix::SchemaCtx f(enc, DEZ_INIT_NO_GRAMMAR, true, &mem);
        f.sc->loader = &Loader;
        dezfix::Docs()["m.xsd"] = kSchema;
        uint32_t rc = DezLoadFlags(f.sc, "file:///s/m.xsd", nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
        if (!rc) rc = VxsvMapSchemas(f.sc);
        EXPECT_EQ(rc, 0u) << f.col.all;
        if (rc) return out;
        TEST_TMP_TEMPLATE(path, "vekstreammemXXXXXX");
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return out;
        EXPECT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
        close(fd);
        XmlCtx *x = f.sc->work->xctx;
        size_t before = mem.bytes;
        mem.ResetPeak();
        uint32_t err = 9;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        EXPECT_TRUE(ev && !err) << err;
        VxsevCtx *v = nullptr;
        bool loaded = ev && !XmlEvLoadPPDoc(x, ev, "file", path, 0, nullptr);
        EXPECT_TRUE(loaded);
        if (loaded && parseOnly) {
            int32_t e = 0;
            for (size_t guard = 0; guard < doc.size() && e != -1 && e != VEZ_EV_END_DOC; ++guard)
                e = XmlEvDispatch2(ev, XMLEV_SLOT_Next + 1);
            out.rc = e == VEZ_EV_END_DOC ? 0u : 1u;
        } else if (loaded) {
            err = 0;
            v = VxsevCreateCtx(x, ev, f.sc, &err);
            EXPECT_TRUE(v && !err) << err;
        }
        if (v) {
            char buf[DEZ_ERR_TEXT] = {0};
            char *msg = buf;
            out.rc = VxsevSchemaValidate(v, &msg);
            out.log = std::string(buf) + f.col.all;
            VxsevDestroyCtx(nullptr, v);
        }
        if (ev) XmlEvDestroyPPCtx(x, ev);
        out.peak = mem.peakBytes - before;
        out.left = mem.bytes > before ? mem.bytes - before : 0;
        unlink(path);
    }
    EXPECT_EQ(mem.bytes, 0u) << enc;
    return out;
}

}  // namespace

class DezStreamMemory : public ::testing::TestWithParam<dezfix::Road> {};

// What the validator adds to the peak of the pull parser reading the same
// file alone.
TEST_P(DezStreamMemory, PeakDoesNotGrowWithTheDocument)
{
    std::string small = Store(80), large = Store(640);
    ASSERT_GT(large.size(), 4u << 20);
    Peak a = Validate(GetParam().enc, small), pa = Validate(GetParam().enc, small, true);
    Peak b = Validate(GetParam().enc, large), pb = Validate(GetParam().enc, large, true);
    EXPECT_EQ(a.rc, 0u) << a.log;
    EXPECT_EQ(b.rc, 0u) << b.log;
    EXPECT_EQ(pa.rc, 0u);
    EXPECT_EQ(pb.rc, 0u);
    ASSERT_GT(a.peak, pa.peak);
    ASSERT_GT(b.peak, pb.peak);
    size_t addSmall = a.peak - pa.peak, addLarge = b.peak - pb.peak;
    // The same within a chunk of copied texts, and far below the
    // document's size.
    EXPECT_LE(addLarge, addSmall + (64u << 10)) << addSmall << " " << addLarge;
    EXPECT_LT(addLarge, large.size() / 4) << addLarge;
    EXPECT_EQ(a.left, 0u);
    EXPECT_EQ(b.left, 0u);
}

// An invalid item far into the document is still found, with its message,
// after the run's memory has been emptied many times over.
TEST_P(DezStreamMemory, LateErrorIsFound)
{
    std::string doc = Store(60);
    size_t at = doc.rfind("code='ABC-");
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, 14, "code='ABC-12x4");
    Peak p = Validate(GetParam().enc, doc);
    EXPECT_NE(p.rc, 0u) << p.log;
    EXPECT_NE(p.log.find("ABC-12x4"), std::string::npos) << p.log;
    std::string dup = Store(60);
    at = dup.rfind("<item id='");
    size_t end = dup.find('\'', at + 10);
    dup.replace(at + 10, end - at - 10, "2950");
    p = Validate(GetParam().enc, dup);
    // The key's scope holds a key reference: the duplicate is one in it.
    EXPECT_EQ(p.rc, 286u) << p.log;
    EXPECT_NE(p.log.find("duplicate key value 2950"), std::string::npos) << p.log;
}

INSTANTIATE_TEST_SUITE_P(Roads, DezStreamMemory, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
