// The request-filter screens: the summary of a site's seven filters with
// their rule counts and hit statistics, the page of one filter with its
// attributes and rule table, and the edits of the filter attributes, the
// clearing of filters and their copy to another site; with the argument
// functions that the rule editor shares.  Every handler starts from a
// cleared filter table and ends with one page: a failure prints its error
// page and writes nothing.  Values that come from the file, the form or
// the cache server's traffic are escaped where they are shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "admin/cgi/acgi.h"
#include "vek.h"

namespace marlposta {

// The marker and its footnote go together: each page template that receives the marker image also
// receives the footnote text explaining it, so a new page that shows one needs the other as well.
const char kRF_DynamicMarker[] = "<img src=\"/icons/dynamic.gif\" align=top alt=\"dynamic attribute\">";
const char kRF_DynamicFootnote[] = "Indicates dynamic configuration that does not require a server restart if changed";

namespace {
// Row attribute and mark for something switched off. The summary rows and the rule rows both use
// them, so a change here shows on both pages.
const char kDisabledRow[] = "bgcolor='#d8d8d8'";
const char kDisabledMark[] = "<font color='#FF0000' size='-1'><br>(disabled)</font>";
// One name for the site with index 0, used as the first option of the site menu and as the label
// from x_GetSiteFromArgs, so both show the same words.
const char kUndefinedSites[] = "Undefined Sites";
// More learned rules than a page could show is no count a page posted.
enum : uint32_t { kLearnedMax = 100000 };

// Prints the error page and returns 0, which is the failure value of the handlers and argument
// functions, so a caller can write "return x_Fail(...)". The caller must stop after it, as a
// further print would add a second page to the response.
int x_Fail(const char *message)
{
    ACGI_PrintTemplate<"CGA.Error.html">(message);
    return 0;
}

// One statistics cell: the number, or "n/a" with the number commented out.
struct x_Cell {
    // The templates take the three parts as separate arguments in this order. The value is passed
    // even without statistics, so the argument list stays the same in both cases.
    const char *before;
    int         value;
    const char *after;
};
x_Cell x_Stat(int stats, int64_t value)
{
    // With statistics, 12 gives empty text, 12, empty text. Without them it gives "n/a" and an
    // opening HTML comment, 12, and the closing mark, so the reader sees only "n/a".
    return stats ? x_Cell{"", static_cast<int>(value), ""} : x_Cell{"n/a<!-- ", static_cast<int>(value), " -->"};
}

// Runs a handler between a cleared table and the release of its records.
int x_Run(int (*inner)(VezCtx *, ACGI_NVPair *, int), VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // The table is shared state that rfFindFilter hands out pointers into, so the clearing must
    // come before the handler and the release after it. The release runs on success and on failure
    // alike, which is why handlers may return early without freeing rules, but no rule or filter
    // pointer may be kept beyond this call.
    x_FilterTableInit();
    const int rc = inner(doc, pairs, count);
    rfFreeFilterTable();
    return rc;
}

// Collects the script fragments of a page into one buffer. The validation part is left out for the
// learned rules page, which passes 0.
void x_Scripts(ACGI_SB *sb, int withValidate)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptForms.html">(sb);
    if (withValidate) ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

// The cache menu of the working cache.
void x_CacheMenu(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_SB *sb)
{
    // Stays 0 if the lookup finds no cache, and is then passed to the menu as such.
    int32_t cacheId = 0;
    // The lookup can print an error page of its own. Remembering the length beforehand lets the
    // reset below cut that text off again, so the page that follows is still the only one in the
    // response.
    const int32_t printed = ACGI_sb_Response.length;
    (void)ACGI_GetCurrentCacheNode(doc, pairs, count, &cacheId);
    // A page without a working cache still shows: the menu offers them all.
    ACGI_SBResetStringLen(&ACGI_sb_Response, printed);
    // The menu is built after the reset and goes into sb, not into the response, so the cut cannot
    // remove it.
    ACGI_BuildCacheMenu(doc, cacheId, "", 0, sb);
}

// The site menu with its first option for all other sites.
void x_SiteMenu(VezCtx *doc, uint32_t siteIndex, ACGI_SB *sb)
{
    // The extra option must exist as finished text before the menu is built, because
    // ACGI_BuildSiteMenu takes it as a string. Its value 0 is the index that x_SiteOf gives for
    // ALL_OTHER_SITES, and it is preselected when that is the current site.
    ACGI_SB extra;
    ACGI_SBInit(&extra);
    ACGI_SBAppendFormatString(&extra, "<option value=\"0\" %s>%s</option>\n", siteIndex == 0 ? "selected" : "",
                              kUndefinedSites);
    ACGI_BuildSiteMenu(doc, static_cast<int32_t>(siteIndex), extra.data, 0, sb);
    ACGI_SBFree(&extra);
}

// The site given by a parameter list; 0 after the error page.
int x_SiteOf(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *siteIndex, VezNode **site)
{
    int32_t id = 0;
    // A null node alone does not tell an error from "no site chosen". The response length does: if
    // it grew during the lookup, an error page is already there and the caller must stop; if not,
    // the request falls through to ALL_OTHER_SITES.
    const int32_t printed = ACGI_sb_Response.length;
    VezNode *e = ACGI_GetCurrentSiteNode(doc, pairs, count, &id);
    if (!e && ACGI_sb_Response.length != printed) return 0;
    // Both conditions are needed: a node with an id of 0 or less is not taken as a numbered site.
    // Index 0 therefore stands for ALL_OTHER_SITES alone, and other functions test for 0 to
    // recognise it.
    if (e && id > 0) {
        *siteIndex = static_cast<uint32_t>(id);
        *site = e;
        return 1;
    }
    *siteIndex = 0;
    *site = ACGI_GetSingleDescendantElement(doc, "ALL_OTHER_SITES");
    // Here nothing has been printed yet, so this function has to supply the error page itself.
    if (!*site) return x_Fail("Can't locate ALL_OTHER_SITES element");
    return 1;
}

// The statistics of the page; 0 when storing them printed an error page,
// after which the handler stops: one request, one page.
int x_Statistics(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t siteIndex, rfFilterT *filter, int *stats)
{
    // The result of the call is ignored on purpose of the length test: statistics that are merely
    // unavailable leave the response untouched, and the page goes on with "n/a" cells through the
    // stats flag. Only a printed error page gives 0.
    const int32_t printed = ACGI_sb_Response.length;
    (void)rfstatsGetStatistics(doc, pairs, count, siteIndex, filter, stats);
    return ACGI_sb_Response.length == printed;
}

// Reads the filter of every display index of the site.
int x_ReadAll(VezCtx *doc, uint32_t siteIndex, VezNode *site)
{
    // Relies on the display indexes being consecutive from RF_DISPLAY_SUPERIP to
    // RF_DISPLAY_FORMAT. The first filter that cannot be found or read ends the loop, so after a 1
    // the caller may look up each of them without checking again.
    for (uint32_t d = RF_DISPLAY_SUPERIP; d <= RF_DISPLAY_FORMAT; ++d) {
        rfFilterT *f = nullptr;
        if (!rfFindFilter(d, &f) || !rfxmlReadFilter(doc, siteIndex, site, f)) return 0;
    }
    return 1;
}

int x_Saved(VezCtx *doc)
{
    // The success page follows only a completed write. Edits before this point changed just the
    // document in memory, so a handler that returns earlier leaves the file as it was.
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

// Copies the source site's filter of one display index into the target,
// replacing what the target had.
int x_CopyOne(VezCtx *doc, uint32_t displayIndex, uint32_t sourceIndex, VezNode *source, uint32_t targetIndex,
              VezNode *target)
{
    // Works in two passes over the same table slot. The first reads the target's filter, so that
    // rfxmlDeleteFilter knows which elements to remove; the second reads the source's filter and
    // writes it under the target. The table is cleared in between, so the target's old rules do
    // not mix with the source's.
    rfFilterT *f = nullptr;
    if (!rfFindFilter(displayIndex, &f)) return 0;
    if (!rfxmlReadFilter(doc, targetIndex, target, f) || !rfxmlDeleteFilter(doc, f)) return 0;
    x_FilterTableInit();
    // The filter is looked up again because the table has just been cleared; the earlier pointer
    // is not relied on.
    if (!rfFindFilter(displayIndex, &f) || !rfxmlReadFilter(doc, sourceIndex, source, f)) return 0;
    // The records were read from the source, so their node pointers still refer to the source's
    // elements. They are all dropped before the write, which otherwise would work on the source's
    // elements instead of giving the target its own. The catch-all rule is held apart from the
    // rule list and needs its own line.
    for (rfRuleT *r = f->rules; r; r = r->next) r->node = nullptr;
    if (f->catchAll) f->catchAll->node = nullptr;
    f->filtersNode = nullptr;
    f->filterNode = nullptr;
    // From here on the record belongs to the target: its rules and attributes come from the
    // source, its place in the document from the target.
    f->siteNode = target;
    f->siteIndex = targetIndex;
    return rfxmlWriteFilter(doc, f);
}

// Shared body of both copy forms. The source is the site the request names in the usual way, the
// target comes from target_site_id, and oneFilter tells whether just the posted filter type or the
// whole range is copied.
int x_CopySubmit(VezCtx *doc, ACGI_NVPair *pairs, int count, int oneFilter)
{
    const char *targetText = nullptr;
    if (!x_GetArg(pairs, count, "target_site_id", &targetText)) return 0;
    // x_SiteOf reads its site from a parameter list under the name site_id. A list of one pair
    // carrying the target's value lets it resolve the target by the same rules as the source,
    // including index 0 for the other sites. The name is an array because the pair takes non-const
    // pointers.
    char name[] = "site_id";
    ACGI_NVPair only{name, const_cast<char *>(targetText)};
    uint32_t targetIndex = 0, sourceIndex = 0;
    VezNode *target = nullptr, *source = nullptr;
    if (!x_SiteOf(doc, &only, 1, &targetIndex, &target)) return 0;
    // x_GetSiteFromArgs needs a label to fill, but the copy does not show it. It is freed before
    // the result is tested, so each later return is free of clean-up.
    ACGI_SB label;
    ACGI_SBInit(&label);
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &sourceIndex, &source, &label);
    ACGI_SBFree(&label);
    if (!ok) return 0;
    // Must be tested before the first x_CopyOne, which deletes the target's filter before it reads
    // the source's: with one and the same site there would be nothing left to copy. Nodes are
    // compared, so two site 0 choices are caught as well.
    if (source == target) return x_Fail("Cannot copy request filters onto the same site");
    if (oneFilter) {
        rfFilterT *f = nullptr;
        if (!x_GetFilterFromArgs(pairs, count, &f)) return 0;
        // The index is taken out of the record first, because x_CopyOne clears the table that f
        // points into.
        const uint32_t d = f->displayIndex;
        if (!x_CopyOne(doc, d, sourceIndex, source, targetIndex, target)) return 0;
    } else {
        for (uint32_t d = RF_DISPLAY_SUPERIP; d <= RF_DISPLAY_FORMAT; ++d) {
            // The previous round left a record that was turned over to the target, so each filter
            // starts from a cleared table. For a single filter the clearing in x_Run is enough.
            x_FilterTableInit();
            if (!x_CopyOne(doc, d, sourceIndex, source, targetIndex, target)) return 0;
        }
    }
    // One write after the last copy. If the fourth filter fails, the three already copied exist
    // only in memory and the file keeps its old state.
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.SuccessAserv.html">("Copy was successful.");
    return 1;
}

// ---------------------------------------------------------------------------
// The summary

void x_SummaryRow(ACGI_SB *rows, const rfFilterT *f, int stats)
{
    // The row is greyed for each value other than yes, while the "(disabled)" mark below asks for
    // an explicit no.
    const int disabled = f->enabled != RF_ENABLED_YES;
    const x_Cell a = x_Stat(stats, f->statMatchedRules), b = x_Stat(stats, f->statMatchedCatchAll),
                 c = x_Stat(stats, f->statDenied);
    // A value without a display text yields null, which must not reach the template as a string;
    // "N/A" takes its place.
    const char *deny = rfcvtDenyActionIToDisplay(static_cast<uint32_t>(f->denyAction));
    const char *audit = rfcvtAuditLevelIToDisplay(static_cast<uint32_t>(f->auditLevel));
    ACGI_SBAppendTemplate<"CGA_ReqFilters_Row.html">(
        rows, disabled ? kDisabledRow : "", static_cast<int>(f->displayIndex), rfcvtFilterTypeIToDisplay(f->displayIndex),
        f->hasUrlExp && f->displayIndex != RF_DISPLAY_URL ? "*" : "", f->enabled == RF_ENABLED_NO ? kDisabledMark : "",
        static_cast<int>(f->ruleCountAll), f->disabledCount, f->denyCount, f->monitorCount, deny ? deny : "N/A",
        audit ? audit : "N/A", a.before, a.value, a.after, b.before, b.value, b.after, c.before, c.value, c.after);
}

int x_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // Each buffer is initialised here and freed at the end, so the code in between has no early
    // return and reports through rc. A new buffer has to be added to both lists.
    ACGI_SB refresh, label, cacheMenu, siteMenu, target, rows, table, priv, help;
    for (ACGI_SB *s : {&refresh, &label, &cacheMenu, &siteMenu, &target, &rows, &table, &priv, &help}) ACGI_SBInit(s);
    int rc = 0;
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    int stats = 0;
    // Refresh fields and site are checked before anything is built, as either of them may print
    // the error page; the && makes sure that the second is not tried after the first has failed.
    if (x_GetRefreshFromArgs(pairs, count, &refresh) && x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label)) {
        x_CacheMenu(doc, pairs, count, &cacheMenu);
        x_SiteMenu(doc, siteIndex, &siteMenu);
        // Only the returned count matters on this page: with no other site to copy to, the
        // template gets "disabled". The menu text itself is shown by the copy pages.
        const int targets = rfhtmTargetSiteMenu(doc, siteIndex, &target);
        // The filters must be read before the statistics are fetched, and the null filter asks for
        // the whole table instead of one record.
        if (x_ReadAll(doc, siteIndex, site) && x_Statistics(doc, pairs, count, siteIndex, nullptr, &stats)) {
            // Starts at RF_DISPLAY_CLIENTIP because the filter at RF_DISPLAY_SUPERIP is not a
            // table row; its state is put into a line of its own below.
            for (uint32_t d = RF_DISPLAY_CLIENTIP; d <= RF_DISPLAY_FORMAT; ++d) {
                rfFilterT *f = nullptr;
                (void)rfFindFilter(d, &f);
                // f is set here although the lookup result is ignored, since x_ReadAll has already
                // found each index of this range.
                x_SummaryRow(&rows, f, stats);
            }
            ACGI_SBAppendTemplate<"CGA_ReqFilters_Table.html">(&table, static_cast<const char *>(rows.data));
            rfFilterT *p = nullptr;
            (void)rfFindFilter(RF_DISPLAY_SUPERIP, &p);
            if (p->enabled == RF_ENABLED_YES) {
                // Builds the short state text, with non-breaking spaces between the words: 1 gives
                // "(1 rule)", and 3 with statistics and 12 hits gives "(3 rules,  12 matches)".
                // The bracket is closed separately because the matches part is optional.
                ACGI_SBAppendFormatString(&priv, "(%u&nbsp;rule%s", p->ruleCountAll, p->ruleCountAll == 1 ? "" : "s");
                if (stats) ACGI_SBAppendFormatString(&priv, ",&nbsp;&nbsp;%u&nbsp;matches", p->statMatchedRules);
                ACGI_SBAppendString(&priv, ")");
            } else {
                ACGI_SBAppendString(&priv, "<font color='#FF0000' size='-1'>(disabled)</font>");
            }
            ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
            ACGI_PrintTemplate<"CGA_ReqFilters_Show.html">(
                static_cast<const char *>(help.data), kRF_DynamicMarker, static_cast<const char *>(siteMenu.data),
                static_cast<const char *>(refresh.data), static_cast<const char *>(cacheMenu.data),
                static_cast<int>(RF_DISPLAY_SUPERIP), static_cast<const char *>(priv.data),
                static_cast<const char *>(table.data), targets ? "" : "disabled", kRF_DynamicMarker,
                kRF_DynamicFootnote);
            rc = 1;
        }
    }
    for (ACGI_SB *s : {&refresh, &label, &cacheMenu, &siteMenu, &target, &rows, &table, &priv, &help}) ACGI_SBFree(s);
    return rc;
}

