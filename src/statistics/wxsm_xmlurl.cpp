// URL_STATS and CACHEABILITY_RULES of the XML statistics protocol, and
// the walks over the cache hash table and the non-cacheable table that
// the URL statistics and the cache-contents dump share.
//
// The URL statistics rank the cache's entries by their decayed popularity
// in slices of the tables on the request's fiber; every listed entry holds
// a pin (and its version's buffer list a reference) until the answer is
// built, and every path that ends the walk, an abort included, gives them
// back.  What the answer shows of a key hides what clients keep secret: a
// POST body reads "..." unless POST-body logging is on (it is off by
// default), and cookie and session values read "***".
#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cache/wxca_int.h"
#include "compression/wxco.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "vek.h"

// Indexed by a slot's type. x_AppendUrl falls back to position 0 for a type outside the table.
const char UrlStatsTypeNames[6][32] = {"INVALID", "NOT_CACHED", "CACHED", "CACHED_HTTP_VALIDATION_NEEDED",
                                       "CACHED_ZKV_VALIDATION_NEEDED", "ALL"};
// Indexed by the configured expression type; x_RuleEntries checks that the type is below 4 before
// reading.
const char ExpTypeStatsName_x[4][16] = {"", "REGEXP", "PATH_PREFIX", "FILE_EXT"};
const char MimeExpTypeStatsName_x[4][12] = {"", "EQUALS", "STARTS_WITH", "CONTAINS"};

namespace {

// One step on the fiber covers at most 1000 buckets and stops early once 1000 entries were seen,
// so a large table does not hold up the fiber for the whole walk.
constexpr uint32_t kSliceBuckets = 1000, kSliceDocs = 1000;
enum : uint32_t { x_OnlyNotCached = 1, x_OnlyCached = 2, x_Both = 5 };

// State of one URL_STATS request between steps. The struct and its three lists live in memCtx, so
// freeing that context frees the struct too. Slots in head.cached and head.nonCached own holds;
// merged has plain copies without holds. xreq stays null when the walk runs without a fiber.
struct x_UrlWorkT {
    wxsurlWorkHeadT head;
    wxsurlSlotT    *merged;
    uint32_t        mergedCount;
    uint32_t        type;
    wxmmCtx        *memCtx;
    VezCtx         *ctx;
    VezNode        *group;
    uint64_t        pos;
    wxstXmlReqT    *xreq;
};

// Judges by the ETag stored with the document's first version. A leading W/ is stripped, then a
// quote is required at both ends: W/"ab" shrinks from 6 bytes to 4 and passes, while abc without
// quotes fails.
bool x_ValidEtag(const wxcaDocT *d)
{
    const wxcaVerT *v = d->pDocVersionList;
    const wxcaDocBufListT *l = v ? v->pDocBufferList : nullptr;
    const wxtx *tag = l ? wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ETag)) : nullptr;
    if (!tag || !tag->ptr) return false;
    const char *e = tag->ptr;
    size_t n = tag->len;
    if (n >= 2 && e[0] == 'W' && e[1] == '/') e += 2, n -= 2;
    // The length test comes first, since a single quote character would otherwise count as both
    // the opening and the closing one.
    return n >= 2 && e[0] == '"' && e[n - 1] == '"';
}

// Takes what x_Drop gives back. The two must stay mirror images, or an entry stays pinned or is
// released too often.
void x_Hold(wxsurlSlotT &s)
{
    if (s.doc) wxcaPinDocument(s.doc);
    if (s.list) ++s.list->refCount;
    if (s.nc) wxcancPin(s.nc);
}

void x_Drop(wxsurlSlotT &s)
{
    if (s.doc) wxcaUnpinDocument(s.doc);
    if (s.list) Cache_ReleaseDocumentBufferList(s.list);
    if (s.nc) wxcancUnpin(&s.nc);
    // The slot is reset to empty so that a later x_ReleaseList skips it and does not release it a
    // second time.
    s = wxsurlSlotT{wxsurlTypeEmpty, 1, nullptr, nullptr, nullptr, nullptr};
}

