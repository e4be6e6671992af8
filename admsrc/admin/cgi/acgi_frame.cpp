// The frame set of the administration interface, its menu, its banner and
// the entry from an outside management console.
#include "admin/cgi/acgi.h"

#include <cstring>

#include "admin/server/wxadshm.h"
#include "utl/wxut.h"

namespace marlposta {

constinit const ACGI_MenuSection gACGI_Menu[ACGI_MenuSections] = {
    {"Operations",
     {{"Cache Operations", "CGA", "Show", "&refresh=-1"},
      {"Basic Content Invalidation", "CGA_Invalidation", "Show", "&basic=YES"},
      {"Advanced Content Invalidation", "CGA_Invalidation", "Show", "&basic=NO"},
      {"On-Demand Log File Rollover", "CGA_Rollover", "Show", ""}}},
    {"Monitoring",
     {{"Marlpost Statistics", "CGA.GlobalStats", "Show", "&TYPE=short&refresh=-1"},
      {"Popular Requests", "CGA_PopularRequests", "Show", "&numrows=100"},
      {"Origin Server Statistics", "CGA.Site.Stats", "Show", "&refresh=-1"},
      {"Health Monitor", "CGA.HealthMon", "Show", "&refresh=-1"}}},
    {"Filtering", {{"Request Filters", "CGA.ReqFilters", "Show", ""}}},
    {"Properties",
     {{"Security", "CGA.Security_Show", "Show", ""},
      {"Process Identity", "CGA.ProcessIdentity_Show", "Show", ""},
      {"Auto-Restart", "CGA_AutoRestart", "Show", ""},
      {"Network Timeouts", "CGA.NetworkTimeout_Show", "Show", ""},
      {"Resource Limits", "CGA.ResourceLimits_Show", "Show", ""},
      {"Clustering", "CGA.Cluster.General_Show", "Show", ""}}},
    {"Logging and Diagnostics",
     {{"Event Logs", "CGA_Eventlog", "Show", ""},
      {"Access Logs", "CGA_Accesslog", "Show", ""},
      {"Diagnostics", "CGA_Diagnostic", "Show", ""}}},
    {"Ports",
     {{"Listen Ports", "CGA_Ports_Listen", "Show", ""}, {"Operations Ports", "CGA_Ports_Operations", "Show", ""}}},
    {"Origin Servers, Sites, and Load Balancing",
     {{"Origin Servers", "CGA_OriginServers_Show", "Show", ""},
      {"Site Definitions", "CGA.Site_Show", "Show", ""},
      {"Site-to-Server Mapping", "CGA.VirtualHostMapping_Show", "Show", ""},
      {"Error Pages", "CGA.Site.ApologyPages", "Show", ""},
      {"Session Binding", "CGA_SessionBinding", "Show", ""},
      {"Origin Server Wallet", "CGA.Site.SSLWallet_Show", "Show", ""}}},
    {"Rules for Caching, Personalization, and Compression",
     {{"Caching, Personalization, and Compression Rules", "CGA_CacheRules", "Show", ""},
      {"Expiration Policy Definitions", "CGA.Site.Expiration.Defs_Show", "Show", ""},
      {"Session Definitions", "CGA.Site.Session.Defs_Show", "Show", ""},
      {"Cookie Definitions", "CGA.Site.Cookie.Defs_Show", "Show", ""}}},
    {"Rule Association",
     {{"Compression Policy Association", "CGA.Site.CacheRules.Compression", "Show", ""},
      {"Expiration Policy Association", "CGA.Site.CacheRules.Expiration", "Show", ""},
      {"Session Caching Policy Association", "CGA.Site.CacheRules.SessionCaching", "Show", ""},
      {"Cookie Association", "CGA.Site.CacheRules.MVCookies_Show", "Show", ""},
      {"Header Association", "CGA.Site.CacheRules.MVHeaders", "Show", ""},
      {"Session-Encoded URL Association", "CGA.Site.CacheRules.PersonalizedPages", "Show", ""},
      {"HTTP Error Caching Association", "CGA.Site.CacheRules.HTTPErrorCaching", "Show", ""}}},
    {nullptr, {}},
};

int CGA_FrameSet(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_ResponseTopLevel = 1;
    ACGI_PrintTemplate<"CGA.FrameSet.html">();
    return 1;
}

int CGA_Menu_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_SB sections, items;
    ACGI_SBInit(&sections);
    ACGI_SBInit(&items);
    for (const ACGI_MenuSection *s = gACGI_Menu; s < gACGI_Menu + ACGI_MenuSections && s->title; ++s) {
        ACGI_SBResetString(&items);
        for (const ACGI_MenuItem *i = s->items; i < s->items + ACGI_MenuItems && i->label; ++i)
            // The extra query text stands in an attribute: its '&' written
            // as the entity.
            ACGI_SBAppendTemplate<"CGA_Menu_Item.html">(&items, i->screenId, i->action, encodeString(i->extra),
                                                       i->label);
        ACGI_SBAppendTemplate<"CGA_Menu_Section.html">(&sections, s->title, static_cast<const char *>(items.data));
    }
    ACGI_PrintTemplate<"CGA_Menu_Show.html">(static_cast<const char *>(sections.data),
                                             "Marlpost Administration " MARLPOST_VERSION);
    ACGI_SBFree(&items);
    ACGI_SBFree(&sections);
    return 1;
}

int CGA_TopFrame(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    const int status = ACGI_GetConfigStatus(doc);
    // A child of the server has the segment attached; a request run on the
    // command line has none, and its banner changes no status word.
    wxadshmSegment *seg = wxadshmId() >= 0 ? swxadshmGet() : nullptr;
    const char *text = "";
    switch (status) {
    case ACGI_ConfigPending:
        text = "<font color=#FF0000> Press \"Apply Changes\" to commit your modifications.</font>";
        break;
    case ACGI_ConfigRestartNeeded:
        if (seg) wxadshmWriteValue(seg, wxadshmStatusRestart);
        text = "<font color=#FF0000> Restart Marlpost to make configuration changes take effect.</font>";
        break;
    case ACGI_ConfigAppliedDynamically:
    case ACGI_ConfigCurrent:
        if (status == ACGI_ConfigCurrent && seg) wxadshmWriteValue(seg, wxadshmStatusCurrent);
        text = seg && seg->routingOnly == 1
                   ? "<font color=#000000> Marlpost running in </font><font color=#0000FF><B>Routing Only Mode</B></font>"
                     "<font color=#000000> with current configuration.</font>"
                   : "<font color=#000000> Marlpost running with current configuration.</font>";
        break;
    case ACGI_ConfigCacheDown: break;
    default: ACGI_PrintTemplate<"CGA.Error.html">("Invalid configuration"); return 1;
    }
    ACGI_PrintTemplate<"CGA.TopFrame.html">(text);
    return 1;
}

int CGA_FromQG(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    const char *base = Platform_GetEnvVariable("WX_ADMIN_ABS_URL");
    ACGI_PrintTemplate<"CGA.FromQG.html">(encodeString(base ? base : ""));
    return 1;
}

}  // namespace marlposta
