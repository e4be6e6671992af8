// Whole documents on the single-byte road (a single-byte data encoding):
// the nesting limit on a small thread stack, SAX refusal, character
// references the data encoding cannot hold, the white-space policy,
// block boundaries of small input buffers, EBCDIC data and truncations.
#include "vektest.h"

#include <pthread.h>

#include <string>
#include <vector>
#include "test_tmp.h"

namespace {

// Holds one parser context together with the messages it reports. The context keeps the address of
// col for its handler, so an SbParser must stay where it was built; a copy would also end the same
// context twice in the destructor. With a SAX table given, the same Parse calls deliver events
// instead, and saxCtx has to outlive the object.
struct SbParser {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit SbParser(const char *dataEnc = "US7ASCII", const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr)
    {
        UseShippedMessages();
        // Starts at a value that differs from success, so a call that leaves err unwritten fails
        // the check below.
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, sax,
                             saxCtx, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~SbParser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        // Assigned in place, because the handler still points at this object. After it, col.last,
        // col.calls and col.all describe this parse alone, although the context is used again and
        // again.
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    // Runs the same bytes through file input, with the block size chosen by the caller. The buffer
    // size is set ahead of VezParse, and the file is removed after it returns, since the parser
    // opens the file by its path.
    uint32_t ParseFile(const std::string &bytes, uint32_t bufferSize, uint32_t flags = 0)
    {
        TEST_TMP_TEMPLATE(path, "sbdocXXXXXX");
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        VezSetBufferSize(ctx, bufferSize);
        col = Collected();
        uint32_t rc = VezParse(ctx, VEZ_SRC_KIND_FILE, path, 0, nullptr, nullptr, nullptr, flags);
        unlink(path);
        return rc;
    }
};

// Reads value as a list, which holds for element and document nodes; in text, comments and
// processing instructions the same field is a string, so those must not be passed. A null node or
// a missing list gives an empty vector. The pointers belong to the context's tree, so callers
// fetch them again after a new Parse.
std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n ? static_cast<VezList *>(n->value) : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

// An absent string prints as "(null)", which keeps it apart from an empty one in the logs and tree
// dumps.
std::string S(const void *p) { return p ? static_cast<const char *>(p) : "(null)"; }

// The tree as one line (names and values as the data encoding holds them).
void Dump(VezNode *n, std::string &out)
{
    out += "(" + std::to_string(n->type) + " " + S(n->name);
    // In these four node types value is a character string. In elements and documents it is the
    // child list, which the recursion below prints.
    if ((n->type == VEZ_TEXT || n->type == VEZ_CDATA || n->type == VEZ_PI || n->type == VEZ_COMMENT) && n->value)
        out += "=" + S(n->value);
    // Two flags are kept, so others cannot disturb a comparison. In the expected strings of this
    // file f1 marks a white-space-only text and f4 an element under xml:space='preserve'; l is the
    // node's line.
    out += " f" + std::to_string(n->flags & (VEZ_NF_WSONLY | VEZ_NF_PRESERVE)) + " l" + std::to_string(n->line);
    if (n->type == VEZ_ELEMENT) {
        VezList *attrs = static_cast<VezList *>(n->attrs);
        for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            // The walk moves along the list entries, while name and value come from the object
            // that VxpmListObject returns for an entry.
            VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
            out += " @" + S(a->name) + "=" + S(a->value);
        }
    }
    if (n->type == VEZ_ELEMENT || n->type == VEZ_DOCUMENT)
        for (VezNode *k : Kids(n)) Dump(k, out);
    out += ")";
}

// Gives an empty string when the context has no document, so the trees of refused documents can be
// compared as well.
std::string Tree(VezCtx *ctx)
{
    std::string out;
    if (VezGetDocument(ctx)) Dump(VezGetDocument(ctx), out);
    return out;
}

// Nested(2) is "<e><e></e></e>": n is the number of elements open at the deepest point, counting
// the root.
std::string Nested(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e>";
    for (int i = 0; i < n; ++i) s += "</e>";
    return s;
}

// Carries results from the thread to the test, which checks them after the join. The 99 matches
// none of the expected numbers (0 and 286), so a step that never ran shows up as a failure.
struct DepthRun {
    uint32_t ok = 99, deep = 99, again = 99, depthAfter = 99, deepSax = 99, depthAfterSax = 99;
};

// Returning 0 lets the parse go on. One callback is enough to run the parser in SAX mode, without
// a log that grows with the document.
int NoOpEnd(void *, const void *) { return 0; }

// Probes both sides of the limit: 1999 open elements pass and 2000 are refused. The tree-building
// context ends with the inner scope, before the SAX context is made. No tree is dumped here,
// because Dump recurses once per level and would use up the small stack itself.
void *DepthThread(void *arg)
{
    DepthRun *r = static_cast<DepthRun *>(arg);
    {
        SbParser p;
        r->ok = p.Parse(Nested(1999));
        r->deep = p.Parse(Nested(2000));
        // Read before the next parse, which sets the depth anew. The small document after it shows
        // that a refusal leaves the context usable.
        r->depthAfter = p.ctx->elemDepth;
        r->again = p.Parse("<a><b/></a>");
    }
    VezSaxCallbacks sax = {};
    sax.endElement = &NoOpEnd;
    SbParser s("US7ASCII", &sax, nullptr);
    r->deepSax = s.Parse(Nested(5000));
    r->depthAfterSax = s.ctx->elemDepth;
    return nullptr;
}

}  // namespace

