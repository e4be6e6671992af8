// The tag-info chain of a fetched body: one plain-data entry per body
// bucket, sixteen entries to a chunk, so that page assembly and the
// response processors can walk a body that was not parsed for markup (or
// whose parse failed) the same way as a parsed one.  The chain is kept
// with the body list (its pTagStore), in page assembly's chunk format;
// the origin fetch, a transformation's output and the preseeded
// documents have it built here.
#include "ppc.h"

#include <cstring>

#include "cache/wxca.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace {
PPC_TagInfoChunk *x_NewChunk(wxmmCtx *mctx)
{
    return static_cast<PPC_TagInfoChunk *>(
        wxmmMallocF(mctx, static_cast<int32_t>(sizeof(PPC_TagInfoChunk)), &initValZero_wxmmg, WXMM_COMMENT));
}

// Fills chunks from c on; the count of the chunk filled last, -1 when a
// chunk could not be had.
int32_t x_Fill(PPC_TagInfoChunk *c, const wxcaBodyT *body, wxmmCtx *mctx)
{
    c->next = nullptr;
    c->count = 0;
    for (const wxcaBufT *b = body ? body->pFirst : nullptr; b; b = b->pNext) {
        if (c->count == PPC_ChunkBlocks) {
            PPC_TagInfoChunk *n = x_NewChunk(mctx);
            if (!n) return -1;
            c->next = n;
            c = n;
            c->count = 0;
        }
        PPC_TagInfoBlock *e = &c->blocks[c->count++];
        memset(e, 0, sizeof *e);
        e->kind = PPC_TAG_PLAINDATA;
        e->u.plain.data = b->pData;
        e->u.plain.len = static_cast<int32_t>(b->len);
    }
    return c->count;
}
}  // namespace

int32_t wxbeBuildTagChain(PPC_TreeStore *store, const wxcaBodyT *body, wxmmCtx *mctx, int append)
{
    if (!store) return -1;
    if (!store->current) store->current = &store->first;
    if (!append) {
        // The chain starts over: a current chunk left from before would
        // no longer be part of it, and what is appended after it lost.
        store->current = &store->first;
        return x_Fill(&store->first, body, mctx);
    }
    PPC_TagInfoChunk *start = store->current;
    if (start->count != 0) {
        // After the parsed tree: a chunk of its own, linked after the
        // current one (whatever followed it stays behind the new chunks).
        PPC_TagInfoChunk *n = x_NewChunk(mctx);
        if (!n) return -1;
        PPC_TagInfoChunk *rest = start->next;
        start->next = n;
        store->current = n;
        const int32_t last = x_Fill(n, body, mctx);
        if (last < 0) return last;
        PPC_TagInfoChunk *tail = n;
        while (tail->next) tail = tail->next;
        tail->next = rest;
        return last;
    }
    PPC_TagInfoChunk *rest = start->next;
    const int32_t last = x_Fill(start, body, mctx);
    if (last < 0) return last;
    PPC_TagInfoChunk *tail = start;
    while (tail->next) tail = tail->next;
    tail->next = rest;
    return last;
}

namespace {
PPC_TreeStore *x_Store(wxcaDocBufListT *list)
{
    if (!list->pTagStore) {
        list->pTagStore = static_cast<PPC_TreeStore *>(wxmmMallocF(
            list->poolCtx, static_cast<int32_t>(sizeof(PPC_TreeStore)), &initValZero_wxmmg, WXMM_COMMENT));
        if (list->pTagStore) PPC_TreeStoreInit(list->pTagStore);
    }
    return list->pTagStore;
}
}  // namespace

int wxesListIsRedirect(const wxcaDocBufListT *list)
{
    // A list without a response record counts as a 200.
    const uint32_t st = wxhtresGetStatusCode(list->response) ? wxhtresGetStatusCode(list->response) : 200;
    return (st >= 300 && st <= 303) || st == 307 ? 1 : 0;
}

int wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags)
{
    if (!list) return -1;
    PPC_TreeStore *store = x_Store(list);
    if (!store) return -1;
    // A fragment's redirect keeps the template made of its Location and
    // gets its body's entries after it.
    const int append = flags && wxesListIsRedirect(list) ? 1 : 0;
    return wxbeBuildTagChain(store, list->body.pFirst ? &list->body : nullptr, list->poolCtx, append);
}

int AppendTagInfoBrigade_x(wxcaDocBufListT *list)
{
    if (!list) return -1;
    PPC_TreeStore *store = x_Store(list);
    if (!store) return -1;
    return wxbeBuildTagChain(store, list->body.pFirst ? &list->body : nullptr, list->poolCtx, 1);
}
