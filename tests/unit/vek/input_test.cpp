// The input source stack: decoding into text blocks at every buffer size
// (CR LF pairs, multi-byte characters and surrogate pairs cut by a block
// end), character checks, empty input, the source kinds, the external
// access policy, the lookbehind and the hard end of an external subset.
#include "vektest.h"

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include "test_tmp.h"

namespace {

struct Doc {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    explicit Doc(const char *const *wl = nullptr, uint32_t wlCount = 0, int sax = 0, const char *data = "UTF8")
    {
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", wl, wlCount, nullptr, "data_encoding", data, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, sax);
        d.inputBufferSize = 262144;
    }
    ~Doc()
    {
        VxpbufCloseAll(&d);
        if (d.callerStream) TavStreamTerm(d.callerStream);
        VezMemTerm(d.mem);
        XmlDestroyCtx(x);
    }
    std::u16string ReadAll(uint32_t *lines = nullptr)
    {
        std::u16string out;
        for (uint32_t c; (c = VezParseMultiNextChar(&d)) != 0;) {
            out.push_back(static_cast<char16_t>(c));
            if (lines) *lines = d.line;
        }
        return out;
    }
};

std::string Utf8(const std::u16string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) o += static_cast<char>(c);
        else if (c < 0x800) { o += static_cast<char>(0xC0 | (c >> 6)); o += static_cast<char>(0x80 | (c & 63)); }
        else if (c < 0x10000) {
            o += static_cast<char>(0xE0 | (c >> 12));
            o += static_cast<char>(0x80 | ((c >> 6) & 63));
            o += static_cast<char>(0x80 | (c & 63));
        } else {
            o += static_cast<char>(0xF0 | (c >> 18));
            o += static_cast<char>(0x80 | ((c >> 12) & 63));
            o += static_cast<char>(0x80 | ((c >> 6) & 63));
            o += static_cast<char>(0x80 | (c & 63));
        }
    }
    return o;
}

std::string Utf16(const std::u16string &s, bool little, bool bom)
{
    std::string o;
    auto put = [&](char16_t u) {
        char a = static_cast<char>(u >> 8), b = static_cast<char>(u & 0xFF);
        if (little) { o += b; o += a; } else { o += a; o += b; }
    };
    if (bom) put(0xFEFF);
    for (char16_t u : s) put(u);
    return o;
}

std::string WriteTemp(const std::string &bytes)
{
    TEST_TMP_TEMPLATE(path, "vekinXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

// Line ends as the parser sees them.
std::u16string Normalised(const std::u16string &s, bool keepCrlf)
{
    std::u16string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'\r') {
            o += u'\n';
            if (i + 1 < s.size() && s[i + 1] == u'\n') {
                ++i;
                if (keepCrlf) o += u'\r';
            }
        } else {
            o += s[i];
        }
    }
    return o;
}

// What the markup reader delivers: the CR of a kept pair is skipped.
std::u16string AsRead(const std::u16string &normalised)
{
    std::u16string o;
    for (size_t i = 0; i < normalised.size(); ++i) {
        o += normalised[i];
        if (normalised[i] == u'\n' && i + 1 < normalised.size() && normalised[i + 1] == u'\r') ++i;
    }
    return o;
}

}  // namespace

TEST(VxpbufBlocks, BoundariesAreInvisibleAtTheSmallestBufferSize)
{
    // Pieces that a block end may cut: CR LF, a lone CR, two-, three- and
    // four-byte UTF-8 characters, a surrogate pair, and a CR at the end.
    const std::u16string unit = u"<a>x\r\ny\rz \u00E9\u20AC\U0001F600\t\r\n\r\n</a>";
    std::u16string body;
    for (int i = 0; i < 40; ++i) body += unit;
    body += u"\r";
    struct Form { const char *name; int kind; };
    const Form forms[] = {{"UTF-8", 0}, {"UTF-16LE with mark", 1}, {"UTF-16BE with mark", 2}, {"UTF-16LE", 3}};
    for (const Form &f : forms)
        for (int keep = 0; keep < 2; ++keep)
            for (uint32_t size : {64u, 262144u})
                for (int pad = 0; pad < (size == 64 ? 64 : 1); ++pad) {
                    SCOPED_TRACE(std::string(f.name) + " keep_crlf " + std::to_string(keep) + " size " +
                                 std::to_string(size) + " pad " + std::to_string(pad));
                    std::u16string doc = u"<?xml version=\"1.0\"?>" + std::u16string(static_cast<size_t>(pad), u' ') + body;
                    std::string bytes = f.kind == 0   ? Utf8(doc)
                                        : f.kind == 1 ? Utf16(doc, true, true)
                                        : f.kind == 2 ? Utf16(doc, false, true)
                                                      : Utf16(doc, true, false);
                    std::string path = WriteTemp(bytes);
                    Doc t;
                    t.d.keepCrlf = static_cast<uint8_t>(keep);
                    ASSERT_EQ(VezSetBufferSize(&t.d, size), 0u);
                    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u) << t.col.all;
                    uint32_t lines = 0;
                    std::u16string got = t.ReadAll(&lines);
                    unlink(path.c_str());
                    std::u16string want = AsRead(Normalised(doc, keep));
                    ASSERT_EQ(got.size(), want.size());
                    ASSERT_TRUE(got == want);
                    EXPECT_EQ(lines, 1u + 40u * 4u + 1u);
                    EXPECT_EQ(t.d.depth, 0u);
                    EXPECT_EQ(t.col.calls, 0);
                }
}

