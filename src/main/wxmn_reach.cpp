// The start's look at the origin servers: each configured origin is tried
// once, all of them at once and for at most a second, so that an origin
// that refuses or does not answer is named when the server starts rather
// than first by the 503s its clients get.  The start goes on either way:
// an origin may come up later, and the back-off finds it when it does.
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
constexpr int kProbeMs = 1000;

int64_t x_NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct x_ProbeT {
    const XMLCfg_OriginServerT *os;
    int fd;
    int err;   // 0 reached, else the errno (EINPROGRESS while waiting)
};

// Starts the connect of one probe; its err says how far it got.
void x_Start(x_ProbeT *p)
{
    p->fd = -1;
    p->err = EINVAL;
    const XMLCfg_OriginServerT *os = p->os;
    if (!os || !os->name || !*os->name) return;
    char port[16];
    snprintf(port, sizeof port, "%u", static_cast<unsigned>(os->port));
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo *res = nullptr;
    const int rc = getaddrinfo(os->name, port, &hints, &res);
    if (rc != 0 || !res) {
        p->err = rc == EAI_SYSTEM && errno ? errno : EHOSTUNREACH;
        return;
    }
    p->fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p->fd < 0) {
        p->err = errno;
    } else if (connect(p->fd, res->ai_addr, res->ai_addrlen) == 0) {
        p->err = 0;
    } else {
        p->err = errno;
    }
    freeaddrinfo(res);
}
}  // namespace

void wxmnWarnUnreachableOrigins(void)
{
    const int n = globalCfg.numOriginServers;
    if (n <= 0 || !globalCfg.originServers) return;
    auto *probes = static_cast<x_ProbeT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_ProbeT) * static_cast<size_t>(n)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    auto *fds = static_cast<struct pollfd *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(struct pollfd) * static_cast<size_t>(n)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    if (!probes || !fds) {
        if (probes) wxmmFreeF(probes, WXMM_COMMENT);
        if (fds) wxmmFreeF(fds, WXMM_COMMENT);
        return;
    }
    for (int i = 0; i < n; ++i) {
        probes[i].os = globalCfg.originServers[i];
        x_Start(&probes[i]);
    }
    // Every pending connect is waited for together, up to the one bound.
    const int64_t deadline = x_NowMs() + kProbeMs;
    for (;;) {
        nfds_t m = 0;
        for (int i = 0; i < n; ++i) {
            if (probes[i].err != EINPROGRESS) continue;
            fds[m].fd = probes[i].fd;
            fds[m].events = POLLOUT;
            fds[m].revents = 0;
            ++m;
        }
        const int64_t left = deadline - x_NowMs();
        if (m == 0 || left <= 0) break;
        if (poll(fds, m, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < m; ++k) {
            if (!fds[k].revents) continue;
            for (int i = 0; i < n; ++i) {
                if (probes[i].fd != fds[k].fd) continue;
                int soErr = 0;
                socklen_t len = sizeof soErr;
                if (getsockopt(probes[i].fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
                probes[i].err = soErr;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        x_ProbeT &p = probes[i];
        if (p.fd >= 0) close(p.fd);
        if (p.err == 0) continue;
        const int e = p.err == EINPROGRESS ? ETIMEDOUT : p.err;
        const char *name = p.os && p.os->name ? p.os->name : "";
        const char *id = p.os && p.os->id ? p.os->id : "";
        const unsigned port = p.os ? static_cast<unsigned>(p.os->port) : 0u;
        // One line where whoever started the server looks, the same in the
        // event log.
        fprintf(stderr, "Warning: origin server %s port %u (HOST %s) cannot be reached: %s\n", name, port, id,
                strerror(e));
        wxlgReport_Inform(9617, wxlgModMain, wxlgSevWarning, name, port, id, strerror(e));
    }
    fflush(stderr);
    wxmmFreeF(fds, WXMM_COMMENT);
    wxmmFreeF(probes, WXMM_COMMENT);
}
