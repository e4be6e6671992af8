// Session binding: the session table (mechanism 1), the routing cookie
// "TAV_WX_SESSION" (mechanism 2) and routing information at the end of the
// origin's session values (mechanism 3).
#include "wxos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"

// Ties a session to an origin number and finds that number again for later requests, by the
// mechanism that the request's binding names. For mechanism 1 each site has a hash table with
// fixed bucket heads and chained collisions, and the used entries also sit on a list ordered by
// last use, from which expired ones are collected. Mechanisms 2 and 3 keep no table: the number is
// read from the cookie or from the tail of the session value. Until wxOS_Session_init has set up
// the tables, lookups find nothing and inserts are refused.
struct wxosSessionT {
    // Used for bucket heads: a head without a session stays in place, as its chain may still hold
    // others.
    int32_t       empty;
    // Room for 512 characters and the terminator, the limit that sessionTableInsertOrUpdate
    // enforces.
    char          value[513];
    // In timer ticks, as x_Now returns them, not in seconds.
    int64_t       lastUse;
    int32_t       server;
    int32_t       site;
    // Order of use within one site's table: the head is the oldest entry, the tail the newest.
    wxosSessionT *lruPrev, *lruNext;
    // Collision chain of one bucket, starting at the head inside the bucket array.
    wxosSessionT *chainNext, *chainPrev;
    // Marks an entry that is part of the bucket array and so must not be freed by itself.
    int32_t       isBucket;
};

namespace {
constexpr int32_t kBuckets = 5000;   // LBFO_sessionTableLength_x
const uint8_t kZero = 0;

struct x_Table {
    wxosSessionT *buckets;
    wxosSessionT *lruHead, *lruTail;
    // Age in ticks after which an unused entry may be collected.
    int64_t       longevity;
    // Entries in use, including those stored in bucket heads.
    int32_t       count;
};
x_Table *s_tables = nullptr;
int32_t s_numTables = 0;
// The table at which the next collection starts; it is kept between calls so that every site gets
// its turn.
int32_t deleteSiteIndex = 0;

// Returns null for a site out of range and for one without a table, which has no buckets. The
// functions here reach a table through this check.
x_Table *x_TableOf(int32_t site)
{
    if (!s_tables || site < 0 || site >= s_numTables || !s_tables[site].buckets) return nullptr;
    return &s_tables[site];
}

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

// Also does no harm to an entry that is on no list: head and tail move only if they point at this
// entry.
void x_LruUnlink(x_Table *t, wxosSessionT *e)
{
    if (e->lruPrev) e->lruPrev->lruNext = e->lruNext;
    else if (t->lruHead == e) t->lruHead = e->lruNext;
    if (e->lruNext) e->lruNext->lruPrev = e->lruPrev;
    else if (t->lruTail == e) t->lruTail = e->lruPrev;
    e->lruPrev = e->lruNext = nullptr;
}

void x_LruAppend(x_Table *t, wxosSessionT *e)
{
    e->lruPrev = t->lruTail;
    e->lruNext = nullptr;
    if (t->lruTail) t->lruTail->lruNext = e;
    else t->lruHead = e;
    t->lruTail = e;
}

// Takes the entry off the list before anything else, since a chained entry is freed at the end. A
// bucket head is only marked empty and keeps its chain, so the sessions behind it can still be
// found.
void x_Remove(x_Table *t, wxosSessionT *e)
{
    x_LruUnlink(t, e);
    e->value[0] = 0;
    --t->count;
    if (e->isBucket) {
        e->empty = 1;
        return;
    }
    if (e->chainPrev) e->chainPrev->chainNext = e->chainNext;
    if (e->chainNext) e->chainNext->chainPrev = e->chainPrev;
    wxmmFreeF(e, WXMM_COMMENT);
}

// The result is below kBuckets, so it can index the bucket array directly.
uint32_t x_Bucket(const char *value)
{
    return static_cast<uint32_t>(Utl_Hash(static_cast<int32_t>(strlen(value)), value, 0) % kBuckets);
}

const XMLCfg_OriginServerBindingT *x_Binding(const XMLCfg_SessionsT *s) { return s ? s->binding : nullptr; }

// Reads a decimal number and leaves p on the first character after it, where the caller looks for
// its separator. Values above 1000000 are refused during the loop, before v can overflow.
bool x_Digits(const char *&p, int32_t *out)
{
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 1000000) return false;
        ++p;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// The value of the first TAV_WX_SESSION cookie of this cluster, without
// quotes, into out; 1 when found.
int x_OurRoutingCookie(const char *cookieHeader, char *out, size_t size)
{
    if (!cookieHeader || !ClusterIDLen) return 0;
    const char *p = cookieHeader;
    while (*p) {
        while (*p == ' ' || *p == ';' || *p == ',') ++p;
        const char *name = p;
        while (*p && *p != '=' && *p != ';') ++p;
        const size_t nlen = static_cast<size_t>(p - name);
        // A name without "=" ended at a semicolon or at the end of the header; the next pass skips
        // the semicolon, so the loop moves on.
        if (*p != '=') continue;
        ++p;
        const char *val = p;
        while (*p && *p != ';') ++p;
        size_t vlen = static_cast<size_t>(p - val);
        if (nlen == 14 && strncmp(name, "TAV_WX_SESSION", 14) == 0) {
            if (vlen && *val == '"') {
                ++val;
                --vlen;
                if (vlen && val[vlen - 1] == '"') --vlen;
            }
            // A cookie of another cluster is passed over and the search continues. The length must
            // be below size to leave room for the terminator.
            if (vlen >= ClusterIDLen && strncmp(val, ClusterID, ClusterIDLen) == 0 && vlen < size) {
                memcpy(out, val, vlen);
                out[vlen] = 0;
                return 1;
            }
        }
    }
    return 0;
}
}  // namespace

