// The request-filter screens of the administration interface: the layer
// that reads one filter of one site from the configuration document into
// a filter record with its rules and writes it back, the converters that
// give every enumerated value its three forms (record number,
// configuration word, display text) with the printers of the form
// controls, the statistics the cache server keeps per rule, and the
// screens.  Part of the interface header acgi.h, which includes it.
#ifndef ACGI_REQFILT_H
#define ACGI_REQFILT_H

#include <cstdint>

struct VezCtx;
struct VezNode;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// Records

// The display indexes of the seven filters, as the pages post them in
// "filtertype".
enum : uint32_t {
    RF_DISPLAY_NONE = 0, RF_DISPLAY_SUPERIP = 1, RF_DISPLAY_CLIENTIP = 2, RF_DISPLAY_HEADERS = 3,
    RF_DISPLAY_HTTPMETHOD = 4, RF_DISPLAY_URL = 5, RF_DISPLAY_QUERYSTRING = 6, RF_DISPLAY_FORMAT = 7,
    RF_DISPLAY_COUNT = 8
};
// The filter types of the configuration.
enum : uint32_t {
    RF_TYPE_SUPERIP = 1, RF_TYPE_CLIENTIP = 2, RF_TYPE_HTTPMETHOD = 3, RF_TYPE_URL = 4, RF_TYPE_HEADERS = 5,
    RF_TYPE_QUERYSTRING = 6, RF_TYPE_FORMAT = 7, RF_TYPE_MAX = 7
};
// The numbers of the enumerations (index 0 is no value).
enum : uint32_t { RF_ENABLED_YES = 1, RF_ENABLED_NO = 2 };
enum : uint32_t { RF_ACTION_ALLOW = 1, RF_ACTION_DENY = 2 };
enum : uint32_t { RF_MONITOR_ON = 1, RF_MONITOR_OFF = 2 };
enum : int32_t {
    RF_DENYACTION_NONE = 0, RF_DENYACTION_200 = 1, RF_DENYACTION_403 = 2, RF_DENYACTION_404 = 3,
    RF_DENYACTION_500 = 4, RF_DENYACTION_CLOSE = 5, RF_DENYACTION_MAX = 5
};
enum : int32_t { RF_AUDIT_ALLOW = 1, RF_AUDIT_DENY = 2, RF_AUDIT_BOTH = 3, RF_AUDIT_NONE = 4, RF_AUDIT_MAX = 4 };
enum : uint32_t { RF_URLEXP_FILEEXT = 1, RF_URLEXP_PREFIX = 2, RF_URLEXP_REGEX = 3, RF_URLEXP_MAX = 3 };
enum : uint32_t {
    RF_VALEXP_SUBSTRING_FOUND = 1, RF_VALEXP_REGEX_FOUND = 2, RF_VALEXP_SUBSTRING_NOTFOUND = 3,
    RF_VALEXP_REGEX_NOTFOUND = 4, RF_VALEXP_MAX = 4
};
enum : uint32_t { RF_FORMAT_NULL_BYTE = 1, RF_FORMAT_STRICT = 2, RF_FORMAT_DOUBLE = 3, RF_FORMAT_UNICODE = 4,
                  RF_FORMAT_MAX = 4 };
enum : uint32_t { RF_CHECKQS_YES = 1, RF_CHECKQS_NO = 2 };
enum : int { RF_RULEUPDATE_EDIT = 1, RF_RULEUPDATE_INSERT = 2, RF_RULEUPDATE_CREATE = 3 };

struct rfFilterT;

// One rule of a filter.
struct rfRuleT {
    VezNode    *node;       // its element; null when not (yet) in the document
    int32_t     number;     // 1-based among the ordinary rules; 0 catch-all
    int32_t     learned;
    uint32_t    isCatchAll;
    uint32_t    urlCaseInsensitive;
    uint32_t    valueCaseInsensitive;
    uint32_t    enabled;
    uint32_t    action;
    uint32_t    monitor;
    uint32_t    urlExpType;
    uint32_t    valueExpType;
    uint32_t    checkQsAndPb;
    const char *name;
    const char *urlExp;
    const char *valueExp;
    rfRuleT    *next;
    rfFilterT  *filter;
    int32_t     statMatched;
    int32_t     statDeniedByThis;
    uint32_t    statAllowedByThis;
    uint32_t    statDeniedByOther;
    int32_t     statAllowCacheHitSuccess;
    int32_t     statAllowCacheHitError;
    int32_t     statAllowOriginSuccess;
    int32_t     statAllowOriginError;
};

