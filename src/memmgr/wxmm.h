// Memory manager: memory contexts of 40 usage types, size-class free
// queues and big blocks.  Every allocation names a context and carries the
// caller's source position (WXMM_COMMENT); allocation never returns null:
// when the system refuses memory the process reports message 12100 and
// exits with status 1.
//
// Contexts are static (the default and context-block contexts, never
// freed), general (every block linked into the context, freeable singly),
// pool (blocks carved from segments; a single free only counts) or
// unlinked (a general context whose blocks are not linked into it, for
// records that are only ever freed singly).  Blocks of general, unlinked
// and static contexts are whole size-class blocks (powers of two
// from 32 bytes, and the fine classes between them for the usage types of
// stored documents) taken from per-class free queues; larger requests are
// big blocks taken from and returned to the system.  Handed-out blocks are
// aligned to 8 bytes.
//
// A context is not locked: one thread at a time uses it (the default
// context excepted, whose counters then race harmlessly).  The free-context
// list and each free queue have their own mutex.
//
// Memory levels: a configured maximum and an action limit (a percentage of
// it).  Below the limit empty size classes refill from the system; above
// it they coalesce and split what they hold and then ask the registered
// garbage-collection handlers of the components that keep discardable
// memory, one handler per turn in round-robin order, on the MainService
// thread only, with more calls per turn the further the process has grown
// past the limit.  The maximum is never a hard limit: growth beyond it is
// warned about (12102, 12103), only the system's refusal ends the process.
//
// Counting: every operation keeps the manager's own counters (the plain
// fields of the records below, which its decisions read).  While the
// statistics catalogue exists (wxsmRootBlk_p not null) the same changes go
// to the rows of the groups wxmmGlobalStatsX, wxmmUsageStatsX,
// wxmmFullCtxX, wxmmFreeQueX and wxmmGCHandlerX; a row takes the counters'
// values when it is bound.  A debug trace writes one line per allocation,
// release and queue insertion into the in-memory trace log and the
// "memmgr" trace file (wxmm_<pid>.trc in the logs directory).
#ifndef WXMM_H
#define WXMM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "counters/wxsmctr.h"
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

// ---- Statistic rows ---------------------------------------------------------
// Each row of a group is a group header followed by the group's statistics
// in catalogue order (wxmm_stats.tbl).  A statistic's current value is its
// curSinceReset.
// The row records (wxmmGlobalStatsX, wxmmUsageStatsX, wxmmFullCtxX,
// wxmmFreeQueX, wxmmGCHandlerX) come from the statistics catalogue, and
// the catalogue's own rows of the five groups lie in its root block.

// Names the 41 usage rows, binds the rows to the manager's counters (the
// rows take the counters' current values; free queues and handlers made
// before the catalogue get their rows here) and counts the two static
// contexts in their rows.  Called once the catalogue exists.
void wxmmInitMoreWithConfig(void);
// Binds a context's four statistics to the catalogue's wxmmFullCtxX
// entries (each one not yet bound) when the context has its row; nothing
// without the catalogue.
struct wxmmCtx;
void wxmmInitCtxStats_x(wxmmCtx *ctx);
// A context's statistics row: made the first time it is asked for (a
// block of the context-block context, bound to the catalogue and holding
// the context's counters as they are then), and from then on changed with
// them until the context's record is released.  No page lists the rows of
// single contexts, and a context's own counters (wxmmCtx::stats) are what
// the manager reads, so a context nobody asks about keeps none: a row is
// 520 bytes, four times the rest of the record.  Null without the
// catalogue.
wxmmFullCtxX *wxmmGetCtxStatsRow(wxmmCtx *ctx);
// Bytes in use over all usage types (the usage rows' inUseSizeTot less
// inUseSizeFreeTot); 0 when the statistics do not exist.
uint64_t wxmmGetCurrentInUse(void);

// ---- Records --------------------------------------------------------------
// An unlinked context (kind 4) is a general context whose blocks are not
// linked into it: each has the 24-byte header of a static context's block
// and is freed singly, which is all its owner ever does (a context of many
// small records kept one by one for long, such as the document versions).
// Having no list, it cannot give back its blocks itself: it is freed or
// reset only once none is in use, and stays as it is when asked while
// some are (the leak check then names it, its blocks in one row).
enum wxmmCtxKind : uint8_t { wxmmCtxStatic = 1, wxmmCtxGeneral = 2, wxmmCtxPool = 3, wxmmCtxUnlinked = 4 };

