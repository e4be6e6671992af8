// The cache server as a process: command line, message file, the fork
// into the background with its start status, failed starts, and a second
// start on the home of a running server.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "proc.h"
#include "scenario.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;


const char kUsageHead[] = "Syntax:\n   marlpostd [-H] [-F] [-V] [[-C ]configpath]\n\n-H Print usage.\n";

// A private product home (message file only), a temporary directory,
// and the sample configuration naming that home.
struct Env {
    TempDir home, tmp;
    Env()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    }
    std::vector<std::string> vars() const
    {
        return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path};
    }
    std::string Config() const { return Config(WithFreePorts(SampleConfigFor(home.path))); }
    std::string Config(const std::string &text) const
    {
        std::string p = tmp.File("marlpost.xml");
        WriteFile(p, text);
        return p;
    }
    std::string PidFile() const { return home.path + "/marlpost/marlpost.pid"; }
};

int PidFromBanner(const std::string &out)
{
    const std::string key = "Cache Server now running as process ";
    size_t p = out.find(key);
    return p == std::string::npos ? -1 : atoi(out.c_str() + p + key.size());
}
}  // namespace

TEST(MarlpostdCommandLine, UsageAndVersion)
{
    Env e;
    ProcResult h = RunProcess({kServer, "-H"}, e.vars());
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.err.find(kUsageHead), std::string::npos) << h.err;
    EXPECT_NE(h.err.find("Example:\n   marlpostd ~/marlpost.xml\n"), std::string::npos);
    // Only the cache server's own options, and what it needs of its home:
    // TAVRIN_HOME always, the configuration there when no path is given.
    EXPECT_EQ(h.err.find("-A"), std::string::npos) << h.err;
    EXPECT_EQ(h.err.find("-N"), std::string::npos) << h.err;
    EXPECT_EQ(h.err.find("admin"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find("TAVRIN_HOME must name the installation home"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find("$TAVRIN_HOME/marlpost/marlpost.xml"), std::string::npos) << h.err;
    // The usage needs no home: it says what the home must hold.
    ProcResult bare = RunProcess({kServer, "-H"}, {});
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.err.rfind(kUsageHead, 0), 0u) << bare.err;

    ProcResult v = RunProcess({kServer, "-V"}, e.vars());
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("\nTavrin Marlpost "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Marlpost 4.2.1.6 build "), std::string::npos) << v.out;
    EXPECT_EQ(v.out.substr(v.out.size() - 2), "\n\n");

    // -T suppresses the banner.
    ProcResult t = RunProcess({kServer, "-T", "-V"}, e.vars());
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out.find("Tavrin Marlpost"), std::string::npos) << t.out;
}

