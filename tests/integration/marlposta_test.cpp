// The administration server marlposta as a process: its command line, the
// launch into the background with its start status, its pid file and
// shared segment, the orderly stop, and the start of the real cache server
// (by fork and exec, or through the process manager's control command),
// and its registration with the integrator under -KRAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "proc.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kCache = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;

// A private product home with the message file, and the cache server's
// program linked in unless told otherwise.
struct Env {
    TempDir home, tmp;
    int clientPort = 0;
    explicit Env(bool withCacheServer = true)
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/bin").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        if (withCacheServer) symlink(kCache.c_str(), (home.path + "/marlpost/bin/marlpostd").c_str());
    }
    // A check that failed part-way leaves no server of this home running.
    ~Env()
    {
        for (int pid : ProcessesOfHome(home.path)) StopProcess(pid);
    }
    std::vector<std::string> vars() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    std::string Config(const std::string &name = "marlpost.xml")
    {
        std::string p = tmp.File(name);
        WriteFile(p, WithFreePorts(SampleConfigFor(home.path), &clientPort));
        return p;
    }
    std::string Write(const std::string &name, const std::string &text)
    {
        std::string p = tmp.File(name);
        WriteFile(p, text);
        return p;
    }
    std::string AdminPidFile() const { return home.path + "/marlpost/marlpostadmin.pid"; }
    std::string CachePidFile() const { return home.path + "/marlpost/marlpost.pid"; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    std::string CacheEventLog() const { return ReadFile(home.path + "/marlpost/logs/event_log"); }
};

int NumberAfter(const std::string &out, const std::string &key)
{
    size_t p = out.find(key);
    return p == std::string::npos ? -1 : atoi(out.c_str() + p + key.size());
}

// Whether a System V segment made by the process exists.
bool HasSegmentOf(int pid, std::string *perms = nullptr)
{
    std::string table = ReadFile("/proc/sysvipc/shm");
    size_t line = table.find('\n');
    while (line != std::string::npos && line + 1 < table.size()) {
        size_t end = table.find('\n', line + 1);
        std::string row = table.substr(line + 1, end - line - 1);
        int key = 0, id = 0, cpid = 0;
        unsigned mode = 0;
        unsigned long size = 0;
        if (sscanf(row.c_str(), "%d %d %o %lu %d", &key, &id, &mode, &size, &cpid) == 5 && cpid == pid) {
            if (perms) *perms = (mode & 01000 ? "dest " : "") + std::to_string(mode & 0777);
            return true;
        }
        line = end;
    }
    return false;
}

// An HTTP exchange on loopback; the status line of the answer, "" when none.
std::string StatusLine(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{TestTimeMs(30000) / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char req[] = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
        char buf[512];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0 && answer.find("\r\n") == std::string::npos)
            answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

int AdminPort(const std::string &config)
{
    std::string text = ReadFile(config);
    size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
    size_t q = text.rfind("PORT=\"", p);
    return atoi(text.c_str() + q + 6);
}

bool StopAndWait(int pid)
{
    kill(pid, SIGTERM);
    return WaitFor([&] { return !ProcessAlive(pid); }, 30000);
}

// What a log holds beyond its first from bytes (all of it when it was
// made anew meanwhile).
std::string LoggedSince(const std::string &log, size_t from) { return log.size() >= from ? log.substr(from) : log; }

// Waits until every process of the home is one of keep.
bool WaitForOnly(const Env &e, const std::vector<int> &keep)
{
    return WaitFor([&] {
        for (int pid : ProcessesOfHome(e.home.path))
            if (std::find(keep.begin(), keep.end(), pid) == keep.end()) return false;
        return true;
    });
}

// Runs the launcher with args and then the path of the sample written as
// name, its ports moved to free ones found now (*client gets the client
// port).  A port found free can be taken by another program before the
// administration server or the cache server binds it (event 13305 in the
// event log of either): only that failure is tried again, on ports found
// anew, once the administration server the try left running has stopped.
// generalXml goes at the end of the configuration's GENERAL element.
ProcResult StartOnFreePorts(Env &e, std::vector<std::string> args, const std::string &name, std::string *cfg,
                            int *client = nullptr, const std::string &generalXml = "")
{
    args.push_back(e.tmp.File(name));
    for (int attempt = 0;; ++attempt) {
        std::vector<int> keep = ProcessesOfHome(e.home.path);
        const size_t adminLogged = e.EventLog().size(), cacheLogged = e.CacheEventLog().size();
        std::string text = WithFreePorts(SampleConfigFor(e.home.path), client);
        text.insert(text.find("</GENERAL>"), generalXml);
        *cfg = e.Write(name, text);
        ProcResult r = RunProcess(args, e.vars(), 60000);
        // A server whose start failed has told its launcher so before it
        // ends; its event log is whole once it has gone.
        keep.push_back(NumberAfter(r.out, "Admin Server now running as process "));
        keep.push_back(NumberAfter(r.out, "Cache Server now running as process "));
        (void)WaitForOnly(e, keep);
        const bool taken = HasEvent(LoggedSince(e.EventLog(), adminLogged), 13305, "Address already in use") ||
                           HasEvent(LoggedSince(e.CacheEventLog(), cacheLogged), 13305, "Address already in use");
        if (!taken || attempt == 4) return r;
        const int admin = NumberAfter(r.out, "Admin Server now running as process ");
        if (admin > 0 && !StopAndWait(admin)) return r;
    }
}
}  // namespace

