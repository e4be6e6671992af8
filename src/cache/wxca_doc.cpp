// Stored responses and body-buffer lists: the reference-counted holders of
// a document's bodies, shared between versions and responses being sent.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "wxca_int.h"

namespace {
// DOCMETADATAPOOLCTXSEGSIZE when the configuration gives none.
constexpr uint32_t kMetaSegSize = 8192;

uint32_t x_MetaSegSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->cacheTuning && in->cacheTuning->docMetadataPoolCtxSegSize) return in->cacheTuning->docMetadataPoolCtxSegSize;
    return kMetaSegSize;
}
}  // namespace

int wxcaRespSetStatus(wxcaRespT *resp, uint32_t status, const char *reason)
{
    if (!reason) return 2;
    resp->status = status;
    resp->pReason = wxstrzCopyToMemctxF(resp->pCtx, reason);
    return 0;
}

int wxcaRespAddHeader(wxcaRespT *resp, const char *name, const char *value)
{
    if (!name || !value) return 2;
    wxcaHdrT *h = static_cast<wxcaHdrT *>(wxmmMallocF(resp->pCtx, static_cast<int32_t>(sizeof(wxcaHdrT)), &initValZero_wxmmg,
                                                      WXMM_COMMENT));
    if (!h) return 3;
    const size_t nl = strlen(name), vl = strlen(value);
    h->pName = wxstrCopyToMemctxF(resp->pCtx, 1, name, static_cast<uint32_t>(nl));
    h->pValue = wxstrCopyToMemctxF(resp->pCtx, 1, value, static_cast<uint32_t>(vl));
    if (!h->pName || !h->pValue) return 3;
    h->nameLen = static_cast<uint32_t>(nl);
    h->valueLen = static_cast<uint32_t>(vl);
    if (resp->pLast) resp->pLast->pNext = h;
    else resp->pFirst = h;
    resp->pLast = h;
    ++resp->nHdrs;
    return 0;
}

int wxcaRespSetHeaderValue(wxcaRespT *resp, wxcaHdrT *h, const char *value)
{
    if (!value) return 2;
    const size_t vl = strlen(value);
    char *v = wxstrCopyToMemctxF(resp->pCtx, 1, value, static_cast<uint32_t>(vl));
    if (!v) return 3;
    h->pValue = v;
    h->valueLen = static_cast<uint32_t>(vl);
    return 0;
}

void wxcaRespRemoveHeader(wxcaRespT *resp, const char *name)
{
    wxcaHdrT *prev = nullptr;
    for (wxcaHdrT *h = resp->pFirst; h;) {
        wxcaHdrT *next = h->pNext;
        if (strcasecmp(h->pName, name) == 0) {
            if (prev) prev->pNext = next;
            else resp->pFirst = next;
            if (resp->pLast == h) resp->pLast = prev;
            if (resp->nHdrs) --resp->nHdrs;
        } else {
            prev = h;
        }
        h = next;
    }
}

const char *wxcaRespFindHeader(const wxcaRespT *resp, const char *name)
{
    // Most names already differ in their first letter, which spares the
    // whole comparison (a null name is left to it).
    const uint8_t first = g_tolower_wxstr[static_cast<uint8_t>(*name)];
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext)
        if ((!h->pName || g_tolower_wxstr[static_cast<uint8_t>(*h->pName)] == first) && wxstrzciEqualF(h->pName, name))
            return h->pValue;
    return nullptr;
}

int64_t wxcaRespContentLength(const wxcaRespT *resp)
{
    const char *v = wxcaRespFindHeader(resp, "Content-Length");
    if (!v) return -1;
    while (*v == ' ' || *v == '\t') ++v;
    if (*v < '0' || *v > '9') return -1;
    int64_t n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (*v - '0');
    }
    return n;
}

void wxcaRespSetSearchKeys(wxcaRespT *resp, const wxtx *keys, uint32_t count)
{
    wxcaSkListT *l = static_cast<wxcaSkListT *>(
        wxmmMallocF(resp->pCtx, static_cast<int32_t>(sizeof(wxcaSkListT)), &initValZero_wxmmg, WXMM_COMMENT));
    l->keys = static_cast<wxtx *>(wxmmMallocF(resp->pCtx, wxmmRequestArrayLen(count ? count : 1, sizeof(wxtx)),
                                              &initValZero_wxmmg, WXMM_COMMENT));
    for (uint32_t i = 0; i < count; ++i)
        l->keys[i] = wxtx{keys[i].len, wxstrCopyToMemctxF(resp->pCtx, 1, keys[i].ptr, keys[i].len)};
    l->count = count;
    resp->searchKeys = l;
}

