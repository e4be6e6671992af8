// Whether the host has a working IPv4 loopback address.
#include "wxnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A datagram socket bound to 127.0.0.1, its name read back and the socket
// connected to that name: all three must work.
int x_ProbeLoopback(void)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        sockaddr_in got{};
        socklen_t len = sizeof got;
        if (getsockname(s, reinterpret_cast<sockaddr *>(&got), &len) == 0 &&
            connect(s, reinterpret_cast<sockaddr *>(&got), len) == 0)
            ok = 1;
    }
    close(s);
    return ok;
}
}  // namespace

int swxnetHasIPv4LoopbackAddr(void)
{
    static const int answer = x_ProbeLoopback();   // probed once, thread-safe
    return answer;
}
