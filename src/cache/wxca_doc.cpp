// Cache keys, the document table, versions and body-buffer lists.
// INCOMPLETE: plain documents only, in a fixed table; see wxca.h.
#include "wxca.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// Bucket count of the table until it is sized from the memory limit.
constexpr uint32_t kBuckets = 1021;
constexpr uint32_t kOwnerSlots = 101;
constexpr int64_t  kNever = 0x7fffffff;

wxmmCtx   *s_tableCtx = nullptr;
wxcaDocT **s_table = nullptr;

void x_EnsureTable(void)
{
    if (s_table) return;
    s_tableCtx = wxmmCreateCtxF(wxmmUsageCacheIndex, WXMM_COMMENT);
    s_table = static_cast<wxcaDocT **>(wxmmMallocF(s_tableCtx, static_cast<int32_t>(kBuckets * sizeof(wxcaDocT *)),
                                                   &initValZero_wxmmg, WXMM_COMMENT));
}

int64_t x_Tick(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

bool x_Same(const wxtx &a, const wxtx &b) { return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0); }

bool x_BasicEqual(const wxcaKeyT *a, const wxcaKeyT *b)
{
    return x_Same(a->URI, b->URI) && x_Same(a->SiteName, b->SiteName) && x_Same(a->Method, b->Method) &&
           x_Same(a->PostBody, b->PostBody);
}

bool x_IsGet(const wxtx &m) { return m.len == 3 && memcmp(m.ptr, "GET", 3) == 0; }

char *x_Put(char *at, const wxtx &t)
{
    if (t.len) memcpy(at, t.ptr, t.len);
    return at + t.len;
}

// The printable form: "/" and the site, the URI and a blank, the method
// part for methods other than GET, and for the full form the multi-version
// part and ";gp" for a compressed variant.  The views of the parts within
// the text are returned through the out pointers when given.
uint32_t x_Compose(const wxcaKeyT *key, int basicOnly, char *buf, wxtx *site, wxtx *uri, wxtx *body, wxtx *method,
                   wxtx *mv)
{
    char *p = buf;
    if (key->SiteName.len) {
        *p++ = '/';
        if (site) *site = wxtx{key->SiteName.len, p};
        p = x_Put(p, key->SiteName);
    }
    if (key->URI.len) {
        if (uri) *uri = wxtx{key->URI.len, p};
        p = x_Put(p, key->URI);
        *p++ = ' ';
    }
    if (key->Method.len && !x_IsGet(key->Method)) {
        if (method) *method = wxtx{key->Method.len, p};
        p = x_Put(p, key->Method);
        *p++ = ';';
        *p++ = ';';
        if (key->PostBody.len) {
            *p++ = ';';
            if (body) *body = wxtx{key->PostBody.len, p};
            p = x_Put(p, key->PostBody);
            *p++ = ';';
            *p++ = ';';
        } else {
            *p++ = ';';
        }
    }
    if (!basicOnly) {
        if (mv) *mv = wxtx{key->MultiVersion.len, p};
        p = x_Put(p, key->MultiVersion);
        if (key->Compressed) {
            *p++ = ';';
            *p++ = 'g';
            *p++ = 'p';
        }
    }
    *p = '\0';
    return static_cast<uint32_t>(p - buf);
}

uint32_t x_PartsLen(const wxcaKeyT *key, int basicOnly)
{
    uint32_t n = key->SiteName.len + key->URI.len + key->Method.len + key->PostBody.len + 30;
    if (!basicOnly) n += key->MultiVersion.len;
    return n;
}

wxtx *x_GetPrintable(wxcaKeyT *key, int basicOnly)
{
    wxtx *slot = basicOnly ? &key->traditionalBasicKey : &key->traditionalKey;
    if (slot->len) return slot;
    wxmmCtx *ctx = key->memCtx ? key->memCtx : pDefaultCtx_wxmmg;
    const uint32_t size = x_PartsLen(key, basicOnly);
    char *buf = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    slot->len = x_Compose(key, basicOnly, buf, nullptr, nullptr, nullptr, nullptr, nullptr);
    slot->ptr = buf;
    return slot;
}