void Cache_DocumentBufferListInit(wxcaDocBufListT **out)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageDocMetadata, x_MetaSegSize(), nullptr, WXMM_COMMENT);
    wxcaDocBufListT *l = static_cast<wxcaDocBufListT *>(
        wxmmMallocF(pool, static_cast<int32_t>(sizeof(wxcaDocBufListT)), &initValZero_wxmmg, WXMM_COMMENT));
    l->poolCtx = pool;
    l->bodyCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    l->response.pCtx = pool;
    l->IsDangling = 1;
    l->httpContentLengthBeforeCompression = -1;
    l->refCount = 0;
    wxcaCountList_x(1);
    *out = l;
}

int Cache_DocumentBufferListCopy(wxcaDocBufListT *dst, const wxcaDocBufListT *src, uint32_t copyBody)
{
    for (const wxcaHdrT *h = src->response.pFirst; h; h = h->pNext)
        if (wxcaRespAddHeader(&dst->response, h->pName, h->pValue) != 0) return 2;
    if (src->response.pReason) wxcaRespSetStatus(&dst->response, src->response.status, src->response.pReason);
    if (src->response.searchKeys)
        wxcaRespSetSearchKeys(&dst->response, src->response.searchKeys->keys, src->response.searchKeys->count);
    dst->esiType = src->esiType;
    dst->creationTime = src->creationTime;
    dst->populationTimestamp = src->populationTimestamp;
    dst->responseTimestamp = src->responseTimestamp;
    dst->expirationTimestamp = src->expirationTimestamp.load();
    dst->removalTimestamp = src->removalTimestamp.load();
    if (copyBody) {
        wxmmFreeCtxF(dst->bodyCtx, 1, WXMM_COMMENT);
        memset(&dst->body, 0, sizeof dst->body);
        for (const wxcaBufT *b = src->body.pFirst; b; b = b->pNext) wxcaBodyAppend(dst, b->pData, b->len, b->size);
    }
    return 0;
}

int32_t Cache_ReleaseDocumentBufferList(wxcaDocBufListT *list)
{
    // One step that reads the count and takes the hold away, so two
    // threads that give back the last two holds cannot both see 1, and a
    // hold given back that nobody took is caught without changing the count.
    int32_t held = list->refCount.load(std::memory_order_relaxed);
    do {
        if (held < 1) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, held, wxdgasrtEnd);
            return 0;
        }
    } while (!list->refCount.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed));
    const int32_t left = held - 1;
    if (left == 0) {
        if (list->identityCopy) (void)Cache_ReleaseDocumentBufferList(list->identityCopy);
        if (list->xsltResult) (void)Cache_ReleaseDocumentBufferList(list->xsltResult);
        wxmmFreeCtxF(list->bodyCtx, 0, WXMM_COMMENT);
        wxmmFreeCtxF(list->poolCtx, 0, WXMM_COMMENT);
        wxcaCountList_x(-1);
    }
    return left;
}

void wxcaBodyAppend(wxcaDocBufListT *list, const char *data, uint32_t len, uint32_t bufSize)
{
    if (bufSize == 0) bufSize = len ? len : 1;
    while (len > 0) {
        const uint32_t n = len < bufSize ? len : bufSize;
        wxcaBufT *b = static_cast<wxcaBufT *>(
            wxmmMallocF(list->bodyCtx, static_cast<int32_t>(sizeof(wxcaBufT)), &initValZero_wxmmg, WXMM_COMMENT));
        b->pData = static_cast<char *>(wxmmMallocF(list->bodyCtx, wxmmRequestLen(bufSize), nullptr, WXMM_COMMENT));
        b->size = bufSize;
        b->len = n;
        memcpy(b->pData, data, n);
        if (list->body.pLast) list->body.pLast->pNext = b;
        else list->body.pFirst = b;
        list->body.pLast = b;
        ++list->body.nBufs;
        list->body.dataLen += n;
        data += n;
        len -= n;
    }
}

void wxcaSetDocumentTimestamps(wxcaDocBufListT *list, int64_t creationTime, int64_t ageAdjustedTick,
                               int64_t receiveTick, int64_t expirationTick, int64_t removalTick)
{
    list->creationTime = creationTime;
    list->responseTimestamp = ageAdjustedTick;
    list->populationTimestamp = receiveTick;
    list->removalTimestamp = removalTick;
    list->expirationTimestamp = expirationTick < removalTick ? expirationTick : removalTick;
}

void wxcaObsoleteDocumentHeader(wxcaDocT *doc) { doc->bDocObsolete = 1; }