TEST(VxpbufBlocks, KeptCarriageReturnsReachCharacterData)
{
    // With keep_crlf the block holds LF then CR for a pair, also when the
    // pair is cut by the block end.
    for (int pad = 0; pad < 64; ++pad) {
        SCOPED_TRACE(pad);
        std::string doc = std::string(256 + static_cast<size_t>(pad), 'a') + "\r\nb";
        std::string path = WriteTemp(doc);
        Doc t;
        t.d.keepCrlf = 1;
        VezSetBufferSize(&t.d, 64);
        ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
        std::u16string raw;
        for (;;) {
            while (t.d.mbCur < t.d.mbEnd) raw += static_cast<char16_t>(*t.d.mbCur++);
            if (!VxpbufNext(&t.d)) break;
        }
        unlink(path.c_str());
        EXPECT_TRUE(raw == std::u16string(256 + static_cast<size_t>(pad), u'a') + u"\n\rb");
    }
}

TEST(VxpbufBlocks, LookbehindLetsAProductionStepBackOverABlockStart)
{
    std::string doc = std::string(256, 'a') + std::string(58, 'b') + "opqrst" + "u\nvwxyz";
    std::string path = WriteTemp(doc);
    Doc t;
    VezSetBufferSize(&t.d, 64);
    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
    for (int i = 0; i < 256 + 64; ++i) VezParseMultiNextChar(&t.d);
    // The first character of the third block: 'u', then the LF.
    EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('u'));
    EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('\n'));
    EXPECT_EQ(t.d.line, 2u);
    for (int i = 0; i < 8; ++i) VezParseMultiUnread(&t.d);
    EXPECT_EQ(t.d.line, 1u);
    std::u16string again;
    for (int i = 0; i < 8; ++i) again += static_cast<char16_t>(VezParseMultiNextChar(&t.d));
    EXPECT_TRUE(again == u"opqrstu\n");
    EXPECT_EQ(t.d.line, 2u);
    unlink(path.c_str());
}

TEST(VxpbufInput, EmptyInputOfEveryKindIs229)
{
    std::string path = WriteTemp("");
    {
        Doc t;
        EXPECT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 229u);
        EXPECT_EQ(t.col.calls, 0);  // the parse entry reports it
    }
    {
        Doc t;
        uint8_t b[1] = {0};
        EXPECT_EQ(VxpbufPushString(&t.d, b, 0, nullptr, nullptr, nullptr), 229u);
        EXPECT_EQ(VxpbufPushString(&t.d, nullptr, 3, nullptr, nullptr, nullptr), 1u);
    }
    {
        Doc t;
        FILE *fp = fopen(path.c_str(), "r");
        EXPECT_EQ(VxpbufPushStdio(&t.d, fp, nullptr, nullptr, nullptr, 0, 0), 229u);
        VxpbufCloseAll(&t.d);
        fclose(fp);
    }
    unlink(path.c_str());
}

