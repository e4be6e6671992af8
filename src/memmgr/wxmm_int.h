// Memory manager internals shared by its source files.
#ifndef WXMM_INT_H
#define WXMM_INT_H

#include <atomic>
#include <cstdint>

#include "wxmm.h"

// Context and usage counters are updated without locks by whichever thread
// performs the operation; relaxed atomic loads and stores keep those
// updates well defined (a concurrent update may be lost, as with plain
// counters) at the cost of plain moves.
inline uint64_t wxmmStatGet_x(const uint64_t &c)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(c)).load(std::memory_order_relaxed);
}
inline void wxmmStatSet_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t>(c).store(v, std::memory_order_relaxed);
}
inline void wxmmStatAdd_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t> r(c);
    r.store(r.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}
// Decrements never go below 0.
inline void wxmmStatSub_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t> r(c);
    uint64_t cur = r.load(std::memory_order_relaxed);
    r.store(cur > v ? cur - v : 0, std::memory_order_relaxed);
}
inline void wxmmStatRaise_x(uint64_t &m, uint64_t v)
{
    std::atomic_ref<uint64_t> r(m);
    if (v > r.load(std::memory_order_relaxed)) r.store(v, std::memory_order_relaxed);
}

inline uint64_t wxmmRoundUp_x(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }
inline uint64_t wxmmRoundUp8_x(uint64_t v) { return (v + 7) & ~static_cast<uint64_t>(7); }

// Set once wxmmInit has run.
extern std::atomic<uint32_t> wxmmInitDone_x;
inline void wxmmEnsureInit_x(void)
{
    if (!wxmmInitDone_x.load(std::memory_order_acquire)) wxmmInit();
}

// Size-class queues: set-up of the lookup tables and the big-block queue,
// and the classes from 32 bytes up to the free-queue maximum.
void wxmmfqInit_x(void);
// Whether the debug trace is on.
inline bool wxmmTraceOn_x(void) { return wxmmCfg_wxmmg.enableDebugTrace != 0; }

#endif
