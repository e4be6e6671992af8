// Session definitions of a site and of all sites: the page that lists both
// (the site's rows first, numbered from 0, the global ones numbered on),
// the forms that add and edit one, and its deletion, refused while a
// session binding or a session caching policy names it.  A rename carries
// the new name into the bindings and policies that named the old one.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_HtmlOrSpace = &CGA_RuleHtmlOrSpace;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/CGA_Sessions";
const char kOneWord[] = "Please enter a valid string for at least one of the following input fields: Cookie Name or URL "
                        "or POST Body Parameter.";
const char *const kReferrers[] = {"ORIGINSERVERBINDING", "SESSIONCACHINGRULE"};

int x_Bug(int line)
{
    AdminReportBug(line, kSource);
    return 0;
}
int x_Blank(const char *text)
{
    if (!text) return 1;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return 0;
    return 1;
}
VezNode *x_GlobalSessions(VezCtx *doc)
{
    return ACGI_GetFirstChildByNameOfParent(doc, ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES"), "SESSIONS");
}
VezNode *x_NthDef(VezNode *sessions, int32_t position)
{
    if (position < 0) return nullptr;
    VezNode *d = sessions ? VezGetFirstElementChild(sessions, "SESSIONDEF") : nullptr;
    for (int32_t i = 0; d && i < position; ++i) d = VezGetNextElementSibling(d, "SESSIONDEF");
    return d;
}

// The rows of one table; the number of rows appended.
int32_t x_Rows(VezNode *sessions, int32_t first, const char *summary, ACGI_SB *sb)
{
    int32_t n = 0;
    for (VezNode *d = sessions ? VezGetFirstElementChild(sessions, "SESSIONDEF") : nullptr; d;
         d = VezGetNextElementSibling(d, "SESSIONDEF")) {
        if (n == 0) ACGI_SBAppendTemplate<"CGA.Site.Session.Defs_Header.html">(sb, summary);
        const int row = first + n++;
        ACGI_SBAppendTemplate<"CGA.Site.Session.DefsStart_Row.html">(
            sb, row, row, row, x_HtmlOrSpace(x_Attr(d, "NAME")), x_HtmlOrSpace(x_Attr(d, "COOKIENAME")),
            x_HtmlOrSpace(x_Attr(d, "URLPARAM")), x_HtmlOrSpace(x_Attr(d, "DEFAULTVALUE")),
            x_HtmlOrSpace(x_Attr(d, "COMMENT")));
    }
    if (n) ACGI_SBAppendTemplate<"CGA.EndTable.html">(sb);
    else ACGI_SBAppendTemplate<"CGA.Site.Session.Defs_None.html">(sb);
    return n;
}

// The four texts the add and edit forms post after the name; 0 after the
// page.  The edit form's messages end with a blank.
int x_ReadFields(ACGI_NVPair *pairs, int count, int edit, const char **cookie, const char **param, const char **def,
                 const char **comment)
{
    *cookie = ACGI_GetParamValue("cookiename", pairs, count);
    if (!*cookie) return x_Fail(edit ? "No cookiename in the query string " : "No cookiename in the query string");
    *param = ACGI_GetParamValue("urlparameter", pairs, count);
    if (!*param) return x_Fail(edit ? "No urlparameter in the query string " : "No urlparameter in the query string");
    if (!AdminCheckWord(*cookie) && !AdminCheckWord(*param)) return x_Fail(kOneWord);
    *def = ACGI_GetParamValue("defaultvalue", pairs, count);
    if (!*def) return x_Fail(edit ? "No defaultvalue in the query string " : "No defaultvalue in the query string");
    *comment = ACGI_GetParamValue("comment", pairs, count);
    if (!*comment) return x_Fail(edit ? "No comment in the query string " : "No comment in the query string");
    return 1;
}

// Sets or removes the optional attributes of a definition from the form.
int x_SetFields(VezCtx *doc, VezNode *d, const char *cookie, const char *param, const char *def, const char *comment)
{
    const struct {
        const char *name, *value;
        int         keep;
    } fields[] = {{"COOKIENAME", cookie, AdminCheckWord(cookie)},
                  {"URLPARAM", param, AdminCheckWord(param)},
                  {"DEFAULTVALUE", def, !x_Blank(def)},
                  {"COMMENT", comment, !x_Blank(comment)}};
    for (const auto &f : fields) {
        if (VezHasAttribute(d, f.name)) (void)VezRemoveAttribute(d, f.name);
        if (f.keep && !x_SetAttr(doc, d, f.name, f.value)) return 0;
    }
    return 1;
}

// The elements that name a session, in the whole document.
int x_Referenced(VezCtx *doc, const char *tag, const char *name)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, tag, &list);
    for (uint32_t i = 0; i < n; ++i)
        if (x_Is(VezGetChildNode(list, i), "SESSIONNAME", name)) return 1;
    return 0;
}
int x_DefsNamed(VezCtx *doc, const char *name)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SESSIONDEF", &list);
    int same = 0;
    for (uint32_t i = 0; i < n; ++i) same += x_Is(VezGetChildNode(list, i), "NAME", name);
    return same;
}
}  // namespace

