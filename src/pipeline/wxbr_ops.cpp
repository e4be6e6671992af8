// Operations on whole brigades (duplicate, coalesce, append, split,
// truncate, export, import, transfer) and on single buckets (split,
// append, truncate, transfer).  Duplicate and append copy vector blocks
// and raise reference counts; coalesce is the one operation that copies
// body bytes.
#include <cstring>

#include "wxbr_int.h"

#include "diagnostics/wxdg.h"

namespace {
// A brigade record without vectors, counted in the context.
wxbrBrigadeT *x_NewRecord(wxbrCtxT *ctx, wxmmCtx *memCtx)
{
    wxbrBrigadeStartup();
    wxbrBrigadeT *b = static_cast<wxbrBrigadeT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrBrigadeT)), &initValZero_wxmmg, WXMM_COMMENT));
    b->nMagic = WXBR_MAGIC_BRIGADE;
    b->pMemCtx = memCtx;
    // The context's byte total is left to the caller: duplicating adds bytes to it, while
    // splitting just moves bytes that are already counted.
    ctx->nNumActvBrigades++;
    return b;
}

// Changes the brigade alone. The context total is not touched, because vectors moving between two
// brigades of one context leave it the same.
void x_AddTotals(wxbrBrigadeT *b, const wxbrBktVecT *v)
{
    b->nDataLen += v->nDataLen;
    b->nNumActvBuckets += v->nNumActvBuckets;
    b->nNumTempBuckets += v->nNumTempBuckets;
}

void x_SubTotals(wxbrBrigadeT *b, const wxbrBktVecT *v)
{
    b->nDataLen -= v->nDataLen;
    b->nNumActvBuckets -= v->nNumActvBuckets;
    b->nNumTempBuckets -= v->nNumTempBuckets;
}

// Copies of the source's non-empty vectors for brigade dst, chained in
// order; *lastOut receives the last copy.  Null when none holds a bucket.
wxbrBktVecT *x_CopyChain(wxbrCtxT *ctx, wxbrBrigadeT *dst, wxbrBrigadeT *src, wxbrBktVecT **lastOut)
{
    wxbrBktVecT *first = nullptr, *last = nullptr;
    for (wxbrBktVecT *v = src->pBktVec; v; v = v->pNext) {
        // Empty vectors are not copied, so the last copy is sure to have a tail bucket.
        if (!v->nNumActvBuckets) continue;
        wxbrBktVecT *c = wxbriCopyVec(ctx, dst->pMemCtx, dst, v);
        if (last) last->pNext = c;
        else first = c;
        last = c;
    }
    *lastOut = last;
    return first;
}

// After vectors joined b's chain: the joined ones (first .. last) get
// handles of their own.
void x_UniqueRange(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *first, wxbrBktVecT *last)
{
    // Stopping at last matters when the vectors were put in front: those behind it belonged to the
    // brigade before, and handles already given out for their buckets must stay.
    for (wxbrBktVecT *v = first; v; v = v->pNext) {
        wxbriUniqueHandle(ctx, b, v);
        if (v == last) break;
    }
}

// Lowers the high-water mark past free slots at the top, so that x_TakeSlot can hand them out in
// order again.
void x_LowerMark(wxbrBktVecT *v)
{
    while (v->nBucketsUsed &&
           (wxbrVecSlot(v, static_cast<int32_t>(v->nBucketsUsed - 1))->Flags & WXBR_BUCKET_FLAG_DELETED))
        v->nBucketsUsed--;
    if (v->nBucketsUsed == 0) v->Flags |= WXBR_BKTVEC_FLAG_SEQUENTIAL;
}

// Appends a bucket over a whole buffer of memCtx (no definition) to v.
void x_AppendRaw(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v, char *buf, uint32_t len)
{
    // Takes the next slot without looking for room; wxbrCoalesceBrigadeF sizes the vector for all
    // its buffers beforehand.
    int32_t slot = static_cast<int32_t>(v->nBucketsUsed++);
    wxbrBucketT *k = wxbrVecSlot(v, slot);
    k->nMagic = WXBR_MAGIC_BUCKET;
    k->pBufDef = nullptr;
    k->nHandle = 0;
    k->pData = buf;
    k->nDataOffset = 0;
    k->nDataLen = len;
    k->Flags = WXBR_BUCKET_FLAG_NONE;
    k->qCurr = slot;
    wxbrQueueInsertTail(v, k);
    v->nNumActvBuckets++;
    b->nNumActvBuckets++;
    wxbriAddLen(ctx, b, v, len);
}
}  // namespace

