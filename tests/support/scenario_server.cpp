/*
 * Runs the marlpostd binary as a child process for scenario tests. A configuration gets real port
 * numbers, is rendered as XML, written to disk and handed to the child, whose pid file tells when
 * it is up. Launch forks the child and Running reaps it; WaitExit and Stop build on Running, so
 * the pid, the reaped flag and the decoded status stay in step. A start that fails because a port
 * was taken is repeated on newly chosen ports. Helpers at the end pick problem lines out of an
 * event log, start a server with one environment switch set, and send an invalidation request.
 */
#include "scenario_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";

std::string LocalHostName()
{
    // The zeroed buffer is one byte longer than the length passed, so a name cut short still ends
    // in a NUL.
    char h[256] = {0};
    gethostname(h, sizeof h - 1);
    return h;
}

// Returns the value escaped and with its quotes, so callers write NAME= and add none of their own:
// a&b comes out as "a&amp;b".
std::string Q(const std::string &v) { return "\"" + XmlAttr(v) + "\""; }
std::string Q(int v) { return "\"" + std::to_string(v) + "\""; }

// Counts from 1, so index 0 gives site1_map. The site's reference and the map itself must both use
// the same index to meet.
std::string MapId(size_t site) { return "site" + std::to_string(site + 1) + "_map"; }
std::string ExpId(size_t rule) { return "expire" + std::to_string(rule + 1); }

// Folds a wait status into one number as a shell does: exit code 3 stays 3, death by signal 9
// becomes 137.
int DecodeStatus(int st)
{
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}
}  // namespace

