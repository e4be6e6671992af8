// Brigades and their bucket vectors: creation and destruction, vector
// handles, creating, finding and removing buckets, bucket handles and
// data-length edits.
#include <cstring>

#include "wxbr_int.h"

#include "diagnostics/wxdg.h"

namespace {
// Set once any context's handle counter has wrapped: from then on two
// vectors of one brigade could draw the same handle.
bool x_HandlesWrapped = false;

// Skips self, so a vector already linked into b's chain does not match its own handle. The walk is
// linear in the number of vectors.
bool x_HandleTaken(wxbrBrigadeT *b, wxbrBktVecT *self, uint32_t h)
{
    for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext)
        if (v != self && v->nHandle == h) return true;
    return false;
}

// The slot a new bucket takes: the high-water mark while below the slot
// count, else the lowest free slot.  The caller has checked for room.
int32_t x_TakeSlot(wxbrBktVecT *v)
{
    // Holes below the mark wait until the mark reaches the slot count. With 6 slots, a mark of 4
    // and slot 1 free, the next three buckets take slots 4, 5 and then 1.
    if (v->nBucketsUsed < v->nBucketsAlloc) return static_cast<int32_t>(v->nBucketsUsed++);
    for (uint32_t i = 0; i < v->nBucketsAlloc; i++)
        if (wxbrVecSlot(v, static_cast<int32_t>(i))->Flags & WXBR_BUCKET_FLAG_DELETED) return static_cast<int32_t>(i);
    // Reached when the active count promised room but no slot carries the deleted flag, so counter
    // and flags disagree.
    wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, v->nNumActvBuckets, wxdgasrtUInt, v->nBucketsAlloc, wxdgasrtEnd);
    return -1;
}

// Regrows v by 6 slots in place of itself; handle, lists and slot indexes
// stay, so bucket handles stay valid while bucket pointers do not.
wxbrBktVecT *x_Regrow(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v)
{
    uint32_t n = v->nBucketsAlloc + 6;
    // Slot indexes are the low 16 bits of a bucket handle.
    WXDG_ASSERT(n <= 0xffff, wxdgasrtUInt, n);
    wxbrBktVecT *nv = wxbriNewVec(ctx, b->pMemCtx, n, b);
    // The copied header replaces the handle wxbriNewVec just drew, which is what keeps bucket
    // handles valid. It also brings the old slot count, hence the assignment that follows. The 6
    // slots past the copied range keep the free state set by wxbriNewVec. Buffer references move
    // with the bytes, so no reference count changes.
    memcpy(nv, v, sizeof(wxbrBktVecT) + v->nBucketsAlloc * sizeof(wxbrBucketT));
    nv->nBucketsAlloc = n;
    wxbrBktVecT *prev = wxbriPrevVec(b, v);
    if (prev) prev->pNext = nv;
    else b->pBktVec = nv;
    // pLastBucket points into the old block. It has to be rebased before that block is freed,
    // because its slot index is read from there.
    if (b->pLastBucket && wxbrVecOfBucket(b->pLastBucket) == v)
        b->pLastBucket = wxbrVecSlot(nv, b->pLastBucket->qCurr);
    wxbriFreeVec(b, v);
    return nv;
}

// Links an empty vector with v's slot count directly behind v, so it may land in the middle of the
// chain.
wxbrBktVecT *x_NewVecAfter(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v)
{
    wxbrBktVecT *nv = wxbriNewVec(ctx, b->pMemCtx, v->nBucketsAlloc, b);
    nv->pNext = v->pNext;
    v->pNext = nv;
    wxbriUniqueHandle(ctx, b, nv);
    return nv;
}

// Puts an empty vector in front of the chain, sized like the present first one, or with 6 slots
// when the chain is empty.
wxbrBktVecT *x_NewFirstVec(wxbrCtxT *ctx, wxbrBrigadeT *b)
{
    wxbrBktVecT *nv = wxbriNewVec(ctx, b->pMemCtx, b->pBktVec ? b->pBktVec->nBucketsAlloc : 6, b);
    nv->pNext = b->pBktVec;
    b->pBktVec = nv;
    wxbriUniqueHandle(ctx, b, nv);
    return nv;
}

