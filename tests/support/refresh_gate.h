// Collapsed requests in the tests of a refresh: the origin holds the
// refresh's answer until every waiter has gone to sleep on the fetch, so
// the waiters are in however slowly the machine runs.
#ifndef MARLPOST_TEST_REFRESH_GATE_H
#define MARLPOST_TEST_REFRESH_GATE_H

#include <chrono>
#include <condition_variable>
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
    // The origin's handler waits for that (30 s at most).
    void Await(const std::string &target)
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait_for(g, std::chrono::seconds(30), [&] { return released == target; });
    }
};

// The requests for the target that went to sleep on the running fetch:
// each logs the decision (11348, at TRACE) as it starts to wait.
inline size_t WaitingOnFetch(const MarlpostServer &server, const std::string &target)
{
    size_t n = 0;
    for (const std::string &t : EventTexts(server.EventLog(), 11348))
        if (t.find(target + ": another request") != std::string::npos) ++n;
    return n;
}

// The invalidation user a test adds to its SECURITY section so that it can
// expire a stored copy at once (ExpireNow) rather than wait out its
// lifetime, which the server counts in whole seconds.
inline const char kExpiryUserXml[] =
    "<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"4469121d8e1ba8684051a6d54b6bdac30d2b0886\"/>";   // inv-pass-9

// Expires the stored copy of target on host (name:port) at once through the
// invalidation port; the copy stays stored, stale, as one whose lifetime
// ran out does, so that the next request refreshes it.
inline bool ExpireNow(const MarlpostServer &server, const std::string &host, const std::string &target)
{
    HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv",
                  .body = "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                          "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"http://" + host + target +
                          "\"/><ACTION REMOVALTTL=\"600\"/></OBJECT></INVALIDATION>"};
    r.Header("Authorization", "Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==");   // invalidator:inv-pass-9
    const HttpResponse a = HttpFetch(server.Addr(), server.InvalidationPort(), r, 30000);
    return a.ok() && a.status == 200 && a.body.find("NUMINV=\"1\"") != std::string::npos;
}

#endif
