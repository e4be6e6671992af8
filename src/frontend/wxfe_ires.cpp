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

// Turns a numeric response type into a status, phrase and default page through one table, and
// builds the answer on the request from it. A draft first offers the type to the site's configured
// error pages; when one is taken, the request shares that prepared list and nothing more is
// drafted. Otherwise the earlier response is dropped, a new document buffer list is hung on the
// request, and status line, headers and body are filled in that order. The common header and body
// helpers work on a record or list given by the caller and touch no request.
#define X_TITLE(t) "<HTML><HEAD><TITLE>" t "</TITLE></HEAD><BODY>"
#define X_END "</BODY></HTML>\r\n"

// Indexed by the type value, so the rows must stay in the order of the enum in wxfe_ires.h. Row 0
// has status 0, which makes x_IsType refuse it. Rows 6 and 7 hold a format with one %s, not a
// finished page, and must be filled before they are sent.
const wxfeiresPhraseT wxfeiresPhrase[wxfeiresTypeCount] = {
    {0, nullptr, nullptr},
    {200, "OK", nullptr},
    {200, "OK", X_TITLE("Ping OK") "Ping request succeeded!" X_END},
    {200, "OK", X_TITLE("OK") "The request failed." X_END},
    {202, "Accepted", nullptr},
    {204, "No Content", nullptr},
    {301, "Moved Permanently", wxfeiresPageMovedPermanently},
    {302, "Moved Temporarily", wxfeiresPageMovedTemporarily},
    {304, "Not Modified", nullptr},
    {400, "Bad Request", wxfeiresPageBadRequest},
    {401, "Unauthorized", wxfeiresPageUnauthorized},
    {403, "Forbidden", wxfeiresPageForbiddenMethod},
    {403, "Forbidden", wxfeiresPageForbiddenClientCert},
    {403, "Forbidden", X_TITLE("Forbidden") "You are forbidden from accessing this URL." X_END},
    {404, "Not Found", wxfeiresPageNotFound},
    {404, "Not Found", wxfeiresPageNotFound},
    {409, "Conflict", wxfeiresPageConflict},
    {412, "Precondition Failed", X_TITLE("Precondition Failed") "The precondition on the request evaluated to false." X_END},
    {500, "Internal Error", wxfeiresPageInternalError},
    {500, "Internal Error", wxfeiresPageInternalError},
    {501, "Not Implemented", wxfeiresPageNotImplemented},
    {503, "Service Unavailable", wxfeiresPageServiceUnavailable},
    {503, "Arcady Service Unavailable", wxfeiresPageArcadyUnavailable},
    {504, "Gateway Timeout", wxfeiresPageGatewayTimeout},
    {506, "ESI exception", wxfeiresPageEsiException},
    {507, "Unsupported ESI feature", wxfeiresPageEsiUnsupported},
    {508, "ICC Message", nullptr},
    {509, "Redundant Invalidation Propagation", wxfeiresPageRedundantInvalidation},
};

#undef X_TITLE
#undef X_END

namespace {
// The range is tested before the table is read, so 28 or a larger value never indexes past its
// end.
int x_IsType(uint32_t type) { return type >= 1 && type < wxfeiresTypeCount && wxfeiresPhrase[type].status != 0; }


// The site error page of a type, as the table of ERRORPAGE TYPE values
// maps them; -1 for a type without one.
int x_ErrorPageSlot(uint32_t type)
{
    // The labels are enum values: 21 is wxfeiresServiceUnavailable, 23 wxfeiresGatewayTimeout.
    // Types that share a status part here: 15 can get the site's request filter page, while 14,
    // also a 404 with the same default text, has no slot.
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
    // Gives back the request's reference; the pointer is cleared so that a second drop does not
    // release it again.
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (ctx) {
        ctx->localHeaders = nullptr;
        ctx->nExcluded = 0;
        ctx->excludedBits = 0;
        // Destroyed and set up again at once, so that the next response starts with an empty,
        // usable vector.
        Net_WritevParams_Destroy(&ctx->writevParams);
        Net_WritevParams_Init(&ctx->writevParams);
    }
}
}  // namespace

uint32_t _wxfeiresGetStatusNum(uint32_t type) { return x_IsType(type) ? wxfeiresPhrase[type].status : 0; }

const char *_wxfeiresStatusToPhrase(uint32_t type) { return x_IsType(type) ? wxfeiresPhrase[type].phrase : nullptr; }

// Returns 1 when the request now holds the site's page, 0 when the caller has to draft one. The
// type's message and a pending network error are processed first, so they are handled in both
// cases.
int wxfeiresErrorResp(wxfeReqT *req, uint32_t type, const char *text)
{
    wxfeErrorProcessMsg(type);
    wxfeCtxT *ctx = req->pPSHC;
    if (ctx && ctx->netErr.pri) Serv_HandleConn_NetError(0, &ctx->netErr, "connection", 1, 0);
    // Text from the caller wins over a configured page.
    if (text || !req->siteCfg) return 0;
    const int slot = x_ErrorPageSlot(type);
    // The undefined site carries the global caching rules' pages.
    const XMLCfg_ErrorPagesT *pages = req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy
                                      : req->siteCfg->siteID == 0 && globalCfg.globalRules
                                          ? globalCfg.globalRules->errorPages
                                          : nullptr;
    if (slot < 0 || !pages || !pages->bodyLists[slot]) return 0;
    // Dropped only once a page is certain: on every return of 0 the earlier response is still in
    // place.
    x_DropResponse(req);
    req->pLocalBufferList = pages->bodyLists[slot];
    // The list belongs to the configuration and is shared between requests. This reference is the
    // one x_DropResponse gives back later; without it that release would count against the
    // configuration's own.
    ++req->pLocalBufferList->refCount;
    return 1;
}

