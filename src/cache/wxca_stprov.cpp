// The cache's statistic groups: document size classes, the popular
// requests computed on demand over the hash table and the non-cacheable
// table, and the process row ("Auto Tuning Stats").
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "compression/wxco.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "wxca_dec.h"
#include "wxca_int.h"

// Keeps three groups of cache statistics and fills them in different ways. Size-class counters
// move as body lists are counted in and out, after a list's bytes are split into content and
// metadata. The popular-request rows are built on demand: a work record is allocated, its step
// function is called repeatedly to scan both tables and publish a merged ranking, and then the
// record is freed. Between steps the listed entries stay pinned, so a run has to end in a stop, a
// publish or a free. The process row starts from saved figures and the descriptor limit. A hook
// filled during static initialization hands all of this to the statistics catalogue.
wxcadocStatsX wxcadocStats[wxcadocStatsXRows];
wxcaPopReqX   wxcaPopReq[wxcaPopReqXRows];

namespace {
// Exclusive upper bounds in bytes of the first six classes, 100 KB up to 50 MB. They must stay in
// ascending order, because the class search takes the first bound above the size. Labels and
// classification both read this table, so a changed bound moves the two together.
const int64_t s_wxcaDocCat[6] = {102400, 512000, 1048576, 5242880, 15728640, 52428800};

// ---- Document size classes ---------------------------------------------------------------

void x_Label(uint32_t row, char *out, uint32_t size)
{
    auto unit = [](int64_t b) { return b < 1048576 ? "KB" : "MB"; };
    // Whole units, chosen separately for each bound, so a label may mix them: row 2 runs from
    // 512000 to 1048576 bytes and reads "500KB - <1MB". A bound that is no whole multiple of its
    // unit would be shown rounded down.
    auto num = [](int64_t b) { return static_cast<int>(b < 1048576 ? b / 1024 : b / 1048576); };
    if (row < 6) {
        const int64_t lo = row ? s_wxcaDocCat[row - 1] : 0, hi = s_wxcaDocCat[row];
        snprintf(out, size, "%3d%s - <%d%s", num(lo), unit(lo), num(hi), unit(hi));
    } else if (row == 6) {
        snprintf(out, size, ">=%d%s", num(s_wxcaDocCat[5]), unit(s_wxcaDocCat[5]));
    } else {
        snprintf(out, size, "Totals:");
    }
}

void x_SetText(GTextT *t, const char *text, uint32_t len) { wxsmChgCtxGrpWXSB(t, text, len); }
void x_SetText(GTextT *t, const char *text) { x_SetText(t, text, static_cast<uint32_t>(strlen(text))); }
// An empty text is passed on as "" so that its pointer, which may not be set, is not used.
void x_SetText(GTextT *t, const wxtx &text) { x_SetText(t, text.len ? text.ptr : "", text.len); }

uint64_t x_Ctx(const wxmmCtx *ctx) { return ctx ? wxmmGetCtxInUseSize(ctx) : 0; }

// The list's content and metadata bytes in use: a body kept beside the head
// counts as content, as it did in a context of its own.
void x_Sizes(const wxcaDocBufListT *list, uint64_t *ct, uint64_t *md)
{
    // A body buffer counts here when its block came from the list's pool context. Record and data
    // are each rounded up to 8 bytes, so 100 data bytes count as 104, and two block headers are
    // added.
    uint64_t beside = 0;
    for (const wxcaBufT *b = list->body.pFirst; b; b = b->pNext)
        if (list->poolCtx && wxmmGetBlkCtx(b) == list->poolCtx)
            beside += ((sizeof(wxcaBufT) + 7) & ~uint64_t{7}) + ((uint64_t{b->size} + 7) & ~uint64_t{7}) +
                      2 * uint64_t{poolCtxHdrSize_wxmmg};
    // The bytes found beside the head lie inside the pool's figure, so they move from metadata to
    // content. Should the computed sum exceed what the pool reports, metadata becomes 0 instead of
    // wrapping to a huge unsigned number.
    const uint64_t pool = x_Ctx(list->poolCtx);
    *ct = x_Ctx(list->bodyCtx) + beside;
    *md = pool > beside ? pool - beside : 0;
}
}  // namespace

uint32_t wxcadocStatsXCnt(uint32_t) { return wxcadocStatsXRows; }