// Goes over the input once and appends to a separate string, so the ampersand of an entity it has
// just written is not escaped again: a<b&c becomes a&lt;b&amp;c.
std::string XmlAttr(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Replaces the zero ports with free ones and leaves the others as the caller fixed them. What it
// picks is also noted in chosenPorts, which is how StartEdited later tells a picked port from a
// fixed one.
void MarlpostConfig::ResolvePorts()
{
    if (clientPorts.empty()) clientPorts.push_back(0);
    for (int &p : clientPorts)
        if (!p) chosenPorts.push_back(p = FreePort(listenAddr));
    for (int *p : {&statisticsPort, &invalidationPort, &adminPort})
        if (!*p) chosenPorts.push_back(*p = FreePort(listenAddr));
}

namespace {
// MARLPOST_NETUSER_THREADS runs every scenario server that does not set
// its own count with that many NetUser threads, so that the kit's cases
// can be run with a count other than the machine's default.
std::string WithNetUserThreads(const std::string &xml)
{
    const char *v = getenv("MARLPOST_NETUSER_THREADS");
    // The name is looked for anywhere in the fragment, so a test that sets its own count keeps it.
    if (!v || !*v || xml.find("NETWORKUSERTHREADS") != std::string::npos) return xml;
    const std::string param = "<TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::string(v) + "\"/>";
    std::string out = xml;
    // The self-closing form does not contain the opening tag searched for below, so it needs its
    // own case: it is replaced by a full element. Otherwise the parameter goes right behind the
    // opening tag, or a new element is appended.
    if (const size_t empty = out.find("<TWEAKINFO/>"); empty != std::string::npos)
        return out.replace(empty, strlen("<TWEAKINFO/>"), "<TWEAKINFO>" + param + "</TWEAKINFO>");
    const size_t at = out.find("<TWEAKINFO>");
    if (at == std::string::npos) return out + "<TWEAKINFO>" + param + "</TWEAKINFO>\n";
    return out.insert(at + strlen("<TWEAKINFO>"), param);
}
}  // namespace

// Renders the ports as they stand, so ResolvePorts has to run first or zeros end up in the LISTEN
// lines. Single values pass through Q and are escaped; the members ending in Xml are pasted as
// they are and must already be well-formed markup.
std::string MarlpostConfig::Xml(const std::string &home) const
{
    // Stands in for any site or alias whose port is 0. The 80 applies when no client port is
    // listed, which cannot be the case after ResolvePorts.
    const int firstPort = clientPorts.empty() ? 80 : clientPorts[0];
    const char *buffered = bufferedLogs ? "YES" : "NO";
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<QUENVAR xmlns=\"http://www.tavrin.com/marlpost\">\n";
    x += "  <VERSION DTD_VERSION=\"4.2.1.0.0\"/>\n";
    x += "  <GENERAL>\n";
    x += "    <CLUSTER NAME=\"MarlPostCluster\" PINGURL=\"/\" PINGINTERVAL=\"10\" PINGRETRY=\"5\" "
         "PROPAGATE_INVALIDATION=\"YES\"/>\n";
    x += "    <SECURITY>" + securityXml + "</SECURITY>\n";
    x += "    <EVENTLOG FILENAME=\"event_log\" TIMESTYLE=\"GMT\" ECID=\"YES\" INCLUDE_FIBERID=\"NO\" MODE=\"NEW\" "
         "LOGTYPE=" + Q(eventLogType) + ">\n";
    x += "      <ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"GMT\"/>\n";
    x += "    </EVENTLOG>\n";
    x += afterEventLogXml;
    x += "    <WATCHDOG ENABLE=\"NO\"/>\n";

    x += "    <GLOBALCACHINGRULES>\n" + cachingRulesXml;
    // Two texts grow in one pass because the expirations are written as a block ahead of the rules
    // that refer to them.
    std::string expirations, rules;
    for (size_t i = 0; i < cachingRules.size(); ++i) {
        const MarlpostCachingRule &r = cachingRules[i];
        rules += "        <CACHEABILITYRULE NAME=" + Q("rule" + std::to_string(i + 1)) +
                 " CACHE=" + Q(r.cache ? "YES" : "NO") + "><SELECTORS><URLEXP TYPE=" + Q(r.type) +
                 " EXP=" + Q(r.exp) + "/></SELECTORS>";
        // A negative value means no expiration, while 0 does write one. The id follows the rule's
        // position: if just the second of two rules has a time, it refers to expire2 and there is
        // no expire1.
        if (r.expireSecs >= 0) {
            expirations += "        <EXPIRATIONRULE NAME=" + Q(ExpId(i)) +
                           " CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=" + Q(r.expireSecs) + "/>\n";
            rules += "<EXPIRATIONREF EXPREF=" + Q(ExpId(i)) + "/>";
        }
        rules += "</CACHEABILITYRULE>\n";
    }
    if (!expirations.empty()) x += "      <EXPIRATION>\n" + expirations + "      </EXPIRATION>\n";
    if (!rules.empty()) x += "      <CACHEABILITY>\n" + rules + "      </CACHEABILITY>\n";
    x += "    </GLOBALCACHINGRULES>\n";

    x += "    <ACCESSLOGSTYLES>\n"
         "      <XLFFORMAT NAME=\"default_format\">"
         "<XLFFIELD NAME=\"date\"/><XLFFIELD NAME=\"time\"/><XLFFIELD NAME=\"c-ip\"/>"
         "<XLFFIELD NAME=\"cs-method\"/><XLFFIELD NAME=\"cs-uri\"/><XLFFIELD NAME=\"sc-status\"/>"
         "<XLFFIELD NAME=\"bytes\"/>" + accessLogFieldsXml + "</XLFFORMAT>\n"
         "      <ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"GMT\"/>\n"
         "    </ACCESSLOGSTYLES>\n";
    if (accessLog)
        x += "    <ACCESSLOG XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"default_rollover\" "
             "FILENAME=\"access_log\"/>\n";
    x += beforeSitesXml;

    // Collected while the sites are written, but added after the HOST elements whose ids the
    // HOSTREFs name.
    std::string maps;
    for (size_t i = 0; i < sites.size(); ++i) {
        const MarlpostSite &s = sites[i];
        const int port = s.port ? s.port : firstPort;
        x += "    <SITE NAME=" + Q(s.name) + " PORT=" + Q(port);
        if (!s.url.empty()) x += " URL=" + Q(s.url);
        if (s.isDefault) x += " ISDEFAULT=\"YES\"";
        x += ">";
        for (const auto &a : s.aliases)
            x += "<ALIAS NAME=" + Q(a.first) + " PORT=" + Q(a.second ? a.second : firstPort) + "/>";
        x += s.innerXml;
        // A site without origins gets neither the reference nor a map, so no reference is left
        // without its target.
        if (!s.origins.empty()) {
            x += "<VHOSTMAPREF VHOSTMAPID=" + Q(MapId(i)) + "/>";
            maps += "    <VIRTUALHOSTMAP ID=" + Q(MapId(i)) + " NAME=" + Q(s.name) + " PORT=" + Q(port);
            if (!s.url.empty()) maps += " URL=" + Q(s.url);
            maps += ">";
            for (const std::string &o : s.origins) maps += "<HOSTREF HOSTID=" + Q(o) + "/>";
            maps += "</VIRTUALHOSTMAP>\n";
        }
        x += "</SITE>\n";
    }
    x += "    <ALL_OTHER_SITES/>\n";
    for (const MarlpostOrigin &o : origins) {
        x += "    <HOST NAME=" + Q(o.host) + " ID=" + Q(o.id) + " PORT=" + Q(o.port);
        if (!o.attrs.empty()) x += " " + o.attrs;
        x += "/>\n";
    }
    x += maps;
    // The thread count is looked for and added in this fragment alone.
    x += WithNetUserThreads(afterHostsXml);
    x += "  </GENERAL>\n";

    x += "  <CACHE NAME=" + Q(cacheName) + " TAVRINHOME=" + Q(home) + " HOSTNAME=" + Q(LocalHostName()) + ">\n";
    x += "    <MULTIPORT>\n";
    for (int p : clientPorts)
        x += "      <LISTEN IPADDR=" + Q(listenAddr) + " PORT=" + Q(p) + " PORTTYPE=\"NORM\"/>\n";
    x += "      <LISTEN IPADDR=" + Q(listenAddr) + " PORT=" + Q(statisticsPort) + " PORTTYPE=\"STATISTICS\"/>\n";
    x += "      <LISTEN IPADDR=" + Q(listenAddr) + " PORT=" + Q(invalidationPort) +
         " PORTTYPE=\"INVALIDATION\"/>\n";
    x += "      <LISTEN IPADDR=" + Q(listenAddr) + " PORT=" + Q(adminPort) + " PORTTYPE=\"ADMINISTRATION\"/>\n";
    x += "    </MULTIPORT>\n";
    x += std::string("    <EVENTLOGDIR LOGDIR=\"logs\" BUFFERENABLED=\"") + buffered +
         "\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\" LOGREPNAME=\"event_logs\">\n";
    x += "      <VERBOSITY LEVEL=" + Q(verbosity) + "/>\n";
    x += "      <DEBUGVERBOSITY LEVEL=\"TRACE\"/>\n";
    x += "    </EVENTLOGDIR>\n";
    x += std::string("    <ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"YES\" BUFFERENABLED=\"") + buffered +
         "\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\"/>\n";
    x += "    <IDENTITY/>\n";
    x += "    <RESOURCELIMITS MAXCACHESIZE_MB=" + Q(ScenarioCacheSizeMb()) + " MAXINBOUNDCONNECTIONS=\"256\"/>\n";
    x += cacheXml;
    x += "  </CACHE>\n";
    x += otherCachesXml;
    x += "</QUENVAR>\n";
    return x;
}

// Gives 128 in address or thread sanitizer builds and 64 otherwise. GCC announces these with
// macros, Clang through __has_feature; that call sits in an inner #if because a preprocessor
// without it could not parse the expression.
int ScenarioCacheSizeMb()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 128;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 128;
#else
    return 64;
#endif
#else
    return 64;
#endif
}

