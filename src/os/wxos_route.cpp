// Request routing: the owner member, a session-bound origin, the
// least-loaded origin of the request's site pattern, or the dynamic
// origin for fragments whose host the page's markup named, when that host
// is one of the configured origin servers.
#include "wxos.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

namespace {
// Records the time of day at which the request was queued. os_route calls it after
// CondVar_WaitForMsg, both for the dynamic origin's queue and for the queue behind a full bound
// origin.
void x_Stamp(wxosRouteReqT *req)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    req->queueSec = tv.tv_sec;
    req->queueUsec = tv.tv_usec;
    req->queued = 1;
}

// Gives the log calls a string in every case, as a request may have no site name.
const char *x_Site(const wxosRouteReqT *req) { return req->siteName ? req->siteName : ""; }

// The range test lets callers pass the -1 that stands for no pattern.
const char *x_Disp(int32_t pattern)
{
    return pattern >= 0 && pattern < sitePatternCount ? sitePatternTab[pattern].displayText : "";
}

// Step 9: the least-loaded origin of the pattern.
int x_LoadBalance(wxosConnInfoT *ci, wxosRouteReqT *req)
{
    // The start value matters: getOS_fmPattern reports through both its result and server, and the
    // pairs are told apart below. A true result with a server is a choice, a true result without
    // one means queued, a false result with -2 means that no origin is live, and any other false
    // result means dropped.
    int32_t server = -1;
    const int32_t pattern = ci->sitePattern;
    const int got = getOS_fmPattern(pattern, &server, ci, ci->lastFailedOver ? 0 : 1);
    if (got && server >= 0) {
        ci->server = server;
        const char *hp = LBFO_GetHostPortStr(server);
        // A retry is logged under its own message number; the choice of origin is the same.
        wxlgReport_Inform(req->isRetry ? 11233 : 11227, wxlgModOs, wxlgSevTrace, hp ? hp : "");
        return 0;
    }
    if (got) {
        wxlgReport_Inform(11221, wxlgModOs, wxlgSevWarning, x_Site(req), x_Disp(pattern));
        return wxosRcQueued;
    }
    if (server == -2) {
        wxlgReport_Inform(11235, wxlgModOs, wxlgSevTrace, x_Site(req), x_Disp(pattern));
        return wxosRcNoOsLive;
    }
    wxlgReport_Inform(11222, wxlgModOs, wxlgSevError, x_Site(req), x_Disp(pattern));
    return wxosRcDropped;
}

// Decides whether the owner member gets the request; each test that fails keeps it local. The
// range test on owner must come before the member table is read, and it also turns away a negative
// owner.
bool x_ForwardToOwner(const wxosConnInfoT *ci, const wxosRouteReqT *req, int32_t owner)
{
    const globalClusterParametersT *g = globalClusterParameters;
    if (!g || g->memberCount <= 1) return false;
    if (req->cacheStatus == wxfeCsSecuredOrVersioned || req->cacheStatus == wxfeCsSsoNotServable) return false;
    if (req->hasClientCertHeader || req->hasClientCertSession) return false;
    if (req->keepLocal) return false;
    if (owner == g->ownIndex || owner < 0 || owner >= g->memberCount) return false;
    if (clusterMembersTable[owner].state != wxclStateUp) return false;
    // Such a request gains nothing from the owner's cache, so it stays here unless it carries a
    // saved POST that a particular member holds.
    if ((req->cacheStatus == wxfeCsNotCacheable || req->cacheStatus == wxfeCsObviousMiss) && req->postRestoreMember < 0)
        return false;
    if (req->schemeFixed && ci->sitePattern >= 0 && sitePatternTab[ci->sitePattern].proxyWithoutSSL) return false;
    // Members follow the origins in the connection pool's numbering: with 4 origins, member 2 is
    // pool entry 6. A member without free capacity is not waited for; the request goes on to an
    // origin instead.
    return connPool_FreeCapacity(LBFO_numOS + owner) > 0;
}
}  // namespace

// Takes "host:port" or "[host]:port" and returns the index of the origin with that host and port,
// or -1. The port is required. For "shop:8080", n becomes 4 and port 8080, and both must match an
// entry.
int32_t wxosFindConfiguredOrigin(const char *hostPort)
{
    if (!hostPort || !LBFO_originServers) return -1;
    const char *name = hostPort, *colon = nullptr;
    size_t n = 0;
    // A bracketed host contains colons of its own, so its end is found by the bracket; the name
    // compared is the text inside the brackets.
    if (*hostPort == '[') {
        const char *close = strchr(hostPort, ']');
        if (!close || close[1] != ':') return -1;
        name = hostPort + 1;
        n = static_cast<size_t>(close - name);
        colon = close + 1;
    } else {
        // The last colon is taken, so what follows it must be the port.
        colon = strrchr(hostPort, ':');
        if (!colon) return -1;
        n = static_cast<size_t>(colon - hostPort);
    }
    long port = 0;
    const char *p = colon + 1;
    if (!*p) return -1;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits is refused before port can overflow.
        if (port > 65535) return -1;
    }
    if (n == 0 || port == 0) return -1;
    for (int32_t s = 0; s < LBFO_numOS; ++s) {
        const wxosOriginT *os = &LBFO_originServers[s];
        // The table holds the port in network byte order, while the parsed one is in host order.
        if (!os->host || ntohs(os->port) != port) continue;
        // The lengths are compared first, because strncasecmp over n characters alone would also
        // accept an origin whose name merely begins with this host.
        if (strlen(os->host) == n && strncasecmp(os->host, name, n) == 0) return s;
    }
    return -1;
}

