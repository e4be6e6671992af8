// The session parameter of a cookie-cache redirect: the Location it
// makes and the bytes that needs, the hosts it may go to and the form the
// event log shows; the streaming decision of a response head; an origin
// that answers with the inter-cache header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backend/wxbe.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "string/wxstr.h"

namespace {
struct StrTables : ::testing::Environment {
    void SetUp() override { wxstrInit(); }
};
const auto *const kTables = ::testing::AddGlobalTestEnvironment(new StrTables);

const std::string kParam(32, 'f');   // the cookie cache's parameter: 32 hexadecimal characters

std::string Compose(const std::string &loc, uint32_t cap)
{
    std::string buf(cap + 8, '#');
    const int32_t n = wxbeRedirectCompose(buf.data(), cap, loc.data(), static_cast<uint32_t>(loc.size()),
                                          kParam.data(), static_cast<uint32_t>(kParam.size()));
    if (n < 0) return "<none>";
    EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
    return buf.substr(0, static_cast<size_t>(n));
}
}  // namespace

// The new Location for every shape of the old one, and exactly the bytes
// it takes.  A buffer of the old length + 45 (+1 when a '?' is added) is
// one byte short for a Location with a query: that buffer gets nothing,
// never a Location that lost its last character.
TEST(RedirectParameter, LocationAndItsBytes)
{
    const std::string sid = "tvrn_wx_sid=" + kParam;
    struct Case {
        std::string loc, want;
    } const cases[] = {
        {"https://h/t", "https://h/t?" + sid},
        {"https://h/t?x=1", "https://h/t?" + sid + "&x=1"},
        {"https://h/t?x=1&y=2", "https://h/t?" + sid + "&x=1&y=2"},
        {"https://h/t?", "https://h/t?" + sid},
        {"/t#part", "/t?" + sid + "#part"},
        {"/t?x=1#part?y", "/t?" + sid + "&x=1#part?y"},
        {"/t#a?b", "/t?" + sid + "#a?b"},
        {"?", "?" + sid},
    };
    for (const Case &c : cases) {
        const uint32_t len = static_cast<uint32_t>(c.loc.size());
        const uint32_t need = wxbeRedirectNeed(c.loc.data(), len, static_cast<uint32_t>(kParam.size()));
        EXPECT_EQ(need, c.want.size() + 1) << c.loc;
        EXPECT_EQ(Compose(c.loc, need), c.want) << c.loc;
        EXPECT_EQ(Compose(c.loc, need - 1), "<none>") << c.loc;
        const bool hasQ = c.loc.find('?') != std::string::npos;
        const uint32_t oldRule = len + 45 + (hasQ ? 0 : 1);
        EXPECT_EQ(Compose(c.loc, oldRule), oldRule >= need ? c.want : "<none>") << c.loc;
    }
    // The old rule's shortfall: a query gives one byte too few.
    const std::string q = "https://h/t?x=1";
    EXPECT_EQ(wxbeRedirectNeed(q.data(), static_cast<uint32_t>(q.size()), 32), q.size() + 46);
}