TEST(VezSbDoc, NestingLimitOnASmallStack)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared by 2000 levels is about 131 bytes a level, so a parser that spent more stack
    // than that on each open element would overrun before it reached the limit.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    DepthRun r;
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, &DepthThread, &r), 0);
    // The thread writes into r on this stack, so the join must come before r is read or goes out
    // of scope.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(r.ok, 0u);
    EXPECT_EQ(r.deep, 286u);
    EXPECT_EQ(r.depthAfter, 0u);
    EXPECT_EQ(r.again, 0u);
    EXPECT_EQ(r.deepSax, 286u);
    EXPECT_EQ(r.depthAfterSax, 0u);
}

namespace {

struct SaxLog {
    std::string events;
    // Counted from 1. The default of -1 never equals count, so nothing is refused.
    int stopAt = -1;
    int count = 0;
};
// Logs the event first and then answers non-zero for the event numbered stopAt, which is how a
// callback refuses. With stopAt 3 the first two events return 0 and the third returns 1, and count
// ends at 3 because the refused event is included.
int Step(SaxLog *l, const std::string &what)
{
    l->events += what + ";";
    return ++l->count == l->stopAt;
}
SaxLog *L(void *c) { return static_cast<SaxLog *>(c); }
int SStart(void *c, const void *q, VezList *) { return Step(L(c), "<" + S(q)); }
int SEnd(void *c, const void *q) { return Step(L(c), "/" + S(q)); }
// The text comes with a length, and the string is built from that length rather than from a
// terminator.
int SChars(void *c, const void *t, size_t n) { return Step(L(c), "t" + std::string(static_cast<const char *>(t), n)); }
int SWs(void *c, const void *, size_t n) { return Step(L(c), "w" + std::to_string(n)); }
int SCdata(void *c, const void *t, size_t n) { return Step(L(c), "c" + std::string(static_cast<const char *>(t), n)); }
int SPi(void *c, const void *t, const void *d) { return Step(L(c), "?" + S(t) + "=" + S(d)); }
int SComment(void *c, const void *t) { return Step(L(c), "!" + S(t)); }
// The encoding argument is printed as a number and never read as a string: the logs below expect 0
// without an encoding declaration and 1 with one. The cast to a signed type turns 0xFFFFFFFF into
// -1, the value expected when standalone is absent; standalone='no' gives 0.
int SDecl(void *c, const void *v, const void *enc, uint32_t sa)
{
    return Step(L(c), "x" + S(v) + "," + std::to_string(reinterpret_cast<uintptr_t>(enc)) + "," +
                          std::to_string(static_cast<int32_t>(sa)));
}

VezSaxCallbacks AllSax()
{
    VezSaxCallbacks sax = {};
    sax.startElement = &SStart;
    sax.endElement = &SEnd;
    sax.characters = &SChars;
    sax.whitespace = &SWs;
    sax.cdata = &SCdata;
    sax.processingInstruction = &SPi;
    sax.comment = &SComment;
    sax.xmlDecl = &SDecl;
    return sax;
}

}  // namespace

TEST(VezSbDoc, SaxEventsAndRefusal)
{
    VezSaxCallbacks sax = AllSax();
    SaxLog log;
    SbParser p("US7ASCII", &sax, &log);
    const std::string doc = "<?xml version='1.0'?><!--a--><a>x<b/> <![CDATA[a]]><?p d?>&amp;</a><?q?>";
    ASSERT_EQ(p.Parse(doc), 0u) << p.col.all;
    EXPECT_EQ(log.events, "x1.0,0,-1;!a;<a;tx;<b;/b;w1;ca;?p=d;t&;/a;?q=(null);");
    // The document yields twelve events, so each of them is refused once, from the declaration to
    // the instruction after the root.
    for (int stop = 1; stop <= 12; ++stop) {
        SCOPED_TRACE(stop);
        // The context holds the address of log, so the log is reset by assignment and stopAt is
        // set again afterwards.
        log = SaxLog();
        log.stopAt = stop;
        EXPECT_EQ(p.Parse(doc), 222u);
        EXPECT_EQ(p.col.last, 222u);
        // No callback may follow the one that refused; a further event would raise count above
        // stop.
        EXPECT_EQ(log.count, stop);
        // A refusal can come inside nested elements or outside the root. In both cases the input
        // must be released and the depth back at 0, since the next round uses the same context.
        EXPECT_EQ(p.ctx->curSource, nullptr);
        EXPECT_EQ(p.ctx->elemDepth, 0u);
    }
    log = SaxLog();
    ASSERT_EQ(p.Parse("<?xml version='1.0' encoding='US-ASCII' standalone='no'?><a/>"), 0u) << p.col.all;
    EXPECT_EQ(log.events, "x1.0,1,0;<a;/a;");
}

