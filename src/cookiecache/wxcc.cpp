// Cookie cache records: lookup by SSL session id, storing cookies from
// origin responses, adding them to requests, and the one-time session
// parameter that links the record of a redirected session to its issuer.
#include "wxcc.h"
#include "wxcc_int.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "quesk/quesk.h"
#include "utl/wxut.h"

const char WXCC_SID_PARAM[] = "tvrn_wx_sid";
const char WXCC_SID_EQUALS[] = "tvrn_wx_sid=";

wxccStatsX g_wxccStatsX;
wxccStatsX *g_wxccStats_p = &g_wxccStatsX;
wxccStateT wxccState;
wxuthi    *pHashTable_wxcc = nullptr;
char      *wxccSSLSessionIDBuf = nullptr;
uint32_t   wxccSSLSessionIDBufSize = 0;
wxtx       wxccSSLSessionIDNzBuff{0, nullptr};
char      *keyTxt_x = nullptr;
uint32_t   keyTxtSize_x = 0;

// ---------------------------------------------------------------------------
// Statistics and small helpers
// ---------------------------------------------------------------------------

void wxccStatsOut(const wxccRecordT *r)
{
    wxsmStatsGroupDecr(&g_wxccStats_p->cookieCount, 0, r->numCookies);
    wxsmStatsGroupDecr(&g_wxccStats_p->cookieCacheSize, 0, r->ctxSize);
}

void wxccStatsIn(wxccRecordT *r)
{
    r->ctxSize = wxmmGetCtxInUseSize(r->ctx);
    wxsmStatsGroupIncr(&g_wxccStats_p->cookieCount, 0, r->numCookies);
    wxsmStatsGroupIncr(&g_wxccStats_p->cookieCacheSize, 0, r->ctxSize);
}

const char *wxccKeyText(const wxtx *key)
{
    // Printable bytes as they are, others as "%2X".
    const uint32_t need = key->len * 2 + 1;
    if (keyTxtSize_x < need) {
        if (keyTxt_x) wxmmFreeF(keyTxt_x, WXMM_COMMENT);
        keyTxt_x = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(need), nullptr, WXMM_COMMENT));
        keyTxtSize_x = need;
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < key->len; ++i) {
        const uint8_t b = static_cast<uint8_t>(key->ptr[i]);
        if (isprint(b)) keyTxt_x[at++] = static_cast<char>(b);
        else at += static_cast<uint32_t>(snprintf(keyTxt_x + at, 3, "%2X", b));
    }
    keyTxt_x[at] = '\0';
    return keyTxt_x;
}

// ---------------------------------------------------------------------------
// The index's key callbacks
// ---------------------------------------------------------------------------

int wxccNZBuffKeyComp(const void *key, const void *keptKey)
{
    const wxtx *a = static_cast<const wxtx *>(key), *b = static_cast<const wxtx *>(keptKey);
    return a->len == b->len && (a->len == 0 || memcmp(a->ptr, b->ptr, a->len) == 0) ? 0 : 1;
}

void *wxccNZBuffKeyDup(wxmmCtx *ctx, const void *key) { return wxuthiWxtxKeyDup(ctx, key); }

void wxccNZBuffKeyFree(void *keptKey) { wxmmFreeF(keptKey, WXMM_COMMENT); }

uint32_t wxccNZBuffHash(const void *key, uint32_t modulus)
{
    const wxtx *k = static_cast<const wxtx *>(key);
    if (!k->ptr || k->len == 0) return 0;
    return static_cast<uint32_t>(Utl_Hash(static_cast<int32_t>(k->len), k->ptr, 0) % modulus);
}

// ---------------------------------------------------------------------------
// Cached cookies
// ---------------------------------------------------------------------------

