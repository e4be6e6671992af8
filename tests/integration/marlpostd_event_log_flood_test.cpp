// An origin that fails every fragment of 100 pages, each asked for 400
// times: every failure reports lines that name its page (100 texts of
// each message) and one that names none.  The event log writes each
// message at most twenty times a window, whatever its texts, and counts
// the rest: the lines written stay a few a window whatever the number of
// texts, and the counts give back every report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {
constexpr int kPages = 100;
constexpr int kRounds = 400;
// The messages of one failure: the include's exception and the page's
// unhandled exception name the page; the front end's does not.
const char *const kNamed[] = {"VAZ-12005", "VAZ-12012"};
const char kUnnamed[] = "VAZ-11368";

struct Said {
    size_t lines = 0;      // written as they came
    long long counted = 0; // in the count lines
};

// How the event log gave a message: its lines, and the reports its count
// lines stand for.
Said SaidOf(const std::string &log, const std::string &tag)
{
    Said s;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        if (line.find(tag) == std::string::npos) continue;
        const size_t rep = line.find(" ... repeated ");
        if (rep == std::string::npos) ++s.lines;
        else s.counted += atoll(line.c_str() + rep + 14);
    }
    return s;
}
}  // namespace

TEST(EventLogFlood, ManyFailingTextsStayCountedAndEveryReportIsInTheLog)
{
    ScriptedOrigin o;
    o.SetHandler([](const OriginRequest &q) {
        if (q.target.rfind("/p/", 0) == 0)
            return OriginResponse{.body = "<p><esi:include src=\"/nc/gone\"/></p>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.status = 404, .body = "gone"}.Header("Content-Type", "text/html");
    });
    ASSERT_TRUE(o.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/nc/", .cache = false}, {.exp = "/", .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());

    // Four clients on kept connections share the rounds; every round asks
    // for every page once.
    constexpr int kClients = 4;
    std::atomic<int> nextRound{0}, failed{0}, wrong{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
        clients.emplace_back([&] {
            HttpClient c;
            if (!c.Connect(s.Addr(), s.ClientPort())) {
                ++failed;
                return;
            }
            for (int round; (round = nextRound.fetch_add(1)) < kRounds;)
                for (int p = 0; p < kPages; ++p) {
                    if (!c.Send("GET /p/" + std::to_string(p) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) {
                        ++failed;
                        return;
                    }
                    HttpResponse r = c.Read();
                    if (!r.ok()) {
                        ++failed;
                        return;
                    }
                    if (r.status != 506) ++wrong;
                }
        });
    for (std::thread &t : clients) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "every page is the ESI error page";

    // The counts go out when the file closes.
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
    const std::string log = s.EventLog();
    const long long reports = static_cast<long long>(kPages) * kRounds;
    size_t written = 0;
    for (const char *tag : kNamed) {
        const Said said = SaidOf(log, tag);
        // Every report is a line or in a count.
        EXPECT_EQ(static_cast<long long>(said.lines) + said.counted, reports) << tag;
        written += said.lines;
    }
    const Said unnamed = SaidOf(log, kUnnamed);
    EXPECT_EQ(static_cast<long long>(unnamed.lines) + unnamed.counted, reports) << kUnnamed;
    written += unnamed.lines;
    // A window of ten seconds holds each of the three messages at most
    // twenty times, whatever its texts, and its count lines: a few lines
    // a window, far below one line a report.
    const size_t windows = static_cast<size_t>(secs / 10) + 1;
    EXPECT_LE(written, 3 * 20 * windows) << secs << " s\n" << log.substr(0, 4000);
    const size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_LE(lines, 3 * 22 * windows + 100) << lines << " lines in " << secs << " s";
    printf("%lld reports of each of 3 messages in %.1f s: %zu lines in the event log\n", reports, secs, lines);
}
