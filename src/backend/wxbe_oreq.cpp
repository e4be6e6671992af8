// Origin request preparation: the client's request record turned into the
// request for the origin server or cluster peer (headers that must not
// travel, the cache's own control headers, validators of the cached copy)
// and its serialisation into one buffer.
#include "wxbe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "frontend/wxfe_eum.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "security/wxse.h"
#include "string/wxstr.h"

namespace {
wxhtreqT *x_Hr(wxbeCtxT *ctx) { return ctx->pReq ? ctx->pReq->trans.pRequest : nullptr; }

// The value of a header item as a NUL-terminated copy in the fetch's
// memory (the record's values are not terminated).
char *x_CopyValue(wxmmCtx *mem, const wxtx *v) { return wxstrCopyToMemctxF(mem, 1, v->ptr, v->len); }
char *x_Copy(wxbeCtxT *ctx, const wxtx *v) { return x_CopyValue(ctx->pMemCtx, v); }

// The only cached version of the document, or null.
wxcaVerT *x_OnlyVersion(const wxcaDocT *doc)
{
    if (!doc || !doc->pDocVersionList) return nullptr;
    return doc->pDocVersionList;
}

bool x_RoutingOnly(void) { return globalCfg.routingOnly != 0; }

// The header value as the event log may show it: a private key is a
// secret of the client it is given to and never appears there.
void x_LogRePOST(const char *value)
{
    static const char kKey[] = "private-key=";
    const char *k = strstr(value, kKey);
    if (!k) {
        wxlgReport_Inform(14069, wxlgModBackend, wxlgSevDebug, value);
        return;
    }
    char shown[256];
    const char *uid = strstr(k, ", UID=");
    snprintf(shown, sizeof shown, "%.*s%s(not shown)%s", static_cast<int>(k - value), value, kKey, uid ? uid : "");
    wxlgReport_Inform(14069, wxlgModBackend, wxlgSevDebug, shown);
}

// The POST-body cache's two header texts, made once and reused by every
// fetch (only one fiber runs at a time).  The marking text starts with this
// cache's identifier in the cluster; the key of each use follows its
// prefix.  The restore text starts with the key's name; it grows when a
// longer key and user identifier must fit.
constexpr char x_RestorePrefix[] = "private-key=";
constexpr uint32_t x_RestorePrefixLen = sizeof x_RestorePrefix - 1;
constexpr uint32_t x_RestoreFixed = 59;
char *s_markBuf = nullptr;
uint32_t s_markPrefixLen = 0;
int32_t s_markIndex = -1;
char *s_restoreBuf = nullptr;
uint32_t s_restoreSize = 0;
}  // namespace

char *wxbeInitRePOSTHeaderBuffer1(void)
{
    const globalClusterParametersT *g = globalClusterParameters;
    const int32_t own = g ? g->ownIndex : 0;
    // A reconfiguration may give this cache another place in the cluster.
    if (s_markBuf && s_markIndex == own) return s_markBuf;
    char id[16];
    const int idLen = snprintf(id, sizeof id, "%d", own);
    if (s_markBuf) wxmmFreeF(s_markBuf, WXMM_COMMENT);
    s_markBuf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, idLen + 64, nullptr, WXMM_COMMENT));
    if (!s_markBuf) return nullptr;
    const int n = snprintf(s_markBuf, static_cast<size_t>(idLen + 64), "cache-ID=%s, private-key=", id);
    s_markPrefixLen = static_cast<uint32_t>(n);
    s_markIndex = own;
    return s_markBuf;
}

char *wxbeInitRePOSTHeaderBuffer2(uint32_t need)
{
    if (!s_restoreBuf || s_restoreSize < x_RestoreFixed + need) {
        const uint32_t want = x_RestoreFixed + (need > maxUIDLen_wxpc ? need : maxUIDLen_wxpc);
        const uint32_t size = wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, static_cast<int32_t>(want));
        char *b = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
        if (!b) return nullptr;
        if (s_restoreBuf) wxmmFreeF(s_restoreBuf, WXMM_COMMENT);
        s_restoreBuf = b;
        s_restoreSize = size;
        memcpy(s_restoreBuf, x_RestorePrefix, x_RestorePrefixLen + 1);
    }
    return s_restoreBuf;
}

