// Monitoring-service publishing: start and stop of the library, the
// notification publisher under the process manager, the memory the
// library gets, the dump file and the reporter's answers.
#include "wxsmqev.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

wxsmQevCtxT g_wxsmQevCtx{};
std::atomic<wxdgTraceRowT *> g_wxsmTrace{nullptr};
wxtdMutexT wxsmQevSlock;

namespace {
std::atomic<int> s_slockMade{0};
std::mutex s_traceLock;
// The number of the next dump file.
std::atomic<uint32_t> nCount{0};
// The reporter's last answer (default context, MainService thread only).
char *s_report = nullptr;
uint32_t s_reportSize = 0;

constexpr uint64_t kBigAllocation = 0x100000;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kDumpPathSize = 512;

XMLCfg_MiscT *x_Misc(void) { return globalCfg.internal ? globalCfg.internal->misc : nullptr; }

void x_Lock(void)
{
    if (s_slockMade.load(std::memory_order_acquire)) wxtdMutex_WaitForLockF(&wxsmQevSlock, WXMM_COMMENT);
}
void x_Unlock(void)
{
    if (s_slockMade.load(std::memory_order_acquire)) wxtdMutex_UnlockF(&wxsmQevSlock, WXMM_COMMENT);
}
}  // namespace

void wxsmQevTraceLine(uint32_t bits, const char *fmt, ...)
{
    wxdgTraceRowT *row = g_wxsmTrace.load(std::memory_order_acquire);
    if (!row || !(row->mask.load() & bits) || !row->file.load()) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    wxsmVsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    size_t n = strlen(line);
    const bool ends = n > 0 && line[n - 1] == '\n';
    if (ends) line[n - 1] = '\0';
    std::lock_guard<std::mutex> lk(s_traceLock);
    if (ends) wxdgTracePrintf(row, bits, "%s\n", line);
    else wxdgTracePrintf(row, bits, "%s", line);
}

int wxsmQevSwitchOn(void)
{
    XMLCfg_MiscT *m = x_Misc();
    return m && std::atomic_ref<uint32_t>(m->statsMgrQevEnable).load(std::memory_order_seq_cst) != 0;
}

void wxsmQevSwitchOff(void)
{
    // Sequentially consistent: a change notice that tests the switch after
    // this store stays away from the states (see wxsmQevAwaitNotices).
    if (XMLCfg_MiscT *m = x_Misc()) std::atomic_ref<uint32_t>(m->statsMgrQevEnable).store(0, std::memory_order_seq_cst);
}

void *wxsmQevCtxAlloc(int32_t len)
{
    if (!g_wxsmQevCtx.pMemCtx) return nullptr;
    x_Lock();
    void *blk = wxmmMallocF(g_wxsmQevCtx.pMemCtx, len, &initValZero_wxmmg, WXMM_COMMENT);
    x_Unlock();
    return blk;
}

uint32_t wxsmQevCtxOptimal(int32_t len)
{
    if (!g_wxsmQevCtx.pMemCtx) return static_cast<uint32_t>(len);
    x_Lock();
    const uint32_t n = wxmmGetOptimalAllocSizeF(g_wxsmQevCtx.pMemCtx, len);
    x_Unlock();
    return n;
}

void *wxsmQevCtxRealloc(void *blk, int32_t len)
{
    x_Lock();
    void *r = wxmmReallocF(blk, len, WXMM_COMMENT);
    x_Unlock();
    return r;
}

void wxsmQevCtxFree(void *blk)
{
    if (!blk) return;
    x_Lock();
    wxmmFreeF(blk, WXMM_COMMENT);
    x_Unlock();
}

// ---------------------------------------------------------------------------
// Start and stop

void wxsmQevStartup(void)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    g_wxsmTrace.store(wxdgTraceOpen(wxdgTcStats), std::memory_order_release);
    if (!s_slockMade.load()) {
        wxtdMutex_NewF(&wxsmQevSlock, WXMM_COMMENT);
        s_slockMade.store(1, std::memory_order_release);
    }
    if (!wxsmQevSwitchOn()) {
        wxlgReport_Inform(9418, wxlgModStats, wxlgSevNotification);
        return;
    }
    g_wxsmQevCtx.pMemCtx = wxmmCreateCtxF(wxmmUsageDynamicMetricSvc, WXMM_COMMENT);
    wxsmQevTrace("QEV metadata load starting\n");
    if (g_ServPrefs.flags & ServPrefsFlagKrav) g_wxsmQevCtx.flags.fetch_or(wxsmQevFlagPublisher);
    (void)vuxInit(1, 0, 0);
    (void)vuxSetProgramName("marlpost");
    g_wxsmQevCtx.pRootNoun = vuxNounGetRoot();
    if (!g_wxsmQevCtx.pRootNoun) g_wxsmQevCtx.pRootNoun = wxsmQevNounDoCreate(nullptr, "marlpost", "marlpost");
    g_wxsmQevCtx.flags.fetch_or(wxsmQevFlagOn);
    if (!wxsmQevYvoStartup()) {
        wxsmQevSwitchOff();
        wxlgReport_Inform(9418, wxlgModStats, wxlgSevNotification);
        return;
    }
    wxsmQevCreateNouns();
    wxlgReport_Inform(9441, wxlgModStats, wxlgSevNotification);
    wxsmQevTrace("QEV metadata load complete\n");
}

