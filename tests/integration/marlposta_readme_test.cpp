// The README's commands for the administration server and the control
// utility, run as the README writes them, from a folder of the test's own
// that holds "build/home" (a home of the test's own, never the build's) and
// "my-site.xml" (the installed sample with the README's SECURITY element):
// only the sample's ports and the word PASSWORD are replaced.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario.h"

namespace {
const std::string kSource = MARLPOST_SOURCE_DIR;
const std::string kHome = MARLPOST_HOME;
const std::string kBin = MARLPOST_BIN_DIR;
const char kPassword[] = "adm-pass-7";

std::string ReplaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The README section under the heading, up to the next one, and its
// indented code blocks' lines.
std::vector<std::string> CommandsOf(const std::string &heading)
{
    const std::string text = ReadFile(kSource + "/README.md");
    const size_t from = text.find("\n## " + heading + "\n");
    if (from == std::string::npos) return {};
    const size_t to = text.find("\n## ", from + 1);
    const std::string section = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < section.size()) {
        size_t end = section.find('\n', at);
        if (end == std::string::npos) end = section.size();
        const std::string line = section.substr(at, end - at);
        at = end + 1;
        if (line.rfind("    ", 0) == 0 && line.size() > 4) lines.push_back(line.substr(4));
    }
    return lines;
}

struct ReadmeFolder {
    TempDir top;
    std::string home = top.path + "/build/home";
    int client = FreePort(), statistics = FreePort(), invalidation = FreePort(), admin = FreePort(), origin = FreePort();

    ReadmeFolder()
    {
        for (const char *d : {"/build", "/build/home", "/build/home/marlpost", "/build/home/marlpost/bin",
                              "/build/home/marlpost/mesg", "/tmp"})
            mkdir((top.path + d).c_str(), 0755);
        for (const char *p : {"marlpostd", "marlposta", "marlpostctl"})
            symlink((kBin + "/" + p).c_str(), (home + "/marlpost/bin/" + p).c_str());
        WriteFile(home + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        // The installed sample pointed at this home, with the README's
        // SECURITY element and a hash made as it says.
        std::string text = ReadFile(kHome + "/marlpost/marlpost-site.xml");
        text = ReplaceAll(text, "TAVRINHOME=\"" + kHome + "\"", "TAVRINHOME=\"" + home + "\"");
        text = Ported(text, "PORT=\"", "\"");
        WriteFile(top.File("pw"), std::string(kPassword) + "\n");
        const ProcResult hash = RunProcess({"/bin/sh", "-c", kSource + "/tools/hash-password < " + top.File("pw")}, {});
        text = ReplaceAll(text, "<SECURITY/>",
                          "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + hash.out.substr(0, 40) + "\"/></SECURITY>");
        WriteFile(top.File("my-site.xml"), text);
        chmod(top.File("my-site.xml").c_str(), 0600);
    }
    std::string Ported(std::string text, const std::string &before, const std::string &after) const
    {
        const std::pair<int, int> ports[] = {{8080, client}, {8081, statistics}, {8082, invalidation}, {8083, admin},
                                             {8888, origin}};
        for (const auto &p : ports)
            text = ReplaceAll(text, before + std::to_string(p.first) + after, before + std::to_string(p.second) + after);
        return text;
    }
    // A README command line as it runs here.
    std::string Line(const std::string &readme) const
    {
        return ReplaceAll(Ported(readme, "127.0.0.1:", "/"), "PASSWORD", kPassword);
    }
    ProcResult Run(const std::string &readme) const
    {
        return RunProcess({"/bin/sh", "-c", "cd " + top.path + " && " + Line(readme)}, {"TMPDIR=" + top.path + "/tmp"},
                          300000);
    }
    bool Answers(int port) const { return HttpFetch("127.0.0.1", port, HttpRequest{}, 5000).status > 0; }
    int PidIn(const char *file) const { return atoi(ReadFile(home + "/marlpost/" + file).c_str()); }
};

// The line of the lines that starts with the text; "" when none does.
std::string Find(const std::vector<std::string> &lines, const std::string &start)
{
    for (const std::string &l : lines)
        if (l.find(start) != std::string::npos) return l;
    return "";
}
}  // namespace

