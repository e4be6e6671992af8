// CGI requests: the environment, the child, and the relay of its output.
#include "http/content/cgi.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "admin/cgi/acgi.h"
#include "admin/server/wxad.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/admdispatch.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "http/admhttp.h"
#include "http/content/content.h"
#include "http/wxht.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "memmgr/wxmm_int.h"
#include "threading/wxtd.h"

extern char **environ;

namespace marlposta {

const char *const szCGIDesc[CGIOutcomeCount] = {
    "No Default", "Successful", "To Be Sent", "Local Redirect", "Failed to allocate needed memory",
    "Timed out waiting for CGI program completion", "Error parsing CGI output", "ADI module forced connection close",
    "NULL header pointer", "Header data had zero length", "No Writer function defined",
    "CGI program terminated unexpectedly", "Network error", "Write error", "Read error", "Could not create pipe",
    "Could not duplicate handle", "Could not create process", "Could not start thread", "Could not access pipe",
    "Error waiting for CGI completion", "Timer error"};

namespace {
enum : uint32_t {
    kEnvPoolBytes = 16336, kEnvMax = 4096, kHeaderNameMax = 4091, kOutputStep = 65504, kOutputSlack = 4096,
    kEnvEntries = 1024
};
// Relay states.
enum : int32_t {
    kRelayStart = 0, kRelayFeed = 1, kRelayHead = 2, kRelaySendHead = 3, kRelayHeadSent = 4, kRelayBodySent = 5,
    kRelayBody = 6, kRelayRedirect = 8
};
// CGI frame states.
enum : int32_t { kCgiInit = 0, kCgiStart = 1, kCgiAfter = 2 };

uint32_t x_MaxUriSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    const int32_t n = in && in->misc ? in->misc->maxUriSize : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 3072;
}

// 10-ms ticks of one wait on a pipe.
int32_t x_TimeoutTicks(void)
{
    const uint64_t t = uint64_t{g_ServPrefs.cgiTimeout ? g_ServPrefs.cgiTimeout : 900} * 100;
    return t > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(t);
}

// Header names that may become variables: letters, digits and "-".
int x_ExportableName(const wxtx *n)
{
    if (!n || !n->ptr || n->len == 0 || n->len > kHeaderNameMax) return 0;
    for (uint32_t i = 0; i < n->len; ++i) {
        const char c = n->ptr[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return 0;
    }
    // A "Proxy" header would become HTTP_PROXY, which URL fetches in the
    // child take for their proxy.  The credentials stay in the server: the
    // child is told the user they named (REMOTE_USER).
    return !(n->len == 5 && Str_strnicmp(n->ptr, "proxy", 5) == 0) &&
           !(n->len == 13 && Str_strnicmp(n->ptr, "authorization", 13) == 0) &&
           !(n->len == 19 && Str_strnicmp(n->ptr, "proxy-authorization", 19) == 0);
}

// What the child keeps of the server's own environment: where the
// installation is and what the interface's screens read; nothing else of
// the server reaches a child.
const char *const kKeptServerVariables[] = {"PATH", "TZ", "TMPDIR", "TAVRIN_HOME", "TAVRIN_INSTANCE", "TAVRIN_ADMIN_HOST"};

void x_CloseFd(int *fd)
{
    if (*fd < 0) return;
    FD_ClearFileBlock(*fd);
    close(*fd);
    *fd = -1;
}

// ---- Fork handlers --------------------------------------------------------

int x_Armed = 0;

// Every lock the child's road can take, in one order: the pid file's, the
// dispatcher's ring, the event log's line, the trace files', the memory
// manager's context list, then its free queues in creation order.
void x_ForkPrepare(void)
{
    if (!x_Armed) return;
    wxtdMutex_WaitForLockF(&pidLock, WXMM_COMMENT);
    if (pAdeDispatchQueue) wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    wxlgelLineLock();
    wxdgTraceForkLock();
    wxtdMutex_WaitForLockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    for (wxmmFreeQue *q : freeQue_wxmmg)
        if (q) wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
}

void x_ForkReleaseIn(int child)
{
    if (!x_Armed) return;
    for (int i = static_cast<int>(wxmmMaxFreeQues) - 1; i >= 0; --i)
        if (freeQue_wxmmg[i]) wxtdMutex_UnlockF(&freeQue_wxmmg[i]->mutex, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    wxdgTraceForkUnlock();
    // The event log's line lock is recursive: only its owner may unlock
    // it, and the child's thread is not that owner.
    if (child) wxlgelLineForkChild();
    else wxlgelLineUnlock();
    if (pAdeDispatchQueue) wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
}

void x_ForkRelease(void) { x_ForkReleaseIn(0); }
void x_ForkReleaseChild(void) { x_ForkReleaseIn(1); }

// ---- The child --------------------------------------------------------------

[[noreturn]] void x_RunChild(int input, int output, const char *dir, char **vars, uint32_t count, const char *auth)
{
    g_CmdCGIProcess = 1;
    g_CGIChildAuthorization = auth;
    // What the server's stdio held is the server's, not this answer's.
    __fpurge(stdout);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0) _exit(1);
    // The child's environment is the pool alone (RFC 3875 and the kept
    // server variables), not the server's.
    (void)clearenv();
    // Nothing of the server's stays open: listeners, client connections,
    // files; only the two pipe ends and standard error.
    (void)close_range(3, ~0U, 0);
    if (dir && *dir && chdir(dir) != 0) _exit(1);
    (void)!nice(1);
    for (uint32_t i = 0; i < count; ++i) putenv(vars[i]);
    ACGI_ProcessRequest();
    fflush(stdout);
    _exit(0);
}

// ---- The relay ----------------------------------------------------------------

int32_t x_RelayEnd(CommunicateParams *cp, uint32_t outcome)
{
    if (outcome) cp->cgi->outcome = outcome;
    if (cp->output) wxmmFreeF(cp->output, WXMM_COMMENT);
    cp->output = nullptr;
    cp->cgi->outputBuffer = nullptr;
    x_CloseFd(&cp->childOutput);
    x_CloseFd(&cp->childInput);
    return ASYNC_STATE_DONE;
}

// Room for more output: the buffer grows when less than 4096 bytes stay
// free, the cursor moving with it.
void x_Room(CommunicateParams *cp)
{
    if (cp->outputSize - cp->outputLength >= kOutputSlack) return;
    const uint32_t size = cp->outputSize + kOutputStep;
    char *grown = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    memcpy(grown, cp->output, cp->outputLength);
    cp->cursor = grown + (cp->cursor - cp->output);
    wxmmFreeF(cp->output, WXMM_COMMENT);
    cp->output = grown;
    cp->outputSize = size;
}

// Starts a write to the client; the state to resume in, or the end.
int32_t x_StartWrite(CommunicateParams *cp, const char *data, uint32_t len, int32_t next)
{
    Params_Serv_HandleConn *conn = cp->cgi->conn;
    HTTP_WriteFun w = HTTP_GetWriteFun(conn);
    if (!w) return x_RelayEnd(cp, CGIOutcomeNoWriter);
    if (!w(&cp->writeResult, conn->fd, data, static_cast<int32_t>(len), conn)) return x_RelayEnd(cp, CGIOutcomeNoMemory);
    return next;
}

// Waits once for the output; a second wait without data is the time-out.
int32_t x_WaitOutput(CommunicateParams *cp, int32_t state)
{
    if (cp->blockedOnce) return x_RelayEnd(cp, CGIOutcomeTimedOut);
    cp->blockedOnce = 1;
    if (!FD_BlockFiberOnFileF(Async_GetCurrentFiber(), cp->childOutput, FD_DirRead, x_TimeoutTicks()))
        return x_RelayEnd(cp, CGIOutcomeRead);
    return state;
}

// Gives the request body to the child as far as its pipe takes it; the
// unwritten rest is kept across every wait.
int32_t Comm_DoWrite(CommunicateParams *cp)
{
    Fiber *self = Async_GetCurrentFiber();
    while (cp->toWrite > 0 && cp->childInput >= 0) {
        const ssize_t n = write(cp->childInput, cp->body + cp->written, cp->toWrite);
        if (n > 0) {
            cp->written += static_cast<uint32_t>(n);
            cp->toWrite -= static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The child may be waiting for its output to be read: take what
            // it has, so that neither side stays blocked.
            ssize_t r = 0;
            if (cp->childOutput >= 0) {
                x_Room(cp);
                r = read(cp->childOutput, cp->output + cp->outputLength, cp->outputSize - cp->outputLength - 1);
                if (r > 0) {
                    cp->outputLength += static_cast<uint32_t>(r);
                    continue;
                }
                if (r < 0 && errno != EAGAIN && errno != EINTR) return x_RelayEnd(cp, CGIOutcomeRead);
            }
            // Both ways while the child's output is open: whichever comes
            // first wakes the fiber.
            const int waiting = r < 0 && cp->childOutput >= 0
                                    ? FD_BlockFiberOnTwoFilesF(self, cp->childInput, FD_DirWrite, cp->childOutput,
                                                               FD_DirRead, x_TimeoutTicks())
                                    : FD_BlockFiberOnFileF(self, cp->childInput, FD_DirWrite, x_TimeoutTicks());
            if (!waiting) return x_RelayEnd(cp, CGIOutcomeRead);
            return kRelayFeed;
        }
        // The child stopped reading (it ended or closed its input): the
        // rest of the body has nowhere to go.
        cp->toWrite = 0;
    }
    // The connection's body states read the whole body before the
    // program started: once it is given, the child's input ends.
    x_CloseFd(&cp->childInput);
    return kRelayHead;
}

// Reads the header block and hands it to the header parser.
int32_t x_ReadHead(CommunicateParams *cp)
{
    Params_CGIScript *cgi = cp->cgi;
    for (;;) {
        if (cp->outputLength > static_cast<uint32_t>(cp->cursor - cp->output)) {
            cgi->outputBuffer = cp->output;
            cgi->outputLength = cp->outputLength;
            switch (Content_DoCGIScript_DoGotData(cgi, &cp->cursor, 0)) {
            case ContentCGIMore: break;
            case ContentCGIHeadDone: return kRelaySendHead;
            case ContentCGIRedirect:
                cgi->outcome = CGIOutcomeLocalRedirect;
                return kRelayRedirect;
            default: return x_RelayEnd(cp, CGIOutcomeBadOutput);
            }
        }
        x_Room(cp);
        const ssize_t n = read(cp->childOutput, cp->output + cp->outputLength, cp->outputSize - cp->outputLength - 1);
        if (n > 0) {
            cp->outputLength += static_cast<uint32_t>(n);
            cp->blockedOnce = 0;
            continue;
        }
        if (n == 0) return x_RelayEnd(cp, CGIOutcomeTerminated);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return x_WaitOutput(cp, kRelayHead);
        return x_RelayEnd(cp, CGIOutcomeRead);
    }
}

int32_t Comm_DidADICall(CommunicateParams *cp)
{
    Params_Serv_HandleConn *conn = cp->cgi->conn;
    Content *c = conn->content;
    HTTP_ContentReady(conn);
    (void)Content_FinalizeHeader(c, nullptr, nullptr);
    const char *h = Content_GetHeaderPointer(c);
    if (!h) return x_RelayEnd(cp, CGIOutcomeNullHeader);
    if (Content_GetHeaderLength(c) == 0) return x_RelayEnd(cp, CGIOutcomeEmptyHeader);
    cp->headerSent = 1;
    return x_StartWrite(cp, h, Content_GetHeaderLength(c), kRelayHeadSent);
}

int32_t x_WriteFailed(CommunicateParams *cp)
{
    if (cp->writeResult != Net_ErrNetwork) wxlgReport_Inform(11800, wxlgModAdmin, wxlgSevWarning, static_cast<int>(cp->writeResult));
    return x_RelayEnd(cp, CGIOutcomeNetwork);
}

int32_t Comm_DoRead_Body(CommunicateParams *cp)
{
    for (;;) {
        const ssize_t n = read(cp->childOutput, cp->output, cp->outputSize - 1);
        if (n > 0) {
            cp->blockedOnce = 0;
            return x_StartWrite(cp, cp->output, static_cast<uint32_t>(n), kRelayBodySent);
        }
        if (n == 0) return x_RelayEnd(cp, CGIOutcomeSuccess);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return x_WaitOutput(cp, kRelayBody);
        return x_RelayEnd(cp, CGIOutcomeRead);
    }
}
}  // namespace

void x_Free_CommunicateParams(void *arg)
{
    auto *cp = static_cast<CommunicateParams *>(arg);
    if (!cp) return;
    x_CloseFd(&cp->childOutput);
    x_CloseFd(&cp->childInput);
    if (cp->output) wxmmFreeF(cp->output, WXMM_COMMENT);
    wxmmFreeF(cp, WXMM_COMMENT);
}

int32_t x_Communicate_x(int32_t state, void **arg)
{
    auto *cp = static_cast<CommunicateParams *>(*arg);
    // A wait on both pipes leaves the other one registered.
    if (cp->childInput >= 0) FD_ClearFileBlock(cp->childInput);
    if (cp->childOutput >= 0) FD_ClearFileBlock(cp->childOutput);
    Params_Serv_HandleConn *conn = cp->cgi->conn;
    switch (state) {
    case ASYNC_STATE_ABORT:
        return x_RelayEnd(cp, 0);
    case kRelayStart:
        cp->output = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(kOutputStep), nullptr, WXMM_COMMENT));
        cp->outputSize = kOutputStep;
        cp->cursor = cp->output;
        if (!Content_DraftMemoryHeader(conn, 1, 1)) return x_RelayEnd(cp, CGIOutcomeNoMemory);
        return Comm_DoWrite(cp);
    case kRelayFeed:
        return Comm_DoWrite(cp);
    case kRelayHead:
        return x_ReadHead(cp);
    case kRelaySendHead:
        return Comm_DidADICall(cp);
    case kRelayHeadSent: {
        if (cp->writeResult < 0) return x_WriteFailed(cp);
        const uint32_t used = static_cast<uint32_t>(cp->cursor - cp->output);
        cp->writeResult = 0;
        if (cp->outputLength > used)
            return x_StartWrite(cp, cp->cursor, cp->outputLength - used, kRelayBodySent);
        return kRelayBodySent;
    }
    case kRelayBodySent:
        if (cp->writeResult < 0) return x_WriteFailed(cp);
        Content_SentBytes(conn->content, static_cast<uint32_t>(cp->writeResult));
        return Comm_DoRead_Body(cp);
    case kRelayBody:
        return Comm_DoRead_Body(cp);
    case kRelayRedirect:
    default:
        return x_RelayEnd(cp, 0);
    }
}

