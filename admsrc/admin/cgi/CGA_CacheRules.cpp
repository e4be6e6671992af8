// The caching rules of a site and of all sites: the list with the running
// cache's per-rule counts, one rule's details, the display name the
// association screens use, the option builders the editor and the details
// page share, and the editor itself (create, insert, edit, move, delete).
// Rules are addressed by their list and position only.  Every rule value
// is escaped where a page shows it.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

// A null element gives null, so lookups such as x_Attr(x_Child(sel, "POSTEXP"), "EXP") can be
// chained without testing each step. Null therefore means either that the element is missing or
// that it lacks the attribute. A caller that must tell the two apart tests the element itself, as
// CGA_CacheRules_GenRuleName does for URLEXP.
const char *CGA_RuleAttr(const VezNode *element, const char *name)
{
    return element ? static_cast<const char *>(VezGetAttribute(element, name)) : nullptr;
}

// A missing element, a missing attribute or a null value compares as unequal, and the comparison
// is case-sensitive. The YES and NO readers below rest on this: an absent attribute is neither YES
// nor NO, and the way each one phrases its test decides which default an absent attribute gets.
int CGA_RuleAttrIs(const VezNode *element, const char *name, const char *value)
{
    const char *v = CGA_RuleAttr(element, name);
    return v && value && strcmp(v, value) == 0;
}

// Null becomes an empty text, so the result can go straight to a %s or a template argument.
// Callers hold several results at once, for example the name and the three counts of one list row,
// and do not free them.
const char *CGA_RuleHtml(const char *text) { return encodeString(text ? text : ""); }

// Null and empty both give a non-breaking space, for table cells that would otherwise have no
// content.
const char *CGA_RuleHtmlOrSpace(const char *text) { return text && *text ? encodeString(text) : "&nbsp;"; }

// It returns 0, the failure value of the screens and of the writing steps, so that a check can
// print its page and leave in one statement: return x_Fail(...).
int CGA_RuleError(const char *message)
{
    ACGI_PrintTemplate<"CGA.Error.html">(message);
    return 0;
}

// Null comes back for a missing element and for a null value as well as for a refused attribute.
// Callers that join several calls with || thus treat a missing value as a failure, and an optional
// value has to be tested before the call.
VezNode *CGA_RuleSetAttr(VezCtx *doc, VezNode *element, const char *name, const char *value)
{
    // The document keeps the value's pointer: it gets a copy of its own,
    // so that texts of the request's buffers and of the stack may be passed.
    return element && value ? VezSetAttribute(doc, element, name, VezSaveString(doc, value)) : nullptr;
}

namespace {
// These are short local names for the shared CGA_Rule functions, so that the code below reads
// tightly while there is one body for each behaviour.
constexpr auto x_SetAttr = &CGA_RuleSetAttr;
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
constexpr auto x_Fail = &CGA_RuleError;
const char kSource[] = "admsrc/admin/cgi/CGA_CacheRules";
const char kNA[] = "n/a";
// It opens the MQSTATS element of the query. x_RetrieveCacheruleStats appends the groups and the
// closing tag, so the two must be changed together.
const char kStatsHead[] = "<?xml version=\"1.0\"?>\n"
                          "<!DOCTYPE MQSTATS SYSTEM \"http://www.tavrin.com/marlpost/90200/mqstats.dtd\">\n"
                          "<MQSTATS DTD_VERSION=\"1.0\">\n";
const char kNoMethod[] = "Incorrect Setting: At least, one method should be permitted for a caching rule.";
const char kNoSite[] = "Cannot locate selected site in config file";
const char kNoRule[] = "Cannot locate selected rule in config file";
const char kNoGlobal[] = "Cannot locate the global caching rules in the config file";
const char kNoCacheability[] = "Cannot locate the CACHEABILITY section in the config file";
// This label is markup and goes to the page as it stands. The name of a site, which takes its
// place when site_id is not 0, passes through x_Html first.
const char kAllSites[] = "<i>All Sites</i>";
// The header names every rule may vary by, in the order they are offered.
const char *const kStandardHeaders[] = {"User-Agent",      "Referer",         "Authorization", "Accept-Language",
                                        "Accept-Encoding", "Accept-Charset", "Accept"};
enum : int32_t { kPoolSegment = 4096 };
// This is the size of the name buffer in x_KeepForm. Names beyond it are not collected, so an
// element with more attributes would have the excess left as the form wrote them.
enum : uint32_t { kAttrRoom = 32 };

// The fallback stands in only for a missing attribute. One that is present but empty is returned
// as the empty text.
const char *x_AttrOr(const VezNode *n, const char *name, const char *otherwise)
{
    const char *v = x_Attr(n, name);
    return v ? v : otherwise;
}
// Absent counts as not YES. Attributes whose absence means "on" need the opposite test, as in
// x_Enabled and x_Compresses.
int x_Yes(const VezNode *n, const char *name) { return x_Is(n, name, "YES"); }
// A rule without ENABLED is enabled, as the cache server reads it: the
// screens never show a rule the server applies as switched off.
int x_Enabled(const VezNode *rule) { return !x_Is(rule, "ENABLED", "NO"); }
// A rule compresses unless it says "NO": without COMPRESS, or with
// "DEFAULT", the site's settings and the media types compress, as the
// cache server applies them.
int x_Compresses(const VezNode *rule) { return !x_Is(rule, "COMPRESS", "NO"); }
// A rule without HTTPMETHODS takes every method, as the cache server
// reads it.
int x_MethodOn(const VezNode *methods, const char *name) { return !methods || x_Yes(methods, name); }
// A null parent gives null, so a path such as rule, SELECTORS, MIMEEXP can be followed from a null
// rule; the form for a new rule relies on that. A null tag asks for the first child element of
// whatever name.
VezNode *x_Child(VezNode *parent, const char *tag) { return parent ? VezGetFirstElementChild(parent, tag) : nullptr; }
// Unlike x_Child this passes n on unchecked, so n must not be null. The loops call it only after
// their own test of the node.
VezNode *x_Next(VezNode *n, const char *tag) { return VezGetNextElementSibling(n, tag); }

// The n-th (1-based) CACHEABILITYRULE child; null for 0 or past the end.
VezNode *x_NthRule(VezNode *cacheability, uint32_t n)
{
    if (n == 0) return nullptr;
    VezNode *r = x_Child(cacheability, "CACHEABILITYRULE");
    // Only CACHEABILITYRULE elements are counted. For n = 3 the loop steps twice from the first
    // rule; with two rules in the list the second step gives null and the loop ends with null as
    // the result.
    for (uint32_t i = 1; r && i < n; ++i) r = x_Next(r, "CACHEABILITYRULE");
    return r;
}

// Whether the pending configuration file is there: the counts of the
// running cache then belong to another configuration than the screens show.
int x_PendingExists(void) { return access(ACGI_GetTmpFileFullPath(), F_OK) == 0; }

// The enabled methods in their fixed order, joined by the separator.
int x_Methods(VezNode *methods, const char *separator, ACGI_SB *sb)
{
    // The count decides whether a separator is due, so "GET, POST" has none at its ends. A null
    // element turns on all three methods. A result of 0, with nothing appended, means that
    // HTTPMETHODS is present and none of its three attributes is YES.
    int n = 0;
    const struct {
        const char *attribute, *label;
    } all[] = {{"SIMPLEGET", "GET"}, {"GETWITHQUERYSTRING", "GET with query string"}, {"POST", "POST"}};
    for (const auto &m : all) {
        if (!x_MethodOn(methods, m.attribute)) continue;
        if (n++) ACGI_SBAppendString(sb, separator);
        ACGI_SBAppendString(sb, m.label);
    }
    return n;
}

// The list (site or all sites) a request names by site_id, and its
// CACHEABILITY; 0 after an error page.  With make set, a list that has no
// CACHEABILITY yet (a site or an all-sites section written without one,
// as the sample's are) gets an empty one in its schema place, so that its
// first rule can be stored.
int x_ListOf(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *label, uint32_t *siteId, VezNode **owner,
             VezNode **cacheability, int make = 0)
{
    // Site id 0 selects the list for all sites and any larger id a single site. The outputs may be
    // used only when the result is 1, because an early return can leave owner or cacheability
    // unset.
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, label, siteId)) return 0;
    if (*siteId > 0) {
        *owner = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(*siteId));
        if (!*owner) {
            ACGI_PrintTemplate<"CGA.Error.html">(kNoSite);
            return 0;
        }
    } else {
        *owner = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
        if (!*owner) {
            ACGI_PrintTemplate<"CGA.Error.html">(kNoGlobal);
            return 0;
        }
    }
    *cacheability = ACGI_GetSingleDescendantElementOfParent(doc, *owner, "CACHEABILITY");
    // The element is made in the document in memory only and reaches the file when the caller
    // writes it. Submit asks for it when the rule is new; edit, move and delete have nothing to
    // work on without the section and get the error page instead.
    if (!*cacheability && make) {
        VezNode *made = VezCreateElement(doc, "CACHEABILITY");
        // The number before the names is how many names follow: three for a site and one for the
        // all-sites section. A failure to create the element and a refused place both end in the
        // same report.
        const int placed =
            made && (*siteId > 0 ? ACGI_InsertAfterChildOfSameName(doc, *owner, made, 3, "ACCESSLOG",
                                                                   "VINDLERINSTRUMENTATION", "VHOSTMAPREF")
                                 : ACGI_InsertAfterChildOfSameName(doc, *owner, made, 1, "MAXCACHEABLECONTENTLENGTH")) != nullptr;
        if (!placed) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
        *cacheability = made;
    }
    if (!*cacheability) {
        ACGI_PrintTemplate<"CGA.Error.html">(kNoCacheability);
        return 0;
    }
    return 1;
}

// An element with the attributes given as name, value pairs (a null
// value is left out), appended to the parent; null when refused.
VezNode *x_AppendElement(VezCtx *doc, VezNode *parent, const char *tag)
{
    VezNode *e = VezCreateElement(doc, tag);
    // VezAppendChild reports success with 0, whereas VezInsertBefore and VezRemoveChild report it
    // with a non-null result. The tests in this code therefore have opposite senses, and mixing
    // them up turns each success into a failure.
    if (!e || VezAppendChild(doc, parent, e) != 0) return nullptr;
    return e;
}

// The list page asks for the validation script and the rule form does not. The fragments are
// appended in a fixed order into one buffer, which the page takes as a single argument.
void x_Common(ACGI_SB *sb, int withValidate)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    if (withValidate) ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptForms.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

int x_Refresh(ACGI_NVPair *pairs, int count)
{
    // The result is the refresh interval, or -1 for none. "30" gives 30, while "30s" is refused
    // for the rest after the digits, "0" for not being positive and "86400" for reaching the upper
    // bound. A missing or empty value gives -1 too.
    const char *v = ACGI_GetParamValue("refresh", pairs, count);
    if (!v || !*v) return -1;
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    return *end == '\0' && n > 0 && n < 86400 ? static_cast<int>(n) : -1;
}

// The statistics row n takes: the next unconsumed one when it carries n.
const CGA_RuleStatsRow *x_TakeRow(const CGA_RuleStatsRows *rows, int32_t *next, int32_t n)
{
    // The rows and the rules are walked side by side, so the rows must come in rising rule order
    // with each number once. With rows for rules 2 and 5, rule 1 gets null and leaves the cursor
    // alone, rule 2 takes the first row, rules 3 and 4 get null and rule 5 takes the second. A row
    // whose number the walk has already passed would hold up those behind it.
    if (*next < rows->count && rows->rows[*next].ruleNo == n) return &rows->rows[(*next)++];
    return nullptr;
}

// The MIME cell of a rule: the kind, then the expression.
void x_MimeCell(VezNode *mime, ACGI_SB *sb)
{
    // A rule without MIMEEXP matches every type and reads the same as one with the override set.
    // The expression is left out in both cases, even if the element still stores one.
    if (!mime || x_Yes(mime, "MATCHALL_OVERRIDE")) {
        ACGI_SBAppendString(sb, "Any");
        return;
    }
    const char *type = x_AttrOr(mime, "TYPE", "");
    // Anything other than EQUALS and STARTSWITH, a missing TYPE included, is shown as Contains.
    // x_RuleForm selects its third choice in the same way for a TYPE that is present and is
    // neither of the two.
    ACGI_SBAppendString(sb, strcmp(type, "EQUALS") == 0 ? "Equals" : strcmp(type, "STARTSWITH") == 0 ? "Starts&nbsp;with"
                                                                                                   : "Contains");
    const char *exp = x_Attr(mime, "EXP");
    if (exp && *exp) ACGI_SBAppendFormatString(sb, "<br>%s", x_Html(exp));
}

