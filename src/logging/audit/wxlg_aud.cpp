// Audit records: each security-relevant event is described with its event
// type, success flag and audit message, given the common and the event
// type's attributes, and handed to the Audit thread, which gives it to
// the audit service; the reporting fiber or thread never waits for the
// audit store.
#include "logging/wxlg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "wendu/wendu.h"

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"

// Builds security-audit records and passes them to an audit service. The event type selects a row
// here and the attribute function at the same position in kTypeAttrs, while the message index
// selects a text and failure code in wxlgAudMidTbl. The start publishes one shared instance, opens
// the service with memory callbacks on that instance, loads the texts and creates one worker
// thread. A report fills its event on the caller's thread and hands it over for logging and
// freeing. The stop unpublishes the instance first, then undoes the start's steps in an order that
// keeps memory and locks alive while the service needs them.
const wxlgAudEvtRowT wxlgAudEvtTbl[WXLG_AUDIT_EVENTS] = {
    {0, "", ""},
    {1, "InvokeService", "ServiceUtilize"},
    {2, "TerminateService", "ServiceUtilize"},
    {3, "ModifyServiceConfig", "ServiceManagement"},
    {4, "ConfigServicePermissions", "ServiceManagement"},
    {5, "CheckAuthorization", "Authorization"},
    {6, "ClientAuthentication", "Authentication"},
    {7, "ServerAuthentication", "Authentication"},
    {8, "CreatePeerAssoc", "PeerAssocManagement"},
    {9, "ChallengePeerAssoc", "PeerAssocManagement"},
    {10, "TerminatePeerAssoc", "PeerAssocManagement"},
    {11, "UserLogin", "UserSession"},
    {12, "UserLogout", "UserSession"},
    {13, "FilterRequest", "DataAccess"},
    {14, "", ""},
};

// Row position equals the msgIndex callers pass; rows 0 and 43 are placeholders that no report
// reaches. The text column starts null and is filled by wxlgAuditInit, which is why the table is
// not const. Index 2, for example, takes message 19100 and, on failure only, code VAZ-11915.
wxlgAudMidRowT wxlgAudMidTbl[WXLG_AUDIT_ROWS] = {
    {0, 0, nullptr, nullptr},
    {1, 19136, nullptr, nullptr},      {2, 19100, "VAZ-11915", nullptr}, {3, 19137, nullptr, nullptr},
    {4, 19138, nullptr, nullptr},      {5, 19139, "VAZ-09610", nullptr}, {6, 19104, nullptr, nullptr},
    {7, 19135, "VAZ-12803", nullptr},  {8, 19105, nullptr, nullptr},     {9, 19106, nullptr, nullptr},
    {10, 19107, nullptr, nullptr},     {11, 19108, nullptr, nullptr},
    {12, 19109, "VAZ-09523", nullptr}, {13, 19110, "VAZ-09523", nullptr}, {14, 19111, "VAZ-09524", nullptr},
    {15, 19112, "VAZ-09524", nullptr}, {16, 19113, "VAZ-09525", nullptr}, {17, 19114, "VAZ-09525", nullptr},
    {18, 19115, "VAZ-09526", nullptr}, {19, 19116, "VAZ-09526", nullptr},
    {20, 19140, nullptr, nullptr},     {21, 19130, "VAZ-11700", nullptr}, {22, 19131, "VAZ-11701", nullptr},
    {23, 19130, "VAZ-11504", nullptr}, {24, 19131, "VAZ-11506", nullptr}, {25, 19141, "VAZ-14130", nullptr},
    {26, 19134, "VAZ-14132", nullptr}, {27, 19133, "VAZ-14153", nullptr}, {28, 19142, nullptr, nullptr},
    {29, 19120, "VAZ-11358", nullptr}, {30, 19143, nullptr, nullptr},     {31, 19121, "VAZ-14006", nullptr},
    {32, 19122, "VAZ-14010", nullptr}, {33, 19145, nullptr, nullptr},     {34, 19123, "VAZ-14011", nullptr},
    {35, 19144, nullptr, nullptr},
    {36, 19117, "VAZ-15300", nullptr}, {37, 19124, nullptr, nullptr},     {38, 19127, "VAZ-11393", nullptr},
    {39, 19128, "VAZ-11085", nullptr}, {40, 19129, "VAZ-11735", nullptr}, {41, 19146, nullptr, nullptr},
    {42, 19147, nullptr, nullptr},
    {43, 0, nullptr, nullptr},
};