// ---- The environment ---------------------------------------------------------

int StandardCGI_AddEnvVariable(CGIEnvPool *pool, const char *name, const char *value)
{
    if (!pool || !name || !value) return 0;
    const size_t n = strlen(name), v = strlen(value);
    if (n == 0 || n + v + 2 > kEnvMax) return 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return 0;
    }
    if (pool->used + n + v + 2 > pool->capacity) {
        uint32_t size = pool->capacity ? pool->capacity : kEnvPoolBytes;
        while (pool->used + n + v + 2 > size) size *= 2;
        char *grown = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
        if (pool->used) memcpy(grown, pool->data, pool->used);
        if (pool->data) wxmmFreeF(pool->data, WXMM_COMMENT);
        pool->data = grown;
        pool->capacity = size;
    }
    char *p = pool->data + pool->used;
    memcpy(p, name, n);
    p[n] = '=';
    memcpy(p + n + 1, value, v + 1);
    pool->used += static_cast<uint32_t>(n + v + 2);
    return 1;
}

int StandardCGI_HasEnvVariable(const CGIEnvPool *pool, const char *name)
{
    const size_t n = strlen(name);
    for (uint32_t off = 0; pool && pool->data && off < pool->used;) {
        const char *s = pool->data + off;
        if (Str_strnicmp(s, name, n) == 0 && s[n] == '=') return 1;
        off += static_cast<uint32_t>(strlen(s)) + 1;
    }
    return 0;
}

