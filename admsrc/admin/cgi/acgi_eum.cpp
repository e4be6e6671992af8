// The end-user monitoring screens: the switches per cache and per site,
// and each site's ordered list of monitoring rules (the first rule whose
// URL expression matches decides whether an object is monitored).
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kSource[] = "acgi_eum.cpp";
enum : uint32_t { kElementNode = 1 };

int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}

// ---------------------------------------------------------------------------
// Switches

struct x_Switch {
    const char *field;
    const char *attribute;
    VezNode *(*find)(VezCtx *, int32_t);
    const char *missing;
};
constexpr x_Switch kCacheSwitch = {"cache_id", "VINDLERONPERNODE", XMLCfg_GetCacheNodeByID,
                                   "Cannot locate selected cache in config file"};
constexpr x_Switch kSiteSwitch = {"site_id", "VINDLERONPERSITE", XMLCfg_GetSiteNodeByID,
                                  "Cannot locate selected site in config file"};

int x_SetSwitch(VezCtx *doc, ACGI_NVPair *pairs, int count, const x_Switch &s, const char *value)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow(s.field, pairs, count, "editing", &row)) return 0;
    VezNode *e = s.find(doc, static_cast<int32_t>(row));
    if (!e) return ACGI_SiteError(s.missing);
    if (!ACGI_AttrIs(e, s.attribute, value)) {
        ACGI_SetAttrCopy(doc, e, s.attribute, value);
        if (!ACGI_WriteXMLFile(doc)) return 0;
    }
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

// ---------------------------------------------------------------------------
// Rules: a rule is named by its position among all child nodes of the
// site's VINDLERINSTRUMENTATION.

uint32_t x_ChildCount(VezNode *parent)
{
    uint32_t n = 0;
    for (VezNode *c = parent ? VezGetFirstChild(parent) : nullptr; c; c = VezGetNextSibling(c)) ++n;
    return n;
}
VezNode *x_ChildAt(VezNode *parent, uint32_t p)
{
    for (VezNode *c = parent ? VezGetFirstChild(parent) : nullptr; c; c = VezGetNextSibling(c))
        if (p-- == 0) return c;
    return nullptr;
}
int x_IsElement(VezNode *n) { return n && VezGetNodeType(n) == kElementNode; }

// A whole decimal number of the text; 0 when it is none.
int x_Number(const char *text, long *value)
{
    if (!text || !*text) return 0;
    char *end = nullptr;
    *value = strtol(text, &end, 10);
    return *end == 0;
}

// The posted site (site_id, 1-based) and its rule list; with create the
// list is made when the site has none.  Only the site's own list is ever
// addressed: a position outside it names no rule.  0 after the
// internal-error page.
int x_SiteRules(VezCtx *doc, ACGI_NVPair *pairs, int count, int create, VezNode **site, VezNode **rules)
{
    long id = 0;
    if (!x_Number(ACGI_GetParamValue("site_id", pairs, count), &id) || id < 1) return x_Bug(__LINE__);
    *site = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(id));
    if (!*site) return x_Bug(__LINE__);
    *rules = VezGetFirstElementChild(*site, "VINDLERINSTRUMENTATION");
    if (!*rules && create) {
        *rules = VezCreateElement(doc, "VINDLERINSTRUMENTATION");
        // Last of the site's children but for its mapping references,
        // which the schema puts after it.
        if (!*rules || !ACGI_InsertAfterChildOfSameName(doc, *site, *rules, 1, "VHOSTMAPREF")) return x_Bug(__LINE__);
    }
    return 1;
}

// The posted selectedRule: 1 with its position, else 0 after the page.
int x_SelectedRule(ACGI_NVPair *pairs, int count, uint32_t *p)
{
    const char *v = ACGI_GetParamValue("selectedRule", pairs, count);
    if (!v || !*v) return ACGI_SiteError("You must select a rule");
    long n = 0;
    if (!x_Number(v, &n) || n < 0) return x_Bug(__LINE__);
    *p = static_cast<uint32_t>(n);
    return 1;
}

// The site's rule list and the selected child node in it, which must
// exist; 0 after a page.
int x_SelectedNode(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode **rules, uint32_t *p, VezNode **node)
{
    VezNode *site = nullptr;
    if (!x_SelectedRule(pairs, count, p)) return 0;
    if (!x_SiteRules(doc, pairs, count, 0, &site, rules)) return 0;
    *node = x_ChildAt(*rules, *p);
    if (!*node) return x_Bug(__LINE__);
    return 1;
}

