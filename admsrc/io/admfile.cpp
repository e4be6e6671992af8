// Mapped documents, file times and directory reading.
#include "io/admfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

// Serves two independent jobs: mapping whole documents read-only, and walking directories. A
// FileMap_New record keeps the descriptor, times and identity seen at mapping time; the two
// StillOK and StillAtPath checks compare a fresh status with them, and FileMap_Delete gives
// everything back. A DirHandle from Dir_OpenDir holds the open stream and a path buffer whose
// first pathLength bytes are the directory with its slash; Dir_ReadDir writes each entry name
// behind them, so one handle serves one reader at a time. Dir_CloseDir ends it.
struct DirHandle {
    DIR  *dir;
    char  path[4096];
    size_t pathLength;
};

namespace {
void x_Fill(DirEntry *e, const char *name, const struct stat &st)
{
    snprintf(e->name, sizeof e->name, "%s", name);
    e->mtime = st.st_mtime;
    e->size = st.st_size;
    e->flags = 0;
    if (S_ISDIR(st.st_mode)) e->flags |= DirEntryDirectory;
    if (S_ISREG(st.st_mode)) e->flags |= DirEntryRegular;
    // One execute bit of owner, group or others is enough, so the flag does not say that this
    // process may run the file. Directories are left out, as their execute bits mean search
    // permission.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) e->flags |= DirEntryExecutable;
}
}  // namespace

FileMap *FileMap_New(const char *path, int *error)
{
    *error = FileMap_OK;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test
    // below then turns it away.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP ? FileMap_NotFound
                 : errno == EACCES || errno == EPERM                                              ? FileMap_NoAccess
                 : errno == ENOMEM                                                                ? FileMap_NoMemory
                                                                                                  : FileMap_Other;
        return nullptr;
    }
    struct stat st;
    // The size limit of 2^31 - 1 bytes lets the length fit 32 bits without loss.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7fffffff) {
        close(fd);
        *error = FileMap_Other;
        return nullptr;
    }
    const uint32_t length = static_cast<uint32_t>(st.st_size);
    void *data = nullptr;
    // mmap refuses a length of zero, so an empty file gets no mapping.
    if (length) {
        data = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            *error = errno == ENOMEM ? FileMap_NoMemory : FileMap_Other;
            return nullptr;
        }
    }
    auto *map = static_cast<FileMap *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(FileMap)), &initValZero_wxmmg, WXMM_COMMENT));
    map->descriptor = fd;
    map->data = length ? static_cast<const char *>(data) : reinterpret_cast<const char *>(map);
    map->length = length;
    map->mtime = st.st_mtime;
    map->device = st.st_dev;
    map->inode = st.st_ino;
    map->mtimeNsec = st.st_mtim.tv_nsec;
    return map;
}

void FileMap_Delete(FileMap *map)
{
    if (!map) return;
    // The length decides, not data: for an empty file data points at the record, which must not be
    // unmapped.
    if (map->length) munmap(const_cast<char *>(map->data), map->length);
    close(map->descriptor);
    wxmmFreeF(map, WXMM_COMMENT);
}

int FileMap_GetInfo(const FileMap *map, time_t *mtime, uint32_t *length, const char **data)
{
    if (mtime) *mtime = map->mtime;
    if (length) *length = map->length;
    if (data) *data = map->data;
    return 1;
}

// Asks the open descriptor, so a new file renamed over the path goes unnoticed here;
// FileMap_StillAtPath catches that by going through the path.
bool FileMap_StillOK(const FileMap *map)
{
    struct stat st;
    return map && fstat(map->descriptor, &st) == 0 && st.st_mtime == map->mtime &&
           st.st_size == static_cast<off_t>(map->length);
}

bool FileMap_StillAtPath(const FileMap *map, const char *path)
{
    struct stat st;
    return map && path && stat(path, &st) == 0 && st.st_dev == map->device && st.st_ino == map->inode &&
           st.st_mtime == map->mtime && st.st_mtim.tv_nsec == map->mtimeNsec &&
           st.st_size == static_cast<off_t>(map->length);
}

// A directory's time moves when entries are added, removed or renamed, not when a file in it is
// rewritten. On -6 the stored time stays as it was.
int Dir_CheckMod(int *changed, uint32_t *stored, const char *path)
{
    struct stat st;
    *changed = 0;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -6;
    const uint32_t t = static_cast<uint32_t>(st.st_mtime);
    if (t != *stored) {
        *stored = t;
        *changed = 1;
    }
    return 0;
}

int Dir_GetFileInfo(const char *path, DirEntry *entry)
{
    struct stat st;
    if (stat(path, &st) != 0) return -3;
    // A path ending in a slash gives an empty name.
    const char *slash = strrchr(path, '/');
    x_Fill(entry, slash ? slash + 1 : path, st);
    return 0;
}

int Dir_OpenDir(DirHandle **handle, const char *path)
{
    *handle = nullptr;
    size_t n = strlen(path);
    // Leaves room for a slash, a 256-byte name and the NUL: the longest path let through, 3837
    // bytes, needs 3837 + 1 + 256 + 1 = 4095 of the 4096.
    if (n + 258 >= sizeof(DirHandle::path)) return -6;
    DIR *d = opendir(path);
    if (!d) return -6;
    auto *h = static_cast<DirHandle *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(DirHandle)), nullptr, WXMM_COMMENT));
    h->dir = d;
    memcpy(h->path, path, n + 1);
    // "/docs" becomes "/docs/" with pathLength 6, while "/" stays as it is. The slash overwrites
    // the NUL; the next name copied in brings its own.
    if (n && path[n - 1] != '/') h->path[n++] = '/';
    h->pathLength = n;
    *handle = h;
    return 0;
}

int Dir_ReadDir(DirHandle *h, DirEntry *entry)
{
    for (;;) {
        errno = 0;
        struct dirent *de = readdir(h->dir);
        if (!de) return -2;
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        const size_t n = strlen(de->d_name);
        if (n > 256) return -3;
        memcpy(h->path + h->pathLength, de->d_name, n + 1);
        struct stat st, lst;
        // stat follows links, so a dangling link ends here with -3; the caller can go on reading
        // with the next call.
        if (stat(h->path, &st) != 0) return -3;
        x_Fill(entry, de->d_name, st);
        // Only lstat sees the link itself.
        if (lstat(h->path, &lst) == 0 && S_ISLNK(lst.st_mode)) entry->flags |= DirEntryLink;
        return 0;
    }
}

void Dir_CloseDir(DirHandle *h)
{
    if (!h) return;
    closedir(h->dir);
    wxmmFreeF(h, WXMM_COMMENT);
}

void Dir_ReleaseModInfo(void) {}

int Dir_ValidateDir(const char *path)
{
    DIR *d = path ? opendir(path) : nullptr;
    if (d) {
        closedir(d);
        return 0;
    }
    wxlgReport_Inform(13302, wxlgModIo, wxlgSevWarning, path ? path : "");
    return -6;
}

}  // namespace marlposta
