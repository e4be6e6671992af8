// The brigade operations that request bodies use, kept in one file: the
// body code calls only these thin forms of the brigade library's calls.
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
    return wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, WXBR_GET_LAST, WXMM_COMMENT);
}

wxbrBucketT *wxhtbrNext(wxbrBrigadeT *b, wxbrBucketT *k)
{
    return wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, k ? WXBR_GET_NEXT : WXBR_GET_FIRST, WXMM_COMMENT);
}

wxbrBucketT *wxhtbrAddBuffer(wxbrBrigadeT *b, uint32_t size)
{
    // A buffer of its own from the brigade's memory context, counted by the
    // bucket that names it; it goes with the last bucket that does.
    wxbrBufDefT *d = wxbrCreateTempBufferF(globalBrigadeCtx, b->pMemCtx, size, 0, WXMM_COMMENT);
    if (!d) return nullptr;
    wxbrBucketT *k = wxbrCreateTempBufBucketF(globalBrigadeCtx, b, nullptr, d, d->pBuffer, 0, WXBR_POS_TAIL,
                                              WXMM_COMMENT);
    if (!k) wxbrDestroyTempBufferF(globalBrigadeCtx, d, 0, WXMM_COMMENT);
    return k;
}

char    *wxhtbrData(wxbrBucketT *k) { return k->pData; }
uint32_t wxhtbrDataLen(const wxbrBucketT *k) { return k->nDataLen; }

uint32_t wxhtbrBufSize(const wxbrBucketT *k)
{
    // The room from the bucket's first byte to its buffer's end; a bucket
    // over memory the library does not own has no room beyond its bytes.
    if (!k->pBufDef) return k->nDataLen;
    return k->pBufDef->nBufferLen - k->nDataOffset;
}

void wxhtbrSetLen(wxbrBrigadeT *b, wxbrBucketT *k, uint32_t len)
{
    wxbrSetBucketDataLenF(globalBrigadeCtx, b, k, len, WXMM_COMMENT);
}

void wxhtbrDestroy(wxbrBrigadeT *b)
{
    // Every buffer reference goes; a buffer shared with another brigade
    // stays for it.
    if (b) wxbrDestroyBrigadeF(globalBrigadeCtx, b, 0, WXMM_COMMENT);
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
    wxbrBucketT *last = wxhtbrLast(b);
    if (!last || !last->nDataLen) {
        // The range ends at the last bucket's last byte: find the last one
        // that holds bytes.
        last = nullptr;
        for (wxbrBucketT *k = first; k; k = wxhtbrNext(b, k))
            if (k->nDataLen) last = k;
        if (!last) return 2;
    }
    char *p = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    uint32_t o = wxbrExtractStringF(globalBrigadeCtx, p, len, b, first, wxhtbrData(first), last,
                                    wxhtbrData(last) + last->nDataLen - 1, 0, WXMM_COMMENT);
    if (o != len) return 2;
    p[len] = '\0';
    *out = wxtx{len, p};
    return 0;
}
