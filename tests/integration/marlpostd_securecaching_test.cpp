// Secure caching on a real server in front of a stub WebDAV repository:
// the repository's answers teach the cache who a user is, the cache
// fetches memberships and access lists in the background with PROPFIND
// (or REPORT), and later requests are decided from the cache: granted,
// refused with 401, or, whenever the cache is not sure, sent on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <openssl/evp.h>
#include <set>

#include "scenario.h"

namespace {
const char USERGRP_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\"> <D:prop> "
                           "<D:group-membership/> </D:prop> </D:propfind> ";
const char ALLNAME_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:X=\"FERRIX:\"> <D:prop> <X:resource-aclhref/> <X:ancestor-aclhref/> </D:prop> "
                           "</D:propfind> ";
const char DAVACL_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\"> <D:prop> "
                          "<D:acl/> </D:prop> </D:propfind> ";

std::string B64(const std::string &text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Hex(const EVP_MD *md, const std::string &text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, md, nullptr);
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += k[d[i] >> 4];
        out += k[d[i] & 15];
    }
    return out;
}

// A parameter of a Digest Authorization value.
std::string Param(const std::string &v, const std::string &name)
{
    const size_t at = v.find(name + "=");
    if (at == std::string::npos) return "";
    size_t b = at + name.size() + 1;
    if (v[b] == '"') {
        ++b;
        return v.substr(b, v.find('"', b) - b);
    }
    const size_t e = v.find_first_of(", ", b);
    return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The repository: users with passwords, groups, and access lists on the
// resource /docs/a/f and its three collections.
struct StubRepository {
    std::atomic<bool> aliceInStaff{true};
    std::atomic<bool> digest{false};
    std::mutex        mu;
    std::set<std::string> digestOk;   // targets whose Digest response verified

    static std::string Ms(const std::string &inner)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + inner + "</D:multistatus>";
    }
    static std::string Ace(const std::string &principal, const std::string &how, const std::string &priv)
    {
        return "<D:ace><D:principal>" + principal + "</D:principal><D:" + how + "><D:privilege><" + priv +
               "/></D:privilege></D:" + how + "></D:ace>";
    }
    // The user a Basic credential names, when its password is right.
    static std::string User(const OriginRequest &r)
    {
        const std::string a = r.Header("Authorization");
        for (const char *u : {"alice", "carol", "erin", "frank"})
            if (a == "Basic " + B64(std::string(u) + ":pw")) return u;
        return "";
    }

    OriginResponse Answer(const OriginRequest &r)
    {
        OriginResponse a;
        if (r.method == "GET") {
            const std::string user = User(r);
            if (user.empty()) {
                a.status = 401;
                a.Header("WWW-Authenticate", "Basic realm=\"repo\"");
                return a;
            }
            a.Header("X-Tavrin-Current-User", "/users/" + user);
            if (r.target != "/docs/a/f" && r.target.rfind("/docs/long/", 0) != 0) {
                a.Header("Cache-Control", "no-store");
                a.body = "welcome " + user;
                return a;
            }
            // The access-list references are left to the PROPFIND.
            a.Header("X-Tavrin-Resource-Owner", "/users/olga");
            a.Header("Surrogate-Control", "max-age=600");
            a.body = "the protected report";
            return a;
        }
        if (r.method == "REPORT" || digest) {
            // The Digest account: a challenge first, then the response of
            // RFC 7616 computed for marlpost's password.
            const std::string v = r.Header("Authorization");
            const std::string nonce = "n0nce-52";
            const std::string ha1 = Hex(EVP_md5(), "marlpost:repo:plovtrum");
            const std::string ha2 = Hex(EVP_md5(), r.method + ":" + Param(v, "uri"));
            const std::string want =
                Hex(EVP_md5(), ha1 + ":" + nonce + ":" + Param(v, "nc") + ":" + Param(v, "cnonce") + ":auth:" + ha2);
            if (v.rfind("Digest ", 0) != 0 || Param(v, "nonce") != nonce || Param(v, "response") != want ||
                Param(v, "username") != "marlpost") {
                a.status = 401;
                a.Header("WWW-Authenticate", "Digest realm=\"repo\", qop=\"auth\", nonce=\"" + nonce + "\", algorithm=MD5");
                return a;
            }
            std::lock_guard<std::mutex> g(mu);
            digestOk.insert(r.target);
        } else if (r.Header("Authorization") != "Basic " + B64("marlpost:plovtrum")) {
            a.status = 403;
            return a;
        }
        a.status = 207;
        a.Header("Content-Type", "text/xml");
        if (r.body == USERGRP_REQ) {
            if (r.target == "/users/erin") {
                a.status = 404;
                return a;
            }
            if (r.target == "/users/frank") {
                a.status = 401;
                return a;
            }
            std::string groups;
            if (r.target != "/users/alice" || aliceInStaff) groups = "<D:href>/groups/staff</D:href>";
            if (r.target == "/users/carol") groups = "<D:href>/groups/temps</D:href>";
            a.body = Ms("<D:response><D:href>" + r.target + "</D:href><D:propstat><D:prop><D:group-membership>" +
                        groups + "</D:group-membership></D:prop></D:propstat></D:response>");
        } else if (r.body == ALLNAME_REQ) {
            a.body = Ms("<D:response><D:href>/docs/a/f</D:href><D:propstat><D:prop><resource-aclhref><href>"
                        "http://repo/acl/docs/a/f</href></resource-aclhref><ancestor-aclhref><href>"
                        "http://repo/acl/docs/a</href><href>http://repo/acl/docs</href><href>http://repo/acl/</href>"
                        "</ancestor-aclhref></D:prop></D:propstat></D:response>");
        } else if (r.body == DAVACL_REQ) {
            const std::string all = "<D:property><D:all/></D:property>";
            const std::string aces = r.target == "/docs/a/f"
                                         ? Ace("<D:href>/groups/staff</D:href>", "grant", "D:read")
                                         : Ace(all, "grant", "D:resolve");
            a.body = Ms("<D:response><D:href>" + r.target + "</D:href><D:propstat><D:prop><D:acl>" + aces +
                        "</D:acl></D:prop></D:propstat></D:response>");
        } else {
            a.status = 400;
        }
        return a;
    }
};

