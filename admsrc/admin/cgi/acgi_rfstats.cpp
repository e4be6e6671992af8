// The statistics the cache server keeps per request-filter rule and the
// rules it learned for the method and URL filters, asked for with one
// MQSTATS document and stored in the filter and rule records.  They are
// taken only when no change is pending and the cache server runs the live
// file, since they are keyed by rule number.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "config/xmlcfg.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
// The CLUSTERS group is asked for first because the reader takes the first group of the reply as
// the one with the running checksum. The root element stays open here; kTail closes it after the
// filter groups.
const char kHead[] = "<?xml version=\"1.0\"?>\n"
                     "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
                     "<MQSTATS DTD_VERSION=\"1.0\">\n"
                     "<GROUP NAME=\"CLUSTERS\">\n  <ENTRY NAME=\"RUNNING_CHECKSUM\"/>\n</GROUP>\n";
const char kTail[] = "</MQSTATS>";
const char kParseProblem[] = "Problem parsing stats response for request filter";
// A group whose VALUE is this text counts as answered but carries no rows, so it is not treated as
// a parse problem.
const char kInvalidEntry[] = "Invalid entry name";

// The reply whose texts the learned rules point at, kept to the end of
// the request.
VezCtx *s_statsReply = nullptr;

const char *x_Attr(const VezNode *n, const char *name)
{
    return n ? static_cast<const char *>(VezGetAttribute(n, name)) : nullptr;
}
int x_Is(const VezNode *n, const char *tag) { return n && strcmp(static_cast<const char *>(VezGetTagName(n)), tag) == 0; }
int x_Named(const VezNode *n, const char *name)
{
    const char *v = x_Attr(n, "NAME");
    return v && name && strcmp(v, name) == 0;
}

// The SUBSET parameter asks for the rows of one site only; the parser compares the site id of each
// row as well.
void x_AddGroup(ACGI_SB *q, const char *group, uint32_t siteIndex)
{
    ACGI_SBAppendFormatString(q, "<GROUP NAME=\"%s\">\n<PARAM NAME=\"SUBSET\" VALUE=\"wxrfSiteID == %u\"/>\n</GROUP>\n",
                              group, siteIndex);
}

// The values of one row.
struct x_Row {
    // Points into the reply document and is not a copy, so it lasts only as long as the reply
    // does.
    const char *desc;
    int32_t     siteId, ruleNo;
    int32_t     matched, deniedByThis, allowedByThis, deniedByOther;
    int32_t     hitSuccess, hitError, originSuccess, originError;
};

// Files one ENTRY into the row. Names that are not in the table are ignored, so additional entries
// do no harm, and a missing value counts as 0.
void x_Take(x_Row *row, const char *name, const char *value)
{
    if (!name) return;
    if (strcmp(name, "DESC") == 0) {
        row->desc = value;
        return;
    }
    struct {
        const char *name;
        int32_t    *slot;
    } const fields[] = {
        {"wxrfSiteID", &row->siteId},
        {"wxrfRuleNo", &row->ruleNo},
        {"wxrfMatched", &row->matched},
        {"wxrfDenyByThisRFRule", &row->deniedByThis},
        {"wxrfAllowByThisRFRule", &row->allowedByThis},
        {"wxrfDenyByOtherRFRule", &row->deniedByOther},
        {"wxrfAllowCacheHitSuccess", &row->hitSuccess},
        {"wxrfAllowCacheHitError", &row->hitError},
        {"wxrfAllowOSSuccess", &row->originSuccess},
        {"wxrfAllowOSError", &row->originError},
    };
    for (const auto &f : fields)
        if (strcmp(name, f.name) == 0) *f.slot = value ? atoi(value) : 0;
}

void x_CopyStats(rfRuleT *r, const x_Row &row)
{
    r->statMatched = row.matched;
    r->statDeniedByThis = row.deniedByThis;
    r->statAllowedByThis = static_cast<uint32_t>(row.allowedByThis);
    r->statDeniedByOther = static_cast<uint32_t>(row.deniedByOther);
    r->statAllowCacheHitSuccess = row.hitSuccess;
    r->statAllowCacheHitError = row.hitError;
    r->statAllowOriginSuccess = row.originSuccess;
    r->statAllowOriginError = row.originError;
}