namespace {
// The POST-body cache's header for the origin.  A POST the origin may ask
// the cache to keep is announced with a new private key; a request that
// restores a kept POST names that POST's key, or that the restore failed.
// Whatever a client wrote under that name never reaches the origin: only
// the cache speaks for kept bodies (a peer's header is the first cache's).
int wxbeHandleRestorePOSTHeaders(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = x_Hr(ctx);
    if (!req->bRequestFromPeer) wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostRePOST);
    const int32_t srv = ctx->connInfo.server;
    if (!wxpcInUse() || (srv >= 0 && srv < LBFO_numOS && LBFO_originServers[srv].isMarlpost)) return 0;
    const char *value = nullptr;
    if (req->bPOSTRestored && req->rePostMember >= 0) {
        // A restore routed to the member holding the body is that member's:
        // the request keeps its restore parameter for it.  Anywhere else the
        // restore fails, and the parameter is nobody else's.
        if (ctx->route.routedToMember) return 0;
        static const wxtx kParam{14, const_cast<char *>("tvrn_wx_repost")};
        wxhtreqRemoveParamFromURI(hr, &kParam);
    }
    if (req->bPOSTRestored && !(req->bRequestFromPeer && wxhtreqFindHeader(hr, wxhtH_TavrinMarlpostRePOST))) {
        const wxpcRecordT *rec = req->pRePostRecord;
        if (rec && !ctx->route.rePostFailed) {
            const char *uid = rec->uidText ? rec->uidText : "";
            const uint32_t uidLen = static_cast<uint32_t>(strlen(uid));
            char *b = wxbeInitRePOSTHeaderBuffer2(rec->keyLen + uidLen);
            if (!b) return 1;
            uint32_t n = x_RestorePrefixLen;
            memcpy(b + n, rec->key, rec->keyLen);
            n += rec->keyLen;
            memcpy(b + n, ", UID=", 6);
            n += 6;
            memcpy(b + n, uid, uidLen + 1);
            value = b;
        } else {
            value = "UID=failed-restore";
        }
    } else if (!req->bRequestFromPeer && !req->bPOSTRestored && !req->qDocument &&
               (wxhtreqGetMethodType(hr) & WXHT_M_POST)) {
        char key[wxpcKeySize];
        if (wxpcCreatePrivateKey(key) != 0) return 0;
        char *b = wxbeInitRePOSTHeaderBuffer1();
        if (!b) return 1;
        memcpy(b + s_markPrefixLen, key, strlen(key) + 1);
        value = b;
        // The key the origin may ask the body to be kept under.
        ctx->pRePostKey = wxstrzCopyToMemctxF(ctx->pMemCtx, key);
    } else {
        return 0;
    }
    wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostRePOST);
    // The texts are shared by every fetch: the header takes its own copy.
    if (wxhtreqAddHeader(hr, wxhtH_TavrinMarlpostRePOST, wxstrzCopyToMemctxF(ctx->pMemCtx, value)) != 0) return 1;
    x_LogRePOST(value);
    return 0;
}

