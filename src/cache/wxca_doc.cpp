// Stored responses and body-buffer lists: the reference-counted holders of
// a document's bodies, shared between versions and responses being sent.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "wxca_int.h"

namespace {
// DOCMETADATAPOOLCTXSEGSIZE when the configuration gives none: the list
// record, the stored response record, a usual head and a small body fit
// one segment of this class.
constexpr uint32_t kMetaSegSize = 4096;

}  // namespace

uint32_t wxcaMetaSegSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->cacheTuning && in->cacheTuning->docMetadataPoolCtxSegSize) return in->cacheTuning->docMetadataPoolCtxSegSize;
    return kMetaSegSize;
}

int64_t wxcaStoredContentLength(wxhtresT *resp)
{
    const wxtx *t = resp ? wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_ContentLength)) : nullptr;
    if (!t || !t->ptr) return -1;
    const char *v = t->ptr, *end = t->ptr + t->len;
    while (v < end && (*v == ' ' || *v == '\t')) ++v;
    if (v == end || *v < '0' || *v > '9') return -1;
    int64_t n = 0;
    for (; v < end && *v >= '0' && *v <= '9'; ++v) {
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (*v - '0');
    }
    return n;
}

int wxcaStoredAddHeader(wxhtresT *resp, const wxtx *name, const wxtx *value)
{
    if (!resp || wxtxIsMissingOrEmpty(name) || !value) return 2;
    // The record's own header list: the HTTP layer adds to a response only
    // by type, in the type's spelling, and a stored name keeps its own.
    const int r = wxhthdrAddItemByName(&resp->headers, name, value, nullptr);
    return r == wxhtOK ? 0 : 3;
}

uint64_t wxcaStoredLinesLen(wxhtresT *resp)
{
    uint64_t n = 0;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(resp); it; it = wxhtresGetNextHeader(it))
        if (const wxtx *v = wxhtresGetHeaderValue(it)) n += uint64_t{it->name.len} + v->len + 4;
    return n;
}

int wxcaStoredAddHeaderAt(wxhtresT *resp, char *room, const wxtx *name, const wxtx *value)
{
    if (!resp || !room || wxtxIsMissingOrEmpty(name) || !value) return 2;
    const int r = wxhthdrAddItemByNameAt(&resp->headers, room, name, value, nullptr);
    return r == wxhtOK ? 0 : 3;
}

int wxcaStoredSetStatus(wxhtresT *resp, uint32_t status, const char *reason)
{
    if (!resp) return 2;
    const wxtx r = {reason ? static_cast<uint32_t>(strlen(reason)) : 0u, const_cast<char *>(reason ? reason : "")};
    // A list's pool opens a segment of the reason's size, not a whole
    // metadata segment, when its newest one has no room left for it.
    if (r.len) wxmmPoolReserveF(resp->memCtx, wxmmRequestLen(wxcaPoolBlockCost(r.len)), WXMM_COMMENT);
    return wxhtresSetFields(resp, nullptr, status, &r) == wxhtOK ? 0 : 2;
}

int wxcaStoredAddKnown(wxhtresT *resp, uint32_t type, const char *value)
{
    if (!resp || !value) return 2;
    const wxtx v = {static_cast<uint32_t>(strlen(value)), const_cast<char *>(value)};
    return wxhtresAddHeader(resp, type, &v) == wxhtOK ? 0 : 2;
}

void wxcaStoredRemoveHeader(wxhtresT *resp, const wxtx *name)
{
    const uint32_t type = wxhthdrNameToType(name);
    if (type) {
        wxhtresRemoveHeader(resp, type);
        return;
    }
    for (wxhthdrItemT *it = wxhtresFindFirstHeaderByName(resp, name); it; it = wxhtresFindNextHeaderByName(name, it))
        it->flags |= WXHT_ITEM_DISABLED;
}

wxtx wxcaStoredReason(wxhtresT *resp, char *buf, uint32_t size)
{
    if (!resp) return wxtx{0, buf};
    // The status line's head ("HTTP/<major>.<minor> <code>") holds no space
    // past the one before the code and is at most 37 bytes, so a reason
    // with room for the longest head is the line's own as it stands: taken
    // without writing the line out.  Every hit's head asks for it.
    const wxtx *r = wxhtresGetReason(resp);
    if (!r->ptr || r->len == 0) return wxtx{0, buf};
    if (uint64_t{r->len} + 40 <= size) {
        memcpy(buf, r->ptr, r->len);
        return wxtx{r->len, buf};
    }
    if (wxhtresStatusLinePrintSz(resp, nullptr) > size) return wxtx{0, buf};
    wxtx b = {size, buf};
    const uint32_t n = wxhtresStatusLineToBuffer(resp, nullptr, &b, 0);
    // "HTTP/1.1 <code> <reason>": the reason follows the second space.
    const char *sp = static_cast<const char *>(memchr(buf, ' ', n));
    sp = sp ? static_cast<const char *>(memchr(sp + 1, ' ', static_cast<size_t>(buf + n - (sp + 1)))) : nullptr;
    if (!sp) return wxtx{0, buf};
    return wxtx{static_cast<uint32_t>(buf + n - (sp + 1)), const_cast<char *>(sp + 1)};
}

