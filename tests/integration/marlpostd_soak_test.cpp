// A bounded soak of the whole road: for a fixed time, clients on kept-alive
// connections mix hits, misses, uncacheable documents, an assembled page,
// origin errors and HEAD requests.  Every answer must be whole and right,
// and the server must stop cleanly afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <random>
#include <thread>

#include "scenario.h"

namespace {
long RssKb(pid_t pid)
{
    const std::string s = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find("VmRSS:");
    return p == std::string::npos ? -1 : std::atol(s.c_str() + p + 6);
}

// The kilobytes in use in the memory manager's default context (its
// "Default" row of the memory page's usage table: count, allocated, in
// use), or "?" when the page cannot be read.
std::string DefaultInUse(const MarlpostServer &server)
{
    HttpRequest r{.target = "/stats_mem", .host = "stats"};
    r.Header("Authorization", "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=");   // administrator:op-pass-7
    const HttpResponse a = HttpFetch(server.Addr(), server.StatisticsPort(), r, 10000);
    const std::string row = "<TD>Default</TD><TD>Cur</TD>";
    size_t at = a.body.find(row);
    if (!a.ok() || at == std::string::npos) return "?";
    for (int cell = 0; cell < 3; ++cell) {
        at = a.body.find("<TD>", at + 1);
        if (at == std::string::npos) return "?";
    }
    at += 4;
    return a.body.substr(at, a.body.find("</TD>", at) - at);
}
}  // namespace

// MARLPOST_SOAK_SECONDS lengthens the run outside CI; the server's
// resident size is then printed every ten seconds, and every minute with
// what the memory manager's default context holds.
TEST(Soak, MixedTrafficForFifteenSeconds)
{
    const char *env = getenv("MARLPOST_SOAK_SECONDS");
    const int seconds = env && atoi(env) > 0 ? atoi(env) : 15;
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        const std::string &t = q.target;
        if (t == "/page")
            return OriginResponse{.body = "<esi:include src=\"/frag/1\"/>+<esi:include src=\"/frag/2\"/>"}.Header(
                "Surrogate-Control", "max-age=5, content=\"ESI/1.0\"");
        if (t.rfind("/frag/", 0) == 0) return OriginResponse{.body = "f" + t.substr(6)};
        if (t.rfind("/nocache/", 0) == 0)
            return OriginResponse{.body = "fresh " + t, .framing = OriginFraming::kChunked, .chunkSize = 7}.Header(
                "Cache-Control", "no-store");
        if (t.rfind("/err/", 0) == 0) return OriginResponse{.status = 500, .body = "origin error"};
        // Documents of a few sizes, cached for two seconds.
        const size_t n = 100 + (std::hash<std::string>{}(t) % 5) * 20000;
        return OriginResponse{.body = std::string(n, static_cast<char>('a' + t.size() % 26))}.Header("Cache-Control",
                                                                                                  "max-age=2");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    // The administrator reads the memory page of a long run.
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    std::atomic<int> requests{0}, wrong{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 12; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 rng(static_cast<unsigned>(c));
            HttpClient conn;
            bool connected = false;
            while (!stop) {
                if (!connected) connected = conn.Connect(server.Addr(), server.ClientPort());
                if (!connected) continue;
                const int kind = static_cast<int>(rng() % 10);
                std::string target, method = "GET";
                if (kind < 5) target = "/doc/" + std::to_string(rng() % 30);
                else if (kind == 5) target = "/page";
                else if (kind == 6) target = "/nocache/" + std::to_string(rng() % 1000);
                else if (kind == 7) target = "/err/" + std::to_string(rng() % 5);
                else {
                    target = "/doc/" + std::to_string(rng() % 30);
                    method = "HEAD";
                }
                if (!conn.Send(HttpRequest{.method = method, .target = target, .host = host})) {
                    connected = false;
                    conn.Close();
                    continue;
                }
                HttpResponse r = conn.Read(method == "HEAD", 10000);
                ++requests;
                bool ok = r.ok();
                if (ok && target == "/page") ok = r.status == 200 && r.body == "f1+f2";
                else if (ok && kind == 6) ok = r.status == 200 && r.body == "fresh " + target;
                else if (ok && kind == 7) ok = r.status == 500 || r.status == 503;
                else if (ok && method == "GET") ok = r.status == 200 && !r.body.empty();
                else if (ok) ok = r.status == 200 && r.body.empty();
                if (!ok) ++wrong;
                // A long soak paces its clients: it measures staying up,
                // not throughput.
                if (seconds > 15) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!r.ok() || r.Header("Connection") == "close" || r.Header("Connection") == "Close") {
                    conn.Close();
                    connected = false;
                }
            }
        });
    for (int t = 0; t < seconds; ++t) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (seconds > 15 && t % 60 == 59)
            fprintf(stderr, "soak %4d s: %d requests, %d wrong, server resident %ld kB, default context %s in use\n",
                    t + 1, requests.load(), wrong.load(), RssKb(server.pid), DefaultInUse(server).c_str());
        else if (seconds > 15 && t % 10 == 9)
            fprintf(stderr, "soak %4d s: %d requests, %d wrong, server resident %ld kB\n", t + 1, requests.load(),
                    wrong.load(), RssKb(server.pid));
    }
    stop = true;
    for (auto &t : clients) t.join();
    EXPECT_GT(requests.load(), 100);
    EXPECT_EQ(wrong.load(), 0) << "of " << requests.load() << " requests";
    const int status = server.Stop();
    const std::string leaks = MemoryLeakReport(server.Stderr());
    if (seconds > 15) fprintf(stderr, "soak stop: status %d, leak report %s\n", status, leaks.empty() ? "empty" : leaks.c_str());
    EXPECT_EQ(status, 0) << server.Stderr().substr(0, 2000);
    EXPECT_EQ(leaks, "");
}
