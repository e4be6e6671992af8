// The origin-server screens: the application and proxy servers with the
// mappings that target them, added, edited and deleted, kept consistent
// with the mappings (a targeted server stays, and the servers of one
// mapping share a protocol).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : int32_t { kDefaultLoadLimit = 100 };
// The checks of the server's numbers: their rows of the table of settings.
constexpr const XMLCfg_SettingT *kOsState = XMLCfg_FindSetting("HOST", "OSSTATE");
constexpr const XMLCfg_SettingT *kPort = XMLCfg_FindSetting("HOST", "PORT");
constexpr const XMLCfg_SettingT *kCapacity = XMLCfg_FindSetting("HOST", "LOADLIMIT");
constexpr const XMLCfg_SettingT *kNumRetry = XMLCfg_FindSetting("HOST", "NUMRETRY");
constexpr const XMLCfg_SettingT *kPingInterval = XMLCfg_FindSetting("HOST", "PINGINTERVAL");
static_assert(XMLCfg_HasSetting("HOST", "OSSTATE") && XMLCfg_HasSetting("HOST", "PORT") &&
                  XMLCfg_HasSetting("HOST", "LOADLIMIT") && XMLCfg_HasSetting("HOST", "NUMRETRY") &&
                  XMLCfg_HasSetting("HOST", "PINGINTERVAL"),
              "the origin server's rows of the table of settings");
const char kZeroCapacity[] = "Total capacity of all Application Web Servers cannot equal zero";
const char kIllegal[] = "Illegal origin server selection";
const char kBadSsl[] = "Invalid SSLENABLED option in config file";

VezNode *x_General(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "GENERAL"); }
int x_Https(VezNode *host) { return strcmp(ACGI_AttrOr(host, "SSLENABLED", "NONE"), "NONE") != 0; }
int x_SslKnown(VezNode *host)
{
    uint32_t type = 0;
    return IsValidSSLType(ACGI_AttrOr(host, "SSLENABLED", "NONE"), &type);
}

// 1 when the mapping targets the server of that ID.
int x_Targets(VezNode *map, const char *id)
{
    for (VezNode *r = VezGetFirstElementChild(map, "HOSTREF"); r; r = VezGetNextElementSibling(r, "HOSTREF"))
        if (ACGI_AttrIs(r, "HOSTID", id)) return 1;
    return 0;
}

// The sum of the servers' capacities (absent counts as the default).
int64_t x_TotalCapacity(VezCtx *doc)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "HOST", &list);
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char *v = static_cast<const char *>(VezGetAttribute(VezGetChildNode(list, i), "LOADLIMIT"));
        sum += v ? strtoll(v, nullptr, 10) : static_cast<int64_t>(kDefaultLoadLimit);
    }
    return sum;
}

int x_HostChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The ping-URL check: a path, or an absolute URL with host, optional port
// and path; a proxy's URL names a host, with or without the scheme.
int x_PingUrlValid(const char *url, int proxy)
{
    const size_t len = strlen(url);
    const char *rest = url;
    int absolute = 0;
    if (len >= 7 && strncasecmp(url, "http://", 7) == 0) rest = url + 7, absolute = 1;
    else if (len >= 8 && strncasecmp(url, "https://", 8) == 0) rest = url + 8, absolute = 1;
    if (!*rest) return 0;
    const char *d = strchr(rest, ':');
    if (!d) d = strchr(rest, '/');
    if (!d) return 0;
    const int hostPart = d != rest;
    for (const char *p = rest; p < d; ++p)
        if (!x_HostChar(*p)) return 0;
    if (*d == ':') {
        const char *slash = strchr(d + 1, '/');
        if (!slash) return 0;
        for (const char *p = d + 1; p < slash; ++p)
            if (*p < '0' || *p > '9') return 0;
        if (slash == d + 1 && d == rest) return 0;
    }
    if (proxy) return hostPart;
    return !hostPart || absolute;
}

// The server of the number (from 1), or null after the error page.
VezNode *x_Numbered(VezCtx *doc, uint32_t n)
{
    VezList *list = nullptr;
    const uint32_t count = ACGI_GetList(doc, nullptr, "HOST", &list);
    if (n == 0 || n > count) {
        (void)ACGI_SiteError(kIllegal);
        return nullptr;
    }
    return VezGetChildNode(list, n - 1);
}

