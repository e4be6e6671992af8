// The administration server's threads and signals as a running process in
// the foreground: the threads it runs, the orderly stop on SIGTERM (also
// when SIGABRT follows), SIGPIPE and clients that reset mid-response, and
// a fatal signal that writes a trace dump and ends the process as a crash.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "proc.h"
#include "scenario_net.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;

// A marlposta child in the foreground (-F, admin only) in a private home.
struct Foreground {
    TempDir home, tmp;
    std::string cacheExtra;
    bool faultsUnhandled = false;   // the fault cases: see kFaultsUnhandled
    int port = 0;
    pid_t pid = -1;

    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    bool Start()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir((home.path + "/docs").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string text = WithFreePorts(SampleConfigFor(home.path));
            if (!cacheExtra.empty()) text.insert(text.find("</CACHE>"), cacheExtra);
            const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
            port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
            const std::string cfg = tmp.File("marlpost.xml");
            WriteFile(cfg, text);
            pid = fork();
            if (pid == 0) {
                std::string h = "TAVRIN_HOME=" + home.path, t = "TMPDIR=" + tmp.path;
                char *ev[] = {const_cast<char *>(h.c_str()), const_cast<char *>(t.c_str()),
                              const_cast<char *>(kMemoryLeakCheck), const_cast<char *>(kFaultsUnhandled), nullptr};
                if (!faultsUnhandled) ev[3] = nullptr;
                const int err = open(tmp.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(err, 1);
                dup2(err, 2);
                // A crash a case asks for leaves no core file.
                const rlimit none = {0, 0};
                setrlimit(RLIMIT_CORE, &none);
                char *argv[] = {const_cast<char *>(kAdmin.c_str()), const_cast<char *>("-T"),
                                const_cast<char *>("-F"), const_cast<char *>("-N"), const_cast<char *>("-C"),
                                const_cast<char *>(cfg.c_str()), nullptr};
                execve(argv[0], argv, ev);
                _exit(127);
            }
            // The listeners open during the start-up, the MainPoll thread
            // last of all: once a request is answered, every thread runs.
            if (WaitFor([&] { return Ended() || Answers(); }, 60000) && !Ended()) return true;
            if (EventLog().find("Address already in use") == std::string::npos) return false;
            unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
        }
        return false;
    }
    int status = -1;
    bool Answers()
    {
        const std::string head = "GET /none.html HTTP/1.0\r\n\r\n";
        const int fd = ConnectTcp("127.0.0.1", port, 1000);
        if (fd < 0) return false;
        std::string got;
        const bool ok = SendAll(fd, head, 5000) && RecvSome(fd, &got, 5000) > 0 && got.rfind("HTTP/1.", 0) == 0;
        close(fd);
        return ok;
    }
    bool Ended()
    {
        if (pid <= 0) return true;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) return false;
        status = st;
        pid = -1;
        return true;
    }
    // The wait status once the process has ended (no bound: a loaded
    // machine may take long).
    int Wait()
    {
        WaitFor([&] { return Ended(); }, 600000);
        return status;
    }
    ~Foreground()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

