// Whole documents without a DTD: start tags, attributes, element
// content, the XML declaration and processing instructions, in UTF-8 and
// UTF-16 input, on the multi-byte road (UTF-8 and UTF-16 data) and the
// single-byte road (US7ASCII data), which give the same numbers, lines,
// trees and SAX events; the nesting limit on a small thread stack; SAX
// refusal.
#include "vektest.h"

#include <pthread.h>

#include <string>
#include <vector>

namespace {

// Feeds whole documents from memory to a parser and checks the returned number, the line counter,
// the node tree and the SAX events. A Parser owns one context with a fixed data encoding and is
// reused for many documents, so a failed parse must leave it ready for the next. The table of
// documents runs first against expected numbers, then road against road, with trees and events
// flattened to strings so that they compare across encodings. The remaining tests look closely at
// single trees, white space, nesting depth, refusal by a callback and cut-off input.
struct Parser {
    // The error handler writes here through an address handed over at construction, so a Parser
    // must not be copied or moved. The destructor body ends the context before this member is
    // destroyed.
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Parser(const char *dataEnc = nullptr, const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr)
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, sax,
                             saxCtx, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~Parser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        // Assigned in place because the context keeps the old address; counts and text then belong
        // to this document alone.
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    bool U16() const { return ctx->xctx->unicode != 0; }
    // A string of the data encoding as UTF-8 (ASCII data only).
    std::string Str(const void *s) const
    {
        std::string out;
        if (!s) return "(null)";
        if (!U16()) return static_cast<const char *>(s);
        // Units from 0x80 up are written as an escape, while UTF-8 data passes through unchanged,
        // so only ASCII content compares equal between the two.
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) {
            if (*p < 0x80) out += static_cast<char>(*p);
            else out += "\\u" + Hex(p, 2);
        }
        return out;
    }
};