// Ordinary rows go to the existing rule with that number; learned rows have no rule yet and get a
// new record.
int x_StoreRow(const x_Row &row, int learned, rfFilterT *f)
{
    if (!learned) {
        rfRuleT *r = nullptr;
        if (!rfFindRule(f, row.ruleNo, &r)) return 0;
        x_CopyStats(r, row);
        // The filter totals are running sums, so parsing one filter twice would count double. If
        // two rules matched 5 and 3 times and the catch-all 10 times, statMatchedRules ends at 8
        // and statMatchedCatchAll at 10, while statDenied includes the catch-all's denials too.
        f->statDenied += r->statDeniedByThis;
        if (r->isCatchAll) f->statMatchedCatchAll = static_cast<uint32_t>(r->statMatched);
        else f->statMatchedRules += static_cast<uint32_t>(r->statMatched);
        return 1;
    }
    // A learned rule takes its action from the catch-all, so without one it cannot be built.
    if (!f->catchAll) {
        ACGI_PrintTemplate<"CGA.Error.html">("Missing catchall rule");
        return 0;
    }
    rfRuleT *r = nullptr;
    (void)rfxmlReadRule(nullptr, 0, f, &r);
    r->learned = 1;
    r->action = f->catchAll->action;
    r->monitor = RF_MONITOR_OFF;
    const char *text = row.desc ? row.desc : "";
    // For the method filter the learned text is the method, kept as the rule name; otherwise it is
    // a URL, stored as a path prefix.
    if (f->displayIndex == RF_DISPLAY_HTTPMETHOD) {
        r->name = text;
    } else {
        r->urlExp = text;
        r->urlExpType = RF_URLEXP_PREFIX;
    }
    x_CopyStats(r, row);
    // Only learnedCount goes up. Because ruleCount stays as it was, the numbering of the ordinary
    // rules and of the catch-all does not shift.
    rfAppendRule(f, r);
    ++f->learnedCount;
    return 1;
}
}  // namespace

// After this call the name or urlExp of learned rules points to released text, so it must wait
// until those rules are no longer read. Clearing the pointer makes a repeated call harmless.
void rfstatsReleaseReply(void)
{
    if (s_statsReply) XMLUTL_TerminateXMLParser(s_statsReply);
    s_statsReply = nullptr;
}

int rfFindRule(rfFilterT *filter, int32_t number, rfRuleT **rule)
{
    *rule = nullptr;
    // The catch-all answers to two numbers, 0 and the one right after the last ordinary rule: with
    // ruleCount 4 these are 0 and 5.
    if (filter->catchAll && (number == 0 || number == filter->ruleCount + 1)) {
        *rule = filter->catchAll;
        return 1;
    }
    if (number >= 1 && number <= filter->ruleCount) {
        rfRuleT *r = filter->rules;
        // Numbers start at 1, so number 3 takes two steps from the head. The null test stops the
        // walk if the list is shorter than ruleCount.
        for (int32_t i = 1; r && i < number; ++i) r = r->next;
        if (r && !r->learned) {
            *rule = r;
            return 1;
        }
    }
    ACGI_PrintTemplate<"CGA.Error.html">("Unknown rule_id and filter type combination");
    return 0;
}

// Goes through the groups of the reply and stores the rows of this filter, either ordinary or
// learned. Returns 0 after an error page, and rows stored before the failure stay in the records.
int x_OneFilterParseGroup(VezCtx *reply, int learned, rfFilterT *filter)
{
    const char *group = learned ? rfcvtFilterStatsLearnedRuleGroupIToXML(filter->type)
                                : rfcvtFilterStatsRuleGroupIToXML(filter->type);
    int found = 0;
    for (VezNode *g = VezGetFirstElementChild(VezGetDocumentElement(reply), nullptr); g;
         g = VezGetNextElementSibling(g, nullptr)) {
        if (!x_Is(g, "GROUP")) {
            ACGI_PrintTemplate<"CGA.Error.html">(kParseProblem);
            return 0;
        }
        // The reply also holds the CLUSTERS group and those of other filters, which are passed
        // over here.
        if (!x_Named(g, group)) continue;
        found = 1;
        const char *value = x_Attr(g, "VALUE");
        if (value && strcmp(value, kInvalidEntry) == 0) continue;
        for (VezNode *rowNode = VezGetFirstElementChild(g, nullptr); rowNode;
             rowNode = VezGetNextElementSibling(rowNode, nullptr)) {
            if (!x_Named(rowNode, group)) continue;
            // Zeroed for every row, so an entry the reply leaves out reads as 0 and does not carry
            // over from the row before.
            x_Row row{};
            for (VezNode *e = VezGetFirstElementChild(rowNode, nullptr); e; e = VezGetNextElementSibling(e, nullptr)) {
                if (!x_Is(e, "ENTRY")) {
                    ACGI_PrintTemplate<"CGA.Error.html">(kParseProblem);
                    return 0;
                }
                x_Take(&row, x_Attr(e, "NAME"), x_Attr(e, "VALUE"));
            }
            if (static_cast<uint32_t>(row.siteId) != filter->siteIndex) continue;
            if (!x_StoreRow(row, learned, filter)) return 0;
        }
    }
    if (!found) {
        ACGI_PrintTemplate<"CGA.Error.html">(kParseProblem);
        return 0;
    }
    return 1;
}

