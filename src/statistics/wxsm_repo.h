// The persistent-statistics repository (mqstatsrepos.xml): the service,
// its contexts and lock, the element-name tokens, the loader and the
// restores, the document builders and update, checkpoints and writing.
// Internal to the statistics module; the tests reach it through here.
//
// Files: the repository on disk is always a complete document.  A write
// goes to mqstatsrepos.tmp, which is synced; the current file is kept as
// mqstatsrepos.bak (a hard link, else a copy); then the .tmp is renamed
// over mqstatsrepos.xml.  A start that finds no repository but a backup
// reads the backup.  Every file is made 0600: ring texts are stored in a
// reversible form that is no protection.
#ifndef WXSM_REPO_H
#define WXSM_REPO_H

#include <atomic>
#include <cstdint>

#include "pandro/pandro.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

#include <cstdio>

struct wxmmCtx;
struct VezCtx;
struct VezNode;
struct DezCtx;
struct XMLCfg_ErrorContext;
struct XMLCfg_PersistentStatsT;
struct Fiber;

// Bits of the settings' flags word that the repository owns.
enum : uint32_t { wxsmXmlRebuildFlag = 0x1 };

// ---------------------------------------------------------------------------
// Contexts

// The parsed document of the last pass, and what the builders counted.
struct wxsmXmlVezCtxT {
    uint64_t                 memUsage;     // at the last write
    uint64_t                 memSize;
    uint32_t                 nodesCreated;
    uint32_t                 nodesRemoved;
    wxmmCtx                 *pool;         // holds this record and the builders' texts
    wxmmCtx                 *parseMem;     // usage "XML Parse": the document and the schema context
    VezCtx                  *doc;
    DezCtx                  *schema;
    XMLCfg_ErrorContext     *errCtx;
    const char              *excKey;
};

struct wxsmXmlCkptReqT;

enum : uint32_t {
    wxsmXmlParseMagic = 0x4323face,
    wxsmXmlCtxMagic = 0x4322face,
    wxsmXmlPassInFrame = 0x1
};

// One pass over the repository (start-up load, a checkpoint, shutdown).
struct wxsmXmlParseCtxT {
    uint32_t          magic;
    uint64_t          passStart;     // microsecond counter
    uint64_t          passTime;      // statistics clock
    uint32_t          flags;
    uint32_t          lockDepth;
    uint32_t          tableCount;
    uint32_t          enabled;
    uint32_t          recreate;
    wxmmCtx          *pool;
    wxsmXmlVezCtxT   *xml;           // the repository's XML context while the pass holds the lock
    const char       *path;
    wxsmXmlCkptReqT  *owner;
    pdehCtx           exc;           // the pass's exception frames
    uint32_t          written;       // the pass wrote the repository
};

// The repository lock.  A pass takes it on the MainService thread and a
// Worker thread releases it after the write it was handed, so it is a
// binary semaphore (any thread may release it), never a mutex.
struct wxsmXmlLockT {
    wxtdConditionT        cond;
    uint32_t              held;      // changed under cond
    std::atomic<uint64_t> owner;     // pthread id of the thread that holds it, 0 none
};

enum : uint32_t { wxsmXmlStarted = 0x1, wxsmXmlLocked = 0x2 };

struct wxsmXmlCtxT {
    uint32_t               magic;
    std::atomic<uint32_t>  flags;
    int32_t                ckptCount;
    int32_t                updateCount;
    wxmmCtx               *memCtx;
    wxsmXmlVezCtxT        *xml;
    wxsmXmlLockT           lock;
};
extern wxsmXmlCtxT g_wxsmXmlCtx;

// A checkpoint request's state: a write handed to a Worker is pending, or
// none is.
enum : int32_t { wxsmXmlCkptWritePending = 0, wxsmXmlCkptIdle = 0x7fff };
// A checkpoint request; wxsmXmlCkptWritePending while a Worker write is
// pending, else wxsmXmlCkptIdle.
struct wxsmXmlCkptReqT {
    uint64_t              time;
    int32_t               workerWrite;
    wxsmXmlParseCtxT     *parseCtx;
    std::atomic<int32_t>  state;
    // Under the lock's condition: a write handed to a Worker is running,
    // and the fiber that waits for it has ended.
    int32_t               pending;
    int32_t               orphan;
};

