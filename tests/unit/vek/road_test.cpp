// The same-encoding road of the conversions against the character-set
// layer it stands in for, and the memory of a SAX parse, which does not
// grow with the document.
#include "vektest.h"

#include <string>
#include <vector>
#include "test_tmp.h"

namespace {

// What one road makes of bytes given in two pieces: the units, or
// "error" once a piece is no UTF-8 or the input ends inside a character.
std::u16string LayerRoad(const std::string &bytes, size_t cut)
{
    pdnlGlobal g = {};
    pdnlgcvp_init(&g);
    std::u16string out;
    for (int piece = 0; piece < 2; ++piece) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + (piece ? cut : 0);
        size_t len = piece ? bytes.size() - cut : cut;
        std::vector<uint16_t> u(len + 8);
        long got = pdnlgcvp(u.data(), PDNL_CSID_UTF16, u.size() * 2, &p, PDNL_CSID_AL32UTF8, &len, 0, &g);
        if (got < 0 || g.nsubst || g.status == 6 || len) return u"error";
        out.append(reinterpret_cast<const char16_t *>(u.data()), static_cast<size_t>(got) / 2);
    }
    return g.npend ? u"error" : out;
}

std::u16string RunRoad(const std::string &bytes, size_t cut)
{
    pdnlGlobal g = {};
    pdnlgcvp_init(&g);
    std::u16string out;
    for (int piece = 0; piece < 2; ++piece) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + (piece ? cut : 0);
        size_t len = piece ? bytes.size() - cut : cut;
        std::vector<uint16_t> u(len + 8);
        long got = VezUtf8ToU16(u.data(), p, len, &g, PDNL_CSID_AL32UTF8);
        if (got < 0) return u"error";
        out.append(reinterpret_cast<const char16_t *>(u.data()), static_cast<size_t>(got));
    }
    return g.npend ? u"error" : out;
}

}  // namespace

// UTF-8 input: every cut of every sequence, good or not (overlong forms,
// surrogates, beyond U+10FFFF, stray and missing continuation bytes),
// decodes on the run road as the character-set layer decodes it.
TEST(VezUtf8Road, InputDecodesAsTheCharacterSetLayerDoes)
{
    const std::string rows[] = {
        "plain ascii text, longer than eight bytes",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE5\xB9\xB4 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF end",
        "\xEF\xBB\xBF<a>\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80</a>",
        "abc\xC0\x80", "abc\xC1\xBF", "\xE0\x80\x80xyz", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "12345678\x80", "\xC3",
        "\xE2\x82", "\xF0\x9F\x98", "\xC3\x28", "\xE2\x28\xA1", "\xF0\x9F\x28\x80",
    };
    for (const std::string &r : rows)
        for (size_t cut = 0; cut <= r.size(); ++cut) {
            SCOPED_TRACE(r + " cut at " + std::to_string(cut));
            std::u16string want = LayerRoad(r, cut);
            EXPECT_TRUE(RunRoad(r, cut) == want);
        }
}

