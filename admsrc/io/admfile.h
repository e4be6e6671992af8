// The administration server's small file layer: documents mapped into
// memory for serving and the directory reading of the document tree.
// Opening for writing and a file's time and size are the runtime
// library's (File_Open, File_GetInfo, File_GetLastMod in utl/wxut.h).
#ifndef ADMFILE_H
#define ADMFILE_H

#include <cstdint>
#include <ctime>
#include <sys/types.h>

namespace marlposta {

// A document mapped into memory: read-only, shared, the whole file; the
// descriptor stays open while mapped.  An empty file's data points at the
// record itself, so that data is never null.
struct FileMap {
    int32_t     descriptor;
    const char *data;
    uint32_t    length;
    time_t      mtime;
    // What names the mapped file besides: the file a path leads to now may
    // be another one with the same time and size (a copy renamed into
    // place), or the same one rewritten within the same second.
    dev_t       device;
    ino_t       inode;
    long        mtimeNsec;
};

enum : int {
    FileMap_OK = 0, FileMap_NoMemory = -1, FileMap_NotFound = -2, FileMap_NoAccess = -3, FileMap_Other = -99
};

// The mapping of a regular file, or null with the error: -2 the file does
// not exist, a component is not a directory or the path is invalid; -3
// access denied; -1 out of memory; -99 anything else (a file that is not
// a regular file among them).
FileMap *FileMap_New(const char *path, int *error);
void     FileMap_Delete(FileMap *map);
int      FileMap_GetInfo(const FileMap *map, time_t *mtime, uint32_t *length, const char **data);
// Whether the file still has the time and size it was mapped with.
bool     FileMap_StillOK(const FileMap *map);
// Whether path still leads to the mapped file, unchanged to the
// nanosecond.
bool     FileMap_StillAtPath(const FileMap *map, const char *path);

// A directory entry: the last component of a path, its time, size and kind.
// DirEntryLink: the entry itself is a symbolic link (the rest describes
// what it leads to).
enum : uint32_t { DirEntryDirectory = 0x01, DirEntryRegular = 0x02, DirEntryExecutable = 0x04, DirEntryLink = 0x08 };
struct DirEntry {
    char     name[257];
    time_t   mtime;
    int64_t  size;
    uint32_t flags;
};
struct DirHandle;

// -6 when the path cannot be read or is not a directory; else 0, with
// *changed 1 and *stored replaced when the directory's time (low 32 bits)
// differs from it.
int  Dir_CheckMod(int *changed, uint32_t *stored, const char *path);
// 0 with the entry of the path's last component, -3 when it cannot be read.
int  Dir_GetFileInfo(const char *path, DirEntry *entry);
// 0, or -6 when the directory cannot be opened.
int  Dir_OpenDir(DirHandle **handle, const char *path);
// 0 with the next entry ("." and ".." skipped); -3 when its status cannot
// be read (the entry is consumed); -2 at the end.
int  Dir_ReadDir(DirHandle *handle, DirEntry *entry);
void Dir_CloseDir(DirHandle *handle);
void Dir_ReleaseModInfo(void);
// 0 when the path opens as a directory; else event 13302 and -6.
int  Dir_ValidateDir(const char *path);

}  // namespace marlposta

#endif
