// The poll event port: the wake-up, one-shot write interest, the dense
// window under removal, interest and time-out bookkeeping, hang-ups and
// timer delivery.
#include "netio_env.h"

#include <algorithm>
#include <vector>

namespace {

struct Port : ::testing::Test {
    wxnettq tq = nullptr;
    wxnetepT *ep = nullptr;
    wxnetiUsrThrT utg{};
    const wxnetepOpsT *ops = &wxnetepv;
    std::vector<int> fds;
    std::vector<wxnetiConT *> cons;

    void SetUp() override
    {
        NetioInit();
        ASSERT_EQ(wxnetStartup(), 0u);
        ASSERT_EQ(wxnettqInit(wxnetMmCtx, &tq, 16), 0u);
        wxnetErrT err{};
        ASSERT_EQ(wxnetEvTab[0].ops->Ini(wxnetMmCtx, &ep, tq, 16, &err), 0u);
        ASSERT_NE(ep, nullptr);
        utg.ep = ep;
        utg.tq = tq;
    }
    void TearDown() override
    {
        for (wxnetiConT *c : cons) {
            ops->Rmv(ep, c);
            DelCon(c);
        }
        for (int f : fds) close(f);
        ops->Trm(&ep);
        EXPECT_EQ(ep, nullptr);
        wxnettqTerm(&tq);
        wxnetShutdown();
    }
    // A connection on one end of a socket pair; the other end in *peer.
    wxnetiConT *Con(int *peer)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        wxnetiConT *c = NewCon();
        c->sock = sv[0];
        c->utg = &utg;
        EXPECT_EQ(wxnettqNewGrp(tq, &c->timerGroup), 0u);
        cons.push_back(c);
        if (peer) *peer = sv[1];
        return c;
    }
    // The connections of one wait, in list order.
    std::vector<wxnetiConT *> Wait(uint32_t ms, uint32_t *rc = nullptr)
    {
        wxnetiConT *r = nullptr;
        const uint32_t st = ops->Wat(ep, &r, ms);
        if (rc) *rc = st;
        std::vector<wxnetiConT *> out;
        while (r) {
            wxnetiConT *n = r->readyNext;
            r->readyNext = nullptr;
            r->readyQueued = 0;
            out.push_back(r);
            r = n;
        }
        return out;
    }
    uint32_t Get(wxnetiConT *c)
    {
        uint32_t ev = 0;
        ops->Get(ep, c, &ev);
        return ev;
    }
};

TEST_F(Port, CreationLayout)
{
    EXPECT_EQ(ep->cap, 17u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ep->pfds) % 4096u, 0u);
    EXPECT_EQ(reinterpret_cast<void *>(ep->cons), reinterpret_cast<void *>(ep->pfds + ep->cap));
    EXPECT_EQ(ep->lo, 0);
    EXPECT_EQ(ep->hi, 1);   // the wake-up socket
    EXPECT_EQ(ep->wtrPos, 0);
    EXPECT_EQ(ep->wtrPfd->fd, ep->wtrSock);
    for (uint32_t i = 1; i < ep->cap; ++i) EXPECT_EQ(ep->pfds[i].fd, -1);
}

TEST_F(Port, PostWakesAWaitAtOnce)
{
    // Posted before: the wait returns at once.
    ASSERT_EQ(ops->Pst(ep), 0u);
    auto t0 = Clock::now();
    uint32_t rc = 9;
    EXPECT_TRUE(Wait(60000, &rc).empty());
    EXPECT_EQ(rc, 0u);
    EXPECT_LT(MsSince(t0), 60000) << "the post, not the time-out, ended the wait";
    // Posted from another thread while waiting.
    std::thread th([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ops->Pst(ep);
    });
    t0 = Clock::now();
    Wait(60000);
    const int64_t took = MsSince(t0);
    th.join();
    EXPECT_GE(took, 40);
    EXPECT_LT(took, 60000) << "the post, not the time-out, ended the wait";
    // Two posts leave two datagrams: two waits return at once, the third waits.
    ops->Pst(ep);
    ops->Pst(ep);
    t0 = Clock::now();
    Wait(30000);
    Wait(30000);
    EXPECT_LT(MsSince(t0), 30000) << "the two posts, not the time-outs, ended the waits";
    t0 = Clock::now();
    Wait(150);
    EXPECT_GE(MsSince(t0), 120);
}

TEST_F(Port, PollOutIsOneShot)
{
    wxnetiConT *c = Con(nullptr);
    ops->Add(ep, c, WXNET_EV_WRITE);
    auto r = Wait(1000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], c);
    EXPECT_EQ(Get(c), WXNET_EV_WRITE);
    // The socket stays writable, but nothing more is reported...
    auto t0 = Clock::now();
    EXPECT_TRUE(Wait(100).empty());
    EXPECT_GE(MsSince(t0), 80);
    // ...until write interest is registered again.
    ops->Set(ep, c, WXNET_EV_WRITE);
    r = Wait(1000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Get(c), WXNET_EV_WRITE);
}

