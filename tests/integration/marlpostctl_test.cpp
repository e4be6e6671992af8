// The control utility marlpostctl against the real administration and
// cache servers in a private home, and against stand-in daemons where a
// test needs to see which signal a process got: command line, the
// configuration location, status, starts, stops in their three modes,
// pid files naming processes that are not ours, and the restore of the
// configuration backup.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"

namespace {
const std::string kBin = MARLPOST_BIN_DIR;
const std::string kCtl = kBin + "/marlpostctl";
const std::string kFake = MARLPOST_FAKE_DAEMON;
// SHA-1 of the administrator's password "ctl-secret".
const char kAdminHash[] = "0c08cf6e96dbc11b03fd4c8627cc8a6a4fb7be8c";

const char *const kCommands[] = {"start",      "stop",         "stopabort", "status",  "restart",    "startcache",
                                 "stopcache",  "restartcache", "startadm",  "stopadm", "restartadm", "reset"};

std::string Usage()
{
    std::string u = "Usage: marlpostctl <command> <parameter>\nValid commands are:\n";
    for (const char *c : kCommands) u += std::string("\t") + c + "\n";
    return u;
}

int PidIn(const std::string &file)
{
    std::string t = ReadFile(file);
    return t.empty() ? 0 : atoi(t.c_str());
}

// A product home: the message file, the programs (the real servers unless
// a test puts stand-ins in their place), the stand-in monitor (which the
// cache server starts, as the sample's WATCHDOG asks), and a configuration
// on free ports with an administrator password.
struct CtlHome {
    TempDir root;
    std::string home = root.path + "/home";
    std::string dir = home + "/marlpost";
    int clientPort = 0, adminPort = 0;
    std::vector<std::string> extraVars{};
    std::vector<int> started{};         // pids to end when the test is over

