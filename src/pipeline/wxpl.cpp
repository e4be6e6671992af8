// The pipeline engine: pipelines of processors that pass brigades along,
// their creation phase, execution rounds, notifications of asynchronous
// completions, throttling by bytes in flight, and the root pipeline kept
// from start-up to shut-down.
#include <atomic>

#include "wxbr_int.h"

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "utl/wxut.h"

wxplCtxT         *wxplRootPipeCtx = nullptr;
wxplPipeProcCtxT *wxplRootProcCtx = nullptr;

namespace {
bool x_Started = false;
// Notifications may come from any thread: they are counted here and folded
// into the statistics row on the MainService thread.
std::atomic<uint64_t> x_NotifyPending{0};

constexpr uint32_t kMaxPasses = 4;

void x_Count(GStatsT *s, bool needRoot)
{
    if (needRoot && !wxplRootProcCtx) return;
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    wxsmStatsGroupIncr(s, 0, 1);
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

void x_FoldNotify(void)
{
    uint64_t n = x_NotifyPending.exchange(0, std::memory_order_relaxed);
    if (!n || !wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    wxsmStatsGroupIncr(&g_wxplStatsX.nNumNotifyPipeline, 0, n);
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

bool x_Expired(uint64_t deadline) { return deadline && wxdtIsMicrosecondCounterExpired(deadline); }

void x_DropQueue(wxplCtxT *pipe, wxplPipeProcCtxT *p)
{
    while (wxbrBrigadeT *b = p->pFirstBrigade) {
        p->pFirstBrigade = b->pNext;
        b->pNext = nullptr;
        wxbrDestroyBrigadeF(pipe->pBrigadeCtx, b, 0, WXMM_COMMENT);
    }
}

// The processor after i that may take input, or -1.
int32_t x_NextEligible(wxplCtxT *pipe, uint32_t i)
{
    for (uint32_t j = i + 1; j < pipe->nProcCnt; j++) {
        wxplPipeProcCtxT *q = &pipe->pipeProcCtx[j];
        if (q->eState == WXPL_PROC_STATE_DONE) continue;
        if (q->Flags & (WXPL_PIPE_PROC_FLAG_EOF_ONLY | WXPL_PIPE_PROC_FLAG_ABORT_ONLY)) continue;
        return static_cast<int32_t>(j);
    }
    return -1;
}

// Hands a brigade to the next eligible processor's queue, or destroys it
// when none will take it, so that no brigade is dropped with its buffers.
void x_PassOn(wxplCtxT *pipe, uint32_t i, wxbrBrigadeT *b)
{
    int32_t j = x_NextEligible(pipe, i);
    if (j < 0) {
        wxbrDestroyBrigadeF(pipe->pBrigadeCtx, b, 0, WXMM_COMMENT);
        return;
    }
    wxplPipeProcCtxT *q = &pipe->pipeProcCtx[j];
    b->pNext = nullptr;
    if (!q->pFirstBrigade) {
        q->pFirstBrigade = b;
        return;
    }
    wxbrAppendBrigadeF(pipe->pBrigadeCtx, q->pFirstBrigade, b, WXBR_OPT_DELETE, WXMM_COMMENT);
    wxbrDestroyBrigadeF(pipe->pBrigadeCtx, b, 0, WXMM_COMMENT);
}

void x_HandleOutput(wxplCtxT *pipe, uint32_t i, uint32_t st, wxbrBrigadeT *out)
{
    if (!out) return;
    wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
    // An output processor's output goes nowhere further: released here.
    if (st == WXPL_PROC_STATE_ABORT || (p->pProcEntry->Flags & WXPL_ENTRY_FLAG_OUTPUT))
        wxbrDestroyBrigadeF(pipe->pBrigadeCtx, out, 0, WXMM_COMMENT);
    else
        x_PassOn(pipe, i, out);
}

void x_EofRule(wxplCtxT *pipe, uint32_t i)
{
    wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
    if (p->pProcEntry->Flags & WXPL_ENTRY_FLAG_INPUT) p->Flags |= WXPL_PIPE_PROC_FLAG_EOF_SET;
    if ((p->pProcEntry->Flags & WXPL_ENTRY_FLAG_OUTPUT) || !(p->Flags & WXPL_PIPE_PROC_FLAG_EOF_SET)) return;
    for (uint32_t j = i + 1; j < pipe->nProcCnt; j++) {
        wxplPipeProcCtxT *q = &pipe->pipeProcCtx[j];
        if (q->eState == WXPL_PROC_STATE_DONE || (q->Flags & (WXPL_PIPE_PROC_FLAG_EOF_SET | WXPL_PIPE_PROC_FLAG_ABORT_ONLY)))
            continue;
        q->Flags |= WXPL_PIPE_PROC_FLAG_EOF_SET;
        return;
    }
}

// Stores a processor's new state; a state that waits for a completion is
// counted in the same locked step, so that a notification on another
// thread sees both or neither.
void x_StoreState(wxplCtxT *pipe, wxplPipeProcCtxT *p, uint32_t st)
{
    bool waits = st == WXPL_PROC_STATE_SUSPENDED || st == WXPL_PROC_STATE_WAIT;
    if (!waits && !p->nAsyncOpCnt) {
        p->eState = st;
        return;
    }
    wxtdMutex_WaitForLockF(&pipe->Mutex, WXMM_COMMENT);
    p->eState = st;
    if (waits) {
        p->nAsyncOpCnt++;
        pipe->nAsyncOpCnt++;
    }
    wxtdMutex_UnlockF(&pipe->Mutex, WXMM_COMMENT);
}

void x_StorePipeState(wxplCtxT *pipe, uint32_t st)
{
    if (!pipe->nAsyncOpCnt) {
        pipe->eState = st;
        return;
    }
    wxtdMutex_WaitForLockF(&pipe->Mutex, WXMM_COMMENT);
    pipe->eState = st;
    wxtdMutex_UnlockF(&pipe->Mutex, WXMM_COMMENT);
}

uint32_t x_Call(wxplCtxT *pipe, wxplPipeProcCtxT *p, uint32_t state, wxbrBrigadeT *in, uint32_t flags,
                wxbrBrigadeT **out, uint64_t *timeout)
{
    pipe->pBrigadeCtx->pParent = p;
    pipe->pBrigadeCtx->nPipeType = pipe->eType;
    bool trace = wxplCfg_wxplg.enableDebugTrace != 0;
    if (trace) wxbrDebugExecTraceF(p->pProcEntry->pName, state, in, flags, 0);
    uint32_t st = p->pProcEntry->fpExec(state, p, in, p->pProcPvtCtx, flags, out, timeout);
    x_Count(&g_wxplStatsX.nNumExecutePipelineProcessor, false);
    if (trace) wxbrDebugExecTraceF(p->pProcEntry->pName, st, *out, flags, *timeout);
    return st;
}

void x_SetTimeout(wxplPipeProcCtxT *p, uint64_t units)
{
    if (units) p->nTimeout = wxdtGetCurrentMicrosecondCounter() + units * 100;
}

// Throttling by the bytes the pipeline's brigades hold.
void x_Throttle(wxplCtxT *pipe)
{
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    if (!misc || !misc->osThrottling) return;
    uint64_t max = wxmmGetCacheSizeMax();
    if (wxmmGetCurrentAllocation() > wxmmGetCacheSizeActionLimit()) max /= 2;
    uint64_t limit = max / 100;
    if (limit < 1048576) limit = 1048576;
    uint64_t held = pipe->pBrigadeCtx->nDataLen;
    bool pressing = false;
    for (uint32_t i = 0; i < pipe->nProcCnt; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        if (p->eState == WXPL_PROC_STATE_DONE || (p->pProcEntry->Flags & WXPL_ENTRY_FLAG_INPUT)) continue;
        if (p->eState == WXPL_PROC_STATE_OVERFLOW || p->pFirstBrigade) pressing = true;
    }
    if (!(pipe->Flags & WXPL_CTX_FLAG_THROTTLED)) {
        if (held > limit && pressing) {
            pipe->Flags |= WXPL_CTX_FLAG_THROTTLED;
            x_Count(&g_wxplStatsX.nNumExecutePipelineThrottled, false);
        }
        return;
    }
    bool firstEof = pipe->nProcCnt && (pipe->pipeProcCtx[0].Flags & WXPL_PIPE_PROC_FLAG_EOF_SET);
    if (!firstEof && held >= limit / 2 && pressing) return;
    pipe->Flags &= ~WXPL_CTX_FLAG_THROTTLED;
    if (pipe->nProcCnt && pipe->pipeProcCtx[0].eState == WXPL_PROC_STATE_WAIT)
        wxplNotifyPipelineF(&pipe->pipeProcCtx[0], WXPL_PROC_STATE_WAITCOMPLETE);
}

uint32_t x_InitPass(wxplCtxT *pipe)
{
    for (uint32_t i = 0; i < pipe->nProcCnt; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        p->Flags &= ~WXPL_PIPE_PROC_FLAG_EOF_SET;
        p->eState = p->pProcEntry->eInitState;
    }
    for (uint32_t i = 0; i < pipe->nProcCnt; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        if (p->eState != WXPL_PROC_STATE_INIT || !p->pProcEntry->fpExec) continue;
        wxbrBrigadeT *out = nullptr;
        uint64_t to = 0;
        uint32_t st = x_Call(pipe, p, WXPL_PROC_STATE_INIT, nullptr, 0, &out, &to);
        x_HandleOutput(pipe, i, st, out);
        if (st == WXPL_PROC_STATE_STARVED || st == WXPL_PROC_STATE_OVERFLOW || st == WXPL_PROC_STATE_ABORT ||
            st == WXPL_PROC_STATE_DONE)
            p->Flags |= WXPL_PIPE_PROC_FLAG_INIT_DONE;
        x_StoreState(pipe, p, st);
        x_SetTimeout(p, to);
        if (st == WXPL_PROC_STATE_DONE) x_EofRule(pipe, i);
    }
    pipe->Flags |= WXPL_CTX_FLAG_INIT_DONE;
    x_Count(&g_wxplStatsX.nNumExecutePipelineInit, false);
    return WXPL_PIPELINE_STATE_YIELD;
}

// Where a pass starts: a processor index, or -1 when nothing runs now.
int32_t x_PassStart(wxplCtxT *pipe)
{
    if (wxplPipeProcCtxT *s = pipe->pSuspendedProc) {
        if (s->eState == WXPL_PROC_STATE_SUSPENDED) return -1;
        pipe->pSuspendedProc = nullptr;
        return static_cast<int32_t>(s - pipe->pipeProcCtx);
    }
    for (int32_t i = static_cast<int32_t>(pipe->nProcCnt) - 1; i >= 0; i--) {
        uint32_t st = pipe->pipeProcCtx[i].eState;
        if (st == WXPL_PROC_STATE_STARVED || st == WXPL_PROC_STATE_DONE) continue;
        if (st == WXPL_PROC_STATE_OVERFLOW || st == WXPL_PROC_STATE_WAITCOMPLETE || st == WXPL_PROC_STATE_ABORT)
            return 0;
        return -1;
    }
    return 0;
}

enum : uint32_t { kPassAgain = 0xffffffffu };

// One run pass: the round's result, or kPassAgain after progress without a
// waiting processor.
uint32_t x_RunPass(wxplCtxT *pipe)
{
    x_Count(&g_wxplStatsX.nNumExecutePipelineYield, false);
    x_Throttle(pipe);
    if (pipe->pSuspendedProc && pipe->pSuspendedProc->eState == WXPL_PROC_STATE_SUSPENDED)
        return WXPL_PIPELINE_STATE_SUSPENDED;
    int32_t start = x_PassStart(pipe);
    if (start < 0) return WXPL_PIPELINE_STATE_YIELD;
    bool progress = false, waiting = false;
    uint32_t looked = 0, abortOnly = 0;
    bool aborted = (pipe->Flags & WXPL_CTX_FLAG_ABORTED) != 0;
    for (uint32_t i = static_cast<uint32_t>(start); i < pipe->nProcCnt; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        if (p->eState == WXPL_PROC_STATE_DONE) continue;
        p->MsgVec.nNumMsgs = 0;
        looked++;
        if ((p->Flags & WXPL_PIPE_PROC_FLAG_EOF_ONLY) && !(p->Flags & WXPL_PIPE_PROC_FLAG_EOF_SET)) continue;
        if ((p->Flags & WXPL_PIPE_PROC_FLAG_ABORT_ONLY) && !aborted) {
            abortOnly++;
            continue;
        }
        if (!p->pProcEntry->fpExec) continue;
        uint32_t flags = 0;
        if (p->Flags & WXPL_PIPE_PROC_FLAG_EOF_SET) flags |= WXPL_EXEC_FLAG_EOF;
        if (pipe->Flags & WXPL_CTX_FLAG_THROTTLED) flags |= WXPL_EXEC_FLAG_THROTTLED;
        uint32_t state = p->eState;
        wxbrBrigadeT *in = nullptr;
        if (aborted) {
            x_DropQueue(pipe, p);
            state = WXPL_PROC_STATE_ABORT;
            p->Flags |= WXPL_PIPE_PROC_FLAG_ABORTED;
        } else {
            if (x_Expired(p->nTimeout)) {
                wxplReportErrMsg(p, wxplMsgTimeout);
                flags |= WXPL_EXEC_FLAG_TIMEOUT;
                p->nTimeout = 0;
            }
            bool busy = state >= WXPL_PROC_STATE_OVERFLOW && state <= WXPL_PROC_STATE_WAITCOMPLETE;
            if (!(p->pProcEntry->Flags & WXPL_ENTRY_FLAG_INPUT) && !busy && p->pFirstBrigade) {
                in = p->pFirstBrigade;
                p->pFirstBrigade = in->pNext;
                in->pNext = nullptr;
            }
            if (state == WXPL_PROC_STATE_STARVED && !in && !(flags & (WXPL_EXEC_FLAG_EOF | WXPL_EXEC_FLAG_TIMEOUT)))
                continue;
        }
        wxbrBrigadeT *out = nullptr;
        uint64_t to = 0;
        // The processor owns its input brigade from here on.
        uint32_t st = x_Call(pipe, p, state, in, flags, &out, &to);
        x_HandleOutput(pipe, i, st, out);
        uint32_t ends = 0;
        switch (st) {
        case WXPL_PROC_STATE_STARVED:
        case WXPL_PROC_STATE_OVERFLOW:
            progress = true;
            break;
        case WXPL_PROC_STATE_SUSPENDED:
            pipe->pSuspendedProc = p;
            ends = WXPL_PIPELINE_STATE_SUSPENDED;
            break;
        case WXPL_PROC_STATE_WAIT:
            waiting = true;
            if (i + 1 == pipe->nProcCnt) ends = WXPL_PIPELINE_STATE_SUSPENDED;
            break;
        case WXPL_PROC_STATE_ABORT:
            wxplReportErrMsg(p, wxplMsgAborted);
            ends = WXPL_PIPELINE_STATE_ABORT;
            break;
        case WXPL_PROC_STATE_DONE:
            while (wxbrBrigadeT *q = p->pFirstBrigade) {
                p->pFirstBrigade = q->pNext;
                x_PassOn(pipe, i, q);
            }
            p->nTimeout = 0;
            break;
        default:
            break;
        }
        x_StoreState(pipe, p, st);
        x_SetTimeout(p, to);
        if (st == WXPL_PROC_STATE_DONE) x_EofRule(pipe, i);
        if (ends == WXPL_PIPELINE_STATE_SUSPENDED) {
            x_Count(&g_wxplStatsX.nNumPipelineSuspended, false);
            return ends;
        }
        if (ends == WXPL_PIPELINE_STATE_ABORT) return wxplExecutePipelineAbort(pipe);
    }
    if (progress && !waiting) return kPassAgain;
    if (progress) {
        if (pipe->pSuspendedProc) {
            x_Count(&g_wxplStatsX.nNumPipelineSuspended, false);
            return WXPL_PIPELINE_STATE_SUSPENDED;
        }
        return WXPL_PIPELINE_STATE_YIELD;
    }
    return looked == abortOnly ? WXPL_PIPELINE_STATE_DONE : WXPL_PIPELINE_STATE_YIELD;
}

uint32_t x_RunRound(wxplCtxT *pipe)
{
    for (uint32_t pass = 0; pass < kMaxPasses; pass++) {
        uint32_t r = x_RunPass(pipe);
        if (r != kPassAgain) return r;
    }
    return WXPL_PIPELINE_STATE_YIELD;
}

void x_RunModuleCallbacks(bool init)
{
    for (uint32_t i = 0; i < wxplProcEntryCount && wxplProcEntries[i].bReal; i++) {
        wxplProcEntryT *e = &wxplProcEntries[i];
        wxplModFn fn = init ? e->fpModInit : e->fpModShutdown;
        if (fn && fn() != 0 && init) e->Flags |= WXPL_ENTRY_FLAG_DISABLED;
    }
}
}  // namespace

// ---------------------------------------------------------------------------

void wxplPipelineStartup(void)
{
    if (x_Started) return;
    uint32_t level = wxplCfg_wxplg.debugTraceLevel;
    wxplCfg_wxplg.debugTraceLevel = 0;
    x_RunModuleCallbacks(true);
    wxplCfg_wxplg.debugTraceLevel = level;
    x_Started = true;
    wxplCtxT *pipe = nullptr;
    wxplCreatePipelineF(wxplPipeTypeRoot, &wxplRootProcCtx, pDefaultCtx_wxmmg, nullptr, &pipe, 0, WXMM_COMMENT);
    wxplAddProcToPipelineF(pipe, wxplProcEntryRoot, nullptr, 0);
    wxplRootPipeCtx = pipe;
    wxplRootProcCtx = &pipe->pipeProcCtx[0];
    // The creation phase of the root pipeline ends at once: no processor
    // has a creation callback.  A bound keeps a faulty table from spinning.
    for (int i = 0; i < 64; i++)
        if (wxplCreatePipelineCompleteF(WXPL_PIPELINE_STATE_INIT, pipe, WXMM_COMMENT) != WXPL_PIPELINE_STATE_YIELD) break;
}

void wxplPipelineShutdown(void)
{
    if (!x_Started) return;
    x_Started = false;
    if (wxplCfg_wxplg.debugTraceLevel) {
        wxplCfg_wxplg.debugTraceLevel = 0;
        wxbrDebugCloseFile();
    }
    if (wxplRootPipeCtx) wxplDestroyPipelineF(wxplRootPipeCtx, 0, WXMM_COMMENT);
    wxplRootPipeCtx = nullptr;
    wxplRootProcCtx = nullptr;
    x_RunModuleCallbacks(false);
}

int wxplCreatePipelineF(uint32_t type, void *txnCtx, wxmmCtx *memCtx, wxplResumeFn fpResume, wxplCtxT **out,
                        uint32_t opts, wxmmAllocComment c)
{
    (void)opts;
    if (!x_Started) wxplPipelineStartup();
    if (!memCtx) memCtx = pDefaultCtx_wxmmg;
    wxplCtxT *pipe =
        static_cast<wxplCtxT *>(wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxplCtxT)), &initValZero_wxmmg, c));
    wxtdMutex_NewF(&pipe->Mutex, c);
    pipe->nMagic = WXPL_MAGIC_PIPECTX;
    pipe->eState = WXPL_PIPELINE_STATE_INIT;
    pipe->eType = type;
    pipe->pTxnCtx = txnCtx;
    pipe->pMemCtx = memCtx;
    pipe->fpResume = fpResume;
    pipe->pBrigadeCtx = wxbrCreateCtxF(memCtx, 0, c);
    x_Count(&g_wxplStatsX.nNumCreatePipeline, true);
    if (out) *out = pipe;
    return 0;
}