void StandardCGI_DeleteEnvironment(CGIEnvPool *pool)
{
    if (pool->data) wxmmFreeF(pool->data, WXMM_COMMENT);
    pool->data = nullptr;
    pool->used = pool->capacity = 0;
}

namespace {
// A standard CGI program's environment starts as an empty pool that the
// variables of the request fill.
int StandardCGI_CopyCurrentEnvironment(CGIEnvPool *pool)
{
    pool->data = static_cast<char *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(kEnvPoolBytes), nullptr, WXMM_COMMENT));
    pool->used = 0;
    pool->capacity = kEnvPoolBytes;
    return 1;
}

// Only standard CGI runs: the other kind has no environment to set up,
// and its request ends here.
int SpecialCGI_GenerateFilenames(Params_CGIScript *, CGIEnvPool *) { return 0; }
}  // namespace

int x_CGI_Data_Init(Params_CGIScript *cgi, CGIEnvPool *pool)
{
    if (!cgi->standardCGI) return SpecialCGI_GenerateFilenames(cgi, pool);
    return StandardCGI_CopyCurrentEnvironment(pool);
}

int x_StandardCGI_Data_TypicalItems(Params_CGIScript *cgi, CGIEnvPool *pool, const char *relativeUri, uint32_t len)
{
    Params_Serv_HandleConn *conn = cgi->conn;
    char software[64];
    snprintf(software, sizeof software, "%s/%s", kContentServerName, kContentRelease);
    const wxtx *m = wxhtreqGetMethod(conn->request);
    char method[40];
    snprintf(method, sizeof method, "%.*s", m && m->ptr ? static_cast<int>(m->len < 32 ? m->len : 32) : 0,
             m && m->ptr ? m->ptr : "");
    const uint32_t max = x_MaxUriSize();
    uint32_t n = cgi->scriptNameLength > 0 ? static_cast<uint32_t>(cgi->scriptNameLength) : len;
    if (n > len) n = len;
    // The script's name is a path: its query is QUERY_STRING's.
    if (const char *q = static_cast<const char *>(memchr(relativeUri, '?', n))) n = static_cast<uint32_t>(q - relativeUri);
    if (n > max) n = max;
    char *script = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(script, relativeUri, n);
    script[n] = '\0';
    int ok = StandardCGI_AddEnvVariable(pool, "SERVER_SOFTWARE", software) &&
             StandardCGI_AddEnvVariable(pool, "REQUEST_METHOD", method) &&
             StandardCGI_AddEnvVariable(pool, "SCRIPT_NAME", script) &&
             StandardCGI_AddEnvVariable(pool, "REMOTE_ADDR", conn->clientText);
    wxmmFreeF(script, WXMM_COMMENT);
    // The meta-variables of RFC 3875 that the request decides.
    const wxhtvsnT *v = wxhtreqGetHttpVersion(conn->request);
    char protocol[32], port[16], server[256];
    snprintf(protocol, sizeof protocol, "HTTP/%u.%u", v ? v->major : 1, v ? v->minor : 0);
    snprintf(port, sizeof port, "%u", conn->localPort);
    wxhthdrItemT *h = wxhtreqFindHeader(conn->request, wxhtH_Host);
    const wxtx *host = h ? wxhtreqGetHeaderValue(h) : nullptr;
    uint32_t hn = host && host->ptr ? host->len : 0;
    const char *close = hn && host->ptr[0] == '[' ? static_cast<const char *>(memchr(host->ptr, ']', hn)) : nullptr;
    if (close) hn = static_cast<uint32_t>(close + 1 - host->ptr);
    else if (const char *colon = hn ? static_cast<const char *>(memchr(host->ptr, ':', hn)) : nullptr)
        hn = static_cast<uint32_t>(colon - host->ptr);
    const XMLCfg_CacheNodeT *node = globalCfg.thisCache;
    if (hn) snprintf(server, sizeof server, "%.*s", static_cast<int>(hn < sizeof server ? hn : sizeof server - 1), host->ptr);
    else snprintf(server, sizeof server, "%s", node && node->hostName ? node->hostName : conn->clientText);
    ok = ok && StandardCGI_AddEnvVariable(pool, "GATEWAY_INTERFACE", "CGI/1.1") &&
         StandardCGI_AddEnvVariable(pool, "SERVER_PROTOCOL", protocol) &&
         StandardCGI_AddEnvVariable(pool, "SERVER_NAME", server) && StandardCGI_AddEnvVariable(pool, "SERVER_PORT", port);
    if (ok && conn->authUser[0])
        ok = StandardCGI_AddEnvVariable(pool, "AUTH_TYPE", "Basic") &&
             StandardCGI_AddEnvVariable(pool, "REMOTE_USER", conn->authUser);
    for (const char *name : kKeptServerVariables) {
        const char *value = getenv(name);
        if (ok && value) ok = StandardCGI_AddEnvVariable(pool, name, value);
    }
    return ok;
}

