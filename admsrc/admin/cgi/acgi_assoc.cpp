// The association window shared by seven kinds of caching policy: it lists
// every caching rule of the document in two lists, those that carry the
// chosen policy and the others, and attaches the policy to the rules
// posted from the second list or detaches it from those of the first.
// A rule is posted by its position among all CACHEABILITYRULEs of the
// document: two rules of the same display name stay two rules.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

const char *const kCGA_MVHeaderNames[5] = {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language",
                                           "User-Agent"};

const char *CGA_ParseHrefsOfRule(VezNode *rule)
{
    VezNode *p = rule ? VezGetFirstElementChild(rule, "PERSONALIZEDPAGESRULE") : nullptr;
    if (!p) return "";
    // The schema's default: an element without the attribute parses.
    const char *v = CGA_RuleAttr(p, "PARSEHREFS");
    return v ? v : "YES";
}

void x_GetSessionCachingShortDescription(VezNode *policy, ACGI_SB *sb)
{
    const char *session = CGA_RuleAttr(policy, "SESSIONNAME");
    ACGI_SBAppendFormatString(sb, "%s: ", session ? session : "");
    if (!CGA_RuleAttrIs(policy, "CACHEWITH", "YES")) ACGI_SBAppendString(sb, "no ");
    ACGI_SBAppendString(sb, "cache with session, ");
    if (!CGA_RuleAttrIs(policy, "CACHEWITHOUT", "YES")) ACGI_SBAppendString(sb, "no ");
    ACGI_SBAppendString(sb, "cache w/o session.");
}

namespace {
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/acgi_assoc";

int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}

int x_Same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// Per-rule answers of a kind: 1 yes, 0 no, -1 a fault of the document
// (the internal-error page follows).
struct x_Kind;
typedef int (*x_RuleTest)(VezCtx *doc, const x_Kind *kind, VezNode *rule);
typedef const char *(*x_RuleNote)(VezCtx *doc, const x_Kind *kind, VezNode *rule);
// 1 done, 0 after an error page.
typedef int (*x_RuleChange)(VezCtx *doc, const x_Kind *kind, VezNode *rule);

struct x_Kind {
    const char  *screen;      // the overview page's SCREEN_ID
    const char  *title;
    const char  *rulename;
    const char  *emptyMake, *emptyRemove;
    const char  *attribute;   // the attribute kinds: the rule's attribute
    const char  *value;       // the chosen code, header, PARSEHREFS or policy NAME
    VezNode     *policy;      // session caching: the chosen policy
    ACGI_SB      description;
    x_RuleTest   associated;
    x_RuleTest   offered;     // null: every other rule is offered
    x_RuleNote   note;
    x_RuleChange make, remove;
};

// ---------------------------------------------------------------------------
// The attribute kinds: compression, ESI propagation, HTTPS only.

int x_AttrAssociated(VezCtx *, const x_Kind *k, VezNode *rule) { return x_Is(rule, k->attribute, "YES"); }
int x_AttrMake(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    return x_SetAttr(doc, rule, k->attribute, "YES") ? 1 : x_Bug(__LINE__);
}
// Removal writes "NO": the rule then says it does not carry the policy,
// whatever a default would make of a missing attribute.
int x_AttrRemove(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    return x_SetAttr(doc, rule, k->attribute, "NO") ? 1 : x_Bug(__LINE__);
}
// A rule without COMPRESS="NO" compresses: the default applies it.
int x_CompressAssociated(VezCtx *, const x_Kind *, VezNode *rule) { return !x_Is(rule, "COMPRESS", "NO"); }
const char *x_CompressNote(VezCtx *, const x_Kind *, VezNode *rule)
{
    return x_Is(rule, "COMPRESS", "UNSET") ? "(No rule)" : "";
}
const char *x_NoNote(VezCtx *, const x_Kind *, VezNode *) { return ""; }

// ---------------------------------------------------------------------------
// Element kinds: error codes in HTTPERRORCACHINGRULE, headers in
// MULTIVERSIONHEADERSRULE.

