// Single sign-on: the two caches of cookie values an origin has vouched
// for (the single-sign-on cookie and the inactivity-timeout cookie).
// Neither stores a value: an entry is keyed by a digest of the site, the
// cookie's name and its value, so that a value vouched for on one site or
// under one name unlocks nothing elsewhere.  Entries expire by one-shot
// timers that the timed fiber drives every 15 seconds.
#include "wxse.h"

#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "op/wxop.h"
#include "pandro/pandro.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

uint32_t wxssoAllDisabled = 1;
uint32_t wxssoEnabled = 0;
uint32_t wxssoGitEnabled = 0;
uint32_t wxssoGitOnly = 0;
uint32_t wxssoGitKnown = 0;
int64_t  wxssoCCETime = 300;
wxssoCCTableT *wxssoCCTab = nullptr;
wxssoCCTableT *wxssoGitCCTab = nullptr;

namespace {
constexpr uint32_t kBuckets = 8192;
constexpr uint32_t kMarker = 0x880facedu;
constexpr uint32_t kStateActive = 1, kStateRemoved = 2;
constexpr uint32_t kMinCookieValue = 16;
constexpr int kMod = wxlgModSecurity2;
}  // namespace

struct wxssoNameT {
    uint32_t    len;
    char       *name;    // in the same block, behind the record
    wxssoNameT *next;
};

struct wxssoLinkT {
    wxssoCCEntryT *next;
    wxssoCCEntryT *prev;
};

struct wxssoCCEntryT {
    uint32_t       marker;
    uint32_t       refs;
    uint32_t       state;
    wxssoLinkT     link;
    pdtmTmrT      *timer;
    wxssoCCTableT *table;
    int64_t        expiry;
    uint32_t       valueLen;
    uint8_t        key[16];
};

struct wxssoCCTableT {
    uint32_t    nBuckets;
    uint32_t    mask;
    uint32_t    timerId;
    uint32_t    kind;       // 1 single sign-on, 2 inactivity
    pdtmCtxT   *timers;
    wxop       *pool;
    // A bucket is a circular list through this head; empty, it points
    // to itself.
    wxssoCCEntryT heads[kBuckets];
};

namespace {
wxmmCtx   *wxssoMmCtx = nullptr;
wxssoNameT *wxssoNames = nullptr;
wxssoNameT *wxssoGitNames = nullptr;
Fiber     *wxssoFiber = nullptr;
int64_t    wxssoFbIval = 0;

const char *x_TableName(const wxssoCCTableT *t) { return t->kind == 1 ? "Single Sign-On" : "global inactivity timeout"; }

uint64_t x_Half(const uint8_t *key, int which)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | key[8 * which + i];
    return v;
}

wxssoCCEntryT *x_Head(wxssoCCTableT *t, const uint8_t key[16]) { return &t->heads[x_Half(key, 0) & t->mask]; }

// The key of a cookie value: the site, the cookie's name and the value.
void x_Key(uint32_t site, const wxtx *name, const uint8_t *value, uint32_t len, uint8_t key[16])
{
    MD5_CTX c;
    MD5Init(&c);
    uint8_t s[4] = {static_cast<uint8_t>(site), static_cast<uint8_t>(site >> 8), static_cast<uint8_t>(site >> 16),
                    static_cast<uint8_t>(site >> 24)};
    MD5Update(&c, s, 4);
    if (name && name->ptr) MD5Update(&c, reinterpret_cast<const uint8_t *>(name->ptr), name->len);
    const uint8_t sep = 0;
    MD5Update(&c, &sep, 1);
    if (len) MD5Update(&c, value, len);
    MD5Final(key, &c);
}

void x_Unlink(wxssoCCEntryT *e)
{
    e->link.prev->link.next = e->link.next;
    e->link.next->link.prev = e->link.prev;
    e->link.next = e->link.prev = e;
}

