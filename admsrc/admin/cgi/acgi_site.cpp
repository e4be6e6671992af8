// The site screens: the site list with its aliases and switches, the add
// and edit forms with their alias rows, deletion, the undefined-sites
// compression switch, the URL parameters ignored for all sites and the
// origin-server wallet of each cache.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
// Room for a form field name with its row number. The longest prefix, "addaliasdelete", has 14
// characters; with at most 10 digits and the closing zero that makes 25, which fits in 32.
enum : size_t { kFieldRoom = 32 };
// The numbers the form posts for the authentication choice. x_SiteAuth turns them into the words
// kept in the file, so they must agree with the values in the form's template.
enum : int { kAuthNone = 1, kAuthSso = 2 };

const char kTwoDefaultsAdded[] =
    "There can onlye be  one default site. Your configuration had more than one default, so the first one was kept "
    "and all others were set to not be default. The site you just created has remained not a default as you "
    "specified.";
const char kTwoDefaultsEdited[] =
    "There can onlye be one default site. Your configuration had more than one default, so the first one was kept "
    "and all others were set to not be default. The site you just edited has remained not a default as you "
    "specified.";

// All SITE elements in document order.
uint32_t x_Sites(VezCtx *doc, VezList **list) { return ACGI_GetList(doc, nullptr, "SITE", list); }

// The host-name check of both Submits.
const char *x_HostName(ACGI_NVPair *pairs, int count)
{
    const char *v = ACGI_GetParamString("domain_name", pairs, count, "Host Name");
    if (!v) return nullptr;
    const size_t n = strlen(v);
    // The comparison ignores letter case and includes the colon: "HTTP:" at the start is refused,
    // while a host called "httphost" passes.
    if ((n >= 5 && strncasecmp(v, "http:", 5) == 0) || (n >= 6 && strncasecmp(v, "https:", 6) == 0)) {
        (void)ACGI_SiteError("The host name must not begin with http:// or https://.");
        return nullptr;
    }
    return v;
}

// Host name, port and path prefix of both Submits into the site (no URL
// for an empty prefix); 0 after an error page.
int x_HostPortPrefix(VezCtx *doc, VezNode *site, ACGI_NVPair *pairs, int count, const char **host, const char **port)
{
    *host = x_HostName(pairs, count);
    // The getters have printed their error page when they give null, so returning 0 is enough.
    // NAME may already be changed in the tree by the time the port is refused; that does no
    // lasting harm because both Submits return before the file is written.
    if (!*host) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "NAME", *host);
    *port = ACGI_GetParamPortNumber("port_number", pairs, count, "Port Number");
    if (!*port) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "PORT", *port);
    // Null and empty mean different things here: null is a refused prefix, while an empty one is a
    // valid answer that removes the URL attribute from a site that had one.
    const char *prefix = ACGI_PrefixOrEmpty(ACGI_GetParamSiteUrlPrefix, "url_prefix", pairs, count, "URL Path Prefix");
    if (!prefix) return 0;
    if (*prefix) (void)ACGI_SetAttrCopy(doc, site, "URL", prefix);
    else (void)VezRemoveAttribute(site, "URL");
    return 1;
}

// The stored word of the authentication choice, or null after the error
// page.
const char *x_SiteAuth(ACGI_NVPair *pairs, int count)
{
    const char *v = ACGI_GetParamString("siteauth", pairs, count, "Site Authentication");
    if (!v) return nullptr;
    uint32_t n = 0;
    // A posted 1 gives "NONE" and 2 gives the other word below. A 3, or text that is not a number,
    // falls through to the error page, so no unknown value gets into the file.
    if (IsValidUInteger(v, &n) && n == kAuthNone) return "NONE";
    if (IsValidUInteger(v, &n) && n == kAuthSso) return "TAVRIN-SSO";
    (void)ACGI_SiteError("Unknown site authentication value");
    return nullptr;
}

// The one-default-site rule; 1 when the warning is due.
int x_OneDefault(VezCtx *doc, VezNode *saved, uint32_t isDefault)
{
    (void)ACGI_SetAttrCopy(doc, saved, "ISDEFAULT", isDefault ? "YES" : "NO");
    // The saved site must already be in the document, because the defaults are counted over all
    // SITE elements after its own answer has been stored. With one default or none there is
    // nothing to settle and no other site is touched.
    VezList *list = nullptr;
    const uint32_t n = x_Sites(doc, &list);
    uint32_t defaults = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (ACGI_AttrIs(VezGetChildNode(list, i), "ISDEFAULT", "YES")) ++defaults;
    if (defaults <= 1) return 0;
    // If the saved site is the default, each other site that has the attribute is set to NO and no
    // warning is due. If it is not, the first other default stays: with A and B at YES and the
    // saved site at NO, A keeps YES, B becomes NO and the result is 1.
    int kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *s = VezGetChildNode(list, i);
        if (s == saved) continue;
        if (isDefault) {
            if (VezGetAttribute(s, "ISDEFAULT")) (void)ACGI_SetAttrCopy(doc, s, "ISDEFAULT", "NO");
        } else if (ACGI_AttrIs(s, "ISDEFAULT", "YES")) {
            if (kept) (void)ACGI_SetAttrCopy(doc, s, "ISDEFAULT", "NO");
            kept = 1;
        }
    }
    return isDefault ? 0 : 1;
}

