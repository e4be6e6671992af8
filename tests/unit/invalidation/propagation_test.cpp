// What propagation keeps besides the sending: the sequence numbers of the
// originators, the failures of subscribers, the aggregated answer of a
// cluster, and the invalidation statistics with their display callbacks
// and the ring of the last requests under two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "invalidation/wxiv.h"
#include "invalidation/wxiv_int.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace {

wxnetBinAddrT Addr(const char *text)
{
    wxnetBinAddrT a{};
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 0, 0), 0u) << text;
    return a;
}

// The internal settings of invalidation for one test.
struct Settings {
    XMLCfg_InvalidationTuningT inv{};
    XMLCfg_InternalT in{};
    XMLCfg_InternalT *saved = globalCfg.internal;
    explicit Settings(uint32_t retries)
    {
        inv.enableGlobalPropagation = 1;
        inv.enableChunking = 1;
        inv.maxGpConnectionRetries = retries;
        in.invalidation = &inv;
        globalCfg.internal = &in;
    }
    ~Settings() { globalCfg.internal = saved; }
};

TEST(GpSequence, GapRepeatInOrderAndRestartPerOriginator)
{
    const wxnetBinAddrT v4 = Addr("203.0.113.7");
    const wxnetBinAddrT mapped = Addr("::ffff:203.0.113.7");
    struct Step {
        const wxnetBinAddrT *from;
        uint32_t seq;
        int want;   // 0 new, 1 in order, 2 repeated, 3 gap
    } steps[] = {
        {&v4, 3, 0}, {&v4, 5, 3}, {&mapped, 5, 2}, {&v4, 6, 1}, {&mapped, 1, 1}, {&v4, 2, 1}, {&v4, 2, 2},
    };
    for (const Step &s : steps)
        EXPECT_EQ(gp_insert_sequence("203.0.113.7", s.from, 9001, s.seq), s.want) << s.seq;
    // Another port of the same address is another originator.
    EXPECT_EQ(gp_insert_sequence("203.0.113.7", &v4, 9002, 40), 0);
}