// UTF-16 units into UTF-8 data: the same bytes, and the layer's own
// answers where the run road has none (a lone surrogate, an area too
// small).
TEST(VezUtf8Road, UnitsEncodeAsTheCharacterSetLayerDoes)
{
    XmlCtx *x = MakeCtx("UTF-8");
    ASSERT_NE(x, nullptr);
    const std::u16string rows[] = {
        u"ascii", u"\u00E9t\u00E9 \u20AC\u5E74 \U0001F600\U0010FFFF", std::u16string(1, u'\xD800'),
        std::u16string(u"a") + char16_t(0xDC00) + u"b", std::u16string(u"x") + char16_t(0xD83D), u"",
        u"runs of ascii, sixteen and more \u00E9 then ascii again \u5E74 x",
        std::u16string(u"eight u\u00E9nits and more") + char16_t(0xD800) + u"abcdefghijklmnop",
    };
    for (const std::u16string &r : rows)
        for (size_t room : {size_t{64}, size_t{12}, size_t{3}, size_t{0}}) {
            SCOPED_TRACE(std::to_string(r.size()) + " units, room " + std::to_string(room));
            const uint16_t *u = reinterpret_cast<const uint16_t *>(r.data());
            char a[64] = {}, b[64] = {};
            pdnlGlobal ga = {}, gb = {};
            long na = pdnlgu2t(a, PDNL_CSID_AL32UTF8, room, u, r.size(), 0, &ga);
            long nb = VezU16ToData(x, b, room, u, r.size(), &gb);
            ASSERT_EQ(nb, na);
            EXPECT_EQ(std::string(b, nb > 0 ? static_cast<size_t>(nb) : 0u),
                      std::string(a, na > 0 ? static_cast<size_t>(na) : 0u));
            EXPECT_EQ(gb.status, ga.status);
            EXPECT_EQ(gb.nsubst, ga.nsubst);
            if (VezU16Utf8Len(u, r.size()) >= 0 && room == 64) {
                EXPECT_EQ(VezU16Utf8Len(u, r.size()), na);
            }
        }
    XmlDestroyCtx(x);
}

namespace {

// Live and peak blocks and bytes of a document context's own memory.
struct SizedAlloc {
    size_t blocks = 0, bytes = 0, peakBlocks = 0, peakBytes = 0;
    static void *Alloc(void *c, size_t size)
    {
        SizedAlloc *a = static_cast<SizedAlloc *>(c);
        size_t *p = static_cast<size_t *>(malloc(size + 16));
        if (!p) return nullptr;
        p[0] = size;
        a->bytes += size;
        if (++a->blocks > a->peakBlocks) a->peakBlocks = a->blocks;
        if (a->bytes > a->peakBytes) a->peakBytes = a->bytes;
        return p + 2;
    }
    static void Free(void *c, void *block)
    {
        if (!block) return;
        SizedAlloc *a = static_cast<SizedAlloc *>(c);
        size_t *p = static_cast<size_t *>(block) - 2;
        a->bytes -= p[0];
        --a->blocks;
        free(p);
    }
};

int CountStart(void *c, const void *, VezList *)
{
    ++*static_cast<long *>(c);
    return 0;
}

// The peak memory of a SAX parse of a file holding the item n times, each
// '@' of it the item's number.
SizedAlloc SaxPeak(const std::string &item, int n, const char *dataEnc)
{
    std::string doc = "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY co 'Company &amp; Sons'>"
                      "<!ENTITY sig '<b t=\"&co;\">signed</b> by &co;'>]>\n<r xmlns:p='urn:p'>\n";
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        std::string one = item;
        for (size_t at; (at = one.find('@')) != std::string::npos;) one.replace(at, 1, k);
        doc += one;
    }
    doc += "</r>\n";
    TEST_TMP_TEMPLATE(path, "veksaxXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    UseShippedMessages();
    SizedAlloc mem;
    VezMemCallbacks mcb = {&SizedAlloc::Alloc, &SizedAlloc::Free};
    VezSaxCallbacks sax = {};
    sax.startElement = &CountStart;
    long starts = 0;
    Collected col;
    uint32_t err = 99;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, &sax,
                                 &starts, &mcb, &mem, nullptr);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return mem;
    VezSetBufferSize(ctx, 4096);
    EXPECT_EQ(VezFileParse(ctx, path, nullptr, nullptr, nullptr, 0), 0u) << col.all;
    EXPECT_GE(starts, n);
    EXPECT_EQ(VezTerminate(ctx), 0u);
    unlink(path);
    return mem;
}

}  // namespace