TEST(MarlpostdCommandLine, MissingMessageFile)
{
    TempDir tmp;
    ProcResult r = RunProcess({kServer, "-F", "x.xml"}, {"TAVRIN_HOME=" + tmp.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "\nProblem loading message file for event log. Exiting.\n"
              "Check existence and persissions for $TAVRIN_HOME/marlpost/mesg/zerur.cat.\n");
}

TEST(MarlpostdCommandLine, BadConfigurationPaths)
{
    Env e;
    // A directory is not a configuration file.
    ProcResult dir = RunProcess({kServer, "-F", "-C", e.tmp.path}, e.vars());
    EXPECT_EQ(dir.status, 1);
    EXPECT_TRUE(HasEvent(dir.err, 13314)) << dir.err;
    // "-COREOK", as the administration server passes it, names no path.
    for (const char *coreOk : {"-COREOK", "-coreok"}) {
        ProcResult ok = RunProcess({kServer, coreOk, "-F", "-C", e.tmp.path}, e.vars());
        EXPECT_EQ(ok.status, 1);
        EXPECT_TRUE(HasEvent(ok.err, 13314, e.tmp.path)) << ok.err;
        EXPECT_FALSE(HasEvent(ok.err, 13314, "OREOK")) << ok.err;
        EXPECT_EQ(CountEvents(ok.err, 9706), 0u) << ok.err;
    }

    // -C given twice: the second is an invalid option, the first stays; a
    // second bare path is reported too.  -A is invalid but the start goes on.
    std::string bad = e.Config("not xml at all\n");
    ProcResult twice = RunProcess({kServer, "-F", "-A", "-C", bad, "-C", "/etc/passwd", "other.xml"}, e.vars());
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(CountEvents(twice.err, 9706), 3u) << twice.err;
    EXPECT_EQ(twice.out.find("Tavrin Marlpost"), std::string::npos) << "-A suppresses the banner";
    EXPECT_NE(twice.err.find("Cache Server failed to start\n"), std::string::npos) << twice.err;
}

// The stop signals end a foreground server with status 0, the clean-up
// removing the pid file and writing the buffered event-log lines; the
// event log tells the orderly from the abortive shutdown.  The received
// SIGTERM is a debug message, below the sample's verbosity; the received
// SIGABRT an error.  Ctrl-C (SIGINT) stops the server as SIGTERM does.
TEST(MarlpostdStart, ForegroundStartAndStopSignals)
{
    struct Case { int sig; int received; bool receivedLogged; int begins; } cases[] = {
        {SIGTERM, 13605, false, 9703},
        {SIGABRT, 13606, true, 9704},
        {SIGINT, 13605, false, 9703},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.begins);
        Env e;   // a home of its own, so the event log holds this run only
        const TempDir &home = e.home;
        std::string cfg = e.Config();
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> vars = {"TAVRIN_HOME=" + home.path, "TMPDIR=" + e.tmp.path, kMemoryLeakCheck};
            std::vector<char *> ev;
            for (auto &v : vars) ev.push_back(const_cast<char *>(v.c_str()));
            ev.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            char *argv[] = {const_cast<char *>(kServer.c_str()), const_cast<char *>("-F"), const_cast<char *>(cfg.c_str()), nullptr};
            execve(argv[0], argv, ev.data());
            _exit(127);
        }
        std::string pidFile = e.PidFile();
        // The server creates the file, locks it and then writes its pid:
        // the wait is for the number, not for the name.
        ASSERT_TRUE(WaitFor([&] { return atoi(ReadFile(pidFile).c_str()) != 0; }, 60000))
            << "pid file written once started";
        EXPECT_EQ(atoi(ReadFile(pidFile).c_str()), pid);
        kill(pid, c.sig);
        int st = 0;
        for (int i = 0; i < 2000 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
        ASSERT_TRUE(WIFEXITED(st)) << "stopped by the shutdown, not by the signal's default action";
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_FALSE(FileExists(pidFile)) << "the clean-up removes the pid file";
        std::string log = ReadFile(home.path + "/marlpost/logs/event_log");
        EXPECT_TRUE(HasEvent(log, 9608)) << log;
        EXPECT_EQ(HasEvent(log, c.received), c.receivedLogged) << log;
        EXPECT_TRUE(HasEvent(log, c.begins)) << log;
        EXPECT_TRUE(HasEvent(log, 9610)) << log;
    }
}

// A fault signal: with trace dumps configured the fault's event (13601)
// and a dump that tells the signal, then the process aborts (it ends with
// SIGABRT); without them the fault keeps its default action and leaves
// neither.
TEST(MarlpostdStart, FaultSignalEndsTheServerWithItsDumpOrItsDefaultAction)
{
    struct Case { bool dumps; int endsBy; } cases[] = {{true, SIGABRT}, {false, SIGSEGV}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dumps ? "with trace dumps" : "without trace dumps");
        Env e;
        const std::string dump = e.tmp.File("dump.xml");
        std::string text = WithFreePorts(SampleConfigFor(e.home.path));
        if (c.dumps)
            text.insert(text.find("</CACHE>"), "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"NO\" ASSERTION=\"NO\" "
                                               "FILENAME=\"" + dump + "\"/></DIAGNOSTICS>");
        const std::string cfg = e.Config(text);
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> vars = {"TAVRIN_HOME=" + e.home.path, "TMPDIR=" + e.tmp.path, kFaultsUnhandled};
            std::vector<char *> ev;
            for (auto &v : vars) ev.push_back(const_cast<char *>(v.c_str()));
            ev.push_back(nullptr);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The crash is the point of the case: no core file.
            const rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            char *argv[] = {const_cast<char *>(kServer.c_str()), const_cast<char *>("-F"),
                            const_cast<char *>(cfg.c_str()), nullptr};
            execve(argv[0], argv, ev.data());
            _exit(127);
        }
        // Started: every thread has its signals set up.
        const std::string logPath = e.home.path + "/marlpost/logs/event_log";
        ASSERT_TRUE(WaitFor([&] { return HasEvent(ReadFile(logPath), 9608); }, 60000)) << ReadFile(logPath);
        kill(pid, SIGSEGV);
        int st = 0;
        ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 600000));
        ASSERT_TRUE(WIFSIGNALED(st)) << st;
        EXPECT_EQ(WTERMSIG(st), c.endsBy);
        const std::string log = ReadFile(logPath);
        EXPECT_EQ(HasEvent(log, 13601), c.dumps) << log;
        EXPECT_EQ(ReadFile(dump).find("<Reason>\nCaught SIGSEGV\n") != std::string::npos, c.dumps)
            << ReadFile(dump).substr(0, 2000);
    }
}