// Site 0 is the table for requests without a configured site, so numSites counts one more than the
// configuration. A second call keeps the existing tables.
int LBFO_SessionTableInit_x(int32_t numSites, const int32_t *siteHasTable, const int64_t *longevityTicks)
{
    if (s_tables) return 0;
    s_numTables = numSites;
    s_tables = static_cast<x_Table *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(x_Table)) * (numSites ? numSites : 1), &kZero,
                    WXMM_COMMENT));
    for (int32_t s = 0; s < numSites; ++s) {
        if (!siteHasTable[s]) continue;
        x_Table *t = &s_tables[s];
        t->buckets = static_cast<wxosSessionT *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxosSessionT)) * kBuckets, &kZero, WXMM_COMMENT));
        // Bucket heads start as empty; otherwise the first insert would chain behind a head that
        // holds no session.
        for (int32_t b = 0; b < kBuckets; ++b) {
            t->buckets[b].empty = 1;
            t->buckets[b].isBucket = 1;
        }
        t->longevity = longevityTicks[s];
    }
    return 0;
}

int wxOS_Session_init(void)
{
    const XMLCfg_OriginServerBindingT *global =
        globalCfg.globalCachingRules ? x_Binding(globalCfg.globalCachingRules->sessions) : nullptr;
    // Index 0 takes the global binding, and index s the site at s - 1.
    const int32_t n = globalCfg.numSites + 1;
    int32_t has[1024];
    int64_t lon[1024];
    if (n > 1024) return 0;
    int any = global && global->mechanism == 1;
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
    for (int32_t s = 0; s < n; ++s) {
        const XMLCfg_OriginServerBindingT *b =
            s == 0 ? global : (globalCfg.siteCfgs[s - 1] ? x_Binding(globalCfg.siteCfgs[s - 1]->sessions) : nullptr);
        // A site without a binding of its own inherits the global one, both for the mechanism and
        // for the age limit.
        if (!b && s > 0) b = global;
        has[s] = b && b->mechanism == 1;
        any |= has[s];
        // Without an inactivity time a binding has no age limit: a sticky
        // session must not die with the next collection.
        const int64_t secs = b && b->sessionDef ? b->sessionDef->inactivityTimeout : -1;
        // An inactivity time of 600 seconds at 10 ticks a second gives 6000 ticks. The value for
        // no limit is a quarter of the maximum, so that subtracting it from the current tick
        // cannot overflow.
        lon[s] = secs > 0 ? secs * tps : INT64_MAX / 4;
    }
    // No site uses the session table, so no memory is taken for it.
    if (!any) return 0;
    return LBFO_SessionTableInit_x(n, has, lon);
}