namespace {
// Each bit is set once its step of the start has succeeded, so wxlgAuditTerm undoes just those
// steps. kAudServiceUp also gates reports and configuration reloads.
enum : uint32_t { kAudServiceUp = 1, kAudThreadUp = 2 };

// The audit instance; null while auditing is off.
struct wxlgAudInstT {
    wdauCtx   *handle;
    // Reporters and the Audit thread can allocate and free at the same time, so each use of ctx
    // through the callbacks takes this lock.
    wxtdMutexT cbMutex;       // the memory callbacks
    // Held for the hand-over alone; events are built outside it, so reporters do not queue behind
    // each other's attribute work.
    wxtdMutexT handMutex;     // handing records to the Audit thread
    uint32_t   flags;
    // Because the instance itself lies in this context, freeing it has to be the last step of the
    // stop.
    wxmmCtx   *ctx;           // usage 24, holds the instance
};
// Reporters on any thread read it; the stop clears it first.
std::atomic<wxlgAudInstT *> wxlgAudInst{nullptr};

// arg is the instance given to wdauinit. x_AddResource calls this directly too, so its temporary
// copy comes from the same context under the same lock.
void *wxlgiAudMallocCB(void *arg, size_t size)
{
    auto *inst = static_cast<wxlgAudInstT *>(arg);
    wxtdMutex_WaitForLockF(&inst->cbMutex, WXMM_COMMENT);
    void *p = wxmmMallocF(inst->ctx, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT);
    wxtdMutex_UnlockF(&inst->cbMutex, WXMM_COMMENT);
    return p;
}

int wxlgiAudFreeCB(void *arg, void *blk)
{
    auto *inst = static_cast<wxlgAudInstT *>(arg);
    // A null block gives the same answer as a freed one and never touches the lock.
    if (!blk) return 4;
    wxtdMutex_WaitForLockF(&inst->cbMutex, WXMM_COMMENT);
    wxmmFreeF(blk, WXMM_COMMENT);
    wxtdMutex_UnlockF(&inst->cbMutex, WXMM_COMMENT);
    return 4;
}

void *wxlgiAudReallocCB(void *arg, void *blk, size_t size)
{
    // Growing a null block is a plain allocation. It is delegated before cbMutex is taken here,
    // since wxlgiAudMallocCB takes that lock itself.
    if (!blk) return wxlgiAudMallocCB(arg, size);
    auto *inst = static_cast<wxlgAudInstT *>(arg);
    wxtdMutex_WaitForLockF(&inst->cbMutex, WXMM_COMMENT);
    void *p = wxmmReallocF(blk, static_cast<int32_t>(size), WXMM_COMMENT);
    wxtdMutex_UnlockF(&inst->cbMutex, WXMM_COMMENT);
    return p;
}

// On the Audit thread (or inline): logs the event and frees it.
int wxlgiAudReqDispatch(Fiber *, void *, void *instance, void *event)
{
    // instance and event are the last two pointers wxlgAuditRept passed to wxtdThread_DoMethod.
    // The event is freed whether or not logging it succeeded, so nobody may use it after this.
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    auto *evt = static_cast<wdauEvent *>(event);
    (void)wdaulog(inst->handle, evt);
    (void)wdauFreeEvt(inst->handle, evt);
    return 2;
}

// Null and empty both become "-", so an attribute without a value still appears in the record.
const char *x_OrDash(const char *s) { return s && *s ? s : "-"; }

// What the event's attributes read of the request concerned.
struct x_ReqT {
    // The fields of view count only when this is non-zero; connAddr may be set even when it is 0.
    int          have;
    wxlgReqViewT view;
    const char  *connAddr;   // the connection's own peer address text
};

// A null detail, a detail without feCtx, or a front end that has not installed wxlgReqViewOf all
// leave have at 0. The view is cleared first so that no field holds an indeterminate value.
void x_Req(const wxlgAuditDetail *d, x_ReqT *r)
{
    r->have = 0;
    r->view = wxlgReqViewT{};
    r->connAddr = d && d->feCtx ? d->feCtx->remoteAddrText : nullptr;
    if (d && d->feCtx && wxlgReqViewOf) r->have = wxlgReqViewOf(nullptr, d->feCtx, &r->view);
}

void x_AddEcid(wxlgAudInstT *inst, wdauEvent *evt, x_ReqT *r)
{
    const char *ecid = r->have && r->view.ecid ? wxlgGetECIDStr(r->view.ecid) : "-";
    (void)wdauAddSTR(inst->handle, evt, "ECID", ecid);
}

// Address preference: the view's client address if not empty, then the connection's own text, then
// "-".
void x_AddRemoteIP(wxlgAudInstT *inst, wdauEvent *evt, x_ReqT *r)
{
    // Without a request view the connection still knows whom it talks to:
    // a refused login names the address it came from.
    const char *addr = r->have && r->view.clientAddr && *r->view.clientAddr ? r->view.clientAddr : r->connAddr;
    (void)wdauAddSTR(inst->handle, evt, "RemoteIP", x_OrDash(addr));
}

void x_AddResource(wxlgAudInstT *inst, wdauEvent *evt, x_ReqT *r)
{
    if (!r->have || wxtxIsMissing(&r->view.uri)) {
        (void)wdauAddSTR(inst->handle, evt, "Resource", "-");
        return;
    }
    // The URI is a pointer and a length, while wdauAddSTR is given no length, so a terminated copy
    // is made. A 4-byte URI takes 5 bytes with the NUL at index 4. The copy is released right
    // after the attribute is added.
    auto *uri = static_cast<char *>(wxlgiAudMallocCB(inst, r->view.uri.len + 1));
    memcpy(uri, r->view.uri.ptr, r->view.uri.len);
    uri[r->view.uri.len] = '\0';
    (void)wdauAddSTR(inst->handle, evt, "Resource", uri);
    (void)wxlgiAudFreeCB(inst, uri);
}

void x_AddStr(wxlgAudInstT *inst, wdauEvent *evt, const char *name, const char *value)
{
    (void)wdauAddSTR(inst->handle, evt, name, x_OrDash(value));
}
}  // namespace

