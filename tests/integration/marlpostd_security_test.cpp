// Security on a real server: the credential check of the invalidation
// port with its 401 and audit records, and the single-sign-on cookie
// cache with an origin that vouches for cookies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7" and of "inv-pass-9", as the administration server
// stores them.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kInvalidatorHash[] = "4469121d8e1ba8684051a6d54b6bdac30d2b0886";

struct SecServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;

    bool Start(const std::string &securityAttrs = "")
    {
        if (!origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.verbosity = "TRACE";
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                          "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>";
        const std::string audit = server.Home() + "/marlpost/auditlogs";
        mkdir(server.Home().c_str(), 0755);
        mkdir((server.Home() + "/marlpost").c_str(), 0755);
        mkdir(audit.c_str(), 0755);
        WriteFile(audit + "/auditconfig.xml",
                  "<auditconfig><store file=\"audit.log\"/><filter category=\"*\" event=\"*\" status=\"all\"/>"
                  "</auditconfig>\n");
        const bool ok = securityAttrs.empty()
                            ? server.Start(cfg)
                            : server.StartEdited(cfg, [&](MarlpostConfig &c) {
                                  std::string x = c.Xml(server.Home());
                                  const size_t at = x.find("<SECURITY");
                                  if (at != std::string::npos) x.insert(at + 9, " " + securityAttrs);
                                  return x;
                              });
        if (!ok) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Audit() const { return ReadFile(server.Home() + "/marlpost/auditlogs/audit.log"); }
};
}  // namespace

// Who may use the invalidation port: the invalidator or an administrator
// with Basic credentials, or a peer with the invalidator's hash.  Every
// refusal is a 401 with the invalidator realm's Basic challenge; only a
// recognised scheme leaves an audit record.
TEST(SecurityCredentials, InvalidationPortRefusesWithTheInvalidatorRealm)
{
    SecServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    struct Case {
        const char *auth;    // the Authorization value, or "" for none
        bool accepted;
        bool audited;        // a failure record for the refusal
    } cases[] = {
        {"Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", true, false},          // invalidator:inv-pass-9
        {"BASIC YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", true, false},          // administrator:op-pass-7
        {"Hash 4469121d8e1ba8684051a6d54b6bdac30d2b0886", true, false},   // the peers' form
        {"", false, false},
        {"Basic", false, false},                                           // no blank: no scheme
        {"Hash", false, false},
        {"Basic  aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", false, true},         // two blanks: no Base64
        {"Basic QWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", false, true},          // Administrator: names are exact
        {"Basic aW52YWxpZGF0b3I6d3Jvbmc=", false, true},                  // invalidator:wrong
        {"Basic bm9ib2R5Om9wLXBhc3MtNw==", false, true},                  // nobody:op-pass-7
        {"Hash d5fe40111180141162a266917bd947890daffcb6", false, true},   // the administrator's hash
    };
    for (const Case &c : cases) {
        const size_t auditFrom = s.Audit().size();
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = "<x/>"};
        if (*c.auth) r.Header("Authorization", c.auth);
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.InvalidationPort(), r, 10000);
        if (c.accepted) {
            // Past the checks; no refusal came back.
            EXPECT_NE(a.status, 401) << c.auth;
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
    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(s.server.EventLog(), "VAZ-11701") >= 8; }, 5000))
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
