// Compression: gzip (RFC 1952) of response bodies through a fixed pool of
// deflate contexts.  The origin side compresses a fetched body as it
// arrives (taking away the chunked transfer coding on the way), the client
// side compresses the body entries of a connection's gather-write vector
// on the way out; both share the gzip framing, the output buffers and the
// pool.  The deflate algorithm is zlib's (raw deflate); the header and the
// trailer are written here.
//
// Everything runs on the MainService thread (fibers) without locks.  The
// only wait is a fiber's wait for a free context on the pool's condition
// variable.
// The calls take the compression records and the decision takes its facts
// in a record of its own (wxcoFactsT), which the origin fetch
// (IsBackendCompressible) and the front end fill from their contexts.
#ifndef WXCO_H
#define WXCO_H

#include <cstdint>

#include <zlib.h>

#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "iov/writev.h"
#include "pipeline/wxbr.h"
#include "statistics/wxsm.h"

struct wxmmCtx;

// ---------------------------------------------------------------------------
// Gzip framing over one raw deflate stream

inline constexpr int32_t wxcoGzHeaderLen = 10;
inline constexpr int32_t wxcoGzTrailerLen = 8;
// Bytes of the pool's memory context per context (window, hash tables and
// the records around them).
inline constexpr uint32_t wxcoBytesPerCtx = 171536;

struct wxcoGzStateT {
    z_stream strm;
    int      lastResult;    // of the last deflate call, reused when a call has no room
    uint32_t crc;           // running CRC-32 of the uncompressed bytes
    int      mode;          // 'w' while a stream is open for writing
    int32_t  startOffset;   // the header length
    int      zInitDone;     // deflateInit2_ has run on this state
    wxmmCtx *memCtx;        // where zlib's own allocations go
};

// Starts a stream: the header (1f 8b 08 00 00000000 00 03) at *out; 10, or
// -1 without a state, when zlib cannot start, or with less than 10 bytes
// of room.  *out and *room move past what was written.
int gzStart(wxcoGzStateT *s, char **out, int32_t *room);
// Deflates from *in (*inLen bytes) into *out (*room bytes): the bytes
// written; -2 without a state or a stream open, -1 when deflate fails.
// All four in/out arguments are moved on.
int gzCompress(wxcoGzStateT *s, const char **in, int32_t *inLen, char **out, int32_t *room);
// Finishes the stream into *out: the bytes written; *finished becomes 1
// (with *crc and *totalIn) once deflate has ended the stream, else more
// room is needed.  -2 without a state, -1 when no stream is open or
// deflate fails.
int gzDone(wxcoGzStateT *s, char **out, int32_t *room, uint32_t *crc, uint32_t *totalIn, int *finished);
// Changes the deflate level (1 to 9) and strategy of an open stream before
// any data went in; 0, or -1.  Named apart from zlib's own gzsetparams,
// which works on zlib's gzFile streams and would clash at link time.
int ogzSetParams(wxcoGzStateT *s, int level, int strategy);

// ---------------------------------------------------------------------------
// Statistics: group "wxcoStatsX", one row per context and "Aggregated".

// wxcoStatsX, the row record, comes from the statistics catalogue.

uint32_t wxcoStatsXCnt(uint32_t group);
void     wxcoStatsXInit(uint32_t group);
// The in-use column's display: "YES" for 1, "NO" for 0; the length written.
int      wxcoStatsXCtxInUseDsp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);

// ---------------------------------------------------------------------------
// The pool

// Microseconds not yet whole milliseconds of the duration columns.
enum : uint32_t { wxcoTimeStart = 0, wxcoTimeCompress = 1, wxcoTimeDone = 2, wxcoTimeOperation = 3, wxcoTimeCount = 4 };

struct wxcoCtxT {
    wxcoGzStateT    *pGz;
    wxcoCtxT        *pNextFree;
    wxsmStallEntryT *pOpTiming;   // the operation in progress, while taken
    uint32_t         nIndex;
    wxcoStatsX       stats;
    uint64_t         usecRest[wxcoTimeCount];
};

struct wxcoPoolT {
    wxmmCtx    *memCtx;           // pooled, usage Lifetime, sized for every context
    wxcoCtxT   *pFreeList;
    CondVar     waitCondVar;      // fibers waiting for a free context
    wxcoStatsX  aggregated;       // the row "Aggregated"
    uint64_t    usecRest[wxcoTimeCount];
    uint32_t    nContexts;
    wxcoCtxT  **contexts;         // by index, for the statistics rows
};
extern wxcoPoolT wxGzCompContextList;