// The attributes of event types 3 to 13.
void wxlgiAudModiServCfg(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    // Who changed the configuration, when the caller knows who asked.
    if (d && d->text2) {
        x_AddStr(inst, evt, "Initiator", d->text2);
        x_AddStr(inst, evt, "AuthenticationMethod", d->authMethod);
    }
    // Without a request view, ECID and RemoteIP are left out altogether here, not written as "-"
    // as most of the other event types do.
    if (!r.have) return;
    x_AddEcid(inst, evt, &r);
    x_AddRemoteIP(inst, evt, &r);
}

// The one event type that reads text1: it is the acting user, and text2 is the target. Elsewhere
// text2 names the initiator. No request is consulted, so the record has no ECID or address.
void wxlgiAudCfgServPerm(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_AddStr(inst, evt, "Initiator", d ? d->text1 : nullptr);
    x_AddStr(inst, evt, "Target", d ? d->text2 : nullptr);
}

// All four attributes are written even without a request or detail; each falls back to "-".
void wxlgiAudChckAuth(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddEcid(inst, evt, &r);
    x_AddStr(inst, evt, "Initiator", d ? d->text2 : nullptr);
    x_AddRemoteIP(inst, evt, &r);
    x_AddResource(inst, evt, &r);
}

void wxlgiAudCliAuth(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddStr(inst, evt, "Initiator", d ? d->text2 : nullptr);
    x_AddStr(inst, evt, "AuthenticationMethod", d ? d->authMethod : nullptr);
    x_AddRemoteIP(inst, evt, &r);
}