// "h" and one more than the largest number of the IDs "h<digits>...".
void x_NewId(VezCtx *doc, char *out, size_t size)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "HOST", &list);
    long largest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char *id = ACGI_AttrOrEmpty(VezGetChildNode(list, i), "ID");
        if (id[0] != 'h' || id[1] < '0' || id[1] > '9') continue;
        const long m = strtol(id + 1, nullptr, 10);
        if (m > largest) largest = m;
    }
    snprintf(out, size, "%s%ld", "h", largest + 1);
}

// The stored form of a proxy password: every byte complemented, in
// hexadecimal, the form the cache server reads back.
int x_ObscurePassword(VezCtx *doc, VezNode *host, const char *password)
{
    const size_t len = strlen(password);
    char *work = static_cast<char *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(static_cast<uint64_t>(len) + 1), nullptr, WXMM_COMMENT));
    char *out = static_cast<char *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(2 * static_cast<uint64_t>(len) + 1), nullptr, WXMM_COMMENT));
    memcpy(work, password, len + 1);
    uint32_t outLen = 0;
    wxseprpwEncryptProxyPassword(work, static_cast<uint32_t>(len), out, &outLen);
    out[outLen] = '\0';
    const int ok = ACGI_SetAttrCopy(doc, host, "PROXYPASSWORD", out) &&
                   ACGI_SetAttrCopy(doc, host, "ISPROXYPASSWORDPLAINTEXT", "NO");
    memset(work, 0, len);
    wxmmFreeF(work, WXMM_COMMENT);
    wxmmFreeF(out, WXMM_COMMENT);
    return ok;
}

void x_DropProxyUser(VezNode *host)
{
    (void)VezRemoveAttribute(host, "PROXYUSERNAME");
    (void)VezRemoveAttribute(host, "PROXYPASSWORD");
    (void)VezRemoveAttribute(host, "ISPROXYPASSWORDPLAINTEXT");
}

// The server form of Add (host null) and Edit.
void x_Form(VezNode *host, int n)
{
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptForms.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
    const int proxy = ACGI_AttrIs(host, "ISPROXY", "YES");
    const int on = !host || strcmp(ACGI_AttrOr(host, "OSSTATE", "ON"), "ON") == 0;
    const int http = !host || !x_Https(host);
    ACGI_PrintTemplate<"CGA_OriginServers_Edit.html">(
        static_cast<const char *>(scripts.data), proxy ? "true" : "false", n, proxy ? "" : "checked",
        proxy ? "checked" : "", encodeString(ACGI_AttrOrEmpty(host, "NAME")),
        encodeString(ACGI_AttrOrEmpty(host, "PORT")), on ? "checked" : "", on ? "" : "checked", http ? "checked" : "",
        http ? "" : "checked", encodeString(host ? ACGI_AttrOr(host, "LOADLIMIT", "100") : ""),
        encodeString(ACGI_AttrOrEmpty(host, "NUMRETRY")), encodeString(ACGI_AttrOrEmpty(host, "PINGURL")),
        encodeString(ACGI_AttrOrEmpty(host, "PINGINTERVAL")), encodeString(ACGI_AttrOrEmpty(host, "PROXYUSERNAME")));
    ACGI_SBFree(&scripts);
}

// Sets the attribute from a checked field; 0 after the getter's page.
int x_SetFrom(VezCtx *doc, VezNode *host, const char *attribute, const char *value)
{
    if (!value) return 0;
    (void)ACGI_SetAttrCopy(doc, host, attribute, value);
    return 1;
}
}  // namespace

