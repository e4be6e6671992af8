// The access log screens: per cache the log directory, logging on or off,
// buffering and flush interval; per site (and a default for all sites)
// the access logs with their file, line format and rollover policy; the
// user-defined line formats; and the rollover policies.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "vek.h"

namespace marlposta {

namespace {
// The directory screen's fields: their rows of the table of settings.
constexpr const XMLCfg_SettingT *kLogDir = XMLCfg_FindSetting("ACCESSLOGDIR", "LOGDIR");
// Together with kLogDir these rows go to ACGI_GetParamSetting in CGA_Accesslog_Directory_Submit,
// so each of the four form values is read against its own row of the settings table.
constexpr const XMLCfg_SettingT *kEnabled = XMLCfg_FindSetting("ACCESSLOGDIR", "ENABLED");
constexpr const XMLCfg_SettingT *kBuffering = XMLCfg_FindSetting("ACCESSLOGDIR", "BUFFERENABLED");
constexpr const XMLCfg_SettingT *kFlushInterval = XMLCfg_FindSetting("ACCESSLOGDIR", "FLUSHINTERVAL");
// The lookups above name their settings by plain strings. Listing the same pairs here makes the
// build stop when a row is renamed or dropped from the table. Keep both lists in step when a field
// is added.
static_assert(XMLCfg_HasSetting("ACCESSLOGDIR", "LOGDIR") && XMLCfg_HasSetting("ACCESSLOGDIR", "ENABLED") &&
                  XMLCfg_HasSetting("ACCESSLOGDIR", "BUFFERENABLED") &&
                  XMLCfg_HasSetting("ACCESSLOGDIR", "FLUSHINTERVAL"),
              "the access log directory's rows of the table of settings");
// First the NAME as the config file holds it, then the text shown to the user. The table has two
// uses: x_FormatDisplay swaps the name for the text, and CGA_Accesslog_Show leaves these formats
// out of its table of user-defined ones through x_IsPredefined.
constexpr const char *kPredefinedFormats[][2] = {
    {"ECLF", "Enhanced Common Log Format (ECLF)"},
    {"CLF", "Common Log Format (CLF)"},
    {"ecombined", "Enhanced Combined Log Format"},
    {"combined", "Combined Log Format"},
    {"MQLF", "End-User Performance Monitoring Format"},
};
// The policies are listed by the first letter of their frequency in this
// order; 0 stands for all others.
constexpr char kPolicyGroups[] = {'N', 'H', 'D', 0};
// The count includes the closing 0, so it is 4 here. It sizes the groups array of
// CGA_Accesslog_Show, whose template call names groups[0] to groups[3] one by one; a new letter in
// kPolicyGroups needs a further argument and a place in that template.
constexpr int kPolicyGroupCount = sizeof kPolicyGroups;

// The result is passed on as the result of the calling screen. x_NameStyle relies on it being 0,
// because its callers take a nonzero result as success and would go on after the error page.
int x_Refuse(const char *message) { return ACGI_SiteError(message); }

// The result is ready to be put into a page: a predefined name gives the table's own text, another
// name comes back through encodeString. Callers must not encode it a second time. The comparison
// is exact, so "clf" is not taken for "CLF".
const char *x_FormatDisplay(const char *name)
{
    for (const auto &f : kPredefinedFormats)
        if (strcmp(name, f[0]) == 0) return f[1];
    return encodeString(name);
}
int x_IsPredefined(const char *name)
{
    for (const auto &f : kPredefinedFormats)
        if (strcmp(name, f[0]) == 0) return 1;
    return 0;
}
// Turns a policy into an index of kPolicyGroups by the first letter of FREQUENCY. A value starting
// with 'H' gives 1, one starting with 'W' matches no letter and gives 3, the last group. A missing
// or empty attribute also ends up in group 3.
int x_PolicyGroup(VezNode *policy)
{
    const char f = ACGI_AttrOrEmpty(policy, "FREQUENCY")[0];
    // The loop stops one short of the end so that the closing 0 is never compared. It stands for
    // the remaining policies and is reached by the return below.
    for (int g = 0; g < kPolicyGroupCount - 1; ++g)
        if (f == kPolicyGroups[g]) return g;
    return kPolicyGroupCount - 1;
}

// The script block shared by the overview page and the policy form. The log form needs only the
// help script and appends that one itself.
void x_Scripts(ACGI_SB *sb)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

VezNode *x_General(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "GENERAL"); }
VezNode *x_Styles(VezCtx *doc) { return ACGI_GetSingleDescendantElementOfParent(doc, x_General(doc), "ACCESSLOGSTYLES"); }
// Site n of the forms: 0 is GENERAL, the logs of all sites.
VezNode *x_Site(VezCtx *doc, uint32_t n)
{
    // Number 0 never reaches the lookup by ID, since it is the form value for the default logs.
    // The same convention is used by x_LogRows, which gets s = 0 for GENERAL, and by the site menu
    // of x_LogForm, whose first option has the value 0.
    return n == 0 ? x_General(doc) : XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(n));
}

