// The inter-cache control header: kinds, cluster messages only from the
// configured members at their addresses, registrations at the TCP peer's
// own address, the credential-bearing registration only towards a
// configured peer cache, bounded fields, responses and the values built.
// The member is 127.0.0.2, strangers are 127.0.0.3 and up.
#include "wxht_env.h"

#include "backend/wxbe.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "invalidation/wxiv.h"

namespace {

constexpr uint32_t kSum = 305419896;

// A two-member cluster: this cache (member 0) and a peer at 127.0.0.2.
struct Cluster {
    XMLCfg_ClusterT   cl{};
    XMLCfg_GlobalT    peer{};
    XMLCfg_CacheNodeT node{};
    XMLCfg_ListenerT  listen{};
    XMLCfg_MiscT      misc{};
    XMLCfg_InternalT  internal{};
    XMLCfg_InternalT *savedInternal = globalCfg.internal;
    char ownHost[16] = "127.0.0.1";
    char peerHost[16] = "127.0.0.2";
    explicit Cluster(uint32_t ignoreChecksum = 0)
    {
        cl.numCaches = 2;
        cl.configChecksum = kSum;
        g_htCache.index = 0;
        g_htCache.hostName = ownHost;
        node.index = 1;
        node.hostName = peerHost;
        listen.portType = XMLCfg_PortNorm;
        listen.port = 7777;
        peer.thisCache = &node;
        peer.listeners = &listen;
        peer.listenerCount = 1;
        misc.clusterIgnoreChecksum = ignoreChecksum;
        internal.misc = &misc;
        globalCfg.internal = &internal;
        globalCfg.cluster = &cl;
        globalCfg.nextCache = &peer;
        // Members get pool nodes: the pool comes first, as at start-up.
        static const int pooled = connPool_Init(4);
        EXPECT_EQ(pooled, 1);
        EXPECT_EQ(Cluster_Initialize(), 0);
        // The invalidation port's subscribers, as its start gives them.
        wxhticcSubscriberHook = gp_insert_subscriber;
        g_htSecurity.enableInboundIcc = 1;
        g_htSecurity.enableOutboundIcc = 1;
    }
    ~Cluster()
    {
        globalCfg.cluster = nullptr;
        globalCfg.nextCache = nullptr;
        globalCfg.internal = savedInternal;
        Cluster_Initialize();
        g_htCache.hostName = nullptr;
        g_htSecurity.enableInboundIcc = 0;
        iccSetPeerCaches(nullptr, 0);
        wxhticcSubscriberHook = nullptr;
    }
};

// A parsed request from a client address (kept for the request's life).
wxhtreqT *Req(const std::string &icc, const char *from, const char *method = "GET")
{
    static wxnetBinAddrT addrs[256];
    static uint32_t next = 0;
    wxnetBinAddrT *a = &addrs[next++ % 256];
    *a = HtAddr(from);
    wxhtreqT *r = wxhtreqNew(HtCtx());
    wxhtreqSetClientAddr(r, a);
    std::string t = std::string(method) + " /a HTTP/1.1\r\nHost: h\r\n" +
                    (icc.empty() ? "" : "Quenvar-Control: " + icc + "\r\n") + "\r\n";
    uint32_t n = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &n), 0) << t;
    return r;
}

struct Outcome {
    int     result;
    int32_t status;
};
Outcome Process(const std::string &icc, const char *from, const char *method = "GET")
{
    wxhtreqT *r = Req(icc, from, method);
    int32_t status = -1;
    int res = iccRequestProcess(r, &status, nullptr);
    // Read once, never passed on.
    EXPECT_EQ(wxhtreqFindHeader(r, wxhtH_QuenvarControl), nullptr);
    return {res, status};
}

