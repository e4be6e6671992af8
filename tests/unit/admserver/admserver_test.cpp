// The administration server's routines in its own process: stopping the
// cache server and its monitor, the pid checks before any signal, the
// control command, the launch of the cache-server program, the reaping of
// children while routines wait for their own, the shared segment and the
// MainService thread's pid-file step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "admin/cgi/acgi.h"
#include "admin/server/wxad.h"
#include "admin/server/wxadshm.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "main/wxmn.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// The tests live in the server's namespace, whose names they exercise.
namespace marlposta {

namespace {
// One product home for the whole program: the environment table reads
// TAVRIN_HOME once.
TempDir *g_home;
std::string Home() { return g_home->path; }
std::string Bin(const std::string &name) { return Home() + "/marlpost/bin/" + name; }
std::string CachePidFile() { return Home() + "/marlpost/marlpost.pid"; }
std::string MonitorPidFile() { return Home() + "/marlpost/marlpostmon.pid"; }

void Script(const std::string &path, const std::string &body)
{
    unlink(path.c_str());
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

void CopyProgram(const char *from, const std::string &to)
{
    unlink(to.c_str());
    WriteFile(to, ReadFile(from));
    chmod(to.c_str(), 0755);
}

// Loads a configuration for the home; extra replaces a marker of the
// sample: the SECURITY element and the IDENTITY and EVENTLOGDIR attributes.
void LoadConfig(const std::string &security = "<SECURITY/>", const std::string &logDir = "logs",
                const std::string &identity = "<IDENTITY/>")
{
    std::string text = WithFreePorts(SampleConfigFor(Home()));
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("<SECURITY/>", security);
    replace("EVENTLOGDIR LOGDIR=\"logs\"", "EVENTLOGDIR LOGDIR=\"" + logDir + "\"");
    replace("<IDENTITY/>", identity);
    const std::string path = Home() + "/cfg.xml";
    WriteFile(path, text);
    g_ServPrefs.configPath = wxstrzCopyToMemctxF(pLifetimeCtx_wxmmg, path.c_str());
    ASSERT_EQ(XMLCfg_LoadConfig(path.c_str()), 1);
}

// A process started by the test: exec of argv, optionally with SIGTERM
// ignored (kept across the exec).
pid_t Spawn(const std::vector<std::string> &args, bool ignoreTerm = false)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (ignoreTerm) signal(SIGTERM, SIG_IGN);
        std::vector<char *> av;
        for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        execv(av[0], av.data());
        _exit(127);
    }
    return pid;
}

void Reap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string Stop(int mode, int *result)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    *result = AdminServ_StopCacheServer(&sb, mode);
    std::string text = sb.data;
    ACGI_SBFree(&sb);
    return text;
}

// Waits until the process has ended (it may be this test's zombie).
bool Gone(pid_t pid)
{
    return WaitFor([&] {
        std::string st = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        return st.empty() || st.find(") Z ") != std::string::npos;
    });
}

class AdminServerEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_home = new TempDir;
        mkdir((Home() + "/marlpost").c_str(), 0755);
        mkdir((Home() + "/marlpost/bin").c_str(), 0755);
        mkdir((Home() + "/marlpost/mesg").c_str(), 0755);
        mkdir((Home() + "/krav").c_str(), 0755);
        mkdir((Home() + "/krav/bin").c_str(), 0755);
        WriteFile(Home() + "/marlpost/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
        setenv("TAVRIN_HOME", Home().c_str(), 1);
        unsetenv("TAVRIN_INSTANCE");
        wxstrInit();
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        Env_Startup();
        wxtdThread_InitF(WXMM_COMMENT);
        wxlgelLoadMsgFile();
        memset(&g_ServPrefs, 0, sizeof g_ServPrefs);
        g_ServPrefs.adminMode = 1;
        LoadConfig();
    }
    void TearDown() override { delete g_home; }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new AdminServerEnv);
}  // namespace

