// The manager and fetcher fibers: what the repository's answer to a
// client did not say (a principal's memberships and verifier, a
// document's access-list references, the lists themselves) is fetched in
// the background, one synthetic request per fetch, each sent through the
// origin fetch's own state machine pushed onto the fetcher's fiber.  No
// client waits for them; until they have filled the tables the
// repository decides.
#include "wxsc.h"
#include "wxsc_int.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// Manager states.
enum : int32_t { kMgrStart = 0, kMgrAuthDone = 7, kMgrAclDone = 8, kMgrHrefsDone = 9, kMgrBothDone = 10,
                 kMgrAclRound = 11, kMgrEnd = 12 };
// Fetcher states.
enum : int32_t { kFetInit = 0, kFetCompose = 1, kFetDoneCompose = 2, kFetPush = 3, kFetProcess = 4, kFetCleanUp = 5,
                 kFetResend = 6 };
// A refused request is sent again this often at most, then the fetch
// ends as failed.
constexpr uint32_t kMaxResends = 2;
constexpr int kLogCut = 255;

const char PASSVER_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"> <D:prop> "
                           "<D:epasswordverifier/> </D:prop> </D:propfind> ";
const char USERGRP_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\"> <D:prop> "
                           "<D:group-membership/> </D:prop> </D:propfind> ";
const char ACLNAME_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:X=\"FERRIX:\"> <D:prop> <X:resource-aclhref/> </D:prop> </D:propfind> ";
const char ANCNAME_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:X=\"FERRIX:\"> <D:prop> <X:ancestor-aclhref/> </D:prop> </D:propfind> ";
const char ALLNAME_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:X=\"FERRIX:\"> <D:prop> <X:resource-aclhref/> <X:ancestor-aclhref/> </D:prop> "
                           "</D:propfind> ";
