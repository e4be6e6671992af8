// An internal entity's text is decoded on its first reference and read as
// decoded by every later one: each reference must still give what the
// first gave, on the UTF-8, UTF-16 and single-byte roads, in trees and
// SAX events, with its own source location, every expanded character
// counted by the expansion bounds, and no text kept past its document.
#include "vektest.h"

#include <string>
#include <vector>

namespace {

// UTF-8 of a text of the data encoding (UTF-16 units when u16).
std::string Utf8(bool u16, const void *s, size_t n)
{
    if (!s) return "(null)";
    if (!u16) return std::string(static_cast<const char *>(s), n);
    const uint16_t *u = static_cast<const uint16_t *>(s);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8z(bool u16, const void *s)
{
    if (!s) return "(null)";
    size_t n = 0;
    if (u16)
        while (static_cast<const uint16_t *>(s)[n]) ++n;
    else
        n = strlen(static_cast<const char *>(s));
    return Utf8(u16, s, n);
}

struct Events {
    bool u16 = false;
    std::string text;
    static Events *Of(void *c) { return static_cast<Events *>(c); }
    static int Start(void *c, const void *name, VezList *attrs)
    {
        Events *e = Of(c);
        e->text += "<" + Utf8z(e->u16, name);
        for (void *l = attrs ? attrs->first : nullptr; l; l = static_cast<VezNode *>(l)->next) {
            const VezNode *a = static_cast<const VezNode *>(VxpmListObject(l));
            e->text += " " + Utf8z(e->u16, a->name) + "=[" + Utf8z(e->u16, a->value) + "]";
        }
        e->text += ">";
        return 0;
    }
    static int End(void *c, const void *name)
    {
        Events *e = Of(c);
        e->text += "</" + Utf8z(e->u16, name) + ">";
        return 0;
    }
    static int Text(void *c, const void *t, size_t n)
    {
        Events *e = Of(c);
        e->text += "{" + Utf8(e->u16, t, n) + "}";
        return 0;
    }
    static int White(void *c, const void *t, size_t n)
    {
        Events *e = Of(c);
        e->text += "{white " + Utf8(e->u16, t, n) + "}";
        return 0;
    }
};

// One parse of a document in a data encoding, as a tree or through SAX.
struct Parsed {
    Collected col;
    Events ev;
    VezCtx *ctx = nullptr;
    Parsed(const char *dataEnc, bool sax)
    {
        UseShippedMessages();
        static VezSaxCallbacks cb = {};
        cb.startElement = &Events::Start;
        cb.endElement = &Events::End;
        cb.characters = &Events::Text;
        cb.whitespace = &Events::White;
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col,
                             sax ? &cb : nullptr, sax ? &ev : nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        if (ctx) ev.u16 = ctx->xctx->unicode != 0;
    }
    ~Parsed()
    {
        if (ctx) VezTerminate(ctx);
    }
    uint32_t Parse(const std::string &doc, uint32_t flags = 0)
    {
        col = Collected();
        ev.text.clear();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), nullptr, nullptr, nullptr, flags);
    }
    bool U16() const { return ctx->xctx->unicode != 0; }
};

std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n && n->type <= VEZ_CPEND && (vxpntypes[n->type] & VEZ_CAP_CHILDREN) ? static_cast<VezList *>(n->value)
                                                                                       : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

// A subtree as text with the entity and line each node came from.
void Dump(bool u16, VezNode *n, std::string &out)
{
    out += "(" + std::to_string(n->type);
    if (n->type == VEZ_ELEMENT) {
        out += " " + Utf8z(u16, n->name);
        VezList *attrs = static_cast<VezList *>(n->attrs);
        for (VezNode *a = attrs ? static_cast<VezNode *>(attrs->first) : nullptr; a; a = a->next)
            out += " @" + Utf8z(u16, a->name) + "=[" + Utf8z(u16, a->value) + "]";
    } else {
        out += " [" + Utf8z(u16, n->value) + "]";
    }
    const VezInputLocation *loc = n->source;
    out += " from=" + (loc && loc->entity ? Utf8z(u16, loc->entity->name) : std::string("-"));
    out += " name=" + std::string(loc && loc->name ? loc->name : "-");
    out += " line=" + std::to_string(n->line);
    for (VezNode *k : Kids(n)) Dump(u16, k, out);
    out += ")";
}

