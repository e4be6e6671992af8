// A small scripted TCP server on 127.0.0.1 for the URL-access tests: it
// accepts a bounded number of connections on a free port, each served by
// a handler on the server's own thread, and stops by itself after a time.
#ifndef URLTEST_H
#define URLTEST_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vekurl.h"

inline int ListenLoopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// Waits up to ms for fd to become readable.
inline bool Readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

inline void SendAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Sends in pieces of piece bytes with a pause between them.
inline void SendPieces(int fd, const std::string &s, size_t piece, int pauseMs)
{
    for (size_t i = 0; i < s.size(); i += piece) {
        SendAll(fd, s.substr(i, piece));
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Reads an HTTP request: the header and as much body as Content-Length says.
inline std::string ReadRequest(int fd, int ms = 3000)
{
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (Readable(fd, ms)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
            want = end + 4;
            size_t cl = req.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) want += std::stoul(req.substr(cl + 16));
        }
        if (want != std::string::npos && req.size() >= want) break;
    }
    return req;
}

// Serves up to `connections` clients, one after the other; the handler
// gets the client socket and the connection's number.
struct TestServer {
    int fd = -1;
    uint16_t port = 0;
    std::thread th;
    std::mutex mu;
    std::vector<std::string> requests;
    std::atomic<int> served{0};

    TestServer(int connections, std::function<void(TestServer &, int client, int index)> handler, int waitMs = 5000)
    {
        fd = ListenLoopback(&port);
        th = std::thread([this, connections, handler, waitMs] {
            for (int i = 0; i < connections; ++i) {
                if (!Readable(fd, waitMs)) break;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) break;
                handler(*this, c, i);
                close(c);
                served++;
            }
        });
    }
    ~TestServer()
    {
        shutdown(fd, SHUT_RDWR);
        if (th.joinable()) th.join();
        close(fd);
    }
    void Record(const std::string &r)
    {
        std::lock_guard<std::mutex> g(mu);
        requests.push_back(r);
    }
    std::string Request(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return i < requests.size() ? requests[i] : std::string();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(mu);
        return requests.size();
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A server answering each request with the scripted response texts in turn.
inline TestServer *Scripted(std::vector<std::string> responses, size_t piece = 0, int pauseMs = 0)
{
    int n = static_cast<int>(responses.size());
    return new TestServer(n, [responses, piece, pauseMs](TestServer &s, int c, int i) {
        s.Record(ReadRequest(c));
        if (piece) SendPieces(c, responses[static_cast<size_t>(i)], piece, pauseMs);
        else SendAll(c, responses[static_cast<size_t>(i)]);
    });
}

// A URL context that ignores the environment's proxy settings.
inline XmlUrlCtx *MakeUrlCtx(uint32_t readTimeout = 3000, uint32_t redirects = 0, const char *proxy = "",
                             const char *noProxy = "")
{
    uint32_t err = 99;
    XmlUrlCtx *uc = XmlUrlInitCon(&err, "http_proxy", proxy, "http_no_proxy", noProxy, "read_timeout",
                                  static_cast<uintptr_t>(readTimeout), "open_timeout", static_cast<uintptr_t>(3000),
                                  "http_max_redirects", static_cast<uintptr_t>(redirects), nullptr);
    EXPECT_EQ(err, 0u);
    return uc;
}

struct Fetched {
    uint32_t make = 0, open = 0, read = 0;
    std::string body;
    std::string status;
    std::string charset;
};

// Makes, opens and reads a connection to its end.
inline Fetched Fetch(XmlUrlCtx *uc, const std::string &url, uint64_t bufferSize = 0)
{
    Fetched f;
    XmlUrlCon *con = bufferSize ? XmlUrlMakeCon(uc, &f.make, "url", url.c_str(), "buffer_size",
                                                static_cast<uintptr_t>(bufferSize), nullptr)
                                : XmlUrlMakeCon(uc, &f.make, "url", url.c_str(), nullptr);
    if (!con) return f;
    f.open = XmlUrlOpenCon(con, nullptr);
    if (XmlUrlErrMsgCon(con)) f.status = XmlUrlErrMsgCon(con);
    if (f.open == 0) {
        f.charset = XmlUrlCharsetCon(con);
        for (int guard = 0; guard < 1000000; ++guard) {
            uint8_t *data = nullptr;
            uint64_t n = 0;
            int eoi = 0;
            f.read = XmlUrlReadCon(con, &data, &n, &eoi);
            if (f.read) break;
            f.body.append(reinterpret_cast<char *>(data), static_cast<size_t>(n));
            if (eoi) break;
        }
        XmlUrlCloseCon(con);
    }
    XmlUrlTermCon(con);
    return f;
}

#endif