TEST(MarlpostdStart, BackgroundStartReportsThePid)
{
    Env e;
    std::string cfg = e.Config();
    ProcResult r = RunProcess({kServer, cfg}, e.vars());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int pid = PidFromBanner(r.out);
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_TRUE(ProcessAlive(pid));
    EXPECT_TRUE(StopProcess(pid));
}

TEST(MarlpostdStart, FailedStartInTheBackground)
{
    Env e;
    // An event log that cannot be opened (its directory is a plain file)
    // does not stop the start: the server reports on standard error.
    const TempDir &home = e.home;
    WriteFile(home.path + "/marlpost/logs", "in the way\n");
    std::string cfg = e.Config();
    ProcResult r = RunProcess({kServer, cfg}, e.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Could not open event log file: " + home.path + "/marlpost/logs/event_log\n"
                         "Event logging defaulting to stderr\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9608)) << r.err;
    int pid = PidFromBanner(r.out);
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_TRUE(StopProcess(pid));

    // A configuration that is not XML fails the start before any pid file.
    std::string bad = e.Config("garbage");
    ProcResult b = RunProcess({kServer, bad}, e.vars());
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("Cache Server failed to start\n"), std::string::npos) << b.err;
    EXPECT_FALSE(FileExists(e.PidFile()));
}

namespace {
// What a start could damage of a running server: its pid file and every
// file of its log directory, each with its inode and size (a rolled-over
// log is a new name, a reopened one a new inode).
struct HomeFiles {
    std::string pidText;
    ino_t pidInode = 0;
    std::map<std::string, std::pair<ino_t, off_t>> logs;
};

// The running server itself may list a thread it started since in its pid
// file; nothing else of it may differ.
bool Kept(const HomeFiles &before, const HomeFiles &after)
{
    return after.pidInode == before.pidInode && after.pidText.rfind(before.pidText, 0) == 0 &&
           after.logs == before.logs;
}

HomeFiles FilesOf(const MarlpostServer &s)
{
    HomeFiles f;
    f.pidText = ReadFile(s.PidFile());
    struct stat pst;
    if (stat(s.PidFile().c_str(), &pst) == 0) f.pidInode = pst.st_ino;
    if (DIR *d = opendir(s.LogDir().c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name == "." || name == ".." || stat((s.LogDir() + "/" + name).c_str(), &st) != 0) continue;
            f.logs[name] = {st.st_ino, st.st_size};
        }
        closedir(d);
    }
    return f;
}

std::string Describe(const HomeFiles &f)
{
    std::string t = "pid file inode " + std::to_string(f.pidInode) + ": " + f.pidText;
    for (const auto &[name, id] : f.logs)
        t += name + " inode " + std::to_string(id.first) + " size " + std::to_string(id.second) + "\n";
    return t;
}

// Stops a detached server that a test started, also when the test ends early.
struct DetachedServer {
    int pid = -1;
    ~DetachedServer()
    {
        if (pid > 0) StopProcess(pid);
    }
};
}  // namespace