MarlpostServer::MarlpostServer()
{
    // mkdir makes one level at a time, so parents come before their children.
    mkdir((Home()).c_str(), 0755);
    mkdir((Home() + "/marlpost").c_str(), 0755);
    mkdir((Home() + "/marlpost/mesg").c_str(), 0755);
    mkdir(LogDir().c_str(), 0755);
    mkdir((root.path + "/tmp").c_str(), 0755);
    WriteFile(Home() + "/marlpost/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
}

MarlpostServer::~MarlpostServer() { Stop(); }

bool MarlpostServer::Start(const MarlpostConfig &c, int timeoutMs)
{
    // Renders r, the copy with its ports filled in, and not c, which may still hold zeros.
    return StartEdited(c, [this](MarlpostConfig &r) { return r.Xml(Home()); }, timeoutMs);
}

// The callback sees the configuration after its ports are chosen and may change it; the result
// stays in config. An empty text means the callback gave up and ends the start without a launch.
bool MarlpostServer::StartEdited(const MarlpostConfig &c, const std::function<std::string(MarlpostConfig &)> &text,
                                 int timeoutMs)
{
    // A free port can be taken by another process before the server binds
    // it (tests run in parallel): the start is tried again on new ports,
    // so the text is made again from the configuration each time.
    for (int attempt = 0;; ++attempt) {
        config = c;
        // A restart on the configuration of an earlier start has that
        // start's ports, which another process may have taken since: they
        // are chosen again, as they were then.
        if (attempt > 0) {
            // Zeroes a port that an earlier start picked, so that ResolvePorts picks anew. With
            // 40001 in c.chosenPorts and an admin port of 9000 set by the test, 40001 is replaced
            // and 9000 stays.
            const auto again = [&c](int &p) {
                if (std::find(c.chosenPorts.begin(), c.chosenPorts.end(), p) != c.chosenPorts.end()) p = 0;
            };
            for (int &p : config.clientPorts) again(p);
            for (int *p : {&config.statisticsPort, &config.invalidationPort, &config.adminPort}) again(*p);
        }
        config.ResolvePorts();
        const std::string xml = text(config);
        if (xml.empty()) {
            startError = "no configuration text";
            return false;
        }
        WriteFile(ConfigPath(), xml);
        if (Launch(timeoutMs)) return true;
        // Attempts count from 0, so the fifth failure is final. Any failure other than a taken
        // port returns at once, since new ports would not cure it.
        if (attempt >= 4 || startError.find("Address already in use") == std::string::npos) return false;
        // The next start is the one the test sees: the failed start's
        // complaint about its port is not the next start's problem.
        unlink(EventLogPath().c_str());
    }
}

// Makes a single attempt with the text as given and leaves config untouched, so ports written in
// the text are not copied back into it.
bool MarlpostServer::StartText(const std::string &xml, int timeoutMs)
{
    WriteFile(ConfigPath(), xml);
    return Launch(timeoutMs);
}

bool MarlpostServer::Launch(int timeoutMs)
{
    startError.clear();
    // A second fork would overwrite pid, and the first child could no longer be stopped or reaped.
    if (pid > 0 && Running()) {
        startError = "already running";
        return false;
    }
    // This list is the child's whole environment. A variable of the test process reaches the
    // server only if it is named here or in the loop below.
    std::vector<std::string> env = {"TAVRIN_HOME=" + Home(), "TMPDIR=" + root.path + "/tmp",
                                    "PATH=/usr/local/bin:/usr/bin:/bin", kMemoryLeakCheck};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                             "MARLPOST_REPOS_MINUTE_SECONDS", "MARLPOST_HIT_ROAD", "MARLPOST_ESI_ROAD", "MARLPOST_STORED_HEAD",
                             "MARLPOST_ACCESS_LOG_RING_BYTES", "MARLPOST_SENDFILE_MIN"})
        if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    const std::string cfg = ConfigPath(), out = root.path + "/stdout", err = root.path + "/stderr";
    // Cleared before the fork, because Running answers false without asking the system while this
    // is still set from an earlier child.
    reaped_ = false;
    status_ = -1;
    // Everything the child needs is made before the fork: a thread of the
    // test (an origin's, say) may hold the allocator's lock at the fork,
    // and a child that allocates would wait for it for ever.
    std::vector<char *> ev;
    // These pointers lead into the strings of env, which must not be changed or grow from here
    // until the exec.
    for (auto &v : env) ev.push_back(const_cast<char *>(v.c_str()));
    ev.push_back(nullptr);
    char *argv[] = {const_cast<char *>(kServer.c_str()), const_cast<char *>("-F"), const_cast<char *>(cfg.c_str()),
                    nullptr};
    pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        execve(argv[0], argv, ev.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process. A binary that could not be executed thus shows up as status 127.
        _exit(127);
    }
    if (pid < 0) {
        startError = "fork failed";
        return false;
    }
    // Up once the pid file lists the threads, which start after the
    // configuration was read and checked.
    long long deadline = MonoMs() + TestTimeMs(timeoutMs);
    while (MonoMs() < deadline) {
        if (CountOccurrences(ReadFile(PidFile()), "\n") >= 2) return true;
        // A child that has already exited ends the wait early instead of using up the timeout.
        if (!Running()) break;
        usleep(10000);
    }
    if (Running()) {
        startError = "not up in time; ";
        Stop();
    } else {
        startError = "exited with status " + std::to_string(status_) + "; ";
    }
    // StartEdited searches this text for the taken-port message, so the captured output and the
    // event log have to be part of it.
    startError += "stdout:\n" + Stdout() + "\nstderr:\n" + Stderr() + "\nevent log:\n" + EventLog();
    // What held a port it could not listen on, seen right after the exit.
    const std::string cannot = "Cannot listen on port ";
    const size_t at = startError.find(cannot);
    if (at != std::string::npos) {
        // atoi stops at the first character that is not a digit and gives 0 when there is none, in
        // which case no socket list is added.
        const int port = atoi(startError.c_str() + at + cannot.size());
        if (port > 0) startError += "\nsockets on port " + std::to_string(port) + ":\n" + SocketsOnPort(port);
    }
    return false;
}

