// The document tree of the administration server's document server: an
// index of the files under the root mapping, kept as directory records
// with their files in AVL trees ordered by root name (the name without
// the extensions that name its media type, language or encoding), filled
// lazily as requests walk through directories and rescanned when they
// change; the data cache of mapped documents with their entity tags; and
// the look-up of a request path into candidate documents.
//
// Every name that reaches the file system is the decoded name stored in
// the tree, checked once: no component is empty, ".", "..", or holds "/",
// "\", NUL or a control character, and nothing that resolves outside the
// root mapping (through a symbolic link) is entered or served.
#ifndef ADM_SCAN_H
#define ADM_SCAN_H

#include <cstdint>
#include <ctime>

#include "io/admfile.h"
#include "io/admutil.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace marlposta {

struct FileScanMatch;

// Directory record flags.
enum : uint8_t {
    DirScanPinned = 0x01, DirScanReal = 0x02, DirScanInUse = 0x04, DirScanFound = 0x08, DirScanRecursive = 0x10
};
// Directory kinds.
enum : int32_t { DirKindNormal = 1, DirKindCGI = 2 };

struct DirScan {
    uint32_t index;
    uint32_t name;         // name pool offset; 0 for the root
    uint32_t path;         // name pool offset of an own file-system path (ends in "/"), or 0
    Tree     files;
    int32_t  firstChild;
    int32_t  nextSibling;
    int32_t  parent;
    uint32_t dirTime;
    void    *protection;
    int64_t  lastScan;
    uint32_t quietScans;
    int32_t  kind;
    uint8_t  flags;
};

// File record flags.
enum : uint8_t {
    FileScanCached = 0x01, FileScanInUse = 0x02, FileScanRemove = 0x04, FileScanFound = 0x08, FileScanStale = 0x10
};
// The type of every file of a CGI-program directory.
enum : int32_t { FileScanTypeCGI = -2 };

struct FileScan {
    uint32_t index;
    uint32_t hits;
    uint32_t name;
    int32_t  size;
    int64_t  mtime;
    FileMap *data;
    int32_t  type;
    int32_t  language;
    int32_t  charset;
    int32_t  encoding;
    uint32_t rootLength;
    void    *protection;
    uint32_t next;
    uint32_t dir;
    uint16_t refCount;
    uint8_t  flags;
};

// What the tree order compares: a name, the characters before its first
// "." (after the first character), and its parse, made when first needed.
struct ScanKey {
    const char *name;
    uint32_t    prefixLength;
    uint8_t     parsed;
    int32_t     type, language, charset, encoding;
    uint32_t    rootLength;
};

// The protection record of a document: nothing is protected here.
struct ScanProtection {
    uint32_t kinds;
    void    *realm;
};

// Path limits: request paths and built file-system paths, and components.
enum : uint32_t { ScanMaxPath = 4096, ScanMaxComponent = 256 };

// Answers of the look-up.
enum : int32_t {
    ScanOK = 0, ScanNoMemory = -1, ScanNotFound = -2, ScanNotReadable = -4, ScanDirectory = -7, ScanBadPath = -8,
    ScanListing = -9, ScanBadAlias = -8, ScanAliasTaken = -11, ScanTooLong = -99
};

extern DirScan   *padsDirs;
extern uint32_t   nDirCount, nDirSpace;
extern FileScan  *pafsFiles;
extern uint32_t   nFileCount, nFileSpace;
extern TextPool   tpName;
extern uint8_t    bInitialized;
extern uint32_t  *panCachedFiles;
extern uint32_t   nCacheCount, nCacheSpace;
extern int32_t    cbTotalCachedBytes;
extern wxtdRWLockT rwlFileDirScan;
extern wxtdMutexT  mFileScanSlot, mFileRefCount, mFileCache;

// ---- The tree ---------------------------------------------------------------

// The root mapping: 0; -4 when the path is not a directory; -1 out of memory.
int32_t Scan_ReadRootDirectory(const char *path, int32_t kind, int recursive);
// A further mapping under an alias URL path: 0; -8 bad alias; -4 not a
// directory; -11 already mapped; -1 out of memory.
int32_t Scan_ReadAliasedDirectory(const char *path, const char *alias, int32_t kind, int recursive);
// The ids and root length of a file name: 1 when its last extension named a
// known media type or encoding, else 0.
int  Scan_ParseFilename(const char *name, int32_t *type, int32_t *language, int32_t *charset, int32_t *encoding,
                        uint32_t *rootLength);
// Releases the whole tree with every record and mapping.
void Scan_CleanUp(void);
void Scan_Compact(void);
void Scan_UncacheFiles(void);
void Scan_UnprotectFiles(void);

// Called with rwlFileDirScan held shared; they return with it held shared.
int32_t x_ScanDir(uint32_t dir, int64_t now, int *scanned);
int32_t x_AddDir(uint32_t parent, const char *name);
// The tree order of a scan key against a file record.
int  x_Compare(uint32_t file, const void *key);

// ---- The data cache -----------------------------------------------------------

// The document's contents with a reference (rwlFileDirScan held shared),
// or null with the error: -1 no memory, -2 not found, -3 no access, -99
// anything else.
const char *Scan_GetFileData(uint32_t file, time_t *mtime, uint32_t *size, int32_t *language, int32_t *charset,
                             int32_t *encoding, int32_t *error);
// Gives a reference back (takes rwlFileDirScan itself).
void     Scan_ReleaseFileData(uint32_t file);
uint16_t Scan_GetRefCount(uint32_t file);
// The entity tag of a document that holds data: 1 with the tag (at most 40
// bytes with the terminator), 0 when none can be made.
int      Scan_ComputeEntityTag(char *out, uint32_t file);

// ---- The look-up (rwlFileDirScan held shared) ---------------------------------

// The offset after the last directory component the walk could follow; 0
// when a component is empty or cannot be unescaped; -8 when one is ".",
// begins with "..", or decodes to a name no document can have.
int32_t x_ParseDir(char *path, uint32_t *dir, int scanAllowed);
// The candidates of a path (see the answers above); restOffset is where a
// "/" or "?" after the document's name stands, 0 when none.
int32_t Scan_FindMatches(const char *path, ScanProtection *dirProtection, FileScanMatch *match, uint32_t *dir,
                         uint32_t maximum, uint32_t *restOffset, uint32_t *count, int listingAllowed);
// Whether the document a request path names is drafted without reading a
// file: every candidate is mapped and kept, and no directory on the way is
// due for a rescan (takes rwlFileDirScan itself).
int Scan_IsDocumentHeld(const char *path);
// what: 0 a file by name, 1 a directory by name, 2 a file by URL path.
enum : int { ScanNameFile = 0, ScanNameDir = 1, ScanNameURL = 2 };
int  Scan_GetName(char *buffer, uint32_t slot, uint32_t size, int withPath, int what);
FileScan *Scan_GetFileScanPtr(uint32_t file);
DirScan  *Scan_GetDirScanPtr(uint32_t dir);
int  Scan_CompareDirNames(const void *a, const void *b);
int32_t Scan_GetMimeType(uint32_t file);
const ScanProtection *Scan_GetProtInfo(uint32_t file, uint32_t kinds);

}  // namespace marlposta

#endif
