// Page assembly from the front end (states 32 to 45): the page's parse,
// the assembly engine's steps, and the fragment operations the engine
// asks of the cache lookup and the origin fetch.
//
// Assembly builds a fragment's request and key itself (its HTTP request,
// host, site flags and key in PPC_FragReq); the operations here turn them
// into what the lookup and the fetch take: the cache's key under the
// site's own host, and the front end's request record of the fetch with
// the fragment's site and its owner in a cluster.
#include "wxfe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "diagnostics/wxdg.h"
#include "esi/ppc.h"
#include "heuristics/heuristics.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "pipeline/wxbr.h"
#include "security/wxse.h"
#include "string/wxstr.h"
#include "xslt/xslt.h"

// Stored lists held for the page assembly of a request, a few to a
// block (a page holds its own and one a fragment): the newest block first,
// each block's lists in the order they were held.
struct wxfeTreeRefT {
    enum : uint32_t { kLists = 4 };
    wxcaDocBufListT *lists[kLists];
    uint32_t         count;
    wxfeTreeRefT    *next;
};

namespace {
// One more reference on a stored list, given back with the assembly
// (x_DropTreeRefs): what points into the list's buffers or tree, the send
// vector included, stays valid until the page is sent, whatever fetch or
// invalidation of the document comes meanwhile.  The list held last is
// not held twice.  False when memory runs out.
bool x_Hold(wxfeCtxT *ctx, wxcaDocBufListT *l)
{
    wxfeTreeRefT *r = ctx->pEsiTreeRefs;
    if (r && r->count && r->lists[r->count - 1] == l) return true;
    if (!r || r->count == wxfeTreeRefT::kLists) {
        r = static_cast<wxfeTreeRefT *>(
            wxmmMallocF(ctx->req.memCtx, static_cast<int32_t>(sizeof(wxfeTreeRefT)), nullptr, WXMM_COMMENT));
        if (!r) return false;
        r->count = 0;
        r->next = ctx->pEsiTreeRefs;
        ctx->pEsiTreeRefs = r;
    }
    ++l->refCount;
    r->lists[r->count++] = l;
    return true;
}

// The list's parse tree for this request's assembly: the list is held
// until the assembly ends.  Null when the list has no tree (or memory
// runs out), which leaves the body to be parsed as before.  A list kept
// compressed is never walked: a tree of it would point into gzip bytes, so
// its decompressed copy is parsed instead.
PPC_TreeStore *x_HoldTree(wxfeCtxT *ctx, wxcaDocBufListT *l)
{
    if (l->bBodyCompressed || !l->pTagStore || !l->pTagStore->templateRoot || !wxesHasEsiMarkup(l->featureMask))
        return nullptr;
    return x_Hold(ctx, l) ? l->pTagStore : nullptr;
}

void x_DropTreeRefs(wxfeCtxT *ctx)
{
    // The newest first, as they were taken.
    for (wxfeTreeRefT *r = ctx->pEsiTreeRefs; r; r = r->next)
        for (uint32_t i = r->count; i-- > 0;) (void)Cache_ReleaseDocumentBufferList(r->lists[i]);
    ctx->pEsiTreeRefs = nullptr;
}

// The fetch side's handle of a fragment's cached document.
struct x_Handle {
    wxcaDocT *doc;
    const wxcaDocBufListT *list;   // the version's list the content was read from
};

wxfeCtxT *x_Fe(void *opsCtx) { return static_cast<wxfeCtxT *>(opsCtx); }

// Page assembly's steps and the connection states that run them: the
// connection waits in the state of the step assembly resumes in.
struct x_EsiStepT {
    int32_t state;
    int32_t step;
};
constexpr x_EsiStepT x_EsiSteps[] = {
    {wxfeStESIInit, PPC_ST_INIT},           {wxfeStESIRedecide, PPC_ST_REDECIDE},
    {wxfeStESIOutput, PPC_ST_OUTPUT},       {wxfeStESIAfterLookup, PPC_ST_AFTER_LOOKUP},
    {wxfeStESIWalk, PPC_ST_WALK},           {wxfeStESIFetch, PPC_ST_FETCH},
    {wxfeStESIJoin, PPC_ST_JOIN},           {wxfeStESILookahead, PPC_ST_LOOKAHEAD},
    {wxfeStESIDecide, PPC_ST_DECIDE},       {wxfeStESIFetched, PPC_ST_FETCHED},
    {wxfeStESIRefetched, PPC_ST_REFETCHED}, {wxfeStESIAlt, PPC_ST_ALT},
    {wxfeStESIInvPickup, PPC_ST_INV_PICKUP},
};
// Each state runs one step and each step resumes in one state.
constexpr bool x_EsiStepsOneToOne()
{
    for (const x_EsiStepT &a : x_EsiSteps)
        for (const x_EsiStepT &b : x_EsiSteps)
            if (&a != &b && (a.state == b.state || a.step == b.step)) return false;
    return true;
}
static_assert(x_EsiStepsOneToOne(), "a connection state or an assembly step stands twice in the map");
// How a fragment was served, as a request's cache status shows it.
struct x_EsiCacheStatusT {
    int32_t  esi;
    uint32_t fe;
};
constexpr x_EsiCacheStatusT x_EsiCacheStatus[] = {
    {PPC_CS_NONE, wxfeCsNone},
    {PPC_CS_FRESH_HIT, wxfeCsFreshHit},
    {PPC_CS_STALE_SERVED, wxfeCsStaleServed},
    {PPC_CS_REFRESH, wxfeCsRefresh},
    {PPC_CS_EXPIRED, wxfeCsExpired},
    {PPC_CS_SECURED_OR_VERSIONED, wxfeCsSecuredOrVersioned},
    {PPC_CS_MISS, wxfeCsMiss},
    {PPC_CS_OBVIOUS_MISS, wxfeCsObviousMiss},
};

// The step a state runs; -1 for a state that runs none, which assembly
// refuses.
int32_t x_StepOfState(int32_t state)
{
    for (const x_EsiStepT &e : x_EsiSteps)
        if (e.state == state) return e.step;
    return -1;
}

// The state that resumes a step; -1 for none.
int32_t x_StateOfStep(int32_t step)
{
    for (const x_EsiStepT &e : x_EsiSteps)
        if (e.step == step) return e.state;
    return -1;
}

uint32_t x_FeCacheStatus(int32_t esi)
{
    for (const x_EsiCacheStatusT &e : x_EsiCacheStatus)
        if (e.esi == esi) return e.fe;
    return wxfeCsNone;
}

const char *x_S(const char *s) { return s ? s : ""; }

// A fragment's body brigade is its own: it goes when the record lets go
// of the content (the shared internal response is never released).
void x_DropBody(PPC_FragContent *c)
{
    if (c->body && !c->internal) wxhtrpbBrigadeRelease(c->body);
    c->body = nullptr;
    c->inPlace = nullptr;
}

// The headers whose values assembly reads by name, in the order of
// PPC_FragContent's fields.
constexpr uint32_t x_ReadTypes[] = {wxhtH_ContentType, wxhtH_ETag, wxhtH_LastModified, wxhtH_Location};

// A copy of a stored response's status and headers as a response record
// of m; null when memory runs out.
wxhtresT *x_CopyHead(wxmmCtx *m, wxhtresT *src)
{
    wxhtresT *head = wxhtresNew(m);
    if (!head) return nullptr;
    char line[wxcaReasonRoom];
    const wxtx reason = wxcaStoredReason(src, line, sizeof line);
    if (wxhtresSetFields(head, nullptr, wxhtresGetStatusCode(src), &reason) != wxhtOK) return nullptr;
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(src); h; h = wxhtresGetNextHeader(h))
        if (wxcaStoredAddHeader(head, &h->name, wxhtresGetHeaderValue(h)) != 0) return nullptr;
    return head;
}