// Offers an entry to a ranked list (filled slots first, descending score;
// ties keep the entry listed first).
void x_Offer(wxsurlSlotT *list, uint32_t cap, const wxsurlSlotT &e)
{
    if (!list || cap == 0) return;
    wxsurlSlotT &last = list[cap - 1];
    // The last slot holds the lowest rank, so a full list turns down an entry that does not beat
    // it without touching any count. An equal score loses.
    if (last.type != wxsurlTypeEmpty && last.score >= e.score) return;
    wxsurlSlotT n = e;
    // The new hold comes before the old one is dropped. Both may belong to the same document, as
    // two of its versions, and its pins must not run out in between.
    x_Hold(n);
    if (last.type != wxsurlTypeEmpty) x_Drop(last);
    uint32_t at = cap - 1;
    // Moves lower slots back by one until the place is found. With scores 9, 5, 5 and an offer of
    // 7, the last 5 is dropped, the other moves to the end and 7 lands second: 9, 7, 5. Empty
    // slots are told by their type, so a score of 0 still ranks ahead of them.
    while (at > 0 && (list[at - 1].type == wxsurlTypeEmpty || list[at - 1].score < n.score)) {
        list[at] = list[at - 1];
        --at;
    }
    list[at] = n;
}

// Gives back the holds but not the memory, which belongs to the request's context.
void x_ReleaseList(wxsurlSlotT *list, uint32_t cap)
{
    for (uint32_t i = 0; list && i < cap; ++i)
        if (list[i].type != wxsurlTypeEmpty) x_Drop(list[i]);
}

wxsurlSlotT *x_NewList(wxmmCtx *ctx, uint32_t cap)
{
    // At least one slot is requested, even for a capacity of 0. The memory comes zeroed, and score
    // 1 matches what x_Drop leaves in an emptied slot.
    auto *l = static_cast<wxsurlSlotT *>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(cap ? cap : 1, sizeof(wxsurlSlotT)), &initValZero_wxmmg, WXMM_COMMENT));
    for (uint32_t i = 0; i < cap; ++i) l[i].score = 1;
    return l;
}

// The holds are released first because the slots sit in the context freed at the end. The merged
// list is left out: its slots are copies, and dropping them would give the same holds back twice.
// After this call w is gone.
void x_FreeWork(x_UrlWorkT *w)
{
    x_ReleaseList(w->head.cached, w->head.cachedCap);
    x_ReleaseList(w->head.nonCached, w->head.nonCachedCap);
    // Clearing the request's pointer keeps wxsurlReleaseWork from freeing the same work again.
    if (w->xreq) {
        w->xreq->work = nullptr;
        w->xreq->workKind = 0;
    }
    wxmmFreeCtxF(w->memCtx, 0, WXMM_COMMENT);
}

void x_Text(char *out, uint32_t size, const wxtx &t)
{
    // Cuts to size - 1 bytes to leave room for the terminator, so size must be at least 1. A null
    // text gives an empty string.
    const uint32_t n = t.ptr ? (t.len < size - 1 ? t.len : size - 1) : 0;
    if (n) memcpy(out, t.ptr, n);
    out[n] = '\0';
}

void x_Printable(char *s)
{
    // Control bytes and DEL turn into spaces. The cast to unsigned matters: with a signed char,
    // bytes from 0x80 up would be negative and be replaced as well.
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) == 0x7f) *s = ' ';
}