// An ALIAS of the name and port placed after the site's other aliases.
int x_AddAlias(VezCtx *doc, VezNode *site, const char *name, const char *port)
{
    // The alias is complete with name and port before it joins the site, so a failure here does
    // not leave a half-filled ALIAS in the tree.
    VezNode *a = VezCreateElement(doc, "ALIAS");
    if (!a || !ACGI_SetAttrCopy(doc, a, "NAME", name) || !ACGI_SetAttrCopy(doc, a, "PORT", port)) return 0;
    VezNode *first = nullptr;
    // Looks for the first child element that is not an ALIAS and puts the new one before it. With
    // the children ALIAS, ALIAS, COMPRESSION the new alias becomes the third child and COMPRESSION
    // the fourth.
    for (VezNode *c = VezGetFirstElementChild(site, nullptr); c && !first; c = VezGetNextElementSibling(c, nullptr))
        if (strcmp(static_cast<const char *>(VezGetTagName(c)), "ALIAS") != 0) first = c;
    if (first) return VezInsertBefore(doc, site, a, first) != nullptr;
    // A site with nothing but aliases, or with no children yet, takes the alias at its end. The
    // two calls report success differently: the insertion gives a node, the append gives 0.
    return VezAppendChild(doc, site, a) == 0;
}

// The add rows of both Submits; 0 after an error page.
int x_AddAliasRows(VezCtx *doc, VezNode *site, ACGI_NVPair *pairs, int count)
{
    // Rows are read from number 0 until a host field is absent. With rows 0 and 2 filled in and
    // row 1 marked as deleted, 0 and 2 are added and the missing row 3 ends the loop.
    for (int i = 0;; ++i) {
        char host[kFieldRoom], port[kFieldRoom], del[kFieldRoom];
        snprintf(host, sizeof host, "addaliashost%d", i);
        snprintf(port, sizeof port, "addaliasport%d", i);
        snprintf(del, sizeof del, "addaliasdelete%d", i);
        const char *d = ACGI_GetParamValue(del, pairs, count);
        // The deletion mark is tested before the host field, so a deleted row without a host field
        // does not end the loop and hide the rows behind it.
        if (d && *d) continue;
        const char *h = ACGI_GetParamValue(host, pairs, count);
        if (!h) return 1;
        // An absent host field means that there are no more rows, but an empty one is a row the
        // administrator left unfinished, and that is an error.
        if (!*h) return ACGI_SiteError("Host Name must be specified");
        const char *p = ACGI_GetParamPortNumber(port, pairs, count, "Port Number");
        if (!p) return 0;
        if (!x_AddAlias(doc, site, h, p)) return ACGI_SITE_BUG();
    }
}

// A fresh EXCLUDEDURLPARAMS of the listed names appended to the
// CACHEABILITY; 1 also when the text holds no names.
int x_AppendParamList(VezCtx *doc, VezNode *cacheability, const char *text)
{
    if (!text || !*text) return 1;
    // The parser takes a writable string, so it gets a copy kept by the document and the posted
    // text stays as it is.
    char *copy = VezSaveString(doc, text);
    char **names = nullptr;
    const int n = ParseUnlimitedCommaList(copy, &names);
    int ok = 1;
    if (n > 0) {
        // The new list is filled while still outside the tree and attached in the last step. If
        // any parameter fails, the CACHEABILITY element has gained nothing.
        VezNode *list = VezCreateElement(doc, "EXCLUDEDURLPARAMS");
        ok = list != nullptr;
        for (int i = 0; ok && i < n; ++i) {
            // Entries that come out of the parser empty are passed over, so no URLPARAM is written
            // with an empty name.
            if (!*names[i]) continue;
            VezNode *p = VezCreateElement(doc, "URLPARAM");
            ok = p && ACGI_SetAttrCopy(doc, p, "NAME", names[i]) && VezAppendChild(doc, list, p) == 0;
        }
        ok = ok && VezAppendChild(doc, cacheability, list) == 0;
    }
    // The names are released on success and on failure alike, and only after the last of them has
    // been stored.
    FreeUnlimitedCommaList(names);
    return ok ? 1 : ACGI_SITE_BUG();
}

// The compression switch of a site or of the undefined sites: absent
// counts as on, an element without ENABLED as off.
int x_CompressionOn(VezCtx *doc, VezNode *owner)
{
    VezNode *c = ACGI_GetSingleDescendantElementOfParent(doc, owner, "COMPRESSION");
    // Both the list and the forms ask through this function, so a site written without the element
    // shows as compressed everywhere.
    return !c || ACGI_AttrIs(c, "ENABLED", "YES");
}

// The aliases of the site as the list shows them.
void x_AliasText(VezNode *site, ACGI_SB *sb)
{
    int n = 0;
    for (VezNode *a = VezGetFirstElementChild(site, "ALIAS"); a; a = VezGetNextElementSibling(a, "ALIAS")) {
        // The break is put before every alias but the first: two aliases read as host:port, break,
        // host:port, and a site without any shows "None" instead.
        if (n++) ACGI_SBAppendString(sb, "\n<br>");
        ACGI_SBAppendFormatString(sb, "%s:%s", encodeString(ACGI_AttrOrEmpty(a, "NAME")),
                                  encodeString(ACGI_AttrOrEmpty(a, "PORT")));
    }
    if (!n) ACGI_SBAppendString(sb, "None");
}

