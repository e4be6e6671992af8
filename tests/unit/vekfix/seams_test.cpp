// Where the parser's parts meet: the same documents give the same numbers
// and lines on the single-byte and the multi-byte road; input served by
// access callbacks (with an HTTP head, in short reads); SAX memory and
// declaration texts; document nodes, attribute flags and context settings.
#include "../vek/vektest.h"

#include <string>
#include <vector>

namespace {

// Gathers what the parser reports during one parse. `first`, `firstLine`, `where` and `whereLine`
// describe the first message and then stay fixed, while `calls` and `all` grow with each message,
// so a failed check can print the full story.
struct Errs {
    VezCtx     *ctx = nullptr;
    uint32_t    first = 0;
    uint32_t    firstLine = 0;
    std::string where;
    uint32_t    whereLine = 0;
    int         calls = 0;
    std::string all;
    // Message callback handed to the parser. `c` is the `Errs` registered at init, so that object
    // must keep its address as long as the context lives.
    static void Handler(void *c, const char *text, uint32_t number, uint32_t)
    {
        Errs *e = static_cast<Errs *>(c);
        if (!e->first) {
            e->first = number;
            e->firstLine = e->ctx ? e->ctx->line : 0;
            // The innermost input named by the error's location.
            uint32_t line = 0;
            const char *name = nullptr;
            // Walks the levels from 0 up until `VezErrWhere` has none left. Each pass overwrites
            // the one before, so the values of the highest level remain.
            for (uint32_t level = 0; e->ctx && VezErrWhere(e->ctx, &line, &name, level); ++level) {
                e->where = name ? name : "";
                e->whereLine = line;
            }
        }
        e->calls++;
        e->all += std::to_string(number) + ": " + text + "\n";
    }
};

// The two roads: single-byte data (ISO-8859-1) and multi-byte data (UTF-8).
const char *const kRoads[] = {"ISO-8859-1", "UTF-8"};

// One parser context with its message collector. The context holds the address of `errs`, so a
// `Doc` must not be copied or moved. The destructor body ends the context while `errs` still
// exists, so messages raised during termination have somewhere to go.
struct Doc {
    Errs    errs;
    VezCtx *ctx = nullptr;
    explicit Doc(const char *dataEnc, const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr)
    {
        UseShippedMessages();
        // Starts at a value that is not success, so the check for 0 below proves that init really
        // wrote its result.
        uint32_t err = 99;
        ctx = VezInitEncodedNew(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Errs::Handler, &errs, sax, saxCtx,
                                nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
        errs.ctx = ctx;
    }
    ~Doc() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    void Reset()
    {
        // The fresh `Errs` has a null `ctx`, which must be put back or later messages would lose
        // their line and input name. Assigning in place keeps the address that the parser was
        // given.
        errs = Errs();
        errs.ctx = ctx;
    }
    // Parses a document from memory and returns the parser's result. The collector is emptied
    // first, so `errs` describes this parse alone even when the context is reused.
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        Reset();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    uint32_t ParseUri(const char *uri, uint32_t flags = 0)
    {
        Reset();
        return VezURIParse(ctx, uri, nullptr, nullptr, nullptr, flags);
    }
    // True when the context hands out its strings as 16-bit units. `Text` relies on it to choose
    // how a returned pointer is read.
    bool U16() const { return ctx->xctx->unicode != 0; }
};

// ---- Both roads agree -----------------------------------------------------------------------

struct Row {
    const char *doc;
    uint32_t    flags;
    uint32_t    rc;      // result of the parse
    uint32_t    first;   // first message reported (0: none)
    uint32_t    line;    // line the first message was reported at (0: not checked)
};

// With `V` a validity error is reported but the parse can still return 0; with `VS` the first such
// error becomes the result. Text in an element declared EMPTY shows it: the `V` row expects result
// 0 and message 105, the `VS` row 105 for both.
const uint32_t V = VEZ_VALIDATE;
const uint32_t VS = VEZ_VALIDATE | VEZ_STOP_ON_WARNING;

const Row kRows[] = {
    // "]]>" in character data has a number and a text of its own.
    {"<a>]]></a>", 0, 257, 257, 1},
    {"<a>x\n]]]></a>", 0, 257, 257, 2},
    {"<a>]]&gt;</a>", 0, 0, 0, 0},
    // A second declaration of an element type is a validity error only.
    {"<!DOCTYPE a [<!ELEMENT a ANY>\n<!ELEMENT a EMPTY>]><a>t</a>", 0, 0, 107, 2},
    {"<!DOCTYPE a [<!ELEMENT a ANY>\n<!ELEMENT a EMPTY>]><a>t</a>", V, 0, 107, 2},
    {"<!DOCTYPE a [<!ELEMENT a ANY>\n<!ELEMENT a EMPTY>]><a>t</a>", VS, 107, 107, 2},
    // An undeclared entity after a parameter-entity reference, without
    // standalone="yes": a validity error; without such a reference, or
    // standalone, the document is malformed.
    {"<!DOCTYPE a [<!ENTITY % p ''>%p;]><a>&u;</a>", 0, 0, 0, 0},
    {"<!DOCTYPE a [<!ENTITY % p ''>%p;<!ELEMENT a ANY>]><a>&u;</a>", V, 0, 118, 1},
    {"<!DOCTYPE a [<!ENTITY % p ''>%p;<!ELEMENT a ANY>]><a>&u;</a>", VS, 118, 118, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a>&u;</a>", 0, 226, 226, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a>&u;</a>", V, 118, 118, 1},
    {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ENTITY % p ''>%p;]><a>&u;</a>", 0, 226, 226, 1},
    // External entities cannot stand in attribute values.
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a b='&e;'/>", 0, 287, 287, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>x</a>", 0, 0, 0, 0},
    // Content of an element declared EMPTY: 105 on both roads.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a>t</a>", VS, 105, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><a><b/></a>", VS, 105, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><![CDATA[x]]></a>", VS, 105, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a>t</a>", V, 0, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a/>", VS, 0, 0, 0},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a></a>", VS, 0, 0, 0},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a> </a>", VS, 105, 105, 1},
    // EMPTY means no content: comments and processing instructions too.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><!--c--><?p?></a>", VS, 105, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ENTITY e 'x'>]><a>&e;</a>", VS, 105, 105, 1},
    {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a><b>t</b></a>", VS, 105, 105, 1},
    // The DOCTYPE productions of the two roads.
    {"<!DOC\nTYPE a><a/>", 0, 247, 247, 1},
    {"<!DOCTYPE a", 0, 7, 7, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM'x'>]><a/>", 0, 210, 210, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY>", 0, 247, 247, 1},
    {"<!DOCTYPE a SYSTEM 'a.dtd'", 0, 7, 7, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]", 0, 7, 7, 1},
    {"<!DOCTYPE a [<!ENTITY e PUBLIC 'p''x'>]><a/>", 0, 210, 210, 1},
};

// Runs each row on both roads with a new context each time, so no DTD or message of one row can
// affect the next.
TEST(VekFixRoads, SameNumbersAndLines)
{
    for (const char *road : kRoads) {
        for (const Row &r : kRows) {
            SCOPED_TRACE(std::string(road) + ": " + r.doc);
            Doc d(road);
            // Compares pointers, not text. This holds because `road` is copied out of `kRoads`
            // itself; a separate string with the same letters need not compare equal.
            EXPECT_EQ(d.ctx->xctx->singleByte != 0, road == kRoads[0]);
            EXPECT_EQ(d.Parse(r.doc, r.flags), r.rc) << d.errs.all;
            EXPECT_EQ(d.errs.first, r.first) << d.errs.all;
            if (r.line) {
                EXPECT_EQ(d.errs.firstLine, r.line);
            }
        }
    }
}

// SAX mode keeps no tree: the same numbers.
TEST(VekFixRoads, SameNumbersInSaxMode)
{
    // No callback is set, so each event of the rows must pass without a function to call. Handing
    // over the table is what selects SAX mode.
    VezSaxCallbacks sax = {};
    for (const char *road : kRoads) {
        for (const Row &r : kRows) {
            SCOPED_TRACE(std::string(road) + ": " + r.doc);
            Doc d(road, &sax, nullptr);
            EXPECT_EQ(d.Parse(r.doc, r.flags), r.rc) << d.errs.all;
            EXPECT_EQ(d.errs.first, r.first) << d.errs.all;
        }
    }
}

// Names start as XML 1.0 has it: no compatibility characters.
TEST(VekFixRoads, CompatibilityCharactersStartNoName)
{
    // `doc` holds raw UTF-8 bytes. The pair C4 B2, for example, decodes as 4 * 64 + 0x32 = 0x132,
    // the value given to the name-start function further down.
    struct Name { const char *doc; bool ok; };
    const Name names[] = {
        {"<\xC3\x80/>", true},                 // U+00C0
        {"<\xC4\xB2/>", false},                // U+0132, a compatibility ligature
        {"<\xC2\xAA/>", false},                // U+00AA, a compatibility form of "a"
        {"<a>&\xC4\xB2;</a>", false},
        {"<!DOCTYPE a [<!ENTITY \xC3\x80 'x'>]><a>&\xC3\x80;</a>", true},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.doc);
        Doc d("UTF-8");
        uint32_t rc = d.Parse(n.doc);
        if (n.ok) {
            EXPECT_EQ(rc, 0u) << d.errs.all;
        } else {
            EXPECT_NE(rc, 0u);
        }
        int bad = 0;
        // Asks the classifying function directly, so a wrong answer there can be told apart from a
        // fault elsewhere in the name parsing. The context must be a multi-byte one, as it is
        // here.
        EXPECT_FALSE(VezParseU16NameStart(d.ctx, 0x132, &bad));
        EXPECT_TRUE(VezParseU16NameStart(d.ctx, 0xC0, &bad));
    }
}