TEST(RedirectParameter, WhichLocationsMatchRedirectUrl)
{
    struct Case {
        const char *loc, *redirectUrl;
        int want;
    } const cases[] = {
        {"https://h/Target?x", "/target", 1},   // case-insensitive
        {"https://h/tar", "/target", 0},        // shorter than the text
        {"https://h/a", "a", 1},                // one character: that character
        {"https://h/b", "z", 0},
        {"/elsewhere", "/target", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxbeRedirectMatches(c.loc, static_cast<uint32_t>(strlen(c.loc)), c.redirectUrl,
                                      static_cast<uint32_t>(strlen(c.redirectUrl))),
                  c.want)
            << c.loc << " " << c.redirectUrl;
}

// The parameter is a secret of this client: it goes to a host this cache
// serves, never to a host that only mentions REDIRECTURL.
TEST(RedirectParameter, OnlyToHostsThisCacheServes)
{
    struct Case {
        const char *loc, *redirectUrl, *reqHost;
        int want;
    } const cases[] = {
        {"/target?x=1", "/target", "www.a.com:8443", 1},                       // relative
        {"https://www.a.com/target", "/target", "www.a.com:8443", 1},          // the request's host, port aside
        {"https://WWW.A.COM:443/target", "/target", "www.a.com", 1},
        {"https://evil.example/target", "/target", "www.a.com", 0},
        {"https://evil.example/?u=https://www.a.com/target", "/target", "www.a.com", 0},
        {"https://www.a.com@evil.example/target", "/target", "www.a.com", 0},  // user information
        {"//evil.example/target", "/target", "www.a.com", 0},                  // scheme-relative
        {"https://sso.b.com/login?back=1", "https://sso.b.com/login", "www.a.com", 1},   // named in REDIRECTURL
        {"https://sso.b.com.evil/login", "https://sso.b.com/login", "www.a.com", 0},
        {"http://sso.b.com/login", "https://sso.b.com/login", "www.a.com", 0},          // other scheme
        {"https://[::1]:8443/target", "/target", "[::1]:8443", 1},
        {"https:///target", "/target", "www.a.com", 0},                        // no host
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxbeRedirectTargetAllowed(c.loc, static_cast<uint32_t>(strlen(c.loc)), c.redirectUrl,
                                            static_cast<uint32_t>(strlen(c.redirectUrl)), c.reqHost,
                                            static_cast<uint32_t>(strlen(c.reqHost))),
                  c.want)
            << c.loc;
}

TEST(RedirectParameter, EventLogFormHidesTheValue)
{
    const std::string loc = "https://h/t?tvrn_wx_sid=" + kParam + "&x=1#f";
    char out[256];
    wxbeRedirectLogForm(loc.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "https://h/t?tvrn_wx_sid=(hidden)&x=1#f");
    wxbeRedirectLogForm(("/t?tvrn_wx_sid=" + kParam).c_str(), out, sizeof out);
    EXPECT_STREQ(out, "/t?tvrn_wx_sid=(hidden)");
}

TEST(ResponseHead, StreamDecision)
{
    struct Case {
        wxbeStreamFactsT f;
        int want;
    } const cases[] = {
        {{1, 0, 0, 0, 0, 1}, 1},
        {{0, 0, 0, 0, 0, 1}, 0},          // a fragment or a peer's assembly request
        {{1, 1, 0, 0, 0, 1}, 0},          // compressed while it arrives
        {{1, 0, 0x4, 0, 0, 1}, 0},        // ESI markup
        {{1, 0, 0x1, 0, 0, 1}, 0},        // the older own tags
        {{1, 0, 0x80000000u, 0, 0, 1}, 1},   // neither
        {{1, 0, 0x80000004u, 0, 0, 1}, 0},   // markup with a feature nobody processes
        {{1, 0, 0, 1, 0, 1}, 0},          // a range request
        {{1, 0, 0, 0, 1, 1}, 1},          // chunked to HTTP/1.1
        {{1, 0, 0, 0, 1, 0}, 0},          // chunked to HTTP/1.0
    };
    for (const Case &c : cases) EXPECT_EQ(wxbeStreamDecision(&c.f), c.want) << c.f.features << c.f.chunked;
}

// "Quenvar-Control" from an origin makes it another cache of this kind,
// unless it is a configured proxy.
TEST(ResponseHead, InterCacheHeaderMarksTheOrigin)
{
    wxosOriginT *savedOs = LBFO_originServers;
    const int32_t savedN = LBFO_numOS;
    wxosOriginT os[2];
    memset(os, 0, sizeof os);
    os[1].isProxy = 1;
    LBFO_originServers = os;
    LBFO_numOS = 2;
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxhtresT *with = wxhtresNew(m), *without = wxhtresNew(m);
    const std::string a = "HTTP/1.1 200 OK\r\nQuenvar-Control: 1\r\nContent-Length: 0\r\n\r\n";
    const std::string b = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(wxhtresFromBuffer(with, 0, a.data(), static_cast<uint32_t>(a.size())), 0);
    ASSERT_EQ(wxhtresFromBuffer(without, 0, b.data(), static_cast<uint32_t>(b.size())), 0);
    EXPECT_EQ(wxbeMarkOriginAnotherCache(0, without), 0);
    EXPECT_EQ(os[0].isMarlpost, 0);
    EXPECT_EQ(wxbeMarkOriginAnotherCache(0, with), 1);
    EXPECT_EQ(os[0].isMarlpost, 1);
    EXPECT_EQ(wxbeMarkOriginAnotherCache(1, with), 0);   // a proxy
    EXPECT_EQ(os[1].isMarlpost, 0);
    EXPECT_EQ(wxbeMarkOriginAnotherCache(2, with), 0);   // a cluster member's index
    wxhtresDelete(with);
    wxhtresDelete(without);
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
    LBFO_originServers = savedOs;
    LBFO_numOS = savedN;
}