// Removes the whole REQUEST_FILTERS element of the site, and with it the filters inside. A site
// without that element has nothing to remove; it still goes through the save and gets the success
// page.
int x_Clear(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    // The label is of no use here and is freed at once, before the test of ok, so that the returns
    // below need no clean-up.
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label);
    ACGI_SBFree(&label);
    if (!ok) return 0;
    if (VezNode *filters = ACGI_GetSingleDescendantElementOfParent(doc, site, "REQUEST_FILTERS");
        filters && !VezRemoveChild(filters))
        return x_Fail("Trouble removing REQUEST_FILTERS element");
    return x_Saved(doc);
}

// Shows the form that leads to x_CopySubmit. The site of the request becomes the source, and the
// menu offers the targets for it.
int x_CopyShow(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label, target, help;
    for (ACGI_SB *s : {&label, &target, &help}) ACGI_SBInit(s);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label);
    if (ok) {
        (void)rfhtmTargetSiteMenu(doc, siteIndex, &target);
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        ACGI_PrintTemplate<"CGA_ReqFilters_Copy.html">(static_cast<const char *>(help.data), kRF_DynamicMarker,
                                                       static_cast<int>(siteIndex), static_cast<const char *>(label.data),
                                                       static_cast<const char *>(target.data), kRF_DynamicMarker,
                                                       kRF_DynamicFootnote);
    }
    for (ACGI_SB *s : {&label, &target, &help}) ACGI_SBFree(s);
    return ok;
}