// Links of a circular list with a head element; an empty head points at
// itself.  Insertion is at the head (newest first).
struct wxmmListLink {
    wxmmListLink *next;
    wxmmListLink *prev;
};

// A context's own counters: malloc and free operations, bytes in use
// (lengths plus headers) and bytes of the blocks and segments held.
struct wxmmCtxStats {
#define WXMM_STAT_CTX(n, d) uint64_t n;
#include "wxmm_stats.tbl"
#undef WXMM_STAT_CTX
};

struct wxmmCtx {
    wxmmListLink list;        // blocks (general) or segments (pool), newest
                              // first; links the record into the
                              // free-context list while it waits there
    uint8_t      kind;        // wxmmCtxKind; 0 once the record is released
    uint8_t      fine;        // blocks and segments take the fine classes
                              // (wxmmUsageTakesFineClasses)
    uint16_t     usage;       // wxmmUsageType, 1 to 40
    uint8_t      prealloc;    // record and first segment from permanent queues
    uint8_t      fillFlag;    // every segment is kept filled with fillByte
    uint8_t      fillByte;
    // The context has a statistics row (wxmmGetCtxStatsRow), kept in a
    // table beside the records rather than in each: a row is asked for
    // by no page, so that a pointer in every record would be a word for
    // nothing in every stored document's context.
    uint8_t      hasRow;
    uint32_t     segCount;    // pool segments (0 for general contexts)
    uint32_t     laterSegSize;// usable size of segments after the first
    uint32_t     segSize;     // usable size of the first segment
    // While the leak check is on: the context's entry in the table of open
    // contexts, plus 1 (0 when the record is not listed).  The entry holds
    // the context's number in creation order, so that a record, kept with
    // every stored document and the check off in service, carries no more
    // than this word for it.  The creating call's comment is the one of the
    // record's block header (wxmmGetCtxComment).
    uint32_t     openSlot;
    wxmmCtxStats stats;
};
// A record with the header of its block takes a 96-byte block, as every
// context of a stored document keeps one for as long as the document: a
// field more takes it a class up.
static_assert(sizeof(wxmmCtx) + 24 <= 96, "a context record takes a 96-byte block");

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
// The call that made a context: the comment of its record's block header
// (every record is a block of a static context or a permanent queue, the
// header in front of it).
inline wxmmAllocComment wxmmGetCtxComment(const wxmmCtx *ctx)
{
    return (reinterpret_cast<const wxmmBlkHdr *>(ctx) - 1)->comment;
}

inline constexpr uint32_t genCtxHdrSize_wxmmg = 40;
inline constexpr uint32_t poolCtxHdrSize_wxmmg = 24;
// A static context area: a block header owned by the record behind it
// (the size the permanent context queues' blocks are made for).
inline constexpr uint32_t wxmmStaticAreaSize = 768;
static_assert(sizeof(wxmmBlkHdr) + sizeof(wxmmCtx) <= wxmmStaticAreaSize, "record fits a static area");

// Counters of one free queue, updated under the queue's mutex (the
// big-block queue's too).
struct wxmmFreeQueStats {
#define WXMM_STAT_QUE(n, d) uint64_t n;
#include "wxmm_stats.tbl"
#undef WXMM_STAT_QUE
};

struct wxmmFreeQue {
    void            *freeList;   // free blocks linked through their first word
    // Idle blocks whose pages all went back to the system, off the list
    // (a link in a block would keep its first page resident); handed out
    // when the list is empty.  The array is the system allocator's.
    void           **released;
    uint32_t         relCnt;
    uint32_t         relCap;
    // The rest of a system allocation, cut into blocks one at a time from
    // its top as they are handed out: a block's pages become resident when
    // it is first used, not when its class is refilled.  Its blocks are the
    // queue's (allocCnt counts them) and free.  Allocations given to the
    // queue before it wait behind it, chained through their lowest block
    // (the end of that allocation's blocks, then the next one waiting);
    // there is none while carveLow equals carveHigh.
    char            *carveLow;
    char            *carveHigh;
    char            *carveMore;
    uint32_t         index;      // place in freeQue_wxmmg
    uint32_t         blkSize;    // a power of two (0 for the big-block queue)
    uint32_t         coalesceBound;
    uint32_t         targetCnt;  // blocks a refill by system allocation aims for
    uint32_t         permanent;
    wxtdMutexT       mutex;
    wxmmFreeQueStats stats;
    uint32_t         rowBound;   // row follows the counters (under the mutex)
    wxmmFreeQueX     row;
};