namespace {

uint64_t x_NameHash(const char *name, uint32_t len)
{
    return Utl_Hash(static_cast<int32_t>(len), name, 0) % WXUTHI_DEFAULT_MAX_SIZE;
}

// The directory of the request's URL path: up to, not including, its last
// '/'; empty when that '/' is the first character or there is none.
wxtx x_UrlDir(wxhtreqT *req)
{
    const wxtx *p = wxhtreqGetRelativeURIOnly(req);
    if (!p || !p->ptr) return wxtx{0, nullptr};
    uint32_t last = WXSTR_NOT_FOUND;
    for (uint32_t i = 0; i < p->len; ++i)
        if (p->ptr[i] == '/') last = i;
    if (last == WXSTR_NOT_FOUND || last == 0) return wxtx{0, nullptr};
    return wxtx{last, p->ptr};
}

}  // namespace

// Replaces one counted text of a cookie, reusing its block when it fits.
void wxccUpdateCookieField(wxccRecordT *rec, wxtx *field, uint32_t *cap, const char *text, uint32_t len)
{
    if (field->ptr && field->len == len && memcmp(field->ptr, text, len) == 0) return;
    if (len == 0) {
        if (field->ptr) wxmmFreeF(field->ptr, WXMM_COMMENT);
        *field = wxtx{0, nullptr};
        *cap = 0;
        return;
    }
    if (!field->ptr || *cap < len + 1) {
        if (field->ptr) wxmmFreeF(field->ptr, WXMM_COMMENT);
        field->ptr = static_cast<char *>(wxmmMallocF(rec->ctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        *cap = len + 1;
    }
    memcpy(field->ptr, text, len);
    field->ptr[len] = '\0';
    field->len = len;
}

namespace {
// Value, domain, path (the request's URL directory when the entry has
// none) and expiry of a cached cookie from one Set-Cookie entry.
void x_FillCookie(wxccRecordT *rec, wxccCookieT *c, const wxccSetCookieT *e, wxhtreqT *req)
{
    wxccUpdateCookieField(rec, &c->value, &c->cap[1], e->value.ptr, e->value.len);
    wxccUpdateCookieField(rec, &c->domain, &c->cap[2], e->domain.ptr, e->domain.len);
    const wxtx path = e->hasPath ? e->path : x_UrlDir(req);
    wxccUpdateCookieField(rec, &c->path, &c->cap[3], path.ptr, path.len);
    c->expires = e->hasExpires ? e->expires : 0;
}
}  // namespace

void wxccCopyCookieContentForCache(wxccRecordT *rec, wxccCookieT *c, const wxccSetCookieT *e, wxhtreqT *req)
{
    wxccUpdateCookieField(rec, &c->name, &c->cap[0], e->name.ptr, e->name.len);
    c->nameHash = x_NameHash(e->name.ptr, e->name.len);
    x_FillCookie(rec, c, e, req);
}

namespace {
// A new cached cookie from an entry, at the head of the record's list.
void x_PrependCookie(wxccRecordT *rec, const wxccSetCookieT *e, wxhtreqT *req)
{
    auto *c = static_cast<wxccCookieT *>(wxmmMallocF(rec->ctx, sizeof(wxccCookieT), &initValZero_wxmmg, WXMM_COMMENT));
    wxccCopyCookieContentForCache(rec, c, e, req);
    c->next = rec->cookies;
    rec->cookies = c;
    ++rec->numCookies;
}

wxccCookieT **x_FindCookie(wxccRecordT *rec, const wxtx &name)
{
    const uint64_t h = x_NameHash(name.ptr, name.len);
    for (wxccCookieT **pp = &rec->cookies; *pp; pp = &(*pp)->next)
        if ((*pp)->nameHash == h && (*pp)->name.len == name.len && memcmp((*pp)->name.ptr, name.ptr, name.len) == 0)
            return pp;
    return nullptr;
}

void x_FreeCookie(wxccCookieT *c)
{
    if (c->name.ptr) wxmmFreeF(c->name.ptr, WXMM_COMMENT);
    if (c->value.ptr) wxmmFreeF(c->value.ptr, WXMM_COMMENT);
    if (c->domain.ptr) wxmmFreeF(c->domain.ptr, WXMM_COMMENT);
    if (c->path.ptr) wxmmFreeF(c->path.ptr, WXMM_COMMENT);
    wxmmFreeF(c, WXMM_COMMENT);
}

wxccRecordT *x_NewRecord(wxmmCtx *ctx, const wxtx *key)
{
    auto *r = static_cast<wxccRecordT *>(wxmmMallocF(ctx, sizeof(wxccRecordT), &initValZero_wxmmg, WXMM_COMMENT));
    r->magic = WXCC_RECORD_MAGIC;
    r->ctx = ctx;
    r->lastUse = wxdtGetTime();
    r->key.ptr = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(key->len + 1), nullptr, WXMM_COMMENT));
    memcpy(r->key.ptr, key->ptr, key->len);
    r->key.ptr[key->len] = '\0';
    r->key.len = key->len;
    return r;
}

// Inserts a new record; null (17102) when the key is already present.
wxccRecordT *x_Insert(wxmmCtx *ctx, wxccRecordT *r, const wxtx *key)
{
    wxuthiBucket *b = nullptr;
    if (wxuthiInsert(pHashTable_wxcc, key, r, &b) != 0) {
        wxlgReport_Inform(17102, wxlgModCookiecache, wxlgSevTrace, wxccKeyText(key));
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return nullptr;
    }
    wxsmStatsGroupIncr(&g_wxccStats_p->entryCount, 0, 1);
    r->connCount = 1;
    wxccStatsIn(r);
    return r;
}

void x_ForgetSid(wxccRecordT *r)
{
    if (!r->bSidOutstanding) return;
    wxtx k{WXCC_SID_BYTES, reinterpret_cast<char *>(r->sid)};
    wxuthiDeleteKey(wxccState.sidIndex, &k);
    r->bSidOutstanding = 0;
    OPENSSL_cleanse(r->sid, sizeof r->sid);
}

bool x_Live(const wxccSetCookieT &e, int64_t now) { return !e.hasExpires || e.expires >= now; }

int x_HexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

const wxtx *wxccGetSSLSessionID(wxccConnT *conn)
{
    if (!conn || !conn->tcon) return nullptr;
    uint32_t len = 0;
    const uint8_t *id = nullptr;
    const uint32_t rc = qkos_GetSSLSessionID(conn->tcon, &len, &id);
    if (rc != 0 || !id || len == 0) {
        wxlgReport_Inform(17113, wxlgModCookiecache, wxlgSevWarning, rc);
        return nullptr;
    }
    if (wxccSSLSessionIDBufSize < len) {
        if (wxccSSLSessionIDBuf) wxmmFreeF(wxccSSLSessionIDBuf, WXMM_COMMENT);
        wxccSSLSessionIDBuf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len), nullptr, WXMM_COMMENT));
        wxccSSLSessionIDBufSize = len;
    }
    memcpy(wxccSSLSessionIDBuf, id, len);
    wxccSSLSessionIDNzBuff = wxtx{len, wxccSSLSessionIDBuf};
    return &wxccSSLSessionIDNzBuff;
}