// The document's own key: one buffer in its context holds the printable
// basic form, and the parts point into it.
void x_CopyKeyBasic(wxcaKeyT *dst, const wxcaKeyT *src)
{
    const uint32_t size = x_PartsLen(src, 1);
    char *buf = static_cast<char *>(wxmmMallocF(dst->memCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    wxtx site{}, uri{}, body{}, method{};
    const uint32_t len = x_Compose(src, 1, buf, &site, &uri, &body, &method, nullptr);
    dst->SiteName = site;
    dst->URI = uri;
    dst->PostBody = body;
    if (x_IsGet(src->Method)) {
        memcpy(dst->methodBuf, "GET", 3);
        dst->Method = wxtx{3, dst->methodBuf};
    } else {
        dst->Method = method;
    }
    dst->MultiVersion = WXTX_NULL;
    dst->Compressed = 0;
    dst->traditionalKey = wxtx{len, buf};
    dst->traditionalBasicKey = WXTX_NULL;
    dst->bPartsInKeyText = 1;
}

uint64_t x_Hash(uint64_t seed, const wxtx &t) { return t.len ? Utl_Hash(static_cast<int32_t>(t.len), t.ptr, seed) : seed; }
}  // namespace

// ---- Keys ------------------------------------------------------------------

wxtx *wxcakeyGetTraditionalKey(wxcaKeyT *key, uint32_t) { return x_GetPrintable(key, 0); }

wxtx *wxcakeyGetTraditionalBasicKey(wxcaKeyT *key, uint32_t) { return x_GetPrintable(key, 1); }

uint64_t wxcakeyHashBasicKey(const wxcaKeyT *key)
{
    uint64_t h = x_Hash(0, key->SiteName);
    h = x_Hash(h, key->URI);
    h = x_Hash(h, key->Method);
    return x_Hash(h, key->PostBody);
}

// ---- Stored responses and bodies ---------------------------------------------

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
    h->pName = wxstrzCopyToMemctxF(resp->pCtx, name);
    h->pValue = wxstrzCopyToMemctxF(resp->pCtx, value);
    if (resp->pLast) resp->pLast->pNext = h;
    else resp->pFirst = h;
    resp->pLast = h;
    ++resp->nHdrs;
    return 0;
}

const char *wxcaRespFindHeader(const wxcaRespT *resp, const char *name)
{
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext)
        if (wxstrzciEqualF(h->pName, name)) return h->pValue;
    return nullptr;
}

void Cache_DocumentBufferListInit(wxcaDocBufListT **out)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageDocMetadata, 8192, nullptr, WXMM_COMMENT);
    wxcaDocBufListT *l = static_cast<wxcaDocBufListT *>(
        wxmmMallocF(pool, static_cast<int32_t>(sizeof(wxcaDocBufListT)), &initValZero_wxmmg, WXMM_COMMENT));
    l->poolCtx = pool;
    l->bodyCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    l->response.pCtx = pool;
    l->IsDangling = 1;
    l->httpContentLengthBeforeCompression = -1;
    l->refCount = 0;
    *out = l;
}