// UTF-8 to UTF-16LE with a byte-order mark.
std::string ToUtf16(const std::string &in)
{
    // These two bytes are the byte-order mark for low byte first, the order in which unit writes.
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t v;
        int n;
        // The lead byte gives the length and its own payload bits. Nothing is validated, so the
        // input must be complete UTF-8. The bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
        if (c < 0x80) { v = c; n = 1; }
        else if (c < 0xE0) { v = c & 0x1F; n = 2; }
        else if (c < 0xF0) { v = c & 0x0F; n = 3; }
        else { v = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += n;
        // Values above the 16-bit range need two units. For U+1F600 the difference is 0xF600, so
        // the high unit is 0xD800 + 0x3D = 0xD83D and the low one 0xDC00 + 0x200 = 0xDE00. The low
        // ten bits can come from v itself because 0x10000 has none set.
        if (v >= 0x10000) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

// For elements and documents only, whose value is a child list; other kinds keep a string there.
// No list means no children and gives an empty vector.
std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n ? static_cast<VezList *>(n->value) : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

// In rc16 and rcSb a zero means "same as rc", so a row cannot say that a document fails on one
// road and succeeds on another that uses an override.
struct Row {
    const char *doc;
    uint32_t rc;
    uint32_t line;   // line counter when the parse ended (0: not checked)
    uint32_t rc16 = 0;   // the number with UTF-16 data where it differs (a printable bad name start)
    uint32_t rcSb = 0;   // the number on the single-byte road where it differs (its input layer's)
};

// Well-formed and malformed documents; the same numbers and lines on every
// road.
const Row kRows[] = {
    {"<a/>", 0, 1},
    {"<a>x</a>", 0, 1},
    {"<?xml version='1.0'?>\n<a b=\"1\" c='2'>\n<b/>\n</a>\n", 0, 5},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?><a/>", 0, 1},
    {"<?xml version='2.0'?><a/>", 0, 1},
    {"<?xml-stylesheet href='x'?><a/>", 0, 1},
    {"<a><![CDATA[<not>&markup;]]></a>", 0, 1},
    {"<a>]]</a>", 0, 1},
    {"<a><?p?><?q data ?><!-- c --><?r ?><?s ?\?></a>", 0, 1},
    {"<a\n  b='1'\n/>\n<!-- after -->\n", 0, 5},
    {"<a>\n<b>\n</b>\n</a>\n<c/>", 245, 5},
    {"<a><b></a></b>", 225, 1},
    {"<a><?p\x01?></a>", 217, 1, 0, 216},
    {"<x:a xmlns:x='urn:x' x:b='1'/>", 0, 1},
    {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</a>", 0, 1},
    {"<a b='&lt;&#60;'/>", 0, 1},
    {"<a>\n<b>\n</b>\n", 7, 4},
    {"<a>text", 7, 1},
    {"<a b='1' b='2'/>", 224, 1},
    {"<a c='1' d='2' e='3' cd='4' c='5'/>", 224, 1},
    {"<a bb='1' b='2' bc='3' bbb='4'/>", 0, 1},
    // More element names than a set of the start tags' name cache holds,
    // each met again after the others.
    {"<r><n1a><n1b><n2a><n2b><n3a><n3b><n4a><n4b><n5a><n5b></n5b></n5a></n4b></n4a></n3b></n3a></n2b></n2a>"
     "</n1b></n1a><n1a/><n1b/><n2a/><n2b/><n3a/><n3b/><n4a/><n4b/><n5a/><n5b/></r>",
     0, 1},
    {"<a b=\"1\"c=\"2\"/>", 240, 1},
    {"<a/ >", 240, 1},
    {"<a b></a>", 210, 1},
    {"<a b=1/>", 243, 1},
    {"<a b='<'/>", 244, 1},
    {"<a b='&'/>", 242, 1},
    {"<a b='x", 7, 1},
    {"<a>\n</b>", 225, 2},
    {"<a></ab>", 225, 1},
    {"<a></a x>", 225, 1},
    {"<a></a!", 210, 1},
    {"<a:b:c/>", 110, 1},
    {"<:a/>", 110, 1},
    {"<a:/>", 110, 1},
    {"<a:1b/>", 110, 1},
    {"<x:a/>", 234, 1},
    {"<a><1/></a>", 231, 1, 230},
    {"<1/>", 231, 1, 230},
    {"x<a/>", 210, 1},
    {"<a/><b/>", 245, 1},
    {"<a/>text", 245, 1},
    {"<a><!DOC></a>", 204, 1},
    {"<a><!-x--></a>", 205, 1},
    {"<a><![CDAT[x]]></a>", 206, 1},
    {"<a><!-- x -- y --></a>", 212, 1},
    {"<a><!-- x", 213, 1},
    {"<a><![CDATA[x", 214, 1},
    {"<a><?p x", 215, 1},
    {"<a><?xml x?></a>", 209, 1},
    {"<a><?XmL?></a>", 209, 1},
    {"<a>&#0;</a>", 217, 1},
    {"<a>&#xD800;</a>", 217, 1},
    {"<a>&#xFFFE;</a>", 217, 1},
    {"<a>&#x110000;</a>", 217, 1},
    {"<a>&#99999999999;</a>", 217, 1},
    {"<a>&#X41;</a>", 219, 1},
    {"<a>&#;</a>", 219, 1},
    {"<a>&nope;</a>", 226, 1},
    {"<a>& b</a>", 242, 1},
    {"<a>&b c;</a>", 241, 1},
    {"\n\n<?xml version='1.0'?><a/>", 209, 3},
    {"<?xml encoding='UTF-8'?><a/>", 253, 1},
    {"<?xml version='1.1'?><a/>", 235, 1},
    {"<?xml version='1.0'encoding='UTF-8'?><a/>", 254, 1},
    {"<?xml version='1.0' standalone='maybe'?><a/>", 255, 1},
    {"<?xml version='1.0' encoding='UTF-8' junk='x'?><a/>", 254, 1},
    {"<?xml version=1.0?><a/>", 210, 1},
    {"", 229, 0},
    {"   ", 7, 0},
    // "]]>" ends CDATA sections only; written as text it is refused.
    {"<a>]]></a>", 257, 1},
    {"<a>x\n]]]></a>", 257, 2},
    {"<a>]]&gt;]&#93;>] ]></a>", 0, 1},
    {"<a b=']]>'><![CDATA[]]]]><![CDATA[>]]></a>", 0, 1},
    {"<a><?p\"x\"?></a>", 240, 1},
    {"<a><?p-q x?><?_?></a>", 0, 1},
    {"<!-- c --><?p?>\n<a/><!---->\n<?q r?>\n", 0, 4},
    {"<a><!-- x ---></a>", 212, 1},
    {"<a>\n<![CDATA[\n]]>\n<b\n/></a\n>", 0, 6},
    {"<a  b = 'x'\n c=\"y\" ></a  >", 0, 2},
    {"<a\tb='1'\t/>", 0, 1},
    {"<a></a\n", 210, 2},
    {"<a>&#65;&#x41;&#9;&#10;&#13;</a>", 0, 1},
    {"<a>&#31;</a>", 217, 1},
    {"<a>&#xFFFF;</a>", 217, 1},
    {"<a>&#x;</a>", 219, 1},
    {"<a>&#12a;</a>", 219, 1},
    {"<a b='&#0;'/>", 217, 1},
    {"<a b='&nope;'/>", 226, 1},
    {"<a b='x' xmlns:p='u' p:c='1' p:d='2'/>", 0, 1},
    {"<a xmlns:p='u' xmlns:q='u' p:c='1' q:c='2'/>", 224, 1},
    {"<a><b></b><c></a>", 225, 1},
    {"<?xml version='1.0'?><?xml version='1.0'?><a/>", 209, 1},
    {"<?xml version='1.0' encoding='UTF-8'?>\n<a/>", 0, 2},
    {"<?xml\tversion = \"1.0\"\n?><a/>", 0, 2},
    {"<?xml version='1.0' standalone='no' ?><a/>", 0, 1},
    {"<?xml version='1.0\"?><a/>", 254, 1},
    {"<?xml version='1.0' encoding=''?><a/>", 254, 1},
    {"<?xml version='1.0' encoding='UTF-8' standalone='yes' version='1.0'?><a/>", 254, 1},
    {"<?xml?><a/>", 209, 1},
    {"<a/>\n<?xml version='1.0'?>", 209, 2},
    {"<a>x</a>\n\n<!-- tail", 213, 3},
    {"<a/>&amp;", 245, 1},
    {"<a>&amp</a>", 241, 1},
    {"<a><!----></a>", 0, 1},
    {"<a><!-----></a>", 212, 1},
    {"<a><?t?d?></a>", 215, 1},
    {"<a><?t x?>?></a>", 0, 1},
    {"<a></A>", 225, 1},
    {"<a><![CDATA [x]]></a>", 206, 1},
    {"<a><? t?></a>", 231, 1, 230},
    {"<a>\n<.b/></a>", 231, 2, 230},
    {"<", 7, 1},
    {"<a><", 7, 1},
    {"<a></", 225, 1},
    {"<a", 240, 1},
    {"<a b", 210, 1},
    {"<a b=", 243, 1},
};

void RunTable(const char *dataEnc, bool utf16Input)
{
    // One parser takes every row in turn, so each row also checks that the one before it, failed
    // or not, left the context usable.
    Parser p(dataEnc);
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(r.doc) + (utf16Input ? " [UTF-16 input]" : " [UTF-8 input]") + " data " +
                     (dataEnc ? dataEnc : "default"));
        // Empty input stays empty in both forms; converting it would add a two-byte mark and no
        // longer test an empty buffer.
        std::string bytes = utf16Input && r.doc[0] ? ToUtf16(r.doc) : std::string(r.doc);
        // For "<1/>" this picks 230 with UTF-16 data and keeps 231 elsewhere.
        uint32_t want = p.U16() && r.rc16 ? r.rc16 : r.rc;
        // Comes second so that it wins on the single-byte road: the control character in a
        // processing instruction wants 216 there instead of 217.
        if (p.ctx->xctx->singleByte && r.rcSb) want = r.rcSb;
        EXPECT_EQ(p.Parse(bytes), want) << p.col.all;
        // The last number the handler saw must be the one returned. Rows that expect 0 say nothing
        // about the handler.
        if (want) {
            EXPECT_EQ(p.col.last, want) << p.col.all;
        }
        if (r.line) {
            EXPECT_EQ(p.ctx->line, r.line) << p.col.all;
        }
        // Must hold even when the parse stopped with elements open, as in "<a><b></a></b>".
        EXPECT_EQ(p.ctx->elemDepth, 0u);
    }
}

}  // namespace