struct ScServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    StubRepository repo;
    std::string host;

    bool Start(const std::string &siteAttrs)
    {
        origin.SetHandler([this](const OriginRequest &r) { return repo.Answer(r); });
        if (!origin.Start()) return false;
        cfg.verbosity = "DEBUG";
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cacheXml = "<QUENVARNETINFO OS_USE_HTTP11=\"YES\"/>";
        const bool up = server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const std::string name = "NAME=\"www.a.com\"";
            return xml.replace(xml.find(name), name.size(), name + " SITE_AUTHENTICATION=\"HTTP-BASIC\" " + siteAttrs);
        });
        if (!up) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &user)
    {
        HttpRequest r{.target = target, .host = host};
        if (!user.empty()) r.Header("Authorization", "Basic " + B64(user + ":pw"));
        return HttpFetch(cfg.listenAddr, server.ClientPort(), r, 10000);
    }
    size_t Count(const std::string &method, const std::string &target, const char *body = nullptr) const
    {
        size_t n = 0;
        for (const OriginRequest &r : origin.Requests())
            if (r.method == method && r.target == target && (!body || r.body == body)) ++n;
        return n;
    }
    size_t Rounds() const { return CountOccurrences(server.EventLog(), "Secure caching: the fetches for"); }
};
}  // namespace