// Uses the caller's detail alone; feCtx is not read even when set.
void wxlgiAudSrvAuth(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_AddStr(inst, evt, "Initiator", d ? d->text2 : nullptr);
    x_AddStr(inst, evt, "AuthenticationMethod", d ? d->authMethod : nullptr);
}

void wxlgiAudCreatPeerAssoc(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    // With no view the peer address comes from the caller's remoteAddr, not from the connection's
    // text, and no ECID is written.
    if (r.have) {
        x_AddEcid(inst, evt, &r);
        x_AddRemoteIP(inst, evt, &r);
    } else {
        x_AddStr(inst, evt, "RemoteIP", d ? d->remoteAddr : nullptr);
    }
}

void wxlgiAudChalgPeerAssoc(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddEcid(inst, evt, &r);
    x_AddRemoteIP(inst, evt, &r);
}

// The address is the caller's remoteAddr only, so a caller that sets just feCtx gets "-".
void wxlgiAudTermPeerAssoc(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    x_AddStr(static_cast<wxlgAudInstT *>(instance), evt, "RemoteIP", d ? d->remoteAddr : nullptr);
}

void wxlgiAudUserLogin(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddStr(inst, evt, "Initiator", d ? d->text2 : nullptr);
    x_AddStr(inst, evt, "AuthenticationMethod", d ? d->authMethod : nullptr);
    x_AddEcid(inst, evt, &r);
    x_AddRemoteIP(inst, evt, &r);
}

void wxlgiAudUserLogout(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddStr(inst, evt, "Initiator", d ? d->text2 : nullptr);
    x_AddEcid(inst, evt, &r);
    x_AddRemoteIP(inst, evt, &r);
}

// The record names the resource and the address but no initiator.
void wxlgiAudFltrReq(void *instance, wdauEvent *evt, const wxlgAuditDetail *d)
{
    auto *inst = static_cast<wxlgAudInstT *>(instance);
    x_ReqT r;
    x_Req(d, &r);
    x_AddEcid(inst, evt, &r);
    x_AddResource(inst, evt, &r);
    x_AddRemoteIP(inst, evt, &r);
}

namespace {
typedef void (*x_AttrFn)(void *instance, wdauEvent *evt, const wxlgAuditDetail *d);
// Indexed by event type, so its order must match wxlgAudEvtTbl. Types 1 and 2 are null and carry
// the common attributes only; 0 and 14 are never looked up because wxlgAuditRept admits 1 to 13.
const x_AttrFn kTypeAttrs[WXLG_AUDIT_EVENTS] = {
    nullptr, nullptr, nullptr, wxlgiAudModiServCfg, wxlgiAudCfgServPerm, wxlgiAudChckAuth, wxlgiAudCliAuth,
    wxlgiAudSrvAuth, wxlgiAudCreatPeerAssoc, wxlgiAudChalgPeerAssoc, wxlgiAudTermPeerAssoc, wxlgiAudUserLogin,
    wxlgiAudUserLogout, wxlgiAudFltrReq, nullptr,
};
}  // namespace

