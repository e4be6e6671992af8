// Page assembly: the walk of a page's tag-info tree in document order,
// the includes with their fragment records, lookups, parallel fetches and
// output, and the resolution of fragment failures through the frame stack.
//
// The walk runs in the page's own fiber.  It only ever appends to the
// connection's gather-write vector, so the output of a failed block is
// rolled back by cutting the vector; nothing is sent before the end.  It
// stops (returns its step) only to wait: for a pool vacancy (38), for a
// fragment's fetch (41), for another request's fetch of a document (33),
// for a template fetched again (42), for a transformation's next turn
// (34) or for an inline invalidation's result (45).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "http/wxht.h"
#include "invalidation/wxiv.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "xslt/xslt.h"

namespace {

// Marks a returned state as "wait, then come back in it".
constexpr int32_t S_BLOCKED = 0x10000;

// x_LookupAndDecide's answer for a fetchable="no" inline fragment that
// the template must bring.
constexpr int kNonFetchableMiss = 100;

PPC_FragReq *x_Req(const PPC_TreeFrame *tf) { return static_cast<PPC_FragReq *>(tf->request); }
PPC_FragReq *x_CurReq(const PPC_Ctx *pc) { return x_Req(pc->curTf); }

// A fragment's request made (PPC_FragRequestHttp) before anything reads
// it; false when memory runs out.
bool x_Made(PPC_FragReq *f, const PPC_Ctx *pc) { return !f->httpFrom || PPC_FragRequestHttp(f, pc->memCtx); }
const char *x_S(const char *s) { return s ? s : ""; }

bool x_HasMarkup(uint32_t f) { return f != 0 && (f & ~wxpoFeatEsi) == 0; }

// ---- Output ----

int32_t x_VecPos(const PPC_Ctx *pc) { return static_cast<int32_t>(pc->vec->nTotalBuffer); }

int x_Append(PPC_Ctx *pc, const char *p, uint32_t n)
{
    // A page turned into a 304 has no body.
    if (!n || pc->pageStatus == 304) return 0;
    return Net_WritevParams_AddBuffer(p, n, pc->vec) ? 0 : -1;
}

int x_AppendBrigade(PPC_Ctx *pc, wxbrBrigadeT *b)
{
    if (!b) return 0;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, wxbrBktNext, WXMM_COMMENT))
        if (x_Append(pc, k->pData, k->nDataLen) != 0) return -1;
    return 0;
}

// A response's body as the scanner's input: 0, or -1 when the brigade of
// a body named in place cannot be made.
int x_InputOf(PPC_Ctx *pc, PPC_FragContent *c, PPC_Input *in)
{
    if (!c->body && !c->inPlace) return 0;
    wxbrBrigadeT *b = PPC_FragBody(c, pc->memCtx);
    return b ? PPC_InputFromBrigade(in, b) : -1;
}

// A response's body into the page: the buffers it lies in, one entry
// each, as the brigade made of them would give them.
int x_AppendContent(PPC_Ctx *pc, const PPC_FragContent *c)
{
    if (c->body || !c->inPlace) return x_AppendBrigade(pc, c->body);
    const uint64_t n = c->contentLength > 0 ? static_cast<uint64_t>(c->contentLength) : 0;
    uint64_t o = 0;
    for (const wxcaBufT *b = c->inPlace; b && o < n; b = b->pNext) {
        const uint32_t k = static_cast<uint32_t>(b->len < n - o ? b->len : n - o);
        if (x_Append(pc, b->pData, k) != 0) return -1;
        o += k;
    }
    return 0;
}

// In debug mode (a debug request of a privileged client) every fragment
// is preceded by how it was produced.  0, or -1 (503).
int x_DebugPrefix(PPC_Ctx *pc, const PPC_FragReq *frag)
{
    if (!pc->page.http || !wxhtreqMQDebug(pc->page.http) || !pc->ops || !pc->ops->debugInfo) return 0;
    const char *a = pc->ops->debugInfo(pc->opsCtx, frag);
    static const char kOpen[] = "<br>Marlpost Debug Info: ";
    if (a && *a &&
        (x_Append(pc, kOpen, sizeof kOpen - 1) != 0 || x_Append(pc, a, static_cast<uint32_t>(strlen(a))) != 0 ||
         x_Append(pc, "<br>", 4) != 0))
        return -1;
    // What the cluster member that served it says about it.
    const char *peer = frag->peerLogInfo;
    if (peer && *peer && x_Append(pc, peer, static_cast<uint32_t>(strlen(peer))) != 0) return -1;
    return 0;
}

// ---- Records ----

// The starting values of a page's or fragment's request beyond its zeros:
// its depth of inclusion, the assembly phase, no time-out or ages of its
// own yet.
void x_FragReqStartValues(PPC_FragReq *q, int32_t includeDepth)
{
    q->includeDepth = static_cast<int16_t>(includeDepth);
    q->esiPhase = 2;
    q->timeout = q->maxAge = q->removalAge = -1;
}

void wxesInitFragmentRecord(PPC_Ctx *pc, wxesFragmentRecord *r)
{
    memset(r, 0, sizeof *r);
    r->poolSlot = -1;
    x_FragReqStartValues(&r->req, x_CurReq(pc)->includeDepth + 1);
    r->req.content.contentLength = -1;
    r->next = pc->records;
    pc->records = r;
}

int wxesReserveFragmentRecords(PPC_Ctx *pc, PPC_TagInfoBlock *first)
{
    PPC_TreeFrame *tf = pc->curTf;
    const int32_t n = first ? first->loadCount : 0;
    WXDG_ASSERT(n >= 0, wxdgasrtInt, n);
    tf->reserved = static_cast<int16_t>(n > 0 ? n : 0);
    tf->taken = tf->scheduled = 0;
    tf->nextToProcess = tf->nextToSchedule = nullptr;
    tf->lookAhead = first;
    if (n <= 0) return 0;
    // The block's records in one allocation (they live as long as the
    // page's memory; none is freed alone).
    auto *block = static_cast<wxesFragmentRecord *>(PPC_ArenaAlloc(
        &pc->arena, pc->memCtx, static_cast<uint64_t>(n) * sizeof(wxesFragmentRecord), nullptr, WXMM_COMMENT));
    if (!block) return -1;
    wxesFragmentRecord *prev = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        wxesFragmentRecord *r = &block[i];
        wxesInitFragmentRecord(pc, r);
        if (prev) prev->nextInBlock = r;
        else tf->nextToProcess = tf->nextToSchedule = r;
        prev = r;
    }
    return 0;
}

wxesFragmentRecord *wxesNextFragToProcess(PPC_Ctx *pc)
{
    PPC_TreeFrame *tf = pc->curTf;
    WXDG_ASSERT(tf->reserved > 0 && tf->taken < tf->reserved && tf->scheduled >= tf->taken, wxdgasrtInt, tf->taken);
    if (!(tf->reserved > 0 && tf->taken < tf->reserved)) return nullptr;
    wxesFragmentRecord *r = tf->nextToProcess;
    if (tf->scheduled == tf->taken) {
        tf->scheduled++;
        tf->nextToSchedule = r->nextInBlock;
        tf->lookAhead = pc->curTag ? pc->curTag->next : nullptr;
    }
    tf->taken++;
    tf->nextToProcess = r->nextInBlock;
    return r;
}

wxesFragmentRecord *wxesAppendFragmentRecordForAlt(PPC_Ctx *pc)
{
    auto *r = static_cast<wxesFragmentRecord *>(
        wxmmMallocF(pc->memCtx, sizeof(wxesFragmentRecord), &initValZero_wxmmg, WXMM_COMMENT));
    if (!r) return nullptr;
    wxesInitFragmentRecord(pc, r);
    r->isAlt = r->req.isAlt = 1;
    return r;
}

// ---- Exception handling over this page ----

// A transformation in progress ends: its parse goes, no stylesheet is
// pending any more.
void x_XsltEnd(PPC_Ctx *pc)
{
    // A run between two turns works on the contexts freed below: it ends
    // first.
    XSLT_RunFree(pc->xsltRun);
    pc->xsltRun = nullptr;
    XSLT_XMLCleanup(&pc->xsltXml, &pc->xsltXmlMem);
    XSLT_XMLCleanup(&pc->xsltSheet, &pc->xsltSheetMem);
    pc->xsltSheetBase = pc->xsltSheetHost = nullptr;
    pc->xsltMods = nullptr;
    pc->xsltModCount = 0;
    pc->xsltModPending = -1;
    pc->xsltNode = nullptr;
    pc->xsltRec = nullptr;
    pc->xsltKey = nullptr;
}

PPC_Ctx *x_Pc(void *p) { return static_cast<PPC_Ctx *>(p); }

const PPC_ExcOps kExcOps = {
    [](void *p, int fetched) {
        PPC_Ctx *pc = x_Pc(p);
        wxesFragmentRecord *r = pc->curRec;
        if (r && pc->ops && pc->ops->release)
            pc->ops->release(pc->opsCtx, r, fetched && r->req.cacheStatus == PPC_CS_MISS);
        if (r) r->req.content = PPC_FragContent{};
    },
    [](void *p, int32_t pos) { Net_WritevParams_RollBackTo(static_cast<uint32_t>(pos), x_Pc(p)->vec); },
    [](void *p, const char *t, int32_t n) { return x_Append(x_Pc(p), t, static_cast<uint32_t>(n)); },
    [](void *p) { x_XsltEnd(x_Pc(p)); },
    [](void *p, void *req) -> PPC_TreeFrame * {
        PPC_TreeFrame *tf = PPC_TFArray_New(&x_Pc(p)->tfa);
        if (tf) tf->request = req;
        return tf;
    },
    [](void *p, PPC_TagInfoBlock *list) {
        PPC_Ctx *pc = x_Pc(p);
        // The new tree frame is the current one once the handler runs.
        PPC_TreeFrame *tf = &pc->tfa.frames[pc->tfa.used - 1];
        PPC_TreeFrame *keep = pc->curTf;
        pc->curTf = tf;
        const int r = wxesReserveFragmentRecords(pc, list);
        pc->curTf = keep;
        return r;
    },
    [](void *p) {
        PPC_Ctx *pc = x_Pc(p);
        wxesFragmentRecord *r = wxesAppendFragmentRecordForAlt(pc);
        if (!r) return -1;
        pc->curRec = r;
        return 0;
    },
    nullptr,
};