// The monitor goes first, then the cache server, each reported with the
// time it took; the monitor's line ends in "<BR>\n".
TEST(AdminServStop, MonitorThenCacheServer)
{
    CopyProgram("/bin/sleep", Bin("marlpostd"));
    CopyProgram("/bin/sleep", Bin("marlpostmon"));
    // The fake monitor writes its pid file and sleeps as the monitor program.
    Script(Home() + "/fakemon.sh", "echo $$ > \"$1\"\nexec \"$2\" 1000\n");
    pid_t mon = Spawn({Home() + "/fakemon.sh", MonitorPidFile(), Bin("marlpostmon")});
    pid_t cache = Spawn({Bin("marlpostd"), "1000"});
    WriteFile(CachePidFile(), std::to_string(cache) + " 8080\n");
    // Both run their programs (a child just forked is still this test's
    // program, which the check of the configured program refuses).
    ASSERT_TRUE(WaitFor([&] {
        return atoi(ReadFile(MonitorPidFile()).c_str()) == mon &&
               ReadFile("/proc/" + std::to_string(mon) + "/cmdline").find("1000") != std::string::npos &&
               ReadFile("/proc/" + std::to_string(cache) + "/cmdline").find("1000") != std::string::npos;
    }));
    pid_t reported = 0;
    ASSERT_TRUE(Aserv_IsQuenvarRunning(&reported));
    EXPECT_EQ(reported, cache);

    int ok = 0;
    std::string text = Stop(1, &ok);
    EXPECT_EQ(ok, 1) << text;
    const std::string monLine = "Auto-restart monitor process " + std::to_string(mon) + " stopped in ";
    const std::string cacheLine = "Cache process " + std::to_string(cache) + " stopped in ";
    ASSERT_EQ(text.rfind(monLine, 0), 0u) << text;
    EXPECT_NE(text.find(" seconds<BR>\n" + cacheLine), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 8), " seconds") << text;
    EXPECT_TRUE(Gone(mon));
    EXPECT_TRUE(Gone(cache));
    Reap(mon);
    Reap(cache);

    // Nothing runs now: the pid file names an ended process.
    text = Stop(1, &ok);
    EXPECT_EQ(text, "The cache server is already stopped");
    EXPECT_EQ(ok, 1);
    unlink(CachePidFile().c_str());
    unlink(MonitorPidFile().c_str());
    text = Stop(1, &ok);
    EXPECT_EQ(text, "The cache server is already stopped");
}

// A pid is signalled only when it is above 1, not this process, alive,
// runs the configured program and belongs to this server's user; anything
// else counts as not running and is left alone.
TEST(AdminServStop, PidFromTheFileIsCheckedBeforeAnySignal)
{
    CopyProgram("/bin/sleep", Bin("marlpostd"));
    pid_t stranger = Spawn({"/bin/sleep", "1000"});
    ASSERT_TRUE(WaitFor([&] { return ReadFile("/proc/" + std::to_string(stranger) + "/cmdline").find("1000") != std::string::npos; }));
    const std::string cases[] = {std::to_string(stranger), "-1", "0", "1", std::to_string(getpid()), "junk"};
    for (const std::string &c : cases) {
        SCOPED_TRACE(c);
        WriteFile(CachePidFile(), c + "\n");
        pid_t pid = 0;
        EXPECT_EQ(Aserv_IsQuenvarRunning(&pid), 0);
        int ok = 0;
        EXPECT_EQ(Stop(1, &ok), "The cache server is already stopped");
        EXPECT_EQ(ok, 1);
        char text[256];
        // A start is not refused by it either: the program is launched.
        Script(Bin("marlpostd"), "echo launched\n");
        EXPECT_EQ(AdminServ_StartCacheServer(text, sizeof text), 1);
        EXPECT_STREQ(text, "launched\n");
        CopyProgram("/bin/sleep", Bin("marlpostd"));
    }
    EXPECT_TRUE(ProcessAlive(stranger)) << "the unrelated process was never signalled";
    // The monitor's pid is checked the same way: an unrelated pid in its
    // file is not signalled, and the monitor counts as stopped.
    pid_t cache = Spawn({Bin("marlpostd"), "1000"});
    WriteFile(CachePidFile(), std::to_string(cache) + "\n");
    WriteFile(MonitorPidFile(), std::to_string(stranger) + "\n");
    ASSERT_TRUE(WaitFor([&] { pid_t p; return Aserv_IsQuenvarRunning(&p) == 1; }));
    int ok = 0;
    std::string text = Stop(1, &ok);
    EXPECT_EQ(text.rfind("Auto-restart monitor process " + std::to_string(stranger) + " stopped in 0.00 seconds<BR>\n", 0), 0u) << text;
    EXPECT_EQ(ok, 1) << text;
    EXPECT_TRUE(ProcessAlive(stranger));
    Reap(cache);
    Reap(stranger);
    unlink(MonitorPidFile().c_str());
    unlink(CachePidFile().c_str());
}