wxccRecordT *wxccLookupRecord(const wxtx *key)
{
    if (!pHashTable_wxcc || !key) return nullptr;
    wxccDrainEndedSessions();
    auto *r = static_cast<wxccRecordT *>(wxuthiLookupUniqueRecord(pHashTable_wxcc, key));
    if (!r) {
        wxsmStatsGroupIncr(&g_wxccStats_p->missCount, 0, 1);
        return nullptr;
    }
    wxsmStatsGroupIncr(&g_wxccStats_p->hitCount, 0, 1);
    ++r->connCount;
    r->lastUse = wxdtGetTime();
    wxlgReport_Inform(17105, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(key));
    return r;
}

namespace {
// The connection's record, looked up by key when none is attached.
wxccRecordT *x_ConnRecord(wxccConnT *conn, const wxtx **keyOut)
{
    *keyOut = nullptr;
    if (conn->record) return conn->record;
    const wxtx *key = wxccGetSSLSessionID(conn);
    *keyOut = key;
    if (!key) return nullptr;
    wxccRecordT *r = wxccLookupRecord(key);
    if (r) conn->record = r;
    return r;
}
}  // namespace

wxccRecordT *wxccInsertEmptyRecord(const wxtx *key)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCookieCache, WXMM_COMMENT);
    wxccRecordT *r = x_Insert(ctx, x_NewRecord(ctx, key), key);
    if (r) wxlgReport_Inform(17103, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(key));
    return r;
}

