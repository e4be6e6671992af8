// Session binding: which origin server keeps the requests of one user
// session.  The list shows the binding of every site and of the default
// for all sites (row 0; sites are rows 1 to n in document order); the
// edit form and its submission change one of them.  A binding names only
// a session definition the cache server can find from where the binding
// stands: the row's own or one for all sites.
#include "admin/cgi/acgi.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vek.h"

namespace marlposta {

namespace {
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/acgi_sessbind";
const char kDisabled[] = "<font color='#FF0000'>(disabled)</font>";
const char kDefaultBinding[] = "Default Session Binding";
const char kNoDefinition[] = "Can't find matching session definition";

int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}

// The row a form's site_id names, a decimal number from 0 to the number
// of sites, with the list of sites: 1, or 0 after the error page.
int x_Row(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *missing, const char *illegal, VezList **sites,
          long *row)
{
    const char *text = ACGI_GetParamValue("site_id", pairs, count);
    if (!text) return x_Fail(missing);
    const uint32_t n = ACGI_GetList(doc, nullptr, "SITE", sites);
    char *end = nullptr;
    *row = *text >= '0' && *text <= '9' ? strtol(text, &end, 10) : -1;
    if (*row < 0 || *end || static_cast<unsigned long>(*row) > n) return x_Fail(illegal);
    return 1;
}

VezNode *x_Global(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES"); }
VezNode *x_DefaultContainer(VezCtx *doc)
{
    VezNode *g = x_Global(doc);
    return g ? VezGetFirstElementChild(g, "SESSIONS") : nullptr;
}

// The leading run of SESSIONDEF children holds the definitions.
VezNode *x_FindDefinition(VezNode *sessions, const char *name)
{
    for (VezNode *c = sessions ? VezGetFirstElementChild(sessions, nullptr) : nullptr; c;
         c = VezGetNextElementSibling(c, nullptr)) {
        if (strcmp(static_cast<const char *>(VezGetNodeName(c)), "SESSIONDEF") != 0) break;
        if (x_Is(c, "NAME", name)) return c;
    }
    return nullptr;
}

// The mechanism as the cache server reads it: "SBCK" when not given.
const char *x_Mechanism(VezNode *binding)
{
    const char *m = x_Attr(binding, "SBMECHANISM");
    return m ? m : "SBCK";
}

const char *x_BindingText(const char *mechanism, int named, int site)
{
    const char *fallback = site ? kDefaultBinding : kDisabled;
    if (named) {
        if (!strcmp(mechanism, "SBCK")) return "Cookie Based";
        if (!strcmp(mechanism, "SBTB")) return "Internal-Tracking";
        if (!strcmp(mechanism, "SBST")) return "Session Binding ZEB";
        return fallback;
    }
    if (!strcmp(mechanism, "NONE")) return kDisabled;
    if (!strcmp(mechanism, "SBCK")) return "Cookie based with any Set-Cookie";
    return fallback;
}

// One row of the list: 1, or 0 after the error page.
int x_AppendRow(VezNode *sessions, VezNode *defaults, int row, const char *name, ACGI_SB *rows)
{
    VezNode *binding = sessions ? VezGetFirstElementChild(sessions, "ORIGINSERVERBINDING") : nullptr;
    const int site = row > 0;
    const char *session = x_Attr(binding, "SESSIONNAME");
    const char *text = binding ? x_BindingText(x_Mechanism(binding), session && *session, site)
                               : site ? kDefaultBinding : kDisabled;
    const char *shown = "n/a", *scope = "";
    if (binding && session && *session) {
        VezNode *own = sessions != defaults ? x_FindDefinition(sessions, session) : nullptr;
        if (!own) {
            if (!x_FindDefinition(defaults, session)) return x_Fail(kNoDefinition);
            scope = "<font size=\"-1\">(for All Sites)</font>";
        }
        shown = x_Html(session);
    }
    ACGI_SBAppendTemplate<"CGA_SessionBinding_Row.html">(rows, row, row, row, name, text, shown, scope);
    return 1;
}
}  // namespace

int x_DisplaySessionDefinitions(VezCtx *doc, VezNode *sessions, const char *current, ACGI_SB *sb)
{
    if (!x_Global(doc)) return x_Fail("Missing required GLOBALCACHINGRULES element");
    VezNode *defaults = x_DefaultContainer(doc);
    VezNode *lists[2] = {sessions, sessions != defaults ? defaults : nullptr};
    for (int k = 0; k < 2; ++k) {
        if (!lists[k]) continue;
        if (k == 1) ACGI_SBAppendString(sb, "<option disabled='disabled'>-- For all sites --</option>\n");
        for (VezNode *c = VezGetFirstElementChild(lists[k], nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
            if (strcmp(static_cast<const char *>(VezGetNodeName(c)), "SESSIONDEF") != 0) break;
            const char *name = x_Attr(c, "NAME");
            if (!name) return x_Bug(__LINE__);
            const char *h = x_Html(name);
            ACGI_SBAppendFormatString(sb, "<option value=\"%s\" %s>%s</option>\n", h,
                                      current && !strcmp(current, name) ? "selected" : "", h);
        }
    }
    return 1;
}

int CGA_SessionBinding_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    if (!x_Global(doc)) return x_Bug(__LINE__);
    // A document without SESSIONS (the schema leaves them out) binds no
    // session: its rows show the defaults.
    VezNode *defaults = x_DefaultContainer(doc);
    VezList *sites = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SITE", &sites);
    ACGI_SB rows, name, help;
    for (ACGI_SB *s : {&rows, &name, &help}) ACGI_SBInit(s);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *site = VezGetChildNode(sites, i);
        ACGI_SBResetString(&name);
        if (!(ok = CGA_Site_GenName(site, &name))) break;
        ok = x_AppendRow(VezGetFirstElementChild(site, "SESSIONS"), defaults, static_cast<int>(i + 1), x_Html(name.data),
                         &rows);
    }
    if (ok) ok = x_AppendRow(defaults, defaults, 0, "<b><i>Default Session Binding</i></b>", &rows);
    if (ok) {
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        ACGI_PrintTemplate<"CGA_SessionBinding_Show.html">(
            help.data,
            "<script>function acgiChosen(f) { var r = f.site_id; if (r && r.length === undefined) r = [r]; "
            "for (var i = 0; r && i < r.length; ++i) if (r[i].checked) return true; "
            "alert('You must select a site'); return false; }</script>",
            "<style>#bindings td { padding: 2px 6px; }</style>", rows.data);
    }
    for (ACGI_SB *s : {&rows, &name, &help}) ACGI_SBFree(s);
    return ok;
}