// Turns a requested bucket count into a slot count. The exact option keeps the number but holds it
// at 2 or more, so that the slot count minus 2 in the tail insert cannot wrap below zero.
uint32_t x_SlotCount(uint32_t n, uint32_t opts)
{
    if (opts & WXBR_OPT_EXACT) return n < 2 ? 2 : (n > 0xfff0 ? 0xfff0 : n);
    if (n == 0) n = 6;
    if (n > 0xfff0) n = 0xfff0;
    // Rounds up to a multiple of 6, so 7 becomes 12. The cap 0xfff0 is itself such a multiple, so
    // rounding cannot carry a slot index out of the 16 bits a bucket handle has for it.
    return (n + 5) / 6 * 6;
}
}  // namespace

// ---------------------------------------------------------------------------
// Vectors

uint32_t wxbriNextHandle(wxbrCtxT *ctx)
{
    // Handles run from 1 to wxbrMaxVecHandle. Zero is left out because wxbrFetchBucketF takes a
    // zero vector part as no bucket.
    if (ctx->nHandle < wxbrMaxVecHandle) {
        ctx->nHandle++;
    } else {
        ctx->nHandle = 1;
        x_HandlesWrapped = true;
    }
    return ctx->nHandle;
}

// Builds a vector with no listed bucket and every slot marked free. The caller links it into a
// chain and, where other vectors exist, calls wxbriUniqueHandle.
wxbrBktVecT *wxbriNewVec(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t n, wxbrBrigadeT *owner)
{
    size_t size = sizeof(wxbrBktVecT) + static_cast<size_t>(n) * sizeof(wxbrBucketT);
    wxbrBktVecT *v = static_cast<wxbrBktVecT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
    v->nMagic = WXBR_MAGIC_BKTVEC;
    // Lists are linked by slot index, not by pointer, and 0 is a valid slot, so -1 stands for no
    // bucket. Index links are also what lets a whole vector be copied with memcpy.
    v->qHead = v->qTail = -1;
    v->nBucketsAlloc = n;
    v->Flags = WXBR_BKTVEC_FLAG_SEQUENTIAL;
    v->pBrigade = owner;
    v->nHandle = wxbriNextHandle(ctx);
    for (uint32_t i = 0; i < n; i++) {
        wxbrBucketT *k = wxbrVecSlot(v, static_cast<int32_t>(i));
        k->nMagic = WXBR_MAGIC_BUCKET;
        k->qNext = k->qPrev = -1;
        k->qCurr = static_cast<int32_t>(i);
        k->Flags = WXBR_BUCKET_FLAG_DELETED;
    }
    return v;
}

// Frees the block alone. Unlinking it from the chain, dropping buffer references and correcting
// totals are the caller's work, and b may be null.
void wxbriFreeVec(wxbrBrigadeT *b, wxbrBktVecT *v)
{
    if (b && b->pHandleBktVec == v) b->pHandleBktVec = nullptr;
    v->nMagic = WXBR_MAGIC_FREED;
    wxmmFreeF(v, WXMM_COMMENT);
}

void wxbriUniqueHandle(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v)
{
    // Until some counter has wrapped, handles from one counter cannot repeat, so the chain walk is
    // skipped.
    if (!x_HandlesWrapped || !x_HandleTaken(b, v, v->nHandle)) return;
    uint32_t tries = 0;
    do {
        // The bound stops the search when every handle value is in use in this chain; without it
        // the loop would not end.
        WXDG_ASSERT(++tries <= wxbrMaxVecHandle, wxdgasrtUInt, tries);
        v->nHandle = wxbriNextHandle(ctx);
    } while (x_HandleTaken(b, v, v->nHandle));
    // Handles given out for this vector's buckets named the old number.
    for (uint32_t i = 0; i < v->nBucketsAlloc; i++) wxbrVecSlot(v, static_cast<int32_t>(i))->nHandle = 0;
    if (b->pHandleBktVec == v) b->pHandleBktVec = nullptr;
}

wxbrBktVecT *wxbriLastVec(wxbrBrigadeT *b)
{
    wxbrBktVecT *v = b->pBktVec;
    while (v && v->pNext) v = v->pNext;
    return v;
}

// v has to be in b's chain: for a vector that is not, the walk runs to the end and the chain's
// last vector comes back.
wxbrBktVecT *wxbriPrevVec(wxbrBrigadeT *b, wxbrBktVecT *v)
{
    wxbrBktVecT *p = nullptr;
    for (wxbrBktVecT *w = b->pBktVec; w && w != v; w = w->pNext) p = w;
    return p;
}