// One URL group.
void x_AppendUrl(x_UrlWorkT *w, const wxsurlSlotT &s)
{
    VezCtx *ctx = w->ctx;
    VezNode *g = Statistics_InsertGroupNode(ctx, w->group, "URL");
    // A slot stands for either a non-cacheable entry or a cached document, and nc decides which
    // key is read. The texts still point into that entry, which the slot's pin keeps in place.
    const wxcancKeyT nk = s.nc ? s.nc->key : wxcancKeyT{};
    const wxtx site = s.nc ? nk.SiteName : s.doc->key.SiteName;
    const wxtx uri = s.nc ? nk.URI : s.doc->key.URI;
    const wxtx method = s.nc ? nk.Method : s.doc->key.Method;
    const wxtx body = s.nc ? nk.PostBody : s.doc->key.PostBody;
    const wxtx mv = s.nc ? nk.MultiVersion : s.doc->key.MultiVersion;
    const uint32_t compressed = s.nc ? nk.Compressed : s.doc->key.Compressed;
    char buf[1024];
    Statistics_InsertEntryNodeStr(ctx, g, "NAME", " ");
    x_Text(buf, sizeof buf, site);
    Statistics_InsertEntryNodeStr(ctx, g, "SITENAME", buf);
    x_Text(buf, sizeof buf, uri);
    x_Printable(buf);
    Statistics_InsertEntryNodeStr(ctx, g, "URI", buf);
    x_Text(buf, sizeof buf, method);
    Statistics_InsertEntryNodeStr(ctx, g, "METHOD", buf);
    (void)wxsurlMaskedText(&body, 1, buf, sizeof buf);
    // A logged POST body may contain line breaks and other control bytes, so it is cleaned like
    // the URI.
    x_Printable(buf);
    Statistics_InsertEntryNodeStr(ctx, g, "POSTBODY", buf);
    (void)wxsurlMaskedText(&mv, 0, buf, sizeof buf);
    Statistics_InsertEntryNodeStr(ctx, g, "MULTIVERSION", buf);
    buf[0] = '\0';
    if (s.ver && s.ver->name.len) {
        // The version name is limited to 989 bytes, tighter than the buffer itself would require.
        const wxtx n{s.ver->name.len < 989 ? s.ver->name.len : 989, s.ver->name.ptr};
        x_Text(buf, sizeof buf, n);
    }
    Statistics_InsertEntryNodeStr(ctx, g, "VERSION", buf);
    // A search key is built from a cached document, so a non-cacheable entry has none to show.
    if (s.nc) snprintf(buf, sizeof buf, "N/A");
    else (void)wxcaPopReqBuildSearchKey(buf, 990, s.doc);
    Statistics_InsertEntryNodeStr(ctx, g, "SEARCH_KEY", buf);
    Statistics_InsertEntryNode(ctx, g, "SCORE", s.score);
    const int32_t rule = s.nc ? s.nc->cachePolicyIndex : s.doc->cachePolicyIndex;
    // Rule numbers at or below zero are reported as 0, since a negative one would turn into a huge
    // number in the unsigned cast.
    Statistics_InsertEntryNode(ctx, g, "CACHEABILITYRULE", static_cast<uint64_t>(rule > 0 ? rule : 0));
    // Stays 0 for a cached version without a buffer list.
    int64_t size = 0;
    if (s.nc) size = s.nc->ncContentLength;
    else if (s.list) size = wxcaStoredContentLength(s.list->response);
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(size));
    Statistics_InsertEntryNodeStr(ctx, g, "SIZE", buf);
    Statistics_InsertEntryNodeStr(ctx, g, "TYPE", UrlStatsTypeNames[s.type < 6 ? s.type : 0]);
    const uint32_t reason = s.nc ? s.nc->cacheReason : s.doc->cacheReason;
    // A reason code past the name table gives an empty text and not a read beyond the array.
    Statistics_InsertEntryNodeStr(ctx, g, "REASON", reason < wxpoReasonCount ? reasonForCacheName[reason] : "");
    Statistics_InsertEntryNodeStr(ctx, g, "COMPRESSED", compressed ? "YES" : "NO");
    const uint32_t cr = s.nc ? s.nc->compressReason : s.doc->compressReason;
    Statistics_InsertEntryNodeStr(ctx, g, "COMPRESS_REASON", cr < wxcoReasonCount ? compressReasonName[cr] : "");
}

