// The head of an answer from a stored copy, byte for byte: the stored
// fields in the origin's order and spelling (names in odd case, a name
// given twice, an empty value), less those the cache answers itself, then
// the cache's own fields; for a hit, a HEAD (the hit's head), a range, a conditional
// answered 304, a client that takes gzip and a surrogate further down;
// and after a 304 from the origin has changed stored values in place (a
// shorter one) and by a new field (a longer one), for the answer that
// carries the 304's values and for the hits after it.  Only the clock's
// fields (Date, Age and the age in the Server annotation) are masked.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

// The head of a raw answer with the clock's fields masked, and the
// products of this build that the Server field names (with their
// versions).
std::string Head(const HttpResponse &r)
{
    std::string s = r.raw.substr(0, r.raw.find("\r\n\r\n") + 4);
    MaskAfter(s, "Date: ", nullptr, "<date>");
    MaskAfter(s, "Age: ", "0123456789", "<age>");
    MaskAfter(s, ";age=", "0123456789", "<age>");
    // A product is "Tavrin-" and a name, then perhaps its version in
    // brackets.
    static const std::string kProduct = "Tavrin-";
    for (size_t at = s.find(kProduct); at != std::string::npos; at = s.find(kProduct, at + 1)) {
        size_t to = at + kProduct.size();
        while (to < s.size() && !strchr(" ()\r\n", s[to])) ++to;
        if (to == at + kProduct.size()) continue;
        if (s.compare(to, 2, " (") == 0) {
            size_t v = to + 2;
            while (v < s.size() && (isdigit(static_cast<unsigned char>(s[v])) || s[v] == '.')) ++v;
            if (v > to + 2 && v < s.size() && s[v] == ')') to = v + 1;
        }
        s.replace(at, to - at, "<product>");
    }
    return s;
}