// The administration server's section: the copy into the folder its
// screens read, the start in the foreground, and the start and stop of the
// cache server through it with the two curls.
TEST(ReadmeAdministration, TheAdministrationServerAsWritten)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    const std::vector<std::string> lines = CommandsOf("The administration server");
    const std::string copy = Find(lines, "cp my-site.xml "), start = Find(lines, "marlposta -F "),
                      rawStart = Find(lines, "ACTION=RawStart"), rawStop = Find(lines, "ACTION=RawStop");
    ASSERT_FALSE(copy.empty() || start.empty() || rawStart.empty() || rawStop.empty()) << ::testing::PrintToString(lines);
    ReadmeFolder f;
    ASSERT_EQ(f.Run(copy).status, 0);

    // In the foreground, as the README runs it; exec (through env, which
    // takes the line's variable) keeps its pid ours.
    const std::string cmd = "cd " + f.top.path + " && exec env " + f.Line(start) + " >" + f.top.File("admin.out") + " 2>&1";
    const std::string tmpdir = "TMPDIR=" + f.top.path + "/tmp";
    const pid_t admin = fork();
    if (admin == 0) {
        char *ev[] = {const_cast<char *>(tmpdir.c_str()), const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        execle("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr), ev);
        _exit(127);
    }
    ASSERT_GT(admin, 0);
    const bool up = WaitFor([&] { return f.Answers(f.admin) || !ProcessAlive(admin); }, 120000) && ProcessAlive(admin);
    if (!up) {
        StopProcess(admin);
        FAIL() << ReadFile(f.top.File("admin.out"));
    }

    const ProcResult started = f.Run(rawStart);
    EXPECT_EQ(started.status, 0);
    EXPECT_NE(started.out.find("Success"), std::string::npos) << started.out << started.err;
    EXPECT_TRUE(WaitFor([&] { return f.Answers(f.client); }, 120000)) << "the cache server answers its client port";
    const ProcResult stopped = f.Run(rawStop);
    EXPECT_NE(stopped.out.find("Success"), std::string::npos) << stopped.out << stopped.err;
    EXPECT_TRUE(WaitFor([&] { return !f.Answers(f.client); }, 120000)) << "the cache server stopped";

    // The screens read the file the README copied.
    const ProcResult screen = f.Run("curl -s -u administrator:PASSWORD 'http://127.0.0.1:8083/marlpostadmin"
                                    "?SCREEN_ID=CGA.TopFrame&ACTION=Show'");
    EXPECT_EQ(screen.out.find("not found"), std::string::npos) << screen.out;
    EXPECT_EQ(screen.out.find("Unable to parse"), std::string::npos) << screen.out;

    kill(admin, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(admin, &st, 0), admin);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << ReadFile(f.top.File("admin.out"));
}

// The control utility's section: start (the administration server, which
// starts the cache server), status and stop.
TEST(ReadmeAdministration, TheControlUtilityAsWritten)
{
    const std::vector<std::string> lines = CommandsOf("The control utility");
    const std::string start = Find(lines, "marlpostctl start"), status = Find(lines, "marlpostctl status"),
                      stop = Find(lines, "marlpostctl stop");
    ASSERT_FALSE(start.empty() || status.empty() || stop.empty()) << ::testing::PrintToString(lines);
    ReadmeFolder f;
    // The control utility runs the servers on the home's own marlpost.xml.
    ASSERT_EQ(f.Run("cp my-site.xml build/home/marlpost/marlpost.xml").status, 0);

    const ProcResult started = f.Run(start);
    EXPECT_EQ(started.status, 0) << started.out << started.err;
    EXPECT_TRUE(WaitFor([&] { return f.Answers(f.admin) && f.Answers(f.client); }, 120000))
        << started.out << started.err;
    const int admin = f.PidIn("marlpostadmin.pid"), cache = f.PidIn("marlpost.pid");

    const ProcResult st = f.Run(status);
    EXPECT_EQ(st.status, 0);
    EXPECT_NE(st.out.find("Marlpost admin server is running as process " + std::to_string(admin) + "."),
              std::string::npos) << st.out;
    EXPECT_NE(st.out.find("Marlpost cache server is running as process " + std::to_string(cache) + "."),
              std::string::npos) << st.out;

    const ProcResult stopped = f.Run(stop);
    EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
    EXPECT_FALSE(ProcessAlive(admin));
    EXPECT_FALSE(ProcessAlive(cache));
    EXPECT_FALSE(f.Answers(f.admin));
    EXPECT_FALSE(f.Answers(f.client));
}
