// Expiration policies: their definitions page, the overview of the rules
// that use each, the form that creates and edits one, its deletion (refused
// while a rule refers to it) and the screen that attaches policies to rules
// and detaches them.  Policies and rules are picked by their position in
// the document, policies from 0 among all EXPIRATIONRULEs, rules from 0
// among all CACHEABILITYRULEs.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/CGA_Expiration";
const char kNoPolicy[] = "Currently, No Expiration Rule is defined.";
const char kSelect[] = "You must select a rule";
const char kDuplicate[] = "This expiration rule already exists!";
enum : size_t { kLongDescriptionRoom = 1000 };
enum : int { kDuplicateFields = 4 };
const char *const kCompared[kDuplicateFields] = {"CLOCKSTART", "EXPIRESECS", "MAXTIMEINCACHEAFTER", "VALIDITYAFTER"};


int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}

uint32_t x_Policies(VezCtx *doc, VezList **list) { return ACGI_GetList(doc, nullptr, "EXPIRATIONRULE", list); }
uint32_t x_Rules(VezCtx *doc, VezList **list) { return ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", list); }

// A position posted by a page: 1 with the number, 0 when the text is no
// decimal number that fits.
int x_Position(const char *text, uint32_t *value)
{
    if (!text || !*text) return 0;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (*end || *text == '-' || *text == '+' || v > 0x7FFFFFFFUL) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

// The policy a page's selectedRule names; null after the page that says
// why.
VezNode *x_SelectedPolicy(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *none, uint32_t *position)
{
    const char *sel = ACGI_GetParamValue("selectedRule", pairs, count);
    if (!sel) {
        x_Fail(kSelect);
        return nullptr;
    }
    if (!x_Position(sel, position)) {
        x_Bug(__LINE__);
        return nullptr;
    }
    VezList *list = nullptr;
    const uint32_t n = x_Policies(doc, &list);
    if (n == 0) {
        x_Fail(none);
        return nullptr;
    }
    if (*position >= n) {
        x_Bug(__LINE__);
        return nullptr;
    }
    return VezGetChildNode(list, *position);
}

// The "Expire" column of a policy.
void x_ShortDescription(VezNode *p, ACGI_SB *sb)
{
    const char *clock = x_Attr(p, "CLOCKSTART");
    const char *secs = x_Html(x_Attr(p, "EXPIRESECS"));
    if (strcmp(clock, "NONE") == 0) ACGI_SBAppendString(sb, "as per HTTP <i>Expires</i> Header");
    else if (strcmp(clock, "CACHE_ENTRY") == 0) ACGI_SBAppendFormatString(sb, "after %s seconds in cache", secs);
    else
        ACGI_SBAppendFormatString(sb, "after %s seconds after original object creation (as in HTTP <i>Last-Modified</i> header)",
                                  secs);
}

// Whether the policy carries what its description needs.
int x_Describable(VezNode *p)
{
    const char *clock = x_Attr(p, "CLOCKSTART");
    return clock && (strcmp(clock, "NONE") == 0 || x_Attr(p, "EXPIRESECS"));
}

// Whether the rule's EXPIRATIONREF names the policy: 1 yes, 0 no (or no
// reference), -1 a reference without EXPREF.
int x_RuleUses(VezCtx *doc, VezNode *rule, const char *policy, int *hasRef)
{
    VezNode *ref = ACGI_GetSingleDescendantElementOfParent(doc, rule, "EXPIRATIONREF");
    *hasRef = ref != nullptr;
    if (!ref) return 0;
    const char *r = x_Attr(ref, "EXPREF");
    if (!r) return -1;
    return strcmp(r, policy) == 0;
}

// A new EXPIRATIONREF goes before the rule's references that follow it in
// the schema.
VezNode *x_InsertReference(VezCtx *doc, VezNode *rule, VezNode *ref)
{
    return ACGI_InsertAfterChildOfSameName(doc, rule, ref, 3, "MVCREF", "SESSIONCACHINGREF", "PERSONALIZEDPAGESRULE");
}

// The time of a policy form field, converted by its unit: 1 with the
// seconds as text, 0 after the page.
int x_ReadTime(ACGI_NVPair *pairs, int count, const char *field, const char *label, const char *unitField,
               const char *unitMessage, char *out, size_t size)
{
    const char *v = ACGI_GetParamInteger(field, pairs, count, label);
    if (!v) return 0;
    const char *unit = ACGI_GetParamValue(unitField, pairs, count);
    if (!unit) return x_Fail(unitMessage);
    // The getter has checked a decimal from 0 to 2147483647.
    int32_t n = static_cast<int32_t>(strtol(v, nullptr, 10));
    if (!Admin_AdjustSeconds(&n, unit)) return 0;
    snprintf(out, size, "%d", n);
    return 1;
}

int x_PrintPolicyForm(VezCtx *doc, VezNode *policy, const char *selected)
{
    const char *clock = x_Attr(policy, "CLOCKSTART"), *validity = x_Attr(policy, "VALIDITYAFTER"),
               *max = x_Attr(policy, "MAXTIMEINCACHEAFTER"), *secs = x_Attr(policy, "EXPIRESECS");
    if (!clock || !validity || !max) return x_Bug(__LINE__);
    const int entry = strcmp(clock, "CACHE_ENTRY") == 0, none = strcmp(clock, "NONE") == 0;
    if (!none && !secs) return x_Bug(__LINE__);
    ACGI_SB rules;
    ACGI_SBInit(&rules);
    if (!SetExpirationRuleURLList(doc, policy, &rules)) {
        ACGI_SBFree(&rules);
        return 0;
    }
    const int remove = strcmp(max, "0") == 0;
    ACGI_PrintTemplate<"CGA.Site.CacheRules.Expiration_Edit.html">(
        x_Html(selected), rules.data, entry ? "checked" : "", entry ? x_Html(secs) : "", !entry && !none ? "checked" : "",
        !entry && !none ? x_Html(secs) : "", none ? "checked" : "", remove ? "checked" : "", remove ? "" : "checked",
        remove ? "" : x_Html(max), x_Html(validity));
    ACGI_SBFree(&rules);
    return 1;
}

// The rows of one of the two policy lists.
int x_PolicyRows(VezCtx *doc, int overview, ACGI_SB *rows)
{
    VezList *list = nullptr;
    const uint32_t n = x_Policies(doc, &list);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *p = VezGetChildNode(list, i);
        const int pos = static_cast<int>(i);
        ACGI_SB desc, rules;
        ACGI_SBInit(&desc);
        ACGI_SBInit(&rules);
        int ok = 1;
        if (overview) ok = SetExpirationRuleURLList(doc, p, &rules);
        if (ok && !x_Describable(p)) ok = x_Bug(__LINE__);
        if (ok) x_ShortDescription(p, &desc);
        const char *max = x_Attr(p, "MAXTIMEINCACHEAFTER");
        if (ok && overview && !max) ok = x_Bug(__LINE__);
        if (ok && overview) {
            const int remove = strcmp(max, "0") == 0;
            ACGI_SB later;
            ACGI_SBInit(&later);
            if (remove) ACGI_SBAppendString(&later, "N/A");
            else ACGI_SBAppendFormatString(&later, "%s seconds", x_Html(max));
            ACGI_SBAppendTemplate<"CGA.Site.CacheRules.Expiration.Row.html">(
                rows, pos, pos, pos, rules.data, desc.data, remove ? "remove immediately" : "postponed refresh", later.data);
            ACGI_SBFree(&later);
        } else if (ok) {
            ACGI_SBAppendTemplate<"CGA.Site.Expiration.DefsRow.html">(rows, pos, pos, pos, desc.data);
        }
        ACGI_SBFree(&desc);
        ACGI_SBFree(&rules);
        if (!ok) return 0;
    }
    return 1;
}
}  // namespace

