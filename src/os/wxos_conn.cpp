// The connection entry of a fetch: route when needed, take a capacity
// unit and a pooled or new connection, fail a server over when it cannot
// be reached, check the answer, and give everything back with the
// failure accounting that decides when a server is failed over.
#include "wxos.h"

#include <cstdio>
#include <cstring>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "dynamic/wxdyn.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"

namespace {
bool x_IsOrigin(int32_t s) { return s >= 0 && s < LBFO_numOS; }
bool x_IsMember(int32_t s) { return s >= LBFO_numOS && s < LBFO_numOS + LBFO_numCS; }

void x_GiveUnit(wxosConnInfoT *ci)
{
    if (ci->server == -2) {
        if (dynamicOriginServer.freeCapacity < dynamicOriginServer.capacity) ++dynamicOriginServer.freeCapacity;
    } else if (ci->server >= 0) {
        connPool_GiveCapacity(ci->server);
    }
}

int32_t x_SiteNumber(const wxosConnInfoT *ci) { return ci->req ? ci->req->siteNumber : 0; }

// Step 3: the server could not be reached.
int x_ConnectFailed(wxosConnInfoT *ci)
{
    if (x_IsOrigin(ci->server)) {
        wxosOriginT *os = &LBFO_originServers[ci->server];
        if (os->healthState == wxosHealthUp) os->backoffStep = 0;
        os->failedOnConnect = 1;
        wxosBackoffFailed(os);
    }
    // What the fetch ends with when no other server is left names this
    // one, and says whether it was reached and refused in its handshake.
    if (ci->server >= 0) {
        ci->unreached = ci->server + 1;
        ci->unreachedTls = ci->err.cmd == WXNET_CMD_HANDSHAKE && ci->err.pri != 0 ? 1u : 0u;
    }
    LBFO_OSFailOver(ci->server, x_SiteNumber(ci));
    ci->retryMode = 1;
    ci->lastFailedOver = 1;
    ci->server = -1;
    ci->state = wxosConnStart;
    return wxosRcInProgress;
}

// Step 4: a connection is ready to send on.
int x_Connected(wxosConnInfoT *ci)
{
    if (ci->server == -2) {
        ci->state = wxosConnClose;
        return 0;
    }
    if (x_IsOrigin(ci->server)) {
        wxosOriginT *os = &LBFO_originServers[ci->server];
        if (os->isProxy) ci->state = wxosConnClose;
        if (ci->req) {
            const int32_t S = os->XMLCfg_SSLProtocolVersion;
            if (!(os->isProxy && S == 0)) {
                if (ci->req->schemeFixed && ((S == 0) != (ci->req->originHttps == 0))) {
                    wxlgReport_Inform(11250, wxlgModOs, wxlgSevWarning, S ? "https" : "http",
                                      ci->req->originHttps ? "https://" : "http://",
                                      ci->req->host ? ci->req->host : "", ci->req->uri ? ci->req->uri : "");
                }
                ci->req->originHttps = S ? 1 : 0;
            }
        }
        // Counted only where the release takes it off again: an origin out
        // of service answers last-resort fetches without a load of its own.
        if (os->healthState == wxosHealthUp) {
            ++os->load;
            STATISTICS_RECORD_OS_NONTIMED_x(wxstOsNonTimedLoad, 1, ci->server);
        }
        ci->generation = os->generation;
        if (ci->req && ci->req->binding && ci->req->binding->mechanism == 3) wxOS_SB_ST_addRI(ci->req, ci->server);
    } else if (x_IsMember(ci->server)) {
        if (ci->req) ci->req->originHttps = clusterMembersTable[ci->server - LBFO_numOS].clientSSLType ? 1 : 0;
    }
    return 0;
}
}  // namespace

