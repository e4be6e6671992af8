// The gather-write vector: adding, changing and rolling back entries, the
// batch cursor of the sender, the iterator, flattening and clean-up.
#include "writev.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"

namespace {

// Entries held by one chunk, and therefore also the upper limit of one send batch, since a batch
// does not cross chunks.
constexpr uint32_t kChunk = WriteV_ChunkEntries;

// Chunk and index of entry n (from 1); 0 when there is no such entry.
int x_Locate(const WriteV_Params *p, uint32_t n, WriteV_Chunk **chunk, uint32_t *idx)
{
    if (n == 0 || n > p->nTotalBuffer) return 0;
    uint32_t rest = n - 1;
    WriteV_Chunk *c = const_cast<WriteV_Chunk *>(&p->firstChunk);
    // If the chunks held 4 and 3 entries, n = 6 would start with rest 5, skip the first chunk and
    // end at index 1 of the second.
    while (c && rest >= c->count) {
        rest -= c->count;
        c = c->pNext;
    }
    if (!c) return 0;
    *chunk = c;
    *idx = rest;
    return 1;
}

// Sums in 64 bits; callers that keep the 32-bit total narrow the result themselves.
uint64_t x_ChunkBytes(const WriteV_Chunk *c, uint32_t from, uint32_t cnt)
{
    uint64_t sum = 0;
    for (uint32_t i = from; i < from + cnt; ++i) sum += c->iov[i].iov_len;
    return sum;
}

// Only for chunks from the allocator. The first chunk is a member of WriteV_Params and must not be
// passed here.
void x_FreeChunk(WriteV_Chunk *c) { wxmmFreeF(c, WXMM_COMMENT); }

uint32_t x_Add(const void *ptr, uint32_t len, void *doc, WriteV_Params *p)
{
    // A null pointer with a length is reported and then added as an empty entry, so it still takes
    // a number and the numbers of later entries stay as the caller expects.
    if (!ptr && len != 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        len = 0;
    }
    WriteV_Chunk *c = p->pLastChunk;
    // Chunks are filled one after another, and a new one is linked only when the last is full. Its
    // count is read below without being set, so it relies on the zero initial value passed to the
    // allocator.
    if (c->count >= kChunk) {
        WriteV_Chunk *n = static_cast<WriteV_Chunk *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(WriteV_Chunk)), &initValZero_wxmmg, WXMM_COMMENT));
        c->pNext = n;
        p->pLastChunk = n;
        c = n;
    }
    uint32_t i = c->count++;
    // Only the pointer is kept, not the bytes, so the caller's memory must stay valid until the
    // entry is sent or dropped.
    c->iov[i].iov_base = const_cast<void *>(ptr);
    c->iov[i].iov_len = len;
    // A slot may be reused after a roll-back: the old document buffer goes.
    c->docBuf[i] = doc;
    p->nTotalLength += len;
    // The result is the entry's number, counted from 1, which the modify, query and roll-back
    // functions take.
    return ++p->nTotalBuffer;
}

// The cursor's batch from index at of the send chunk.
uint64_t x_Batch(WriteV_Params *p, uint32_t at, uint32_t *more)
{
    WriteV_Chunk *c = p->pSendChunk;
    uint32_t left = c->count > at ? c->count - at : 0;
    // A batch runs to the end of the used part of the chunk. With 5 entries used and at = 3, it
    // has 2 entries, and more is set only if another chunk is linked.
    uint32_t cnt = left < kChunk ? left : kChunk;
    p->ioVectors = &c->iov[at < kChunk ? at : 0];
    p->nextIOVector = p->ioVectors;
    p->iovLength = cnt;
    // Testing cnt first avoids reading docBuf past the used entries. A batch that starts with a
    // plain entry leaves the current document buffer as it was.
    if (cnt && c->docBuf[at]) p->pCurDocBuffer = c->docBuf[at];
    if (more) *more = (left > cnt || c->pNext) ? 1 : 0;
    return x_ChunkBytes(c, at, cnt);
}

