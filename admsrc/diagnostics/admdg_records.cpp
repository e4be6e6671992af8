// The trace dump's record dumps: the connection fiber's state, its request
// record, document buffer lists and their buffers, strings, the configured
// sites and origin servers.  Each probes its record before reading it and
// writes the "Not Valid" form for one it cannot read.
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "cache/admdbl.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/admdg_int.h"
#include "frontend/admfe.h"
#include "pandro/pandro.h"
#include "string/wxstr.h"

namespace marlposta {

namespace {

// The state functions whose argument blocks the dump knows.
const wxdgStateMachineT kStateMachines[] = {
    {wxfeStateMachineFiber, "wxfeStateMachineFiber", wxdgDumpFrontendStates},
};

// The response record: its figures and its header lines.  Headers whose
// values carry a session or a credential show only their length: a dump
// file is read by people who must not get a working login out of it.
const char *const kHiddenValues[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "Set-Cookie2"};
// The walk ends after this many items, so that a ring of items cannot
// hold the dump.
enum : uint32_t { kMaxHeaderItems = 65536 };
enum : int { kMaxResponseDepth = 14 };

bool x_HiddenValue(const wxtx &name)
{
    for (const char *h : kHiddenValues)
        if (strlen(h) == name.len && strncasecmp(h, name.ptr, name.len) == 0) return true;
    return false;
}

bool x_Readable(const void *p, uint32_t len) { return len == 0 || (p && pdrac(p, len) == 0); }

uint32_t x_Cut(uint32_t len)
{
    const uint32_t limit = ::wxdgMaxStrLen();
    return limit && len > limit ? limit : len;
}

int x_Response(const wxhtresT *res, int depth)
{
    const int d = depth < 0 ? 0 : depth > kMaxResponseDepth ? kMaxResponseDepth : depth;
    const int f = d < kMaxResponseDepth ? d + 1 : kMaxResponseDepth;
    if (!x_Readable(res, sizeof *res)) {
        wxdgtioPrintf("%*s<wxhtresT MemAddr = \"Not Valid\"/>\n", d, "");
        return 2;
    }
    wxdgtioPrintf("%*s<wxhtresT MemAddr = \"0x%lx\">\n", d, "",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(res)));
    wxdgtioPrintf("%*s<status value = \"%u\"/>\n", f, "", res->status);
    wxdgtioPrintf("%*s<contentLength value = \"%u\"/>\n", f, "", wxhtresDv(res)->contentLength);
    wxdgtioPrintf("%*s<bIsChunked value = \"%s\"/>\n", f, "", wxhtresDv(res)->bIsChunked ? "true" : "false");
    wxdgtioPrintf("%*s<originLen value = \"%u\"/>\n", f, "", res->originLen);
    wxdgtioPrintf("%*s<unProcessed value = \"%u\"/>\n", f, "", res->unProcessed);
    // An unreadable item ends the walk in place.
    uint32_t left = kMaxHeaderItems;
    for (const wxhthdrItemT *h = res->headers.head; h && left > 0; h = h->next, --left) {
        if (!x_Readable(h, sizeof *h) || !x_Readable(h->name.ptr, h->name.len) ||
            !x_Readable(h->value.ptr, h->value.len)) {
            wxdgtioPrintf("%*s<header MemAddr = \"Not Valid\"/>\n", f, "");
            break;
        }
        if (h->flags & WXHT_ITEM_DISABLED) continue;
        wxdgtioPrintf("%*s<header name = \"", f, "");
        wxdgtioEscapeWrite(h->name.ptr, x_Cut(h->name.len));
        if (x_HiddenValue(h->name)) {
            wxdgtioPrintf("\" length = \"%u\"/>\n", h->value.len);
            continue;
        }
        wxdgtioPrintf("\">");
        wxdgtioEscapeWrite(h->value.ptr, x_Cut(h->value.len));
        wxdgtioPrintf("</header>\n");
    }
    wxdgtioPrintf("%*s</wxhtresT>\n", d, "");
    return 0;
}

// A condition variable as the number of fibers waiting on it.
void x_CondVar(int depth, const char *element, const CondVar *cv)
{
    if (wxdgOpen(depth, element, cv, sizeof *cv) != 0) return;
    wxdgFieldU(depth + 1, "numFibers", cv->list.numFibers);
    wxdgPtr(depth + 1, "pHead", cv->list.pHead);
    wxdgClose(depth, element);
}

// A NUL-terminated text as an element around its escaped characters, cut
// at the dump size limit; bad names the form of an unreadable one.
void x_Text(int depth, const char *element, const char *text, uint32_t len, const char *bad)
{
    const char *in = wxdgIndent(depth);
    if (!text) {
        wxdgtioPrintf("%s<%s value = \"0x0\"/>\n", in, element);
        return;
    }
    if (pdrac(text, len ? len : 1) != 0) {
        wxdgtioPrintf("%s%s\n", in, bad);
        return;
    }
    wxdgBytes(depth, element, text, len);
}

// Overflow nodes of a string hold at most this many text bytes each.
constexpr uint32_t kQuenStrNodeBytes = QuenStrNodeTextSize;
static_assert(kQuenStrNodeBytes == 208, "string overflow blocks of 208 bytes");

}  // namespace

