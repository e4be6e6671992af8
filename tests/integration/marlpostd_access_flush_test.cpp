// The buffered access log on the running server: lines that stay well
// below the buffer size reach the file by the flush fiber's timed flush,
// while the server runs, and goaccess reads every one of them.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "scenario.h"

namespace {
// The program's path on PATH, "" when it is not there.
std::string OnPath(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t c = p.find(':', start);
        const std::string full = p.substr(start, c == std::string::npos ? std::string::npos : c - start) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        if (c == std::string::npos) return "";
        start = c + 1;
    }
}

long JsonNumber(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\"");
    if (k == std::string::npos) return -1;
    const size_t c = json.find(':', k);
    return c == std::string::npos ? -1 : strtol(json.c_str() + c + 1, nullptr, 10);
}

size_t RequestLines(const std::string &log)
{
    size_t n = 0, at = 0;
    while (at < log.size()) {
        size_t e = log.find('\n', at);
        if (e == std::string::npos) break;
        if (log[at] != '#' && e > at) ++n;
        at = e + 1;
    }
    return n;
}
}  // namespace

// A flush interval of 2 seconds and a buffer of 2048 bytes: five lines of
// some 60 bytes each never fill it, so only the timed flush writes them.
TEST(MarlpostdAccessLog, BufferedLinesReachTheFileByTheTimedFlush)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/missing") return OriginResponse{.status = 404, .body = "no"};
        return OriginResponse{.body = "page " + q.target};
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.bufferedLogs = true;
    MarlpostServer server;
    ASSERT_TRUE(server.StartEdited(cfg, [&](MarlpostConfig &c) {
        std::string xml = c.Xml(server.Home());
        const std::string from = "<ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"YES\" BUFFERENABLED=\"YES\" "
                                 "BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\"/>";
        const size_t at = xml.find(from);
        if (at == std::string::npos) return std::string();
        return xml.replace(at, from.size(),
                           "<ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"YES\" BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" "
                           "FLUSHINTERVAL=\"2\"/>");
    })) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    const char *targets[] = {"/index.html", "/a/b.html", "/index.html", "/missing", "/img/logo.png"};
    for (const char *t : targets) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = t, .host = host}, 10000);
        ASSERT_TRUE(r.ok()) << t << ": " << r.error;
    }
    // The bound is the interval with generous room for a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return RequestLines(server.AccessLog()) == 5; }, 20000)) << server.AccessLog();
    EXPECT_TRUE(server.Running()) << "written by the flush, not by the shutdown";
    const std::string log = server.AccessLog();
    EXPECT_EQ(log.rfind("#Remark: ", 0), 0u) << log;

    const std::string goaccess = OnPath("goaccess");
    if (goaccess.empty()) GTEST_SKIP() << "goaccess is not on PATH (tools/deps installs it)";
    // The lines are date, time, c-ip, cs-method, cs-uri, sc-status and bytes,
    // separated by tabs.
    TempDir out;
    ProcResult pr = RunProcess({goaccess, server.LogDir() + "/access_log", "--no-global-config",
                                "--log-format=%d\t%t\t%h\t%m\t%U\t%s\t%b", "--date-format=%Y-%m-%d",
                                "--time-format=%H:%M:%S", "-o", out.File("report.json")},
                               {"HOME=" + out.path}, 30000);
    ASSERT_EQ(pr.status, 0) << pr.out << pr.err << "\n" << log;
    const std::string json = ReadFile(out.File("report.json"));
    EXPECT_EQ(JsonNumber(json, "total_requests"), 5) << json.substr(0, 800) << "\n" << log;
    EXPECT_EQ(JsonNumber(json, "valid_requests"), 5) << log;
    EXPECT_EQ(JsonNumber(json, "failed_requests"), 0) << log;
    EXPECT_EQ(JsonNumber(json, "unique_not_found"), 1) << log;
    EXPECT_NE(json.find("\"\\/a\\/b.html\""), std::string::npos) << json.substr(0, 2000);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.EventProblems(), std::vector<std::string>{});
}
