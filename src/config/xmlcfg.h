// Configuration: marlpost.xml, the configuration records, the server
// preferences and the internal tuning parameters.
// The file is parsed, checked against the built-in schema marlpost.xsd
// and walked into globalCfg; the older flat fields of globalCfg are filled
// from the records after the walk for the components that read them.
//
// Results: the load, the walk's steps and the value checks (IsValid...)
// answer 1 when the file, element or value was taken and 0 when it was
// refused; XMLCfg_GuardedCall answers whether an exception was raised (1)
// or the call returned (0); the comparators answer the sort's sign.
#ifndef XMLCFG_H
#define XMLCFG_H

#include <atomic>
#include <cstdint>

#include "pandro/pandro.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "net/wxnet.h"

enum XMLCfg_PortType : uint32_t { XMLCfg_PortNorm = 1, XMLCfg_PortStats = 2, XMLCfg_PortInval = 3, XMLCfg_PortAdmin = 4 };

struct XMLCfg_ListenerT {
    char     ipAddr[64];
    char     portText[16];
    uint32_t port;
    uint32_t portType;
    uint32_t sslType;
    uint32_t clientCert;
    uint32_t internalBacklog;   // 5..4096
    // The LISTEN element as the configuration reads it (ipAddr and
    // portText above are bounded copies for older readers).
    struct wxnetBinAddrT address;   // IPADDR resolved
    char    *ipAddrText;            // IPADDR
    char    *portTypeText;          // PORTTYPE; portType is 0xFFFFFFFF for another word
    char    *sslEnabledText;        // SSLENABLED
    struct XMLCfg_WalletT *wallet;  // null unless sslType is not 0
    uint32_t strongCryptoOnly;
    uint32_t treatAsSsl;
    char    *crlFile;               // SSL listeners only
    char    *crlPath;
    uint32_t crlEnabled;
};

// The TRACEDUMP child of DIAGNOSTICS (its CORE is globalCfg.traceDumpCore).
struct XMLCfg_TraceDumpT {
    uint32_t  enabled;        // ENABLED: failed assertions and faults write dumps
    uint32_t  withPid;        // WITHPID: "." and the process id after the file name
    uint32_t  assertion;      // ASSERTION: off makes a failed assertion return
    char      fileName[512];  // FILENAME; empty when absent
    uint32_t  maxStrLen;      // MAXSTRLEN: most characters of a string written
    uint32_t  eventCount;     // EVENT children
    uint32_t *eventIds;       // their ID values
    uint32_t  core;           // CORE; 0 when absent
};

// One child of the TRACING element.
struct XMLCfg_TracingEntryT {
    const char *name;         // component name (required)
    uint32_t    mask;         // MASK: all bits when absent or 0
    uint32_t    value;        // VALUE: 0 when absent
};

struct wxmmCtx;
struct XMLCfg_SiteT;
struct XMLCfg_SiteCfgT;
struct XMLCfg_CachingRulesT;

struct XMLCfg_EventLogT;
struct XMLCfg_EventLogDirT;
struct XMLCfg_AccessLogDirT;
struct XMLCfg_AccessLogStylesT;
struct XMLCfg_AccessLogT;
struct XMLCfg_IdentityT;
struct XMLCfg_ResourceLimitsT;
struct XMLCfg_DiagnosticsT;
struct XMLCfg_PersistentStatsT;
struct XMLCfg_PondrModuleT;
struct XMLCfg_GlobalCachingRulesT;
struct XMLCfg_OriginServerT;
struct XMLCfg_VirtualHostMapT;
struct XMLCfg_SecurityT;
struct XMLCfg_WatchdogT;
struct XMLCfg_CacheNodeT;
struct XMLCfg_ClusterT;
struct XMLCfg_WalletT;
struct XMLCfg_NetInfoT;
struct XMLCfg_CacheabilityRuleT;
struct XMLCfg_PostBodyCacheT;
struct XMLCfg_CookieCacheT;
struct XMLCfg_InvalidationIndexT;
struct XMLCfg_EsiT;
struct XMLCfg_InternalT;
struct XMLCfg_BuiltinListenerT;
struct XMLCfg_IOLoggerFiltersT;

// The configuration record of this cache (and, chained through nextCache,
// of every other cache of the cluster).  The fields up to and including
// the two run-time words are what the document walk fills; the older
// flat fields after memCtx are kept filled for their readers.
struct XMLCfg_GlobalT {
    uint32_t *ipv6Enabled;
    uint32_t *auditLogEnabled;
    XMLCfg_EventLogT *eventLog;
    XMLCfg_EventLogDirT *eventLogDirSettings;   // EVENTLOGDIR
    XMLCfg_AccessLogStylesT *accessLogStyles;
    int32_t   numAccessLogs;
    XMLCfg_AccessLogT **accessLogs;
    XMLCfg_AccessLogDirT *accessLogDir;
    XMLCfg_IdentityT *identity;
    XMLCfg_ResourceLimitsT *resourceLimits;
    XMLCfg_DiagnosticsT *diagnostics;
    XMLCfg_PersistentStatsT *persistentStats;
    XMLCfg_PondrModuleT *pondrModule;
    XMLCfg_GlobalCachingRulesT *globalCachingRules;
    XMLCfg_OriginServerT **originServers;
    int32_t   numSites;
    uint32_t  maxSiteKeyLen;
    XMLCfg_SiteCfgT **siteCfgs;               // the site records (sites holds their legacy views)
    XMLCfg_SiteCfgT *allOtherSites;
    XMLCfg_SiteCfgT *defaultSite;
    int32_t   numVirtualHostMaps;
    XMLCfg_VirtualHostMapT **virtualHostMaps;
    XMLCfg_SecurityT *security;
    uint32_t *compression;
    XMLCfg_WatchdogT *watchdog;
    XMLCfg_CacheNodeT *thisCache;
    uint32_t *realTimeStreaming;
    uint32_t *endUserMonitoring;
    XMLCfg_ClusterT *cluster;
    XMLCfg_WalletT *originWallet;
    XMLCfg_NetInfoT *netInfo;
    XMLCfg_CacheabilityRuleT **cacheabilityRules;
    int32_t   numCacheabilityRules;
    XMLCfg_PostBodyCacheT *postBodyCache;
    XMLCfg_CookieCacheT *cookieCache;
    XMLCfg_GlobalT *nextCache;
    XMLCfg_InvalidationIndexT *invalidationIndex;
    uint32_t  generalDone;
    uint32_t  maxEsiIncludeDepth;
    XMLCfg_EsiT *globalEsi;
    int32_t   numEnabledSiteAccessLogs;
    int32_t   numSitesWithUrlPrefix;
    uint32_t  compressionRunWord1, compressionRunWord2;   // run-time flags of the compression statistics
    XMLCfg_InternalT *internal;
    XMLCfg_BuiltinListenerT *builtinListener;
    XMLCfg_IOLoggerFiltersT *ioLoggerFilters;

    char     eventLogDir[512];
    char     eventLogFile[128];
    uint32_t eventLogLayout;     // 0 LEGACY, 1 EZHTEXT, 2 EZHXML
    pddmHandle ezhLogHandle;     // the diagnostic-logging layout's log
    pddmHandle ezhLibHandle;     // and library handles
    wxtdMutexT ezhLock;
    uint32_t listenerCount;
    XMLCfg_ListenerT *listeners;
    struct XMLCfg_ListenerListT *listenerList;   // MULTIPORT in document order; null for none
    uint32_t routingOnly;        // ROUTINGONLY of this CACHE element
    uint32_t vindlerOnPerNode;   // VINDLERONPERNODE of this CACHE element
    uint32_t watchdogEnable;     // WATCHDOG ENABLE
    char     watchdogPidPath[1024];  // WATCHDOGPID
    uint32_t postCacheOn;
    uint32_t cookieCacheOn;
    uint32_t invPropagationOn;
    int32_t  numOriginServers;   // HOST elements (originServers)
    uint32_t numPeers;
    uint32_t docBufferSize;      // DOCBUFFERSIZE less the general block header
    uint32_t smallDocBufferSize; // SMALLDOCBUFFERSIZE less the general block header
    uint32_t docMetadataPoolCtxSegSize;  // DOCMETADATAPOOLCTXSEGSIZE (a power of two)
    // RESOURCELIMITS: the memory maximum in megabytes (MAXCACHESIZE_MB, at
    // least 10) and the maximum inbound connections (MAXINBOUNDCONNECTIONS,
    // 1 to 32767).
    uint64_t maxCacheSizeMB;
    uint32_t maxInboundConnections;
    uint64_t netOptions;         // network options of the internal settings
    // IDENTITY of this CACHE element: user and group (names or decimal
    // ids); empty when not configured.
    char     runUser[64];
    char     runGroup[64];
    // DIAGNOSTICS: haveTraceDump is set when it has a TRACEDUMP child, whose
    // CORE is traceDumpCore and whose other settings are traceDump.
    uint32_t haveTraceDump;
    uint32_t traceDumpCore;
    XMLCfg_TraceDumpT traceDump;
    // TRACING entries, in the reverse of their document order; none when
    // the element is absent.
    uint32_t tracingCount;
    XMLCfg_TracingEntryT *tracing;
    // Internal settings (TWEAKINFO): PDDBGCPATHNAME, the debugger command
    // (empty: none), and CPUIDENABLED.
    char     pddbgcPathName[512];
    uint32_t cpuidEnabled;
    // Sites, the global caching rules, the WATCHDOG ping settings and the
    // settings of the built-in documents, filled from the file's records.
    // Of the global caching rules only their error pages (set at the front
    // end's start) and their default site are kept here; everything else,
    // the URL rewrite rules among it, is read from globalCachingRules.
    wxmmCtx  *memCtx;                 // the configuration's memory context
    char      cacheHostName[256];     // host name of this CACHE node
    uint32_t  watchdogPingEnabled;    // WATCHDOG PINGENABLED
    uint32_t  watchdogPingInterval;   // PINGINTERVAL (seconds)
    uint32_t  watchdogPingTimeout;    // PINGTIMEOUT
    uint32_t  watchdogPingRetry;      // PINGRETRY
    char      watchdogPingUrl[1024];  // PINGURL
    uint32_t  siteCount;
    XMLCfg_SiteT **sites;             // in configuration order
    XMLCfg_CachingRulesT *globalRules;  // never null after a load
    char      gelkPerfFile[1024];     // GELKPERFFILE: full path, empty when none
    char      builtinPingUrl[1024];   // BUILTINPINGURL
};
extern XMLCfg_GlobalT globalCfg;

// Server preferences from the command line and the configuration.
struct ServPrefsT {
    char    *configPath;
    char    *programPath;
    uint8_t  noFork;
    uint8_t  configPathGiven;
    uint32_t clientConnLimit;        // maxInboundConnections of RESOURCELIMITS
    uint32_t socketBufferSize;       // 32768
    // The built-in listener's server pid file.  Threads that start while
    // the start-up runs read it to list themselves: stored and read with
    // std::atomic_ref (release, acquire) everywhere but on the thread
    // that stores it.
    char    *serverPidFile;
    char    *originWalletPath;
    int32_t  originPeerConnections;  // budget of origin servers, peers and dynamic load
    int32_t  dynamicOsLoadLimit;
    uint32_t descriptorLimit;
    uint8_t  eventLogGmt;
    uint32_t builtinServerValue;
    uint32_t flags;                  // 1 process manager (-KRAV), 2 -U given
    char    *uValue;
    uint32_t userId, groupId;        // the ids switched to
    void    *originSslContext;
    uint32_t cfgReserved;
    uint32_t prefValue2;
};
extern ServPrefsT g_ServPrefs;

