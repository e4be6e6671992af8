// Compressing one body into an output brigade: the stream's start with
// the configured level, the output buffers, the compress loop, the finish
// with the trailer, and the origin side's two input forms (plain, and
// chunk-framed with the framing taken away on the way).
#include <cstring>
#include <ctime>

#include "wxco_int.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
// Input is offered to deflate in slices of at most this many bytes, so
// that the worst-case check below always fits an output buffer.
constexpr uint64_t kSlice = 65536;
// The document buffer data size before the configuration gave one.
constexpr uint32_t kDefaultBufSize = 8152;

// Selects the count column for a timing kind; a value other than start, compress or done falls to
// the operation column.
GStatsT *x_Count(wxcoStatsX *row, uint32_t which)
{
    switch (which) {
    case wxcoTimeStart: return &row->wxcoStartCount;
    case wxcoTimeCompress: return &row->wxcoCompressCount;
    case wxcoTimeDone: return &row->wxcoCompleteCount;
    default: return &row->wxcoOperationCount;
    }
}

GStatsT *x_Duration(wxcoStatsX *row, uint32_t which)
{
    switch (which) {
    case wxcoTimeStart: return &row->wxcoStartDuration;
    case wxcoTimeCompress: return &row->wxcoCompressDuration;
    case wxcoTimeDone: return &row->wxcoCompleteDuration;
    default: return &row->wxcoOperationDuration;
    }
}

// The duration columns hold milliseconds while the calls are timed in microseconds. *rest is a
// running total that is not reduced, and only the whole milliseconds newly crossed are added: with
// 1700 in *rest, a call of 600 gives 2300, so before is 1, after is 2 and the column grows by 1.
// Short calls thus add up instead of each rounding to 0.
void x_AddTime(wxcoStatsX *row, uint64_t *rest, uint32_t index, uint32_t which, uint64_t usec)
{
    wxsmStatsGroupIncr(x_Count(row, which), index, 1);
    const uint64_t before = *rest / 1000;
    *rest += usec;
    const uint64_t after = *rest / 1000;
    if (after > before) wxsmStatsGroupIncr(x_Duration(row, which), index, after - before);
}

// A missing level or one outside 1 to 9 becomes 1, so ogzSetParams is given a level in its range.
uint32_t x_Level(void)
{
    const uint32_t *level = globalCfg.compression;
    if (!level || *level < 1 || *level > 9) return 1;
    return *level;
}
}  // namespace