// A rule names its expression in its own EXP and EXPTYPE; a rule of the
// older form in a URLEXP child, whose REGEX and PREFIX the cache matches
// as a regular expression and as a path prefix.
VezNode *x_OlderExp(VezNode *rule)
{
    return VezGetAttribute(rule, "EXP") ? nullptr : VezGetFirstElementChild(rule, "URLEXP");
}
const char *x_RuleExpText(VezNode *rule)
{
    VezNode *older = x_OlderExp(rule);
    return ACGI_AttrOrEmpty(older ? older : rule, "EXP");
}
// The rule's kind in the screens' words: SUBSTRING, REGEXP, or PREFIX for
// an older rule that the cache matches as a prefix.
const char *x_RuleExpType(VezNode *rule)
{
    VezNode *older = x_OlderExp(rule);
    if (!older) return ACGI_AttrOr(rule, "EXPTYPE", "SUBSTRING");
    const char *t = ACGI_AttrOr(older, "TYPE", "REGEX");
    return strcmp(t, "REGEX") == 0 ? "REGEXP" : t;
}
const char *x_ExpTypeText(const char *v)
{
    if (strcmp(v, "REGEXP") == 0) return "Regular Expression";
    if (strcmp(v, "SUBSTRING") == 0) return "Path SubString";
    if (strcmp(v, "PREFIX") == 0) return "Path Prefix";
    return encodeString(v);
}
const char *x_PolicyText(const char *v)
{
    if (strcmp(v, "EXCLUDE") == 0) return "Don't Monitor";
    if (strcmp(v, "INCLUDE") == 0) return "Monitor";
    return encodeString(v);
}
}  // namespace

int CGA_EndUserMonitoringConfiguration_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB caches, sites;
    ACGI_SBInit(&caches);
    ACGI_SBInit(&sites);
    int n = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        ++n;
        ACGI_SBAppendTemplate<"CGA.EndUserMonitoring_Row.html">(
            &caches, n, n, n, n, n, encodeString(ACGI_AttrOrEmpty(c, "NAME")),
            ACGI_AttrIs(c, "VINDLERONPERNODE", "YES") ? "Enabled" : "Disabled");
    }
    VezList *list = nullptr;
    const uint32_t siteCount = ACGI_GetList(doc, nullptr, "SITE", &list);
    for (uint32_t i = 0; i < siteCount; ++i) {
        VezNode *s = VezGetChildNode(list, i);
        const int p = static_cast<int>(i + 1);
        ACGI_SBAppendTemplate<"CGA.EndUserMonitoring_SiteRow.html">(
            &sites, p, p, p, p, p, encodeString(ACGI_AttrOrEmpty(s, "NAME")), encodeString(ACGI_AttrOrEmpty(s, "PORT")),
            encodeString(ACGI_AttrOrEmpty(s, "URL")), ACGI_AttrIs(s, "VINDLERONPERSITE", "YES") ? "Enabled" : "Disabled");
    }
    const char *state = siteCount ? "" : "disabled";
    ACGI_PrintTemplate<"CGA.EndUserMonitoringConfiguration_Show.html">(static_cast<const char *>(caches.data),
                                                                      static_cast<const char *>(sites.data), state,
                                                                      state);
    ACGI_SBFree(&caches);
    ACGI_SBFree(&sites);
    return CGA_Site_EndUserMonitoringRules_Show(doc, pairs, count);
}

int CGA_EndUserMonitoringConfiguration_CacheEnable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_SetSwitch(doc, pairs, count, kCacheSwitch, "YES");
}
int CGA_EndUserMonitoringConfiguration_CacheDisable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_SetSwitch(doc, pairs, count, kCacheSwitch, "NO");
}
int CGA_EndUserMonitoringConfiguration_SiteEnable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_SetSwitch(doc, pairs, count, kSiteSwitch, "YES");
}
int CGA_EndUserMonitoringConfiguration_SiteDisable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_SetSwitch(doc, pairs, count, kSiteSwitch, "NO");
}

int Admin_SetNewVindlerRuleNode(VezCtx *doc, VezNode *rule, ACGI_NVPair *pairs, int count)
{
    const char *posted = ACGI_GetParamString("urlExp", pairs, count, "URL expression");
    if (!posted) return 0;
    // The check trims in place: it works on the document's own copy.
    char *exp = VezSaveString(doc, posted);
    if (!exp || !AdminCheckURLExp(exp)) return ACGI_SiteError("The URL expression seems to be malformed");
    const char *type = ACGI_GetParamString("expType", pairs, count, "expression type");
    if (!type) return 0;
    const char *policy = ACGI_GetParamString("ruleType", pairs, count, "rule type");
    if (!policy) return 0;
    if (strcmp(type, "SUBSTRING") != 0 && strcmp(type, "REGEXP") != 0)
        return ACGI_SiteError("The expression type must be SUBSTRING or REGEXP");
    (void)VezSetAttribute(doc, rule, "EXP", exp);
    ACGI_SetAttrCopy(doc, rule, "EXPTYPE", type);
    ACGI_SetAttrCopy(doc, rule, "EXCLUDEORINCLUDE", policy);
    return 1;
}

