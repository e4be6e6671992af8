// Process-manager integration: registration with the integrator and the
// report of the listening ports and ping settings.  Runs only under -KRAV.
#include "wxmn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "pandro/pandro.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

// Phase 1 decides the ping settings once from globalCfg, keeps them as text in one record, and
// publishes that record before anything is registered. Registration then happens exactly once: in
// phase 1 when the early-start check says so, otherwise in phase 2. The callback later turns the
// record and the listener table into segments and elements of a request, finding the record
// through the registration it is handed.
wxmnkravCtxT *pwxmnkrav_ctx = nullptr;
const char wxmnkrav_componentName[] = "ZEB/MARLPOST";
const char wxmnkrav_mod_segment[] = "MOD";

namespace {
const char kQev[] = "KravQev";
// Both paths begin with the kQev segment, and their last parts must match the segment names the
// callback puts, so a rename has to be made in each place.
const char kPset[] = "KravQev/krav_pset";
const char kConnect[] = "KravQev/krav_connect";

// A null text becomes an empty string, so the ping fields filled through here can be handed to the
// report without a null check.
char *x_Copy(wxmmCtx *ctx, const char *text) { return wxstrzCopyToMemctxF(ctx, text ? text : ""); }

int x_IsSsl(const XMLCfg_ListenerT *l) { return l->sslType != 0; }

int x_IsAny(const char *addr) { return wxstrzciEqualF(addr, "ANY"); }

// The listener the manager is to ping: the first client port without SSL,
// else the last SSL one that asks for no client certificate.
const XMLCfg_ListenerT *x_PingListener(uint32_t *https)
{
    // Each qualifying SSL port overwrites the one before it, while a plain port ends the search at
    // once. With SSL ports 4443 and 4445, neither asking for a certificate, and no plain port,
    // 4445 is returned. When nothing qualifies the result is null although *https is 1, so the
    // caller must test the pointer first.
    const XMLCfg_ListenerT *ssl = nullptr;
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT *l = &globalCfg.listeners[i];
        if (l->portType != XMLCfg_PortNorm) continue;
        if (!x_IsSsl(l)) {
            *https = 0;
            return l;
        }
        if (l->clientCert == 0) ssl = l;
    }
    *https = 1;
    return ssl;
}

void x_PingsOff(wxmnkravCtxT *c)
{
    // The interval text is reset with the flag because the callback reports PINGINTERVAL even when
    // pings are off; "0" is what it then sends.
    c->pingOn = 0;
    pstprintf(c->pingInterval, "%s", "0");
}
}  // namespace

int wxmnkravInitPhase1(void)
{
    // Receives the context the record is allocated in; the ping strings are copied into the same
    // one, so they live as long as the record.
    wxmmCtx *ctx = nullptr;
    auto *c = static_cast<wxmnkravCtxT *>(
        wxmnkravNewRecord(pwxmnkrav_ctx, wxmmUsageLifetime, static_cast<int32_t>(sizeof(wxmnkravCtxT)), &ctx));
    if (!c) return 1;
    c->pMemCtx = ctx;
    c->earlyStart = static_cast<uint32_t>(wxmnkravInitEarly_x());

    // An interval of 0 counts as pings off, even with both switches set.
    if (globalCfg.watchdogPingEnabled && globalCfg.watchdogPingInterval > 0 && globalCfg.watchdogEnable) {
        c->pingOn = 1;
        pstprintf(c->pingInterval, "%u", globalCfg.watchdogPingInterval);
    } else {
        x_PingsOff(c);
    }
    if (c->pingOn) {
        uint32_t https = 0;
        const XMLCfg_ListenerT *l = x_PingListener(&https);
        if (!l) {
            wxlgReport_Inform(8002, wxlgModMain, wxlgSevWarning);
            // The interval was already written above, say "30"; this puts it back to "0" so the
            // report agrees with the flag.
            x_PingsOff(c);
        } else {
            c->pingHttps = https;
            pstprintf(c->pingTimeout, "%u", globalCfg.watchdogPingTimeout);
            pstprintf(c->pingThreshold, "%u", globalCfg.watchdogPingRetry);
            const char *site = globalCfg.siteCount > 0 && globalCfg.sites[0]->siteIdText ? globalCfg.sites[0]->siteIdText : "";
            c->pingHost = x_Copy(ctx, site);
            c->pingPort = x_Copy(ctx, l->portText);
            // ANY is a wildcard to listen on, not an address to connect to, so the ping goes to
            // loopback, IPv6 when the host has no IPv4 loopback.
            if (x_IsAny(l->ipAddr)) c->pingAddr = x_Copy(ctx, swxnetHasIPv4LoopbackAddr() ? "127.0.0.1" : "::1");
            else c->pingAddr = x_Copy(ctx, l->ipAddr);
        }
    }

    // Tested again because the listener search may have switched pings off; the three strings are
    // then empty rather than null.
    if (!c->pingOn) {
        c->pingHost = x_Copy(ctx, "");
        c->pingPort = x_Copy(ctx, "");
        c->pingAddr = x_Copy(ctx, "");
    }
    c->registration.componentName = wxmnkrav_componentName;
    c->registration.uValue = g_ServPrefs.uValue;
    c->registration.reserved1 = 0;
    c->registration.reserved2 = 0;
    c->registration.context = c;
    c->registration.callback = wxmnkravYVOCallback_x;
    // Must precede the integrator calls: once registered, the callback can run on another thread
    // and needs a complete record.
    pwxmnkrav_ctx = c;
    yvo_init();
    if (c->earlyStart) {
        kravintegrator_init(&c->registration);
        kravintegrator_start();
    }
    return 1;
}

