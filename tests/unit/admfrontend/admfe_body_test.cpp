// Request bodies: counted and chunked bodies fed in every split of their
// bytes, the refusals of bad framing and of bodies over the cap, and the
// end of the stream in the middle of a body.
#include <string>
#include <vector>

#include "admfe_env.h"

using namespace marlposta;

namespace {
// A receive callback that hands out the bytes still to come, as much of
// them per receive as the cut allows; none left is the end of the stream.
struct Feeder {
    std::vector<std::string> parts;
    size_t                   next = 0;
    char                    *buf = nullptr;
    uint32_t                 size = 0;
    int32_t                 *status = nullptr;
    int                      pending = 0;
    int                      receives = 0;
};

int FeedRecv(void *c, char *buf, uint32_t size, int32_t *status)
{
    auto *f = static_cast<Feeder *>(c);
    f->buf = buf;
    f->size = size;
    f->status = status;
    f->pending = 1;
    ++f->receives;
    return 1;
}

struct Outcome {
    int32_t     state = 0;
    std::string body;
    uint32_t    declared = 0;
    uint32_t    status = 0;      // of a drafted refusal
    std::string left;            // bytes buffered after the body
    int         receives = 0;
    uint8_t     closeAfter = 0;
};

// Runs the body states over head + body, with the first `initial` body
// bytes buffered behind the head and the rest arriving in parts of at
// most `step` bytes.
Outcome RunBody(const std::string &head, const std::string &body, size_t initial, size_t step)
{
    FeRequest f(head.c_str());
    std::vector<char> recvBuf(kFeLineLimit + 2048);
    Feeder feed;
    for (size_t at = initial; at < body.size(); at += step) feed.parts.push_back(body.substr(at, step));
    wxfeBodyT b{};
    b.req = &f.r;
    b.pRecvBuf = recvBuf.data();
    b.recvBufSize = static_cast<uint32_t>(recvBuf.size());
    const std::string first = body.substr(0, initial);
    memcpy(b.pRecvBuf, first.data(), first.size());
    b.nBuffered = static_cast<uint32_t>(first.size());
    b.nReqLen = static_cast<uint32_t>(head.size() + first.size());
    b.nStatus = 1;
    b.port = 4711;
    b.clientText = "192.0.2.7";
    b.recv = FeedRecv;
    b.recvConn = &feed;
    int32_t state = Serv_HandleConn_DoSentContinue(&b);
    for (int guard = 0; feed.pending && guard < 100000; ++guard) {
        feed.pending = 0;
        if (feed.next < feed.parts.size()) {
            std::string &p = feed.parts[feed.next];
            const size_t n = p.size() < feed.size ? p.size() : feed.size;
            memcpy(feed.buf, p.data(), n);
            *feed.status = static_cast<int32_t>(n);
            p.erase(0, n);
            if (p.empty()) ++feed.next;
        } else {
            *feed.status = 0;
        }
        switch (state) {
        case wxfeStGetChunkedBody: state = Serv_HandleConn_DoGetChunkedBody(&b); break;
        case wxfeStGetNextChunk: state = Serv_HandleConn_DoGetNextChunk(&b); break;
        case wxfeStGetEntityHeaders: state = Serv_HandleConn_DoGetEntityHeaders(&b); break;
        case wxfeStGetEntityBody: state = Serv_HandleConn_DoGetEntityBody(&b); break;
        default: ADD_FAILURE() << "receive pending in state " << state; feed.pending = 0;
        }
    }
    Outcome o;
    o.state = state;
    // The chain's bytes up to the length attached (a full last buffer is
    // followed by one that holds only the NUL).
    for (const wxfeBodyBufT *p = b.attached; p && o.body.size() < b.attachedLen; p = p->next)
        o.body.append(p->data, static_cast<size_t>(p->length));
    if (o.body.size() > b.attachedLen) o.body.resize(b.attachedLen);
    o.declared = b.nDeclaredLen;
    if (state == wxfeStMakeDecisionFromResponseHeaders && f.r.pLocalBufferList)
        o.status = wxhtresGetStatusCode(f.r.pLocalBufferList->response);
    o.left.assign(b.pRecvBuf, b.nBuffered);
    o.receives = feed.receives;
    o.closeAfter = b.bCloseAfter;
    wxfeBodyRelease(&b);
    return o;
}

std::string Head(const char *framing) { return std::string("POST /x HTTP/1.1\r\nHost: h\r\n") + framing + "\r\n\r\n"; }

struct Row {
    const char *name;
    const char *framing;
    std::string bytes;
    int32_t     state;
    const char *body;    // the body, or the answer's status for a refusal
    uint32_t    status;
    const char *event;   // an event the refusal logs
};

const std::string kPipelined = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";

std::vector<Row> Rows(void)
{
    std::string big(300, 'b');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::string chunkedBig;
    for (size_t at = 0; at < big.size(); at += 70) {
        const std::string part = big.substr(at, 70);
        char line[16];
        snprintf(line, sizeof line, "%zx\r\n", part.size());
        chunkedBig += line + part + "\r\n";
    }
    chunkedBig += "0\r\n\r\n";
    return {
        {"counted", "Content-Length: 5", "hello", wxfeStDoneReceiveRequest, "hello", 0, nullptr},
        {"counted over buffers", "Content-Length: 300", big, wxfeStDoneReceiveRequest, nullptr, 0, nullptr},
        {"zero length", "Content-Length: 0", "", wxfeStDoneReceiveRequest, "", 0, nullptr},
        {"chunked", "Transfer-Encoding: chunked", "5\r\nhello\r\n0\r\n\r\n", wxfeStDoneReceiveRequest, "hello", 0, nullptr},
        {"chunk extension", "Transfer-Encoding: Chunked", "a;name=value\r\n0123456789\r\n0\r\n\r\n", wxfeStDoneReceiveRequest,
         "0123456789", 0, nullptr},
        {"chunked over buffers", "Transfer-Encoding: chunked", chunkedBig, wxfeStDoneReceiveRequest, nullptr, 0, nullptr},
        {"trailer", "Transfer-Encoding: chunked", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", wxfeStDoneReceiveRequest, "abc", 0, nullptr},
        {"gzip", "Transfer-Encoding: gzip", "5\r\nhello\r\n0\r\n\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr, 501, "11361"},
        {"chunked then gzip", "Transfer-Encoding: chunked, gzip", "", wxfeStMakeDecisionFromResponseHeaders, nullptr, 501, "11361"},
        {"empty coding", "Transfer-Encoding: ", "5\r\nhello\r\n0\r\n\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr, 400, "11360"},
        {"data without CR LF", "Transfer-Encoding: chunked", "5\r\nhelloXY0\r\n\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr, 400,
         "11362"},
        {"negative size", "Transfer-Encoding: chunked", "-5\r\nhello\r\n0\r\n\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr, 400,
         "11371"},
        {"size line without CR", "Transfer-Encoding: chunked", "5\nhello\r\n0\r\n\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr,
         400, "11371"},
        {"size overflows", "Transfer-Encoding: chunked", "fffffffffffffffff1\r\nhello\r\n", wxfeStMakeDecisionFromResponseHeaders, nullptr,
         400, nullptr},
        {"size line too long", "Transfer-Encoding: chunked", "5;" + std::string(400, 'e') + "\r\nhello\r\n0\r\n\r\n",
         wxfeStMakeDecisionFromResponseHeaders, nullptr, 400, "11370"},
        {"chunk over the cap", "Transfer-Encoding: chunked", "1000001\r\nhello", wxfeStMakeDecisionFromResponseHeaders, nullptr, 413,
         nullptr},
        {"length over the cap", "Content-Length: 20000000", "hello", wxfeStMakeDecisionFromResponseHeaders, nullptr, 413, nullptr},
    };
}

std::string Expected(const Row &row)
{
    if (row.body) return row.body;
    std::string big(300, 'b');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    return big;
}
}  // namespace

// Every row with the body bytes cut at every point (the bytes before the
// cut buffered behind the head) and delivered one byte per receive, then
// all at once: the outcome never changes.
TEST(AdmFeBody, FramingInEverySplit)
{
    const uint64_t mark = wxmmOpenCtxMark();
    for (const Row &row : Rows()) {
        const std::string head = Head(row.framing);
        // The long rows are cut at every seventh byte: their framing lines
        // are what the short rows cut everywhere.
        const size_t stride = row.bytes.size() > 64 ? 7 : 1;
        for (size_t cut = 0; cut <= row.bytes.size(); cut += stride)
            for (size_t step : {size_t{1}, size_t{7}, row.bytes.size() + 1}) {
                if (row.event) FeResetEventLog();
                const Outcome o = RunBody(head, row.bytes, cut, step);
                SCOPED_TRACE(std::string(row.name) + " cut " + std::to_string(cut) + " step " + std::to_string(step));
                ASSERT_EQ(o.state, row.state);
                if (row.state == wxfeStDoneReceiveRequest) {
                    EXPECT_EQ(o.body, Expected(row));
                    EXPECT_EQ(o.declared, Expected(row).size());
                    EXPECT_TRUE(o.left.empty());
                    EXPECT_EQ(o.closeAfter, 0);
                } else {
                    EXPECT_EQ(o.status, row.status);
                    EXPECT_EQ(o.closeAfter, 1);
                    if (row.event) {
                        EXPECT_NE(FeEventLogText().find(row.event), std::string::npos);
                    }
                }
            }
    }
    FeCheckNoLeak(mark);
}

// The body that came with the head needs no receive; what follows it is
// the next request and stays buffered.
TEST(AdmFeBody, PipelinedBytesStayBuffered)
{
    for (const char *framing : {"Content-Length: 5", "Transfer-Encoding: chunked"}) {
        const std::string body = std::string(framing[0] == 'C' ? "hello" : "5\r\nhello\r\n0\r\n\r\n");
        const Outcome o = RunBody(Head(framing), body + kPipelined, body.size() + kPipelined.size(), 1);
        EXPECT_EQ(o.state, wxfeStDoneReceiveRequest) << framing;
        EXPECT_EQ(o.receives, 0) << framing;
        EXPECT_EQ(o.body, "hello") << framing;
        EXPECT_EQ(o.left, kPipelined) << framing;
    }
}

// A chunked body beside a Content-Length, or from an HTTP/1.0 client, is
// read by its coding, and the connection ends after the answer.
TEST(AdmFeBody, DoubtfulFramingClosesAfterTheAnswer)
{
    struct Row {
        std::string head;
        uint8_t     closeAfter;
    } rows[] = {
        {Head("Transfer-Encoding: chunked"), 0},
        {Head("Transfer-Encoding: chunked\r\nContent-Length: 3"), 1},
        {"POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 1},
    };
    for (const Row &row : rows) {
        const Outcome o = RunBody(row.head, "5\r\nhello\r\n0\r\n\r\n", 0, 4);
        EXPECT_EQ(o.state, wxfeStDoneReceiveRequest) << row.head;
        EXPECT_EQ(o.body, "hello") << row.head;
        EXPECT_EQ(o.closeAfter, row.closeAfter) << row.head;
    }
}

// A body refused by its size is refused before a byte of it is read.
TEST(AdmFeBody, OversizedBodyIsRefusedUnread)
{
    const Outcome o = RunBody(Head("Content-Length: 20000000"), std::string(64, 'x'), 0, 64);
    EXPECT_EQ(o.state, wxfeStMakeDecisionFromResponseHeaders);
    EXPECT_EQ(o.status, 413u);
    EXPECT_EQ(o.receives, 0);
}

// The stream ends in the middle of a body: the request ends without an
// answer, the port's network warning logged.
TEST(AdmFeBody, EndOfStreamInTheBody)
{
    for (const char *framing : {"Content-Length: 10", "Transfer-Encoding: chunked"}) {
        FeResetEventLog();
        const Outcome o = RunBody(Head(framing), framing[0] == 'C' ? "hel" : "5\r\nhel", 0, 1);
        EXPECT_EQ(o.state, wxfeStCleanupRequestError) << framing;
        const std::string log = FeEventLogText();
        EXPECT_NE(log.find("11366"), std::string::npos) << log;
        EXPECT_NE(log.find("4711"), std::string::npos) << log;
    }
}
