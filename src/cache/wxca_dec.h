// Cache decisions that stand apart from the store's document records:
// response cacheability, expiration and removal times, the non-cacheable
// table, the POST-body cache and the caching-rule statistics.
// Internal to the cache store; where a decision needs fields of a stored
// document or key, it takes them as arguments or in the small records
// below.
#ifndef WXCA_DEC_H
#define WXCA_DEC_H

#include <cstdint>

#include "string/wxstr.h"

struct wxmmCtx;
struct wxhtresT;
struct wxhtreqT;
struct wxbrCtxT;
struct wxbrBrigadeT;
struct XMLCfg_SiteCfgT;
struct XMLCfg_CacheabilityRuleT;
struct XMLCfg_CacheabilityT;
struct wxcaDocBufListT;

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------

inline constexpr int64_t wxpoTickNever = 0x7fffffff;

// t + s seconds in ticks: never when either is never or the sum passes
// never; a negative result is 0.
int64_t wxpoTickAddSeconds(int64_t tick, int64_t seconds);
// Ticks per second and the start second (the statistics clock), and the
// wall clock; the tests set them.
uint32_t wxpoTicksPerSecond(void);
int64_t  wxpoStartSecond(void);
extern int64_t (*wxpoNowSecond)(void);

// The settings the decisions read, taken from the configuration by
// wxpoDecSettingsFromConfig (the tests fill them directly).
struct wxpoDecSettingsT {
    uint32_t arcadyValidationCaching;   // ARCADYVALIDATIONCACHING
    uint32_t xTavrinExpiresHeader;      // XTAVRINEXPIRESHEADER
    double   lmFactor;                  // CATELMFACTOR
    int64_t  maxCacheableKB;            // MAXCACHEABLECONTENTLENGTH, -1 when not configured
    uint32_t ssoOn;                     // single sign-on in use
};
extern wxpoDecSettingsT wxpoDecSettings;
void wxpoDecSettingsFromConfig(void);

// ---------------------------------------------------------------------------
// Expiry information and times
// ---------------------------------------------------------------------------

enum wxpoHdrExpiryStateT : uint32_t {
    wxpoHdrNotParsed = 0, wxpoHdrNoStore = 1, wxpoHdrNoCache = 2, wxpoHdrMaxAge = 3, wxpoHdrNoCCExpiry = 4,
    wxpoHdrExpiresPast = 5, wxpoHdrExpiresFuture = 6, wxpoHdrLastModified = 7, wxpoHdrNoExpiry = 8
};

struct wxpoSurrPartT {
    uint32_t features;
    uint32_t expiryPresent;
    int64_t  maxAge;
    int64_t  maxAgeExtension;
    uint32_t variationPresent;
    uint32_t vodeInlinePresent;
    uint32_t storePOSTPresent;
};

struct wxpoExpiryInfoT {
    wxpoSurrPartT surr;
    uint32_t xTavrinExpiresPresent;
    int64_t  xTavrinExpires;
    uint32_t hdrState;          // wxpoHdrExpiryStateT
    int64_t  hdrMaxAge;         // max-age or s-maxage, seconds
    int64_t  hdrExpires;        // Expires or Last-Modified, wall-clock seconds
    int64_t  hdrLifetime;       // Expires less Date (or the receipt when no Date), seconds
    int64_t  requestTick;       // when the request went to the origin
    uint32_t requestTickKnown;  // requestTick is set
};

// The four times of a response.
struct wxpoDocTimesT {
    int64_t creationTime;       // wall-clock seconds
    int64_t ageAdjustedTick;    // the base tick
    int64_t receiveTick;
    int64_t expirationTick;
    int64_t removalTick;
};

int64_t wxpoGetDocCreationTime(wxhtresT *res, int64_t tick);
void    ParseResponseCacheControl(wxhtresT *res, wxpoExpiryInfoT *info);
void    CheckAndGetExpirationTimestamp(wxhtresT *res, wxpoExpiryInfoT *info);
// The age an answer had when it arrived, by its Age and Date headers and
// the time it took (RFC 9111, section 4.2.3), seconds; requestTick -1
// when unknown.
int64_t wxpoInitialAge(wxhtresT *res, int64_t requestTick, int64_t receiveTick);
int64_t CalculateExpirationTimestampViaHttpHeaders(wxhtresT *res, wxpoExpiryInfoT *info, int64_t baseTick);
// 201 for Surrogate-Control no-store, else 200.
int     CheckSurrogateControlExpiration(wxhtresT *res, wxpoSurrPartT *surr);
int     CheckSCAndXOEExpiration(wxhtresT *res, wxpoExpiryInfoT *info);
// The times of a response under the rule (null: none).
void    wxpoCalculateDocTimes(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule, wxpoExpiryInfoT *info,
                              int64_t receiveTick, uint32_t errorDoc, wxpoDocTimesT *out);