wxosSessionT *LBFO_SessionTableLookUp(const char *value, int32_t siteNumber)
{
    x_Table *t = x_TableOf(siteNumber);
    if (!t || !value) return nullptr;
    // The walk goes on past an empty head, because the chain behind it can still hold sessions.
    for (wxosSessionT *e = &t->buckets[x_Bucket(value)]; e; e = e->chainNext)
        if (!e->empty && strcmp(e->value, value) == 0) return e;
    return nullptr;
}

int32_t wxosSessionServer(const wxosSessionT *s) { return s ? s->server : -1; }

int32_t wxosSessionCount(int32_t siteNumber)
{
    x_Table *t = x_TableOf(siteNumber);
    return t ? t->count : 0;
}

// Binds value to server, or refreshes the binding it already has. A caller that passes remembered
// gets the entry back and can hand it in again, which saves the hash lookup while the value is the
// same.
int sessionTableInsertOrUpdate(const char *value, int32_t siteNumber, int32_t server, wxosSessionT **remembered)
{
    x_Table *t = x_TableOf(siteNumber);
    if (!t || server < 0 || server >= LBFO_numOS) return wxosRcSiteNoBinding;
    const wxosOriginT *os = &LBFO_originServers[server];
    char idx[16];
    snprintf(idx, sizeof idx, "%d", server);
    if (strlen(value) > 512) {
        wxlgReport_Inform(11264, wxlgModOs, wxlgSevDebug, value, os->host ? os->host : "", os->portText ? os->portText : "", idx);
        return wxosRcBindingError;
    }
    wxosSessionT *e = remembered && *remembered && strcmp((*remembered)->value, value) == 0 ? *remembered
                                                                                          : LBFO_SessionTableLookUp(value, siteNumber);
    if (e) {
        if (e->server != server || !remembered || e != *remembered)
            wxlgReport_Inform(11263, wxlgModOs, wxlgSevDebug, value, os->host ? os->host : "", os->portText ? os->portText : "", idx);
        e->lastUse = x_Now();
        // An existing session can move to another origin; it keeps its entry and is not counted
        // again.
        e->server = server;
        // Moving the entry to the tail keeps the list sorted by lastUse, which collection relies
        // on.
        x_LruUnlink(t, e);
        x_LruAppend(t, e);
    } else {
        wxlgReport_Inform(11262, wxlgModOs, wxlgSevDebug, value, os->host ? os->host : "", os->portText ? os->portText : "", idx);
        wxosSessionT *b = &t->buckets[x_Bucket(value)];
        // An emptied head is used again before a new entry is allocated. This cannot create a
        // duplicate, as the lookup has just searched the whole chain.
        if (b->empty) {
            e = b;
        } else {
            e = static_cast<wxosSessionT *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(wxosSessionT), &kZero, WXMM_COMMENT));
            // The new entry goes directly behind the head, which never moves.
            e->chainNext = b->chainNext;
            e->chainPrev = b;
            if (b->chainNext) b->chainNext->chainPrev = e;
            b->chainNext = e;
        }
        e->empty = 0;
        snprintf(e->value, sizeof e->value, "%s", value);
        e->lastUse = x_Now();
        e->server = server;
        e->site = siteNumber;
        // A new binding is recorded for the request; a refreshed one was
        // counted when the request was routed by it.
        SessBindStatsXCount(wxbeSbInitiated, siteNumber, server);
        x_LruAppend(t, e);
        ++t->count;
    }
    if (remembered) *remembered = e;
    return 0;
}

