// SSL connections: becoming SSL, the handshake driven by the NetUser
// thread's socket events, the raw receive buffer that the toolkit reads
// through its transport callbacks, the SSL slots of the transport vector
// (send, receive, disconnect, close) and the peer's certificate.
//
// Everything here runs on the NetUser thread of the connection's user;
// only the allocations through the context take the context's mutex.
#include <cstring>

#include "logging/wxlg.h"
#include "net/wxnet_int.h"

static_assert(sizeof(wxnetsslConT) <= WXNETSSL_CON_BLOCK - WXNETSSL_RAW_SIZE, "header fits before the raw buffer");

namespace {

uint8_t *x_Raw(wxnetsslConT *sc) { return reinterpret_cast<uint8_t *>(sc) + (WXNETSSL_CON_BLOCK - WXNETSSL_RAW_SIZE); }

const wxnettpOpsT *x_Saved(const wxnetsslConT *sc) { return static_cast<const wxnettpOpsT *>(sc->savedTp); }

void x_HsLog(wxnetiConT *con, const wxnetErrT *err, uint32_t status, const char *text)
{
    wxnetiIoLog(con, err, WXLG_IOOP_SSLHSHK, status, text);
}

void *x_Alloc(wxnetsslCtxT *ctx, size_t n)
{
    qkMemBlkT b{n, nullptr};
    (void)wxnetsslAllocCB(&b, ctx);
    return b.ptr;
}

void x_Free(wxnetsslCtxT *ctx, void *p)
{
    if (!p) return;
    qkMemBlkT b{0, p};
    (void)wxnetsslFreeCB(&b, ctx);
}

// The handshake's time-outs end with it: a late one must not fail the
// first receive or send of the established connection.
// The details of the peer's certificate.
void wxnetsslRetrieveCertInfo(wxnetsslCtxT *ctx, wxnetsslConT *sc, const qkCertT *cert)
{
    qktCtxT *t = ctx->tctx;
    (void)qktGetIssuerName(t, cert, &sc->issuer, &sc->issuerLen);
    (void)qktGetSubjectName(t, cert, &sc->subject, &sc->subjectLen);
    qkTextT v{nullptr, 0};
    if (qktGetVersion(t, cert, &v) == 0) {
        sc->version = const_cast<char *>(v.text);
        sc->versionLen = v.len;
    }
    (void)qktGetSerialNumber(t, cert, &sc->serial, &sc->serialLen);
    (void)qktGetValidDate(t, cert, &sc->validFrom, &sc->validTo);
    uint32_t pv = 0;
    (void)qkosgpc_GetProtocolVer(sc->tcon, &pv);
    const char *pt = pv == 769 ? "TLSv1" : pv == 2 ? "SSLv2" : pv == 768 ? "SSLv3" : "UNKNOWN";
    sc->protocol = static_cast<char *>(x_Alloc(ctx, 16));
    sc->protocolLen = static_cast<uint32_t>(strlen(pt));
    memcpy(sc->protocol, pt, sc->protocolLen + 1);
    uint16_t suite = 0;
    if (qkosgnc_GetNegotiatedCipher(sc->tcon, &suite) == 0) {
        sc->cipher = suite;
        const char *name = nullptr;
        if (qkosCipherSpecToStr(sc->tcon, suite, &name) == 0) sc->cipherName = name;
        else wxnetTrace("wxnetsslRetrieveCertInfo: no name for suite %u\n", static_cast<unsigned>(suite));
    }
    wxnetsslGetKeySize(sc->cipher, &sc->useKeySize, &sc->algKeySize, &sc->exportFlag);
}

// The peer's certificate of an accepted connection.
void wxnetsslSetCerts(wxnetsslCtxT *ctx, wxnetsslConT *sc)
{
    qkPeerCredT pc{nullptr};
    if (qkosGetPeerCredential(sc->tcon, &pc) != 0 || !pc.cert) return;
    if (ctx->flags & WXNETSSL_CF_DETAILS) wxnetsslRetrieveCertInfo(ctx, sc, pc.cert);
    if (qktGetBase64Cert(ctx->tctx, pc.cert, &sc->b64Cert, &sc->b64CertLen) == 0 && (ctx->flags & WXNETSSL_CF_CHAIN))
        (void)qkosGetBase64CertChain(sc->tcon, &sc->chainCnt, &sc->chain);
    qkosDestroyCredential(sc->tcon, &pc);
}

void x_FreeCerts(wxnetsslCtxT *ctx, wxnetsslConT *sc)
{
    qktCtxT *t = ctx->tctx;
    if (ctx->flags & WXNETSSL_CF_DETAILS) {
        qkumfree(t, sc->issuer);
        qkumfree(t, sc->subject);
        qkumfree(t, sc->serial);
        qkTextT v{sc->version, sc->versionLen};
        if (v.text) qktGenericDestroy(t, &v);
        x_Free(ctx, sc->protocol);
    }
    qkumfree(t, sc->b64Cert);
    if (sc->chain) qktiFBL_Free_B64Cert_List(t, sc->chain, sc->chainCnt);
    sc->issuer = sc->subject = sc->version = sc->protocol = sc->b64Cert = nullptr;
    sc->serial = nullptr;
    sc->chain = nullptr;
}

// The end of a close or disconnect: the certificates and the toolkit's
// context go, the connection is plain TCP again, and its owner hears of
// the end as the record's state says.  st is the socket close's status.
uint32_t wxnetsslCloseComp(wxnettpT *tp, wxnetiConT *con, int closeSock, wxnetErrT *err, const wxnetErrT *why,
                           uint32_t st)
{
    wxnetsslConT *sc = con->sslCon;
    wxnetsslCtxT *ctx = con->ssl;
    const wxnettpOpsT *saved = x_Saved(sc);
    x_FreeCerts(ctx, sc);
    (void)qkos_Destroy_Ctx(ctx->env, &sc->tcon);
    con->tp = saved;
    con->sslCon = nullptr;
    // Published last: the owner's send and receive calls test it on the
    // MainService thread and take the direct road through con->tp once it
    // is clear (an abort ends SSL on the NetUser thread at any time).
    std::atomic_ref<wxnetsslCtxT *>(con->ssl).store(nullptr, std::memory_order_release);
    const uint32_t state = sc->state;
    wxnetConnCompCb cb = sc->cb;
    void *cbData = sc->cbData;
    x_Free(ctx, sc);
    if (state & WXNETSSL_CS_FAILED) {
        // The socket is gone: it leaves the poll set before its number can
        // be reused by another socket.
        wxnetiUsrThrT *utg = con->utg;
        if ((con->flags.load() & WXNET_CF_EPREG) && utg && utg->ep) {
            wxnetepp->Rmv(utg->ep, con);
            con->flags.fetch_and(~WXNET_CF_EPREG);
        }
        con->EVW = 0;
        if (cb) {
            wxnetErrT e = why ? *why : con->err;
            cb(con, &e, cbData);
        } else {
            wxnetiCloseHandler(utg, con);
        }
        return st;
    }
    if (!(state & WXNETSSL_CS_ESTABLISHED) && cb) {
        // A connect or switch whose handshake the owner ended: its
        // completion still comes, with the reason.
        wxnetErrT e = con->err;
        if (e.pri == 0) {
            e.cmd = WXNET_CMD_HANDSHAKE;
            e.pri = WXNET_ABORTED;
        }
        cb(con, &e, cbData);
    }
    if (!closeSock && (con->flags.load() & WXNET_CF_SOCKOPEN)) st = con->tp->Dscn(tp, con, 0, err);
    return st;
}

// The close of an SSL connection (closeSock: the close slot; else the
// disconnect slot).  The connection is plain TCP again afterwards.  why:
// the failure of set-up or handshake that the owner hears of.
uint32_t x_Close(wxnettpT *tp, wxnetiConT *con, uint32_t how, int closeSock, wxnetErrT *err,
                 const wxnetErrT *why = nullptr)
{
    wxnetsslConT *sc = con->sslCon;
    wxnetsslCtxT *ctx = con->ssl;
    wxnetErrT scratch;
    memset(&scratch, 0, sizeof scratch);
    if (!err) err = &scratch;
    if (!sc || !ctx) {
        con->tp = &wxnettcpv;
        return closeSock ? wxnettcpv.Clos(tp, con, how, err) : wxnettcpv.Dscn(tp, con, 0, err);
    }
    // 1.
    sc->state |= WXNETSSL_CS_CLOSING;
    if (how == 0 && (sc->state & WXNETSSL_CS_ESTABLISHED) && !(sc->state & WXNETSSL_CS_FAILED))
        (void)qkos_Close(sc->tcon);
    // 2.
    if (sc->rxDesc) {
        wxnetiOpRel(sc->rxDesc);
        sc->rxDesc = nullptr;
    }
    // 3.
    const wxnettpOpsT *saved = x_Saved(sc);
    uint32_t st = 0;
    if (closeSock) {
        if (con->flags.load() & WXNET_CF_SOCKOPEN) {
            st = saved->Clos(tp, con, how, err);
            con->flags.fetch_and(~WXNET_CF_SOCKOPEN);
            con->sock = -1;
            wxnetiIoLog(con, err, WXLG_IOOP_CLOSE, st, nullptr);
        }
    }
    // 4.
    return wxnetsslCloseComp(tp, con, closeSock, err, why, st);
}

// A failure of set-up or handshake: recorded, logged, and the connection
// closed abortively.
void x_Fail(wxnetiUsrThrT *utg, wxnetiConT *con, uint32_t cmd, uint32_t code, int handshake)
{
    wxnetsslConT *sc = con->sslCon;
    wxnetErrT e;
    memset(&e, 0, sizeof e);
    e.cmd = cmd;
    e.pri = WXNET_SSL_ERROR;
    e.gen = code;
    wxnetiSetError(con, cmd, &e);
    sc->state |= WXNETSSL_CS_FAILED;
    x_HsLog(con, &e, WXNET_SSL_ERROR, "Failed");
    // Reported before the close: the close may hand the connection back.
    if (handshake) wxlgReport_Inform(11904, wxlgModSecurity, wxlgSevError, static_cast<int>(code));
    wxnetsslNetErrMsg(code, con, &e);
    wxnetErrT ce;
    memset(&ce, 0, sizeof ce);
    (void)x_Close(utg->tp, con, 1, 1, &ce, &e);
}

// One handshake step.
void wxnetsslHandshake(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetsslConT *sc = con->sslCon;
    wxnetsslCtxT *ctx = con->ssl;
    // 1.
    const uint32_t code = qkos_Handshake(sc->tcon, &ctx->cred);
    // 2.
    if (code == 0) {
        sc->state |= WXNETSSL_CS_ESTABLISHED;
        sc->state &= ~(WXNETSSL_CS_WANTREAD | WXNETSSL_CS_WANTWRITE);
        x_HsLog(con, &con->err, 0, "Complete");
        if (sc->cb) {
            wxnetConnCompCb cb = sc->cb;
            void *data = sc->cbData;
            sc->cb = nullptr;
            sc->cbData = nullptr;
            wxnetErrT z;
            memset(&z, 0, sizeof z);
            cb(con, &z, data);
            return;
        }
        if (ctx->tctx && ctx->persona) wxnetsslSetCerts(ctx, sc);
        wxnetiConT *lead = con->listener ? wxnetiLeaderOf(con->listener) : nullptr;
        if (lead && lead->acceptCb) lead->acceptCb(lead, con, lead->acceptData);
        return;
    }
    // 3.
    if (code == QK_WOULD_BLOCK) {
        if (sc->state & WXNETSSL_CS_WANTWRITE) {
            x_HsLog(con, &con->err, 0, "Wait for write");
            con->EVW |= WXNET_EV_WRITE;
            wxnetepp->Set(utg->ep, con, con->EVW & ~con->EVM);
            if (ctx->hsTimeout) wxnetepp->Tmr(utg->ep, con, WXNET_EV_WTMO, ctx->hsTimeout);
        } else if (sc->state & WXNETSSL_CS_WANTREAD) {
            x_HsLog(con, &con->err, 0, "Wait for read");
            if (con->EVP & 1u) {
                wxnetsslEvtRecv(utg, con);
                return;
            }
            wxnetiUnmuteRead(utg, con);
            if (ctx->hsTimeout && !(con->EVW & WXNET_EV_RTMO)) {
                con->EVW |= WXNET_EV_RTMO;
                wxnetepp->Tmr(utg->ep, con, WXNET_EV_RTMO, ctx->hsTimeout);
            }
        } else {
            x_HsLog(con, &con->err, 0, "Unknown wait");
        }
        return;
    }
    // 4.
    x_Fail(utg, con, WXNET_CMD_HANDSHAKE, code, 1);
}

}  // namespace