TEST(GpSequence, TheHeaderNamesTheOriginatorAndTheCheckDropsOrFlagsTheGap)
{
    Settings cfg(0);
    wxivInvParamsT *p = wxivInvParamsInit(nullptr);
    ASSERT_NE(p, nullptr);
    struct Row {
        uint32_t kind;
        const char *fields;
        int drop, missed;
    } rows[] = {
        {5, " 0, 8080, 3, 198.51.100.9", 0, 0},
        {5, " 0, 8080, 5, 198.51.100.9", 0, 1},
        {5, " 0, 8080, 5, ::ffff:198.51.100.9", 1, 0},
        {5, " 0, 8080, 6, 198.51.100.9", 0, 0},
        {9, " 77, 3325256713, 8080, 7, 1, 198.51.100.9", 0, 0},   // the same originator by C_Inv
        {9, " 77, 3325256713, 8080, 7", 1, 0},                    // only the IPv4 number names it
        {5, " junk", 0, 0},                                       // nobody named: in sequence
        {0, "", 0, 0},
    };
    for (const Row &r : rows) {
        p->iccKind = r.kind;
        snprintf(p->iccFields, sizeof p->iccFields, "%s", r.fields);
        int32_t missed = -1;
        EXPECT_EQ(gp_drop_redundant_inv_msg(p, &missed), r.drop) << r.fields;
        EXPECT_EQ(missed, r.missed) << r.fields;
    }
    wxivInvCommonCleanup(p);
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST(GpSubscriberFailures, RemovedOnceTheRetriesAreSpent)
{
    struct Row {
        uint32_t retries;
        int removedAt;
    } rows[] = {{0, 4}, {1, 2}, {3, 4}};
    int port = 6100;
    for (const Row &r : rows) {
        Settings cfg(r.retries);
        const wxnetBinAddrT a = Addr("192.0.2.77");
        gp_subscriber *s = gp_insert_subscriber("192.0.2.77", &a, ++port, 4001, "token", 0, 0);
        ASSERT_NE(s, nullptr);
        const int32_t before = gp_get_subscriber_total();
        for (int n = 1; n <= r.removedAt; ++n) {
            gp_increase_fail_count(s);
            EXPECT_EQ(s->active, n < r.removedAt ? 1 : 0) << r.retries << " failure " << n;
        }
        EXPECT_EQ(gp_get_subscriber_total(), before - 1);
        EXPECT_EQ(gp_insert_subscriber(nullptr, &a, port, 0, nullptr, 0, 1), nullptr);
        // Registering again brings the record back; its numbers go on with
        // a gap, so that the subscriber learns it missed messages.
        const uint32_t next = s->chan.nextSeq;
        EXPECT_EQ(gp_insert_subscriber("192.0.2.77", &a, port, 4001, "token2", 0, 0), s);
        EXPECT_EQ(s->chan.nextSeq, next + 1);
        EXPECT_STREQ(s->authHash, "token2");
    }
}

// The request a registration comes with: the argument of the frame that
// runs, on the MainService thread only.
std::atomic<std::thread::id> g_mainServiceThread;
int IsMainService(void) { return std::this_thread::get_id() == g_mainServiceThread.load() ? 1 : 0; }
void NoResume(void) {}
const wxtdMainServiceHostT kHost = {NoResume, IsMainService};
void *g_seenArg = nullptr;

int32_t RecordFrameArg(int32_t state, void **)
{
    if (state != ASYNC_STATE_ABORT) g_seenArg = gp_req_pparams();
    return ASYNC_STATE_DONE;
}

TEST(GpReqPparams, TheRunningFramesArgumentOnTheMainServiceThreadOnly)
{
    static const bool started = [] {
        wxtdThread_InitF(WXMM_COMMENT);
        Async_Init();
        return true;
    }();
    ASSERT_TRUE(started);
    wxtdThread_SetMainServiceHost(&kHost);
    int conn = 0;
    const struct {
        bool  mainService;
        void *expected;
    } rows[] = {{true, &conn}, {false, nullptr}};
    for (const auto &r : rows) {
        g_mainServiceThread.store(r.mainService ? std::this_thread::get_id() : std::thread::id());
        EXPECT_EQ(gp_req_pparams(), nullptr) << "outside a fiber";
        auto *f = static_cast<Fiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Fiber), &initValZero_wxmmg, WXMM_COMMENT));
        g_seenArg = f;
        Async_StartFiberWithFreeFunc(FiberTypeGeneric, RecordFrameArg, f, &conn, Async_Fiber_Null_Free, nullptr);
        Async_KeepGoing(nullptr);
        EXPECT_EQ(g_seenArg, r.expected) << r.mainService;
        wxmmFreeF(f, WXMM_COMMENT);
    }
    wxtdThread_SetMainServiceHost(nullptr);
}

// ---------------------------------------------------------------------------
// Aggregated answers

std::string Answer(const char *name, std::vector<int> numinv, const char *version = "VIZ-1.0")
{
    std::string s = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATIONRESULT SYSTEM \"") + wxivResultDtdId() +
                    "\">\n<INVALIDATIONRESULT VERSION=\"" + version + "\">\n  <SYSTEM>\n"
                    "    <SYSTEMINFO NAME=\"VIZ_CACHE_NAME\" VALUE=\"" + name + "\"/>\n  </SYSTEM>\n";
    for (size_t i = 0; i < numinv.size(); ++i)
        s += "  <OBJECTRESULT>\n    <BASICSELECTOR URI=\"http://h/" + std::to_string(i) + "\" />\n    <RESULT ID=\"" +
             std::to_string(i + 1) + "\" STATUS=\"SUCCESS\" NUMINV=\"" + std::to_string(numinv[i]) +
             "\"/>\n  </OBJECTRESULT>\n";
    return s + "</INVALIDATIONRESULT>\n";
}