// The help script is always included. With validate set, as for the site list, the validation and
// style scripts follow; without it, as for the add and edit forms, the script for the alias rows
// follows.
void x_ScriptBlock(ACGI_SB *sb, int validate)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    if (validate) ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    else ACGI_SBAppendTemplate<"CGA.Site_AddAliasJavascript.html">(sb);
    if (validate) ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

// Looks up the element that stands for the undefined sites. The error page is printed here, so
// callers only have to stop when they get null.
VezNode *x_AllOtherSites(VezCtx *doc)
{
    VezNode *e = ACGI_GetSingleDescendantElement(doc, "ALL_OTHER_SITES");
    if (!e) (void)ACGI_SiteError("Missing required ALL_OTHER_SITES element");
    return e;
}

// The site of the selectedSite row, or null after an error page.
VezNode *x_SelectedSite(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *row)
{
    // The row is a position in the list from x_Sites, the same list CGA_Site_Show numbers its rows
    // by. It is also handed back through row so that the edit form can carry it on to its Submit.
    if (!ACGI_GetParamSelectedRow("selectedSite", pairs, count, "Site", row)) return nullptr;
    VezList *list = nullptr;
    // The list is filled by the count's call, which must come first: the
    // order of a call's arguments is the compiler's.
    const uint32_t n = x_Sites(doc, &list);
    VezNode *site = ACGI_ListItem(list, n, *row);
    if (!site) (void)ACGI_SITE_BUG();
    return site;
}

// The reply of a Submit after the one-default-site rule.
int x_Reply(VezCtx *doc, int warn, const char *warning)
{
    // The file is written before either page is sent. The warning page is therefore not a refusal:
    // the site is saved by then, and the text only tells that other defaults were changed.
    if (!ACGI_WriteXMLFile(doc)) return 0;
    if (warn) ACGI_PrintTemplate<"CGA_Warning.html">(encodeString(warning));
    else ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}
}  // namespace

// Puts an element into a site at a place the schema accepts and returns the inserted node, or null
// on failure. The from argument names the first kind of child that may stand after the new
// element, so it must be chosen to match the element's tag.
VezNode *ACGI_InsertInSite(VezCtx *doc, VezNode *site, VezNode *element, const char *from)
{
    // The schema's order of a site's children after the aliases.
    static const char *const kOrder[] = {"REQUEST_FILTERS", "COMPRESSION", "ESI", "SESSIONS", "CACHEABILITY",
                                         "ACCESSLOG", "VINDLERINSTRUMENTATION", "VHOSTMAPREF"};
    const char *tag = static_cast<const char *>(VezGetTagName(element));
    // Elements with the same tag stay together: the new one goes right after the last of them. The
    // table is used only for the first element of its kind.
    if (VezNode *same = ACGI_GetLastChildByNameOfParent(doc, site, tag)) {
        VezNode *next = VezGetNextSibling(same);
        return next ? VezInsertBefore(doc, site, element, next)
                    : (VezAppendChild(doc, site, element) == 0 ? element : nullptr);
    }
    // Names before from are skipped, and the first later one found in the site becomes the next
    // sibling. For a COMPRESSION with from "ESI", a site holding REQUEST_FILTERS, SESSIONS and
    // CACHEABILITY gets it before SESSIONS.
    int on = 0;
    for (const char *name : kOrder) {
        if (!on && strcmp(name, from) == 0) on = 1;
        if (!on) continue;
        if (VezNode *before = ACGI_GetFirstChildByNameOfParent(doc, site, name))
            return VezInsertBefore(doc, site, element, before);
    }
    // Reached when none of the later elements exists, and also when from is not in the table,
    // since on then stays 0. The element goes to the end of the site.
    return VezAppendChild(doc, site, element) == 0 ? element : nullptr;
}

// Writes the ignored parameters as one line of encoded text and counts them. A null element is
// accepted and counts as having no list, so callers can pass a lookup result straight in. The
// result is always 1; whether there are parameters is told by count.
int CGA_Site_GetExcludedURLParams(VezCtx *doc, VezNode *element, ACGI_SB *sb, uint32_t *count)
{
    *count = 0;
    VezNode *cacheability = element ? ACGI_GetSingleDescendantElementOfParent(doc, element, "CACHEABILITY") : nullptr;
    VezNode *list = cacheability ? ACGI_GetSingleDescendantElementOfParent(doc, cacheability, "EXCLUDEDURLPARAMS")
                                 : nullptr;
    if (!list) {
        ACGI_SBAppendString(sb, "");
        return 1;
    }
    for (VezNode *p = VezGetFirstElementChild(list, "URLPARAM"); p; p = VezGetNextElementSibling(p, "URLPARAM")) {
        const char *name = ACGI_AttrOrEmpty(p, "NAME");
        // The count doubles as the separator test: it is 0 for the first name, so parameters a and
        // b give "a, b". A parameter without a name still takes its place, as a blank.
        ACGI_SBAppendFormatString(sb, *count ? ", %s" : "%s", *name ? encodeString(name) : "&nbsp;");
        ++*count;
    }
    return 1;
}

