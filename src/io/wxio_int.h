// Internal interface of the file layer, shared by its source files.
#ifndef WXIO_INT_H
#define WXIO_INT_H

#include "wxio.h"

// The standard-error output of an object that is not open stops here.
constexpr uint64_t wxioStderrCap = 3072;
// Bytes of the format buffer of wxioFilePrintf and of the header line.
constexpr uint32_t wxioLineSize = 512;

// Makes wxioSlock on first use (the ordered start calls wxioFileStartup
// early; tools and tests may open files without it).
void wxioEnsureStarted(void);

// A NUL-terminated copy of len bytes in the default context, as a view.
wxtx wxioCopyText(const char *text, size_t len);
void wxioFreeText(wxtx *text);

// An object from the free queue or the lifetime context, initialised with
// the open flags.
wxioFile *wxioFileAlloc(uint32_t openFlags);

// Writes all entries to the object's descriptor (partial writes are
// completed); the standard-error cap applies.  Raises the size and sets the
// last count; 0 or 2 (errno kept).
int  wxioWriteOut(wxioFile *file, const struct iovec *entries, int count, uint64_t total);
// Writes the buffered bytes out; the caller holds the buffer's mutex.
int  wxioWriteBufferOut(wxioFile *file);
// Timed flush of a buffer: now plus its period in statistics-timer ticks.
void wxioRescheduleFlush(wxioWriteBuffer *buffer);

// Switches the descriptor to non-blocking (on) or back; flushes first.
int  wxioFileSetNonBlocking(wxioFile *file, int on);
// Closes the stream or descriptor and clears the open state; the object
// stays.
void wxioFileCloseHandle(wxioFile *file);
// The truncation check run before every write.
int  wxioFileCheckTruncation(wxioFile *file);
// Builds a write buffer (the caller holds wxioSlock); period in seconds.
void wxioFileMakeBuffer(wxioFile *file, uint32_t capacity, int64_t period);

// Text of message 9002 with a trailing newline when asked for; the length.
int  wxioHeaderText(char *buf, size_t size, int newline);

// The flush fiber's state function.
int32_t wxioFileFiberFlushFunc(int32_t state, void **ppArg);
// Starts the flush fiber once (the caller holds wxioSlock).
void wxioFileStartFlushFiber(void);

#endif