// The rule's one container of the tag: 1 with it (or null), -1 when the
// rule has two, which the schema excludes.
int x_OneContainer(VezNode *rule, const char *tag, VezNode **container)
{
    *container = VezGetFirstElementChild(rule, tag);
    if (*container && VezGetNextElementSibling(*container, tag)) return -1;
    return 1;
}

// The first item of the container whose attribute matches the value: 1
// with it, 0 none, -1 an item without the attribute.  Header names are
// compared without case, as HTTP compares them.
int x_FindItem(VezNode *container, const char *tag, const char *attribute, const char *value, int anyCase,
               VezNode **item)
{
    *item = nullptr;
    for (VezNode *c = container ? VezGetFirstElementChild(container, tag) : nullptr; c;
         c = VezGetNextElementSibling(c, tag)) {
        const char *v = x_Attr(c, attribute);
        if (!v) return -1;
        if (anyCase ? strcasecmp(v, value) == 0 : strcmp(v, value) == 0) {
            *item = c;
            return 1;
        }
    }
    return 0;
}

struct x_Items {
    const char *container, *item, *attribute;
    int         anyCase;
    int         follows;            // names in schema order after the container
    const char *after[5];
};
const x_Items kErrorCodes = {"HTTPERRORCACHINGRULE", "HTTPCODE", "NUM", 0, 4,
                             {"EXPIRATIONREF", "MVCREF", "SESSIONCACHINGREF", "PERSONALIZEDPAGESRULE", nullptr}};
const x_Items kHeaders = {"MULTIVERSIONHEADERSRULE", "HTTPHEADER", "NAME", 1, 5,
                          {"HTTPERRORCACHINGRULE", "EXPIRATIONREF", "MVCREF", "SESSIONCACHINGREF",
                           "PERSONALIZEDPAGESRULE"}};

int x_ItemsAssociated(const x_Items &w, const x_Kind *k, VezNode *rule)
{
    VezNode *container = nullptr, *item = nullptr;
    if (x_OneContainer(rule, w.container, &container) < 0) return -1;
    return x_FindItem(container, w.item, w.attribute, k->value, w.anyCase, &item);
}

int x_ItemsMake(VezCtx *doc, const x_Items &w, const x_Kind *k, VezNode *rule, const char *insertFailed)
{
    VezNode *container = nullptr, *item = nullptr;
    if (x_OneContainer(rule, w.container, &container) < 0) return x_Bug(__LINE__);
    const int has = x_FindItem(container, w.item, w.attribute, k->value, w.anyCase, &item);
    if (has < 0) return x_Bug(__LINE__);
    if (has) return 1;
    if (!container) {
        container = VezCreateElement(doc, w.container);
        if (!container) return x_Fail(insertFailed);
        VezNode *in = w.follows == 4 ? ACGI_InsertAfterChildOfSameName(doc, rule, container, 4, w.after[0], w.after[1],
                                                                       w.after[2], w.after[3])
                                     : ACGI_InsertAfterChildOfSameName(doc, rule, container, 5, w.after[0], w.after[1],
                                                                       w.after[2], w.after[3], w.after[4]);
        if (!in) return x_Fail(insertFailed);
    }
    item = VezCreateElement(doc, w.item);
    if (!item || !x_SetAttr(doc, item, w.attribute, k->value) || VezAppendChild(doc, container, item) != 0)
        return x_Bug(__LINE__);
    return 1;
}

// An emptied container goes with its last item: an empty one would keep
// the rule apart from others for nothing.
int x_ItemsRemove(const x_Items &w, const x_Kind *k, VezNode *rule)
{
    VezNode *container = nullptr, *item = nullptr;
    if (x_OneContainer(rule, w.container, &container) < 0) return x_Bug(__LINE__);
    const int has = x_FindItem(container, w.item, w.attribute, k->value, w.anyCase, &item);
    if (has < 0) return x_Bug(__LINE__);
    if (!has) return 1;
    if (!VezRemoveChild(item)) return x_Bug(__LINE__);
    if (!VezGetFirstElementChild(container, w.item) && !VezRemoveChild(container)) return x_Bug(__LINE__);
    return 1;
}