// ---- Document node, attribute flag, context settings ------------------------------------------

std::string Text(const Doc &d, const void *s)
{
    // Turns a string returned by the parser into bytes that can be compared. A null pointer gets a
    // text of its own, so a missing value does not pass for an empty one.
    if (!s) return "(null)";
    if (!d.U16()) return static_cast<const char *>(s);
    std::string out;
    // Units from 0x80 up become `?`, so two different accented letters look alike on the
    // multi-byte road. Checks that depend on the exact letter compare on the single-byte road,
    // where the bytes are copied unchanged.
    for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) out += static_cast<char>(*p < 0x80 ? *p : '?');
    return out;
}

// The document node must carry its name however it came about: straight after init, after a first
// parse, after a second parse without cleaning, and after `VezClean`.
TEST(VekFixCtx, DocumentsAreNamedAndSpecifiedIsOne)
{
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        Doc d(road);
        ASSERT_NE(VezGetDocument(d.ctx), nullptr);
        EXPECT_EQ(Text(d, VezGetNodeName(VezGetDocument(d.ctx))), "#document");
        ASSERT_EQ(d.Parse("<a b='1'/>"), 0u) << d.errs.all;
        VezNode *doc = VezGetDocument(d.ctx);
        EXPECT_EQ(Text(d, VezGetNodeName(doc)), "#document");
        EXPECT_EQ(VezGetNodeType(doc), static_cast<uint32_t>(VEZ_DOCUMENT));
        VezNode *a = VezGetDocumentElement(d.ctx);
        ASSERT_NE(a, nullptr);
        VezNode *b = VezGetChildNode(VezGetAttributes(a), 0);
        ASSERT_NE(b, nullptr);
        // The attribute is written in the start tag, so the flag must be exactly 1 and not just
        // some nonzero value.
        EXPECT_EQ(VezGetAttrSpecified(b), 1u);
        // A second parse into the used context names its document too.
        ASSERT_EQ(d.Parse("<c/>"), 0u);
        EXPECT_EQ(Text(d, VezGetNodeName(VezGetDocument(d.ctx))), "#document");
        VezClean(d.ctx);
        ASSERT_EQ(d.Parse("<c/>"), 0u);
        EXPECT_EQ(Text(d, VezGetNodeName(VezGetDocument(d.ctx))), "#document");
    }
    // `Doc` does this in its constructor. The context below is made without a `Doc`, so the
    // messages must be set up by hand.
    UseShippedMessages();
    uint32_t err = 99;
    VezCtx *c = VezInitEncoded(&err, nullptr, nullptr, "UTF-8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0u);
    // The name is read as a plain char string although the encoding is UTF-8: a context from
    // `VezInitEncoded` is expected to return bytes, not 16-bit units.
    EXPECT_STREQ(static_cast<const char *>(VezGetNodeName(VezGetDocument(c))), "#document");
    EXPECT_EQ(VezTerminate(c), 0u);
}