int32_t x_Raise(PPC_Ctx *pc, int fetched, int32_t kind)
{
    PPC_FragReq *frag = pc->curRec ? &pc->curRec->req : nullptr;
    const PPC_FragReq *pg = &pc->page;
    const wxtx *pu = pg->http ? wxhtreqGetURI(pg->http) : nullptr;
    const wxtx *ph = pg->http ? wxhtreqGetHost(pg->http) : nullptr;
    char pageHost[256] = "", pageUri[512] = "";
    if (ph && ph->ptr) snprintf(pageHost, sizeof pageHost, "%.*s", static_cast<int>(ph->len), ph->ptr);
    if (pu && pu->ptr) snprintf(pageUri, sizeof pageUri, "%.*s", static_cast<int>(pu->len), pu->ptr);
    PPC_ExcPage ex = {};
    ex.page = pc;
    ex.ops = &kExcOps;
    ex.stack = &pc->stack;
    ex.tfa = &pc->tfa;
    ex.curTag = pc->curTag;
    ex.curTf = pc->curTf;
    ex.site = pc->site;
    ex.pageHost = pageHost;
    ex.pageUri = pageUri;
    ex.fragHost = frag ? frag->host : "";
    ex.fragUri = frag ? frag->key.uri : "";
    const int r = PPC_HandleFragmentException(&ex, fetched, kind);
    pc->curTag = ex.curTag;
    pc->curTf = ex.curTf;
    switch (r) {
    case PPC_NEXT_WALK: return PPC_ST_WALK;
    case PPC_NEXT_ALT: return PPC_ST_ALT;
    default: return r;
    }
}

int32_t x_ExceptionOfResult(int32_t code)
{
    switch (code) {
    case WXSTATUS_OS_REQUEST_DROPPED:
    case WXSTATUS_OS_QUEUE_DROPPED: return 2;
    case WXSTATUS_OS_CONNECTION_FAILED:
    case WXSTATUS_OS_SOCKETCREATE_FAILED:
    case WXSTATUS_OS_DYNAMIC_OS_DNS_FAILURE:
    case WXSTATUS_OS_TIME_IN_RANGE:
    case WXSTATUS_OS_DYNAMIC_OS_NOT_ALLOWED:
    case WXSTATUS_BE_SSL_HANDSHAKE_FAIL: return 3;
    case WXSTATUS_BE_SEND_REQUEST_TIMEOUT:
    case WXSTATUS_BE_RECV_REQUEST_TIMEOUT: return 4;
    case WXSTATUS_HT_INVALID_HEADER: return 8;
    default: return 0;
    }
}

// ---- The walk's moves ----

void PPC_MoveTo_NextTag(PPC_Ctx *pc)
{
    pc->curTag = pc->curTag->next;
    if (!pc->curTag) PPC_StackPopPastExceptionHandler(&pc->stack, &pc->curTag, &pc->tfa, &pc->curTf);
}

void x_PopPast(PPC_Ctx *pc) { PPC_StackPopPastExceptionHandler(&pc->stack, &pc->curTag, &pc->tfa, &pc->curTf); }

// Walks a nested block in a tree frame of its own: 0, 506 or 503.
int32_t x_EnterBlock(PPC_Ctx *pc, PPC_TagInfoBlock *block, PPC_FragReq *req)
{
    if (pc->curTag->next && PPC_StackPush(&pc->stack, pc->curTag->next, x_VecPos(pc), pc->curTf, PPC_FRAME_CONTINUATION))
        return PPC_END_NO_FRAME;
    PPC_TreeFrame *tf = PPC_TFArray_New(&pc->tfa);
    if (!tf) return PPC_END_NO_FRAME;
    tf->request = req;
    pc->curTf = tf;
    if (wxesReserveFragmentRecords(pc, block) != 0) return PPC_END_UNAVAILABLE;
    pc->curTag = block;
    return 0;
}

int32_t x_Template(PPC_Ctx *pc)
{
    PPC_TagInfoBlock *t = pc->curTag;
    PPC_FragReq *req = x_CurReq(pc);
    const wxtx *h = req->http ? wxhtreqGetHost(req->http) : nullptr;
    const wxtx *u = req->http ? wxhtreqGetURI(req->http) : nullptr;
    wxlgReport_Inform(11952, wxlgModEsi, wxlgSevTrace, h && h->ptr ? static_cast<int>(h->len) : 0,
                      h && h->ptr ? h->ptr : "", u && u->ptr ? static_cast<int>(u->len) : 0, u && u->ptr ? u->ptr : "",
                      static_cast<int>(req->includeDepth));
    const bool inlineInv = !(globalCfg.internal && globalCfg.internal->invalidation) ||
                           globalCfg.internal->invalidation->enableInlineInv;
    // The page's first invalidation runs before the page is walked.
    if (inlineInv && req == &pc->page && !pc->invParams && t->u.tmpl.firstInv && pc->pageBody) {
        pc->invParams = wxivInvParamsInit(pc->page.fe);
        WXDG_ASSERT(pc->invParams != nullptr, wxdgasrtInt, 0);
        if (!pc->invParams) return PPC_END_UNAVAILABLE;
        const PPC_InvBody &ib = t->u.tmpl.firstInv->u.inv;
        pc->invParams->esiWords[0] = static_cast<uint32_t>(ib.output);
        pc->invParams->esiWords[1] = static_cast<uint32_t>(ib.wait);
        PPC_InlineInvOrigInvMesg(pc->pageBody, t->u.tmpl.firstInv, pc->invParams);
        if (pc->page.fe) {
            // The invalidation finds its record on the page's request.
            if (pc->pageInvParams) *pc->pageInvParams = pc->invParams;
            // It runs on (the walk goes on) or the page waits for its result.
            if (ProcessInlineInvMessage(pc->page.fe) != wxivEsiStateGoOn) return PPC_ST_INV_PICKUP | S_BLOCKED;
        }
        return PPC_ST_WALK;
    }
    if (req->includeDepth != 1 && x_DebugPrefix(pc, req) != 0) return PPC_END_UNAVAILABLE;
    req->envs = nullptr;
    req->esiPhase = 2;
    if (!t->u.tmpl.body) {
        x_PopPast(pc);
        return PPC_ST_WALK;
    }
    if (PPC_StackPush(&pc->stack, t, x_VecPos(pc), pc->curTf, PPC_FRAME_TEMPLATE)) return PPC_END_NO_FRAME;
    pc->curTag = t->u.tmpl.body;
    if (wxesReserveFragmentRecords(pc, pc->curTag) != 0) return PPC_END_UNAVAILABLE;
    return PPC_ST_WALK;
}

// ---- Includes ----

PPC_TagInfoBlock *x_Node(const PPC_Ctx *pc) { return pc->curTag; }
bool x_IsLoad(const PPC_TagInfoBlock *n) { return n->kind == PPC_TAG_INCLUDE || n->kind == PPC_TAG_ENVIRONMENT; }
bool x_RespHeader(const PPC_TagInfoBlock *n) { return x_IsLoad(n) && n->u.load.respHeader; }

void x_TraceFrag(int msg, const wxesFragmentRecord *r)
{
    wxlgReport_Inform(msg, wxlgModEsi, wxlgSevTrace, x_S(r->req.host), x_S(r->req.key.uri));
}

// The body of an inline element as a fragment of its own.
int PPC_CreateInlineBufferList_x(PPC_Ctx *pc, wxesFragmentRecord *r, const PPC_TagInfoBlock *node)
{
    PPC_FragReq *tmpl = x_CurReq(pc);
    const PPC_Input *in = tmpl == &pc->page ? pc->pageBody : nullptr;
    PPC_Input own;
    if (!in && (tmpl->content.body || tmpl->content.inPlace)) {
        PPC_InputInit(&own, pc->memCtx);
        if (x_InputOf(pc, &tmpl->content, &own) != 0) return -1;
        in = &own;
    }
    if (!in) return -1;
    const PPC_InlineBody &b = node->u.inl;
    // The element's start is recorded at the byte before its start tag,
    // its end at the content's last byte: the content starts after the
    // '>' that closes the start tag (outside quoted values).
    int32_t from = b.elemStart.offset + 1;
    char quote = 0;
    for (; from < in->total; ++from) {
        const char ch = static_cast<char>(PPC_InputByte(in, from));
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '>') {
            break;
        }
    }
    ++from;
    const int32_t to = b.elemEnd.offset;
    const int32_t len = to >= from ? to - from + 1 : 0;
    char *bytes = static_cast<char *>(wxmmMallocF(pc->memCtx, len + 1, nullptr, WXMM_COMMENT));
    if (!bytes) return -1;
    for (int32_t i = 0; i < len; ++i) bytes[i] = static_cast<char>(PPC_InputByte(in, from + i));
    bytes[len] = '\0';
    PPC_FragContent &c = r->req.content;
    // The cached document it was looked up in stays with the record: the
    // new content refreshes it.
    void *doc = c.doc;
    c = PPC_FragContent{};
    c.doc = doc;
    c.status = 200;
    c.features = wxpoFeatEsi;
    c.contentLength = len;
    c.body = len ? wxhtrpbBrigadeInit(bytes, static_cast<uint32_t>(len), 0, pc->memCtx) : nullptr;
    if (len && !c.body) return -1;
    // Its character set is the page's.
    wxtx ct = {9, const_cast<char *>("text/html")}, pcs = {0, nullptr}, fcs = {0, nullptr}, out = {0, nullptr};
    if (pc->page.content.contentType) {
        wxtx pct = {static_cast<uint32_t>(strlen(pc->page.content.contentType)),
                    const_cast<char *>(pc->page.content.contentType)};
        CSShouldConvert(&ct, &pct, &pcs, &fcs);
    }
    if (pcs.len && CSUpdateContTypeHeader(&ct, &pcs, pc->memCtx, &out) == 0 && out.ptr) {
        char *z = static_cast<char *>(wxmmMallocF(pc->memCtx, static_cast<int32_t>(out.len + 1), nullptr, WXMM_COMMENT));
        if (z) {
            memcpy(z, out.ptr, out.len);
            z[out.len] = '\0';
            c.contentType = z;
        }
    } else {
        c.contentType = "text/html";
    }
    r->req.ownBody = c.body;
    wxlgReport_Inform(12014, wxlgModEsi, wxlgSevTrace, x_S(r->req.host), x_S(r->req.key.uri));
    if (pc->ops && pc->ops->storeInline && x_Made(&r->req, pc)) pc->ops->storeInline(pc->opsCtx, r);
    r->state = wxesRecContent;
    return 0;
}