// Returns 1 with the index in pattern, or 0 with pattern at -1. The first usable match wins, so
// the order of the table decides between overlapping patterns. When the result is 1, excluded may
// still be set by an earlier match; os_route reads it only after a 0.
int searchSitePatterns(const char *host, const char *uri, int32_t *pattern, int32_t *excluded, int32_t kind,
                       int32_t siteIndex)
{
    *pattern = -1;
    *excluded = 0;
    // An exclusion applies to one kind of request: a pattern with value 1 excludes kind 1, one
    // with value 2 excludes every other kind.
    const int32_t excludeWord = kind == 1 ? 1 : 2;
    // A configured site with its own mapping takes that mapping.
    if (siteIndex >= 0 && siteIndex < globalCfg.numSites && globalCfg.siteCfgs && globalCfg.siteCfgs[siteIndex]) {
        const XMLCfg_SiteCfgT *site = globalCfg.siteCfgs[siteIndex];
        if (site->numVHostMapRefs > 0 && site->vhostMapRefs[0].map) {
            const int32_t p = static_cast<int32_t>(site->vhostMapRefs[0].map->mapIndex);
            if (p >= 0 && p < sitePatternCount) {
                if (sitePatternTab[p].exclusion == static_cast<uint32_t>(excludeWord)) {
                    *excluded = 1;
                    // An exclusion on the site's own mapping is final; the table is not searched
                    // for another pattern.
                    return 0;
                }
                *pattern = p;
                return 1;
            }
        }
    }
    // Without a host and without sites, the first pattern is taken directly. With sites, a lone
    // ":" stands in for the host, so a pattern such as "*:*" can still match it.
    if (!host || !*host) {
        if (globalCfg.numSites == 0) {
            if (sitePatternCount == 0) return 0;
            *pattern = 0;
            return 1;
        }
        host = ":";
    }
    for (int32_t p = 0; p < sitePatternCount; ++p) {
        const wxosSitePatternT *sp = &sitePatternTab[p];
        // The string library's matchers, as every other site pattern of the
        // configuration is matched: "*" stands for any run in both.
        if (!wxtxPatternMatchSiteInt(host, static_cast<uint32_t>(strlen(host)), sp->hostPattern, sp->hostPatternLen))
            continue;
        if (!patternMatchIgnoreCase(uri ? uri : "", sp->uriPrefix)) continue;
        if (sp->exclusion == static_cast<uint32_t>(excludeWord)) {
            *excluded = 1;
            // The search goes on, since a later pattern may serve what this one excludes.
            continue;
        }
        *pattern = p;
        return 1;
    }
    return 0;
}

