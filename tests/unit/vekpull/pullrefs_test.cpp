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
                XmlEventGetLocation(d, &line, &where);
                r.trace += "(" + Narrow(d, XmlEventGetName0(d)) + "@" + std::to_string(line) + ":" +
                           (where ? where : "-") + ")";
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
     "12(a|1) 25(lt@1:buffer) 12(<|1) 26 12(b|1) 25(gt@1:buffer) 12(>|1) 26 12(c|1) 25(amp@1:buffer) 12(&|1) 26 "
     "12(d|1) 25(apos@1:buffer) 12('|1) 26 12(e|1) 25(quot@1:buffer) 12(\"|1) 26 12(f|1)"},
    // References side by side, at the start and the end of the content.
    {"<!ENTITY e 'xy'>", "&e;&e;&lt;&e;", true,
     "25(e@1:buffer) 12(xy|2) 26 25(e@1:buffer) 12(xy|2) 26 25(lt@1:buffer) 12(<|1) 26 25(e@1:buffer) 12(xy|2) 26"},
    // Character references in the replacement text, brackets, a line end
    // inside it and one after the reference.
    {"<!ENTITY c '&#38;#65;]]&#38;#x42;>'><!ENTITY n 'p&#10;q'>", "&c;\n&n;&#38;\n", true,
     "25(c@1:buffer) 12(A]]B>|5) 26 18(\n|1) 25(n@1:buffer) 12(p\nq|3) 26 12(&\n|2)"},
    // Inside another entity's text, and in attribute values.
    {"<!ENTITY co 'C &amp; S'><!ENTITY e 'v'>", "<m k='&e;&lt;&co;'/>&co;.", true,
     "10(m k=v<C & S@L) 11(m) 25(co@1:buffer) 12(C |2) 25(amp@1:buffer) 12(&|1) 26 12( S|2) 26 12(.|1)"},
    // A line of the benchmark's document: plain runs inside entity texts,
    // and an entity text that ends where the one it is referenced from
    // ends (compared with the source road only from there on).
    {"<!ENTITY co 'Company &amp; Sons'><!ENTITY sig '<b>signed</b> by &co;'><!ELEMENT b ANY>",
     "L: &co; &lt;t&gt; &#65;&#x42; &quot;q&quot; &sig; &#38;", true,
     "12(L: |3) 25(co@1:buffer) 12(Company |8) 25(amp@1:buffer) 12(&|1) 26 12( Sons|5) 26 18( |1) 25(lt@1:buffer) "
     "12(<|1) 26 12(t|1) 25(gt@1:buffer) 12(>|1) 26 12( AB |4) 25(quot@1:buffer) 12(\"|1) 26 12(q|1) "
     "25(quot@1:buffer) 12(\"|1) 26 18( |1) 25(sig@1:buffer) 10(b@L) 12(signed|6) 11(b) 12( by |4) "
     "25(co@1:buffer) 12(Company |8) 25(amp@1:buffer) 12(&|1) 26 12( Sons|5) 26"},
    // Names with every kind of ASCII name character, one of one letter,
    // and one too long for the memo of names met lately.
    {"<!ENTITY a.b-c_9 'w'><!ENTITY averyveryverylongname 'L'><!ENTITY x 'y'>",
     "&a.b-c_9;&averyveryverylongname;&x;", true,
     "25(a.b-c_9@1:buffer) 12(w|1) 26 25(averyveryverylongname@1:buffer) 12(L|1) 26 25(x@1:buffer) 12(y|1) 26"},
    // Texts longer than the caller buffers below.
    {"<!ENTITY L 'a text of the entity longer than the room'>", "&L;, then text of the body as long&L;", true,
     "25(L@1:buffer) 12(a text of the entity longer than the room|41) 26 12(, then text of the body as long|31) "
     "25(L@1:buffer) 12(a text of the entity longer than the room|41) 26"},
    // Markup, a named reference or white space alone: read through a source.
    {"<!ENTITY b '<i>t</i>'><!ENTITY r '&#38;b;x'><!ENTITY s ' '>", "&b;&r;&s;", false,
     "25(b@1:buffer) 10(i@L) 12(t|1) 11(i) 26 25(r@1:buffer) 25(b@1:buffer) 10(i@L) 12(t|1) 11(i) 26 12(x|1) 26 "
     "25(s@1:buffer) 18( |1) 26"},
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
        // The first copy of the body, as the table has it.
        std::string want = std::string(" 10(r@L) ") + c.first;
        EXPECT_EQ(WithoutLines(plain.trace).substr(0, want.size()), want) << enc << " " << c.body;
        const std::string end = " 11(r) 27";
        const size_t n = plain.trace.size();
        EXPECT_TRUE(n > end.size() && plain.trace.compare(n - end.size(), end.size(), end) == 0)
            << enc << " " << c.body << plain.trace;
        // Every later copy takes the kept texts; the single-byte road
        // always reads them through a source.
        EXPECT_EQ(plain.light > 0, c.light && multi) << enc << " " << c.body;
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
            EXPECT_EQ(pieces.counted, plain.counted) << enc << " " << c.body << pieces.trace;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PullPlainRefs, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace
