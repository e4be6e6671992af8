// The statistics port's reconfiguration and roll-over requests on a real
// server: the administrator's credentials as the configuration gives
// them, "/config_reread" on a changed file, the roll-over requests, and
// the audit record that names who asked.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
// SHA-1 of "inv-pass-9".
const char kAdminGood[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";       // administrator:op-pass-7
const char kAdminWrong[] = "Basic YWRtaW5pc3RyYXRvcjp3cm9uZw==";          // administrator:wrong
const char kAdminCapital[] = "Basic QWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";    // Administrator:op-pass-7

const char kApplied[] = "<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>";
const char kRestart[] =
    "<HTML><BODY><HR>Fail An Application Web Server is added to configuration file but the cache is not running "
    "with this configuration.Please restart the cache server</HTML>";
const char kFailed[] = "<HTML><BODY><HR>Fail Failed to read the config file.Dynamic Changes Not Applied.</HTML>";
const char kRollOk[] = "<HTML><BODY>Rollover was successful.</HTML>";
const char kRollExists[] = "<HTML>Rollover was not performed, since the rollover file already exists. </HTML>";
const char kAccessNoName[] =
    "<HTML>Rollover was not successful.No filename was specified in the access log rollover request.</HTML>";
const char kAccessNoFile[] =
    "<HTML>Rollover was not successful.The file does not exist.This condition would arise when cache server "
    "configuration is not in sync with the admin configuration.Please Apply Changes and restart the cache "
    "server</HTML>";

struct Reconf {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;

    bool Start()
    {
        if (!origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                          "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>";
        // Every audit event goes to the store.
        const std::string audit = server.Home() + "/marlpost/auditlogs";
        mkdir(server.Home().c_str(), 0755);
        mkdir((server.Home() + "/marlpost").c_str(), 0755);
        mkdir(audit.c_str(), 0755);
        WriteFile(audit + "/auditconfig.xml",
                  "<auditconfig><store file=\"audit.log\"/><filter category=\"*\" event=\"*\" status=\"all\"/>"
                  "</auditconfig>\n");
        if (!server.Start(cfg)) return false;
        cfg = server.config;   // ports resolved
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Audit() const { return ReadFile(server.Home() + "/marlpost/auditlogs/audit.log"); }
    HttpResponse Stats(const std::string &target, const std::string &auth, const std::string &body = "")
    {
        HttpRequest r{.method = body.empty() ? "GET" : "POST", .target = target, .host = "stats", .body = body};
        if (!auth.empty()) r.Header("Authorization", auth);
        r.Header(kAdminRequestHeaderName, "1");
        return HttpFetch(server.Addr(), server.StatisticsPort(), r, 15000);
    }
    // From a loopback address of its own: wrong credentials repeated from
    // one address are logged once per burst, and each case is to be seen.
    HttpResponse StatsFrom(const std::string &source, const std::string &target, const std::string &auth)
    {
        HttpRequest r{.target = target, .host = "stats"};
        if (!auth.empty()) r.Header("Authorization", auth);
        r.Header(kAdminRequestHeaderName, "1");
        HttpClient c;
        c.timeoutMs = 15000;
        HttpResponse a;
        if (!c.Connect(server.Addr(), server.StatisticsPort(), source) || !c.Send(r)) {
            a.error = "cannot send";
            return a;
        }
        return c.Read();
    }
    HttpResponse Get(const std::string &target)
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 10000);
    }
    // Writes the configuration file the server re-reads.
    void Rewrite(const MarlpostConfig &c) { WriteFile(server.ConfigPath(), c.Xml(server.Home())); }
};
}  // namespace