// Builds the pool from NUMCOMPRESSIONCONTEXT (at least 1; the
// configuration refuses 0).  A second call does nothing.
void wxCompressContextInit(void);
// Builds the pool with a given count (the start-up's call, and tests).
void wxcoPoolInit(uint32_t count);
// Frees the pool with every context in it, at the stop (no fiber or
// worker uses one any more); a later wxcoPoolInit builds it anew.
void wxCompressContextShutdown(void);

// zlib's allocation callbacks: count x size zero-filled bytes of the
// memory context (opaque), and the release of such a block.
void *wxCompressMemoryAlloc(void *memCtx, unsigned count, unsigned size);
void  wxCompressMemoryFree(void *memCtx, void *block);

// ---------------------------------------------------------------------------
// Compressing one body

struct wxcoCompressT {
    wxcoCtxT     *pCtx;           // none until one was obtained
    wxmmCtx      *memCtx;         // output buffers and the output brigade
    wxbrBufDefT  *pOutBuf;        // the buffer being filled
    int32_t       nOutPos;        // write position in it
    int32_t       nOutRoom;       // room left in it
    wxbrBrigadeT *pOutBrigade;
    int64_t       nUncompressed;  // bytes taken in
    int64_t       nCompressed;    // bytes produced, header and trailer included
    uint32_t      nBufsCompleted; // output buffers closed since the origin side last took them
    uint32_t      bFinished;      // the trailer is written
    int64_t       tStartUsec;     // when the stream started (monotonic microseconds)
};

// Origin side: the de-chunking state follows the common record.
struct wxcoBackendCompressT {
    wxcoCompressT base;
    wxhtchkDecT   chunkDec;       // the de-chunker of a chunked body
    uint32_t      bStarted;       // compression started (kept for the origin side)
    uint32_t      bPublished;     // new output published (kept for the origin side)
};

// Client side: the copy of the connection's body entries follows.
struct wxcoFrontendCompressT {
    wxcoCompressT  base;
    WriteV_Params *pConnVec;      // the connection's gather-write vector
    WriteV_Params  ownVec;        // copies of its body entries (addresses and lengths)
    uint32_t       nNextBuf;      // next entry of ownVec to compress, from 1
    const char    *pIn;           // current input position, null when none is set
    int32_t        nInLeft;       // bytes left in the current input entry
    uint32_t       bComplete;     // the whole body went through and the stream is finished
};

// Takes a context from the pool for the record: 1; 0 when none was free,
// in which case the calling fiber now waits on the pool (its state
// function must return, and call again when it is resumed).
int  wxCompressObtainCompressionContext(wxcoCompressT *rec);
// Gives the record's context back and wakes the fibers waiting for one;
// a record without a context does nothing.
void wxCompressRelinquishCompressionContext(wxcoCompressT *rec);

// Starts the stream: the first output buffer with the header, the output
// brigade, and the configured level.  10, or -1 (message 13704).
int  wxCompressInitBrigade(wxcoCompressT *rec);
// Compresses the input brigade's bytes (its buckets are consumed); with
// the chunked flag the body is chunk-framed and only the chunks' data is
// compressed.  The bytes produced by the call, or -1.
int64_t wxCompressBrigade(wxcoBackendCompressT *rec, wxbrBrigadeT *in, int chunked);
int64_t wxCompressBrigadeInternal(wxcoBackendCompressT *rec, wxbrBrigadeT *in);
int64_t wxCompressBrigadeUnchunkAndCompressInternal(wxcoBackendCompressT *rec, wxbrBrigadeT *in);
// Finishes the stream and appends the trailer: the bytes produced by the
// call (trailer included), or -1.
int64_t wxCompressFinishBrigade(wxcoCompressT *rec);
// Closes the current output buffer into the output brigade and starts a
// new one.
void wxCompressAllocAndLinkDataBufferBrigade(wxcoCompressT *rec);
// Destroys the output brigade and an output buffer not yet linked.
void wxCompressDestroyBrigade(wxcoCompressT *rec);

// Origin side: a record in the fetch's memory context (made when *rec is
// null) with a context obtained for it: 1, or 0 when the fiber must wait
// and call again.
int  wxCompressDocBufferCreateContext(wxmmCtx *fetchCtx, wxcoBackendCompressT **rec);
// The end of a fetch's record (itself in the fetch's memory): its pooled
// context given back, its output brigade and their memory context freed.
void wxCompressDocBufferFreeContext(wxcoBackendCompressT *rec);

