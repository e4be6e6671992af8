// Memory manager: memory contexts of 40 usage types, size-class free
// queues and big blocks.  Every allocation names a context and carries the
// caller's source position (WXMM_COMMENT); allocation never returns null:
// when the system refuses memory the process reports message 12100 and
// exits with status 1.
//
// Contexts are static (the default and context-block contexts, never
// freed), general (every block linked into the context, freeable singly) or
// pool (blocks carved from segments; a single free only counts).  Blocks of
// general and static contexts are whole size-class blocks (powers of two
// from 32 bytes) taken from per-class free queues; larger requests are big
// blocks taken from and returned to the system.  Handed-out blocks are
// aligned to 8 bytes.
//
// A context is not locked: one thread at a time uses it (the default
// context excepted, whose counters then race harmlessly).  The free-context
// list and each free queue have their own mutex.
//
// INCOMPLETE:
// - statistics binding: the context counters (wxmmCtxStats), the free-queue
//   counters (wxmmFreeQueStats), the usage rows (wxmmUsageRows_wxmmg) and the
//   global counters are plain fields for now; binding them to the statistics
//   catalogue's groups (wxmmFullCtxX, wxmmFreeQueX, wxmmUsageStatsX,
//   wxmmGlobalStatsX), wxmmInitMoreWithConfig and wxmmGetCurrentInUse come
//   with the statistics catalogue.
// - debug trace: wxmmiDebugTraceF (lines "Mal", "Fre", "Ins", "Ini") is a
//   no-op hook, called only while wxmmCfg_wxmmg.enableDebugTrace is set.
// - memory limits and garbage collection: only the settings record, the
//   levels that the refill compares with, the handler count (0) and a
//   garbage-collection call that runs nothing exist; wxmmInitWithConfig
//   creates the permanent queues (empty until the configuration supplies the
//   maximum inbound connections) and raises the size classes to
//   FREEQUEMAXSIZE.  The configured maximum and action limit, escalation
//   levels, wxmmRegisterGCFunction, the handler registry, the document
//   buffer classes and the message preload grow here.
#ifndef WXMM_H
#define WXMM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "threading/wxtd.h"

#define WXMM_STR2_x(x) #x
#define WXMM_STR_x(x) WXMM_STR2_x(x)
// The caller's source position as one string: the path in double quotes, a
// colon and the line number.
#define WXMM_COMMENT ("\"" __FILE__ "\":" WXMM_STR_x(__LINE__))

typedef const char *wxmmAllocComment;

// ---- Usage types ----------------------------------------------------------
// Rows 0 to 40 (0 is only a statistics row; contexts use 1 to 40).
enum wxmmUsageType : uint32_t {
#define WXMM_USAGE(num, id, name) wxmmUsage##id = num,
#include "wxmm_usage.tbl"
#undef WXMM_USAGE
    wxmmUsageCount  // 41 rows, 0 to 40
};
static_assert(wxmmUsageCount == 41, "41 usage rows");
static_assert(wxmmUsageXMLParse == 34 && wxmmUsageLifetime == 35 && wxmmUsageCtxBlocks == 38 &&
              wxmmUsageDefault == 39 && wxmmUsageTemporary == 40, "usage numbers");

// Names of the usage rows, indexed by usage type.
extern const char *const wxmmUsageNames[wxmmUsageCount];

// ---- Records --------------------------------------------------------------
enum wxmmCtxKind : uint8_t { wxmmCtxStatic = 1, wxmmCtxGeneral = 2, wxmmCtxPool = 3 };

// Links of a circular list with a head element; an empty head points at
// itself.  Insertion is at the head (newest first).
struct wxmmListLink {
    wxmmListLink *next;
    wxmmListLink *prev;
};

// A context's own counters (INCOMPLETE: later a row of wxmmFullCtxX).
struct wxmmCtxStats {
    uint64_t mallocCnt;   // number of malloc operations
    uint64_t freeCnt;     // number of free operations
    uint64_t inUseSize;   // bytes actually in use (lengths plus headers)
    uint64_t allocSize;   // bytes of the blocks and segments held
};