// A SAX parse needs the same memory for a document sixteen times as long:
// attribute values, attribute nodes, text, entity sources and read blocks
// are all given back as the parse moves on (the names, interned, are the
// same in every item).
TEST(VezSaxMemory, PeakDoesNotGrowWithTheDocument)
{
    const char *items[] = {
        "<item id='i@' n='@' p:q='v@'>alpha @</item>\n",
        "<row a='@' b='\xC3\xA9t\xC3\xA9 @' c='x&amp;y' d='long value number @' e='&co;'/>\n",
        "<t>Line @: &co; &lt;tag&gt; &#233;&#x20AC;&#x1F600; &sig; <![CDATA[raw @]]><?pi @?><!-- @ --></t>\n",
        "<n k='@'><n k='1'><n k='2'><m>leaf @</m></n></n></n>\n",
    };
    for (const char *enc : {"UTF-8", "UTF-16"})
        for (const char *item : items) {
            SCOPED_TRACE(std::string(enc) + " " + item);
            SizedAlloc small = SaxPeak(item, 500, enc);
            SizedAlloc large = SaxPeak(item, 8000, enc);
            EXPECT_GT(small.peakBytes, 0u);
            EXPECT_LE(large.peakBlocks, small.peakBlocks + 2);
            EXPECT_LE(large.peakBytes, small.peakBytes + 4096) << small.peakBytes << " " << large.peakBytes;
            // Fixed figures, whatever the size: a few blocks of a few
            // hundred kilobytes in all.
            EXPECT_LT(large.peakBlocks, 64u);
            EXPECT_LT(large.peakBytes, 1u << 20);
            EXPECT_EQ(large.blocks, 0u);
        }
}

namespace {

struct Seen {
    std::string text;
    static int Start(void *c, const void *name, VezList *attrs)
    {
        Seen *s = static_cast<Seen *>(c);
        s->text += "<" + std::string(static_cast<const char *>(name));
        for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            const VezNode *a = static_cast<const VezNode *>(VxpmListObject(e));
            s->text += " " + std::string(static_cast<const char *>(a->name)) + "=[" +
                       std::string(static_cast<const char *>(a->value)) + "]";
        }
        s->text += ">";
        return 0;
    }
    static int Text(void *c, const void *t, size_t n)
    {
        static_cast<Seen *>(c)->text.append(static_cast<const char *>(t), n);
        return 0;
    }
};

// What a SAX parse reports, or "error N".
std::string SaxSeen(const char *dataEnc, const std::string &doc)
{
    UseShippedMessages();
    VezSaxCallbacks sax = {};
    sax.startElement = &Seen::Start;
    sax.characters = &Seen::Text;
    Seen seen;
    Collected col;
    uint32_t err = 99;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, &sax,
                                 &seen, nullptr, nullptr, nullptr);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return "no context";
    uint32_t rc = VezParse(ctx, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), nullptr, nullptr, nullptr, 0);
    VezTerminate(ctx);
    return rc ? "error " + std::to_string(rc) : seen.text;
}

}  // namespace

// The predefined entities stand for their characters in text and in
// attribute values (plain and tokenized), where "]]>" and markup written
// through them are no markup, and a redeclaration does not change them:
// the UTF-8 road, which takes them as they stand, says what the
// single-byte road, which reads them through a source, says.
TEST(VezUtf8Road, PredefinedEntitiesAgreeWithTheSingleByteRoad)
{
    const char *docs[] = {
        "<a>x &lt;b&gt; &amp;&amp; &apos;&quot; ]]&gt; y</a>",
        "<a v='&lt;&amp;&gt;&quot;&apos;' w=\"it&apos;s\">&lt;![CDATA[z]]&gt;</a>",
        "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED><!ENTITY lt '&#38;#60;'>]><a t=' p&amp;q   r '>&lt;</a>",
        "<a>]]>&lt;</a>",
        "<a b='&lt'/>",
    };
    for (const char *doc : docs) {
        SCOPED_TRACE(doc);
        std::string want = SaxSeen("US7ASCII", doc);
        EXPECT_EQ(SaxSeen("UTF-8", doc), want);
    }
    EXPECT_EQ(SaxSeen("UTF-8", docs[0]), "<a>x <b> && '\" ]]> y");
}

