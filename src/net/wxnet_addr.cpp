// Numeric address conversion and synchronous name resolution.
// INCOMPLETE: the resolver runs on the caller's thread only; the NetUtil
// thread and the callback form are not built yet.
#include "wxnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "memmgr/wxmm.h"

namespace {
constexpr uint32_t kAddrListMagic = 0x4c414457;  // list records
const uint8_t kZeroFill = 0;

int x_IsMapped(const uint8_t *a, uint32_t mask)
{
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (mask) {
        for (int i = 0; i < 12; ++i)
            if (a[i] != 0xff) return 0;
        return 1;
    }
    return memcmp(a, kPrefix, 12) == 0;
}
}  // namespace

uint32_t wxnetAddrPtoN(const char *text, wxnetBinAddrT *out, uint32_t family, uint32_t fold, uint32_t mask)
{
    if (!text || !out) return 2;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = family == 2 ? AF_INET : family == 10 ? AF_INET6 : AF_UNSPEC;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &res) != 0 || !res) return 2;
    struct addrinfo *e = res;
    while (e && e->ai_family != AF_INET && e->ai_family != AF_INET6) e = e->ai_next;
    if (!e) {
        freeaddrinfo(res);
        return 2;
    }
    wxnetBinAddrT r;
    memset(&r, 0, sizeof r);
    if (e->ai_family == AF_INET) {
        r.family = 2;
        memcpy(r.addr, &reinterpret_cast<struct sockaddr_in *>(e->ai_addr)->sin_addr, 4);
        if (!fold && (family == 10 || strchr(text, ':'))) {
            uint8_t v4[4];
            memcpy(v4, r.addr, 4);
            memset(r.addr, 0, sizeof r.addr);
            r.family = 10;
            r.addr[10] = r.addr[11] = 0xff;
            memcpy(r.addr + 12, v4, 4);
        }
    } else {
        const uint8_t *a = reinterpret_cast<struct sockaddr_in6 *>(e->ai_addr)->sin6_addr.s6_addr;
        if (fold && x_IsMapped(a, mask)) {
            r.family = 2;
            memcpy(r.addr, a + 12, 4);
        } else {
            r.family = 10;
            memcpy(r.addr, a, 16);
        }
    }
    freeaddrinfo(res);
    *out = r;
    return 0;
}

uint32_t wxnetAddrNtoP(const wxnetBinAddrT *addr, char *text)
{
    if (!addr || !text) return 2;
    if (addr->family == 2) return inet_ntop(AF_INET, addr->addr, text, 46) ? 0 : 2;
    static const uint8_t kZero[16] = {};
    if (memcmp(addr->addr, kZero, 16) == 0) {
        strcpy(text, "::");
        return 0;
    }
    return inet_ntop(AF_INET6, addr->addr, text, 46) ? 0 : 2;
}

uint32_t wxnetAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                          wxnetAddrListT **list, uint32_t *count, wxnetErrT *err, wxnetResolveCb cb, void *)
{
    if (err) memset(err, 0, sizeof *err);
    if (cb) {
        // The NetUtil thread does not exist yet: answer as a failed lookup.
        if (err) *err = {10, 2816, 0, 0};
        return 2;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = ((flags & 1) ? AI_PASSIVE : 0) | ((flags & 4) ? AI_NUMERICHOST : 0) | ((flags & 8) ? AI_ADDRCONFIG : 0);
    hints.ai_family = family == 2 ? AF_INET : family == 10 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        if (err) *err = {10, 2816, 0, static_cast<uint32_t>(rc == EAI_SYSTEM ? errno : rc)};
        return 2;
    }
    uint32_t n = 0;
    for (struct addrinfo *e = res; e; e = e->ai_next)
        if (e->ai_family == AF_INET || e->ai_family == AF_INET6) ++n;
    size_t bytes = sizeof(wxnetAddrListT) + n * sizeof(wxnetBinAddrT);
    auto *l = static_cast<wxnetAddrListT *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(bytes), &kZeroFill, WXMM_COMMENT));
    l->magic = kAddrListMagic;
    l->addrs = reinterpret_cast<wxnetBinAddrT *>(l + 1);
    uint32_t k = 0;
    for (struct addrinfo *e = res; e; e = e->ai_next) {
        if (e->ai_family == AF_INET) {
            l->addrs[k].family = 2;
            memcpy(l->addrs[k].addr, &reinterpret_cast<struct sockaddr_in *>(e->ai_addr)->sin_addr, 4);
            ++k;
        } else if (e->ai_family == AF_INET6) {
            l->addrs[k].family = 10;
            memcpy(l->addrs[k].addr, &reinterpret_cast<struct sockaddr_in6 *>(e->ai_addr)->sin6_addr, 16);
            ++k;
        }
    }
    l->count = k;
    freeaddrinfo(res);
    if (list) *list = l;
    if (count) *count = n;
    return 0;
}

uint32_t wxnetAddrGet(const wxnetAddrListT *list, wxnetBinAddrT *out, uint32_t n)
{
    uint32_t k = 0;
    for (; list && out && k < list->count && k < n; ++k) out[k] = list->addrs[k];
    return k;
}

// Lists are released by whoever asked for them.
void wxnetAddrRel(wxnetAddrListT *list)
{
    if (list && list->magic == kAddrListMagic) {
        list->magic = 0;
        wxmmFreeF(list, WXMM_COMMENT);
    }
}