// One named test for each pair of data encoding and input form, the same six pairs as in kRoads; a
// new road needs an entry in both places.
TEST(VezElement, TableUtf8InputUtf8Data) { RunTable(nullptr, false); }
TEST(VezElement, TableUtf16InputUtf8Data) { RunTable(nullptr, true); }
TEST(VezElement, TableUtf8InputUtf16Data) { RunTable("UTF-16", false); }
TEST(VezElement, TableUtf16InputUtf16Data) { RunTable("UTF-16", true); }
TEST(VezElement, TableUtf8InputSingleByteData) { RunTable("US7ASCII", false); }
TEST(VezElement, TableUtf16InputSingleByteData) { RunTable("US7ASCII", true); }

namespace {

// Every road: data encoding and input form.
struct Road {
    // Null leaves the encoding to the parser's default, which the trace messages below call UTF-8.
    const char *dataEnc;
    bool utf16Input;
};
// The first entry is the reference the others are compared with, so its place matters.
const Road kRoads[] = {{nullptr, false}, {nullptr, true}, {"UTF-16", false},
                       {"UTF-16", true}, {"US7ASCII", false}, {"US7ASCII", true}};

// A string of the data encoding, n characters (units for UTF-16 data) or
// up to its terminator, as UTF-8 text for comparisons (ASCII content).
std::string Text(bool u16, const void *s, size_t n = static_cast<size_t>(-1))
{
    // A null pointer gets a visible word, so that it differs from an empty string in a dump.
    if (!s) return "(null)";
    std::string out;
    if (!u16) {
        const char *p = static_cast<const char *>(s);
        // The largest size_t value stands for "up to the terminator". With a real length exactly n
        // bytes are taken, since a callback's text need not end in a zero.
        return n == static_cast<size_t>(-1) ? std::string(p) : std::string(p, n);
    }
    const uint16_t *p = static_cast<const uint16_t *>(s);
    // With a length given, a zero unit does not end the loop; without one it does.
    for (size_t i = 0; (n == static_cast<size_t>(-1) ? p[i] != 0 : i < n); ++i) {
        if (p[i] < 0x80) out += static_cast<char>(p[i]);
        else out += "\\u" + Hex(p + i, 2);
    }
    return out;
}

// The tree under a node as one line: kind, name, value, flags, line.
void Dump(bool u16, VezNode *n, std::string &out)
{
    // Children are written inside the parent's brackets, so two trees with the same nodes but
    // different nesting give different strings.
    out += "(" + std::to_string(n->type) + " " + Text(u16, n->name);
    // The value of an element or document is its child list, not text, and is walked further down
    // instead.
    if (n->type != VEZ_ELEMENT && n->type != VEZ_DOCUMENT && n->value) out += "=" + Text(u16, n->value);
    // Only the two white-space flags are kept; the other bits stay out of the comparison between
    // roads.
    out += " f" + std::to_string(n->flags & (VEZ_NF_WSONLY | VEZ_NF_PRESERVE)) + " l" + std::to_string(n->line);
    if (n->type == VEZ_ELEMENT) {
        VezList *attrs = static_cast<VezList *>(n->attrs);
        for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            // The list entry supplies the next link, while the attribute itself is fetched from
            // the entry.
            VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
            out += " @" + Text(u16, a->name) + "=" + Text(u16, a->value);
        }
        if (n->uri) out += " {" + Text(u16, n->uri) + "}";
    }
    if (n->type == VEZ_ELEMENT || n->type == VEZ_DOCUMENT)
        for (VezNode *k : Kids(n)) Dump(u16, k, out);
    out += ")";
}