// The list a first definition goes into may have no SESSIONS element
// yet (the schema leaves it out): it is made where the schema puts it.
VezNode *x_MakeSessions(VezCtx *doc, ACGI_NVPair *pairs, int count, int global)
{
    VezNode *owner = nullptr;
    if (global) {
        owner = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    } else {
        const char *sid = ACGI_GetParamValue("site_id", pairs, count);
        const long s = sid ? strtol(sid, nullptr, 10) : 0;
        if (s >= 1 && s <= 0x7FFFFFFFL) owner = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(s));
    }
    if (!owner) return nullptr;
    VezNode *sessions = VezCreateElement(doc, "SESSIONS");
    if (!sessions) return nullptr;
    VezNode *placed = global ? ACGI_InsertAfterChildOfSameName(doc, owner, sessions, 4, "EXPIRATION", "MULTIVERSIONCOOKIES",
                                                               "CACHEABILITY", "MAXCACHEABLECONTENTLENGTH")
                             : ACGI_InsertAfterChildOfSameName(doc, owner, sessions, 4, "CACHEABILITY", "ACCESSLOG",
                                                               "VINDLERINSTRUMENTATION", "VHOSTMAPREF");
    return placed ? sessions : nullptr;
}

int IsDuplicateSessionName(VezCtx *doc, VezNode *sessions, int32_t skip, const char *name)
{
    (void)doc;
    int32_t i = 0;
    for (VezNode *d = sessions ? VezGetFirstElementChild(sessions, "SESSIONDEF") : nullptr; d;
         d = VezGetNextElementSibling(d, "SESSIONDEF"), ++i)
        if (i != skip && x_Is(d, "NAME", name)) return 1;
    return 0;
}

int thisAddSessionRow_x(VezCtx *doc, VezNode *sessions, const char *name, const char *cookieName, const char *parameter,
                        const char *defaultValue, const char *comment)
{
    if (!AdminCheckWord(cookieName) && !AdminCheckWord(parameter)) return -1;
    VezNode *d = VezCreateElement(doc, "SESSIONDEF");
    if (!d || !x_SetAttr(doc, d, "NAME", name) || !x_SetFields(doc, d, cookieName, parameter, defaultValue, comment))
        return -1;
    if (!ACGI_InsertAfterChildOfSameName(doc, sessions, d, 2, "ORIGINSERVERBINDING", "SESSIONCACHINGRULE")) return -1;
    return 0;
}

int ModifySessionRow_x(VezCtx *doc, VezNode *sessions, int32_t position, const char *name, const char *cookieName,
                       const char *parameter, const char *defaultValue, const char *comment)
{
    if (!AdminCheckWord(cookieName) && !AdminCheckWord(parameter)) return -1;
    VezNode *d = x_NthDef(sessions, position);
    if (!d || !x_SetAttr(doc, d, "NAME", name) || !x_SetFields(doc, d, cookieName, parameter, defaultValue, comment))
        return -1;
    return 0;
}

int CGA_Site_Session_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezList *sites = nullptr;
    const uint32_t siteCount = ACGI_GetList(doc, nullptr, "SITE", &sites);
    int32_t siteId = 0;
    VezNode *site = ACGI_GetCurrentSiteNode(doc, pairs, count, &siteId);
    if (!site) siteId = 0;
    ACGI_SB none, menu, siteTable, globalTable, buttons;
    for (ACGI_SB *s : {&none, &menu, &siteTable, &globalTable, &buttons}) ACGI_SBInit(s);
    auto done = [&](int rc) {
        for (ACGI_SB *s : {&none, &menu, &siteTable, &globalTable, &buttons}) ACGI_SBFree(s);
        return rc;
    };
    ACGI_BuildMenuOption(0, siteId == 0, "(none selected)", &none);
    ACGI_BuildSiteMenu(doc, siteId, none.data, 1, &menu);
    if (siteId > 0 && siteCount && static_cast<uint32_t>(siteId) > siteCount) {
        x_Fail("Site ID out of range");
        return done(0);
    }
    const int32_t s =
        site ? x_Rows(ACGI_GetSingleDescendantElementOfParent(doc, site, "SESSIONS"), 0, "site specific session rules table",
                      &siteTable)
             : 0;
    if (!site) ACGI_SBAppendTemplate<"CGA.Site.Session.Defs_None.html">(&siteTable);
    const int32_t g = x_Rows(x_GlobalSessions(doc), s, "global session rules table", &globalTable);
    if (s + g > 0) ACGI_SBAppendTemplate<"CGA.Site.Session.DefsButton.html">(&buttons);
    char id[16];
    snprintf(id, sizeof id, "%d", siteId);
    ACGI_PrintTemplate<"CGA.Site.Session.Defs.html">(menu.data, siteTable.data, globalTable.data, buttons.data,
                                                     static_cast<const char *>(id));
    return done(1);
}