// Bounds are exclusive: 102399 bytes give class 0, 102400 give class 1, and 52428800 or more give
// class 6.
uint32_t wxcadocStatsXIdx(int64_t size)
{
    for (uint32_t i = 0; i < 6; ++i)
        if (size < s_wxcaDocCat[i]) return i;
    return 6;
}

// The classes occupy rows 0 to 6, so the last row is free for totals only while the table has more
// than seven rows.
uint32_t wxcadocStatsXTtlIdx(void) { return wxcadocStatsXRows - 1; }

void wxcadocStatsXInit(uint32_t)
{
    for (uint32_t r = 0; r < wxcadocStatsXRows; ++r) {
        char label[24];
        x_Label(r, label, sizeof label);
        // The longest label, "100KB - <500KB", has 14 characters and fits both this size and the
        // local buffer.
        wxcadocStats[r].name.nBufferSize = 20;
        wxsmChgCtxGrpWXSN(&wxcadocStats[r].name, label, static_cast<uint32_t>(strlen(label)));
    }
}

// Classifies content, metadata and their sum separately, so one list can touch different rows.
// With 95 KB of content and 10 KB of metadata, the first two land in row 0 and the 105 KB sum in
// row 1. Each figure is also added to the totals row.
void CacheHit_IncrementDocContentStats(const wxcaDocBufListT *list)
{
    if (!list) return;
    uint64_t ct = 0, md = 0;
    x_Sizes(list, &ct, &md);
    wxcadocStatsX *c = &wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(ct))];
    wxcadocStatsX *m = &wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(md))];
    wxcadocStatsX *s = &wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(ct + md))];
    wxcadocStatsX *t = &wxcadocStats[wxcadocStatsXTtlIdx()];
    for (wxcadocStatsX *r : {c, t}) {
        wxsmStatsGroupIncr(&r->CurCachedCtCnt, 0, 1);
        wxsmStatsGroupIncr(&r->TtlCachedCtCnt, 0, 1);
    }
    for (wxcadocStatsX *r : {m, t}) {
        wxsmStatsGroupIncr(&r->CurCachedMdCnt, 0, 1);
        wxsmStatsGroupIncr(&r->TtlCachedMdCnt, 0, 1);
    }
    for (wxcadocStatsX *r : {s, t}) {
        wxsmStatsGroupIncr(&r->CurCachedTlCnt, 0, 1);
        wxsmStatsGroupIncr(&r->TtlCachedTlCnt, 0, 1);
    }
}

// The rows are found from sizes measured now, so this must run while the list's contexts and
// buffers still exist. It reaches the rows raised by the increment as long as the sizes still fall
// in the same classes. The cumulative counters are left as they are.
void CacheHit_DecrementDocContentStats(const wxcaDocBufListT *list)
{
    if (!list) return;
    uint64_t ct = 0, md = 0;
    x_Sizes(list, &ct, &md);
    wxsmStatsGroupDecr(&wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(ct))].CurCachedCtCnt, 0, 1);
    wxsmStatsGroupDecr(&wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(md))].CurCachedMdCnt, 0, 1);
    wxsmStatsGroupDecr(&wxcadocStats[wxcadocStatsXIdx(static_cast<int64_t>(ct + md))].CurCachedTlCnt, 0, 1);
}

// ---- Popular requests ----------------------------------------------------------------------