// The serve decision over a lookup's answer.  0, or the exception kind
// + 1 to raise.
int x_Decide(PPC_Ctx *pc, wxesFragmentRecord *r, int32_t decision, int busy, bool lookAhead)
{
    const PPC_TagInfoBlock *node = r->req.node;
    if (decision == 0) {
        r->req.cacheStatus = PPC_CS_MISS;
        r->state = wxesRecFetch;
        return 0;
    }
    if (!lookAhead) {
        if (node->kind == PPC_TAG_INCLUDE && r->req.content.envDocument) return 1;
    }
    switch (decision) {
    case 300:
        r->req.cacheStatus = PPC_CS_FRESH_HIT;
        x_TraceFrag(11344, r);
        r->state = wxesRecContent;
        r->req.fromCache = 1;
        break;
    case 301:
        r->req.cacheStatus = PPC_CS_STALE_SERVED;
        x_TraceFrag(11345, r);
        r->state = wxesRecContent;
        r->req.fromCache = 1;
        break;
    case 302:
        if (busy) {
            r->req.cacheStatus = PPC_CS_STALE_SERVED;
            x_TraceFrag(11376, r);
            r->state = wxesRecContent;
            r->req.fromCache = 1;
        } else {
            r->req.cacheStatus = PPC_CS_REFRESH;
            x_TraceFrag(11346, r);
            r->state = wxesRecFetch;
            if (pc->ops->markInFetch) pc->ops->markInFetch(pc->opsCtx, r, 1);
        }
        break;
    case 303:
        x_TraceFrag(11347, r);
        if (busy) {
            x_TraceFrag(11348, r);
            r->state = lookAhead ? wxesRecFoundBusy : wxesRecWaitDoc;
        } else {
            r->req.cacheStatus = PPC_CS_EXPIRED;
            x_TraceFrag(11349, r);
            r->state = wxesRecFetch;
            if (pc->ops->markInFetch) pc->ops->markInFetch(pc->opsCtx, r, 1);
        }
        break;
    case 304:
        r->req.cacheStatus = PPC_CS_MISS;
        x_TraceFrag(11452, r);
        if (pc->ops->release) pc->ops->release(pc->opsCtx, r, 0);
        r->req.content = PPC_FragContent{};
        r->req.content.contentLength = -1;
        r->state = wxesRecFetch;
        break;
    default:
        r->req.cacheStatus = PPC_CS_SECURED_OR_VERSIONED;
        x_TraceFrag(15003, r);
        if (pc->ops->release) pc->ops->release(pc->opsCtx, r, 0);
        r->req.content = PPC_FragContent{};
        r->req.content.contentLength = -1;
        r->state = wxesRecFetch;
        break;
    }
    return 0;
}

// Lookup and serve decision of a record: 0, -1 (503), or kind + 1.
int x_LookupAndDecide(PPC_Ctx *pc, wxesFragmentRecord *r, bool lookAhead)
{
    const PPC_TagInfoBlock *node = r->req.node;
    int busy = 0;
    // Only an include whose headers may become the page's needs the
    // stored head whole; the others read a few values of it.
    r->req.wantHead = x_RespHeader(node) || pc->takeRespHeaders ? 1 : 0;
    const int32_t d = pc->ops && pc->ops->lookup ? pc->ops->lookup(pc->opsCtx, r, r->req.removalAge > 0, &busy) : 0;
    const int k = x_Decide(pc, r, d, busy, lookAhead);
    if (k) return k;
    if (node->kind == PPC_TAG_INLINE && r->state == wxesRecFetch) {
        if ((r->req.cacheStatus == PPC_CS_REFRESH || r->req.cacheStatus == PPC_CS_EXPIRED) && pc->ops->markInFetch)
            pc->ops->markInFetch(pc->opsCtx, r, 0);
        // fetchable="no": the origin serves it only inside its template,
        // which is fetched again, once; the walk meets the miss itself.  A
        // template fetched on this request already holds the current
        // content.
        const PPC_FragReq *tr = x_CurReq(pc);
        if (node->u.inl.fetchable == 1 && pc->ops->refetchTemplate && !tr->refetched && tr->fromCache) {
            if (lookAhead) {
                r->state = wxesRecLookup;
                return 0;
            }
            return kNonFetchableMiss;
        }
        // An inline fragment is made from the template it stands in.
        if (PPC_CreateInlineBufferList_x(pc, r, node) != 0) return -1;
    }
    return 0;
}

// The template that holds a missing fetchable="no" inline fragment is
// fetched again; the walk restarts at its new tree (step 42).
int32_t PPC_HandleNonFetchableMiss(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    if (pc->ops->release) pc->ops->release(pc->opsCtx, r, 0);
    r->req.content = PPC_FragContent{};
    int32_t pos = 0;
    PPC_StackPopToNonFetchableMissHandler(&pc->stack, &pc->curTag, &pos, &pc->tfa, &pc->curTf);
    if (!pc->curTag) return PPC_END_UNAVAILABLE;
    Net_WritevParams_RollBackTo(static_cast<uint32_t>(pos), pc->vec);
    PPC_FragReq *tmpl = x_CurReq(pc);
    tmpl->refetched = 1;
    tmpl->fromCache = 0;
    tmpl->fetchFailed = 0;
    tmpl->parseError = 0;
    if (!x_Made(tmpl, pc) || pc->ops->refetchTemplate(pc->opsCtx, tmpl) != 1)
        return PPC_END_UNAVAILABLE;
    wxlgReport_Inform(12015, wxlgModEsi, wxlgSevTrace, x_S(r->req.host), x_S(r->req.key.uri), x_S(pc->page.host),
                      x_S(pc->page.key.uri));
    pc->refetching = tmpl;
    return PPC_ST_REFETCHED | S_BLOCKED;
}

int32_t x_IncludeStart(PPC_Ctx *pc, int32_t sub)
{
    PPC_TagInfoBlock *node = x_Node(pc);
    if (x_RespHeader(node)) pc->respHeaderInclude = 1;
    if (sub != PPC_ST_ALT) {
        pc->envInclude = node->kind == PPC_TAG_ENVIRONMENT;
        wxesFragmentRecord *r = wxesNextFragToProcess(pc);
        if (!r) return PPC_END_UNAVAILABLE;
        WXDG_ASSERT(!pc->envInclude || r->state == wxesRecNew, wxdgasrtInt, static_cast<int>(r->state));
        pc->curRec = r;
        const int32_t pos = x_VecPos(pc);
        if (node->next && PPC_StackPush(&pc->stack, node->next, pos, pc->curTf, PPC_FRAME_CONTINUATION))
            return PPC_END_NO_FRAME;
        if (x_IsLoad(node)) {
            if (node->u.load.onerror == 1 &&
                PPC_StackPush(&pc->stack, &onErrorTagInfo_x, pos, pc->curTf, PPC_FRAME_HANDLER))
                return PPC_END_NO_FRAME;
            if (node->u.load.alt) {
                if (PPC_StackPush(&pc->stack, node, pos, pc->curTf, PPC_FRAME_HANDLER) ||
                    PPC_StackPush(&pc->stack, &altTagInfo_x, pos, pc->curTf, PPC_FRAME_HANDLER))
                    return PPC_END_NO_FRAME;
            }
        }
    }
    wxesFragmentRecord *r = pc->curRec;
    r->req.node = node;
    if (x_CurReq(pc)->includeDepth >= static_cast<int16_t>(pc->includeDepthMax)) {
        // The fragment is named in the message; its URL is what the
        // template says.
        if (!r->req.host) r->req.host = const_cast<char *>("");
        return x_Raise(pc, 0, 1);
    }
    switch (r->state) {
    case wxesRecNew: {
        const int k = PPC_SetRequestAndKey(&r->req, x_CurReq(pc), node, pc->memCtx, &pc->arena);
        if (k < 0) return PPC_END_UNAVAILABLE;
        if (k == 1) {
            r->state = wxesRecFetch;
            r->req.cacheStatus = PPC_CS_OBVIOUS_MISS;
            return PPC_ST_AFTER_LOOKUP;
        }
    }
        [[fallthrough]];
    case wxesRecLookup:
    case wxesRecFoundBusy: {
        const int k = x_LookupAndDecide(pc, r, false);
        if (k < 0) return PPC_END_UNAVAILABLE;
        if (k == kNonFetchableMiss) return PPC_HandleNonFetchableMiss(pc);
        if (k > 0) return x_Raise(pc, 0, k - 1);
        return PPC_ST_AFTER_LOOKUP;
    }
    case wxesRecFetch:
    case wxesRecFailed:
    case wxesRecContent: return PPC_ST_LOOKAHEAD;
    default: WXDG_ASSERT(0, wxdgasrtInt, static_cast<int>(r->state)); return PPC_END_UNAVAILABLE;
    }
}

