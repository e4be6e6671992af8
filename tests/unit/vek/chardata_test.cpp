// Character-data and delimiter scanners: collected and chunk mode, the
// single-byte and multi-byte forms, references in character data, the
// whitespace flag, the comment production and the one-token checks.
#include "vektest.h"

#include <string>
#include <vector>
#include "test_tmp.h"

namespace {

struct Scan {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    std::string text;
    uint8_t buf[256];
    explicit Scan(const char *data = "UTF8")
    {
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", data, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    ~Scan()
    {
        VxpbufCloseAll(&d);
        VezMemTerm(d.mem);
        XmlDestroyCtx(x);
    }
    void Push(const std::string &t)
    {
        text = t;
        ASSERT_EQ(VxpbufPushString(&d, reinterpret_cast<uint8_t *>(text.data()), text.size(), nullptr, nullptr, nullptr),
                  0u);
    }
    // Pull mode with a caller buffer of len bytes.
    void Chunk(size_t len)
    {
        d.evMode = 1;
        d.evBuf = buf;
        d.evBufLen = len;
    }
    std::string Rest(bool single)
    {
        std::string r;
        for (uint32_t c; (c = single ? VezParseNextChar(&d) : VezParseMultiNextChar(&d)) != 0;)
            r += static_cast<char>(c);
        return r;
    }
};

const char *kSingle = "WE8ISO8859P1";

}  // namespace

TEST(VxpCharData, CollectedCharacterData)
{
    struct Row { const char *in; uint32_t rc; const char *text; int ws; const char *rest; bool keepRefs; };
    const Row rows[] = {
        {"x &#65; y<z", 0, "x A y", 0, "z", false},
        {"x &#65; y<z", 0, "x &#65; y", 0, "z", true},
        {"a&#x10000;b<", 0, "a\xF0\x90\x80\x80" "b", 0, "", false},
        {" \t\n<", 0, " \t\n", 1, "", false},
        {" &#32;<", 0, "  ", 1, "", false},
        {" a<", 0, " a", 0, "", false},
        {"<", 0, "", 1, "", false},
        {"a]]>b<", 0, "a]]>b", 0, "", false},
        {"a & b<", 242, nullptr, 0, nullptr, false},
        {"a &\xEF\xA4\x80; b<", 242, nullptr, 0, nullptr, false},  // U+F900 may not start a name
        {"a &#x110000; b<", 217, nullptr, 0, nullptr, false},
        {"a &#1x; b<", 219, nullptr, 0, nullptr, false},
        {"no end", 7, nullptr, 0, nullptr, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        Scan t;
        t.d.noExpandCharRef = r.keepRefs;
        t.Push(r.in);
        void *text = nullptr;
        int ws = -1;
        uint32_t first = VezParseMultiNextChar(&t.d);
        EXPECT_EQ(VezParseMultiCharData(&t.d, first, &text, &ws, nullptr), r.rc) << t.col.all;
        if (r.rc) {
            EXPECT_EQ(t.col.last, r.rc);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(static_cast<const char *>(text), r.text);
        EXPECT_EQ(ws, r.ws);
        EXPECT_EQ(t.Rest(false), r.rest);
    }
}

TEST(VxpCharData, LineCountOfLfCr)
{
    Scan t;
    t.Push("a\r\nb<");  // the input layer keeps CR LF as one line end
    t.d.line = 1;
    void *text = nullptr;
    int ws = 0;
    ASSERT_EQ(VezParseMultiCharData(&t.d, VezParseMultiNextChar(&t.d), &text, &ws, nullptr), 0u);
    EXPECT_STREQ(static_cast<const char *>(text), "a\nb");
    EXPECT_EQ(t.d.line, 2u);
}

TEST(VxpCharData, ChunkCharacterDataLeavesReferenceToPullParser)
{
    Scan t;
    t.Chunk(64);
    t.Push("a &b; c<");
    int ws = -1;
    void *text = nullptr;
    ASSERT_EQ(VezParseMultiCharData(&t.d, VezParseMultiNextChar(&t.d), &text, &ws, nullptr), 0u) << t.col.all;
    EXPECT_EQ(text, static_cast<void *>(t.buf));
    EXPECT_STREQ(reinterpret_cast<char *>(t.buf), "a ");
    EXPECT_EQ(t.d.evPending, static_cast<uint32_t>('&'));
    EXPECT_EQ(t.d.evPartial, 0);
    EXPECT_EQ(t.d.evTextLen, 3u);
    EXPECT_EQ(t.Rest(false), "b; c<");
}

TEST(VxpCharData, ChunkCharacterDataInPiecesIsWhole)
{
    // Long text with multi-byte characters and a surrogate pair through a
    // small caller buffer: the pieces joined give the collected text.
    std::string in;
    for (int i = 0; i < 40; ++i) in += "ab\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    std::string want = in;
    in += "<";
    for (const char *data : {"UTF8", "UTF16"}) {
        SCOPED_TRACE(data);
        Scan t(data);
        bool u16 = strcmp(data, "UTF16") == 0;
        t.Chunk(48);
        t.Push(in);
        std::string got;
        int pieces = 0;
        uint32_t c = VezParseMultiNextChar(&t.d);
        for (;;) {
            int ws = 0;
            void *out = nullptr;
            uint32_t rc = u16 ? VezParseUnicodeCharDataBuf(&t.d, c, &ws)
                              : VezParseMultiCharData(&t.d, c, &out, &ws, nullptr);
            ASSERT_EQ(rc, 0u) << t.col.all;
            ASSERT_LE(t.d.evTextLen, 48u);
            if (u16) {
                char *u8 = XmlU2(t.x, reinterpret_cast<const uint16_t *>(t.buf), t.x->utf8Lid);
                ASSERT_NE(u8, nullptr);
                got += u8;
                XmlFree(t.x, u8);
            } else {
                got += reinterpret_cast<char *>(t.buf);
            }
            ++pieces;
            if (!t.d.evPartial) break;
            t.d.evPartial = 0;  // the pull parser reported the piece
            c = t.d.evPending;
        }
        EXPECT_GT(pieces, 3);
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.d.evPending, static_cast<uint32_t>('<'));
    }
}

TEST(VxpCharData, ChunkCallWithPartialFlagStillSet)
{
    Scan t;
    t.Chunk(64);
    t.Push("abc<");
    t.d.evPartial = 1;
    void *text = nullptr;
    EXPECT_EQ(VezParseMultiCharData(&t.d, 'a', &text, nullptr, nullptr), 7u);
}

TEST(VxpCharData, DelimitersInChunkModeAcrossPieces)
{
    struct Row { const char *in; const uint16_t *delim; std::vector<std::string> pieces; };
    const Row rows[] = {
        {"a]b>c]]>", vxppar_eocdat, {"a]b>c"}},
        {"a]]]>", vxppar_eocdat, {"a]"}},
    };
    for (const Row &r : rows) {
        for (const char *data : {"UTF8", "UTF16"}) {
            SCOPED_TRACE(std::string(r.in) + " " + data);
            Scan t(data);
            t.Chunk(64);
            t.Push(r.in);
            void *text = nullptr;
            ASSERT_EQ(VezParseMultiUntil(&t.d, 0, r.delim, &text), 0u) << t.col.all;
            std::string got;
            if (t.x->unicode) {
                char *u8 = XmlU2(t.x, static_cast<const uint16_t *>(text), t.x->utf8Lid);
                got = u8;
                XmlFree(t.x, u8);
            } else {
                got = static_cast<char *>(text);
            }
            EXPECT_EQ(got, r.pieces[0]);
            EXPECT_EQ(t.d.evPartial, 0);
        }
    }
}

TEST(VxpCharData, SingleByteDelimiterScans)
{
    struct Row { const char *in; char d1, d2, d3; uint32_t rc; bool reported; const char *text; const char *rest; };
    const Row rows[] = {
        {"a-b-->", '-', '-', 0, 0, false, "a-b", ">"},
        {"a]]]>x", ']', ']', '>', 0, false, "a]", "x"},
        {"a]b>c]]>", ']', ']', '>', 0, false, "a]b>c", ""},
        {"pi data?" "?>z", '?', '>', 0, 0, false, "pi data?", "z"},
        {"no end", '-', '-', 0, 7, false, nullptr, nullptr},
        {"no end -", '-', '-', 0, 7, true, nullptr, nullptr},
        {"no end ]]", ']', ']', '>', 7, true, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        Scan t(kSingle);
        ASSERT_TRUE(t.x->singleByte);
        t.Push(r.in);
        void *text = nullptr;
        EXPECT_EQ(VezParseUntil(&t.d, 0, r.d1, r.d2, r.d3, &text), r.rc);
        if (r.rc) {
            EXPECT_EQ(t.col.calls, r.reported ? 1 : 0);
            continue;
        }
        EXPECT_STREQ(static_cast<const char *>(text), r.text);
        EXPECT_EQ(t.Rest(true), r.rest);
    }
}

TEST(VxpCharData, SingleByteChunkNeverSplitsTheDelimiter)
{
    Scan t(kSingle);
    t.Chunk(8);
    t.Push("abcdefghij-->");
    void *text = nullptr;
    ASSERT_EQ(VezParseUntil(&t.d, 0, '-', '-', 0, &text), 0u);
    EXPECT_STREQ(static_cast<char *>(text), "abcde");
    EXPECT_EQ(t.d.evPartial, 1);
    ASSERT_EQ(VezParseUntil(&t.d, 0, '-', '-', 0, &text), 0u);
    EXPECT_STREQ(static_cast<char *>(text), "fghij");
    EXPECT_EQ(t.d.evPartial, 0);
    EXPECT_EQ(t.Rest(true), ">");

    Scan u(kSingle);
    u.Chunk(8);
    u.Push("a]b>c]]>");
    ASSERT_EQ(VezParseUntil(&u.d, 0, ']', ']', '>', &text), 0u);
    std::string got = static_cast<char *>(text);
    while (u.d.evPartial) {
        ASSERT_EQ(VezParseUntil(&u.d, 0, ']', ']', '>', &text), 0u);
        got += static_cast<char *>(text);
    }
    EXPECT_EQ(got, "a]b>c");
}

TEST(VxpCharData, SingleByteChunkCharacterData)
{
    struct Row { const char *in; uint32_t rc; const char *text; int ws; uint32_t pending; bool keepRefs; };
    const Row rows[] = {
        {"x &#65; y<", 0, "x A y", 0, '<', false},
        {"x &#65; y<", 0, "x &#65; y", 0, '<', true},
        {"a &b; c<", 0, "a ", 0, '&', false},
        {" \t\n<", 0, " \t\n", 1, '<', false},
        {"a & b<", 242, nullptr, 0, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        Scan t(kSingle);
        t.d.noExpandCharRef = r.keepRefs;
        t.Chunk(64);
        t.Push(r.in);
        int ws = -1;
        EXPECT_EQ(VezParseCharDataBuf(&t.d, VezParseNextChar(&t.d), &ws), r.rc);
        if (r.rc) continue;
        EXPECT_STREQ(reinterpret_cast<char *>(t.buf), r.text);
        EXPECT_EQ(ws, r.ws);
        EXPECT_EQ(t.d.evPending, r.pending);
        EXPECT_EQ(t.d.evPartial, 0);
    }
    // A full buffer hands back a partial piece.
    Scan t(kSingle);
    t.Chunk(4);
    t.Push("abcdefg<");
    ASSERT_EQ(VezParseCharDataBuf(&t.d, VezParseNextChar(&t.d), nullptr), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(t.buf), "abc");
    EXPECT_EQ(t.d.evPartial, 1);
    EXPECT_EQ(t.d.evPending, static_cast<uint32_t>('d'));
    EXPECT_EQ(VezParseCharDataBuf(&t.d, 0, nullptr), 7u);
}

namespace {

struct CommentSax {
    std::string seen;
    int stop = 0;
    static int Comment(void *c, const void *text)
    {
        CommentSax *s = static_cast<CommentSax *>(c);
        s->seen = static_cast<const char *>(text);
        return s->stop;
    }
};

}  // namespace

TEST(VxpCharData, CommentProduction)
{
    struct Row { const char *in; uint32_t rc; const char *text; };
    const Row rows[] = {
        {"a-b-->", 0, "a-b"},
        {"a--b>", 212, nullptr},
        {"unclosed", 213, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        Scan t(kSingle);
        t.Push(r.in);
        VezNode parent = {};
        parent.type = VEZ_ELEMENT;
        EXPECT_EQ(VezParseComment(&t.d, &parent), r.rc);
        if (r.rc) {
            EXPECT_EQ(t.col.last, r.rc);
            continue;
        }
        VezList *kids = static_cast<VezList *>(parent.value);
        ASSERT_NE(kids, nullptr);
        ASSERT_EQ(VxpmListCount(kids), 1u);
        VezNode *n = static_cast<VezNode *>(kids->first);
        EXPECT_EQ(n->type, VEZ_COMMENT);
        EXPECT_STREQ(static_cast<const char *>(n->name), "#comment");
        EXPECT_STREQ(static_cast<const char *>(n->value), r.text);
        EXPECT_EQ(n->parent, &parent);
    }
    // SAX: the callback gets the text; a non-zero answer is 222.
    for (int stop : {0, 1}) {
        Scan t(kSingle);
        VezSaxCallbacks cb = {};
        cb.comment = &CommentSax::Comment;
        CommentSax s;
        s.stop = stop;
        t.d.sax = &cb;
        t.d.saxCtx = &s;
        t.Push(" hi -->");
        EXPECT_EQ(VezParseComment(&t.d, nullptr), stop ? 222u : 0u);
        EXPECT_EQ(s.seen, " hi ");
    }
}

TEST(VxpCharData, OneTokenChecksGiveBackTheInput)
{
    for (const char *data : {"UTF8", kSingle}) {
        SCOPED_TRACE(data);
        Scan t(data);
        bool single = t.x->singleByte;
        t.Push("xCDATX[");
        EXPECT_EQ(single ? VezParseseCheckMinus(&t.d) : VezParseseMultiCheckMinus(&t.d), 205u);
        EXPECT_EQ(single ? VezParseseCheckCData(&t.d) : VezParseseMultiCheckCData(&t.d), 206u);
        // The input stands back at the C.
        EXPECT_EQ(t.Rest(single), "CDATX[");
        Scan u(data);
        u.Push("-CDATA[z");
        EXPECT_EQ(single ? VezParseseCheckMinus(&u.d) : VezParseseMultiCheckMinus(&u.d), 0u);
        EXPECT_EQ(single ? VezParseseCheckCData(&u.d) : VezParseseMultiCheckCData(&u.d), 0u);
        EXPECT_EQ(u.Rest(single), "z");
    }
}

namespace {

std::string TempFile(const std::string &bytes)
{
    TEST_TMP_TEMPLATE(path, "vekcdXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

}  // namespace

TEST(VxpCharData, BlockBoundariesAreInvisible)
{
    // CR LF pairs, multi-byte characters, surrogate pairs and references
    // fall on every offset of the 64-byte blocks.
    std::string in, want;
    for (int i = 0; i < 60; ++i) {
        std::string pad(static_cast<size_t>(i % 7), 'x');
        in += pad + "\r\n\xC3\xA9\xF0\x9F\x98\x80&#65;";
        want += pad + "\n\xC3\xA9\xF0\x9F\x98\x80" "A";
    }
    in += "<end";
    std::string path = TempFile(in);
    for (uint32_t size : {64u, 262144u}) {
        SCOPED_TRACE(size);
        Scan t;
        VezSetBufferSize(&t.d, size);
        t.d.line = 1;
        ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
        void *text = nullptr;
        int ws = 1;
        ASSERT_EQ(VezParseMultiCharData(&t.d, VezParseMultiNextChar(&t.d), &text, &ws, nullptr), 0u) << t.col.all;
        EXPECT_EQ(std::string(static_cast<const char *>(text)), want);
        EXPECT_EQ(ws, 0);
        EXPECT_EQ(t.d.line, 61u);
        EXPECT_EQ(t.Rest(false), "end");
    }
    unlink(path.c_str());
}

TEST(VxpCharData, TextDeclarationOfAnExternalEntityIsTaken)
{
    std::string path = TempFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>body");
    Scan t;
    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, VEZ_TD_ENTITY, 0), 0u);
    EXPECT_EQ(t.Rest(false), "body");
    unlink(path.c_str());
}

TEST(VxpCharData, PopInPullModeSignalsTheEntityEnd)
{
    Scan t;
    t.d.evMode = 1;
    t.Push("outer");
    std::string inner = "in";
    ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(inner.data()), inner.size(), nullptr, nullptr,
                               nullptr),
              0u);
    VezInputLocation *loc = t.d.curSource->location;
    EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('i'));
    EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('n'));
    EXPECT_EQ(t.d.evEntityEnd, 0);
    EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('o'));
    EXPECT_EQ(t.d.evEntityEnd, 1);
    EXPECT_EQ(t.d.evEntityLoc, loc);
}

