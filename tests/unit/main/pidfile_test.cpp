// The server pid file, the core-file limit and the watchdog start.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "admin/server/wxadws.h"
#include "child.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "main/wxmn.h"
#include "proc.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

TEST(ServerPidFile, PidAndClientPort)
{
    TempDir d;
    std::string p = d.File("marlpost.pid");
    ChildResult r = RunInChild([&p] {
        XMLCfg_ListenerT ls[2];
        memset(ls, 0, sizeof ls);
        // The statistics port comes first on purpose: the 8080 expected below can then only be
        // found by port type, not by taking the first listener.
        ls[0].port = 9090;
        ls[0].portType = XMLCfg_PortStats;
        ls[1].port = 8080;
        ls[1].portType = XMLCfg_PortNorm;
        globalCfg.listeners = ls;
        globalCfg.listenerCount = 2;
        // The old text is longer than the new line, so a write that did not cut the file would
        // leave a tail behind and fail the comparison.
        WriteFile(p, "stale content that is longer than the new line\n");
        CFG_SetServerPidFile(p.c_str());
        // This runs in the child, so getpid() is the pid of the process that wrote the file.
        std::string want = std::to_string(getpid()) + " 8080\n";
        if (ReadFile(p) != want) return 10;
        CFG_RemoveServerPidFile(p.c_str());
        return FileExists(p) ? 11 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ServerPidFile, PlantedLinkIsNotFollowed)
{
    TempDir d;
    std::string victim = d.File("victim");
    WriteFile(victim, "precious\n");
    std::string p = d.File("marlpost.pid");
    ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0);
    ChildResult r = RunInChild([&p] {
        CFG_SetServerPidFile(p.c_str());
        return 0;
    });
    // A refused file is reported, but the call returns and the process goes on to its normal end.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_TRUE(HasEvent(r.err, 13319)) << r.err;
    EXPECT_NE(r.err.find(p), std::string::npos) << r.err;

    // Thread registration does not follow it either.
    char *saved = g_ServPrefs.serverPidFile;
    // This part runs in the test process itself. The global borrows the buffer of p, so the saved
    // pointer must be put back before p goes away.
    g_ServPrefs.serverPidFile = p.data();
    wxtdThread_InitF(WXMM_COMMENT);
    int added = 0;
    // Both the result and the count stay 0: the pid was not written anywhere.
    EXPECT_EQ(wxtdRegisterThreadPID(0, &added), 0);
    EXPECT_EQ(added, 0);
    wxtdThread_DestroyF(WXMM_COMMENT);
    g_ServPrefs.serverPidFile = saved;
    EXPECT_EQ(ReadFile(victim), "precious\n");
}

TEST(ServerPidFile, UnwritablePathIsReportedAndSkipped)
{
    TempDir d;
    // A missing directory makes the open fail even for root, whom permission bits would not stop.
    std::string p = d.File("no-dir/marlpost.pid");
    ChildResult r = RunInChild([&p] {
        CFG_SetServerPidFile(p.c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(HasEvent(r.err, 13316)) << r.err;
    EXPECT_FALSE(FileExists(p));
}

// Another process that holds the pid file locked, as a running server
// does, until the test lets it go.
struct LockHolder {
    // Stays above 0 only if the child reported that it has the lock and wrote the text; the test
    // asserts this before relying on the holder.
    pid_t pid = -1;
    int release = -1;   // closing it ends the holder
    // Returns only after the child has sent its ready byte, so the lock and the text are in place
    // when the caller goes on.
    LockHolder(const std::string &path, const std::string &text)
    {
        // The child reports over ready. Nothing is ever written to go: the child blocks reading it
        // until the parent's end is closed.
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // If the child kept its own copy of the write end, its read would never see the end of
            // the pipe and it would never exit.
            close(go[1]);
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0640);
            // The lock is taken before the text is written. An empty text writes 0 bytes, which
            // still counts as success; the case of a holder without a pid relies on that.
            char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 && write(fd, text.data(), text.size()) >= 0 ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        // With this end closed, a child that dies before reporting gives end of file below instead
        // of leaving the parent waiting.
        close(ready[1]);
        close(go[0]);
        release = go[1];
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok) pid = -1;
        close(ready[0]);
    }
    ~LockHolder()
    {
        // Closing comes before waiting: the child exits only when this end is gone, and its exit
        // releases the lock.
        if (release >= 0) close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Whether some process holds the file locked.
bool LockedElsewhere(const std::string &path)
{
    // An flock lock belongs to the open file description, so this fresh open conflicts even with a
    // lock that the calling process holds through another descriptor. That lets the lock's owner
    // use this function to check its own lock.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // Only EWOULDBLOCK means that the file is held; other errors do not count. If the lock is
    // granted here, the close below gives it up again.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Locking: a missing or stale file is taken over and holds this process's
// line; a file that a running server holds is refused with that server's
// pid, and neither its text nor its name is touched, not even by the
// removal of a failed start.
TEST(ServerPidFile, LockTakesOverStaleFilesAndRefusesHeldOnes)
{
    struct Case {
        const char *name;
        const char *before;    // null: no file
        bool held;             // by another process, with the text before
        int result;
        // The pid the call must report: the first number in a held file, 4242 for "4242
        // 8080\n4243\n", or 0 when the holder has written nothing yet or the lock was taken.
        long running;
    } cases[] = {
        {"missing", nullptr, false, wxmnPidLockTaken, 0},
        {"stale", "4242 8080\n4243\n4244\n", false, wxmnPidLockTaken, 0},
        {"held", "4242 8080\n4243\n", true, wxmnPidLockHeld, 4242},
        {"held, no pid yet", "", true, wxmnPidLockHeld, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string p = d.File("marlpost.pid");
        if (c.before && !c.held) WriteFile(p, c.before);
        // Declared after the TempDir, so the holder is ended and reaped before the directory is
        // removed, also when an assertion leaves the loop early.
        std::unique_ptr<LockHolder> holder;
        if (c.held) {
            holder = std::make_unique<LockHolder>(p, c.before);
            ASSERT_GT(holder->pid, 0);
        }
        ChildResult r = RunInChild([&p, &c] {
            XMLCfg_ListenerT ls[1];
            memset(ls, 0, sizeof ls);
            ls[0].port = 8081;
            ls[0].portType = XMLCfg_PortNorm;
            globalCfg.listeners = ls;
            globalCfg.listenerCount = 1;
            // Starts at -1 so that an expected 0 proves the call stored it.
            long running = -1;
            if (CFG_LockServerPidFile(p.c_str(), &running) != c.result) return 10;
            if (running != c.running) return 11;
            if (c.result == wxmnPidLockHeld) {
                // A start that was refused still runs its clean-up, which must not remove the file
                // of the server that is running.
                CFG_RemoveServerPidFile(p.c_str());
                return ReadFile(p) == c.before ? 0 : 12;
            }
            const std::string want = std::to_string(getpid()) + " 8081\n";
            if (ReadFile(p) != want) return 13;
            if (!LockedElsewhere(p)) return 14;
            // The thread layer opens and closes the file by name: the lock
            // stays, and the first line is written again in place.
            struct stat was, now;
            // The inode is remembered because a file replaced under the same name would get a new
            // one, while the lock stayed with the old.
            stat(p.c_str(), &was);
            char *saved = g_ServPrefs.serverPidFile;
            g_ServPrefs.serverPidFile = const_cast<char *>(p.c_str());
            wxtdThread_InitF(WXMM_COMMENT);
            // The registered number goes on a line of its own behind the first, giving "<pid>
            // 8081\n4711\n". A null count pointer is accepted.
            if (wxtdRegisterThreadPID(4711, nullptr) != 1) return 15;
            wxtdThread_DestroyF(WXMM_COMMENT);
            g_ServPrefs.serverPidFile = saved;
            if (ReadFile(p) != want + "4711\n" || !LockedElsewhere(p)) return 16;
            CFG_SetServerPidFile(p.c_str());
            stat(p.c_str(), &now);
            // Writing the first line again drops the 4711 line, yet inode and lock must be the
            // same as before.
            if (ReadFile(p) != want || now.st_ino != was.st_ino || !LockedElsewhere(p)) return 17;
            CFG_RemoveServerPidFile(p.c_str());
            return FileExists(p) ? 18 : 0;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        // Checked again from outside, after the refused process has ended but while the holder
        // still has the file.
        if (c.held) EXPECT_EQ(ReadFile(p), c.before);
        else EXPECT_FALSE(FileExists(p));
    }
}

// ---------------------------------------------------------------------------
// Core-file limit

TEST(CoreLimit, ZeroUnlessKept)
{
    ChildResult r = RunInChild([] {
        struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
        // Both limits start unlimited, so the zeros found afterwards can only come from
        // wxdgcoreSetLimit.
        setrlimit(RLIMIT_CORE, &rl);
        globalCfg.traceDumpCore = 0;
        bCoreLimitChangedByMarlpost = 0;
        wxdgcoreSetLimit();
        // The hard limit must be 0 as well, since a process may raise its soft limit again up to
        // the hard one.
        if (getrlimit(RLIMIT_CORE, &rl) != 0 || rl.rlim_cur != 0 || rl.rlim_max != 0) return 10;
        if (bCoreLimitChangedByMarlpost != 1) return 11;
        wxdgcoreDisplayLimit();
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9004, "Core file size limit set to 0 (soft) and 0 (hard)")) << r.err;

    r = RunInChild([] {
        // Two different values, so that the message also shows that soft and hard are not swapped.
        struct rlimit rl = {4096, 8192};
        setrlimit(RLIMIT_CORE, &rl);
        globalCfg.traceDumpCore = 1;
        bCoreLimitChangedByMarlpost = 0;
        wxdgcoreSetLimit();
        if (getrlimit(RLIMIT_CORE, &rl) != 0 || rl.rlim_cur != 4096 || rl.rlim_max != 8192) return 10;
        // The flag stays 0 when the limit is left alone, and the report is then event 9005 rather
        // than 9004.
        if (bCoreLimitChangedByMarlpost != 0) return 11;
        wxdgcoreDisplayLimit();
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9005, "Core file size limit is 4096 (soft) and 8192 (hard)")) << r.err;
}

// ---------------------------------------------------------------------------
// Watchdog

// A product home with a stub watchdog that records its arguments.
struct WatchdogHome {
    TempDir home;
    std::string args;
    explicit WatchdogHome(const std::string &script)
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/bin").c_str(), 0755);
        args = home.File("args");
        // An empty script creates the directories but no program, which is how the missing-program
        // test is set up.
        if (!script.empty()) {
            std::string p = home.path + "/marlpost/bin/marlpostmon";
            // The stub writes its argument count, own path and first argument to the args file,
            // then runs the given script, whose exit status becomes the program's.
            WriteFile(p, "#!/bin/sh\necho \"$#|$0|$1\" > " + args + "\n" + script);
            chmod(p.c_str(), 0755);
        }
    }
};

// Starts the watchdog in a child whose product home is the given one.
ChildResult StartWatchdogIn(const WatchdogHome &h, const std::string &config, int sibling = -1)
{
    return RunInChild([&h, &config, sibling] {
        // The variable is set before the environment layer is shut down and started again, so that
        // the start sees the new home.
        setenv("TAVRIN_HOME", h.home.path.c_str(), 1);
        Env_Shutdown();
        Env_Startup();
        char *cfg = strdup(config.c_str());
        g_ServPrefs.configPath = cfg;
        // Another child of the server that ends first must not be taken
        // for the watchdog.
        pid_t other = 0;
        // The default of -1 starts no sibling; a value of 0 or more is the status the sibling
        // exits with.
        if (sibling >= 0) {
            other = fork();
            if (other == 0) _exit(sibling);
        }
        int rc = AdminServ_StartWatchdog();
        if (other > 0) {
            int st = 0;
            // The sibling must still be there to be waited for. Had the watchdog start reaped it,
            // waitpid would fail here and the child would end with 20.
            if (waitpid(other, &st, 0) != other || !WIFEXITED(st) || WEXITSTATUS(st) != sibling) return 20;
        }
        return rc;
    });
}

TEST(Watchdog, StartedWithTheConfigurationPath)
{
    WatchdogHome h("exit 0\n");
    // The sibling ends with 7 while the stub ends with 0, so a start that took the sibling's
    // status for the program's would not return the expected 1.
    ChildResult r = StartWatchdogIn(h, "/etc/marlpost/marlpost.xml", 7);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFile(h.args), "1|" + h.home.path + "/marlpost/bin/marlpostmon|config_file=/etc/marlpost/marlpost.xml\n");
}

TEST(Watchdog, FailingProgramIsReported)
{
    // The program fails after a sibling child has already ended with 0:
    // the start must wait for its own child, not for any child.
    WatchdogHome h("sleep 0.3\nexit 3\n");
    ChildResult r = StartWatchdogIn(h, "/c.xml", 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 11812)) << r.err;
}

TEST(Watchdog, MissingProgramIsReported)
{
    WatchdogHome h("");
    ChildResult r = StartWatchdogIn(h, "/c.xml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 11810)) << r.err;
    EXPECT_NE(r.err.find(h.home.path + "/marlpost/bin/marlpostmon"), std::string::npos) << r.err;
}

TEST(Watchdog, PidFileProbe)
{
    TempDir d;
    std::string p = d.File("marlpostmon.pid");
    // The path is changed in the test process itself, so it is saved here and copied back at the
    // end.
    char saved[sizeof globalCfg.watchdogPidPath];
    memcpy(saved, globalCfg.watchdogPidPath, sizeof saved);
    snprintf(globalCfg.watchdogPidPath, sizeof globalCfg.watchdogPidPath, "%s", p.c_str());
    struct Case {
        const char *content;   // null: no file
        int pid, running;
    };
    const std::string self = std::to_string(getpid());
    // Text that does not begin with a number gives 0, even "abc 12". A negative number is returned
    // as read, but -5 must not pass as a running process: kill() takes a negative pid as a process
    // group.
    const Case cases[] = {
        {nullptr, 0, 0}, {"0\n", 0, 0}, {"abc 12\n", 0, 0}, {"", 0, 0}, {"-5\n", -5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        // Removes the file of the round before, so that a row without content really has no file.
        unlink(p.c_str());
        if (c.content) WriteFile(p, c.content);
        EXPECT_EQ(AdminServ_ExtractWatchdogPID(), c.pid);
        EXPECT_EQ(AdminServ_IsWatchdogRunning(), c.running);
    }
    // The test's own pid is sure to be a live process, and the text behind the number must not
    // disturb the reading.
    WriteFile(p, self + " extra\n");
    EXPECT_EQ(AdminServ_ExtractWatchdogPID(), getpid());
    EXPECT_EQ(AdminServ_IsWatchdogRunning(), 1);
    memcpy(globalCfg.watchdogPidPath, saved, sizeof saved);
}

}  // namespace