TEST(VekFixCtx, BufferSizeIsSixtyFourBitAndCleanForgetsABorrowedDtd)
{
    Doc d("UTF-8");
    struct Case { uint64_t given; uint32_t stored; };
    // Sizes under 64 are raised to 64 and sizes beyond 32 bits stop at 0xFFFFFFFF. The last case
    // tells this limit from plain truncation: the low 32 bits of 1 << 40 are 0, whereas those of
    // 0x1FFFFFFFF are already 0xFFFFFFFF.
    const Case cases[] = {{10, 64}, {64, 64}, {100000, 100000}, {0x1FFFFFFFFull, 0xFFFFFFFFu}, {1ull << 40, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        EXPECT_EQ(VezSetBufferSize(d.ctx, c.given), 0u);
        EXPECT_EQ(d.ctx->inputBufferSize, c.stored);
    }
    EXPECT_EQ(VezSetBufferSize(nullptr, 100), 1u);
    // Puts back a moderate size, since the last case left the largest possible one and this
    // context goes on to parse.
    EXPECT_EQ(VezSetBufferSize(d.ctx, 4096), 0u);

    // A document type made in another context lends its DTD model.
    Doc owner("UTF-8");
    // `owner` supplies the DTD that `d` will borrow. Being declared after `d`, it is destroyed
    // first, so `d` must have let go of the DTD before the end of the test.
    ASSERT_EQ(owner.Parse("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a/>"), 0u) << owner.errs.all;
    VezNode *dt = VezGetDocType(owner.ctx);
    ASSERT_NE(dt, nullptr);
    VezClean(d.ctx);
    // The document type node belongs to `owner`, so `d` ends up pointing at the same DTD object
    // and marks it as borrowed.
    ASSERT_NE(VezCreateDocumentNS(d.ctx, nullptr, nullptr, dt), nullptr);
    EXPECT_EQ(d.ctx->borrowedDtd, 1);
    EXPECT_EQ(d.ctx->dtd, owner.ctx->dtd);
    // Cleaning must drop the borrowed pointer without freeing the DTD, because `owner` still uses
    // it; the lookup of `a` at the end of the test depends on that.
    VezClean(d.ctx);
    EXPECT_EQ(d.ctx->borrowedDtd, 0);
    EXPECT_EQ(d.ctx->dtd, nullptr);
    // The next document has a DTD of its own, freed with it.
    ASSERT_EQ(d.Parse("<!DOCTYPE b [<!ELEMENT b ANY>]><b/>"), 0u) << d.errs.all;
    EXPECT_NE(d.ctx->dtd, owner.ctx->dtd);
    EXPECT_NE(VxpmFindElement(owner.ctx, "a"), nullptr);
}

// ---- SAX: PI data, element offsets, attribute memory, declaration texts ------------------------

struct SaxLog {
    // Needed to read strings in the right width. The log and the `Doc` each need the other's
    // address: the log is created first and passed as SAX context, and this pointer is filled in
    // before the parse starts.
    Doc *doc = nullptr;
    std::vector<std::string> events;
    std::vector<uint64_t> offsets;
    std::vector<size_t> nodeCounts;
    static SaxLog *L(void *c) { return static_cast<SaxLog *>(c); }
    static std::string T(void *c, const void *s) { return Text(*L(c)->doc, s); }
    static int Start(void *c, const void *q, VezList *attrs)
    {
        SaxLog *l = L(c);
        std::string e = "<" + T(c, q);
        // `k` is a link of the list, not the attribute: `next` is read through the link and
        // `VxpmListObject` gives the attribute node it stands for. A null list means a tag without
        // attributes.
        for (void *k = attrs ? attrs->first : nullptr; k; k = static_cast<VezNode *>(k)->next) {
            VezNode *a = static_cast<VezNode *>(VxpmListObject(k));
            e += " " + T(c, a->name) + "=" + T(c, a->value);
        }
        l->events.push_back(e);
        l->offsets.push_back(VezGetElementOffset(l->doc->ctx));
        // Counted while the callback runs, when this tag's attribute nodes still exist. End tags
        // add no entry here, so the index counts start tags, whereas `offsets` has entries for
        // both.
        l->nodeCounts.push_back(VxpmListCount(l->doc->ctx->nodes));
        return 0;
    }
    static int End(void *c, const void *q)
    {
        L(c)->events.push_back("/" + T(c, q));
        L(c)->offsets.push_back(VezGetElementOffset(L(c)->doc->ctx));
        return 0;
    }
    static int Pi(void *c, const void *target, const void *data)
    {
        // Data is put in brackets and a null pointer is written as a bare word, so empty data and
        // no data give different events.
        L(c)->events.push_back("?" + T(c, target) + " " + (data ? "[" + T(c, data) + "]" : std::string("NULL")));
        return 0;
    }
    static int ElemDecl(void *c, const void *name, const void *model)
    {
        L(c)->events.push_back("E " + T(c, name) + " " + T(c, model));
        return 0;
    }
    static int AttDecl(void *c, const void *el, const void *at, const void *body)
    {
        L(c)->events.push_back("A " + T(c, el) + " " + T(c, at) + " " + T(c, body));
        return 0;
    }
};

// Starts from an all-null table, so events without a handler in `SaxLog` are not recorded.
VezSaxCallbacks SaxTable()
{
    VezSaxCallbacks s = {};
    s.startElement = &SaxLog::Start;
    s.endElement = &SaxLog::End;
    s.processingInstruction = &SaxLog::Pi;
    s.elementDecl = &SaxLog::ElemDecl;
    s.attlistDecl = &SaxLog::AttDecl;
    return s;
}

std::string Join(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v) s += e + "|";
    return s;
}