// Returns 0 when a response is on the request, 2 for unusable arguments or a header that could not
// be added. After a late failure the partly filled list stays on the request until the next drop.
int wxfeiresDraftResp(wxfeReqT *req, uint32_t type, int xml, const char *text)
{
    if (!req || !req->pPSHC || !x_IsType(type)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return 2;
    }
    req->bInternalResponse = 1;
    // Type 1, the plain OK, skips the site pages and the error message processing altogether.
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
        // The request's start time is preferred; the clock is read only when that time is not set.
        const int64_t when = req->trans.ttStartTime.sec ? req->trans.ttStartTime.sec : wxdtGetTime();
        if (wxdtFormatDate(when, date, sizeof date) <= 0 || wxcaStoredAddKnown(resp, wxhtH_Date, date) != 0) return 2;
    }
    const char *server = wxferspServerToken();
    if (server && !wxhtresFindHeader(resp, wxhtH_Server) && wxcaStoredAddKnown(resp, wxhtH_Server, server) != 0) return 2;
    if (!wxhtresFindHeader(resp, wxhtH_ContentType) &&
        wxcaStoredAddKnown(resp, wxhtH_ContentType, xml ? WXTX_MIME_TEXT_XML.ptr : WXTX_MIME_TEXT_HTML.ptr) != 0)
        return 2;
    // For types 6 and 7 text is the redirect target, not a body, so the choice made here is
    // replaced below.
    const char *body = text ? text : row->body;
    if (type == 6 || type == 7) {
        body = nullptr;
        // A missing target or one with a control byte gets neither Location nor page: the redirect
        // goes out with its status line and the headers set above.
        if (wxfeiresLocationIsClean(text)) {
            if (wxcaStoredAddKnown(resp, wxhtH_Location, text) != 0) return 2;
            // A sizeofRealFile of 0 selects 8703 bytes. One byte of the buffer is the terminator,
            // so at most 8702 characters of page remain.
            const uint32_t size = sizeofRealFile ? static_cast<uint32_t>(sizeofRealFile) : 8703;
            // The page is cut at its buffer; the Location header carries
            // the whole target.
            body = wxfeiresRedirectPage(req->memCtx, row->body, text, size, wxfeiresFitCut);
        }
    }
    // Also covers a redirect page that could not be allocated: the response is then complete
    // without a body.
    if (body && *body) {
        const uint32_t len = static_cast<uint32_t>(strlen(body));
        // The flag is set before the append because it selects the buffer size there. A body of
        // exactly the small size already takes the normal buffers.
        if (len < cache_smallDocumentBufferDataSize) list->isSmallDocument = 1;
        wxcaBodyAppend(list, body, len,
                       list->isSmallDocument ? cache_smallDocumentBufferDataSize : cache_documentBufferDataSize);
    }
    return 0;
}

namespace {
// The cache's internal responses: the configured Server token, and the
// status line set as on a stored list (start-up's documents and the
// preseeded pages are stored lists).
const wxfeiresProgramT x_Program = {wxferspServerToken, wxcaStoredSetStatus, 0};
}  // namespace

// A given reason replaces only the phrase, never the status: type 9 with its own reason is still a
// 400. Without dateSource no Date is added, unlike in wxfeiresDraftResp, which falls back to the
// clock.
int wxfeiresDraftCommonHdrs(wxhtresT *resp, const int64_t *dateSource, uint32_t type, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason)
{
    if (!x_IsType(type)) return 2;
    return wxfeiresDraftHdrs(resp, &x_Program, wxfeiresPhrase[type].status, reason ? reason : wxfeiresPhrase[type].phrase,
                             dateSource, surrogateControl, cacheControl, contentType);
}

// Returns 1 even for null text, which appends nothing. The caller must have set isSmallDocument
// beforehand, since it is only read here.
int wxfeiresDraftBrigadeFromString(wxcaDocBufListT *list, const char *text)
{
    if (!text) return 1;
    const uint32_t size = list->isSmallDocument ? cache_smallDocumentBufferDataSize : cache_documentBufferDataSize;
    wxcaBodyAppend(list, text, static_cast<uint32_t>(strlen(text)), size);
    return 1;
}

int wxfeiresDraftBrigadeFromFile(wxcaDocBufListT *list, FILE *fp, uint32_t bufLen)
{
    // With a length of 0, fread would return 0 and the test for a short read (0 < 0) would never
    // end the loop.
    if (bufLen == 0) return 0;
    char *buf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(bufLen), nullptr, WXMM_COMMENT));
    int ok = 1;
    for (;;) {
        const size_t n = fread(buf, 1, bufLen, fp);
        if (n > 0) wxcaBodyAppend(list, buf, static_cast<uint32_t>(n), bufLen);
        // A short read means end of file or an error, and ferror tells which. A file of 8192 bytes
        // read by 4096 takes three reads: 4096, 4096 and 0. Bytes read before an error stay in the
        // list.
        if (n < bufLen) {
            if (ferror(fp)) ok = 0;
            break;
        }
    }
    wxmmFreeF(buf, WXMM_COMMENT);
    return ok;
}