// The n-th (1-based) of the leading children of that name, the walk
// ending at the first element of another name.
VezNode *x_NthLeading(VezNode *parent, const char *tag, uint32_t n)
{
    // Needs n of at least 1, as --n on 0 would wrap round and no child would ever match; the
    // callers test the row first. With the children XLFFORMAT, XLFFORMAT, ROLLOVER, n = 2 gives
    // the second format and n = 3 gives null, because the walk stops at the ROLLOVER.
    for (VezNode *c = parent ? VezGetFirstElementChild(parent, nullptr) : nullptr; c;
         c = VezGetNextElementSibling(c, nullptr)) {
        const char *t = static_cast<const char *>(VezGetTagName(c));
        if (!t || strcmp(t, tag) != 0) return nullptr;
        if (--n == 0) return c;
    }
    return nullptr;
}
// Form rows count from 1 and ACGI_NthChild from 0, hence the n - 1. Row 0 means "none" and gives
// null before the subtraction could wrap.
VezNode *x_Nth(VezNode *parent, const char *tag, uint32_t n) { return n ? ACGI_NthChild(parent, tag, n - 1) : nullptr; }

// 1 when a child of the styles other than self carries the name.
int x_StyleNameUsed(VezNode *styles, VezNode *self, const char *name)
{
    // The walk has no tag filter, so formats and rollover policies share one set of names: a
    // policy cannot take the name of a format. Skipping self lets an element keep its own name
    // when it is submitted unchanged.
    for (VezNode *c = VezGetFirstElementChild(styles, nullptr); c; c = VezGetNextElementSibling(c, nullptr))
        if (c != self && ACGI_AttrIs(c, "NAME", name)) return 1;
    return 0;
}
// The access logs of the sites and of all sites that name the style in
// the attribute; with to, they are renamed instead.
int x_LogsNaming(VezCtx *doc, const char *attribute, const char *name, const char *to)
{
    // One loop serves two callers. x_DeleteStyle passes a null to and uses the count to see
    // whether the style is still in use; x_NameStyle passes the new name and ignores the count.
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, x_General(doc), "ACCESSLOG", &list);
    int found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *log = VezGetChildNode(list, i);
        if (!ACGI_AttrIs(log, attribute, name)) continue;
        ++found;
        if (to) ACGI_SetAttrCopy(doc, log, attribute, to);
    }
    return found;
}

// The rows of one site's (or all sites') logs.
void x_LogRows(VezNode *site, int s, const char *label, ACGI_SB *rows)
{
    // The count is taken ahead of the rows because the site's cell comes first and is given the
    // number of logs that follow it. A site without logs gets no cell at all.
    const uint32_t logs = ACGI_CountChildren(site, "ACCESSLOG");
    if (!logs) return;
    ACGI_SBAppendTemplate<"CGA_Accesslog_Log_SiteRow.html">(rows, static_cast<int>(logs), label);
    int k = 0;
    for (VezNode *l = VezGetFirstElementChild(site, "ACCESSLOG"); l; l = VezGetNextElementSibling(l, "ACCESSLOG")) {
        ++k;
        // The first log continues the table row begun by the site's cell; later logs need a row of
        // their own. With three logs the site template is given 3 and "<tr>" is added twice, for k
        // = 2 and k = 3.
        if (k > 1) ACGI_SBAppendString(rows, "<tr>");
        const char *ts = ACGI_AttrOrEmpty(l, "TIMESTYLE");
        // The row carries k and s, the position of the log within its site and the number of the
        // site. They match what the edit and delete screens read back as log_id and site_id, so k
        // must count the ACCESSLOG children in document order, as x_Nth does.
        ACGI_SBAppendTemplate<"CGA_Accesslog_Log_Row.html">(
            rows, k, s, k, s, encodeString(ACGI_AttrOrEmpty(l, "FILENAME")), ACGI_AttrIs(l, "ENABLED", "YES") ? "Yes" : "No",
            ACGI_AttrIs(l, "LOGFRAGMENTREQUEST", "YES") ? "Log" : "Don't Log", ts[0] == 'L' ? "Local" : encodeString(ts),
            x_FormatDisplay(ACGI_AttrOrEmpty(l, "XLFFORMATNAME")), encodeString(ACGI_AttrOrEmpty(l, "ROLLOVERNAME")));
    }
}