// Leaves an empty batch at index 0 of the first chunk, so the next call of
// Net_WritevParams_MoveToNextIOVector computes position 0 and starts with the first entry.
void x_ResetCursor(WriteV_Params *p)
{
    p->pSendChunk = &p->firstChunk;
    p->ioVectors = &p->firstChunk.iov[0];
    p->nextIOVector = p->ioVectors;
    p->iovLength = 0;
    p->iovCount = 0;
}

// The first document buffer among the entries, or null.
void *x_FirstDocBuffer(const WriteV_Params *p)
{
    for (const WriteV_Chunk *c = &p->firstChunk; c; c = c->pNext)
        for (uint32_t i = 0; i < c->count; ++i)
            if (c->docBuf[i]) return c->docBuf[i];
    return nullptr;
}

int x_HoldsDocBuffer(const WriteV_Params *p, const void *doc)
{
    for (const WriteV_Chunk *c = &p->firstChunk; c; c = c->pNext)
        for (uint32_t i = 0; i < c->count; ++i)
            if (c->docBuf[i] == doc) return 1;
    return 0;
}

}  // namespace

// Must run before any other call. The iov array is left unset because count tells which slots are
// valid. Chunks linked by earlier use are not freed here, so a used vector needs
// Net_WritevParams_Destroy first.
void Net_WritevParams_Init(WriteV_Params *p)
{
    p->firstChunk.count = 0;
    p->firstChunk.pNext = nullptr;
    memset(p->firstChunk.docBuf, 0, sizeof p->firstChunk.docBuf);
    x_ResetCursor(p);
    p->nTotalSent = 0;
    p->pLastChunk = &p->firstChunk;
    p->nTotalLength = 0;
    p->nTotalBuffer = 0;
    p->pCurDocBuffer = nullptr;
}

uint32_t Net_WritevParams_AddBuffer(const void *ptr, uint32_t len, WriteV_Params *p)
{
    return x_Add(ptr, len, nullptr, p);
}

uint32_t Net_WritevParams_AddDocBuffer(const void *ptr, uint32_t len, WriteV_Params *p)
{
    uint32_t n = x_Add(ptr, len, const_cast<void *>(ptr), p);
    // Only the first document buffer is taken here; later ones become current when x_Batch reaches
    // them.
    if (!p->pCurDocBuffer) p->pCurDocBuffer = const_cast<void *>(ptr);
    return n;
}

// An unknown number, or a length for an entry without memory, is reported and changes nothing.
void Net_WritevParams_ModifyLength(uint32_t n, uint32_t len, WriteV_Params *p)
{
    WriteV_Chunk *c;
    uint32_t i;
    if (!x_Locate(p, n, &c, &i)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        return;
    }
    if (!c->iov[i].iov_base && len != 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, len, wxdgasrtEnd);
        return;
    }
    // The old length comes off before the new one goes on: a total of 100 with an entry changed
    // from 30 to 10 becomes 80.
    p->nTotalLength = p->nTotalLength - static_cast<uint32_t>(c->iov[i].iov_len) + len;
    c->iov[i].iov_len = len;
}

void Net_WritevParams_ModifyBuffer(uint32_t n, const void *ptr, uint32_t len, WriteV_Params *p)
{
    WriteV_Chunk *c;
    uint32_t i;
    if (!x_Locate(p, n, &c, &i)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        return;
    }
    if (!ptr && len != 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, len, wxdgasrtEnd);
        return;
    }
    // The total is corrected while iov_len still holds the old length, so this must precede the
    // assignments below.
    p->nTotalLength = p->nTotalLength - static_cast<uint32_t>(c->iov[i].iov_len) + len;
    c->iov[i].iov_base = const_cast<void *>(ptr);
    c->iov[i].iov_len = len;
}

void *Net_WritevParams_GiveBuffer(uint32_t n, WriteV_Params *p)
{
    WriteV_Chunk *c;
    uint32_t i;
    if (!x_Locate(p, n, &c, &i)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        // Null is a legal base for an empty entry, so a missing entry is marked by a pointer with
        // all bits set; callers must compare with that, not with null.
        return reinterpret_cast<void *>(~static_cast<uintptr_t>(0));
    }
    return c->iov[i].iov_base;
}