int wxplAddProcToPipelineF(wxplCtxT *pipe, uint32_t entry, void *arg, uint32_t runMode)
{
    if (!pipe || entry >= wxplProcEntryCount || !wxplProcEntries[entry].bReal) return 1;
    if (wxplProcEntries[entry].Flags & WXPL_ENTRY_FLAG_DISABLED) return 1;
    // Fifteen slots: a sixteenth processor would be written past the block.
    if (pipe->nProcCnt >= wxplMaxProcs) return 1;
    const wxplProcEntryT *e = &wxplProcEntries[entry];
    wxplPipeProcCtxT *p = &pipe->pipeProcCtx[pipe->nProcCnt++];
    if (e->Flags & WXPL_ENTRY_FLAG_INPUT) pipe->Flags |= WXPL_CTX_FLAG_INPUT;
    if (e->Flags & WXPL_ENTRY_FLAG_OUTPUT) pipe->Flags |= WXPL_CTX_FLAG_OUTPUT;
    *p = wxplPipeProcCtxT{};
    p->nMagic = WXPL_MAGIC_PIPEPROC;
    p->pProcEntry = e;
    p->pProcArg = arg;
    p->eState = e->eInitState;
    p->pPipeCtx = pipe;
    if (p->eState == WXPL_PROC_STATE_STARVED || p->eState == WXPL_PROC_STATE_OVERFLOW)
        p->Flags |= WXPL_PIPE_PROC_FLAG_INIT_DONE;
    uint32_t mode = runMode ? runMode : e->nRunMode;
    if (mode & WXPL_RUN_EOF_ONLY) p->Flags |= WXPL_PIPE_PROC_FLAG_EOF_ONLY;
    if (mode & WXPL_RUN_ABORT_ONLY) p->Flags |= WXPL_PIPE_PROC_FLAG_ABORT_ONLY;
    x_Count(&g_wxplStatsX.nNumAddProcToPipeline, true);
    return 0;
}

