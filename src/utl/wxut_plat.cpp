// Thin wrappers over files, directories and the environment.  They fix the
// open modes and permissions of the files the server creates and turn errno
// into the small codes that the file layer reports; none reports anything
// itself and errno stays as the system left it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/wxut.h"
#include "utl/wxut_int.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"

// ---------------------------------------------------------------------------
// Files by descriptor
// ---------------------------------------------------------------------------

int File_OpenResultOfErrno(int err)
{
    switch (err) {
    case EEXIST: return WXUT_FOPEN_EXISTS;
    case ENOENT: return WXUT_FOPEN_NOENT;
    case EACCES: case EPERM: return WXUT_FOPEN_ACCESS;
    // A path through a file, or one too long, is no path.
    case EINVAL: case ENOTDIR: case ENAMETOOLONG: return WXUT_FOPEN_INVAL;
    case EISDIR: return WXUT_FOPEN_ISDIR;
    // The process's table or the system's is full.
    case EMFILE: case ENFILE: return WXUT_FOPEN_MFILE;
    // A link refused by O_NOFOLLOW also ends here: open reports it as ELOOP, which has no code of
    // its own.
    default: return WXUT_FOPEN_OTHER;
    }
}

// Sets *fd only together with WXUT_FOPEN_OK; on any other result the caller's variable keeps its
// old value.
int File_Open(int *fd, const char *path, int mode)
{
    int flags;
    switch (mode) {
    case WXUT_FMODE_APPEND:   flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case WXUT_FMODE_TRUNCATE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case WXUT_FMODE_READ:     flags = O_RDONLY; break;
    default: return WXUT_FOPEN_OTHER;
    }
    if (!fd || !path) return WXUT_FOPEN_INVAL;
    // A file written is never reached through a link in its own place: the
    // writer may be root, and the folder may be writable by others.
    if (mode != WXUT_FMODE_READ) flags |= O_NOFOLLOW;
    // O_CLOEXEC keeps the descriptor out of programs that the process executes. The 0640 counts
    // only when this call creates the file, less the umask; an existing file keeps its
    // permissions.
    int d = open(path, flags | O_CLOEXEC, 0640);
    if (d < 0) return File_OpenResultOfErrno(errno);
    *fd = d;
    return WXUT_FOPEN_OK;
}

// Reads the whole flag set and writes it back with one bit changed, so that others such as
// O_APPEND survive. Descriptors duplicated from this one share the flags and see the change too.
static int File_ChangeStatusFlag(int fd, int flag, int on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return 0;
    fl = on ? (fl | flag) : (fl & ~flag);
    return fcntl(fd, F_SETFL, fl) < 0 ? 0 : 1;
}

int File_Set_NonBlocking(int fd) { return File_ChangeStatusFlag(fd, O_NONBLOCK, 1); }

int File_UnSet_NonBlocking(int fd) { return File_ChangeStatusFlag(fd, O_NONBLOCK, 0); }

// For a nonzero size, 1 with *count at 0 means the end of the file. On failure *count is not
// written.
int File_Read(int fd, void *buf, size_t size, size_t *count)
{
    ssize_t n = read(fd, buf, size);
    if (n < 0)
        return 0;
    *count = (size_t)n;
    return 1;
}

int File_Write(int fd, const void *buf, size_t len) { return write(fd, buf, len) < 0 ? 0 : 1; }

int File_WriteV(int fd, const struct iovec *entries, int count) { return writev(fd, entries, count) < 0 ? 0 : 1; }

// Fails on descriptors that cannot be synchronised, such as pipes.
int File_Flush(int fd) { return fdatasync(fd) == 0 ? 1 : 0; }

int File_Seek(int fd, int64_t offset, int whence) { return lseek(fd, (off_t)offset, whence) < 0 ? 0 : 1; }

// The -1 keeps a failed call apart from an empty file, which gives 0.
int64_t File_Size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

int File_Close(int fd)
{
    close(fd);
    return 0;
}

int File_GetStderrFD(void) { return 2; }

// ---------------------------------------------------------------------------
// Files by name
// ---------------------------------------------------------------------------

int File_GetInfo(const char *path, int64_t *mtime, uint64_t *size)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        *size = 0;
        // Only the size gets a defined value on failure; *mtime is left as it was.
        return 0;
    }
    *mtime = (int64_t)st.st_mtime;
    *size = (uint64_t)st.st_size;
    return 1;
}

int File_GetLastMod(const char *path, struct tm *out, int gmt)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    // The time is built in a local, so *out changes only when both the stat and the conversion
    // succeed.
    struct tm tm;
    struct tm *r = gmt ? wxdtGetCachedSSgmtime((int64_t)st.st_mtime, &tm)
                       : wxdtCachedSSlocaltime((int64_t)st.st_mtime, &tm);
    if (!r)
        return 0;
    *out = tm;
    return 1;
}

// Gives 0 when the size cannot be read, so a failure looks like an empty file. Both branches run
// on to the same pdehptrf and ZizTerminate, which undo the set-up above.
int64_t Util_GetFileSize(FILE *fp)
{
    volatile int64_t size = 0;
    pdehCtx ctx;
    pdehFrame frame;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    pdehpinf(&ctx, &frame);
    if (PDEH_ARM(frame) == 0) {
        struct stat st;
        if (fstat(fileno(fp), &st) == 0)
            size = (int64_t)st.st_size;
    } else {
        size = 0;
    }
    pdehptrf(&ctx, &frame);
    ZizTerminate(&ctx);
    return size;
}

// stat follows links, so a link to a regular file counts as a file, while a directory or a
// dangling link does not.
int Platform_IsAFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int Platform_DoesFileExist(const char *path) { return Platform_IsAFile(path); }

