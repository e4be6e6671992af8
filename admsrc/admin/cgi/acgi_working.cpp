// The working cache and site of the screens: chosen by the form, else by
// the administration cookies, else this node's own cache; the selection
// menus that set those cookies; the uniqueness of a cache's identity and
// the session-definition list of a site.
#include "admin/cgi/acgi.h"

#include <cstdlib>
#include <cstring>

#include "admin/server/wxadshm.h"
#include "config/xmlcfg.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : uint32_t { kElementNode = 1 };
enum : int32_t { kMaxSessionSite = 999 };
const char kCookiePath[] = ";path=/marlpostadmin";

const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}
const char *x_AttrOrEmpty(const VezNode *e, const char *name)
{
    const char *v = x_Attr(e, name);
    return v ? v : "";
}

// A number as the screens read one: a text that is no number counts as 0.
int32_t x_Number(const char *text) { return text ? static_cast<int32_t>(strtol(text, nullptr, 10)) : 0; }

// The value of the administration cookie of that name, or null: the
// request's cookies, never its parameters.
const char *x_Cookie(const char *cookie, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB name;
    ACGI_SBInit(&name);
    (void)ACGI_GenFullCookieName(cookie, &name);
    const char *v = ACGI_GetCookieValue(name.data);
    ACGI_SBFree(&name);
    return v;
}

typedef VezNode *(*x_ByIdFunc)(VezCtx *doc, int32_t id);

// The nearest existing element at or below the cookie's number.
VezNode *x_ByCookie(VezCtx *doc, const char *cookie, x_ByIdFunc byId, ACGI_NVPair *pairs, int count, int32_t *id)
{
    const char *v = x_Cookie(cookie, pairs, count);
    if (!v || !*v) return nullptr;
    for (int32_t n = x_Number(v); n >= 1; --n)
        if (VezNode *e = byId(doc, n)) {
            *id = n;
            return e;
        }
    return nullptr;
}

VezNode *x_CurrentCache(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId, int withCluster)
{
    const char *form = ACGI_GetParamValue("cache_id", pairs, count);
    if (form && *form) {
        const int32_t n = x_Number(form);
        if (withCluster && strcmp(form, "0") == 0) {
            *cacheId = 0;
            return nullptr;
        }
        if (n <= 0) {
            ACGI_PrintTemplate<"CGA.Error.html">("Illegal cacheID passed in");
            return nullptr;
        }
        VezNode *e = XMLCfg_GetCacheNodeByID(doc, n);
        if (!e) {
            ACGI_PrintTemplate<"CGA.Error.html">("Cannot locate selected cache in config file");
            return nullptr;
        }
        *cacheId = n;
        return e;
    }
    if (VezNode *e = ACGI_GetCacheNodeByCookie(doc, pairs, count, cacheId)) return e;
    uint32_t mine = 0;
    VezNode *e = XMLCfg_GetMyCacheNode(doc, &mine);
    if (e) *cacheId = static_cast<int32_t>(mine);
    return e;
}

VezNode *x_CurrentSite(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId, int allSites)
{
    *siteId = 0;
    const char *form = ACGI_GetParamValue("site_id", pairs, count);
    int32_t v = 0;
    if (form && *form) {
        v = x_Number(form);
        if (allSites && v <= 0) {
            *siteId = v;
            return nullptr;
        }
        if (v < 0) {
            ACGI_PrintTemplate<"CGA.Error.html">("Illegal site_id form field");
            return nullptr;
        }
    } else if (VezNode *e = ACGI_GetSiteNodeByCookie(doc, pairs, count, siteId)) {
        return e;
    }
    if (v == 0) return nullptr;
    VezNode *e = XMLCfg_GetSiteNodeByID(doc, v);
    if (!e) {
        ACGI_PrintTemplate<"CGA.Error.html">("Cannot locate selected site in config file");
        return nullptr;
    }
    *siteId = v;
    return e;
}

// A menu of the elements in document order, labelled by the function.
void x_Menu(const char *field, VezNode *first, const char *tag, int32_t selected, const char *extra, ACGI_SB *sb,
            int byName)
{
    ACGI_SBAppendFormatString(sb, "<label><select name=\"%s\" id=\"%s\">\n", field, field);
    if (extra && *extra) ACGI_SBAppendString(sb, extra);
    int32_t n = 0;
    for (VezNode *e = first; e; e = VezGetNextElementSibling(e, tag)) {
        ++n;
        ACGI_SB label;
        ACGI_SBInit(&label);
        if (byName) ACGI_SBAppendString(&label, x_AttrOrEmpty(e, "NAME"));
        else (void)CGA_Site_GenName(e, &label);
        ACGI_BuildMenuOption(n, n == selected, label.data, sb);
        ACGI_SBFree(&label);
    }
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
}