namespace {
// Values start at 1 because a zeroed entry has kind 0, which the publishing loop takes as the end
// of the entries.
enum : uint32_t { kDocNotCached = 1, kDocFresh = 2, kDocExpired = 3, kDocValidated = 4 };
enum : uint32_t { kStateStart = 0, kStateCached = 1, kStateNonCacheable = 2, kStatePublish = 3, kStateFinished = 4 };
// The step's answer that asks to be called again in the fiber's next turn.
constexpr int32_t kStepAgain = 16;
// Buckets visited per turn, which bounds the work between two returns to the caller. It limits
// buckets, not records, so long chains make a turn longer.
constexpr uint32_t kSlice = 1000;
constexpr uint32_t kSecondaryKeysMax = 990;

// A listed request: the document (pinned) and its version's body list
// (held) with a copy of the version name, or a non-cacheable entry
// (pinned).  The version record itself is not kept: a collection may
// remove it while the document stays pinned.
struct x_EntryT {
    uint32_t         kind;
    uint32_t         popularity;
    // An entry has either doc or nc set. Code that reads an entry tests nc first and follows doc
    // only when nc is null.
    wxcaDocT        *doc;
    wxcancEntryT    *nc;
    wxcaDocBufListT *list;
    uint32_t         nameLen;
    char             name[64];
};

// The first n of cap slots are in use, sorted by falling popularity. Entries placed by x_TopN own
// their pins and holds; entries in the merged list are borrowed copies.
struct x_ListT {
    x_EntryT *e;
    uint32_t  n;
    uint32_t  cap;
};

// Takes the references that x_Release gives back, one for one. Pinning a null document does
// nothing, so non-cacheable entries can pass through here too.
void x_Hold(x_EntryT &e)
{
    wxcaPinDocument(e.doc);
    if (e.list) ++e.list->refCount;
    wxcancPin(e.nc);
}

void x_Release(x_EntryT &e)
{
    wxcaUnpinDocument(e.doc);
    if (e.list) Cache_ReleaseDocumentBufferList(e.list);
    wxcancUnpin(&e.nc);
    // Clearing the slot leaves no pointer behind through which the same reference could be given
    // back twice.
    e = x_EntryT{};
}

// Keeps the list sorted by popularity, highest first; an entry equal to a
// listed one goes after it.  The entry dropped off the end is released.
void x_TopN(x_ListT &l, const x_EntryT &e)
{
    // A full list refuses an entry that merely equals its last one, in keeping with the rule that
    // equals go behind. The test for cap 0 comes first because cap - 1 would otherwise wrap.
    if (l.cap == 0 || (l.n == l.cap && e.popularity <= l.e[l.cap - 1].popularity)) return;
    uint32_t at = 0;
    while (at < l.n && l.e[at].popularity >= e.popularity) ++at;
    // The last entry must go before the shift, or memmove would write past the array. With cap 4
    // and popularities 9, 7, 7, 3, a new 7 gets position 3, the 3 is released, nothing needs
    // shifting, and the list becomes 9, 7, 7, 7.
    if (l.n == l.cap) x_Release(l.e[--l.n]);
    memmove(&l.e[at + 1], &l.e[at], sizeof(x_EntryT) * (l.n - at));
    l.e[at] = e;
    // References are taken on the stored copy once it is accepted, so a refused candidate costs no
    // pin and the caller has nothing to release.
    x_Hold(l.e[at]);
    ++l.n;
}

// Setting n to 0 makes a repeated call harmless, which matters because a finished or stopped run
// is released again when its work record is freed.
void x_ReleaseAll(x_ListT &l)
{
    for (uint32_t i = 0; i < l.n; ++i) x_Release(l.e[i]);
    l.n = 0;
}

void x_NewList(wxmmCtx *ctx, x_ListT &l, uint32_t cap)
{
    l.cap = cap;
    l.n = 0;
    l.e = static_cast<x_EntryT *>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(cap ? cap : 1, sizeof(x_EntryT)), &initValZero_wxmmg, WXMM_COMMENT));
}

void x_OfDocument(x_ListT &l, wxcaDocT *d, int64_t now)
{
    if (d->docType == wxcaDocEmptyMaster || d->bDocObsolete || !d->pDocVersionList) return;
    const bool validated = d->bNeedsSecurityValidation || d->bNeedsVersionValidation;
    // A validated document offers one entry per version, ranked by that version's own hits. Any
    // other document offers just its first version, ranked by the document's hits, since the step
    // expression then ends the loop. Three versions thus give three candidates or one.
    for (wxcaVerT *v = d->pDocVersionList; v; v = validated ? v->next : nullptr) {
        x_EntryT e{};
        e.doc = d;
        e.list = v->pDocBufferList;
        if (validated) {
            e.kind = kDocValidated;
            e.popularity = wxcaDecayedPopularity(v->popularity, v->lastCacheHitTimestamp, now);
        } else {
            // A version without a body list counts as expired, and so does one whose expiry time
            // equals now.
            e.kind = v->pDocBufferList && now < v->pDocBufferList->expirationTimestamp ? kDocFresh : kDocExpired;
            e.popularity = wxcaDecayedPopularity(d->popularity, d->lastCacheHitTimestamp, now);
        }
        // Names of 64 bytes or more are cut to 63, which leaves the last byte zero from the
        // entry's initialization, so the copy stays terminated.
        e.nameLen = v->name.len < sizeof e.name ? v->name.len : sizeof e.name - 1;
        if (e.nameLen) memcpy(e.name, v->name.ptr, e.nameLen);
        x_TopN(l, e);
    }
}