// Client side: a record in a memory context of its own (usage
// Compression) linked to the connection's vector; the output total starts
// at -1 (nothing compressed yet).
wxcoFrontendCompressT *wxCompressIOVectorCreateContext(WriteV_Params *connVec);
// Moves the connection vector's entries from firstBody on into the
// record's own vector and rolls the connection's vector back to the
// entries before them (the header part).
void wxCompressIOVectorTakeBody(wxcoFrontendCompressT *rec, uint32_t firstBody);
// Compresses the next part of the body: at least one whole output buffer,
// or the end of the stream.  The bytes produced, or -1.  When the last
// entry is done the stream is finished, bComplete set and the context
// returned; the totals stay in the record for the response being sent
// (nothing is written into a cached document's lists).
int64_t wxCompressIOVectorBrigade(wxcoFrontendCompressT *rec);
// Frees the client record's memory context (the output brigade with it).
void wxCompressIOVectorDestroyContext(wxcoFrontendCompressT *rec);

// ---------------------------------------------------------------------------
// The compressibility decision

// The reasons a decision gives.
enum : int32_t {
    wxcoReasonMimeTypeMissing = 0,
    wxcoReasonLoadBalancerOnlyMode = 1,
    wxcoReasonSiteDisabled = 2,
    wxcoReasonSizeTooSmall = 3,
    wxcoReasonBuggyBrowser = 4,
    wxcoReasonNotSupportedByBrowser = 5,
    wxcoReasonSurrogateControl = 6,
    wxcoReasonCachingRule = 7,
    wxcoReasonFileExtNever = 8,
    wxcoReasonMimeTypeNever = 9,
    wxcoReasonLearned = 10,
    wxcoReasonNeedsMarlpostProcessing = 11,
    wxcoReasonDefault = 12,
    wxcoReasonFileExtAlways = 13,
    wxcoReasonMimeTypeAlways = 14,
    wxcoReasonLearning = 15,
    wxcoReasonCount = 16
};
extern const char *const compressReasonName[wxcoReasonCount];

// What the decision reads of a request, its response and the cache
// policy.  Filled by the caller from its records; the cached parts of the
// decision (the client's acceptance, the response's decision) are written
// back through the pointers.
struct wxcoFactsT {
    uint32_t  routingOnly;
    // The request (hasRequest 0: none).
    uint32_t  hasRequest;
    uint32_t *acceptEvaluated;     // the request record's "acceptance evaluated" flag
    uint32_t *acceptResult;        // and its result
    uint32_t  acceptsGzip;         // "Accept-Encoding" names gzip or "*"
    uint32_t  browserCode;         // of the user-agent classification (2: Mozilla-compatible)
    uint32_t  browserMajor;
    uint32_t  buggyBrowser;        // mishandles compressed style sheets and scripts
    // The response (hasResponse 0: none).
    uint32_t  hasResponse;
    uint32_t *decisionMade;        // the response record's decision slot
    uint32_t *decisionValue;
    int64_t   contentLength;       // -1 when absent
    int32_t   surrogateCompress;   // Surrogate-Control compress: 0 unset, 1 asks, 2 refuses
    uint32_t  hasContentDisposition;
    uint32_t  hasContentEncoding;
    const char *mediaType;         // the Content-Type value, null when absent
    const char *fileExt;           // of the request URL, null when none
    // The cache policy (hasPolicy 0: none); 0 DEFAULT, 1 YES, 2 NO.
    uint32_t  hasPolicy;
    int32_t   policyCompress;
};

// The media-type table's answer (owned by origin access): 1 or 0 with its
// reason; asked tells whether compression was asked for.  Until that table
// exists the default answer is used: asked, and the reason DEFAULT.
typedef int (*wxcoTableFn)(const char *mediaType, const char *fileExt, int asked, int32_t *reason);
extern wxcoTableFn wxcoCompressTable;

// 1 compressible, 0 not, with *reason (may be null).
int IsCompressibleByHeadersAndPolicy(wxcoFactsT *facts, int32_t *reason);
// The site's compression switch: 1 enabled; 0 disabled (reason 2, message
// 13733).  A null site is enabled.
int IsCompressionEnabledForSite(const uint32_t *siteCompressionEnabled, int32_t *reason);

#endif
