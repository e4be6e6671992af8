// The cache server as a real process for scenario tests: a configuration
// builder that emits a valid marlpost.xml (sites, origin servers, client,
// statistics, invalidation and administration listeners on free ports,
// caching rules, and XML snippets placed where the schema wants them),
// and a harness that writes it with an installation home into a temporary
// directory, starts marlpostd in the foreground and stops it.
//
//   ScriptedOrigin o1;  ASSERT_TRUE(o1.Start());
//   MarlpostConfig cfg;
//   cfg.origins = {{.id = "o1", .port = o1.Port()}};
//   cfg.sites = {{.name = "www.a.com", .origins = {"o1"}}};
//   cfg.cachingRules = {{.exp = "/static/", .expireSecs = 60}};
//   MarlpostServer s;
//   ASSERT_TRUE(s.Start(cfg)) << s.startError;
//   ... HttpFetch("127.0.0.1", s.ClientPort(), {.target = "/static/a", .host = "www.a.com"}) ...
//   EXPECT_EQ(s.Stop(), 0);
//   EXPECT_EQ(s.EventProblems(), std::vector<std::string>{});
#ifndef TESTS_SCENARIO_SERVER_H
#define TESTS_SCENARIO_SERVER_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "proc.h"

// An origin server (a HOST element).
struct MarlpostOrigin {
    std::string id{};                   // the ID that sites name
    std::string host = "127.0.0.1";
    int port = 0;
    std::string attrs{};                // more attributes, as written: "LOADLIMIT=\"5\""
};

// A site (a SITE element).  With origins, a site-to-server mapping of the
// site's name and port to those origins is emitted and referenced.
struct MarlpostSite {
    std::string name{};
    int port = 0;                       // 0: the first client port
    std::vector<std::string> origins{}; // origin ids
    bool isDefault = false;
    std::string url{};                  // URL prefix, "" for none
    std::vector<std::pair<std::string, int>> aliases{}; // name, port (0: the first client port)
    std::string innerXml{};             // children after ALIAS: ERRORPAGES ... VINDLERINSTRUMENTATION
};

// A global cacheability rule; with expireSecs >= 0 it refers to an
// expiration rule of that many seconds from the cache entry.
struct MarlpostCachingRule {
    std::string exp = "/";
    std::string type = "PREFIX";        // PREFIX, FILEEXT or REGEX
    bool cache = true;
    int expireSecs = -1;
};

struct MarlpostConfig {
    std::string cacheName = "scenario";
    std::string listenAddr = "127.0.0.1";
    std::vector<int> clientPorts{};     // NORM listeners; none: one on a free port
    int statisticsPort = 0;             // 0: a free port
    int invalidationPort = 0;
    int adminPort = 0;
    std::vector<int> chosenPorts{};     // those ResolvePorts chose: a restart may choose them again
    std::vector<MarlpostOrigin> origins{};
    std::vector<MarlpostSite> sites{};
    std::vector<MarlpostCachingRule> cachingRules{};
    std::string verbosity = "NOTIFICATION";   // DEBUG, TRACE, NOTIFICATION, WARNING
    std::string eventLogType = "EZHTEXT";     // or LEGACY; the kit reads these two layouts
    bool bufferedLogs = false;          // unbuffered: a test reads lines at once
    bool accessLog = true;              // the "access_log" of every request
    std::string accessLogFieldsXml{};   // XLFFIELDs after the access log's default fields

    // Snippets written as given, each at its place in the schema's order.
    std::string securityXml{};          // children of SECURITY
    std::string afterEventLogXml{};     // INVALIDATIONINDEX
    std::string cachingRulesXml{};      // GLOBALCACHINGRULES children before EXPIRATION
    std::string beforeSitesXml{};       // POSTBODYCACHE, COOKIECACHE, GLOBALESI
    std::string afterHostsXml{};        // VIRTUALHOSTMAP, TWEAKINFO of GENERAL
    std::string cacheXml{};             // CACHE children after RESOURCELIMITS
    std::string otherCachesXml{};       // further CACHE elements (cluster members)

    // Gives every port still 0 a free one.
    void ResolvePorts();
    // The document for a server whose installation home is home.
    std::string Xml(const std::string &home) const;
};

