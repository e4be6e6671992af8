// Character-set conversion of fragment bodies: the decision, name
// resolution, bodies in buckets split at every point converted to exactly
// what iconv makes of the whole text, small output buffers, and the new
// Content-Type.
#include "co_env.h"

#include <iconv.h>

#include "../brigade/brigade_check.h"
#include "http/wxht.h"

namespace {

// iconv of a whole text; false when iconv refuses it.
bool Iconv(const char *to, const char *from, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string buf(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = buf.data();
    size_t il = in.size(), ol = buf.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il) return false;
    buf.resize(buf.size() - ol);
    *out = buf;
    return true;
}

wxtx T(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
std::string S(const wxtx &t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

class Charset : public ::testing::Test {
protected:
    void SetUp() override
    {
        cotest::Start(4);
        static bool nls = false;
        if (!nls) {
            ASSERT_EQ(NLS_Init(), 0);
            nls = true;
        }
        ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    }
    void TearDown() override
    {
        cache_documentBufferDataSize = 8152;
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    // Converts the buckets from one external name to another: 0 with the
    // bytes and the output bucket lengths, or the failure code.
    int Convert(const char *to, const char *from, const std::vector<std::string> &buckets, std::string *out,
                std::vector<uint32_t> *lens = nullptr)
    {
        CsCsData cs;
        CS_InitCSData(&cs, ctx);
        wxtx page = T(to), frag = T(from);
        if (CS_GetTavrinNames(&cs, &page, &frag) != 1) return -1;
        wxbrBrigadeT *src = cotest::BrigadeOf(ctx, buckets), *dst = nullptr;
        const int r = wxhtCSConvertBrigade(src, &dst, &cs);
        if (r == 0) {
            EXPECT_TRUE(brtest::Check(dst));
            *out = cotest::Bytes(dst, lens);
        }
        EXPECT_TRUE(cotest::Bytes(src) == [&] {
            std::string all;
            for (auto &b : buckets) all += b;
            return all;
        }());
        wxbrDestroyBrigadeF(globalBrigadeCtx, src, 0, WXMM_COMMENT);
        wxbrDestroyBrigadeF(globalBrigadeCtx, dst, 0, WXMM_COMMENT);
        return r;
    }
    wxmmCtx *ctx = nullptr;
};

TEST_F(Charset, Decision)
{
    const struct {
        const char *frag, *page;
        int result;
        const char *fragCs, *pageCs;
    } cases[] = {
        {"text/html; charset=ISO-8859-1", "text/html; charset=iso-8859-1", 0, "ISO-8859-1", "iso-8859-1"},
        {"text/html", "text/html; charset=utf-8", 0, "", "utf-8"},
        {"text/html; charset=utf-8", "text/html", 0, "utf-8", ""},
        {"text/plain;charset=\"iso-8859-1\"", "text/html; level=1; charset=utf-8", 1, "iso-8859-1", "utf-8"},
        {"text/html; charset=utf-8", "text/html; charset=utf-16", 1, "utf-8", "utf-16"},
        {"text/html; charset=big5", "text/html; charset=gbk", 1, "big5", "gbk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frag);
        wxtx f = T(c.frag), p = T(c.page), pc{}, fc{};
        EXPECT_EQ(CSShouldConvert(&f, &p, &pc, &fc), c.result);
        EXPECT_EQ(S(fc), c.fragCs);
        EXPECT_EQ(S(pc), c.pageCs);
    }
    // Names: equal sets under different names need nothing, unknown
    // names are not converted.
    const struct {
        const char *page, *frag;
        int result;
    } names[] = {{"utf-8", "ISO-8859-1", 1}, {"latin1", "ISO-8859-1", 0}, {"utf-8", "x-no-such-set", 0},
                 {"x-no-such-set", "utf-8", 0}, {"", "utf-8", 1}, {"", "iso-8859-1", 0}};
    for (const auto &n : names) {
        SCOPED_TRACE(std::string(n.page) + " <- " + n.frag);
        CsCsData cs;
        CS_InitCSData(&cs, ctx);
        wxtx p = T(n.page), f = T(n.frag);
        EXPECT_EQ(CS_GetTavrinNames(&cs, *n.page ? &p : nullptr, &f), n.result);
    }
}

TEST_F(Charset, EverySplitEqualsIconvOfTheWholeText)
{
    const std::string latin(
        "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65, \xc3\x86gir \xc3\x9f \xc2\xa9 \xc2\xbd \xc3\xbf 0123456789");
    const std::string japanese("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
                               "\xe3\x83\x88 cache \xe3\x82\xad\xe3\x83\xa3\xe3\x83\x83\xe3\x82\xb7\xe3\x83\xa5");
    const std::string chinese("\xe7\xbc\x93\xe5\xad\x98\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8 gzip "
                              "\xe5\x8e\x8b\xe7\xbc\xa9 \xf0\x9f\x98\x80!");
    const std::string korean("\xec\xba\x90\xec\x8b\x9c \xec\x84\x9c\xeb\xb2\x84 ok");
    const std::string smile("a\xf0\x9f\x98\x80 b \xe2\x82\xac z");
    const struct {
        const char *from, *to;   // external names (also iconv's)
        std::string utf8;        // the text, in UTF-8
    } cases[] = {
        {"ISO-8859-1", "UTF-8", latin},     {"UTF-8", "ISO-8859-1", latin},
        {"UTF-8", "Shift_JIS", japanese},   {"EUC-JP", "UTF-8", japanese},
        {"Shift_JIS", "EUC-JP", japanese},  {"GB18030", "UTF-8", chinese},
        {"UTF-8", "GB18030", chinese},      {"EUC-KR", "UTF-16LE", korean},
        {"UTF-8", "UTF-16BE", smile},       {"UTF-16LE", "UTF-8", smile},
        {"windows-1252", "UTF-8", "\xe2\x82\xac \xe2\x80\x9equoted\xe2\x80\x9c \xe2\x80\xa6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        std::string src, want, got;
        ASSERT_TRUE(Iconv(c.from, "UTF-8", c.utf8, &src));
        ASSERT_TRUE(Iconv(c.to, c.from, src, &want));
        ASSERT_EQ(Convert(c.to, c.from, {src}, &got), 0);
        EXPECT_TRUE(got == want);
        for (size_t k = 0; k <= src.size(); ++k) {
            ASSERT_EQ(Convert(c.to, c.from, {src.substr(0, k), src.substr(k)}, &got), 0);
            ASSERT_TRUE(got == want) << "split at " << k;
        }
        for (size_t k = 1; k + 1 < src.size(); ++k) {
            ASSERT_EQ(Convert(c.to, c.from, {src.substr(0, k), src.substr(k, 1), src.substr(k + 1)}, &got), 0);
            ASSERT_TRUE(got == want) << "one byte alone at " << k;
        }
        std::vector<std::string> bytes;
        for (char ch : src) bytes.emplace_back(1, ch);
        ASSERT_EQ(Convert(c.to, c.from, bytes, &got), 0);
        EXPECT_TRUE(got == want);
    }
}

TEST_F(Charset, OutputBuffersAreFullButTheLastAndCharactersAreNotCut)
{
    // Latin-1 bytes above 127 grow to two bytes in UTF-8; with 16-byte
    // buffers a character that does not fit goes whole to the next one.
    std::string src;
    for (int i = 0; i < 2000; ++i) src += static_cast<char>(i % 3 ? 0xe9 : 'a');
    std::string want;
    ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", src, &want));
    cache_documentBufferDataSize = 16;
    std::string got;
    std::vector<uint32_t> lens;
    ASSERT_EQ(Convert("utf-8", "iso-8859-1", {src.substr(0, 777), src.substr(777)}, &got, &lens), 0);
    EXPECT_TRUE(got == want);
    EXPECT_GT(got.size(), src.size());
    ASSERT_GT(lens.size(), 100u);
    size_t at = 0;
    for (size_t i = 0; i < lens.size(); ++i) {
        EXPECT_LE(lens[i], 16u);
        if (i + 1 < lens.size()) {
            EXPECT_GE(lens[i], 15u) << "bucket " << i;
        }
        // Every bucket starts at a character boundary.
        EXPECT_NE(static_cast<unsigned char>(got[at]) & 0xc0, 0x80) << "bucket " << i;
        at += lens[i];
    }
}

TEST_F(Charset, EmptyBodyAndCutLastCharacter)
{
    std::string got = "x";
    std::vector<uint32_t> lens;
    ASSERT_EQ(Convert("utf-8", "iso-8859-1", {}, &got, &lens), 0);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(lens.empty());
    // A body that ends inside a character ends with the substitute.
    ASSERT_EQ(Convert("utf-16le", "utf-8", {"ab", "\xe6\x97"}, &got), 0);
    EXPECT_EQ(got, std::string("a\0b\0\xfd\xff", 6));
}

TEST_F(Charset, ContentTypeNamesThePageCharset)
{
    const struct {
        const char *frag;
        const char *want;
    } cases[] = {{"text/plain; charset=iso-8859-1", "text/plain; charset=utf-8"},
                 {"text/html;charset=big5;level=2", "text/html; charset=utf-8"},
                 {"", "text/html; charset=utf-8"},
                 {" ; charset=x", "text/html; charset=utf-8"}};
    for (const auto &c : cases) {
        wxtx f = T(c.frag), pc = T("utf-8"), out{};
        ASSERT_EQ(CSUpdateContTypeHeader(&f, &pc, ctx, &out), 0);
        EXPECT_EQ(S(out), c.want);
    }
}

}  // namespace
