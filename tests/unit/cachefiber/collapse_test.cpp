// Requests for one document collapse onto one origin fetch: waiters sleep
// on the document's condition variable, the fetcher wakes them all when a
// body arrives and exactly one (the next fetcher) when the fetch failed.
// Fibers run on the test thread, with every collection handler run on
// every allocation, so the pins are what keeps the document alive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache/wxca.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
// The collection stand-in: frees obsolete records nobody holds.
int Collect(uint32_t)
{
    for (uint64_t b = 0; b < wxcaGetNumHashBuckets(); ++b) {
        wxcaDocT **head = wxcaGetBucketHead(b);
        wxcaDocT *prev = nullptr;
        for (wxcaDocT *d = *head; d;) {
            wxcaDocT *next = d->pNextDocument;
            if (d->bDocObsolete && !d->numReaders && !d->bInUpdate && !d->numSlaveDocument) Cache_Delete_Bucket_x(d, prev, head);
            else prev = d;
            d = next;
        }
    }
    return 0;
}

struct Env : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxmmInit();
        wxtdThread_InitF(WXMM_COMMENT);
        (void)wxlgelLoadMsgFile();
        Utl_HashInit();
        statistics_timerIntervalsPerSecond = 10;
        statistics_timerCount.store(1000);
        Async_Init();
        FiberSynch_TimedFiberInit();
        cache_settings.numHashBuckets = 211;
        ASSERT_EQ(Cache_Initialize(), 0);
        wxmmRegisterGCFunction(Collect, "Cache", 0);
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The origin: fetchers wait here until the test answers.
CondVar g_origin;
int g_failuresLeft = 0;   // the next fetches that fail
int g_fetches = 0, g_served = 0, g_fetchersNow = 0, g_maxFetchers = 0;
std::string g_site = "c", g_uri = "/collapse";

wxcaKeyT Key(void)
{
    wxcaKeyT k{};
    k.SiteName = wxtx{static_cast<uint32_t>(g_site.size()), g_site.data()};
    k.URI = wxtx{static_cast<uint32_t>(g_uri.size()), g_uri.data()};
    k.Method = wxtx{3, const_cast<char *>("GET")};
    return k;
}

struct Request {
    Fiber     f;
    wxcaDocT *doc;   // pinned while the request waits or fetches
};

bool Usable(const wxcaDocT *d)
{
    for (const wxcaVerT *v = d->pDocVersionList; v; v = v->next)
        if (v->pDocBufferList && v->pDocBufferList->removalTimestamp > static_cast<int64_t>(statistics_timerCount.load()))
            return true;
    return false;
}

enum : int32_t { kDecide = 0, kWoken = 1, kFetched = 2 };

void BecomeFetcher(Request *r)
{
    ++g_fetchersNow;
    if (g_fetchersNow > g_maxFetchers) g_maxFetchers = g_fetchersNow;
    Cache_StartRecordingInvs(r->doc);
    CondVar_Wait(&g_origin);
}

int32_t RequestStep(int32_t state, void **)
{
    Request *r = static_cast<Request *>(Async_GetCurrentFiber()->pContext);
    switch (state) {
    case kWoken:
        // Decide again from the table: the record may have gone obsolete.
        --r->doc->numReaders;
        r->doc = nullptr;
        [[fallthrough]];
    case kDecide: {
        wxcaKeyT k = Key();
        wxcaDocT *d = nullptr;
        if (Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr) != wxcaLookupFound) {
            wxcaInsertParamsT p{};
            p.sitePatternIndex = -1;
            p.ownerSlot = p.bucket = -1;
            p.cacheReason = 1;
            if (wxcaInsertDocument(&k, 0, &p, &d) != 0) return ASYNC_STATE_DONE;
            r->doc = d;
            ++d->numReaders;
            BecomeFetcher(r);
            return kFetched;
        }
        if (Usable(d)) {
            ++g_served;
            return ASYNC_STATE_DONE;
        }
        r->doc = d;
        ++d->numReaders;
        if (d->bInUpdate) {
            CondVar_Wait(&d->updateCondVar);
            return kWoken;
        }
        d->bInUpdate = 1;
        BecomeFetcher(r);
        return kFetched;
    }
    case kFetched: {
        ++g_fetches;
        --g_fetchersNow;
        wxcaDocT *d = r->doc;
        if (g_failuresLeft > 0) {
            --g_failuresLeft;
            wxcaReleaseUpdate(d, wxcaFillFailed);
        } else {
            wxcaDocBufListT *l = nullptr;
            Cache_DocumentBufferListInit(&l);
            wxcaSetDocumentTimestamps(l, 0, 0, 0, wxcaNever, wxcaNever);
            wxcaBodyAppend(l, "body", 4, 8);
            wxcaLinkBufferList(d, nullptr, l);
            Cache_EndRecordingInvs(d);
            wxcaReleaseUpdate(d, wxcaFillNewBody);
            ++g_served;
        }
        --d->numReaders;
        r->doc = nullptr;
        return ASYNC_STATE_DONE;
    }
    default:
        return ASYNC_STATE_DONE;
    }
}

