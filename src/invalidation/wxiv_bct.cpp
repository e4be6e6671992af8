// Propagation of an executed invalidation to the other members of the
// cluster (after execution, the request waiting for every member's answer,
// which is then aggregated) and to the subscribers (in the background).
//
// Every receiver gets one HTTP/1.0 POST on its invalidation port with the
// message as its body.  Its credential is the keyed digest of the request
// ("Hash " and the digest over request line, "Quenvar-Control" value and
// body): keyed with the invalidator password hash for cluster members,
// which share the configuration, and with the token a subscriber
// registered for subscribers.  Neither the client's own credentials nor a
// stored hash ever leave this cache.
//
// The messages to one receiver go out one at a time, in the order of
// their numbers: each receiver has a channel, a queue of the peers that
// send to it, and a number of its own that goes up by one with every
// message sent to it.  A receiver thus sees neither a false gap (which
// would make it invalidate everything) nor a late lower number (which it
// would drop as repeated).  A number is used also when its message could
// not be delivered, so that the receiver notices the loss when it is
// reached again.
#include <cstdio>
#include <cstring>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "wxiv_int.h"

const char wxvbctHttpHeader[] = "POST /x-tavrin-cache-invalidate HTTP/1.0";

namespace {
constexpr char kControl[] = "Quenvar-Control";
constexpr uint64_t kDefaultTimeout = 300;

// Peer states.
enum : int32_t {
    kPeerQueue = 0, kPeerSend = 1, kPeerRecv = 2, kPeerProcess = 3, kPeerCleanUp = 4, kPeerTurn = 10,
    kPeerConnect = 11, kPeerConnected = 12, kPeerSent = 13, kPeerFailed = 20
};
// Coordinator states.
enum : int32_t { kCoordStart = 0, kCoordDone = 4, kCoordAggregate = 5 };

wxvbctChanT x_memberChans[WXCL_MAX_MEMBERS];

uint64_t x_Timeout(uint64_t v) { return v ? v : kDefaultTimeout; }

uint64_t x_SendTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return n && n->clientSendTimeout ? n->clientSendTimeout : 120;
}

// The key of the digests sent to cluster members: the first configured
// invalidator password hash, which every member is configured with.
const char *x_ClusterKey(void)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    for (const XMLCfg_UserT *u = sec ? sec->invalidationUsers : nullptr; u; u = u->next)
        if (u->passwordHash && *u->passwordHash) return u->passwordHash;
    return nullptr;
}

uint32_t x_V4Number(const wxnetBinAddrT *a)
{
    if (a->family != 2) return 0;
    return (uint32_t{a->addr[0]} << 24) | (uint32_t{a->addr[1]} << 16) | (uint32_t{a->addr[2]} << 8) | a->addr[3];
}

// ---- Channels -----------------------------------------------------------------

void x_ChanJoin(wxvbctChanT *ch, wxvbctPeerT *p)
{
    p->chanNext = nullptr;
    if (ch->tail) ch->tail->chanNext = p;
    else ch->head = p;
    ch->tail = p;
    p->inChan = 1;
    if (ch->nextSeq == 0) ch->nextSeq = 1;
}

// Leaves the channel; the peer whose turn it now is goes on.
void x_ChanLeave(wxvbctPeerT *p)
{
    wxvbctChanT *ch = p->chan;
    if (!ch || !p->inChan) return;
    p->inChan = 0;
    wxvbctPeerT *prev = nullptr;
    for (wxvbctPeerT *q = ch->head; q; prev = q, q = q->chanNext) {
        if (q != p) continue;
        if (prev) prev->chanNext = q->chanNext;
        else ch->head = q->chanNext;
        if (ch->tail == q) ch->tail = prev;
        break;
    }
    wxvbctPeerT *next = ch->head;
    if (!prev && next && next->waitingTurn) {
        next->waitingTurn = 0;
        Async_Wake(&next->fiber);
    }
}

// ---- Requests -----------------------------------------------------------------