// The values of x_ReadTypes (the first header of each) copied into m,
// NUL-terminated, one after the other in one block; false (none found)
// when memory runs out.
bool x_CopyReadValues(wxmmCtx *m, PPC_Arena *arena, wxhtresT *src, const char *(&found)[4])
{
    const wxtx *v[4];
    uint64_t room = 0;
    for (int k = 0; k < 4; ++k) {
        v[k] = wxhtresGetHeaderValue(wxhtresFindHeader(src, x_ReadTypes[k]));
        if (v[k]) room += uint64_t{v[k]->len} + 1;
    }
    if (!room) return true;
    char *at = static_cast<char *>(PPC_ArenaAlloc(arena, m, room, nullptr, WXMM_COMMENT));
    if (!at) return false;
    for (int k = 0; k < 4; ++k) {
        if (!v[k]) continue;
        if (v[k]->len) memcpy(at, v[k]->ptr, v[k]->len);
        at[v[k]->len] = '\0';
        found[k] = at;
        at += v[k]->len + 1;
    }
    return true;
}

// Whether the body can be named in place: its buffers lie as a copy would
// lay them out (every buffer but the last full, so that each names the
// same bytes as a bucket of the copy).
bool x_InPlaceLayout(const wxcaDocBufListT *l)
{
    const uint64_t n = l->body.dataLen;
    const uint32_t D = wxhtrpbBufferSize();
    uint64_t o = 0;
    for (const wxcaBufT *b = l->body.pFirst; b && o < n; b = b->pNext) {
        const uint64_t k = b->len < n - o ? b->len : n - o;
        if (k == 0 || k > D || (o + k < n && k != D)) return false;
        o += k;
    }
    return o == n;
}

// A fragment's response as assembly reads it, from a buffer list.  With
// a holder (the page's request, which then keeps the list until the page
// is sent) the body is named in place, in the stored buffers (made a
// brigade naming them only for what reads it as one); without one, or
// when they do not lie as a copy would, the body is copied into a brigade
// of the page's memory.  A list this cache keeps gzip-compressed is read from its
// decompressed copy (the one its clients without gzip get), which the
// holder then keeps: the page takes the fragment's text, never its gzip
// bytes.  False, with the content left empty, when that copy cannot be
// made.  Without wholeHead only the values assembly reads by name are
// copied (c->head stays null): the fragment's headers never reach the page.
// Those values come from the page's arena when one is given.
bool x_FillContent(wxfeCtxT *holder, wxmmCtx *m, PPC_FragContent *c, wxcaDocBufListT *stored, bool wholeHead = true,
                   PPC_Arena *arena = nullptr)
{
    x_DropBody(c);
    void *doc = c->doc;
    *c = PPC_FragContent{};
    c->doc = doc;
    wxcaDocBufListT *plain = nullptr;
    if (wxfeCompressIdentityList(stored, &plain) != 0) return false;
    wxcaDocBufListT *l = plain ? plain : stored;
    c->status = static_cast<int32_t>(wxhtresGetStatusCode(l->response));
    c->features = l->featureMask;
    const uint64_t n = l->body.dataLen;
    if (n && holder && x_InPlaceLayout(l) && x_Hold(holder, l)) c->inPlace = l->body.pFirst;
    if (n && !c->inPlace) {
        // The cached buffers go straight into the brigade's buffers, which
        // fill one after the other as from one run of bytes.
        uint64_t o = 0;
        for (const wxcaBufT *b = l->body.pFirst; b && o < n; b = b->pNext) {
            const uint32_t k = static_cast<uint32_t>(b->len < n - o ? b->len : n - o);
            if (!c->body) c->body = wxhtrpbBrigadeInit(b->pData, k, 0, m);
            else if (k) wxhtrpbBrigadeAppend(c->body, b->pData, k);
            o += k;
        }
        if (!c->body) c->body = wxhtrpbBrigadeInit("", 0, 0, m);
    }
    c->contentLength = static_cast<int32_t>(n);
    // A response-header include hands its whole head to the page; the
    // values assembly reads by name are the copy's own (a revalidation
    // may rewrite the stored head in place while the page is assembled).
    const char *found[4] = {};
    wxhtresT *head = wholeHead ? x_CopyHead(m, l->response) : nullptr;
    (void)x_CopyReadValues(m, arena, l->response, found);
    c->contentType = found[0];
    c->etag = found[1];
    c->lastModified = found[2];
    c->location = found[3];
    c->head = head;
    if (plain) (void)Cache_ReleaseDocumentBufferList(plain);
    return true;
}

// A copy of a response head without the headers of that type.
const void *x_HeadWithout(wxmmCtx *m, wxhtresT *head, uint32_t type)
{
    if (!head) return nullptr;
    wxhtresT *c = wxhtresNew(m);
    if (!c) return nullptr;
    char line[wxcaReasonRoom];
    const wxtx reason = wxcaStoredReason(head, line, sizeof line);
    int bad = wxhtresSetFields(c, nullptr, wxhtresGetStatusCode(head), &reason) != wxhtOK;
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(head); h && !bad; h = wxhtresGetNextHeader(h))
        if (h->type != type) bad = wxcaStoredAddHeader(c, &h->name, wxhtresGetHeaderValue(h));
    return bad ? nullptr : c;
}

// Headers of a response-header include that do not pass to the page:
// they describe the fragment's own body and connection, or are the
// page's to set (its Content-Type names the character set the assembled
// body is in).
const char *const x_PageOwnHeaders[] = {"Content-Length", "Transfer-Encoding", "Content-Encoding", "Content-Range",
                                        "Content-Type",   "Connection",        "Keep-Alive",       "Proxy-Connection",
                                        "TE",             "Trailer",           "Upgrade",          "Surrogate-Control",
                                        "Quenvar-Control", "Server"};

int x_NameIs(const wxtx &name, const char *n)
{
    const size_t l = strlen(n);
    return name.len == l && strncasecmp(name.ptr, n, l) == 0;
}

int x_IsPageOwnHeader(const wxtx &name)
{
    for (const char *n : x_PageOwnHeaders)
        if (x_NameIs(name, n)) return 1;
    return 0;
}

// A local header copied from a head that may go before the response does.
int x_AddLocalCopy(wxfeCtxT *ctx, const wxtx &name, const wxtx *value)
{
    wxmmCtx *m = ctx->req.memCtx;
    char *n = wxstrCopyToMemctxF(m, 1, name.ptr, name.len);
    char *v = wxstrCopyToMemctxF(m, 1, value->ptr ? value->ptr : "", value->len);
    if (!n || !v) return 3;
    return wxferspAddLocalHeaderRefLen(ctx, n, name.len, v, value->len);
}

