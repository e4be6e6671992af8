// The site-to-server mapping screens: the ordered list of site patterns
// and the origin servers that serve them, created, inserted, edited,
// moved and deleted, and the older pair of screens that add or remove one
// mapping's target servers.
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kLabel[] = "modifying Virtual Host";
const char kDisabled[] = "<font color='#FF0000' size='-1'>(disabled)</font>";

// The ESI content policies by the form's number.
const struct {
    const char *exclude;
    const char *note;
} kPolicies[] = {
    {"NONE", ""},
    {"NON_ESI", "<i><font size=\"-1\">(ESI Fragments Only)</font></i>"},
    {"ESI", "<i><font size=\"-1\">(exclude ESI Fragments)</font></i>"},
};
enum : uint32_t { kPolicyCount = sizeof kPolicies / sizeof kPolicies[0] };

uint32_t x_PolicyOf(const char *exclude)
{
    for (uint32_t i = 0; i < kPolicyCount; ++i)
        if (exclude && strcmp(exclude, kPolicies[i].exclude) == 0) return i;
    return 0;
}

VezNode *x_General(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "GENERAL"); }

int x_Https(VezNode *host) { return strcmp(ACGI_AttrOr(host, "SSLENABLED", "NONE"), "NONE") != 0; }

// The HOST whose ID the reference names, or null.
VezNode *x_Target(VezCtx *doc, VezNode *ref)
{
    VezList *hosts = nullptr;
    (void)ACGI_GetList(doc, nullptr, "HOST", &hosts);
    return ACGI_SearchListWithID(hosts, "ID", ACGI_AttrOrEmpty(ref, "HOSTID"));
}

// 1 when the mapping has a HOSTREF to the server.
VezNode *x_RefTo(VezNode *map, VezNode *host)
{
    const char *id = ACGI_AttrOrEmpty(host, "ID");
    for (VezNode *r = VezGetFirstElementChild(map, "HOSTREF"); r; r = VezGetNextElementSibling(r, "HOSTREF"))
        if (ACGI_AttrIs(r, "HOSTID", id)) return r;
    return nullptr;
}

// The decimal numbers of all values of the field; null and 0 when none.
// The array is freed with ADTA_FreeArrayBuf, the numbers with wxmmFreeF.
int32_t *x_Numbers(const char *name, ACGI_NVPair *pairs, int count, int *found)
{
    char **values = ACGI_GetAllParamValues(name, pairs, count, found);
    if (!values) return nullptr;
    auto *numbers = static_cast<int32_t *>(wxmmMallocF(
        pDefaultCtx_wxmmg, wxmmRequestArrayLen(static_cast<uint64_t>(*found), sizeof(int32_t)), nullptr, WXMM_COMMENT));
    for (int i = 0; i < *found; ++i) {
        uint32_t v = 0;
        numbers[i] = IsValidUInteger(values[i], &v) && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
    }
    ADTA_FreeArrayBuf(values);
    return numbers;
}

// The server rows of the mapping form.
void x_ServerRows(VezCtx *doc, VezNode *map, ACGI_SB *apps, ACGI_SB *proxies)
{
    VezList *hosts = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "HOST", &hosts);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *h = VezGetChildNode(hosts, i);
        const int k = static_cast<int>(i);
        const int checked = n == 1 || (map && x_RefTo(map, h));
        ACGI_SBAppendFormatString(
            ACGI_AttrIs(h, "ISPROXY", "YES") ? proxies : apps,
            "<tr><td>&nbsp;&nbsp;<input type=\"checkbox\" name=\"mapped_hosts\" value=\"%d\" id=\"mapped_os_%d\" "
            "%s></td><td><label for=\"mapped_os_%d\">%s:%s</label></td><td>&nbsp;%s&nbsp;%s</td></tr>",
            k, k, checked ? "checked" : "", k, encodeString(ACGI_AttrOrEmpty(h, "NAME")),
            encodeString(ACGI_AttrOrEmpty(h, "PORT")), x_Https(h) ? "<i><font size='-1'>(https)</font></i>" : "",
            ACGI_AttrIs(h, "OSSTATE", "OFF") ? kDisabled : "");
    }
    if (!apps->length) ACGI_SBAppendString(apps, "<tr><td>&nbsp;&nbsp;No application Web server is configured</td></tr>");
    if (!proxies->length) ACGI_SBAppendString(proxies, "<tr><td>&nbsp;&nbsp;No Proxy server is configured</td></tr>");
}