int32_t Cache_ReleaseDocumentBufferList(wxcaDocBufListT *list)
{
    if (list->refCount < 1) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, list->refCount, wxdgasrtEnd);
        return 0;
    }
    const int32_t left = --list->refCount;
    if (left == 0) {
        wxmmFreeCtxF(list->bodyCtx, 0, WXMM_COMMENT);
        wxmmFreeCtxF(list->poolCtx, 0, WXMM_COMMENT);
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
        b->pData = static_cast<char *>(wxmmMallocF(list->bodyCtx, static_cast<int32_t>(bufSize), nullptr, WXMM_COMMENT));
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

// ---- Documents ------------------------------------------------------------

int wxcaInsertDocument(wxcaKeyT *key, uint32_t keyType, const wxcaInsertParamsT *params, wxcaDocT **out)
{
    *out = nullptr;
    if (keyType != 0) return 8;   // masters and slaves come with the full store
    x_EnsureTable();
    const uint64_t h = wxcakeyHashBasicKey(key);
    const uint32_t bucket = params && params->bucket >= 0 ? static_cast<uint32_t>(params->bucket % kBuckets)
                                                          : static_cast<uint32_t>(h % kBuckets);
    for (wxcaDocT *d = s_table[bucket]; d; d = d->pNextDocument)
        if (!d->bDocObsolete && x_BasicEqual(&d->key, key)) return wxcaInsertExists;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocRoot, WXMM_COMMENT);
    wxcaDocT *doc = static_cast<wxcaDocT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaDocT)), &initValZero_wxmmg, WXMM_COMMENT));
    doc->memCtx = ctx;
    doc->key.memCtx = ctx;
    CondVar_Init(&doc->updateCondVar);
    x_CopyKeyBasic(&doc->key, key);
    doc->site = params ? params->site : nullptr;
    doc->cacheReason = params ? params->cacheReason : 0;
    doc->ownerSlotIndex = params && params->bucket >= 0 && params->ownerSlot >= 0
                              ? static_cast<uint64_t>(params->ownerSlot)
                              : h % kOwnerSlots;
    const int64_t now = x_Tick();
    doc->bInUpdate = 1;
    doc->docType = 0;
    doc->bRecordingInvs = 1;
    doc->startRecInvTimestamp = now;
    doc->minInvExpTimestamp = kNever;
    doc->minInvRemTimestamp = kNever;
    doc->lastCacheHitTimestamp = now;
    doc->filterCheckTimestamp = now;
    doc->popularity = 1;
    doc->maxRefExpTTL = -1;
    doc->maxRefTotalTTL = -1;
    doc->docSource = wxcaDocSourceFetched;
    doc->pNextDocument = s_table[bucket];
    s_table[bucket] = doc;
    *out = doc;
    return 0;
}

int Cache_LookupDocumentWithBasicKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot)
{
    x_EnsureTable();
    const uint64_t h = wxcakeyHashBasicKey(key);
    if (bucket) *bucket = static_cast<int64_t>(h % kBuckets);
    if (ownerSlot) *ownerSlot = static_cast<int64_t>(h % kOwnerSlots);
    for (wxcaDocT *d = s_table[h % kBuckets]; d; d = d->pNextDocument) {
        if (d->bDocObsolete || !x_BasicEqual(&d->key, key)) continue;
        *out = d;
        if (d->docType == 0) ++d->popularity;
        return d->docType == 0 ? wxcaLookupFound : d->docType == 1 ? wxcaLookupEmptyMaster : wxcaLookupFullMaster;
    }
    return wxcaLookupNotFound;
}

int wxcaLinkBufferList(wxcaDocT *doc, const wxtx *versionName, wxcaDocBufListT *list)
{
    wxcaVerT *v = doc->pDocVersionList;
    if (!v) {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocVersion, WXMM_COMMENT);
        v = static_cast<wxcaVerT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaVerT)), &initValZero_wxmmg, WXMM_COMMENT));
        v->memCtx = ctx;
        v->pNext = doc->pDocVersionList;
        doc->pDocVersionList = v;
        ++doc->numVersions;
    }
    if (v->pBufList == list) return 0;
    if (v->pBufList) {
        v->pBufList->IsDangling = 1;
        Cache_ReleaseDocumentBufferList(v->pBufList);
    }
    ++list->refCount;
    v->pBufList = list;
    list->IsDangling = 0;
    (void)versionName;
    return 0;
}

void Cache_EndRecordingInvs(wxcaDocT *doc) { doc->bRecordingInvs = 0; }