struct wxmmCtx {
    wxmmListLink list;        // blocks (general) or segments (pool), newest
                              // first; links the record into the
                              // free-context list while it waits there
    uint8_t      kind;        // wxmmCtxKind; 0 once the record is released
    uint32_t     usage;       // wxmmUsageType, 1 to 40
    uint32_t     prealloc;    // record and first segment from permanent queues
    uint32_t     fillFlag;    // every segment is kept filled with fillByte
    uint8_t      fillByte;
    uint32_t     segCount;    // pool segments (0 for general contexts)
    uint32_t     laterSegSize;// usable size of segments after the first
    uint32_t     segSize;     // usable size of the first segment
    wxmmCtxStats stats;
};

// The header in front of every block handed out (24 bytes).  In a pool
// segment's own header the length is the segment's used count.
struct wxmmBlkHdr {
    wxmmCtx         *owner;
    uint32_t         capacity;  // usable bytes behind the header
    uint32_t         length;    // length last requested
    wxmmAllocComment comment;   // allocating call (freeing call once scrubbed)
};

// General-context blocks and pool segments: the links into the context's
// list stand in front of the header (40 bytes together).
struct wxmmGenBlkHdr {
    wxmmListLink link;
    wxmmBlkHdr   hdr;
};

static_assert(sizeof(wxmmBlkHdr) == 24, "pool/static block header is 24 bytes");
static_assert(sizeof(wxmmGenBlkHdr) == 40, "general block header is 40 bytes");

inline constexpr uint32_t genCtxHdrSize_wxmmg = 40;
inline constexpr uint32_t poolCtxHdrSize_wxmmg = 24;
// A static context area: a block header owned by the record behind it.
inline constexpr uint32_t wxmmStaticAreaSize = 592;
static_assert(sizeof(wxmmBlkHdr) + sizeof(wxmmCtx) <= wxmmStaticAreaSize, "record fits a static area");

// Counters of one free queue, updated under the queue's mutex (the
// big-block queue's too).  INCOMPLETE: later a row of wxmmFreeQueX.
struct wxmmFreeQueStats {
    uint64_t getCnt;             // get operations
    uint64_t allocSize;          // big-block queue: bytes of big blocks outstanding
    uint64_t maxAllocCnt;
    uint64_t allocCnt;           // blocks that belong to the queue
    uint64_t inUseCnt;           // blocks handed out
    uint64_t maxInUseCnt;
    uint64_t mallocPopCnt;       // refills by system allocation
    uint64_t coalescePopCnt;     // refills by coalescing the half-size queue
    uint64_t splitPopCnt;        // refills by splitting a larger queue
    uint64_t gcCalledPopCnt;     // garbage collection called for a refill
    uint64_t gcPopCnt;           // refills that garbage collection satisfied
    uint64_t lastChancePopCnt;   // refills by the last-chance allocation
    uint64_t coalesceAtAllocCnt; // allocCnt when last coalesced from
    uint64_t coalesceCnt;        // coalesce operations taken from this queue
    uint64_t splitCnt;           // split operations taken from this queue
};

struct wxmmFreeQue {
    void            *freeList;   // free blocks linked through their first word
    uint32_t         index;      // place in freeQue_wxmmg
    uint32_t         blkSize;    // a power of two (0 for the big-block queue)
    uint32_t         coalesceBound;
    uint32_t         targetCnt;  // blocks a refill by system allocation aims for
    uint32_t         permanent;
    wxtdMutexT       mutex;
    wxmmFreeQueStats stats;
};

// Counters of one usage row (INCOMPLETE: later the rows of wxmmUsageStatsX).
struct wxmmUsageRow {
    uint64_t inUseSizeMax, allocSizeMax, segCountMax, mallocMax, freeMax;
    uint64_t ctxTot, ctxTotMax, ctxFreeTot, poolCtxTot, poolCtxFreeTot;
    uint64_t inUseSizeTot, inUseSizeFreeTot, allocSizeTot, allocSizeFreeTot;
    uint64_t segCountTot, segCountFreeTot, mallocTot, mallocFreeTot, freeTot, freeFreeTot;
};
extern wxmmUsageRow wxmmUsageRows_wxmmg[wxmmUsageCount];