// The manager's own counters of one usage row.
struct wxmmUsageRow {
#define WXMM_STAT_USAGE(n, d) uint64_t n;
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
};
extern wxmmUsageRow wxmmUsageRows_wxmmg[wxmmUsageCount];

// Global counters: every wxmmMallocF call, those with a fill byte, and the
// wxmmClearMem calls.
struct wxmmGlobalStats {
#define WXMM_STAT_GLOBAL(n, d) uint64_t n;
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
    uint64_t wxmmClearMemS;
};
extern wxmmGlobalStats wxmmGlobalStats_wxmmg;

// The rows and totals above hold what threads have handed back to them;
// each allocating thread counts its blocks in a record of its own, added
// in when read.  These give the whole figures: a usage row, the global
// counters.
void     wxmmGetUsageRow(uint32_t usage, wxmmUsageRow *out);
void     wxmmGetGlobalStats(wxmmGlobalStats *out);
// The statistics module's fold of what the threads counted (on the
// MainService thread, before every read of a figure): the totals that the
// threads changed in the catalogue's usage and global rows reach the
// rows.  While on is non-zero, every thread keeps those changes in its
// own record for the next fold instead of writing the shared rows on
// every allocation and free (the maxima are written at once as before);
// a call with on zero, once the other threads have stopped, ends that.
void     wxmmStatsFoldThreads(int on);

// ---- Contexts that exist from the start -----------------------------------
extern wxmmCtx *pDefaultCtx_wxmmg;     // usage 39, static, never freed
extern wxmmCtx *pLifetimeCtx_wxmmg;    // usage 35, general, until exit (null before wxmmInit)
extern wxmmCtx *ctxBlkCtx_wxmmg;       // usage 38, static: context records
extern const uint8_t initValZero_wxmmg;  // &initValZero_wxmmg asks for zero fill

// Free-context list: at most 10 released records wait for reuse, here or
// (a few per thread) in the releasing thread's own record, which it
// reuses first, and beyond them one for each thread that keeps no other;
// wxmmCtxQueLen counts all of them.
inline constexpr uint32_t wxmmCtxQueMax = 10;
extern std::atomic<uint32_t> wxmmCtxQueLen;

// ---- Set-up and end -------------------------------------------------------
// Once, from main before any other thread exists (the allocation entry
// points run it on first use); a second call is an assertion failure.
void     wxmmInit(void);
// wxmmInitWithConfig (below) must precede any preallocated pool context.
// Releases every record on the free-context list.
void     wxmmShutdown(void);
// Reports message 12100 and ends the process with status 1: through the
// exit hook when the program has set one (the servers set their orderly
// exit, which main owns and the memory manager must not call up into),
// else at once.
[[noreturn]] void wxmmTerminate(void);
extern void (*wxmmExitHook)(int code, const char *file, int line);

// ---- Leak check -------------------------------------------------------------
// Blocks that a context still holds when the process stops sit in the
// manager's queues and system allocations, where the sanitizers' leak
// checker cannot tell them from free ones; only the manager knows them.
// With the check on (MARLPOST_MM_LEAKCHECK set to anything but "0" or
// empty when wxmmInit runs, or wxmmLeakCheck_wxmmg set before the first
// context is made), every general, unlinked and pool context is kept in a
// table of open contexts from its creation until it is freed (a reset
// keeps it there), and a freed pool block is marked as freed.  The static contexts
// and the lifetime context live for the whole process and are not listed.
extern std::atomic<uint32_t> wxmmLeakCheck_wxmmg;
// The number of the last context made so far: contexts made later have
// larger numbers (0 before any, or with the check off).
uint64_t wxmmOpenCtxMark(void);
// Writes to out (when not null) every listed context still open whose
// number is above mark, grouped by usage type and the creating call's
// comment, then the blocks in use in them grouped by usage type and the
// allocating call's comment; nothing when none is open.  Returns the
// number of such contexts.
uint32_t wxmmReportOpenCtxs(FILE *out, uint64_t mark);

