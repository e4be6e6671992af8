// The administration request entry: admission, the operations this
// server performs itself, and the hand-off of every other request to a
// CGI child.
#include "admin/server/wxad.h"

#include <atomic>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/server/wxadshm.h"
#include "population/admpop.h"
#include "dispatcher/admdispatch.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/wxht.h"
#include "io/admutil.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
// Takes an administration request from admission to its next HTTP state.
// AdminServ_ProcessOpRequest admits the connection, classifies the request by its SCREEN_ID and
// ACTION parameters, and refuses a state change that comes from another origin. A start or stop
// then runs as an async operation: its first state queues x_RunOp, its second drafts the page from
// the result left in the shared x_OpT. A change of type is answered on the spot through the shared
// segment's status word, and what remains goes to a CGI child. The fiber and the task settle who
// frees the x_OpT by exchanging its run field.
enum : uint32_t { kPrefixLen = 14 };
// Converted to timer intervals where it is used: at 10 intervals per second the wait would be 50.
constexpr int64_t kWrongPasswordSeconds = 5;
// States of the operation frame.
enum : int32_t { kOpQueue = 0, kOpDraft = 1 };

// One in-server start or stop: run on a dispatcher thread, because it
// waits for the launched or the stopping process, while the connection's
// fiber waits for it and every other connection is served.
// While the task runs the record is the task's: a fiber ended meanwhile
// (the server stopping) leaves it to the task to free.
enum : int { kOpIdle = 0, kOpRunning = 1, kOpOrphaned = 2 };
struct x_OpT {
    int32_t type;
    int     ok;
    ACGI_SB text;
    // Used when the page is drafted and not by x_RunOp, because an orphaned task can still be
    // running after the fiber that served this connection has ended.
    Params_Serv_HandleConn *conn;
    std::atomic<int> run;
};

void x_ReleaseOp(x_OpT *op)
{
    ACGI_SBFree(&op->text);
    wxmmFreeF(op, WXMM_COMMENT);
}
// A block of its own for the dispatcher to free after the run; the x_OpT has to outlive it, since
// the draft state still reads the result.
struct x_OpTaskT {
    x_OpT *op;
};

// A task the dispatcher ran frees its block there; one run at once (no
// dispatcher, or its ring full) frees it here.
int x_RunOp(void *data, int onDispatcher)
{
    x_OpT *op = static_cast<x_OpTaskT *>(data)->op;
    // The raw types do the same work as their plain counterparts and differ later, in the page.
    // The second argument of AdminServ_StopCacheServer is 1 for an ordinary stop and 0 for the
    // abort types, which take the default branch.
    switch (op->type) {
    case wxadReqStart:
    case wxadReqRawStart: op->ok = x_AdminServ_RawStartCacheServer(&op->text); break;
    case wxadReqStop:
    case wxadReqRawStop: op->ok = AdminServ_StopCacheServer(&op->text, 1); break;
    default: op->ok = AdminServ_StopCacheServer(&op->text, 0); break;
    }
    // Copied before the exchange below: once run is idle the fiber may free the record, so op must
    // not be read after that unless this side turns out to own it.
    const int ok = op->ok;
    if (!onDispatcher) wxmmFreeF(data, WXMM_COMMENT);
    if (op->run.exchange(kOpIdle) == kOpOrphaned) x_ReleaseOp(op);
    return ok;
}

// The fiber's half of the ownership exchange. If the task is still running, the mark kOpOrphaned
// makes x_RunOp release the record when it finishes; in the idle state nobody else holds it and it
// is released here. As both sides use an atomic exchange, exactly one of them sees the other's
// mark and frees.
void x_FreeOp(void *arg)
{
    x_OpT *op = static_cast<x_OpT *>(arg);
    if (!op || op->run.exchange(kOpOrphaned) == kOpRunning) return;
    x_ReleaseOp(op);
}

