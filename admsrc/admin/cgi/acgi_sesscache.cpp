// Session caching policies: whether objects requested with or without a
// session may be cached, per session definition.  The list with the
// rules that refer to each policy, the add and edit forms and the
// deletion, which takes the rules' references with the policy so that no
// rule is left naming a policy that is gone.
#include "admin/cgi/acgi.h"

#include <cstring>
#include <initializer_list>

#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
// These aliases give the shared rule helpers short local names. They are bound at compile time,
// and the code below relies on x_Fail giving 0: its result is returned directly or stored in an ok
// flag that must then read as failure.
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;

const char kNoScref[] = "The SCREF for this session caching reference could not be found in the config file";
const char kNotFound[] = "Specified session policy not found";

// A null on either side counts as different, so an unanswered question never equals "YES" and a
// policy without a NAME matches no rule's reference.
int x_Same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }
// Anything but YES reads as No in the list, a missing attribute included.
const char *x_YesNo(VezNode *policy, const char *attribute) { return x_Is(policy, attribute, "YES") ? "Yes" : "No"; }

// The answers of the add and edit forms.
struct x_Answers {
    // The struct only holds pointers and frees nothing. The strings must stay valid until
    // x_SetAnswers has stored them.
    const char *with, *without, *derived, *session;
};

// Both Submits call this before they touch the document, so a refused answer leaves the
// configuration as it was. A 0 means that the error page is already out and the caller must simply
// return.
int x_ReadAnswers(ACGI_NVPair *pairs, int count, x_Answers *a)
{
    a->with = ACGI_GetParamValue("cacheWith", pairs, count);
    if (!AdminCheckWord(a->with)) return x_Fail("You did not answer question 1. Please choose \"YES\" or \"NO\"");
    a->without = ACGI_GetParamValue("cacheWithout", pairs, count);
    if (!AdminCheckWord(a->without)) return x_Fail("You did not answer question 2. Please choose \"YES\" or \"NO\"");
    // The default value stands in only where both kinds are cached.
    a->derived = x_Same(ACGI_GetParamValue("withoutCanBeDerived", pairs, count), "YES") && x_Same(a->with, "YES") &&
                         x_Same(a->without, "YES")
                     ? "YES"
                     : "NO";
    // This check comes after the derived value is settled and refuses a policy that would cache
    // nothing: with NO and without NO ends here. With YES and without NO passes, but derived is
    // then stored as NO whatever the form posted.
    if (!x_Same(a->with, "YES") && !x_Same(a->without, "YES"))
        return x_Fail("You must choose \"YES\" for at least one of the first 2 options");
    a->session = ACGI_GetParamValue("sessionname", pairs, count);
    if (!a->session) return x_Fail("No session to be related is specified.");
    return 1;
}

// Stores the four answers one after the other. A failure midway leaves the earlier attributes
// changed in the tree in memory, which is why the callers return at once and never reach
// x_Success, the step that writes the file.
int x_SetAnswers(VezCtx *doc, VezNode *policy, const x_Answers &a)
{
    if (!x_SetAttr(doc, policy, "CACHEWITH", a.with)) return x_Fail("Unable to set attribute: CACHEWITH");
    if (!x_SetAttr(doc, policy, "CACHEWITHOUT", a.without)) return x_Fail("Unable to set attribute: CACHEWITHOUT");
    if (!x_SetAttr(doc, policy, "WITHOUTCANBEDERIVED", a.derived))
        return x_Fail("Unable to set attribute: WITHOUTCANBEDERIVED");
    if (!x_SetAttr(doc, policy, "SESSIONNAME", a.session)) return x_Fail("Unable to set attribute: SESSIONNAME");
    return 1;
}

// The leading SESSIONDEF of the container named so, or null.
VezNode *x_DefIn(VezNode *sessions, const char *name)
{
    // A null container skips the loop and gives null, so callers may pass a container that does
    // not exist.
    for (VezNode *d = sessions ? VezGetFirstElementChild(sessions, "SESSIONDEF") : nullptr; d;
         d = VezGetNextElementSibling(d, "SESSIONDEF"))
        if (x_Is(d, "NAME", name)) return d;
    return nullptr;
}