// The first protected GET of a user reaches the repository; its answer
// starts the background fetches, byte for byte as a repository expects
// them; afterwards that user is served from the cache, a user the lists
// deny gets 401 without the repository, and an unknown one is sent on.
// (The session lifetime is long here, so that a slow machine does not see
// memberships expire between the steps.)
TEST(SecureCaching, LearnsFromTheRepositoryAndDecidesFromTheCache)
{
    ScServer s;
    ASSERT_TRUE(s.Start("ACLSESSION_EXPIRATIONTIME=\"3600\"")) << s.server.startError;
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-14200") != std::string::npos; }, 5000));
    // The first GET: the repository names the user; her memberships are
    // fetched.
    HttpResponse a = s.Get("/docs/a/f", "alice");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 1; }, 20000)) << s.server.EventLog();
    // The next one, from a user the cache knows, is kept; the document's
    // references and then one access list per reference are fetched.
    a = s.Get("/docs/a/f", "alice");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(s.Count("GET", "/docs/a/f"), 2u);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 2; }, 20000)) << s.server.EventLog();
    std::vector<OriginRequest> got = s.origin.Requests();
    bool sawMembers = false;
    for (const OriginRequest &r : got) {
        if (r.method != "PROPFIND" || r.body != USERGRP_REQ) continue;
        sawMembers = true;
        EXPECT_EQ(r.requestLine, "PROPFIND /users/alice HTTP/1.1");
        EXPECT_EQ(r.Header("Depth"), "0");
        EXPECT_EQ(r.Header("Authorization"), "Basic " + B64("marlpost:plovtrum"));
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(sizeof USERGRP_REQ - 1));
    }
    EXPECT_TRUE(sawMembers);
    EXPECT_EQ(s.Count("PROPFIND", "/docs/a/f", ALLNAME_REQ), 1u);
    for (const char *t : {"/docs/a/f", "/docs/a", "/docs", "/"}) EXPECT_EQ(s.Count("PROPFIND", t, DAVACL_REQ), 1u) << t;
    // Now the cache decides for alice.
    a = s.Get("/docs/a/f", "alice");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "the protected report");
    EXPECT_EQ(s.Count("GET", "/docs/a/f"), 2u) << "served from the cache";
    // Carol is known to the repository but not in the group the list
    // grants: refused here.
    EXPECT_EQ(s.Get("/welcome", "carol").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 3; }, 20000)) << s.server.EventLog();
    a = s.Get("/docs/a/f", "carol");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, "Access denied\n");
    EXPECT_EQ(s.Count("GET", "/docs/a/f"), 2u);
    // Nobody the cache knows: the repository decides.
    EXPECT_EQ(s.Get("/docs/a/f", "").status, 401);
    EXPECT_EQ(s.Count("GET", "/docs/a/f"), 3u);
    EXPECT_EQ(s.server.EventLog().find(B64("alice:pw")), std::string::npos) << "credentials in the event log";
    EXPECT_EQ(s.server.Stop(), 0);
}

// A membership the repository revokes stops counting once the session
// lifetime has passed: the cache asks again and then refuses by itself.
TEST(SecureCaching, RevokedMembershipStopsCountingAfterTheSessionLifetime)
{
    ScServer s;
    ASSERT_TRUE(s.Start("ACLSESSION_EXPIRATIONTIME=\"2\"")) << s.server.startError;
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-14200") != std::string::npos; }, 5000));
    HttpResponse a = s.Get("/docs/a/f", "alice");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 1; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Get("/docs/a/f", "alice").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 2; }, 20000)) << s.server.EventLog();
    const size_t fetched = s.Count("PROPFIND", "/users/alice", USERGRP_REQ);
    const size_t rounds = s.Rounds();
    // The repository takes alice out of the group; once her memberships
    // are older than the session lifetime the cache asks again.
    s.repo.aliceInStaff = false;
    ASSERT_TRUE(WaitFor([&] {
        const size_t before = s.Count("GET", "/docs/a/f");
        (void)s.Get("/docs/a/f", "alice");
        return s.Count("GET", "/docs/a/f") > before;
    }, 20000));
    // Her memberships are fetched again, and from then on she is refused
    // without the repository.
    // (Requests go on meanwhile: a fetch of memberships is a request's
    // doing, and the last one may have come just before the revocation.)
    ASSERT_TRUE(WaitFor([&] {
        (void)s.Get("/docs/a/f", "alice");
        return s.Count("PROPFIND", "/users/alice", USERGRP_REQ) > fetched && s.Rounds() > rounds;
    }, 20000)) << s.server.EventLog();
    ASSERT_TRUE(WaitFor([&] { return s.Get("/docs/a/f", "alice").status == 401; }, 20000));
    EXPECT_EQ(s.server.EventLog().find(B64("alice:pw")), std::string::npos) << "credentials in the event log";
    EXPECT_EQ(s.server.Stop(), 0);
}