TEST(MarlpostaCommandLine, UsageVersionAndBadPaths)
{
    Env e;
    ProcResult h = RunProcess({kAdmin, "-H"}, e.vars());
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err.rfind("Syntax:\n   marlposta [-H] [-A] [-F] [-V] [-N] [[-C ]configpath] \n\n-H Print usage.\n"
                          "-A Start all servers (admin and cache).\n", 0), 0u) << h.err;
    EXPECT_NE(h.err.find("Example:\n   marlposta ~/marlpost.xml\n"), std::string::npos);
    EXPECT_NE(h.out.find("\nTavrin Marlpost "), std::string::npos) << "the banner without -T";

    ProcResult v = RunProcess({kAdmin, "-T", "-V"}, e.vars());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("Marlpost 4.2.1.6 build ", 0), 0u) << v.out;
    EXPECT_EQ(v.out.substr(v.out.size() - 2), "\n\n");

    ProcResult dir = RunProcess({kAdmin, "-T", "-N", "-C", e.tmp.path}, e.vars());
    EXPECT_EQ(dir.status, 1);
    EXPECT_TRUE(HasEvent(dir.err, 13314, e.tmp.path)) << dir.err;

    // Without a product home the message file cannot be found: the start
    // ends before the command line is read.
    ProcResult none = RunProcess({kAdmin, "-T"}, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Problem loading message file for event log. Exiting."), std::string::npos) << none.out;
    EXPECT_NE(none.out.find("TAVRIN_HOME is not set: set it to the installation home"), std::string::npos) << none.out;
}

// The options that do their one thing and end the program (-H, -V, -G,
// and -KRAV with no instance configuration to start from) end it through
// the administration server's own exit: the status is 0,
// what they print arrives whole, nothing of a start is left (no pid file,
// no exit alert), and the way out raises no sanitizer report (the leak
// check at exit included).
TEST(MarlpostaCommandLine, OptionsThatEndTheProgramEndItCleanly)
{
    Env e;
    const std::string config = e.Config();
    const struct {
        const char *name;
        std::vector<std::string> args, vars;
        const char *outBegins, *errBegins, *outEnds;
        int event;   // the one event it reports, or 0
    } rows[] = {
        // First, while the product home holds no configuration of its own.
        {"-KRAV without an instance configuration", {"-T", "-KRAV"}, {}, "", "[ADM ", "", 9707},
        {"-H", {"-T", "-H"}, {}, "", "Syntax:\n   marlposta [-H] [-A]", "", 0},
        {"-V", {"-T", "-V"}, {}, "Marlpost 4.2.1.6 build ", "", ")\n\n", 0},
        {"-V after a configuration", {"-T", config, "-V"}, {}, "Marlpost 4.2.1.6 build ", "", ")\n\n", 0},
        {"-G", {"-T", "-G"}, {"REQUEST_METHOD=GET", "QUERY_STRING=SCREEN_ID=CGA_Menu&ACTION=Show"},
         "Content-Type: text/html\n", "", "</html>\n", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The screens read the live configuration of the product home.
        if (std::string(r.name) == "-G") WriteFile(e.home.path + "/marlpost/marlpost.xml", ReadFile(config));
        std::vector<std::string> argv = {kAdmin};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::vector<std::string> vars = e.vars();
        vars.push_back(kMemoryLeakCheck);
        vars.insert(vars.end(), r.vars.begin(), r.vars.end());
        const ProcResult p = RunProcess(argv, vars, 60000);
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        EXPECT_EQ(p.out.rfind(r.outBegins, 0), 0u) << p.out;
        EXPECT_EQ(p.err.rfind(r.errBegins, 0), 0u) << p.err;
        const std::string end = r.outEnds;
        EXPECT_EQ(p.out.size() >= end.size() ? p.out.substr(p.out.size() - end.size()) : p.out, end) << p.out;
        for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "ThreadSanitizer",
                                   kMemoryLeakReportMark})
            EXPECT_EQ(p.err.find(report), std::string::npos) << p.err;
        EXPECT_FALSE(HasEvent(p.err, 9000)) << p.err;
        if (r.event) {
            EXPECT_TRUE(HasEvent(p.err, r.event)) << p.err;
        }
        EXPECT_FALSE(FileExists(e.AdminPidFile()));
    }
}

