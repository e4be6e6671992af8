// Cache store: cache keys, documents and their versions, look-up, the
// fresh, stale and refresh decisions, garbage collection, the caching-rule
// and process statistics.
#ifndef WXCA_H
#define WXCA_H

#include <atomic>
#include <cstdint>

#include "counters/wxsmctr.h"
#include "pipeline/wxbr.h"
#include "utl/wxut.h"

// The body buffer sizes that the start copies from the internal settings
// (cache_documentBufferDataSize, cache_smallDocumentBufferDataSize) stand
// with the body buffers, pipeline/wxbr.h.

// The cache's process statistics ("Auto Tuning Stats"), one row.
// WxcaPSStatsX, the row record, comes from the statistics catalogue.

// 0 when the cache started, else 113 or 116.
int  Cache_Initialize(void);
// Frees every stored record with its versions and bodies, the hash table,
// the non-cacheable table, the POST body cache and the search-key index,
// at the stop once no connection or fiber holds a document.  A body that
// someone still holds stays with its holder.
void Cache_Shutdown(void);
// Create and free the per-site caching-rule statistics.
void wxcaRuleStatsStartUp(void);
void wxcaRuleStatsShutDown(void);
// Frees the process statistics data.
void wxcaPsStatsShutDown(void);

// ---------------------------------------------------------------------------
// The cache store: keys, documents and body-buffer lists, the hash table of
// masters and slaves, document status and invalidation, the search-key
// index, versions, removal and the count statistics, keys from requests and
// the cache policies.
//
// Threading rule.  Every change to the store (insert, update, expiry,
// removal, collection, invalidation, reconfiguration) runs on the
// MainService thread, in its fibers or in the forced collection inside
// their allocations; the MainService thread reads without any lock.  Other
// threads (the NetUser threads' road of fresh hits) only read, and only
// through the reader calls below, which never wait: a reader that would
// have to wait is told so and hands its request to the MainService thread.
//
// The read scheme is a lock per stripe of hash buckets whose read side
// writes only the reading thread's own slot.  A reader names its stripe
// in its slot, checks the stripe's writing mark (and is refused when it
// is raised), walks the chain, pins what it found and clears its slot: it
// holds the stripe for one walk, with no system call and no allocation
// inside, and readers of one hot bucket share no line they write.  The
// writer raises the mark around a change of a chain (a record linked or
// unlinked, a record freed) and waits until no reader's slot names the
// stripe; readers are refused while the mark is up, so they cannot starve
// it.  Sequence counts were not chosen because a reader's walk follows
// pointers into records that the writer may free meanwhile, and a retry
// cannot undo a pin; epochs were not chosen because every free of a
// record, version and body would have to be deferred to a quiescent point
// of every NetUser thread, a change to every removal road for a hold that
// lasts one walk.
//
// A change a client is promised before its answer is sent (the
// synchronous invalidation an origin asks for in a response's head) is
// whole before that answer's first byte goes out, on every thread: it is
// made on the MainService thread by the fetch that carries the answer, and
// that fetch hands the answer to the front end only once the change has
// ended (the invalidation's frames, slices and waits for the executions
// before it included).  What readers judge by, the lowered ticks of the
// lists and the obsolete mark, are atomic stores made before the send; a
// reader on a NetUser thread loads them for a request it received after
// that send, and the socket calls between (the send, the client's next
// request, its receive) order the stores before the loads.  So a hit road
// that looks up a document after the client had its answer sees the change
// and hands the request over: the document is not served fresh.  A lookup
// that began before the answer was sent raced the change and may still
// answer from the copy it held.
//
// A page with markup assembled on a NetUser thread reads the page and
// each fragment by the same two reader calls, one lookup and one hold a
// document, and keeps every pin and a hold of every list it read until its
// answer has been sent.  Of a held list it reads, besides the head and the
// body, the parse tree of its markup (pTagStore, its template and the
// blocks under it): the fill parses a body with markup and builds the
// list's tag chain, whose store every list with markup gets, before it
// links the list, and the tree is never changed after, so a hold of a
// linked list with markup finds its tree whole.  The one later write of a
// store, the tree made for a validated list that has none, is never of a
// linked list with markup, which has one from its fill.
//
// Pins (numReaders) are atomic and changed only through the one pair of
// calls.  A record is removed only when it is unpinned, checked while the
// writer holds its stripe; since readers pin while they hold the stripe, a
// record that left its chain unpinned can gain no reader, and one that is
// pinned stays until a later collection finds it free.  Any code that
// allocates while it holds a document pins it or is its fetcher
// (bInUpdate); a collection frees neither.
//
// INCOMPLETE: the body is a list of plain buffers (wxcaBodyT) until the
// body brigade is linked here.
// ---------------------------------------------------------------------------

#include "fiber/async.h"
#include "string/wxstr.h"

struct wxmmCtx;
struct XMLCfg_SiteT;
struct XMLCfg_SiteCfgT;
struct XMLCfg_SelectorsT;
struct XMLCfg_HttpCodeListT;
struct XMLCfg_ExpirationRuleT;
struct XMLCfg_SessionCachingRuleT;
struct wxhtreqT;
struct wxhtresT;
struct wxhtresSearchKeyT;
struct wxhtNormLists;

// Ticks of the statistics timer; this one means never.
inline constexpr int64_t wxcaNever = 0x7fffffff;

// ---- Settings ----------------------------------------------------------------
// The store's settings, copied by Cache_Initialize from the configuration
// (the defaults hold without one).
struct wxcaSettingsT {
    uint32_t maxVersionsPerDoc;              // MAX_VERSIONS_PER_DOC, 10
    uint32_t enablePostBodyLogging;          // ENABLEPOSTBODYLOGGING; NO unless configured
    uint32_t logMsgCacheKeyPostBodyMaxSize;  // LOGMSGCACHEKEYPOSTBODYMAXSIZE, 0 = whole body
    uint32_t searchKeyEnable;                // SEARCHKEYOPTIONS ENABLE, YES
    uint32_t maxSearchKeysPerDoc;            // MAXSEARCHKEYSPERDOC, 20
    uint64_t numHashBuckets;                 // 0: computed at start (1021 before the start)
};
extern wxcaSettingsT cache_settings;

// ---- Keys ----------------------------------------------------------------------
struct wxcaKeyT {
    wxtx     traditionalKey;        // printable full key, composed on first use
    wxtx     traditionalBasicKey;   // printable basic key
    wxtx     SiteName;
    wxtx     URI;
    wxtx     Method;
    wxtx     PostBody;
    wxtx     MultiVersion;
    uint32_t Compressed;
    uint32_t bPartsInKeyText;       // the parts point into traditionalKey's buffer
    wxmmCtx *memCtx;                // holds the printable keys and copied parts
    char     siteNameBuf[64];
    char     methodBuf[16];
};

