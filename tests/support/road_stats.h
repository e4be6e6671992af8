// The hit road's figures as the statistics port shows them, for the tests
// that compare a server with the road on to one with it off: a group's
// rows, the site figures, and the road's answer counts by reason.  The
// server's monitoring user is the scenario kit's administrator.  And the
// clients of the road's stress tests, which ask for pages on several
// threads while the pages change.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scenario.h"

namespace roadstats {

using Row = std::vector<std::pair<std::string, std::string>>;

// The rows of a statistics group, each as its entries' names and values.
inline std::vector<Row> GroupRows(const MarlpostServer &s, const std::string &group)
{
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"" + group + "\"/></MQSTATS>";
    CurlResult r = RunCurl({"--max-time", "20", "-u", "administrator:op-pass-7", "-H", "Content-Type: text/xml",
                            "--data-binary", query,
                            "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                           30000);
    std::vector<Row> out;
    const std::string &doc = r.response.body;
    const std::string open = "<GROUP NAME=\"" + group + "\"";
    const size_t outer = doc.find(open);
    if (outer == std::string::npos) return out;
    for (size_t at = doc.find(open, outer + 1); at != std::string::npos; at = doc.find(open, at + 1)) {
        const size_t end = doc.find("</GROUP>", at);
        const std::string body = doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
        Row row;
        for (size_t e = body.find("<ENTRY NAME=\""); e != std::string::npos; e = body.find("<ENTRY NAME=\"", e + 1)) {
            const size_t nb = e + 13, ne = body.find('"', nb);
            const size_t vb = body.find("VALUE=\"", ne), close = body.find('>', ne);
            if (vb == std::string::npos || vb > close) continue;
            row.emplace_back(body.substr(nb, ne - nb), body.substr(vb + 7, body.find('"', vb + 7) - vb - 7));
        }
        out.push_back(row);
    }
    return out;
}

// The site-aggregated figures but the response time.
inline Row SiteFigures(const MarlpostServer &s)
{
    Row out;
    for (const auto &row : GroupRows(s, "timedAggSiteStatsX"))
        for (const auto &e : row)
            if (e.first != "HttpResponseTime") out.push_back(e);
    return out;
}

inline std::string Figures(const Row &v)
{
    std::string out;
    for (const auto &e : v) out += e.first + "=" + e.second + " ";
    return out;
}

// The road's answers by reason: each row's description and count.
inline std::vector<std::pair<std::string, std::string>> Answers(const MarlpostServer &s)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &row : GroupRows(s, "wxfeHitRoadX")) {
        std::string desc, count;
        for (const auto &e : row) {
            if (e.first == "DESC") desc = e.second;
            if (e.first == "AnswerCount") count = e.second;
        }
        out.emplace_back(desc, count);
    }
    return out;
}

// The count of one answer of the road's statistics group, ~0 when absent.
inline uint64_t AnswerCount(const MarlpostServer &s, const std::string &reason)
{
    for (const auto &a : Answers(s))
        if (a.first == reason) return std::strtoull(a.second.c_str(), nullptr, 10);
    return ~0ull;
}

// The answers counted so far, for a failure's message.
inline std::string CountedAnswers(const MarlpostServer &s)
{
    std::string out;
    for (const auto &a : Answers(s))
        if (a.second != "0") out += a.first + ": " + a.second + "; ";
    return out;
}

// Clients asking for pages on kept connections, each on a thread of its
// own, until stopped: target(n, c) is client c's n-th page, and check
// says what is wrong with its answer ("" when nothing is).  A client ends
// at its first failure.
class PageClients {
public:
    using Target = std::function<std::string(int n, int client)>;
    using Check = std::function<std::string(const std::string &target, const HttpResponse &r)>;

    PageClients(const MarlpostServer &s, const std::string &host, int count, Target target, Check check)
        : failures_(static_cast<size_t>(count))
    {
        for (int c = 0; c < count; ++c)
            threads_.emplace_back([this, &s, host, c, target, check] {
                HttpClient client;
                client.timeoutMs = 60000;
                for (int n = 0; !stop_.load(); ++n) {
                    if (!client.connected() && !client.Connect(s.Addr(), s.ClientPort()))
                        return Fail(c, "no connection");
                    const std::string t = target(n, c);
                    HttpResponse r;
                    if (client.Send(HttpRequest{.target = t, .host = host})) r = client.Read();
                    const std::string why = check(t, r);
                    if (!why.empty()) return Fail(c, why);
                    answers_.fetch_add(1);
                }
            });
    }
    ~PageClients() { Stop(); }

    // Until `more` answers beyond those in now have come, or a client failed.
    bool WaitForMore(uint64_t more, int timeoutMs)
    {
        const uint64_t before = answers_.load();
        return WaitFor([&] { return answers_.load() >= before + more || wrong_.load() != 0; }, timeoutMs);
    }
    void Stop()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
    }
    int Wrong() const { return wrong_.load(); }
    std::string Failures() const
    {
        std::string out;
        for (const std::string &f : failures_) out += (out.empty() ? "" : " | ") + f;
        return out;
    }

private:
    void Fail(int c, const std::string &why)
    {
        failures_[static_cast<size_t>(c)] = why;
        wrong_.fetch_add(1);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> wrong_{0};
    std::atomic<uint64_t> answers_{0};
    std::vector<std::string> failures_;
    std::vector<std::thread> threads_;
};

}  // namespace roadstats