int Admin_AdjustSeconds(int32_t *value, const char *unit)
{
    static const struct {
        const char *unit;
        int32_t     factor, limit;
        const char *message;
    } units[] = {
        {"seconds", 1, 0, nullptr},
        {"minutes", 60, 35791395, "Please enter a non-negative minutes value smaller than 35791395 for 'when to expire'"},
        {"hours", 3600, 596524, "Please enter a non-negative hours value smaller than 596524 for 'when to expire'"},
        {"days", 86400, 24856, "Please enter a non-negative days value smaller than 24856 for 'when to expire'"},
    };
    for (const auto &u : units) {
        if (!unit || strcasecmp(unit, u.unit) != 0) continue;
        if (u.limit && (*value < 0 || *value >= u.limit)) return x_Fail(u.message);
        *value *= u.factor;
        return 1;
    }
    return x_Fail("The unit is malformed.");
}

int Admin_SetNewExpirationRuleNode(VezCtx *doc, VezNode *element, ACGI_NVPair *pairs, int count)
{
    const char *clock = ACGI_GetParamValue("expPolicy", pairs, count);
    if (!clock) return x_Fail("You must make a choice in the 'Expire' section");
    char secs[16] = "0";
    if (strcmp(clock, "CACHE_ENTRY") == 0) {
        if (!x_ReadTime(pairs, count, "afterEntryTime", "time after cache entry", "afterEntryTimeUnit",
                        "You must pick a time unit for expiration time after cache entry", secs, sizeof secs))
            return 0;
    } else if (strcmp(clock, "DOC_CREATION") == 0) {
        if (!x_ReadTime(pairs, count, "afterCreateTime", "time after object creation", "afterCreateTimeUnit",
                        "You must pick a time unit for expiration time after object creation", secs, sizeof secs))
            return 0;
    } else if (strcmp(clock, "NONE") != 0) {
        return x_Bug(__LINE__);
    }
    const char *after = ACGI_GetParamValue("afterExpiration", pairs, count);
    if (!after) return x_Fail("You must make a choice in the 'After Expiration' section");
    char max[16] = "0";
    if (strcasecmp(after, "refresh") == 0) {
        if (!x_ReadTime(pairs, count, "maxTimeInCacheAfterExpiration", "time after expiration", "delayTimeUnit",
                        "You must pick a time unit for maximum time in cache after expiration", max, sizeof max))
            return 0;
    } else if (strcasecmp(after, "remove") != 0) {
        return x_Bug(__LINE__);
    }
    const char *validity = ACGI_GetParamValue("validityAfterExpiration", pairs, count);
    if (!validity) return x_Bug(__LINE__);
    if (!x_SetAttr(doc, element, "CLOCKSTART", clock) || !x_SetAttr(doc, element, "EXPIRESECS", secs) ||
        !x_SetAttr(doc, element, "MAXTIMEINCACHEAFTER", max) ||
        !x_SetAttr(doc, element, "VALIDITYAFTER", validity))
        return x_Bug(__LINE__);
    return 1;
}