TEST(VezSbDoc, CharacterReferences)
{
    struct Case {
        const char *enc;
        const char *doc;
        uint32_t rc;
        const char *text;   // the element's text when rc is 0
    };
    // The same reference can pass or fail by encoding alone: &#233; is refused for US7ASCII and
    // becomes the byte E9 in ISO-8859-1, while &#x20AC; is missing from ISO-8859-1 and is the byte
    // A4 in ISO-8859-15. Surrogates, FFFE and control characters such as 8 are no XML characters.
    // The capital X is a syntax error with a number of its own, because XML allows a small x
    // there.
    const Case cases[] = {
        {"US7ASCII", "<a>&#65;&#x42;&#x63;&#9;</a>", 0, "ABc\t"},
        {"US7ASCII", "<a>&#0;</a>", 217, nullptr},
        {"US7ASCII", "<a>&#xD800;</a>", 217, nullptr},
        {"US7ASCII", "<a>&#xDFFF;</a>", 217, nullptr},
        {"US7ASCII", "<a>&#xFFFE;</a>", 217, nullptr},
        {"US7ASCII", "<a>&#x1F600;</a>", 217, nullptr},
        {"US7ASCII", "<a>&#8;</a>", 217, nullptr},
        // A character the data encoding cannot hold.
        {"US7ASCII", "<a>&#233;</a>", 217, nullptr},
        {"ISO-8859-1", "<a>&#233;&#xE8;</a>", 0, "\xE9\xE8"},
        {"ISO-8859-1", "<a>&#x20AC;</a>", 217, nullptr},
        {"ISO-8859-15", "<a>&#x20AC;</a>", 0, "\xA4"},
        {"US7ASCII", "<a b='&#233;'/>", 217, nullptr},
        {"US7ASCII", "<a>&#X41;</a>", 219, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.enc) + " " + c.doc);
        SbParser p(c.enc);
        // Without this check a context on the multi-byte road could give the same results and the
        // test would prove nothing about this one.
        ASSERT_EQ(p.ctx->xctx->singleByte, 1u);
        EXPECT_EQ(p.Parse(c.doc), c.rc) << p.col.all;
        if (c.rc) {
            EXPECT_EQ(p.col.last, c.rc);
            continue;
        }
        if (!c.text) continue;
        std::vector<VezNode *> k = Kids(Kids(VezGetDocument(p.ctx))[0]);
        // Adjacent references and plain characters join into one text node.
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(S(k[0]->value), c.text);
    }
    // Kept as written with option 0x40, in text and in attribute values.
    SbParser p;
    // &#233; is refused above for this data encoding, but passes here: kept as written, it is six
    // ASCII characters and no character has to be converted.
    ASSERT_EQ(p.Parse("<a b='&#65;'>&#66;&#233;</a>", VEZ_NO_EXPAND_CHAR_REFERENCE), 0u) << p.col.all;
    VezNode *a = Kids(VezGetDocument(p.ctx))[0];
    EXPECT_EQ(S(static_cast<VezNode *>(static_cast<VezList *>(a->attrs)->first)->value), "&#65;");
    EXPECT_EQ(S(Kids(a)[0]->value), "&#66;&#233;");
}

TEST(VezSbDoc, WhitespacePolicy)
{
    SbParser p;
    ASSERT_EQ(p.Parse("<a> <b/> </a>"), 0u);
    std::vector<VezNode *> k = Kids(Kids(VezGetDocument(p.ctx))[0]);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_TRUE(k[0]->flags & VEZ_NF_WSONLY);
    EXPECT_FALSE(k[1]->flags & VEZ_NF_WSONLY);
    ASSERT_EQ(p.Parse("<a> <b/> </a>", VEZ_DISCARD_WHITESPACE), 0u);
    // Both blank texts go, which leaves b as the single child.
    EXPECT_EQ(Kids(Kids(VezGetDocument(p.ctx))[0]).size(), 1u);
    // Text that is not only white space stays whole, and makes the
    // content mixed: its white space is data and stays too.
    ASSERT_EQ(p.Parse("<a> x <b/>\n</a>", VEZ_DISCARD_WHITESPACE), 0u);
    k = Kids(Kids(VezGetDocument(p.ctx))[0]);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(S(k[0]->value), " x ");
    EXPECT_EQ(S(k[2]->value), "\n");
    ASSERT_EQ(p.Parse("<a xml:space='preserve'> <b> <c xml:space='default'> <d> </d></c></b></a>",
                      VEZ_DISCARD_WHITESPACE),
              0u)
        << p.col.all;
    // The blanks in a and b stay because b inherits preserve from a. Inside c, which sets default,
    // the blank before d is dropped; the lone blank in d, an element without child elements, is
    // expected to remain.
    EXPECT_EQ(Tree(p.ctx),
              "(9 #document f0 l1(1 a f4 l1 @xml:space=preserve(3 #text=  f1 l1)(1 b f4 l1(3 #text=  f1 l1)"
              "(1 c f0 l1 @xml:space=default(1 d f0 l1(3 #text=  f1 l1))))))");
    // SAX: the element's own xml:space decides its own content.
    VezSaxCallbacks sax = AllSax();
    SaxLog log;
    SbParser s("US7ASCII", &sax, &log);
    ASSERT_EQ(s.Parse("<a> <b xml:space='preserve'> <c> </c></b> </a>", VEZ_DISCARD_WHITESPACE), 0u);
    // The blanks directly inside a raise no event. Those in b and in c do: b sets preserve itself
    // and c inherits it.
    EXPECT_EQ(log.events, "<a;<b;w1;<c;w1;/c;/b;/a;");
}

