// Configuration: marlpost.xml, the configuration records, the server
// preferences and the internal tuning parameters.
// INCOMPLETE: the file is only checked to be a readable XML document; the
// records hold built-in defaults (no listeners, event log in the logs
// directory, pid file in the temporary directory) until the loader that
// walks the document exists.
#ifndef XMLCFG_H
#define XMLCFG_H

#include <cstdint>

#include "pandro/pandro.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"

enum XMLCfg_PortType : uint32_t { XMLCfg_PortNorm = 1, XMLCfg_PortStats = 2, XMLCfg_PortInval = 3, XMLCfg_PortAdmin = 4 };

struct XMLCfg_ListenerT {
    char     ipAddr[64];
    char     portText[16];
    uint32_t port;
    uint32_t portType;
    uint32_t sslType;
    uint32_t clientCert;
    uint32_t internalBacklog;   // 5..4096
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
};

// One child of the TRACING element.
struct XMLCfg_TracingEntryT {
    const char *name;         // component name (required)
    uint32_t    mask;         // MASK: all bits when absent or 0
    uint32_t    value;        // VALUE: 0 when absent
};

struct wxmmCtx;
struct XMLCfg_SiteT;
struct XMLCfg_CachingRulesT;

struct XMLCfg_GlobalT {
    char     eventLogDir[512];
    char     eventLogFile[128];
    uint32_t eventLogLayout;     // 0 LEGACY, 1 EZHTEXT, 2 EZHXML
    pddmHandle ezhLogHandle;     // the diagnostic-logging layout's log
    pddmHandle ezhLibHandle;     // and library handles
    wxtdMutexT ezhLock;
    uint32_t listenerCount;
    XMLCfg_ListenerT *listeners;
    uint32_t routingOnly;        // ROUTINGONLY of this CACHE element
    uint32_t vindlerOnPerNode;   // VINDLERONPERNODE of this CACHE element
    uint32_t watchdogEnable;     // WATCHDOG ENABLE
    char     watchdogPidPath[1024];  // WATCHDOGPID
    uint32_t postCacheOn;
    uint32_t cookieCacheOn;
    uint32_t invPropagationOn;
    uint32_t numOriginServers;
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
    // settings of the built-in documents.  INCOMPLETE: the loader fills
    // none of them from the file yet; they hold the defaults below.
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
    uint8_t  pathGiven;
    uint32_t flags;              // 1 process manager (-KRAV), 2 -U given
    char    *uValue;
    uint32_t cfgReserved;
    char    *serverPidPath;
    uint32_t totalOsConnCount;
    uint32_t dynOsConnCount;
    uint32_t descriptorLimit;
    uint32_t clientConnLimit;
    uint32_t prefValue1;
    uint32_t prefValue2;
    uint32_t uid, gid;
};
extern ServPrefsT g_ServPrefs;

enum { ServPrefsFlagKrav = 1, ServPrefsFlagU = 2 };

// 1 when the file was read and checked into globalCfg, else 0.
int  XMLCfg_LoadConfig(const char *path);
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
// documents read them.
// INCOMPLETE: only the fields that the preloaded documents need; the
// loader builds none of them from the file yet.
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
};

struct XMLCfg_SiteT {
    uint32_t siteId;
    char    *siteIdText;          // the site's identification text
    uint32_t siteIdTextLen;
    uint32_t port;
    uint32_t defaultSite;         // marked as the default site
    wxtx     hostKey;             // host lower-cased, ':' and the port: the host of cache keys
    XMLCfg_ErrorPagesT *errorPages;   // null when the site has none
};

// URLREWRITERULE values.
enum : uint32_t { XMLCfg_MatchSubstring = 1 };          // MATCHTYPE
enum : uint32_t { XMLCfg_ReplaceFullString = 1 };       // REPLACETYPE
enum : uint32_t { XMLCfg_ProtoHttp = 1, XMLCfg_ProtoHttps = 2 };

struct XMLCfg_UrlRewriteRuleT {
    char    *matchString;    // MATCHSTRING
    uint32_t matchType;      // MATCHTYPE
    uint32_t ignoreCase;     // IGNORECASE
    char    *replaceString;  // REPLACESTRING
    uint32_t replaceType;    // REPLACETYPE
    uint32_t protocol;       // the protocol the rule applies to
};

// The global caching rules.
struct XMLCfg_CachingRulesT {
    XMLCfg_ErrorPagesT     *errorPages;       // null when none
    XMLCfg_SiteT           *defaultSite;      // null when no site is marked default
    uint32_t                urlRewriteRuleCount;
    XMLCfg_UrlRewriteRuleT *urlRewriteRules;  // in order, in the configuration's context
};

// The full path of a file in a subdirectory of the configuration
// directory: the instance configuration directory under the process
// manager, else the product home; a new block of the context.
char *XMLCfg_MakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file);

#endif