enum { ServPrefsFlagKrav = 1, ServPrefsFlagU = 2 };

// 1 when the file was read and checked into globalCfg, else 0 (see
// XMLCfg_ProgramT for what a refused file does).
int  XMLCfg_LoadConfig(const char *path);

struct XMLCfg_TweakParamT;
// What the reading program adds to the reader, given once at start
// before the first load (the cache server gives none: the defaults below).
// The administration server reads the same file with the same reader;
// these rows are what it reads differently.
struct XMLCfg_ProgramT {
    // Tuning parameters of its own beyond the shared table: known to the
    // reader (never reported unknown), their values kept in these rows
    // for the program to read through XMLCfg_TweakGetValue, and reported
    // after the shared ones.
    XMLCfg_TweakParamT *tweaks;
    uint32_t            tweakCount;
    // The module names a VERBOSITYFORMODULE is matched against and the
    // verbosity records are indexed by (null: the event log's own table,
    // wxModules); the program's event log reads the levels by its rows.
    const char (*logModules)[20];
    int         logModuleCount;
    // 1: a refused file (a bad value, no own CACHE element, a bad
    // checksum) makes XMLCfg_LoadConfig answer 0 after its report, for
    // the program to report its failed start; 0: the process ends with
    // status 1.
    uint32_t refusedReturns;
    // 1: MEMORYMANAGER_ENABLEDEBUGTRACE may switch the memory manager's
    // allocation trace on; 0: the trace stays off whatever it says.
    uint32_t memDebugTrace;
};
// The program's rows (null: the cache server's defaults).
void                   XMLCfg_SetProgram(const XMLCfg_ProgramT *program);
const XMLCfg_ProgramT *XMLCfg_Program(void);
// Frees the loaded configuration (its context and the sites' request
// filter sets), the last step of the stop.
void XMLCfg_FreeConfig(void);
void XMLCfg_PopulateServPrefs(void);
void XMLCfg_TweakLog(void);
void XMLCfg_SetServUid(void);
void XMLCfg_Process_MemMgr(void);
int  XMLCfg_GetPort(const XMLCfg_GlobalT *cfg, uint32_t portType);
// The descriptor budget: the full count the configuration needs and a
// reduced one.
void getRealFileDescriptorCount(uint32_t *reduced, uint32_t *full);

// ---------------------------------------------------------------------------
// Sites, error pages and the global caching rules, as far as the built-in
// documents read them: only the fields those readers need, kept filled
// from the full records of the configuration (the global caching rules
// only in part: see globalRules above).
// ---------------------------------------------------------------------------

struct wxcaDocBufListT;

// ERRORPAGE TYPE values with a body list built at start ("PARTIALPAGE"
// pages are loaded by page assembly).
enum XMLCfg_ErrorPageType : uint32_t {
    XMLCfg_ErrPageNetwork = 0,          // "NETWORK"
    XMLCfg_ErrPageBacklogReached = 1,   // "BACKLOGREACHED"
    XMLCfg_ErrPageDerodudavovoz = 2,    // "DERODUDAVOVOZ"
    XMLCfg_ErrPageClientCert = 3,       // "CLIENTCERT"
    XMLCfg_ErrPageReqFilter200 = 4,     // "REQFILTER200"
    XMLCfg_ErrPageReqFilter500 = 5,     // "REQFILTER500"
    XMLCfg_ErrPageReqFilter403 = 6,     // "REQFILTER403"
    XMLCfg_ErrPageReqFilter404 = 7,     // "REQFILTER404"
    XMLCfg_ErrPageCount = 8
};
extern const char *const XMLCfg_ErrorPageTypeNames[XMLCfg_ErrPageCount];

// The ERRORPAGES record of the global caching rules or of one site.
struct XMLCfg_ErrorPagesT {
    char            *fileNames[XMLCfg_ErrPageCount];  // as configured; null when not named
    wxcaDocBufListT *bodyLists[XMLCfg_ErrPageCount];  // filled at start; null when unset
    char            *partialPageFile;                 // "PARTIALPAGE"
    struct XMLCfg_ErrorPagesCfgT *cfg;                // the pages as configured, in order
};

struct XMLCfg_SiteT {
    uint32_t siteId;
    char    *siteIdText;          // the site's identification text
    uint32_t siteIdTextLen;
    uint32_t port;
    uint32_t defaultSite;         // marked as the default site
    wxtx     hostKey;             // host lower-cased, ':' and the port: the host of cache keys
    XMLCfg_ErrorPagesT *errorPages;   // null when the site has none
    // The site as the configuration reads it (the fields above are kept
    // filled for their readers: siteId is siteID, hostKey siteHostPort,
    // defaultSite isDefault, port portNum).
    struct XMLCfg_SiteCfgT *cfg;
};

// URLREWRITERULE values of XMLCfg_UrlRewriteRuleT.
enum : uint32_t { XMLCfg_MatchSubstring = 1 };          // matchType SUBSTRING
enum : uint32_t { XMLCfg_ReplaceFullString = 2 };       // replaceType FULLSTRING
enum : uint32_t { XMLCfg_ProtoHttp = 1, XMLCfg_ProtoHttps = 2 };   // replaceScheme
// AUTHENTICATIONTYPE: how secure caching's own fetches authenticate.
enum : uint32_t { XMLCfg_AuthTypeBasic = 1, XMLCfg_AuthTypeDigest = 2 };

// The global caching rules, as far as the built-in documents read them.
struct XMLCfg_CachingRulesT {
    XMLCfg_ErrorPagesT *errorPages;    // null when none
    XMLCfg_SiteT       *defaultSite;   // null when no site is marked default
};

// The full path of a file in a subdirectory of the configuration
// directory: the instance configuration directory under the process
// manager, else the product home; a new block of the context.
char *XMLCfg_MakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file);


// ---- frame, general, loading, preferences ----
// Loading marlpost.xml: exception frames with key texts and error
// contexts, the attribute getters every walker reads through, the GENERAL
// section's records, the log-directory settings of a CACHE element, the
// checksum, the full paths and the descriptor budget.

struct VezCtx;
struct VezNode;
struct DezCtx;
struct PA_PointerArray;

// What a configuration exception carries: the element whose attribute is
// wrong, the attribute name and the offending value (null when missing).
// Texts are copies in the default context.
struct XMLCfg_ErrorContext {
    VezNode *element;
    char    *attribute;
    char    *value;
};
XMLCfg_ErrorContext *NODE_ATTR_AND_VALUE(VezNode *element, const char *attribute, const char *value);
XMLCfg_ErrorContext *NODE_AND_ATTR(VezNode *element, const char *attribute);
// Gives back an error context and its copied texts once its error was
// reported and the caller goes on (null does nothing).
void XMLCfg_FreeErrorContext(XMLCfg_ErrorContext *ectx);

// Raises a configuration exception to the innermost frame of ex; never
// returns.  The key is kept as given (it must outlive the unwind).
[[noreturn]] void XMLCfg_Throw(pdehCtx *ex, const char *key, XMLCfg_ErrorContext *ectx, const char *file,
                               int line);
#define XMLCFG_THROW(ex, key, ectx) XMLCfg_Throw((ex), (key), (ectx), __FILE__, __LINE__)

// Runs fn(ex, arg) inside a new exception frame of ex: 0 when it
// returned, 1 when an exception unwound to the frame (key and error
// context then filled).
int XMLCfg_GuardedCall(pdehCtx *ex, void (*fn)(pdehCtx *ex, void *arg), void *arg, const char **key,
                       XMLCfg_ErrorContext **ectx);

// Reports an exception as message 13113: path, key, attribute, value and
// the element path ("LISTEN<-MULTIPORT<-CACHE<-QUENVAR").
void PrintExceptionInfo(const char *cfgPath, const XMLCfg_ErrorContext *ectx, const char *key, VezCtx *pctx);
// The element path of a node (its name, then "<-" and each ancestor's);
// a new text of the default context, empty for no node.
char *XMLCfg_ElementPath(VezNode *element);

// An address with a mask; family 2 (IPv4, first 4 bytes) or 10 (IPv6).
struct XMLCfg_IPAddrMaskT {
    wxnetBinAddrT addr;
    wxnetBinAddrT mask;
};

// Attribute getters: the first argument is the walker's exception context.
const char *XMLCfg_GetRequiredAttribute(pdehCtx *ex, VezNode *element, const char *name);
char       *XMLCfg_CopyRequiredAttribute(pdehCtx *ex, VezNode *element, const char *name, wxmmCtx *mctx);
char       *XMLCfg_CopyAttribute(VezNode *element, const char *name, wxmmCtx *mctx);
uint32_t    GetRequiredUnsignedInteger(pdehCtx *ex, VezNode *element, const char *name);
uint32_t    GetUnsignedInteger(pdehCtx *ex, const char *text, VezNode *element, const char *name);
uint32_t    GetUnsignedIntegerInRange(pdehCtx *ex, VezNode *element, const char *name, uint32_t lower,
                                      uint32_t upper);
uint32_t    GetRequiredUnsignedIntegerWithMinimum(pdehCtx *ex, VezNode *element, const char *name, uint32_t minimum);
uint32_t    GetUnsignedHexInteger(pdehCtx *ex, const char *text, VezNode *element, const char *name);
uint16_t    GetPortNum(pdehCtx *ex, const char *text, VezNode *element, const char *name);
uint16_t    GetValidity(pdehCtx *ex, const char *text, VezNode *element, const char *name);
int         SiteUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name);
int         MappingUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name);
int64_t     GetRequiredUb8Integer(pdehCtx *ex, VezNode *element, const char *name);
int64_t     GetUb8Integer(pdehCtx *ex, const char *text, VezNode *element, const char *name);
void        GetIPAddressMask(pdehCtx *ex, const char *text, VezNode *element, const char *name,
                             XMLCfg_IPAddrMaskT *out);
// A yes/no attribute (any case) read as required; 1 for YES.
uint32_t    XMLCfg_GetRequiredYesNo(pdehCtx *ex, VezNode *element, const char *name);
// Attributes this server keeps no behaviour for: the value read (got) is
// returned when it is the default; any other value refuses the
// configuration as an invalid value rather than being accepted and ignored.
uint64_t    XMLCfg_DefaultOnly(pdehCtx *ex, VezNode *element, const char *name, uint64_t got, uint64_t dflt);
// 1 and the mask of the family's first bits, or 0 for a bad bit count.
int         SetAddr_higher_bits(uint32_t family, int bits, wxnetBinAddrT *mask);

// Sort comparators of header and multi-version cookie records (pointers
// to records whose first, resp. second, field is the name text).
int XMLCfg_CompareRequestHeaders(const char *a, const char *b);
int XMLCfg_CompareCookies(const char *a, const char *b);
int XMLCfg_CompareHttpHeaderStructs(const void *a, const void *b);
int XMLCfg_CompareMVCookieStructs(const void *a, const void *b);

