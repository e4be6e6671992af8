// The administration server's reader of marlpost.xml: the configuration
// record globalCfg with this server's own CACHE element and the other
// members chained behind it, the internal tuning settings of the
// TWEAKPARAM elements, the value validators and the stored form of proxy
// passwords.  Every known element is read and checked, so a bad value
// anywhere stops the start; elements the reader does not know are skipped.
#ifndef ADMXMLCFG_H
#define ADMXMLCFG_H

#include <cstdint>
#include <regex.h>

#include "io/admutil.h"

struct VezCtx;
struct VezNode;
struct wxmmCtx;
struct pdehCtx;
struct XMLCfg_HttpCodeListT;
struct wxlgSettingsT;

namespace marlposta {

// ---- Value validators -------------------------------------------------------

// "ANY" in any case (0.0.0.0, family 2) or a numeric address: 1, else 0.
int IsValidIPAddress(const char *text, wxanetAddr *out);
// An address with an optional "/" mask (address or bit count), "*"
// wildcards allowed: 1, else 0.
int IsValidIPAddressMask(const char *text, wxanetAddr *address, wxanetAddr *mask);
// With check 1 the password must hold 5 to 30 letters, digits, "_", "#"
// or "$", begin with a letter, hold a digit and not be "varchar2"; then
// (and always with check 0) its 41-byte hash goes to hash: the hash's
// result, else 0.
int IsValidPassword(const char *password, char *hash, int check);
// The first address the name resolves to (family 0 any, 2 IPv4): 1, else 0.
int IsValidHostNameByAddrResolution(const char *host, int family, wxanetAddr *out);

// ---- Proxy passwords ----------------------------------------------------------

// Obscures the first len bytes of password (complemented in place: the
// caller's buffer no longer holds the password) into 2 * len hexadecimal
// characters at out, not terminated; *outLen receives their count.  This
// keeps the password from being read at a glance; it is no encryption.
void wxseprpwEncryptProxyPassword(char *password, uint32_t len, char *out, uint32_t *outLen);
// The obscured text back into out (which may be the text itself),
// terminated: 1, or 0 (out empty) for a text that is not such a form.
int  wxseprpwDecryptProxyPassword(const char *text, char *out);

// ---- Records ------------------------------------------------------------------

enum XMLCfg_PortType : int32_t {
    XMLCfg_PortNone = -1, XMLCfg_PortNorm = 1, XMLCfg_PortStatistics = 2, XMLCfg_PortInvalidation = 3,
    XMLCfg_PortAdministration = 4
};
enum XMLCfg_SSLType : int32_t { XMLCfg_SSLNone = 0 };
enum : uint32_t { XMLCfg_AllowAll = 0, XMLCfg_AllowThisSubnet = 1, XMLCfg_AllowThisMachineOnly = 2,
                  XMLCfg_AllowListOfIps = 3 };

struct XMLCfg_WalletT {
    char *location;  // directory or locator; null when none is given
    char *password;  // always the empty text
};

struct XMLCfg_ListenerT {
    wxanetAddr      address;
    char           *ipAddrText;
    uint16_t        port;
    char           *portText;
    int32_t         portType;
    char           *portTypeText;
    char           *sslEnabledText;
    int32_t         sslType;
    XMLCfg_WalletT *wallet;
    uint32_t        clientCert;
    uint32_t        strongCryptoOnly;
    uint32_t        treatAsSsl;
};

struct XMLCfg_ListenerListT {
    XMLCfg_ListenerT *items;
    uint32_t          count;
    XMLCfg_ListenerT *adminListener;  // the first of port type 4
};

struct XMLCfg_CacheNodeT {
    int32_t  memberIndex;
    uint32_t votes;
    uint32_t capacity;
    char    *tavrinHome;
    char    *hostName;
    char    *name;
    char    *tavrinInstance;
    char    *componentName;
    char    *instanceName;
    uint32_t vindlerOnPerNode;
    uint32_t debugOn;
    uint32_t routingOnly;
};

struct XMLCfg_IdentityT {
    char *userId;
    char *groupId;
};

struct XMLCfg_ResourceLimitsT {
    uint32_t maxCacheSizeMB;
    uint32_t maxInboundConnections;
};

struct XMLCfg_NetInfoT {
    uint32_t clientSendTimeout;
    uint32_t clientRecvTimeout;
    uint32_t osSendTimeout;
    uint32_t osRecvTimeout;
    uint32_t keepAliveTimeout;
    uint32_t invPeerTimeout;
    uint32_t invGlobalTimeout;
    uint32_t invConnectTimeout;
    uint32_t osConnectTimeout;
    uint32_t peerConnectTimeout;
    uint32_t osUseHttp11;
    uint32_t keepAlive4MsieSsl;
};

struct XMLCfg_TraceDumpT {
    uint32_t  enabled;
    uint32_t  assertion;
    char     *fileName;
    uint32_t  maxStrLen;
    uint32_t  numEvents;
    uint32_t *events;
};

struct XMLCfg_IOLoggerT {
    uint32_t enabled;
    char    *fileName;
};

struct XMLCfg_DiagnosticsT {
    XMLCfg_TraceDumpT *traceDump;
    XMLCfg_IOLoggerT  *ioLogger;
};

struct XMLCfg_PondrConfigT {
    char *url;
    char *mxPath;
};

struct XMLCfg_PondrModuleT {
    uint32_t             enabled;
    uint32_t             dispatchThreads;
    XMLCfg_PondrConfigT *config;
};

struct XMLCfg_UserT {
    uint32_t      kind;          // 0 administration, 1 invalidation
    char         *passwordHash;  // as stored: a hash, never a password
    XMLCfg_UserT *next;
};

struct XMLCfg_SubnetEntryT {
    wxanetAddr address;
    wxanetAddr mask;
};

struct XMLCfg_SecureSubnetT {
    uint32_t             allow;
    XMLCfg_SubnetEntryT *entries;
    uint32_t             count;
};

struct XMLCfg_SecurityT {
    XMLCfg_UserT         *adminUsers;
    XMLCfg_UserT         *invalidationUsers;
    XMLCfg_SecureSubnetT *secureSubnet;
    uint32_t              debugInfoHeader;
    uint32_t              debugInfoEventLog;
    char                 *switchString;
    uint32_t              debugInfoHtmlComment;
    uint32_t              switchStringLen;
    uint32_t              localhostRequireAuth;
    uint32_t              sslClientCertToPeer;
    uint32_t              sslClientCertAccept;
    uint32_t              forwardClientIp;
    uint32_t              maxTotalHeaderSize;
    uint32_t              maxSingleHeaderSize;
    int32_t               sslSessionTimeout;
    uint32_t              acceptAodUkgut;   // MONITORING ACCEPT_AOD_UKGUT: the second login name, off by default
};

struct XMLCfg_ClusterInfoT {
    char *name;
    char *value;
};

struct XMLCfg_ClusterT {
    uint32_t             propagateInvalidation;
    uint32_t             numMembers;
    uint32_t             quorum;
    uint32_t             pingInterval;
    uint32_t             pingRetry;
    uint32_t             checksum;
    char                *pingUrl;
    char                *name;
    XMLCfg_ClusterInfoT *info;
    uint32_t             numInfo;
};

struct XMLCfg_OriginServerT {
    char    *name;
    char    *id;
    int32_t  index;
    uint16_t port;
    char    *portText;
    uint32_t loadLimit;
    char    *pingUrl;
    uint32_t pingInterval;
    uint32_t numRetry;
    uint32_t osStateOn;
    uint32_t isProxy;
    char    *proxyUserName;
    char    *proxyPassword;
    char    *sslEnabledText;
    int32_t  sslType;
    uint32_t throttleTimeout;
    int32_t  serverType;
};

struct XMLCfg_WatchdogT {
    uint32_t enabled;
    uint32_t pingEnabled;
    uint32_t pingInterval;
    uint32_t pingTimeout;
    uint32_t pingRetry;
    char    *pingUrl;
};

struct XMLCfg_IndexParamT {
    char *name;
    char *value;
    char *option;
};

struct XMLCfg_InvalidationIndexT {
    char               *querySegDelim;
    char               *queryValueDelim;
    XMLCfg_IndexParamT *params;
    uint32_t            numParams;
};

struct XMLCfg_VirtualHostMapT {
    char                  *hostPort;
    char                  *urlPrefix;
    char                  *key;
    char                  *name;
    uint16_t               port;
    char                  *portText;
    uint16_t               numHosts;
    XMLCfg_OriginServerT **hosts;
    uint8_t                exclude;
    uint32_t               queueSize;
};

// ---- Global caching rules -------------------------------------------------------

struct XMLCfg_UrlRewriteRuleT {
    char    *matchString;    // lower-cased when ignoreCase
    uint32_t matchLength;
    uint32_t ignoreCase;
    uint32_t matchType;      // PREFIX 0, SUBSTRING 1, other 2
    char    *replaceString;
    uint32_t replaceLength;
    uint32_t replaceType;
    uint32_t replaceScheme;  // 1 "http", 2 "https", else 0
};

struct XMLCfg_UARemapRuleT {
    char    *matchString;
    char    *mappedUserAgent;
    uint32_t mappedLength;
    uint32_t mapType;        // ACCEPT 1, other 0
};

struct XMLCfg_ExpirationRuleT {
    char    *name;
    int32_t  clockStart;     // CACHE_ENTRY 1, DOC_CREATION 2, other 0
    int32_t  expireSecs;     // -1 when absent
    uint32_t maxTimeInCacheAfter;
};

struct XMLCfg_MVCookieRuleT {
    char    *name;
    char    *cookieName;
    uint32_t cacheWithout;
};

struct XMLCfg_ErrorPageT {
    uint32_t kind;
    char    *uri;
};

struct XMLCfg_ErrorPagesT {
    XMLCfg_ErrorPageT *pages;
    uint32_t           numPages;
    char              *networkPage;        // kind 0
    char              *otherPage;          // kind 1
    char              *partialPage;        // kind 2
    char              *deroduDavovozPage;  // kind 3
    char              *clientCertPage;     // kind 5
};

// ---- Sites, sessions and caching rules ------------------------------------------

struct XMLCfg_SiteT;
struct XMLCfg_SessionsT;

// A parameter picked out of a URL: the value is sub-expression
// valueGroup, the separator and value together assignGroup.
struct XMLCfg_UrlParamSpecT {
    uint32_t kind;
    char    *paramName;
    char    *pattern;
    regex_t  re;
    uint32_t valueGroup;
    uint32_t assignGroup;
};

struct XMLCfg_SessionDefT {
    uint32_t              isGlobal;
    char                 *name;
    int32_t               index;
    char                 *cookieName;
    XMLCfg_UrlParamSpecT *urlParamSpec;
    char                 *encodedDefaultValue;
    char                 *defaultValue;
    int32_t               inactivityTimeout;  // seconds; -1 when absent
};

struct XMLCfg_SessionCachingRuleT {
    char               *name;
    XMLCfg_SessionDefT *session;
    uint32_t            cacheWithout;
    uint32_t            cacheWith;
    uint32_t            withoutCanBeDerived;
};

struct XMLCfg_SessionsT {
    XMLCfg_SessionDefT         *defs;
    uint32_t                    numDefs;
    XMLCfg_SessionCachingRuleT *cachingRules;
    uint32_t                    numCachingRules;
};

struct XMLCfg_RequestParamT {
    char *name;
    char *value;  // null without VALUE
};

struct XMLCfg_UrlExpT {
    regex_t               re;        // compiled for type 1 only
    char                 *exp;
    uint32_t              type;      // REGEX 1, FILEEXT 3, other 2
    XMLCfg_RequestParamT *requestParams;
    uint32_t              numRequestParams;
};

struct XMLCfg_PostExpT {
    char   *exp;
    regex_t re;
};

struct XMLCfg_HttpMethodsT {
    uint32_t simpleGet;
    uint32_t getWithQueryString;
    uint32_t post;
};

struct XMLCfg_SelectorsT {
    XMLCfg_UrlExpT      *urlExp;
    XMLCfg_HttpMethodsT *httpMethods;
    XMLCfg_PostExpT     *postExp;
};

// A header name of a multi-version headers rule; the records are sorted
// through pointers by the shared header comparator.
struct XMLCfg_HttpHeaderT {
    char *name;
};

struct XMLCfg_HeaderListT {
    XMLCfg_HttpHeaderT **items;
    int32_t              count;
};

struct XMLCfg_NameListT {
    char   **names;
    uint32_t count;
};

struct XMLCfg_CacheRuleT {
    XMLCfg_SelectorsT *selectors;
    uint32_t           cache;
    XMLCfg_HeaderListT           *mvHeaders;
    ::XMLCfg_HttpCodeListT       *httpErrorCaching;
    XMLCfg_MVCookieRuleT        **mvCookies;  // the global rules referred to
    int32_t                       numMvCookies;
    XMLCfg_ExpirationRuleT       *expiration;
    XMLCfg_SessionCachingRuleT  **sessionRules;
    uint32_t                      numSessionRules;
    uint32_t                     *parseHrefs;
    uint32_t                      compress;
    uint32_t                      enabled;
    int32_t                       id;
    XMLCfg_SiteT                 *site;  // null for a global rule
};

struct XMLCfg_SiteRulesT {
    XMLCfg_CacheRuleT **rules;
    uint32_t            numRules;
    XMLCfg_NameListT   *excludedUrlParams;
};

struct XMLCfg_VindlerRuleT {
    XMLCfg_UrlExpT *urlExp;
    uint32_t        include;
};

struct XMLCfg_VindlerInstT {
    uint32_t             templateControl;  // absent 1, HTTP 2, HTTPS 3, CLIENT 4, other 0
    XMLCfg_VindlerRuleT *rules;
    uint32_t             numRules;
};

struct XMLCfg_AliasT {
    char    *name;
    uint16_t port;
    char    *urlPrefix;
    char    *portText;
    char    *hostPort;
};

// ---- Log settings -------------------------------------------------------------
// The event log's and the access logs' records.  The event-log file is
// the configured name with "admin_" in front: this server never writes the
// cache server's file.

enum : uint32_t { XMLCfg_LogModules = 34 };  // the event log's module table

// One SCHEDULE: hourly {minute, 0, 0}, daily {hour, minute, 0}, weekly
// {day of week, hour, minute}; zeros for a policy that never rolls.
struct XMLCfg_ScheduleT {
    uint32_t first, second, third;
};
struct XMLCfg_RollOverT {
    char             *name;          // NAME, null when absent
    uint32_t          frequency;     // 1 HOURLY, 2 DAILY, 3 WEEKLY, 0 any other word
    uint32_t          gmtTime;       // 0 for TIMESTYLE exactly "LOCAL"
    XMLCfg_ScheduleT *schedules;
    uint32_t          numSchedules;
};
struct XMLCfg_LogFormatT {
    char     *name;
    uint32_t  tabSeparated;    // SEPARATOR exactly "TAB"
    uint32_t  withDirective;
    char    **fields;          // the XLFFIELD names in order
    uint32_t  numFields;
};
struct XMLCfg_AccessLogStylesT {
    XMLCfg_LogFormatT *formats;
    uint32_t           numFormats;
    XMLCfg_RollOverT  *rollOvers;
    uint32_t           numRollOvers;
};
struct XMLCfg_AccessLogT {
    char              *formatName;
    int32_t            gmtTime;
    char              *rollOverName;
    uint32_t           enabled;
    uint32_t           logFragmentRequest;
    char              *fileName;
    XMLCfg_LogFormatT *format;     // null when formatName names no format
    XMLCfg_RollOverT  *rollOver;   // null when rollOverName names no policy
};
// A module's level; isExplicit (the "explicit" flag, a reserved word in
// C++) is 1 when a VERBOSITYFORMODULE set it.
struct XMLCfg_VerbosityModuleT {
    int32_t  level;
    uint32_t isExplicit;
};
// Levels 0 DEBUG to 5 ALERT, 6 for a word that is none of them.
struct XMLCfg_VerbosityT {
    int32_t                 level;
    XMLCfg_VerbosityModuleT modules[XMLCfg_LogModules];
};
struct XMLCfg_EventLogT {
    char             *fileName;      // "admin_" and FILENAME
    XMLCfg_RollOverT *rollOver;      // read; this server never rolls its event log over
    int32_t           gmtTime;       // TIMESTYLE exactly "GMT"
    uint32_t          ecidEnabled;
};
struct XMLCfg_EventLogDirT {
    char              *logDir;
    uint32_t           bufferEnabled;
    uint32_t           bufferSize;
    uint32_t           flushInterval;
    XMLCfg_VerbosityT *verbosity;
    uint32_t           notificationsOn;   // the global level at most NOTIFICATION
    XMLCfg_VerbosityT *debugVerbosity;
};
struct XMLCfg_AccessLogDirT {
    uint32_t enabled;
    char    *logDir;
    uint32_t bufferEnabled;
    uint32_t bufferSize;
    uint32_t flushInterval;
};

// The LEVEL word: "ALERT" 5 ... "DEBUG" 0, exact words; another word
// leaves the level as it is.
void XMLCfg_SetVerbosityLevel(const char *word, int32_t *level);
XMLCfg_VerbosityT       *XMLCfg_Process_Verbosity(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_RollOverT        *XMLCfg_Process_RollOver(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_AccessLogStylesT *XMLCfg_Process_AccessLogStyles(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_EventLogT        *XMLCfg_Process_EventLog(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_EventLogDirT     *XMLCfg_Process_EventLogDir(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_AccessLogDirT    *XMLCfg_Process_AccessLogDir(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
// What the event log reads of these records (this server's settings hook
// of the shared event log): the file, the time style, the execution-
// context ids, the buffer, and the level of a row of the module table.
void    XMLCfg_LogSettings(wxlgSettingsT *out);
int32_t XMLCfg_LogLevel(int row);
// One ACCESSLOG into out, its format and policy looked up in the styles.
void XMLCfg_Process_AccessLog(pdehCtx *ex, VezNode *element, const XMLCfg_AccessLogStylesT *styles,
                              XMLCfg_AccessLogT *out, wxmmCtx *mctx);
// The access-log file names of GENERAL and of every site must differ:
// the first clash reports 13050 and ends the process with status 1.
void XMLCfg_CheckAccessLogNames(const struct XMLCfg_ConfigT *rec);

struct XMLCfg_SiteT {
    int32_t               siteIndex;
    char                 *siteName;
    uint16_t              portNum;
    char                 *portText;
    char                 *key;
    char                 *hostPort;
    char                 *urlPrefix;
    char                 *decodedUrlPrefix;
    int32_t               backlogTimeLimit;  // -1 when absent
    uint32_t              isDefault;
    uint32_t              vindlerOnPerSite;
    uint32_t              numAliases;
    XMLCfg_AliasT        *aliases;
    XMLCfg_ErrorPagesT   *errorPages;
    XMLCfg_SiteRulesT    *cacheRules;
    XMLCfg_SessionsT     *sessions;
    uint32_t              numAccessLogs;
    XMLCfg_AccessLogT    *accessLogs;
    XMLCfg_VindlerInstT  *vindlerInst;
    int32_t               siteFlags[4];
    char                 *gelkHTTPTailBuf;
    uint16_t              gelkHTTPTailBufLen;
    char                 *gelkHTTPSTailBuf;
    uint16_t              gelkHTTPSTailBufLen;
    uint32_t              bSessionValueCanBeInURI;
    uint32_t              bSessionValueCanBeInCacheableURI;
    uint32_t              bSessionValueCanBeInCookie;
    char                 *siteSSLOnlyPrefix;
    uint32_t              clientCert;  // NO 0, YES 1, OPTIONAL 2
};

struct XMLCfg_GlobalRulesT {
    uint32_t                treatParametersAsSet;
    uint32_t                sortParametersByNameOnly;
    uint32_t                cookieSessionTracking;
    struct {
        uint8_t  enabled;
        uint32_t maxKeysPerDoc;
    } searchKeyOptions;
    uint8_t                 searchKeyOptionsRead;
    int32_t                 numUrlRewriteRules;
    XMLCfg_UrlRewriteRuleT *urlRewriteRules;
    uint32_t                numUserAgentRemapRules;
    XMLCfg_UARemapRuleT    *userAgentRemapRules;
    XMLCfg_ErrorPagesT     *errorPages;
    struct {
        XMLCfg_ExpirationRuleT *items;
        uint32_t                count;
    } expirationRules;
    struct {
        XMLCfg_MVCookieRuleT *items;
        uint32_t              count;
    } mvCookieRules;
    uint32_t               *maxContentLength;
    XMLCfg_SessionsT       *sessions;
    XMLCfg_SiteRulesT      *cacheRules;
    XMLCfg_SiteT           *globalSite;
};
// The global session-tracking switch.
extern uint32_t globalSessTracking;

XMLCfg_GlobalRulesT *XMLCfg_Process_GlobalCachingRules(pdehCtx *ex, VezNode *element, VezCtx *doc, wxmmCtx *mctx);
XMLCfg_ErrorPagesT  *XMLCfg_Process_ErrorPages(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_ErrorPageT   *XMLCfg_Process_ErrorPage(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);

// Every caching rule in reading order, and the id the next one gets.
struct XMLCfg_RuleArrayT {
    XMLCfg_CacheRuleT **items;
    int32_t             count;
    int32_t             capacity;
};
extern XMLCfg_RuleArrayT indexedCacheabilityRules;
extern int32_t           cacheabilityRuleIndex;
void XMLCfg_ResetCacheabilityRules(wxmmCtx *mctx);

XMLCfg_CacheRuleT *XMLCfg_Process_CacheabilityRule(pdehCtx *ex, VezNode *element, XMLCfg_ExpirationRuleT *expRules,
                                                   uint32_t numExpRules, XMLCfg_MVCookieRuleT *mvcRules,
                                                   uint32_t numMvcRules, XMLCfg_SessionsT *globalSessions,
                                                   XMLCfg_SessionsT *siteSessions, XMLCfg_SiteT *site,
                                                   wxmmCtx *mctx);
XMLCfg_SelectorsT *XMLCfg_Process_Selectors(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_PostExpT   *XMLCfg_Process_PostExp(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
// A URL expression of a selector or a monitoring rule; REGEX texts are
// trimmed and compiled.
XMLCfg_UrlExpT    *XMLCfg_Process_UrlExp(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
// A monitoring rule's own expression (EXP, matched as EXPTYPE says); a
// regular expression that does not compile is refused as a URLEXP's is.
XMLCfg_UrlExpT    *XMLCfg_Process_VindlerRuleExp(pdehCtx *ex, VezNode *rule, wxmmCtx *mctx);
// ".*" runs at the start and the end dropped, in place.
void               XMLCfg_TrimRegex(char *text);
// 0..10, else "repeated_element" as the administration server reports it.
uint16_t GetValidity(pdehCtx *ex, const char *text, VezNode *element, const char *name);
// Null or a text beginning with "/", else "invalid_port_num".
int      SiteUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name);

XMLCfg_SiteT         *XMLCfg_Process_Site(pdehCtx *ex, VezNode *element, int32_t position, VezCtx *doc,
                                          void *accessLogStyles, wxmmCtx *mctx);
XMLCfg_SessionsT     *XMLCfg_Process_Sessions(pdehCtx *ex, VezNode *element, uint32_t isGlobal, VezCtx *doc,
                                              wxmmCtx *mctx);
XMLCfg_UrlParamSpecT *CreateUrlParamExtractSpec_x(pdehCtx *ex, VezNode *element, const char *attribute,
                                                  wxmmCtx *mctx);
XMLCfg_VindlerInstT  *XMLCfg_Process_VindlerInst(pdehCtx *ex, VezNode *element, XMLCfg_SiteT *site, wxmmCtx *mctx);
int                   XMLCfg_IsIP6AddrStr(const char *text);

// ---- Internal settings ----------------------------------------------------------

struct XMLCfg_TweakParamT {
    int32_t     invalid;  // a reader found the value unusable
    char       *value;    // last value given; null until one is
    const char *name;
};
// The known names: the cache server's shared tuning names and those the
// administration server's own readers ask for.
enum { XMLCfg_TweakParamCount = 140 };
extern XMLCfg_TweakParamT g_TweakParams[XMLCfg_TweakParamCount + 1];

void        XMLCfg_Process_TweakInfo(pdehCtx *ex, VezNode *tweakInfo, wxmmCtx *mctx);
const char *XMLCfg_TweakGetValue(const char *name);
void        XMLCfg_TweakSetInvalidValue(const char *name);
// Reports the accepted (13129), invalid (13130) and unknown (13131)
// parameters, once, after the event log has started.
void        XMLCfg_TweakLog(void);
void        XMLCfg_TweakReset(void);
// The memory manager's settings (wxmmCfg_wxmmg) from the tuning values
// read so far; run before the manager applies its configuration.
void        XMLCfg_Process_MemMgr(void);

struct XMLCfg_HeuristicsT {
    uint32_t fixedCount;       // 20
    double   fixedRate;        // 1.57407e-05
    double   fixedFraction;    // 0.1
    uint32_t fixedTen;         // 10
    double   fixedHalf;        // 0.5
    double   catElmFactor;     // CATELMFACTOR
    uint32_t expirationAge;    // EXPIRATIONAGE
};

struct XMLCfg_CacheT {
    uint32_t docBufferSize;    // DOCBUFFERSIZE
};

struct XMLCfg_SearchKeyT {
    uint32_t values[5];        // 1, 86400, 50, 5, 75
};

struct XMLCfg_MiscT {
    uint32_t  osRequestLimit;
    uint32_t  osQueueLimit;
    uint32_t  statsTimerInterval;
    uint32_t  errorLogCacheBufferSize;
    uint32_t  arcadyValidationCaching;
    uint32_t  xTavrinExpiresHeader;
    uint32_t  clusterIgnoreChecksum;
    uint32_t  accessLogIgnorePeerRequest;
    uint32_t  passThruIfModifiedSince;
    uint32_t  shutdownTimeout;
    uint32_t  maxUriSize;
    uint32_t  clientCertChainHeader;
    uint32_t  memoryCostPerRequest;
    uint32_t  cpuTimers;
    void     *reserved1;
    int32_t   ieHostHeaderBugCount;
    char    **ieHostHeaderBug;
    uint32_t  httpClientClZeroFix;
    char     *pdDbgCPathName;
    uint32_t  memLogRows;
    uint32_t  debugMessageId;
    uint32_t  statsMgrLogInterval;
    uint32_t  statsMgrLogMode;
    uint32_t  statsMgrTiledOutput;
    uint32_t  statsMgrStallMsgs;
    uint32_t  statsMgrActiveMsgs;
    uint32_t  osThrottling;
    uint64_t  osThrottleLimit;
    uint32_t  numCompressionContext;
    uint32_t  kibaGit;
    uint32_t  reserved2;
    uint32_t  reserved3;
    void     *reserved4;
    char     *builtinPingUrl;
    uint32_t  enableTimestampEventLogging;
};

struct XMLCfg_ArcadyT { uint32_t arcadyOn; };
struct XMLCfg_EnvT { char *perl; char *perlHome; char *perl5Lib; };
struct XMLCfg_GelkPerfToolT { char *fileName; };
struct XMLCfg_PPCT {
    uint32_t varSize;
    uint32_t includeMaxDepth;
    uint32_t stackSize;
    uint32_t treeFrameArraySize;
    uint32_t environmentHashSize;
    uint32_t enableInternalRedirect;
    uint32_t useTemplateAsReferer;
    uint32_t maxParallelPoolSize;
};
struct XMLCfg_KeyServerLoginT { uint32_t fixed0; char *none; };

struct XMLCfg_InternalT {
    XMLCfg_HeuristicsT     *heuristics;
    XMLCfg_CacheT          *cache;
    XMLCfg_SearchKeyT      *searchKey;
    XMLCfg_MiscT           *misc;
    XMLCfg_ArcadyT         *arcady;
    XMLCfg_EnvT            *env;
    XMLCfg_GelkPerfToolT   *gelkPerfTool;
    XMLCfg_PPCT            *ppc;
    XMLCfg_KeyServerLoginT *keyServerLogin;
};

struct XMLCfg_DirMappingT {
    char    *physical;
    char    *virtualPath;
    uint32_t mappingType;
    uint32_t recursive;
};

struct XMLCfg_ServerT {
    char    *initialFile;
    char    *defaultMimeType;
    char    *defaultCharset;
    char    *preferredLanguage;
    char    *reserved1;
    uint32_t useDirIndexing;
    uint32_t cgiTimeout;
    uint32_t fileCaching;
    uint32_t reserved2;
    uint32_t rescanInterval;
    uint32_t maxCachedFileSize;
    uint32_t maxFileCacheSize;
    uint32_t numFilesToScan;
};

struct XMLCfg_MimeTypeT {
    char     *type;
    char    **extensions;
    uint32_t  numExtensions;
};

struct XMLCfg_AdminNetInfoT {
    uint32_t maxConnectCount;
    uint32_t dnsResolution;
    char    *serverPid;
    char    *adminServerPid;
    char    *watchdogPid;
};

struct XMLCfg_AdminListenerT {
    XMLCfg_DirMappingT  **dirMappings;
    uint32_t              numDirMappings;
    XMLCfg_ServerT       *server;
    XMLCfg_MimeTypeT    **mimeTypes;
    uint32_t              numMimeTypes;
    XMLCfg_AdminNetInfoT *netInfo;
};

// ---- The configuration record ---------------------------------------------------

struct XMLCfg_ConfigT {
    XMLCfg_ListenerListT      *listeners;
    uint32_t                  *ipv6Enabled;
    XMLCfg_IdentityT          *identity;
    XMLCfg_ResourceLimitsT    *resourceLimits;
    XMLCfg_DiagnosticsT       *diagnostics;
    XMLCfg_PondrModuleT       *pondrModule;
    int32_t                    numOriginServers;
    XMLCfg_OriginServerT      *originServers;
    int32_t                    numVirtualHostMaps;
    XMLCfg_VirtualHostMapT    *virtualHostMaps;
    XMLCfg_SecurityT          *security;
    uint32_t                  *compressionLevel;
    XMLCfg_WatchdogT          *watchdog;
    XMLCfg_CacheNodeT         *cacheNode;
    int32_t                   *eumGlueCookiePolicy;
    XMLCfg_ClusterT           *cluster;
    XMLCfg_WalletT            *originWallet;
    XMLCfg_NetInfoT           *netInfo;
    XMLCfg_ConfigT            *next;
    XMLCfg_InvalidationIndexT *invalidationIndex;
    XMLCfg_GlobalRulesT       *globalRules;
    int32_t                    numSites;
    uint32_t                   maxSiteKeyLen;  // longest site key plus 1
    XMLCfg_SiteT              *sites;
    XMLCfg_CacheRuleT        **cacheabilityRules;
    int32_t                    numCacheabilityRules;
    // the log settings
    XMLCfg_EventLogT          *eventLog;
    XMLCfg_EventLogDirT       *eventLogDir;
    XMLCfg_AccessLogDirT      *accessLogDir;
    XMLCfg_AccessLogStylesT   *accessLogStyles;
    XMLCfg_AccessLogT         *accessLogs;
    uint32_t                   numAccessLogs;
};

struct XMLCfg_GlobalCfgT : XMLCfg_ConfigT {
    XMLCfg_InternalT      *internal;
    XMLCfg_AdminListenerT *listenerSettings;
    wxmmCtx               *memCtx;
};
extern XMLCfg_GlobalCfgT globalCfg;

// The request-buffer size the drafting code uses (the content module
// holds it): MAXSINGLEHEADERSIZE
// plus 513, or 8703 without an HTTPREQUEST element.
extern uint32_t sizeofRealFile;

// ---- Loading ----------------------------------------------------------------------

// Reads and checks the file into globalCfg: 1, or 0 when it could not be
// parsed and validated or a value was refused (reported once: 13113 with
// the element path, 13079/13134 without an own CACHE element, the bad
// checksum); the start-up then stops with status 1.  A cross-reference
// fault (13119, 13001, 13007) ends the process with status 1 itself.
int XMLCfg_LoadConfig(const char *path);
// The walk over the root element: 1, or 0 after the refusal's report.
int XMLCfg_ProcessQuenvarConfig(pdehCtx *ex, const char *path, VezCtx *doc, wxmmCtx *mctx, XMLCfg_GlobalCfgT *rec);
int XMLCfg_ProcessHiddenConfig(wxmmCtx *mctx, XMLCfg_GlobalCfgT *rec);
XMLCfg_InternalT      *XMLCfg_Process_QuenvarInternal(wxmmCtx *mctx);
XMLCfg_AdminListenerT *XMLCfg_Process_Listener(wxmmCtx *mctx);
// The descriptors the process needs.
int getRealFileDescriptorCount(void);

void XMLCfg_Process_GeneralNode(pdehCtx *ex, XMLCfg_ConfigT *rec, VezCtx *doc, VezNode *general, wxmmCtx *mctx);
XMLCfg_VirtualHostMapT *XMLCfg_Process_VirtualHostMap(pdehCtx *ex, VezNode *map, XMLCfg_OriginServerT *hosts,
                                                      int32_t numHosts, VezCtx *doc, wxmmCtx *mctx);
void XMLCfg_Process_CacheNode(pdehCtx *ex, XMLCfg_ConfigT *rec, VezCtx *doc, VezNode *cache, uint32_t position,
                              wxmmCtx *mctx, int own);
// The LISTEN ports in order; null after 13007 when an IPADDR is neither an
// address nor a host name that resolves (the start-up then ends with
// status 1, a screen answers with a message).
XMLCfg_ListenerListT *XMLCfg_Process_MultiPort(pdehCtx *ex, VezNode *multiPort, wxmmCtx *mctx);
XMLCfg_TraceDumpT    *XMLCfg_Process_TraceDump(pdehCtx *ex, VezNode *traceDump, wxmmCtx *mctx);
XMLCfg_SecurityT     *XMLCfg_Process_Security(pdehCtx *ex, VezNode *security, wxmmCtx *mctx);
XMLCfg_SecureSubnetT *XMLCfg_Process_SecureSubnet(pdehCtx *ex, VezNode *subnet, wxmmCtx *mctx);

// ---- Own element and look-ups ----------------------------------------------------

int      XMLCfg_IsMyCache(VezNode *cache, const char *hostName, const char *productHome, const char *instanceHome,
                          const char *componentName);
VezNode *XMLCfg_GetMyCacheNode(VezCtx *doc, uint32_t *index);
VezNode *XMLCfg_GetCacheNodeByID(VezCtx *doc, int32_t n);
VezNode *XMLCfg_GetSiteNodeByID(VezCtx *doc, int32_t n);
// Two addresses name the same host: the same family and address (an IPv6
// link-local or site-local address also the same scope), or an IPv4
// address and its IPv4-mapped IPv6 form.
int      XMLCfg_SameAddress(const wxanetAddr *a, const wxanetAddr *b);

}  // namespace marlposta

#endif