// A cache server that ignores SIGTERM is reported after 30 s and left
// running.
TEST(AdminServStop, CacheServerIgnoringTermIsLeftRunning)
{
    CopyProgram("/bin/sleep", Bin("marlpostd"));
    pid_t cache = Spawn({Bin("marlpostd"), "1000"}, true);
    WriteFile(CachePidFile(), std::to_string(cache) + "\n");
    ASSERT_TRUE(WaitFor([&] { pid_t p; return Aserv_IsQuenvarRunning(&p) == 1; }));
    int ok = 1;
    std::string text = Stop(1, &ok);
    EXPECT_EQ(text, "Cache process " + std::to_string(cache) + " failed to stop after 30.00 seconds");
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(ProcessAlive(cache));
    Reap(cache);
    unlink(CachePidFile().c_str());
}

// With -U the control command starts and stops the cache server; its
// arguments and its exit status decide, its own output is the text of a
// failure.
TEST(AdminServKravctl, StartAndStopThroughTheControlCommand)
{
    const std::string record = Home() + "/kravctl.args";
    Script(Home() + "/krav/bin/kravctl",
           "echo \"$*\" >> " + record + "\necho kravctl says hello\nexit ${KRAVCTL_EXIT:-0}\n");
    g_ServPrefs.flags = ServPrefsFlagU;
    unlink(CachePidFile().c_str());
    char text[2048];
    EXPECT_EQ(AdminServ_StartCacheServer(text, sizeof text), 1);
    EXPECT_STREQ(text, "Cache server started");

    CopyProgram("/bin/sleep", Bin("marlpostd"));
    pid_t cache = Spawn({Bin("marlpostd"), "1000"});
    WriteFile(CachePidFile(), std::to_string(cache) + "\n");
    ASSERT_TRUE(WaitFor([&] { pid_t p; return Aserv_IsQuenvarRunning(&p) == 1; }));
    int ok = 0;
    EXPECT_EQ(Stop(1, &ok), "Cache server stopped");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Stop(2, &ok), "Cache server stopped");
    setenv("KRAVCTL_EXIT", "1", 1);
    EXPECT_EQ(Stop(1, &ok), "kravctl says hello\n");
    EXPECT_EQ(ok, 0);
    unsetenv("KRAVCTL_EXIT");
    EXPECT_TRUE(ProcessAlive(cache)) << "the control command stops it, not a signal";
    EXPECT_EQ(ReadFile(record),
              "startproc zeb-component=Marlpost process-type=Marlpost\n"
              "stopproc zeb-component=Marlpost process-type=Marlpost\n"
              "stopproc zeb-component=Marlpost process-type=Marlpost MQShutdown=abort\n"
              "stopproc zeb-component=Marlpost process-type=Marlpost\n");
    g_ServPrefs.flags = 0;
    Reap(cache);
    unlink(CachePidFile().c_str());
}

