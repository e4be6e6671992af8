// Collapsed requests in the tests of a refresh: the origin holds the
// refresh's answer until every waiter has gone to sleep on the fetch, so
// the waiters are in however slowly the machine runs.
#ifndef MARLPOST_TEST_REFRESH_GATE_H
#define MARLPOST_TEST_REFRESH_GATE_H

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "scenario.h"

struct RefreshGate {
    std::mutex mu;
    std::condition_variable cv;
    std::string released;

    // The test lets the refresh of the target answer.
    void Release(const std::string &target)
    {
        std::lock_guard<std::mutex> g(mu);
        released = target;
        cv.notify_all();
    }
    // The origin's handler waits for that (30 s unless told otherwise).
    void Await(const std::string &target, int secs = 30)
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait_for(g, std::chrono::seconds(secs), [&] { return released == target; });
    }
};

// The requests for the target that went to sleep on the running fetch:
// each logs the decision (11348, at TRACE) as it starts to wait.  The
// event log folds a line said many times within its window into one line
// with the count of the repeats, written with the next line after the
// window.
inline size_t WaitingOnFetch(const MarlpostServer &server, const std::string &target)
{
    static const char kFolded[] = " ... repeated ";
    size_t n = 0;
    for (const std::string &t : EventTexts(server.EventLog(), 11348)) {
        if (t.find(target + ": another request") == std::string::npos) continue;
        const size_t r = t.find(kFolded);
        n += r == std::string::npos ? 1 : std::strtoul(t.c_str() + r + sizeof kFolded - 1, nullptr, 10);
    }
    return n;
}

#endif