wxccRecordT *wxccObtainCookieRecord(wxccConnT *conn)
{
    if (!pHashTable_wxcc || !conn) return nullptr;
    const wxtx *key;
    wxccRecordT *r = x_ConnRecord(conn, &key);
    if (r) return r;
    if (!key) return nullptr;
    r = wxccInsertEmptyRecord(key);
    if (r) conn->record = r;
    return r;
}

void wxccReleaseConn(wxccConnT *conn)
{
    if (!conn || !conn->record) return;
    if (conn->record->connCount) --conn->record->connCount;
    conn->record = nullptr;
}

// ---------------------------------------------------------------------------
// Storing cookies
// ---------------------------------------------------------------------------

int wxccInsertCookies(const wxtx *key, wxhtreqT *req, wxhtresT *resp, wxccRecordT **out)
{
    *out = nullptr;
    wxccSetCookieT entries[WXCC_MAX_SETCOOKIES];
    const uint32_t n = wxccConsideredSetCookies(resp, entries, WXCC_MAX_SETCOOKIES);
    const int64_t now = wxdtGetTime();
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCookieCache, WXMM_COMMENT);
    wxccRecordT *r = x_NewRecord(ctx, key);
    for (uint32_t i = 0; i < n; ++i)
        if (x_Live(entries[i], now)) x_PrependCookie(r, &entries[i], req);
    if (r->numCookies == 0) {
        wxlgReport_Inform(17101, wxlgModCookiecache, wxlgSevTrace, wxccKeyText(key));
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return 3585;
    }
    if (!x_Insert(ctx, r, key)) return 3586;
    wxlgReport_Inform(17100, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(key));
    *out = r;
    return 0;
}

void wxccUpdateRecordWithCookie(const wxccSetCookieT *e, wxhtreqT *req, wxccRecordT *rec)
{
    wxccCookieT **pp = x_FindCookie(rec, e->name);
    if (pp) x_FillCookie(rec, *pp, e, req);
    else x_PrependCookie(rec, e, req);
}

void wxccUpdateRecord(wxccRecordT *rec, wxhtreqT *req, wxhtresT *resp)
{
    wxccSetCookieT entries[WXCC_MAX_SETCOOKIES];
    const uint32_t n = wxccConsideredSetCookies(resp, entries, WXCC_MAX_SETCOOKIES);
    const int64_t now = wxdtGetTime();
    wxccStatsOut(rec);
    for (uint32_t i = 0; i < n; ++i) {
        const wxccSetCookieT &e = entries[i];
        if (x_Live(e, now)) {
            wxccUpdateRecordWithCookie(&e, req, rec);
        } else if (wxccCookieT **pp = x_FindCookie(rec, e.name)) {
            wxccCookieT *dead = *pp;
            *pp = dead->next;
            x_FreeCookie(dead);
            --rec->numCookies;
        }
    }
    wxlgReport_Inform(17104, wxlgModCookiecache, wxlgSevDebug);
    wxccStatsIn(rec);
    rec->lastUse = now;
}