// The expected events show the parser's own wording of declarations: `(b|c)*` comes back as `(b |
// c)*`, and one ATTLIST with two attributes gives two events. The start tag of `a` reports `y=p`
// although only `x` was written, because the default is filled in before the callback.
TEST(VekFixSax, PiDataDeclarationTextsAndOffsets)
{
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        VezSaxCallbacks sax = SaxTable();
        SaxLog log;
        Doc d(road, &sax, &log);
        log.doc = &d;
        const std::string text = "<!DOCTYPE a [<!ELEMENT a (b|c)*><!ELEMENT b EMPTY>"
                                 "<!ATTLIST a x CDATA #IMPLIED y (p|q) 'p'>]>"
                                 "<a x='1'><?p?><?q ?><?r d?><b/></a>";
        ASSERT_EQ(d.Parse(text), 0u) << d.errs.all;
        EXPECT_EQ(Join(log.events), "E a (b | c)*|E b EMPTY|A a x CDATA #IMPLIED|A a y (p | q) 'p'|"
                                    "<a x=1 y=p|?p NULL|?q NULL|?r [d]|<b|/b|/a|");
        // The '<' of each start tag, the '>' after each tag (bytes of the
        // decoded UTF-16 text on the multi-byte road).
        const uint64_t unit = d.ctx->xctx->singleByte ? 1 : 2;
        // Worked out, `<a x` lies at 93, `<b/>` at 120 and `</a>` at 124. The offsets are
        // therefore 93, 120, 123 and 127 on the single-byte road, and twice that on the other. The
        // 3 added for end events leads from `<` to the `>` of a four-character tag.
        const uint64_t lt = text.find("<a x"), b = text.find("<b/>"), end = text.find("</a>");
        ASSERT_EQ(log.offsets.size(), 4u);
        EXPECT_EQ(log.offsets[0], lt * unit);
        EXPECT_EQ(log.offsets[1], b * unit);
        EXPECT_EQ(log.offsets[2], (b + 3) * unit);
        EXPECT_EQ(log.offsets[3], (end + 3) * unit);
    }
}

