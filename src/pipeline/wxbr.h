// Body buffers: brigades of buckets over reference-counted buffer
// definitions, the operations that restructure them, the index-linked
// bucket queue inside a bucket vector, the pipeline engine that runs body
// processors over brigades, their statistics rows, traces and dumps.
//
// A body is never copied to be cached, served or shared: a bucket names a
// run of bytes in place, a buffer definition counts the buckets that name
// its buffer and releases the buffer with the last of them, and a sender
// hands every bucket's address and length to its gather-write vector.
// All calls run on the MainService thread (fibers) and take no locks,
// except the pipeline engine's notification path.
#ifndef WXBR_H
#define WXBR_H

#include <cstdint>
#include <cstdio>

#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "threading/wxtd.h"

// ---------------------------------------------------------------------------
// Records

// Every record starts with its magic; vectors, definitions and contexts get
// wxbrMagicFreed just before they are freed.
inline constexpr uint32_t WXBR_MAGIC_BUFDEF = 0xaced1234;
inline constexpr uint32_t WXBR_MAGIC_BUCKET = 0xaced2345;
inline constexpr uint32_t WXBR_MAGIC_BKTVEC = 0xaced3456;
inline constexpr uint32_t WXBR_MAGIC_BRIGADE = 0xaced4567;
inline constexpr uint32_t WXPL_MAGIC_PIPEPROC = 0xaced5678;
inline constexpr uint32_t WXPL_MAGIC_PIPECTX = 0xaced6789;
inline constexpr uint32_t WXBR_MAGIC_CTX = 0xaced9876;
inline constexpr uint32_t WXBR_MAGIC_FREED = 0xffffffff;

// Record flags.
inline constexpr uint32_t WXBR_BRIGADE_FLAG_NONE = 0;
inline constexpr uint32_t WXBR_BRIGADE_FLAG_EXPORTED = 0x1;
inline constexpr uint32_t WXBR_BKTVEC_FLAG_NONE = 0;
inline constexpr uint32_t WXBR_BKTVEC_FLAG_DELETED = 0x1;
inline constexpr uint32_t WXBR_BKTVEC_FLAG_SEQUENTIAL = 0x2;
inline constexpr uint32_t WXBR_BUCKET_FLAG_NONE = 0;
inline constexpr uint32_t WXBR_BUCKET_FLAG_CONSTANT = 0x1;
inline constexpr uint32_t WXBR_BUCKET_FLAG_DELETED = 0x2;
inline constexpr uint32_t WXBR_BUFDEF_FLAG_NONE = 0;
inline constexpr uint32_t WXBR_BUFDEF_FLAG_DELETED = 0x1;
inline constexpr uint32_t WXBR_BUFDEF_FLAG_EXTERNBUF = 0x2;
inline constexpr uint32_t WXBR_BUFDEF_FLAG_TEMPBUF = 0x4;

// Option words.  Bucket creation reads the position through 0xf, bucket
// lookup the direction through 0x33, truncation its mode through 0x4c;
// other bits pass through unread.
inline constexpr uint32_t WXBR_POS_HEAD = 0x1;
inline constexpr uint32_t WXBR_POS_TAIL = 0x2;
inline constexpr uint32_t WXBR_POS_BEFORE = 0x4;
inline constexpr uint32_t WXBR_POS_AFTER = 0x8;
inline constexpr uint32_t WXBR_POS_MASK = 0xf;
inline constexpr uint32_t WXBR_GET_FIRST = 0x1;
inline constexpr uint32_t WXBR_GET_LAST = 0x2;
inline constexpr uint32_t WXBR_GET_NEXT = 0x10;
inline constexpr uint32_t WXBR_GET_PREV = 0x20;
inline constexpr uint32_t WXBR_GET_MASK = 0x33;
inline constexpr uint32_t WXBR_TRUNC_BEFORE = 0x4;
inline constexpr uint32_t WXBR_TRUNC_AFTER = 0x8;
inline constexpr uint32_t WXBR_TRUNC_CURR = 0x40;
inline constexpr uint32_t WXBR_TRUNC_MASK = 0x4c;
inline constexpr uint32_t WXBR_OPT_EXACT = 0x1000;
inline constexpr uint32_t WXBR_OPT_CONSTANT = 0x2000;
inline constexpr uint32_t WXBR_OPT_DELETE = 0x10000;