// Global counters (INCOMPLETE: later wxmmGlobalStatsX).
struct wxmmGlobalStats {
    uint64_t wxmmGlobalMallocCnt;      // every wxmmMallocF call
    uint64_t wxmmGlobalMallocInitCnt;  // those with a fill byte
    uint64_t wxmmClearMemS;            // wxmmClearMem calls
};
extern wxmmGlobalStats wxmmGlobalStats_wxmmg;

// ---- Contexts that exist from the start -----------------------------------
extern wxmmCtx *pDefaultCtx_wxmmg;     // usage 39, static, never freed
extern wxmmCtx *pLifetimeCtx_wxmmg;    // usage 35, general, until exit (null before wxmmInit)
extern wxmmCtx *ctxBlkCtx_wxmmg;       // usage 38, static: context records
extern const uint8_t initValZero_wxmmg;  // &initValZero_wxmmg asks for zero fill

// Free-context list: at most 10 released records wait here for reuse.
inline constexpr uint32_t wxmmCtxQueMax = 10;
extern std::atomic<uint32_t> wxmmCtxQueLen;

// ---- Set-up and end -------------------------------------------------------
// Once, from main before any other thread exists (the allocation entry
// points run it on first use); a second call is an assertion failure.
void     wxmmInit(void);
// Applies the memory settings after the configuration is read (runs
// wxmmInit first when needed); must precede any preallocated pool context.
// Later calls do nothing.
void     wxmmInitWithConfig(void);
// Releases every record on the free-context list.
void     wxmmShutdown(void);
// Reports message 12100 and ends the process with status 1.
[[noreturn]] void wxmmTerminate(void);

// ---- Contexts -------------------------------------------------------------
wxmmCtx *wxmmCreateCtxF(uint32_t usage, wxmmAllocComment c);
// segSize is the size of the first segment's whole block (a power of two
// gives a segment that fills one size class).
wxmmCtx *wxmmCreatePoolCtxF(uint32_t usage, uint32_t segSize, const uint8_t *fill, wxmmAllocComment c);
// usage 8 (connection), 9 (request) or 13 (invalidation).
wxmmCtx *wxmmCreatePreallocPoolCtxF(uint32_t usage, const uint8_t *fill, wxmmAllocComment c);
// keep != 0 resets: a general context keeps its empty record, a pool
// context its first segment.  Static contexts are left alone.
void     wxmmFreeCtxF(wxmmCtx *ctx, int keep, wxmmAllocComment c);

// ---- Blocks ---------------------------------------------------------------
// A length of 0 or less is taken as 1.  fill: a byte pointer, or null.
void    *wxmmMallocF(wxmmCtx *ctx, int32_t len, const uint8_t *fill, wxmmAllocComment c);
void     wxmmFreeF(void *blk, wxmmAllocComment c);
// Returns the block itself when the new length fits its capacity, else a
// new block of the same context holding the old bytes followed by zeros.
// A null block gives a zero-filled block of the default context.
void    *wxmmReallocF(void *blk, int32_t len, wxmmAllocComment c);

// The capacity a request of that length would really get (null = default
// context).
uint32_t wxmmGetOptimalAllocSizeF(wxmmCtx *ctx, int32_t len);
wxmmAllocComment wxmmGetBlkComment(const void *blk);
wxmmCtx *wxmmGetBlkCtx(const void *blk);
int      wxmmIsBlkValid(const void *blk);
uint32_t wxmmGetBlkSize(const void *blk);
uint32_t wxmmGetCtxHdrSize(const wxmmCtx *ctx);
uint64_t wxmmGetCtxAllocSize(const wxmmCtx *ctx);
uint64_t wxmmGetCtxInUseSize(const wxmmCtx *ctx);
void     wxmmClearMem(void *addr, int byte, size_t len);

