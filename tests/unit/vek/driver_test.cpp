// Document contexts and the parse driver: creation and termination, the
// encoding and source arguments, empty input, SAX refusal, old documents,
// the predefined entities, and errors with their numbers and lines at
// every buffer size.
#include "vektest.h"

#include <string>
#include "test_tmp.h"

namespace {

struct Drv {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Drv(const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr)
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitialize(&err, nullptr, nullptr, nullptr, &Collected::Handler, &col, sax, saxCtx, nullptr, nullptr,
                            nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~Drv() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Buffer(std::string text, uint32_t flags = 0)
    {
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, text.data(), text.size(), nullptr, nullptr, nullptr, flags);
    }
};

std::string WriteTemp(const std::string &bytes)
{
    TEST_TMP_TEMPLATE(path, "vekdrvXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

int g_startCalls = 0;
int RefuseStart(void *) { ++g_startCalls; return 1; }

}  // namespace

TEST(VezDriver, ArgumentsAndEncodingsAreCheckedFirst)
{
    Drv t;
    EXPECT_EQ(VezParse(nullptr, 3, "x", 1, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(VezParse(t.ctx, 3, nullptr, 1, nullptr, nullptr, nullptr, 0), 1u);
    pdnlLid room;
    pdnlLid *lid = XmlEncoding2Lid("UTF-8", &room, t.ctx->xctx->nlsGlobal);
    EXPECT_EQ(VezParse(t.ctx, 3, "<a/>", 4, "UTF-8", lid, t.ctx->xctx->nlsGlobal, 0), 50u);
    EXPECT_EQ(VezParse(t.ctx, 3, "<a/>", 4, nullptr, lid, nullptr, 0), 50u);
    EXPECT_EQ(VezParse(t.ctx, 3, "<a/>", 4, "no-such-encoding", nullptr, nullptr, 0), 201u);
    EXPECT_EQ(t.ctx->fresh, 1);  // nothing changed
    EXPECT_EQ(VezParse(t.ctx, 9, "x", 1, nullptr, nullptr, nullptr, 0), 4u);
    EXPECT_NE(t.col.all.find("parse type"), std::string::npos) << t.col.all;
    EXPECT_EQ(VezTerminate(nullptr), 1u);
    VezCtx bogus = {};
    EXPECT_EQ(VezTerminate(&bogus), 0u);
}

TEST(VezDriver, EmptyInputIs229WithItsMessage)
{
    Drv t;
    EXPECT_EQ(t.Buffer(""), 229u);
    EXPECT_EQ(t.col.last, 229u);
    std::string path = WriteTemp("");
    t.col = Collected();
    EXPECT_EQ(VezFileParse(t.ctx, path.c_str(), nullptr, nullptr, nullptr, 0), 229u);
    EXPECT_EQ(t.col.last, 229u);
    EXPECT_NE(t.col.all.find("VEZ-00229"), std::string::npos) << t.col.all;
    EXPECT_EQ(t.ctx->depth, 0u);
    unlink(path.c_str());
}

TEST(VezDriver, ThePrologAndTheDocumentAreRead)
{
    Drv t;
    uint32_t rc = t.Buffer("<?xml version='1.0' encoding='UTF-8'?>\n<!-- a comment -->\n<?pi data?>\n<doc/>");
    EXPECT_EQ(rc, 0u) << t.col.all;
    EXPECT_EQ(t.ctx->xmlDeclSeen, 1);
    EXPECT_EQ(t.ctx->depth, 0u);
    EXPECT_EQ(t.ctx->fresh, 0);
    // The predefined entities are declared for every parse.
    VezEntity *amp = VxpmFindEntity(t.ctx, "amp", 0);
    ASSERT_NE(amp, nullptr);
    EXPECT_EQ(amp->kind, 0x55u);
    EXPECT_STREQ(static_cast<const char *>(amp->value), "&#38;");
    // An unterminated comment in the prolog.
    EXPECT_EQ(t.Buffer("<!-- open"), 213u);
}

TEST(VezDriver, ErrorsKeepTheirNumbersAndLinesAtEveryBufferSize)
{
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "<!-- line " + std::to_string(i + 2) + " -->\r\n";
    struct Row { std::string doc; uint32_t rc; uint32_t line; };
    const Row rows[] = {
        {"<?xml version='1.0'?>\n" + lines + "\x01", 217, 62},
        {"<?xml version='1.0' encoding='klingon'?>\n<a/>", 201, 1},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n" + lines + "\xED\xA0\x80", 200, 0},
        {"<?xml version='1.0'?>" + lines + "<?pi unterminated", 215, 0},
    };
    for (const Row &r : rows)
        for (uint32_t size : {64u, 262144u}) {
            SCOPED_TRACE(std::to_string(r.rc) + " at buffer size " + std::to_string(size));
            std::string path = WriteTemp(r.doc);
            Drv t;
            VezSetBufferSize(t.ctx, size);
            EXPECT_EQ(VezFileParse(t.ctx, path.c_str(), nullptr, nullptr, nullptr, 0), r.rc) << t.col.all;
            EXPECT_EQ(t.col.last, r.rc);
            if (r.line) {
                EXPECT_EQ(t.ctx->line, r.line);
            }
            unlink(path.c_str());
        }
}

TEST(VezDriver, CallerEncodingWithAndWithoutInputEncoding)
{
    Drv t;
    // A default: the UTF-8 mark wins.
    EXPECT_EQ(VezParse(t.ctx, 3, "\xEF\xBB\xBF<a/>", 7, "ISO-8859-1", nullptr, nullptr, 0), 0u);
    // An override that the mark contradicts.
    EXPECT_EQ(VezParse(t.ctx, 3, "\xEF\xBB\xBF<a/>", 7, "ISO-8859-1", nullptr, nullptr, VEZ_INPUT_ENCODING), 283u);
    EXPECT_NE(t.col.all.find("UTF-8"), std::string::npos);
}

TEST(VezDriver, SaxStartOfDocumentRefusal)
{
    VezSaxCallbacks sax = {};
    sax.startDocument = &RefuseStart;
    Drv t(&sax, nullptr);
    g_startCalls = 0;
    EXPECT_EQ(t.Buffer("<a/>"), 222u);
    EXPECT_EQ(g_startCalls, 1);
    EXPECT_EQ(t.ctx->depth, 0u);
    EXPECT_EQ(t.ctx->fresh, 0);
}

TEST(VezDriver, EarlierDocumentsStayUntilClean)
{
    Drv t;
    t.Buffer("<a/>");
    VezNode *first = VezGetDocument(t.ctx);
    ASSERT_NE(first, nullptr);
    t.Buffer("<b/>");
    EXPECT_NE(VezGetDocument(t.ctx), first);
    ASSERT_NE(t.ctx->oldDocs, nullptr);
    EXPECT_EQ(VxpmListCount(t.ctx->oldDocs), 1u);
    VezClean(t.ctx);
    EXPECT_EQ(t.ctx->oldDocs, nullptr);
    EXPECT_EQ(t.ctx->fresh, 1);
    EXPECT_EQ(VezGetDocument(t.ctx), nullptr);
    EXPECT_EQ(t.Buffer("<c/>"), 0u);
}

TEST(VezDriver, OutsideUrlsAreDeniedWithoutAWhitelist)
{
    std::string path = WriteTemp("<a/>");
    Drv t;
    std::string url = "file://" + path;
    EXPECT_EQ(VezParse(t.ctx, VEZ_SRC_KIND_URI, url.c_str(), 0, nullptr, nullptr, nullptr, 0), 261u);
    // A file name is the caller's own choice and is read.
    EXPECT_EQ(VezParse(t.ctx, VEZ_SRC_KIND_FILE, path.c_str(), 0, nullptr, nullptr, nullptr, 0), 0u);
    unlink(path.c_str());
}

namespace {
// What a document context holds in blocks handed out and not given back:
// the big blocks and the size-class blocks in use.
size_t InUse(const VezCtx *ctx)
{
    const VezMemCtx *m = ctx->mem;
    size_t n = 0;
    for (const VezMemBlk *b = static_cast<const VezMemBlk *>(m->bigUsed.first); b; b = b->next) n += b->size;
    for (int c = 0; c < VEZ_MEM_CLASSES; ++c)
        for (const VezMemBlk *b = static_cast<const VezMemBlk *>(m->classUsed[c].first); b; b = b->next) n += b->size;
    return n;
}
}  // namespace

// A context that parses document after document, cleaned in between (the
// statistics server's request documents, a reloaded configuration), holds
// no more after the hundredth document than after the second: the
// predefined entities, the declarations' records and content models, the
// sources' locations, the attribute lists and the duplicate-attribute
// table of each document go with it, on the validating road too.
TEST(VezDriver, ACleanedContextKeepsNothingOfItsDocuments)
{
    static const char kDefaults[] =
        "<!DOCTYPE r [<!NOTATION n SYSTEM 'n.sys'><!NOTATION m PUBLIC 'the public id' 'm.sys'>"
        "<!NOTATION o PUBLIC 'only public'>"
        "<!ELEMENT r (a*)><!ELEMENT a EMPTY>"
        "<!ATTLIST r d CDATA 'the default' e (p|q|s) 'q' f NOTATION (n|m) 'm' g CDATA #FIXED 'fixed one'>"
        "<!ATTLIST a x (u|v) #IMPLIED y CDATA 'y default' z CDATA ''>]>"
        "<r><a x='u'/><a y='given'/></r>";
    struct Row { const char *doc; uint32_t flags; };
    const Row rows[] = {
        {"<r/>", 0},
        {"<r a='1' b='2'><x c='3'/><x/></r>", 0},
        {"<r>&amp;&lt;</r>", 0},
        {"<!DOCTYPE r [<!ELEMENT r (a*|(b,c?)+)><!ELEMENT a EMPTY><!ATTLIST a x CDATA #IMPLIED>]>"
         "<r><a x='1'/><a/></r>", 0},
        {"<!DOCTYPE r [<!ELEMENT r (a*|(b,c?)+)><!ELEMENT a EMPTY><!ATTLIST a x CDATA #IMPLIED>]>"
         "<r><a x='1'/><a/></r>", VEZ_VALIDATE},
        {"<!DOCTYPE r [<!ENTITY e 'text of e'><!ENTITY % p 'x'><!ATTLIST a x CDATA #IMPLIED>]><r>&e;</r>", 0},
        {"<r><x></r>", 0},
        // Attribute defaults, enumerated values and notations with their
        // identifiers, used and unused.
        {kDefaults, 0},
        {kDefaults, VEZ_VALIDATE},
        {"<!DOCTYPE r [<!NOTATION n SYSTEM 'n.sys'><!ENTITY x SYSTEM 'x.ent'><!ENTITY y PUBLIC 'p id' 'y.ent'>"
         "<!ENTITY z SYSTEM 'z.bin' NDATA n>]><r/>", 0},
    };
    // Both single-byte roads and the wide one.
    for (const char *enc : {"UTF8", "WE8ISO8859P1", "UTF-16"}) {
        for (const Row &r : rows) {
            Collected col;
            XmlCtx *x = MakeCtx(enc, nullptr, &col);
            ASSERT_NE(x, nullptr);
            if (!x->kw) VekInit(x, nullptr);
            VezCtx *ctx = VezCreateCtx(x, 0);
            ASSERT_NE(ctx, nullptr);
            size_t second = 0;
            for (int i = 0; i < 100; ++i) {
                (void)VezBufferParse(ctx, r.doc, strlen(r.doc), nullptr, nullptr, nullptr, r.flags);
                VezClean(ctx);
                if (i == 1) second = InUse(ctx);
            }
            EXPECT_EQ(InUse(ctx), second) << enc << " " << r.doc;
            VezTerminate(ctx);
            VekDestroy(x);
        }
    }
}