int x_CodeAssociated(VezCtx *, const x_Kind *k, VezNode *rule) { return x_ItemsAssociated(kErrorCodes, k, rule); }
int x_CodeMake(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    return x_ItemsMake(doc, kErrorCodes, k, rule, "Could not insert a new HTTPERRORCACHINGRULE node");
}
int x_CodeRemove(VezCtx *, const x_Kind *k, VezNode *rule) { return x_ItemsRemove(kErrorCodes, k, rule); }
int x_HeaderAssociated(VezCtx *, const x_Kind *k, VezNode *rule) { return x_ItemsAssociated(kHeaders, k, rule); }
int x_HeaderMake(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    return x_ItemsMake(doc, kHeaders, k, rule, "Could not insert a new MULTIVERSIONHEADERSRULE node");
}
int x_HeaderRemove(VezCtx *, const x_Kind *k, VezNode *rule) { return x_ItemsRemove(kHeaders, k, rule); }

// ---------------------------------------------------------------------------
// Session-encoded URLs: the PARSEHREFS of the rule's PERSONALIZEDPAGESRULE.

int x_HrefsAssociated(VezCtx *, const x_Kind *k, VezNode *rule) { return x_Same(CGA_ParseHrefsOfRule(rule), k->value); }
const char *x_HrefsNote(VezCtx *, const x_Kind *k, VezNode *) { return x_Same(k->value, "NONE") ? "(No rule)" : ""; }
int x_HrefsMake(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    VezNode *p = VezGetFirstElementChild(rule, "PERSONALIZEDPAGESRULE");
    if (!p) {
        p = VezCreateElement(doc, "PERSONALIZEDPAGESRULE");
        if (!p || !ACGI_InsertAfterChildOfSameName(doc, rule, p, 0))
            return x_Fail("Cannot insert a new PERSONALIZEDPAGESRULE node");
    }
    return x_SetAttr(doc, p, "PARSEHREFS", k->value) ? 1 : x_Bug(__LINE__);
}
int x_HrefsRemove(VezCtx *, const x_Kind *, VezNode *rule)
{
    VezNode *p = VezGetFirstElementChild(rule, "PERSONALIZEDPAGESRULE");
    if (!p || VezGetNextElementSibling(p, "PERSONALIZEDPAGESRULE"))
        return x_Fail("Error in the number of PERSONALIZEDPAGESRULE nodes");
    return VezRemoveChild(p) ? 1 : x_Bug(__LINE__);
}

// ---------------------------------------------------------------------------
// Session caching: SESSIONCACHINGREFs naming SESSIONCACHINGRULEs.

// The site of a rule or policy: its grandparent when that is a SITE,
// else null (all sites).
VezNode *x_SiteOf(VezNode *element)
{
    VezNode *parent = element ? VezGetParentNode(element) : nullptr;
    VezNode *grand = parent ? VezGetParentNode(parent) : nullptr;
    const char *tag = grand ? static_cast<const char *>(VezGetNodeName(grand)) : nullptr;
    return x_Same(tag, "SITE") ? grand : nullptr;
}
int x_SameSite(VezNode *a, VezNode *b)
{
    const char *ua = x_Attr(a, "URL"), *ub = x_Attr(b, "URL");
    return x_Same(x_Attr(a, "NAME"), x_Attr(b, "NAME")) && x_Same(x_Attr(a, "PORT"), x_Attr(b, "PORT")) &&
           strcmp(ua ? ua : "", ub ? ub : "") == 0;
}

// The policy a reference of the rule names among the policies the rule
// may use: those of the first SESSIONS of the rule's grandparent.
VezNode *x_PolicyInScope(VezNode *rule, const char *name)
{
    VezNode *parent = VezGetParentNode(rule);
    VezNode *grand = parent ? VezGetParentNode(parent) : nullptr;
    VezNode *sessions = grand ? VezGetFirstElementChild(grand, "SESSIONS") : nullptr;
    for (VezNode *p = sessions ? VezGetFirstElementChild(sessions, "SESSIONCACHINGRULE") : nullptr; p;
         p = VezGetNextElementSibling(p, "SESSIONCACHINGRULE"))
        if (x_Is(p, "NAME", name)) return p;
    return nullptr;
}

