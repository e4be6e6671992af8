/*
 * Runs a small HTTP/1.x server inside the test process and records what reaches it. An acceptor
 * thread starts one thread for each connection, which reads a request, records it, gets an answer
 * and writes it, repeating while the connection persists. Answers come from a queue first, then
 * from a handler, and otherwise are a counted 500. The mutex guards the records, the queue and the
 * handler; waits are cut into short slices that watch the stop flag, so that Stop can join the
 * threads, the acceptor first. Connection records outlive their sockets and can be read after
 * Stop.
 */
#include "scenario_origin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"

namespace {
// Requests larger than this are refused as malformed.
const size_t kMaxHead = 1 << 20;
// Compared with the declared number for Content-Length, but with the whole buffer, head included,
// for a chunked request.
const size_t kMaxBody = 64 << 20;

// HTTP gives these responses no body whatever their headers say; bytes sent after the head would
// be read as the start of the next response.
bool NoBody(const std::string &method, int status)
{
    return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded path of a request target, or false when it holds a NUL, a
// bad escape or a ".." segment: a static origin never leaves its folder.
bool SafePath(const std::string &target, std::string *path)
{
    // Query and fragment are cut off before decoding, so an escaped "%3F" stays part of the file
    // name.
    std::string raw = target.substr(0, target.find_first_of("?#"));
    if (raw.empty() || raw[0] != '/') return false;
    path->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the text: "/a%4" is refused, "/a%41" becomes "/aA".
            int hi = i + 2 < raw.size() ? Hex(raw[i + 1]) : -1, lo = i + 2 < raw.size() ? Hex(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return false;
        path->push_back(c);
    }
    // Segments are checked after decoding, so "/%2e%2e/x" is refused like "/../x". Each pass
    // compares from one slash up to the next, so "/..a" is an ordinary name.
    size_t pos = 0;
    while (pos < path->size()) {
        size_t end = path->find('/', pos + 1);
        if (end == std::string::npos) end = path->size();
        if (path->compare(pos, end - pos, "/..") == 0) return false;
        pos = end;
    }
    return true;
}

std::string ContentType(const std::string &path)
{
    static const struct { const char *ext, *type; } kTypes[] = {
        {".html", "text/html"}, {".htm", "text/html"}, {".txt", "text/plain"}, {".css", "text/css"},
        {".js", "application/javascript"}, {".json", "application/json"}, {".xml", "text/xml"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".gif", "image/gif"},
    };
    for (const auto &t : kTypes) {
        std::string e = t.ext;
        // The comparison is case-sensitive: "A.HTML" falls through to the default type.
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return t.type;
    }
    return "application/octet-stream";
}

OriginResponse StaticAnswer(const std::string &dir, const OriginRequest &req)
{
    OriginResponse r;
    // The type of the short error texts; it is cleared below once a file is found.
    r.headers.emplace_back("Content-Type", "text/plain");
    if (req.method != "GET" && req.method != "HEAD") {
        r.status = 405;
        r.headers.emplace_back("Allow", "GET, HEAD");
        r.body = "method not allowed\n";
        return r;
    }
    std::string path;
    if (!SafePath(req.target, &path)) {
        r.status = 403;
        r.body = "forbidden\n";
        return r;
    }
    std::string file = dir + path;
    struct stat st;
    // A folder is answered with its index.html, and with 404 when it has none. No redirect is sent
    // for a missing final slash.
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        file += file.back() == '/' ? "index.html" : "/index.html";
        if (stat(file.c_str(), &st) != 0) st.st_mode = 0;
    }
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r.status = 404;
        r.body = "not found\n";
        return r;
    }
    const std::string modified = HttpDate(st.st_mtime);
    r.headers.clear();
    r.headers.emplace_back("Last-Modified", modified);
    // The dates are compared as text, so only the exact value sent earlier as Last-Modified gives
    // a 304; a later date does not.
    if (req.Header("If-Modified-Since") == modified) {
        r.status = 304;
        return r;
    }
    r.headers.emplace_back("Content-Type", ContentType(file));
    // Filled for HEAD too: Send takes Content-Length from its size and leaves the bytes out.
    r.body = ReadFile(file);
    return r;
}
}  // namespace

// Held by pointer in conns_, so its address stays valid for its thread while the vector grows.
// Once that thread runs, it alone uses and closes fd.
struct ScriptedOrigin::Conn {
    int fd = -1;
    int index = 0;
    OriginConnection rec;   // guarded by the origin's mutex
    std::thread thread;
};

ScriptedOrigin::ScriptedOrigin() = default;

ScriptedOrigin::~ScriptedOrigin() { Stop(); }

