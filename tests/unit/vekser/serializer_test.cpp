// Writing trees back as XML text: round trips through the parser in UTF-8
// and UTF-16 data and output, escaping and refusals that keep the output
// well-formed, character references for characters the output set lacks,
// byte-order marks and the XML declaration, indentation (mixed content
// kept as it is), declarations of the document type, the four
// destinations and the buffer limit.
#include "../vek/vektest.h"
#include "vekdtd.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

struct Parser {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Parser(const char *dataEnc = nullptr)
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~Parser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    bool U16() const { return ctx->xctx->unicode != 0; }
    VezNode *Doc() { return VezGetDocument(ctx); }
    // A string of the data encoding, ASCII shown as it is, other units in hex.
    std::string Str(const void *s) const
    {
        if (!s) return "(null)";
        std::string out;
        if (!U16()) {
            for (const unsigned char *p = static_cast<const unsigned char *>(s); *p; ++p) {
                if (*p < 0x80) out += static_cast<char>(*p);
                else out += "\\x" + Hex(p, 1);
            }
            return out;
        }
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) {
            if (*p < 0x80) out += static_cast<char>(*p);
            else {
                char b[12];
                snprintf(b, sizeof b, "\\u%04X", *p);
                out += b;
            }
        }
        return out;
    }
    // A text of the data encoding made from ASCII (kept alive by the parser).
    const void *Data(const std::string &ascii)
    {
        keep.push_back(std::u16string(ascii.begin(), ascii.end()));
        keep8.push_back(ascii);
        if (U16()) return keep.back().c_str();
        return keep8.back().c_str();
    }
    std::list<std::u16string> keep;   // stable addresses
    std::list<std::string> keep8;
};

std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n && n->type <= VEZ_CPEND && (vxpntypes[n->type] & VEZ_CAP_CHILDREN) ? static_cast<VezList *>(n->value)
                                                                                       : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

// The tree below a node as text, for comparing two parses.
void Dump(const Parser &p, VezNode *n, std::string &out, int depth = 0)
{
    out += std::string(depth, ' ') + std::to_string(n->type);
    if (n->type != VEZ_TEXT && n->type != VEZ_CDATA && n->type != VEZ_COMMENT && n->type != VEZ_DOCUMENT)
        out += " name=" + p.Str(n->name);
    if (n->type == VEZ_ELEMENT) {
        out += " uri=" + p.Str(n->uri);
        VezList *attrs = static_cast<VezList *>(n->attrs);
        for (VezNode *a = attrs ? static_cast<VezNode *>(attrs->first) : nullptr; a; a = a->next)
            out += " @" + p.Str(a->name) + "=[" + p.Str(a->value) + "]";
    } else if (n->type != VEZ_DOCUMENT && n->type != VEZ_DOCTYPE) {
        out += " value=[" + p.Str(n->value) + "]";
    }
    out += "\n";
    for (VezNode *k : Kids(n)) Dump(p, k, out, depth + 1);
}

std::string Tree(const Parser &p, VezNode *n)
{
    std::string s;
    Dump(p, n, s);
    return s;
}

// Prints through the size count and a buffer of exactly that size + 2.
std::string Print(VezNode *n, uint32_t step = 2, uint32_t level = 0, const char *enc = nullptr,
                  uint32_t flags = 0, uint64_t *sizeOut = nullptr)
{
    uint64_t size = VezPrintSizeEnc(n, step, level, enc, nullptr, flags);
    if (sizeOut) *sizeOut = size;
    std::string buf(size + 2, '\x7F');
    uint64_t got = VezPrintBufferEnc(buf.data(), buf.size(), n, step, level, enc, nullptr, flags);
    EXPECT_EQ(got, size);
    EXPECT_EQ(buf[size], 0);
    EXPECT_EQ(buf[size + 1], 0);
    return buf.substr(0, size);
}