TEST(VxpbufInput, CharacterChecksAndBrokenSurrogates)
{
    struct Row { std::u16string text; uint32_t rc; uint32_t line; uint8_t noChecks; };
    const Row rows[] = {
        {u"<a>\n\nx\u0001</a>", 217, 3, 0},
        {u"<a>\n\nx\u0001</a>", 0, 0, 1},
        {u"<a>\uFFFE</a>", 217, 1, 0},
        {std::u16string(u"<a>") + char16_t(0xD800) + u"x</a>", 285, 1, 0},
        {std::u16string(u"<a>") + char16_t(0xDC00) + u"</a>", 217, 1, 0},
        {u"<a>\U0001F600</a>", 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(Utf8(r.text));
        Doc t;
        t.d.noCheckChars = r.noChecks;
        std::string bytes = Utf16(r.text, true, true);
        uint32_t rc = VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), nullptr,
                                       nullptr, nullptr);
        EXPECT_EQ(rc, r.rc);
        if (r.rc) {
            EXPECT_EQ(t.d.line, r.line);
            EXPECT_EQ(t.col.last, r.rc);
        }
    }
    // A lone high surrogate at the very end of a file.
    std::string path = WriteTemp(Utf16(std::u16string(300, u'a') + char16_t(0xD83D), true, true));
    Doc t;
    VezSetBufferSize(&t.d, 64);
    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
    t.ReadAll();
    EXPECT_EQ(t.col.last, 285u);
    unlink(path.c_str());
}

TEST(VxpbufInput, TruncatedMultiByteCharacterAtTheEndIsAConversionError)
{
    std::string path = WriteTemp(std::string(300, 'a') + "\xE2\x82");
    Doc t;
    VezSetBufferSize(&t.d, 64);
    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
    std::u16string got = t.ReadAll();
    EXPECT_EQ(got.size(), 300u);
    EXPECT_EQ(t.col.last, 200u);
    unlink(path.c_str());
}

TEST(VxpbufInput, InMemorySourcesAndExplicitEncoding)
{
    {
        // With an explicit encoding the bytes are not examined: the mark stays.
        Doc t;
        std::string b = "\xEF\xBB\xBF<a/>";
        pdnlLid room;
        pdnlLid *lid = XmlEncoding2Lid("UTF-8", &room, t.x->nlsGlobal);
        ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, lid, nullptr), 0u);
        EXPECT_EQ(VezParseMultiNextChar(&t.d), 0xFEFFu);
    }
    {
        Doc t;
        std::string b = "\xEF\xBB\xBF<a/>";
        ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr), 0u);
        EXPECT_TRUE(t.ReadAll() == u"<a/>");
        EXPECT_EQ(t.d.depth, 0u);
    }
    {
        Doc t;
        const uint16_t text[] = {'<', 'b', '>', 0x0D, 0x0A, 'c', 0};
        ASSERT_EQ(VxpbufPushString2(&t.d, text, 6, nullptr), 0u);
        EXPECT_TRUE(t.ReadAll() == u"<b>\nc");
        EXPECT_EQ(VxpbufPushString2(&t.d, text, 0, nullptr), 0u);
        EXPECT_EQ(t.d.depth, 0u);
    }
}

TEST(VxpbufInput, StdioIsReadALineAtATime)
{
    std::string path = WriteTemp("<a>\r\n<b/>\n</a>");
    FILE *fp = fopen(path.c_str(), "r");
    Doc t;
    ASSERT_EQ(VxpbufPushStdio(&t.d, fp, nullptr, nullptr, nullptr, 0, 0), 0u);
    // The first block is the first line.
    EXPECT_EQ(t.d.mbEnd - t.d.mbCur, 4);
    EXPECT_TRUE(t.ReadAll() == u"<a>\n<b/>\n</a>");
    fclose(fp);
    unlink(path.c_str());
}

namespace {

struct MemDoc {
    std::string text;
    size_t pos = 0;
    int opens = 0, closes = 0;
    std::string lastUrl;
};
MemDoc *g_served = nullptr;

int ServeOpen(void *, const char *url, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    g_served->lastUrl = url;
    g_served->opens++;
    if (!parts || !parts->scheme || strcmp(parts->scheme, "internal") != 0 || !parts->file ||
        strcmp(parts->file, "a.dtd") != 0)
        return 5;
    g_served->pos = 0;
    *length = g_served->text.size();
    *handle = g_served;
    return 0;
}
int ServeRead(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    MemDoc *m = static_cast<MemDoc *>(*handle);
    size_t n = std::min(size, m->text.size() - m->pos);
    memcpy(buf, m->text.data() + m->pos, n);
    m->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = m->pos == m->text.size();
    return 0;
}
int ServeClose(void *, void **handle)
{
    static_cast<MemDoc *>(*handle)->closes++;
    return 0;
}

}  // namespace