int wxsmQevShutdown(void)
{
    if (!(g_wxsmQevCtx.flags.load() & wxsmQevFlagOn)) return 0;
    wxsmQevTrace("QEV shutdown starting\n");
    wxsmQevSwitchOff();
    wxsmQevAwaitNotices();
    wxsmQevYvoShutdown();
    wxsmQevDestroyNouns();
    // Ends the library's thread: no pull runs after this.
    (void)vuxExit();
    if (g_wxsmQevCtx.pThread) {
        wxtdThread_Exit(g_wxsmQevCtx.pThread);
        g_wxsmQevCtx.pThread = nullptr;
    }
    wxsmQevPullShutdown();
    x_Lock();
    wxmmFreeCtxF(g_wxsmQevCtx.pMemCtx, 0, WXMM_COMMENT);
    g_wxsmQevCtx.pMemCtx = nullptr;
    x_Unlock();
    g_wxsmQevCtx.pRootNoun = nullptr;
    g_wxsmQevCtx.flags.fetch_and(~static_cast<uint32_t>(wxsmQevFlagOn | wxsmQevFlagPublisher));
    wxsmQevTrace("QEV shutdown complete\n");
    wxdgTraceRowT *row = g_wxsmTrace.exchange(nullptr);
    if (row) wxdgTraceClose(row);
    if (s_slockMade.exchange(0)) wxtdMutex_DeleteF(&wxsmQevSlock, WXMM_COMMENT);
    return 0;
}

int wxsmQevYvoStartup(void)
{
    g_wxsmQevCtx.publisher = 0;
    if (!(g_wxsmQevCtx.flags.load() & wxsmQevFlagPublisher)) {
        wxsmQevTrace("QEV KRAV not active\n");
        return 1;
    }
    wxsmQevTrace("QEV creating Yvo publisher\n");
    g_wxsmQevCtx.publisher = vuxPublisherCreatePublisher(wxsmQevMalloc, wxsmQevFree, g_wxsmQevCtx.pMemCtx);
    if (g_wxsmQevCtx.publisher) return 1;
    wxsmQevTrace("QEV Yvo publisher creation failed\n");
    return 0;
}

int wxsmQevYvoShutdown(void)
{
    if (!(g_wxsmQevCtx.flags.load() & wxsmQevFlagPublisher)) {
        wxsmQevTrace("QEV KRAV not active\n");
        return 0;
    }
    if (!g_wxsmQevCtx.publisher) return 0;
    wxsmQevTrace("QEV shutting down Yvo publisher\n");
    // Waits for the library's call lock, as a noun's destroy does.
    wxsmTcellCutWaitsBegin();
    (void)vuxPublisherShutdownPublisher(&g_wxsmQevCtx.publisher);
    wxsmTcellCutWaitsEnd();
    g_wxsmQevCtx.publisher = 0;
    return 0;
}

void wxsmQevDestroyNouns(void)
{
    // The statistics first lose their states, and the notices that may
    // hold one are waited for; a later start registers them afresh.
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) wxsmQevForgetGroupStates(g);
    wxsmQevAwaitNotices();
    // Every group noun hangs on its catalogue group's first row header,
    // also one that a context group's registration made.
    // Each destroy waits for the library's call lock, which a pull holds
    // while it waits for a fold: such waits let go meanwhile.
    wxsmTcellCutWaitsBegin();
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        wxsmGrpHdrT *hdr = wxsmCatalogueGroup(g);
        if (!hdr || !hdr->pQevGrpType) continue;
        (void)vuxNounDestroy(static_cast<vuxNounT *>(hdr->pQevGrpType));
        hdr->pQevGrpType = nullptr;
    }
    wxsmTcellCutWaitsEnd();
}

void *wxsmQevNounDoCreate(void *parent, const char *name, const char *typeBase)
{
    char type[kNameSize];
    if (typeBase) {
        wxsmSnprintf(type, sizeof type, "marlpost_%s", typeBase);
        wxsmQevTrace("Creating noun %s of noun type %s\n", name, type);
    }
    return vuxNounCreate(static_cast<vuxNounT *>(parent), name, typeBase ? type : nullptr);
}

// ---------------------------------------------------------------------------
// The library's memory