// A start on the home of a running server, in the foreground or forking,
// fails before it touches any file of the running one and names its pid;
// the running server goes on serving.  Once that server has ended without
// its clean-up, its pid file is stale and the next start takes it over.
TEST(MarlpostdStart, SecondStartLeavesTheRunningServerAlone)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    o.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "doc " + q.target}; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    auto fetch = [&s](const std::string &target) {
        return HttpFetch(s.Addr(), s.ClientPort(),
                         HttpRequest{.target = target, .host = "www.a.com:" + std::to_string(s.ClientPort())}, 10000);
    };
    // A request first, so that the access log has a line to lose.
    HttpResponse r = fetch("/before");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "doc /before");
    ASSERT_TRUE(WaitFor([&s] { return s.AccessLog().find("/before") != std::string::npos; }));
    const HomeFiles before = FilesOf(s);
    ASSERT_EQ(atoi(before.pidText.c_str()), s.pid) << before.pidText;
    ASSERT_EQ(before.logs.count("event_log"), 1u) << Describe(before);
    ASSERT_EQ(before.logs.count("access_log"), 1u) << Describe(before);

    const std::vector<std::string> env = {"TAVRIN_HOME=" + s.Home(), "TMPDIR=" + s.root.path + "/tmp"};
    const std::string refusal = "Cache Server already running with pid " + std::to_string(s.pid) + " ";
    const struct {
        const char *mode;
        std::vector<std::string> argv;
    } cases[] = {
        {"foreground", {kServer, "-F", s.ConfigPath()}},
        {"forking", {kServer, s.ConfigPath()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ProcResult second = RunProcess(c.argv, env);
        EXPECT_EQ(second.status, 1) << second.out << second.err;
        EXPECT_EQ(CountOccurrences(second.err, refusal), 1u) << second.err;
        EXPECT_NE(second.err.find("Cache Server failed to start\n"), std::string::npos) << second.err;
        EXPECT_EQ(second.out.find("now running"), std::string::npos) << second.out;
        const HomeFiles after = FilesOf(s);
        EXPECT_TRUE(Kept(before, after)) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
        EXPECT_TRUE(s.Running());
    }
    r = fetch("/after");
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "doc /after");

    // Killed, the server leaves its pid file behind, but no lock on it.
    const std::string stale = ReadFile(s.PidFile());
    ASSERT_EQ(kill(s.pid, SIGKILL), 0);
    EXPECT_EQ(s.WaitExit(), 128 + SIGKILL);
    ASSERT_EQ(ReadFile(s.PidFile()), stale);
    ProcResult next = RunProcess({kServer, s.ConfigPath()}, env);
    DetachedServer taken{PidFromBanner(next.out)};
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    ASSERT_GT(taken.pid, 0) << next.out;
    EXPECT_EQ(atoi(ReadFile(s.PidFile()).c_str()), taken.pid);
    r = fetch("/next");
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "doc /next");
    EXPECT_TRUE(StopProcess(taken.pid));
    taken.pid = -1;
    EXPECT_FALSE(FileExists(s.PidFile())) << "the clean-up removes the pid file";
}

