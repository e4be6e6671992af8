// FTP retrieval in active mode against a small FTP server the test starts
// on 127.0.0.1: login, PORT, RETR, the data connection and error replies.
#include <cstdio>
#include <map>
#include <memory>

#include "urltest.h"

namespace {

// Reads one byte at a time so that nothing of the next command is taken from the socket. The line
// comes back without its CR LF. The result is false when the peer closes, on an error or after 3
// seconds of silence, even if part of a line has arrived.
bool ReadLine(int c, std::string &line)
{
    line.clear();
    char ch;
    while (Readable(c, 3000) && recv(c, &ch, 1, 0) == 1) {
        if (ch == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += ch;
    }
    return false;
}

// The argument of PORT is four address bytes and two port bytes: "127,0,0,1,4,210" means port 4 *
// 256 + 210 = 1234 on 127.0.0.1. Returns -1 for a malformed argument or a failed connect, else a
// socket the caller closes.
int ConnectTo(const std::string &portArg)
{
    unsigned a, b, c, d, p1, p2;
    if (sscanf(portArg.c_str(), "%u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6) return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    sa.sin_port = htons(static_cast<uint16_t>((p1 << 8) | p2));
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Serves one session: the commands it received are recorded one a line.
TestServer *FtpServer(int sessions, std::map<std::string, std::string> files)
{
    // The files are captured by value because the handler runs after this function has returned.
    // The caller owns the server.
    return new TestServer(sessions, [files](TestServer &s, int c, int) {
        std::string log;
        // "220-" marks a reply that goes on and "220 " its last line, so the client must read all
        // three before it sends USER.
        SendAll(c, "220-Welcome to the test server\r\n220-second line\r\n220 ready\r\n");
        std::string port, line;
        while (ReadLine(c, line)) {
            log += line + "\n";
            // The argument starts after the four letters and a space: "RETR /a.xml" gives
            // "/a.xml".
            std::string cmd = line.substr(0, 4), arg = line.size() > 5 ? line.substr(5) : "";
            if (cmd == "USER") SendAll(c, "331 Password required\r\n");
            else if (cmd == "PASS") SendAll(c, arg == "wrong" ? "530 Login incorrect\r\n" : "230 Logged in\r\n");
            else if (cmd == "PORT") {
                port = arg;
                SendAll(c, "200 PORT ok\r\n");
            } else if (cmd == "RETR") {
                auto it = files.find(arg);
                if (it == files.end()) {
                    SendAll(c, "550 No such file\r\n");
                    // The session stays open after the refusal, so the client decides when it
                    // ends.
                    continue;
                }
                SendAll(c, "150 Opening data connection\r\n");
                // In active mode the server connects to the client, at the address PORT announced
                // earlier. Closing this socket is what marks the end of the file.
                int d = ConnectTo(port);
                SendPieces(d, it->second, 1000, 0);
                close(d);
                SendAll(c, "226 Transfer complete\r\n");
            } else {
                SendAll(c, "502 Not implemented\r\n");
            }
        }
        // The log is recorded only once the client has closed or gone silent, so a test has to
        // wait for it after its fetch.
        s.Record(log);
    });
}

std::string FtpUrl(const TestServer &s, const std::string &userinfo, const std::string &path)
{
    return "ftp://" + userinfo + "127.0.0.1:" + std::to_string(s.port) + path;
}

}  // namespace

TEST(XmlUrlFtp, AnonymousLoginRetrievesTheWholeFile)
{
    std::string big;
    // This makes 248890 bytes, at least 61 reads with the buffer of 4096 used below.
    for (int i = 0; i < 20000; ++i) big += "<r>" + std::to_string(i) + "</r>\n";
    std::unique_ptr<TestServer> srv(FtpServer(1, {{"/pub/doc.xml", big}}));
    XmlUrlCtx *uc = MakeUrlCtx();
    Fetched f = Fetch(uc, FtpUrl(*srv, "", "/pub/doc.xml"), 4096);
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.read, 0u);
    EXPECT_EQ(f.body.size(), big.size());
    EXPECT_TRUE(f.body == big);
    XmlUrlTerm(uc);
    srv.reset();
    // The session as the server saw it (recorded when the client closed).
}

TEST(XmlUrlFtp, LoginNamesAndPasswords)
{
    std::unique_ptr<TestServer> srv(FtpServer(3, {{"/a.xml", "<a/>"}}));
    XmlUrlCtx *uc = MakeUrlCtx();
    EXPECT_EQ(Fetch(uc, FtpUrl(*srv, "", "/a.xml")).body, "<a/>");
    EXPECT_EQ(Fetch(uc, FtpUrl(*srv, "bob:pw@", "/a.xml")).body, "<a/>");
    XmlUrlTerm(uc);
    uint32_t err = 0;
    uc = XmlUrlInitCon(&err, "http_proxy", "", "http_no_proxy", "", "ftp_anonymous_password", "guest@example.invalid",
                       nullptr);
    EXPECT_EQ(Fetch(uc, FtpUrl(*srv, "", "/a.xml")).body, "<a/>");
    XmlUrlTerm(uc);
    // Waits up to a second for the three logs, since a fetch may return before its session is
    // recorded.
    for (int i = 0; i < 50 && srv->Count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(srv->Count(), 3u);
    std::string anon = srv->Request(0), bob = srv->Request(1), configured = srv->Request(2);
    // rfind with position 0 tests for a prefix. The last two numbers of PORT are left out because
    // the data port varies.
    EXPECT_EQ(anon.rfind("USER anonymous\nPASS public_visitor_ftp\nPORT 127,0,0,1,", 0), 0u) << anon;
    EXPECT_NE(anon.find("\nRETR /a.xml\n"), std::string::npos) << anon;
    EXPECT_EQ(bob.rfind("USER bob\nPASS pw\n", 0), 0u) << bob;
    EXPECT_EQ(configured.rfind("USER anonymous\nPASS guest@example.invalid\n", 0), 0u) << configured;
}

TEST(XmlUrlFtp, ErrorReplies)
{
    std::unique_ptr<TestServer> srv(FtpServer(2, {{"/a.xml", "<a/>"}}));
    // A read time-out of a minute: waiting for the data connection would
    // take all of it.
    XmlUrlCtx *uc = MakeUrlCtx(60000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(uc, FtpUrl(*srv, "", "/missing.xml")).open, 402u);
    // The refusal of RETR ends the open at once, without waiting for a
    // data connection.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
              30000);
    // The login is refused with 530, which gives 400, while the refused RETR above gives 402.
    EXPECT_EQ(Fetch(uc, FtpUrl(*srv, "u:wrong@", "/a.xml")).open, 400u);
    XmlUrlTerm(uc);

    // A server that says nothing: the greeting never comes.
    std::unique_ptr<TestServer> mute(new TestServer(1, [](TestServer &, int, int) {
        // The silence outlasts the read time-out of 200 ms set below, so the time-out and not a
        // closed connection ends the open.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }));
    uc = MakeUrlCtx(200);
    EXPECT_EQ(Fetch(uc, FtpUrl(*mute, "", "/a.xml")).open, 103u);
    uint32_t err = 0;
    // A URL without a host makes a valid connection; the missing host is reported only by the
    // open.
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", "ftp:///nohost.xml", nullptr);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(XmlUrlOpenCon(con, nullptr), 4u);
    XmlUrlTermCon(con);
    XmlUrlTerm(uc);
}
