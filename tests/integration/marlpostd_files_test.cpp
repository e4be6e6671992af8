// The cache server's own files as a process sees them: the pid file with
// the threads' kernel ids, the event log's header line, a foreign file in
// the event log's place, and an event log truncated while the server runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;


// A private product home (message file only) and temporary directory.
struct Server {
    TempDir home, tmp;
    pid_t pid = -1;
    int clientPort = 0;
    // The event log writes through a buffer unless this is cleared.
    bool buffered = true;
    Server()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir((home.path + "/marlpost/logs").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    }
    ~Server()
    {
        if (pid > 0) Stop();
    }
    std::string Logs() const { return home.path + "/marlpost/logs"; }
    std::string EventLog() const { return Logs() + "/event_log"; }
    std::string PidFile() const { return home.path + "/marlpost/marlpost.pid"; }

    // Starts in the foreground as a child of the test; waits for the pid
    // file to list the MainService thread (which starts after the start
    // was logged).  A port found free may be taken by another test's
    // process before the server binds it: such a start is tried again on
    // other ports, with its logs removed.
    bool Start()
    {
        return StartRetryingTakenPorts([&] { return StartOnce(); }, &pid, EventLog(), PidFile());
    }
    bool StartOnce()
    {
        std::string cfg = tmp.File("marlpost.xml");
        std::string text = WithFreePorts(SampleConfigFor(home.path), &clientPort);
        if (!buffered) {
            size_t at = text.find("BUFFERENABLED=\"YES\"");
            if (at != std::string::npos) text.replace(at, 19, "BUFFERENABLED=\"NO\"");
        }
        WriteFile(cfg, text);
        pid = fork();
        if (pid == 0) {
            std::string h = "TAVRIN_HOME=" + home.path, t = "TMPDIR=" + tmp.path;
            char *ev[] = {const_cast<char *>(h.c_str()), const_cast<char *>(t.c_str()),
                          const_cast<char *>(kMemoryLeakCheck), nullptr};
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
    int Stop()
    {
        kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 2000 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

std::vector<long> Numbers(const std::string &text)
{
    std::vector<long> out;
    std::istringstream in(text);
    long v;
    while (in >> v) out.push_back(v);
    return out;
}

std::set<long> TaskIds(pid_t pid)
{
    std::set<long> ids;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return ids;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.insert(atol(e->d_name));
    closedir(d);
    return ids;
}

std::string Stamp(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    snprintf(buf, sizeof buf, "-%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
    return buf;
}
}  // namespace

TEST(MarlpostdFiles, PidFileListsTheThreadsKernelIds)
{
    Server s;
    ASSERT_TRUE(s.Start());
    // The threads register as they start: wait until the MainService
    // thread has added the parent and the file has settled.
    std::string text;
    for (int i = 0, still = 0; i < 500 && still < 30; ++i) {
        usleep(10000);
        std::string now = ReadFile(s.PidFile());
        std::vector<long> v = Numbers(now);
        bool parent = std::find(v.begin() + (v.size() > 2 ? 2 : v.size()), v.end(), getpid()) != v.end();
        still = (now == text && parent) ? still + 1 : 0;
        text = now;
    }
    std::vector<long> n = Numbers(text);
    ASSERT_GE(n.size(), 4u) << text;
    EXPECT_EQ(n[0], s.pid);
    EXPECT_EQ(n[1], s.clientPort) << "the first client listener of the sample";
    std::set<long> tasks = TaskIds(s.pid);
    std::set<long> listed;
    for (size_t i = 2; i < n.size(); ++i) {
        EXPECT_TRUE(listed.insert(n[i]).second) << "listed twice: " << n[i] << "\n" << text;
        // The MainService thread also lists the process's parent.
        if (n[i] == getpid()) continue;
        EXPECT_TRUE(tasks.count(n[i])) << n[i] << " is not a thread of the server\n" << text;
    }
    size_t threads = 0;
    for (long id : listed)
        if (id != getpid() && id != s.pid) ++threads;
    EXPECT_GE(threads, 2u) << "MainService and FiberCtrl at least, by their own ids\n" << text;
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_FALSE(FileExists(s.PidFile()));
}

TEST(MarlpostdFiles, EventLogStartsWithTheHeaderLine)
{
    Server s;
    ASSERT_TRUE(s.Start());
    std::string log = ReadFile(s.EventLog());
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(HasEvent(first, 9002, "Tavrin Marlpost")) << first;
    struct stat st;
    ASSERT_EQ(stat(s.EventLog().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(s.Stop(), 0);
    // A second start appends to the server's own file.
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.Stop(), 0);
    log = ReadFile(s.EventLog());
    EXPECT_EQ(CountEvents(log, 9002), 1u) << log;
    EXPECT_EQ(CountEvents(log, 9608), 2u) << log;
}

TEST(MarlpostdFiles, ForeignEventLogIsLeftAlone)
{
    Server s;
    const std::string theirs = "this file belongs to someone else\n";
    WriteFile(s.EventLog(), theirs);
    time_t t0 = time(nullptr);
    ASSERT_TRUE(s.Start());
    int pid = s.pid;
    EXPECT_EQ(s.Stop(), 0);
    // The server reported into the unique file, not the foreign one.
    std::string unique;
    for (time_t t = t0; t <= time(nullptr) && unique.empty(); t += 60) {
        std::string cand = s.Logs() + "/event_log" + Stamp(t);
        if (HasEvent(ReadFile(cand), 9608)) unique = cand;
    }
    ASSERT_FALSE(unique.empty());
    EXPECT_EQ(ReadFile(s.EventLog()), theirs);
    std::string u = ReadFile(unique);
    EXPECT_TRUE(HasEvent(u.substr(0, u.find('\n')), 9002, "Tavrin Marlpost")) << u;
    std::string records = ReadFile(s.Logs() + "/mq_error_" + std::to_string(pid) + ".log");
    EXPECT_NE(records.find("] [event log] [Open] [HeaderBad] [" + s.EventLog() + "]\n"), std::string::npos)
        << records;
}

TEST(MarlpostdFiles, EventLogTruncatedWhileRunning)
{
    Server s;
    // Unbuffered, so that no line of before the truncation is pending.
    s.buffered = false;
    ASSERT_TRUE(s.Start());
    int pid = s.pid;
    ASSERT_EQ(truncate(s.EventLog().c_str(), 0), 0);
    EXPECT_EQ(s.Stop(), 0);
    std::string log = ReadFile(s.EventLog());
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(HasEvent(first, 9002, "Tavrin Marlpost")) << log;
    EXPECT_TRUE(HasEvent(log, 9610)) << "the shutdown is still logged\n" << log;
    std::string records = ReadFile(s.Logs() + "/mq_error_" + std::to_string(pid) + ".log");
    EXPECT_NE(records.find("] [event log] [Write] [Truncated] [" + s.EventLog() + "]\n"), std::string::npos)
        << records;
}

// The sample's access log lies under the home's logs directory (its LOGDIR
// is relative), opens with the directive block at the start and closes
// with the end date.
TEST(MarlpostdFiles, AccessLogOpensWithItsDirectivesAndClosesWithTheEndDate)
{
    Server s;
    ASSERT_TRUE(s.Start());
    std::string log = ReadFile(s.Logs() + "/access_log");
    EXPECT_EQ(log.rfind("#Remark: Tavrin Marlpost", 0), 0u) << log;
    EXPECT_NE(log.find("\n#Version: 1.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n#Fields: date time c-ip cs-method cs-uri sc-status bytes \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("#End-Date:"), std::string::npos) << log;
    EXPECT_EQ(s.Stop(), 0);
    log = ReadFile(s.Logs() + "/access_log");
    EXPECT_NE(log.find("\n#End-Date: "), std::string::npos) << log;
    EXPECT_FALSE(HasEvent(ReadFile(s.EventLog()), 13212)) << ReadFile(s.EventLog());
}

TEST(MarlpostdFiles, BufferedEventLogTruncatedWhileRunningKeepsItsHeaderFirst)
{
    Server s;
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(truncate(s.EventLog().c_str(), 0), 0);
    EXPECT_EQ(s.Stop(), 0);
    std::string log = ReadFile(s.EventLog());
    std::string first = log.substr(0, log.find('\n'));
    // Lines still buffered at the truncation follow the restored header
    // instead of standing before it, where the file would look foreign.
    EXPECT_TRUE(HasEvent(first, 9002, "Tavrin Marlpost")) << log;
    EXPECT_TRUE(HasEvent(log, 9610)) << log;
    DIR *d = opendir(s.Logs().c_str());
    ASSERT_NE(d, nullptr);
    int eventLogs = 0;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name).rfind("event_log", 0) == 0) ++eventLogs;
    closedir(d);
    EXPECT_EQ(eventLogs, 1) << "no second event log under a unique name";
}