uint64_t wxcakeyHashBasicKey(const wxcaKeyT *key);
// The basic hash continued over MultiVersion and, for the compressed
// variant, the byte 'T'.
uint64_t wxcakeyHashKey(const wxcaKeyT *key);
// The printable keys: stored in the key, composed in its memCtx when empty
// (the default context when it has none).  With forLog and POST-body
// logging off, a scratch form with the body shown as "..." instead.
wxtx    *wxcakeyGetTraditionalKey(wxcaKeyT *key, uint32_t forLog);
wxtx    *wxcakeyGetTraditionalBasicKey(wxcaKeyT *key, uint32_t forLog);
// scratch 0: composed into memCtx and stored (messages 11141, 11142);
// scratch 1: in the running fiber's scratch memory (outside a fiber, one
// block that lives until the next such call), body shown as "...", not
// stored in the key.  Returns the text filled (out for scratch 1).
wxtx    *wxcakeyComposeTraditionalKey(wxcaKeyT *key, uint32_t basicOnly, uint32_t scratch, wxtx *out);
// The document's own copy: one buffer in dst->memCtx holds the printable
// form and the parts point into it.
void     wxcakeyCopyKeyTraditional(wxcaKeyT *dst, const wxcaKeyT *src, uint32_t basicOnly);
// The same copy into a buffer the caller gives, of at least
// wxcakeyTraditionalCopySize(src) bytes (the copy's printable key is then
// not a block of dst->memCtx: its owner frees it with what holds it).
uint64_t wxcakeyTraditionalCopySize(const wxcaKeyT *src);
void     wxcakeyCopyKeyTraditionalInto(wxcaKeyT *dst, const wxcaKeyT *src, uint32_t basicOnly, char *buf);
// Frees the printable keys and, with ownsParts (parts copied one by one
// into memCtx), the parts outside the inline buffers; clears the key but
// its memCtx.
void     wxcakeyRelease(wxcaKeyT *key, uint32_t ownsParts);
int      wxcakeyBasicEqual(const wxcaKeyT *a, const wxcaKeyT *b);
int      wxcakeyFullEqual(const wxcaKeyT *a, const wxcaKeyT *b);

// ---- Stored responses ------------------------------------------------------------
// A list's response is an HTTP response record (wxhtresT) in the list's
// poolCtx, composed with wxhtresSetFields (version 1.1) and its headers one
// by one while the list is filled, and read through the wxhtres operations
// afterwards.  Only its headers are kept: the special-header values a
// parse would derive are not derived for it (every reader looks at the
// header it needs), nor is there room for them (wxhtresNewStored: the
// record without its derived part), except the Surrogate-Key search keys,
// which wxcaStoreSearchKeys takes from its headers.  Once the list is published
// nothing in the record changes, and a read writes nothing: no token list,
// no lazy value, no index moved.

// The Content-Length value, -1 when absent or not a number (a body longer
// than 2^31 bytes keeps its length).
int64_t wxcaStoredContentLength(wxhtresT *resp);
// Adds a header of any name in the spelling given (the case of a name as
// stored is the one written): 0, or 2 for a missing name, 3 out of memory.
int     wxcaStoredAddHeader(wxhtresT *resp, const wxtx *name, const wxtx *value);
// The same with the line built at room: name->len + value->len + 4 bytes
// of a block of the record's own memory, which a head's lines share.
int     wxcaStoredAddHeaderAt(wxhtresT *resp, char *room, const wxtx *name, const wxtx *value);
// The bytes of the lines of every header a stored head sends ("name:
// value" and CR LF each), as a copy built with wxcaStoredAddHeaderAt
// puts them side by side.
uint64_t wxcaStoredLinesLen(wxhtresT *resp);
// The status line of a response being composed: version 1.1, the status
// and a copy of the reason (an empty one keeps the reason there is): 0, or
// 2 without a response.
int     wxcaStoredSetStatus(wxhtresT *resp, uint32_t status, const char *reason);
// Adds a header of a known type in the type's spelling: 0, or 2.
int     wxcaStoredAddKnown(wxhtresT *resp, uint32_t type, const char *value);
// Removes every header of the name (any case), known or not.
void    wxcaStoredRemoveHeader(wxhtresT *resp, const wxtx *name);
// The reason phrase, as the status line carries it: a view into buf
// (size bytes), empty when the response has none or the line does not
// fit (wxcaReasonRoom bytes hold any line this server composes).
enum : uint32_t { wxcaReasonRoom = 512 };
wxtx    wxcaStoredReason(wxhtresT *resp, char *buf, uint32_t size);
// Parses the search keys of the response's Surrogate-Key headers, quietly:
// the response they were taken from has reported what it refused.
void    wxcaStoreSearchKeys(wxhtresT *resp);

// ---- Body-buffer lists --------------------------------------------------------------
struct wxcaBufT {
    wxcaBufT *pNext;
    uint32_t  len;
    uint32_t  size;
    char     *pData;
};
struct wxcaBodyT {
    wxcaBufT *pFirst;
    wxcaBufT *pLast;
    uint32_t  nBufs;
    uint64_t  dataLen;
};