struct Aggregate {
    wxmmCtx *ctx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    std::vector<std::string> texts;
    std::string out;
    int Run(bool detail)
    {
        std::vector<char *> answers;
        for (std::string &t : texts) answers.push_back(t.data());
        std::vector<char> buf(20000);
        const int ok = detail ? _VIZ_assemble_result_detail(ctx, answers.data(), static_cast<int32_t>(answers.size()),
                                                            buf.data(), static_cast<int32_t>(buf.size()))
                              : _VIZ_assemble_result_summary(ctx, answers.data(), static_cast<int32_t>(answers.size()),
                                                             buf.data(), static_cast<int32_t>(buf.size()));
        out = buf.data();
        return ok;
    }
    ~Aggregate() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
};

size_t Count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(AggregatedAnswer, SummarySumsPerIdAndKeepsTheFirstAnswersOtherAttributes)
{
    Aggregate a;
    a.texts = {Answer("m0", {2, 1}), Answer("m1", {0, 1, 9}), Answer("m2", {5})};
    ASSERT_EQ(a.Run(false), 1);
    EXPECT_EQ(a.out.find("<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATIONRESULT SYSTEM"), 0u) << a.out;
    EXPECT_NE(a.out.find("ID=\"1\" STATUS=\"SUCCESS\" NUMINV=\"7\""), std::string::npos) << a.out;
    // Only the base's two results are counted; the third of member 1 adds nothing.
    EXPECT_NE(a.out.find("ID=\"2\" STATUS=\"SUCCESS\" NUMINV=\"2\""), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("VALUE=\"m0\""), std::string::npos);
    EXPECT_EQ(a.out.find("VALUE=\"m1\""), std::string::npos);
    EXPECT_EQ(a.out.find("VIZ_HCD_ERROR"), std::string::npos);
}

TEST(AggregatedAnswer, UnusableAnswersAreNamedOneSentenceEach)
{
    struct Row {
        bool detail;
    } rows[] = {{false}, {true}};
    for (const Row &r : rows) {
        Aggregate a;
        a.texts = {Answer("m0", {1}, r.detail ? "VIZ-1.1" : "VIZ-1.0"), "<HTML><BODY>Not found",
                   Answer("m2", {}, r.detail ? "VIZ-1.1" : "VIZ-1.0"), ""};
        ASSERT_EQ(a.Run(r.detail), 1);
        EXPECT_NE(a.out.find("NAME=\"VIZ_HCD_ERROR\" VALUE=\"Cache server no. 2 has returned invalid XML result. "
                             "Cache server no. 4 has returned invalid XML result.\""),
                  std::string::npos)
            << a.out;
        if (r.detail) {
            EXPECT_NE(a.out.find("<INVALIDATIONRESULTDETAIL VERSION=\"VIZ-1.1\">"), std::string::npos) << a.out;
            // An answer without any object result still stands in the detail.
            EXPECT_EQ(Count(a.out, "<INVALIDATIONRESULT VERSION"), 2u) << a.out;
            EXPECT_LT(a.out.find("VALUE=\"m0\""), a.out.find("VALUE=\"m2\""));
        } else {
            EXPECT_NE(a.out.find("NUMINV=\"1\""), std::string::npos) << a.out;
            // Inside the base's SYSTEM, after its own entries.
            EXPECT_LT(a.out.find("VIZ_CACHE_NAME"), a.out.find("VIZ_HCD_ERROR"));
            EXPECT_EQ(Count(a.out, "<SYSTEM>"), 1u) << a.out;
        }
    }
    Aggregate none;
    none.texts = {"x", "y"};
    EXPECT_EQ(none.Run(false), 0);
}

