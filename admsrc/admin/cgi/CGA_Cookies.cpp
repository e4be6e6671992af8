// Cookie definitions: the two pages that list them, the form that adds and
// edits one, its deletion (refused while a rule refers to it), and the
// screen that attaches a definition to rules or detaches it across all
// rules of all sites.  Definitions are numbered from 1 among all
// MULTIVERSIONCOOKIESRULEs of the document, rules from 0 among all
// CACHEABILITYRULEs.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/CGA_Cookies";

int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}
uint32_t x_Defs(VezCtx *doc, VezList **list) { return ACGI_GetList(doc, nullptr, "MULTIVERSIONCOOKIESRULE", list); }
uint32_t x_Rules(VezCtx *doc, VezList **list) { return ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", list); }

// A number posted by a page: 1 with the value, 0 when it is none.
int x_Number(const char *text, long *value)
{
    if (!text || !*text) return 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (*end || v < -0x7FFFFFFFL || v > 0x7FFFFFFFL) return 0;
    *value = v;
    return 1;
}

// The definition named so, or null.
VezNode *x_ByName(VezCtx *doc, const char *name)
{
    VezList *list = nullptr;
    x_Defs(doc, &list);
    return ACGI_SearchListWithID(list, "NAME", name);
}

int x_RefersTo(VezNode *rule, const char *name)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "MVCREF"); r; r = VezGetNextElementSibling(r, "MVCREF"))
        if (x_Is(r, "MVCREF", name)) return 1;
    return 0;
}

// Whether the rule refers to another definition of the same cookie.
int x_RefersToSameCookie(VezCtx *doc, VezNode *rule, VezNode *def)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "MVCREF"); r; r = VezGetNextElementSibling(r, "MVCREF")) {
        VezNode *other = x_ByName(doc, x_Attr(r, "MVCREF"));
        if (other && other != def && x_Is(other, "COOKIE_NAME", x_Attr(def, "COOKIE_NAME"))) return 1;
    }
    return 0;
}

// The pages both lists share: one row per definition.
int x_ListPage(VezCtx *doc, int association)
{
    VezList *list = nullptr;
    const uint32_t n = x_Defs(doc, &list);
    if (n == 0) {
        if (association) ACGI_PrintTemplate<"CGA.Site.CacheRules.MVCookiesStart.html">();
        else ACGI_PrintTemplate<"CGA.Site.Cookies.DefsStart.html">();
        return 1;
    }
    ACGI_SB rows, rules;
    ACGI_SBInit(&rows);
    ACGI_SBInit(&rules);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *d = VezGetChildNode(list, i);
        char number[16];
        snprintf(number, sizeof number, "%u", i + 1);
        const char *cookie = x_Html(x_Attr(d, "COOKIE_NAME")), *without = x_Html(x_Attr(d, "CACHE_WITHOUT"));
        if (association) {
            if (!(ok = SetMVCookiesURLList(doc, d, &rules))) break;
            ACGI_SBAppendTemplate<"CGA.Site.CacheRules.MVCookies_Row.html">(&rows, static_cast<const char *>(number),
                                                                            static_cast<const char *>(number),
                                                                            static_cast<const char *>(number), rules.data,
                                                                            cookie, without);
        } else {
            ACGI_SBAppendTemplate<"CGA.Site.CookieDefs_Row.html">(&rows, static_cast<const char *>(number),
                                                                  static_cast<const char *>(number),
                                                                  static_cast<const char *>(number), cookie, without);
        }
    }
    if (ok && association) ACGI_PrintTemplate<"CGA.Site.CacheRules.MVCookies_Show.html">(rows.data);
    else if (ok) ACGI_PrintTemplate<"CGA.Site.Cookies.Defs_Show.html">(rows.data);
    ACGI_SBFree(&rows);
    ACGI_SBFree(&rules);
    return ok;
}

// The definition a page's row_number names; null after the page.
VezNode *x_Numbered(VezCtx *doc, long number)
{
    VezList *list = nullptr;
    const uint32_t n = x_Defs(doc, &list);
    if (number < 1 || static_cast<unsigned long>(number) > n) return nullptr;
    return VezGetChildNode(list, static_cast<uint32_t>(number - 1));
}

