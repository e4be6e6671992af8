// The item queue: records from the default memory context, an optional
// mutex of the thread layer.
#include "memmgr/wxmm.h"
#include "threading/admthread.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
// Null for a queue made without QueueLocked, which turns x_Lock and x_Unlock into no-ops.
wxtdMutexT *x_Mutex(Queue *q) { return q->flags & QueueLocked ? static_cast<wxtdMutexT *>(q->mutex) : nullptr; }
void x_Lock(Queue *q)
{
    if (wxtdMutexT *m = x_Mutex(q)) wxtdMutex_WaitForLock(m);
}
void x_Unlock(Queue *q)
{
    if (wxtdMutexT *m = x_Mutex(q)) wxtdMutex_Unlock(m);
}
// QueueCreate sets no list ends or count and QueuePush sets no next link: both rely on the initial
// value passed here.
void *x_Alloc(size_t n) { return wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n), &initValZero_wxmmg, WXMM_COMMENT); }
}  // namespace

Queue *QueueCreate(uint32_t flags)
{
    Queue *q = static_cast<Queue *>(x_Alloc(sizeof(Queue)));
    q->flags = flags & QueueLocked;
    if (q->flags) {
        wxtdMutexT *m = static_cast<wxtdMutexT *>(x_Alloc(sizeof(wxtdMutexT)));
        wxtdMutex_New(m);
        q->mutex = m;
    }
    return q;
}

// Takes no lock, so no other thread may still be using the queue. Without fn the items themselves
// are left to the caller.
void QueueDestroy(Queue *queue, QueueItemFn fn)
{
    if (!queue) return;
    for (QueueNode *n = queue->first; n;) {
        // Read before the node is freed, since the link goes with it.
        QueueNode *next = n->next;
        if (fn) fn(n->item);
        wxmmFreeF(n, WXMM_COMMENT);
        n = next;
    }
    if (wxtdMutexT *m = x_Mutex(queue)) {
        wxtdMutex_Delete(m);
        wxmmFreeF(m, WXMM_COMMENT);
    }
    wxmmFreeF(queue, WXMM_COMMENT);
}

void QueuePush(Queue *queue, void *item)
{
    // Allocated and filled before the lock is taken, so the mutex covers only the linking.
    QueueNode *n = static_cast<QueueNode *>(x_Alloc(sizeof(QueueNode)));
    n->item = item;
    x_Lock(queue);
    n->prev = queue->last;
    if (queue->last) queue->last->next = n;
    else queue->first = n;
    queue->last = n;
    ++queue->count;
    x_Unlock(queue);
}

// Takes out the first match from the head, where a non-zero compare means a match, not an order.
// Null means no match, or a matching node that held a null item.
void *QueueRemove(Queue *queue, const void *key, QueueCompareFn compare)
{
    void *item = nullptr;
    QueueNode *found = nullptr;
    x_Lock(queue);
    for (QueueNode *n = queue->first; n && !found; n = n->next)
        if (compare(key, n->item)) found = n;
    if (found) {
        if (found->prev) found->prev->next = found->next;
        else queue->first = found->next;
        if (found->next) found->next->prev = found->prev;
        else queue->last = found->prev;
        --queue->count;
        item = found->item;
    }
    x_Unlock(queue);
    // Already unlinked under the lock, so no other thread can reach the node.
    if (found) wxmmFreeF(found, WXMM_COMMENT);
    return item;
}

uint32_t QueueIter(Queue *queue, uint32_t n, QueueTestFn test)
{
    uint32_t passed = 0;
    x_Lock(queue);
    // With n 0 the whole queue is walked. Otherwise only passing items count: n 2 on five items
    // stops at the second that passes.
    const uint32_t want = n ? n : queue->count;
    for (QueueNode *e = queue->first; e && passed < want; e = e->next)
        if (test(e->item)) ++passed;
    x_Unlock(queue);
    return passed;
}

}  // namespace marlposta