TEST(VezSbDoc, SmallBlocksGiveTheSameTree)
{
    std::string doc = "<?xml version='1.0' encoding='US-ASCII'?>\n<!-- a comment that is long enough -->\n"
                      "<root xmlns:p='urn:p' attribute-with-a-long-name=\"value &amp; more &#65; text\">\n";
    // Each item packs in tokens that a block boundary can split: references, a CDATA section with
    // "]]" that does not end it, comment and instruction ends, and a CR LF pair. The items come to
    // over 4,200 bytes, so the document is longer than the largest size tried.
    for (int i = 0; i < 40; ++i) {
        doc += "  <p:item n='" + std::to_string(i) + "'>text " + std::to_string(i) +
               " &lt;&gt; <![CDATA[cdata ]] ] section]]><?pi data of the pi?><!-- c --></p:item>\r\n";
    }
    doc += "<empty/>\n</root>\n<!-- tail -->\n";
    SbParser whole;
    ASSERT_EQ(whole.Parse(doc), 0u) << whole.col.all;
    std::string want = Tree(whole.ctx);
    // The dump holds the lines of nodes. The context's line after the parse also covers the line
    // ends that follow the last node.
    uint32_t wantLine = whole.ctx->line;
    // Sizes a few bytes apart move the boundaries to different places in the repeated items, so
    // more tokens get cut.
    for (uint32_t size : {64u, 65u, 67u, 100u, 128u, 4096u}) {
        SCOPED_TRACE(size);
        SbParser p;
        ASSERT_EQ(p.ParseFile(doc, size), 0u) << p.col.all;
        EXPECT_EQ(Tree(p.ctx), want);
        EXPECT_EQ(p.ctx->line, wantLine);
    }
}

TEST(VezSbDoc, EbcdicData)
{
    // The document in ASCII input, the data encoding EBCDIC: the
    // productions compare the keyword set's EBCDIC bytes.
    SbParser p("WE8EBCDIC1047");
    ASSERT_EQ(p.ctx->xctx->singleByte, 1u);
    // The target "xml" is reserved in any mix of case, and the comparison has to work on EBCDIC
    // bytes. The next parse changes just the target and passes, so the refusal is due to the name.
    ASSERT_EQ(p.Parse("<?xml version='1.0'?><a b='1 2'>x&amp;y<!--c--><c/><?XmL?></a>"), 209u) << p.col.all;
    ASSERT_EQ(p.Parse("<?xml version='1.0'?><a b='1 2'>x&amp;y<!--c--><c/><?p q?></a>"), 0u) << p.col.all;
    VezNode *a = Kids(VezGetDocument(p.ctx))[0];
    EXPECT_EQ(S(a->name), "\x81");
    std::vector<VezNode *> k = Kids(a);
    ASSERT_EQ(k.size(), 4u);
    // The text x&y in EBCDIC. The expanded &amp; has to arrive as the byte 50, not as the ASCII
    // 26.
    EXPECT_EQ(S(k[0]->value), "\xA7\x50\xA8");
    EXPECT_EQ(k[1]->type, VEZ_COMMENT);
    EXPECT_EQ(k[3]->type, VEZ_PI);
    EXPECT_EQ(p.Parse("<a></b>"), 225u);
    EXPECT_EQ(p.Parse("<a>]]></a>"), 257u);
}

TEST(VezSbDoc, EveryTruncationFailsCleanly)
{
    const std::string doc =
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><?p d?>\n<x:r xmlns:x='urn:x' a=\"1 &amp; &#x32;\">"
        "t&lt;<![CDATA[c]]><e b='v'/><!--k--><?q?>\xC3\xA9</x:r>";
    // The document holds a two-byte UTF-8 character that US-ASCII data could not represent; in
    // ISO-8859-1 it is one byte.
    SbParser p("ISO-8859-1");
    ASSERT_EQ(p.Parse(doc), 0u) << p.col.all;
    // The document ends with the '>' of the root's end tag, so even the longest cut is incomplete.
    // One context serves all cuts, so state left behind by a failure would carry into the next
    // parse.
    for (size_t n = 1; n < doc.size(); ++n) {
        // A byte of the form 10xxxxxx continues a character. If it would be the first byte cut
        // off, the input would end in half a character, which is a different error from an
        // incomplete document.
        if (doc[n] && (static_cast<unsigned char>(doc[n]) & 0xC0) == 0x80) continue;  // inside a character
        SCOPED_TRACE(n);
        EXPECT_NE(p.Parse(doc.substr(0, n)), 0u);
        EXPECT_EQ(p.ctx->elemDepth, 0u);
        EXPECT_EQ(p.ctx->curSource, nullptr);
    }
}

