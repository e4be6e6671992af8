// Entity references in content whose text is character data alone (the
// predefined entities above all) are handed over without a source of
// their own: every event, text, length, name and location must be what
// reading the text through a source gives.  Validation and a caller
// buffer always read through a source, so each document is run on those
// roads too and the traces compared, with small input blocks that cut
// the references and texts at every place.
#include "../vek/vektest.h"

#include <string>
#include <vector>

namespace {

std::string Narrow(VezCtx *d, const void *t, uint32_t len = UINT32_MAX)
{
    if (!t) return "(null)";
    std::string s;
    if (d->xctx->unicode) {
        const uint16_t *p = static_cast<const uint16_t *>(t);
        for (uint32_t i = 0; len == UINT32_MAX ? p[i] != 0 : i < len / 2; ++i)
            s += p[i] < 0x80 ? std::string(1, static_cast<char>(p[i])) : "#" + std::to_string(p[i]) + ";";
        return s;
    }
    const char *p = static_cast<const char *>(t);
    return len == UINT32_MAX ? std::string(p) : std::string(p, len);
}

struct Trace {
    std::string trace;   // events of the document element with their data
    int light = 0;       // references handed over without a source
    uint64_t counted = 0;   // characters the expansion bounds counted
    int starts = 0, ends = 0;   // events 25 and 26
};

struct Road {
    int validate = 0;
    uint64_t block = 0;      // input block size (0: the default)
    uint32_t buffer = 0;     // caller buffer length (0: none)
};

Trace Parse(const char *enc, const std::string &doc, const Road &road)
{
    Trace r;
    XmlCtx *x = MakeCtx(enc);
    EXPECT_NE(x, nullptr);
    if (!x) return r;
    uint32_t err = 9;
    std::vector<uint8_t> buf(road.buffer + 8);
    XmlEvCtx *ev = road.buffer ? XmlEvCreatePPCtx(x, &err, "validate", road.validate, "use_buffer", buf.data(),
                                                  "use_buffer_len", static_cast<size_t>(road.buffer), nullptr)
                               : XmlEvCreatePPCtx(x, &err, "validate", road.validate, nullptr);
    EXPECT_NE(ev, nullptr);
    if (!ev) {
        XmlDestroyCtx(x);
        return r;
    }
    VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
    if (road.block) VezSetBufferSize(d, road.block);
    EXPECT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
    bool inside = false;
    for (int i = 0; i < 5000; ++i) {
        int32_t e = XmlEventNext(d);
        if (e == VEZ_EV_START_ELEM || e == VEZ_EV_ERROR) inside = true;
        if (inside) {
            r.trace += " " + std::to_string(e);
            uint32_t len = 0;
            int32_t line = 0;
            const char *where = nullptr;
            switch (e) {
            case VEZ_EV_START_ELEM:
                r.trace += "(" + Narrow(d, XmlEventGetName0(d));
                for (uint32_t a = 0; a < XmlEventGetAttrCount(d); ++a)
                    r.trace += " " + Narrow(d, XmlEventGetAttrName0(d, a)) + "=" +
                               Narrow(d, XmlEventGetAttrValue0(d, a));
                XmlEventGetLocation(d, &line, &where);
                r.trace += "@" + std::to_string(line) + ")";
                break;
            case VEZ_EV_END_ELEM: r.trace += "(" + Narrow(d, XmlEventGetName0(d)) + ")"; break;
            case VEZ_EV_CHARS:
            case VEZ_EV_CHARS_PIECE:
            case VEZ_EV_SPACE:
            case VEZ_EV_SPACE_PIECE: {
                const void *t = XmlEventGetText(d, &len);
                // The length is the text's own, in bytes of the data encoding.
                size_t bytes = 0;
                if (t && d->xctx->unicode)
                    while (static_cast<const uint16_t *>(t)[bytes / 2]) bytes += 2;
                else if (t)
                    bytes = strlen(static_cast<const char *>(t));
                EXPECT_EQ(len, bytes);
                r.trace += "(" + Narrow(d, t, len) + "|" + std::to_string(d->xctx->unicode ? len / 2 : len) + ")";
                break;
            }
            case VEZ_EV_ENT_START:
                if (d->evLight) ++r.light;
                ++r.starts;
                XmlEventGetLocation(d, &line, &where);
                r.trace += "(" + Narrow(d, XmlEventGetName0(d)) + "@" + std::to_string(line) + ":" +
                           (where ? where : "-") + ")";
                break;
            case VEZ_EV_ENT_END:
                // Where the entity's text ended: the text it returned to.
                XmlEventGetLocation(d, &line, &where);
                r.trace += "(@" + std::to_string(line) + ":" + (where ? where : "-") + ")";
                ++r.ends;
                break;
            case VEZ_EV_ERROR: r.trace += "(" + std::string(d->evErrText ? d->evErrText : "") + ")"; break;
            default: break;
            }
        }
        if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
    }
    r.counted = d->entParseTotal;
    XmlEvDestroyPPCtx(x, ev);
    XmlDestroyCtx(x);
    return r;
}

struct Case {
    const char *decls;   // declarations after those of r and m
    const char *body;    // content of r, repeated after each <m/>
    bool light;          // some reference of the body is handed over
    const char *first;   // the trace of the body's first copy
};

const Case kCases[] = {
    {"", "a&lt;b&gt;c&amp;d&apos;e&quot;f", true,
     "12(a|1) 25(lt@1:buffer) 12(<|1) 26(@3:buffer) 12(b|1) 25(gt@1:buffer) 12(>|1) 26(@3:buffer) 12(c|1) "
     "25(amp@1:buffer) 12(&|1) 26(@3:buffer) 12(d|1) 25(apos@1:buffer) 12('|1) 26(@3:buffer) 12(e|1) "
     "25(quot@1:buffer) 12(\"|1) 26(@3:buffer) 12(f|1)"},
    // References side by side, at the start and the end of the content.
    {"<!ENTITY e 'xy'>", "&e;&e;&lt;&e;", true,
     "25(e@1:buffer) 12(xy|2) 26(@3:buffer) 25(e@1:buffer) 12(xy|2) 26(@3:buffer) 25(lt@1:buffer) 12(<|1) "
     "26(@3:buffer) 25(e@1:buffer) 12(xy|2) 26(@3:buffer)"},
    // Character references in the replacement text, brackets, a line end
    // inside it and one after the reference.
    {"<!ENTITY c '&#38;#65;]]&#38;#x42;>'><!ENTITY n 'p&#10;q'>", "&c;\n&n;&#38;\n", true,
     "25(c@1:buffer) 12(A]]B>|5) 26(@4:buffer) 18(\n|1) 25(n@1:buffer) 12(p\nq|3) 26(@4:buffer) 12(&\n|2)"},
    // Inside another entity's text, and in attribute values.
    {"<!ENTITY co 'C &amp; S'><!ENTITY e 'v'>", "<m k='&e;&lt;&co;'/>&co;.", true,
     "10(m k=v<C & S@L) 11(m) 25(co@1:buffer) 12(C |2) 25(amp@1:buffer) 12(&|1) 26(@1:buffer) 12( S|2) "
     "26(@3:buffer) 12(.|1)"},
    // A line of the benchmark's document: plain runs inside entity texts,
    // and an entity text that ends where the one it is referenced from
    // ends.
    {"<!ENTITY co 'Company &amp; Sons'><!ENTITY sig '<b>signed</b> by &co;'><!ELEMENT b ANY>",
     "L: &co; &lt;t&gt; &#65;&#x42; &quot;q&quot; &sig; &#38;", true,
     "12(L: |3) 25(co@1:buffer) 12(Company |8) 25(amp@1:buffer) 12(&|1) 26(@1:buffer) 12( Sons|5) "
     "26(@3:buffer) 18( |1) 25(lt@1:buffer) 12(<|1) 26(@3:buffer) 12(t|1) 25(gt@1:buffer) 12(>|1) "
     "26(@3:buffer) 12( AB |4) 25(quot@1:buffer) 12(\"|1) 26(@3:buffer) 12(q|1) 25(quot@1:buffer) "
     "12(\"|1) 26(@3:buffer) 18( |1) 25(sig@1:buffer) 10(b@L) 12(signed|6) 11(b) 12( by |4) "
     "25(co@1:buffer) 12(Company |8) 25(amp@1:buffer) 12(&|1) 26(@1:buffer) 12( Sons|5) 26(@1:buffer) "
     "26(@3:buffer) 12( &|2)"},
    // Names with every kind of ASCII name character, one of one letter,
    // and one too long for the memo of names met lately.
    {"<!ENTITY a.b-c_9 'w'><!ENTITY averyveryverylongname 'L'><!ENTITY x 'y'>",
     "&a.b-c_9;&averyveryverylongname;&x;", true,
     "25(a.b-c_9@1:buffer) 12(w|1) 26(@3:buffer) 25(averyveryverylongname@1:buffer) 12(L|1) 26(@3:buffer) "
     "25(x@1:buffer) 12(y|1) 26(@3:buffer)"},
    // Names whose ";" is the eighth unit after the "&" and the ninth: the
    // memo compares the first at once and reads the second unit by unit;
    // two names that differ only inside share the memo's place.
    {"<!ENTITY abcdefg 'g'><!ENTITY abcdefgh 'h'><!ENTITY abcdefghi 'i'><!ENTITY axxxxxxh 'p'>"
     "<!ENTITY axxyxxxh 'q'>",
     "&abcdefg;&abcdefgh;&abcdefghi;&axxxxxxh;&axxyxxxh;&axxxxxxh;.", true,
     "25(abcdefg@1:buffer) 12(g|1) 26(@3:buffer) 25(abcdefgh@1:buffer) 12(h|1) 26(@3:buffer) "
     "25(abcdefghi@1:buffer) 12(i|1) 26(@3:buffer) 25(axxxxxxh@1:buffer) 12(p|1) 26(@3:buffer) "
     "25(axxyxxxh@1:buffer) 12(q|1) 26(@3:buffer) 25(axxxxxxh@1:buffer) 12(p|1) 26(@3:buffer) 12(.|1)"},
    // Texts longer than the caller buffers below.
    {"<!ENTITY L 'a text of the entity longer than the room'>", "&L;, then text of the body as long&L;", true,
     "25(L@1:buffer) 12(a text of the entity longer than the room|41) 26(@3:buffer) 12(, then text of the "
     "body as long|31) 25(L@1:buffer) 12(a text of the entity longer than the room|41) 26(@3:buffer)"},
    // Texts that end where the text they are referenced from ends: an end
    // event for each, innermost first, at the end of the text it returned
    // to.  Three levels of texts that are only a reference, the innermost
    // plain or with markup; a plain entity last in another's text; line
    // ends inside both; an empty entity last in another's text.
    {"<!ENTITY t3 'deep'><!ENTITY t2 '&#38;t3;'><!ENTITY t1 '&#38;t2;'>", "x&t1;y", true,
     "12(x|1) 25(t1@1:buffer) 25(t2@1:buffer) 25(t3@1:buffer) 12(deep|4) 26(@1:buffer) 26(@1:buffer) "
     "26(@3:buffer) 12(y|1)"},
    {"<!ENTITY t3 '<i>d</i>'><!ENTITY t2 '&#38;t3;'><!ENTITY t1 '&#38;t2;'>", "x&t1;y", false,
     "12(x|1) 25(t1@1:buffer) 25(t2@1:buffer) 25(t3@1:buffer) 10(i@L) 12(d|1) 11(i) 26(@1:buffer) "
     "26(@1:buffer) 26(@3:buffer) 12(y|1)"},
    {"<!ENTITY q 'x &#38;amp;'><!ENTITY q2 'v&#38;q;'>", "&q;&q2;.", true,
     "25(q@1:buffer) 12(x |2) 25(amp@1:buffer) 12(&|1) 26(@1:buffer) 26(@3:buffer) 25(q2@1:buffer) "
     "12(v|1) 25(q@1:buffer) 12(x |2) 25(amp@1:buffer) 12(&|1) 26(@1:buffer) 26(@1:buffer) 26(@3:buffer) "
     "12(.|1)"},
    {"<!ENTITY m2 'line&#10;two&#38;lt;'><!ENTITY m1 'one&#10;&#38;m2;'>", "&m1;\n&m1;", true,
     "25(m1@1:buffer) 12(one\n|4) 25(m2@1:buffer) 12(line\ntwo|8) 25(lt@1:buffer) 12(<|1) 26(@2:buffer) "
     "26(@2:buffer) 26(@4:buffer) 18(\n|1) 25(m1@1:buffer) 12(one\n|4) 25(m2@1:buffer) 12(line\ntwo|8) "
     "25(lt@1:buffer) 12(<|1) 26(@2:buffer) 26(@2:buffer) 26(@4:buffer)"},
    {"<!ENTITY z ''><!ENTITY w 'a&#38;z;'><!ENTITY w2 '&#38;w;'>", "&w;b&w2;", false,
     "25(w@1:buffer) 12(a|1) 20 26(@3:buffer) 12(b|1) 25(w2@1:buffer) 25(w@1:buffer) 12(a|1) 20 "
     "26(@1:buffer) 26(@3:buffer)"},
    // Texts that end an entity's text read through a source: as long as
    // the short road takes (seventeen units) and one longer, one that
    // starts with a line end and one with a line end inside.
    {"<!ENTITY p '<i/>end'><!ENTITY q '<i/>abcdefghijklmnopq'><!ENTITY s '<i/>abcdefghijklmnopqr'>"
     "<!ENTITY n '<i/>&#10;tail'><!ENTITY k '<i/>a&#10;b'>",
     "&p;&q;&s;&n;&k;.", false,
     "25(p@1:buffer) 10(i@L) 11(i) 12(end|3) 26(@3:buffer) 25(q@1:buffer) 10(i@L) 11(i) "
     "12(abcdefghijklmnopq|17) 26(@3:buffer) 25(s@1:buffer) 10(i@L) 11(i) 12(abcdefghijklmnopqr|18) "
     "26(@3:buffer) 25(n@1:buffer) 10(i@L) 11(i) 12(\ntail|5) 26(@3:buffer) 25(k@1:buffer) 10(i@L) 11(i) "
     "12(a\nb|3) 26(@3:buffer) 12(.|1)"},
    // Short texts with character references: ended by markup, by a named
    // reference and by the end of an entity's text (right after a
    // reference), white space alone, a line end, characters above ASCII
    // and above U+FFFF; and texts as long as the short road takes (64
    // units after the first) and one unit longer.
    {"<!ENTITY e 'x'><!ENTITY t '<i/>a&#38;#66;'><!ENTITY u '<i/>z&#38;#x45;&#38;#70;'>",
     "a&#65;b&#x42;<i/>x&#67;&#x44;y&e; &#32;&#9;&lt;\t&#10;&#x20;<i/>&t;&u;.", true,
     "12(aAbB|4) 10(i@L) 11(i) 12(xCDy|4) 25(e@1:buffer) 12(x|1) 26(@3:buffer) 18(  \t|3) 25(lt@1:buffer) "
     "12(<|1) 26(@3:buffer) 18(\t\n |3) 10(i@L) 11(i) 25(t@1:buffer) 10(i@L) 11(i) 12(aB|2) 26(@3:buffer) "
     "25(u@1:buffer) 10(i@L) 11(i) 12(zEF|3) 26(@3:buffer) 12(.|1)"},
    {"", "a&#65;&#65;&#65;&#65;&#65;&#65;&#65;&#65;&#65;&#65;&#65;&#65;b012<i/>"
         "c&#66;&#66;&#66;&#66;&#66;&#66;&#66;&#66;&#66;&#66;&#66;&#66;d0123<i/>", false,
     "12(aAAAAAAAAAAAAb012|17) 10(i@L) 11(i) 12(cBBBBBBBBBBBBd0123|18) 10(i@L) 11(i)"},
    // Markup, a named reference or white space alone: read through a source.
    {"<!ENTITY b '<i>t</i>'><!ENTITY r '&#38;b;x'><!ENTITY s ' '>", "&b;&r;&s;", false,
     "25(b@1:buffer) 10(i@L) 12(t|1) 11(i) 26(@3:buffer) 25(r@1:buffer) 25(b@1:buffer) 10(i@L) 12(t|1) "
     "11(i) 26(@1:buffer) 12(x|1) 26(@3:buffer) 25(s@1:buffer) 18( |1) 26(@3:buffer)"},
};

std::string Document(const Case &c, int copies)
{
    std::string doc = "<?xml version='1.0'?>\n<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT m ANY>"
                      "<!ATTLIST m k CDATA #IMPLIED><!ELEMENT i ANY>";
    doc += c.decls;
    doc += "]>\n<r>";
    for (int i = 0; i < copies; ++i) {
        if (i) doc += "<m/>\n";
        doc += c.body;
    }
    return doc + "</r>";
}

// The lines of start events are left out of the comparison with the
// body's expected trace, and the names of the sources of UTF-16 texts
// are those of the others.
std::string WithoutLines(const std::string &t)
{
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t.compare(i, 9, ":buffer2)") == 0) {
            out += ":buffer)";
            i += 8;
            continue;
        }
        if (t[i] == '@' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
            size_t j = i + 1;
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            if (j < t.size() && t[j] == ')') {
                out += "@L";
                i = j - 1;
                continue;
            }
        }
        out += t[i];
    }
    return out;
}