void wxssoCCNewCB(void *user, void *obj)
{
    wxssoCCTableT *t = static_cast<wxssoCCTableT *>(user);
    wxssoCCEntryT *e = static_cast<wxssoCCEntryT *>(obj);
    memset(e, 0, sizeof *e);
    e->marker = kMarker;
    e->table = t;
    e->link.next = e->link.prev = e;
    if (pdtmntm(t->timers, wxssoCCTmrCB, e, t->timerId, &e->timer) != 0) e->timer = nullptr;
}

void wxssoCCDelCB(void *user, void *obj)
{
    wxssoCCTableT *t = static_cast<wxssoCCTableT *>(user);
    wxssoCCEntryT *e = static_cast<wxssoCCEntryT *>(obj);
    if (e->timer) (void)pdtmftm(t->timers, e->timer);
    e->timer = nullptr;
}

// Hundredths of a second until the earlier of expiry and limit, clamped
// to what a timer takes (an interval already passed fires at the next
// drive).
uint64_t x_Interval(int64_t expiry, int64_t limit, int64_t now)
{
    const int64_t until = (expiry < limit ? expiry : limit) - now;
    if (until <= 0) return 0;
    constexpr int64_t kMaxSeconds = INT64_MAX / 200;
    return static_cast<uint64_t>(until > kMaxSeconds ? kMaxSeconds : until) * 100u;
}