// UTF-8 to UTF-16LE with a byte-order mark.
std::string ToUtf16(const std::string &in)
{
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t v;
        int n;
        if (c < 0x80) { v = c; n = 1; }
        else if (c < 0xE0) { v = c & 0x1F; n = 2; }
        else if (c < 0xF0) { v = c & 0x0F; n = 3; }
        else { v = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += n;
        if (v >= 0x10000) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

// Documents that must come back as the same tree.
const char *const kDocs[] = {
    "<a/>",
    "<a>x</a>",
    "<?xml version='1.0'?>\n<a b=\"1\" c='2'>\n<b/>\n</a>\n",
    "<?xml-stylesheet href='x'?><a/>",
    "<a><![CDATA[<not>&markup;]]></a>",
    "<a>]]</a>",
    "<a><?p?><?q data ?><!-- c --><?r ?><?s ?\?></a>",
    "<a\n  b='1'\n/>\n<!-- after -->\n",
    "<x:a xmlns:x='urn:x' x:b='1'/>",
    "<x:a xmlns:x='urn:x' xmlns='urn:d'><b/><x:c x:d='2'/></x:a>",
    "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</a>",
    "<a b='&lt;&#60;'/>",
    "<a b='say \"hi\" &amp; &lt;it&gt;' c=\"it's\" d='x&#9;y&#10;z&#13;w'/>",
    "<a>x&#13;y\r\nz</a>",
    "<a>x]]&gt;y</a>",
    "<p>Hello <b>big</b> world<i/>!</p>",
    "<r><p>a<q><s/><t/></q>b</p><e><f/><g>x</g></e></r>",
    "<a b='\xC3\xBC'>\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80</a>",
    "<!-- top --><?pi x?><a/><!--end-->",
    "<a xml:space='preserve'> <b/> <c>  </c></a>",
    "<r>\n  <a>1</a>\n  <b>\n    <c/>\n  </b>\n</r>",
    "<a><b>1</b><b>2</b><![CDATA[]]><c/>tail</a>",
};

// Names an ASCII output cannot hold (refused there), and CDATA it can
// only write as references outside the section (a text node on reading).
const char *const kWideNames[] = {
    "<a>x<![CDATA[\xC3\xA9]]></a>",
    "<\xC3\xA9l \xC3\xA9='\xC3\xBC'><x:\xC3\xBC xmlns:x='urn:\xC3\xA9'/></\xC3\xA9l>",
};

void RoundTrip(const char *dataEnc, const char *outEnc, uint32_t flags)
{
    Parser p(dataEnc);
    Parser q(dataEnc);
    std::vector<const char *> docs(std::begin(kDocs), std::end(kDocs));
    if (!outEnc || strcmp(outEnc, "US-ASCII") != 0) docs.insert(docs.end(), std::begin(kWideNames), std::end(kWideNames));
    for (const char *doc : docs) {
        SCOPED_TRACE(std::string(doc) + " data " + (dataEnc ? dataEnc : "UTF-8") + " output " +
                     (outEnc ? outEnc : "data"));
        ASSERT_EQ(p.Parse(doc, flags), 0u) << p.col.all;
        std::string text = Print(p.Doc(), 2, 0, outEnc);
        ASSERT_FALSE(text.empty()) << p.col.all;
        ASSERT_EQ(q.Parse(text, flags), 0u) << q.col.all << "\n" << text;
        EXPECT_EQ(Tree(p, p.Doc()), Tree(q, q.Doc())) << text;
        // Printing the reparsed tree gives the same text again.
        EXPECT_EQ(Print(q.Doc(), 2, 0, outEnc), text);
    }
}

}  // namespace

TEST(VezSerializer, RoundTripUtf8) { RoundTrip(nullptr, nullptr, VEZ_DISCARD_WHITESPACE); }
TEST(VezSerializer, RoundTripUtf8ToUtf16) { RoundTrip(nullptr, "UTF-16", VEZ_DISCARD_WHITESPACE); }
TEST(VezSerializer, RoundTripUtf16Data) { RoundTrip("UTF-16", nullptr, VEZ_DISCARD_WHITESPACE); }
TEST(VezSerializer, RoundTripUtf16DataToUtf8) { RoundTrip("UTF-16", "UTF-8", VEZ_DISCARD_WHITESPACE); }
TEST(VezSerializer, RoundTripAsciiOutput) { RoundTrip(nullptr, "US-ASCII", VEZ_DISCARD_WHITESPACE); }
TEST(VezSerializer, RoundTripLatin1OutputFromUtf16) { RoundTrip("UTF-16", "ISO-8859-1", VEZ_DISCARD_WHITESPACE); }

// Saving and reading again gives the same tree, and saving that tree the
// same text, in UTF-8, UTF-16 and a single-byte set, as data encoding and
// as output encoding: markup characters in text, quotes, tabs and line
// ends in attributes, CDATA holding its own end, comments, processing
// instructions, non-ASCII text and references to declared entities.
TEST(VezSerializer, RoundTripTable)
{
    const std::string doc =
        "<?xml version='1.0'?>\n"
        "<!DOCTYPE r [<!ENTITY co 'Caf\xC3\xA9 &#38;#38; Sons'><!ENTITY q \"it's &#34;it&#34;\">]>\n"
        "<r a='say \"hi\" &amp; &lt;x&gt;' b=\"it's\" c='tab&#9;nl&#10;cr&#13;end' d='&co;'>\n"
        "  <t>1 &lt; 2 &amp;&amp; 3 &gt; 2, \"q\" 'a' ]]&gt; x&#13;y</t>\n"
        "  <c><![CDATA[<not> &markup; ]]]]><![CDATA[> end]]></c>\n"
        "  <!-- a comment with <markup> & \xC3\xBC -->\n"
        "  <?target some data with <markup> & \xC3\xA9?>\n"
        "  <n>\xC3\xA9t\xC3\xA9 na\xC3\xAFve \xC3\x9F \xC2\xA0&#xE9;</n>\n"
        "  <e>&co; and &q;</e>\n"
        "  <m>mixed <b>bold</b> and <i>italic</i> text</m>\n"
        "</r>\n";
    struct Row { const char *data; const char *out; };
    const Row rows[] = {
        {nullptr, nullptr},          {nullptr, "UTF-16"},         {nullptr, "ISO-8859-1"},
        {"UTF-16", nullptr},         {"UTF-16", "UTF-8"},         {"UTF-16", "ISO-8859-1"},
        {"ISO-8859-1", nullptr},     {"ISO-8859-1", "UTF-8"},     {"ISO-8859-1", "UTF-16"},
    };
    for (const Row &r : rows) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(VEZ_DISCARD_WHITESPACE)}) {
            SCOPED_TRACE(std::string("data ") + (r.data ? r.data : "UTF-8") + " output " +
                         (r.out ? r.out : "data") + (flags ? " without white space" : ""));
            Parser p(r.data), q(r.data);
            ASSERT_EQ(p.Parse(doc, flags), 0u) << p.col.all;
            for (uint32_t step : {0u, 2u}) {
                std::string text = Print(p.Doc(), step, 0, r.out);
                ASSERT_FALSE(text.empty()) << p.col.all;
                ASSERT_EQ(q.Parse(text, flags), 0u) << q.col.all << "\n" << text;
                EXPECT_EQ(Tree(p, p.Doc()), Tree(q, q.Doc())) << text;
                EXPECT_EQ(Print(q.Doc(), step, 0, r.out), text);
                VezClean(q.ctx);
            }
        }
    }
}