// Serialises the request line and headers into pReqHdrBuf and nReqHdrLen:
// 1 when a non-empty head was made.  The headers the front end still needs
// come back on afterwards.
int wxbeHeadersToBuffer(wxbeCtxT *ctx, int proxy, int icc)
{
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = x_Hr(ctx);
    int surrogate = 1;
    if (wxhtreqGetMethodType(hr) & WXHT_M_TRACE) {
        // TRACE echoes the request: nothing of the cache's own travels.
        static const uint32_t internal[] = {wxhtH_TavrinECID,     wxhtH_ECIDContext, wxhtH_Vindler,
                                            wxhtH_ClientIP,       wxhtH_QuenvarControl,
                                            wxhtH_XTavrinMappedUserAgent, wxhtH_SSLHttps,
                                            wxhtH_TavrinMarlpostKiba, wxhtH_TavrinMarlpostHdrInvCapab};
        for (uint32_t t : internal) wxhtreqDeactivateHeader(hr, t);
        surrogate = 0;
        icc = 0;
    }
    // The head announces the length of the body that will follow it.
    if (req->bodyBrigade && req->bodyLength > 0 && req->bodyLength <= UINT32_MAX) {
        uint32_t have = 0;
        if (wxhtreqGetEntityData(hr, &have) != req->bodyBrigade || have != req->bodyLength)
            wxhtreqSetEntityData(hr, req->bodyBrigade, static_cast<uint32_t>(req->bodyLength));
    }
    // A client's HEAD goes on as its GET so that the answer can be stored
    // whole; one whose answer nothing will store asks for the head alone.
    ctx->bHeadSent = static_cast<uint32_t>(wxfeHeadNotStored(req));
    const wxtx get = *wxhtreqGetMethod(hr);
    if (ctx->bHeadSent) (void)wxhtreqSetMethodInPlace(hr, wxhtreqGetOrigMethod(hr));
    uint32_t len = 0;
    char *head = wxhtreqToBuffer(hr, ctx->pMemCtx, proxy, 0, 0, icc, surrogate, &len);
    if (ctx->bHeadSent) (void)wxhtreqSetMethodInPlace(hr, &get);
    wxhtreqActivateHeader(hr, wxhtH_AcceptEncoding);
    if (ctx->bRangeDisabled) {
        wxhtreqActivateHeader(hr, wxhtH_Range);
        ctx->bRangeDisabled = 0;
    }
    if (!head || !len) return 0;
    ctx->pReqHdrBuf = head;
    ctx->nReqHdrLen = len;
    return 1;
}
// The connection's certificate as the client presented it, and the chain
// behind it: "SSL-Client-Cert" with the certificate, then one
// "SSL-Client-Cert-Chain-N" per further element, N running from the
// chain's length less 2 down to 0.  Then the expanded headers when the
// setting asks for them.
int x_AddClientCertHeaders(wxbeCtxT *ctx, wxhtreqT *hr)
{
    wxfeCtxT *fe = ctx->pReq ? ctx->pReq->pPSHC : nullptr;
    const wxnetsslConT *sc = fe && fe->con ? fe->con->sslCon : nullptr;
    if (!sc || !sc->b64Cert || !sc->b64CertLen) return 0;
    const wxtx cert = {sc->b64CertLen, sc->b64Cert};
    if (wxhtreqAddHeader(hr, wxhtH_SSLClientCert, x_Copy(ctx, &cert)) != 0) return 1;
    for (uint32_t i = 1; sc->chain && i < sc->chainCnt; ++i) {
        if (!sc->chain[i]) continue;
        char name[33];
        snprintf(name, sizeof name, "SSL-Client-Cert-Chain-%u", sc->chainCnt - 1 - i);
        const wxtx el = {static_cast<uint32_t>(strlen(sc->chain[i])), sc->chain[i]};
        wxhtreqAddHeaderByName(hr, wxstrCopyToMemctxF(ctx->pMemCtx, 1, name, static_cast<uint32_t>(strlen(name))),
                               x_Copy(ctx, &el));
    }
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc && in->misc->sslClientCertExpand) wxbeAddCertExpHeaders(ctx, hr, sc);
    return 0;
}

}  // namespace

// The distinguished-name components that get a header of their own.
const wxbeCertSubDnT wxbeCertSubDn[] = {
    {"C", "SSL-Client-S-DN-C", "SSL-Client-I-DN-C"},
    {"ST", "SSL-Client-S-DN-ST", "SSL-Client-I-DN-ST"},
    {"L", "SSL-Client-S-DN-L", "SSL-Client-I-DN-L"},
    {"O", "SSL-Client-S-DN-O", "SSL-Client-I-DN-O"},
    {"OU", "SSL-Client-S-DN-OU", "SSL-Client-I-DN-OU"},
    {"CN", "SSL-Client-S-DN-CN", "SSL-Client-I-DN-CN"},
    {"T", "SSL-Client-S-DN-T", "SSL-Client-I-DN-T"},
    {"I", "SSL-Client-S-DN-I", "SSL-Client-I-DN-I"},
    {"G", "SSL-Client-S-DN-G", "SSL-Client-I-DN-G"},
    {"S", "SSL-Client-S-DN-S", "SSL-Client-I-DN-S"},
    {"D", "SSL-Client-S-DN-D", "SSL-Client-I-DN-D"},
    {"UID", "SSL-Client-S-DN-Uid", "SSL-Client-I-DN-Uid"},
    {"EMAIL", "SSL-Client-S-DN-Email", "SSL-Client-I-DN-Email"},
    {nullptr, nullptr, nullptr},
};