// Copies bucket records but no body bytes: source and copy point at the same memory. Totals and
// linking are left to the caller.
wxbrBktVecT *wxbriCopyVec(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *b, wxbrBktVecT *src)
{
    size_t size = sizeof(wxbrBktVecT) + static_cast<size_t>(src->nBucketsAlloc) * sizeof(wxbrBucketT);
    wxbrBktVecT *c = static_cast<wxbrBktVecT *>(wxmmMallocF(memCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    // A flat copy works because the bucket list is linked by slot index, which means the same in
    // the new block.
    memcpy(c, src, size);
    c->pBrigade = b;
    c->pNext = nullptr;
    c->nHandle = wxbriNextHandle(ctx);
    // The copied handles name the source vector. Cleared, they are made anew from this vector's
    // number when wxbrGetBucketF is asked for one.
    for (uint32_t i = 0; i < c->nBucketsAlloc; i++) wxbrVecSlot(c, static_cast<int32_t>(i))->nHandle = 0;
    // Each listed bucket now holds a reference of its own, so destroying either brigade leaves the
    // other's buffers alive.
    for (wxbrBucketT *k = wxbrQueueFetchHead(c); k; k = wxbrQueueFetchNext(c, k))
        if (k->pBufDef) k->pBufDef->nRefCnt++;
    return c;
}

wxbrBrigadeT *wxbrDuplicateBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *src, wxmmCtx *memCtx)
{
    // Null means there was nothing to duplicate, and no brigade is created or counted in that
    // case.
    if (!src || !src->nNumActvBuckets) return nullptr;
    wxbrBrigadeT *b = x_NewRecord(ctx, memCtx);
    wxbrBktVecT *last = nullptr;
    b->pBktVec = x_CopyChain(ctx, b, src, &last);
    for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) x_AddTotals(b, v);
    x_UniqueRange(ctx, b, b->pBktVec, last);
    // The context counts the shared bytes once for each brigade, matching what destroying the copy
    // takes off again.
    ctx->nDataLen += b->nDataLen;
    b->pLastBucket = last ? wxbrQueueFetchTail(last) : nullptr;
    return b;
}

int wxbrCoalesceBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxmmCtx *memCtx, uint32_t bufSize, uint32_t opts,
                         wxmmAllocComment c)
{
    (void)opts;
    if (!b) return 0;
    uint32_t L = b->nDataLen;
    // The size falls back to the configured one, then to the whole data length, then to 1. It must
    // not stay 0, as it divides the length below and a buffer of no size would never take a byte.
    if (bufSize == 0) bufSize = cache_documentBufferDataSize;
    if (bufSize == 0) bufSize = L ? L : 1;
    // All totals go to zero first because x_AppendRaw adds every new bucket's bytes and count
    // back.
    ctx->nDataLen -= L;
    b->nDataLen = b->nNumActvBuckets = b->nNumTempBuckets = 0;
    // Rounds to a multiple of 6 that is at least one more than the number of full buffers. For
    // 25000 bytes in buffers of 4096 that is 6 * (12 / 6) = 12 slots, and 7 are needed.
    uint32_t slots = 6 * ((L / bufSize + 6) / 6);
    wxbrBktVecT *old = b->pBktVec;
    wxbrBktVecT *nv = wxbriNewVec(ctx, b->pMemCtx, slots, b);
    // The old chain now hangs on the local pointer alone, and the brigade already owns the new
    // vector while the bytes are copied.
    b->pBktVec = nv;
    b->pHandleBktVec = nullptr;
    b->pLastBucket = nullptr;
    char *buf = nullptr;
    uint32_t fill = 0;
    while (old) {
        for (wxbrBucketT *k = wxbrQueueFetchHead(old); k; k = wxbrQueueFetchNext(old, k)) {
            const char *p = k->pData;
            uint32_t n = k->nDataLen;
            while (n) {
                // A full buffer becomes a bucket when more bytes arrive, not when it fills. With
                // size 10, buckets of 6 and 7 bytes give one of 10 here and one of 3 after the
                // loop.
                if (buf && fill == bufSize) {
                    x_AppendRaw(ctx, b, nv, buf, fill);
                    buf = nullptr;
                }
                if (!buf) {
                    buf = static_cast<char *>(wxmmMallocF(memCtx, static_cast<int32_t>(bufSize), nullptr, c));
                    fill = 0;
                }
                uint32_t m = bufSize - fill < n ? bufSize - fill : n;
                memcpy(buf + fill, p, m);
                fill += m;
                p += m;
                n -= m;
            }
            // The reference is dropped after the last byte is copied, since this may release the
            // buffer p was reading.
            if (k->pBufDef) {
                wxbrBufDefT *d = k->pBufDef;
                k->pBufDef = nullptr;
                wxbriUnref(d);
            }
            k->Flags |= WXBR_BUCKET_FLAG_DELETED;
        }
        wxbrBktVecT *next = old->pNext;
        wxbriFreeVec(b, old);
        old = next;
    }
    // Holds the last buffer, full or not. A brigade without bytes allocated none and ends with one
    // empty vector.
    if (buf) x_AppendRaw(ctx, b, nv, buf, fill);
    b->pLastBucket = wxbrQueueFetchTail(nv);
    return 0;
}

int wxbrAppendBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *dst, wxbrBrigadeT *src, uint32_t opts, wxmmAllocComment c)
{
    (void)c;
    // Appending a brigade to itself is refused because its chain would be linked into a ring.
    if (!dst || !src || src == dst || !src->nNumActvBuckets) return 0;
    // Any position other than head counts as tail.
    bool head = (opts & WXBR_POS_MASK) == WXBR_POS_HEAD;
    wxbrBktVecT *first, *last;
    // Moves the vectors themselves: no references change, and the context total stays because the
    // bytes were already counted. The source record survives, empty.
    if (opts & WXBR_OPT_DELETE) {
        first = src->pBktVec;
        last = first;
        for (wxbrBktVecT *v = first; v; v = v->pNext) {
            v->pBrigade = dst;
            last = v;
        }
        dst->nDataLen += src->nDataLen;
        dst->nNumActvBuckets += src->nNumActvBuckets;
        dst->nNumTempBuckets += src->nNumTempBuckets;
    } else {
        first = x_CopyChain(ctx, dst, src, &last);
        uint32_t added = 0;
        for (wxbrBktVecT *v = first; v; v = v->pNext) {
            x_AddTotals(dst, v);
            added += v->nDataLen;
        }
        ctx->nDataLen += added;
    }
    if (!first) return 0;
    if (head) {
        // dst's last bucket stays the last one. If dst had none, the field stays null and
        // wxbrGetBucketF finds the bucket when asked.
        last->pNext = dst->pBktVec;
        dst->pBktVec = first;
    } else {
        wxbrBktVecT *tail = wxbriLastVec(dst);
        if (tail) tail->pNext = first;
        else dst->pBktVec = first;
        // When moving, the source's last bucket is taken over, since its chain may end in empty
        // vectors. A copied chain ends in a vector that holds buckets.
        dst->pLastBucket = (opts & WXBR_OPT_DELETE) ? src->pLastBucket : wxbrQueueFetchTail(last);
    }
    x_UniqueRange(ctx, dst, first, last);
    if (opts & WXBR_OPT_DELETE) {
        // The vectors belong to dst now; if src kept the pointer, destroying both brigades would
        // free them twice.
        src->pBktVec = nullptr;
        src->pLastBucket = nullptr;
        src->pHandleBktVec = nullptr;
        src->nDataLen = src->nNumActvBuckets = src->nNumTempBuckets = 0;
    }
    return 0;
}

