// Address records and their texts.
#include "io/admutil.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "memmgr/wxmm.h"

namespace marlposta {

int wxanetAddrSockAddrtoN(const struct sockaddr *sa, wxanetAddr *out)
{
    if (!sa || !out) return 2;
    memset(out, 0, sizeof *out);
    if (sa->sa_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(sa);
        out->family = AF_INET;
        memcpy(out->addr + 12, &a->sin_addr, 4);
        return 0;
    }
    if (sa->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(sa);
        out->family = AF_INET6;
        memcpy(out->addr, &a->sin6_addr, 16);
        out->scopeId = a->sin6_scope_id;
        return 0;
    }
    return 2;
}

int wxanetAddrNtoP(const wxanetAddr *addr, char *buf, size_t size)
{
    if (!addr || !buf || size == 0) return 2;
    char text[INET6_ADDRSTRLEN + 16];
    if (addr->family == AF_INET) {
        if (!inet_ntop(AF_INET, addr->addr + 12, text, sizeof text)) return 2;
    } else if (addr->family == AF_INET6) {
        static const uint8_t kZero[16] = {0};
        if (memcmp(addr->addr, kZero, 16) == 0 && addr->scopeId == 0) {
            snprintf(text, sizeof text, "::");
        } else {
            sockaddr_in6 s{};
            s.sin6_family = AF_INET6;
            memcpy(&s.sin6_addr, addr->addr, 16);
            s.sin6_scope_id = addr->scopeId;
            if (getnameinfo(reinterpret_cast<sockaddr *>(&s), sizeof s, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
                return 2;
        }
    } else {
        return 2;
    }
    snprintf(buf, size, "%s", text);
    return 0;
}

}  // namespace marlposta