struct wxcaDocBufListT {
    wxmmCtx  *poolCtx;      // DocMetadata: the record, the response and a
                            // body small enough to sit beside them
    wxmmCtx  *bodyCtx;      // DocContents: the body's buffers that did not
                            // fit beside the head; null until the first
    wxhtresT *response;     // in poolCtx, made with the list
    // Holders: versions, responses being sent, the configuration.  Atomic,
    // since a hit served on a NetUser thread holds the list while it sends
    // and the MainService thread may give back the version's hold meanwhile.
    std::atomic<int32_t> refCount;
    uint32_t  IsDangling;   // no version holds the list
    int64_t   creationTime;
    int64_t   populationTimestamp;
    int64_t   responseTimestamp;
    // Lowered in place by invalidation and removal while hits on other
    // threads read them.  The head and body are not changed once the
    // list's fill has ended: a refresh links a new list instead.
    std::atomic<int64_t> expirationTimestamp;
    std::atomic<int64_t> removalTimestamp;
    int32_t   httpContentLengthBeforeCompression;
    uint32_t  bBodyCompressed;
    wxcaBodyT body;
    uint32_t  isSmallDocument;
    uint32_t  esiType;
    uint32_t  featureMask;
    // The front end's head of a hit on this list, the lines that are the
    // same for every hit formed once: its own record, in poolCtx, at this
    // many bytes from the list's own address (a multiple of eight; 0 until
    // made, and a record that lies farther is not kept).  An offset, so
    // that it takes the room the fields beside it leave and no list grows.
    // Made on the MainService thread once the fill has ended and published
    // with a release store; never changed after, so that a hit on a
    // NetUser thread holding this list may read it as it is.  The one
    // write a NetUser thread makes here: a hit holding the list marks it
    // asked for (0 to 1, a compare-exchange) and takes a hold of its own
    // for the MainService thread, which makes the record and gives the
    // hold back (wxfeStoredHeadTake); 2 marks a list that gets none.
    std::atomic<int32_t> formedHeadAt;
    // The page-assembly tag-info chain of the body (from poolCtx; null
    // until built): for a body with markup, the tree parsed when it
    // arrived (read-only from then on) and the body's plain entries after
    // it.  Its entries point into the body's buffers: a body replaced
    // afterwards needs the chain built again.
    struct PPC_TreeStore *pTagStore;
    // The decompressed form of a gzip-stored body, built for the first
    // client that does not take gzip and shared by the next ones; it holds
    // one reference, given back when this list is freed.  Set whole on the
    // MainService thread and published with a release store, so that a hit
    // on a NetUser thread holding this list may take the copy as it is.
    std::atomic<wxcaDocBufListT *> identityCopy;
    // An XML body's transformation for page assembly, made the first time
    // a page includes it; it holds one reference, given back when this
    // list is freed.  A transformation's own list names the stylesheet it
    // was made by (its key, in poolCtx).
    wxcaDocBufListT *xsltResult;
    char            *xsltKey;
};

// A new list: refCount 0, dangling, empty response and body.
void    Cache_DocumentBufferListInit(wxcaDocBufListT **out);
// A new list as Cache_DocumentBufferListInit makes it, whose pool's first
// segment holds only the list and response records: for a list whose head
// and body are still to come, whose filler then reserves the room they
// take (wxcaDocBufListReserve) once it knows them, so that a small
// document's pool is sized to it rather than to a whole segment of
// DOCMETADATAPOOLCTXSEGSIZE, which later segments keep.
void    wxcaDocBufListInitForFill(wxcaDocBufListT **out);
// Makes room in the list's pool for bytes more of blocks (their headers
// counted): a segment of the class that holds them when the newest one has
// less room left.
void    wxcaDocBufListReserve(wxcaDocBufListT *list, uint64_t bytes);
// The whole block of a metadata segment (DOCMETADATAPOOLCTXSEGSIZE).
uint32_t wxcaMetaSegSize(void);
// What a block of len bytes takes in a list's pool, its header counted.
uint64_t wxcaPoolBlockCost(uint64_t len);
// 0, or 2 when the headers cannot be copied (times then unchanged).
int     Cache_DocumentBufferListCopy(wxcaDocBufListT *dst, const wxcaDocBufListT *src, uint32_t copyBody);
// refCount - 1 (it must be at least 1); at 0 the list is freed.  The
// remaining count.
int32_t Cache_ReleaseDocumentBufferList(wxcaDocBufListT *list);
// The one constructor of a list's body buffers (whoever fills a body, from
// the origin's bytes, the compressor's output, an inflated copy or a
// snippet, takes its buffers here), not linked, len 0: it chooses the
// buffer's size and where its bytes lie.
// The size: for a body with left bytes still to come (0: not known) that
// takes buffers of bufSize bytes, a known rest shorter than a buffer gets
// a buffer of its length plus extra bytes, else a whole buffer.
// The place: with mayFile, a large body (left at least the memory file's
// shortest block), written once and then only read, goes to the memory
// file, whose hits hand its pages to the socket, up to 256 KB a buffer so
// that a body also streamed to its first client goes out piece by piece;
// else the buffer and its record come from the list's pool while they fit
// the room its segment has left, so that a small body costs its bytes and
// no context or block of its own, and otherwise from the list's body
// context, made by the first such buffer (every later buffer goes there).
wxcaBufT *wxcaNewBodyBuf(wxcaDocBufListT *list, uint64_t left, uint32_t bufSize, uint32_t extra, int mayFile);
// Appends len bytes in buffers of bufSize bytes each.
void    wxcaBodyAppend(wxcaDocBufListT *list, const char *data, uint32_t len, uint32_t bufSize);
// The expiration tick stored is the smaller of the expiration and removal ticks.
void    wxcaSetDocumentTimestamps(wxcaDocBufListT *list, int64_t creationTime, int64_t ageAdjustedTick,
                                  int64_t receiveTick, int64_t expirationTick, int64_t removalTick);

// ---- Cache policies -------------------------------------------------------------------
struct wxpoHeaderT {
    char    *name;
    uint32_t forced;
};
struct wxpoHeaderListT {
    wxpoHeaderT *items;
    uint32_t     count;
};
struct wxpoCookieRuleT {
    char    *ruleName;
    char    *cookieName;
    uint32_t cacheWithout;
};
struct wxpoCachePolicyT {
    uint32_t                     derived;        // 0 configuration rule, 1 derived
    int32_t                      refCount;       // derived only
    wxpoCachePolicyT            *base;
    const XMLCfg_SelectorsT     *selectors;
    uint32_t                     cacheable;
    wxpoHeaderListT             *mvHeaders;      // sorted by name in rules
    const XMLCfg_HttpCodeListT  *httpErrorCaching;
    wxpoCookieRuleT             *mvCookies;
    uint32_t                     mvCookieCount;
    const XMLCfg_ExpirationRuleT *expiration;
    XMLCfg_SessionCachingRuleT *const *sessionRules;
    uint32_t                     sessionRuleCount;
    const uint32_t              *personalizedPages;
    uint32_t                     compress;       // 0 DEFAULT, 1 YES, 2 NO
    uint32_t                     enabled;
    uint32_t                     ruleNumber;
    void                        *stats;
    wxtx                         name;
    wxmmCtx                     *memCtx;         // derived: its own context (DocCachePolicy)
};
// What population takes from a response's Surrogate-Control: the vary-by
// lists and the compress value (0 none, 1 YES, 2 NO).
struct wxpoVaryT {
    const char *name;
    uint32_t    forced;
};
struct wxpoVaryListsT {
    const wxpoVaryT *headers;
    uint32_t         nHeaders;
    const wxpoVaryT *cookies;
    uint32_t         nCookies;
    uint32_t         compress;
};
// One Set-Cookie of a response.
struct wxpoSetCookieT {
    wxtx name;
    wxtx value;
};