wxssoCCTableT *wxssoHashTabInit(uint32_t kind)
{
    wxssoCCTableT *t = static_cast<wxssoCCTableT *>(
        wxmmMallocF(wxssoMmCtx, static_cast<int32_t>(sizeof(wxssoCCTableT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!t) return nullptr;
    if (pdtmini(&t->timers, kBuckets, 1) != 0) {
        wxmmFreeF(t, WXMM_COMMENT);
        return nullptr;
    }
    if (pdtmngid(t->timers, &t->timerId) != 0) {
        pdtmdei(t->timers);
        wxmmFreeF(t, WXMM_COMMENT);
        return nullptr;
    }
    t->nBuckets = kBuckets;
    t->mask = kBuckets - 1;
    t->kind = kind;
    for (uint32_t i = 0; i < kBuckets; ++i) t->heads[i].link.next = t->heads[i].link.prev = &t->heads[i];
    wxopParams p{};
    p.pCtx = wxssoMmCtx;
    p.pUserData = t;
    p.objSize = sizeof(wxssoCCEntryT);
    p.initCount = kBuckets;
    p.minPerChunk = kBuckets;
    p.construct = wxssoCCNewCB;
    p.destruct = wxssoCCDelCB;
    t->pool = wxopCreate(&p);
    if (!t->pool) {
        (void)pdtmftg(t->timers, 0, t->timerId);
        pdtmdei(t->timers);
        wxmmFreeF(t, WXMM_COMMENT);
        return nullptr;
    }
    return t;
}

void x_FreeTable(wxssoCCTableT *t, wxssoNameT **names)
{
    if (!t) return;
    for (wxssoNameT *n = *names; n;) {
        wxssoNameT *next = n->next;
        wxmmFreeF(n, WXMM_COMMENT);
        n = next;
    }
    *names = nullptr;
    // Entries still in buckets go back to the pool first, so that the
    // pool's destructor releases every timer.
    for (uint32_t i = 0; i < t->nBuckets; ++i) {
        wxssoCCEntryT *h = &t->heads[i];
        while (h->link.next != h) {
            wxssoCCEntryT *e = h->link.next;
            x_Unlink(e);
            wxopRel(t->pool, e);
        }
    }
    wxopTerm(t->pool);
    (void)pdtmftg(t->timers, 0, t->timerId);
    pdtmdei(t->timers);
}

int32_t wxssoTimerFiber(int32_t state, void **ppArg)
{
    (void)ppArg;
    switch (state) {
    case 0:
        (void)FiberSynch_BlockTimedFiber(wxssoFbIval);
        return 1;
    case 1:
        if (wxssoEnabled && wxssoCCTab) (void)pdtmdrv(wxssoCCTab->timers, 0, nullptr);
        if (wxssoGitEnabled && wxssoGitCCTab) (void)pdtmdrv(wxssoGitCCTab->timers, 0, nullptr);
        (void)FiberSynch_BlockTimedFiber(wxssoFbIval);
        return 1;
    case ASYNC_STATE_ABORT:
        wxssoFiber = nullptr;
        return ASYNC_STATE_DONE;
    default:
        wxlgReport_Inform(11104, kMod, wxlgSevInternal, state);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        wxssoFiber = nullptr;
        return ASYNC_STATE_DONE;
    }
}

void wxssoStartTimedFiber(void)
{
    Fiber *f = static_cast<Fiber *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(Fiber)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!f) return;
    const uint32_t perSecond = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    wxssoFbIval = 15 * static_cast<int64_t>(perSecond);
    wxssoFiber = Async_StartFiberWithFreeFunc(FiberTypeSSOTimed, wxssoTimerFiber, f, nullptr, nullptr, nullptr);
}

// ---- learned names and request keys -------------------------------------

int x_Learned(const wxssoNameT *list, const wxtx *name)
{
    for (const wxssoNameT *n = list; n; n = n->next)
        if (n->len == name->len && strncasecmp(n->name, name->ptr, name->len) == 0) return 1;
    return 0;
}

void x_Learn(wxssoNameT **list, const wxtx *name, int event)
{
    if (!name || !name->ptr || !name->len || x_Learned(*list, name)) return;
    wxssoNameT *n = static_cast<wxssoNameT *>(
        wxmmMallocF(wxssoMmCtx, static_cast<int32_t>(sizeof(wxssoNameT) + name->len + 1), nullptr, WXMM_COMMENT));
    if (!n) return;
    n->len = name->len;
    n->name = reinterpret_cast<char *>(n + 1);
    memcpy(n->name, name->ptr, name->len);
    n->name[name->len] = 0;
    n->next = *list;
    *list = n;
    wxlgReport_Inform(event, kMod, wxlgSevTrace, static_cast<int>(n->len), n->name);
}

// The request's key for a cache: the first learned name (newest first)
// that the request carries a cookie of; its value, one leading '"'
// dropped, when it is at least 16 bytes long.  1 with the key, 0 none.
int x_RequestKey(wxfeReqT *req, const wxssoNameT *names, uint8_t key[16])
{
    wxhtreqT *hr = req->trans.pRequest;
    if (!hr) return 0;
    for (const wxssoNameT *n = names; n; n = n->next) {
        const wxtx name{n->len, n->name};
        uint32_t has = 0;
        wxtxParam *c = nullptr;
        if (wxhtreqFindCookie(hr, &name, &has, &c) != 0 || !c) continue;
        const wxtx *v = &c->value;
        if (!v->ptr || v->len < kMinCookieValue) return 0;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(v->ptr);
        uint32_t len = v->len;
        if (*p == '"') {
            ++p;
            --len;
        }
        x_Key(req->siteIndex, &name, p, len, key);
        return 1;
    }
    return 0;
}

wxssoCCEntryT *x_Lookup(wxssoCCTableT *t, const uint8_t key[16])
{
    wxssoCCEntryT *h = x_Head(t, key);
    for (wxssoCCEntryT *e = h->link.next; e != h; e = e->link.next)
        if (e->state == kStateActive && memcmp(e->key, key, 16) == 0) return e;
    return nullptr;
}

void x_DropRequestEntry(wxssoCCTableT *t, wxssoCCEntryT **slot)
{
    if (!*slot) return;
    wxssoCCRemove(t, *slot);
    wxssoCCDeref(t, *slot);
    *slot = nullptr;
}

// A new entry for the key, held by the request.
void x_InsertForRequest(wxssoCCTableT *t, wxssoCCEntryT **slot, const uint8_t key[16], uint32_t len, int64_t expiry,
                        int64_t limit, int64_t now)
{
    wxssoCCEntryT *e = wxssoCCInsertKey(t, key, len, expiry, limit, now);
    if (!e) return;
    wxssoCCRef(e);
    *slot = e;
}

// The Set-Cookie of the response for the name, or null.
wxhtresCookieT *x_SetCookie(wxhtresT *res, const wxtx *name)
{
    if (!name || !name->ptr || !name->len) return nullptr;
    return wxhtresLookupSetCookie(res, name);
}

// The Set-Cookie of the first learned name that the response sets.
wxhtresCookieT *x_LearnedSetCookie(wxhtresT *res, const wxssoNameT *names)
{
    for (const wxssoNameT *n = names; n; n = n->next) {
        const wxtx name{n->len, n->name};
        if (wxhtresCookieT *c = wxhtresLookupSetCookie(res, &name)) return c;
    }
    return nullptr;
}

// A directive value as a text for a warning, cut to 255 bytes.
void x_BadDirective(const char *name, const wxtx *v)
{
    const int n = v->len > 255 ? 255 : static_cast<int>(v->len);
    wxlgReport_Inform(11941, kMod, wxlgSevWarning, static_cast<int>(strlen(name)), name, n, v->ptr);
}

int x_ParsePositive(const wxtx *v, int64_t *out)
{
    int64_t n = 0;
    if (!v->len) return 0;
    for (uint32_t i = 0; i < v->len; ++i) {
        if (v->ptr[i] < '0' || v->ptr[i] > '9') return 0;
        if (n > (INT64_MAX - 9) / 10) return 0;
        n = n * 10 + (v->ptr[i] - '0');
    }
    *out = n;
    return 1;
}
}  // namespace

// ---- entries -------------------------------------------------------------

wxssoCCEntryT *wxssoCCInsertKey(wxssoCCTableT *t, const uint8_t key[16], uint32_t len, int64_t expiry, int64_t limit,
                                int64_t now)
{
    if (!t || expiry < now) return nullptr;
    const uint64_t interval = x_Interval(expiry, limit, now);
    wxssoCCEntryT *e = static_cast<wxssoCCEntryT *>(wxopGet(t->pool));
    if (!e) return nullptr;
    if (e->marker != kMarker || !e->timer || pdtmstm(t->timers, e->timer, interval) != 0) {
        wxopRel(t->pool, e);
        return nullptr;
    }
    e->state = kStateActive;
    e->refs = 1;
    e->expiry = expiry;
    e->valueLen = len;
    memcpy(e->key, key, 16);
    wxssoCCEntryT *h = x_Head(t, key);
    e->link.prev = h->link.prev;
    e->link.next = h;
    h->link.prev->link.next = e;
    h->link.prev = e;
    wxlgReport_Inform(11938, kMod, wxlgSevTrace, x_TableName(t), static_cast<unsigned long long>(x_Half(key, 0)),
                      static_cast<unsigned long long>(x_Half(key, 1)), static_cast<long long>(interval / 100));
    return e;
}

wxssoCCEntryT *wxssoCCInsert(wxssoCCTableT *t, uint32_t site, const wxtx *name, const uint8_t *value, uint32_t len,
                             int64_t expiry, int64_t limit, int64_t now)
{
    uint8_t key[16];
    x_Key(site, name, value, len, key);
    return wxssoCCInsertKey(t, key, len, expiry, limit, now);
}

wxssoCCEntryT *wxssoCCUpdate(wxssoCCTableT *t, wxssoCCEntryT *e, int64_t expiry, int64_t limit, int64_t now)
{
    if (!t || !e) return nullptr;
    if (expiry) e->expiry = expiry;
    if (e->expiry < now || pdtmstm(t->timers, e->timer, x_Interval(e->expiry, limit, now)) != 0) {
        wxssoCCRemove(t, e);
        wxssoCCDeref(t, e);
        return nullptr;
    }
    return e;
}

void wxssoCCRemove(wxssoCCTableT *t, wxssoCCEntryT *e)
{
    if (!t || !e || e->state != kStateActive) return;
    e->state = kStateRemoved;
    (void)pdtmctm(t->timers, e->timer);
    wxlgReport_Inform(11939, kMod, wxlgSevTrace, x_TableName(t), static_cast<unsigned long long>(x_Half(e->key, 0)),
                      static_cast<unsigned long long>(x_Half(e->key, 1)), e->refs);
    wxssoCCDeref(t, e);
}

void wxssoCCRef(wxssoCCEntryT *e)
{
    if (e) ++e->refs;
}

void wxssoCCDeref(wxssoCCTableT *t, wxssoCCEntryT *e)
{
    if (!t || !e) return;
    if (e->marker != kMarker || e->refs == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, e->refs, wxdgasrtEnd);
        return;
    }
    if (--e->refs) return;
    wxlgReport_Inform(11940, kMod, wxlgSevTrace, x_TableName(t), static_cast<unsigned long long>(x_Half(e->key, 0)),
                      static_cast<unsigned long long>(x_Half(e->key, 1)));
    // An entry whose last holder goes was removed first (the table's own
    // reference is the last one of an active entry).
    e->state = kStateRemoved;
    (void)pdtmctm(t->timers, e->timer);
    x_Unlink(e);
    wxopRel(t->pool, e);
}

