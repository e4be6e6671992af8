// Memory manager: memory contexts of 40 usage types, size-class free
// queues and big blocks.  Every allocation names a context and carries the
// caller's source position (WXMM_COMMENT); allocation never returns null.
#ifndef WXMM_H
#define WXMM_H

#include <cstddef>
#include <cstdint>

#define WXMM_STR2_x(x) #x
#define WXMM_STR_x(x) WXMM_STR2_x(x)
// The caller's source position as one string: the path in double quotes, a
// colon and the line number.
#define WXMM_COMMENT ("\"" __FILE__ "\":" WXMM_STR_x(__LINE__))

typedef const char *wxmmAllocComment;

enum wxmmUsageType : uint32_t {
    wxmmUsageUnknown = 0,
    wxmmUsageDocRoot = 1, wxmmUsageDocMetadata, wxmmUsageDocContents, wxmmUsageDocCachePolicy,
    wxmmUsageNonCacheMiss, wxmmUsageDocVersion, wxmmUsageDocBrigade, wxmmUsageConnection,
    wxmmUsageRequest, wxmmUsagePostBody, wxmmUsageRequestBasedLog, wxmmUsageStatsRequest,
    wxmmUsageInvalidation, wxmmUsageCompression, wxmmUsageOSRequest, wxmmUsageOSPingFiber,
    wxmmUsagePropfindFiber, wxmmUsageFiberSimStack, wxmmUsageNetwork, wxmmUsageInvalidationTree,
    wxmmUsageSSL_Library, wxmmUsageSSL_Session_Cache, wxmmUsageSSO_Cache, wxmmUsageAuditLog,
    wxmmUsageRequestFilter, wxmmUsageCacheRuleStats, wxmmUsageStatsMgr, wxmmUsageDynamicMetricSvc,
    wxmmUsagePersistentStats, wxmmUsageWindows, wxmmUsageCacheIndex, wxmmUsageSearchKey,
    wxmmUsageConfig, wxmmUsageXMLParse, wxmmUsageLifetime, wxmmUsagePOSTBodyCache,
    wxmmUsageCookieCache, wxmmUsageCtxBlocks, wxmmUsageDefault, wxmmUsageTemporary,
    wxmmUsageCount  // 41 rows, 0 to 40
};

// Names of the usage rows, indexed by usage type.
extern const char *const wxmmUsageNames[wxmmUsageCount];

enum wxmmCtxKind : uint8_t { wxmmCtxStatic = 1, wxmmCtxGeneral = 2, wxmmCtxPool = 3 };

struct wxmmCtx;

extern wxmmCtx *pDefaultCtx_wxmmg;     // usage 39, static, never freed
extern wxmmCtx *pLifetimeCtx_wxmmg;    // usage 35, general, until exit
extern wxmmCtx *ctxBlkCtx_wxmmg;       // usage 38, context records
extern const uint8_t initValZero_wxmmg;  // &initValZero_wxmmg asks for zero fill
extern const uint32_t genCtxHdrSize_wxmmg;   // 40
extern const uint32_t poolCtxHdrSize_wxmmg;  // 24

void     wxmmInit(void);
void     wxmmShutdown(void);
[[noreturn]] void wxmmTerminate(void);

wxmmCtx *wxmmCreateCtxF(uint32_t usage, wxmmAllocComment c);
wxmmCtx *wxmmCreatePoolCtxF(uint32_t usage, uint32_t segSize, const uint8_t *fill, wxmmAllocComment c);
wxmmCtx *wxmmCreatePreallocPoolCtxF(uint32_t usage, const uint8_t *fill, wxmmAllocComment c);
void     wxmmFreeCtxF(wxmmCtx *ctx, int keep, wxmmAllocComment c);

void    *wxmmMallocF(wxmmCtx *ctx, int32_t len, const uint8_t *fill, wxmmAllocComment c);
void     wxmmFreeF(void *blk, wxmmAllocComment c);
void    *wxmmReallocF(void *blk, int32_t len, wxmmAllocComment c);

uint32_t wxmmGetOptimalAllocSizeF(wxmmCtx *ctx, int32_t len);
wxmmAllocComment wxmmGetBlkComment(const void *blk);
wxmmCtx *wxmmGetBlkCtx(const void *blk);
int      wxmmIsBlkValid(const void *blk);
uint32_t wxmmGetBlkSize(const void *blk);
uint32_t wxmmGetCtxHdrSize(const wxmmCtx *ctx);
uint64_t wxmmGetCtxAllocSize(const wxmmCtx *ctx);
uint64_t wxmmGetCtxInUseSize(const wxmmCtx *ctx);
void     wxmmClearMem(void *addr, int byte, size_t len);

// Fiber scratch memory (the fiber layer records the context per frame).
void    *wxmmfibAlloca(int32_t len);
wxmmCtx *wxmmfibGetSimStackCtx(void);
void     wxmmfibDeAlloca(wxmmCtx *ctx);

#endif
