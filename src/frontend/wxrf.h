// Request filters: the per-site web-application firewall, its matchers and
// format checks, the per-rule statistics rows and the derived tables.
//
// Internal header of the front end.  The connection state machine embeds a
// wxrfReqStateT in its connection context, fills its inputs (request,
// client address, site index, peer flag, request memory context) before the
// first filter pass and resets it with wxrfResetRequest at the start of
// every request.  Everything here runs on the MainService thread.
#ifndef WXRF_H
#define WXRF_H

#include <atomic>
#include <cstdint>

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "statistics/wxsm.h"

struct wxhtreqT;
struct wxnetBinAddrT;
struct wxfeCtxT;
struct wxmmCtx;
struct VezCtx;
struct wxrfSiteCtxT;
struct wxrfRuleSlotT;

// ---------------------------------------------------------------------------
// Rule-hit lists (wxrfHitListT, in the exchange's header with the request
// filters' state that the connection context embeds).
// ---------------------------------------------------------------------------
// Appends a slot (chunks in ctx).  A slot of another generation than the
// list's empties the list first: hits of two rule sets never mix.
void wxrfHitListAppend(wxrfHitListT *list, wxrfRuleSlotT *slot, uint64_t generation, wxmmCtx *ctx);
// Frees the chunks beyond the first and empties the list.
void wxrfHitListClear(wxrfHitListT *list);

// ---------------------------------------------------------------------------
// Per-request filter state (in the connection context)
// ---------------------------------------------------------------------------

// Format types of format rules.
enum : uint32_t { WXRF_FMT_NULLBYTE = 0, WXRF_FMT_STRICT = 1, WXRF_FMT_DOUBLE = 2, WXRF_FMT_UNICODE = 3 };
// Request parts examined by query-string and format rules.
enum : uint32_t { WXRF_PART_PATH = 1, WXRF_PART_QUERY = 2, WXRF_PART_BODY = 4, WXRF_PART_ALL = 7 };
// Deny actions of a rule list.
enum : uint32_t {
    WXRF_DENY_200 = 0, WXRF_DENY_500 = 1, WXRF_DENY_404 = 2, WXRF_DENY_403 = 3, WXRF_DENY_CLOSE = 5
};
// Results of wxrfProcessFilterType and the pass functions.
enum : int { WXRF_PASS = 0, WXRF_DENIED = 1, WXRF_NEED_BODY = 2 };

// The request filters' view of a request (wxrfReqStateT) is the exchange's.
// Clears the filter state and the hit list (the inputs stay).
void wxrfResetRequest(wxrfReqStateT *rq);

// ---------------------------------------------------------------------------
// Statistics rows (counts per rule; derived tables recomputed on display)
// ---------------------------------------------------------------------------

// Counters of every rule row, in column order.
enum : uint32_t { WXRF_NCTR = 8 };

// The rows are copies of the catalogue's groups 40 to 57 (context groups
// of one row each, linked into their catalogue group's chain).  Groups 41
// and 49 share one shape and groups 50 to 55 another that places Deny
// before Enabled; the seven summary groups (42 to 48) share one shape and
// the two learned groups (56, 57) another.
typedef WxrfstatsX        wxrfStatsX;        // groups 41 and 49
typedef WxrfstatsSip      wxrfSumStatsX;     // groups 42 to 48
typedef WxrfstatsLGMethod wxrfLearnStatsX;   // groups 56 and 57
typedef WxrfstatsRX       wxrfRecentStatsX;  // group 40
enum : uint32_t { WXRF_RECENT_URI_LEN = 45 };
enum : uint32_t { WXRF_GRP_FIRST = 40, WXRF_GRP_COUNT = 18 };
// A grouped row (group 49 + filter type) kept as the per-rule shape; its
// Enabled and Deny statistics are found through these.
GStatsT *wxrfGroupedEnabled(wxrfStatsX *row);
GStatsT *wxrfGroupedDeny(wxrfStatsX *row);
// Row names of rule slots by filter type: configured, catch-all, learned.
extern const char *const wxrfRuleNames[3][wxrfTypeCount];
extern const char wxrfUndefinedSitesText[];