// ---- Contexts -------------------------------------------------------------
wxmmCtx *wxmmCreateCtxF(uint32_t usage, wxmmAllocComment c);
// An unlinked context (wxmmCtxUnlinked): its blocks take 24 bytes of
// header where a general context's take 40.
wxmmCtx *wxmmCreateUnlinkedCtxF(uint32_t usage, wxmmAllocComment c);
// segSize is the size of the first segment's whole block (a power of two
// gives a segment that fills one size class).
// (The calling thread's parked context of that usage and size is taken
// first; see wxmmParkCtxF.)
wxmmCtx *wxmmCreatePoolCtxF(uint32_t usage, uint32_t segSize, const uint8_t *fill, wxmmAllocComment c);
// A pool context whose first segment is a block of firstSize bytes and
// whose later segments are blocks of segSize bytes (each rounded as
// wxmmCreatePoolCtxF rounds its one size): for a context whose first
// contents are known and small, the rest of whose contents come later and
// go where wxmmPoolReserveF or the later segments put them.
wxmmCtx *wxmmCreatePoolCtxSizedF(uint32_t usage, uint32_t firstSize, uint32_t segSize, const uint8_t *fill,
                                 wxmmAllocComment c);
// Makes sure a pool context's newest segment can give blocks of len
// bytes together, their 24-byte headers counted in len: when it has less
// room, a segment of the class that holds len (a big block above the
// classes) is added, as an allocation that does not fit adds one; later
// segments keep their size.  Nothing for any other context.
void     wxmmPoolReserveF(wxmmCtx *ctx, uint32_t len, wxmmAllocComment c);
// usage 8 (connection), 9 (request) or 13 (invalidation).
wxmmCtx *wxmmCreatePreallocPoolCtxF(uint32_t usage, const uint8_t *fill, wxmmAllocComment c);
// keep != 0 resets: a general context keeps its empty record, a pool
// context its first segment.  Static contexts are left alone, and so is an
// unlinked context with a block in use.
void     wxmmFreeCtxF(wxmmCtx *ctx, int keep, wxmmAllocComment c);

// ---- Contexts parked by their thread ----------------------------------------
// A thread that makes a pool context for every request and frees it whole
// at the request's end may park the emptied context for its next request
// instead.  A parked context is the thread's, not a request's: every
// figure counts it freed, as wxmmFreeCtxF with keep 0 would (its usage
// row's contexts, segments and bytes, the leak check's list of open
// contexts), and its first segment, emptied, as a free block of its class
// held by the thread (as the blocks of the thread's cache are); the
// memory limit counts it as memory the process has.  The thread's next
// wxmmCreatePoolCtxF of the same usage type and segment size without a
// fill takes it back while the debug trace is off, counted as a new
// context with its first segment taken from its class.  A thread parks one context at most: another is
// freed, as is one that cannot be parked (a preallocated or filled one,
// one whose first segment's class has no cache on the thread, a thread
// without its own record, the debug trace on).  The parked context goes
// whole when its thread ends, or at wxmmDropParkedCtx on that thread.
// After the park the context is no longer the caller's.
void     wxmmParkCtxF(wxmmCtx *ctx, wxmmAllocComment c);
// Frees the calling thread's parked context (nothing when it has none).
void     wxmmDropParkedCtx(void);
// The contexts parked by all threads now (one per thread at most).
extern std::atomic<uint32_t> wxmmParkedCtxCnt;