// The page's response takes the status and headers of the include whose
// head it carries; 0, or 3 out of memory.
int x_TakeHead(wxfeCtxT *ctx, wxhtresT *page, wxhtresT *head, int keepStatus, int ownCacheControl)
{
    // The page's own headers go, but for its Date when the include has none.
    // The names excluded are the records' own, which outlive the response.
    for (wxhthdrItemT *h = page ? wxhtresGetFirstHeader(page) : nullptr; h; h = wxhtresGetNextHeader(h))
        if (!x_IsPageOwnHeader(h->name) && !x_NameIs(h->name, "Date")) wxferspExcludeLen(ctx, h->name.ptr, h->name.len);
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(head); h; h = wxhtresGetNextHeader(h))
        if (!x_IsPageOwnHeader(h->name)) wxferspExcludeLen(ctx, h->name.ptr, h->name.len);
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(head); h; h = wxhtresGetNextHeader(h)) {
        if (x_IsPageOwnHeader(h->name)) continue;
        if (ownCacheControl && x_NameIs(h->name, "Cache-Control")) continue;
        if (x_AddLocalCopy(ctx, h->name, wxhtresGetHeaderValue(h)) != 0) return 3;
    }
    const uint32_t status = wxhtresGetStatusCode(head);
    if (!keepStatus && status && status != 200) {
        char line[wxcaReasonRoom];
        const wxtx reason = wxcaStoredReason(head, line, sizeof line);
        char *r = wxstrCopyToMemctxF(ctx->req.memCtx, 1, reason.ptr, reason.len);
        return r ? wxferspSetLocalStatus(ctx, status, r) : 3;
    }
    return 0;
}

// Where a key made with room behind it (x_Key) has that room.
constexpr size_t kKeyRoomAt = (sizeof(wxcaKeyT) + 7) & ~size_t{7};

// The host a fragment is keyed under, kept for the fragments that follow
// in the same step of the page's assembly: the fragments of one page
// mostly name one host, and while no site is told apart by its path the
// key's host follows from the named host and the scheme alone.  The step
// runs without a wait, so the configuration it read stays the one in force.
struct x_KeyHostMemoT {
    const char *named;      // the named host (in the page's memory), null: none kept
    uint32_t    namedLen;
    uint32_t    ssl;
    wxtx        keyHost;
};

// The page's assembly record and what the front end keeps with it, in one
// block of the request's memory (zeroed): the body as the tree's offsets
// read it (the chunks of a body of a few buffers with it), the record, the
// key host kept, the first block of the lists held (x_Hold) and the
// page's Content-Type when it is short.
struct x_PageT {
    enum : int32_t { kChunks = 4, kTypeRoom = 64 };
    PPC_Input      in;
    PPC_Ctx        pc;
    x_KeyHostMemoT keyHost;
    wxfeTreeRefT   refs;
    PPC_Chunk      chunks[kChunks];
    char           type[kTypeRoom];
};

x_KeyHostMemoT *x_Memo(wxfeCtxT *fe)
{
    void *pc = fe->pPPC;
    return pc ? &reinterpret_cast<x_PageT *>(static_cast<char *>(pc) - offsetof(x_PageT, pc))->keyHost : nullptr;
}

// The key host of a named host: the one kept when it is the same host
// with the same scheme, else resolved (and kept when the path has no part
// in it).
wxtx x_KeyHostOf(wxfeCtxT *fe, const wxtx &named, const wxtx &uri, uint32_t ssl)
{
    x_KeyHostMemoT *m = x_Memo(fe);
    const bool byHostAlone = globalCfg.numSitesWithUrlPrefix == 0;
    if (m && byHostAlone && m->named && m->ssl == ssl && m->namedLen == named.len &&
        memcmp(m->named, named.ptr, named.len) == 0)
        return m->keyHost;
    const wxtx keyHost = wxfevhKeyHost(&named, &uri, ssl, fe->req.memCtx);
    if (m && byHostAlone && keyHost.ptr && named.ptr) *m = x_KeyHostMemoT{named.ptr, named.len, ssl, keyHost};
    return keyHost;
}

// The fragment's key in the cache's form, with room zeroed behind it (at
// kKeyRoomAt) for a record of its lookup's, taken in the same block.  A
// key only looked up with (lookupOnly) points at the fragment's URI,
// which lives in the page's memory as the key does; a key its fetch
// takes owns its parts.
wxcaKeyT *x_Key(wxfeCtxT *fe, wxesFragmentRecord *rec, size_t room = 0, bool lookupOnly = false)
{
    wxfeReqT *req = &fe->req;
    XMLCfg_SiteT *site = req->siteCfg ? req->siteCfg->legacy : nullptr;
    // A key only looked up with is never released alone: it is one of the
    // page's small pieces.
    PPC_Arena *arena = lookupOnly && fe->pPPC ? &static_cast<PPC_Ctx *>(fe->pPPC)->arena : nullptr;
    wxcaKeyT *k = static_cast<wxcaKeyT *>(PPC_ArenaAlloc(arena, req->memCtx, room ? kKeyRoomAt + room : sizeof(wxcaKeyT),
                                                         &initValZero_wxmmg, WXMM_COMMENT));
    if (!k) return nullptr;
    k->memCtx = req->memCtx;
    PPC_FragKey &fk = rec->req.key;
    const wxtx uri{static_cast<uint32_t>(fk.uri ? strlen(fk.uri) : 0), fk.uri};
    // The fragment is keyed as a client's request for its URL would be:
    // under its site's own host when the markup or the page's Host named
    // one of the site's aliases, so that one fragment is held once and an
    // invalidation of its URL reaches it.
    if (!fk.hostIsKey) {
        const wxtx named{static_cast<uint32_t>(fk.host ? strlen(fk.host) : 0), fk.host};
        const wxtx keyHost = x_KeyHostOf(fe, named, uri, rec->req.ssl == 3 ? 1 : 0);
        if (!keyHost.ptr) return nullptr;
        fk.host = keyHost.ptr;
        fk.hostIsKey = 1;
    }
    const wxtx host{static_cast<uint32_t>(strlen(fk.host)), fk.host};
    const char *mname = fk.method ? fk.method : "GET";
    const wxtx method{static_cast<uint32_t>(strlen(mname)), const_cast<char *>(mname)};
    wxpoReqT borrow{};
    borrow.bKeyBorrowsUri = lookupOnly ? 1 : 0;
    if (Population_ComposeBasicKey(&borrow, site, &host, &uri, &method, fk.post, k, nullptr) != wxpoKeyBasicComposed)
        return nullptr;
    return k;
}

int32_t wxfeCacheLookup(void *opsCtx, wxesFragmentRecord *rec, int, int *busy)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    *busy = 0;
    // The handle of a document found lives behind the key.
    wxcaKeyT *k = x_Key(fe, rec, sizeof(x_Handle), true);
    if (!k) return 0;
    wxcaDocT *doc = nullptr;
    int64_t bucket = -1, slot = -1;
    if (Cache_LookupDocumentWithBasicKey(k, &doc, &bucket, &slot) != wxcaLookupFound || !doc) return 0;
    wxcaPinDocument(doc);
    HeuristicsDecisionT d = Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1);
    x_Handle *h = reinterpret_cast<x_Handle *>(reinterpret_cast<char *>(k) + kKeyRoomAt);
    h->doc = doc;
    const wxcaVerT *v = doc->pDocVersionList;
    h->list = v ? v->pDocBufferList : nullptr;
    if (v && v->pDocBufferList && d != HeuristicsMiss) {
        // A stored body that does not decompress is fetched again.
        PPC_Arena *arena = fe->pPPC ? &static_cast<PPC_Ctx *>(fe->pPPC)->arena : nullptr;
        if (!x_FillContent(fe, fe->req.memCtx, &rec->req.content, v->pDocBufferList, rec->req.wantHead != 0, arena)) {
            d = HeuristicsMiss;
        } else {
            // A fragment with markup is walked from the tree it was stored
            // with.  An environment include reads its document into a
            // table of its own instead, which a shared tree must not
            // receive.
            const PPC_TagInfoBlock *n = rec->req.node;
            if (!(n && n->kind == PPC_TAG_ENVIRONMENT))
                rec->req.content.store = x_HoldTree(fe, v->pDocBufferList);
        }
    }
    rec->req.content.doc = h;
    *busy = doc->bInUpdate ? 1 : 0;
    return static_cast<int32_t>(d);
}