enum : int32_t { wxsmXmlEventCheckpoint = 1, wxsmXmlEventShutdown = 2 };

// ---------------------------------------------------------------------------
// The loaded repository record

struct wxsmXmlColumnDefT {
    uint32_t valid, type, unit, version, index, dataCount;
    char    *name;
};
struct wxsmXmlTableDefT {
    uint32_t           valid, index, group, columnsLoaded, columnCount;
    char              *name;
    wxsmXmlColumnDefT *columns;
};
// Values: numbers for column types 1, 2 and 5, texts for 3 and 4.
struct wxsmXmlDataT {
    uint32_t index;
    int64_t  oldNum, newNum;
    char    *oldText, *newText;
};
struct wxsmXmlColumnT {
    uint32_t           dataLoaded, dataCap;
    wxsmXmlDataT      *data;
    wxsmXmlColumnDefT *def;
};
struct wxsmXmlRowT {
    uint32_t        rowIndex, ctxIndex, columnsLoaded, columnCap;
    wxsmXmlColumnT *columns;
    char           *name;
};
struct wxsmXmlTableT {
    uint32_t          rowsLoaded, rowCount, ctxCount;
    wxsmXmlRowT      *rows;
    wxsmXmlTableDefT *def;
};
struct wxsmXmlEventT {
    uint32_t       valid, index;
    uint64_t       key;
    uint32_t       type, tablesLoaded, tableCount;
    wxsmXmlTableT *tables;
};
struct wxsmXmlReposT {
    wxmmCtx          *memCtx;
    uint32_t          sequence, checkpointMinutes, minimumRunningMinutes, retentionCount;
    uint32_t          tableDefsLoaded, tableDefCap;
    wxsmXmlTableDefT *tableDefs;
    uint32_t          eventsLoaded, eventCap;
    wxsmXmlEventT    *events;
    wxsmXmlEventT    *current;
    uint32_t          epiCount;
};

// ---------------------------------------------------------------------------
// Service (wxsm_repo.cpp)

int  wxsmXmlStartup(void);
int  wxsmXmlShutdown(void);
wxsmXmlReposT *wxsmXmlUploadRepository(void);
wxsmXmlVezCtxT *wxsmXmlGetVezCtx(void);
void wxsmXmlFreeVezCtx(wxsmXmlVezCtxT *x);
wxsmXmlParseCtxT *wxsmXmlGetParseCtx(wxsmXmlCkptReqT *owner);
void wxsmXmlFreeParseCtx(wxsmXmlParseCtxT *p);
int  wxsmXmlParseRepos(wxsmXmlParseCtxT *p);
int  wxsmXmlCreateEmptyRepos(wxsmXmlParseCtxT *p);
FILE *wxsmXmlCreateXmlFile(const char *path);
int  wxsmXmlDoesFileExist(const char *path);
void wxsmXmlLockRepository(wxsmXmlParseCtxT *p);
void wxsmXmlUnlockRepository(wxsmXmlParseCtxT *p);
// The end of a write handed to a Worker: the request is done, the lock
// released and the waiting fiber woken unless it has ended.
void wxsmXmlWriteDone(wxsmXmlParseCtxT *p, Fiber *fiber);
// Marks the request's fiber ended and waits for its pending write.
void wxsmXmlOrphanRequest(wxsmXmlCkptReqT *req);
// The hand-off of the lock to the thread that writes.
void wxsmXmlLockHandOff(void);
// 1 when the calling thread holds the repository lock.
int  wxsmXmlLockHeldHere(void);
const char *wxsmXmlGetXMLFullPath(void);
const char *wxsmXmlGetTMPFullPath(void);
const char *wxsmXmlGetBAKFullPath(void);
void     wxsmXmlInitToken(void);
uint32_t wxsmXmlParseToken(const char *name);
uint32_t wxsmXmlParseNode(VezNode *node);
int  wxsmXmlGarbageCollectVezCtx(uint32_t needed);
// The statistics clock: the root block's current second, else the wall clock.
int64_t wxsmXmlClock(void);
// Whole repository minutes in an unsigned 32-bit difference of seconds.
// A minute is 60 seconds unless MARLPOST_REPOS_MINUTE_SECONDS (1 to 60)
// shortens it, which only tests do.
uint32_t wxsmXmlMinutesSince(int64_t now, int64_t then);
uint32_t wxsmXmlMinuteSeconds(void);
// The settings record, null when the configuration has none.
XMLCfg_PersistentStatsT *wxsmXmlSettings(void);
// The inconsistency report: trace line, rebuild flag, message 9444 with id.
void wxsmXmlInconsistent(int id);

