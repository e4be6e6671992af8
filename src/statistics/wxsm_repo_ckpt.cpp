// Checkpoints of the persistent-statistics repository: who asks and when
// one is due, the pass that re-reads, updates and writes the file (also
// run once at shutdown), the write through the temporary file and the
// backup, its hand-off to a Worker thread, and the timed checkpoint fiber.
#include "wxsm_repo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wxsmqev.h"

size_t VxpmemUsage(VezCtx *ctx, int quiet);
size_t VxpmemSize(VezCtx *ctx, void *unused, size_t start);

std::atomic<Fiber *> g_wxsmTimedFiber{nullptr};

namespace {
// The fiber's state that runs a turn, and again once a Worker's write ends.
constexpr int32_t kCkptStateTurn = 19;

// The checkpoint fiber's block: the fiber record, then its request.
struct x_FiberBlkT {
    Fiber           fiber;
    wxsmXmlCkptReqT req;
};

int x_ShuttingDown(void) { return wxtdThread_GetTerminate() != wxtdShutdownRunning ? 1 : 0; }

int x_ReposOn(void)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    return (g_wxsmXmlCtx.flags.load() & wxsmXmlStarted) && ps && ps->enabled ? 1 : 0;
}

// Copies from into a new file to (0600); 1 on success.
int x_CopyFile(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    if (!in) return 0;
    FILE *out = wxsmXmlCreateXmlFile(to);
    if (!out) {
        fclose(in);
        return 0;
    }
    char buf[8192];
    size_t n;
    int ok = 1;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) ok = 0;
    if (ferror(in)) ok = 0;
    fclose(in);
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) ok = 0;
    if (fclose(out) != 0) ok = 0;
    return ok;
}

struct x_UpdateArgT {
    wxsmXmlParseCtxT *p;
    VezNode *version, *prologue, *epilogue, *body;
    uint32_t events;
    int32_t type;
};
void x_Update(pdehCtx *, void *arg)
{
    x_UpdateArgT *a = static_cast<x_UpdateArgT *>(arg);
    wxsmXmlCreatePersistent(a->p, a->version, a->prologue, a->epilogue, a->body, a->events, a->type);
}

void x_Write(wxsmXmlParseCtxT *p)
{
    if (wxsmXmlWriteTmpRepository(p) && wxsmXmlRenameRepository(p)) p->written = 1;
}

// One due turn of a request: 9432, the pass, 9433 when it wrote inline.
int x_Turn(wxsmXmlCkptReqT *req, int force)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    wxlgReport_Inform(9432, wxlgModStats, wxlgSevNotification);
    ps->lastCheckpointTime = wxsmXmlClock();
    wxsmXmlParseCtxT *p = wxsmXmlGetParseCtx(req);
    g_wxsmXmlCtx.ckptCount += 1;
    const int rc = wxsmXmlDownloadPersistent(p, wxsmXmlEventCheckpoint, force);
    if (!req->workerWrite) {
        const uint32_t written = p->written;
        wxsmXmlFreeParseCtx(p);
        wxlgReport_Inform(9433, wxlgModStats, wxlgSevNotification);
        return rc && written ? 2 : rc;
    }
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

int wxsmXmlCheckpointRepositoryReq(wxsmXmlCkptReqT *given, int force)
{
    wxsmXmlCkptReqT local;
    local.time = 0;
    local.workerWrite = 0;
    local.parseCtx = nullptr;
    local.pending = 0;
    local.orphan = 0;
    wxsmXmlCkptReqT *req = given ? given : &local;
    req->state.store(wxsmXmlCkptIdle);
    if (!x_ReposOn() || x_ShuttingDown()) return 1;
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    wxsmQevTraceLine(0x4, "XML checkpoint interval:%d\n", static_cast<int>(ps->checkpointMinutes));
    if (ps->checkpointMinutes == 0) return 1;
    const int64_t now = wxsmXmlClock();
    if (!force && wxsmXmlMinutesSince(now, ps->lastCheckpointTime) < ps->checkpointMinutes) return 0;
    const int rc = x_Turn(req, force);
    return rc == 2 ? 1 : rc;
}

void wxsmXmlCheckpointRepository(void *ctx, int flags)
{
    // A checkpoint after a trace dump is skipped when the dump ends a
    // fatal signal or an assertion (the process is failing, and the lock
    // or the heap may be half-changed), and on a thread that holds the
    // repository lock, which a second pass would wait for for ever.
    if (!flags && (wxdgInSystemError.load() || wxsmXmlLockHeldHere())) return;
    (void)wxsmXmlCheckpointRepositoryReq(static_cast<wxsmXmlCkptReqT *>(ctx), flags);
}

