// The administration server's own text pool, which its HTTP message
// library (http/) still builds on; it goes with that library.  Every other
// utility of the two programs is the runtime library's (utl/wxut.h,
// string/wxstr.h), which this header brings to its includers.
#ifndef ADMUTL_H
#define ADMUTL_H

#include <cstdint>

#include "string/wxstr.h"
#include "utl/wxut.h"

struct wxmmCtx;

namespace marlposta {

// ---- Text pools ---------------------------------------------------------------
// Byte runs handed out at the end of the last chunk; nothing is freed
// singly, the chunks go with the memory context (a caller's first chunk
// with the caller's record).

struct wxuttplChunk {
    wxuttplChunk *next;
    uint32_t      used;   // bytes of the data area handed out
    uint32_t      size;   // the whole chunk, this header included
};

struct wxuttpl {
    uint32_t      chunkSize;      // the first chunk's size, the least of the others
    uint32_t      handedOut;      // bytes of every run so far
    uint32_t      chunks;
    uint32_t      callerBuffer;   // 1: the first chunk is the caller's storage
    wxmmCtx      *ctx;            // later chunks (null: the default context)
    wxuttplChunk *first;
    wxuttplChunk *last;
};

// A pool with a first chunk of chunkSize bytes, both from the context, or
// null when either cannot be had.
wxuttpl *wxuttplNew(wxmmCtx *ctx, uint32_t chunkSize);
// The caller's record and buffer as a pool: the first chunk starts at the
// buffer's next multiple of 8 and ends with the buffer.
void     wxuttplInit(wxmmCtx *ctx, uint32_t length, wxuttpl *pool, void *buffer);
// n contiguous bytes into *out, neither aligned nor terminated: 1 when a
// chunk was added for them, 0 when they fitted the last chunk.
int      wxuttplMalloc(wxuttpl *pool, void **out, uint32_t n);
// A new last chunk with room for need bytes: 0, or 3 when it cannot be had.
int      wxuttplGrow(wxuttpl *pool, uint32_t need);

}  // namespace marlposta

#endif