// Vector handles run 1 to 61440 and wrap to 1; a bucket handle is the
// vector handle shifted left by 16 plus the slot.
inline constexpr uint32_t wxbrMaxVecHandle = 0xf000;

// Older names kept for the callers written against them.
inline constexpr uint32_t wxbrBktFirst = WXBR_GET_FIRST;
inline constexpr uint32_t wxbrBktLast = WXBR_GET_LAST;
inline constexpr uint32_t wxbrBktNext = WXBR_GET_NEXT;
inline constexpr uint32_t wxbrBktPrev = WXBR_GET_PREV;
enum : int { wxbrOK = 0, wxbrBadArg = 1, wxbrBeyondEnd = 2 };

struct wxbrBrigadeT;
struct wxbrBktVecT;

// Called with the buffer address when an external buffer is released.
typedef void (*wxbrFreeFn)(void *buffer);

struct wxbrCtxT {
    uint32_t nMagic;            // WXBR_MAGIC_CTX
    uint32_t Flags;
    uint32_t nNumActvBrigades;  // brigades counted in the context
    uint32_t nDataLen;          // bytes of the counted brigades
    uint32_t nHandle;           // the vector-handle counter
    uint32_t nPipeType;         // a pipeline's own context: its type
    void    *pParent;           // a pipeline's own context: the processor called
};

struct wxbrBufDefT {
    uint32_t    nMagic;         // WXBR_MAGIC_BUFDEF
    uint32_t    nBufferLen;
    uint32_t    nDataLen;       // highest bucket end made on it, or a fill level
    int32_t     nRefCnt;        // buckets that name it
    uint32_t    Flags;
    wxbrFreeFn  fpFree;         // external buffers
    char       *pBuffer;
    void       *pFree;
};

struct wxbrBucketT {
    uint32_t     nMagic;        // WXBR_MAGIC_BUCKET
    uint32_t     nDataOffset;   // from the buffer start given at creation
    uint32_t     nDataLen;
    uint32_t     nHandle;       // 0 until one is asked for
    char        *pData;
    int32_t      qNext;         // slot indexes, -1 for none
    int32_t      qPrev;
    int32_t      qCurr;         // own slot
    uint32_t     Flags;
    wxbrBufDefT *pBufDef;       // null: memory the library does not own
    uint32_t     pad[5];
};

// A vector head; its nBucketsAlloc slots follow it in the same block.
struct wxbrBktVecT {
    uint32_t      nMagic;       // WXBR_MAGIC_BKTVEC
    int32_t       qHead;
    int32_t       qTail;
    uint32_t      nBucketsAlloc;
    uint32_t      nBucketsUsed; // slot high-water mark
    uint32_t      nDataLen;
    uint32_t      nNumActvBuckets;
    uint32_t      nNumTempBuckets;
    uint32_t      nHandle;
    uint32_t      Flags;
    wxbrBktVecT  *pNext;
    wxbrBrigadeT *pBrigade;
};

struct wxbrScratchPadT {
    int32_t nScratch1;
    int32_t nScratch2;
    void   *pScratch3;
};

struct wxbrBrigadeT {
    uint32_t        nMagic;     // WXBR_MAGIC_BRIGADE
    wxbrScratchPadT ScratchPad;
    wxbrBrigadeT   *pFlink;
    wxbrBrigadeT   *pBlink;
    uint32_t        nDataLen;
    uint32_t        nNumActvBuckets;
    uint32_t        nNumTempBuckets;  // buckets with a buffer definition
    uint32_t        Flags;
    wxbrBucketT    *pLastBucket;      // cache, null when not known
    wxbrBktVecT    *pHandleBktVec;    // first guess for handles
    wxmmCtx        *pMemCtx;          // the record and its vectors
    wxbrBrigadeT   *pNext;            // queues of whole brigades
    wxbrBktVecT    *pBktVec;          // first vector of the chain
};

// Slot i of a vector, and the vector of a bucket.
inline wxbrBucketT *wxbrVecSlot(wxbrBktVecT *v, int32_t i)
{
    return reinterpret_cast<wxbrBucketT *>(v + 1) + i;
}
inline wxbrBktVecT *wxbrVecOfBucket(wxbrBucketT *b)
{
    return reinterpret_cast<wxbrBktVecT *>(b - b->qCurr) - 1;
}