// ---- becoming SSL ------------------------------------------------------------------

void wxnetsslNewCon(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetConnCompCb cb, void *cbData)
{
    wxnetsslCtxT *ctx = con->ssl;
    // 1.
    wxnetsslConT *sc = static_cast<wxnetsslConT *>(x_Alloc(ctx, WXNETSSL_CON_BLOCK));
    memset(static_cast<void *>(sc), 0, sizeof *sc);
    con->sslCon = sc;
    sc->cb = cb;
    sc->cbData = cbData;
    // 2.
    wxnetOpT *d = wxnetiOpGet();
    d->code = wxnetOpSslRxBuf;
    d->state = 1;
    d->utg = utg;
    d->con = con;
    d->u.recv.kind = 2;
    d->u.recv.buf = x_Raw(sc);
    d->u.recv.size = WXNETSSL_RAW_SIZE;
    d->u.recv.len = 0;
    sc->rxDesc = d;
    sc->rdOff = 0;
    // 3.
    sc->savedTp = con->tp;
    // 4.
    uint32_t code = wxnetsslConCreate(ctx->env, &sc->tcon, con, ctx);
    if (code == 0 && !(ctx->flags & WXNETSSL_CF_SERVER)) {
        // The server must prove the name that was connected to: the host
        // text of the address list, else the numeric address.
        const char *host = (con->addrList && con->addrList->host && con->addrList->host[0]) ? con->addrList->host
                                                                                              : con->remoteText;
        code = host && host[0] ? qkos_SetPeerName(sc->tcon, host) : static_cast<uint32_t>(QK_ERR_BADPARAM);
        if (code != 0) wxlgReport_Inform(11901, wxlgModSecurity, wxlgSevAlert, static_cast<int>(code));
    }
    // 5.
    if (code == 0) {
        con->tp = wxnetsslv;
        // A connection that joined the port as plain TCP (an accepted one
        // is added before it is handed over, a switched one long before)
        // is watched as an SSL one from here on: the toolkit reads the
        // socket in its own portions and keeps what it decrypted, so
        // neither an edge nor the transfer passes' record of an emptied
        // socket tells whether there is more to do.  An edge-triggered
        // handshake would go round without waiting, renewing its own
        // time-out each time.
        if (con->flags.load() & WXNET_CF_EPREG) wxnetepp->Set(utg->ep, con, con->EVW & ~con->EVM);
        x_HsLog(con, &con->err, 0, "Start");
        wxnetsslHandshake(utg, con);
        return;
    }
    // 6.
    x_Fail(utg, con, WXNET_CMD_OTHER, code, 0);
}

