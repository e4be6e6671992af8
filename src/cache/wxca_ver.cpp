// Document versions: linking fetched bodies, the size bookkeeping and
// search keys that go with it, removal, named versions with eviction at
// the site's limit, and the private copies requests take.
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "securecaching/wxsc.h"
#include "wxca_gc.h"
#include "wxca_int.h"

namespace {
bool x_Validated(const wxcaDocT *doc) { return doc->bNeedsSecurityValidation || doc->bNeedsVersionValidation; }

// The document's site's MAX_VERSIONS_PER_DOC; for a document outside
// every configured site, the one of the global rules' site record (set at
// start-up); the cache's own limit without either.
uint32_t x_MaxVersions(const wxcaDocT *doc)
{
    for (int32_t i = 0; doc->site && globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        if (s && s->legacy == doc->site && s->maxVersionsPerDoc) return s->maxVersionsPerDoc;
    }
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (!doc->site && g && g->globalSite && g->globalSite->maxVersionsPerDoc) return g->globalSite->maxVersionsPerDoc;
    return cache_settings.maxVersionsPerDoc;
}

// The list's bytes in or out of the size statistics of a document whose
// bytes are counted.
void x_SizeStats(wxcaDocT *doc, const wxcaDocBufListT *list, int64_t sign)
{
    if (!list || !doc->bInTotalCacheSize || wxcaIsPreseeded(doc)) return;
    if (sign > 0) CacheHit_IncrementDocContentStats(list);
    else CacheHit_DecrementDocContentStats(list);
    const int64_t cl = wxcaStoredContentLength(list->response);
    if (cl > 0) {
        wxcaStatAdd(wxcaRowCacheSize, sign * cl, doc->site);
        wxcaSlotBytes_x(doc->ownerSlotIndex, sign * cl);
    }
}

void x_DropList(wxcaDocBufListT *list)
{
    if (!list) return;
    list->IsDangling = 1;
    Cache_ReleaseDocumentBufferList(list);
}

// A copy of the name in the version's own context: a name that pointed
// into a response would dangle once that response's list is swapped out.
void x_SetName(wxcaVerT *v, const wxtx *name)
{
    if (!name || !name->len) {
        v->name = WXTX_NULL;
        return;
    }
    v->name = wxtx{name->len, wxstrCopyToMemctxF(v->memCtx, 1, name->ptr, name->len)};
}

bool x_SameName(const wxtx &a, const wxtx *b)
{
    const uint32_t bl = b ? b->len : 0;
    return a.len == bl && (bl == 0 || memcmp(a.ptr, b->ptr, bl) == 0);
}

wxcaVerT *x_NewVersionRecord(void) { return wxcaNewVersionRecord(); }

// The one context of every version record and its name.  A record is two
// small blocks there, where a context of its own cost a context record
// (1 KB) more; records are made and freed on the MainService thread only,
// as the store's every change.  The context is an unlinked one: a record
// and its name are only ever freed one by one, so that each block does
// without the two links of a general context's list (a record with its
// header is an 80-byte block, not 96), and a record left at the stop keeps
// the context open, which the leak check names with the blocks in use.
wxmmCtx *s_verCtx = nullptr;
}  // namespace

void wxcaVersionsInit(void)
{
    if (!s_verCtx) s_verCtx = wxmmCreateUnlinkedCtxF(wxmmUsageDocVersion, WXMM_COMMENT);
}

void wxcaVersionsShutdown(void)
{
    // A record still held (by a request that outlived the stop) keeps the
    // context open, so that the memory manager's leak check names it.
    if (!s_verCtx || wxmmGetCtxInUseSize(s_verCtx) != 0) return;
    wxmmFreeCtxF(s_verCtx, 0, WXMM_COMMENT);
    s_verCtx = nullptr;
}

wxcaVerT *wxcaNewVersionRecord(void)
{
    wxcaVersionsInit();
    wxcaVerT *v = static_cast<wxcaVerT *>(
        wxmmMallocF(s_verCtx, static_cast<int32_t>(sizeof(wxcaVerT)), &initValZero_wxmmg, WXMM_COMMENT));
    v->memCtx = s_verCtx;
    return v;
}