int64_t Net_WritevParams_LenOfBuffer(uint32_t n, WriteV_Params *p)
{
    WriteV_Chunk *c;
    uint32_t i;
    if (!x_Locate(p, n, &c, &i)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        // -1 marks a missing entry, because 0 is a valid length.
        return -1;
    }
    return static_cast<int64_t>(c->iov[i].iov_len);
}

void Net_WritevParams_RollBackTo(uint32_t n, WriteV_Params *p)
{
    // Keeps the first n entries and drops the rest; n = 0 empties the vector, and n at or above
    // the current count changes nothing.
    if (n >= p->nTotalBuffer) return;
    p->nTotalBuffer = n;
    uint32_t rest = n;
    WriteV_Chunk *c = &p->firstChunk;
    // Stops at the chunk that holds entry n, even when n fills it exactly. With chunks of 4 and 3,
    // n = 4 stays in the first and frees the second, while n = 5 keeps one entry of the second.
    while (c->count < rest && c->pNext) {
        rest -= c->count;
        c = c->pNext;
    }
    // The loop needs the old count as its bound, so it runs before count is lowered.
    for (uint32_t i = rest; i < c->count; ++i) c->docBuf[i] = nullptr;
    c->count = rest;
    p->pLastChunk = c;
    bool cursorGone = false;
    for (WriteV_Chunk *f = c->pNext; f;) {
        WriteV_Chunk *next = f->pNext;
        if (f == p->pSendChunk) cursorGone = true;
        x_FreeChunk(f);
        f = next;
    }
    c->pNext = nullptr;
    // The cursor and the iterator must not point into a freed chunk.
    if (cursorGone) {
        x_ResetCursor(p);
    } else if (p->pSendChunk == c) {
        uint32_t idx = static_cast<uint32_t>(p->nextIOVector - &c->iov[0]);
        // iovCount is the number of entries after the current one and is cut to what remains. With
        // 3 entries kept, the position at index 1 and iovCount 4, it becomes 3 - 1 - 1 = 1.
        if (idx >= rest && idx != 0) x_ResetCursor(p);
        else if (rest > 0 && p->iovCount > rest - 1 - idx) p->iovCount = rest - 1 - idx;
        else if (rest == 0) p->iovCount = 0;
    }
    // A dropped document buffer can no longer be the current one: the
    // sender would release body buckets up to a buffer it never sends.
    if (p->pCurDocBuffer && !x_HoldsDocBuffer(p, p->pCurDocBuffer)) p->pCurDocBuffer = x_FirstDocBuffer(p);
    // The total is summed again from the entries that remain, as the lengths of the freed ones are
    // gone.
    uint64_t sum = 0;
    for (const WriteV_Chunk *k = &p->firstChunk; k; k = k->pNext) sum += x_ChunkBytes(k, 0, k->count);
    p->nTotalLength = static_cast<uint32_t>(sum);
}

// Starts sending from the first entry and returns the bytes of that batch. An empty vector is
// reported and gives an empty batch of 0 bytes.
uint64_t Net_WritevParams_SetFirstIOVector(WriteV_Params *p, uint32_t *more)
{
    p->pSendChunk = &p->firstChunk;
    if (p->firstChunk.count == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, p->nTotalBuffer, wxdgasrtEnd);
        p->ioVectors = &p->firstChunk.iov[0];
        p->nextIOVector = p->ioVectors;
        p->iovLength = 0;
        if (more) *more = 0;
        return 0;
    }
    return x_Batch(p, 0, more);
}