// The callbacks receive nothing but this pointer, so u16 has to be set before the parse for them
// to read names and text in the right width.
struct SaxRec {
    bool u16 = false;
    std::string events;
};
SaxRec *Rec(void *c) { return static_cast<SaxRec *>(c); }
// Each recorder puts a mark for its kind of event before the text and returns 0, so the parse goes
// on. "<a>x</a>" becomes "<a;tx;/a;". Attributes are left out and are compared through the tree.
int RStart(void *c, const void *q, VezList *) { Rec(c)->events += "<" + Text(Rec(c)->u16, q) + ";"; return 0; }
int REnd(void *c, const void *q) { Rec(c)->events += "/" + Text(Rec(c)->u16, q) + ";"; return 0; }
int RChars(void *c, const void *t, size_t n) { Rec(c)->events += "t" + Text(Rec(c)->u16, t, n) + ";"; return 0; }
int RWs(void *c, const void *t, size_t n) { Rec(c)->events += "w" + Text(Rec(c)->u16, t, n) + ";"; return 0; }
int RCdata(void *c, const void *t, size_t n) { Rec(c)->events += "c" + Text(Rec(c)->u16, t, n) + ";"; return 0; }
int RPi(void *c, const void *t, const void *d)
{
    Rec(c)->events += "?" + Text(Rec(c)->u16, t) + "=" + Text(Rec(c)->u16, d) + ";";
    return 0;
}
int RComment(void *c, const void *t) { Rec(c)->events += "!" + Text(Rec(c)->u16, t) + ";"; return 0; }
int RDecl(void *c, const void *v, const void *enc, uint32_t sa)
{
    // The encoding argument is written as the number held in the pointer, not as text, so it has
    // to be the same number on every road. The cast to a signed type shows 0xFFFFFFFF as -1.
    Rec(c)->events += "x" + Text(Rec(c)->u16, v) + "," + std::to_string(reinterpret_cast<uintptr_t>(enc)) + "," +
                      std::to_string(static_cast<int32_t>(sa)) + ";";
    return 0;
}

