// Cache store: cache keys, documents and their versions, look-up, the
// fresh, stale and refresh decisions, garbage collection, the caching-rule
// and process statistics.
// INCOMPLETE: only the start-up and shut-down steps, the body buffer
// sizes and the process statistics row exist; the store grows here in
// place.
#ifndef WXCA_H
#define WXCA_H

#include <cstdint>

#include "statistics/wxsm.h"

// The body buffer sizes that the start copies from the internal settings.
extern uint32_t cache_documentBufferDataSize;
extern uint32_t cache_smallDocumentBufferDataSize;

// The cache's process statistics ("Auto Tuning Stats"), one row.
struct WxcaPSStatsX {
    wxsmGrpHdrT hdr;
    GStatsT wxcaPSServerConn;
    GStatsT wxcaPSServerConnHiWater;
    GStatsT wxcaPSClientConn;
    GStatsT wxcaPSClientConnHiWater;
    GStatsT wxcaPSTotalConn;
    GStatsT wxcaPSTotalConnHiWater;
    GStatsT wxcaPSAvailFDs;
    GStatsT wxcaPSAvailFDsLoWater;
    GStatsT wxcaPSExceedMaxCacheSize;
    GStatsT wxcaPSKbInCache;
    GStatsT wxcaPSKbInCacheHiWater;
    GStatsT wxcaPSNoOfGarbage;          // one per garbage-collection run
    GStatsT wxcaPSNoOfGarbageHiWater;
};

// 0 when the cache started, else 113 or 116.
int  Cache_Initialize(void);
// Create and free the per-site caching-rule statistics.
void wxcaRuleStatsStartUp(void);
void wxcaRuleStatsShutDown(void);
// Frees the process statistics data.
void wxcaPsStatsShutDown(void);

// ---------------------------------------------------------------------------
// Cache keys, documents, versions and body-buffer lists.
// INCOMPLETE: only what the documents preloaded at start need: a fixed
// table of plain documents (no masters, slaves, statistics or garbage
// collection), basic-key look-ups, unnamed versions, and body lists whose
// stored response and body are simple stand-ins (wxcaRespT, wxcaBodyT) for
// the HTTP response record and the body brigade until those exist.
// ---------------------------------------------------------------------------

#include "fiber/async.h"
#include "string/wxstr.h"

struct wxmmCtx;
struct XMLCfg_SiteT;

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

// The printable keys (stored in the key, composed in its memCtx when empty).
wxtx    *wxcakeyGetTraditionalKey(wxcaKeyT *key, uint32_t forLog);
wxtx    *wxcakeyGetTraditionalBasicKey(wxcaKeyT *key, uint32_t forLog);
uint64_t wxcakeyHashBasicKey(const wxcaKeyT *key);

// Stand-in for the stored response record: status line and header lines,
// kept in the body list's pooled context.
struct wxcaHdrT {
    wxcaHdrT *pNext;
    char     *pName;
    char     *pValue;
};
struct wxcaRespT {
    wxmmCtx  *pCtx;
    uint32_t  status;
    char     *pReason;
    wxcaHdrT *pFirst;
    wxcaHdrT *pLast;
    uint32_t  nHdrs;
};
// 0, or 2 for a missing name or value.
int         wxcaRespSetStatus(wxcaRespT *resp, uint32_t status, const char *reason);
int         wxcaRespAddHeader(wxcaRespT *resp, const char *name, const char *value);
// The value of the first header of that name (case-insensitive), or null.
const char *wxcaRespFindHeader(const wxcaRespT *resp, const char *name);

// Stand-in for the body brigade: buffers in the list's body context.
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
    wxmmCtx  *poolCtx;      // DocMetadata: the record and the response
    wxmmCtx  *bodyCtx;      // DocContents: the body's buffers
    wxcaRespT response;
    int32_t   refCount;     // holders: versions, responses being sent, the configuration
    uint32_t  IsDangling;   // no version holds the list
    int64_t   creationTime;
    int64_t   populationTimestamp;
    int64_t   responseTimestamp;
    int64_t   expirationTimestamp;
    int64_t   removalTimestamp;
    int32_t   httpContentLengthBeforeCompression;
    uint32_t  bBodyCompressed;
    wxcaBodyT body;
    uint32_t  isSmallDocument;
    uint32_t  esiType;
};