// Without an address of its own the server cannot name itself to other
// caches: no CLUSTER_IP, an invalidation listener on the wildcard address
// and a host name that resolves to nothing stop the start; a host name
// that resolves lends its address.  The host name is the machine's, so
// the server runs in namespaces of its own (root only): its own host name,
// its own network (nothing it binds or asks leaves it), and a name lookup
// that reads the hosts file only.
TEST(MarlpostdStart, NoAddressOfItsOwnStopsTheStart)
{
    TempDir tmp;
    const std::string nss = tmp.File("nsswitch.conf");
    WriteFile(nss, "hosts: files\n");
    const std::string script =
        "mount --bind \"$0\" /etc/nsswitch.conf && ip link set lo up && hostname \"$1\" && shift && exec \"$@\"";
    const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    const std::vector<std::string> unshare = {"/usr/bin/unshare", "--mount", "--uts", "--net", "/bin/sh", "-c", script, nss};
    std::vector<std::string> probe = unshare;
    probe.insert(probe.end(), {"nosuch.invalid", "/bin/true"});
    ProcResult p = RunProcess(probe, env);
    if (p.status != 0) GTEST_SKIP() << "no private namespaces here: " << p.err;

    struct Row {
        const char *hostName;
        int status;
    } rows[] = {{"nosuch.invalid", 1}, {"localhost", 0}};
    for (const Row &row : rows) {
        MarlpostServer s;
        MarlpostConfig c;
        c.origins = {{.id = "o1", .port = FreePort()}};
        c.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        c.ResolvePorts();
        std::string xml = c.Xml(s.Home());
        char name[256] = {0};
        gethostname(name, sizeof name - 1);
        const std::string host = std::string("HOSTNAME=\"") + name + "\"";
        ASSERT_NE(xml.find(host), std::string::npos);
        xml.replace(xml.find(host), host.size(), std::string("HOSTNAME=\"") + row.hostName + "\"");
        const std::string inv = "IPADDR=\"127.0.0.1\" PORT=\"" + std::to_string(c.invalidationPort) + "\"";
        ASSERT_NE(xml.find(inv), std::string::npos);
        xml.replace(xml.find(inv), inv.size(), "IPADDR=\"0.0.0.0\" PORT=\"" + std::to_string(c.invalidationPort) + "\"");
        ASSERT_EQ(xml.find("CLUSTER_IP"), std::string::npos);
        WriteFile(s.ConfigPath(), xml);
        std::vector<std::string> argv = unshare;
        argv.insert(argv.end(), {row.hostName, kServer, s.ConfigPath()});
        std::vector<std::string> vars = env;
        vars.insert(vars.end(), {"TAVRIN_HOME=" + s.Home(), "TMPDIR=" + s.root.path + "/tmp"});
        ProcResult r = RunProcess(argv, vars);
        EXPECT_EQ(r.status, row.status) << row.hostName << "\n" << r.err;
        const int pid = PidFromBanner(r.out);
        if (row.status == 0) {
            ASSERT_GT(pid, 0) << r.out;
            EXPECT_TRUE(StopProcess(pid));
        } else {
            EXPECT_NE(r.err.find("Cache Server failed to start\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("XML parser error"), std::string::npos) << r.err;
            if (pid > 0) StopProcess(pid);
        }
    }
}

namespace {
// The port named by the listener of the given type in a configuration.
int ListenerPort(const std::string &xml, const std::string &type)
{
    const size_t at = xml.find("PORTTYPE=\"" + type + "\"");
    if (at == std::string::npos) return -1;
    const size_t port = xml.rfind("PORT=\"", at);
    return port == std::string::npos ? -1 : atoi(xml.c_str() + port + 6);
}

// The configuration with its origin server on the given port.
std::string WithOriginPort(std::string xml, int port)
{
    const std::string from = "ID=\"origin1\" PORT=\"";
    const size_t at = xml.find(from);
    if (at == std::string::npos) return "";
    const size_t end = xml.find('"', at + from.size());
    xml.replace(at + from.size(), end - at - from.size(), std::to_string(port));
    return xml;
}

// A listening socket on a free loopback port: an origin that can be
// reached (the kernel completes the connect).
struct Listener {
    int fd = -1, port = -1;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) return;
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0) close(fd);
    }
};

size_t Lines(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}
}  // namespace

