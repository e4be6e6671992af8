// The conferencing redirect library's pool table: the registration
// directory read into pools of communication processes, and the choice of
// the process that gets a client.  The table lives in a memory context of
// its own, freed with the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>

#include "memmgr/wxmm.h"
#include "wxpd.h"

namespace {

// Keeps a table of the processes registered in a directory and finds one by pool name and optional
// index. A scan marks the known processes unseen, clears the mark on those whose entries are still
// there, adds new ones and moves the rest to a free list. Each pool holds its processes in a
// linked list in index order, and a sorted array over all pools serves the search. That array must
// be rebuilt after the lists change and before the next search.
void *x_Alloc(rd_commPoolClassT *t, uint64_t len)
{
    return wxmmMallocF(t->mem, wxmmRequestLen(len), &initValZero_wxmmg, WXMM_COMMENT);
}

// Pool name, then (when given) index text, both by byte comparison.
int _commPool_compare_nameIndex(const rd_commPoolProcT *a, const char *pool, const char *index)
{
    // With a null index, any process of the pool compares equal. Indexes compare as text, so "10"
    // comes before "9".
    const int c = strcmp(a->pool->name, pool);
    if (c != 0 || !index) return c;
    return strcmp(a->index, index);
}

// The order of the array of all processes.
int _cplist_compare_nameIndex(const void *l, const void *r)
{
    const rd_commPoolProcT *a = *static_cast<rd_commPoolProcT *const *>(l);
    const rd_commPoolProcT *b = *static_cast<rd_commPoolProcT *const *>(r);
    return _commPool_compare_nameIndex(a, b->pool->name, b->index);
}

// The process of a pool without an index: by the clock among two or more.
rd_commPoolProcT *x_PickInPool(rd_commPoolT *pool)
{
    if (!pool || pool->procCount <= 0) return nullptr;
    if (pool->procCount == 1) return pool->procs;
    // Calls within the same second pick the same process. With 3 processes, a clock value of 100
    // gives 100 % 3 = 1, the second in the list.
    const uint32_t pos = static_cast<uint32_t>(time(nullptr)) % static_cast<uint32_t>(pool->procCount);
    rd_commPoolProcT *p = pool->procs;
    for (uint32_t i = 0; i < pos && p; ++i) p = p->next;
    return p;
}

rd_commPoolProcT *x_IndexInPool(rd_commPoolT *pool, const char *index)
{
    for (rd_commPoolProcT *p = pool->procs; p; p = p->next) {
        const int c = strcmp(p->index, index);
        if (c == 0) return p;
        if (c > 0) break;   // kept in index order
    }
    return nullptr;
}

}  // namespace

rd_commPoolClassT *rd_commPoolClass_create(const char *dir)
{
    if (!dir) return nullptr;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    rd_commPoolClassT *t = static_cast<rd_commPoolClassT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(rd_commPoolClassT)), &initValZero_wxmmg, WXMM_COMMENT));
    // Must be set before the first x_Alloc, which takes its memory from this context.
    t->mem = mem;
    // Trailing separators go because cplist_get_filename adds its own: "/a/b//" is kept as "/a/b".
    size_t dl = strlen(dir);
    while (dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\')) --dl;
    t->dir = static_cast<char *>(x_Alloc(t, dl + 1));
    // Copies no terminator; the zero-filled block of dl + 1 bytes supplies it.
    memcpy(t->dir, dir, dl);
    t->poolCap = 64;
    t->pools = static_cast<rd_commPoolT *>(x_Alloc(t, static_cast<uint64_t>(t->poolCap) * sizeof(rd_commPoolT)));
    // The mark is needed because a count of 0 means a pool in use that has no processes.
    for (uint32_t i = 0; i < t->poolCap; ++i) t->pools[i].procCount = -1;
    return t;
}

// The table lies in the context it frees, so t, its processes and the paths made by
// cplist_get_filename are all gone afterwards.
void rd_commPoolClass_destroy(rd_commPoolClassT *t)
{
    if (t) wxmmFreeCtxF(t->mem, 0, WXMM_COMMENT);
}