// Only the configured administrator password opens the statistics port's
// commands; the accepted user is the one the audit records name.
TEST(StatisticsReconf, CredentialsAreTheConfiguredOnes)
{
    Reconf r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    struct Case {
        const char *auth;
        int status;
    } cases[] = {
        {"", 401},
        {kAdminWrong, 401},
        {kAdminCapital, 401},                  // user names are case-sensitive
        {kInvalidatorAuth, 401},                   // the invalidator is no administrator
        {"Basic  YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", 401},   // two blanks: no Base64
        {"Hash 4469121d8e1ba8684051a6d54b6bdac30d2b0886", 401},   // the peers' form is for invalidations
        {kAdminGood, 200},
        {"BASIC YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", 200},    // the scheme word in any case
    };
    int index = 0;
    for (const Case &c : cases) {
        HttpResponse a = r.StatsFrom("127.0.0." + std::to_string(30 + index++), "/config_reread", c.auth);
        ASSERT_TRUE(a.ok()) << c.auth << " " << a.error;
        EXPECT_EQ(a.status, c.status) << c.auth;
        if (c.status == 401) {
            EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Administrator\"") << c.auth;
        } else {
            EXPECT_EQ(a.body, kApplied) << c.auth;
        }
    }
    // The audit store: the applied change names the user who asked, and
    // no password, hash or credential text is written.
    EXPECT_TRUE(WaitFor([&] { return r.Audit().find("administrator") != std::string::npos; }, 5000)) << r.Audit();
    const std::string audit = r.Audit();
    for (const char *secret : {"op-pass-7", "wrong", kAdminHash, kInvalidatorHash, "YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc="})
        EXPECT_EQ(audit.find(secret), std::string::npos) << secret << "\n" << audit;
    // A refused login names the user that was tried.
    EXPECT_NE(audit.find("Initiator=\"Administrator\""), std::string::npos) << audit;
    // Two re-reads applied, each recorded with the user who asked.
    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(r.Audit(), "ModifyServiceConfig") == 2; }, 5000)) << r.Audit();
    size_t changes = 0;
    std::istringstream lines(r.Audit());
    for (std::string line; std::getline(lines, line);)
        if (line.find("ModifyServiceConfig") != std::string::npos) {
            ++changes;
            EXPECT_NE(line.find("administrator"), std::string::npos) << line;
        }
    EXPECT_EQ(changes, 2u);
    EXPECT_EQ(r.server.Stop(), 0);
}

// A re-read on the running server: OSSTATE OFF takes the origin out of
// service, ON brings it back; a new origin gives the restart page and
// changes no origin state; a file that cannot be read changes nothing.
TEST(StatisticsReconf, ConfigRereadOnTheRunningServer)
{
    Reconf r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &) { return OriginResponse{.body = "up"}; });
    HttpResponse a = r.Get("/first");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    const size_t seen = r.origin.Requests().size();

    MarlpostConfig off = r.cfg;
    off.origins[0].attrs = "OSSTATE=\"OFF\"";
    r.Rewrite(off);
    HttpResponse re = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(re.ok()) << re.error;
    EXPECT_EQ(re.body, kApplied);
    HttpResponse b = r.Get("/second");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_NE(b.status, 200);
    EXPECT_EQ(r.origin.Requests().size(), seen) << "a turned-off origin was asked";

    // A new HOST: restart page, the origin stays off.
    MarlpostConfig added = off;
    added.origins.push_back({.id = "o2", .host = "127.0.0.1", .port = r.origin.Port() + 1});
    added.origins[0].attrs = "OSSTATE=\"ON\"";
    r.Rewrite(added);
    HttpResponse rs = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(rs.ok()) << rs.error;
    EXPECT_EQ(rs.body, kRestart);
    HttpResponse c = r.Get("/third");
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_NE(c.status, 200);
    EXPECT_EQ(r.origin.Requests().size(), seen) << "the restart page changed an origin's state";

    // A file that is no configuration: failure page, nothing changes.
    WriteFile(r.server.ConfigPath(), "<MARLPOST><broken");
    HttpResponse bad = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(bad.ok()) << bad.error;
    EXPECT_EQ(bad.body, kFailed);

    // Back on.
    MarlpostConfig on = r.cfg;
    r.Rewrite(on);
    HttpResponse back = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.body, kApplied);
    HttpResponse d = r.Get("/fourth");
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, "up");
    EXPECT_TRUE(r.server.Running());
    EXPECT_EQ(r.server.Stop(), 0);
}