// ---- socket events -------------------------------------------------------------------

void wxnetsslEvtRecv(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetsslConT *sc = con->sslCon;
    if (!sc) {
        wxnetiEvtRecv(utg, con);
        return;
    }
    // 1.
    sc->state &= ~WXNETSSL_CS_WANTREAD;
    wxnetOpT *d = sc->rxDesc;
    const uint32_t fill = d->u.recv.len;
    if (fill >= WXNETSSL_RAW_SIZE) {
        // 2.
        wxnetiMuteRead(utg, con);
    } else {
        // 3.
        con->EVP &= ~1u;
        uint32_t got = 0;
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        const uint32_t st =
            x_Saved(sc)->Recv(utg->tp, con, x_Raw(sc) + fill, WXNETSSL_RAW_SIZE - fill, nullptr, &got, &e);
        if (got > 0) {
            d->u.recv.len = fill + got;
            con->EVP |= 1u;
            wxnetiIoLogData(con, &e, WXLG_IOOP_SSLRECV, st, nullptr, got);
        } else if (st != WXNET_WOULD_BLOCK) {
            con->EVP |= 1u;
            e.cmd = WXNET_CMD_RECV;
            e.pri = WXNET_CLOSED;
            wxnetiSetError(con, WXNET_CMD_RECV, &e);
            wxnetiIoLogData(con, &e, WXLG_IOOP_SSLRECV, WXNET_CLOSED, nullptr, 0);
        }
    }
    // 4.
    if (sc->state & WXNETSSL_CS_ESTABLISHED) wxnetiEvtRecv(utg, con);
    else wxnetsslHandshake(utg, con);
}

