// The parameters record of an invalidation request and the invalidation
// port's entry: ping, subnet and credential checks, the inter-cache
// header and the sequence check of propagated messages, the body, and the
// invalidation frame on the connection's fiber.
#include "wxiv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/wxcl.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "security/wxse.h"
#include "wxiv_int.h"

// The HTTP answer of an invalidation that ran: its result document, or
// the directives page or a busy answer.
int wxivProcessInvalidationResult(wxfeCtxT *conn)
{
    wxivInvParamsT *params = conn->req.invParams;
    wxfeReqT *req = &conn->req;
    switch (params->status) {
    case wxivStBusy: return wxfeiresDraftResp(req, wxfeiresServiceUnavailable, 0, nullptr) == 0;
    case wxivStKeyPatternFailed: return wxfeiresDraftResp(req, wxfeiresInternalError, 0, wxivDirectivesPage()) == 0;
    case wxivStDone: {
        if (!params->resultText) params->resultText = params->answerDoc && params->answerDoc->ptr ? params->answerDoc->ptr : nullptr;
        if (!params->resultText) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(params->status), wxdgasrtEnd);
            return wxfeiresDraftResp(req, wxfeiresInternalError, 0, wxivDirectivesPage()) == 0;
        }
        return wxfeiresDraftResp(req, wxfeiresOk, 1, params->resultText) == 0;
    }
    default: return wxfeiresDraftResp(req, wxfeiresInternalError, 0, wxivDirectivesPage()) == 0;
    }
}