TEST(VxpbufAccess, OutsideInputOpensOnlyWhatTheWhitelistOrTheBuiltInDocumentsAllow)
{
    std::string path = WriteTemp("<!ELEMENT a ANY>");
    std::string fileUrl = "file://" + path;
    MemDoc served;
    served.text = "<!ELEMENT b EMPTY>";
    g_served = &served;
    {
        // No whitelist: nothing from outside.
        Doc t;
        EXPECT_EQ(VxpbufPushRI(&t.d, fileUrl.c_str(), nullptr, nullptr, nullptr, 0, 0, 0), 261u);
        EXPECT_EQ(VxpbufPushRI(&t.d, "http://example.invalid/x.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 261u);
        EXPECT_EQ(VxpbufPushRI(&t.d, "internal:///a.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 261u);
        EXPECT_EQ(t.d.depth, 0u);
        // The built-in documents, served through the callbacks of their
        // access kind, stay reachable.
        ASSERT_EQ(VezAccess(&t.d, VEZ_ACC_OTHER, &ServeOpen, &ServeClose, &ServeRead), 0u);
        ASSERT_EQ(VxpbufPushRI(&t.d, "internal:///a.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 0u) << t.col.all;
        EXPECT_EQ(served.lastUrl.rfind("internal:", 0), 0u) << served.lastUrl;
        EXPECT_TRUE(t.ReadAll() == u"<!ELEMENT b EMPTY>");
        EXPECT_EQ(served.closes, 1);
        // A name the callbacks refuse cannot be opened.
        EXPECT_EQ(VxpbufPushRI(&t.d, "other:///x.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 202u);
    }
    {
        const char *wl[] = {fileUrl.c_str(), "http://example.invalid/x.dtd"};
        Doc t(wl, 2);
        ASSERT_EQ(VxpbufPushRI(&t.d, fileUrl.c_str(), nullptr, nullptr, nullptr, 0, 0, 0), 0u) << t.col.all;
        EXPECT_TRUE(t.ReadAll() == u"<!ELEMENT a ANY>");
        // Whitelisted: read through a URL connection, which cannot reach
        // the host.
        EXPECT_EQ(VxpbufPushRI(&t.d, "http://example.invalid/x.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 202u);
        EXPECT_EQ(VxpbufPushRI(&t.d, "file:///etc/passwd", nullptr, nullptr, nullptr, 0, 0, 0), 261u);
    }
    unlink(path.c_str());
}

TEST(VxpbufAccess, MessagesDoNotShowUserAndPassword)
{
    UseShippedMessages();
    Doc t;
    EXPECT_EQ(VxpbufPushRI(&t.d, "http://alice:s3cret@example.invalid/x.dtd", nullptr, nullptr, nullptr, 0, 0, 0), 261u);
    EXPECT_EQ(t.col.all.find("s3cret"), std::string::npos) << t.col.all;
    EXPECT_EQ(t.col.all.find("alice"), std::string::npos) << t.col.all;
    EXPECT_NE(t.col.all.find("example.invalid/x.dtd"), std::string::npos) << t.col.all;
    char buf[128];
    EXPECT_STREQ(VxpbufSafeUrl("ftp://u:p@h:21/a@b", buf, sizeof buf), "ftp://h:21/a@b");
    EXPECT_STREQ(VxpbufSafeUrl("file:///a@b", buf, sizeof buf), "file:///a@b");
}

TEST(VxpbufAccess, CallbackInstallationAndTheCallerStream)
{
    Doc t;
    EXPECT_EQ(VezAccess(&t.d, 8, &ServeOpen, &ServeClose, &ServeRead), 268u);
    EXPECT_EQ(VezAccess(&t.d, -1, &ServeOpen, &ServeClose, &ServeRead), 268u);
    EXPECT_EQ(VezAccess(&t.d, 7, &ServeOpen, nullptr, &ServeRead), 269u);
    EXPECT_EQ(VezAccess(nullptr, 7, &ServeOpen, &ServeClose, &ServeRead), 1u);
    EXPECT_EQ(VxpbufPushStream(&t.d, nullptr, nullptr, nullptr, nullptr, 0, 0), 1u);
    MemDoc served;
    served.text = std::string(300, 'q') + "\r\nend";
    g_served = &served;
    ASSERT_EQ(VezAccess(&t.d, 7, &ServeOpen, &ServeClose, &ServeRead), 0u);
    // The caller stream composes no URL: the callback sees an empty one.
    EXPECT_EQ(VxpbufPushStream(&t.d, &served, nullptr, nullptr, nullptr, 0, 0), 202u);
    (void)VezAccess(&t.d, 7, [](void *, const char *, XmlUrlParts *, uint64_t *, void **) { return 0; }, &ServeClose,
                    &ServeRead);
    served.pos = 0;
    VezSetBufferSize(&t.d, 64);
    ASSERT_EQ(VxpbufPushStream(&t.d, &served, nullptr, nullptr, nullptr, 0, 0), 0u);
    EXPECT_TRUE(t.ReadAll() == std::u16string(300, u'q') + u"\nend");
}

TEST(VxpbufStack, ExternalSubsetEndsOnceThenTheDocumentResumes)
{
    std::string dtd = WriteTemp("<!ELEMENT a ANY>");
    Doc t;
    std::string doc = "<!DOCTYPE a SYSTEM 'x'><a/>";
    ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(doc.data()), doc.size(), nullptr, nullptr, nullptr), 0u);
    for (int i = 0; i < 23; ++i) VezParseMultiNextChar(&t.d);
    ASSERT_EQ(VxpbufPushFile(&t.d, dtd.c_str(), nullptr, nullptr, nullptr, VEZ_TD_DTD, 1), 0u);
    EXPECT_EQ(t.d.depth, 2u);
    std::u16string sub;
    for (uint32_t c; (c = VezParseMultiNextChar(&t.d)) != 0;) sub += static_cast<char16_t>(c);
    // The padded subset ends with a space; the reader returns 0 once.
    EXPECT_TRUE(sub == u"<!ELEMENT a ANY> ");
    EXPECT_EQ(t.d.depth, 1u);
    EXPECT_TRUE(t.ReadAll() == u"<a/>");
    EXPECT_EQ(t.d.depth, 0u);
    unlink(dtd.c_str());
}

TEST(VxpbufStack, EntitySourcesAndKeptBlocks)
{
  for (const char *data : {"UTF8", "UTF16"}) {
    SCOPED_TRACE(data);
    Doc t(nullptr, 0, 0, data);
    std::string doc = "<a>&e;</a>";
    std::string ent = "entity text";
    ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(doc.data()), doc.size(), nullptr, nullptr, nullptr), 0u);
    std::u16string got;
    for (int i = 0; i < 6; ++i) got += static_cast<char16_t>(VezParseMultiNextChar(&t.d));
    VezEntity e = {};
    ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(ent.data()), ent.size(), &e, nullptr, nullptr), 0u);
    EXPECT_EQ(t.d.curSource->location->entity, &e);
    EXPECT_EQ(t.d.curSource->sequence, 1u);
    got += t.ReadAll();
    EXPECT_TRUE(got == u"<a>&e;entity text</a>");
    // DOM mode with UTF-16 data: nodes point into the text, so the blocks
    // of popped sources stay with the context.
    EXPECT_EQ(VxpmListCount(t.d.keptMb), strcmp(data, "UTF16") == 0 ? 2u : 0u);
    EXPECT_EQ(VxpmListCount(t.d.locations), 2u);
    const char *missing = "/nonexistent/dir/x.xml";
    EXPECT_EQ(VxpbufPushFile(&t.d, missing, nullptr, nullptr, nullptr, 0, 0), 202u);
    EXPECT_EQ(t.d.depth, 0u);
  }
}

namespace {

struct SbDoc {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    explicit SbDoc(const char *data)
    {
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", data, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) {
            EXPECT_EQ(VekInit(x, nullptr), 0u);
        }
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    ~SbDoc()
    {
        VxpbufCloseAll(&d);
        VezMemTerm(d.mem);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    std::string ReadAll(uint32_t *lines = nullptr)
    {
        std::string out;
        for (uint32_t c; (c = VezParseNextChar(&d)) != 0;) {
            out.push_back(static_cast<char>(c));
            if (lines) *lines = d.line;
        }
        return out;
    }
};

}  // namespace

TEST(VxpbufSingleByte, BoundariesAreInvisibleOnTheSingleBytePath)
{
    const std::u16string unit = u"<a>x\r\ny\rz \u00E9\u00FC\t\r\n</a>";
    std::u16string body;
    for (int i = 0; i < 30; ++i) body += unit;
    for (const char *data : {"ISO-8859-1", "WE8EBCDIC1047"}) {
        for (int form = 0; form < 2; ++form)
            for (uint32_t size : {64u, 262144u})
                for (int pad = 0; pad < (size == 64 ? 64 : 1); ++pad) {
                    SCOPED_TRACE(std::string(data) + " form " + std::to_string(form) + " size " +
                                 std::to_string(size) + " pad " + std::to_string(pad));
                    std::u16string doc = u"<?xml version=\"1.0\"?>" + std::u16string(static_cast<size_t>(pad), u' ') + body;
                    std::string bytes = form == 0 ? Utf8(doc) : Utf16(doc, false, true);
                    std::string path = WriteTemp(bytes);
                    SbDoc t(data);
                    VezSetBufferSize(&t.d, size);
                    ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u) << t.col.all;
                    uint32_t lines = 0;
                    std::string got = t.ReadAll(&lines);
                    unlink(path.c_str());
                    std::u16string norm = Normalised(doc, false);
                    std::string want(norm.size() * 2, '\0');
                    long n = pdnlgu2t(want.data(), t.x->dataLid->csid, want.size(),
                                      reinterpret_cast<const uint16_t *>(norm.data()), norm.size(), 0, t.x->nlsGlobal);
                    ASSERT_EQ(n, static_cast<long>(norm.size()));
                    want.resize(static_cast<size_t>(n));
                    ASSERT_TRUE(got == want);
                    EXPECT_EQ(lines, 1u + 30u * 3u);
                    EXPECT_EQ(t.col.calls, 0);
                }
    }
}

TEST(VxpbufSingleByte, ChecksAndUnrepresentableCharacters)
{
    {
        SbDoc t("ISO-8859-1");
        std::string b = "<a>\n\x01</a>";
        EXPECT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr), 216u);
        EXPECT_EQ(t.d.line, 2u);
    }
    {
        SbDoc t("ISO-8859-1");
        t.d.noCheckChars = 1;
        std::string b = "<a>\x01</a>";
        ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(t.ReadAll(), b);
    }
    {
        // The euro sign has no place in ISO-8859-1 data.
        SbDoc t("ISO-8859-1");
        std::string b = "<a>\xE2\x82\xAC</a>";
        EXPECT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr), 200u);
    }
}

