// Registration and termination of network users, and the choice of the
// thread that owns a new connection.
#include <cstdlib>
#include <new>
#include <sched.h>

#include "config/xmlcfg.h"
#include "wxnet_int.h"

namespace {
uint32_t x_Budget(const wxnetUserParamsT *p)
{
    // An unsigned 32-bit sum, as the users' limits are given.
    return p->maxIncon + p->limit2 + p->limit3 + p->limit4;
}

// Sets up thread record i and starts its NetUser thread: 0, or the
// failing step's code.  The learner is record 0's: one per user, so that
// the rates it compares are not those of another learner's road.
uint32_t x_StartThrRec(wxnetUserT *user, uint32_t i, uint32_t budget, wxnetErrT *err)
{
    wxnetiUsrThrT *utg = &user->utg[i];
    wxtdMutex_NewF(&utg->mutex, WXMM_COMMENT);
    utg->budget = budget;
    utg->ugbl = user;
    utg->index = i;
    utg->conCnt.store(0);
    utg->running = 0;
    utg->reqCnt = 0;
    wxtdMutex_NewF(&utg->reqMutex, WXMM_COMMENT);
    wxnetListInit(&utg->reqQueue);
    wxnetListInit(&utg->ownQueue);
    utg->passes = 0;
    wxtdCondition_NewF(&utg->syncCond, WXMM_COMMENT);
    // 6.
    uint32_t code = wxnettqInit(wxnetMmCtx, &utg->tq, budget);
    if (code != 0) return code;
    utg->flags |= WXNET_UTG_TQ;
    // 7.
    if (user->params.flags & 1) {
        utg->tpIndex = 0;
        code = wxnetTpTab[0].ops->Init(wxnetMmCtx, &utg->tp, utg->tq, err);
        if (code != 0) return code;
        utg->flags |= WXNET_UTG_TP;
    }
    // 8.
    code = wxnetepp->Ini(wxnetMmCtx, &utg->ep, utg->tq, budget, err);
    if (code != 0) return code;
    // 9.
    if (i == 0) wxnetfpStartup(utg);
    utg->flags |= WXNET_UTG_EP;
    // 10.
    utg->thread = wxtdThread_NewF(wxtdTypeNetUser, wxtdCompServer, wxnetiUsrThr, utg, WXMM_COMMENT);
    if (!utg->thread) return 2;
    utg->running = 1;
    ++user->threadCnt;
    return 0;
}
}  // namespace

wxnetiUsrThrT *wxnetiPickThr(wxnetUserT *user, wxnetiUsrThrT *dflt)
{
    const uint32_t n = user->threadCnt;
    if (n <= 1) return dflt;
    // The fewest connections rather than the next in turn: kept-alive
    // clients stay for very different times, and a thread whose clients
    // left is filled first.  Equal counts take turns.
    const uint32_t from = user->pickFrom.fetch_add(1, std::memory_order_relaxed) % n;
    wxnetiUsrThrT *best = &user->utg[from];
    uint32_t least = best->conCnt.load(std::memory_order_relaxed);
    for (uint32_t k = 1; k < n && least; ++k) {
        wxnetiUsrThrT *u = &user->utg[(from + k) % n];
        const uint32_t c = u->conCnt.load(std::memory_order_relaxed);
        if (c < least) {
            least = c;
            best = u;
        }
    }
    return best;
}

uint32_t wxnetUserThreadsWanted(void)
{
    uint32_t n = 0;
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc) n = in->misc->networkUserThreads;
    if (n) return n;
    // One per processor the process may run on, up to the most the
    // setting allows: fresh hits are served whole on these threads, so
    // that more processors give more hits a second.
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cpus < 1) cpus = 1;
    return cpus > 8 ? 8u : static_cast<uint32_t>(cpus);
}

uint32_t wxnetUserInit(const wxnetUserParamsT *params, wxnetUserEventCb eventCb, wxnetUserT **handle,
                       wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    if (!params || !handle || !wxnetMmCtx) {
        // Users can be registered only while the layer runs.
        err->cmd = WXNET_CMD_INIT;
        err->pri = 2;
        return 2;
    }
    // 1.
    if (!wxnetdfp) wxnetdfp = wxdgTraceOpen(1);
    // 2.
    const uint32_t budget = x_Budget(params);
    void *mem = wxnetiMmAlloc(sizeof(wxnetUserT));
    wxnetUserT *user = new (mem) wxnetUserT();
    user->magic = WXNET_USER_MAGIC;
    user->params = *params;
    user->eventCb = eventCb;
    wxnetListInit(&user->leaders);
    wxnetListInit(&user->openCons);
    wxnetLinkInit(&user->link, user);
    wxtdMutex_NewF(&user->userMutex, WXMM_COMMENT);
    // 3. The connection pool, sized by the budget.
    user->conCtx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    wxopParams pp;
    memset(&pp, 0, sizeof pp);
    pp.pCtx = user->conCtx;
    pp.pUserData = user;
    pp.objSize = sizeof(wxnetiConT);
    pp.initCount = budget > 128 ? budget : 128;
    pp.minPerChunk = 128;
    pp.construct = wxnetiConNew;
    pp.destruct = wxnetiConDel;
    user->conPool = wxopCreate(&pp);
    // 4.
    wxtdMutex_WaitForLockF(&wxnetLock, WXMM_COMMENT);
    wxnetListAppend(&wxnetUsrQ, &user->link);
    wxtdMutex_UnlockF(&wxnetLock, WXMM_COMMENT);
    // 5. The thread records: params->count of them (0 counts as one),
    // each with its own timer queue, transport, event port and request
    // queue, and each sized for the whole budget, since the spread of
    // connections over them is not known in advance.
    uint32_t want = params->count ? params->count : 1;
    if (want > WXNET_UTG_MAX) want = WXNET_UTG_MAX;
    uint32_t code = 0;
    uint32_t i = 0;
    for (; i < want && code == 0; ++i) code = x_StartThrRec(user, i, budget, err);
    if (code == 0) {
        // 11.
        *handle = user;
        return 0;
    }
    // F.  The record that failed is stopped and released here; the
    // started ones go with the user.
    wxnetiUsrThrStp(user, i - 1);
    err->cmd = WXNET_CMD_INIT;
    err->pri = code;
    wxnetUserT *tmp = user;
    wxnetUserTerm(&tmp);
    return code;
}

void wxnetUserTerm(wxnetUserT **handle)
{
    if (!handle || !*handle) return;
    // 1.
    wxnetUserT *user = *handle;
    *handle = nullptr;
    // 2.
    wxtdMutex_WaitForLockF(&wxnetLock, WXMM_COMMENT);
    if (wxnetLinkOn(&wxnetUsrQ, &user->link)) wxnetListRemove(&wxnetUsrQ, &user->link);
    wxtdMutex_UnlockF(&wxnetLock, WXMM_COMMENT);
    // 3. Started thread records, the last first.
    for (uint32_t i = user->threadCnt; i-- > 0;) {
        wxnetiUsrThrStp(user, i);
        --user->threadCnt;
    }
    // 4. Connections still open are not closed one by one: the thread has
    // stopped, and the port's and the transport's ends released them.
    if (user->conPool) wxopTerm(user->conPool);
    if (user->conCtx) wxmmFreeCtxF(user->conCtx, 0, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&user->userMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&user->userMutex, WXMM_COMMENT);
    user->magic = 0;
    user->~wxnetUserT();
    wxnetiMmFree(user);
}