// The whole request of a peer, its number taken from its channel.
int x_ComposeRequest(wxvbctPeerT *p)
{
    wxvbctCoordT *c = p->coord;
    const uint32_t seq = p->chan->nextSeq++;
    char control[400];
    int n;
    if (p->member >= 0) {
        const uint32_t sum = globalCfg.cluster ? globalCfg.cluster->configChecksum : 0;
        n = snprintf(control, sizeof control, "C_Inv, %u, %u, %d, %d, %u, %s", sum, x_V4Number(&c->sender.address),
                     c->sender.port, static_cast<int32_t>(seq), static_cast<uint32_t>(c->ownIndex), c->sender.addressText);
    } else {
        n = snprintf(control, sizeof control, "H_Inv, %u, %d, %d, %s", x_V4Number(&c->sender.address), c->sender.port,
                     static_cast<int32_t>(seq), c->sender.addressText);
    }
    if (n <= 0 || n >= static_cast<int>(sizeof control)) return 0;
    const char *key = p->member >= 0 ? x_ClusterKey() : (p->sub ? p->sub->authHash : nullptr);
    char digest[2 * wxSecPeerDigestLen + 1];
    const wxtx line{static_cast<uint32_t>(sizeof wxvbctHttpHeader - 1), const_cast<char *>(wxvbctHttpHeader)};
    const wxtx ctl{static_cast<uint32_t>(n), control};
    const int signedOk = key && *key && wxSecPeerDigest(key, &line, &ctl, c->body, static_cast<uint32_t>(c->bodyLen), digest);
    char head[700];
    int h;
    if (signedOk)
        h = snprintf(head, sizeof head, "%s\r\nAuthorization: Hash %s\r\nContent-Length: %d\r\n%s: %s\r\n\r\n",
                     wxvbctHttpHeader, digest, c->bodyLen, kControl, control);
    else
        h = snprintf(head, sizeof head, "%s\r\nContent-Length: %d\r\n%s: %s\r\n\r\n", wxvbctHttpHeader, c->bodyLen,
                     kControl, control);
    if (h <= 0 || h >= static_cast<int>(sizeof head)) return 0;
    p->requestLen = wxvbctConcatStrs(c->memCtx, &p->request, head, h, c->body, c->bodyLen);
    return p->request != nullptr;
}

// ---- Peers --------------------------------------------------------------------

void x_PeerFinished(wxvbctPeerT *p)
{
    if (!p->live) return;
    p->live = 0;
    x_ChanLeave(p);
    wxvbctCoordT *c = p->coord;
    ++c->finishedCount;
    if (c->finishedCount >= c->expected && c->waiting) {
        c->waiting = 0;
        Async_Wake(c->waiter);
    }
}

void x_SubscriberFailed(wxvbctPeerT *p)
{
    gp_subscriber *s = p->sub;
    wxlgReport_Inform(11734, wxlgModInvalidation, wxlgSevNotification, s->addressText, s->invPort,
                      "failed-no response code");
    gp_increase_fail_count(s);
}

int32_t x_Fail(wxvbctPeerT *p)
{
    if (p->sub) x_SubscriberFailed(p);
    else wxvbctAppendErrMsg(p);
    return kPeerCleanUp;
}

// A network status that is no failure: none, or the peer closed.
int x_NetOk(const wxvbctPeerT *p) { return p->net.pri == 0 || p->net.pri == WXNET_CLOSED; }

int32_t wxvbctOpenConnection(wxvbctPeerT *p)
{
    wxnetAddrListT *list = nullptr;
    wxnetsslCtxT *ssl = nullptr;
    if (p->member >= 0) {
        wxclMemberT *m = &clusterMembersTable[p->member];
        // A member out of service gets the error answer at once.
        if (m->state != wxclStateUp || !m->invAddr) return kPeerFailed;
        list = m->invAddr;
        ssl = m->invSSLCtx;
    } else {
        list = p->sub->invAddress;
        ssl = p->sub->sslKind ? static_cast<wxnetsslCtxT *>(g_ServPrefs.originSslContext) : nullptr;
        if (p->sub->sslKind && !ssl) return kPeerFailed;
    }
    if (!list) return kPeerFailed;
    memset(&p->net, 0, sizeof p->net);
    const uint32_t rc = wxnetfbConnect(wxOS_netUser, list, ssl, static_cast<uint64_t>(p->timeout), 0, 0, 0, 0, &p->con,
                                       &p->net);
    if (rc == 0) return kPeerSend;
    if (rc == 1) return kPeerConnected;
    return kPeerFailed;
}

int32_t wxvbctSendRequest(wxvbctPeerT *p)
{
    memset(&p->net, 0, sizeof p->net);
    const uint32_t rc = wxnetfbSend(p->con, p->request, static_cast<uint32_t>(p->requestLen), x_SendTimeout(),
                                    &p->sent, &p->net);
    if (rc == 0) return kPeerRecv;
    if (rc == 1) return kPeerSent;
    return kPeerFailed;
}