TEST_F(Port, ReadStaysRegistered)
{
    int peer;
    wxnetiConT *c = Con(&peer);
    ops->Add(ep, c, WXNET_EV_READ);
    ASSERT_EQ(write(peer, "z", 1), 1);
    ASSERT_EQ(Wait(1000).size(), 1u);
    EXPECT_EQ(Get(c), WXNET_EV_READ);
    // Unread data is reported again.
    ASSERT_EQ(Wait(1000).size(), 1u);
    EXPECT_EQ(Get(c), WXNET_EV_READ);
    // Muting READ takes the connection out when it was the only interest.
    ops->Mut(ep, c, WXNET_EV_READ, 1);
    EXPECT_EQ(c->pos, -1);
    ops->Mut(ep, c, WXNET_EV_READ, 0);
    EXPECT_GE(c->pos, 1);
    EXPECT_EQ(c->epEvents, WXNET_EV_READ);
}

TEST_F(Port, UnmutingReadKeepsWriteInterest)
{
    wxnetiConT *c = Con(nullptr);
    ops->Add(ep, c, WXNET_EV_READ | WXNET_EV_WRITE);
    ops->Mut(ep, c, WXNET_EV_READ, 1);
    EXPECT_EQ(c->epEvents, WXNET_EV_WRITE);
    EXPECT_EQ(ep->pfds[c->pos].events, POLLOUT);
    ops->Mut(ep, c, WXNET_EV_READ, 0);
    EXPECT_EQ(c->epEvents, WXNET_EV_READ | WXNET_EV_WRITE);
    EXPECT_EQ(ep->pfds[c->pos].events, POLLOUT | POLLIN | POLLRDNORM);
}

TEST_F(Port, RemovingTheMiddleOfThreeMovesTheLast)
{
    wxnetiConT *a = Con(nullptr);
    wxnetiConT *b = Con(nullptr);
    wxnetiConT *c = Con(nullptr);
    ops->Add(ep, a, WXNET_EV_READ);
    ops->Add(ep, b, WXNET_EV_READ);
    ops->Add(ep, c, WXNET_EV_WRITE);
    EXPECT_EQ(a->pos, 1);
    EXPECT_EQ(b->pos, 2);
    EXPECT_EQ(c->pos, 3);
    EXPECT_EQ(ep->hi, 4);
    EXPECT_EQ(a->epMark, WXNET_EP_MARK);
    ops->Rmv(ep, b);
    EXPECT_EQ(b->pos, -1);
    EXPECT_EQ(c->pos, 2);
    EXPECT_EQ(ep->cons[2], c);
    EXPECT_EQ(ep->pfds[2].fd, c->sock);
    EXPECT_EQ(ep->pfds[2].events, POLLOUT);
    EXPECT_EQ(ep->pfds[3].fd, -1);
    EXPECT_EQ(ep->cons[3], nullptr);
    EXPECT_EQ(ep->hi, 3);
    // Removing the last only lowers hi; removing twice does nothing.
    ops->Rmv(ep, c);
    EXPECT_EQ(ep->hi, 2);
    EXPECT_EQ(a->pos, 1);
    ops->Rmv(ep, c);
    EXPECT_EQ(ep->hi, 2);
    // The moved connection is still served.
    ops->Set(ep, a, WXNET_EV_WRITE);
    auto r = Wait(1000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], a);
}

TEST_F(Port, SetAddsAndKeepsTimeouts)
{
    wxnetiConT *c = Con(nullptr);
    ops->Set(ep, c, WXNET_EV_READ);   // not registered: added
    EXPECT_GE(c->pos, 1);
    EXPECT_EQ(c->epEvents, WXNET_EV_READ);
    ops->Tmr(ep, c, WXNET_EV_RTMO, 5000);
    EXPECT_EQ(c->epEvents, WXNET_EV_READ | WXNET_EV_RTMO);
    ops->Set(ep, c, WXNET_EV_WRITE);
    EXPECT_EQ(c->epEvents, WXNET_EV_WRITE | WXNET_EV_RTMO);
    EXPECT_EQ(ep->pfds[c->pos].events, POLLOUT);
    // Clearing the last interest with a time-out armed keeps it in the set;
    // cancelling the time-out then leaves it there with nothing.
    ops->Clr(ep, c, WXNET_EV_WRITE);
    EXPECT_GE(c->pos, 1);
    EXPECT_EQ(c->epEvents, WXNET_EV_RTMO);
    ops->Tmr(ep, c, WXNET_EV_RTMO, 0);
    EXPECT_EQ(c->epEvents, 0u);
    EXPECT_GE(c->pos, 1);
    const int32_t hi = ep->hi;
    ops->Clr(ep, c, WXNET_EV_READ);   // nothing on epEvents 0
    EXPECT_GE(c->pos, 1);
    // Setting interest again uses the entry it has, not a second one.
    ops->Set(ep, c, WXNET_EV_READ);
    EXPECT_EQ(ep->hi, hi);
    ops->Rmv(ep, c);
    EXPECT_EQ(c->pos, -1);
    EXPECT_EQ(ep->hi, hi - 1);
}