int Admin_IsExpirationRuleDuplicate(VezCtx *doc, VezNode *element, int32_t skip)
{
    const char *mine[kDuplicateFields];
    for (int f = 0; f < kDuplicateFields; ++f)
        if (!(mine[f] = x_Attr(element, kCompared[f]))) return 0;
    VezList *list = nullptr;
    const uint32_t n = x_Policies(doc, &list);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *p = VezGetChildNode(list, i);
        if (p == element || static_cast<int32_t>(i) == skip) continue;
        int same = 1;
        for (int f = 0; f < kDuplicateFields && same; ++f) {
            const char *o = x_Attr(p, kCompared[f]);
            same = o && strcmp(o, mine[f]) == 0;
        }
        if (same) return 1;
    }
    return 0;
}

int IsReferencedByCacheRule(VezCtx *doc, const char *policyName)
{
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    for (uint32_t i = 0; i < n; ++i) {
        int has = 0;
        if (x_RuleUses(doc, VezGetChildNode(list, i), policyName, &has) == 1) return 1;
    }
    return 0;
}

int SetExpirationRuleURLList(VezCtx *doc, VezNode *policy, ACGI_SB *sb)
{
    ACGI_SBResetString(sb);
    const char *name = x_Attr(policy, "NAME");
    if (!name) return x_Bug(__LINE__);
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    ACGI_SB one;
    ACGI_SBInit(&one);
    int shown = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *rule = VezGetChildNode(list, i);
        int has = 0;
        const int uses = x_RuleUses(doc, rule, name, &has);
        if (uses < 0) {
            ACGI_SBFree(&one);
            return x_Bug(__LINE__);
        }
        if (!uses) continue;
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

int GetExpirationLongDescription(VezNode *policy, char *text, size_t size)
{
    const char *clock = x_Attr(policy, "CLOCKSTART");
    const char *secs = x_Html(x_Attr(policy, "EXPIRESECS"));
    const char *max = x_Attr(policy, "MAXTIMEINCACHEAFTER");
    const char *validity = x_Attr(policy, "VALIDITYAFTER");
    if (!clock) return x_Bug(__LINE__);
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    if (strcmp(clock, "NONE") == 0) ACGI_SBAppendString(&sb, "Expires as per HTTP <i>Expires</i> Header, and ");
    else if (strcmp(clock, "CACHE_ENTRY") == 0) ACGI_SBAppendFormatString(&sb, "Expires after %s seconds in cache, and ", secs);
    else
        ACGI_SBAppendFormatString(&sb,
                                  "Expires after %s seconds after original object creation (as in HTTP "
                                  "<i>Last-Modified</i> header), and ",
                                  secs);
    if (strtol(validity ? validity : "0", nullptr, 10) != 0 && strtol(max ? max : "0", nullptr, 10) != 0)
        ACGI_SBAppendFormatString(&sb, "refresh page no later than %s seconds after expiration.", x_Html(max));
    else
        ACGI_SBAppendString(&sb, "remove immediately after expiration.");
    const int fits = static_cast<size_t>(sb.length) < size && static_cast<size_t>(sb.length) < kLongDescriptionRoom;
    if (fits) memcpy(text, sb.data, static_cast<size_t>(sb.length) + 1);
    ACGI_SBFree(&sb);
    return fits ? 1 : x_Bug(__LINE__);
}

int CGA_Site_Expiration_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *list = nullptr;
    if (x_Policies(doc, &list) == 0) {
        ACGI_PrintTemplate<"CGA.Site.Expiration.DefsStart.html">();
        return 1;
    }
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    const int ok = x_PolicyRows(doc, 0, &rows);
    if (ok) ACGI_PrintTemplate<"CGA.Site.Expiration.DefsShow.html">(rows.data);
    ACGI_SBFree(&rows);
    return ok;
}