void x_UrlCell(VezNode *url, ACGI_SB *sb)
{
    // With the override set the stored type, expression and case setting have no part in the
    // match, so the cell stops after "Any". x_WriteUrl can store them even while the selector is
    // off.
    if (x_Yes(url, "MATCHALL_OVERRIDE")) {
        ACGI_SBAppendString(sb, "Any");
        return;
    }
    const char *type = x_AttrOr(url, "TYPE", "");
    ACGI_SBAppendString(sb, strcmp(type, "FILEEXT") == 0 ? "File&nbsp;Extension"
                            : strcmp(type, "PREFIX") == 0 ? "Path&nbsp;Prefix"
                                                          : "Regular&nbsp;Expression");
    const char *exp = x_Attr(url, "EXP");
    if (exp && *exp) ACGI_SBAppendFormatString(sb, "<br>%s", x_Html(exp));
    if (x_Yes(url, "ISCASEINSEN")) ACGI_SBAppendString(sb, "<br><i>(case-insensitive)</i>");
}

// The expiry and after texts of one policy.
void x_ExpiryText(VezNode *policy, ACGI_SB *sb)
{
    // A policy without CLOCKSTART is read as NONE, so its EXPIRESECS is ignored. With CACHE_ENTRY
    // and 300 the text is "300 seconds in cache"; with any other clock it is "300 seconds after
    // creation".
    const char *clock = x_AttrOr(policy, "CLOCKSTART", "NONE");
    if (strcmp(clock, "NONE") == 0) {
        ACGI_SBAppendString(sb, "HTTP Expires header");
        return;
    }
    ACGI_SBAppendFormatString(sb, "%s seconds %s", x_Html(x_AttrOr(policy, "EXPIRESECS", "0")),
                              strcmp(clock, "CACHE_ENTRY") == 0 ? "in cache" : "after creation");
}
void x_AfterText(VezNode *policy, ACGI_SB *sb)
{
    // Both numbers must be nonzero for a refresh. VALIDITYAFTER 1 with MAXTIMEINCACHEAFTER 60
    // gives "refresh in 60 seconds"; if either is 0, missing or not a number, the text is "remove
    // immediately".
    const char *max = x_AttrOr(policy, "MAXTIMEINCACHEAFTER", "0");
    if (atoi(x_AttrOr(policy, "VALIDITYAFTER", "0")) != 0 && atoi(max) != 0)
        ACGI_SBAppendFormatString(sb, "refresh in %s seconds", x_Html(max));
    else
        ACGI_SBAppendString(sb, "remove immediately");
}

VezNode *x_Expiration(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "EXPIRATION"); }
VezNode *x_Cookies(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "MULTIVERSIONCOOKIES"); }

int x_HasChildWith(VezNode *rule, const char *tag, const char *attribute, const char *value)
{
    // It tells whether one of the rule's reference children names a given policy. A null value
    // matches nothing, so a policy without a NAME is not taken as chosen.
    for (VezNode *c = x_Child(rule, tag); c; c = x_Next(c, tag))
        if (value && x_Is(c, attribute, value)) return 1;
    return 0;
}

// Inserts a name into the header-name list unless it is there.
void x_InsertHeader(wxmmCtx *pool, CGA_HeaderName *head, const char *name, int32_t *entries)
{
    // An HTTPHEADER without a NAME is skipped here, so callers can pass the attribute as they read
    // it.
    if (!name) return;
    const size_t n = strlen(name);
    CGA_HeaderName *at = head;
    // The list is kept sorted by bytes, with the shorter name first when one is the start of the
    // other. Inserting "Accept" before an existing "Accept-Charset" works because the first 6
    // bytes are equal and 14 is more than 6, so the walk stops there. The comparison is
    // case-sensitive, so "accept" and "Accept" are two entries.
    while (at->next) {
        const CGA_HeaderName *e = at->next;
        const int c = memcmp(e->name, name, e->length < n ? e->length : n);
        if (c == 0 && e->length == n) return;
        if (c > 0 || (c == 0 && e->length > n)) break;
        at = at->next;
    }
    // The entry comes from the pool and the name is not copied. The list is therefore usable only
    // while both the pool and the document the name came from are still there.
    auto *e = static_cast<CGA_HeaderName *>(wxmmMallocF(pool, wxmmRequestLen(sizeof(CGA_HeaderName)), nullptr, WXMM_COMMENT));
    e->length = n;
    e->name = name;
    e->next = at->next;
    // The caller's head is an empty sentinel, so at is valid even for an empty list and putting an
    // entry in first place needs no case of its own. The counter does not include the sentinel.
    at->next = e;
    ++*entries;
}

int x_InList(const CGA_HeaderName *head, const char *name)
{
    for (const CGA_HeaderName *e = head->next; e; e = e->next)
        if (strcmp(e->name, name) == 0) return 1;
    return 0;
}
}  // namespace

void CGA_FreeRuleStatsRows(CGA_RuleStatsRows *rows)
{
    // Only the array is released. The texts in the rows came from the reply document and are not
    // freed here. The struct is reset afterwards, so a second call does nothing and the struct can
    // be filled again.
    if (rows->rows) wxmmFreeF(rows->rows, WXMM_COMMENT);
    *rows = CGA_RuleStatsRows{};
}

namespace {
void x_AddRow(CGA_RuleStatsRows *rows, const CGA_RuleStatsRow &row)
{
    // The room grows from 0 to 16, then 32, 64 and so on. The old rows are copied before their
    // array is freed, and a pointer into the array, such as one from x_TakeRow, does not survive a
    // later call of this function.
    if (rows->count == rows->capacity) {
        const int32_t cap = rows->capacity ? rows->capacity * 2 : 16;
        auto *grown = static_cast<CGA_RuleStatsRow *>(
            wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{sizeof(CGA_RuleStatsRow)} * static_cast<uint64_t>(cap)),
                        nullptr, WXMM_COMMENT));
        if (rows->count) memcpy(grown, rows->rows, sizeof(CGA_RuleStatsRow) * static_cast<size_t>(rows->count));
        if (rows->rows) wxmmFreeF(rows->rows, WXMM_COMMENT);
        rows->rows = grown;
        rows->capacity = cap;
    }
    rows->rows[rows->count++] = row;
}

// A reply that does not read as expected: no rows at all.
int x_NoRows(CGA_RuleStatsRows *rows)
{
    // Only the count is cleared. The array stays with the struct, so the caller still has to call
    // CGA_FreeRuleStatsRows after a refused reply.
    rows->count = 0;
    return 0;
}

// An integer read from its leading digits; a text without any counts as 0.
int32_t x_Int(const char *text) { return text ? static_cast<int32_t>(strtol(text, nullptr, 10)) : 0; }
}  // namespace

// It returns 1 on each path, since a missing count is not an error of the list. Whether there are
// counts is told by *reply alone. When it is not null the caller ends it with
// XMLUTL_TerminateXMLParser, after the lists built from it are finished.
int x_RetrieveCacheruleStats(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t siteId, VezCtx **reply)
{
    *reply = nullptr;
    // With a pending file the query is not even sent, and the list shows "n/a" in its count
    // columns.
    if (x_PendingExists()) return 1;
    ACGI_SB q;
    ACGI_SBInit(&q);
    ACGI_SBAppendString(&q, kStatsHead);
    ACGI_SBAppendString(&q, "<GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"RUNNING_CHECKSUM\"/></GROUP>\n");
    ACGI_SBAppendString(&q, "<GROUP NAME=\"timedAggSiteStatsX\"><ENTRY NAME=\"HttpClientRequest\"/></GROUP>\n");
    ACGI_SBAppendString(&q, "<GROUP NAME=\"timedPerSiteStatsX\"><ENTRY NAME=\"HttpClientRequest\"/></GROUP>\n");
    // The filter asks for the rules of all sites (id 0) together with those of the chosen site, so
    // one reply serves both lists of the page. x_GetPerSiteReqStats later picks the rows of one id
    // out of it.
    ACGI_SBAppendFormatString(&q,
                              "<GROUP NAME=\"WxcastatsX\"><PARAM NAME=\"SUBSET\" VALUE=\"wxcaSiteID == 0 || "
                              "wxcaSiteID == %d\"/>\n",
                              siteId);
    // These names must agree with the ones x_GetPerSiteReqStats looks for. An entry it does not
    // find there becomes "n/a", or drops the row when it is the site or the rule number.
    for (const char *e : {"wxcaSiteID", "wxcaRuleNo", "wxcaMatched", "wxcaCacheHitSuccess", "wxcaOSSuccess"})
        ACGI_SBAppendFormatString(&q, "<ENTRY NAME=\"%s\"/>\n", e);
    ACGI_SBAppendString(&q, "</GROUP>\n</MQSTATS>\n");
    // The length of the shared response is noted before the fetch, because a failing fetch may
    // already have put its error page into it. Cutting back to this length removes that page and
    // keeps what stood before.
    const int32_t before = ACGI_sb_Response.length;
    if (!ACGI_RetrieveMarlpostdStats(doc, pairs, count, q.data, reply)) {
        // The list stands without counts: the failed fetch's page goes.
        ACGI_SBResetStringLen(&ACGI_sb_Response, before);
        if (*reply) XMLUTL_TerminateXMLParser(*reply);
        *reply = nullptr;
    }
    ACGI_SBFree(&q);
    return 1;
}

// It fills rows with the counts of one list: siteId 0 for all sites, otherwise that site. Without
// a reply it returns 0 with no rows. The rows keep pointers obtained from the reply, so the reply
// has to stay open until the rows have been printed.
int x_GetPerSiteReqStats(VezCtx *reply, int32_t siteId, CGA_RuleStatsRows *rows)
{
    rows->count = 0;
    if (!reply) return 0;
    // Rule numbers are mere positions, so counts make sense only if the running cache uses the
    // very configuration shown here. The checksum of the file is compared with the one the server
    // reports, and a difference discards the counts.
    const uint32_t live = XMLCfg_ChecksumFile(ACGI_GetQuenvarXMLFullPath());
    VezNode *root = VezGetDocumentElement(reply);
    VezNode *clusters = x_Child(root, nullptr);
    // The reply is read by position: the first group must be CLUSTERS and its first child must be
    // the running checksum. This is the order in which x_RetrieveCacheruleStats asks for them.
    if (!clusters || !x_Is(clusters, "NAME", "CLUSTERS") || strcmp(static_cast<const char *>(VezGetTagName(clusters)), "GROUP") != 0)
        return x_NoRows(rows);
    VezNode *sum = x_Child(clusters, nullptr);
    const char *value = x_Attr(sum, "VALUE");
    if (!sum || !x_Is(sum, "NAME", "RUNNING_CHECKSUM") || !value) return x_NoRows(rows);
    char *end = nullptr;
    const unsigned long long running = strtoull(value, &end, 10);
    // The whole text has to be a number. An empty value or one with anything after its digits is
    // refused just like a different checksum.
    if (!*value || *end || running != live) return x_NoRows(rows);
    // The remaining groups may come in any order, but only the three requested names are accepted.
    // An element of another kind or name makes the entire reply count as unreadable, and rows
    // gathered before it are dropped.
    for (VezNode *g = x_Next(clusters, nullptr); g; g = x_Next(g, nullptr)) {
        const char *name = x_Attr(g, "NAME");
        if (strcmp(static_cast<const char *>(VezGetTagName(g)), "GROUP") != 0 || !name) return x_NoRows(rows);
        const int wxca = strcmp(name, "WxcastatsX") == 0;
        const int perSite = strcmp(name, "timedPerSiteStatsX") == 0;
        if (!wxca && !perSite && strcmp(name, "timedAggSiteStatsX") != 0) return x_NoRows(rows);
        // Within a group a row without an entry keeps the previous row's.
        const char *site = nullptr, *rule = nullptr, *matched = nullptr, *hits = nullptr, *misses = nullptr,
                   *requests = nullptr;
        // The texts are declared outside this loop so that they carry over from row to row. After
        // a row with site 3 and rule 1, a row giving only rule 2 still belongs to site 3. They
        // start again as null with each group, so nothing leaks from one group into the next.
        for (VezNode *row = x_Child(g, nullptr); row; row = x_Next(row, nullptr)) {
            for (VezNode *e = x_Child(row, nullptr); e; e = x_Next(e, nullptr)) {
                const char *en = x_Attr(e, "NAME"), *ev = x_Attr(e, "VALUE");
                if (strcmp(static_cast<const char *>(VezGetTagName(e)), "ENTRY") != 0 || !en || !ev)
                    return x_NoRows(rows);
                if (strcmp(en, "wxcaSiteID") == 0) site = ev;
                else if (strcmp(en, "wxcaRuleNo") == 0) rule = ev;
                else if (strcmp(en, "wxcaMatched") == 0) matched = ev;
                else if (strcmp(en, "wxcaCacheHitSuccess") == 0) hits = ev;
                else if (strcmp(en, "wxcaOSSuccess") == 0) misses = ev;
                else if (strcmp(en, "HttpClientRequest") == 0) requests = ev;
            }
            // When the per-site group opens with a row that has no request count, the rows
            // gathered so far are dropped and the remaining groups are not read. The result is
            // still 1, because the reply itself was readable.
            if (perSite && !requests) {
                rows->count = 0;
                return 1;
            }
            // The test that site is present matters for the list of all sites. A missing site
            // would read as 0 through x_Int and so be taken for a global rule. Rows whose rule
            // number is missing, 0 or not a number belong to no rule and are skipped.
            if (wxca && site && x_Int(rule) != 0 && x_Int(site) == siteId)
                x_AddRow(rows, CGA_RuleStatsRow{x_Int(rule), matched ? matched : kNA, hits ? hits : kNA,
                                                misses ? misses : kNA});
        }
    }
    return 1;
}

