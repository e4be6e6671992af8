// Internal responses: the table of kinds, drafting a kind into the
// request's document buffer list, the common headers and the bodies from
// a text or a file.  The pages, the redirect's page and location check
// and the drafting of the common headers are the cache front end's
// (frontend/wxfe_ires.h); what stays here is this server's own: its
// numbering of the kinds with an event per kind, its Server token, and
// drafting into its own document buffer list (a
// plain response record and a chain of data buffers, where the cache's is
// the store's compact record with a body brigade).
#include "frontend/resp/admfe.h"

#include <cstdio>
#include <cstring>

#include "frontend/wxfe_ires.h"
#include "http/content/content.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "string/wxstr.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
wxtx x_ServerToken{0, nullptr};
const char kProduct[] = "Tavrin-Marlpost-R4/";
}  // namespace

const wxtx *wxfeServerToken(void)
{
    if (x_ServerToken.ptr) return &x_ServerToken;
    const uint32_t len = static_cast<uint32_t>(sizeof kProduct - 1 + strlen(MARLPOST_VERSION));
    wxmmCtx *ctx = pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg;
    char *p = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(len + 1ull), nullptr, WXMM_COMMENT));
    const int n = snprintf(p, len + 1, "%s%s", kProduct, MARLPOST_VERSION);
    x_ServerToken = wxtx{static_cast<uint32_t>(n), p};
    return &x_ServerToken;
}

const wxfeiresPhraseT wxfeiresPhrase[wxfeiresKCount] = {
    {0, "", nullptr, 0, 0},
    {200, "OK", nullptr, 11311, wxlgSevTrace},
    {202, "Accepted", nullptr, 11315, wxlgSevTrace},
    {204, "No Content", nullptr, 11316, wxlgSevTrace},
    {301, "Moved Permanently", wxfeiresPageMovedPermanently, 11396, wxlgSevInternal},
    {302, "Moved Temporarily", wxfeiresPageMovedTemporarily, 11396, wxlgSevInternal},
    {304, "Not Modified", nullptr, 11317, wxlgSevTrace},
    {400, "Bad Request", wxfeiresPageBadRequest, 0, 0},
    {401, "Unauthorized", wxfeiresPageUnauthorized, 11336, wxlgSevError},
    {403, "Forbidden", wxfeiresPageForbiddenMethod, 11381, wxlgSevError},
    {403, "Forbidden", wxfeiresPageForbiddenClientCert, 11381, wxlgSevError},
    {404, "Not Found", wxfeiresPageNotFound, 11382, wxlgSevTrace},
    {409, "Conflict", wxfeiresPageConflict, 11397, wxlgSevAlert},
    {500, "Internal Error", wxfeiresPageInternalError, 11383, wxlgSevInternal},
    {501, "Not Implemented", wxfeiresPageNotImplemented, 0, 0},
    {503, "Service Unavailable", wxfeiresPageServiceUnavailable, 11385, wxlgSevError},
    {503, "Arcady Service Unavailable", wxfeiresPageArcadyUnavailable, 11386, wxlgSevError},
    {504, "Gateway Timeout", wxfeiresPageGatewayTimeout, 0, 0},
    {506, "ESI exception", wxfeiresPageEsiException, 0, 0},
    {507, "Unsupported ESI feature", wxfeiresPageEsiUnsupported, 11389, wxlgSevError},
    {508, "ICC Message", nullptr, 11393, wxlgSevTrace},
    {509, "Redundant Invalidation Propagation", wxfeiresPageRedundantInvalidation, 11394, wxlgSevTrace},
    {510, "WTI Validation Error", nullptr, 11395, wxlgSevDebug},
};
static_assert(sizeof wxfeiresPhrase / sizeof wxfeiresPhrase[0] == 23, "22 kinds and the empty row");

namespace {
int x_IsKind(uint32_t kind) { return kind >= wxfeiresKOk && kind < wxfeiresKCount; }

// This server's product token, as its common headers carry it.
const char *x_ServerText(void) { return wxfeServerToken()->ptr; }

// This server's internal responses: its own product token, a plain
// response record, and Content-Type read into the record (the HTML test
// of the debug comment asks for its media type).
const ::wxfeiresProgramT x_Program = {x_ServerText, nullptr, 1};
}  // namespace

void wxfeErrorProcessMsg(uint32_t kind, const char *eventText, const char *body)
{
    const char *t = eventText ? eventText : "";
    const char *b = body ? body : "";
    if (!x_IsKind(kind)) {
        wxlgReport_Inform(11396, wxlgModFrontend, wxlgSevInternal, t, b);
        return;
    }
    const wxfeiresPhraseT *row = &wxfeiresPhrase[kind];
    if (row->event) wxlgReport_Inform(row->event, wxlgModFrontend, row->severity, t, b);
}