int x_StandardCGI_Data_ExtraItems(Params_CGIScript *cgi, CGIEnvPool *pool)
{
    wxhtreqT *req = cgi->conn->request;
    char *value = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kEnvMax, nullptr, WXMM_COMMENT));
    char name[kHeaderNameMax + 8];
    int ok = 1;
    for (wxhthdrItemT *h = wxhtreqGetFirstHeader(req, 0); ok && h; h = wxhtreqGetNextHeader(h, 0)) {
        if (!x_ExportableName(&h->name)) continue;
        const uint32_t nl = h->name.len;
        memcpy(name, "HTTP_", 5);
        for (uint32_t i = 0; i < nl; ++i) {
            char c = h->name.ptr[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            name[5 + i] = c == '-' ? '_' : c;
        }
        name[5 + nl] = '\0';
        if (h->value.len >= kEnvMax) {
            ok = 0;
            break;
        }
        memcpy(value, h->value.ptr, h->value.len);
        value[h->value.len] = '\0';
        const char *bare = name + 5;
        if (strcmp(bare, "CONTENT_TYPE") == 0 || strcmp(bare, "CONTENT_LENGTH") == 0) {
            ok = StandardCGI_AddEnvVariable(pool, bare, value);
            continue;
        }
        if (strncmp(bare, "ACCEPT", 6) == 0 || strcmp(bare, "COOKIE") == 0) {
            if (StandardCGI_HasEnvVariable(pool, name)) continue;
            uint32_t used = h->value.len;
            for (wxhthdrItemT *o = wxhtreqGetNextHeader(h, 0); o; o = wxhtreqGetNextHeader(o, 0)) {
                if (o->name.len != nl || Str_strnicmp(o->name.ptr, h->name.ptr, nl) != 0) continue;
                // A joined value that does not fit fails the set-up: the
                // child never sees half of what was sent.
                if (used + 2 + o->value.len >= kEnvMax) {
                    ok = 0;
                    break;
                }
                memcpy(value + used, ", ", 2);
                memcpy(value + used + 2, o->value.ptr, o->value.len);
                used += 2 + o->value.len;
                value[used] = '\0';
            }
            if (ok) ok = StandardCGI_AddEnvVariable(pool, name, value);
            continue;
        }
        ok = StandardCGI_AddEnvVariable(pool, name, value);
    }
    wxmmFreeF(value, WXMM_COMMENT);
    return ok;
}