wxcaDocT *x_Doc(wxesFragmentRecord *rec)
{
    x_Handle *h = static_cast<x_Handle *>(rec->req.content.doc);
    return h ? h->doc : nullptr;
}

void x_MarkInFetch(void *, wxesFragmentRecord *rec, int on)
{
    wxcaDocT *doc = x_Doc(rec);
    if (!doc) return;
    if (on) {
        doc->bInUpdate = 1;
    } else if (doc->bInUpdate) {
        doc->bInUpdate = 0;
        CondVar_Broadcast(&doc->updateCondVar);
    }
}

void x_WaitDocument(void *, wxesFragmentRecord *rec)
{
    if (wxcaDocT *doc = x_Doc(rec)) CondVar_Wait(&doc->updateCondVar);
}

// The end of a fragment's fetch: its response into the record, and the
// page's pool told (once).
void x_FragDone(wxbeCtxT *be, int ok)
{
    wxesFragmentRecord *rec = static_cast<wxesFragmentRecord *>(be->pFragRec);
    TaskPool *pool = static_cast<TaskPool *>(be->pTaskPool);
    // Without a pool: a fragment template fetched again for a missing
    // inline fragment, whose page waits on its connection's variable.
    wxfeCtxT *refetchFe = pool ? nullptr : static_cast<wxfeCtxT *>(be->pReq ? be->pReq->pPSHC : nullptr);
    if (!rec || (!pool && !refetchFe)) return;
    wxfeReqT *cr = be->pReq;
    wxmmCtx *m = static_cast<wxmmCtx *>(be->pFragMemCtx);
    if (cr) rec->req.populationType = cr->populationType;
    // A stored body that does not decompress fails the include.
    if (ok && cr && cr->pLocalBufferList &&
        !x_FillContent(static_cast<wxfeCtxT *>(cr->pPSHC), m, &rec->req.content, cr->pLocalBufferList))
        ok = 0;
    if (ok && cr && cr->pLocalBufferList) {
        // A redirect the fetch already made into its template.
        if (be->pRedirectTree) rec->req.content.store = static_cast<PPC_TreeStore *>(be->pRedirectTree);
        // A cluster member's log text is for the debug output, not for
        // the client's headers.
        const wxtx *peer = cr->bRequestToPeer ? wxhtresGetHeaderValue(wxhtresFindHeader(cr->pLocalBufferList->response,
                                                                                         wxhtH_MQLogInfo))
                                              : nullptr;
        if (peer) {
            rec->req.peerLogInfo = wxstrCopyToMemctxF(m, 1, peer->ptr ? peer->ptr : "", peer->len);
            rec->req.content.head =
                x_HeadWithout(m, static_cast<wxhtresT *>(const_cast<void *>(rec->req.content.head)), wxhtH_MQLogInfo);
        }
        rec->req.respComplete = 1;
        rec->state = wxesRecContent;
    } else {
        rec->req.fetchFailed = 1;
        rec->req.error = static_cast<int32_t>(be->result ? be->result : wxbeRcAbort);
        rec->state = wxesRecFailed;
    }
    // The fragment's request record gives back what it held: the body is
    // copied into the record, the fetch is done with the rest.
    if (cr) {
        if (cr->pLocalBufferList) {
            (void)Cache_ReleaseDocumentBufferList(cr->pLocalBufferList);
            cr->pLocalBufferList = nullptr;
        }
        wxcaUnpinDocument(cr->qDocument);
        cr->qDocument = nullptr;
        if (cr->pKey) {
            wxcakeyRelease(cr->pKey, 1);
            cr->pKey = nullptr;
        }
    }
    be->pFragRec = nullptr;
    be->pTaskPool = nullptr;
    if (refetchFe) {
        if (!ok) rec->req.fetchFailed = 1;
        CondVar_Broadcast(&refetchFe->OSCondVar);
        return;
    }
    TaskPool_signal(pool, be->nTaskSlot);
}

// An inline fragment's body and a converted body belong to assembly,
// which frees them with the page; any other body is the record's.
void x_DropRecBody(wxesFragmentRecord *rec)
{
    PPC_FragContent *c = &rec->req.content;
    if (c->body && (c->body == rec->req.ownBody || c->body == rec->req.convBody)) c->body = nullptr;
    x_DropBody(c);
}

