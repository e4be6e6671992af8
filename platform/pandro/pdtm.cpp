// Timer service: per context a binary heap of armed timers ordered by
// expiry (microseconds of CLOCK_MONOTONIC, armed in 10 ms ticks), timers
// tagged with group ids, and one mutex per context.
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "pandro.h"

namespace {
constexpr uint32_t kTmrMagic = 0x746d7274;   // "tmrt"
constexpr uint32_t kCtxMagic = 0x746d6378;   // "tmcx"
constexpr uint32_t kMaxGroups = 1u << 24;
constexpr size_t   kMaxPrealloc = 4096;

// Microseconds: expiries are kept finer than a tick, so that no timer
// fires before its time.
int64_t x_NowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

struct pdtmTmrT {
    uint32_t  magic;
    pdtmCb    cb;
    void     *arg;
    uint32_t  group;      // 0: none
    int32_t   heapIdx;    // -1 while disarmed
    int64_t   due;        // microseconds
    uint64_t  seq;        // arming order: equal expiries fire in arming order
    pdtmTmrT *gNext;      // the group's timers
    pdtmTmrT *gPrev;
    pdtmTmrT *aNext;      // every timer of the context
    pdtmTmrT *aPrev;
};

struct pdtmGroupT {
    uint32_t  inUse;
    pdtmTmrT *head;
};

struct pdtmCtxT {
    uint32_t                magic;
    std::mutex              mx;
    std::vector<pdtmTmrT *> heap;
    std::vector<pdtmGroupT> groups;     // index = id; 0 unused
    std::vector<uint32_t>   freeIds;
    pdtmTmrT               *all = nullptr;
    uint64_t                seq = 0;
};

namespace {
bool x_Less(const pdtmTmrT *a, const pdtmTmrT *b)
{
    return a->due < b->due || (a->due == b->due && a->seq < b->seq);
}

void x_Place(pdtmCtxT *c, size_t i, pdtmTmrT *t)
{
    c->heap[i] = t;
    t->heapIdx = static_cast<int32_t>(i);
}

void x_SiftUp(pdtmCtxT *c, size_t i)
{
    pdtmTmrT *t = c->heap[i];
    while (i > 0) {
        size_t p = (i - 1) / 2;
        if (!x_Less(t, c->heap[p])) break;
        x_Place(c, i, c->heap[p]);
        i = p;
    }
    x_Place(c, i, t);
}

void x_SiftDown(pdtmCtxT *c, size_t i)
{
    const size_t n = c->heap.size();
    pdtmTmrT *t = c->heap[i];
    for (;;) {
        size_t l = 2 * i + 1;
        if (l >= n) break;
        size_t m = l;
        if (l + 1 < n && x_Less(c->heap[l + 1], c->heap[l])) m = l + 1;
        if (!x_Less(c->heap[m], t)) break;
        x_Place(c, i, c->heap[m]);
        i = m;
    }
    x_Place(c, i, t);
}

void x_Disarm(pdtmCtxT *c, pdtmTmrT *t)
{
    if (t->heapIdx < 0) return;
    const size_t i = static_cast<size_t>(t->heapIdx);
    pdtmTmrT *last = c->heap.back();
    c->heap.pop_back();
    t->heapIdx = -1;
    if (last == t) return;
    x_Place(c, i, last);
    x_SiftUp(c, i);
    x_SiftDown(c, static_cast<size_t>(last->heapIdx));
}

void x_GroupUnlink(pdtmCtxT *c, pdtmTmrT *t)
{
    if (t->group == 0 || t->group >= c->groups.size()) return;
    pdtmGroupT &g = c->groups[t->group];
    if (t->gPrev) t->gPrev->gNext = t->gNext; else g.head = t->gNext;
    if (t->gNext) t->gNext->gPrev = t->gPrev;
    t->gNext = t->gPrev = nullptr;
    t->group = 0;
}

bool x_Valid(const pdtmCtxT *c, const pdtmTmrT *t)
{
    return c && c->magic == kCtxMagic && t && t->magic == kTmrMagic;
}
}  // namespace

extern "C" {

int pdtmini(pdtmCtxT **ctx, uint32_t count, uint32_t)
{
    if (!ctx) return 1;
    pdtmCtxT *c = new (std::nothrow) pdtmCtxT();
    if (!c) return 1;
    c->magic = kCtxMagic;
    // Three time-outs per connection at most are armed at once.  The
    // count is a sum of configured limits and can be far larger than what
    // is ever used: only a bounded part is made in advance, the rest grows
    // on demand.
    const size_t pre = count < kMaxPrealloc ? count : kMaxPrealloc;
    try {
        c->heap.reserve(pre * 3 + 1);
        c->groups.reserve(pre + 1);
        c->groups.push_back(pdtmGroupT{0, nullptr});   // id 0 is never handed out
    } catch (const std::bad_alloc &) {
        delete c;
        return 1;
    }
    *ctx = c;
    return 0;
}

void pdtmdei(pdtmCtxT *c)
{
    if (!c || c->magic != kCtxMagic) return;
    pdtmTmrT *t = c->all;
    while (t) {
        pdtmTmrT *n = t->aNext;
        t->magic = 0;
        delete t;
        t = n;
    }
    c->magic = 0;
    delete c;
}

int pdtmngid(pdtmCtxT *c, uint32_t *id)
{
    if (!c || c->magic != kCtxMagic || !id) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    uint32_t n;
    if (!c->freeIds.empty()) {
        n = c->freeIds.back();
        c->freeIds.pop_back();
    } else {
        if (c->groups.size() >= kMaxGroups) return 1;
        n = static_cast<uint32_t>(c->groups.size());
        try {
            c->groups.push_back(pdtmGroupT{0, nullptr});
        } catch (const std::bad_alloc &) {
            return 1;
        }
    }
    c->groups[n].inUse = 1;
    c->groups[n].head = nullptr;
    *id = n;
    return 0;
}

int pdtmftg(pdtmCtxT *c, uint32_t, uint32_t id)
{
    if (!c || c->magic != kCtxMagic) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    if (id == 0 || id >= c->groups.size() || !c->groups[id].inUse) return 1;
    while (pdtmTmrT *t = c->groups[id].head) x_GroupUnlink(c, t);
    c->groups[id].inUse = 0;
    c->freeIds.push_back(id);
    return 0;
}

int pdtmctg(pdtmCtxT *c, uint32_t, uint32_t id)
{
    if (!c || c->magic != kCtxMagic) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    if (id == 0 || id >= c->groups.size() || !c->groups[id].inUse) return 1;
    for (pdtmTmrT *t = c->groups[id].head; t; t = t->gNext) x_Disarm(c, t);
    return 0;
}

int pdtmntm(pdtmCtxT *c, pdtmCb cb, void *arg, uint32_t id, pdtmTmrT **out)
{
    if (!c || c->magic != kCtxMagic || !cb || !out) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    if (id == 0 || id >= c->groups.size() || !c->groups[id].inUse) return 1;
    pdtmTmrT *t = new (std::nothrow) pdtmTmrT();
    if (!t) return 1;
    t->magic = kTmrMagic;
    t->cb = cb;
    t->arg = arg;
    t->heapIdx = -1;
    t->group = id;
    t->gNext = c->groups[id].head;
    if (t->gNext) t->gNext->gPrev = t;
    c->groups[id].head = t;
    t->aNext = c->all;
    if (c->all) c->all->aPrev = t;
    c->all = t;
    *out = t;
    return 0;
}

int pdtmstm(pdtmCtxT *c, pdtmTmrT *t, uint64_t ticks)
{
    if (!x_Valid(c, t)) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    x_Disarm(c, t);
    // Never earlier than asked: the expiry counts from now in whole ticks.
    const uint64_t cap = static_cast<uint64_t>(INT64_MAX / 4) / (PDTM_TICK_MS * 1000);
    t->due = x_NowUs() + static_cast<int64_t>((ticks < cap ? ticks : cap) * PDTM_TICK_MS * 1000);
    t->seq = ++c->seq;
    try {
        c->heap.push_back(t);
    } catch (const std::bad_alloc &) {
        return 1;   // stays disarmed
    }
    x_SiftUp(c, c->heap.size() - 1);
    return 0;
}

int pdtmctm(pdtmCtxT *c, pdtmTmrT *t)
{
    if (!x_Valid(c, t)) return 1;
    std::lock_guard<std::mutex> g(c->mx);
    x_Disarm(c, t);
    return 0;
}

int pdtmftm(pdtmCtxT *c, pdtmTmrT *t)
{
    if (!x_Valid(c, t)) return 1;
    {
        std::lock_guard<std::mutex> g(c->mx);
        x_Disarm(c, t);
        x_GroupUnlink(c, t);
        if (t->aPrev) t->aPrev->aNext = t->aNext; else c->all = t->aNext;
        if (t->aNext) t->aNext->aPrev = t->aPrev;
        t->magic = 0;
    }
    delete t;
    return 0;
}

int pdtmdrv(pdtmCtxT *c, uint32_t, void *)
{
    if (!c || c->magic != kCtxMagic) return 0;
    int fired = 0;
    std::unique_lock<std::mutex> g(c->mx);
    const int64_t now = x_NowUs();
    const uint64_t limit = c->seq;   // timers armed by the callbacks wait for the next drive
    while (!c->heap.empty()) {
        pdtmTmrT *t = c->heap.front();
        if (t->due > now || t->seq > limit) break;
        x_Disarm(c, t);
        pdtmCb cb = t->cb;
        void *arg = t->arg;
        // One timer at a time, unlocked: the callback may arm, disarm or
        // free any timer, this one included.
        g.unlock();
        cb(arg, t);
        ++fired;
        g.lock();
    }
    return fired;
}

}  // extern "C"