// One request filter of one site.
struct rfFilterT {
    uint32_t    siteIndex;
    VezNode    *siteNode;
    VezNode    *filtersNode;
    VezNode    *filterNode;
    const char *nameLabel;
    const char *valueLabel;
    uint32_t    hasCatchAll;
    uint32_t    mayAllow;
    uint32_t    mayDeny;
    uint32_t    hasLearned;
    uint32_t    hasValueExp;
    uint32_t    hasUrlExp;
    uint32_t    type;
    uint32_t    displayIndex;
    uint32_t    enabled;
    int32_t     denyAction;
    int32_t     auditLevel;
    uint32_t    ruleCountAll;
    int32_t     ruleCount;
    int32_t     disabledCount;
    int32_t     denyCount;
    int32_t     monitorCount;
    uint32_t    learnedCount;
    int32_t     statDenied;
    uint32_t    statMatchedRules;
    uint32_t    statMatchedCatchAll;
    rfRuleT    *rules;
    rfRuleT    *rulesTail;
    rfRuleT    *catchAll;
};

// ---------------------------------------------------------------------------
// Configuration layer: 1 on success, 0 after an error page.

void x_FilterTableInit(void);
int  rfFindFilter(uint32_t displayIndex, rfFilterT **filter);
int  rfxmlReadFilter(VezCtx *doc, uint32_t siteIndex, VezNode *site, rfFilterT *filter);
int  rfxmlReadRule(VezNode *node, int isCatchAll, rfFilterT *filter, rfRuleT **rule);
int  rfxmlWriteFilter(VezCtx *doc, rfFilterT *filter);
int  rfxmlWriteRule(VezCtx *doc, rfRuleT *rule);
int  rfxmlInsertRule(VezCtx *doc, rfRuleT *relative, int above, rfRuleT *rule);
int  rfxmlDeleteRule(VezCtx *doc, rfRuleT *rule);
int  rfxmlDeleteFilter(VezCtx *doc, rfFilterT *filter);
// Appends a rule to the filter's list (no counter changes).
void rfAppendRule(rfFilterT *filter, rfRuleT *rule);
// Releases the rule records of every filter of the table.
void rfFreeFilterTable(void);

// ---------------------------------------------------------------------------
// Converters: ...XMLToI 0 for an unknown or absent word; ...IToXML null
// for 0 or beyond the largest number; ...IToDisplay the no-value text for
// 0 and null beyond.

uint32_t    rfcvtEnabledXMLToI(const char *word);
const char *rfcvtEnabledIToXML(uint32_t n);
const char *rfcvtEnabledIToDisplay(uint32_t n);
uint32_t    rfcvtRuleActionXMLToI(const char *word);
const char *rfcvtRuleActionIToXML(uint32_t n);
const char *rfcvtRuleActionIToDisplay(uint32_t n);
uint32_t    rfcvtMonitorXMLToI(const char *word);
const char *rfcvtMonitorIToXML(uint32_t n);
const char *rfcvtMonitorIToDisplay(uint32_t n);
uint32_t    rfcvtDenyActionXMLToI(const char *word);
const char *rfcvtDenyActionIToXML(uint32_t n);
const char *rfcvtDenyActionIToDisplay(uint32_t n);
uint32_t    rfcvtAuditLevelXMLToI(const char *word);
const char *rfcvtAuditLevelIToXML(uint32_t n);
const char *rfcvtAuditLevelIToDisplay(uint32_t n);
uint32_t    rfcvtUrlExpTypeXMLToI(const char *word);
const char *rfcvtUrlExpTypeIToXML(uint32_t n);
const char *rfcvtUrlExpTypeIToDisplay(uint32_t n);
uint32_t    rfcvtValExpTypeXMLToI(const char *type, const char *matchIfFound);
const char *rfcvtValExpTypeIToXML(uint32_t n);
const char *rfcvtValExpTypeMatchIfFoundIToXML(uint32_t n);
const char *rfcvtValExpTypeIToDisplay(uint32_t n);
uint32_t    rfcvtFormatTypeXMLToI(const char *word);
const char *rfcvtFormatTypeIToXML(uint32_t n);
const char *rfcvtFormatTypeIToDisplay(uint32_t n);
uint32_t    rfcvtFormatTypeDisplayToI(const char *text);
uint32_t    rfcvtCheckQSandPBtooXMLToI(const char *word);
const char *rfcvtCheckQSandPBtooIToXML(uint32_t n);
const char *rfcvtCheckQSandPBtooIToDisplay(uint32_t n);
int         rfcvtRuleUpdateDisplayToI(const char *text);
uint32_t    rfcvtFilterTypeXMLToI(const char *word);
const char *rfcvtFilterTypeIToXML(uint32_t type);
const char *rfcvtFilterTypeIToDisplay(uint32_t displayIndex);
const char *rfcvtFilterRuleNameIToXML(uint32_t type);
const char *rfcvtFilterStatsRuleGroupIToXML(uint32_t type);
uint32_t    rfcvtFilterStatsRuleGroupXMLToI(const char *word);
const char *rfcvtFilterStatsLearnedRuleGroupIToXML(uint32_t type);
uint32_t    rfcvtFilterStatsLearnedRuleGroupXMLToI(const char *word);

