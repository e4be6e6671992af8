// Runs a test's read on the NetUser thread that serves a connection, from
// the connection's user timer: fields that thread alone writes are read
// where they are written, and what the test did before is ordered before
// what the thread does after.  The connection's timer must be free.
#ifndef NET_PROBE_H
#define NET_PROBE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "net/wxnet_int.h"
#include "proc.h"

struct NetProbe {
    std::function<void()> fn;
    std::atomic<int> done{0};
};
inline void NetProbeCb(wxnetiConT *, void *data)
{
    NetProbe *p = static_cast<NetProbe *>(data);
    p->fn();
    p->done.store(1);
}
template <class F>
auto OnNet(wxnetiConT *con, F f) -> decltype(f())
{
    decltype(f()) r{};
    NetProbe p;
    p.fn = [&] { r = f(); };
    wxnetTimerSet(con, NetProbeCb, &p, 1);
    if (!WaitFor([&] { return p.done.load() == 1; }, 5000)) {
        // Cleared before it ran, it never runs; else it is running now.
        if (wxnetTimerClr(con) == 1) {
            ADD_FAILURE() << "the NetUser thread did not run the probe";
            return r;
        }
        EXPECT_TRUE(WaitFor([&] { return p.done.load() == 1; }, 5000));
    }
    return r;
}

#endif
