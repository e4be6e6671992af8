// The NetUtil thread: the blocking name lookups of every user, one at a
// time in arrival order, answered through the requests' callbacks.
#include "wxnet_int.h"

namespace {
// Takes the oldest queued request, or null.
wxnetOpT *x_Take(void)
{
    wxtdMutex_WaitForLockF(&wxnetUtilTd.mutex, WXMM_COMMENT);
    wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&wxnetUtilTd.queue));
    uint32_t lost = 0;
    if (op) {
        // A request without a count is an inconsistency; the count stays 0.
        if (wxnetUtilTd.cnt == 0) lost = 1;
        else --wxnetUtilTd.cnt;
    }
    wxtdMutex_UnlockF(&wxnetUtilTd.mutex, WXMM_COMMENT);
    // Reported without the queue held: the dump may take other locks.
    if (lost) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
    return op;
}

void x_Execute(wxnetOpT *op)
{
    op->state = 2;
    if (op->code == wxnetOpResolve) {
        wxnetAddrListT *list = nullptr;
        uint32_t count = 0;
        if (wxnetiAddrResolve(op->u.resolve.host, op->u.resolve.service, op->u.resolve.flags, op->u.resolve.family,
                              &list, &count, &op->err) != 0) {
            list = nullptr;
            count = 0;
        }
        if (op->u.resolve.cb) op->u.resolve.cb(op->u.resolve.cbData, &op->err, count, list);
    } else if (op->code == wxnetOpHostByAddr) {
        memset(&op->err, 0, sizeof op->err);
        if (swxnetGetHostByAddr(op->u.host.addrText, op->u.host.hostBuf, op->u.host.bufSize) != 0) {
            op->err.cmd = WXNET_CMD_RESOLVE;
            op->err.pri = WXNET_FAILURE;
        }
        if (op->u.host.cb) op->u.host.cb(op->u.host.cbData, &op->err);
    }
    wxnetiOpRel(op);
}
}  // namespace

int wxnetiUtilThr(wxtdThreadT *thread)
{
    const uint32_t idx = static_cast<uint32_t>(wxtdThread_GetThreadTypeIndex(thread));
    for (;;) {
        // 1 to 3.
        wxnetUtilTd.state.store(1);
        while (wxnetOpT *op = x_Take()) x_Execute(op);
        // 4. The queue is empty: every request dispatched before the stop
        // has been answered.
        if (wxnetUtilTd.stop.load()) {
            wxnetUtilTd.state.store(3);
            return 0;
        }
        // 5. A resume that comes just before the suspend is kept by the
        // thread layer, so it is not lost; 5 s bound the wait anyway.
        wxnetUtilTd.state.store(2);
        (void)wxtdThread_TimedSuspendF(wxtdTypeNetUtil, idx, 5000, WXMM_COMMENT);
    }
}