uint32_t wxplCreatePipelineCompleteF(uint32_t reqState, wxplCtxT *pipe, wxmmAllocComment c)
{
    (void)c;
    if (reqState == WXPL_PIPELINE_STATE_ABORT) {
        pipe->Flags |= WXPL_CTX_FLAG_ABORTED;
        x_StorePipeState(pipe, WXPL_PIPELINE_STATE_DONE);
        return WXPL_PIPELINE_STATE_DONE;
    }
    if (reqState != WXPL_PIPELINE_STATE_INIT && reqState != WXPL_PIPELINE_STATE_YIELD &&
        reqState != WXPL_PIPELINE_STATE_RESUME)
        return pipe->eState;
    bool called = false, waits = false;
    bool aborted = (pipe->Flags & WXPL_CTX_FLAG_ABORTED) != 0;
    for (uint32_t i = 0; i < pipe->nProcCnt; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        if (p->Flags & WXPL_PIPE_PROC_FLAG_INST_DONE) continue;
        if (!p->pProcEntry->fpCreate) {
            p->Flags |= WXPL_PIPE_PROC_FLAG_INST_DONE;
            continue;
        }
        called = true;
        uint32_t st = p->pProcEntry->fpCreate(aborted ? WXPL_PROC_STATE_ABORT : p->eState, p, pipe->pMemCtx,
                                              &p->pProcPvtCtx);
        switch (st) {
        case WXPL_PROC_STATE_DONE:
            p->Flags |= WXPL_PIPE_PROC_FLAG_INST_DONE;
            st = p->pProcEntry->eInitState;
            break;
        case WXPL_PROC_STATE_ABORT:
            wxplReportErrMsg(p, wxplMsgAborted);
            pipe->Flags |= WXPL_CTX_FLAG_ABORTED;
            p->Flags |= WXPL_PIPE_PROC_FLAG_INST_DONE;
            break;
        case WXPL_PROC_STATE_SUSPENDED:
        case WXPL_PROC_STATE_WAIT:
            waits = true;
            break;
        default:
            break;
        }
        x_StoreState(pipe, p, st);
    }
    uint32_t r = WXPL_PIPELINE_STATE_YIELD;
    if (!called) {
        r = WXPL_PIPELINE_STATE_DONE;
        pipe->Flags |= WXPL_CTX_FLAG_PROC_DONE;
    } else if (waits) {
        r = WXPL_PIPELINE_STATE_SUSPENDED;
        x_Count(&g_wxplStatsX.nNumPipelineSuspended, false);
    }
    x_StorePipeState(pipe, r);
    return r;
}

