// The timer queue of a network user: a thin layer over the platform's
// timer service, which counts 10 ms ticks and may be called from several
// threads at once (group allocation runs on the callers of listen and
// connect while the NetUser thread drives the queue).
#include "net/wxnet_int.h"

namespace {
// A missing queue (or argument) is an internal inconsistency.
void x_Need(const void *p, int line)
{
    if (!p) wxdgasrt(line, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
}

void *x_Alloc(wxmmCtx *ctx, size_t len)
{
    if (ctx == wxnetMmCtx) return wxnetiMmAlloc(len);
    return wxmmMallocF(ctx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
}
}  // namespace

uint32_t wxnettqInit(wxmmCtx *ctx, wxnettq *out, uint32_t count)
{
    x_Need(out, __LINE__);
    static_assert(sizeof(wxnettqCtxT) == 16, "the queue handle is a 16-byte context");
    wxnettqCtxT *q = static_cast<wxnettqCtxT *>(x_Alloc(ctx, sizeof(wxnettqCtxT)));
    *out = q;
    if (pdtmini(&q->svc, count, 1) != 0) {
        *out = nullptr;
        wxnetiMmFree(q);
        return 2;
    }
    return 0;
}

void wxnettqTerm(wxnettq *tq)
{
    if (!tq || !*tq) return;
    wxnettqCtxT *q = *tq;
    *tq = nullptr;
    pdtmdei(q->svc);
    q->svc = nullptr;
    wxnetiMmFree(q);
}

uint32_t wxnettqNewGrp(wxnettq tq, uint32_t *group)
{
    x_Need(tq, __LINE__);
    x_Need(group, __LINE__);
    return pdtmngid(tq->svc, group) == 0 ? 0 : 2;
}

void wxnettqRelGrp(wxnettq tq, uint32_t group)
{
    x_Need(tq, __LINE__);
    (void)pdtmftg(tq->svc, 0, group);
}

uint32_t wxnettqClrGrp(wxnettq tq, uint32_t group)
{
    x_Need(tq, __LINE__);
    return static_cast<uint32_t>(pdtmctg(tq->svc, 0, group));
}

uint32_t wxnettqNewTmr(wxnettq tq, wxnettqCb cb, wxnetiConT *con, uint32_t group, wxnettmrT *out)
{
    x_Need(tq, __LINE__);
    x_Need(reinterpret_cast<const void *>(cb), __LINE__);
    x_Need(con, __LINE__);
    x_Need(out, __LINE__);
    return pdtmntm(tq->svc, cb, con, group, out) == 0 ? 0 : 2;
}

void wxnettqSetTmr(wxnettq tq, wxnettmrT tmr, uint64_t ms)
{
    x_Need(tq, __LINE__);
    // Milliseconds to ticks, truncated: below 10 ms expires at the next drive.
    if (tmr) (void)pdtmstm(tq->svc, tmr, ms / PDTM_TICK_MS);
}

void wxnettqClrTmr(wxnettq tq, wxnettmrT tmr)
{
    x_Need(tq, __LINE__);
    if (tmr) (void)pdtmctm(tq->svc, tmr);
}

void wxnettqRelTmr(wxnettq tq, wxnettmrT tmr)
{
    x_Need(tq, __LINE__);
    if (tmr) (void)pdtmftm(tq->svc, tmr);
}

void wxnettqDrv(wxnettq tq)
{
    x_Need(tq, __LINE__);
    (void)pdtmdrv(tq->svc, 0, nullptr);
}