namespace {
// Removes at most 100 entries per call, so a large table cannot hold up the thread. Each table is
// visited at most once, starting where the last call stopped. The force argument only changes the
// result to 1.
int x_Collect(int force)
{
    int removed = 0;
    for (int32_t visited = 0; visited < s_numTables && removed < 100; ++visited) {
        const int32_t s = deleteSiteIndex;
        deleteSiteIndex = (deleteSiteIndex + 1) % (s_numTables ? s_numTables : 1);
        x_Table *t = x_TableOf(s);
        if (!t) continue;
        // At tick 10000 with a longevity of 6000 the limit is 4000: an entry last used at 3999
        // goes, one used at 4000 stays.
        const int64_t limit = x_Now() - t->longevity;
        // The oldest entry is in front, so the first one that is young enough ends the work on
        // this table.
        while (t->lruHead && t->lruHead->lastUse < limit && removed < 100) {
            x_Remove(t, t->lruHead);
            ++removed;
        }
    }
    return force ? 1 : removed;
}
}  // namespace

int LBFO_SessionTableVoluntaryGarbageCollect(void) { return x_Collect(0); }
int LBFO_SessionTableForceGarbageCollect(void) { return x_Collect(1); }

void LBFO_SessionTableRemoveOSSessions_x(int32_t server, int32_t siteNumber)
{
    x_Table *t = x_TableOf(siteNumber);
    if (!t) return;
    for (wxosSessionT *e = t->lruHead; e;) {
        // Read before the removal, which may free the entry.
        wxosSessionT *next = e->lruNext;
        if (e->server == server) x_Remove(t, e);
        e = next;
    }
}

// The cookie value is the cluster id followed by pairs of origin and site. From "-3#2-5#1" site 1
// gets origin 5: the first pair belongs to site 2 and is passed over. A malformed pair ends the
// search with an error.
int wxOS_Sess_resolveRoutingCookie(const char *cookieHeader, int32_t *server, int32_t siteNumber)
{
    char v[1024];
    if (!x_OurRoutingCookie(cookieHeader, v, sizeof v)) return wxosRcBindingError;
    const char *p = v + ClusterIDLen;
    while (*p == '-') {
        ++p;
        int32_t os = 0, site = 0;
        if (!x_Digits(p, &os) || *p != '#') return wxosRcBindingError;
        ++p;
        if (!x_Digits(p, &site)) return wxosRcBindingError;
        // The origin is checked against the current number of origins, as a cookie can be older
        // than the configuration.
        if (os < LBFO_numOS && site == siteNumber) {
            *server = os;
            return 0;
        }
    }
    return wxosRcBindingError;
}

// Builds the cookie value twice: alone for routingCookie, and with path and attributes for
// setCookie. Pairs of other sites in the client's cookie are kept, so one cookie serves them all.
int wxOS_Sess_addRoutingCookie(wxosRouteReqT *req, int32_t server, int32_t siteNumber, const char *sessionCookieAttrs)
{
    char pair[32];
    snprintf(pair, sizeof pair, "-%d#%d", server, siteNumber);
    char have[512];
    char value[600];
    if (x_OurRoutingCookie(req->cookieHeader, have, sizeof have)) {
        // A pair already there is not repeated; a new one goes right after
        // the cluster id.
        bool present = false;
        for (const char *p = have + ClusterIDLen; (p = strstr(p, pair)) != nullptr; p += 1) {
            // The character after the match must end the pair; otherwise "-1#2" would be found
            // inside "-1#23".
            const char after = p[strlen(pair)];
            if (after == 0 || after == '-') present = true;
        }
        int vn;
        // A new pair in front is the first that wxOS_Sess_resolveRoutingCookie meets, so it wins
        // over an older pair for the same site.
        if (present) vn = snprintf(value, sizeof value, "\"%s\"", have);
        else vn = snprintf(value, sizeof value, "\"%.*s%s%s\"", static_cast<int>(ClusterIDLen), have, pair, have + ClusterIDLen);
        if (vn >= static_cast<int>(sizeof value)) return wxosRcBindingError;
    } else {
        snprintf(value, sizeof value, "\"%s-%d#%d\"", ClusterID, server, siteNumber);
    }
    if (snprintf(req->routingCookie, sizeof req->routingCookie, "%s", value) >= static_cast<int>(sizeof req->routingCookie))
        return wxosRcBindingError;
    if (snprintf(req->setCookie, sizeof req->setCookie, "TAV_WX_SESSION=%s; path=/%s%s", value,
             sessionCookieAttrs && *sessionCookieAttrs ? "; " : "", sessionCookieAttrs ? sessionCookieAttrs : "") >= static_cast<int>(sizeof req->setCookie))
        return wxosRcBindingError;
    req->bound = 1;
    return 0;
}