void wxsurlCreateXML(x_UrlWorkT *w, const wxsurlSlotT *list, uint32_t n)
{
    // Filled slots come first in a ranked list, so the first empty one ends it.
    for (uint32_t i = 0; i < n && list[i].type != wxsurlTypeEmpty; ++i) x_AppendUrl(w, list[i]);
}

void x_Finish(x_UrlWorkT *w)
{
    if (w->type == x_Both) {
        const wxsurlSlotT *a = w->head.cached, *b = w->head.nonCached;
        uint32_t ia = 0, ib = 0, n = 0;
        auto filled = [](const wxsurlSlotT *l, uint32_t i, uint32_t cap) { return i < cap && l[i].type != wxsurlTypeEmpty; };
        while (n < w->mergedCount) {
            const bool ha = filled(a, ia, w->head.cachedCap), hb = filled(b, ib, w->head.nonCachedCap);
            if (!ha && !hb) break;
            // Merges the two ranked lists by score; on a tie the cached entry goes first. Cached
            // 9, 4 and non-cached 7, 4 with room for three give 9, 7 and the cached 4.
            w->merged[n++] = hb && (!ha || a[ia].score < b[ib].score) ? b[ib++] : a[ia++];
        }
        wxsurlCreateXML(w, w->merged, n);
    } else if (w->type == x_OnlyCached) {
        wxsurlCreateXML(w, w->head.cached, w->head.cachedCap);
    } else {
        wxsurlCreateXML(w, w->head.nonCached, w->head.nonCachedCap);
    }
}

// Accepts plain decimal digits, without sign or spaces, from 1 to 4294967295. Empty text and zero
// are refused. *out is written on success alone.
bool x_ParseCount(const char *v, uint32_t *out)
{
    if (!v || !*v) return false;
    uint64_t n = 0;
    for (const char *p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so n is at most UINT32_MAX before the next multiplication and
        // cannot overflow 64 bits.
        if (n > UINT32_MAX) return false;
    }
    if (n == 0) return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// The listable versions of a cached document, offered or handed to the dump.
typedef void (*x_VisitFn)(void *work, wxcaDocT *doc, wxcaVerT *ver, wxcancEntryT *nc, uint32_t type, uint32_t score);

void x_VisitDoc(wxcaDocT *d, x_VisitFn fn, void *work, int64_t now)
{
    if (wxcaIsPreseeded(d) || !d->pDocVersionList) return;
    // A document waiting for a version or security check is reported with the ZKV type, even if
    // its content is still fresh.
    const bool zkv = d->bNeedsVersionValidation || d->bNeedsSecurityValidation;
    // With several versions the score comes from each version's own hits; with one, from the
    // document's counters.
    const bool several = d->numVersions > 1 || (d->pDocVersionList && d->pDocVersionList->next);
    for (wxcaVerT *v = d->pDocVersionList; v; v = v->next) {
        const bool fresh = v->pDocBufferList && now < v->pDocBufferList->expirationTimestamp;
        // A stale version is listed just when it can still be revalidated over HTTP: a usable ETag
        // and no pending ZKV check. So fresh gives CACHED, stale with an ETag gives HTTP
        // validation, fresh with a pending check gives ZKV validation, and stale with a pending
        // check is left out.
        if (!fresh && (zkv || !x_ValidEtag(d))) continue;
        const uint32_t type = zkv ? wxsurlTypeZkvValidation : fresh ? wxsurlTypeCached : wxsurlTypeHttpValidation;
        const uint32_t score = several ? wxsurlScore(v->popularity, v->lastCacheHitTimestamp, now)
                                       : wxsurlScore(d->popularity, d->lastCacheHitTimestamp, now);
        fn(work, d, v, nullptr, type, score);
    }
}

// Ranks an entry in the list of its table. Pins are taken in x_Offer if the entry gets a place, so
// rejected ones cost nothing.
void wxsurlTopN_CheckDoc_X(void *work, wxcaDocT *doc, wxcaVerT *ver, wxcancEntryT *nc, uint32_t type, uint32_t score)
{
    auto *h = static_cast<wxsurlWorkHeadT *>(work);
    const wxsurlSlotT s{type, score, doc, nc, ver, ver ? ver->pDocBufferList : nullptr};
    if (nc) x_Offer(h->nonCached, h->nonCachedCap, s);
    else x_Offer(h->cached, h->cachedCap, s);
}

}  // namespace

