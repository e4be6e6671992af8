// Byte positions and ranges of a brigade: offset look-up, extraction into
// a buffer or a new brigade, range lengths, and appending copied bytes.
#include <cstring>

#include "wxbr_int.h"

#include "diagnostics/wxdg.h"

namespace {
// One piece of a range: bytes [p, p + n) of a bucket.
typedef void (*x_PieceFn)(void *arg, const char *p, uint32_t n);

// Walks the range from (fromBkt, fromAddr) through (toBkt, toAddr), both
// included.  Addresses outside their bucket are held to it, so a wrong
// position can shorten the range but never read outside a bucket.
void x_Walk(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *fromBkt, char *fromAddr, wxbrBucketT *toBkt, char *toAddr,
            uint32_t opts, x_PieceFn fn, void *arg)
{
    // A missing bucket at either end makes the range empty: fn is not called at all, so a count
    // stays 0 and a new brigade gets no buckets.
    if (!fromBkt || !toBkt) return;
    // The position after the end.
    wxbrBucketT *afterBkt = toBkt;
    char *afterAddr = toAddr + 1;
    // Behind the last byte of a bucket comes the first byte of the next one. The step uses the
    // same opts as the walk below, so both agree on which bucket is next.
    if (toAddr == toBkt->pData + toBkt->nDataLen - 1) {
        afterBkt = wxbrGetBucketF(ctx, b, toBkt, nullptr, WXBR_GET_NEXT | opts, WXMM_COMMENT);
        afterAddr = afterBkt ? afterBkt->pData : nullptr;
    }
    // A start directly behind the end denotes an empty range, for example toAddr at byte 4 and
    // fromAddr at byte 5 of one bucket. Across a bucket border the walk would start behind toBkt
    // and never meet it, so this test has to come first.
    if (fromBkt == afterBkt && fromAddr == afterAddr) return;
    wxbrBucketT *k = fromBkt;
    char *cur = fromAddr;
    while (k) {
        char *start = k->pData;
        char *end = start + k->nDataLen;
        // A start equal to end is kept and gives no bytes from this bucket; anything farther out
        // falls back to the bucket's first byte.
        if (!cur || cur < start || cur > end) cur = start;
        char *stop = end;
        if (k == toBkt) {
            stop = toAddr + 1;
            if (stop < cur) stop = cur;
            if (stop > end) stop = end;
        }
        // Empty pieces are dropped here, so every fn can count on n being above 0.
        if (stop > cur) fn(arg, cur, static_cast<uint32_t>(stop - cur));
        if (k == toBkt) break;
        k = wxbrGetBucketF(ctx, b, k, nullptr, WXBR_GET_NEXT | opts, WXMM_COMMENT);
        cur = k ? k->pData : nullptr;
    }
}

struct x_CopyT {
    char    *dst;
    uint32_t size;
    uint32_t got;
};

// Copies what still fits and ignores the rest: with size 10 and got 8, a piece of 5 adds 2 bytes.
// got never passes size, so the subtraction for room cannot wrap.
void x_Copy(void *arg, const char *p, uint32_t n)
{
    x_CopyT *c = static_cast<x_CopyT *>(arg);
    uint32_t room = c->size - c->got;
    if (n > room) n = room;
    if (n) memcpy(c->dst + c->got, p, n);
    c->got += n;
}

void x_Count(void *arg, const char *, uint32_t n) { *static_cast<uint64_t *>(arg) += n; }

struct x_ToBrigadeT {
    wxbrCtxT     *ctx;
    wxmmCtx      *memCtx;
    wxbrBrigadeT *out;
    // Packed form: the buffer being filled and the sizes.
    wxbrBufDefT  *def;
    uint32_t      fill;
    uint64_t      remain;
    uint32_t      bufSize;
    uint32_t      smallSize;
};

// Gives each piece a buffer and bucket of its own, so the new brigade is split at the same places
// as the source range.
void x_PieceToBucket(void *arg, const char *p, uint32_t n)
{
    x_ToBrigadeT *t = static_cast<x_ToBrigadeT *>(arg);
    wxbrBufDefT *d = wxbrCreateTempBufferF(t->ctx, t->memCtx, n, 0, WXMM_COMMENT);
    memcpy(d->pBuffer, p, n);
    wxbriCreateBucket(t->ctx, t->out, nullptr, d, nullptr, d->pBuffer, n, WXBR_POS_TAIL, nullptr);
}

// Hands the current buffer over as a bucket of fill bytes and forgets it, so that the next piece
// starts a new one. Does nothing when no buffer is open.
void x_Flush(x_ToBrigadeT *t)
{
    if (!t->def) return;
    wxbriCreateBucket(t->ctx, t->out, nullptr, t->def, nullptr, t->def->pBuffer, t->fill, WXBR_POS_TAIL, nullptr);
    t->def = nullptr;
    t->fill = 0;
}

void x_PieceToPacked(void *arg, const char *p, uint32_t n)
{
    x_ToBrigadeT *t = static_cast<x_ToBrigadeT *>(arg);
    while (n) {
        if (!t->def) {
            // With bufSize 4096, smallSize 512 and 4396 bytes to go, the first buffer is 4096; the
            // 300 left are below 512 and get a small one. A bufSize of 0 puts all that remains
            // into one buffer.
            uint32_t size = t->remain < t->smallSize ? t->smallSize : t->bufSize;
            if (size == 0) size = static_cast<uint32_t>(t->remain);
            t->def = wxbrCreateTempBufferF(t->ctx, t->memCtx, size, 0, WXMM_COMMENT);
            t->fill = 0;
        }
        uint32_t room = t->def->nBufferLen - t->fill;
        uint32_t m = n < room ? n : room;
        memcpy(t->def->pBuffer + t->fill, p, m);
        t->fill += m;
        t->remain -= m;
        p += m;
        n -= m;
        if (t->fill == t->def->nBufferLen) x_Flush(t);
    }
}
}  // namespace