namespace {
const char kPingUri[] = "/x-tavrin-cache-invalidate-ping";
const char kInvUri[] = "/x-tavrin-cache-invalidate";
const char kPingPage[] = "<HTML><BODY><H1>Invalidation Ping Request is Successful.</H1></BODY></HTML>";
const char kEmptyPage[] = "<HTML><BODY><H1>Empty Invalidation Request</H1><HR>No message is found in the HTTP request. "
                          "Invalidation request has empty body.</HTML>";
const char kVersionPage[] = "<HTML><BODY><H1>Invalidation Not Successful</H1><HR>Tavrin Marlpost could not process the "
                            "invalidation message with the unsupported version.</HTML>";

int x_UriIs(const wxtx *u, const char *text)
{
    const size_t n = strlen(text);
    return u && u->ptr && u->len == n && memcmp(u->ptr, text, n) == 0;
}

// Drafts an answer of the front end; 1, or 0 (failure flag set) when it
// cannot be drafted.
int x_Draft(wxfeReqT *req, uint32_t type, int xml, const char *body)
{
    if (wxfeiresDraftResp(req, type, xml, body) == 0) return 1;
    req->bStateAbort = 1;
    return 0;
}

// The sequence check of propagated messages: 1547 redundant, 1548 missed
// (the host check is then off: the built-in message names no host), 1549
// in sequence.
int32_t wxivInvalidateMsgMissed(wxivInvParamsT *params)
{
    if (!wxivSettings()->enableGlobalPropagation) return wxivStInSequence;
    int32_t missed = 0;
    if (gp_drop_redundant_inv_msg(params, &missed)) return wxivStRedundant;
    if (missed) {
        params->hostCheck = 0;
        return wxivStMissed;
    }
    return wxivStInSequence;
}

// Propagation sends no credential of the request: every peer gets a
// digest of its own request keyed with the cluster's or its registered
// secret.  Nothing is kept here.
void wxivGetClusterAuth(wxivInvParamsT *params) { params->authorization = nullptr; }

// A C_Inv message counts as a member's when it came with a member's keyed
// digest, from that member's own address (a member configured on this
// host's loopback network connects from the host's loopback address), and
// with this cluster's configuration checksum.
uint32_t x_FromMember(const wxivInvParamsT *params)
{
    if (params->iccKind != C_Inv || params->hashScheme != wxSecHashMember || !params->clientAddr) return 0;
    if (!VIZ11CompareChecksum(1, params)) return 0;
    // The member index is the fifth field.
    const char *p = params->iccFields;
    for (int commas = 0; *p && commas < 4; ++p)
        if (*p == ',') ++commas;
    char *end = nullptr;
    const unsigned long member = strtoul(p, &end, 10);
    const int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    if (end == p || member >= static_cast<unsigned long>(count)) return 0;
    if (wxclIsMemberAt(static_cast<uint32_t>(member), params->clientAddr)) return 1;
    const wxnetBinAddrT *c = params->clientAddr;
    const int clientLoop = (c->family == 2 && c->addr[0] == 127) ||
                           (c->family == 10 && c->addr[10] == 0xff && c->addr[11] == 0xff && c->addr[12] == 127);
    if (!clientLoop) return 0;
    wxnetBinAddrT m[4];
    const wxclMemberT *rec = &clusterMembersTable[member];
    const uint32_t n = rec->invAddr ? wxnetAddrGet(rec->invAddr, m, 4) : 0;
    for (uint32_t i = 0; i < n; ++i)
        if (m[i].family == 2 && m[i].addr[0] == 127) return 1;
    return 0;
}

// The frame's early exits: the event (when given), then the answer.
int32_t wxivInvalidate_EarlyExit(int32_t event, uint32_t type, const char *body, wxfeCtxT *conn)
{
    if (event) wxlgReport_Inform(event, wxlgModInvalidation, wxlgSevError);
    if (wxfeiresDraftResp(&conn->req, type, 0, body) != 0) {
        conn->req.bStateAbort = 1;
        return ASYNC_STATE_DONE;
    }
    return ASYNC_STATE_DONE;
}

void wxivServ_RequestAccepted(wxfeReqT *req)
{
    req->invParams->accepted = 1;
    (void)x_Draft(req, wxfeiresAccepted, 0, nullptr);
}

// The invalidation frame's states on the connection's fiber: parse and
// execute (its first entry, or again after a wait), then draft the answer.
enum : int32_t { kInvStateExecute = 0, kInvStateExecuteAgain = 1, kInvStateAnswer = 2 };

// The invalidation frame on the connection's fiber; -1 aborts it.
int32_t _wxivMain_x(int32_t state, void **ppArg)
{
    auto *conn = static_cast<wxfeCtxT *>(*ppArg);
    wxfeReqT *req = &conn->req;
    wxivInvParamsT *params = req->invParams;
    if (state == ASYNC_STATE_ABORT || !params) {
        req->bStateAbort = 1;
        return ASYNC_STATE_DONE;
    }
    if (state == kInvStateExecute || state == kInvStateExecuteAgain) {
        int32_t event = 0;
        params->status = wxivInvalidateCore(params, &event);
        switch (params->status) {
        case wxivStOutOfMemory:
            return wxivInvalidate_EarlyExit(event, wxfeiresConflict, kEmptyPage, conn);
        case wxivStUnsupportedVersion:
            return wxivInvalidate_EarlyExit(0, wxfeiresBadRequest, kVersionPage, conn);
        case wxivStXmlError:
        case wxivStHostMismatch:
            return wxivInvalidate_EarlyExit(params->status == wxivStXmlError ? 11704 : 0, wxfeiresBadRequest,
                                            wxivDirectivesPage(), conn);
        case wxivStAccepted:
            wxivServ_RequestAccepted(req);
            return ASYNC_STATE_DONE;
        default:
            return kInvStateAnswer;
        }
    }
    if (state == kInvStateAnswer) {
        if (!wxivProcessInvalidationResult(conn)) req->bStateAbort = 1;
        return ASYNC_STATE_DONE;
    }
    return ASYNC_STATE_DONE;
}

// The whole body as one text in the record: the first bucket's own bytes
// when it holds all of them, else a copy joined bucket by bucket.
// 1 with the text, 0 empty, -1 no memory.
int x_GatherBody(wxfeCtxT *conn, wxivInvParamsT *params)
{
    wxhtreqT *hr = conn->req.trans.pRequest;
    uint32_t total = 0;
    wxbrBrigadeT *b = hr ? wxhtreqGetEntityData(hr, &total) : nullptr;
    wxbrBucketT *first = b ? wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT) : nullptr;
    if (!b || !total || !first || first->nDataLen == 0) return 0;
    if (first->nDataLen >= total) {
        params->msgText = first->pData;
        params->msgLen = static_cast<int32_t>(total);
        return 1;
    }
    char *text = static_cast<char *>(wxmmMallocF(params->memCtx, wxmmRequestLen(uint64_t{total} + 1), nullptr, WXMM_COMMENT));
    if (!text) return -1;
    uint32_t at = 0;
    for (wxbrBucketT *k = first; k; k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, wxbrBktNext, WXMM_COMMENT)) {
        const uint32_t n = k->nDataLen < total - at ? k->nDataLen : total - at;
        if (n) memcpy(text + at, k->pData, n);
        at += n;
        if (at == total) break;
    }
    if (at != total) {
        // The brigade holds less than its announced length.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, at, wxdgasrtUInt, total, wxdgasrtEnd);
        return 0;
    }
    text[total] = '\0';
    params->msgText = text;
    params->msgLen = static_cast<int32_t>(total);
    return 1;
}
}  // namespace

