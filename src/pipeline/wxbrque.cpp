// The bucket queue: the doubly linked list of a vector's buckets, kept by
// slot index so that it survives copying the vector block.
#include "wxbr.h"

namespace {
// A negative index marks the end of the list and becomes a null pointer, which lets callers loop
// until null.
wxbrBucketT *x_At(wxbrBktVecT *v, int32_t i) { return i < 0 ? nullptr : wxbrVecSlot(v, i); }
}  // namespace

wxbrBucketT *wxbrQueueFetchHead(wxbrBktVecT *v) { return x_At(v, v->qHead); }
wxbrBucketT *wxbrQueueFetchTail(wxbrBktVecT *v) { return x_At(v, v->qTail); }
wxbrBucketT *wxbrQueueFetchNext(wxbrBktVecT *v, wxbrBucketT *b) { return x_At(v, b->qNext); }
wxbrBucketT *wxbrQueueFetchPrev(wxbrBktVecT *v, wxbrBucketT *b) { return x_At(v, b->qPrev); }

// Sets both ends without looking at the old ones, so it is meant for an empty queue: buckets
// already linked would drop out of the list.
void wxbrQueueInsertFirst(wxbrBktVecT *v, wxbrBucketT *b)
{
    b->qNext = b->qPrev = -1;
    v->qHead = v->qTail = b->qCurr;
}

void wxbrQueueInsertHead(wxbrBktVecT *v, wxbrBucketT *b)
{
    b->qNext = v->qHead;
    b->qPrev = -1;
    if (v->qHead >= 0) wxbrVecSlot(v, v->qHead)->qPrev = b->qCurr;
    else v->qTail = b->qCurr;
    v->qHead = b->qCurr;
}

void wxbrQueueInsertTail(wxbrBktVecT *v, wxbrBucketT *b)
{
    b->qPrev = v->qTail;
    b->qNext = -1;
    if (v->qTail >= 0) wxbrVecSlot(v, v->qTail)->qNext = b->qCurr;
    else v->qHead = b->qCurr;
    v->qTail = b->qCurr;
}

void wxbrQueueInsertAfter(wxbrBktVecT *v, wxbrBucketT *anchor, wxbrBucketT *b)
{
    b->qPrev = anchor->qCurr;
    b->qNext = anchor->qNext;
    // The old follower has to be relinked before anchor->qNext is overwritten below, as that field
    // is the only way to it here. Without a follower, b becomes the tail.
    if (anchor->qNext >= 0) wxbrVecSlot(v, anchor->qNext)->qPrev = b->qCurr;
    else v->qTail = b->qCurr;
    anchor->qNext = b->qCurr;
}

void wxbrQueueInsertBefore(wxbrBktVecT *v, wxbrBucketT *anchor, wxbrBucketT *b)
{
    b->qNext = anchor->qCurr;
    b->qPrev = anchor->qPrev;
    if (anchor->qPrev >= 0) wxbrVecSlot(v, anchor->qPrev)->qNext = b->qCurr;
    else v->qHead = b->qCurr;
    anchor->qPrev = b->qCurr;
}

void wxbrQueueRemove(wxbrBktVecT *v, wxbrBucketT *b)
{
    // Handling the sole bucket first means that below, a bucket without a follower has a
    // predecessor, and the other way round. The removed bucket keeps its own link values.
    if (v->qHead == b->qCurr && v->qTail == b->qCurr) {
        v->qHead = v->qTail = -1;
        return;
    }
    if (b->qNext < 0) {
        wxbrVecSlot(v, b->qPrev)->qNext = -1;
        v->qTail = b->qPrev;
    } else {
        wxbrVecSlot(v, b->qNext)->qPrev = b->qPrev;
    }
    if (b->qPrev < 0) {
        wxbrVecSlot(v, b->qNext)->qPrev = -1;
        v->qHead = b->qNext;
    } else {
        wxbrVecSlot(v, b->qPrev)->qNext = b->qNext;
    }
}
