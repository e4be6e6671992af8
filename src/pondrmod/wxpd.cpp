// The conferencing hand-off in the connection fiber: the wait for the
// client's 'X', the identification packet, and the dispatcher task that
// hands the client socket to a communication process.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_version.h"
#include "wxpd.h"

const char vv_ZebVersion[] = WXUT_RELEASE_TEXT;

namespace {

const char kModule[] = " mod_pondra/redirect: 2.0";

// The packet, built once by the MainService thread and only read after.
char     x_Packet[2 + 243 + 10];
uint32_t x_PacketLen = 0;

// Set by the start: 0 when the registration directory may not be trusted.
int x_DirOk = 1;

enum : int32_t { kDone = ASYNC_STATE_DONE };

// The sub-frame's states.
enum : int32_t { S_WAITX = 0, S_GOTX = 1, S_CHECKX = 2, S_SEND = 3, S_SENT = 4, S_TASK = 5 };

struct x_TaskArgT {
    wxpdConnT *pd;
};

const XMLCfg_PondrModuleT *x_Cfg()
{
    const XMLCfg_PondrModuleT *m = globalCfg.pondrModule;
    if (!m || !m->enabled || !m->config || !m->config->url || !m->config->mxPath) return nullptr;
    return m;
}

}  // namespace

int wxpdEnabled(void) { return x_Cfg() != nullptr; }

const char *wxpdPrefix(void)
{
    const XMLCfg_PondrModuleT *m = x_Cfg();
    return m ? m->config->url : nullptr;
}

int wxpdInit(void)
{
    const XMLCfg_PondrModuleT *m = x_Cfg();
    x_DirOk = 1;
    if (!m) return 1;
    if (!wxpdDirTrusted(m->config->mxPath)) {
        // Another user could register in it and be handed the clients'
        // connections: no hand-off is made until it is mended.
        x_DirOk = 0;
        wxlgReport_Inform(12902, wxlgModPondrmod, wxlgSevAlert, m->config->mxPath);
        return 0;
    }
    return 1;
}

void wxpdConnInit(wxpdConnT *pd, wxnetiConT *con, const char *uri, uint32_t uriLen, const char *kept,
                  uint32_t keptLen)
{
    memset(pd, 0, sizeof *pd);
    pd->magic = WXPD_CONN_MAGIC;
    pd->con = con;
    pd->uri = uri;
    pd->uriLen = uriLen;
    pd->rcvBuf = kept;
    pd->keptBytes = keptLen;
    const XMLCfg_PondrModuleT *m = x_Cfg();
    pd->mxPath = (m && x_DirOk) ? m->config->mxPath : nullptr;
    pd->recvTimeout = globalCfg.netInfo ? globalCfg.netInfo->clientRecvTimeout : 0;
    pd->sendTimeout = globalCfg.netInfo ? globalCfg.netInfo->clientSendTimeout : 0;
}

const char *wxpdPrepareReplyProtocolString(uint32_t *len)
{
    if (x_PacketLen == 0) {
        char text[128 + sizeof kModule];
        snprintf(text, sizeof text, "%s%s%s", vv_ServerName, vv_ZebVersion, kModule);
        uint32_t l = static_cast<uint32_t>(strlen(text));
        rdpa_uni_req_reply(text, &l, 0, x_Packet);
        x_PacketLen = l;
    }
    *len = x_PacketLen;
    return x_Packet;
}

uint32_t wxpdHandoffDescSendRes(wxpdConnT *pd)
{
    uint32_t len = 0;
    const char *pkt = wxpdPrepareReplyProtocolString(&len);
    pd->packetLen = static_cast<uint16_t>(len);
    pd->lastCount = 0;
    const uint32_t rc = wxnetfbSend(pd->con, pkt, len, pd->sendTimeout, &pd->lastCount, &pd->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &pd->netErr);
    return S_SENT;
}

int32_t wxpdRegReplyClose(int32_t fd, wxpdHandoffReqT *rec)
{
    if (rec->status != 200) return 0;
    wxpdConnT *pd = rec->conn;
    if (pd && pd->con) {
        // The socket leaves the network layer before this process's copy is
        // closed, so that the layer never polls or closes a descriptor
        // number the system may already have given to another socket.
        wxnetErrT err;
        const int32_t own = wxnetblkDetach(pd->con, &err);
        pd->con = nullptr;
        if (own >= 0) close(own);
        return 0;
    }
    close(fd);
    return 0;
}