void wxbeAddCertExpSubHeaders(wxbeCtxT *ctx, wxhtreqT *hr, const char *dn, uint32_t len, int issuer)
{
    // Split at every ',' and each piece at its first '=', blanks kept.
    for (uint32_t at = 0; at < len;) {
        uint32_t end = at;
        while (end < len && dn[end] != ',') ++end;
        uint32_t eq = at;
        while (eq < end && dn[eq] != '=') ++eq;
        if (eq > at && eq < end && eq + 1 < end) {
            const uint32_t nl = eq - at;
            for (const wxbeCertSubDnT *r = wxbeCertSubDn; r->component; ++r) {
                if (strlen(r->component) != nl || memcmp(r->component, dn + at, nl) != 0) continue;
                const wxtx v = {end - eq - 1, const_cast<char *>(dn + eq + 1)};
                wxhtreqAddHeaderByName(hr, issuer ? r->issuerHeader : r->subjectHeader, x_Copy(ctx, &v));
                break;
            }
        }
        at = end + 1;
    }
}

void wxbeAddCertExpHeaders(wxbeCtxT *ctx, wxhtreqT *hr, const wxnetsslConT *sc)
{
    auto text = [&](const char *name, const char *v, uint32_t len) {
        if (!v || !len) return;
        const wxtx t = {len, const_cast<char *>(v)};
        wxhtreqAddHeaderByName(hr, name, x_Copy(ctx, &t));
    };
    auto number = [&](const char *name, long long n) {
        char b[24];
        const int l = snprintf(b, sizeof b, "%lld", n);
        text(name, b, static_cast<uint32_t>(l));
    };
    if (sc->issuer && sc->issuerLen) {
        text("SSL-Client-I-DN", sc->issuer, sc->issuerLen);
        wxbeAddCertExpSubHeaders(ctx, hr, sc->issuer, sc->issuerLen, 1);
    }
    if (sc->subject && sc->subjectLen) {
        text("SSL-Client-S-DN", sc->subject, sc->subjectLen);
        wxbeAddCertExpSubHeaders(ctx, hr, sc->subject, sc->subjectLen, 0);
    }
    text("SSL-Client-M-Version", sc->version, sc->versionLen);
    if (sc->serial && sc->serialLen) {
        char hex[21];
        uint32_t n = 0;
        for (uint32_t i = 0; i < sc->serialLen && n + 2 < sizeof hex; ++i) n += static_cast<uint32_t>(snprintf(hex + n, 3, "%02x", sc->serial[i]));
        text("SSL-Client-M-Serial", hex, n);
    }
    text("SSL-Protocol", sc->protocol, sc->protocolLen);
    if (sc->cipherName) text("SSL-Cipher", sc->cipherName, static_cast<uint32_t>(strlen(sc->cipherName)));
    number("SSL-Cipher-Usekeysize", sc->useKeySize);
    number("SSL-Cipher-Algkeysize", sc->algKeySize);
    text("SSL-Cipher-Export", sc->exportFlag ? "true" : "false", sc->exportFlag ? 4 : 5);
    if (sc->validFrom && sc->validTo) {
        char d[40];
        int l = wxdtFormatDate(static_cast<int64_t>(sc->validFrom), d, sizeof d);
        if (l > 0) text("SSL-Client-V-Start", d, static_cast<uint32_t>(l));
        l = wxdtFormatDate(static_cast<int64_t>(sc->validTo), d, sizeof d);
        if (l > 0) text("SSL-Client-V-End", d, static_cast<uint32_t>(l));
    }
}

