/*
 * Drives HTTP exchanges by hand over a socket, so that tests see the bytes as they went out and
 * came back. Received bytes go through one buffer, in_: Fill appends to it, the reads take one
 * message off its front, and what is left over belongs to the next response. ReadHead must come
 * before ReadBody, since it picks the framing by which the body is measured; Read does both in
 * turn. Other helpers run curl as a second client into the same response type, and mask clock
 * values and ports so that two servers' output can be compared.
 */
#include "scenario_client.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "proc.h"

namespace {
// Bounds what may pile up while no blank line has come; a peer that never ends its head fails the
// read instead of filling memory until the deadline.
const size_t kMaxHead = 1 << 20;

// Splits "HTTP/1.1 200 OK" into its parts; false when it is no status line.
bool StatusLine(HttpResponse *r)
{
    const std::string &l = r->statusLine;
    size_t s1 = l.find(' ');
    if (s1 == std::string::npos || l.compare(0, 5, "HTTP/") != 0) return false;
    r->version = l.substr(0, s1);
    // The second space is optional: "HTTP/1.1 200" passes with an empty reason, while "HTTP/1.1 20
    // OK" fails because the code must be exactly three digits.
    size_t s2 = l.find(' ', s1 + 1);
    std::string code = l.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string::npos) return false;
    r->status = atoi(code.c_str());
    r->reason = s2 == std::string::npos ? "" : l.substr(s2 + 1);
    return true;
}

// Hands the result back so that a read can record the failure and return in one statement; fields
// parsed before it stay in the response.
int Fail(HttpResponse *r, int result, const std::string &why)
{
    r->result = result;
    r->error = why;
    return result;
}
}  // namespace