// Blanks between target and data are a separator, so `<?q   ?>` has no data at all, while the
// blank after `d` belongs to the data and is kept.
TEST(VekFixSax, DomPiWithoutDataHasNone)
{
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        Doc d(road);
        ASSERT_EQ(d.Parse("<a><?p?><?q   ?><?r d ?></a>"), 0u) << d.errs.all;
        VezNode *a = VezGetDocumentElement(d.ctx);
        VezList *kids = VezGetChildNodes(a);
        ASSERT_EQ(VezNumChildNodes(kids), 3u);
        EXPECT_EQ(VezGetPIData(VezGetChildNode(kids, 0)), nullptr);
        EXPECT_EQ(VezGetPIData(VezGetChildNode(kids, 1)), nullptr);
        EXPECT_EQ(Text(d, VezGetPIData(VezGetChildNode(kids, 2))), "d ");
    }
}

// Attribute nodes made for each start tag are given back after its
// callback: the node registry does not grow with the document.
TEST(VekFixSax, AttributeNodesDoNotAccumulate)
{
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        VezSaxCallbacks sax = SaxTable();
        SaxLog log;
        Doc d(road, &sax, &log);
        log.doc = &d;
        std::string text = "<r>";
        for (int i = 0; i < 300; ++i) text += "<e a='1' b='2' c='3'/>";
        text += "</r>";
        ASSERT_EQ(d.Parse(text), 0u) << d.errs.all;
        ASSERT_EQ(log.nodeCounts.size(), 301u);
        // Entry 0 is the start of `r`, entry 1 the first `e` and entry 300 the last. Both compared
        // counts include one tag's three attributes; if nodes were kept, the 299 tags between
        // would add at least 897.
        EXPECT_EQ(log.nodeCounts[300], log.nodeCounts[1]);
        EXPECT_LE(VxpmListCount(d.ctx->nodes), 2u);
        EXPECT_EQ(log.events[1], "<e a=1 b=2 c=3");
    }
}