// It goes up two levels, from the rule over its CACHEABILITY to the owner. For a global rule the
// owner is the GLOBALCACHINGRULES element and not a site. A rule that has been removed from the
// tree cannot be traced this way.
VezNode *CGA_CacheRules_GetSiteNode(VezNode *rule)
{
    VezNode *c = rule ? VezGetParentNode(rule) : nullptr;
    return c ? VezGetParentNode(c) : nullptr;
}

int CGA_CacheRules_GenSiteName(VezNode *rule, ACGI_SB *sb)
{
    // The name is built by CGA_Site_GenName for either kind of owner. A rule without an owner is
    // reported as an internal error and not as a user's mistake.
    VezNode *site = CGA_CacheRules_GetSiteNode(rule);
    if (!site) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    return CGA_Site_GenName(site, sb);
}

// It appends to sb and leaves the text unescaped, so a page has to escape it. A named rule gives
// its owner and the name. An unnamed one is described by its selectors, for example "S, MIME:
// text/html URL: Any, GET/POST" for an owner called S. When 0 is returned, sb may already hold a
// part of the text.
int CGA_CacheRules_GenRuleName(VezCtx *doc, VezNode *rule, ACGI_SB *sb)
{
    (void)doc;
    if (!CGA_CacheRules_GenSiteName(rule, sb)) return 0;
    ACGI_SBAppendString(sb, ", ");
    const char *name = x_Attr(rule, "NAME");
    if (name && *name) {
        ACGI_SBAppendString(sb, name);
        return 1;
    }
    VezNode *sel = x_Child(rule, "SELECTORS");
    VezNode *mime = x_Child(sel, "MIMEEXP");
    ACGI_SBAppendString(sb, "MIME: ");
    if (!mime) {
        ACGI_SBAppendString(sb, "Any");
    } else {
        // An element that is present must have both attributes, even where the override makes the
        // expression irrelevant. Only the absence of the whole MIMEEXP is read as any type.
        const char *all = x_Attr(mime, "MATCHALL_OVERRIDE"), *exp = x_Attr(mime, "EXP");
        if (!all || !exp) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
        ACGI_SBAppendString(sb, strcmp(all, "YES") == 0 ? "Any" : exp);
    }
    VezNode *url = x_Child(sel, "URLEXP");
    // Reading the attributes of a missing URLEXP just gives null, so the test below can cover the
    // element and its attributes at once. URLEXP is required here, while MIMEEXP may be absent.
    const char *uall = x_Attr(url, "MATCHALL_OVERRIDE"), *uexp = x_Attr(url, "EXP");
    if (!url || !uall || !uexp) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    ACGI_SBAppendFormatString(sb, " URL: %s", strcmp(uall, "YES") == 0 ? "Any" : uexp);
    // Without HTTPMETHODS the rule takes every method.
    VezNode *methods = x_Child(sel, "HTTPMETHODS");
    ACGI_SB m;
    ACGI_SBInit(&m);
    const int n = x_Methods(methods, "/", &m);
    // This needs an HTTPMETHODS element in which no method is YES, since a missing element yields
    // all three. It is a wrong setting by the user, so it gets an error page where the other cases
    // here get a bug report.
    if (n == 0) {
        ACGI_SBFree(&m);
        ACGI_PrintTemplate<"CGA.Error.html">(kNoMethod);
        return 0;
    }
    ACGI_SBAppendFormatString(sb, ", %s", m.data);
    ACGI_SBFree(&m);
    if (VezNode *post = x_Child(sel, "POSTEXP")) {
        const char *pexp = x_Attr(post, "EXP");
        if (!pexp) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
        // An empty POST expression adds nothing, not even the comma. A POSTEXP without its EXP
        // attribute is an error.
        if (*pexp) ACGI_SBAppendFormatString(sb, ", %s", pexp);
    }
    return 1;
}

int GetSelectorStringOfRule(VezCtx *doc, VezNode *rule, ACGI_SB *sb)
{
    // The buffer is emptied first, so the result replaces earlier content.
    // CGA_CacheRules_GenRuleName itself only appends.
    ACGI_SBResetString(sb);
    return CGA_CacheRules_GenRuleName(doc, rule, sb);
}

// It creates the pool and hands it to the caller, who frees it with wxmmFreeCtxF once the list has
// been used. The head passed in must have a null next. The standard names and those used by any
// rule of this list are merged, so a custom header of one rule is offered to the others.
void x_BuildMVHdrAvailableList(VezCtx *doc, wxmmCtx **pool, VezNode *cacheability, CGA_HeaderName *head,
                               int32_t *entries)
{
    *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, kPoolSegment, nullptr, WXMM_COMMENT);
    for (const char *h : kStandardHeaders) x_InsertHeader(*pool, head, h, entries);
    // A list without its section yet has no rules of its own to add (a
    // null parent would search the whole document).
    VezList *list = nullptr;
    const uint32_t n = cacheability ? ACGI_GetList(doc, cacheability, "CACHEABILITYRULE", &list) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A rule without a MULTIVERSIONHEADERSRULE gives a null mv, and the loop below then does
        // not run.
        VezNode *mv = x_Child(VezGetChildNode(list, i), "MULTIVERSIONHEADERSRULE");
        for (VezNode *h = x_Child(mv, "HTTPHEADER"); h; h = x_Next(h, "HTTPHEADER"))
            x_InsertHeader(*pool, head, x_Attr(h, "NAME"), entries);
    }
}

// It makes one table row for each session definition that has at least one caching policy, and
// shows one policy in it. With a rule, the policy the rule refers to is shown and marked as
// checked. Without one, or when the rule refers to none, the first policy of the session is shown
// unchecked.
void x_Build_Session_Policy_List(VezCtx *doc, VezNode *sessions, VezNode *rule, ACGI_SB *sb)
{
    (void)doc;
    if (!sessions) return;
    VezNode *def = x_Child(sessions, "SESSIONDEF");
    if (!def) return;
    int rowsMade = 0;
    for (; def; def = x_Next(def, "SESSIONDEF")) {
        const char *d = x_Attr(def, "NAME");
        if (!d) continue;
        VezNode *chosen = nullptr;
        int checked = 0;
        for (VezNode *p = x_Child(sessions, "SESSIONCACHINGRULE"); p; p = x_Next(p, "SESSIONCACHINGRULE")) {
            if (!x_Is(p, "SESSIONNAME", d)) continue;
            // A policy the rule refers to wins over the first one remembered in chosen, and the
            // search ends there. If the rule refers to two policies of one session, only the first
            // appears in the form.
            if (rule && x_HasChildWith(rule, "SESSIONCACHINGREF", "SCREF", x_Attr(p, "NAME"))) {
                chosen = p;
                checked = 1;
                break;
            }
            if (!chosen) chosen = p;
        }
        // A session definition without any policy gets no row, as there would be no settings to
        // show for it.
        if (!chosen) continue;
        const char *e = x_Html(d);
        // The flags are reduced to the literals YES and NO. The call below can then test the first
        // letter for the visible text and pass the same values on to the row's controls.
        const char *cw = x_Yes(chosen, "CACHEWITH") ? "YES" : "NO";
        const char *cwo = x_Yes(chosen, "CACHEWITHOUT") ? "YES" : "NO";
        const char *ud = x_Yes(chosen, "WITHOUTCANBEDERIVED") ? "YES" : "NO";
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.Cacheability.SessionCachingSelect.html">(
            sb, e, e, checked ? "checked" : "", e, e, *cw == 'Y' ? "Cache&nbsp;with&nbsp;session<br>" : "",
            *cwo == 'Y' ? "Cache&nbsp;without&nbsp;session<br>" : "", *ud == 'Y' ? "Use&nbsp;default&nbsp;session&nbsp;value" : "",
            e, e, cw, e, e, cwo, e, e, ud);
        ++rowsMade;
    }
    // The filler row appears when there are definitions but none produced a row. Without a
    // SESSIONS element or without definitions the function returned earlier and nothing is
    // appended.
    if (!rowsMade) ACGI_SBAppendString(sb, "<tr><td>&nbsp;</td></tr>");
}

void x_Build_Session_Option_List(VezCtx *doc, VezNode *rule, ACGI_SB *sb, VezNode *site, int32_t global)
{
    // The owner's own policies come first. The second list is added only when global is not 0; the
    // form passes the site id there. For the list of all sites the owner already is the global
    // section, and its policies would otherwise appear twice.
    x_Build_Session_Policy_List(doc, ACGI_GetSingleDescendantElementOfParent(doc, site, "SESSIONS"), rule, sb);
    if (global) x_Build_Session_Policy_List(doc, ACGI_GetSingleDescendantElement(doc, "SESSIONS"), rule, sb);
}

void x_Build_Error_Option_List(VezCtx *doc, VezNode *rule, ACGI_SB *sb)
{
    if (!rule) return;
    VezNode *errors = ACGI_GetSingleDescendantElementOfParent(doc, rule, "HTTPERRORCACHINGRULE");
    int n = 0;
    for (VezNode *c = x_Child(errors, "HTTPCODE"); c; c = x_Next(c, "HTTPCODE")) {
        // The result has the form "404, 500", which x_WriteErrors can split again because it
        // accepts commas and blanks as separators. A null rule, meaning a new one, gives an empty
        // text.
        if (n++) ACGI_SBAppendString(sb, ", ");
        ACGI_SBAppendString(sb, x_Html(x_Attr(c, "NUM")));
    }
}

// A policy that keeps entries for 300 seconds from their entry and then drops them reads "Expire:
// 300 seconds in cache. After: remove immediately." The details page and the form both use it, so
// one policy reads the same in both.
void CGA_ExpirationShortTexts(VezNode *policy, ACGI_SB *sb)
{
    ACGI_SBAppendString(sb, "Expire: ");
    x_ExpiryText(policy, sb);
    ACGI_SBAppendString(sb, ". After: ");
    x_AfterText(policy, sb);
    ACGI_SBAppendString(sb, ".");
}

