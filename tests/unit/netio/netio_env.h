// Shared set-up of the transport, event-port and NetUser-thread tests:
// the memory manager and the thread table once per program, SIGPIPE
// ignored, loopback sockets and bounded waits.
#ifndef NETIO_ENV_H
#define NETIO_ENV_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "proc.h"
#include "threading/wxtd.h"

inline void NetioInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    signal(SIGPIPE, SIG_IGN);
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
}

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// An address entry for 127.0.0.1:port.
inline void LoopEntry(wxnetAddrEntryT *e, uint16_t port)
{
    memset(e, 0, sizeof *e);
    e->family = AF_INET;
    e->sockType = SOCK_STREAM;
    e->protocol = IPPROTO_TCP;
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(e->storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e->addr = e->storage;
    e->addrLen = sizeof(sockaddr_in);
    strcpy(e->text, "127.0.0.1");
}

// A plain listening socket on 127.0.0.1, port 0; its port in *port.
inline int PlainListener(uint16_t *port, int backlog = 64)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

inline uint16_t SockPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A blocking plain client connected to 127.0.0.1:port, or -1.
inline int PlainConnect(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A port on which nothing listens, so that a connect to it is refused.
// The port stays bound, without SO_REUSEADDR and without a listen, for
// the rest of the test program: a port only closed again could be handed
// to a listener of a test running beside it (a full one makes the refused
// connect a time-out).
inline uint16_t ClosedPort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (s >= 0) close(s);
        return 0;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A listener whose accept queue is full, so that further SYNs are dropped
// and connects to it hang until their time-out.  The filling connections
// are in fill[0..1].
inline int FullListener(uint16_t *port, int fill[2])
{
    int s = PlainListener(port, 0);
    for (int i = 0; i < 2; ++i) {
        fill[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(*port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fill[i], reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return s;
}

// Open descriptors of this process.
inline int CountFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;   // the directory's own descriptor
}

// A connection record outside any pool, as the pool's constructor makes it.
inline wxnetiConT *NewCon()
{
    void *m = ::operator new(sizeof(wxnetiConT));
    memset(m, 0, sizeof(wxnetiConT));
    wxnetiConNew(nullptr, m);
    wxnetiConT *c = static_cast<wxnetiConT *>(m);
    c->flags.store(0);
    c->tp = &wxnettcpv;
    return c;
}

inline void DelCon(wxnetiConT *c)
{
    wxnetiConDel(nullptr, c);
    ::operator delete(c);
}

#endif