// The session definitions a policy in this container can use, as the
// cache server finds them: the container's own, then those for all sites.
int x_PolicyCanUse(VezCtx *doc, VezNode *sessions, const char *name)
{
    // The global container is optional: without GLOBALCACHINGRULES or its SESSIONS, only the
    // policy's own container is searched. A session defined only inside another site is therefore
    // refused for this policy.
    VezNode *global = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    VezNode *all = global ? VezGetFirstElementChild(global, "SESSIONS") : nullptr;
    return x_DefIn(sessions, name) || x_DefIn(all, name);
}

int x_Success(VezCtx *doc)
{
    // The file is written before the success page is printed, so the page never reports a change
    // that was not stored.
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}
}  // namespace

int CGA_Site_CacheRules_SessionCaching_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *refs = nullptr, *policies = nullptr;
    const uint32_t nr = ACGI_GetList(doc, nullptr, "SESSIONCACHINGREF", &refs);
    const uint32_t np = ACGI_GetList(doc, nullptr, "SESSIONCACHINGRULE", &policies);
    // An empty configuration gets its own start page. Returning here is fine because no buffer has
    // been set up yet that would need freeing.
    if (!np) {
        ACGI_PrintTemplate<"CGA.Site.CacheRules.SessionCachingStart.html">();
        return 1;
    }
    ACGI_SB rows, rules, name;
    for (ACGI_SB *s : {&rows, &rules, &name}) ACGI_SBInit(s);
    int ok = 1;
    for (uint32_t i = 0; ok && i < np; ++i) {
        VezNode *p = VezGetChildNode(policies, i);
        const char *id = x_Attr(p, "NAME");
        // One buffer serves all policies, so it is emptied before each of them; otherwise a row
        // would also show the rules of the rows above it.
        ACGI_SBResetString(&rules);
        // Every reference in the document is compared with each policy, and the parent of a
        // matching one is the rule to show. A rule whose selector text cannot be built ends both
        // loops through ok.
        for (uint32_t j = 0; ok && j < nr; ++j) {
            VezNode *r = VezGetChildNode(refs, j);
            if (!x_Same(x_Attr(r, "SCREF"), id)) continue;
            if (!(ok = GetSelectorStringOfRule(doc, VezGetParentNode(r), &name))) break;
            // The separator depends on what is already in the buffer: the first rule is added bare
            // and the second gets "<br>" in front, so there is none at either end.
            ACGI_SBAppendFormatString(&rules, "%s<nobr>%s</nobr>", rules.length ? "<br>" : "", x_Html(name.data));
        }
        if (!ok) break;
        // The encoded name is used three times in the row, and x_Html runs again for the session
        // name in the same call, so the text behind h has to outlive that second call.
        const char *h = x_Html(id);
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.SessionCaching_Row.html">(
            &rows, h, h, rules.length ? static_cast<const char *>(rules.data) : "&nbsp", h,
            x_Html(x_Attr(p, "SESSIONNAME")), x_YesNo(p, "CACHEWITH"), x_YesNo(p, "CACHEWITHOUT"),
            x_YesNo(p, "WITHOUTCANBEDERIVED"));
    }
    // Rows are collected first and the page is printed only when all of them succeeded, so a
    // failure cannot leave half a table on the screen. The buffers are freed on both paths.
    if (ok) ACGI_PrintTemplate<"CGA.Site.CacheRules.SessionCaching.html">(rows.data);
    for (ACGI_SB *s : {&rows, &rules, &name}) ACGI_SBFree(s);
    return ok;
}