// ---- Blocks ---------------------------------------------------------------
// The largest length one block can carry: its header counts the length in
// 32 bits and the entry points take it as int32_t.
inline constexpr uint64_t wxmmMaxRequestLen = 0x7FFFFFFFu;
// A request length computed in 64 bits (a sum of text lengths, a count
// times an element size) as the entry points take it.  A length above
// wxmmMaxRequestLen is more than the manager can give: the process ends as
// on the system's refusal (message 12100, status 1) instead of the caller
// getting a block shorter than it goes on to fill.  Callers compute their
// sizes in uint64_t and pass them through these rather than casting.
int32_t  wxmmRequestLen(uint64_t len);
// count * size, the product checked for wrapping as well.
int32_t  wxmmRequestArrayLen(uint64_t count, uint64_t size);
// A length of 0 or less is taken as 1.  fill: a byte pointer, or null.
void    *wxmmMallocF(wxmmCtx *ctx, int32_t len, const uint8_t *fill, wxmmAllocComment c);
// A block of a general context whose bytes lie in the memory file: a
// memory file (memfd) mapped shared at one fixed range for the life of the
// process, whose pages a socket can be handed with sendfile() instead of
// having them copied into fresh socket buffers.  Only bytes that stay as
// they are once written may go there (a stored body): a send hands the
// pages themselves, and the receiver reads them after the send has ended.
// The block is page-rounded, counted as a big block and freed as any
// other block; its pages go back to the system as it is freed (a hole is
// punched, so that a page still in a socket's queue keeps its bytes and
// the next block gets fresh ones).  Without the memory file (switched off,
// refused by the system, or full) the block is an ordinary one.
void    *wxmmMallocFileF(wxmmCtx *ctx, int32_t len, wxmmAllocComment c);
// The shortest block worth the memory file: MARLPOST_SENDFILE_MIN in the
// environment (bytes; 0 switches the memory file off), else 32768.
uint32_t wxmmMemFileMinLen(void);
// The memory file's state, for the memory page: whether it is mapped, its
// reserved length, the bytes below the top of what is carved that no free
// range holds (its blocks, page-rounded, and any range the free table had
// no row for), that top, and the free ranges below it.
struct wxmmMemFileStateT {
    uint32_t on;
    uint64_t reserved;
    uint64_t inUse;
    uint64_t top;
    uint32_t freeRanges;
};
void wxmmGetMemFileState(wxmmMemFileStateT *out);
// Where the memory file is mapped (null until its first block) and its
// length; its descriptor.
extern std::atomic<char *> memFileBase_wxmmg;
extern uint64_t            memFileLen_wxmmg;
extern int                 memFileFd_wxmmg;
// Whether p lies in the memory file, and then its offset in the file.
inline bool wxmmMemFileOffset(const void *p, uint64_t *off)
{
    const char *base = memFileBase_wxmmg.load(std::memory_order_acquire);
    const char *at = static_cast<const char *>(p);
    if (!base || at < base || at >= base + memFileLen_wxmmg) return false;
    *off = static_cast<uint64_t>(at - base);
    return true;
}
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
// The longest block a pool context's newest segment can still give
// without the context adding a segment (0 for any other context).
uint32_t wxmmGetPoolRoom(const wxmmCtx *ctx);
void     wxmmClearMem(void *addr, int byte, size_t len);

// ---- Fiber scratch memory -------------------------------------------------
// The fiber scheduler creates one pool context of usage 18 with 64 KB
// segments and, before running a frame's step, names the frame's scratch
// context with wxmmfibSetCurrentSimStackCtx (null when no fiber runs).  The
// setting is process-wide, since fibers run only on the MainService thread.
// After each step the scheduler calls wxmmfibDeAlloca with that context.
// Inline: the scheduler sets and reads it around every step.
extern std::atomic<wxmmCtx *> wxmmfibCurCtx_wxmmg;
inline void wxmmfibSetCurrentSimStackCtx(wxmmCtx *ctx) { wxmmfibCurCtx_wxmmg.store(ctx, std::memory_order_relaxed); }
// The running fiber's scratch context (as last set).
inline wxmmCtx *wxmmfibGetSimStackCtx(void) { return wxmmfibCurCtx_wxmmg.load(std::memory_order_relaxed); }
// A block from the running fiber's scratch context, without fill; it lives
// until the step returns.
void    *wxmmfibAlloca(int32_t len);
// Resets the context when anything was allocated in it since the last reset.
void     wxmmfibDeAlloca(wxmmCtx *ctx);

// ---- Size-class free queues and big blocks --------------------------------
// Totals up to 256 KB may be served by a class; a class of block size c
// serves the totals above c/2 up to c.
inline constexpr uint32_t wxmmMaxClassSize = 262144;
inline constexpr uint32_t wxmmMaxFreeQues = 56;