// The format and policy options of the log form.
void x_LogOptions(VezNode *styles, VezNode *log, ACGI_SB *formats, ACGI_SB *policies)
{
    // Fills both menus from the styles and marks the entry the log names. With a null log, as on
    // the add form, nothing is marked and the choice is left to the browser.
    for (VezNode *f = VezGetFirstElementChild(styles, "XLFFORMAT"); f; f = VezGetNextElementSibling(f, "XLFFORMAT")) {
        const char *name = ACGI_AttrOrEmpty(f, "NAME");
        ACGI_SBAppendFormatString(formats, "<option value=\"%s\" %s>%s</option>\n", encodeString(name),
                                  log && ACGI_AttrIs(log, "XLFFORMATNAME", name) ? "selected" : "", x_FormatDisplay(name));
    }
    // Walks the policies once per group, so the menu comes out sorted by frequency group while
    // keeping document order inside a group. Policies in the order D, N, H, N are listed as N, N,
    // H, D. The position in this menu is therefore not a row number; the option carries the name.
    for (int g = 0; g < kPolicyGroupCount; ++g)
        for (VezNode *r = VezGetFirstElementChild(styles, "ROLLOVER"); r; r = VezGetNextElementSibling(r, "ROLLOVER")) {
            if (x_PolicyGroup(r) != g) continue;
            const char *name = ACGI_AttrOrEmpty(r, "NAME");
            ACGI_SBAppendFormatString(policies, "<option %s>%s</option>\n",
                                      log && ACGI_AttrIs(log, "ROLLOVERNAME", name) ? "selected" : "", encodeString(name));
        }
}

// The log form: log 0 offers a site menu in place of the site's name.
int x_LogForm(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t siteRow, uint32_t logRow)
{
    VezNode *site = nullptr, *log = nullptr;
    ACGI_SB help, siteText, formats, policies;
    // The four buffers are set up together and released by done, so each return below has to go
    // through done. The argument of done is evaluated first, which means an error page is printed
    // before the buffers are freed.
    for (ACGI_SB *b : {&help, &siteText, &formats, &policies}) ACGI_SBInit(b);
    auto done = [&](int rc) {
        for (ACGI_SB *b : {&help, &siteText, &formats, &policies}) ACGI_SBFree(b);
        return rc;
    };
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
    // A nonzero logRow edits an existing log and fixes its site. Zero is the add form, where
    // siteRow is not used and log stays null for the rest of the function.
    if (logRow) {
        site = x_Site(doc, siteRow);
        if (!site) return done(x_Refuse("Cannot locate selected site in config file"));
        if (siteRow) {
            ACGI_SB name;
            ACGI_SBInit(&name);
            ACGI_SBAppendFormatString(&name, "%s:%s%s", ACGI_AttrOrEmpty(site, "NAME"), ACGI_AttrOrEmpty(site, "PORT"),
                                      ACGI_AttrOrEmpty(site, "URL"));
            // Name, port and URL are joined raw and encoded once as a whole. The text for site 0
            // is markup and must not pass through encodeString.
            ACGI_SBAppendString(&siteText, encodeString(name.data));
            ACGI_SBFree(&name);
        } else {
            ACGI_SBAppendString(&siteText, "<i>Undefined Sites<i>");
        }
        // The site is shown as plain text while editing, so its number travels in a hidden field;
        // CGA_Accesslog_Log_Submit reads site_id again to find the log. Site 0 is written as 0 and
        // leads back to GENERAL.
        ACGI_SBAppendFormatString(&siteText, "<input type=\"hidden\" name=\"site_id\" value=\"%u\">", siteRow);
        log = x_Nth(site, "ACCESSLOG", logRow);
        if (!log) return done(x_Refuse("Cannot locate selected access log in config file"));
    } else {
        int32_t current = 0;
        (void)ACGI_GetCurrentSiteNode(doc, pairs, count, &current);
        ACGI_SB all;
        ACGI_SBInit(&all);
        // The default entry goes ahead of the sites in the menu. Its value 0 is the number x_Site
        // turns into GENERAL, so a new log submitted with it is added to the defaults.
        ACGI_SBAppendString(&all, "<option value=\"0\"><i>Default for all Sites</i></option>\n");
        ACGI_BuildSiteMenu(doc, current, all.data, 0, &siteText);
        ACGI_SBFree(&all);
    }
    x_LogOptions(x_Styles(doc), log, &formats, &policies);
    // A new log starts out enabled, without fragment logging and with the time style other than
    // LOCAL. For an existing log each flag is on only when the attribute has the tested value; a
    // missing attribute counts as off.
    const int enabled = !log || ACGI_AttrIs(log, "ENABLED", "YES"), fragment = log && ACGI_AttrIs(log, "LOGFRAGMENTREQUEST", "YES"),
              local = log && ACGI_AttrIs(log, "TIMESTYLE", "LOCAL");
    ACGI_PrintTemplate<"CGA_Accesslog_Log_Edit.html">(
        static_cast<const char *>(help.data), static_cast<int>(logRow), static_cast<const char *>(siteText.data),
        encodeString(ACGI_AttrOrEmpty(log, "FILENAME")), enabled ? "checked" : "", enabled ? "" : "checked",
        fragment ? "checked" : "", fragment ? "" : "checked", local ? "checked" : "", local ? "" : "checked",
        static_cast<const char *>(formats.data), static_cast<const char *>(policies.data));
    return done(1);
}