    explicit CtlHome(bool realServers = true)
    {
        mkdir(home.c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/bin").c_str(), 0755);
        mkdir((dir + "/mesg").c_str(), 0755);
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(kBin + "/../mesg/zerur.cat"));
        if (realServers) {
            Link(kBin + "/marlposta", "marlposta");
            Link(kBin + "/marlpostd", "marlpostd");
        }
        Link(kFake, "marlpostmon");
        WriteConfig("");
    }
    ~CtlHome()
    {
        for (const char *f : {"marlpostadmin.pid", "marlpost.pid", "marlpostmon.pid"}) {
            int pid = PidIn(dir + "/" + f);
            if (pid > 1 && Ours(pid)) started.push_back(pid);
        }
        for (int pid : started)
            if (pid > 1 && ProcessAlive(pid)) StopProcess(pid, 30000);
    }
    // Whether the pid is a process of one of this home's programs.
    bool Ours(int pid) const
    {
        char exe[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) return false;
        std::string e(exe, static_cast<size_t>(n));
        return e.find("marlpost") != std::string::npos || e == kFake;
    }
    void Link(const std::string &target, const std::string &name)
    {
        unlink((dir + "/bin/" + name).c_str());
        symlink(target.c_str(), (dir + "/bin/" + name).c_str());
    }
    std::string Config() const { return dir + "/marlpost.xml"; }
    // The sample configuration on free ports; generalXml goes at the end
    // of GENERAL (a TWEAKINFO element).
    std::string WriteConfig(const std::string &generalXml)
    {
        std::string text = WithFreePorts(SampleConfigFor(home), &clientPort);
        size_t at = text.find("<SECURITY/>");
        text.replace(at, 11, std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/></SECURITY>");
        text.insert(text.find("</GENERAL>"), generalXml);
        const size_t p = text.rfind("PORT=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
        adminPort = atoi(text.c_str() + p);
        WriteFile(Config(), text);
        chmod(Config().c_str(), 0600);
        return text;
    }
    std::vector<std::string> Vars() const
    {
        std::vector<std::string> v = {"TAVRIN_HOME=" + home, "TMPDIR=" + root.path, kMemoryLeakCheck};
        v.insert(v.end(), extraVars.begin(), extraVars.end());
        return v;
    }
    // The stops wait up to three minutes for a process that does not end.
    ProcResult Ctl(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {kCtl};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, Vars(), 400000);
    }
    // A stand-in daemon writing the pid file; its pid.  A holding one
    // does not end on SIGTERM.
    int Fake(const std::string &pidFile, bool hold = false)
    {
        std::vector<std::string> argv = {kFake, pidFile};
        if (hold) argv.push_back("hold");
        ProcResult r = RunProcess(argv, {});
        int pid = r.status == 0 ? PidIn(pidFile) : 0;
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    std::string AdminPid() const { return dir + "/marlpostadmin.pid"; }
    std::string CachePid() const { return dir + "/marlpost.pid"; }
    std::string MonitorPid() const { return dir + "/marlpostmon.pid"; }
    bool AdminAnswers() const
    {
        return WaitFor([&] { return HttpFetch("127.0.0.1", adminPort, {.target = "/"}, 10000).status > 0; }, 60000);
    }
    bool CacheAnswers() const
    {
        return WaitFor([&] { return HttpFetch("127.0.0.1", clientPort, {.target = "/"}, 10000).status > 0; }, 60000);
    }
};

// A process of the test's own that is nothing of the installation.
int StartSleep()
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}
void EndChild(int pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
}  // namespace

// Every usage error ends with status 1 before the configuration is even
// looked for: the home here has none.
TEST(MarlpostctlCommandLine, UsageErrors)
{
    TempDir empty;
    const struct {
        std::vector<std::string> args;
        std::string firstLine;          // "" for the usage alone
    } cases[] = {
        {{}, ""},
        {{"-krav"}, ""},
        {{"foo"}, "foo is an invalid argument.\n"},
        {{"Start"}, "Start is an invalid argument.\n"},
        {{"-krav", "bogus", "x"}, "bogus is an invalid argument.\n"},
        {{"start", "abort"}, "start takes no parameter (abort was given).\n"},
        {{"stopabort", "abort"}, "stopabort takes no parameter (abort was given).\n"},
        {{"status", "kill"}, "status takes no parameter (kill was given).\n"},
        {{"status", "extra"}, "status takes no parameter (extra was given).\n"},
        {{"stop", "now"}, "now is an invalid parameter of stop: give abort or kill.\n"},
        {{"stop", "abort", "kill"}, "stop takes at most one parameter.\n"},
        {{"reset", "x"}, "reset takes no parameter (x was given).\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {kCtl};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcResult r = RunProcess(argv, {"TAVRIN_HOME=" + empty.path});
        std::string shown = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.firstLine + Usage()) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// Where the configuration is looked for, and what is said when it cannot
// be used; "repair" is "reset"; the process manager's configuration file
// brings the warning, unless the process manager runs the utility.
TEST(MarlpostctlCommandLine, ConfigurationLocation)
{
    TempDir t;
    ProcResult none = RunProcess({kCtl, "status"}, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "TAVRIN_HOME or TAVRIN_INSTANCE is not set.\n");

    ProcResult missing = RunProcess({kCtl, "status"}, {"TAVRIN_HOME=" + t.path});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Cannot open configuration file " + t.path + "/marlpost/marlpost.xml.\n"), std::string::npos)
        << missing.err;

    // A name that does not fit is refused whole, never cut.
    std::string deep(4090, 'd');
    ProcResult tooLong = RunProcess({kCtl, "status"}, {"TAVRIN_HOME=/" + deep});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "OpenAdminFiles: Marlpost Config Files are too long\n");

    // An instance installation keeps its configuration and pid files in
    // its own directory.
    std::string inst = t.path + "/inst";
    std::string cfgDir = inst + "/config/Marlpost/web1";
    ASSERT_EQ(system(("mkdir -p '" + cfgDir + "' '" + inst + "/config/KRAV/krav'").c_str()), 0);
    WriteFile(cfgDir + "/marlpost.xml", "<QUENVAR/>");
    const int sleeper = StartSleep();
    WriteFile(cfgDir + "/marlpostadmin.pid", std::to_string(sleeper) + "\n");
    std::vector<std::string> vars = {"TAVRIN_INSTANCE=" + inst, "COMPONENT_NAME=web1"};
    ProcResult st = RunProcess({kCtl, "status"}, vars);
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(st.out, "Marlpost admin server is not running.\nMarlpost auto-restart monitor is not running.\n"
                      "Marlpost cache server is not running.\n");
    EXPECT_EQ(st.err, "");

    WriteFile(inst + "/config/KRAV/krav/krav.xml", "<KRAV/>");
    ProcResult warned = RunProcess({kCtl, "status"}, vars);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(CountOccurrences(warned.err, std::string(72, '*') + "\n"), 2u) << warned.err;
    EXPECT_NE(warned.err.find("kravctl"), std::string::npos) << warned.err;
    ProcResult quiet = RunProcess({kCtl, "-krav", "status"}, vars);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, st.out);

    // "repair" restores as "reset" does; here there is no backup.
    ProcResult repair = RunProcess({kCtl, "repair"}, vars);
    EXPECT_EQ(repair.status, 1);
    EXPECT_NE(repair.err.find("Unable to restore the Tavrin Marlpost configuration.\n"), std::string::npos);
    EXPECT_TRUE(ProcessAlive(sleeper));
    EndChild(sleeper);
}

// The real servers: each start command, "status" with their pids, the
// start of what is not yet running, an orderly "stop" of all three that
// waits for each and leaves no pid file of the servers behind.
TEST(MarlpostctlServers, StartStatusAndStop)
{
    CtlHome h;
    ProcResult idle = h.Ctl({"status"});
    EXPECT_EQ(idle.status, 0);
    EXPECT_EQ(idle.out, "Marlpost admin server is not running.\nMarlpost auto-restart monitor is not running.\n"
                        "Marlpost cache server is not running.\n");

    ProcResult adm = h.Ctl({"startadm"});
    ASSERT_EQ(adm.status, 0) << adm.out << adm.err;
    EXPECT_NE(adm.out.find("Admin Server running in admin-only mode"), std::string::npos) << adm.out;
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.AdminPid()) > 0; }));
    const int admin = PidIn(h.AdminPid());
    EXPECT_TRUE(h.AdminAnswers());
    EXPECT_FALSE(FileExists(h.CachePid())) << "startadm starts the administration server alone";

    ProcResult again = h.Ctl({"startadm"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "Marlpost admin server is already running as process " + std::to_string(admin) + ".\n");

    // The cache server gets a bare "-C" and reads the home's configuration.
    ProcResult cache = h.Ctl({"startcache"});
    ASSERT_EQ(cache.status, 0) << cache.out << cache.err;
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.CachePid()) > 0; }));
    const int server = PidIn(h.CachePid());
    EXPECT_TRUE(h.CacheAnswers());

    ProcResult both = h.Ctl({"start"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err, "Marlpost admin server is already running as process " + std::to_string(admin) +
                            ".\nMarlpost cache server is already running as process " + std::to_string(server) + ".\n");

    ASSERT_TRUE(WaitFor([&] { return PidIn(h.MonitorPid()) > 0; })) << "the cache server starts its monitor";
    const int monitor = PidIn(h.MonitorPid());
    ProcResult st = h.Ctl({"status"});
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.out, "Marlpost admin server is running as process " + std::to_string(admin) +
                          ".\nMarlpost auto-restart monitor is running as process " + std::to_string(monitor) +
                          ".\nMarlpost cache server is running as process " + std::to_string(server) + ".\n");

    ProcResult stop = h.Ctl({"stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "Marlpost admin server signaled to stop.\nMarlpost auto-restart monitor signaled to stop.\n"
                        "Marlpost cache server signaled to stop.\n\nMarlpost admin server has stopped.\n"
                        "Marlpost auto-restart monitor has stopped.\nMarlpost cache server has stopped.\n");
    EXPECT_FALSE(ProcessAlive(admin));
    EXPECT_FALSE(ProcessAlive(server));
    EXPECT_FALSE(ProcessAlive(monitor));
    EXPECT_FALSE(FileExists(h.AdminPid())) << "removed by the orderly stop";
    EXPECT_FALSE(FileExists(h.CachePid())) << "removed by the orderly stop";
    EXPECT_EQ(ReadFile(h.MonitorPid() + ".signal"), "TERM");
    EXPECT_FALSE(FileExists(h.MonitorPid()));

    ProcResult down = h.Ctl({"stop"});
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.out, "Marlpost admin server is already down.\nMarlpost auto-restart monitor is already down.\n"
                        "Marlpost cache server is already down.\n\n");
}