// The association lists' common start: the selected definition's NAME,
// the posted rule indexes and the rules; 0 after the page.
int x_AssocStart(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *field, const char *none, VezNode **def,
                 char ***values, int *found, VezList **rules, uint32_t *ruleCount)
{
    const char *name = ACGI_GetParamValue("selectedRuleID", pairs, count);
    // A name that no definition carries would leave the rules pointing
    // nowhere.
    *def = name ? x_ByName(doc, name) : nullptr;
    if (!*def) return x_Bug(__LINE__);
    *values = ACGI_GetAllParamValues(field, pairs, count, found);
    if (!*values) return x_Fail(none);
    *ruleCount = x_Rules(doc, rules);
    if (!*ruleCount) {
        ADTA_FreeArrayBuf(*values);
        return x_Fail("Currently, There is no Cacheability Rule.");
    }
    return 1;
}

VezNode *x_RuleAt(const char *text, VezList *rules, uint32_t n)
{
    long i = 0;
    if (!x_Number(text, &i) || i < 0 || static_cast<unsigned long>(i) >= n) return nullptr;
    return VezGetChildNode(rules, static_cast<uint32_t>(i));
}
}  // namespace

int SetMVCookiesURLList(VezCtx *doc, VezNode *definition, ACGI_SB *sb)
{
    ACGI_SBResetString(sb);
    const char *name = x_Attr(definition, "NAME");
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    ACGI_SB one;
    ACGI_SBInit(&one);
    int shown = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *rule = VezGetChildNode(list, i);
        if (!name || !x_RefersTo(rule, name)) continue;
        if (!GetSelectorStringOfRule(doc, rule, &one)) {
            ACGI_SBFree(&one);
            return 0;
        }
        if (shown++) ACGI_SBAppendString(sb, "<br>");
        ACGI_SBAppendString(sb, x_Html(one.data));
    }
    ACGI_SBFree(&one);
    if (!shown) ACGI_SBAppendString(sb, "&nbsp;");
    return 1;
}

int SetMVCURLAssociationLists(VezCtx *doc, VezNode *definition, ACGI_SB *associated, ACGI_SB *others)
{
    const char *name = x_Attr(definition, "NAME");
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    ACGI_SB one;
    ACGI_SBInit(&one);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *rule = VezGetChildNode(list, i);
        if (!GetSelectorStringOfRule(doc, rule, &one)) {
            ACGI_SBFree(&one);
            return 0;
        }
        const int mine = name && x_RefersTo(rule, name);
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.MVCookies.URLAssociation_Row.html">(
            mine ? associated : others, static_cast<int>(i), x_Html(one.data),
            x_RefersToSameCookie(doc, rule, definition) ? "(with another rule of the same cookie)" : "");
    }
    ACGI_SBFree(&one);
    return 1;
}

int ModifyMVCRow_x(VezCtx *doc, int32_t number, const char *cookieName, const char *cacheWithout)
{
    VezNode *d = x_Numbered(doc, number);
    if (!d) return -1;
    if (!x_SetAttr(doc, d, "COOKIE_NAME", cookieName) || !x_SetAttr(doc, d, "CACHE_WITHOUT", cacheWithout))
        return -1;
    return 0;
}

int AddMVCRow_x(VezCtx *doc, VezNode *cookies, const char *name, const char *cookieName, const char *cacheWithout)
{
    VezNode *d = VezCreateElement(doc, "MULTIVERSIONCOOKIESRULE");
    if (!d || !x_SetAttr(doc, d, "NAME", name) || !x_SetAttr(doc, d, "COOKIE_NAME", cookieName) ||
        !x_SetAttr(doc, d, "CACHE_WITHOUT", cacheWithout) || VezAppendChild(doc, cookies, d) != 0)
        return -1;
    return 0;
}