int wxsmXmlForcedCheckpoint(void)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    if (!x_ReposOn() || x_ShuttingDown()) return wxsmXmlReposOff;
    if (ps->checkpointMinutes == 0) return wxsmXmlCkptOff;
    if (wxsmXmlLockHeldHere()) return wxsmXmlCkptFailed;
    wxsmXmlCkptReqT req;
    req.time = 0;
    req.workerWrite = 0;
    req.parseCtx = nullptr;
    req.pending = 0;
    req.orphan = 0;
    req.state.store(wxsmXmlCkptIdle);
    wxsmQevTraceLine(0x4, "XML checkpoint interval:%d\n", static_cast<int>(ps->checkpointMinutes));
    const int rc = x_Turn(&req, 1);
    if (rc == 2) return wxsmXmlCkptWritten;
    return x_ReposOn() ? wxsmXmlCkptFailed : wxsmXmlReposOff;
}

int wxsmXmlDownloadRepository(void)
{
    if (!x_ReposOn()) return 1;
    wxsmXmlCkptReqT req;
    req.time = 0;
    req.workerWrite = 0;
    req.parseCtx = nullptr;
    req.pending = 0;
    req.orphan = 0;
    req.state.store(wxsmXmlCkptIdle);
    wxsmXmlParseCtxT *p = wxsmXmlGetParseCtx(&req);
    // An orderly stop always writes: a server that never runs the minimum
    // running time would otherwise never keep its figures.
    const int rc = wxsmXmlDownloadPersistent(p, wxsmXmlEventShutdown, 1);
    wxsmXmlFreeParseCtx(p);
    return rc;
}

// ---------------------------------------------------------------------------
// The pass

int wxsmXmlUploadPersistent(wxsmXmlParseCtxT *p)
{
    if (!p->enabled) return 1;
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    if (p->recreate || !wxsmXmlDoesFileExist(p->path)) {
        p->recreate = 0;
        if (ps) ps->flags |= wxsmXmlRebuildFlag;
        if (!wxsmXmlCreateEmptyRepos(p)) {
            if (ps) ps->enabled = 0;
            p->enabled = 0;
            wxlgReport_Inform(9426, wxlgModStats, wxlgSevAlert, p->path);
            wxlgReport_Inform(9424, wxlgModStats, wxlgSevNotification);
            return 0;
        }
    }
    wxsmXmlLockRepository(p);
    p->xml = g_wxsmXmlCtx.xml;
    const int rc = wxsmXmlParseRepos(p);
    p->xml = nullptr;
    wxsmXmlUnlockRepository(p);
    return rc;
}

// The groups whose figures are computed only on demand are refreshed when
// they persist, so that the event this pass writes carries current values.
void wxsmXmlExecCkptCallback(void)
{
    wxsmGrpHdrT *g26 = wxsmCatalogueGroup(26);
    if (g26 && (g26->Operations & WXSM_OPT_FLAG_PERSIST) && wxsmCacheGroupsHook.searchKeyCkpt)
        wxsmCacheGroupsHook.searchKeyCkpt();
    wxsmGrpHdrT *g32 = wxsmCatalogueGroup(32);
    if (g32 && (g32->Operations & WXSM_OPT_FLAG_PERSIST)) wxlgEvtLogFrqXCkpt();
}