class PullPlainRefs : public ::testing::TestWithParam<const char *> {};

TEST_P(PullPlainRefs, EventsAsThroughASource)
{
    UseShippedMessages();
    const char *enc = GetParam();
    const bool multi = std::string(enc) != "US7ASCII";
    for (const Case &c : kCases) {
        const std::string doc = Document(c, 3);
        Trace plain = Parse(enc, doc, Road{});
        // The first copy of the body, as the table has it, up to the
        // element after it.
        std::string want = std::string(" 10(r@L) ") + c.first + " 10(m@L) 11(m)";
        EXPECT_EQ(WithoutLines(plain.trace).substr(0, want.size()), want) << enc << " " << c.body;
        const std::string end = " 11(r) 27";
        const size_t n = plain.trace.size();
        EXPECT_TRUE(n > end.size() && plain.trace.compare(n - end.size(), end.size(), end) == 0)
            << enc << " " << c.body << plain.trace;
        // Every later copy takes the kept texts; the single-byte road
        // always reads them through a source.
        EXPECT_EQ(plain.light > 0, c.light && multi) << enc << " " << c.body;
        // Every entity's start has its end (the traces of the other roads
        // are compared with this one).
        EXPECT_EQ(plain.starts, plain.ends) << enc << " " << c.body;
        Trace valid = Parse(enc, doc, Road{1, 0, 0});
        EXPECT_EQ(valid.light, 0) << enc << " " << c.body;
        EXPECT_EQ(valid.trace, plain.trace) << enc << " " << c.body;
        EXPECT_EQ(valid.counted, plain.counted) << enc << " " << c.body;
        for (uint64_t block : {64u, 65u, 66u, 67u, 69u, 71u, 73u, 77u}) {
            Trace cut = Parse(enc, doc, Road{0, block, 0});
            EXPECT_EQ(cut.trace, plain.trace) << enc << " " << c.body << " block " << block;
            EXPECT_EQ(cut.counted, plain.counted) << enc << " " << c.body << " block " << block;
            Trace cutValid = Parse(enc, doc, Road{1, block, 0});
            EXPECT_EQ(cutValid.trace, plain.trace) << enc << " " << c.body << " block " << block;
        }
        // A caller buffer shorter than the texts: pieces, all of them read
        // through sources, the same whether validating or not.
        for (uint32_t room : {16u, 32u, 64u, 128u}) {
            Trace pieces = Parse(enc, doc, Road{0, 0, room});
            Trace piecesValid = Parse(enc, doc, Road{1, 0, room});
            EXPECT_EQ(pieces.light, 0) << enc << " " << c.body;
            EXPECT_EQ(pieces.trace, piecesValid.trace) << enc << " " << c.body;
            EXPECT_EQ(pieces.starts, pieces.ends) << enc << " " << c.body;
            EXPECT_EQ(pieces.counted, plain.counted) << enc << " " << c.body << pieces.trace;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PullPlainRefs, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

// A text that ends an entity's text with a character above ASCII, and a
// plain entity text of one: the short roads leave them to the general
// conversion, which gives the same text on every road.  A name with a
// unit above ASCII is taken from the memo as one of ASCII alone.  Last a
// short text with references to characters above ASCII and above U+FFFF.
TEST(PullPlainRefsWide, TextsAboveAscii)
{
    UseShippedMessages();
    const Case c = {"<!ENTITY u '<i/>caf&#233;'><!ENTITY w 'd&#233;j&#224;'><!ENTITY n\xC3\xA9 'v'>",
                    "&u;&w;&n\xC3\xA9;.x&#233;&#x10000;y<i/>", true, ""};
    const std::string doc = Document(c, 3);
    struct Want {
        const char *enc, *first;
    };
    const Want wants[] = {
        {"UTF8", "25(u@1:buffer) 10(i@L) 11(i) 12(caf\xC3\xA9|5) 26(@3:buffer) 25(w@1:buffer) "
                 "12(d\xC3\xA9j\xC3\xA0|6) 26(@3:buffer) 25(n\xC3\xA9@1:buffer) 12(v|1) 26(@3:buffer) "
                 "12(.x\xC3\xA9\xF0\x90\x80\x80y|9) 10(i@L) 11(i)"},
        {"UTF-16", "25(u@1:buffer) 10(i@L) 11(i) 12(caf#233;|4) 26(@3:buffer) 25(w@1:buffer) "
                   "12(d#233;j#224;|4) 26(@3:buffer) 25(n#233;@1:buffer) 12(v|1) 26(@3:buffer) "
                   "12(.x#233;#55296;#56320;y|6) 10(i@L) 11(i)"},
    };
    for (const Want &w : wants) {
        Trace plain = Parse(w.enc, doc, Road{});
        const std::string want = std::string(" 10(r@L) ") + w.first + " 10(m@L) 11(m)";
        EXPECT_EQ(WithoutLines(plain.trace).substr(0, want.size()), want) << w.enc;
        EXPECT_GT(plain.light, 0) << w.enc;
        Trace valid = Parse(w.enc, doc, Road{1, 0, 0});
        EXPECT_EQ(valid.trace, plain.trace) << w.enc;
        Trace cut = Parse(w.enc, doc, Road{0, 67, 0});
        EXPECT_EQ(cut.trace, plain.trace) << w.enc;
    }
}

// Faulty character references inside a short text: the general scanner
// reports each, as it did before the short road took such texts.
TEST(PullPlainRefsFaults, CharacterReferences)
{
    UseShippedMessages();
    struct Fault {
        const char *body, *message;
    };
    const Fault faults[] = {
        {"ab&#1;c", "VEZ-00217: character U+0001 is not allowed in XML"},
        {"ab&#xD800;c", "VEZ-00217: character U+D800 is not allowed in XML"},
        {"ab&#65c", "VEZ-00219: U+0063 is not a digit of the character reference"},
        {"ab&#;c", "VEZ-00219: U+003B is not a digit of the character reference"},
        {"ab&#x110000;c", "VEZ-00217: character U+110000 is not allowed in XML"},
    };
    for (const char *enc : {"UTF8", "UTF-16"}) {
        for (const Fault &f : faults) {
            const std::string doc = std::string("<?xml version='1.0'?>\n<r>") + f.body + "</r>";
            Trace t = Parse(enc, doc, Road{});
            EXPECT_EQ(t.trace, std::string(" 10(r@2) -1(\nIn line 2 of buffer:\n") + f.message + ")")
                << enc << " " << f.body;
        }
    }
}

}  // namespace