void wxcaFreeVersionRecord(wxcaVerT *v)
{
    if (!v) return;
    if (v->name.ptr) wxmmFreeF(v->name.ptr, WXMM_COMMENT);
    wxmmFreeF(v, WXMM_COMMENT);
}

namespace {

void x_NameLog(uint32_t number, int severity, const wxtx &name)
{
    wxlgReport_Inform(static_cast<int>(number), wxlgModCache, severity, wxcaLogLen_x(name), wxcaLogPtr_x(name));
}
}  // namespace

int wxcaLinkBufferList(wxcaDocT *doc, const wxtx *versionName, wxcaDocBufListT *list)
{
    wxcaVerT *target = nullptr;
    if (!versionName || !versionName->len) {
        target = doc->pDocVersionList;
        if (target && target->name.len) target = wxcaverFindVersion(doc->pDocVersionList, nullptr);
    } else {
        target = wxcaverFindVersion(doc->pDocVersionList, versionName);
    }
    if (!target) {
        if (doc->numVersions >= x_MaxVersions(doc)) {
            wxlgReport_Inform(11138, wxlgModCache, wxlgSevWarning, x_MaxVersions(doc));
            return WXSTATUS_CA_MAX_VERSIONS_REACHED;
        }
        // The list is held while the version is made: the allocation may
        // run a collection.
        ++list->refCount;
        target = wxcaAddNewVersion(doc);
        x_SetName(target, versionName);
        wxcaLinkBufferListToVersion(doc, target, list);
        Cache_ReleaseDocumentBufferList(list);
        return 0;
    }
    wxcaLinkBufferListToVersion(doc, target, list);
    return 0;
}

wxcaVerT *wxcaAddNewVersion(wxcaDocT *doc)
{
    wxcaVerT *v = x_NewVersionRecord();
    const uint32_t taken = wxcaDocWrite(doc);
    v->next = doc->pDocVersionList;
    doc->pDocVersionList = v;
    wxcaDocWriteDone(doc, taken);
    ++doc->numVersions;
    if (doc->numVersions == 1) doc->bInTotalCacheSize = 1;
    if (doc->bInTotalDocCount) {
        wxcaStatAdd(wxcaRowObjects, 1, doc->site);
        if (x_Validated(doc)) wxcaStatAdd(wxcaRowZkvObjects, 1, doc->site);
    }
    return v;
}

void wxcaverLinkBufferList(wxcaVerT *version, wxcaDocBufListT *list)
{
    if (version->pDocBufferList == list) return;
    if (list) ++list->refCount;
    wxcaDocBufListT *old = version->pDocBufferList;
    version->pDocBufferList = list;
    if (old) Cache_ReleaseDocumentBufferList(old);
}

void wxcaLinkBufferListToVersion(wxcaDocT *doc, wxcaVerT *version, wxcaDocBufListT *list)
{
    if (version->pDocBufferList == list) return;
    // An invalidation that removed the document at once counted it out of
    // the document, object and size statistics while its record stayed; a
    // body that lives brings it back into them.  Counted in before the
    // swap, so that the body it replaces leaves them as it came in.
    if (list && list->removalTimestamp > wxcaNow_x()) wxcaUpdateCacheSizeAndCountStats(doc, 0);
    if (wxcaDocBufListT *old = version->pDocBufferList) {
        old->IsDangling = 1;
        x_SizeStats(doc, old, -1);
        // The keys of the new body replace these below (kept keys stay in
        // the index untouched); without a new body they go now.
        if (!list || wxcaIsPreseeded(doc)) wxcaskiDeleteDocSearchKeys(doc);
    }
    // Published under the record's stripe; the old list's hold is given
    // back after it, so a reader that took a hold of it keeps it whole.
    if (list) ++list->refCount;
    const uint32_t taken = wxcaDocWrite(doc);
    wxcaDocBufListT *old = version->pDocBufferList;
    version->pDocBufferList = list;
    wxcaDocWriteDone(doc, taken);
    if (old) Cache_ReleaseDocumentBufferList(old);
    if (!list) return;
    list->IsDangling = 0;
    if (wxcaIsPreseeded(doc)) return;
    x_SizeStats(doc, list, 1);
    if (!wxcaskiEnabled_x()) return;
    // The search keys may allocate; the new list is held by the version and
    // the document by its fetcher.
    // The index takes the first wxcaMaxSearchKeysPerDoc of them.
    wxhtresT *res = list->response;
    uint32_t nk = wxhtresGetNumberSurrogateKeySearchKeyByHeader(res);
    if (nk > wxcaMaxSearchKeysPerDoc) nk = wxcaMaxSearchKeysPerDoc;
    if (nk) {
        wxhtresSearchKeyT *first = wxhtresGetSurrogateKeySearchKeyByHeader(res);
        if (doc->nSearchKey) wxcaskiUpdateDocSearchKeys(doc, res, first, nk);
        else wxcaskiInsertDocSearchKeys(doc, res, first, nk);
    } else if (doc->nSearchKey) {
        wxcaskiDeleteDocSearchKeys(doc);
    }
}

