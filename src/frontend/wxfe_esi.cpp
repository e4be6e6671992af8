// Page assembly from the front end (states 32 to 45): the page's parse,
// the assembly engine's steps, and the fragment operations the engine
// asks of the cache lookup and the origin fetch.
#include "wxfe.h"

#include <cstdio>
#include <cstring>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "esi/ppc.h"
#include "heuristics/heuristics.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
// The fetch side's handle of a fragment's cached document.
struct x_Handle {
    wxcaDocT *doc;
};

wxfeCtxT *x_Fe(void *opsCtx) { return static_cast<wxfeCtxT *>(opsCtx); }

char *x_Dup(wxmmCtx *m, const char *s) { return s ? wxstrzCopyToMemctxF(m, s) : nullptr; }

// A fragment's body brigade is its own: it goes when the record lets go
// of the content (the shared internal response is never released).
void x_DropBody(PPC_FragContent *c)
{
    if (c->body && !c->internal) wxhtrpbBrigadeRelease(c->body);
    c->body = nullptr;
}

// A fragment's response as assembly reads it, from a buffer list: the
// body copied into a brigade of the page's memory.
void x_FillContent(wxmmCtx *m, PPC_FragContent *c, const wxcaDocBufListT *l)
{
    x_DropBody(c);
    void *doc = c->doc;
    *c = PPC_FragContent{};
    c->doc = doc;
    c->status = static_cast<int32_t>(l->response.status);
    c->features = l->featureMask;
    const uint64_t n = l->body.dataLen;
    if (n) {
        char *all = static_cast<char *>(wxmmMallocF(m, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        uint64_t o = 0;
        for (const wxcaBufT *b = l->body.pFirst; b && o < n; b = b->pNext) {
            memcpy(all + o, b->pData, b->len);
            o += b->len;
        }
        c->body = wxhtrpbBrigadeInit(all, static_cast<uint32_t>(o), 0, m);
    }
    c->contentLength = static_cast<int32_t>(n);
    c->contentType = x_Dup(m, wxcaRespFindHeader(&l->response, "Content-Type"));
    c->etag = x_Dup(m, wxcaRespFindHeader(&l->response, "ETag"));
    c->lastModified = x_Dup(m, wxcaRespFindHeader(&l->response, "Last-Modified"));
    c->location = x_Dup(m, wxcaRespFindHeader(&l->response, "Location"));
}

// The fragment's key in the cache's form.
wxcaKeyT *x_Key(wxfeCtxT *fe, wxesFragmentRecord *rec)
{
    wxfeReqT *req = &fe->req;
    XMLCfg_SiteT *site = req->siteCfg ? req->siteCfg->legacy : nullptr;
    wxcaKeyT *k = static_cast<wxcaKeyT *>(
        wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxcaKeyT)), &initValZero_wxmmg, WXMM_COMMENT));
    k->memCtx = req->memCtx;
    const PPC_FragKey &fk = rec->req.key;
    const wxtx host{static_cast<uint32_t>(fk.host ? strlen(fk.host) : 0), fk.host};
    const wxtx uri{static_cast<uint32_t>(fk.uri ? strlen(fk.uri) : 0), fk.uri};
    const char *mname = fk.method ? fk.method : "GET";
    const wxtx method{static_cast<uint32_t>(strlen(mname)), const_cast<char *>(mname)};
    if (Population_ComposeBasicKey(nullptr, site, &host, &uri, &method, fk.post, k, nullptr) != wxpoKeyBasicComposed)
        return nullptr;
    return k;
}

int32_t x_Lookup(void *opsCtx, wxesFragmentRecord *rec, int, int *busy)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    *busy = 0;
    wxcaKeyT *k = x_Key(fe, rec);
    if (!k) return 0;
    wxcaDocT *doc = nullptr;
    int64_t bucket = -1, slot = -1;
    if (Cache_LookupDocumentWithBasicKey(k, &doc, &bucket, &slot) != wxcaLookupFound || !doc) return 0;
    ++doc->numReaders;
    const HeuristicsDecisionT d = Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1);
    x_Handle *h = static_cast<x_Handle *>(
        wxmmMallocF(fe->req.memCtx, static_cast<int32_t>(sizeof(x_Handle)), &initValZero_wxmmg, WXMM_COMMENT));
    h->doc = doc;
    const wxcaVerT *v = doc->pDocVersionList;
    if (v && v->pDocBufferList && d != HeuristicsMiss) x_FillContent(fe->req.memCtx, &rec->req.content, v->pDocBufferList);
    rec->req.content.doc = h;
    *busy = doc->bInUpdate ? 1 : 0;
    return static_cast<int32_t>(d);
}

wxcaDocT *x_Doc(wxesFragmentRecord *rec)
{
    x_Handle *h = static_cast<x_Handle *>(rec->req.content.doc);
    return h ? h->doc : nullptr;
}