namespace {

// Names and values whose characters take two, three and four bytes of
// UTF-8, long enough that a conversion sized for fewer bytes a unit runs
// out of room: each comes back whole, never cut.
const char *const kWideUtf8[] = {
    "<\xE0\xB9\x80/>",
    "<r a=\"\xE2\x82\xAC\"/>",
    "<\xE5\xB9\xB4 \xE5\xB9\xB4\xE5\xB9\xB4='\xE5\xB9\xB4\xE5\xB9\xB4\xE5\xB9\xB4'>\xE5\xB9\xB4</\xE5\xB9\xB4>",
    ("<r \xE0\xB9\x80\xE0\xB9\x81\xE0\xB9\x82='\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
     "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC'><?\xE0\xB8\x81 \xE0\xB8\x82?>"
     "<!--\xE2\x82\xAC--><![CDATA[\xF0\x9F\x98\x80\xE2\x82\xAC]]></r>"),
    ("<!DOCTYPE \xE5\xB9\xB4 [<!ENTITY \xE0\xB9\x80 '\xE2\x82\xAC\xE5\xB9\xB4'>]><\xE5\xB9\xB4 "
     "a='&\xE0\xB9\x80;'>&\xE0\xB9\x80;&#x20AC;&#x1F600;</\xE5\xB9\xB4>"),
    "<x:\xE5\xB9\xB4 xmlns:x='urn:\xE2\x82\xAC' x:\xE0\xB9\x80='\xF0\x9F\x98\x80'/>",
};

std::string ReadAll(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

}  // namespace

// Parse, save, parse, save: both saves are equal, in UTF-8 and UTF-16
// data, from UTF-8 and UTF-16 input, and the two data encodings save the
// same text.  Over every document of these tests, those of the fuzz seeds
// (without their first byte, which picks the road) and the sample
// configuration.
TEST(VezSerializer, RoundTripOfEveryDocumentInBothDataEncodings)
{
    std::vector<std::string> docs(std::begin(kDocs), std::end(kDocs));
    docs.insert(docs.end(), std::begin(kWideNames), std::end(kWideNames));
    docs.insert(docs.end(), std::begin(kWideUtf8), std::end(kWideUtf8));
    const std::string src = MARLPOST_SOURCE_DIR;
    for (const char *seed : {"attrs.xml", "config.xml", "doc_ns.xml", "dtd_valid.xml", "deep_nesting.xml"}) {
        std::string text = ReadAll(src + "/tests/fuzz/xml_parse/" + seed);
        ASSERT_GT(text.size(), 1u) << seed;
        docs.push_back(text.substr(1));
    }
    docs.push_back(ReadAll(src + "/sample/marlpost.xml"));
    ASSERT_GT(docs.back().size(), 100u);
    Parser p8(nullptr), q8(nullptr), p16("UTF-16"), q16("UTF-16");
    for (const std::string &doc : docs) {
        for (bool utf16In : {false, true}) {
            SCOPED_TRACE(doc.substr(0, 80) + (utf16In ? " (UTF-16 input)" : ""));
            std::string input = utf16In ? ToUtf16(doc) : doc;
            std::string saved[2];
            int k = 0;
            for (Parser *pp : {&p8, &p16}) {
                Parser &p = *pp, &q = pp == &p8 ? q8 : q16;
                SCOPED_TRACE(p.U16() ? "UTF-16 data" : "UTF-8 data");
                ASSERT_EQ(p.Parse(input), 0u) << p.col.all;
                std::string first = Print(p.Doc(), 0, 0, "UTF-8");
                ASSERT_FALSE(first.empty()) << p.col.all;
                ASSERT_EQ(q.Parse(first), 0u) << q.col.all << "\n" << first;
                EXPECT_EQ(Print(q.Doc(), 0, 0, "UTF-8"), first);
                saved[k++] = first;
                VezClean(p.ctx);
                VezClean(q.ctx);
            }
            EXPECT_EQ(saved[0], saved[1]);
        }
    }
    // The names and values themselves, not only their agreement.
    Parser p(nullptr);
    ASSERT_EQ(p.Parse(kWideUtf8[0]), 0u) << p.col.all;
    EXPECT_NE(Print(p.Doc(), 0, 0, "UTF-8").find("\n<\xE0\xB9\x80/>"), std::string::npos)
        << Print(p.Doc(), 0, 0, "UTF-8");
    VezClean(p.ctx);
    ASSERT_EQ(p.Parse(kWideUtf8[1]), 0u) << p.col.all;
    EXPECT_NE(Print(p.Doc(), 0, 0, "UTF-8").find("a=\"\xE2\x82\xAC\""), std::string::npos)
        << Print(p.Doc(), 0, 0, "UTF-8");
}

// With white space kept, text that was already laid out is written as it
// stands, so the tree comes back node for node.
TEST(VezSerializer, KeptWhitespaceComesBackExactly)
{
    const char *docs[] = {
        "<r>\n  <a>1</a>\n  <b>\n    <c/>\n  </b>\n</r>",
        "<p>Hello <b>big</b> world<i/>!</p>",
        "<a> <b/> </a>",
    };
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        Parser p(enc), q(enc);
        for (const char *doc : docs) {
            SCOPED_TRACE(doc);
            ASSERT_EQ(p.Parse(doc), 0u);
            std::string text = Print(p.Doc());
            ASSERT_EQ(q.Parse(text), 0u) << text;
            EXPECT_EQ(Tree(p, p.Doc()), Tree(q, q.Doc())) << text;
        }
    }
}

TEST(VezSerializer, ElementLayout)
{
    Parser p;
    struct Row { const char *doc; uint32_t step, level; const char *out; };
    const Row rows[] = {
        {"<a/>", 2, 0, "<a/>\n"},
        {"<a>x</a>", 2, 1, "  <a>x</a>\n"},
        {"<a><b/><c><d/></c></a>", 2, 0, "<a>\n  <b/>\n  <c>\n    <d/>\n  </c>\n</a>\n"},
        {"<a><!--c--><?p d?><b/></a>", 1, 0, "<a>\n <!--c-->\n <?p d?>\n <b/>\n</a>\n"},
        // Mixed content stays on its line, nested elements included.
        {"<a>x<b>y</b>z<c><d/></c></a>", 4, 0, "<a>x<b>y</b>z<c><d/></c></a>\n"},
        {"<r><a>x<b/></a></r>", 2, 0, "<r>\n  <a>x<b/></a>\n</r>\n"},
        {"<a b='1' c='x&quot;y'/>", 0, 0, "<a b=\"1\" c=\"x&quot;y\"/>\n"},
        {"<a><b/></a>", 12, 1, "        <a>\n                <b/>\n        </a>\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.doc);
        ASSERT_EQ(p.Parse(r.doc), 0u);
        EXPECT_EQ(Print(Kids(p.Doc())[0], r.step, r.level), r.out);
    }
    ASSERT_EQ(p.Parse("<a/>"), 0u);
    EXPECT_EQ(Print(Kids(p.Doc())[0], 8, 30), std::string(240, ' ') + "<a/>\n");
    // Pruned: the element without its children.
    ASSERT_EQ(p.Parse("<a b='1'><c/></a>"), 0u);
    EXPECT_EQ(Print(Kids(p.Doc())[0], 2, 0, nullptr, VEZ_PRINT_PRUNE), "<a b=\"1\"/>\n");
}

TEST(VezSerializer, EscapingOfTextAndAttributes)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Parser p(enc);
        ASSERT_EQ(p.Parse("<a b='v'>t</a>"), 0u);
        VezNode *a = Kids(p.Doc())[0];
        VezNode *attr = static_cast<VezNode *>(static_cast<VezList *>(a->attrs)->first);
        VezNode *text = Kids(a)[0];
        attr->value = const_cast<void *>(p.Data("a\"b&<"));
        text->value = const_cast<void *>(p.Data("a\"b&<"));
        EXPECT_EQ(Print(a, 0, 0, "UTF-8"), "<a b=\"a&quot;b&amp;&lt;\">a\"b&amp;&lt;</a>\n");
        attr->value = const_cast<void *>(p.Data("x\ty\nz\rw'>"));
        text->value = const_cast<void *>(p.Data("]]>\r'\t\n"));
        EXPECT_EQ(Print(a, 0, 0, "UTF-8"), "<a b=\"x&#9;y&#10;z&#13;w'>\">]]&gt;&#13;'\t\n</a>\n");
        attr->value = nullptr;
        text->value = nullptr;
        EXPECT_EQ(Print(a, 0, 0, "UTF-8"), "<a b=\"\"></a>\n");
    }
}

TEST(VezSerializer, CdataHoldingItsOwnEnd)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Parser p(enc), q(enc);
        ASSERT_EQ(p.Parse("<a><![CDATA[x]]></a>"), 0u);
        VezNode *a = Kids(p.Doc())[0];
        Kids(a)[0]->value = const_cast<void *>(p.Data("1]]>2]]>]]>"));
        std::string text = Print(a, 0, 0, "UTF-8");
        EXPECT_EQ(text, "<a><![CDATA[1]]]]><![CDATA[>2]]]]><![CDATA[>]]]]><![CDATA[>]]></a>\n");
        ASSERT_EQ(q.Parse(text), 0u) << q.col.all;
        std::string joined;
        for (VezNode *k : Kids(Kids(q.Doc())[0])) {
            EXPECT_EQ(k->type, VEZ_CDATA);
            joined += q.Str(k->value);
        }
        EXPECT_EQ(joined, "1]]>2]]>]]>");
    }
}

