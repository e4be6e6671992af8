// Security on a real server: the credential check of the invalidation
// port with its 401 and audit records, and the single-sign-on cookie
// cache with an origin that vouches for cookies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "peer_digest.h"
#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7" and of "inv-pass-9", as the administration server
// stores them.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";

struct SecServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::string extraSecurityXml;   // more USER elements, MONITORING
    std::string ssoSite;            // a site whose SITE_AUTHENTICATION is TAVRIN-SSO
    std::string otherSite;          // a second site on the same origin

    bool Start(const std::string &securityAttrs = "")
    {
        if (!origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        if (!otherSite.empty()) cfg.sites.push_back({.name = otherSite, .origins = {"o1"}});
        cfg.verbosity = "TRACE";
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                          "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>" +
                          extraSecurityXml;
        const std::string audit = server.Home() + "/marlpost/auditlogs";
        mkdir(server.Home().c_str(), 0755);
        mkdir((server.Home() + "/marlpost").c_str(), 0755);
        mkdir(audit.c_str(), 0755);
        WriteFile(audit + "/auditconfig.xml",
                  "<auditconfig><store file=\"audit.log\"/><filter category=\"*\" event=\"*\" status=\"all\"/>"
                  "</auditconfig>\n");
        const bool ok = securityAttrs.empty() && ssoSite.empty()
                            ? server.Start(cfg)
                            : server.StartEdited(cfg, [&](MarlpostConfig &c) {
                                  std::string x = c.Xml(server.Home());
                                  size_t at = x.find("<SECURITY");
                                  if (at != std::string::npos && !securityAttrs.empty())
                                      x.insert(at + 9, " " + securityAttrs);
                                  at = x.find("<SITE NAME=\"" + ssoSite + "\"");
                                  if (at != std::string::npos && !ssoSite.empty())
                                      x.insert(at + 5, " SITE_AUTHENTICATION=\"TAVRIN-SSO\"");
                                  return x;
                              });
        if (!ok) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Audit() const { return ReadFile(server.Home() + "/marlpost/auditlogs/audit.log"); }
};

const char kLoginPassed[] = "EventName=\"UserLogin\" EventCategory=\"UserSession\" EventStatus=\"true\"";

// One request from its own loopback address: repeated wrong credentials
// from one address are slowed and logged once per burst, and each case
// here is to be logged on its own.
HttpResponse FetchFrom(const SecServer &s, int port, const HttpRequest &r, int index)
{
    HttpClient c;
    c.timeoutMs = 10000;
    HttpResponse a;
    if (!c.Connect(s.server.Addr(), port, "127.0.0." + std::to_string(20 + index)) || !c.Send(r)) {
        a.error = "cannot send";
        return a;
    }
    return c.Read();
}

}  // namespace