// Finds the pool or takes a slot for it. The name must fit in 63 characters, since a cut name
// would not match the next time. Growing moves the slots, so a pool pointer from an earlier call
// may no longer hold.
rd_commPoolT *rd_commPool_pool_get(rd_commPoolClassT *t, const char *name)
{
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount >= 0 && strcmp(t->pools[i].name, name) == 0) return &t->pools[i];
    for (uint32_t i = 0; i < t->poolCap; ++i) {
        if (t->pools[i].procCount < 0) {
            rd_commPoolT *p = &t->pools[i];
            snprintf(p->name, sizeof p->name, "%s", name);
            p->procCount = 0;
            p->procs = nullptr;
            ++t->poolCnt;
            return p;
        }
    }
    // Full: grown by half; the processes point at their pool, so they
    // follow it.
    const uint32_t cap = t->poolCap + t->poolCap / 2;
    rd_commPoolT *np = static_cast<rd_commPoolT *>(x_Alloc(t, static_cast<uint64_t>(cap) * sizeof(rd_commPoolT)));
    memcpy(np, t->pools, static_cast<size_t>(t->poolCap) * sizeof(rd_commPoolT));
    for (uint32_t i = t->poolCap; i < cap; ++i) np[i].procCount = -1;
    // Processes on the free list are not reached here; rd_commPool_proc_create sets their pool
    // when they are used again.
    for (uint32_t i = 0; i < t->poolCap; ++i)
        for (rd_commPoolProcT *p = np[i].procs; p; p = p->next) p->pool = &np[i];
    wxmmFreeF(t->pools, WXMM_COMMENT);
    t->pools = np;
    t->poolCap = cap;
    // The new slots are free, so this second call ends without growing again.
    return rd_commPool_pool_get(t, name);
}

// Does not look for an equal index; the caller checks that first. The sorted array doesn't know
// the new process until rd_commPool_proc_fillarray runs.
rd_commPoolProcT *rd_commPool_proc_create(rd_commPoolClassT *t, rd_commPoolT *pool, const char *index,
                                          const char *ext)
{
    rd_commPoolProcT *p = t->freeProcs;
    if (p) {
        t->freeProcs = p->next;
        // Also clears the unseen mark left from the last sweep, which would otherwise remove the
        // process again at the end of this scan.
        memset(p, 0, sizeof *p);
    } else {
        p = static_cast<rd_commPoolProcT *>(x_Alloc(t, sizeof(rd_commPoolProcT)));
    }
    snprintf(p->index, sizeof p->index, "%s", index);
    snprintf(p->ext, sizeof p->ext, "%s", ext);
    p->extValue = static_cast<uint16_t>(strtoul(ext, nullptr, 10));
    p->pool = pool;
    // In index order (byte comparison).
    rd_commPoolProcT **at = &pool->procs;
    while (*at && strcmp((*at)->index, index) < 0) at = &(*at)->next;
    p->next = *at;
    *at = p;
    ++pool->procCount;
    return p;
}

void rd_commPool_proc_fillarray(rd_commPoolClassT *t)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount > 0) n += static_cast<uint32_t>(t->pools[i].procCount);
    if (t->all) wxmmFreeF(t->all, WXMM_COMMENT);
    // Asks for at least one element, so an empty table does not request a block of zero bytes.
    t->all = static_cast<rd_commPoolProcT **>(x_Alloc(t, static_cast<uint64_t>(n ? n : 1) * sizeof(void *)));
    t->allCnt = 0;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount > 0)
            for (rd_commPoolProcT *p = t->pools[i].procs; p; p = p->next) t->all[t->allCnt++] = p;
    qsort(t->all, t->allCnt, sizeof(void *), _cplist_compare_nameIndex);
}

int rd_commPool_parse_name(const char *name, char *pool, char *index, char *ext)
{
    const size_t len = strlen(name);
    if (len < 5) return 0;
    // The last '@' splits the name, so a pool name may itself contain '@' or dots.
    const char *at = strrchr(name, '@');
    if (!at) return 0;
    const size_t poolLen = static_cast<size_t>(at - name);
    if (poolLen < 1 || poolLen > 63) return 0;
    const char *dot = strrchr(at, '.');
    if (!dot) return 0;
    const size_t indexLen = static_cast<size_t>(dot - at - 1);
    const size_t extLen = len - static_cast<size_t>(dot - name) - 1;
    if (indexLen < 1 || indexLen > 9 || extLen < 1 || extLen > 5) return 0;
    memcpy(pool, name, poolLen);
    pool[poolLen] = '\0';
    memcpy(index, at + 1, indexLen);
    index[indexLen] = '\0';
    memcpy(ext, dot + 1, extLen);
    ext[extLen] = '\0';
    return 1;
}