// Whether the reference names another policy of the chosen one's session.
int x_OfSameSession(const x_Kind *k, VezNode *rule, VezNode *ref)
{
    VezNode *other = x_PolicyInScope(rule, x_Attr(ref, "SCREF"));
    return other && x_Same(x_Attr(other, "SESSIONNAME"), x_Attr(k->policy, "SESSIONNAME"));
}

const char kNoScref[] = "Cannot find the SCREF in config file for this session caching policy.";

int x_ScAssociated(VezCtx *, const x_Kind *k, VezNode *rule)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "SESSIONCACHINGREF"); r;
         r = VezGetNextElementSibling(r, "SESSIONCACHINGREF")) {
        if (!x_Attr(r, "SCREF")) return -2;
        if (x_Is(r, "SCREF", k->value)) return 1;
    }
    return 0;
}
// A policy of a site serves only that site's rules, which alone can
// resolve it; a policy for all sites serves every rule.
int x_ScOffered(VezCtx *, const x_Kind *k, VezNode *rule)
{
    VezNode *site = x_SiteOf(k->policy);
    if (!site) return 1;
    VezNode *own = x_SiteOf(rule);
    return own && x_SameSite(own, site);
}
const char *x_ScNote(VezCtx *, const x_Kind *k, VezNode *rule)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "SESSIONCACHINGREF"); r;
         r = VezGetNextElementSibling(r, "SESSIONCACHINGREF"))
        if (x_OfSameSession(k, rule, r)) return " (with another policy of the same session)";
    return "";
}
// One policy per session and rule: the references to the session's
// policies go, this one's own included, before the new one is added.
int x_ScMake(VezCtx *doc, const x_Kind *k, VezNode *rule)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "SESSIONCACHINGREF"); r;) {
        VezNode *next = VezGetNextElementSibling(r, "SESSIONCACHINGREF");
        if (!x_Attr(r, "SCREF")) return x_Fail(kNoScref);
        if ((x_Is(r, "SCREF", k->value) || x_OfSameSession(k, rule, r)) && !VezRemoveChild(r)) return x_Bug(__LINE__);
        r = next;
    }
    VezNode *ref = VezCreateElement(doc, "SESSIONCACHINGREF");
    if (!ref || !x_SetAttr(doc, ref, "SCREF", k->value) ||
        !ACGI_InsertAfterChildOfSameName(doc, rule, ref, 1, "PERSONALIZEDPAGESRULE"))
        return x_Fail("Cannot insert a new SESSIONCACHINGREF node");
    return 1;
}
int x_ScRemove(VezCtx *, const x_Kind *k, VezNode *rule)
{
    for (VezNode *r = VezGetFirstElementChild(rule, "SESSIONCACHINGREF"); r;
         r = VezGetNextElementSibling(r, "SESSIONCACHINGREF"))
        if (x_Is(r, "SCREF", k->value)) return VezRemoveChild(r) ? 1 : x_Bug(__LINE__);
    return 1;
}

// ---------------------------------------------------------------------------
// The window and the changes, alike for every kind.

// A posted rule position: 1 with it, 0 when the text is none.
int x_Position(const char *text, uint32_t *position)
{
    if (!text || *text < '0' || *text > '9') return 0;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (*end || v > 0x7FFFFFFFUL) return 0;
    *position = static_cast<uint32_t>(v);
    return 1;
}