// Ring size: from the all-other-sites circular array size (25 without one).
uint32_t wxrfStatsRXGetArySize(void);

// A rule made by learning (disabled monitor-only allow rule).
struct wxrfLearnedRuleT {
    wxrfCommonRuleT *common;
    wxrfCommonRuleT  commonRec;
    char            *text;       // the method or URL prefix, NUL-terminated
    uint32_t         len;
    uint32_t         depth;      // URL prefixes: number of '/'
};

enum : uint32_t { WXRF_SLOT_MAGIC = 0xacedf001u, WXRF_SITE_MAGIC = 0xacedf002u };

struct wxrfRuleSlotT {
    uint32_t          magic;
    uint32_t          type;
    uint32_t          index;       // rule number - 1
    uint32_t          kind;        // 0 configured, 1 catch-all, 2 learned
    void             *rule;        // the rule record (common part first); null: unused learned slot
    wxrfCommonRuleT  *common;
    const char       *name;        // row name
    uint32_t          nameLen;
    wxrfSiteCtxT     *site;
    wxrfStatsX       *ruleRow;     // group 41
    wxrfRecentStatsX *recentRow;   // group 40
    wxrfStatsX       *groupRow;    // group 49 + type (configured and catch-all slots; see wxrfGroupedEnabled)
    wxrfLearnStatsX  *learnRow;    // group 56 or 57 (learned slots)
};

struct wxrfSummaryT {
    uint64_t totals[WXRF_NCTR];
    uint64_t unused;
    uint64_t cur[WXRF_NCTR];
    uint64_t curEnabled, curDeny, curMonitor;
    wxrfSumStatsX *rows[wxrfTypeCount];
};

struct wxrfSiteCtxT {
    uint32_t         magic;
    uint32_t         bInUse;
    XMLCfg_SiteCfgT *site;
    uint32_t         index;
    uint64_t         generation;            // unique per context, never 0
    wxrfRuleSlotT   *slots[wxrfTypeCount];
    uint32_t         numSlots[wxrfTypeCount];
    wxrfSummaryT    *summary;
    uint32_t         numLearnedMethods;
    wxrfRuleSlotT   *firstLearnedMethod;
    uint32_t         learnedUrlMaxDepth;
    uint32_t         numLearnedUrls;
    wxrfRuleSlotT   *firstLearnedUrl;
    wxmmCtx         *memCtx;
};

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

typedef int  (*wxrfMatchFn)(wxrfReqStateT *rq, void *rule);
typedef void (*wxrfInfoFn)(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len);
typedef void (*wxrfLearnFn)(wxrfReqStateT *rq, wxrfSiteCtxT *sc);

enum : uint32_t { WXRF_TEXT_SLOT = 60, WXRF_INFO_SIZE = 8160 };

struct wxrfGlobalContextT {
    uint32_t       bEnabled;
    wxrfSiteCtxT **siteCtxs;     // numSites + 1 entries; the last for all other sites
    uint32_t       numSites;
    wxrfMatchFn    match[wxrfTypeCount];
    wxrfInfoFn     info[wxrfTypeCount];
    wxrfLearnFn    learn[wxrfTypeCount];
    wxmmCtx       *memCtx;
    char          *wxrfFilterRequestInfoTextDsc;   // WXRF_INFO_SIZE bytes
};
extern wxrfGlobalContextT wxrfGlobalContext;

// Start-up (after the configuration) and shutdown of the engine; 0.
int  wxrfInit(void);
void wxrfShutdown(void);

// Display texts from the message catalogue (59 characters and a NUL).
extern char wxrfFilterTypeNames[wxrfTypeCount][WXRF_TEXT_SLOT];
extern char wxrfDenyActionNames[6][WXRF_TEXT_SLOT];
extern char wxrfHTTPMethodInfoIntroText[WXRF_TEXT_SLOT];
extern char wxrfFormatInfoIntroText[WXRF_TEXT_SLOT];
extern char wxrfFormatInfoText[4][WXRF_TEXT_SLOT];
extern char wxrfCatchAllRuleText[WXRF_TEXT_SLOT];
extern char wxrfDashText[WXRF_TEXT_SLOT];
extern char wxrfAllOtherSitesSiteText[WXRF_TEXT_SLOT];
extern char wxrfQueryStringInfoText[4][WXRF_TEXT_SLOT];

