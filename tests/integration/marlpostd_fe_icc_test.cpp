// The inter-cache control header on requests that reach the real cache
// server: an unknown cache that announces itself is asked to register,
// and a cluster message from a client that is no cluster member changes
// nothing (its request is a browser's).
#include <gtest/gtest.h>

#include "marlpostd_fe_support.h"

using fe::Conn;
using fe::Response;
using fe::Server;

namespace {
class Icc : public ::testing::Test {
protected:
    static Server *s;
    static void SetUpTestSuite()
    {
        s = new Server;
        fe::Config c;
        c.security = "<INTERCACHE ENABLEINBOUNDICC=\"YES\"/>";
        c.sites = "<SITE NAME=\"s.test\" PORT=\"80\" SSLONLYPREFIX=\"/secure\"/>";
        ASSERT_TRUE(s->Start(c)) << ReadFile(s->tmp.File("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }
};
Server *Icc::s = nullptr;

TEST_F(Icc, AnUnknownCacheIsAskedToRegister)
{
    for (const char *h : {"Quenvar-Control: H_Req,167772169, 80, 10.0.0.9", "quenvar-control: h_req,167772169, 80"}) {
        Conn c(s->client);
        c.Send(std::string("GET /x HTTP/1.1\r\nHost: s.test\r\n") + h + "\r\n\r\nGET /next HTTP/1.1\r\nHost: s.test\r\n\r\n");
        Response r;
        ASSERT_TRUE(c.Read(&r)) << h;
        EXPECT_EQ(r.status, 508) << h;
        EXPECT_EQ(r.Get("quenvar-control"), "H_Res_Ask_Reg") << h;
        // The pipelined request went with it: the connection ends.
        EXPECT_TRUE(c.ClosedWithin(5000)) << h;
        EXPECT_TRUE(c.buf.empty()) << c.buf;
    }
}

TEST_F(Icc, MessagesThatAskNothingLeaveTheRequestAsItIs)
{
    struct Row {
        const char *header;
        int status;
    } rows[] = {
        // Announcements without a usable sender are ignored.
        {"Quenvar-Control: H_Req,0, 80", 503},
        {"Quenvar-Control: H_Req", 503},
        // Only GET and POST announce.
        {"Quenvar-Control: H_Req,167772169, 80, 10.0.0.9", 503},
        // Kinds of responses and invalidations are no request's business.
        {"Quenvar-Control: H_Res_Reg", 503},
        {"Quenvar-Control: H_Inv, 1, 2, 3, x", 503},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const char *method = i == 2 ? "PUT" : "GET";
        Response r = fe::Exchange(s->client, std::string(method) + " /x HTTP/1.1\r\nHost: s.test\r\nContent-Length: 0\r\n" +
                                                 rows[i].header + "\r\n\r\n");
        EXPECT_EQ(r.status, rows[i].status) << rows[i].header;
        EXPECT_FALSE(r.Has("quenvar-control")) << rows[i].header;
    }
}

TEST_F(Icc, ClusterMessagesFromAStrangerAreIgnored)
{
    // A cluster member's request would not be redirected to HTTPS; this
    // client is none, so its request is a browser's.
    for (const char *h : {"Quenvar-Control: C_Req, N, 1, 42", "Quenvar-Control: C_Req_Esi",
                          "Quenvar-Control: C_Req_Error, C_Req_Error"}) {
        Response r = fe::Exchange(s->client, std::string("GET /secure/p HTTP/1.1\r\nHost: s.test\r\n") + h + "\r\n\r\n");
        EXPECT_EQ(r.status, 302) << h;
        EXPECT_EQ(r.Get("location"), "https://s.test/secure/p") << h;
        EXPECT_FALSE(r.Has("quenvar-control")) << h;
    }
}

// A second member of the cluster at 127.0.0.2 (not running: only its
// address matters here).
std::string PeerCache(int port)
{
    const std::string a = "127.0.0.2";
    auto listen = [&](int p, const char *type) {
        return "<LISTEN IPADDR=\"" + a + "\" PORT=\"" + std::to_string(p) + "\" PORTTYPE=\"" + type + "\"/>";
    };
    return "<CACHE NAME=\"peer\" TAVRINHOME=\"/nonexistent/peer\" HOSTNAME=\"" + a + "\" CAPACITY=\"10\"><MULTIPORT>" +
           listen(port, "NORM") + listen(port + 1, "STATISTICS") + listen(port + 2, "INVALIDATION") +
           listen(port + 3, "ADMINISTRATION") +
           "</MULTIPORT><EVENTLOGDIR LOGDIR=\"logs\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\" "
           "LOGREPNAME=\"event_logs\"><VERBOSITY LEVEL=\"NOTIFICATION\"/><DEBUGVERBOSITY LEVEL=\"TRACE\"/></EVENTLOGDIR>"
           "<ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"NO\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\"/>"
           "<IDENTITY/><RESOURCELIMITS MAXCACHESIZE_MB=\"64\" MAXINBOUNDCONNECTIONS=\"256\"/></CACHE>";
}

// One request sent from the given local address.
Response ExchangeFrom(const char *from, int port, const std::string &request)
{
    Response r;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    Conn c(-1);
    c.fd = fd;
    c.Send(request);
    c.Read(&r);
    return r;
}

TEST(IccMember, AMembersRequestIsToldByItsAddress)
{
    Server s;
    fe::Config c;
    c.sites = "<SITE NAME=\"s.test\" PORT=\"80\" SSLONLYPREFIX=\"/secure\"/>";
    c.otherCaches = PeerCache(fe::FreePort());
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    const std::string req = "GET /secure/p HTTP/1.1\r\nHost: s.test\r\n";
    struct Row {
        const char *from, *header;
        int status;   // 302: handled as a browser's request, redirected to HTTPS
    } rows[] = {
        {"127.0.0.2", "", 302},
        {"127.0.0.2", "Quenvar-Control: C_Req_Esi\r\n", 503},
        // A member whose configuration differs is served as a browser.
        {"127.0.0.2", "Quenvar-Control: C_Req_Error, C_Req_Error\r\n", 302},
        {"127.0.0.1", "Quenvar-Control: C_Req_Esi\r\n", 302},
    };
    for (const Row &r : rows) {
        Response got = ExchangeFrom(r.from, s.client, req + r.header + "\r\n");
        EXPECT_EQ(got.status, r.status) << r.from << " " << r.header;
    }
}
}  // namespace
