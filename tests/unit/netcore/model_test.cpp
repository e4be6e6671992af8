// Start-up and shutdown of the layer, users and their NetUser threads, the
// request pool, dispatch and connection ids.
#include <sys/resource.h>
#include <vector>
#include <unistd.h>

#include "netcore_env.h"

namespace {

TEST(NetModel, TwoUsersThenShutdownEndsBothThreadsAndNetUtil)
{
    NetTestInit();
    ASSERT_EQ(wxnetStartup(), 0u);
    ASSERT_NE(wxnetUtilTd.thread, nullptr);
    wxnetUserT *fe = nullptr;
    wxnetUserT *os = nullptr;
    wxnetErrT err;
    wxnetUserParamsT p1 = TestUserParams(100, 0);
    wxnetUserParamsT p2 = TestUserParams(0, 50);
    ASSERT_EQ(wxnetUserInit(&p1, nullptr, &fe, &err), 0u);
    ASSERT_EQ(wxnetUserInit(&p2, nullptr, &os, &err), 0u);
    ASSERT_NE(fe, nullptr);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(fe->magic, 0x100facedu);
    EXPECT_EQ(fe->threadCnt, 1u);
    EXPECT_EQ(fe->utg[0].running, 1u);
    EXPECT_EQ(fe->utg[0].budget, 100u);
    EXPECT_EQ(os->utg[0].budget, 50u);
    EXPECT_EQ(fe->utg[0].flags & 1u, 1u);
    EXPECT_EQ(wxnetUsrQ.count, 2u);
    EXPECT_EQ(wxnetListFirst(&wxnetUsrQ), fe);   // appended in order
    const int32_t i1 = wxtdThread_GetThreadTypeIndex(fe->utg[0].thread);
    const int32_t i2 = wxtdThread_GetThreadTypeIndex(os->utg[0].thread);
    const int32_t iu = wxtdThread_GetThreadTypeIndex(wxnetUtilTd.thread);
    EXPECT_NE(i1, i2);
    EXPECT_TRUE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(i1)));
    EXPECT_TRUE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(i2)));

    wxnetShutdown();
    EXPECT_FALSE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(i1)));
    EXPECT_FALSE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(i2)));
    // The NetUtil thread is stopped and joined, not left to time out.
    EXPECT_FALSE(wxtdThread_IsActive(wxtdTypeNetUtil, static_cast<uint32_t>(iu)));
    EXPECT_EQ(wxnetUtilTd.state.load(), 3u);
    EXPECT_EQ(wxnetMmCtx, nullptr);
    EXPECT_EQ(wxnetObjPool, nullptr);
    // A second shutdown does nothing.
    wxnetShutdown();
}

TEST(NetModel, ShutdownIsPromptAndTheLayerStartsAgain)
{
    NetTestInit();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(wxnetStartup(), 0u);
        wxnetUserT *u = nullptr;
        wxnetErrT err;
        wxnetUserParamsT p = TestUserParams();
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &u, &err), 0u);
        const auto t0 = std::chrono::steady_clock::now();
        wxnetShutdown();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // Woken, rather than left to the NetUtil thread's 5 s wait.
        EXPECT_LT(ms, 5000) << "round " << round;
    }
}

std::atomic<int> g_answered{0};
std::atomic<int> g_unreadable{0};
std::atomic<int> g_afterShutdown{0};
std::atomic<int> g_shutdownDone{0};
std::atomic<uint32_t> g_lastFailure{0};   // the last failed lookup's error, cmd << 16 | ose

TEST(NetModel, ShutdownAnswersQueuedLookupsBeforeItFreesAnything)
{
    // The NetUtil thread is joined: a lookup queued before the shutdown is
    // answered before the shutdown returns, never after the layer's memory
    // is gone.
    NetTestInit();
    ASSERT_EQ(wxnetStartup(), 0u);
    g_answered.store(0);
    g_unreadable.store(0);
    g_afterShutdown.store(0);
    g_shutdownDone.store(0);
    g_lastFailure.store(0);
    constexpr int kN = 30;
    for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "80", 4, 0, nullptr, nullptr, nullptr,
                                   [](void *, wxnetErrT *err, uint32_t, wxnetAddrListT *l) {
                                       if (g_shutdownDone.load()) g_afterShutdown.fetch_add(1);
                                       g_answered.fetch_add(1);
                                       // A list given is readable: its memory is still there.
                                       if (l && l->magic != 0x300faced) g_unreadable.fetch_add(1);
                                       if (!l && err) g_lastFailure.store(err->cmd << 16 | (err->ose & 0xffff));
                                   },
                                   nullptr),
                  1u);
    }
    wxnetShutdown();
    g_shutdownDone.store(1);
    EXPECT_EQ(g_answered.load(), kN);
    EXPECT_EQ(g_unreadable.load(), 0);
    // A numeric address always resolves; a failure says what failed.
    EXPECT_EQ(g_lastFailure.load(), 0u) << "command " << (g_lastFailure.load() >> 16) << ", system error "
                                        << (g_lastFailure.load() & 0xffff);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_afterShutdown.load(), 0);
}

