// Gather-write vector: the buffers of one response (status and header
// lines, then the body's buffers where they lie) collected in order and
// handed to the network layer in batches of at most 64 entries, one writev
// each.  The first 64 entries live in the record itself; every further 64
// cost one zero-filled chunk from the default memory context.
//
// Entries are numbered from 1 in the order of addition.  Before sending
// starts, entries may be changed in place or the vector rolled back to its
// first n entries.  While sending, the send cursor (ioVectors, iovLength)
// names the current batch; chunks already sent can be freed.  Entries added
// as document buffers remember their buffer, so the sender can release the
// body buckets already sent.
//
// A vector belongs to one connection or request, which one fiber handles:
// no locking.
#ifndef IOV_WRITEV_H
#define IOV_WRITEV_H

#include <cstdint>
#include <sys/uio.h>

inline constexpr uint32_t WriteV_ChunkEntries = 64;

struct WriteV_Chunk {
    struct iovec  iov[WriteV_ChunkEntries];      // writev layout {pointer, u64 length}
    uint32_t      count;                         // entries in use
    void         *docBuf[WriteV_ChunkEntries];   // set only for document-buffer entries
    WriteV_Chunk *pNext;
};

struct WriteV_Params {
    uint32_t      socket;
    struct iovec *ioVectors;      // first entry of the current batch (send cursor)
    uint32_t      iovLength;      // entries in the current batch (1 to 64)
    struct iovec *nextIOVector;   // the cursor while sending; the iterator's entry
    uint32_t      iovCount;       // the iterator's remaining entries in its chunk
    uint32_t      key;
    uint32_t      nTotalSent;     // kept by the sender
    uint32_t      nTotalToSend;
    uint32_t      bRetry;
    WriteV_Chunk  firstChunk;     // embedded, never freed
    WriteV_Chunk *pSendChunk;     // the chunk that holds the cursor
    WriteV_Chunk *pLastChunk;     // where new entries go
    uint32_t      nTotalLength;   // sum of all entry lengths
    uint32_t      nTotalBuffer;   // number of entries
    uint32_t      nHeaderBuffer;  // leading entries holding header lines (set by the front end)
    void         *pCurDocBuffer;  // document buffer where the cursor last stood (or the first added)
};

void     Net_WritevParams_Init(WriteV_Params *p);
// Appends an entry; returns its number.  A null pointer with a non-zero
// length is an internal error.
uint32_t Net_WritevParams_AddBuffer(const void *ptr, uint32_t len, WriteV_Params *p);
// As AddBuffer, remembering the pointer as the entry's document buffer.
uint32_t Net_WritevParams_AddDocBuffer(const void *ptr, uint32_t len, WriteV_Params *p);
// Change entry n in place (n from 1; beyond the last is an internal error).
void     Net_WritevParams_ModifyLength(uint32_t n, uint32_t len, WriteV_Params *p);
void     Net_WritevParams_ModifyBuffer(uint32_t n, const void *ptr, uint32_t len, WriteV_Params *p);
// Entry n's pointer (all ones beyond the last) or length (-1 beyond the
// last); beyond the last is an internal error.
void    *Net_WritevParams_GiveBuffer(uint32_t n, WriteV_Params *p);
int64_t  Net_WritevParams_LenOfBuffer(uint32_t n, WriteV_Params *p);
// Keeps only the first n entries; frees the chunks after the one that
// holds entry n and recomputes the total length.
void     Net_WritevParams_RollBackTo(uint32_t n, WriteV_Params *p);
// The first batch: the cursor at the first entry; returns its byte count,
// *more = 1 when entries follow the batch.  An empty vector is an internal
// error (0, more 0).
uint64_t Net_WritevParams_SetFirstIOVector(WriteV_Params *p, uint32_t *more);
// The batch after the current one; 0 and more 0 at the end.
uint64_t Net_WritevParams_MoveToNextIOVector(WriteV_Params *p, uint32_t *more);
// Frees the chunks before the send chunk (never the embedded first one).
void     Net_WritevParams_RelSentBuf(WriteV_Params *p);
// Iteration over all entries in order (null at the end); not while sending.
struct iovec *Net_WritevParams_GetFirstBuffer(WriteV_Params *p);
struct iovec *Net_WritevParams_GetNextBuffer(WriteV_Params *p);
// Copies every entry's bytes in order into out (at least nTotalLength
// bytes); returns the bytes copied.
uint64_t Net_WritevParams_Print(const WriteV_Params *p, char *out);
// Frees every chunk after the first; the record belongs to its owner.
void     Net_WritevParams_Destroy(WriteV_Params *p);

#endif
