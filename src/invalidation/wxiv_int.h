// Internals of invalidation shared by its source files: the parsed
// message, the URL tree index, the growable texts of the answers and the
// process-wide state of the parser and the execution.  Everything here is
// touched only by fibers of the MainService thread.
#ifndef WXIV_INT_H
#define WXIV_INT_H

#include <cstdint>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "utl/wxut.h"
#include "wxiv.h"

struct VezCtx;
struct VezNode;
struct XML_str_buffer;

// ---------------------------------------------------------------------------
// Statuses of a request (wxivStatus) and the results of the parser

enum : int32_t {
    wxivStOutOfMemory = 3,
    wxivStUnsupportedVersion = 1537,
    wxivStXmlError = 1538,
    wxivStHostMismatch = 1540,
    wxivStAccepted = 1541,
    wxivStExecuting = 1542,
    wxivStBusy = 1543,
    wxivStKeyPatternFailed = 1544,
    wxivStDone = 1546,
    wxivStRedundant = 1547,
    wxivStMissed = 1548,
    wxivStInSequence = 1549
};

// Results of the walk of one pattern object (wxivWalkTooSlow: a key took
// longer than wxivKeyMatchMaxMicros to match, and the walk stopped there).
enum : int32_t { wxivWalkDeadline = 118, wxivWalkDone = 119, wxivWalkTooSlow = 120 };
// The processor time one key's match may take.  The C library's matcher
// takes seconds per key for some short patterns even without
// back-references (counted repetitions inside counted repetitions); a
// pattern that slow is refused as a bad one after its first such key,
// rather than holding the cache for seconds at every key.  Patterns of
// real use match a key in microseconds.
enum : uint64_t { wxivKeyMatchMaxMicros = 100000 };

// Next states of the execution frame.
enum : int32_t { wxivExecAcquire = 0, wxivExecSlice = 1, wxivExecFinished = 2, wxivExecBusy = 3 };

// The limits of the message's texts.
enum : uint32_t {
    wxivNameCap = 32,          // names and types with their NUL
    wxivSysValueCap = 128,
    wxivValueCap = 1940,       // condition values and INFO with the NUL
    wxivHostCap = 128,
    wxivMethodCap = 16,
    wxivDefaultUriSize = 6144, // path buffers when MAXURISIZE is 0
    // Objects of one message: each holds its own path buffers (several
    // kilobytes) and patterns while the message runs, so that tens of
    // thousands would take gigabytes.
    wxivMaxObjects = 1000
};

// ---------------------------------------------------------------------------
// A growable text in a memory context (answers, patterns)