TEST(VxpbufDump, RawBlocksGoToNumberedFilesOnlyWhenTheSwitchIsOn)
{
    // Multi-byte and single-byte decoding both dump; the files hold the
    // bytes that decoding receives (CR LF pairs as they came), the first
    // block after the byte-order mark that detection took off.
    const std::string mark = "\xEF\xBB\xBF";
    const std::string raw = "<a>" + std::string(600, 'x') + "\r\n</a>";
    TEST_TMP_TEMPLATE(dir, "vekdumpXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    char back[4096];
    ASSERT_NE(getcwd(back, sizeof back), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    auto files = [&] {
        std::vector<std::string> names;
        if (DIR *d = opendir(".")) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    auto slurp = [](const std::string &name) {
        std::string out;
        if (FILE *f = fopen(name.c_str(), "rb")) {
            for (int c; (c = fgetc(f)) != EOF;) out += static_cast<char>(c);
            fclose(f);
        }
        return out;
    };
    for (int single = 0; single < 2; ++single)
        for (int on = 0; on < 2; ++on) {
            SCOPED_TRACE(std::string(single ? "single-byte" : "multi-byte") + (on ? " on" : " off"));
            std::string path = WriteTemp(mark + raw);
            std::string joined;
            std::vector<std::string> names;
            {
                auto run = [&](VezCtx &d) {
                    d.dump = static_cast<uint8_t>(on);
                    ASSERT_EQ(VezSetBufferSize(&d, 64), 0u);
                    ASSERT_EQ(VxpbufPushFile(&d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
                    while ((d.xctx->singleByte ? VezParseNextChar(&d) : VezParseMultiNextChar(&d)) != 0) {
                    }
                    char prefix[64];
                    snprintf(prefix, sizeof prefix, "VEZ-DATADUMP-%X-001-",
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&d) & 0xFFFFFFFFu));
                    names = files();
                    for (size_t i = 0; i < names.size(); ++i) {
                        char want[96];
                        snprintf(want, sizeof want, "%s%03zu", prefix, i + 1);
                        EXPECT_EQ(names[i], want);
                        joined += slurp(names[i]);
                    }
                };
                if (single) {
                    SbDoc t("ISO-8859-1");
                    run(t.d);
                } else {
                    Doc t;
                    run(t.d);
                }
            }
            unlink(path.c_str());
            for (const std::string &n : names) unlink(n.c_str());
            if (on) {
                EXPECT_GE(names.size(), 3u);
                EXPECT_EQ(joined, raw);
            } else {
                EXPECT_TRUE(names.empty());
            }
        }
    ASSERT_EQ(chdir(back), 0);
    rmdir(dir);
}