int32_t wxvbctRecvRsp(wxvbctPeerT *p)
{
    if (p->member >= 0) clusterMembersTable[p->member].lastContact = wxclNow();
    const int32_t room = p->size - p->received - 1;
    p->lastTransfer = 0;
    if (room <= 0) return kPeerProcess;
    memset(&p->net, 0, sizeof p->net);
    p->recvPtr = p->answer + p->received;
    const uint32_t rc = wxnetfbRecv(p->con, &p->recvPtr, static_cast<uint32_t>(room), static_cast<uint64_t>(p->timeout),
                                    &p->lastTransfer, &p->net);
    if (rc == 0 || rc == 1) return kPeerProcess;
    if (rc == WXNET_CLOSED) {
        p->lastTransfer = 0;
        p->net.pri = WXNET_CLOSED;
        return kPeerProcess;
    }
    return kPeerFailed;
}

int32_t wxvbctProcessRsp(wxvbctPeerT *p)
{
    if (p->member >= 0) clusterMembersTable[p->member].lastContact = wxclNow();
    if (p->lastTransfer > 0 && p->recvPtr != p->answer + p->received) {
        // The layer delivered into a buffer of its own.
        memcpy(p->answer + p->received, p->recvPtr, p->lastTransfer);
    }
    if (p->lastTransfer > 0 && p->net.pri != WXNET_CLOSED) {
        p->received += static_cast<int32_t>(p->lastTransfer);
        if (p->received < p->size - 1) return kPeerRecv;
    } else if (p->lastTransfer > 0) {
        p->received += static_cast<int32_t>(p->lastTransfer);
    }
    p->answer[p->received] = '\0';
    if (p->sub) {
        // The status code and reason phrase of the answer's first line.
        const char *t = p->answer;
        while (*t && *t != ' ' && *t != '\r' && *t != '\n') ++t;
        while (*t == ' ') ++t;
        char status[128];
        uint32_t n = 0;
        while (t[n] && t[n] != '\r' && t[n] != '\n' && n < sizeof status - 1) {
            status[n] = t[n];
            ++n;
        }
        status[n] = '\0';
        if (p->received == 0) {
            x_SubscriberFailed(p);
            return kPeerCleanUp;
        }
        wxlgReport_Inform(11734, wxlgModInvalidation, wxlgSevNotification, p->sub->addressText, p->sub->invPort, status);
        return kPeerCleanUp;
    }
    const char *body = strstr(p->answer, "\n\n");
    int skip = 2;
    if (!body) {
        body = strstr(p->answer, "\r\r");
        skip = 2;
    }
    if (!body) {
        body = strstr(p->answer, "\r\n\r\n");
        skip = 4;
    }
    if (!body) return kPeerFailed;
    wxvbctCoordT *c = p->coord;
    c->answers[p->member] = const_cast<char *>(body + skip);
    c->answerLens[p->member] = p->received;
    return kPeerCleanUp;
}

int32_t wxvbctPeerCleanUp(wxvbctPeerT *p)
{
    if (p->con) {
        wxnetiConT *con = p->con;
        p->con = nullptr;
        memset(&p->net, 0, sizeof p->net);
        if (wxnetfbClose(con, 1, &p->net) == 1) return kPeerCleanUp;
    }
    x_PeerFinished(p);
    return ASYNC_STATE_DONE;
}

// The abort of a peer (its coordinator ends early, or the process stops):
// the connection is cut, the channel left and the coordinator told.
void x_PeerAbort(wxvbctPeerT *p)
{
    if (p->con) {
        wxnetErrT err{};
        wxnetAbort(p->con, nullptr, nullptr, &err);
        p->con = nullptr;
    }
    x_PeerFinished(p);
}

const char kErrAnswer[] =
    "<?xml version=\"1.0\"?> \n"
    "<!DOCTYPE INVALIDATIONRESULT SYSTEM \"%s\">\n"
    "<INVALIDATIONRESULT VERSION=\"%s\">\n"
    " <SYSTEM>\n"
    "  <SYSTEMINFO NAME=\"VIZ_CACHE_NAME\" VALUE=\"%s\"/>\n"
    " </SYSTEM>\n"
    " <OBJECTRESULT>\n"
    "  <BASICSELECTOR URI=\"\"/>\n"
    "  <RESULT ID=\"1\" STATUS=\"Cannot connect to Marlpost invalidation port\" NUMINV=\"0\"/>\n"
    " </OBJECTRESULT>\n"
    "</INVALIDATIONRESULT>\n";

