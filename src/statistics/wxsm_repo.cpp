// The persistent-statistics repository's service: start-up and shutdown,
// the three paths, the XML and pass contexts, the repository lock, the
// element-name tokens, the validating parse, the new-repository document
// and the memory manager's collection hook.
#include "wxsm_repo.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wxsmqev.h"

// Brings the saved statistics in at start-up, replaces a file that cannot be read, and takes the
// state down at shutdown. wxsmXmlStartup fills this shared record, then wxsmXmlUploadRepository
// makes at most two passes: each parses the file under the repository lock and runs the loader in
// a guarded call, and a failure in the first lets the second start from an empty document. A pass
// keeps its state in a parse context and borrows the one XML context held here. Shutdown must end
// the fiber, run the download and wait for the lock before it frees the contexts.
wxsmXmlCtxT g_wxsmXmlCtx;

namespace {
// The three paths are built on first use and kept; null means not built yet. The text normally
// lives in the repository's memory context, so these pointers must be cleared whenever that
// context is freed.
char *wxsmPersistXMLFilePath = nullptr;
char *wxsmPersistTMPFilePath = nullptr;
char *wxsmPersistBAKFilePath = nullptr;
// Shutdown does not take the collection hook back, so this outlives a stop and keeps a second
// start from registering it twice.
int   x_HookRegistered = 0;
uint32_t x_MinuteSecs = 60;

const char kTraceVersionFmt[] = "XML startup starting (Vez version:%s)\n";

uint64_t x_Self(void) { return static_cast<uint64_t>(pthread_self()); }

wxmmCtx *x_PoolCtx(void)
{
    const uint32_t usage = wxsmRootBlk_p.load(std::memory_order_acquire) ? wxmmUsagePersistentStats : wxmmUsageTemporary;
    return wxmmCreatePoolCtxF(usage, 8192, &initValZero_wxmmg, WXMM_COMMENT);
}

// The directory of the repository files: DIRECTORY, else the folder of the
// event log (the home's log folder, where the server writes what it keeps:
// never beside a configuration file that may stand anywhere, a checkout
// among them), else the directory of the configuration file, else the
// working directory.
char *x_MakePath(const char *file)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    const char *dir = ps && ps->directory && ps->directory[0] ? ps->directory
                      : globalCfg.eventLogDir[0]                  ? globalCfg.eventLogDir
                                                                  : Env_GetMarlpostAdminHome();
    char *cwd = nullptr;
    if (!dir || !dir[0]) dir = cwd = Platform_GetWorkingDirectory();
    if (!dir) dir = ".";
    // The 18 spare bytes cover the added "/" and the terminator: "/var/log" with
    // "mqstatsrepos.xml" asks for 8 + 16 + 18 = 42 bytes and uses 26.
    size_t n = strlen(dir) + strlen(file) + 18;
    // Before start-up has made the repository's context, the path falls back to the default one.
    wxmmCtx *ctx = g_wxsmXmlCtx.memCtx ? g_wxsmXmlCtx.memCtx : pDefaultCtx_wxmmg;
    char *p = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    // A directory given with its final "/" gets no second one.
    const size_t dl = strlen(dir);
    snprintf(p, n, "%s%s%s", dir, dl && dir[dl - 1] == '/' ? "" : "/", file);
    if (cwd) wxmmFreeF(cwd, WXMM_COMMENT);
    return p;
}

void x_Trace(const char *fmt, const char *arg) { wxsmQevTraceLine(0x4, fmt, arg); }

// Clears both switches because a pass copies the setting when it is created; clearing the setting
// alone would leave the running pass enabled. Either the settings or the pass may be null.
void x_SwitchOff(wxsmXmlParseCtxT *p)
{
    if (XMLCfg_PersistentStatsT *ps = wxsmXmlSettings()) ps->enabled = 0;
    if (p) p->enabled = 0;
}

// The empty repository could not be made: off for the run.
void x_CreateFailed(wxsmXmlParseCtxT *p)
{
    x_SwitchOff(p);
    wxlgReport_Inform(9426, wxlgModStats, wxlgSevAlert, p->path);
    wxlgReport_Inform(9424, wxlgModStats, wxlgSevNotification);
}

// The guarded call hands its target a single pointer, so the loader's two arguments travel in this
// record on the caller's stack.
struct x_LoadArgT {
    wxsmXmlParseCtxT *p;
    wxsmXmlReposT   **out;
};
void x_Load(pdehCtx *, void *arg)
{
    x_LoadArgT *a = static_cast<x_LoadArgT *>(arg);
    wxsmXmlLoadConfigRepos(a->p, a->out);
}