// ---- Input served by access callbacks ---------------------------------------------------------

struct Served {
    const char *url;
    std::string body;
};

// Stands in for a server: the documents to hand out, the read size to imitate, and counts that
// show whether each opened input was closed again.
struct Server {
    std::vector<Served> docs;
    size_t chunk = 0;   // bytes per read (0: all that fits)
    int opens = 0, closes = 0;
};
// The callbacks ignore their context argument and find the documents here, so it must point to a
// live `Server` before any input is opened.
Server *g_server = nullptr;

// A read position in a served document. `text` points into `Server::docs` without owning it, so
// that vector must not change while an input is open.
struct Handle { const std::string *text; size_t pos; };

int SOpen(void *, const char *url, XmlUrlParts *, uint64_t *length, void **handle)
{
    for (const Served &s : g_server->docs) {
        // The address must match letter for letter in the form the parser passes on, which may
        // differ from the one the test asked for. The message below shows which form arrived.
        if (strcmp(s.url, url) == 0) {
            Handle *h = new Handle{&s.body, 0};
            *handle = h;
            if (length) *length = s.body.size();
            g_server->opens++;
            return 0;
        }
    }
    fprintf(stderr, "not served: %s\n", url);
    return 202;
}

// Delivers the smallest of what is left, what fits and what `chunk` allows. The end is signalled
// together with the last bytes, not by a further empty read: 10 bytes with a chunk of 4 come as 4,
// 4 and 2, the third with `eoi` set.
int SRead(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Handle *h = static_cast<Handle *>(*handle);
    size_t left = h->text->size() - h->pos;
    size_t n = left < size ? left : size;
    if (g_server->chunk && n > g_server->chunk) n = g_server->chunk;
    memcpy(buf, h->text->data() + h->pos, n);
    h->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = h->pos == h->text->size();
    return 0;
}

int SClose(void *, void **handle)
{
    // Frees just the position record; the served text stays for the next open.
    delete static_cast<Handle *>(*handle);
    *handle = nullptr;
    g_server->closes++;
    return 0;
}

// The empty line at its end separates head from body. The charset named here is what makes the
// single byte 0xE9 in the bodies readable, as they carry no encoding declaration.
const char kHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=ISO-8859-1\r\n\r\n";

// Dumps a DOM tree as text (names, attribute values and texts).
void Dump(const Doc &d, const VezNode *n, std::string &out)
{
    // Visits a node and the siblings after it, going down into children by recursion. The brackets
    // around each node keep nesting visible, so two trees of different shape cannot give the same
    // text by mere order.
    for (; n; n = n->next) {
        out += "(" + std::to_string(n->type) + " " + Text(d, n->name);
        if (n->type == VEZ_TEXT) out += "=" + Text(d, n->value);
        if (n->type == VEZ_ELEMENT) {
            VezList *attrs = VezGetAttributes(n);
            for (uint32_t i = 0; i < VezNumChildNodes(attrs); ++i) {
                VezNode *r = VezGetChildNode(attrs, i);
                out += " @" + Text(d, r->name) + "=" + Text(d, r->value);
            }
        }
        // `value` means different things by node type: a child list for elements and documents, a
        // string for text. Following it for other types would treat characters as a list.
        const VezList *kids = (n->type == VEZ_ELEMENT || n->type == VEZ_DOCUMENT)
                                  ? static_cast<const VezList *>(n->value)
                                  : nullptr;
        if (kids) Dump(d, static_cast<const VezNode *>(kids->first), out);
        out += ")";
    }
}

// `tree` holds the dump after a successful parse and the collected messages after a failed one, so
// `rc` must be looked at first.
struct Outcome {
    uint32_t rc;
    uint32_t first;
    std::string tree;
};

// Loads a document through the callbacks and returns plain copies, since the context ends with
// this function.
Outcome Fetch(const char *road, const char *uri, uint32_t flags)
{
    Doc d(road);
    // The callbacks must be in place before the parse opens its first input. The same three
    // functions serve each access kind, so http and file addresses both reach `g_server`.
    for (int k : {1, 2, 3})
        EXPECT_EQ(VezAccess(d.ctx, k, &SOpen, &SClose, &SRead), 0u);
    Outcome o;
    o.rc = d.ParseUri(uri, flags);
    o.first = d.errs.first;
    if (!o.rc) Dump(d, VezGetDocument(d.ctx), o.tree);
    if (o.rc) o.tree = d.errs.all;
    return o;
}