// x_Run takes handlers of three parameters, so these two carry the oneFilter flag into the shared
// function.
int x_CopySubmitAll(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_CopySubmit(doc, pairs, count, 0); }
int x_CopySubmitOne(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_CopySubmit(doc, pairs, count, 1); }

// ---------------------------------------------------------------------------
// One filter

// A match cell, or the same cell commented out when the filter has no
// such column.
void x_MatchCell(ACGI_SB *sb, int present, const char *text)
{
    // The cell stays in the page source even when the column is absent. HTML comments do not nest,
    // so text must not contain comment marks of its own.
    ACGI_SBAppendFormatString(sb, "%s<td>%s</td>%s", present ? "" : "<!-- ", text, present ? "" : " -->");
}

// The text of an expression cell: its type, the expression in bold and
// the case mark; "Any" without one.
void x_ExpText(ACGI_SB *sb, const char *typeText, const char *exp, uint32_t caseInsensitive)
{
    // Null and empty expressions are the same here: no condition, shown as "Any", and then neither
    // the type nor the case mark is printed.
    if (!exp || !*exp) {
        ACGI_SBAppendString(sb, "Any");
        return;
    }
    ACGI_SBAppendFormatString(sb, "%s<br><b>%s</b>", typeText ? typeText : "n/a", encodeString(exp));
    if (caseInsensitive) ACGI_SBAppendString(sb, "<br><i>(case-insensitive)</i>");
}

// Writes one table row. catchAllText is null for ordinary rules; for the catch-all rule it is the
// finished HTML that takes the place of a match condition.
void x_OneRow(ACGI_SB *rows, const rfFilterT *f, const rfRuleT *r, int stats, const char *catchAllText)
{
    ACGI_SB select, name, value, url, attrs, text;
    for (ACGI_SB *s : {&select, &name, &value, &url, &attrs, &text}) ACGI_SBInit(s);
    // A learned rule gets no radio button, since the form can only act on rules picked by number.
    // For the others the number posted as rule_id is what x_GetRuleFromArgs later hands to
    // rfFindRule.
    if (r->learned)
        ACGI_SBAppendString(&select, "<!-- <input type=radio name=\"rule_id\" value=\"-1\"> -->");
    else
        ACGI_SBAppendFormatString(&select, "<input type=radio name=\"rule_id\" id=\"rule_id%d\" value=\"%d\">",
                                  r->number, r->number);
    const int hasName = f->nameLabel != nullptr;
    // The catch-all text belongs in the leftmost suitable column: the name column if the filter
    // has a name label, otherwise the URL column further down. Together the two tests make sure
    // that it is shown once and not twice.
    if (catchAllText && hasName) {
        x_MatchCell(&name, 1, catchAllText);
    } else {
        x_MatchCell(&name, hasName, r->name && *r->name ? encodeString(r->name) : "&nbsp;");
    }
    // text is used for two cells in turn. x_MatchCell has copied it into its own buffer by the
    // time it is reset for the URL cell.
    ACGI_SBResetString(&text);
    x_ExpText(&text, rfcvtValExpTypeIToDisplay(r->valueExpType), r->valueExp, r->valueCaseInsensitive);
    x_MatchCell(&value, f->hasValueExp, text.data);
    ACGI_SBResetString(&text);
    if (catchAllText && !hasName) ACGI_SBAppendString(&text, catchAllText);
    else x_ExpText(&text, rfcvtUrlExpTypeIToDisplay(r->urlExpType), r->urlExp, r->urlCaseInsensitive);
    x_MatchCell(&url, f->hasUrlExp, text.data);
    const char *action = rfcvtRuleActionIToDisplay(r->action);
    ACGI_SBAppendFormatString(&attrs, "<b>%s</b>", action ? action : "N/A");
    if (r->monitor == RF_MONITOR_ON) ACGI_SBAppendString(&attrs, "<br>Monitor Only");
    // Only the format filter has this setting, so the filter type is tested before the rule's
    // value.
    if (f->type == RF_TYPE_FORMAT && r->checkQsAndPb == RF_CHECKQS_YES)
        ACGI_SBAppendString(&attrs, "<i><br>Include Query String<br>and Post Body check</i>");
    if (r->learned) ACGI_SBAppendString(&attrs, "<font size=\"-1\"><br>(learned)</font>");
    // The catch-all rule is never marked as disabled, whatever its enabled value says; the row
    // colour below follows the same rule.
    if (!r->isCatchAll && r->enabled == RF_ENABLED_NO) ACGI_SBAppendString(&attrs, kDisabledMark);
    // The last two figures are sums of cache hits and origin answers. One operand is widened to 64
    // bits before the addition, so the sum itself is not formed in the narrower type.
    const x_Cell m = x_Stat(stats, r->statMatched), d = x_Stat(stats, r->statDeniedByThis),
                 l = x_Stat(stats, r->statDeniedByOther),
                 fa = x_Stat(stats, static_cast<int64_t>(r->statAllowCacheHitError) + r->statAllowOriginError),
                 s = x_Stat(stats, static_cast<int64_t>(r->statAllowCacheHitSuccess) + r->statAllowOriginSuccess);
    // Learned comes first: a learned rule that is also disabled keeps the learned colour, and its
    // attribute cell carries both marks.
    const char *colour = r->learned ? "bgcolor='#ffffbb'" : (!r->isCatchAll && r->enabled == RF_ENABLED_NO) ? kDisabledRow : "";
    ACGI_SBAppendTemplate<"CGA_ReqFilters_OneFilter_Row.html">(
        rows, colour, static_cast<const char *>(select.data), static_cast<const char *>(name.data),
        static_cast<const char *>(value.data), static_cast<const char *>(url.data),
        static_cast<const char *>(attrs.data), m.before, m.value, m.after, d.before, d.value, d.after, l.before,
        l.value, l.after, fa.before, fa.value, fa.after, s.before, s.value, s.after);
    for (ACGI_SB *b : {&select, &name, &value, &url, &attrs, &text}) ACGI_SBFree(b);
}

void x_OneFilterTableRows(ACGI_SB *rows, const rfFilterT *f, int showLearned, int stats)
{
    // Rules appear in list order. Learned rules share the list with the configured ones and are
    // skipped unless the page asked for them.
    for (const rfRuleT *r = f->rules; r; r = r->next)
        if (!r->learned || showLearned) x_OneRow(rows, f, r, stats, nullptr);
    if (showLearned && f->learnedCount == 0)
        ACGI_SBAppendFormatString(rows, "<tr %s><td colspan=0>No learned rules</td></tr>", "bgcolor='#ffffbb'");
    // The catch-all rule is not part of the rule list, so it is added here, after the others. Its
    // text mentions the number of learned rules even when they are hidden: 1 gives "(1 Learned
    // Rule)", 2 gives "(2 Learned Rules)".
    if (f->catchAll) {
        ACGI_SB text;
        ACGI_SBInit(&text);
        ACGI_SBAppendString(&text, "<i><b>Catch All Rule</b></i>");
        if (f->hasLearned && f->learnedCount)
            ACGI_SBAppendFormatString(&text, "<br><font size='-1'><i>(%u Learned Rule%s)</i></font>", f->learnedCount,
                                      f->learnedCount >= 2 ? "s" : "");
        x_OneRow(rows, f, f->catchAll, stats, text.data);
        ACGI_SBFree(&text);
    }
}