// The format editor block and its page.
void x_FormatForm(VezNode *format, uint32_t row)
{
    ACGI_SB fields, block;
    ACGI_SBInit(&fields);
    ACGI_SBInit(&block);
    // Each stored field becomes one script call, in document order, by which the page fills its
    // field list. A null format leaves the buffer without calls and the list empty.
    for (VezNode *f = format ? VezGetFirstElementChild(format, "XLFFIELD") : nullptr; f;
         f = VezGetNextElementSibling(f, "XLFFIELD"))
        ACGI_SBAppendFormatString(&fields, "prepopXLFField(\"%s\");\n", encodeString(ACGI_AttrOrEmpty(f, "NAME")));
    // A new format is offered with SPACE as separator and without the directive. For an existing
    // one, any separator other than SPACE selects the second choice of the menu.
    const int space = !format || ACGI_AttrIs(format, "SEPARATOR", "SPACE"), yes = format && ACGI_AttrIs(format, "WITHDIRECTIVE", "YES");
    ACGI_SBAppendTemplate<"CGA_XLFFormatting_Edit.html">(&block, static_cast<const char *>(fields.data),
                                                         space ? "selected" : "", space ? "" : "selected",
                                                         yes ? "checked" : "", yes ? "" : "checked");
    ACGI_PrintTemplate<"CGA_Accesslog_XLFFormat_Edit.html">(static_cast<int>(row),
                                                            encodeString(ACGI_AttrOrEmpty(format, "NAME")),
                                                            static_cast<const char *>(block.data));
    ACGI_SBFree(&fields);
    ACGI_SBFree(&block);
}

// Serves both editing and adding: with a null policy and row 0 the name field is empty, and
// RolloverPolicyBuildForm gets the null to build its part of the form. Row 0 is also what
// CGA_Accesslog_Rollover_Submit reads as "create a new policy".
void x_PolicyForm(ACGI_NVPair *pairs, int count, VezNode *policy, uint32_t row)
{
    ACGI_SB scripts, form;
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&form);
    x_Scripts(&scripts);
    RolloverPolicyBuildForm(pairs, count, &form, policy);
    ACGI_PrintTemplate<"CGA_Accesslog_Rollover_Edit.html">(static_cast<const char *>(scripts.data), static_cast<int>(row),
                                                           encodeString(ACGI_AttrOrEmpty(policy, "NAME")),
                                                           static_cast<const char *>(form.data));
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&form);
}

// The twin deletes of a format and a policy.
struct x_StyleKind {
    const char *tag, *field, *reference;
    const char *missing, *only, *used, *failed;
};
constexpr x_StyleKind kFormatKind = {"XLFFORMAT", "xlfformat_id", "XLFFORMATNAME",
                                     "Cannot locate selected xlf format in config file",
                                     "This xlf format may not be deleted since it is the only existing one.",
                                     "This xlf format may not be deleted since it is used by one or more access logs.",
                                     "Failed to remove xlf format from config file"};
constexpr x_StyleKind kPolicyKind = {"ROLLOVER", "rollover_id", "ROLLOVERNAME",
                                     "Cannot locate selected rollover policy in config file",
                                     "This rollover policy may not be deleted since it is the only existing one.",
                                     "This rollover policy may not be deleted since it is used by one or more access logs.",
                                     "Failed to remove rollover policy from config file"};

// The checks run from the row to the element to its use, and nothing is changed until all have
// passed. A style has to exist, must not be the last of its tag, and must not be named by a log,
// as that log would be left with a name that leads nowhere.
int x_DeleteStyle(VezCtx *doc, ACGI_NVPair *pairs, int count, const x_StyleKind &k)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow(k.field, pairs, count, "deleting", &row)) return 0;
    VezNode *styles = x_Styles(doc);
    VezNode *e = x_Nth(styles, k.tag, row);
    if (!e) return x_Refuse(k.missing);
    if (ACGI_CountChildren(styles, k.tag) < 2) return x_Refuse(k.only);
    // Passing a null target makes this a pure count; the logs are not touched.
    if (x_LogsNaming(doc, k.reference, ACGI_AttrOrEmpty(e, "NAME"), nullptr)) return x_Refuse(k.used);
    if (!VezRemoveChild(e)) return x_Refuse(k.failed);
    return ACGI_SiteWriteAndSucceed(doc);
}

// Names a new or renamed format or policy, unique among the styles, and
// carries a rename into the logs that name it.  0 after the page.
int x_NameStyle(VezCtx *doc, VezNode *styles, VezNode *e, const char *name, const char *reference)
{
    // The test comes before the rename. Logs refer to styles by name only, so a rename onto a name
    // already in use would make the logs of both styles indistinguishable afterwards.
    if (x_StyleNameUsed(styles, e, name))
        return x_Refuse("Specified name is already used by an existing access log format or rollover policy. Please "
                        "choose a new, unique name.");
    const char *old = static_cast<const char *>(VezGetAttribute(e, "NAME"));
    // A freshly created element has no NAME yet, so old is null and there are no logs to carry
    // over. An unchanged name skips the walk too.
    if (old && strcmp(old, name) != 0) {
        // The old name is saved in the document first, so the text being searched for does not
        // depend on the attribute while the logs are rewritten. The element gets its new NAME only
        // afterwards. For "daily" renamed to "nightly", the logs with ROLLOVERNAME "daily" are
        // changed along with the policy.
        const char *kept = VezSaveString(doc, old);
        x_LogsNaming(doc, reference, kept, name);
    }
    ACGI_SetAttrCopy(doc, e, "NAME", name);
    return 1;
}
}  // namespace