int CGA_Site_CacheRules_Expiration_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *list = nullptr;
    if (x_Policies(doc, &list) == 0) {
        ACGI_PrintTemplate<"CGA.Site.CacheRules.ExpirationStart.html">();
        return 1;
    }
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    const int ok = x_PolicyRows(doc, 1, &rows);
    if (ok) ACGI_PrintTemplate<"CGA.Site.CacheRules.Expiration.html">(rows.data);
    ACGI_SBFree(&rows);
    return ok;
}

int CGA_Site_CacheRules_Expiration_Add_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_PrintTemplate<"CGA.Site.CacheRules.Expiration_Create.html">();
    return 1;
}

int CGA_Site_CacheRules_Expiration_Create_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Site_CacheRules_Expiration_Add_Show(doc, pairs, count);
}

int CGA_Site_CacheRules_Expiration_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *global = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!global) return x_Bug(__LINE__);
    VezNode *expiration = ACGI_GetFirstChildByNameOfParent(doc, global, "EXPIRATION");
    // A configuration without policies may lack the element: it is made
    // where the schema places it, before the cookie definitions and rules.
    if (!expiration) {
        expiration = VezCreateElement(doc, "EXPIRATION");
        if (!expiration || !ACGI_InsertAfterChildOfSameName(doc, global, expiration, 3, "MULTIVERSIONCOOKIES",
                                                            "CACHEABILITY", "MAXCACHEABLECONTENTLENGTH"))
            return x_Bug(__LINE__);
    }
    VezNode *policy = VezCreateElement(doc, "EXPIRATIONRULE");
    char *name = ACGI_GenerateNewID(doc, expiration, "EXPIRATIONRULE", "NAME", "EXPID");
    const int named = policy && name && x_SetAttr(doc, policy, "NAME", name);
    if (name) wxmmFreeF(name, WXMM_COMMENT);
    if (!named) return x_Bug(__LINE__);
    if (!Admin_SetNewExpirationRuleNode(doc, policy, pairs, count)) return 0;
    if (Admin_IsExpirationRuleDuplicate(doc, policy, -1)) return x_Fail(kDuplicate);
    if (VezAppendChild(doc, expiration, policy) != 0) return x_Bug(__LINE__);
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_Expiration_Edit_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t position = 0;
    VezNode *policy = x_SelectedPolicy(doc, pairs, count, kNoPolicy, &position);
    if (!policy) return 0;
    return x_PrintPolicyForm(doc, policy, ACGI_GetParamValue("selectedRule", pairs, count));
}

