// The NetUser learner of the real cache server across an origin that
// stalls and resumes: clients of cached pages keep the server busy at a
// steady rate, an origin that stops answering takes most of that load away
// (each busy client waits on a page the origin holds), and once it answers
// again the learner must measure both of its roads at the load that came
// back, instead of keeping the road it chose while the load was small.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "proc.h"
#include "scenario_client.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {

const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";   // SHA-1 of "op-pass-7"
const char kAdmin[] = "administrator:op-pass-7";

// The origin: /hit cached for ten minutes; /miss/... answered only while
// the gate is open, so that closing it stalls every request for one.
struct StallingOrigin {
    ScriptedOrigin o;
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    bool ending = false;

    bool Start()
    {
        o.idleTimeoutMs = 600000;
        o.SetHandler([this](const OriginRequest &r) {
            if (r.target.rfind("/miss/", 0) == 0) {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [this] { return open || ending; });
            }
            OriginResponse a;
            a.body = "page " + r.target;
            a.Header("Cache-Control", "max-age=600");
            return a;
        });
        return o.Start();
    }
    void Gate(bool isOpen)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            open = isOpen;
        }
        cv.notify_all();
    }
    ~StallingOrigin()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            ending = true;
        }
        cv.notify_all();
        o.Stop();
    }
};

// One learner's row of the statistics group.
struct Road {
    int state = 0;
    uint64_t fast = 0, async = 0;   // the recent throughput of each road, requests in ten seconds
};

// The VALUE of the row's entry of that name, found without regular
// expressions: the sanitizer build's compiler warns inside them and
// warnings are errors.
uint64_t EntryValue(const std::string &row, const std::string &name)
{
    const size_t at = row.find("<ENTRY NAME=\"" + name + "\"");
    if (at == std::string::npos) return 0;
    const size_t end = row.find('>', at);
    const size_t v = row.find("VALUE=\"", at);
    if (v == std::string::npos || (end != std::string::npos && v > end)) return 0;
    return strtoull(row.c_str() + v + 7, nullptr, 10);
}

class RoadLearner : public ::testing::Test {
protected:
    StallingOrigin origin;
    MarlpostServer server;
    std::string host;
    std::atomic<bool> stalled{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> answers{0};
    std::vector<std::thread> clients;

    void SetUp() override
    {
        ASSERT_TRUE(origin.Start());
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.o.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        cfg.accessLog = false;
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        // Two NetUser threads, so that the asynchronous road is a road of
        // its own; learning periods of one second, so that the learner
        // moves within seconds of each change of the load.
        cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"2\"/>"
                            "<TWEAKPARAM NAME=\"NETWORKMAXLEARNINGTIME\" VALUE=\"1\"/></TWEAKINFO>";
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), {.target = "/hit", .host = host});
        ASSERT_TRUE(first.ok()) << first.error;
        ASSERT_EQ(first.status, 200);
    }
    void TearDown() override
    {
        stop = true;
        origin.Gate(true);
        for (std::thread &t : clients) t.join();
        EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    }

    // A client on one kept-alive connection at a steady pace (one request
    // every gap), so that the rate
    // the learner sees does not depend on the road it chose: cached pages,
    // and while the origin is stalled (busy clients only) a page it holds.
    void Client(int id, bool busy, std::chrono::microseconds gap)
    {
        HttpClient c;
        c.timeoutMs = 600000;
        if (!c.Connect(server.Addr(), server.ClientPort())) return;
        uint64_t n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            const bool miss = busy && stalled;
            const std::string target = miss ? "/miss/" + std::to_string(id) + "-" + std::to_string(++n) : "/hit";
            if (!c.Send(HttpRequest{.target = target, .host = host})) return;
            HttpResponse r = c.Read();
            if (!r.ok()) return;
            answers.fetch_add(1, std::memory_order_relaxed);
            // A client held back (by the stall, or a slow turn) takes up
            // its pace from now instead of sending what it missed at once.
            const auto now = std::chrono::steady_clock::now();
            next = next + gap < now ? now : next + gap;
            std::this_thread::sleep_until(next);
        }
    }

    std::string StatsUrl(const std::string &path) const
    {
        return "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + path;
    }
    // The learners' rows.  Looking at the group's page first keeps the
    // rows following the learners (they do while the pages are in use).
    std::vector<Road> Roads()
    {
        RunCurl({"--max-time", "20", "-u", kAdmin, "-H", kAdminRequestHeader, StatsUrl("/stats_mgrWxnetStatsY")}, 30000);
        const std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                 "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"WxnetStatsY\"/></MQSTATS>";
        CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", kAdminRequestHeader, "-H",
                                "Content-Type: text/xml", "--data-binary", body, StatsUrl("/")},
                               30000);
        std::vector<Road> out;
        const std::string &doc = r.response.body;
        for (size_t at = doc.find("NAME=\"State\""); at != std::string::npos; at = doc.find("NAME=\"State\"", at + 1)) {
            const size_t start = doc.rfind("<GROUP", at);
            const size_t end = doc.find("</GROUP>", at);
            const std::string row = doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out.push_back({static_cast<int>(EntryValue(row, "State")), EntryValue(row, "FastPathRctTput"),
                           EntryValue(row, "AsyncRctTput")});
        }
        return out;
    }
};

bool InUse(const Road &r) { return r.state == 6 || r.state == 7; }

TEST_F(RoadLearner, BothRoadsAreMeasuredAgainAtTheLoadThatReturnsAfterAStall)
{
    // About 1,000 requests a second while the origin answers, 20 while it
    // does not.
    for (int i = 0; i < 4; ++i) clients.emplace_back([this, i] { Client(i, true, std::chrono::microseconds(4000)); });
    clients.emplace_back([this] { Client(99, false, std::chrono::microseconds(50000)); });

    // The busy load measured: the client side's learner (the row whose
    // road carries the load) uses a road, chosen at this load.
    size_t row = 0;
    uint64_t busy = 0;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<Road> rs = Roads();
        for (size_t i = 0; i < rs.size(); ++i) {
            const uint64_t inUse = rs[i].state == 6 ? rs[i].fast : rs[i].async;
            if (InUse(rs[i]) && inUse >= 4000 && rs[i].fast >= 2000 && rs[i].async >= 2000) {
                row = i;
                busy = inUse;
                return true;
            }
        }
        return false;
    }, 300000)) << "the learner never chose a road under the busy load";

    // The origin stalls: the busy clients wait on it, the paced one goes
    // on.  The learner settles on what the small load shows: both roads'
    // figures far below the busy load's.
    stalled = true;
    origin.Gate(false);
    Road small;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<Road> rs = Roads();
        if (row >= rs.size()) return false;
        small = rs[row];
        return InUse(small) && small.fast < busy / 4 && small.async < busy / 4;
    }, 300000)) << "the learner never settled at the small load; busy " << busy;

    // Resumed: the busy clients come back to cached pages.  The learner
    // measures both roads again at this load and uses one of them: the
    // road it kept from the small load no longer counts on a figure of the
    // other road from that load.
    stalled = false;
    origin.Gate(true);
    Road back;
    const bool measured = WaitFor([&] {
        const std::vector<Road> rs = Roads();
        if (row >= rs.size()) return false;
        back = rs[row];
        return InUse(back) && back.fast >= busy / 4 && back.async >= busy / 4;
    }, 300000);
    EXPECT_TRUE(measured) << "after the stall, state " << back.state << " fast " << back.fast << " async "
                          << back.async << "; busy " << busy << ", small load fast " << small.fast << " async "
                          << small.async;
    EXPECT_GT(answers.load(), 0u);
}

}  // namespace