void wxssoCCTmrCB(void *arg, pdtmTmrT *tmr)
{
    (void)tmr;
    wxssoCCEntryT *e = static_cast<wxssoCCEntryT *>(arg);
    if (!e || e->marker != kMarker || (e->table != wxssoCCTab && e->table != wxssoGitCCTab)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    if (e->state == kStateActive) wxssoCCRemove(e->table, e);
}

void wxssoReleaseRequest(wxfeReqT *req)
{
    if (!req) return;
    if (req->ssoEntry) wxssoCCDeref(wxssoCCTab, req->ssoEntry);
    if (req->ssoGitEntry) wxssoCCDeref(wxssoGitCCTab, req->ssoGitEntry);
    req->ssoEntry = req->ssoGitEntry = nullptr;
}

// ---- the request's road ----------------------------------------------------

int wxssoSnoopReq(wxfeCtxT *conn)
{
    if (!conn || !conn->req.trans.pRequest) return 0;
    wxfeReqT *req = &conn->req;
    int32_t count = 0;
    wxtxParam *cookies = nullptr;
    const int rc = wxhtreqCollectCookies(req->trans.pRequest, &count, &cookies);
    if (rc != 0 || count == 0) return rc;
    uint8_t key[16];
    if (wxssoEnabled && x_RequestKey(req, wxssoNames, key)) {
        req->ssoCookieCarried = 1;
        if (wxssoCCEntryT *e = x_Lookup(wxssoCCTab, key)) {
            wxssoCCRef(e);
            req->ssoEntry = e;
            wxlgReport_Inform(11932, kMod, wxlgSevTrace);
        } else {
            wxlgReport_Inform(11933, kMod, wxlgSevTrace);
        }
    }
    if (wxssoGitEnabled && x_RequestKey(req, wxssoGitNames, key)) {
        req->ssoGitCookieCarried = 1;
        if (wxssoCCEntryT *e = x_Lookup(wxssoGitCCTab, key)) {
            wxssoCCRef(e);
            req->ssoGitEntry = e;
            wxlgReport_Inform(11934, kMod, wxlgSevTrace);
        } else {
            wxlgReport_Inform(11935, kMod, wxlgSevTrace);
        }
    }
    return rc;
}

int wxssoCacheServe(wxfeCtxT *conn)
{
    if (wxssoAllDisabled || !conn) return 1;
    wxfeReqT *req = &conn->req;
    if (req->qDocument && req->qDocument->ssoState) {
        wxlgReport_Inform(11930, kMod, wxlgSevTrace);
        req->ssoRequired = 1;
        return req->ssoEntry ? 1 : 0;
    }
    if (!wxssoGitEnabled) return 1;
    wxlgReport_Inform(11931, kMod, wxlgSevTrace);
    return req->ssoGitCookieCarried && !req->ssoGitEntry ? 0 : 1;
}

int wxssoSetOriginRequestHeader(const wxfeReqT *req, wxhtreqT *hr)
{
    if (wxssoAllDisabled || !req || !hr) return 0;
    // Only the cache speaks this header to the origin.
    wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostKiba);
    const bool ssoSite = req->siteCfg && req->siteCfg->siteAuthentication == 2;
    const char *value = nullptr;
    if (wxssoEnabled && (req->ssoRequired || ssoSite)) value = "settings";
    else if (wxssoGitEnabled && !wxssoGitKnown) value = "settings";
    else if (wxssoGitOnly && wxssoGitKnown && req->ssoGitCookieCarried) value = "update-inactivity-timeout-cookie";
    return value ? wxhtreqAddHeader(hr, wxhtH_TavrinMarlpostKiba, value) : 0;
}