uint32_t wxplExecutePipelineAbort(wxplCtxT *pipe)
{
    pipe->Flags |= WXPL_CTX_FLAG_ABORTED;
    x_Count(&g_wxplStatsX.nNumExecutePipelineAbort, false);
    if (pipe->nAsyncOpCnt) return WXPL_PIPELINE_STATE_SUSPENDED;
    for (uint32_t i = 0; i < pipe->nProcCnt; i++)
        if (pipe->pipeProcCtx[i].eState != WXPL_PROC_STATE_DONE) return WXPL_PIPELINE_STATE_YIELD;
    return WXPL_PIPELINE_STATE_DONE;
}

uint32_t wxplExecutePipelineF(uint32_t reqState, wxplCtxT *pipe, uint32_t *out)
{
    if (out) *out = 0;
    x_FoldNotify();
    pipe->Flags |= WXPL_CTX_FLAG_BLOCKED;
    x_Count(&g_wxplStatsX.nNumExecutePipeline, false);
    if (x_Expired(pipe->nTimeout)) pipe->nTimeout = 0;
    uint32_t st = (reqState == WXPL_PIPELINE_STATE_INIT || reqState == WXPL_PIPELINE_STATE_ABORT) ? reqState
                                                                                                    : pipe->eState;
    switch (st) {
    case WXPL_PIPELINE_STATE_INIT:
        st = x_InitPass(pipe);
        break;
    case WXPL_PIPELINE_STATE_RESUME:
    case WXPL_PIPELINE_STATE_YIELD:
        st = x_RunRound(pipe);
        break;
    case WXPL_PIPELINE_STATE_ABORT:
        st = wxplExecutePipelineAbort(pipe);
        break;
    default:
        break;
    }
    pipe->Flags &= ~WXPL_CTX_FLAG_BLOCKED;
    x_StorePipeState(pipe, st);
    return st;
}

