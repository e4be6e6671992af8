// Internal responses: the table of types, drafting a response into the
// request's document buffer list, the sites' own error pages, and the
// common headers and bodies that start-up's built-in documents use too.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

#define X_TITLE(t) "<HTML><HEAD><TITLE>" t "</TITLE></HEAD><BODY>"
#define X_END "</BODY></HTML>\r\n"

const wxfeiresPhraseT wxfeiresPhrase[wxfeiresTypeCount] = {
    {0, nullptr, nullptr},
    {200, "OK", nullptr},
    {200, "OK", X_TITLE("Ping OK") "Ping request succeeded!" X_END},
    {200, "OK", X_TITLE("OK") "The request failed." X_END},
    {202, "Accepted", nullptr},
    {204, "No Content", nullptr},
    {301, "Moved Permanently",
     X_TITLE("Moved Permanently") "This document has moved to a new\r\n<A HREF=\"%s\">location</A>.\r\nPlease update "
                                  "your documents and hotlists accordingly." X_END},
    {302, "Moved Temporarily",
     X_TITLE("Moved Temporarily") "This document was found at the following\r\n<A HREF=\"%s\">location</A>." X_END},
    {304, "Not Modified", nullptr},
    {400, "Bad Request", X_TITLE("Bad Request") "The request contains invalid syntax." X_END},
    {401, "Unauthorized",
     X_TITLE("Unauthorized") "This document is protected. You must send the<BR>proper authorization information to "
                             "access it." X_END},
    {403, "Forbidden",
     X_TITLE("Forbidden") "You are forbidden from accessing this URL with<BR>the requested method." X_END},
    {403, "Forbidden", X_TITLE("Forbidden") "Client Certificate is required for this request." X_END},
    {403, "Forbidden", X_TITLE("Forbidden") "You are forbidden from accessing this URL." X_END},
    {404, "Not Found", X_TITLE("Not Found") "The requested URL was not found." X_END},
    {404, "Not Found", X_TITLE("Not Found") "The requested URL was not found." X_END},
    {409, "Conflict",
     X_TITLE("Conflict") "The request could not be completed due to a<BR>conflict with the current state of the "
                         "resource." X_END},
    {412, "Precondition Failed", X_TITLE("Precondition Failed") "The precondition on the request evaluated to false." X_END},
    {500, "Internal Error",
     X_TITLE("Internal Error") "The server had an internal error and could not<BR>process the request." X_END},
    {500, "Internal Error",
     X_TITLE("Internal Error") "The server had an internal error and could not<BR>process the request." X_END},
    {501, "Not Implemented",
     X_TITLE("Not Implemented") "The server does not support the features<BR>necessary to satisfy the request." X_END},
    {503, "Service Unavailable",
     X_TITLE("Service Unavailable") "The server is busy and cannot currently process<BR>the request. Please try again "
                                    "later." X_END},
    {503, "Arcady Service Unavailable",
     "<SimpleResult>\r\n<SimpleContainer>\r\n<SimpleText>\r\n<SimpleTextItem>\r\nThe server is busy and cannot "
     "currently process the request. Please try again later.\r\n</SimpleTextItem>\r\n</SimpleText>\r\n"
     "</SimpleContainer>\r\n</SimpleResult>\r\n"},
    {504, "Gateway Timeout",
     X_TITLE("Gateway Timeout") "The server has timed out and cannot currently<BR>process the request. Please try "
                                "again later." X_END},
    {506, "ESI exception", X_TITLE("ESI exception") "This page has caused an ESI processing exception." X_END},
    {507, "Unsupported ESI feature", X_TITLE("Unsupported ESI feature") "Some ESI features on this page are not supported." X_END},
    {508, "ICC Message", nullptr},
    {509, "Redundant Invalidation Propagation",
     X_TITLE("Redundant Invalidation Propagation") "This invalidation message is redundant. It has<BR>already been "
                                                   "processed." X_END},
};

#undef X_TITLE
#undef X_END

