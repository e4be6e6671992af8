// URLs, versions, user agents and request-body chains of the
// administration server.
#include "admht_env.h"

using namespace marlposta;

TEST(AdmValues, URLs)
{
    struct Row {
        const char *uri, *host;
        bool        parses;
        const char *absPath, *params, *query, *outHost, *whole;
        int32_t     ssl;
    } rows[] = {
        {"/a/b;x=1?y=2", nullptr, true, "/a/b", "x=1", "y=2", "<null>", "/a/b;x=1?y=2", 0},
        {"/a?b;c", nullptr, true, "/a", "<null>", "b;c", "<null>", "/a?b;c", 0},
        {"http://h", nullptr, true, "/", "<null>", "<null>", "h", "/", 0},
        {"HTTPS://h/", nullptr, true, "/", "<null>", "<null>", "h", "/", 1},
        {"http://h:8/p?", "other", true, "/p", "<null>", "<null>", "h:8", "/p?", 0},
        {"/p", "hdr", true, "/p", "<null>", "<null>", "hdr", "/p", 0},
        {"/;", nullptr, true, "/", "<null>", "<null>", "<null>", "/;", 0},
        {"http:///p", "hdr", true, "/p", "<null>", "<null>", "hdr", "/p", 0},
        {"p/q", nullptr, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
        {"", nullptr, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    };
    for (const Row &row : rows) {
        wxmmCtx *ctx = AdmCtx();
        wxhturlT url{};
        const wxtx uri = T(row.uri), host = row.host ? T(row.host) : WXTX_NULL;
        wxhturlT *u = wxhturlFromBuffer(&uri, row.host ? &host : nullptr, &url, ctx);
        EXPECT_EQ(u != nullptr, row.parses) << row.uri;
        if (u) {
            EXPECT_EQ(S(u->absPath), row.absPath) << row.uri;
            EXPECT_EQ(S(u->params), row.params) << row.uri;
            EXPECT_EQ(S(u->query), row.query) << row.uri;
            EXPECT_EQ(S(u->host), row.outHost) << row.uri;
            EXPECT_EQ(S(u->uri), row.whole) << row.uri;
            EXPECT_EQ(u->ssl, row.ssl) << row.uri;
            EXPECT_EQ(u->textSize, u->absPath.len + u->host.len + u->query.len + u->params.len + 11);
        } else {
            EXPECT_EQ(wxhturlGetAbsPath(&url), nullptr);
        }
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

TEST(AdmValues, Versions)
{
    struct Row {
        const char *text;
        int         prefix, rc, major, minor;
    } rows[] = {
        {"HTTP/1.1", 1, 0, 1, 1},
        {"  http/1.0", 1, 0, 1, 0},
        {"HTTP/10.20", 1, 0, 10, 20},
        {"Http/1.1", 1, 9, 0, 0},
        {"HTTP/1.1x", 1, 9, 0, 0},
        {"HTTP/1.", 1, 9, 0, 0},
        {"HTTP/1", 1, 9, 0, 0},
        {"HTTP/.1", 1, 9, 0, 0},
        {"HTTP/1.1 ", 1, 9, 0, 0},
        {"HTTP/65535.65535", 1, 0, 65535, 65535},
        {"HTTP/65536.0", 1, 9, 0, 0},
        {"HTTP/1.4294967297", 1, 9, 0, 0},   // would wrap to 1.1 in 32 bits
        {"4.0 (compatible", 0, 0, 4, 0},
        {"6.0b", 0, 0, 6, 0},
        {"6.", 0, 9, 0, 0},
        {"x6.0", 0, 9, 0, 0},
    };
    for (const Row &row : rows) {
        wxhtvsnT v{0, 0, 0};
        const int rc = wxhtvsnFromBuffer(&v, row.text, static_cast<uint32_t>(strlen(row.text)), row.prefix);
        EXPECT_EQ(rc, row.rc) << row.text;
        EXPECT_EQ(v.parsed, rc == 0 ? 1 : 0) << row.text;
        EXPECT_EQ(v.major, row.major) << row.text;
        EXPECT_EQ(v.minor, row.minor) << row.text;
    }
    char buf[32];
    EXPECT_EQ(wxhtvsnToBuffer(nullptr, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "1.1");
    const wxhtvsnT v10{1, 1, 0};
    EXPECT_LT(wxhtvsnCmp(&v10, 11), 0);
}

TEST(AdmValues, UserAgents)
{
    struct Row {
        const char *agent;
        int32_t     browser, major, minor, platform;
    } rows[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", WXHTUA_MSIE, 6, 0, WXHTUA_PF_WINDOWS},
        {"Mozilla/5.0 (X11; Linux x86_64)", WXHTUA_MOZILLA, 5, 0, WXHTUA_PF_LINUX},
        {"Mozilla/4.7 [en] (X11; U; SunOS 5.8 sun4u)", WXHTUA_MOZILLA, 4, 7, WXHTUA_PF_SUNOS},
        {"curl/8.5.0", WXHTUA_OTHER, 0, 0, 0},
        {"Nokia UP.Browser/4.1", WXHTUA_UPBROWSER, 0, 0, 0},
        {"mozilla/5.0", WXHTUA_OTHER, 0, 0, 0},
    };
    for (const Row &row : rows) {
        wxmmCtx *ctx = AdmCtx();
        wxhtreqT *r = wxhtreqNew(ctx);
        const std::string b = std::string("GET / HTTP/1.1\r\nUser-Agent: ") + row.agent + "\r\n\r\n";
        uint32_t count = static_cast<uint32_t>(b.size());
        ASSERT_EQ(wxhtreqFromBuffer(r, b.data(), &count), 0);
        wxhtuaT *ua = wxhtreqGetUA(r);
        ASSERT_NE(ua, nullptr);
        EXPECT_EQ(wxhtuaGetBrowser(ua), row.browser) << row.agent;
        EXPECT_EQ(wxhtuaGetBrowserVsn(ua)->major, row.major) << row.agent;
        EXPECT_EQ(wxhtuaGetBrowserVsn(ua)->minor, row.minor) << row.agent;
        EXPECT_EQ(ua->platform, row.platform) << row.agent;
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    wxmmCtx *ctx = AdmCtx();
    wxhtreqT *r = wxhtreqNew(ctx);
    const std::string b = "GET / HTTP/1.1\r\n\r\n";
    uint32_t count = static_cast<uint32_t>(b.size());
    ASSERT_EQ(wxhtreqFromBuffer(r, b.data(), &count), 0);
    EXPECT_EQ(wxhtreqGetUA(r), nullptr);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

namespace {
std::string x_Chain(const wxhtrpbT *b, std::vector<int32_t> *lengths)
{
    std::string all;
    for (; b; b = b->next) {
        lengths->push_back(b->length);
        all.append(b->data, static_cast<size_t>(b->length));
    }
    return all;
}
}  // namespace

TEST(AdmValues, RequestBodiesEndWithANul)
{
    const uint32_t ds = wxhtrpbDataSize();
    ASSERT_EQ(ds, static_cast<uint32_t>(kAdmDocBuffer) - wxhtrpbHeaderSize);
    wxmmCtx *ctx = AdmCtx();
    // A declared length below the data size: one buffer of exactly that room.
    wxhtrpbT *shortBody = wxhtrpbInit("0123456789", 10, 10, ctx);
    EXPECT_EQ(shortBody->length, 10);
    EXPECT_EQ(shortBody->data[10], '\0');
    EXPECT_EQ(wxmmGetBlkSize(shortBody) >= wxhtrpbHeaderSize + 11, true);
    EXPECT_EQ(shortBody->next, nullptr);
    // An exact multiple of the data size: a terminator buffer of length 1.
    const std::string twice(2 * ds, 'x');
    wxhtrpbT *full = wxhtrpbInit(twice.data(), static_cast<uint32_t>(twice.size()), 0, ctx);
    std::vector<int32_t> lens;
    x_Chain(full, &lens);
    EXPECT_EQ(lens, (std::vector<int32_t>{static_cast<int32_t>(ds), static_cast<int32_t>(ds), 1}));
    EXPECT_EQ(full->next->next->data[1], '\0');
    // Appending fills the last buffer first.
    wxhtrpbT *first = wxhtrpbInit("ab", 2, 0, ctx);
    const std::string more(ds, 'm');
    wxhtrpbT *last = wxhtrpbAppend(first, more.data(), static_cast<uint32_t>(more.size()), ctx);
    lens.clear();
    EXPECT_EQ(x_Chain(first, &lens), "ab" + more);
    EXPECT_EQ(lens, (std::vector<int32_t>{static_cast<int32_t>(ds), 2}));
    EXPECT_EQ(last->data[2], '\0');
    wxhtrpbT *empty = wxhtrpbInit(nullptr, 0, 0, ctx);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->data[0], '\0');
    AdmResetEventLog();
    wxhtrpbLogPostBody(first);
    EXPECT_EQ(AdmEventLogText().find("mmmm"), std::string::npos) << "the body's bytes are never logged";
    wxhtrpbRelease(first);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