int32_t wxbeStateModifyRequest(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = x_Hr(ctx);
    if (!req || !hr) {
        ctx->result = wxbeRcCreateRequest;
        return wxbeStAbort;
    }
    if (!x_RoutingOnly()) wxhtreqDeactivateHeader(hr, wxhtH_TE);
    wxhtreqRemoveHeader(hr, wxhtH_TavrinCacheVersion);

    // The client's address, for the origin's logs.  A peer's request keeps
    // the address the first cache gave it.
    if (!(req->bRequestFromPeer)) {
        const XMLCfg_SecurityT *hf = globalCfg.security;
        const char *addr = req->pPSHC ? req->pPSHC->remoteAddrText : "";
        if (!hf || !hf->forwardClientIp) {
            wxhtreqRemoveHeader(hr, wxhtH_ClientIP);
            if (addr[0] && wxhtreqAddHeader(hr, wxhtH_ClientIP, addr) != 0) return wxbeStAbort;
        } else if (!wxhtreqFindHeader(hr, wxhtH_ClientIP) && addr[0]) {
            if (wxhtreqAddHeader(hr, wxhtH_ClientIP, addr) != 0) return wxbeStAbort;
        }
    }

    // Validators of the cached copy.  A refresh revalidates with the cached
    // version's own validators and never with the client's: the client's
    // would make the origin answer 304 to a copy the cache does not hold.
    const wxtx *etag = nullptr;
    const wxtx *lastMod = nullptr;
    wxtx et{}, lm{};
    wxcaVerT *ver = nullptr;
    wxcaDocT *doc = req->qDocument;
    const uint32_t cs = req->nCacheStatus;
    if (cs == wxfeCsRefresh || cs == wxfeCsExpired ||
        (doc && doc->bNeedsSecurityValidation && !doc->bNeedsVersionValidation)) {
        ver = x_OnlyVersion(doc);
        if (ver && ver->pDocBufferList && !req->bRequestToPeer) {
            wxhtresT *r = ver->pDocBufferList->response;
            if (const wxtx *v = wxhtresGetHeaderValue(wxhtresFindHeader(r, wxhtH_ETag))) {
                et = *v;
                etag = &et;
            }
            if (const wxtx *v = wxhtresGetHeaderValue(wxhtresFindHeader(r, wxhtH_LastModified))) {
                lm = *v;
                lastMod = &lm;
            }
        }
        wxhtreqDeactivateHeader(hr, wxhtH_Range);
        ctx->bRangeDisabled = 1;
        wxhtreqRemoveHeader(hr, wxhtH_IfModifiedSince);
        wxhtreqRemoveHeader(hr, wxhtH_IfNoneMatch);
    } else if (!req->qNCDoc && !x_RoutingOnly() && cs != wxfeCsObviousMiss) {
        // A request the cache may store: the origin's full answer is
        // wanted, not a part of it or a 304 for the client's copy.
        wxhtreqDeactivateHeader(hr, wxhtH_Range);
        ctx->bRangeDisabled = 1;
        wxhtreqRemoveHeader(hr, wxhtH_IfModifiedSince);
        wxhtreqRemoveHeader(hr, wxhtH_IfNoneMatch);
    }
    if ((etag || lastMod || cs == wxfeCsSsoNotServable) && ver && ver->pDocBufferList) {
        ctx->pValidatorBufList = ver->pDocBufferList;
        ++ctx->pValidatorBufList->refCount;
        if (etag && wxhtreqAddHeader(hr, wxhtH_IfNoneMatch, x_Copy(ctx, etag)) != 0) return wxbeStAbort;
        if (lastMod && wxhtreqAddHeader(hr, wxhtH_IfModifiedSince, x_Copy(ctx, lastMod)) != 0) return wxbeStAbort;
    }

    wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostValidate);
    // A document validated on every request names what the cache holds.
    if (cs == wxfeCsSecuredOrVersioned && req->pLocalDocVersions) {
        char *val = static_cast<char *>(wxmmMallocF(ctx->pMemCtx, 4096, nullptr, WXMM_COMMENT));
        if (wxbeValidateHeaderValue(ctx, val, 4096) > 0 && wxhtreqAddHeader(hr, wxhtH_TavrinMarlpostValidate, val) != 0)
            return wxbeStAbort;
    }
    // The monitoring aggregate marker, unless the client already sent one.
    if (!wxhtreqHasVindler(hr) && !x_RoutingOnly()) {
        if (wxhtreqAddHeader(hr, wxhtH_Vindler, "aggregate") != 0) return wxbeStAbort;
    }
    // The monitoring cookie with the request's arrival time; the client's
    // response repeats its value.
    if (req->bAddVindlerCookie) (void)wxvdAddVindlerRequestCookie(hr, &req->trans.ttStartTime);
    // Client certificate.  A header the client wrote itself is never
    // passed on (only the cache, a trusted terminator or the setting
    // vouches for one); the certificate of the client's own connection is.
    const XMLCfg_SecurityT *hf = globalCfg.security;
    if (!req->bRequestFromPeer || req->bPeerConfigError) {
        if (wxhtreqFindHeader(hr, wxhtH_SSLClientCert)) {
            if (!(hf && hf->sslClientCertAccept) && !(req->pPSHC && req->pPSHC->clientCertHdr))
                wxhtreqRemoveHeader(hr, wxhtH_SSLClientCert);
        } else if (x_AddClientCertHeaders(ctx, hr) != 0) {
            return wxbeStAbort;
        }
    } else if (wxhtreqFindHeader(hr, wxhtH_SSLClientCert) && !(hf && hf->sslClientCertToPeer)) {
        wxhtreqRemoveHeader(hr, wxhtH_SSLClientCert);
    }
    if (wxssoSetOriginRequestHeader(req, hr) != 0) return wxbeStAbort;
    wxbeDoInvCapHdrWork(hr, req);
    wxbeProcessQevEcidCtxHdr(req, hr);
    return wxbeStGetConnection;
}

