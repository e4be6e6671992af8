// Delivery of a drafted Content: a page drafted straight into the
// content, HEAD, one range and two ranges as a multipart answer, and a
// failed send of the head.
#include <string>
#include <vector>

#include "admfe_env.h"
#include "http/admhttp.h"
#include "http/content/content.h"

using namespace marlposta;

namespace {
struct Wire {
    std::vector<std::string> sends;
    int32_t                  fail = 0;   // answer the first send with this
};
Wire *g_wire = nullptr;

// A null buffer is the gather form: length vectors of the record, one send.
int FakeSend(int32_t *result, int32_t, const char *buf, int32_t length, void *record)
{
    std::string sent;
    if (buf) {
        sent.assign(buf, static_cast<size_t>(length));
    } else {
        const auto *v = static_cast<const Net_WritevParams *>(record);
        for (int32_t i = 0; i < length; ++i)
            sent.append(static_cast<const char *>(v->vectors[i].iov_base), v->vectors[i].iov_len);
    }
    g_wire->sends.push_back(sent);
    *result = g_wire->fail ? g_wire->fail : static_cast<int32_t>(sent.size());
    g_wire->fail = 0;
    return 1;
}

struct Delivered {
    int32_t                  state = 0;
    std::vector<std::string> sends;
    std::string              all;
    int32_t                  disposition = 0;
};

// Drafts body with status 200 (or 206 for a Range header), then runs
// states 32 to the clean-up.
Delivered Deliver(const char *head, const char *body, int32_t fail = 0)
{
    FeRequest f(head);
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    Content *c = Content_New(0, ctx);
    char *owned = static_cast<char *>(wxmmMallocF(nullptr, wxmmRequestLen(strlen(body) + 1), nullptr, WXMM_COMMENT));
    memcpy(owned, body, strlen(body) + 1);
    EXPECT_EQ(Content_CreateRaw(c, f.req, 200, "OK", owned), 1);
    if (wxhtreqFindFirstHeaderByName(f.req, "Range")) {
        EXPECT_EQ(x_HandleByteRange(f.req, c), ContentRangeOK);
        c->byteRange = 1;
        Content_SetHTTPStatus(c, 206, "Partial Content");
    }
    Wire wire;
    wire.fail = fail;
    g_wire = &wire;
    wxfeRespTransT trans{};
    trans.pRequest = f.req;
    Params_Serv_HandleConn conn{};
    wxfeDeliverT d{};
    d.content = c;
    d.trans = &trans;
    d.localHeaders = f.lcl;
    d.conn = &conn;
    d.s = 5;
    d.netSend = FakeSend;
    int32_t state = Serv_HandleConn_DoAboutToSendHeader(&d);
    for (int guard = 0; guard < 100; ++guard) {
        if (state == wxfeStAboutToSendHeaderReturn) state = Serv_HandleConn_DoAboutToSendHeaderReturn(&d);
        else if (state == wxfeStSentHeader) state = Serv_HandleConn_DoSentHeader(&d);
        else if (state == wxfeStSendMultipartHeader) state = Serv_HandleConn_DoSendMultipartHeader(&d);
        else if (state == wxfeStSendMultipartBody) state = Serv_HandleConn_DoSendMultipartBody(&d);
        else if (state == wxfeStSentBody) state = Serv_HandleConn_DoSentBody(&d);
        else break;
    }
    Delivered out;
    out.state = state;
    out.sends = wire.sends;
    for (const std::string &s : wire.sends) out.all += s;
    out.disposition = trans.nConnDisposition;
    g_wire = nullptr;
    Content_Delete(c);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return out;
}

std::string BodyOf(const Delivered &d)
{
    const size_t at = d.all.find("\r\n\r\n");
    return at == std::string::npos ? std::string("<no head>") : d.all.substr(at + 4);
}
}  // namespace

// A page drafted straight into the content gets the keep-alive decision
// and, for HEAD, no body.
TEST(AdmFeDeliver, DraftedPages)
{
    const uint64_t mark = wxmmOpenCtxMark();
    Delivered get = Deliver("GET /about.html HTTP/1.1\r\nHost: h\r\n\r\n", "hello");
    EXPECT_EQ(get.state, wxfeStDataSentReturn);
    // The head and the whole body in one send.
    EXPECT_EQ(get.sends.size(), 1u);
    EXPECT_EQ(BodyOf(get), "hello");
    EXPECT_EQ(get.disposition, wxfeConnKeepOpen);
    EXPECT_NE(get.all.find("\r\nKeep-Alive: timeout=7, max=999\r\n"), std::string::npos) << get.all;
    EXPECT_NE(get.all.find("\r\nCache-Control: public\r\n"), std::string::npos) << get.all;

    Delivered head = Deliver("HEAD /about.html HTTP/1.1\r\nHost: h\r\n\r\n", "hello");
    EXPECT_EQ(head.state, wxfeStDataSentReturn);
    EXPECT_EQ(head.sends.size(), 1u);
    EXPECT_EQ(BodyOf(head), "");
    EXPECT_NE(head.all.find("\r\nContent-Length: 5\r\n"), std::string::npos) << head.all;

    Delivered old = Deliver("GET /about.html HTTP/1.0\r\n\r\n", "hello");
    EXPECT_EQ(old.disposition, wxfeConnClose);
    EXPECT_EQ(old.all.find("Keep-Alive"), std::string::npos) << old.all;
    FeCheckNoLeak(mark);
}

// One range is sent as it is; two as a multipart answer: part header,
// range, part header, range, closing delimiter.
TEST(AdmFeDeliver, Ranges)
{
    const std::string boundary = kContentBoundary;
    Delivered one = Deliver("GET /d HTTP/1.1\r\nHost: h\r\nRange: bytes=2-4\r\n\r\n", "0123456789abcdef");
    EXPECT_EQ(one.state, wxfeStDataSentReturn);
    EXPECT_EQ(BodyOf(one), "234");

    Delivered two = Deliver("GET /d HTTP/1.1\r\nHost: h\r\nRange: bytes=0-3,8-9\r\n\r\n", "0123456789abcdef");
    EXPECT_EQ(two.state, wxfeStDataSentReturn);
    ASSERT_EQ(two.sends.size(), 6u);
    EXPECT_EQ(two.sends[1], "\r\n--" + boundary + "\r\nContent-Range: bytes 0-3/16\r\n\r\n");
    EXPECT_EQ(two.sends[2], "0123");
    EXPECT_EQ(two.sends[3], "\r\n--" + boundary + "\r\nContent-Range: bytes 8-9/16\r\n\r\n");
    EXPECT_EQ(two.sends[4], "89");
    EXPECT_EQ(two.sends[5], "\r\n--" + boundary + "--\r\n");

    // HEAD with ranges: the head alone.
    Delivered head = Deliver("HEAD /d HTTP/1.1\r\nHost: h\r\nRange: bytes=0-3,8-9\r\n\r\n", "0123456789abcdef");
    EXPECT_EQ(head.sends.size(), 1u);
}

// The send that carries the head fails: the request ends, nothing more is
// sent.
TEST(AdmFeDeliver, FailedHeadSendEndsTheRequest)
{
    FeResetEventLog();
    Delivered d = Deliver("GET /d HTTP/1.1\r\nHost: h\r\n\r\n", "hello", Net_ErrTimeout);
    EXPECT_EQ(d.state, wxfeStCleanupRequestError);
    EXPECT_EQ(d.sends.size(), 1u);
    EXPECT_NE(FeEventLogText().find("11366"), std::string::npos);
}
