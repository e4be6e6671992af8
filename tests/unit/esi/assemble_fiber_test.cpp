// Page assembly in a real fiber: the page's fiber waits on its condition
// variable through the task pool, and fetch fibers, one per fragment,
// end in their own time and signal their slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "esi_env.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "iov/writev.h"
#include "pipeline/wxbr.h"
#include "statistics/wxsm.h"

namespace {

// One fragment's fetch: the record it fills, and the pool and slot it signals when it ends. The
// fiber is embedded, so this memory must outlast it.
struct Fetch {
    wxesFragmentRecord *rec;
    TaskPool           *pool;
    int32_t             slot;
    int32_t             steps;    // turns before it ends
    Fiber               fiber;
};

// Everything the page's fiber needs between turns. An endState of 0 means still running, and the
// test's loop polls it; waits counts the turns after the first.
struct Page {
    PPC_Ctx       pc{};
    CondVar       cv;
    WriteV_Params vec;
    int32_t       state = 32;
    int32_t       endState = 0;
    int32_t       waits = 0;
    Fiber         fiber;
};

// Bodies by host followed by URI, such as "h/f3". A key that is not here makes the fetch fail.
std::map<std::string, std::string> g_bodies;
// The records live in the test's memory.
void KeepRecord(Fiber *) {}
int g_running = 0, g_maxRunning = 0, g_started = 0;

int32_t FetchStep(int32_t state, void **arg)
{
    Fetch *f = static_cast<Fetch *>(*arg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    // The state doubles as the turn counter: it goes up by one a turn until it reaches steps.
    if (state < f->steps) return state + 1;   // still receiving
    const std::string key = std::string(f->rec->req.key.host) + f->rec->req.key.uri;
    auto it = g_bodies.find(key);
    if (it == g_bodies.end()) {
        f->rec->req.fetchFailed = 1;
        f->rec->req.error = 772;
        f->rec->state = wxesRecFailed;
    } else {
        PPC_FragContent &c = f->rec->req.content;
        c = PPC_FragContent{};
        c.status = 200;
        c.body = wxhtrpbBrigadeInit(it->second.data(), static_cast<uint32_t>(it->second.size()), 0, TestCtx());
        c.contentLength = static_cast<int32_t>(it->second.size());
        c.contentType = "text/html";
        f->rec->state = wxesRecContent;
    }
    // The record is filled in and the running count lowered before the signal, because the signal
    // lets the page go on to read the record and start another fetch.
    --g_running;
    TaskPool_signal(f->pool, f->slot);
    return ASYNC_STATE_DONE;
}

const wxesiFragOpsT kOps = {
    nullptr, nullptr, nullptr,
    [](void *, wxesFragmentRecord *r, TaskPool *pool, int32_t slot, int) -> int32_t {
        auto *f = static_cast<Fetch *>(wxmmMallocF(TestCtx(), sizeof(Fetch), &initValZero_wxmmg, WXMM_COMMENT));
        f->rec = r;
        f->pool = pool;
        f->slot = slot;
        // Later fragments answer sooner, so fetches end out of order.
        f->steps = 8 - (g_started++ % 8);
        ++g_running;
        // The highest count is taken at each start, the only place where the count rises.
        g_maxRunning = std::max(g_maxRunning, g_running);
        Async_StartFiberWithFreeFunc(FiberTypeGeneric, FetchStep, &f->fiber, f, KeepRecord, nullptr);
        return 1;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

int32_t PageStep(int32_t state, void **arg)
{
    Page *p = static_cast<Page *>(*arg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT) ++p->waits;
    // The fiber's initial state is translated to 32, the state assembly starts from; on later
    // turns the fiber's state is the one assembly returned last.
    p->state = PPC_ProcessESI(&p->pc, state == ASYNC_STATE_INIT ? 32 : state);
    if (p->state == PPC_DONE || p->state < 0) {
        p->endState = p->state;
        return ASYNC_STATE_DONE;
    }
    // Blocked on the condition variable: resume in the state returned.
    return p->state;
}

TEST(AssembleFiber, PageFiberWaitsForFetchFibers)
{
    // The set-up is for the whole process, so it is done once even if the test is repeated, while
    // the globals below are reset on each run.
    static bool once = false;
    if (!once) {
        once = true;
        wxhthdrInitDscByLenTab();
        statistics_timerIntervalsPerSecond = 10;
        Async_Init();
        FiberSynch_TimedFiberInit();
    }
    std::string page, expect;
    g_bodies.clear();
    g_running = g_maxRunning = g_started = 0;
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        // The src "/f3" has no host, so the "h" of the key comes from the Host header of the
        // page's request.
        g_bodies["h/f" + n] = "(" + n + ")";
        page += "<esi:include src=\"/f" + n + "\"/>";
        expect += "(" + n + ")";
    }
    // No body is stored for this one, so its fetch fails; with onerror="continue" it adds nothing,
    // and only "end" is expected after "(24)".
    page += "<esi:include src=\"/missing\" onerror=\"continue\"/>end";
    expect += "end";
    PPC_Input in;
    PPC_InputInit(&in, TestCtx());
    PPC_InputAddChunk(&in, page.data(), static_cast<int32_t>(page.size()), nullptr);
    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    ASSERT_EQ(ESI_DoParsing(&store, &in, TestCtx()), 0);
    static const char head[] = "GET /p HTTP/1.1\r\nHost: h\r\n\r\n";
    wxhtreqT *req = wxhtreqNew(TestCtx());
    uint32_t len = sizeof head - 1;
    ASSERT_EQ(wxhtreqFromBuffer(req, head, &len), 0);

    auto *p = new Page;
    CondVar_Init(&p->cv);
    Net_WritevParams_Init(&p->vec);
    ASSERT_EQ(PPC_ProcessESI_Init_x(&p->pc, TestCtx(), store.templateRoot, &in, req, &p->vec, &kOps, nullptr, &p->cv),
              0);
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, PageStep, &p->fiber, p, KeepRecord, nullptr);
    // The limit on turns makes a lost wake-up fail the test instead of hanging it.
    for (int i = 0; i < 1000 && !p->endState; ++i) Async_KeepGoing(nullptr);
    EXPECT_EQ(p->endState, PPC_DONE);
    EXPECT_GT(p->waits, 0);
    // The stub sets no limit itself, so with 26 includes the ceiling of 20 comes from the
    // assembly, which must hold back the other six until fetches end.
    EXPECT_EQ(g_maxRunning, 20);
    EXPECT_EQ(g_started, 26);
    std::string out(p->vec.nTotalLength, '\0');
    Net_WritevParams_Print(&p->vec, out.data());
    // The output must follow the order of the markup although the fetches end in another order.
    EXPECT_EQ(out, expect);
    PPC_ProcessESI_Cleanup(&p->pc);
    Net_WritevParams_Destroy(&p->vec);
    // Fibers are ended before the condition variable and the Page go, since the page's fiber lives
    // inside the Page. KeepRecord frees nothing, so the delete here is the only release.
    Async_TerminateAllFibers();
    CondVar_Destroy(&p->cv);
    delete p;
}
}  // namespace