TEST(NetModel, RegistrationNeedsARunningLayerAndLeavesTheHandle)
{
    NetTestInit();
    wxnetUserT *keep = reinterpret_cast<wxnetUserT *>(0x1234);
    wxnetErrT err;
    wxnetUserParamsT p = TestUserParams();
    EXPECT_EQ(wxnetUserInit(&p, nullptr, &keep, &err), 2u);
    EXPECT_EQ(keep, reinterpret_cast<wxnetUserT *>(0x1234));
    EXPECT_EQ(err.cmd, 0u);
    EXPECT_EQ(err.pri, 2u);
}

class NetModelRun : public NetLayer {};

TEST_F(NetModelRun, UserTermStopsTheThreadAndClearsTheHandle)
{
    wxnetUserT *u = nullptr;
    wxnetErrT err;
    wxnetUserParamsT p = TestUserParams();
    ASSERT_EQ(wxnetUserInit(&p, nullptr, &u, &err), 0u);
    const int32_t idx = wxtdThread_GetThreadTypeIndex(u->utg[0].thread);
    wxnetUserTerm(&u);
    EXPECT_EQ(u, nullptr);
    EXPECT_FALSE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(idx)));
    EXPECT_EQ(wxnetUsrQ.count, 0u);
}

TEST_F(NetModelRun, ConnectionPoolObjectsAreBuiltByTheConstructor)
{
    wxnetUserT *u = nullptr;
    wxnetErrT err;
    wxnetUserParamsT p = TestUserParams(0, 200);
    ASSERT_EQ(wxnetUserInit(&p, nullptr, &u, &err), 0u);
    // At least max(128, budget) objects exist from the start.
    EXPECT_GE(u->conPool->nTotal, 200u);
    wxnetiConT *c = static_cast<wxnetiConT *>(wxopGet(u->conPool));
    EXPECT_EQ(c->magic, 0x200facedu);
    EXPECT_EQ(c->flags.load(), 1u);
    EXPECT_EQ(c->ugbl, u);
    EXPECT_EQ(c->rahDoneCnt, 0u);
    EXPECT_TRUE(wxnetListEmpty(&c->rahDone));
    EXPECT_EQ(wxtdMutex_IsValidF(&c->conMutex, WXMM_COMMENT), 1);
    EXPECT_EQ(wxtdMutex_IsValidF(&c->rahMutex, WXMM_COMMENT), 1);
    wxopRel(u->conPool, c);
}

TEST_F(NetModelRun, RequestsComeClearedWithTheirMagic)
{
    wxnetOpT *a = wxnetiOpGet();
    EXPECT_EQ(a->magic, 0x400facedu);
    a->code = 5;
    a->state = 2;
    a->u.send.total = 77;
    a->err.pri = 2816;
    wxnetiOpRel(a);
    // The pool hands back the freed object first.
    wxnetOpT *b = wxnetiOpGet();
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->magic, 0x400facedu);
    EXPECT_EQ(b->state, 0u);
    EXPECT_EQ(b->u.send.total, 0u);
    EXPECT_EQ(b->err.pri, 0u);
    wxnetiOpRel(b);
    // 1024 objects are made at start-up.
    EXPECT_GE(wxnetObjPool->nTotal, 1024u);
}