// More than a query: the call that finds the child gone also reaps it, stores its status and
// checks it for leaks. The flag makes this happen once per child and keeps later calls away from a
// pid the system may have given to another process.
bool MarlpostServer::Running()
{
    if (pid <= 0 || reaped_) return false;
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
        reaped_ = true;
        status_ = DecodeStatus(st);
        // Every run of the server is held to the memory manager's figure.
        const std::string leaks = MemoryLeakReport(Stderr());
        // ADD_FAILURE marks the test as failed but lets it go on, so the caller still gets its
        // answer.
        if (!leaks.empty()) ADD_FAILURE() << "marlpostd stopped with memory still in use:\n" << leaks;
        return false;
    }
    return w == 0;
}

// Polls every 10 ms. The -1 for a child that is still running can also be a stored status, so Stop
// asks Running again before it kills.
int MarlpostServer::WaitExit(int timeoutMs)
{
    long long deadline = MonoMs() + TestTimeMs(timeoutMs);
    while (Running() && MonoMs() < deadline) usleep(10000);
    return Running() ? -1 : status_;
}

// Can be called repeatedly, or with nothing running: it then returns the stored status. A server
// that ignores SIGTERM past the timeout is killed and reported as -1, not as the 137 DecodeStatus
// would give.
int MarlpostServer::Stop(int timeoutMs)
{
    if (!Running()) return status_;
    kill(pid, SIGTERM);
    if (WaitExit(timeoutMs) == -1 && Running()) {
        kill(pid, SIGKILL);
        int st = 0;
        // May block without a limit, since SIGKILL cannot be caught. The child is reaped here and
        // not in Running, so no leak check is made for it.
        waitpid(pid, &st, 0);
        reaped_ = true;
        status_ = -1;
    }
    return status_;
}

