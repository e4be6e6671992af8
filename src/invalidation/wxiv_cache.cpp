// The URL tree index of cached documents and cache-side invalidation: the
// index by site, host, directories and configured query parameters that
// the cache store fills, exact invalidation through the store's hash
// table, and the pattern walk over the index in time slices.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cache/wxca.h"
#include "securecaching/wxsc.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxiv_int.h"

wxivcacheTreeNodeT *cache_pTreeIndexRoot = nullptr;
int32_t nGlobalGeneration = 0;
int32_t bSKOn = 0;

namespace {
wxmmCtx *cache_treeMemctx = nullptr;

// While the index is being changed or walked, a node that loses its last
// document or child is not freed at once: the forced collection can run
// inside an allocation of the insert or of the walk and remove documents,
// and the insert or walk may still hold the node.  Such nodes wait in
// this list until the outermost user is done.
int32_t x_busy = 0;
PA_PointerArray x_pruneList = {nullptr, 0, 0};

void x_Prune(wxivcacheTreeNodeT *node);

void x_Enter(void) { ++x_busy; }

void x_Leave(void)
{
    if (--x_busy > 0) return;
    // Entries are freed only at their own turn: a queued parent is left
    // for its entry (see x_Prune).
    while (x_pruneList.count > 0) {
        auto *n = static_cast<wxivcacheTreeNodeT *>(x_pruneList.ppArray[--x_pruneList.count]);
        n->pruneQueued = 0;
        x_Prune(n);
    }
}

int x_IsEmpty(const wxivcacheTreeNodeT *n) { return n->docCount == 0 && n->childCount == 0; }

// Frees an empty node that is not the root and goes up to its parent;
// while the index is busy the node is queued instead.
void x_Prune(wxivcacheTreeNodeT *node)
{
    while (node && node != cache_pTreeIndexRoot && x_IsEmpty(node)) {
        if (x_busy) {
            if (!node->pruneQueued) {
                node->pruneQueued = 1;
                if (!x_pruneList.ppArray) PA_CreatePointerArray(&x_pruneList, 16);
                PA_AddPointer(&x_pruneList, node);
            }
            return;
        }
        if (node->pruneQueued) return;   // its own entry frees it
        wxivcacheTreeNodeT *p = node->parent;
        // Out of the preorder chain: a leaf, so it is its own subtree.
        if (node->preorderPrev) node->preorderPrev->preorderNext = node->preorderNext;
        if (node->preorderNext) node->preorderNext->preorderPrev = node->preorderPrev;
        if (node->prevSibling) node->prevSibling->nextSibling = node->nextSibling;
        else p->firstChild = node->nextSibling;
        if (node->nextSibling) node->nextSibling->prevSibling = node->prevSibling;
        else p->lastChild = node->prevSibling;
        --p->childCount;
        if (node->name) wxmmFreeF(node->name, WXMM_COMMENT);
        wxmmFreeF(node, WXMM_COMMENT);
        node = p;
    }
}

// The last node of a node's subtree in preorder.
wxivcacheTreeNodeT *x_SubtreeEnd(wxivcacheTreeNodeT *n)
{
    while (n->lastChild) n = n->lastChild;
    return n;
}

wxivcacheTreeNodeT *x_NewNode(int64_t tick)
{
    auto *n = static_cast<wxivcacheTreeNodeT *>(
        wxmmMallocF(cache_treeMemctx, static_cast<int32_t>(sizeof(wxivcacheTreeNodeT)), &initValZero_wxmmg, WXMM_COMMENT));
    n->lastInvTick = tick;
    return n;
}

wxtx x_Tx(const char *p, uint32_t n) { return wxtx{n, const_cast<char *>(p)}; }

// The value of a query-parameter name in a text of name=value pairs
// separated by "&"; the whole pair in *pair, or 0.
int x_FindPair(const char *q, uint32_t qlen, const char *name, wxtx *pair)
{
    const uint32_t nlen = static_cast<uint32_t>(strlen(name));
    uint32_t i = 0;
    while (i < qlen) {
        uint32_t e = i;
        while (e < qlen && q[e] != '&') ++e;
        if (e - i > nlen && q[i + nlen] == '=' && memcmp(q + i, name, nlen) == 0) {
            *pair = x_Tx(q + i, e - i);
            return 1;
        }
        i = e + 1;
    }
    return 0;
}

const XMLCfg_InvalidationIndexT *x_Index(void)
{
    const XMLCfg_InvalidationIndexT *x = globalCfg.invalidationIndex;
    return x && x->numParams > 0 ? x : nullptr;
}

// The site's level name of a document.
wxtx x_SiteName(const wxcaDocT *doc)
{
    static const char kUndefined[] = "0";
    if (doc && doc->site && doc->site->siteIdText && doc->site->siteIdTextLen)
        return x_Tx(doc->site->siteIdText, doc->site->siteIdTextLen);
    return x_Tx(kUndefined, 1);
}

// ---- Walk state of one object ---------------------------------------------

struct WalkT {
    wxivInvParamsT  *params;
    wxivInvObject   *obj;
    int32_t          siteNumber;
    uint32_t         prefix;
    int64_t          expTick, remTick;
    uint64_t         deadline;
    int32_t         *running;
    PA_PointerArray *preview;
    int              chunking;
    int              tooSlow;     // a key's match took longer than the bound
};

// Microseconds of processor time of the calling thread: what one match
// costs, whatever else the machine does meanwhile.
uint64_t x_ThreadMicros(void)
{
    struct timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void x_AddPreview(wxivInvParamsT *params, PA_PointerArray *preview, wxcaDocT *doc)
{
    const wxtx *k = wxcakeyGetTraditionalKey(&doc->key, 0);
    char *copy = nullptr;
    if (k && wxivcacheExportKeyToPrintableString(params->memCtx, k->ptr, k->len, &copy)) PA_AddPointer(preview, copy);
}

int x_HostCheckPasses(const wxivInvParamsT *params, const wxivInvObject *obj, const wxcaDocT *doc)
{
    if (!params->hostCheck) return 1;
    const int32_t row = doc->sitePatternIndex;
    return obj->sitePatternMarks && row >= 0 && row < obj->numSitePatternMarks && obj->sitePatternMarks[row];
}

// Processes one block of n entries: 1 when the slice's deadline passed
// (the block goes on from the next entry in the next slice) or a key took
// too long to match (w->tooSlow).
int wxivcacheInvalidate_DocArray_x(WalkT *w, wxivcacheDocBlockT *blk, int32_t n)
{
    if (w->expTick < 0 || w->remTick < 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
        return 0;
    }
    // The documents are pinned while their block is worked on: a forced
    // collection inside an allocation here must not free them or move
    // entries of this block.
    wxcaDocT *docs[wxivcacheDocsPerBlock];
    for (int32_t i = 0; i < n; ++i) {
        docs[i] = blk->docs[i];
        wxcaPinDocument(docs[i]);
    }
    const int32_t first = blk->resumeGeneration == w->params->generation ? blk->resumeSlot : 0;
    int32_t cutAt = -1;
    wxivInvObject *obj = w->obj;
    for (int32_t i = first; i < n && cutAt < 0; ++i) {
        // A slice ends after any entry once its time is up: a pattern that
        // is slow on each key holds the thread for one key, not a block.
        if (i > first && w->chunking && wxdtIsMicrosecondCounterExpired(w->deadline)) {
            cutAt = i;
            break;
        }
        wxcaDocT *d = docs[i];
        if (d->docType == wxcaDocEmptyMaster) continue;
        if (!x_HostCheckPasses(w->params, obj, d)) continue;
        if (!Cache_IsWorthInvalidating(d, w->expTick, w->remTick)) continue;
        const int32_t sn = wxivSiteNumberOfDoc(d);
        wxre *pattern = &obj->keyPattern;
        if (obj->allSites) pattern = obj->sitePatterns && sn < wxivNumSiteNumbers() ? obj->sitePatterns[sn] : nullptr;
        if (obj->compiled && !pattern) continue;
        const wxtx *key = wxcakeyGetTraditionalKey(&d->key, 0);
        if (!key) continue;
        const uint64_t from = x_ThreadMicros();
        const int matched = Invalidate_RegMatch(obj, key, sn, pattern);
        if (x_ThreadMicros() - from > wxivKeyMatchMaxMicros) {
            w->tooSlow = 1;
            cutAt = i;
            break;
        }
        if (!matched) continue;
        if (bSKOn && obj->others.searchKeyCount > 0) {
            const int32_t have = d->nSearchKeyGeneration == w->params->generation ? d->nSearchKeyCounter : 0;
            if (have != obj->others.searchKeyCount) continue;
        }
        if (w->preview) {
            x_AddPreview(w->params, w->preview, d);
        } else {
            Cache_Invalidate(d, w->expTick, w->remTick);
        }
        ++*w->running;
    }
    for (int32_t i = 0; i < n; ++i) wxcaUnpinDocument(docs[i]);
    if (cutAt >= 0) {
        blk->resumeGeneration = w->params->generation;
        blk->resumeSlot = cutAt;
        w->params->examinedCount += cutAt - first;
        if (!w->tooSlow && wxivDetailedLogging()) wxlgReport_Inform(11768, wxlgModInvalidation, wxlgSevDebug);
        return 1;
    }
    blk->generation = w->params->generation;
    w->params->examinedCount += n - first;
    if (w->chunking && wxdtIsMicrosecondCounterExpired(w->deadline)) {
        if (wxivDetailedLogging()) wxlgReport_Inform(11768, wxlgModInvalidation, wxlgSevDebug);
        return 1;
    }
    return 0;
}

int wxivcacheInvalidate_OneIndexNode_x(WalkT *w, wxivcacheTreeNodeT *node)
{
    node->lastInvTick = w->expTick;
    int32_t first = node->docCount % wxivcacheDocsPerBlock;
    if (first == 0) first = wxivcacheDocsPerBlock;
    int32_t n = first;
    for (wxivcacheDocBlockT *b = node->docBlocks; b; b = b->next, n = wxivcacheDocsPerBlock) {
        if (b->generation >= w->params->generation) continue;
        if (wxivcacheInvalidate_DocArray_x(w, b, n)) return 1;
    }
    return 0;
}

// Descends from a node through consecutive given index slots starting at
// slot from (at most count of them); the node reached, or null when a
// step has no child.  *used receives the slots consumed.
wxivcacheTreeNodeT *x_DescendIndex(WalkT *w, wxivcacheTreeNodeT *node, int32_t from, int32_t count, int32_t *used)
{
    const wxivCondListT *l = &w->obj->others;
    *used = 0;
    for (int32_t k = from; k < l->indexLen && *used < count; ++k) {
        const Invalidate_AttributeT *c = l->index[k];
        if (!c) break;
        const char *text = c->sessionMarks && c->sessionMarks[w->siteNumber] ? c->sessionForm : c->value;
        wxivcacheTreeNodeT *ch = wxivcacheFindChild_x(node, text, static_cast<uint32_t>(strlen(text)));
        if (!ch) return nullptr;
        node = ch;
        ++*used;
    }
    return node;
}

int wxivcacheInvalidate_IndexSubtree_x(WalkT *w, wxivcacheTreeNodeT *node, int32_t firstSlot, int32_t unmatched)
{
    wxivcacheTreeNodeT *end = w->prefix ? x_SubtreeEnd(node) : node;
    const wxivCondListT *l = &w->obj->others;
    while (unmatched > 0 && firstSlot < l->indexLen && !l->index[firstSlot]) ++firstSlot;
    for (wxivcacheTreeNodeT *n = node; n; n = n->preorderNext) {
        if (w->prefix && unmatched > 0) {
            // Indexed parameters match their levels at any depth below the
            // prefix: only the subtrees reached through them are walked.
            int32_t used = 0;
            wxivcacheTreeNodeT *reached = x_DescendIndex(w, n, firstSlot, unmatched, &used);
            if (reached && used > 0 &&
                wxivcacheInvalidate_IndexSubtree_x(w, reached, firstSlot + used, unmatched - used))
                return 1;
        } else if (wxivcacheInvalidate_OneIndexNode_x(w, n)) {
            return 1;
        }
        if (n == end) break;
    }
    return 0;
}

// Walks one site's subtree: 1 when the deadline passed.
int wxivcacheInvalidateUnresolved_OneSite_x(WalkT *w, wxivcacheTreeNodeT *siteNode, const char *host, const char *path)
{
    uint32_t slashes = 0;
    for (const char *p = path; *p; ++p)
        if (*p == '/') ++slashes;
    for (wxivcacheTreeNodeT *h = siteNode->firstChild; h;) {
        wxivcacheTreeNodeT *hostNode = h;
        wxivcacheTreeNodeT *nextHost = h->nextSibling;
        if (host) {
            hostNode = wxivcacheFindChild_x(siteNode, host, static_cast<uint32_t>(strlen(host)));
            if (!hostNode) return 0;
        }
        wxivcacheTreeNodeT *n = hostNode;
        const char *p = *path == '/' ? path + 1 : path;
        bool found = true;
        for (uint32_t k = 0; slashes > 0 && k < slashes - 1; ++k) {
            const char *e = strchr(p, '/');
            if (!e || e == p) {
                found = false;
                break;
            }
            n = wxivcacheFindChild_x(n, p, static_cast<uint32_t>(e - p));
            if (!n) {
                found = false;
                break;
            }
            p = e + 1;
        }
        if (found) {
            const wxivCondListT *l = &w->obj->others;
            int32_t given = 0;
            for (int32_t k = 0; l->index && k < l->indexLen; ++k)
                if (l->index[k]) ++given;
            int32_t used = 0;
            if (given > 0 && !n->inner) {
                n = x_DescendIndex(w, n, 0, given, &used);
                // Leading slots that have no level end the walk of this host.
                if (!n) found = false;
            }
            if (found && wxivcacheInvalidate_IndexSubtree_x(w, n, used, given - used)) return 1;
        }
        if (host) return 0;
        h = nextHost;
    }
    return 0;
}

// The search keys of an object are counted once per walk generation.
void wxivcacheInvalidate_SearchKey_SetCounter_x(wxivInvParamsT *params, wxivInvObject *obj)
{
    if (obj->others.searchKeyCount >= 0) return;
    int32_t k = 0;
    for (Invalidate_AttributeT *c = obj->others.first; c; c = c->next)
        if (c->nameCode == wxivNameSearchKey) ++k;
    obj->others.searchKeyCount = k;
    if (k == 0) return;
    // The conditions stand in reverse document order; the counting only
    // needs each one once, in any fixed order.
    int32_t idx = 0;
    for (Invalidate_AttributeT *c = obj->others.first; c; c = c->next) {
        if (c->nameCode != wxivNameSearchKey) continue;
        const wxtx key = x_Tx(c->value, static_cast<uint32_t>(strlen(c->value)));
        // Every document under the key is counted, however many there are:
        // the index does not change between the two look-ups, which run
        // without giving up the thread.
        const uint32_t total = wxcaskiFindDocs(&key, nullptr, 0);
        wxcaDocT **docs = static_cast<wxcaDocT **>(wxmmMallocF(
            params->memCtx, wxmmRequestArrayLen(total ? total : 1, sizeof(wxcaDocT *)), nullptr, WXMM_COMMENT));
        const uint32_t found = total ? wxcaskiFindDocs(&key, docs, total) : 0;
        const uint32_t n = found < total ? found : total;
        for (uint32_t i = 0; i < n; ++i) {
            wxcaDocT *d = docs[i];
            if (d->nSearchKeyGeneration != params->generation) {
                d->nSearchKeyGeneration = params->generation;
                d->nSearchKeyCounter = 0;
            }
            if (d->nSearchKeyCounter == idx) d->nSearchKeyCounter = idx + 1;
        }
        wxmmFreeF(docs, WXMM_COMMENT);
        ++idx;
    }
}

int x_KeyEqual(const wxcaDocT *d, const wxcaKeyT *k)
{
    return !d->bDocObsolete && wxcakeyFullEqual(&d->key, k);
}

// The document with that key in the store's hash table, or null: a
// master of the key's basic form first (it stands for its variants), else
// the document of the full key.
wxcaDocT *x_FindDoc(const wxcaKeyT *key)
{
    const uint64_t n = wxcaGetNumHashBuckets();
    if (!n) return nullptr;
    wxcaDocT **head = wxcaGetBucketHead(wxcakeyHashBasicKey(key) % n);
    for (wxcaDocT *d = head ? *head : nullptr; d; d = d->pNextDocument)
        if (!d->bDocObsolete && d->docType != wxcaDocPlain && wxcakeyBasicEqual(&d->key, key)) return d;
    head = wxcaGetBucketHead(wxcakeyHashKey(key) % n);
    for (wxcaDocT *d = head ? *head : nullptr; d; d = d->pNextDocument)
        if (x_KeyEqual(d, key)) return d;
    return nullptr;
}

int32_t x_SiteId(const XMLCfg_SiteCfgT *s) { return s ? static_cast<int32_t>(s->siteID) : 0; }

// One member of an exact object's ring: 1 when it counts.
int32_t x_ResolvedMember(wxivInvParamsT *params, wxivInvObject *obj, wxcaDocT *d, int64_t expTick, int64_t remTick,
                         PA_PointerArray *preview)
{
    if (d->docType == wxcaDocEmptyMaster) return 0;
    if (!x_HostCheckPasses(params, obj, d)) return 0;
    if (wxivSiteNumberOfDoc(d) != x_SiteId(obj->site)) return 0;
    if (!Cache_IsWorthInvalidating(d, expTick, remTick)) return 0;
    if (preview) x_AddPreview(params, preview, d);
    else Cache_Invalidate(d, expTick, remTick);
    return 1;
}

int32_t x_Resolved(wxivInvParamsT *params, wxivInvObject *obj, const wxcaKeyT *key, int64_t expTick, int64_t remTick,
                   PA_PointerArray *preview, wxcaDocT **found)
{
    wxcaDocT *doc = x_FindDoc(key);
    if (found) *found = doc;
    if (!doc) return 0;
    // A master stands for its variants: they go with it (a full master's
    // own content too), so that no variant of an invalidated URL is
    // served fresh afterwards.
    if (doc->docType == wxcaDocPlain) return x_ResolvedMember(params, obj, doc, expTick, remTick, preview);
    int32_t count = 0;
    wxcaDocT *d = doc;
    do {
        count += x_ResolvedMember(params, obj, d, expTick, remTick, preview);
        d = d->pNextDoc;
    } while (d && d != doc);
    return count;
}
}  // namespace

// ---- The index ----------------------------------------------------------------

int wxivcacheInitializeTreeIndex_x(void)
{
    if (!cache_treeMemctx) cache_treeMemctx = wxmmCreateCtxF(wxmmUsageInvalidationTree, WXMM_COMMENT);
    if (!cache_treeMemctx) return 1;
    if (!cache_pTreeIndexRoot) cache_pTreeIndexRoot = x_NewNode(0);
    return 0;
}

void wxivcacheShutdownTreeIndex_x(void)
{
    if (x_pruneList.ppArray) PA_FreePointerArray(&x_pruneList);
    if (cache_treeMemctx) wxmmFreeCtxF(cache_treeMemctx, 0, WXMM_COMMENT);
    cache_treeMemctx = nullptr;
    cache_pTreeIndexRoot = nullptr;
}

wxivcacheTreeNodeT *wxivcacheFindChild_x(const wxivcacheTreeNodeT *node, const char *name, uint32_t len)
{
    for (wxivcacheTreeNodeT *c = node->firstChild; c; c = c->nextSibling)
        if (c->nameLen == len && (len == 0 || memcmp(c->name, name, len) == 0)) return c;
    return nullptr;
}

wxivcacheTreeNodeT *wxivcacheGetChildNodeInTreeIndex_x(wxivcacheTreeNodeT *node, const char *name, uint32_t len)
{
    if (wxivcacheTreeNodeT *c = wxivcacheFindChild_x(node, name, len)) return c;
    wxivcacheTreeNodeT *c = x_NewNode(node->lastInvTick);
    c->name = static_cast<char *>(wxmmMallocF(cache_treeMemctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    if (len) memcpy(c->name, name, len);
    c->name[len] = '\0';
    c->nameLen = len;
    // The new node follows the last node of the parent's subtree.
    wxivcacheTreeNodeT *after = x_SubtreeEnd(node);
    c->preorderNext = after->preorderNext;
    c->preorderPrev = after;
    if (after->preorderNext) after->preorderNext->preorderPrev = c;
    after->preorderNext = c;
    c->parent = node;
    c->prevSibling = node->lastChild;
    if (node->lastChild) node->lastChild->nextSibling = c;
    else node->firstChild = c;
    node->lastChild = c;
    ++node->childCount;
    return c;
}

wxivcacheDocBlockT *wxivcacheBlockOfPosition_x(const wxivcacheTreeNodeT *node, int32_t pos, int32_t *slot)
{
    if (pos < 0 || pos >= node->docCount) return nullptr;
    int32_t dist = (node->docCount - 1) / wxivcacheDocsPerBlock - pos / wxivcacheDocsPerBlock;
    wxivcacheDocBlockT *b = node->docBlocks;
    while (b && dist-- > 0) b = b->next;
    if (slot) *slot = pos % wxivcacheDocsPerBlock;
    return b;
}

int wxivcacheInsertTreeIndex_x(wxcaKeyT *key, wxcaDocT *doc)
{
    if (!key || !doc) return 0;
    if (!cache_pTreeIndexRoot && wxivcacheInitializeTreeIndex_x() != 0) return 1;
    if (doc->pTreeIndexNode) wxivcacheDeleteTreeIndex_x(doc);
    x_Enter();
    const wxtx site = x_SiteName(doc);
    wxivcacheTreeNodeT *n = wxivcacheGetChildNodeInTreeIndex_x(cache_pTreeIndexRoot, site.ptr, site.len);
    cache_pTreeIndexRoot->inner = 1;
    // Host levels: the host text split at "/" (normally one piece).
    wxtx host = key->SiteName;
    if (!host.len || !host.ptr) host = x_Tx(":", 1);
    uint32_t i = 0;
    while (i <= host.len) {
        uint32_t e = i;
        while (e < host.len && host.ptr[e] != '/') ++e;
        if (e > i || host.len == 0) {
            n->inner = 1;
            n = wxivcacheGetChildNodeInTreeIndex_x(n, host.ptr + i, e - i);
        }
        i = e + 1;
    }
    // Directories: every piece of the path that a "/" follows.
    const char *u = key->URI.ptr ? key->URI.ptr : "";
    uint32_t ulen = key->URI.len;
    uint32_t plen = 0;
    while (plen < ulen && u[plen] != '?') ++plen;
    uint32_t s = 1;
    for (uint32_t k = 1; k < plen; ++k) {
        if (u[k] != '/') continue;
        n->inner = 1;
        n = wxivcacheGetChildNodeInTreeIndex_x(n, u + s, k - s);
        s = k + 1;
    }
    // Configured query parameters, in configuration order.
    if (const XMLCfg_InvalidationIndexT *x = x_Index()) {
        const char *q = plen < ulen ? u + plen + 1 : key->PostBody.ptr;
        const uint32_t qlen = plen < ulen ? ulen - plen - 1 : key->PostBody.len;
        for (int32_t k = 0; q && k < x->numParams; ++k) {
            const char *name = x->params[k].value ? x->params[k].value : x->params[k].name;
            wxtx pair;
            if (name && *name && x_FindPair(q, qlen, name, &pair))
                n = wxivcacheGetChildNodeInTreeIndex_x(n, pair.ptr, pair.len);
        }
    }
    // Store at the node: a new block in front when the first is full.  The
    // count is read again after the allocation, which may have collected.
    if (n->docCount % wxivcacheDocsPerBlock == 0) {
        auto *b = static_cast<wxivcacheDocBlockT *>(wxmmMallocF(
            cache_treeMemctx, static_cast<int32_t>(sizeof(wxivcacheDocBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (n->docCount % wxivcacheDocsPerBlock == 0) {
            b->next = n->docBlocks;
            n->docBlocks = b;
        } else {
            wxmmFreeF(b, WXMM_COMMENT);
        }
    }
    n->docBlocks->docs[n->docCount % wxivcacheDocsPerBlock] = doc;
    doc->pTreeIndexNode = n;
    doc->nTreeIndexPos = n->docCount;
    ++n->docCount;
    x_Leave();
    return 0;
}

void wxivcacheDeleteTreeIndex_x(wxcaDocT *doc)
{
    if (!doc || !doc->pTreeIndexNode) return;
    wxivcacheTreeNodeT *n = doc->pTreeIndexNode;
    int32_t slot = 0;
    wxivcacheDocBlockT *hole = wxivcacheBlockOfPosition_x(n, doc->nTreeIndexPos, &slot);
    if (!hole || hole->docs[slot] != doc) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(doc->nTreeIndexPos), wxdgasrtEnd);
        doc->pTreeIndexNode = nullptr;
        return;
    }
    const int32_t last = n->docCount - 1;
    if (doc->nTreeIndexPos != last) {
        int32_t lastSlot = 0;
        wxivcacheDocBlockT *lb = wxivcacheBlockOfPosition_x(n, last, &lastSlot);
        wxcaDocT *moved = lb->docs[lastSlot];
        hole->docs[slot] = moved;
        moved->nTreeIndexPos = doc->nTreeIndexPos;
        lb->docs[lastSlot] = nullptr;
        // A document moved from a block that a paused walk has not reached
        // into one it has processed would be missed: the block is looked
        // at again (documents already invalidated are not worth it twice).
        // So is a block the walk paused inside.
        if (hole->generation > lb->generation) hole->generation = 0;
        hole->resumeSlot = 0;
    } else {
        hole->docs[slot] = nullptr;
    }
    --n->docCount;
    if (n->docCount % wxivcacheDocsPerBlock == 0) {
        wxivcacheDocBlockT *first = n->docBlocks;
        n->docBlocks = first->next;
        wxmmFreeF(first, WXMM_COMMENT);
    }
    doc->pTreeIndexNode = nullptr;
    doc->nTreeIndexPos = 0;
    x_Prune(n);
}

int wxivcacheExportKeyToPrintableString(wxmmCtx *ctx, const char *key, uint32_t len, char **out)
{
    *out = nullptr;
    if (!key || !len) return 0;
    char *p = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(uint64_t{len} + 1), nullptr, WXMM_COMMENT));
    for (uint32_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        p[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : ' ';
    }
    p[len] = '\0';
    *out = p;
    return 1;
}

// ---- Invalidation --------------------------------------------------------------

int32_t wxivcacheInvalidateResolved(wxivInvParamsT *params, wxivInvObject *obj, wxcaKeyT *key, int64_t expTick,
                                    int64_t remTick, PA_PointerArray *preview)
{
    wxcaDocT *found = nullptr;
    int32_t n = x_Resolved(params, obj, key, expTick, remTick, preview, &found);
    const XMLCfg_SiteCfgT *s = found && found->site ? found->site->cfg : nullptr;
    // On a secure-caching site the document's access-list entry goes with
    // it, so the next decision fetches the list again.
    if (found && s && s->siteAuthentication == 1 && !preview) (void)wxscInvalidateAclEntryOfDocument(found);
    return n;
}

int32_t wxivcacheInvalidateUnresolved(wxivInvParamsT *params, const char *path, wxivInvObject *obj, uint32_t prefix,
                                      int64_t expTick, int64_t remTick, uint64_t deadline, int32_t *running,
                                      PA_PointerArray *preview)
{
    if (!cache_pTreeIndexRoot) return wxivWalkDone;
    if (params->generation == 0) {
        if (++nGlobalGeneration <= 0) nGlobalGeneration = 1;
        params->generation = nGlobalGeneration;
    }
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    bSKOn = g && g->searchKeyOptions && g->searchKeyOptions->enable == 1 ? 1 : 0;
    if (bSKOn) wxivcacheInvalidate_SearchKey_SetCounter_x(params, obj);

    const XMLCfg_InvalidationTuningT *cfg = wxivSettings();
    WalkT w{params, obj, 0, prefix, expTick, remTick, deadline, running, preview, cfg->enableChunking != 0, 0};
    int cut = 0;
    x_Enter();
    if (obj->allSites) {
        const int32_t ns = wxivNumSiteNumbers();
        for (int32_t k = 0; k < ns && !cut; ++k) {
            // A site the object applies to has a path (the undefined site
            // has no record).
            if (!obj->sitePaths || !obj->sitePaths[k]) continue;
            char idText[16];
            snprintf(idText, sizeof idText, "%d", k);
            wxivcacheTreeNodeT *sn = wxivcacheFindChild_x(cache_pTreeIndexRoot, idText, static_cast<uint32_t>(strlen(idText)));
            if (!sn) continue;
            w.siteNumber = k;
            const char *h = obj->siteHosts[k] && *obj->siteHosts[k] ? obj->siteHosts[k] : nullptr;
            cut = wxivcacheInvalidateUnresolved_OneSite_x(&w, sn, h, obj->sitePaths[k] ? obj->sitePaths[k] : path);
        }
    } else {
        const int32_t id = x_SiteId(obj->site);
        char idText[16];
        snprintf(idText, sizeof idText, "%d", id);
        wxivcacheTreeNodeT *sn = wxivcacheFindChild_x(cache_pTreeIndexRoot, idText, static_cast<uint32_t>(strlen(idText)));
        w.siteNumber = id;
        if (sn) cut = wxivcacheInvalidateUnresolved_OneSite_x(&w, sn, obj->host && *obj->host ? obj->host : nullptr, path);
    }
    x_Leave();
    if (w.tooSlow) {
        params->generation = 0;
        return wxivWalkTooSlow;
    }
    if (cut) return wxivWalkDeadline;
    params->generation = 0;
    return wxivWalkDone;
}