int wxfeiresDraftCommonHdrs(wxhtresT *res, const int64_t *dateSource, uint32_t kind, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason)
{
    const uint32_t status = x_IsKind(kind) ? wxfeiresPhrase[kind].status : 0;
    const char *phrase = reason ? reason : x_IsKind(kind) ? wxfeiresPhrase[kind].phrase : "";
    return ::wxfeiresDraftHdrs(res, &x_Program, status, phrase, dateSource, surrogateControl, cacheControl,
                               contentType);
}

int wxfeiresDraftDataBuffersFromString(DocumentBufferList *list, const char *text)
{
    if (!list) return 1;
    if (text) Cache_DocumentBufferListSetBody(list, text, static_cast<uint32_t>(strlen(text)));
    return 1;
}

int wxfeiresDraftDataBuffersFromFile(DocumentBufferList *list, FILE *fp, uint32_t bufferSize)
{
    if (!list || !fp || bufferSize <= DocumentBufferHeaderSize) return 0;
    list->numDataBuffer = 0;
    list->standalone = 1;
    list->refCount = 0;
    DocumentBufferT **link = &list->firstDataBuffer;
    while (*link) link = &(*link)->next;
    const uint32_t room = bufferSize - DocumentBufferHeaderSize;
    for (;;) {
        auto *b = static_cast<DocumentBufferT *>(
            wxmmMallocF(list->contentsCtx, wxmmRequestLen(bufferSize), nullptr, WXMM_COMMENT));
        if (!b) return 0;
        b->next = nullptr;
        const size_t got = fread(b->data, 1, room, fp);
        b->length = static_cast<int32_t>(got);
        *link = b;
        link = &b->next;
        ++list->numDataBuffer;
        // A full buffer may be followed by more: a file whose length is a
        // multiple of the room ends with an empty buffer.
        if (got < room) return ferror(fp) ? 0 : 1;
    }
}

int wxfeiresDraftResp(wxfeRespReqT *req, uint32_t kind, int xml, const char *eventText, const char *body)
{
    if (!req) return 2;
    req->bInternalResponse = 1;
    wxfeErrorProcessMsg(kind, eventText, body);
    const int redirect = kind == wxfeiresKMovedPermanently || kind == wxfeiresKMovedTemporarily;
    // A location is printed into the page's link and the Location line:
    // one with a control byte is refused, as one that would end the line
    // early.
    if (redirect && !::wxfeiresLocationIsClean(body)) return 2;
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
        // The local headers and the vector may still refer to the list
        // just released.
        if (req->localHeaders) *req->localHeaders = wxhtresNewLocalHeaders(req->memCtx);
        if (req->writevParams) {
            Net_WritevParams_Destroy(req->writevParams);
            Net_WritevParams_Init(req->writevParams);
        }
    }
    DocumentBufferList *list = nullptr;
    if (!Cache_DocumentBufferListInit(&list)) {
        if (list && list->metadataCtx) wxmmFreeCtxF(list->metadataCtx, 0, WXMM_COMMENT);
        return 2;
    }
    list->refCount = 1;
    req->pLocalBufferList = list;
    const int64_t start = req->ttStartTime;
    if (wxfeiresDraftCommonHdrs(list->response, &start, kind, nullptr, nullptr, xml ? "text/xml" : "text/html",
                                nullptr))
        return 2;
    const char *text = nullptr;
    if (redirect) {
        // A location too long for the page is refused rather than cut: a
        // cut link would send the client elsewhere.
        text = ::wxfeiresRedirectPage(req->memCtx, wxfeiresPhrase[kind].body, body,
                                      static_cast<uint32_t>(sizeofRealFile), ::wxfeiresFitRefuse);
        if (!text) return 2;
        const wxtx loc{static_cast<uint32_t>(strlen(body)), const_cast<char *>(body)};
        if (!wxhtresFindHeader(list->response, wxhtH_Location) &&
            wxhtresAddHeader(list->response, wxhtH_Location, &loc) != wxhtOK)
            return 2;
    } else if (x_IsKind(kind)) {
        text = body ? body : wxfeiresPhrase[kind].body;
    }
    (void)wxfeiresDraftDataBuffersFromString(list, text);
    return 0;
}

int32_t Serv_HandleConn_RequestError(wxfeRespReqT *req, uint32_t kind, const char *eventText, const char *body)
{
    return wxfeiresDraftResp(req, kind, 0, eventText, body) == 0 ? wxfeStMakeDecisionFromResponseHeaders : wxfeStCleanupRequest;
}

}  // namespace marlposta