wxivInvParamsT *wxivInvParamsInit(wxfeReqT *req)
{
    auto *p = static_cast<wxivInvParamsT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxivInvParamsT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!p) return nullptr;
    p->propagationSeq = -1;
    p->memCtx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    if (!p->memCtx) {
        wxmmFreeF(p, WXMM_COMMENT);
        return nullptr;
    }
    if (req && req->pPSHC) {
        p->clientAddr = &req->pPSHC->clientAddr;
        p->conn = req->pPSHC;
    }
    return p;
}

void wxivInvCommonCleanup(wxivInvParamsT *params)
{
    if (!params) return;
    if (params->keyList) Invalidate_InvKeyListFree(params->keyList);
    if (params->buildersReady && params->previewKeys) VIZ11PreviewFreeKeyArray(params->previewKeys);
    const uint64_t held = params->memCtx ? wxmmGetCtxAllocSize(params->memCtx) : 0;
    if (params->memCtx) wxmmFreeCtxF(params->memCtx, 0, WXMM_COMMENT);
    params->memCtx = nullptr;
    // A large message's tree, objects and patterns took whole pages of the
    // memory classes, free once it is answered.
    (void)wxmmNoteFreed(wxmmFreedInvalidation, held);
    params->keyList = nullptr;
    params->previewKeys = nullptr;
    params->answerDoc = params->answerEntries = nullptr;
    params->composedKey = nullptr;
    params->scratch = nullptr;
    params->scratchSize = 0;
    params->msgText = nullptr;
    params->resultText = nullptr;
}

void wxivCleanup(wxfeCtxT *conn)
{
    if (!conn || !conn->req.invParams) return;
    // An inline invalidation's record is page assembly's to release.
    if (conn->req.invParams->ownedByPage) {
        conn->req.invParams = nullptr;
        return;
    }
    wxivInvCommonCleanup(conn->req.invParams);
    wxmmFreeF(conn->req.invParams, WXMM_COMMENT);
    conn->req.invParams = nullptr;
}

int wxivRunsAfterReply(const wxfeReqT *req)
{
    const wxivInvParamsT *p = req ? req->invParams : nullptr;
    return p && p->accepted && p->status == wxivStAccepted;
}