int CGA_Accesslog_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB scripts, caches, sites, formatRows, formats, hdrs, groups[kPolicyGroupCount];
    // As in x_LogForm, one initialisation and one release for the whole set; every later return
    // uses done. The per-item buffers inside the loops are not part of the set and are freed where
    // they are used.
    for (ACGI_SB *b : {&scripts, &caches, &sites, &formatRows, &formats, &hdrs}) ACGI_SBInit(b);
    for (ACGI_SB &b : groups) ACGI_SBInit(&b);
    auto done = [&](int rc) {
        for (ACGI_SB *b : {&scripts, &caches, &sites, &formatRows, &formats, &hdrs}) ACGI_SBFree(b);
        for (ACGI_SB &b : groups) ACGI_SBFree(&b);
        return rc;
    };
    x_Scripts(&scripts);
    VezList *list = nullptr;
    const uint32_t siteCount = ACGI_GetList(doc, nullptr, "SITE", &list);
    int firstSite = 0;
    for (uint32_t i = 0; i < siteCount; ++i) {
        VezNode *site = VezGetChildNode(list, i);
        ACGI_SB name;
        ACGI_SBInit(&name);
        if (!CGA_Site_GenName(site, &name)) {
            ACGI_SBFree(&name);
            return done(0);
        }
        // Remembers the number of the first site that has logs of its own and hands it to the
        // page. It stays 0 when no site has any, which is also the number of the default entry.
        if (!firstSite && ACGI_CountChildren(site, "ACCESSLOG")) firstSite = static_cast<int>(i + 1);
        x_LogRows(site, static_cast<int>(i + 1), encodeString(name.data), &sites);
        ACGI_SBFree(&name);
    }
    // The defaults come after the sites, with number 0. Their label is markup, so it is passed as
    // it is, while the generated site names above are encoded first.
    x_LogRows(x_General(doc), 0, "<i>Default for all Sites</i>", &sites);

    int c = 0;
    for (VezNode *cache = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); cache;
         cache = VezGetNextElementSibling(cache, "CACHE")) {
        // Counted from 1 in document order. The row carries the number to the directory screens,
        // which look the cache up with it through XMLCfg_GetCacheNodeByID.
        ++c;
        VezNode *dir = ACGI_GetSingleDescendantElementOfParent(doc, cache, "ACCESSLOGDIR");
        ACGI_SBAppendTemplate<"CGA_Accesslog_Directory_Row.html">(
            &caches, c, c, c, encodeString(ACGI_AttrOrEmpty(cache, "NAME")), encodeString(ACGI_AttrOrEmpty(dir, "LOGDIR")),
            ACGI_AttrIs(dir, "ENABLED", "YES") ? "Yes" : "No", ACGI_AttrIs(dir, "BUFFERENABLED", "YES") ? "Enabled" : "Disabled",
            encodeString(ACGI_AttrOrEmpty(dir, "FLUSHINTERVAL")));
    }

    VezNode *styles = x_Styles(doc);
    int f = 0;
    for (VezNode *x = VezGetFirstElementChild(styles, "XLFFORMAT"); x; x = VezGetNextElementSibling(x, "XLFFORMAT")) {
        // Counted before the predefined formats are skipped, so the number is the position among
        // all XLFFORMAT children and not the line of the table. With CLF first and a user's format
        // second, the table has one line with the number 2, the row the edit and delete screens
        // expect.
        ++f;
        const char *name = ACGI_AttrOrEmpty(x, "NAME");
        if (x_IsPredefined(name)) continue;
        ACGI_SB fields;
        ACGI_SBInit(&fields);
        for (VezNode *l = VezGetFirstElementChild(x, "XLFFIELD"); l; l = VezGetNextElementSibling(l, "XLFFIELD"))
            ACGI_SBAppendFormatString(&fields, "%s%s", fields.length ? "<br>" : "", encodeString(ACGI_AttrOrEmpty(l, "NAME")));
        ACGI_SBAppendTemplate<"CGA_Accesslog_XLFFormat_Row.html">(
            &formatRows, f, f, encodeString(name), encodeString(ACGI_AttrOrEmpty(x, "SEPARATOR")),
            ACGI_AttrIs(x, "WITHDIRECTIVE", "YES") ? "Yes" : "No", static_cast<const char *>(fields.data));
        ACGI_SBFree(&fields);
    }
    // Filled rows are wrapped in the table template. If just predefined formats exist, formatRows
    // stays empty and a separate text takes the table's place.
    if (formatRows.length) ACGI_SBAppendTemplate<"CGA_Accesslog_XLFFormat_Table.html">(&formats, static_cast<const char *>(formatRows.data));
    else ACGI_SBAppendTemplate<"CGA_Accesslog_XLFFormat_None.html">(&formats);

    int r = 0;
    for (VezNode *p = VezGetFirstElementChild(styles, "ROLLOVER"); p; p = VezGetNextElementSibling(p, "ROLLOVER")) {
        ++r;
        ACGI_SB cells;
        ACGI_SBInit(&cells);
        RolloverPolicy_Show_Row(p, &cells);
        // Policies are dropped into the buffer of their frequency group, while r keeps the
        // position in the document. The page can thus show them sorted without disturbing the
        // numbers used by the edit and delete links.
        ACGI_SBAppendTemplate<"CGA_Accesslog_Rollover_Row.html">(&groups[x_PolicyGroup(p)], r, r,
                                                                 encodeString(ACGI_AttrOrEmpty(p, "NAME")),
                                                                 static_cast<const char *>(cells.data));
        ACGI_SBFree(&cells);
    }
    ACGI_SBAppendTemplate<"CGA_RolloverPolicy_Show_Hdrs.html">(&hdrs);
    ACGI_PrintTemplate<"CGA_Accesslog_Show.html">(
        static_cast<const char *>(scripts.data), firstSite, static_cast<const char *>(caches.data),
        static_cast<const char *>(sites.data), static_cast<const char *>(formats.data), static_cast<const char *>(hdrs.data),
        static_cast<const char *>(groups[0].data), static_cast<const char *>(groups[1].data),
        static_cast<const char *>(groups[2].data), static_cast<const char *>(groups[3].data));
    return done(1);
}