void x_FillRow(wxcaPopReqX &row, const x_EntryT &e)
{
    // The key is copied into a local that lives as long as this function, because the references
    // below may refer to its members.
    const wxcancKeyT nk = e.nc ? e.nc->key : wxcancKeyT{};
    const wxtx &site = e.nc ? nk.SiteName : e.doc->key.SiteName;
    const wxtx &uri = e.nc ? nk.URI : e.doc->key.URI;
    const wxtx &method = e.nc ? nk.Method : e.doc->key.Method;
    const wxtx &body = e.nc ? nk.PostBody : e.doc->key.PostBody;
    const wxtx &mv = e.nc ? nk.MultiVersion : e.doc->key.MultiVersion;
    wxsmChgCtxGrpWXSN(&row.SiteName, site.len ? site.ptr : "", site.len);
    x_SetText(&row.URI, uri);
    x_SetText(&row.Method, method);
    // A body is shown only where the site asks for bodies in its logs.
    if (body.len && !cache_settings.enablePostBodyLogging) x_SetText(&row.PostBody, "...");
    else x_SetText(&row.PostBody, body);
    x_SetText(&row.MultiVersion, mv);
    x_SetText(&row.Version, e.nc ? "" : e.name, e.nc ? 0 : e.nameLen);
    int64_t size = 0;
    if (e.nc) size = e.nc->ncContentLength;
    else if (e.list) size = wxcaStoredContentLength(e.list->response);
    wxsmStatsGroupSet(&row.Size, 0, static_cast<uint64_t>(size));
    wxsmStatsGroupSet(&row.CacheRule, 0, static_cast<uint64_t>(e.nc ? e.nc->cachePolicyIndex : e.doc->cachePolicyIndex));
    wxsmStatsGroupSet(&row.DocType, 0, e.kind);
    const uint32_t reason = e.nc ? e.nc->cacheReason : e.doc->cacheReason;
    // The bound is checked before the name table is indexed; an unknown reason gives an empty
    // text.
    x_SetText(&row.CacheReason, reason < wxpoReasonCount ? reasonForCacheName[reason] : "");
    wxsmStatsGroupSet(&row.Compressed, 0, e.nc ? nk.Compressed : e.doc->key.Compressed);
    wxsmStatsGroupSet(&row.CompressReason, 0, e.nc ? e.nc->compressReason : e.doc->compressReason);
    if (e.nc) {
        x_SetText(&row.SecondaryKeys, "N/A");
    } else {
        char keys[kSecondaryKeysMax + 1];
        // The result is ignored on purpose of display: a list of keys that does not fit is still
        // terminated, and its first 990 characters are shown.
        wxcaPopReqBuildSearchKey(keys, sizeof keys, e.doc);
        x_SetText(&row.SecondaryKeys, keys);
    }
}

// Clears everything a request puts in a row but leaves Rank, which is set at initialization and
// belongs to the row's position.
void x_EmptyRow(wxcaPopReqX &row)
{
    wxsmChgCtxGrpWXSN(&row.SiteName, "", 0);
    for (GTextT *t : {&row.URI, &row.Method, &row.PostBody, &row.MultiVersion, &row.Version, &row.CacheReason,
                      &row.SecondaryKeys})
        x_SetText(t, "", 0);
    for (GStatsT *s : {&row.Size, &row.CacheRule, &row.DocType, &row.Compressed, &row.CompressReason})
        wxsmStatsGroupSet(s, 0, 0);
}

// Returns the characters written without the NUL. Text that is too long is cut: "YES, but expired"
// in a 4-byte buffer becomes "YES" and returns 3. A null or zero-sized buffer gets nothing and
// returns 0.
int x_Copy(char *buf, uint32_t size, const char *text)
{
    if (!buf || size == 0) return 0;
    uint32_t n = static_cast<uint32_t>(strlen(text));
    if (n > size - 1) n = size - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}
}  // namespace

struct wxcaPopReqWorkT {
    // Owns this record as well as the three arrays, so freeing it ends the life of all of them.
    wxmmCtx *memCtx;
    x_ListT  cached;
    x_ListT  nonCacheable;
    x_ListT  merged;
    uint32_t state;
    // The next bucket to visit in the table being scanned. It survives between calls and returns
    // to 0 when the scan changes tables.
    uint64_t pos;
};