int CGA_Site_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    // Checked before any buffer is set up, so this early return has nothing to free.
    VezNode *others = x_AllOtherSites(doc);
    if (!others) return 0;
    ACGI_SB rows, cookie, scripts, global;
    ACGI_SBInit(&rows);
    ACGI_SBInit(&cookie);
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&global);
    VezList *list = nullptr;
    const uint32_t n = x_Sites(doc, &list);
    int ok = 1;
    for (uint32_t i = 0; i < n && ok; ++i) {
        VezNode *s = VezGetChildNode(list, i);
        // These buffers live for one row. They are freed at the end of the round even when ok has
        // dropped to 0, which is why the loop has no early exit of its own.
        ACGI_SB name, params, aliases;
        ACGI_SBInit(&name);
        ACGI_SBInit(&params);
        ACGI_SBInit(&aliases);
        uint32_t paramCount = 0;
        ok = CGA_Site_GenName(s, &name) && CGA_Site_GetExcludedURLParams(doc, s, &params, &paramCount);
        x_AliasText(s, &aliases);
        // The row number is repeated in the template, and it is the position that x_SelectedSite
        // later turns back into a site. Changing the order here without changing x_Sites would
        // make the screens act on the wrong site.
        const int k = static_cast<int>(i);
        if (ok)
            ACGI_SBAppendTemplate<"CGA.Site_Row.html">(
                &rows, k, k, k, encodeString(name.data),
                ACGI_AttrIs(s, "ISDEFAULT", "YES") ? "<br><font size='-1'><i>(default site)</i></font>" : "", k,
                x_CompressionOn(doc, s) ? "checked" : "", k,
                ACGI_AttrIs(s, "SITE_AUTHENTICATION", "NONE") || !VezGetAttribute(s, "SITE_AUTHENTICATION") ? ""
                                                                                                       : "checked",
                k, ACGI_AttrIs(s, "CLIENT_CERT", "YES") ? "checked" : "", k,
                *ACGI_AttrOrEmpty(s, "SSLONLYPREFIX") ? "checked" : "", k, paramCount ? "checked" : "",
                static_cast<const char *>(aliases.data));
        ACGI_SBFree(&name);
        ACGI_SBFree(&params);
        ACGI_SBFree(&aliases);
    }
    if (ok) {
        // The undefined sites come last, after all numbered rows. Their row gets no number because
        // it has an edit screen of its own that needs no selection.
        ACGI_SBAppendTemplate<"CGA.Site_UndefinedSites_Row.html">(&rows, "Undefined Sites",
                                                                  x_CompressionOn(doc, others) ? "checked" : "");
        uint32_t globalCount = 0;
        // The global list goes through the same function as the sites. When GLOBALCACHINGRULES is
        // missing, the lookup result is passed on as null and no parameters are found.
        ok = CGA_Site_GetExcludedURLParams(doc, ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES"), &global,
                                           &globalCount);
    }
    if (ok) {
        (void)ACGI_GenFullCookieName("SITEID", &cookie);
        x_ScriptBlock(&scripts, 1);
        ACGI_PrintTemplate<"CGA.Site.html">(static_cast<const char *>(cookie.data), ";path=/marlpostadmin",
                                            static_cast<const char *>(scripts.data),
                                            static_cast<const char *>(rows.data),
                                            *global.data ? static_cast<const char *>(global.data) : "None");
    }
    // All four buffers are released here on success and on failure, after the page has taken their
    // text.
    ACGI_SBFree(&rows);
    ACGI_SBFree(&cookie);
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&global);
    return ok;
}

int CGA_Site_Create(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_SB scripts, table;
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&table);
    x_ScriptBlock(&scripts, 0);
    // The add form uses the same alias table as the edit form, but with no rows in it, as a new
    // site has no aliases to show.
    ACGI_SBAppendTemplate<"CGA.Site_AddAliasTable.html">(&table, "");
    ACGI_PrintTemplate<"CGA.Site_Create.html">(static_cast<const char *>(scripts.data),
                                               static_cast<const char *>(table.data));
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&table);
    return 1;
}

int CGA_Site_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *general = ACGI_GetSingleDescendantElement(doc, "GENERAL");
    // The site is built outside the document and inserted only near the end, once all answers have
    // been accepted. Each early return above that point leaves the list of sites unchanged.
    VezNode *site = VezCreateElement(doc, "SITE");
    if (!general || !site) return ACGI_SITE_BUG();
    const char *host = nullptr, *port = nullptr;
    if (!x_HostPortPrefix(doc, site, pairs, count, &host, &port)) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "SSLONLYPREFIX", ACGI_GetParamValue("ssl_only_prefix", pairs, count));
    uint32_t isDefault = 0, cert = 0, alias = 0, compression = 0;
    if (!ACGI_GetParamYesOrNo("default_site", pairs, count, "whether Default Site or not", &isDefault)) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "ISDEFAULT", isDefault ? "YES" : "NO");
    const char *auth = x_SiteAuth(pairs, count);
    if (!auth) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "SITE_AUTHENTICATION", auth);
    if (!ACGI_GetParamYesOrNo("cert", pairs, count, "client-side certificate requirement", &cert)) return 0;
    (void)ACGI_SetAttrCopy(doc, site, "CLIENT_CERT", cert ? "YES" : "NO");
    if (!ACGI_GetParamYesOrNo("default_alias", pairs, count, "whether to create default alias or not", &alias) ||
        !ACGI_GetParamYesOrNo("compression", pairs, count, "site-wide compression", &compression))
        return 0;
    if (alias) {
        ACGI_SB name;
        ACGI_SBInit(&name);
        if (strlen(host) >= 4 && strncasecmp(host, "www.", 4) == 0) ACGI_SBAppendString(&name, host);
        else ACGI_SBAppendFormatString(&name, "www.%s", host);
        // The result is kept in ok so that the buffer can be freed before the failure is reported.
        const int ok = x_AddAlias(doc, site, name.data, port);
        ACGI_SBFree(&name);
        if (!ok) return ACGI_SITE_BUG();
    }
    if (!x_AddAliasRows(doc, site, pairs, count)) return 0;
    // A new site always gets these three children, SESSIONS and CACHEABILITY empty at first. They
    // are appended after the aliases in the order that ACGI_InsertInSite expects, so later
    // insertions find their neighbours.
    VezNode *comp = VezCreateElement(doc, "COMPRESSION");
    VezNode *sessions = VezCreateElement(doc, "SESSIONS");
    VezNode *cacheability = VezCreateElement(doc, "CACHEABILITY");
    if (!comp || !sessions || !cacheability || !ACGI_SetAttrCopy(doc, comp, "ENABLED", compression ? "YES" : "NO") ||
        VezAppendChild(doc, site, comp) != 0 || VezAppendChild(doc, site, sessions) != 0 ||
        VezAppendChild(doc, site, cacheability) != 0)
        return ACGI_SITE_BUG();
    // CACHEABILITY is already part of the site here, but the site is not yet part of the document,
    // so a failure still leaves the configuration as it was.
    if (!x_AppendParamList(doc, cacheability, ACGI_GetParamValue("url_exclusion", pairs, count))) return 0;
    // From here on the new site belongs to GENERAL and appears in x_Sites. This has to come before
    // the call of x_OneDefault, which counts only the sites it finds in the document.
    if (!ACGI_InsertAfterChildOfSameName(doc, general, site, 1, "ALL_OTHER_SITES")) return ACGI_SITE_BUG();
    const int warn = x_OneDefault(doc, site, isDefault);
    (void)ACGI_SetAttrCopy(doc, site, "ISDEFAULT", isDefault ? "YES" : "NO");
    return x_Reply(doc, warn, kTwoDefaultsAdded);
}