// Used in pairs around a part of a template: with a true flag both are empty and the part shows,
// with a false flag they wrap it in an HTML comment. Both calls need the same flag, or the comment
// would stay open or its end would show as text.
const char *x_Open(int shown) { return shown ? "" : "<!-- "; }
const char *x_Close(int shown) { return shown ? "" : " -->"; }

int x_OneShow(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB cacheMenu, label, scripts, refresh, siteMenu, target, heading, rows, buttons;
    // The same list serves the initialisation and the release, so a new buffer has to be added in
    // one place after its declaration. The function has no return between the two loops.
    ACGI_SB *all[] = {&cacheMenu, &label, &scripts, &refresh, &siteMenu, &target, &heading, &rows, &buttons};
    for (ACGI_SB *s : all) ACGI_SBInit(s);
    int rc = 0;
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    rfFilterT *f = nullptr;
    x_CacheMenu(doc, pairs, count, &cacheMenu);
    // The order matters: the filter record has to be found before rfxmlReadFilter can fill it from
    // the site's element, and statistics are added to that filled record further down.
    if (x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label) && x_GetFilterFromArgs(pairs, count, &f) &&
        rfxmlReadFilter(doc, siteIndex, site, f)) {
        const char *learnedArg = ACGI_GetParamValue("showlearned", pairs, count);
        // Only the first letter counts, and it must be a capital Y. The page gets the state back
        // as "YES" or "NO", so its own value is recognised when posted again.
        const int showLearned = learnedArg && learnedArg[0] == 'Y';
        int stats = 0;
        x_Scripts(&scripts, 1);
        if (x_Statistics(doc, pairs, count, siteIndex, f, &stats) && x_GetRefreshFromArgs(pairs, count, &refresh)) {
            x_SiteMenu(doc, siteIndex, &siteMenu);
            const int targets = rfhtmTargetSiteMenu(doc, siteIndex, &target);
            const int hasName = f->nameLabel != nullptr;
            const char *display = rfcvtFilterTypeIToDisplay(f->displayIndex);
            // Number of match columns that are visible. A filter with a name label and a URL
            // expression but no value expression gives 1 + 0 + 1 = 2; the commented-out columns do
            // not count.
            const int columns = hasName + (f->hasValueExp ? 1 : 0) + (f->hasUrlExp ? 1 : 0);
            ACGI_SBAppendTemplate<"CGA_ReqFilters_OneFilter_Hdrs.html">(
                &heading, columns, x_Open(hasName), hasName ? f->nameLabel : "", x_Close(hasName),
                x_Open(static_cast<int>(f->hasValueExp)), f->valueLabel ? f->valueLabel : display,
                x_Close(static_cast<int>(f->hasValueExp)), x_Open(static_cast<int>(f->hasUrlExp)),
                x_Close(static_cast<int>(f->hasUrlExp)));
            x_OneFilterTableRows(&rows, f, showLearned, stats);
            // The first two button parts exclude each other: a filter that learns shows one of
            // them depending on showLearned, and a filter that does not learn shows neither. The
            // part guarded by !fixed is hidden for the format filter.
            const int learns = f->hasLearned != 0, fixed = f->displayIndex == RF_DISPLAY_FORMAT;
            ACGI_SBAppendTemplate<"CGA_ReqFilters_OneFilter_Buttons.html">(
                &buttons, x_Open(learns && !showLearned), x_Close(learns && !showLearned), x_Open(learns && showLearned),
                x_Close(learns && showLearned), x_Open(learns), x_Close(learns), x_Open(!fixed), x_Close(!fixed),
                targets ? "" : "disabled");
            const char *audit = rfcvtAuditLevelIToDisplay(static_cast<uint32_t>(f->auditLevel));
            const char *deny = rfcvtDenyActionIToDisplay(static_cast<uint32_t>(f->denyAction));
            ACGI_PrintTemplate<"CGA_ReqFilters_OneFilter_Show.html">(
                display, display, static_cast<const char *>(scripts.data), display, kRF_DynamicMarker,
                static_cast<int>(f->displayIndex), showLearned ? "YES" : "NO", static_cast<const char *>(siteMenu.data),
                static_cast<const char *>(refresh.data), static_cast<const char *>(cacheMenu.data),
                f->enabled == RF_ENABLED_YES ? "Yes" : "No", audit ? audit : "N/A", deny ? deny : "N/A",
                static_cast<int>(f->learnedCount), display, static_cast<const char *>(heading.data),
                static_cast<const char *>(rows.data), static_cast<const char *>(buttons.data), kRF_DynamicMarker,
                kRF_DynamicFootnote);
            rc = 1;
        }
    }
    for (ACGI_SB *s : all) ACGI_SBFree(s);
    return rc;
}

// Shows the attribute form of one filter. The stored filter is read first so that the three option
// lists start on its present values; the answers come back to x_AttrsSubmit.
int x_AttrsEdit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label, help, enabled, audit, deny;
    ACGI_SB *all[] = {&label, &help, &enabled, &audit, &deny};
    for (ACGI_SB *s : all) ACGI_SBInit(s);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    rfFilterT *f = nullptr;
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label) &&
                   x_GetFilterFromArgs(pairs, count, &f) && rfxmlReadFilter(doc, siteIndex, site, f);
    if (ok) {
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        (void)rfhtmEnabledOptions(f->enabled, &enabled);
        (void)rfhtmAuditLevelOptions(f, &audit);
        (void)rfhtmDenyActionOptions(f, &deny);
        const char *display = rfcvtFilterTypeIToDisplay(f->displayIndex);
        ACGI_PrintTemplate<"CGA_ReqFilters_OneFilter_Edit.html">(
            display, static_cast<const char *>(help.data), display, kRF_DynamicMarker, static_cast<int>(siteIndex),
            static_cast<int>(f->displayIndex), static_cast<const char *>(label.data),
            static_cast<const char *>(enabled.data), static_cast<const char *>(audit.data),
            static_cast<const char *>(deny.data), kRF_DynamicMarker, kRF_DynamicFootnote);
    }
    for (ACGI_SB *s : all) ACGI_SBFree(s);
    return ok;
}

// A posted number: digits only, within the bounds; an empty text gives
// the default.  0 after the error page.
int x_Number(const char *text, int32_t emptyValue, int32_t low, int32_t high, const char *field, int32_t *out)
{
    // The empty value is returned as it is, without the range check, so a caller can pass a value
    // outside the bounds to recognise an empty field.
    if (!*text) {
        *out = emptyValue;
        return 1;
    }
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    // "12x" fails because end stops at the x, and "+5" fails on its sign although strtol accepts
    // it. A number too large for long is clamped by strtol to the largest long, so it fails the
    // upper bound as long as high is smaller than that.
    if (*end || v < low || v > high || text[0] == '-' || text[0] == '+') {
        char message[128];
        snprintf(message, sizeof message, "Illegal input value for %s field", field);
        return x_Fail(message);
    }
    *out = static_cast<int32_t>(v);
    return 1;
}

