// The parse of a fetched body as the origin fetch hands it over: a body
// list's markup parsed into the list's own tree (and stripped from a body
// whose markup fails), and the template of a fragment's redirect.  The
// fetch sees neither the body input nor the tree store, only the list.
#include "ppc.h"

#include <cstdio>

#include "cache/wxca.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace {
// Parses the body's markup into the list's own tree: 0 when it parses.
// The tree is kept with the body it points into, so that every request
// that assembles the page walks it instead of parsing the body again; the
// plain-data entries of the body are appended after it.  A body parsed
// already keeps its tree, which readers may be walking.
int x_MarkupParses(wxcaDocBufListT *l)
{
    if (l->pTagStore && l->pTagStore->templateRoot) return 0;
    if (!l->pTagStore) {
        l->pTagStore = static_cast<PPC_TreeStore *>(
            wxmmMallocF(l->poolCtx, static_cast<int32_t>(sizeof(PPC_TreeStore)), nullptr, WXMM_COMMENT));
        if (!l->pTagStore) return 1;
        PPC_TreeStoreInit(l->pTagStore);
    }
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    PPC_Input in;
    PPC_InputInit(&in, m);
    int rc = 0;
    for (const wxcaBufT *b = l->body.pFirst; b && rc == 0; b = b->pNext)
        if (b->len) rc = PPC_InputAddChunk(&in, b->pData, static_cast<int32_t>(b->len), nullptr);
    PPC_TreeStore *store = l->pTagStore;
    store->bWarnUnknown = 1;   // this parse runs once for each body that arrives
    // The chunk array is the parse's only; the blocks and the values they
    // copy go with the list.
    if (rc == 0) rc = ESI_DoParsing(store, &in, l->poolCtx) != 0 || !store->templateRoot ? 1 : 0;
    if (rc != 0) store->templateRoot = nullptr;
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
    return rc;
}

// Where the kept bytes of a stripped body go: back into the body's own
// buffers, from the front.  The write position never passes the bytes
// still to be read, so the copy works in place.
struct x_Compact {
    const PPC_Input *in;
    int32_t          chunk, at;   // write position
    uint64_t         total;
};

void x_KeepRange(void *arg, int32_t offset, int32_t len)
{
    x_Compact *w = static_cast<x_Compact *>(arg);
    const PPC_Input *in = w->in;
    int32_t rc = PPC_InputChunkAt(in, offset);
    for (int32_t i = 0; i < len; ++i) {
        const int32_t o = offset + i;
        while (o >= in->chunks[rc].start + in->chunks[rc].len) ++rc;
        while (w->at == in->chunks[w->chunk].len) {
            ++w->chunk;
            w->at = 0;
        }
        const_cast<char *>(in->chunks[w->chunk].data)[w->at++] = in->chunks[rc].data[o - in->chunks[rc].start];
    }
    w->total += static_cast<uint64_t>(len);
}

// A body whose markup does not parse loses its ESI markup (what a client
// that does not assemble should get), and its Content-Length follows.
void x_StripMarkup(wxcaDocBufListT *l)
{
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    PPC_Input in;
    PPC_InputInit(&in, m);
    int rc = 0;
    for (wxcaBufT *b = l->body.pFirst; b && rc == 0; b = b->pNext)
        if (b->len) rc = PPC_InputAddChunk(&in, b->pData, static_cast<int32_t>(b->len), b);
    x_Compact w = {&in, 0, 0, 0};
    if (rc == 0 && in.count > 0 && PPC_StripMarkup(&in, m, x_KeepRange, &w) == 0) {
        // The first buffers are full again, up to the bytes kept; the
        // buffers after them hold nothing any more.
        uint64_t left = w.total;
        wxcaBufT *last = nullptr;
        uint32_t n = 0;
        for (wxcaBufT *b = l->body.pFirst; b && left > 0; b = b->pNext) {
            if (b->len > left) b->len = static_cast<uint32_t>(left);
            left -= b->len;
            last = b;
            ++n;
        }
        if (last) last->pNext = nullptr;
        else l->body.pFirst = nullptr;
        l->body.pLast = last;
        l->body.nBufs = n;
        l->body.dataLen = w.total;
        if (wxhtresFindHeader(l->response, wxhtH_ContentLength)) {
            char num[24];
            const wxtx v = {static_cast<uint32_t>(snprintf(num, sizeof num, "%llu",
                                                           static_cast<unsigned long long>(w.total))),
                            num};
            wxhtresRemoveHeader(l->response, wxhtH_ContentLength);
            (void)wxhtresAddHeader(l->response, wxhtH_ContentLength, &v);
        }
    }
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
}
}  // namespace

int PPC_ParseFetchedBody(wxcaDocBufListT *list, uint32_t how)
{
    if (x_MarkupParses(list) == 0) return 0;
    if (how & PPC_BODY_STRIP) x_StripMarkup(list);
    return 1;
}

PPC_TreeStore *PPC_RedirectTemplate(wxmmCtx *memCtx, int32_t status, uint32_t features, const char *location,
                                    int32_t locationLen, uint32_t clientIsPost)
{
    PPC_TreeStore *store = static_cast<PPC_TreeStore *>(
        wxmmMallocF(memCtx, sizeof(PPC_TreeStore), &initValZero_wxmmg, WXMM_COMMENT));
    if (!store) return nullptr;
    PPC_TreeStoreInit(store);
    PPC_FetchView fv = {};
    fv.status = status;
    fv.features = features;
    fv.location = location;
    fv.locationLen = locationLen;
    fv.clientIsPost = clientIsPost;
    fv.store = store;
    fv.memCtx = memCtx;
    fv.bodyLength = -1;
    if (ESI_Parse(&fv) != 0 || !store->templateRoot) return nullptr;
    return store;
}