void x_MarkInFetch(void *, wxesFragmentRecord *rec, int on)
{
    wxcaDocT *doc = x_Doc(rec);
    if (!doc) return;
    if (on) {
        doc->bInUpdate = 1;
    } else if (doc->bInUpdate) {
        doc->bInUpdate = 0;
        CondVar_Broadcast(&doc->updateCondVar);
    }
}

void x_WaitDocument(void *, wxesFragmentRecord *rec)
{
    if (wxcaDocT *doc = x_Doc(rec)) CondVar_Wait(&doc->updateCondVar);
}

// The end of a fragment's fetch: its response into the record, and the
// page's pool told (once).
void x_FragDone(wxbeCtxT *be, int ok)
{
    wxesFragmentRecord *rec = static_cast<wxesFragmentRecord *>(be->pFragRec);
    TaskPool *pool = static_cast<TaskPool *>(be->pTaskPool);
    if (!rec || !pool) return;
    wxfeReqT *cr = be->pReq;
    wxmmCtx *m = static_cast<wxmmCtx *>(be->pFragMemCtx);
    if (ok && cr && cr->pLocalBufferList) {
        x_FillContent(m, &rec->req.content, cr->pLocalBufferList);
        // A redirect the fetch already made into its template.
        if (be->pRedirectTree) rec->req.content.store = static_cast<PPC_TreeStore *>(be->pRedirectTree);
        rec->req.respComplete = 1;
        rec->state = wxesRecContent;
    } else {
        rec->req.fetchFailed = 1;
        rec->req.error = static_cast<int32_t>(be->result ? be->result : wxbeRcAbort);
        rec->state = wxesRecFailed;
    }
    // The fragment's request record gives back what it held: the body is
    // copied into the record, the fetch is done with the rest.
    if (cr) {
        if (cr->pLocalBufferList) {
            (void)Cache_ReleaseDocumentBufferList(cr->pLocalBufferList);
            cr->pLocalBufferList = nullptr;
        }
        if (cr->qDocument) {
            if (cr->qDocument->numReaders) --cr->qDocument->numReaders;
            cr->qDocument = nullptr;
        }
        if (cr->pKey) {
            wxcakeyRelease(cr->pKey, 1);
            cr->pKey = nullptr;
        }
    }
    be->pFragRec = nullptr;
    be->pTaskPool = nullptr;
    TaskPool_signal(pool, be->nTaskSlot);
}

int32_t x_StartFetch(void *opsCtx, wxesFragmentRecord *rec, TaskPool *pool, int32_t slot, int envInclude)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    wxfeReqT *page = &fe->req;
    // The fragment's own request record: the page's site and connection,
    // the fragment's HTTP request and key.  It lives in the page's memory,
    // which the page keeps until every fragment fetch has ended.
    wxfeReqT *cr = static_cast<wxfeReqT *>(
        wxmmMallocF(page->memCtx, static_cast<int32_t>(sizeof(wxfeReqT)), &initValZero_wxmmg, WXMM_COMMENT));
    cr->trans.pRequest = rec->req.http;
    cr->trans.pConn = fe;
    cr->pPSHC = fe;
    cr->memCtx = page->memCtx;
    cr->resultCell = cr->resultStore;
    cr->siteCfg = page->siteCfg;
    cr->siteIndex = page->siteIndex;
    cr->ownerSlotIndex = -1;
    cr->osIndex = -1;
    cr->nCacheStatus = 7;
    cr->bESIFragmentRequest = 1;
    cr->pKey = x_Key(fe, rec);
    CondVar_Init(&cr->BEWaitForFECondVar);
    if (wxcaDocT *doc = x_Doc(rec)) {
        // An expired copy is refreshed in place: the fetch fills it and
        // wakes its waiters.
        if (doc->bInUpdate && !doc->bDocObsolete) {
            cr->qDocument = doc;
            ++doc->numReaders;
            cr->nCacheStatus = 4;
        }
    }
    if (!wxbeGetContentFromOS(cr, 0, envInclude ? 1 : 0)) return 0;
    wxbeCtxT *be = static_cast<wxbeCtxT *>(cr->pOSData);
    be->bFragmentTask = 1;
    be->pTaskPool = pool;
    be->nTaskSlot = slot;
    be->pFragRec = rec;
    be->pFragMemCtx = page->memCtx;
    be->pfnFragDone = x_FragDone;
    x_DropBody(&rec->req.content);
    void *doc = rec->req.content.doc;
    rec->req.content = PPC_FragContent{};
    rec->req.content.doc = doc;
    return 1;
}

void x_Release(void *, wxesFragmentRecord *rec, int)
{
    x_DropBody(&rec->req.content);
    x_Handle *h = static_cast<x_Handle *>(rec->req.content.doc);
    if (h && h->doc) {
        if (h->doc->numReaders) --h->doc->numReaders;
        h->doc = nullptr;
    }
}