void wxmnkravInitPhase2(void)
{
    wxmnkravCtxT *c = pwxmnkrav_ctx;
    // Does nothing when phase 1 already registered or left no record, so the integrator is not
    // started twice.
    if (!c || c->earlyStart) return;
    kravintegrator_init(&c->registration);
    kravintegrator_start();
}

void wxmnkravTerminate(void) {}

// Runs on a thread of the notification library; reads only the
// configuration and the integration context, which phase 1 left fixed.
int wxmnkravYVOCallback_x(kravRequest *request, void *arg, void *registration)
{
    (void)arg;
    const kravRegistration *reg = static_cast<const kravRegistration *>(registration);
    // A call without a registration falls back to the published record.
    const wxmnkravCtxT *c = reg ? static_cast<const wxmnkravCtxT *>(reg->context) : pwxmnkrav_ctx;
    if (!c) return -1;

    krav_put_nested_segment(request, kQev, "krav_pset");
    krav_put_nested_element(request, kPset, "ROD", globalCfg.watchdogEnable ? "true" : "false");

    struct PortKind {
        uint32_t    type;
        const char *segment;
        const char *https;
        const char *http;
    };
    static const PortKind kinds[] = {
        {XMLCfg_PortNorm, "Marlpost_Listen", "https_listen", "http_listen"},
        {XMLCfg_PortStats, "Marlpost_Statistics", "https_stats", "http_stat"},
        {XMLCfg_PortInval, "Marlpost_Invalidation", "https_invalidation", "http_invalidation"},
    };
    // Counts listeners per kind, indexed like kinds[]; the size 3 here and in the inner loop must
    // grow with that table.
    uint32_t seen[3] = {0, 0, 0};
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT *l = &globalCfg.listeners[i];
        int k = -1;
        for (int j = 0; j < 3; ++j)
            if (kinds[j].type == l->portType) k = j;
        if (k < 0) continue;   // administration ports are not reported
        char name[64];
        // The first listener of a kind gets the bare segment name and later ones a number, which
        // keeps the paths distinct: Marlpost_Listen, Marlpost_Listen_2, Marlpost_Listen_3.
        if (++seen[k] == 1) snprintf(name, sizeof name, "%s", kinds[k].segment);
        else snprintf(name, sizeof name, "%s_%d", kinds[k].segment, static_cast<int>(seen[k]));
        char path[128];
        snprintf(path, sizeof path, "%s/%s", kConnect, name);
        krav_put_nested_segment(request, kConnect, name);
        krav_put_nested_element(request, path, "port", l->portText);
        krav_put_nested_element(request, path, "protocol", x_IsSsl(l) ? kinds[k].https : kinds[k].http);
        // The wildcard would tell a reader nothing about where to connect, so the configured host
        // name stands in for it.
        krav_put_nested_element(request, path, "host", x_IsAny(l->ipAddr) ? globalCfg.cacheHostName : l->ipAddr);
    }

    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGINTERVAL", c->pingInterval);
    // The remaining ping elements are sent only when pings are on; otherwise the interval of "0"
    // is the whole ping report.
    if (!c->pingOn) return 0;
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGHOST", c->pingHost);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGURL", globalCfg.watchdogPingUrl);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGTIMEOUT", c->pingTimeout);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGTHRESHOLD", c->pingThreshold);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGIP", c->pingAddr);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGPORT", c->pingPort);
    krav_put_body_element(request, wxmnkrav_mod_segment, "PINGPROTOCOL", c->pingHttps ? "HTTPS" : "HTTP");
    return 0;
}