// The same, stored into the body-buffer list.
void    wxpoCalculateAndSetDocTimestamps(wxcaDocBufListT *list, wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule,
                                         wxpoExpiryInfoT *info, int64_t receiveTick, uint32_t errorDoc,
                                         wxpoDocTimesT *out);
// After a 304 from the origin: the cached response (held by the version
// whose list is given) takes the 304's differing Expires and Cache-Control
// and the list gets new times.  0 renewed; 1 the 304's Surrogate-Control
// says no-store (the caller marks the version's times as garbage, message
// 11435); 2 the cached response says no-store (times left as they were).
int     wxpoRenewValidatedTimes(wxcaDocBufListT *list, wxhtresT *cached, wxhtresT *res304,
                                const XMLCfg_CacheabilityRuleT *rule, int64_t receiveTick, wxpoDocTimesT *out);

// ---------------------------------------------------------------------------
// Response cacheability
// ---------------------------------------------------------------------------

enum : uint32_t {
    wxpoReasonSurrogate = 0, wxpoReasonRefTTL = 1, wxpoReasonValidation = 2, wxpoReasonXTavrin = 3,
    wxpoReasonRule = 4, wxpoReasonHttpHeaders = 5, wxpoReasonPreseeding = 6, wxpoReasonAclDoc = 7,
    wxpoReasonNoDirective = 8, wxpoReasonCookieMismatch = 9, wxpoReasonSizeTooLarge = 10, wxpoReasonInternal = 11,
    wxpoReasonResponseCode = 12, wxpoReasonMethod = 13, wxpoReasonPostBodyTooLarge = 14,
    wxpoReasonWithQuery = 15, wxpoReasonRestorePost = 16, wxpoReasonCount = 17
};
extern const char *const reasonForCacheName[wxpoReasonCount];

enum : int { wxpoCacheable = 200, wxpoNotCacheable = 201 };

// Markup features (Surrogate-Control content masks).
enum : uint32_t {
    wxpoFeatOwnTags = 0x1, wxpoFeatEsi = 0x7c, wxpoFeatXslt = 0x40000000u, wxpoFeatOwnTagsAndEsi = 0x80000000u
};
// Markup kinds: nothing decided, HTML with links to rewrite, not processed
// here (or XML for XSLT).
enum : uint32_t { wxpoMarkupNone = 0, wxpoMarkupParseHrefs = 1, wxpoMarkupOther = 2 };

// What the markup-feature decision knows about the fetch.
struct wxpoTagCtxT {
    uint32_t isEnvironmentFetch;     // an ESI environment document
    uint32_t isFragmentFetch;        // an ESI fragment (the fetch does not negotiate ESI itself)
    uint32_t processXsltWithEsi;     // the site's PROCESS_XSLT_WITH_ESI
    // The ESI parsability test of the body (null: parsable).
    int    (*esiParsable)(wxhtresT *res, void *arg);
    void    *esiArg;
};

// The feature mask, with the markup kind.
uint32_t GetContentTagType(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule, const wxpoTagCtxT *ctx,
                           uint32_t *kind);
// The same for a fetch's response, under the rule or none, after noting
// in the fetch whether its Surrogate-Control carries vode_inline.
struct wxbeCtxT;
uint32_t Population_GetContentTagType(wxbeCtxT *fetch, const XMLCfg_CacheabilityRuleT *rule);

// What the cacheability decision is given about the fetch.
struct wxpoCacheInputT {
    wxhtreqT        *req;
    wxhtresT        *res;
    XMLCfg_SiteCfgT *site;            // null: no configured site
    const XMLCfg_CacheabilityRuleT *rule;   // the request's rule (FindMatchingCacheabilityPolicy), or null
    uint32_t         methodType;      // XMLCfg_Meth* bits
    const char      *uri;             // NUL-terminated, for the rule selectors
    const wxtx      *postBody;        // normalised body, or null
    int64_t          refExpTTL;       // reference TTLs of an including page (0 or -1: none)
    int64_t          refRemovalTTL;
    int32_t          ncEntryReason;   // the request's non-cacheable entry's reason, -1 none
    uint32_t         storeCompressed; // the body will be stored compressed
    uint32_t         compressPercent; // the size the compression statistics expect, percent
    int64_t          receiveTick;
    int64_t          requestTick;     // when the request went to the origin, -1 unknown
    const wxpoTagCtxT *tag;           // null: a plain fetch
};