// Chooses where a request goes, in falling order of preference: owner member, bound origin,
// least-loaded origin. A result of 0 means that ci->server holds the choice; other results say why
// there is none yet. ci->sitePattern must be negative on the first call, as it marks a request
// that was routed before.
int os_route(wxosConnInfoT *ci, wxosRouteReqT *req, int clientFetch)
{
    ci->req = req;
    ci->clientFetch = clientFetch;
    if (sitePatternCount == 0) {
        wxlgReport_Inform(11298, wxlgModOs, wxlgSevTrace);
        return wxosRcNoOsLive;
    }
    // A retry skips both the owner member and session binding, and goes straight to the
    // least-loaded origin.
    if (ci->sitePattern >= 0) {
        // Routed again after a failed connection: the pattern stays.
        ci->sessionEntry = nullptr;
        req->routedToMember = 0;
        return x_LoadBalance(ci, req);
    }
    // 3. The owner member.
    const globalClusterParametersT *g = globalClusterParameters;
    // The fallback is this member itself, which x_ForwardToOwner never forwards to. A saved POST
    // names its member and so goes before the owner of the slot.
    int32_t owner = g ? g->ownIndex : 0;
    if (req->postRestore && req->postRestoreMember >= 0 && g && req->postRestoreMember < g->memberCount)
        owner = req->postRestoreMember;
    else if (req->slot >= 0 && req->slot < WXCL_NUM_SLOTS && g)
        owner = ownerSlotVector[req->slot].owner;
    // The member that just failed this request is passed over, though it
    // may still be in service: the next owner has the retry.
    if (req->memberFailedOver && g && owner == req->failedMember) owner = wxclOwnerOfSlotWithout(req->slot, owner);
    // 4. The site pattern.
    int32_t pattern = -1, excluded = 0;
    if (!searchSitePatterns(req->host, req->uri, &pattern, &excluded, clientFetch ? 1 : 2, req->siteIndex)) {
        req->sitePattern = ci->sitePattern = -1;
        // 10. No pattern.  The dynamic origin only serves a fragment whose
        // host the page's own markup named; a client's Host header never
        // chooses where the cache connects.
        if (clientFetch || req->pageAssemblyMode || !req->hostFromMarkup) {
            wxlgReport_Inform(11228, wxlgModOs, wxlgSevTrace, x_Site(req));
            return wxosRcDynamicNotAllowed;
        }
        // An exclusion is a decision of the configuration, so the dynamic origin must not serve
        // the request by another way.
        if (excluded && req->siteIndex < globalCfg.numSites) {
            wxlgReport_Inform(11234, wxlgModOs, wxlgSevTrace, x_Site(req));
            return wxosRcDynamicNotAllowed;
        }
        // Markup may name any host and port; the cache connects only to
        // those the configuration knows as its origin servers, so that a
        // page cannot point it at other servers of its network.
        if (wxosFindConfiguredOrigin(req->host) < 0) {
            wxlgReport_Inform(11236, wxlgModOs, wxlgSevWarning, req->host ? req->host : "", req->uri ? req->uri : "");
            return wxosRcDynamicNotAllowed;
        }
        wxlgReport_Inform(11229, wxlgModOs, wxlgSevTrace, x_Site(req));
        if (dynamicOriginServer.freeCapacity > 0) return wxosRcDynamicOs;
        // At the limit the request is dropped rather than queued, which bounds the number of
        // waiting fibers.
        if (FiberList_GetNumFibers(&dynamicOriginServer.queue.list) < dynamicOriginServer.queue.limit) {
            // Set before the wait, which is given the address of this field.
            ci->server = -2;
            CondVar_WaitForMsg(&dynamicOriginServer.queue.list, &ci->server);
            x_Stamp(req);
            return wxosRcDynamicQueued;
        }
        return wxosRcDynamicDropped;
    }
    req->sitePattern = ci->sitePattern = pattern;
    // 5. The owner member, when the request may go there.
    if (x_ForwardToOwner(ci, req, owner)) {
        // The same numbering as in x_ForwardToOwner, so the value can be told from an origin,
        // which is below LBFO_numOS.
        ci->server = LBFO_numOS + owner;
        req->routedToMember = 1;
        char idx[16];
        snprintf(idx, sizeof idx, "%d", owner);
        const char *name = clusterMembersTable[owner].name;
        wxlgReport_Inform(11223, wxlgModOs, wxlgSevTrace, name ? name : "", idx, x_Site(req));
        return 0;
    }
    // 6.
    if (req->postRestore && req->postRestoreMember >= 0 && g && owner != g->ownIndex) req->rePostFailed = 1;
    // 7. Session binding.
    req->routedToMember = 0;
    int32_t bound = -1, error = 0;
    const int isBound = wxOS_IsSessionBindings_Enabled(req, ci, &bound, &error);
    if (error) return error;
    // The range is checked before bound is used as an index, as the number may come from a cookie
    // or a session value.
    if (isBound && bound >= 0 && bound < LBFO_numOS) {
        wxosOriginT *os = &LBFO_originServers[bound];
        // A bound origin that is down gives up its claim: the request falls through to load
        // balancing.
        if (os->healthState != wxosHealthUp) {
            wxlgReport_Inform(11232, wxlgModOs, wxlgSevTrace, x_Site(req));
        } else if (connPool_FreeCapacity(bound) > 0) {
            ci->sessionBound = 1;
            ci->server = ci->boundServer = bound;
            req->bound = 1;
            char idx[16];
            snprintf(idx, sizeof idx, "%d", bound);
            wxlgReport_Inform(11220, wxlgModOs, wxlgSevTrace, os->host ? os->host : "", os->portText ? os->portText : "",
                              idx, x_Site(req));
            return 0;
        } else {
            // The bound origin is up but full. The request waits for it if the pattern's queue has
            // room; otherwise it goes to load balancing, so the binding is given up rather than
            // the request.
            wxlgReport_Inform(11226, wxlgModOs, wxlgSevTrace, x_Site(req));
            wxosWaitQueueT *q = &sitePatternTab[pattern].queue;
            if (wxosQueueHasRoom(q, req)) {
                ci->server = bound;
                wxosQueueEnter(q, req);
                CondVar_WaitForMsg(&q->list, &ci->server);
                x_Stamp(req);
                wxlgReport_Inform(11221, wxlgModOs, wxlgSevWarning, x_Site(req), x_Disp(pattern));
                return wxosRcQueued;
            }
            wxlgReport_Inform(11222, wxlgModOs, wxlgSevError, x_Site(req), x_Disp(pattern));
        }
    } else {
        wxlgReport_Inform(11224, wxlgModOs, wxlgSevTrace, x_Site(req), x_Disp(pattern));
    }
    return x_LoadBalance(ci, req);
}