int x_Window(VezCtx *doc, x_Kind *k)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &list);
    ACGI_SB assoc, others, name, help;
    for (ACGI_SB *s : {&assoc, &others, &name, &help}) ACGI_SBInit(s);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(list, i);
        if (!rule) {
            ok = x_Bug(__LINE__);
            break;
        }
        if (!GetSelectorStringOfRule(doc, rule, &name)) {
            ok = 0;
            break;
        }
        const int has = k->associated(doc, k, rule);
        if (has == -2) {
            ok = x_Fail(kNoScref);
            break;
        }
        if (has < 0) {
            ok = x_Bug(__LINE__);
            break;
        }
        if (!has && k->offered && !k->offered(doc, k, rule)) continue;
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.URLAssociation.Row.html">(
            has ? &assoc : &others, static_cast<int>(i), x_Html(name.data), has ? "" : k->note(doc, k, rule));
    }
    if (ok) {
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        ACGI_PrintTemplate<"CGA.Site.CacheRules.URLAssociation.html">(
            k->title, help.data, k->title, x_Html(k->description.data), assoc.data, others.data, k->screen,
            k->rulename, x_Html(k->value ? k->value : ""));
    }
    for (ACGI_SB *s : {&assoc, &others, &name, &help}) ACGI_SBFree(s);
    return ok;
}

// Applies the make or remove column to the posted rules, each once; the
// document is saved once after all of them.
int x_Change(VezCtx *doc, x_Kind *k, char **values, int found, int mode)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &list);
    char *done = n ? static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(n), nullptr, WXMM_COMMENT))
                   : nullptr;
    if (done) memset(done, 0, n);
    int ok = 1, changed = 0;
    for (int i = 0; ok && i < found; ++i) {
        uint32_t position = 0;
        if (!x_Position(values[i], &position) || position >= n || done[position]) continue;
        done[position] = 1;
        VezNode *rule = VezGetChildNode(list, position);
        if (!rule) {
            ok = x_Bug(__LINE__);
            break;
        }
        // Only the rules the window offers may take the policy.
        if (mode == CGA_AssocMake && k->offered && !k->offered(doc, k, rule)) continue;
        ok = mode == CGA_AssocMake ? k->make(doc, k, rule) : k->remove(doc, k, rule);
        ++changed;
    }
    if (done) wxmmFreeF(done, WXMM_COMMENT);
    if (!ok || !ACGI_WriteXMLFile(doc)) return 0;
    if (changed) ACGI_PrintTemplate<"CGA.Success.html">();
    else
        ACGI_PrintTemplate<"CGA.Success_with_Callback.html">(
            "No selected rule could take the change: the configuration is unchanged.");
    return 1;
}

// The three modes of one kind once its choice is read.
int x_Run(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode, x_Kind *k)
{
    if (mode == CGA_AssocShow) return x_Window(doc, k);
    int found = 0;
    char **values = ACGI_GetAllParamValues(mode == CGA_AssocMake ? "NonAssocList" : "AssocList", pairs, count, &found);
    if (!values) return x_Fail(mode == CGA_AssocMake ? k->emptyMake : k->emptyRemove);
    const int ok = x_Change(doc, k, values, found, mode);
    ADTA_FreeArrayBuf(values);
    return ok;
}

// The list check comes before the choice on make and remove.
int x_ListMissing(ACGI_NVPair *pairs, int count, int mode, const x_Kind *k)
{
    if (mode == CGA_AssocShow) return 0;
    if (ACGI_GetParamExists(mode == CGA_AssocMake ? "NonAssocList" : "AssocList", pairs, count)) return 0;
    x_Fail(mode == CGA_AssocMake ? k->emptyMake : k->emptyRemove);
    return 1;
}

int x_Finish(x_Kind *k, int result)
{
    ACGI_SBFree(&k->description);
    return result;
}

void x_Start(x_Kind *k, const char *screen, const char *title, const char *rulename, const char *emptyMake, const char *emptyRemove)
{
    memset(k, 0, sizeof *k);
    k->screen = screen;
    k->title = title;
    k->rulename = rulename;
    k->emptyMake = emptyMake;
    k->emptyRemove = emptyRemove;
    k->note = x_NoNote;
    ACGI_SBInit(&k->description);
}