int CGA_Site_CacheRules_Expiration_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezList *list = nullptr;
    const uint32_t n = x_Policies(doc, &list);
    if (n == 0) return x_Fail(kNoPolicy);
    uint32_t position = 0;
    if (!x_Position(ACGI_GetParamValue("selectedRule", pairs, count), &position) || position >= n)
        return x_Bug(__LINE__);
    VezNode *old = VezGetChildNode(list, position);
    const char *name = x_Attr(old, "NAME");
    VezNode *policy = VezCreateElement(doc, "EXPIRATIONRULE");
    if (!name || !policy || !x_SetAttr(doc, policy, "NAME", name)) return x_Bug(__LINE__);
    if (!Admin_SetNewExpirationRuleNode(doc, policy, pairs, count)) return 0;
    if (Admin_IsExpirationRuleDuplicate(doc, policy, static_cast<int32_t>(position))) return x_Fail(kDuplicate);
    if (!VezInsertBefore(doc, VezGetParentNode(old), policy, old) || !VezRemoveChild(old)) return x_Bug(__LINE__);
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_Expiration_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t position = 0;
    VezNode *policy = x_SelectedPolicy(doc, pairs, count, kNoPolicy, &position);
    if (!policy) return 0;
    const char *name = x_Attr(policy, "NAME");
    if (!name) return x_Bug(__LINE__);
    if (IsReferencedByCacheRule(doc, name))
        return x_Fail("This Expiration Rule is referenced in one or more Cacheability Rules. You must remove those "
                      "references before being able to delete this Expiration Rule.");
    if (!VezRemoveChild(policy)) return x_Bug(__LINE__);
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_Expiration_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t position = 0;
    VezNode *policy = x_SelectedPolicy(doc, pairs, count, "Currently, there is no Expiration Rule.", &position);
    if (!policy) return 0;
    char description[kLongDescriptionRoom];
    if (!GetExpirationLongDescription(policy, description, sizeof description)) return 0;
    const char *name = x_Attr(policy, "NAME");
    if (!name) return x_Bug(__LINE__);
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    ACGI_SB assoc, others, one;
    for (ACGI_SB *s : {&assoc, &others, &one}) ACGI_SBInit(s);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(list, i);
        if (!GetSelectorStringOfRule(doc, rule, &one)) {
            ok = 0;
            break;
        }
        int has = 0;
        const int uses = x_RuleUses(doc, rule, name, &has);
        if (uses < 0) {
            ok = x_Bug(__LINE__);
            break;
        }
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.Expiration.URLAssociation.Row.html">(
            uses ? &assoc : &others, static_cast<int>(i), x_Html(one.data), has && !uses ? "(with another rule)" : "");
    }
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.Expiration.URLAssociation.html">(
            static_cast<const char *>(description), x_Html(ACGI_GetParamValue("selectedRule", pairs, count)), x_Html(name),
            assoc.data, others.data);
    for (ACGI_SB *s : {&assoc, &others, &one}) ACGI_SBFree(s);
    return ok;
}

int CGA_Site_CacheRules_Expiration_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *policy = ACGI_GetParamValue("selectedRuleID", pairs, count);
    if (!policy) return x_Bug(__LINE__);
    // A name that no policy carries would leave the rule pointing nowhere.
    VezList *policies = nullptr;
    x_Policies(doc, &policies);
    if (!ACGI_SearchListWithID(policies, "NAME", policy)) return x_Bug(__LINE__);
    int found = 0;
    char **values = ACGI_GetAllParamValues("noAssocList", pairs, count, &found);
    if (!values) return x_Fail("You need to select at least one URL expression to make association");
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    int ok = n ? 1 : x_Fail("Currently, There is no Cacheability Rule.");
    for (int i = 0; ok && i < found; ++i) {
        uint32_t position = 0;
        if (!x_Position(values[i], &position) || position >= n) {
            ok = x_Bug(__LINE__);
            break;
        }
        VezNode *rule = VezGetChildNode(list, position);
        VezNode *ref = VezCreateElement(doc, "EXPIRATIONREF");
        if (!ref || !x_SetAttr(doc, ref, "EXPREF", policy)) {
            ok = x_Bug(__LINE__);
            break;
        }
        VezNode *old = ACGI_GetFirstChildByNameOfParent(doc, rule, "EXPIRATIONREF");
        if (old ? !VezInsertBefore(doc, rule, ref, old) || !VezRemoveChild(old) : !x_InsertReference(doc, rule, ref))
            ok = x_Bug(__LINE__);
    }
    ADTA_FreeArrayBuf(values);
    if (!ok || !ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_CacheRules_Expiration_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int found = 0;
    char **values = ACGI_GetAllParamValues("assocList", pairs, count, &found);
    if (!values) return x_Fail("You need to select at least one URL expression to remove association from");
    VezList *list = nullptr;
    const uint32_t n = x_Rules(doc, &list);
    int ok = n ? 1 : x_Fail("Currently, There is no Cacheability Rule.");
    for (int i = 0; ok && i < found; ++i) {
        uint32_t position = 0;
        VezNode *ref = nullptr;
        if (x_Position(values[i], &position) && position < n)
            ref = ACGI_GetSingleDescendantElementOfParent(doc, VezGetChildNode(list, position), "EXPIRATIONREF");
        if (!ref || !VezRemoveChild(ref)) ok = x_Bug(__LINE__);
    }
    ADTA_FreeArrayBuf(values);
    if (!ok || !ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