// The first SITE element of the document, in document order.
VezNode *x_FirstSite(VezCtx *doc)
{
    VezList *list = nullptr;
    return ACGI_GetList(doc, nullptr, "SITE", &list) ? VezGetChildNode(list, 0) : nullptr;
}
}  // namespace

int ACGI_GenFullCookieName(const char *cookie, ACGI_SB *sb)
{
    // The administration server's own port keeps two servers' cookies on
    // one host apart; a request run outside the server has none.
    char tag[16] = "0000";
    if (wxadshmId() >= 0)
        if (wxadshmSegment *seg = swxadshmGet()) {
            uint16_t port = 0;
            memcpy(&port, seg->adminListener + wxadshmLsnPort, sizeof port);
            if (port) snprintf(tag, sizeof tag, "%u", static_cast<unsigned>(port));
        }
    ACGI_SBAppendFormatString(sb, "%s_%s_%s", "TAV_WXADMIN", cookie, tag);
    return 1;
}

VezNode *ACGI_GetCurrentCacheNode(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId)
{
    return x_CurrentCache(doc, pairs, count, cacheId, 0);
}

VezNode *ACGI_GetCurrentCacheNodeWithCluster(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId)
{
    return x_CurrentCache(doc, pairs, count, cacheId, 1);
}

VezNode *ACGI_GetCacheNodeByCookie(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId)
{
    return x_ByCookie(doc, "CACHEID", XMLCfg_GetCacheNodeByID, pairs, count, cacheId);
}

VezNode *ACGI_GetCurrentSiteNode(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId)
{
    return x_CurrentSite(doc, pairs, count, siteId, 0);
}

VezNode *ACGI_GetCurrentSiteNodeWithAllSites(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId)
{
    return x_CurrentSite(doc, pairs, count, siteId, 1);
}

VezNode *ACGI_GetSiteNodeByCookie(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId)
{
    *siteId = 0;
    return x_ByCookie(doc, "SITEID", XMLCfg_GetSiteNodeByID, pairs, count, siteId);
}

int32_t ACGI_GetCacheNodeCount(VezCtx *doc)
{
    int32_t n = 0;
    for (VezNode *e = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); e;
         e = VezGetNextElementSibling(e, "CACHE"))
        ++n;
    return n;
}

void ACGI_BuildMenuOption(int32_t value, int selected, const char *label, ACGI_SB *sb)
{
    ACGI_SBAppendFormatString(sb, "<option value=\"%d\" %s>%s</option>\n", value, selected ? "selected" : "",
                              encodeString(label));
}

void ACGI_BuildCacheMenu(VezCtx *doc, int32_t selected, const char *extra, int withView, ACGI_SB *sb)
{
    x_Menu("cache_id", VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"), "CACHE", selected, extra, sb, 1);
    if (withView) ACGI_BuildMenuViewButton(doc, "CACHEID", "cache_id", sb);
}

void ACGI_BuildSiteMenu(VezCtx *doc, int32_t selected, const char *extra, int withView, ACGI_SB *sb)
{
    x_Menu("site_id", x_FirstSite(doc), "SITE", selected, extra, sb, 0);
    if (withView) ACGI_BuildMenuViewButton(doc, "SITEID", "site_id", sb);
}

void ACGI_BuildMenuViewButton(VezCtx *doc, const char *cookie, const char *field, ACGI_SB *sb)
{
    (void)doc;
    ACGI_SB name;
    ACGI_SBInit(&name);
    (void)ACGI_GenFullCookieName(cookie, &name);
    ACGI_SBAppendFormatString(sb,
                              "<input type=\"button\" value=\"View\" \nonClick=\"document.cookie='%s=' + "
                              "this.form.%s.options[this.form.%s.selectedIndex].value + '%s'; this.form.submit()\">\n",
                              name.data, field, field, kCookiePath);
    ACGI_SBFree(&name);
}

int CGA_Site_GenName(VezNode *element, ACGI_SB *sb)
{
    const char *tag = element ? static_cast<const char *>(VezGetTagName(element)) : "";
    if (tag && strcmp(tag, "SITE") == 0) {
        ACGI_SBAppendFormatString(sb, "%s:%s%s", x_AttrOrEmpty(element, "NAME"), x_AttrOrEmpty(element, "PORT"),
                                  x_AttrOrEmpty(element, "URL"));
        return 1;
    }
    if (tag && strcmp(tag, "GLOBALCACHINGRULES") == 0) {
        ACGI_SBAppendString(sb, "GLOBAL");
        return 1;
    }
    ACGI_PrintTemplate<"CGA.Error.html">("Unexpected site element encountered");
    return 0;
}

int ACGI_IsCacheIdentityUnique(VezCtx *doc, const char *name, const char *host, const char *home,
                               const char *instance, const char *component, int32_t skip)
{
    const int byHome = host && *host && home && *home;
    const int byInstance = instance && *instance && component && *component;
    if (!byHome && !byInstance) {
        ACGI_PrintTemplate<"CGA.Error.html">("Missing cache identity attributes");
        return 0;
    }
    int32_t n = 0;
    for (VezNode *e = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); e;
         e = VezGetNextElementSibling(e, "CACHE")) {
        if (++n == skip) continue;
        const char *other = x_Attr(e, "NAME");
        if (name && other && strcmp(name, other) == 0) {
            ACGI_PrintTemplate<"CGA.Error.html">("Cache Name must be unique with the cluster");
            return 0;
        }
        if (XMLCfg_IsMyCache(e, byHome ? host : nullptr, byHome ? home : nullptr, byInstance ? instance : nullptr,
                             byInstance ? component : nullptr)) {
            ACGI_PrintTemplate<"CGA.Error.html">(
                byHome ? "Cache's Hostname/Tavrin Home combination must be unique within the cluster"
                       : "Cache's Tavrin Instance/Component Name combination must be unique within the cluster");
            return 0;
        }
    }
    return 1;
}

