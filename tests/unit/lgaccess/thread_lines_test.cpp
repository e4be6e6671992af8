// Access-log lines of threads other than the MainService thread: four
// threads log through LOG_LogRequest while the thread that stands for the
// MainService thread drains their rings, rolls the log over and closes it.
// Every line is in the files once, whole, in the order each thread logged
// it; a line refused by a full ring is offered again and lost by nobody;
// and the rings' memory goes back when they are released.
#include "lga_env.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace {

std::atomic<std::thread::id> g_main;
int IsMain(void) { return std::this_thread::get_id() == g_main.load() ? 1 : 0; }
void NoResume(void) {}
const wxtdMainServiceHostT kHost = {NoResume, IsMain};

struct HostScope {
    HostScope()
    {
        g_main.store(std::this_thread::get_id());
        wxtdThread_SetMainServiceHost(&kHost);
        wxlgThreadLinesStartUp();
    }
    ~HostScope()
    {
        wxlgThreadLinesRelease();
        wxtdThread_SetMainServiceHost(nullptr);
    }
};

struct LeakCheckOn {
    uint32_t was = wxmmLeakCheck_wxmmg.exchange(1);
    ~LeakCheckOn() { wxmmLeakCheck_wxmmg.store(was); }
};

uint32_t OpenSince(uint64_t mark, std::string *text)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    const uint32_t n = wxmmReportOpenCtxs(out, mark);
    fclose(out);
    *text = std::string(buf, len);
    free(buf);
    return n;
}

// The data lines of every file of the directory, rolled files (older)
// first, the live file last.
std::vector<std::string> AllLines(const std::string &live)
{
    std::vector<std::string> out;
    for (const std::string &name : DirNames(LogDir())) {
        if (name == live) continue;
        for (std::string &l : DataLines(ReadFile(LogDir() + "/" + name))) out.push_back(l);
    }
    for (std::string &l : DataLines(ReadFile(LogDir() + "/" + live))) out.push_back(l);
    return out;
}

TEST(ThreadLines, EveryLineWholeOnceAndInOrderAcrossRollOverAndClose)
{
    struct Case {
        const char *name;
        std::vector<std::string> fields;
        int threads, lines;
        int rollAt;   // lines logged before the forced roll-over; 0 none
    } cases[] = {
        {"plain", {"cs-method", "cs-uri"}, 4, 3000, 5000},
        {"with a request header", {"cs-method", "cs-uri", "cs(Host)"}, 4, 2000, 1},
        {"no roll-over", {"cs-uri"}, 4, 3000, 0},
    };
    LeakCheckOn leak;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetLogDir();
        LogFileInfo *twin = nullptr;
        LogFileInfo *log = CreateLogFileInfo(
            MakeAccessLog("thr.log", MakeFormat(c.fields, true, false), MakePolicy(0, {}, 0, true)), &twin);
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(LOG_OpenLogFiles(log), 1);
        // The requests are made beforehand, on this thread.
        std::vector<std::vector<TestRequest *>> reqs(static_cast<size_t>(c.threads));
        for (int t = 0; t < c.threads; ++t)
            for (int i = 0; i < c.lines; ++i) {
                const std::string uri = "/t" + std::to_string(t) + "/" + std::to_string(i);
                TestRequest *r = MakeRequest("GET", uri.c_str());
                wxhtreqAddHeaderByName(r->hr, "Host", "h.example");
                reqs[static_cast<size_t>(t)].push_back(r);
            }

        const uint64_t mark = wxmmOpenCtxMark();
        {
            HostScope host;
            std::atomic<int> running{c.threads};
            std::atomic<uint64_t> refused{0};
            std::atomic<int> produced{0};
            std::vector<std::thread> ts;
            for (int t = 0; t < c.threads; ++t)
                ts.emplace_back([&, t] {
                    for (TestRequest *r : reqs[static_cast<size_t>(t)]) {
                        // A full ring refuses the line whole; it is offered
                        // again once the drain has made room.
                        while (LOG_LogRequest(log, &r->ctx, &r->ctx.req, 0) != 1) {
                            refused.fetch_add(1, std::memory_order_relaxed);
                            std::this_thread::yield();
                        }
                        produced.fetch_add(1, std::memory_order_relaxed);
                    }
                    running.fetch_sub(1);
                });
            int rolled = 0;
            while (running.load() > 0) {
                (void)wxlgDrainThreadLines();
                if (c.rollAt && !rolled && produced.load(std::memory_order_relaxed) >= c.rollAt) {
                    int64_t now = wxlgalNow();
                    // The roll-over drains the rings into the old file first.
                    if (wxlgAccessRollover(log, &now, 1) == 0) rolled = 1;
                }
            }
            for (std::thread &t : ts) t.join();
            // The close drains what is left and writes it before the file goes.
            LOG_CloseLogFiles(log);
            if (c.rollAt) {
                EXPECT_EQ(rolled, 1);
            }
        }

        const std::vector<std::string> lines = AllLines("thr.log");

        EXPECT_EQ(lines.size(), static_cast<size_t>(c.threads * c.lines)) << ::testing::PrintToString(DirNames(LogDir()));
        std::map<int, int> next;   // per thread, the next index expected
        std::set<std::string> seen;
        for (const std::string &l : lines) {
            EXPECT_TRUE(seen.insert(l).second) << "twice: " << l;
            std::istringstream in(l);
            std::string method, uri, host;
            in >> method >> uri;
            if (c.fields.size() == 3) in >> host;
            int t = -1, i = -1;
            ASSERT_EQ(method == "GET" || c.fields.size() == 1, true) << l;
            const std::string &u = c.fields.size() == 1 ? method : uri;
            ASSERT_EQ(sscanf(u.c_str(), "/t%d/%d", &t, &i), 2) << "cut or mixed: " << l;
            if (c.fields.size() == 3) {
                EXPECT_EQ(host, "\"h.example\"") << l;
            }
            EXPECT_EQ(i, next[t]) << "out of order for thread " << t << ": " << l;
            next[t] = i + 1;
        }
        for (int t = 0; t < c.threads; ++t) EXPECT_EQ(next[t], c.lines) << "thread " << t;
        if (c.rollAt) {
            EXPECT_GE(DirNames(LogDir()).size(), 2u) << "a rolled file beside the live one";
        }

        std::string held;
        EXPECT_EQ(OpenSince(mark, &held), 0u) << held;
    }
}