void wxnetsslEvtSend(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetsslConT *sc = con->sslCon;
    if (!sc) {
        wxnetiEvtSend(utg, con);
        return;
    }
    sc->state &= ~WXNETSSL_CS_WANTWRITE;
    if (sc->state & WXNETSSL_CS_ESTABLISHED) wxnetiEvtSend(utg, con);
    else wxnetsslHandshake(utg, con);
}

void wxnetsslRecvTim(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetsslConT *sc = con->sslCon;
    if (!sc || (sc->state & WXNETSSL_CS_ESTABLISHED)) {
        // The receive pass itself turns the time-out into status 4 for the
        // waiting receive, as on a plain connection.
        wxnetiEvtRecv(utg, con);
        return;
    }
    wxnetErrT e;
    memset(&e, 0, sizeof e);
    e.cmd = WXNET_CMD_RECV;
    e.pri = WXNET_TIMEOUT;
    wxnetiSetError(con, WXNET_CMD_RECV, &e);
    wxnetsslHandshake(utg, con);
}

// ---- transport callbacks ---------------------------------------------------------------

int32_t wxnetsslReadCB(uint32_t size, void *buf, uint32_t *count, void *arg)
{
    wxnetiConT *con = static_cast<wxnetiConT *>(arg);
    wxnetsslConT *sc = con->sslCon;
    *count = 0;
    wxnetOpT *d = sc->rxDesc;
    const uint32_t fill = d ? d->u.recv.len : 0;
    // 1.
    if (sc->rdOff < fill) {
        const uint32_t unread = fill - sc->rdOff;
        const uint32_t n = size < unread ? size : unread;
        memcpy(buf, x_Raw(sc) + sc->rdOff, n);
        if (n < unread) {
            sc->rdOff += n;
        } else {
            sc->rdOff = 0;
            d->u.recv.len = 0;
        }
        *count = n;
        return QK_CB_OK;
    }
    // 2.
    if (con->err.pri != 0) {
        wxnetiIoLogData(con, &con->err, WXLG_IOOP_SSLRECV, con->err.pri, nullptr, 0);
        return wxnetsslMapSslErr(con->err.pri);
    }
    sc->state |= WXNETSSL_CS_WANTREAD;
    return QK_CB_WOULDBLOCK;
}

