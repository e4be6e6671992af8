// Input encoding detection: byte-order marks, UTF-16 without a mark, the
// XML declaration in ASCII and EBCDIC with either quote, UCS-4 refused,
// the caller's encoding as default and as override, and the HTTP charset.
#include "vektest.h"

#include <string>

namespace {

struct Det {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    pdnlLid room;
    explicit Det(const char *inputProp = nullptr, const char *inputEnc = nullptr)
    {
        uint32_t err = 0;
        if (inputProp)
            x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", "UTF8", inputProp, inputEnc,
                             "error_handler", reinterpret_cast<void *>(&Collected::Handler), "error_context", &col,
                             nullptr);
        else
            x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", "UTF8", "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) VekInit(x, nullptr);
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    ~Det()
    {
        VxpbufCloseAll(&d);
        VezMemTerm(d.mem);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    void Given(const char *enc, bool forced)
    {
        d.parseLid = XmlEncoding2Lid(enc, &d.parseLidRoom, x->nlsGlobal);
        ASSERT_NE(d.parseLid, nullptr);
        d.inputForced = forced ? 1 : 0;
    }
    std::u16string ReadAll()
    {
        std::u16string out;
        for (uint32_t c; (c = VezParseMultiNextChar(&d)) != 0;) out.push_back(static_cast<char16_t>(c));
        return out;
    }
};

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

std::string Ebcdic(XmlCtx *x, const std::string &ascii)
{
    char out[512];
    long n = pdnlgcnv(out, PDNL_CSID_WE8EBCDIC1047, sizeof out, ascii.data(), PDNL_CSID_US7ASCII, ascii.size(),
                      x->nlsGlobal);
    return std::string(out, n < 0 ? 0 : static_cast<size_t>(n));
}

std::u16string U(const std::string &latin1)
{
    std::u16string o;
    for (unsigned char c : latin1) o += static_cast<char16_t>(c);
    return o;
}

}  // namespace

TEST(VezEncodingDetect, FirstBytesMarksAndDeclarations)
{
    const std::string declIso = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>";
    const std::string declIsoSq = "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>";
    const std::string declNone = "<?xml version=\"1.0\"?><a>\xC3\xA9</a>";
    struct Row {
        const char *what;
        std::string bytes;
        const char *given;   // the parse's encoding, or NULL
        bool forced;
        uint32_t rc;
        const char *enc;     // canonical name after detection
        int little;          // -1: not UTF-16
        std::u16string text; // decoded text, when rc is 0
    };
    const std::string u16be = Bytes({0, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0, '?', 0, '>'});
    const std::string u16le = Bytes({'<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0, '?', 0, '>', 0});
    const Row rows[] = {
        {"UTF-16 BE mark", Bytes({0xFE, 0xFF, 0, '<', 0, 'a', 0, '/', 0, '>'}), nullptr, false, 0, "UTF-16", 0, u"<a/>"},
        {"UTF-16 LE mark", Bytes({0xFF, 0xFE, '<', 0, 'a', 0, '/', 0, '>', 0}), nullptr, false, 0, "UTF-16", 1, u"<a/>"},
        {"UTF-16 BE without mark", u16be, nullptr, false, 0, "UTF-16", 0, u"<?xml?>"},
        {"UTF-16 LE without mark", u16le, nullptr, false, 0, "UTF-16", 1, u"<?xml?>"},
        {"UTF-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", nullptr, false, 0, "UTF-8", -1, u"<a>\u00E9</a>"},
        {"declaration, double quotes", declIso, nullptr, false, 0, "ISO-8859-1", -1, U(declIso)},
        {"declaration, single quotes", declIsoSq, nullptr, false, 0, "ISO-8859-1", -1, U(declIsoSq)},
        {"declaration without encoding keeps the default", declNone, nullptr, false, 0, "UTF-8", -1,
         u"<?xml version=\"1.0\"?><a>\u00E9</a>"},
        {"caller's encoding is the default", "<?xml version=\"1.0\"?><a>\xE9</a>", "ISO-8859-1", false, 0, "ISO-8859-1",
         -1, u"<?xml version=\"1.0\"?><a>\u00E9</a>"},
        {"the declaration beats a default", declIso, "UTF-8", false, 0, "ISO-8859-1", -1, U(declIso)},
        {"input_encoding beats the declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>", "ISO-8859-1",
         true, 0, "ISO-8859-1", -1, U("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>")},
        {"input_encoding against a UTF-8 mark", "\xEF\xBB\xBF<a/>", "ISO-8859-1", true, 283, nullptr, -1, u""},
        {"input_encoding UTF-16 against ASCII bytes", declNone, "UTF-16", true, 283, nullptr, -1, u""},
        {"input_encoding ASCII against UTF-16 bytes", u16le, "ISO-8859-1", true, 283, nullptr, -1, u""},
        {"UCS-4 BE", Bytes({0, 0, 0, '<', 0, 0, 0, 'a'}), nullptr, false, 281, nullptr, -1, u""},
        {"UCS-4 LE", Bytes({'<', 0, 0, 0, 'a', 0, 0, 0}), nullptr, false, 281, nullptr, -1, u""},
        {"UCS-4 2143", Bytes({0, 0, '<', 0, 0, 0, 'a', 0}), nullptr, false, 281, nullptr, -1, u""},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-set\"?><a/>", nullptr, false, 201, nullptr, -1,
         u""},
        {"no = after encoding", "<?xml version=\"1.0\" encoding \"UTF-8\"?><a/>", nullptr, false, 210, nullptr, -1,
         u""},
        {"no quote after =", "<?xml version=\"1.0\" encoding=UTF-8?><a/>", nullptr, false, 210, nullptr, -1, u""},
        {"unterminated name", "<?xml version=\"1.0\" encoding=\"UTF-8?><a/>", nullptr, false, 277, nullptr, -1, u""},
        {"declaration too long", "<?xml version=\"1.0\"" + std::string(300, ' ') + "?><a/>", nullptr, false, 5,
         nullptr, -1, u""},
        {"declared encoding its bytes cannot be in", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", nullptr,
         false, 283, nullptr, -1, u""},
        {"three bytes: no detection", "<a>", nullptr, false, 0, "UTF-8", -1, u"<a>"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Det t;
        if (r.given) t.Given(r.given, r.forced);
        std::string b = r.bytes;
        uint32_t rc = VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, r.rc) << t.col.all;
        if (r.rc) {
            EXPECT_EQ(t.col.last, r.rc);
            continue;
        }
        ASSERT_NE(t.d.curSource, nullptr);
        EXPECT_STREQ(t.d.curSource->encName, r.enc);
        if (r.little >= 0) {
            EXPECT_EQ(t.d.curSource->littleEndian, r.little);
        }
        EXPECT_TRUE(t.ReadAll() == r.text);
    }
}

TEST(VezEncodingDetect, EbcdicDeclaration)
{
    Det t;
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"IBM1047\"?><a>x</a>";
    std::string b = Ebcdic(t.x, ascii);
    ASSERT_EQ(b.size(), ascii.size());
    ASSERT_EQ(static_cast<unsigned char>(b[0]), 0x4Cu);
    ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr), 0u)
        << t.col.all;
    EXPECT_STREQ(t.d.curSource->encName, "IBM1047");
    std::u16string want(ascii.begin(), ascii.end());
    EXPECT_TRUE(t.ReadAll() == want);

    // The same declaration in single quotes; a missing "=" is 210 with
    // the EBCDIC code of "=".
    Det u;
    std::string sq = Ebcdic(u.x, "<?xml version='1.0' encoding='IBM1047'?><a/>");
    ASSERT_EQ(VxpbufPushString(&u.d, reinterpret_cast<uint8_t *>(sq.data()), sq.size(), nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(u.d.curSource->encName, "IBM1047");
    char name[64];
    std::string bad = Ebcdic(u.x, "<?xml version='1.0' encoding 'IBM1047'?>");
    EXPECT_EQ(VezEncodingEbcdicDecl(u.x, reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), name, sizeof name, 0),
              210u);
    // An EBCDIC document against a forced ASCII encoding.
    Det v;
    v.Given("ISO-8859-1", true);
    std::string e = Ebcdic(v.x, "<?xml version='1.0'?><a/>");
    EXPECT_EQ(VxpbufPushString(&v.d, reinterpret_cast<uint8_t *>(e.data()), e.size(), nullptr, nullptr, nullptr), 283u);
}