TEST(VekFixInput, HttpCallbacksServeTheBodyInItsCharset)
{
    Server srv;
    g_server = &srv;
    // The DTD's default value and the document's text are Latin-1 bytes
    // (0xE9, e acute) as the head's charset says.
    srv.docs.push_back({"http://host/mqstats.dtd",
                        std::string(kHead) + "<!ELEMENT a (#PCDATA)>\n<!ATTLIST a v CDATA 'd\xE9'>\n"});
    srv.docs.push_back({"http://host/doc.xml",
                        std::string(kHead) + "<?xml version='1.0'?>\n"
                                             "<!DOCTYPE a SYSTEM 'http://host/mqstats.dtd'>\n<a>caf\xE9</a>\n"});
    srv.docs.push_back({"http://host/missing.xml", "HTTP/1.0 404 Not Found\r\n\r\n<a/>"});
    srv.docs.push_back({"http://host/nospace.xml", "HTTP/1.0\r\n\r\n<a/>"});
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        // Read with `chunk` 0, in pieces as large as fit, this is the reference for the short
        // reads below.
        Outcome whole = Fetch(road, "http://host/doc.xml", VEZ_VALIDATE | VEZ_STOP_ON_WARNING);
        ASSERT_EQ(whole.rc, 0u) << whole.tree;
        const std::string e = road == kRoads[0] ? "\xE9" : "\xC3\xA9";
        if (road == kRoads[0]) {
            // The node types are visible as numbers: 9 document, 10 document type, 1 element, 3
            // text. The attribute `v` is not in the document, so its value proves that the DTD was
            // fetched and decoded by its head's charset.
            EXPECT_EQ(whole.tree, "(9 #document(10 a)(1 a @v=d" + e + "(3 #text=caf" + e + ")))");
        }
        // Any read size gives the same document.
        for (size_t chunk : {1u, 2u, 3u, 7u, 13u, 64u, 255u, 256u, 257u}) {
            // The head is 63 bytes long: the small sizes split it over several reads, and 64
            // brings exactly one byte of the body along with it.
            SCOPED_TRACE(chunk);
            srv.chunk = chunk;
            Outcome o = Fetch(road, "http://host/doc.xml", VEZ_VALIDATE | VEZ_STOP_ON_WARNING);
            EXPECT_EQ(o.rc, whole.rc) << o.tree;
            EXPECT_EQ(o.tree, whole.tree);
        }
        srv.chunk = 0;
        Outcome bad = Fetch(road, "http://host/missing.xml", 0);
        // A status other than success must stop the parse although a well-formed `<a/>` follows
        // the head. `nospace.xml` covers a status line with no code at all.
        EXPECT_EQ(bad.rc, 280u);
        EXPECT_NE(bad.tree.find("404 Not Found"), std::string::npos) << bad.tree;
        EXPECT_EQ(Fetch(road, "http://host/nospace.xml", 0).rc, 280u);
    }
    // Holds after the refused documents too: an input that was opened must be closed even when its
    // head is rejected.
    EXPECT_EQ(srv.opens, srv.closes);
    g_server = nullptr;
}

// Short reads of a source without a head: the XML declaration and its
// encoding are still seen whole.
TEST(VekFixInput, ShortReadsNeverChangeTheParse)
{
    Server srv;
    g_server = &srv;
    // Full of sequences that need the next bytes to be understood: the declaration, CR LF pairs,
    // an entity reference and `]]]]>`, where the first two brackets are data and the rest ends the
    // section.
    std::string body = "<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?>\r\n"
                       "<!DOCTYPE r [<!ENTITY e 'x\xE9y'>]>\r\n<r a='1'>&e;<![CDATA[ ]]]]><s/>\xE9\r\n</r>";
    srv.docs.push_back({"file:/served/doc.xml", body});
    for (const char *road : kRoads) {
        SCOPED_TRACE(road);
        // The three slashes are deliberate: the open callback is expected to receive
        // `file:/served/doc.xml`, the form under which the document is stored.
        Outcome whole = Fetch(road, "file:///served/doc.xml", 0);
        ASSERT_EQ(whole.rc, 0u) << whole.tree;
        // Each size from 1 to 20 is tried, then steps of 17 keep the run short while still moving
        // the place of the splits.
        for (size_t chunk = 1; chunk <= body.size() + 1; chunk += (chunk < 20 ? 1 : 17)) {
            SCOPED_TRACE(chunk);
            srv.chunk = chunk;
            Outcome o = Fetch(road, "file:///served/doc.xml", 0);
            EXPECT_EQ(o.rc, 0u) << o.tree;
            EXPECT_EQ(o.tree, whole.tree);
        }
        srv.chunk = 0;
    }
    g_server = nullptr;
}

}  // namespace