// The site record of an index (the site count: all other sites), or null.
XMLCfg_SiteCfgT *wxrfSiteRecord(uint32_t index);
// The current filter context of a site index, or null.
wxrfSiteCtxT *wxrfCurrentSiteCtx(uint32_t index);

wxrfSiteCtxT *wxrfInitSite(XMLCfg_SiteCfgT *site, uint32_t index);
void          wxrfShutdownSite(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site);
// Reloads one site's filters from a newly parsed configuration document.
// 0 reloaded (or the site now has none), 2 the new filters did not parse:
// the site keeps its previous rules and statistics (reported, 14144).
int  wxrfReloadSiteConfig(uint32_t index, VezCtx *doc);
// Frees a filter configuration with its compiled expressions.
void wxrfFreeFilterConfig(wxrfConfigT *cfg);
int  wxrfFlushAndReloadOneSite(VezCtx *doc, VezNode *siteElement, XMLCfg_SiteCfgT *site, uint32_t index);

int  wxrfProcessFilterType(wxrfReqStateT *rq, uint32_t type);
int  wxrfNeedToCheckPostBodySize(const wxrfReqStateT *rq);
// The internal-response type that refuses the request for a deny action:
// 0 with *iresType (3, 19, 15 or 13), or 2 for CLOSE CONNECTION or an
// action outside the table (the connection is then closed).
int  wxrfPrepareDenyAction(wxrfReqStateT *rq, uint32_t denyAction, uint32_t *iresType);

// The passes the connection state machine runs (see wxrf_filter.cpp): each
// returns WXRF_PASS, WXRF_DENIED (rfDenyAction holds the action) or, for
// the pre-body pass, WXRF_NEED_BODY.
int  wxrfPassHeaders(wxrfReqStateT *rq);
int  wxrfPassPreBody(wxrfReqStateT *rq);
int  wxrfPassBeforeOriginStreamed(wxrfReqStateT *rq);
int  wxrfPassBeforeOriginWholeBody(wxrfReqStateT *rq);
int  wxrfPassBeforeCacheHit(wxrfReqStateT *rq, const wxrfHitListT *docHits);

// Matchers (1 match, 0 none), request-information texts and learning.
int  wxrfMatchSuperIP(wxrfReqStateT *rq, void *rule);
int  wxrfMatchClientIP(wxrfReqStateT *rq, void *rule);
int  wxrfMatchHTTPMethod(wxrfReqStateT *rq, void *rule);
// The method the client sent: a HEAD goes on as its GET (wxfeHeadAsGet),
// and the rules still see HEAD.
const wxtx *wxrfClientMethod(wxhtreqT *req);
int  wxrfMatchURL(wxrfReqStateT *rq, void *rule);
int  wxrfMatchHeaders(wxrfReqStateT *rq, void *rule);
int  wxrfMatchQS(wxrfReqStateT *rq, void *rule);
int  wxrfMatchFormat(wxrfReqStateT *rq, void *rule);
int  wxrfMatchUrlExps(wxrfReqStateT *rq, XMLCfg_UrlExpT **exps, uint32_t n);
void wxrfRequestInfoAuditHTTPMethod(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len);
void wxrfRequestInfoAuditQS(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len);
void wxrfRequestInfoAuditFormat(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len);
void wxrfLearningHTTPMethod(wxrfReqStateT *rq, wxrfSiteCtxT *sc);
void wxrfLearningURL(wxrfReqStateT *rq, wxrfSiteCtxT *sc);

