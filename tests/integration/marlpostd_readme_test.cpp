// The README's road past the quick start, run as a user runs it: the
// direct command with a relative home on the installed copy of the sample
// site configuration, the SECURITY element, the hash tool, the statistics
// URL and the invalidation messages with their curl commands and answers,
// all taken from the README itself, in front of the sample origin.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario.h"

namespace {
const std::string kSource = MARLPOST_SOURCE_DIR;
const std::string kHome = MARLPOST_HOME;

// The text of the README section with the heading, up to the next one.
std::string ReadmeSection(const std::string &heading)
{
    const std::string text = ReadFile(kSource + "/README.md");
    const size_t from = text.find("\n## " + heading + "\n");
    if (from == std::string::npos) return "";
    const size_t to = text.find("\n## ", from + 1);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The section's indented code blocks, without their indentation.
std::vector<std::vector<std::string>> CodeBlocks(const std::string &section)
{
    std::vector<std::vector<std::string>> blocks;
    bool in = false;
    size_t at = 0;
    while (at < section.size()) {
        size_t end = section.find('\n', at);
        if (end == std::string::npos) end = section.size();
        const std::string line = section.substr(at, end - at);
        at = end + 1;
        if (line.rfind("    ", 0) == 0) {
            if (!in) blocks.emplace_back();
            blocks.back().push_back(line.substr(4));
            in = true;
        } else {
            in = false;
        }
    }
    return blocks;
}

std::string Joined(const std::vector<std::string> &lines, size_t first = 0)
{
    std::string s;
    for (size_t i = first; i < lines.size(); ++i) s += lines[i] + "\n";
    return s;
}

std::string ReplaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// tools/sample-origin on a free port, up once it says it listens.
struct SampleOrigin {
    pid_t pid = -1;
    int port = 0;
    bool Start()
    {
        port = FreePort();
        int fds[2];
        if (pipe(fds) != 0) return false;
        const std::string prog = kSource + "/tools/sample-origin", p = std::to_string(port);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            // Its request lines would only crowd the test's output.
            int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, 2);
            close(fds[0]);
            close(fds[1]);
            execl(prog.c_str(), prog.c_str(), p.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        // The line comes once the port listens; the end of the pipe without
        // it means the origin did not start.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1) line += c;
        close(fds[0]);
        return line.find("listening") != std::string::npos;
    }
    ~SampleOrigin()
    {
        if (pid > 0) StopProcess(pid);
    }
};

// The installed copy of the sample site configuration with its listeners
// and its origin on the given ports, every other byte as installed.
struct SitePorts {
    int client = FreePort(), statistics = FreePort(), invalidation = FreePort(), admin = FreePort();
    std::string Apply(std::string text, int origin) const
    {
        text = ReplaceAll(text, "PORT=\"8080\"", "PORT=\"" + std::to_string(client) + "\"");
        text = ReplaceAll(text, "PORT=\"8081\"", "PORT=\"" + std::to_string(statistics) + "\"");
        text = ReplaceAll(text, "PORT=\"8082\"", "PORT=\"" + std::to_string(invalidation) + "\"");
        text = ReplaceAll(text, "PORT=\"8083\"", "PORT=\"" + std::to_string(admin) + "\"");
        return ReplaceAll(text, "PORT=\"8888\"", "PORT=\"" + std::to_string(origin) + "\"");
    }
    // A README text with the sample's ports replaced by these.
    std::string Ported(std::string text) const
    {
        text = ReplaceAll(text, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(client));
        text = ReplaceAll(text, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(statistics));
        return ReplaceAll(text, "127.0.0.1:8082", "127.0.0.1:" + std::to_string(invalidation));
    }
};

std::string InstalledSite() { return ReadFile(kHome + "/marlpost/marlpost-site.xml"); }

std::string HashOf(const std::string &password)
{
    TempDir t;
    WriteFile(t.File("pw"), password + "\n");
    ProcResult r = RunProcess({"/bin/sh", "-c", kSource + "/tools/hash-password < " + t.File("pw")}, {});
    if (r.status != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}
}  // namespace

// TAVRIN_HOME=build/home build/home/marlpost/bin/marlpostd -F my-site.xml,
// from the folder that holds the build, on an unedited copy of the
// installed sample (its ports apart): the relative home is this build's
// home, the one the copy's CACHE element names.
TEST(ReadmeOwnSite, TheDirectCommandWithARelativeHome)
{
    SampleOrigin origin;
    ASSERT_TRUE(origin.Start());
    TempDir tmp;
    SitePorts ports;
    const std::string config = tmp.File("my-site.xml");
    WriteFile(config, ports.Apply(InstalledSite(), origin.port));

    const std::string build = kHome.substr(0, kHome.rfind('/'));
    const std::string top = build.substr(0, build.rfind('/'));
    const std::string relHome = build.substr(build.rfind('/') + 1) + "/home";
    const std::string eventLog = kHome + "/marlpost/logs/event_log", pidFile = kHome + "/marlpost/marlpost.pid";
    const size_t logBefore = ReadFile(eventLog).size();

    const std::string program = relHome + "/marlpost/bin/marlpostd";
    std::vector<std::string> vars = {"TAVRIN_HOME=" + relHome, "TMPDIR=" + tmp.path, "PATH=/usr/bin:/bin", kMemoryLeakCheck};
    std::vector<char *> ev;
    for (auto &v : vars) ev.push_back(const_cast<char *>(v.c_str()));
    ev.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-F"), const_cast<char *>(config.c_str()),
                    nullptr};
    const std::string out = tmp.File("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(top.c_str()) != 0) _exit(126);
        FILE *e = freopen(out.c_str(), "w", stderr);
        (void)e;
        execve(argv[0], argv, ev.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const bool up = WaitForServerListed(pid, pidFile);
    const std::string log = ReadFile(eventLog).substr(logBefore);
    if (!up) {
        StopProcess(pid);
        FAIL() << "not started\n" << log << ReadFile(out);
    }
    EXPECT_FALSE(HasEvent(log, 13079)) << log;

    HttpResponse page = HttpFetch("127.0.0.1", ports.client, {.host = "127.0.0.1:" + std::to_string(ports.client)});
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body, ReadFile(kSource + "/sample/site/index.html"));

    kill(pid, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << MemoryLeakReport(ReadFile(out));
}

// The README's SECURITY element with hashes from tools/hash-password, its
// statistics URL, and its two invalidation messages sent with its curl
// commands after the quick start's requests: the answers are the
// README's, byte for byte.
TEST(ReadmeStatisticsAndInvalidation, TheMessagesAndAnswersAsWritten)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    const std::vector<std::vector<std::string>> blocks = CodeBlocks(ReadmeSection("Statistics and invalidation"));
    std::string security;
    std::vector<std::string> messages;
    std::vector<std::vector<std::string>> commands;
    for (const auto &b : blocks) {
        if (b.empty()) continue;
        if (b[0] == "<SECURITY>") security = Joined(b);
        else if (b[0].rfind("<?xml", 0) == 0) messages.push_back(Joined(b));
        else if (b[0].rfind("$ curl ", 0) == 0) commands.push_back(b);
    }
    ASSERT_FALSE(security.empty());
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(commands.size(), 2u);

    const std::string adminHash = HashOf("adm-pass-1"), invHash = HashOf("inv-pass-9");
    ASSERT_EQ(invHash, "4469121d8e1ba8684051a6d54b6bdac30d2b0886");
    ASSERT_EQ(adminHash.size(), 40u);
    security = ReplaceAll(security, "hash of the administrator's password", adminHash);
    security = ReplaceAll(security, "hash of the invalidator's password", invHash);

    SampleOrigin origin;
    ASSERT_TRUE(origin.Start());
    SitePorts ports;
    MarlpostServer server;
    std::string text = ports.Apply(InstalledSite(), origin.port);
    text = ReplaceAll(text, "TAVRINHOME=\"" + kHome + "\"", "TAVRINHOME=\"" + server.Home() + "\"");
    ASSERT_NE(text.find("<SECURITY/>"), std::string::npos);
    text = ReplaceAll(text, "<SECURITY/>", security);
    ASSERT_TRUE(server.StartText(text)) << server.startError;

    const std::string stats = ports.Ported("http://127.0.0.1:8081/");
    EXPECT_EQ(RunCurl({stats}).response.status, 401);
    CurlResult frames = RunCurl({"-u", "administrator:adm-pass-1", stats});
    EXPECT_EQ(frames.response.status, 200);
    EXPECT_NE(frames.response.body.find("<frameset"), std::string::npos) << frames.response.body;

    const std::string host = "127.0.0.1:" + std::to_string(ports.client);
    for (const char *target : {"/", "/", "/news.html"})
        ASSERT_EQ(HttpFetch("127.0.0.1", ports.client, {.target = target, .host = host}).status, 200) << target;

    TempDir work;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string command = commands[i][0].substr(2);
        const size_t at = command.find(" @");
        ASSERT_NE(at, std::string::npos) << command;
        const std::string file = command.substr(at + 2, command.find(' ', at + 2) - at - 2);
        SCOPED_TRACE(file);
        WriteFile(work.File(file), ports.Ported(messages[i]));
        const std::string run = ReplaceAll(ports.Ported(command), "invalidator:PASSWORD", "invalidator:inv-pass-9");
        ProcResult r = RunProcess({"/bin/sh", "-c", "cd " + work.path + " && " + run}, {});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ports.Ported(Joined(commands[i], 1)));
    }
    HttpResponse again = HttpFetch("127.0.0.1", ports.client, {.host = host});
    EXPECT_NE(again.Header("Server").find("(G;"), std::string::npos) << again.Header("Server");
    EXPECT_EQ(server.Stop(), 0);
}