namespace {
// The secure subnet, then the credentials of the head: 1 admitted, 0
// refused with the answer drafted (*drafted 0 when drafting failed).  A
// peer's digest is only taken for later here (digestPending): it covers
// the body.
int wxivSecurity(wxfeCtxT *conn, wxivInvParamsT *params, int *drafted)
{
    wxfeReqT *req = &conn->req;
    if (!wxSecurityValidateClientSubnet(&conn->clientAddr)) {
        wxlgAuditDetail d{};
        d.text2 = "-";
        d.authMethod = "-";
        d.feCtx = conn;
        wxlgAuditRept(11, 0, 21, &d);
        wxlgReport_Inform(11700, wxlgModInvalidation, wxlgSevError);
        *drafted = Serv_HandleConn_RequestError(req, wxfeiresForbiddenMethod, nullptr) == wxfeStRespDecision;
        return 0;
    }
    params->headChecked = 1;
    if (wx_Security_PeerDigestOffered(wxSecPwdKindInvalidation, conn)) {
        params->digestPending = 1;
        return 1;
    }
    uint32_t hashScheme = wxSecHashBasic, admin = 0;
    if (!wx_cache_Security_CheckPassword(wxSecPwdKindInvalidation, conn, &hashScheme, &admin)) {
        if (!wxSecRefusalRepeated(conn)) wxlgReport_Inform(11701, wxlgModInvalidation, wxlgSevError);
        *drafted = req->bStateAbort ? 0 : 1;
        return 0;
    }
    params->hashScheme = hashScheme;
    params->admin = admin;
    return 1;
}
}  // namespace

int wxivCheckInvalidationHead(wxfeCtxT *conn)
{
    if (!conn) return 0;
    wxfeReqT *req = &conn->req;
    const wxtx *uri = req->trans.pRequest ? wxhtreqGetOrigURI(req->trans.pRequest) : nullptr;
    // The ping needs no credentials; it is answered with the request.
    if (x_UriIs(uri, kPingUri) || req->invParams) return 1;
    wxivInvParamsT *params = wxivInvParamsInit(req);
    // Without memory the request's own entry answers it as busy.
    if (!params) return 1;
    req->invParams = params;
    int drafted = 1;
    if (wxivSecurity(conn, params, &drafted)) return 1;
    if (!drafted) req->bStateAbort = 1;
    return 0;
}