// ---------------------------------------------------------------------------
// The library, contexts, brigades, buffer definitions and buckets

extern wxbrCtxT *globalBrigadeCtx;

// The data sizes of a document's body buffers, large and small, which the
// start copies from the internal settings; the large one is the default
// buffer size of coalescing.  They stand here, below the cache store that
// names them, so that every reader of a body buffer size, the store among
// them, finds them without linking the store.
extern uint32_t cache_documentBufferDataSize;
extern uint32_t cache_smallDocumentBufferDataSize;

void      wxbrBrigadeStartup(void);
void      wxbrBrigadeShutdown(void);
wxbrCtxT *wxbrCreateCtxF(wxmmCtx *memCtx, uint32_t flags, wxmmAllocComment c);
int       wxbrDestroyCtxF(wxbrCtxT *ctx, uint32_t opts, wxmmAllocComment c);

// nBkts 0 means 6; rounded up to a multiple of 6 unless WXBR_OPT_EXACT (then
// at least 2).
wxbrBrigadeT *wxbrCreateBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t nBkts, uint32_t opts, wxmmAllocComment c);
// Releases every buffer reference, frees the vectors and the record; a null
// brigade does nothing.  0.
int wxbrDestroyBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t opts, wxmmAllocComment c);

// A buffer of size bytes from memCtx under a new definition (count 0).
wxbrBufDefT *wxbrCreateTempBufferF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t size, uint32_t opts, wxmmAllocComment c);
// Releases the buffer and the definition whatever the count (a buffer that
// got no bucket).  0.
int wxbrDestroyTempBufferF(wxbrCtxT *ctx, wxbrBufDefT *def, uint32_t opts, wxmmAllocComment c);
// A definition over a caller's buffer, released by fpFree (may be null).
wxbrBufDefT *wxbrCreateBufDefF(wxbrCtxT *ctx, void *buffer, uint32_t len, wxbrFreeFn fpFree, uint32_t opts,
                               wxmmAllocComment c);
// Frees the definition record only.  0.
int wxbrDestroyBufDefF(wxbrCtxT *ctx, wxbrBufDefT *def, uint32_t opts, wxmmAllocComment c);

// New buckets at WXBR_POS_HEAD, _TAIL, or _BEFORE / _AFTER the anchor;
// WXBR_OPT_CONSTANT marks them.  The start lies in the definition's buffer
// (or at or after the base address).
wxbrBucketT *wxbrCreateTempBufBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *anchor, wxbrBufDefT *def,
                                      char *start, uint32_t len, uint32_t posOpts, wxmmAllocComment c);
wxbrBucketT *wxbrCreatePermBufBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *anchor, char *base,
                                      uint32_t opts, char *start, uint32_t len, uint32_t posOpts);
int wxbrDestroyBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t opts, wxmmAllocComment c);

// WXBR_GET_FIRST, _LAST, _NEXT or _PREV; null at the ends.  *outHandle
// (when given) receives the bucket's handle, assigned on first ask, or 0.
wxbrBucketT *wxbrGetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t *outHandle,
                            uint32_t which, wxmmAllocComment c);
// The bucket a handle names; null when no vector of the brigade has the
// handle or the slot is no longer the bucket the handle was given for.
wxbrBucketT *wxbrFetchBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t handle);
// The index-th bucket in brigade order (from 0), or null.
wxbrBucketT *wxbrSetBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t index);
int wxbrIncrBucketDataLenF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, int32_t n, wxmmAllocComment c);
int wxbrSetBucketDataLenF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, uint32_t len, wxmmAllocComment c);

// 0 with the bucket holding the byte at offset and its address; 2 (outs
// unchanged) when the offset is at or beyond the end.
int wxbrGetBucketAndAddrFromOffsetF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t offset, char **outAddr,
                                    wxbrBucketT **outBkt, uint32_t opts);
// Byte ranges run from the start position through the end position, both
// included.  Copies at most size bytes; the number copied, no terminator.
uint32_t wxbrExtractStringF(wxbrCtxT *ctx, char *dst, uint32_t size, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt,
                            char *fromAddr, wxbrBucketT *toBkt, char *toAddr, uint32_t opts, wxmmAllocComment c);