// All three fields must be present. The filter is changed only after the last one has passed, so a
// rejected form leaves the record with the values that were read from the file.
int x_GetFilterAttributesFromArgs(ACGI_NVPair *pairs, int count, rfFilterT *f)
{
    const char *enabled = nullptr, *audit = nullptr, *deny = nullptr;
    if (!x_GetArg(pairs, count, "enabled", &enabled) || !x_GetArg(pairs, count, "auditlevel", &audit) ||
        !x_GetArg(pairs, count, "denyaction", &deny))
        return 0;
    int32_t e = 0, a = 0, d = 0;
    // An enabled value with no word would reach the file as nothing.
    if (!x_Number(enabled, 0, RF_ENABLED_YES, RF_ENABLED_NO, "enabled", &e)) return 0;
    // 0 is what x_Number gives for an empty field here. Unlike the two fields below, which fall
    // back to RF_AUDIT_NONE and RF_DENYACTION_403, this one has no default.
    if (e == 0) return x_Fail("Illegal input value for enabled field");
    if (!x_Number(audit, RF_AUDIT_NONE, RF_AUDIT_ALLOW, RF_AUDIT_MAX, "auditlevel", &a)) return 0;
    if (!x_Number(deny, RF_DENYACTION_403, RF_DENYACTION_NONE, RF_DENYACTION_MAX, "denyaction", &d)) return 0;
    f->enabled = static_cast<uint32_t>(e);
    f->auditLevel = a;
    f->denyAction = d;
    return 1;
}

int x_AttrsSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    rfFilterT *f = nullptr;
    // The stored filter is read before the posted attributes are laid over it, so the write puts
    // back its rules together with the new attributes. Each step runs only if the one before
    // succeeded, and the file is touched only after all of them.
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label) &&
                   x_GetFilterFromArgs(pairs, count, &f) && rfxmlReadFilter(doc, siteIndex, site, f) &&
                   x_GetFilterAttributesFromArgs(pairs, count, f) && rfxmlWriteFilter(doc, f);
    ACGI_SBFree(&label);
    return ok && x_Saved(doc);
}

int x_OneClear(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label;
    ACGI_SBInit(&label);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    rfFilterT *f = nullptr;
    int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label) && x_GetFilterFromArgs(pairs, count, &f) &&
             rfxmlReadFilter(doc, siteIndex, site, f);
    ACGI_SBFree(&label);
    if (!ok) return 0;
    // No node means the site has no element for this filter. Clearing it is then already done, and
    // the request still ends with a save and the success page.
    if (f->filterNode) {
        if (!VezRemoveChild(f->filterNode)) return x_Fail("Trouble removing request filter element");
        // The record must not keep pointing at an element that has left the document.
        f->filterNode = nullptr;
    }
    return x_Saved(doc);
}

int x_OneCopyShow(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB label, target, help;
    for (ACGI_SB *s : {&label, &target, &help}) ACGI_SBInit(s);
    uint32_t siteIndex = 0;
    VezNode *site = nullptr;
    rfFilterT *f = nullptr;
    // The filter is looked up but not read: the page needs just its display index and name, and
    // the rules are read when the copy is submitted.
    const int ok = x_GetSiteFromArgs(doc, pairs, count, &siteIndex, &site, &label) &&
                   x_GetFilterFromArgs(pairs, count, &f);
    if (ok) {
        (void)rfhtmTargetSiteMenu(doc, siteIndex, &target);
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        const char *display = rfcvtFilterTypeIToDisplay(f->displayIndex);
        ACGI_PrintTemplate<"CGA_ReqFilters_OneFilter_Copy.html">(
            display, static_cast<const char *>(help.data), display, kRF_DynamicMarker, static_cast<int>(f->displayIndex),
            static_cast<int>(siteIndex), static_cast<const char *>(label.data), static_cast<const char *>(target.data),
            kRF_DynamicMarker, kRF_DynamicFootnote);
    }
    for (ACGI_SB *s : {&label, &target, &help}) ACGI_SBFree(s);
    return ok;
}
}  // namespace

// ---------------------------------------------------------------------------
// Argument functions

int x_GetOptionalArgWithSuffix(ACGI_NVPair *pairs, int count, const char *name, int index, const char **value)
{
    // The index is put behind the name for forms with numbered rows: "name" with 3 looks for
    // "name3", and a negative index looks for "name" alone. It reports success even for a missing
    // field, so the caller has to look at the value.
    char field[256];
    if (index >= 0) snprintf(field, sizeof field, "%s%d", name, index);
    else snprintf(field, sizeof field, "%s", name);
    *value = ACGI_GetParamValue(field, pairs, count);
    return 1;
}

int x_GetArgWithSuffix(ACGI_NVPair *pairs, int count, const char *name, int index, const char **value)
{
    (void)x_GetOptionalArgWithSuffix(pairs, count, name, index, value);
    // Tests the pointer and not the text: a field that was posted empty counts as present, and the
    // caller decides whether empty is acceptable.
    if (*value) return 1;
    char message[256];
    if (index >= 0) snprintf(message, sizeof message, "Missing '%s%d' form field", name, index);
    else snprintf(message, sizeof message, "Missing '%s' form field", name);
    return x_Fail(message);
}

int x_GetArg(ACGI_NVPair *pairs, int count, const char *name, const char **value)
{
    return x_GetArgWithSuffix(pairs, count, name, -1, value);
}

int x_GetFilterFromArgs(ACGI_NVPair *pairs, int count, rfFilterT **filter)
{
    // Text that is not a number becomes 0 through atoi, and it is rfFindFilter that decides
    // whether the index exists. The pointer it gives leads into the shared table and holds no
    // rules until rfxmlReadFilter has filled it.
    const char *text = nullptr;
    if (!x_GetArg(pairs, count, "filtertype", &text)) return 0;
    return rfFindFilter(static_cast<uint32_t>(atoi(text)), filter);
}

int x_GetSiteFromArgs(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *siteIndex, VezNode **site,
                      ACGI_SB *label)
{
    // The label is appended as finished HTML: fixed text in italics for site 0, the escaped site
    // name otherwise. Callers can therefore put it into a page without escaping it again, and must
    // hand in an initialised buffer.
    if (!x_SiteOf(doc, pairs, count, siteIndex, site)) return 0;
    if (*siteIndex == 0) {
        ACGI_SBAppendFormatString(label, "<i>%s</i>", kUndefinedSites);
        return 1;
    }
    ACGI_SB name;
    ACGI_SBInit(&name);
    (void)CGA_Site_GenName(*site, &name);
    ACGI_SBAppendString(label, encodeString(name.data));
    ACGI_SBFree(&name);
    return 1;
}

int x_GetRefreshFromArgs(ACGI_NVPair *pairs, int count, ACGI_SB *sb)
{
    const char *refresh = ACGI_GetParamValue("refresh", pairs, count);
    // A positive number is the period; a missing, zero, negative or non-numeric value becomes -1.
    // So "30" gives 30, while "0" and "abc" both give -1.
    const int period = refresh && atoi(refresh) > 0 ? atoi(refresh) : -1;
    const char *screen = nullptr, *action = nullptr;
    // These two fields are required even when no period was posted, because the template receives
    // them in either case. Pages that use this function must therefore be requested with both.
    if (!x_GetArg(pairs, count, "SCREEN_ID", &screen) || !x_GetArg(pairs, count, "ACTION", &action)) return 0;
    ACGI_SBAppendTemplate<"CGA.AutoRefresh.html">(sb, period, "selectform", "selectform", encodeString(screen),
                                                  encodeString(action));
    return 1;
}

// ---------------------------------------------------------------------------
// Screens

int CGA_ReqFilters_Show(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_Show, doc, pairs, count); }
int CGA_ReqFilters_Clear(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_Clear, doc, pairs, count); }
int CGA_ReqFilters_Copy_Show(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_CopyShow, doc, pairs, count); }
int CGA_ReqFilters_Copy_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_CopySubmitAll, doc, pairs, count);
}
int CGA_RFOneFilter_Show(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_OneShow, doc, pairs, count); }
int CGA_RFOneFilter_AttrsEdit(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_AttrsEdit, doc, pairs, count); }
int CGA_RFOneFilter_AttrsSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_AttrsSubmit, doc, pairs, count);
}
int CGA_RFOneFilter_Clear(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_OneClear, doc, pairs, count); }
int CGA_RFOneFilter_Copy_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_OneCopyShow, doc, pairs, count);
}
int CGA_RFOneFilter_Copy_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_CopySubmitOne, doc, pairs, count);
}


// ---------------------------------------------------------------------------
// Rule editing