// The number rc, the line and the tree come from the parse that builds nodes; saxRc and the events
// come from the second parse.
struct Outcome {
    uint32_t rc = 0, line = 0, saxRc = 0;
    std::string tree, events;
};

// Parses the same bytes twice with separate contexts, once without callbacks for the tree and once
// with them for the events.
Outcome RunRoad(const Road &road, const std::string &doc, uint32_t flags)
{
    Outcome o;
    std::string bytes = road.utf16Input && !doc.empty() ? ToUtf16(doc) : doc;
    {
        // This context lives only inside the block, so its line and tree are copied out before it
        // ends.
        Parser p(road.dataEnc);
        o.rc = p.Parse(bytes, flags);
        o.line = p.ctx->line;
        VezNode *d = VezGetDocument(p.ctx);
        // Without a document node the tree string stays empty, and that too has to agree between
        // roads.
        if (d) Dump(p.U16(), d, o.tree);
    }
    VezSaxCallbacks sax = {};
    sax.startElement = &RStart;
    sax.endElement = &REnd;
    sax.characters = &RChars;
    sax.whitespace = &RWs;
    sax.cdata = &RCdata;
    sax.processingInstruction = &RPi;
    sax.comment = &RComment;
    sax.xmlDecl = &RDecl;
    // Declared before the parser, so it is destroyed after it and the pointer held by the context
    // stays good.
    SaxRec rec;
    Parser p(road.dataEnc, &sax, &rec);
    // The width is known only once the context exists, and no callback runs before Parse, so this
    // is the place to set it.
    rec.u16 = p.U16();
    o.saxRc = p.Parse(bytes, flags);
    o.events = rec.events;
    return o;
}

}  // namespace

// Every document of the table gives the same number, line, tree and SAX
// events on every road (where the number itself differs by road, only
// the number is compared, in the table above).
TEST(VezElement, TableAgreesOnEveryRoad)
{
    for (const Row &r : kRows) {
        if (r.rc16 || r.rcSb) continue;
        // Discarding changes which blanks become nodes or events, so the roads have to agree with
        // and without it.
        for (uint32_t flags : {0u, static_cast<uint32_t>(VEZ_DISCARD_WHITESPACE)}) {
            Outcome first = RunRoad(kRoads[0], r.doc, flags);
            // Only the reference road is held against the table; the others are held against the
            // reference, which ties them to the table as well.
            EXPECT_EQ(first.rc, r.rc) << r.doc;
            EXPECT_EQ(first.saxRc, r.rc) << r.doc;
            for (size_t i = 1; i < sizeof kRoads / sizeof kRoads[0]; ++i) {
                SCOPED_TRACE(std::string(r.doc) + " data " + (kRoads[i].dataEnc ? kRoads[i].dataEnc : "UTF-8") +
                             (kRoads[i].utf16Input ? " UTF-16 input" : " UTF-8 input") + " flags " +
                             std::to_string(flags));
                Outcome o = RunRoad(kRoads[i], r.doc, flags);
                EXPECT_EQ(o.rc, first.rc);
                EXPECT_EQ(o.saxRc, first.saxRc);
                if (r.line) {
                    EXPECT_EQ(o.line, first.line);
                }
                EXPECT_EQ(o.tree, first.tree);
                EXPECT_EQ(o.events, first.events);
            }
        }
    }
}