// A refused start says why on standard error, in the foreground and when
// forking: where a configuration is malformed (file and line), which
// file cannot be opened and why, which port is taken.  It names the event
// log only when the log holds the reason (it was open when the start
// failed), and no debug line comes with it.
TEST(MarlpostdStart, RefusedStartsNameTheirReason)
{
    Env e;
    const std::string good = WithOriginPort(WithFreePorts(SampleConfigFor(e.home.path)), FreePort());
    ASSERT_FALSE(good.empty());
    const std::string logPath = e.home.path + "/marlpost/logs/event_log";

    // An element left open: the parse stops at the end tag of its parent.
    std::string unclosed = good;
    const size_t identity = unclosed.find("<IDENTITY/>");
    ASSERT_NE(identity, std::string::npos);
    unclosed.replace(identity, 11, "<IDENTITY>");
    const size_t cacheEnd = unclosed.find("</CACHE>");
    const int cacheEndLine = static_cast<int>(std::count(unclosed.begin(), unclosed.begin() + static_cast<long>(cacheEnd), '\n')) + 1;
    // A file cut short inside a tag: the parse stops where the file ends.
    const std::string truncated = good.substr(0, good.find("<CACHE ") + 12);
    const int truncatedLine = static_cast<int>(std::count(truncated.begin(), truncated.end(), '\n')) + 1;
    // A value the schema's type refuses: the element is named with its line.
    std::string badValue = good;
    const size_t retry = badValue.find("PINGRETRY=\"5\"");
    ASSERT_NE(retry, std::string::npos);
    badValue.replace(retry, 13, "PINGRETRY=\"five\"");
    const size_t cluster = badValue.find("<CLUSTER ");
    const int clusterLine = static_cast<int>(std::count(badValue.begin(), badValue.begin() + static_cast<long>(cluster), '\n')) + 1;

    Listener taken;
    ASSERT_GT(taken.port, 0);
    std::string portTaken = good;
    const int stats = ListenerPort(portTaken, "STATISTICS");
    ASSERT_GT(stats, 0);
    const std::string statsAt = "PORT=\"" + std::to_string(stats) + "\"";
    portTaken.replace(portTaken.find(statsAt), statsAt.size(), "PORT=\"" + std::to_string(taken.port) + "\"");

    const std::string missing = e.tmp.path + "/no-such-dir/marlpost.xml";
    struct Row {
        const char *name;
        std::string config;                // written to marlpost.xml, or "" for the missing path
        std::vector<std::string> reasons;  // each on standard error
        bool logHoldsIt;
    } rows[] = {
        {"an element left open", unclosed,
         {"Cannot parse the XML file", "The error is at line " + std::to_string(cacheEndLine) + " of "}, false},
        {"a file cut short", truncated,
         {"Cannot parse the XML file", "The error is at line " + std::to_string(truncatedLine) + " of "}, false},
        {"a value of the wrong type", badValue,
         {"attribute PINGRETRY, value five", "The element CLUSTER is at line " + std::to_string(clusterLine) + " of "},
         false},
        {"a file that cannot be opened", "", {"Cannot open the XML file " + missing + ": No such file or directory"},
         false},
        {"a port that is taken", portTaken,
         {"Cannot listen on port " + std::to_string(taken.port) + ": Address already in use"}, true},
    };
    for (const Row &row : rows) {
        for (const bool foreground : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (foreground ? ", foreground" : ", forking"));
            unlink(logPath.c_str());
            const std::string path = row.config.empty() ? missing : e.Config(row.config);
            std::vector<std::string> argv = {kServer};
            if (foreground) argv.push_back("-F");
            argv.push_back(path);
            ProcResult r = RunProcess(argv, e.vars());
            EXPECT_EQ(r.status, 1) << r.err;
            for (const std::string &reason : row.reasons) EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Refer to " + logPath) != std::string::npos, row.logHoldsIt) << r.err;
            if (row.logHoldsIt) {
                EXPECT_TRUE(HasEvent(ReadFile(logPath), 13305, std::to_string(taken.port)));
                // Its reason comes first, before the lines that say the start failed.
                EXPECT_EQ(r.err.rfind(row.reasons.front(), 0), 0u) << r.err;
            }
            EXPECT_EQ(r.err.find("Regular expressions"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("[debug"), std::string::npos) << r.err;
            EXPECT_FALSE(FileExists(e.PidFile()));
        }
    }
}

// An origin that cannot be reached at start is named once, on standard
// error and in the event log, and the start goes on; a reachable one is
// not named, and a normal start shows no debug line.
TEST(MarlpostdStart, UnreachableOriginIsNamedOnce)
{
    Listener up;
    ASSERT_GT(up.port, 0);
    const int down = FreePort();
    struct Row {
        int originPort;
        size_t warnings;
    } rows[] = {{down, 1}, {up.port, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.originPort);
        Env e;
        const std::string cfg = e.Config(WithOriginPort(WithFreePorts(SampleConfigFor(e.home.path)), row.originPort));
        ProcResult r = RunProcess({kServer, cfg}, e.vars());
        ASSERT_EQ(r.status, 0) << r.err;
        const int pid = PidFromBanner(r.out);
        ASSERT_GT(pid, 0) << r.out;
        const std::string line = "Warning: origin server 127.0.0.1 port " + std::to_string(row.originPort) +
                                 " (HOST origin1) cannot be reached: Connection refused\n";
        EXPECT_EQ(Lines(r.err, "cannot be reached"), row.warnings) << r.err;
        EXPECT_EQ(Lines(r.err, line), row.warnings) << r.err;
        EXPECT_EQ(r.err.find("[debug"), std::string::npos) << r.err;
        EXPECT_TRUE(StopProcess(pid));
        EXPECT_EQ(CountEvents(ReadFile(e.home.path + "/marlpost/logs/event_log"), 9617), row.warnings);
    }
}