int wxbrGetBucketAndAddrFromOffsetF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, uint32_t offset, char **outAddr,
                                    wxbrBucketT **outBkt, uint32_t opts)
{
    (void)opts;
    if (!brigade) return wxbrBeyondEnd;
    uint32_t rest = offset;
    wxbrBucketT *k = wxbrGetBucketF(ctx, brigade, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT);
    // Using >= skips empty buckets and moves an offset on a border to the next bucket. With
    // lengths 5 and 3, offset 6 gives byte 1 of the second bucket, and offset 8 is beyond the end.
    while (k && rest >= k->nDataLen) {
        rest -= k->nDataLen;
        k = wxbrGetBucketF(ctx, brigade, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT);
    }
    if (!k) return wxbrBeyondEnd;
    if (outBkt) *outBkt = k;
    if (outAddr) *outAddr = k->pData + rest;
    return wxbrOK;
}

uint32_t wxbrExtractStringF(wxbrCtxT *ctx, char *dst, uint32_t size, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt,
                            char *fromAddr, wxbrBucketT *toBkt, char *toAddr, uint32_t opts, wxmmAllocComment c)
{
    (void)c;
    if (!dst || size == 0) return 0;
    x_CopyT cp{dst, size, 0};
    x_Walk(ctx, brigade, fromBkt, fromAddr, toBkt, toAddr, opts, x_Copy, &cp);
    // The result is the number of bytes copied, at most size; no terminating zero is added.
    return cp.got;
}

uint32_t wxbrGetStringLenF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxbrBucketT *fromBkt, char *fromAddr,
                           wxbrBucketT *toBkt, char *toAddr, uint32_t opts)
{
    uint64_t n = 0;
    x_Walk(ctx, brigade, fromBkt, fromAddr, toBkt, toAddr, opts, x_Count, &n);
    return static_cast<uint32_t>(n);
}

wxbrBrigadeT *wxbrExtractStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade,
                                          wxbrBucketT *fromBkt, char *fromAddr, wxbrBucketT *toBkt, char *toAddr,
                                          uint32_t opts)
{
    x_ToBrigadeT t{};
    t.ctx = ctx;
    t.memCtx = memCtx;
    t.out = wxbrCreateBrigadeF(ctx, memCtx, 6, 0, WXMM_COMMENT);
    x_Walk(ctx, brigade, fromBkt, fromAddr, toBkt, toAddr, opts, x_PieceToBucket, &t);
    return t.out;
}

wxbrBrigadeT *wxbrExtractStringToBrigadeOptF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade,
                                             wxbrBucketT *fromBkt, char *fromAddr, wxbrBucketT *toBkt,
                                             char *toAddr, uint32_t bufSize, uint32_t smallBufSize, uint32_t opts)
{
    x_ToBrigadeT t{};
    t.ctx = ctx;
    t.memCtx = memCtx;
    t.bufSize = bufSize;
    t.smallSize = smallBufSize;
    // The length must be known before the walk, because the choice of each buffer's size depends
    // on the bytes still to come.
    t.remain = wxbrGetStringLenF(ctx, brigade, fromBkt, fromAddr, toBkt, toAddr, opts);
    t.out = wxbrCreateBrigadeF(ctx, memCtx, 6, 0, WXMM_COMMENT);
    x_Walk(ctx, brigade, fromBkt, fromAddr, toBkt, toAddr, opts, x_PieceToPacked, &t);
    // A last buffer that did not fill up is still pending after the walk; without this call its
    // bytes would be missing from the result.
    x_Flush(&t);
    return t.out;
}

int wxbrAppendStringToBrigadeF(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *brigade, const char *bytes,
                               uint32_t len, uint32_t bufSize, uint32_t opts)
{
    // A buffer size of 0 would never consume the bytes.
    if (!ctx || !brigade || !memCtx || (!bytes && len) || bufSize == 0) return wxbrBadArg;
    if (bufSize > 0x7fffffffu) return wxbrBadArg;
    // Added in 64 bits, since a 32-bit sum would wrap and pass the test.
    if (static_cast<uint64_t>(brigade->nDataLen) + len > 0xffffffffu) return wxbrBadArg;
    uint32_t done = 0;
    while (done < len) {
        // With len 10 and bufSize 4 the buckets hold 4, 4 and 2 bytes, though each buffer is
        // requested at the full 4. A len of 0 adds no bucket and succeeds.
        uint32_t n = len - done < bufSize ? len - done : bufSize;
        wxbrBufDefT *d = wxbrCreateTempBufferF(ctx, memCtx, bufSize, 0, WXMM_COMMENT);
        memcpy(d->pBuffer, bytes + done, n);
        wxbriCreateBucket(ctx, brigade, nullptr, d, nullptr, d->pBuffer, n,
                          WXBR_POS_TAIL | (opts & WXBR_OPT_CONSTANT), nullptr);
        done += n;
    }
    return wxbrOK;
}