const char *const kDtd =
    "<!DOCTYPE r [\n"
    "<!ENTITY co 'Company &amp; Sons'>\n"
    "<!ENTITY sig '<b t=\"&co;\">signed</b>\n by &co; &#233;&#x20AC;&#x1F600; &lt;x&gt;'>\n"
    "<!ENTITY wide '\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" "10 \xE5\xB9\xB4 \xF0\x9F\x98\x80'>\n"
    "<!ENTITY lines 'one\r\ntwo\rthree&#10;four'>\n"
    "<!ENTITY refs 'a&#38;#60;b&#38;#x1F600;&#38;#9;&amp;&lt;&gt;&apos;&quot;&#38;#xD;z'>\n"
    "<!ENTITY sp ' &#38;#9;&#38;#10;&#38;#32; '>\n"
    "<!ENTITY odd 'x]y&#38;#1114111;&amp;amp;&#38;#x10FFFF;'>\n"
    "<!ENTITY % pe '<!ATTLIST i d CDATA \"&co;/&co;\">'>\n"
    "%pe;%pe;\n"
    "]>\n";

// The item that stands n times in the document, numbered.
const char *const kItems[] = {
    "<i a='&co;|&co;'>&co;</i>\n",
    "<i>&sig;</i>\n",
    "<i a='&co;&lines;'/>\n",
    "<i a='&wide;'>&wide;&wide;</i>\n",
    "<i a='&lines;'>&lines;</i>\n",
    "<i a='&refs;'>&refs; &refs;&co;</i>\n",
    "<i>&sp;<b/>&sp;&sp;</i>\n",
    "<i>&odd;&co;</i>\n",
};

std::string Doc(const std::string &item, int n)
{
    std::string d = std::string("<?xml version='1.0'?>\n") + kDtd + "<r>\n";
    // All on one line: the items' own lines are the same.
    std::string one = item.substr(0, item.find('\n'));
    for (int i = 0; i < n; ++i) d += one;
    return d + "</r>\n";
}