int CGA_Site_CacheRules_SessionCaching_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *defs = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SESSIONDEF", &defs);
    ACGI_SB options;
    ACGI_SBInit(&options);
    for (uint32_t i = 0; i < n; ++i) {
        const char *name = x_Attr(VezGetChildNode(defs, i), "NAME");
        // A definition without a name could not be chosen or referred to, so it gets no option.
        if (!name) continue;
        const char *h = x_Html(name);
        ACGI_SBAppendFormatString(&options, "<option value=\"%s\">%s</option>\n", h, h);
    }
    ACGI_PrintTemplate<"CGA.Site.CacheRules.SessionCaching_Add.html">(options.data);
    ACGI_SBFree(&options);
    return 1;
}

int CGA_Site_CacheRules_SessionCaching_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_Answers a;
    if (!x_ReadAnswers(pairs, count, &a)) return 0;
    VezList *defs = nullptr;
    ACGI_GetList(doc, nullptr, "SESSIONDEF", &defs);
    // The chosen session decides where the policy goes: it is inserted under the parent of this
    // definition, in the same container, where x_DefIn finds the session by name.
    VezNode *def = ACGI_SearchListWithID(defs, "NAME", a.session);
    if (!def) return x_Fail(kNotFound);
    // Numbered over the whole document, so that a rule's reference names
    // one policy wherever it stands.
    char *id = ACGI_GenerateNewID(doc, nullptr, "SESSIONCACHINGRULE", "NAME", "sc");
    if (!id) return x_Fail("Unable to generate a reference for this policy");
    VezNode *policy = VezCreateElement(doc, "SESSIONCACHINGRULE");
    int ok = 1;
    if (!policy || !ACGI_InsertAfterNodesOfSameName(doc, VezGetParentNode(def), policy, 0))
        ok = x_Fail("Unable to add a new session caching policy.");
    else if (!x_SetAttr(doc, policy, "NAME", id))
        ok = x_Fail("Unable to set attribute: NAME");
    // The generated id belongs to this function and is released whether or not the insertion
    // worked. Nothing may use it after this line.
    wxmmFreeF(id, WXMM_COMMENT);
    if (!ok || !x_SetAnswers(doc, policy, a)) return 0;
    return x_Success(doc);
}

int CGA_Site_CacheRules_SessionCaching_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // The id is the policy's NAME, the same value that rules carry in SCREF.
    const char *id = ACGI_GetParamValue("rulevalue", pairs, count);
    if (!id) return x_Fail("No session caching rule is selected.");
    VezList *rules = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &rules);
    ACGI_SB list, name;
    ACGI_SBInit(&list);
    ACGI_SBInit(&name);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(rules, i);
        // The inner loop stops at the first reference that matches, so a rule naming the policy
        // twice is still listed once. A reference without SCREF ends the whole search with an
        // error page.
        for (VezNode *r = VezGetFirstElementChild(rule, "SESSIONCACHINGREF"); r;
             r = VezGetNextElementSibling(r, "SESSIONCACHINGREF")) {
            if (!x_Attr(r, "SCREF")) {
                ok = x_Fail(kNoScref);
                break;
            }
            if (!x_Is(r, "SCREF", id)) continue;
            if ((ok = GetSelectorStringOfRule(doc, rule, &name))) ACGI_SBAppendFormatString(&list, "%s<br>", x_Html(name.data));
            break;
        }
    }
    // Stays null until the rule search has succeeded. The later blocks use it only under ok, which
    // also requires that the policy was found and has a SESSIONNAME.
    VezNode *policy = nullptr;
    if (ok) {
        VezList *policies = nullptr;
        ACGI_GetList(doc, nullptr, "SESSIONCACHINGRULE", &policies);
        policy = ACGI_SearchListWithID(policies, "NAME", id);
        if (!policy) ok = x_Fail("No session policy has such a name");
        else if (!x_Attr(policy, "SESSIONNAME")) ok = x_Fail("The session name is missing from the config file");
    }
    const char *session = "";
    if (ok) {
        VezList *defs = nullptr;
        const uint32_t nd = ACGI_GetList(doc, nullptr, "SESSIONDEF", &defs);
        // All definitions are walked even after a match, so a nameless one anywhere stops the
        // form, and of several with the same name the last is taken.
        for (uint32_t i = 0; ok && i < nd; ++i) {
            const char *d = x_Attr(VezGetChildNode(defs, i), "NAME");
            if (!d) ok = x_Fail("The name of the session definition for this session caching policy could not be found");
            else if (x_Is(policy, "SESSIONNAME", d)) session = d;
        }
    }
    if (ok) {
        // Anything other than NO selects the yes choice, so exactly one button of each pair is
        // checked even when the attribute holds neither word.
        const int with = !x_Is(policy, "CACHEWITH", "NO"), without = !x_Is(policy, "CACHEWITHOUT", "NO"),
                  derived = !x_Is(policy, "WITHOUTCANBEDERIVED", "NO");
        const char *s = x_Html(session);
        ACGI_PrintTemplate<"CGA.Site.CacheRules.SessionCaching_Edit.html">(
            x_Html(id), list.data, s, with ? "checked" : "", with ? "" : "checked", without ? "checked" : "",
            without ? "" : "checked", derived ? "checked" : "", derived ? "" : "checked", s);
    }
    ACGI_SBFree(&list);
    ACGI_SBFree(&name);
    return ok;
}

