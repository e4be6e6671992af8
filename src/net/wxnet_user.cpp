// Registration and termination of network users.
#include <new>

#include "wxnet_int.h"

namespace {
uint32_t x_Budget(const wxnetUserParamsT *p)
{
    // An unsigned 32-bit sum, as the users' limits are given.
    return p->maxIncon + p->limit2 + p->limit3 + p->limit4;
}

// What termination does with one thread record once its thread (if any)
// has ended: the port, the transport and the timer queue go by their
// flags, then the mutexes and the condition.
void x_ReleaseThrRec(wxnetiUsrThrT *utg)
{
    if ((utg->flags & WXNET_UTG_EP) && utg->ep) {
        wxnetepp->Trm(&utg->ep);
    }
    utg->flags &= ~WXNET_UTG_EP;
    if ((utg->flags & WXNET_UTG_TP) && utg->tp) {
        wxnetTpTab[utg->tpIndex].ops->Term(&utg->tp);
    }
    utg->flags &= ~WXNET_UTG_TP;
    if (utg->flags & WXNET_UTG_TQ) wxnettqTerm(&utg->tq);
    utg->flags &= ~WXNET_UTG_TQ;
    if (wxtdMutex_IsValidF(&utg->mutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&utg->mutex, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&utg->reqMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&utg->reqMutex, WXMM_COMMENT);
    if (wxtdCondition_IsValidF(&utg->syncCond, WXMM_COMMENT)) wxtdCondition_DeleteF(&utg->syncCond, WXMM_COMMENT);
}

// Stops the thread of a record with a terminate request and waits for it.
void x_StopThread(wxnetUserT *user, wxnetiUsrThrT *utg)
{
    if (utg->running != 1 || !utg->thread) return;
    const int32_t idx = wxtdThread_GetThreadTypeIndex(utg->thread);
    if (idx < 0 || !wxtdThread_IsValid(wxtdTypeNetUser, static_cast<uint32_t>(idx)) ||
        !wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(idx)))
        return;
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpTerm;
    op->state = 1;
    op->utg = utg;
    wxnetiOpDispatch(user, op);
    wxtdThread_WaitForTerminate(wxtdTypeNetUser, static_cast<uint32_t>(idx));
    utg->running = 0;
    utg->thread = nullptr;
}
}  // namespace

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
    // 5. Thread record 0.
    wxnetiUsrThrT *utg = &user->utg[0];
    wxtdMutex_NewF(&utg->mutex, WXMM_COMMENT);
    utg->budget = budget;
    utg->ugbl = user;
    utg->running = 0;
    utg->reqCnt = 0;
    wxtdMutex_NewF(&utg->reqMutex, WXMM_COMMENT);
    wxnetListInit(&utg->reqQueue);
    wxtdCondition_NewF(&utg->syncCond, WXMM_COMMENT);
    uint32_t code = 0;
    do {
        // 6.
        code = wxnettqInit(wxnetMmCtx, &utg->tq, budget);
        if (code != 0) break;
        utg->flags |= WXNET_UTG_TQ;
        // 7.
        if (params->flags & 1) {
            utg->tpIndex = 0;
            code = wxnetTpTab[0].ops->Init(wxnetMmCtx, &utg->tp, utg->tq, err);
            if (code != 0) break;
            utg->flags |= WXNET_UTG_TP;
        }
        // 8.
        code = wxnetepp->Ini(wxnetMmCtx, &utg->ep, utg->tq, budget, err);
        if (code != 0) break;
        // 9.
        wxnetfpStartup(utg);
        utg->flags |= WXNET_UTG_EP;
        // 10.
        utg->thread = wxtdThread_NewF(wxtdTypeNetUser, wxtdCompServer, wxnetiUsrThr, utg, WXMM_COMMENT);
        if (!utg->thread) {
            code = 2;
            break;
        }
        utg->running = 1;
        ++user->threadCnt;
        // 11.
        *handle = user;
        return 0;
    } while (0);
    // F.
    wxnetiUsrThrStp(user, 0);
    err->cmd = WXNET_CMD_INIT;
    err->pri = code;
    // The thread record was never started: termination releases what the
    // stop left behind.
    x_ReleaseThrRec(utg);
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
        wxnetiUsrThrT *utg = &user->utg[i];
        x_StopThread(user, utg);
        x_ReleaseThrRec(utg);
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