// It appends one table for the list below parent and returns the number of rules through
// ruleCount. The offset shifts only the running number on the page: after a site list of 2 rules
// the first global rule shows as 3 there, while its own position, which the other screens take as
// rule_id, is 1.
void x_Build_CacheRules_List(VezCtx *doc, VezNode *parent, int32_t siteId, int32_t offset, VezCtx *reply,
                             int32_t *ruleCount, ACGI_SB *sb)
{
    *ruleCount = 0;
    CGA_RuleStatsRows rows{};
    (void)x_GetPerSiteReqStats(reply, siteId, &rows);
    VezNode *cacheability = ACGI_GetFirstChildByNameOfParent(doc, parent, "CACHEABILITY");
    // The rules have to be the first children of CACHEABILITY. Both this test and the loop below
    // stop at the first element of another name, so a rule placed behind EXCLUDEDURLPARAMS would
    // not be listed. Submit and Move keep to this order when they place a rule.
    VezNode *rule = cacheability ? VezGetFirstElementChild(cacheability, nullptr) : nullptr;
    if (!rule || strcmp(static_cast<const char *>(VezGetTagName(rule)), "CACHEABILITYRULE") != 0) {
        // A list without its CACHEABILITY element simply has no rules yet.
        ACGI_SBAppendString(sb, siteId > 0 ? "There are currently no site specific rules defined for this site"
                                           : "There are currently no global rules defined");
        CGA_FreeRuleStatsRows(&rows);
        return;
    }
    ACGI_SB all;
    ACGI_SBInit(&all);
    // n counts the rules in document order and next is the cursor into the statistics rows. The
    // cursor advances only inside x_TakeRow.
    int32_t next = 0, n = 0;
    for (; rule && strcmp(static_cast<const char *>(VezGetTagName(rule)), "CACHEABILITYRULE") == 0;
         rule = x_Next(rule, nullptr)) {
        ++n;
        const int enabled = x_Enabled(rule);
        VezNode *sel = x_Child(rule, "SELECTORS");
        ACGI_SB attrs, mime, url, methods;
        ACGI_SBInit(&attrs);
        ACGI_SBInit(&mime);
        ACGI_SBInit(&url);
        ACGI_SBInit(&methods);
        ACGI_SBAppendFormatString(&attrs, "%s<br>%s", x_Yes(rule, "CACHE") ? "<b>Cache</b>" : "<b>Don't&nbsp;Cache</b>",
                                  x_Compresses(rule) ? "Compress" : "Don't&nbsp;Compress");
        x_MimeCell(x_Child(sel, "MIMEEXP"), &mime);
        x_UrlCell(x_Child(sel, "URLEXP"), &url);
        (void)x_Methods(x_Child(sel, "HTTPMETHODS"), ", ", &methods);
        // A null row leads to "n/a" in the three count cells. This is also the normal case when
        // x_GetPerSiteReqStats found no usable reply.
        const CGA_RuleStatsRow *s = x_TakeRow(&rows, &next, n);
        const char *name = x_Attr(rule, "NAME");
        ACGI_SBAppendTemplate<"CGA_CacheRules_Row.html">(
            &all, enabled ? "" : "bgcolor='#cccccc'", n, offset + n, siteId, name ? x_Html(name) : kNA,
            enabled ? "" : "<br><font color=\"red\">(disabled)</font>", attrs.data, mime.data, url.data, methods.data,
            n, siteId, s ? x_Html(s->matched) : kNA, s ? x_Html(s->hits) : kNA, s ? x_Html(s->misses) : kNA);
        // The cells are buffers of this one pass, and the row template has already been given
        // their contents. Leaving out one of these calls would lose a buffer with every rule.
        ACGI_SBFree(&attrs);
        ACGI_SBFree(&mime);
        ACGI_SBFree(&url);
        ACGI_SBFree(&methods);
    }
    // The rows are collected first and put into the surrounding table in one step. Only then are
    // the statistics released, because the rows were printed from their texts.
    ACGI_SBAppendTemplate<"CGA_CacheRules_RuleTable.html">(sb, all.data);
    ACGI_SBFree(&all);
    CGA_FreeRuleStatsRows(&rows);
    *ruleCount = n;
}

// It prints the list page. The statistics are fetched once for both lists, the site's list is
// built before the global one because its length is the offset of the other, and the reply is
// closed after both. Without a chosen site the site list stays empty and only the global rules
// appear.
int CGA_CacheRules_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB refresh, siteMenu, cacheMenu, common, siteList, globalList, buttons;
    for (ACGI_SB *s : {&refresh, &siteMenu, &cacheMenu, &common, &siteList, &globalList, &buttons}) ACGI_SBInit(s);
    // Every return below goes through this function, which frees the page's seven buffers and
    // passes on the result. A buffer added to the page has to be added to both loops.
    auto done = [&](int rc) {
        for (ACGI_SB *s : {&refresh, &siteMenu, &cacheMenu, &common, &siteList, &globalList, &buttons}) ACGI_SBFree(s);
        return rc;
    };
    ACGI_SBAppendTemplate<"CGA.AutoRefresh.html">(&refresh, x_Refresh(pairs, count), "selectform", "selectform",
                                                  "CGA_CacheRules", "Show");
    int32_t siteId = 0;
    VezNode *site = ACGI_GetCurrentSiteNode(doc, pairs, count, &siteId);
    // The request may name a site that is not found. The id is set back to 0, so that the menu
    // shows "(none selected)" and the statistics query asks for the global rules alone.
    if (!site) siteId = 0;
    ACGI_SB none;
    ACGI_SBInit(&none);
    ACGI_BuildMenuOption(0, siteId == 0, "(none selected)", &none);
    ACGI_BuildSiteMenu(doc, siteId, none.data, 1, &siteMenu);
    ACGI_SBFree(&none);
    int32_t cacheId = 0;
    (void)ACGI_GetCurrentCacheNode(doc, pairs, count, &cacheId);
    ACGI_BuildCacheMenu(doc, cacheId, "", 1, &cacheMenu);
    // The reply has to outlive both calls of x_Build_CacheRules_List. The early return for a
    // missing global section therefore closes it separately.
    VezCtx *reply = nullptr;
    (void)x_RetrieveCacheruleStats(doc, pairs, count, siteId, &reply);
    x_Common(&common, 1);
    int32_t s = 0, g = 0;
    if (site) x_Build_CacheRules_List(doc, site, siteId, 0, reply, &s, &siteList);
    VezNode *general = ACGI_GetSingleDescendantElement(doc, "GENERAL");
    VezNode *global = ACGI_GetRequiredFirstChildByNameOfParent(doc, general, "GLOBALCACHINGRULES");
    if (!global) {
        if (reply) XMLUTL_TerminateXMLParser(reply);
        return done(0);
    }
    x_Build_CacheRules_List(doc, global, 0, s, reply, &g, &globalList);
    if (reply) XMLUTL_TerminateXMLParser(reply);
    // With no rule in either list there is nothing to edit, move or delete, and the page gets only
    // the buttons for creating one. In both templates the last argument disables what needs a
    // chosen site.
    if (s + g > 0) ACGI_SBAppendTemplate<"CGA_CacheRules_Buttons.html">(&buttons, siteId, site ? "" : "disabled");
    else ACGI_SBAppendTemplate<"CGA_CacheRules_CreateButtons.html">(&buttons, siteId, site ? "" : "disabled");
    ACGI_PrintTemplate<"CGA_CacheRules_Show.html">(common.data, siteMenu.data, refresh.data, cacheMenu.data, s, g,
                                                   buttons.data, siteList.data, globalList.data, buttons.data);
    return done(1);
}

namespace {
// The session caching policies of one SESSIONS element that the rule
// refers to, one line each.
void x_SessionLines(VezNode *sessions, VezNode *rule, ACGI_SB *sb)
{
    for (VezNode *p = x_Child(sessions, "SESSIONCACHINGRULE"); p; p = x_Next(p, "SESSIONCACHINGRULE")) {
        const char *name = x_Attr(p, "NAME");
        for (VezNode *r = x_Child(rule, "SESSIONCACHINGREF"); r; r = x_Next(r, "SESSIONCACHINGREF")) {
            // A policy without a NAME cannot be referred to and is passed over. The outer loop
            // runs over the policies, so the lines follow the order of the SESSIONS element and
            // not that of the rule's references.
            if (!name || !x_Is(r, "SCREF", name)) continue;
            ACGI_SBAppendFormatString(sb, "%s: %scache with session, %scache w/o session%s<br>",
                                      x_Html(x_Attr(p, "SESSIONNAME")), x_Yes(p, "CACHEWITH") ? "" : "don't ",
                                      x_Yes(p, "CACHEWITHOUT") ? "" : "don't ",
                                      x_Yes(p, "WITHOUTCANBEDERIVED") ? ", substitute default session value" : "");
        }
    }
}

// The result may point into the buffer itself, so the buffer must not be freed or appended to
// before the page has been printed.
const char *x_OrSpace(ACGI_SB *sb) { return sb->length ? sb->data : "&nbsp;"; }
}  // namespace

// It prints one rule for reading. The lookups run in a chain (owner, section, rule, selectors) in
// which a failed step leaves null for the next, so a single test at the end catches them all and
// frees the label.
int CGA_CacheRules_Details(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t siteId = 0, ruleId = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, "editing", &siteId)) return 0;
    VezNode *owner = nullptr;
    ACGI_SB label;
    ACGI_SBInit(&label);
    if (siteId == 0) {
        owner = ACGI_GetRequiredFirstChildByNameOfParent(doc, ACGI_GetSingleDescendantElement(doc, "GENERAL"),
                                                         "GLOBALCACHINGRULES");
        ACGI_SBAppendString(&label, kAllSites);
    } else {
        owner = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(siteId));
        if (!owner) ACGI_PrintTemplate<"CGA.Error.html">(kNoSite);
        else {
            // The site's name is built in a separate buffer because CGA_Site_GenName gives plain
            // text. Only the escaped form goes into the label.
            ACGI_SB raw;
            ACGI_SBInit(&raw);
            if (CGA_Site_GenName(owner, &raw)) ACGI_SBAppendString(&label, x_Html(raw.data));
            ACGI_SBFree(&raw);
        }
    }
    VezNode *cacheability = owner ? ACGI_GetRequiredFirstChildByNameOfParent(doc, owner, "CACHEABILITY") : nullptr;
    VezNode *rule = nullptr;
    if (cacheability && ACGI_GetParamSelectedRow("rule_id", pairs, count, "editing", &ruleId)) {
        rule = x_NthRule(cacheability, ruleId);
        if (!rule) ACGI_PrintTemplate<"CGA.Error.html">(kNoRule);
    }
    // Every failure above arrives here as a null sel. The eight text buffers are set up only after
    // this point, so the label is the only thing to free.
    VezNode *sel = rule ? ACGI_GetRequiredFirstChildByNameOfParent(doc, rule, "SELECTORS") : nullptr;
    if (!sel) {
        ACGI_SBFree(&label);
        return 0;
    }
    VezNode *url = x_Child(sel, "URLEXP");
    // A URL expression without a TYPE is taken as a regular expression, as in the form.
    const char *utype = x_AttrOr(url, "TYPE", "REGEX");
    const int byPath = strcmp(utype, "FILEEXT") == 0 || strcmp(utype, "PREFIX") == 0;
    ACGI_SB methods, params, post, expiry, cookies, headers, sessions, errors;
    for (ACGI_SB *s : {&methods, &params, &post, &expiry, &cookies, &headers, &sessions, &errors}) ACGI_SBInit(s);
    (void)x_Methods(x_Child(sel, "HTTPMETHODS"), ", ", &methods);
    // Request parameters apply only to a file extension or path prefix selector, and only if some
    // method beyond plain GET is allowed. For "GET, POST" they are listed; for "GET" alone the
    // cell shows "n/a". x_WriteMethodsAndBody enforces the same condition when a rule is stored.
    if (byPath && strcmp(methods.data, "GET") != 0) {
        int n = 0;
        for (VezNode *p = x_Child(sel, "REQUESTPARAMETER"); p; p = x_Next(p, "REQUESTPARAMETER")) {
            if (n++) ACGI_SBAppendString(&params, "<br>");
            ACGI_SBAppendFormatString(&params, "%s=%s", x_Html(x_Attr(p, "NAME")), x_Html(x_Attr(p, "VALUE")));
        }
    } else {
        ACGI_SBAppendString(&params, kNA);
    }
    VezNode *pexp = x_Child(sel, "POSTEXP");
    // The body expression is the counterpart of the parameters: it applies only to a regular
    // expression selector with POST allowed. A rule without HTTPMETHODS allows POST.
    const int postNA = byPath || !x_MethodOn(x_Child(sel, "HTTPMETHODS"), "POST");
    ACGI_SBAppendString(&post, postNA ? kNA : x_Html(x_Attr(pexp, "EXP")));
    const char *postCase = !postNA && x_Yes(pexp, "ISCASEINSEN") ? "(case insensitive)" : "";
    if (VezNode *ref = ACGI_GetSingleDescendantElementOfParent(doc, rule, "EXPIRATIONREF")) {
        // A policy is found by its NAME, and the text is the same one the form offers. Only a rule
        // without any EXPIRATIONREF is shown as never expiring.
        const char *name = x_Attr(ref, "EXPREF");
        for (VezNode *p = x_Child(x_Expiration(doc), "EXPIRATIONRULE"); p; p = x_Next(p, "EXPIRATIONRULE"))
            if (name && x_Is(p, "NAME", name)) CGA_ExpirationShortTexts(p, &expiry);
    } else {
        ACGI_SBAppendString(&expiry, "Default: Never Expire");
    }
    // The defined cookie rules are the outer loop, so the cell follows their order and not that of
    // the rule's MVCREF elements. A reference to a name that is not defined adds no line.
    for (VezNode *d = x_Child(x_Cookies(doc), "MULTIVERSIONCOOKIESRULE"); d; d = x_Next(d, "MULTIVERSIONCOOKIESRULE")) {
        const char *name = x_Attr(d, "NAME");
        for (VezNode *r = x_Child(rule, "MVCREF"); r; r = x_Next(r, "MVCREF"))
            if (name && x_Is(r, "MVCREF", name))
                ACGI_SBAppendFormatString(&cookies, "%s:%s cache w/o cookie<br>", x_Html(x_Attr(d, "COOKIE_NAME")),
                                          x_Yes(d, "CACHE_WITHOUT") ? "" : " no");
    }
    int nh = 0;
    for (VezNode *h = x_Child(x_Child(rule, "MULTIVERSIONHEADERSRULE"), "HTTPHEADER"); h; h = x_Next(h, "HTTPHEADER")) {
        if (nh++) ACGI_SBAppendString(&headers, ", ");
        ACGI_SBAppendString(&headers, x_Html(x_Attr(h, "NAME")));
    }
    x_SessionLines(ACGI_GetSingleDescendantElementOfParent(doc, owner, "SESSIONS"), rule, &sessions);
    // A site's rule may also refer to policies of the global section, so both are searched. For
    // the list of all sites the owner is that section already, and a second pass would print each
    // line twice.
    if (siteId > 0)
        x_SessionLines(ACGI_GetSingleDescendantElementOfParent(
                           doc, ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES"), "SESSIONS"),
                       rule, &sessions);
    x_Build_Error_Option_List(doc, rule, &errors);
    const char *name = x_Attr(rule, "NAME");
    ACGI_PrintTemplate<"CGA_CacheRules_Details.html">(
        label.data, name ? x_Html(name) : "<i>(none)</i>", x_Enabled(rule) ? "Yes" : "No",
        x_Yes(rule, "CACHE") ? "Cache" : "Don't Cache", x_OrSpace(&params), x_OrSpace(&post), postCase, expiry.data,
        x_OrSpace(&cookies), x_OrSpace(&headers), x_OrSpace(&sessions), x_Child(rule, "PERSONALIZEDPAGESRULE") ? "Yes" : "No",
        x_OrSpace(&errors));
    // The buffers are freed after printing, because x_OrSpace passes their data to the template
    // without copying it.
    for (ACGI_SB *s : {&methods, &params, &post, &expiry, &cookies, &headers, &sessions, &errors}) ACGI_SBFree(s);
    ACGI_SBFree(&label);
    return 1;
}