int CGA_Site_Session_Defs_Add_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *sid = ACGI_GetParamValue("site_id", pairs, count);
    const long s = sid ? strtol(sid, nullptr, 10) : 0;
    VezNode *site = s > 0 && s <= 0x7FFFFFFFL ? XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(s)) : nullptr;
    ACGI_SB choice, label;
    ACGI_SBInit(&choice);
    ACGI_SBInit(&label);
    if (site && CGA_Site_GenName(site, &label)) {
        ACGI_SBAppendFormatString(&choice,
                                  "<label><input type=\"radio\" name=\"thisSiteOnly\" value=\"NO\"> All Sites</label>\n"
                                  "<label><input type=\"radio\" name=\"thisSiteOnly\" value=\"YES\" checked> %s</label>\n",
                                  x_Html(label.data));
    } else {
        ACGI_SBResetString(&ACGI_sb_Response);
        ACGI_SBAppendString(&choice,
                            "<label><input type=\"radio\" name=\"thisSiteOnly\" value=\"NO\" checked> All Sites</label>\n"
                            "<!-- <label><input type=\"radio\" name=\"thisSiteOnly\" value=\"YES\"></label> -->\n");
    }
    ACGI_PrintTemplate<"CGA.Site.Session.Defs_Create.html">(choice.data, x_Html(sid));
    ACGI_SBFree(&choice);
    ACGI_SBFree(&label);
    return 1;
}

int CGA_Site_Session_Defs_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    int global = 0;
    int32_t siteCount = 0, row = 0;
    const char *sid = nullptr;
    VezNode *sessions = ACGI_GetSessionNodeInfo(doc, pairs, count, &label, &global, &siteCount, &row, &sid);
    ACGI_SBFree(&label);
    if (!sessions) sessions = x_MakeSessions(doc, pairs, count, global);
    if (!sessions) return x_Fail("Missing required SESSIONS element");
    const char *rowText = ACGI_GetParamValue("row_number", pairs, count);
    if (!rowText) return x_Fail("No row_number in the query string");
    const char *name = ACGI_GetParamID("name", pairs, count, "Session Name");
    if (!name) return 0;
    const char *cookie = nullptr, *param = nullptr, *def = nullptr, *comment = nullptr;
    if (!x_ReadFields(pairs, count, 0, &cookie, &param, &def, &comment)) return 0;
    if (IsDuplicateSessionName(doc, sessions, -1, name))
        return x_Fail("The session name you provided already exists. Please select a different name.");
    // The form sends the row empty: anything else is no new definition.
    if (strtol(rowText, nullptr, 10) != 0) return x_Fail("Problem in Adding section");
    if (thisAddSessionRow_x(doc, sessions, name, cookie, param, def, comment) < 0) return x_Fail("Problem in Adding section");
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_Session_Defs_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    int global = 0;
    int32_t siteCount = 0, row = 0;
    const char *sid = nullptr;
    const int32_t before = ACGI_sb_Response.length;
    VezNode *sessions = ACGI_GetSessionNodeInfo(doc, pairs, count, &label, &global, &siteCount, &row, &sid);
    int ok = 0;
    if (!sessions) {
        if (ACGI_sb_Response.length == before) x_Fail("No session information found for editing");
    } else if (VezNode *d = x_NthDef(sessions, row)) {
        ACGI_PrintTemplate<"CGA.Site.Session.Defs_Edit.html">(
            x_Html(label.data), x_Html(x_Attr(d, "NAME")), x_Html(x_Attr(d, "COOKIENAME")), x_Html(x_Attr(d, "URLPARAM")),
            x_Html(x_Attr(d, "DEFAULTVALUE")), x_Html(x_Attr(d, "COMMENT")),
            x_Html(ACGI_GetParamValue("row_number", pairs, count)), x_Html(sid));
        ok = 1;
    } else {
        x_Fail("Problem in SESSIONS section");
    }
    ACGI_SBFree(&label);
    return ok;
}