void FreeRequest(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

void Start(int n)
{
    for (int i = 0; i < n; ++i) {
        Request *r = static_cast<Request *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Request), &initValZero_wxmmg, WXMM_COMMENT));
        Async_StartFiberWithFreeFunc(FiberTypeGeneric, RequestStep, &r->f, nullptr, FreeRequest, r);
    }
}

int Fibers(void)
{
    int n = 0;
    for (Fiber *p = ptiFibers.load(); p; p = p->pNext) ++n;
    return n;
}

void RunFibers(void)
{
    for (int i = 0; i < 20; ++i) Async_KeepGoing(nullptr);
}

class Collapse : public ::testing::Test {
protected:
    void SetUp() override
    {
        Async_TerminateAllFibers();
        CondVar_Init(&g_origin);
        g_fetches = g_served = g_fetchersNow = g_maxFetchers = 0;
        g_failuresLeft = 0;
        gcOnEveryAlloc_wxmmg.store(1);
    }
    void TearDown() override
    {
        gcOnEveryAlloc_wxmmg.store(0);
        wxcaKeyT k = Key();
        wxcaDocT *d = nullptr;
        if (Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr) == wxcaLookupFound) wxcaObsoleteDocument(d);
        Collect(0);
        Async_TerminateAllFibers();
    }
};

TEST_F(Collapse, WaitersShareOneFetch)
{
    Start(4);
    RunFibers();
    EXPECT_EQ(Fibers(), 4);   // one fetcher at the origin, three waiters
    EXPECT_EQ(FiberList_GetNumFibers(&g_origin.list), 1u);
    CondVar_Signal(&g_origin);
    RunFibers();
    EXPECT_EQ(g_fetches, 1);
    EXPECT_EQ(g_served, 4);
    EXPECT_EQ(Fibers(), 0);
}

TEST_F(Collapse, AFailedFetchHandsOverToOneWaiter)
{
    g_failuresLeft = 2;
    Start(4);
    RunFibers();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(FiberList_GetNumFibers(&g_origin.list), 1u) << round;
        CondVar_Signal(&g_origin);
        RunFibers();
    }
    EXPECT_EQ(g_fetches, 3);       // two failures, then the body
    EXPECT_EQ(g_maxFetchers, 1);   // never two fetchers at once
    EXPECT_EQ(g_served, 2);        // the two failed fetchers give up
    EXPECT_EQ(Fibers(), 0);
}

TEST_F(Collapse, AnObsoleteDocumentWakesEveryWaiter)
{
    Start(3);
    RunFibers();
    // The response turned out not cacheable: the fetcher obsoletes the
    // record and lets everyone decide again.
    wxcaKeyT k = Key();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr), wxcaLookupFound);
    EXPECT_EQ(d->numReaders, 3u);   // the fetcher and two waiters hold it
    wxcaObsoleteDocument(d);
    ++d->numReaders;                // the test's own hold for the next lines
    wxcaReleaseUpdate(d, wxcaFillNotCacheable);
    EXPECT_EQ(CondVar_NoFibers(&d->updateCondVar), 1);
    --d->numReaders;
    RunFibers();
    // The two waiters found no record: one fetches anew, one waits on it.
    EXPECT_EQ(FiberList_GetNumFibers(&g_origin.list), 2u);
    CondVar_Broadcast(&g_origin);
    RunFibers();
    EXPECT_EQ(Fibers(), 0);
    EXPECT_GE(g_served, 2);
}
}  // namespace
