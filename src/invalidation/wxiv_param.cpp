// The parameters record of an invalidation request, and the request,
// inline and response-header entries while no invalidation is run.
#include "wxiv.h"

#include <cstring>

#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"

wxivInvParamsT *wxivInvParamsInit(wxfeReqT *req)
{
    (void)req;
    auto *p = static_cast<wxivInvParamsT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxivInvParamsT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!p) return nullptr;
    p->propagationSeq = -1;
    p->memCtx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    if (!p->memCtx) {
        wxmmFreeF(p, WXMM_COMMENT);
        return nullptr;
    }
    return p;
}

void wxivInvCommonCleanup(wxivInvParamsT *params)
{
    if (!params) return;
    if (params->memCtx) wxmmFreeCtxF(params->memCtx, 0, WXMM_COMMENT);
    params->memCtx = nullptr;
    params->msgText = nullptr;
    params->resultText = nullptr;
}

void wxivCleanup(wxfeCtxT *conn) { (void)conn; }

int wxivProcessInvalidationRequest(wxfeCtxT *conn)
{
    if (!conn) return 0;
    wxfeReqT *req = &conn->req;
    // Who may invalidate: the secure subnet first, then the credentials.
    if (!wxSecurityValidateClientSubnet(&conn->clientAddr)) {
        wxlgAuditDetail d{};
        d.text2 = "-";
        d.authMethod = "-";
        d.feCtx = conn;
        wxlgAuditRept(11, 0, 21, &d);
        wxlgReport_Inform(11700, wxlgModInvalidation, wxlgSevError);
        return Serv_HandleConn_RequestError(req, wxfeiresForbiddenMethod, nullptr) == wxfeStRespDecision;
    }
    uint32_t hashScheme = 0, admin = 0;
    if (!wx_cache_Security_CheckPassword(wxSecPwdKindInvalidation, conn, &hashScheme, &admin)) {
        wxlgReport_Inform(11701, wxlgModInvalidation, wxlgSevError);
        return req->bStateAbort ? 0 : 1;
    }
    // The messages themselves are not run yet.
    return 0;
}

void wxivInvalidateCore2(wxivInvParamsT *params)
{
    if (!params) return;
    params->afterReply = params->accepted ? 1 : 0;
}

void wxivSetupInvIccHeader(wxhtreqT *req, wxivInvParamsT *params)
{
    (void)req;
    if (!params) return;
    params->iccKind = 0;
    params->iccFields[0] = '\0';
}

int wxivrhiMainEntry(wxfeReqT *req, wxhtresInvGroupT *groups)
{
    (void)req;
    (void)groups;
    return 0;
}

int32_t ProcessInlineInvMessage(wxfeReqT *pageReq)
{
    (void)pageReq;
    return wxivEsiStateGoOn;
}

int32_t ProcessInlineInvPickupResult(wxfeReqT *pageReq)
{
    (void)pageReq;
    return wxivEsiStateGoOn;
}

int32_t ProcessInlineInvCompletion(wxfeReqT *pageReq)
{
    (void)pageReq;
    return wxivEsiStateGoOn;
}

int wxivcacheInitializeTreeIndex_x(void) { return 0; }

int wxivcacheInsertTreeIndex_x(wxcaKeyT *key, wxcaDocT *doc)
{
    (void)key;
    (void)doc;
    return 0;
}

void wxivcacheDeleteTreeIndex_x(wxcaDocT *doc) { (void)doc; }
