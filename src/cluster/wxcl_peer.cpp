// Telling members from strangers by the address a message came from: the
// inter-cache header trusts a cluster message only from a member's own
// resolved addresses.
#include "wxcl.h"

#include <cstring>

#include "net/wxnet.h"

namespace {
// An IPv4-mapped IPv6 address counts as its IPv4 address.
wxnetBinAddrT x_Fold(const wxnetBinAddrT *a)
{
    wxnetBinAddrT f = *a;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a->family == 10 && memcmp(a->addr, mapped, 12) == 0) {
        memset(&f, 0, sizeof f);
        f.family = 2;
        memcpy(f.addr, a->addr + 12, 4);
    }
    return f;
}

int x_InList(const wxnetAddrListT *list, const wxnetBinAddrT *addr)
{
    if (!list) return 0;
    wxnetBinAddrT a = x_Fold(addr);
    if (wxnetAddrFind(list, &a)) return 1;
    // The list may hold the mapped form itself.
    return a.family != addr->family && wxnetAddrFind(list, addr);
}
}  // namespace

int wxclIsMemberAt(uint32_t member, const wxnetBinAddrT *addr)
{
    globalClusterParametersT *p = globalClusterParameters;
    if (!p || !addr || member >= static_cast<uint32_t>(p->memberCount)) return 0;
    if (static_cast<int32_t>(member) == p->ownIndex) return 0;
    const wxclMemberT *m = &clusterMembersTable[member];
    return x_InList(m->clientAddr, addr) || x_InList(m->invAddr, addr);
}

int32_t wxclFindMemberByAddress(const wxnetBinAddrT *addr, int32_t from)
{
    globalClusterParametersT *p = globalClusterParameters;
    if (!p) return -1;
    for (int32_t i = from < 0 ? 0 : from; i < p->memberCount; ++i)
        if (wxclIsMemberAt(static_cast<uint32_t>(i), addr)) return i;
    return -1;
}

const char *wxclOwnLabel(void)
{
    globalClusterParametersT *p = globalClusterParameters;
    if (!p || p->ownIndex < 0 || p->ownIndex >= p->memberCount) return "";
    return clusterMembersTable[p->ownIndex].label;
}