int wxccUpdateCookieCache(wxhtreqT *req, wxhtresT *resp, wxccConnT *conn)
{
    if (!pHashTable_wxcc || !conn) return 1;
    const wxtx *key;
    wxccRecordT *rec = x_ConnRecord(conn, &key);
    if (!rec) {
        if (!key) return 1;
        const int rc = wxccInsertCookies(key, req, resp, &rec);
        if (rc == 0) conn->record = rec;
        return rc;
    }
    wxccUpdateRecord(rec, req, resp);
    return 0;
}

int wxccProcessOriginResponse(wxccConnT *conn, wxhtreqT *req, wxhtresT *originResp, wxhtresT *clientHdrs)
{
    if (!originResp || !wxhtresFindHeader(originResp, wxhtH_SetCookie)) return 0;
    const XMLCfg_CookieCacheT *cfg = globalCfg.cookieCache;
    const bool passSome = cfg && cfg->numCookies > 0 && cfg->passNoCacheCookies;
    for (wxhthdrItemT *h = wxhtresFindHeader(originResp, wxhtH_SetCookie); h; h = wxhtresFindNextHeader(h)) {
        if (!passSome || !clientHdrs) continue;
        wxccSetCookieT e;
        const wxtx *v = wxhtresGetHeaderValue(h);
        if (!wxccParseSetCookie(v, &e)) continue;
        bool cached = false;
        for (int32_t i = 0; i < cfg->numCookies && !cached; ++i)
            cached = cfg->cookies[i].nameLength == e.name.len && memcmp(cfg->cookies[i].name, e.name.ptr, e.name.len) == 0;
        if (!cached) (void)wxhtresAddHeader(clientHdrs, wxhtH_SetCookie, v);
    }
    const int rc = wxccUpdateCookieCache(req, originResp, conn);
    // No Set-Cookie header stays with the response, so none is cached.
    wxhtresRemoveHeader(originResp, wxhtH_SetCookie);
    return rc;
}

// ---------------------------------------------------------------------------
// Adding cookies to a request
// ---------------------------------------------------------------------------

void wxccAddCookiesToRequest(wxccRecordT *rec, wxhtreqT *req)
{
    const int64_t now = wxdtGetTime();
    const wxtx *rel = wxhtreqGetRelativeURI(req, 1);
    for (const wxccCookieT *c = rec->cookies; c; c = c->next) {
        if (c->expires != 0 && c->expires <= now) continue;
        if (c->path.len && !(rel && rel->ptr && rel->len >= c->path.len && memcmp(rel->ptr, c->path.ptr, c->path.len) == 0))
            continue;
        wxhtreqModifyCookie(req, &c->name, &c->value);
    }
    if (rec->linkedTo) {
        const wxtx *site = wxhtreqGetSiteName(req);
        wxtx host = site && site->ptr ? *site : wxtx{0, nullptr};
        for (uint32_t i = host.len; i-- > 0;)
            if (host.ptr[i] == ':') {
                host.len = i;
                break;
            }
        for (const wxccCookieT *c = rec->linkedTo->cookies; c; c = c->next) {
            if (c->expires != 0 && c->expires <= now) continue;
            if (c->domain.len == 0 || host.len < c->domain.len) continue;
            if (strncasecmp(host.ptr + host.len - c->domain.len, c->domain.ptr, c->domain.len) != 0) continue;
            wxhtreqModifyCookie(req, &c->name, &c->value);
        }
    }
    wxlgReport_Inform(17110, wxlgModCookiecache, wxlgSevTrace);
}

void wxccRestoreCookiesFromCache(wxccConnT *conn, wxhtreqT *req)
{
    if (!pHashTable_wxcc || !conn || !req) return;
    const wxtx *key;
    wxccRecordT *rec = x_ConnRecord(conn, &key);
    if (rec) wxccAddCookiesToRequest(rec, req);
}

// ---------------------------------------------------------------------------
// Session parameter
// ---------------------------------------------------------------------------