int32_t x_AdminServ_Op_x(int32_t state, void **arg)
{
    x_OpT *op = static_cast<x_OpT *>(*arg);
    // An abort leaves the record alone, as the task may still be writing to it; x_FreeOp decides
    // what becomes of it.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state == kOpQueue) {
        auto *task = static_cast<x_OpTaskT *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_OpTaskT)), nullptr, WXMM_COMMENT));
        task->op = op;
        // Must come before the queueing: the task can run to its end inside the call, and a later
        // store would overwrite its idle mark, so that x_FreeOp would wait for a task that is
        // already over.
        op->run.store(kOpRunning);
        (void)Dispatch_QueueTask_Async(x_RunOp, task);
        return kOpDraft;
    }
    ACGI_SB page;
    ACGI_SBInit(&page);
    const char *text = op->text.length ? op->text.data : nullptr;
    const int raw = op->type == wxadReqRawStart || op->type == wxadReqRawStop || op->type == wxadReqRawStopAbort;
    const int start = op->type == wxadReqStart || op->type == wxadReqRawStart;
    // A start that left no text gets a fixed one, chosen by its result; a stop without text is
    // shown with none. A failed RawStart without text thus yields "Error: Could not start child
    // process."
    if (!text && start)
        text = op->ok ? "Cache server started successfully, but no status returned !?" : "Could not start child process.";
    if (raw) {
        ACGI_SB msg;
        ACGI_SBInit(&msg);
        ACGI_SBAppendFormatString(&msg, "%s%s", op->ok ? "Success: " : "Error: ", text ? text : "");
        ACGI_SBAppendTemplate<"CGA.Blank.html">(&page, static_cast<const char *>(msg.data));
        ACGI_SBFree(&msg);
    } else {
        if (op->ok) ACGI_SBAppendTemplate<"CGA.SuccessAserv.html">(&page, text ? text : "");
        else ACGI_SBAppendTemplate<"CGA.Error.html">(&page, text ? text : "");
    }
    Params_Serv_HandleConn *conn = op->conn;
    if (!_Content_CreateTextBody(conn->content, page.data, conn->request, nullptr)) conn->content->status = ContentStatusNone;
    ACGI_SBFree(&page);
    return ASYNC_STATE_DONE;
}

int x_IsStateChange(int32_t type)
{
    // The range test relies on the start and stop types being consecutive values from wxadReqStart
    // to wxadReqRawStopAbort; a type added between them would count as a state change and be run
    // as an operation.
    return (type >= wxadReqStart && type <= wxadReqRawStopAbort) || type == wxadReqChangeType;
}
}  // namespace

// Parameters come from the body if there is one, otherwise from the query string. A CGA screen
// with an unknown action gives wxadReqOtherAction; a missing parameter or another screen gives
// wxadReqOther. Names and actions are compared with case.
int32_t GetRequestType_x(Params_Serv_HandleConn *conn)
{
    const wxtx *uri = wxhtreqGetURI(conn->request);
    if (!uri || !uri->ptr) return wxadReqOther;
    // Matches the bare path alone: with a query behind it the length is no longer 14 and the
    // parameters decide.
    if (uri->len == kPrefixLen && memcmp(uri->ptr, "/marlpostadmin", kPrefixLen) == 0) return wxadReqInterface;
    uint32_t bodyLength = 0;
    const char *body = HTTP_RequestBody(conn, &bodyLength);
    char *text = nullptr;
    if (body && bodyLength) {
        text = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(bodyLength + 1), nullptr, WXMM_COMMENT));
        memcpy(text, body, bodyLength);
        text[bodyLength] = '\0';
    } else {
        const char *q = static_cast<const char *>(memchr(uri->ptr, '?', uri->len));
        if (!q) return wxadReqOther;
        // The length of what follows the question mark: for
        // /marlpostadmin?SCREEN_ID=CGA&ACTION=Stop the URI has 40 bytes, q is at 14 and n is 25.
        // The copy adds the terminator that the URI's pointer and length do not promise.
        const uint32_t n = static_cast<uint32_t>(uri->ptr + uri->len - (q + 1));
        text = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
        memcpy(text, q + 1, n);
        text[n] = '\0';
    }
    ADTArray a;
    ACGI_CreateNVPairArray(&a);
    (void)ACGI_QueryString2NVPairs_x(text, &a);
    auto *pairs = static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&a));
    const int count = static_cast<int>(ADTA_GetNumPopulated(&a));
    const char *screen = ACGI_GetParamValue("SCREEN_ID", pairs, count);
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    int32_t type = wxadReqOther;
    if (screen && action && strcmp(screen, "CGA") == 0) {
        static const struct {
            const char *action;
            int32_t     type;
        } kActions[] = {{"Start", wxadReqStart},     {"Stop", wxadReqStop},         {"StopAbort", wxadReqStopAbort},
                        {"RawStart", wxadReqRawStart}, {"RawStop", wxadReqRawStop}, {"RawStopAbort", wxadReqRawStopAbort},
                        {"ChangeType", wxadReqChangeType}};
        type = wxadReqOtherAction;
        for (const auto &a : kActions)
            if (strcmp(action, a.action) == 0) type = a.type;
    }
    ACGI_FreeNVPairs(pairs, count);
    wxmmFreeF(text, WXMM_COMMENT);
    return type;
}