// "start" with nothing running starts the administration server, which
// starts the cache server; the partial stops and restarts leave the other
// server alone; "start" then starts only what is missing.
TEST(MarlpostctlServers, PartialStartsStopsAndRestarts)
{
    CtlHome h;
    ProcResult start = h.Ctl({"start"});
    ASSERT_EQ(start.status, 0) << start.out << start.err;
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.AdminPid()) > 0 && PidIn(h.CachePid()) > 0; }, 60000));
    const int admin = PidIn(h.AdminPid());
    EXPECT_TRUE(h.AdminAnswers());
    EXPECT_TRUE(h.CacheAnswers());
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.MonitorPid()) > 0; }));

    ProcResult sc = h.Ctl({"stopcache"});
    EXPECT_EQ(sc.status, 0);
    EXPECT_EQ(sc.out, "Marlpost auto-restart monitor signaled to stop.\nMarlpost cache server signaled to stop.\n\n"
                      "Marlpost auto-restart monitor has stopped.\nMarlpost cache server has stopped.\n");
    EXPECT_TRUE(ProcessAlive(admin));
    EXPECT_FALSE(FileExists(h.CachePid()));

    // Only the administration server runs: "start" starts the cache server.
    ProcResult more = h.Ctl({"start"});
    EXPECT_EQ(more.status, 0) << more.err;
    EXPECT_NE(more.err.find("Marlpost admin server is already running as process " + std::to_string(admin) + ".\n"),
              std::string::npos) << more.err;
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.CachePid()) > 0; }, 60000));
    const int cache1 = PidIn(h.CachePid());
    EXPECT_TRUE(h.CacheAnswers());

    ProcResult rc = h.Ctl({"restartcache"});
    EXPECT_EQ(rc.status, 0) << rc.err;
    EXPECT_NE(rc.out.find("Marlpost cache server has stopped.\n"), std::string::npos) << rc.out;
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.CachePid()) > 0; }, 60000));
    EXPECT_NE(PidIn(h.CachePid()), cache1);
    EXPECT_TRUE(ProcessAlive(admin)) << "restartcache leaves the administration server alone";
    EXPECT_TRUE(h.CacheAnswers());
    const int cache2 = PidIn(h.CachePid());

    ProcResult ra = h.Ctl({"restartadm"});
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_NE(ra.out.find("Marlpost admin server has stopped.\n"), std::string::npos) << ra.out;
    ASSERT_TRUE(WaitFor([&] { int p = PidIn(h.AdminPid()); return p > 0 && p != admin; }, 60000));
    EXPECT_TRUE(ProcessAlive(cache2)) << "restartadm leaves the cache server alone";
    EXPECT_TRUE(h.AdminAnswers());

    // Only the cache server runs: "start" starts the administration server.
    ProcResult sa = h.Ctl({"stopadm"});
    EXPECT_EQ(sa.out, "Marlpost admin server signaled to stop.\n\nMarlpost admin server has stopped.\n");
    ProcResult adm = h.Ctl({"start"});
    EXPECT_EQ(adm.status, 0) << adm.err;
    EXPECT_NE(adm.err.find("Marlpost cache server is already running as process " + std::to_string(cache2) + ".\n"),
              std::string::npos) << adm.err;
    EXPECT_NE(adm.out.find("admin-only mode"), std::string::npos) << adm.out;
    EXPECT_TRUE(h.AdminAnswers());
    EXPECT_EQ(PidIn(h.CachePid()), cache2);

    ProcResult restart = h.Ctl({"restart"});
    EXPECT_EQ(restart.status, 0) << restart.err;
    EXPECT_FALSE(ProcessAlive(cache2));
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.AdminPid()) > 0 && PidIn(h.CachePid()) > 0; }, 60000));
    EXPECT_TRUE(h.AdminAnswers());
    EXPECT_TRUE(h.CacheAnswers());
    EXPECT_EQ(h.Ctl({"stop"}).status, 0);
}

