// An HTTP client with expectations for scenario tests: it sends raw bytes
// or a built request over a real socket and reads responses one at a
// time (status line and fields, then the body by Content-Length, chunked
// or to the close), so that several responses on one connection
// (pipelining, keep-alive) read apart.  Every read is bounded in time.
//
//   HttpClient c;
//   ASSERT_TRUE(c.Connect("127.0.0.1", port));
//   ASSERT_TRUE(c.Send(HttpRequest{.target = "/a", .host = "www.a.com"}));
//   HttpResponse r = c.Read();
//   ASSERT_TRUE(r.ok()) << r.error;
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.Header("Content-Type"), "text/html");
//
//   CurlResult k = RunCurl({"-H", "Host: www.a.com", "http://127.0.0.1:8080/a"});
#ifndef TESTS_SCENARIO_CLIENT_H
#define TESTS_SCENARIO_CLIENT_H

#include <functional>
#include <string>
#include <vector>

#include "proc.h"
#include "scenario_net.h"

// The header a script sends with a state change on the administration or
// statistics port, as the servers' same-origin check asks.
inline const char kAdminRequestHeaderName[] = "Tavrin-Marlpost-Admin";
inline const char kAdminRequestHeader[] = "Tavrin-Marlpost-Admin: 1";

// A request to build.  Host "" sends no Host field; chunked sends the body
// in chunked framing, else a body (or a POST/PUT) gets Content-Length.
struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string version = "HTTP/1.1";
    std::string host = "localhost";
    HeaderList headers{};
    std::string body{};
    bool chunked = false;
    size_t chunkSize = 0;

    HttpRequest &Header(const std::string &name, const std::string &value)
    {
        headers.emplace_back(name, value);
        return *this;
    }
    std::string Build() const;
};

// Results of the reads.
enum HttpReadResult {
    kReadOk = 0,
    kReadTimeout = 1,   // the time ran out first
    kReadClosed = 2,    // the peer closed before the message was complete
    kReadBad = 3,       // the bytes are no HTTP response
};

enum class BodyFraming { kNone, kLength, kChunked, kToClose };

struct HttpResponse {
    int result = kReadTimeout;
    std::string error{};                // why, when result is not kReadOk
    std::string statusLine{}, version{}, reason{};
    int status = 0;
    HeaderList headers{};
    std::vector<HttpResponse> interim{};  // 1xx responses read before this one
    BodyFraming framing = BodyFraming::kNone;
    std::string body{};                 // de-chunked
    HeaderList trailers{};
    std::string raw{};                  // the bytes of this response (after the interim ones)

    bool ok() const { return result == kReadOk; }
    std::string Header(const std::string &name) const { return HeaderValue(headers, name); }
    bool Has(const std::string &name) const { return HasHeader(headers, name); }
    size_t Count(const std::string &name) const { return HeaderCount(headers, name); }
};

struct HttpClient {
    // Default bound of each call: generous, so that a loaded machine only
    // makes a passing test slower; a test that expects nothing to come
    // gives its own short bound.
    int timeoutMs = 30000;

    HttpClient() = default;
    ~HttpClient() { Close(); }
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Connects to addr:port, from sourceAddr when given (127.0.0.2 ...).
    bool Connect(const std::string &addr, int port, const std::string &sourceAddr = "");
    bool Send(const std::string &bytes);
    bool Send(const HttpRequest &r) { return Send(r.Build()); }
    // Reads the next response: its head, then its body.  head: the answer
    // to a HEAD request, which has no body whatever its fields say.
    HttpResponse Read(bool head = false, int timeoutMs = -1);
    // The two halves of Read, for tests that look at the head before the
    // body has come.
    int ReadHead(HttpResponse *r, bool head = false, int timeoutMs = -1);
    int ReadBody(HttpResponse *r, int timeoutMs = -1);
    // Bytes as they come: waits up to timeoutMs for at least one byte and
    // returns what was buffered or read (empty at a time-out or close).
    std::string ReadSome(int timeoutMs = -1);
    // True when the peer closes within timeoutMs; bytes that arrive first
    // are kept for the next read.
    bool WaitClosed(int timeoutMs = -1);
    // Half-closes the sending side (the peer reads an end of file).
    void ShutdownWrite();
    void Close();
    bool connected() const { return fd_ >= 0; }
    bool peerClosed() const { return eof_; }

private:
    int Fill(long long deadline);   // kReadOk, kReadTimeout or kReadClosed
    int Bound(int ms) const { return TestTimeMs(ms < 0 ? timeoutMs : ms); }
    int fd_ = -1;
    bool eof_ = false;
    std::string in_{};              // read, not yet consumed
};

// One request on a new connection; the connection closes after.
HttpResponse HttpFetch(const std::string &addr, int port, const HttpRequest &req, int timeoutMs = 30000);

// The age in whole seconds by the server's clock of the copy a hit served,
// as its Server annotation gives it ("...;age=N)"); -1 when it gives none.
int AnnotatedAge(const HttpResponse &r);
// Asks for a cached copy through hit until the server's clock has aged it
// past secs: a copy stored before it whose lifetime is secs has then expired,
// however late a loaded machine runs that clock.  False when a hit fails,
// carries no age, or the age is not reached within ms.
bool WaitForAge(const std::function<HttpResponse()> &hit, int secs, int ms = 60000);

// Every value after mark, up to the first byte that is not one of keep
// (or to the line's end with keep null), replaced by what: the clock's
// fields of an answer or a log line masked for a comparison.
void MaskAfter(std::string &s, const std::string &mark, const char *keep, const std::string &what);
// An answer with its clock's fields (Date, Age, the annotation's age)
// each replaced by a mark, for comparing two servers' bytes.
std::string MaskedClockFields(std::string s);
// An access-log line without its date and time (its first two fields) and
// with the server's client port marked; a header line without the times
// its log was opened, since two servers may open theirs in different seconds.
std::string MaskedLogLine(std::string l, int port);
// Every whole line of an access log's text, each masked as above.
std::vector<std::string> MaskedLogLines(const std::string &text, int port);

// curl run as a process: -s -S, the fields dumped and the body saved to
// temporary files, the exit status and the final response read back.
struct CurlResult {
    int exitStatus = -1;                // curl's, -1 when it ran out of time
    HttpResponse response;              // status and fields of the last response, body
    std::string headerDump{};           // every response head curl received
    std::string out{}, err{};
};
bool HaveCurl();
CurlResult RunCurl(const std::vector<std::string> &args, int timeoutMs = 20000);

#endif