void x_Abandon(void *, wxesFragmentRecord *rec, TaskPool *, int32_t)
{
    // The page waits for every fragment fetch before it ends, so a fetch
    // still running here would be a fault; nothing of the record is kept.
    wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "fragment fetch abandoned", wxdgasrtEnd);
    (void)rec;
}

const wxesiFragOpsT x_Ops = {x_Lookup, x_MarkInFetch, x_WaitDocument, x_StartFetch, nullptr, x_Release, x_Abandon,
                             nullptr};

int32_t x_EndAssembly(wxfeCtxT *ctx, int32_t st)
{
    wxfeReqT *req = &ctx->req;
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    if (st == PPC_DONE) {
        if (pc->cacheControl) {
            wxferspExclude(ctx, "Cache-Control");
            (void)wxferspAddLocalHeader(ctx, "Cache-Control", pc->cacheControl);
        }
        // The assembled page is not the origin's document: its validators
        // and its surrogate instructions stay here.
        wxferspExclude(ctx, "Last-Modified");
        wxferspExclude(ctx, "ETag");
        wxferspExclude(ctx, "Surrogate-Control");
        ctx->procResult = 0;
        return wxfeStateProcessResponse(ctx, wxfeStProcessRespCont);
    }
    // The page cannot be assembled: what was written goes, and the
    // apology replaces it.
    Net_WritevParams_RollBackTo(0, &ctx->writevParams);
    ctx->bodyByteCount = 0;
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (st == PPC_END_NETWORK) return Serv_ReturnApologyPage(req, 1);
    if (st == PPC_END_UNAVAILABLE) return Serv_HandleConn_RequestError(req, 21, nullptr);
    return Serv_ReturnApologyPage(req, 4);
}
}  // namespace

int wxfeIsEsiDocument(const wxfeCtxT *ctx)
{
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!l || !(l->featureMask & 0x7c) || l->bBodyCompressed) return 0;
    if (l->response.status != 200) return 0;
    return 1;
}

int32_t wxfeStateEsi(wxfeCtxT *ctx, int32_t state)
{
    wxfeReqT *req = &ctx->req;
    if (state == wxfeStESIInit) {
        wxcaDocBufListT *l = req->pLocalBufferList;
        if (!l) return wxfeStCleanupReq;
        PPC_Input in;
        PPC_InputInit(&in, req->memCtx);
        for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
            if (b->len && PPC_InputAddChunk(&in, b->pData, static_cast<int32_t>(b->len), nullptr) != 0)
                return x_EndAssembly(ctx, PPC_END_APOLOGY);
        PPC_Input *keep = static_cast<PPC_Input *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(PPC_Input)), nullptr, WXMM_COMMENT));
        *keep = in;
        PPC_TreeStore *store = static_cast<PPC_TreeStore *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(PPC_TreeStore)), nullptr, WXMM_COMMENT));
        PPC_TreeStoreInit(store);
        if (ESI_DoParsing(store, keep, req->memCtx) != 0 || !store->templateRoot)
            return x_EndAssembly(ctx, PPC_END_APOLOGY);
        PPC_Ctx *pc = static_cast<PPC_Ctx *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(PPC_Ctx)), &initValZero_wxmmg, WXMM_COMMENT));
        if (PPC_ProcessESI_Init_x(pc, req->memCtx, store->templateRoot, keep, req->trans.pRequest, &ctx->writevParams,
                                  &x_Ops, ctx, &ctx->OSCondVar) != 0)
            return x_EndAssembly(ctx, PPC_END_UNAVAILABLE);
        ctx->pPPC = pc;
        const XMLCfg_EsiT *esi = req->siteCfg && req->siteCfg->esi ? req->siteCfg->esi : globalCfg.globalEsi;
        if (esi && esi->includeDepthMax) pc->includeDepthMax = static_cast<int32_t>(esi->includeDepthMax);
        pc->site = -1;
        pc->page.fe = req;
        pc->page.content.contentType = x_Dup(req->memCtx, wxcaRespFindHeader(&l->response, "Content-Type"));
    }
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    if (!pc) return wxfeStCleanupReq;
    const int32_t st = PPC_ProcessESI(pc, state);
    if (st == PPC_DONE || st < 0) return x_EndAssembly(ctx, st);
    return st;
}

int32_t wxfeEsiCleanup(wxfeCtxT *ctx)
{
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    if (!pc) return 0;
    // Fragment fetches still running point at the page's memory: the page
    // waits for them all.
    if (pc->pool.inUse > 0) {
        TaskPool_task_wait(&pc->pool, -1);
        return 1;
    }
    PPC_ProcessESI_Cleanup(pc);
    ctx->pPPC = nullptr;
    return 0;
}