// "stop kill" ends the real servers with SIGKILL: they get no chance to
// remove their pid files, and "status" then finds nothing running.
TEST(MarlpostctlServers, StopKill)
{
    CtlHome h;
    ASSERT_EQ(h.Ctl({"start"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.AdminPid()) > 0 && PidIn(h.CachePid()) > 0; }, 60000));
    const int admin = PidIn(h.AdminPid()), cache = PidIn(h.CachePid());
    ASSERT_TRUE(h.CacheAnswers());
    ASSERT_TRUE(WaitFor([&] { return PidIn(h.MonitorPid()) > 0; }));
    const int monitor = PidIn(h.MonitorPid());
    ProcResult k = h.Ctl({"stop", "kill"});
    EXPECT_EQ(k.status, 0);
    EXPECT_NE(k.out.find("Marlpost admin server has stopped.\n"), std::string::npos) << k.out;
    EXPECT_NE(k.out.find("Marlpost cache server has stopped.\n"), std::string::npos) << k.out;
    // A killed process stays visible until its parent (here init, for the
    // monitor) has reaped it.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(admin); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(cache); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(monitor); }, 30000));
    EXPECT_EQ(ReadFile(h.MonitorPid() + ".signal"), "") << "the monitor is killed too";
    EXPECT_TRUE(FileExists(h.AdminPid())) << "a killed server leaves its pid file";
    EXPECT_TRUE(FileExists(h.CachePid()));
    ProcResult st = h.Ctl({"status"});
    EXPECT_EQ(st.out, "Marlpost admin server is not running.\nMarlpost auto-restart monitor is not running.\n"
                      "Marlpost cache server is not running.\n");
}

