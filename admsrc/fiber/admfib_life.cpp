// The administration server's own calls on a fiber's life and waits, over
// the shared fiber layer.
#include "fiber/admfib.h"

namespace marlposta {

int32_t Async_DoCallWithFreeFunc(AsyncStateFn fn, void *arg, AsyncArgFreeFn argFree)
{
    // Outside a fiber the push is an internal error, which ends the
    // process; otherwise the frame always finds storage.
    (void)::Async_FiberDoCallWithFreeFunc(fn, arg, argFree);
    return 1;
}

int32_t Async_DoFibersExist(void) { return ptiFibers.load(std::memory_order_acquire) ? 1 : 0; }

void Async_ReinitFiber(Fiber *fiber)
{
    if (fiber) fiber->bBlocked.store(0);
}

int32_t CondVar_WakeFiber_x(Fiber *fiber)
{
    // A fiber that waits on no condition variable keeps its timed entry:
    // taking it away would leave a sleeping fiber with nobody to wake it.
    if (!fiber || !fiber->pWaitedCondVar.load()) return 0;
    if (fiber->bIsTimedBlocked.load()) FiberSynch_RemoveTimedFiber(fiber);
    // The time-out on the MainPoll thread may have ended the wait first:
    // whichever clears the waited condition variable wakes the fiber.
    if (!fiber->pWaitedCondVar.exchange(nullptr)) return 0;
    Async_Wake(fiber);
    return 1;
}

}  // namespace marlposta