int CGA_OriginServers_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB apps, proxies, scripts;
    ACGI_SBInit(&apps);
    ACGI_SBInit(&proxies);
    ACGI_SBInit(&scripts);
    VezList *hosts = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "HOST", &hosts);
    VezNode *general = x_General(doc);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *h = VezGetChildNode(hosts, i);
        if (!x_SslKnown(h)) {
            (void)ACGI_SiteError(kBadSsl);
            break;
        }
        const char *id = ACGI_AttrOrEmpty(h, "ID");
        int mapped = 0;
        for (VezNode *m = general ? VezGetFirstElementChild(general, "VIRTUALHOSTMAP") : nullptr; m;
             m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP"))
            mapped += x_Targets(m, id);
        const int span = mapped ? mapped : 1;
        const int proxy = ACGI_AttrIs(h, "ISPROXY", "YES");
        const int on = strcmp(ACGI_AttrOr(h, "OSSTATE", "ON"), "ON") == 0;
        const char *grey = on ? "" : "bgcolor='#d8d8d8'";
        ACGI_SB *rows = proxy ? &proxies : &apps;
        const int k = static_cast<int>(i + 1);
        ACGI_SBAppendFormatString(rows, "<tr %s>\n", grey);
        ACGI_SBAppendTemplate<"CGA_OriginServers_Row.html">(
            rows, span, k, k, proxy ? "YES" : "NO", span, encodeString(ACGI_AttrOrEmpty(h, "NAME")),
            encodeString(ACGI_AttrOrEmpty(h, "PORT")), x_Https(h) ? "(https)" : "", proxy ? "(proxy)" : "", span,
            on ? "Enabled" : "<font color='#FF0000'>Disabled</font>", span,
            encodeString(ACGI_AttrOr(h, "LOADLIMIT", "100")));
        int row = 0;
        for (VezNode *m = general ? VezGetFirstElementChild(general, "VIRTUALHOSTMAP") : nullptr; m;
             m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP")) {
            if (!x_Targets(m, id)) continue;
            if (row++) ACGI_SBAppendFormatString(rows, "<tr %s>\n", grey);
            ACGI_SBAppendFormatString(rows, "  <td headers=\"sitepattern\">%s:%s</td>\n</tr>\n",
                                      encodeString(ACGI_AttrOrEmpty(m, "NAME")),
                                      encodeString(ACGI_AttrOrEmpty(m, "PORT")));
        }
        if (!row) ACGI_SBAppendString(rows, "  <td headers=\"sitepattern\">None</td>\n</tr>\n");
    }
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
    ACGI_PrintTemplate<"CGA_OriginServers_Show.html">(static_cast<const char *>(scripts.data),
                                                      static_cast<const char *>(apps.data),
                                                      static_cast<const char *>(proxies.data));
    ACGI_SBFree(&apps);
    ACGI_SBFree(&proxies);
    ACGI_SBFree(&scripts);
    return 1;
}

int CGA_OriginServers_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    x_Form(nullptr, 0);
    return 1;
}

int CGA_OriginServers_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("os_id", pairs, count, "editing origin server", &n)) return 0;
    if (n == 0) {
        x_Form(nullptr, 0);
        return 1;
    }
    VezNode *host = x_Numbered(doc, n);
    if (!host) return 0;
    if (!x_SslKnown(host)) return ACGI_SiteError(kBadSsl);
    x_Form(host, static_cast<int>(n));
    return 1;
}