// ---------------------------------------------------------------------------
// The rule form

namespace {
// The kind decides which request values are required, whether an existing rule fills the controls
// and what the hidden fields tell CGA_CacheRules_Submit.
enum : int { kFormCreate = 0, kFormInsert = 1, kFormEdit = 2 };

// "checked" (or "selected") when the condition holds; upper case for a new
// rule's fixed controls.
const char *x_Mark(int on, int upper, int select)
{
    // x_Mark(1, 0, 1) gives "selected" and x_Mark(1, 1, 0) gives "CHECKED". A condition that is 0
    // gives an empty text, so the result can be used in any control.
    if (!on) return "";
    if (select) return upper ? "SELECTED" : "selected";
    return upper ? "CHECKED" : "checked";
}

// It prints the form for creating, inserting and editing. For an edit the controls are filled from
// the rule. For the other two kinds rule stays null, which makes the selector lookups null as
// well, and the values chosen before the template call supply the defaults.
int x_RuleForm(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind)
{
    const char *siteLabel = kFormEdit == kind ? "editing" : "inserting above or below";
    VezNode *global = nullptr;
    if (kind == kFormEdit) {
        global = ACGI_GetRequiredFirstChildByNameOfParent(doc, ACGI_GetSingleDescendantElement(doc, "GENERAL"),
                                                          "GLOBALCACHINGRULES");
        if (!global) return 0;
    } else {
        global = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
        if (!global) {
            ACGI_PrintTemplate<"CGA.Error.html">("Missing required GLOBALCACHINGRULES element");
            return 0;
        }
    }
    uint32_t siteId = 0;
    if (!ACGI_GetParamSelectedRow("site_id", pairs, count, siteLabel, &siteId)) return 0;
    VezNode *owner = global;
    ACGI_SB label;
    ACGI_SBInit(&label);
    // It frees only the label, which is enough because the later buffers are set up after its last
    // use. A new failing return placed further down would have to free those ten buffers and the
    // pool too.
    auto fail = [&]() {
        ACGI_SBFree(&label);
        return 0;
    };
    if (siteId == 0) {
        ACGI_SBAppendString(&label, kAllSites);
    } else {
        VezList *sites = nullptr;
        if (!VezGetDocumentElement(doc)) {
            ACGI_PrintTemplate<"CGA.Error.html">("QUENVAR section doesn't exist in config file");
            return fail();
        }
        if (!ACGI_GetList(doc, nullptr, "SITE", &sites)) {
            ACGI_PrintTemplate<"CGA.Error.html">("There are no defined sites in config file");
            return fail();
        }
        owner = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(siteId));
        if (!owner) {
            ACGI_PrintTemplate<"CGA.Error.html">(kNoSite);
            return fail();
        }
        ACGI_SB raw;
        ACGI_SBInit(&raw);
        const int ok = CGA_Site_GenName(owner, &raw);
        ACGI_SBAppendString(&label, x_Html(raw.data));
        ACGI_SBFree(&raw);
        if (!ok) return fail();
    }
    uint32_t ruleId = 0;
    // Creating has no neighbouring rule, so the place is fixed as "N". For an insert the value
    // comes from the request and is reduced to the literal "Y" or "N", so the request's own text
    // does not reach the page.
    const char *above = kind == kFormCreate ? "N" : "Y";
    if (kind == kFormInsert) {
        if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, "inserting above or below", &ruleId)) return fail();
        above = ACGI_GetParamString("above", pairs, count, "above or below");
        if (!above) return fail();
        above = *above == 'Y' ? "Y" : "N";
    }
    // A list's first rule is created before the list has its CACHEABILITY:
    // the form then offers the standard headers only, and storing the rule
    // makes the section.
    VezNode *cacheability = kind == kFormCreate ? ACGI_GetFirstChildByNameOfParent(doc, owner, "CACHEABILITY")
                                                : ACGI_GetRequiredFirstChildByNameOfParent(doc, owner, "CACHEABILITY");
    // Editing and inserting start from an existing rule and thus need the section. Creating goes
    // on with null, which x_BuildMVHdrAvailableList accepts.
    if (!cacheability && kind != kFormCreate) return fail();
    VezNode *rule = nullptr;
    if (kind == kFormEdit) {
        if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, "editing", &ruleId)) return fail();
        rule = x_NthRule(cacheability, ruleId);
        if (!rule) {
            ACGI_PrintTemplate<"CGA.Error.html">("Bad rule_id detected");
            return fail();
        }
    }
    // This is 1 for a create or an insert. It only selects the upper case form of the marks and
    // has nothing to do with the above or below choice.
    const int up = rule == nullptr;
    // From a null rule each of these lookups gives null, so no separate path is needed for a new
    // rule.
    VezNode *sel = x_Child(rule, "SELECTORS");
    VezNode *mime = x_Child(sel, "MIMEEXP"), *url = x_Child(sel, "URLEXP"), *methods = x_Child(sel, "HTTPMETHODS");
    VezNode *pexp = x_Child(sel, "POSTEXP");
    ACGI_SB common, params, expiry, cookies, avail, chosen, siteParams, globalParams, sessions, errors;
    ACGI_SB *all[] = {&common, &params, &expiry, &cookies, &avail, &chosen, &siteParams, &globalParams, &sessions, &errors};
    for (ACGI_SB *s : all) ACGI_SBInit(s);
    x_Common(&common, 0);
    // Each option reads name=value. A parameter without a VALUE keeps the trailing "=", and
    // x_WriteMethodsAndBody stores such an item without a VALUE again.
    for (VezNode *p = x_Child(sel, "REQUESTPARAMETER"); p; p = x_Next(p, "REQUESTPARAMETER")) {
        ACGI_SBAppendFormatString(&params, "<option>%s=", x_Html(x_Attr(p, "NAME")));
        if (const char *v = x_Attr(p, "VALUE")) ACGI_SBAppendString(&params, x_Html(v));
        ACGI_SBAppendString(&params, "\n");
    }
    VezNode *ref = rule ? ACGI_GetSingleDescendantElementOfParent(doc, rule, "EXPIRATIONREF") : nullptr;
    // The value NONE is what x_WriteReferences compares with when it decides to write no
    // EXPIRATIONREF, so the two must stay the same. The entry is selected when the rule has no
    // reference, and for a new rule.
    ACGI_SBAppendFormatString(&expiry, "<option value=\"NONE\" %s>Default: Never Expire\n", x_Mark(!ref, up, 1));
    for (VezNode *p = x_Child(x_Expiration(doc), "EXPIRATIONRULE"); p; p = x_Next(p, "EXPIRATIONRULE")) {
        const char *name = x_Attr(p, "NAME");
        ACGI_SB text;
        ACGI_SBInit(&text);
        CGA_ExpirationShortTexts(p, &text);
        ACGI_SBAppendFormatString(&expiry, "<option value=\"%s\" %s>%s\n", x_Html(name),
                                  ref && name && x_Is(ref, "EXPREF", name) ? "selected" : "", text.data);
        ACGI_SBFree(&text);
    }
    VezNode *defs = x_Child(x_Cookies(doc), "MULTIVERSIONCOOKIESRULE");
    if (!defs) ACGI_SBAppendString(&cookies, "<i>No Cookie Rules available.</i>");
    for (VezNode *d = defs; d; d = x_Next(d, "MULTIVERSIONCOOKIESRULE")) {
        const char *n = x_Html(x_Attr(d, "NAME"));
        // The prefix cookie_ is how x_WriteReferences finds the ticked boxes among the request
        // values. The value itself is the name of the cookie rule, which it then looks up.
        ACGI_SBAppendFormatString(&cookies,
                                  "<nobr><input type=checkbox name=\"cookie_%s\" value=\"%s\" id=\"%s\" %s>%s:%s cache "
                                  "w/o cookie</nobr><br>",
                                  n, n, n, rule && x_HasChildWith(rule, "MVCREF", "MVCREF", x_Attr(d, "NAME")) ? "checked" : "",
                                  x_Html(x_Attr(d, "COOKIE_NAME")), x_Yes(d, "CACHE_WITHOUT") ? "" : " no");
    }
    wxmmCtx *pool = nullptr;
    // Both heads are empty sentinels living on the stack. The entries of both lists come from the
    // one pool, which is why own is filled only after x_BuildMVHdrAvailableList has created it.
    CGA_HeaderName head{0, "", nullptr}, own{0, "", nullptr};
    int32_t entries = 0, ownEntries = 0;
    x_BuildMVHdrAvailableList(doc, &pool, cacheability, &head, &entries);
    for (VezNode *h = x_Child(x_Child(rule, "MULTIVERSIONHEADERSRULE"), "HTTPHEADER"); h; h = x_Next(h, "HTTPHEADER"))
        x_InsertHeader(pool, &own, x_Attr(h, "NAME"), &ownEntries);
    // The available list leaves out what the rule already uses, so each header stands in one of
    // the two boxes. The rule's own headers are found in the full list too, since that was
    // gathered from all rules of this section.
    for (const CGA_HeaderName *e = head.next; e; e = e->next)
        if (!x_InList(&own, e->name)) ACGI_SBAppendFormatString(&avail, "    <option value=\"%s\">%s\n", x_Html(e->name), x_Html(e->name));
    for (const CGA_HeaderName *e = own.next; e; e = e->next)
        ACGI_SBAppendFormatString(&chosen, "    <option value=\"%s\">%s\n", x_Html(e->name), x_Html(e->name));
    // Both boxes get the same height, that of the longer list. With 7 available and 2 chosen
    // headers both are given 7.
    const int32_t listSize = entries > ownEntries ? entries : ownEntries;
    // The pool holds the entries of both lists, so it can go only after the two loops. The names
    // were already written into avail and chosen.
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
    uint32_t paramCount = 0;
    // For the list of all sites the owner is the global section, whose parameters the next call
    // adds, so the site part stays empty.
    if (siteId > 0) (void)CGA_Site_GetExcludedURLParams(doc, owner, &siteParams, &paramCount);
    (void)CGA_Site_GetExcludedURLParams(doc, global, &globalParams, &paramCount);
    if (rule) {
        // An edit has to look for the policies the rule refers to. The other branch passes a null
        // rule, so the sessions are offered unchecked with their first policy.
        x_Build_Session_Option_List(doc, rule, &sessions, owner, static_cast<int32_t>(siteId));
    } else {
        x_Build_Session_Policy_List(doc, ACGI_GetSingleDescendantElementOfParent(doc, owner, "SESSIONS"), nullptr, &sessions);
        if (siteId > 0)
            x_Build_Session_Policy_List(doc, ACGI_GetSingleDescendantElementOfParent(doc, global, "SESSIONS"), nullptr,
                                        &sessions);
    }
    x_Build_Error_Option_List(doc, rule, &errors);
    const char *mtype = mime ? x_AttrOr(mime, "TYPE", "EQUALS") : "EQUALS";
    const char *utype = rule ? x_AttrOr(url, "TYPE", "REGEX") : "REGEX";
    // A new rule starts enabled, matching any MIME type, with its URL selector on as a regular
    // expression and plain GET as its only method. Compression, caching and personalization start
    // as off. An existing rule without MIMEEXP also shows the MIME selector as off.
    const int mimeOn = rule && mime && !x_Yes(mime, "MATCHALL_OVERRIDE");
    const int urlOn = !rule || !x_Yes(url, "MATCHALL_OVERRIDE");
    const int mEq = strcmp(mtype, "EQUALS") == 0, mSw = strcmp(mtype, "STARTSWITH") == 0;
    const int uFe = strcmp(utype, "FILEEXT") == 0, uPr = strcmp(utype, "PREFIX") == 0;
    const int enabled = !rule || x_Enabled(rule);
    const int compress = rule && x_Compresses(rule);
    const int cache = rule && x_Yes(rule, "CACHE");
    const int personal = rule && x_Child(rule, "PERSONALIZEDPAGESRULE");
    const char *name = rule ? x_AttrOr(rule, "NAME", "") : "new rule";
    ACGI_PrintTemplate<"CGA_CacheRules_Edit.html">(
        common.data, static_cast<int>(siteId), kind == kFormCreate ? 0 : static_cast<int>(ruleId),
        kind == kFormEdit ? "N" : "Y", kind == kFormEdit ? "Y" : above, label.data, x_Html(name),
        x_Mark(enabled, up, 0), x_Mark(!enabled, up, 0), x_Html(x_Attr(rule, "COMMENT")), x_Mark(compress, up, 0),
        x_Mark(!compress, up, 0), x_Mark(cache, up, 0), x_Mark(!cache, up, 0), x_Mark(mimeOn, up, 0),
        x_Mark(!mimeOn, up, 0), x_Mark(mEq, up, 1), x_Mark(mSw, up, 1), x_Mark(!mEq && !mSw, up, 1),
        x_Html(x_Attr(mime, "EXP")), x_Mark(urlOn, up, 0), x_Mark(!urlOn, up, 0), x_Mark(uFe, up, 1),
        x_Mark(uPr, up, 1), x_Mark(!uFe && !uPr, up, 1), x_Html(x_Attr(url, "EXP")), x_Mark(x_Yes(url, "ISCASEINSEN"), up, 0),
        x_Mark(!rule || x_MethodOn(methods, "SIMPLEGET"), up, 0), x_Mark(rule && x_MethodOn(methods, "GETWITHQUERYSTRING"), up, 0),
        x_Mark(rule && x_MethodOn(methods, "POST"), up, 0), params.data, x_Html(x_Attr(pexp, "EXP")),
        x_Mark(x_Yes(pexp, "ISCASEINSEN"), up, 0), expiry.data, cookies.data, static_cast<int>(listSize), avail.data,
        static_cast<int>(listSize), chosen.data, siteId > 0 ? "<b>Site-specific</b>:&nbsp;&nbsp;" : "", siteParams.data,
        siteId > 0 ? "<br>" : "", globalParams.data, siteId > 0 ? "either the site definition or " : "", sessions.data,
        x_Mark(personal, up, 0), x_Mark(!personal, up, 0), errors.data);
    // The template has been printed by now, so the texts it was given can be released.
    for (ACGI_SB *s : all) ACGI_SBFree(s);
    ACGI_SBFree(&label);
    return 1;
}
}  // namespace