// A member's answer nested 1,000 deep is written back into the detail,
// one nested 100,000 deep is named unusable; on the stack of a cache
// server thread (256 KB) neither overflows it.
TEST(AggregatedAnswer, DeepAnswersOnAServerThreadsStack)
{
    auto deep = [](int n) {
        std::string s = "<?xml version=\"1.0\"?>\n<INVALIDATIONRESULT VERSION=\"VIZ-1.1\">";
        for (int i = 0; i < n; ++i) s += "<D>";
        for (int i = 0; i < n; ++i) s += "</D>";
        return s + "</INVALIDATIONRESULT>\n";
    };
    for (bool detail : {true, false}) {
        Aggregate a;
        a.texts = {Answer("m0", {1}, "VIZ-1.1"), deep(1000), deep(100000)};
        int ok = -1;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        struct Arg { Aggregate *a; bool detail; int *ok; } arg{&a, detail, &ok};
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, [](void *p) -> void * {
            Arg *g = static_cast<Arg *>(p);
            *g->ok = g->a->Run(g->detail);
            return nullptr;
        }, &arg), 0);
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        ASSERT_EQ(ok, 1) << detail;
        EXPECT_NE(a.out.find("Cache server no. 3 has returned invalid XML result."), std::string::npos) << a.out.substr(0, 400);
        EXPECT_EQ(a.out.find("Cache server no. 2"), std::string::npos) << a.out.substr(0, 400);
        if (detail) {
            EXPECT_NE(a.out.find("<D>"), std::string::npos) << a.out.substr(0, 400);
        }
    }
}

// ---------------------------------------------------------------------------
// Statistics