uint32_t wxcaPopReqXCnt(uint32_t) { return wxcaPopReqXRows; }

void wxcaPopReqXInit(uint32_t)
{
    for (uint32_t r = 0; r < wxcaPopReqXRows; ++r) {
        wxcaPopReqX &row = wxcaPopReq[r];
        // Rows the statistics build made keep the catalogue's sizes.
        if (!row.hdr.Selem) {
            row.SiteName.nBufferSize = 64;
            row.URI.nBufferSize = 256;
            row.Method.nBufferSize = 16;
            row.PostBody.nBufferSize = 256;
            row.MultiVersion.nBufferSize = 256;
            row.Version.nBufferSize = 64;
            row.CacheReason.nBufferSize = 32;
            row.SecondaryKeys.nBufferSize = kSecondaryKeysMax;
        }
        x_EmptyRow(row);
        wxsmStatsGroupSet(&row.Rank, 0, r + 1);
    }
}

wxcaPopReqWorkT *wxcaPopReqXAlloc(void)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageStatsRequest, WXMM_COMMENT);
    auto *w = static_cast<wxcaPopReqWorkT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaPopReqWorkT)), &initValZero_wxmmg, WXMM_COMMENT));
    w->memCtx = ctx;
    // Every row can be filled: the object count leaves out documents that
    // are listed here (the preseeded pages, and those an invalidation
    // counted out), and a cap by it would drop the stored pages after them.
    x_NewList(ctx, w->cached, wxcaPopReqXRows);
    x_NewList(ctx, w->nonCacheable, wxcaPopReqXRows);
    x_NewList(ctx, w->merged, wxcaPopReqXRows);
    w->state = kStateStart;
    return w;
}