int wxplNotifyPipelineF(wxplPipeProcCtxT *proc, uint32_t completionState)
{
    if (!proc || !proc->pPipeCtx) return 0;
    wxplCtxT *pipe = proc->pPipeCtx;
    bool resume = false;
    wxtdMutex_WaitForLockF(&pipe->Mutex, WXMM_COMMENT);
    if (completionState == WXPL_PROC_STATE_ABORT) pipe->Flags |= WXPL_CTX_FLAG_ABORTED;
    bool counted = false;
    if (proc->eState == WXPL_PROC_STATE_WAIT || proc->eState == WXPL_PROC_STATE_SUSPENDED) {
        proc->eState = proc->eState == WXPL_PROC_STATE_WAIT ? WXPL_PROC_STATE_WAITCOMPLETE : WXPL_PROC_STATE_RESUME;
        if (proc->nAsyncOpCnt) {
            proc->nAsyncOpCnt--;
            if (pipe->nAsyncOpCnt) pipe->nAsyncOpCnt--;
            counted = true;
        }
    }
    proc->nTimeout = 0;
    if (counted && pipe->nAsyncOpCnt == 0) {
        pipe->eState = WXPL_PIPELINE_STATE_RESUME;
        pipe->nTimeout = 0;
        resume = true;
    }
    wxtdMutex_UnlockF(&pipe->Mutex, WXMM_COMMENT);
    x_NotifyPending.fetch_add(1, std::memory_order_relaxed);
    if (resume && pipe->fpResume) {
        int r = pipe->fpResume();
        if (r) return r;
    }
    return 0;
}