// The items of a parsed document, each as its subtree.
std::vector<std::string> Items(Parsed &r)
{
    std::vector<std::string> out;
    VezNode *root = VezGetDocumentElement(r.ctx);
    for (VezNode *k : Kids(root)) {
        if (k->type != VEZ_ELEMENT) continue;
        std::string s;
        Dump(r.U16(), k, s);
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Every reference gives what the first gave, in a tree and through SAX,
// with the entity and line of its nodes, on every road; and the roads
// agree with each other.
TEST(VezEntityText, EveryReferenceReadsWhatTheFirstRead)
{
    for (const char *item : kItems)
    for (uint32_t flags : {0u, static_cast<uint32_t>(VEZ_DISCARD_WHITESPACE)}) {
        std::string wantSax;
        for (const char *enc : {"UTF-8", "UTF-16"}) {
            SCOPED_TRACE(std::string(enc) + " " + item + " flags " + std::to_string(flags));
            Parsed dom(enc, false);
            ASSERT_EQ(dom.Parse(Doc(item, 1), flags), 0u) << dom.col.all;
            std::vector<std::string> one = Items(dom);
            ASSERT_EQ(one.size(), 1u);
            ASSERT_EQ(dom.Parse(Doc(item, 4), flags), 0u) << dom.col.all;
            std::vector<std::string> four = Items(dom);
            ASSERT_EQ(four.size(), 4u);
            for (const std::string &s : four) EXPECT_EQ(s, one[0]);

            Parsed sax(enc, true);
            ASSERT_EQ(sax.Parse(Doc(item, 1), flags), 0u) << sax.col.all;
            std::string first = sax.ev.text;
            ASSERT_EQ(sax.Parse(Doc(item, 4), flags), 0u) << sax.col.all;
            std::string all = sax.ev.text;
            // <r>, the items, </r>: the first item's events four times.
            size_t open = first.find("<i"), close = first.rfind("</r>");
            ASSERT_NE(open, std::string::npos);
            std::string body = first.substr(open, close - open);
            std::string want = first.substr(0, open);
            for (int i = 0; i < 4; ++i) want += body;
            want += "</r>";
            EXPECT_EQ(all, want);
            if (wantSax.empty()) wantSax = all;
            EXPECT_EQ(all, wantSax);
        }
    }
}

// The single-byte road, whose scanners write into their block, gives each
// reference a block of its own: the later ones read what the first read,
// in a tree (whose names and texts stay in the blocks) and through SAX,
// and agree with the UTF-8 road, where character data takes the text of
// an entity that stands for characters only as it stands.
TEST(VezEntityText, SingleByteReferencesHaveBlocksOfTheirOwn)
{
    const std::string dtd = "<!DOCTYPE r [<!ENTITY co 'Company &amp; Sons'>"
                            "<!ENTITY sig '<b t=\"&co;\">signed</b> by &co; &lt;x&gt;'>"
                            "<!ENTITY refs 'a&#38;#60;b&#38;#9;&amp;&lt;&gt;&apos;&quot;&#38;#xD;&#38;#x3e;z'>"
                            "<!ENTITY sp ' &#38;#9;&#38;#10;&#38;#32; '>"
                            "<!ENTITY odd 'x]y&amp;amp;&#38;#x41;'>]>";
    const std::string items[] = {"<i a='&co;'>&co; &sig;</i>", "<i a='&co;&co;'>&sig;&sig;</i>",
                                 "<i>&refs;<b/>&refs;&co;&refs;</i>", "<i>&sp;<b/>&sp;&sp;</i>",
                                 "<i>&odd;&odd;&co;</i>"};
    for (const std::string &item : items) {
        SCOPED_TRACE(item);
        std::string doc = dtd + "<r>";
        for (int i = 0; i < 5; ++i) doc += item;
        doc += "</r>";
        for (uint32_t flags : {0u, static_cast<uint32_t>(VEZ_DISCARD_WHITESPACE)}) {
        Parsed sb("US7ASCII", false), mb("UTF-8", false);
        ASSERT_EQ(sb.Parse(doc, flags), 0u) << sb.col.all;
        ASSERT_EQ(mb.Parse(doc, flags), 0u) << mb.col.all;
        std::vector<std::string> a = Items(sb), b = Items(mb);
        ASSERT_EQ(a.size(), 5u);
        EXPECT_EQ(a, b);
        for (const std::string &s : a) EXPECT_EQ(s, a[0]);
        Parsed sbs("US7ASCII", true), mbs("UTF-8", true);
        ASSERT_EQ(sbs.Parse(doc, flags), 0u) << sbs.col.all;
        ASSERT_EQ(mbs.Parse(doc, flags), 0u) << mbs.col.all;
        EXPECT_EQ(sbs.ev.text, mbs.ev.text);
        }
    }
}

// The bounds count the characters of every reference, also of a text
// decoded once: a document that references one entity often enough to
// pass the bound that its size allows ends with 286 on every road, in
// content and in attribute values; one that stays under it counts each
// reference.
TEST(VezEntityText, BoundCountsEveryReference)
{
    const std::string big(4000, 'x');
    const std::string dtd = "<!DOCTYPE r [<!ENTITY big '" + big + "'>]>";
    for (const char *enc : {"UTF-8", "UTF-16", "US7ASCII"})
        for (bool sax : {false, true})
            for (bool attr : {false, true}) {
                SCOPED_TRACE(std::string(enc) + (sax ? " SAX" : " DOM") + (attr ? " attribute" : " content"));
                auto doc = [&](int refs) {
                    std::string d = dtd + "<r>";
                    for (int i = 0; i < refs; ++i) d += attr ? "<i a='&big;'/>" : "<i>&big;</i>";
                    return d + "</r>";
                };
                Parsed r(enc, sax);
                ASSERT_EQ(r.Parse(doc(50)), 0u) << r.col.all;
                EXPECT_EQ(r.ctx->entParseTotal, 50u * big.size());
                EXPECT_EQ(r.Parse(doc(200)), 286u);
                EXPECT_EQ(r.col.last, 286u);
                ASSERT_EQ(r.Parse(doc(3)), 0u) << r.col.all;
                EXPECT_EQ(r.ctx->entParseTotal, 3u * big.size());
            }
}

// Each document has its own entities: a context that parses one document
// after another (kept or cleaned in between) reads each one's values, and
// a tree kept from an earlier parse still reads its own.
TEST(VezEntityText, EachDocumentReadsItsOwnValues)
{
    auto doc = [](const std::string &v) {
        return "<!DOCTYPE r [<!ENTITY e '" + v + "'>]><r><i>&e;</i><i a='&e;'>&e;</i></r>";
    };
    for (const char *enc : {"UTF-8", "UTF-16", "US7ASCII"}) {
        SCOPED_TRACE(enc);
        Parsed r(enc, false);
        ASSERT_EQ(r.Parse(doc("one")), 0u) << r.col.all;
        VezNode *first = VezGetDocument(r.ctx);
        std::string firstTree;
        Dump(r.U16(), first, firstTree);
        EXPECT_NE(firstTree.find("[one]"), std::string::npos) << firstTree;
        ASSERT_EQ(r.Parse(doc("two")), 0u) << r.col.all;
        std::string second;
        Dump(r.U16(), VezGetDocument(r.ctx), second);
        EXPECT_EQ(second.find("one"), std::string::npos) << second;
        EXPECT_NE(second.find("@a=[two]"), std::string::npos) << second;
        // The first tree is kept with its document type until the context
        // is cleaned.
        std::string again;
        Dump(r.U16(), first, again);
        EXPECT_EQ(again, firstTree);
        VezClean(r.ctx);
        ASSERT_EQ(r.Parse(doc("three")), 0u) << r.col.all;
        std::string third;
        Dump(r.U16(), VezGetDocument(r.ctx), third);
        EXPECT_NE(third.find("@a=[three]"), std::string::npos) << third;
        EXPECT_EQ(third.find("two"), std::string::npos) << third;
    }
}

namespace {

// The message number and every open source's name and line when it came.
struct Where {
    VezCtx *ctx = nullptr;
    std::string all;
    static void Handler(void *c, const char *, uint32_t number, uint32_t)
    {
        Where *w = static_cast<Where *>(c);
        w->all += std::to_string(number);
        uint32_t line = 0;
        const char *name = nullptr;
        for (uint32_t level = 0; VezErrWhere(w->ctx, &line, &name, level); ++level)
            w->all += " " + std::string(name) + ":" + std::to_string(line);
        w->all += "\n";
    }
};

std::string FaultAt(const char *enc, bool sax, const std::string &doc)
{
    UseShippedMessages();
    static VezSaxCallbacks cb = {};
    Where w;
    uint32_t err = 99;
    w.ctx = VezInitEncoded(&err, nullptr, nullptr, enc, nullptr, nullptr, &Where::Handler, &w, sax ? &cb : nullptr,
                           nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w.ctx, nullptr);
    if (!w.ctx) return "no context";
    uint32_t rc = VezParse(w.ctx, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), nullptr, nullptr, nullptr, 0);
    VezTerminate(w.ctx);
    return std::to_string(rc) + ": " + w.all;
}

}  // namespace

// A fault that the text of an entity causes where it is referenced is
// reported with the same number and location (the entity's source at its
// line, the document's at its own) whether the text was decoded before or
// not.
TEST(VezEntityText, FaultsInsideLaterReferencesKeepTheirLocation)
{
    const std::string dtd = "<!DOCTYPE r [<!ENTITY e 'x\ny\n<b/>'>]>\n";
    for (const char *enc : {"UTF-8", "UTF-16", "US7ASCII"})
        for (bool sax : {false, true}) {
            SCOPED_TRACE(std::string(enc) + (sax ? " SAX" : " DOM"));
            std::string fresh = FaultAt(enc, sax, dtd + "<r>\n<i a='&e;'/></r>");
            std::string inner = strcmp(enc, "UTF-16") == 0 ? "buffer2" : "buffer";
            EXPECT_EQ(fresh, "244: 244 buffer:5 " + inner + ":3\n");
            EXPECT_EQ(FaultAt(enc, sax, dtd + "<r><i>&e;&e;</i>\n<i a='&e;'/></r>"), fresh);
        }
}

// Texts that end where the text they are referenced from ends (the last
// thing in one is a reference to another, three levels of texts that are
// only a reference, an empty text last in another): the tree and the SAX
// events have every character in its place and the nodes the entity they
// came from, on every road.
TEST(VezEntityText, TextsEndingTogether)
{
    const std::string doc = "<!DOCTYPE r [<!ENTITY co 'C &amp; S'><!ENTITY sig '<b>s</b> by &co;'>"
                            "<!ENTITY t3 'deep'><!ENTITY t2 '&t3;'><!ENTITY t1 '&t2;'>"
                            "<!ENTITY z ''><!ENTITY w '<b>w</b>&z;'>]>"
                            "<r>&sig;.&t1;!&w;&sig;</r>";
    const char *wantSax = "<r><b>s</b> by C & S.deep!<b>w</b><b>s</b> by C & S</r>";
    // Texts of one element merged across the ends of entities, each
    // element with the entity it came from.
    const char *wantTree = "<r -><b sig>s</b> by C & S.deep!<b w>w</b><b sig>s</b> by C & S</r>";
    for (const char *enc : {"UTF-8", "UTF-16", "US7ASCII"}) {
        SCOPED_TRACE(enc);
        Parsed dom(enc, false);
        ASSERT_EQ(dom.Parse(doc), 0u) << dom.col.all;
        std::string tree;
        auto dump = [&](auto &&self, VezNode *n) -> void {
            if (n->type != VEZ_ELEMENT) {
                tree += Utf8z(dom.U16(), n->value);
                return;
            }
            const VezInputLocation *loc = n->source;
            std::string name = Utf8z(dom.U16(), n->name);
            tree += "<" + name + " " + (loc && loc->entity ? Utf8z(dom.U16(), loc->entity->name) : "-") + ">";
            for (VezNode *k : Kids(n)) self(self, k);
            tree += "</" + name + ">";
        };
        dump(dump, VezGetDocumentElement(dom.ctx));
        EXPECT_EQ(tree, wantTree);
        Parsed sax(enc, true);
        ASSERT_EQ(sax.Parse(doc), 0u) << sax.col.all;
        // Texts as one run between the tags, however the parser cut them.
        std::string merged;
        for (char ch : sax.ev.text)
            if (ch != '{' && ch != '}') merged += ch;
        EXPECT_EQ(merged, wantSax);
    }
}
