// Runtime utilities: text pools and growable arrays, status codes, hash
// index, time values, environment table and installation directories,
// file and platform wrappers, resource usage, base64 and hashing, regular
// expressions.
//
// Results: the hash index, the regular expressions, the directory scan
// and the built-in documents' access callbacks answer status codes, 0 for
// done (the shared codes below: WXSTATUS_SUCCESS, WXSTATUS_FAILURE, the
// hash index's WXSTATUS_UT_ codes; the callbacks the parser's 202 and
// 203); the file, text, array, pool and tree helpers answer 1 for done and
// 0 for not, and the escape helpers 0 or -1 for cut short.  Each call
// states its answer where it is declared.
#ifndef WXUT_H
#define WXUT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/resource.h>
#include <ctime>
#include <cstdio>
#include <atomic>
#include <sys/uio.h>
#include <regex.h>

#include "threading/wxtd.h"
#include "string/wxstr.h"

struct wxmmCtx;

// ---------------------------------------------------------------------------
// Resource usage
// ---------------------------------------------------------------------------

// Set while the major page faults rise faster than the configured delta;
// the fiber scheduler reports it and clears it.
extern std::atomic<uint32_t> wxutRusagePagFaulted;
// The major-fault delta (internal setting PAGEFAULTDELTA, default 10).
extern uint32_t wxutRusagePageFaultDelta;

void wxutRusageInit(void);
void wxutRusageTerm(void);
// getrusage for the process or the calling thread, with the resident size
// of the process in the maximum-resident-size field (kilobytes); returns
// getrusage's result.
int wxutGetRusage(int who, struct rusage *out);
// The process's resident memory that is its own, in bytes: the resident
// pages less those shared with their files (the program's and libraries'
// mapped code and data, which the system can drop and read again); 0 when
// the process's statm file cannot be read.
uint64_t wxutPrivateResidentBytes(void);

// ---------------------------------------------------------------------------
// Files, directories and the environment
// ---------------------------------------------------------------------------

// File_Open results.
enum wxutFileOpenResult : int {
    WXUT_FOPEN_OK = 0, WXUT_FOPEN_EXISTS = 1, WXUT_FOPEN_NOENT = 2, WXUT_FOPEN_ACCESS = 3,
    WXUT_FOPEN_INVAL = 4, WXUT_FOPEN_ISDIR = 6, WXUT_FOPEN_MFILE = 7, WXUT_FOPEN_OTHER = 9
};
// File_Open modes.
enum wxutFileOpenMode : int { WXUT_FMODE_APPEND = 1, WXUT_FMODE_TRUNCATE = 2, WXUT_FMODE_READ = 3 };

// Opens with mode 0640 for new files and close-on-exec; a File_Open result.
int     File_Open(int *fd, const char *path, int mode);
// The File_Open result that an errno of open(2) stands for.
int     File_OpenResultOfErrno(int err);
int     File_Set_NonBlocking(int fd);     // 1 ok, 0 failure
int     File_UnSet_NonBlocking(int fd);   // 1 ok, 0 failure
int     File_Read(int fd, void *buf, size_t size, size_t *count);
int     File_Write(int fd, const void *buf, size_t len);
int     File_WriteV(int fd, const struct iovec *entries, int count);
int     File_Flush(int fd);
int     File_Seek(int fd, int64_t offset, int whence);
int64_t File_Size(int fd);
int     File_Close(int fd);
int     File_GetStderrFD(void);
int     File_GetInfo(const char *path, int64_t *mtime, uint64_t *size);
// 1 with the modification time broken down (GMT or local), else 0.
int     File_GetLastMod(const char *path, struct tm *out, int gmt);
int64_t Util_GetFileSize(FILE *fp);

int   Platform_IsAFile(const char *path);
int   Platform_DoesFileExist(const char *path);
// rename, then mode 0600 on the target; 1 only when both succeed.
int   Platform_MoveFile(const char *from, const char *to);
int   Platform_DeleteFile(const char *path);
// New blocks of the default context, which the caller frees; null on failure.
char *Platform_GetWorkingDirectory(void);
char *Platform_GetDirectoryPart(const char *path);
const char *Platform_GetEnvVariable(const char *name);
int   Platform_SetEnvVariable(const char *name, const char *value);

struct DirFileEnt {
    int64_t  mtime;
    uint32_t size;      // low 32 bits of the file size
    uint32_t pathLen;
    char    *pPath;     // directory + "/" + name, in the record's context
};

enum { DIRSCAN_INIT = 1, DIRSCAN_CTX = 2, DIRSCAN_SCANNED = 4 };

struct DirScanT {
    uint64_t    totalSize;
    uint32_t    flags;
    uint32_t    dirLen;
    uint32_t    nEntries;
    DirFileEnt *pEntries;
    const char *pDir;
    wxmmCtx    *pCtx;
};

typedef int (*DirScanFilterFn)(const char *path);
// 0 ok, 5 the directory cannot be opened, 2 closing it failed.
int Platform_DirScan(DirScanT *rec, const char *dir, const char *prefix, DirScanFilterFn filter);