struct x_ParseArgT {
    wxsmXmlVezCtxT *x;
    const char     *path;
};
void x_Parse(pdehCtx *, void *arg)
{
    x_ParseArgT *a = static_cast<x_ParseArgT *>(arg);
    DezCtx *schema = nullptr;
    // The schema context comes back through a local and reaches the record only when the parse
    // returns; an exception leaves both fields as they were.
    a->x->doc = XMLUTL_ParseXML(a->x->parseMem, a->path, XMLUTL_ModeSchema, &schema);
    a->x->schema = schema;
}

// Ends the schema context and the parser before freeing parseMem, since that context holds the
// memory of both. Each field is tested and then nulled, so a half-built or already dropped
// document is accepted.
void x_DropDocument(wxsmXmlVezCtxT *x)
{
    if (x->schema) XMLUTL_TerminateXMLSchema(x->schema);
    x->schema = nullptr;
    if (x->doc) XMLUTL_TerminateXMLParser(x->doc);
    x->doc = nullptr;
    if (x->parseMem) wxmmFreeCtxF(x->parseMem, 0, WXMM_COMMENT);
    x->parseMem = nullptr;
}

// Writes the whole text through the temporary file, synced, and moves it
// over path, so that no partial repository is ever left under the name;
// a file already at path becomes the backup.
int x_WriteWhole(const char *path, const char *text, size_t len)
{
    const char *tmp = wxsmXmlGetTMPFullPath();
    FILE *fp = wxsmXmlCreateXmlFile(tmp);
    if (!fp) return 0;
    // A short write, a failed flush or a failed sync all count as failure, so the text has reached
    // the file before any rename happens.
    int ok = fwrite(text, 1, len, fp) == len && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    if (fclose(fp) != 0) ok = 0;
    if (ok && wxsmXmlDoesFileExist(path)) {
        const char *bak = wxsmXmlGetBAKFullPath();
        // From here until the next rename no file stands at path. A run cut off in between leaves
        // only the backup, which wxsmXmlUploadRepository puts back at the next start.
        ok = rename(path, bak) == 0;
        // The old file may carry wider permissions than the ones made here, and a rename keeps
        // them.
        if (ok) chmod(bak, 0600);
    }
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return 0;
    }
    return 1;
}

// Frees the lock whatever thread took it. It does not touch any pass's lockDepth, so callers
// settle that first or, like the collection hook, have no pass.
void x_ReleaseLock(void)
{
    wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
    // The flag and the owner are cleared while held is still 1. Done after held drops, this could
    // wipe out the marks the next holder has just set.
    g_wxsmXmlCtx.flags.fetch_and(~wxsmXmlLocked);
    l.owner.store(0);
    wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
    l.held = 0;
    wxtdCondition_BroadcastF(&l.cond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
}
}  // namespace

// ---------------------------------------------------------------------------
// Small services

XMLCfg_PersistentStatsT *wxsmXmlSettings(void) { return globalCfg.persistentStats; }

int64_t wxsmXmlClock(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    // A missing root block and a tNow still at 0 both count as no time, and the wall clock is
    // used.
    const int64_t now = root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : 0;
    return now ? now : wxdtGetTime();
}

uint32_t wxsmXmlMinuteSeconds(void) { return x_MinuteSecs; }

uint32_t wxsmXmlMinutesSince(int64_t now, int64_t then)
{
    // With 60-second minutes, 125 seconds give 2 and 59 give 0. The difference is unsigned, so a
    // then that lies one second ahead of now gives 4294967295 / 60 = 71582788 minutes, not a
    // negative number.
    return static_cast<uint32_t>(now - then) / x_MinuteSecs;
}

void wxsmXmlInconsistent(int id)
{
    wxsmQevTraceLine(0x4, "Repository inconsistency at line %d\n", id);
    // The flag stays in the settings after this pass, so the need for a rebuild is still known
    // when a later write looks at it.
    if (XMLCfg_PersistentStatsT *ps = wxsmXmlSettings()) ps->flags |= wxsmXmlRebuildFlag;
    wxlgReport_Inform(9444, wxlgModStats, wxlgSevAlert, id);
}

