// Socket set-up on a bare descriptor: the calls that make, accept and
// set up a socket, which the TCP transport makes on its connection
// records and the administration server on its own descriptors.
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/wxnet.h"

int swxnetSockOpen(int family, int type, int protocol)
{
    const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? -1 : fd;
}

int swxnetSockAccept(int listenFd)
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? -1 : fd;
}

int swxnetSockNonBlocking(int fd, int on)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) return errno;
    const int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (want != fl && fcntl(fd, F_SETFL, want) != 0) return errno;
    return 0;
}

int swxnetSockSetInt(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) != 0 ? errno : 0;
}

int swxnetSockLinger(int fd, int on, int seconds)
{
    struct linger lg{};
    lg.l_onoff = on ? 1 : 0;
    lg.l_linger = on ? seconds : 0;
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0 ? errno : 0;
}

int swxnetSockError(int fd)
{
    int e = 0;
    socklen_t len = sizeof e;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0 ? errno : e;
}

uint16_t swxnetSockLocalPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port);
    return 0;
}