void wxplDestroyPipelineF(wxplCtxT *pipe, uint32_t opts, wxmmAllocComment c)
{
    if (!pipe || pipe->nMagic != WXPL_MAGIC_PIPECTX) return;
    x_FoldNotify();
    if (!(opts & 0x80)) {
        for (uint32_t i = 0; i < pipe->nProcCnt; i++) {
            wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
            x_DropQueue(pipe, p);
            if (p->pProcEntry->fpDestroy && p->pProcEntry->fpDestroy(p->pProcPvtCtx) != 0)
                wxplReportErrMsg(p, wxplMsgDestroy);
        }
    }
    x_Count(pipe->Flags & WXPL_CTX_FLAG_ABORTED ? &g_wxplStatsX.nNumPipelineAborted : &g_wxplStatsX.nNumPipelineSucceeded,
            false);
    x_Count(&g_wxplStatsX.nNumDestroyPipeline, true);
    wxbrDestroyCtxF(pipe->pBrigadeCtx, 0, c);
    wxtdMutex_DeleteF(&pipe->Mutex, c);
    pipe->nMagic = 0;
    wxmmFreeF(pipe, c);
}

void *wxplMalloc(wxplCtxT *pipe, wxmmCtx *memCtx, int32_t len)
{
    wxtdMutex_WaitForLockF(&pipe->Mutex, WXMM_COMMENT);
    void *p = wxmmMallocF(memCtx ? memCtx : pipe->pMemCtx, len, &initValZero_wxmmg, WXMM_COMMENT);
    wxtdMutex_UnlockF(&pipe->Mutex, WXMM_COMMENT);
    return p;
}