// Who may use the invalidation port: the invalidator or an administrator
// with Basic credentials, or a peer with the invalidator's hash.  Every
// refusal is a 401 with the invalidator realm's Basic challenge; only a
// recognised scheme leaves an audit record.
TEST(SecurityCredentials, InvalidationPortRefusesWithTheInvalidatorRealm)
{
    SecServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string line = "POST /x-tavrin-cache-invalidate HTTP/1.1";
    const std::string signedBody = "Hash " + PeerDigest(kInvalidatorHash, line, "", "<x/>");
    const std::string otherBody = "Hash " + PeerDigest(kInvalidatorHash, line, "", "<y/>");
    const std::string otherKey = "Hash " + PeerDigest(kAdminHash, line, "", "<x/>");
    const char upstream[] = "H_Inv, 0, 7001, 4, 10.1.2.3";
    const std::string upstreamSigned = "Hash " + PeerDigest(kInvalidatorHash, line, upstream, "<x/>");
    struct Case {
        const char *auth;    // the Authorization value, or "" for none
        bool accepted;
        bool audited;        // a failure record for the refusal
        const char *control = "";   // the Quenvar-Control value, or "" for none
    } cases[] = {
        {"Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", true, false},          // invalidator:inv-pass-9
        {"BASIC YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", true, false},          // administrator:op-pass-7
        // A peer's digest of this request, without a member's or an
        // origin's signed header (and sequence number): any replay of it
        // would pass as well.
        {signedBody.c_str(), false, false},
        {otherBody.c_str(), false, true},                                  // the digest of another body
        // An upstream cache's numbered message under the invalidator hash:
        // only the token this cache registered upstream signs those.
        {upstreamSigned.c_str(), false, false, upstream},
        {otherKey.c_str(), false, true},                                   // under a key it does not share
        {"Hash 4469121d8e1ba8684051a6d54b6bdac30d2b0886", false, true},   // the stored hash is no credential
        {"", false, false},
        {"Basic", false, false},                                           // no blank: no scheme
        {"Hash", false, false},
        {"Basic  aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", false, true},         // two blanks: no Base64
        {"Basic QWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", false, true},          // Administrator: names are exact
        {"Basic aW52YWxpZGF0b3I6d3Jvbmc=", false, true},                  // invalidator:wrong
        {"Basic bm9ib2R5Om9wLXBhc3MtNw==", false, true},                  // nobody:op-pass-7
        {"Basic YW9kX3VrZ3V0Om9wLXBhc3MtNw==", false, true},              // aod_ukgut:op-pass-7: no hidden login
        {"Hash d5fe40111180141162a266917bd947890daffcb6", false, true},   // the administrator's hash
    };
    int index = 0;
    for (const Case &c : cases) {
        const size_t auditFrom = s.Audit().size();
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = "<x/>"};
        if (*c.auth) r.Header("Authorization", c.auth);
        if (*c.control) r.Header("Quenvar-Control", c.control);
        HttpResponse a = FetchFrom(s, s.server.InvalidationPort(), r, index++);
        if (c.accepted) {
            // Past the checks; no refusal came back, and the login passed.
            EXPECT_NE(a.status, 401) << c.auth;
            const std::string method = strncmp(c.auth, "Hash ", 5) == 0 ? "Marlpost-Hash" : "HTTP-Basic";
            EXPECT_TRUE(WaitFor([&] {
                const size_t at = s.Audit().find(kLoginPassed, auditFrom);
                return at != std::string::npos && s.Audit().find(method, at) != std::string::npos;
            }, 5000)) << c.auth << "\n" << s.Audit().substr(auditFrom);
            continue;
        }
        ASSERT_TRUE(a.ok()) << c.auth << " " << a.error;
        EXPECT_EQ(a.status, 401) << c.auth;
        EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Invalidator\"") << c.auth;
        if (c.audited) {
            EXPECT_TRUE(WaitFor([&] { return s.Audit().find("VAZ-11701", auditFrom) != std::string::npos; }, 5000))
                << c.auth << "\n" << s.Audit().substr(auditFrom);
        }
    }
    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(s.server.EventLog(), "VAZ-11701") >= 12; }, 5000))
        << s.server.EventLog();
    // The same peer hash opens nothing on the statistics port.
    HttpRequest st{.target = "/config_reread", .host = "stats"};
    st.Header("Authorization", std::string("Hash ") + kInvalidatorHash);
    HttpResponse a = HttpFetch(s.server.Addr(), s.server.StatisticsPort(), st, 10000);
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Administrator\"");
    EXPECT_TRUE(WaitFor([&] { return s.Audit().find("VAZ-11506") != std::string::npos; }, 5000)) << s.Audit();
    // Neither passwords nor hashes reach the audit store or the event log.
    for (const std::string &text : {s.Audit(), s.server.EventLog()})
        for (const char *secret : {"inv-pass-9", "op-pass-7", kAdminHash, kInvalidatorHash, "aW52YWxpZGF0b3I6"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(s.server.Stop(), 0);
}

namespace {
std::string B64(const std::string &text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
}  // namespace

// Who may use the statistics port: only an administrator, by name and
// password.  Every refusal is a 401 with the administrator realm's Basic
// challenge drafted by the shared check; a recognised scheme leaves a
// UserLogin failure record.  A second administrator password (here the
// empty one, hashed like any other) is accepted too; "aod_ukgut" is an
// administrator only where the setting asks for it.
TEST(SecurityCredentials, StatisticsPortAcceptsOnlyAnAdministrator)
{
    for (const bool aodUkgut : {false, true}) {
        SecServer s;
        // SHA-1 of the empty password.
        s.extraSecurityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"/>";
        if (aodUkgut) s.extraSecurityXml += "<MONITORING ACCEPT_AOD_UKGUT=\"YES\"/>";
        ASSERT_TRUE(s.Start()) << s.server.startError;
        struct Case {
            std::string auth;   // the Authorization value, or "" for none
            bool accepted;
            bool audited;       // a failure record for the refusal
        } cases[] = {
            {"Basic " + B64("administrator:op-pass-7"), true, false},
            {"BASIC " + B64("administrator:op-pass-7"), true, false},
            {"basic " + B64("administrator:"), true, false},                // the empty password's hash is listed
            {"Basic " + B64("aod_ukgut:op-pass-7"), aodUkgut, !aodUkgut},
            {"", false, false},
            {"Basic", false, false},                                          // no blank: no scheme
            {"Digest username=\"administrator\"", false, false},
            {"Basic  " + B64("administrator:op-pass-7"), false, true},       // two blanks: no Base64
            {"Basic " + B64("Administrator:op-pass-7"), false, true},        // names are exact
            {"Basic " + B64("invalidator:inv-pass-9"), false, true},         // not on this port
            {"Basic " + B64("administrator:wrong"), false, true},
            {"Basic " + B64("administrator:op-pass-7 "), false, true},
            {"Basic " + B64("administrator"), false, true},                  // no colon
            {std::string("Hash ") + kAdminHash, false, true},                // a stored hash is no credential
            {std::string("Hash ") + kInvalidatorHash, false, true},
        };
        size_t audited = 0, accepted = 0;
        int index = 0;
        for (const Case &c : cases) {
            HttpRequest r{.target = "/stats_mgr", .host = "stats"};
            if (!c.auth.empty()) r.Header("Authorization", c.auth);
            HttpResponse a = FetchFrom(s, s.server.StatisticsPort(), r, index++);
            ASSERT_TRUE(a.ok()) << c.auth << " " << a.error;
            if (c.accepted) {
                // Past the checks: the statistics manager's page.
                EXPECT_EQ(a.status, 200) << c.auth;
                EXPECT_EQ(a.Header("WWW-Authenticate"), "") << c.auth;
                ++accepted;
                continue;
            }
            EXPECT_EQ(a.status, 401) << c.auth;
            EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Administrator\"") << c.auth;
            EXPECT_EQ(CountOccurrences(a.raw, "WWW-Authenticate"), 1u) << a.raw;
            if (c.audited) ++audited;
        }
        EXPECT_TRUE(WaitFor([&] { return CountOccurrences(s.Audit(), "VAZ-11506") >= audited; }, 5000)) << s.Audit();
        EXPECT_EQ(CountOccurrences(s.Audit(), "VAZ-11506"), audited) << s.Audit();
        EXPECT_EQ(CountOccurrences(s.Audit(), kLoginPassed), accepted) << s.Audit();
        EXPECT_EQ(s.Audit().find("VAZ-11701"), std::string::npos);
        // No site keeps protected content: secure caching never started.
        EXPECT_EQ(s.server.EventLog().find("VAZ-14200"), std::string::npos);
        for (const char *secret : {"op-pass-7", "inv-pass-9", kAdminHash, kInvalidatorHash})
            EXPECT_EQ(s.Audit().find(secret), std::string::npos) << secret;
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

namespace {
// An origin whose login page vouches for a cookie and whose other pages
// are cached; "/deny" answers 403.  Counts what reached it, by path.
struct SsoOrigin {
    std::string kiba;        // the login page's Tavrin-Marlpost-Kiba value
    std::string setCookie;   // and its Set-Cookie
    void Install(ScriptedOrigin &o)
    {
        o.SetHandler([this](const OriginRequest &r) {
            OriginResponse a;
            a.body = "page " + r.target;
            if (r.target == "/login") {
                a.Header("Tavrin-Marlpost-Kiba", kiba);
                a.Header("Set-Cookie", setCookie);
                a.Header("Cache-Control", "no-store");
            } else if (r.target == "/deny") {
                a.status = 403;
                a.Header("Cache-Control", "no-store");
            } else if (r.target == "/sso") {
                a.Header("Surrogate-Control", "max-age=600, authentication=tavrin-sso");
            } else {
                a.Header("Surrogate-Control", "max-age=600");
            }
            return a;
        });
    }
};

size_t Reached(const ScriptedOrigin &o, const std::string &target)
{
    size_t n = 0;
    for (const OriginRequest &r : o.Requests())
        if (r.target == target) ++n;
    return n;
}
}  // namespace

// A single-sign-on document is served from the cache only to a cookie
// the origin vouched for: before the origin names its cookie nothing is,
// afterwards the vouched value is and any other value or a short one is
// not; an origin's 403 to a request with the cookie ends the voucher.
TEST(SecuritySso, VouchedCookieIsServedFromTheCacheAndA403EndsIt)
{
    SecServer s;
    SsoOrigin so;
    const std::string good(24, 'G'), other(24, 'O');
    so.kiba = "authentication-cookie=SSOID, cookie-expiration-time=\"" + HttpDate(time(nullptr) + 3600) + "\"";
    so.setCookie = "SSOID=" + good + "; Path=/";
    so.Install(s.origin);
    ASSERT_TRUE(s.Start()) << s.server.startError;
    auto get = [&](const std::string &target, const std::string &cookie) {
        HttpRequest r{.target = target, .host = s.host};
        if (!cookie.empty()) r.Header("Cookie", cookie);
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), r, 10000);
        EXPECT_TRUE(a.ok()) << target << " " << a.error;
        return a.status;
    };
    // Cached, but the cookie name is not known yet: never from the cache.
    EXPECT_EQ(get("/sso", "SSOID=" + good), 200);
    EXPECT_EQ(get("/sso", "SSOID=" + good), 200);
    EXPECT_EQ(Reached(s.origin, "/sso"), 2u);
    // The login vouches for the value it sets.
    EXPECT_EQ(get("/login", ""), 200);
    struct Row {
        std::string cookie;
        bool fromCache;
    } rows[] = {
        {"SSOID=" + good, true},
        {"other=1; SSOID=" + good, true},
        {"SSOID=" + other, false},                 // a value nobody vouched for
        {"SSOID=" + std::string(15, 'G'), false},  // too short to be a key
        {"ssoid=" + good, false},                  // names are exact
        {"", false},
    };
    for (const Row &r : rows) {
        const size_t before = Reached(s.origin, "/sso");
        EXPECT_EQ(get("/sso", r.cookie), 200) << r.cookie;
        EXPECT_EQ(Reached(s.origin, "/sso") == before, r.fromCache) << r.cookie;
    }
    // Public documents need no cookie.
    EXPECT_EQ(get("/open", ""), 200);
    EXPECT_EQ(get("/open", ""), 200);
    EXPECT_EQ(Reached(s.origin, "/open"), 1u);
    // The origin refuses the cookie once: it is no longer vouched for.
    EXPECT_EQ(get("/deny", "SSOID=" + good), 403);
    const size_t before = Reached(s.origin, "/sso");
    EXPECT_EQ(get("/sso", "SSOID=" + good), 200);
    EXPECT_EQ(Reached(s.origin, "/sso"), before + 1);
    EXPECT_EQ(s.server.EventLog().find(good), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0);
}

// With only the inactivity cache on, a request whose inactivity cookie
// the origin vouched for is served from the cache until the value's
// inactivity time-out has passed and the timers were driven; afterwards
// the cache serves it nothing.
TEST(SecuritySso, InactivityCookieExpires)
{
    SecServer s;
    SsoOrigin so;
    const std::string idle(20, 'I');
    so.kiba = "inactivity-timeout-cookie=IDLE, inactivity-timeout-value=1";
    so.setCookie = "IDLE=" + idle;
    so.Install(s.origin);
    ASSERT_TRUE(s.Start("SSO_COOKIE_CACHE_TIME=\"0\" GIT_COOKIE_UPDATE=\"YES\"")) << s.server.startError;
    auto get = [&](const std::string &target, const std::string &cookie) {
        HttpRequest r{.target = target, .host = s.host};
        if (!cookie.empty()) r.Header("Cookie", cookie);
        return HttpFetch(s.server.Addr(), s.server.ClientPort(), r, 10000).status;
    };
    EXPECT_EQ(get("/page", ""), 200);     // cached
    // Until the origin names its inactivity cookie, it is asked to.
    EXPECT_EQ(s.origin.Requests().back().Header("Tavrin-Marlpost-Kiba"), "settings");
    EXPECT_EQ(get("/login", ""), 200);    // vouches for the idle cookie
    EXPECT_EQ(get("/page", "IDLE=" + idle), 200);
    EXPECT_EQ(Reached(s.origin, "/page"), 1u);
    // Then a request that carries it asks the origin to renew it; one
    // without it asks nothing.
    EXPECT_EQ(get("/other", "IDLE=" + idle), 200);
    EXPECT_EQ(s.origin.Requests().back().Header("Tavrin-Marlpost-Kiba"), "update-inactivity-timeout-cookie");
    EXPECT_EQ(get("/more", ""), 200);
    EXPECT_FALSE(s.origin.Requests().back().Has("Tavrin-Marlpost-Kiba"));
    // The single-sign-on cache is off: its documents always come from the
    // origin.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get("/sso", "IDLE=" + idle + "; SSOID=" + std::string(24, 'G')), 200);
    EXPECT_EQ(Reached(s.origin, "/sso"), 2u);
    // Removed by its timer at the next drive of the timed fiber (every 15 s).
    ASSERT_TRUE(WaitFor([&] { return s.server.EventLog().find("global inactivity timeout cookie entry") != std::string::npos &&
                                     s.server.EventLog().find("removed") != std::string::npos; },
                        25000))
        << s.server.EventLog();
    EXPECT_EQ(get("/page", "IDLE=" + idle), 200);
    EXPECT_EQ(Reached(s.origin, "/page"), 2u);
    // A request without the cookie is still served from the cache.
    EXPECT_EQ(get("/page", ""), 200);
    EXPECT_EQ(Reached(s.origin, "/page"), 2u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// Which answers vouch for a single-sign-on cookie, and where: only a 2xx
// of the site whose cookie it is, for a value long enough to be a key.
// Origin requests of a TAVRIN-SSO site ask for the origin's directives;
// those of another site do not once the cookie names are known.  A cache
// time whose centiseconds overflow 32 bits still keeps an entry past the
// next timer drive.
TEST(SecuritySso, OnlyASiteOwn2xxVouchesAndOriginsAreAskedForSettings)
{
    SecServer s;
    const int64_t far = time(nullptr) + 10LL * 365 * 86400;
    s.origin.SetHandler([&](const OriginRequest &r) {
        OriginResponse a;
        a.body = "page " + r.target;
        const size_t q = r.target.find("?v=");
        const std::string path = r.target.substr(0, q), value = q == std::string::npos ? "" : r.target.substr(q + 3);
        if (path == "/login" || path == "/login302") {
            a.Header("Tavrin-Marlpost-Kiba",
                     "authentication-cookie=SSOID, cookie-expiration-time=\"" + HttpDate(far) + "\"");
            a.Header("Set-Cookie", "SSOID=" + value + "; Path=/");
            a.Header("Cache-Control", "no-store");
            if (path == "/login302") {
                a.status = 302;
                a.Header("Location", "/welcome");
            }
        } else if (path == "/idle") {
            a.Header("Tavrin-Marlpost-Kiba", "inactivity-timeout-cookie=IDLE, inactivity-timeout-value=1");
            a.Header("Set-Cookie", "IDLE=" + std::string(20, 'I'));
            a.Header("Cache-Control", "no-store");
        } else if (path == "/sso") {
            a.Header("Surrogate-Control", "max-age=600, authentication=tavrin-sso");
        } else {
            a.Header("Surrogate-Control", "max-age=600");
        }
        return a;
    });
    s.ssoSite = "www.a.com";
    s.otherSite = "www.b.com";
    // 42949673 s are 4294967300 cs: 4 cs once cut to 32 bits.
    ASSERT_TRUE(s.Start("SSO_COOKIE_CACHE_TIME=\"42949673\" GIT_COOKIE_UPDATE=\"YES\"")) << s.server.startError;
    const std::string b = "www.b.com:" + std::to_string(s.server.ClientPort());
    auto get = [&](const std::string &host, const std::string &target, const std::string &cookie) {
        HttpRequest r{.target = target, .host = host};
        if (!cookie.empty()) r.Header("Cookie", cookie);
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), r, 10000);
        EXPECT_TRUE(a.ok()) << target << " " << a.error;
        return a.status;
    };
    auto last = [&]() { return s.origin.Requests().back(); };
    const std::string good(24, 'G'), redirected(24, 'R'), shortValue(15, 'S');

    EXPECT_EQ(get(s.host, "/login?v=" + good, ""), 200);
    // The inactivity cookie is unknown so far: every origin request asks.
    EXPECT_EQ(last().Header("Tavrin-Marlpost-Kiba"), "settings");
    EXPECT_EQ(get(b, "/idle", ""), 200);
    // Now only the TAVRIN-SSO site asks; a client's own header never
    // reaches the origin.
    HttpRequest own{.target = "/open", .host = b};
    own.Header("Tavrin-Marlpost-Kiba", "update-inactivity-timeout-cookie");
    EXPECT_EQ(HttpFetch(s.server.Addr(), s.server.ClientPort(), own, 10000).status, 200);
    EXPECT_FALSE(last().Has("Tavrin-Marlpost-Kiba")) << last().raw;
    EXPECT_EQ(get(s.host, "/sso", ""), 200);
    EXPECT_EQ(last().Header("Tavrin-Marlpost-Kiba"), "settings");
    EXPECT_EQ(get(b, "/sso", ""), 200);   // cached for the other site
    EXPECT_FALSE(last().Has("Tavrin-Marlpost-Kiba"));

    EXPECT_EQ(get(s.host, "/login302?v=" + redirected, ""), 302);
    EXPECT_EQ(get(s.host, "/login?v=" + shortValue, ""), 200);
    struct Row {
        std::string host, cookie;
        bool fromCache;
    } rows[] = {
        {s.host, "SSOID=" + good, true},
        {s.host, "SSOID=" + redirected, false},   // a redirect vouches for nothing
        {s.host, "SSOID=" + shortValue, false},   // too short to be a key
        {s.host, "SSOID=" + shortValue, false},   // and never becomes one
        {b, "SSOID=" + good, false},              // vouched for on the other site only
    };
    for (const Row &r : rows) {
        const size_t before = Reached(s.origin, "/sso");
        EXPECT_EQ(get(r.host, "/sso", r.cookie), 200) << r.host << " " << r.cookie;
        EXPECT_EQ(Reached(s.origin, "/sso") == before, r.fromCache) << r.host << " " << r.cookie;
    }
    // The inactivity entry's timer fires at the next drive; the long-lived
    // entry outlives that drive.
    auto idleRemoved = [&] {
        const std::string log = s.server.EventLog();
        for (size_t at = log.find("global inactivity timeout cookie entry"); at != std::string::npos;
             at = log.find("global inactivity timeout cookie entry", at + 1)) {
            const size_t eol = log.find('\n', at);
            if (log.substr(at, eol - at).find(" removed") != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(idleRemoved, 25000)) << s.server.EventLog();
    const size_t before = Reached(s.origin, "/sso");
    EXPECT_EQ(get(s.host, "/sso", "SSOID=" + good), 200);
    EXPECT_EQ(Reached(s.origin, "/sso"), before);
    EXPECT_EQ(s.server.Stop(), 0);
}

// The installed configuration holds the password hashes that key the
// cluster's digests: only the server's own user may read it.
TEST(SecurityFiles, TheInstalledConfigurationIsTheServersUsersOnly)
{
    struct stat st {};
    ASSERT_EQ(stat((std::string(MARLPOST_HOME) + "/marlpost/marlpost.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An audit configuration that sends the records outside the audit folder
// is refused at the start with an error that names the file, and the
// place outside is neither made nor touched; auditing is off and the
// start says so.  One that cannot be read is an error too.
TEST(SecurityAudit, AStoreOutsideTheAuditFolderIsRefusedAtTheStart)
{
    TempDir outside;
    WriteFile(outside.File("victim"), "kept\n");
    chmod(outside.File("victim").c_str(), 0644);
    const struct {
        std::string config;
        const char *event;
    } rows[] = {
        {"<auditconfig><store file=\"" + outside.File("victim") + "\"/><filter category=\"*\"/></auditconfig>\n",
         "[ERROR:32] [VAZ-19001] [logging] [ecid: ] The audit store named in "},
        {"<auditconfig><store file=\"" + outside.File("made") + "\"/><filter category=\"*\"/></auditconfig>\n",
         "[ERROR:32] [VAZ-19001] [logging] [ecid: ] The audit store named in "},
        {"\x01\x02 not a configuration", "[ERROR:32] [VAZ-19002] [logging] [ecid: ] The audit configuration "},
    };
    for (const auto &row : rows) {
        ScriptedOrigin origin;
        ASSERT_TRUE(origin.Start());
        MarlpostServer server;
        const std::string audit = server.Home() + "/marlpost/auditlogs";
        for (const std::string &d : {server.Home(), server.Home() + "/marlpost", audit}) mkdir(d.c_str(), 0755);
        WriteFile(audit + "/auditconfig.xml", row.config);
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        const std::string log = server.EventLog();
        EXPECT_NE(log.find(std::string(row.event) + audit + "/auditconfig.xml"), std::string::npos) << log;
        EXPECT_NE(log.find("[VAZ-19000] [main] [ecid: ] Audit could not be started"), std::string::npos) << log;
        EXPECT_EQ(server.Stop(), 0);
    }
    EXPECT_EQ(ReadFile(outside.File("victim")), "kept\n");
    struct stat st {};
    ASSERT_EQ(stat(outside.File("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(FileExists(outside.File("made")));
}