char *x_CommandLineEscape(const char *text)
{
    static const char kSpecial[] = "&;`'\"|*?~<>^()[]{}$\\";
    const size_t n = text ? strlen(text) : 0;
    char *out = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(2 * n + 1), nullptr, WXMM_COMMENT));
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (strchr(kSpecial, text[i])) out[o++] = '\\';
        out[o++] = text[i];
    }
    out[o] = '\0';
    return out;
}

int StandardCGI_LaunchProgram_Async(const char *path, const char *args, CGIEnvPool *pool, const char *body,
                                    uint32_t bodyLength, uint32_t bodyCapacity, Params_CGIScript *cgi)
{
    (void)args;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe2(in, 0) != 0) return 0;
    if (pipe2(out, 0) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    (void)fcntl(in[1], F_SETFL, O_NONBLOCK);
    (void)fcntl(in[1], F_SETFD, FD_CLOEXEC);
    (void)fcntl(out[0], F_SETFL, O_NONBLOCK);
    (void)fcntl(out[0], F_SETFD, FD_CLOEXEC);

    // The pool's strings, listed for the child.
    char *vars[kEnvEntries];
    uint32_t count = 0;
    for (uint32_t off = 0; pool && pool->data && off < pool->used && count < kEnvEntries;) {
        vars[count++] = pool->data + off;
        off += static_cast<uint32_t>(strlen(pool->data + off)) + 1;
    }
    char dir[4096] = "";
    if (path && *path) {
        const char *slash = strrchr(path, '/');
        if (slash == path) snprintf(dir, sizeof dir, "/");
        else if (slash) snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    }

    // The credential the request came with, for the child's own requests
    // to the cache servers; the server's copy is wiped once the child has
    // its own.
    char *auth = nullptr;
    uint32_t authLen = 0;
    if (wxhthdrItemT *h = cgi->conn->request ? wxhtreqFindHeader(cgi->conn->request, wxhtH_Authorization) : nullptr) {
        const wxtx *v = wxhtreqGetHeaderValue(h);
        if (v && v->ptr && v->len) {
            authLen = v->len;
            auth = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(authLen + 1), nullptr, WXMM_COMMENT));
            memcpy(auth, v->ptr, authLen);
            auth[authLen] = '\0';
        }
    }
    const pid_t pid = wxadChild_Fork(0);
    if (pid == 0) x_RunChild(in[0], out[1], dir, vars, count, auth);
    if (auth) {
        explicit_bzero(auth, authLen);
        wxmmFreeF(auth, WXMM_COMMENT);
    }
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return 0;
    }
    close(in[0]);
    close(out[1]);

    auto *cp = static_cast<CommunicateParams *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(CommunicateParams)), &initValZero_wxmmg, WXMM_COMMENT));
    // The body is the request's, which outlives the exchange: given to
    // the child from where it is.
    cp->body = const_cast<char *>(body);
    cp->bodyBytes = static_cast<int32_t>(bodyLength);
    cp->bodyCapacity = static_cast<int32_t>(bodyCapacity);
    cp->toWrite = body ? bodyLength : 0;
    cp->childInput = in[1];
    cp->childOutput = out[0];
    cp->cgi = cgi;
    if (!Async_DoCallWithFreeFunc(x_Communicate_x, cp, x_Free_CommunicateParams)) x_Free_CommunicateParams(cp);
    return 1;
}