// Returns 1 when the request may go on. On 0 the response or its absence is settled and *next
// holds the state to continue with; on 1 *next is left as it was. The subnet is checked first, so
// a client outside it never reaches the password check.
int AdminServ_AdmitRequest(Params_Serv_HandleConn *conn, int32_t *next)
{
    // Admitted on its head already: the credentials are the same.
    if (conn->bAdmitted) return 1;
    if (!wxSecurityValidateClientSubnet(conn)) {
        *next = HTTP_RequestError(conn, wxfeiresKBadRequest);
        return 0;
    }
    if (!_Security_CheckPassword(SecurityRealmAdministrator, conn, nullptr)) {
        // Other failed outcomes, in which no credentials were rejected, are answered without the
        // wait.
        if (conn->authOutcome == SecurityAuthRejected) {
            // Wrong credentials cost the client five seconds; the fiber
            // waits, the server goes on with every other connection.
            wxlgReport_Inform(11818, wxlgModAdmin, wxlgSevWarning, conn->clientText);
            (void)FiberSynch_BlockTimedFiber(kWrongPasswordSeconds *
                                             static_cast<int64_t>(statistics_timerIntervalsPerSecond));
        }
        *next = Content_GetStatus(conn->content) == ContentStatusDrafted ? HTTP_StateSend : HTTP_StateCleanup;
        return 0;
    }
    conn->bAdmitted = 1;
    return 1;
}

int32_t AdminServ_ProcessOpRequest(Params_Serv_HandleConn *conn)
{
    int32_t next = HTTP_StateCleanup;
    if (!AdminServ_AdmitRequest(conn, &next)) return next;
    const int32_t type = GetRequestType_x(conn);
    // A page of another site must not start or stop the cache through the
    // administrator's browser.
    if (x_IsStateChange(type) && !wxSecurityRequestIsSameOrigin(conn->request, conn->localPort))
        return _Content_DraftStandardError(conn->content, 403, conn, nullptr, wxSecNotSameOriginBody) ? HTTP_StateSend
                                                                                                         : HTTP_StateCleanup;
    if (type == wxadReqChangeType) {
        wxadshmWriteValue(swxadshmGet(), wxadshmStatusApplied);
        return _Content_CreateTextBody(conn->content, "", conn->request, nullptr) ? HTTP_StateSend : HTTP_StateCleanup;
    }
    if (type >= wxadReqStart && type <= wxadReqRawStopAbort) {
        // Zeroed, so run starts as kOpIdle; that lets x_FreeOp release the record directly if the
        // async call below cannot be set up.
        auto *op = static_cast<x_OpT *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_OpT)), &initValZero_wxmmg, WXMM_COMMENT));
        op->type = type;
        op->conn = conn;
        ACGI_SBInit(&op->text);
        if (!Async_DoCallWithFreeFunc(x_AdminServ_Op_x, op, x_FreeOp)) {
            x_FreeOp(op);
            return HTTP_StateCleanup;
        }
        return HTTP_StateSend;
    }
    // Cleared for each request, so the state after the CGI does not find the outcome of an earlier
    // one on the same connection.
    memset(&conn->draftOutcome, 0, sizeof conn->draftOutcome);
    return CGI_DoCGIScript_Async(0, "", conn, 1, conn->sslKind == 2, &conn->draftOutcome, nullptr) ? HTTP_StateAfterCGI
                                                                                                   : HTTP_StateCleanup;
}

}  // namespace marlposta