namespace {

// SaxSeen with the input read in blocks of size bytes behind a prefix of
// pad spaces (inside the document element), so that names, values and
// text meet the end of a block at every offset.
std::string SaxSeenCut(const char *dataEnc, const std::string &doc, size_t pad, uint64_t size)
{
    UseShippedMessages();
    VezSaxCallbacks sax = {};
    sax.startElement = &Seen::Start;
    sax.characters = &Seen::Text;
    Seen seen;
    Collected col;
    uint32_t err = 99;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, &sax,
                                 &seen, nullptr, nullptr, nullptr);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return "no context";
    VezSetBufferSize(ctx, size);
    std::string text = "<r>" + std::string(pad, ' ') + doc + "</r>";
    uint32_t rc = VezParse(ctx, VEZ_SRC_KIND_BUFFER, text.data(), text.size(), nullptr, nullptr, nullptr, 0);
    VezTerminate(ctx);
    return rc ? "error " + std::to_string(rc) : seen.text;
}

}  // namespace

// Names, attribute values and text that the UTF-8 road takes as runs of
// the current block where they lie whole: wherever a block ends in them,
// and whatever they hold that must be read one by one (line ends, tabs,
// references, the other quote, non-ASCII characters, a repeated name),
// it reports what the single-byte road reports, or, beyond ASCII, what it
// reports itself with one block for the whole document.
TEST(VezUtf8Road, RunsAgreeWhereverABlockEnds)
{
    const char *ascii[] = {
        "<item id='i1' n=\"22\" p:q='v 3' xmlns:p='urn:p'>alpha beta</item>",
        "<a v='x\ty\nz' w=\"it's\" u='a&amp;b&#65;c'>t\tu\nv &lt;w&gt;</a>",
        "<a xml:space='preserve' long-attribute-name.with-dots='a long value that runs past sixty-four units'> </a>",
        "<a b='1' b='2'/>",
        "<a b='<'/>",
        "<verylongelementnamethatismorethansixtyfourunitslongsurelyandthensome/>",
        // Names met again (read with the names met before) and the short
        // texts between tags, up to every kind of end.
        "<i a='1'>w</i><i a='2'>\n</i><i a='3'> \t </i><i a='4'>x]y</i><i a='5'>p>q</i><i a='6'>\tz</i><i a='7'/> "
        "<i a='8'>&#65;</i><i a='9'>b&lt;</i><i a='10'>  x</i>",
        "<p:i xmlns:p='urn:p' p:a='1'><p:i p:a='2'>v</p:i><j\tb='3'\n c='4'>w</j><j b='5'>x</j><j\nb='6'/></p:i>",
        "<abcdefghijklmnopqrstuvwxyz01234 k='1'/><abcdefghijklmnopqrstuvwxyz012345 k='2'/>"
        "<abcdefghijklmnopqrstuvwxyz01234 k='3'/><abcdefghijklmnopqrstuvwxyz012345 k='4'/>",
    };
    for (const char *doc : ascii)
        for (size_t pad = 0; pad < 70; ++pad) {
            SCOPED_TRACE(std::string(doc) + " pad " + std::to_string(pad));
            EXPECT_EQ(SaxSeenCut("UTF-8", doc, pad, 64), SaxSeenCut("US7ASCII", doc, pad, 64));
        }
    EXPECT_EQ(SaxSeenCut("UTF-8", ascii[0], 0, 64),
              "<r><item id=[i1] n=[22] p:q=[v 3] xmlns:p=[urn:p]>alpha beta");
    const char *wide[] = {
        "<\xC3\xA9l\xC3\xA9ment a='\xC3\xA9t\xC3\xA9 \xE2\x82\xAC' b='\xF0\x9F\x98\x80'>na\xC3\xAFve \xE5\xB9\xB4</\xC3\xA9l\xC3\xA9ment>",
    };
    for (const char *doc : wide)
        for (size_t pad = 0; pad < 70; ++pad) {
            SCOPED_TRACE(std::string(doc) + " pad " + std::to_string(pad));
            EXPECT_EQ(SaxSeenCut("UTF-8", doc, pad, 64), SaxSeenCut("UTF-8", doc, pad, 1 << 20));
        }
}