namespace {

// An error met where the external subset ends names the subset and its
// own line, not the document's.
TEST(VekFixDtd, ErrorsAtTheEndOfTheExternalSubsetKeepItsLine)
{
    const char *const dtds[] = {
        "<!ELEMENT a ANY>\n\n<!ELEMENT b",
        "<!ELEMENT a ANY>\n\n<![INCLUDE[",
        "<!ELEMENT a ANY>\n\n<!ATTLIST a x CDATA",
        "<!ELEMENT a ANY>\n\n<!ENTITY e 'x",
    };
    Server srv;
    g_server = &srv;
    for (const char *road : kRoads) {
        for (const char *dtd : dtds) {
            SCOPED_TRACE(std::string(road) + ": " + dtd);
            // Safe to replace here because the `Doc` of the previous round has ended and no handle
            // points into the list any more.
            srv.docs.clear();
            srv.docs.push_back({"http://host/sub.dtd", std::string(kHead) + dtd});
            Doc d(road);
            for (int k : {1, 2, 3})
                EXPECT_EQ(VezAccess(d.ctx, k, &SOpen, &SClose, &SRead), 0u);
            uint32_t rc = d.Parse("<!DOCTYPE a SYSTEM 'http://host/sub.dtd'>\n<a/>\n", VEZ_VALIDATE);
            EXPECT_NE(rc, 0u);
            EXPECT_EQ(d.errs.firstLine, 3u) << d.errs.all;
            EXPECT_EQ(d.errs.where, "http://host/sub.dtd") << d.errs.all;
            EXPECT_EQ(d.errs.whereLine, 3u);
        }
    }
    g_server = nullptr;
}

}  // namespace

namespace {

// Validating a built element on request agrees with the parse: content of
// an element declared EMPTY is 105, a wrong child in element content 103.
TEST(VekFixValid, NodeValidAgreesWithTheParse)
{
    struct Case { const char *doc; uint32_t rc; };
    const Case cases[] = {
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a>t</a>", 105},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><a><b/></a>", 105},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><!--c--></a>", 105},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><c/></a>", 103},
    };
    for (const char *road : kRoads) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(road) + ": " + c.doc);
            Doc d(road);
            // The result is ignored on purpose. Without the stop flag these validity errors do not
            // end the parse, so the tree is complete enough to be validated again.
            d.Parse(c.doc, VEZ_VALIDATE);
            EXPECT_EQ(d.errs.first, c.rc) << d.errs.all;
            // Empties the collector so that text printed on failure comes from the validation
            // alone.
            d.Reset();
            EXPECT_EQ(VezNodeValid(d.ctx, VezGetDocumentElement(d.ctx)), c.rc) << d.errs.all;
        }
    }
}

}  // namespace

namespace {

// The pull parser refuses an external entity in an attribute value too.
TEST(VekFixPull, ExternalEntityInAttributeValueIsRefused)
{
    UseShippedMessages();
    for (const char *enc : kRoads) {
        SCOPED_TRACE(enc);
        XmlCtx *x = MakeCtx(enc);
        ASSERT_NE(x, nullptr);
        uint32_t err = 9;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        ASSERT_NE(ev, nullptr);
        // The event context wraps an ordinary parser context, and that is where the error number
        // is kept.
        VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
        const std::string doc = "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a b='&e;'/>";
        ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
        int32_t e = 0;
        // Asks for one event after another until -1 reports the error. The value 27 also ends the
        // loop but then fails the check below, and the bound of 50 keeps a parser that makes no
        // progress from hanging the test.
        for (int i = 0; i < 50 && e != -1 && e != 27; ++i) e = XmlEvDispatch2(ev, XMLEV_SLOT_Next + 1);
        EXPECT_EQ(e, -1);
        // The same number that `kRows` expects for this document from the ordinary parse.
        EXPECT_EQ(d->evErr, 287u);
        // The event context was created from `x`, so it is destroyed first.
        XmlEvDestroyPPCtx(x, ev);
        XmlDestroyCtx(x);
    }
}

}  // namespace