// The dump's line writer (wxsm_dump.cpp).
void wxsurlCD_AddDoc_X(void *work, wxcaDocT *doc, wxcaVerT *ver, wxcancEntryT *nc, uint32_t type, uint32_t score);

// Halves the popularity for each full 2^20 units of the statistics timer since the last hit.
// Popularity 1000 after 3145728 idle units is halved three times, to 125.
uint32_t wxsurlScore(uint32_t popularity, int64_t lastHit, int64_t now)
{
    // A last hit later than now counts as no idle time; the subtraction would otherwise wrap to a
    // huge value.
    const uint64_t idle = now > lastHit ? static_cast<uint64_t>(now - lastHit) : 0;
    const uint64_t halvings = idle >> 20;
    // A shift by the width or more is undefined: 32 halvings leave nothing.
    return halvings >= 32 ? 0 : popularity >> halvings;
}

// Writes a terminated text and returns its length. Missing or empty text gives an empty string and
// 0.
uint32_t wxsurlMaskedText(const wxtx *text, int isPostBody, char *out, uint32_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!text || !text->ptr || !text->len) return 0;
    if (isPostBody && !cache_settings.enablePostBodyLogging) {
        snprintf(out, size, "...");
        return 3;
    }
    if (isPostBody) {
        const uint32_t n = text->len < size - 1 ? text->len : size - 1;
        memcpy(out, text->ptr, n);
        out[n] = '\0';
        return n;
    }
    // name=value pairs: every value becomes "***".
    uint32_t o = 0;
    bool inValue = false;
    // Another round needs space for one character, three stars and the terminator, five bytes in
    // all, which is what o + 4 < size demands. A long text is therefore cut between characters and
    // not inside the stars.
    for (uint32_t i = 0; i < text->len && o + 4 < size; ++i) {
        const char c = text->ptr[i];
        if (inValue) {
            // A value ends at a semicolon alone, so a further = inside it stays hidden. The text
            // a=1;b=22 becomes a=***;b=***, 11 characters.
            if (c != ';') continue;
            inValue = false;
        }
        out[o++] = c;
        if (c == '=') {
            memcpy(out + o, "***", 3);
            o += 3;
            inValue = true;
        }
    }
    out[o] = '\0';
    return o;
}

// Visits the next slice of buckets and returns 1 once the table is done, else 0. The caller keeps
// *pos between calls. A bucket number, unlike a document pointer, stays usable if documents come
// or go between slices.
int wxsurlTraverseCachedDocs(uint32_t mode, void *work, uint64_t *pos, uint32_t slice)
{
    const uint64_t buckets = wxcaGetNumHashBuckets();
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed));
    // The mode picks the visitor, and the visitor decides what work must point to: for ranking, a
    // wxsurlWorkHeadT.
    const x_VisitFn fn = mode == 1 ? wxsurlCD_AddDoc_X : wxsurlTopN_CheckDoc_X;
    uint32_t docs = 0;
    // The document limit is tested between buckets, so a chain once begun is finished. Stopping
    // inside it would force the next slice to skip or repeat entries.
    for (uint32_t b = 0; b < slice && *pos < buckets && docs < kSliceDocs; ++b, ++*pos) {
        wxcaDocT **head = wxcaGetBucketHead(*pos);
        for (wxcaDocT *d = head ? *head : nullptr; d; d = d->pNextDocument) {
            if (d->docType != wxcaDocPlain && d->docType != wxcaDocFullMaster) continue;
            ++docs;
            x_VisitDoc(d, fn, work, now);
        }
    }
    return *pos >= buckets ? 1 : 0;
}