void wxbriRepairLast(wxbrBrigadeT *b)
{
    wxbrBktVecT *last = nullptr;
    for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext)
        if (v->nNumActvBuckets) last = v;
    // With no bucket anywhere the chain is left as it is, so the brigade keeps its empty vectors
    // for later buckets.
    if (!last) {
        b->pLastBucket = nullptr;
        return;
    }
    b->pLastBucket = wxbrQueueFetchTail(last);
    wxbrBktVecT *v = last->pNext;
    // Cuts the empty tail off before freeing it, so the chain does not point at freed blocks.
    last->pNext = nullptr;
    while (v) {
        wxbrBktVecT *n = v->pNext;
        wxbriFreeVec(b, v);
        v = n;
    }
}

// Adjusts the totals of the levels passed in; a null level is skipped, and the bucket's own length
// is the caller's to set.
void wxbriAddLen(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v, int64_t n)
{
    if (n == 0) return;
    // A negative n becomes its 32-bit two's complement: -5 turns into 4294967291, and adding that
    // to a 32-bit total takes 5 off.
    uint32_t u = static_cast<uint32_t>(n);
    if (v) v->nDataLen += u;
    if (b) b->nDataLen += u;
    if (ctx) ctx->nDataLen += u;
}

// ---------------------------------------------------------------------------
// Brigades

wxbrBrigadeT *wxbrCreateBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t nBkts, uint32_t opts, wxmmAllocComment c)
{
    wxbrBrigadeStartup();
    wxbrBrigadeT *b = static_cast<wxbrBrigadeT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrBrigadeT)), &initValZero_wxmmg, c));
    b->nMagic = WXBR_MAGIC_BRIGADE;
    b->pMemCtx = memCtx;
    // The brigade starts with one empty vector, so the first bucket needs no further allocation
    // unless the vector is too small for the tail reserve.
    b->pBktVec = wxbriNewVec(ctx, memCtx, x_SlotCount(nBkts, opts), b);
    ctx->nNumActvBrigades++;
    return b;
}

// Drops each listed bucket's buffer reference and takes its bytes from the context, then frees the
// vectors and the record. Memory of buckets without a definition is not freed here.
int wxbrDestroyBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b, uint32_t opts, wxmmAllocComment c)
{
    (void)opts;
    if (!b) return 0;
    wxbrBktVecT *v = b->pBktVec;
    while (v) {
        for (wxbrBucketT *k = wxbrQueueFetchHead(v); k; k = wxbrQueueFetchNext(v, k)) {
            if (k->pBufDef) {
                wxbrBufDefT *d = k->pBufDef;
                k->pBufDef = nullptr;
                wxbriUnref(d);
            }
            // The vector total is passed as null because the vector is freed right after this
            // loop.
            wxbriAddLen(ctx, b, nullptr, -static_cast<int64_t>(k->nDataLen));
        }
        wxbrBktVecT *n = v->pNext;
        wxbriFreeVec(b, v);
        v = n;
    }
    ctx->nNumActvBrigades--;
    wxmmFreeF(b, c);
    return 0;
}

// ---------------------------------------------------------------------------
// Buckets