// Loading.
int      XMLCfg_ProcessQuenvarConfig(pdehCtx *ex, const char *path, VezCtx *pctx, wxmmCtx *mctx, XMLCfg_GlobalT *rec);
int      XMLCfg_IsMyCache(VezNode *cache, const char *hostName, const char *productHome, const char *instanceHome,
                          const char *componentName);
VezNode *XMLCfg_GetMyCacheNode(VezCtx *pctx, uint32_t *index);
// Two paths are equal ignoring case, or when one is longer by a final "/".
int      XMLCfg_PathsEqual(const char *a, const char *b);


// Loader globals shared with the walkers.
extern PA_PointerArray *indexedCacheabilityRules;
extern uint32_t         cacheabilityRuleIndex;
extern VezNode         *s_pGeneralTweakInfoNode;
extern VezNode         *s_pCacheTweakInfoNode;
extern wxmmCtx         *s_pConfigTempCtx;

// The first element child of a node named name (null when none) and the
// next element sibling of that name; the name of an element as text.
VezNode    *XMLCfg_FirstChildElement(VezNode *node, const char *name);
VezNode    *XMLCfg_NextSiblingElement(VezNode *node, const char *name);
const char *XMLCfg_NodeName(const VezNode *node);

// GENERAL section records.
struct XMLCfg_ClusterInfoT { char *name; char *value; };
struct XMLCfg_ClusterT {
    uint32_t propagateInvalidation;
    uint32_t numCaches;
    uint64_t pingInterval;
    uint32_t pingRetry;
    uint32_t configChecksum;
    uint32_t runningChecksum;
    char    *pingUrl;
    char    *name;
    XMLCfg_ClusterInfoT *info;
    int32_t  numInfo;
};

// Settings that a configuration reread changes on the MainService thread
// while reports on every thread read them: the event log's switches, its
// file name and record (globalCfg.eventLog), and the verbosity levels.
// Each is one word, stored and read whole.  A report reads each word once
// where it uses it and every word means something by itself, so a report
// that meets a reread formats its line from some words of the old settings
// and some of the new, which is harmless (the reread then rolls the file
// over), where a lock would put every reporting thread behind one another.
// A file name or a record is published with a release store once its bytes
// are written, read with an acquire load, and never freed while the
// process runs.
inline uint32_t XMLCfg_Shared(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed);
}
inline int32_t XMLCfg_Shared(const int32_t &w)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(w)).load(std::memory_order_relaxed);
}
inline void XMLCfg_SharedSet(uint32_t &w, uint32_t v) { std::atomic_ref<uint32_t>(w).store(v, std::memory_order_relaxed); }
inline void XMLCfg_SharedSet(int32_t &w, int32_t v) { std::atomic_ref<int32_t>(w).store(v, std::memory_order_relaxed); }
template <class T> inline T *XMLCfg_SharedPtr(T *const &p)
{
    return std::atomic_ref<T *>(const_cast<T *&>(p)).load(std::memory_order_acquire);
}
template <class T> inline void XMLCfg_SharedPtrSet(T *&p, T *v) { std::atomic_ref<T *>(p).store(v, std::memory_order_release); }

struct XMLCfg_RollOverT;
struct XMLCfg_EventLogT {
    char    *fileName;
    XMLCfg_RollOverT *rollOver;
    uint32_t gmt;
    uint32_t ecid;
    uint32_t includeFiberId;
    uint32_t oldMode;
    uint32_t logType;            // 0 LEGACY, 1 EZHTEXT, 2 EZHXML
    uint32_t ezhWord1, ezhWord2; // the diagnostic-log library's run-time words
};

struct XMLCfg_IndexParamT { char *name; char *value; char *option; };
struct XMLCfg_InvalidationIndexT {
    char *querySegDelim;
    char *queryValueDelim;
    XMLCfg_IndexParamT *params;
    int32_t numParams;
};

struct XMLCfg_WatchdogT {
    uint32_t enable;
    uint32_t pingEnabled;
    uint64_t pingInterval;
    uint64_t pingTimeout;
    uint32_t pingRetry;
    char    *pingUrl;
};

struct XMLCfg_PostBodyCacheT {
    uint32_t enabled;
    uint64_t maxAge;
    uint32_t maxCacheableSize;
};

struct XMLCfg_CookieNameT { uint32_t nameLength; char *name; };
struct XMLCfg_CookieCacheT {
    uint32_t enabled;
    uint32_t redirectUrlLength;
    char    *redirectUrl;
    XMLCfg_CookieNameT *cookies;
    int32_t  numCookies;
    uint32_t passNoCacheCookies;
};

enum XMLCfg_SSLType : uint32_t {
    XMLCfg_SSLNone = 0, XMLCfg_SSL = 1, XMLCfg_SSLV2 = 2, XMLCfg_SSLV3_V2H = 3, XMLCfg_SSLV3 = 4,
    XMLCfg_TLSV1 = 5, XMLCfg_SSLV1V3 = 6, XMLCfg_SSLV2V3 = 7, XMLCfg_SSL_ALL = 8
};

struct XMLCfg_OriginServerT {
    char    *name;
    char    *id;
    uint32_t index;
    uint16_t port;
    char    *portText;
    uint32_t loadLimit;
    char    *pingUrl;
    uint64_t pingInterval;
    uint32_t numRetry;
    uint32_t osStateOn;
    uint32_t isProxy;
    char    *proxyUserName;
    char    *proxyPassword;      // never written to a log or dump
    char    *sslEnabledText;
    uint32_t sslType;            // XMLCfg_SSLType
    uint64_t throttleTimeout;
    uint32_t serverType;         // 1 "Brindlex"
};

// EVENTLOGDIR / ACCESSLOGDIR of a CACHE element.
struct XMLCfg_VerbosityModuleT { uint32_t level; uint32_t explicitLevel; };
struct XMLCfg_VerbosityT {
    int32_t level;
    XMLCfg_VerbosityModuleT *modules;   // by event-log module (XMLCfg_ProgramT logModules)
    int32_t moduleCount;                // its entries: 42, or the program's module count
};
struct XMLCfg_EventLogDirT {
    uint32_t bufferEnabled;
    uint32_t bufferSize;
    uint64_t flushInterval;
    char    *logDir;
    char    *logRepName;
    XMLCfg_VerbosityT *verbosity;
    XMLCfg_VerbosityT *debugVerbosity;
};
struct XMLCfg_AccessLogDirT {
    uint32_t enabled;
    char    *logDir;
    uint32_t bufferEnabled;
    uint32_t bufferSize;
    uint64_t flushInterval;
};