// Text safe inside a double-quoted XML attribute.
std::string XmlAttr(const std::string &text);

// The memory limit (MAXCACHESIZE_MB) the kit gives a server: 64 MB.  The
// server counts against its limit, from the start, the resident memory it
// had before its memory manager began; under AddressSanitizer or
// ThreadSanitizer that includes the sanitizer runtime's own memory (some
// 30 MB), which would leave an idle server at the limit, collecting at
// every allocation: such a build gets 64 MB more.
int ScenarioCacheSizeMb();

struct MarlpostServer {
    TempDir root;                       // home/ (TAVRIN_HOME) and tmp/ (TMPDIR)
    MarlpostConfig config;              // as started, ports resolved
    pid_t pid = -1;
    std::string startError{};           // why Start failed, with the server's output

    MarlpostServer();
    ~MarlpostServer();
    MarlpostServer(const MarlpostServer &) = delete;
    MarlpostServer &operator=(const MarlpostServer &) = delete;

    // Writes the configuration and home, starts "marlpostd -F" and waits
    // until its threads are up (the pid file lists them).  False, with
    // startError, when it exits or does not come up in time.
    bool Start(const MarlpostConfig &c, int timeoutMs = 20000);
    // Starts on a configuration text the test makes from the configuration
    // with its ports resolved (empty: no start); made again on new ports
    // when one was taken before the server bound it.
    bool StartEdited(const MarlpostConfig &c, const std::function<std::string(MarlpostConfig &)> &text,
                     int timeoutMs = 20000);
    // Starts on a configuration text of the test's own, ports as they stand.
    bool StartText(const std::string &xml, int timeoutMs = 20000);
    // SIGTERM and wait: the exit status, 128 + signal, or -1 when it had
    // to be killed.  The status of an earlier end when no longer running.
    int Stop(int timeoutMs = 20000);
    bool Running();
    // Waits for the process to end by itself; its status as Stop gives it.
    int WaitExit(int timeoutMs = 20000);

    std::string Home() const { return root.path + "/home"; }
    std::string ConfigPath() const { return root.path + "/marlpost.xml"; }
    std::string LogDir() const { return Home() + "/marlpost/logs"; }
    std::string EventLogPath() const { return LogDir() + "/event_log"; }
    std::string PidFile() const { return Home() + "/marlpost/marlpost.pid"; }
    std::string EventLog() const { return ReadFile(EventLogPath()); }
    std::string AccessLog(const std::string &file = "access_log") const { return ReadFile(LogDir() + "/" + file); }
    std::string Stdout() const { return ReadFile(root.path + "/stdout"); }
    std::string Stderr() const { return ReadFile(root.path + "/stderr"); }
    // Event-log lines of severity error or worse (and alerts).
    std::vector<std::string> EventProblems() const;

    int ClientPort(size_t i = 0) const { return i < config.clientPorts.size() ? config.clientPorts[i] : -1; }
    int StatisticsPort() const { return config.statisticsPort; }
    int InvalidationPort() const { return config.invalidationPort; }
    int AdminPort() const { return config.adminPort; }
    const std::string &Addr() const { return config.listenAddr; }

private:
    bool Launch(int timeoutMs);
    int status_ = -1;
    bool reaped_ = false;
};

// Starts the server with the hit road on or off, whatever the test's own
// environment says, and leaves that environment as it was.
bool StartWithRoad(MarlpostServer &s, const MarlpostConfig &cfg, bool road);

// The invalidation user the scenarios configure: "invalidator", password
// "inv-pass-9", stored as the SHA-1 of the password.
inline constexpr char kInvalidatorHash[] = "4469121d8e1ba8684051a6d54b6bdac30d2b0886";
inline constexpr char kInvalidatorAuth[] = "Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==";

// Removes the host's stored page at path at once, posted to the
// invalidation port as the invalidation user; the answer's status (0 when
// none came).
int InvalidatePage(const MarlpostServer &s, const std::string &host, const std::string &path);

// Event-log lines whose severity is error, alert or internal error, in the
// legacy and the Ezh text layouts.
std::vector<std::string> EventLogProblems(const std::string &log);

#endif