struct wxpoCacheOutputT {
    const XMLCfg_CacheabilityRuleT *rule;   // the deciding rule, or null
    uint32_t        cacheReason;
    uint32_t        features;         // the fetch's markup features
    uint32_t        markupKind;
    uint32_t        errorDoc;         // a status other than 200 accepted by the rule
    uint32_t        authRequest;      // cached for a request with Authorization: every hit needs an access check
    int32_t         cacheableIndex;   // of the header rules, -1 when they did not decide
    int32_t         nonCacheableIndex;
    wxpoExpiryInfoT expiry;
    wxpoDocTimesT   times;            // set when cacheable
};

// 200 (no rule or a cacheable one, *rule set) or 201 (the rule refuses).
int FindMatchingCacheabilityPolicy(XMLCfg_SiteCfgT *site, const char *uri, uint32_t methodType,
                                   const wxtx *postBody, wxhtresT *res, const XMLCfg_CacheabilityRuleT **rule);
// The HTTP header rules: 200 or 201 with the index of the row that decided.
int CheckHeaders(wxhtreqT *req, wxhtresT *res, wxpoExpiryInfoT *info, int32_t *cacheableIndex,
                 int32_t *nonCacheableIndex, XMLCfg_SiteCfgT *site);
// The whole decision: 200 cacheable or 201, with its reason.
int wxpoCheckResponseCacheability(const wxpoCacheInputT *in, wxpoCacheOutputT *out);

// ---------------------------------------------------------------------------
// Non-cacheable table
// ---------------------------------------------------------------------------

// The full key of an entry (a view; the table copies the parts).
struct wxcancKeyT {
    wxtx     SiteName;
    wxtx     URI;
    wxtx     Method;
    wxtx     PostBody;
    wxtx     MultiVersion;
    uint32_t Compressed;
};

// What an insertion records (from the population record).
struct wxcancInsertT {
    const XMLCfg_CacheabilityRuleT *policy;
    int32_t  cachePolicyIndex;
    void    *monitoringData;
    const XMLCfg_SiteCfgT *site;
    int32_t  sitePatternIndex;
    uint32_t cacheReason;
    uint32_t compressReason;
    uint32_t docFlags;
    uint32_t validationFlags[2];
    void    *master;              // the master document of a variant (held by the store)
};

struct wxcancEntryT {
    uint32_t      magic;              // wxcancEntryMagic, 0 once freed
    wxcancEntryT *pNextDocument;
    wxcancKeyT    key;
    uint64_t      fullHash;
    char          siteNameBuf[64];
    char          methodBuf[16];
    uint32_t      popularity;
    int64_t       lastCacheHitTimestamp;
    int64_t       filterCheckTimestamp;
    const XMLCfg_CacheabilityRuleT *policy;
    int32_t       cachePolicyIndex;
    void         *monitoringData;
    const XMLCfg_SiteCfgT *site;
    int32_t       sitePatternIndex;
    uint32_t      cacheReason;
    uint32_t      compressReason;
    int64_t       ncContentLength;
    uint32_t      docFlags;
    uint32_t      validationFlags[2];
    uint32_t      numReaders;
    uint32_t      bInUpdate;
    uint32_t      docType;
    void         *pMasterDocument;    // held by the store; its variant count goes through the hooks
    uint32_t      bDocObsolete;
};

inline constexpr uint32_t wxcancEntryMagic = 0xd0c0ca02u;

enum : int { wxcancFound = 1281, wxcancNotFound = 1282, wxcancExists = 1283, wxcancInserted = 0, wxcancRefused = 2 };

// The table's state (read by the statistics and the tests).
struct wxcancTableT {
    wxcancEntryT **ncHashTable;
    int32_t       *bucketInUseNCHashTable;
    uint32_t       ncTableSize;
    wxmmCtx       *ncTableCtx;
    uint64_t       ncEntryCount;
    uint64_t       maxNCSize;
    uint32_t       sweepPosition;
    uint32_t       collecting;
    uint32_t       scanLength;          // VGC_SCAN_LENGTH
    uint64_t       row14Count;          // the "Non Cacheable Miss Entries Count" figure
    uint32_t       registered;          // the forced collection is registered
};
extern wxcancTableT wxcancTable;