int wxsurlTraverseNonCacheable(uint32_t mode, void *work, uint64_t *pos, uint32_t slice)
{
    const wxcancTableT &t = wxcancTable;
    // Without a table there is nothing to walk, and reporting it as done lets the caller's steps
    // move on.
    if (!t.ncHashTable) return 1;
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed));
    uint32_t seen = 0;
    for (uint32_t b = 0; b < slice && *pos < t.ncTableSize && seen < kSliceDocs; ++b, ++*pos) {
        for (wxcancEntryT *e = t.ncHashTable[*pos]; e; e = e->pNextDocument) {
            // Obsolete entries count toward the limit as well, because walking past them also
            // takes time.
            ++seen;
            if (e->bDocObsolete) continue;
            const uint32_t score = wxsurlScore(e->popularity, e->lastCacheHitTimestamp, now);
            if (mode == 1) wxsurlCD_AddDoc_X(work, nullptr, nullptr, e, wxsurlTypeNotCached, score);
            else wxsurlTopN_CheckDoc_X(work, nullptr, nullptr, e, wxsurlTypeNotCached, score);
        }
    }
    return *pos >= t.ncTableSize ? 1 : 0;
}

// Steps of the ranking walk. State 1 covers the cached documents, state 2 the non-cacheable table.
// Returning 1 or 2 asks to be called again in that state; DONE means the work has been freed.
int32_t wxsurlTopN_x(int32_t state, void **ppArg)
{
    auto *w = static_cast<x_UrlWorkT *>(*ppArg);
    if (!w) return ASYNC_STATE_DONE;
    switch (state) {
    // An abort may come between slices, when the lists already hold pins, so it takes the same
    // release path as a normal end.
    case ASYNC_STATE_ABORT:
        x_FreeWork(w);
        return ASYNC_STATE_DONE;
    case 0:
        w->pos = 0;
        [[fallthrough]];
    case 1:
        // A table the request did not ask for, or whose list has no room, is skipped.
        if (w->type != x_OnlyNotCached && w->head.cachedCap) {
            if (!wxsurlTraverseCachedDocs(0, &w->head, &w->pos, kSliceBuckets)) return 1;
        }
        // The second table starts at its own first bucket. Later slices enter at state 2 directly
        // and keep their position.
        w->pos = 0;
        [[fallthrough]];
    case 2:
        if (w->type != x_OnlyCached && w->head.nonCachedCap) {
            if (!wxsurlTraverseNonCacheable(0, &w->head, &w->pos, kSliceBuckets)) return 2;
        }
        // The answer has to be built while the pins are still held, since the groups are made from
        // texts inside the entries.
        x_Finish(w);
        x_FreeWork(w);
        return ASYNC_STATE_DONE;
    default:
        x_FreeWork(w);
        return ASYNC_STATE_DONE;
    }
}

// For a request that ends with its work still attached. If the walk has finished, the pointer is
// already null and nothing happens.
void wxsurlReleaseWork(wxstXmlReqT *xreq)
{
    if (!xreq || !xreq->work) return;
    // work is an untyped pointer, so workKind must be right for the cast and the matching release.
    if (xreq->workKind == wxstXmlWorkDump) {
        wxsurlCD_Release(xreq->work);
    } else {
        x_FreeWork(static_cast<x_UrlWorkT *>(xreq->work));
    }
    xreq->work = nullptr;
    xreq->workKind = 0;
}