const char kUrlMake[] = "No URL has been selected to be added into this association.";
const char kUrlRemove[] = "No URL has been selected to be removed from this association.";

int x_AttrKind(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode, const char *screen, const char *title, const char *description,
               const char *attribute, const char *rulename, const char *rulevalue, const char *emptyMake,
               const char *emptyRemove, x_RuleNote note, x_RuleTest associated = x_AttrAssociated)
{
    x_Kind k;
    x_Start(&k, screen, title, rulename, emptyMake, emptyRemove);
    k.attribute = attribute;
    k.value = rulevalue;
    k.associated = associated;
    k.make = x_AttrMake;
    k.remove = x_AttrRemove;
    if (note) k.note = note;
    ACGI_SBAppendString(&k.description, description);
    return x_Finish(&k, x_Run(doc, pairs, count, mode, &k));
}

int x_SessionCaching(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    x_Kind k;
    x_Start(&k, "CGA.Site.CacheRules.SessionCaching", "Session Caching Policy", "NUM", "No Association selected to make.", "No Association selected to remove.");
    if (x_ListMissing(pairs, count, mode, &k)) return x_Finish(&k, 0);
    k.value = ACGI_GetParamValue("rulevalue", pairs, count);
    if (!k.value) return x_Finish(&k, x_Fail("No rule has been selected."));
    VezList *list = nullptr;
    ACGI_GetList(doc, nullptr, "SESSIONCACHINGRULE", &list);
    k.policy = ACGI_SearchListWithID(list, "NAME", k.value);
    // A name no policy carries would leave the rules pointing nowhere.
    if (!k.policy) return x_Finish(&k, x_Fail("Specified session policy not found"));
    if (!x_Attr(k.policy, "SESSIONNAME")) return x_Finish(&k, x_Fail("The name for this session caching rule is missing."));
    ACGI_SBAppendString(&k.description, "Session caching policy: ");
    x_GetSessionCachingShortDescription(k.policy, &k.description);
    k.associated = x_ScAssociated;
    k.offered = x_ScOffered;
    k.note = x_ScNote;
    k.make = x_ScMake;
    k.remove = x_ScRemove;
    return x_Finish(&k, x_Run(doc, pairs, count, mode, &k));
}

// The kinds in the order the window's handlers test them.
struct x_Dispatch {
    const char *screen;
    int (*action)(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
};
const x_Dispatch kKinds[] = {
    {"CGA.Site.CacheRules.MVHeaders", CGA_Site_CacheRules_URLAssociation_MVHeaders_Action},
    {"CGA.Site.CacheRules.SessionCaching", x_SessionCaching},
    {"CGA.Site.CacheRules.PersonalizedPages", CGA_Site_CacheRules_URLAssociation_PersonalizedPages_Action},
    {"CGA.Site.CacheRules.HTTPErrorCaching", CGA_Site_CacheRules_URLAssociation_ErrorCaching_Action},
    {"CGA.Site.CacheRules.Compression", CGA_Site_CacheRules_URLAssociation_Compression_Action},
    {"CGA.Site.CacheRules.ESI", CGA_Site_CacheRules_URLAssociation_ESI_Action},
    {"CGA.Site.CacheRules.SSLONLY", CGA_Site_CacheRules_URLAssociation_SSLONLY_Action},
};

int x_ByScreen(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *field, int mode)
{
    const char *screen = ACGI_GetParamValue(field, pairs, count);
    if (!screen) return x_Fail("Missing referring screen information for URL Association window.");
    for (const x_Dispatch &d : kKinds)
        if (strcmp(d.screen, screen) == 0) return d.action(doc, pairs, count, mode);
    return x_Fail("Invalid Screen Reference for URL Association window.");
}
}  // namespace

int CGA_Site_CacheRules_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ByScreen(doc, pairs, count, "SCREEN_ID", CGA_AssocShow);
}

int CGA_Site_CacheRules_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ByScreen(doc, pairs, count, "REFSCREEN_ID", CGA_AssocMake);
}