void wxpoPolicyAddRef(wxpoCachePolicyT *policy);
// Drops a reference of a derived policy; at 0 its context is freed.
void wxpoPolicyRelease(wxpoCachePolicyT *policy);
struct XMLCfg_CacheabilityRuleT;
struct wxhtresT;
// The policy that keeps the variants of a first copy apart: a derived
// policy (no references yet) with the response's Surrogate-Control vary
// lists when it gives them, else with the rule's multi-version headers,
// cookies and session rules; null when one document per URL is kept.
wxpoCachePolicyT *wxpoCreateVaryingRulePolicy(const XMLCfg_CacheabilityRuleT *rule, wxhtresT *res);
wxpoCachePolicyT *CreateNewCachePolicyIfConflict(wxhtreqT *req, uint32_t scCompress, wxpoCachePolicyT *rule);
wxpoCachePolicyT *CompareAndMergeVaryCachePolicies(const wxpoVaryListsT *vary, wxpoCachePolicyT *current);
// 200, or 201 when a Set-Cookie sets a session or multi-version cookie the
// request did not carry with that value (11410, 11411).
int  CompareRequestAndResponseCookies(wxhtreqT *req, const wxpoSetCookieT *setCookies, uint32_t nSetCookies,
                                      const wxpoCachePolicyT *policy);

// ---- Documents -------------------------------------------------------------------------
enum wxcaDocStateT : uint32_t { wxcaDocPlain = 0, wxcaDocEmptyMaster = 1, wxcaDocFullMaster = 2 };

struct wxcaVerT {
    wxtx             name;          // empty for the default version; copied into memCtx
    // Bumped by hits on any thread, read by the collections.
    std::atomic<uint32_t> popularity;
    uint32_t         bUpdatePending;
    std::atomic<int64_t>  lastCacheHitTimestamp;
    wxcaDocBufListT *pDocBufferList;
    wxcaVerT        *next;
    wxmmCtx         *memCtx;        // DocVersion: the one context of every
                                    // version record (wxcaNewVersionRecord)
};

// One search key of a document: its text (in the document's context).
struct wxcaSkNodeT {
    wxtx         key;
    wxcaSkNodeT *next;
};

// Document sources: fetched, or loaded at start (ping and monitoring
// documents, service-availability pages), or protected repository content.
enum : uint32_t {
    wxcaDocSourceFetched = 0, wxcaDocSourcePing = 1, wxcaDocSourceServiceAvail = 2, wxcaDocSourceRepository = 3
};

// How the fetches that requests wait for end, told to the waiters: every
// end of a fetch bumps the round (modulo 256: a waiter compares it with the
// round it began waiting in); an end the origin failed keeps the fetch's
// result, the answer of every request that waited for that round, until
// the next end.  The fill of a document keeps one, and so does the claim
// of a page not stored that one request fetches for the others.  Three
// bytes, so that a document keeps it in the word of its docFlags.  Only
// fibers on the MainService thread touch it.
struct __attribute__((packed)) wxcaFetchEndT {
    uint8_t  round;
    uint16_t failedResult;   // the last end's result when the origin failed it, else 0
};
static_assert(sizeof(wxcaFetchEndT) == 3, "the record of a fetch's end fills the bytes after a document's docFlags");
// The end of the round's fetch: the new round, with the origin's failure
// (nonzero; fetch results are below 4096, and a larger one still reads as
// a failure) for its waiters, or none.
uint32_t wxcaFetchEndNext(wxcaFetchEndT *end, uint32_t failedResult);
// The origin failed a fetch after its end was told (the body after the
// head): while no later end came, the failure is that round's.
void     wxcaFetchEndFail(wxcaFetchEndT *end, uint32_t round, uint32_t failedResult);
// The failure that ended the wait of a request that began waiting in the
// given round; 0 when that end did not fail or a later one came.
uint32_t wxcaFetchEndFailedFor(const wxcaFetchEndT *end, uint32_t round);

// The fields of 4 bytes stand in pairs between those of 8, so that a
// record, kept for as long as its document is, holds no padding (the
// record of its fills' ends fills the word of docFlags).
struct wxcaDocT {
    uint32_t          magic;                 // wxcaDocMagic, 0 once freed
    uint32_t          docType;               // wxcaDocStateT
    wxcaKeyT          key;
    wxcaDocT         *pNextDocument;         // bucket chain
    wxcaSkNodeT      *searchKeyList;
    uint32_t          nSearchKey;
    uint32_t          bNeedsVersionValidation;
    uint32_t          bNeedsSecurityValidation;
    std::atomic<uint32_t> numReaders;        // pins: only through wxcaPinDocument and wxcaUnpinDocument
    uint32_t          bInUpdate;             // being filled by its fetcher
    uint32_t          numSlaveDocument;
    CondVar           updateCondVar;         // fibers waiting for the fill
    uint64_t          ownerSlotIndex;
    wxcaDocT         *pMasterDocument;
    wxcaDocT         *pPrevDoc;
    wxcaDocT         *pNextDoc;
    uint32_t          numNCSlave;
    uint32_t          bRecordingInvs;
    wxcaDocT         *pPrevNC;
    wxcaDocT         *pNextNC;
    wxcaDocBufListT  *pTransformedHTMLBufferList;
    std::atomic<int64_t> lastCacheHitTimestamp;   // bumped by hits on any thread
    int64_t           maxRefExpTTL;
    int64_t           maxRefTotalTTL;
    int64_t           startRecInvTimestamp;
    int64_t           minInvExpTimestamp;
    int64_t           minInvRemTimestamp;
    int64_t           filterCheckTimestamp;
    std::atomic<uint32_t> popularity;        // bumped by hits on any thread
    uint32_t          bInTotalCacheSize;
    uint32_t          bInTotalDocCount;
    int32_t           indexInDocumentPointerList;
    void             *monitoringData;
    wxpoCachePolicyT *policy;
    int32_t           cachePolicyIndex;
    int32_t           sitePatternIndex;
    XMLCfg_SiteT     *site;
    wxcaVerT         *pDocVersionList;
    uint32_t          numVersions;
    uint32_t          docSource;             // wxcaDocSource*
    void             *pAclElements;
    wxmmCtx          *memCtx;                // DocRoot: the one context of every record;
                                             // what the record takes there (key copy,
                                             // search keys, access-list elements) is
                                             // freed block by block when it goes
    uint32_t          cacheReason;           // 6 preseeded, 11 a master that lost its content
    uint8_t           docFlags;
    wxcaFetchEndT     fillEnd;               // the ends of the fills its waiters wait for
    uint32_t          compressReason;
    uint32_t          ruleCompress;          // a plain rule's COMPRESS (0 DEFAULT, 1 YES, 2 NO): it has no policy record
    int32_t           ncContentLength;
    // Set again in place by a refresh while hits on other threads read it.
    std::atomic<uint32_t> ssoState;
    uint32_t          bEnvironmentDoc;
    uint32_t          bFilterCheckNeeded;
    std::atomic<uint32_t> bDocObsolete;      // read by the reader lookup on other threads
    // Invalidation's URL tree index: the document's position in the node
    // that holds it, and that node (null while it is in none); the walk's
    // search-key counter and the walk generation it belongs to.
    int32_t           nTreeIndexPos;
    struct wxivcacheTreeNodeT *pTreeIndexNode;
    int32_t           nSearchKeyCounter;
    int32_t           nSearchKeyGeneration;
    // The basic key's hash, taken once when the record is made (its key
    // never changes): readers find the record's stripe from it.
    uint64_t          basicKeyHash;
};