int CGA_Site_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    VezNode *site = x_SelectedSite(doc, pairs, count, &row);
    if (!site) return 0;
    // All five buffers are set up together before the first step that can fail, so the single
    // block of frees at the end is right for every path.
    ACGI_SB scripts, name, params, aliasRows, table;
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&name);
    ACGI_SBInit(&params);
    ACGI_SBInit(&aliasRows);
    ACGI_SBInit(&table);
    uint32_t paramCount = 0;
    int ok = CGA_Site_GenName(site, &name) && CGA_Site_GetExcludedURLParams(doc, site, &params, &paramCount);
    if (ok) {
        x_ScriptBlock(&scripts, 0);
        // Each existing alias gets its position as row number. The Submit reads aliashost,
        // aliasport and aliasdelete with the same number, so both sides must walk the aliases in
        // document order.
        int i = 0;
        for (VezNode *a = VezGetFirstElementChild(site, "ALIAS"); a; a = VezGetNextElementSibling(a, "ALIAS"), ++i)
            ACGI_SBAppendTemplate<"CGA.Site_EditAliasRow.html">(&aliasRows, i, i,
                                                                encodeString(ACGI_AttrOrEmpty(a, "NAME")), i, i,
                                                                encodeString(ACGI_AttrOrEmpty(a, "PORT")), i, i);
        // The finished rows become part of the alias table, which in turn goes into the page. The
        // template takes the rows' text, so they have to be complete by now.
        ACGI_SBAppendTemplate<"CGA.Site_AddAliasTable.html">(&table, static_cast<const char *>(aliasRows.data));
        const int isDefault = ACGI_AttrIs(site, "ISDEFAULT", "YES");
        const int comp = x_CompressionOn(doc, site);
        // A missing attribute counts as "NONE" and checks that choice. A stored value the form
        // does not offer, such as "HTTP-BASIC", checks neither, and the Submit relies on this to
        // keep it.
        const char *auth = ACGI_AttrOr(site, "SITE_AUTHENTICATION", "NONE");
        // "OPTIONAL", which the form cannot offer, checks neither choice.
        const int certYes = ACGI_AttrIs(site, "CLIENT_CERT", "YES");
        const int certNo = ACGI_AttrIs(site, "CLIENT_CERT", "NO") || !VezGetAttribute(site, "CLIENT_CERT");
        ACGI_PrintTemplate<"CGA.Site_Edit.html">(
            static_cast<const char *>(scripts.data), encodeString(name.data),
            encodeString(ACGI_AttrOrEmpty(site, "NAME")), encodeString(ACGI_AttrOrEmpty(site, "PORT")),
            encodeString(ACGI_AttrOrEmpty(site, "URL")), isDefault ? "checked" : "", isDefault ? "" : "checked",
            comp ? "checked" : "", comp ? "" : "checked", strcmp(auth, "TAVRIN-SSO") == 0 ? "checked" : "",
            strcmp(auth, "NONE") == 0 ? "checked" : "", certYes ? "checked" : "", certNo ? "checked" : "",
            encodeString(ACGI_AttrOrEmpty(site, "SSLONLYPREFIX")), static_cast<const char *>(params.data),
            static_cast<const char *>(table.data), static_cast<int>(row));
    }
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&name);
    ACGI_SBFree(&params);
    ACGI_SBFree(&aliasRows);
    ACGI_SBFree(&table);
    return ok;
}