// Each start writes on at the end of the event log: the lines of a start
// that failed on its listener (the port was taken) are still there, before
// the next start's, once that one is up.
TEST(ReadmeOwnSite, TheEventLogKeepsAFailedStart)
{
    SampleOrigin origin;
    ASSERT_TRUE(origin.Start());
    SitePorts ports;
    MarlpostServer server;
    const std::string text = ReplaceAll(ports.Apply(InstalledSite(), origin.port), "TAVRINHOME=\"" + kHome + "\"",
                                        "TAVRINHOME=\"" + server.Home() + "\"");
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(ports.client));
        const bool held = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
        const bool started = held && server.StartText(text);
        close(fd);
        ASSERT_TRUE(held);
        ASSERT_FALSE(started);
    }
    ASSERT_TRUE(HasEvent(server.EventLog(), 13305)) << server.EventLog();
    ASSERT_TRUE(server.StartText(text)) << server.startError;
    // The sample buffers its event log: the stop writes out what is left.
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.EventLog();
    EXPECT_TRUE(HasEvent(log, 13305)) << log;
    EXPECT_TRUE(HasEvent(log, 9608)) << log;
    EXPECT_LT(log.find("VAZ-13305"), log.rfind("VAZ-09608")) << log;
}

// The XML toolkit's tools, run from the build without TAVRIN_HOME, print
// their errors with the texts of the message files in the build's home.
TEST(ReadmeXmlTools, MessagesWithoutTavrinHome)
{
    TempDir t;
    WriteFile(t.File("bad.xml"), "<a><b></a>");
    WriteFile(t.File("bad.xsl"), "<xsl:stylesheet");
    WriteFile(t.File("bad.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:nope/></xs:schema>");
    const std::string bin = kHome + "/marlpost/bin/";
    const std::vector<std::vector<std::string>> runs = {
        {bin + "vekxpath", t.File("bad.xml"), "/"},
        {bin + "vekxslt", "-c", t.File("bad.xsl")},
        {bin + "vekxsd", "-s", t.File("bad.xsd")},
    };
    for (const auto &argv : runs) {
        SCOPED_TRACE(argv[0]);
        ProcResult r = RunProcess(argv, {});
        EXPECT_NE(r.status, 0);
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find("-0"), std::string::npos) << all;   // a message number, "VEZ-0nnnn" or "DEZ-0nnnn"
        EXPECT_EQ(all.find("no text for this message number"), std::string::npos) << all;
    }
}

// The quick start's Ctrl-C reaches the sample origin too: it ends with
// status 0 and writes nothing (no Python traceback).
TEST(ReadmeQuickStart, TheSampleOriginEndsQuietlyOnCtrlC)
{
    const std::string prog = kSource + "/tools/sample-origin", port = std::to_string(FreePort());
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]); close(out[1]); close(err[0]); close(err[1]);
        execl(prog.c_str(), prog.c_str(), port.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    ASSERT_NE(line.find("listening"), std::string::npos) << line;
    kill(pid, SIGINT);
    std::string said;
    int st = 0;
    const bool ended = WaitFor([&] {
        char buf[4096];
        struct pollfd pf = {err[0], POLLIN, 0};
        if (poll(&pf, 1, 100) > 0) {
            const ssize_t n = read(err[0], buf, sizeof buf);
            if (n > 0) said.append(buf, static_cast<size_t>(n));
        }
        return waitpid(pid, &st, WNOHANG) == pid;
    }, 30000);
    if (!ended) StopProcess(pid);
    ASSERT_TRUE(ended) << said;
    // The origin has ended: what it wrote is there up to the pipe's end.
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(said, "");
}