inline constexpr uint32_t wxcaDocMagic = 0xd0c0ca01u;

// Pins.  Whoever holds a document across a call that may allocate, block
// or wait (a request, a fetch, an insert, a statistics walk) takes a pin
// and gives it back when it lets the record go: a pinned record is never
// freed.  Both calls check that the pointer is a live document record;
// giving back a pin nobody took is an internal error, since the count it
// would hide is somebody else's pin.  A null record is nothing held and is
// ignored.  Either call may run on any thread: a pin taken is seen by the
// MainService thread's removal check before it frees anything.
void wxcaPinDocument(wxcaDocT *doc);
void wxcaUnpinDocument(wxcaDocT *doc);
// The pins held now, for readers that only show the count (the trace
// dump); a snapshot that may be stale as soon as it is read.
inline uint32_t wxcaDocumentPins(const wxcaDocT *doc) { return doc->numReaders.load(std::memory_order_relaxed); }

// A document the cache made itself (the ping and service-availability
// pages): never counted, collected or refreshed like a fetched one.
inline bool wxcaIsPreseeded(const wxcaDocT *doc)
{
    return doc->docSource == wxcaDocSourcePing || doc->docSource == wxcaDocSourceServiceAvail;
}

// What an insert takes from its caller (the population record).
struct wxcaInsertParamsT {
    XMLCfg_SiteT     *site;
    int32_t           sitePatternIndex;
    wxcaDocT         *master;        // the master the lookup found, or null
    uint32_t          cacheReason;
    int32_t           ruleIndex;     // the deciding caching rule's number when cacheReason is 4, else 0
    int64_t           ownerSlot;
    int64_t           bucket;        // -1: computed from the basic key
    wxpoCachePolicyT *policy;
    void             *monitoringData;
    uint8_t           docFlags;
    uint32_t          ssoState;
    uint32_t          bNeedsSecurityValidation;
    uint32_t          bNeedsVersionValidation;
    uint32_t          compressReason;
    uint32_t          bEnvironmentDoc;
    uint32_t          bFilterCheckNeeded;
};

enum wxcaLookupCodeT : int {
    wxcaLookupFound = 101, wxcaLookupFullMaster = 102, wxcaLookupEmptyMaster = 103, wxcaLookupNotFound = 104
};
enum : int { wxcaInsertExists = 108, wxcaInsertTreeIndexFailed = 110, wxcaInsertMasterObsolete = 120 };
enum : int { wxcaStartTooFewBuckets = 113, wxcaStartNoGCFiber = 116 };

// Key type 0 plain, 1 master's own content, 2 variant (slave): 0 and the
// new or reused record with bInUpdate set, 108, 110 or 120.
int  wxcaInsertDocument(wxcaKeyT *key, uint32_t keyType, const wxcaInsertParamsT *params, wxcaDocT **out);
int  wxcaInsertMasterOnly(wxcaKeyT *key, const wxcaInsertParamsT *params, wxcaDocT **out);
enum : int { wxcaLookupBusy = 105 };
int  Cache_LookupDocumentWithBasicKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot);
// The reader lookup, for threads other than the MainService thread; it
// never waits.  The record of the basic key that is not obsolete:
// wxcaLookupFound with a plain record (no master, no variant) pinned in
// *out, which the caller gives back with wxcaUnpinDocument;
// wxcaLookupFullMaster when the key finds a master (full or empty: its
// variant's key is formed on the MainService road), wxcaLookupNotFound, or
// wxcaLookupBusy when the bucket's stripe is being written.  Only the
// record's key, chain link, master link and obsolete mark are read here.
int  wxcaReaderLookupWithBasicKey(const wxcaKeyT *key, wxcaDocT **out);
// The reader's hold of the body list of a record it pinned through the
// lookup above, for as long as it sends from it: wxcaLookupFound with the
// list of the record's one version held in *out (given back with
// Cache_ReleaseDocumentBufferList, on any thread), wxcaLookupNotFound
// when the record has no single version with a list, wxcaLookupBusy when
// the stripe is being written.  A list once published is not changed in
// place: a refresh links a new list, and a reader keeps the one it holds.
int  wxcaReaderHoldList(const wxcaDocT *doc, wxcaDocBufListT **out);
int  Cache_LookupDocumentWithKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot);
// The end of a fill by the record's fetcher: clears bInUpdate (once) and
// wakes the waiters: all of them when a new body was linked, when the
// response was not cacheable or when the record is obsolete; one, the next
// fetcher, when the fill failed and no usable version is left.
// wxcaReleaseFailedUpdate: a fill the origin failed (result nonzero, the
// fetch's result): every waiter is woken and finds the failure recorded
// for the round it waited on (in the document's fillEnd), so that all of them get
// the fetch's answer at once instead of each making the next fetch in
// turn (a waiter waits only where no copy may be served meanwhile).
enum : uint32_t { wxcaFillNewBody = 0, wxcaFillNotCacheable = 1, wxcaFillFailed = 2 };
void wxcaReleaseUpdate(wxcaDocT *doc, uint32_t outcome);
void wxcaReleaseFailedUpdate(wxcaDocT *doc, uint32_t result);
// The bump of a hit on a popularity counter and its tick; the decayed value
// at a tick without storing.  Hits on several threads may bump one counter
// at once: none of their counts is lost, and the tick only moves forward.
void     wxcaBumpPopularity(std::atomic<uint32_t> *popularity, std::atomic<int64_t> *lastHit, int64_t now);
uint32_t wxcaDecayedPopularity(uint32_t popularity, int64_t lastHit, int64_t now);
// The non-cacheable table seen from a request (its entries are
// wxcancEntryT records; each one a request holds is pinned until the
// request lets it go).
struct wxcancEntryT;
// 1 while the table is on (a share of the cache above 0).
int  wxcancInUse(void);
// The entry of the request's key: 1281 with it pinned in *out, or 1282.
int  wxcancLookupRequest(const wxcaKeyT *key, wxcancEntryT **out);
// Records a request that the master's policy makes uncacheable (record
// kind 4: the master's site, site pattern, reason and validation marks;
// a variant under that master when variant is set): 0 or 1283 with the
// entry pinned in *out, 2 when the table refused it.
int  wxcancRecordUnderMaster(const wxcaKeyT *key, uint32_t variant, wxcaDocT *master, wxcancEntryT **out);
// The pair of pins of an entry, with the checks of the document pins:
// wxcancPin takes one; wxcancUnpin gives the holder's back and clears its
// reference (a null reference holds nothing).
void wxcancPin(wxcancEntryT *entry);
void wxcancUnpin(wxcancEntryT **entry);
// 1 when the entry was made obsolete (it is then skipped by lookups).
int  wxcancIsObsolete(const wxcancEntryT *entry);
// What a fetch learnt of the entry's document: whether its body was kept
// compressed (flag 4), and for a 200 its Content-Length (-1 not known).
void wxcancNoteFetched(wxcancEntryT *entry, int compressed, int has200, int64_t contentLength);
// The POST-body cache seen from a request: bodies saved under a key for
// the client that sent them, each taken out once.
struct wxpcRecordT;
struct wxbrBrigadeT;
// 1 while the cache is on.
int  wxpcInUse(void);
// Takes the record out for that client; null when there is none.
wxpcRecordT *wxpcLookupRecord(const char *key, const char *clientId);
// The saved body, handed over: the caller owns the body's context and
// brigade from now on (the record keeps neither).
void wxpcTakeBody(wxpcRecordT *rec, wxmmCtx **bodyCtx, wxbrBrigadeT **body, uint64_t *size);
// The saved request header values (null when the request had none).
const char *wxpcSavedHeader(const wxpcRecordT *rec, uint32_t which);   // 0 type, 1 encoding, 2 language, 3 MD5
void wxpcFreeRecord(wxpcRecordT *rec);
int  wxpcParseRePOSTParam(const char *value, wxtx *key, int32_t *number, int32_t memberCount);

