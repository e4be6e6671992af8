// Helpers of the NetUser-thread tests: hand-built address lists, the
// callbacks that record what the thread reports, and a fixture that runs
// the layer with one registered user.
#ifndef NETIO_USER_H
#define NETIO_USER_H

#include "net_probe.h"
#include "netio_env.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

// A hand-built address list of 127.0.0.1 entries.
struct List {
    // Raw storage in which the constructor builds the list by placement new, so no heap block is
    // owned. The pointer l and the entry links point into this same object, so it has to stay in
    // place while the list is in use.
    alignas(wxnetAddrListT) unsigned char mem[sizeof(wxnetAddrListT)];
    wxnetAddrEntryT e[4];
    wxnetAddrListT *l;
    // Takes one to four ports, as e holds four entries. With three ports and cursor 1, first is
    // still e[0] while cursor starts at e[1].
    List(std::initializer_list<uint16_t> ports, int cursor = 0)
    {
        l = new (mem) wxnetAddrListT();
        l->magic = WXNET_ADDRLIST_MAGIC;
        // This one reference stands for the test itself, which is why Released compares with 1 and
        // not 0.
        l->refCnt.store(1);
        l->host = nullptr;
        l->service = nullptr;
        int i = 0;
        for (uint16_t p : ports) {
            LoopEntry(&e[i], p);
            if (i > 0) e[i - 1].next = &e[i];
            ++i;
        }
        l->first = &e[0];
        l->cursor.store(&e[cursor]);
    }
    // Every connection made from the list has let it go (the NetUser
    // thread does so after the close callback).
    bool Released() const { return l->refCnt.load() == 1; }
};

struct Events {
    std::mutex m;
    std::vector<std::pair<uint32_t, uint32_t>> ev;   // event, value
};
// EventCb gets no data pointer, so the running fixture publishes its Events here.
inline Events *g_events = nullptr;

inline int EventCb(const wxnetUserEventT *e)
{
    if (g_events) {
        std::lock_guard<std::mutex> g(g_events->m);
        g_events->ev.emplace_back(e->event, e->value);
    }
    return 0;
}

struct Accepts {
    std::mutex m;
    std::vector<wxnetiConT *> cons;
    std::atomic<int> n{0};
    int sndbuf = 0;   // set on each accepted socket when not 0
    // Gives null for an index not accepted yet, so a test may ask early.
    wxnetiConT *Get(size_t i)
    {
        std::lock_guard<std::mutex> g(m);
        return i < cons.size() ? cons[i] : nullptr;
    }
};

inline void AcceptCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Accepts *a = static_cast<Accepts *>(data);
    // Done before con is published below, so a test that finds the connection also finds its
    // buffer size set.
    if (a->sndbuf) setsockopt(con->sock, SOL_SOCKET, SO_SNDBUF, &a->sndbuf, sizeof a->sndbuf);
    std::lock_guard<std::mutex> g(a->m);
    a->cons.push_back(con);
    // Counted after the push: once n reads 2, Get(1) finds the second connection.
    a->n.fetch_add(1);
}

struct Xfer {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> bytes{0};
    // 99 marks a value no callback has stored yet, which tells it apart from a stored 0.
    std::atomic<uint32_t> pri{99};
    std::atomic<uint32_t> cmd{99};
};

inline void XferCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    Xfer *x = static_cast<Xfer *>(data);
    x->bytes.store(bytes);
    x->pri.store(err->pri);
    x->cmd.store(err->cmd);
    // Raised last, so a test that waits for calls to rise then reads values already stored.
    x->calls.fetch_add(1);
}

struct Conn {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> pri{99};
    std::atomic<uint16_t> remotePort{0};
    std::atomic<int64_t> whenMs{0};
    // Taken when the Conn is constructed, so whenMs also counts any time spent before the connect
    // call.
    Clock::time_point t0 = Clock::now();
};

inline void ConnCb(wxnetiConT *con, wxnetErrT *err, void *data)
{
    Conn *c = static_cast<Conn *>(data);
    c->pri.store(err->pri);
    c->remotePort.store(con->remotePort);
    c->whenMs.store(MsSince(c->t0));
    c->calls.fetch_add(1);
}

inline std::atomic<int> g_closed{0};
inline void CloseCb(wxnetiConT *, void *) { g_closed.fetch_add(1); }

struct User : ::testing::Test {
    wxnetUserT *user = nullptr;
    Events events;
    void SetUp() override
    {
        NetioInit();
        ASSERT_EQ(wxnetStartup(), 0u);
        g_events = &events;
        g_closed.store(0);
    }
    void TearDown() override
    {
        // Shutdown comes before the pointer is cleared, so events reported during it are still
        // recorded.
        wxnetShutdown();
        g_events = nullptr;
    }
    void Register(uint32_t maxIncon, uint32_t limit3 = 64, wxnetUserEventCb cb = EventCb, uint32_t threads = 1)
    {
        wxnetUserParamsT p{};
        p.flags = 0x31;
        p.bufSize = p.sndBuf = p.rcvBuf = 32768;
        p.maxIncon = maxIncon;
        p.limit3 = limit3;
        p.lingerTime = 2000;
        p.count = threads;
        wxnetErrT err{};
        // A failed ASSERT leaves only Register; the calling test runs on.
        ASSERT_EQ(wxnetUserInit(&p, cb, &user, &err), 0u);
    }
    wxnetiConT *Listen(List &list, Accepts *acc, uint32_t ansMax = 0, uint32_t ansMin = 0, uint32_t iblMax = 0)
    {
        wxnetiConT *lead = nullptr;
        wxnetErrT err{};
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(wxnetListen(user, list.l, ansMax, ansMin, iblMax, 128, 0, 0, 1, AcceptCb, acc, nullptr, &lead,
                              &err),
                  0u)
            << err.cmd << "/" << err.pri << "/" << err.ose;
        return lead;
    }
    // Counts kept under the user's lock.
    uint32_t UnderUserLock(const uint32_t &field)
    {
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        // The field comes by reference so that it is read here, with the lock held; a by-value
        // parameter would be read before the lock.
        const uint32_t n = field;
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        return n;
    }
    uint32_t Incon() { return UnderUserLock(user->incon); }
    uint32_t Outcon() { return UnderUserLock(user->outcon); }
    uint32_t Anscon(wxnetiConT *lead) { return UnderUserLock(lead->anscon); }
};

#endif