const char *wxsmXmlGetXMLFullPath(void)
{
    if (!wxsmPersistXMLFilePath) wxsmPersistXMLFilePath = x_MakePath("mqstatsrepos.xml");
    return wxsmPersistXMLFilePath;
}
const char *wxsmXmlGetTMPFullPath(void)
{
    if (!wxsmPersistTMPFilePath) wxsmPersistTMPFilePath = x_MakePath("mqstatsrepos.tmp");
    return wxsmPersistTMPFilePath;
}
const char *wxsmXmlGetBAKFullPath(void)
{
    if (!wxsmPersistBAKFilePath) wxsmPersistBAKFilePath = x_MakePath("mqstatsrepos.bak");
    return wxsmPersistBAKFilePath;
}

int wxsmXmlDoesFileExist(const char *path) { return path && Platform_DoesFileExist(path) ? 1 : 0; }

FILE *wxsmXmlCreateXmlFile(const char *path)
{
    // 0600 from the start: the stored texts are readable by anyone who can
    // read the file.  An existing file keeps its inode, so narrow it too.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose ends both; only on failure must it be
    // closed by hand.
    FILE *fp = fdopen(fd, "w");
    if (!fp) close(fd);
    return fp;
}

// ---------------------------------------------------------------------------
// Contexts

wxsmXmlVezCtxT *wxsmXmlGetVezCtx(void)
{
    wxmmCtx *pool = x_PoolCtx();
    auto *x = static_cast<wxsmXmlVezCtxT *>(
        wxmmMallocF(pool, static_cast<int32_t>(sizeof(wxsmXmlVezCtxT)), &initValZero_wxmmg, WXMM_COMMENT));
    // The record lies inside the pool it points to, so freeing the pool frees the record as well.
    x->pool = pool;
    return x;
}

void wxsmXmlFreeVezCtx(wxsmXmlVezCtxT *x)
{
    if (!x) return;
    // The document has its own context outside the pool, and its pointers are in the record, so it
    // has to go before the pool does.
    x_DropDocument(x);
    wxmmFreeCtxF(x->pool, 0, WXMM_COMMENT);
}

wxsmXmlParseCtxT *wxsmXmlGetParseCtx(wxsmXmlCkptReqT *owner)
{
    wxmmCtx *pool = x_PoolCtx();
    auto *p = static_cast<wxsmXmlParseCtxT *>(
        wxmmMallocF(pool, static_cast<int32_t>(sizeof(wxsmXmlParseCtxT)), &initValZero_wxmmg, WXMM_COMMENT));
    p->magic = wxsmXmlParseMagic;
    p->pool = pool;
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    // A copy for this pass: a later change of the setting does not reach it unless x_SwitchOff is
    // given the pass too.
    p->enabled = ps ? ps->enabled : 0;
    p->path = wxsmXmlGetXMLFullPath();
    p->owner = owner;
    // Links the request back to its pass; wxsmXmlFreeParseCtx undoes the link.
    if (owner) owner->parseCtx = p;
    ZizInitialize(&p->exc, nullptr, nullptr, nullptr);
    return p;
}