// The order is: rule out pending changes, build one query, fetch, compare checksums, and only then
// store. The flag is set at the very end, so an early return leaves it 0.
int rfstatsGetStatistics(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t siteIndex, rfFilterT *filter,
                         int *available)
{
    *available = 0;
    // An existing temporary file means there are edits not yet live. Rule numbers on the page
    // could then differ from those the cache server counts by.
    if (access(ACGI_GetTmpFileFullPath(), F_OK) == 0) return 0;

    // The filters asked for: the one given, else every configured filter
    // of the site that is not disabled.
    rfFilterT *wanted[RF_DISPLAY_COUNT] = {};
    int n = 0;
    if (filter) {
        wanted[n++] = filter;
    } else {
        for (uint32_t d = RF_DISPLAY_SUPERIP; d <= RF_DISPLAY_FORMAT; ++d) {
            rfFilterT *f = nullptr;
            if (rfFindFilter(d, &f) && f->filterNode && f->enabled == RF_ENABLED_YES) wanted[n++] = f;
        }
    }
    ACGI_SB q;
    ACGI_SBInit(&q);
    ACGI_SBAppendString(&q, kHead);
    for (int i = 0; i < n; ++i) {
        x_AddGroup(&q, rfcvtFilterStatsRuleGroupIToXML(wanted[i]->type), siteIndex);
        // Learned rules are asked for only when a single filter was given; the site-wide call
        // leaves them out.
        if (filter && filter->hasLearned) x_AddGroup(&q, rfcvtFilterStatsLearnedRuleGroupIToXML(filter->type), siteIndex);
    }
    ACGI_SBAppendString(&q, kTail);

    // The length is noted so that whatever a failed fetch printed can be cut off the page again.
    const int32_t printed = ACGI_sb_Response.length;
    VezCtx *reply = nullptr;
    const int sent = ACGI_RetrieveMarlpostdStats(doc, pairs, count, q.data, &reply);
    ACGI_SBFree(&q);
    if (!sent) {
        // No statistics is no error: the page goes on without them.
        ACGI_SBResetStringLen(&ACGI_sb_Response, printed);
        if (reply) XMLUTL_TerminateXMLParser(reply);
        return 0;
    }
    // The previous reply goes before the new one is stored, or its pointer would be lost. From
    // here on the reply is kept even if a later check fails, and it is freed by the next release.
    rfstatsReleaseReply();
    s_statsReply = reply;

    const uint32_t live = XMLCfg_ChecksumFile(ACGI_GetQuenvarXMLFullPath());
    VezNode *clusters = VezGetFirstElementChild(VezGetDocumentElement(reply), nullptr);
    VezNode *entry = clusters ? VezGetFirstElementChild(clusters, nullptr) : nullptr;
    const char *sum = x_Attr(entry, "VALUE");
    // The counts are taken only if the running checksum equals that of the live file; otherwise
    // rule 3 there might be another rule here. The null-tolerant helpers let a reply with no
    // groups fall through to the same return.
    if (!x_Is(clusters, "GROUP") || !x_Named(clusters, "CLUSTERS") || !x_Is(entry, "ENTRY") ||
        !x_Named(entry, "RUNNING_CHECKSUM") || !sum || static_cast<uint32_t>(strtoull(sum, nullptr, 10)) != live)
        return 0;

    if (!filter) {
        for (int i = 0; i < n; ++i)
            if (!x_OneFilterParseGroup(reply, 0, wanted[i])) return 0;
    } else if (filter->filterNode && filter->enabled == RF_ENABLED_YES) {
        if (!x_OneFilterParseGroup(reply, 0, filter)) return 0;
        if (filter->hasLearned && !x_OneFilterParseGroup(reply, 1, filter)) return 0;
    }
    *available = 1;
    return 1;
}

}  // namespace marlposta