// An environment document is read once, when it is first used.
int x_EnvReady(PPC_Ctx *pc, wxesFragmentRecord *r)
{
    PPC_FragContent &c = r->req.content;
    if (c.store && c.store->bESIEnvParsed) return 0;
    if (c.status >= 400) return 0;
    if (!c.store) {
        c.store = static_cast<PPC_TreeStore *>(
            wxmmMallocF(pc->memCtx, sizeof(PPC_TreeStore), &initValZero_wxmmg, WXMM_COMMENT));
        if (!c.store) return -1;
        PPC_TreeStoreInit(c.store);
    }
    PPC_Input in;
    PPC_InputInit(&in, pc->memCtx);
    if (x_InputOf(pc, &c, &in) != 0 || lmdParse(c.store, &in, pc->memCtx) != 0) {
        wxlgReport_Inform(11078, wxlgModEsi, wxlgSevError, x_S(r->req.host), x_S(r->req.key.uri));
        r->req.parseError = 1;
        return -1;
    }
    wxlgReport_Inform(11090, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
    return 0;
}

int32_t x_EnvDone(PPC_Ctx *pc, wxesFragmentRecord *r)
{
    if (r->req.parseError || x_EnvReady(pc, r) != 0) return x_Raise(pc, r->req.respComplete, 9);
    const PPC_TagInfoBlock *node = r->req.node;
    if (env_append(&x_CurReq(pc)->envs, node->u.load.name, &r->req.content, pc->memCtx) != 0)
        return PPC_END_UNAVAILABLE;
    x_PopPast(pc);
    return PPC_ST_WALK;
}

int32_t x_AfterLookup(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    PPC_FragReq *tr = x_CurReq(pc);
    if (tr->esiPhase == 2) {
        if (!pc->envInclude) tr->esiPhase = 3;
        else if (r->state == wxesRecContent) return x_EnvDone(pc, r);
    }
    if (r->state == wxesRecWaitDoc) {
        if (pc->ops->waitDocument) pc->ops->waitDocument(pc->opsCtx, r);
        return PPC_ST_REDECIDE | S_BLOCKED;
    }
    if (r->state == wxesRecFetch) return PPC_ST_FETCH;
    return PPC_ST_LOOKAHEAD;
}

int32_t x_Fetch(PPC_Ctx *pc)
{
    if (TaskPool_full(&pc->pool)) {
        TaskPool_vacancy_wait(&pc->pool);
        return PPC_ST_JOIN | S_BLOCKED;
    }
    return PPC_ST_JOIN;
}

int32_t x_Join(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    WXDG_ASSERT(r->state == wxesRecFetch, wxdgasrtInt, static_cast<int>(r->state));
    if (TaskPool_full(&pc->pool)) return PPC_ST_FETCH;
    r->req.timeout = r->req.node->kind == PPC_TAG_INLINE ? r->req.node->u.inl.timeout : r->req.node->u.load.timeout;
    if (!x_Made(&r->req, pc) ||
        !TaskPool_join(&pc->pool, r, pc->ops, pc->opsCtx, static_cast<int>(pc->envInclude))) {
        if ((r->req.cacheStatus == PPC_CS_REFRESH || r->req.cacheStatus == PPC_CS_EXPIRED) && pc->ops->markInFetch)
            pc->ops->markInFetch(pc->opsCtx, r, 0);
        return x_Raise(pc, 1, 0);
    }
    r->req.respComplete = 1;
    return PPC_ST_LOOKAHEAD;
}

// Starts the fetches of the following includes of the current block and
// of the enclosing blocks while pool slots are free.  A fetch that cannot
// start here is left to the walk, which raises its exception when it
// reaches the include (so a handler there can catch it).
int PPC_ScheduleAsyncOSReq_x(PPC_Ctx *pc)
{
    PPC_TreeFrame *last = nullptr;
    while (!TaskPool_full(&pc->pool)) {
        PPC_TreeFrame *tf = nullptr;
        PPC_TreeFrame *cur = pc->curTf;
        if (x_Req(cur)->esiPhase != 2 && cur->scheduled < cur->reserved && cur != last) {
            tf = cur;
        } else {
            for (int32_t i = pc->stack.top - 2; i >= 0 && !tf; --i) {
                PPC_TreeFrame *f = pc->stack.frames[i].tf;
                if (f && f != last && f != cur && x_Req(f)->esiPhase != 2 && f->scheduled < f->reserved) tf = f;
            }
        }
        if (!tf) return 0;
        PPC_TagInfoBlock *node = tf->lookAhead;
        while (node && node->kind != PPC_TAG_INCLUDE && node->kind != PPC_TAG_INLINE) {
            if (node->kind == PPC_TAG_ENVIRONMENT) node = nullptr;
            else node = node->next;
        }
        if (!node) {
            last = tf;
            continue;
        }
        tf->lookAhead = node->next;
        wxesFragmentRecord *r = tf->nextToSchedule;
        if (!r) return 0;
        tf->scheduled++;
        tf->nextToSchedule = r->nextInBlock;
        WXDG_ASSERT(r->state == wxesRecNew, wxdgasrtInt, static_cast<int>(r->state));
        r->req.node = node;
        // A record reserved in an enclosing block belongs to its
        // template's request.
        PPC_TreeFrame *keep = pc->curTf;
        pc->curTf = tf;
        const int k = PPC_SetRequestAndKey(&r->req, x_Req(tf), node, pc->memCtx, &pc->arena);
        int d = 0;
        if (k < 0) {
            pc->curTf = keep;
            return -1;
        }
        if (k == 1) {
            r->state = wxesRecFetch;
            r->req.cacheStatus = PPC_CS_OBVIOUS_MISS;
        } else {
            d = x_LookupAndDecide(pc, r, true);
        }
        pc->curTf = keep;
        if (d < 0) return -1;
        if (d > 0) {
            // The walk raises it when it gets there.
            r->state = wxesRecFoundBusy;
            continue;
        }
        if (r->state != wxesRecFetch) continue;
        r->req.timeout = node->kind == PPC_TAG_INLINE ? node->u.inl.timeout : node->u.load.timeout;
        if (!x_Made(&r->req, pc) || !TaskPool_join(&pc->pool, r, pc->ops, pc->opsCtx, 0)) {
            if ((r->req.cacheStatus == PPC_CS_REFRESH || r->req.cacheStatus == PPC_CS_EXPIRED) && pc->ops->markInFetch)
                pc->ops->markInFetch(pc->opsCtx, r, 0);
            return 0;
        }
        r->req.respComplete = 1;
    }
    return 0;
}

int32_t x_ByState(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    switch (r->state) {
    case wxesRecWaitDoc:
        if (pc->ops->waitDocument) pc->ops->waitDocument(pc->opsCtx, r);
        return PPC_ST_REDECIDE | S_BLOCKED;
    case wxesRecFailed:
        WXDG_ASSERT(r->req.fetchFailed, wxdgasrtInt, 0);
        return x_Raise(pc, 1, x_ExceptionOfResult(r->req.error));
    case wxesRecFetch:
        if (r->poolSlot < 0) return PPC_ST_FETCH;   // its look-ahead fetch did not start
        TaskPool_task_wait(&pc->pool, r->poolSlot);
        return PPC_ST_FETCHED | S_BLOCKED;
    case wxesRecContent: return PPC_ST_OUTPUT;
    default: WXDG_ASSERT(0, wxdgasrtInt, static_cast<int>(r->state)); return PPC_END_UNAVAILABLE;
    }
}

int32_t x_Fetched(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    if (r->state == wxesRecFailed) return x_Raise(pc, 1, x_ExceptionOfResult(r->req.error));
    if (r->state == wxesRecContent) return PPC_ST_OUTPUT;
    // Woken before its own fetch ended: wait on.
    return x_ByState(pc);
}

int32_t x_Redecide(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    const int k = x_LookupAndDecide(pc, r, false);
    if (k < 0) return PPC_END_UNAVAILABLE;
    if (k == kNonFetchableMiss) return PPC_HandleNonFetchableMiss(pc);
    if (k > 0) return x_Raise(pc, 0, k - 1);
    return PPC_ST_AFTER_LOOKUP;
}

// Does the fragment's response answer the client's conditional request?
bool x_Validates(wxhtreqT *client, const PPC_FragContent *c)
{
    if (!client) return false;
    wxhthdrItemT *inm = wxhtreqFindHeader(client, wxhtH_IfNoneMatch);
    if (inm) {
        const wxtx *v = wxhtreqGetHeaderValue(inm);
        if (!v || !v->ptr || !c->etag) return false;
        const char *tag = c->etag;
        if (!strncmp(tag, "W/", 2)) tag += 2;
        const size_t tl = strlen(tag);
        uint32_t i = 0;
        while (i < v->len) {
            while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == ',' || v->ptr[i] == '\t')) ++i;
            uint32_t e = i;
            while (e < v->len && v->ptr[e] != ',') ++e;
            uint32_t s = i, end = e;
            while (end > s && (v->ptr[end - 1] == ' ' || v->ptr[end - 1] == '\t')) --end;
            if (end - s == 1 && v->ptr[s] == '*') return true;
            if (end - s > 2 && !strncmp(v->ptr + s, "W/", 2)) s += 2;
            if (end - s == tl && !memcmp(v->ptr + s, tag, tl)) return true;
            i = e;
        }
        return false;
    }
    wxhthdrItemT *ims = wxhtreqFindHeader(client, wxhtH_IfModifiedSince);
    if (ims && c->lastModified) {
        const wxtx *v = wxhtreqGetHeaderValue(ims);
        return v && v->ptr && v->len == strlen(c->lastModified) && !memcmp(v->ptr, c->lastModified, v->len);
    }
    return false;
}

void x_TurnInto304(PPC_Ctx *pc)
{
    pc->pageStatus = 304;
    Net_WritevParams_RollBackTo(pc->vecStart, pc->vec);
}

// Converts a response into the page's character set (the converted body
// in *conv).  0, or -1 (503).
int x_ConvertContent(PPC_Ctx *pc, PPC_FragContent &c, wxbrBrigadeT **conv)
{
    if ((!c.body && !c.inPlace) || c.contentLength <= 0 || !c.contentType || !pc->page.content.contentType) return 0;
    // The same Content-Type names the same character set.
    if (c.contentType == pc->page.content.contentType || strcmp(c.contentType, pc->page.content.contentType) == 0)
        return 0;
    wxtx f = {static_cast<uint32_t>(strlen(c.contentType)), const_cast<char *>(c.contentType)};
    wxtx p = {static_cast<uint32_t>(strlen(pc->page.content.contentType)),
              const_cast<char *>(pc->page.content.contentType)};
    wxtx pcs = {0, nullptr}, fcs = {0, nullptr};
    if (!CSShouldConvert(&f, &p, &pcs, &fcs)) return 0;
    CsCsData cs;
    CS_InitCSData(&cs, pc->memCtx);
    if (CS_GetTavrinNames(&cs, &pcs, &fcs) != 1) return 0;
    wxbrBrigadeT *out = nullptr;
    wxbrBrigadeT *from = PPC_FragBody(&c, pc->memCtx);
    if (!from || wxhtCSConvertBrigade(from, &out, &cs) != 0 || !out) return 0;
    wxtx ct = {0, nullptr};
    if (CSUpdateContTypeHeader(&f, &pcs, pc->memCtx, &ct) != 0 || !ct.ptr) {
        wxbrDestroyBrigadeF(globalBrigadeCtx, out, 0, WXMM_COMMENT);
        return -1;
    }
    char *z = static_cast<char *>(wxmmMallocF(pc->memCtx, static_cast<int32_t>(ct.len + 1), nullptr, WXMM_COMMENT));
    if (!z) {
        wxbrDestroyBrigadeF(globalBrigadeCtx, out, 0, WXMM_COMMENT);
        return -1;
    }
    memcpy(z, ct.ptr, ct.len);
    z[ct.len] = '\0';
    if (*conv) wxbrDestroyBrigadeF(globalBrigadeCtx, *conv, 0, WXMM_COMMENT);
    *conv = out;
    c.body = out;
    c.contentLength = static_cast<int32_t>(out->nDataLen);
    c.contentType = z;
    // Its tree was made over the old bytes.
    if (x_HasMarkup(c.features)) c.store = nullptr;
    return 0;
}

