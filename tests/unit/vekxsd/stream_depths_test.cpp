// The event-stream validator against the tree validator on documents whose
// elements follow one another at the same depth, where the stream keeps
// one element record per depth and refills it from every start tag: what
// an element had (namespace declarations, attributes, defaults added to
// it, its text) must not reach the next element of its depth, and must
// reach what is below it.  Each row is validated as a tree and as a
// stream, in each data encoding; both give the row's verdict with the same
// error number and message, and the stream gives back all it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "dezfix.h"
#include "test_tmp.h"

namespace {

// r holds any sequence of q (a QName), e (attributes a, b required, c and
// d with a fixed value), k (an int) and g (a group of e and k); the key kd
// is over the e's d, the key kk over the k's values, both in r's scope and
// in g's.
const char kSchema[] =
    "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:complexType name='E'><xs:attribute name='a' type='xs:int' use='required'/>"
    "<xs:attribute name='b' type='xs:int'/><xs:attribute name='c' type='xs:QName'/>"
    "<xs:attribute name='d' type='xs:string' fixed='x'/></xs:complexType>"
    "<xs:group name='Any'><xs:choice>"
    "<xs:element name='q' type='xs:QName'/><xs:element name='e' type='E'/><xs:element name='k' type='xs:int'/>"
    "<xs:element ref='g'/></xs:choice></xs:group>"
    "<xs:element name='g'><xs:complexType><xs:group ref='Any' minOccurs='0' maxOccurs='unbounded'/>"
    "</xs:complexType>"
    "<xs:unique name='gk'><xs:selector xpath='k'/><xs:field xpath='.'/></xs:unique></xs:element>"
    "<xs:element name='r'><xs:complexType><xs:group ref='Any' minOccurs='0' maxOccurs='unbounded'/>"
    "</xs:complexType>"
    "<xs:unique name='kd'><xs:selector xpath='e'/><xs:field xpath='@d'/></xs:unique>"
    "<xs:unique name='kk'><xs:selector xpath='k'/><xs:field xpath='.'/></xs:unique></xs:element>"
    "</xs:schema>";

struct Row { const char *what; const char *body; uint32_t rc; const char *text; };

const Row kRows[] = {
    {"prefix declared on an earlier sibling", "<r><q xmlns:p='urn:p'>p:x</q><q>p:x</q></r>", 246,
     "malformed qualified name"},
    {"prefix declared on the later sibling", "<r><q>p:x</q><q xmlns:p='urn:p'>p:x</q></r>", 246,
     "malformed qualified name"},
    {"prefix declared on each sibling", "<r><q xmlns:p='urn:p'>p:x</q><q xmlns:p='urn:p'>p:x</q></r>", 0, ""},
    {"prefix of an ancestor reaches below", "<r xmlns:p='urn:p'><g><g><q>p:x</q></g><q>p:y</q></g></r>", 0, ""},
    {"prefix of a closed group stays there",
     "<r><g xmlns:p='urn:p'><q>p:x</q></g><g><e a='1' c='p:x'/></g></r>", 246, "malformed qualified name"},
    {"more attributes, then fewer", "<r><e a='1' b='2' c='z'/><e/></r>", 266, "a"},
    {"fewer attributes, then more", "<r><e a='1'/><g><e a='2' b='3'/><e a='3' b='4' c='y' d='x'/></g></r>", 0, ""},
    {"an attribute of the earlier sibling is not taken again", "<r><e a='1' b='x'/><e a='1' b='2'/></r>", 230,
     "invalid integer value x"},
    {"a fixed default given to each sibling", "<r><e a='1'/><e a='2'/></r>", 287, "x"},
    {"a fixed default beside a given one", "<r><e a='1' d='x'/><e a='2'/></r>", 287, "x"},
    {"a wrong fixed value after a default", "<r><e a='1'/><e a='2' d='y'/></r>", 265, "y"},
    {"texts of siblings", "<r><k>1</k><k>2</k><k> 3 </k></r>", 0, ""},
    {"equal texts of siblings", "<r><k>1</k><k>2</k><k> 1</k></r>", 287, "1"},
    {"texts at two depths", "<r><k>1</k><g><k>1</k><k>2</k></g><k>2</k></r>", 0, ""},
    {"equal texts in a closed group and after it", "<r><g><k>5</k></g><g><k>5</k><k>5</k></g></r>", 287, "5"},
    {"an empty element after one with text", "<r><k>7</k><k/></r>", 9, "must not be empty"},
};

VezNode *Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

struct Verdict {
    uint32_t rc = 9999;
    std::string text;
};

// The schema loaded into a fresh context whose memory mem counts.
bool Load(dezfix::SchemaCtx &f)
{
    f.sc->loader = &Loader;
    dezfix::Docs()["d.xsd"] = kSchema;
    uint32_t rc = DezLoadFlags(f.sc, "file:///d/d.xsd", nullptr, &Loader, nullptr, DEZ_LOAD_ASSESS);
    if (!rc) rc = VxsvMapSchemas(f.sc);
    EXPECT_EQ(rc, 0u) << f.col.all;
    return rc == 0;
}

Verdict Tree(const char *enc, const std::string &doc)
{
    Verdict out;
    dezfix::SchemaCtx f(enc, DEZ_INIT_NO_GRAMMAR);
    if (!Load(f)) return out;
    VezCtx *d = f.Parse("i.xml", doc);
    if (!d) return out;
    out.rc = DezValidate(f.sc, VezGetDocumentElement(d), nullptr);
    out.text = f.col.all;
    return out;
}

Verdict Stream(const char *enc, const std::string &doc)
{
    Verdict out;
    CountingAlloc mem;
    {
        dezfix::SchemaCtx f(enc, DEZ_INIT_NO_GRAMMAR, true, &mem);
        if (!Load(f)) return out;
        TEST_TMP_TEMPLATE(path, "vekstreamdepthsXXXXXX");
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return out;
        EXPECT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
        close(fd);
        XmlCtx *x = f.sc->work->xctx;
        uint32_t err = 9;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        EXPECT_TRUE(ev && !err) << err;
        if (ev && !XmlEvLoadPPDoc(x, ev, "file", path, 0, nullptr)) {
            err = 0;
            VxsevCtx *v = VxsevCreateCtx(x, ev, f.sc, &err);
            EXPECT_TRUE(v && !err) << err;
            if (v) {
                char buf[DEZ_ERR_TEXT] = {0};
                char *msg = buf;
                out.rc = VxsevSchemaValidate(v, &msg);
                out.text = std::string(buf) + f.col.all;
                VxsevDestroyCtx(nullptr, v);
            }
        }
        if (ev) XmlEvDestroyPPCtx(x, ev);
        unlink(path);
    }
    EXPECT_EQ(mem.bytes, 0u) << enc;
    return out;
}

// The text of the stream's error after its location line.
std::string Message(const std::string &text)
{
    size_t nl = text.find('\n');
    std::string m = nl == std::string::npos ? text : text.substr(nl + 1);
    while (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
}

class DezStreamDepths : public ::testing::TestWithParam<dezfix::Road> {};

}  // namespace

TEST_P(DezStreamDepths, SiblingsAndDepthsAsTreeAndAsStream)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.what);
        const std::string doc = std::string("<?xml version='1.0'?>") + r.body;
        Verdict tree = Tree(GetParam().enc, doc), stream = Stream(GetParam().enc, doc);
        EXPECT_EQ(tree.rc, r.rc) << tree.text;
        EXPECT_EQ(stream.rc, r.rc) << stream.text;
        if (!r.rc) {
            EXPECT_EQ(tree.text, "");
            EXPECT_EQ(stream.text, "");
            continue;
        }
        EXPECT_NE(tree.text.find(r.text), std::string::npos) << tree.text;
        // The stream reports the error that ends it, which the tree gives
        // too (after the alternatives it tried, where there were some).
        EXPECT_NE(tree.text.find(Message(stream.text)), std::string::npos)
            << "tree: " << tree.text << "\nstream: " << stream.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DezStreamDepths, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);
