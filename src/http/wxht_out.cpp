// The brigade operations that request bodies use, kept in one file: the
// body code calls only these.  They stand on the brigade records as the
// brigade library defines them today (one bucket vector per brigade,
// buckets chained through their queue links, buffers without reference
// counts) and become thin calls of the library's own operations as it
// grows: wxbrGetBucketF (WXBR_GET_LAST), wxbrCreateTempBufferF with
// wxbrCreateTempBufBucketF (WXBR_POS_TAIL), wxbrSetBucketDataLenF,
// wxbrDestroyBrigadeF and wxbrCoalesceBrigadeF.
#include "wxht_int.h"

#include <cstring>

#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"

wxbrBrigadeT *wxhtbrNew(wxmmCtx *ctx)
{
    return wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 0, 0, WXMM_COMMENT);
}

wxbrBucketT *wxhtbrLast(wxbrBrigadeT *b)
{
    return wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktLast, WXMM_COMMENT);
}

wxbrBucketT *wxhtbrNext(wxbrBrigadeT *b, wxbrBucketT *k)
{
    return wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, k ? wxbrBktNext : wxbrBktFirst, WXMM_COMMENT);
}

wxbrBucketT *wxhtbrAddBuffer(wxbrBrigadeT *b, uint32_t size)
{
    // A bucket over one byte of a new buffer of the size, then emptied:
    // the library's append makes the buffer and links the bucket at the tail.
    static const char zero = 0;
    if (wxbrAppendStringToBrigadeF(globalBrigadeCtx, b->pMemCtx, b, &zero, 1, size, 0) != wxbrOK) return nullptr;
    wxbrBucketT *k = wxhtbrLast(b);
    wxhtbrSetLen(b, k, 0);
    return k;
}

char    *wxhtbrData(wxbrBucketT *k) { return k->pData + k->nDataOffset; }
uint32_t wxhtbrDataLen(const wxbrBucketT *k) { return k->nDataLen; }
uint32_t wxhtbrBufSize(const wxbrBucketT *k)
{
    (void)k;   // every body buffer has the body buffer size
    return wxhtrpbBufferSize();
}

void wxhtbrSetLen(wxbrBrigadeT *b, wxbrBucketT *k, uint32_t len)
{
    // As wxbrSetBucketDataLenF: the bucket, its vector and the brigade move
    // by the difference.
    int64_t d = static_cast<int64_t>(len) - static_cast<int64_t>(k->nDataLen);
    k->nDataLen = len;
    b->nDataLen = static_cast<uint32_t>(static_cast<int64_t>(b->nDataLen) + d);
    if (b->pBktVec) b->pBktVec->nDataLen = static_cast<uint32_t>(static_cast<int64_t>(b->pBktVec->nDataLen) + d);
}

void wxhtbrDestroy(wxbrBrigadeT *b)
{
    // The buffers are not shared yet: they go with the brigade's memory
    // context.  The record is marked so that a stale use is seen.
    if (b) b->nMagic = 0xffffffffu;
}

int wxhtbrContiguous(wxbrBrigadeT *b, uint32_t len, wxmmCtx *ctx, wxtx *out)
{
    *out = wxtx{0, nullptr};
    wxbrBucketT *first = wxhtbrNext(b, nullptr);
    if (!first) return 2;
    if (first->nDataLen >= len) {
        *out = wxtx{len, wxhtbrData(first)};
        return 0;
    }
    char *p = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    uint32_t o = 0;
    for (wxbrBucketT *k = first; k && o < len; k = wxhtbrNext(b, k)) {
        uint32_t n = k->nDataLen < len - o ? k->nDataLen : len - o;
        memcpy(p + o, wxhtbrData(k), n);
        o += n;
    }
    if (o != len) return 2;
    p[len] = '\0';
    *out = wxtx{len, p};
    return 0;
}