// Converts a fragment into the page's character set.  0, or -1 (503).
int x_Charset(PPC_Ctx *pc, wxesFragmentRecord *r) { return x_ConvertContent(pc, r->req.content, &r->req.convBody); }

// ---- XML fragments and their stylesheets ----

// Output of an XML fragment's transformation in place of its include:
// the result's buffers as they are, or converted when the page's
// character set differs.
// Appends the plain-data entries of a chain to the page: 0, or -1.
int PPC_AddPlainDataBufferList(PPC_Ctx *pc, const PPC_TagInfoChunk *chain)
{
    for (const PPC_TagInfoChunk *k = chain; k; k = k->next)
        for (int32_t i = 0; i < k->count; ++i)
            if (k->blocks[i].kind == PPC_TAG_PLAINDATA && k->blocks[i].u.plain.len > 0 &&
                x_Append(pc, k->blocks[i].u.plain.data, static_cast<uint32_t>(k->blocks[i].u.plain.len)) != 0)
                return -1;
    return 0;
}

int32_t x_XsltOutput(PPC_Ctx *pc, wxesFragmentRecord *r, wxcaDocBufListT *list)
{
    const PPC_TagInfoBlock *node = r->req.node;
    if (x_DebugPrefix(pc, &r->req) != 0) return PPC_END_UNAVAILABLE;
    PPC_FragContent res{};
    res.status = 200;
    res.contentLength = static_cast<int32_t>(list->body.dataLen);
    const wxtx *ct = wxhtresGetHeaderValue(wxhtresFindHeader(list->response, wxhtH_ContentType));
    res.contentType = ct ? wxstrCopyToMemctxF(pc->memCtx, 1, ct->ptr ? ct->ptr : "", ct->len) : nullptr;
    bool done = false;
    if (!pc->envInclude && res.contentLength > 0 && res.contentType && pc->page.content.contentType) {
        wxtx f = {static_cast<uint32_t>(strlen(res.contentType)), const_cast<char *>(res.contentType)};
        wxtx p = {static_cast<uint32_t>(strlen(pc->page.content.contentType)),
                  const_cast<char *>(pc->page.content.contentType)};
        wxtx pcs = {0, nullptr}, fcs = {0, nullptr};
        if (CSShouldConvert(&f, &p, &pcs, &fcs)) {
            wxlgReport_Inform(11994, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
            wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, pc->memCtx, 0, 0, WXMM_COMMENT);
            if (!b) return PPC_END_UNAVAILABLE;
            if (r->req.ownBody) wxbrDestroyBrigadeF(globalBrigadeCtx, r->req.ownBody, 0, WXMM_COMMENT);
            r->req.ownBody = b;
            for (const wxcaBufT *k = list->body.pFirst; k; k = k->pNext)
                if (k->len && wxbrAppendStringToBrigadeF(globalBrigadeCtx, pc->memCtx, b, k->pData, k->len,
                                                         cache_documentBufferDataSize, 0) != wxbrOK)
                    return PPC_END_UNAVAILABLE;
            res.body = b;
            if (x_ConvertContent(pc, res, &r->req.convBody) != 0) return PPC_END_UNAVAILABLE;
            if (x_AppendBrigade(pc, res.body) != 0) return PPC_END_UNAVAILABLE;
            done = true;
        }
    }
    // The result goes out through its plain-data chain, like any body
    // without markup; a list without one is written from its buffers.
    const PPC_TagInfoChunk *chain = done || !list->pTagStore ? nullptr : &list->pTagStore->first;
    if (PPC_AddPlainDataBufferList(pc, chain) != 0) return PPC_END_UNAVAILABLE;
    for (const wxcaBufT *k = done || chain ? nullptr : list->body.pFirst; k; k = k->pNext)
        if (x_Append(pc, k->pData, k->len) != 0) return PPC_END_UNAVAILABLE;
    if (x_RespHeader(node) || pc->takeRespHeaders) pc->headerResp = &r->req.content;
    pc->takeRespHeaders = 0;
    x_PopPast(pc);
    return PPC_ST_WALK;
}

// The URL the documents a fragment or stylesheet names resolve against:
// "http://", its host and its URI, in room.  False when it does not fit,
// and room holds "" (no base) rather than a cut URL.  The toolkit composes
// what it resolves against a base in a room of the same size with a byte
// to spare (2,046 characters at most), and refuses the whole run for a
// base it cannot compose again: such a base is none.
bool x_BaseUrl(const PPC_FragReq *fr, char (&room)[XSLT_URI_MAX])
{
    static const char kScheme[] = "http://";
    const char *host = x_S(fr->host), *uri = x_S(fr->key.uri);
    const size_t sl = sizeof kScheme - 1, hl = strlen(host), ul = strlen(uri);
    if (sl + hl + ul + 1 >= sizeof room) {
        room[0] = '\0';
        return false;
    }
    memcpy(room, kScheme, sl);
    memcpy(room + sl, host, hl);
    memcpy(room + sl + hl, uri, ul + 1);
    return true;
}

// The stylesheet key of a fragment request: the stylesheet its request
// names, or the one its document names.
const char *x_XsltKey(PPC_Ctx *pc, const char *fromRequest)
{
    if (!fromRequest) return "d:";
    const size_t n = strlen(fromRequest);
    char *k = static_cast<char *>(wxmmMallocF(pc->memCtx, static_cast<int32_t>(n + 3), nullptr, WXMM_COMMENT));
    if (!k) return nullptr;
    k[0] = 'q';
    k[1] = ':';
    memcpy(k + 2, fromRequest, n + 1);
    return k;
}

int32_t x_XsltFetch(PPC_Ctx *pc, wxesFragmentRecord *r, const char *uri, bool sameFrame);
int32_t x_XsltRunOn(PPC_Ctx *pc);