// The bucket count and the chain heads (for the collections and walks).
uint64_t   wxcaGetNumHashBuckets(void);
wxcaDocT **wxcaGetBucketHead(uint64_t bucket);
// A change of a chain that readers on other threads may walk (a record
// unlinked, with the check that nobody pinned it) is made between these
// two calls on the MainService thread, with the chain's head.  Inside, a
// reader of the same stripe is refused (wxcaLookupBusy) rather than kept
// waiting; nothing inside may take a stripe again.
void       wxcaStripeWrite(wxcaDocT **head);
void       wxcaStripeWriteDone(wxcaDocT **head);
// A change of what a reader reaches from a pinned record (its version
// list, a version's body list) is made between these two calls on the
// MainService thread: the pointers alone, nothing allocated or freed
// inside.  Inside wxcaStripeWrite of the same stripe nothing more is
// taken; the answer of the first call is given to the second.
uint32_t   wxcaDocWrite(const wxcaDocT *doc);
void       wxcaDocWriteDone(const wxcaDocT *doc, uint32_t taken);
// The bucket count the start-up formula gives for these settings.
uint64_t Cache_GetHashTableSize_x(uint32_t docBufSize, uint32_t smallDocBufSize, uint32_t pctSmall, uint32_t avgDocSize,
                                  uint32_t respRecSize, uint32_t maxInbound, uint32_t pctPrealloc,
                                  uint32_t memCostPerRequest, uint64_t maxCacheBytes);

// ---- Status, invalidation and TTLs --------------------------------------------------------
void wxcaObsoleteDocumentHeader(wxcaDocT *doc);
void wxcaObsoleteDocument(wxcaDocT *doc);
void wxcaObsoleteMasterSlaveChain(wxcaDocT *doc);
void Cache_DecreaseObjectTTLs(wxcaDocT *doc, int64_t expTick, int64_t remTick);
void Cache_Invalidate(wxcaDocT *doc, int64_t expTick, int64_t remTick);
int  Cache_IsWorthInvalidating(const wxcaDocT *doc, int64_t expTick, int64_t remTick);
void Cache_StartRecordingInvs(wxcaDocT *doc);
void Cache_EndRecordingInvs(wxcaDocT *doc);
// Lowers the document's times to the invalidations recorded while its
// body was fetched; 1 when there were any.
int  Cache_ApplyRecordedInvs(wxcaDocT *doc);
void wxcaSetVersionTTLsAsGarbage(wxcaDocT *doc, wxcaVerT *version);

// ---- Search keys -------------------------------------------------------------------------
void    wxcaskiInit(void);
// Frees the index (every document's keys are gone by then).
void    wxcaskiShutdown(void);
void    wxcaLoadSearchKeyData(uint32_t initSize, uint32_t ptrArrSize, uint32_t loadPct);
// The keys are the first count entries of the response's key list from
// first on.  A key the document already has, or one the list repeats, is
// reported (11118), counted and left out of the index; the response itself
// is not changed, since a hit may be reading it.
int32_t wxcaskiInsertDocSearchKeys(wxcaDocT *doc, wxhtresT *resp, wxhtresSearchKeyT *first, uint32_t count);
int32_t wxcaskiUpdateDocSearchKeys(wxcaDocT *doc, wxhtresT *resp, wxhtresSearchKeyT *first, uint32_t count);
void    wxcaskiDeleteDocSearchKeys(wxcaDocT *doc);
void    SearchKeyStatsXCkpt(void);
// The documents that carry a key (up to max), their count in total.
uint32_t wxcaskiFindDocs(const wxtx *key, wxcaDocT **out, uint32_t max);
// The search-key statistics (sizing figures and counts).
struct wxcaSkStatsT {
    uint64_t BestInitSize, BestPtrArrSize, PercentLoadThd, InsertCount, InsertDupCount, DeleteCount;
};
extern wxcaSkStatsT wxcaSkStats;
// The most keys one document takes; later keys of a response are dropped.
inline constexpr uint32_t wxcaMaxSearchKeysPerDoc = 200;