// rename replaces an existing target and fails between file systems. A 0 can also come from the
// chmod, and then the file already stands under its new name.
int Platform_MoveFile(const char *from, const char *to)
{
    if (rename(from, to) != 0)
        return 0;
    return chmod(to, 0600) == 0 ? 1 : 0;
}

int Platform_DeleteFile(const char *path) { return remove(path) == 0 ? 1 : 0; }

// The caller owns the returned buffer and releases it with wxmmFreeF.
char *Platform_GetWorkingDirectory(void)
{
    char *buf = (char *)wxmmMallocF(pDefaultCtx_wxmmg, 4097, nullptr, WXMM_COMMENT);
    if (!getcwd(buf, 4096)) {
        wxmmFreeF(buf, WXMM_COMMENT);
        return nullptr;
    }
    return buf;
}

static char *Platform_CopyN(const char *s, size_t n)
{
    char *c = (char *)wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen((uint64_t)n + 1), nullptr, WXMM_COMMENT);
    memcpy(c, s, n);
    c[n] = '\0';
    return c;
}

// The path must exist. A directory is returned as given; for a file the last component is cut off,
// so "/a/b.txt" gives "/a" and "b.txt" gives ".". The caller frees the result.
char *Platform_GetDirectoryPart(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return nullptr;
    size_t len = strlen(path);
    if (len >= 0x7fffff00u)
        return nullptr;
    char *dir;
    if (S_ISDIR(st.st_mode)) {
        dir = Platform_CopyN(path, len);
    } else {
        const char *slash = strrchr(path, '/');
        if (!slash)
            dir = Platform_CopyN(".", 1);
        else if (slash == path)
            dir = Platform_CopyN("/", 1);   // a file in the root directory
        else
            dir = Platform_CopyN(path, (size_t)(slash - path));
    }
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        wxmmFreeF(dir, WXMM_COMMENT);
        return nullptr;
    }
    return dir;
}

// Appends an entry for each name that passes the prefix, the stat and the filter. "." and ".." are
// not left out specially. A null filter accepts everything.
int Platform_DirScan(DirScanT *rec, const char *dir, const char *prefix, DirScanFilterFn filter)
{
    WXUT_ASSERT(rec && dir && (rec->flags & DIRSCAN_INIT) && (rec->flags & DIRSCAN_CTX) &&
                    !(rec->flags & DIRSCAN_SCANNED),
                wxdgasrtUInt, rec ? rec->flags : 0);
    size_t cmpLen = 0;
    if (prefix) {
        const char *dot = strchr(prefix, '.');
        // Only the part of the prefix before its first dot is compared: "log.txt" compares 3
        // characters and also matches "logger".
        cmpLen = dot ? (size_t)(dot - prefix) : strlen(prefix);
    }
    DIR *d = opendir(dir);
    if (!d)
        return 5;
    size_t dirLen = strlen(dir);
    // The record keeps the caller's pointer, not a copy, so the directory string must live as long
    // as pDir is used.
    rec->pDir = dir;
    rec->dirLen = (uint32_t)dirLen;
    for (struct dirent *e = readdir(d); e; e = readdir(d)) {
        const char *name = e->d_name;
        if (prefix) {
            const char *base = strrchr(name, '/');
            base = base ? base + 1 : name;
            if (strncmp(base, prefix, cmpLen) != 0)
                continue;
        }
        size_t nameLen = strlen(name);
        size_t plen = dirLen + 1 + nameLen;
        if (plen >= 0x7fffff00u)
            continue;
        char *path = (char *)wxmmMallocF(rec->pCtx, wxmmRequestLen((uint64_t)plen + 1), nullptr, WXMM_COMMENT);
        memcpy(path, dir, dirLen);
        path[dirLen] = '/';
        memcpy(path + dirLen + 1, name, nameLen + 1);
        struct stat st;
        if (stat(path, &st) != 0 || (filter && filter(path) == 0)) {
            wxmmFreeF(path, WXMM_COMMENT);
            continue;
        }
        // The array grows by 10 whenever the count reaches a multiple of 10: room for 10 at entry
        // 0, for 20 at entry 10. No capacity is stored, so nEntries must rise only by single steps
        // here.
        if (rec->nEntries % 10 == 0) {
            int32_t bytes = wxmmRequestArrayLen((uint64_t)rec->nEntries + 10, sizeof(DirFileEnt));
            rec->pEntries = rec->pEntries
                                ? (DirFileEnt *)wxmmReallocF(rec->pEntries, bytes, WXMM_COMMENT)
                                : (DirFileEnt *)wxmmMallocF(rec->pCtx, bytes, nullptr, WXMM_COMMENT);
        }
        DirFileEnt *ent = &rec->pEntries[rec->nEntries++];
        ent->mtime = (int64_t)st.st_mtime;
        ent->size = (uint32_t)(uint64_t)st.st_size;
        ent->pathLen = (uint32_t)plen;
        // The path block now belongs to the record; only rejected paths are freed in this loop.
        ent->pPath = path;
        rec->totalSize += (uint64_t)st.st_size;
    }
    // On this failure the entries stay in the record, but DIRSCAN_SCANNED is not set.
    if (closedir(d) != 0)
        return 2;
    rec->flags |= DIRSCAN_SCANNED;
    return 0;
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

const char *Platform_GetEnvVariable(const char *name) { return getenv(name); }

// An existing variable is overwritten. Success is 0 here, unlike the file functions above that
// answer 1.
int Platform_SetEnvVariable(const char *name, const char *value) { return setenv(name, value, 1) == 0 ? 0 : -1; }