// Moves bkt and everything behind it to a new brigade. The rest of bkt's own vector is copied
// bucket by bucket, later vectors are relinked whole. The context's bytes stay as they are.
wxbrBrigadeT *wxbrSplitBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *bkt)
{
    if (!b || !bkt) return nullptr;
    wxbrBktVecT *V = wxbrVecOfBucket(bkt);
    wxbrBrigadeT *nb = x_NewRecord(ctx, b->pMemCtx);
    // At least as many slots as V has, so every moved bucket fits; 8 slots become 12.
    uint32_t n = V->nBucketsAlloc ? (V->nBucketsAlloc + 5) / 6 * 6 : 6;
    wxbrBktVecT *nv = wxbriNewVec(ctx, b->pMemCtx, n, nb);
    nb->pBktVec = nv;
    wxbrBucketT *k = bkt;
    while (k) {
        // Read first, because taking k out of the list changes its links.
        wxbrBucketT *next = wxbrQueueFetchNext(V, k);
        int32_t slot = static_cast<int32_t>(nv->nBucketsUsed++);
        wxbrBucketT *s = wxbrVecSlot(nv, slot);
        *s = *k;
        // The struct copy brought the old slot number. Moved buckets are packed from slot 0, so
        // both slot and handle must be set anew, and a handle given out earlier for such a bucket
        // no longer finds it.
        s->qCurr = slot;
        s->nHandle = 0;
        wxbrQueueInsertTail(nv, s);
        nv->nDataLen += s->nDataLen;
        nv->nNumActvBuckets++;
        if (s->pBufDef) nv->nNumTempBuckets++;
        wxbrQueueRemove(V, k);
        k->Flags |= WXBR_BUCKET_FLAG_DELETED;
        // The reference went over to the copy with the struct, so no count changes and the old
        // slot must not drop it.
        k->pBufDef = nullptr;
        k->pData = nullptr;
        k = next;
    }
    x_SubTotals(b, nv);
    V->nDataLen -= nv->nDataLen;
    V->nNumActvBuckets -= nv->nNumActvBuckets;
    V->nNumTempBuckets -= nv->nNumTempBuckets;
    x_LowerMark(V);
    x_AddTotals(nb, nv);

    wxbrBktVecT *moved = V->pNext, *lastMoved = nullptr;
    V->pNext = nullptr;
    nv->pNext = moved;
    // These vectors keep their handles, but their buckets are now found through the new brigade.
    for (wxbrBktVecT *v = moved; v; v = v->pNext) {
        v->pBrigade = nb;
        x_SubTotals(b, v);
        x_AddTotals(nb, v);
        lastMoved = v;
    }
    // Just the new vector needs the check; the moved ones were already together in one chain.
    wxbriUniqueHandle(ctx, nb, nv);
    b->pHandleBktVec = nb->pHandleBktVec = nullptr;
    b->pLastBucket = wxbrQueueFetchTail(V);
    if (lastMoved) nb->pLastBucket = wxbrQueueFetchTail(lastMoved);
    // Without later vectors, or when the last of them is empty, the last bucket comes from a
    // search that also frees empty vectors at the end.
    if (!nb->pLastBucket) wxbriRepairLast(nb);
    return nb;
}

int wxbrTruncateBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *A, uint32_t mode, uint32_t opts,
                         wxmmAllocComment c)
{
    (void)opts;
    (void)c;
    // Before removes what precedes A, after removes what follows it, and current removes A
    // together with what follows.
    uint32_t m = mode & WXBR_TRUNC_MASK;
    if (m != WXBR_TRUNC_BEFORE && m != WXBR_TRUNC_AFTER && m != WXBR_TRUNC_CURR) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, mode, wxdgasrtEnd);
        return 0;
    }
    if (!b || !A) return 0;
    if (m == WXBR_TRUNC_BEFORE) {
        bool reached = false;
        // A has to belong to b: if it is not met, the loop removes every bucket. Vectors emptied
        // on the way stay in the chain.
        for (wxbrBktVecT *v = b->pBktVec; v && !reached; v = v->pNext) {
            wxbrBucketT *k = wxbrQueueFetchHead(v);
            while (k) {
                if (k == A) {
                    reached = true;
                    break;
                }
                wxbrBucketT *next = wxbrQueueFetchNext(v, k);
                // Uses the removal without the last-bucket step, which is done once after the loop
                // instead of searching per bucket.
                wxbriRemoveBucket(ctx, b, v, k);
                k = next;
            }
        }
        wxbrBktVecT *last = wxbriLastVec(b);
        b->pLastBucket = last ? wxbrQueueFetchTail(last) : nullptr;
    } else {
        wxbrBktVecT *V = wxbrVecOfBucket(A);
        wxbrBucketT *k = m == WXBR_TRUNC_AFTER ? wxbrQueueFetchNext(V, A) : A;
        while (k) {
            wxbrBucketT *next = wxbrQueueFetchNext(V, k);
            wxbriRemoveBucket(ctx, b, V, k);
            k = next;
        }
        wxbrBktVecT *v = V->pNext;
        // The chain is cut behind V before the later vectors are emptied and freed.
        V->pNext = nullptr;
        while (v) {
            for (wxbrBucketT *r = wxbrQueueFetchHead(v); r;) {
                wxbrBucketT *next = wxbrQueueFetchNext(v, r);
                wxbriRemoveBucket(ctx, b, v, r);
                r = next;
            }
            wxbrBktVecT *nx = v->pNext;
            wxbriFreeVec(b, v);
            v = nx;
        }
        // If V itself ran empty, the last bucket lies in an earlier vector, and the repair finds
        // it.
        if (V->nNumActvBuckets) b->pLastBucket = wxbrQueueFetchTail(V);
        else wxbriRepairLast(b);
    }
    b->pHandleBktVec = nullptr;
    return 0;
}