int wxccCreateSIDParam(wxccRecordT *record, char *buf, uint32_t size)
{
    if (!record || !buf || size < WXCC_SID_TEXT + 1 || !wxccState.sidIndex) return 2;
    uint8_t token[WXCC_SID_BYTES];
    if (RAND_bytes(token, sizeof token) != 1) return 2;
    x_ForgetSid(record);
    memcpy(record->sid, token, sizeof token);
    wxtx k{WXCC_SID_BYTES, reinterpret_cast<char *>(record->sid)};
    wxuthiBucket *b = nullptr;
    if (wxuthiInsert(wxccState.sidIndex, &k, record, &b) != 0) {
        OPENSSL_cleanse(record->sid, sizeof record->sid);
        return 2;
    }
    record->bSidOutstanding = 1;
    record->sidTime = wxdtGetTime();
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < WXCC_SID_BYTES; ++i) {
        buf[2 * i] = kHex[token[i] >> 4];
        buf[2 * i + 1] = kHex[token[i] & 0xf];
    }
    buf[WXCC_SID_TEXT] = '\0';
    OPENSSL_cleanse(token, sizeof token);
    return 0;
}

int wxccRedirectWithSID(wxccConnT *conn, const char *location, wxmmCtx *ctx, char **out)
{
    *out = nullptr;
    if (!location || !*location) {
        wxlgReport_Inform(14072, wxlgModBackend, wxlgSevWarning);
        return 14072;
    }
    const XMLCfg_CookieCacheT *cfg = globalCfg.cookieCache;
    if (!cfg || !cfg->redirectUrl || cfg->redirectUrlLength == 0) return 1;
    const uint32_t llen = static_cast<uint32_t>(strlen(location));
    const char *hit = cfg->redirectUrlLength == 1
                          ? wxstrciFirstCharMatchF(location, llen, static_cast<uint8_t>(cfg->redirectUrl[0]))
                          : (llen >= cfg->redirectUrlLength
                                 ? wxstrciSubstringF(location, llen, cfg->redirectUrl, cfg->redirectUrlLength)
                                 : nullptr);
    if (!hit) return 1;
    wxccRecordT *rec = wxccObtainCookieRecord(conn);
    char sid[WXCC_SID_TEXT + 1];
    if (!rec || wxccCreateSIDParam(rec, sid, sizeof sid) != 0) return 1;
    const char *q = strchr(location, '?');
    const uint32_t head = q ? static_cast<uint32_t>(q - location) : llen;
    const uint32_t tail = q ? llen - head - 1 : 0;
    const uint32_t total = head + 1 + static_cast<uint32_t>(strlen(WXCC_SID_EQUALS)) + WXCC_SID_TEXT + (q ? 1 + tail : 0);
    char *t = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(total + 1), nullptr, WXMM_COMMENT));
    int n = snprintf(t, total + 1, "%.*s?%s%s%s%.*s", static_cast<int>(head), location, WXCC_SID_EQUALS, sid,
                     q ? "&" : "", static_cast<int>(tail), q ? q + 1 : "");
    (void)n;
    OPENSSL_cleanse(sid, sizeof sid);
    *out = t;
    // The token is a secret: the message names the Location as the origin
    // sent it.
    wxlgReport_Inform(14073, wxlgModBackend, wxlgSevDebug, location);
    return 0;
}