namespace {
// Why the audit service refused its configuration, as one error naming
// the file that says where the records go: security events would go
// unrecorded.  A home without that file has chosen no auditing, which
// the start's warning says.
void x_ReportRefusal(int code)
{
    // A code that is not listed here produces no message.
    static const struct {
        int code;
        int message;
    } kWhy[] = {{WDAU_ERR_PLACE, 19001}, {WDAU_ERR_CONFIG, 19002}, {WDAU_ERR_STORE, 19003}};
    char file[4096];
    struct stat st;
    // The quiet return needs both a configuration error and a file that does not exist. If stat
    // fails for another reason, such as denied access to a folder, the error is still reported.
    if (!wdauConfigFile(file, sizeof file)) snprintf(file, sizeof file, "%s", "(no audit folder)");
    else if (code == WDAU_ERR_CONFIG && stat(file, &st) != 0 && errno == ENOENT) return;
    for (const auto &w : kWhy)
        if (w.code == code) wxlgReport_Inform(w.message, wxlgModLogging, wxlgSevError, file);
}
}  // namespace

int wxlgAuditInit(void)
{
    // An absent setting counts as enabled; only an explicit 0 turns auditing off, and that answers
    // 0 like a successful start.
    if (globalCfg.auditLogEnabled && *globalCfg.auditLogEnabled == 0) return 0;
    if (wxlgAudInst.load()) return 0;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageAuditLog, WXMM_COMMENT);
    // flags is only ever OR-ed into, and the stop tests the mutexes for validity, so the instance
    // has to begin zeroed.
    auto *inst = static_cast<wxlgAudInstT *>(wxmmMallocF(ctx, sizeof(wxlgAudInstT), &initValZero_wxmmg,
                                                         WXMM_COMMENT));
    inst->ctx = ctx;
    wxtdMutex_NewF(&inst->cbMutex, WXMM_COMMENT);
    wxtdMutex_NewF(&inst->handMutex, WXMM_COMMENT);
    // Published before the service starts because the failure path below relies on wxlgAuditTerm
    // finding it here. Reports arriving meanwhile are dropped, as kAudServiceUp is not set yet.
    wxlgAudInst.store(inst);
    // inst becomes the callbacks' arg, so ctx and cbMutex must be ready before this call.
    const int started = wdauinit(wxlgiAudMallocCB, wxlgiAudFreeCB, wxlgiAudReallocCB, inst, &inst->handle);
    if (started != WDAU_SUCCESS) {
        x_ReportRefusal(started);
        // Neither flag is set at this point, so this only deletes the mutexes and frees the
        // context.
        wxlgAuditTerm();
        return 2;
    }
    inst->flags |= kAudServiceUp;

    // Covers rows 1 to 42, skipping both placeholders.
    for (uint32_t row = 1; row < WXLG_AUDIT_ROWS - 1; ++row) {
        if (wxlgAudMidTbl[row].text) continue;   // loaded by an earlier start
        // Lifetime memory, because the table keeps the texts across a stop and restart while the
        // instance's context is freed.
        auto *text = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, 2048, nullptr, WXMM_COMMENT));
        int n = wxlgLogMsgText(static_cast<int>(wxlgAudMidTbl[row].number), text, 2048);
        // A number the message file cannot supply becomes an empty text. That is not null, so a
        // later start does not try it again.
        if (n < 0) n = 0;
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
        // Ends the text before its trailing line ends: "Denied\r\n" has length 8 and is cut to 6.
        text[n] = '\0';
        wxlgAudMidTbl[row].text = text;
    }

    wxtdThread_NewToMaxF(wxtdTypeAudit, wxtdCompServer, wxtdThread_WorkerMain, wxtdThread_WorkerCtx, 1,
                         WXMM_COMMENT);
    // Set after the thread is created, so the stop waits for the Audit thread type only when there
    // is one.
    inst->flags |= kAudThreadUp;
    return 0;
}