TEST(VezElement, DocumentBecomesNodes)
{
    // The cast gives both list entries one type; a bare nullptr beside a string literal would not
    // deduce.
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Parser p(enc);
        ASSERT_EQ(p.Parse("<?xml version='1.0'?>\n<r a=\"1\" b='x\ty\nz'>t&amp;u<!--c--><![CDATA[d]]><?p q?><e/>\n</r>"),
                  0u)
            << p.col.all;
        VezNode *doc = VezGetDocument(p.ctx);
        std::vector<VezNode *> top = Kids(doc);
        // The XML declaration and the line feed after it leave no node, so the root element is the
        // only child.
        ASSERT_EQ(top.size(), 1u);
        VezNode *r = top[0];
        EXPECT_EQ(p.ctx->docElement, r);
        EXPECT_EQ(r->type, VEZ_ELEMENT);
        EXPECT_EQ(p.Str(r->name), "r");
        EXPECT_EQ(r->line, 2u);
        EXPECT_EQ(r->parent, doc);
        VezList *attrs = static_cast<VezList *>(r->attrs);
        ASSERT_EQ(VxpmListCount(attrs), 2u);
        VezNode *a = static_cast<VezNode *>(attrs->first);
        EXPECT_EQ(p.Str(a->name), "a");
        EXPECT_EQ(p.Str(a->value), "1");
        // A tab and a line feed typed inside the value each turn into one blank.
        EXPECT_EQ(p.Str(a->next->value), "x y z");
        std::vector<VezNode *> k = Kids(r);
        // Text, comment, CDATA section, processing instruction, the element e, and the line feed
        // before the end tag.
        ASSERT_EQ(k.size(), 6u);
        EXPECT_EQ(k[0]->type, VEZ_TEXT);
        // The reference is expanded and joined to the text on both sides, making one node rather
        // than three.
        EXPECT_EQ(p.Str(k[0]->value), "t&u");
        EXPECT_EQ(k[1]->type, VEZ_COMMENT);
        EXPECT_EQ(k[2]->type, VEZ_CDATA);
        EXPECT_EQ(p.Str(k[2]->value), "d");
        EXPECT_EQ(k[3]->type, VEZ_PI);
        EXPECT_EQ(p.Str(k[3]->name), "p");
        EXPECT_EQ(p.Str(k[3]->value), "q");
        EXPECT_EQ(k[4]->type, VEZ_ELEMENT);
        EXPECT_EQ(k[4]->parent, r);
        EXPECT_EQ(k[5]->type, VEZ_TEXT);
        EXPECT_TRUE(k[5]->flags & VEZ_NF_WSONLY);
        EXPECT_EQ(p.ctx->xmlDeclSeen, 1);
    }
}

TEST(VezElement, NamespacesResolve)
{
    Parser p;
    ASSERT_EQ(p.Parse("<x:a xmlns:x='urn:x' xmlns='urn:d'><b/><x:c/></x:a>"), 0u) << p.col.all;
    VezNode *a = Kids(VezGetDocument(p.ctx))[0];
    EXPECT_EQ(p.Str(a->uri), "urn:x");
    // The local name starts after "x:", two characters into "x:a".
    EXPECT_EQ(a->localOff, 2u);
    std::vector<VezNode *> k = Kids(a);
    ASSERT_EQ(k.size(), 2u);
    // An element without a prefix takes the default namespace declared on its parent.
    EXPECT_EQ(p.Str(k[0]->uri), "urn:d");
    EXPECT_EQ(p.Str(k[1]->uri), "urn:x");
    // The scopes close with their element.
    EXPECT_EQ(p.Parse("<a><x:b xmlns:x='urn:x'/><x:c/></a>"), 234u);
}

TEST(VezElement, AttributeValuesAreNormalised)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a b='&#32;x&#10;y\r\nz&#x1F600;' c=\"it's\" d='say &quot;hi&quot;'/>"), 0u) << p.col.all;
    VezList *attrs = static_cast<VezList *>(Kids(VezGetDocument(p.ctx))[0]->attrs);
    VezNode *b = static_cast<VezNode *>(attrs->first);
    // Blanks given by reference are kept as they are, so &#10; remains a line feed, while the
    // typed carriage return and line feed together become one blank. U+1F600 ends up as four UTF-8
    // bytes.
    EXPECT_EQ(p.Str(b->value), " x\ny z\xF0\x9F\x98\x80");
    EXPECT_EQ(p.Str(b->next->value), "it's");
    EXPECT_EQ(p.Str(b->next->next->value), "say \"hi\"");
    // With this option the reference stays as the five characters that were written.
    ASSERT_EQ(p.Parse("<a b='&#65;'/>", VEZ_NO_EXPAND_CHAR_REFERENCE), 0u);
    attrs = static_cast<VezList *>(Kids(VezGetDocument(p.ctx))[0]->attrs);
    EXPECT_EQ(p.Str(static_cast<VezNode *>(attrs->first)->value), "&#65;");
}

