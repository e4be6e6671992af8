// Sending a drafted internal response: the main processor and the ordered
// processor lists, the processors the administration server runs, the
// head serialised into the slot reserved at the front of the gather-write
// vector, and the vector sent batch by batch.  The cache front end's
// pipeline serves cached, streamed, compressed and assembled bodies under
// its own processor numbers and local header set; this one runs only a
// drafted body through this server's numbering, its local header list
// (wxhtlclT) and its listener's send call.
#include "frontend/resp/admfe.h"

#include <cstring>
#include <sys/time.h>

#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "fiber/admfib.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"

namespace marlposta {

namespace {
// Counted by every decision and every node handed out, so that a
// decision's first block of nodes fits what a response usually takes.
uint64_t x_Decisions = 0;
uint64_t x_NodesHanded = 0;
enum : uint64_t { kDecisionWindow = 1048576, kSpareNodes = 4 };

const char kPlaceholder[] = "dummy";
const char kNotAvailable[] = "N/A<br>";

wxhtlclT *x_Lcl(wxfeRespConnT *c) { return c->req->localHeaders ? *c->req->localHeaders : nullptr; }
WriteV_Params *x_Vec(wxfeRespConnT *c) { return c->req->writevParams; }

int x_NewNodeBlock(wxfeRespConnT *c)
{
    const uint64_t average = x_Decisions ? x_NodesHanded / x_Decisions : 0;
    const uint32_t n = static_cast<uint32_t>(average + kSpareNodes);
    c->nodeBlock = static_cast<wxfeProcNodeT *>(
        wxmmMallocF(c->req->memCtx, wxmmRequestLen(uint64_t{n} * sizeof(wxfeProcNodeT)), nullptr, WXMM_COMMENT));
    c->nodesLeft = c->nodeBlock ? n : 0;
    return c->nodeBlock != nullptr;
}

int x_Append(wxfeRespConnT *c, wxfeProcNodeT **head, wxfeProcNodeT **tail, uint32_t id)
{
    if (!c->nodesLeft && !x_NewNodeBlock(c)) return 0;
    wxfeProcNodeT *n = c->nodeBlock++;
    --c->nodesLeft;
    ++x_NodesHanded;
    n->id = id;
    n->next = nullptr;
    if (*tail) (*tail)->next = n;
    else *head = n;
    *tail = n;
    return 1;
}

int x_IsHead(wxhtreqT *req)
{
    const wxtx *m = req ? wxhtreqGetMethod(req) : nullptr;
    return m && m->ptr && m->len >= 4 && memcmp(m->ptr, "HEAD", 4) == 0;
}

DocumentBufferList *x_List(wxfeRespConnT *c) { return c->req->pLocalBufferList; }

// The body length: every vector after the header ones.
uint32_t x_BodyCount(wxfeRespConnT *c)
{
    WriteV_Params *v = x_Vec(c);
    uint64_t head = 0;
    for (uint32_t i = 1; i <= v->nHeaderBuffer && i <= v->nTotalBuffer; ++i)
        head += static_cast<uint64_t>(Net_WritevParams_LenOfBuffer(i, v));
    return static_cast<uint32_t>(v->nTotalLength - head);
}

const XMLCfg_SecurityT *x_Security(void) { return globalCfg.security; }

// The debug keyword: the switch string that asks for debug output.
wxtx x_Keyword(void)
{
    const XMLCfg_SecurityT *s = x_Security();
    return s && s->switchString ? wxtx{s->switchStringLen, s->switchString} : wxtx{0, const_cast<char *>("")};
}

// A placeholder vector for text the processors after the main one fill.
int x_Reserve(wxfeRespConnT *c, uint32_t *slot)
{
    const uint32_t n = Net_WritevParams_AddBuffer(kNotAvailable, sizeof kNotAvailable - 1, x_Vec(c));
    if (!n) return wxfeProcNoMemory;
    *slot = n;
    return 0;
}
}  // namespace

// ---- The processors -----------------------------------------------------------

int wxfeProcessPlainTextResponse(wxfeRespConnT *c)
{
    // A HEAD answer ends with its head: a body after it would be read as
    // the next answer on a kept connection.
    if (x_IsHead(c->req->request)) return 0;
    const DocumentBufferList *l = x_List(c);
    for (const DocumentBufferT *b = l ? l->firstDataBuffer : nullptr; b; b = b->next) {
        if (b->length <= 0) continue;
        if (!Net_WritevParams_AddDocBuffer(b->data, static_cast<uint32_t>(b->length), x_Vec(c))) return wxfeProcNoMemory;
    }
    return 0;
}

namespace {
// Points a reserved vector at the debug keyword and the Server token in
// the format given; nothing when no vector was reserved.
void x_FillReserved(wxfeRespConnT *c, uint32_t slot, const char *format, char **keep)
{
    if (!slot) return;
    const wxtx k = x_Keyword();
    const wxtx *server = wxfeServerToken();
    const uint64_t size = uint64_t{k.len} + server->len + strlen(format) + 1;
    char *text = static_cast<char *>(wxmmMallocF(c->req->memCtx, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    if (!text) return;
    const int n = snprintf(text, size, format, static_cast<int>(k.len), k.ptr, static_cast<int>(server->len),
                           server->ptr);
    Net_WritevParams_ModifyBuffer(slot, text, static_cast<uint32_t>(n), x_Vec(c));
    if (keep) *keep = text;
}
}  // namespace

int wxfeProcessReserveMQDebug(wxfeRespConnT *c) { return x_Reserve(c, &c->debugSlot); }

int wxfeProcessPrependMQDebug(wxfeRespConnT *c)
{
    x_FillReserved(c, c->debugSlot, "%.*s%.*s<br>", &c->debugText);
    return 0;
}

int wxfeProcessReserveHTMLComment(wxfeRespConnT *c) { return x_Reserve(c, &c->commentSlot); }

int wxfeProcessPrependHTMLComment(wxfeRespConnT *c)
{
    x_FillReserved(c, c->commentSlot, "<!-- %.*s%.*s -->\n", nullptr);
    return 0;
}

int wxfeProcessConnectionHdr(wxfeRespConnT *c)
{
    wxhtlclT *lcl = x_Lcl(c);
    wxhtreqT *req = c->trans ? c->trans->pRequest : c->req->request;
    const int v10 = !::x_IsVersion11(req);
    if (v10 || wxhtreqFindHeader(req, wxhtH_Connection)) {
        if (c->trans && c->trans->nConnDisposition == wxfeConnKeepOpen) {
            char text[64];
            const int n = snprintf(text, sizeof text, "timeout=%d, max=999",
                                   static_cast<int>(XMLCfg_KeepAliveTimeout()));
            const wxtx keep{10, const_cast<char *>("Keep-Alive")};
            const wxtx ka{static_cast<uint32_t>(n), text};
            int rc = wxhtlclAddHeaderAndExclude(lcl, wxhtH_Connection, &keep, 1);
            if (rc == 0) rc = wxhtlclAddHeaderAndExclude(lcl, wxhtH_KeepAlive, &ka, 1);
            return rc;
        }
        const wxtx close{5, const_cast<char *>("Close")};
        const int rc = wxhtlclAddHeaderAndExclude(lcl, wxhtH_Connection, &close, 1);
        if (rc) return rc;
        return wxhtresExcludeHeader(lcl, wxhtH_KeepAlive);
    }
    const int rc = wxhtresExcludeHeader(lcl, wxhtH_Connection);
    return rc ? rc : wxhtresExcludeHeader(lcl, wxhtH_KeepAlive);
}

// The administration server's answers carry no cache status for the
// Server line to annotate.
int wxfeProcessServerHdr(wxfeRespConnT *) { return 0; }

int wxfeProcessQuenvarControlHdr(wxfeRespConnT *c)
{
    // The answer names its kind; an error answer names it twice.
    const uint32_t k = c->iccKind;
    if (k == ICC_NONE || k >= ICC_KINDS || k == C_Req) return -1;
    char v[64];
    const int n = k == C_Req_Error ? snprintf(v, sizeof v, "%s, %s", ICC_FIELDS[k], ICC_FIELDS[k])
                                   : snprintf(v, sizeof v, "%s", ICC_FIELDS[k]);
    return wxhtresAddLocalHeader(x_Lcl(c), wxhtH_QuenvarControl, v, static_cast<uint32_t>(n)) == 0 ? 0 : -1;
}

int wxfeProcessModifyContentLengthHdrByCount(wxfeRespConnT *c)
{
    c->nRespBodyLenReal = static_cast<int32_t>(x_BodyCount(c));
    return wxhtresModifyLocalContentLength(x_Lcl(c), static_cast<uint32_t>(c->nRespBodyLenReal)) == 0 ? 0 : wxfeProcNoMemory;
}

// A chunked body ends with the last chunk.
int wxfeProcessAppendZeroChunk(wxfeRespConnT *c)
{
    const DocumentBufferList *l = x_List(c);
    if (!l || !wxhtresIsChunked(l->response)) return 0;
    return Net_WritevParams_AddBuffer("0\r\n\r\n", 5, x_Vec(c)) ? 0 : wxfeProcNoMemory;
}

int wxfeProcessAddTransferEncodingHdr(wxfeRespConnT *c)
{
    const wxtx chunked{7, const_cast<char *>("chunked")};
    return wxhtlclAddHeaderAndExclude(x_Lcl(c), wxhtH_TransferEncoding, &chunked, 1) == 0 ? 0 : wxfeProcNoMemory;
}

// The surrogate headers are for caches in front of an origin, not for
// the client.
int wxfeProcessRemoveSurrogateControlHdr(wxfeRespConnT *c) { return wxhtresExcludeHeader(x_Lcl(c), wxhtH_SurrogateControl); }

int wxfeProcessRemoveSurrogateKeyHdr(wxfeRespConnT *c) { return wxhtresExcludeHeader(x_Lcl(c), wxhtH_SurrogateKey); }

// The length the drafted head gives, grown by what a processor added to
// the body.
int wxfeProcessModifyContentLengthHdrByDelta(wxfeRespConnT *c)
{
    const DocumentBufferList *l = x_List(c);
    if (c->nRespBodyLenFromHeader < 0) {
        const int64_t n = l ? wxhtresGetContentLength(l->response) : -1;
        if (n < 0) return 0;
        c->nRespBodyLenFromHeader = static_cast<int32_t>(n);
    }
    const uint64_t length = uint64_t{static_cast<uint32_t>(c->nRespBodyLenFromHeader)} + c->nDeltaContentLength;
    return wxhtresModifyLocalContentLength(x_Lcl(c), static_cast<uint32_t>(length)) == 0 ? 0 : wxfeProcNoMemory;
}

int wxfeProcessRemoveContentLengthHdr(wxfeRespConnT *c)
{
    if (c->mainProcessor != 6) c->nRespBodyLenReal = static_cast<int32_t>(x_BodyCount(c));
    (void)wxhtresExcludeHeader(x_Lcl(c), wxhtH_ContentLength);
    return 0;
}

void wxfeFreeRespProcAsyncFunc(void *) {}

const wxfeRespProcT wxfeRespProcessors[wxfeProcCount] = {
    {0, nullptr, nullptr, wxfeProcSync},
    {1, wxfeProcessPlainTextResponse, nullptr, wxfeProcSync},
    {2, wxfeProcessPlainTextResponse, nullptr, wxfeProcSync},
    {3, nullptr, nullptr, wxfeProcSync},
    {4, nullptr, nullptr, wxfeProcSync},
    {5, nullptr, nullptr, wxfeProcSync},
    {6, nullptr, nullptr, wxfeProcSync},
    {7, nullptr, nullptr, wxfeProcSync},
    {8, nullptr, nullptr, wxfeProcAsync},
    {9, wxfeProcessReserveMQDebug, nullptr, wxfeProcSync},
    {10, wxfeProcessPrependMQDebug, nullptr, wxfeProcSync},
    {11, wxfeProcessReserveHTMLComment, nullptr, wxfeProcSync},
    {12, wxfeProcessPrependHTMLComment, nullptr, wxfeProcSync},
    {13, nullptr, nullptr, wxfeProcSync},
    {14, nullptr, nullptr, wxfeProcSync},
    {15, nullptr, nullptr, wxfeProcSync},
    {16, nullptr, nullptr, wxfeProcSync},
    {17, nullptr, nullptr, wxfeProcSync},
    {18, wxfeProcessAppendZeroChunk, nullptr, wxfeProcSync},
    {19, wxfeProcessAddTransferEncodingHdr, nullptr, wxfeProcSync},
    {20, wxfeProcessConnectionHdr, nullptr, wxfeProcSync},
    {21, wxfeProcessServerHdr, nullptr, wxfeProcSync},
    {22, wxfeProcessRemoveSurrogateControlHdr, nullptr, wxfeProcSync},
    {23, nullptr, nullptr, wxfeProcSync},
    {24, wxfeProcessQuenvarControlHdr, nullptr, wxfeProcSync},
    {25, wxfeProcessRemoveSurrogateKeyHdr, nullptr, wxfeProcSync},
    {26, nullptr, nullptr, wxfeProcSync},
    {27, wxfeProcessModifyContentLengthHdrByCount, nullptr, wxfeProcSync},
    {28, wxfeProcessModifyContentLengthHdrByDelta, nullptr, wxfeProcSync},
    {29, wxfeProcessRemoveContentLengthHdr, nullptr, wxfeProcSync},
    {30, nullptr, nullptr, wxfeProcSync},
};
static_assert(sizeof wxfeRespProcessors / sizeof wxfeRespProcessors[0] == 31, "processors 0 to 30");

// ---- State 12 ----------------------------------------------------------------------

uint32_t wxfeSelectMainResponseProcessor(wxfeRespConnT *c, uint32_t *)
{
    // Every response that comes here in the administration server is a
    // drafted one.
    return c->req->bInternalResponse ? uint32_t{wxfeProcPlainText} : 0u;
}

int32_t wxfeStateMakeDecisionFromResponseHeaders(wxfeRespConnT *c)
{
    if (++x_Decisions > kDecisionWindow) {
        x_NodesHanded /= x_Decisions;
        x_Decisions = 1;
    }
    c->nodesLeft = 0;
    if (!x_NewNodeBlock(c)) return wxfeStCleanupRequest;
    wxhtreqT *req = c->req->request;
    c->bOldBrowser = 0;
    if (wxhtuaT *ua = req ? wxhtreqGetUA(req) : nullptr)
        c->bOldBrowser = wxhtuaGetBrowser(ua) == WXHT_UA_MOZILLA && wxhtuaGetBrowserVsn(ua)->major == 4;
    c->preSendHead = c->preSendTail = c->streamHead = c->streamTail = c->endHead = c->endTail = nullptr;
    uint32_t ires = 0;
    c->mainProcessor = static_cast<int32_t>(wxfeSelectMainResponseProcessor(c, &ires));
    if (ires) {
        if (ires == wxfeiresKEsiUnsupported) c->apologyKind = 5;
        if (wxfeiresDraftResp(c->req, ires, 0, nullptr, nullptr) != 0) return wxfeStCleanupRequest;
    }
    if (c->mainProcessor != wxfeProcPlainText) return wxfeStCleanupRequest;
    DocumentBufferList *l = x_List(c);
    c->bDebug = req && wxhtreqMQDebug(req) == 1 && l && !l->bodyEncoded;
    const XMLCfg_SecurityT *sec = x_Security();
    c->bHtmlComment = sec && sec->debugInfoHtmlComment && l && wxhtresContentTypeIsHTML(l->response) && !l->bodyEncoded;
    if (c->trans && c->trans->nConnDisposition != wxfeConnClose)
        c->trans->nConnDisposition = HandleKeepAlives(c->trans, nullptr, nullptr) ? wxfeConnKeepOpen : wxfeConnClose;
    c->bAppendChunkedVindler = 0;
    const struct {
        int      on;
        uint32_t id;
    } order[] = {
        {c->bDebug, wxfeProcReserveMQDebug},
        {c->bHtmlComment, wxfeProcReserveHTMLComment},
        {1, static_cast<uint32_t>(c->mainProcessor)},
        {1, wxfeProcConnectionHdr},
        {1, wxfeProcServerHdr},
        {c->iccKind != 0, wxfeProcQuenvarControlHdr},
        {c->bDebug, wxfeProcPrependMQDebug},
        {c->bHtmlComment, wxfeProcPrependHTMLComment},
        {!x_IsHead(req) && !(l && wxhtresIsChunked(l->response)),
         c->bOldBrowser ? uint32_t{wxfeProcRemoveContentLength} : uint32_t{wxfeProcContentLengthByCount}},
    };
    for (const auto &o : order)
        if (o.on && !x_Append(c, &c->preSendHead, &c->preSendTail, o.id)) return wxfeStCleanupRequest;
    c->listPos = c->preSendHead;
    return wxfeStProcessResponse;
}

// ---- States 13 and 14 --------------------------------------------------------------

int32_t wxfeStateProcessResponse(wxfeRespConnT *c, int32_t state)
{
    WriteV_Params *vec = x_Vec(c);
    if (state == wxfeStProcessResponse) {
        c->nRespHdrsPos = Net_WritevParams_AddBuffer(kPlaceholder, sizeof kPlaceholder - 1, vec);
        vec->nHeaderBuffer = vec->nTotalBuffer;
    } else if (c->lastProcResult != 0) {
        return c->lastProcResult == wxfeProcDraftAgain ? wxfeStMakeDecisionFromResponseHeaders : wxfeStCleanupRequest;
    }
    for (; c->listPos; c->listPos = c->listPos->next) {
        const uint32_t id = c->listPos->id;
        if (id == wxfeProcPageAssembly) {
            c->listPos = c->listPos->next;
            return wxfeStESIFirst;
        }
        const wxfeRespProcT *row = id < wxfeProcCount ? &wxfeRespProcessors[id] : nullptr;
        if (row && row->mode == wxfeProcSync) {
            // A row without a function is a processor this server never
            // selects: reaching one is an internal error.
            c->lastProcResult = row->sync ? row->sync(c) : -1;
        } else if (row && row->mode == wxfeProcAsync && row->async) {
            c->listPos = c->listPos->next;
            if (!Async_DoCallWithFreeFunc(row->async, c, wxfeFreeRespProcAsyncFunc)) return wxfeStCleanupRequest;
            return wxfeStProcessResponseContinue;
        }
        if (c->lastProcResult != 0) return c->lastProcResult == wxfeProcDraftAgain ? wxfeStMakeDecisionFromResponseHeaders : wxfeStCleanupRequest;
    }
    if (!c->streamHead && !c->bCompressing) c->bProcessResponseCompleted = 1;
    DocumentBufferList *l = x_List(c);
    if (!l || wxhtresToWritevParams(l->response, x_Lcl(c), c->req->memCtx, vec, c->nRespHdrsPos) != 0)
        return wxfeStCleanupRequest;
    return wxfeStateSendResponse(c);
}

// ---- State 16 ----------------------------------------------------------------------

namespace {
// The next batch: up to Net_MaxIOVectors entries of the vector's send
// cursor, whose batches may be longer; the cursor moves on once its batch
// is sent.  Empty entries (a reserved slot left empty) are passed over.
int32_t x_FillBatch(wxfeRespConnT *c)
{
    WriteV_Params *vec = x_Vec(c);
    int32_t n = 0;
    for (;;) {
        while (n < Net_MaxIOVectors && c->nNextEntry < vec->iovLength) {
            const struct iovec *v = &vec->ioVectors[c->nNextEntry++];
            if (v->iov_len) c->batch.vectors[n++] = *v;
        }
        if (n || !c->bMoreBatches) return n;
        c->nNextEntry = 0;
        (void)Net_WritevParams_MoveToNextIOVector(vec, &c->bMoreBatches);
        if (!vec->iovLength) return 0;
    }
}
}  // namespace

int32_t wxfeStateSendResponse(wxfeRespConnT *c)
{
    WriteV_Params *vec = x_Vec(c);
    if (c->bSendResponseStarted) {
        if (c->nStatus <= 0) {
            c->ioErrorKind = wxfeIoErrSend;
            if (!c->bHaveCompleteResponse) c->bClientAbortedConn = 1;
            return wxfeStCleanupRequestError;
        }
        if (c->bOSRequestAborted) return wxfeStCleanupRequestError;
    } else {
        WXDG_ASSERT(vec->nTotalBuffer > 0);
        if (!vec->nTotalBuffer) return wxfeStCleanupRequest;
        (void)Net_WritevParams_SetFirstIOVector(vec, &c->bMoreBatches);
        c->nNextEntry = 0;
        c->bSendResponseStarted = 1;
        struct timeval now;
        gettimeofday(&now, nullptr);
        c->ttEndTimeFirstByte = int64_t{now.tv_sec} * 1000000 + now.tv_usec;
    }
    const int32_t count = x_FillBatch(c);
    if (count > 0) {
        if (!c->netSend || !c->netSend(&c->nStatus, c->s, nullptr, count, &c->batch)) return wxfeStCleanupRequest;
        return c->bProcessResponseCompleted ? wxfeStSendResponse : wxfeStProcessResponseStream;
    }
    return c->bProcessResponseCompleted ? wxfeStDoneSendResponse : wxfeStProcessResponseStream;
}

}  // namespace marlposta
