// The auto-restart screens: whether the process manager restarts the
// cache server after a failure, and whether it also probes the cache by
// fetching a URL, with the probe's threshold, interval and time-out.
#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "vek.h"

namespace marlposta {

namespace {
// The configuration's WATCHDOG element; null after the error page.
VezNode *x_Watchdog(VezCtx *doc)
{
    VezNode *w = ACGI_GetSingleDescendantElement(doc, "WATCHDOG");
    if (!w) ACGI_SiteError("Missing required WATCHDOG element");
    return w;
}
}  // namespace

int CGA_AutoRestart_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *w = x_Watchdog(doc);
    if (!w) return 0;
    ACGI_SB more, ping;
    ACGI_SBInit(&more);
    ACGI_SBInit(&ping);
    if (ACGI_AttrIs(w, "ENABLE", "YES")) {
        if (ACGI_AttrIs(w, "PINGENABLED", "YES"))
            ACGI_SBAppendTemplate<"CGA_AutoRestart_Show_Ping.html">(
                &ping, encodeString(ACGI_AttrOrEmpty(w, "PINGRETRY")), encodeString(ACGI_AttrOrEmpty(w, "PINGURL")),
                encodeString(ACGI_AttrOrEmpty(w, "PINGINTERVAL")), encodeString(ACGI_AttrOrEmpty(w, "PINGTIMEOUT")));
        ACGI_SBAppendTemplate<"CGA_AutoRestart_Show_Enabled.html">(
            &more, encodeString(ACGI_AttrOrEmpty(w, "PINGENABLED")), static_cast<const char *>(ping.data));
    }
    ACGI_PrintTemplate<"CGA_AutoRestart_Show.html">(encodeString(ACGI_AttrOrEmpty(w, "ENABLE")),
                                                    static_cast<const char *>(more.data));
    ACGI_SBFree(&more);
    ACGI_SBFree(&ping);
    return 1;
}

int CGA_AutoRestart_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *w = x_Watchdog(doc);
    if (!w) return 0;
    const int on = ACGI_AttrIs(w, "ENABLE", "YES");
    ACGI_PrintTemplate<"CGA_AutoRestart_Edit.html">(
        on ? "checked" : "", on ? "" : "checked", ACGI_AttrIs(w, "PINGENABLED", "YES") ? "checked" : "",
        encodeString(ACGI_AttrOrEmpty(w, "PINGRETRY")), encodeString(ACGI_AttrOrEmpty(w, "PINGURL")),
        encodeString(ACGI_AttrOrEmpty(w, "PINGINTERVAL")), encodeString(ACGI_AttrOrEmpty(w, "PINGTIMEOUT")));
    return 1;
}

int CGA_AutoRestart_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *w = x_Watchdog(doc);
    if (!w) return 0;
    const char *enabled = ACGI_GetParamString("enabled", pairs, count, "enabling Auto-Restart");
    if (!enabled) return 0;
    const int ping = ACGI_GetParamExists("ping", pairs, count);
    const char *threshold = nullptr, *url = nullptr, *interval = nullptr, *timeout = nullptr;
    if (ping) {
        if (!(threshold = ACGI_GetParamInteger("threshold", pairs, count, "failover threshold"))) return 0;
        if (!(url = ACGI_GetParamString("url", pairs, count, "ping URL"))) return 0;
        if (!(interval = ACGI_GetParamInteger("interval", pairs, count, "ping interval"))) return 0;
        if (!(timeout = ACGI_GetParamInteger("timeout", pairs, count, "ping timeout"))) return 0;
    }
    ACGI_SetAttrCopy(doc, w, "ENABLE", enabled);
    ACGI_SetAttrCopy(doc, w, "PINGENABLED", ping ? "YES" : "NO");
    if (ping) {
        ACGI_SetAttrCopy(doc, w, "PINGRETRY", threshold);
        ACGI_SetAttrCopy(doc, w, "PINGURL", url);
        ACGI_SetAttrCopy(doc, w, "PINGINTERVAL", interval);
        ACGI_SetAttrCopy(doc, w, "PINGTIMEOUT", timeout);
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