int CGA_Site_EndUserMonitoringRules_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezList *list = nullptr;
    const uint32_t siteCount = ACGI_GetList(doc, nullptr, "SITE", &list);
    int32_t siteId = 0;
    VezNode *site = ACGI_GetCurrentSiteNode(doc, pairs, count, &siteId);
    if (!site && siteCount) {
        // No site chosen yet: the first one is shown.
        siteId = 1;
        site = XMLCfg_GetSiteNodeByID(doc, siteId);
        if (!site) return x_Bug(__LINE__);
    }
    ACGI_SB menu, table;
    ACGI_SBInit(&menu);
    ACGI_SBInit(&table);
    ACGI_BuildSiteMenu(doc, siteId, "", 1, &menu);
    int rules = 0, position = 0;
    VezNode *vi = site ? VezGetFirstElementChild(site, "VINDLERINSTRUMENTATION") : nullptr;
    for (VezNode *c = vi ? VezGetFirstChild(vi) : nullptr; c; c = VezGetNextSibling(c), ++position) {
        if (!x_IsElement(c)) continue;
        const char *tag = static_cast<const char *>(VezGetTagName(c));
        if (!tag || strcmp(tag, "VINDLERINSTRUMENTATIONRULE") != 0) continue;
        if (!rules) ACGI_SBAppendTemplate<"CGA.Site.EndUserMonitoring.Header.html">(&table);
        ++rules;
        const char *exp = x_RuleExpText(c);
        ACGI_SBAppendTemplate<"CGA.Site.EndUserMonitoringRules.Row.html">(
            &table, position, position, position, rules, *exp ? encodeString(exp) : "&nbsp;",
            x_ExpTypeText(x_RuleExpType(c)), x_PolicyText(ACGI_AttrOrEmpty(c, "EXCLUDEORINCLUDE")));
    }
    if (rules) {
        ACGI_SBAppendTemplate<"CGA.Site.EndUserMonitoringRules_EndTable.html">(&table, static_cast<int>(siteId), rules);
    } else {
        ACGI_SBAppendString(&table,
                            "<p>\nThere are currently no End-User Performance Monitoring Rules defined for this site. If "
                            "End-User Performance Monitoring is enabled for this site, all objects for this site will "
                            "automatically be monitored.\n </p> \n \n");
        ACGI_SBAppendTemplate<"CGA.Site.EndUserMonitoringRules.CreateButton.html">(&table, static_cast<int>(siteId),
                                                                                   siteCount ? "" : "disabled");
    }
    ACGI_PrintTemplate<"CGA.Site.EndUserMonitoringRules.html">(static_cast<const char *>(menu.data),
                                                              static_cast<const char *>(table.data));
    ACGI_SBFree(&menu);
    ACGI_SBFree(&table);
    return 1;
}

int CGA_Site_EndUserMonitoringRules_Create_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    const char *site = ACGI_GetParamValue("site_id", pairs, count);
    const char *rules = ACGI_GetParamValue("numSiteRules", pairs, count);
    ACGI_PrintTemplate<"CGA.Site.EndUserMonitoringRules_Create.html">("0", encodeString(site ? site : ""),
                                                                     encodeString(rules ? rules : "0"));
    return 1;
}

namespace {
int x_InsertShow(ACGI_NVPair *pairs, int count, const char *type)
{
    uint32_t p = 0;
    if (!x_SelectedRule(pairs, count, &p)) return 0;
    const char *site = ACGI_GetParamValue("site_id", pairs, count);
    const char *rules = ACGI_GetParamValue("numSiteRules", pairs, count);
    const int at = static_cast<int>(p);
    ACGI_PrintTemplate<"CGA.Site.EndUserMonitoringRules_Insert.html">(
        type, at, encodeString(site ? site : ""), encodeString(rules ? rules : "0"), at, type);
    return 1;
}
}  // namespace

int CGA_Site_EndUserMonitoringRules_InsertAbove_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    return x_InsertShow(pairs, count, "insertabove");
}
int CGA_Site_EndUserMonitoringRules_InsertBelow_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    return x_InsertShow(pairs, count, "insertbelow");
}