// A new list: refCount 0, dangling, empty response and body.
void    Cache_DocumentBufferListInit(wxcaDocBufListT **out);
// refCount - 1 (it must be at least 1); at 0 the list is freed.  The
// remaining count.
int32_t Cache_ReleaseDocumentBufferList(wxcaDocBufListT *list);
// Appends len bytes in buffers of bufSize bytes each.
void    wxcaBodyAppend(wxcaDocBufListT *list, const char *data, uint32_t len, uint32_t bufSize);
// The expiration tick stored is the smaller of the expiration and removal ticks.
void    wxcaSetDocumentTimestamps(wxcaDocBufListT *list, int64_t creationTime, int64_t ageAdjustedTick,
                                  int64_t receiveTick, int64_t expirationTick, int64_t removalTick);

struct wxcaVerT {
    wxtx             name;          // empty for the unnamed version
    uint32_t         popularity;
    int64_t          lastHitTimestamp;
    uint32_t         bUpdatePending;
    wxcaDocBufListT *pBufList;
    wxcaVerT        *pNext;
    wxmmCtx         *memCtx;        // DocVersion
};

// Document sources: fetched, or loaded at start (ping and monitoring
// documents, service-availability pages).
enum : uint32_t { wxcaDocSourceFetched = 0, wxcaDocSourcePing = 1, wxcaDocSourceServiceAvail = 2 };

struct wxcaDocT {
    wxcaKeyT      key;                   // basic-only copy
    wxcaDocT     *pNextDocument;         // bucket chain
    uint32_t      numReaders;
    uint32_t      bInUpdate;             // being filled by its fetcher
    CondVar       updateCondVar;         // fibers waiting for the fill
    uint32_t      docType;               // 0 plain
    uint64_t      ownerSlotIndex;
    int64_t       lastCacheHitTimestamp;
    int64_t       maxRefExpTTL;
    int64_t       maxRefTotalTTL;
    uint32_t      bRecordingInvs;
    int64_t       startRecInvTimestamp;
    int64_t       minInvExpTimestamp;
    int64_t       minInvRemTimestamp;
    int64_t       filterCheckTimestamp;
    uint32_t      popularity;
    XMLCfg_SiteT *site;
    wxcaVerT     *pDocVersionList;
    uint32_t      numVersions;
    wxmmCtx      *memCtx;                // DocRoot: the record and its key copy
    uint32_t      docSource;             // wxcaDocSource*
    uint32_t      cacheReason;           // 6 preseeded
    uint32_t      bDocObsolete;
};

// What an insert takes from its caller (the population record).
struct wxcaInsertParamsT {
    XMLCfg_SiteT *site;
    int32_t       sitePatternIndex;
    wxcaDocT     *master;
    uint32_t      cacheReason;
    int64_t       ownerSlot;
    int64_t       bucket;       // -1: computed from the basic key
};

enum : int { wxcaLookupFound = 101, wxcaLookupFullMaster = 102, wxcaLookupEmptyMaster = 103, wxcaLookupNotFound = 104 };
enum : int { wxcaInsertExists = 108 };

// Key type 0 (plain document) only: 0 and the new document, marked as
// being filled, or 108 when a document of that basic key exists.
int  wxcaInsertDocument(wxcaKeyT *key, uint32_t keyType, const wxcaInsertParamsT *params, wxcaDocT **out);
int  Cache_LookupDocumentWithBasicKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot);
// Links the list to the document's unnamed version (a name is not kept
// yet); 0.
int  wxcaLinkBufferList(wxcaDocT *doc, const wxtx *versionName, wxcaDocBufListT *list);
void Cache_EndRecordingInvs(wxcaDocT *doc);

#endif