const char kLm[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// The fields the origin gives the page, in its order and spelling; a
// page to revalidate at once has no Surrogate-Control (which would keep
// it fresh).
OriginResponse Page(bool revalidate)
{
    OriginResponse a{.body = "stored page " + std::string(1200, 'p')};
    a.Header("Content-Type", "text/html").Header("x-odd-CASE", "MiXeD value").Header("X-Rep", "one");
    a.Header("Cache-Control", revalidate ? "max-age=0" : "max-age=600").Header("X-Rep", "two").Header("X-Empty", "");
    a.Header("Server", "OriginSrv/2.1").Header("ETag", "\"v1\"").Header("Last-Modified", kLm);
    if (!revalidate) a.Header("Surrogate-Control", "max-age=300");
    a.Header("X-Shrinks", "a long value at first").Header("X-Grows", "s");
    return a;
}

class StoredHead : public ::testing::Test {
protected:
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    void SetUp() override
    {
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([](const OriginRequest &q) {
            if (q.target == "/v" && q.Has("If-None-Match")) {
                // The stored copy's values change: one shorter, put in
                // place, one longer, which takes a new field; a field the
                // copy did not have comes last.
                OriginResponse n{.status = 304};
                n.Header("Cache-Control", "max-age=600").Header("ETag", "\"v1\"");
                n.Header("X-Shrinks", "short").Header("x-grows", "a value longer than before").Header("X-New", "n");
                return n;
            }
            return Page(q.target == "/v");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        // This machine is a trusted surrogate further down.
        cfg.securityXml = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>";
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        host = "www.a.com:" + std::to_string(server.ClientPort());
    }

    HttpResponse Ask(const std::string &method, const std::string &target, const HeaderList &extra = {})
    {
        HttpClient c;
        if (!c.Connect(server.config.listenAddr, server.ClientPort())) return HttpResponse{.error = "no connection"};
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto &h : extra) req += h.first + ": " + h.second + "\r\n";
        if (!c.Send(req + "\r\n")) return HttpResponse{.error = "send failed"};
        return c.Read(method == "HEAD");
    }
};

TEST_F(StoredHead, AnswersFromTheStoredCopyCarryItsFieldsAsStored)
{
    // Fetched for a client that takes gzip, so that the copy is kept
    // compressed and every answer below is formed from that copy.  A HEAD
    // gets the head of the GET's hit, from the stored copy.
    ASSERT_EQ(Ask("GET", "/h", {{"Accept-Encoding", "gzip"}}).status, 200);
    struct Case {
        const char *name;
        const char *method;
        HeaderList extra;
        const char *head;
    } cases[] = {
        {"a hit", "GET", {},
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "Cache-Control: max-age=600\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: a long value at first\r\n"
         "X-Grows: s\r\n"
         "Vary: Accept-Encoding\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=300+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
        {"a HEAD", "HEAD", {},
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "Cache-Control: max-age=600\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: a long value at first\r\n"
         "X-Grows: s\r\n"
         "Vary: Accept-Encoding\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=300+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
        {"a range", "GET", {{"Range", "bytes=0-9"}},
         "HTTP/1.1 206 Partial Content\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "Cache-Control: max-age=600\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: a long value at first\r\n"
         "X-Grows: s\r\n"
         "Vary: Accept-Encoding\r\n"
         "Age: <age>\r\n"
         "Content-Range: bytes 0-9/1212\r\n"
         "Content-Length: 10\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=300+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "\r\n"},
        {"a conditional answered 304", "GET", {{"If-None-Match", "\"v1\""}},
         "HTTP/1.1 304 Not Modified\r\n"
         "Date: <date>\r\n"
         "ETag: \"v1\"\r\n"
         "Cache-Control: max-age=600\r\n"
         "Vary: Accept-Encoding\r\n"
         "Age: <age>\r\n"
         "Server: <product> (H;max-age=300+0;age=<age>)\r\n"
         "\r\n"},
        {"a client that takes gzip", "GET", {{"Accept-Encoding", "gzip"}},
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "Cache-Control: max-age=600\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "X-Shrinks: a long value at first\r\n"
         "X-Grows: s\r\n"
         "Content-Encoding: gzip\r\n"
         "Vary: Accept-Encoding\r\n"
         "ETag: W/\"v1\"\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=300+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 45\r\n"
         "\r\n"},
        {"a surrogate further down", "GET", {{"Surrogate-Capability", "abc=\"ESI/1.0\""}},
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "Cache-Control: max-age=600\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: a long value at first\r\n"
         "X-Grows: s\r\n"
         "Vary: Accept-Encoding\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=300+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Surrogate-Control: max-age=300, age=0\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = Ask(c.method, "/h", c.extra);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(Head(r), c.head);
    }
}

TEST_F(StoredHead, ValuesA304ChangedGoOutAsChanged)
{
    ASSERT_EQ(Ask("GET", "/v", {{"Accept-Encoding", "gzip"}}).status, 200);
    // Stale at once: revalidated and answered from the merged copy (G),
    // whose shorter value took the old one's place and whose longer ones
    // came last; then a hit of that copy, and a HEAD of it, whose head is
    // the hit's.
    struct Case {
        const char *name;
        const char *method;
        const char *head;
    } cases[] = {
        {"the revalidated answer", "GET",
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: short\r\n"
         "Vary: Accept-Encoding\r\n"
         "Date: <date>\r\n"
         "Cache-Control: max-age=600\r\n"
         "x-grows: a value longer than before\r\n"
         "X-New: n\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (G;max-age=600+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
        {"a hit after it", "GET",
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: short\r\n"
         "Vary: Accept-Encoding\r\n"
         "Date: <date>\r\n"
         "Cache-Control: max-age=600\r\n"
         "x-grows: a value longer than before\r\n"
         "X-New: n\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=600+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
        {"a HEAD after it", "HEAD",
         "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html\r\n"
         "x-odd-CASE: MiXeD value\r\n"
         "X-Rep: one\r\n"
         "X-Rep: two\r\n"
         "X-Empty: \r\n"
         "ETag: \"v1\"\r\n"
         "X-Shrinks: short\r\n"
         "Vary: Accept-Encoding\r\n"
         "Date: <date>\r\n"
         "Cache-Control: max-age=600\r\n"
         "x-grows: a value longer than before\r\n"
         "X-New: n\r\n"
         "Age: <age>\r\n"
         "Server: <product> OriginSrv/2.1 <product> (H;max-age=600+0;age=<age>)\r\n"
         "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Content-Length: 1212\r\n"
         "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = Ask(c.method, "/v");
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(Head(r), c.head);
    }
}

}  // namespace