void wxssoProcResponse(wxbeCtxT *fetch)
{
    if (wxssoAllDisabled || !fetch || !fetch->pReq || !fetch->pRes) return;
    wxfeReqT *req = fetch->pReq;
    wxhtresT *res = fetch->pRes;
    const int64_t now = wxdtGetTime();
    const uint32_t st = fetch->status;
    // Only a 2xx answer vouches for a cookie: a redirect (to the login,
    // say) or an error says nothing good about it.  A request's entry
    // stays through a 2xx or a 304 (its copy is still good) and goes with
    // any other answer.
    const bool vouches = st >= 200 && st <= 299;
    const bool okStatus = vouches || st == 304;
    const int64_t defExpiry = now + wxssoCCETime;
    const wxtx *raw = wxhtresGetSSOValue(res, 4);
    const bool kiba = raw && raw->len;
    const wxtx *authName = kiba ? wxhtresGetSSOValue(res, 0) : nullptr;
    const wxtx *gitName = kiba ? wxhtresGetSSOValue(res, 1) : nullptr;
    wxhtresCookieT *ssoSet = kiba ? x_SetCookie(res, authName) : nullptr;
    wxhtresCookieT *gitSet = kiba ? x_SetCookie(res, gitName) : nullptr;
    int64_t cookieExpiry = 0, gitExpiry = 0, limit = defExpiry;
    if (kiba) {
        if (gitName && gitName->len) wxssoGitKnown = 1;
        if (const wxtx *v = wxhtresGetSSOValue(res, 3)) {
            int64_t t = 0;
            if (wxtxcvtAToTimeF(&t, v) == 0) cookieExpiry = t > now ? t : 0;
            else x_BadDirective("cookie-expiration-time", v);
        }
        gitExpiry = defExpiry;
        if (const wxtx *v = wxhtresGetSSOValue(res, 2)) {
            int64_t secs = 0;
            if (!x_ParsePositive(v, &secs)) x_BadDirective("inactivity-timeout-value", v);
            else if (secs > 0 && secs < INT64_MAX - now) gitExpiry = now + secs;
        }
        limit = defExpiry < gitExpiry ? defExpiry : gitExpiry;
    }
    if (wxssoEnabled) {
        if (!okStatus) x_DropRequestEntry(wxssoCCTab, &req->ssoEntry);
        if (authName) x_Learn(&wxssoNames, authName, 11936);
        if (kiba && !ssoSet) ssoSet = x_LearnedSetCookie(res, wxssoNames);
        if (kiba && ssoSet) {
            x_DropRequestEntry(wxssoCCTab, &req->ssoEntry);
            const wxtx *v = wxhtresCookieGetValue(ssoSet);
            const uint32_t len = v && v->ptr ? v->len : 0;
            // A value too short to be looked up is not kept either.
            if (cookieExpiry && vouches && len >= kMinCookieValue) {
                uint8_t key[16];
                x_Key(req->siteIndex, wxhtresCookieGetName(ssoSet), reinterpret_cast<const uint8_t *>(v ? v->ptr : ""),
                      len, key);
                x_InsertForRequest(wxssoCCTab, &req->ssoEntry, key, len, cookieExpiry, limit, now);
            }
        } else if (kiba && req->ssoEntry && vouches) {
            req->ssoEntry = wxssoCCUpdate(wxssoCCTab, req->ssoEntry, cookieExpiry, limit, now);
        } else if (vouches && req->ssoCookieCarried && !req->ssoEntry &&
                   wxhtresGetSurrogateControlAuthentication(res) == 2) {
            // A cookie the origin did not set is vouched for only by an
            // answer that is itself under single sign-on: a public page or
            // a redirect to the login says nothing about the cookie.
            uint8_t key[16];
            if (x_RequestKey(req, wxssoNames, key)) x_InsertForRequest(wxssoCCTab, &req->ssoEntry, key, 0, limit, limit, now);
        }
    }
    if (wxssoGitEnabled) {
        if (!okStatus) x_DropRequestEntry(wxssoGitCCTab, &req->ssoGitEntry);
        if (gitName) x_Learn(&wxssoGitNames, gitName, 11937);
        if (kiba && !gitSet) gitSet = x_LearnedSetCookie(res, wxssoGitNames);
        if (kiba && gitSet) {
            x_DropRequestEntry(wxssoGitCCTab, &req->ssoGitEntry);
            const wxtx *v = wxhtresCookieGetValue(gitSet);
            const uint32_t len = v && v->ptr ? v->len : 0;
            if (vouches && len >= kMinCookieValue) {
                uint8_t key[16];
                x_Key(req->siteIndex, wxhtresCookieGetName(gitSet), reinterpret_cast<const uint8_t *>(v->ptr), len,
                      key);
                x_InsertForRequest(wxssoGitCCTab, &req->ssoGitEntry, key, len, gitExpiry, limit, now);
            }
        }
    }
}