// ---- The CGI frame -------------------------------------------------------------

namespace {
// Sets up the environment and launches the program; the state after the
// relay frame when it was launched.
int32_t x_DoCGIScript_StartCGI(Params_CGIScript *cgi)
{
    Params_Serv_HandleConn *conn = cgi->conn;
    Content *c = conn->content;
    CGIEnvPool pool = {nullptr, 0, 0};
    if (!x_CGI_Data_Init(cgi, &pool)) return ASYNC_STATE_DONE;
    const wxtx *rel = wxhtreqGetRelativeURI(conn->request, 0);
    const char *uri = rel && rel->ptr ? rel->ptr : "";
    const uint32_t len = rel && rel->ptr ? rel->len : 0;
    if (!x_StandardCGI_Data_TypicalItems(cgi, &pool, uri, len) || !x_StandardCGI_Data_ExtraItems(cgi, &pool)) {
        StandardCGI_DeleteEnvironment(&pool);
        (void)Content_DraftStandardError(c, 500, conn);
        return ASYNC_STATE_DONE;
    }
    // The interface's own address, as its pages link back to it.
    const XMLCfg_ListenerT *admin = nullptr;
    for (uint32_t i = 0; i < globalCfg.listenerCount && !admin; ++i)
        if (globalCfg.listeners[i].portType == XMLCfg_PortAdmin) admin = &globalCfg.listeners[i];
    const XMLCfg_CacheNodeT *node = globalCfg.thisCache;
    char url[512];
    snprintf(url, sizeof url, "http%s://%s:%s", admin && admin->sslType ? "s" : "",
             node && node->hostName ? node->hostName : "", admin ? admin->portText : "");
    int ok = StandardCGI_AddEnvVariable(&pool, "WX_ADMIN_ABS_URL", url);

    const uint32_t max = x_MaxUriSize();
    char *argText = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(max + 1), nullptr, WXMM_COMMENT));
    argText[0] = '\0';
    const uint32_t skip = cgi->scriptNameLength > 0 && static_cast<uint32_t>(cgi->scriptNameLength) < len
                              ? static_cast<uint32_t>(cgi->scriptNameLength) : 0;
    const char *q = static_cast<const char *>(memchr(uri + skip, '?', len - skip));
    if (ok && q && q + 1 < uri + len) {
        const uint32_t qn = static_cast<uint32_t>(uri + len - (q + 1));
        char *query = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(qn + 1), nullptr, WXMM_COMMENT));
        memcpy(query, q + 1, qn);
        query[qn] = '\0';
        ok = StandardCGI_AddEnvVariable(&pool, "QUERY_STRING", query);
        if (!strchr(query, '=')) {
            if (qn > max) query[max] = '\0';
            for (char *p = query; *p; ++p)
                if (*p == '+') *p = ' ';
            if (!Str_UnescapeString(argText, query, max + 1)) argText[0] = '\0';
        }
        wxmmFreeF(query, WXMM_COMMENT);
    }
    uint32_t bodyLength = 0;
    const char *body = HTTP_RequestBody(conn, &bodyLength);
    int launched = 0;
    if (ok) launched = StandardCGI_LaunchProgram_Async(cgi->scriptPath, argText, &pool, body, bodyLength,
                                                       bodyLength > 16384 ? bodyLength : 16384, cgi);
    wxmmFreeF(argText, WXMM_COMMENT);
    StandardCGI_DeleteEnvironment(&pool);
    if (!launched) (void)Content_DraftStandardError(c, 500, conn);
    return kCgiAfter;
}