// The fragment's own request record: the page's connection, the
// fragment's HTTP request, key and site.  It lives in the page's memory,
// which the page keeps until every fragment fetch has ended.
wxfeReqT *x_FragRequest(wxfeCtxT *fe, wxesFragmentRecord *rec)
{
    wxfeReqT *page = &fe->req;
    // A fragment answered from the cache until now has its request made.
    if (rec->req.httpFrom && !PPC_FragRequestHttp(&rec->req, page->memCtx)) return nullptr;
    wxfeReqT *cr = static_cast<wxfeReqT *>(
        wxmmMallocF(page->memCtx, static_cast<int32_t>(sizeof(wxfeReqT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!cr) return nullptr;
    cr->trans.pRequest = rec->req.http;
    cr->trans.pConn = fe;
    cr->pPSHC = fe;
    cr->memCtx = page->memCtx;
    wxfeReqStartValues(cr);
    cr->siteCfg = page->siteCfg;
    cr->siteIndex = page->siteIndex;
    cr->ownerSlotIndex = -1;
    cr->nCacheStatus = wxfeCsMiss;
    cr->bESIFragmentRequest = 1;
    // A fragment of another host or path belongs to the site that serves
    // them (none: it is fetched from the host the markup named, which the
    // fetch's routing allows only for such hosts).
    if (rec->req.ownSite || rec->req.markupHost) {
        cr->bParentSSL = rec->req.ssl == 3 ? 1 : 0;
        cr->bIsAbsEsiURL = rec->req.markupHost;
        if (!wxfevhResolveSiteNameAndConfig(cr)) {
            cr->siteCfg = page->siteCfg;
            cr->siteIndex = page->siteIndex;
        }
    }
    cr->pKey = x_Key(fe, rec);
    // Its owner slot: in a cluster the member that owns the fragment
    // fetches it, as it would for a client's request.
    if (cr->pKey) {
        wxcaDocT *doc = nullptr;
        int64_t bucket = -1, slot = -1;
        (void)Cache_LookupDocumentWithBasicKey(cr->pKey, &doc, &bucket, &slot);
        cr->urlHashIndex = bucket;
        cr->ownerSlotIndex = static_cast<int32_t>(slot);
    }
    CondVar_Init(&cr->BEWaitForFECondVar);
    return cr;
}

// A client that takes stored answers only (only-if-cached) gets its page
// from stored fragments alone: one that would be fetched is not, and its
// include fails as a failed fetch does (its onerror, alt or except may
// stand in; else the page is the gateway's time-out answer).
bool x_StoredOnly(wxfeCtxT *fe)
{
    if (!wxfeOnlyIfCached(&fe->req)) return false;
    fe->bFetchRefused = 1;
    return true;
}

int32_t x_StartFetch(void *opsCtx, wxesFragmentRecord *rec, TaskPool *pool, int32_t slot, int envInclude)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    wxfeReqT *page = &fe->req;
    if (x_StoredOnly(fe)) return 0;
    wxfeReqT *cr = x_FragRequest(fe, rec);
    if (!cr) return 0;
    if (wxcaDocT *doc = x_Doc(rec)) {
        // An expired copy is refreshed in place: the fetch fills it and
        // wakes its waiters.
        if (doc->bInUpdate && !doc->bDocObsolete) {
            cr->qDocument = doc;
            wxcaPinDocument(doc);
            cr->nCacheStatus = wxfeCsExpired;
        }
    }
    if (!wxbeGetContentFromOS(cr, 0, envInclude ? 1 : 0)) return 0;
    // The invalidations that count for the refreshed copy are those that
    // arrive while this fetch runs.  What the document recorded before (its
    // window stays open after its last fill) was applied to the copies it
    // had then; applied to this fetch's body it would remove it as soon as
    // it is linked, and every later page would fetch the fragment again.
    if (cr->qDocument) Cache_StartRecordingInvs(cr->qDocument);
    wxbeCtxT *be = static_cast<wxbeCtxT *>(cr->pOSData);
    be->bFragmentTask = 1;
    be->pTaskPool = pool;
    be->nTaskSlot = slot;
    be->pFragRec = rec;
    be->pFragMemCtx = page->memCtx;
    be->pfnFragDone = x_FragDone;
    x_DropRecBody(rec);
    void *doc = rec->req.content.doc;
    rec->req.content = PPC_FragContent{};
    rec->req.content.doc = doc;
    return 1;
}

// An inline fragment made from its template is kept in the cache like a
// fetched one: its own response (the fixed head of such fragments with
// the template's character set) and the bytes of the element's content.
// An expired copy is refreshed in place; a copy another request is
// refreshing right now is left to that request.
void x_StoreInline(void *opsCtx, wxesFragmentRecord *rec)
{
    static const char kHead[] = "HTTP/1.1 200 OK\r\nDate: Tue, 04 Sep 2001 17:57:50 GMT\r\n"
                                "Surrogate-Control: content=\"ZEVAVE/1.1\"\r\nContent-Type: text/html\r\n\r\n";
    wxfeCtxT *fe = x_Fe(opsCtx);
    wxmmCtx *m = fe->req.memCtx;
    PPC_FragContent &c = rec->req.content;
    wxcaDocT *old = x_Doc(rec);
    if (old && old->bInUpdate) return;
    wxfeReqT *cr = x_FragRequest(fe, rec);
    if (!cr || !cr->pKey) return;
    wxhtresT *res = wxhtresNew(m);
    if (!res) return;
    if (wxhtresFromBuffer(res, 0, kHead, static_cast<uint32_t>(sizeof kHead - 1)) != 0) {
        wxhtresDelete(res);
        return;
    }
    const char *ct = c.contentType ? c.contentType : "text/html";
    const wxtx ctv = {static_cast<uint32_t>(strlen(ct)), const_cast<char *>(ct)};
    wxhtresRemoveHeader(res, wxhtH_ContentType);
    (void)wxhtresAddHeader(res, wxhtH_ContentType, &ctv);
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    if (!list) {
        wxhtresDelete(res);
        return;
    }
    list->refCount = 1;
    list->IsDangling = 1;
    list->featureMask = wxpoFeatEsi;
    char len[24];
    snprintf(len, sizeof len, "%d", c.contentLength > 0 ? c.contentLength : 0);
    int bad = wxcaStoredSetStatus(list->response, 200, "OK");
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(res); it && !bad; it = wxhtresGetNextHeader(it))
        bad = wxcaStoredAddHeader(list->response, &it->name, wxhtresGetHeaderValue(it));
    if (!bad) bad = wxcaStoredAddKnown(list->response, wxhtH_ContentLength, len);
    if (wxbrBrigadeT *body = PPC_FragBody(&c, m))
        for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, body, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT);
             k; k = wxbrGetBucketF(globalBrigadeCtx, body, k, nullptr, wxbrBktNext, WXMM_COMMENT))
            if (k->nDataLen) wxcaBodyAppend(list, k->pData, k->nDataLen, cache_documentBufferDataSize);
    if (!bad) {
        if (old && !old->bDocObsolete) {
            // The expired copy is this request's to refresh.
            old->bInUpdate = 1;
            cr->qDocument = old;
            wxcaPinDocument(old);
            cr->nCacheStatus = wxfeCsExpired;
        }
        wxbeCtxT be{};
        be.magic = wxbeCtxMagic;
        be.nTaskSlot = -1;
        be.pReq = cr;
        be.pRes = res;
        be.status = 200;
        be.pDocBufList = list;
        be.pMemCtx = m;
        be.connInfo.server = -1;
        be.connInfo.sitePattern = -1;
        be.connInfo.recordIndex = -1;
        int32_t excluded = 0;
        const wxtx *u = wxhtreqGetRelativeURI(rec->req.http, 0);
        char *uri = u && u->ptr ? wxstrCopyToMemctxF(m, 1, u->ptr, u->len) : nullptr;
        (void)searchSitePatterns(rec->req.host, uri, &be.connInfo.sitePattern, &excluded, 2,
                                 static_cast<int32_t>(cr->siteIndex));
        if (Population_PopulateIfCacheable(&be) == 200 && be.pDoc) {
            list->featureMask = wxpoFeatEsi;
            const int linked = wxcaLinkBufferList(be.pDoc, nullptr, list) == 0;
            if (linked) {
                list->IsDangling = 0;
                be.pDoc->sitePatternIndex = be.connInfo.sitePattern;
                wxlgReport_Inform(11088, wxlgModEsi, wxlgSevTrace, x_S(rec->req.host), x_S(rec->req.key.uri));
            }
            wxcaReleaseUpdate(be.pDoc, linked ? wxcaFillNewBody : wxcaFillFailed);
            wxcaUnpinDocument(be.pDoc);
        } else if (cr->qDocument) {
            wxcaReleaseUpdate(cr->qDocument, wxcaFillFailed);
        }
        wxcaUnpinDocument(cr->qDocument);
        cr->qDocument = nullptr;
    }
    wxhtresDelete(res);
    (void)Cache_ReleaseDocumentBufferList(list);
    wxcakeyRelease(cr->pKey, 1);
    cr->pKey = nullptr;
}

void x_Release(void *, wxesFragmentRecord *rec, int)
{
    x_DropRecBody(rec);
    x_Handle *h = static_cast<x_Handle *>(rec->req.content.doc);
    if (h) {
        wxcaUnpinDocument(h->doc);
        h->doc = nullptr;
    }
}

