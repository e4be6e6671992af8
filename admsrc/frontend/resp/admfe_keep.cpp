// The keep-alive decision of a response and the completion of a drafted
// Content for sending.  The rules are this server's, not the cache front
// end's: a Mozilla agent that is not Internet Explorer is closed, the
// decision for a Content also checks how its body is framed and writes
// the Connection and Keep-Alive headers into it, and there is no Java or
// ping rule.
#include "frontend/resp/admfe.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "http/content/content.h"
#include "string/wxstr.h"

namespace marlposta {

namespace {
// The Keep-Alive value, at most this long.
enum : uint32_t { kKeepAliveText = 64 };

int x_Has(const wxhthdrItemT *h, const char *what)
{
    const uint32_t n = static_cast<uint32_t>(strlen(what));
    return h && h->value.len >= n && wxstrcsSubstringF(h->value.ptr, h->value.len, what, n) != nullptr;
}

// Clients known to mishandle a kept connection: a Mozilla agent that is
// not Internet Explorer; Internet Explorer over SSL unless kept alive by
// setting or traced with an execution-context id of its own; with the fix
// on, an RPT HTTP client after an empty body.
int x_UserAgentCloses(const wxfeRespTransT *trans, wxhtresT *response, int withZeroFix)
{
    wxhthdrItemT *ua = wxhtreqFindHeader(trans->pRequest, wxhtH_UserAgent);
    if (!ua) return 0;
    const int mozilla = x_Has(ua, "Mozilla/"), msie = x_Has(ua, "MSIE ");
    if (mozilla && !msie) return 1;
    if (mozilla && msie && trans->bSSL && !(globalCfg.netInfo && globalCfg.netInfo->keepAlive4MsieSsl)) {
        wxhthdrItemT *ecid = wxhtreqFindHeader(trans->pRequest, wxhtH_TavrinECID);
        if (!ecid || !wxhtreqIsOriginalHeader(ecid)) return 1;
    }
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (withZeroFix && response && in && in->misc && in->misc->httpClientClZeroFix && x_Has(ua, "RPT-HTTPClient") &&
        wxhtresGetContentLength(response) == 0)
        return 1;
    return 0;
}

// The client's wish by version and Connection tokens: 1 keep open, 0
// close.
int x_ClientKeeps(wxhtreqT *req)
{
    return wxhtConnectionPersists(wxhthdrConnectionTokens(&req->headers), ::x_IsVersion11(req));
}

// Whether the content's length is known to the client, so that the
// connection can carry a further request.
int x_ContentFramed(Content *c, int v11)
{
    const uint32_t code = Content_GetReturnCode(c);
    if (code < 100 || code > 412 || code == 400) return 0;
    if (code == 304) return 1;
    if (Content_HeaderExists(c, "Content-Length")) return 1;
    if (v11 && Content_HeaderExists(c, "Transfer-Encoding")) return 1;
    return v11 && code == 206 && Content_NumberOfRanges(c) >= 2;
}

int x_Close(wxfeRespTransT *trans, Content *c)
{
    if (c && ::x_IsVersion11(trans->pRequest))
        (void)Content_AddResponseHeader(c, "Connection", "close", ContentHeaderReplace);
    return 0;
}

// The headers of a kept connection; 0 when either could not be added.
int x_KeepOpen(Content *c)
{
    char text[kKeepAliveText];
    snprintf(text, sizeof text, "timeout=%d, max=999", static_cast<int>(XMLCfg_KeepAliveTimeout()));
    return Content_AddResponseHeader(c, "Connection", "Keep-Alive", ContentHeaderReplace) &&
           Content_AddResponseHeader(c, "Keep-Alive", text, ContentHeaderReplace);
}

// The decision with a content: 1 keep open (headers added), 0 close.
int x_DecideForContent(wxfeRespTransT *trans, Content *c, int userAgentCloses)
{
    if (userAgentCloses || XMLCfg_KeepAliveTimeout() == 0 || !trans->pRequest) return x_Close(trans, c);
    if (!x_ClientKeeps(trans->pRequest)) return x_Close(trans, c);
    if (!x_ContentFramed(c, ::x_IsVersion11(trans->pRequest))) return x_Close(trans, c);
    return x_KeepOpen(c);
}
}  // namespace

int HandleKeepAlives(wxfeRespTransT *trans, Content *content, wxhtresT *response)
{
    if (!trans || !trans->pRequest) return 0;
    const int uaCloses = x_UserAgentCloses(trans, response, 1);
    if (content) return x_DecideForContent(trans, content, uaCloses);
    if (uaCloses || XMLCfg_KeepAliveTimeout() == 0) return 0;
    return x_ClientKeeps(trans->pRequest);
}

void HTTP_PostGotContent(wxfeRespTransT *trans, Content *content)
{
    if (!trans || !content) return;
    if (trans->nConnDisposition != wxfeConnClose) {
        const int uaCloses = trans->pRequest ? x_UserAgentCloses(trans, nullptr, 0) : 1;
        trans->nConnDisposition = x_DecideForContent(trans, content, uaCloses) ? wxfeConnKeepOpen : wxfeConnClose;
    }
    Content_SaveIfHeadReq(content, trans->pRequest);
    trans->nRespHeaderRoom = 64;
    trans->nBodyLength = Content_GetBodyLength(content);
    trans->nSource = Content_GetSource(content);
    trans->ttLastModified = static_cast<int64_t>(Content_GetLastMod(content));
    trans->nFlags = Content_GetFlags(content);
    trans->pFilePath = Content_GetFilePath(content);
    trans->pBody = Content_GetBodyPointer(content);
    if (Content_IsByteRange(content)) Content_ResolveByteRanges(content);
    // A document of a connection that no credential check has seen may
    // be kept by shared caches; after one, it may not.
    if (trans->authState == 0 && trans->nBodyLength != 0)
        (void)Content_AddResponseHeader(content, "Cache-Control", "public", 0);
}

}  // namespace marlposta
