// The administration interface: the request entry of the CGI child, the
// form getters and input checks, the growing response buffer with the page
// templates, and the frame set, menu and banner screens.
#ifndef ACGI_H
#define ACGI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "admin/cgi/acgi_templates_gen.h"

struct ADTArray;
struct VezCtx;
struct VezNode;
struct wxmmCtx;

struct XMLCfg_SettingT;

namespace marlposta {

// ---------------------------------------------------------------------------
// Response buffer and page templates

// A growing text buffer; data is always NUL-terminated once initialised.
struct ACGI_SB {
    char   *data;
    int32_t capacity;   // bytes allocated for data
    int32_t length;     // text length, without the NUL
};

enum : int32_t { ACGI_SBInitialSize = 8192, ACGI_SBMinGrowth = 8192 };

void ACGI_SBInit(ACGI_SB *sb);
void ACGI_SBFree(ACGI_SB *sb);
void ACGI_SBAppendString(ACGI_SB *sb, const char *text);
int  ACGI_SBAppendFormatString(ACGI_SB *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One formatting pass: 1 when the text fitted and was appended, else 0
// after growing the buffer, so that the caller formats again from a fresh
// copy of the argument list.
int  ACGI_SBAppendFormatStringV_x(ACGI_SB *sb, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));
int  ACGI_SBWriteFormatString(ACGI_SB *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ACGI_SBResetString(ACGI_SB *sb);
void ACGI_SBResetStringLen(ACGI_SB *sb, int32_t length);

// One row of the template table: the page name and its printf format.
struct ACGI_Template {
    const char *name;
    const char *format;
};
extern const ACGI_Template gACGI_Templates[];

// The format of the named template (exact name), or null.
const char *ACGI_GetTemplateBuffer(const char *name);
// Appends the named template formatted with the arguments; an unknown
// name appends nothing.
void ACGI_SBAppendTemplate(ACGI_SB *sb, const char *name, ...);
// Appends the template to the response and marks it as HTML.
void ACGI_PrintTemplate(const char *name, ...);
// Appends the text to the response and marks it as XML.
void ACGI_PrintXML(const char *text);
// Writes the buffer as a CGI response to standard output: nothing at all
// for an empty buffer.
void ACGI_WriteResponse(ACGI_SB *sb);
// The internal-error page; the place of the failure is not shown.
void AdminReportBug(int line, const char *file);

// The response body of the request and its kind.
extern ACGI_SB ACGI_sb_Response;
// Plain text: the one-line result texts that programs and peers read.
enum : int { ACGI_ResponseHTML = 0, ACGI_ResponseXML = 1, ACGI_ResponseText = 2 };
extern int     ACGI_ResponseKind;
// Set by the frame set, which no page may frame: the screens inside it
// may be framed by this server's own pages only.
extern int     ACGI_ResponseTopLevel;

// The checked forms: a literal template name as the template argument,
// whose conversions the compiler compares with the arguments passed, so
// that no page reads an argument that its caller did not give.
template <ACGI_TemplateName N, class... A>
inline void ACGI_PrintTemplate(A... args)
{
    static_assert(ACGI_TemplateKnown(N.text), "no template of that name");
    static_assert(ACGI_TemplateArgsFit<A...>(ACGI_TemplateConversions(N.text)),
                  "the arguments do not match the template's conversions");
    ACGI_PrintTemplate(N.text, args...);
}
template <ACGI_TemplateName N, class... A>
inline void ACGI_SBAppendTemplate(ACGI_SB *sb, A... args)
{
    static_assert(ACGI_TemplateKnown(N.text), "no template of that name");
    static_assert(ACGI_TemplateArgsFit<A...>(ACGI_TemplateConversions(N.text)),
                  "the arguments do not match the template's conversions");
    ACGI_SBAppendTemplate(sb, N.text, args...);
}

// ---------------------------------------------------------------------------
// Request entry and dispatch

// One decoded name=value pair of the request.
struct ACGI_NVPair {
    char *name;
    char *value;
};

typedef int (*ACGI_AdminHandler)(VezCtx *doc, ACGI_NVPair *pairs, int count);
struct ACGI_AdminFunc {
    int32_t           screenIdLength;
    const char       *screenId;
    int32_t           actionLength;
    const char       *action;
    ACGI_AdminHandler handler;     // every row has one; null only in the end row
    int               changesState;
};
extern const ACGI_AdminFunc gACGI_AdminFuncs[];

// The pairs of a request stand in a growable array (ADTArray) of
// ACGI_NVPair, in the order they were parsed; this creates it.
void    ACGI_CreateNVPairArray(ADTArray *a);
// Splits a writable query or form text into pairs appended to the array;
// the text is consumed (empty afterwards).  1.
int     ACGI_QueryString2NVPairs_x(char *text, ADTArray *a);
// Appends one pair per cookie of a Cookie header text; consumed.  1.
int     ACGI_AppendCookies2NVPairs_x(char *text, ADTArray *a);
// The request's cookies are kept apart from its parameters: a cookie can
// be planted by any page served on this host's name, on any port, so it
// never supplies SCREEN_ID, ACTION or a form field.  The interface's own
// cookies are read by name where they are used.  ACGI_SetRequestCookies
// splits a Cookie header text (null: none) into the request's cookies,
// replacing any kept before; ACGI_GetCookieValue gives the first cookie
// of the name, trimmed as a parameter value is, or null;
// ACGI_FreeRequestCookies releases them.
void        ACGI_SetRequestCookies(const char *text);
const char *ACGI_GetCookieValue(const char *name);
void        ACGI_FreeRequestCookies(void);
// Moves the text before the first separator into a new word, removes it
// and the separator from the text; the word's length.
int32_t ACGI_gtlword_x(char **word, char *text, char separator);
// Two hexadecimal digits as one byte; 0 when either is not one.
char    ndwux2c(const char *two);
void    ACGI_FreeNVPairs(ACGI_NVPair *pairs, int count);

const char *ACGI_GetQuenvarXMLFullPath(void);
const char *ACGI_GetTmpFileFullPath(void);
const char *ACGI_GetQuenvarXMLBakFullPath(void);
const char *ACGI_GetBadFileFullPath(void);
const char *ACGI_GetInternalXMLFullPath(void);
const char *ACGI_GetInternalXMLBakFullPath(void);
const char *ACGI_GetAuditXMLFullPath(void);

const char *ACGI_GetConfigFileToParse_x(ACGI_NVPair *pairs, int count);
int         ACGI_Handler_x(VezCtx *doc, ACGI_NVPair *pairs, int count);
// The dispatch row of the pair, or null.
const ACGI_AdminFunc *ACGI_FindAdminFunc(const char *screenId, const char *action);
// 1 when a request that changes state may go on: the browser says that
// no page of another site made it (the same rule as the server's own
// operations), read from the CGI environment.
int         ACGI_RequestIsSameOrigin(void);

// Runs one administration request in this process: reads it from the CGI
// environment and writes a CGI response to standard output.
void ACGI_ProcessRequest(void);

// ---------------------------------------------------------------------------
// Form values and input checks

const char *ACGI_GetParamValue(const char *name, ACGI_NVPair *pairs, int count);
const char *ACGI_GetParamValueNotTrimmed(const char *name, ACGI_NVPair *pairs, int count);
const char *ACGI_GetNextParamValue(const char *name, ACGI_NVPair *pairs, int count, int *position);
int         ACGI_GetParamExists(const char *name, ACGI_NVPair *pairs, int count);
// New arrays (freed with ADTA_FreeArrayBuf) of the raw values, or of the
// pairs, that a name selects, in order; null and 0 when none.  Their texts
// stay the request's.
char      **ACGI_GetAllParamValues(const char *name, ACGI_NVPair *pairs, int count, int *found);
char      **ACGI_GetAllParamStartsWithValues(const char *prefix, ACGI_NVPair *pairs, int count, int *found);
ACGI_NVPair *ACGI_GetAllParamsWithSubstring(const char *text, ACGI_NVPair *pairs, int count, int *found);
// The raw value of the first pair of such a filtered array named exactly
// name, or null.
const char *ACGI_GetParamWithString(const char *name, ACGI_NVPair *pairs, int count);

const char *ACGI_GetParamString(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamInteger(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamIntegerInRange(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                        int32_t minimum, int32_t maximum);
const char *ACGI_GetParamFilename(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamID(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamMappingUrlPrefix(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamSiteUrlPrefix(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamPortNumber(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamPortNumberOrWildCard(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamSelectedRow(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                     uint32_t *row);
const char *ACGI_GetParamIPAddress(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamSSLType(const char *name, ACGI_NVPair *pairs, int count, const char *label);
const char *ACGI_GetParamYesOrNo(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                 uint32_t *flag);
// The value of a field that sets the row's setting, checked by the row:
// an integer, an integer in the row's range or a port number by the getter
// of that kind; any other value as ACGI_GetParamString takes it (a word
// the schema does not admit refuses the whole file).
const char *ACGI_GetParamSetting(const XMLCfg_SettingT *setting, const char *name, ACGI_NVPair *pairs, int count,
                                 const char *label);

int  ParseCommaList(char *text, char **tokens, int maximum);
int  ParseUnlimitedCommaList(char *text, char ***tokens);
void FreeUnlimitedCommaList(char **tokens);
int  AdminCheckWord(const char *text);
int  AdminCheckURLExp(char *text);
int  AdminCheckRegex(const char *pattern);
int  isValidPathPrefix(const char *text);
int  isDebugStringValid(const char *text);
char *trimLeadingTrailingSpaces(char *text);
// A copy in ctx with the first letter upper case and the others lower.
char *ACGI_CopyStrToInitCapStr(const char *text, wxmmCtx *ctx);
// The text escaped for HTML text and attribute values (& < > " '): the
// text itself when nothing needs escaping, else a copy that lives until
// the process ends.
const char *encodeString(const char *text);

// ---------------------------------------------------------------------------
// Menu and frame pages

struct ACGI_MenuItem {
    const char *label;
    const char *screenId;
    const char *action;
    const char *extra;
};
enum : int { ACGI_MenuSections = 10, ACGI_MenuItems = 18 };
struct ACGI_MenuSection {
    const char   *title;
    ACGI_MenuItem items[ACGI_MenuItems];
};
extern const ACGI_MenuSection gACGI_Menu[ACGI_MenuSections];

// The configuration state the banner shows, 0 to 5.
enum ACGI_ConfigStatus : int {
    ACGI_ConfigPending = 0, ACGI_ConfigRestartNeeded = 1, ACGI_ConfigAppliedDynamically = 2,
    ACGI_ConfigCurrent = 3, ACGI_ConfigCacheDown = 4, ACGI_ConfigUnknown = 5
};
// 0 while edits are pending, else the restart decision's answer.
int ACGI_GetConfigStatus(VezCtx *doc);

int CGA_FrameSet(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Menu_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_TopFrame(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_FromQG(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Working cache, menus and the client to cache servers

// A cache server's listener as the configuration gives it; the texts are
// the document's.
struct ACGI_PortInfo {
    const char *host;
    int         port;
    const char *sslType;          // null: plain TCP
    const char *walletLocation;   // null: none
    const char *walletPassword;   // null: none
};

// Sends a whole request and reads the reply to the peer's close: 0 with
// the reply in reply, else 1 socket, 2 address, 3 connect, 5 send, 8
// receive (or nothing received).
int ACGI_RawExchange(const char *host, int port, const char *request, size_t length, ACGI_SB *reply);
// The n-th CACHE of the document (1-based), or null.
VezNode *ACGI_GetCacheNodeByNumber(VezCtx *doc, int number);
// The cache's first listener of the port type; 0 after an error page.
int ACGI_GetListenInfo(VezNode *cache, const char *portType, ACGI_PortInfo *info);

// ---------------------------------------------------------------------------
// Monitoring screens: statistics, health monitor, origin servers, popular
// requests, caching-rule details, cache dump and reset

// The seven sums of the cluster view.
struct ACGI_ClusterTotals {
    int64_t sum[7];
};

int  CGA_GlobalStats(VezCtx *doc, ACGI_NVPair *pairs, int count);
// view: 0 summary, 1 detail, 2 cluster (reply is null, totals used).
void ShowGlobalStats(VezCtx *reply, const char *autoRefresh, const char *cacheMenu, const char *siteMenu, int view,
                     const ACGI_ClusterTotals *totals);
void CGA_ClusterStatsAll(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_ClusterTotals *totals);
int  CGA_ClusterStatsParser(const char *reply, ACGI_ClusterTotals *totals);
// "%d day %d hr %d min %d sec " with plural units above 1; "0 sec" for 0.
void PrintDaysHhMmSs(ACGI_SB *sb, int64_t seconds);
void PrintUnitTime(ACGI_SB *sb, int64_t count, const char *unit);
// The part as a whole percentage of the base, never above 100; 0 for a
// zero base.
void getPercFromStr(const char *part, const char *base, char *buf);
// The three cluster figures of the page: client requests, hit and miss
// rates in whole per cent.
void ACGI_ClusterRates(const ACGI_ClusterTotals *totals, int64_t *requests, int64_t *hitRate, int64_t *missRate);
// The rate bar's scale: the peak rounded up to a whole thousand, 1000 for 0.
int64_t ACGI_HealthScale(int64_t peak);
// The display text of a popular request's cache state (TYPE).
void ACGI_PopularCacheState(const char *type, ACGI_SB *sb);
// The display text of a reason code (REASON, COMPRESSED, COMPRESS_REASON).
void ACGI_PopularReason(const char *code, ACGI_SB *sb);

extern const char cluster_stats_msg[];
extern const char health_stats_msg[];
extern const char site_stats_msg[];

int CGA_Health_Stats(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Health_FrameSet(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Health_TopFrame(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Stats(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_PopularRequests_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int x_PopularRequests_Show(VezCtx *reply, const char *rows, const char *type, const char *cacheMenu);
int CGA_CacheRuleStats(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheDump_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheDump_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_ResetTimedStats(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Content invalidation

int CGA_Invalidation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CleanUp_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CleanUp_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#include "admin/cgi/acgi_cfgedit.h"
#include "admin/cgi/acgi_reqfilt.h"
#include "admin/cgi/acgi_ops.h"
#include "admin/cgi/acgi_cacherules.h"
#include "admin/cgi/acgi_assoc.h"
#include "admin/cgi/acgi_clucfg.h"

#endif