// Which signal each stop mode sends to each process, seen by stand-in
// daemons in the place of all three programs (a killed one records
// nothing).
TEST(MarlpostctlStop, SignalsByMode)
{
    const struct {
        std::vector<std::string> args;
        const char *admin, *monitor, *cache;
    } cases[] = {
        {{"stop"}, "TERM", "TERM", "TERM"},
        {{"stop", "abort"}, "ABRT", "TERM", "ABRT"},
        {{"stopabort"}, "ABRT", "TERM", "ABRT"},
        {{"stop", "kill"}, "", "", ""},
        {{"stopcache", "abort"}, nullptr, "TERM", "ABRT"},
        {{"stopadm", "kill"}, "", nullptr, nullptr},
        {{"-krav", "stop", "abort"}, "ABRT", "TERM", "ABRT"},
    };
    for (const auto &c : cases) {
        CtlHome h(false);
        h.Link(kFake, "marlposta");
        h.Link(kFake, "marlpostd");
        const int a = h.Fake(h.AdminPid()), m = h.Fake(h.MonitorPid()), s = h.Fake(h.CachePid());
        ASSERT_TRUE(a > 0 && m > 0 && s > 0);
        ProcResult r = h.Ctl(c.args);
        std::string shown = c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, 0) << shown << r.err;
        const struct {
            const char *want;
            int pid;
            std::string file;
        } rows[] = {{c.admin, a, h.AdminPid()}, {c.monitor, m, h.MonitorPid()}, {c.cache, s, h.CachePid()}};
        for (const auto &row : rows) {
            if (!row.want) {
                EXPECT_TRUE(ProcessAlive(row.pid)) << shown << ": left alone";
                continue;
            }
            // Under "-krav" the utility does not wait.
            EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(row.pid); })) << shown;
            EXPECT_EQ(ReadFile(row.file + ".signal"), row.want) << shown << " " << row.file;
        }
        if (c.args.front() == "-krav") EXPECT_EQ(r.out.find("has stopped"), std::string::npos) << r.out;
        else EXPECT_NE(r.out.find("has stopped"), std::string::npos) << r.out;
    }
}

// A process that does not end on its signal: the stop, whose wait ends
// early only at a process's end, waits its whole bound of three minutes,
// then gives the time-out message and fails (status 1), the process still
// running and its pid file in place.
TEST(MarlpostctlStop, AProcessThatDoesNotEndGetsTheTimeOut)
{
    CtlHome h(false);
    h.Link(kFake, "marlposta");
    const int a = h.Fake(h.AdminPid(), true);
    ASSERT_GT(a, 1);
    const auto t0 = std::chrono::steady_clock::now();
    ProcResult r = h.Ctl({"stopadm"});
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Marlpost admin server signaled to stop.\n\nTimeout waiting for Marlpost admin server to stop.\n");
    EXPECT_GE(waited, std::chrono::seconds(179));
    EXPECT_EQ(ReadFile(h.AdminPid() + ".signal"), "TERM");
    EXPECT_TRUE(ProcessAlive(a));
    EXPECT_EQ(PidIn(h.AdminPid()), a);
    kill(a, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(a); }));
}