// Reads the origin from the digits after the last dot: "abc.0012" gives origin 12. A dot in first
// place is refused, as no session value would be left before it.
int wxOS_SB_ST_resolveRouting(const char *sessionValue, int32_t *server)
{
    if (!sessionValue) return wxosRcSbStMalformed;
    const char *dot = strrchr(sessionValue, '.');
    if (!dot || dot == sessionValue) return wxosRcSbStMalformed;
    const char *digits = dot + 1;
    const size_t n = strlen(digits);
    if (n < 1 || n > 4) return wxosRcSbStMalformed;
    for (size_t i = 0; i < n; ++i)
        if (digits[i] < '0' || digits[i] > '9') return wxosRcSbStMalformed;
    errno = 0;
    // The base is fixed at 10, so leading zeros do not turn the number into octal.
    const long v = strtol(digits, nullptr, 10);
    if (errno || v < 0 || v >= LBFO_numOS) return wxosRcSbStMalformed;
    *server = static_cast<int32_t>(v);
    return 0;
}

int wxOS_SB_ST_addRI(wxosRouteReqT *req, int32_t server)
{
    // The upper limit matches the four digits that wxOS_SB_ST_resolveRouting accepts.
    if (server < 0 || server > 9999) return wxosRcSbStMalformed;
    req->wxRouting = server;
    return 0;
}

// Returns 1 with the bound origin in server. Without ci nothing is counted and server starts with
// a count of origins, at least 1, in place of an origin number.
int wxOS_IsSessionBindings_Enabled(wxosRouteReqT *req, wxosConnInfoT *ci, int32_t *server, int32_t *error)
{
    *error = 0;
    if (!ci) *server = LBFO_numOS > 0 ? LBFO_numOS : 1;
    const XMLCfg_OriginServerBindingT *b = req->binding;
    if (!b) return 0;
    switch (b->mechanism) {
    case 1: {
        if (!req->sessionValue) return 0;
        if (strlen(req->sessionValue) >= 511) return 0;
        wxosSessionT *e = LBFO_SessionTableLookUp(req->sessionValue, req->siteNumber);
        if (e) {
            if (ci) ci->sessionEntry = e;
            *server = e->server;
            if (ci) SessBindStatsXCount(wxbeSbInitiated, req->siteNumber, e->server);
            return 1;
        }
        // No entry for this session yet: os_route, which passes ci, goes on to load balancing.
        return ci ? 0 : 1;
    }
    case 2: {
        int32_t s = -1;
        if (wxOS_Sess_resolveRoutingCookie(req->cookieHeader, &s, req->siteNumber) == 0) {
            *server = s;
            if (ci) SessBindStatsXCount(wxbeSbInitiated, req->siteNumber, s);
            return 1;
        }
        return 0;
    }
    case 3: {
        int32_t s = -1;
        if (wxOS_SB_ST_resolveRouting(req->sessionValue, &s) == 0) {
            *server = s;
            if (ci) SessBindStatsXCount(wxbeSbInitiated, req->siteNumber, s);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}