const char DAVACL_REQ[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\"> <D:prop> "
                          "<D:acl/> </D:prop> </D:propfind> ";
const char *const kBodies[6] = {PASSVER_REQ, USERGRP_REQ, ACLNAME_REQ, ANCNAME_REQ, ALLNAME_REQ, DAVACL_REQ};

struct wxscmManagerT {
    uint32_t               magic;
    uint32_t               kind;
    wxscAuthEntryT        *entry;
    wxcaDocT              *doc;          // one reader's pin while the manager lives
    char                  *principal;
    char                  *originalURI;
    char                  *siteName;
    const XMLCfg_SiteCfgT *site;
    uint32_t               siteIndex;
    uint32_t               running;
    uint32_t               ended;        // its fiber is gone; the last fetcher frees the block
    wxmmCtx               *memCtx;
    CondVar                cond;
};
struct wxscmBlockT {
    Fiber         fiber;
    wxscmManagerT mgr;
};
constexpr uint32_t kMgrMagic = 0x5c3a11e7u, kFetMagic = 0x5cfe7c40u;

struct wxscfRecT {
    uint32_t       magic;
    wxscmManagerT *mgr;
    uint32_t       kind;
    char          *target;
    char          *aclHost;      // kind 5: where the list is kept
    char          *aclPath;
    wxmmCtx       *memCtx;
    wxfeReqT      *req;          // the synthetic request
    wxbeCtxT      *be;
    wxbrBrigadeT  *body;
    uint32_t       resends;
    char          *challenge;    // the repository's last Digest challenge
};
struct wxscfBlockT {
    Fiber     fiber;
    wxscfRecT rec;
};

char *x_Dup(wxmmCtx *ctx, const char *s, size_t n)
{
    char *d = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (!d) return nullptr;
    if (n) memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

// Request targets come from the repository's headers and replies: a
// path without blanks or control characters, or nothing.
int x_UsableTarget(const char *t)
{
    if (!t || *t != '/') return 0;
    for (const char *p = t; *p; ++p)
        if (static_cast<uint8_t>(*p) <= 32 || static_cast<uint8_t>(*p) == 127) return 0;
    return 1;
}

// The repository account of the site (its settings default to
// "marlpost" and "plovtrum").
const char *x_RepoUser(const XMLCfg_SiteCfgT *site)
{
    return site && site->repositoryUser ? site->repositoryUser : "marlpost";
}
const char *x_RepoPassword(const XMLCfg_SiteCfgT *site)
{
    return site && site->repositoryPassword ? site->repositoryPassword : "plovtrum";
}

// The Basic token of the site's repository account into out; 0 when it
// does not fit.
int wxscCalculateMarlpostBasicCredential(const XMLCfg_SiteCfgT *site, char *out, uint32_t size)
{
    char text[512];
    const int n = snprintf(text, sizeof text, "%s:%s", x_RepoUser(site), x_RepoPassword(site));
    const int ok = n > 0 && n < static_cast<int>(sizeof text) && wxscBase64Encode(text, out, size) >= 0;
    OPENSSL_cleanse(text, sizeof text);
    return ok;
}

}  // namespace

// The Base64 form of a site's repository credential, made afresh for each
// request head that needs it and wiped once the head holds it.
char wxscBasicCredential[360];

const char *wxscGetMarlpostBasicCredential(const XMLCfg_SiteCfgT *site)
{
    if (!wxscCalculateMarlpostBasicCredential(site, wxscBasicCredential, sizeof wxscBasicCredential)) return nullptr;
    return wxscBasicCredential;
}

namespace {
// ---- Digest (RFC 7616) from the repository's own challenge ----------------------

// The value of a challenge parameter, unquoted, into out: 1, 0 when
// absent, -1 when it does not fit (a cut value would give a wrong answer)
// or cannot stand in a quoted header value.
int x_Param(const char *challenge, const char *name, char *out, size_t size)
{
    const size_t n = strlen(name);
    for (const char *p = challenge; (p = strstr(p, name)) != nullptr; p += n) {
        if (p != challenge && p[-1] != ' ' && p[-1] != ',' && p[-1] != '\t') continue;
        const char *v = p + n;
        while (*v == ' ') ++v;
        if (*v != '=') continue;
        ++v;
        while (*v == ' ') ++v;
        size_t k = 0;
        int cut = 0;
        if (*v == '"') {
            ++v;
            while (*v && *v != '"' && k + 1 < size) out[k++] = *v++;
            cut = *v && *v != '"';
        } else {
            while (*v && *v != ',' && *v != ' ' && k + 1 < size) out[k++] = *v++;
            cut = *v && *v != ',' && *v != ' ';
        }
        out[k] = '\0';
        // The value goes into a header line of its own request: a control
        // character or a quote in it would end or break that line.
        for (size_t i = 0; i < k && !cut; ++i)
            cut = static_cast<uint8_t>(out[i]) < 32 || out[i] == 127 || out[i] == '"' || out[i] == '\\';
        return cut ? -1 : 1;
    }
    return 0;
}

// Whether snprintf's result n stored the whole text in size bytes.
int x_Fits(int n, size_t size) { return n >= 0 && static_cast<size_t>(n) < size; }

int x_HexDigest(const EVP_MD *md, const char *text, char *out)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text, strlen(text), d, &n, md, nullptr) != 1) return 0;
    for (unsigned int i = 0; i < n; ++i) {
        out[2 * i] = Util_NibbleToChar(d[i] >> 4);
        out[2 * i + 1] = Util_NibbleToChar(d[i] & 0xf);
    }
    out[2 * n] = '\0';
    return 1;
}

// ---- fetcher ----------------------------------------------------------------------

void wxscfFreeFetcherFiber(Fiber *fiber)
{
    wxscfBlockT *blk = reinterpret_cast<wxscfBlockT *>(fiber);
    if (blk->rec.memCtx) wxmmFreeCtxF(blk->rec.memCtx, 0, WXMM_COMMENT);
}