TEST(VezSbDoc, DeclarationEdges)
{
    SbParser p;
    // A processing instruction whose target only begins with "xml".
    ASSERT_EQ(p.Parse("<?xml-model href='m'?><a/>"), 0u) << p.col.all;
    EXPECT_EQ(p.ctx->xmlDeclSeen, 0);
    std::vector<VezNode *> top = Kids(VezGetDocument(p.ctx));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(S(top[0]->name), "xml-model");
    // The space between the two pseudo-attributes is missing, which is an error even though both
    // are well formed by themselves.
    ASSERT_EQ(p.Parse("<?xml version='1.0' encoding='UTF-8'standalone='yes'?><a/>"), 254u);
    // A fresh context, so the flags checked below cannot come from an earlier declaration. Both
    // bits of 0x3000 are clear when the version stands alone and set when encoding and standalone
    // are given.
    SbParser v;
    ASSERT_EQ(v.Parse("<?xml version='2.0'?><a/>"), 0u);
    EXPECT_EQ(S(v.ctx->version), "2.0");
    EXPECT_EQ(v.ctx->xmlDeclFlags & 0x3000, 0u);
    SbParser w;
    ASSERT_EQ(w.Parse("<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>"), 0u);
    EXPECT_EQ(w.ctx->xmlDeclFlags & 0x3000, 0x3000u);
    EXPECT_EQ(w.ctx->standalone, 1);
}

namespace {

// Only the agreement of the two roads is checked.
constexpr uint32_t kAgree = 0xFFFFFFFFu;

// One document with its expected outcome. An rc of kAgree drops the check against a fixed number,
// and a line of 0 does the same for the line; the comparison of the two roads is made in either
// case.
struct DtdRow {
    const char *doc;
    uint32_t flags;
    uint32_t rc;
    uint32_t line;
};

}  // namespace

// Documents with a document type declaration: the single-byte road gives
// the numbers and lines of the multi-byte road, validating or not.
TEST(VezSbDoc, DocumentsWithADtdAgreeWithTheMultiByteRoad)
{
    // Character references in an entity value are expanded at its declaration: 'x&#60;y' becomes
    // x<y, whose '<' then starts markup and fails with 240, while 'x&#38;#60;y' becomes x&#60;y
    // and yields '<' as data. Markup that opens inside an entity must close inside it, or 252
    // results. Text where the content model allows only elements gives 103 under
    // VEZ_STOP_ON_WARNING and 0 without it.
    const DtdRow rows[] = {
        {"<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]>\n<a><b/><b/></a>", VEZ_VALIDATE, 0, 2},
        {"<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]>\n<a><b/>\n<c/></a>", VEZ_VALIDATE, 104, 3},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a>\n<b>x</b></a>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING,
         kAgree, 3},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a>x<b/></a>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 103,
         2},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a>x<b/></a>", VEZ_VALIDATE, 0, 2},
        {"<!DOCTYPE a [<!ELEMENT a (b,b)><!ELEMENT b EMPTY>]>\n<a><b/></a>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 103,
         2},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a> <b/> </a>",
         VEZ_VALIDATE | VEZ_STOP_ON_WARNING | VEZ_DISCARD_WHITESPACE, 0, 2},
        // White space around the children of element content is allowed
        // there, kept or not.
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a> <b/> </a>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING,
         0, 2},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]>\n<b/>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 104, 2},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*><!ELEMENT b ANY>]>\n<a>x<b><a/></b>y</a>",
         VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 0, 2},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a t NMTOKENS #IMPLIED u CDATA #IMPLIED>]>\n"
         "<a t='  x  &#32; y  ' u=' x  y '/>",
         0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e 'x&#60;y'>]>\n<a>&e;</a>", 0, 240, 2},
        {"<!DOCTYPE a [<!ENTITY e 'x&#38;#60;y'>]>\n<a>&e;</a>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e '<b>t</b>'>]>\n<a>&e;</a>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e '<!--c'>]>\n<a>&e;--></a>", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '<![CDATA[c'>]>\n<a>&e;]]></a>", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '<b>'>]>\n<a>&e;</b></a>", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '<b'>]>\n<a>&e;/></a>", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '<b x=\"1\"'>]>\n<a>&e;></b></a>", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '<b/>'>]>\n<a>&e;&e;</a>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e '</a>'>]>\n<a>&e;", 0, 252, 2},
        {"<!DOCTYPE a [<!ENTITY e '&e;'>]>\n<a>&e;</a>", 0, 228, 2},
        {"<!DOCTYPE a [<!ENTITY e 'a]]>b'>]>\n<a>&e;</a>", 0, 257, 2},
        {"<!DOCTYPE a [<!ENTITY e 'a]]'>]>\n<a>&e;></a>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e '>b'>]>\n<a>]]&e;</a>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e \"'\">]>\n<a b='&e;'/>", 0, 0, 2},
        {"<!DOCTYPE a [<!ENTITY e '&#60;'>]>\n<a b='&e;'/>", 0, 244, 2},
        {"<!DOCTYPE b [<!ELEMENT a EMPTY>]>\n<a/>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 100, 2},
    };
    for (const DtdRow &r : rows) {
        SCOPED_TRACE(r.doc);
        Collected mc;
        uint32_t err = 99;
        // The null data encoding selects the multi-byte road, which serves as the reference for
        // the row.
        VezCtx *m = VezInitEncoded(&err, nullptr, nullptr, nullptr, nullptr, nullptr, &Collected::Handler, &mc, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m, nullptr);
        uint32_t mrc = VezParse(m, VEZ_SRC_KIND_BUFFER, r.doc, strlen(r.doc), nullptr, nullptr, nullptr, r.flags);
        SbParser p;
        uint32_t src = p.Parse(r.doc, r.flags);
        if (r.rc != kAgree) {
            EXPECT_EQ(mrc, r.rc) << mc.all;
        }
        EXPECT_EQ(src, mrc) << p.col.all;
        EXPECT_EQ(p.ctx->line, m->line);
        if (r.line) {
            EXPECT_EQ(p.ctx->line, r.line);
        }
        // Warnings that do not change the return code still call the handler, so equal counts show
        // that both roads report equally often.
        EXPECT_EQ(p.col.calls, mc.calls) << p.col.all << "--\n" << mc.all;
        // The trees are compared when both parses succeed, and before m is terminated, since the
        // nodes belong to their contexts.
        if (!mrc && !src) {
            std::string mt, st;
            Dump(VezGetDocument(m), mt);
            Dump(VezGetDocument(p.ctx), st);
            EXPECT_EQ(st, mt);
        }
        EXPECT_EQ(VezTerminate(m), 0u);
    }
}