// A pid file may name a process that is not the row's program (an
// unrelated process, or a reused pid), one that has ended, init, or
// nothing readable: each counts as not running and is never signalled.
TEST(MarlpostctlStop, PidFilesNotNamingOurProcesses)
{
    CtlHome h(false);
    h.Link(kFake, "marlposta");
    const int sleeper = StartSleep();
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    // Ended but not reaped: signal 0 still reaches it.
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile("/proc/" + std::to_string(zombie) + "/stat").find(") Z") != std::string::npos; }));
    const struct {
        std::string text;
        const char *what;
    } cases[] = {
        {std::to_string(sleeper) + "\n", "an unrelated process"},
        {std::to_string(ended) + "\n", "an ended process"},
        {std::to_string(zombie) + "\n", "an ended process not yet reaped"},
        {"1\n", "init"},
        {"0\n", "no pid"},
        {"garbage\n", "no number"},
        {"99999999999\n", "a number too large"},
    };
    for (const auto &c : cases) {
        WriteFile(h.AdminPid(), c.text);
        ProcResult st = h.Ctl({"status"});
        EXPECT_EQ(st.status, 0);
        EXPECT_EQ(st.out.substr(0, st.out.find('\n') + 1), "Marlpost admin server is not running.\n") << c.what;
        ProcResult stop = h.Ctl({"stopadm"});
        EXPECT_EQ(stop.status, 0);
        EXPECT_EQ(stop.out, "Marlpost admin server is already down.\n\n") << c.what;
        ProcResult kill = h.Ctl({"stopadm", "kill"});
        EXPECT_EQ(kill.out, "Marlpost admin server is already down.\n\n") << c.what;
        EXPECT_TRUE(ProcessAlive(sleeper)) << c.what;
    }
    EndChild(sleeper);
    waitpid(zombie, nullptr, 0);
}

// A pid file that is not a regular file (a FIFO nobody writes, a link,
// a directory) is never waited on nor followed: the row counts as not
// running, with a warning, and the process a link leads to is left alone.
TEST(MarlpostctlStop, PidFilesThatAreNotRegularFiles)
{
    CtlHome h(false);
    h.Link(kFake, "marlposta");
    const std::string real = h.root.path + "/real.pid";
    const int a = h.Fake(real);
    ASSERT_GT(a, 1);
    const struct {
        const char *what;
        std::function<bool(const std::string &)> make;
        const char *warning;
    } cases[] = {
        {"a FIFO", [](const std::string &f) { return mkfifo(f.c_str(), 0600) == 0; }, "is not a regular file"},
        {"a link to a live server's pid file", [&](const std::string &f) { return symlink(real.c_str(), f.c_str()) == 0; },
         "is a symbolic link"},
        {"a directory", [](const std::string &f) { return mkdir(f.c_str(), 0700) == 0; }, "is not a regular file"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.make(h.AdminPid())) << c.what;
        ProcResult st = h.Ctl({"status"});
        EXPECT_EQ(st.status, 0) << c.what;
        EXPECT_EQ(st.out.substr(0, st.out.find('\n') + 1), "Marlpost admin server is not running.\n") << c.what;
        EXPECT_NE(st.err.find("Warning: the pid file " + h.AdminPid() + " of Marlpost admin server " + c.warning),
                  std::string::npos)
            << c.what << ": " << st.err;
        for (const char *cmd : {"stopadm", "stop"}) {
            ProcResult stop = h.Ctl({cmd});
            EXPECT_EQ(stop.status, 0) << c.what << " " << cmd;
            EXPECT_NE(stop.out.find("Marlpost admin server is already down.\n"), std::string::npos) << c.what << " " << cmd;
            EXPECT_NE(stop.err.find(c.warning), std::string::npos) << c.what << " " << cmd;
        }
        EXPECT_TRUE(ProcessAlive(a)) << c.what;
        if (unlink(h.AdminPid().c_str()) != 0) rmdir(h.AdminPid().c_str());
    }
}

