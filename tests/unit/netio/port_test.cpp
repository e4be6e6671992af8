// Both event ports (poll and epoll) against the same expectations: write
// interest is one-shot, what arrives while reading is muted is heard when
// it is unmuted, a hang-up reaches the interest that comes after it, a read
// nobody asks for leaves the read time-out alone (also on a listener),
// a pass takes its sockets in the order they became ready,
// and, for epoll, a socket closed before its removal cannot take another
// connection's registration with it.
#include "netio_env.h"

#include <vector>

namespace {

struct Ports : ::testing::TestWithParam<int> {
    wxnettq tq = nullptr;
    wxnetepT *ep = nullptr;
    wxnetiUsrThrT utg{};
    const wxnetepOpsT *ops = nullptr;
    std::vector<int> fds;
    std::vector<wxnetiConT *> cons;

    void SetUp() override
    {
        ops = wxnetEvTab[GetParam()].ops;
        ASSERT_NE(ops, nullptr);
        NetioInit();
        ASSERT_EQ(wxnetStartup(), 0u);
        ASSERT_EQ(wxnettqInit(wxnetMmCtx, &tq, 16), 0u);
        wxnetErrT err{};
        ASSERT_EQ(ops->Ini(wxnetMmCtx, &ep, tq, 16, &err), 0u);
        utg.ep = ep;
        utg.tq = tq;
    }
    void TearDown() override
    {
        for (wxnetiConT *c : cons) {
            ops->Rmv(ep, c);
            DelCon(c);
        }
        for (int f : fds)
            if (f >= 0) close(f);
        ops->Trm(&ep);
        wxnettqTerm(&tq);
        wxnetShutdown();
    }
    wxnetiConT *Con(int *peer, uint32_t kind = WXNET_KIND_IN)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        wxnetiConT *c = NewCon();
        c->sock = c->fd = sv[0];
        c->pos = -1;
        c->kind = kind;
        c->utg = &utg;
        EXPECT_EQ(wxnettqNewGrp(tq, &c->timerGroup), 0u);
        cons.push_back(c);
        if (peer) *peer = sv[1];
        return c;
    }
    // The events of c over waits of up to ms in all (0 when none came).
    uint32_t EventsOf(wxnetiConT *c, int64_t ms)
    {
        const auto t0 = Clock::now();
        do {
            wxnetiConT *r = nullptr;
            ops->Wat(ep, &r, 50);
            uint32_t got = 0;
            while (r) {
                wxnetiConT *n = r->readyNext;
                r->readyNext = nullptr;
                r->readyQueued = 0;
                uint32_t ev = 0;
                ops->Get(ep, r, &ev);
                if (r == c) got |= ev;
                r = n;
            }
            if (got) return got;
        } while (MsSince(t0) < ms);
        return 0;
    }
};

TEST_P(Ports, WriteInterestIsOneShot)
{
    wxnetiConT *c = Con(nullptr);
    ops->Add(ep, c, WXNET_EV_WRITE);
    EXPECT_EQ(EventsOf(c, 1000), WXNET_EV_WRITE);
    EXPECT_EQ(EventsOf(c, 150), 0u);
    ops->Set(ep, c, WXNET_EV_WRITE);
    EXPECT_EQ(EventsOf(c, 1000), WXNET_EV_WRITE);
}

TEST_P(Ports, WhatArrivesWhileReadIsMutedIsHeardWhenUnmuted)
{
    int peer;
    wxnetiConT *c = Con(&peer);
    ops->Add(ep, c, WXNET_EV_READ);
    EXPECT_EQ(EventsOf(c, 100), 0u);
    ops->Mut(ep, c, WXNET_EV_READ, 1);
    ASSERT_EQ(write(peer, "x", 1), 1);
    EXPECT_EQ(EventsOf(c, 150), 0u);
    ops->Mut(ep, c, WXNET_EV_READ, 0);
    EXPECT_EQ(EventsOf(c, 1000), WXNET_EV_READ);
    // Read and drained: the next byte is heard again.
    char b;
    ASSERT_EQ(read(c->sock, &b, 1), 1);
    c->epSeen &= ~WXNET_SEEN_IN;
    EXPECT_EQ(EventsOf(c, 150), 0u);
    ASSERT_EQ(write(peer, "y", 1), 1);
    EXPECT_EQ(EventsOf(c, 1000), WXNET_EV_READ);
}

TEST_P(Ports, HangUpWithoutInterestReachesTheInterestThatComes)
{
    int peer;
    wxnetiConT *c = Con(&peer);
    ops->Add(ep, c, WXNET_EV_READ);
    ops->Mut(ep, c, WXNET_EV_READ, 1);
    ops->Tmr(ep, c, WXNET_EV_UTMO, 60000);   // keeps it in the set
    close(peer);
    fds.back() = -1;
    EXPECT_EQ(EventsOf(c, 150), 0u);
    ops->Mut(ep, c, WXNET_EV_READ, 0);
    EXPECT_EQ(EventsOf(c, 1000), WXNET_EV_READ);
}