int CGA_Accesslog_Log_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t site = 0, log = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, "editing", &site)) return 0;
    if (!ACGI_GetParamSelectedRow("log_id", pairs, count, "editing", &log)) return 0;
    // Log 0 has to be refused here because x_LogForm would take it for the add form. Site 0 is a
    // valid choice and means the default logs.
    if (!log) return x_Refuse("Cannot locate selected access log in config file");
    return x_LogForm(doc, pairs, count, site, log);
}

int CGA_Accesslog_Log_Add(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_LogForm(doc, pairs, count, 0, 0); }

int CGA_Accesslog_Log_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t siteRow = 0, logRow = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, "deleting (site)", &siteRow)) return 0;
    if (!ACGI_GetParamSelectedRow("log_id", pairs, count, "deleting (log)", &logRow)) return 0;
    // A log is found by two numbers: the site, with 0 for the defaults, and then the position
    // among the ACCESSLOG children of that site.
    VezNode *site = x_Site(doc, siteRow);
    if (!site) return x_Refuse("Cannot locate site in config file");
    VezNode *log = x_Nth(site, "ACCESSLOG", logRow);
    if (!log) return x_Refuse("Cannot locate selected access log in config file");
    if (!VezRemoveChild(log)) return x_Refuse("Failed to remove log from config file");
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Accesslog_Log_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t siteRow = 0, logRow = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, "editing (site)", &siteRow)) return 0;
    if (!ACGI_GetParamSelectedRow("log_id", pairs, count, "editing (log)", &logRow)) return 0;
    VezNode *site = x_Site(doc, siteRow);
    if (!site) return x_Refuse("Cannot locate selected site in config file");
    VezNode *log = nullptr;
    if (logRow) {
        log = x_Nth(site, "ACCESSLOG", logRow);
        if (!log) return x_Refuse("Cannot locate selected access log in config file");
    } else {
        // Row 0 creates the log. A site and GENERAL hold different children, so the place of the
        // new element is chosen by parent. The number before the names is the count of names that
        // follow, 2 for a site and 5 for GENERAL, and must be changed along with the list.
        log = VezCreateElement(doc, "ACCESSLOG");
        VezNode *placed = !log ? nullptr
                          : siteRow ? ACGI_InsertAfterChildOfSameName(doc, site, log, 2, "VINDLERINSTRUMENTATION", "VHOSTMAPREF")
                                    : ACGI_InsertAfterChildOfSameName(doc, site, log, 5, "POSTBODYCACHE", "COOKIECACHE",
                                                                      "GLOBALESI", "SITE", "ALL_OTHER_SITES");
        if (!placed) return x_Refuse("Problem inserting new ACCESSLOG element");
    }
    // The six values are read before the first attribute is set, so a missing or refused one
    // leaves the attributes of an existing log as they were. Each reader gets the wording for its
    // own field.
    const char *file = ACGI_GetParamFilename("filename", pairs, count, "file name");
    if (!file) return 0;
    const char *enabled = ACGI_GetParamString("enabled", pairs, count, "enabled");
    if (!enabled) return 0;
    const char *fragment = ACGI_GetParamString("fragment", pairs, count, "logging ESI fragment requests");
    if (!fragment) return 0;
    const char *style = ACGI_GetParamString("timestyle", pairs, count, "xlf formatting time style");
    if (!style) return 0;
    const char *format = ACGI_GetParamString("xlfformat", pairs, count, "xlfformat");
    if (!format) return 0;
    const char *policy = ACGI_GetParamString("rollover", pairs, count, "rollover");
    if (!policy) return 0;
    ACGI_SetAttrCopy(doc, log, "FILENAME", file);
    ACGI_SetAttrCopy(doc, log, "ENABLED", enabled);
    ACGI_SetAttrCopy(doc, log, "LOGFRAGMENTREQUEST", fragment);
    ACGI_SetAttrCopy(doc, log, "TIMESTYLE", style);
    ACGI_SetAttrCopy(doc, log, "XLFFORMATNAME", format);
    ACGI_SetAttrCopy(doc, log, "ROLLOVERNAME", policy);
    VezList *list = nullptr;
    // The search covers the whole document, so a file name is unique across sites and defaults.
    // The log itself is passed over, which lets an edit keep its file name. The attributes are
    // already set by now, but a refusal returns before ACGI_SiteWriteAndSucceed is called.
    const uint32_t n = ACGI_GetList(doc, nullptr, "ACCESSLOG", &list);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *other = VezGetChildNode(list, i);
        if (other != log && ACGI_AttrIs(other, "FILENAME", file))
            return x_Refuse("The file name you have chosen is already being used for another access log. Please choose "
                            "a unique file name");
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Accesslog_XLFFormat_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("xlfformat_id", pairs, count, "editing xlf format", &row)) return 0;
    // Rows are looked up by the walk that ends at the first element of another tag, so the formats
    // have to stand at the front of the styles. The insert in CGA_Accesslog_XLFFormat_Submit keeps
    // to that.
    VezNode *format = row ? x_NthLeading(x_Styles(doc), "XLFFORMAT", row) : nullptr;
    if (!format) return x_Refuse("Cannot locate selected xlf format in config file");
    x_FormatForm(format, row);
    return 1;
}

