// Start-up of the origin side.
#include "wxos.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"

wxnetUserT *wxOS_netUser = nullptr;

namespace {
// Default of CONNECTIONCLOSELINGERTIME (milliseconds) until the internal
// settings carry it.
constexpr uint64_t x_DefaultLingerTime = 10000;
}

int wxOS_usrInit(void)
{
    wxnetUserParamsT p;
    memset(&p, 0, sizeof p);
    p.flags = 0x31;
    p.bufSize = cache_documentBufferDataSize;
    p.sndBuf = 32768;
    p.rcvBuf = 32768;
    p.limit2 = g_ServPrefs.originPeerConnections;
    p.lingerTime = x_DefaultLingerTime;
    p.count = 1;
    wxnetErrT err;
    return wxnetUserInit(&p, nullptr, &wxOS_netUser, &err) == 0 ? 1 : 0;
}

int wxOS_Initialize(void)
{
    // No origin server is configured yet: the origin table stays empty.
    return 0;
}