// Does one slice of work per call and returns kStepAgain until the rows are published. Events 0
// and 16 advance the run, and 18 ends it early. A cached table of 2500 buckets takes three calls,
// of 1000, 1000 and 500 buckets, and the third moves on to the non-cacheable table. Publishing
// gets a call of its own.
int32_t wxcaPopReqXstmc(int32_t event, wxcaPopReqWorkT *w)
{
    if (event == 18 || w->state == kStateFinished) {
        // Stopped (or done): nothing stays pinned.
        x_ReleaseAll(w->cached);
        x_ReleaseAll(w->nonCacheable);
        w->state = kStateFinished;
        return ASYNC_STATE_DONE;
    }
    // An unexpected event ends the call but leaves state and pins untouched; wxcaPopReqXFree still
    // gives the pins back.
    if (event != 0 && event != 16) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(event), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    const int64_t now = wxcaNow_x();
    switch (w->state) {
    case kStateStart:
        w->pos = 0;
        w->state = kStateCached;
        [[fallthrough]];
    case kStateCached: {
        const uint64_t buckets = wxcaGetNumHashBuckets();
        // The bucket count limits the loop as well as the slice, so the final slice may be
        // shorter. Every chain is walked whole within one call, so no chain pointer has to survive
        // between turns.
        for (uint32_t i = 0; i < kSlice && w->pos < buckets; ++i, ++w->pos)
            for (wxcaDocT *d = *wxcaGetBucketHead(w->pos); d; d = d->pNextDocument) x_OfDocument(w->cached, d, now);
        if (w->pos >= buckets) {
            w->pos = 0;
            w->state = kStateNonCacheable;
        }
        return kStepAgain;
    }
    case kStateNonCacheable: {
        const wxcancTableT &t = wxcancTable;
        for (uint32_t i = 0; i < kSlice && t.ncHashTable && w->pos < t.ncTableSize; ++i, ++w->pos)
            for (wxcancEntryT *e = t.ncHashTable[w->pos]; e; e = e->pNextDocument) {
                // Entries that are obsolete or still being updated are not ranked.
                if (e->bDocObsolete || e->bInUpdate) continue;
                x_EntryT x{};
                x.kind = kDocNotCached;
                x.popularity = wxcancDecayedPopularity(e->popularity, e->lastCacheHitTimestamp, now);
                x.nc = e;
                x_TopN(w->nonCacheable, x);
            }
        // A missing non-cacheable table counts as fully scanned, so the cached requests are still
        // published.
        if (!t.ncHashTable || w->pos >= t.ncTableSize) w->state = kStatePublish;
        return kStepAgain;
    }
    case kStatePublish: {
        // Merge: the next cached entry unless the next non-cacheable one is
        // strictly more popular.
        uint32_t a = 0, b = 0;
        // Both inputs are already sorted, so comparing their heads is enough. Cached 9, 5 and
        // non-cacheable 9, 6 merge to cached 9, non-cacheable 9, non-cacheable 6, cached 5. The
        // copies take no references of their own.
        x_ListT &m = w->merged;
        m.n = 0;
        while (m.n < m.cap && (a < w->cached.n || b < w->nonCacheable.n)) {
            const bool takeNC = b < w->nonCacheable.n &&
                                (a >= w->cached.n || w->nonCacheable.e[b].popularity > w->cached.e[a].popularity);
            m.e[m.n++] = takeNC ? w->nonCacheable.e[b++] : w->cached.e[a++];
        }
        uint32_t r = 0;
        for (; r < wxcaPopReqXRows && r < m.n && m.e[r].kind; ++r) x_FillRow(wxcaPopReq[r], m.e[r]);
        // Rows past the last entry are cleared so that requests from an earlier run do not remain.
        for (; r < wxcaPopReqXRows; ++r) x_EmptyRow(wxcaPopReq[r]);
        m.n = 0;   // its entries are the two lists' own
        // The pins go after the rows are filled, because x_FillRow reads keys, lengths and reasons
        // through the pinned records.
        x_ReleaseAll(w->cached);
        x_ReleaseAll(w->nonCacheable);
        w->state = kStateFinished;
        return ASYNC_STATE_DONE;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, w->state, wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
}

// Works in any state, including a run abandoned halfway. The references must be given back before
// the context is freed, because the lists that name them live inside it. The merged list is
// skipped as it owns none.
void wxcaPopReqXFree(wxcaPopReqWorkT *w)
{
    if (!w) return;
    x_ReleaseAll(w->cached);
    x_ReleaseAll(w->nonCacheable);
    wxmmFreeCtxF(w->memCtx, 0, WXMM_COMMENT);
}

// Validated documents show the same text as expired ones. The 0 of an empty row, like any other
// unlisted value, shows nothing.
int wxcaPopReqXDspDocType(GStatsT *, char *buf, uint32_t size, const char *, uint64_t value)
{
    const char *t = value == kDocNotCached ? "NO"
                    : value == kDocFresh ? "YES"
                    : value == kDocExpired || value == kDocValidated ? "YES, but expired"
                                                                     : "";
    return x_Copy(buf, size, t);
}

int wxcaPopReqXDspCmpYesNo(GStatsT *, char *buf, uint32_t size, const char *, uint64_t value)
{
    return x_Copy(buf, size, value ? "YES" : "NO");
}

int wxcaPopReqXDspCmp(GStatsT *, char *buf, uint32_t size, const char *, uint64_t value)
{
    return x_Copy(buf, size, value < wxcoReasonCount ? compressReasonName[value] : "");
}

// Writes each key in double quotes followed by a space, and returns 0 when everything fits or 7
// when it does not or there is no buffer. Keys x and yz take 9 characters including the trailing
// space, so 10 bytes are needed. With 9 bytes the final space gives way to the NUL and the result
// is 7.
int wxcaPopReqBuildSearchKey(char *buf, uint32_t size, const wxcaDocT *doc)
{
    if (!buf || size == 0) return 7;
    if (!doc || !doc->searchKeyList) {
        x_Copy(buf, size, "N/A");
        // "N/A" and its NUL need 4 bytes.
        return size > 3 ? 0 : 7;
    }
    uint32_t n = 0;
    // Refuses a character once the buffer is full; the chained tests below then stop at the first
    // refusal, so nothing is written past the end.
    auto put = [&](char c) {
        if (n >= size) return false;
        buf[n++] = c;
        return true;
    };
    for (const wxcaSkNodeT *k = doc->searchKeyList; k; k = k->next) {
        bool ok = put('"');
        for (uint32_t i = 0; ok && i < k->key.len; ++i) ok = put(k->key.ptr[i]);
        ok = ok && put('"') && put(' ');
        if (!ok) {
            // Cut: the last byte gives way to the terminating NUL.
            buf[size - 1] = '\0';
            return 7;
        }
    }
    // Every key fitted, but no byte was left for the terminator.
    if (n >= size) {
        buf[size - 1] = '\0';
        return 7;
    }
    buf[n] = '\0';
    return 0;
}

// ---- Process row ----------------------------------------------------------------------------------

wxcaPSGDataT *wxcaPSGDataPtr = nullptr;

uint32_t wxcaPsStatsXCnt(uint32_t) { return 1; }

// The first call builds the pointer record; later calls reuse it and set the figures again.
void wxcaPsStatsXInit(uint32_t)
{
    if (!wxcaPSGDataPtr) {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCacheRuleStats, WXMM_COMMENT);
        auto *g = static_cast<wxcaPSGDataT *>(
            wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaPSGDataT)), &initValZero_wxmmg, WXMM_COMMENT));
        g->memCtx = ctx;
        WxcaPSStatsX &r = wxcaPSStats;
        // The list must name as many statistics as wxcaPSStatCount says, since a missing one would
        // leave a null pointer that the loop below passes on.
        GStatsT *all[wxcaPSStatCount] = {&r.wxcaPSServerConn,         &r.wxcaPSServerConnHiWater, &r.wxcaPSClientConn,
                                         &r.wxcaPSClientConnHiWater,  &r.wxcaPSTotalConn,         &r.wxcaPSTotalConnHiWater,
                                         &r.wxcaPSAvailFDs,           &r.wxcaPSAvailFDsLoWater,   &r.wxcaPSExceedMaxCacheSize,
                                         &r.wxcaPSKbInCache,          &r.wxcaPSKbInCacheHiWater,  &r.wxcaPSNoOfGarbage,
                                         &r.wxcaPSNoOfGarbageHiWater};
        memcpy(g->stats, all, sizeof all);
        wxcaPSGDataPtr = g;
    }
    wxcaPSGDataT *g = wxcaPSGDataPtr;
    // The counters and marks go on from the figures the repository gave
    // back when the catalogue was built (their startup values, 0 without a
    // repository); the gauges measure this run and start from nothing.
    for (uint32_t i = 0; i < wxcaPSStatCount; ++i) {
        GStatsT *s = g->stats[i];
        if (s == &wxcaPSStats.wxcaPSAvailFDs || s == &wxcaPSStats.wxcaPSAvailFDsLoWater) continue;
        const bool gauge = s == &wxcaPSStats.wxcaPSServerConn || s == &wxcaPSStats.wxcaPSClientConn ||
                           s == &wxcaPSStats.wxcaPSKbInCache;
        // A high-water mark with a startup value of 40 resumes at 40, while the current number of
        // server connections starts at 0.
        wxsmStatsGroupSet(s, 0, gauge ? 0 : s->numStartup);
    }
    rlimit lim{};
    // Takes the hard limit, not the soft one, and 0 if the call fails. The low-water mark starts
    // at the same figure.
    const uint64_t fds = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<uint64_t>(lim.rlim_max) : 0;
    wxsmStatsGroupSet(&wxcaPSStats.wxcaPSAvailFDs, 0, fds);
    wxsmStatsGroupSet(&wxcaPSStats.wxcaPSAvailFDsLoWater, 0, fds);
    wxcaPsStatsRow = &wxcaPSStats;
}