// The launched program gets the configuration path and -T (-COREOK
// first when given), the pipe in QUENVAR_ADMIN_PIPE_FD and no other
// descriptor above 2; its output is the start text and its exit status the
// result.  A missing program fails the start in words.
TEST(AdminServStart, LaunchedProgramArgumentsDescriptorsAndStatus)
{
    unlink(CachePidFile().c_str());
    const std::string script = Bin("marlpostd");
    const std::string fifo = Home() + "/go";
    const std::string pidFile = Home() + "/launched.pid";
    unlink(fifo.c_str());
    unlink(pidFile.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The fake reports, then blocks opening the fifo, so that the test can
    // list its descriptors while it runs.
    Script(script, "echo \"args: $*\"\necho \"pipe: $QUENVAR_ADMIN_PIPE_FD\"\necho $$ > " + pidFile +
                       ".new\nmv " + pidFile + ".new " + pidFile + "\nexec 0<" + fifo + "\nexit ${FAKE_EXIT:-0}\n");
    // A descriptor of this process that the launch must not pass on.
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GT(stray, 2);
    char text[2048];
    g_ServPrefs.coreFlag = 1;
    int started = -1;
    std::thread launch([&] { started = AdminServ_StartChild(text, sizeof text); });
    ASSERT_TRUE(WaitFor([&] { return FileExists(pidFile); }));
    const std::string fdDir = "/proc/" + std::to_string(atoi(ReadFile(pidFile).c_str())) + "/fd";
    std::vector<std::string> fds;
    if (DIR *d = opendir(fdDir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[4096] = "";
            ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            // The shell's own handle on its script is not inherited.
            if (script != target) fds.push_back(e->d_name);
        }
        closedir(d);
    }
    int w = open(fifo.c_str(), O_WRONLY);
    close(w);
    launch.join();
    g_ServPrefs.coreFlag = 0;
    EXPECT_EQ(started, 1);
    std::string out = text;
    EXPECT_NE(out.find("args: -COREOK " + std::string(g_ServPrefs.configPath) + " -T\n"), std::string::npos) << out;
    size_t p = out.find("pipe: ");
    ASSERT_NE(p, std::string::npos) << out;
    const std::string fd = out.substr(p + 6, out.find('\n', p) - p - 6);
    std::sort(fds.begin(), fds.end());
    std::vector<std::string> want = {"0", "1", "2", fd};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fds, want) << "no descriptor above 2 but the pipe";
    close(stray);

    Script(script, "echo \"args: $*\"\nexit ${FAKE_EXIT:-0}\n");
    setenv("FAKE_EXIT", "3", 1);
    EXPECT_EQ(AdminServ_StartChild(text, sizeof text), 0);
    unsetenv("FAKE_EXIT");
    EXPECT_NE(std::string(text).find("args: "), std::string::npos);

    // A start that writes more than the buffer keeps its beginning.
    Script(script, "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done\n");
    char small[64];
    EXPECT_EQ(AdminServ_StartChild(small, sizeof small), 1);
    EXPECT_EQ(strlen(small), sizeof small - 1);

    unlink(script.c_str());
    EXPECT_EQ(AdminServ_StartCacheServer(text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "stat(" + script + "): No such file or directory\n");
}

// Starts, stops, control commands and many short children at once: each
// routine gets its own child's status while the MainPoll thread's reaping
// runs, and every child that nobody waits for is reaped.
TEST(AdminServChildren, RoutinesKeepTheirStatusWhileThePollThreadReaps)
{
    unlink(CachePidFile().c_str());
    Script(Bin("marlpostd"), "echo start $FAKE_N\nexit $FAKE_N\n");
    Script(Home() + "/krav/bin/kravctl", "exit ${KRAVCTL_EXIT:-0}\n");
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done.load()) wxadChild_ReapUnclaimed();
    });
    std::thread shorts([&] {
        for (int i = 0; i < 300; ++i) {
            pid_t pid = wxadChild_Fork(0);
            if (pid == 0) _exit(i % 7);
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int code = round % 3;
        setenv("FAKE_N", std::to_string(code).c_str(), 1);
        char text[256];
        EXPECT_EQ(AdminServ_StartChild(text, sizeof text), code == 0 ? 1 : 0);
        EXPECT_EQ(std::string(text), "start " + std::to_string(code) + "\n");
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        setenv("KRAVCTL_EXIT", code == 0 ? "0" : "4", 1);
        EXPECT_EQ(wxadkravctlRestart(&sb), code == 0 ? 1 : 0);
        EXPECT_STREQ(sb.data, code == 0 ? "Cache server restarted" : "Unable to restart the cache server");
        ACGI_SBFree(&sb);
    }
    unsetenv("KRAVCTL_EXIT");
    shorts.join();
    EXPECT_TRUE(WaitFor([] { return wxadChild_Count() == 0; }));
    done.store(true);
    poller.join();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left unreaped";
}

namespace {
template <class T> T At(const void *seg, size_t off)
{
    T v;
    memcpy(&v, static_cast<const char *>(seg) + off, sizeof v);
    return v;
}
}  // namespace

// The segment's layout at its offsets, its mode and its removal mark; a
// forked child reads the listener's PORT text through the copied pointer.
TEST(AdminServSegment, LayoutModeAndInheritance)
{
    LoadConfig("<SECURITY><SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.0.0.1\"/><IP ADDR=\"10.0.0.2\"/>"
               "<IP ADDR=\"192.168.1.0/24\"/></SECURESUBNET></SECURITY>",
               "abcdefghij", "<IDENTITY USERID=\"root\" GROUPID=\"root\"/>");
    wxadshmSegment *seg = wxadshmCreate();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(At<uint32_t>(seg, 0), 0u);
    EXPECT_EQ(At<uint32_t>(seg, 160), 3u) << "list of addresses";
    EXPECT_EQ(At<uint32_t>(seg, 176), 3u) << "row count";
    EXPECT_EQ(At<uint32_t>(seg, 184), 224u);
    EXPECT_EQ(At<uint32_t>(seg, 188), 208u);
    EXPECT_STREQ(reinterpret_cast<const char *>(seg) + 208, "abcdefghij");
    EXPECT_EQ(At<uint32_t>(seg, 196), 368u);
    EXPECT_STREQ(reinterpret_cast<const char *>(seg) + 368, "root");
    EXPECT_EQ(At<uint32_t>(seg, 200), 376u);
    EXPECT_EQ(At<uint32_t>(seg, 224), 2u) << "first row: IPv4";
    EXPECT_EQ(At<uint32_t>(seg, 48 + 56), 4u) << "the ADMINISTRATION listener";
    EXPECT_EQ(wxadshmSize(), 384u);

    struct shmid_ds ds;
    ASSERT_EQ(shmctl(wxadshmId(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_TRUE(ds.shm_perm.mode & SHM_DEST) << "marked for removal at once";

    const char *port = At<const char *>(seg, 48 + 40 + 8);
    ASSERT_NE(port, nullptr);
    const std::string expected = port;
    wxadshmWriteValue(seg, 1);
    pid_t child = fork();
    if (child == 0) {
        const char *p = At<const char *>(swxadshmGet(), 48 + 48);
        _exit(p && expected == p && At<uint32_t>(swxadshmGet(), 0) == 1 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const int firstId = wxadshmId();

    LoadConfig();
    seg = wxadshmCreate();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(At<uint32_t>(seg, 160), 0u);
    EXPECT_EQ(At<uint32_t>(seg, 184), 0u);
    EXPECT_EQ(At<uint32_t>(seg, 196), 216u) << "the user name follows the directory";
    // The first segment is gone once nothing has it attached.
    shmdt(reinterpret_cast<void *>(0));
    EXPECT_NE(firstId, wxadshmId());
}

// The kernel's release decides nothing, but its number is read as the
// release text gives it.
TEST(AdminServStartUp, MinorVersionOfTheKernelRelease)
{
    struct Case { const char *release; int minor; } cases[] = {
        {"2.6.18-128.el5", 18}, {"3.10.0-514", 0}, {"  2.6.9", 9}, {"6.1", 0}, {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(get_minor_version(c.release), c.minor) << c.release;
}

// Without a pid-file path the MainService thread has no pid-file step; a
// pid file that cannot be read is logged and stops the server in order.
TEST(AdminServStartUp, ServiceThreadPidFileStep)
{
    const std::string path = Home() + "/admin.pid";
    g_ServPrefs.pidFilePath = nullptr;
    EXPECT_EQ(wxRegisterThreadPID(static_cast<int32_t>(getpid()), nullptr, 1), 1);
    std::string pathCopy = path;
    g_ServPrefs.pidFilePath = pathCopy.data();
    ::wxmnPidLineHasPort = 0;   // as the administration server's start sets it
    CFG_SetServerPidFile(path.c_str());
    EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + "\n");
    int appended = 1;
    EXPECT_EQ(wxRegisterThreadPID(static_cast<int32_t>(getpid()), &appended, 1), 1);
    EXPECT_EQ(appended, 0);
    EXPECT_EQ(wxRegisterThreadPID(12345, &appended, 1), 1);
    EXPECT_EQ(appended, 1);
    EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + "\n12345\n");

    // The unreadable file, in a child: the stop it asks for is once only.
    unlink(path.c_str());
    pid_t child = fork();
    if (child == 0) {
        Main_ServiceThread(nullptr);
        _exit(wxtdThread_GetTerminate() == wxtdShutdownStopNow ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    g_ServPrefs.pidFilePath = nullptr;
}

}  // namespace marlposta