void *wxsmQevMalloc(uint64_t len, void *param)
{
    // Outside publishing (a report request while it is off, or after its
    // end) the block comes from the context the request passes.
    wxmmCtx *ctx = g_wxsmQevCtx.pMemCtx ? g_wxsmQevCtx.pMemCtx : static_cast<wxmmCtx *>(param);
    uint32_t actual = 0;
    if (ctx && len <= wxmmMaxRequestLen) {
        x_Lock();
        actual = wxmmGetOptimalAllocSizeF(ctx, static_cast<int32_t>(len));
        x_Unlock();
    }
    wxsmQevTrace("wxsmQevMalloc len:%d (actual:%d) pParam:%p pMemCtx:%p\n", static_cast<int>(len),
                 static_cast<int>(actual), param, static_cast<void *>(ctx));
    if (len >= kBigAllocation)
        wxlgReport_Inform(9445, wxlgModStats, wxlgSevTrace, static_cast<unsigned long long>(len));
    // More than one block can carry is refused rather than ending the
    // process; so is a request with no context to serve it.
    if (!ctx || len > wxmmMaxRequestLen) return nullptr;
    x_Lock();
    void *blk = wxmmMallocF(ctx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
    x_Unlock();
    wxsmQevTrace("wxsmQevMalloc len:%d (actual:%d) pParam:%p pMemCtx:%p pMem:%p\n", static_cast<int>(len),
                 static_cast<int>(actual), param, static_cast<void *>(ctx), blk);
    return blk;
}

void wxsmQevFree(void *blk, void *param)
{
    if (!blk) return;
    wxsmQevTrace("wxsmQevFree len:%d pParam:%p pMemCtx:%p pMem:%p\n", static_cast<int>(wxmmGetBlkSize(blk)), param,
                 static_cast<void *>(g_wxsmQevCtx.pMemCtx), blk);
    x_Lock();
    wxmmFreeF(blk, WXMM_COMMENT);
    x_Unlock();
}

// ---------------------------------------------------------------------------
// The dump and the reporter

int wxsmDumpQev(void)
{
    const char *logs = Env_GetQuenvarLogsDir();
    const size_t logsLen = logs ? strlen(logs) : 0;
    if (!(g_wxsmQevCtx.flags.load() & wxsmQevFlagOn)) return -1;
    const uint32_t n = nCount.fetch_add(1);
    char path[kDumpPathSize];
    if (!wxsmQevDumpPath(logs, static_cast<uint32_t>(logsLen), n, path)) {
        char name[kDumpPathSize - 1];
        wxsmSnprintf(name, sizeof name, "vux.dat_%04u", n);
        wxlgReport_Inform(9442, wxlgModStats, wxlgSevWarning, name);
        return -1;
    }
    return vuxDump(path, 1, 1);
}

int wxsmQevDumpPath(const char *logs, uint32_t logsLen, uint32_t n, char *path)
{
    char name[kDumpPathSize - 1];
    const int nameLen = wxsmSnprintf(name, sizeof name, "vux.dat_%04u", n);
    // Without a logs directory the file goes to the working directory; a
    // directory whose path and the name do not fit is refused, so no dump
    // ever lands at the filesystem root or under a cut-off name.
    if (!logs || logsLen == 0) {
        memcpy(path, name, static_cast<size_t>(nameLen) + 1);
        return 1;
    }
    if (static_cast<size_t>(logsLen) + 1 + static_cast<size_t>(nameLen) >= kDumpPathSize) return 0;
    memcpy(path, logs, logsLen);
    path[logsLen] = '/';
    memcpy(path + logsLen + 1, name, static_cast<size_t>(nameLen) + 1);
    return 1;
}

const char *wxsmGetQevStats(const char *request, uint32_t *outLen)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDynamicMetricSvc, WXMM_COMMENT);
    char *answer = vuxReporterProcessRequestEx(request ? request : "", wxsmQevMalloc, wxsmQevFree, ctx);
    const size_t len = answer ? strlen(answer) : 0;
    if (!s_report || s_reportSize < len + 1) {
        if (s_report) wxmmFreeF(s_report, WXMM_COMMENT);
        s_report = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(len + 1), nullptr, WXMM_COMMENT));
        s_reportSize = wxmmGetBlkSize(s_report);
    }
    if (len) memcpy(s_report, answer, len);
    s_report[len] = '\0';
    if (answer) wxsmQevFree(answer, ctx);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    if (outLen) *outLen = static_cast<uint32_t>(len);
    return s_report;
}

const char *wxsmGetDetailedQevStats(const wxsmTxT *uri, uint32_t *outLen)
{
    if (outLen) *outLen = 0;
    const size_t n = uri && uri->ptr ? uri->len : 0;
    char *copy = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    if (n) memcpy(copy, uri->ptr, n);
    copy[n] = '\0';
    const char *q = strchr(copy, '?');
    const char *answer = "";
    if (q) {
        wxsmExecuteFormat();
        answer = wxsmGetQevStats(q + 1, outLen);
    }
    wxmmFreeF(copy, WXMM_COMMENT);
    return answer;
}