// ---- Fiber scratch memory -------------------------------------------------
// The fiber scheduler creates one pool context of usage 18 with 64 KB
// segments and, before running a frame's step, names the frame's scratch
// context with wxmmfibSetCurrentSimStackCtx (null when no fiber runs).  The
// setting is process-wide, since fibers run only on the MainService thread.
// After each step the scheduler calls wxmmfibDeAlloca with that context.
void     wxmmfibSetCurrentSimStackCtx(wxmmCtx *ctx);
// The running fiber's scratch context (as last set).
wxmmCtx *wxmmfibGetSimStackCtx(void);
// A block from the running fiber's scratch context, without fill; it lives
// until the step returns.
void    *wxmmfibAlloca(int32_t len);
// Resets the context when anything was allocated in it since the last reset.
void     wxmmfibDeAlloca(wxmmCtx *ctx);

// ---- Size-class free queues and big blocks --------------------------------
// Totals up to 256 KB may be served by a class; a class of block size c
// serves the totals above c/2 up to c.
inline constexpr uint32_t wxmmMaxClassSize = 262144;
inline constexpr uint32_t wxmmMaxFreeQues = 20;

extern wxmmFreeQue *freeQue_wxmmg[wxmmMaxFreeQues];   // in creation order
extern uint32_t     freeQueCnt_wxmmg;
extern wxmmFreeQue *pSmFreeQueLookup_wxmmg[64];       // totals 1..2048 by (total-1)/32
extern wxmmFreeQue *pLgFreeQueLookup_wxmmg[64];       // totals 2049..262144 by (total-1)/4096
extern uint32_t     maxFreeQueBlkSize_wxmmg;          // largest block size in the large table
extern wxmmFreeQue *pLgBlkFreeQue_wxmmg;              // counters of the big blocks
extern wxmmFreeQue *pConnectCtxFreeQue_wxmmg;         // permanent: connection context records
extern wxmmFreeQue *pRequestCtxFreeQue_wxmmg;         // permanent: request/invalidation records
extern wxmmFreeQue *pConnectSegFreeQue_wxmmg;         // permanent: connection first segments
extern wxmmFreeQue *pRequestSegFreeQue_wxmmg;         // permanent: request first segments

// Process totals: bytes currently obtained from the system (seeded with the
// resident size at initialisation), system allocations and releases.
extern std::atomic<uint64_t> sysAllocSize_wxmmg;
extern std::atomic<uint64_t> sysMallocCnt_wxmmg;
extern std::atomic<uint64_t> sysFreeCnt_wxmmg;

// The class queue that serves a total (header included), or null (a big
// block).
wxmmFreeQue *wxmmfqFindQue(uint64_t total);
// The queue that serves the size, created if needed (target 0 = the malloc
// refill count); an existing queue only gets its target raised.  Null for
// sizes above 256 KB.
wxmmFreeQue *wxmmfqCreateFreeQue(uint32_t size, uint32_t targetCnt);
// A permanent queue outside the lookup, filled once with initCnt blocks.
wxmmFreeQue *wxmmfqCreatePermanentFreeQue(uint32_t size, uint32_t initCnt);
wxmmFreeQue *wxmmfqAllocateFreeQue(uint32_t blkSize, uint32_t targetCnt);
void    *wxmmfqGetBlkFromQue(wxmmFreeQue *q);
void     wxmmfqReturnBlkToQue(wxmmFreeQue *q, void *blk);
int      wxmmfqPopulateQue(wxmmFreeQue *q);
uint32_t wxmmfqPopulateQueByMalloc(wxmmFreeQue *q);
uint32_t wxmmfqPopulateQueByCoalesce(wxmmFreeQue *half, wxmmFreeQue *q);
uint32_t wxmmfqPopulateQueBySplit(wxmmFreeQue *larger, wxmmFreeQue *q);
// Hands a left-over region (8-aligned) to the classes; pieces below 32
// bytes stay allocated and belong to no queue.
void     wxmmfqSplitRemainder(size_t len, char *addr);
void    *wxmmfqGetBigBlk(uint64_t size);
void     wxmmfqFreeBigBlk(void *blk, uint64_t size, wxmmAllocComment c);
// The only calls of the system's allocator; a refusal ends the process.
void    *wxmmiSystemMalloc(size_t size);
void     wxmmiSystemFree(void *blk, size_t size, wxmmAllocComment c);