TEST(VezSbDoc, AttributeValuesAreNormalised)
{
    SbParser p;
    // A tokenised type is trimmed and its runs of spaces, including one from &#32;, shrink to one:
    // "x y". The CDATA value keeps its length: the literal tab turns into a space, while the
    // newline written as &#10; stays a newline.
    ASSERT_EQ(p.Parse("<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a t NMTOKENS #IMPLIED u CDATA #IMPLIED>]>"
                      "<a t='  x  &#32; y  ' u=' x\t y&#10;'/>"),
              0u)
        << p.col.all;
    VezNode *a = p.ctx->docElement;
    ASSERT_NE(a, nullptr);
    VezNode *t = static_cast<VezNode *>(static_cast<VezList *>(a->attrs)->first);
    EXPECT_EQ(S(t->value), "x y");
    EXPECT_EQ(S(t->next->value), " x  y\n");
    ASSERT_EQ(p.Parse("<a b='&#32;x&#10;y\r\nz' c=\"it's\" d='say &quot;hi&quot;'/>"), 0u) << p.col.all;
    t = static_cast<VezNode *>(static_cast<VezList *>(p.ctx->docElement->attrs)->first);
    // An undeclared attribute is treated as CDATA. The literal CR LF counts as one line end and
    // gives one space, and the characters written as references stay as they are.
    EXPECT_EQ(S(t->value), " x\ny z");
    EXPECT_EQ(S(t->next->value), "it's");
    EXPECT_EQ(S(t->next->next->value), "say \"hi\"");
}

namespace {

struct OffsetLog {
    // The callbacks receive nothing but this log, so it has to carry the context they ask for the
    // offset.
    VezCtx *ctx = nullptr;
    std::vector<uint64_t> at;
};
int OStart(void *c, const void *, VezList *)
{
    OffsetLog *l = static_cast<OffsetLog *>(c);
    l->at.push_back(VezGetElementOffset(l->ctx));
    return 0;
}
int OEnd(void *c, const void *)
{
    OffsetLog *l = static_cast<OffsetLog *>(c);
    l->at.push_back(VezGetElementOffset(l->ctx));
    return 0;
}

}  // namespace

// SAX mode: during the start of an element the offset is that of its
// '<', during its end that of the '>' closing its end tag (or its
// empty-element tag), counted over the whole input.
TEST(VezSbDoc, SaxElementOffsets)
{
    std::string doc = "<?xml version='1.0'?>\n<r>";
    // The root's '<' is three characters before the end of the text built so far, which ends in
    // "<r>".
    std::vector<uint64_t> want = {doc.size() - 3};
    for (int i = 0; i < 30; ++i) {
        // The expected offsets are collected while the document is built, in the order of the
        // callbacks: the size before an append is the position of the next '<', and the size after
        // it minus one is that of the closing '>'.
        want.push_back(doc.size());
        doc += "<item n='" + std::to_string(i) + "'>text</item>";
        want.push_back(doc.size() - 1);
        want.push_back(doc.size());
        doc += "<e/>";
        want.push_back(doc.size() - 1);
    }
    doc += "</r>";
    want.push_back(doc.size() - 1);
    VezSaxCallbacks sax = {};
    sax.startElement = &OStart;
    sax.endElement = &OEnd;
    // Size 0 stands for the buffer parse. With 64 and 100 the input arrives in blocks, and an
    // offset counted from the start of a block would not match.
    for (uint32_t size : {0u, 64u, 100u}) {
        SCOPED_TRACE(size);
        OffsetLog log;
        SbParser p("US7ASCII", &sax, &log);
        // Must be set before the parse, because the first callback already uses it.
        log.ctx = p.ctx;
        // The second round on the same context shows that counting starts again from 0 with each
        // parse.
        for (int round = 0; round < 2; ++round) {
            log.at.clear();
            ASSERT_EQ(size ? p.ParseFile(doc, size) : p.Parse(doc), 0u) << p.col.all;
            EXPECT_EQ(log.at, want);
        }
    }
}