// ---- Versions -------------------------------------------------------------------------------
// Version records (a document's, or a request's private copy) are blocks
// of one context of usage DocVersion, made by Cache_Initialize (or the
// first record) and freed by Cache_Shutdown once it holds none; a record's
// name is copied into it.  MainService thread only.
void      wxcaVersionsInit(void);
void      wxcaVersionsShutdown(void);
// A zero-filled record in that context; wxcaFreeVersionRecord frees it and
// its name.
wxcaVerT *wxcaNewVersionRecord(void);
void      wxcaFreeVersionRecord(wxcaVerT *version);
int       wxcaLinkBufferList(wxcaDocT *doc, const wxtx *versionName, wxcaDocBufListT *list);
wxcaVerT *wxcaAddNewVersion(wxcaDocT *doc);
void      wxcaLinkBufferListToVersion(wxcaDocT *doc, wxcaVerT *version, wxcaDocBufListT *list);
void      wxcaverLinkBufferList(wxcaVerT *version, wxcaDocBufListT *list);
void      wxcaRemoveVersion(wxcaDocT *doc, wxcaVerT *prev, wxcaVerT *version);
void      wxcaUnlinkAllVersions(wxcaDocT *doc);
int       wxcaUpdateDocVersions(wxcaDocT *doc, wxcaVerT *version);
int       wxcaCopyVersion(wxcaDocT *doc, wxcaVerT *version);
wxcaVerT *wxcaverFindVersion(wxcaVerT *head, const wxtx *name);
wxcaVerT *wxcaverExtractVersion(wxcaVerT **head, const wxtx *name);
wxcaVerT *wxcaverListCopy(wxcaVerT *head);
void      wxcaverReleaseAllVersions(wxcaVerT *head);
// Retention worth of a version at a tick: its decayed popularity (the
// collection's fuller measure comes with it).
uint64_t  wxcaVersionWorth(const wxcaVerT *version, int64_t now);

// ---- Removal and statistics --------------------------------------------------------------------
// Removes an unpinned record that no fetcher fills; while other threads may
// read, the caller holds the chain's stripe (wxcaStripeWrite) from its
// check of the pins to the return.
void Cache_Delete_Bucket_x(wxcaDocT *doc, wxcaDocT *prev, wxcaDocT **head);
void wxcaUpdateCacheSizeAndCountStats(wxcaDocT *doc, uint32_t remove);
void CacheHit_IncrementDocContentStats(const wxcaDocBufListT *list);
void CacheHit_DecrementDocContentStats(const wxcaDocBufListT *list);

// The store's own values of the global non-timed rows 3 to 14 (also sent to
// the statistics service), the owner slots' document and byte counts, and
// the body-buffer lists alive.
enum : uint32_t {
    wxcaRowEmptyMaster = 3, wxcaRowFullMaster = 4, wxcaRowSlave = 5, wxcaRowSimple = 6, wxcaRowTotalDocs = 7,
    wxcaRowZkvSecured = 8, wxcaRowZkvVersioned = 9, wxcaRowZkvAll = 10, wxcaRowObjects = 11, wxcaRowZkvObjects = 12,
    wxcaRowCacheSize = 13, wxcaRowNonCacheable = 14, wxcaRowCount = 15
};
int64_t wxcaStatRow(uint32_t row);
int64_t wxcaOwnerSlotDocs(uint32_t slot);
int64_t wxcaOwnerSlotBytes(uint32_t slot);
int64_t wxcaLiveBufferLists(void);
// Adds a delta to a row (the non-cacheable table keeps row 14 this way).
// Threads: the rows are the MainService thread's; a delta added on another
// thread waits in that thread's own statistics cell until the MainService
// thread folds it in (wxsmTcellFold), so the rows and the site statistics
// behind them have one writer.
void    wxcaStatAdd(uint32_t row, int64_t delta, const XMLCfg_SiteT *site);
extern WxcaPSStatsX wxcaPSStats;

// ---- Keys from requests ------------------------------------------------------------------------
enum wxpoKeyCodeT : int { wxpoKeyFullComposed = 200, wxpoKeyFailed = 201, wxpoKeyBasicComposed = 219,
                         wxpoKeyBodyTooLong = 223, wxpoKeyMethodNotCacheable = 224 };
enum wxpoKeyTypeT : uint32_t { wxpoKeyPlain = 0, wxpoKeyMasterContent = 1, wxpoKeyVariant = 2 };

// Population's view of a request: the parsed request, its site and
// normalisation lists, the master the basic lookup found, and the
// compression answers that the compression module gives for it.
struct wxpoReqT {
    wxhtreqT            *req;
    XMLCfg_SiteT        *site;
    const wxhtNormLists *lists;
    wxcaDocT            *master;
    int32_t              fetchCompress;     // -1 no fetch under way, else its decision
    uint32_t             clientCompressOK;  // site enabled, no buggy browser, headers and policy allow
    uint32_t             bBasicKeyComposed;
    uint32_t             bFullKeyComposed;
    int32_t              keyResult;         // the basic key's composition result, 0 not composed
    // The basic key's URI points at the request's key URI (without a
    // request, at the URI given, when no scratch is) instead of a copy:
    // for a key that is only looked up with and dies before the text.
    uint32_t             bKeyBorrowsUri;
};

int Population_ComposeBasicKey(wxpoReqT *preq, XMLCfg_SiteT *site, const wxtx *host, const wxtx *uri,
                               const wxtx *method, const char *postBody, wxcaKeyT *key, void *scratch);