int CGA_Site_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    // The site is changed in place, unlike a new one, which is built apart. A refused field can
    // leave earlier changes in the tree in memory, and they stay out of the file because only
    // x_Reply at the end writes it.
    VezNode *site = x_SelectedSite(doc, pairs, count, &row);
    if (!site) return 0;
    const char *host = nullptr, *port = nullptr;
    if (!x_HostPortPrefix(doc, site, pairs, count, &host, &port)) return 0;
    // A setting the form cannot show (client certificates "OPTIONAL",
    // "HTTP-BASIC" authentication) stays unless the administrator picks
    // one of the form's choices for it: the form posts no choice then.
    uint32_t cert = 0, isDefault = 0;
    // Both conditions are needed. A stored "OPTIONAL" with no cert posted stays; once the
    // administrator picks yes or no, the field exists and the stored value is replaced by YES or
    // NO.
    const int keepCert = ACGI_AttrIs(site, "CLIENT_CERT", "OPTIONAL") && !ACGI_GetParamExists("cert", pairs, count);
    if (!keepCert) {
        if (!ACGI_GetParamYesOrNo("cert", pairs, count, "client-side certificate requirement", &cert)) return 0;
        (void)ACGI_SetAttrCopy(doc, site, "CLIENT_CERT", cert ? "YES" : "NO");
    }
    // The same rule as for certificates: "HTTP-BASIC" survives only while the form posts no
    // siteauth. In every other case the posted choice must be a known one.
    const int keepAuth =
        ACGI_AttrIs(site, "SITE_AUTHENTICATION", "HTTP-BASIC") && !ACGI_GetParamExists("siteauth", pairs, count);
    if (!keepAuth) {
        const char *auth = x_SiteAuth(pairs, count);
        if (!auth) return 0;
        (void)ACGI_SetAttrCopy(doc, site, "SITE_AUTHENTICATION", auth);
    }
    (void)ACGI_SetAttrCopy(doc, site, "SSLONLYPREFIX", ACGI_GetParamValue("ssl_only_prefix", pairs, count));
    if (!ACGI_GetParamYesOrNo("default_site", pairs, count, "whether Default Site or not", &isDefault)) return 0;
    // The other sites are settled here, but the warning is kept until the reply, since one of the
    // fields below may still be refused and end with an error page instead.
    const int warn = x_OneDefault(doc, site, isDefault);
    (void)ACGI_SetAttrCopy(doc, site, "ISDEFAULT", isDefault ? "YES" : "NO");

    VezNode *comp = ACGI_GetSingleDescendantElementOfParent(doc, site, "COMPRESSION");
    // A site written without the element counts as compressed, so the posted choice needs an
    // element to be stored in. "ESI" is passed because it is the name after COMPRESSION in the
    // order of ACGI_InsertInSite.
    if (!comp) {
        comp = VezCreateElement(doc, "COMPRESSION");
        if (!comp || !ACGI_InsertInSite(doc, site, comp, "ESI")) return ACGI_SITE_BUG();
    }
    uint32_t compression = 0;
    if (!ACGI_GetParamYesOrNo("compression", pairs, count, "site-wide compression", &compression)) return 0;
    (void)ACGI_SetAttrCopy(doc, comp, "ENABLED", compression ? "YES" : "NO");

    // A site written without CACHEABILITY has no list to replace; it gets
    // one only when parameters are given.
    const char *exclusion = ACGI_GetParamValue("url_exclusion", pairs, count);
    VezNode *cacheability = ACGI_GetFirstChildByNameOfParent(doc, site, "CACHEABILITY");
    if (cacheability) {
        // The posted text is the whole new list, not an addition. The old one is removed first, so
        // an empty field leaves the site without any ignored parameters.
        if (VezNode *old = ACGI_GetFirstChildByNameOfParent(doc, cacheability, "EXCLUDEDURLPARAMS"))
            (void)VezRemoveChild(old);
    } else if (exclusion && *exclusion) {
        cacheability = VezCreateElement(doc, "CACHEABILITY");
        // "ACCESSLOG" follows CACHEABILITY in the order of the site's children, so the new element
        // lands before the access log and whatever comes after it.
        if (!cacheability || !ACGI_InsertInSite(doc, site, cacheability, "ACCESSLOG")) return ACGI_SITE_BUG();
    }
    // Without a CACHEABILITY element there were no parameters given, and the call is skipped.
    // Otherwise a null or empty text adds nothing and still counts as success.
    if (cacheability && !x_AppendParamList(doc, cacheability, exclusion)) return 0;

    // The aliases as they were: a removal does not renumber the others.
    VezList *aliases = nullptr;
    const uint32_t n = ACGI_GetList(doc, site, "ALIAS", &aliases);
    // The numbers follow the list taken before any change. With aliases 0, 1 and 2 and
    // aliasdelete1 set, alias 1 is removed and alias 2 is still read from aliashost2.
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *a = VezGetChildNode(aliases, i);
        // These hold names of form fields, not their values. The inner host hides the site's host
        // from above, so inside the loop that one cannot be reached.
        char host[kFieldRoom], portField[kFieldRoom], del[kFieldRoom];
        snprintf(host, sizeof host, "aliashost%u", i);
        snprintf(portField, sizeof portField, "aliasport%u", i);
        snprintf(del, sizeof del, "aliasdelete%u", i);
        const char *d = ACGI_GetParamValue(del, pairs, count);
        // A deleted row is not validated: its host and port may be empty or wrong, as they are
        // skipped before being read.
        if (d && *d) {
            (void)VezRemoveChild(a);
            continue;
        }
        // An alias that stays must have a host name and a valid port. Both are read before either
        // is stored, so a bad port does not leave the alias with a new name and its old port.
        const char *h = ACGI_GetParamString(host, pairs, count, "Host Name");
        if (!h) return 0;
        const char *p = ACGI_GetParamPortNumber(portField, pairs, count, "Port Number");
        if (!p) return 0;
        (void)ACGI_SetAttrCopy(doc, a, "NAME", h);
        (void)ACGI_SetAttrCopy(doc, a, "PORT", p);
    }
    // New aliases come after the existing ones have been handled. They use the field names with
    // the "add" prefix and their own numbering from 0, so the two sets of rows do not mix.
    if (!x_AddAliasRows(doc, site, pairs, count)) return 0;
    return x_Reply(doc, warn, kTwoDefaultsEdited);
}

