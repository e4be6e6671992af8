// Subscribers: caches that registered to receive this cache's
// invalidations, and this cache's own identity.
#include "wxiv.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

wxnetBinAddrT my_ip = {};
int32_t       my_port = 0;
char    _gp_header[200] = "";
int32_t _gp_header_len = 0;
char    _gp_register_header[200] = "";
int32_t _gp_register_header_len = 0;

namespace {
// Records are added at the head, deactivated on removal, never freed.
gp_subscriber *gp_subscriber_list = nullptr;
int32_t        total_gp_subscriber = 0;

// The marker's storage: a record that is never on the list.
gp_subscriber x_ownMarker = {};

constexpr uint32_t kAuthHashMax = 128;

int x_DetailedLogging(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->invalidation && in->invalidation->enableDetailedLogging;
}

// The IPv4 address that an address stands for: itself, or the last four
// bytes of an IPv4-mapped IPv6 address; null for any other.
const uint8_t *x_V4Bytes(const wxnetBinAddrT *a)
{
    if (a->family == 2) return a->addr;
    if (a->family != 10) return nullptr;
    for (int i = 0; i < 10; ++i)
        if (a->addr[i] != 0) return nullptr;
    if (a->addr[10] != 0xff || a->addr[11] != 0xff) return nullptr;
    return a->addr + 12;
}

int x_AddrEqual(const wxnetBinAddrT *a, const wxnetBinAddrT *b)
{
    if (a->family == b->family) {
        if (a->family == 2) return memcmp(a->addr, b->addr, 4) == 0;
        if (a->family == 10) return memcmp(a->addr, b->addr, 16) == 0;
        return 0;
    }
    const uint8_t *a4 = x_V4Bytes(a), *b4 = x_V4Bytes(b);
    return a4 && b4 && memcmp(a4, b4, 4) == 0;
}

int x_AddrUnset(const wxnetBinAddrT *a)
{
    const uint32_t n = a->family == 2 ? 4 : 16;
    for (uint32_t i = 0; i < n; ++i)
        if (a->addr[i] != 0) return 0;
    return 1;
}

// The address and port resolved numerically: 1 and the list, or 0.
int gp_ip_to_addrObj(const wxnetBinAddrT *address, int32_t port, wxnetAddrListT **list)
{
    char host[46], service[16];
    if (address->family != 2 && address->family != 10) return 0;
    if (wxnetAddrNtoP(address, host) != 0) return 0;
    snprintf(service, sizeof service, "%d", port);
    uint32_t count = 0;
    wxnetErrT err;
    constexpr uint32_t kNumericHost = 4, kConfiguredFamilies = 8;
    if (wxnetAddrResolve(host, service, kNumericHost | kConfiguredFamilies, 0, list, &count, &err, nullptr, nullptr) != 0)
        return 0;
    if (!*list || count == 0) {
        if (*list) wxnetAddrRel(*list);
        *list = nullptr;
        return 0;
    }
    return 1;
}
}  // namespace

gp_subscriber *const gp_own_address = &x_ownMarker;

gp_subscriber *gp_insert_subscriber(const char *addressText, const wxnetBinAddrT *address, int32_t port,
                                    int32_t invPort, const char *authHash, int32_t sslKind, int lookupOnly)
{
    if (!address) return nullptr;
    if (!x_AddrUnset(&my_ip) && x_AddrEqual(address, &my_ip) && port == my_port) {
        if (x_DetailedLogging()) wxlgReport_Inform(11751, wxlgModInvalidation, wxlgSevDebug, addressText ? addressText : "", port);
        return gp_own_address;
    }
    for (gp_subscriber *s = gp_subscriber_list; s; s = s->next)
        if (s->active && s->port == port && x_AddrEqual(&s->address, address)) return s;
    if (lookupOnly) return nullptr;

    wxnetAddrListT *inv = nullptr;
    if (!gp_ip_to_addrObj(address, invPort, &inv)) return nullptr;
    auto *s = static_cast<gp_subscriber *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(gp_subscriber)), &initValZero_wxmmg, WXMM_COMMENT));
    s->address = *address;
    s->port = port;
    if (addressText) snprintf(s->addressText, sizeof s->addressText, "%s", addressText);
    else wxnetAddrNtoP(address, s->addressText);
    s->invAddress = inv;
    s->invPort = invPort;
    if (authHash) {
        size_t n = strnlen(authHash, kAuthHashMax);
        memcpy(s->authHash, authHash, n);
        s->authHash[n] = '\0';
    }
    s->sslKind = sslKind >= 1 && sslKind <= 5 ? sslKind : 0;
    s->failCount = 0;
    s->active = 1;
    s->next = gp_subscriber_list;
    gp_subscriber_list = s;
    ++total_gp_subscriber;
    if (x_DetailedLogging()) wxlgReport_Inform(11739, wxlgModInvalidation, wxlgSevDebug, s->addressText, port);
    return s;
}

gp_subscriber *gp_get_subscriber_list(void) { return gp_subscriber_list; }

int32_t gp_get_subscriber_total(void) { return total_gp_subscriber; }