// ---------------------------------------------------------------------------
// Status codes shared by all modules; each module owns 256 codes.
// ---------------------------------------------------------------------------

enum wxstatusFacility : int32_t {
    WXSTATUS_SYSTEM_BASE = 0,    WXSTATUS_MM_BASE = 256,  WXSTATUS_HT_BASE = 512,
    WXSTATUS_OS_BASE = 768,      WXSTATUS_BE_BASE = 1024, WXSTATUS_CA_BASE = 1280,
    WXSTATUS_IV_BASE = 1536,     WXSTATUS_UT_BASE = 1792, WXSTATUS_LG_BASE = 2048,
    WXSTATUS_FE_BASE = 2304,     WXSTATUS_IO_BASE = 2560, WXSTATUS_NET_BASE = 2816,
    WXSTATUS_SC_BASE = 3072,     WXSTATUS_PB_BASE = 3328
};

enum wxstatus : int32_t {
#define WXST(code, sym, text) sym = code,
#include "utl/wxstatus.tbl"
#undef WXST
};

// Highest code that the lookup accepts.
enum { WXSTATUS_LOOKUP_MAX = 3588 };

// The code's text (never to be freed), or null when it has none.
const char *wxstatusToString(int32_t code);

// ---------------------------------------------------------------------------
// Hash index: one bucket per key, one record or a record list per key,
// grown and shrunk one bucket at a time by linear hashing.  Not locked:
// every caller runs on the MainService thread.
// ---------------------------------------------------------------------------

enum wxuthiKeyType : uint32_t {
    wxuthiKeyStr = 0,      // NUL-terminated string, copied
    wxuthiKeyOpaque = 2,   // any pointer, through the callbacks
    wxuthiKeyWxtx = 3      // text view, view and bytes copied
};

// compare(key, kept key): 0 when equal.
typedef int      (*wxuthiCompareFn)(const void *key, const void *keptKey);
typedef void    *(*wxuthiKeyCopyFn)(wxmmCtx *ctx, const void *key);
typedef void     (*wxuthiKeyFreeFn)(void *keptKey);
// A value below the modulus.
typedef uint32_t (*wxuthiHashFn)(const void *key, uint32_t modulus);

struct wxuthiBucket {
    void         *pKey;
    void         *pRec;      // the record, or the newest record chunk
    uint32_t      count;
    wxuthiBucket *pNext;
};

struct wxuthi {
    wxmmCtx        *pCtx;
    uint32_t        unique;
    uint32_t        keyType;
    wxuthiBucket  **ppTable;
    uint32_t        nInUse;        // N, buckets in use
    uint32_t        recsPerChunk;
    uint32_t        nKeys;         // K
    uint32_t        nRecs;         // R
    wxuthiCompareFn compare;
    wxuthiKeyCopyFn keyCopy;
    wxuthiKeyFreeFn keyFree;
    wxuthiHashFn    hash;
    uint32_t        initSize;
    uint32_t        maxSize;       // M
    uint32_t        tableSize;     // T
    uint32_t        loadPct;       // P
};

struct wxuthiRecordIterator {
    wxuthi       *pIndex;
    wxuthiBucket *pBucket;
    void        **pChunk;          // current chunk
    uint32_t      pos;             // next entry to return
};

struct wxuthiBucketIterator {
    wxuthi       *pIndex;
    uint32_t      startSlot;
    uint32_t      curSlot;
    wxuthiBucket *pBucket;
};

enum { WXUTHI_DEFAULT_MAX_SIZE = 1048576 };

wxuthi *wxuthiStrNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                     wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct);
wxuthi *wxuthiWxtxNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                      wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct);
wxuthi *wxuthiOpaqueNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                        wxuthiCompareFn compare, wxuthiKeyCopyFn keyCopy, wxuthiKeyFreeFn keyFree,
                        wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct);

uint32_t      wxuthiFindHashTableIndexByKey(wxuthi *hi, const void *key);
wxuthiBucket *wxuthiLookupBucket(wxuthi *hi, const void *key);
wxuthiBucket *wxuthiLookupBucketWithIndex(wxuthi *hi, uint32_t slot, const void *key);
void         *wxuthiLookupUniqueRecord(wxuthi *hi, const void *key);
wxuthiRecordIterator *wxuthiLookupRecordIterator(wxuthi *hi, const void *key, uint32_t *count);
wxuthiRecordIterator *wxuthiBucketGetRecordIterator(wxuthi *hi, wxuthiBucket *b);
void *wxuthiRecordIteratorFirst(wxuthiRecordIterator *it);
void *wxuthiRecordIteratorNext(wxuthiRecordIterator *it);
void  wxuthiRecordIteratorRelease(wxuthiRecordIterator *it);

// 0 and the bucket, or 1793 when the key (unique) or the record (multi)
// is already there.
int32_t wxuthiInsert(wxuthi *hi, const void *key, void *rec, wxuthiBucket **out);
int32_t wxuthiDeleteRecordFromBucket(wxuthi *hi, wxuthiBucket *b, void *rec);
int32_t wxuthiDeleteRecordFromBucketWithIndex(wxuthi *hi, wxuthiBucket *b, uint32_t slot, void *rec);
int32_t wxuthiDeleteKey(wxuthi *hi, const void *key);
int32_t wxuthiDeleteBucketWithIndex(wxuthi *hi, wxuthiBucket *b, uint32_t slot);

