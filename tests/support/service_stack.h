// Runs a call on a thread with the stack the cache gives its
// MainService thread, where page assembly compiles and runs stylesheets:
// a recursion that fits the main thread's 8 MB but not that stack is
// then found as the server would meet it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <pthread.h>

namespace fuzz_service_stack {
enum : uint32_t {
#define WXTD_THREAD_TYPE(no, id, name, max, wait, queue, stack) k##id = stack,
#include "threading/wxtd_types.tbl"
#undef WXTD_THREAD_TYPE
};
}  // namespace fuzz_service_stack

template <typename F> void RunOnServiceStack(F &&one)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, fuzz_service_stack::kMainService) != 0)
        abort();
    using Fn = decltype(&one);
    Fn arg = &one;
    pthread_t t;
    if (pthread_create(&t, &attr, [](void *p) -> void * {
            (**static_cast<Fn *>(p))();
            return nullptr;
        }, &arg) != 0)
        abort();
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}