// The store's side of variants: a new empty master for a variant whose
// master is not cached, and the master's count of non-cacheable variants.
// Null hooks: variants get no master.
struct wxcancMasterHooksT {
    void *(*makeMaster)(const wxcancKeyT *key, const wxcancInsertT *rec);
    void  (*slaveCount)(void *master, int32_t delta);
};
extern wxcancMasterHooksT wxcancMasterHooks;

// The table's key of a cache key: its parts, compared and hashed alike.
wxcancKeyT wxcancKeyFromCacheKey(const struct wxcaKeyT *key);
// The key's hash (the same parts in the same order as the store's full key).
uint64_t wxcancHashKey(const wxcancKeyT *key);
// Popularity halved for each 2^20 ticks since the last hit.
uint32_t wxcancDecayedPopularity(uint32_t popularity, int64_t lastHit, int64_t now);
// Starts the table with the cache's bucket count and its share of the
// cache (percent of MAXCACHESIZE_MB; 0 turns it off).
void wxcancInitialize(uint32_t buckets, uint32_t percentage, uint64_t maxCacheSizeMB);
// Frees the table (the tests and the shut-down).
void wxcancShutDown(void);
int  wxcancLookupDocument(const wxcancKeyT *key, int64_t bucket, wxcancEntryT **out);
int  wxcancInsertDocument(const wxcancKeyT *key, uint32_t variant, const wxcancInsertT *rec, wxcancEntryT **out);
// 1 when something was freed, else 0.
int  wxcancVoluntaryGarbageCollect(void);
int  wxcancForceGarbageCollect(uint32_t neededSize);

// ---------------------------------------------------------------------------
// POST-body cache
// ---------------------------------------------------------------------------

struct wxpcRecordT {
    wxpcRecordT  *pNext;          // bucket chain
    wxmmCtx      *memCtx;
    char         *key;
    uint32_t      keyLen;
    uint32_t      bucket;
    char         *uidText;
    char         *clientId;       // the client that stored the body
    char         *contentType;    // null: the request had no such header
    char         *contentEncoding;
    char         *contentLanguage;
    char         *contentMD5;
    wxmmCtx      *bodyCtx;
    wxbrCtxT     *brigadeCtx;
    wxbrBrigadeT *body;
    uint64_t      bodySize;
    int64_t       insertTick;
    int64_t       expiryTick;
};

struct wxpcStatsT {
    uint64_t entryCount;
    uint64_t postCacheSize;
    uint64_t hitCount;
    uint64_t missCount;
};
extern wxpcStatsT wxpcStats_x;
extern uint32_t   maxUIDLen_wxpc;

enum : int { wxpcStored = 0, wxpcTooLarge = 3329, wxpcDuplicate = 3331 };
// A private key: 32 lower-case hexadecimal digits and the NUL.
inline constexpr uint32_t wxpcKeySize = 33;

// Starts the cache with MAXAGE and MAXCACHEABLESIZE.
void wxpcStart(uint64_t maxAgeSecs, uint64_t maxCacheableSize);
void wxpcShutDown(void);
uint64_t wxpcDefaultLifetime(void);
int  wxpcInsertRecord(const char *key, const char *uidText, const char *clientId, wxhtreqT *req, wxmmCtx *bodyCtx,
                      wxbrCtxT *brigadeCtx, wxbrBrigadeT *body, uint64_t bodySize, uint64_t lifetimeSecs);
// Takes the record out (once); none for another client or when expired.
wxpcRecordT *wxpcLookupRecord(const char *key, const char *clientId);
// Frees a record that was taken out.
void wxpcFreeRecord(wxpcRecordT *rec);
int  wxpcVoluntaryGarbageCollect(void);
int  wxpcForcedGarbageCollect(uint32_t neededSize);
// 0, or 1 when the random source fails (no key is made then).
int  wxpcCreatePrivateKey(char out[wxpcKeySize]);
// 0; 2 for a value that starts with its "-" or names no member of the
// cluster (memberCount members); 1 for a tail that is not a number.
int  wxpcParseRePOSTParam(const char *value, wxtx *key, int32_t *number, int32_t memberCount);

// ---------------------------------------------------------------------------
// Caching-rule statistics
// ---------------------------------------------------------------------------

struct wxcaRuleCountsT {
    uint64_t wxcaMatched;
    uint64_t wxcaCacheHitSuccess;
    uint64_t wxcaCacheHitError;
    uint64_t wxcaCache304;
    uint64_t wxcaOSSuccess;
    uint64_t wxcaOSError;
    uint64_t wxcaOS304;
    uint64_t wxcaCompressed;
};