int CGA_OriginServers_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *general = x_General(doc);
    if (!general) return ACGI_SiteError("GENERAL section doesn't exist in config file");
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("os_id", pairs, count, "deleting origin server", &n)) return 0;
    VezNode *host = x_Numbered(doc, n);
    if (!host) return 0;
    const char *id = ACGI_AttrOrEmpty(host, "ID");
    for (VezNode *m = VezGetFirstElementChild(general, "VIRTUALHOSTMAP"); m;
         m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP"))
        if (x_Targets(m, id))
            return ACGI_SiteError("This origin server is referenced in one or more Site-to-Server Mappings. You must "
                                  "remove those references before being able to delete this origin server.");
    if (!VezRemoveChild(host)) return ACGI_SITE_BUG();
    VezList *left = nullptr;
    if (ACGI_GetList(doc, nullptr, "HOST", &left) && x_TotalCapacity(doc) == 0) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">(kZeroCapacity);
        return 0;
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_OriginServers_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *method = Platform_GetEnvVariable("REQUEST_METHOD");
    if (!method || strcmp(method, "POST") != 0) return ACGI_SiteError("Request method must be POST");
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("os_id", pairs, count, "adding/editing origin server", &n)) return 0;
    VezNode *host = nullptr;
    char id[32];
    if (n) {
        host = x_Numbered(doc, n);
        if (!host) return 0;
        snprintf(id, sizeof id, "%s", "");
    } else {
        host = VezCreateElement(doc, "HOST");
        if (!host) return ACGI_SITE_BUG();
        x_NewId(doc, id, sizeof id);
    }
    const char *hostId = n ? VezSaveString(doc, ACGI_AttrOrEmpty(host, "ID")) : id;

    const char *isProxy = ACGI_GetParamString("isproxy", pairs, count, "is proxy server");
    if (!isProxy) return 0;
    const int proxy = strcmp(isProxy, "YES") == 0;
    if (!proxy) {
        x_DropProxyUser(host);
    } else {
        // The password is taken as typed: blanks and markup characters are
        // part of it.
        const char *user = ACGI_GetParamValue("username", pairs, count);
        const char *password = ACGI_GetParamValueNotTrimmed("password", pairs, count);
        const char *confirm = ACGI_GetParamValueNotTrimmed("confirm_password", pairs, count);
        if (strcmp(password ? password : "", confirm ? confirm : "") != 0)
            return ACGI_SiteError("The new password and confirmation do not match");
        const int hasUser = user && *user, hasPassword = password && *password;
        if (hasUser) {
            if (!hasPassword) return ACGI_SiteError("You must select a password for the user.");
            if (!ACGI_SetAttrCopy(doc, host, "PROXYUSERNAME", user) || !x_ObscurePassword(doc, host, password))
                return ACGI_SITE_BUG();
        } else {
            if (hasPassword) return ACGI_SiteError("You cannot have a password without a user name.");
            x_DropProxyUser(host);
        }
    }
    VezNode *general = x_General(doc);
    if (!general) return ACGI_SiteError("GENERAL section doesn't exist in config file");
    (void)ACGI_SetAttrCopy(doc, host, "ID", hostId);
    (void)ACGI_SetAttrCopy(doc, host, "ISPROXY", proxy ? "YES" : "NO");
    if (!x_SetFrom(doc, host, "NAME", ACGI_GetParamString("hostname", pairs, count, "host name")) ||
        !x_SetFrom(doc, host, "PORT", ACGI_GetParamSetting(kPort, "port", pairs, count, "port number")) ||
        !x_SetFrom(doc, host, "OSSTATE", ACGI_GetParamSetting(kOsState, "routing", pairs, count, "routing")) ||
        !x_SetFrom(doc, host, "LOADLIMIT", ACGI_GetParamSetting(kCapacity, "capacity", pairs, count, "capacity")) ||
        !x_SetFrom(doc, host, "NUMRETRY",
                   ACGI_GetParamSetting(kNumRetry, "numRetry", pairs, count, "failover threshold")))
        return 0;
    const char *ping = ACGI_GetParamString("URL", pairs, count, "ping URL");
    if (!ping) return 0;
    if (!x_PingUrlValid(ping, proxy)) return ACGI_SiteError("The Ping URL is invalid.");
    (void)ACGI_SetAttrCopy(doc, host, "PINGURL", ping);
    if (!x_SetFrom(doc, host, "PINGINTERVAL",
                   ACGI_GetParamSetting(kPingInterval, "interval", pairs, count, "ping interval")))
        return 0;
    const char *protocol = ACGI_GetParamSSLType("protocol", pairs, count, "protocol");
    if (!protocol) return 0;
    const int newHttps = strcmp(protocol, "NONE") != 0;
    for (VezNode *m = VezGetFirstElementChild(general, "VIRTUALHOSTMAP"); m;
         m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP")) {
        if (!x_Targets(m, hostId)) continue;
        for (VezNode *r = VezGetFirstElementChild(m, "HOSTREF"); r; r = VezGetNextElementSibling(r, "HOSTREF")) {
            if (ACGI_AttrIs(r, "HOSTID", hostId)) continue;
            VezNode *other = nullptr;
            for (VezNode *h = VezGetFirstElementChild(general, "HOST"); h && !other; h = VezGetNextElementSibling(h, "HOST"))
                if (ACGI_AttrIs(h, "ID", ACGI_AttrOrEmpty(r, "HOSTID"))) other = h;
            if (other && x_Https(other) != newHttps)
                return ACGI_SiteError("You can't changed the protocol of this origin server because it is referenced "
                                      "by a site-to-server mapping. In one site-to-server mapping, all origin servers "
                                      "have to use the same protocol.");
        }
    }
    (void)ACGI_SetAttrCopy(doc, host, "SSLENABLED", protocol);
    if (!n && !ACGI_InsertAfterChildOfSameName(doc, general, host, 2, "VIRTUALHOSTMAP", "TWEAKINFO"))
        return ACGI_SiteError("Error inserting new HOST element");
    const char *name = ACGI_AttrOrEmpty(host, "NAME"), *port = ACGI_AttrOrEmpty(host, "PORT");
    for (VezNode *h = VezGetFirstElementChild(general, "HOST"); h; h = VezGetNextElementSibling(h, "HOST")) {
        if (h == host || !VezGetAttribute(h, "NAME") || !VezGetAttribute(h, "PORT")) continue;
        if (ACGI_AttrIs(h, "NAME", name) && ACGI_AttrIs(h, "PORT", port))
            return ACGI_SiteError("There is already another origin server with this host name and port number");
    }
    if (x_TotalCapacity(doc) == 0) return ACGI_SiteError(kZeroCapacity);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
