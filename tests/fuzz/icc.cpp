// libFuzzer target of the inter-cache control header's reader: the first
// byte chooses the sender (this cache's cluster member at 127.0.0.2, or a
// stranger at 127.0.0.3) and whether the bytes arrive in a request or in a
// response; the rest are "Quenvar-Control" values, one per line, read by
// the request parser or the response parser and then handed to the
// header's handlers as the front end and the origin side hand them.  A
// value is read once: the header must be gone from the request afterwards,
// and the results must be among the ones the callers act on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/wxbe.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "invalidation/wxiv.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT  g_sec;
XMLCfg_CacheNodeT g_own;
XMLCfg_ClusterT   g_cluster;
XMLCfg_GlobalT    g_peer;
XMLCfg_CacheNodeT g_peerNode;
XMLCfg_ListenerT  g_peerListen;
char g_ownHost[] = "127.0.0.1";
char g_peerHost[] = "127.0.0.2";
wxnetBinAddrT g_from[2];

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 2048;
    g_sec.maxTotalHeaderSize = 16384;
    g_sec.enableInboundIcc = 1;
    g_sec.enableOutboundIcc = 1;
    globalCfg.security = &g_sec;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    // A two-member cluster: this cache and a member at 127.0.0.2.
    g_own.index = 0;
    g_own.hostName = g_ownHost;
    globalCfg.thisCache = &g_own;
    g_cluster.numCaches = 2;
    g_cluster.configChecksum = 305419896;
    g_peerNode.index = 1;
    g_peerNode.hostName = g_peerHost;
    g_peerListen.portType = XMLCfg_PortNorm;
    g_peerListen.port = 7777;
    g_peer.thisCache = &g_peerNode;
    g_peer.listeners = &g_peerListen;
    g_peer.listenerCount = 1;
    globalCfg.cluster = &g_cluster;
    globalCfg.nextCache = &g_peer;
    if (connPool_Init(4) != 1 || Cluster_Initialize() != 0) abort();
    // Registrations join the invalidation port's subscribers, as in the
    // cache server.
    wxhticcSubscriberHook = gp_insert_subscriber;
    const char *from[2] = {"127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 2; ++i)
        if (wxnetAddrPtoN(from[i], &g_from[i], 0, 1, 0) != 0) abort();
}

void x_Check(bool ok)
{
    if (!ok) abort();
}

// The header lines of the values: every '\n' starts another
// "Quenvar-Control" line; '\r' and NUL are left out, as no parser lets
// them into a value.
std::string x_Lines(const uint8_t *data, size_t size)
{
    std::string t = "Quenvar-Control: ";
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') t += "\r\nQuenvar-Control: ";
        else if (c != '\r' && c != '\0') t += c;
    }
    return t + "\r\n";
}

void x_Request(const std::string &lines, const wxnetBinAddrT *from, const char *method, wxmmCtx *mctx)
{
    wxhtreqT *r = wxhtreqNew(mctx);
    wxhtreqSetClientAddr(r, from);
    const std::string t = std::string(method) + " /a HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n";
    uint32_t n = static_cast<uint32_t>(t.size());
    if (wxhtreqFromBuffer(r, t.data(), &n) != 0) return;
    wxtx header = WXTX_NULL;
    int32_t kind = 0;
    const int inv = iccInvRequestProcess(r, &header, &kind);
    x_Check(inv == 0 || inv == 1);
    x_Check(kind == 0 || kind == H_Inv || kind == C_Inv);
    int32_t status = -1;
    const int res = iccRequestProcess(r, &status, nullptr);
    x_Check(res == 0 || res == 1 || res == 5 || res == 6 || res == 7);
    x_Check(status >= 0 && status <= C_Inv);
    x_Check(wxhtreqFindHeader(r, wxhtH_QuenvarControl) == nullptr);
}

void x_Response(const std::string &lines, const wxnetBinAddrT *server, wxmmCtx *mctx)
{
    wxhtresT *r = wxhtresNew(mctx);
    const std::string t = "HTTP/1.1 200 OK\r\n" + lines + "\r\n";
    if (wxhtresFromBuffer(r, WXHT_SRV_FROM_PEER, t.data(), static_cast<uint32_t>(t.size())) != 0) return;
    int32_t kind = -1;
    const int res = iccResponseProcess(r, &kind, server);
    x_Check(res == 0 || res == 1 || res == 5 || res == 6);
    x_Check(kind == -1 || (kind >= 0 && kind <= C_Inv));
}
}  // namespace

static void x_One(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192) return;
    const uint8_t sel = data[0];
    const wxnetBinAddrT *from = &g_from[sel & 1];
    const std::string lines = x_Lines(data + 1, size - 1);
    wxmmCtx *mctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    if (sel & 2) x_Response(lines, from, mctx);
    else x_Request(lines, from, (sel & 4) ? "POST" : "GET", mctx);
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
