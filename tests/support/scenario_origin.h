// A scripted HTTP/1.1 origin server for scenario tests: it listens on a
// loopback address in threads of the test process, answers each request
// with the next scripted response (or a handler's, or a file of a
// directory), and records every connection and request it received.
//
//   ScriptedOrigin o;
//   ASSERT_TRUE(o.Start());                       // 127.0.0.1, a free port
//   o.Push({.status = 200, .body = "hello"});
//   o.Push({.body = "two", .framing = OriginFraming::kChunked, .close = true});
//   ... a client or the proxy talks to o.Port() ...
//   ASSERT_TRUE(o.WaitRequests(2));
//   EXPECT_EQ(o.Requests()[0].target, "/a");
#ifndef TESTS_SCENARIO_ORIGIN_H
#define TESTS_SCENARIO_ORIGIN_H

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scenario_net.h"

// Text that compresses well but is not one repeated byte, n bytes of it.
std::string CompressibleText(size_t n);

enum class OriginFraming {
    kLength,    // Content-Length (added unless the headers give one)
    kChunked,   // Transfer-Encoding: chunked, chunkSize bytes a chunk
    kToClose,   // neither: the body ends with the connection
};

// One scripted answer.
struct OriginResponse {
    int status = 200;
    std::string reason{};             // "" : the standard text
    HeaderList headers{};             // sent in this order, before the added framing fields
    std::string body{};
    std::string raw{};                // when not empty: these bytes instead of a built response
    OriginFraming framing = OriginFraming::kLength;
    size_t chunkSize = 0;             // chunked: bytes per chunk (0: one chunk)
    int delayMs = 0;                  // wait before the status line (or the raw bytes)
    int chunkDelayMs = 0;             // chunked: wait before each later chunk
    bool close = false;               // close the connection after it
    size_t trickle = 0;               // send the answer this many bytes per send (0: as it comes)
    bool holdOpen = false;            // after it, hold the connection open until ReleaseHeld()
    bool drop = false;                // close the connection without answering
    std::string version = "HTTP/1.1";

    OriginResponse &Header(const std::string &name, const std::string &value)
    {
        headers.emplace_back(name, value);
        return *this;
    }
};

// One received request.
struct OriginRequest {
    int connection = -1;              // index into Connections()
    int onConnection = -1;            // 0 for the first request of its connection
    std::string requestLine{};
    std::string method{}, target{}, version{};
    HeaderList headers{};
    std::string body{};               // de-chunked
    HeaderList trailers{};
    std::string raw{};                // the request's bytes as received
    bool malformed = false;           // answered 400 and closed

    std::string Header(const std::string &name) const { return HeaderValue(headers, name); }
    bool Has(const std::string &name) const { return HasHeader(headers, name); }
};

// One accepted connection.
struct OriginConnection {
    std::string peerAddr{};
    int peerPort = 0;
    int requests = 0;
    std::string received{};           // every byte read on it
    bool peerClosed = false;          // the peer closed first
    bool peerEnded = false;           // the peer closed or reset it first
};

struct ScriptedOrigin {
    using Handler = std::function<OriginResponse(const OriginRequest &)>;

    ScriptedOrigin();
    ~ScriptedOrigin();
    ScriptedOrigin(const ScriptedOrigin &) = delete;
    ScriptedOrigin &operator=(const ScriptedOrigin &) = delete;

    // Listens on addr:port (port 0: a free one).  Any 127.x.y.z address
    // works on Linux, so tests can give each origin a distinct peer.
    bool Start(const std::string &addr = "127.0.0.1", int port = 0);
    // Stops accepting, closes every connection and joins the threads.
    void Stop();

    const std::string &Addr() const { return addr_; }
    int Port() const { return port_; }
    std::string HostPort() const { return addr_ + ":" + std::to_string(port_); }

    // Scripted answers are used in order, across connections.  When none
    // is left the handler answers; without one, 500 "unscripted request".
    void Push(const OriginResponse &r);
    void SetHandler(Handler h);
    // Answers GET and HEAD with the files under dir (directory: its
    // index.html), with Content-Type and Last-Modified; 304 when
    // If-Modified-Since repeats the Last-Modified text; 404 for a missing
    // file, 403 for a path leaving dir, 405 for other methods.
    void ServeDirectory(const std::string &dir);

    std::vector<OriginRequest> Requests() const;
    std::vector<OriginConnection> Connections() const;
    size_t RequestCount() const;
    size_t ConnectionCount() const;
    size_t Unscripted() const { return unscripted_.load(); }
    // The bytes of answers the origin handed to its connections (a write
    // the peer's close cut short counts what went before it).
    uint64_t BytesSent() const { return bytesSent_.load(); }
    // Waits until at least n requests were received.
    bool WaitRequests(size_t n, int timeoutMs = 30000) const;
    // Connections held open after a holdOpen answer (they read nothing
    // more); ReleaseHeld lets them close.  A peer that reads an answer
    // while the connection is held has not waited for the close.
    size_t Held() const;
    void ReleaseHeld();

    // A connection without a request closes after this long.
    int idleTimeoutMs = 10000;
    // Answers a request with a Content-Length as soon as its head is in,
    // and only then reads the body it announced (as origins that decide on
    // the head alone do): a head whose length is not its body's makes the
    // next request on the connection part of this one.
    bool answerBeforeBody = false;

private:
    struct Conn;
    void AcceptLoop();
    void Serve(Conn *c);
    OriginResponse Answer(const OriginRequest &req);
    bool Send(Conn *c, const OriginRequest &req, const OriginResponse &r);
    bool Pause(int ms) const;

    std::string addr_{};
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> held_{0};
    std::atomic<uint64_t> releases_{0};
    std::atomic<size_t> unscripted_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::deque<OriginResponse> script_;
    Handler handler_;
    std::vector<std::unique_ptr<Conn>> conns_{};
    std::vector<OriginRequest> requests_{};
};

#endif