void x_PushPeers(wxvbctCoordT *c, wxvbctPeerT *p)
{
    p->nextPeer = c->peers;
    c->peers = p;
}

void x_TerminatePeers(wxvbctCoordT *c)
{
    for (wxvbctPeerT *p = c->peers; p; p = p->nextPeer)
        if (p->live) Async_TerminateFiber(&p->fiber);
}
}  // namespace

int32_t wxvbctConcatStrs(wxmmCtx *ctx, char **out, const char *first, int32_t firstLen, const char *second,
                         int32_t secondLen)
{
    WXDG_ASSERT(firstLen >= 0 && secondLen >= 0, wxdgasrtInt, firstLen);
    *out = nullptr;
    if (firstLen < 0 || secondLen < 0) return 0;
    const uint64_t total = uint64_t(firstLen) + uint64_t(secondLen);
    char *t = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(total + 1), nullptr, WXMM_COMMENT));
    if (!t) return 0;
    if (firstLen) memcpy(t, first, static_cast<size_t>(firstLen));
    if (secondLen) memcpy(t + firstLen, second, static_cast<size_t>(secondLen));
    t[total] = '\0';
    *out = t;
    return static_cast<int32_t>(total);
}

void wxvbctAppendErrMsg(wxvbctPeerT *p)
{
    wxvbctCoordT *c = p->coord;
    const char *name = clusterMembersTable[p->member].name ? clusterMembersTable[p->member].name : "";
    char esc[512];
    if (XMLUTL_ConvertToXML(esc, name, sizeof esc) != 0) esc[0] = '\0';
    const int n = snprintf(p->answer, static_cast<size_t>(p->size), kErrAnswer, wxivResultDtdId(),
                           c->version == 1 ? "VIZ-1.0" : "VIZ-1.1", esc);
    p->received = n < 0 ? 0 : (n >= p->size ? p->size - 1 : n);
    c->answers[p->member] = p->answer;
    c->answerLens[p->member] = p->received;
}

int wxvbctChanBusy(const wxvbctChanT *ch) { return ch && ch->head != nullptr; }

int32_t wxvbctCmd_x(int32_t state, void **ppArg)
{
    auto *p = static_cast<wxvbctPeerT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) {
        x_PeerAbort(p);
        return ASYNC_STATE_DONE;
    }
    if ((state == kPeerRecv || state == kPeerProcess || state == kPeerSend) && !x_NetOk(p)) state = kPeerFailed;
    switch (state) {
    case kPeerQueue:
        x_ChanJoin(p->chan, p);
        [[fallthrough]];
    case kPeerTurn:
        if (p->chan->head != p) {
            p->waitingTurn = 1;
            Async_BlockCurrentFiber();
            return kPeerTurn;
        }
        if (!x_ComposeRequest(p)) return x_Fail(p);
        return kPeerConnect;
    case kPeerConnect: {
        const int32_t next = wxvbctOpenConnection(p);
        return next == kPeerFailed ? x_Fail(p) : next;
    }
    case kPeerConnected:
        if (p->net.pri != 0 || !p->con) return x_Fail(p);
        return kPeerSend;
    case kPeerSend: {
        const int32_t next = wxvbctSendRequest(p);
        return next == kPeerFailed ? x_Fail(p) : next;
    }
    case kPeerSent:
        if (p->net.pri != 0) return x_Fail(p);
        return kPeerRecv;
    case kPeerRecv: {
        const int32_t next = wxvbctRecvRsp(p);
        return next == kPeerFailed ? x_Fail(p) : next;
    }
    case kPeerProcess: {
        const int32_t next = wxvbctProcessRsp(p);
        return next == kPeerFailed ? x_Fail(p) : next;
    }
    case kPeerFailed:
        return x_Fail(p);
    case kPeerCleanUp:
        return wxvbctPeerCleanUp(p);
    default:
        x_PeerAbort(p);
        return ASYNC_STATE_DONE;
    }
}