void x_Abandon(void *, wxesFragmentRecord *rec, TaskPool *, int32_t)
{
    // The page waits for every fragment fetch before it ends, so a fetch
    // still running here would be a fault; nothing of the record is kept.
    wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "fragment fetch abandoned", wxdgasrtEnd);
    (void)rec;
}

// The same for an included fragment that came from the cache: it is
// fetched outside the page's pool (the walk waits for it alone) and its
// cached copy refreshed in place.
int32_t x_RefetchFragment(wxfeCtxT *fe, PPC_Ctx *pc, PPC_FragReq *tmpl)
{
    wxesFragmentRecord *rec = pc->records;
    while (rec && &rec->req != tmpl) rec = rec->next;
    if (!rec) return 0;
    if (wxcaDocT *doc = x_Doc(rec)) {
        if (doc->bInUpdate || doc->bDocObsolete) return 0;
        doc->bInUpdate = 1;
        rec->req.cacheStatus = PPC_CS_EXPIRED;
    }
    tmpl->respComplete = 0;
    tmpl->fetchFailed = 0;
    if (x_StartFetch(fe, rec, nullptr, -1, 0) != 1) {
        if (wxcaDocT *doc = x_Doc(rec)) wxcaReleaseUpdate(doc, wxcaFillFailed);
        return 0;
    }
    CondVar_Wait(&fe->OSCondVar);
    return 1;
}

// State 42 for a fragment template: 1 once its fetch ended, 0 while the
// fiber must wait on.
int x_RefetchedFragment(wxfeCtxT *fe, const PPC_FragReq *tmpl)
{
    if (tmpl->respComplete || tmpl->fetchFailed) return 1;
    CondVar_Wait(&fe->OSCondVar);
    return 0;
}

// The page came from the cache but an inline fragment marked
// fetchable="no" is missing there: only the page's own body holds it, so
// the page is fetched again (refreshing its cached copy) and the walk
// starts over on the new body (state 42).  A copy another request is
// refreshing right now is left to it; this page's fetch is then not
// stored.
int32_t x_RefetchTemplate(void *opsCtx, PPC_FragReq *tmpl)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    wxfeReqT *req = &fe->req;
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(fe->pPPC);
    if (!pc || x_StoredOnly(fe)) return 0;
    if (tmpl != &pc->page) return x_RefetchFragment(fe, pc, tmpl);
    wxcaDocT *doc = req->qDocument;
    if (doc && !doc->bInUpdate && !doc->bDocObsolete) {
        doc->bInUpdate = 1;
        req->nCacheStatus = wxfeCsExpired;
    } else {
        req->nCacheStatus = wxfeCsObviousMiss;
    }
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    x_DropBody(&tmpl->content);
    tmpl->content = PPC_FragContent{};
    tmpl->content.contentLength = -1;
    req->pOSCondVar = &fe->OSCondVar;
    req->bHaveCompleteResponse = 0;
    req->bOSRequestAborted = 0;
    req->bFrontEndSignaled = 0;
    req->pOSData = nullptr;
    req->error = 0;
    req->OSReqStartTime = static_cast<int64_t>(statistics_timerCount.load());
    if (!wxbeGetContentFromOS(req, 1, 0)) {
        if (req->nCacheStatus == wxfeCsExpired && doc) wxcaReleaseUpdate(doc, wxcaFillFailed);
        return 0;
    }
    if (req->nCacheStatus == wxfeCsExpired && doc) Cache_StartRecordingInvs(doc);
    CondVar_Wait(&fe->OSCondVar);
    return 1;
}

// State 42: the page's new response, once complete, as assembly reads it.
// 1 when it is there (or the fetch failed: tmpl->fetchFailed), 0 when the
// fiber must wait on.
int x_RefetchedPage(wxfeCtxT *fe, PPC_Ctx *pc)
{
    wxfeReqT *req = &fe->req;
    if (!req->bOSRequestAborted && !req->bHaveCompleteResponse && req->pOSData) {
        CondVar_Wait(&fe->OSCondVar);
        return 0;
    }
    if (req->qDocument && req->nCacheStatus == wxfeCsExpired) Cache_EndRecordingInvs(req->qDocument);
    wxcaDocBufListT *l = req->pLocalBufferList;
    if (req->bOSRequestAborted || !l || wxhtresGetStatusCode(l->response) != 200 || l->bBodyCompressed) {
        pc->page.fetchFailed = 1;
        return 1;
    }
    void *doc = pc->page.content.doc;
    // The page is never kept compressed (tested above).
    (void)x_FillContent(nullptr, req->memCtx, &pc->page.content, l);
    pc->page.content.doc = doc;
    pc->page.content.store = nullptr;
    return 1;
}

// A fragment's cache-status annotation as a response's Server header
// would show it (without the freshness part, which belongs to the copy
// the client gets).
const char *x_DebugInfo(void *opsCtx, const PPC_FragReq *frag)
{
    wxfeCtxT *fe = x_Fe(opsCtx);
    wxfeReqT t;
    memset(&t, 0, sizeof t);
    t.memCtx = fe->req.memCtx;
    t.nCacheStatus = x_FeCacheStatus(frag->cacheStatus);
    t.populationType = frag->populationType;
    t.bESIFragmentRequest = 1;
    const wxtx *a = Population_GetServerExtraInfoStr(&t, 2, 0);
    return a && a->len ? a->ptr : nullptr;
}

// The current version's buffer list of an XML fragment's cached
// document when it holds the body the record read: the one its lookup
// found, or, after a fetch, the one a lookup of its key finds with the
// fetched length.
wxcaDocBufListT *x_XmlList(wxfeCtxT *fe, wxesFragmentRecord *rec, wxcaDocT **pinned)
{
    *pinned = nullptr;
    const x_Handle *h = static_cast<const x_Handle *>(rec->req.content.doc);
    wxcaDocT *doc = x_Doc(rec);
    if (doc && !rec->req.respComplete) {
        const wxcaVerT *v = doc->pDocVersionList;
        return v && !doc->bDocObsolete && v->pDocBufferList == h->list ? v->pDocBufferList : nullptr;
    }
    if (!doc) {
        wxcaKeyT *k = x_Key(fe, rec);
        int64_t bucket = -1, slot = -1;
        if (!k || Cache_LookupDocumentWithBasicKey(k, &doc, &bucket, &slot) != wxcaLookupFound || !doc) return nullptr;
        wxcaPinDocument(doc);
        *pinned = doc;
    }
    const wxcaVerT *v = doc->pDocVersionList;
    wxcaDocBufListT *l = v && !doc->bDocObsolete ? v->pDocBufferList : nullptr;
    return l && static_cast<int64_t>(l->body.dataLen) == rec->req.content.contentLength ? l : nullptr;
}

wxcaDocBufListT *x_XsltResult(void *opsCtx, wxesFragmentRecord *rec, const char *key)
{
    wxcaDocT *pinned = nullptr;
    wxcaDocBufListT *l = x_XmlList(x_Fe(opsCtx), rec, &pinned);
    wxcaDocBufListT *r = XSLT_GetHTMLDoc(l, key);
    if (pinned) wxcaUnpinDocument(pinned);
    return r;
}

void x_KeepXsltResult(void *opsCtx, wxesFragmentRecord *rec, wxcaDocBufListT *result, const char *key)
{
    wxcaDocT *pinned = nullptr;
    wxcaDocBufListT *l = x_XmlList(x_Fe(opsCtx), rec, &pinned);
    if (l) (void)XSLT_KeepHTMLDoc(l, result, key);
    if (pinned) wxcaUnpinDocument(pinned);
}