int32_t wxnetsslWriteCB(uint32_t size, const void *data, uint32_t *count, void *arg)
{
    wxnetiConT *con = static_cast<wxnetiConT *>(arg);
    wxnetsslConT *sc = con->sslCon;
    uint32_t sent = 0;
    wxnetErrT e;
    memset(&e, 0, sizeof e);
    uint32_t st = x_Saved(sc)->Send(con->utg->tp, con, data, size, nullptr, &sent, &e);
    *count = sent;
    if (st == 0) {
        if (sent > 0) wxnetiIoLogData(con, &e, WXLG_IOOP_SSLSEND, 0, nullptr, sent);
        return QK_CB_OK;
    }
    if (st == WXNET_WOULD_BLOCK) {
        if (con->EVP & 0x40u) st = WXNET_TIMEOUT;
        else sc->state |= WXNETSSL_CS_WANTWRITE;
    }
    wxnetiIoLogData(con, &e, WXLG_IOOP_SSLSEND, st, nullptr, sent);
    return wxnetsslMapSslErr(st);
}

// ---- transport vector slots ------------------------------------------------------------

uint32_t wxnetsslSend(wxnettpT *, wxnetiConT *, const void *, uint32_t, wxnetOpT *, uint32_t *sent, wxnetErrT *err)
{
    // Data goes over SSL by vector sends only.
    if (sent) *sent = 0;
    if (err) memset(err, 0, sizeof *err);
    return 8;
}

uint32_t wxnetsslRecv(wxnettpT *, wxnetiConT *con, void *buf, uint32_t size, wxnetOpT *, uint32_t *len,
                      wxnetErrT *err)
{
    *len = 0;
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    wxnetsslConT *sc = con->sslCon;
    uint32_t total = 0;
    uint32_t code = 0;
    // Records are read until the buffer is full or the toolkit has nothing
    // more: what it holds would otherwise wait for a socket event that the
    // drained socket no longer gives.
    while (total < size) {
        uint32_t n = size - total;
        code = qkos_Read(sc->tcon, static_cast<char *>(buf) + total, &n);
        total += n;
        if (code != 0 || n == 0) break;
    }
    if (total > 0) {
        *len = total;
        return 0;
    }
    if (code == QK_WOULD_BLOCK || code == 0) return WXNET_WOULD_BLOCK;
    const uint32_t st = wxnetsslMapNzError(code, err);
    err->cmd = WXNET_CMD_RECV;
    err->pri = st;
    wxnetiSetError(con, WXNET_CMD_RECV, err);
    return st;
}