TEST_F(NetModelRun, DispatchQueuesInOrderAndWakesAWaitingThread)
{
    // A thread record without a thread: the queue can be looked at.
    wxnetiUsrThrT utg;
    memset(static_cast<void *>(&utg), 0, sizeof utg);
    wxtdMutex_NewF(&utg.reqMutex, WXMM_COMMENT);
    wxnetListInit(&utg.reqQueue);
    wxnetOpT *ops[3];
    for (int i = 0; i < 3; ++i) {
        ops[i] = wxnetiOpGet();
        ops[i]->code = wxnetOpSend;
        ops[i]->state = 1;
        ops[i]->utg = &utg;
    }
    utg.waiting.store(1);
    for (auto *op : ops) wxnetiOpDispatch(nullptr, op);
    EXPECT_EQ(utg.reqCnt, 3u);
    EXPECT_EQ(utg.posted.load(), 1u);
    EXPECT_EQ(utg.waiting.load(), 0u);
    for (auto *op : ops) {
        EXPECT_EQ(wxnetListPop(&utg.reqQueue), op);
        wxnetiOpRel(op);
    }
    wxtdMutex_DeleteF(&utg.reqMutex, WXMM_COMMENT);
}

// What a failed registration must leave: the code with {0 "initialization",
// code} in err, the caller's handle as it was, the user list as it was.
void ExpectFailedRegistration(uint32_t rc, uint32_t want, const wxnetErrT &err, wxnetUserT *handle,
                              uint32_t usersBefore)
{
    EXPECT_EQ(rc, want);
    EXPECT_EQ(err.cmd, 0u);
    EXPECT_EQ(err.pri, want);
    EXPECT_EQ(handle, reinterpret_cast<wxnetUserT *>(0x5150));
    EXPECT_EQ(wxnetUsrQ.count, usersBefore);
}

TEST_F(NetModelRun, RegistrationWhoseEventPortFailsLeavesNoUser)
{
    wxnetUserT *first = nullptr;
    wxnetErrT err;
    wxnetUserParamsT p = TestUserParams();
    ASSERT_EQ(wxnetUserInit(&p, nullptr, &first, &err), 0u);
    // No descriptor left for the event port's wake-up socket.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    wxnetUserT *handle = reinterpret_cast<wxnetUserT *>(0x5150);
    const uint32_t rc = wxnetUserInit(&p, nullptr, &handle, &err);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ExpectFailedRegistration(rc, 2u, err, handle, 1u);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EMFILE));
    EXPECT_EQ(wxnetListFirst(&wxnetUsrQ), first);
    // The slot that failed user would have used is still free.
    wxnetUserT *second = nullptr;
    EXPECT_EQ(wxnetUserInit(&p, nullptr, &second, &err), 0u);
    EXPECT_EQ(wxnetUsrQ.count, 2u);
}

TEST_F(NetModelRun, AUserWhoseThreadCannotStartLeavesNoUser)
{
    // Users take the NetUser threads of the table until two are left (the
    // first with one, the others with as many as a user may run).  One
    // that asks for three starts two and fails on the third, and stops
    // those two again: a user of two still fits, and after it nothing.
    const uint32_t slots = wxtdThread_GetTypeRow(wxtdTypeNetUser)->maxCount;
    ASSERT_GT(slots, 3u);
    std::vector<wxnetUserT *> users;
    wxnetErrT err;
    auto reg = [&](uint32_t count) {
        wxnetUserParamsT p = TestUserParams();
        p.count = count;
        wxnetUserT *u = nullptr;
        const uint32_t rc = wxnetUserInit(&p, nullptr, &u, &err);
        if (rc == 0) users.push_back(u);
        return rc;
    };
    uint32_t left = slots;
    for (uint32_t c = 1; left > 2; c = WXNET_UTG_MAX) {
        const uint32_t n = left - 2 < c ? left - 2 : c;
        ASSERT_EQ(reg(n), 0u);
        EXPECT_EQ(users.back()->threadCnt, n);
        left -= n;
    }
    wxnetUserT *handle = reinterpret_cast<wxnetUserT *>(0x5150);
    wxnetUserParamsT p = TestUserParams();
    p.count = 3;
    uint32_t rc = wxnetUserInit(&p, nullptr, &handle, &err);
    ExpectFailedRegistration(rc, 2u, err, handle, static_cast<uint32_t>(users.size()));
    ASSERT_EQ(reg(2), 0u);
    p.count = 1;
    rc = wxnetUserInit(&p, nullptr, &handle, &err);
    ExpectFailedRegistration(rc, 2u, err, handle, static_cast<uint32_t>(users.size()));
    // Every running user is untouched and its threads still run.
    for (wxnetUserT *u : users)
        for (uint32_t i = 0; i < u->threadCnt; ++i) {
            const int32_t idx = wxtdThread_GetThreadTypeIndex(u->utg[i].thread);
            EXPECT_TRUE(wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(idx)));
        }
}