uint64_t Net_WritevParams_MoveToNextIOVector(WriteV_Params *p, uint32_t *more)
{
    WriteV_Chunk *c = p->pSendChunk;
    // The index just after the current batch: one that began at index 2 with 3 entries gives 5. If
    // the chunk has grown since, its new entries form the next batch.
    uint32_t at = static_cast<uint32_t>(p->ioVectors - &c->iov[0]) + p->iovLength;
    if (at < c->count) return x_Batch(p, at, more);
    if (!c->pNext) {
        // The end: nothing left to send.  The cursor stays after the last
        // entry, so entries added later (a body still arriving) are the
        // next batch and nothing is sent twice.
        p->ioVectors = &c->iov[0] + c->count;
        p->iovLength = 0;
        if (more) *more = 0;
        return 0;
    }
    if (c->count != kChunk) {
        // Only the last chunk may be partly used.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, c->count, wxdgasrtEnd);
    }
    p->pSendChunk = c->pNext;
    return x_Batch(p, 0, more);
}

// Frees the allocated chunks that lie before the send chunk. The first chunk is embedded and
// stays, with its entries still counted. Entries behind the freed chunks move down in number, so
// numbers saved earlier no longer fit them.
void Net_WritevParams_RelSentBuf(WriteV_Params *p)
{
    WriteV_Chunk *first = &p->firstChunk;
    if (p->pSendChunk == first) return;
    WriteV_Chunk *c = first->pNext;
    while (c && c != p->pSendChunk) {
        WriteV_Chunk *next = c->pNext;
        p->nTotalBuffer -= c->count;
        p->nTotalLength -= static_cast<uint32_t>(x_ChunkBytes(c, 0, c->count));
        x_FreeChunk(c);
        c = next;
    }
    // The send chunk now follows the first directly. It was not freed, nor was any chunk after it,
    // so pLastChunk stays valid.
    first->pNext = p->pSendChunk;
}

// The iterator moves pSendChunk and nextIOVector, which the sender's cursor also uses, but leaves
// ioVectors alone. Walking the entries in the middle of a send would therefore upset the position
// computed for the next batch.
struct iovec *Net_WritevParams_GetFirstBuffer(WriteV_Params *p)
{
    if (p->nTotalBuffer == 0) return nullptr;
    WriteV_Chunk *c = &p->firstChunk;
    while (c && c->count == 0) c = c->pNext;
    if (!c) return nullptr;
    p->pSendChunk = c;
    p->nextIOVector = &c->iov[0];
    p->iovCount = c->count - 1;
    return p->nextIOVector;
}

struct iovec *Net_WritevParams_GetNextBuffer(WriteV_Params *p)
{
    // The count covers the current chunk only; when it is used up, the walk goes on to the next
    // chunk that has entries, and null marks the end.
    if (p->iovCount > 0) {
        --p->iovCount;
        return ++p->nextIOVector;
    }
    WriteV_Chunk *c = p->pSendChunk ? p->pSendChunk->pNext : nullptr;
    while (c && c->count == 0) c = c->pNext;
    if (!c) return nullptr;
    p->pSendChunk = c;
    p->nextIOVector = &c->iov[0];
    p->iovCount = c->count - 1;
    return p->nextIOVector;
}

// The caller supplies room for the sum of all entry lengths. No terminator is added; the result is
// the number of bytes.
uint64_t Net_WritevParams_Print(const WriteV_Params *p, char *out)
{
    uint64_t at = 0;
    for (const WriteV_Chunk *c = &p->firstChunk; c; c = c->pNext)
        for (uint32_t i = 0; i < c->count; ++i) {
            // Empty entries may have a null base, which memcpy must not be given even for zero
            // bytes.
            if (c->iov[i].iov_len) memcpy(out + at, c->iov[i].iov_base, c->iov[i].iov_len);
            at += c->iov[i].iov_len;
        }
    return at;
}

// Frees the allocated chunks and takes them out of the totals. The entries of the embedded chunk
// stay counted, so the vector has to be initialised again before it is filled anew.
void Net_WritevParams_Destroy(WriteV_Params *p)
{
    WriteV_Chunk *c = p->firstChunk.pNext;
    while (c) {
        WriteV_Chunk *next = c->pNext;
        p->nTotalBuffer -= c->count;
        p->nTotalLength -= static_cast<uint32_t>(x_ChunkBytes(c, 0, c->count));
        x_FreeChunk(c);
        c = next;
    }
    p->firstChunk.pNext = nullptr;
    p->pLastChunk = &p->firstChunk;
    x_ResetCursor(p);
}