TEST(VezSerializer, UnwritableNodesAreRefused)
{
    struct Row { uint8_t type; const char *value; };
    const Row rows[] = {
        {VEZ_COMMENT, "a--b"}, {VEZ_COMMENT, "ends-"}, {VEZ_COMMENT, "--"}, {VEZ_PI, "x?>y"},
        {VEZ_TEXT, "bell\x07"}, {VEZ_CDATA, "nul\x01"}, {VEZ_COMMENT, "esc\x1B"},
    };
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        Parser p(enc);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF-8") + " " + r.value);
            ASSERT_EQ(p.Parse("<a><b/><!--c--><?p d?>t<![CDATA[x]]><e/></a>"), 0u);
            VezNode *a = Kids(p.Doc())[0];
            VezNode *victim = nullptr;
            for (VezNode *k : Kids(a))
                if (k->type == r.type) victim = k;
            ASSERT_NE(victim, nullptr);
            victim->value = const_cast<void *>(p.Data(r.value));
            p.col = Collected();
            EXPECT_EQ(VezPrintSize(p.Doc(), 2, 0), 0u);
            EXPECT_EQ(p.col.last, 295u);
            // The rest is written, the refused node left out.
            VezPrintState st;
            memset(&st, 0, sizeof st);
            char buf[512];
            st.cursor = reinterpret_cast<uint8_t *>(buf);
            st.space = sizeof buf - 2;
            uint64_t n = VezPrintEnc(&st, p.Doc(), 0, 0, "UTF-8", nullptr, 0);
            EXPECT_EQ(st.err, 295u);
            std::string out(buf, n);
            EXPECT_NE(out.find("<e/>"), std::string::npos) << out;
            EXPECT_EQ(out.find(r.value), std::string::npos) << out;
            victim->value = const_cast<void *>(p.Data("ok"));
            EXPECT_GT(VezPrintSize(p.Doc(), 2, 0), 0u);
        }
        // A value XML does not allow in an attribute refuses its element.
        ASSERT_EQ(p.Parse("<a b='1'/>"), 0u);
        VezNode *a = Kids(p.Doc())[0];
        static_cast<VezNode *>(static_cast<VezList *>(a->attrs)->first)->value = const_cast<void *>(p.Data("\x02"));
        p.col = Collected();
        EXPECT_EQ(VezPrintSize(a, 2, 0), 0u);
        EXPECT_EQ(p.col.last, 295u);
    }
}

TEST(VezSerializer, CharactersTheOutputSetLacks)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Parser p(enc);
        ASSERT_EQ(p.Parse("<a b='\xC3\xBC&amp;\xE2\x82\xAC'>x\xE6\x97\xA5y\xF0\x9F\x98\x80<![CDATA[1\xC3\xA9"
                          "2]]></a>"),
                  0u);
        VezNode *a = Kids(p.Doc())[0];
        EXPECT_EQ(Print(a, 0, 0, "US-ASCII"),
                  "<a b=\"&#252;&amp;&#8364;\">x&#26085;y&#128512;<![CDATA[1]]>&#233;<![CDATA[2]]></a>\n");

        // Latin-1 holds the u umlaut and e acute but not the euro sign.
        EXPECT_EQ(Print(a, 0, 0, "ISO-8859-1"),
                  "<a b=\"\xFC&amp;&#8364;\">x&#26085;y&#128512;<![CDATA[1\xE9"
                  "2]]></a>\n");
        // A reference at either end of the section makes no empty section;
        // an empty value stays an empty section.
        VezNode *cd = Kids(a)[1];
        cd->value = const_cast<void *>(p.Data("\xC3\xA9x\xC3\xA9"));
        if (p.U16()) cd->value = const_cast<void *>(static_cast<const void *>(u"\u00E9x\u00E9"));
        EXPECT_EQ(Print(cd, 0, 0, "US-ASCII"), "&#233;<![CDATA[x]]>&#233;\n");
        cd->value = const_cast<void *>(p.Data(""));
        EXPECT_EQ(Print(cd, 0, 0, "US-ASCII"), "<![CDATA[]]>\n");
        // Names and comments have no references: refused.
        ASSERT_EQ(p.Parse("<a><!-- \xC3\xA9 --></a>"), 0u);
        p.col = Collected();
        EXPECT_EQ(VezPrintSizeEnc(p.Doc(), 0, 0, "US-ASCII", nullptr, 0), 0u);
        EXPECT_EQ(p.col.last, 295u);
        ASSERT_EQ(p.Parse("<\xC3\xA9/>"), 0u);
        p.col = Collected();
        EXPECT_EQ(VezPrintSizeEnc(p.Doc(), 0, 0, "US-ASCII", nullptr, 0), 0u);
        EXPECT_EQ(p.col.last, 295u);
        EXPECT_EQ(Print(p.Doc(), 0, 0, "ISO-8859-1"),
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<\xE9/>\n");
    }
}