// Debug trace entry (INCOMPLETE: no-op).
void     wxmmiDebugTraceF(const char *op, uint64_t len, const void *addr, const wxmmCtx *ctx, int kind,
                          wxmmAllocComment c);

// ---- Settings and memory levels (INCOMPLETE, see above) -------------------
// The settings record; the configuration overwrites it before
// wxmmInitWithConfig runs.
struct wxmmCfgT {
    uint32_t enableDebugTrace;               // MEMORYMANAGER_ENABLEDEBUGTRACE, no
    uint32_t scrubMemoryOnFree;              // SCRUBMEMORYONFREE, no
    uint32_t pctCacheSizeActionLimit;        // PCTCACHESIZEACTIONLIMIT, 95
    uint32_t pctMaxConnectionsPreallocated;  // PCTMAXCONNECTIONSPREALLOCATED, 60
    uint32_t connectionPoolCtxSegSize;       // CONNECTIONPOOLCTXSEGSIZE, 16384
    uint32_t requestPoolCtxSegSize;          // REQUESTPOOLCTXSEGSIZE, 16384
    uint32_t freeQueMaxSize;                 // FREEQUEMAXSIZE, 65536
    uint32_t popQueDocBufferInitCnt;         // POPQUEDOCBUFFERINITCNT, 512
    uint32_t popQueDocBufferIncrCnt;         // POPQUEDOCBUFFERINCRCNT, 128
    uint32_t popQueMallocIncrCnt;            // POPQUEMALLOCINCRCNT, 32
    uint32_t popQueMallocMinBlkSize;         // POPQUEMALLOCMINBLKSIZE, 8192
    uint32_t popQueMallocMaxBlkSize;         // POPQUEMALLOCMAXBLKSIZE, 4194304
    uint32_t popQueCoalesceDiffCnt;          // POPQUECOALESCEDIFFCNT, 16
    uint32_t popQueSplitMaxCnt;              // POPQUESPLITMAXCNT, 4
    uint32_t popQueGCMinQualBlkCnt;          // POPQUEGCMINQUALBLKCNT, 4
};
extern wxmmCfgT wxmmCfg_wxmmg;

// Memory maximum and action limit (256 MB each from wxmmInit); refills by
// system allocation happen only below the action limit, and growth beyond
// the maximum is warned about (12102, 12103).
extern uint64_t cacheSizeMax_wxmmg;
extern uint64_t cacheSizeMaxMB_wxmmg;
extern uint64_t cacheSizeActionLimit_wxmmg;
extern uint64_t cacheSizeActionLimitMB_wxmmg;
// Largest block size a garbage-collection handler releases (0 = unknown).
extern uint32_t maxBlkSizeGCHandler_wxmmg;
// Registered garbage-collection handlers (0 until registration exists).
extern uint32_t cntGCHandler_wxmmg;
// The handler running now (null when none).
struct wxmmGCHandlerT;
extern std::atomic<wxmmGCHandlerT *> pCurGCHandler_wxmmg;

// 1 when a handler ran, 0 when none could (always 0 for now).
int      wxmmgcCallGarbageCollection(uint32_t neededSize);
// Counts a block returned while a handler runs (no-op for now).
void     wxmmgcUpdateCurGCStats(uint64_t releasedSize);

uint64_t wxmmGetCacheSizeMax(void);
uint64_t wxmmGetCacheSizeActionLimit(void);
uint64_t wxmmGetCurrentAllocation(void);

#endif