int CGA_Site_EndUserMonitoringRules_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *rule = VezCreateElement(doc, "VINDLERINSTRUMENTATIONRULE");
    if (!rule) return x_Bug(__LINE__);
    if (!Admin_SetNewVindlerRuleNode(doc, rule, pairs, count)) return 0;
    const char *type = ACGI_GetParamString("creationType", pairs, count, "creation type");
    if (!type) return 0;
    if (!ACGI_GetParamValue("site_id", pairs, count)) return x_Bug(__LINE__);
    const char *selected = ACGI_GetParamInteger("selectedRule", pairs, count, "selected rule");
    if (!selected) return 0;
    if (!ACGI_GetParamInteger("numSiteRules", pairs, count, "number of site rules")) return 0;
    VezNode *site = nullptr, *rules = nullptr;
    if (!x_SiteRules(doc, pairs, count, 1, &site, &rules)) return 0;
    const uint32_t p = static_cast<uint32_t>(strtoul(selected, nullptr, 10));
    VezNode *ref = nullptr;
    if (strcasecmp(type, "insertabove") == 0) ref = x_ChildAt(rules, p);
    else if (strcasecmp(type, "insertbelow") == 0) ref = x_ChildAt(rules, p + 1);
    const int placed = ref ? VezInsertBefore(doc, rules, rule, ref) != nullptr : VezAppendChild(doc, rules, rule) == 0;
    if (!placed) return x_Bug(__LINE__);
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Site_EndUserMonitoringRules_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *rules = nullptr, *rule = nullptr;
    uint32_t p = 0;
    if (!x_SelectedNode(doc, pairs, count, &rules, &p, &rule)) return 0;
    if (!x_IsElement(rule)) return x_Bug(__LINE__);
    const int substring = strcmp(x_RuleExpType(rule), "REGEXP") != 0,
              exclude = ACGI_AttrIs(rule, "EXCLUDEORINCLUDE", "EXCLUDE");
    const char *site = ACGI_GetParamValue("site_id", pairs, count);
    const int at = static_cast<int>(p);
    ACGI_PrintTemplate<"CGA.Site.EndUserMonitoringRules_Edit.html">(
        at, encodeString(x_RuleExpText(rule)), substring ? " SELECTED" : "", substring ? "" : " SELECTED",
        exclude ? " SELECTED" : "", exclude ? "" : " SELECTED", encodeString(site ? site : ""), at);
    return 1;
}

int CGA_Site_EndUserMonitoringRules_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *rules = nullptr, *old = nullptr;
    uint32_t p = 0;
    if (!x_SelectedNode(doc, pairs, count, &rules, &p, &old)) return 0;
    if (!x_IsElement(old)) return x_Bug(__LINE__);
    VezNode *rule = VezCreateElement(doc, "VINDLERINSTRUMENTATIONRULE");
    if (!rule) return x_Bug(__LINE__);
    if (!Admin_SetNewVindlerRuleNode(doc, rule, pairs, count)) return 0;
    if (!VezInsertBefore(doc, rules, rule, old) || !VezRemoveChild(old)) return x_Bug(__LINE__);
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Site_EndUserMonitoringRules_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *rules = nullptr, *rule = nullptr;
    uint32_t p = 0;
    if (!x_SelectedNode(doc, pairs, count, &rules, &p, &rule)) return 0;
    if (!VezRemoveChild(rule)) return x_Bug(__LINE__);
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Site_EndUserMonitoringRules_MoveUp(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t p = 0;
    if (!x_SelectedRule(pairs, count, &p)) return 0;
    if (p == 0) return ACGI_SiteError("You cannot move the first rule up any more");
    VezNode *rules = nullptr, *rule = nullptr;
    if (!x_SelectedNode(doc, pairs, count, &rules, &p, &rule)) return 0;
    uint32_t i = p - 1;
    while (i > 0 && !x_IsElement(x_ChildAt(rules, i))) --i;
    VezNode *found = x_ChildAt(rules, i);
    if (!x_IsElement(found)) return ACGI_SiteError("You cannot move the first rule up any more");
    if (!VezRemoveChild(rule) || !VezInsertBefore(doc, rules, rule, found)) return x_Bug(__LINE__);
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Site_EndUserMonitoringRules_MoveDown(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    if (!ACGI_GetSingleDescendantElement(doc, "CACHEABILITY")) return x_Bug(__LINE__);
    uint32_t p = 0;
    if (!x_SelectedRule(pairs, count, &p)) return 0;
    VezNode *site = nullptr, *rules = nullptr;
    if (!x_SiteRules(doc, pairs, count, 0, &site, &rules)) return 0;
    const uint32_t n = x_ChildCount(rules);
    if (n == 0 || p >= n - 1) return ACGI_SiteError("You cannot move the last rule down any more");
    VezNode *rule = x_ChildAt(rules, p);
    if (!rule) return x_Bug(__LINE__);
    uint32_t i = p + 1;
    while (i < n - 1 && !x_IsElement(x_ChildAt(rules, i))) ++i;
    VezNode *found = x_ChildAt(rules, i);
    if (!x_IsElement(found)) return ACGI_SiteError("You cannot move the last rule down any more");
    if (!VezRemoveChild(found) || !VezInsertBefore(doc, rules, found, rule)) return x_Bug(__LINE__);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