wxuthiBucketIterator *wxuthiCreateBucketIterator(wxuthi *hi, uint32_t startSlot);
wxuthiBucket *wxuthiBucketIteratorFirst(wxuthiBucketIterator *it);
wxuthiBucket *wxuthiBucketIteratorNext(wxuthiBucketIterator *it);
uint32_t      wxuthiBucketIteratorCurrentIndex(const wxuthiBucketIterator *it);
int32_t       wxuthiBucketIteratorDeleteBucket(wxuthiBucketIterator *it);
void          wxuthiBucketIteratorRelease(wxuthiBucketIterator *it);

uint32_t wxuthiGetMaxTableSize(const wxuthi *hi);
uint32_t wxuthiGetBestInitSize(const wxuthi *hi);
uint32_t wxuthiGetBestPointerArraySize(const wxuthi *hi);

uint32_t wxuthiStrHash(const void *key, uint32_t modulus);
uint32_t wxuthiWxtxHash(const void *key, uint32_t modulus);
void    *wxuthiStrKeyDup(wxmmCtx *ctx, const void *key);
void    *wxuthiWxtxKeyDup(wxmmCtx *ctx, const void *key);
void     wxuthiStrKeyFree(void *keptKey);

// ---------------------------------------------------------------------------
// Base64, hashing and number functions (the QuenStr hashes are at the end)
// ---------------------------------------------------------------------------

// 1 ok, 0 when the output (of size bytes, NUL included) does not fit.
int Util_EncodeBase64(char *out, const char *in, uint32_t outSize);
// 1 ok, 0 for a character outside '+' to 'z' or when the output does not fit.
int Util_DecodeBase64(char *out, const char *in, uint32_t outSize);
int Util_EncodeBase64Wxtx(char *out, const wxtx *in, uint32_t outSize);
int Util_DecodeBase64Wxtx(char *out, const wxtx *in, uint32_t outSize);

typedef uint64_t (*Utl_HashFnctT)(int32_t len, const void *bytes, uint64_t seed);
extern Utl_HashFnctT Utl_HashFnct;
void     Utl_HashInit(void);
uint64_t Utl_Hash(int32_t len, const void *bytes, uint64_t seed);
uint64_t Utl_FastHash(int32_t len, const void *bytes, uint64_t seed);
uint32_t Util_FindNearestPseudoPrime(uint32_t n);
uint32_t Util_PowerOf2(uint32_t n);
char     Util_NibbleToChar(uint32_t value);

// ---------------------------------------------------------------------------
// Environment table (read once at start) and installation directories
// ---------------------------------------------------------------------------

// Rows of gEnvVarList; rows 0 and 13 are guards and never loaded.
enum wxutEnvRow : uint32_t {
    ENV_UNKNOWN = 0, ENV_QUENVAR_ADMIN_PIPE_FD = 1, ENV_COMPONENT_NAME = 2, ENV_COMPONENT_TYPE = 3,
    ENV_INSTANCE_NAME = 4, ENV_DISPLAY = 5, ENV_HOME = 6, ENV_NLS_LANG = 7, ENV_MALLOC_TRACE = 8,
    ENV_TAVRIN_HOME = 9, ENV_TAVRIN_INSTANCE = 10, ENV_RORUZE_SITE = 11, ENV_PATH = 12, ENV_GUARD = 13,
    ENV_ROW_COUNT = 14
};

struct wxutEnvVar {
    uint32_t    nameLen;
    const char *pName;
    wxtx        value;    // NUL-terminated copy in the lifetime context, or empty
};
extern wxutEnvVar gEnvVarList[ENV_ROW_COUNT];

void Env_Startup(void);
void Env_Shutdown(void);
// Sets the process variable and the row; 0 ok, 2 failure.
int  Env_SetEnvVariable(uint32_t row, const wxtx *value);
const char *Env_GetTavrinHome(void);
const char *Env_GetInstanceHome(void);
const char *Env_GetInstanceName(void);
const char *Env_GetComponentName(void);
const char *Env_GetComponentType(void);