// A null pointer or a record without the magic is ignored. The XML context is only borrowed, so it
// is let go and not freed.
void wxsmXmlFreeParseCtx(wxsmXmlParseCtxT *p)
{
    if (!p || p->magic != wxsmXmlParseMagic) return;
    p->xml = nullptr;
    p->magic = 0;
    // The request may already point to a newer pass, whose link must stay.
    if (p->owner && p->owner->parseCtx == p) p->owner->parseCtx = nullptr;
    // The exception context is embedded in the record, so it is ended before the pool that holds
    // the record is freed.
    ZizTerminate(&p->exc);
    wxmmFreeCtxF(p->pool, 0, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// The lock

void wxsmXmlLockRepository(wxsmXmlParseCtxT *p)
{
    // Nesting is counted per pass, not per thread. A second lock by the same pass only raises the
    // depth to 2, but another pass on the same thread would wait for the first, and forever if the
    // first cannot go on.
    if (p->lockDepth++ != 0) return;
    wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
    wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
    while (l.held) wxtdCondition_WaitForSignalF(&l.cond, WXMM_COMMENT);
    // The condition is held only for the change of this field, not for the time the repository is
    // locked; that is what lets another thread do the release.
    l.held = 1;
    wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
    l.owner.store(x_Self());
    g_wxsmXmlCtx.flags.fetch_or(wxsmXmlLocked);
}

void wxsmXmlUnlockRepository(wxsmXmlParseCtxT *p)
{
    // An unlock without a matching lock does nothing, which also keeps lockDepth from wrapping
    // below 0.
    if (!(g_wxsmXmlCtx.flags.load() & wxsmXmlLocked) || p->lockDepth == 0) return;
    if (--p->lockDepth != 0) return;
    x_ReleaseLock();
}

// Must run on the thread that takes over the write, as it records the caller. held stays 1
// throughout, so no other pass can slip in during the hand-off.
void wxsmXmlLockHandOff(void) { g_wxsmXmlCtx.lock.owner.store(x_Self()); }

void wxsmXmlWriteDone(wxsmXmlParseCtxT *p, Fiber *fiber)
{
    wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
    wxsmXmlCkptReqT *req = p->owner;
    // The whole nesting ends at once: the writing thread releases the lock directly instead of
    // balancing each lock call of the pass.
    p->lockDepth = 0;
    g_wxsmXmlCtx.flags.fetch_and(~wxsmXmlLocked);
    l.owner.store(0);
    wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
    l.held = 0;
    bool wake = false;
    if (req) {
        // This value is wxsmXmlCkptIdle. State, pending and orphan are settled under the
        // condition, so wxsmXmlOrphanRequest sees either a running write or a finished one.
        req->state.store(0x7fff);
        req->pending = 0;
        wake = !req->orphan;
    }
    // Passes waiting for the lock and a thread waiting in wxsmXmlOrphanRequest share this
    // condition. A single signal could reach the wrong one, so all are woken to test their own
    // field.
    wxtdCondition_BroadcastF(&l.cond, WXMM_COMMENT);
    // Still under the condition: an ended fiber's block is freed only once
    // the write is done, so the wake never reaches freed memory.
    if (wake && fiber) Async_Wake(fiber);
    wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
}

void wxsmXmlOrphanRequest(wxsmXmlCkptReqT *req)
{
    // Outside a started service the condition may not exist, so it must not be touched.
    if (!(g_wxsmXmlCtx.flags.load() & wxsmXmlStarted)) return;
    wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
    wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
    // Set before the wait, so that the write's end sees it and does not wake a fiber that is gone.
    // Once this returns, no write refers to the request and its memory may be released.
    req->orphan = 1;
    while (req->pending) wxtdCondition_WaitForSignalF(&l.cond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
}

int wxsmXmlLockHeldHere(void)
{
    return (g_wxsmXmlCtx.flags.load() & wxsmXmlLocked) && g_wxsmXmlCtx.lock.owner.load() == x_Self() ? 1 : 0;
}

namespace {
// Takes the lock only when it is free at once: the collection hook runs on
// the MainService thread, which must not wait for a Worker's write.
int x_TryLock(void)
{
    wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
    wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
    // held is tested and taken in one stretch under the condition; two threads trying together
    // cannot both succeed.
    const int got = l.held ? 0 : 1;
    if (got) l.held = 1;
    wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
    if (got) {
        l.owner.store(x_Self());
        g_wxsmXmlCtx.flags.fetch_or(wxsmXmlLocked);
    }
    return got;
}
}  // namespace

// ---------------------------------------------------------------------------
// Tokens: rows by name length, and within one length in byte order, so
// that the ordered search reaches every name.

const wxsmXmlTokenT tokenTable[] = {
    {wxsmTokROW, "ROW", 3},
    {wxsmTokBODY, "BODY", 4},
    {wxsmTokDATA, "DATA", 4},
    {wxsmTokEVENT, "EVENT", 5},
    {wxsmTokTABLE, "TABLE", 5},
    {wxsmTokCOLUMN, "COLUMN", 6},
    {wxsmTokCOMMENT, "COMMENT", 7},
    {wxsmTokVERSION, "VERSION", 7},
    {wxsmTokEPILOGUE, "EPILOGUE", 8},
    {wxsmTokMETADATA, "METADATA", 8},
    {wxsmTokPROLOGUE, "PROLOGUE", 8},
    {wxsmTokSHUTDOWN, "SHUTDOWN", 8},
    {wxsmTokTABLE_DEF, "TABLE_DEF", 9},
    {wxsmTokCHECKPOINT, "CHECKPOINT", 10},
    {wxsmTokCOLUMN_DEF, "COLUMN_DEF", 10},
    {wxsmTokUSE_FEEDBACK, "USE_FEEDBACK", 12},
    {wxsmTokIGNORE_FEEDBACK, "IGNORE_FEEDBACK", 15},
    {wxsmTokCURRENT_FEEDBACK, "CURRENT_FEEDBACK", 16},
    {wxsmTokNone, nullptr, 0},
};
// Entry n points to the first row whose name has n characters. Lengths 0, 1, 2, 11, 13 and 14 have
// no row and stay null; 16 is the longest name, hence 17 entries.
const wxsmXmlTokenT *tokenLenTable[17];

void wxsmXmlInitToken(void)
{
    // Only an empty entry is filled, so the first row of each length wins and a repeated call
    // changes nothing.
    for (const wxsmXmlTokenT *t = tokenTable; t->name; ++t)
        if (t->len <= 16 && !tokenLenTable[t->len]) tokenLenTable[t->len] = t;
}

// Jumps to the rows of the name's length and walks them in byte order. "PROLOGUE" starts at
// EPILOGUE, passes METADATA and matches the third row. "CHAPTER" sorts before COMMENT, the first
// row of length 7, and is refused at once. Case matters.
uint32_t wxsmXmlParseToken(const char *name)
{
    if (!name) return wxsmTokNone;
    // ROW has three letters, so entry 3 is filled exactly when the table has been set up.
    if (!tokenLenTable[3]) wxsmXmlInitToken();
    const size_t len = strlen(name);
    if (len > 16 || !tokenLenTable[len]) return wxsmTokNone;
    for (const wxsmXmlTokenT *t = tokenLenTable[len]; t->name && t->len == len; ++t) {
        const int c = memcmp(name, t->name, len);
        if (c == 0) return t->token;
        if (c < 0) return wxsmTokNone;
    }
    return wxsmTokNone;
}

uint32_t wxsmXmlParseNode(VezNode *node)
{
    if (!node) return wxsmTokNone;
    const uint32_t type = VezGetNodeType(node);
    // Types 8 and 1 are the DOM numbers for a comment and an element. A comment node therefore
    // yields the same token as an element named COMMENT, and text nodes yield none.
    if (type == 8) return wxsmTokCOMMENT;
    if (type != 1) return wxsmTokNone;
    const char *name = static_cast<const char *>(VezGetNodeName(node));
    if (!name) return wxsmTokNone;
    // The document's elements are in the product's default namespace; a
    // prefixed name is looked up by its local part.
    if (const char *colon = strchr(name, ':')) name = colon + 1;
    return wxsmXmlParseToken(name);
}

// ---------------------------------------------------------------------------
// Parsing

int wxsmXmlParseRepos(wxsmXmlParseCtxT *p)
{
    wxsmXmlVezCtxT *x = p->xml;
    if (!x) return 0;
    // The context is reused from pass to pass, so the previous document is released before its
    // pointers are overwritten.
    x_DropDocument(x);
    x->errCtx = nullptr;
    x->excKey = nullptr;
    x->parseMem = wxmmCreateCtxF(wxmmUsageXMLParse, WXMM_COMMENT);
    wxlgReport_Inform(9434, wxlgModStats, wxlgSevDebug, p->path);
    x_ParseArgT a = {x, p->path};
    // The flag is set just for the guarded call and is cleared on success and failure alike.
    p->flags |= wxsmXmlPassInFrame;
    if (XMLCfg_GuardedCall(&p->exc, x_Parse, &a, &x->excKey, &x->errCtx) != 0) {
        x->doc = nullptr;
        x->schema = nullptr;
    }
    p->flags &= ~wxsmXmlPassInFrame;
    if (x->doc) return 1;
    // A failure that gives no exception key, or one that comes when recreation is already marked,
    // turns the repository off. Any other failure leaves it on.
    if (!x->excKey || p->recreate) {
        x_SwitchOff(p);
        wxlgReport_Inform(9424, wxlgModStats, wxlgSevNotification);
    }
    // Tells wxsmXmlUploadRepository to replace the file in its next pass instead of reading it
    // again.
    p->recreate = 1;
    // The report uses the error context, so it has to come before the context is freed.
    if (x->errCtx || x->excKey) PrintExceptionInfo(p->path, x->errCtx, x->excKey ? x->excKey : "", nullptr);
    XMLCfg_FreeErrorContext(x->errCtx);
    x->errCtx = nullptr;
    wxlgReport_Inform(9425, wxlgModStats, wxlgSevAlert, p->path);
    x_DropDocument(x);
    return 0;
}

// ---------------------------------------------------------------------------
// The new repository

int wxsmXmlCreateEmptyRepos(wxsmXmlParseCtxT *p)
{
    char when[96];
    // A time that cannot be formatted becomes an empty text and does not stop the creation.
    if (wxdtFormatTime(wxsmXmlClock(), when, 80) <= 0) when[0] = '\0';
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    const uint32_t sum = globalCfg.cluster ? globalCfg.cluster->runningChecksum : 0;
    // The new count goes into the text at once but into the shared record only after the write
    // succeeds, so a failed attempt uses up no number.
    const int32_t update = g_wxsmXmlCtx.updateCount + 1;
    char *text = nullptr;
    const int n = asprintf(
        &text,
        "<?xml version=\"1.0\" encoding='ISO-8859-1'?>\n"
        "<MQSTATSREPOS xmlns=\"http://www.tavrin.com/marlpost\"\n"
        "              xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "              xsi:schemaLocation=\"http://www.tavrin.com/marlpost dtds/mqstatsrepos.xsd\">\n"
        "  <VERSION DTD_VERSION=\"11.0.0.0.0\" BUILD_VERSION=\"%s\" CONFIG_CHECKSUM=\"0x%lx\" UPDATE_COUNT=\"%u\"/>\n"
        "  <PROLOGUE PRO_NAME=\"mqstatsrepos.xml\" PRO_EPOCH=\"%s\" PRO_TIMESTAMP=\"%s\"\n"
        "            PRO_CHECKPOINT_MINUTES=\"%u\" PRO_MINIMUM_RUNNING_MINUTES=\"%u\" PRO_RETENTION_COUNT=\"%u\"\n"
        "            PRO_SEQUENCE=\"1\">\n"
        "    <METADATA TABLE_COUNT=\"1\">\n"
        "      <TABLE_DEF TABLE_INDEX=\"0\" TABLE_NAME=\"table_0\" TABLE_ENUM=\"0\" TABLE_VALID=\"NO\" COLUMN_COUNT=\"1\">\n"
        "        <COLUMN_DEF COLUMN_INDEX=\"0\" COLUMN_NAME=\"column_0\" COLUMN_TYPE=\"1\" COLUMN_UNIT=\"1\"\n"
        "                    COLUMN_VERSION=\"11.0.0.0.0\" COLUMN_VALID=\"NO\" DATA_COUNT=\"1\"/>\n"
        "      </TABLE_DEF>\n"
        "    </METADATA>\n"
        "  </PROLOGUE>\n"
        "  <BODY EVENT_COUNT=\"1\">\n"
        "    <EVENT EVENT_TYPE=\"SHUTDOWN\" EVENT_INDEX=\"1\" EVENT_KEY=\"0x0\" EVENT_TIMESTAMP=\"%s\" EVENT_VALID=\"NO\"\n"
        "           TABLE_COUNT=\"1\">\n"
        "      <TABLE TABLE_INDEX=\"0\" CTX_COUNT=\"1\" ROW_COUNT=\"1\">\n"
        "        <ROW ROW_INDEX=\"0\" ROW_NAME=\"row_0\" CTX_INDEX=\"0\" COLUMN_COUNT=\"1\">\n"
        "          <COLUMN COLUMN_INDEX=\"0\" DATA_COUNT=\"1\">\n"
        "            <DATA INDEX=\"0\" OLD_VALUE=\"0\" NEW_VALUE=\"0\"/>\n"
        "          </COLUMN>\n"
        "        </ROW>\n"
        "      </TABLE>\n"
        "    </EVENT>\n"
        "  </BODY>\n"
        "  <EPILOGUE EPI_COUNT=\"1\"/>\n"
        "</MQSTATSREPOS>\n",
        wxmnBuildVersion, static_cast<unsigned long>(sum), static_cast<unsigned>(update), when, when,
        ps ? ps->checkpointMinutes : 0u, ps ? ps->minimumRunningMinutes : 0u, ps ? ps->retentionCount : 0u, when);
    if (n < 0 || !text) return 0;
    // A repository that is replaced is kept as the backup.
    const int ok = x_WriteWhole(p->path, text, static_cast<size_t>(n));
    free(text);
    if (ok) g_wxsmXmlCtx.updateCount = update;
    return ok;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

wxsmXmlReposT *wxsmXmlUploadRepository(void)
{
    wxsmXmlParseCtxT *p = wxsmXmlGetParseCtx(nullptr);
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    wxsmXmlReposT *repos = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        if (p->enabled) {
            // A missing repository whose backup survived (a write that was
            // cut off between its steps) is read back from the backup.
            if (!p->recreate && !wxsmXmlDoesFileExist(p->path) && wxsmXmlDoesFileExist(wxsmXmlGetBAKFullPath())) {
                // A hard link restores the name and keeps the backup. Where links fail, the backup
                // itself is moved. If the linked file is replaced later, renaming it onto its
                // other name changes nothing and succeeds, so the backup still holds the old text.
                if (link(wxsmXmlGetBAKFullPath(), p->path) != 0) (void)rename(wxsmXmlGetBAKFullPath(), p->path);
            }
            if (!p->recreate && wxsmXmlDoesFileExist(p->path)) {
                wxsmXmlLockRepository(p);
                p->xml = g_wxsmXmlCtx.xml;
                wxsmXmlParseRepos(p);
                p->xml = nullptr;
                wxsmXmlUnlockRepository(p);
            } else {
                // Cleared before the new file is tried, so that the test at the end of the pass
                // sees only failures from this point on.
                p->recreate = 0;
                // The new file holds only placeholder definitions, so the real ones have to be
                // written later.
                if (ps) ps->flags |= wxsmXmlRebuildFlag;
                if (!wxsmXmlCreateEmptyRepos(p)) {
                    x_CreateFailed(p);
                } else {
                    wxsmXmlLockRepository(p);
                    p->xml = g_wxsmXmlCtx.xml;
                    wxsmXmlParseRepos(p);
                    p->xml = nullptr;
                    wxsmXmlUnlockRepository(p);
                }
            }
        }
        // A record left by the first pass is released whole through its own memory context before
        // the loader runs again.
        if (repos) wxmmFreeCtxF(repos->memCtx, 0, WXMM_COMMENT);
        repos = nullptr;
        x_LoadArgT a = {p, &repos};
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        p->xml = g_wxsmXmlCtx.xml;
        p->flags |= wxsmXmlPassInFrame;
        if (XMLCfg_GuardedCall(&p->exc, x_Load, &a, &key, &ectx) != 0) {
            // A loader exception is treated like a failed parse: a file that is valid XML but
            // cannot be loaded is also replaced.
            p->recreate = 1;
            PrintExceptionInfo(p->path, ectx, key ? key : "", g_wxsmXmlCtx.xml ? g_wxsmXmlCtx.xml->doc : nullptr);
            XMLCfg_FreeErrorContext(ectx);
        }
        p->flags &= ~wxsmXmlPassInFrame;
        p->xml = nullptr;
        // With a readable file the loop ends after pass 0. If that pass marks recreation, pass 1
        // creates and loads the empty document, and its outcome is final.
        if (!p->recreate || pass == 1 || !p->enabled) break;
        // The second pass works from the new repository alone.
        if (repos) repos->current = nullptr;
    }
    wxsmXmlFreeParseCtx(p);
    return repos;
}

// Returns 1 when the service is up, even if the repository is switched off, and 0 only when the
// configuration has no settings record. A repeated call finds the flag and does nothing.
int wxsmXmlStartup(void)
{
    if (g_wxsmXmlCtx.flags.load() & wxsmXmlStarted) return 1;
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    if (!ps) return 0;
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    wxsmXmlInitToken();
    if (const char *m = getenv("MARLPOST_REPOS_MINUTE_SECONDS")) {
        // Values outside 1 to 60, and text that does not begin with a number, leave the default of
        // 60.
        const long v = strtol(m, nullptr, 10);
        if (v >= 1 && v <= 60) x_MinuteSecs = static_cast<uint32_t>(v);
    }
    if (!g_wxsmTrace.load()) g_wxsmTrace.store(wxdgTraceOpen(wxdgTcStats), std::memory_order_release);
    x_Trace(kTraceVersionFmt, VezVersion());
    // Made before the upload asks for a path, so that the paths are allocated in it.
    g_wxsmXmlCtx.memCtx = wxmmCreateCtxF(wxmmUsagePersistentStats, WXMM_COMMENT);
    g_wxsmXmlCtx.xml = wxsmXmlGetVezCtx();
    wxtdCondition_NewF(&g_wxsmXmlCtx.lock.cond, WXMM_COMMENT);
    g_wxsmXmlCtx.lock.held = 0;
    g_wxsmXmlCtx.lock.owner.store(0);
    g_wxsmXmlCtx.ckptCount = 0;
    g_wxsmXmlCtx.magic = wxsmXmlCtxMagic;
    // Set after the lock's condition and the XML context exist, because other functions take this
    // flag as leave to use them.
    g_wxsmXmlCtx.flags.store(wxsmXmlStarted);
    if (!ps->enabled) wxlgReport_Inform(9440, wxlgModStats, wxlgSevNotification);
    ps->repos = wxsmXmlUploadRepository();
    if (!x_HookRegistered) {
        wxmmRegisterGCFunction(wxsmXmlGarbageCollectVezCtx, "Persistent Stats", 0);
        x_HookRegistered = 1;
    }
    x_Trace("StatsRepos startup complete\n%s", "");
    return 1;
}

int wxsmXmlShutdown(void)
{
    if (!g_wxsmTrace.load()) g_wxsmTrace.store(wxdgTraceOpen(wxdgTcStats), std::memory_order_release);
    if (!(g_wxsmXmlCtx.flags.load() & wxsmXmlStarted)) return 0;
    x_Trace("StatsRepos shutdown starting (Vez version:%s\n", VezVersion());
    // The fiber normally ended with the MainService thread; its free
    // function waited for a write it had handed to a Worker.
    if (Fiber *f = g_wxsmTimedFiber.exchange(nullptr)) Async_TerminateFiber(f);
    // Needs the lock, the paths and the XML context, so it comes before any of them is torn down.
    wxsmXmlDownloadRepository();
    // A write still running elsewhere ends before the lock goes.
    {
        wxsmXmlLockT &l = g_wxsmXmlCtx.lock;
        wxtdCondition_WaitForLockF(&l.cond, WXMM_COMMENT);
        while (l.held) wxtdCondition_WaitForSignalF(&l.cond, WXMM_COMMENT);
        wxtdCondition_UnlockF(&l.cond, WXMM_COMMENT);
    }
    wxtdCondition_DeleteF(&g_wxsmXmlCtx.lock.cond, WXMM_COMMENT);
    wxsmXmlFreeVezCtx(g_wxsmXmlCtx.xml);
    g_wxsmXmlCtx.xml = nullptr;
    // The texts belong to the context freed next; a later start builds them anew.
    wxsmPersistXMLFilePath = wxsmPersistTMPFilePath = wxsmPersistBAKFilePath = nullptr;
    wxmmFreeCtxF(g_wxsmXmlCtx.memCtx, 0, WXMM_COMMENT);
    g_wxsmXmlCtx.memCtx = nullptr;
    if (XMLCfg_PersistentStatsT *ps = wxsmXmlSettings()) {
        // The loaded record is released through the memory context it names, apart from the
        // service's own context.
        if (ps->repos) wxmmFreeCtxF(ps->repos->memCtx, 0, WXMM_COMMENT);
        ps->repos = nullptr;
    }
    // Cleared last; from here the collection hook returns at once and a new start is possible.
    g_wxsmXmlCtx.flags.store(0);
    x_Trace("StatsRepos shutdown complete\n%s", "");
    return 1;
}

// Gives memory back by dropping the parsed document when no pass is using it. The result is 0 on
// every path, whether or not something was freed.
int wxsmXmlGarbageCollectVezCtx(uint32_t)
{
    // A quick test without waiting; the lock may still be taken right after it, so x_TryLock
    // decides.
    if (!(g_wxsmXmlCtx.flags.load() & wxsmXmlStarted) || (g_wxsmXmlCtx.flags.load() & wxsmXmlLocked)) return 0;
    if (!wxsmXmlSettings() || wxtdThread_GetTerminate() != wxtdShutdownRunning) return 0;
    // Tested and renewed under the lock, so that a pass on another thread
    // never has its document freed under it.
    if (!x_TryLock()) return 0;
    if (g_wxsmXmlCtx.xml && g_wxsmXmlCtx.xml->doc) {
        g_wxsmXmlCtx.ckptCount = 0;
        // The whole context is replaced, not just the document, because its pool also holds the
        // texts the builders made.
        wxsmXmlFreeVezCtx(g_wxsmXmlCtx.xml);
        g_wxsmXmlCtx.xml = wxsmXmlGetVezCtx();
    }
    // No pass took this lock, so there is no depth to count down and it is released directly.
    x_ReleaseLock();
    return 0;
}