// Takes the brigade out of the context's totals while its own totals stay, so wxbrImportBrigadeF
// can add the same amounts to whichever context it is given.
int wxbrExportBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b)
{
    ctx->nDataLen -= b->nDataLen;
    ctx->nNumActvBrigades--;
    b->Flags |= WXBR_BRIGADE_FLAG_EXPORTED;
    return 0;
}

int wxbrImportBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *b)
{
    ctx->nDataLen += b->nDataLen;
    ctx->nNumActvBrigades++;
    b->Flags &= ~WXBR_BRIGADE_FLAG_EXPORTED;
    return 0;
}

// Has the effect of an export from one context and an import into the other on the totals, without
// touching the exported flag.
int wxbrTransferBrigadeF(wxbrCtxT *dstCtx, wxbrCtxT *srcCtx, wxbrBrigadeT *b)
{
    srcCtx->nDataLen -= b->nDataLen;
    srcCtx->nNumActvBrigades--;
    dstCtx->nDataLen += b->nDataLen;
    dstCtx->nNumActvBrigades++;
    return 0;
}

wxbrBucketT *wxbrSplitBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *B, char *S)
{
    // S may sit at either end, in which case one of the two buckets is empty.
    WXDG_ASSERT(S >= B->pData && S <= B->pData + B->nDataLen, wxdgasrtUInt, B->nDataLen);
    uint32_t keep = static_cast<uint32_t>(S - B->pData);
    uint32_t rest = B->nDataLen - keep;
    // Data pointer minus offset gives the start of the underlying memory, so the new bucket's
    // offset counts from the same place. For B at offset 20 with S 30 bytes in, the new offset is
    // 50.
    char *base = B->pData - B->nDataOffset;
    wxbrBucketT *anchor = B;
    // Creating the bucket may regrow the vector and move B, so from here on the anchor is used and
    // the caller's pointer to B may be stale.
    wxbrBucketT *nk = wxbriCreateBucket(ctx, b, B, B->pBufDef, base, S, rest, WXBR_POS_AFTER, &anchor);
    // The new bucket holds the rest: taking it from B keeps the totals.
    anchor->nDataLen = keep;
    // Creation added the rest a second time, so it is taken off here. When the new bucket went
    // into a new vector, this shifts the bytes from one vector's total to the other's.
    wxbriAddLen(ctx, b, wxbrVecOfBucket(anchor), -static_cast<int64_t>(rest));
    return nk;
}

