// File objects: start and stop of the layer, the free queue, open, close,
// write, read, flush and the truncation check.
#include "wxio_int.h"

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

// Where both are needed, wxioSlock is taken before a buffer's mutex, as the flush fiber and
// wxioFileSetNonBuffered do. Code that holds a buffer's mutex must not ask for wxioSlock, or the
// two could deadlock.
wxtdMutexT wxioSlock;
// Last in, first out. Objects here keep their memory until wxioFileAlloc hands them out again or
// the shutdown frees them.
wxioFile *wxioFreeQueue = nullptr;
wxioFile *wxioFileBufferList = nullptr;
std::atomic<uint32_t> wxioFileFlushFiberStarted{0};
const char wxioProductName[] = "Tavrin Marlpost";

namespace {
std::atomic<int> x_Started{0};
// A std::mutex because wxioSlock itself does not exist before the startup or after the shutdown.
std::mutex x_StartLock;   // only the transitions of x_Started

// The object whose truncation check runs on this thread.  Reports made
// during the check (failure records, the event log's header line) may
// write to that same object again; those writes skip the check instead of
// starting it over.
thread_local wxioFile *x_InCheck = nullptr;

uint32_t x_Mode(const wxioFile *f) { return f->openFlags & wxioOpenModeMask; }
bool x_IsOpen(const wxioFile *f) { return (f->state & wxioStateOpen) != 0; }

// Keeps a log's descriptor clear of 0, 1 and 2: the layer reads 0 as "no
// descriptor" and caps writes to 2 as standard error, so a file that got
// one of them (the process was started with them closed) would lose
// output.
int x_MoveAboveStdio(int fd)
{
    if (fd > 2) return fd;
    // The duplicate gets the lowest free number from 3 up and shares the file offset and append
    // mode of the original. If no duplicate can be made, the low descriptor is used as it is.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

int x_OpenDescriptor(wxioFile *f)
{
    int mode = x_Mode(f) == wxioOpenTruncate ? WXUT_FMODE_TRUNCATE
             : x_Mode(f) == wxioOpenAppend   ? WXUT_FMODE_APPEND
                                             : WXUT_FMODE_READ;
    int fd = -1;
    // Cleared so that lastErrno cannot pick up an older error when File_Open fails without setting
    // errno.
    errno = 0;
    int rc = File_Open(&fd, f->path.ptr, mode);
    f->openResult = static_cast<uint32_t>(rc);
    if (rc != WXUT_FOPEN_OK) {
        f->lastErrno = static_cast<uint32_t>(errno);
        wxioLogFileIOError(rc, f->path.ptr);
        return 2;
    }
    f->fd = x_MoveAboveStdio(fd);
    return 0;
}

int x_OpenStream(wxioFile *f)
{
    const char *how = x_Mode(f) == wxioOpenTruncate ? "we" : x_Mode(f) == wxioOpenAppend ? "ae" : "re";
    // open applies this mode only to a file it creates, and reduces it by the umask; the fchmod
    // below gives an existing file the same mode.
    const mode_t perm = (f->openFlags & wxioOpenPrivate) ? 0600 : 0640;
    // Create with the final mode, so the file is never readable by others,
    // not even for a moment.
    // Written files are never reached through a link in their own place.
    int oflags = O_CLOEXEC | (x_Mode(f) == wxioOpenTruncate ? (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW)
                              : x_Mode(f) == wxioOpenAppend ? (O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW) : O_RDONLY);
    int fd;
    do {
        fd = open(f->path.ptr, oflags, perm);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        f->lastErrno = static_cast<uint32_t>(errno);
        return 2;
    }
    int rc;
    do {
        rc = fchmod(fd, perm);
    } while (rc != 0 && errno == EINTR);
    FILE *fp = rc == 0 ? fdopen(fd, how) : nullptr;
    if (!fp) {
        // Saved before close, which may change errno. This covers a failed fchmod as well as a
        // failed fdopen, since both leave fp null.
        f->lastErrno = static_cast<uint32_t>(errno);
        close(fd);
        return 2;
    }
    if (x_Mode(f) == wxioOpenRead) {
        // Reads start behind the header line.
        char line[wxioLineSize];
        // An empty file has no line to skip, so opening it for reading as a stream fails here.
        if (!fgets(line, sizeof line, fp)) {
            f->lastErrno = static_cast<uint32_t>(errno);
            fclose(fp);
            return 2;
        }
    }
    f->stream = fp;
    // Stream mode keeps no descriptor of its own; code that needs the number asks fileno, and
    // fclose closes it.
    f->fd = 0;
    return 0;
}

// Close and free after a failed step of the open.
int x_FailOpen(wxioFile *f, wxioFile **out, int rc)
{
    if (x_IsOpen(f)) {
        wxioFileClose(f, 0, nullptr, nullptr);
    } else {
        wxioFileCloseHandle(f);
        wxioFileFree(f);
    }
    if (out) *out = nullptr;
    return rc;
}

// The unique-name retry of an open whose file is not the server's.
int wxioFileOpenUnique(const wxtx *name, uint32_t type, uint32_t openFlags, wxioFileCallback callback, void *arg,
                 wxioFile **out)
{
    // The retry calls wxioFileOpen again, which could come back here if the new name is rejected
    // too. The flag stops that after one level.
    if (openFlags & wxioOpenUniqueRetry) return 2;
    char unique[wxioLineSize];
    wxtx u = {sizeof unique - 1, unique};
    if (!wxioFileUniqueFileName(name, &u)) return 2;
    int rc = wxioFileOpen(&u, type, openFlags | wxioOpenUniqueRetry, callback, arg, out);
    if (rc != 0) return rc;
    wxioFile *f = *out;
    // The object now gets the name the caller asked for, while path keeps the dated one. Clearing
    // the retry flag lets a later x_Reopen move to a new unique name again.
    wxioFreeText(&f->name);
    f->name = wxioCopyText(name->ptr, name->len);
    f->openFlags &= ~wxioOpenUniqueRetry;
    wxlgReport_Inform(9003, wxlgModIo, wxlgSevWarning, f->name.ptr, f->path.ptr);
    return 0;
}

// Reopens the object's path in append mode after an outside change and
// moves the new object's state into it (its address is what the owners
// hold).
int x_Reopen(wxioFile *f)
{
    // The old descriptor is emptied, unbuffered and set back to blocking before it is closed.
    // Append mode then keeps the reopen from truncating what the file holds now.
    wxioFileFlush(f);
    wxioFileSetNonBuffered(f);
    if (f->state & wxioStateNonBlocking) wxioFileSetNonBlocking(f, 0);
    wxioFileCloseHandle(f);
    f->openFlags = (f->openFlags & ~wxioOpenModeMask) | wxioOpenAppend;

    wxioFile *n = nullptr;
    wxtx path = f->path;
    int rc = wxioFileOpen(&path, f->type, f->openFlags, nullptr, nullptr, &n);
    // On failure the object stays closed with descriptor 0, so later writes to it return 2.
    if (rc != 0) return rc;

    f->openFlags = n->openFlags;
    f->state = n->state;
    f->openResult = n->openResult;
    f->lastErrno = n->lastErrno;
    wxioFileSizeSet(f, wxioFileSize(n));
    f->lastCount = n->lastCount;
    wxioFreeText(&f->secondLine);
    f->secondLine = n->secondLine;
    // Ownership of the text, buffer, stream and descriptor passes to f. Each is cleared in n, so
    // that freeing n cannot release something f still uses.
    n->secondLine = wxtx{0, nullptr};
    f->buffer = n->buffer;
    n->buffer = nullptr;
    f->stream = n->stream;
    n->stream = nullptr;
    f->fd = n->fd;
    n->fd = 0;
    n->state = 0;
    // When the reopen had to go to a unique name, later checks and
    // records must name the file that is written now.
    if (strcmp(n->path.ptr, f->path.ptr) != 0) {
        // The paths are swapped rather than copied, so the wxioFileFree below releases the old one
        // along with n.
        wxtx t = f->path;
        f->path = n->path;
        n->path = t;
    }
    wxioFileFree(n);
    return 0;
}

// writev of every entry; a short write continues with the rest.
int x_WriteAll(int fd, const struct iovec *entries, int count)
{
    struct iovec iov[wxioVectorMax];
    if (count > wxioVectorMax) count = wxioVectorMax;
    memcpy(iov, entries, sizeof(struct iovec) * static_cast<size_t>(count));
    int first = 0;
    while (first < count) {
        // Skipping empty entries means writev has at least one byte to write, so a round does not
        // end with nothing left to advance.
        if (iov[first].iov_len == 0) {
            ++first;
            continue;
        }
        ssize_t n = writev(fd, iov + first, count - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        size_t done = static_cast<size_t>(n);
        // With entries of 5 and 10 bytes and 8 written, the first is finished, done drops to 3,
        // and the second continues at its fourth byte with 7 left.
        while (first < count && done >= iov[first].iov_len) {
            done -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
            iov[first].iov_len -= done;
        }
    }
    return 1;
}
}  // namespace

// ---------------------------------------------------------------------------
// The layer

void wxioFileStartup(void)
{
    std::lock_guard<std::mutex> g(x_StartLock);
    if (x_Started.load()) return;
    wxtdMutex_NewF(&wxioSlock, WXMM_COMMENT);
    // Stored after the mutex is created, so a thread that sees 1 in wxioEnsureStarted without
    // taking x_StartLock finds a usable wxioSlock.
    x_Started.store(1);
}

void wxioEnsureStarted(void)
{
    if (!x_Started.load()) wxioFileStartup();
}

// Only objects on the free queue are freed; files still open are not touched. A later call that
// goes through wxioEnsureStarted creates the mutex anew.
void wxioFileShutdown(void)
{
    std::lock_guard<std::mutex> g(x_StartLock);
    if (!x_Started.load()) return;
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    while (wxioFreeQueue) {
        wxioFile *f = wxioFreeQueue;
        wxioFreeQueue = f->nextFree;
        wxmmFreeF(f, WXMM_COMMENT);
    }
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    wxtdMutex_DeleteF(&wxioSlock, WXMM_COMMENT);
    x_Started.store(0);
}

wxtx wxioCopyText(const char *text, size_t len)
{
    // The allocator takes an int32_t size, so the length is capped to leave room for the NUL
    // within that range.
    if (len >= 0x7fffff00u) len = 0x7fffff00u - 1;
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    if (len) memcpy(p, text, len);
    p[len] = '\0';
    return wxtx{static_cast<uint32_t>(len), p};
}

void wxioFreeText(wxtx *text)
{
    if (text->ptr) wxmmFreeF(text->ptr, WXMM_COMMENT);
    text->ptr = nullptr;
    text->len = 0;
}

void wxioFileInitialize(wxioFile *f, uint32_t openFlags)
{
    memset(f, 0, sizeof *f);
    f->type = wxioFtGeneric;
    f->fd = File_GetStderrFD();
    f->openFlags = openFlags;
    f->state = 0;
}

wxioFile *wxioFileAlloc(uint32_t openFlags)
{
    wxioEnsureStarted();
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    wxioFile *f = wxioFreeQueue;
    if (f) wxioFreeQueue = f->nextFree;
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    if (!f) f = static_cast<wxioFile *>(wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(wxioFile), nullptr, WXMM_COMMENT));
    // A reused object still carries its old link and other fields; this clears them all, so the
    // caller gets the same state as from a fresh allocation.
    wxioFileInitialize(f, openFlags);
    return f;
}

// The memory goes to the queue, not back to the allocator. The three texts are freed here because
// wxioFileInitialize would later zero their pointers without releasing them.
void wxioFileFree(wxioFile *f)
{
    if (!f) return;
    wxioFreeText(&f->name);
    wxioFreeText(&f->path);
    wxioFreeText(&f->secondLine);
    f->state = 0;
    f->fd = 0;
    f->stream = nullptr;
    wxioEnsureStarted();
    wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
    f->nextFree = wxioFreeQueue;
    wxioFreeQueue = f;
    wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// Open and close

int wxioFileOpen(const wxtx *name, uint32_t type, uint32_t openFlags, wxioFileCallback callback, void *arg,
                 wxioFile **out)
{
    if (out) *out = nullptr;
    if (!out || !name || wxtxIsMissingOrEmpty(name)) return 2;
    uint32_t mode = openFlags & wxioOpenModeMask;
    if (mode != wxioOpenTruncate && mode != wxioOpenAppend && mode != wxioOpenRead) return 2;

    wxtx nameCopy = wxioCopyText(name->ptr, name->len);
    char second[wxioLineSize];
    second[0] = '\0';
    // With wxioOpenNoHeader the file is not inspected and counts as good, so the open never turns
    // to a unique name.
    uint32_t kind = wxioKindHeaderOk;
    if (!(openFlags & wxioOpenNoHeader))
        kind = wxioFileHeaderVerify(nameCopy.ptr, (openFlags & wxioOpenKeepSecondLine) ? second : nullptr,
                                    sizeof second);
    bool headerDue = false, created = false;
    switch (kind) {
    case wxioKindNoFile:
        headerDue = true;
        created = true;
        break;
    case wxioKindHeaderOk:
        // A good file opened for append keeps its header; truncating removes it, so it has to be
        // written again.
        headerDue = mode == wxioOpenTruncate;
        break;
    default: {
        wxioFileLogFailure(nameCopy.ptr, type, "Open", kind);
        int rc = wxioFileOpenUnique(&nameCopy, type, openFlags, callback, arg, out);
        wxioFreeText(&nameCopy);
        return rc;
    }
    }

    wxioFile *f = wxioFileAlloc(openFlags);
    if ((openFlags & wxioOpenKeepSecondLine) && second[0]) f->secondLine = wxioCopyText(second, strlen(second));
    // The object takes over nameCopy here and frees it with itself; only the branch for a foreign
    // file frees it by hand.
    f->path = nameCopy;
    f->name = wxioCopyText(nameCopy.ptr, nameCopy.len);
    f->type = type;

    int rc = (openFlags & wxioOpenStdio) ? x_OpenStream(f) : x_OpenDescriptor(f);
    if (rc != 0) return x_FailOpen(f, out, 2);

    f->state = wxioStateOpen | (created ? static_cast<uint32_t>(wxioStateCreated) : 0u);
    *out = f;

    if (headerDue && !(openFlags & wxioOpenNoHeader)) {
        rc = wxioFileHeaderWrite(f);
        if (rc != 0) return x_FailOpen(f, out, rc);
    }
    if (callback) {
        callback(f, arg);
        // The callback may close the object or clear *out; either one counts as a failed open.
        if (!*out || !x_IsOpen(f)) {
            *out = nullptr;
            return 2;
        }
    }
    if (openFlags & wxioOpenNonBlocking) {
        rc = wxioFileSetNonBlocking(f, 1);
        if (rc != 0) return x_FailOpen(f, out, rc);
    }
    if (openFlags & wxioOpenBuffered) {
        if (mode == wxioOpenRead || f->stream) return x_FailOpen(f, out, 2);
        wxtdMutex_WaitForLockF(&wxioSlock, WXMM_COMMENT);
        // The callback may already have given the file a buffer through wxioFileSetBuffered; that
        // one is kept.
        if (!f->buffer) wxioFileMakeBuffer(f, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 2048), 0);
        wxtdMutex_UnlockF(&wxioSlock, WXMM_COMMENT);
    }
    // Taken last, so the header line and whatever the callback wrote are included.
    // wxioFileCheckTruncation compares later sizes with this figure; a failed query counts as 0.
    int64_t real = wxioFileGetSize(f);
    wxioFileSizeSet(f, real > 0 ? static_cast<uint64_t>(real) : 0);
    return 0;
}

void wxioFileCloseHandle(wxioFile *f)
{
    if (f->stream) {
        fclose(f->stream);
        f->stream = nullptr;
    } else if (f->fd > 2) {
        File_Close(f->fd);
    }
    f->fd = 0;
    f->state &= ~(wxioStateOpen | wxioStateNonBlocking);
}

int wxioFileClose(wxioFile *f, uint32_t flags, wxioFileCallback callback, void *arg)
{
    if (!f || !x_IsOpen(f)) return 2;
    // Flush and unbuffering need the descriptor and the open state, so they come before
    // wxioFileCloseHandle clears both. Their results are not passed on: once the object was open,
    // close returns 0.
    wxioFileFlush(f);
    wxioFileSetNonBuffered(f);
    if (f->state & wxioStateNonBlocking) wxioFileSetNonBlocking(f, 0);
    if (callback) {
        callback(f, arg);
        // The callback closed the object itself, so there is no handle left to close and the
        // object must not be freed twice.
        if (!x_IsOpen(f)) return 0;
    }
    wxioFileCloseHandle(f);
    if (!(flags & wxioOpenKeepObject)) wxioFileFree(f);
    return 0;
}

int wxioFileSetNonBlocking(wxioFile *f, int on)
{
    if (!f) return 2;
    // Pending output leaves while the descriptor is still in its old mode. An object that is not
    // open fails here too, because wxioFileFlush returns 2 for it.
    if (wxioFileFlush(f) != 0) {
        wxlgReport_Inform(13212, wxlgModIo, wxlgSevAlert, f->path.ptr ? f->path.ptr : "");
        return 2;
    }
    int fd = f->stream ? fileno(f->stream) : f->fd;
    int ok = on ? File_Set_NonBlocking(fd) : File_UnSet_NonBlocking(fd);
    if (!ok) {
        f->lastErrno = static_cast<uint32_t>(errno);
        return 2;
    }
    if (on) f->state |= wxioStateNonBlocking;
    else f->state &= ~wxioStateNonBlocking;
    return 0;
}

void wxioLogFileIOError(int openResult, const char *path)
{
    if (!path) path = "";
    int number;
    switch (openResult) {
    case 1: number = 13312; break;
    case 2: number = 13316; break;
    case 3: number = 13310; break;
    case 4: number = 13314; break;
    case 5: number = 13313; break;
    case 6: number = 13318; break;
    case 7: number = 13315; break;
    case 8: number = 13317; break;
    default: {
        // Results without a message of their own carry errno as text, so callers must get here
        // before another call changes errno.
        char err[16];
        wxsmSnprintf(err, sizeof err, "%d", errno);
        wxlgReport_Inform(13319, wxlgModIo, wxlgSevInternal, path, err);
        return;
    }
    }
    wxlgReport_Inform(number, wxlgModIo, wxlgSevWarning, path);
}

// ---------------------------------------------------------------------------
// Writing

int wxioWriteOut(wxioFile *f, const struct iovec *entries, int count, uint64_t total)
{
    if (f->fd == 0) return 2;
    // The size is tested before the write, so the write that crosses the cap still goes out whole:
    // at 3000 bytes, 200 more make 3200, and later ones are dropped with result 0.
    if (f->fd == File_GetStderrFD() && wxioFileSize(f) >= wxioStderrCap) return 0;
    if (!x_WriteAll(f->fd, entries, count)) {
        f->lastErrno = static_cast<uint32_t>(errno);
        f->lastCount = 0;
        return 2;
    }
    wxioFileSizeAdd(f, total);
    f->lastCount = static_cast<uint32_t>(total);
    return 0;
}

// The caller holds the buffer's mutex. On failure used stays as it is, so the next flush tries the
// same bytes again.
int wxioWriteBufferOut(wxioFile *f)
{
    wxioWriteBuffer *b = f->buffer;
    if (!b->used) return 0;
    struct iovec one = {b->bytes, b->used};
    int rc = wxioWriteOut(f, &one, 1, b->used);
    if (rc != 0) return rc;
    b->used = 0;
    if (b->period > 0) wxioRescheduleFlush(b);
    return 0;
}

// Compares the size on disk with the bytes this object counted. With 5000 counted, a real size of
// 5200 means an outside append and leads to x_Reopen, while 0 means the file was emptied and gets
// its header back in place.
int wxioFileCheckTruncation(wxioFile *f)
{
    if (!x_IsOpen(f) || (f->openFlags & wxioOpenNoHeader) || x_InCheck == f) return 0;
    int64_t real = wxioFileGetSize(f);
    // A stdio stream counts what it still holds in the size; our own write
    // buffer does not, so its bytes stay where they are until the file is
    // known to be whole (flushed into a file emptied from outside they
    // would stand before its header).
    if (real != static_cast<int64_t>(wxioFileSize(f)) && f->stream) {
        if (wxioFileFlush(f) != 0) return 2;
        real = wxioFileGetSize(f);
    }
    const uint64_t believed = wxioFileSize(f);
    if (real == static_cast<int64_t>(believed)) return 0;

    uint32_t kind = real > static_cast<int64_t>(believed) ? wxioKindOverwritten : wxioKindTruncated;
    // A failed size query gives -1 and so counts as truncated; the test below keeps it from being
    // stored as a huge unsigned size.
    if (kind == wxioKindTruncated && (f->state & wxioStateNonBlocking)) {
        // A shrinking non-blocking file is not reported; take its size so
        // that the following writes do not flush each time.
        if (real >= 0) wxioFileSizeSet(f, static_cast<uint64_t>(real));
        return 0;
    }
    // Saved and restored because checks can nest: a report made while file A is checked may write
    // to file B, whose own check must put A back when it ends.
    wxioFile *outer = x_InCheck;
    x_InCheck = f;
    int rc = 0;
    if (real == 0 || real == 1) {
        // The header goes back first: writing the failure record may itself
        // report to this file (the event log), and such a line must not
        // become the file's first.  Lines still in the write buffer are set
        // aside and follow the header.
        char *held = nullptr;
        uint32_t heldLen = 0;
        if (f->buffer) {
            wxtdMutex_WaitForLockF(&f->buffer->mutex, WXMM_COMMENT);
            if (f->buffer->used) {
                held = static_cast<char *>(malloc(f->buffer->used));
                if (held) {
                    heldLen = f->buffer->used;
                    memcpy(held, f->buffer->bytes, heldLen);
                    f->buffer->used = 0;
                }
            }
            wxtdMutex_UnlockF(&f->buffer->mutex, WXMM_COMMENT);
        }
        if (!held) wxioFileFlush(f);
        // The count restarts from what the file really holds, so the header and the lines after it
        // are not taken for another outside change.
        wxioFileSizeSet(f, static_cast<uint64_t>(real));
        rc = wxioFileHeaderWrite(f);
        if (held) {
            // wxioWriteOut goes straight to the descriptor, so anything now in the write buffer
            // has to leave first or the held lines would overtake it.
            wxioFileFlush(f);
            struct iovec one = {held, heldLen};
            if (wxioWriteOut(f, &one, 1, heldLen) != 0 && rc == 0) rc = 2;
            free(held);
        }
        wxioFileLogFailure(f->path.ptr, f->type, "Write", kind);
    } else {
        wxioFileLogFailure(f->path.ptr, f->type, "Write", kind);
        rc = x_Reopen(f);
    }
    x_InCheck = outer;
    return rc;
}

int wxioFileWrite(wxioFile *f, const wxioVector *v)
{
    if (!f || !v || x_Mode(f) == wxioOpenRead) return 2;
    if (!x_IsOpen(f) && f->fd != File_GetStderrFD()) return 2;
    if (v->count <= 0) return 0;
    int count = v->count > wxioVectorMax ? wxioVectorMax : v->count;
    // The check may reopen the file and replace its stream, buffer and descriptor, so these are
    // looked at only afterwards.
    int rc = wxioFileCheckTruncation(f);
    if (rc != 0) return rc;

    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += v->entries[i].iov_len;

    if (f->stream) {
        for (int i = 0; i < count; ++i) {
            if (v->entries[i].iov_len == 0) continue;
            size_t w;
            do {
                clearerr(f->stream);
                errno = 0;
                // Written as one item of the full length, so the result is 1 or 0. errno is
                // cleared before each try so that an old EINTR cannot cause another round.
                w = fwrite(v->entries[i].iov_base, v->entries[i].iov_len, 1, f->stream);
            } while (w != 1 && errno == EINTR);
            if (w != 1) {
                f->lastErrno = static_cast<uint32_t>(errno);
                f->lastCount = 0;
                return 2;
            }
        }
        wxioFileSizeAdd(f, total);
        f->lastCount = static_cast<uint32_t>(total);
        return 0;
    }
    if (!f->buffer) return wxioWriteOut(f, v->entries, count, total);

    wxioWriteBuffer *b = f->buffer;
    wxtdMutex_WaitForLockF(&b->mutex, WXMM_COMMENT);
    uint64_t written = 0;
    bool emptied = false;
    for (int i = 0; i < count; ++i) {
        const char *p = static_cast<const char *>(v->entries[i].iov_base);
        size_t left = v->entries[i].iov_len;
        while (left > 0) {
            // With 2000 of 2048 bytes used, a 100-byte entry first fills the last 48, the full
            // 2048 are written, and the remaining 52 start the emptied buffer.
            size_t room = b->capacity - b->used;
            size_t k = left < room ? left : room;
            memcpy(b->bytes + b->used, p, k);
            b->used += static_cast<uint32_t>(k);
            p += k;
            left -= k;
            if (b->used < b->capacity) continue;
            uint32_t n = b->used;
            struct iovec one = {b->bytes, n};
            // A failed write leaves the buffer full. The next call then finds no room, copies
            // nothing and tries to write the full buffer again before taking new bytes.
            if (wxioWriteOut(f, &one, 1, n) != 0) {
                wxtdMutex_UnlockF(&b->mutex, WXMM_COMMENT);
                return 2;
            }
            written += n;
            b->used = 0;
            emptied = true;
        }
    }
    if (emptied && b->period > 0) wxioRescheduleFlush(b);
    // Counts only bytes that reached the descriptor during this call; it is 0 when everything
    // still fitted in the buffer.
    f->lastCount = static_cast<uint32_t>(written);
    wxtdMutex_UnlockF(&b->mutex, WXMM_COMMENT);
    return 0;
}

int wxioFilePrintf(wxioFile *f, const char *format, va_list args)
{
    if (!f || !format) return 2;
    if (f->stream) {
        if (!x_IsOpen(f) || x_Mode(f) == wxioOpenRead) return 2;
        int n;
        do {
            va_list ap;
            // vfprintf uses up the argument list, so each try needs its own copy.
            va_copy(ap, args);
            errno = 0;
            n = vfprintf(f->stream, format, ap);
            va_end(ap);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            f->lastErrno = static_cast<uint32_t>(errno);
            f->lastCount = 0;
            return 2;
        }
        // Counted like any other write, or the next write would take the
        // stream's own output for an outside append.
        wxioFileSizeAdd(f, static_cast<uint64_t>(n));
        f->lastCount = static_cast<uint32_t>(n);
        return 0;
    }
    char buf[wxioLineSize];
    va_list ap;
    va_copy(ap, args);
    int n = wxsmVsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    wxioVector v;
    v.entries[0].iov_base = buf;
    // A formatting error or empty output becomes an empty entry, which writes nothing. The open
    // and mode checks for descriptors are left to wxioFileWrite.
    v.entries[0].iov_len = static_cast<size_t>(n > 0 ? n : 0);
    v.count = 1;
    return wxioFileWrite(f, &v);
}

// ---------------------------------------------------------------------------
// Reading, flushing, sizes

int wxioFileRead(wxioFile *f, wxtx *buffer)
{
    if (!f || !x_IsOpen(f) || x_Mode(f) != wxioOpenRead) return 2;
    if (!buffer || wxtxIsMissingOrEmpty(buffer)) return 0;
    if (f->stream) {
        // fgets counts the NUL in its size, so a length of 100 yields at most 99 characters of the
        // line.
        int size = buffer->len > INT_MAX ? INT_MAX : static_cast<int>(buffer->len);
        if (!fgets(buffer->ptr, size, f->stream)) {
            buffer->len = 0;
            f->lastCount = 0;
            if (ferror(f->stream)) {
                f->lastErrno = static_cast<uint32_t>(errno);
                return 2;
            }
            return 0;
        }
        buffer->len = static_cast<uint32_t>(strlen(buffer->ptr));
    } else {
        size_t n = 0;
        if (!File_Read(f->fd, buffer->ptr, buffer->len, &n)) {
            f->lastErrno = static_cast<uint32_t>(errno);
            f->lastCount = 0;
            buffer->len = 0;
            return 2;
        }
        buffer->len = static_cast<uint32_t>(n);
    }
    f->lastCount = buffer->len;
    return 0;
}

// Takes the buffer's mutex itself, so code that already holds it must call wxioWriteBufferOut
// instead. A file open for reading has nothing to flush and gives 0, while an object that is not
// open gives 2.
int wxioFileFlush(wxioFile *f)
{
    if (!f || !x_IsOpen(f)) return 2;
    if (x_Mode(f) == wxioOpenRead) return 0;
    if (f->stream) {
        if (fflush(f->stream) != 0) {
            f->lastErrno = static_cast<uint32_t>(errno);
            return 2;
        }
        return 0;
    }
    if (f->fd == 0) return 2;
    if (f->buffer) {
        wxtdMutex_WaitForLockF(&f->buffer->mutex, WXMM_COMMENT);
        int rc = wxioWriteBufferOut(f);
        wxtdMutex_UnlockF(&f->buffer->mutex, WXMM_COMMENT);
        if (rc != 0) return rc;
    }
    if (!File_Flush(f->fd)) {
        f->lastErrno = static_cast<uint32_t>(errno);
        return 2;
    }
    return 0;
}

int64_t wxioFileGetSize(wxioFile *f)
{
    if (!f || !x_IsOpen(f)) return 0;
    if (f->stream) return Util_GetFileSize(f->stream);
    return File_Size(f->fd);
}

int wxioFileExists(const wxtx *name)
{
    if (!name || wxtxIsMissingOrEmpty(name)) return 0;
    // The name need not end in a NUL, which open requires, so a terminated copy is used. A file
    // that exists but cannot be read gives 0.
    wxtx copy = wxioCopyText(name->ptr, name->len);
    int fd = open(copy.ptr, O_RDONLY | O_CLOEXEC);
    wxioFreeText(&copy);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}