bool ScriptedOrigin::Start(const std::string &addr, int port)
{
    // A running origin is not started twice. After Stop it can be started again, and the earlier
    // requests and connections stay in the records.
    if (listenFd_ >= 0) return false;
    listenFd_ = ListenTcp(addr, port, &port_);
    if (listenFd_ < 0) return false;
    addr_ = addr;
    // Must be cleared before the thread starts, or after an earlier Stop the accept loop would end
    // at once.
    stop_.store(false);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void ScriptedOrigin::Stop()
{
    if (listenFd_ < 0) return;
    stop_.store(true);
    // The acceptor goes first, because it could otherwise add a connection while the loop below
    // joins their threads.
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor is gone: conns_ changes no more.
    for (auto &c : conns_)
        if (c->thread.joinable()) c->thread.join();
    close(listenFd_);
    // Makes a second Stop, such as the destructor's, do nothing.
    listenFd_ = -1;
}

void ScriptedOrigin::AcceptLoop()
{
    while (!stop_.load()) {
        struct pollfd pf = {listenFd_, POLLIN, 0};
        // The time-out of 50 ms bounds how long Stop waits for this loop.
        if (poll(&pf, 1, 50) <= 0) continue;
        sockaddr_in peer;
        socklen_t len = sizeof peer;
        // The accepted socket must be non-blocking too, since the bounded sends and reads depend
        // on it.
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c->rec.peerAddr = text;
        c->rec.peerPort = ntohs(peer.sin_port);
        // Taken before c is moved into the vector; the object itself stays where it is.
        Conn *raw = c.get();
        {
            std::lock_guard<std::mutex> g(mu_);
            c->index = static_cast<int>(conns_.size());
            conns_.push_back(std::move(c));
        }
        // The thread is started outside the lock, which its first read also needs. Stop looks at
        // this member only after joining the acceptor, so the assignment is complete by then.
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

// Sleeps at most 20 ms at a time and returns false when the origin is stopping, which the callers
// take as a reason to abandon the answer.
bool ScriptedOrigin::Pause(int ms) const
{
    long long end = MonoMs() + ms;
    while (MonoMs() < end) {
        if (stop_.load()) return false;
        long long left = end - MonoMs();
        usleep(static_cast<useconds_t>((left < 20 ? left : 20) * 1000));
    }
    return !stop_.load();
}

void ScriptedOrigin::Serve(Conn *c)
{
    std::string buf;
    size_t received = 0;   // bytes of buf already appended to the record
    long long idleEnd = MonoMs() + idleTimeoutMs;
    int onConnection = 0;
    // One read into buf; false when the connection is over.
    auto fill = [&]() -> bool {
        for (;;) {
            // The idle limit starts anew with each read that brings bytes, so a slow but steady
            // sender is not cut off.
            if (stop_.load() || MonoMs() > idleEnd) return false;
            int n = RecvSome(c->fd, &buf, 50);
            if (n == -2) continue;
            std::lock_guard<std::mutex> g(mu_);
            if (n > 0) {
                // Appends only the bytes of this read, from the old end of buf onward.
                c->rec.received.append(buf, received, std::string::npos);
                received = buf.size();
                idleEnd = MonoMs() + idleTimeoutMs;
                return true;
            }
            // peerClosed means an orderly close only, while peerEnded also covers a connection
            // error. An idle time-out or a stop sets neither here.
            c->rec.peerClosed = (n == 0);
            c->rec.peerEnded = n == 0 || n == -1;
            return false;
        }
    };
    for (;;) {
        size_t headEnd;
        // Bytes left over from the previous request are searched first, so pipelined requests are
        // served without another read.
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos && buf.size() <= kMaxHead)
            if (!fill()) goto done;
        OriginRequest req;
        OriginResponse early;
        bool answered = false;
        req.connection = c->index;
        req.onConnection = onConnection++;
        bool ok = headEnd != std::string::npos && ParseHead(buf.substr(0, headEnd), &req.requestLine, &req.headers);
        size_t consumed = headEnd == std::string::npos ? buf.size() : headEnd + 4;
        if (ok) {
            size_t s1 = req.requestLine.find(' '), s2 = req.requestLine.rfind(' ');
            // The first and last spaces bound the target, which must not be empty: "GET /a b
            // HTTP/1.1" has the target "/a b", while "GET /" has one space and is malformed.
            ok = s1 != std::string::npos && s2 > s1 + 1;
            if (ok) {
                req.method = req.requestLine.substr(0, s1);
                req.target = req.requestLine.substr(s1 + 1, s2 - s1 - 1);
                req.version = req.requestLine.substr(s2 + 1);
                ok = req.version.rfind("HTTP/", 0) == 0;
            }
        }
        // Chunked framing is tested first, so a Content-Length sent beside it is ignored.
        if (ok && HeaderHasToken(req.headers, "Transfer-Encoding", "chunked")) {
            size_t pos = consumed;
            int d;
            // pos keeps its place between rounds, so chunks already decoded into req.body are not
            // decoded again.
            while ((d = DecodeChunked(buf, &pos, &req.body, &req.trailers)) == 0 && buf.size() < kMaxBody)
                if (!fill()) goto done;
            ok = d == 1;
            consumed = pos;
        } else if (ok && req.Has("Content-Length")) {
            std::string cl = req.Header("Content-Length");
            char *end = nullptr;
            unsigned long long n = strtoull(cl.c_str(), &end, 10);
            ok = !cl.empty() && *end == '\0' && n <= kMaxBody;
            // The answer goes out with only the head read: the handler sees an empty body, and the
            // request is recorded later, once the body is in.
            if (ok && answerBeforeBody && n > 0) {
                early = Answer(req);
                answered = true;
                if (early.drop || !Send(c, req, early)) goto done;
            }
            while (ok && buf.size() < consumed + n)
                if (!fill()) goto done;
            if (ok) req.body = buf.substr(consumed, n);
            consumed += ok ? n : 0;
        }
        req.malformed = !ok;
        req.raw = buf.substr(0, consumed);
        buf.erase(0, consumed);
        // The bytes that remain are already in the connection's record. Setting received to their
        // count keeps the next read from appending them again.
        received = buf.size();
        {
            // Outside the early-answer case this comes before the answer is made, so a client that
            // has its response can count on finding the request in the record.
            std::lock_guard<std::mutex> g(mu_);
            ++c->rec.requests;
            requests_.push_back(req);
        }
        if (!ok) {
            // The end of a malformed request is unknown, so no next one can be found after it; the
            // connection closes after the 400.
            OriginResponse bad;
            bad.status = 400;
            bad.body = "malformed request\n";
            bad.close = true;
            Send(c, req, bad);
            break;
        }
        OriginResponse r = answered ? early : Answer(req);
        if (!answered && (r.drop || !Send(c, req, r))) break;
        if (r.holdOpen) {
            // Held until the test lets go (or the origin stops).
            const uint64_t gen = releases_.load();
            // The release count is read before held_ goes up. A test that waits for Held() and
            // then calls ReleaseHeld() therefore always changes the count this loop compares with.
            held_.fetch_add(1);
            while (!stop_.load() && releases_.load() == gen) usleep(5000);
            held_.fetch_sub(1);
            break;
        }
        // HTTP/1.0 closes unless keep-alive is asked for; later versions stay open unless close is
        // asked for.
        bool wantsClose = HeaderHasToken(req.headers, "Connection", "close") ||
                          (req.version == "HTTP/1.0" && !HeaderHasToken(req.headers, "Connection", "keep-alive"));
        // With kToClose framing the end of the connection is what marks the end of the body. For
        // raw answers the framing is ignored, and only close or the request decides.
        if (r.close || wantsClose || (r.raw.empty() && r.framing == OriginFraming::kToClose)) break;
    }
done:
    // Half-close, then read what the peer still sends for a moment:
    // closing with unread bytes would reset the connection and could
    // destroy the response before the peer read it.
    shutdown(c->fd, SHUT_WR);
    for (long long end = MonoMs() + 200; MonoMs() < end && !stop_.load();) {
        std::string sink;
        if (RecvSome(c->fd, &sink, 20) == 0) break;
    }
    close(c->fd);
    c->fd = -1;
}

// All connections share one queue, so with several clients an answer goes to whichever request
// asks first.
OriginResponse ScriptedOrigin::Answer(const OriginRequest &req)
{
    Handler h;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!script_.empty()) {
            OriginResponse r = script_.front();
            script_.pop_front();
            return r;
        }
        h = handler_;
    }
    // Called on a copy, outside the lock, so a handler may itself use Push or Requests without a
    // deadlock. Several connection threads can be in it at once, so state it shares needs its own
    // guard.
    if (h) return h(req);
    unscripted_.fetch_add(1);
    OriginResponse r;
    r.status = 500;
    r.body = "unscripted request\n";
    return r;
}