int DeleteMVCRow_x(VezCtx *doc, int32_t number)
{
    VezList *list = nullptr;
    const uint32_t n = x_Defs(doc, &list);
    if (n == 0) return x_Fail("Currently, No cookie rule is defined.");
    VezNode *d = x_Numbered(doc, number);
    if (!d) return x_Fail("Cookie rule ID is invalid.");
    VezList *rules = nullptr;
    const uint32_t r = x_Rules(doc, &rules);
    for (uint32_t i = 0; i < r; ++i)
        if (x_RefersTo(VezGetChildNode(rules, i), x_Attr(d, "NAME")))
            return x_Fail("This Cookie Definition is referenced in one or more Cacheability Rules. You must remove "
                          "those references before being able to delete this Cookie Definition.");
    VezNode *parent = VezGetParentNode(d);
    if (!VezRemoveChild(d)) return x_Bug(__LINE__);
    // The schema wants at least one definition in the element.
    if (!VezGetFirstElementChild(parent, nullptr) && !VezRemoveChild(parent)) return x_Bug(__LINE__);
    return 1;
}

int CGA_Site_Cookie_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_ListPage(doc, 0);
}

int CGA_Site_CacheRules_MVCookies_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_ListPage(doc, 1);
}

int CGA_Site_CacheRules_MVCookies_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_PrintTemplate<"CGA.Site.CacheRules.MVCookies_Edit.html">("NONE", "", "", "", "0");
    return 1;
}

int CGA_Site_CacheRules_MVCookies_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    if (!ACGI_GetSingleDescendantElement(doc, "MULTIVERSIONCOOKIES"))
        return x_Fail("MULTIVERSIONCOOKIES section doesn't exist");
    const char *row = ACGI_GetParamValue("row_number", pairs, count);
    if (!row) return x_Fail("No cookie definition is selected for editing.");
    long n = 0;
    VezNode *d = x_Number(row, &n) ? x_Numbered(doc, n) : nullptr;
    if (!d) return x_Fail("Problem in SITE section");
    ACGI_SB rules;
    ACGI_SBInit(&rules);
    const int ok = SetMVCookiesURLList(doc, d, &rules);
    const int without = x_Is(d, "CACHE_WITHOUT", "YES");
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.MVCookies_Edit.html">(rules.data, x_Html(x_Attr(d, "COOKIE_NAME")),
                                                                      without ? "checked" : "", without ? "" : "checked",
                                                                      x_Html(row));
    ACGI_SBFree(&rules);
    return ok;
}

int CGA_Site_CacheRules_MVCookies_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *row = ACGI_GetParamValue("row_number", pairs, count);
    if (!row) return x_Fail("No row_number in the query string");
    const char *cookie = ACGI_GetParamString("cookieName", pairs, count, "cookie name");
    if (!cookie) return 0;
    const char *without = ACGI_GetParamValue("donotContain", pairs, count);
    if (!without) return x_Fail("Please select YES/NO for caching responses without this cookie");
    VezNode *global = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!global) return x_Bug(__LINE__);
    VezNode *cookies = ACGI_GetSingleDescendantElementOfParent(doc, global, "MULTIVERSIONCOOKIES");
    long n = 0;
    if (!x_Number(row, &n)) return x_Fail("Problem in Modifying section");
    if (n != 0) {
        if (ModifyMVCRow_x(doc, static_cast<int32_t>(n), cookie, without) < 0) return x_Fail("Problem in Modifying section");
    } else {
        char *name = nullptr;
        if (cookies) {
            name = ACGI_GenerateNewID(doc, cookies, "MULTIVERSIONCOOKIESRULE", "NAME", "mvc");
        } else {
            cookies = VezCreateElement(doc, "MULTIVERSIONCOOKIES");
            if (!cookies) return x_Fail("Problem in creating MULTIVERSIONCOOKIES element");
            name = ACGI_GenerateNewID(doc, global, "MULTIVERSIONCOOKIESRULE", "NAME", "mvc");
            if (!ACGI_InsertAfterNodesOfSameName(doc, global, cookies, 2, "CACHEABILITY", "MAXCACHEABLECONTENTLENGTH")) {
                wxmmFreeF(name, WXMM_COMMENT);
                return x_Fail("Problem in Inserting MULTIVERSIONCOOKIES node");
            }
        }
        const int added = AddMVCRow_x(doc, cookies, name, cookie, without);
        wxmmFreeF(name, WXMM_COMMENT);
        if (added < 0) return x_Bug(__LINE__);
    }
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_MVCookies_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *row = ACGI_GetParamValue("row_number", pairs, count);
    if (!row) return x_Fail("No cookie definition is selected.");
    long n = 0;
    if (!x_Number(row, &n)) n = 0;
    if (!DeleteMVCRow_x(doc, static_cast<int32_t>(n))) return 0;
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_MVCookies_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *row = ACGI_GetParamValue("row_number", pairs, count);
    if (!row) return x_Fail("No row selected");
    VezList *list = nullptr;
    if (!x_Defs(doc, &list)) return x_Fail("Currently, there is no cookie rule.");
    long n = 0;
    VezNode *d = x_Number(row, &n) ? x_Numbered(doc, n) : nullptr;
    if (!d) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("No Child Node");
        return 0;
    }
    ACGI_SB title, assoc, others;
    for (ACGI_SB *s : {&title, &assoc, &others}) ACGI_SBInit(s);
    ACGI_SBAppendFormatString(&title, "Mutltiple objects with the same selectors by cookie %s and %s cache without this cookie",
                              x_Html(x_Attr(d, "COOKIE_NAME")), x_Is(d, "CACHE_WITHOUT", "YES") ? "also" : "do not");
    const int ok = SetMVCURLAssociationLists(doc, d, &assoc, &others);
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.MVCookies.URLAssociation_Show.html">(
            title.data, x_Html(row), x_Html(x_Attr(d, "NAME")), assoc.data, others.data);
    for (ACGI_SB *s : {&title, &assoc, &others}) ACGI_SBFree(s);
    return ok;
}