// Composed once and kept; null while a variable they need is unset.
const char *Env_GetQuenvarHome(void);          // TAVRIN_HOME/marlpost
const char *Env_GetQuenvarBinDir(void);
const char *Env_GetQuenvarExecPath(void);
const char *Env_GetQuenvarWatchdogPath(void);
const char *Env_GetInstanceConfigDir(void);
// 0 configuration, 1 logs, 2 temporary files, 3 key stores.
const char *Env_GetInstanceSubDir(uint32_t kind);
// 0 "/", 1 logs, 2 tmp, 3 wallets (the instance directory when there is one).
const char *Env_GetMarlpostSubDir(uint32_t kind);
const char *Env_GetMarlpostAdminHome(void);
const char *Env_GetAdminConfigDir(void);
const char *Env_GetQuenvarLogsDir(void);
const char *Env_GetInstanceTempDir(void);
// instance configuration directory/name in the caller's context, or null.
char *Env_ComposeWalletPath(const char *name, wxmmCtx *ctx);
// TAVRIN_HOME/marlpost/monitoring and TAVRIN_HOME/marlpost/docs: the
// administration server's performance-analysis pages and its documents.
const char *Env_GetMarlpostMonitoringHome(void);
const char *Env_GetMarlpostDocRoot(void);
// The configured PERLHOME when its program exists, else the first
// directory perl or perl<digit>... of the product home; null when none.
// Found once and kept.
const char *Env_GetPerlHome(void);
// The Perl program's path (the PERL setting, else the home's bin/perl) in
// the buffer: the buffer, or null without a home or when it does not fit.
char       *Env_GetPerlBin(char *buffer, size_t size);
// PERL5LIB and PERL_HOME put into the environment, the buffer of size
// bytes holding both texts (putenv keeps it): 1, or 0 without a Perl home
// or when the texts do not fit.
int         Env_SetPerlEnvs(char *buffer, size_t size);

// ---------------------------------------------------------------------------
// Time values and date texts
// ---------------------------------------------------------------------------

struct wxdtTimeVal {
    int64_t sec;
    int64_t usec;
};

extern int64_t  wxdtEpochTime;    // wall-clock seconds at wxdtStartup
extern uint64_t wxdtEpochUsecs;   // microsecond counter at the same moment
extern wxtdMutexT wxdtSlock;
extern void    *wxatmTraceHdl;    // trace handle of the atomic operations

// Local offsets from GMT, set once at start: "+0100" and "+01:00" forms.
extern char gszOffsetTimeDaylightOff[6];
extern char gszOffsetTimeDaylightOn[6];
extern char gszEzhOffsetTimeDaylightOff[7];
extern char gszEzhOffsetTimeDaylightOn[7];
extern const char *const gaDAYS[7];
extern const char *const gaMONTHS[12];

void     wxdtStartup(void);
void     wxdtShutdown(void);
void     wxatmStartup(void);
void     wxatmShutdown(void);

int64_t  wxdtGetTime(void);
void     wxdtGetTimeVal(wxdtTimeVal *out);
// Now in nanoseconds.
int64_t  wxdtGetHighRes(void);
uint64_t wxdtGetCurrentMicrosecondCounter(void);
int      wxdtIsMicrosecondCounterExpired(uint64_t deadline);
// last - first; *wrapped (when not null) is set when last < first.
uint64_t wxdtGetMicrosecondDifference(uint64_t first, uint64_t last, int *wrapped);
// (later - earlier) in microseconds when both seconds are positive, else 0.
void     wxdtSubTimeVal(const wxdtTimeVal *earlier, const wxdtTimeVal *later, int64_t *usecs);

// Broken-down time into *out; null (out untouched) when it cannot convert.
struct tm *SS_localtime(int64_t t, struct tm *out);
struct tm *SS_gmtime(int64_t t, struct tm *out);
// The same through the per-second caches shared by all threads.
struct tm *wxdtCachedSSlocaltime(int64_t t, struct tm *out);
struct tm *wxdtGetCachedSSgmtime(int64_t t, struct tm *out);