// -N: the launcher tells the pid and the admin-only mode and exits 0; the
// pid file holds the pid alone, the segment is private to the server with
// mode 0600, SIGCHLD is not ignored, the ADMINISTRATION port answers; an
// unknown option is logged and the start goes on.  SIGTERM ends it in
// order: exit of the process, pid file and segment gone.
TEST(MarlpostaStart, AdminOnlyStartAndOrderlyStop)
{
    Env e;
    std::string cfg;
    ProcResult r = StartOnFreePorts(e, {kAdmin, "-T", "-N", "-Q", "-C"}, "marlpost.xml", &cfg);
    ASSERT_EQ(r.status, 0) << r.out << r.err << e.EventLog();
    const int pid = NumberAfter(r.out, "Admin Server now running as process ");
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_EQ(r.out, "Admin Server now running as process " + std::to_string(pid) +
                         "\n\nAdmin Server running in admin-only mode. Cache Server NOT started\n");
    EXPECT_TRUE(HasEvent(r.err, 9706, "-Q")) << r.err;
    ASSERT_TRUE(WaitFor([&] { return FileExists(e.AdminPidFile()); }));
    EXPECT_EQ(ReadFile(e.AdminPidFile()), std::to_string(pid) + "\n");
    std::string perms;
    EXPECT_TRUE(HasSegmentOf(pid, &perms));
    EXPECT_EQ(perms, "dest " + std::to_string(0600)) << "mode 0600, marked for removal at once";
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t ig = status.find("SigIgn:\t");
    ASSERT_NE(ig, std::string::npos);
    const unsigned long long ignored = strtoull(status.c_str() + ig + 8, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGCHLD - 1)), 0u) << "SIGCHLD is never ignored";
    EXPECT_EQ(StatusLine(AdminPort(cfg)), "HTTP/1.1 404 Not Found") << "the port answers; no document server yet";
    EXPECT_FALSE(FileExists(e.CachePidFile())) << "no cache server started";

    ASSERT_TRUE(StopAndWait(pid));
    EXPECT_FALSE(FileExists(e.AdminPidFile()));
    EXPECT_FALSE(HasSegmentOf(pid));
    std::string log = e.EventLog();
    EXPECT_TRUE(HasEvent(log, 9607)) << log;
    EXPECT_TRUE(HasEvent(log, 9610)) << log;
}

// A start that fails (the ADMINISTRATION port is taken) says so and names
// the event log; the launcher exits 1.
TEST(MarlpostaStart, FailedStart)
{
    Env e;
    std::string cfg = e.Config();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(AdminPort(cfg)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listen(holder, 1);
    ProcResult r = RunProcess({kAdmin, "-T", "-N", cfg}, e.vars());
    close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Admin Server failed to start\nRefer to " + e.home.path + "/marlpost/logs/admin_event_log for more information\n"),
              std::string::npos) << r.err;
    EXPECT_TRUE(HasEvent(e.EventLog(), 9707));
    EXPECT_FALSE(FileExists(e.AdminPidFile()));
}