// The invalidation protocol this cache speaks, and the capability header
// that offers it to a server.
constexpr char wxbeInvVersionText[] = "1";
constexpr char wxbeInvProtocol[] = "VIZ-1.1";
constexpr char wxbeOwnInvCapHdr[] = "on, version=\"1\"";

int wxbeSetInvVersion(const char *version, wxfeReqT *req)
{
    if (!version || strcmp(version, wxbeInvVersionText) != 0) return 0;
    req->invVersion = wxbeInvProtocol;
    return 1;
}

int wxbeAddOrReplaceInvCapHdr(wxhtreqT *hr, wxfeReqT *req)
{
    wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostHdrInvCapab);
    if (wxhtreqAddHeader(hr, wxhtH_TavrinMarlpostHdrInvCapab, wxbeOwnInvCapHdr) != 0) return 0;
    return wxbeSetInvVersion(wxbeInvVersionText, req);
}

namespace {
// The next comma-separated token of a header value, blanks around it
// dropped; false at the end.
bool x_NextToken(const wxtx *v, uint32_t *at, wxtx *tok)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (*at > v->len) return false;
    uint32_t b = *at;
    uint32_t e = b;
    while (e < v->len && v->ptr[e] != ',') ++e;
    *at = e + 1;
    uint32_t te = e;
    while (b < te && blank(v->ptr[b])) ++b;
    while (te > b && blank(v->ptr[te - 1])) --te;
    *tok = wxtx{te - b, v->ptr + b};
    return true;
}

bool x_TokenIs(const wxtx *t, const char *word)
{
    const size_t n = strlen(word);
    return t->len == n && strncasecmp(t->ptr, word, n) == 0;
}
}  // namespace