int CGA_CacheRules_Create(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_RuleForm(doc, pairs, count, kFormCreate); }
int CGA_CacheRules_Insert(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_RuleForm(doc, pairs, count, kFormInsert); }
int CGA_CacheRules_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count) { return x_RuleForm(doc, pairs, count, kFormEdit); }

// ---------------------------------------------------------------------------
// Writing a rule

namespace {
VezNode *x_Set(VezCtx *doc, VezNode *e, const char *name, const char *value)
{
    // The guard repeats that of CGA_RuleSetAttr, so a null value is a failure here too. Callers
    // join the calls with || and report one error for the whole element.
    return e && value ? x_SetAttr(doc, e, name, value) : nullptr;
}

// The next item of a list whose items each end with ","; null when the
// list runs out.  The item is cut out of the text in place.
char *x_NextItem(char **text)
{
    // From "a,b," it gives "a", then "b", then null. From "a,b" it gives only "a", because "b"
    // lacks the closing comma. The text is changed, so callers pass an x_Copy and not the
    // request's own value.
    if (!*text || !**text) return nullptr;
    char *comma = strchr(*text, ',');
    if (!comma) return nullptr;
    *comma = '\0';
    char *item = *text;
    *text = comma + 1;
    return item;
}

// A writable copy of a request value in the request's context.
char *x_Copy(const char *text)
{
    // Null is copied as an empty text, so the result can be used without a test even if the
    // request did not send the value. One byte is added for the terminator, which the memcpy
    // brings along.
    const size_t n = strlen(text ? text : "");
    char *c = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    memcpy(c, text ? text : "", n + 1);
    return c;
}

// The decimal integer at the front of a token: 1 with the value, 0 when the
// token does not begin with a digit or the number does not fit.
int x_LeadingInt(const char *token, long *value)
{
    // "404abc" gives 404 and "abc" gives 0. The largest number accepted is 2147483647. The value
    // is stored only on success, so the caller's variable is unchanged after a refusal.
    if (*token < '0' || *token > '9') return 0;
    long v = 0;
    for (const char *p = token; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 0x7FFFFFFFL) return 0;
    }
    *value = v;
    return 1;
}

// It carries what each writing step needs: the request and the elements being filled. The rule is
// already in its place in the document when the steps run, so what they append is part of the list
// at once, though the file is written only after all of them have succeeded.
struct x_Writing {
    VezCtx      *doc;
    ACGI_NVPair *pairs;
    int          count;
    VezNode     *rule;
    VezNode     *sel;
    // It is null unless an existing rule with that setting is being edited. x_WriteReferences puts
    // it on the new PERSONALIZEDPAGESRULE if the rule still has one.
    const char  *parseHrefs;   // the edited rule's, which the form does not show
};


// It has to run before x_WriteMethodsAndBody, because the type it returns through urlType decides
// whether parameters and a body expression are allowed. urlType is set only on success.
int x_WriteUrl(x_Writing &w, const char **urlType)
{
    const char *enabled = ACGI_GetParamString("urlenabled", w.pairs, w.count, "URL selector enabled");
    if (!enabled) return 0;
    const int on = strcmp(enabled, "YES") == 0;
    const char *type = nullptr, *exp = nullptr;
    if (on) {
        // With the selector on, type and expression are required, and a missing one ends the step.
        // With it off they are optional and still stored if sent, so that switching the selector
        // on again finds them.
        if (!(type = ACGI_GetParamString("urlexptype", w.pairs, w.count, "URL expression type"))) return 0;
        if (!(exp = ACGI_GetParamString("urlexp", w.pairs, w.count, "URL expression"))) return 0;
    } else {
        type = ACGI_GetParamValue("urlexptype", w.pairs, w.count);
        exp = ACGI_GetParamValue("urlexp", w.pairs, w.count);
        if (!type) type = "REGEX";
    }
    const char *caseInsen = ACGI_GetParamValue("urlexpiscaseinsen", w.pairs, w.count);
    // When the expression was not sent this gives an empty text, which is stored as an empty EXP.
    // A null would make x_Set fail.
    char *e = x_Copy(exp);
    // An empty expression is not checked. Any other must pass the general URL check, and only one
    // of type REGEX must also be a valid regular expression, as a prefix or an extension is not
    // read as a pattern.
    if (*e) {
        if (!AdminCheckURLExp(e)) return x_Fail("The 'URL Expression' is malformed.");
        if (strcmp(type, "REGEX") == 0 && !AdminCheckRegex(e)) return x_Fail("The regular expression is not valid.");
    }
    VezNode *u = x_AppendElement(w.doc, w.sel, "URLEXP");
    if (!u || !x_Set(w.doc, u, "EXP", e) || !x_Set(w.doc, u, "TYPE", type) ||
        !x_Set(w.doc, u, "MATCHALL_OVERRIDE", on ? "NO" : "YES") ||
        !x_Set(w.doc, u, "ISCASEINSEN", caseInsen && *caseInsen ? "YES" : "NO")) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    *urlType = type;
    return 1;
}

const char *x_Flag(x_Writing &w, const char *name)
{
    // A browser sends nothing for a box that is not ticked, so absence means NO. Any non-empty
    // value counts as YES, whatever its text.
    const char *v = ACGI_GetParamValue(name, w.pairs, w.count);
    return v && *v ? "YES" : "NO";
}