void wxsurlGetURLStats(VezCtx *ctx, VezNode *group, wxstXmlReqT *xreq)
{
    VezNode *countParam = wxstXmlChild(group, "PARAM", "OBJECT_COUNT");
    // Both parameters are checked before the context is created, so the error returns have nothing
    // to free.
    if (!countParam) {
        Statistics_InsertEntryNodeStr(ctx, group, "ERROR", "No object count in request");
        return;
    }
    uint32_t n = 0;
    if (!x_ParseCount(wxstXmlAttr(countParam, "VALUE"), &n)) {
        Statistics_InsertEntryNodeStr(ctx, group, "ERROR", "Object count is not valid");
        return;
    }
    // Without a TYPE parameter both tables are ranked.
    uint32_t type = x_Both;
    if (VezNode *t = wxstXmlChild(group, "PARAM", "TYPE")) {
        const char *v = wxstXmlAttr(t, "VALUE");
        // Just the beginning is compared, so CACHED_HTTP_VALIDATION_NEEDED selects the cached
        // documents too.
        if (v && strncmp(v, "CACHED", 6) == 0) type = x_OnlyCached;
        else if (v && strncmp(v, "NOT_CACHED", 10) == 0) type = x_OnlyNotCached;
        else if (v && strncmp(v, "ALL", 3) == 0) type = x_Both;
        else {
            Statistics_InsertEntryNodeStr(ctx, group, "ERROR", "cache document type is not valid");
            return;
        }
    }
    wxmmCtx *mc = wxmmCreateCtxF(wxmmUsageStatsRequest, WXMM_COMMENT);
    auto *w = static_cast<x_UrlWorkT *>(wxmmMallocF(mc, static_cast<int32_t>(sizeof(x_UrlWorkT)), &initValZero_wxmmg, WXMM_COMMENT));
    w->memCtx = mc;
    w->ctx = ctx;
    w->group = group;
    w->type = type;
    const int64_t objects = wxcaStatRow(wxcaRowObjects);
    const uint64_t cachedObjects = objects > 0 ? static_cast<uint64_t>(objects) : 0;
    const uint64_t ncEntries = wxcancTable.ncEntryCount;
    // The capacities are limited by the present number of entries, so a huge count does not
    // reserve huge lists. Asking for 100 with 30 cached and 500 non-cacheable entries gives lists
    // of 30 and 100, and a merged list of 100.
    w->head.cachedCap = static_cast<uint32_t>(n < cachedObjects ? n : cachedObjects);
    w->head.nonCachedCap = static_cast<uint32_t>(n < ncEntries ? n : ncEntries);
    // Added in 64 bits, because two 32-bit capacities can exceed 32 bits together.
    const uint64_t both = uint64_t{w->head.cachedCap} + w->head.nonCachedCap;
    w->mergedCount = static_cast<uint32_t>(n < both ? n : both);
    w->head.cached = x_NewList(mc, w->head.cachedCap);
    w->head.nonCached = x_NewList(mc, w->head.nonCachedCap);
    w->merged = x_NewList(mc, w->mergedCount);
    if (xreq && Async_GetCurrentFiber()) {
        // The work is linked to the request before the walk starts, so that wxsurlReleaseWork can
        // find it if the request ends early.
        w->xreq = xreq;
        xreq->work = w;
        xreq->workKind = wxstXmlWorkUrl;
        Async_FiberDoCallWithFreeFunc(wxsurlTopN_x, w, Async_Func_Null_Free);
        // The step function frees w at each of its endings, so nothing here may use w after the
        // call.
        return;
    }
    // No fiber to step on: the walk runs whole now.
    void *arg = w;
    int32_t st = 0;
    // Feeds each returned state back in until the walk reports DONE, which also frees w.
    while ((st = wxsurlTopN_x(st, &arg)) != ASYNC_STATE_DONE) {}
}

// ---------------------------------------------------------------------------
// Caching rules

