// Sending a drafted internal response: the processor lists a response
// gets, the bytes that reach the socket, the batches of the gather write,
// and a send that fails or cannot start.
#include <string>
#include <vector>

#include "admfe_env.h"

using namespace marlposta;

namespace {
// The listener's send operation, recording each gather write.
struct Wire {
    std::vector<int32_t> batches;
    std::string          bytes;
    int32_t              answer = 1;   // 1 the bytes written, 0 a closed peer
    int                  start = 1;    // 0: the send cannot be started
};
Wire *g_wire = nullptr;

int FakeSend(int32_t *result, int32_t, const char *buf, int32_t length, void *trans)
{
    if (!g_wire->start) return 0;
    EXPECT_EQ(buf, nullptr);
    EXPECT_LE(length, Net_MaxIOVectors);
    auto *p = static_cast<Net_WritevParams *>(trans);
    g_wire->batches.push_back(length);
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        g_wire->bytes.append(static_cast<const char *>(p->vectors[i].iov_base), p->vectors[i].iov_len);
        n += static_cast<int32_t>(p->vectors[i].iov_len);
    }
    *result = g_wire->answer ? n : 0;
    return 1;
}

struct Sent {
    std::vector<uint32_t> processors;
    int32_t               state = 0;
    std::string           bytes;
    std::vector<int32_t>  batches;
    wxfeRespConnT         conn{};
};

// Drafts the kind for the request and runs states 12, 13 and 16 to their
// end.
void Send(Sent &out, const char *head, uint32_t kind, const char *body = nullptr, uint32_t iccKind = 0,
          int32_t answer = 1, int start = 1, uint32_t mqDebug = 0)
{
    FeRequest f(head);
    f.req->bMQDebug_wxhtreq = mqDebug;
    ASSERT_EQ(wxfeiresDraftResp(&f.r, kind, 0, nullptr, body), 0);
    wxfeRespTransT trans{};
    trans.pRequest = f.req;
    Wire wire;
    wire.answer = answer;
    wire.start = start;
    g_wire = &wire;
    wxfeRespConnT &c = out.conn;
    c = wxfeRespConnT{};
    c.req = &f.r;
    c.trans = &trans;
    c.s = 9;
    c.netSend = FakeSend;
    c.iccKind = iccKind;
    int32_t state = wxfeStateMakeDecisionFromResponseHeaders(&c);
    for (wxfeProcNodeT *n = c.preSendHead; n; n = n->next) out.processors.push_back(n->id);
    if (state == wxfeStProcessResponse && !iccKind) state = wxfeStateProcessResponse(&c, state);
    for (int guard = 0; state == wxfeStSendResponse && guard < 1000; ++guard) state = wxfeStateSendResponse(&c);
    out.state = state;
    out.bytes = wire.bytes;
    out.batches = wire.batches;
    g_wire = nullptr;
}

std::string Server(void) { return std::string(wxfeServerToken()->ptr, wxfeServerToken()->len); }
const char kBadRequest[] =
    "<HTML><HEAD><TITLE>Bad Request</TITLE></HEAD><BODY>The request contains invalid syntax.</BODY></HTML>\r\n";
}  // namespace

// Which processors a drafted response runs, in order.
TEST(AdmFeSend, ProcessorLists)
{
    struct Row {
        const char           *head;
        uint32_t              iccKind;
        uint32_t              mqDebug;
        std::vector<uint32_t> processors;
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, {1, 20, 21, 27}},
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/4.0 (X11)\r\n\r\n", 0, 0, {1, 20, 21, 29}},
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/5.0 (X11)\r\n\r\n", 0, 0, {1, 20, 21, 27}},
        {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, {1, 20, 21}},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 1, {9, 1, 20, 21, 10, 27}},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", H_Res_Ask_Reg, 0, {1, 20, 21, 24, 27}},
    };
    for (const Row &row : rows) {
        Sent s;
        Send(s, row.head, wxfeiresKBadRequest, nullptr, row.iccKind, 1, 1, row.mqDebug);
        EXPECT_EQ(s.processors, row.processors) << row.head;
    }
}