TEST(VezElement, WhitespacePolicy)
{
    Parser p;
    // Without the option both blanks become text nodes marked white space.
    ASSERT_EQ(p.Parse("<a> <b/> </a>"), 0u);
    std::vector<VezNode *> k = Kids(Kids(VezGetDocument(p.ctx))[0]);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_TRUE(k[0]->flags & VEZ_NF_WSONLY);
    ASSERT_EQ(p.Parse("<a> <b/> </a>", VEZ_DISCARD_WHITESPACE), 0u);
    EXPECT_EQ(Kids(Kids(VezGetDocument(p.ctx))[0]).size(), 1u);
    // preserve holds for descendants until a default.
    ASSERT_EQ(p.Parse("<a xml:space='preserve'> <b> <c xml:space='default'> <d> </d></c></b></a>",
                      VEZ_DISCARD_WHITESPACE),
              0u)
        << p.col.all;
    VezNode *a = Kids(VezGetDocument(p.ctx))[0];
    EXPECT_TRUE(a->flags & VEZ_NF_PRESERVE);
    std::vector<VezNode *> ka = Kids(a);
    // The blank before b survives although discarding is on, because preserve is in force; the
    // same goes for the blank before c.
    ASSERT_EQ(ka.size(), 2u);
    VezNode *b = ka[1];
    EXPECT_TRUE(b->flags & VEZ_NF_PRESERVE);
    std::vector<VezNode *> kb = Kids(b);
    ASSERT_EQ(kb.size(), 2u);
    VezNode *c = kb[1];
    EXPECT_FALSE(c->flags & VEZ_NF_PRESERVE);
    std::vector<VezNode *> kc = Kids(c);
    // The default on c ends the preserving, so the blank before d is dropped and only d is left.
    ASSERT_EQ(kc.size(), 1u);
    // d has no child element: its blank is its value and stays.
    ASSERT_EQ(Kids(kc[0]).size(), 1u);
    EXPECT_TRUE(Kids(kc[0])[0]->flags & VEZ_NF_WSONLY);
    EXPECT_FALSE(kc[0]->flags & VEZ_NF_PRESERVE);
    // Discarding drops white space only in element-only content (white
    // space laying out elements, comments and processing instructions):
    // text alone and mixed content keep theirs.
    const struct { const char *doc; size_t kids; } rows[] = {
        {"<a> </a>", 1}, {"<a>\n\t</a>", 1}, {"<a> <!--c--> </a>", 1}, {"<a> <?p?> </a>", 1},
        {"<a> <b/> </a>", 1}, {"<a> <b/> <c/> </a>", 2}, {"<a> <b/> x <c/> </a>", 5},
        {"<a><![CDATA[ ]]> <b/> </a>", 4}, {"<a>&#32;<b/></a>", 1}, {"<a> <b/><?p?> </a>", 2},
    };
    // In the row with x the count of 5 is blank, b, " x ", c and blank, since text makes the
    // content mixed. A CDATA section does the same even when it holds only a blank, giving 4. A
    // blank written as &#32; is dropped like a typed one.
    for (const auto &r : rows) {
        ASSERT_EQ(p.Parse(r.doc, VEZ_DISCARD_WHITESPACE), 0u) << r.doc << p.col.all;
        EXPECT_EQ(Kids(Kids(VezGetDocument(p.ctx))[0]).size(), r.kids) << r.doc;
    }
}

namespace {

// Builds exactly n levels: Nested(2) is "<e><e></e></e>".
std::string Nested(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e>";
    for (int i = 0; i < n; ++i) s += "</e>";
    return s;
}

// No check expects 99, so a step the thread never reached shows up as a failure.
struct DepthRun {
    uint32_t ok = 99, deep = 99, again = 99, depthAfter = 99;
};

// The numbers go back through the argument and are compared in the test after the join.
void *DepthThread(void *arg)
{
    DepthRun *r = static_cast<DepthRun *>(arg);
    Parser p;
    // These two depths sit on either side of the limit: 1999 levels pass and 2000 are refused.
    r->ok = p.Parse(Nested(1999));
    r->deep = p.Parse(Nested(2000));
    // Read before the next parse, which would overwrite what the refusal left behind.
    r->depthAfter = p.ctx->elemDepth;
    r->again = p.Parse("<a><b/></a>");
    return nullptr;
}

}  // namespace

TEST(VezElement, NestingLimitOnASmallStack)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 262144 bytes over 1999 levels is about 131 bytes a level, too little for a parser that
    // recursed through ordinary stack frames for each element.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    DepthRun r;
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, &DepthThread, &r), 0);
    // The result lives on this stack and is read only after the thread has ended.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(r.ok, 0u);
    EXPECT_EQ(r.deep, 286u);
    EXPECT_EQ(r.depthAfter, 0u);
    EXPECT_EQ(r.again, 0u);
}