namespace {

// Rules are numbered from 1 while the array starts at 0. Index 0, a negative one or one past the
// end gives null.
XMLCfg_CacheabilityRuleT *x_Rule(int64_t i)
{
    if (i < 1 || i > globalCfg.numCacheabilityRules || !globalCfg.cacheabilityRules) return nullptr;
    return globalCfg.cacheabilityRules[i - 1];
}

void x_RuleEntries(VezCtx *ctx, VezNode *g, int64_t index)
{
    const XMLCfg_CacheabilityRuleT *r = x_Rule(index);
    // An unknown rule still gets the four basic entries, so the reader finds the names it expects.
    if (!r) {
        Statistics_InsertEntryNodeStr(ctx, g, "REGULAR_EXPRESSION", "Not Available");
        Statistics_InsertEntryNodeStr(ctx, g, "EXPRESSION_TYPE", "REGEXP");
        Statistics_InsertEntryNodeStr(ctx, g, "EXPRESSION", "Not Available");
        Statistics_InsertEntryNodeStr(ctx, g, "SITE_MASK", "Not Available");
        return;
    }
    const XMLCfg_UrlExpT *u = r->selectors ? r->selectors->urlExp : nullptr;
    // A rule without a URL expression, or with the override set, matches everything and is shown
    // as the path prefix "/".
    const bool all = !u || u->matchAllOverride;
    const char *text = all ? "/" : (u->exp ? u->exp : "");
    const char *type = all ? "PATH_PREFIX" : u->type < 4 ? ExpTypeStatsName_x[u->type] : "";
    Statistics_InsertEntryNodeStr(ctx, g, "REGULAR_EXPRESSION", text);
    Statistics_InsertEntryNodeStr(ctx, g, "EXPRESSION_TYPE", type);
    // The same text goes out under two names, REGULAR_EXPRESSION and EXPRESSION, whatever its type
    // is.
    Statistics_InsertEntryNodeStr(ctx, g, "EXPRESSION", text);
    const XMLCfg_SiteCfgT *site = r->site ? r->site->cfg : nullptr;
    char mask[16] = "NONE";
    // The length is passed as the precision, so the site id needs no terminator within it. At most
    // 15 characters fit in the mask.
    if (site) snprintf(mask, sizeof mask, "%.*s", site->siteIDBufLen, site->siteIDBuf);
    Statistics_InsertEntryNodeStr(ctx, g, "SITE_MASK", mask);
    Statistics_InsertEntryNodeStr(ctx, g, "RULENAME", r->name ? r->name : "");
    Statistics_InsertEntryNodeStr(ctx, g, "MATCHALL", all ? "YES" : "NO");
    const XMLCfg_MimeExpT *m = r->selectors ? r->selectors->mimeExp : nullptr;
    // The MIME entries appear just for a rule with a MIME expression, and the type and value are
    // left out if it matches all.
    if (m) {
        Statistics_InsertEntryNodeStr(ctx, g, "MIME_MATCHALL", m->matchAllOverride ? "YES" : "NO");
        if (!m->matchAllOverride) {
            Statistics_InsertEntryNodeStr(ctx, g, "MIME_EXPRESSION_TYPE", m->type < 4 ? MimeExpTypeStatsName_x[m->type] : "");
            Statistics_InsertEntryNodeWxtx(ctx, g, "MIME_EXPRESSION", &m->value);
        }
    }
}

}  // namespace

void wxsurlGetCacheabilityRule(VezCtx *ctx, VezNode *group)
{
    bool any = false;
    for (VezNode *c = VezGetFirstChild(group); c; c = VezGetNextSibling(c)) {
        // Skips text and other nodes between the elements, so plain white space in a group does
        // not count as a request.
        if ((VezGetNodeType(c) & 0xffu) != 1u) continue;
        // Set before INDEX is looked for: an element without one gets no answer, but it still
        // prevents the full list below.
        any = true;
        VezNode *idx = wxstXmlChild(c, "ENTRY", "INDEX");
        if (!idx) continue;
        const char *v = wxstXmlAttr(idx, "VALUE");
        // A missing or non-numeric index becomes 0, which is no rule number and so yields the "Not
        // Available" entries.
        x_RuleEntries(ctx, c, v ? strtoll(v, nullptr, 10) : 0);
    }
    if (any) return;
    // Nothing specific was asked, so the rules are listed with the same 1-based numbers that an
    // INDEX entry takes.
    for (int32_t i = 1; i <= globalCfg.numCacheabilityRules; ++i) {
        VezNode *r = Statistics_InsertGroupNode(ctx, group, "RULE");
        Statistics_InsertEntryNode(ctx, r, "INDEX", static_cast<uint64_t>(i));
        x_RuleEntries(ctx, r, i);
    }
}
