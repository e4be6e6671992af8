// Registration of the administration server with the process manager's
// integrator (-KRAV): the component "ZEB/MARLPOST" and its ADMINISTRATION
// listeners.
#include "admin/server/wxad.h"

#include <cstdio>
#include <cstring>

#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "main/wxmn.h"
#include "memmgr/admmm.h"
#include "string/wxstr.h"

namespace marlposta {

// Builds one registration record at start-up and hands it to the integrator, which calls back for
// a description of the ADMINISTRATION listeners. Phase 1 fills the record and starts the
// integrator at once when the early flag is set; otherwise phase 2 starts it from the same record,
// so one run of both phases starts it once. The callback finds its data through the registration's
// context, so the record must be complete before the integrator starts.
wxmnkravCtxT *pwxmnkrav_ctx = nullptr;

namespace {
const char kComponent[] = "ZEB/MARLPOST";
const char kQev[] = "KravQev";
const char kPset[] = "KravQev/krav_pset";
const char kConnect[] = "KravQev/krav_connect";
const char kAdmin[] = "Marlpost_Admin";
}  // namespace

int wxmnkravInitPhase1(void)
{
    // This server's own usage number: the shared code is built with the
    // cache server's.
    wxmmCtx *ctx = nullptr;
    auto *c = static_cast<wxmnkravCtxT *>(
        ::wxmnkravNewRecord(pwxmnkrav_ctx, wxmmUsageLifetime, static_cast<int32_t>(sizeof(wxmnkravCtxT)), &ctx));
    // Getting no record does not count as a failed start: the result is 1 here too. pwxmnkrav_ctx
    // keeps its old value, and if that is null phase 2 returns without doing anything.
    if (!c) return 1;
    c->pMemCtx = ctx;
    c->earlyFlag = ::wxmnkravInitEarly_x();
    c->pingFlag = 0;
    snprintf(c->pingInterval, sizeof c->pingInterval, "%s", "0");
    auto *r = static_cast<kravRegistration *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(kravRegistration)), &initValZero_wxmmg, WXMM_COMMENT));
    r->componentName = kComponent;
    r->uValue = g_ServPrefs.uValue;
    r->context = c;
    r->callback = wxmnkravYVOCallback_x;
    c->registration = r;
    // Set before the integrator can start, because the callback falls back on this pointer when it
    // is given no registration.
    pwxmnkrav_ctx = c;
    if (c->earlyFlag) {
        (void)yvo_init();
        (void)kravintegrator_init(r);
        (void)kravintegrator_start();
    }
    return 1;
}

void wxmnkravInitPhase2(void)
{
    wxmnkravCtxT *c = pwxmnkrav_ctx;
    if (!c || c->earlyFlag) return;
    (void)yvo_init();
    (void)kravintegrator_init(c->registration);
    (void)kravintegrator_start();
}

void wxmnkravTerminate(void) {}

// Runs on a thread of the integrator; reads only the configuration and
// the registration, which phase 1 left fixed.
int wxmnkravYVOCallback_x(kravRequest *body, void *, void *registration)
{
    const kravRegistration *reg = static_cast<const kravRegistration *>(registration);
    const wxmnkravCtxT *c = reg ? static_cast<const wxmnkravCtxT *>(reg->context) : pwxmnkrav_ctx;
    if (!c) return -1;
    krav_put_nested_segment(body, kQev, "krav_pset");
    krav_put_nested_element(body, kPset, "ROD", globalCfg.watchdogEnable ? "true" : "false");
    int ordinal = 0;
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT *l = &globalCfg.listeners[i];
        if (l->portType != XMLCfg_PortAdmin) continue;
        char name[128];
        // Listeners of other kinds do not advance the ordinal, so the names have no gaps: with
        // ADMINISTRATION listeners at indexes 1 and 3, the first becomes Marlpost_Admin and the
        // second Marlpost_Admin_2.
        if (++ordinal == 1) snprintf(name, sizeof name, "%s", kAdmin);
        else snprintf(name, sizeof name, "%s_%d", kAdmin, ordinal);
        char path[192];
        snprintf(path, sizeof path, "%s/%s", kConnect, name);
        // Segments are put from the outside in, krav_connect and then the listener's name, before
        // the elements that are addressed through path.
        krav_put_nested_segment(body, kQev, "krav_connect");
        krav_put_nested_segment(body, kConnect, name);
        krav_put_nested_element(body, path, "port", l->portText);
        krav_put_nested_element(body, path, "protocol", l->sslType != 0 ? "https_admin" : "http_admin");
        const char *host = l->ipAddrText ? l->ipAddrText : l->ipAddr;
        // ANY is not a host name that a reader of the report could connect to, so the configured
        // cache host name takes its place.
        krav_put_nested_element(body, path, "host", wxstrzciEqualF(host, "ANY") ? globalCfg.cacheHostName : host);
    }
    krav_put_body_element(body, "MOD", "PINGINTERVAL", c->pingInterval);
    return 0;
}

}  // namespace marlposta
