// The cache server started on configuration files: the bundled sample
// loads, and faults in it end the start with their reports and exit 1.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;

std::string Sample() { return WithFreePorts(ReadFile(kHome + "/marlpost/marlpost.xml")); }

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// A home of our own with the message file, so runs do not share logs.
struct Home {
    TempDir dir;
    Home()
    {
        mkdir((dir.path + "/marlpost").c_str(), 0755);
        mkdir((dir.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(dir.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    }
    // The sample, its CACHE element naming this home.
    std::string Config(const std::string &text) const
    {
        std::string t = Replace(text, "TAVRINHOME=\"" + kHome + "\"", "TAVRINHOME=\"" + dir.path + "\"");
        std::string p = dir.File("marlpost.xml");
        WriteFile(p, t);
        return p;
    }
    std::vector<std::string> Vars() const { return {"TAVRIN_HOME=" + dir.path, "TMPDIR=" + dir.path}; }
};

TEST(Process, BadPortIsReportedWithItsPath)
{
    Home h;
    std::string cfg = h.Config(Replace(Sample(), "PORT=\"8888\"", "PORT=\"65536\""));
    ProcResult r = RunProcess({kServer, "-F", "-C", cfg}, h.Vars());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 13113)) << r.err;
    EXPECT_NE(r.err.find("marlpost:cfg:invalid_port_num; attribute PORT, value 65536, element HOST<-GENERAL<-QUENVAR"),
              std::string::npos)
        << r.err;
}

TEST(Process, ForeignCacheOnly)
{
    Home h;
    std::string text = Sample();
    size_t at = text.find("HOSTNAME=\"", text.find("<CACHE")) + 10;
    text.replace(at, text.find('"', at) - at, "no-such-host.invalid");
    std::string cfg = h.Config(text);
    ProcResult r = RunProcess({kServer, "-F", "-C", cfg}, h.Vars());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 13079)) << r.err;
}

TEST(Process, SampleLoadsAndRuns)
{
    Home h;
    std::string cfg = h.Config(Sample());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> vars = h.Vars();
        std::vector<char *> ev;
        for (auto &v : vars) ev.push_back(const_cast<char *>(v.c_str()));
        ev.push_back(nullptr);
        char *argv[] = {const_cast<char *>(kServer.c_str()), const_cast<char *>("-F"), const_cast<char *>("-C"),
                        const_cast<char *>(cfg.c_str()), nullptr};
        execve(argv[0], argv, ev.data());
        _exit(127);
    }
    // Running once the pid file lists the MainService thread, which starts
    // after the start was logged.
    std::string log = h.dir.path + "/marlpost/logs/event_log";
    std::string pidFile = h.dir.path + "/marlpost/marlpost.pid";
    bool running = false;
    for (int i = 0; i < 1000 && !running; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) break;
        running = CountOccurrences(ReadFile(pidFile), "\n") >= 2;
        if (!running) usleep(10000);
    }
    EXPECT_TRUE(running) << ReadFile(log);
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 2000 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
    EXPECT_TRUE(WIFEXITED(st));
    // The buffered event log holds every line once the server has ended.
    EXPECT_TRUE(HasEvent(ReadFile(log), 9608)) << ReadFile(log);
}

}  // namespace