// Appends S's bytes to D. With the delete option S is destroyed as a bucket of b, so it has to
// live there too; without it S stays and its bytes count twice.
int wxbrAppendBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxmmCtx *memCtx, wxbrBucketT *D, wxbrBucketT *S, uint32_t opts)
{
    WXDG_ASSERT(D && S && D != S, wxdgasrtUInt, opts);
    uint32_t add = S->nDataLen;
    // Bytes that follow in memory may belong to another buffer with another
    // life: only the same definition makes extending in place safe.
    if (D->pBufDef && D->pBufDef == S->pBufDef && S->pData == D->pData + D->nDataLen) {
        D->nDataLen += add;
    } else {
        uint32_t total = D->nDataLen + add;
        char *blk = static_cast<char *>(wxmmMallocF(memCtx, static_cast<int32_t>(total), nullptr, WXMM_COMMENT));
        // Empty parts are skipped because their data pointer need not be valid for memcpy.
        if (D->nDataLen) memcpy(blk, D->pData, D->nDataLen);
        if (add) memcpy(blk + D->nDataLen, S->pData, add);
        D->pData = blk;
        D->nDataOffset = 0;
        D->nDataLen = total;
        // D now has memory of its own and no longer counts as a temporary bucket. The old
        // reference goes last, since dropping it may release the bytes just copied.
        if (D->pBufDef) {
            wxbrBufDefT *d = D->pBufDef;
            wxbrBktVecT *v = wxbrVecOfBucket(D);
            D->pBufDef = nullptr;
            v->nNumTempBuckets--;
            b->nNumTempBuckets--;
            wxbriUnref(d);
        }
    }
    wxbriAddLen(ctx, b, wxbrVecOfBucket(D), add);
    if (opts & WXBR_OPT_DELETE) wxbriDestroyBucket(ctx, b, S);
    return 0;
}

int wxbrTruncateBucketF(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *B, char *X, uint32_t mode, wxmmAllocComment c)
{
    (void)c;
    uint32_t m = mode & WXBR_TRUNC_MASK;
    if (m != WXBR_TRUNC_BEFORE && m != WXBR_TRUNC_AFTER && m != WXBR_TRUNC_CURR) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, mode, wxdgasrtEnd);
        return 0;
    }
    // X may point one past the last byte, which the cases below allow for.
    WXDG_ASSERT(X >= B->pData && X <= B->pData + B->nDataLen, wxdgasrtUInt, B->nDataLen);
    uint32_t n = static_cast<uint32_t>(X - B->pData);
    uint32_t removed = 0;
    if (m == WXBR_TRUNC_BEFORE) {
        removed = n;
        // Pointer and offset move together, so their difference still gives the start of the
        // memory, which splitting and transferring rely on.
        B->pData += n;
        B->nDataOffset += n;
        B->nDataLen -= n;
    } else {
        // With 10 bytes and X at index 4, before leaves 6, after keeps 5 including X, and current
        // keeps 4.
        uint32_t keep = m == WXBR_TRUNC_AFTER ? n + 1 : n;
        // With X at the end, n + 1 would be one byte too many.
        if (keep > B->nDataLen) keep = B->nDataLen;
        removed = B->nDataLen - keep;
        B->nDataLen = keep;
    }
    wxbriAddLen(ctx, b, wxbrVecOfBucket(B), -static_cast<int64_t>(removed));
    return 0;
}

wxbrBucketT *wxbrTransferBucketF(wxbrCtxT *ctx, wxbrBrigadeT *P, wxbrBrigadeT *Q, wxbrBucketT *S, uint32_t posOpts)
{
    uint32_t pos = posOpts & WXBR_POS_MASK;
    // There is no anchor to put the copy before or after.
    if (pos != WXBR_POS_HEAD && pos != WXBR_POS_TAIL) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, posOpts, wxdgasrtEnd);
        return nullptr;
    }
    // The constant flag is carried over by hand because the new bucket's flags come from these
    // options alone.
    uint32_t opts = pos | ((S->Flags & WXBR_BUCKET_FLAG_CONSTANT) ? static_cast<uint32_t>(WXBR_OPT_CONSTANT) : 0u);
    char *base = S->pData - S->nDataOffset;
    // The new bucket takes its reference before S gives its own up, so the buffer survives the
    // move. Head and tail inserts do not regrow a vector, so S stays valid even when P and Q are
    // the same brigade.
    wxbrBucketT *nk = wxbriCreateBucket(ctx, P, nullptr, S->pBufDef, base, S->pData, S->nDataLen, opts, nullptr);
    if (posOpts & WXBR_OPT_DELETE) {
        bool wasLast = Q->pLastBucket == S;
        wxbriRemoveBucket(ctx, Q, wxbrVecOfBucket(S), S);
        // Left unset rather than searched for; wxbrGetBucketF finds the last bucket again on
        // demand.
        if (wasLast) Q->pLastBucket = nullptr;
    }
    return nk;
}
