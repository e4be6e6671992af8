// libFuzzer target of the administration server's request-body states
// and its keep-alive decision.  The first byte picks the road and the cut:
// its low bit 0 reads the rest as a body after a head whose framing the
// second byte picks (counted with the length the third byte gives, or
// chunked), fed whole and again in parts of the size the first byte's
// upper bits give, and the outcomes must agree; 1 parses the rest as a
// request head and asks the keep-alive decision about it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/xmlcfg.h"
#include "frontend/resp/admfe.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/admmm.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

using namespace marlposta;

namespace {
XMLCfg_SecurityT g_sec;
XMLCfg_NetInfoT  g_net;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 512;
    g_sec.maxTotalHeaderSize = 4096;
    globalCfg.security = &g_sec;
    memset(&g_net, 0, sizeof g_net);
    g_net.keepAliveTimeout = 5;
    globalCfg.netInfo = &g_net;
    globalCfg.docBufferSize = 128;
    globalCfg.smallDocBufferSize = 64;
    wxhtresInit();
}

struct x_Feed {
    std::string rest;
    size_t      part = 1;
    char       *buf = nullptr;
    uint32_t    size = 0;
    int32_t    *status = nullptr;
    int         pending = 0;
};

int x_Recv(void *c, char *buf, uint32_t size, int32_t *status)
{
    auto *f = static_cast<x_Feed *>(c);
    f->buf = buf;
    f->size = size;
    f->status = status;
    f->pending = 1;
    return 1;
}

struct x_Outcome {
    int32_t     state;
    uint32_t    status;
    std::string body;
    std::string left;
};

x_Outcome x_RunBody(const std::string &head, const std::string &bytes, size_t part)
{
    x_Outcome o{0, 0, {}, {}};
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    uint32_t n = static_cast<uint32_t>(head.size());
    if (wxhtreqFromBuffer(req, head.data(), &n) != wxhtOK) abort();
    wxhtlclT *lcl = wxhtresNewLocalHeaders(ctx);
    wxfeRespReqT r{};
    r.memCtx = ctx;
    r.request = req;
    r.localHeaders = &lcl;
    std::vector<char> recvBuf(512 + 2048);
    x_Feed feed;
    feed.part = part;
    // As much as fits comes with the head; the rest arrives in parts.
    size_t first = bytes.size() < part ? bytes.size() : part;
    if (first > recvBuf.size()) first = recvBuf.size();
    feed.rest = bytes.substr(first);
    wxfeBodyT b{};
    b.req = &r;
    b.pRecvBuf = recvBuf.data();
    b.recvBufSize = static_cast<uint32_t>(recvBuf.size());
    memcpy(b.pRecvBuf, bytes.data(), first);
    b.nBuffered = static_cast<uint32_t>(first);
    b.nStatus = 1;
    b.recv = x_Recv;
    b.recvConn = &feed;
    b.maxBody = 4096;
    int32_t state = Serv_HandleConn_DoSentContinue(&b);
    while (feed.pending) {
        feed.pending = 0;
        size_t take = feed.rest.size() < feed.part ? feed.rest.size() : feed.part;
        if (take > feed.size) take = feed.size;
        memcpy(feed.buf, feed.rest.data(), take);
        feed.rest.erase(0, take);
        *feed.status = static_cast<int32_t>(take);
        switch (state) {
        case wxfeStGetChunkedBody: state = Serv_HandleConn_DoGetChunkedBody(&b); break;
        case wxfeStGetNextChunk: state = Serv_HandleConn_DoGetNextChunk(&b); break;
        case wxfeStGetEntityHeaders: state = Serv_HandleConn_DoGetEntityHeaders(&b); break;
        case wxfeStGetEntityBody: state = Serv_HandleConn_DoGetEntityBody(&b); break;
        default: abort();
        }
    }
    o.state = state;
    if (state == wxfeStDoneReceiveRequest) {
        for (const wxfeBodyBufT *p = b.attached; p && o.body.size() < b.attachedLen; p = p->next)
            o.body.append(p->data, static_cast<size_t>(p->length));
        if (o.body.size() < b.attachedLen) abort();
        o.body.resize(b.attachedLen);
        if (b.attachedLen > b.maxBody) abort();
        o.left.assign(b.pRecvBuf, b.nBuffered);
    } else if (state == wxfeStMakeDecisionFromResponseHeaders) {
        if (!r.pLocalBufferList) abort();
        o.status = wxhtresGetStatusCode(r.pLocalBufferList->response);
    } else if (state != wxfeStCleanupRequestError) {
        abort();
    }
    if (r.pLocalBufferList) (void)Cache_ReleaseDocumentBufferList(r.pLocalBufferList);
    wxfeBodyRelease(&b);
    wxhtreqDelete(&req);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return o;
}

void x_Body(const uint8_t *data, size_t size)
{
    if (size < 3) return;
    const size_t part = 1 + (data[0] >> 1);
    std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
    head += data[1] & 1 ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(data[2] * 16) + "\r\n";
    head += "\r\n";
    const std::string bytes(reinterpret_cast<const char *>(data + 3), size - 3);
    const x_Outcome whole = x_RunBody(head, bytes, bytes.size() + 1);
    const x_Outcome cut = x_RunBody(head, bytes, part);
    // However the bytes arrive, the outcome is the same; bytes after the
    // body that the cut feed had not yet received are still to come.
    if (whole.state != cut.state || whole.status != cut.status || whole.body != cut.body) abort();
    if (whole.state == wxfeStDoneReceiveRequest && whole.left.compare(0, cut.left.size(), cut.left) != 0) abort();
}

void x_KeepAlive(const uint8_t *data, size_t size)
{
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    uint32_t n = static_cast<uint32_t>(size - 1);
    if (wxhtreqFromBuffer(req, reinterpret_cast<const char *>(data + 1), &n) == wxhtOK) {
        wxfeRespTransT t{};
        t.pRequest = req;
        t.bSSL = data[0] >> 7;
        const int keep = HandleKeepAlives(&t, nullptr, nullptr);
        if (keep != 0 && keep != 1) abort();
        wxhtresT *res = wxhtresNew(ctx);
        const int withResponse = HandleKeepAlives(&t, nullptr, res);
        if (withResponse != 0 && withResponse != 1) abort();
        wxhtresDelete(res);
    }
    wxhtreqDelete(&req);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

void x_One(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    if (data[0] & 1) x_KeepAlive(data, size);
    else x_Body(data, size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
