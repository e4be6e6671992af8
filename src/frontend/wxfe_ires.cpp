// Internal responses: status lines, common headers and bodies.
// INCOMPLETE: see wxfe.h.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

const wxfeiresPhraseT wxfeiresPhrase[wxfeiresTypeCount] = {
    {0, nullptr},                            // 0
    {200, "OK"},                             // 1
    {0, nullptr},                            // 2
    {200, "OK"},                             // 3
    {0, nullptr},                            // 4
    {204, "No Content"},                     // 5
    {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},   // 6-11
    {403, "Forbidden"},                      // 12
    {403, "Forbidden"},                      // 13
    {0, nullptr},                            // 14
    {404, "Not Found"},                      // 15
    {0, nullptr}, {0, nullptr}, {0, nullptr},   // 16-18
    {500, "Internal Error"},                 // 19
    {0, nullptr},                            // 20
    {503, "Service Unavailable"},            // 21
    {503, "Arcady Service Unavailable"},     // 22
    {504, "Gateway Timeout"},                // 23
};

int wxfeiresDraftCommonHdrs(wxcaRespT *resp, const int64_t *dateSource, uint32_t type, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason)
{
    if (type >= wxfeiresTypeCount || wxfeiresPhrase[type].status == 0) return 2;
    if (wxcaRespSetStatus(resp, wxfeiresPhrase[type].status, reason ? reason : wxfeiresPhrase[type].phrase) != 0) return 2;
    if (dateSource) {
        char date[64];
        if (wxdtFormatDate(*dateSource, date, sizeof date) <= 0) return 2;
        if (wxcaRespAddHeader(resp, "Date", date) != 0) return 2;
    }
    if (wxcaRespAddHeader(resp, "Content-Type", contentType ? contentType : "text/html") != 0) return 2;
    if (surrogateControl && wxcaRespAddHeader(resp, "Surrogate-Control", surrogateControl) != 0) return 2;
    if (cacheControl && wxcaRespAddHeader(resp, "Cache-Control", cacheControl) != 0) return 2;
    return 0;
}

int wxfeiresDraftBrigadeFromString(wxcaDocBufListT *list, const char *text)
{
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