uint32_t wxbrGetStringLenF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt, char *fromAddr,
                           wxbrBucketT *toBkt, char *toAddr, uint32_t opts);
// A new brigade in memCtx with a copy of the range: one buffer per source
// bucket touched / packed into buffers of bufSize (smallBufSize for a rest
// below it).
wxbrBrigadeT *wxbrExtractStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade,
                                          wxbrBucketT *fromBkt, char *fromAddr, wxbrBucketT *toBkt, char *toAddr,
                                          uint32_t opts);
wxbrBrigadeT *wxbrExtractStringToBrigadeOptF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade,
                                             wxbrBucketT *fromBkt, char *fromAddr, wxbrBucketT *toBkt,
                                             char *toAddr, uint32_t bufSize, uint32_t smallBufSize, uint32_t opts);
// Appends a copy of len bytes at the tail in temporary buffers of bufSize
// bytes from memCtx, one bucket each.  wxbrOK; wxbrBadArg (nothing
// appended) for a missing brigade or context, bytes missing with a length,
// a buffer size of 0 or above 2 GiB, or a total that would pass 4 GiB.
int wxbrAppendStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade, const char *bytes,
                               uint32_t len, uint32_t bufSize, uint32_t opts);

// ---------------------------------------------------------------------------
// Brigade operations

// A brigade in memCtx sharing the source's buffers; null when the source
// holds no bucket.
wxbrBrigadeT *wxbrDuplicateBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxmmCtx *memCtx);
// Copies the bytes into buffers of bufSize (0: the document buffer size)
// from memCtx, owned by memCtx; the old buffer references are released.  0.
int wxbrCoalesceBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxmmCtx *memCtx, uint32_t bufSize, uint32_t opts,
                         wxmmAllocComment c);
// Appends src to dst (WXBR_POS_HEAD: in front); WXBR_OPT_DELETE moves the
// vectors and leaves src without vectors, to be destroyed next; without it
// the buffers are shared.  0.
int wxbrAppendBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *dst, wxbrBrigadeT *src, uint32_t opts, wxmmAllocComment c);
// A new brigade holding bkt and everything after it.
wxbrBrigadeT *wxbrSplitBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt);
// WXBR_TRUNC_BEFORE, _AFTER or _CURR the anchor.  0.
int wxbrTruncateBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *anchor, uint32_t mode, uint32_t opts,
                         wxmmAllocComment c);
int wxbrExportBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade);
int wxbrImportBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade);
int wxbrTransferBrigadeF(wxbrCtxT *dstCtx, wxbrCtxT *srcCtx, wxbrBrigadeT *brigade);
// The new bucket after bkt holding the bytes from addr to bkt's end.
wxbrBucketT *wxbrSplitBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, char *addr);
// Appends src's bytes to dst (same brigade): in place when both name
// adjacent bytes of one buffer definition, else into a new block of memCtx.
// WXBR_OPT_DELETE then removes src.  0.
int wxbrAppendBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxmmCtx *memCtx, wxbrBucketT *dst, wxbrBucketT *src,
                      uint32_t opts);
int wxbrTruncateBucketF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *bkt, char *addr, uint32_t mode,
                        wxmmAllocComment c);
// A bucket in dst at WXBR_POS_HEAD or _TAIL over src bucket's bytes;
// WXBR_OPT_DELETE removes the source bucket.
wxbrBucketT *wxbrTransferBucketF(wxbrCtxT *ctx, wxbrBrigadeT *dst, wxbrBrigadeT *src, wxbrBucketT *bkt,
                                 uint32_t posOpts);

// ---------------------------------------------------------------------------
// The bucket queue of one vector, linked by slot index

wxbrBucketT *wxbrQueueFetchHead(wxbrBktVecT *v);
wxbrBucketT *wxbrQueueFetchTail(wxbrBktVecT *v);
wxbrBucketT *wxbrQueueFetchNext(wxbrBktVecT *v, wxbrBucketT *b);
wxbrBucketT *wxbrQueueFetchPrev(wxbrBktVecT *v, wxbrBucketT *b);
void wxbrQueueInsertFirst(wxbrBktVecT *v, wxbrBucketT *b);
void wxbrQueueInsertHead(wxbrBktVecT *v, wxbrBucketT *b);
void wxbrQueueInsertTail(wxbrBktVecT *v, wxbrBucketT *b);
void wxbrQueueInsertAfter(wxbrBktVecT *v, wxbrBucketT *anchor, wxbrBucketT *b);
void wxbrQueueInsertBefore(wxbrBktVecT *v, wxbrBucketT *anchor, wxbrBucketT *b);
// Unlinks b; its own qNext and qPrev stay as they were.
void wxbrQueueRemove(wxbrBktVecT *v, wxbrBucketT *b);