TEST(VezEncodingDetect, ToolkitInputEncodingIsForcedAndTheDefaultIsNot)
{
    {
        Det t("input_encoding", "ISO-8859-1");
        std::string b = "\xEF\xBB\xBF<a/>";
        EXPECT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr),
                  283u);
    }
    {
        Det t("default_input_encoding", "ISO-8859-1");
        std::string b = "\xEF\xBB\xBF<a>\xC3\xA9</a>";
        ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(b.data()), b.size(), nullptr, nullptr, nullptr),
                  0u);
        EXPECT_STREQ(t.d.curSource->encName, "UTF-8");
        EXPECT_TRUE(t.ReadAll() == u"<a>\u00E9</a>");
    }
}

TEST(VezEncodingDetect, HttpCharsetWins)
{
    struct Row { std::string headers; const char *enc; uint32_t rc; };
    const Row rows[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n", "UTF-8", 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=\"UTF-8\"\r\n\r\n", "UTF-8", 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset='UTF-8'; x=y\r\n\r\n", "UTF-8", 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=\"UTF-8\r\n\r\n", nullptr, 276},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", "ISO-8859-1", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.headers);
        Det t;
        t.Given("ISO-8859-1", true);
        // A source over the body whose header is still in front.
        std::string body = r.headers + "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>";
        std::string dummy = "x";
        pdnlLid room;
        pdnlLid *lid = XmlEncoding2Lid("ISO-8859-1", &room, t.x->nlsGlobal);
        ASSERT_EQ(VxpbufPushString(&t.d, reinterpret_cast<uint8_t *>(dummy.data()), 1, nullptr, lid, nullptr), 0u);
        t.d.curSource->mimePending = 1;
        const uint8_t *data = reinterpret_cast<const uint8_t *>(body.data());
        size_t count = body.size();
        EXPECT_EQ(VezEncodingInit(&t.d, &data, &count), r.rc);
        if (r.rc) continue;
        EXPECT_STREQ(t.d.curSource->encName, r.enc);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 5), "<?xml");
        EXPECT_EQ(count, body.size() - r.headers.size());
    }
}