// The fine classes: between two powers of two c/2 and c from 128 to 8192
// bytes, the classes 5c/8, 6c/8 and 7c/8 (80, 96, 112, 160 ... 7168), and
// from 256 on also 15c/16 (240, 480 ... 7680), so that a block is rounded
// up by at most an eighth of its class (a sixteenth just below a power of
// two) where a power of two may nearly double it.  Contexts of the usage
// types whose blocks stay as long as a stored document stays (its record,
// metadata, contents and versions, and the context records) take them: a
// document keeps its rounding for as long as it is cached, while request
// memory comes and goes within a request and keeps the fewer, larger
// classes.  A fine class refills from the system, from pairs of its half
// class, or from blocks of a larger power of two cut into as many of its
// blocks as fit (the rest going to the classes as a left-over region).
// The cache server makes them at the start; without them (the
// administration server) every block takes its power of two.  They are
// kept smallest first: the octave of 128 has three, each later one four.
inline constexpr uint32_t wxmmFineClassMin = 80;
inline constexpr uint32_t wxmmFineClassMax = 7680;
inline constexpr uint32_t wxmmFineClassCnt = 27;  // 3, then 6 octaves of 4
// The power of two whose octave holds fine class i (the classes below it
// and above its half).
inline constexpr uint32_t wxmmFineClassOctave(uint32_t i) { return i < 3 ? 128u : 256u << ((i - 3) / 4); }
extern wxmmFreeQue *pFineFreeQue_wxmmg[wxmmFineClassCnt];
// Whether contexts of the usage type take the fine classes.
bool wxmmUsageTakesFineClasses(uint32_t usage);
// The class a block of a fine-classed context takes for a total (header
// included): the fine class that holds it when there is one, else as
// wxmmfqFindQue.
wxmmFreeQue *wxmmfqFindFineQue(uint64_t total);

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
// private resident size at initialisation; the pages of free blocks given
// back to the system are left out), system allocations and releases.
extern std::atomic<uint64_t> sysAllocSize_wxmmg;
// The bytes of the free blocks of the classes (the permanent queues aside)
// whose pages went back to the system: free, but no longer in the total.
extern std::atomic<uint64_t> releasedClassBytes_wxmmg;
extern std::atomic<uint64_t> sysMallocCnt_wxmmg;
extern std::atomic<uint64_t> sysFreeCnt_wxmmg;

// The class queue that serves a total (header included), or null (a big
// block): the power of two that holds it.
wxmmFreeQue *wxmmfqFindQue(uint64_t total);
// The class whose blocks are exactly size bytes (a power of two or a fine
// class), or null.
wxmmFreeQue *wxmmfqClassOfSize(uint64_t size);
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
// Each thread keeps a few free blocks of the smaller classes in front of
// the queues, taken and given back in batches under the queue's mutex; the
// queue counts their gets and frees when it folds the threads' counts in
// (at every batch and here).  wxmmfqFoldThreadCounts brings the queue's
// counters up to date; wxmmfqFlushThreadCache gives the calling thread's
// blocks back to their queues (a thread that ends does so by itself).
void     wxmmfqFoldThreadCounts(wxmmFreeQue *q);
void     wxmmfqFlushThreadCache(void);
// Hands a left-over region (8-aligned) to the classes; pieces below 32
// bytes stay allocated and belong to no queue.
void     wxmmfqSplitRemainder(size_t len, char *addr);
void    *wxmmfqGetBigBlk(uint64_t size);
void     wxmmfqFreeBigBlk(void *blk, uint64_t size, wxmmAllocComment c);
// A big block of size bytes (a multiple of the page size) in the memory
// file, counted as a big block; null when the file has no room.
// wxmmfqFreeBigBlk gives it back.
void    *wxmmfqGetFileBlk(uint64_t size);
// The memory file's own allocator: a page-aligned range, or null; and its
// return (the pages given back to the system).
void    *wxmmiMemFileTake(uint64_t size);
void     wxmmiMemFileGive(void *blk, uint64_t size);
// The only calls of the system's allocator; a refusal ends the process.
void    *wxmmiSystemMalloc(size_t size);
void     wxmmiSystemFree(void *blk, size_t size, wxmmAllocComment c);

// ---- Settings, memory levels and garbage collection -----------------------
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
    uint32_t pctMaxConnectionsPreallocatedSet;  // 1 when the configuration gave PCTMAXCONNECTIONSPREALLOCATED
};
extern wxmmCfgT wxmmCfg_wxmmg;

// Applies the configuration once, after it is read: the memory maximum
// (RESOURCELIMITS MAXCACHESIZE_MB, at least 10) and the action limit with
// its escalation levels and tries, the largest garbage-collection block
// size, the permanent queues of preallocated connection and request
// contexts (filled for the preallocated share of MAXINBOUNDCONNECTIONS),
// further classes up to FREEQUEMAXSIZE, the document buffer classes, the
// "Memory Context" handler and the memory messages.  Runs wxmmInit first
// when needed; later calls do nothing.
void     wxmmInitWithConfig(void);