struct wxivTextT {
    char    *ptr;
    uint32_t len;
    uint32_t cap;
    wxmmCtx *ctx;
};
void wxivTextInit(wxivTextT *t, wxmmCtx *ctx);
void wxivTextAdd(wxivTextT *t, const char *s, uint32_t n);
void wxivTextAddZ(wxivTextT *t, const char *s);
void wxivTextAddF(wxivTextT *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends s with " & ' < > written as entities.
void wxivTextAddEscaped(wxivTextT *t, const char *s);
void wxivTextFree(wxivTextT *t);

// Copies src into dst of cap bytes, cut to cap - 1 and NUL-terminated.
void wxivCopyCut(char *dst, uint32_t cap, const char *src);

// ---------------------------------------------------------------------------
// The parsed message

// Name codes of a condition.
enum : uint32_t {
    wxivNameOther = 0, wxivNameUri = 1, wxivNameSearchKey = 2, wxivNameBody = 3, wxivNameQueryIndexed = 4,
    wxivNameQueryInKey = 5
};
// Type codes of a condition.
enum : uint32_t { wxivTypeNone = 0, wxivTypeSubstring = 1, wxivTypeRegex = 2 };

struct Invalidate_AttributeT {
    uint32_t               done;
    char                   type[wxivNameCap];
    uint32_t               typeCode;
    char                   name[wxivNameCap];
    uint32_t               nameCode;
    char                   value[wxivValueCap];
    char                   sessionForm[wxivValueCap];
    uint32_t               emptyMark;
    int32_t               *sessionMarks;   // one per site number
    uint32_t               bPattern;       // pattern holds a compiled expression
    wxre                   pattern;
    Invalidate_AttributeT *next;
};

struct wxivCondListT {
    Invalidate_AttributeT  *first;
    Invalidate_AttributeT **index;         // one slot per INDEXPARAM, or null
    int32_t                 indexLen;
    int32_t                 indexFound;
    int32_t                 searchKeyCount; // -1 until counted
};

struct wxivSysEntryT {
    char name[wxivNameCap];
    char value[wxivSysValueCap];
};

struct wxivInvObject {
    char          *path;
    uint32_t       pathSize;
    uint32_t       prefix;
    uint32_t       allSites;
    int64_t        removalTick;
    wxivCondListT  cookies;
    wxivCondListT  headers;
    wxivCondListT  others;
    uint32_t       compiled;
    uint32_t       patternTried;     // the key pattern was composed (or no pattern is needed)
    wxre           keyPattern;
    char          *host;             // normalised "host:port", or null
    char          *uriExp;
    char          *method;
    char          *bodyExp;
    const XMLCfg_SiteCfgT *site;     // the one site of the object, or null
    int32_t       *sitePatternMarks; // one per virtual-host map row
    int32_t        numSitePatternMarks;
    const XMLCfg_SiteCfgT **sites;   // per site number, when allSites
    wxre         **sitePatterns;
    char         **siteHosts;
    char         **sitePaths;
    uint32_t       siteGiven;
    int32_t        previewStart;
    int32_t        previewMax;
    char          *info;
    int32_t        invCount;
    uint32_t       httpsDefault;     // the URL began with "https:"
};

struct wxivInvKeyList {
    wxivInvObject **objects;
    int32_t         numObjects;
    wxivSysEntryT **entries;
    int32_t         numEntries;
    int32_t         version;         // -1 empty, 0 URL format, 1 VIZ-1.0, 2 VIZ-1.1 or preview
    int32_t         preview;
};

// The number of site numbers (0 the undefined site, then every
// configured site by its ID).
int32_t wxivNumSiteNumbers(void);
// The site record of a site number, or null.
const XMLCfg_SiteCfgT *wxivSiteOfNumber(int32_t n);
// The site number of a document's site.
int32_t wxivSiteNumberOfDoc(const wxcaDocT *doc);

// The built-in message that invalidates everything (249 bytes).
extern const char pInvalAllXMLBuffer[];
extern const uint32_t pInvalAllXMLBufferLen;

int  _VIZ_create_xml_ctx(void);
void Invalidate_InvKeyListInit(wxivInvKeyList *list);
int  Invalidate_ParseInvBuffer(wxivInvKeyList *list, wxivInvParamsT *params);
void Invalidate_InvKeyListFree(wxivInvKeyList *list);
int  _VIZ_need_broadcast(const wxivInvKeyList *list, const wxivInvParamsT *params);
const char *_VIZ_SYSTEMINFO_lookup(const wxivInvKeyList *list, const char *name);
wxivInvObject *wxivxmlcAllocInvXMLParseStruct(wxmmCtx *ctx, int pathOnly);
int  wxivxmlcIsPathPrefix(const char *text);
Invalidate_AttributeT *createInvalidate_AttributeT(wxmmCtx *ctx);
int  wxivIsSession(const char *name, const XMLCfg_SessionsT *siteList, int listGiven);
// The text as the URL forms read it: percent escapes decoded except
// %00, %20 and %2B; 0 (out holds the text as given) for a malformed one.
int  wxivDecodeUrlText(const char *in, char *out, uint32_t outSize);
// Normalises a host text (an optional scheme and "//", the host, an
// optional port, anything from "/" on ignored) into out: lower case,
// ":" and the port (443 after "https:", else 80, or the given default).
// 0 when the host does not fit (wxivHostCap).
int  wxivNormalizeHost(const char *in, int httpsDefault, char *out);

// ---------------------------------------------------------------------------
// Key patterns and matching

int  Invalidate_MakeKeyPattern(int32_t version, wxivInvObject *obj, wxre *pattern, wxivInvParamsT *params);
// The pattern text for one site number (the helper of the above); 0 when
// it cannot be built.
int  Invalidate_MakeKeyPatternHelper(int32_t version, wxivInvObject *obj, int32_t siteNumber, wxivTextT *out);
int  Invalidate_RegComp(wxre *re, const char *pattern, const char *what);
int  Invalidate_RegMatch(wxivInvObject *obj, const wxtx *key, int32_t siteNumber, wxre *pattern);
int  Invalidate_MatchAttrib(int isCookie, const char *afterBlank, uint32_t afterLen, Invalidate_AttributeT *list,
                            int32_t siteNumber);
// 1 and *rest past the "^" when the text is left-anchored.
int  _VIZ_regex_left_terminated(const char *text, const char **rest);
// 1 when the text holds a "$" that no backslash precedes: out receives the
// text before the last such "$".
int  _VIZ_regex_right_terminated(const char *text, wxivTextT *out);
// Appends text with every extended metacharacter escaped.
void wxivAppendEscaped(wxivTextT *out, const char *text, uint32_t len);

// ---------------------------------------------------------------------------
// The URL tree index

struct wxivcacheDocBlockT;
struct wxivcacheTreeNodeT {
    int64_t              lastInvTick;
    int32_t              inner;
    wxivcacheDocBlockT  *docBlocks;
    int32_t              docCount;
    int32_t              childCount;
    wxivcacheTreeNodeT  *firstChild;
    wxivcacheTreeNodeT  *lastChild;
    wxivcacheTreeNodeT  *nextSibling;
    wxivcacheTreeNodeT  *prevSibling;
    wxivcacheTreeNodeT  *parent;
    wxivcacheTreeNodeT  *preorderNext;
    wxivcacheTreeNodeT  *preorderPrev;
    uint32_t             pruneQueued;
    uint32_t             nameLen;
    char                *name;
};

enum : int32_t { wxivcacheDocsPerBlock = 31 };
struct wxivcacheDocBlockT {
    wxcaDocT           *docs[wxivcacheDocsPerBlock];
    wxivcacheDocBlockT *next;
    int32_t             generation;
    // A walk whose slice ended inside the block: the entries below
    // resumeSlot are done for walk generation resumeGeneration.
    int32_t             resumeGeneration;
    int32_t             resumeSlot;
};

extern wxivcacheTreeNodeT *cache_pTreeIndexRoot;
extern int32_t nGlobalGeneration;
extern int32_t bSKOn;

wxivcacheTreeNodeT *wxivcacheGetChildNodeInTreeIndex_x(wxivcacheTreeNodeT *node, const char *name, uint32_t len);
// The child of that name, or null (never creates one).
wxivcacheTreeNodeT *wxivcacheFindChild_x(const wxivcacheTreeNodeT *node, const char *name, uint32_t len);
// The block that holds a document position of a node, and the slot.
wxivcacheDocBlockT *wxivcacheBlockOfPosition_x(const wxivcacheTreeNodeT *node, int32_t pos, int32_t *slot);
int32_t wxivcacheInvalidateResolved(wxivInvParamsT *params, wxivInvObject *obj, wxcaKeyT *key, int64_t expTick,
                                    int64_t remTick, PA_PointerArray *preview);
int32_t wxivcacheInvalidateUnresolved(wxivInvParamsT *params, const char *path, wxivInvObject *obj, uint32_t prefix,
                                      int64_t expTick, int64_t remTick, uint64_t deadline, int32_t *running,
                                      PA_PointerArray *preview);
int  wxivcacheExportKeyToPrintableString(wxmmCtx *ctx, const char *key, uint32_t len, char **out);
// ---------------------------------------------------------------------------
// Execution and answers

extern FiberSemaphore invSemaphore;

int32_t wxivInvalidateCore(wxivInvParamsT *params, int32_t *eventNumber);
int  Invalidate_Release_Connection_x(wxivInvParamsT *params);
int32_t Invalidate_Async_UsingParamList_x(int32_t state, void **ppArg);
int32_t Invalidate_UsingParamList_x(wxivInvParamsT *params);
int  Invalidate_Semaphore_Wait_x(void);
void Invalidate_Semaphore_Post_x(void);
// The waiter limit of invSemaphore for an INV_MAXFIBERQUEUE value.
int32_t wxivSemaphoreLimit(uint32_t maxFiberQueue);
void StopWatch_x(int start, const char *label);
char *wxivGetBigBuffer(wxivInvParamsT *params, int32_t size);

void VIZ_append_body_entry_x(wxivInvParamsT *params, int32_t version, wxivTextT *entries, const wxivInvObject *obj,
                             int32_t id, const char *status, int32_t count);
void VIZ_append_body_x(int32_t version, int32_t total, wxivTextT *doc, const wxivTextT *entries);
void VIZ11PreviewAppendResult_x(wxivInvParamsT *params);
void VIZ11PreviewFreeKeyArray(PA_PointerArray *keys);
int  wxivProcessInvalidationResult(wxfeCtxT *conn);
// The 400 and 500 page of a message that could not be processed.
const char *wxivDirectivesPage(void);

// The system identifier of the object format's DTD in every answer.
const char *wxivResultDtdId(void);

// ---------------------------------------------------------------------------
// Subscribers, sequence numbers and the host check

// The originator of a propagated message.
struct gp_sender {
    wxnetBinAddrT address;
    int32_t       port;
    char          addressText[48];
    uint32_t      seq;
};

// The last number seen from one originator.
struct gp_sequence {
    wxnetBinAddrT address;
    int32_t       port;
    char          addressText[48];
    uint32_t      lastSeq;
    gp_sequence  *next;
    int64_t       lastSeen;          // seconds; forgotten a day later
};

extern char     quenvarID[90];
extern int32_t  quenvarIDLen;
extern uint32_t gp_my_sequence_num;

int  gp_prepare_headers(void);
const char *gpGetClusterQuenvarID(void);
int  gpGetDefaultAddress(wxnetBinAddrT *out);
// Equal addresses; an IPv4 address equals its IPv4-mapped IPv6 form.
int  gp_addr_equal(const wxnetBinAddrT *a, const wxnetBinAddrT *b);
int  gp_ip_to_addrObj(const wxnetBinAddrT *address, int32_t port, wxnetAddrListT **list);
// One more failure; beyond INV_MAXGPCONNECTIONRETRIES (0: 3) the
// subscriber is removed (11735).
void gp_increase_fail_count(gp_subscriber *s);
void gp_remove_subscriber(gp_subscriber *s);
uint32_t gp_get_my_sequence_num(void);
int  gp_retrieve_seq_from_header(wxivInvParamsT *params, gp_sender *sender, uint32_t *seq);
uint32_t gp_retrieve_seq_from_header_default(wxivInvParamsT *params, gp_sender *sender);
// 0 new originator, 1 in order, 2 repeated, 3 gap.
int  gp_insert_sequence(const char *addressText, const wxnetBinAddrT *address, int32_t port, uint32_t seq);
// 1 when the message is to be dropped; *missed 1 after a gap.
int  gp_drop_redundant_inv_msg(wxivInvParamsT *params, int32_t *missed);
// 1 when the message is to be refused (status 1540); marks per object the
// virtual-host map rows it may touch.
int  gp_request_ip_host_ip_mismatch(wxivInvKeyList *list, wxivInvParamsT *params);
int  gp_reject_unknown_marlpost(void);

// ---------------------------------------------------------------------------
// Propagation and aggregated answers

extern const char wxvbctHttpHeader[];

struct wxvbctCoordT {
    wxmmCtx        *memCtx;
    wxivInvParamsT *params;       // cluster only: the subscribers' fiber outlives the request
    int32_t         expected;
    int32_t         ownIndex;     // -1 for the subscribers
    Fiber          *waiter;       // the coordinator's fiber while it waits
    int32_t         waiting;
    char           *body;
    int32_t         bodyLen;
    char          **answers;
    int32_t        *answerLens;
    int32_t         finishedCount;
    gp_sender       sender;
    int32_t         version;
    wxvbctPeerT    *peers;        // every peer started, to end them with the coordinator
};

struct wxvbctPeerT {
    Fiber           fiber;        // the peer's fiber area
    wxvbctCoordT   *coord;
    int32_t         member;       // -1 for a subscriber
    uint32_t        lastTransfer;
    wxnetErrT       net;
    wxnetiConT     *con;
    char           *answer;
    int32_t         size;
    int32_t         received;
    gp_subscriber  *sub;
    char           *request;
    int32_t         requestLen;
    int64_t         timeout;
    wxvbctChanT    *chan;
    wxvbctPeerT    *chanNext;
    int32_t         inChan;
    int32_t         waitingTurn;
    int32_t         live;
    wxvbctPeerT    *nextPeer;
    void           *recvPtr;
    uint32_t        sent;
};

int  wxvbct_gp_Invalidate(wxivInvParamsT *params);
int  wxvbctInvalidate(wxivInvParamsT *params, const char *ownAnswer, int32_t ownLen, int32_t version);
int  wxvbctCreateRequest(wxvbctCoordT *c);
int  _wxvbctInvalidatePeer(wxvbctCoordT *c, int32_t member, gp_subscriber *sub);
int32_t wxvbctInv_x(int32_t state, void **ppArg);
int32_t wxvbctCmd_x(int32_t state, void **ppArg);
void wxvbctAppendErrMsg(wxvbctPeerT *p);
int32_t wxvbctConcatStrs(wxmmCtx *ctx, char **out, const char *first, int32_t firstLen, const char *second,
                         int32_t secondLen);
void wxvbctCoordCleanUp(void *coord);
// 1 when a channel has peers in line.
int  wxvbctChanBusy(const wxvbctChanT *ch);
int  VIZ11CompareChecksum(int check, const wxivInvParamsT *params);

int  _VIZ_assemble_result_summary(wxmmCtx *ctx, char **answers, int32_t count, char *out, int32_t size);
int  _VIZ_assemble_result_detail(wxmmCtx *ctx, char **answers, int32_t count, char *out, int32_t size);
VezNode *VIZ_new_SYSTEMINFO(VezCtx *ctx, const char *name, const char *value, XML_str_buffer *strs);

// ---------------------------------------------------------------------------
// Statistics

// The current-request group after a parse, during execution and at its end.
void wxivStatsRequestStarted(wxivInvParamsT *params);
void wxivStatsChunk(void);
void wxivStatsInvalidated(int32_t n);
void wxivStatsDisjunctDone(void);
void Invalidate_UpdateStats(wxivInvParamsT *params);
void wxivcoreUpdateCumulativeStats_x(uint64_t docs, uint64_t objects, uint64_t slices, uint64_t start, uint64_t parseEnd,
                                     uint64_t *parseTime, uint64_t *execTime, uint64_t *totalTime);
void wxivcoreUpdateLastNStats_x(uint64_t start, uint64_t objects, uint64_t parseTime, uint64_t execTime,
                                uint64_t totalTime, uint64_t slices, uint64_t docs);
void wxivcoreClearCurrentStats_x(void);
// The operation-ring entry of an execution (stalled-operations ring).
void wxivStallBegin(wxivInvParamsT *params);
void wxivStallEnd(wxivInvParamsT *params);

// The internal settings of invalidation (defaults without a configuration).
const XMLCfg_InvalidationTuningT *wxivSettings(void);
int32_t wxivMaxUriSize(void);
int     wxivDetailedLogging(void);

#endif