void wxlgAuditRept(int eventType, int success, int msgIndex, const wxlgAuditDetail *detail)
{
    wxlgAudInstT *inst = wxlgAudInst.load();
    if (!inst || !(inst->flags & kAudServiceUp)) return;
    // These ranges keep placeholder rows out of both tables; a value outside them is noted as an
    // internal error and the event is dropped.
    if (eventType < 1 || eventType > 13 || msgIndex < 1 || msgIndex > 42) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, eventType, wxdgasrtInt, msgIndex, wxdgasrtEnd);
        return;
    }
    const wxlgAudEvtRowT &type = wxlgAudEvtTbl[eventType];
    const wxlgAudMidRowT &row = wxlgAudMidTbl[msgIndex];
    // Asked before anything is built, so an event the service's filter excludes costs no
    // allocation or attribute work.
    if (!wdauIsEnabled(inst->handle, type.name, type.category, success ? 1 : 0)) return;
    wdauEvent *evt = nullptr;
    if (wdauCreateEvent(inst->handle, type.name, type.category, &evt) != WDAU_SUCCESS) return;

    (void)wdauAddBOOL(inst->handle, evt, "EventStatus", success ? 1 : 0);
    // Both conditions matter: a failure with index 1 has no code in its row, so the attribute is
    // omitted.
    if (!success && row.failureCode) (void)wdauAddSTR(inst->handle, evt, "FailureCode", row.failureCode);
    (void)wdauAddSTR(inst->handle, evt, "MessageText", row.text ? row.text : "");
    (void)wdauAddSTR(inst->handle, evt, "TavrinHome", x_OrDash(Env_GetTavrinHome()));
    (void)wdauAddSTR(inst->handle, evt, "HomeInstance", x_OrDash(Env_GetInstanceHome()));
    char tid[128];
    tid[0] = '\0';
    wxtdThread_GetCurrentThreadIdStr(tid, sizeof tid);
    (void)wdauAddSTR(inst->handle, evt, "ThreadId", tid);
    (void)wdauAddSTR(inst->handle, evt, "InstanceId", x_OrDash(Env_GetInstanceName()));
    // Runs on the reporting thread, so detail and the request it points to need to last only until
    // this call returns.
    if (kTypeAttrs[eventType]) kTypeAttrs[eventType](inst, evt, detail);

    // From the hand-over on, the event belongs to wxlgiAudReqDispatch, and nothing here touches it
    // again.
    wxtdMutex_WaitForLockF(&inst->handMutex, WXMM_COMMENT);
    (void)wxtdThread_DoMethod(wxtdTypeAudit, wxlgiAudReqDispatch, nullptr, nullptr, inst, evt, 7);
    wxtdMutex_UnlockF(&inst->handMutex, WXMM_COMMENT);
}

int wxlgAuditConfReload(void)
{
    wxlgAudInstT *inst = wxlgAudInst.load();
    if (!inst || !(inst->flags & kAudServiceUp)) return 0;
    // On refusal the instance stays published with its flags unchanged, so reports continue to be
    // passed to the service; the caller gets 2.
    const int reread = wdaureloadConfig(inst->handle);
    if (reread == WDAU_SUCCESS) return 0;
    x_ReportRefusal(reread);
    return 2;
}

void wxlgAuditTerm(void)
{
    // Reports made from now on are dropped.
    wxlgAudInstT *inst = wxlgAudInst.exchange(nullptr);
    // The exchange gives the instance to one caller only, so a repeated stop, or one with auditing
    // off, ends here.
    if (!inst) return;
    // Events already handed over still use the service handle, so the thread must finish before
    // the service is freed.
    if (inst->flags & kAudThreadUp) wxtdThread_WaitForTypeTerminate(wxtdTypeAudit);
    // Comes before the mutexes and context go, because the service may release memory through
    // wxlgiAudFreeCB, which needs both.
    if (inst->flags & kAudServiceUp) (void)wdaufreeAudit(inst->handle);
    if (wxtdMutex_IsValidF(&inst->cbMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&inst->cbMutex, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&inst->handMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&inst->handMutex, WXMM_COMMENT);
    wxmmFreeCtxF(inst->ctx, 0, WXMM_COMMENT);
}