uint32_t wxnetsslRecvA(wxnettpT *tp, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err)
{
    const uint32_t st = wxnetsslRecv(tp, con, op->u.recv.buf, op->u.recv.size, op, &op->u.recv.len, err);
    wxnetepT *ep = con->utg ? con->utg->ep : nullptr;
    if (st == WXNET_WOULD_BLOCK) {
        if (!(con->EVW & WXNET_EV_RTMO) && op->u.recv.timeout && ep) {
            con->EVW |= WXNET_EV_RTMO;
            wxnetepp->Tmr(ep, con, WXNET_EV_RTMO, op->u.recv.timeout);
        }
    } else if (con->EVW & WXNET_EV_RTMO) {
        if (ep) wxnetepp->Tmr(ep, con, WXNET_EV_RTMO, 0);
        con->EVW &= ~WXNET_EV_RTMO;
    }
    return st;
}

uint32_t wxnetsslSendv(wxnettpT *, wxnetiConT *con, const struct iovec *iov, uint32_t cnt, wxnetOpT *op,
                       uint32_t *written, wxnetErrT *err)
{
    // 1.
    *written = 0;
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    wxnetsslConT *sc = con->sslCon;
    // What the toolkit took of this send stays taken: the next call goes
    // on behind it.
    if (sc->sndOp != op || !op) {
        sc->sndOp = op;
        sc->sndHanded = 0;
    }
    uint64_t total64 = 0;
    for (uint32_t i = 0; i < cnt; ++i) total64 += iov[i].iov_len;
    const uint32_t total = static_cast<uint32_t>(total64);
    // 2.
    uint32_t code = 0;
    while (sc->sndHanded < total) {
        uint32_t i = 0;
        uint32_t off = sc->sndHanded;
        while (i < cnt && off >= iov[i].iov_len) {
            off -= static_cast<uint32_t>(iov[i].iov_len);
            ++i;
        }
        uint32_t n = static_cast<uint32_t>(iov[i].iov_len) - off;
        code = qkos_Write(sc->tcon, static_cast<const char *>(iov[i].iov_base) + off, &n);
        if (code == 0 || code == QK_WOULD_BLOCK) sc->sndHanded += n;
        if (code == 0 && n == 0) code = QK_WOULD_BLOCK;
        if (code != 0) break;
    }
    // 3.
    if (sc->sndHanded >= total && (code == 0 || code == QK_WOULD_BLOCK)) code = qkos_ServiceWriteQueue(sc->tcon);
    // 4.
    if (code == 0) {
        *written = sc->sndHanded;
        sc->sndOp = nullptr;
        sc->sndHanded = 0;
        return 0;
    }
    const uint32_t st = wxnetsslMapNzError(code, err);
    if (st != WXNET_WOULD_BLOCK) {
        sc->sndOp = nullptr;
        sc->sndHanded = 0;
    }
    return st;
}

uint32_t wxnetsslSendvA(wxnettpT *tp, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err)
{
    uint32_t written = 0;
    const uint32_t st = wxnetsslSendv(tp, con, op->u.send.iov, op->u.send.iovCnt, op, &written, err);
    op->u.send.done += written;
    return st;
}

uint32_t wxnetsslDisc(wxnettpT *tp, wxnetiConT *con, uint32_t, wxnetErrT *err)
{
    return x_Close(tp, con, 0, 0, err);
}

uint32_t wxnetsslClose(wxnettpT *tp, wxnetiConT *con, uint32_t how, wxnetErrT *err)
{
    return x_Close(tp, con, how, 1, err);
}

// ---- key sizes ------------------------------------------------------------------------------

void wxnetsslGetKeySize(uint16_t suite, int32_t *useKey, int32_t *algKey, int32_t *exportFlag)
{
    int32_t u = 0, a = 0, x = 1;
    switch (suite) {
    case 3: case 23:                 u = 40;  a = 128; x = 1; break;
    case 4: case 5: case 24: case 47: u = 128; a = 128; x = 0; break;
    case 8: case 25:                 u = 40;  a = 56;  x = 1; break;
    case 9: case 26:                 u = 56;  a = 56;  x = 0; break;
    case 10: case 27:                u = 168; a = 168; x = 0; break;
    case 53:                         u = 256; a = 256; x = 0; break;
    default:                         break;
    }
    *useKey = u;
    *algKey = a;
    *exportFlag = x;
}