// ---------------------------------------------------------------------------
// The pipeline engine

inline constexpr uint32_t WXPL_PROC_STATE_NONE = 0;
inline constexpr uint32_t WXPL_PROC_STATE_INIT = 1;
inline constexpr uint32_t WXPL_PROC_STATE_STARVED = 2;
inline constexpr uint32_t WXPL_PROC_STATE_OVERFLOW = 4;
inline constexpr uint32_t WXPL_PROC_STATE_SUSPENDED = 8;
inline constexpr uint32_t WXPL_PROC_STATE_RESUME = 16;
inline constexpr uint32_t WXPL_PROC_STATE_WAIT = 32;
inline constexpr uint32_t WXPL_PROC_STATE_WAITCOMPLETE = 64;
inline constexpr uint32_t WXPL_PROC_STATE_ABORT = 128;
inline constexpr uint32_t WXPL_PROC_STATE_DONE = 256;
inline constexpr uint32_t WXPL_PIPELINE_STATE_NONE = 0;
inline constexpr uint32_t WXPL_PIPELINE_STATE_INIT = 1;
inline constexpr uint32_t WXPL_PIPELINE_STATE_YIELD = 2;
inline constexpr uint32_t WXPL_PIPELINE_STATE_SUSPENDED = 4;
inline constexpr uint32_t WXPL_PIPELINE_STATE_RESUME = 8;
inline constexpr uint32_t WXPL_PIPELINE_STATE_ABORT = 16;
inline constexpr uint32_t WXPL_PIPELINE_STATE_DONE = 32;
inline constexpr uint32_t WXPL_CTX_FLAG_NONE = 0;
inline constexpr uint32_t WXPL_CTX_FLAG_PROC_DONE = 0x1;
inline constexpr uint32_t WXPL_CTX_FLAG_INIT_DONE = 0x2;
inline constexpr uint32_t WXPL_CTX_FLAG_ABORTED = 0x4;
inline constexpr uint32_t WXPL_CTX_FLAG_EOF = 0x8;
inline constexpr uint32_t WXPL_CTX_FLAG_INPUT = 0x10;
inline constexpr uint32_t WXPL_CTX_FLAG_OUTPUT = 0x20;
inline constexpr uint32_t WXPL_CTX_FLAG_BLOCKED = 0x40;
inline constexpr uint32_t WXPL_CTX_FLAG_THROTTLED = 0x80;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_NONE = 0;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_INIT_DONE = 0x1;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_INST_DONE = 0x2;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_EOF_SET = 0x4;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_EOF_ONLY = 0x8;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_ABORT_ONLY = 0x10;
inline constexpr uint32_t WXPL_PIPE_PROC_FLAG_ABORTED = 0x100;
// Processor entry flags and run modes.
inline constexpr uint32_t WXPL_ENTRY_FLAG_INPUT = 0x1;
inline constexpr uint32_t WXPL_ENTRY_FLAG_OUTPUT = 0x4;
inline constexpr uint32_t WXPL_ENTRY_FLAG_DISABLED = 0x8;
inline constexpr uint32_t WXPL_RUN_EOF_ONLY = 0x4;
inline constexpr uint32_t WXPL_RUN_ABORT_ONLY = 0x8;
// The execution callback's flag word.
inline constexpr uint32_t WXPL_EXEC_FLAG_EOF = 0x10;
inline constexpr uint32_t WXPL_EXEC_FLAG_TIMEOUT = 0x20;
inline constexpr uint32_t WXPL_EXEC_FLAG_THROTTLED = 0x40;
// Message numbers recorded in processors' message vectors.
inline constexpr uint32_t wxplMsgTimeout = 13807;
inline constexpr uint32_t wxplMsgModInit = 13811;
inline constexpr uint32_t wxplMsgModShutdown = 13812;
inline constexpr uint32_t wxplMsgAborted = 13813;
inline constexpr uint32_t wxplMsgDestroy = 13814;