void wxplFree(wxplCtxT *pipe, void *blk)
{
    if (!blk) return;
    wxtdMutex_WaitForLockF(&pipe->Mutex, WXMM_COMMENT);
    wxmmFreeF(blk, WXMM_COMMENT);
    wxtdMutex_UnlockF(&pipe->Mutex, WXMM_COMMENT);
}

void wxplReportErrMsg(wxplPipeProcCtxT *proc, uint32_t msg)
{
    if (!proc || proc->MsgVec.nNumMsgs >= wxplMaxMsgs) return;
    proc->MsgVec.nMsgNo[proc->MsgVec.nNumMsgs++] = msg;
}

uint32_t wxplGetErrMsg(wxplPipeProcCtxT *proc, uint32_t index)
{
    if (!proc || index >= proc->MsgVec.nNumMsgs) return 0;
    return proc->MsgVec.nMsgNo[index];
}

uint32_t wxplGetErrMsgCount(wxplPipeProcCtxT *proc) { return proc ? proc->MsgVec.nNumMsgs : 0; }

uint32_t wxplRootProcExec(uint32_t state, wxplPipeProcCtxT *proc, wxbrBrigadeT *in, void *pvt, uint32_t flags,
                          wxbrBrigadeT **out, uint64_t *timeout)
{
    (void)proc;
    (void)in;
    (void)pvt;
    (void)out;
    (void)timeout;
    // No body ever flows through the root pipeline.
    wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, state, wxdgasrtUInt, flags, wxdgasrtEnd);
    return WXPL_PROC_STATE_DONE;
}