// The configuration's TWEAKINFO entries name the pid files; an entry of
// the administration server does not move the cache server's file.
TEST(MarlpostctlStop, PidFilesNamedByTheConfiguration)
{
    CtlHome h(false);
    h.Link(kFake, "marlposta");
    h.Link(kFake, "marlpostd");
    // The setting names the file; the servers make it by that name in the
    // temporary folder, beside the default ones, whatever folder it gives.
    const std::string other = h.root.path + "/elsewhere.pid";
    h.WriteConfig("<TWEAKINFO><TWEAKPARAM NAME=\"ADMINSERVERPID\" VALUE=\"" + other + "\"/></TWEAKINFO>");
    const int a = h.Fake(h.CachePid().substr(0, h.CachePid().rfind('/')) + "/elsewhere.pid");
    const int s = h.Fake(h.CachePid());
    ProcResult st = h.Ctl({"status"});
    EXPECT_EQ(st.out, "Marlpost admin server is running as process " + std::to_string(a) +
                          ".\nMarlpost auto-restart monitor is not running.\nMarlpost cache server is running as process " +
                          std::to_string(s) + ".\n");

    h.WriteConfig("<TWEAKINFO><TWEAKPARAM NAME=\"SERVERPID\" VALUE=\"" + std::string(4097, 'p') + "\"/></TWEAKINFO>");
    ProcResult tooLong = h.Ctl({"status"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.out, "");
    EXPECT_EQ(tooLong.err, "GetProcessPids: the pid file path of Marlpost cache server is too long\n");
}

// "reset" puts the backup in place whole or not at all, and then asks the
// three processes to stop without waiting.
TEST(MarlpostctlReset, RestoresTheBackup)
{
    CtlHome h(false);
    h.Link(kFake, "marlposta");
    h.Link(kFake, "marlpostd");
    const std::string live = ReadFile(h.Config());
    const std::string backup = h.Config() + ".bak";

    ProcResult none = h.Ctl({"reset"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(backup + ": No such file or directory\n"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("Unable to restore the Tavrin Marlpost configuration.\n"), std::string::npos);
    EXPECT_EQ(ReadFile(h.Config()), live);

    WriteFile(backup, "");
    ProcResult empty = h.Ctl({"reset"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("WriteFile: "), std::string::npos) << empty.err;
    EXPECT_EQ(ReadFile(h.Config()), live) << "an empty backup leaves the live file untouched";

    const int a = h.Fake(h.AdminPid()), m = h.Fake(h.MonitorPid()), s = h.Fake(h.CachePid());
    const std::string old = "<QUENVAR><!-- the configuration before the last apply --></QUENVAR>\n";
    WriteFile(backup, old);
    ProcResult ok = h.Ctl({"repair"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Previous configuration restored.\nYou must restart Tavrin Marlpost for it to run with that "
                      "configuration.\nMarlpost admin server signaled to stop.\nMarlpost auto-restart monitor signaled "
                      "to stop.\nMarlpost cache server signaled to stop.\n");
    EXPECT_EQ(ReadFile(h.Config()), old);
    struct stat st {};
    ASSERT_EQ(stat(h.Config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(backup), old) << "the backup stays";
    for (int pid : {a, m, s}) EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
    EXPECT_EQ(ReadFile(h.AdminPid() + ".signal"), "TERM");
    EXPECT_EQ(ReadFile(h.CachePid() + ".signal"), "TERM");
    // No temporary file is left beside the live one.
    EXPECT_EQ(RunProcess({"/bin/sh", "-c", "ls -A '" + h.dir + "' | grep -c '^\\.marlpost'"}, {}).out, "0\n");
}

// The argument lists the started servers get, seen by stand-ins that
// record them; a program that cannot be run ends with status 1.
TEST(MarlpostctlStart, ArgumentsPassedToTheServers)
{
    const struct {
        std::vector<std::string> args;
        const char *program;
        std::string argv;               // after the program path, one per line
    } cases[] = {
        {{"startadm"}, "marlposta", "-N\n"},
        {{"start"}, "marlposta", "-A\n"},
        {{"startcache"}, "marlpostd", "-C\n"},
        {{"restartadm"}, "marlposta", "-N\n"},
        {{"restartcache"}, "marlpostd", "-C\n"},
        {{"restart"}, "marlposta", "-A\n"},
        {{"-krav", "startadm"}, "marlposta", "-KRAV\n-N\n-A\n"},
        {{"-krav", "start", "abort"}, "marlposta", "-KRAV\nabort\n"},
        {{"-krav", "startcache", "-T", "x y"}, "marlpostd", "-KRAV\n-T\nx y\n"},
    };
    for (const auto &c : cases) {
        CtlHome h(false);
        for (const char *p : {"marlposta", "marlpostd"}) {
            std::string path = h.dir + "/bin/" + p;
            WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.args\"\n");
            chmod(path.c_str(), 0755);
        }
        ProcResult r = h.Ctl(c.args);
        std::string shown = c.args.front() + " " + c.args.back();
        EXPECT_EQ(r.status, 0) << shown << r.err;
        std::string path = h.dir + "/bin/" + c.program;
        EXPECT_EQ(ReadFile(path + ".args"), path + "\n" + c.argv) << shown;
    }

    CtlHome h(false);
    std::string path = h.dir + "/bin/marlposta";
    WriteFile(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0644);
    ProcResult r = h.Ctl({"startadm"});
    EXPECT_EQ(r.status, 1) << "a server that cannot be run is a failure";
    EXPECT_EQ(r.err, path + ": Permission denied\n");
    unlink(path.c_str());
    ProcResult gone = h.Ctl({"startadm"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, path + ": No such file or directory\n");
}

// A start that leaves a server down fails: status 1, and the reason,
// naming the port or the file, is the first line of standard error.  The
// cache server's client port taken by another program fails "start" (the
// administration server then runs alone), "startcache" and "restart"; a
// value out of range fails "start" before anything runs, and the event
// log, which holds nothing of it, is not named.
TEST(MarlpostctlStart, AServerThatDoesNotStartFailsTheCommand)
{
    CtlHome h;
    int bound = 0;
    const int taker = ListenTcp("127.0.0.1", h.clientPort, &bound);
    ASSERT_GE(taker, 0);
    const std::string reason = "Cannot listen on port " + std::to_string(h.clientPort) + ": Address already in use\n";
    for (const char *cmd : {"start", "startcache", "restart"}) {
        ProcResult r = h.Ctl({cmd});
        EXPECT_EQ(r.status, 1) << cmd << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.substr(0, reason.size()), reason) << cmd << "\n" << r.err;
        EXPECT_FALSE(FileExists(h.CachePid())) << cmd;
        if (std::string(cmd) != "startcache") {
            EXPECT_TRUE(h.AdminAnswers()) << cmd << ": the administration server runs";
        }
    }
    close(taker);
    EXPECT_EQ(h.Ctl({"stop"}).status, 0);

    CtlHome bad;
    std::string text = ReadFile(bad.Config());
    const std::string attr = "MAXINBOUNDCONNECTIONS=\"";
    const size_t at = text.find(attr) + attr.size();
    text.replace(at, text.find('"', at) - at, "40000");
    WriteFile(bad.Config(), text);
    ProcResult r = bad.Ctl({"start"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(first.find(bad.Config()), std::string::npos) << r.err;
    EXPECT_NE(first.find("MAXINBOUNDCONNECTIONS"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Refer to"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(bad.AdminPid()));

    // The administration server's own port taken: its event log holds the
    // reason, and is named after it.
    CtlHome adm;
    const int admTaker = ListenTcp("127.0.0.1", adm.adminPort, &bound);
    ASSERT_GE(admTaker, 0);
    ProcResult a = adm.Ctl({"start"});
    close(admTaker);
    EXPECT_EQ(a.status, 1) << a.out << a.err;
    const std::string admReason = "Cannot listen on port " + std::to_string(adm.adminPort) + ": Address already in use\n";
    EXPECT_EQ(a.err.substr(0, admReason.size()), admReason) << a.err;
    const std::string log = adm.dir + "/logs/admin_event_log";
    EXPECT_NE(a.err.find("Refer to " + log + " for more information\n"), std::string::npos) << a.err;
    EXPECT_TRUE(HasEvent(ReadFile(log), 13305, std::to_string(adm.adminPort))) << ReadFile(log);
}

// A server started in the background lets go of the caller's standard
// input, output and error once it has told how its start went: a pipe on
// them ends while the server runs on (as in "marlpostd my-site.xml 2>&1 |
// tee start.log").
TEST(MarlpostctlStart, ServersInTheBackgroundLetGoOfTheCallersTerminal)
{
    CtlHome h;
    signal(SIGPIPE, SIG_IGN);
    const struct {
        std::vector<std::string> argv;
        std::string pidFile;
    } servers[] = {
        {{h.dir + "/bin/marlpostd", h.Config()}, h.CachePid()},
        {{h.dir + "/bin/marlposta", "-N", h.Config()}, h.AdminPid()},
    };
    for (const auto &s : servers) {
        std::vector<std::string> env = h.Vars();
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char *> av, ev;
        for (const auto &a : s.argv) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t launcher = fork();
        if (launcher == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        std::string said;
        bool ended = WaitFor([&] {
            char buf[4096];
            struct pollfd pf = {out[0], POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) return false;
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) said.append(buf, static_cast<size_t>(n));
            return n == 0;
        }, 60000);
        int st = 0;
        waitpid(launcher, &st, 0);
        EXPECT_TRUE(ended) << s.argv[0] << " holds the caller's output: " << said;
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << said;
        const int server = PidIn(s.pidFile);
        EXPECT_GT(server, 0) << said;
        EXPECT_TRUE(ProcessAlive(server)) << said;
        // Nobody reads the caller's standard input any more either.
        EXPECT_EQ(write(in[1], "x", 1), -1) << s.argv[0] << " holds the caller's standard input";
        close(in[1]);
        close(out[0]);
    }
    EXPECT_EQ(h.Ctl({"stop"}).status, 0);
}