// Bounded formatting of the layers below the statistics, whose formatter
// (wxsmVsnprintf) the statistics register here: formats like vsnprintf,
// always NUL-terminates and returns the characters stored (size - 1 when
// cut, 0 for a size of 0).  Until the hook is set the C library formats
// with the same bounds.
extern int (*wxutFormatHook)(char *buf, uint32_t size, const char *fmt, va_list ap);
int wxutVFormat(char *buf, uint32_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int wxutFormat(char *buf, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// The ctime text without its newline, at most size characters and a NUL
// (buf holds size + 1 bytes); its length, 0 when the conversion failed.
int wxdtFormatTime(int64_t t, char *buf, uint32_t size);
// Wall-clock time of a microsecond-counter value, with microseconds.
int wxdtFormatUtime(uint64_t counter, char *buf, uint32_t size);
// RFC 1123 date of t, bounded by size (NUL included).
int wxdtFormatDate(int64_t t, char *buf, uint32_t size);
// The same from the cached GMT conversion; buf holds 30 bytes.
int Util_FormatDate(char *buf, int64_t t);
// Log dates: form 1 is the ISO form, any other the common log form.
int  Util_FormatLogDate(char *buf, const struct tm *tm, int gmt, int form);
void Util_Cached_FormatLogDate(int64_t t, char out[27], const struct tm *tm, int gmt, int form);
int  Util_FormatXLFDate(char *buf, const struct tm *tm);
int  Util_FormatXLFTime(char *buf, const struct tm *tm);
void Util_Cached_FormatXLFDate(char out[11], const struct tm *tm, int gmt);
void Util_Cached_FormatXLFTime(int64_t t, char out[9], const struct tm *tm, int gmt);
// Seconds since 1970 of an HTTP date in any of its three forms (taken as
// GMT); 0 for a text that is malformed or of 128 characters or more.
int64_t Util_MakeTime(const char *text);
void    Util_InitGMTOffsetStrings(void);

// ---------------------------------------------------------------------------
// Text pools: append-only arenas of copied strings owned by one record.
// ---------------------------------------------------------------------------

// One block of a pool; texts follow the three fields, unaligned.
struct wxuttplBlk {
    wxuttplBlk *pNext;
    uint32_t    used;   // offset of the first free byte from the block start
    uint32_t    size;   // bytes of the block, its own fields included
};

struct wxuttpl {
    uint32_t    blkSize;   // size of blocks added later
    wxmmCtx    *pCtx;      // where later blocks come from
    wxuttplBlk *pFirst;
    wxuttplBlk *pTail;     // strings are added here
};

// Header and first block in one allocation of the optimal size.
wxuttpl *wxuttplNew(wxmmCtx *ctx, uint32_t size);
// A pool whose first block lies in the caller's buffer of size bytes.
void     wxuttplInit(wxmmCtx *ctx, uint32_t size, wxuttpl *pool, void *buf);
// Copies len bytes and a NUL; stores the copy's address in *out (when out is
// not null) and returns it.
char    *wxuttplAddStringN(wxuttpl *pool, const char *text, char **out, uint32_t len);
// Reserves len bytes (no NUL, no alignment); 1 when a block was added, else 0.
int      wxuttplMalloc(wxuttpl *pool, void **out, uint32_t len);
// Adds a block able to hold need bytes and makes it the tail; returns 0.
int      wxuttplGrow(wxuttpl *pool, uint32_t need);
// Writing a text whose length is known only afterwards.
int      wxuttplBeginWriteUnknownLenStr(wxuttpl *pool, uint32_t maxLen);
char    *wxuttplGetUnknownLenStrBuf(wxuttpl *pool, uint32_t *freeBytes);
// Commits len bytes and the NUL behind them; returns the text's address.
char    *wxuttplEndWriteUnkownLenStr(wxuttpl *pool, uint32_t len);

// ---------------------------------------------------------------------------
// Pointer arrays and growable arrays of fixed-size elements; both double
// their storage when full.
// ---------------------------------------------------------------------------

struct PA_PointerArray {
    void  **ppArray;    // default memory context, zero-filled
    int32_t capacity;
    int32_t count;
};

void    PA_CreatePointerArray(PA_PointerArray *pa, int32_t capacity);
void    PA_AddPointer(PA_PointerArray *pa, void *p);
int32_t PA_GetNumPopulated(const PA_PointerArray *pa);
void  **PA_GetActualArray(const PA_PointerArray *pa);
void    PA_FreePointerArray(PA_PointerArray *pa);

struct ADTArray {
    void    *pBuf;       // default memory context
    uint32_t elemSize;
    uint32_t capacity;   // in elements
    uint32_t count;      // elements in use
};

void    *ADTA_CreateADTArray(ADTArray *a, uint32_t elemSize, uint32_t capacity);
// The next element, counted as used; a growth moves the buffer.
void    *ADTA_GetNextEmptyBlock(ADTArray *a);
uint32_t ADTA_GetNumPopulated(const ADTArray *a);
void    *ADTA_GetActualArray(const ADTArray *a);
void     ADTA_FreeArrayBuf(void *buf);

// ---------------------------------------------------------------------------
// Regular expressions: POSIX extended expressions with shortcuts.  A
// pattern is first reduced: wildcards that cannot change whether an
// unanchored search finds a match are stripped, patterns that match
// everything or are plain text need no regcomp (plain text is found by a
// substring search), and the literal text at the front of the reduced
// pattern, which every match holds, is searched first, so that a subject
// without it is rejected before regexec runs.  Every shortcut gives the answer that regexec of the
// whole given pattern gives.
// A record is compiled and matched by one thread at a time.
// ---------------------------------------------------------------------------

// Compile flags.
enum : uint32_t { WXRE_ICASE = 1, WXRE_NOSUB = 2, WXRE_NEWLINE = 4 };

// Record flags.
enum : uint32_t {
    WXRE_FLAG_ALLOCATED = 1,   // made by wxreAllocate, freed with the record
    WXRE_FLAG_COMPILED = 2,    // a compiled expression exists
    WXRE_FLAG_WHOLE = 4        // the compiled expression is the given pattern itself
};

struct wxre {
    uint32_t    initialised;
    uint32_t    reported;      // the debug report was made
    uint32_t    plainText;     // the reduced pattern holds no metacharacter
    uint32_t    matchAll;      // the pattern matches every subject
    int32_t     errCode;       // last regcomp or regexec result; 1 no match in the substring paths
    int32_t     errTextLen;    // cached error text, reset at each compile and match
    char       *pErrText;
    uint32_t    flags;
    wxtx        given;         // NUL-terminated copy of the given pattern
    wxtx        reduced;       // view into the working copy
    wxtx        work;          // working copy, NUL-terminated at the end of the reduced view
    uint32_t    leadLen;       // the literal text every match holds, a view of the
    char       *pLead;         // start of the reduced pattern (length 0: none)
    uint32_t    compileFlags;
    uint32_t    nSlots;        // match slots allocated
    uint32_t    nFilled;       // slots filled by the last successful match
    wxmmCtx    *pCtx;          // holds the copies and the match array
    regex_t     compiled;
    regmatch_t *pMatch;
};

// 1 for the eleven metacharacters . ? * [ ( { + ^ $ | \ (set by wxreStartup).
extern int32_t wxreCondArr[256];

// Work counters, reported by wxreShutdown.
struct wxreStatsT {
    std::atomic<uint64_t> compiles;        // "Compiles"
    std::atomic<uint64_t> savedCompiles;   // "SavedCompiles": no regcomp needed
    std::atomic<uint64_t> delayCompiles;   // "DelayCompiles": regcomp at the first match
    std::atomic<uint64_t> reductions;      // "Reductions": single reduction steps
    std::atomic<uint64_t> matchAll;        // "MatchAll"
    std::atomic<uint64_t> notRegex;        // "NotRegex": plain text
    std::atomic<uint64_t> searches;        // "Searches"
    std::atomic<uint64_t> savedRegex;      // "SavedRegex": decided without regexec
    std::atomic<uint64_t> failures;        // "Failures", no-match results included
};
extern wxreStatsT wxreStats_x;

// Pattern pieces that the reduction looks for.
extern const wxtx WXTX_ANCHOR_ESCAPE;          // ^\ (two characters)
extern const wxtx WXTX_START_ANCHOR;           // ^.*
extern const wxtx WXTX_END_ANCHOR;             // .*$
extern const wxtx WXTX_START_END_ANCHOR;       // ^.*$
extern const wxtx WXTX_ZERO_OR_MORE;           // .*
extern const wxtx WXTX_ESCAPE_ZERO_OR_MORE;    // \.*
extern const wxtx WXTX_ESCAPE;                 // \ (one character)
extern const wxtx WXTX_DOUBLE_ESCAPE;          // two backslashes
extern const wxtx WXTX_ZERO_ZERO_OR_MORE;      // *
extern const wxtx WXTX_ESCAPE_STAR;            // \*
extern const wxtx WXTX_PLUS_ONE_OR_MORE;       // +
extern const wxtx WXTX_ONE_ONE_OR_MORE;        // ++
extern const wxtx WXTX_ZERO_ONE_OR_MORE;       // *+
extern const wxtx WXTX_CLOSE_PAREN;            // )
extern const wxtx WXTX_ESCAPE_CLOSE_PAREN;     // \)
extern const wxtx WXTX_CLOSE_BRACKET;          // ]
extern const wxtx WXTX_ESCAPE_CLOSE_BRACKET;   // \]

// Zeroes the record, marks it initialised and binds the context.
void  wxreInitialize(wxre *re, wxmmCtx *ctx);
// A new initialised record in the context, freed by wxreFree.
wxre *wxreAllocate(wxmmCtx *ctx);
// 0 ok, 2 the expression cannot be compiled (its code stays in errCode).
// An uninitialised record is first initialised on the default context.
int   wxreCompile(wxre *re, const wxtx *pattern, uint32_t compileFlags);
// Whether an extended regular expression's repetitions would make the C
// library's compiler copy it past a safe size: such a pattern is refused
// before it is compiled.
bool  wxreRepeatsTooMuch(const char *pattern, uint32_t len);
// 0 when the subject matches (nFilled slots of pMatch are set), 2
// otherwise.  With slots the offsets are those of the given pattern in the
// whole subject.  The subject is copied into a buffer shared by all records,
// used by the MainService thread only once it runs.
int   wxreExecute(wxre *re, const wxtx *subject, int32_t nSlots);
// Releases the expression, the copies and the match array; frees the record
// when wxreAllocate made it.  An uninitialised record is left alone.
void  wxreFree(wxre *re);
// The platform's text for the last error code into buf (at most size bytes
// with the NUL); its length.
int   wxrePrintError(wxre *re, char *buf, uint32_t size);
// Fills wxreCondArr.
void  wxreStartup(void);
// Reports each counter as message 13912 and releases the subject buffer.
void  wxreShutdown(void);

// ---------------------------------------------------------------------------
// Hashes of QuenStr strings (string/wxstr.h)
// ---------------------------------------------------------------------------

// Utl_Hash of the inline text (seed 0), then of each overflow node's text
// with the running hash as seed; 0 for an empty string.
uint64_t Utl_QuenStrHash_x(const QuenStr *s);
// H = Utl_QuenStrHash_x; *out1 = H mod mod1, *out2 = H mod mod2; returns
// H / mod2.  A modulus of 0 is an internal error.
uint64_t Utl_QuenStrHash2(const QuenStr *s, uint64_t mod1, uint64_t *out1, uint64_t mod2, uint64_t *out2);

// ---------------------------------------------------------------------------
// XML utilities and built-in documents (src/utl/xmlutl)
// ---------------------------------------------------------------------------

struct VezCtx;
struct VezNode;
struct DezCtx;
struct XmlUrlParts;

// A built-in document: its file name and its text, which begins with the
// 63-byte response head QuenvarInternalDTD_httpStatusLine.  The table ends
// with a row whose name is null.
struct QuenvarInternalDTD {
    const char *name;
    const char *text;
};
extern const QuenvarInternalDTD QuenvarInternalDTDs[];
extern const char QuenvarInternalDTD_httpStatusLine[];
enum : uint32_t { QuenvarInternalDTD_httpStatusLineLen = 63 };

// Parse modes of XMLUTL_ParseXML and XMLUTL_ParseXMLBuffer: 0 well-formed
// only, 1 validated against the document's DTD, 2 (files only) checked
// against its XML schema after the parse.
enum : int { XMLUTL_ModeParse = 0, XMLUTL_ModeValidate = 1, XMLUTL_ModeSchema = 2 };

// A document context whose memory comes from mctx, whose errors go to the
// event log under the given name (kept, not copied: it must live as long
// as the context) and which reaches the built-in documents; null (message
// 13110) on failure.  bufSize outside 1..262144 means 8000.  Through such
// a context a document reads no file and no network resource except the
// one file XMLUTL_ParseXML is asked for: every DTD, schema or external
// entity comes from the built-in table or is refused (202).
VezCtx *XMLUTL_NewContext(wxmmCtx *mctx, int32_t bufSize, const char *name);
// The same with the documents' texts held in dataEncoding (null: the
// toolkit's default), for a document that only the schema code reads.
VezCtx *XMLUTL_NewContextIn(wxmmCtx *mctx, int32_t bufSize, const char *name, const char *dataEncoding);
// Parses the file at path into a new context (null on failure, reported);
// in mode 2 *schema receives the schema context it was checked with.
VezCtx *XMLUTL_ParseXML(wxmmCtx *mctx, const char *path, int mode, DezCtx **schema);
// The schema context a parsed document is checked with; null when none can
// be made (reported, and the document context freed).
DezCtx *XMLUTL_NewSchemaContext(VezCtx *ctx);
// Parses len bytes of text into ctx, or into a new context on the default
// memory context when ctx is null; null on failure (reported; a given
// context is reset, a new one freed).
VezCtx *XMLUTL_ParseXMLBuffer(VezCtx *ctx, const char *text, uint32_t len, int mode);
void    XMLUTL_ResetXMLParser(VezCtx *ctx);
void    XMLUTL_TerminateXMLParser(VezCtx *ctx);
void    XMLUTL_TerminateXMLSchema(DezCtx *schema);

// Child elements by exact tag name (and by the value of their attribute
// "NAME"); null when there is none.
VezNode *XMLUTL_GetFirstChildNodeByName(VezCtx *ctx, VezNode *node, const char *tagName);
VezNode *XMLUTL_GetNextChildNodeByName(VezCtx *ctx, VezNode *node, const char *tagName);
VezNode *XMLUTL_GetChildNodeByNameAndValue(VezNode *node, const char *tagName, const char *value);

// Copies text into out (outSize bytes with the NUL) escaping " & ' < >;
// 0, or -1 when the output had to stop early (it is still terminated).
// With outSize 0 nothing is written: an empty or missing text gives 0,
// another one -1.
int XMLUTL_ConvertToXML(char *out, const char *text, uint32_t outSize);

// A growable buffer of NUL-terminated strings stored one after another.
struct XML_str_buffer {
    char    *buf;
    uint32_t capacity;
    uint32_t used;
};
XML_str_buffer *XMLUTL_new_XML_str_buffer(uint32_t size);
// Appends str and its NUL; where it was placed (valid until the next
// insertion).
char *XMLUTL_insert_str_buffer(XML_str_buffer *b, const char *str);
void  XMLUTL_free_XML_str_buffer(XML_str_buffer *b);

// The parser's error callback of the contexts made here: message 13109.
void wxxmlReportVezErrorCb(void *name, const char *message, uint32_t errNo, uint32_t level);

// Access callbacks of the built-in documents (installed for the access
// kinds 1, 2 and 3 of every context made here).  0, 202 cannot open, 203
// cannot read.
int XMLCfg_OpenInternal(void *ctx, const char *path, XmlUrlParts *parts, uint64_t *length, void **handle);
int XMLCfg_ReadInternal(void *ctx, const char *path, void **handle, uint8_t *buf, size_t size, int64_t *count,
                        int *eoi);
int XMLCfg_CloseInternal(void *ctx, void **handle);

// XSLT brigade callbacks of page assembly (src/utl/misc/cb_io)
struct wxbrBrigadeT;
struct wxmmCtx;
// Where cb_write_brigade leaves the transformation's result: the memory
// context of the body's buffers and the body brigade.
struct cb_OutputRecT {
    wxmmCtx      *bodyCtx;
    wxbrBrigadeT *body;
};
// Copies the brigade's bytes from offset to its end into buf, at most size;
// the number copied (0 at the end of the data).  An offset past the end is
// an assertion failure.
uint32_t cb_read_brigade(wxbrBrigadeT *brigade, char *buf, uint32_t size, uint32_t offset);
// A new brigade in out's bodyCtx holding the text in buckets of bufSize
// bytes becomes out's body; the length.
uint32_t cb_write_brigade(const char *text, uint32_t len, cb_OutputRecT *out, uint32_t bufSize);

// ---- Item pools and string pools ---------------------------------------------
// On the process heap.  An item pool is the owner's three variables: the
// array, its capacity and its count, passed by address.

// capacity = items, count = 0; with items a cleared array of that many:
// 1, or 0 when it cannot be had; without items no array and 1.
int  Pool_Init(void **pointer, uint32_t *capacity, uint32_t *count, uint32_t itemSize, uint32_t items);
// Room for more further items, cleared: 1, or 0 with the array and the
// capacity unchanged.
int  Pool_Grow(void **pointer, uint32_t *capacity, uint32_t itemSize, uint32_t more);
void Pool_Dispose(void **pointer);

// NUL-terminated strings named by their offset, as the buffer moves when
// it grows; offset 0 is the empty string and stands for none.  Released
// strings become runs of the byte 1.
struct TextPool {
    char    *buffer;
    uint32_t used;
    uint32_t capacity;
};

// With a size the empty string at offset 0: 1, or 0 when the buffer
// cannot be had; size 0 makes an empty pool and 1.
int      TextPool_Init(TextPool *pool, uint32_t size);
// The capacity raised by extra bytes: 1, or 0 with nothing changed.
int      TextPool_Grow(TextPool *pool, uint32_t extra);
// The offset of a copy of the string at the end, or 0 when it cannot grow.
uint32_t TextPool_AddString(TextPool *pool, const char *text);
// The same, but a full pool first puts the string at the right-hand end
// of the rightmost released run that is long enough.
uint32_t TextPool_AddStringRecycle(TextPool *pool, const char *text);
// Overwrites the string at the offset and its NUL with the byte 1.
void     TextPool_RecycleString(TextPool *pool, uint32_t offset);
void     TextPool_Dispose(TextPool *pool);

// ---- The doubly linked list -------------------------------------------------------
// Heads and nodes from the default memory context; no lock.

struct wxlib_dListNode {
    void            *item;
    wxlib_dListNode *prev;
    wxlib_dListNode *next;
};
struct wxlib_dList {
    wxlib_dListNode *first;
    wxlib_dListNode *last;
    uint32_t         count;
};

wxlib_dList     *wxlib_dListInit_x(void);
// The new head node of the item, or null for a null list.
wxlib_dListNode *wxlib_dListInsertHead_x(wxlib_dList *list, void *item);
// Unlink and free the first, the last or the given node (of that list):
// its item, or null for an empty list or a null node.
void            *wxlib_dListRemoveHead_x(wxlib_dList *list);
void            *wxlib_dListRemoveTail_x(wxlib_dList *list);
void            *wxlib_dListRemoveElem_x(wxlib_dList *list, wxlib_dListNode *node);

// ---- AVL trees of u32 values -------------------------------------------------
// Over one process-wide pool of nodes addressed by index, under one mutex:
// a tree is the index of its root.

// A tree: the root node's index in the node pool, 0 when empty.
typedef uint32_t Tree;

// The order: negative when the key sorts before the node's value (the walk
// goes left), positive after it, 0 equal.
typedef int (*Tree_CompareFunc)(uint32_t value, const void *key);
// Visits a value; answering 0 stops a traversal.
typedef int (*Tree_VisitFunc)(uint32_t value, void *arg);
// Told of the node that compares equal; it may change the node's value.
// For Tree_Insert a 0 answer fails the insertion, for Tree_Delete a
// non-zero answer removes the node.
typedef int (*Tree_FoundFunc)(uint32_t *value, void *arg);

// The node pool's capacity and the highest index it has handed out (node
// 0 is never handed out); changed under the pool's mutex.
extern uint32_t nTreeSpace;
extern uint32_t nTreeCount;

// Sets up and releases the node pool (2000 nodes, grown by 20, one mutex);
// 1, or 0 when the pool cannot be had.
int  Tree_Init(void);
int  Tree_Cleanup(void);
// Makes the tree empty; 1.
int  Tree_InitTree(Tree *tree);
// Inserts a node with the value where the key leads: 1 when inserted; an
// equal node is kept and told to the duplicate function, whose 0 answer
// gives 0 (without one the result is 1); 0 when no node can be had.
int  Tree_Insert(Tree *tree, Tree_CompareFunc compare, const void *key, uint32_t value, Tree_FoundFunc duplicate,
                 void *arg);
// Finds the node equal to the key and removes it unless found (when
// given) answers 0; whether a node was removed.
int  Tree_Delete(Tree *tree, Tree_CompareFunc compare, const void *key, Tree_FoundFunc found, void *arg);
// The value of the node equal to the key, 0 when none.
uint32_t Tree_Search(Tree root, Tree_CompareFunc compare, const void *key);
// Every value in order; 0 as soon as a visit answers 0, else 1.
int  Tree_Traverse(Tree tree, Tree_VisitFunc visit, void *arg);
// Visits every value (the callback may be null), gives every node back to
// the pool and empties the tree, so that a discarded directory's nodes
// serve the next ones; 1.
int  Tree_Kill(Tree *tree, Tree_VisitFunc visit, void *arg);

#endif