// -A starts the real cache server: the launcher prints its start text, and
// it answers on its client port, with the configuration path and -T on
// its command line and the pipe in its environment.  A
// second start while it runs says so.
TEST(MarlpostaStart, StartsTheCacheServer)
{
    Env e;
    std::string cfg;
    ProcResult r = StartOnFreePorts(e, {kAdmin, "-T", "-A", "-C"}, "marlpost.xml", &cfg, &e.clientPort);
    ASSERT_EQ(r.status, 0) << r.out << r.err << e.EventLog();
    const int admin = NumberAfter(r.out, "Admin Server now running as process ");
    ASSERT_GT(admin, 0) << r.out;
    // The cache server's start text follows; the sample's origin, which
    // no test runs, may be named between as out of reach.
    {
        const std::string attempt = "\nAdmin Server is attempting to start the Cache Server\n";
        size_t at = r.out.find(attempt);
        ASSERT_NE(at, std::string::npos) << r.out;
        at += attempt.size();
        const std::string warning = "Warning: origin server 127.0.0.1 port 8888 (HOST origin1) cannot be reached: ";
        if (r.out.compare(at, warning.size(), warning) == 0) at = r.out.find('\n', at) + 1;
        EXPECT_EQ(r.out.compare(at, 36, "Cache Server now running as process "), 0) << r.out << e.CacheEventLog();
    }
    const int cache = NumberAfter(r.out, "Cache Server now running as process ");
    ASSERT_GT(cache, 0) << r.out;
    EXPECT_EQ(StatusLine(e.clientPort).rfind("HTTP/1.1 ", 0), 0u) << "the cache server answers on its client port";
    std::string cmd = ReadFile("/proc/" + std::to_string(cache) + "/cmdline");
    EXPECT_EQ(cmd, e.home.path + "/marlpost/bin/marlpostd" + std::string(1, '\0') + cfg + std::string(1, '\0') + "-T" + std::string(1, '\0'));
    EXPECT_NE(ReadFile("/proc/" + std::to_string(cache) + "/environ").find("QUENVAR_ADMIN_PIPE_FD="), std::string::npos);

    // A second administration server on another port (and with a pid file
    // of its own: the first one's is locked) finds it running.
    std::string cfg2;
    ProcResult second = StartOnFreePorts(e, {kAdmin, "-T", "-A"}, "second.xml", &cfg2, nullptr,
                                         "<TWEAKINFO><TWEAKPARAM NAME=\"ADMINSERVERPID\" VALUE=\"" +
                                             e.tmp.File("second-admin.pid") + "\"/></TWEAKINFO>");
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.out.find("The cache server is already running as process ID " + std::to_string(cache)),
              std::string::npos) << second.out;
    const int admin2 = NumberAfter(second.out, "Admin Server now running as process ");

    EXPECT_TRUE(StopAndWait(cache));
    EXPECT_TRUE(StopAndWait(admin));
    if (admin2 > 0) {
        EXPECT_TRUE(StopAndWait(admin2));
    }
}

// Without the cache-server program the start fails in words; the
// administration server runs and says so with status 0.
TEST(MarlpostaStart, MissingCacheServerProgram)
{
    Env e(false);
    std::string cfg;
    ProcResult r = StartOnFreePorts(e, {kAdmin, "-T", "-A"}, "marlpost.xml", &cfg);
    // The administration server runs, but the start failed: status 1, and
    // the reason, naming the file, first on standard error.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("stat(" + e.home.path + "/marlpost/bin/marlpostd): No such file or directory\n", 0), 0u)
        << r.err;
    EXPECT_NE(r.out.find("\nAdmin Server is attempting to start the Cache Server\n"), std::string::npos) << r.out;
    const int admin = NumberAfter(r.out, "Admin Server now running as process ");
    ASSERT_GT(admin, 0);
    EXPECT_TRUE(StopAndWait(admin));
    EXPECT_TRUE(HasEvent(e.EventLog(), 11809, "No such file or directory"));
}

// With -U the start goes through the control command.
TEST(MarlpostaStart, ProcessManagerControlCommand)
{
    Env e;
    mkdir((e.home.path + "/krav").c_str(), 0755);
    mkdir((e.home.path + "/krav/bin").c_str(), 0755);
    const std::string record = e.tmp.File("kravctl.args");
    const std::string kravctl = e.home.path + "/krav/bin/kravctl";
    WriteFile(kravctl, "#!/bin/sh\necho \"$*\" >> " + record + "\necho started by the manager\n");
    chmod(kravctl.c_str(), 0755);
    std::string cfg;
    ProcResult r = StartOnFreePorts(e, {kAdmin, "-T", "-A", "-U", "inst1"}, "marlpost.xml", &cfg);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nAdmin Server is attempting to start the Cache Server\nCache server started"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(record), "startproc zeb-component=Marlpost process-type=Marlpost\n");
    const int admin = NumberAfter(r.out, "Admin Server now running as process ");
    ASSERT_GT(admin, 0);
    EXPECT_TRUE(StopAndWait(admin));
}