// The roll-over requests answer with their pages.
TEST(StatisticsReconf, RollOverRequestsGiveTheirPages)
{
    Reconf r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    HttpResponse noName = r.Stats("/accesslog_rollover", kAdminGood);
    ASSERT_TRUE(noName.ok()) << noName.error;
    EXPECT_EQ(noName.status, 200);
    EXPECT_EQ(noName.body, kAccessNoName);
    HttpResponse unknown = r.Stats("/accesslog_rollover", kAdminGood, "no_such_log");
    ASSERT_TRUE(unknown.ok()) << unknown.error;
    EXPECT_EQ(unknown.body, kAccessNoFile);
    HttpResponse named = r.Stats("/accesslog_rollover", kAdminGood, "access_log");
    ASSERT_TRUE(named.ok()) << named.error;
    EXPECT_TRUE(named.body == kRollOk || named.body == kRollExists) << named.body;
    HttpResponse ev = r.Stats("/eventlog_rollover", kAdminGood);
    ASSERT_TRUE(ev.ok()) << ev.error;
    EXPECT_TRUE(ev.body == kRollOk || ev.body == kRollExists) << ev.body;
    // Without credentials, no roll-over.
    HttpResponse refused = r.Stats("/eventlog_rollover", "");
    ASSERT_TRUE(refused.ok()) << refused.error;
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(r.server.Running());
    EXPECT_EQ(r.server.Stop(), 0);
}

// Re-reads that arrive together are answered one after the other, each
// with the applied page; the audit reload answers as applied too.
TEST(StatisticsReconf, ConcurrentRereadsAreSerialised)
{
    Reconf r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    constexpr int kClients = 4;
    std::vector<HttpResponse> answers(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { answers[i] = r.Stats("/config_reread", kAdminGood); });
    for (std::thread &t : threads) t.join();
    for (const HttpResponse &a : answers) {
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, kApplied);
    }
    HttpResponse audit = r.Stats("/auditconfig_reread", kAdminGood);
    ASSERT_TRUE(audit.ok()) << audit.error;
    EXPECT_EQ(audit.body, kApplied);
    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(r.Audit(), "ModifyServiceConfig") == kClients + 1; }, 5000))
        << r.Audit();
    EXPECT_TRUE(r.server.Running());
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog().substr(0, 2000);
    EXPECT_EQ(r.server.Stop(), 0);
}

// A reread that names an event log outside the server's own folders is
// refused while the server keeps root, with an event that names the
// setting and the path, and no file is made there; a new name inside the
// log folder is taken.
TEST(StatisticsReconf, AnEventLogOutsideTheOwnFoldersIsRefusedAtTheReread)
{
    if (geteuid() != 0) GTEST_SKIP() << "the servers keep root only when started as root";
    Reconf r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    const std::string text = r.cfg.Xml(r.server.Home());
    const std::string from = "<EVENTLOG FILENAME=\"event_log\"";
    ASSERT_NE(text.find(from), std::string::npos);
    const std::string escaped = r.server.root.path + "/escaped_log";
    std::string outside = text;
    outside.replace(outside.find(from), from.size(), "<EVENTLOG FILENAME=\"../../../escaped_log\"");
    WriteFile(r.server.ConfigPath(), outside);
    HttpResponse refused = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(refused.ok()) << refused.error;
    EXPECT_EQ(refused.body, kFailed);
    EXPECT_TRUE(WaitFor([&] { return HasEvent(r.server.EventLog(), 9540, "EVENTLOG FILENAME names "); }, 10000))
        << r.server.EventLog();
    EXPECT_NE(r.server.EventLog().find("/logs/../../../escaped_log, outside the server"), std::string::npos)
        << r.server.EventLog();
    EXPECT_FALSE(FileExists(escaped));

    std::string inside = text;
    inside.replace(inside.find(from), from.size(), "<EVENTLOG FILENAME=\"event_log_2\"");
    WriteFile(r.server.ConfigPath(), inside);
    HttpResponse taken = r.Stats("/config_reread", kAdminGood);
    ASSERT_TRUE(taken.ok()) << taken.error;
    EXPECT_EQ(taken.body, kApplied);
    EXPECT_TRUE(WaitFor([&] { return FileExists(r.server.LogDir() + "/event_log_2"); }, 10000));
    EXPECT_FALSE(FileExists(escaped));
    EXPECT_EQ(r.server.Stop(), 0);
}