namespace {

// Parses a document twice, building a tree and then through SAX, and returns the result of the
// first. The SAX result and events are appended to the tree text, so comparing that one string
// compares both modes. An explicit nullptr for dataEnc overrides the constructor's default and
// selects the multi-byte road.
uint32_t ParseOn(const char *dataEnc, const std::string &doc, uint32_t *line, std::string *tree, std::string *msgs)
{
    uint32_t rc = 0;
    {
        SbParser p(dataEnc);
        rc = p.Parse(doc);
        *line = p.ctx->line;
        *tree = Tree(p.ctx);
        *msgs = p.col.all;
    }
    // The SAX events join the tree.
    VezSaxCallbacks sax = AllSax();
    SaxLog log;
    SbParser p(dataEnc, &sax, &log);
    uint32_t saxRc = p.Parse(doc);
    *tree += " sax " + std::to_string(saxRc) + " " + log.events;
    return rc;
}

}  // namespace

// Mutated documents (a fixed sequence): the two roads agree on the
// number, the line and the tree.  Characters outside ASCII and control
// characters are left out, since the two input layers report those with
// numbers of their own.
TEST(VezSbDoc, MutatedDocumentsAgreeWithTheMultiByteRoad)
{
    const char *seeds[] = {
        ("<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<!-- c --><?p d?>\n<x:r xmlns:x='urn:x' a=\"1 &amp; "
         "&#50;\">t&lt;<![CDATA[c]]><e b='v'/><!--k--><?q?>z</x:r>\n"),
        "<a b='1' c=\"2\"><b>text]]&gt;</b><c/>\n<d xml:space='preserve'> </d></a>",
        "<!DOCTYPE a [<!ENTITY e 'x&#38;#60;y'><!ELEMENT a ANY>]>\n<a>&e;<b>&#65;</b></a>",
    };
    const char alphabet[] = "<>/?!-[]&#;:='\" \nabxmlCDAT";
    uint32_t seed = 12345;
    auto rnd = [&]() {
        // A linear congruential step that relies on unsigned wrap-around. The low bits of such a
        // generator have short cycles, so the draw uses higher ones and lies in 0 to 32767. The
        // fixed start value makes a failing document come up again on the next run.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int compared = 0;
    for (const char *s0 : seeds) {
        for (int round = 0; round < 700; ++round) {
            std::string doc = s0;
            int edits = 1 + static_cast<int>(rnd() % 3);
            // Erasing could empty the document, and the modulo by its size would then divide by
            // zero.
            for (int k = 0; k < edits && !doc.empty(); ++k) {
                size_t at = rnd() % doc.size();
                // sizeof counts the terminating null of the array, so one is taken off to keep it
                // out of the edits.
                char ch = alphabet[rnd() % (sizeof alphabet - 1)];
                switch (rnd() % 3) {
                case 0: doc[at] = ch; break;
                case 1: doc.insert(at, 1, ch); break;
                default: doc.erase(at, 1); break;
                }
            }
            uint32_t ml = 0, sl = 0;
            std::string mt, st, mm, sm;
            uint32_t mrc = ParseOn(nullptr, doc, &ml, &mt, &mm);
            uint32_t src = ParseOn("US7ASCII", doc, &sl, &st, &sm);
            SCOPED_TRACE(doc);
            EXPECT_EQ(src, mrc) << "multi-byte: " << mm << "single-byte: " << sm;
            // A damaged DOCTYPE keyword is the DTD productions' to report.
            if (strstr(s0, "<!DOCTYPE") == nullptr || doc.find("<!DOCTYPE ") != std::string::npos) {
                EXPECT_EQ(sl, ml);
            }
            EXPECT_EQ(st, mt);
            ++compared;
            // Stops at the first disagreement, so the report shows one document instead of many
            // that may share a cause.
            if (HasFailure()) return;
        }
    }
    // Three seeds with 700 rounds each.
    EXPECT_EQ(compared, 2100);
    // Every truncation too.
    for (const char *s0 : seeds) {
        std::string full = s0;
        // Cuts inside a document type declaration are the DTD productions'.
        size_t from = full.find("]>");
        for (size_t n = from == std::string::npos ? 0 : from + 2; n < full.size(); ++n) {
            std::string doc = full.substr(0, n);
            uint32_t ml = 0, sl = 0;
            std::string mt, st, mm, sm;
            uint32_t mrc = ParseOn(nullptr, doc, &ml, &mt, &mm);
            uint32_t src = ParseOn("US7ASCII", doc, &sl, &st, &sm);
            SCOPED_TRACE(doc);
            EXPECT_EQ(src, mrc) << "multi-byte: " << mm << "single-byte: " << sm;
            if (strstr(s0, "<!DOCTYPE") == nullptr || doc.find("<!DOCTYPE ") != std::string::npos) {
                EXPECT_EQ(sl, ml);
            }
            EXPECT_EQ(st, mt);
            if (HasFailure()) return;
        }
    }
}

namespace {

// Items without attributes: the attribute records of SAX mode are the
// DTD model's (made per attribute and kept with the document).
size_t SaxUsage(int items, const char *enc)
{
    std::string doc = "<r>";
    for (int i = 0; i < items; ++i)
        doc += "<item>text &lt; " + std::to_string(i) + "<![CDATA[c" + std::to_string(i) + "]]><?p data " +
               std::to_string(i) + "?><!-- c --><e/>&amp;</item>\n";
    doc += "</r>";
    VezSaxCallbacks sax = AllSax();
    SaxLog log;
    SbParser p(enc, &sax, &log);
    // Read in blocks of 4096 bytes, so that the size of the whole document does not become the
    // size of the input buffer.
    EXPECT_EQ(p.ParseFile(doc, 4096), 0u) << p.col.all;
    // Measured while the context is still alive, so it includes what the parse has left allocated.
    return VxpmemUsage(p.ctx, 1);
}

}  // namespace

// SAX mode keeps memory bounded on both roads: names are interned,
// texts live in the scratch area released after each element.
TEST(VezSbDoc, SaxMemoryStaysBounded)
{
    for (const char *enc : {"US7ASCII", "UTF-8"}) {
        SCOPED_TRACE(enc);
        size_t small = SaxUsage(200, enc);
        size_t large = SaxUsage(8000, enc);
        EXPECT_GT(small, 0u);
        // The larger document has 40 times the items. Keeping 100 bytes for each of the 7,800
        // extra items would add 780,000 bytes, against a fixed allowance of 65,536 on top of twice
        // the small figure.
        EXPECT_LT(large, small * 2 + 65536) << small << " " << large;
    }
}

// DOM mode: names, and text that lies in one block and ends at '<', are
// not copied; the nodes point into the kept text block.
TEST(VezSbDoc, TextInOneBlockIsNotCopied)
{
    SbParser p;
    ASSERT_EQ(p.Parse("<a>hello<b/>two\nlines<c/>a]b<d/>x&amp;y</a>"), 0u) << p.col.all;
    std::vector<VezNode *> k = Kids(p.ctx->docElement);
    ASSERT_EQ(k.size(), 7u);
    // Tells whether a pointer lies in one of the context's kept text blocks. A block's size counts
    // from its header, so the upper end is taken from the block itself and the lower end from its
    // first text byte. Without a list the answer is false.
    auto inBlock = [&](const void *v) {
        const uint8_t *q = static_cast<const uint8_t *>(v);
        VezList *kept = p.ctx->keptSb;
        for (void *e = kept ? kept->first : nullptr; e; e = static_cast<VezTextBlock *>(e)->next) {
            VezTextBlock *blk = static_cast<VezTextBlock *>(e);
            const uint8_t *lo = VezTextBlockBytes(blk), *hi = reinterpret_cast<const uint8_t *>(blk) + blk->size;
            if (q >= lo && q < hi) return true;
        }
        return false;
    };
    EXPECT_EQ(S(k[0]->value), "hello");
    EXPECT_TRUE(inBlock(k[0]->value));
    EXPECT_EQ(S(k[2]->value), "two\nlines");
    EXPECT_EQ(k[2]->line, 2u);
    EXPECT_TRUE(inBlock(k[2]->value));
    EXPECT_EQ(S(k[4]->value), "a]b");
    EXPECT_EQ(S(k[6]->value), "x&y");
    // The expanded reference makes the value differ from the input bytes, so it has to be built
    // elsewhere. The same goes below for the attribute whose tab becomes a space.
    EXPECT_FALSE(inBlock(k[6]->value));
    // So are names.
    EXPECT_EQ(S(p.ctx->docElement->name), "a");
    EXPECT_TRUE(inBlock(p.ctx->docElement->name));
    EXPECT_EQ(S(k[1]->name), "b");
    EXPECT_TRUE(inBlock(k[1]->name));
    // And attribute values that stand unchanged.
    ASSERT_EQ(p.Parse("<a b='plain value' c='tab\there' d=\"x&amp;y\"/>"), 0u) << p.col.all;
    VezNode *attr = static_cast<VezNode *>(static_cast<VezList *>(p.ctx->docElement->attrs)->first);
    EXPECT_EQ(S(attr->value), "plain value");
    EXPECT_TRUE(inBlock(attr->value));
    EXPECT_EQ(S(attr->next->value), "tab here");
    EXPECT_FALSE(inBlock(attr->next->value));
    EXPECT_EQ(S(attr->next->next->value), "x&y");
}