// An XML fragment arrived: its stored transformation, or its parse and
// the fetch of its stylesheet through an include made for it.
int32_t x_XsltStart(PPC_Ctx *pc, wxesFragmentRecord *r)
{
    PPC_FragContent *c = &r->req.content;
    const int fetched = static_cast<int>(r->req.respComplete);
    if (!x_Made(&r->req, pc)) return PPC_END_UNAVAILABLE;
    const char *q = XSLT_RequestXSLURI(pc->memCtx, r->req.http, pc->page.host);
    const char *key = x_XsltKey(pc, q);
    if (!key) return PPC_END_UNAVAILABLE;
    if (pc->ops && pc->ops->xsltResult) {
        if (wxcaDocBufListT *kept = pc->ops->xsltResult(pc->opsCtx, r, key)) {
            wxlgReport_Inform(11991, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
            if (r->req.xsltResult) (void)Cache_ReleaseDocumentBufferList(r->req.xsltResult);
            r->req.xsltResult = kept;
            return x_XsltOutput(pc, r, kept);
        }
    }
    uint32_t e = 0;
    pc->xsltXml = XSLT_XMLInit(&e, &pc->xsltXmlMem);
    // Its URL is the base of the documents its own nodes name.
    char base[XSLT_URI_MAX];
    const bool fits = x_BaseUrl(&r->req, base);
    if (pc->xsltXml) e = XSLT_XMLParse(pc->xsltXml, PPC_FragBody(c, pc->memCtx), c->contentLength, fits ? base : nullptr);
    if (!pc->xsltXml || e) {
        x_XsltEnd(pc);
        return x_Raise(pc, fetched, 10);
    }
    uint32_t fromQuery = 0;
    const char *uri = q ? q : XSLT_GetXSLURI(pc->memCtx, pc->xsltXml, nullptr, pc->page.host, &fromQuery);
    if (!uri) {
        // No stylesheet: the XML goes out as it is.
        x_XsltEnd(pc);
        wxlgReport_Inform(11990, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
        if (x_DebugPrefix(pc, &r->req) != 0 || x_AppendContent(pc, c) != 0) return PPC_END_UNAVAILABLE;
        if (x_RespHeader(r->req.node) || pc->takeRespHeaders) pc->headerResp = c;
        pc->takeRespHeaders = 0;
        x_PopPast(pc);
        return PPC_ST_WALK;
    }
    wxlgReport_Inform(11992, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri), uri);
    pc->xsltRec = r;
    pc->xsltKey = key;
    return x_XsltFetch(pc, r, uri, false);
}

// The stylesheet of an XML fragment, or a module or document it names, is
// fetched like any include (relative to the XML fragment's URL) in a tree
// frame of its own, and looked up in the cache first; its response comes
// back to x_XsltApply.  The modules take the stylesheet's frame over, one
// after the other.
int32_t x_XsltFetch(PPC_Ctx *pc, wxesFragmentRecord *r, const char *uri, bool sameFrame)
{
    auto *inc = static_cast<PPC_TagInfoBlock *>(
        wxmmMallocF(pc->memCtx, sizeof(PPC_TagInfoBlock), &initValZero_wxmmg, WXMM_COMMENT));
    auto *src = static_cast<PPC_TagInfoBlock *>(
        wxmmMallocF(pc->memCtx, sizeof(PPC_TagInfoBlock), &initValZero_wxmmg, WXMM_COMMENT));
    auto *text = static_cast<QuenStr *>(wxmmMallocF(pc->memCtx, 64, nullptr, WXMM_COMMENT));
    if (!inc || !src || !text) return PPC_END_UNAVAILABLE;
    QuenStr_Init(pc->memCtx, text, 64);
    if (QuenStr_CatFromBuffer(text, uri) < 0) return PPC_END_UNAVAILABLE;
    src->kind = PPC_TAG_VARSTRING;
    src->last = src;
    src->u.piece.kind = PPC_VS_TEXT;
    src->u.piece.tail = src;
    src->u.piece.text = text;
    inc->kind = PPC_TAG_INCLUDE;
    inc->last = inc;
    inc->loadCount = 1;
    inc->u.load.src = src;
    inc->u.load.timeout = inc->u.load.maxAge = inc->u.load.removalAge = -1;
    inc->u.load.node = inc;
    pc->xsltNode = inc;
    PPC_TreeFrame *tf = sameFrame && pc->curTf ? pc->curTf : PPC_TFArray_New(&pc->tfa);
    if (!tf) return PPC_END_NO_FRAME;
    tf->request = &r->req;
    pc->curTf = tf;
    if (wxesReserveFragmentRecords(pc, inc) != 0) return PPC_END_UNAVAILABLE;
    pc->curTag = inc;
    return PPC_ST_WALK;
}

// The configuration of the page's site, or NULL.
const XMLCfg_SiteCfgT *x_PageSite(const PPC_Ctx *pc)
{
    return pc->site >= 0 && pc->site < globalCfg.numSites && globalCfg.siteCfgs ? globalCfg.siteCfgs[pc->site] : nullptr;
}

// The hosts a stylesheet's modules and documents may come from: the one
// it came from itself and the origin servers of the page's site's own
// mapping, never any other configured origin.
int32_t x_XsltOrigins(PPC_Ctx *pc, const char *sheetHost, XSLT_Origin *room, int32_t cap)
{
    int32_t n = 0;
    if (sheetHost && *sheetHost) {
        const char *h = sheetHost;
        size_t hl = strlen(h);
        int32_t port = 80;
        const char *colon = strrchr(h, ':');
        if (colon && !strchr(colon, ']')) {
            port = atoi(colon + 1);
            hl = static_cast<size_t>(colon - h);
        }
        if (hl > 1 && h[0] == '[' && h[hl - 1] == ']') {
            ++h;
            hl -= 2;
        }
        if (char *copy = wxstrCopyToMemctxF(pc->memCtx, 1, h, static_cast<uint32_t>(hl))) room[n++] = XSLT_Origin{copy, port};
    }
    const XMLCfg_SiteCfgT *site = x_PageSite(pc);
    for (uint32_t i = 0; site && i < site->numVHostMapRefs; ++i) {
        const XMLCfg_VirtualHostMapT *map = site->vhostMapRefs[i].map;
        for (uint16_t k = 0; map && k < map->numHosts && n < cap; ++k) {
            const XMLCfg_OriginServerT *o = map->hosts[k];
            if (o && o->name) room[n++] = XSLT_Origin{o->name, o->port};
        }
    }
    return n;
}

// A module or document named by the stylesheet joins the list once.
void x_XsltWant(void *arg, const char *uri)
{
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(arg);
    if (!pc->xsltMods || pc->xsltModCount >= XSLT_MAX_MODULES) return;
    for (int32_t i = 0; i < pc->xsltModCount; ++i)
        if (strcmp(pc->xsltMods[i].uri, uri) == 0) return;
    char *copy = wxstrzCopyToMemctxF(pc->memCtx, uri);
    if (copy) pc->xsltMods[pc->xsltModCount++] = XSLT_Module{copy, nullptr, 0};
}

// A document a run asked for joins the list: its index, or -1 when it
// is not admitted, is there already (a run asking again for what it was
// given would never end) or the list is full.
int32_t x_XsltNeed(PPC_Ctx *pc, const XSLT_Origins *admitted, const char *uri)
{
    if (!pc->xsltMods || !*uri || pc->xsltModCount >= XSLT_MAX_MODULES || !XSLT_Admitted(admitted, uri)) return -1;
    for (int32_t i = 0; i < pc->xsltModCount; ++i)
        if (strcmp(pc->xsltMods[i].uri, uri) == 0) return -1;
    char *copy = wxstrzCopyToMemctxF(pc->memCtx, uri);
    if (!copy) return -1;
    pc->xsltMods[pc->xsltModCount] = XSLT_Module{copy, nullptr, 0};
    return pc->xsltModCount++;
}

// The stylesheet of the pending XML fragment, or one of its modules or
// documents, arrived: the next module is fetched, or, once all are here,
// the transformation is made, kept with the fragment's cached document
// and output.
int32_t x_XsltApply(PPC_Ctx *pc, wxesFragmentRecord *sr)
{
    wxesFragmentRecord *r = pc->xsltRec;
    PPC_FragContent *c = &sr->req.content;
    const int fetched = static_cast<int>(r->req.respComplete);
    wxlgReport_Inform(11993, wxlgModEsi, wxlgSevDebug, x_S(sr->req.host), x_S(sr->req.key.uri));
    pc->xsltNode = nullptr;
    uint32_t e = 0;
    XSLT_Origin origins[64];
    XSLT_Origins admitted = {origins, 0, nullptr, 0, nullptr, nullptr};
    if (!pc->xsltSheet) {
        // The stylesheet itself: its modules and documents resolve against
        // its own URL.
        pc->xsltSheet = XSLT_XMLInit(&e, &pc->xsltSheetMem);
        char base[XSLT_URI_MAX];
        const bool fits = x_BaseUrl(&sr->req, base);
        if (pc->xsltSheet)
            e = XSLT_XMLParse(pc->xsltSheet, PPC_FragBody(c, pc->memCtx), c->contentLength, fits ? base : nullptr);
        pc->xsltSheetBase = wxstrzCopyToMemctxF(pc->memCtx, base);
        pc->xsltSheetHost = wxstrzCopyToMemctxF(pc->memCtx, x_S(sr->req.host));
        pc->xsltMods = static_cast<XSLT_Module *>(wxmmMallocF(
            pc->memCtx, static_cast<int32_t>(sizeof(XSLT_Module) * XSLT_MAX_MODULES), &initValZero_wxmmg, WXMM_COMMENT));
        if (!pc->xsltSheetBase || !pc->xsltSheetHost || !pc->xsltMods) return PPC_END_UNAVAILABLE;
        pc->xsltModCount = 0;
        pc->xsltModPending = -1;
        admitted.count = x_XsltOrigins(pc, pc->xsltSheetHost, origins, 64);
        if (pc->xsltSheet && !e) XSLT_ModuleRefs(pc->xsltSheet, pc->xsltSheetBase, &admitted, x_XsltWant, pc);
    } else if (pc->xsltModPending >= 0) {
        // A module or document: its bytes are kept for the compilation,
        // and what it names in turn is fetched too.
        XSLT_Module *m = &pc->xsltMods[pc->xsltModPending];
        pc->xsltModPending = -1;
        wxbrBrigadeT *mb = PPC_FragBody(c, pc->memCtx);
        if (c->inPlace && !mb) return PPC_END_UNAVAILABLE;
        const uint32_t len = mb ? mb->nDataLen : 0;
        char *bytes = static_cast<char *>(wxmmMallocF(pc->memCtx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        if (!bytes) return PPC_END_UNAVAILABLE;
        const uint32_t got = len ? cb_read_brigade(mb, bytes, len, 0) : 0;
        m->bytes = bytes;
        m->length = got;
        admitted.count = x_XsltOrigins(pc, pc->xsltSheetHost, origins, 64);
        wxmmCtx *mm = nullptr;
        uint32_t me = 0;
        VezCtx *mc = XSLT_XMLInit(&me, &mm);
        if (mc && got && !XSLT_XMLParse(mc, mb, static_cast<int32_t>(got), nullptr))
            XSLT_ModuleRefs(mc, m->uri, &admitted, x_XsltWant, pc);
        XSLT_XMLCleanup(&mc, &mm);
    }
    if (!e && pc->xsltSheet) {
        for (int32_t i = 0; i < pc->xsltModCount; ++i) {
            if (pc->xsltMods[i].bytes) continue;
            pc->xsltModPending = i;
            pc->curRec = r;
            return x_XsltFetch(pc, r, pc->xsltMods[i].uri, true);
        }
    }
    // Everything the stylesheet names is here (or was refused): the
    // compilation takes its modules and documents from what was fetched.
    admitted.count = x_XsltOrigins(pc, pc->xsltSheetHost, origins, 64);
    admitted.modules = pc->xsltMods;
    admitted.moduleCount = pc->xsltModCount;
    char needed[XSLT_URI_MAX];
    needed[0] = '\0';
    admitted.needed = needed;
    // What the run may spend, by the page's site: an origin's stylesheet
    // that would hold the assembly's thread, its memory or the client for
    // long fails as its fragment instead.
    const XMLCfg_SiteCfgT *site = x_PageSite(pc);
    const XMLCfg_EsiT *esi = site && site->esi ? site->esi : globalCfg.globalEsi;
    const XSLT_Budget budget = {esi ? esi->xsltMaxSteps : XMLCfg_XsltMaxStepsDefault,
                                esi ? esi->xsltMaxMemory : XMLCfg_XsltMaxMemoryDefault,
                                esi ? esi->xsltMaxOutput : XMLCfg_XsltMaxOutputDefault};
    admitted.budget = &budget;
    pc->xsltRun = pc->xsltSheet && !e ? XSLT_RunStart(&e, pc->xsltSheet, pc->xsltXml, pc->xsltSheetBase, &admitted)
                                      : nullptr;
    pc->xsltRunErr = e;
    pc->xsltRunFetched = fetched;
    return x_XsltRunOn(pc);
}

// The transformation's next turn.  A run that gave the thread back comes
// here again at the fiber's next step, without the fiber waiting for
// anything: the other connections' fibers have their turns in between.
// The page holds the fragment's record, its contexts and the fetched
// modules until the run has ended.
int32_t x_XsltRunOn(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->xsltRec;
    const char *key = pc->xsltKey;
    const int fetched = pc->xsltRunFetched;
    uint32_t e = pc->xsltRunErr;
    wxcaDocBufListT *list = nullptr;
    if (pc->xsltRun && XSLT_RunOn(pc->xsltRun, &list, &e)) return PPC_ST_OUTPUT | S_BLOCKED;
    if (!list && e == XSLT_NEEDS_DOCUMENT) {
        // A computed document() named a document that could not be known
        // before the run: the run left nothing, the document is fetched
        // like the others, and the transformation is made again.
        XSLT_Origin origins[64];
        XSLT_Origins admitted = {origins, 0, nullptr, 0, nullptr, nullptr};
        admitted.count = x_XsltOrigins(pc, pc->xsltSheetHost, origins, 64);
        char needed[XSLT_URI_MAX];
        snprintf(needed, sizeof needed, "%s", XSLT_RunNeeded(pc->xsltRun));
        XSLT_RunFree(pc->xsltRun);
        pc->xsltRun = nullptr;
        const int32_t at = x_XsltNeed(pc, &admitted, needed);
        if (at >= 0) {
            pc->xsltModPending = at;
            pc->curRec = r;
            return x_XsltFetch(pc, r, pc->xsltMods[at].uri, true);
        }
    }
    x_XsltEnd(pc);
    pc->curRec = r;
    if (!list) return x_Raise(pc, fetched, 10);
    if (pc->ops && pc->ops->keepXsltResult) pc->ops->keepXsltResult(pc->opsCtx, r, list, key);
    if (r->req.xsltResult) (void)Cache_ReleaseDocumentBufferList(r->req.xsltResult);
    r->req.xsltResult = list;
    wxlgReport_Inform(11995, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
    return x_XsltOutput(pc, r, list);
}

// The fragment's tree (parsed now when the fetch side gave none).
PPC_TagInfoBlock *x_Tree(PPC_Ctx *pc, PPC_FragReq *fr, bool redirect)
{
    PPC_FragContent &c = fr->content;
    // Its markup reads its request (variables, a redirect's method).
    if (!x_Made(fr, pc)) return nullptr;
    if (c.store && c.store->templateRoot) return c.store->templateRoot;
    auto *store = static_cast<PPC_TreeStore *>(
        wxmmMallocF(pc->memCtx, sizeof(PPC_TreeStore), &initValZero_wxmmg, WXMM_COMMENT));
    auto *in = static_cast<PPC_Input *>(wxmmMallocF(pc->memCtx, sizeof(PPC_Input), &initValZero_wxmmg, WXMM_COMMENT));
    if (!store || !in) return nullptr;
    PPC_TreeStoreInit(store);
    if (redirect) {
        // A followed redirect is a template that includes its Location.
        PPC_FetchView fv = {};
        fv.status = c.status;
        fv.location = c.location;
        fv.locationLen = c.location ? static_cast<int32_t>(strlen(c.location)) : 0;
        const wxtx *m = fr->http ? wxhtreqGetMethod(fr->http) : nullptr;
        fv.clientIsPost = m && m->len == 4 && !memcmp(m->ptr, "POST", 4);
        fv.store = store;
        fv.memCtx = pc->memCtx;
        fv.bodyLength = -1;
        if (!c.location || ESI_RedirParsing(&fv) != 0 || !store->templateRoot) return nullptr;
        c.store = store;
        return store->templateRoot;
    }
    PPC_InputInit(in, pc->memCtx);
    if (x_InputOf(pc, &c, in) != 0) return nullptr;
    if (ESI_DoParsing(store, in, pc->memCtx) != 0 || !store->templateRoot) {
        fr->parseError = 1;
        return nullptr;
    }
    c.store = store;
    return store->templateRoot;
}

int32_t x_Output(PPC_Ctx *pc)
{
    wxesFragmentRecord *r = pc->curRec;
    const PPC_TagInfoBlock *node = r->req.node;
    PPC_FragContent *c = &r->req.content;
    const int fetched = static_cast<int>(r->req.respComplete);
    const bool respH = x_RespHeader(node);
    const int32_t status = c->status;
    if (status >= 400 && !respH && !pc->takeRespHeaders) return x_Raise(pc, fetched, status < 500 ? 5 : 6);
    const bool redirect = (status >= 300 && status <= 303) || status == 307;
    const bool followRedirect = redirect && x_IsLoad(node) && node->u.load.redirect;
    if (respH && x_Validates(pc->page.http, c) && !x_HasMarkup(c->features)) {
        // The 304 names the validators the client's copy was compared with.
        const char *etag = c->etag, *lastModified = c->lastModified;
        if (pc->ops->release) pc->ops->release(pc->opsCtx, r, 0);
        r->req.content = *wxesDraft304Response();
        c = &r->req.content;
        c->etag = etag;
        c->lastModified = lastModified;
        x_TurnInto304(pc);
    }
    if (pc->envInclude) return x_EnvDone(pc, r);
    if (pc->xsltNode && node == pc->xsltNode) return x_XsltApply(pc, r);
    // An XML fragment's own character set is its declaration's business;
    // its transformation is converted instead.
    if (c->features == wxpoFeatXslt) return x_XsltStart(pc, r);
    if (x_Charset(pc, r) != 0) return PPC_END_UNAVAILABLE;
    const uint32_t f = c->features;
    if (f == 0 && !followRedirect) {
        wxlgReport_Inform(11990, wxlgModEsi, wxlgSevDebug, x_S(r->req.host), x_S(r->req.key.uri));
        if (x_DebugPrefix(pc, &r->req) != 0 || x_AppendContent(pc, c) != 0) return PPC_END_UNAVAILABLE;
        if (respH || pc->takeRespHeaders) {
            pc->headerResp = c;
            if (c->status == 304) x_TurnInto304(pc);
        }
        pc->takeRespHeaders = 0;
        x_PopPast(pc);
        return PPC_ST_WALK;
    }
    if (x_HasMarkup(f) || followRedirect) {
        PPC_TagInfoBlock *root = x_Tree(pc, &r->req, followRedirect && !x_HasMarkup(f));
        if (!root) return x_Raise(pc, fetched, 9);
        PPC_TreeFrame *tf = PPC_TFArray_New(&pc->tfa);
        if (!tf) return PPC_END_NO_FRAME;
        tf->request = &r->req;
        if (respH || pc->takeRespHeaders) {
            pc->headerResp = c;
            pc->takeRespHeaders = followRedirect ? 1 : 0;
        } else {
            pc->takeRespHeaders = 0;
        }
        pc->curTf = tf;
        pc->curTag = root;
        return PPC_ST_WALK;
    }
    if ((f & 0x80000000u) || (f & 0x1u)) return x_Raise(pc, fetched, r->req.parseError ? 9 : 7);
    return x_Raise(pc, fetched, 7);
}

// ---- One tag of the walk ----

// The output of the current inline invalidation: 1 to go on, or 0 with
// the state that ends the page unavailable in *state.
int PPC_ProcessInvOutput(PPC_Ctx *pc, int32_t *state)
{
    const PPC_TagInfoBlock *t = pc->curTag;
    const PPC_FragReq *req = x_CurReq(pc);
    // Only the page's first invalidation ran.
    const PPC_TagInfoBlock *first = req == &pc->page && pc->pageRoot ? pc->pageRoot->u.tmpl.firstInv : nullptr;
    wxtx out = {0, nullptr};
    if (PPC_InvOutputText(t, first, pc->clientFeatures, pc->invParams, pc->memCtx, &out) != 0 ||
        x_Append(pc, out.ptr, out.len) != 0) {
        *state = PPC_END_UNAVAILABLE;
        return 0;
    }
    return 1;
}

int32_t x_Walk(PPC_Ctx *pc)
{
    PPC_TagInfoBlock *t = pc->curTag;
    if (!t) return PPC_DONE;
    PPC_FragReq *req = x_CurReq(pc);
    switch (t->kind) {
    case PPC_TAG_TEMPLATE: return x_Template(pc);
    case PPC_TAG_INCLUDE:
    case PPC_TAG_INLINE:
    case PPC_TAG_ENVIRONMENT: return x_IncludeStart(pc, PPC_ST_WALK);
    case PPC_TAG_TRY: {
        if (!t->u.tryb.attempt) break;
        if (t->next && PPC_StackPush(&pc->stack, t->next, x_VecPos(pc), pc->curTf, PPC_FRAME_CONTINUATION))
            return PPC_END_NO_FRAME;
        if (PPC_StackPush(&pc->stack, t, x_VecPos(pc), pc->curTf, PPC_FRAME_HANDLER)) return PPC_END_NO_FRAME;
        PPC_TreeFrame *tf = PPC_TFArray_New(&pc->tfa);
        if (!tf) return PPC_END_NO_FRAME;
        tf->request = req;
        pc->curTf = tf;
        if (wxesReserveFragmentRecords(pc, t->u.tryb.attempt) != 0) return PPC_END_UNAVAILABLE;
        pc->curTag = t->u.tryb.attempt;
        return PPC_ST_WALK;
    }
    case PPC_TAG_CHOOSE: {
        WXDG_ASSERT(t->u.choose.whens != nullptr, wxdgasrtInt, 0);
        PPC_VarScope scope = {req->http, req->envs};
        PPC_TagInfoBlock *win = nullptr;
        bool found = false;
        for (PPC_TagInfoBlock *w = t->u.choose.whens; w && !found; w = w->u.when.next)
            if (PPC_EvaluateExpr(&scope, w->u.when.test)) {
                win = w->u.when.content;
                found = true;
            }
        if (!found) win = t->u.choose.otherwise;
        if (!win) break;
        const int32_t e = x_EnterBlock(pc, win, req);
        return e ? e : PPC_ST_WALK;
    }
    case PPC_TAG_VARS:
    case PPC_TAG_HIDDEN: {
        if (!t->u.list.list) break;
        const int32_t e = x_EnterBlock(pc, t->u.list.list, req);
        return e ? e : PPC_ST_WALK;
    }
    case PPC_TAG_PLAINDATA:
        if (t->u.plain.len > 0 && x_Append(pc, t->u.plain.data, static_cast<uint32_t>(t->u.plain.len)) != 0)
            return PPC_END_UNAVAILABLE;
        break;
    case PPC_TAG_REMOVE: break;
    case PPC_TAG_INVALIDATE: {
        int32_t st;
        if (!PPC_ProcessInvOutput(pc, &st)) return st;
        break;
    }
    case PPC_TAG_VARIABLE: {
        PPC_VarScope scope = {req->http, req->envs};
        wxtx out = {0, nullptr};
        if (PPC_VariableOutput(&scope, t, pc->memCtx, &out) != 0) return PPC_END_UNAVAILABLE;
        if (out.ptr && x_Append(pc, out.ptr, out.len) != 0) return PPC_END_UNAVAILABLE;
        break;
    }
    default: WXDG_ASSERT(0, wxdgasrtInt, static_cast<int>(t->kind)); return PPC_END_UNAVAILABLE;
    }
    PPC_MoveTo_NextTag(pc);
    return PPC_ST_WALK;
}

void x_End(PPC_Ctx *pc)
{
    if (pc->page.http) wxhtreqActivateHeader(pc->page.http, wxhtH_AcceptEncoding);
    const XMLCfg_PpcT *ppc = globalCfg.internal ? globalCfg.internal->ppc : nullptr;
    pc->cacheControl = nullptr;
    if (!(ppc && ppc->enableEsiUseCacheControl))
        pc->cacheControl = ppc && ppc->enableEsiNoCache && pc->respHeaderInclude ? "no-cache" : "max-age=0";
}
}  // namespace

int PPC_ProcessESI_Init_x(PPC_Ctx *pc, wxmmCtx *memCtx, PPC_TagInfoBlock *root, const PPC_Input *pageBody,
                          wxhtreqT *pageHttp, WriteV_Params *vec, const wxesiFragOpsT *ops, void *opsCtx, CondVar *cv)
{
    const PPC_FragContent keepContent = pc->page.content;
    wxfeReqT *fe = pc->page.fe;
    memset(pc, 0, sizeof *pc);
    pc->magic = PPC_CtxMagic;
    pc->memCtx = memCtx;
    pc->vec = vec;
    pc->ops = ops;
    pc->opsCtx = opsCtx;
    pc->cv = cv;
    pc->pageBody = pageBody;
    pc->site = -1;
    pc->pageStatus = 200;
    pc->vecStart = vec ? vec->nTotalBuffer : 0;
    pc->page.http = pageHttp;
    pc->page.fe = fe;
    pc->page.content = keepContent;
    x_FragReqStartValues(&pc->page, 1);
    pc->headerResp = &pc->page.content;
    pc->includeDepthMax = static_cast<int32_t>(globalCfg.maxEsiIncludeDepth ? globalCfg.maxEsiIncludeDepth : 3);
    // The tree frames, the frame stack, the pool's slots, the arena and
    // the page's host in one block.
    const wxtx *h = pageHttp ? wxhtreqGetHost(pageHttp) : nullptr;
    const uint64_t tfCap = static_cast<uint64_t>(PPC_TFArraySize()), stCap = PPC_StackSize(),
                   poolCap = static_cast<uint64_t>(TaskPool_Capacity());
    const uint64_t tfBytes = tfCap * sizeof(PPC_TreeFrame), stBytes = stCap * sizeof(PPC_StackFrame),
                   poolBytes = poolCap * sizeof(TaskPoolSlot), hostBytes = h && h->ptr ? uint64_t{h->len} + 1 : 0;
    // The arena holds the pieces of the fragments the template's own
    // block includes (a few at most; more, and those of nested blocks,
    // come from the memory context).
    const int32_t loads = root && root->kind == PPC_TAG_TEMPLATE && root->u.tmpl.body ? root->u.tmpl.body->loadCount : 0;
    const uint64_t arenaAt = (tfBytes + stBytes + poolBytes + 7) & ~uint64_t{7};
    const uint32_t arenaBytes = PPC_ArenaBase + static_cast<uint32_t>(loads < 0 ? 0 : loads > 8 ? 8 : loads) *
                                                    static_cast<uint32_t>(sizeof(wxesFragmentRecord) + PPC_ArenaPerFragment);
    char *blk = static_cast<char *>(
        wxmmMallocF(memCtx, wxmmRequestLen(arenaAt + arenaBytes + hostBytes), nullptr, WXMM_COMMENT));
    if (!blk) return -1;
    pc->arena = PPC_Arena{blk + arenaAt, arenaBytes};
    if (pageHttp) {
        pc->clientFeatures = wxhtreqGetSurrogateCapabilityFeatures(pageHttp);
        if (hostBytes) {
            pc->page.host = blk + arenaAt + arenaBytes;
            memcpy(pc->page.host, h->ptr, h->len);
            pc->page.host[h->len] = '\0';
        }
        // Fragment requests copied from the page ask for no encoding.
        wxhtreqDeactivateHeader(pageHttp, wxhtH_AcceptEncoding);
    }
    PPC_TFArray_InitIn(&pc->tfa, reinterpret_cast<PPC_TreeFrame *>(blk), static_cast<int32_t>(tfCap));
    PPC_StackInitIn(&pc->stack, reinterpret_cast<PPC_StackFrame *>(blk + tfBytes), static_cast<uint32_t>(stCap));
    TaskPool_InitIn(&pc->pool, reinterpret_cast<TaskPoolSlot *>(blk + tfBytes + stBytes), cv,
                    static_cast<int32_t>(poolCap));
    PPC_TreeFrame *tf = PPC_TFArray_New(&pc->tfa);
    if (!tf) return -1;
    tf->request = &pc->page;
    pc->curTf = tf;
    WXDG_ASSERT(root && root->kind == PPC_TAG_TEMPLATE, wxdgasrtInt, root ? static_cast<int>(root->kind) : -1);
    if (!root || root->kind != PPC_TAG_TEMPLATE) return -1;
    pc->curTag = root;
    pc->pageRoot = root;
    return 0;
}

int32_t PPC_ProcessESI(PPC_Ctx *pc, int32_t state)
{
    WXDG_ASSERT(pc && pc->magic == PPC_CtxMagic, wxdgasrtInt, 0);
    if (state == PPC_ST_REFETCHED) {
        PPC_FragReq *tmpl = pc->refetching;
        pc->refetching = nullptr;
        if (!tmpl || tmpl->fetchFailed) return PPC_END_NETWORK;
        if (tmpl == &pc->page) pc->pageBody = nullptr;   // the old body is gone; inline content comes from the new one
        pc->curTag = x_Tree(pc, tmpl, false);
        if (!pc->curTag) return PPC_END_APOLOGY;
        if (tmpl == &pc->page) pc->pageRoot = pc->curTag;
        if (tmpl->includeDepth == 1) pc->headerResp = &tmpl->content;
        state = PPC_ST_WALK;
    }
    // The execution of the page's inline invalidation has finished.
    if (state == PPC_ST_INV_PICKUP && pc->page.fe) (void)ProcessInlineInvPickupResult(pc->page.fe);
    if (state == PPC_ST_INIT || state == PPC_ST_INV_PICKUP) state = PPC_ST_WALK;
    for (;;) {
        int32_t next;
        switch (state) {
        case PPC_ST_WALK: next = x_Walk(pc); break;
        case PPC_ST_ALT: next = x_IncludeStart(pc, PPC_ST_ALT); break;
        case PPC_ST_REDECIDE: next = x_Redecide(pc); break;
        case PPC_ST_AFTER_LOOKUP: next = x_AfterLookup(pc); break;
        case PPC_ST_FETCH: next = x_Fetch(pc); break;
        case PPC_ST_JOIN: next = x_Join(pc); break;
        case PPC_ST_LOOKAHEAD:
            next = PPC_ScheduleAsyncOSReq_x(pc) < 0 ? static_cast<int32_t>(PPC_END_UNAVAILABLE) : PPC_ST_DECIDE;
            break;
        case PPC_ST_DECIDE: next = x_ByState(pc); break;
        case PPC_ST_FETCHED: next = x_Fetched(pc); break;
        case PPC_ST_OUTPUT: next = pc->xsltRun ? x_XsltRunOn(pc) : x_Output(pc); break;
        default: next = PPC_END_UNAVAILABLE; break;
        }
        if (next > 0 && (next & S_BLOCKED)) return next & ~S_BLOCKED;
        if (next == PPC_DONE) {
            x_End(pc);
            return PPC_DONE;
        }
        if (next < 0) return next;
        state = next;
    }
}

void PPC_ProcessESI_Cleanup(PPC_Ctx *pc)
{
    if (!pc || pc->magic != PPC_CtxMagic) return;
    // A transformation between two turns ends before anything it was
    // given goes.
    XSLT_RunFree(pc->xsltRun);
    pc->xsltRun = nullptr;
    if (pc->invParams) {
        if (pc->page.fe) ProcessInlineInvCompletion(pc->page.fe);
        wxivInvCommonCleanup(pc->invParams);
        wxmmFreeF(pc->invParams, WXMM_COMMENT);
        pc->invParams = nullptr;
    }
    // Fetches still running are the fetch side's to finish; they no
    // longer report to this page.  The pool counts its busy slots, so the
    // walk ends with the last of them.
    for (int32_t i = 0; pc->pool.slots && i < pc->pool.capacity && pc->pool.inUse > 0; ++i) {
        TaskPoolSlot &s = pc->pool.slots[i];
        if (!s.busy) continue;
        if (pc->ops && pc->ops->abandon) pc->ops->abandon(pc->opsCtx, s.rec, &pc->pool, i);
        if (s.rec) s.rec->poolSlot = -1;
        s = TaskPoolSlot{0, nullptr};
        pc->pool.inUse--;
    }
    pc->pool.magic = 0;
    for (wxesFragmentRecord *r = pc->records; r; r = r->next) {
        if (r->state != wxesRecNew && pc->ops && pc->ops->release) pc->ops->release(pc->opsCtx, r, 0);
        if (r->req.convBody) wxbrDestroyBrigadeF(globalBrigadeCtx, r->req.convBody, 0, WXMM_COMMENT);
        if (r->req.ownBody) wxbrDestroyBrigadeF(globalBrigadeCtx, r->req.ownBody, 0, WXMM_COMMENT);
        r->req.convBody = r->req.ownBody = nullptr;
        if (r->req.xsltResult) (void)Cache_ReleaseDocumentBufferList(r->req.xsltResult);
        r->req.xsltResult = nullptr;
    }
    x_XsltEnd(pc);
    pc->magic = 0;
}

wxbrBrigadeT *PPC_FragBody(PPC_FragContent *c, wxmmCtx *memCtx)
{
    if (!c) return nullptr;
    if (c->body || !c->inPlace) return c->body;
    // One bucket a buffer, naming the stored bytes where they lie.
    const uint64_t n = c->contentLength > 0 ? static_cast<uint64_t>(c->contentLength) : 0;
    uint32_t bufs = 0;
    uint64_t o = 0;
    for (const wxcaBufT *b = c->inPlace; b && o < n; b = b->pNext, ++bufs) o += b->len < n - o ? b->len : n - o;
    wxbrBrigadeT *br = wxbrCreateBrigadeF(globalBrigadeCtx, memCtx, bufs, 0, WXMM_COMMENT);
    if (!br) return nullptr;
    o = 0;
    for (const wxcaBufT *b = c->inPlace; b && o < n; b = b->pNext) {
        const uint32_t k = static_cast<uint32_t>(b->len < n - o ? b->len : n - o);
        if (!wxbrCreatePermBufBucketF(globalBrigadeCtx, br, nullptr, b->pData, 0, b->pData, k, WXBR_POS_TAIL)) {
            wxbrDestroyBrigadeF(globalBrigadeCtx, br, 0, WXMM_COMMENT);
            return nullptr;
        }
        o += k;
    }
    c->body = br;
    c->inPlace = nullptr;
    return br;
}
