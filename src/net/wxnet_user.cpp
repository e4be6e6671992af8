// Start and stop of the network layer and the registration of its users.
#include "wxnet.h"

#include <atomic>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace {
wxnetUserT *x_Users = nullptr;   // every registered user, newest first
wxtdMutexT  x_Lock;              // guards x_Users
std::atomic<int> x_Started{0};
}

uint32_t wxnetStartup(void)
{
    // The socket layer has nothing to start; the NetUtil thread, the
    // request pool and the SSL layer are not built yet.
    if (!x_Started.exchange(1)) wxtdMutex_NewF(&x_Lock, WXMM_COMMENT);
    return 0;
}

void wxnetShutdown(void)
{
    if (!x_Started.exchange(0)) return;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    wxnetUserT *u = x_Users;
    x_Users = nullptr;
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    while (u) {
        wxnetUserT *next = u->next;
        wxmmFreeF(u, WXMM_COMMENT);
        u = next;
    }
    wxtdMutex_DeleteF(&x_Lock, WXMM_COMMENT);
}

uint32_t wxnetUserInit(const wxnetUserParamsT *params, wxnetUserEventCb eventCb, void *userData,
                       wxnetUserT **handle)
{
    if (!params || !handle) return 2;
    if (!x_Started.load()) return 2;   // users can be registered only while the layer runs
    wxnetUserT *u = static_cast<wxnetUserT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxnetUserT)), &initValZero_wxmmg, WXMM_COMMENT));
    u->magic = 0x100faced;
    u->params = *params;
    u->eventCb = eventCb;
    u->userData = userData;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    u->next = x_Users;
    x_Users = u;
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    *handle = u;
    return 0;
}

void wxnetsslStartSessionGCFiber(void)
{
    // No SSL session cache exists yet, so there is nothing to collect.
}
