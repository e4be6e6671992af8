// The local address of a connected TCP socket (announced by active FTP).
#include "pandro.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

extern "C" {

int pdputcplocal(int sock, uint32_t *addr, uint16_t *port)
{
    if (sock < 0) return -1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    socklen_t len = sizeof sa;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return -1;
    if (addr) *addr = ntohl(sa.sin_addr.s_addr);
    if (port) *port = ntohs(sa.sin_port);
    return 0;
}

}  // extern "C"