int64_t wxcoNowUsec_x(void)
{
    timespec ts;
    // The monotonic clock does not jump when the wall time is set, which keeps the differences
    // taken from it meaningful.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void wxcoTimed_x(wxcoCompressT *rec, uint32_t which, int64_t t0)
{
    int64_t d = wxcoNowUsec_x() - t0;
    // A negative difference would turn into a huge unsigned duration in the casts below.
    if (d < 0) d = 0;
    wxcoPoolT &p = wxGzCompContextList;
    // The context's own operation is timed from taking to returning it;
    // the aggregated row counts whole streams.
    if (rec->pCtx && which != wxcoTimeOperation)
        x_AddTime(&rec->pCtx->stats, &rec->pCtx->usecRest[which], rec->pCtx->nIndex, which, static_cast<uint64_t>(d));
    // The aggregated row is addressed with the index nContexts, the one after the last context.
    x_AddTime(&p.aggregated, &p.usecRest[which], p.nContexts, which, static_cast<uint64_t>(d));
}

uint32_t wxcoBufSize_x(void)
{
    return cache_documentBufferDataSize ? cache_documentBufferDataSize : kDefaultBufSize;
}

// A stream that fails has its operation counted here, one that succeeds at the end of
// wxCompressFinishBrigade. The time runs from tStartUsec, which must therefore be set before
// anything can fail.
void wxcoFailed_x(wxcoCompressT *rec, const char *operation)
{
    wxlgReport_Inform(13704, wxlgModCompression, wxlgSevError, operation);
    wxcoTimed_x(rec, wxcoTimeOperation, rec->tStartUsec);
}

// Links a buffer that holds bytes to the tail of the output brigade, then, if again is set, makes
// a new one. An empty buffer is neither linked nor replaced but stays current. The brigade must
// exist before bytes are written.
void wxcoCloseBuffer_x(wxcoCompressT *rec, int again)
{
    if (rec->pOutBuf && rec->nOutPos > 0) {
        wxbrCreateTempBufBucketF(globalBrigadeCtx, rec->pOutBrigade, nullptr, rec->pOutBuf, rec->pOutBuf->pBuffer,
                                 static_cast<uint32_t>(rec->nOutPos), WXBR_POS_TAIL, WXMM_COMMENT);
        rec->nBufsCompleted++;
        // The bucket now refers to this buffer; clearing the pointer keeps
        // wxCompressDestroyBrigade from destroying it a second time as an unlinked one.
        rec->pOutBuf = nullptr;
    }
    if (!again || rec->pOutBuf) return;
    const uint32_t size = wxcoBufSize_x();
    rec->pOutBuf = wxbrCreateTempBufferF(globalBrigadeCtx, rec->memCtx, size, 0, WXMM_COMMENT);
    rec->nOutPos = 0;
    rec->nOutRoom = static_cast<int32_t>(size);
}

// Moves *in and *len past the input deflate has taken and returns the bytes produced. With
// stopWhenClosed it returns as soon as a buffer was closed, possibly with input left, and the
// caller calls again with the same pointers. Without it, the whole input is taken unless deflate
// fails. The caller adds the input to nUncompressed itself.
int64_t wxcoCompressBytes_x(wxcoCompressT *rec, const char **in, uint64_t *len, int stopWhenClosed, int *closed)
{
    int64_t produced = 0;
    if (closed) *closed = 0;
    while (*len > 0) {
        // A full slice of 65536 bytes gives 65536 * 0.001 + 12 = 77.536 in the check below, so a
        // started buffer with 77 bytes of room or less is closed first; a slice of 1000 bytes
        // gives 13.
        const int32_t slice = static_cast<int32_t>(*len > kSlice ? kSlice : *len);
        // Deflate's worst case for this input would not fit: start afresh.
        if (static_cast<double>(slice) * 0.001 + 12 > static_cast<double>(rec->nOutRoom) && rec->nOutPos > 0) {
            wxcoCloseBuffer_x(rec, 1);
            if (closed) *closed = 1;
            if (stopWhenClosed) return produced;
        }
        // gzCompress moves its arguments on, so it gets copies; the record and the caller's
        // pointers change only after it succeeded.
        const char *p = *in;
        int32_t left = slice;
        char *out = rec->pOutBuf->pBuffer + rec->nOutPos;
        int32_t room = rec->nOutRoom;
        const int64_t t0 = wxcoNowUsec_x();
        const int n = gzCompress(rec->pCtx->pGz, &p, &left, &out, &room);
        wxcoTimed_x(rec, wxcoTimeCompress, t0);
        if (n < 0) {
            wxcoFailed_x(rec, "gzCompress");
            return -1;
        }
        WXDG_ASSERT(n <= rec->nOutRoom, wxdgasrtInt, n, wxdgasrtInt, rec->nOutRoom);
        rec->nOutPos += n;
        rec->nOutRoom -= n;
        rec->nCompressed += n;
        produced += n;
        // Deflate may stop inside a slice when the room runs out. With slice 65536 and left 5536,
        // taken is 60000 and the rest is offered again in the next pass.
        const uint32_t taken = static_cast<uint32_t>(slice - left);
        *in += taken;
        *len -= taken;
        // A full buffer is replaced at once, so the next call, here or in the finish, starts with
        // room to write to.
        if (rec->nOutRoom == 0) {
            wxcoCloseBuffer_x(rec, 1);
            if (closed) *closed = 1;
            if (stopWhenClosed) return produced;
        }
    }
    return produced;
}

// The order matters: the context must already be obtained, the brigade exists before a buffer can
// be linked to it, the header opens the stream, and the level is set while no data has gone in.
int wxCompressInitBrigade(wxcoCompressT *rec)
{
    WXDG_ASSERT(rec && rec->pCtx, wxdgasrtInt, rec ? 1 : 0);
    wxlgReport_Inform(13700, wxlgModCompression, wxlgSevDebug);
    rec->tStartUsec = wxcoNowUsec_x();
    rec->pOutBrigade = wxbrCreateBrigadeF(globalBrigadeCtx, rec->memCtx, 0, 0, WXMM_COMMENT);
    // Cleared so that wxcoCloseBuffer_x makes a fresh buffer and has nothing to link.
    rec->pOutBuf = nullptr;
    rec->nOutPos = 0;
    rec->nBufsCompleted = 0;
    rec->nUncompressed = 0;
    rec->bFinished = 0;
    wxcoCloseBuffer_x(rec, 1);
    char *out = rec->pOutBuf->pBuffer;
    int32_t room = rec->nOutRoom;
    const int64_t t0 = wxcoNowUsec_x();
    const int n = gzStart(rec->pCtx->pGz, &out, &room);
    wxcoTimed_x(rec, wxcoTimeStart, t0);
    if (n != wxcoGzHeaderLen) {
        wxcoFailed_x(rec, "gzStart");
        return -1;
    }
    rec->nOutPos = n;
    rec->nOutRoom = room;
    // Assigned, not added: this replaces the -1 that a client record starts with, and the total
    // now begins with the 10 header bytes.
    rec->nCompressed = n;
    if (ogzSetParams(rec->pCtx->pGz, static_cast<int>(x_Level()), Z_DEFAULT_STRATEGY) != 0) {
        wxcoFailed_x(rec, "gzsetparams");
        return -1;
    }
    return n;
}

void wxCompressAllocAndLinkDataBufferBrigade(wxcoCompressT *rec) { wxcoCloseBuffer_x(rec, 1); }

// Drains what deflate still holds, over as many output buffers as that takes, then writes the
// trailer and links the last buffer. The context must still be held, as its counters are updated
// at the end; the caller gives it back afterwards.
int64_t wxCompressFinishBrigade(wxcoCompressT *rec)
{
    WXDG_ASSERT(rec && rec->pCtx && rec->pOutBuf, wxdgasrtInt, rec ? 1 : 0);
    int64_t produced = 0;
    uint32_t crc = 0, totalIn = 0;
    for (int finished = 0; !finished;) {
        // A pass that filled the buffer without ending the stream comes back here with no room;
        // the next gzDone needs a new buffer to get any further.
        if (rec->nOutRoom == 0) wxcoCloseBuffer_x(rec, 1);
        char *out = rec->pOutBuf->pBuffer + rec->nOutPos;
        int32_t room = rec->nOutRoom;
        const int64_t t0 = wxcoNowUsec_x();
        const int n = gzDone(rec->pCtx->pGz, &out, &room, &crc, &totalIn, &finished);
        wxcoTimed_x(rec, wxcoTimeDone, t0);
        if (n < 0) {
            wxcoFailed_x(rec, "gzDone");
            return -1;
        }
        WXDG_ASSERT(n <= rec->nOutRoom, wxdgasrtInt, n, wxdgasrtInt, rec->nOutRoom);
        rec->nOutPos += n;
        rec->nOutRoom -= n;
        rec->nCompressed += n;
        produced += n;
    }
    // The trailer is written in one piece. With 5 bytes of room left the buffer is closed as it is
    // and the 8 bytes go to the start of a new one.
    if (rec->nOutRoom < wxcoGzTrailerLen) wxcoCloseBuffer_x(rec, 1);
    unsigned char *t = reinterpret_cast<unsigned char *>(rec->pOutBuf->pBuffer + rec->nOutPos);
    // Both numbers go out lowest byte first, whatever the machine's byte order: a totalIn of 1000
    // (0x3e8) becomes e8 03 00 00.
    for (int i = 0; i < 4; ++i) {
        t[i] = static_cast<unsigned char>(crc >> (8 * i));
        t[4 + i] = static_cast<unsigned char>(totalIn >> (8 * i));
    }
    rec->nOutPos += wxcoGzTrailerLen;
    rec->nOutRoom -= wxcoGzTrailerLen;
    rec->nCompressed += wxcoGzTrailerLen;
    produced += wxcoGzTrailerLen;
    // With again 0 no new buffer follows, so pOutBuf is null from here on and the record can take
    // no more input until it is started anew.
    wxcoCloseBuffer_x(rec, 0);
    rec->bFinished = 1;
    wxcoTimed_x(rec, wxcoTimeOperation, rec->tStartUsec);
    wxcoPoolT &p = wxGzCompContextList;
    const uint64_t in = static_cast<uint64_t>(rec->nUncompressed), outTotal = static_cast<uint64_t>(rec->nCompressed);
    wxsmStatsGroupIncr(&rec->pCtx->stats.wxcoUncompressSize, rec->pCtx->nIndex, in);
    wxsmStatsGroupIncr(&rec->pCtx->stats.wxcoCompressSize, rec->pCtx->nIndex, outTotal);
    wxsmStatsGroupIncr(&p.aggregated.wxcoUncompressSize, p.nContexts, in);
    wxsmStatsGroupIncr(&p.aggregated.wxcoCompressSize, p.nContexts, outTotal);
    return produced;
}

// The current buffer is not yet in the brigade and must be destroyed on its own. Both pointers are
// cleared, so a repeated call finds nothing to destroy.
void wxCompressDestroyBrigade(wxcoCompressT *rec)
{
    if (!rec) return;
    if (rec->pOutBuf) {
        wxbrDestroyTempBufferF(globalBrigadeCtx, rec->pOutBuf, 0, WXMM_COMMENT);
        rec->pOutBuf = nullptr;
    }
    if (rec->pOutBrigade) {
        wxbrDestroyBrigadeF(globalBrigadeCtx, rec->pOutBrigade, 0, WXMM_COMMENT);
        rec->pOutBrigade = nullptr;
    }
    rec->nOutPos = rec->nOutRoom = 0;
}

// ---- The origin side ------------------------------------------------------

int wxCompressDocBufferCreateContext(wxmmCtx *fetchCtx, wxcoBackendCompressT **rec)
{
    // A fiber that had to wait calls again with the same record, so the memory context and the
    // de-chunker are set up only the first time.
    if (!*rec) {
        *rec = static_cast<wxcoBackendCompressT *>(
            wxmmMallocF(fetchCtx, sizeof(wxcoBackendCompressT), &initValZero_wxmmg, WXMM_COMMENT));
        // The output buffers and brigade in a context of their own, whose
        // freed blocks the next buffers take again: in the fetch's pool,
        // which reuses nothing freed, a large body's output buffers were
        // all held until the fetch ended.  Freed by
        // wxCompressDocBufferFreeContext.
        (*rec)->base.memCtx = wxmmCreateCtxF(wxmmUsageCompression, WXMM_COMMENT);
        wxhtchkInit(&(*rec)->chunkDec, wxhtchkTrailerMax);
    }
    return wxCompressObtainCompressionContext(&(*rec)->base);
}

void wxCompressDocBufferFreeContext(wxcoBackendCompressT *rec)
{
    if (!rec) return;
    // The pooled context goes back first, then the brigade, and last the memory context from which
    // the brigade and its buffers were made.
    wxCompressRelinquishCompressionContext(&rec->base);
    wxCompressDestroyBrigade(&rec->base);
    if (rec->base.memCtx) wxmmFreeCtxF(rec->base.memCtx, 0, WXMM_COMMENT);
    rec->base.memCtx = nullptr;
}

int64_t wxCompressBrigade(wxcoBackendCompressT *rec, wxbrBrigadeT *in, int chunked)
{
    return chunked ? wxCompressBrigadeUnchunkAndCompressInternal(rec, in) : wxCompressBrigadeInternal(rec, in);
}

int64_t wxCompressBrigadeInternal(wxcoBackendCompressT *rec, wxbrBrigadeT *in)
{
    wxcoCompressT *b = &rec->base;
    int64_t produced = 0;
    // Each pass takes the first bucket and destroys it after use, so the loop ends when the input
    // brigade is empty.
    while (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, in, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT)) {
        b->nUncompressed += k->nDataLen;
        const char *p = k->pData;
        uint64_t len = k->nDataLen;
        const int64_t n = wxcoCompressBytes_x(b, &p, &len, 0, nullptr);
        if (n < 0) return -1;
        produced += n;
        // The bucket may go only now, because p pointed into its data while deflate was reading.
        wxbrDestroyBucketF(globalBrigadeCtx, in, k, 0, WXMM_COMMENT);
    }
    return produced;
}