wxbrBucketT *wxbriCreateBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *anchor, wxbrBufDefT *def, char *base,
                               char *start, uint32_t len, uint32_t posOpts, wxbrBucketT **anchorOut)
{
    uint32_t pos = posOpts & WXBR_POS_MASK;
    // Bytes outside the definition's buffer would be read by every sender.
    WXDG_ASSERT(!def || (start >= def->pBuffer &&
                         static_cast<uint64_t>(start - def->pBuffer) + len <= def->nBufferLen),
                wxdgasrtUInt, len);
    // A brigade whose vectors were handed to another one gets a new first
    // vector rather than a write through a null chain.
    if (!b->pBktVec) b->pBktVec = wxbriNewVec(ctx, b->pMemCtx, 6, b);
    wxbrBktVecT *v = nullptr;
    bool only = false;   // the bucket is the only one of a new vector
    switch (pos) {
    case WXBR_POS_TAIL:
        // Starts from the vector of the last bucket, since empty vectors may follow it. Without a
        // known last bucket the end of the chain is used.
        v = b->pLastBucket ? wxbrVecOfBucket(b->pLastBucket) : wxbriLastVec(b);
        // Tail inserts leave two slots unused. A vector of 6 takes four buckets this way and the
        // fifth opens a new vector; the two spare slots let later inserts beside an anchor avoid a
        // regrow.
        if (v->nNumActvBuckets >= v->nBucketsAlloc - 2) v = x_NewVecAfter(ctx, b, v);
        break;
    case WXBR_POS_HEAD:
        v = b->pBktVec;
        // Head inserts use the first vector until it is completely full, with no reserve.
        if (v->nNumActvBuckets >= v->nBucketsAlloc) v = x_NewFirstVec(ctx, b);
        break;
    case WXBR_POS_AFTER:
    case WXBR_POS_BEFORE: {
        WXDG_ASSERT(anchor != nullptr, wxdgasrtUInt, posOpts);
        v = wxbrVecOfBucket(anchor);
        if (v->nNumActvBuckets < v->nBucketsAlloc) break;
        // The anchor ends a full vector, so a new vector behind it keeps the order without moving
        // any existing bucket.
        if (pos == WXBR_POS_AFTER && v->qTail == anchor->qCurr) {
            v = x_NewVecAfter(ctx, b, v);
            only = true;
        } else if (pos == WXBR_POS_BEFORE && v->qHead == anchor->qCurr && v == b->pBktVec) {
            v = x_NewFirstVec(ctx, b);
            only = true;
        } else {
            // The regrow frees the block the anchor lies in. Its slot index survives, so the
            // anchor is found again by index in the new block.
            int32_t slot = anchor->qCurr;
            v = x_Regrow(ctx, b, v);
            anchor = wxbrVecSlot(v, slot);
        }
        break;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, posOpts, wxdgasrtEnd);
        return nullptr;
    }
    // After a regrow the caller's own pointer to the anchor is stale; this hands back the present
    // one.
    if (anchorOut) *anchorOut = anchor;

    int32_t slot = x_TakeSlot(v);
    wxbrBucketT *k = wxbrVecSlot(v, slot);
    // The offset counts from the definition's buffer when there is one, otherwise from the given
    // base.
    char *from = def ? def->pBuffer : base;
    uint32_t off = static_cast<uint32_t>(start - from);
    k->nMagic = WXBR_MAGIC_BUCKET;
    k->pBufDef = def;
    k->nHandle = 0;
    k->pData = start;
    k->nDataOffset = off;
    k->nDataLen = len;
    // This assignment also clears the deleted flag the free slot carried.
    k->Flags = (posOpts & WXBR_OPT_CONSTANT) ? WXBR_BUCKET_FLAG_CONSTANT : WXBR_BUCKET_FLAG_NONE;
    k->qCurr = slot;
    if (def) {
        def->nRefCnt++;
        // The definition's data length grows to the furthest byte a created bucket covers. Offset
        // 100 with length 50 raises 120 to 150 but leaves 200 alone.
        uint32_t end = off + len;
        if (end > def->nDataLen) def->nDataLen = end;
        v->nNumTempBuckets++;
        b->nNumTempBuckets++;
    }
    v->nNumActvBuckets++;
    b->nNumActvBuckets++;
    wxbriAddLen(ctx, b, v, len);

    // With a new vector the anchor sits in a different vector, and its slot index would mean
    // nothing in this list. The bucket therefore goes in as the first one.
    if (only || v->qHead < 0) wxbrQueueInsertFirst(v, k);
    else if (pos == WXBR_POS_TAIL) wxbrQueueInsertTail(v, k);
    else if (pos == WXBR_POS_HEAD) wxbrQueueInsertHead(v, k);
    else if (pos == WXBR_POS_AFTER) wxbrQueueInsertAfter(v, anchor, k);
    else wxbrQueueInsertBefore(v, anchor, k);

    if (pos == WXBR_POS_TAIL) {
        b->pLastBucket = k;
    } else if (pos == WXBR_POS_AFTER) {
        // The anchor may have been the last bucket with empty vectors after
        // it: the new bucket then is the last one.
        if (!v->pNext) b->pLastBucket = wxbrQueueFetchTail(v);
        else if (!b->pLastBucket || b->pLastBucket == anchor) wxbriRepairLast(b);
    } else if (!b->pLastBucket) {
        // A head or before insert leaves a known last bucket valid, so it is looked up here just
        // when it was unset.
        if (!v->pNext) b->pLastBucket = wxbrQueueFetchTail(v);
        else if (b->nNumActvBuckets) wxbriRepairLast(b);
    }
    return k;
}

wxbrBucketT *wxbrCreateTempBufBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *anchor, wxbrBufDefT *def,
                                      char *start, uint32_t len, uint32_t posOpts, wxmmAllocComment c)
{
    (void)c;
    return wxbriCreateBucket(ctx, brigade, anchor, def, nullptr, start, len, posOpts, nullptr);
}