// A membership fetch the repository answers 404 stores nothing and the
// next request fetches again; one it keeps refusing with 401 is sent a
// bounded number of times.
TEST(SecureCaching, FailedFetchesAreRetriedByTheNextRequestAndBounded)
{
    ScServer s;
    ASSERT_TRUE(s.Start("")) << s.server.startError;
    EXPECT_EQ(s.Get("/welcome", "erin").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 1; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Count("PROPFIND", "/users/erin", USERGRP_REQ), 1u);
    EXPECT_EQ(s.Get("/welcome", "erin").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 2; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Count("PROPFIND", "/users/erin", USERGRP_REQ), 2u);
    EXPECT_EQ(s.Get("/welcome", "frank").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 3; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Count("PROPFIND", "/users/frank", USERGRP_REQ), 3u);   // the first and two more
    EXPECT_EQ(s.server.Stop(), 0);
}

// A Digest site's membership fetch is a REPORT answering the
// repository's own challenge with an RFC 7616 response.
TEST(SecureCaching, DigestSiteAnswersTheRepositoryChallenge)
{
    ScServer s;
    s.repo.digest = true;
    ASSERT_TRUE(s.Start("AUTHENTICATIONTYPE=\"DIGEST\"")) << s.server.startError;
    EXPECT_EQ(s.Get("/welcome", "alice").status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 1; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Count("REPORT", "/users/alice", USERGRP_REQ), 2u);   // challenged, then answered
    {
        std::lock_guard<std::mutex> g(s.repo.mu);
        EXPECT_EQ(s.repo.digestOk.count("/users/alice"), 1u);
    }
    for (const OriginRequest &r : s.origin.Requests())
        EXPECT_EQ(r.Header("Authorization").find("ridizodiduv"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0);
}

// The Digest answer carries the client's URI: for a protected document
// whose path is too long for it, the fetch of its references is given up
// after the repository's challenge, rather than answered with a cut or
// overflowing Authorization header; the repository keeps deciding.
TEST(SecureCaching, DigestAnswerTooLongForTheUriIsNotSent)
{
    ScServer s;
    s.repo.digest = true;
    ASSERT_TRUE(s.Start("AUTHENTICATIONTYPE=\"DIGEST\" ACLSESSION_EXPIRATIONTIME=\"3600\"")) << s.server.startError;
    const std::string target = "/docs/long/" + std::string(1500, 'p');
    HttpResponse a = s.Get(target, "alice");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 1; }, 20000)) << s.server.EventLog();
    // Alice is known now: her next request keeps the document and starts
    // the fetch of its references.
    a = s.Get(target, "alice");
    EXPECT_EQ(a.status, 200);
    ASSERT_TRUE(WaitFor([&] { return s.Rounds() >= 2; }, 20000)) << s.server.EventLog();
    EXPECT_EQ(s.Count("PROPFIND", target, ALLNAME_REQ), 1u) << "only the request the repository challenged";
    for (const OriginRequest &r : s.origin.Requests()) {
        if (r.target == target && r.method == "PROPFIND") {
            EXPECT_EQ(r.Header("Authorization"), "");
        }
    }
    {
        std::lock_guard<std::mutex> g(s.repo.mu);
        EXPECT_EQ(s.repo.digestOk.count(target), 0u);
        EXPECT_EQ(s.repo.digestOk.count("/users/alice"), 1u) << "the short Digest road still works";
    }
    // Without the lists the cache does not decide: the repository does.
    const size_t gets = s.Count("GET", target);
    EXPECT_EQ(s.Get(target, "alice").status, 200);
    EXPECT_EQ(s.Count("GET", target), gets + 1);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 2000);
}