inline constexpr uint32_t wxplMaxProcs = 15;
inline constexpr uint32_t wxplMaxMsgs = 10;

struct wxplCtxT;
struct wxplPipeProcCtxT;

typedef int (*wxplModFn)(void);
typedef uint32_t (*wxplProcCreateFn)(uint32_t state, wxplPipeProcCtxT *proc, wxmmCtx *memCtx, void **pvt);
// Time-outs are returned in units of 100 microseconds from now.
typedef uint32_t (*wxplProcExecFn)(uint32_t state, wxplPipeProcCtxT *proc, wxbrBrigadeT *in, void *pvt,
                                   uint32_t flags, wxbrBrigadeT **out, uint64_t *timeout);
typedef int (*wxplProcDestroyFn)(void *pvt);
typedef int (*wxplResumeFn)(void);

// One row of the processor table (64 bytes).
struct wxplProcEntryT {
    uint32_t          bReal;        // 0 in guard rows
    uint32_t          Flags;        // WXPL_ENTRY_FLAG_...
    const char       *pName;
    uint32_t          eInitState;
    uint32_t          nRunMode;
    wxplModFn         fpModInit;
    wxplModFn         fpModShutdown;
    wxplProcCreateFn  fpCreate;
    wxplProcExecFn    fpExec;
    wxplProcDestroyFn fpDestroy;
};
static_assert(sizeof(wxplProcEntryT) == 64, "processor rows are 64 bytes");

struct wxplMsgVecT {
    uint32_t nNumMsgs;
    uint32_t nMsgNo[wxplMaxMsgs];
};

struct wxplPipeProcCtxT {
    uint32_t              nMagic;       // WXPL_MAGIC_PIPEPROC
    uint64_t              nTimeout;     // microsecond deadline, 0 for none
    uint32_t              nAsyncOpCnt;
    uint32_t              Flags;
    uint32_t              eState;
    wxplMsgVecT           MsgVec;
    void                 *pProcPvtCtx;
    const wxplProcEntryT *pProcEntry;
    void                 *pProcArg;
    wxbrBrigadeT         *pFirstBrigade; // input queue through pNext
    wxplCtxT             *pPipeCtx;
};

struct wxplCtxT {
    uint32_t          nMagic;       // WXPL_MAGIC_PIPECTX, 0 once destroyed
    wxtdMutexT        Mutex;
    uint32_t          nProcCnt;
    uint64_t          nTimeout;
    uint32_t          nAsyncOpCnt;
    uint32_t          Flags;
    uint32_t          eType;
    uint32_t          eState;
    wxplPipeProcCtxT *pSuspendedProc;
    void             *pTxnCtx;
    wxmmCtx          *pMemCtx;
    wxbrCtxT         *pBrigadeCtx;
    wxplResumeFn      fpResume;
    wxplPipeProcCtxT  pipeProcCtx[wxplMaxProcs];
};

// Rows of the processor table: guard, "Root Processor", guard.
inline constexpr uint32_t wxplProcEntryRoot = 1;
inline constexpr uint32_t wxplProcEntryCount = 3;
extern wxplProcEntryT wxplProcEntries[wxplProcEntryCount];
inline constexpr uint32_t wxplPipeTypeGuard = 0;
inline constexpr uint32_t wxplPipeTypeRoot = 1;
inline constexpr uint32_t wxplPipeTypeCount = 2;
extern const char *const wxplPipelineName[wxplPipeTypeCount];

extern wxplCtxT         *wxplRootPipeCtx;
extern wxplPipeProcCtxT *wxplRootProcCtx;

// The engine's settings, filled from the tuning parameters when the
// configuration is loaded (the configuration writes them, the engine and
// the brigade trace read them): the execution trace switch, the brigade
// debug trace level, and three pool sizes that nothing sizes from yet.
struct wxplCfgT {
    uint32_t enableDebugTrace;
    uint32_t debugTraceLevel;
    uint32_t bufDefPoolSize;
    uint32_t bktVecPoolSize;
    uint32_t bucketPoolSize;
};
extern wxplCfgT wxplCfg_wxplg;

void wxplPipelineStartup(void);
void wxplPipelineShutdown(void);
int  wxplCreatePipelineF(uint32_t type, void *txnCtx, wxmmCtx *memCtx, wxplResumeFn fpResume, wxplCtxT **out,
                         uint32_t opts, wxmmAllocComment c);