int CGA_SessionBinding_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezList *sites = nullptr;
    long row = 0;
    if (!x_Row(doc, pairs, count, "No row selected for Editing", "Illegal site selected", &sites, &row)) return 0;
    ACGI_SB name, options, help;
    for (ACGI_SB *s : {&name, &options, &help}) ACGI_SBInit(s);
    VezNode *sessions = nullptr;
    const char *mechanism = nullptr;
    int ok = 1;
    if (row > 0) {
        VezNode *site = VezGetChildNode(sites, static_cast<uint32_t>(row - 1));
        if ((ok = CGA_Site_GenName(site, &name))) {
            const char *h = x_Html(name.data);
            ACGI_SBResetString(&name);
            ACGI_SBAppendString(&name, h);
        }
        sessions = VezGetFirstElementChild(site, "SESSIONS");
        mechanism = "GLOBAL";
    } else {
        if (!x_Global(doc)) ok = x_Bug(__LINE__);
        ACGI_SBAppendString(&name, "<i><b>Default Session Binding</b></i>");
        sessions = x_DefaultContainer(doc);
        mechanism = "NONE";
    }
    const char *session = nullptr;
    if (VezNode *binding = sessions ? VezGetFirstElementChild(sessions, "ORIGINSERVERBINDING") : nullptr) {
        session = x_Attr(binding, "SESSIONNAME");
        mechanism = x_Mechanism(binding);
    }
    const char *checked = !strcmp(mechanism, "GLOBAL") && row > 0                  ? "GLOBAL"
                          : !strcmp(mechanism, "NONE") || !strcmp(mechanism, "GLOBAL") ? "NONE"
                          : !session || !*session                                  ? "ANYSETCOOKIE"
                                                                                   : "COOKIE";
    if (ok) ok = x_DisplaySessionDefinitions(doc, sessions, session, &options);
    if (ok) {
        const auto on = [checked](const char *value) { return strcmp(checked, value) == 0 ? "checked" : ""; };
        const auto sel = [mechanism](const char *value) { return strcmp(mechanism, value) == 0 ? "selected" : ""; };
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        // The default has no default to fall back to: its form leaves the
        // choice out.
        ACGI_PrintTemplate<"CGA_SessionBinding_Edit.html">(
            help.data, name.data, static_cast<int>(row), row > 0 ? "" : "<!-- ", on("GLOBAL"), row > 0 ? "" : " -->",
            on("NONE"), on("ANYSETCOOKIE"), on("COOKIE"), options.data, sel("SBCK"), sel("SBTB"), sel("SBST"));
    }
    for (ACGI_SB *s : {&name, &options, &help}) ACGI_SBFree(s);
    return ok;
}