int wxsmXmlDownloadPersistent(wxsmXmlParseCtxT *p, int32_t eventType, int force)
{
    if (!p->enabled) return 1;
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    if (ps->flags & wxsmXmlRebuildFlag) force = 1;
    else if (!wxsmXmlDoesFileExist(p->path)) force = 1;
    p->passTime = static_cast<uint64_t>(wxsmXmlClock());
    if (!force && wxsmXmlMinutesSince(static_cast<int64_t>(p->passTime), ps->loadTime) < ps->minimumRunningMinutes)
        return 0;
    wxsmExecuteFormat();
    wxsmXmlExecCkptCallback();
    p->passStart = wxdtGetCurrentMicrosecondCounter();

    // The pass holds the lock from here to the end of its write; the
    // document of the previous pass is dropped under it.
    wxsmXmlLockRepository(p);
    if (g_wxsmXmlCtx.xml && g_wxsmXmlCtx.xml->doc) {
        g_wxsmXmlCtx.ckptCount = 0;
        wxsmXmlFreeVezCtx(g_wxsmXmlCtx.xml);
        g_wxsmXmlCtx.xml = wxsmXmlGetVezCtx();
    }
    wxlgReport_Inform(9437, wxlgModStats, wxlgSevDebug);
    if (!wxsmXmlUploadPersistent(p)) {
        wxsmXmlUnlockRepository(p);
        return 0;
    }
    p->xml = g_wxsmXmlCtx.xml;
    VezNode *root = p->xml && p->xml->doc ? VezGetDocumentElement(p->xml->doc) : nullptr;
    x_UpdateArgT a = {p, nullptr, nullptr, nullptr, nullptr, 0, eventType};
    for (VezNode *c = root ? VezGetFirstChild(root) : nullptr; c;) {
        VezNode *next = VezGetNextSibling(c);
        switch (wxsmXmlParseNode(c)) {
        case wxsmTokBODY:
            a.body = c;
            for (VezNode *e = VezGetFirstChild(c); e; e = VezGetNextSibling(e))
                if (wxsmXmlParseNode(e) == wxsmTokEVENT) ++a.events;
            break;
        case wxsmTokVERSION: a.version = c; break;
        case wxsmTokPROLOGUE: a.prologue = c; break;
        case wxsmTokEPILOGUE: a.epilogue = c; break;
        case wxsmTokCOMMENT: wxsmXmlRemoveNode(p, c); break;
        default: break;
        }
        c = next;
    }
    if (a.version && a.prologue && a.epilogue && a.body) {
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        p->flags |= wxsmXmlPassInFrame;
        const int raised = XMLCfg_GuardedCall(&p->exc, x_Update, &a, &key, &ectx);
        p->flags &= ~wxsmXmlPassInFrame;
        if (raised) {
            // The file changed under the server into something the update
            // cannot read: it is left as it is, and the next pass reads it
            // again.
            PrintExceptionInfo(p->path, ectx, key ? key : "", p->xml->doc);
            XMLCfg_FreeErrorContext(ectx);
            p->xml = nullptr;
            wxsmXmlUnlockRepository(p);
            if (p->owner) p->owner->state.store(wxsmXmlCkptIdle);
            return 0;
        }
    }
    wxsmXmlCkptReqT *req = p->owner;
    if (req && req->workerWrite) {
        if (!wxtdThread_IsActive(wxtdTypeWorker, 0) || wxtdThread_ShouldTerminate() || x_ShuttingDown()) {
            req->workerWrite = 0;
        } else {
            req->state.store(wxsmXmlCkptWritePending);
            req->pending = 1;
            (void)wxtdThread_DoMethod(wxtdTypeWorker, wxsmXmlWriteMethod, Async_GetCurrentFiber(), p, nullptr,
                                      nullptr, 5);
            return 1;
        }
    }
    // The shutdown pass writes too: an orderly stop keeps the figures of
    // the time since the last checkpoint.
    x_Write(p);
    p->xml = nullptr;
    wxsmXmlUnlockRepository(p);
    if (req) req->state.store(wxsmXmlCkptIdle);
    return 1;
}

// ---------------------------------------------------------------------------
// Writing

int wxsmXmlWriteTmpRepository(wxsmXmlParseCtxT *p)
{
    if (!p->enabled || !p->xml) return 0;
    wxsmXmlVezCtxT *x = p->xml;
    const uint64_t was = x->memUsage;
    if (x->doc) {
        x->memUsage = VxpmemUsage(x->doc, 1);
        x->memSize = VxpmemSize(x->doc, nullptr, 0);
    }
    wxsmQevTraceLine(0x4, "XML memory was %ld now %ld (%d nodes created %d removed)\n", static_cast<long>(was),
                     static_cast<long>(x->memUsage), static_cast<int>(x->nodesCreated),
                     static_cast<int>(x->nodesRemoved));
    const char *tmp = wxsmXmlGetTMPFullPath();
    FILE *fp = wxsmXmlCreateXmlFile(tmp);
    if (!fp) {
        wxlgReport_Inform(9429, wxlgModStats, wxlgSevAlert, tmp);
        return 0;
    }
    if (fputs("<?xml version=\"1.0\" encoding='ISO-8859-1'?>\n", fp) < 0) {
        fclose(fp);
        wxlgReport_Inform(9430, wxlgModStats, wxlgSevAlert, tmp);
        return 0;
    }
    VezNode *root = x->doc ? VezGetDocumentElement(x->doc) : nullptr;
    if (!root) {
        fclose(fp);
        return 0;
    }
    const uint64_t n = VezPrintStreamEnc(fp, root, 2, 0, "ISO-8859-1", nullptr, 0);
    int ok = n > 0 && fputc('\n', fp) != EOF && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    if (fclose(fp) != 0) ok = 0;
    if (!ok) {
        wxlgReport_Inform(9430, wxlgModStats, wxlgSevAlert, tmp);
        return 0;
    }
    return 1;
}

int wxsmXmlRenameFile(const char *from, const char *to) { return Platform_MoveFile(from, to) ? 1 : 0; }