int CGA_Site_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    VezNode *site = x_SelectedSite(doc, pairs, count, &row);
    if (!site) return 0;
    // Removing a site cannot create a second default, so x_OneDefault is not needed here. When the
    // default site itself is deleted, no other site takes its place.
    if (!VezRemoveChild(site)) return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Site_UndefinedSites_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *others = x_AllOtherSites(doc);
    if (!others) return 0;
    ACGI_SB help;
    ACGI_SBInit(&help);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
    // Without a COMPRESSION element the form shows the switch as on, the same way the site list
    // does, and exactly one of the two buttons is checked.
    const int on = x_CompressionOn(doc, others);
    ACGI_PrintTemplate<"CGA.Site_UndefinedSites_Edit.html">(static_cast<const char *>(help.data), on ? "checked" : "",
                                                            on ? "" : "checked");
    ACGI_SBFree(&help);
    return 1;
}

int CGA_Site_UndefinedSites_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *others = x_AllOtherSites(doc);
    if (!others) return 0;
    uint32_t compression = 0;
    // The answer is read before the element is created, so a refused form does not add an empty
    // COMPRESSION to the tree.
    if (!ACGI_GetParamYesOrNo("compression", pairs, count, "site-wide compression", &compression)) return 0;
    VezNode *comp = ACGI_GetSingleDescendantElementOfParent(doc, others, "COMPRESSION");
    if (!comp) {
        comp = VezCreateElement(doc, "COMPRESSION");
        // The element is created only on the first change, and "ESI" names its place among the
        // children of ALL_OTHER_SITES. ENABLED is always written after this, as an element without
        // it would count as off.
        if (!comp || !ACGI_InsertAfterChildOfSameName(doc, others, comp, 1, "ESI")) return ACGI_SITE_BUG();
    }
    (void)ACGI_SetAttrCopy(doc, comp, "ENABLED", compression ? "YES" : "NO");
    return ACGI_SiteWriteAndSucceed(doc);
}

// ---------------------------------------------------------------------------
// URL parameters ignored for all sites

int CGA_Site_GlobalURLIgnore_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SiteError("Missing GLOBALSCACHINGRULES element");
    ACGI_SB list;
    ACGI_SBInit(&list);
    uint32_t n = 0;
    // The same text as in the site list fills the field. The count is required by the function but
    // not needed here, since an empty list simply gives an empty field.
    const int ok = CGA_Site_GetExcludedURLParams(doc, rules, &list, &n);
    if (ok) ACGI_PrintTemplate<"CGA.Site_GlobalURLIgnore_Edit.html">(static_cast<const char *>(list.data));
    ACGI_SBFree(&list);
    return ok;
}

int CGA_Site_GlobalURLIgnore_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // An empty field is refused by the getter and changes nothing; a field
    // of separators only clears the list.
    const char *text = ACGI_GetParamString("global_url_exclusion", pairs, count, "Global URL Parameters to Ignore");
    if (!text) return 0;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SITE_BUG();
    VezNode *cacheability = ACGI_GetFirstChildByNameOfParent(doc, rules, "CACHEABILITY");
    char *copy = VezSaveString(doc, text);
    char **names = nullptr;
    // This parse serves only to count the names, which decides whether a CACHEABILITY element is
    // needed at all. The names are freed at once, and x_AppendParamList later parses the untouched
    // text again for itself.
    const int n = ParseUnlimitedCommaList(copy, &names);
    FreeUnlimitedCommaList(names);
    // With "a,b" n is 2 and a missing CACHEABILITY is created. With no names nothing is created,
    // so clearing a list that never existed adds no empty element.
    if (n > 0 && !cacheability) {
        cacheability = VezCreateElement(doc, "CACHEABILITY");
        if (!cacheability || !ACGI_InsertAfterChildOfSameName(doc, rules, cacheability, 1, "MAXCACHEABLECONTENTLENGTH"))
            return ACGI_SITE_BUG();
    }
    // The old list goes whether or not new names follow, so the posted text replaces it
    // completely.
    if (cacheability)
        if (VezNode *old = ACGI_GetFirstChildByNameOfParent(doc, cacheability, "EXCLUDEDURLPARAMS"))
            (void)VezRemoveChild(old);
    // When n is above 0 the block above has made sure that cacheability is not null, so the list
    // has a parent to go to.
    if (n > 0 && !x_AppendParamList(doc, cacheability, text)) return 0;
    return ACGI_SiteWriteAndSucceed(doc);
}

// ---------------------------------------------------------------------------
// Origin-server wallet