namespace {
// One message for requests that the catch-all rule or a rule at the edge of the list cannot serve.
const char kNotOnRule[] = "Operation cannot be performed on selected rule";
// The DOM number for element nodes, by which x_SiblingElement passes over text and comments.
enum : uint32_t { kElementNode = 1 };

// A posted rule number field: digits within the bounds.
int x_RuleNumber(ACGI_NVPair *pairs, int count, const char *name, int index, uint32_t low, uint32_t high,
                 uint32_t *out)
{
    const char *text = nullptr;
    if (!x_GetArgWithSuffix(pairs, count, name, index, &text)) return 0;
    int32_t v = 0;
    // x_Number refuses signs, so -1 can only come back for an empty field. That is an error for
    // rule fields, in contrast to the filter attributes, where an empty field can stand for a
    // default.
    if (!x_Number(text, -1, static_cast<int32_t>(low), static_cast<int32_t>(high), name, &v)) return 0;
    if (v < 0) {
        char message[128];
        snprintf(message, sizeof message, "Illegal input value for %s field", name);
        return x_Fail(message);
    }
    *out = static_cast<uint32_t>(v);
    return 1;
}

// Reads a check box: browsers post its field only when it is ticked. Missing and empty both give
// 0, and each other text gives 1, whatever it says.
int x_Flag(ACGI_NVPair *pairs, int count, const char *name, int index)
{
    const char *v = nullptr;
    (void)x_GetOptionalArgWithSuffix(pairs, count, name, index, &v);
    return v && *v;
}

// Site, filter and the filter read: the start of every rule handler.
struct x_Ctx {
    // Label as made by x_GetSiteFromArgs. It owns memory, which is why x_Ctx is used through
    // x_CtxHolder.
    ACGI_SB    label;
    uint32_t   siteIndex;
    VezNode   *site;
    // Points into the shared filter table and is valid only until x_Run releases it.
    rfFilterT *filter;
};
int x_Begin(VezCtx *doc, ACGI_NVPair *pairs, int count, x_Ctx *c)
{
    return x_GetSiteFromArgs(doc, pairs, count, &c->siteIndex, &c->site, &c->label) &&
           x_GetFilterFromArgs(pairs, count, &c->filter) && rfxmlReadFilter(doc, c->siteIndex, c->site, c->filter);
}
// Frees the label on every way out, so the rule handlers can return from the middle of a check.
// Copying is switched off because two holders would free the same buffer.
struct x_CtxHolder {
    x_Ctx c{};
    x_CtxHolder() { ACGI_SBInit(&c.label); }
    ~x_CtxHolder() { ACGI_SBFree(&c.label); }
    x_CtxHolder(const x_CtxHolder &) = delete;
    x_CtxHolder &operator=(const x_CtxHolder &) = delete;
};

// Turns the posted ACTION into one of the rule update modes. 0 means that the text is unknown, so
// no valid mode may have that value.
int x_GetRuleUpdateFromArgs(ACGI_NVPair *pairs, int count, int *mode)
{
    const char *action = nullptr;
    if (!x_GetArg(pairs, count, "ACTION", &action)) return 0;
    *mode = rfcvtRuleUpdateDisplayToI(action);
    if (!*mode) return x_Fail("Unknown ACTION form field");
    return 1;
}

// The element before or after another, passing over text.
VezNode *x_SiblingElement(VezNode *n, int before)
{
    for (VezNode *s = before ? VezGetPreviousSibling(n) : VezGetNextSibling(n); s;
         s = before ? VezGetPreviousSibling(s) : VezGetNextSibling(s))
        if (VezGetNodeType(s) == kElementNode) return s;
    return nullptr;
}
// Accepts a null node and answers 0 for it, so the result of a search can be tested directly.
int x_IsTag(const VezNode *n, const char *tag)
{
    return n && strcmp(static_cast<const char *>(VezGetTagName(n)), tag) == 0;
}

// Serves create, insert and edit with one form. Edit shows the selected rule; the other two show a
// blank rule and pass on "isnew" and "above", from which x_RuleSubmit later knows that a rule is
// to be added and where.
int x_OneRuleAddOrEdit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int mode = 0;
    x_CtxHolder h;
    x_Ctx &c = h.c;
    if (!x_GetRuleUpdateFromArgs(pairs, count, &mode) || !x_Begin(doc, pairs, count, &c)) return 0;
    rfFilterT *f = c.filter;
    rfRuleT *rule = nullptr;
    int32_t number = 0;
    // Insert also needs the selected row, not for its contents but as the place for the new rule.
    // Create works without a selection.
    if (mode != RF_RULEUPDATE_CREATE && !x_GetRuleFromArgs(pairs, count, f, &number, &rule)) return 0;
    const char *isnew = "", *above = "";
    if (mode == RF_RULEUPDATE_EDIT) {
        // rule is the selected one.
    } else {
        // The blank rule read next replaces the selected one in the variable rule, so from here on
        // the form shows an empty rule. The number stays that of the selected row for an insert,
        // and is 0 for a create, which has no neighbour.
        if (!x_GetArg(pairs, count, "above", &above) || !x_GetArg(pairs, count, "isnew", &isnew)) return 0;
        (void)rfxmlReadRule(nullptr, 0, f, &rule);
        if (mode == RF_RULEUPDATE_CREATE) number = 0;
    }
    // The buffers are set up after the last early return; from here the function runs through to
    // the loop that frees them.
    ACGI_SB scripts, enabled, valType, urlType, action, monitor, checkqs;
    ACGI_SB *all[] = {&scripts, &enabled, &valType, &urlType, &action, &monitor, &checkqs};
    for (ACGI_SB *s : all) ACGI_SBInit(s);
    // A blank rule has no types or action yet, shown by 0. The option lists below then start on
    // substring found, prefix, deny and monitor off, while a stored value is shown as it is.
    x_Scripts(&scripts, 1);
    (void)rfhtmEnabledOptions(rule->enabled, &enabled);
    (void)rfhtmValExpTypeOptions(rule->valueExpType ? rule->valueExpType : RF_VALEXP_SUBSTRING_FOUND, &valType);
    (void)rfhtmUrlExpTypeOptions(rule->urlExpType ? rule->urlExpType : RF_URLEXP_PREFIX, &urlType);
    (void)rfhtmRuleActionOptions(f, rule->action ? rule->action : RF_ACTION_DENY, &action);
    (void)rfhtmMonitorOptions(rule->monitor ? rule->monitor : RF_MONITOR_OFF, &monitor);
    const char *display = rfcvtFilterTypeIToDisplay(f->displayIndex);
    const int site = static_cast<int>(c.siteIndex), index = static_cast<int>(f->displayIndex);
    const char *isnewShown = encodeString(isnew), *aboveShown = encodeString(above);
    // Tested before the filter type, so the catch-all rule of the format filter gets the catch-all
    // form too. That form has no choice for enabled, but x_ReadRuleFromArgs asks for the field on
    // each rule, hence RF_ENABLED_YES among the arguments.
    if (rule->isCatchAll) {
        ACGI_PrintTemplate<"CGA_ReqFilters_OneFilter_CatchallEdit.html">(
            display, static_cast<const char *>(scripts.data), display, kRF_DynamicMarker, site, index, number,
            isnewShown, aboveShown, static_cast<int>(RF_ENABLED_YES), static_cast<const char *>(c.label.data),
            static_cast<const char *>(action.data), static_cast<const char *>(monitor.data), kRF_DynamicMarker,
            kRF_DynamicFootnote);
    } else if (f->displayIndex == RF_DISPLAY_FORMAT) {
        (void)rfhtmCheckQSandPBtooOptions(rule->checkQsAndPb, &checkqs);
        const char *format = encodeString(rule->name ? rule->name : "");
        ACGI_PrintTemplate<"CGA_ReqFilters_FormatFilter_RuleEdit.html">(
            format, display, static_cast<const char *>(scripts.data), format, display, kRF_DynamicMarker, site, index,
            number, format, isnewShown, aboveShown, static_cast<const char *>(c.label.data),
            static_cast<const char *>(enabled.data), static_cast<const char *>(action.data),
            static_cast<const char *>(monitor.data), static_cast<const char *>(checkqs.data), kRF_DynamicMarker,
            kRF_DynamicFootnote);
    } else {
        // The same three flags decide in x_ReadRuleFromArgs which fields are demanded, so the form
        // and the reader have to change together.
        const int hasName = f->nameLabel != nullptr, hasVal = f->hasValueExp != 0, hasUrl = f->hasUrlExp != 0;
        const char *valueLabel = f->valueLabel ? f->valueLabel : display;
        ACGI_PrintTemplate<"CGA_ReqFilters_OneFilter_RuleEdit.html">(
            display, static_cast<const char *>(scripts.data), display, kRF_DynamicMarker, site, index, number,
            isnewShown, aboveShown, static_cast<const char *>(c.label.data), static_cast<const char *>(enabled.data),
            static_cast<const char *>(action.data), static_cast<const char *>(monitor.data), x_Open(hasName),
            hasName ? f->nameLabel : "&nbsp;", encodeString(rule->name ? rule->name : ""), x_Close(hasName),
            x_Open(hasVal), valueLabel, static_cast<const char *>(valType.data), valueLabel,
            encodeString(rule->valueExp ? rule->valueExp : ""), rule->valueCaseInsensitive ? "checked" : "",
            x_Close(hasVal), x_Open(hasUrl), static_cast<const char *>(urlType.data),
            encodeString(rule->urlExp ? rule->urlExp : ""), rule->urlCaseInsensitive ? "checked" : "", x_Close(hasUrl),
            kRF_DynamicMarker, kRF_DynamicFootnote, display);
    }
    for (ACGI_SB *s : all) ACGI_SBFree(s);
    return 1;
}