// The test's own headers go out as given, and a Content-Length or Transfer-Encoding among them
// replaces the computed one, so a test can send framing that does not match its body.
std::string HttpRequest::Build() const
{
    std::string out = method + " " + target + " " + version + "\r\n";
    if (!host.empty()) out += "Host: " + host + "\r\n";
    for (const auto &h : headers) out += h.first + ": " + h.second + "\r\n";
    if (chunked) {
        if (!HasHeader(headers, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
        return out + "\r\n" + EncodeChunked(body, chunkSize);
    }
    // A POST or PUT with an empty body still says "Content-Length: 0"; a GET without a body sends
    // no length.
    if (!HasHeader(headers, "Content-Length") && (!body.empty() || method == "POST" || method == "PUT"))
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

bool HttpClient::Connect(const std::string &addr, int port, const std::string &sourceAddr)
{
    // Also empties in_ and clears eof_, or bytes left from the previous connection would be read
    // as the start of the next response.
    Close();
    fd_ = ConnectTcp(addr, port, Bound(-1), sourceAddr);
    return fd_ >= 0;
}

bool HttpClient::Send(const std::string &bytes) { return fd_ >= 0 && SendAll(fd_, bytes, Bound(-1)); }

void HttpClient::ShutdownWrite()
{
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void HttpClient::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    eof_ = false;
    in_.clear();
}

// Makes one receive into in_. The deadline is a point in time, not a span, so a peer sending byte
// by byte cannot stretch a caller's loop. Once the end has been seen, each further call reports
// kReadClosed until Close resets it.
int HttpClient::Fill(long long deadline)
{
    if (eof_ || fd_ < 0) return kReadClosed;
    long long left = deadline - MonoMs();
    if (left <= 0) return kReadTimeout;
    int n = RecvSome(fd_, &in_, static_cast<int>(left));
    if (n > 0) return kReadOk;
    if (n == -2) return kReadTimeout;
    eof_ = true;   // closed or reset
    return kReadClosed;
}

int HttpClient::ReadHead(HttpResponse *r, bool head, int ms)
{
    *r = HttpResponse();
    long long deadline = MonoMs() + Bound(ms);
    for (;;) {
        size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            if (in_.size() > kMaxHead) return Fail(r, kReadBad, "response head too long");
            int f = Fill(deadline);
            if (f != kReadOk)
                return Fail(r, f, f == kReadTimeout ? "no complete response head in time"
                                                    : "closed before the response head ended: " + in_);
        }
        r->raw = in_.substr(0, end + 4);
        if (!ParseHead(in_.substr(0, end), &r->statusLine, &r->headers) || !StatusLine(r))
            return Fail(r, kReadBad, "not a response head: " + r->raw);
        in_.erase(0, end + 4);
        // 101 is left out because it is a final answer: the connection changes protocol after it
        // and no other response head follows.
        if (r->status >= 100 && r->status < 200 && r->status != 101) {
            // An interim answer: keep it, the final one follows.
            HttpResponse interim = *r;
            interim.result = kReadOk;
            // The list is moved out first because the reset below would wipe it. With 100, 103 and
            // then 200, the final response lists two interim ones, and the 103 itself carries the
            // 100.
            std::vector<HttpResponse> before = std::move(r->interim);
            *r = HttpResponse();
            r->interim = std::move(before);
            r->interim.push_back(interim);
            continue;
        }
        break;
    }
    // The order decides: a 304 or an answer to HEAD may carry Content-Length and still has no
    // body, and chunked framing overrides a Content-Length sent beside it.
    if (head || r->status == 204 || r->status == 304 || r->status == 101) {
        r->framing = BodyFraming::kNone;
    } else if (HeaderHasToken(r->headers, "Transfer-Encoding", "chunked")) {
        r->framing = BodyFraming::kChunked;
    } else if (r->Has("Content-Length")) {
        std::string cl = r->Header("Content-Length");
        // Digits only, as strtoull in ReadBody would also take a sign or leading blanks; a
        // repeated field is refused even when both values agree.
        if (cl.empty() || cl.find_first_not_of("0123456789") != std::string::npos || r->Count("Content-Length") > 1)
            return Fail(r, kReadBad, "bad Content-Length: " + cl);
        r->framing = BodyFraming::kLength;
    } else {
        r->framing = BodyFraming::kToClose;
    }
    r->result = kReadOk;
    return kReadOk;
}

int HttpClient::ReadBody(HttpResponse *r, int ms)
{
    // Only after a head; again after a time-out, the bytes stay buffered.
    if (r->status == 0 || r->result == kReadBad) return r->result;
    // Clears an earlier time-out, so that a second call can finish the body from the bytes still
    // in in_.
    r->result = kReadOk;
    r->error.clear();
    long long deadline = MonoMs() + Bound(ms);
    switch (r->framing) {
    case BodyFraming::kNone:
        return kReadOk;
    case BodyFraming::kLength: {
        size_t n = strtoull(r->Header("Content-Length").c_str(), nullptr, 10);
        while (in_.size() < n) {
            int f = Fill(deadline);
            if (f != kReadOk) {
                r->body = in_;
                return Fail(r, f, "body shorter than Content-Length: " + std::to_string(in_.size()) + " of " +
                                      std::to_string(n));
            }
        }
        // Takes exactly n bytes: with a length of 5 and "helloHTTP/1.1 200" buffered, the body is
        // "hello" and the next response's start stays in in_.
        r->body = in_.substr(0, n);
        r->raw += r->body;
        in_.erase(0, n);
        return kReadOk;
    }
    case BodyFraming::kChunked: {
        size_t pos = 0;
        std::string body;
        HeaderList trailers;
        for (;;) {
            // Decoding again from the start keeps the decoder's contract
            // simple; bodies in tests are small.
            pos = 0;
            body.clear();
            trailers.clear();
            int d = DecodeChunked(in_, &pos, &body, &trailers);
            if (d < 0) return Fail(r, kReadBad, "malformed chunked framing: " + in_);
            if (d == 1) break;
            int f = Fill(deadline);
            if (f != kReadOk) {
                r->body = body;
                return Fail(r, f, "chunked body not complete");
            }
        }
        r->body = body;
        r->trailers = trailers;
        // pos is where the decoder stopped, after the trailers; raw keeps the chunk framing that
        // body has lost.
        r->raw += in_.substr(0, pos);
        in_.erase(0, pos);
        return kReadOk;
    }
    // Here the close is the normal end of the body, and running out of time is the failure.
    case BodyFraming::kToClose:
        for (;;) {
            int f = Fill(deadline);
            if (f == kReadClosed) break;
            if (f == kReadTimeout) {
                r->body = in_;
                return Fail(r, f, "connection still open after the body");
            }
        }
        r->body = in_;
        r->raw += in_;
        in_.clear();
        return kReadOk;
    }
    return kReadOk;
}

HttpResponse HttpClient::Read(bool head, int ms)
{
    HttpResponse r;
    long long deadline = MonoMs() + Bound(ms);
    if (ReadHead(&r, head, Bound(ms)) == kReadOk) {
        long long left = deadline - MonoMs();
        // Zero and not the negative rest, since a negative time would select the client's default
        // timeout. A body already buffered in full is still returned, as it needs no Fill.
        ReadBody(&r, left > 0 ? static_cast<int>(left) : 0);
    }
    return r;
}

std::string HttpClient::ReadSome(int ms)
{
    // Waits only when nothing is buffered; the bytes returned leave in_, so a later ReadHead will
    // not see them.
    if (in_.empty()) Fill(MonoMs() + Bound(ms));
    std::string out;
    out.swap(in_);
    return out;
}

bool HttpClient::WaitClosed(int ms)
{
    long long deadline = MonoMs() + Bound(ms);
    for (;;) {
        // Fill keeps arriving bytes in in_ while this loops; a client that is not connected counts
        // as closed at once.
        int f = Fill(deadline);
        if (f == kReadClosed) return true;
        if (f == kReadTimeout) return false;
    }
}

HttpResponse HttpFetch(const std::string &addr, int port, const HttpRequest &req, int timeoutMs)
{
    HttpClient c;
    c.timeoutMs = timeoutMs;
    HttpResponse r;
    if (!c.Connect(addr, port)) {
        r.result = kReadClosed;
        r.error = "no connection to " + addr + ":" + std::to_string(port);
        return r;
    }
    if (!c.Send(req)) {
        r.result = kReadClosed;
        r.error = "request not sent";
        return r;
    }
    // A HEAD answer may announce a length with no body behind it; without the flag the read would
    // wait for bytes that never come.
    return c.Read(req.method == "HEAD");
}

int AnnotatedAge(const HttpResponse &r)
{
    const std::string v = r.Header("Server");
    const size_t at = v.find(";age=");
    // Skips the five characters of the mark, and atoi stops at the first non-digit: ";age=12)"
    // gives 12.
    return at == std::string::npos ? -1 : std::atoi(v.c_str() + at + 5);
}

bool WaitForAge(const std::function<HttpResponse()> &hit, int secs, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const HttpResponse r = hit();
        const int age = r.ok() ? AnnotatedAge(r) : -1;
        if (age < 0) return false;
        // An age may count from the answer's Date, up to a second before
        // its arrival: one more second makes the wait safe.
        if (age > secs) return true;
        // Tested after the hit, so at least one request is made however short ms is.
        if (std::chrono::steady_clock::now() >= end) return false;
        // The clock moves in tenths of a second; asking faster only adds hits.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {
std::string CurlPath()
{
    for (const char *p : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (access(p, X_OK) == 0) return p;
    return "";
}
}  // namespace

void MaskAfter(std::string &s, const std::string &mark, const char *keep, const std::string &what)
{
    // Searching resumes just past the mark's first character, so what must not contain mark, or it
    // would be found again in the text just put in.
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        size_t to = from;
        // strchr also matches the terminating zero of keep, so a zero byte in the text is excluded
        // by hand.
        while (to < s.size() && (keep ? strchr(keep, s[to]) != nullptr && s[to] != '\0' : s[to] != '\r' && s[to] != '\n'))
            ++to;
        s.replace(from, to - from, what);
    }
}

// Works on plain substrings, case included, over the body as well as the head; "max-age=60" stays,
// since none of the marks occurs in it.
std::string MaskedClockFields(std::string s)
{
    MaskAfter(s, "Date: ", nullptr, "<date>");
    MaskAfter(s, "Age: ", "0123456789", "<age>");
    MaskAfter(s, ";age=", "0123456789", "<age>");
    return s;
}

std::string MaskedLogLine(std::string l, int port)
{
    if (!l.empty() && l[0] != '#') {
        size_t cut = 0;
        // Ends with cut at the second space: "D T GET /a" keeps " GET /a" behind the mark, and a
        // line with fewer than two spaces becomes the mark alone.
        for (int field = 0; field < 2 && cut != std::string::npos; ++field) cut = l.find(' ', cut + (field ? 1 : 0));
        l = "<when>" + (cut == std::string::npos ? std::string() : l.substr(cut));
    } else {
        MaskAfter(l, "#Date: ", nullptr, "<date>");
        MaskAfter(l, "#Start-Date: ", nullptr, "<date>");
        const size_t opened = l.find(", opened "), build = l.find(", build ");
        // 9 is the length of ", opened "; only the text between the two marks goes, and a line
        // lacking either is left as it is.
        if (opened != std::string::npos && build != std::string::npos && build > opened)
            l.replace(opened + 9, build - opened - 9, "<date>");
    }
    const std::string p = std::to_string(port);
    // Replaces the digits wherever they stand, even inside a longer number: port 8080 turns 18080
    // into a 1 and the mark. The mark has no digits, so resuming at the same place ends.
    for (size_t at = l.find(p); at != std::string::npos; at = l.find(p, at)) l.replace(at, p.size(), "<port>");
    return l;
}

std::vector<std::string> MaskedLogLines(const std::string &text, int port)
{
    std::vector<std::string> v;
    size_t at = 0;
    // Text after the last newline is dropped, so a line still being written does not enter a
    // comparison.
    for (size_t nl = text.find('\n'); nl != std::string::npos; at = nl + 1, nl = text.find('\n', at))
        v.push_back(MaskedLogLine(text.substr(at, nl - at), port));
    return v;
}

bool HaveCurl() { return !CurlPath().empty(); }

CurlResult RunCurl(const std::vector<std::string> &args, int timeoutMs)
{
    CurlResult k;
    TempDir tmp;
    std::vector<std::string> argv = {CurlPath(), "-s", "-S", "-D", tmp.File("head"), "-o", tmp.File("body")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Without curl the response keeps its default result, a time-out, and exitStatus stays -1;
    // HaveCurl tells a test beforehand.
    if (argv[0].empty()) {
        k.err = "curl not found";
        return k;
    }
    // HOME is the fresh temporary directory, so curl finds no personal .curlrc there that could
    // change the request.
    ProcResult p = RunProcess(argv, {"HOME=" + tmp.path}, timeoutMs);
    k.exitStatus = p.status;
    k.out = p.out;
    k.err = p.err;
    k.headerDump = ReadFile(tmp.File("head"));
    // The last head of the dump is the final response's.
    std::string dump = k.headerDump;
    while (dump.size() >= 4 && dump.compare(dump.size() - 4, 4, "\r\n\r\n") == 0) dump.resize(dump.size() - 4);
    // The closing blank lines were cut first, or this would find the end of the dump and leave an
    // empty head. After a 100 and a 200, it finds the gap between them.
    size_t last = dump.rfind("\r\n\r\n");
    std::string head = last == std::string::npos ? dump : dump.substr(last + 4);
    HttpResponse &r = k.response;
    if (!head.empty() && ParseHead(head, &r.statusLine, &r.headers) && StatusLine(&r)) {
        // Says only that a head was parsed: a transfer cut off in the body also gets here, so
        // exitStatus has to be checked for that. framing and raw stay at their defaults.
        r.result = kReadOk;
        r.body = ReadFile(tmp.File("body"));
    } else {
        r.result = kReadBad;
        r.error = "no response head from curl: " + p.err;
    }
    return k;
}