wxhtresT *Res(const std::string &icc)
{
    wxhtresT *r = wxhtresNew(HtCtx());
    std::string t = "HTTP/1.1 200 OK\r\n" + (icc.empty() ? "" : "Quenvar-Control: " + icc + "\r\n") + "\r\n";
    EXPECT_EQ(wxhtresFromBuffer(r, WXHT_SRV_FROM_PEER, t.data(), static_cast<uint32_t>(t.size())), 0);
    return r;
}

std::string IccValue(wxhtreqT *r)
{
    wxhthdrItemT *h = wxhtreqFindHeader(r, wxhtH_QuenvarControl);
    return h ? S(h->value) : "<none>";
}

TEST(Icc, KindsLongestNameFirst)
{
    struct Case {
        const char *value;
        int32_t     kind;
    } cases[] = {
        {"H_Req,1, 80, a", 0},   // not a longer name: taken as H_Req
        {"h_req_reg,1,2,3,4,x,y", H_Req_Reg}, {"H_Res_Ask_Reg", H_Res_Ask_Reg}, {"H_Res_Reg", H_Res_Reg},
        {"H_Inv, 1, 2, 3, x", H_Inv}, {"C_Req, N, 1, 2", C_Req}, {"C_Req_Error, C_Req_Error", C_Req_Error},
        {"c_req_esi", C_Req_Esi}, {"C_Inv, 1", C_Inv}, {"Foo", 0}, {"C_Re", 0},
    };
    for (const Case &c : cases) {
        wxtx v = T(c.value);
        EXPECT_EQ(iccKindOf(&v, H_Req_Reg), c.kind) << c.value;
    }
    EXPECT_STREQ(ICC_FIELDS[0], "");
    EXPECT_STREQ(ICC_FIELDS[10], "");
}

TEST(Icc, ClusterMessagesOnlyFromMembersAtTheirAddress)
{
    Cluster cluster;
    std::string sum = std::to_string(kSum);
    struct Case {
        std::string icc;
        const char *from;
        int         result;
        int32_t     status;
    } cases[] = {
        {"C_Req, E, 1, " + sum, "127.0.0.2", 7, C_Req_Esi},
        {"C_Req, N, 1, " + sum, "127.0.0.2", 7, C_Req},
        {"C_Req, N, 1, " + sum, "::ffff:127.0.0.2", 7, C_Req},
        {"C_Req_Esi", "127.0.0.2", 7, C_Req_Esi},
        {"C_Req_Error, C_Req_Error", "127.0.0.2", 6, C_Req_Error},
        // Strangers' requests stay browsers' requests.
        {"C_Req, E, 1, " + sum, "127.0.0.3", 1, 0},
        {"C_Req_Esi", "127.0.0.3", 1, 0},
        {"C_Req_Error, C_Req_Error", "127.0.0.3", 1, 0},
        {"C_Req, N, 1, " + sum, "127.0.0.1", 1, 0},
        // A member claiming another member's number, or this cache's.
        {"C_Req, N, 0, " + sum, "127.0.0.2", 6, C_Req_Error},
        {"C_Req, N, 1, 5", "127.0.0.2", 6, C_Req_Error},
        {"C_Req, N, 9, " + sum, "127.0.0.2", 6, C_Req_Error},
        {"C_Req, N", "127.0.0.2", 0, 0},
        {"C_Req, N, 1, 99999999999", "127.0.0.2", 0, 0},
    };
    for (const Case &c : cases) {
        Outcome o = Process(c.icc, c.from);
        EXPECT_EQ(o.result, c.result) << c.icc << " from " << c.from;
        EXPECT_EQ(o.status, c.status) << c.icc << " from " << c.from;
    }
    EXPECT_STREQ(wxclOwnLabel(), (" 0, " + sum).c_str());
    EXPECT_EQ(Cluster_Eval_Config(1, kSum), 0);
    EXPECT_EQ(Cluster_Eval_Config(2, kSum), 2);
}