namespace {
int x_IsType(uint32_t type) { return type >= 1 && type < wxfeiresTypeCount && wxfeiresPhrase[type].status != 0; }


// The site error page of a type, as the table of ERRORPAGE TYPE values
// maps them; -1 for a type without one.
int x_ErrorPageSlot(uint32_t type)
{
    switch (type) {
    case 21: return XMLCfg_ErrPageNetwork;
    case 23: return XMLCfg_ErrPageBacklogReached;
    case 22: return XMLCfg_ErrPageDerodudavovoz;
    case 12: return XMLCfg_ErrPageClientCert;
    case 3: return XMLCfg_ErrPageReqFilter200;
    case 19: return XMLCfg_ErrPageReqFilter500;
    case 13: return XMLCfg_ErrPageReqFilter403;
    case 15: return XMLCfg_ErrPageReqFilter404;
    default: return -1;
    }
}

// Drops the response the request held so far: its list, the local headers
// and everything in the send vector.
void x_DropResponse(wxfeReqT *req)
{
    wxfeCtxT *ctx = req->pPSHC;
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (ctx) {
        ctx->localHeaders = nullptr;
        ctx->nExcluded = 0;
        ctx->excludedBits = 0;
        Net_WritevParams_Destroy(&ctx->writevParams);
        Net_WritevParams_Init(&ctx->writevParams);
    }
}

// The URL as a redirect body shows it: HTML-escaped so that a request URI
// cannot put markup into the page.
char *x_EscapedUrl(wxmmCtx *ctx, const char *url)
{
    const uint32_t len = static_cast<uint32_t>(strlen(url));
    const uint64_t room = uint64_t{len} * 6 + 1;
    char *out = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(room), nullptr, WXMM_COMMENT));
    const uint32_t n = Utl_HTMLEscapeString(out, static_cast<uint32_t>(room - 1), url, len);
    out[n] = '\0';
    return out;
}

// A header value with no line breaks or other control bytes in it.
int x_CleanValue(const char *v)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return 0;
    return 1;
}
}  // namespace

uint32_t _wxfeiresGetStatusNum(uint32_t type) { return x_IsType(type) ? wxfeiresPhrase[type].status : 0; }

const char *_wxfeiresStatusToPhrase(uint32_t type) { return x_IsType(type) ? wxfeiresPhrase[type].phrase : nullptr; }

int wxfeiresErrorResp(wxfeReqT *req, uint32_t type, const char *text)
{
    wxfeErrorProcessMsg(type);
    wxfeCtxT *ctx = req->pPSHC;
    if (ctx && ctx->netErr.pri) Serv_HandleConn_NetError(0, &ctx->netErr, "connection", 1, 0);
    if (text || !req->siteCfg) return 0;
    const int slot = x_ErrorPageSlot(type);
    // The undefined site carries the global caching rules' pages.
    const XMLCfg_ErrorPagesT *pages = req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy
                                      : req->siteCfg->siteID == 0 && globalCfg.globalRules
                                          ? globalCfg.globalRules->errorPages
                                          : nullptr;
    if (slot < 0 || !pages || !pages->bodyLists[slot]) return 0;
    x_DropResponse(req);
    req->pLocalBufferList = pages->bodyLists[slot];
    ++req->pLocalBufferList->refCount;
    return 1;
}