// A cluster peer's capability header is kept when this cache understands
// it: "off", "on", or "on" with a version this cache speaks.  A version
// above this cache's own gets the cache's own header instead, since this
// cache will not understand what the origin would send for it.  1 when
// the header is acceptable (kept or replaced), 0 when it is malformed.
int wxbeModifyInvCapHdrToLowVer(wxhtreqT *hr, wxhthdrItemT *item, wxfeReqT *req)
{
    const wxtx v = item->value;
    uint32_t at = 0;
    wxtx tok{};
    if (!x_NextToken(&v, &at, &tok)) return 0;
    if (x_TokenIs(&tok, "off")) return 1;
    if (!x_TokenIs(&tok, "on")) return 0;
    if (!x_NextToken(&v, &at, &tok)) return wxbeSetInvVersion(wxbeInvVersionText, req);
    wxtx last{};
    if (x_NextToken(&v, &at, &last)) return 0;   // the version is the last token
    const char *eq = static_cast<const char *>(memchr(tok.ptr, '=', tok.len));
    if (!eq) return 0;
    wxtx name{static_cast<uint32_t>(eq - tok.ptr), tok.ptr};
    while (name.len && (name.ptr[name.len - 1] == ' ' || name.ptr[name.len - 1] == '\t')) --name.len;
    if (!x_TokenIs(&name, "version")) return 0;
    const char *p = eq + 1;
    const char *end = tok.ptr + tok.len;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (end - p >= 2 && *p == '"' && end[-1] == '"') {
        ++p;
        --end;
    }
    if (p == end) return 0;
    uint64_t n = 0;
    for (const char *d = p; d < end; ++d) {
        if (*d < '0' || *d > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(*d - '0');
        if (n > 0xffffffffu) n = 0xffffffffu;
    }
    if (n < 1) return 0;
    if (n > 1) return wxbeAddOrReplaceInvCapHdr(hr, req) ? 1 : 0;
    return wxbeSetInvVersion(wxbeInvVersionText, req);
}

// The origin may ask for invalidations in its response head, in the
// protocol its request offered.  Only a cluster peer (told by its
// address), or a downstream cache the operator let in, speaks for the
// cache in front of it; a client's header of that name never reaches the
// origin.  TRACE carries nothing of the cache's own.
void wxbeDoInvCapHdrWork(wxhtreqT *hr, wxfeReqT *req)
{
    if (wxhtreqGetMethodType(hr) & WXHT_M_TRACE) return;
    const int trusted = (req->bRequestFromPeer && !req->bPeerConfigError) ||
                        (globalCfg.security && globalCfg.security->enableInboundIcc);
    wxhthdrItemT *item = wxhtreqFindHeader(hr, wxhtH_TavrinMarlpostHdrInvCapab);
    if (x_RoutingOnly()) {
        // A router offers nothing itself; what it passes on is still only
        // a cache's.
        if (item && !trusted) wxhtreqRemoveHeader(hr, wxhtH_TavrinMarlpostHdrInvCapab);
        return;
    }
    if (item && trusted) {
        if (wxbeModifyInvCapHdrToLowVer(hr, item, req)) return;
        char *shown = x_CopyValue(req->memCtx, &item->value);
        wxlgReport_Inform(12425, wxlgModHttp, wxlgSevWarning, shown ? shown : "");
    }
    (void)wxbeAddOrReplaceInvCapHdr(hr, req);
}

// The execution context the server is told of: the request's own with a
// sub-request id appended the first time, advanced on every further
// request to a server; it replaces the value of the request's
// "ECID-Context" header (none is added here).
void wxbeProcessQevEcidCtxHdr(wxfeReqT *req, wxhtreqT *hr)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc && in->misc->legacyEcidEnabled == 2) return;
    wxlgECID *rec = req->pPSHC ? req->pPSHC->pECID : nullptr;
    if (!rec) return;
    if (!wxtxIsMissingOrEmpty(&rec->QevSrvrEcidCtxDsc)) {
        wxlgCreateIncrementedRidWrapString(pDefaultCtx_wxmmg, &rec->QevSrvrEcidCtxDsc);
    } else if (!wxtxIsMissingOrEmpty(wxlgEcidBaseWrap(rec))) {
        const wxtx &b = rec->QevBaseEcidCtxDsc;
        char *copy = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(b.len + 1), nullptr, WXMM_COMMENT));
        memcpy(copy, b.ptr, b.len);
        copy[b.len] = '\0';
        rec->QevSrvrEcidCtxDsc = wxtx{b.len, copy};
        wxlgCreateAppendedRidWrapString(pDefaultCtx_wxmmg, 1, &rec->QevSrvrEcidCtxDsc);
    }
    if (wxtxIsMissingOrEmpty(&rec->QevSrvrEcidCtxDsc) || !wxhtreqFindHeader(hr, wxhtH_ECIDContext)) return;
    char *value = wxstrCopyToMemctxF(req->memCtx, 1, rec->QevSrvrEcidCtxDsc.ptr, rec->QevSrvrEcidCtxDsc.len);
    (void)wxhtreqModifyHeader(hr, wxhtH_ECIDContext, value, WXHT_MOD_REPLACE, nullptr, 0);
}