int CGA_Site_CacheRules_SessionCaching_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *id = ACGI_GetParamValue("selectedRule", pairs, count);
    if (!id) return x_Fail("No session policy is specified.");
    x_Answers a;
    if (!x_ReadAnswers(pairs, count, &a)) return 0;
    VezList *policies = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SESSIONCACHINGRULE", &policies);
    VezNode *policy = nullptr;
    // The search ends at the first policy with the id. A nameless policy standing before it stops
    // the edit, while one standing after it is not looked at.
    for (uint32_t i = 0; i < n && !policy; ++i) {
        VezNode *p = VezGetChildNode(policies, i);
        if (!x_Attr(p, "NAME")) return x_Fail("The session caching rule could not be found");
        if (x_Is(p, "NAME", id)) policy = p;
    }
    if (!policy) return x_Fail(kNotFound);
    // The policy must keep naming a session the cache server can find
    // from where the policy stands.
    if (!x_PolicyCanUse(doc, VezGetParentNode(policy), a.session)) return x_Fail(kNotFound);
    if (!x_SetAnswers(doc, policy, a)) return 0;
    return x_Success(doc);
}

// The rules' references go with the policy: a reference to a policy that
// is gone would stop the cache server from reading the configuration.
int CGA_Site_CacheRules_SessionCaching_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *id = ACGI_GetParamValue("rulevalue", pairs, count);
    if (!id) return x_Fail("No session caching rule is selected.");
    VezList *refs = nullptr, *policies = nullptr;
    const uint32_t nr = ACGI_GetList(doc, nullptr, "SESSIONCACHINGREF", &refs);
    const uint32_t np = ACGI_GetList(doc, nullptr, "SESSIONCACHINGRULE", &policies);
    // All references are checked before anything is removed, so a damaged one refuses the deletion
    // while the tree is still whole.
    for (uint32_t j = 0; j < nr; ++j)
        if (!x_Attr(VezGetChildNode(refs, j), "SCREF")) return x_Fail(kNoScref);
    for (uint32_t i = 0; i < np; ++i) {
        VezNode *p = VezGetChildNode(policies, i);
        if (!x_Attr(p, "NAME")) return x_Fail("The session name is missing from the config file");
        if (!x_Is(p, "NAME", id)) continue;
        // References are removed first and the policy last. The loop goes on by index while nodes
        // leave the tree, so it depends on the list keeping its entries after a removal.
        for (uint32_t j = 0; j < nr; ++j) {
            VezNode *r = VezGetChildNode(refs, j);
            if (x_Is(r, "SCREF", id) && !VezRemoveChild(r)) return x_Fail("Caching rule cannot be removed.");
        }
        if (!VezRemoveChild(p)) return x_Fail("Caching rule cannot be removed.");
        return x_Success(doc);
    }
    // Reached only when no policy has the id, and in that case no reference has been removed
    // either.
    return x_Fail("Caching rule cannot be removed.");
}

}  // namespace marlposta