// Format checks.  1 when the text is not valid UTF-8 (over-long forms of
// ASCII included), else 0.
int  wxrfCheckForInvalidUnicode(const uint8_t *text, uint32_t len);
// The three byte-level checks over one part; 1 when the rule's own type
// failed for the part.
int  wxrfCheckForInvalidMulti(const uint8_t *text, uint32_t len, uint32_t formatType, const uint32_t *formatTypeParts,
                              uint32_t *checked, uint32_t *failed, uint32_t part, uint32_t bMonitor);

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

void wxrfStatsXInit(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site);
void wxrfStatsXFree(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site);
void wxrfInsertRuleToStats(wxrfReqStateT *rq, wxrfRuleSlotT *slot);
// Gives a learned slot a new name (row names of its per-rule, recent and
// learned rows) and, when reset, counters back to 0.
void wxrfRelabelSlot(wxrfRuleSlotT *slot, const char *name, uint32_t len, int reset);

// How a request ended, for the end-of-request counting.
struct wxrfOutcomeT {
    uint32_t      cacheStatus;    // wxfeCacheStatusT
    uint32_t      statusCode;     // of the response served (cached or origin); 0 none
    uint32_t      bStored;        // the response was just stored in the cache
    wxrfHitListT *docHits;        // the cached document's list; may be null
    wxmmCtx      *docMemCtx;      // the document's memory context (its list's chunks)
};
// End-of-request counting: fromDoc 0 counts the request's own list (and
// keeps its method, URL, query-string and format slots with a just-stored
// document); fromDoc 1 counts the document's list for a cache hit.  The
// request's list is empty afterwards.
void wxrfUpdateStats(wxrfReqStateT *rq, int fromDoc, const wxrfOutcomeT *out);

// ---------------------------------------------------------------------------
// Tables (display pass and page rendering)
// ---------------------------------------------------------------------------

// Row writers: the summary block's totals into the summary row of a type,
// its current-rule values into a slot's grouped or learned row.
void wxrfSetSummaryRules(wxrfSummaryT *sum, uint32_t type);
void wxrfSetGroupRules(wxrfRuleSlotT *slot, wxrfSummaryT *sum, uint32_t type);
void wxrfSetLearnedGroupRules(wxrfRuleSlotT *slot, wxrfSummaryT *sum, uint32_t type);
void wxrfStatsDspSummary(uint32_t type);
void wxrfStatsDspGrouped(uint32_t type);
void wxrfStatsDspLearned(uint32_t type);
void wxrfStatsDspSip(uint32_t g);
void wxrfStatsDspCip(uint32_t g);
void wxrfStatsDspMethod(uint32_t g);
void wxrfStatsDspUrl(uint32_t g);
void wxrfStatsDspHdrs(uint32_t g);
void wxrfStatsDspQStr(uint32_t g);
void wxrfStatsDspFormat(uint32_t g);
void wxrfStatsDspGSip(uint32_t g);
void wxrfStatsDspGCip(uint32_t g);
void wxrfStatsDspGMethod(uint32_t g);
void wxrfStatsDspGUrl(uint32_t g);
void wxrfStatsDspGHdrs(uint32_t g);
void wxrfStatsDspGQStr(uint32_t g);
void wxrfStatsDspGFormat(uint32_t g);
void wxrfStatsDspLGMethod(uint32_t g);
void wxrfStatsDspLGUrl(uint32_t g);
// Runs the sixteen display callbacks in group order.
void wxrfStatsDisplayPass(void);
// Mode columns: "Yes" when the low 32 bits are non-zero, else "No", cut to
// size; the bytes written (no terminator).
int  wxrfStatsDspMode(uint32_t group, char *buf, uint32_t size, uint32_t row, const uint64_t *value);
int  wxrfStatsRXmessage_dsp(uint32_t group, char *buf, uint32_t size, uint32_t row, uint32_t slot, uint32_t msgNo,
                            uint32_t msgLen, const char *msg, int64_t msgTime);
// Renders one group (40 to 57) as an HTML table into buf (NUL-terminated,
// cut to size): the group's title, a header row of the shown columns and
// one row per context row in page order.  The characters written.
uint32_t wxrfStatsRenderGroup(uint32_t group, char *buf, uint32_t size);

#endif
