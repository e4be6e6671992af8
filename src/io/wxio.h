// Buffered and direct files with the product's header line.
//
// Every log and dump file of the server goes through a wxioFile: the server
// only appends to or overwrites a file whose first line carries the product
// name; a file with a foreign (or unreadable) first line is left alone and
// output goes to a dated unique name instead; a file that shrinks or grows
// behind the server's back is noticed before the next write; output can be
// buffered and flushed periodically by a fiber; every such incident leaves
// a one-line record in the per-process failure-record file
// "<logs>/mq_error_<pid>.log".
//
// An object that was initialised but never opened writes to standard error
// and stops after 3072 bytes.  All operations return 0 for success and 2
// for failure unless a comment says otherwise.
#ifndef WXIO_H
#define WXIO_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/uio.h>

#include "string/wxstr.h"
#include "threading/wxtd.h"

// File types; the type selects the header line and the name that failure
// records give the file.
enum wxioFileType : uint32_t {
    wxioFtUnknown = 0,          // rename records only
    wxioFtEventLog = 1, wxioFtAccessLog = 2, wxioFtIOLog = 3, wxioFtTraceDump = 4,
    wxioFtTraceLog = 5, wxioFtCacheDump = 6, wxioFtGeneric = 7, wxioFtFailure = 8,
    wxioFtMonitorDebug = 9
};

// Open flags.  The low three bits are the open mode; other bits not listed
// are accepted and ignored.
enum wxioFileOpenFlags : uint32_t {
    wxioOpenTruncate = 0x1, wxioOpenAppend = 0x2, wxioOpenRead = 0x4, wxioOpenModeMask = 0x7,
    wxioOpenNoHeader = 0x100,        // neither check nor write a header; no truncation check
    wxioOpenKeepSecondLine = 0x200,  // keep the existing file's second line (511 bytes at most)
    wxioOpenNonBlocking = 0x1000,
    wxioOpenStdio = 0x2000,          // a stdio stream instead of a bare descriptor
    wxioOpenBuffered = 0x4000,       // a 2048-byte write buffer without a flush period
    wxioOpenKeepObject = 0x10000,    // close keeps the object (the caller frees it)
    wxioOpenUniqueRetry = 0x20000,   // internal: this open is the unique-name retry
    wxioOpenPrivate = 0x40000        // create and keep the file 0600 (trace dumps)
};

// State flags of an object.
enum : uint32_t { wxioStateOpen = 0x1, wxioStateNonBlocking = 0x2, wxioStateCreated = 0x4 };

// Outcome of a header check; also the kind named in failure records.
enum wxioFileFailureKind : uint32_t {
    wxioKindNoFile = 0, wxioKindNoPrivs = 1, wxioKindTooBig = 2, wxioKindHeaderOk = 3,
    wxioKindHeaderBad = 4, wxioKindTruncated = 5, wxioKindOverwritten = 6
};

// The product name that every header line carries.
extern const char wxioProductName[];   // "Tavrin Marlpost"

// Write buffer of a buffered object (zero-filled, default context).
struct wxioWriteBuffer {
    uint32_t         capacity;
    uint32_t         used;
    char            *bytes;        // default context
    wxtdMutexT       mutex;        // guards bytes, used and nextFlush
    int64_t          period;       // seconds; 0 or less: no timed flush
    int64_t          nextFlush;    // statistics-timer tick of the next timed flush
    struct wxioFile *nextBuffered; // link in wxioFileBufferList
};

struct wxioFile {
    uint32_t         type;         // wxioFileType
    uint32_t         openFlags;    // wxioFileOpenFlags
    uint32_t         state;        // wxioState...
    uint32_t         openResult;   // File_Open result of the last descriptor open
    uint32_t         lastErrno;    // errno of the last failed system call
    // Bytes the object believes the file holds.  A buffered file's flush
    // adds to it under the buffer's mutex while a writer's truncation check
    // reads it under the writer's own lock (the event log's line lock):
    // read and written only through wxioFileSize / wxioFileSizeSet /
    // wxioFileSizeAdd, as a relaxed atomic word.
    uint64_t         size;
    uint32_t         lastCount;    // bytes of the last write (0 after a failure)
    wxtx             name;         // the name the caller asked for (NUL-terminated copy)
    wxtx             path;         // the path actually opened (NUL-terminated copy)
    wxtx             secondLine;   // the existing file's second line (flag 0x200)
    wxioWriteBuffer *buffer;
    wxioFile        *nextFree;     // link in the free queue
    FILE            *stream;       // stream mode
    int32_t          fd;           // 0: none; 2 while only initialised
};