const wxesiFragOpsT x_Ops = {wxfeCacheLookup,   x_MarkInFetch, x_WaitDocument, x_StartFetch,
                             x_StoreInline,     x_Release,     x_Abandon,      x_RefetchTemplate,
                             x_DebugInfo,       x_XsltResult,  x_KeepXsltResult};

// The lookup of a page assembled on a NetUser thread, through the store's
// reader calls: a fragment the fiber's lookup would serve fresh, from its
// one stored version, and that the walk then writes into the page as it
// lies (no conversion of its character set, no copy of its body, its own
// markup a tree the road takes).  Anything else is answered as a document
// another request is fetching, on which the walk stops to wait: the road
// then hands the page to the fiber, which looks it up again.  The record's
// document stays pinned and its list held until the page is sent.
int32_t x_RoadLookup(void *opsCtx, wxesFragmentRecord *rec, int, int *busy)
{
    constexpr int32_t kWait = HeuristicsExpired;
    wxfeCtxT *fe = x_Fe(opsCtx);
    const PPC_Ctx *pc = static_cast<const PPC_Ctx *>(fe->pPPC);
    *busy = 1;
    const PPC_TagInfoBlock *n = rec->req.node;
    if (!pc || rec->req.wantHead || !n || n->kind != PPC_TAG_INCLUDE) return kWait;
    wxcaKeyT *k = x_Key(fe, rec, sizeof(x_Handle), true);
    if (!k) return kWait;
    wxcaDocT *doc = nullptr;
    if (wxcaReaderLookupWithBasicKey(k, &doc) != wxcaLookupFound || !doc) return kWait;
    wxcaDocBufListT *l = nullptr;
    bool ok = wxcaReaderHoldList(doc, &l) == wxcaLookupFound && l &&
              Heuristics_ReaderDecision(doc, l) == HeuristicsFresh && !l->bBodyCompressed &&
              wxhtresGetStatusCode(l->response) == 200;
    if (ok) {
        const uint32_t f = l->featureMask;
        ok = f == 0 || (wxesHasEsiMarkup(f) && l->pTagStore &&
                        wxfeEsiRoadTree(l->pTagStore->templateRoot, rec->req.includeDepth, pc->includeDepthMax));
    }
    if (ok) ok = l->body.dataLen == 0 || x_InPlaceLayout(l);
    if (ok && l->body.dataLen) {
        // The page converts a fragment whose Content-Type differs from its own.
        const wxtx *ct = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ContentType));
        const char *page = pc->page.content.contentType;
        ok = !ct || !page || (ct->len == strlen(page) && (!ct->len || memcmp(ct->ptr, page, ct->len) == 0));
    }
    // The hold the page keeps, before the reader's goes.
    if (ok) ok = x_Hold(fe, l);
    if (l) (void)Cache_ReleaseDocumentBufferList(l);
    if (ok) {
        PPC_Arena *arena = &static_cast<PPC_Ctx *>(fe->pPPC)->arena;
        ok = x_FillContent(fe, fe->req.memCtx, &rec->req.content, l, false, arena);
    }
    if (!ok) {
        wxcaUnpinDocument(doc);
        return kWait;
    }
    if (wxesHasEsiMarkup(l->featureMask)) rec->req.content.store = x_HoldTree(fe, l);
    x_Handle *h = reinterpret_cast<x_Handle *>(reinterpret_cast<char *>(k) + kKeyRoomAt);
    h->doc = doc;
    h->list = l;
    rec->req.content.doc = h;
    *busy = 0;
    return HeuristicsFresh;
}

// The road fetches nothing: a fetch it would need is the fiber's.
int32_t x_RoadNoFetch(void *, wxesFragmentRecord *, TaskPool *, int32_t, int) { return 0; }

// Set while the calling NetUser thread assembles a page on its road.
thread_local bool t_road = false;

const wxesiFragOpsT x_RoadOps = {x_RoadLookup, nullptr,   nullptr, x_RoadNoFetch, nullptr, x_Release,
                                 x_Abandon,    nullptr,   nullptr, nullptr,       nullptr};

int32_t x_EndAssembly(wxfeCtxT *ctx, int32_t st)
{
    wxfeReqT *req = &ctx->req;
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    // On a NetUser thread's road the page is assembled whole or left,
    // untouched on the wire, to the fiber: the road frees the request.
    const bool road = t_road;
    if (road && st != PPC_DONE) return wxfeStCleanupReq;
    if (st == PPC_DONE) {
        const PPC_FragContent *hdr = pc->headerResp;
        if (pc->pageStatus == 304) {
            // A response-header include validated the client's copy: the
            // page answers 304, without a body or a length of its own.
            Net_WritevParams_RollBackTo(pc->vecStart, &ctx->writevParams);
            ctx->bodyByteCount = 0;
            if (wxferangeDraftConditional(ctx, wxfeiresNotModified) != 0)
                return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, nullptr);
            // The draft starts the send vector anew: the head's entry again.
            ctx->nRespHdrsPos = Net_WritevParams_AddBuffer("dummy", 5, &ctx->writevParams);
            ctx->writevParams.nHeaderBuffer = ctx->writevParams.nTotalBuffer;
            for (wxfeProcNodeT *n = ctx->nextProc; n; n = n->next)
                if (n->id == wxfeProcContentLengthByCount) n->id = wxfeProcRemoveContentLengthHdr;
        }
        if (pc->cacheControl) {
            // Both texts are the program's own, which outlive the response.
            wxferspExclude(ctx, "Cache-Control");
            (void)wxferspAddLocalHeaderRefLen(ctx, "Cache-Control", 13, pc->cacheControl, strlen(pc->cacheControl));
        }
        // The assembled page is not the origin's document: its validators
        // and its surrogate instructions stay here.  A response-header
        // include gives the page its fragment's validators.
        wxferspExclude(ctx, "Last-Modified");
        wxferspExclude(ctx, "ETag");
        wxferspExclude(ctx, "Surrogate-Control");
        if (hdr && hdr != &pc->page.content) {
            wxhtresT *head = static_cast<wxhtresT *>(const_cast<void *>(hdr->head));
            if (head && pc->pageStatus != 304) {
                if (x_TakeHead(ctx, req->pLocalBufferList ? req->pLocalBufferList->response : nullptr, head, 0,
                               pc->cacheControl != nullptr) != 0)
                    return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, nullptr);
            } else {
                if (hdr->etag) (void)wxferspAddLocalHeader(ctx, "ETag", hdr->etag);
                if (hdr->lastModified) (void)wxferspAddLocalHeader(ctx, "Last-Modified", hdr->lastModified);
            }
        }
        ctx->procResult = 0;
        // The road sends the answer itself.
        if (road) return wxfeFormResponse(ctx, wxfeStProcessRespCont);
        return wxfeStateProcessResponse(ctx, wxfeStProcessRespCont);
    }
    // The page cannot be assembled: what was written goes, and the
    // apology replaces it.
    Net_WritevParams_RollBackTo(0, &ctx->writevParams);
    ctx->bodyByteCount = 0;
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (ctx->bFetchRefused) return Serv_HandleConn_RequestError(req, wxfeiresGatewayTimeout, nullptr);
    if (st == PPC_END_NETWORK) return Serv_ReturnApologyPage(req, 1);
    if (st == PPC_END_UNAVAILABLE) return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, nullptr);
    return Serv_ReturnApologyPage(req, 4);
}
}  // namespace