TEST_F(Port, HangUpGivesReadOrError)
{
    int p1, p2;
    wxnetiConT *r = Con(&p1);
    wxnetiConT *w = Con(&p2);
    ops->Add(ep, r, WXNET_EV_READ);
    ops->Add(ep, w, WXNET_EV_OCALL | WXNET_EV_READ);
    shutdown(p1, SHUT_RDWR);
    close(p1);
    close(p2);
    fds.erase(std::remove(fds.begin(), fds.end(), p1), fds.end());
    fds.erase(std::remove(fds.begin(), fds.end(), p2), fds.end());
    auto got = Wait(1000);
    ASSERT_EQ(got.size(), 2u);
    // Handed over in the order poll found them, by entry.
    EXPECT_EQ(got[0], r);
    EXPECT_EQ(got[1], w);
    EXPECT_EQ(Get(r), WXNET_EV_READ);
    EXPECT_EQ(Get(w), WXNET_EV_ERROR);
    EXPECT_EQ(Get(w), WXNET_EV_ERROR);   // the error stays
}

TEST_F(Port, HangUpOnAnEntryAskingForNothingWaitsForInterest)
{
    int peer;
    wxnetiConT *c = Con(&peer);
    ops->Tmr(ep, c, WXNET_EV_UTMO, 60000);   // in the set, asking poll for nothing
    close(peer);
    fds.erase(std::remove(fds.begin(), fds.end(), peer), fds.end());
    // The hang-up is there, but nobody wants to hear of it: after the
    // first wait has set the entry aside, the waits wait.
    EXPECT_TRUE(Wait(100).empty());
    auto t0 = Clock::now();
    EXPECT_TRUE(Wait(100).empty());
    EXPECT_TRUE(Wait(100).empty());
    EXPECT_GE(MsSince(t0), 160);
    // Asking for READ hears of it at once, and the time-out stays armed.
    ops->Set(ep, c, WXNET_EV_READ);
    t0 = Clock::now();
    auto r = Wait(30000);
    EXPECT_LT(MsSince(t0), 30000) << "the hang-up, not the wait's time, ended it";
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Get(c), WXNET_EV_READ);
    EXPECT_EQ(c->epEvents, WXNET_EV_READ | WXNET_EV_UTMO);
    // Without the interest it is quiet again.
    ops->Clr(ep, c, WXNET_EV_READ);
    EXPECT_GE(c->pos, 1);
    EXPECT_TRUE(Wait(100).empty());
    t0 = Clock::now();
    EXPECT_TRUE(Wait(100).empty());
    EXPECT_TRUE(Wait(100).empty());
    EXPECT_GE(MsSince(t0), 160);
}

TEST_F(Port, TimeoutsAreDeliveredOnceAndCancelled)
{
    wxnetiConT *a = Con(nullptr);
    wxnetiConT *b = Con(nullptr);
    ops->Add(ep, a, WXNET_EV_READ);
    ops->Tmr(ep, a, WXNET_EV_RTMO, 100);
    ops->Tmr(ep, b, WXNET_EV_UTMO, 100);   // not registered: enters with no poll events
    EXPECT_GE(b->pos, 1);
    EXPECT_EQ(ep->pfds[b->pos].events, 0);
    const auto t0 = Clock::now();
    std::vector<wxnetiConT *> seen;
    while (seen.size() < 2 && MsSince(t0) < 3000) {
        for (wxnetiConT *c : Wait(50)) {
            const uint32_t ev = Get(c);
            if (c == a) {
                EXPECT_EQ(ev, WXNET_EV_RTMO);
            }
            if (c == b) {
                EXPECT_EQ(ev, WXNET_EV_UTMO);
            }
            seen.push_back(c);
        }
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_GE(MsSince(t0), 90);
    EXPECT_EQ(a->epEvents, WXNET_EV_READ);   // fired once per arming
    EXPECT_EQ(b->epEvents, 0u);
    // A cancelled time-out delivers nothing.
    ops->Tmr(ep, a, WXNET_EV_RTMO, 100);
    ops->Tmr(ep, a, WXNET_EV_RTMO, 0);
    const auto t1 = Clock::now();
    while (MsSince(t1) < 1500)
        for (wxnetiConT *c : Wait(50)) EXPECT_EQ(Get(c), 0u) << (c == a);
}

TEST_F(Port, WaitDoesNotBlockWithConnectionsQueued)
{
    wxnetiConT *c = Con(nullptr);
    ops->Add(ep, c, WXNET_EV_READ);
    // A time-out whose timer cannot be made turns into an error event and
    // queues the connection; the next wait then does not block.
    const uint32_t grp = c->timerGroup;
    c->timerGroup = 0xfffffff0u;   // no such group
    ops->Tmr(ep, c, WXNET_EV_WTMO, 100);
    c->timerGroup = grp;
    if (c->readyQueued) {
        const auto t0 = Clock::now();
        auto r = Wait(30000);
        EXPECT_LT(MsSince(t0), 30000) << "the queued error, not the wait's time, ended it";
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(Get(c), WXNET_EV_ERROR);
    } else {
        GTEST_SKIP() << "the timer queue accepts any group";
    }
}

}  // namespace
