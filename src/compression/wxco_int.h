// Helpers shared by the origin side and the client side of compression.
#ifndef WXCO_INT_H
#define WXCO_INT_H

#include "wxco.h"

// Monotonic microseconds.
int64_t wxcoNowUsec_x(void);
// Counts one timed call (gzStart, gzCompress, gzDone or a whole stream)
// that began at t0 in the record's context row and in "Aggregated".
void    wxcoTimed_x(wxcoCompressT *rec, uint32_t which, int64_t t0);
// The output buffer size: the document buffer data size.
uint32_t wxcoBufSize_x(void);
// Closes the current output buffer into the output brigade (when it holds
// bytes) and starts a new one; with again 0 no new one is started.
void    wxcoCloseBuffer_x(wxcoCompressT *rec, int again);
// Compresses from *in (*len bytes) into the output buffers: the bytes
// produced, or -1 (message 13704).  With stopWhenClosed the call returns
// as soon as an output buffer was closed, *closed then 1, the input moved
// on by what was taken.
int64_t wxcoCompressBytes_x(wxcoCompressT *rec, const char **in, uint64_t *len, int stopWhenClosed, int *closed);
// A failed stream: message 13704 with the operation's name, and the
// stream counted as one operation of the aggregated row.
void    wxcoFailed_x(wxcoCompressT *rec, const char *operation);

#endif
