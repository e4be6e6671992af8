// Cookie cache helpers: reading Set-Cookie values, the queue of ended SSL
// sessions, and the two garbage collectors.
#include "wxcc.h"
#include "wxcc_int.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {

wxtx x_Trim(const char *b, const char *e)
{
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    return wxtx{static_cast<uint32_t>(e - b), const_cast<char *>(b)};
}

bool x_Is(const wxtx &t, const char *word)
{
    const size_t n = strlen(word);
    return t.len == n && strncasecmp(t.ptr, word, n) == 0;
}

}  // namespace

int64_t wxccParseDate(const char *text, uint32_t len)
{
    char buf[128];
    if (!text || len == 0 || len >= sizeof buf) return 0;
    memcpy(buf, text, len);
    buf[len] = '\0';
    static const char *const kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%a, %d-%b-%Y %H:%M:%S GMT",
                                         "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
    for (const char *f : kForms) {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        const char *end = strptime(buf, f, &tm);
        if (end && *end == '\0') {
            const time_t t = timegm(&tm);
            return t > 0 ? static_cast<int64_t>(t) : 0;
        }
    }
    return 0;
}

int wxccParseSetCookie(const wxtx *value, wxccSetCookieT *out)
{
    memset(out, 0, sizeof *out);
    if (!value || !value->ptr) return 0;
    const char *p = value->ptr, *end = value->ptr + value->len;
    const char *semi = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
    const char *pairEnd = semi ? semi : end;
    const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(pairEnd - p)));
    if (!eq) return 0;
    out->name = x_Trim(p, eq);
    out->value = x_Trim(eq + 1, pairEnd);
    if (out->name.len == 0) return 0;
    p = semi ? semi + 1 : end;
    while (p < end) {
        const char *s = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
        const char *ae = s ? s : end;
        const char *e = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(ae - p)));
        const wxtx an = x_Trim(p, e ? e : ae);
        const wxtx av = e ? x_Trim(e + 1, ae) : wxtx{0, nullptr};
        if (x_Is(an, "path")) {
            out->path = av;
            out->hasPath = av.len > 0;
        } else if (x_Is(an, "domain")) {
            out->domain = av;
        } else if (x_Is(an, "expires")) {
            out->hasExpires = 1;
            out->expires = wxccParseDate(av.ptr, av.len);
        }
        p = s ? s + 1 : end;
    }
    return 1;
}