void wxcaStoreSearchKeys(wxhtresT *resp)
{
    const int quiet = wxhtQuietParse;
    wxhtQuietParse = 1;
    for (wxhthdrItemT *it = wxhtresFindHeader(resp, wxhtH_SurrogateKey); it; it = wxhtresFindNextHeader(it))
        (void)wxhtresParseSurrogateKey(resp, it);
    wxhtQuietParse = quiet;
}

uint64_t wxcaPoolBlockCost(uint64_t len) { return ((len + 7) & ~uint64_t{7}) + poolCtxHdrSize_wxmmg; }

namespace {
// The list's record, 8-aligned, and the response record behind it.
constexpr uint64_t x_ListRecordLen = (sizeof(wxcaDocBufListT) + 7) & ~uint64_t{7};
uint64_t x_ListRecordsLen(void) { return x_ListRecordLen + wxhtresStoredStructSize(); }
// Every stored document keeps a fill's first segment for as long as it is
// cached: a field more in either record takes it a class up.
static_assert(genCtxHdrSize_wxmmg + poolCtxHdrSize_wxmmg + x_ListRecordLen + ((sizeof(wxhtresT) + 7) & ~size_t{7}) <=
                  896,
              "a fill's list and response records take a first segment of the 896-byte class");

// The list and its empty response record in a pool whose first segment
// is a block of firstSize bytes (0: the metadata segment size).
void x_ListInit(wxcaDocBufListT **out, uint32_t firstSize)
{
    const uint32_t seg = wxcaMetaSegSize();
    wxmmCtx *pool = wxmmCreatePoolCtxSizedF(wxmmUsageDocMetadata, firstSize && firstSize < seg ? firstSize : seg, seg,
                                            nullptr, WXMM_COMMENT);
    // The list and its response record side by side in one block: a
    // block header a list rather than one a record.
    char *blk = static_cast<char *>(
        wxmmMallocF(pool, static_cast<int32_t>(x_ListRecordsLen()), &initValZero_wxmmg, WXMM_COMMENT));
    wxcaDocBufListT *l = reinterpret_cast<wxcaDocBufListT *>(blk);
    l->poolCtx = pool;
    // The body's own context is made only for a body that does not fit
    // beside the head (wxcaNewBodyBuf).
    l->bodyCtx = nullptr;
    // Version 1.1 and status 0 until the list is given its own: a copy of
    // the record (its status line written and read again) then always
    // parses.  The record is composed once and kept: sized to what it
    // holds, without a text pool or a header type table.
    l->response = wxhtresNewStoredAt(pool, blk + x_ListRecordLen);
    (void)wxhtresSetFields(l->response, nullptr, 0, nullptr);
    l->IsDangling = 1;
    l->httpContentLengthBeforeCompression = -1;
    l->refCount = 0;
    wxcaCountList_x(1);
    *out = l;
}
}  // namespace

void Cache_DocumentBufferListInit(wxcaDocBufListT **out) { x_ListInit(out, 0); }

void wxcaDocBufListInitForFill(wxcaDocBufListT **out)
{
    // The two records in their one block and the segment's header: the
    // smallest class that holds them, a fine class (896 bytes), whose
    // rounding a reserve would only carry to the next one.  An empty
    // record's status line takes nothing (it is written from the record's
    // fields), a filled head's reason goes with its lines into the room
    // the filler reserves, and a status set on the list otherwise reserves
    // its reason's room (wxcaStoredSetStatus).
    x_ListInit(out, static_cast<uint32_t>(genCtxHdrSize_wxmmg + wxcaPoolBlockCost(x_ListRecordsLen())));
}

void wxcaDocBufListReserve(wxcaDocBufListT *list, uint64_t bytes)
{
    if (!list || !bytes) return;
    wxmmPoolReserveF(list->poolCtx, wxmmRequestLen(bytes), WXMM_COMMENT);
}

