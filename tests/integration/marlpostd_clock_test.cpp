// The running server's clock as its files show it: a buffered event log
// reaches its file within its flush period, and a timed roll-over happens
// on its schedule, while the server runs.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// A foreground server on the sample configuration, edited by the test, in
// a private home; stopped by the destructor.
struct Server {
    TempDir home, tmp;
    std::string config;
    pid_t pid = -1;
    Server()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir(Logs().c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        config = SampleConfigFor(home.path);
    }
    ~Server()
    {
        if (pid > 0) Stop();
    }
    std::string Logs() const { return home.path + "/marlpost/logs"; }
    std::string EventLog() const { return Logs() + "/event_log"; }
    std::string PidFile() const { return home.path + "/marlpost/marlpost.pid"; }
    // Starts in the foreground on free ports; waits for the pid file to
    // list the MainService thread (written after the ports are bound).  A
    // port found free may be taken by another test's process before the
    // server binds it: such a start is tried again on other ports, with its
    // logs removed.
    bool Start()
    {
        return StartRetryingTakenPorts([&] { return StartOnce(); }, &pid, EventLog(), PidFile());
    }
    bool StartOnce()
    {
        std::string cfg = tmp.File("marlpost.xml");
        WriteFile(cfg, WithFreePorts(config));
        pid = fork();
        if (pid == 0) {
            std::string h = "TAVRIN_HOME=" + home.path, t = "TMPDIR=" + tmp.path;
            char check[] = "MARLPOST_ROLLOVER_CHECK_SECONDS=1";
            char *ev[] = {const_cast<char *>(h.c_str()), const_cast<char *>(t.c_str()),
                          const_cast<char *>(kMemoryLeakCheck), check, nullptr};
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            char *argv[] = {const_cast<char *>(kServer.c_str()), const_cast<char *>("-F"),
                            const_cast<char *>(cfg.c_str()), nullptr};
            execve(argv[0], argv, ev);
            _exit(127);
        }
        return WaitForServerListed(pid, PidFile());
    }
    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    int Stop()
    {
        kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 2000 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Names in the logs directory that start with prefix.
    std::vector<std::string> LogFiles(const std::string &prefix) const
    {
        std::vector<std::string> out;
        DIR *d = opendir(Logs().c_str());
        if (!d) return out;
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
        return out;
    }
};
}  // namespace

// The start line goes into the event log's buffer; the flush fiber, woken
// by the clock, writes it out while the server runs.
TEST(MarlpostdClock, BufferedEventLogReachesItsFileWithinItsFlushPeriod)
{
    Server s;
    Replace(s.config, "BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGREPNAME",
            "BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"2\" LOGREPNAME");
    ASSERT_TRUE(s.Start());
    // The bound is the period with generous room for a loaded machine.
    EXPECT_TRUE(WaitFor([&] { return HasEvent(ReadFile(s.EventLog()), 9608); }, 30000)) << ReadFile(s.EventLog());
    EXPECT_TRUE(s.Running()) << "written by the flush, not by the clean-up";
    EXPECT_EQ(s.Stop(), 0);
}

// An hourly roll-over with a schedule at every minute: the roll-over
// fiber, checking every second here, moves the access log aside at its
// first check after the wall clock's minute turns and opens a new one.
// The rolled name carries the minute of the roll, which is later than
// the minute the server started in.
TEST(MarlpostdClock, TimedRollOverHappens)
{
    Server s;
    std::string schedules;
    for (int m = 0; m < 60; ++m) schedules += "<SCHEDULE TIME=\"" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "\"/>";
    Replace(s.config, "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>",
            "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"HOURLY\" TIMESTYLE=\"LOCAL\">" + schedules +
                "</ROLLOVER>");
    const time_t started = time(nullptr);
    struct tm local;
    localtime_r(&started, &local);
    char startMinute[16];
    strftime(startMinute, sizeof startMinute, "%Y%m%d%H%M", &local);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(WaitFor([&] { return FileExists(s.Logs() + "/access_log"); }, 20000));
    // Up to a minute for the wall clock's turn, with room for a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return !s.LogFiles("access_log-").empty(); }, 100000)) << "no roll-over";
    EXPECT_TRUE(s.Running());
    const std::string name = s.LogFiles("access_log-")[0];
    EXPECT_GT(name.substr(std::string("access_log-").size(), 12), std::string(startMinute)) << name;
    std::string rolled = ReadFile(s.Logs() + "/" + name);
    EXPECT_EQ(rolled.rfind("#Remark: Tavrin Marlpost", 0), 0u) << rolled;
    EXPECT_NE(rolled.find("\n#End-Date: "), std::string::npos) << rolled;
    // The new log is opened and headed just after the old one is moved.
    std::string fresh;
    EXPECT_TRUE(WaitFor([&] {
        fresh = ReadFile(s.Logs() + "/access_log");
        return fresh.rfind("#Remark: Tavrin Marlpost", 0) == 0;
    }, 20000)) << fresh;
    EXPECT_EQ(s.Stop(), 0);
}