int CGA_Accesslog_XLFFormat_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    // Row 0 goes into the form and comes back to the submit, where it asks for a new element.
    x_FormatForm(nullptr, 0);
    return 1;
}

int CGA_Accesslog_XLFFormat_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_DeleteStyle(doc, pairs, count, kFormatKind);
}

int CGA_Accesslog_XLFFormat_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *name = ACGI_GetParamID("name", pairs, count, "Format Name");
    if (!name) return 0;
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("xlfformat_id", pairs, count, "editing", &row)) return 0;
    VezNode *styles = x_Styles(doc);
    if (!styles) return x_Refuse("Missing ACCESSLOGSTYLES element in config file");
    VezNode *format = nullptr;
    if (row) {
        format = x_NthLeading(styles, "XLFFORMAT", row);
        if (!format) return x_Refuse("Cannot locate selected xlf format in config file");
    } else {
        format = VezCreateElement(doc, "XLFFORMAT");
        // The new format goes before the first child of whatever kind, which keeps the formats in
        // front, as x_NthLeading requires. It becomes row 1 and the others move up by one. The two
        // calls report success differently: VezInsertBefore by a non-null node, VezAppendChild by
        // 0.
        VezNode *first = VezGetFirstChild(styles);
        const int placed = !format ? 0 : first ? VezInsertBefore(doc, styles, format, first) != nullptr
                                               : VezAppendChild(doc, styles, format) == 0;
        if (!placed) return x_Refuse("Problem inserting new XLFFORMAT element");
    }
    // Must run after the insertion, with the element given as self, so that it is left out of the
    // search for a duplicate name.
    if (!x_NameStyle(doc, styles, format, name, "XLFFORMATNAME")) return 0;
    const char *separator = ACGI_GetParamString("separator", pairs, count, "xlf formatting separator");
    if (!separator) return 0;
    const char *directive = ACGI_GetParamString("withdirective", pairs, count, "xlf formatting with directive");
    if (!directive) return 0;
    const char *number = ACGI_GetParamInteger("numxlffields", pairs, count, "number of xlf fields");
    if (!number) return 0;
    const char *list = ACGI_GetParamValueNotTrimmed("xlffieldlist", pairs, count);
    ACGI_SetAttrCopy(doc, format, "SEPARATOR", separator);
    ACGI_SetAttrCopy(doc, format, "WITHDIRECTIVE", directive);
    // The field list is replaced as a whole, so the old fields go first. The next sibling is
    // fetched before the removal, since a removed node no longer leads to its former neighbours.
    for (VezNode *f = VezGetFirstElementChild(format, "XLFFIELD"); f;) {
        VezNode *next = VezGetNextElementSibling(f, "XLFFIELD");
        (void)VezRemoveChild(f);
        f = next;
    }
    const long n = strtol(number, nullptr, 10);
    const char *p = list;
    for (long i = 0; i < n; ++i) {
        // Each name has to end in a comma, the last one included. With n = 2, "date,time," gives
        // date and time, while "date,time" is refused at the second field. An absent list is
        // refused as soon as n is above 0, and text after the n-th comma is ignored.
        const char *comma = p ? strchr(p, ',') : nullptr;
        if (!comma) return x_Refuse("Malformed xlf field list");
        ACGI_SB field;
        ACGI_SBInit(&field);
        // The precision limits the copy to the characters before the comma: for "time,x" it is 4.
        // The list itself stays unchanged.
        ACGI_SBAppendFormatString(&field, "%.*s", static_cast<int>(comma - p), p);
        VezNode *e = VezCreateElement(doc, "XLFFIELD");
        const int ok = e && ACGI_SetAttrCopy(doc, e, "NAME", field.data) && VezAppendChild(doc, format, e) == 0;
        ACGI_SBFree(&field);
        if (!ok) return x_Refuse("Problem inserting new XLFFIELD element");
        p = comma + 1;
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Accesslog_Rollover_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("rollover_id", pairs, count, "editing rollover policy", &row)) return 0;
    // A row of 0 or one past the last policy gives null from x_Nth and ends in the same message.
    VezNode *policy = x_Nth(x_Styles(doc), "ROLLOVER", row);
    if (!policy) return x_Refuse("Cannot locate selected rollover policy in config file");
    x_PolicyForm(pairs, count, policy, row);
    return 1;
}