TEST_F(NetModelRun, ARequestBehindATerminateIsNeverExecuted)
{
    wxnetUserT *u = nullptr;
    wxnetErrT err;
    wxnetUserParamsT p = TestUserParams();
    ASSERT_EQ(wxnetUserInit(&p, nullptr, &u, &err), 0u);
    wxnetiUsrThrT *utg = &u->utg[0];
    wxnetiConT *con = wxnetiConGet(u, utg, WXNET_KIND_OUT, 0, 2, nullptr);
    ASSERT_NE(con, nullptr);
    const int32_t idx = wxtdThread_GetThreadTypeIndex(utg->thread);
    // Both requests are queued under one hold of the queue, so the thread
    // finds them together: the terminate first, the timer behind it.
    wxnetOpT *term = wxnetiOpGet();
    term->code = wxnetOpTerm;
    term->state = 1;
    term->utg = utg;
    wxnetOpT *tmr = wxnetiOpGet();
    tmr->code = wxnetOpTimer;
    tmr->timerVal = 10;
    tmr->state = 1;
    tmr->utg = utg;
    tmr->con = con;
    con->timerCb = [](wxnetiConT *, void *) {};
    wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
    wxnetListAppend(&utg->reqQueue, &term->qLink);
    wxnetListAppend(&utg->reqQueue, &tmr->qLink);
    utg->reqCnt += 2;
    wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
    utg->posted.store(1);
    if (utg->waiting.exchange(0) == 1) (void)wxnetepv.Pst(utg->ep);
    ASSERT_TRUE(WaitFor([&] { return !wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(idx)); }));
    // The timer request was never taken: not armed, still queued.
    EXPECT_EQ(con->flags.load() & WXNET_CF_TIMER, 0u);
    EXPECT_EQ(tmr->state, 1u);
    EXPECT_EQ(wxnetListFirst(&utg->reqQueue), tmr);
    con->timerCb = nullptr;
    // Termination copes with a thread that has already ended.
    wxnetUserTerm(&u);
    EXPECT_EQ(wxnetUsrQ.count, 0u);
}

TEST(NetModelIds, ConnectionIdsStartAtOneAndSkipZero)
{
    wxnetConnID.store(0);
    EXPECT_EQ(wxnetiNextConnId(), 1u);
    EXPECT_EQ(wxnetiNextConnId(), 2u);
    wxnetConnID.store(0xfffffffeu);
    EXPECT_EQ(wxnetiNextConnId(), 0xffffffffu);
    EXPECT_EQ(wxnetiNextConnId(), 1u);
}

TEST(NetModelClock, TheClockMovesAtAHundredTicksASecond)
{
    EXPECT_EQ(wxnetiClockTicksPerSec(), 100u);
    // Ticks of 10 ms against the steady clock read around them (a loaded
    // machine may sleep longer than asked: only the rate is checked).
    const auto s0 = std::chrono::steady_clock::now();
    const int64_t t0 = wxnetiClockTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t t1 = wxnetiClockTick();
    const auto s1 = std::chrono::steady_clock::now();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(s1 - s0).count();
    const int64_t d = t1 - t0;
    EXPECT_GE(d, 4);
    EXPECT_LE(d, ms / 10 + 1);
}

}  // namespace

namespace {

// Events and requests of a connection run on the thread that owns it; a
// connection met on any other thread is a fault the layer reports and
// stops on.
TEST(NetModelOwner, AConnectionMetOffItsOwnerThreadIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static wxnetiUsrThrT a{}, b{};
    static wxnetiConT con{};
    con.utg = &a;
    struct Row {
        const char    *what;
        wxnetiUsrThrT *running;   // the NetUser thread the check runs on
        wxnetiUsrThrT *handler;   // the record the handler was given
    } rows[] = {
        {"another thread's handler", &b, &b},
        {"not a NetUser thread", nullptr, &a},
        {"the owner's record on another thread", &b, &a},
    };
    for (const Row &r : rows)
        EXPECT_DEATH(
            {
                wxnetiCurUtg = r.running;
                wxnetiOwnerCheck(r.handler, &con);
            },
            "")
            << r.what;
    // On the owner thread nothing happens.
    wxnetiCurUtg = &a;
    wxnetiOwnerCheck(&a, &con);
    wxnetiCurUtg = nullptr;
}

}  // namespace