inline uint64_t wxioFileSize(const wxioFile *f)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(f->size)).load(std::memory_order_relaxed);
}
inline void wxioFileSizeSet(wxioFile *f, uint64_t n)
{
    std::atomic_ref<uint64_t>(f->size).store(n, std::memory_order_relaxed);
}
inline void wxioFileSizeAdd(wxioFile *f, uint64_t n)
{
    std::atomic_ref<uint64_t>(f->size).fetch_add(n, std::memory_order_relaxed);
}

// The write vector of wxioFileWrite: up to 10 entries in writev's layout.
enum { wxioVectorMax = 10 };
struct wxioVector {
    struct iovec entries[wxioVectorMax];
    int32_t      count;
};

// Called by open (after the header) and by close (before the descriptor is
// closed) with the object and the caller's argument; the result is unused.
typedef int (*wxioFileCallback)(wxioFile *file, void *arg);

// Globals.  wxioSlock guards the free queue, the buffered-file list, the
// creation and removal of write buffers and the flush fiber's start flag.
extern wxtdMutexT wxioSlock;
extern wxioFile *wxioFreeQueue;
extern wxioFile *wxioFileBufferList;
extern std::atomic<uint32_t> wxioFileFlushFiberStarted;

// Creates wxioSlock (once; later calls do nothing until the shutdown).
void wxioFileStartup(void);
// Frees every object on the free queue and deletes the mutex.
void wxioFileShutdown(void);

// Zeroes the object: type 7, descriptor 2 (standard error), the flags,
// state 0.  Such an object is not freed by the layer.
void wxioFileInitialize(wxioFile *file, uint32_t openFlags);
// Opens name as a file of the type; on success *out holds the object, on
// failure it is cleared.
int  wxioFileOpen(const wxtx *name, uint32_t type, uint32_t openFlags, wxioFileCallback callback,
                  void *arg, wxioFile **out);
// 2 when the object is not open; else flush, unbuffer, back to blocking,
// the callback, close, and free the object unless flags hold 0x10000; 0.
int  wxioFileClose(wxioFile *file, uint32_t flags, wxioFileCallback callback, void *arg);
// Frees the name copies and puts the object on the free queue; it neither
// closes nor unbuffers.
void wxioFileFree(wxioFile *file);
int  wxioFileWrite(wxioFile *file, const wxioVector *vector);
// Stream: vfprintf straight to the stream.  Descriptor: formats into 512
// bytes (longer output is cut to 511 characters) and writes that.
int  wxioFilePrintf(wxioFile *file, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
// Read mode only: a stream gives one line (fgets), a descriptor one read of
// up to buffer->len bytes; buffer->len and the last count become the bytes
// read.  An empty or invalid buffer gives 0 without reading.
int  wxioFileRead(wxioFile *file, wxtx *buffer);
int  wxioFileFlush(wxioFile *file);
// Gives the object a write buffer of at least max(2048, size, 2 * unit)
// bytes; a positive period (seconds) lets the flush fiber write it out.
int  wxioFileSetBuffered(wxioFile *file, uint32_t size, uint32_t unit, int64_t period);
// Flushes and removes the write buffer.
int  wxioFileSetNonBuffered(wxioFile *file);
// The file's real size: the file system's (-1 on failure) for a
// descriptor, the stream's (0 on failure), 0 for an object not open.
int64_t wxioFileGetSize(wxioFile *file);
// 1 when the name can be opened for reading, else 0.
int  wxioFileExists(const wxtx *name);
// Moves a file of the server's onto a name that does not exist yet.
int  wxioFileRename(const wxtx *from, const wxtx *to);
// Writes a dated name ("-YYYYMMDDHHMM" before the suffix) that does not
// exist yet into out (out->len holds the buffer's size on entry, the
// name's length on return); 1 found, 0 none within 100 tries.
int  wxioFileUniqueFileName(const wxtx *name, wxtx *out);
// Reports a File_Open failure for the path (module io).
void wxioLogFileIOError(int openResult, const char *path);

// Header check of an existing file (kind 0 to 4); with a second-line buffer
// (512 bytes) the file's second line is copied into it as well.
uint32_t wxioFileHeaderVerify(const char *path, char *secondLine, size_t secondLineSize);
// Writes the header line of the object's type at the start of the file.
int  wxioFileHeaderWrite(wxioFile *file);
// Appends a failure record (nothing for type 8 or an empty name).
void wxioFileLogFailure(const char *name, uint32_t type, const char *operation, uint32_t kind);
// Names of types and kinds as failure records print them.
const char *wxioFileTypeName(uint32_t type);
const char *wxioFileKindName(uint32_t kind);
// The ctime text (no newline) of the statistics' current second, or of
// now, into buf (size bytes, NUL included); its length.
int  wxioFileGetCtime(char *buf, uint32_t size);

#endif