int wxOS_getConnection(wxosConnInfoT *ci)
{
    // A resend after an origin asked this cache to register carries the
    // registration: the kind it asked for survives the new connection.
    int resend = 0;
    for (;;) {
        switch (ci->state) {
        case wxosConnReusable:
        case wxosConnNotKept:
        case wxosConnClose:
            if (ci->retryMode != 2) return x_Connected(ci);
            // The member answered 508: send once more to the same server.
            ci->retryMode = 0;
            resend = 1;
            if (ci->server == -2) {
                DynamicOS_Close(ci);
            } else {
                const int32_t s = ci->server;
                connPool_releaseConn(ci, 0);
                ci->server = s;
            }
            ci->state = wxosConnStart;
            continue;
        case wxosConnStart: {
            // Back from a wait queue, or not queued at all.
            wxosQueueLeft(ci->req);
            ci->sessionBound = 0;
            if (ci->server == -1) {
                const int rc = ci->req ? os_route(ci, ci->req, ci->clientFetch) : wxosRcNoOsLive;
                if (rc == wxosRcDynamicOs) {
                    ci->server = -2;
                    if (dynamicOriginServer.freeCapacity > 0) --dynamicOriginServer.freeCapacity;
                } else if (rc != 0) {
                    return rc;
                } else if (ci->server >= 0) {
                    connPool_TakeCapacity(ci->server);
                }
            }
            ci->connKind = x_IsMember(ci->server) ? 6 : resend && ci->connKind == 2 ? 2 : 1;
            if (ci->server == -2) {
                const uint64_t to = globalCfg.netInfo ? globalCfg.netInfo->osSendTimeout : 10;
                ci->state = wxosConnConnecting;
                DynamicOS_ConnectAsync(&ci->result, to, ci->req ? ci->req->host : nullptr, ci,
                                       ci->req ? ci->req->originHttps : 0);
                return wxosRcDynamicOs;
            }
            if (ci->server == -3) return wxosRcNoOsLive;
            if (ci->server < 0) return wxosRcNoOsLive;
            if (x_IsOrigin(ci->server)) {
                const uint32_t h = LBFO_originServers[ci->server].healthState;
                if (h != wxosHealthUp && h != wxosHealthFailed) return wxosRcNoOsLive;
            } else if (x_IsMember(ci->server)) {
                if (clusterMembersTable[ci->server - LBFO_numOS].state != wxclStateUp) return wxosRcNoOsLive;
            } else {
                return wxosRcNoOsLive;
            }
            uint32_t err = 0;
            const int pr = connPool_getConn(ci, &err);
            ci->result = err;
            if (pr == connPoolReady) {
                ci->state = wxosConnReusable;
                return x_Connected(ci);
            }
            if (pr == connPoolPending) {
                ci->state = wxosConnConnecting;
                return wxosRcInProgress;
            }
            x_GiveUnit(ci);
            char idx[16];
            snprintf(idx, sizeof idx, "%d", ci->server);
            wxlgReport_Inform(11203, wxlgModOs, wxlgSevWarning, idx);
            ci->state = wxosConnFailed;
            continue;
        }
        case wxosConnFailed:
            return x_ConnectFailed(ci);
        case wxosConnConnecting:
            if (ci->server == -2) {
                if (ci->result == 0) {
                    ci->state = wxosConnReusable;
                    return x_Connected(ci);
                }
                x_GiveUnit(ci);
                return static_cast<int>(ci->result);
            }
            ci->result = ci->err.pri;
            if (connPool_connectDone(ci, ci->err.pri) == connPoolReady) {
                ci->state = wxosConnReusable;
                return x_Connected(ci);
            }
            x_GiveUnit(ci);
            {
                char idx[16];
                snprintf(idx, sizeof idx, "%d", ci->server);
                wxlgReport_Inform(11203, wxlgModOs, wxlgSevWarning, idx);
            }
            ci->state = wxosConnFailed;
            continue;
        default:
            return ci->result ? static_cast<int>(ci->result) : wxosRcFailure;
        }
    }
}

int wxOS_processResponse(wxosConnInfoT *ci, int32_t status, int keepAlive, uint32_t keepAliveSecs,
                         const char *setCookieName, const char *setCookieValue)
{
    (void)setCookieName;
    const wxosOriginT *os = x_IsOrigin(ci->server) ? &LBFO_originServers[ci->server] : nullptr;
    if (status == 407) {
        wxlgAuditDetail d{};
        d.text1 = os && os->proxyUser ? os->proxyUser : "-";
        d.authMethod = "HTTP-Basic";
        wxlgAuditRept(7, 0, 32, &d);
        ci->result = wxosRcProxyAuth;
        return wxosRcProxyAuth;
    }
    if (os && os->isProxy && os->proxyUser) {
        wxlgAuditDetail d{};
        d.text1 = os->proxyUser;
        d.authMethod = "HTTP-Basic";
        wxlgAuditRept(7, 1, 33, &d);
    }
    ci->keepAlive = keepAliveSecs;
    if (ci->state == wxosConnReusable && !keepAlive) ci->state = wxosConnNotKept;
    // 508 asks for the request once more: honoured once, and only from a
    // cluster member or from a peer cache whose answer asked this cache to
    // register (the inter-cache header, read before, made the kind 2); any
    // other server's 508 is an ordinary answer.
    if (status == 508 && (x_IsMember(ci->server) || ci->connKind == 2) && ci->resends == 0) {
        ++ci->resends;
        ci->retryMode = 2;
        return wxosRcQuenvarRetry;
    }
    wxosRouteReqT *req = ci->req;
    if (req && req->binding && os && os->healthState == wxosHealthUp) {
        if (req->binding->mechanism == 2 && !req->routedToMember) {
            if (setCookieValue || !req->binding->sessionDef) wxOS_Sess_addRoutingCookie(req, ci->server, req->siteNumber, nullptr);
        } else if (req->binding->mechanism == 1) {
            const char *value = setCookieValue ? setCookieValue : req->sessionValue;
            if (value && strlen(value) <= 512 &&
                sessionTableInsertOrUpdate(value, req->siteNumber, ci->server, &ci->sessionEntry) == 0 && !req->bound) {
                req->bound = 1;
                ci->sessionBound = 1;
                ci->boundServer = ci->server;
            } else if (value && strlen(value) > 512) {
                wxlgReport_Inform(setCookieValue || req->sessionFromCookie ? 11260 : 11261, wxlgModOs,
                                  wxlgSevWarning, setCookieName ? setCookieName : "", value, "512");
            }
        }
    }
    return 0;
}