// When t is given, its own directory is read and dir is not used. If the directory can't be read,
// every process stays unseen and the table ends up empty.
rd_commPoolClassT *cplist_get_comm_pools(const char *dir, rd_commPoolClassT *t)
{
    if (!t) t = rd_commPoolClass_create(dir);
    if (!t) return nullptr;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        for (rd_commPoolProcT *p = t->pools[i].procCount > 0 ? t->pools[i].procs : nullptr; p; p = p->next)
            p->unseen = 1;
    // Registrations count only in a directory that no other user can
    // write to: anyone who can create a socket file there would be handed
    // clients' connections.
    DIR *d = wxpdDirTrusted(t->dir) ? opendir(t->dir) : nullptr;
    if (d) {
        while (struct dirent *e = readdir(d)) {
            char pool[64], index[10], ext[6];
            if (!rd_commPool_parse_name(e->d_name, pool, index, ext)) continue;
            // Fetched anew for each entry, because adding a pool can move them all.
            rd_commPoolT *pl = rd_commPool_pool_get(t, pool);
            if (rd_commPoolProcT *old = x_IndexInPool(pl, index)) {
                old->unseen = 0;
                continue;
            }
            rd_commPool_proc_create(t, pl, index, ext);
        }
        closedir(d);
    }
    // Processes no longer registered go to the free list.
    for (uint32_t i = 0; i < t->poolCap; ++i) {
        rd_commPoolT *pl = &t->pools[i];
        if (pl->procCount <= 0) continue;
        // Points at the link that leads to the current process, so the head is unlinked like any
        // other. After a removal it stays put, as the link already leads to the next one.
        rd_commPoolProcT **at = &pl->procs;
        while (*at) {
            rd_commPoolProcT *p = *at;
            if (p->unseen) {
                *at = p->next;
                p->next = t->freeProcs;
                t->freeProcs = p;
                --pl->procCount;
            } else {
                at = &p->next;
            }
        }
    }
    // The old array still points at processes now on the free list, so it is replaced before
    // anyone searches.
    rd_commPool_proc_fillarray(t);
    return t;
}

char *cplist_get_filename(rd_commPoolClassT *t, const rd_commPoolProcT *p)
{
    const uint64_t len = strlen(t->dir) + 1 + strlen(p->pool->name) + 1 + strlen(p->index) + 1 + strlen(p->ext) + 1;
    char *path = static_cast<char *>(x_Alloc(t, len));
    snprintf(path, len, "%s/%s@%s.%s", t->dir, p->pool->name, p->index, p->ext);
    return path;
}

rd_commPoolProcT *rd_commPool_proc_find(rd_commPoolClassT *t, const char *pool, const char *index)
{
    rd_commPoolT *found = nullptr;
    // Halves the sorted array when it has more than 10 entries: with 11 the first look is at
    // position 5, then at 8 if the target sorts later.
    if (t->allCnt > 10) {
        uint32_t lo = 0, hi = t->allCnt;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int c = _commPool_compare_nameIndex(t->all[mid], pool, index);
            if (c == 0) {
                found = t->all[mid]->pool;
                if (index) return t->all[mid];
                break;
            }
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
        if (!found) return nullptr;
    } else {
        for (uint32_t i = 0; i < t->allCnt; ++i) {
            const int c = strcmp(t->all[i]->pool->name, pool);
            // The array is sorted by pool name, so a greater name means the pool is not there.
            if (c > 0) break;
            if (c == 0) {
                found = t->all[i]->pool;
                break;
            }
        }
        if (!found) return nullptr;
        if (index) return x_IndexInPool(found, index);
    }
    // Reached only without an index; with one, both branches have already returned.
    return x_PickInPool(found);
}