namespace {
// Runs the de-chunker over one bucket's bytes, compressing the data runs.
// The bytes produced, or -1 (refused framing, then the decoder stays
// refused, or a failed deflate).
int64_t x_Unchunk(wxcoBackendCompressT *rec, const char *p, uint64_t n)
{
    int64_t produced = 0;
    while (n) {
        // A bucket is far below 4 GiB; the decoder takes 32-bit lengths.
        const uint32_t len = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        uint32_t used = 0, dataAt = 0, dataLen = 0;
        // The decoder's state lives in the record, so a chunk or its size line may be split
        // between buckets. One call reports at most one data run, as an offset and length within
        // the bytes it was given.
        const int rc = wxhtchkDecode(&rec->chunkDec, p, len, &used, &dataAt, &dataLen);
        // The run is compressed before rc is looked at, so data that arrives together with the end
        // of the body is not lost.
        if (dataLen) {
            const char *q = p + dataAt;
            uint64_t left = dataLen;
            rec->base.nUncompressed += dataLen;
            const int64_t m = wxcoCompressBytes_x(&rec->base, &q, &left, 0, nullptr);
            if (m < 0) return -1;
            produced += m;
        }
        // Whatever follows the body is no part of it.
        if (rc == wxhtOK) return produced;
        if (rc != wxhtChunkIncomplete) return -1;
        // used moves past the framing as well as the data, and the next call continues behind
        // both.
        p += used;
        n -= used;
    }
    return produced;
}
}  // namespace

int64_t wxCompressBrigadeUnchunkAndCompressInternal(wxcoBackendCompressT *rec, wxbrBrigadeT *in)
{
    int64_t produced = 0;
    // A refused decoder stays refused, so later brigades are turned away before a bucket is taken
    // and the failure is not reported again.
    if (rec->chunkDec.state == wxhtchkStBad) return -1;
    while (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, in, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT)) {
        const int64_t n = x_Unchunk(rec, k->pData, k->nDataLen);
        if (n < 0) {
            // A broken framing is no deflate failure, but it ends the stream
            // all the same.
            if (rec->chunkDec.state == wxhtchkStBad) wxcoFailed_x(&rec->base, "unchunk");
            // A failed deflate was already reported by wxcoCompressBytes_x, so only broken framing
            // is reported here.
            return -1;
        }
        produced += n;
        wxbrDestroyBucketF(globalBrigadeCtx, in, k, 0, WXMM_COMMENT);
    }
    return produced;
}