// One row of each group: the counts and the recent rings, and the rows
// the statistics publish them in (the rule's context rows of the two
// groups, or the catalogue's own rows for the root; null without the
// catalogue).
struct wxcaRuleRowT {
    char           *rowName;
    int32_t         ruleNo;
    uint32_t        siteID;
    const char     *siteName;
    wxcaRuleCountsT counts;
    uint32_t        ringSize;
    uint32_t        ringNext;
    uint32_t        ringCount;
    char          **recentUri;      // ringSize texts
    char          **recentReason;
    wxmmCtx        *ringCtx;
    struct WxcastatsX  *statRow;
    struct WxcastatsRX *recentRow;
    uint32_t        ownRows;        // 1: statRow and recentRow are this rule's context rows
};

struct wxcaRuleEntryT {
    int32_t       globalIndex;
    int32_t       ruleCount;
    wxcaRuleRowT *row;
};

struct wxcaSiteStatsT {
    int32_t          hasRules;
    const XMLCfg_SiteCfgT *site;
    wxcaRuleEntryT  *entries;
    int32_t          numEntries;
    wxmmCtx         *memCtx;
};

struct wxcaGDataT {
    wxcaSiteStatsT **sites;     // numSites + 1, the last for the global rules
    int32_t          numSites;
    wxmmCtx         *memCtx;
    wxcaRuleRowT     rootRow;   // "None - Cached But Not By Rule"
};
extern wxcaGDataT *wxcaGDataPtr;

// A request's rule list: 25 entries a block; empty entries are null.
inline constexpr uint32_t wxcaRuleListBlock = 25;
struct wxcaRuleBlockT {
    wxcaRuleBlockT *next;
    wxcaRuleEntryT *slots[wxcaRuleListBlock];
};
struct wxcaRuleListT {
    uint32_t        count;
    wxcaRuleBlockT  first;
};

// What the statistics read from an ending request.
struct wxcaRuleReqT {
    int32_t        fetchResult;      // 785: no origin could serve it
    uint32_t       hasDocument;      // a cached, non-cacheable or master document
    uint32_t       docCacheReason;
    int32_t        docRuleIndex;
    uint32_t       cacheStatus;      // wxfeCacheStatusT
    uint32_t       hasResponse;
    uint32_t       status;
    uint32_t       compressed;
    uint32_t       responseKind;     // 6: the cache stored the response
    const char    *uri;
    wxcaRuleListT *list;
    wxmmCtx       *memCtx;           // the request's context (list blocks)
};

// The ring size: the optimal block for 2000 bytes divided by 80.
uint32_t wxcaStatsRXGetArySize(void);
// Builds the rows from the sites and the global rules (null: none).
void wxcaRuleStatsBuild(XMLCfg_SiteCfgT **sites, int32_t numSites, XMLCfg_CacheabilityT *globalRules);
void wxcaRuleStatsFree(void);
void wxInsertRuleToStats(wxcaRuleListT *list, wxcaRuleEntryT *entry, uint32_t blockLen, wxmmCtx *ctx);
// Threads: the rule rows are the MainService thread's.  wxcaUpdateStats on
// another thread only reads the rules; its counts wait in the thread's own
// statistics cells and its recent requests in the thread's own ring until
// the MainService thread folds them in, which it also does before the rows
// are freed.
void wxcaInsertRuleToStats(wxcaRuleReqT *req);
void wxcaUpdateStats(wxcaRuleReqT *req);
// The recent message texts of a row, oldest first (i < ringCount).
const char *wxcaRuleRecentUri(const wxcaRuleRowT *row, uint32_t i);
const char *wxcaRuleRecentReason(const wxcaRuleRowT *row, uint32_t i);
uint32_t    wxcaStatsRXmessage_dsp(char *buf, uint32_t bufLen, uint32_t msgLen, const char *msg);

// The process statistics row ("Auto Tuning Stats") the connection
// counters and the size-limit count go to; null until the statistics
// providers set it (nothing is counted then).
struct WxcaPSStatsX;
extern WxcaPSStatsX *wxcaPsStatsRow;
// A client connection accepted (opened 1) or cleaned up (0), with the
// current count of client connections.
void wxcaPsStatsClientConnectCount(uint32_t current, uint32_t opened);
// An origin or peer connection opened (1) or closed (0).
void wxcaPsStatsOsConnectCount(uint32_t opened);

#endif
