// Cookie cache: start-up check, cookies withheld from the browser and sent
// to the origin on the same SSL session only, expiry, paths, the one-time
// session parameter and its redemption, session end and collection.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "cookiecache/wxcc.h"
#include "http/wxht.h"
#include "log_env.h"
#include "quesk/qk_int.h"
#include "stored_resp.h"
#include "test_tmp.h"

// The wall clock as the cookie cache reads it (time(), through the runtime's
// clock), moved on by the tests that need a date past 2038.
std::atomic<int64_t> g_clockShift{0};

// C linkage at global scope lets the linker bind the program's calls to time() to this function
// instead of the C library's. It has to read clock_gettime, because a call to time() here would
// call itself. With a shift of 0 callers get the real time; with 601 they see a clock 601 seconds
// ahead.
extern "C" time_t time(time_t *out)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t t = static_cast<time_t>(ts.tv_sec + g_clockShift.load());
    if (out) *out = t;
    return t;
}

namespace {

// Opened through CaptureEvents in CcEnv::SetUp and closed in TearDown. Null means that no event
// file was opened, so both EventLog and TearDown test it first.
wxioFile *g_events = nullptr;
std::string g_eventPath;
// globalCfg is given pointers to these objects, so they need static storage that outlives the
// tests. CcEnv sets the security limits once, while each Cache rewrites the listener and cookie
// fields.
XMLCfg_SecurityT g_security;
XMLCfg_CookieCacheT g_cc;
XMLCfg_ListenerT g_listeners[2];
char g_redirect[] = "/login";
SSL_CTX *g_sslCtx = nullptr;

// SetUp runs once before the first test and TearDown once after the last, so log, limits and SSL
// context are shared. The ASSERT leaves SetUp at once on failure, and googletest then runs no
// tests at all.
struct CcEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        // The process id in the name keeps two runs of the program at the same time from writing
        // to one file.
        g_eventPath = TestTmpPath("wxcc_events_" + std::to_string(getpid()) + ".log");
        CaptureEvents(g_eventPath, &g_events);
        wxhthdrInitDscByLenTab();
        g_security.maxSingleHeaderSize = 8192;
        g_security.maxTotalHeaderSize = 65536;
        // The idle-deadline test depends on this value: it moves the clock on by 600 + 1 seconds
        // to make a session cookie too old.
        g_security.sslSessionTimeout = 600;
        globalCfg.security = &g_security;
        g_cc.enabled = 1;
        globalCfg.cookieCache = &g_cc;
        g_sslCtx = SSL_CTX_new(TLS_method());
    }
    void TearDown() override
    {
        SSL_CTX_free(g_sslCtx);
        // Cleared before the captured file is closed, so nothing logged later can reach a closed
        // file through this pointer.
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
// Registration happens during static initialisation, before the tests are run. googletest owns the
// object from here on and deletes it itself, so g_env must not be deleted.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new CcEnv);

// Flushes first, because events still in the writer's buffer would be missing from the file read
// here. The text holds the events of the whole program run, so a search can also match an event
// written by an earlier test.
std::string EventLog(void)
{
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A client connection over SSL whose toolkit session has the given id.
struct Conn {
    // Gives the SSL object a session by hand, so that a session id exists without a handshake or a
    // socket. OpenSSL copies the id and accepts at most 32 bytes; two Conn objects built with the
    // same id stand for two connections of one session.
    explicit Conn(const std::string &id)
    {
        tc.ssl = SSL_new(g_sslCtx);
        SSL_SESSION *s = SSL_SESSION_new();
        SSL_SESSION_set1_id(s, reinterpret_cast<const unsigned char *>(id.data()), static_cast<unsigned>(id.size()));
        SSL_set_session(tc.ssl, s);
        // SSL_set_session took a reference of its own, so the one from SSL_SESSION_new is dropped
        // here; without this each Conn would leak a session.
        SSL_SESSION_free(s);
        // Points into this same object, so a Conn must not be copied: the copy's c would still
        // refer to the first object's tc.
        c.tcon = &tc;
    }
    ~Conn()
    {
        // Runs while the SSL object still exists. Several tests have released the connection
        // already, so a second release must do no harm. The tests declare their Cache before their
        // Conns, which makes this run before wxccTerm.
        wxccReleaseConn(&c);
        SSL_free(tc.ssl);
    }
    qkosConT tc{};
    wxccConnT c{};
};

// The feature on with one SSL client port (and the cache emptied after).
struct Cache {
    // The names array is stored by pointer, so the caller must keep it alive longer than the
    // Cache. Listener 0 is plain and listener 1 uses SSL; without the second one wxccInit would
    // return 2, as the start-up test shows.
    Cache(int32_t numNames = 0, XMLCfg_CookieNameT *names = nullptr, uint32_t pass = 0)
    {
        memset(g_listeners, 0, sizeof g_listeners);
        g_listeners[0].portType = XMLCfg_PortNorm;
        g_listeners[1].portType = XMLCfg_PortNorm;
        g_listeners[1].sslType = 1;
        globalCfg.listeners = g_listeners;
        globalCfg.listenerCount = 2;
        g_cc.numCookies = numNames;
        g_cc.cookies = names;
        g_cc.passNoCacheCookies = pass;
        g_cc.redirectUrl = g_redirect;
        g_cc.redirectUrlLength = static_cast<uint32_t>(strlen(g_redirect));
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(wxccInit(), 0);
    }
    // Stops the cache before taking the listeners away, and leaves globalCfg without listeners for
    // the next test to set up.
    ~Cache()
    {
        wxccTerm();
        globalCfg.listeners = nullptr;
        globalCfg.listenerCount = 0;
    }
};

struct Req {
    Req(const char *uri, const char *cookie = nullptr, const char *host = "shop.example.com:443")
    {
        ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        r = wxhtreqCreate(ctx, "GET", uri, 1, 1);
        if (cookie) wxhtreqAddHeader(r, wxhtH_Cookie, cookie);
        wxtx h{static_cast<uint32_t>(strlen(host)), const_cast<char *>(host)};
        wxhtreqSetSiteName(r, &h);
    }
    // The request was created from this context and gets no delete of its own here, so r must not
    // be used once the Req is gone.
    ~Req() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    // Every Cookie header's value, joined as one header would carry them.
    std::string Cookie()
    {
        std::string all;
        for (wxhthdrItemT *h = wxhtreqGetFirstHeader(r, 0); h; h = wxhtreqGetNextHeader(h, 0)) {
            if (!wxhtreqHeaderTypeIs(h, wxhtH_Cookie)) continue;
            const wxtx *v = wxhtreqGetHeaderValue(h);
            if (!v || !v->ptr) continue;
            if (!all.empty()) all += "; ";
            all.append(v->ptr, v->len);
        }
        return all;
    }
    std::string Uri()
    {
        const wxtx *u = wxhtreqGetURI(r);
        return u ? std::string(u->ptr, u->len) : "";
    }
    wxmmCtx *ctx;
    wxhtreqT *r;
};

// Models one answer on its way through the cache: origin carries the header lines as the server
// sent them, and client starts empty and shows which Set-Cookie lines were let through to the
// browser.
struct Resp {
    explicit Resp(std::vector<std::string> setCookies)
    {
        ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        origin = wxhtresNew(ctx);
        client = wxhtresNew(ctx);
        StoredAdd(origin, "Content-Type", "text/html");
        for (const std::string &s : setCookies) StoredAdd(origin, "Set-Cookie", s.c_str());
    }
    ~Resp()
    {
        // Both responses were made in ctx, so they are deleted before the context is freed.
        wxhtresDelete(origin);
        wxhtresDelete(client);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    // Collects the values in header order, one entry for each line, so a test can compare both the
    // number of lines and their sequence. An absent header gives an empty vector.
    static std::vector<std::string> All(wxhtresT *r, const char *name)
    {
        std::vector<std::string> v;
        const wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
        for (wxhthdrItemT *h = wxhtresFindFirstHeaderByName(r, &n); h; h = wxhtresFindNextHeaderByName(&n, h))
            v.emplace_back(h->value.ptr, h->value.len);
        return v;
    }
    wxmmCtx *ctx;
    wxhtresT *origin = nullptr;
    wxhtresT *client = nullptr;
};

// Both dates lie far from any clock the tests use, including the one moved to 2039, so one is
// always ahead and the other always past.
const char kFuture[] = "Wed, 01 Jan 2100 00:00:00 GMT";
const char kPast[] = "Thu, 01 Jan 1998 00:00:00 GMT";

TEST(CookieCache, StartNeedsAnSslClientPort)
{
    XMLCfg_ListenerT plain[1] = {};
    plain[0].portType = XMLCfg_PortNorm;
    globalCfg.listeners = plain;
    globalCfg.listenerCount = 1;
    // One plain port is configured, so start-up is refused with 2 and the reason is logged.
    EXPECT_EQ(wxccInit(), 2);
    EXPECT_NE(EventLog().find("no client port uses SSL"), std::string::npos) << EventLog();
    // The array is local to this test, so globalCfg must let go of it before the function returns.
    globalCfg.listeners = nullptr;
    globalCfg.listenerCount = 0;
}

TEST(CookieCache, CookiesAreHiddenAndSentOnTheSameSessionOnly)
{
    Cache cache;
    Conn a("session-A"), b("session-B");
    {
        Req req("/a/b/page.html");
        // s names no path and takes the directory of the request, /a/b, while t sets its own path
        // to the root. The later requests tell the two apart by this.
        Resp resp({"s=1", std::string("t=2; Path=/; Expires=") + kFuture});
        EXPECT_EQ(wxccProcessOriginResponse(&a.c, req.r, resp.origin, resp.client), 0);
        EXPECT_TRUE(Resp::All(resp.client, "Set-Cookie").empty());
        EXPECT_TRUE(Resp::All(resp.origin, "Set-Cookie").empty());
        // Only the Set-Cookie lines are taken out; other headers of the origin's answer have to
        // survive.
        EXPECT_EQ(Resp::All(resp.origin, "Content-Type").size(), 1u);
        EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 1u);
        EXPECT_EQ(g_wxccStatsX.cookieCount.curSinceReset, 2u);
    }
    // Gives up the connection's hold on the record but not the record itself, which a2 must then
    // find by the session id alone.
    wxccReleaseConn(&a.c);
    // The same session on a new connection: cookies by path; s has /a/b.
    Conn a2("session-A");
    Req inDir("/a/bc/x", "z=9");
    wxccRestoreCookiesFromCache(&a2.c, inDir.r);
    // The browser's own cookie stays in front. Of the restored ones, the cookie stored last comes
    // first.
    EXPECT_EQ(inDir.Cookie(), "z=9; t=2; s=1");
    Req outside("/page.html");
    wxccRestoreCookiesFromCache(&a2.c, outside.r);
    // The request lies outside /a/b, so s is held back and only the cookie with the root path goes
    // out.
    EXPECT_EQ(outside.Cookie(), "t=2");
    // Another session gets nothing.
    Req other("/a/b/x");
    wxccRestoreCookiesFromCache(&b.c, other.r);
    EXPECT_EQ(other.Cookie(), "");
    // A plain connection has no key at all.
    wxccConnT plain{};
    Req p("/a/b/x");
    wxccRestoreCookiesFromCache(&plain, p.r);
    EXPECT_EQ(p.Cookie(), "");
}

TEST(CookieCache, ExpiredCookiesAreNotStoredAndDeleteStoredOnes)
{
    Cache cache;
    Conn a("session-A");
    Req req("/x");
    Resp past({std::string("s=1; Expires=") + kPast});
    // With nothing but an expired cookie there is nothing to store: the call gives 3585 and no
    // record is made, yet the Set-Cookie line is still kept from the browser.
    EXPECT_EQ(wxccProcessOriginResponse(&a.c, req.r, past.origin, past.client), 3585);
    EXPECT_TRUE(Resp::All(past.client, "Set-Cookie").empty());
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 0u);
    EXPECT_EQ(a.c.record, nullptr);

    Resp set({"s=1", "u=2"});
    EXPECT_EQ(wxccProcessOriginResponse(&a.c, req.r, set.origin, set.client), 0);
    // s is deleted although its value differs from the stored one, so the value plays no part in
    // the match. A date that cannot be parsed counts as expired and deletes u as well.
    Resp del({std::string("s=x; Expires=") + kPast, "u=3; Expires=not a date"});
    EXPECT_EQ(wxccProcessOriginResponse(&a.c, req.r, del.origin, del.client), 0);
    // The record stays, still held by the connection, with no cookies left in it.
    EXPECT_EQ(a.c.record->numCookies, 0u);
    Req next("/x");
    wxccRestoreCookiesFromCache(&a.c, next.r);
    EXPECT_EQ(next.Cookie(), "");
}

TEST(CookieCache, ConfiguredNamesAndPassingOthers)
{
    char sess[] = "SESS";
    // Length and text of the name. Declared before the Cache, which keeps a pointer to the array
    // until it is destroyed.
    XMLCfg_CookieNameT names[1] = {{4, sess}};
    Cache cache(1, names, 1);
    Conn a("session-A");
    Req req("/x");
    Resp resp({"SESS=1", "pref=blue", "SESS=2"});
    EXPECT_EQ(wxccProcessOriginResponse(&a.c, req.r, resp.origin, resp.client), 0);
    // Only SESS is configured, and the last argument of Cache is 1, so pref goes through to the
    // browser while both SESS lines are withheld. The second SESS replaces the first, which is why
    // one cookie is sent below.
    EXPECT_EQ(Resp::All(resp.client, "Set-Cookie"), std::vector<std::string>{"pref=blue"});
    Req next("/x");
    wxccRestoreCookiesFromCache(&a.c, next.r);
    EXPECT_EQ(next.Cookie(), "SESS=2");
}

TEST(CookieCache, SessionParameterIsARandomOneTimeToken)
{
    Cache cache;
    Conn issuerConn("session-A"), target("session-B"), attacker("session-C");
    {
        Req req("/shop/");
        Resp resp({"cart=7; Domain=example.com"});
        ASSERT_EQ(wxccProcessOriginResponse(&issuerConn.c, req.r, resp.origin, resp.client), 0);
    }
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    char *loc = nullptr;
    ASSERT_EQ(wxccRedirectWithSID(&issuerConn.c, "https://sso.example.com/login?back=1", ctx, &loc), 0);
    const std::string location(loc);
    // The parameter goes in front of the existing query, so "?back=1" becomes "?tvrn_wx_sid=", 32
    // lower-case hex digits and "&back=1".
    const std::string prefix = "https://sso.example.com/login?tvrn_wx_sid=";
    ASSERT_EQ(location.compare(0, prefix.size(), prefix), 0) << location;
    const std::string token = location.substr(prefix.size(), 32);
    EXPECT_EQ(location.substr(prefix.size() + 32), "&back=1");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(EventLog().find(token), std::string::npos) << "the token is a secret";
    // A second issue replaces the first, and two tokens never repeat.
    char *loc2 = nullptr;
    ASSERT_EQ(wxccRedirectWithSID(&issuerConn.c, "/login", ctx, &loc2), 0);
    const std::string token2 = std::string(loc2).substr(strlen("/login?tvrn_wx_sid="));
    EXPECT_NE(token, token2);
    // Neither the configured /login nor a URL ending in that path, so no token is issued; an empty
    // URL has a result of its own.
    EXPECT_EQ(wxccRedirectWithSID(&issuerConn.c, "/elsewhere", ctx, &loc), 1);
    EXPECT_EQ(wxccRedirectWithSID(&issuerConn.c, "", ctx, &loc), 14072);

    // The replaced token, a guessed one and malformed ones find nothing.
    for (const std::string &v : {token, std::string(32, '0'), std::string("1-2-3"), token2.substr(0, 31),
                                 token2.substr(0, 31) + "G"}) {
        wxtx t{static_cast<uint32_t>(v.size()), const_cast<char *>(v.data())};
        wxccRecordT *r = nullptr;
        EXPECT_EQ(wxccParseSIDParam(&t, &r), 2) << v;
    }
    // The redirected session redeems it; the parameter leaves the URI.
    Req first(("/login?a=1&tvrn_wx_sid=" + token2).c_str(), nullptr, "shop.example.com:443");
    EXPECT_EQ(wxccHandleRequestSID(&target.c, first.r), 1);
    // The parameter was last in the query, so the "&" before it has to go too.
    EXPECT_EQ(first.Uri(), "/login?a=1");
    EXPECT_EQ(g_wxccStatsX.linkedFromCount.curSinceReset, 1u);
    // Once only: an attacker replaying it gets nothing linked.
    Req replay(("/login?tvrn_wx_sid=" + token2).c_str());
    // Uses a third session. The parameter is removed from the URI even when it names no record, so
    // the origin does not get to see it.
    EXPECT_EQ(wxccHandleRequestSID(&attacker.c, replay.r), 0);
    EXPECT_EQ(replay.Uri().find("tvrn_wx_sid"), std::string::npos);
    EXPECT_NE(EventLog().find("names no record"), std::string::npos);
    // The issuer's session is sent the domain cookies of the linked record:
    // here the redirected session stores one and the issuer sees it.
    {
        Req req("/sso");
        // Two cookies that differ in one point: only sso has a domain. Its odd spelling checks
        // that domains are compared without regard to case.
        Resp resp({"sso=ok; Domain=Example.COM", "local=1"});
        ASSERT_EQ(wxccProcessOriginResponse(&target.c, req.r, resp.origin, resp.client), 0);
    }
    Req back("/shop/cart", nullptr, "www.example.com:443");
    wxccRestoreCookiesFromCache(&issuerConn.c, back.r);
    // The issuer's own cookie comes first, then the linked record's. local=1 is absent because a
    // cookie without a domain does not cross the link.
    EXPECT_EQ(back.Cookie(), "cart=7; sso=ok");
    Req elsewhere("/shop/cart", nullptr, "www.other.org");
    wxccRestoreCookiesFromCache(&issuerConn.c, elsewhere.r);
    // The host is outside example.com, so the linked sso cookie is left out.
    EXPECT_EQ(elsewhere.Cookie(), "cart=7");
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(CookieCache, RedirectFollowedOnTheSameSessionMakesNoLink)
{
    Cache cache;
    Conn a("session-A");
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    char *loc = nullptr;
    // Issuing a token needs a record, so one is made here even though the session has stored no
    // cookie; the checks below read it through a.c.record.
    ASSERT_EQ(wxccRedirectWithSID(&a.c, "/login", ctx, &loc), 0);
    Req r(loc);
    EXPECT_EQ(wxccHandleRequestSID(&a.c, r.r), 0);
    EXPECT_EQ(r.Uri().find("tvrn_wx_sid"), std::string::npos);
    EXPECT_EQ(a.c.record->linkedTo, nullptr);
    // Following the redirect uses up the token even though no link comes of it.
    EXPECT_EQ(a.c.record->bSidOutstanding, 0u);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(CookieCache, SessionEndWhileHeldExpiresCookiesThenCollectionDeletes)
{
    Cache cache;
    Conn a("session-A");
    Req req("/x");
    Resp resp({"s=1"});
    ASSERT_EQ(wxccProcessOriginResponse(&a.c, req.r, resp.origin, resp.client), 0);
    // Reported from the network layer (any thread), handled on drain.
    const wxtx id{9, const_cast<char *>("session-A")};
    // Only notes the id. The record is not touched until wxccDrainEndedSessions runs, so the two
    // calls are needed in this order.
    wxccSessionEnded(&id);
    wxccDrainEndedSessions();
    // The connection still holds the record, so it stays counted, but its cookies may no longer be
    // sent.
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 1u);
    Req next("/x");
    wxccRestoreCookiesFromCache(&a.c, next.r);
    EXPECT_EQ(next.Cookie(), "");
    EXPECT_EQ(wxccVoluntaryGarbageCollect(), 0);   // still held
    wxccReleaseConn(&a.c);
    // With the last hold gone the collection can delete the record, and the counts of entries and
    // cookies both return to zero.
    EXPECT_EQ(wxccVoluntaryGarbageCollect(), 1);
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 0u);
    EXPECT_EQ(g_wxccStatsX.cookieCount.curSinceReset, 0u);
    // An ended session without holders goes at once.
    Conn b("session-B");
    Resp r2({"s=1"});
    ASSERT_EQ(wxccProcessOriginResponse(&b.c, req.r, r2.origin, r2.client), 0);
    wxccReleaseConn(&b.c);
    const wxtx idB{9, const_cast<char *>("session-B")};
    // Called directly, without the queue. Nobody holds the record, so it goes at once and no
    // collection is needed.
    EXPECT_EQ(wxccExpireRecord(&idB), 0);
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 0u);
}