TEST(VxpCharData, EntityTextIsReadInPlaceInCollectedMode)
{
    Scan t;
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(&t.d, "\xC3\xA9t\xC3\xA9", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, "in &#66; side", nullptr,
                            nullptr, nullptr, nullptr, &added),
              0u);
    t.Push("[&\xC3\xA9t\xC3\xA9;]<x");
    void *text = nullptr;
    int ws = 1;
    ASSERT_EQ(VezParseMultiCharData(&t.d, VezParseMultiNextChar(&t.d), &text, &ws, nullptr), 0u) << t.col.all;
    EXPECT_STREQ(static_cast<const char *>(text), "[in B side]");
    EXPECT_EQ(t.Rest(false), "x");
    VezMemFreeDTD(&t.d, &t.d.dtd);
}

TEST(VxpCharData, LongTextsGrowTheOpenString)
{
    for (int sax : {0, 1}) {
        SCOPED_TRACE(sax);
        Scan t;
        VezMemTerm(t.d.mem);
        t.d.mem = VezMemInit(t.x, &t.d, 0, sax);
        std::string body;
        for (int i = 0; i < 40000; ++i) body += "\xE2\x82\xAC" "abcdef";
        t.Push(body + "<" + body + "--");
        void *text = nullptr;
        ASSERT_EQ(VezParseMultiCharData(&t.d, VezParseMultiNextChar(&t.d), &text, nullptr, nullptr), 0u);
        EXPECT_EQ(std::string(static_cast<const char *>(text)), body);
        if (sax) VezMemScratchReset(t.d.mem);
        ASSERT_EQ(VezParseMultiUntil(&t.d, 0, vxppar_eocom, &text), 0u);
        EXPECT_EQ(std::string(static_cast<const char *>(text)), body);
    }
}