namespace {

struct SaxLog {
    std::string events;
    int stopAt = -1;
    int count = 0;
};
// The count is raised before the comparison, so stopAt counts from 1 and the default of -1 never
// matches. The event is logged even when it is refused.
int Step(SaxLog *l, const std::string &what)
{
    l->events += what + ";";
    return ++l->count == l->stopAt;
}
// These callbacks read names and text as bytes, so they suit the default data encoding used below
// but not UTF-16 data.
int SStart(void *c, const void *q, VezList *) { return Step(static_cast<SaxLog *>(c), std::string("<") + static_cast<const char *>(q)); }
int SEnd(void *c, const void *q) { return Step(static_cast<SaxLog *>(c), std::string("/") + static_cast<const char *>(q)); }
int SChars(void *c, const void *t, size_t n) { return Step(static_cast<SaxLog *>(c), "t" + std::string(static_cast<const char *>(t), n)); }
// Only the length of a blank run is logged, so one space appears as "w1".
int SWs(void *c, const void *, size_t n) { return Step(static_cast<SaxLog *>(c), "w" + std::to_string(n)); }
int SCdata(void *c, const void *t, size_t n) { return Step(static_cast<SaxLog *>(c), "c" + std::string(static_cast<const char *>(t), n)); }
// Both pointers are turned into strings without a null check, so the test document gives its
// processing instruction data.
int SPi(void *c, const void *t, const void *d) { return Step(static_cast<SaxLog *>(c), std::string("?") + static_cast<const char *>(t) + "=" + static_cast<const char *>(d)); }

}  // namespace

TEST(VezElement, SaxEventsAndRefusal)
{
    VezSaxCallbacks sax = {};
    sax.startElement = &SStart;
    sax.endElement = &SEnd;
    sax.characters = &SChars;
    sax.whitespace = &SWs;
    sax.cdata = &SCdata;
    sax.processingInstruction = &SPi;
    SaxLog log;
    Parser p(nullptr, &sax, &log);
    ASSERT_EQ(p.Parse("<a>x<b/> <![CDATA[a]]><?p d?></a>"), 0u) << p.col.all;
    EXPECT_EQ(log.events, "<a;tx;<b;/b;w1;ca;?p=d;/a;");
    // The document raises eight events, and each is refused in turn; the upper bound has to follow
    // the document when it changes.
    for (int stop = 1; stop <= 8; ++stop) {
        SCOPED_TRACE(stop);
        // The context still points at this object, so it is reset in place, and stopAt is set
        // afterwards because the reset clears it.
        log = SaxLog();
        log.stopAt = stop;
        EXPECT_EQ(p.Parse("<a>x<b/> <![CDATA[a]]><?p d?></a>"), 222u);
        // Equal counts mean that no further event was raised after the refused one.
        EXPECT_EQ(log.count, stop);
        EXPECT_EQ(p.ctx->curSource, nullptr);
        EXPECT_EQ(p.ctx->elemDepth, 0u);
    }
}

TEST(VezElement, EveryTruncationFailsCleanly)
{
    // Touches comments, processing instructions, namespaces, references, CDATA and a two-byte
    // character, so that the cuts fall inside many kinds of markup.
    const std::string doc =
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><?p d?>\n<x:r xmlns:x='urn:x' a=\"1 &amp; &#x32;\">"
        "t&lt;<![CDATA[c]]><e b='v'/><!--k--><?q?>\xC3\xA9</x:r>";
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        Parser p(enc);
        ASSERT_EQ(p.Parse(doc), 0u) << p.col.all;
        // Lengths run from one byte to one short of the whole; empty input has its own row in the
        // table.
        for (size_t n = 1; n < doc.size(); ++n) {
            // A byte of the form 10xxxxxx continues a character, so cutting before A9 would split
            // C3 A9; that one length is left out.
            if (doc[n] && (static_cast<unsigned char>(doc[n]) & 0xC0) == 0x80) continue;  // inside a character
            SCOPED_TRACE(n);
            // The number depends on where the cut falls, so only failure is required, even when
            // just the final ">" is gone.
            EXPECT_NE(p.Parse(doc.substr(0, n)), 0u);
            EXPECT_EQ(p.ctx->elemDepth, 0u);
            EXPECT_EQ(p.ctx->curSource, nullptr);
        }
    }
}