size_t TaskCount(pid_t pid)
{
    size_t n = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// A connect to the port: 0 accepted, else the errno.
int ConnectError(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

std::string CurlStatus(const std::string &url)
{
    return RunProcess({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", url}, {},
                      90000)
        .out;
}
}  // namespace

// Five threads whatever the processor count: the main thread, MainPoll,
// MainService, the one Dispatch thread and the StatsTimer thread.
TEST(MarlpostaThreads, RunsItsFixedSetOfThreads)
{
    Foreground f;
    ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
    EXPECT_EQ(TaskCount(f.pid), 5u);
    kill(f.pid, SIGTERM);
    const int st = f.Wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << ReadFile(f.tmp.File("stderr.txt"));
    // Its log names it as the administration server, and a configuration
    // without SSL hears nothing about wallets.
    const std::string log = f.EventLog();
    EXPECT_NE(log.find("Admin Server release "), std::string::npos) << log;
    EXPECT_NE(log.find("Admin Server shutting down"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cache Server"), std::string::npos) << log;
    for (int event : {11917, 11919, 11921, 11922, 11923}) EXPECT_FALSE(HasEvent(log, event)) << event << log;
}

// SIGTERM: event 9703, the administration port refuses from then on, and
// the process ends with status 0 and nothing leaked.  A SIGABRT that
// follows at once changes nothing: the first request wins.
// SIGINT (Ctrl-C in the foreground) stops it the same way.
TEST(MarlpostaThreads, SigtermStopsInOrderAlsoWhenSigabrtFollows)
{
    struct Case { int sig; bool thenAbort; const char *name; };
    for (const Case &c : {Case{SIGTERM, false, "SIGTERM"}, Case{SIGTERM, true, "SIGTERM then SIGABRT"},
                          Case{SIGINT, false, "SIGINT"}}) {
        SCOPED_TRACE(c.name);
        const bool thenAbort = c.thenAbort;
        Foreground f;
        ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
        const int port = f.port;
        kill(f.pid, c.sig);
        ASSERT_TRUE(WaitFor([&] { return HasEvent(f.EventLog(), 9703); }, 60000)) << f.EventLog();
        // The abort comes once the orderly stop has begun: two signals
        // pending at once are delivered lowest number first, so sent
        // together they could reach the server as SIGABRT, SIGTERM.
        if (thenAbort) kill(f.pid, SIGABRT);
        EXPECT_EQ(ConnectError(port), ECONNREFUSED);
        const int st = f.Wait();
        EXPECT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0) << ReadFile(f.tmp.File("stderr.txt"));
        EXPECT_EQ(MemoryLeakReport(ReadFile(f.tmp.File("stderr.txt"))), "");
    }
}

// A second start on the home of a running server says so and ends with
// status 1, before it binds a port: the running server's pid file stays
// as it was and the running server goes on answering.
TEST(MarlpostaThreads, SecondStartOnARunningHomeLeavesItsFilesAlone)
{
    Foreground f;
    ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
    std::string pidFile;
    for (const std::string &p : {f.home.path + "/marlpost/marlpostadmin.pid", f.tmp.File("marlpostadmin.pid")})
        if (access(p.c_str(), F_OK) == 0) pidFile = p;
    ASSERT_FALSE(pidFile.empty());
    const std::string before = ReadFile(pidFile);
    ASSERT_EQ(atoi(before.c_str()), f.pid) << before;
    for (const char *mode : {static_cast<const char *>("-F"), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(mode ? "in the foreground" : "going into the background");
        std::vector<std::string> argv = {kAdmin, "-T"};
        if (mode) argv.push_back(mode);
        argv.insert(argv.end(), {"-N", "-C", f.tmp.File("marlpost.xml")});
        const ProcResult r = RunProcess(argv, {"TAVRIN_HOME=" + f.home.path, "TMPDIR=" + f.tmp.path}, 120000);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("already running as process " + std::to_string(f.pid)), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(pidFile), before);
        EXPECT_TRUE(f.Answers());
    }
    kill(f.pid, SIGTERM);
    const int st = f.Wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << ReadFile(f.tmp.File("stderr.txt"));
    EXPECT_NE(access(pidFile.c_str(), F_OK), 0);   // an orderly stop removes its own file
}

// A client that resets the connection in the middle of a large document,
// and a SIGPIPE sent from outside, leave the server serving.
TEST(MarlpostaThreads, BrokenPipesDoNotEndTheServer)
{
    Foreground f;
    ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
    WriteFile(f.home.path + "/docs/big.bin", std::string(8 << 20, 'x'));
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectTcp("127.0.0.1", f.port, 30000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n", 30000));
        std::string got;
        ASSERT_GT(RecvSome(fd, &got, 60000), 0);
        linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
    }
    kill(f.pid, SIGPIPE);
    EXPECT_EQ(CurlStatus("http://127.0.0.1:" + std::to_string(f.port) + "/big.bin"), "200");
    EXPECT_FALSE(f.Ended());
    kill(f.pid, SIGTERM);
    EXPECT_TRUE(WIFEXITED(f.Wait()));
}

// A fatal signal with trace dumps configured: the dump tells the signal,
// the fault's event (13601) follows, and the process ends of the fault's
// own signal, never with a status.  Without trace dumps the fault keeps its
// default action and leaves neither.
TEST(MarlpostaThreads, FatalSignalWritesTheDumpAndEndsAsACrash)
{
    for (const bool dumps : {true, false}) {
        SCOPED_TRACE(dumps ? "with trace dumps" : "without trace dumps");
        Foreground f;
        f.faultsUnhandled = true;
        const std::string dump = f.tmp.File("dump.xml");
        if (dumps)
            f.cacheExtra = "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"NO\" ASSERTION=\"NO\" FILENAME=\"" +
                           dump + "\"/></DIAGNOSTICS>";
        ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
        kill(f.pid, SIGSEGV);
        const int st = f.Wait();
        ASSERT_TRUE(WIFSIGNALED(st)) << st;
        EXPECT_EQ(WTERMSIG(st), SIGSEGV);
        EXPECT_EQ(ReadFile(dump).find("Caught SIGSEGV") != std::string::npos, dumps) << ReadFile(dump).substr(0, 2000);
        EXPECT_EQ(HasEvent(f.EventLog(), 13601), dumps) << f.EventLog();
    }
}

// SIGUSR1 asks for a trace dump and the server goes on serving: two signals
// append two dumps of the administration server to the configured file,
// which only the server's account may read, and the stop is clean.
TEST(MarlpostaThreads, Sigusr1AppendsTraceDumpsAndTheServerGoesOn)
{
    Foreground f;
    const std::string dump = f.tmp.File("dump.xml");
    f.cacheExtra = "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"NO\" ASSERTION=\"NO\" FILENAME=\"" + dump +
                   "\"/></DIAGNOSTICS>";
    ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
    auto count = [&](const std::string &what) {
        const std::string text = ReadFile(dump);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (size_t n = 1; n <= 2; ++n) {
        kill(f.pid, SIGUSR1);
        ASSERT_TRUE(WaitFor([&] { return count("</TraceDump>\n") >= n || f.Ended(); }, 120000)) << ReadFile(dump);
        ASSERT_FALSE(f.Ended()) << f.status;
        EXPECT_TRUE(f.Answers());
    }
    const std::string text = ReadFile(dump);
    EXPECT_EQ(text.rfind("<TraceDump Version=\"R4 (4.2.1.6)\" Label=\"", 0), 0u) << text.substr(0, 300);
    EXPECT_EQ(count("<TraceDump Version=\"R4 (4.2.1.6)\""), 2u);
    EXPECT_EQ(count("<bQuenvarAdminServer value = \"1\"/>"), 2u);
    EXPECT_EQ(count("Caught SIGUSR1. Dumping current status without exiting."), 2u);
    EXPECT_NE(text.find("<Fibers MemAddr = "), std::string::npos);
    EXPECT_NE(text.find("</DataStructure>\n</TraceDump>\n"), std::string::npos);
    // Every fiber shows when it started, every frame its abort request.
    EXPECT_EQ(count("<Start_Time_Seconds value = \""), count("<Fiber MemAddr = \"0x"));
    EXPECT_EQ(count("<Start_Time_Micro value = \""), count("<Fiber MemAddr = \"0x"));
    EXPECT_EQ(count("\" nAbortState = \""), count("<Function Name = "));
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kill(f.pid, SIGTERM);
    const int status = f.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(f.tmp.File("stderr.txt"));
    EXPECT_EQ(MemoryLeakReport(ReadFile(f.tmp.File("stderr.txt"))), "");
}

// The tick interval must lie between 10 ms and one second and divide a
// second: any other value ends the start with event 11500 and status 1.
TEST(MarlpostaThreads, TickIntervalThatDoesNotDivideASecondFailsTheStart)
{
    for (const char *interval : {"30000", "9999", "2000000"}) {
        SCOPED_TRACE(interval);
        Foreground f;
        f.cacheExtra = std::string("<TWEAKINFO><TWEAKPARAM NAME=\"STATSTIMERINTERVAL\" VALUE=\"") + interval +
                       "\"/></TWEAKINFO>";
        EXPECT_FALSE(f.Start());
        ASSERT_TRUE(WIFEXITED(f.status)) << f.status;
        EXPECT_EQ(WEXITSTATUS(f.status), 1);
        EXPECT_TRUE(HasEvent(f.EventLog(), 11500)) << f.EventLog();
        EXPECT_NE(ReadFile(f.tmp.File("stderr.txt")).find("Admin Server failed to start"), std::string::npos);
    }
    // An interval that divides a second starts the server.
    Foreground f;
    f.cacheExtra = "<TWEAKINFO><TWEAKPARAM NAME=\"STATSTIMERINTERVAL\" VALUE=\"50000\"/></TWEAKINFO>";
    ASSERT_TRUE(f.Start()) << ReadFile(f.tmp.File("stderr.txt")) << f.EventLog();
    EXPECT_FALSE(HasEvent(f.EventLog(), 11500));
    kill(f.pid, SIGTERM);
    EXPECT_TRUE(WIFEXITED(f.Wait()));
}