int CGA_Site_CacheRules_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ByScreen(doc, pairs, count, "REFSCREEN_ID", CGA_AssocRemove);
}

int CGA_Site_CacheRules_URLAssociation_Compression_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    return x_AttrKind(doc, pairs, count, mode, "CGA.Site.CacheRules.Compression", "Compression Policy", "Compress for all browsers", "COMPRESS", "", "",
                      "No selector is selected to make association.", "No selector is selected to remove association.",
                      x_CompressNote, x_CompressAssociated);
}

int CGA_Site_CacheRules_URLAssociation_ESI_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    return x_AttrKind(doc, pairs, count, mode, "CGA.Site.CacheRules.ESI", "ESI Propagation Policy",
                      "ESI propagation policy: propagate ESI tags to clients", "CANOUTPUTESI", "CANOUTPUTESI", "YES",
                      kUrlMake, kUrlRemove, nullptr);
}

int CGA_Site_CacheRules_URLAssociation_SSLONLY_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    return x_AttrKind(doc, pairs, count, mode, "CGA.Site.CacheRules.SSLONLY", "SSL", "HTTPS Only policy: YES", "SSLONLY", "SSLONLY", "YES", kUrlMake,
                      kUrlRemove, nullptr);
}

int CGA_Site_CacheRules_URLAssociation_ErrorCaching_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    x_Kind k;
    x_Start(&k, "CGA.Site.CacheRules.HTTPErrorCaching", "HTTP Error Caching", "NUM", kUrlMake, kUrlRemove);
    if (x_ListMissing(pairs, count, mode, &k)) return x_Finish(&k, 0);
    k.value = ACGI_GetParamValue("rulevalue", pairs, count);
    // The overview's last row posts the code chosen in its selection.
    if (x_Same(k.value, "SelectRule")) k.value = ACGI_GetParamValue("select", pairs, count);
    if (!k.value) return x_Finish(&k, x_Fail("No rule is selected."));
    ACGI_SBAppendFormatString(&k.description, "Error caching policy: HTTP ErrorCode = %s", k.value);
    k.associated = x_CodeAssociated;
    k.make = x_CodeMake;
    k.remove = x_CodeRemove;
    return x_Finish(&k, x_Run(doc, pairs, count, mode, &k));
}

int CGA_Site_CacheRules_URLAssociation_MVHeaders_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    x_Kind k;
    x_Start(&k, "CGA.Site.CacheRules.MVHeaders", "Header", "NAME", kUrlMake, kUrlRemove);
    if (x_ListMissing(pairs, count, mode, &k)) return x_Finish(&k, 0);
    k.value = ACGI_GetParamValue("rulevalue", pairs, count);
    if (!k.value) return x_Finish(&k, x_Fail("No HTTP header rule is selected."));
    ACGI_SBAppendFormatString(&k.description, "Multiple objects with the same selectors by HTTP header: %s", k.value);
    k.associated = x_HeaderAssociated;
    k.make = x_HeaderMake;
    k.remove = x_HeaderRemove;
    return x_Finish(&k, x_Run(doc, pairs, count, mode, &k));
}

int CGA_Site_CacheRules_URLAssociation_PersonalizedPages_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode)
{
    x_Kind k;
    x_Start(&k, "CGA.Site.CacheRules.PersonalizedPages", "Session-Encoded URL", "PARSEHREFS", "No rule is selected to make association.",
            "No rule is selected to remove association.");
    if (x_ListMissing(pairs, count, mode, &k)) return x_Finish(&k, 0);
    k.value = ACGI_GetParamValue("rulevalue", pairs, count);
    if (!k.value) return x_Finish(&k, x_Fail("No policy is selected to be associated with a rule"));
    ACGI_SBAppendFormatString(&k.description, "Parse for session-encoded URLs: %s", k.value);
    k.associated = x_HrefsAssociated;
    k.note = x_HrefsNote;
    k.make = x_HrefsMake;
    k.remove = x_HrefsRemove;
    return x_Finish(&k, x_Run(doc, pairs, count, mode, &k));
}

}  // namespace marlposta