// Form controls; each appends to the buffer and returns 1, but the
// target-site menu, which returns the number of options written.
int rfhtmEnabledOptions(uint32_t current, ACGI_SB *sb);
int rfhtmCheckQSandPBtooOptions(uint32_t current, ACGI_SB *sb);
int rfhtmMonitorOptions(uint32_t current, ACGI_SB *sb);
int rfhtmRuleActionOptions(const rfFilterT *filter, uint32_t current, ACGI_SB *sb);
int rfhtmDenyActionOptions(const rfFilterT *filter, ACGI_SB *sb);
int rfhtmAuditLevelOptions(const rfFilterT *filter, ACGI_SB *sb);
int rfhtmUrlExpTypeOptions(uint32_t current, ACGI_SB *sb);
int rfhtmValExpTypeOptions(uint32_t current, ACGI_SB *sb);
int rfhtmTargetSiteMenu(VezCtx *doc, uint32_t current, ACGI_SB *sb);

// ---------------------------------------------------------------------------
// Statistics

// Fetches and stores the statistics of one filter (with its learned
// rules) or, with a null filter, of every filter of the site; 1 with the
// flag set when they were stored.  0 is never an error for the caller.
int rfstatsGetStatistics(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t siteIndex, rfFilterT *filter,
                         int *available);
int x_OneFilterParseGroup(VezCtx *reply, int learned, rfFilterT *filter);
int rfFindRule(rfFilterT *filter, int32_t number, rfRuleT **rule);
// Releases the statistics reply that learned rules point into.
void rfstatsReleaseReply(void);

// ---------------------------------------------------------------------------
// Argument functions shared by the screens: 1, or 0 after an error page.

int x_GetOptionalArgWithSuffix(ACGI_NVPair *pairs, int count, const char *name, int index, const char **value);
int x_GetArg(ACGI_NVPair *pairs, int count, const char *name, const char **value);
int x_GetArgWithSuffix(ACGI_NVPair *pairs, int count, const char *name, int index, const char **value);
int x_GetFilterFromArgs(ACGI_NVPair *pairs, int count, rfFilterT **filter);
int x_GetSiteFromArgs(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *siteIndex, VezNode **site,
                      ACGI_SB *label);
int x_GetRefreshFromArgs(ACGI_NVPair *pairs, int count, ACGI_SB *sb);
int x_GetRuleFromArgs(ACGI_NVPair *pairs, int count, rfFilterT *filter, int32_t *number, rfRuleT **rule);
int x_ReadRuleFromArgs(ACGI_NVPair *pairs, int count, int index, rfRuleT *rule);

// The dynamic-configuration marker and its footnote.
extern const char kRF_DynamicMarker[];
extern const char kRF_DynamicFootnote[];

// ---------------------------------------------------------------------------
// Screens

int CGA_ReqFilters_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ReqFilters_Clear(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ReqFilters_Copy_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ReqFilters_Copy_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_AttrsEdit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_AttrsSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_Clear(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_Copy_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_Copy_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleCreate(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleInsert(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleEdit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleSubmit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleDelete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleMove(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFOneFilter_RuleRecent(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFLearnedRules_Activate(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_RFLearnedRules_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#endif