int AddWalletLocation_x(VezCtx *doc, VezNode *cache, const char *location, int check)
{
    // The path is looked up only when the caller asks for it, which it does for this machine's own
    // cache. The directory of another cache cannot be tested from here.
    if (check && !CheckIfFileExists(location)) return ACGI_SiteError("Error adding wallet location");
    // QUENVARNETINFO marks the place: the wallet is inserted directly before it. A cache without
    // that element is refused before anything is created.
    VezNode *net = ACGI_GetFirstChildByNameOfParent(doc, cache, "QUENVARNETINFO");
    if (!net) return ACGI_SiteError("QUENVARNETINFO element doesn't exist for this cache in config file");
    VezNode *wallet = VezCreateElement(doc, "OSWALLET");
    if (!wallet) return ACGI_SiteError("Failed to create OSWALLET element in config file");
    VezNode *text = VezCreateTextNode(doc, VezSaveString(doc, location));
    if (!text) return ACGI_SiteError("Failed to create child node for OSWALLET directory in config file");
    if (VezAppendChild(doc, wallet, text) != 0)
        return ACGI_SiteError("Failed to insert child node for OSWALLET directory in config file");
    // The wallet joins the tree last, with its text already inside, so the earlier failures leave
    // the cache unchanged.
    if (!VezInsertBefore(doc, cache, wallet, net)) return ACGI_SiteError("Failed to insert OSWALLET element in config file");
    return 1;
}

int CGA_Site_SSLWallet_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    int n = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        // Counted before use, so the first CACHE of the document is number 1 and not 0.
        ++n;
        const char *location = nullptr;
        VezNode *wallet = ACGI_GetFirstChildByNameOfParent(doc, c, "OSWALLET");
        // The tests run in this order because each needs the one before: an element, then a
        // readable location, then some text in it. If one fails, the row shows the system default.
        // Only text from the file is encoded.
        if (!wallet || !GetWalletLocation_x(wallet, &location) || !location || !*location)
            location = "System Default Location";
        else location = encodeString(location);
        ACGI_SBAppendTemplate<"CGA.Site.SSLWallet_Row.html">(&rows, n, n, n, n, n,
                                                             encodeString(ACGI_AttrOrEmpty(c, "NAME")), location);
    }
    ACGI_PrintTemplate<"CGA.Site.SSLWallet_Show.html">(static_cast<const char *>(rows.data));
    ACGI_SBFree(&rows);
    return 1;
}

int CGA_Site_SSLWallet_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &row)) return 0;
    VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(row));
    // A number above INT32_MAX changes in the cast to int32_t, 2147483648 becoming a negative one,
    // so it is refused even if the lookup returned a cache.
    if (!cache || row > INT32_MAX) return ACGI_SiteError("Cannot locate selected cache in config file");
    const char *location = nullptr;
    VezNode *wallet = ACGI_GetFirstChildByNameOfParent(doc, cache, "OSWALLET");
    // A cache without a wallet is no error here. The form opens with an empty field, and the
    // Submit treats that as no location of its own.
    if (!wallet || !GetWalletLocation_x(wallet, &location) || !location) location = "";
    ACGI_PrintTemplate<"CGA.Site.SSLWallet_Edit.html">(encodeString(ACGI_AttrOrEmpty(cache, "NAME")),
                                                       static_cast<int>(row), encodeString(location));
    return 1;
}

int CGA_Site_SSLWallet_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *id = ACGI_GetParamInteger("cache_id", pairs, count, "cache ID");
    if (!id) return 0;
    uint32_t number = 0;
    (void)IsValidUInteger(id, &number);
    // A field that was not posted is handled like an empty one, so the tests below need no null
    // check.
    const char *location = ACGI_GetParamValue("WALLET_LOCATION", pairs, count);
    if (!location) location = "";
    VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(number));
    if (!cache) return ACGI_SiteError("Cannot locate selected cache in config file");
    uint32_t mine = 0;
    // The wallet path is checked only if the edited cache is the one this program finds to be its
    // own. For another cache, check is 0 and the path is taken as typed.
    const int check = XMLCfg_GetMyCacheNode(doc, &mine) && mine == number;
    VezNode *wallet = ACGI_GetFirstChildByNameOfParent(doc, cache, "OSWALLET");
    // The old element and the new text decide together: both present changes the wallet, only the
    // element removes it, only the text adds one. With neither there is nothing to change, and the
    // code goes on to the write.
    if (wallet && *location) {
        switch (ModifyWalletLocation_x(doc, wallet, VezSaveString(doc, location), check)) {
        // Success leaves the switch and goes on to the write below. Every other result ends with
        // its own message, before the file is written.
        case ACGI_WalletDone: break;
        case ACGI_WalletNoDefault: return ACGI_SiteError("Error identifying system default wallet location");
        case ACGI_WalletNoPath: return ACGI_SiteError("Error identifying wallet location");
        case ACGI_WalletNotChanged: return ACGI_SiteError("Error modifying wallet location");
        default: return ACGI_SiteError("Unknown error modifying wallet location");
        }
    } else if (wallet) {
        // The removal reports plain numbers, with 0 for success. The default case catches values
        // not listed here, so an unknown result is never taken for a success.
        switch (RemoveWalletLocation_x(doc, wallet, check)) {
        case 0: break;
        case 1: return ACGI_SiteError("Error identifying system default wallet location");
        case 2: return ACGI_SiteError("Error removing wallet location");
        default: return ACGI_SiteError("Unknown error while removing wallet location");
        }
    } else if (*location && !AddWalletLocation_x(doc, cache, location, check)) {
        return 0;
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