int Cache_DocumentBufferListCopy(wxcaDocBufListT *dst, const wxcaDocBufListT *src, uint32_t copyBody)
{
    // Header by header rather than wxhtresDuplicate: the copy keeps only
    // the headers, as the source does, without a second special-header
    // pass that would report again what the first reported.
    wxhtresT *from = src->response, *to = dst->response;
    char line[wxcaReasonRoom];
    const wxtx reason = wxcaStoredReason(from, line, sizeof line);
    const uint32_t status = wxhtresGetStatusCode(from);
    // The reason and the lines side by side in one block, as the stored
    // head they come from keeps them: a block header a head rather than
    // one a line.
    const uint64_t len = reason.len + wxcaStoredLinesLen(from);
    char *room = len ? static_cast<char *>(wxmmMallocF(to->memCtx, wxmmRequestLen(len), nullptr, WXMM_COMMENT))
                     : nullptr;
    (void)wxhtresSetFieldsAt(to, nullptr, status, &reason, room);
    if (room) room += reason.len;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(from); it; it = wxhtresGetNextHeader(it)) {
        const wxtx *v = wxhtresGetHeaderValue(it);
        if (wxcaStoredAddHeaderAt(to, room, &it->name, v) != 0) return 2;
        room += it->name.len + v->len + 4;
    }
    if (wxhtresGetNumberSurrogateKeySearchKeyByHeader(from)) wxcaStoreSearchKeys(to);
    dst->esiType = src->esiType;
    dst->creationTime = src->creationTime;
    dst->populationTimestamp = src->populationTimestamp;
    dst->responseTimestamp = src->responseTimestamp;
    dst->expirationTimestamp = src->expirationTimestamp.load();
    dst->removalTimestamp = src->removalTimestamp.load();
    if (copyBody) {
        // The body the copy had goes: its own context is emptied, buffers
        // beside the head stay with the pool until the list goes.
        if (dst->bodyCtx) wxmmFreeCtxF(dst->bodyCtx, 1, WXMM_COMMENT);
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
        wxhtresDelete(list->response);
        if (list->bodyCtx) wxmmFreeCtxF(list->bodyCtx, 0, WXMM_COMMENT);
        wxmmFreeCtxF(list->poolCtx, 0, WXMM_COMMENT);
        wxcaCountList_x(-1);
    }
    return left;
}

namespace {
wxmmCtx *x_BodyBufCtx(wxcaDocBufListT *list, uint32_t size)
{
    // The buffer's record and its bytes, each behind a pool block header.
    const uint64_t need = ((sizeof(wxcaBufT) + 7) & ~uint64_t{7}) + poolCtxHdrSize_wxmmg + ((uint64_t{size} + 7) & ~uint64_t{7});
    if (!list->bodyCtx && wxmmGetPoolRoom(list->poolCtx) >= need) return list->poolCtx;
    if (!list->bodyCtx) list->bodyCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    return list->bodyCtx;
}
}  // namespace

wxcaBufT *wxcaNewBodyBuf(wxcaDocBufListT *list, uint64_t left, uint32_t bufSize, uint32_t extra, int mayFile)
{
    constexpr uint32_t kFileBufMax = 262144;
    const uint32_t fileMin = mayFile ? wxmmMemFileMinLen() : 0;
    const int inFile = fileMin != 0 && left >= fileMin;
    uint32_t size = bufSize;
    if (inFile) size = left < kFileBufMax ? static_cast<uint32_t>(left) + extra : kFileBufMax;
    else if (left > 0 && left < bufSize) size = static_cast<uint32_t>(left) + extra;
    wxmmCtx *m = x_BodyBufCtx(list, size);
    wxcaBufT *b = static_cast<wxcaBufT *>(
        wxmmMallocF(m, static_cast<int32_t>(sizeof(wxcaBufT)), &initValZero_wxmmg, WXMM_COMMENT));
    b->pData = static_cast<char *>(inFile ? wxmmMallocFileF(m, wxmmRequestLen(size), WXMM_COMMENT)
                                          : wxmmMallocF(m, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    b->size = size;
    b->len = 0;
    return b;
}

void wxcaBodyAppend(wxcaDocBufListT *list, const char *data, uint32_t len, uint32_t bufSize)
{
    if (bufSize == 0) bufSize = len ? len : 1;
    while (len > 0) {
        const uint32_t n = len < bufSize ? len : bufSize;
        wxcaBufT *b = wxcaNewBodyBuf(list, 0, bufSize, 0, 0);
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