// The mapping form of Create and Edit.
void x_Form(VezCtx *doc, VezNode *map, int selected, const char *above, const char *isnew)
{
    ACGI_SB help, sites, apps, proxies;
    ACGI_SBInit(&help);
    ACGI_SBInit(&sites);
    ACGI_SBInit(&apps);
    ACGI_SBInit(&proxies);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SITE", &list);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *s = VezGetChildNode(list, i);
        ACGI_SBAppendFormatString(&sites, "<option value=\"%d\">%s:%s%s</option>", static_cast<int>(i),
                                  encodeString(ACGI_AttrOrEmpty(s, "NAME")), encodeString(ACGI_AttrOrEmpty(s, "PORT")),
                                  encodeString(ACGI_AttrOrEmpty(s, "URL")));
    }
    x_ServerRows(doc, map, &apps, &proxies);
    const uint32_t policy = map ? x_PolicyOf(ACGI_AttrOrEmpty(map, "EXCLUDE")) : 0;
    ACGI_PrintTemplate<"CGA.VirtualHostMapping_Edit.html">(
        static_cast<const char *>(help.data), encodeString(ACGI_AttrOrEmpty(map, "NAME")),
        encodeString(ACGI_AttrOrEmpty(map, "PORT")), encodeString(ACGI_AttrOrEmpty(map, "URL")),
        static_cast<const char *>(sites.data), policy == 0 ? "selected" : "", policy == 1 ? "selected" : "",
        policy == 2 ? "selected" : "", static_cast<const char *>(apps.data), static_cast<const char *>(proxies.data),
        selected, above, isnew);
    ACGI_SBFree(&help);
    ACGI_SBFree(&sites);
    ACGI_SBFree(&apps);
    ACGI_SBFree(&proxies);
}

int x_AboveOrBelow(const char *above) { return above && (above[0] == 'Y' || above[0] == 'N'); }

// Takes the VHOSTMAPREF elements that name the mapping out of every site:
// a reference to a mapping that is gone would make the cache server
// refuse the whole configuration.
void x_DropReferences(VezCtx *doc, VezNode *map)
{
    const char *id = static_cast<const char *>(VezGetAttribute(map, "ID"));
    if (!id) return;
    VezList *refs = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "VHOSTMAPREF", &refs);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *r = VezGetChildNode(refs, i);
        if (ACGI_AttrIs(r, "VHOSTMAPID", id)) (void)VezRemoveChild(r);
    }
}
}  // namespace

int CGA_VirtualHostMapping_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB scripts, rows;
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&rows);
    int ok = 1;
    VezNode *general = x_General(doc);
    int i = 0;
    for (VezNode *m = general ? VezGetFirstElementChild(general, "VIRTUALHOSTMAP") : nullptr; m && ok;
         m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP"), ++i) {
        const int targets = static_cast<int>(ACGI_CountChildren(m, "HOSTREF"));
        if (!targets) {
            ok = ACGI_SiteError("Missing target server in mapping");
            break;
        }
        int first = 1;
        for (VezNode *r = VezGetFirstElementChild(m, "HOSTREF"); r && ok; r = VezGetNextElementSibling(r, "HOSTREF")) {
            VezNode *h = x_Target(doc, r);
            uint32_t type = 0;
            if (!h) {
                ok = ACGI_SITE_BUG();
                break;
            }
            if (!IsValidSSLType(ACGI_AttrOr(h, "SSLENABLED", "NONE"), &type)) {
                ok = ACGI_SiteError("Bad SSL option");
                break;
            }
            const char *hn = encodeString(ACGI_AttrOrEmpty(h, "NAME"));
            const char *hp = encodeString(ACGI_AttrOrEmpty(h, "PORT"));
            const char *https = x_Https(h) ? "<font size=\"-1\">(https)</font>" : "";
            const char *proxy = ACGI_AttrIs(h, "ISPROXY", "YES") ? "<i><font size=\"-1\">(proxy)</font></i>" : "";
            const char *off = ACGI_AttrIs(h, "OSSTATE", "OFF") ? kDisabled : "";
            if (first)
                ACGI_SBAppendFormatString(
                    &rows,
                    "<tr>\n<td headers=\"siteselect\" align=\"center\" rowspan=\"%d\">\n  <input type=\"radio\" "
                    "name=\"selectedVHost\" value=\"%d\"\n     id=\"map%d\"></td>\n<td headers=\"sitepattern\" "
                    "rowspan=\"%d\">%s:%s%s&nbsp;&nbsp;%s</td>\n<td headers=\"osname\">%s:%s&nbsp;&nbsp;%s&nbsp;&nbsp;"
                    "%s&nbsp;&nbsp;%s</td>\n</tr>",
                    targets, i + 1, i + 1, targets, encodeString(ACGI_AttrOrEmpty(m, "NAME")),
                    encodeString(ACGI_AttrOrEmpty(m, "PORT")), encodeString(ACGI_AttrOrEmpty(m, "URL")),
                    kPolicies[x_PolicyOf(ACGI_AttrOrEmpty(m, "EXCLUDE"))].note, hn, hp, https, proxy, off);
            else
                ACGI_SBAppendFormatString(
                    &rows, "<tr><td headers=\"osname\">%s:%s&nbsp;&nbsp;%s&nbsp;&nbsp;%s&nbsp;&nbsp;%s</td>\n", hn, hp,
                    https, proxy, off);
            first = 0;
        }
    }
    if (ok) {
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
        ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
        ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
        ACGI_PrintTemplate<"CGA.VirtualHostMapping.html">(static_cast<const char *>(scripts.data),
                                                          static_cast<const char *>(rows.data));
    }
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&rows);
    return ok;
}