TEST(VezSerializer, MarksAndDeclaration)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a/>"), 0u);
    VezNode *a = Kids(p.Doc())[0];
    EXPECT_EQ(Print(p.Doc()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n");
    EXPECT_EQ(Print(a, 2, 0, nullptr, VEZ_PRINT_XMLDECL), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n");
    EXPECT_EQ(Print(a, 2, 0, "UTF-8", VEZ_PRINT_BOM), "\xEF\xBB\xBF<a/>\n");
    EXPECT_EQ(Print(a, 2, 0, "ISO-8859-1", VEZ_PRINT_BOM | VEZ_PRINT_XMLDECL),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>\n");
    EXPECT_EQ(Print(a, 2, 0, "UTF-16"), std::string("<\0a\0/\0>\0\n\0", 10));
    EXPECT_EQ(Hex(Print(p.Doc(), 2, 0, "UTF-16").data(), 4), "FFFE3C00");
    // End of line text replaces the newline after most constructs.
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.eol = "\r\n";
    char buf[128];
    st.cursor = reinterpret_cast<uint8_t *>(buf);
    st.space = sizeof buf - 2;
    uint64_t n = VezPrintEnc(&st, p.Doc(), 2, 0, nullptr, nullptr, 0);
    EXPECT_EQ(std::string(buf, n), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>\r\n");

    Parser u("UTF-16");
    ASSERT_EQ(u.Parse("<a/>"), 0u);
    std::string text = Print(u.Doc());
    EXPECT_EQ(Hex(text.data(), 4), "FFFE3C00");
    EXPECT_EQ(text, ToUtf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>\n"));
    EXPECT_EQ(Print(Kids(u.Doc())[0], 0, 0, "UTF-8", VEZ_PRINT_BOM), "\xEF\xBB\xBF<a/>\n");

    // A document without children: only the mark when one is due.
    VezNode empty = *u.Doc();
    empty.value = nullptr;
    EXPECT_EQ(Hex(Print(&empty).data(), 2), "FFFE");
    EXPECT_EQ(Print(&empty, 2, 0, "UTF-8"), "");
}

TEST(VezSerializer, BufferLimitAndBadArguments)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a><b>text</b></a>"), 0u);
    uint64_t size = VezPrintSize(p.Doc(), 2, 0);
    ASSERT_GT(size, 10u);
    std::string full = Print(p.Doc());
    std::vector<char> buf(size + 1, '\x7F');
    EXPECT_EQ(VezPrintBuffer(buf.data(), buf.size(), p.Doc(), 2, 0), size - 1);
    EXPECT_EQ(std::string(buf.data(), size - 1), full.substr(0, size - 1));
    EXPECT_EQ(buf[size - 1], 0);
    EXPECT_EQ(buf[size], 0);
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.cursor = reinterpret_cast<uint8_t *>(buf.data());
    st.space = size - 1;
    EXPECT_EQ(VezPrintEnc(&st, p.Doc(), 2, 0, nullptr, nullptr, 0), size - 1);
    EXPECT_EQ(st.overflow, 1u);
    char tiny[2] = {'x', 'y'};
    EXPECT_EQ(VezPrintBuffer(tiny, 2, p.Doc(), 2, 0), 0u);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(VezPrintBuffer(tiny, 1, p.Doc(), 2, 0), 0u);

    EXPECT_EQ(VezPrintSize(nullptr, 2, 0), 0u);
    EXPECT_EQ(VezPrintBuffer(nullptr, 10, p.Doc(), 2, 0), 0u);
    EXPECT_EQ(VezPrintStream(nullptr, p.Doc(), 2, 0), 0u);
    EXPECT_EQ(VezPrintUserStream(nullptr, p.Doc(), 2, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(VezPrintTavStream(nullptr, p.Doc(), 2, 0, nullptr, nullptr, 0), 0u);
    p.col = Collected();
    char out[64];
    EXPECT_EQ(VezPrintBufferEnc(out, sizeof out, p.Doc(), 2, 0, "NO-SUCH-SET", nullptr, 0), 0u);
    EXPECT_EQ(p.col.last, 201u);
    EXPECT_EQ(out[0], 0);
}

// Attributes go straight into a buffer with room for them and through the
// general sinks otherwise: at every buffer size the output is the full
// text cut at that size, escapes and all.
TEST(VezSerializer, AttributesAtEveryBufferSize)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a x='1' y='&quot;&amp;&lt;&#9;&#10;&#13;' z=''><b q='&gt;v'/></a>"), 0u);
    VezNode *root = Kids(p.Doc())[0];
    const std::string full = Print(root);
    EXPECT_EQ(full, "<a x=\"1\" y=\"&quot;&amp;&lt;&#9;&#10;&#13;\" z=\"\">\n  <b q=\">v\"/>\n</a>\n");
    for (size_t room = 0; room <= full.size(); ++room) {
        SCOPED_TRACE(room);
        std::vector<char> buf(room + 2, '\x7F');
        VezPrintState st;
        memset(&st, 0, sizeof st);
        st.cursor = reinterpret_cast<uint8_t *>(buf.data());
        st.space = room;
        EXPECT_EQ(VezPrintEnc(&st, root, 2, 0, nullptr, nullptr, 0), room);
        EXPECT_EQ(st.overflow, room < full.size() ? 1u : 0u);
        EXPECT_EQ(std::string(buf.data(), room), full.substr(0, room));
        EXPECT_EQ(buf[room], 0);
    }
}

namespace {
struct Gathered {
    VezOutStream rec;
    std::string  bytes;
    static int Write(VezOutStream *s, size_t count, const void *b, size_t *written, int)
    {
        static_cast<Gathered *>(s->data)->bytes.append(static_cast<const char *>(b), count);
        *written = count;
        return 0;
    }
};
}  // namespace

// Attributes go straight into the gathered pieces of stream and file
// output too: many attributes, some with escapes, some long, across many
// pieces, come out as the buffer prints them.
TEST(VezSerializer, AttributesThroughStreamsAsThroughABuffer)
{
    std::string doc = "<r>";
    for (int i = 0; i < 3000; ++i) {
        doc += "<e a='" + std::to_string(i) + "' b='&amp;&lt;&quot;" + std::string(i % 97, 'v') + "' c='";
        // One value longer than a gathered piece even before its escapes.
        for (int k = 0; k < (i == 1500 ? 40000 : 3); ++k) doc += "&amp;";
        doc += "'/>";
    }
    doc += "</r>";
    Parser p;
    ASSERT_EQ(p.Parse(doc, VEZ_DISCARD_WHITESPACE), 0u);
    VezNode *root = Kids(p.Doc())[0];
    const std::string full = Print(root);
    ASSERT_GT(full.size(), 200000u);
    Gathered g;
    g.rec.data = &g;
    g.rec.write = &Gathered::Write;
    EXPECT_EQ(VezPrintUserStream(&g.rec, root, 2, 0, nullptr, nullptr, 0), full.size());
    EXPECT_EQ(g.bytes, full);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(VezPrintStream(f, root, 2, 0), full.size());
    rewind(f);
    std::string got(full.size() + 8, '\0');
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_EQ(got, full);
}

namespace {

struct Sink {
    VezOutStream rec;
    std::string bytes;
    int failAt = -1;
    int calls = 0;
    static int Write(VezOutStream *s, size_t count, const void *b, size_t *written, int)
    {
        Sink *k = static_cast<Sink *>(s->data);
        if (k->calls++ == k->failAt) return 5;
        k->bytes.append(static_cast<const char *>(b), count);
        *written = count;
        return 0;
    }
    static int TOpen(void *, void *, void **, size_t *) { return 0; }
    static int TWrite(void *c, void *, void **, const uint8_t *src, size_t size, size_t *written)
    {
        Sink *k = static_cast<Sink *>(c);
        if (k->calls++ == k->failAt) return 7;
        k->bytes.append(reinterpret_cast<const char *>(src), size);
        *written = size;
        return 0;
    }
};

}  // namespace

TEST(VezSerializer, Destinations)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a b='1'>x&amp;y<c/></a>"), 0u);
    std::string want = Print(p.Doc(), 2, 0, "UTF-16");

    Sink s;
    s.rec.data = &s;
    s.rec.write = &Sink::Write;
    EXPECT_EQ(VezPrintUserStream(&s.rec, p.Doc(), 2, 0, "UTF-16", nullptr, 0), want.size());
    EXPECT_EQ(s.bytes, want);
    // The stream takes the output in large pieces; a write that fails
    // after others went through still fails the whole print, and is the
    // last one asked.
    Parser big;
    ASSERT_EQ(big.Parse("<a>" + std::string(200000, 'x') + "<b/>" + std::string(200000, 'y') + "</a>"), 0u);
    Sink bad;
    bad.rec.data = &bad;
    bad.rec.write = &Sink::Write;
    bad.failAt = 3;
    EXPECT_EQ(VezPrintUserStream(&bad.rec, big.Doc(), 2, 0, "UTF-16", nullptr, 0), 0u);
    EXPECT_EQ(bad.calls, 4);
    EXPECT_EQ(big.col.last, 296u);

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(VezPrintStreamEnc(f, p.Doc(), 2, 0, "UTF-16", nullptr, 0), want.size());
    rewind(f);
    std::string got(want.size() + 8, '\0');
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_EQ(got, want);

    Sink t;
    int err = 0;
    TavStream *ts = TavStreamInit(&t, &err, "open", reinterpret_cast<void *>(&Sink::TOpen), "write",
                                  reinterpret_cast<void *>(&Sink::TWrite), nullptr);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(VezPrintTavStream(ts, p.Doc(), 2, 0, "UTF-16", nullptr, 0), want.size());
    EXPECT_EQ(t.bytes, want);
    EXPECT_EQ(TavStreamIsOpen(ts), 1);  // left open
    // An open stream cannot be opened again: nothing is written.
    EXPECT_EQ(VezPrintTavStream(ts, p.Doc(), 2, 0, nullptr, nullptr, 0), 0u);
    TavStreamClose(ts);
    t.bytes.clear();
    t.calls = 0;
    t.failAt = 0;
    p.col = Collected();
    EXPECT_EQ(VezPrintTavStream(ts, p.Doc(), 2, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(p.col.last, 296u);
    TavStreamTerm(ts);
}

// Every element carries an attribute its declaration defaults, and the
// save writes each element's attributes, defaulted ones included: 128 KB
// of document with a 64 KB default on 16,384 elements would come out as
// 1 GB.  The tree shares the one default (it stays small), and the save
// goes out only within what the caller takes: a buffer ends at its size,
// a stream that refuses a write ends the save at once.
// With VEZ_PRINT_SPECIFIED the defaults a declaration gives stay out and
// the values the document or a setter gave go out; without it both do.
TEST(VezSerializer, OnlySpecifiedAttributesWhenAsked)
{
    Parser p;
    ASSERT_EQ(p.Parse("<!DOCTYPE r [<!ATTLIST e d CDATA 'x' k CDATA 'z'>]><r><e/><e d='y'/></r>"), 0u);
    VezNode *root = VezGetDocumentElement(p.ctx);
    auto print = [&](uint32_t flags) {
        std::vector<char> buf(4096);
        const uint64_t n = VezPrintBufferEnc(buf.data(), buf.size() - 2, root, 0, 0, nullptr, nullptr, flags);
        return std::string(buf.data(), n);
    };
    EXPECT_EQ(print(VEZ_PRINT_SPECIFIED), "<r>\n<e/>\n<e d=\"y\"/>\n</r>\n");
    EXPECT_EQ(print(0), "<r>\n<e d=\"x\" k=\"z\"/>\n<e d=\"y\" k=\"z\"/>\n</r>\n");
    (void)VezSetAttribute(p.ctx, VezGetFirstElementChild(root, nullptr), p.Data("k"), p.Data("z"));
    EXPECT_EQ(print(VEZ_PRINT_SPECIFIED), "<r>\n<e k=\"z\"/>\n<e d=\"y\"/>\n</r>\n");
}

TEST(VezSerializer, ADefaultOnEveryElementGoesOutOnlyWithinTheCallersLimit)
{
    const std::string value(65536, 'v');
    std::string doc = "<!DOCTYPE r [<!ELEMENT r (e*)><!ELEMENT e EMPTY><!ATTLIST e d CDATA '" + value + "'>]><r>";
    for (int i = 0; i < 16384; ++i) doc += "<e/>";
    doc += "</r>";
    Parser p;
    ASSERT_EQ(p.Parse(doc), 0u);
    std::vector<VezNode *> es;
    for (VezNode *k : Kids(p.Doc()))
        if (k->type == VEZ_ELEMENT) es = Kids(k);
    ASSERT_EQ(es.size(), 16384u);
    VezNode *first = VezGetAttributeNode(es.front(), p.Data("d"));
    VezNode *last = VezGetAttributeNode(es.back(), p.Data("d"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(VezGetAttrSpecified(first), 0u);
    EXPECT_EQ(VezGetAttrValue(first), VezGetAttrValue(last)) << "one default for every element";

    // A buffer of 1 MB: filled up to its two terminating zero bytes, the
    // 1 GB not written past it.
    std::vector<char> buf((1u << 20) + 1, '\x7F');
    const uint64_t n = VezPrintBuffer(buf.data(), 1u << 20, p.Doc(), 2, 0);
    ASSERT_EQ(n, (1u << 20) - 2);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(buf[n + 1], 0);
    EXPECT_EQ(buf[1u << 20], '\x7F');
    const std::string got(buf.data(), n);
    const std::string firstElem = "<e d=\"" + value + "\"/>";
    EXPECT_NE(got.find("<r>"), std::string::npos);
    EXPECT_NE(got.find(firstElem), std::string::npos);

    // A stream that refuses its fourth write: no write is asked after it.
    Sink bad;
    bad.rec.data = &bad;
    bad.rec.write = &Sink::Write;
    bad.failAt = 3;
    p.col = Collected();
    EXPECT_EQ(VezPrintUserStream(&bad.rec, p.Doc(), 2, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(bad.calls, 4);
    EXPECT_LT(bad.bytes.size(), 1u << 20);
    EXPECT_EQ(p.col.last, 296u);
}

namespace {

// Declarations under a document-type node built through the DTD model.
struct Model {
    Parser p;
    VezCtx *d = nullptr;
    Model()
    {
        EXPECT_EQ(p.Parse("<r/>"), 0u);
        d = p.ctx;
        EXPECT_EQ(VxpmDTDInit(d, nullptr, "r"), 0u);
        EXPECT_EQ(VezParseAddDTDnode(d, "r", 0), 0u);
    }
    VezNode *Node(uint8_t type, const char *name, VezNode *a = nullptr, VezNode *b = nullptr)
    {
        VezNode *n = VezMemTakeNode(d->mem);
        n->ctx = d;
        n->type = type;
        n->name = const_cast<char *>(name);
        VezNode **pair = static_cast<VezNode **>(VezMemAlloc(d->mem, VEZ_MT(POINTER), 2, 1));
        pair[0] = a;
        pair[1] = b;
        n->decl = pair;
        if (a) a->parent = n;
        if (b) b->parent = n;
        return n;
    }
};

}  // namespace

TEST(VezSerializer, DocumentTypeAndDeclarations)
{
    Model m;
    VezCtx *d = m.d;
    EXPECT_EQ(Print(d->doctype, 2, 0), "<!DOCTYPE r [\n]>\n");
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(d, "e", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, "a&b%c\"d", nullptr, nullptr, nullptr, nullptr,
                            &added),
              0u);
    ASSERT_EQ(VxpmAddEntity(d, "pic", VEZ_ENT_GENERAL | VEZ_ENT_EXTERNAL, nullptr, "pic.gif", "-//P", "gif",
                            nullptr, &added),
              0u);
    ASSERT_EQ(VxpmAddEntity(d, "s", VEZ_ENT_GENERAL | VEZ_ENT_EXTERNAL, nullptr, "s.xml", nullptr, nullptr, nullptr,
                            &added),
              0u);
    // e: a sequence of a zero-or-more over a choice of a and b, and an optional c.
    VezNode *model = m.Node(VEZ_CPSEQ, nullptr,
                            m.Node(VEZ_CPSTAR, nullptr, m.Node(VEZ_CPCHOICE, nullptr, m.Node(VEZ_CPELEM, "a"),
                                                               m.Node(VEZ_CPELEM, "b"))),
                            m.Node(VEZ_CPOPT, nullptr, m.Node(VEZ_CPELEM, "c")));
    ASSERT_EQ(VxpmAddElement(d, "x", 3, model), 0u);
    VezNode *mixed = m.Node(VEZ_CPSTAR, nullptr,
                            m.Node(VEZ_CPCHOICE, nullptr,
                                   m.Node(VEZ_CPCHOICE, nullptr, m.Node(VEZ_CPPCDATA, nullptr), m.Node(VEZ_CPELEM, "a")),
                                   m.Node(VEZ_CPELEM, "b")));
    ASSERT_EQ(VxpmAddElement(d, "m", 2, mixed), 0u);
    ASSERT_EQ(VxpmAddElement(d, "t", 2, m.Node(VEZ_CPSTAR, nullptr, m.Node(VEZ_CPPCDATA, nullptr))), 0u);
    ASSERT_EQ(VxpmAddElement(d, "r", 0, nullptr), 0u);
    ASSERT_EQ(VxpmAddElement(d, "y", 1, nullptr), 0u);
    // (a, b)* and a choice inside a sequence inside a choice.
    ASSERT_EQ(VxpmAddElement(d, "g", 3,
                             m.Node(VEZ_CPSTAR, nullptr,
                                    m.Node(VEZ_CPSEQ, nullptr, m.Node(VEZ_CPELEM, "a"), m.Node(VEZ_CPELEM, "b")))),
              0u);
    ASSERT_EQ(VxpmAddElement(d, "h", 3,
                             m.Node(VEZ_CPCHOICE, nullptr,
                                    m.Node(VEZ_CPSEQ, nullptr, m.Node(VEZ_CPELEM, "a"),
                                           m.Node(VEZ_CPCHOICE, nullptr, m.Node(VEZ_CPELEM, "b"),
                                                  m.Node(VEZ_CPELEM, "c"))),
                                    m.Node(VEZ_CPPLUS, nullptr, m.Node(VEZ_CPELEM, "d")))),
              0u);
    VezElementDecl *r = VxpmFindElement(d, "r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(VxpmAddAttrDecl(d, &r->attrs, "r", "id", 2, nullptr, 1, nullptr), 0u);
    VezList *vals = VxpmListMake(d->mem);
    VxpmListAppendObject(vals, const_cast<char *>("x"));
    VxpmListAppendObject(vals, const_cast<char *>("y"));
    ASSERT_EQ(VxpmAddAttrDecl(d, &r->attrs, "r", "k", 1, vals, 0, "x"), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(d, &r->attrs, "r", "f", 0, nullptr, 3, "it's <&>\t"), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(d, &r->attrs, "r", "o", 9, nullptr, 2, nullptr), 0u);
    // A notation node: public identifier in the declaration word, system in the attribute word.
    VezNode *nota = VezMemTakeNode(d->mem);
    nota->ctx = d;
    nota->type = VEZ_NOTATION;
    nota->name = const_cast<char *>("gif");
    nota->decl = const_cast<char *>("-//G");
    nota->attrs = const_cast<char *>("g.exe");
    ASSERT_EQ(VezAppendChild(d, d->doctype, nota), 0u);

    const char *want =
        "<!DOCTYPE r [\n"
        "  <!ENTITY e \"a&#38;b&#37;c&#34;d\">\n"
        "  <!ENTITY pic PUBLIC \"-//P\" \"pic.gif\" NDATA gif>\n"
        "  <!ENTITY s SYSTEM \"s.xml\">\n"
        "  <!ELEMENT x ((a | b)*, c?)>\n"
        "  <!ELEMENT m (#PCDATA | a | b)*>\n"
        "  <!ELEMENT t (#PCDATA)>\n"
        "  <!ELEMENT r EMPTY>\n"
        "  <!ELEMENT y ANY>\n"
        "  <!ELEMENT g (a, b)*>\n"
        "  <!ELEMENT h ((a, (b | c)) | d+)>\n"
        "  <!ATTLIST r id ID #REQUIRED>\n"
        "  <!ATTLIST r k (x | y) 'x'>\n"
        "  <!ATTLIST r f CDATA #FIXED 'it&#39;s &lt;&amp;>&#9;'>\n"
        "  <!ATTLIST r o NMTOKENS #IMPLIED>\n"
        "  <!NOTATION gif PUBLIC \"-//G\" \"g.exe\">\n"
        "]>\n";
    EXPECT_EQ(Print(d->doctype, 2, 0), want);
    // A particle alone prints with its outer parentheses.
    EXPECT_EQ(Print(model, 0, 0), "((a | b)*, c?)");
    nota->decl = nullptr;
    EXPECT_EQ(Print(nota, 0, 0), "<!NOTATION gif SYSTEM \"g.exe\">\n");
    // A declaration body into a buffer of the caller's.
    char buf[64];
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.ctx = d;
    st.cursor = reinterpret_cast<uint8_t *>(buf);
    st.space = sizeof buf - 2;
    vxpdcont(&st, VxpmFindElement(d, "x"));
    EXPECT_EQ(std::string(buf, st.total), "((a | b)*, c?)");
    memset(&st, 0, sizeof st);
    st.ctx = d;
    st.cursor = reinterpret_cast<uint8_t *>(buf);
    st.space = sizeof buf - 2;
    vxpdadbody(&st, VxpmAttrFind(d, r, "k"));
    EXPECT_EQ(std::string(buf, st.total), "(x | y) 'x'");
    // The printed subset reads back: the same declarations print the same.
    Parser q;
    std::string doc = std::string(want) + "<r id='1' k='y' f=\"it's &lt;&amp;>&#9;\"/>";
    ASSERT_EQ(q.Parse(doc), 0u) << q.col.all;
    ASSERT_NE(q.ctx->doctype, nullptr);
    EXPECT_EQ(Print(q.ctx->doctype, 2, 0), want);
}

TEST(VezSerializer, DisplayNames)
{
    EXPECT_STREQ(vxpdntype(1), "ELEMENT");
    EXPECT_STREQ(vxpdntype(3), "PCDATA");
    EXPECT_STREQ(vxpdntype(22), "CPEND");
    EXPECT_STREQ(vxpdntype(0x109), "DOC");
    EXPECT_STREQ(vxpdntype(0), "UNKNOWN");
    EXPECT_STREQ(vxpdntype(23), "UNKNOWN");
    EXPECT_STREQ(vxpdeatype(0), "CDATA");
    EXPECT_STREQ(vxpdeatype(1), "ENUM");
    EXPECT_STREQ(vxpdeatype(9), "NMTOKENS");
    EXPECT_STREQ(vxpdeatype(10), "UNKNOWN");
}

// Single-byte data encodings: the escapes are found through the keyword
// set's delimiter bytes, so EBCDIC data is escaped and converted as well.
TEST(VezSerializer, SingleByteDataEncodings)
{
    struct Row { const char *enc; const char *name; const char *text; const char *want; };
    const Row rows[] = {
        {"ISO-8859-1", "a", "\xE9<&>", "<a>\xC3\xA9&lt;&amp;&gt;</a>\n"},
        // "a", "<&>" and e acute in IBM-1047.
        {"IBM1047", "\x81", "\x51\x4C\x50\x6E", "<a>\xC3\xA9&lt;&amp;&gt;</a>\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.enc);
        UseShippedMessages();
        Collected col;
        uint32_t err = 99;
        VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, r.enc, nullptr, nullptr, &Collected::Handler, &col,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(ctx, nullptr) << err << col.all;
        ASSERT_TRUE(ctx->xctx->singleByte);
        VezNode *doc = VekDomCreate(ctx->xctx, nullptr, nullptr, nullptr, 0, &err);
        ASSERT_NE(doc, nullptr) << err;
        VezNode *a = VezCreateElement(doc->ctx, r.name);
        ASSERT_NE(a, nullptr);
        VezNode *t = VezCreateTextNode(doc->ctx, r.text);
        ASSERT_EQ(VezAppendChild(doc->ctx, a, t), 0u);
        ASSERT_EQ(VezAppendChild(doc->ctx, doc, a), 0u);
        EXPECT_EQ(Print(a, 2, 0, "UTF-8"), r.want);
        // In the data encoding itself the literals are converted too.
        std::string own = Print(a, 2, 0);
        std::string back(own.size() * 4, '\0');
        long n = pdnlgcnv(back.data(), PDNL_CSID_UTF8, back.size(), own.data(), ctx->xctx->dataLid->csid, own.size(),
                          ctx->xctx->nlsGlobal);
        ASSERT_GT(n, 0);
        back.resize(static_cast<size_t>(n));
        EXPECT_EQ(back, r.want);
        EXPECT_EQ(Print(doc, 0, 0, "UTF-8").substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        VezTerminate(doc->ctx);
        VezTerminate(ctx);
    }
}

// Long runs go through the conversion buffer, which grows by doubling.
TEST(VezSerializer, LongTextsAreConvertedWhole)
{
    Parser p, q;
    std::string big;
    for (int i = 0; i < 9000; ++i) big += (i % 3) ? "\xC3\xA9" : "x";
    ASSERT_EQ(p.Parse("<a b='" + big + "'>" + big + "</a>"), 0u);
    for (const char *enc : {"UTF-16", "ISO-8859-1", "US-ASCII"}) {
        SCOPED_TRACE(enc);
        std::string text = Print(p.Doc(), 2, 0, enc);
        ASSERT_EQ(q.Parse(text), 0u) << q.col.all;
        EXPECT_EQ(Tree(p, p.Doc()), Tree(q, q.Doc()));
    }
    EXPECT_EQ(Print(Kids(p.Doc())[0], 0, 0, "UTF-16").size(), 2 * (std::string("<a b=\"\">").size() + 9000 + 9000 +
                                                                   std::string("</a>\n").size()));
}

namespace {

// A body run on a thread whose stack is as small as every thread's of the
// cache server (256 KB).
void OnSmallStack(const std::function<void()> &body)
{
    struct Arg { const std::function<void()> *body; } arg{&body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, [](void *a) -> void * {
        (*static_cast<Arg *>(a)->body)();
        return nullptr;
    }, &arg), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

// A tree far deeper than the parser builds (100,000 levels, made through
// the DOM) is written whole on a small stack, with text at the bottom and
// a sibling after the deepest element; indented (which grows with the
// square of the depth) a few thousand levels deep.
TEST(VezSerializer, DeepTreesAreWrittenOnASmallStack)
{
    for (int depth : {100000, 3000}) {
        SCOPED_TRACE(depth);
        Parser p;
        ASSERT_EQ(p.Parse("<r/>"), 0u);
        VezNode *top = Kids(p.Doc())[0];
        VezNode *n = top;
        for (int i = 0; i < depth; ++i) {
            VezNode *e = VezCreateElement(p.ctx, "d");
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(VezAppendChild(p.ctx, n, e), 0u);
            n = e;
        }
        ASSERT_EQ(VezAppendChild(p.ctx, n, VezCreateTextNode(p.ctx, "x")), 0u);
        ASSERT_EQ(VezAppendChild(p.ctx, top, VezCreateElement(p.ctx, "s")), 0u);
        const bool indent = depth < 10000;
        std::string flat, indented;
        uint64_t size = 0;
        std::vector<VezNode *> found(static_cast<size_t>(depth) + 2);
        uint32_t descendants = 0;
        OnSmallStack([&]() {
            // The DOM table's walk of descendants, on the same stack.
            descendants = vekdomcb.GetChildren(p.ctx->xctx, top, nullptr, "d", 0xA00, found.data(),
                                               static_cast<uint32_t>(found.size()), 1);
            flat = Print(p.Doc(), 0, 0);
            if (!indent) return;
            size = VezPrintSize(p.Doc(), 2, 0);
            indented = Print(top, 2, 0);
        });
        // Without steps every tag takes a line, but the text's element.
        std::string want = "<r>\n";
        for (int i = 1; i < depth; ++i) want += "<d>\n";
        want += "<d>x</d>\n";
        for (int i = 1; i < depth; ++i) want += "</d>\n";
        want += "<s/>\n</r>\n";
        EXPECT_EQ(flat.find(want), flat.size() - want.size()) << flat.substr(0, 200);
        EXPECT_EQ(descendants, static_cast<uint32_t>(depth));
        EXPECT_EQ(found[static_cast<size_t>(depth) - 1], n);
        if (!indent) continue;
        // Each level one step further in, up to the element whose content
        // is its text, written as it stands; the document adds its
        // declaration.
        EXPECT_GT(size, indented.size());
        EXPECT_EQ(indented.compare(0, 12, "<r>\n  <d>\n  "), 0) << indented.substr(0, 40);
        EXPECT_NE(indented.find("<d>x</d>\n"), std::string::npos);
        ASSERT_GT(indented.size(), 17u);
        EXPECT_EQ(indented.substr(indented.size() - 17), "</d>\n  <s/>\n</r>\n");
    }
}