// No definition means no reference count, so the caller has to keep the memory alive as long as
// the bucket. A null base makes start the base, which gives offset 0.
wxbrBucketT *wxbrCreatePermBufBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *anchor, char *base,
                                      uint32_t opts, char *start, uint32_t len, uint32_t posOpts)
{
    (void)opts;
    return wxbriCreateBucket(ctx, brigade, anchor, nullptr, base ? base : start, start, len, posOpts, nullptr);
}

// Leaves pLastBucket alone, so a caller removing many buckets can settle it once at the end.
void wxbriRemoveBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v, wxbrBucketT *k)
{
    if (k->pBufDef) {
        wxbrBufDefT *d = k->pBufDef;
        k->pBufDef = nullptr;
        v->nNumTempBuckets--;
        b->nNumTempBuckets--;
        wxbriUnref(d);
    }
    wxbriAddLen(ctx, b, v, -static_cast<int64_t>(k->nDataLen));
    k->pData = nullptr;
    v->nNumActvBuckets--;
    b->nNumActvBuckets--;
    wxbrQueueRemove(v, k);
    k->Flags |= WXBR_BUCKET_FLAG_DELETED;
    // Freeing the topmost used slot also passes over free slots beneath it. With a mark of 5 and
    // slot 3 already free, removing slot 4 lowers the mark to 3.
    if (static_cast<uint32_t>(k->qCurr) + 1 == v->nBucketsUsed) {
        while (v->nBucketsUsed &&
               (wxbrVecSlot(v, static_cast<int32_t>(v->nBucketsUsed - 1))->Flags & WXBR_BUCKET_FLAG_DELETED))
            v->nBucketsUsed--;
        if (v->nBucketsUsed == 0) v->Flags |= WXBR_BKTVEC_FLAG_SEQUENTIAL;
    }
}

// The repair may free the vector k lived in, so neither k nor its vector may be used after this
// call.
void wxbriDestroyBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *k)
{
    wxbrBktVecT *v = wxbrVecOfBucket(k);
    bool wasLast = b->pLastBucket == k;
    wxbriRemoveBucket(ctx, b, v, k);
    if (!wasLast) return;
    // With a later vector present, or with this one now empty, the whole chain has to be searched.
    if (!v->pNext && v->nNumActvBuckets) b->pLastBucket = wxbrQueueFetchTail(v);
    else wxbriRepairLast(b);
}

int wxbrDestroyBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t opts, wxmmAllocComment c)
{
    (void)opts;
    (void)c;
    // A slot that is already free holds no reference to drop again.
    if (!bkt || (bkt->Flags & WXBR_BUCKET_FLAG_DELETED)) return 0;
    wxbriDestroyBucket(ctx, brigade, bkt);
    return 0;
}

wxbrBucketT *wxbrGetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *bkt, uint32_t *outHandle, uint32_t which,
                            wxmmAllocComment c)
{
    (void)ctx;
    (void)c;
    wxbrBucketT *r = nullptr;
    switch (which & WXBR_GET_MASK) {
    case WXBR_GET_FIRST:
        for (wxbrBktVecT *v = b ? b->pBktVec : nullptr; v && !r; v = v->pNext) r = wxbrQueueFetchHead(v);
        break;
    case WXBR_GET_LAST:
        if (!b) break;
        if (b->pLastBucket) {
            r = b->pLastBucket;
            break;
        }
        // Each vector that holds a bucket overwrites r, so the last of them wins. The result is
        // then cached.
        for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext)
            if (v->nNumActvBuckets) r = wxbrQueueFetchTail(v);
        b->pLastBucket = r;
        break;
    case WXBR_GET_NEXT: {
        if (!bkt) break;
        wxbrBktVecT *v = wxbrVecOfBucket(bkt);
        r = wxbrQueueFetchNext(v, bkt);
        // Empty vectors met on the way forward are unlinked and freed, so this read can change the
        // chain.
        while (!r && v->pNext) {
            wxbrBktVecT *n = v->pNext;
            if (n->nNumActvBuckets) {
                r = wxbrQueueFetchHead(n);
                break;
            }
            v->pNext = n->pNext;
            wxbriFreeVec(b, n);
        }
        break;
    }
    case WXBR_GET_PREV: {
        if (!bkt) break;
        wxbrBktVecT *v = wxbrVecOfBucket(bkt);
        // Stepping back past the vector's head needs b to find the preceding vector; with a null b
        // the search ends here.
        r = wxbrQueueFetchPrev(v, bkt);
        while (!r && b && (v = wxbriPrevVec(b, v)) != nullptr) r = wxbrQueueFetchTail(v);
        break;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, which, wxdgasrtEnd);
        break;
    }
    if (outHandle) {
        if (r && !r->nHandle) {
            wxbrBktVecT *v = wxbrVecOfBucket(r);
            // Handles are made on first request. Vector handle 3 and slot 5 give 0x30005, or
            // 196613.
            r->nHandle = (v->nHandle << 16) + static_cast<uint32_t>(r->qCurr);
            if (b) b->pHandleBktVec = v;
        }
        *outHandle = r ? r->nHandle : 0;
    }
    return r;
}