int CGA_SessionBinding_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezList *sites = nullptr;
    long row = 0;
    if (!x_Row(doc, pairs, count, "Illegal site selection", "Illegal site reference", &sites, &row)) return 0;
    VezNode *owner = row > 0 ? VezGetChildNode(sites, static_cast<uint32_t>(row - 1)) : x_Global(doc);
    if (!owner) return x_Bug(__LINE__);
    VezNode *defaults = x_DefaultContainer(doc);
    VezNode *sessions = VezGetFirstElementChild(owner, "SESSIONS");

    const char *type = ACGI_GetParamValue("binding_type", pairs, count);
    const char *mechanism = nullptr, *definition = "";
    if (!type) {
        return x_Fail("Illegal session binding mechanism");
    } else if (!strcmp(type, "GLOBAL") || !strcmp(type, "NONE")) {
        mechanism = type;
    } else if (!strcmp(type, "ANYSETCOOKIE")) {
        mechanism = "SBCK";
    } else if (!strcmp(type, "COOKIE")) {
        mechanism = ACGI_GetParamValue("sbMechanism", pairs, count);
        definition = ACGI_GetParamValue("sessionDef", pairs, count);
        if (!definition) definition = "";
        if (!mechanism || (strcmp(mechanism, "SBCK") && strcmp(mechanism, "SBTB") && strcmp(mechanism, "SBST")))
            return x_Fail("Illegal session binding mechanism");
        // Tracking and binding through the application server follow a
        // defined session; only the cookie binding can do without one.
        if (*definition ? !x_FindDefinition(sessions, definition) && !x_FindDefinition(defaults, definition)
                        : strcmp(mechanism, "SBCK") != 0)
            return x_Fail(kNoDefinition);
    } else {
        return x_Fail("Illegal session binding mechanism");
    }

    // An owner without SESSIONS (the schema leaves them out) gets them
    // where the schema puts them.
    if (!sessions && !(sessions = x_MakeSessions(doc, pairs, count, row == 0))) return x_Bug(__LINE__);
    VezNode *binding = VezGetFirstElementChild(sessions, "ORIGINSERVERBINDING");
    if (!binding) {
        binding = VezCreateElement(doc, "ORIGINSERVERBINDING");
        if (!binding || !ACGI_InsertAfterChildOfSameName(doc, sessions, binding, 1, "SESSIONCACHINGRULE"))
            return x_Bug(__LINE__);
    }
    if (!x_SetAttr(doc, binding, "SBMECHANISM", mechanism)) return x_Bug(__LINE__);
    if (*definition) {
        if (!x_SetAttr(doc, binding, "SESSIONNAME", definition)) return x_Bug(__LINE__);
    } else if (x_Attr(binding, "SESSIONNAME")) {
        VezRemoveAttribute(binding, "SESSIONNAME");
    }
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
