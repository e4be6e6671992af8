// How much of the calling thread's stack is left, for the recursive roads
// of the toolkit.
#include "vekcoreint.h"

#include <cstdint>
#include <pthread.h>

namespace {
// The lowest usable address of this thread's stack (stacks grow down on
// every platform this runs on), learnt at the thread's first question.
// 1: the thread's stack cannot be learnt, and nothing is refused.
thread_local uintptr_t x_stackFloor = 0;

uintptr_t x_Floor(void)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    void *low = nullptr;
    size_t size = 0, guard = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    (void)pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !low || !size) return 1;
    return reinterpret_cast<uintptr_t>(low) + guard;
}
}  // namespace

int VezStackLow(void)
{
    if (!x_stackFloor) x_stackFloor = x_Floor();
    // The frame address, not a local's: with the address sanitizer's
    // fake stacks a local may live elsewhere.
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return x_stackFloor > 1 && here < x_stackFloor + VEZ_STACK_RESERVE ? 1 : 0;
}

uintptr_t VezStackFloorSet(uintptr_t floor)
{
    const uintptr_t before = x_stackFloor;
    x_stackFloor = floor;
    return before;
}
