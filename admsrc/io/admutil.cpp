// Address records: the conversions of the record's own layout and its
// numeric text, which the network layer writes.
#include "io/admutil.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/wxnet.h"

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

void wxanetAddrToBin(const wxanetAddr *in, wxnetBinAddrT *out)
{
    memset(out, 0, sizeof *out);
    out->family = static_cast<uint32_t>(in->family);
    if (in->family == AF_INET) memcpy(out->addr, in->addr + 12, 4);
    else memcpy(out->addr, in->addr, 16);
}

void wxanetAddrFromBin(const wxnetBinAddrT *in, wxanetAddr *out)
{
    memset(out, 0, sizeof *out);
    out->family = static_cast<int32_t>(in->family);
    if (in->family == AF_INET) memcpy(out->addr + 12, in->addr, 4);
    else memcpy(out->addr, in->addr, sizeof out->addr);
}

int wxanetAddrNtoP(const wxanetAddr *addr, char *buf, size_t size)
{
    if (!addr || !buf || size == 0) return 2;
    // The socket address of the record, with its scope, so that a
    // link-local address keeps its interface in the text.
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (addr->family == AF_INET) {
        auto *s = reinterpret_cast<sockaddr_in *>(&ss);
        s->sin_family = AF_INET;
        memcpy(&s->sin_addr, addr->addr + 12, 4);
        len = sizeof *s;
    } else if (addr->family == AF_INET6) {
        auto *s = reinterpret_cast<sockaddr_in6 *>(&ss);
        s->sin6_family = AF_INET6;
        memcpy(&s->sin6_addr, addr->addr, 16);
        s->sin6_scope_id = addr->scopeId;
        len = sizeof *s;
    } else {
        return 2;
    }
    char text[46] = "";
    swxnetGetAddrStr(&ss, len, text);
    if (!text[0]) return 2;
    snprintf(buf, size, "%s", text);
    return 0;
}

}  // namespace marlposta