// Accept-Encoding reaches only another cache (a cluster member, or an
// origin that answers as a cache of this kind) and only for a document
// this cache does not keep: that cache may then compress for the client
// itself.  Every other server gets no Accept-Encoding: this cache
// compresses, and an origin's own encoding would have to be undone for
// every client that cannot take it.
int wxbeShouldSuppressAccptEncHdr(wxbeCtxT *ctx)
{
    if (x_RoutingOnly()) return 0;
    const int32_t srv = ctx->connInfo.server;
    if (srv < 0) return 1;
    const int otherCache = srv >= LBFO_numOS || LBFO_originServers[srv].isMarlpost;
    return otherCache && ctx->pReq && ctx->pReq->qNCDoc ? 0 : 1;
}

// The inter-cache header of the route: an origin is told who this cache
// is (H_Req), or, once it asked, this cache registers with it
// (H_Req_Reg).  Which origin may receive the registration the header
// module decides from the origin's address.  1, or 0 when the header
// cannot be set; *built tells whether one was added.
int wxbeUpdateICCHeader(wxbeCtxT *ctx, uint32_t *built)
{
    *built = 0;
    const int32_t kind = ctx->connInfo.connKind;
    // A request forwarded to a cluster member carries this member's number
    // and configuration checksum: the owner checks them against its own.
    if (kind == C_Req) {
        const iccPeerT peer = {ctx->pReq->bESIFragmentRequest, nullptr};
        return iccReqMsgConstruct(x_Hr(ctx), C_Req, &peer, built) == 0;
    }
    if (kind != H_Req && kind != H_Req_Reg) return 1;
    wxnetBinAddrT addr{};
    const iccPeerT state = {0, wxosServerAddress(ctx->connInfo.server, &addr) ? &addr : nullptr};
    return iccReqMsgConstruct(x_Hr(ctx), kind, &state, built) == 0;
}

int32_t wxbeStatePrepareSendRequest(wxbeCtxT *ctx)
{
    if (ctx->result && ctx->result != WXSTATUS_OS_QUENVAR_RETRY) return wxbeStAbort;
    ctx->result = 0;
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = x_Hr(ctx);
    if (!req || !hr) {
        ctx->result = wxbeRcCreateRequest;
        return wxbeStAbort;
    }
    // The front end still needs Accept-Encoding, so it is only switched
    // off while the head is written.
    if (wxbeShouldSuppressAccptEncHdr(ctx)) wxhtreqDeactivateHeader(hr, wxhtH_AcceptEncoding);
    const int toProxy = ctx->connInfo.server >= 0 && ctx->connInfo.server < LBFO_numOS &&
                        LBFO_originServers[ctx->connInfo.server].isProxy &&
                        !LBFO_originServers[ctx->connInfo.server].XMLCfg_SSLProtocolVersion;
    if (toProxy && LBFO_originServers[ctx->connInfo.server].proxyAuthString) {
        char val[512];
        snprintf(val, sizeof val, "Basic %s", LBFO_originServers[ctx->connInfo.server].proxyAuthString);
        wxhtreqRemoveHeader(hr, wxhtH_ProxyAuthorization);
        (void)wxhtreqAddHeader(hr, wxhtH_ProxyAuthorization, val);
    }
    // Routing in the session value: the origin learns its own index, which
    // it puts at the end of its session values; a client's header of that
    // name never reaches it.
    wxhtreqRemoveHeader(hr, wxhtH_WXROUTING);
    if (ctx->route.wxRouting >= 0) {
        char idx[16];
        snprintf(idx, sizeof idx, "%d", ctx->route.wxRouting);
        (void)wxhtreqAddHeader(hr, wxhtH_WXROUTING, idx);
    }
    if (wxbeHandleRestorePOSTHeaders(ctx) != 0) {
        ctx->result = wxbeRcCreateRequest;
        return wxbeStAbort;
    }
    uint32_t icc = 0;
    if (!wxbeUpdateICCHeader(ctx, &icc)) {
        wxlgReport_Inform(11082, wxlgModBackend, wxlgSevError);
        ctx->result = wxbeRcCreateRequest;
        return wxbeStAbort;
    }
    if (!wxbeHeadersToBuffer(ctx, toProxy, static_cast<int>(icc))) {
        wxlgReport_Inform(11082, wxlgModBackend, wxlgSevWarning);
        ctx->result = wxbeRcCreateRequest;
        return wxbeStAbort;
    }
    return wxbeStSendHeaders;
}