void wxcaPsStatsShutDown(void)
{
    wxcaPsStatsRow = nullptr;
    if (!wxcaPSGDataPtr) return;
    // The context pointer is copied out first, because the record that holds it lies in that
    // context and disappears with it.
    wxmmCtx *ctx = wxcaPSGDataPtr->memCtx;
    wxcaPSGDataPtr = nullptr;
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

// ---- The catalogue's view of these groups -----------------------------------------------------

namespace {
// Set before main, so before the catalogue is built; a program that
// leaves the store out leaves the hook unset.
[[maybe_unused]] const bool x_CatalogueHookSet =
    (wxsmCacheGroupsHook = {{wxcadocStatsXCnt, wxcadocStatsXInit, wxcadocStats},
                            {wxcaPsStatsXCnt, wxcaPsStatsXInit, &wxcaPSStats},
                            {wxcaPopReqXCnt, wxcaPopReqXInit, wxcaPopReq},
                            wxcaStatsRXGetArySize,
                            wxcaStatsRXmessage_dsp,
                            wxcaPopReqXAlloc,
                            wxcaPopReqXstmc,
                            wxcaPopReqXFree,
                            wxcaPopReqXDspDocType,
                            wxcaPopReqXDspCmpYesNo,
                            wxcaPopReqXDspCmp,
                            SearchKeyStatsXCkpt},
     true);
}  // namespace
