// Creation, filling and release of document buffer lists.
#include "cache/admdbl.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/admmm.h"

namespace marlposta {

namespace {
// Manages lists of document buffers on two memory contexts: a metadata pool that holds the list
// and its response, and a contents context for the body buffers. Init creates both, SetBody cuts a
// body into chained buffers, and Release frees everything with the last reference. Init leaves the
// reference count at 0, so a caller must take a reference before it releases the list.
enum : uint32_t { kDefaultMetaSeg = 4096, kDefaultBufSize = 8192 };

uint32_t x_MetaSegSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->cacheTuning && in->cacheTuning->docMetadataPoolCtxSegSize)
        return in->cacheTuning->docMetadataPoolCtxSegSize;
    return kDefaultMetaSeg;
}

// A buffer size with room for at least one body byte.
uint32_t x_Usable(uint32_t size, uint32_t fallback)
{
    // A size equal to the header is refused too, as it leaves no room for data.
    return size > DocumentBufferHeaderSize ? size : fallback;
}
}  // namespace

// On a result of 0, *out is either null or a list without a contents context, so it must not be
// filled.
int Cache_DocumentBufferListInit(DocumentBufferList **out)
{
    wxmmCtx *meta = wxmmCreatePoolCtxF(wxmmUsageDocMetadata, x_MetaSegSize(), nullptr, WXMM_COMMENT);
    auto *l = static_cast<DocumentBufferList *>(wxmmMallocF(meta, sizeof(DocumentBufferList), nullptr, WXMM_COMMENT));
    *out = l;
    if (!l) return 0;
    memset(l, 0, sizeof *l);
    l->metadataCtx = meta;
    l->standalone = 1;
    l->httpContentLengthBeforeCompression = -1;
    l->bodyEncoded = 0;
    l->response = wxhtresNew(meta);
    if (!l->response) return 0;
    l->assemblyState = nullptr;
    l->assemblyCount = 0;
    l->contentsCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    return 1;
}

int32_t Cache_ReleaseDocumentBufferList(DocumentBufferList *list)
{
    // A list released once more than it was taken is an internal error.
    WXDG_ASSERT(list && list->refCount >= 1);
    if (!list || list->refCount < 1) return 0;
    if (--list->refCount > 0) return list->refCount;
    // The order matters: the response was made in the metadata context, and the list itself lives
    // there, so that context goes last, after contentsCtx has been read from the list.
    wxhtresDelete(list->response);
    wxmmFreeCtxF(list->contentsCtx, 0, WXMM_COMMENT);
    wxmmFreeCtxF(list->metadataCtx, 0, WXMM_COMMENT);
    return 0;
}

// Appends to buffers already present, but sets isSmallDocument from this call's length alone. A
// length of 0 adds no buffer.
void Cache_DocumentBufferListSetBody(DocumentBufferList *list, const char *body, uint32_t len)
{
    const uint32_t full = x_Usable(globalCfg.docBufferSize, kDefaultBufSize);
    const uint32_t small = x_Usable(globalCfg.smallDocBufferSize, full);
    // A body shorter than the small size goes into small buffers.
    const uint32_t size = len < small ? small : full;
    list->isSmallDocument = len > 0 && len < small;
    const uint32_t room = size - DocumentBufferHeaderSize;
    DocumentBufferT **link = &list->firstDataBuffer;
    while (*link) link = &(*link)->next;
    while (len) {
        auto *b = static_cast<DocumentBufferT *>(wxmmMallocF(list->contentsCtx, wxmmRequestLen(size), nullptr,
                                                             WXMM_COMMENT));
        const uint32_t take = len < room ? len : room;
        b->next = nullptr;
        b->length = static_cast<int32_t>(take);
        memcpy(b->data, body, take);
        body += take;
        len -= take;
        *link = b;
        // link points at the pointer to fill next, so the first buffer of an empty list needs no
        // case of its own.
        link = &b->next;
        ++list->numDataBuffer;
    }
}

}  // namespace marlposta