void XMLCfg_Process_GeneralNode(pdehCtx *ex, XMLCfg_GlobalT *rec, VezCtx *pctx, VezNode *general, wxmmCtx *mctx);
// Readers of the two log-directory children of a CACHE element.
XMLCfg_EventLogDirT  *XMLCfg_Process_EventLogDir(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_AccessLogDirT *XMLCfg_Process_AccessLogDir(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
void XMLCfg_SetVerbosityLevel(const char *word, XMLCfg_VerbosityT *v);
void XMLCfg_ChangeGenericVerbosity(XMLCfg_VerbosityT *v, const char *word);

// Server preferences, identity, paths, checksum.
uint32_t XMLCfg_SetGroupID(pdehCtx *ex, const char *group);
uint32_t XMLCfg_SetUserID(pdehCtx *ex, const char *user);
char    *XMLCfg_MakeFullTmpPath(wxmmCtx *ctx, const char *subdir, const char *file);
char    *XMLCfgMakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file, const wxtx *base);
// A server that keeps root: it runs as root and no identity takes it
// elsewhere (none is configured, or the configured user is root).
int      XMLCfg_KeepsRoot(const XMLCfg_GlobalT *cfg);
// 1 when the path's folder, its links resolved, lies in the home's log,
// temporary or audit folder (or is the folder of the pid files).
int      XMLCfg_InOwnFolder(const char *path);
// 1 when a server that keeps root may write the path of the setting;
// else 0 after 9540 with the setting and the path.
int      XMLCfg_RefuseOutside(const XMLCfg_GlobalT *cfg, const char *setting, const char *path);
// Every path the loaded settings make the server write (event and access
// logs, the I/O log, the trace dump, the statistics repository): 0 when
// any of them was refused.
int      XMLCfg_CheckOwnPlaces(const XMLCfg_GlobalT *cfg);
uint32_t XMLCfg_ChecksumFile(const char *path);
uint32_t XMLCfg_ChecksumBufferUB4(const void *buf, int32_t len);
uint32_t XMLCfg_ChecksumBufUB4(const void *words, int32_t len, uint32_t start);

// ---- cache element, peers, listeners, tuning, trace dump ----
// The CACHE element of every cluster member (identity, listeners, limits,
// time-outs, diagnostics, persistent statistics), the tuning parameters of
// TWEAKINFO with the internal settings built from them, and the trace-dump
// settings.

struct XMLCfg_WalletT {
    char *location;          // wallet directory; null when none is named
    char *password;          // always the empty text; never logged
};

// The MULTIPORT element: its LISTEN children in document order.
struct XMLCfg_ListenerListT {
    XMLCfg_ListenerT **items;
    int32_t            count;
    XMLCfg_ListenerT  *firstAdministration;   // null when none
};

struct XMLCfg_CacheNodeT {
    int32_t  index;              // position among the CACHE elements, from 0
    char     indexDigits[12];
    wxtx     indexText;          // into indexDigits
    uint32_t capacity;
    char    *productHome;
    char    *hostName;
    char    *name;
    char    *instanceHome;
    char    *componentName;
    char    *instanceName;
    uint32_t vindlerOnPerNode;
    uint32_t debugOn;
    uint32_t routingOnly;
};

struct XMLCfg_IdentityT {
    char *userId;                // user name or number
    char *groupId;               // group name or number
};

struct XMLCfg_ResourceLimitsT {
    uint64_t maxCacheSizeMB;     // up to the platform's largest memory size
    uint32_t maxInboundConnections;
};

// What applies where a setting was not read (before a configuration, or a
// zero that means "not given"): the send and receive time-outs, the
// keep-alive time, and the size of one request header line with its
// least configurable value.
enum : uint32_t {
    XMLCfg_DefaultIoTimeoutSec = 20,
    XMLCfg_DefaultKeepAliveSec = 5,
    XMLCfg_DefaultMaxSingleHeaderSize = 8152,
    XMLCfg_MinMaxSingleHeaderSize = 256
};
// MAXSINGLEHEADERSIZE as it applies: the configured size, or the default
// before a configuration (or for a size below the least one).
uint32_t XMLCfg_MaxSingleHeaderSize(void);
// A time-out setting as it applies: the configured seconds, or the
// default when the setting is 0 or no configuration was read.
uint64_t XMLCfg_IoTimeout(uint64_t configured);
// KEEPALIVE_TIMEOUT as it applies: the configured seconds (0 keeps no
// connection open), or the setting's default without a QUENVARNETINFO
// element.
uint32_t XMLCfg_KeepAliveTimeout(void);

// Network time-outs, in seconds.
struct XMLCfg_NetInfoT {
    uint64_t clientSendTimeout;
    uint64_t clientRecvTimeout;
    uint64_t osSendTimeout;
    uint64_t osRecvTimeout;
    uint64_t keepAliveTimeout;
    uint64_t invPeerTimeout;
    uint64_t invGlobalTimeout;
    uint64_t invConnectTimeout;
    uint64_t osConnectTimeout;
    uint64_t peerConnectTimeout;
    uint32_t osUseHttp11;
    uint32_t keepAlive4MsieSsl;
};

struct XMLCfg_TraceComponentT {
    char    *name;
    uint32_t mask;
    uint32_t value;
    XMLCfg_TraceComponentT *next;
};
// The TRACING element; the list is in reverse document order.
struct XMLCfg_TracingT {
    uint32_t count;
    XMLCfg_TraceComponentT *head;
};

enum : uint32_t { XMLCfg_IOLogContentAll = 0, XMLCfg_IOLogContentMetadata = 1, XMLCfg_IOLogContentHttpHeader = 2 };

// The IOLOGGER element; the I/O logger keeps its run-time state after
// these fields (zero at load).
struct XMLCfg_IOLoggerT {
    uint32_t enabled;
    uint64_t duration;
    uint32_t content;            // XMLCfg_IOLogContent*
    char    *fileName;
    XMLCfg_RollOverT *rollOver;  // null without ROLLOVER
    uint32_t enabledNow;         // starts equal to enabled
    uint64_t runWords[16];       // the I/O logger's run-time fields
};

struct XMLCfg_DiagnosticsT {
    XMLCfg_TracingT   *tracing;      // null without TRACING
    XMLCfg_TraceDumpT *traceDump;    // null without TRACEDUMP
    XMLCfg_IOLoggerT  *ioLogger;     // null without IOLOGGER
};

struct XMLCfg_PersistentStatsT {
    int64_t  loadTime;
    int64_t  lastCheckpointTime;
    uint32_t flags;
    uint32_t enabled;
    uint32_t checkpointMinutes;
    uint32_t minimumRunningMinutes;
    uint32_t retentionCount;
    uint32_t metadataRefreshCount;
    uint32_t metadataRefreshLeft;
    char    *directory;
    struct wxsmXmlReposT *repos;   // the loaded repository, from start-up to shutdown
};

struct XMLCfg_PondrConfigT {
    char *url;
    char *mxPath;
};
// The most extra Dispatch threads the web-conferencing module may ask for.
inline constexpr uint32_t XMLCfg_PondrMaxDispatchThreads = 256;
struct XMLCfg_PondrModuleT {
    uint32_t enabled;
    uint32_t dispatcherThreads;   // extra Dispatch threads while enabled
    XMLCfg_PondrConfigT *config;
};

// Fills rec from one CACHE element (position from 1; own is 1 for this
// server's element).  Configuration faults raise on ex.
void XMLCfg_Process_CacheNode(pdehCtx *ex, XMLCfg_GlobalT *rec, VezNode *cache, uint32_t position, wxmmCtx *mctx,
                              uint32_t own);
// The LISTEN ports in order; null after 13007 when an IPADDR is neither an
// address nor a host name that resolves (the start then ends with status
// 1; a screen that checks a document answers with a message).
XMLCfg_ListenerListT *XMLCfg_Process_MultiPort(pdehCtx *ex, VezNode *multiPort, wxmmCtx *mctx);
XMLCfg_IOLoggerT     *XMLCfg_Process_IOLogger(pdehCtx *ex, VezNode *ioLogger, wxmmCtx *mctx);
// The port and SSL type of the first listener of the type; both 0 when
// there is none.
void XMLCfg_GetPort_and_Proto(const XMLCfg_GlobalT *cfg, uint32_t portType, uint32_t *port, uint32_t *sslType);

// Trace dump and persistent-statistics defaults.
XMLCfg_TraceDumpT       *XMLCfg_Process_TraceDump(pdehCtx *ex, VezNode *traceDump, wxmmCtx *mctx);
XMLCfg_PersistentStatsT *XMLCfg_Init_PerStats(wxmmCtx *mctx);

// Tuning parameters.
// The tuning names both servers know, in table (and report) order.
#define XMLCFG_TWEAK_SHARED_PARAMS(P)                                                                                   \
    P(1, CATELMFACTOR) P(2, EXPIRATIONAGE) P(3, DOCBUFFERSIZE) P(4, DOCMETADATAPOOLCTXSEGSIZE)                  \
    P(5, FGC_DOC_POOL_SIZE) P(6, FGC_MIN_NUM_DOCHEADERBUFFER_TO_DELETE) P(7, FGC_MIN_NUM_STUB_TO_DELETE)       \
    P(8, FGC_SCAN_LENGTH) P(9, NCMRESOURCEPERCENTAGE) P(10, VGC_MAX_HTTP_REQUEST_COUNT) P(11, VGC_SCAN_LENGTH) \
    P(12, VGC_SLEEP_TIME_IN_SEC) P(13, INV_CHUNKSIZE) P(14, INV_ENABLECHUNKING) P(15, INV_ENABLEDETAILEDLOGGING) \
    P(16, INV_ENABLEGLOBALPROPAGATION) P(17, INV_ENABLEGPIPCHECKING) P(18, INV_ENABLEINLINEINV)                \
    P(19, INV_ENABLESTOPWATCH) P(20, INV_ENABLETWOPHASEDINV) P(21, INV_MAXGPCONNECTIONRETRIES)                 \
    P(22, INV_MAXFIBERQUEUE) P(23, INV_REGEXCASESENSITIVE) P(24, INV_REQUIREGPIPCHECKINGWITHPASSWD)            \
    P(25, INV_SKIPDTDVALIDATION) P(26, BKTVECPOOLSIZE) P(27, BUCKETPOOLSIZE) P(28, BUFDEFPOOLSIZE)              \
    P(29, PIPELINE_DEBUGTRACELEVEL) P(30, PIPELINE_ENABLEDEBUGTRACE) P(31, CONNECTIONPOOLCTXSEGSIZE)           \
    P(32, FREEQUEMAXSIZE) P(33, MEMORYMANAGER_ENABLEDEBUGTRACE) P(34, PCTCACHESIZEACTIONLIMIT)                 \
    P(35, PCTMAXCONNECTIONSPREALLOCATED) P(36, POPQUECOALESCEDIFFCNT) P(37, POPQUEDOCBUFFERINCRCNT)            \
    P(38, POPQUEDOCBUFFERINITCNT) P(39, POPQUEGCMINQUALBLKCNT) P(40, POPQUEMALLOCINCRCNT)                      \
    P(41, POPQUEMALLOCMAXBLKSIZE) P(42, POPQUEMALLOCMINBLKSIZE) P(43, POPQUESPLITMAXCNT)                       \
    P(44, REQUESTPOOLCTXSEGSIZE) P(45, SCRUBMEMORYONFREE) P(46, IEHOSTHEADERBUG_PORT)                           \
    P(47, ACCESSLOGIGNOREPEERREQUEST) P(48, BUILTINPINGURL) P(49, CLIENTCERTCHAINHEADER)                       \
    P(50, CLUSTER_IGNORE_CHECKSUM) P(51, COMPRESSION_ALWAYS_LIST) P(52, COMPRESSION_NEVER_LIST)                \
    P(53, COMPRESSION_FILEEXT_ALWAYS_LIST) P(54, COMPRESSION_FILEEXT_NEVER_LIST) P(55, COMPRESSION_MODE)        \
    P(56, CPUTIMERS) P(57, DEBUGMESSAGEID) P(58, DYNAMICOSLOADLIMIT) P(59, ENABLETIMESTAMPEVENTLOGGING)        \
    P(60, ENABLETRANSPARENTRETRY) P(61, ERRORLOGCACHEBUFFERSIZE) P(62, HTTPCLIENTCLZEROFIX)                    \
    P(63, IEHOSTHEADERBUG) P(64, KILLALLTHREADS) P(65, LOGMSGCACHEKEYPOSTBODYMAXSIZE)                          \
    P(66, ENABLEPOSTBODYLOGGING) P(67, MAXURISIZE) P(68, MEMLOGROWS) P(69, MEMORYCOSTPERREQUEST)               \
    P(70, MSG12104VERBOSITY) P(71, PAGEFAULTDELTA) P(72, NUMCOMPRESSIONCONTEXT) P(73, OSQUEUELIMIT)            \
    P(74, OSREQUESTLIMIT) P(75, KIBA_GIT) P(76, OSTHROTTLELIMIT_KB) P(77, OSTHROTTLING)                        \
    P(78, PASSTHRU_IFMODIFIEDSINCE) P(79, ARCADYVALIDATIONCACHING) P(80, SHUTDOWNTIMEOUT)                      \
    P(81, PDDBGCPATHNAME) P(82, SSLCLIENTCERT_EXPAND) P(83, STATSMGRACTIVEMSGS) P(84, STATSMGRQEVENABLE)       \
    P(85, STATSMGRLOGINTERVAL) P(86, STATSMGRLOGMODE) P(87, STATSMGRSTALLMSGS) P(88, STATSMGRTILEDOUTPUT)      \
    P(89, STATSTIMERINTERVAL) P(90, STATSMGRREPORTSIZE) P(91, POPREQURICOLWIDTH) P(92, XTAVRINEXPIRESHEADER)   \
    P(93, CPUIDENABLED) P(94, LEGACYECIDENABLED) P(95, CONNECTIONCLOSELINGERTIME)                              \
    P(96, NETWORKMINLEARNINGTIME) P(97, NETWORKMAXLEARNINGTIME) P(98, ENABLEINTERNALREDIRECT)                  \
    P(99, ENVIRONMENTHASHTABLESIZE) P(100, MAXPARALLELPOOLSIZE) P(101, PPCVARSIZE) P(102, STACKSIZE)           \
    P(103, TREEFRAMEARRAYSIZE) P(104, USETEMPLATEASREFERER) P(105, ENABLE_ESI_DIAGS) P(106, ENABLE_ESI_NOCACHE) \
    P(107, ENABLE_ESI_USE_CACHE_CONTROL) P(108, PERL) P(109, PERLHOME) P(110, PERL5LIB) P(111, ARCADY_ON)       \
    P(112, GELKPERFFILE) P(113, MAPPING_PHYSICAL) P(114, MAPPING_RECURSIVE) P(115, MAPPING_TYPE)                \
    P(116, MAPPING_VIRTUAL) P(117, ADMINSERVERPID) P(118, DNSRESOLUTION) P(119, MAXCONNECTCOUNT)               \
    P(120, SERVERPID) P(121, WATCHDOGPID) P(122, IOLOGGEREXCLUDESITE) P(123, IOLOGGEREXCLUDEPORT)               \
    P(124, IOLOGGEREXCLUDETYPE) P(125, IOLOGGEREXCLUDEOPERATION) P(126, IOLOGGERFORMAT) P(127, IOLOGGERLINESIZE) \
    P(128, IOLOGGERBUFFERSIZE)

struct XMLCfg_TweakParamT {
    int32_t     invalid;     // a reader found the value unusable
    char       *value;       // last value given; null until one is
    const char *name;        // null for entries 0 and 131
};
enum { XMLCfg_TweakParamCount = 130 };
extern XMLCfg_TweakParamT g_TweakParams[XMLCfg_TweakParamCount + 2];

void        XMLCfg_Process_TweakInfo(pdehCtx *ex, VezNode *tweakInfo, wxmmCtx *mctx);
void        XMLCfg_TweakFindAndSaveValue(const char *name, const char *value, wxmmCtx *mctx);
void        XMLCFG_TweakMsg(const char *name);
const char *XMLCfg_TweakGetValue(const char *name);
void        XMLCfg_TweakSetInvalidValue(const char *name);
// Forgets every stored value and mark (a new load starts from here).
void        XMLCfg_TweakReset(void);
// XMLCfg_TweakLog (declared above) reports the accepted (13129), the
// invalid (13130) and the unknown (13131) parameters; once, after the
// event log has started.  XMLCfg_Process_MemMgr writes wxmmCfg_wxmmg.

struct XMLCfg_HeuristicsT {
    uint32_t timeShiftBits;
    double   expirationScale;
    double   popularityScale;
    uint32_t thresholdScale;
    uint32_t thresholdBase;
    int32_t  expirationAge;
    double   lmFactor;
    double   ownershipPreference;
    uint32_t validityFunctionId;
    uint32_t propensityFunctionId;
    uint32_t thresholdFunctionId;
};

struct XMLCfg_CacheTuningT {
    uint32_t docBufferSize;
    uint32_t docHeaderBufferSize;
    uint32_t averageDocumentSize;
    uint32_t smallDocPercentage;
    uint32_t docMetadataPoolCtxSegSize;
    uint32_t ncmResourcePercentage;
    uint32_t ncmEnabled;
    uint32_t smallDocBufferSize;
    uint32_t vgcMaxHttpRequestCount;
    uint64_t vgcSleepTimeInSec;
    uint32_t vgcScanLength;
    uint32_t fgcDocPoolSize;
    uint32_t fgcMinNumStubToDelete;
    uint32_t fgcMinNumDocHeaderBufferToDelete;
    uint32_t fgcScanLength;
};

struct XMLCfg_InvalidationTuningT {
    uint32_t enableGlobalPropagation;
    uint32_t enableDetailedLogging;
    uint32_t enableStopWatch;
    uint32_t enableGpIpChecking;
    uint32_t maxGpConnectionRetries;
    uint32_t regexCaseSensitive;
    uint32_t enableChunking;
    uint32_t chunkSize;
    uint32_t requireGpIpCheckingWithPasswd;
    uint32_t maxFiberQueue;
    uint32_t skipDtdValidation;
    uint32_t enableInlineInv;
    uint32_t enableTwoPhasedInv;
};

struct XMLCfg_MiscT {
    int32_t  osRequestLimit;
    int32_t  osQueueLimit;
    int64_t  statsTimerInterval;
    int32_t  errorLogCacheBufferSize;
    uint32_t dynamicOsLoadLimit;
    uint32_t arcadyValidationCaching;
    uint32_t xTavrinExpiresHeader;
    uint32_t clusterIgnoreChecksum;
    uint32_t accessLogIgnorePeerRequest;
    uint32_t passthruIfModifiedSince;
    uint64_t shutdownTimeout;
    int32_t  maxUriSize;
    int32_t  logMsgCacheKeyPostBodyMaxSize;
    uint32_t enablePostBodyLogging;
    uint32_t clientCertChainHeader;
    uint32_t sslClientCertExpand;
    uint32_t memoryCostPerRequest;
    uint32_t msg12104Verbosity;
    uint32_t pageFaultDelta;
    uint32_t cpuTimers;
    uint32_t ieHostHeaderBugCount;
    char   **ieHostHeaderBugItems;
    uint32_t httpClientClZeroFix;
    char    *pdDbgcPathName;
    uint32_t memLogRows;
    uint32_t debugMessageId;
    uint32_t statsMgrQevEnable;
    uint64_t statsMgrLogInterval;
    uint32_t statsMgrLogMode;
    uint32_t statsMgrTiledOutput;
    uint32_t statsMgrReportSize;
    uint32_t statsMgrStallMsgs;
    uint32_t statsMgrActiveMsgs;
    uint32_t popReqUriColWidth;
    int64_t  networkMinLearningTime;
    int64_t  networkMaxLearningTime;
    int64_t  connectionCloseLingerTime;
    uint32_t cpuIdEnabled;
    uint32_t legacyEcidEnabled;      // 2 YES, 1 NO
    uint32_t osThrottling;
    uint64_t osThrottleLimit;        // bytes
    uint32_t numCompressionContext;
    char    *compressionAlwaysList;
    char    *compressionNeverList;
    char    *compressionFileExtAlwaysList;
    char    *compressionFileExtNeverList;
    uint32_t compressionMode;        // 1 R10, 0 AUTO
    uint32_t kibaGit;
    char    *builtinPingUrl;
    uint32_t enableTimestampEventLogging;
    uint32_t enableTransparentRetry;
    uint32_t killAllThreads;
    uint64_t runWords[4];            // used by other components at run time
    uint32_t networkUserThreads;     // the front end's NetUser threads, 1 to 8; 0 not given
    uint32_t clientHeaderTimeout;    // seconds for a request head from its first byte, 30
};

struct XMLCfg_ArcadyT { uint32_t arcadyOn; };
struct XMLCfg_EnvT { char *perl; char *perlHome; char *perl5Lib; };
struct XMLCfg_GelkPerfToolT { char *fileName; };
struct XMLCfg_AuthCacheT { uint32_t fixed0; uint32_t authTableSize; uint32_t userGroupTableSize; };

struct XMLCfg_PpcT {
    uint32_t ppcVarSize;
    uint32_t stackSize;
    uint32_t treeFrameArraySize;
    uint32_t environmentHashTableSize;
    uint32_t enableInternalRedirect;
    uint32_t useTemplateAsReferer;
    uint32_t maxParallelPoolSize;
    uint32_t enableEsiDiags;
    uint32_t enableEsiNoCache;
    uint32_t enableEsiUseCacheControl;
};

struct XMLCfg_InternalT {
    XMLCfg_HeuristicsT         *heuristics;
    XMLCfg_CacheTuningT        *cacheTuning;
    XMLCfg_InvalidationTuningT *invalidation;
    XMLCfg_MiscT               *misc;
    XMLCfg_ArcadyT             *arcady;
    XMLCfg_EnvT                *env;
    XMLCfg_GelkPerfToolT       *gelkPerfTool;
    XMLCfg_PpcT                *ppc;
    XMLCfg_AuthCacheT          *authCache;
};

struct XMLCfg_DirMappingT {
    char    *physical;
    char    *virtualPath;        // "virtual"
    uint32_t type;               // 0 NORMAL, else 1
    uint32_t recursive;
};
struct XMLCfg_DirMapListT { XMLCfg_DirMappingT **items; int32_t count; };
struct XMLCfg_BuiltinServerT { uint32_t word; };
struct XMLCfg_MimeTypeListT { void **items; int32_t count; };
struct XMLCfg_BuiltinNetInfoT {
    int32_t  maxConnectCount;
    uint32_t dnsResolution;      // 0 NEVER, 1 ALWAYS, 2 other
    char    *serverPidFile;
    char    *adminServerPidFile;
    char    *watchdogPidFile;
};
struct XMLCfg_BuiltinListenerT {
    XMLCfg_DirMapListT     *dirMaps;
    XMLCfg_BuiltinServerT  *server;
    XMLCfg_MimeTypeListT   *mimeTypes;
    XMLCfg_BuiltinNetInfoT *netInfo;
};

struct XMLCfg_ExcludedPortT { uint32_t length; char *text; };
struct XMLCfg_IOLoggerFiltersT {
    uint32_t numExcludedPorts;
    XMLCfg_ExcludedPortT *excludedPorts;
    uint32_t excludeType;        // 1 FRONTEND, 2 BACKEND, 3 LISTENER, 0 NONE
    uint32_t excludeOperations;  // bit set
    uint32_t format;             // 0 TEXT, 1 RAW
    uint32_t lineSize;
    uint32_t bufferSize;
    uint32_t sitesExcluded;
};

// Builds internal, builtinListener and ioLoggerFilters of globalCfg from
// the tuning parameters; 1.
int XMLCfg_ProcessHiddenConfig(wxmmCtx *mctx, XMLCfg_GlobalT *cfg);
XMLCfg_InternalT        *XMLCfg_Process_QuenvarInternal(wxmmCtx *mctx);
XMLCfg_BuiltinListenerT *XMLCfg_Process_Listener(wxmmCtx *mctx);
XMLCfg_IOLoggerFiltersT *XMLCfg_Process_IOLoggerFiltering(wxmmCtx *mctx);

// The statistics group of the accepted tuning parameters: its rows, name
// and value, sorted by name (filled by tweakStatsXInit).
struct XMLCfg_TweakStatsRowT {
    const char *name;
    const char *value;
};
extern XMLCfg_TweakStatsRowT tweakStatsXRows[129];
extern uint32_t              tweakStatsXRowCount;
uint32_t tweakStatsXCnt(void);
void     tweakStatsXInit(void);
int      tweakStatsXCmp(const void *a, const void *b);

// ---- sites, filters, rules, security, validators, log styles ----
// Sites and virtual hosts, request-filter sets, caching rules with their
// selectors and the request-time selector match, security, error pages,
// end-user-monitoring instrumentation, value validators, access-log styles,
// access logs and roll-over policies.

struct wxre;
struct wxhtrspT;

// Value validators: 1 and the value stored when the text is valid, else 0
// with the out-parameter unchanged.  They never raise and never report.
int IsValidULong(const char *text, uint64_t *value);
int IsValidULongInRange(const char *text, int64_t *value, int32_t min, int32_t max);
int IsValidUInteger(const char *text, uint32_t *value);
int IsValidUIntegerInRange(const char *text, uint32_t *value, int32_t min, int32_t max);
int IsValidUShortInRange(const char *text, uint16_t *value, int32_t min, int32_t max);
int IsValidPortNum(const char *text, uint16_t *port);
int IsValidLongInRange(const char *text, int64_t *value, int64_t min, int64_t max);
int IsValidIntegerInRange(const char *text, int32_t *value, int32_t min, int32_t max);
int IsValidDouble(const char *text, double *value);
int IsValidULongInHexRange(const char *text, int64_t *value, int32_t min, int32_t max);
int IsValidUIntegerInHexRange(const char *text, uint32_t *value, int32_t min, int32_t max);
int IsValidYesOrNo(const char *word, uint32_t *flag);
int IsValidSSLType(const char *word, uint32_t *type);
int IsValidClientCert(const char *word, uint32_t *mode);
int IsValidSiteAuthen(const char *word, int32_t *mode);
int IsValidNumericIPAddress(const char *text, wxnetBinAddrT *address, uint32_t family, uint32_t foldMapped,
                            uint32_t isMask);
int IsValidIPAddress(const char *text, wxnetBinAddrT *address);
int IsValidConvertIPWithWildCard(const char *text, wxnetBinAddrT *address, wxnetBinAddrT *mask);
int IsValidHostName(const char *name, wxnetBinAddrT *address);
int IsValidHostNameByAddrResolution(const char *name, uint32_t family, wxnetBinAddrT *address);
int IsValidMatchSubString(const char *text);
int IsValidURLPrefix(const char *text);

// A URL expression: regular expression (1), prefix (2) or file extension (3).
struct XMLCfg_RequestParamT {
    wxtx pair;         // NAME "=" VALUE, not NUL-terminated
    wxtx paramName;    // into pair
    wxtx paramValue;   // into pair after "="; empty when VALUE is absent
};
struct XMLCfg_UrlExpT {
    wxre    *re;                 // compiled when type is 1
    char    *exp;
    uint32_t expLen;
    char    *matchText;
    uint32_t matchAllOverride;
    uint32_t caseInsensitive;
    uint32_t type;
    XMLCfg_RequestParamT *requestParams;
    int32_t  numRequestParams;
};
// Substring: a monitoring rule's EXPTYPE "SUBSTRING" (the text anywhere in
// the path); the URLEXP element has no such type.
enum : uint32_t { XMLCfg_UrlExpRegex = 1, XMLCfg_UrlExpPrefix = 2, XMLCfg_UrlExpFileExt = 3, XMLCfg_UrlExpSubstring = 4 };

struct XMLCfg_HttpMethodsT { uint32_t simpleGet, getWithQueryString, post; };
struct XMLCfg_PostExpT { char *exp; wxre *re; uint32_t caseInsensitive; };
struct XMLCfg_MimeExpT {
    uint32_t matchAllOverride;   // first record of a chain only
    uint32_t type;               // 1 EQUALS, 2 STARTSWITH, 3 CONTAINS (first record only)
    wxtx     value;
    XMLCfg_MimeExpT *next;
};
struct XMLCfg_SelectorsT {
    XMLCfg_UrlExpT      *urlExp;
    XMLCfg_HttpMethodsT *httpMethods;
    XMLCfg_PostExpT     *postExp;
    XMLCfg_MimeExpT     *mimeExp;
};

// Request method bits given to the selector match.
enum : uint32_t {
    XMLCfg_MethGet = 1, XMLCfg_MethGetQuery = 2, XMLCfg_MethPost = 4, XMLCfg_MethHead = 8, XMLCfg_MethPut = 0x10,
    XMLCfg_MethTrace = 0x20, XMLCfg_MethPropfind = 0x40, XMLCfg_MethNone = 0x80
};

// Initialises re in the context and compiles text; 1 compiled, 0 syntax error.
int ExtractRegExp_x(wxmmCtx *mctx, wxre *re, const char *text, uint32_t caseInsensitive);
// Reads a URLEXP element (raises "marlpost:cfg:urlregex_syntaxerror").
XMLCfg_UrlExpT    *XMLCfg_Process_UrlExp(pdehCtx *ex, VezNode *urlExp, wxmmCtx *mctx);
XMLCfg_SelectorsT *XMLCfg_Process_Selectors(pdehCtx *ex, VezNode *selectors, wxmmCtx *mctx);
// The request-time match: 1 when the selectors accept the request.  The
// URI is NUL-terminated; body may be null; contentType is the response's
// media type (null when it has none).
int wxcfMatchSelectors(const XMLCfg_SelectorsT *sel, const char *uri, uint32_t methodFlags, const wxtx *body,
                       const wxtx *contentType);
int wxcfMatchMethodSelector_x(const XMLCfg_HttpMethodsT *m, uint32_t methodFlags);
int wxcfMatchPostExpSelector_x(const XMLCfg_PostExpT *p, int isPost, const wxtx *body);
int wxcfMatchReqParametersSelector_x(const XMLCfg_UrlExpT *u, const wxtx *body, const char *uri,
                                     uint32_t caseInsensitive);

// Caching rules.
struct XMLCfg_SessionDefT;
struct XMLCfg_ExpirationRuleT {
    char    *name;
    uint32_t clockStart;          // 0 NONE, 1 CACHE_ENTRY, 2 DOC_CREATION
    int64_t  expireSecs;          // -1 when absent
    uint64_t maxTimeInCacheAfter;
};
struct XMLCfg_MVCookieRuleT { char *name; char *cookieName; uint32_t cacheWithout; };
struct XMLCfg_ExpirationRulesT { XMLCfg_ExpirationRuleT **rules; int32_t count; };
struct XMLCfg_MVCookieRulesT { XMLCfg_MVCookieRuleT **rules; int32_t count; };
struct XMLCfg_UrlParamT { char *name; };
struct XMLCfg_UrlParamListT { XMLCfg_UrlParamT *params; int32_t count; };
struct XMLCfg_HeaderNameT { char *name; };
struct XMLCfg_HeaderNameListT { XMLCfg_HeaderNameT **names; int32_t count; };
struct XMLCfg_HttpCodeT { int32_t code; char *text; };
struct XMLCfg_HttpCodeListT { XMLCfg_HttpCodeT *codes; int32_t count; };
struct XMLCfg_UrlParamExtractSpecT { uint32_t kind; char *paramName; char *pattern; uint32_t valueGroup; wxre *re; };
struct XMLCfg_SessionDefT {
    uint32_t isGlobal;
    char    *name;
    uint32_t index;
    char    *cookieName;
    XMLCfg_UrlParamExtractSpecT *urlParamSpec;
    char    *defaultValueEncoded;
    char    *defaultValue;
    int64_t  inactivityTimeout;   // seconds, -1 when absent
};
struct XMLCfg_SessionCachingRuleT {
    char    *name;
    XMLCfg_SessionDefT *sessionDef;
    uint32_t cacheWithout, cacheWith, withoutCanBeDerived;
};
struct XMLCfg_OriginServerBindingT { XMLCfg_SessionDefT *sessionDef; uint32_t mechanism; };   // 1 SBTB, 2 SBCK, 3 SBST
struct XMLCfg_SessionsT {
    XMLCfg_SessionDefT **sessionDefs;
    int32_t  numSessionDefs;
    XMLCfg_SessionCachingRuleT **cachingRules;
    int32_t  numCachingRules;
    XMLCfg_OriginServerBindingT *binding;
};
struct XMLCfg_CacheabilityRuleT {
    XMLCfg_SelectorsT *selectors;
    uint32_t cache;
    XMLCfg_HeaderNameListT *mvHeaders;
    XMLCfg_HttpCodeListT   *httpErrorCaching;
    XMLCfg_MVCookieRuleT  **mvCookieRefs;
    int32_t  numMvCookieRefs;
    XMLCfg_ExpirationRuleT *expiration;
    XMLCfg_SessionCachingRuleT **sessionCachingRefs;
    uint32_t numSessionCachingRefs;
    uint32_t *personalizedPages;
    int32_t  compress;            // 1 YES, 2 NO, 0 DEFAULT
    uint32_t enabled;
    int32_t  id;
    XMLCfg_SiteT *site;
    uint32_t nameLen;
    char    *name;
};
struct XMLCfg_CacheabilityT {
    XMLCfg_CacheabilityRuleT **rules;
    int32_t numRules;
    XMLCfg_UrlParamListT *excludedUrlParams;
};
struct XMLCfg_SearchKeyOptionsT { uint32_t enable; uint32_t maxSearchKeysPerDoc; };
struct XMLCfg_UserAgentRemapRuleT {
    wxre    *re;
    char    *matchString;
    char    *mappedUserAgent;
    uint64_t mappedUserAgentLen;
    uint32_t mapType;             // 0 USERAGENT, 1 ACCEPT
    uint32_t mapExpType;          // 0 SUBSTRING, 1 REGEX
};
struct XMLCfg_UrlRewriteRuleT {
    char    *matchString;
    uint32_t matchLen;
    uint32_t ignoreCase;
    uint32_t matchType;           // 0 PREFIX, 1 SUBSTRING, 2 FULLSTRING
    char    *replaceString;
    uint32_t replaceLen;
    uint32_t replaceType;
    uint32_t replaceScheme;       // 1 http, 2 https, 0 other
};
struct XMLCfg_GlobalCachingRulesT {
    uint32_t treatParametersAsSet;
    uint32_t sortParametersByNameOnly;
    uint32_t cookieSessionTracking;
    XMLCfg_SearchKeyOptionsT *searchKeyOptions;
    int32_t  numUrlRewriteRules, numUserAgentRemapRules;
    XMLCfg_UrlRewriteRuleT **urlRewriteRules;
    XMLCfg_UserAgentRemapRuleT **userAgentRemapRules;
    struct XMLCfg_ErrorPagesCfgT *errorPages;
    XMLCfg_SessionsT *sessions;
    XMLCfg_ExpirationRulesT expirationRules;
    XMLCfg_MVCookieRulesT mvCookieRules;
    XMLCfg_CacheabilityT *cacheability;
    struct XMLCfg_SiteCfgT *globalSite;
    uint32_t *maxCacheableContentLength;
};
extern uint32_t globalSessTracking;
extern XMLCfg_SessionDefT *P_ALL_SESSIONS_DEF;

XMLCfg_GlobalCachingRulesT *XMLCfg_Process_GlobalCachingRules(pdehCtx *ex, VezNode *element, VezCtx *doc,
                                                              wxmmCtx *mctx);
XMLCfg_CacheabilityRuleT *XMLCfg_Process_CacheabilityRule(pdehCtx *ex, VezNode *element,
                                                          XMLCfg_ExpirationRulesT *expirationRules,
                                                          XMLCfg_MVCookieRulesT *mvCookieRules,
                                                          XMLCfg_SessionsT *globalSessions,
                                                          XMLCfg_SessionsT *siteSessions,
                                                          struct XMLCfg_SiteCfgT *site, wxmmCtx *mctx);
XMLCfg_CacheabilityT *XMLCfg_Process_Cacheability(pdehCtx *ex, VezNode *element,
                                                  XMLCfg_ExpirationRulesT *expirationRules,
                                                  XMLCfg_MVCookieRulesT *mvCookieRules,
                                                  XMLCfg_SessionsT *globalSessions, XMLCfg_SessionsT *siteSessions,
                                                  struct XMLCfg_SiteCfgT *site, wxmmCtx *mctx);
XMLCfg_HttpCodeListT *XMLCfg_Process_HttpErrorCachingRule(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_SessionsT *XMLCfg_Process_Sessions(pdehCtx *ex, VezNode *element, uint32_t isGlobal,
                                          XMLCfg_SessionsT *globalSessions, wxmmCtx *mctx);
XMLCfg_UrlParamExtractSpecT *CreateUrlParamExtractSpec_x(pdehCtx *ex, VezNode *sessionDef, const char *attr,
                                                         wxmmCtx *mctx);
int bindAllSessions(const XMLCfg_OriginServerBindingT *binding);

// Roll-over policies and access-log styles.
struct XMLCfg_RollOverTimeT { uint32_t v[3]; };
struct XMLCfg_RetentionT { uint32_t count; uint32_t unit; uint32_t maxRepSize; };
struct XMLCfg_RollOverT {
    char    *name;
    uint32_t numSchedules;
    uint32_t maxLogSize;
    uint32_t frequency;           // 0 NEVER, 1 HOURLY, 2 DAILY, 3 WEEKLY
    uint32_t gmt;
    XMLCfg_RollOverTimeT *schedules;
    std::atomic<uint32_t> inRollOver;
    XMLCfg_RetentionT *retention;
};
struct XMLCfg_XLFFieldT { char *name; };
struct XMLCfg_XLFFormatT {
    char    *name;
    uint32_t tabSeparator;
    uint32_t withDirective;
    XMLCfg_XLFFieldT *fields;
    int32_t  numFields;
};
struct XMLCfg_AccessLogStylesT {
    XMLCfg_XLFFormatT **formats;
    int32_t numFormats;
    XMLCfg_RollOverT **rollOvers;
    int32_t numRollOvers;
};
struct XMLCfg_AccessLogT {
    char    *formatName;
    uint32_t gmt;
    char    *rollOverName;
    uint32_t enabled;
    uint32_t logFragmentRequest;
    char    *fileName;
    XMLCfg_XLFFormatT *format;
    XMLCfg_RollOverT  *rollOver;
};
XMLCfg_AccessLogStylesT *XMLCfg_Process_AccessLogStyles(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_RollOverT *XMLCfg_Process_RollOver(pdehCtx *ex, uint32_t kind, VezNode *element, wxmmCtx *mctx);
// An ACCESSLOG resolved against the styles; a format or roll-over name
// that names nothing raises "marlpost:cfg:invalid_value".
XMLCfg_AccessLogT *XMLCfg_Process_AccessLog(pdehCtx *ex, VezNode *element, const XMLCfg_AccessLogStylesT *styles,
                                            wxmmCtx *mctx);

// Security.
struct XMLCfg_UserT { int32_t type; char *passwordHash; XMLCfg_UserT *next; };
// SECURESUBNET ALLOW, as allow keeps it.
enum : uint32_t { XMLCfg_AllowAll = 0, XMLCfg_AllowThisSubnet = 1, XMLCfg_AllowThisMachineOnly = 2,
                  XMLCfg_AllowListOfIps = 3 };
struct XMLCfg_SecureSubnetT { uint32_t allow; XMLCfg_IPAddrMaskT *ips; int32_t numIps; };
struct XMLCfg_SecurityT {
    XMLCfg_UserT *monitoringUsers;
    XMLCfg_UserT *invalidationUsers;
    XMLCfg_SecureSubnetT *secureSubnet;
    uint32_t debugInfoHeader;
    uint32_t debugInfoEventLog;
    char    *switchString;
    uint32_t debugInfoHtmlComment;
    uint32_t switchStringLen;
    uint32_t localhostNoAuth;
    uint32_t acceptAodUkgut;      // MONITORING ACCEPT_AOD_UKGUT: the older second administrator name
    uint32_t sslClientCertToPeer;
    uint32_t sslClientCertAccept;
    uint32_t forwardClientIp;
    uint32_t maxTotalHeaderSize;
    uint32_t maxSingleHeaderSize;
    uint32_t maxPostBodySizeForFiltering;
    int32_t *serverTokens;
    uint32_t enableInboundIcc;
    uint32_t enableOutboundIcc;
    uint64_t sslSessionTimeout;
    uint32_t gitCookieUpdate;
    uint64_t ssoCookieCacheTime;
    uint32_t ssoCookieMaxHits;
    char    *sslCrlFile;
    char    *sslCrlPath;
    char    *osWalletName;
};
extern uint64_t sizeofRealFile;
XMLCfg_SecurityT *XMLCfg_Process_Security(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
// The SECURESUBNET element; the addresses of a list other than
// LIST_OF_IPS are read, reported (13051) and dropped.
XMLCfg_SecureSubnetT *XMLCfg_Process_SecureSubnet(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);

// Error pages: types as TYPE names them.
enum : int32_t {
    XMLCfg_EPNetwork = 0, XMLCfg_EPBacklogReached = 1, XMLCfg_EPPartialPage = 2, XMLCfg_EPDerodudavovoz = 3,
    XMLCfg_EPClientCert = 4, XMLCfg_EPReqFilter200 = 5, XMLCfg_EPReqFilter500 = 6, XMLCfg_EPReqFilter403 = 7,
    XMLCfg_EPReqFilter404 = 8, XMLCfg_EPTypeCount = 9
};
struct XMLCfg_ErrorPageT { int32_t type; char *uri; };
struct XMLCfg_ErrorPagesCfgT {
    XMLCfg_ErrorPageT **pages;
    uint32_t numPages;
    // The URI of the last page of each type.
    char *networkUri, *backlogReachedUri, *deroduDavovozUri, *partialPageUri;
    char *clientCertUri, *reqFilter200Uri, *reqFilter500Uri, *reqFilter403Uri, *reqFilter404Uri;
    XMLCfg_ErrorPagesT *legacy;            // the same pages for the built-in document loader
};
XMLCfg_ErrorPagesCfgT *XMLCfg_Process_ErrorPages(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);
XMLCfg_ErrorPageT     *XMLCfg_Process_ErrorPage(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);

// End-user-monitoring instrumentation.
struct XMLCfg_VindlerInstRuleT { XMLCfg_UrlExpT *urlExp; uint32_t include; };
struct XMLCfg_VindlerInstT {
    int32_t  templateControl;     // 1 none, 2 HTTP, 3 HTTPS, 4 CLIENT
    XMLCfg_VindlerInstRuleT **rules;
    uint32_t numRules;
};
XMLCfg_VindlerInstT *XMLCfg_Process_VindlerInst(pdehCtx *ex, VezNode *element, wxmmCtx *mctx);

// Request filters.
enum wxrfFilterTypeT : uint32_t {
    wxrfSuperIP = 0, wxrfClientIP = 1, wxrfHttpMethod = 2, wxrfUrl = 3, wxrfHeaders = 4, wxrfQueryString = 5,
    wxrfFormat = 6, wxrfTypeCount = 7
};
struct wxrfCommonRuleT { uint32_t enabled, deny, monitor, enforceDeny, audit; };
struct wxrfStringExpT {
    wxre    *re;
    uint32_t expLen;
    char    *exp;
    uint32_t type;                // 1 REGEX, 0 SUBSTRING
    uint32_t caseInsensitive;
    uint32_t matchIfFound;
};
struct wxrfPrivIPRuleT {
    wxrfCommonRuleT *common;
    XMLCfg_IPAddrMaskT *ips; uint32_t numIps;
    uint32_t displayTextLen; char *displayText;
};
struct wxrfClientIPRuleT {
    wxrfCommonRuleT *common;
    XMLCfg_IPAddrMaskT *ips; uint32_t numIps;
    XMLCfg_UrlExpT **urlExps; uint32_t numUrlExps;
    uint32_t displayTextLen; char *displayText;
};
struct wxrfMethodRuleT {
    wxrfCommonRuleT *common;
    wxtx *methods; uint32_t numMethods;
    XMLCfg_UrlExpT **urlExps; uint32_t numUrlExps;
};
struct wxrfUrlRuleT { wxrfCommonRuleT *common; XMLCfg_UrlExpT **urlExps; uint32_t numUrlExps; };
struct wxrfHeaderRuleT {
    wxrfCommonRuleT *common;
    uint32_t headerNameLen; char *headerName;
    wxrfStringExpT *headerExp;
    XMLCfg_UrlExpT **urlExps; uint32_t numUrlExps;
};
struct wxrfQueryStringRuleT {
    wxrfCommonRuleT *common;
    wxrfStringExpT *queryStringExp;
    XMLCfg_UrlExpT **urlExps; uint32_t numUrlExps;
};
struct wxrfFormatRuleT { wxrfCommonRuleT *common; uint32_t formatType; uint32_t checkQsAndPb; };
struct wxrfCatchAllRuleT { wxrfCommonRuleT *common; };
struct wxrfRuleListT {
    uint32_t enabled;
    uint32_t denyAction;          // 0, 1, 2, 3, 5
    uint32_t auditLevel;          // 0 ALLOW, 1 DENY, 2 BOTH, 3 NONE
    void   **rules;               // records of the list's type
    uint32_t numRules;
    wxrfCatchAllRuleT *catchAll;
    uint32_t learnedArraySize;
};
struct wxrfConfigT {
    wxmmCtx *memCtx;
    uint32_t circularArraySize;
    wxrfRuleListT *ruleLists[wxrfTypeCount];
    uint64_t loadStamp;
};
wxrfConfigT   *XMLCfg_Process_RequestFilters(pdehCtx *ex, VezNode *element, struct XMLCfg_SiteCfgT *site);
wxrfRuleListT *XMLCfg_Process_RF_GenType(pdehCtx *ex, VezNode *element, wxmmCtx *fctx);

// Sites and virtual hosts.
struct XMLCfg_SiteAliasT {
    wxtx     name;
    uint16_t portNum;
    wxtx     urlPrefix;           // always empty
    wxtx     portText;
    wxtx     aliasHostPort;       // NUL-terminated
    char    *gelkHTTPTailBuf, *gelkHTTPSTailBuf;
    uint16_t gelkHTTPTailLen, gelkHTTPSTailLen;
};
struct XMLCfg_VirtualHostMapT {
    char    *mapHostPort;
    char    *mapUrlPrefix;
    char    *mapKey;
    char    *mapName;
    uint16_t mapPort;
    char    *mapPortText;
    uint32_t mapIdLen;
    char    *mapId;
    uint32_t mapIndex;
    uint16_t numHosts;
    XMLCfg_OriginServerT **hosts;
    uint32_t exclude;             // 0 NONE, 1 NON_ESI, 2 ESI
    uint32_t queueSize;
};
struct XMLCfg_VHostMapRefT { char *vhostMapId; XMLCfg_VirtualHostMapT *map; };
// xslt...: what one XSLT transformation of the site may spend (steps,
// bytes of memory, bytes of output; 0: no bound), with defaults that no
// real page reaches.
enum : uint32_t {
    XMLCfg_XsltMaxStepsDefault = 10000000,
    XMLCfg_XsltMaxMemoryDefault = 268435456,
    XMLCfg_XsltMaxOutputDefault = 33554432
};
struct XMLCfg_EsiT {
    uint32_t propagateRaw, includeDepthMax, processXsltWithEsi;
    uint32_t xsltMaxSteps, xsltMaxMemory, xsltMaxOutput;
};
struct XMLCfg_SiteCfgT {
    uint32_t siteID;
    char     siteIDBuf[12];
    int32_t  siteIDBufLen;
    wxtx     siteName;
    uint16_t portNum;
    wxtx     sitePortText;
    wxtx     siteKey;     // NUL-terminated
    wxtx     siteHostPort;
    wxtx     siteUrlPrefix;
    int32_t  backlogTimeLimit;
    uint32_t isDefault;
    uint32_t vindlerOnPerSite;
    uint32_t numVHostMapRefs;
    XMLCfg_VHostMapRefT *vhostMapRefs;
    uint32_t numAliases;
    XMLCfg_SiteAliasT *aliases;
    XMLCfg_ErrorPagesCfgT *errorPages;
    XMLCfg_CacheabilityT *cacheability;
    XMLCfg_SessionsT *sessions;
    uint32_t numAccessLogs;
    XMLCfg_AccessLogT **accessLogs;
    XMLCfg_VindlerInstT *vindlerInstrumentation;
    XMLCfg_VindlerInstRuleT *vindlerDefaultRule;
    char    *gelkHTTPTailBuf, *gelkHTTPSTailBuf, *gelkTailBuf;
    uint16_t gelkHTTPTailLen, gelkHTTPSTailLen, gelkTailLen;
    uint32_t bSessionValueCanBeInURI, bSessionValueCanBeInCacheableURI, bSessionValueCanBeInCookie;
    int32_t  siteAuthentication;
    uint32_t authenticationType;    // XMLCfg_AuthTypeBasic or XMLCfg_AuthTypeDigest
    uint32_t aclScheme;
    uint64_t aclDocExpirationTime;
    uint64_t aclSessionExpirationTime;
    char    *repositoryUser;        // REPOSITORY_USER: the account secure caching fetches with
    char    *repositoryPassword;    // REPOSITORY_PASSWORD
    uint32_t siteSSLOnlyPrefixLen;
    char    *siteSSLOnlyPrefix;
    uint32_t clientCert;
    wxrfConfigT *requestFilters;
    uint32_t hasRequestFilters;
    uint32_t reqFilterNeedsBody;
    uint32_t formatCheckBody;
    uint32_t formatChecks[4];
    uint32_t compressionEnabled;
    uint32_t maxVersionsPerDoc;
    XMLCfg_EsiT *esi;
    uint32_t ioLogEnabled;
    XMLCfg_SiteT *legacy;         // the record the built-in document loader reads
};
// A site element (index from 0; siteID is index + 1).
XMLCfg_SiteCfgT *XMLCfg_Process_Site(pdehCtx *ex, VezNode *site, uint32_t index, VezCtx *doc, XMLCfg_GlobalT *rec,
                                     XMLCfg_AccessLogStylesT *styles, wxmmCtx *mctx);
XMLCfg_SiteCfgT *XMLCfg_Process_AllOtherSitesSite(pdehCtx *ex, VezNode *element, XMLCfg_GlobalT *rec,
                                                  wxmmCtx *mctx);
XMLCfg_VirtualHostMapT *XMLCfg_Process_VirtualHostMap(pdehCtx *ex, VezNode *map, XMLCfg_OriginServerT **servers,
                                                      int32_t numServers, uint32_t index, VezCtx *doc,
                                                      wxmmCtx *mctx);
// The site records of the walk in document order (the XMLCfg_SiteT
// table of globalCfg points at their legacy records).
XMLCfg_SiteCfgT *XMLCfg_GetDefaultSiteCfg(XMLCfg_SiteCfgT **sites, int32_t numSites);
char *XMLCfg_PrepareAddrForNormalization(const char *name, wxmmCtx *mctx);

// The table of settings: one row for each setting whose way into the
// running cache server matters to both programs.  A row names the
// element (wherever it stands: the schema gives each name one place) and
// its attribute, or, without an attribute, the whole element with
// everything in it; the schema type that declares it; the record field
// the configuration reader keeps it in; the check of its value; and how
// the running cache server takes a change of it.  A change of the file
// that touches anything but XMLCfg_TakenOnReread rows needs a restart.
//
// marlposta's Apply carries the re-read rows' values from the live file
// into the pending one to decide whether a pending change is dynamic, and
// names each change's way on its result page; marlpostd's re-read runs
// the steps that the re-read rows name, in the order of their numbers;
// the screens check a posted value by its row.
enum : uint32_t {
    XMLCfg_TakenAtStart = 0,   // only a restart takes a change
    XMLCfg_TakenOnReread = 1,  // the re-read takes it; a change of these alone is dynamic
    // The re-read takes it as well (the event log settings of GENERAL,
    // whose change rolls the event log over), but Apply does not ask for a
    // re-read for it: a change of it counts as needing a restart.
    XMLCfg_TakenOnRereadToo = 2
};
// The check of a value.
enum : uint32_t {
    XMLCfg_CheckText = 0,     // any text
    XMLCfg_CheckWords = 1,    // one of the words (the schema's enumeration)
    XMLCfg_CheckYesNo = 2,    // YES or NO, in any case
    XMLCfg_CheckInteger = 3,  // a non-negative decimal integer
    XMLCfg_CheckRange = 4,    // a decimal integer from min to max
    XMLCfg_CheckPort = 5,     // a port number, 1 to 65535
    XMLCfg_CheckElement = 6   // a whole element, checked by the schema
};
// The steps of the cache server's re-read, in the order it applies them.
enum XMLCfg_RereadStepT : uint32_t {
    XMLCfg_RereadNone = 0,
    XMLCfg_RereadRequestFilters,
    XMLCfg_RereadEventLog,
    XMLCfg_RereadOriginState,
    XMLCfg_RereadEventLogBuffering,
    XMLCfg_RereadAccessLogBuffering,
    XMLCfg_RereadVerbosity,
    XMLCfg_RereadDiagnostics,
    XMLCfg_RereadStepCount
};
struct XMLCfg_SettingT {
    const char *element;
    const char *attribute;   // null: the whole element
    const char *type;        // the schema type of the element
    const char *field;       // the record field that holds the value
    uint32_t    check;
    const char *words;       // XMLCfg_CheckWords: the values, '|' between them
    int32_t     min, max;    // XMLCfg_CheckRange
    uint32_t    way;
    uint32_t    step;        // the re-read's step that takes it, XMLCfg_RereadNone when none does
    const char *label;
};
inline constexpr XMLCfg_SettingT kXMLCfg_Settings[] = {
    {"REQUEST_FILTERS", nullptr, "REQUEST_FILTERS_T", "requestFilters", XMLCfg_CheckElement, nullptr, 0, 0,
     XMLCfg_TakenOnReread, XMLCfg_RereadRequestFilters, "request filters"},
    {"EVENTLOG", "FILENAME", "EVENTLOG_T", "fileName", XMLCfg_CheckText, nullptr, 0, 0, XMLCfg_TakenOnRereadToo,
     XMLCfg_RereadEventLog, "event log file"},
    {"EVENTLOG", "TIMESTYLE", "EVENTLOG_T", "gmt", XMLCfg_CheckWords, "GMT|LOCAL", 0, 0, XMLCfg_TakenOnRereadToo,
     XMLCfg_RereadEventLog, "event log time style"},
    {"EVENTLOG", "ECID", "EVENTLOG_T", "ecid", XMLCfg_CheckYesNo, nullptr, 0, 0, XMLCfg_TakenOnRereadToo,
     XMLCfg_RereadEventLog, "event log execution context ids"},
    {"EVENTLOG", "INCLUDE_FIBERID", "EVENTLOG_T", "includeFiberId", XMLCfg_CheckYesNo, nullptr, 0, 0,
     XMLCfg_TakenOnRereadToo, XMLCfg_RereadEventLog, "event log fiber ids"},
    {"EVENTLOG", "MODE", "EVENTLOG_T", "oldMode", XMLCfg_CheckWords, "OLD|NEW", 0, 0, XMLCfg_TakenOnRereadToo,
     XMLCfg_RereadEventLog, "event log mode"},
    {"EVENTLOG", "LOGTYPE", "EVENTLOG_T", "logType", XMLCfg_CheckWords, "LEGACY|EZHTEXT|EZHXML", 0, 0,
     XMLCfg_TakenOnRereadToo, XMLCfg_RereadEventLog, "event log layout"},
    {"HOST", "OSSTATE", "HOST_T", "osStateOn", XMLCfg_CheckWords, "ON|OFF", 0, 0, XMLCfg_TakenOnReread,
     XMLCfg_RereadOriginState, "origin server state"},
    {"EVENTLOGDIR", "BUFFERENABLED", "EVENTLOGDIR_T", "bufferEnabled", XMLCfg_CheckYesNo, nullptr, 0, 0,
     XMLCfg_TakenOnReread, XMLCfg_RereadEventLogBuffering, "event log buffering"},
    {"ACCESSLOGDIR", "BUFFERENABLED", "ACCESSLOGDIR_T", "bufferEnabled", XMLCfg_CheckYesNo, nullptr, 0, 0,
     XMLCfg_TakenOnReread, XMLCfg_RereadAccessLogBuffering, "access log buffering"},
    {"VERBOSITY", "LEVEL", "VERBOSITY_T", "verbosity", XMLCfg_CheckWords, "DEBUG|NOTIFICATION|TRACE|WARNING", 0, 0,
     XMLCfg_TakenOnReread, XMLCfg_RereadVerbosity, "event log verbosity"},
    {"CACHE", "MQDEBUGON", "CACHE_T", "debugOn", XMLCfg_CheckYesNo, nullptr, 0, 0, XMLCfg_TakenOnReread,
     XMLCfg_RereadDiagnostics, "diagnostics in the page body"},
    // What the screens of the same elements edit, taken at the next start.
    {"HOST", "PORT", "HOST_T", "port", XMLCfg_CheckPort, nullptr, 1, 65535, XMLCfg_TakenAtStart, XMLCfg_RereadNone,
     "origin server port"},
    {"HOST", "LOADLIMIT", "HOST_T", "loadLimit", XMLCfg_CheckRange, nullptr, 1, 32767, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "origin server capacity"},
    {"HOST", "NUMRETRY", "HOST_T", "numRetry", XMLCfg_CheckInteger, nullptr, 0, 0, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "origin server failover threshold"},
    {"HOST", "PINGINTERVAL", "HOST_T", "pingInterval", XMLCfg_CheckInteger, nullptr, 0, 0, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "origin server ping interval"},
    {"EVENTLOGDIR", "LOGDIR", "EVENTLOGDIR_T", "logDir", XMLCfg_CheckText, nullptr, 0, 0, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "event log directory"},
    // The screens offer less than the reader takes: a buffer of a quarter
    // of a megabyte at most.
    {"EVENTLOGDIR", "BUFFERSIZE", "EVENTLOGDIR_T", "bufferSize", XMLCfg_CheckRange, nullptr, 0, 262144,
     XMLCfg_TakenAtStart, XMLCfg_RereadNone, "event log buffer size"},
    {"EVENTLOGDIR", "FLUSHINTERVAL", "EVENTLOGDIR_T", "flushInterval", XMLCfg_CheckRange, nullptr, 0, 86400,
     XMLCfg_TakenAtStart, XMLCfg_RereadNone, "event log flush interval"},
    {"ACCESSLOGDIR", "LOGDIR", "ACCESSLOGDIR_T", "logDir", XMLCfg_CheckText, nullptr, 0, 0, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "access log directory"},
    {"ACCESSLOGDIR", "ENABLED", "ACCESSLOGDIR_T", "enabled", XMLCfg_CheckYesNo, nullptr, 0, 0, XMLCfg_TakenAtStart,
     XMLCfg_RereadNone, "access logging"},
    {"ACCESSLOGDIR", "FLUSHINTERVAL", "ACCESSLOGDIR_T", "flushInterval", XMLCfg_CheckRange, nullptr, 0, 86400,
     XMLCfg_TakenAtStart, XMLCfg_RereadNone, "access log flush interval"},
};

namespace xmlcfg_detail {
constexpr bool SameText(const char *a, const char *b)
{
    if (!a || !b) return a == b;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
}  // namespace xmlcfg_detail

// The row of that element and attribute (null: the whole element), or
// null.  Usable in a constant, so that a screen can assert at build time
// that the row it checks by is there.
constexpr const XMLCfg_SettingT *XMLCfg_FindSetting(const char *element, const char *attribute)
{
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings)
        if (xmlcfg_detail::SameText(s.element, element) && xmlcfg_detail::SameText(s.attribute, attribute)) return &s;
    return nullptr;
}
constexpr bool XMLCfg_HasSetting(const char *element, const char *attribute)
{
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings)
        if (xmlcfg_detail::SameText(s.element, element) && xmlcfg_detail::SameText(s.attribute, attribute)) return true;
    return false;
}

#endif