int Population_ComposeKeyIfCacheable(wxpoReqT *preq, wxcaKeyT *key, uint32_t *keyType);
// Whether a copy that a caching rule kept (cache reason 4) may answer the
// request: not one with Authorization, unless its site checks the
// credentials on every hit (HTTP-BASIC) or the stored response (stored,
// the copy's head) lets a shared cache serve it to others (public,
// s-maxage, must-revalidate).  The request's cookies are the rule's to
// name (its key and session rules): they never refuse a copy here.  1 for
// every other copy.
int wxpoRuleCopyAnswers(wxhtreqT *req, const XMLCfg_SiteCfgT *site, const wxcaDocT *doc, wxhtresT *stored);
// After the head of a fetch arrived: 200 the response is cached (the
// request's population type 6, the fetch holds the document it fills),
// 201 not (type 1; a document under refresh is released).
struct wxbeCtxT;
struct wxhtresT;
int Population_PopulateIfCacheable(wxbeCtxT *ctx);
// Records the fetch's request in the non-cacheable table for the reason
// (when the table is on and the request has no record yet); the entry is
// pinned as the request's.
void Population_RecordNonCacheable(wxbeCtxT *ctx, uint32_t reason);
// The population of a request whose key failed (cache status 9): a key
// too long or a method that is never cached is recorded in the
// non-cacheable table, or its record is taken.  0.
int Population_PopulateNCM(wxbeCtxT *ctx);
// A cached copy confirmed by the origin's 304 takes new times from it,
// under the caching rule of the fetch's request.  The refreshed copy is a
// new list (head merged with the 304's, the body copied) that replaces the
// stored one in the request's document, its own versions and
// ctx->pValidatorBufList; whoever held the stored list keeps it as it was.
// A page-assembly tree is not carried over: the caller builds it again.
void wxpoUpdateHTTPValidatedDocTimestamps(wxbeCtxT *ctx, wxcaDocBufListT *list, wxhtresT *res304);
// After a success or redirect answering an unsafe method (anything but
// GET, HEAD, OPTIONS, TRACE, PROPFIND): the stored answers for the target
// URI, and for the Location and Content-Location URIs on the same host,
// become obsolete, so that the next GET asks the origin (RFC 9111,
// section 4.4).  The number of URIs whose documents were obsoleted.
int  wxpoInvalidateAfterUnsafeMethod(wxbeCtxT *ctx);
// The cache-status annotation of the request (empty when it has none) and
// the Server header with it (originServer, when given, gets the stored
// response's own Server value or null); start-up of the letter tables.
struct wxfeReqT;
struct wxfeCtxT;
const wxtx *Population_GetServerExtraInfoStr(wxfeReqT *req, uint32_t esiKind, int withEcid);
uint32_t    Population_GetServerExtraInfoESIType(wxfeReqT *req);
int         wxpoSetServerHeader(wxfeCtxT *ctx, uint32_t esiKind, const wxtx **originServer);
void        wxpoSetServerHeaderInit(void);
int Population_ComposeKeyWithPolicy(wxpoReqT *preq, wxpoCachePolicyT *policy, uint32_t mayStoreCompressed,
                                    wxcaKeyT *key, uint32_t *keyType);
// 1 when the caching scheme of the existing document differs from the one
// the insert would give.
int wxpoIsCacheSchemeChanged(const wxcaDocT *existing, const wxcaInsertParamsT *params, uint32_t varying);

// ---- Room for a new document ---------------------------------------------------------------------
// Whether a fetched body may become a new document's: 1 while the memory
// below the configured maximum (the free blocks included) leaves the
// working room of the requests in flight; else the collectors are asked
// for that room first, and when they cannot free it in time the body is
// served without being kept, counted in "Docs Exceeding Max Cache Size".
// MainService thread, from a fiber.
int  wxcaRoomForNewDocument(void);

// ---- Garbage tests of a version and reference TTLs ------------------------------------------------
// 1 when the version (of the document: a named one by its name, the
// default one as the head of the list) is garbage by its own removal tick,
// or there is no version; 0 usable.  Preseeded documents are never garbage.
int  wxcaIsDocVersionGarbageByObjectTTLs(const wxcaDocT *doc, const wxcaVerT *version);
// As above, but a version past its removal tick stays usable while an
// including page's reference removal TTL, counted from the version's
// response tick, has not run out (refExp -1 and refRem -1: none).
int  wxcaIsDocVersionGarbageByReferenceTTLs(const wxcaDocT *doc, const wxcaVerT *version, int64_t refExpTTL,
                                            int64_t refRemTTL);
// Raises the document's largest reference TTLs (nothing for refExp -1).
void Cache_IncreaseMaxReferenceTTLs(wxcaDocT *doc, int64_t refExpTTL, int64_t refRemTTL);

// ---- Statistics providers ---------------------------------------------------------------------
// Group 21 "DocContent Detail Stats": document size classes, row 7 the
// totals.  The cache's document accounting counts into these rows.
// wxcadocStatsX, the row record, comes from the statistics catalogue.
inline constexpr uint32_t wxcadocStatsXRows = 8;
extern wxcadocStatsX wxcadocStats[wxcadocStatsXRows];
uint32_t wxcadocStatsXCnt(uint32_t group);
// The row of a size in bytes (0 to 6), and the totals row (7).
uint32_t wxcadocStatsXIdx(int64_t size);
uint32_t wxcadocStatsXTtlIdx(void);
void     wxcadocStatsXInit(uint32_t group);

// Group 23 "Popular Request Stats": the 100 most popular requests.
// wxcaPopReqX, the row record, comes from the statistics catalogue.
inline constexpr uint32_t wxcaPopReqXRows = 100;
extern wxcaPopReqX wxcaPopReq[wxcaPopReqXRows];
uint32_t wxcaPopReqXCnt(uint32_t group);
void     wxcaPopReqXInit(uint32_t group);
// One computation per statistics request: made, stepped by the statistics
// fiber (events 0 or 16 run a step, 18 stops; 16 means call again, 0x7fff
// finished) and freed.
struct wxcaPopReqWorkT;
wxcaPopReqWorkT *wxcaPopReqXAlloc(void);
int32_t          wxcaPopReqXstmc(int32_t event, wxcaPopReqWorkT *work);
void             wxcaPopReqXFree(wxcaPopReqWorkT *work);
// Column displays: the length written (at most size - 1, NUL-terminated).
int wxcaPopReqXDspDocType(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
int wxcaPopReqXDspCmpYesNo(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
int wxcaPopReqXDspCmp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
// The document's search keys, each in double quotes and followed by a
// blank ("N/A" without any): 0, or 7 when the buffer cut the text.
int wxcaPopReqBuildSearchKey(char *buf, uint32_t size, const wxcaDocT *doc);

// Group 22 "Auto Tuning Stats": sets the row's start values and makes the
// connection counters count (wxcaPsStatsShutDown undoes it).
void wxcaPsStatsXInit(uint32_t group);
uint32_t wxcaPsStatsXCnt(uint32_t group);
// The row's working record: its memory context (CacheRuleStats) and the
// thirteen statistics in the row's order.
inline constexpr uint32_t wxcaPSStatCount = 13;
struct wxcaPSGDataT {
    wxmmCtx *memCtx;
    GStatsT *stats[wxcaPSStatCount];
};
extern wxcaPSGDataT *wxcaPSGDataPtr;

#endif