uint32_t wxccConsideredSetCookies(wxhtresT *resp, wxccSetCookieT *out, uint32_t max)
{
    uint32_t n = 0;
    if (!resp) return 0;
    const XMLCfg_CookieCacheT *cfg = globalCfg.cookieCache;
    if (cfg && cfg->numCookies > 0) {
        for (int32_t i = 0; i < cfg->numCookies && n < max; ++i) {
            wxccSetCookieT last;
            bool found = false;
            for (wxhthdrItemT *h = wxhtresFindHeader(resp, wxhtH_SetCookie); h; h = wxhtresFindNextHeader(h)) {
                wxccSetCookieT e;
                if (!wxccParseSetCookie(wxhtresGetHeaderValue(h), &e)) continue;
                if (e.name.len == cfg->cookies[i].nameLength && memcmp(e.name.ptr, cfg->cookies[i].name, e.name.len) == 0) {
                    last = e;
                    found = true;
                }
            }
            if (found) out[n++] = last;
        }
        return n;
    }
    for (wxhthdrItemT *h = wxhtresFindHeader(resp, wxhtH_SetCookie); h && n < max; h = wxhtresFindNextHeader(h))
        if (wxccParseSetCookie(wxhtresGetHeaderValue(h), &out[n])) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Ended SSL sessions
// ---------------------------------------------------------------------------

void wxccSessionEnded(const wxtx *sessId)
{
    if (!wxccState.endedMutexMade || !sessId || !sessId->ptr || sessId->len == 0 || sessId->len > WXCC_ENDED_ID_MAX)
        return;
    wxtdMutex_WaitForLockF(&wxccState.endedMutex, WXMM_COMMENT);
    // A full queue drops the notice; the record then goes with its idle
    // deadline instead.
    if (wxccState.endedCount < WXCC_ENDED_SLOTS) {
        const uint32_t i = wxccState.endedCount++;
        memcpy(wxccState.ended[i], sessId->ptr, sessId->len);
        wxccState.endedLen[i] = sessId->len;
    }
    wxtdMutex_UnlockF(&wxccState.endedMutex, WXMM_COMMENT);
}

void wxccDrainEndedSessions(void)
{
    if (!wxccState.endedMutexMade || !pHashTable_wxcc) return;
    uint8_t ids[WXCC_ENDED_SLOTS][WXCC_ENDED_ID_MAX];
    uint32_t lens[WXCC_ENDED_SLOTS];
    wxtdMutex_WaitForLockF(&wxccState.endedMutex, WXMM_COMMENT);
    const uint32_t n = wxccState.endedCount;
    memcpy(ids, wxccState.ended, sizeof ids[0] * n);
    memcpy(lens, wxccState.endedLen, sizeof lens[0] * n);
    wxccState.endedCount = 0;
    wxtdMutex_UnlockF(&wxccState.endedMutex, WXMM_COMMENT);
    for (uint32_t i = 0; i < n; ++i) {
        wxtx k{lens[i], reinterpret_cast<char *>(ids[i])};
        wxccExpireRecord(&k);
    }
}

// ---------------------------------------------------------------------------
// Collection
// ---------------------------------------------------------------------------

namespace {

// The idle deadline in 64-bit seconds since the epoch, saturating rather
// than wrapping: a 31-bit cap would make every record idle from 2038 on.
int64_t x_Deadline(const wxccRecordT *r)
{
    const uint64_t t = globalCfg.security ? globalCfg.security->sslSessionTimeout : 3600;
    if (t >= static_cast<uint64_t>(INT64_MAX) || r->lastUse > INT64_MAX - static_cast<int64_t>(t)) return INT64_MAX;
    return r->lastUse + static_cast<int64_t>(t);
}

// Records held by a connection or linked to stay; so does one whose
// session parameter may still be redeemed before its idle deadline.
bool x_LeftAlone(const wxccRecordT *r, int64_t now)
{
    return r->connCount || r->linkedFromCount || (r->bSidOutstanding && now <= x_Deadline(r));
}

// voluntary: 1 removes expired cookies and deletes emptied records; 0
// deletes every record that is not left alone.
int x_Collect(bool voluntary)
{
    if (!pHashTable_wxcc) return 0;
    if (wxccState.gcRunning) return 1;
    wxccState.gcRunning = 1;
    if (voluntary) wxccDrainEndedSessions();
    int deleted = 0;
    uint32_t visited = 0;
    const int64_t now = wxdtGetTime();
    wxuthiBucketIterator *it = wxuthiCreateBucketIterator(pHashTable_wxcc, wxccState.gcStartBucket);
    wxuthiBucket *b = wxuthiBucketIteratorFirst(it);
    while (b) {
        if (gcCompletedFlag_wxmmg.load(std::memory_order_relaxed)) break;
        if (voluntary ? visited >= 100 : (visited >= 100 && deleted)) break;
        ++visited;
        auto *r = static_cast<wxccRecordT *>(b->pRec);
        bool drop = false;
        if (r && !x_LeftAlone(r, now)) {
            if (voluntary) {
                wxccStatsOut(r);
                const bool idle = now > x_Deadline(r);
                for (wxccCookieT **pp = &r->cookies; *pp;) {
                    wxccCookieT *c = *pp;
                    if ((c->expires != 0 && c->expires <= now) || (c->expires == 0 && idle)) {
                        *pp = c->next;
                        wxmmFreeF(c->name.ptr, WXMM_COMMENT);
                        if (c->value.ptr) wxmmFreeF(c->value.ptr, WXMM_COMMENT);
                        if (c->domain.ptr) wxmmFreeF(c->domain.ptr, WXMM_COMMENT);
                        if (c->path.ptr) wxmmFreeF(c->path.ptr, WXMM_COMMENT);
                        wxmmFreeF(c, WXMM_COMMENT);
                        --r->numCookies;
                    } else {
                        pp = &c->next;
                    }
                }
                wxccStatsIn(r);
                drop = r->numCookies == 0;
            } else {
                drop = true;
            }
        }
        if (drop) {
            if (voluntary) wxlgReport_Inform(17109, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(&r->key));
            wxuthiBucketIteratorDeleteBucket(it);
            wxccDeleteRecord(r);
            deleted = 1;
        }
        b = wxuthiBucketIteratorNext(it);
    }
    wxccState.gcStartBucket = b ? wxuthiBucketIteratorCurrentIndex(it) : 0;
    wxuthiBucketIteratorRelease(it);
    wxccState.gcRunning = 0;
    return deleted;
}

}  // namespace

int wxccVoluntaryGarbageCollect(void) { return x_Collect(true); }

int wxccForcedGarbageCollect(uint32_t neededSize)
{
    (void)neededSize;
    return x_Collect(false);
}