// No request phase of ours asks for the work to wait a call, so the first
// state does it at once.
int32_t x_DoCGIScript_DoInit(Params_CGIScript *cgi) { return x_DoCGIScript_StartCGI(cgi); }
}  // namespace

int32_t x_DoCGIScript_x(int32_t state, void **arg)
{
    auto *cgi = static_cast<Params_CGIScript *>(*arg);
    switch (state) {
    case kCgiInit: return x_DoCGIScript_DoInit(cgi);
    case kCgiStart: return x_DoCGIScript_StartCGI(cgi);
    case kCgiAfter: {
        Content *c = cgi->conn->content;
        if (cgi->outcome == CGIOutcomeSuccess || cgi->outcome == CGIOutcomeLocalRedirect) Content_SetStatus(c, ContentStatusCGIEnded);
        else if (cgi->outcome == CGIOutcomeToBeSent) Content_SetStatus(c, ContentStatusDrafted);
        cgi->conn->cgiOutcome = cgi->outcome;
        return ASYNC_STATE_DONE;
    }
    default:
        return ASYNC_STATE_DONE;
    }
}

namespace {
void x_FreeCGI(void *arg)
{
    if (arg) wxmmFreeF(arg, WXMM_COMMENT);
}
}  // namespace

int CGI_DoCGIScript_Async(int32_t scriptNameLength, const char *scriptPath, Params_Serv_HandleConn *conn,
                          uint8_t standardCGI, uint8_t ssl, ContentDraftOutcome *draftOutcome, void *second)
{
    auto *cgi = static_cast<Params_CGIScript *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(Params_CGIScript)), &initValZero_wxmmg, WXMM_COMMENT));
    cgi->scriptNameLength = scriptNameLength;
    snprintf(cgi->scriptPath, sizeof cgi->scriptPath, "%s", scriptPath ? scriptPath : "");
    cgi->draftOutcome = draftOutcome;
    cgi->ssl = ssl;
    cgi->conn = conn;
    cgi->second = second;
    cgi->standardCGI = standardCGI;
    conn->cgiOutcome = CGIOutcomeNone;
    if (!Async_DoCallWithFreeFunc(x_DoCGIScript_x, cgi, x_FreeCGI)) {
        x_FreeCGI(cgi);
        return 0;
    }
    return 1;
}

void CGI_ArmForkHandlers(void)
{
    static int registered = 0;
    if (!registered && pthread_atfork(x_ForkPrepare, x_ForkRelease, x_ForkReleaseChild) == 0) registered = 1;
    x_Armed = registered;
}

}  // namespace marlposta