// Memory maximum and action limit (256 MB each from wxmmInit); refills by
// system allocation happen only below the action limit.
extern uint64_t cacheSizeMax_wxmmg;
extern uint64_t cacheSizeMaxMB_wxmmg;
extern uint64_t cacheSizeActionLimit_wxmmg;
extern uint64_t cacheSizeActionLimitMB_wxmmg;
// Escalation levels: the quarters from the action limit to the maximum
// (level 4 is the maximum), and how many calls one handler gets in a row
// when the process is at each level (0 until the configuration applies).
extern uint64_t gcQ1maxByte_wxmmg, gcQ2maxByte_wxmmg, gcQ3maxByte_wxmmg, gcQ4maxByte_wxmmg;
extern uint32_t gcQ1tryCnt_wxmmg, gcQ2tryCnt_wxmmg, gcQ3tryCnt_wxmmg, gcQ4tryCnt_wxmmg;
// Largest block size a garbage-collection handler releases (0 = unknown);
// it caps later pool segments and limits coalescing and splitting of the
// classes above it.
extern uint32_t maxBlkSizeGCHandler_wxmmg;

// A garbage-collection callback: gets the needed block size and returns
// non-zero when it should be called again (it may stop early once
// gcCompletedFlag_wxmmg is set).
typedef int (*wxmmGCFunction)(uint32_t neededSize);

// The counters of one handler (its current run and totals).
struct wxmmGCHandlerStats {
#define WXMM_STAT_GC(n, d) uint64_t n;
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GC
};

struct wxmmGCHandler {
    wxmmGCFunction     callback;
    const char        *name;
    uint32_t           index;       // place in the registry (turn order)
    uint32_t           maxBlkSize;  // the registered size rounded up to 8, plus 40; 0 = any
    wxmmGCHandlerStats stats;       // updated from any thread while it runs
    uint32_t           rowBound;    // row follows the counters
    wxmmGCHandlerX     row;
};

inline constexpr uint32_t wxmmMaxGCHandlers = 8;
extern wxmmGCHandler gcHandler_wxmmg[wxmmMaxGCHandlers];
extern uint32_t      cntGCHandler_wxmmg;
// The handler whose turn is next, and the handler running now (null when
// none runs).
extern wxmmGCHandler *pNextGCHandler_wxmmg;
extern std::atomic<wxmmGCHandler *> pCurGCHandler_wxmmg;
// Set when the running handler has released enough qualifying blocks.
extern std::atomic<uint32_t> gcCompletedFlag_wxmmg;

// Registers a handler (runs wxmmInit first when needed); the name must
// live as long as the process.  A ninth registration is an assertion
// failure.  Handlers are called in the order of registration.
void     wxmmRegisterGCFunction(wxmmGCFunction callback, const char *name, uint32_t maxBlkSize);
// Asks the handler whose turn it is to release memory; the turn moves on
// whether or not it runs.  1 when it ran, 0 when none could (none
// registered, one already running, its block-size bound below the need,
// no running fiber, or not the MainService thread).
int      wxmmgcCallGarbageCollection(uint32_t neededSize);
// Counts a block of the given size returned while a handler runs (any
// thread).
void     wxmmgcUpdateCurGCStats(uint64_t releasedSize);
// Test switch: while non-zero, every wxmmMallocF call first runs every
// registered handler once, in registration order (not while a handler
// runs), so that tests meet a collection at every allocation.
extern std::atomic<uint32_t> gcOnEveryAlloc_wxmmg;
void     wxmmgcRunAllHandlers_x(uint32_t neededSize);
// The "Memory Context" handler: releases the records on the free-context
// list; returns 0.
int      wxmmGarbageCollectMemCtx(uint32_t neededSize);