int wxivProcessInvalidationRequest(wxfeCtxT *conn)
{
    if (!conn) return 0;
    wxfeReqT *req = &conn->req;
    wxivInvParamsT *params = req->invParams ? req->invParams : wxivInvParamsInit(req);
    if (!params) {
        // No memory for the request's own context: refused as busy.
        wxlgReport_Inform(11705, wxlgModInvalidation, wxlgSevError);
        return x_Draft(req, wxfeiresServiceUnavailable, 0, nullptr);
    }
    req->invParams = params;
    params->startTime = wxdtGetCurrentMicrosecondCounter();
    const wxtx *uri = req->trans.pRequest ? wxhtreqGetOrigURI(req->trans.pRequest) : nullptr;
    if (x_UriIs(uri, kPingUri)) return x_Draft(req, wxfeiresOk, 0, kPingPage);

    // Who may invalidate: the secure subnet first, then the credentials.
    // The head's checks ran before the body was read; a peer's digest
    // covers the body, so it is checked now.
    int drafted = 1;
    if (!params->headChecked && !wxivSecurity(conn, params, &drafted)) return drafted;
    uint32_t hashScheme = params->hashScheme, admin = params->admin;
    if (params->digestPending) {
        params->digestPending = 0;
        if (!wx_cache_Security_CheckPassword(wxSecPwdKindInvalidation, conn, &hashScheme, &admin)) {
            if (!wxSecRefusalRepeated(conn)) wxlgReport_Inform(11701, wxlgModInvalidation, wxlgSevError);
            return req->bStateAbort ? 0 : 1;
        }
    }
    const XMLCfg_InvalidationTuningT *cfg = wxivSettings();
    params->hashScheme = hashScheme;
    params->hostCheck = cfg->enableGlobalPropagation && cfg->enableGpIpChecking &&
                        (hashScheme || (!admin && cfg->requireGpIpCheckingWithPasswd));
    if (!x_UriIs(uri, kInvUri)) {
        wxlgReport_Inform(11703, wxlgModInvalidation, wxlgSevError);
        return x_Draft(req, wxfeiresBadRequest, 0, kEmptyPage);
    }
    wxivSetupInvIccHeader(req->trans.pRequest, params);
    params->fromMember = x_FromMember(params);
    // A peer's digest counts only over a signed inter-cache header that
    // carries the sender's sequence number, so that a replayed message is
    // dropped as redundant below: a member's own header from the member's
    // own address, or the header of an upstream cache under the token this
    // cache registered with it.  The invalidator hash keys only a member's
    // messages: whoever reads that text must not pass as an upstream cache.
    const int signedHeader = params->iccKind == C_Inv ? params->fromMember != 0
                                                      : params->iccKind == H_Inv && hashScheme == wxSecHashSubscribed;
    if (hashScheme && !signedHeader) {
        if (!wxSecRefusalRepeated(conn)) wxlgReport_Inform(11701, wxlgModInvalidation, wxlgSevError);
        if (!x_Draft(req, wxfeiresUnauthorized, 0, nullptr)) return 0;
        if (wxferspAddLocalHeaderRef(conn, "WWW-Authenticate", wxSecChallenge(wxSecPwdKindInvalidation)) != 0) {
            req->bStateAbort = 1;
            return 0;
        }
        return 1;
    }
    params->byInvUri = 1;
    switch (wxivInvalidateMsgMissed(params)) {
    case wxivStRedundant: return x_Draft(req, wxfeiresRedundantInvalidation, 0, nullptr);
    case wxivStMissed: params->missed = 1; break;
    default: break;
    }
    const int body = x_GatherBody(conn, params);
    if (body < 0) return x_Draft(req, wxfeiresConflict, 0, kEmptyPage);
    if (body == 0 && !params->missed) {
        wxlgReport_Inform(11702, wxlgModInvalidation, wxlgSevError);
        return x_Draft(req, wxfeiresBadRequest, 0, kEmptyPage);
    }
    wxivGetClusterAuth(params);
    (void)Async_FiberDoCallWithFreeFunc(_wxivMain_x, conn, Async_Func_Null_Free);
    return 1;
}

void wxivSetupInvIccHeader(wxhtreqT *req, wxivInvParamsT *params)
{
    if (!params) return;
    params->iccKind = 0;
    params->iccFields[0] = '\0';
    if (!req) return;
    wxtx header{};
    int32_t kind = 0;
    if (iccInvRequestProcess(req, &header, &kind) != 0 || (kind != H_Inv && kind != C_Inv) || !header.ptr) return;
    params->iccKind = static_cast<uint32_t>(kind);
    const char *comma = static_cast<const char *>(memchr(header.ptr, ',', header.len));
    if (!comma) return;
    const uint32_t n = header.len - static_cast<uint32_t>(comma + 1 - header.ptr);
    const uint32_t keep = n < sizeof params->iccFields - 1 ? n : static_cast<uint32_t>(sizeof params->iccFields - 1);
    memcpy(params->iccFields, comma + 1, keep);
    params->iccFields[keep] = '\0';
}

// ---------------------------------------------------------------------------
// Inline invalidation of an assembled page