TEST(CookieCache, ForcedCollectionSparesHeldAndLinkedRecords)
{
    Cache cache;
    Conn held("session-H");
    Req req("/x");
    Resp r1({"a=1"});
    ASSERT_EQ(wxccProcessOriginResponse(&held.c, req.r, r1.origin, r1.client), 0);
    for (int i = 0; i < 5; ++i) {
        // Each Conn ends with its pass of the loop and releases its hold, so five idle records
        // stay behind next to the held one, six in all.
        Conn c("idle-" + std::to_string(i));
        Resp r({"b=1"});
        ASSERT_EQ(wxccProcessOriginResponse(&c.c, req.r, r.origin, r.client), 0);
    }
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 6u);
    // Five records go and the result is 1, so it is not the number deleted.
    EXPECT_EQ(wxccForcedGarbageCollect(64), 1);
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 1u);
    Req next("/x");
    wxccRestoreCookiesFromCache(&held.c, next.r);
    EXPECT_EQ(next.Cookie(), "a=1");
}

// After 2^31 seconds since the epoch (January 2038) the idle deadline keeps
// counting: a record used a moment ago is kept, one idle past the session
// timeout goes, and a cookie expiring in 2039 is still sent.
TEST(CookieCache, IdleDeadlinePastTheYear2038)
{
    Cache cache;
    // time() already includes the old shift, so that shift is added back. The new one is
    // 2147483648 + 1000 minus the real time, which puts the clock at 2147484648 whatever shift was
    // set before.
    g_clockShift.store((int64_t{1} << 31) + 1000 - static_cast<int64_t>(::time(nullptr)) + g_clockShift.load());
    ASSERT_GT(wxdtGetTime(), int64_t{1} << 31);
    Conn a("session-2038");
    Req req("/x");
    Resp resp({"s=1", "later=2; Expires=Sat, 01 Jan 2039 00:00:00 GMT"});
    ASSERT_EQ(wxccProcessOriginResponse(&a.c, req.r, resp.origin, resp.client), 0);
    wxccReleaseConn(&a.c);
    EXPECT_EQ(wxccVoluntaryGarbageCollect(), 0);   // used just now: not idle
    EXPECT_EQ(g_wxccStatsX.cookieCount.curSinceReset, 2u);
    Req next("/x");
    Conn again("session-2038");
    wxccRestoreCookiesFromCache(&again.c, next.r);
    EXPECT_EQ(next.Cookie(), "later=2; s=1");
    wxccReleaseConn(&again.c);
    // Past the session timeout (600 s here) the session cookie goes; the
    // dated one stays until its own expiry.
    g_clockShift.fetch_add(g_security.sslSessionTimeout + 1);
    // The record is idle, but its dated cookie keeps it alive: the result is 0 while the cookie
    // count falls from 2 to 1.
    EXPECT_EQ(wxccVoluntaryGarbageCollect(), 0);
    EXPECT_EQ(g_wxccStatsX.cookieCount.curSinceReset, 1u);
    // The clock stood at 19 January 2038, some 347 days before the cookie's date, so 366 days are
    // enough to pass it.
    g_clockShift.fetch_add(int64_t{366} * 86400);   // past 2039-01-01
    EXPECT_EQ(wxccVoluntaryGarbageCollect(), 1);
    EXPECT_EQ(g_wxccStatsX.entryCount.curSinceReset, 0u);
    // The shift is shared by the whole program; later tests need the real time again.
    g_clockShift.store(0);
}

}  // namespace
