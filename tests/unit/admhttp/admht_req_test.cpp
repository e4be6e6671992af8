// The administration server's request record: the request line, the
// debug switch, derived URIs, Content-Length, the execution-context id and
// the inter-cache header.
#include "admht_env.h"

using namespace marlposta;

namespace {
struct Req {
    wxmmCtx  *ctx = AdmCtx();
    wxhtreqT *r = wxhtreqNew(ctx);
    int       rc = -1;
    uint32_t  count = 0;
    ~Req() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    int Parse(const std::string &bytes)
    {
        count = static_cast<uint32_t>(bytes.size());
        rc = wxhtreqFromBuffer(r, bytes.data(), &count);
        return rc;
    }
};
}  // namespace

TEST(AdmRequest, RequestLines)
{
    const std::string m32(32, 'M');
    struct Row {
        std::string line;   // CR LF and a Host line follow
        int         rc;
        const char *method, *uri, *version, *event;
    } rows[] = {
        {"GET / HTTP/1.1", 0, "GET", "/", "1.1", nullptr},
        {"GET /a%20b?c HTTP/1.0", 0, "GET", "/a%20b?c", "1.0", nullptr},
        {"GET\t/t\tHTTP/1.1", 0, "GET", "/t", "1.1", nullptr},
        {"OPTIONS * HTTP/1.1", 0, "OPTIONS", "*", "1.1", nullptr},
        {"GET * HTTP/1.1", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / http/1.1", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / HTTP/1.10", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / HTTP/11.1", 513, nullptr, nullptr, nullptr, "12412"},
        {m32 + " / HTTP/1.1", 0, m32.c_str(), "/", "1.1", nullptr},
        {m32 + "M / HTTP/1.1", 513, nullptr, nullptr, nullptr, "12412"},
        {" / HTTP/1.1", 0, "", "/", "1.1", nullptr},
        {"GET /path", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET ", 513, nullptr, nullptr, nullptr, "12412"},
        {"", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / Http/1.1", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / HTTP/1.1x", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / HTTP/1.1 ", 513, nullptr, nullptr, nullptr, "12412"},
        {"GET / HTTP/99999999999.1", 513, nullptr, nullptr, nullptr, "12412"},
        {std::string("GET /\0 HTTP/1.1", 15), 513, nullptr, nullptr, nullptr, "12412"},
        {"GET /" + std::string(kAdmLineLimit, 'a') + " HTTP/1.1", 517, nullptr, nullptr, nullptr, "12400"},
    };
    for (const Row &row : rows) {
        AdmResetEventLog();
        Req q;
        EXPECT_EQ(q.Parse(row.line + "\r\nHost: h\r\n\r\n"), row.rc) << row.line;
        const std::string log = AdmEventLogText();
        if (row.event) {
            EXPECT_NE(log.find(row.event), std::string::npos) << row.line << "\n" << log;
        }
        if (row.rc) {
            // Nothing of a refused line is left for use.
            EXPECT_EQ(q.r->szMethod.ptr, nullptr) << row.line;
            EXPECT_EQ(wxhtreqGetHttpVersion(q.r), nullptr) << row.line;
            continue;
        }
        EXPECT_EQ(S(wxhtreqGetMethod(q.r)), row.method);
        EXPECT_EQ(S(wxhtreqGetURI(q.r)), row.uri);
        char v[32];
        const int n = wxhtvsnToBuffer(wxhtreqGetHttpVersion(q.r), v);
        EXPECT_EQ(std::string(v, n), row.version);
        EXPECT_EQ(S(q.r->szRequestLine), row.line);
        EXPECT_EQ(S(wxhtreqGetHost(q.r)), "h");
    }
}

TEST(AdmRequest, AnIncompleteRequestLineConsumesNothing)
{
    Req q;
    EXPECT_EQ(q.Parse("GET / HT"), wxhtprNeedMore);
    EXPECT_EQ(q.count, 8u);
    EXPECT_EQ(q.Parse("GET / HTTP/1.1\r\n"), wxhtprNeedMore);
    EXPECT_EQ(q.count, 16u);
    EXPECT_EQ(q.r->szMethod.ptr, nullptr);
    EXPECT_EQ(q.Parse("GET / HTTP/1.1\r\nHo"), wxhtprNeedMore);
    EXPECT_EQ(q.count, 2u);   // the header parser's count from here on
    EXPECT_EQ(q.Parse("Host: x\r\n\r\n"), wxhtprOK);
    EXPECT_EQ(q.count, 0u);
}

TEST(AdmRequest, TheDebugSwitchIsCutFromTheURI)
{
    struct Row {
        const char *uri;
        uint32_t    debugOn;
        const char *kept;
        uint32_t    flag;
    } rows[] = {
        {"/a?bXYZ", 1, "/a?b", 1},
        {"/a?bXYZ", 0, "/a?b", 0},
        {"XYZ", 1, "XYZ", 0},   // no longer than the switch
        {"/XYZa", 1, "/XYZa", 0},
        {"/aXYz", 1, "/aXYz", 0},
    };
    for (const Row &row : rows) {
        g_admCache.debugOn = row.debugOn;
        Req q;
        ASSERT_EQ(q.Parse(std::string("GET ") + row.uri + " HTTP/1.1\r\n\r\n"), 0) << row.uri;
        EXPECT_EQ(S(wxhtreqGetURI(q.r)), row.kept) << row.uri;
        EXPECT_EQ(wxhtreqMQDebug(q.r), row.flag) << row.uri;
    }
    g_admCache.debugOn = 1;
}

TEST(AdmRequest, RelativeURIs)
{
    struct Row {
        const char *uri, *withRoot, *without;
    } rows[] = {
        {"http://host:80", "/", "http://host:80"},
        {"http://host/x?y", "/x?y", "/x?y"},
        {"/p/q", "/p/q", "/p/q"},
        {"rel/p", "rel/p", "rel/p"},
    };
    for (const Row &row : rows) {
        Req q;
        ASSERT_EQ(q.Parse(std::string("GET ") + row.uri + " HTTP/1.1\r\n\r\n"), 0) << row.uri;
        EXPECT_EQ(S(wxhtreqGetRelativeURI(q.r, 1)), row.withRoot) << row.uri;
        EXPECT_EQ(S(wxhtreqGetRelativeURI(q.r, 0)), row.without) << row.uri;
        EXPECT_EQ(wxhtreqGetRelativeURI(q.r, 1), wxhtreqGetRelativeURI(q.r, 1)) << "cached";
    }
}

TEST(AdmRequest, ChangingTheURIKeepsTheReceivedOneOnce)
{
    Req q;
    ASSERT_EQ(q.Parse("POST /old HTTP/1.1\r\nHost: h\r\n\r\n"), 0);
    ASSERT_NE(wxhtreqGetURL(q.r), nullptr);
    EXPECT_EQ(S(wxhturlGetAbsPath(wxhtreqGetURL(q.r))), "/old");
    const wxtx u1 = T("/new"), u2 = T("/newer"), get = T("GET");
    wxhtreqSetURI(q.r, &u1, 1);
    wxhtreqSetURI(q.r, &u2, 1);
    wxhtreqSetMethod(q.r, &get, 1);
    EXPECT_EQ(S(wxhtreqGetURI(q.r)), "/newer");
    EXPECT_EQ(S(wxhtreqGetOrigURI(q.r)), "/old");
    EXPECT_EQ(S(wxhtreqGetOrigMethod(q.r)), "POST");
    EXPECT_EQ(S(wxhturlGetAbsPath(wxhtreqGetURL(q.r))), "/newer");
    EXPECT_EQ(S(wxhtreqGetRequestLine(q.r)->szRequestLine), "GET /newer HTTP/1.1");
}

TEST(AdmRequest, ContentLengthValues)
{
    struct Row {
        const char *value;
        int32_t     length;
    } rows[] = {{"12", 12}, {"12abc", 12}, {"-5", -5}, {"0", 0}, {"+5", -1}, {"\t5", -1},
                {"abc", -1}, {"-", -1}, {"99999999999", -1}};
    for (const Row &row : rows) {
        Req q;
        ASSERT_EQ(q.Parse(std::string("GET / HTTP/1.1\r\nContent-Length: ") + row.value + "\r\n\r\n"), 0);
        EXPECT_EQ(wxhtreqGetContentLength(q.r), row.length) << row.value;
    }
    Req none;
    ASSERT_EQ(none.Parse("GET / HTTP/1.1\r\nContent-Length:\r\n\r\n"), 0);
    EXPECT_EQ(wxhtreqGetContentLength(none.r), -1);
}

TEST(AdmRequest, TheExecutionContextIdIsTakenOverOrAdded)
{
    struct Row {
        const char *value;
        int         rc;
        const char *after;
    } rows[] = {
        {"id,41", WXSTATUS_HT_ECID_INHERITED, "id,42"},
        {"id, -5", WXSTATUS_HT_ECID_INHERITED, "id,-4"},
        {"id,2147483647", WXSTATUS_HT_ECID_INHERITED, "id,2147483648"},
        {"id,-2147483648", WXSTATUS_HT_ECID_INHERITED, "id,-2147483647"},
        {"id,2147483648", 513, nullptr},
        {"id", 513, nullptr},
        {"id,4x", 513, nullptr},
        {"", 513, nullptr},
    };
    for (const Row &row : rows) {
        Req q;
        ASSERT_EQ(q.Parse(std::string("GET / HTTP/1.1\r\nTavrin-ECID: ") + row.value + "\r\n\r\n"), 0);
        EXPECT_EQ(wxhtreqSetTavrinECID(q.r, nullptr), row.rc) << row.value;
        if (row.after) {
            EXPECT_EQ(S(wxhtreqFindHeader(q.r, wxhtH_TavrinECID)->value), row.after);
        }
    }
    const std::string longId(wxhtreqMaxEcidIdLen + 1, 'i');
    Req big;
    ASSERT_EQ(big.Parse("GET / HTTP/1.1\r\nTavrin-ECID: " + longId + ",1\r\n\r\n"), 0);
    EXPECT_EQ(wxhtreqSetTavrinECID(big.r, nullptr), 513);
    Req none;
    ASSERT_EQ(none.Parse("GET / HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(wxhtreqSetTavrinECID(none.r, nullptr), WXSTATUS_HT_ECID_SET);
    ASSERT_NE(wxhtreqFindHeader(none.r, wxhtH_TavrinECID), nullptr);
}

TEST(AdmRequest, TheInterCacheHeaderIsKeptAndItsLinesRemoved)
{
    struct Row {
        const char *value;
        uint32_t    kind;
    } rows[] = {{"H_Req", 0}, {"H_Req_Reg", 0}, {"H_Res_Ask_Reg", ICC_H_REQ_REG}, {"H_Res_Reg", ICC_H_REQ},
                {"C_Req_Error, x", ICC_C_REQ_ERROR}, {"C_Req_Esi", ICC_C_REQ_ESI}, {"C_Req", 0},
                {"C_Inv", 0}, {"h_req", 0}, {"Nothing", 0}};
    for (const Row &row : rows) {
        Req q;
        ASSERT_EQ(q.Parse(std::string("GET / HTTP/1.1\r\nQuenvar-Control: ") + row.value +
                          "\r\nQuenvar-Control: second\r\n\r\n"),
                  0);
        uint32_t kind = 99;
        EXPECT_EQ(iccRequestProcess(q.r, &kind), 0);
        EXPECT_EQ(kind, row.kind) << row.value;
        EXPECT_EQ(S(wxhtreqGetICCHeader(q.r)), row.value);
        EXPECT_EQ(wxhtreqFindHeader(q.r, wxhtH_QuenvarControl), nullptr);
    }
    Req none;
    ASSERT_EQ(none.Parse("GET / HTTP/1.1\r\n\r\n"), 0);
    uint32_t kind = 99;
    EXPECT_EQ(iccRequestProcess(none.r, &kind), 0);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(wxhtreqGetICCHeader(none.r)->ptr, nullptr);
}

TEST(AdmRequest, CookiesAndBodies)
{
    Req q;
    ASSERT_EQ(q.Parse("POST / HTTP/1.1\r\nCookie: a=1; b=2\r\nCookie: c\r\nContent-Type: Text/plain\r\n\r\n"), 0);
    int has = 0;
    wxhtreqCookieT *c = nullptr;
    const wxtx b = T("b"), z = T("z");
    ASSERT_EQ(wxhtreqFindCookie(q.r, &b, &has, &c), 0);
    EXPECT_EQ(has, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(S(c->value), "2");
    EXPECT_EQ(q.r->cookieCount, 3);
    EXPECT_EQ(q.r->cookies[2].last, 1u);
    ASSERT_EQ(wxhtreqFindCookie(q.r, &z, nullptr, &c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(wxhtreqContentIsText(q.r), 1);
    wxhtrpbT *body = wxhtrpbInit("abc", 3, 3, q.ctx);
    EXPECT_EQ(wxhtreqSetEntityData(q.r, body, 3), 0);
    uint32_t len = 0;
    EXPECT_STREQ(wxhtreqGetEntityData(q.r, &len), "abc");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(wxhtreqGetContentLength(q.r), 3);
    char buf[4];
    EXPECT_EQ(wxhtreqHeaderValueToBuffer(q.r, wxhtreqFindHeader(q.r, wxhtH_ContentLength), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "3");
    EXPECT_EQ(wxhtreqHeaderValueToBuffer(q.r, wxhtreqFindHeader(q.r, wxhtH_ContentType), buf, sizeof buf),
              wxhtOverflow);
}
