// Garbage tests of a version by its own removal tick and by the reference
// TTLs of an including page, and the document's largest reference TTLs
// that garbage collection weighs.
#include "diagnostics/wxdg.h"
#include "wxca_int.h"

namespace {
// Whether the version is still one of the document's: the record itself,
// or (a request's copy) the version of that name, the default version
// being the head of the list.  A version evicted or removed since the
// request copied the list is no longer the document's.
bool x_Belongs(const wxcaDocT *doc, const wxcaVerT *version)
{
    for (const wxcaVerT *v = doc->pDocVersionList; v; v = v->next)
        if (v == version) return true;
    if (!version->name.len) return doc->pDocVersionList != nullptr;
    return wxcaverFindVersion(doc->pDocVersionList, &version->name) != nullptr;
}

bool x_BadRefTTLs(int64_t refExp, int64_t refRem)
{
    if (refExp == -1 ? refRem == -1 : refExp >= 0 && refRem >= refExp) return false;
    wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(refExp), wxdgasrt64, static_cast<uint64_t>(refRem),
             wxdgasrtEnd);
    return true;
}
}  // namespace

int wxcaIsDocVersionGarbageByObjectTTLs(const wxcaDocT *doc, const wxcaVerT *version)
{
    if (!version || !version->pDocBufferList) return 1;
    if (!x_Belongs(doc, version)) return 1;
    if (wxcaIsPreseeded(doc)) return 0;
    if (doc->bDocObsolete) return 1;
    return wxcaNow_x() >= version->pDocBufferList->removalTimestamp ? 1 : 0;
}

int wxcaIsDocVersionGarbageByReferenceTTLs(const wxcaDocT *doc, const wxcaVerT *version, int64_t refExpTTL,
                                           int64_t refRemTTL)
{
    if (!wxcaIsDocVersionGarbageByObjectTTLs(doc, version)) return 0;
    if (doc->bDocObsolete || !version || !version->pDocBufferList || !x_Belongs(doc, version)) return 1;
    if (refExpTTL == -1 && refRemTTL == -1) return 1;
    if (x_BadRefTTLs(refExpTTL, refRemTTL)) return 1;
    const int64_t B = version->pDocBufferList->responseTimestamp;
    if (refRemTTL >= wxcaNever || B >= wxcaNever) return 0;
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
    const int64_t t = B + refRemTTL * tps;
    if (t >= wxcaNever) return 0;
    return wxcaNow_x() >= t ? 1 : 0;
}

void Cache_IncreaseMaxReferenceTTLs(wxcaDocT *doc, int64_t refExpTTL, int64_t refRemTTL)
{
    if (refExpTTL == -1) return;
    if (x_BadRefTTLs(refExpTTL, refRemTTL)) return;
    if (doc->maxRefExpTTL < refExpTTL) doc->maxRefExpTTL = refExpTTL;
    if (doc->maxRefTotalTTL < refRemTTL) doc->maxRefTotalTTL = refRemTTL;
}