int _wxvbctInvalidatePeer(wxvbctCoordT *c, int32_t member, gp_subscriber *sub)
{
    auto *p = static_cast<wxvbctPeerT *>(
        wxmmMallocF(c->memCtx, static_cast<int32_t>(sizeof(wxvbctPeerT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!p) return 0;
    p->coord = c;
    p->member = sub ? -1 : member;
    p->sub = sub;
    p->chan = sub ? &sub->chan : &x_memberChans[member];
    const double size = static_cast<double>(c->bodyLen) * 1.5 + 512;
    p->size = size > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(size);
    p->answer = static_cast<char *>(wxmmMallocF(c->memCtx, p->size, nullptr, WXMM_COMMENT));
    if (!p->answer) return 0;
    p->answer[0] = '\0';
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    p->timeout = static_cast<int64_t>(x_Timeout(n ? (sub ? n->invGlobalTimeout : n->invPeerTimeout) : 0));
    p->live = 1;
    x_PushPeers(c, p);
    (void)Async_StartFiberWithFreeFunc(FiberTypeInvalidatePeer, wxvbctCmd_x, &p->fiber, p, Async_Fiber_Null_Free, p);
    return 1;
}

int wxvbctCreateRequest(wxvbctCoordT *c)
{
    wxivInvParamsT *params = c->params;
    // Every message goes out under this cache's own name: the numbers are
    // this cache's, one run of them per receiver.
    memset(&c->sender, 0, sizeof c->sender);
    c->sender.address = my_ip;
    c->sender.port = my_port;
    snprintf(c->sender.addressText, sizeof c->sender.addressText, "%s", my_ip_str);
    const char *text = params->missed ? pInvalAllXMLBuffer : params->msgText;
    const int32_t len = params->missed ? static_cast<int32_t>(pInvalAllXMLBufferLen) : params->msgLen;
    if (!text || len <= 0) return 0;
    if (c->ownIndex < 0) {
        // The subscribers' fiber outlives the request: it sends a copy.
        c->bodyLen = wxvbctConcatStrs(c->memCtx, &c->body, text, len, "", 0);
        if (!c->body) return 0;
    } else {
        c->body = const_cast<char *>(text);
        c->bodyLen = len;
    }
    return 1;
}

void wxvbctCoordCleanUp(void *arg)
{
    auto *c = static_cast<wxvbctCoordT *>(arg);
    if (!c || !c->memCtx) return;
    // No peer may outlive the memory it lives in.
    x_TerminatePeers(c);
    wxmmFreeCtxF(c->memCtx, 0, WXMM_COMMENT);
    c->memCtx = nullptr;
}

namespace {
struct x_GpBlockT {
    Fiber        fiber;
    wxvbctCoordT coord;
};

void wxvbct_gp_FreeInv_x(Fiber *f)
{
    auto *b = reinterpret_cast<x_GpBlockT *>(f);
    wxvbctCoordCleanUp(&b->coord);
    wxmmFreeF(b, WXMM_COMMENT);
}
}  // namespace

int32_t wxvbctInv_x(int32_t state, void **ppArg)
{
    auto *c = static_cast<wxvbctCoordT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) {
        c->waiting = 0;
        x_TerminatePeers(c);
        return ASYNC_STATE_DONE;
    }
    const int32_t resume = c->ownIndex >= 0 ? kCoordAggregate : kCoordDone;
    switch (state) {
    case kCoordStart: {
        if (c->ownIndex >= 0) {
            const int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
            for (int32_t i = 0; i < count && i < c->expected; ++i)
                if (i != c->ownIndex && !_wxvbctInvalidatePeer(c, i, nullptr)) {
                    // No memory for the peer: its answer is the error one.
                    ++c->finishedCount;
                }
        } else {
            int32_t started = 0;
            for (gp_subscriber *s = gp_get_subscriber_list(); s; s = s->next)
                if (s->active && _wxvbctInvalidatePeer(c, -1, s)) ++started;
            c->expected = started;
        }
        if (c->finishedCount >= c->expected) return resume == kCoordAggregate ? wxvbctInv_x(kCoordAggregate, ppArg) : ASYNC_STATE_DONE;
        c->waiter = Async_GetCurrentFiber();
        c->waiting = 1;
        Async_BlockCurrentFiber();
        return resume;
    }
    case kCoordAggregate: {
        if (c->finishedCount < c->expected) {
            c->waiting = 1;
            Async_BlockCurrentFiber();
            return kCoordAggregate;
        }
        wxivInvParamsT *params = c->params;
        uint64_t sum = 0;
        for (int32_t i = 0; i < c->expected; ++i) sum += static_cast<uint64_t>(c->answerLens[i] > 0 ? c->answerLens[i] : 0);
        const double sized = static_cast<double>(sum) * 1.2 + 300;
        const int32_t size = sized > 0x7ffffff0 ? 0x7ffffff0 : static_cast<int32_t>(sized);
        char *out = static_cast<char *>(wxmmMallocF(params->memCtx, size, nullptr, WXMM_COMMENT));
        if (!out) return ASYNC_STATE_DONE;
        for (int32_t i = 0; i < c->expected; ++i)
            if (!c->answers[i]) c->answers[i] = const_cast<char *>("");
        const int ok = c->version == 2 ? _VIZ_assemble_result_detail(c->memCtx, c->answers, c->expected, out, size)
                                       : _VIZ_assemble_result_summary(c->memCtx, c->answers, c->expected, out, size);
        if (ok) params->resultText = out;
        return ASYNC_STATE_DONE;
    }
    default:
        return ASYNC_STATE_DONE;
    }
}

int wxvbct_gp_Invalidate(wxivInvParamsT *params)
{
    if (gp_get_subscriber_total() <= 0) return 1;
    auto *b = static_cast<x_GpBlockT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_GpBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!b) return 0;
    wxvbctCoordT *c = &b->coord;
    c->memCtx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    c->ownIndex = -1;
    c->params = params;
    c->version = params->keyList ? params->keyList->version : 2;
    if (!c->memCtx || !wxvbctCreateRequest(c)) {
        if (c->memCtx) wxmmFreeCtxF(c->memCtx, 0, WXMM_COMMENT);
        wxmmFreeF(b, WXMM_COMMENT);
        return 0;
    }
    // The request may end before the fiber runs: nothing of it is kept.
    c->params = nullptr;
    (void)Async_StartFiberWithFreeFunc(FiberTypeInvalidateDocument, wxvbctInv_x, &b->fiber, c, wxvbct_gp_FreeInv_x, c);
    return 1;
}

int wxvbctInvalidate(wxivInvParamsT *params, const char *ownAnswer, int32_t ownLen, int32_t version)
{
    const int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    const int32_t own = globalClusterParameters ? globalClusterParameters->ownIndex : -1;
    if (count < 2 || own < 0 || own >= count || !Async_GetCurrentFiber()) return 0;
    auto *c = static_cast<wxvbctCoordT *>(
        wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxvbctCoordT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!c) return 0;
    c->memCtx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    if (!c->memCtx) return 0;
    c->ownIndex = own;
    c->params = params;
    if (!wxvbctCreateRequest(c)) {
        wxmmFreeCtxF(c->memCtx, 0, WXMM_COMMENT);
        c->memCtx = nullptr;
        return 0;
    }
    c->expected = count;
    c->version = version;
    c->answers = static_cast<char **>(
        wxmmMallocF(c->memCtx, wxmmRequestArrayLen(static_cast<uint64_t>(count), sizeof(char *)), &initValZero_wxmmg, WXMM_COMMENT));
    c->answerLens = static_cast<int32_t *>(
        wxmmMallocF(c->memCtx, wxmmRequestArrayLen(static_cast<uint64_t>(count), sizeof(int32_t)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!c->answers || !c->answerLens) {
        wxmmFreeCtxF(c->memCtx, 0, WXMM_COMMENT);
        c->memCtx = nullptr;
        return 0;
    }
    c->answers[own] = const_cast<char *>(ownAnswer ? ownAnswer : "");
    c->answerLens[own] = ownLen;
    c->finishedCount = 1;
    (void)Async_FiberDoCallWithFreeFunc(wxvbctInv_x, c, wxvbctCoordCleanUp);
    return 1;
}

int VIZ11CompareChecksum(int check, const wxivInvParamsT *params)
{
    const int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    if (!check || count < 2 || !params || params->iccKind != C_Inv) return 1;
    const char *p = params->iccFields;
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t v = 0;
    uint32_t d = 0;
    while (*p >= '0' && *p <= '9') {
        if (++d > 10) return 0;
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    if (!d || v > UINT32_MAX) return 0;
    const uint32_t sum = globalCfg.cluster ? globalCfg.cluster->configChecksum : 0;
    return static_cast<uint32_t>(v) == sum;
}