VezNode *ACGI_GetSessionNodeInfo(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_SB *label, int *global,
                                 int32_t *siteCount, int32_t *row, const char **siteIdText)
{
    const char *sid = ACGI_GetParamValue("site_id", pairs, count);
    *siteIdText = sid;
    const int32_t s = x_Number(sid);
    *global = 0;
    *siteCount = 0;
    const char *screen = ACGI_GetParamValue("SCREEN_ID", pairs, count);
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    screen = screen ? screen : "";
    action = action ? action : "";
    if (strcmp(screen, "CGA.Site.Session.Defs") == 0 && strcmp(action, "Add...") == 0) return nullptr;
    const int creating = strcmp(screen, "CGA.Site.Session.Create") == 0 && strcmp(action, "Submit") == 0;
    if (creating) {
        const char *only = ACGI_GetParamValue("thisSiteOnly", pairs, count);
        *global = !(only && strcmp(only, "YES") == 0);
    } else {
        const char *r = ACGI_GetParamValue("row_number", pairs, count);
        if (!r) {
            ACGI_PrintTemplate<"CGA.Error.html">("You must select a rule");
            return nullptr;
        }
        char *end = nullptr;
        const long v = strtol(r, &end, 10);
        if (!*r || *end) {
            ACGI_PrintTemplate<"CGA.InternalError.html">(
                "Problem generating page. Admin Server should still be running.");
            return nullptr;
        }
        *row = static_cast<int32_t>(v);
    }
    VezNode *globalSessions = ACGI_GetFirstChildByNameOfParent(
        doc, ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES"), "SESSIONS");
    VezNode *siteSessions = nullptr;
    if (s >= 1 && s <= kMaxSessionSite) {
        VezNode *site = XMLCfg_GetSiteNodeByID(doc, s);
        if (site) {
            ACGI_SBAppendFormatString(label, "%s:%s%s", x_AttrOrEmpty(site, "NAME"), x_AttrOrEmpty(site, "PORT"),
                                      x_AttrOrEmpty(site, "URL"));
            siteSessions = ACGI_GetFirstChildByNameOfParent(doc, site, "SESSIONS");
            for (VezNode *d = VezGetFirstElementChild(siteSessions, "SESSIONDEF"); d;
                 d = VezGetNextElementSibling(d, "SESSIONDEF"))
                ++*siteCount;
        }
    }
    VezNode *chosen = nullptr;
    if (creating) {
        chosen = *global ? globalSessions : siteSessions;
    } else if (*row >= *siteCount) {
        *global = 1;
        *row -= *siteCount;
        ACGI_SBResetString(label);
        ACGI_SBAppendString(label, "All Sites");
        chosen = globalSessions;
    } else {
        chosen = siteSessions;
    }
    if (!chosen && *global) {
        ACGI_SBResetString(label);
        ACGI_SBAppendString(label, "All Sites");
        return globalSessions;
    }
    return chosen;
}

}  // namespace marlposta