int CGA_Site_Session_Defs_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    int global = 0;
    int32_t siteCount = 0, row = 0;
    const char *sid = nullptr;
    const int32_t before = ACGI_sb_Response.length;
    VezNode *sessions = ACGI_GetSessionNodeInfo(doc, pairs, count, &label, &global, &siteCount, &row, &sid);
    ACGI_SBFree(&label);
    if (!sessions && ACGI_sb_Response.length != before) return 0;
    const char *name = ACGI_GetParamID("name", pairs, count, "Session Name");
    if (!name) return 0;
    const char *cookie = nullptr, *param = nullptr, *def = nullptr, *comment = nullptr;
    if (!x_ReadFields(pairs, count, 1, &cookie, &param, &def, &comment)) return 0;
    if (!sessions) return 0;
    if (IsDuplicateSessionName(doc, sessions, row, name))
        return x_Fail("The session name you provided already exists. Please select a different session name.");
    VezNode *d = x_NthDef(sessions, row);
    if (!d) return x_Fail("Problem in Modifying section");
    const char *old = x_Attr(d, "NAME");
    char oldName[512] = "";
    snprintf(oldName, sizeof oldName, "%s", old ? old : "");
    const int renamed = strcmp(oldName, name) != 0;
    const int referenced = renamed && (x_Referenced(doc, kReferrers[0], oldName) || x_Referenced(doc, kReferrers[1], oldName));
    // References go by name: with another definition of the old name they
    // could mean either, so such a rename is refused rather than guessed.
    if (referenced && x_DefsNamed(doc, oldName) > 1)
        return x_Fail("This Session Definition is referenced in one or more Session Bindings or Session Caching "
                      "Policies, and another session definition has the same name. Rename it where it is referenced "
                      "first.");
    if (ModifySessionRow_x(doc, sessions, row, name, cookie, param, def, comment) < 0)
        return x_Fail("Problem in Modifying section");
    if (referenced)
        for (const char *tag : kReferrers) {
            VezList *list = nullptr;
            const uint32_t n = ACGI_GetList(doc, nullptr, tag, &list);
            for (uint32_t i = 0; i < n; ++i) {
                VezNode *e = VezGetChildNode(list, i);
                if (x_Is(e, "SESSIONNAME", oldName) && !x_SetAttr(doc, e, "SESSIONNAME", name)) return x_Bug(__LINE__);
            }
        }
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_Site_Session_Defs_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t siteId = 0, row = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, "deleting", &siteId)) return 0;
    VezNode *owner = nullptr;
    if (siteId > 0) {
        owner = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(siteId));
        if (!owner) return x_Fail("Cannot locate selected site in config file");
    } else {
        owner = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    }
    VezNode *sessions = ACGI_GetSingleDescendantElementOfParent(doc, owner, "SESSIONS");
    if (!ACGI_GetParamSelectedRow("row_number", pairs, count, "deleting", &row)) return 0;
    VezNode *d = nullptr;
    uint32_t i = 0;
    for (VezNode *e = sessions ? VezGetFirstElementChild(sessions, "SESSIONDEF") : nullptr; e && !d;
         e = VezGetNextElementSibling(e, "SESSIONDEF"), ++i)
        if (i == row) d = e;
    VezNode *global = x_GlobalSessions(doc);
    if (!d && siteId > 0 && global != sessions)
        for (VezNode *e = global ? VezGetFirstElementChild(global, "SESSIONDEF") : nullptr; e && !d;
             e = VezGetNextElementSibling(e, "SESSIONDEF"), ++i)
            if (i == row) d = e;
    if (!d) return x_Fail("Cannot locate selected session in config file");
    const char *name = x_Attr(d, "NAME");
    if (!name) return x_Fail("cannot find name of selected session in XML file");
    if (x_Referenced(doc, "ORIGINSERVERBINDING", name))
        return x_Fail("This Session Definition is referenced in one or more Session Bindings. You must use a different "
                      "session for those bindings before being able to delete this Session Definition.");
    if (x_Referenced(doc, "SESSIONCACHINGRULE", name))
        return x_Fail("This Session Definition is referenced in one or more Session Caching Policies. You must delete "
                      "those policies before being able to delete this Session Definition.");
    if (!VezRemoveChild(d)) return x_Bug(__LINE__);
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