int x_WriteMethodsAndBody(x_Writing &w, const char *urlType)
{
    const char *get = x_Flag(w, "get"), *getQs = x_Flag(w, "getQs"), *post = x_Flag(w, "post");
    // Comparing the first letter is enough, since x_Flag returns nothing but YES or NO. The check
    // keeps a rule from being stored in the state that CGA_CacheRules_GenRuleName refuses with an
    // error page.
    if (*get == 'N' && *getQs == 'N' && *post == 'N')
        return x_Fail("You must select at least one of the three 'HTTP Methods': 'GET', 'GET with query string', or "
                      "'POST'");
    VezNode *m = x_AppendElement(w.doc, w.sel, "HTTPMETHODS");
    if (!m || !x_Set(w.doc, m, "SIMPLEGET", get) || !x_Set(w.doc, m, "GETWITHQUERYSTRING", getQs) ||
        !x_Set(w.doc, m, "POST", post)) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    const char *list = ACGI_GetParamValue("paramList", w.pairs, w.count);
    // Parameters need a prefix or extension selector and a method that carries them, either GET
    // with a query string or POST. The form can still send parameters left over from an earlier
    // choice; they are refused with a message and not dropped silently.
    const int allowed = strcmp(urlType, "REGEX") != 0 && (*getQs == 'Y' || *post == 'Y');
    if (list && *list) {
        if (!allowed)
            return x_Fail("Please remove any 'URL and POST Body Parameters'. 'URL and POST Body Parameters' may only "
                          "be used with the 'GET with query string' or 'POST' HTTP methods and either the 'File "
                          "Extension' or 'Path Prefix' expression types.");
        // Each item is name=value up to the next ","; a last item without
        // its "," still counts.
        char *text = x_Copy(list);
        // The list "a=1,b,c=" gives three parameters: a with the value 1, then b and c without a
        // VALUE. The text is cut in place at each comma and at the first "=", so further "=" signs
        // belong to the value.
        for (char *item = text; item && *item;) {
            char *comma = strchr(item, ',');
            if (comma) *comma = '\0';
            char *eq = strchr(item, '=');
            if (eq) *eq = '\0';
            // An item without a name, as between two commas or before a leading "=", is passed
            // over. Each new element goes in before m, the HTTPMETHODS element, so the parameters
            // keep the order of the list and all stand in front of it.
            if (*item) {
                VezNode *p = VezCreateElement(w.doc, "REQUESTPARAMETER");
                if (!p || !x_Set(w.doc, p, "NAME", item) || (eq && eq[1] && !x_Set(w.doc, p, "VALUE", eq + 1)) ||
                    !VezInsertBefore(w.doc, w.sel, p, m)) {
                    AdminReportBug(__LINE__, kSource);
                    return 0;
                }
            }
            item = comma ? comma + 1 : nullptr;
        }
    }
    const char *body = ACGI_GetParamValue("postbody", w.pairs, w.count);
    if (body && *body) {
        // A body expression is accepted only with a regular expression selector and with POST
        // ticked, the same condition under which the details page shows it.
        if (strcmp(urlType, "REGEX") != 0 || *post != 'Y')
            return x_Fail("Please remove the 'POST Body Expression' value. The 'POST Body Expression' may only be used "
                          "with the 'POST' Expression method and the 'Regular Expression' expression type. It is not "
                          "used with the 'File Extension' or 'Path Prefix' expression types. ");
        const char *caseInsen = ACGI_GetParamValue("postbodyiscaseinsen", w.pairs, w.count);
        if (!AdminCheckRegex(body)) return x_Fail("The regular expression for the POST Body Expression is not valid.");
        // The element is written only for a non-empty body expression, so a rule without one has
        // no POSTEXP at all.
        VezNode *p = x_AppendElement(w.doc, w.sel, "POSTEXP");
        if (!p || !x_Set(w.doc, p, "EXP", body) || !x_Set(w.doc, p, "ISCASEINSEN", caseInsen && *caseInsen ? "YES" : "NO")) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    return 1;
}

int x_WriteMime(x_Writing &w)
{
    const char *enabled = ACGI_GetParamString("mimeenabled", w.pairs, w.count, "mimetype selector enabled");
    if (!enabled) return 0;
    const int on = strcmp(enabled, "YES") == 0;
    const char *type = nullptr, *exp = nullptr;
    // As with the URL, both values are required while the selector is on. While it is off they are
    // kept if they were sent and otherwise replaced by EQUALS and an empty text, because x_Set
    // takes a null for a failure.
    if (on) {
        if (!(type = ACGI_GetParamString("mimeexptype", w.pairs, w.count, "mimetype expression type"))) return 0;
        if (!(exp = ACGI_GetParamString("mimeexp", w.pairs, w.count, "mimetype expression"))) return 0;
    } else {
        type = ACGI_GetParamValue("mimeexptype", w.pairs, w.count);
        exp = ACGI_GetParamValue("mimeexp", w.pairs, w.count);
        if (!type) type = "EQUALS";
        if (!exp) exp = "";
    }
    VezNode *m = x_AppendElement(w.doc, w.sel, "MIMEEXP");
    if (!m || !x_Set(w.doc, m, "MATCHALL_OVERRIDE", on ? "NO" : "YES") || !x_Set(w.doc, m, "TYPE", type) ||
        !x_Set(w.doc, m, "EXP", exp)) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    return 1;
}

int x_WriteAttributes(x_Writing &w)
{
    const char *comment = ACGI_GetParamValue("comment", w.pairs, w.count);
    // An empty text area is no comment.
    if (comment && *comment) x_Set(w.doc, w.rule, "COMMENT", comment);
    const char *compress = ACGI_GetParamString("compressenabled", w.pairs, w.count, "compression");
    if (!compress) return 0;
    // Only the two plain values are stored. Any other answer leaves the attribute out, and
    // x_Compresses reads a rule without it as compressing.
    if (strcmp(compress, "NO") == 0 || strcmp(compress, "YES") == 0) x_Set(w.doc, w.rule, "COMPRESS", compress);
    const char *enabled = ACGI_GetParamString("ruleenabled", w.pairs, w.count, "rules enabled");
    if (!enabled) return 0;
    x_Set(w.doc, w.rule, "ENABLED", enabled);
    const char *policy = ACGI_GetParamString("policy", w.pairs, w.count, "caching policy");
    if (!policy) return 0;
    x_Set(w.doc, w.rule, "CACHE", policy);
    return 1;
}

int x_WriteHeaders(x_Writing &w)
{
    // The form sends the number of chosen headers and, in a second value, their names with a comma
    // after each. A count of 0 ends the step without an element, so a rule without such headers
    // has no MULTIVERSIONHEADERSRULE.
    const char *cnt = ACGI_GetParamInteger("selectedMVHdrCnt", w.pairs, w.count, "number of Multi-Version headers selected");
    if (!cnt) return 0;
    const long n = strtol(cnt, nullptr, 10);
    if (n <= 0) return 1;
    char *text = x_Copy(ACGI_GetParamValue("selectedMVHdrList", w.pairs, w.count));
    VezNode *mv = x_AppendElement(w.doc, w.rule, "MULTIVERSIONHEADERSRULE");
    if (!mv) return x_Fail("Problem inserting new SCHEDULE element");
    for (long i = 0; i < n; ++i) {
        char *item = x_NextItem(&text);
        // The count must be covered by the list: a count of 3 with "a,b," fails at the third item.
        // Names beyond the count are not read.
        if (!item) return x_Fail("Invalid Multi-Version Header list");
        VezNode *h = x_AppendElement(w.doc, mv, "HTTPHEADER");
        if (!h || !x_Set(w.doc, h, "NAME", item)) return x_Fail("Problem inserting new SCHEDULE element");
    }
    return 1;
}

int x_WriteErrors(x_Writing &w)
{
    const char *errors = ACGI_GetParamValue("errors", w.pairs, w.count);
    if (!errors || !*errors) return 1;
    VezNode *e = x_AppendElement(w.doc, w.rule, "HTTPERRORCACHINGRULE");
    if (!e) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    char *text = x_Copy(errors);
    char *save = nullptr;
    // Commas, blanks and tabs all separate. From "404, 500x" the codes 404 and 500 are stored. A
    // token that does not begin with a digit ends the reading without an error, and the codes
    // before it are kept.
    for (char *t = strtok_r(text, ", \t", &save); t; t = strtok_r(nullptr, ", \t", &save)) {
        long v = 0;
        if (!x_LeadingInt(t, &v)) break;
        char num[16];
        // The code is written from the number and not from the token, so "0404" becomes "404" and
        // trailing characters are lost. Since x_LeadingInt allows at most ten digits, the buffer
        // is large enough.
        snprintf(num, sizeof num, "%ld", v);
        VezNode *c = x_AppendElement(w.doc, e, "HTTPCODE");
        if (!c || !x_Set(w.doc, c, "NUM", num)) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    return 1;
}

int x_WriteReferences(x_Writing &w)
{
    const char *expiration = ACGI_GetParamString("expiration", w.pairs, w.count, "expiration rule");
    if (!expiration) return 0;
    if (strcmp(expiration, "NONE") != 0) {
        // The form offers the policies there are: a reference to none would
        // leave the rule pointing nowhere.
        VezList *policies = nullptr;
        ACGI_GetList(w.doc, nullptr, "EXPIRATIONRULE", &policies);
        if (!ACGI_SearchListWithID(policies, "NAME", expiration)) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
        VezNode *r = x_AppendElement(w.doc, w.rule, "EXPIRATIONREF");
        if (!r || !x_Set(w.doc, r, "EXPREF", expiration)) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    int found = 0;
    // Each value is the name of a ticked cookie rule. The array is freed once after the loop, so a
    // failure inside the loop sets ok and leaves by break; a return there would lose the array.
    char **values = ACGI_GetAllParamStartsWithValues("cookie_", w.pairs, w.count, &found);
    VezNode *defs = x_Cookies(w.doc);
    int ok = 1;
    for (int i = 0; ok && i < found; ++i) {
        VezNode *d = nullptr;
        for (VezNode *c = x_Child(defs, "MULTIVERSIONCOOKIESRULE"); c && !d; c = x_Next(c, "MULTIVERSIONCOOKIESRULE"))
            if (x_Is(c, "NAME", values[i])) d = c;
        if (!d) {
            ok = x_Fail("Could not find the cookie name referred to by selector");
            break;
        }
        const char *cookie = x_AttrOr(d, "COOKIE_NAME", "");
        // Two cookie rules may exist for one cookie with different settings, but a caching rule
        // may use only one of them. Each choice is compared with the earlier ones: if both have
        // COOKIE_NAME "sid", the second is refused with a message.
        for (int j = 0; ok && j < i; ++j)
            for (VezNode *c = x_Child(defs, "MULTIVERSIONCOOKIESRULE"); c; c = x_Next(c, "MULTIVERSIONCOOKIESRULE"))
                if (x_Is(c, "NAME", values[j]) && x_Is(c, "COOKIE_NAME", cookie)) {
                    ok = x_Fail("You cannot choose multiple cookie rules that are based on the same cookie");
                    break;
                }
        if (!ok) break;
        VezNode *r = x_AppendElement(w.doc, w.rule, "MVCREF");
        if (!r || !x_Set(w.doc, r, "MVCREF", values[i])) {
            AdminReportBug(__LINE__, kSource);
            ok = 0;
        }
    }
    if (values) ADTA_FreeArrayBuf(values);
    if (!ok) return 0;
    const char *cnt = ACGI_GetParamInteger("sessioncachingCnt", w.pairs, w.count, "number of session caching policies selected");
    if (!cnt) return 0;
    const long n = strtol(cnt, nullptr, 10);
    if (n > 0) {
        char *text = x_Copy(ACGI_GetParamValue("sessioncachingList", w.pairs, w.count));
        for (long i = 0; i < n; ++i) {
            // As with the headers, the list must hold at least as many items as the count says.
            // Each item is the name of a session, and the three choices made for it are looked up
            // by x_CreateSessionRuleRef.
            char *item = x_NextItem(&text);
            if (!item) return x_Fail("Invalid Session Caching list");
            if (!x_CreateSessionRuleRef(w.doc, w.rule, item, w.pairs, w.count)) return 0;
        }
    }
    const char *personal = ACGI_GetParamString("personalization", w.pairs, w.count, "simple personalization");
    if (!personal) return 0;
    if (strcmp(personal, "YES") == 0) {
        VezNode *p = x_AppendElement(w.doc, w.rule, "PERSONALIZEDPAGESRULE");
        // The element's presence alone means that personalization is on. The carried setting is
        // added only if there is one, and it is lost together with the element when
        // personalization is switched off.
        if (!p || (w.parseHrefs && !x_SetAttr(w.doc, p, "PARSEHREFS", w.parseHrefs))) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    return 1;
}

// An attribute the element's file gives, null for one it leaves to the
// schema's default.
VezNode *x_GivenAttr(VezNode *element, const char *name)
{
    // Reading an attribute's value does not tell whether the file gave it or the schema supplied
    // it. This distinction needs the attribute node, which is why x_Attr is not enough here.
    VezNode *a = VezGetAttributeNode(element, name);
    return a && VezGetAttrSpecified(a) ? a : nullptr;
}

// The new element says in the edited one's words what the edited one
// already said: a value the form sends that equals the schema's default
// the edited element left implicit stays implicit, an empty value it
// gave and the form leaves out (an empty comment, a parameter with an
// empty value) stays given, and one it left out that the form sends empty
// (a name) stays out.  Children pair by name and place.
void x_KeepForm(VezCtx *doc, VezNode *fresh, VezNode *old)
{
    VezList *map = VezGetAttributes(fresh);
    // The names first: removing changes the list.  No element of a rule
    // has more attributes than the room.
    const char *names[kAttrRoom];
    uint32_t n = 0;
    for (uint32_t i = 0, all = map ? VezNumAttributes(map) : 0; i < all && n < kAttrRoom; ++i)
        names[n++] = static_cast<const char *>(VezGetAttrName(VezGetChildNode(map, i)));
    // One condition covers two cases. A value equal to the schema's default is dropped if the old
    // element had it only by default. An empty value is dropped if the old element had no such
    // attribute, so an unnamed rule does not gain an empty NAME.
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *was = VezGetAttributeNode(old, names[i]);
        const char *now = x_Attr(fresh, names[i]);
        if ((was && !VezGetAttrSpecified(was) && now && x_Is(old, names[i], now)) || (!was && now && !*now))
            (void)VezRemoveAttribute(fresh, names[i]);
    }
    VezList *oldMap = VezGetAttributes(old);
    // This is the opposite direction: an attribute that was given as empty and is now missing is
    // put back. One that had a real text and is now missing stays away, since the operator removed
    // it.
    for (uint32_t i = 0, all = oldMap ? VezNumAttributes(oldMap) : 0; i < all; ++i) {
        VezNode *a = VezGetChildNode(oldMap, i);
        const char *name = static_cast<const char *>(VezGetAttrName(a));
        const char *v = static_cast<const char *>(VezGetAttrValue(a));
        if (VezGetAttrSpecified(a) && v && !*v && !x_Attr(fresh, name)) (void)x_SetAttr(doc, fresh, name, "");
    }
    for (VezNode *c = VezGetFirstElementChild(fresh, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        const char *tag = static_cast<const char *>(VezGetTagName(c));
        uint32_t place = 0;
        // The place is counted among children of the same tag. The third REQUESTPARAMETER of the
        // new element is compared with the third of the old one, and if the old one has fewer, the
        // child stays as the form wrote it. The same is then done for the children of each pair.
        for (VezNode *d = VezGetFirstElementChild(fresh, tag); d && d != c; d = VezGetNextElementSibling(d, tag)) ++place;
        VezNode *o = VezGetFirstElementChild(old, tag);
        for (; o && place; --place) o = VezGetNextElementSibling(o, tag);
        if (o) x_KeepForm(doc, c, o);
    }
}

// An edit writes what the operator changed: what the form showed and got
// back unchanged stays as the edited rule had it, also where the form can
// say it only in other words.  A rule that compresses by default ("DEFAULT"
// or no COMPRESS), shown as compressing, stays so unless switched off; a
// rule without MIMEEXP, shown as matching every type, gets none while it
// matches every type; one without HTTPMETHODS, shown with every method,
// gets none while every method stays chosen.
void x_KeepUnchanged(VezCtx *doc, VezNode *rule, VezNode *old)
{
    x_KeepForm(doc, rule, old);
    if (x_Yes(rule, "COMPRESS") && !x_Is(old, "COMPRESS", "YES")) {
        if (VezNode *c = x_GivenAttr(old, "COMPRESS")) (void)x_SetAttr(doc, rule, "COMPRESS", static_cast<const char *>(VezGetAttrValue(c)));
        else (void)VezRemoveAttribute(rule, "COMPRESS");
    }
    VezNode *sel = x_Child(rule, "SELECTORS"), *oldSel = x_Child(old, "SELECTORS");
    VezNode *mime = x_Child(sel, "MIMEEXP");
    // This needs both that the old rule had no MIMEEXP and that the new one still matches every
    // type. If the operator entered an expression, the override is NO and the element stays.
    if (mime && !x_Child(oldSel, "MIMEEXP") && x_Yes(mime, "MATCHALL_OVERRIDE")) (void)VezRemoveChild(mime);
    VezNode *methods = x_Child(sel, "HTTPMETHODS");
    if (methods && !x_Child(oldSel, "HTTPMETHODS") && x_Yes(methods, "SIMPLEGET") && x_Yes(methods, "GETWITHQUERYSTRING") &&
        x_Yes(methods, "POST"))
        (void)VezRemoveChild(methods);
}
}  // namespace

int x_CreateSessionRuleRef(VezCtx *doc, VezNode *rule, const char *session, ACGI_NVPair *pairs, int count)
{
    int found = 0;
    // The request is first narrowed to the values whose names contain the session's name. The
    // exact keys are then looked up in that smaller set, whose size is found.
    ACGI_NVPair *with = ACGI_GetAllParamsWithSubstring(session, pairs, count, &found);
    if (!with) return x_Fail("Session caching selection incomplete");
    ACGI_SB key;
    ACGI_SBInit(&key);
    const char *values[3] = {};
    const char *prefixes[3] = {"cachewith", "cachewithout", "usedefault"};
    for (int i = 0; i < 3; ++i) {
        ACGI_SBResetString(&key);
        // For a session called S the keys are cachewithS, cachewithoutS and usedefaultS. The index
        // in prefixes is also the index in values, so the order of the three must match the use
        // below.
        ACGI_SBAppendFormatString(&key, "%s%s", prefixes[i], session);
        values[i] = ACGI_GetParamWithString(key.data, with, found);
    }
    ACGI_SBFree(&key);
    const char *cw = values[0] ? values[0] : "", *cwo = values[1] ? values[1] : "", *ud = values[2] ? values[2] : "";
    ADTA_FreeArrayBuf(with);
    if (strcmp(cw, "YES") != 0 && strcmp(cwo, "YES") != 0)
        return x_Fail("Session caching selection incomplete: either cache with or cache without has to be checked");
    // Substituting the default session value has a meaning only if pages are cached both with and
    // without the session. In any other combination the choice is set to NO, which also makes such
    // requests match an existing policy with NO.
    if (!(strcmp(cw, "YES") == 0 && strcmp(cwo, "YES") == 0)) ud = "NO";
    VezList *defs = nullptr;
    ACGI_GetList(doc, nullptr, "SESSIONDEF", &defs);
    VezNode *def = ACGI_SearchListWithID(defs, "NAME", session);
    if (!def) return x_Fail("Could not find a session with the given name.");
    // The policy is sought and, if need be, created beside the definition, so it ends up in the
    // same SESSIONS section as its session, be it a site's or the global one.
    VezNode *sessions = VezGetParentNode(def);
    VezNode *policy = nullptr;
    // A policy with the same session and the same three flags is reused, so several rules can
    // refer to one. Its attributes must therefore not be changed for the sake of a single rule;
    // other settings need another policy.
    for (VezNode *p = x_Child(sessions, "SESSIONCACHINGRULE"); p && !policy; p = x_Next(p, "SESSIONCACHINGRULE"))
        if (x_Is(p, "SESSIONNAME", session) && x_Is(p, "CACHEWITH", cw) && x_Is(p, "CACHEWITHOUT", cwo) &&
            x_Is(p, "WITHOUTCANBEDERIVED", ud))
            policy = p;
    if (!policy) {
        // The id is a separate allocation that each path out of this block frees. It can be freed
        // right after the attributes are set, since CGA_RuleSetAttr stores a copy of its own.
        char *id = ACGI_GenerateNewID(doc, nullptr, "SESSIONCACHINGRULE", "NAME", "sc");
        policy = id ? VezCreateElement(doc, "SESSIONCACHINGRULE") : nullptr;
        if (!policy) {
            if (id) wxmmFreeF(id, WXMM_COMMENT);
            return x_Fail("Unable to create a new SESSIONCACHINGRULE");
        }
        if (!ACGI_InsertAfterChildOfSameName(doc, sessions, policy, 0)) {
            wxmmFreeF(id, WXMM_COMMENT);
            return x_Fail("Unable to a new session caching rule.");
        }
        const int set = x_Set(doc, policy, "SESSIONNAME", session) && x_Set(doc, policy, "NAME", id) &&
                        x_Set(doc, policy, "CACHEWITH", cw) && x_Set(doc, policy, "CACHEWITHOUT", cwo) &&
                        x_Set(doc, policy, "WITHOUTCANBEDERIVED", ud);
        wxmmFreeF(id, WXMM_COMMENT);
        if (!set) return x_Fail("Unable to set the session policy's attributes.");
    }
    VezNode *ref = VezCreateElement(doc, "SESSIONCACHINGREF");
    if (!ref) return x_Fail("Unable to create a new SESSIONCACHINGREF");
    // The reference takes the name from the policy element, so the found and the newly made policy
    // are handled alike.
    if (!x_Set(doc, ref, "SCREF", x_Attr(policy, "NAME"))) return x_Fail("Unable to create a new SCREF");
    if (VezAppendChild(doc, rule, ref) != 0) return x_Fail("Unable to append SESSIONCACHINGREF to the rule");
    return 1;
}

// It stores what x_RuleForm sent. The new rule element is put in its place first, then filled step
// by step, checked for duplicates and finally written to the file. A failing step returns 0 before
// the write, so a half-filled rule exists only in the document in memory.
int CGA_CacheRules_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *isnew = ACGI_GetParamString("isnew", pairs, count, "isnew");
    if (!isnew) return 0;
    const char *above = ACGI_GetParamString("above", pairs, count, "above");
    if (!above) return 0;
    // For a new rule, above says on which side of the chosen rule it goes. For an edit it only has
    // to be present, as the place is already given.
    const int fresh = strcmp(isnew, "Y") == 0, up = strcmp(above, "Y") == 0;
    const char *rulename = ACGI_GetParamValue("rulename", pairs, count);
    const char *label = !fresh ? "editing" : up ? "inserting above" : "inserting below";
    uint32_t siteId = 0, ruleId = 0;
    VezNode *owner = nullptr, *cacheability = nullptr;
    if (!x_ListOf(doc, pairs, count, label, &siteId, &owner, &cacheability, fresh)) return 0;
    VezNode *rule = VezCreateElement(doc, "CACHEABILITYRULE");
    if (!rule) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, label, &ruleId)) return 0;
    // What other screens set on the edited rule and this form does not
    // show stays as it was: an edit lifts neither HTTPS-only caching nor
    // the choice not to rewrite links of session-encoded pages.
    const char *sslOnly = "NO", *parseHrefs = nullptr;
    VezNode *edited = nullptr;
    if (ruleId > 0) {
        // The position is resolved before anything is inserted, because a new element in the list
        // would shift the numbers behind it.
        VezNode *old = x_NthRule(cacheability, ruleId);
        if (!old) return x_Fail(kNoRule);
        if (!fresh) {
            if (x_Yes(old, "SSLONLY")) sslOnly = "YES";
            if (const char *v = x_Attr(x_Child(old, "PERSONALIZEDPAGESRULE"), "PARSEHREFS")) parseHrefs = VezSaveString(doc, v);
            // The new element goes in before the old one is removed, so it takes exactly the old
            // position. The removed element is kept in edited and is still read by x_KeepUnchanged
            // later on.
            if (!VezInsertBefore(doc, cacheability, rule, old) || !VezRemoveChild(old)) {
                AdminReportBug(__LINE__, kSource);
                return 0;
            }
            edited = old;
        } else if (up) {
            if (!VezInsertBefore(doc, cacheability, rule, old)) {
                AdminReportBug(__LINE__, kSource);
                return 0;
            }
        } else {
            // Inserting below means inserting before whatever node follows, or appending if
            // nothing does. The two calls report failure differently, hence the negation on one
            // side and the comparison with 0 on the other.
            VezNode *next = VezGetNextSibling(old);
            if (next ? !VezInsertBefore(doc, cacheability, rule, next) : VezAppendChild(doc, cacheability, rule) != 0) {
                AdminReportBug(__LINE__, kSource);
                return 0;
            }
        }
    } else {
        // Without a chosen rule the new one becomes the last, yet it must stand before
        // EXCLUDEDURLPARAMS. Behind that element the list screen would not reach it.
        VezNode *excluded = x_Child(cacheability, "EXCLUDEDURLPARAMS");
        if (excluded ? !VezInsertBefore(doc, cacheability, rule, excluded) : VezAppendChild(doc, cacheability, rule) != 0) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    // A missing name is stored as an empty one. For an edit, x_KeepForm takes it out again if the
    // old rule had no NAME.
    x_Set(doc, rule, "NAME", rulename ? rulename : "");
    x_Writing w{doc, pairs, count, rule, x_AppendElement(doc, rule, "SELECTORS"), parseHrefs};
    if (!w.sel) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    const char *urlType = nullptr;
    // The order is fixed by urlType, which x_WriteUrl sets and the next step reads, and it also
    // gives the order of the children in the rule. The chain stops at the first step that fails,
    // so the later ones do not add a second error page.
    if (!x_WriteUrl(w, &urlType) || !x_WriteMethodsAndBody(w, urlType) || !x_WriteMime(w) || !x_WriteAttributes(w) ||
        !x_WriteHeaders(w) || !x_WriteErrors(w) || !x_WriteReferences(w))
        return 0;
    x_Set(doc, rule, "SSLONLY", sslOnly);
    // The comparison needs the complete rule, so it follows all the steps and the SSLONLY setting.
    // For an edit the old rule is already out of the list and cannot be met as its own duplicate.
    if (isDuplicateRule(doc, rule, cacheability)) return x_Fail("This is a duplicate Cacheability rule!");
    if (edited) x_KeepUnchanged(doc, rule, edited);
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_CacheRules_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t siteId = 0, ruleId = 0;
    VezNode *owner = nullptr, *cacheability = nullptr;
    if (!x_ListOf(doc, pairs, count, "deleting", &siteId, &owner, &cacheability)) return 0;
    // The position refers to the list as it stood when the page was made. A position past the end,
    // or 0, gives a null rule below and the error page.
    if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, "deleting", &ruleId)) return 0;
    VezNode *rule = x_NthRule(cacheability, ruleId);
    if (!rule) return x_Fail(kNoRule);
    if (!VezRemoveChild(rule)) {
        AdminReportBug(__LINE__, kSource);
        return 0;
    }
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

