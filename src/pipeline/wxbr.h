// Body buffers: brigades of reference-counted buffers, and the pipeline
// engine that runs body processors over them.
// INCOMPLETE: the brigade library's start and stop and its context exist;
// of brigades and buckets only the records and the calls wxbrCreateBrigadeF,
// wxbrAppendStringToBrigadeF, wxbrGetBucketAndAddrFromOffsetF,
// wxbrExtractStringF and wxbrGetBucketF are real (one bucket vector per
// brigade, buckets chained through their queue links, no handles, no
// reference-counted buffer definitions); the rest of the brigades, bucket
// vectors and the pipeline engine grow here in place.
#ifndef WXBR_H
#define WXBR_H

#include <cstdint>

#include "memmgr/wxmm.h"

// A brigade context: process-wide totals of the brigades counted in it.
struct wxbrCtxT {
    uint32_t nMagic;            // 0xaced9876
    uint32_t Flags;
    uint32_t nNumActvBrigades;
    uint32_t nDataLen;
    uint32_t nHandle;           // bucket-vector handle counter, 1 to 61440
    uint32_t nPipeType;
    void    *pParent;
};

// The process-wide brigade context passed to every brigade call.
extern wxbrCtxT *globalBrigadeCtx;

void      wxbrBrigadeStartup(void);
void      wxbrBrigadeShutdown(void);
// A new zeroed context with its magic, in the memory context.
wxbrCtxT *wxbrCreateCtxF(wxmmCtx *memCtx, uint32_t flags, wxmmAllocComment c);

// ---- Brigades and buckets --------------------------------------------------
struct wxbrBrigadeT;
struct wxbrBucketT;

struct wxbrBktVecT {
    uint32_t      nMagic;           // 0xb0c7ec00
    wxbrBucketT  *pQueHead;
    wxbrBucketT  *pQueTail;
    uint32_t      nBktsAlloc;
    uint32_t      nBktsUsed;
    uint32_t      nDataLen;
    uint32_t      nActvBkts;
    uint32_t      nTempBkts;
    uint32_t      nHandle;
    uint32_t      Flags;
    wxbrBktVecT  *pNext;
    wxbrBrigadeT *pBrigade;         // owning brigade
    wxbrBucketT  *pFirstBkt;
};

struct wxbrBucketT {
    uint32_t     nMagic;            // 0xb0c7e700
    uint32_t     nDataOffset;       // first data byte within the buffer
    uint32_t     nDataLen;
    uint32_t     nHandle;
    char        *pData;             // the buffer
    wxbrBucketT *pQueNext;
    wxbrBucketT *pQuePrev;
    wxbrBucketT *pQueCurr;
    uint32_t     Flags;
    void        *pBufDef;           // buffer definition (none yet)
    uint32_t     nPad[6];
};

struct wxbrBrigadeT {
    uint32_t      nMagic;           // 0xb0c7ade0
    uint32_t      nScratch1;
    uint32_t      nScratch2;
    void         *pScratch;
    wxbrBrigadeT *pFwd;
    wxbrBrigadeT *pBwd;
    uint32_t      nDataLen;
    uint32_t      nActvBkts;
    uint32_t      nTempBkts;
    uint32_t      Flags;
    wxbrBucketT  *pLastBkt;
    wxbrBktVecT  *pHndlBktVec;
    wxmmCtx      *pMemCtx;
    wxbrBrigadeT *pNext;
    wxbrBktVecT  *pBktVec;
};

enum : uint32_t { wxbrMagicBrigade = 0xb0c7ade0, wxbrMagicBucket = 0xb0c7e700, wxbrMagicBktVec = 0xb0c7ec00 };

// Which bucket wxbrGetBucketF gives.
enum : uint32_t { wxbrBktFirst = 1, wxbrBktLast = 2, wxbrBktNext = 16, wxbrBktPrev = 32 };

// Results of the brigade calls.
enum : int { wxbrOK = 0, wxbrBadArg = 1, wxbrBeyondEnd = 2 };

// A new empty brigade in memCtx (nBkts is a sizing hint).
wxbrBrigadeT *wxbrCreateBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t nBkts, uint32_t flags,
                                 wxmmAllocComment c);
// Appends a copy of len bytes of text in buffers of bufSize bytes from
// memCtx, one bucket each.  wxbrOK, or wxbrBadArg (nothing appended) for a
// missing brigade, a missing text with a length, a buffer size of 0, or a
// total that would pass 4 GiB.
int wxbrAppendStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade, const char *text,
                               uint32_t len, uint32_t bufSize, uint32_t flags);
// The bucket and the address of the byte at offset: wxbrOK; an offset equal
// to the data length gives the last bucket and the address just past its
// data.  wxbrBeyondEnd for an offset past the data (or any offset of a
// brigade without buckets); the outs are then null.
int wxbrGetBucketAndAddrFromOffsetF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t offset, wxbrBucketT **outBkt,
                                    char **outAddr, uint32_t flags);
// Copies the bytes from (fromBkt, fromAddr) up to, not including,
// (toBkt, toAddr) into buf, at most size; the number copied.
uint32_t wxbrExtractStringF(wxbrCtxT *ctx, char *buf, uint32_t size, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt,
                            char *fromAddr, wxbrBucketT *toBkt, char *toAddr, uint32_t flags, wxmmAllocComment c);
// The first, last, next or previous bucket (wxbrBkt...); null at the end.
// *outHandle (when given) receives the bucket's handle, 0 for none.
wxbrBucketT *wxbrGetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t *outHandle,
                            uint32_t which, wxmmAllocComment c);

// The pipeline engine.
void wxplPipelineStartup(void);
void wxplPipelineShutdown(void);

#endif