TEST(ThreadLines, TheMainServiceThreadWritesItsOwnLinesAtOnce)
{
    ResetLogDir();
    LogFileInfo *twin = nullptr;
    LogFileInfo *log =
        CreateLogFileInfo(MakeAccessLog("own.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true)), &twin);
    ASSERT_EQ(LOG_OpenLogFiles(log), 1);
    TestRequest *own = MakeRequest("GET", "/own");
    TestRequest *other = MakeRequest("GET", "/other");
    HostScope host;
    EXPECT_EQ(LOG_LogRequest(log, &own->ctx, &own->ctx.req, 0), 1);
    std::thread t([&] { EXPECT_EQ(LOG_LogRequest(log, &other->ctx, &other->ctx.req, 0), 1); });
    t.join();
    // The other thread's line waits in its ring; the buffer holds only the
    // MainService thread's.
    EXPECT_EQ(wxlgBufferedBytes(&log->logBuf), 5u);
    EXPECT_EQ(wxlgDrainThreadLines(), 1);
    EXPECT_EQ(wxlgBufferedBytes(&log->logBuf), 12u);
    LOG_CloseLogFiles(log);
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/own.log")), (std::vector<std::string>{"/own", "/other"}));
}

// A thread that cannot wait for the drain reserves its lines' room first:
// reservations are refused once they and the lines in the ring would pass
// the ring, every line appended under one fits whether or not others are
// open, and what is given back can be reserved again.  The MainService
// thread has no ring to reserve in.
TEST(ThreadLines, ReservedRoomAlwaysTakesItsLine)
{
    ResetLogDir();
    LogFileInfo *twin = nullptr;
    LogFileInfo *log =
        CreateLogFileInfo(MakeAccessLog("held.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true)), &twin);
    ASSERT_EQ(LOG_OpenLogFiles(log), 1);
    HostScope host;
    uint32_t ring = 0;
    EXPECT_EQ(wxlgThreadLineReserve(64, &ring), -1);
    const std::string line = std::string(2999, 'r') + "\n";
    const uint64_t need = wxlgThreadLineNeed(static_cast<uint32_t>(line.size()));
    EXPECT_GE(need, 2 * (line.size() + 16));
    // How many reservations the ring takes now, each given back after.
    auto reserveAll = [need] {
        std::vector<uint32_t> rings;
        uint32_t r = 0;
        int rc = 0;
        while (rings.size() < 100000 && (rc = wxlgThreadLineReserve(need, &r)) == 1) rings.push_back(r);
        EXPECT_EQ(rc, 0);
        for (uint32_t k : rings) wxlgThreadLineUnreserve(k, need);
        return static_cast<int>(rings.size());
    };
    int held = 0, appended = 0, left = 0, drained = 0;
    std::promise<void> filled, emptied;
    std::thread t([&] {
        std::vector<uint32_t> rings;
        uint32_t r = 0;
        while (rings.size() < 100000 && wxlgThreadLineReserve(need, &r) == 1) rings.push_back(r);
        held = static_cast<int>(rings.size());
        // Each line under its reservation fits, the filler at the ring's
        // end included, with the other reservations still open.
        for (size_t k = 0; k < rings.size(); ++k)
            appended += wxlgThreadLineAppend(log, line.data(), static_cast<uint32_t>(line.size()));
        for (uint32_t k : rings) wxlgThreadLineUnreserve(k, need);
        // The lines take room until the drain.
        left = reserveAll();
        filled.set_value();
        emptied.get_future().wait();
        drained = reserveAll();
    });
    filled.get_future().wait();
    wxlgDrainThreadLinesBlocking();
    emptied.set_value();
    t.join();
    EXPECT_GE(held, 2);
    EXPECT_EQ(appended, held);
    EXPECT_LT(left, held);
    EXPECT_EQ(drained, held) << "a drained ring promises its room again";
    LOG_CloseLogFiles(log);
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/held.log")).size(), static_cast<size_t>(held));
}

}  // namespace