void wxcaRemoveVersion(wxcaDocT *doc, wxcaVerT *prev, wxcaVerT *version)
{
    if (!prev || prev->next != version) {
        prev = nullptr;
        wxcaVerT *v = doc->pDocVersionList;
        while (v && v != version) {
            prev = v;
            v = v->next;
        }
        if (!v) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->numVersions, wxdgasrtEnd);
            return;
        }
    }
    if (doc->numVersions == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->docType, wxdgasrtEnd);
        return;
    }
    x_SizeStats(doc, version->pDocBufferList, -1);
    const uint32_t taken = wxcaDocWrite(doc);
    if (prev) prev->next = version->next;
    else doc->pDocVersionList = version->next;
    wxcaDocWriteDone(doc, taken);
    --doc->numVersions;
    if (doc->bInTotalDocCount) {
        wxcaStatAdd(wxcaRowObjects, -1, doc->site);
        if (x_Validated(doc)) wxcaStatAdd(wxcaRowZkvObjects, -1, doc->site);
    }
    if (version->name.len) x_NameLog(11137, wxlgSevDebug, version->name);
    wxcaDocBufListT *list = version->pDocBufferList;
    wxcaFreeVersionRecord(version);
    x_DropList(list);
    if (doc->numVersions == 0 && doc->nSearchKey) wxcaskiDeleteDocSearchKeys(doc);
}

void wxcaUnlinkAllVersions(wxcaDocT *doc)
{
    const uint32_t taken = wxcaDocWrite(doc);
    wxcaVerT *v = doc->pDocVersionList;
    doc->pDocVersionList = nullptr;
    wxcaDocWriteDone(doc, taken);
    while (v) {
        wxcaVerT *next = v->next;
        x_SizeStats(doc, v->pDocBufferList, -1);
        wxcaDocBufListT *list = v->pDocBufferList;
        wxcaFreeVersionRecord(v);
        x_DropList(list);
        v = next;
    }
    doc->bInTotalCacheSize = 0;
    wxcaskiDeleteDocSearchKeys(doc);
    wxscFreeAclElements(doc);
    if (doc->bInTotalDocCount && doc->numVersions) {
        wxcaStatAdd(wxcaRowObjects, -static_cast<int64_t>(doc->numVersions), doc->site);
        if (x_Validated(doc)) wxcaStatAdd(wxcaRowZkvObjects, -static_cast<int64_t>(doc->numVersions), doc->site);
    }
    doc->numVersions = 0;
}

uint64_t wxcaVersionWorth(const wxcaVerT *version, int64_t now)
{
    return wxcaDecayedPopularity(version->popularity, version->lastCacheHitTimestamp, now);
}