// The bytes on the wire: the head from the slot at the front, then the
// body by reference; the length counted from the vector; the connection
// headers by the version and the keep-alive decision.
TEST(AdmFeSend, WireBytes)
{
    const std::string len = std::to_string(sizeof kBadRequest - 1);
    const std::string common = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: " + Server() + "\r\nContent-Type: text/html\r\n";
    struct Row {
        const char *head;
        std::string wire;
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + common + "Content-Length: " + len + "\r\n\r\n" + kBadRequest},
        // An old browser's length is left out: the end of the connection ends the body.
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/4.0 (X11)\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + common + "\r\n" + kBadRequest},
        {"GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + common + "Connection: Close\r\nContent-Length: " + len + "\r\n\r\n" + kBadRequest},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + common + "Connection: Keep-Alive\r\nKeep-Alive: timeout=7, max=999\r\n"
         "Content-Length: " + len + "\r\n\r\n" + kBadRequest},
        // HEAD: the head alone.
        {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n" + common + "\r\n"},
    };
    const uint64_t mark = wxmmOpenCtxMark();
    for (const Row &row : rows) {
        Sent s;
        Send(s, row.head, wxfeiresKBadRequest);
        EXPECT_EQ(s.state, wxfeStDoneSendResponse) << row.head;
        EXPECT_EQ(s.bytes, row.wire) << row.head;
        EXPECT_EQ(s.batches.size(), 1u);
    }
    FeCheckNoLeak(mark);
}