int CGA_CacheRules_Move(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // A rule moves by one place only, and the order counts because rules are addressed by it. As
    // in Delete, the section is not created if it is missing.
    uint32_t siteId = 0, ruleId = 0;
    VezNode *owner = nullptr, *cacheability = nullptr;
    if (!x_ListOf(doc, pairs, count, "moving", &siteId, &owner, &cacheability)) return 0;
    if (!ACGI_GetParamSelectedRow("rule_id", pairs, count, "moving", &ruleId)) return 0;
    VezNode *rule = x_NthRule(cacheability, ruleId);
    if (!rule) return x_Fail(kNoRule);
    const char *above = ACGI_GetParamString("above", pairs, count, "above or below");
    if (!above) return 0;
    if (*above == 'Y') {
        // The walk keeps the rule seen before the chosen one. If the chosen rule is the first, the
        // loop does not run and prev stays null, which is the refusal below.
        VezNode *prev = nullptr;
        for (VezNode *r = x_Child(cacheability, "CACHEABILITYRULE"); r && r != rule; r = x_Next(r, "CACHEABILITYRULE"))
            prev = r;
        if (!prev) return x_Fail("This is already the first rule.");
        // Of the rules 1, 2, 3, moving 3 up takes it out and puts it before 2, giving 1, 3, 2. The
        // neighbour stays in the tree throughout, so it is a valid reference after the removal.
        if (!VezRemoveChild(rule) || !VezInsertBefore(doc, cacheability, rule, prev)) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    } else {
        // The next element of whatever name is taken and then tested, so a rule that is followed
        // by EXCLUDEDURLPARAMS counts as the last and cannot move behind it.
        VezNode *next = x_Next(rule, nullptr);
        if (!next || strcmp(static_cast<const char *>(VezGetTagName(next)), "CACHEABILITYRULE") != 0)
            return x_Fail("This is already the last rule.");
        // The node behind the neighbour is fetched before the removal. Moving 1 down in 1, 2, 3
        // takes it out and puts it before 3, giving 2, 1, 3. If the neighbour was the last node
        // there is no such reference, and the rule is appended.
        VezNode *after = VezGetNextSibling(next);
        if (!VezRemoveChild(rule) ||
            (after ? !VezInsertBefore(doc, cacheability, rule, after) : VezAppendChild(doc, cacheability, rule) != 0)) {
            AdminReportBug(__LINE__, kSource);
            return 0;
        }
    }
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