std::string Show(int (*fn)(uint32_t, char *, uint32_t, uint32_t), uint32_t group)
{
    char buf[64];
    const int n = fn(group, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(InvalidationStatistics, AveragesCurrentRequestAndTheLastTenRows)
{
    // Without a root block nothing is counted and the pages show the
    // values of no request.
    EXPECT_EQ(Show(wxivAvgDisjunctsPerRqst, 27), "0.00");
    EXPECT_EQ(Show(wxivAvgParseTimePerRqst, 27), "0");
    EXPECT_EQ(Show(wxivInvSoFarDisplay, 28), "***");

    wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    wxsmRootBlk_p.store(root, std::memory_order_release);
    EXPECT_EQ(Show(wxivAvgInvPerRqst, 27), "0.00");
    EXPECT_EQ(Show(wxivChunksSoFarDisplay, 28), "***");

    wxivInvParamsT *p = wxivInvParamsInit(nullptr);
    ASSERT_NE(p, nullptr);
    wxivInvKeyList list{};
    std::vector<wxivInvObject> objs(3);
    std::vector<wxivInvObject *> ptrs;
    for (wxivInvObject &o : objs) ptrs.push_back(&o);
    list.objects = ptrs.data();
    list.numObjects = 3;
    list.version = 2;
    p->keyList = &list;
    p->startTime = wxdtGetCurrentMicrosecondCounter();
    p->parseEndTime = p->startTime + 5;
    wxivStatsRequestStarted(p);
    EXPECT_EQ(Show(wxivTotalDisjunctsDisplay, 28), "3");
    p->chunkCount = 2;
    p->totalInvalidated = 10;
    Invalidate_UpdateStats(p);
    EXPECT_EQ(Show(wxivAvgDisjunctsPerRqst, 27), "3.00");
    EXPECT_EQ(Show(wxivAvgChunksPerRqst, 27), "2.00");
    EXPECT_EQ(Show(wxivAvgInvPerRqst, 27), "10.00");
    EXPECT_EQ(Show(wxivTotalDisjunctsDisplay, 28), "***");
    wxivCumulStatsX *c = wxsmRow_wxivCumulStatsX(root);
    EXPECT_EQ(c->TotalInvReqs.curSinceReset, 1u);
    EXPECT_EQ(c->MinDisjuncts.curSinceReset, 3u);
    EXPECT_EQ(c->MaxDisjuncts.curSinceReset, 3u);

    wxivLastNStatsDspMethod(29);
    wxivLastNStatsX *rows = wxsmRow_wxivLastNStatsX(root);
    EXPECT_EQ(rows[0].NumDisjuncts.curSinceReset, 3u);
    EXPECT_EQ(rows[0].NumEntriesInv.curSinceReset, 10u);
    EXPECT_EQ(rows[0].NumChunks.curSinceReset, 2u);
    EXPECT_GT(rows[0].StartTimeStamp.nBufferLen, 0u);
    EXPECT_EQ(rows[1].StartTimeStamp.nBufferLen, 0u);

    // Ten more: the eleventh overwrites the oldest, newest first.
    for (int i = 1; i <= 10; ++i) {
        p->totalInvalidated = 100 + i;
        Invalidate_UpdateStats(p);
    }
    wxivLastNStatsDspMethod(29);
    EXPECT_EQ(rows[0].NumEntriesInv.curSinceReset, 110u);
    EXPECT_EQ(rows[9].NumEntriesInv.curSinceReset, 101u);
    EXPECT_EQ(c->TotalInvReqs.curSinceReset, 11u);
    EXPECT_EQ(c->MinInvEntries.curSinceReset, 10u);
    EXPECT_EQ(c->MaxInvEntries.curSinceReset, 110u);

    p->keyList = nullptr;
    wxivInvCommonCleanup(p);
    wxmmFreeF(p, WXMM_COMMENT);
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

// The ring of the last ten requests is written on the MainService thread
// by every completed execution and read by the display pass on whichever
// thread shows statistics.  Under ThreadSanitizer the two must not race;
// everywhere, every row the pass shows is one whole request, newest
// first.  (After the test above, which counts from an empty ring.)
// Request i is written with every field i (its start time 1000 + i).
void Complete(uint64_t i) { wxivcoreUpdateLastNStats_x(1000 + i, i, i, i, i, i, i); }

// Whether every shown row is whole and the rows are newest first; the
// number of shown rows into *shown.
bool RowsAreWhole(const wxivLastNStatsX *rows, int *shown)
{
    *shown = 0;
    uint64_t newer = UINT64_MAX;
    for (int r = 0; r < 10; ++r) {
        const wxivLastNStatsX &row = rows[r];
        if (row.StartTimeStamp.nBufferLen == 0) break;
        const uint64_t v = wxsmStatGet(row.NumDisjuncts.curSinceReset);
        for (const GStatsT *s : {&row.ParseTime, &row.ExecTime, &row.TotalTime, &row.NumChunks, &row.NumEntriesInv})
            if (wxsmStatGet(s->curSinceReset) != v) return false;
        if (v >= newer) return false;
        newer = v;
        ++*shown;
    }
    return true;
}

TEST(WxivLastNStats, WriterAndDisplayPassOnTwoThreads)
{
    if (!wxsmRootBlk_x) wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    wxsmRootBlk_p.store(root, std::memory_order_release);
    const wxivLastNStatsX *rows = wxsmRow_wxivLastNStatsX(root);
    ASSERT_NE(rows, nullptr);

    // The ring holds only this test's requests before the race starts.
    constexpr uint64_t kRequests = 20000;
    for (uint64_t i = 1; i <= 10; ++i) Complete(i);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0}, passes{0};
    std::thread reader([&] {
        while (!done.load()) {
            // A page or a monitoring pull: the pass, then the rows read
            // under the statistics lock as the pages read them.
            (void)wxsmExecuteFormat();
            wxsmStatsLock();
            int shown = 0;
            if (!RowsAreWhole(rows, &shown)) ++torn;
            wxsmStatsUnlock();
            ++passes;
        }
    });
    for (uint64_t i = 11; i <= kRequests; ++i) Complete(i);
    // A few passes after the last write.
    const uint64_t seen = passes.load();
    while (passes.load() < seen + 2) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);

    // The ten newest, newest first.
    ASSERT_EQ(wxsmExecuteFormat(), 0);
    int shown = 0;
    EXPECT_TRUE(RowsAreWhole(rows, &shown));
    EXPECT_EQ(shown, 10);
    EXPECT_EQ(wxsmStatGet(rows[0].NumDisjuncts.curSinceReset), kRequests);
    EXPECT_EQ(wxsmStatGet(rows[9].NumDisjuncts.curSinceReset), kRequests - 9);
}

}  // namespace