int wxfeIsEsiDocument(const wxfeCtxT *ctx)
{
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!l || !(l->featureMask & wxpoFeatEsi) || l->bBodyCompressed) return 0;
    if (wxhtresGetStatusCode(l->response) != 200) return 0;
    return 1;
}

uint32_t wxfeTrustedSurrogateFeatures(const wxfeReqT *req)
{
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    if (!hr) return 0;
    // Anyone can send Surrogate-Capability; the raw page it would bring
    // shows the fragments' internal URLs, variables and private markup.
    // A fragment request of this cache has no client address: its markup
    // is processed here, with the page's.
    if (!req->bRequestFromPeer && !wxSecurityIsTrustedSurrogate(hr->clientAddr)) return 0;
    return static_cast<uint32_t>(wxhtreqGetSurrogateCapabilityFeatures(hr));
}

uint32_t wxfeEsiNegotiate(const wxfeCtxT *ctx)
{
    const wxfeReqT *req = &ctx->req;
    const XMLCfg_EsiT *esi = req->siteCfg && req->siteCfg->esi ? req->siteCfg->esi : globalCfg.globalEsi;
    const uint32_t raw = esi ? esi->propagateRaw : 1;
    const uint32_t down = wxfeTrustedSurrogateFeatures(req);
    return wxesFmFeatureNegotiate(raw, req->bRequestFromPeer, down, req->pLocalBufferList->featureMask);
}

int32_t wxfeStateEsi(wxfeCtxT *ctx, int32_t state)
{
    wxfeReqT *req = &ctx->req;
    if (state == wxfeStESIInit) {
        wxcaDocBufListT *l = req->pLocalBufferList;
        if (!l) return wxfeStCleanupReq;
        // The kept input and the assembly's record share one block.
        x_PageT *blk = static_cast<x_PageT *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(x_PageT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!blk) return x_EndAssembly(ctx, PPC_END_UNAVAILABLE);
        blk->refs.next = ctx->pEsiTreeRefs;
        ctx->pEsiTreeRefs = &blk->refs;
        PPC_Input *keep = &blk->in;
        PPC_InputInitIn(keep, req->memCtx, blk->chunks, x_PageT::kChunks);
        for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
            if (b->len && PPC_InputAddChunk(keep, b->pData, static_cast<int32_t>(b->len), nullptr) != 0)
                return x_EndAssembly(ctx, PPC_END_APOLOGY);
        // The tree made when the body arrived is walked as it is; a body
        // that came without one (made here, not fetched) is parsed now.
        // The offsets in the tree are those of this same chunk sequence.
        PPC_TreeStore *store = x_HoldTree(ctx, l);
        if (!store) {
            store = static_cast<PPC_TreeStore *>(
                wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(PPC_TreeStore)), nullptr, WXMM_COMMENT));
            PPC_TreeStoreInit(store);
            if (ESI_DoParsing(store, keep, req->memCtx) != 0 || !store->templateRoot)
                return x_EndAssembly(ctx, PPC_END_APOLOGY);
        }
        PPC_Ctx *pc = &blk->pc;
        const wxesiFragOpsT *ops = t_road ? &x_RoadOps : &x_Ops;
        if (PPC_ProcessESI_Init_x(pc, req->memCtx, store->templateRoot, keep, req->trans.pRequest, &ctx->writevParams,
                                  ops, ctx, &ctx->OSCondVar) != 0)
            return x_EndAssembly(ctx, PPC_END_UNAVAILABLE);
        ctx->pPPC = pc;
        // Invalidation messages in the page go out only to a surrogate
        // this cache trusts.
        pc->clientFeatures = wxfeTrustedSurrogateFeatures(req);
        const XMLCfg_EsiT *esi = req->siteCfg && req->siteCfg->esi ? req->siteCfg->esi : globalCfg.globalEsi;
        if (esi && esi->includeDepthMax) pc->includeDepthMax = static_cast<int32_t>(esi->includeDepthMax);
        // The site's own partial-page error page, when it is a configured one.
        pc->site = req->siteIndex < static_cast<uint32_t>(globalCfg.numSites) ? static_cast<int32_t>(req->siteIndex) : -1;
        pc->page.fe = req;
        pc->pageInvParams = &req->invParams;
        const wxtx *ct = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ContentType));
        if (ct && ct->len < sizeof blk->type) {
            if (ct->len) memcpy(blk->type, ct->ptr, ct->len);
            blk->type[ct->len] = '\0';
            pc->page.content.contentType = blk->type;
        } else {
            pc->page.content.contentType =
                ct ? wxstrCopyToMemctxF(req->memCtx, 1, ct->ptr ? ct->ptr : "", ct->len) : nullptr;
        }
        // A page from the cache may be older than an inline fragment
        // marked fetchable="no" that is missing there.
        pc->page.fromCache = req->nCacheStatus == wxfeCsFreshHit || req->nCacheStatus == wxfeCsStaleServed;
    }
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    if (!pc) return wxfeStCleanupReq;
    // A key host kept by an earlier step may be of a configuration
    // reloaded while the page waited.
    x_Memo(ctx)->named = nullptr;
    if (state == wxfeStESIRefetched && pc->refetching && pc->refetching != &pc->page) {
        if (!x_RefetchedFragment(ctx, pc->refetching)) return state;   // a fragment fetched again
    } else if (state == wxfeStESIRefetched && !x_RefetchedPage(ctx, pc)) {
        return state;   // the page fetched again
    }
    const int32_t st = PPC_ProcessESI(pc, x_StepOfState(state));
    if (st == PPC_DONE || st < 0) return x_EndAssembly(ctx, st);
    const int32_t next = x_StateOfStep(st);
    WXDG_ASSERT(next >= 0, wxdgasrtInt, st);
    return next >= 0 ? next : x_EndAssembly(ctx, PPC_END_UNAVAILABLE);
}

int32_t wxfeEsiRoadAssemble(wxfeCtxT *ctx)
{
    t_road = true;
    const int32_t next = wxfeStateEsi(ctx, wxfeStESIInit);
    t_road = false;
    return next;
}

void wxfeEsiRoadServed(wxfeCtxT *ctx)
{
    const PPC_Ctx *pc = static_cast<const PPC_Ctx *>(ctx->pPPC);
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed));
    for (const wxesFragmentRecord *r = pc ? pc->records : nullptr; r; r = r->next)
        if (wxcaDocT *doc = x_Doc(const_cast<wxesFragmentRecord *>(r)))
            wxcaBumpPopularity(&doc->popularity, &doc->lastCacheHitTimestamp, now);
}

int32_t wxfeEsiCleanup(wxfeCtxT *ctx)
{
    PPC_Ctx *pc = static_cast<PPC_Ctx *>(ctx->pPPC);
    if (!pc) {
        x_DropTreeRefs(ctx);
        return 0;
    }
    // Fragment fetches still running point at the page's memory (and at
    // its tree): the page waits for them all.
    if (pc->pool.inUse > 0) {
        TaskPool_task_wait(&pc->pool, -1);
        return 1;
    }
    PPC_ProcessESI_Cleanup(pc);
    ctx->pPPC = nullptr;
    x_DropTreeRefs(ctx);
    return 0;
}