namespace {
// The debug result text of an inline invalidation that did not run.
int32_t wxivServ_RequestError(wxivInvParamsT *params, int32_t status, const char *error, const char *details)
{
    enum : int32_t { kDebugMax = 500 };
    char *t = static_cast<char *>(wxmmMallocF(params->memCtx, kDebugMax, nullptr, WXMM_COMMENT));
    if (!t) return wxivEsiStateGoOn;
    snprintf(t, kDebugMax, "debug: esi-invalidation-result:\nstatus: .%d., \nerror: .%s., \ndetails: .%s.\n", status,
             error ? error : "(none)", details ? details : "(none)");
    params->resultText = t;
    return wxivEsiStateGoOn;
}

// An inline invalidation that is over for the page: the event (when
// there is one) goes to the log and the record keeps the state.
int32_t Invalidate_EarlyExit(int32_t event, int32_t state, wxfeReqT *pageReq)
{
    if (event) wxlgReport_Inform(event, wxlgModInvalidation, wxlgSevError);
    pageReq->invParams->status = state;
    return wxivEsiStateGoOn;
}

int32_t wxivReturnAfterCore(int afterReply)
{
    // An inline invalidation is never answered before it ran.
    WXDG_ASSERT(!afterReply, wxdgasrtInt, afterReply);
    return wxivEsiStatePickup;
}
}  // namespace

int32_t ProcessInlineInvMessage(wxfeReqT *pageReq)
{
    wxivInvParamsT *params = pageReq ? pageReq->invParams : nullptr;
    if (!params) return wxivEsiStateGoOn;
    params->ownedByPage = 1;
    params->hostCheck = 1;
    params->iccKind = 0;
    params->iccFields[0] = '\0';
    params->byInvUri = 0;
    params->pageSite = -1;
    params->startTime = wxdtGetCurrentMicrosecondCounter();
    const XMLCfg_SiteCfgT *site = pageReq->siteCfg;
    char host[wxivHostCap];
    const char *given = site && site->siteHostPort.ptr ? site->siteHostPort.ptr : "";
    char *copy = nullptr;
    if (*given && wxivNormalizeHost(given, 0, host))
        (void)wxvbctConcatStrs(params->memCtx, &copy, host, static_cast<int32_t>(strlen(host)), "", 0);
    // A page whose site has no host matches no object's host: every object
    // is refused.
    params->pageHost = copy ? copy : "";
    wxivGetClusterAuth(params);
    int32_t event = 0;
    params->status = wxivInvalidateCore(params, &event);
    switch (params->status) {
    case wxivStOutOfMemory: return wxivServ_RequestError(params, 409, "Out Of Memory", kEmptyPage);
    case wxivStUnsupportedVersion:
        return wxivServ_RequestError(params, 400, "Unsupported invalidation versions.", kVersionPage);
    case wxivStXmlError:
        wxlgReport_Inform(11704, wxlgModInvalidation, wxlgSevError);
        return wxivServ_RequestError(params, 400, "XML parsing error.", wxivDirectivesPage());
    case wxivStHostMismatch:
        return wxivServ_RequestError(params, 400, "Conflicting/invalid host supplied.", wxivDirectivesPage());
    case wxivStExecuting: return wxivReturnAfterCore(static_cast<int>(params->accepted));
    default: return wxivServ_RequestError(params, 500, nullptr, nullptr);
    }
}

int32_t ProcessInlineInvPickupResult(wxfeReqT *pageReq)
{
    wxivInvParamsT *params = pageReq ? pageReq->invParams : nullptr;
    if (!params) return wxivEsiStateGoOn;
    switch (params->status) {
    case wxivStBusy:
        (void)wxivServ_RequestError(params, 503, nullptr, nullptr);
        break;
    case wxivStKeyPatternFailed:
        (void)wxivServ_RequestError(params, 500, "Cannot compose key pattern for the requested URI.", wxivDirectivesPage());
        break;
    case wxivStDone:
        if (!params->resultText && params->answerDoc) params->resultText = params->answerDoc->ptr;
        return wxivEsiStateGoOn;
    default:
        (void)wxivServ_RequestError(params, 500, nullptr, nullptr);
        break;
    }
    return Invalidate_EarlyExit(0, wxivEsiStateGoOn, pageReq);
}

int32_t ProcessInlineInvCompletion(wxfeReqT *pageReq)
{
    // Page assembly releases the record it made; the request only forgets
    // it.
    if (pageReq) pageReq->invParams = nullptr;
    return wxivEsiStateGoOn;
}