int wxccParseSIDParam(const wxtx *value, wxccRecordT **issuer)
{
    *issuer = nullptr;
    if (!wxccState.sidIndex || !value || !value->ptr || value->len != WXCC_SID_TEXT) return 2;
    uint8_t token[WXCC_SID_BYTES];
    for (uint32_t i = 0; i < WXCC_SID_BYTES; ++i) {
        const int hi = x_HexNibble(value->ptr[2 * i]), lo = x_HexNibble(value->ptr[2 * i + 1]);
        if (hi < 0 || lo < 0) return 2;
        token[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    wxtx k{WXCC_SID_BYTES, reinterpret_cast<char *>(token)};
    auto *r = static_cast<wxccRecordT *>(wxuthiLookupUniqueRecord(wxccState.sidIndex, &k));
    // The token is bound to its record: the record must still hold it.
    if (!r || r->magic != WXCC_RECORD_MAGIC || !r->bSidOutstanding || CRYPTO_memcmp(r->sid, token, sizeof token) != 0)
        return 2;
    *issuer = r;
    return 0;
}

int wxccLinkRecords(wxccRecordT *issuer, wxccRecordT *target)
{
    const bool ok = target && issuer->bSidOutstanding && issuer->linkedFromCount == 0 && !target->linkedTo &&
                    !target->bSidOutstanding && target != issuer && !issuer->linkedTo;
    // One redemption per parameter, whether or not it links.
    x_ForgetSid(issuer);
    if (!ok) return 0;
    issuer->linkedTo = target;
    if (++target->linkedFromCount == 1) wxsmStatsGroupIncr(&g_wxccStats_p->linkedToCount, 0, 1);
    wxsmStatsGroupIncr(&g_wxccStats_p->linkedFromCount, 0, 1);
    wxlgReport_Inform(17111, wxlgModCookiecache, wxlgSevDebug);
    return 1;
}

int wxccAssociateCookieRecords(wxccRecordT *issuer, wxccConnT *conn)
{
    if (!issuer) return 0;
    return wxccLinkRecords(issuer, wxccObtainCookieRecord(conn));
}

int wxccHandleRequestSID(wxccConnT *conn, wxhtreqT *req)
{
    const wxtx name{static_cast<uint32_t>(strlen(WXCC_SID_PARAM)), const_cast<char *>(WXCC_SID_PARAM)};
    wxtxParam *p = wxhtreqFindQueryParam(req, &name);
    if (!p) return 0;
    int linked = 0;
    const wxtx *v = wxhtreqGetParamValue(req, p, 0);
    wxccRecordT *issuer = nullptr;
    if (!v || v->len == 0 || wxccParseSIDParam(v, &issuer) != 0)
        wxlgReport_Inform(15406, wxlgModFrontend, wxlgSevWarning);
    else
        linked = wxccAssociateCookieRecords(issuer, conn);
    wxhtreqRemoveParamFromURI(req, &name);
    return linked;
}

// ---------------------------------------------------------------------------
// Deleting records
// ---------------------------------------------------------------------------

void wxccDeleteRecord(wxccRecordT *r)
{
    x_ForgetSid(r);
    if (r->linkedTo) {
        wxccRecordT *t = r->linkedTo;
        if (t->linkedFromCount && --t->linkedFromCount == 0) wxsmStatsGroupDecr(&g_wxccStats_p->linkedToCount, 0, 1);
        wxsmStatsGroupDecr(&g_wxccStats_p->linkedFromCount, 0, 1);
        r->linkedTo = nullptr;
    }
    wxsmStatsGroupDecr(&g_wxccStats_p->entryCount, 0, 1);
    wxccStatsOut(r);
    r->magic = 0;
    wxmmFreeCtxF(r->ctx, 0, WXMM_COMMENT);
}

int wxccExpireRecord(const wxtx *key)
{
    if (!pHashTable_wxcc || !key) return 0;
    auto *r = static_cast<wxccRecordT *>(wxuthiLookupUniqueRecord(pHashTable_wxcc, key));
    if (!r) return 0;
    if (r->connCount || r->linkedFromCount) {
        const int64_t now = wxdtGetTime();
        for (wxccCookieT *c = r->cookies; c; c = c->next) c->expires = now;
        wxlgReport_Inform(17106, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(key));
        return 0;
    }
    wxlgReport_Inform(17107, wxlgModCookiecache, wxlgSevDebug, wxccKeyText(key));
    wxuthiDeleteKey(pHashTable_wxcc, key);
    wxccDeleteRecord(r);
    return 0;
}
