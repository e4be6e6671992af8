// The administration server's memory manager.  It is the cache server's
// manager (memmgr/wxmm.h: contexts, blocks, size-class free queues with
// joining and cutting, limits, garbage-collection handlers, the leak
// check) built from the same source with this server's tables and rules:
//   - 19 usage types (below), taken as given;
//   - no context means the default context, for allocation and queries;
//   - a context record is an ordinary 1024-byte-class block of the default
//     context; freed records go straight back to their class;
//   - a block's in-use size is its whole block, header included, and a
//     resize within the capacity changes nothing;
//   - the allocation total starts at 0, the connection and request queues
//     start empty and the manager registers no handler of its own;
//   - a request of 2 GiB or more, or an array whose size does not fit in
//     32 bits, ends the process (event 12100, status 1) instead of being
//     served as a tiny block.
// The two managers never link into one program.
#ifndef ADMMM_H
#define ADMMM_H

#include <cstdint>

#include "memmgr/wxmm.h"

namespace marlposta {

enum wxmmUsageType : uint32_t {
#define WXMM_USAGE(num, id, name) wxmmUsage##id = num,
#include "memmgr/admmm_usage.tbl"
#undef WXMM_USAGE
    wxmmUsageCount
};
static_assert(wxmmUsageCount == 19, "19 usage rows");
static_assert(wxmmUsageDefault == 2 && wxmmUsageLifetime == 3 && wxmmUsageFiberSimStack == 4 &&
                  wxmmUsageConnection == 5 && wxmmUsageRequest == 6 && wxmmUsageAddress == 18,
              "usage numbers");
extern const char *const wxmmUsageNames[wxmmUsageCount];

// This server's own entries of the manager, made in the manager's shared
// source under the administration server's build.
// count * size bytes of the context (null: the default context), filled
// with the fill byte, or with zeros when none is given.
void *wxmmCallocF(wxmmCtx *ctx, uint32_t count, uint32_t size, const uint8_t *fill, wxmmAllocComment c);
// Both give the block's capacity: the header keeps no requested length.
uint32_t wxmmGetBlkAllocSize(const void *blk);
uint32_t wxmmGetBlkInUseSize(const void *blk);
// 1 when the process is the administration server.
int wxmmIsServAdmin(void);

// ---- Reports ------------------------------------------------------------------
// One buffer, made at start in the lifetime context, holds the last report.
inline constexpr uint32_t wxmmStatsReportBufferSize = 65496;
extern char    *pStatsReportBuffer_wxmmg;
extern uint32_t statsReportBufferLen_wxmmg;
// The memory-manager page: the sizes, the usage rows, the free queues and
// the handlers as HTML tables (the statistics pages' renderer, given this
// server's differences), with the footer "<p>used/65496</p>" and nothing
// behind it.
const char *wxmmGetMemoryManagerReport(void);
// The statistics-log page of a trace table (0 generic, 1 statistics
// manager, 2 event log, 3 memory manager) from the in-memory trace log;
// another type is an internal error.
const char *wxmmGetStatsManagerReport(uint32_t type);

// One trace line of an allocation ("Mal") or a free ("Fre") while the debug
// trace is on: to the in-memory trace log, and to "wxmm_trace.out" in the
// log directory when that file exists.
void wxmmdDebugTraceF(const char *op, uint32_t size, const void *addr, const wxmmCtx *ctx, wxmmAllocComment c);

// Walks the default context, every free queue and every handler, formatting
// each one's figures as the report page does, and shows them nowhere: the
// walk changes nothing.  Each returns the bytes it formatted.
uint32_t wxmmDumpMemoryManager(void);
uint32_t wxmmdDumpCtx(const wxmmCtx *ctx);
uint32_t wxmmdDumpCtxBlk(const wxmmCtx *ctx);
uint32_t wxmmdDumpAllFreeQues(void);
uint32_t wxmmdDumpFreeQueBlk(wxmmFreeQue *q);
uint32_t wxmmdDumpAllGCHandlers(void);
uint32_t wxmmdDumpGCHandlerBlk(const wxmmGCHandler *h);
uint32_t wxmmdDumpBlk(const void *blk);

}  // namespace marlposta

#endif