int CGA_Accesslog_Rollover_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    x_PolicyForm(pairs, count, nullptr, 0);
    return 1;
}

int CGA_Accesslog_Rollover_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_DeleteStyle(doc, pairs, count, kPolicyKind);
}

int CGA_Accesslog_Rollover_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("rollover_id", pairs, count, "editing", &row)) return 0;
    VezNode *styles = x_Styles(doc);
    if (!styles) return x_Refuse("Missing ACCESSLOGSTYLES element in config file");
    VezNode *policy = nullptr;
    if (row) {
        policy = x_Nth(styles, "ROLLOVER", row);
        if (!policy) return x_Refuse("Cannot locate selected rollover policy in config file");
    } else {
        policy = VezCreateElement(doc, "ROLLOVER");
        // A new policy goes before the first existing one and not to the very front, so it lands
        // behind the formats and does not cut short the walk of x_NthLeading. Without any policy
        // it is appended at the end.
        VezNode *first = VezGetFirstElementChild(styles, "ROLLOVER");
        const int placed = !policy ? 0 : first ? VezInsertBefore(doc, styles, policy, first) != nullptr
                                               : VezAppendChild(doc, styles, policy) == 0;
        if (!placed) return x_Refuse("Problem inserting new ROLLOVER element");
    }
    const char *name = ACGI_GetParamID("rollover_name", pairs, count, "Policy Name");
    if (!name) return 0;
    // The logs naming the policy are carried over first; the frequency and the other settings are
    // then left to RolloverPolicySubmitForm, which gets the element to fill in. A 0 from either
    // ends the request before the document is written.
    if (!x_NameStyle(doc, styles, policy, name, "ROLLOVERNAME")) return 0;
    if (!RolloverPolicySubmitForm(doc, pairs, count, policy)) return 0;
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Accesslog_Directory_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &row)) return 0;
    VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(row));
    if (!cache) return x_Refuse("Cannot locate selected cache in config file");
    VezNode *dir = ACGI_GetSingleDescendantElementOfParent(doc, cache, "ACCESSLOGDIR");
    if (!dir) return x_Refuse("Missing ACCESSLOGDIR element");
    // Only the value YES selects the first button of each pair; a missing or different value
    // selects the second.
    const int enabled = ACGI_AttrIs(dir, "ENABLED", "YES"), buffering = ACGI_AttrIs(dir, "BUFFERENABLED", "YES");
    ACGI_PrintTemplate<"CGA_Accesslog_Directory_Edit.html">(
        encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<int>(row), encodeString(ACGI_AttrOrEmpty(dir, "LOGDIR")),
        enabled ? "checked" : "", enabled ? "" : "checked", buffering ? "checked" : "", buffering ? "" : "checked",
        encodeString(ACGI_AttrOrEmpty(dir, "FLUSHINTERVAL")));
    return 1;
}

int CGA_Accesslog_Directory_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &row)) return 0;
    VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(row));
    if (!cache) return x_Refuse("Cannot locate selected cache in config file");
    VezNode *dir = VezGetFirstElementChild(cache, "ACCESSLOGDIR");
    if (!dir) return x_Refuse("Missing ACCESSLOGDIR element");
    // The four values are taken through their rows of the settings table before any attribute is
    // changed, so a refused value leaves the whole element as it was.
    const char *directory = ACGI_GetParamSetting(kLogDir, "directory", pairs, count, "directory");
    if (!directory) return 0;
    const char *buffering = ACGI_GetParamSetting(kBuffering, "buffering", pairs, count, "buffering");
    if (!buffering) return 0;
    const char *enabled = ACGI_GetParamSetting(kEnabled, "enabled", pairs, count, "enabled");
    if (!enabled) return 0;
    const char *flush = ACGI_GetParamSetting(kFlushInterval, "flushinterval", pairs, count, "flush interval");
    if (!flush) return 0;
    ACGI_SetAttrCopy(doc, dir, "LOGDIR", directory);
    ACGI_SetAttrCopy(doc, dir, "ENABLED", enabled);
    ACGI_SetAttrCopy(doc, dir, "BUFFERENABLED", buffering);
    ACGI_SetAttrCopy(doc, dir, "FLUSHINTERVAL", flush);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