int wxcaCopyVersion(wxcaDocT *doc, wxcaVerT *version)
{
    if (doc->numVersions >= x_MaxVersions(doc)) {
        wxlgReport_Inform(11138, wxlgModCache, wxlgSevWarning, x_MaxVersions(doc));
        return WXSTATUS_CA_MAX_VERSIONS_REACHED;
    }
    wxcaDocBufListT *list = version->pDocBufferList;
    if (list) ++list->refCount;   // held across the allocations below
    wxcaVerT *v = wxcaAddNewVersion(doc);
    x_SetName(v, &version->name);
    v->popularity = version->popularity.load();
    v->lastCacheHitTimestamp = version->lastCacheHitTimestamp.load();
    wxcaLinkBufferListToVersion(doc, v, list);
    if (list) Cache_ReleaseDocumentBufferList(list);
    return 0;
}

int wxcaUpdateDocVersions(wxcaDocT *doc, wxcaVerT *version)
{
    const int64_t now = wxcaNow_x();
    if (wxcaVerT *v = wxcaverFindVersion(doc->pDocVersionList, &version->name)) {
        wxcaBumpPopularity(&v->popularity, &v->lastCacheHitTimestamp, now);
        // The size statistics and search keys follow the body.
        if (!v->bUpdatePending) wxcaLinkBufferListToVersion(doc, v, version->pDocBufferList);
        return 0;
    }
    if (wxcaCopyVersion(doc, version) == WXSTATUS_CA_MAX_VERSIONS_REACHED) {
        wxcaVerT *victim = nullptr, *victimPrev = nullptr, *prev = nullptr;
        uint64_t worst = 0;
        for (wxcaVerT *v = doc->pDocVersionList; v; prev = v, v = v->next) {
            if (v->bUpdatePending) continue;
            const uint64_t w = wxcaverRetentionWorth_x(doc, v);
            if (!victim || w < worst) {
                victim = v;
                victimPrev = prev;
                worst = w;
            }
        }
        if (!victim) {
            x_NameLog(11140, wxlgSevDebug, version->name);
            return WXSTATUS_CA_MAX_VERSIONS_REACHED;
        }
        wxcaRemoveVersion(doc, victimPrev, victim);
        if (wxcaCopyVersion(doc, version) != 0) return WXSTATUS_CA_MAX_VERSIONS_REACHED;
    }
    x_NameLog(11139, wxlgSevDebug, version->name);
    return 0;
}

wxcaVerT *wxcaverFindVersion(wxcaVerT *head, const wxtx *name)
{
    for (wxcaVerT *v = head; v; v = v->next)
        if (x_SameName(v->name, name)) return v;
    return nullptr;
}

wxcaVerT *wxcaverExtractVersion(wxcaVerT **head, const wxtx *name)
{
    for (wxcaVerT **at = head; *at; at = &(*at)->next) {
        if (!x_SameName((*at)->name, name)) continue;
        wxcaVerT *v = *at;
        *at = v->next;
        v->next = nullptr;
        return v;
    }
    return nullptr;
}

wxcaVerT *wxcaverListCopy(wxcaVerT *head)
{
    // The caller holds the document (numReaders), so no collection run by
    // the allocations below removes its versions.
    const int64_t now = wxcaNow_x();
    wxcaVerT *first = nullptr, *last = nullptr;
    for (wxcaVerT *v = head; v; v = v->next) {
        wxcaDocBufListT *l = v->pDocBufferList;
        if (!l || l->removalTimestamp <= now) continue;
        ++l->refCount;
        wxcaVerT *c = x_NewVersionRecord();
        c->pDocBufferList = l;
        x_SetName(c, &v->name);
        c->popularity = v->popularity.load();
        c->lastCacheHitTimestamp = v->lastCacheHitTimestamp.load();
        if (last) last->next = c;
        else first = c;
        last = c;
    }
    return first;
}

void wxcaverReleaseAllVersions(wxcaVerT *head)
{
    while (head) {
        wxcaVerT *next = head->next;
        if (head->bUpdatePending) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, head->bUpdatePending, wxdgasrtEnd);
        wxcaDocBufListT *l = head->pDocBufferList;
        wxcaFreeVersionRecord(head);
        if (l) Cache_ReleaseDocumentBufferList(l);
        head = next;
    }
}