TEST(Icc, IgnoredChecksum)
{
    Cluster cluster(1);
    // Every member's checksum is 0 then: a sender's 0 agrees.
    EXPECT_EQ(Process("C_Req, E, 1, 0", "127.0.0.2").status, C_Req_Esi);
    EXPECT_EQ(Process("C_Req, N, 1, 0", "127.0.0.2").status, C_Req);
    EXPECT_EQ(Process("C_Req, N, 1, 7", "127.0.0.2").status, C_Req_Error);
}

TEST(Icc, RegistrationAtTheTcpPeersOwnAddress)
{
    Cluster cluster;
    // Unknown sender: asked to register.
    EXPECT_EQ(Process("H_Req,167772161, 8081, 10.0.0.1", "127.0.0.3").result, 5);
    EXPECT_EQ(Process("H_Req,167772161, 8081, 10.0.0.1", "127.0.0.3").status, H_Res_Ask_Reg);
    // The registration names 10.0.0.1; the TCP peer is 127.0.0.3.
    Outcome o = Process("h_req_reg,167772161,8081,9001,0,HASHVALUE,10.0.0.1", "127.0.0.3");
    EXPECT_EQ(o.status, H_Res_Reg);
    EXPECT_EQ(o.result, 0);
    wxnetBinAddrT peer = HtAddr("127.0.0.3"), named = HtAddr("10.0.0.1");
    gp_subscriber *s = gp_insert_subscriber(nullptr, &peer, 8081, 0, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->authHash, "HASHVALUE");
    EXPECT_EQ(s->invPort, 9001);
    EXPECT_EQ(gp_insert_subscriber(nullptr, &named, 8081, 0, nullptr, 0, 1), nullptr);
    // Now known; another host naming it is not.
    EXPECT_EQ(Process("H_Req,167772161, 8081, 10.0.0.1", "127.0.0.3").status, 0);
    EXPECT_EQ(Process("H_Req,2130706435, 8081, 127.0.0.3", "127.0.0.4").status, H_Res_Ask_Reg);

    struct Case {
        std::string icc;
        const char *method;
        int32_t     status;
    } cases[] = {
        {"H_Req,167772161, 8082, 10.0.0.1", "PUT", 0},
        {"H_Req,167772161, 8082, 10.0.0.1", "POST", H_Res_Ask_Reg},
        {"H_Req,0, 8082", "GET", 0},
        {"H_Req,167772161, 8082", "GET", H_Res_Ask_Reg},
        {"H_Req,1, 8082, not-an-address", "GET", 0},
        {"H_Req,1, 70000, 10.0.0.1", "GET", 0},
        {"Foo", "GET", 0},
        // Bounded fields: over-long texts are refused, never copied.
        {"H_Req,1, 8082, " + std::string(200, '1'), "GET", 0},
        {"H_Req_Reg,1,8083,9001,0," + std::string(129, 'h') + ",1", "GET", 0},
        {"H_Req_Reg,1,8083,9001,0,hash," + std::string(47, '1'), "GET", 0},
        {"H_Req_Reg,1,8083,9001", "GET", 0},
        {"H_Req_Reg,0,8083,9001,0,hash", "GET", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(Process(c.icc, "127.0.0.5", c.method).status, c.status) << c.icc;

    g_htSecurity.enableInboundIcc = 0;
    EXPECT_EQ(Process("H_Req,167772161, 8090, 10.0.0.1", "127.0.0.6").status, 0);
    EXPECT_EQ(Process("H_Req_Reg,1,8090,9001,0,hash,10.0.0.1", "127.0.0.6").status, 0);
    wxnetBinAddrT six = HtAddr("127.0.0.6");
    EXPECT_EQ(gp_insert_subscriber(nullptr, &six, 8090, 0, nullptr, 0, 1), nullptr);
}

// In a program without the invalidation port (no subscriber list given to
// the header), a sender is never known and a registration joins nothing.
TEST(Icc, WithoutTheSubscriberListNobodyIsRegistered)
{
    Cluster cluster;
    wxhticcSubscriberHook = nullptr;
    EXPECT_EQ(Process("H_Req_Reg,167772161,8095,9001,0,HASHVALUE,10.0.0.1", "127.0.0.9").status, 0);
    EXPECT_EQ(Process("H_Req,167772161, 8095, 10.0.0.1", "127.0.0.9").status, H_Res_Ask_Reg);
    wxnetBinAddrT peer = HtAddr("127.0.0.9");
    EXPECT_EQ(gp_insert_subscriber(nullptr, &peer, 8095, 0, nullptr, 0, 1), nullptr);
}

TEST(Icc, ResponsesCountOnlyFromWhomTheyMayCome)
{
    Cluster cluster;
    wxnetBinAddrT member = HtAddr("127.0.0.2"), origin = HtAddr("127.0.0.3"), upstream = HtAddr("127.0.0.5");
    struct Case {
        const char          *icc;
        const wxnetBinAddrT *server;
        int32_t              kindIn;
        int                  result;
        int32_t              kindOut;
    } cases[] = {
        {"", &member, 6, 1, 6},
        {"C_Req_Error, C_Req_Error", &member, 6, 6, 6},
        {"C_Req_Error, C_Req_Error", &origin, 6, 0, 6},
        {"C_Req_Esi", &member, 6, 0, C_Req_Esi},
        {"C_Req_Esi", &origin, 6, 0, 6},
        {"C_Req, N, 1, 2", &member, 6, 0, 6},
        // An origin that asks for the registration does not get it.
        {"H_Res_Ask_Reg", &origin, 1, 0, 1},
        {"H_Res_Ask_Reg", nullptr, 1, 0, 1},
        {"H_Res_Ask_Reg", &member, 1, 5, H_Req_Reg},
        {"H_Res_Reg", &origin, 2, 0, H_Req},
        {"H_Inv, 1, 2, 3, x", &member, 1, 0, 1},
        {"H_Req,1, 80, 10.0.0.1", &member, 1, 0, 1},
    };
    for (const Case &c : cases) {
        wxhtresT *r = Res(c.icc);
        int32_t kind = c.kindIn;
        EXPECT_EQ(iccResponseProcess(r, &kind, c.server), c.result) << c.icc;
        EXPECT_EQ(kind, c.kindOut) << c.icc;
        uint32_t n = 0;
        char *head = wxhtresToBuffer(HtCtx(), r, nullptr, nullptr, &n);
        EXPECT_EQ(std::string(head, n).find("Quenvar"), std::string::npos);
    }
    EXPECT_EQ(iccSetPeerCaches(&upstream, 1), 0);
    int32_t kind = 1;
    EXPECT_EQ(iccResponseProcess(Res("H_Res_Ask_Reg"), &kind, &upstream), 5);
    EXPECT_EQ(kind, H_Req_Reg);
}

TEST(Icc, ValuesBuiltForRequestsAndResponses)
{
    Cluster cluster;
    char savedH[200], savedR[200];
    memcpy(savedH, _gp_header, sizeof savedH);
    memcpy(savedR, _gp_register_header, sizeof savedR);
    int32_t hl = _gp_header_len, rl = _gp_register_header_len;
    _gp_header_len = snprintf(_gp_header, sizeof _gp_header, "167772161, 80, 10.0.0.1");
    _gp_register_header_len =
        snprintf(_gp_register_header, sizeof _gp_register_header, "167772161,80,81,0,SECRETHASH,10.0.0.1");
    wxnetBinAddrT member = HtAddr("127.0.0.2"), origin = HtAddr("127.0.0.3");
    iccPeerT toOrigin = {0, &origin}, toMember = {0, &member}, esi = {1, &member};
    std::string sum = std::to_string(kSum);
    struct Case {
        int32_t         kind;
        const iccPeerT *state;
        const char     *value;
    } cases[] = {
        {H_Req, &toOrigin, "H_Req,167772161, 80, 10.0.0.1"},
        // The credential goes only to a configured peer cache.
        {H_Req_Reg, &toOrigin, "H_Req,167772161, 80, 10.0.0.1"},
        {H_Req_Reg, nullptr, "H_Req,167772161, 80, 10.0.0.1"},
        {H_Req_Reg, &toMember, "H_Req_Reg,167772161,80,81,0,SECRETHASH,10.0.0.1"},
        {C_Req, nullptr, nullptr},
        {C_Req, &esi, nullptr},
        {C_Req_Error, nullptr, "C_Req_Error, C_Req_Error"},
        {H_Res_Reg, nullptr, "H_Res_Reg"},
    };
    // The member label right-aligns the index in two characters.
    std::string cN = "C_Req, N,  0, " + sum, cE = "C_Req, E,  0, " + sum;
    for (const Case &c : cases) {
        wxhtreqT *r = Req("H_Req,1, 2, 10.9.9.9", "127.0.0.3");
        uint32_t built = 9;
        EXPECT_EQ(iccReqMsgConstruct(r, c.kind, c.state, &built), 0);
        EXPECT_EQ(built, 1u);
        std::string want = c.value ? c.value : (c.state ? cE : cN);
        EXPECT_EQ(IccValue(r), want) << c.kind;
        // One header goes out: the client's own is never passed on.
        uint32_t n = 0;
        std::string out = wxhtreqToBuffer(r, HtCtx(), 0, 0, 0, 1, 0, &n);
        EXPECT_EQ(out.find("Quenvar-Control: " + want + "\r\n"), out.rfind("Quenvar-Control:")) << out;
        EXPECT_EQ(out.find("10.9.9.9"), std::string::npos) << out;
    }
    g_htSecurity.enableOutboundIcc = 0;
    wxhtreqT *r = Req("", "127.0.0.3");
    uint32_t built = 9;
    EXPECT_EQ(iccReqMsgConstruct(r, H_Req, &toMember, &built), 0);
    EXPECT_EQ(built, 0u);
    EXPECT_EQ(IccValue(r), "<none>");
    EXPECT_EQ(iccReqMsgConstruct(r, C_Req, nullptr, &built), 0);
    EXPECT_EQ(built, 1u);

    wxhtresT *res = Res("H_Res_Reg");
    wxhtlclT *lcl = wxhtresNewLocalHeaders(HtCtx());
    EXPECT_EQ(iccResMsgConstruct(lcl, H_Res_Ask_Reg, nullptr), 0);
    uint32_t n = 0;
    char *head = wxhtresToBuffer(HtCtx(), res, lcl, nullptr, &n);
    EXPECT_EQ(std::string(head, n), "HTTP/1.1 200 OK\r\nQuenvar-Control: H_Res_Ask_Reg\r\n\r\n");

    memcpy(_gp_header, savedH, sizeof savedH);
    memcpy(_gp_register_header, savedR, sizeof savedR);
    _gp_header_len = hl;
    _gp_register_header_len = rl;
}

TEST(Icc, InvalidationPort)
{
    wxhtreqT *r = Req("H_Inv, 1, 2, 3, x", "127.0.0.3");
    wxtx v = {0, nullptr};
    int32_t kind = 0;
    EXPECT_EQ(iccInvRequestProcess(r, &v, &kind), 0);
    EXPECT_EQ(kind, H_Inv);
    EXPECT_EQ(S(v), "H_Inv, 1, 2, 3, x");
    kind = 0;
    v = wxtx{0, nullptr};
    EXPECT_EQ(iccInvRequestProcess(Req("Foo", "127.0.0.3"), &v, &kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(v.ptr, nullptr);
    EXPECT_EQ(iccInvRequestProcess(Req("", "127.0.0.3"), &v, &kind), 1);
}

}  // namespace
