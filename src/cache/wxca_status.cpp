// Document status: obsolete records and families, lowered TTLs,
// invalidation with its recording window while a fetch runs, and versions
// declared garbage.
#include "diagnostics/wxdg.h"
#include "invalidation/wxiv.h"
#include "wxca_int.h"

namespace {
int64_t x_Min(int64_t a, int64_t b) { return a < b ? a : b; }

// Whether an invalidation falls in the window of the fetch running for the
// document.  Its expiry tick is one before the tick it was set up in (so
// that the copies it reaches are stale at once), and an invalidation set
// up in the tick the fetch started may be later than the origin's answer:
// it counts, or the copy that fetch brings would be kept fresh and the
// invalidation lost.
bool x_InRecordingWindow(const wxcaDocT *doc, int64_t expTick)
{
    return doc->bRecordingInvs && expTick + 1 >= doc->startRecInvTimestamp;
}
}  // namespace

void wxcaObsoleteDocument(wxcaDocT *doc)
{
    wxcaUnlinkAllVersions(doc);
    if (doc->docType == wxcaDocFullMaster) {
        wxivcacheDeleteTreeIndex_x(doc);
        if (doc->bInTotalDocCount) {
            wxcaStatAdd(wxcaRowFullMaster, -1, doc->site);
            wxcaStatAdd(wxcaRowTotalDocs, -1, doc->site);
            wxcaSlotDocs_x(doc->ownerSlotIndex, -1);
            wxcaZkvRows_x(doc, -1);
            doc->bInTotalDocCount = 0;
        }
        doc->docType = wxcaDocEmptyMaster;
        wxcaStatAdd(wxcaRowEmptyMaster, 1, doc->site);
    } else if (doc->docType == wxcaDocPlain) {
        doc->bDocObsolete = 1;
    }
}

void wxcaObsoleteMasterSlaveChain(wxcaDocT *doc)
{
    wxcaDocT *m = doc->pMasterDocument ? doc->pMasterDocument : doc;
    m->bDocObsolete = 1;
    if (m->docType == wxcaDocPlain) return;
    for (wxcaDocT *s = m->pNextDoc; s && s != m; s = s->pNextDoc) s->bDocObsolete = 1;
    for (wxcaDocT *n = m->pNextNC; n && n != m; n = n->pNextNC) n->bDocObsolete = 1;
}

void Cache_DecreaseObjectTTLs(wxcaDocT *doc, int64_t expTick, int64_t remTick)
{
    for (wxcaVerT *v = doc->pDocVersionList; v; v = v->next) {
        wxcaDocBufListT *l = v->pDocBufferList;
        if (!l) continue;
        l->removalTimestamp = x_Min(remTick, l->removalTimestamp);
        l->expirationTimestamp = x_Min(x_Min(expTick, l->expirationTimestamp), l->removalTimestamp);
    }
    wxcaUpdateCacheSizeAndCountStats(doc, remTick <= wxcaNow_x() ? 1 : 0);
}

void Cache_Invalidate(wxcaDocT *doc, int64_t expTick, int64_t remTick)
{
    Cache_DecreaseObjectTTLs(doc, expTick, remTick);
    if (x_InRecordingWindow(doc, expTick)) {
        doc->minInvExpTimestamp = x_Min(doc->minInvExpTimestamp, expTick);
        doc->minInvRemTimestamp = x_Min(doc->minInvRemTimestamp, remTick);
    }
}

int Cache_IsWorthInvalidating(const wxcaDocT *doc, int64_t expTick, int64_t remTick)
{
    if (doc->bDocObsolete) return 0;
    const int64_t now = wxcaNow_x();
    for (const wxcaVerT *v = doc->pDocVersionList; v; v = v->next) {
        const wxcaDocBufListT *l = v->pDocBufferList;
        if (!l || l->removalTimestamp <= now) continue;
        if (expTick < l->expirationTimestamp || remTick < l->removalTimestamp) return 1;
    }
    if (x_InRecordingWindow(doc, expTick) &&
        (expTick < doc->minInvExpTimestamp || remTick < doc->minInvRemTimestamp))
        return 1;
    return 0;
}

void Cache_StartRecordingInvs(wxcaDocT *doc)
{
    doc->bRecordingInvs = 1;
    doc->startRecInvTimestamp = wxcaNow_x();
    doc->minInvExpTimestamp = wxcaNever;
    doc->minInvRemTimestamp = wxcaNever;
}

void Cache_EndRecordingInvs(wxcaDocT *doc) { doc->bRecordingInvs = 0; }

int Cache_ApplyRecordedInvs(wxcaDocT *doc)
{
    // An invalidation that arrived while the body was being fetched also
    // holds for that body: it may predate the change the invalidation
    // announced.
    // Only what was recorded in the window of this fetch counts.
    if (!doc || !doc->bRecordingInvs) return 0;
    if (doc->minInvExpTimestamp == wxcaNever && doc->minInvRemTimestamp == wxcaNever) return 0;
    Cache_DecreaseObjectTTLs(doc, doc->minInvExpTimestamp, doc->minInvRemTimestamp);
    return 1;
}

void wxcaSetVersionTTLsAsGarbage(wxcaDocT *doc, wxcaVerT *version)
{
    wxcaVerT *v = version && version->name.len ? wxcaverFindVersion(doc->pDocVersionList, &version->name)
                                               : doc->pDocVersionList;
    if (!v || (version && !version->name.len && v != version)) {
        // The version must be the document's own.
        bool found = false;
        for (wxcaVerT *w = doc->pDocVersionList; w; w = w->next) found = found || w == version;
        if (!found) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->numVersions, wxdgasrtEnd);
            return;
        }
        v = version;
    }
    if (v->pDocBufferList) {
        v->pDocBufferList->expirationTimestamp = 0;
        v->pDocBufferList->removalTimestamp = 0;
    }
    if (doc->numVersions == 1) wxcaUpdateCacheSizeAndCountStats(doc, 1);
}