// The element tokens.
enum : uint32_t {
    wxsmTokNone = 0, wxsmTokROW = 1, wxsmTokBODY = 2, wxsmTokDATA = 3, wxsmTokEVENT = 4, wxsmTokTABLE = 5,
    wxsmTokCOLUMN = 6, wxsmTokVERSION = 7, wxsmTokCOMMENT = 8, wxsmTokEPILOGUE = 9, wxsmTokMETADATA = 10,
    wxsmTokPROLOGUE = 11, wxsmTokSHUTDOWN = 12, wxsmTokTABLE_DEF = 13, wxsmTokCHECKPOINT = 14,
    wxsmTokCOLUMN_DEF = 15, wxsmTokUSE_FEEDBACK = 16, wxsmTokIGNORE_FEEDBACK = 17, wxsmTokCURRENT_FEEDBACK = 18
};
struct wxsmXmlTokenT {
    uint32_t    token;
    const char *name;
    uint32_t    len;
};
extern const wxsmXmlTokenT tokenTable[];
extern const wxsmXmlTokenT *tokenLenTable[17];

// ---------------------------------------------------------------------------
// Checkpoints and writing (wxsm_repo_ckpt.cpp)

int  wxsmXmlCheckpointRepositoryReq(wxsmXmlCkptReqT *req, int force);
int  wxsmXmlDownloadRepository(void);
int  wxsmXmlDownloadPersistent(wxsmXmlParseCtxT *p, int32_t eventType, int force);
int  wxsmXmlUploadPersistent(wxsmXmlParseCtxT *p);
void wxsmXmlExecCkptCallback(void);
int  wxsmXmlWriteTmpRepository(wxsmXmlParseCtxT *p);
int  wxsmXmlRenameRepository(wxsmXmlParseCtxT *p);
int  wxsmXmlRenameFile(const char *from, const char *to);
int  wxsmXmlWriteMethod(Fiber *fiber, void *parseCtx, void *, void *);
int32_t wxsmXmlTimedCkptFiberFunc(int32_t state, void **ppArg);
void wxsmXmlFreeCkptFiberStruct(Fiber *fiber);
extern std::atomic<Fiber *> g_wxsmTimedFiber;
// The result of the last "/ckpt_stats": 1 written, 0 failed, 2 checkpoints
// off, 3 repository off.
enum : int { wxsmXmlCkptWritten = 1, wxsmXmlCkptFailed = 0, wxsmXmlCkptOff = 2, wxsmXmlReposOff = 3 };
int  wxsmXmlForcedCheckpoint(void);

// ---------------------------------------------------------------------------
// Loader and restores (wxsm_repo_load.cpp)

int  wxsmXmlLoadConfigRepos(wxsmXmlParseCtxT *p, wxsmXmlReposT **out);
const char *wxsmXmlGetRequiredAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name);
uint32_t wxsmXmlGetValue(wxsmXmlParseCtxT *p, const char *text, VezNode *e, const char *name);
uint32_t wxsmXmlGetRequiredValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name);
uint32_t wxsmXmlGetBoundedValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t bound);
uint32_t wxsmXmlGetBooleanValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name);
int64_t  wxsmXmlGetWideValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name);
uint32_t wxsmXmlParseEventType(const char *text);
// The version word of a version text; 0 for an empty text or one of 128
// characters or more, which the caller refuses.
uint32_t wxsmXmlVersionWord(const char *text);
// "%ld.%ld.%ld.%ld.%ld" of a version word into buf (40 bytes).
void     wxsmXmlVersionText(uint32_t word, char *buf, uint32_t size);