// A body of many buffers leaves in batches of at most 16 vectors, in
// order, with the head first.
TEST(AdmFeSend, BatchesOfSixteen)
{
    const uint32_t room = uint32_t{kFeDocBuffer} - uint32_t{DocumentBufferHeaderSize};
    // Past the vector's first chunk of entries too: its send cursor moves
    // on to the next chunk.
    const struct {
        uint32_t             buffers;
        std::vector<int32_t> batches;
    } rows[] = {{40, {16, 16, 9}}, {100, {16, 16, 16, 16, 16, 16, 5}}};
    for (const auto &row : rows) {
        std::string body;
        for (uint32_t i = 0; i < row.buffers * room; ++i) body += static_cast<char>('a' + i % 26);
        Sent s;
        Send(s, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", wxfeiresKNotFound, body.c_str());
        EXPECT_EQ(s.state, wxfeStDoneSendResponse);
        EXPECT_EQ(s.batches, row.batches) << row.buffers;
        const size_t at = s.bytes.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(s.bytes.substr(at + 4) == body) << row.buffers;
        EXPECT_NE(s.bytes.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    }
}

// A send that writes nothing ends the request as failed; one that cannot
// be started cleans up.
TEST(AdmFeSend, FailedSends)
{
    Sent closed;
    Send(closed, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", wxfeiresKBadRequest, nullptr, 0, 0);
    EXPECT_EQ(closed.state, wxfeStCleanupRequestError);
    EXPECT_EQ(closed.conn.ioErrorKind, -2);
    EXPECT_EQ(closed.conn.bClientAbortedConn, 1);
    Sent unstarted;
    Send(unstarted, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", wxfeiresKBadRequest, nullptr, 0, 1, 0);
    EXPECT_EQ(unstarted.state, wxfeStCleanupRequest);
}

// The debug marker and the HTML comment switch put their line before the
// body, in the slot reserved for it ahead of the body's buffers.
TEST(AdmFeSend, DebugLinesBeforeTheBody)
{
    Sent debug;
    Send(debug, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", wxfeiresKBadRequest, nullptr, 0, 1, 1, 1);
    ASSERT_EQ(debug.state, wxfeStDoneSendResponse);
    const std::string line = Server() + "<br>";
    EXPECT_NE(debug.bytes.find("\r\n\r\n" + line + kBadRequest), std::string::npos) << debug.bytes;
    EXPECT_NE(debug.bytes.find("Content-Length: " + std::to_string(line.size() + sizeof kBadRequest - 1) + "\r\n"),
              std::string::npos);

    globalCfg.security->debugInfoHtmlComment = 1;
    Sent comment;
    Send(comment, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", wxfeiresKBadRequest);
    globalCfg.security->debugInfoHtmlComment = 0;
    EXPECT_EQ(comment.processors, (std::vector<uint32_t>{11, 1, 20, 21, 12, 27}));
    EXPECT_NE(comment.bytes.find("\r\n\r\n<!-- " + Server() + " -->\n" + kBadRequest), std::string::npos)
        << comment.bytes;
}

// The header and framing processors this server never selects itself
// still do their part on a drafted response: the surrogate headers go,
// the chunked coding is announced and ended, and the length grows by what
// was added to the body.
TEST(AdmFeSend, HeaderAndFramingProcessors)
{
    struct Row {
        uint32_t    id;
        bool        chunked;       // the drafted head says chunked
        uint32_t    delta;
        const char *present;       // a head line that must be there ("" none)
        const char *absent;        // a head line that must not be there ("" none)
        const char *vectorEnd;     // what the vector must end with ("" nothing added)
    } rows[] = {
        {wxfeProcRemoveSurrogateControlHdr, false, 0, "", "Surrogate-Control:", ""},
        {wxfeProcRemoveSurrogateKeyHdr, false, 0, "", "Surrogate-Key:", ""},
        {wxfeProcAddTransferEncodingHdr, false, 0, "Transfer-Encoding: chunked\r\n", "", ""},
        {wxfeProcAppendZeroChunk, true, 0, "", "", "0\r\n\r\n"},
        {wxfeProcAppendZeroChunk, false, 0, "", "", ""},
        {wxfeProcContentLengthByDelta, false, 10, "", "", ""},
    };
    const uint64_t mark = wxmmOpenCtxMark();
    for (const Row &row : rows) {
        FeRequest f("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKBadRequest, 0, nullptr, nullptr), 0);
        wxhtresT *res = f.r.pLocalBufferList->response;
        const wxtx sc{9, const_cast<char *>("max-age=5")}, sk{3, const_cast<char *>("k 1")};
        ASSERT_EQ(wxhtresAddHeader(res, wxhtH_SurrogateControl, &sc), 0);
        ASSERT_EQ(wxhtresAddHeader(res, wxhtH_SurrogateKey, &sk), 0);
        ASSERT_EQ(wxhtresModifyContentLength(res, sizeof kBadRequest - 1), 0);
        wxhtresDv(res)->bIsChunked = row.chunked;
        wxfeRespConnT c{};
        c.req = &f.r;
        c.nRespBodyLenFromHeader = -1;
        c.nDeltaContentLength = row.delta;
        const uint32_t before = f.vec.nTotalBuffer;
        ASSERT_NE(wxfeRespProcessors[row.id].sync, nullptr) << row.id;
        EXPECT_EQ(wxfeRespProcessors[row.id].sync(&c), 0) << row.id;
        const std::string head = FeListHead(f.r.pLocalBufferList, f.lcl);
        if (*row.present) {
            EXPECT_NE(head.find(row.present), std::string::npos) << row.id << "\n" << head;
        }
        if (*row.absent) {
            EXPECT_EQ(head.find(row.absent), std::string::npos) << row.id << "\n" << head;
        }
        // Each processor changes only its own header.
        EXPECT_EQ(head.find("Surrogate-Control: max-age=5\r\n") != std::string::npos,
                  row.id != wxfeProcRemoveSurrogateControlHdr) << row.id;
        const std::string wantLength =
            "Content-Length: " + std::to_string(sizeof kBadRequest - 1 + row.delta) + "\r\n";
        EXPECT_NE(head.find(wantLength), std::string::npos) << row.id << "\n" << head;
        const std::string vec = FeVecText(&f.vec);
        if (*row.vectorEnd) {
            EXPECT_EQ(vec.size() >= 5 ? vec.substr(vec.size() - 5) : vec, row.vectorEnd) << row.id;
        } else {
            EXPECT_EQ(f.vec.nTotalBuffer, before) << row.id;
        }
    }
    FeCheckNoLeak(mark);
}