TEST_P(Ports, AReadNobodyAsksForLeavesTheReadTimeOut)
{
    // A data connection and a listener (whose accept rests on a timer).
    for (uint32_t kind : {static_cast<uint32_t>(WXNET_KIND_IN), static_cast<uint32_t>(WXNET_KIND_LSN)}) {
        SCOPED_TRACE(kind);
        int peer;
        wxnetiConT *c = Con(&peer, kind);
        ops->Add(ep, c, WXNET_EV_READ);
        ops->Clr(ep, c, WXNET_EV_READ);
        ops->Tmr(ep, c, WXNET_EV_RTMO, 100);
        ASSERT_EQ(write(peer, "x", 1), 1);
        // The timer queue is driven once a second.
        EXPECT_EQ(EventsOf(c, 2500), WXNET_EV_RTMO);
    }
}

TEST_P(Ports, ThePassTakesItsSocketsInTheOrderTheyBecameReady)
{
    // Taken last-first, a busy thread would serve first in one pass the
    // socket it served last in the one before, and a client's wait would
    // swing between none and two passes.  A socket that leaves the list,
    // first or last, leaves the rest in order and appending working.
    wxnetiConT *a = Con(nullptr), *b = Con(nullptr), *c = Con(nullptr), *d = Con(nullptr);
    const auto pass = [&] {
        std::vector<wxnetiConT *> got;
        wxnetiConT *r = nullptr;
        wxnetepHandOver(ep, &r, 0);
        for (; r; r = r->readyNext) {
            r->readyQueued = 0;
            got.push_back(r);
        }
        return got;
    };
    for (wxnetiConT *x : {a, b, c, a}) wxnetepQueue(ep, x);
    EXPECT_EQ(pass(), (std::vector<wxnetiConT *>{a, b, c}));
    for (wxnetiConT *x : {a, b, c}) wxnetepQueue(ep, x);
    wxnetepUnqueue(ep, c);
    wxnetepQueue(ep, d);
    wxnetepQueue(ep, c);
    wxnetepUnqueue(ep, a);
    EXPECT_EQ(pass(), (std::vector<wxnetiConT *>{b, d, c}));
    wxnetepQueue(ep, a);
    wxnetepUnqueue(ep, a);
    EXPECT_TRUE(pass().empty());
    wxnetepQueue(ep, d);
    EXPECT_EQ(pass(), (std::vector<wxnetiConT *>{d}));
}

INSTANTIATE_TEST_SUITE_P(Poll, Ports, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Epoll, Ports, ::testing::Values(4));

TEST(Epoll, ASocketClosedBeforeItsRemovalLeavesTheNextOwnerOfItsNumberWatched)
{
    NetioInit();
    ASSERT_EQ(wxnetStartup(), 0u);
    wxnettq tq = nullptr;
    ASSERT_EQ(wxnettqInit(wxnetMmCtx, &tq, 16), 0u);
    wxnetepT *ep = nullptr;
    wxnetErrT err{};
    const wxnetepOpsT *ops = &wxnetepEpv;
    ASSERT_EQ(ops->Ini(wxnetMmCtx, &ep, tq, 16, &err), 0u);
    wxnetiUsrThrT utg{};
    utg.ep = ep;
    utg.tq = tq;
    wxnetiConT *a = NewCon();
    wxnetiConT *b = NewCon();
    int sa[2], sb[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sa), 0);
    a->sock = a->fd = sa[0];
    a->pos = -1;
    a->utg = &utg;
    ASSERT_EQ(ops->Add(ep, a, WXNET_EV_READ), 0u);
    // The abort road: the socket is closed first, the removal comes later.
    close(sa[0]);
    a->sock = a->fd = -1;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sb), 0);
    ASSERT_EQ(sb[0], sa[0]);   // the number is taken again at once
    b->sock = b->fd = sb[0];
    b->pos = -1;
    b->utg = &utg;
    ASSERT_EQ(ops->Add(ep, b, WXNET_EV_READ), 0u);
    ops->Rmv(ep, a);
    EXPECT_EQ(ep->hi, 2);   // the wake-up and b
    ASSERT_EQ(write(sb[1], "x", 1), 1);
    wxnetiConT *r = nullptr;
    ASSERT_EQ(ops->Wat(ep, &r, 1000), 0u);
    ASSERT_EQ(r, b);
    uint32_t ev = 0;
    ops->Get(ep, b, &ev);
    EXPECT_EQ(ev, WXNET_EV_READ);
    b->readyQueued = 0;
    b->readyNext = nullptr;
    ops->Rmv(ep, b);
    EXPECT_EQ(ep->hi, 1);
    close(sa[1]);
    close(sb[0]);
    close(sb[1]);
    DelCon(a);
    DelCon(b);
    ops->Trm(&ep);
    wxnettqTerm(&tq);
    wxnetShutdown();
}

}  // namespace