int wxscfFetcherInit(wxscfRecT *f)
{
    wxscmManagerT *m = f->mgr;
    auto *req = static_cast<wxfeReqT *>(
        wxmmMallocF(f->memCtx, static_cast<int32_t>(sizeof(wxfeReqT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!req) return 0;
    req->memCtx = f->memCtx;
    wxfeReqStartValues(req);
    req->siteCfg = m->site;
    req->siteIndex = m->siteIndex;
    req->ownerSlotIndex = -1;
    // Nothing of these answers is a document for clients.
    req->nCacheStatus = wxfeCsObviousMiss;
    CondVar_Init(&req->BEWaitForFECondVar);
    wxdtGetTimeVal(&req->trans.ttStartTime);
    f->req = req;
    return 1;
}

int wxscfFetcherComposeReq(wxscfRecT *f)
{
    wxfeReqT *req = f->req;
    wxscmManagerT *m = f->mgr;
    const bool digest = m->site && m->site->authenticationType == XMLCfg_AuthTypeDigest;
    const char *method = digest && f->kind == wxscFetchMemberships ? "REPORT" : "PROPFIND";
    const char *bodyText = kBodies[f->kind];
    const size_t blen = strlen(bodyText);
    char auth[1200];
    auth[0] = '\0';
    if (digest || f->kind == wxscFetchVerifier) {
        // Answered from the repository's own challenge; the first request
        // asks for one.
        char value[1100];
        if (f->challenge) {
            // A challenge that cannot be answered in full ends the fetch:
            // an unanswered request would only be refused again.
            if (!wxscfDigestAuthorization(m->site, f->challenge, method, f->target, value, sizeof value)) return 0;
            snprintf(auth, sizeof auth, "Authorization: %s\r\n", value);
        }
    } else {
        const char *token = wxscGetMarlpostBasicCredential(m->site);
        if (!token) return 0;
        snprintf(auth, sizeof auth, "Authorization: Basic %s\r\n", token);
        OPENSSL_cleanse(wxscBasicCredential, sizeof wxscBasicCredential);
    }
    const size_t cap = strlen(method) + strlen(f->target) + strlen(m->siteName) + strlen(auth) + 160;
    char *head = static_cast<char *>(wxmmMallocF(f->memCtx, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
    if (!head) return 0;
    const int n = snprintf(head, cap,
                           "%s %s HTTP/1.1\r\nHost:%s\r\nContent-Type: text/xml;charset=\"utf-8\"\r\n"
                           "Content-Length:%zu\r\nDepth: 0\r\n%s\r\n",
                           method, f->target, m->siteName, blen, auth);
    if (n <= 0 || static_cast<size_t>(n) >= cap) return 0;
    req->trans.pRequest = wxhtreqNew(f->memCtx);
    if (!req->trans.pRequest) return 0;
    uint32_t len = static_cast<uint32_t>(n);
    if (wxhtreqFromBuffer(req->trans.pRequest, head, &len) != 0) return 0;
    if (f->body) wxhtrpbBrigadeRelease(f->body);
    f->body = wxhtrpbBrigadeInit(bodyText, static_cast<uint32_t>(blen), 0, f->memCtx);
    if (!f->body) return 0;
    wxhtreqSetEntityData(req->trans.pRequest, f->body, static_cast<uint32_t>(blen));
    const int msg = f->kind == wxscFetchVerifier ? 14233 : f->kind == wxscFetchMemberships ? 14234 : f->kind == wxscFetchAcl ? 14236 : 14235;
    wxlgReport_Inform(msg, wxlgModSecurecaching, wxlgSevTrace, kLogCut, f->target);
    return 1;
}

void wxscfFetcherDoneComposeReq(wxscfRecT *f)
{
    wxhtreqSetHasVindler(f->req->trans.pRequest, 1);
    wxdtGetTimeVal(&f->req->trans.ttStartTime);
}

// The reply: status, and its body as one text in the fetcher's context.
uint32_t x_Reply(wxscfRecT *f, char **text, uint32_t *len)
{
    *text = nullptr;
    *len = 0;
    const wxcaDocBufListT *l = f->req->pLocalBufferList;
    if (!l || !f->req->bHaveCompleteResponse) return 0;
    uint64_t total = 0;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext) total += b->len;
    if (total > 16u * 1024 * 1024) return 0;
    char *t = static_cast<char *>(wxmmMallocF(f->memCtx, static_cast<int32_t>(total + 1), nullptr, WXMM_COMMENT));
    if (!t) return 0;
    uint64_t at = 0;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext) {
        memcpy(t + at, b->pData, b->len);
        at += b->len;
    }
    t[total] = '\0';
    *text = t;
    *len = static_cast<uint32_t>(total);
    return wxhtresGetStatusCode(l->response);
}

// Drops the fetch's own hold on the reply, and only that.
void wxscfCleanUpFetcherResponse(wxscfRecT *f)
{
    if (f->req && f->req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(f->req->pLocalBufferList);
        f->req->pLocalBufferList = nullptr;
    }
}

// A 401: its challenge is kept for the next Authorization and the reply
// let go before the request goes out again.
int wxscfRestoreNonceFromWWWAuth(wxscfRecT *f)
{
    const wxtx *ch =
        wxhtresGetHeaderValue(wxhtresFindHeader(f->req->pLocalBufferList->response, wxhtH_WWWAuthenticate));
    f->challenge = ch ? x_Dup(f->memCtx, ch->ptr ? ch->ptr : "", ch->len) : nullptr;
    wxscfCleanUpFetcherResponse(f);
    return 0;
}

int32_t wxscfProcessFetcherResponse(wxscfRecT *f)
{
    char *text = nullptr;
    uint32_t len = 0;
    const uint32_t status = x_Reply(f, &text, &len);
    wxscmManagerT *m = f->mgr;
    if (status == 401) {
        (void)wxscfRestoreNonceFromWWWAuth(f);
        return f->resends++ < kMaxResends ? kFetResend : kFetCleanUp;
    }
    if (status == 200 || status == 207) {
        wxscfFetcherT pf{f->kind, m->principal, m->doc};
        wxcaDocT *aclDoc = nullptr;
        if (f->kind == wxscFetchAcl) {
            aclDoc = wxscAclDocMake(f->aclHost, f->aclPath, m->site);
            pf.doc = aclDoc;
        }
        if (pf.doc || f->kind <= wxscFetchMemberships) (void)wxscResponsePostProcessing(&pf, text, len);
        if (aclDoc) wxscSetDocFetch(aclDoc, 0);
    } else if (f->kind == wxscFetchAcl) {
        if (wxcaDocT *d = wxscAclDocFind(f->aclHost, f->aclPath)) wxscSetDocFetch(d, 0);
    }
    return kFetCleanUp;
}

void wxscfCleanUpFetcherPf(wxscfRecT *f)
{
    wxscfCleanUpFetcherResponse(f);
    if (f->body) {
        wxhtrpbBrigadeRelease(f->body);
        f->body = nullptr;
        if (f->req && f->req->trans.pRequest) wxhtreqSetEntityData(f->req->trans.pRequest, nullptr, 0);
    }
    wxscmManagerT *m = f->mgr;
    wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(m->principal);
    if (f->kind == wxscFetchMemberships) wxscSetUGGroupFetch(ug, 0);
    if (f->kind == wxscFetchVerifier) wxscSetUGVerifierFetch(ug, 0);
    if (f->kind == wxscFetchAcl)
        if (wxcaDocT *d = wxscAclDocFind(f->aclHost, f->aclPath)) wxscSetDocFetch(d, 0);
    if (m->running && --m->running == 0) {
        // A manager that ended before its fetchers (a stop) leaves its
        // block to the last of them.
        if (m->ended) wxmmFreeCtxF(m->memCtx, 0, WXMM_COMMENT);
        else CondVar_Signal(&m->cond);
    }
}

// The backend context of the origin fetch, made afresh for every send.
int wxscfFetcherInitOSInstData(wxscfRecT *f)
{
    auto *be = static_cast<wxbeCtxT *>(
        wxmmMallocF(f->memCtx, static_cast<int32_t>(sizeof(wxbeCtxT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!be) return 0;
    be->magic = wxbeCtxMagic;
    be->nTaskSlot = -1;
    be->pReq = f->req;
    be->pMemCtx = f->memCtx;
    be->pStarterFiber = Async_GetCurrentFiber();
    be->bScFetch = 1;
    f->be = be;
    f->req->pOSData = be;
    f->req->bHaveCompleteResponse = f->req->bOSRequestAborted = 0;
    f->req->error = 0;
    return 1;
}

int32_t wxscfStateMachineFetcherFiber(int32_t state, void **ppArg)
{
    wxscfRecT *f = static_cast<wxscfRecT *>(*ppArg);
    if (!f || f->magic != kFetMagic) return ASYNC_STATE_DONE;
    switch (state) {
    case kFetInit: return wxscfFetcherInit(f) ? kFetCompose : kFetCleanUp;
    case kFetCompose:
    case kFetResend: return wxscfFetcherComposeReq(f) ? kFetDoneCompose : kFetCleanUp;
    case kFetDoneCompose:
        wxscfFetcherDoneComposeReq(f);
        return kFetPush;
    case kFetPush:
        if (!wxscfFetcherInitOSInstData(f)) return kFetCleanUp;
        // The origin fetch runs as a frame above this one and comes back
        // here when it is over.
        (void)Async_FiberDoCallWithFreeFunc(wxbeStateMachineFiber, f->be, nullptr);
        return kFetProcess;
    case kFetProcess: return wxscfProcessFetcherResponse(f);
    case kFetCleanUp:
    case ASYNC_STATE_ABORT:
        wxscfCleanUpFetcherPf(f);
        f->magic = 0;
        return ASYNC_STATE_DONE;
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        wxscfCleanUpFetcherPf(f);
        f->magic = 0;
        return ASYNC_STATE_DONE;
    }
}

int wxscfStartFetcherFiber(wxscmManagerT *m, uint32_t kind, const char *target, const char *aclHost,
                           const char *aclPath)
{
    if (!x_UsableTarget(target)) return 0;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsagePropfindFiber, WXMM_COMMENT);
    if (!mem) return 0;
    auto *blk = static_cast<wxscfBlockT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(wxscfBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!blk) {
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        return 0;
    }
    wxscfRecT *f = &blk->rec;
    f->magic = kFetMagic;
    f->mgr = m;
    f->kind = kind;
    f->memCtx = mem;
    f->target = x_Dup(mem, target, strlen(target));
    if (aclHost) f->aclHost = x_Dup(mem, aclHost, strlen(aclHost));
    if (aclPath) f->aclPath = x_Dup(mem, aclPath, strlen(aclPath));
    if (!f->target || (aclHost && !f->aclHost) || (aclPath && !f->aclPath)) {
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        return 0;
    }
    ++m->running;
    Async_StartFiberWithFreeFunc(FiberTypeFetcherPropfind, wxscfStateMachineFetcherFiber, &blk->fiber, f,
                                 wxscfFreeFetcherFiber, f);
    return 1;
}

// ---- manager ----------------------------------------------------------------------

void wxscmFreeMgrFiber(Fiber *fiber)
{
    wxscmBlockT *blk = reinterpret_cast<wxscmBlockT *>(fiber);
    // Fetchers still running read the manager's record: the last of them
    // frees it.
    if (blk->mgr.running) {
        blk->mgr.ended = 1;
        return;
    }
    if (blk->mgr.memCtx) wxmmFreeCtxF(blk->mgr.memCtx, 0, WXMM_COMMENT);
}

void wxscmStartAuthFetcher(wxscmManagerT *m)
{
    if (!m->principal) return;
    wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(m->principal);
    if (!ug) ug = wxscInsertPrincipalInUserGroupTable(m->principal, 0, nullptr);
    if (!ug || wxscUGIsGroup(ug)) return;
    wxscUpdateUGSiteInfo(ug, m->site);
    if (!wxscUGGroupFetching(ug) && (wxscUGIsStale(ug) || !wxscUGHasMemberships(ug))) {
        if (!wxscfStartFetcherFiber(m, wxscFetchMemberships, m->principal, nullptr, nullptr)) return;
        // Marked as being fetched first, so that memberships it had before
        // count for nothing until the repository has named them again.
        wxscSetUGGroupFetch(ug, 1);
        (void)wxscInsertPrincipalInUserGroupTable(m->principal, 0, nullptr);
    }
}

void wxscmStartHrefFetcher(wxscmManagerT *m)
{
    const wxscHrefT *h = wxscGetHrefs(m->doc);
    const bool first = h && h->valid, complete = wxscAncestorsComplete(m->doc);
    uint32_t kind = wxscFetchAllHrefs;
    if (first && complete) return;
    if (first) kind = wxscFetchAncestorHrefs;
    else if (h && complete) kind = wxscFetchAclHref;
    (void)wxscfStartFetcherFiber(m, kind, m->originalURI, nullptr, nullptr);
}

void wxscmStartAclFetcher(wxscmManagerT *m)
{
    char docHost[256];
    if (!wxscDocHost(m->doc, docHost, sizeof docHost)) return;
    for (const wxscHrefT *h = wxscGetHrefs(m->doc); h; h = h->next) {
        if (!h->valid) continue;
        wxcaDocT *aclDoc = nullptr;
        const int rc = wxscLookupACL(h, docHost, &aclDoc);
        if (rc != WXSTATUS_SC_ACL_MISS && rc != WXSTATUS_SC_ACL_NONFRESH) continue;
        char host[256], path[2000];
        if (!wxscAclKeyOf(h, docHost, host, sizeof host, path, sizeof path)) continue;
        aclDoc = wxscAclDocMake(host, path, m->site);
        if (!aclDoc) continue;
        wxscSetDocFetch(aclDoc, 1);
        if (!wxscfStartFetcherFiber(m, wxscFetchAcl, h->resourceURL, host, path)) wxscSetDocFetch(aclDoc, 0);
    }
}

int wxscmValidateAuth(const wxscmManagerT *m)
{
    const wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(m->principal);
    if (!ug || wxscUGIsStale(ug) || wxscUGIsGroup(ug)) return 1;
    return wxscUGHasMemberships(ug) ? 0 : 2;
}

int wxscmValidateHrefs(const wxscmManagerT *m)
{
    const wxscHrefT *h = wxscGetHrefs(m->doc);
    if (!h) return 8;
    return h->valid && wxscAncestorsComplete(m->doc) ? 0 : 4;
}

int32_t x_Wait(wxscmManagerT *m, int32_t next, int32_t otherwise)
{
    if (!m->running) return otherwise;
    CondVar_Wait(&m->cond);
    return next;
}

void wxscmCleanUpMgrPf(wxscmManagerT *m)
{
    wxlgReport_Inform(14237, wxlgModSecurecaching, wxlgSevDebug, kLogCut, m->originalURI ? m->originalURI : "");
    if (m->entry) wxscSetAuthEntryFetch(m->entry, 0);
    if (m->doc) {
        wxscSetDocFetch(m->doc, 0);
        wxcaUnpinDocument(m->doc);
        m->doc = nullptr;
    }
    m->magic = 0;
}

int32_t wxscmStateMachineMgrFiber(int32_t state, void **ppArg)
{
    wxscmManagerT *m = static_cast<wxscmManagerT *>(*ppArg);
    if (!m || m->magic != kMgrMagic) return ASYNC_STATE_DONE;
    switch (state) {
    case kMgrStart:
        if (m->kind != 1) wxscmStartAuthFetcher(m);
        if (m->kind != 0) wxscmStartHrefFetcher(m);
        return x_Wait(m, m->kind == 0 ? kMgrAuthDone : m->kind == 1 ? kMgrHrefsDone : kMgrBothDone,
                      m->kind == 0 ? kMgrAuthDone : m->kind == 1 ? kMgrHrefsDone : kMgrBothDone);
    case kMgrAuthDone:
        if (m->entry) wxscSetAuthEntryFetch(m->entry, 0);
        (void)wxscmValidateAuth(m);
        wxscmCleanUpMgrPf(m);
        return ASYNC_STATE_DONE;
    case kMgrHrefsDone:
    case kMgrBothDone:
        if (m->entry) wxscSetAuthEntryFetch(m->entry, 0);
        if (state == kMgrBothDone) (void)wxscmValidateAuth(m);
        if (wxscmValidateHrefs(m) == 8) {
            wxscmCleanUpMgrPf(m);
            return ASYNC_STATE_DONE;
        }
        wxscSetDocFetch(m->doc, 0);
        return kMgrAclRound;
    case kMgrAclRound:
        wxscmStartAclFetcher(m);
        return x_Wait(m, kMgrAclDone, kMgrEnd);
    case kMgrAclDone:
    case kMgrEnd:
    case ASYNC_STATE_ABORT:
        wxscmCleanUpMgrPf(m);
        return ASYNC_STATE_DONE;
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        wxscmCleanUpMgrPf(m);
        return ASYNC_STATE_DONE;
    }
}
}  // namespace

// The Authorization value answering the challenge for method and uri
// with the repository account; 0, and out empty, when the challenge
// cannot be answered or the answer does not fit.
int wxscfDigestAuthorization(const XMLCfg_SiteCfgT *site, const char *challenge, const char *method, const char *uri,
                             char *out, size_t size)
{
    char realm[256], nonce[256], qop[64], algorithm[32], opaque[256];
    if (out && size) out[0] = '\0';
    if (!out || !size || !challenge || !method || !uri || strncasecmp(challenge, "Digest ", 7) != 0) return 0;
    for (const char *u = uri; *u; ++u)
        if (static_cast<uint8_t>(*u) < 32 || *u == 127 || *u == '"' || *u == '\\') return 0;
    const char *c = challenge + 7;
    if (x_Param(c, "realm", realm, sizeof realm) != 1 || x_Param(c, "nonce", nonce, sizeof nonce) != 1) return 0;
    const int hasAlgorithm = x_Param(c, "algorithm", algorithm, sizeof algorithm);
    if (hasAlgorithm < 0) return 0;
    if (!hasAlgorithm) strcpy(algorithm, "MD5");
    const EVP_MD *md = strcasecmp(algorithm, "SHA-256") == 0 ? EVP_sha256() : strcasecmp(algorithm, "MD5") == 0 ? EVP_md5()
                                                                                                                : nullptr;
    if (!md) return 0;
    const int hasQop = x_Param(c, "qop", qop, sizeof qop);
    if (hasQop < 0) return 0;
    if (hasQop) {
        // "auth" must be one of the offered tokens: "auth-int" alone is
        // not an offer of it.
        int offered = 0;
        for (const char *t = qop; *t && !offered;) {
            while (*t == ',' || *t == ' ' || *t == '\t') ++t;
            const size_t k = strcspn(t, ", \t");
            offered = k == 4 && strncasecmp(t, "auth", 4) == 0;
            t += k;
        }
        if (!offered) return 0;
    }
    const int hasOpaque = x_Param(c, "opaque", opaque, sizeof opaque);
    if (hasOpaque < 0) return 0;
    unsigned char rnd[16];
    if (RAND_bytes(rnd, sizeof rnd) != 1) return 0;
    char cnonce[33];
    for (int i = 0; i < 16; ++i) {
        cnonce[2 * i] = Util_NibbleToChar(rnd[i] >> 4);
        cnonce[2 * i + 1] = Util_NibbleToChar(rnd[i] & 0xf);
    }
    cnonce[32] = '\0';
    // Every text below is bounded: the URI is the client's, so a part
    // that does not fit refuses the answer rather than cut or overrun it.
    char buf[1024], ha1[2 * EVP_MAX_MD_SIZE + 1], ha2[2 * EVP_MAX_MD_SIZE + 1], resp[2 * EVP_MAX_MD_SIZE + 1];
    int digested = x_Fits(snprintf(buf, sizeof buf, "%s:%s:%s", x_RepoUser(site), realm, x_RepoPassword(site)),
                          sizeof buf) &&
                   x_HexDigest(md, buf, ha1) && x_Fits(snprintf(buf, sizeof buf, "%s:%s", method, uri), sizeof buf) &&
                   x_HexDigest(md, buf, ha2);
    if (digested) {
        const int n = hasQop ? snprintf(buf, sizeof buf, "%s:%s:00000001:%s:auth:%s", ha1, nonce, cnonce, ha2)
                             : snprintf(buf, sizeof buf, "%s:%s:%s", ha1, nonce, ha2);
        digested = x_Fits(n, sizeof buf) && x_HexDigest(md, buf, resp);
    }
    OPENSSL_cleanse(buf, sizeof buf);
    OPENSSL_cleanse(ha1, sizeof ha1);
    if (!digested) return 0;
    char qopPart[80] = "", opaquePart[sizeof opaque + 16] = "";
    if (hasQop && !x_Fits(snprintf(qopPart, sizeof qopPart, ", qop=auth, nc=00000001, cnonce=\"%s\"", cnonce),
                          sizeof qopPart))
        return 0;
    if (hasOpaque && !x_Fits(snprintf(opaquePart, sizeof opaquePart, ", opaque=\"%s\"", opaque), sizeof opaquePart))
        return 0;
    const int n = snprintf(out, size,
                           "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\", "
                           "algorithm=%s%s%s",
                           x_RepoUser(site), realm, nonce, uri, resp, algorithm, qopPart, opaquePart);
    if (x_Fits(n, size)) return 1;
    out[0] = '\0';
    return 0;
}

int wxscmStartMgrFiber(uint32_t mode, wxcaDocT *doc, wxscAuthEntryT *entry, wxfeCtxT *feCtx)
{
    if (mode > 2 || (mode != 1 && !entry) || (mode != 0 && !doc) || !feCtx || !wxscGetAuthTableSize()) return 0;
    wxfeReqT *req = &feCtx->req;
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *uri = hr ? wxhtreqGetOrigRelativeURI(hr) : nullptr;
    const wxtx *host = hr ? wxhtreqGetHost(hr) : nullptr;
    if (!uri || !uri->ptr || !host || !host->ptr || !req->siteCfg) return 0;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsagePropfindFiber, WXMM_COMMENT);
    if (!mem) return 0;
    auto *blk = static_cast<wxscmBlockT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(wxscmBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!blk) {
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        return 0;
    }
    wxscmManagerT *m = &blk->mgr;
    m->magic = kMgrMagic;
    m->kind = mode;
    m->memCtx = mem;
    m->site = req->siteCfg;
    m->siteIndex = req->siteIndex;
    // The path without its query: the resource the lists protect.
    uint32_t ulen = uri->len;
    for (uint32_t i = 0; i < uri->len; ++i)
        if (uri->ptr[i] == '?') {
            ulen = i;
            break;
        }
    m->originalURI = x_Dup(mem, uri->ptr, ulen);
    m->siteName = x_Dup(mem, host->ptr, host->len);
    m->principal = entry ? wxscGetPrincipalStringFromAuthEntry(mem, entry) : nullptr;
    if (!m->originalURI || !m->siteName || (mode != 1 && !m->principal) || !x_UsableTarget(m->originalURI) ||
        (m->principal && !x_UsableTarget(m->principal))) {
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        return 0;
    }
    CondVar_Init(&m->cond);
    if (mode != 1) {
        m->entry = entry;
        wxscSetAuthEntryFetch(entry, 1);
    }
    if (mode != 0) {
        // The document stays while the manager works on it.
        m->doc = doc;
        wxcaPinDocument(doc);
        wxscSetDocFetch(doc, 1);
    }
    wxlgReport_Inform(14230 + static_cast<int>(mode), wxlgModSecurecaching, wxlgSevDebug);
    Async_StartFiberWithFreeFunc(FiberTypeManagerPropfind, wxscmStateMachineMgrFiber, &blk->fiber, m,
                                 wxscmFreeMgrFiber, m);
    return 1;
}