size_t ScriptedOrigin::Held() const { return held_.load(); }

// One call frees all connections held at that moment; one held later reads the new count and waits
// for the next call.
void ScriptedOrigin::ReleaseHeld() { releases_.fetch_add(1); }

bool ScriptedOrigin::Send(Conn *c, const OriginRequest &req, const OriginResponse &r)
{
    const int kSendMs = 10000;
    // Every write of the answer: whole, or a few bytes per send.
    auto SendAll = [&](int fd, const std::string &bytes, int ms, const std::atomic<bool> *stop) -> bool {
        // The time limit applies to each call of ::SendAll, so a trickled answer gets it anew for
        // every piece. With trickle 3, eight bytes go out as 3, 3 and 2.
        if (!r.trickle) {
            if (!::SendAll(fd, bytes, ms, stop)) return false;
            bytesSent_ += bytes.size();
            return true;
        }
        for (size_t at = 0; at < bytes.size(); at += r.trickle) {
            const std::string piece = bytes.substr(at, r.trickle);
            if (!::SendAll(fd, piece, ms, stop)) return false;
            bytesSent_ += piece.size();
        }
        return true;
    };
    if (r.delayMs && !Pause(r.delayMs)) return false;
    // Raw bytes replace the whole response: status, headers and body are not looked at, though the
    // delay above still applies.
    if (!r.raw.empty()) return SendAll(c->fd, r.raw, kSendMs, &stop_);
    std::string head = r.version + " " + std::to_string(r.status) + " " +
                       (r.reason.empty() ? StatusReason(r.status) : r.reason) + "\r\n";
    for (const auto &h : r.headers) head += h.first + ": " + h.second + "\r\n";
    const bool body = !NoBody(req.method, r.status);
    // A length set by the test wins, so it can differ from the real body size. HEAD gets the size
    // of the body that is left out, while a 204 to GET gets no length.
    if (r.framing == OriginFraming::kLength && !HasHeader(r.headers, "Content-Length") &&
        (body || req.method == "HEAD"))
        head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (r.framing == OriginFraming::kChunked && !HasHeader(r.headers, "Transfer-Encoding"))
        head += "Transfer-Encoding: chunked\r\n";
    if (r.close && !HasHeader(r.headers, "Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    if (!body) return SendAll(c->fd, head, kSendMs, &stop_);
    if (r.framing != OriginFraming::kChunked) return SendAll(c->fd, head + r.body, kSendMs, &stop_);
    if (!r.chunkDelayMs) return SendAll(c->fd, head + EncodeChunked(r.body, r.chunkSize), kSendMs, &stop_);
    // Chunk by chunk, pausing before each later one.
    if (!SendAll(c->fd, head, kSendMs, &stop_)) return false;
    size_t step = r.chunkSize ? r.chunkSize : r.body.size();
    for (size_t at = 0; at < r.body.size(); at += step) {
        // No pause before the first chunk, which follows the head directly.
        if (at && !Pause(r.chunkDelayMs)) return false;
        std::string one = EncodeChunked(r.body.substr(at, step));
        // The encoder ends its output with "0\r\n\r\n", five characters that would end the body
        // here; they are sent once, after the loop.
        one.resize(one.size() - 5);   // without its last chunk
        if (!SendAll(c->fd, one, kSendMs, &stop_)) return false;
    }
    // One more pause precedes the last chunk: ten bytes in chunks of 4 with a delay of 100 ms make
    // three pauses, about 300 ms in all.
    return Pause(r.chunkDelayMs) && SendAll(c->fd, "0\r\n\r\n", kSendMs, &stop_);
}

void ScriptedOrigin::Push(const OriginResponse &r)
{
    std::lock_guard<std::mutex> g(mu_);
    script_.push_back(r);
}

// The handler is asked only when the queue is empty. A request already being answered finishes
// with the copy it took.
void ScriptedOrigin::SetHandler(Handler h)
{
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(h);
}

void ScriptedOrigin::ServeDirectory(const std::string &dir)
{
    // The folder name is captured by value, and files are read anew for each request, so a test
    // can change them between requests.
    SetHandler([dir](const OriginRequest &req) { return StaticAnswer(dir, req); });
}

std::vector<OriginRequest> ScriptedOrigin::Requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

// Returns copies made under the lock, because the connection threads may still be appending to the
// records.
std::vector<OriginConnection> ScriptedOrigin::Connections() const
{
    std::lock_guard<std::mutex> g(mu_);
    std::vector<OriginConnection> v;
    for (const auto &c : conns_) v.push_back(c->rec);
    return v;
}

size_t ScriptedOrigin::RequestCount() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_.size();
}

size_t ScriptedOrigin::ConnectionCount() const
{
    std::lock_guard<std::mutex> g(mu_);
    return conns_.size();
}

bool ScriptedOrigin::WaitRequests(size_t n, int timeoutMs) const
{
    // RequestCount takes the mutex on each check, so it must not be held around this wait.
    return WaitFor([&] { return RequestCount() >= n; }, timeoutMs);
}

std::string CompressibleText(size_t n)
{
    std::string s;
    static const char *const words[] = {"cache ", "proxy ", "origin ", "gzip ", "body ", "<p>", "</p>\n"};
    // The text depends on n alone, so two calls with the same size agree. Each round of seven uses
    // every word once, and i / 7 shifts the order by one per round: i = 0 gives "cache ", i = 7
    // gives "proxy ".
    for (size_t i = 0; s.size() < n; ++i) s += words[(i * 5 + i / 7) % 7];
    // Cuts the last word where needed, so the length is exactly n.
    s.resize(n);
    return s;
}