// A static table: the dump may run from a fault handler.
const wxdgStateMachineT *wxdgFindStateMachine(AsyncStateFn fn)
{
    for (const wxdgStateMachineT &m : kStateMachines)
        if (m.fn == fn) return &m;
    return nullptr;
}

int wxdgDumpFrontendStates(const void *record, int depth)
{
    const auto *c = static_cast<const Params_Serv_HandleConn *>(record);
    static const char kElement[] = "Params_Serv_HandleConn";
    if (wxdgOpen(depth, kElement, c, sizeof *c) != 0) return 2;
    const int d = depth + 1;
    wxdgDumpParamsContext(&c->context, d);
    wxdgFlag(d, "bPipeLine", c->bPipeLine);
    wxdgField(d, "s", c->fd);
    wxdgField(d, "nHostRemote", c->nHostRemote);
    x_CondVar(d, "OSCondVar", &c->OSCondVar);
    wxdgPtr(d, "writevParams", &c->writevParams);
    wxdgField(d, "nStatus", c->nStatus);
    // The receive buffer holds the request as the client sent it, with its
    // credentials and cookies: only its size is written.
    wxdgtioPrintf("%s<pRecvBuf length = \"%u\" MemAddr = \"0x%lx\"/>\n", wxdgIndent(d), c->held, wxdgAddr(c->pRecvBuf));
    wxdgField(d, "nReqLen", c->nReqLen);
    wxdgFlag(d, "bRequestLineSet", c->bRequestLineSet);
    wxdgFlag(d, "bFirstRequest", c->bFirstRequest);
    wxdgFlag(d, "bLogged", c->bLogged);
    wxdgField(d, "fnType", c->fnType);
    wxdgPtr(d, "ppcProcessorData", c->ppcProcessorData);
    wxdgFlag(d, "bAccessLogCalled", c->bAccessLogCalled);
    wxdgField(d, "rspLen", c->rspLen);
    wxdgFlag(d, "bECIDSet", c->ecid.bECIDSet);
    wxdgFlag(d, "bEventLogged", c->ecid.bEventLogged);
    wxdgFlag(d, "bCompleteReqInfoLogged", c->ecid.bCompleteReqInfoLogged);
    wxdgFlag(d, "bAddVindlerCookie", c->bAddVindlerCookie);
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpParamsContext(const void *record, int depth)
{
    const auto *p = static_cast<const Params_Context *>(record);
    static const char kElement[] = "Params_Context";
    if (wxdgOpen(depth, kElement, p, sizeof *p) != 0) return 2;
    const int d = depth + 1;
    const Params_Serv_HandleConn *conn = p->pParams;
    const bool connReadable = conn && pdrac(conn, sizeof *conn) == 0;
    wxdgtioPrintf("%s<pLocalBufferList>\n", wxdgIndent(d));
    wxdgDumpBufferList(connReadable ? conn->respReq.pLocalBufferList : nullptr, d + 1);
    wxdgtioPrintf("%s</pLocalBufferList>\n", wxdgIndent(d));
    wxdgtioPrintf("%s<pParams Type = \"Params_Serv_HandleConn\" value = \"0x%lx\"/>\n", wxdgIndent(d), wxdgAddr(conn));
    wxdgFlag(d, "bStateAbort", p->bStateAbort);
    wxdgFlag(d, "bConnClosed", p->bConnClosed);
    wxdgFlag(d, "bInternalResponse", p->bInternalResponse);
    x_CondVar(d, "BEWaitForFECondVar", &p->BEWaitForFECondVar);
    wxdgPtr(d, "ppiPort", p->ppiPort);
    wxdgFlag(d, "bRequestFromPeer", p->bRequestFromPeer);
    wxdgFlag(d, "bESIFragmentRequest", p->bESIFragmentRequest);
    wxdgFlag(d, "bPeerConfigError", p->bPeerConfigError);
    wxdgPtr(d, "pOSCondVar", p->pOSCondVar);
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpBufferList(const void *record, int depth)
{
    const auto *l = static_cast<const DocumentBufferList *>(record);
    static const char kElement[] = "DocumentBufferList";
    // An unreadable list is reported in place; the caller's dump goes on.
    if (wxdgOpen(depth, kElement, l, sizeof *l) != 0) return 0;
    const int d = depth + 1;
    (void)x_Response(l->response, d);
    wxdgField(d, "refCount", l->refCount);
    wxdgField(d, "creationTimeStamp", l->creationTimeStamp);
    wxdgField(d, "populationTimestamp", l->populationTimestamp);
    wxdgField(d, "responseTimestamp", l->responseTimestamp);
    wxdgField(d, "expirationTimestamp", l->expirationTimestamp);
    wxdgField(d, "removalTimestamp", l->removalTimestamp);
    wxdgField(d, "httpContentLengthBeforeCompression", l->httpContentLengthBeforeCompression);
    wxdgField(d, "numDataBuffer", l->numDataBuffer);
    wxdgFlag(d, "isSmallDocument", l->isSmallDocument);
    // A list longer than it says is cut at its own count, so that a ring
    // of buffers cannot hold the dump.
    int32_t left = l->numDataBuffer;
    for (const DocumentBufferT *b = l->firstDataBuffer; b && left > 0; --left) {
        if (wxdgDumpDocumentBuffer(b, d) != 0) break;
        b = b->next;
    }
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpDocumentBuffer(const void *record, int depth)
{
    const auto *b = static_cast<const DocumentBufferT *>(record);
    static const char kElement[] = "cache_pDocumentBufferT";
    if (wxdgOpen(depth, kElement, b, DocumentBufferHeaderSize) != 0) return 2;
    const int d = depth + 1;
    wxdgField(d, "length", b->length);
    wxdgPtr(d, "next", b->next);
    const uint32_t len = b->length > 0 ? static_cast<uint32_t>(b->length) : 0;
    if (len && pdrac(b->data, len) != 0) {
        wxdgtioPrintf("%s<data MemAddr = \"Not Valid\"/>\n", wxdgIndent(d));
    } else {
        wxdgtioPrintf("%s<data>\n", wxdgIndent(d));
        wxdgtioEscapeWrite(b->data, wxdgCutToLimit(len));
        wxdgtioPrintf("\n%s</data>\n", wxdgIndent(d));
    }
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpQuenString(const void *record, int depth)
{
    const auto *s = static_cast<const QuenStr *>(record);
    static const char kElement[] = "QuenStr";
    if (wxdgOpen(depth, kElement, s, sizeof *s) != 0) return 2;
    const int d = depth + 1;
    wxdgtioPrintf("%s<buflen value = \"%hd\"/>\n", wxdgIndent(d), s->inlineCap);
    wxdgField(d, "string_length", s->length);
    const uint32_t total = s->length > 0 ? static_cast<uint32_t>(s->length) : 0;
    const uint32_t cap = s->inlineCap > 0 ? static_cast<uint32_t>(s->inlineCap) : 0;
    const uint32_t inlineLen = total < cap ? total : cap;
    wxdgBytes(d, "buffer", QuenStr_InlineText(s), inlineLen);
    uint32_t left = total - inlineLen;
    for (const QuenStrNode *n = s->pOverflow; left > 0; n = n->pNext) {
        if (!n || pdrac(n, sizeof *n) != 0) {
            wxdgtioPrintf("%sWRONG_ADDRESS Marlpost TraceDump\n", wxdgIndent(d));
            break;
        }
        const uint32_t take = left < kQuenStrNodeBytes ? left : kQuenStrNodeBytes;
        wxdgBytes(d, "overflow", n->text, take);
        left -= take;
    }
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpXMLCfgSiteT(const void *record, int depth)
{
    const auto *s = static_cast<const XMLCfg_SiteCfgT *>(record);
    static const char kElement[] = "XMLCfg_SiteT";
    if (wxdgOpen(depth, kElement, s, sizeof *s) != 0) return 2;
    const int d = depth + 1;
    wxdgField(d, "siteIndex", static_cast<int32_t>(s->siteID) - 1);
    wxdgFieldU(d, "portNum", s->portNum);
    wxdgField(d, "backlogTimeLimit", s->backlogTimeLimit);
    wxdgFlag(d, "isDefault", s->isDefault);
    wxdgFlag(d, "vindlerOnPerSite", s->vindlerOnPerSite);
    wxdgFieldU(d, "numAliases", s->numAliases);
    wxdgFieldU(d, "numAccessLogs", s->numAccessLogs);
    x_Text(d, "gelkHTTPTailBuf", s->gelkHTTPTailBuf, s->gelkHTTPTailLen, "Bad Address");
    x_Text(d, "gelkHTTPSTailBuf", s->gelkHTTPSTailBuf, s->gelkHTTPSTailLen, "Bad Address");
    wxdgFlag(d, "bSessionValueCanBeInURI", s->bSessionValueCanBeInURI);
    wxdgFlag(d, "bSessionValueCanBeInCacheableURI", s->bSessionValueCanBeInCacheableURI);
    wxdgFlag(d, "bSessionValueCanBeInCookie", s->bSessionValueCanBeInCookie);
    if (s->siteSSLOnlyPrefix && pdrac(s->siteSSLOnlyPrefix, 1) != 0)
        wxdgtioPrintf("%s<siteSSLOnlyPrefix MemAddr = \"Not Valid\"/>\n", wxdgIndent(d));
    else
        wxdgtioPrintf("%s<siteSSLOnlyPrefix MemAddr = \"0x%lx\"/>\n", wxdgIndent(d), wxdgAddr(s->siteSSLOnlyPrefix));
    wxdgFieldU(d, "clientCert", s->clientCert);
    wxdgClose(depth, kElement);
    return 0;
}

int wxdgDumpOS(const void *, int depth)
{
    // The configured origin servers: this server keeps no live origin
    // table, so the connection and failure figures have no record here.
    XMLCfg_OriginServerT *const *all = ::globalCfg.originServers;
    const int32_t n = ::globalCfg.numOriginServers;
    if (n <= 0 || !all) return 0;
    if (pdrac(all, sizeof *all * static_cast<size_t>(n)) != 0) {
        wxdgtioPrintf("%s<OriginServer MemAddr = \"Not Valid\"/>\n", wxdgIndent(depth));
        return 2;
    }
    const int d = depth + 1;
    for (int32_t i = 0; i < n; ++i) {
        if (!all[i] || pdrac(all[i], sizeof *all[i]) != 0) {
            wxdgtioPrintf("%s<OriginServer MemAddr = \"Not Valid\"/>\n", wxdgIndent(depth));
            return 2;
        }
        const XMLCfg_OriginServerT &os = *all[i];
        wxdgtioPrintf("%s<OriginServer index = \"%d\" MemAddr = \"0x%lx\">\n", wxdgIndent(depth), static_cast<int>(i),
                      wxdgAddr(&os));
        const uint32_t hostLen = os.name ? static_cast<uint32_t>(pdracs(os.name, 1024)) : 0;
        x_Text(d, "host", os.name, hostLen, "Not Valid");
        wxdgFieldU(d, "port", os.port);
        const uint32_t pingLen = os.pingUrl ? static_cast<uint32_t>(pdracs(os.pingUrl, 4096)) : 0;
        if (os.pingUrl && pingLen == 0 && pdrac(os.pingUrl, 1) != 0) {
            wxdgtioPrintf("%s<pingRequest MemAddr = \"Not Valid\"/>\n", wxdgIndent(d));
        } else {
            wxdgtioPrintf("%s<pingRequest length = \"%u\" interval = \"%u\">\n", wxdgIndent(d), pingLen,
                          static_cast<unsigned>(os.pingInterval));
            wxdgtioEscapeWrite(os.pingUrl, pingLen);
            wxdgtioPrintf("\n%s</pingRequest>\n", wxdgIndent(d));
        }
        wxdgField(d, "XMLCfg_SSLProtocolVersion", os.sslType);
        wxdgFlag(d, "isProxy", os.isProxy);
        // The proxy's credentials are never written.
        if (os.isProxy) wxdgtioPrintf("%s<proxyAuthString value = \"********\"/>\n", wxdgIndent(d));
        wxdgFlag(d, "isMarlpost", os.serverType == 1);
        wxdgFieldU(d, "numRetryAfterError", os.numRetry);
        wxdgPtr(d, "pingFiberID", nullptr);
        wxdgClose(depth, "OriginServer");
    }
    return 0;
}

}  // namespace marlposta