// Stores what the rule form posted, as a new rule or over the selected one. The filter is read
// afresh from the document, so the rule number refers to the rules as they are stored now.
int x_RuleSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    const char *above = nullptr, *isnew = nullptr;
    if (!x_Begin(doc, pairs, count, &c) || !x_GetArg(pairs, count, "above", &above) ||
        !x_GetArg(pairs, count, "isnew", &isnew))
        return 0;
    rfFilterT *f = c.filter;
    rfRuleT *rule = nullptr;
    int32_t number = 0;
    if (isnew[0] == 'Y') {
        (void)rfxmlReadRule(nullptr, 0, f, &rule);
        // Index -1 means field names without a number, as the rule form has them.
        if (!x_ReadRuleFromArgs(pairs, count, -1, rule)) return 0;
        rfRuleT *relative = nullptr;
        // Only Y and N refer to a selected row. With another value, such as the empty text,
        // rule_id is not looked at and relative stays null, as it does for learned rules.
        if ((above[0] == 'Y' || above[0] == 'N') && !x_GetRuleFromArgs(pairs, count, f, &number, &relative)) return 0;
        // The rule is written first and then put in its place, the same order as in
        // x_LearnedSubmit.
        if (!rfxmlWriteRule(doc, rule) || !rfxmlInsertRule(doc, relative, above[0] == 'Y', rule)) return 0;
    } else {
        // The posted values are laid over the stored rule, so fields that the form does not cover
        // for this filter keep their content.
        if (!x_GetRuleFromArgs(pairs, count, f, &number, &rule) || !x_ReadRuleFromArgs(pairs, count, -1, rule) ||
            !rfxmlWriteRule(doc, rule))
            return 0;
    }
    return x_Saved(doc);
}

int x_RuleDelete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    rfRuleT *rule = nullptr;
    int32_t number = 0;
    // The posted rule_id is resolved against the filter just read, so an unknown number ends here
    // before the document is changed.
    if (!x_Begin(doc, pairs, count, &c) || !x_GetRuleFromArgs(pairs, count, c.filter, &number, &rule)) return 0;
    // A filter with a catch-all must keep it: the page's own check is no
    // guard against a hand-made request.
    if (rule->isCatchAll) return x_Fail(kNotOnRule);
    if (!rfxmlDeleteRule(doc, rule)) return 0;
    return x_Saved(doc);
}

int x_RuleMove(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    if (!x_Begin(doc, pairs, count, &c)) return 0;
    rfFilterT *f = c.filter;
    // The move inserts under filterNode, so a filter without an element gets one first. This
    // changes only memory; the file is written at the very end.
    if (!f->filterNode && !rfxmlWriteFilter(doc, f)) return 0;
    rfRuleT *rule = nullptr;
    int32_t number = 0;
    const char *above = nullptr;
    if (!x_GetRuleFromArgs(pairs, count, f, &number, &rule) || !x_GetArg(pairs, count, "above", &above)) return 0;
    if (above[0] != 'Y' && above[0] != 'N') return x_Fail("Illegal 'above' form field");
    // A rule can be in the table without an element in the document. There is then nothing to move
    // among its siblings.
    if (!rule->node) return x_Fail("Rule doesn't exist in config file");
    const int up = above[0] == 'Y';
    VezNode *sibling = x_SiblingElement(rule->node, up);
    if (!sibling) return x_Fail("Sibling rule doesn't exist");
    // The rules stay between the common type and the catch-all rule, as
    // the cache server reads them, whatever the request asks.
    if (rule->isCatchAll || x_IsTag(sibling, "RF_COMMON_TYPE") || x_IsTag(sibling, "RF_CATCHALL_RULE"))
        return x_Fail(kNotOnRule);
    // There is only an insert-before, so moving down is done by moving the neighbour up. With A,
    // B, C and B selected, up takes out B and puts it before A, giving B, A, C; down takes out C
    // and puts it before B, giving A, C, B. Each request moves a rule by one place.
    VezNode *moved = up ? rule->node : sibling, *before = up ? sibling : rule->node;
    // The node must leave its old place before it is inserted at the new one. If either step
    // fails, the handler returns without saving and the file keeps the old order.
    if (!VezRemoveChild(moved)) return x_Fail("Trouble removing selected row");
    if (!VezInsertBefore(doc, f->filterNode, moved, before)) return x_Fail("Trouble inserting selected row into new location");
    return x_Saved(doc);
}

int x_RuleRecent(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    rfRuleT *rule = nullptr;
    int32_t number = 0;
    if (!x_Begin(doc, pairs, count, &c) || !x_GetRuleFromArgs(pairs, count, c.filter, &number, &rule)) return 0;
    ACGI_PrintTemplate<"CGA.Error.html">("NOT IMPLIMENTED YET");
    return 1;
}