std::vector<std::string> MarlpostServer::EventProblems() const { return EventLogProblems(EventLog()); }

std::vector<std::string> EventLogProblems(const std::string &log)
{
    // The marks start with the closing bracket of the field before, so the word error inside a
    // message does not count.
    static const char *const kMarks[] = {
        "] [error ", "] [alert ", "] [internal ",                       // legacy
        "] [ERROR:", "] [INTERNAL_ERROR:",                             // Ezh text
    };
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(pos, end - pos);
        for (const char *m : kMarks)
            if (line.find(m) != std::string::npos) {
                // Leaving the loop at the first match keeps a line with two marks from being
                // listed twice.
                out.push_back(line);
                break;
            }
        pos = end + 1;
    }
    return out;
}

// Launch copies this variable from the test's own environment, so it is set just for the start and
// then put back. The running server keeps the value it was started with.
bool StartWithRoad(MarlpostServer &s, const MarlpostConfig &cfg, bool road)
{
    const char *outer = getenv("MARLPOST_HIT_ROAD");
    // A copy is needed because setenv may invalidate the pointer getenv returned; after that,
    // outer serves only to tell unset from set.
    const std::string kept = outer ? outer : "";
    setenv("MARLPOST_HIT_ROAD", road ? "1" : "0", 1);
    const bool started = s.Start(cfg);
    if (outer) setenv("MARLPOST_HIT_ROAD", kept.c_str(), 1);
    else unsetenv("MARLPOST_HIT_ROAD");
    return started;
}

int InvalidatePage(const MarlpostServer &s, const std::string &host, const std::string &path)
{
    HttpRequest inv{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv",
                    .body = "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                            "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"http://" + host + path +
                            "\"/><ACTION REMOVALTTL=\"0\"/></OBJECT></INVALIDATION>"};
    inv.Header("Authorization", kInvalidatorAuth);
    return HttpFetch(s.Addr(), s.InvalidationPort(), inv, 60000).status;
}