int CGA_VirtualHostMapping_Create(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *above = ACGI_GetParamValue("above", pairs, count);
    if (!above) return 0;
    uint32_t selected = 0;
    if (x_AboveOrBelow(above) && !ACGI_GetParamSelectedRow("selectedVHost", pairs, count, kLabel, &selected)) return 0;
    x_Form(doc, nullptr, static_cast<int>(selected), above[0] == 'Y' ? "Y" : above[0] == 'N' ? "N" : "", "Y");
    return 1;
}

int CGA_VirtualHostMapping_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t selected = 0;
    if (!ACGI_GetParamSelectedRow("selectedVHost", pairs, count, kLabel, &selected)) return 0;
    VezNode *map = selected ? ACGI_NthChild(x_General(doc), "VIRTUALHOSTMAP", selected - 1) : nullptr;
    if (!map) return ACGI_SITE_BUG();
    x_Form(doc, map, static_cast<int>(selected), "N", "N");
    return 1;
}

int CGA_VirtualHostMapping_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *above = ACGI_GetParamValue("above", pairs, count);
    const char *isnew = ACGI_GetParamValue("isnew", pairs, count);
    if (!above || !isnew) return 0;
    const int editing = isnew[0] == 'N';
    uint32_t selected = 0;
    if ((editing || x_AboveOrBelow(above)) &&
        !ACGI_GetParamSelectedRow("selectedVHost", pairs, count, kLabel, &selected))
        return 0;
    VezNode *general = x_General(doc);
    if (!general) return ACGI_SITE_BUG();
    const uint32_t maps = ACGI_CountChildren(general, "VIRTUALHOSTMAP");
    // Position k is selectedVHost - 1; 0 names no mapping.
    const uint32_t k = selected - 1;
    int found = 0;
    int32_t *hosts = x_Numbers("mapped_hosts", pairs, count, &found);
    if (!found) return ACGI_SiteError("No Application Web Server is selected for this Virtual Host Mapping.");
    struct Free {
        int32_t *p;
        ~Free() { wxmmFreeF(p, WXMM_COMMENT); }
    } freeHosts{hosts};

    uint32_t fromSites = 0, policy = 0;
    if (!ACGI_GetParamYesOrNo("from_sites", pairs, count, "Submit Type", &fromSites) ||
        !ACGI_GetParamSelectedRow("excludeItems", pairs, count, "exclusion clause", &policy))
        return 0;
    const char *name, *port, *prefix;
    if (fromSites) {
        uint32_t row = 0;
        if (!ACGI_GetParamSelectedRow("selectedSite", pairs, count, "Site", &row)) return 0;
        VezList *sites = nullptr;
        const uint32_t siteCount = ACGI_GetList(doc, nullptr, "SITE", &sites);
        VezNode *site = ACGI_ListItem(sites, siteCount, row);
        if (!site) return ACGI_SITE_BUG();
        name = ACGI_AttrOrEmpty(site, "NAME");
        port = ACGI_AttrOrEmpty(site, "PORT");
        prefix = ACGI_AttrOrEmpty(site, "URL");
    } else {
        name = ACGI_GetParamString("domain_name", pairs, count, "Domain Name");
        if (!name) return 0;
        port = ACGI_GetParamPortNumberOrWildCard("port_number", pairs, count, "Port Number");
        if (!port) return 0;
        prefix = ACGI_PrefixOrEmpty(ACGI_GetParamMappingUrlPrefix, "url_prefix", pairs, count, "URL Path Prefix");
        if (!prefix) return 0;
    }
    // Copies the document keeps: the site's own texts change below when
    // the mapping is edited in place.
    name = VezSaveString(doc, name);
    port = VezSaveString(doc, port);
    prefix = VezSaveString(doc, prefix);

    uint32_t i = 0;
    for (VezNode *m = VezGetFirstElementChild(general, "VIRTUALHOSTMAP"); m;
         m = VezGetNextElementSibling(m, "VIRTUALHOSTMAP"), ++i) {
        if (editing && i == k) continue;
        if (strcmp(ACGI_AttrOrEmpty(m, "NAME"), name) == 0 && strcmp(ACGI_AttrOrEmpty(m, "PORT"), port) == 0 &&
            strcmp(ACGI_AttrOrEmpty(m, "URL"), prefix) == 0)
            return ACGI_SiteError("The Host Name, Port Number and URL Prefix cannot match another element in the "
                                  "list.  To add additional Origin Servers to a site 'Edit' that Site-to-Server "
                                  "mapping.");
    }

    VezNode *map = nullptr;
    if (editing) {
        map = ACGI_NthChild(general, "VIRTUALHOSTMAP", k);
        if (!map) return ACGI_SITE_BUG();
        while (VezNode *c = VezGetFirstChild(map)) (void)VezRemoveChild(c);
    } else {
        map = VezCreateElement(doc, "VIRTUALHOSTMAP");
        if (!map) return ACGI_SITE_BUG();
    }
    (void)ACGI_SetAttrCopy(doc, map, "NAME", name);
    (void)ACGI_SetAttrCopy(doc, map, "PORT", port);
    if (*prefix) (void)ACGI_SetAttrCopy(doc, map, "URL", prefix);
    else (void)VezRemoveAttribute(map, "URL");
    (void)ACGI_SetAttrCopy(doc, map, "EXCLUDE", kPolicies[policy < kPolicyCount ? policy : 0].exclude);

    VezList *list = nullptr;
    const uint32_t hostCount = ACGI_GetList(doc, nullptr, "HOST", &list);
    const char *kind = nullptr;
    int https = 0;
    for (int j = 0; j < found; ++j) {
        VezNode *h = hosts[j] >= 0 ? ACGI_ListItem(list, hostCount, static_cast<uint32_t>(hosts[j])) : nullptr;
        if (!h) return ACGI_SITE_BUG();
        const char *isProxy = ACGI_AttrOr(h, "ISPROXY", "NO");
        if (!kind) {
            kind = isProxy;
            https = x_Https(h);
        } else if (strcmp(kind, isProxy) != 0) {
            return ACGI_SiteError("You may not map to both an application server and a proxy server at the same time.");
        } else if (x_Https(h) != https) {
            return ACGI_SiteError("Same protocol must be used to access all selected servers");
        }
        VezNode *ref = VezCreateElement(doc, "HOSTREF");
        if (!ref || !ACGI_SetAttrCopy(doc, ref, "HOSTID", ACGI_AttrOrEmpty(h, "ID")) || VezAppendChild(doc, map, ref) != 0)
            return ACGI_SITE_BUG();
    }

    if (!editing) {
        VezNode *before = nullptr;
        if (above[0] == 'Y') {
            before = ACGI_NthChild(general, "VIRTUALHOSTMAP", k);
            if (!before) return ACGI_SITE_BUG();
        } else if (above[0] == 'N' && k + 1 < maps) {
            before = ACGI_NthChild(general, "VIRTUALHOSTMAP", k + 1);
        }
        if (before ? !VezInsertBefore(doc, general, map, before)
                   : !ACGI_InsertAfterChildOfSameName(doc, general, map, 1, "TWEAKINFO"))
            return ACGI_SITE_BUG();
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_VirtualHostMapping_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t selected = 0;
    if (!ACGI_GetParamSelectedRow("selectedVHost", pairs, count, kLabel, &selected)) return 0;
    VezList *maps = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "VIRTUALHOSTMAP", &maps);
    VezNode *map = selected ? ACGI_ListItem(maps, n, selected - 1) : nullptr;
    if (!map) return ACGI_SITE_BUG();
    x_DropReferences(doc, map);
    if (!VezRemoveChild(map)) return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_VirtualHostMapping_Move(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *above = ACGI_GetParamValue("above", pairs, count);
    if (!above) return 0;
    if (!x_AboveOrBelow(above)) return ACGI_SiteError("Illegal move operation");
    uint32_t selected = 0;
    if (!ACGI_GetParamSelectedRow("selectedVHost", pairs, count, kLabel, &selected)) return 0;
    VezNode *general = x_General(doc);
    const uint32_t k = selected - 1;
    if (!general || selected == 0 || k >= ACGI_CountChildren(general, "VIRTUALHOSTMAP"))
        return ACGI_SiteError("Illegal row id");
    VezNode *map = ACGI_NthChild(general, "VIRTUALHOSTMAP", k);
    if (above[0] == 'Y') {
        VezNode *prev = k ? ACGI_NthChild(general, "VIRTUALHOSTMAP", k - 1) : nullptr;
        if (!prev || !VezRemoveChild(map) || !VezInsertBefore(doc, general, map, prev)) return ACGI_SITE_BUG();
    } else {
        VezNode *next = ACGI_NthChild(general, "VIRTUALHOSTMAP", k + 1);
        if (!next || !VezRemoveChild(next) || !VezInsertBefore(doc, general, next, map)) return ACGI_SITE_BUG();
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

namespace {
// The mapping of the legacy screens: position selectedVHost from 0.
VezNode *x_AssocMap(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *selected)
{
    if (!ACGI_GetParamSelectedRow("selectedVHost", pairs, count, "Virtual Host", selected)) return nullptr;
    VezList *maps = nullptr;
    const uint32_t mapCount = ACGI_GetList(doc, nullptr, "VIRTUALHOSTMAP", &maps);
    VezNode *map = ACGI_ListItem(maps, mapCount, *selected);
    if (!map) (void)ACGI_SITE_BUG();
    return map;
}

// Adds (make) or removes the references of the listed servers.
int x_ChangeAssociation(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *field, int make)
{
    uint32_t selected = 0;
    VezNode *map = x_AssocMap(doc, pairs, count, &selected);
    if (!map) return 0;
    int found = 0;
    int32_t *servers = x_Numbers(field, pairs, count, &found);
    if (!found)
        return ACGI_SiteError("No Application Web Server is selected to make association with this Virtual Host "
                              "Mapping.");
    struct Free {
        int32_t *p;
        ~Free() { wxmmFreeF(p, WXMM_COMMENT); }
    } freeServers{servers};
    VezList *list = nullptr;
    const uint32_t hostCount = ACGI_GetList(doc, nullptr, "HOST", &list);
    for (int j = 0; j < found; ++j) {
        VezNode *h = servers[j] >= 0 ? ACGI_ListItem(list, hostCount, static_cast<uint32_t>(servers[j])) : nullptr;
        if (!h) return ACGI_SITE_BUG();
        VezNode *ref = x_RefTo(map, h);
        if (make) {
            if (ref)
                return ACGI_SiteError("Selected Application Web Server is already associated with this Virtual Host "
                                      "Mapping.");
            ref = VezCreateElement(doc, "HOSTREF");
            if (!ref || !ACGI_SetAttrCopy(doc, ref, "HOSTID", ACGI_AttrOrEmpty(h, "ID")) ||
                VezAppendChild(doc, map, ref) != 0)
                return ACGI_SITE_BUG();
        } else {
            if (!ref)
                return ACGI_SiteError("Selected Application Web Server is not associated with this Virtual Host "
                                      "Mapping.");
            (void)VezRemoveChild(ref);
        }
    }
    return ACGI_SiteWriteAndSucceed(doc);
}
}  // namespace

int CGA_VirtualHostMapping_Association(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t selected = 0;
    VezNode *map = x_AssocMap(doc, pairs, count, &selected);
    if (!map) return 0;
    ACGI_SB mapped, others;
    ACGI_SBInit(&mapped);
    ACGI_SBInit(&others);
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "HOST", &list);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *h = VezGetChildNode(list, i);
        ACGI_SBAppendFormatString(x_RefTo(map, h) ? &mapped : &others, "<option value=\"%d\">%s:%s%s</option>",
                                  static_cast<int>(i), encodeString(ACGI_AttrOrEmpty(h, "NAME")),
                                  encodeString(ACGI_AttrOrEmpty(h, "PORT")), "");
    }
    const char *url = ACGI_AttrOrEmpty(map, "URL");
    ACGI_PrintTemplate<"CGA.VirtualHostMapping_Association.html">(
        encodeString(ACGI_AttrOrEmpty(map, "NAME")), encodeString(ACGI_AttrOrEmpty(map, "PORT")),
        *url ? encodeString(url) : "&nbsp;", static_cast<const char *>(mapped.data),
        static_cast<const char *>(others.data), static_cast<int>(selected));
    ACGI_SBFree(&mapped);
    ACGI_SBFree(&others);
    return 1;
}

int CGA_VirtualHostMapping_Association_Make(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ChangeAssociation(doc, pairs, count, "NonAssocList", 1);
}

int CGA_VirtualHostMapping_Association_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ChangeAssociation(doc, pairs, count, "AssocList", 0);
}

}  // namespace marlposta