int x_LearnedActivate(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    if (!x_Begin(doc, pairs, count, &c)) return 0;
    rfFilterT *f = c.filter;
    int32_t cacheId = 0;
    // Unlike x_CacheMenu, this page cannot do without a working cache. The text the lookup printed
    // is cut off and replaced by this page's own message, so that only one error page is sent.
    const int32_t printed = ACGI_sb_Response.length;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &cacheId);
    if (!cache) {
        ACGI_SBResetStringLen(&ACGI_sb_Response, printed);
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid cookie context for current cache");
        return 0;
    }
    int stats = 0;
    // Comes before the loop because it works on the filter whose learned rules are listed below,
    // and before the buffers are set up so that this return needs no clean-up.
    if (!x_Statistics(doc, pairs, count, c.siteIndex, f, &stats)) return 0;
    ACGI_SB scripts, rows;
    ACGI_SBInit(&scripts);
    ACGI_SBInit(&rows);
    x_Scripts(&scripts, 0);
    const int hasName = f->nameLabel != nullptr, hasUrl = f->hasUrlExp != 0;
    // Counts learned rules only, not positions in the rule list. It is the suffix of the field
    // names: the first learned rule posts "name0" and "urlexp0", the second "name1" and "urlexp1",
    // even if configured rules stand between them. x_LearnedSubmit reads them back by the same
    // numbers.
    int i = 0;
    for (const rfRuleT *r = f->rules; r; r = r->next) {
        if (!r->learned) continue;
        ACGI_SB name, url;
        ACGI_SBInit(&name);
        ACGI_SBInit(&url);
        if (hasName)
            ACGI_SBAppendFormatString(&name, "<td>%s<input type=hidden name=\"name%d\" value=\"%s\"></td>",
                                      r->name && *r->name ? encodeString(r->name) : "&nbsp;", i,
                                      encodeString(r->name ? r->name : ""));
        // The URL condition is shown as text and repeated in hidden fields, because the submit
        // handler builds the rule from the posted fields and not from the statistics. The hidden
        // expression is empty where the cell says "Any".
        if (hasUrl) {
            ACGI_SBAppendString(&url, "<td>");
            if (r->urlExp && *r->urlExp) {
                const char *type = rfcvtUrlExpTypeIToDisplay(r->urlExpType);
                ACGI_SBAppendFormatString(&url, "%s<br><b>%s</b>", type ? type : "&nbsp;", encodeString(r->urlExp));
            } else {
                ACGI_SBAppendString(&url, "Any");
            }
            ACGI_SBAppendFormatString(&url,
                                      "<input type=hidden name=\"urlexptype%d\" value=\"%u\">"
                                      "<input type=hidden name=\"urlexp%d\" value=\"%s\"></td>",
                                      i, r->urlExpType, i, encodeString(r->urlExp ? r->urlExp : ""));
        }
        const char *action = rfcvtRuleActionIToDisplay(r->action);
        const x_Cell m = x_Stat(stats, r->statMatched), d = x_Stat(stats, r->statDeniedByThis),
                     l = x_Stat(stats, r->statDeniedByOther),
                     fa = x_Stat(stats, static_cast<int64_t>(r->statAllowCacheHitError) + r->statAllowOriginError),
                     s = x_Stat(stats, static_cast<int64_t>(r->statAllowCacheHitSuccess) + r->statAllowOriginSuccess);
        ACGI_SBAppendTemplate<"CGA_ReqFilters_LearnedRules_ActivateRow.html">(
            &rows, i, i, i, static_cast<const char *>(name.data), static_cast<const char *>(url.data),
            action ? action : "N/A", i, static_cast<int>(r->action), i, m.before, m.value, m.after, d.before, d.value,
            d.after, l.before, l.value, l.after, fa.before, fa.value, fa.after, s.before, s.value, s.after);
        ACGI_SBFree(&name);
        ACGI_SBFree(&url);
        // Reached only for learned rules, as the others leave the loop body at the top; this keeps
        // the suffixes without gaps.
        ++i;
    }
    if (i == 0) ACGI_SBAppendString(&rows, "<tr><td colspan=0>No learned rules</td></tr>");
    const char *display = rfcvtFilterTypeIToDisplay(f->displayIndex);
    // A cache without a NAME attribute is shown with an empty name.
    const char *cacheName = static_cast<const char *>(VezGetAttribute(cache, "NAME"));
    ACGI_PrintTemplate<"CGA_ReqFilters_LearnedRules_Activate.html">(
        display, static_cast<const char *>(scripts.data), display, kRF_DynamicMarker, static_cast<int>(c.siteIndex),
        static_cast<int>(f->displayIndex), static_cast<int>(f->learnedCount), static_cast<const char *>(c.label.data),
        encodeString(cacheName ? cacheName : ""), "bgcolor='#ffffbb'", hasName + hasUrl, x_Open(hasName),
        x_Close(hasName), x_Open(hasUrl), x_Close(hasUrl), static_cast<const char *>(rows.data), kRF_DynamicMarker,
        kRF_DynamicFootnote);
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&rows);
    return 1;
}

// Turns the ticked rows of the learned rules page into configured rules. The posted count gives
// the range of suffixes to look at, and it is bounded so that a request cannot ask for an endless
// loop.
int x_LearnedSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    x_CtxHolder h;
    x_Ctx &c = h.c;
    uint32_t learned = 0;
    if (!x_Begin(doc, pairs, count, &c) || !x_RuleNumber(pairs, count, "learnedrulecnt", -1, 0, kLearnedMax, &learned))
        return 0;
    for (int i = 0; static_cast<uint32_t>(i) < learned; ++i) {
        // Rows that were not ticked are passed over before their other fields are read, so missing
        // fields there are no error.
        if (!x_Flag(pairs, count, "enablecheck", i)) continue;
        rfRuleT *rule = nullptr;
        (void)rfxmlReadRule(nullptr, 0, c.filter, &rule);
        // Each ticked row gets a blank rule of its own, filled from the fields with suffix i. A
        // failure at a later row returns before the save, so the rules already inserted in memory
        // do not reach the file.
        if (!x_ReadRuleFromArgs(pairs, count, i, rule) || !rfxmlWriteRule(doc, rule) ||
            !rfxmlInsertRule(doc, nullptr, 0, rule))
            return 0;
    }
    return x_Saved(doc);
}
}  // namespace

int x_GetRuleFromArgs(ACGI_NVPair *pairs, int count, rfFilterT *filter, int32_t *number, rfRuleT **rule)
{
    uint32_t row = 0;
    // Without a usable selection nothing is looked up, and number and rule keep what the caller
    // put there.
    if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, "activity", &row)) return 0;
    // The row is unsigned but rule numbers are signed 32-bit values. A row such as 3000000000
    // would turn negative in the cast, so it is refused first.
    if (row > static_cast<uint32_t>(INT32_MAX)) return x_Fail("Unknown rule_id and filter type combination");
    *number = static_cast<int32_t>(row);
    return rfFindRule(filter, *number, rule);
}

// Fills a rule from the form, with index -1 for the single rule form and the row number for
// learned rules. The texts are not copied here: the rule keeps the pointers it gets from the
// argument functions, so the form values must stay in place until the rule has been written.
int x_ReadRuleFromArgs(ACGI_NVPair *pairs, int count, int index, rfRuleT *rule)
{
    const rfFilterT *f = rule->filter;
    if (!x_RuleNumber(pairs, count, "enabled", index, RF_ENABLED_YES, RF_ENABLED_NO, &rule->enabled) ||
        !x_RuleNumber(pairs, count, "ruleaction", index, RF_ACTION_ALLOW, RF_ACTION_DENY, &rule->action) ||
        !x_RuleNumber(pairs, count, "monitor", index, RF_MONITOR_ON, RF_MONITOR_OFF, &rule->monitor))
        return 0;
    // A catch-all rule has no match condition, so its form need not post the fields below.
    if (rule->isCatchAll) return 1;
    if (f->nameLabel && !x_GetArgWithSuffix(pairs, count, "name", index, &rule->name)) return 0;
    // A filter that has a value expression requires the field, but it may be empty, which the rule
    // table shows as "Any". Type 0 is accepted as well and stands for a type that is not set.
    if (f->hasValueExp) {
        if (!x_GetArgWithSuffix(pairs, count, "valexp", index, &rule->valueExp) ||
            !x_RuleNumber(pairs, count, "valexptype", index, 0, RF_VALEXP_MAX, &rule->valueExpType))
            return 0;
        rule->valueCaseInsensitive = x_Flag(pairs, count, "valexpcaseinsensitive", index);
    }
    if (f->hasUrlExp) {
        if (!x_GetArgWithSuffix(pairs, count, "urlexp", index, &rule->urlExp) ||
            !x_RuleNumber(pairs, count, "urlexptype", index, 0, RF_URLEXP_MAX, &rule->urlExpType))
            return 0;
        rule->urlCaseInsensitive = x_Flag(pairs, count, "urlexpcaseinsensitive", index);
    }
    if (f->type == RF_TYPE_FORMAT) {
        // Cleared first, so a form without this field takes the setting away instead of keeping
        // the old one. A text that is present must be a number between the yes and no values.
        rule->checkQsAndPb = 0;
        const char *v = nullptr;
        (void)x_GetOptionalArgWithSuffix(pairs, count, "checkqs", index, &v);
        if (v && *v) {
            int32_t n = 0;
            if (!x_Number(v, 0, RF_CHECKQS_YES, RF_CHECKQS_NO, "checkqs", &n)) return 0;
            rule->checkQsAndPb = static_cast<uint32_t>(n);
        }
    }
    return 1;
}

// Create, insert and edit lead to the same handler, which tells them apart by the posted ACTION
// and not by the function that was called.
int CGA_RFOneFilter_RuleCreate(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_OneRuleAddOrEdit, doc, pairs, count);
}
int CGA_RFOneFilter_RuleInsert(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_OneRuleAddOrEdit, doc, pairs, count);
}
int CGA_RFOneFilter_RuleEdit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_OneRuleAddOrEdit, doc, pairs, count);
}
int CGA_RFOneFilter_RuleSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_RuleSubmit, doc, pairs, count);
}
int CGA_RFOneFilter_RuleDelete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_RuleDelete, doc, pairs, count);
}
int CGA_RFOneFilter_RuleMove(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_Run(x_RuleMove, doc, pairs, count); }
int CGA_RFOneFilter_RuleRecent(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_RuleRecent, doc, pairs, count);
}
int CGA_RFLearnedRules_Activate(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_LearnedActivate, doc, pairs, count);
}
int CGA_RFLearnedRules_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_Run(x_LearnedSubmit, doc, pairs, count);
}

}  // namespace marlposta
