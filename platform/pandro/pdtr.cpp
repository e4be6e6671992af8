// Monotonic microsecond clock.
#include "pandro.h"

#include <ctime>

extern "C" int64_t pdtrgftime64(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
