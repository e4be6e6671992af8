// The ADMINISTRATION listeners and their placeholder answer.
#include "http/admhttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "io/admio.h"

namespace marlposta {

namespace {
enum { kMaxPorts = 16, kIdleTicks = 1000 };   // 10 s for a request to arrive

struct HTTP_AdminPort {
    const XMLCfg_ListenerT *listener;
    int      fd;
    uint32_t boundPort;
};

HTTP_AdminPort x_Ports[kMaxPorts];
uint32_t       x_PortCount = 0;
uint32_t       x_MaxConnections = 0;
uint32_t       x_Open = 0;   // accepted connections not yet answered

const char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 47\r\n"
    "Connection: close\r\n\r\nThe administration interface is not yet built.\n";

void x_Answer(int fd, short revents, void *)
{
    // Whatever the client sent is read first, so that the close does not
    // reset the connection under the answer.
    char buf[4096];
    while (revents && read(fd, buf, sizeof buf) > 0) {}
    if (revents) (void)send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    if (x_Open) --x_Open;
}

void x_Accept(int fd, short, void *arg)
{
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        if ((x_MaxConnections && x_Open >= x_MaxConnections) ||
            !FD_AddHandler(c, FD_DirRead, kIdleTicks, x_Answer, nullptr)) {
            close(c);
            continue;
        }
        ++x_Open;
    }
    (void)FD_AddHandler(fd, FD_DirRead, -1, x_Accept, arg);
}

int x_Open1(HTTP_AdminPort *p)
{
    const XMLCfg_ListenerT *l = p->listener;
    const int v6 = l->address.family == AF_INET6;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(l->port));
        memcpy(&a->sin6_addr, l->address.addr, 16);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(l->port));
        if (l->address.family == AF_INET) memcpy(&a->sin_addr, l->address.addr, 4);
        else a->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return 0;
    }
    len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0)
        p->boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (!FD_AddHandler(fd, FD_DirRead, -1, x_Accept, p)) {
        close(fd);
        return 0;
    }
    p->fd = fd;
    return 1;
}
}  // namespace

int HTTP_Configure(uint32_t maxConnections, const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    x_PortCount = 0;
    x_MaxConnections = maxConnections;
    for (uint32_t i = 0; listeners && i < listenerCount; ++i) {
        if (listeners[i].portType != XMLCfg_PortAdmin) continue;
        if (x_PortCount == kMaxPorts) return 1;
        x_Ports[x_PortCount].listener = &listeners[i];
        x_Ports[x_PortCount].fd = -1;
        x_Ports[x_PortCount].boundPort = listeners[i].port;
        ++x_PortCount;
    }
    return 0;
}

int HTTP_OpenPorts(int)
{
    for (uint32_t i = 0; i < x_PortCount; ++i)
        if (x_Ports[i].fd < 0 && !x_Open1(&x_Ports[i])) return 0;
    return 1;
}

void Http_CleanUp(void)
{
    for (uint32_t i = 0; i < x_PortCount; ++i) {
        if (x_Ports[i].fd < 0) continue;
        FD_ClearFileBlock(x_Ports[i].fd);
        close(x_Ports[i].fd);
        x_Ports[i].fd = -1;
    }
    x_PortCount = 0;
}

uint32_t HTTP_PortCount(void) { return x_PortCount; }

uint32_t HTTP_PortNumber(uint32_t i) { return i < x_PortCount ? x_Ports[i].boundPort : 0; }

}  // namespace marlposta