// 0; 1 (nothing added) for an index that names no real row or a full
// pipeline.
int      wxplAddProcToPipelineF(wxplCtxT *pipe, uint32_t entry, void *arg, uint32_t runMode);
uint32_t wxplCreatePipelineCompleteF(uint32_t reqState, wxplCtxT *pipe, wxmmAllocComment c);
uint32_t wxplExecutePipelineF(uint32_t reqState, wxplCtxT *pipe, uint32_t *out);
uint32_t wxplExecutePipelineAbort(wxplCtxT *pipe);
int      wxplNotifyPipelineF(wxplPipeProcCtxT *proc, uint32_t completionState);
// Bit 0x80 of opts leaves the processors' queues and instances alone.
void     wxplDestroyPipelineF(wxplCtxT *pipe, uint32_t opts, wxmmAllocComment c);
void    *wxplMalloc(wxplCtxT *pipe, wxmmCtx *memCtx, int32_t len);
void     wxplFree(wxplCtxT *pipe, void *blk);
void     wxplReportErrMsg(wxplPipeProcCtxT *proc, uint32_t msg);
uint32_t wxplGetErrMsg(wxplPipeProcCtxT *proc, uint32_t index);
uint32_t wxplGetErrMsgCount(wxplPipeProcCtxT *proc);
uint32_t wxplRootProcExec(uint32_t state, wxplPipeProcCtxT *proc, wxbrBrigadeT *in, void *pvt, uint32_t flags,
                          wxbrBrigadeT **out, uint64_t *timeout);

// ---------------------------------------------------------------------------
// Statistics: the single rows of "wxbrStatsX" and "wxplStatsX"

// wxbrStatsX, the row record, comes from the statistics catalogue.
// wxplStatsX, the row record, comes from the statistics catalogue.
extern wxbrStatsX g_wxbrStatsX;
extern wxplStatsX g_wxplStatsX;

uint32_t wxbrStatsXCnt(uint32_t group);
void     wxbrStatsXInit(uint32_t group);
uint32_t wxplStatsXCnt(uint32_t group);
void     wxplStatsXInit(uint32_t group);

// ---------------------------------------------------------------------------
// Traces and dumps (a null stream is standard output, a null record prints
// nothing)

const char *wxplProcStateStr(uint32_t state);
const char *wxplPipeStateStr(uint32_t state);
void wxbrDumpBrigade(FILE *out, wxbrBrigadeT *b, int32_t index);
void wxbrDumpBktVec(FILE *out, wxbrBktVecT *v, int32_t index);
void wxbrDumpBucket(FILE *out, wxbrBucketT *k, int32_t index);
void wxbrDumpBufDef(FILE *out, wxbrBufDefT *d, int32_t index);
void wxbrDumpCtx(FILE *out, wxbrCtxT *ctx, int32_t index);
void wxplDumpPipeCtx(FILE *out, wxplCtxT *pipe, int32_t index);
void wxplDumpPipeProcCtx(FILE *out, wxplPipeProcCtxT *proc, int32_t index);
// Dumps any record by its magic; other magics print nothing.
void wxbrDumpStructs(FILE *out, void *record);
void wxplDumpProcStatusF(FILE *out, wxplCtxT *pipe, wxplPipeProcCtxT *current);
// Trace lines into "wxpl_trace.out" of the log directory, only when that
// file already exists (it is never created, and never written through a
// link).
void wxbrDebugTraceF(const char *text, void *record, const char *caller);
void wxbrDebugExecTraceF(const char *procName, uint32_t state, wxbrBrigadeT *brigade, uint32_t flags,
                         uint64_t timeout);
void wxbrDebugCloseFile(void);
// Writes the brigade's bytes to a new file of the log directory: name (a
// plain file name; null gives "bucket.<pid>.<n>.dat"), created exclusively
// with mode 0600, never through a link.  0; -1 when the name is not a plain
// name, there is no log directory, or the file exists or cannot be written.
int  wxbrDumpBucketContents(wxbrBrigadeT *brigade, const char *name);
void wxbrCountBrigade(wxbrBrigadeT *brigade);
void wxbrCheckBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxmmAllocComment c);

#endif