// ---- start and stop ----------------------------------------------------------

int wxssoInit(void)
{
    wxssoMmCtx = wxmmCreateCtxF(wxmmUsageSSO_Cache, WXMM_COMMENT);
    if (!wxssoMmCtx) return 0;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const uint64_t cacheTime = sec ? sec->ssoCookieCacheTime : 300;
    const uint32_t git = sec ? sec->gitCookieUpdate : 0;
    int failed = 0;
    wxssoCCETime = 300;
    if (cacheTime != 0) {
        wxssoCCETime = cacheTime > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(cacheTime);
        wxssoCCTab = wxssoHashTabInit(1);
        if (wxssoCCTab) wxssoEnabled = 1;
        else failed = 1;
    }
    if (!failed && git) {
        wxssoGitCCTab = wxssoHashTabInit(2);
        if (wxssoGitCCTab) wxssoGitEnabled = 1;
        else failed = 1;
    }
    wxssoAllDisabled = !wxssoEnabled && !wxssoGitEnabled;
    wxssoGitOnly = wxssoGitEnabled && !wxssoEnabled;
    if (failed) {
        wxssoTerm();
        return 0;
    }
    if (!wxssoAllDisabled) wxssoStartTimedFiber();
    return 1;
}

void wxssoTerm(void)
{
    if (wxssoCCTab) x_FreeTable(wxssoCCTab, &wxssoNames);
    if (wxssoGitCCTab) x_FreeTable(wxssoGitCCTab, &wxssoGitNames);
    wxssoCCTab = wxssoGitCCTab = nullptr;
    wxssoAllDisabled = 1;
    wxssoEnabled = wxssoGitEnabled = wxssoGitOnly = 0;
    if (wxssoFiber) {
        Fiber *f = wxssoFiber;
        wxssoFiber = nullptr;
        Async_TerminateFiber(f);
    }
    if (wxssoMmCtx) wxmmFreeCtxF(wxssoMmCtx, 0, WXMM_COMMENT);
    wxssoMmCtx = nullptr;
}

uint32_t wxssoEntryCount(const wxssoCCTableT *t)
{
    if (!t) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->nBuckets; ++i)
        for (const wxssoCCEntryT *e = t->heads[i].link.next; e != &t->heads[i]; e = e->link.next)
            if (e->state == kStateActive) ++n;
    return n;
}
