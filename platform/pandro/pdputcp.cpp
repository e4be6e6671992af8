// Blocking TCP sockets with time-outs, for the XML toolkit's URL access.
#include "pandro.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs every socket in non-blocking mode and makes the calls block by polling: each operation is
// tried first, waits in x_wait when it would block, and is then tried again. A time-out of 0 means
// 30 seconds, and it limits each single wait, not the whole transfer. Failures are negative: -1
// bad argument, -2 host not resolved, -3 connection failed, -4 time-out, -5 I/O error, -6
// listening socket not set up.
int x_timeout(uint32_t ms) { return ms ? static_cast<int>(ms > 0x7fffffffu ? 0x7fffffff : ms) : 30000; }

// Waits until the socket is ready for events; 0, or -4 on time-out.
int x_wait(int sock, short events, uint32_t ms)
{
    struct pollfd p;
    p.fd = sock;
    p.events = events;
    p.revents = 0;
    for (;;) {
        int rc = poll(&p, 1, x_timeout(ms));
        // poll also returns a positive count for an error or hang-up, so 0 only means that the
        // caller should retry its call and see the outcome there.
        if (rc > 0) return 0;
        if (rc == 0) return -4;
        // A signal restarts the wait with the full time-out.
        if (errno != EINTR) return -5;
    }
}

}  // namespace

extern "C" {

int pdputcpinit(void) { return 0; }

// Tries the resolved addresses in order and returns the first socket that connects, which the
// caller must close. If none does, the code of the last attempt is returned. Each address gets its
// own time-out, so a host with three silent addresses can take three times timeoutMs.
int pdputcpopen(const char *host, uint16_t port, uint32_t timeoutMs)
{
    if (!host || !*host || port == 0) return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The longest port, "65535", needs 6 bytes with its terminator.
    char service[8];
    snprintf(service, sizeof service, "%u", port);
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -2;
    int result = -3;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) continue;
        int rc = connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            rc = x_wait(s, POLLOUT, timeoutMs);
            if (rc == 0) {
                // Writable only means that the attempt has finished; SO_ERROR tells whether it
                // succeeded.
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err ? -3 : 0;
            }
        } else if (rc != 0) {
            rc = -3;
        }
        if (rc == 0) {
            // Turns off Nagle's algorithm, so that small requests go out without waiting for
            // earlier data to be acknowledged.
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = s;
            break;
        }
        close(s);
        result = rc;
    }
    freeaddrinfo(res);
    return result;
}

// Returns len once everything has been handed to the kernel. On failure only the error code comes
// back, not how much was already sent.
long pdputcpwrite(int sock, const void *buf, size_t len, uint32_t timeoutMs)
{
    if (sock < 0 || (!buf && len)) return -1;
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here; otherwise SIGPIPE would end
        // the process by default.
        ssize_t n = send(sock, p + done, len - done, MSG_NOSIGNAL);
        if (n > 0) { done += static_cast<size_t>(n); continue; }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int rc = x_wait(sock, POLLOUT, timeoutMs);
            if (rc) return rc;
            continue;
        }
        return -5;
    }
    return static_cast<long>(done);
}

// Returns as soon as some bytes arrive, which may be fewer than size. 0 means that the peer has
// closed its side, or that size was 0.
long pdputcprecv(int sock, void *buf, size_t size, uint32_t timeoutMs)
{
    if (sock < 0 || !buf) return -1;
    for (;;) {
        ssize_t n = recv(sock, buf, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int rc = x_wait(sock, POLLIN, timeoutMs);
            if (rc) return rc;
            continue;
        }
        return -5;
    }
}

// Repeats pdputcprecv until size bytes are in. A shorter count means the peer closed early: asked
// for 10, with 6 sent before the close, it returns 6. After an error the count read so far is not
// reported.
long pdputcpread(int sock, void *buf, size_t size, uint32_t timeoutMs)
{
    size_t done = 0;
    while (done < size) {
        long n = pdputcprecv(sock, static_cast<char *>(buf) + done, size - done, timeoutMs);
        if (n < 0) return n;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// IPv4 only: host must be a numeric address, and null or empty listens on all interfaces. addr and
// boundPort are optional and come back in host byte order.
int pdputcplisten(const char *host, uint16_t port, uint32_t *addr, uint16_t *boundPort)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (host && *host) {
        if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) return -2;
    } else {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -6;
    int one = 1;
    // Allows binding the port again while old connections on it are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(s, 8) != 0) {
        close(s);
        return -6;
    }
    // With port 0 the system picks a free port at bind, so the real one has to be read back.
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<struct sockaddr *>(&sa), &len);
    if (addr) *addr = ntohl(sa.sin_addr.s_addr);
    if (boundPort) *boundPort = ntohs(sa.sin_port);
    return s;
}

int pdputcpaccept(int sock, uint32_t timeoutMs, uint32_t *peerAddr, uint16_t *peerPort)
{
    if (sock < 0) return -1;
    for (;;) {
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        // On Linux an accepted socket does not inherit these flags from the listener, and the
        // other calls need it non-blocking for their time-outs to work.
        int c = accept4(sock, reinterpret_cast<struct sockaddr *>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            if (peerAddr) *peerAddr = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
            if (peerPort) *peerPort = sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
            return c;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int rc = x_wait(sock, POLLIN, timeoutMs);
            if (rc) return rc;
            continue;
        }
        return -5;
    }
}

int pdputcpclose(int sock)
{
    if (sock < 0) return -1;
    return close(sock) == 0 ? 0 : -5;
}

}  // extern "C"