wxbrBucketT *wxbrFetchBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, uint32_t handle)
{
    (void)ctx;
    uint32_t vh = handle >> 16;
    uint32_t slot = handle & 0xffff;
    if (!b || vh == 0) return nullptr;
    wxbrBktVecT *found = nullptr;
    // The vector used last is tried first, which saves the walk for repeated fetches from one
    // vector.
    if (b->pHandleBktVec && b->pHandleBktVec->nHandle == vh) {
        found = b->pHandleBktVec;
    } else {
        wxbrBktVecT *prev = nullptr;
        wxbrBktVecT *v = b->pBktVec;
        while (v) {
            // The walk also frees empty vectors, except the first one, which has no predecessor
            // and stays as the brigade's base.
            if (!v->nNumActvBuckets && prev) {
                wxbrBktVecT *n = v->pNext;
                prev->pNext = n;
                wxbriFreeVec(b, v);
                v = n;
                continue;
            }
            if (v->nHandle == vh) {
                found = v;
                break;
            }
            prev = v;
            v = v->pNext;
        }
    }
    if (!found) return nullptr;
    b->pHandleBktVec = found;
    // The slot number comes from the caller's handle, so it is checked before it is used as an
    // index.
    if (slot >= found->nBucketsAlloc) return nullptr;
    wxbrBucketT *k = wxbrVecSlot(found, static_cast<int32_t>(slot));
    // A freed slot, or one reused by a bucket that never had this handle
    // given out, is not the bucket the caller holds the handle of.
    if ((k->Flags & WXBR_BUCKET_FLAG_DELETED) || k->nHandle != handle) return nullptr;
    return k;
}

wxbrBucketT *wxbrSetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, uint32_t index)
{
    (void)ctx;
    if (!b) return nullptr;
    uint32_t base = 0;
    for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) {
        // The index counts from 0 over active buckets, and whole vectors are skipped by their
        // count. With vectors of 4 and 3 buckets, index 5 is the second bucket of the second
        // vector.
        if (index < base + v->nNumActvBuckets) {
            uint32_t i = base;
            for (wxbrBucketT *k = wxbrQueueFetchHead(v); k; k = wxbrQueueFetchNext(v, k), i++)
                if (i == index) return k;
            return nullptr;
        }
        base += v->nNumActvBuckets;
    }
    return nullptr;
}

int wxbrIncrBucketDataLenF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *bkt, int32_t n, wxmmAllocComment c)
{
    // The sum is formed in 64 bits so that a result below zero or past 32 bits is caught before
    // the cast.
    int64_t len = static_cast<int64_t>(bkt->nDataLen) + n;
    WXDG_ASSERT(len >= 0 && len <= 0xffffffffll, wxdgasrtUInt, bkt->nDataLen, wxdgasrtInt, n);
    return wxbrSetBucketDataLenF(ctx, b, bkt, static_cast<uint32_t>(len), c);
}

int wxbrSetBucketDataLenF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *bkt, uint32_t len, wxmmAllocComment c)
{
    (void)c;
    // A bucket never reaches past its buffer: a sender would read beyond it.
    WXDG_ASSERT(!bkt->pBufDef || static_cast<uint64_t>(bkt->nDataOffset) + len <= bkt->pBufDef->nBufferLen,
                wxdgasrtUInt, len);
    if (len == bkt->nDataLen) return 0;
    // The difference is signed: going from 100 to 40 bytes gives -60, which the totals receive.
    int64_t diff = static_cast<int64_t>(len) - static_cast<int64_t>(bkt->nDataLen);
    bkt->nDataLen = len;
    wxbriAddLen(ctx, b, wxbrVecOfBucket(bkt), diff);
    return 0;
}