void wxOS_updateRoutingInfo(wxosConnInfoT *ci, uint32_t fetchResult, int32_t status)
{
    const int32_t s = ci->server;
    const bool completed = fetchResult == 0 || fetchResult == 1035 || fetchResult == 1036 || fetchResult == 1040;
    auto unload = [&] {
        if (x_IsOrigin(s)) {
            wxosOriginT *os = &LBFO_originServers[s];
            if (os->healthState == wxosHealthUp && os->generation == ci->generation && os->load > 0) {
                --os->load;
                STATISTICS_RECORD_OS_NONTIMED_x(wxstOsNonTimedLoad, -1, s);
            }
        }
    };
    bool failure = false;
    if (completed) {
        if (s < 0) return;
        unload();
        if (ci->req && ci->req->configError) {
            if (x_IsMember(s)) {
                const int32_t m = s - LBFO_numOS;
                wxlgReport_Inform(11270, wxlgModOs, wxlgSevWarning,
                                  clusterMembersTable[m].name ? clusterMembersTable[m].name : "");
                wxclHandleChecksumMismatch(m);
                return;
            }
            wxlgReport_Inform(11272, wxlgModOs, wxlgSevInternal);
            LBFO_OSFailOver(s, x_SiteNumber(ci));
            return;
        }
        if (status < 100) {
            failure = true;
        } else if (x_IsMember(s)) {
            clusterMembersTable[s - LBFO_numOS].consecutiveFailures = 0;
            clusterMembersTable[s - LBFO_numOS].forwardFailures = 0;
            clusterMembersTable[s - LBFO_numOS].lastContact = wxclNow();
        } else if (x_IsOrigin(s)) {
            if (status == 500 || status == 502 || status == 503 || status == 504) {
                failure = true;
            } else {
                LBFO_originServers[s].failCounter = 0;
                // A failed-over origin that answered a last-resort fetch
                // properly is back: the next requests need not wait for
                // its ping, nor share the few tries of a back-off window.
                if (LBFO_originServers[s].healthState == wxosHealthFailed) LBFO_RestoreDeadOS_x(s);
            }
        }
    } else {
        if (s < 0 || ci->sitePattern < 0 || ci->state == wxosConnNoRecord || ci->state == wxosConnClose) return;
        unload();
        if (fetchResult == wxosRcFeError) return;
        failure = true;
    }
    if (!failure) return;
    if (x_IsOrigin(s)) {
        wxosOriginT *os = &LBFO_originServers[s];
        ++os->failCounter;
        ++os->failures;
        STATISTICS_RECORD_OS_FAILURE_x(s);
        // It was reached: as a last resort it stays open to every fetch.
        os->failedOnConnect = 0;
        os->backoffStep = 0;
        if (os->failCounter >= os->numRetryAfterError) LBFO_OSFailOver(s, x_SiteNumber(ci));
    } else if (x_IsMember(s)) {
        wxclMemberT *m = &clusterMembersTable[s - LBFO_numOS];
        ++m->consecutiveFailures;
        ++m->forwardFailures;
        const uint32_t retry = globalCfg.cluster && globalCfg.cluster->pingRetry ? globalCfg.cluster->pingRetry : 1;
        if (static_cast<uint32_t>(m->consecutiveFailures) >= retry || static_cast<uint32_t>(m->forwardFailures) >= retry)
            LBFO_OSFailOver(s, x_SiteNumber(ci));
    }
}

int wxOS_releaseConnection(wxosConnInfoT *ci, int abort, uint32_t fetchResult, int32_t status)
{
    if (ci->connection) {
        if (ci->server == -2) {
            DynamicOS_Close(ci);
        } else {
            wxOS_updateRoutingInfo(ci, fetchResult, status);
            if (fetchResult == wxosRcFeError) ci->state = wxosConnNotKept;
            connPool_releaseConn(ci, abort);
        }
    }
    if (ci->server >= 0 || ci->server == -2) {
        x_GiveUnit(ci);
        if (ci->server == -2) patternReqDeque(-2);
        else if (x_IsOrigin(ci->server) && LBFO_originServers[ci->server].healthState == wxosHealthUp)
            patternReqDeque(ci->server);
    }
    ci->server = -1;
    return 0;
}

int wxOS_prepareAbortConnection(wxosConnInfoT *ci)
{
    ci->state = wxosConnClose;
    return 0;
}