// Under -KRAV the server registers as "ZEB/MARLPOST" and reports its
// ADMINISTRATION listeners only.
TEST(MarlpostaStart, RegistrationUnderTheProcessManager)
{
    Env e;
    const std::string inst = e.tmp.File("inst");
    const std::string dir = inst + "/config/Marlpost/mp1";
    for (const std::string &d : {inst, inst + "/config", inst + "/config/Marlpost", dir}) mkdir(d.c_str(), 0755);
    std::string text = WithFreePorts(SampleConfigFor(e.home.path));
    // The CACHE element names the instance and the component.
    size_t p = text.find("<CACHE NAME=\"sample\"");
    text.insert(p + 6, " TAVRININSTANCE=\"" + inst + "\" COMPONENTNAME=\"mp1\" INSTANCENAME=\"inst1\"");
    p = text.find("<WATCHDOG ENABLE=\"YES\"");
    text.replace(p, 22, "<WATCHDOG ENABLE=\"NO\"");
    // A second ADMINISTRATION listener on any address.  Without SSL: a
    // listener with SSL is refused at the start (the server has no TLS
    // layer), so none is ever registered as https_admin.
    p = text.find("PORTTYPE=\"ADMINISTRATION\"/>");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    const std::string port2 = std::to_string(ntohs(a.sin_port));
    text.insert(p + 27, "\n      <LISTEN IPADDR=\"any\" PORT=\"" + port2 + "\" PORTTYPE=\"ADMINISTRATION\"/>");
    WriteFile(dir + "/marlpost.xml", text);
    const std::string record = e.tmp.File("yvo.rec");
    std::vector<std::string> vars = e.vars();
    vars.push_back("TAVRIN_INSTANCE=" + inst);
    vars.push_back("INSTANCE_NAME=inst1");
    vars.push_back("COMPONENT_NAME=mp1");
    vars.push_back("YVO_RECORD_FILE=" + record);
    // In the foreground under the process manager; stopped by the test.
    std::thread run([&] {
        ProcResult r = RunProcess({kAdmin, "-T", "-KRAV"}, vars, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
    });
    EXPECT_TRUE(WaitFor([&] { return ReadFile(record).find("PINGINTERVAL") != std::string::npos; }, 30000))
        << ReadFile(record);
    std::string rec = ReadFile(record);
    EXPECT_NE(rec.find("ZEB/MARLPOST"), std::string::npos) << rec;
    EXPECT_NE(rec.find("ROD=false"), std::string::npos) << rec;
    EXPECT_NE(rec.find("KravQev/krav_connect/Marlpost_Admin protocol=http_admin"), std::string::npos) << rec;
    EXPECT_NE(rec.find("KravQev/krav_connect/Marlpost_Admin_2 protocol=http_admin"), std::string::npos) << rec;
    EXPECT_NE(rec.find("KravQev/krav_connect/Marlpost_Admin_2 port=" + port2), std::string::npos) << rec;
    EXPECT_EQ(rec.find("Marlpost_Listen"), std::string::npos) << "only the ADMINISTRATION listeners";
    // IPADDR "any": the host reported is the cache's HOSTNAME.
    size_t h = text.find("HOSTNAME=\"");
    const std::string host = text.substr(h + 10, text.find('"', h + 10) - h - 10);
    EXPECT_NE(rec.find("KravQev/krav_connect/Marlpost_Admin_2 host=" + host + "\n"), std::string::npos) << rec;
    // Stopped as the process manager would, by SIGTERM: the server is the
    // process whose environment names this test's record file.
    if (DIR *d = opendir("/proc")) {
        while (dirent *ent = readdir(d)) {
            const int pid = atoi(ent->d_name);
            if (pid <= 1) continue;
            if (ReadFile("/proc/" + std::to_string(pid) + "/environ").find("YVO_RECORD_FILE=" + record) != std::string::npos)
                kill(pid, SIGTERM);
        }
        closedir(d);
    }
    run.join();
}