int wxsmXmlRenameRepository(wxsmXmlParseCtxT *p)
{
    const char *xml = p->path;
    const char *bak = wxsmXmlGetBAKFullPath();
    const char *tmp = wxsmXmlGetTMPFullPath();
    // The current file stays where it is until the new one replaces it in
    // one rename: the backup is a second name for it, or a copy.
    if (wxsmXmlDoesFileExist(xml)) {
        if ((unlink(bak) != 0 && errno != ENOENT) || (link(xml, bak) != 0 && !x_CopyFile(xml, bak))) {
            wxlgReport_Inform(9427, wxlgModStats, wxlgSevAlert, xml);
            return 0;
        }
        chmod(bak, 0600);
    }
    if (!wxsmXmlRenameFile(tmp, xml)) {
        wxlgReport_Inform(9427, wxlgModStats, wxlgSevAlert, xml);
        return 0;
    }
    // The rename itself reaches the disk with the directory.
    if (char *dir = Platform_GetDirectoryPart(xml)) {
        const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)fsync(fd);
            close(fd);
        }
        wxmmFreeF(dir, WXMM_COMMENT);
    }
    return 1;
}

int wxsmXmlWriteMethod(Fiber *fiber, void *arg, void *, void *)
{
    wxsmXmlParseCtxT *p = static_cast<wxsmXmlParseCtxT *>(arg);
    wxsmXmlLockHandOff();
    x_Write(p);
    p->xml = nullptr;
    wxsmXmlWriteDone(p, fiber);
    // The fiber was woken above, or has ended: nothing more to wake.
    return 0;
}

// ---------------------------------------------------------------------------
// The checkpoint fiber

void wxsmStartStatsTimedCkptFiber(void)
{
    if (!x_ReposOn() || g_wxsmTimedFiber.load()) return;
    auto *blk = static_cast<x_FiberBlkT *>(wxsmMemZeroed(sizeof(x_FiberBlkT)));
    blk->req.state.store(wxsmXmlCkptIdle);
    blk->req.time = static_cast<uint64_t>(wxsmXmlClock());
    g_wxsmTimedFiber.store(&blk->fiber);
    Async_StartFiberWithFreeFunc(FiberTypePersistentStatsCkpt, wxsmXmlTimedCkptFiberFunc, &blk->fiber, &blk->req,
                                 wxsmXmlFreeCkptFiberStruct, blk);
}

void wxsmXmlFreeCkptFiberStruct(Fiber *fiber)
{
    x_FiberBlkT *blk = reinterpret_cast<x_FiberBlkT *>(fiber);
    // A write handed to a Worker finishes before the block that holds its
    // request goes.
    wxsmXmlOrphanRequest(&blk->req);
    if (blk->req.parseCtx) wxsmXmlFreeParseCtx(blk->req.parseCtx);
    Fiber *self = fiber;
    g_wxsmTimedFiber.compare_exchange_strong(self, nullptr);
    wxsmMemFree(blk);
}

int32_t wxsmXmlTimedCkptFiberFunc(int32_t state, void **ppArg)
{
    wxsmXmlCkptReqT *req = static_cast<wxsmXmlCkptReqT *>(*ppArg);
    req->time = static_cast<uint64_t>(wxsmXmlClock());
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    switch (state) {
    case ASYNC_STATE_DONE: break;
    case ASYNC_STATE_ABORT: return ASYNC_STATE_DONE;
    case 0:
        req->state.store(wxsmXmlCkptWritePending);
        [[fallthrough]];
    case kCkptStateTurn:
        if (req->state.load() != wxsmXmlCkptIdle) {
            req->workerWrite = 1;
            req->state.store(wxsmXmlCkptIdle);
            if (x_ReposOn() && !x_ShuttingDown()) {
                wxsmQevTraceLine(0x4, "XML checkpoint interval:%d\n", static_cast<int>(ps->checkpointMinutes));
                if (ps->checkpointMinutes != 0 &&
                    wxsmXmlMinutesSince(wxsmXmlClock(), ps->lastCheckpointTime) >= ps->checkpointMinutes)
                    (void)x_Turn(req, 0);
            }
        }
        // Blocked until the Worker has written; it wakes this state again.
        if (req->state.load() == wxsmXmlCkptWritePending) return kCkptStateTurn;
        // The Worker is done with the pass's context once the state is back.
        if (req->workerWrite && req->parseCtx) {
            wxsmXmlFreeParseCtx(req->parseCtx);
            req->parseCtx = nullptr;
            wxlgReport_Inform(9433, wxlgModStats, wxlgSevNotification);
        }
        break;
    default:
        wxlgReport_Inform(9439, wxlgModStats, wxlgSevInternal);
        g_wxsmTimedFiber.store(nullptr);
        break;
    }
    if (!wxtdThread_IsActive(wxtdTypeWorker, 0) || x_ShuttingDown()) {
        g_wxsmTimedFiber.store(nullptr);
        return ASYNC_STATE_DONE;
    }
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
    FiberSynch_BlockTimedFiber(static_cast<int64_t>(ps->checkpointMinutes) * wxsmXmlMinuteSeconds() * tps);
    return 0;
}