int wxpdHandoffDesc_Delegate_thread(void *userData, int)
{
    wxpdConnT *pd = static_cast<x_TaskArgT *>(userData)->pd;
    const int32_t fd = wxnetSocketOf(pd->con);
    int32_t rc;
    wxpdHandoffReqT rec;
    memset(&rec, 0, sizeof rec);
    rec.replyClose = wxpdRegReplyClose;
    rec.packet = wxpdPrepareReplyProtocolString(&rec.packetLen);
    rec.status = 200;
    rec.conn = pd;
    if (fd < 0) {
        rec.status = 500;
        rc = RD_ERR_SOCKET;
    } else {
        // 1.
        wxpdSetSocketBlocking(fd);
        // 3.
        rc = rdhd_handover_socket(pd->mxPath, fd, pd->uri, pd->uriLen, &rec);
    }
    // 4.
    if (rc == 0 && rec.status == 200) {
        wxlgReport_Inform(12908, wxlgModPondrmod, wxlgSevTrace, rec.status);
    } else {
        char buf[48];
        wxlgReport_Inform(12903, wxlgModPondrmod, wxlgSevError, perror_pass_descriptor(rc, buf, sizeof buf));
        const char *dir = pd->mxPath ? pd->mxPath : "";
        if (rc == RD_ERR_NOPROC || rc == RD_ERR_NOPATH) wxlgReport_Inform(12902, wxlgModPondrmod, wxlgSevAlert, dir);
        else if (rc == RD_ERR_NOMATCH) wxlgReport_Inform(12904, wxlgModPondrmod, wxlgSevError, dir);
        else if (rc == RD_ERR_NOPREFIX || rc == RD_ERR_NOPOOL)
            wxlgReport_Inform(12907, wxlgModPondrmod, wxlgSevError);
        if (fd >= 0 && pd->con) wxpdSetSocketNonBlocking(fd);
        if (rc == 0) rec.status = 500;
    }
    // 5.
    switch (rec.status) {
    case 200: pd->handoffStatus = 1; break;
    case 400: pd->handoffStatus = 9; break;
    case 503: pd->handoffStatus = 21; break;
    default:  pd->handoffStatus = 18; break;
    }
    return 0;
}

uint32_t wxpdHandoffDescInThread(wxpdConnT *pd)
{
    x_TaskArgT *a = static_cast<x_TaskArgT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_TaskArgT)), nullptr, WXMM_COMMENT));
    a->pd = pd;
    const int r = Dispatch_QueueTask_Async(wxpdHandoffDesc_Delegate_thread, a);
    // A queued task's block is freed by the Dispatch thread; one run in
    // place is this call's to free.
    if (r != 1) wxmmFreeF(a, WXMM_COMMENT);
    return 0;
}

int32_t wxpdStateBeginHandOffAsync(int32_t state, void **ppArg)
{
    wxpdConnT *pd = static_cast<wxpdConnT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return kDone;
    if (!pd || pd->magic != WXPD_CONN_MAGIC) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        return kDone;
    }
    for (;;) {
        switch (state) {
        case S_WAITX:
        case S_GOTX: {
            if (pd->netErr.pri != 0) {
                // A time-out leaves the connection usable for the answer.
                if (pd->netErr.pri == WXNET_TIMEOUT) memset(&pd->netErr, 0, sizeof pd->netErr);
                pd->xSeen = 0;
                state = S_CHECKX;
                break;
            }
            if (!pd->keptScanned) {
                pd->keptScanned = 1;
                if (pd->keptBytes && memchr(pd->rcvBuf, 'X', pd->keptBytes)) pd->xSeen = 1;
                pd->keptBytes = 0;
            }
            if (pd->xSeen) {
                state = S_CHECKX;
                break;
            }
            if (state == S_GOTX && pd->lastCount == 1 && pd->oneByte == 'X') {
                pd->xSeen = 1;
                state = S_CHECKX;
                break;
            }
            // Other bytes are dropped one at a time.
            void *buf = &pd->oneByte;
            pd->oneByte = 0;
            pd->lastCount = 0;
            const uint32_t rc = wxnetfbRecv(pd->con, &buf, 1, pd->recvTimeout, &pd->lastCount, &pd->netErr);
            (void)wxnetfbKeepResult(rc, WXNET_CMD_RECV, &pd->netErr);
            // A receive that gave nothing without an error (the end of the
            // stream) ends the wait too.
            if (rc == 0 && pd->lastCount == 0 && pd->netErr.pri == 0) pd->netErr.pri = WXNET_CLOSED;
            return S_GOTX;
        }
        case S_CHECKX:
            if (!pd->xSeen) {
                wxlgReport_Inform(12900, wxlgModPondrmod, wxlgSevError);
                pd->handoffStatus = 21;
                return kDone;
            }
            state = S_SEND;
            break;
        case S_SEND:
            return static_cast<int32_t>(wxpdHandoffDescSendRes(pd));
        case S_SENT:
            if (pd->lastCount != pd->packetLen) {
                wxlgReport_Inform(12901, wxlgModPondrmod, wxlgSevError);
                pd->handoffStatus = 21;
                return kDone;
            }
            state = S_TASK;
            break;
        case S_TASK:
            if (wxpdHandoffDescInThread(pd) != 0) pd->handoffStatus = 18;
            return kDone;
        default:
            wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
            return kDone;
        }
    }
}