int CGA_Site_CacheRules_MVCookies_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *def = nullptr;
    char **values = nullptr;
    int found = 0;
    VezList *rules = nullptr;
    uint32_t n = 0;
    if (!x_AssocStart(doc, pairs, count, "noAssocList", "You need to select at least one URL expression to make association",
                      &def, &values, &found, &rules, &n))
        return 0;
    const char *name = x_Attr(def, "NAME");
    int ok = 1;
    for (int i = 0; ok && i < found; ++i) {
        VezNode *rule = x_RuleAt(values[i], rules, n);
        if (!rule) {
            ok = x_Fail("Illegal rule ID");
            break;
        }
        // One reference per cookie: those to any definition of the same
        // cookie go first, this one's own earlier reference included.
        for (VezNode *r = VezGetFirstElementChild(rule, "MVCREF"); r;) {
            VezNode *next = VezGetNextElementSibling(r, "MVCREF");
            VezNode *other = x_ByName(doc, x_Attr(r, "MVCREF"));
            if ((other && x_Is(other, "COOKIE_NAME", x_Attr(def, "COOKIE_NAME"))) || x_Is(r, "MVCREF", name))
                if (!VezRemoveChild(r)) ok = x_Bug(__LINE__);
            r = next;
        }
        VezNode *ref = VezCreateElement(doc, "MVCREF");
        if (ok && (!ref || !x_SetAttr(doc, ref, "MVCREF", name) ||
                   !ACGI_InsertAfterChildOfSameName(doc, rule, ref, 2, "SESSIONCACHINGREF", "PERSONALIZEDPAGESRULE")))
            ok = x_Bug(__LINE__);
    }
    ADTA_FreeArrayBuf(values);
    if (!ok || !ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_MVCookies_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *def = nullptr;
    char **values = nullptr;
    int found = 0;
    VezList *rules = nullptr;
    uint32_t n = 0;
    if (!x_AssocStart(doc, pairs, count, "assocList", "You need to select at least one URL expression to remove association",
                      &def, &values, &found, &rules, &n))
        return 0;
    const char *name = x_Attr(def, "NAME");
    int ok = 1;
    for (int i = 0; ok && i < found; ++i) {
        VezNode *rule = x_RuleAt(values[i], rules, n);
        if (!rule) {
            ok = x_Fail("Illegal rule ID");
            break;
        }
        for (VezNode *r = VezGetFirstElementChild(rule, "MVCREF"); r; r = VezGetNextElementSibling(r, "MVCREF"))
            if (x_Is(r, "MVCREF", name)) {
                if (!VezRemoveChild(r)) ok = x_Bug(__LINE__);
                break;
            }
    }
    ADTA_FreeArrayBuf(values);
    if (!ok || !ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
