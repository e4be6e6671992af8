// Brigades and buckets: creation, appending copied text, positions by
// offset, extraction between two positions and walking the buckets.
#include <cstring>

#include "wxbr.h"

wxbrBrigadeT *wxbrCreateBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t nBkts, uint32_t flags,
                                 wxmmAllocComment c)
{
    (void)ctx;
    (void)nBkts;
    wxbrBrigadeT *b = static_cast<wxbrBrigadeT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrBrigadeT)), &initValZero_wxmmg, c));
    wxbrBktVecT *v = static_cast<wxbrBktVecT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrBktVecT)), &initValZero_wxmmg, c));
    v->nMagic = wxbrMagicBktVec;
    v->pBrigade = b;
    b->nMagic = wxbrMagicBrigade;
    b->Flags = flags;
    b->pMemCtx = memCtx;
    b->pBktVec = v;
    return b;
}

int wxbrAppendStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade, const char *text,
                               uint32_t len, uint32_t bufSize, uint32_t flags)
{
    (void)ctx;
    (void)flags;
    if (!brigade || !memCtx || (!text && len) || bufSize == 0) return wxbrBadArg;
    // Buffer sizes go to the memory manager as signed 32-bit lengths.
    if (bufSize > 0x7fffffffu) return wxbrBadArg;
    if (static_cast<uint64_t>(brigade->nDataLen) + len > 0xffffffffu) return wxbrBadArg;
    wxbrBktVecT *v = brigade->pBktVec;
    uint32_t done = 0;
    while (done < len) {
        uint32_t n = len - done < bufSize ? len - done : bufSize;
        wxbrBucketT *k = static_cast<wxbrBucketT *>(
            wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrBucketT)), &initValZero_wxmmg, WXMM_COMMENT));
        k->pData = static_cast<char *>(wxmmMallocF(memCtx, static_cast<int32_t>(bufSize), nullptr, WXMM_COMMENT));
        memcpy(k->pData, text + done, n);
        k->nMagic = wxbrMagicBucket;
        k->nDataLen = n;
        k->pQueCurr = k;
        k->pQuePrev = brigade->pLastBkt;
        if (brigade->pLastBkt) brigade->pLastBkt->pQueNext = k;
        else v->pFirstBkt = v->pQueHead = k;
        brigade->pLastBkt = v->pQueTail = k;
        brigade->nDataLen += n;
        brigade->nActvBkts++;
        v->nBktsAlloc++;
        v->nBktsUsed++;
        v->nActvBkts++;
        v->nDataLen += n;
        done += n;
    }
    return wxbrOK;
}

int wxbrGetBucketAndAddrFromOffsetF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t offset, wxbrBucketT **outBkt,
                                    char **outAddr, uint32_t flags)
{
    (void)ctx;
    (void)flags;
    *outBkt = nullptr;
    *outAddr = nullptr;
    if (!brigade || !brigade->pBktVec) return wxbrBadArg;
    uint32_t base = 0;
    for (wxbrBucketT *k = brigade->pBktVec->pFirstBkt; k; k = k->pQueNext) {
        // The end of the data belongs to the last bucket, so that a reader
        // that has taken everything stands at a valid position.
        if (offset < base + k->nDataLen || (offset == base + k->nDataLen && !k->pQueNext)) {
            *outBkt = k;
            *outAddr = k->pData + k->nDataOffset + (offset - base);
            return wxbrOK;
        }
        base += k->nDataLen;
    }
    return wxbrBeyondEnd;
}

uint32_t wxbrExtractStringF(wxbrCtxT *ctx, char *buf, uint32_t size, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt,
                            char *fromAddr, wxbrBucketT *toBkt, char *toAddr, uint32_t flags, wxmmAllocComment c)
{
    (void)ctx;
    (void)brigade;
    (void)flags;
    (void)c;
    uint32_t got = 0;
    for (wxbrBucketT *k = fromBkt; k && got < size; k = k->pQueNext) {
        char *start = k->pData + k->nDataOffset;
        char *end = start + k->nDataLen;
        char *from = (k == fromBkt && fromAddr) ? fromAddr : start;
        char *to = (k == toBkt && toAddr) ? toAddr : end;
        if (from < start || from > end) from = start;
        if (to > end || to < from) to = end;
        uint32_t n = static_cast<uint32_t>(to - from);
        if (n > size - got) n = size - got;
        memcpy(buf + got, from, n);
        got += n;
        if (k == toBkt) break;
    }
    return got;
}

wxbrBucketT *wxbrGetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t *outHandle,
                            uint32_t which, wxmmAllocComment c)
{
    (void)ctx;
    (void)c;
    wxbrBucketT *r = nullptr;
    switch (which) {
    case wxbrBktFirst: r = (brigade && brigade->pBktVec) ? brigade->pBktVec->pFirstBkt : nullptr; break;
    case wxbrBktLast:  r = brigade ? brigade->pLastBkt : nullptr; break;
    case wxbrBktNext:  r = bkt ? bkt->pQueNext : nullptr; break;
    case wxbrBktPrev:  r = bkt ? bkt->pQuePrev : nullptr; break;
    default: break;
    }
    if (outHandle) *outHandle = r ? r->nHandle : 0;
    return r;
}