uint64_t wxmmGetCacheSizeMax(void);
uint64_t wxmmGetCacheSizeActionLimit(void);
uint64_t wxmmGetCurrentAllocation(void);
// Bytes of the free blocks the size classes hold, as their counters last
// saw them (a thread's cached blocks count by its last batch), less those
// whose pages went back to the system; read without locks, so a figure of
// the moment.
uint64_t wxmmGetFreeQueBytes(void);
// The memory the process may still take without passing its maximum: the
// maximum less what it has from the system, plus what the classes hold
// free.  Negative when it is past the maximum by more than that.
int64_t  wxmmGetRoomBelowMax(void);
// Runs the collectors in their turn, as a refill of a class of the given
// block size would, until the room below the maximum reaches the given
// bytes or each handler had its turn once; the room reached.  Only a
// fiber of the MainService thread collects; elsewhere the room is only
// read.
int64_t  wxmmgcCollectForRoom(uint64_t room, uint32_t neededSize);
// The largest memory maximum in megabytes (2^44 - 1); the configuration
// refuses a larger MAXCACHESIZE_MB.
uint64_t wxmmGetPlatformMaxMemSizeInMB(void);

// ---- Debug trace ------------------------------------------------------------
// Enables trace component 2 ("memmgr") and opens its file, then turns the
// trace on; disabling closes the file, disables the component and the
// system's memory tracing, and turns it off.  The flag is also set at
// start-up from MEMORYMANAGER_ENABLEDEBUGTRACE.
void     wxmmEnableDebugTraceF(void);
void     wxmmDisableDebugTraceF(void);
// 1 while the debug trace is on.
int      wxmmDebugTraceIsOn(void);
// One trace entry ("Mal" allocation or new segment, "Fre" release, "Ini"
// pool reset, "Ins" blocks inserted into a queue); called only while the
// trace is on.
void     wxmmiDebugTraceF(const char *op, uint64_t len, const void *addr, const wxmmCtx *ctx, int kind,
                          wxmmAllocComment c);

// Gives the resident pages of idle free blocks back to the system: in every
// class of whole pages, the free blocks beyond the most recently returned
// ones (the class's refill count, at most 256 KB of them) leave the list
// and lose their pages, which the system fills with zeros when a block is
// taken again (after every block on the list and every uncut one); then
// the system allocator trims its own free memory.  The blocks stay their
// queues' and the queues' counts stay as they were, but the system total
// (wxmmGetCurrentAllocation) leaves the pages out until a block is taken
// again.  Run by the releases that wxmmNoteFreed decides; returns the bytes
// given back.
uint64_t wxmmReleaseIdleMemory(void);
// The bytes of free blocks taken off their lists by a release under way,
// whose pages are on their way back to the system.
extern std::atomic<uint64_t> releasingBytes_wxmmg;

// Giving memory back: whoever frees memory that leaves whole pages behind
// in the memory classes and the system allocator's heap tells the memory
// manager what it freed, and the manager decides when those pages go back
// to the system, or the peak of a few large transformations, bodies or
// messages, or of a burst of connections, would stay resident for good.
// One rule for all of them: a freed context that held at least
// wxmmGiveBackAfterBytes owes a release, and so does the end of a burst of
// connections (the front end knows when one is over).  The releases are
// made on a thread of the memory manager's own, never on a thread that
// serves requests: the notes that arrive while one is owed or under way
// are batched into the next one.
enum wxmmFreedKind : uint32_t {
    wxmmFreedTransformation = 0,   // an XSLT run's memory, by its peak
    wxmmFreedRequest = 1,          // a request's pool with its body (marlposta)
    wxmmFreedInvalidation = 2,     // an invalidation message's tree, objects and patterns
    wxmmFreedBurst = 3,            // the end of a burst of connections (bytes not counted)
    wxmmFreedKinds = 4
};
constexpr uint64_t wxmmGiveBackAfterBytes = uint64_t{1} << 20;
// Told that bytes of the kind were freed: 1 when a release is owed now
// (made soon, off the caller's thread), 0 when the note owes none.
int  wxmmNoteFreed(uint32_t kind, uint64_t bytes);
// The figures of the releases, for the memory page: the notes of each
// kind that owed a release, the releases made and the bytes they gave
// back (the last one's too), whether a release is owed or under way, and
// the pages of a release under way (off their lists, on their way back).
struct wxmmGiveBackStatsT {
    uint64_t owingNotes[wxmmFreedKinds];
    uint64_t releases;
    uint64_t givenBack;
    uint64_t lastGivenBack;
    uint32_t pending;      // 1 owed, 2 under way, else 0
    uint64_t inFlight;
};
void wxmmGetGiveBackStats(wxmmGiveBackStatsT *out);
// Waits up to secs seconds until no release is owed or under way: 1 when
// none is, 0 on the time-out.  For an orderly end and for tests.
int  wxmmGiveBackSettle(uint32_t secs);

#endif