int wxfeiresDraftResp(wxfeReqT *req, uint32_t type, int xml, const char *text)
{
    if (!req || !req->pPSHC || !x_IsType(type)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return 2;
    }
    req->bInternalResponse = 1;
    if (type != 1 && wxfeiresErrorResp(req, type, text)) return 0;
    x_DropResponse(req);
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    ++list->refCount;
    req->pLocalBufferList = list;
    wxhtresT *resp = list->response;
    const wxfeiresPhraseT *row = &wxfeiresPhrase[type];
    if (wxcaStoredSetStatus(resp, row->status, row->phrase) != 0) return 2;
    if (!wxhtresFindHeader(resp, wxhtH_Date)) {
        char date[256];
        const int64_t when = req->trans.ttStartTime.sec ? req->trans.ttStartTime.sec : wxdtGetTime();
        if (wxdtFormatDate(when, date, sizeof date) <= 0 || wxcaStoredAddKnown(resp, wxhtH_Date, date) != 0) return 2;
    }
    const char *server = wxferspServerToken();
    if (server && !wxhtresFindHeader(resp, wxhtH_Server) && wxcaStoredAddKnown(resp, wxhtH_Server, server) != 0) return 2;
    if (!wxhtresFindHeader(resp, wxhtH_ContentType) &&
        wxcaStoredAddKnown(resp, wxhtH_ContentType, xml ? WXTX_MIME_TEXT_XML.ptr : WXTX_MIME_TEXT_HTML.ptr) != 0)
        return 2;
    const char *body = text ? text : row->body;
    if (type == 6 || type == 7) {
        body = nullptr;
        if (text && x_CleanValue(text)) {
            if (wxcaStoredAddKnown(resp, wxhtH_Location, text) != 0) return 2;
            const char *esc = x_EscapedUrl(req->memCtx, text);
            const uint32_t size = sizeofRealFile ? static_cast<uint32_t>(sizeofRealFile) : 8703;
            char *buf = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
            snprintf(buf, size, row->body, esc);
            body = buf;
        }
    }
    if (body && *body) {
        const uint32_t len = static_cast<uint32_t>(strlen(body));
        if (len < cache_smallDocumentBufferDataSize) list->isSmallDocument = 1;
        wxcaBodyAppend(list, body, len,
                       list->isSmallDocument ? cache_smallDocumentBufferDataSize : cache_documentBufferDataSize);
    }
    return 0;
}

int wxfeiresDraftCommonHdrs(wxhtresT *resp, const int64_t *dateSource, uint32_t type, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason)
{
    if (!x_IsType(type)) return 2;
    if (wxcaStoredSetStatus(resp, wxfeiresPhrase[type].status, reason ? reason : wxfeiresPhrase[type].phrase) != 0) return 2;
    if (dateSource && !wxhtresFindHeader(resp, wxhtH_Date)) {
        char date[64];
        if (wxdtFormatDate(*dateSource, date, sizeof date) <= 0) return 2;
        if (wxcaStoredAddKnown(resp, wxhtH_Date, date) != 0) return 2;
    }
    const char *server = wxferspServerToken();
    if (server && !wxhtresFindHeader(resp, wxhtH_Server) && wxcaStoredAddKnown(resp, wxhtH_Server, server) != 0) return 2;
    if (!wxhtresFindHeader(resp, wxhtH_ContentType) &&
        wxcaStoredAddKnown(resp, wxhtH_ContentType, contentType ? contentType : "text/html") != 0)
        return 2;
    if (surrogateControl && *surrogateControl && wxcaStoredAddKnown(resp, wxhtH_SurrogateControl, surrogateControl) != 0)
        return 2;
    if (cacheControl && *cacheControl && wxcaStoredAddKnown(resp, wxhtH_CacheControl, cacheControl) != 0) return 2;
    return 0;
}

int wxfeiresDraftBrigadeFromString(wxcaDocBufListT *list, const char *text)
{
    if (!text) return 1;
    const uint32_t size = list->isSmallDocument ? cache_smallDocumentBufferDataSize : cache_documentBufferDataSize;
    wxcaBodyAppend(list, text, static_cast<uint32_t>(strlen(text)), size);
    return 1;
}

int wxfeiresDraftBrigadeFromFile(wxcaDocBufListT *list, FILE *fp, uint32_t bufLen)
{
    if (bufLen == 0) return 0;
    char *buf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(bufLen), nullptr, WXMM_COMMENT));
    int ok = 1;
    for (;;) {
        const size_t n = fread(buf, 1, bufLen, fp);
        if (n > 0) wxcaBodyAppend(list, buf, static_cast<uint32_t>(n), bufLen);
        if (n < bufLen) {
            if (ferror(fp)) ok = 0;
            break;
        }
    }
    wxmmFreeF(buf, WXMM_COMMENT);
    return ok;
}
