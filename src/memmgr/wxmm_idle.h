// Giving idle memory back to the system (kept apart from wxmm.h, which
// nearly every source includes).
#ifndef WXMM_IDLE_H
#define WXMM_IDLE_H

#include <cstdint>

// Gives the resident pages of idle free blocks back to the system: in every
// class of two pages or more, the free blocks beyond the most recently
// returned ones (the class's refill count) keep their first page (the
// queue's link) and lose the others, which the system fills with zeros
// when a block is used again; then the system allocator trims its own free
// memory.  The blocks stay in their queues and every count stays as it was
// (the memory is still the process's by the manager's reckoning).  Called
// when many connections have closed; returns the bytes given back.
uint64_t wxmmReleaseIdleMemory(void);

#endif