void wxsmXmlLoadColumnDataWXSM(wxsmGrpHdrT *hdr, int32_t table, GStatsT *stat, uint32_t column);
void wxsmXmlLoadColumnDataWXSB(wxsmGrpHdrT *hdr, int32_t table, GTextT *stat, uint32_t column);
void wxsmXmlLoadColumnDataWXSV(wxsmGrpHdrT *hdr, int32_t table, VStatsT *stat, uint32_t column);
void wxsmXmlLoadColumnDataWXSQ(wxsmGrpHdrT *hdr, int32_t table, wxsmCircQT *stat, uint32_t column);

// The catalogue's hook: called for a statistic just built (kind
// wxsmKindWXSM, WXSV, WXSQ or WXSB) with its effective flags; marks the
// row persistent, restores the statistic and advances the column when it
// is persistent and settings exist.
void wxsmXmlRestoreBuilt(wxsmGrpHdrT *hdr, int32_t table, uint32_t kind, void *stat, uint32_t flags,
                         uint32_t *column);

// ---------------------------------------------------------------------------
// Document builders and update (wxsm_repo_doc.cpp)

void wxsmXmlSetIntAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t v);
void wxsmXmlSetValAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, int64_t v);
void wxsmXmlSetStrAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, const char *text, uint32_t len);
void wxsmXmlSetVnoAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t word);
void wxsmXmlSetTimAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *key, const char *stamp, int64_t t);
// The time text: ctime() text, a blank and the standard zone name.
int  wxsmXmlTimeText(int64_t t, char *buf, uint32_t size);
VezNode *wxsmXmlCreateNode(wxsmXmlParseCtxT *p, const char *name, VezNode *parent);
void wxsmXmlRemoveNode(wxsmXmlParseCtxT *p, VezNode *e);
const char *wxsmXmlGetEventType(int32_t code, uint32_t *len);
uint32_t wxsmXmlColumnUnit(uint32_t flags);
void wxsmXmlCreateMetaDataTable(wxsmXmlParseCtxT *p, wxsmGrpHdrT *hdr, const char *table, uint32_t *counter,
                                VezNode *metadata, VezNode **slot);
void wxsmXmlCreateColumnDef(wxsmXmlParseCtxT *p, wxsmGrpHdrT *hdr, const char *table, uint32_t *counter,
                            const char *column, uint32_t flags, uint32_t type, uint32_t version, uint32_t index,
                            uint32_t dataCount, VezNode *metadata, VezNode **slot);
void wxsmXmlCreateTableDef(wxsmXmlParseCtxT *p, VezNode *metadata, uint32_t *count);
uint32_t wxsmXmlCreateDataTable(wxsmXmlParseCtxT *p, VezNode *event, uint32_t *counter);
void wxsmXmlCreatePersistent(wxsmXmlParseCtxT *p, VezNode *version, VezNode *prologue, VezNode *epilogue,
                             VezNode *body, uint32_t events, int32_t eventType);
// Its steps: the update count; the prologue's sequence, time and (when a
// rebuild is due) metadata, giving the table definitions made (0: kept);
// the body's retention pass and new event, and its event count; the
// epilogue's count.
void     wxsmXmlCreateVersion(wxsmXmlParseCtxT *p, VezNode *version);
uint32_t wxsmXmlCreatePrologue(wxsmXmlParseCtxT *p, VezNode *prologue, uint32_t next, int64_t t);
void     wxsmXmlCreateBody(wxsmXmlParseCtxT *p, VezNode *body, int32_t eventType, uint32_t next, uint32_t *count,
                           int64_t t);
void     wxsmXmlCreateEvent(wxsmXmlParseCtxT *p, VezNode *body, uint32_t *count, int32_t eventType, uint32_t next,
                            int64_t t);
void     wxsmXmlCreateEpilogue(wxsmXmlParseCtxT *p, VezNode *epilogue, uint32_t count);
// The text of a ring slot in stored form into the XML context's pool.
const char *wxsmXmlStoredForm(wxsmXmlParseCtxT *p, const char *text, uint32_t len);

#endif
