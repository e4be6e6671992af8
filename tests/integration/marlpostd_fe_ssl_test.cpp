// SSL client ports of the real cache server, with a wallet made by the
// openssl command and curl as the client; a listener that names SSL 3 is
// served with TLS instead.  HTTP/1.1 is the one protocol the ports name to
// a client that asks by ALPN.  STRONG_CRYPTO_ONLY keeps the suites with
// forward secrecy and authenticated encryption, the administration
// server's list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "marlpostd_fe_support.h"
#include "strong_suites.h"

using fe::Server;

namespace {
// A wallet directory with a self-signed certificate and its key.
bool MakeWallet(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                            "/cert.pem' -days 2 -subj '/CN=127.0.0.1' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0 && FileExists(dir + "/cert.pem");
}

std::string Curl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-k", "-m", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcResult r = RunProcess(argv, {}, 15000);
    return r.out;
}

TEST(FrontEndSsl, ClientPortsServeTlsAndNeverSsl3)
{
    Server s;
    const std::string wallet = s.tmp.File("wallet");
    ASSERT_TRUE(MakeWallet(wallet));
    fe::Config c;
    c.listenExtra = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"@PORT4@\" PORTTYPE=\"NORM\" SSLENABLED=\"SSLV3\"><WALLET>" + wallet +
                    "</WALLET></LISTEN>";
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    EXPECT_TRUE(HasEvent(s.EventLog(), 11399)) << s.EventLog();
    const std::string url = "https://127.0.0.1:" + std::to_string(s.extra) + "/x";
    EXPECT_EQ(Curl({"-H", "Tavrin-Marlpost-Ping: 1", url}),
              "<HTML><HEAD><TITLE>Ping OK</TITLE></HEAD><BODY>Ping request succeeded!</BODY></HTML>\r\n");
    // Plain HTTP on the SSL port gets no HTTP answer.
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(s.extra) + "/"}),
              "000");
    // Two requests on one TLS connection.
    const std::string two = Curl({"-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\\n", url, url});
    EXPECT_EQ(two, "503 1\n503 0\n");
    // curl offers h2 and http/1.1 and is told http/1.1.
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_version}", "-H", "Tavrin-Marlpost-Ping: 1", url}), "1.1");
    // A client offering only protocols that are not served gets none
    // selected, and the connection still serves HTTP/1.1.
    struct Alpn {
        const char *offer, *selected;
    } rows[] = {{"h2,http/1.1", "ALPN protocol: http/1.1"}, {"http/1.1", "ALPN protocol: http/1.1"},
                {"h2", "No ALPN negotiated"}, {"", "No ALPN negotiated"}};
    for (const Alpn &a : rows) {
        const std::string cmd =
            "printf 'GET /x HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nTavrin-Marlpost-Ping: 1\\r\\nConnection: close\\r\\n\\r\\n' | "
            "/usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(s.extra) + " -ign_eof" +
            (a.offer[0] ? std::string(" -alpn ") + a.offer : std::string()) + " 2>&1";
        ProcResult r = RunProcess({"/bin/sh", "-c", cmd}, {}, 20000);
        EXPECT_NE(r.out.find(a.selected), std::string::npos) << a.offer << ": " << r.out.substr(0, 3000);
        EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << a.offer << ": " << r.out.substr(0, 3000);
        EXPECT_NE(r.out.find("Ping request succeeded!"), std::string::npos) << a.offer;
    }
}

// A client port with STRONG_CRYPTO_ONLY takes only suites with forward
// secrecy and authenticated encryption, as marlposta's port does; without
// it an old client's RSA key exchange with CBC is still served.
TEST(FrontEndSsl, StrongCryptoOnlyKeepsForwardSecrecyAndAead)
{
    for (const char *strong : {"YES", "NO"}) {
        SCOPED_TRACE(strong);
        Server s;
        const std::string wallet = s.tmp.File("wallet");
        ASSERT_TRUE(MakeWallet(wallet));
        fe::Config c;
        c.listenExtra = std::string("<LISTEN IPADDR=\"127.0.0.1\" PORT=\"@PORT4@\" PORTTYPE=\"NORM\" SSLENABLED=\"SSL\" "
                                    "STRONG_CRYPTO_ONLY=\"") + strong + "\"><WALLET>" + wallet + "</WALLET></LISTEN>";
        ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
        if (std::string(strong) == "YES") {
            ExpectStrongSuitesOnly(s.extra);
            // The strong port serves requests as any other.
            EXPECT_EQ(Curl({"-H", "Tavrin-Marlpost-Ping: 1", "https://127.0.0.1:" + std::to_string(s.extra) + "/x"}),
                      "<HTML><HEAD><TITLE>Ping OK</TITLE></HEAD><BODY>Ping request succeeded!</BODY></HTML>\r\n");
        } else {
            EXPECT_TRUE(SuiteTaken(s.extra, "-tls1_2 -cipher AES128-SHA", "AES128-SHA"));
        }
    }
}

// Internet Explorer over TLS gets a connection per request unless the
// setting keeps it alive or the request is traced with an execution-context
// id; other clients keep theirs.
TEST(FrontEndSsl, MsieOverTlsClosesUnlessKeptBySetting)
{
    struct Row {
        const char *name;
        const char *netInfo;   // KEEPALIVE4MSIE_SSL value
        const char *agent;
        const char *extraHeader;
        const char *expect;
    } rows[] = {
        {"MSIE closes", "NO", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", nullptr, "503 1\n503 1\n"},
        {"other agent keeps", "NO", "Mozilla/5.0 (X11; Linux x86_64)", nullptr, "503 1\n503 0\n"},
        {"traced MSIE keeps", "NO", "Mozilla/4.0 (compatible; MSIE 6.0)", "ECID-Context: 1.abc;kXjE", "503 1\n503 0\n"},
        {"setting keeps", "YES", "Mozilla/4.0 (compatible; MSIE 6.0)", nullptr, "503 1\n503 0\n"},
    };
    for (const Row &row : rows) {
        Server s;
        const std::string wallet = s.tmp.File("wallet");
        ASSERT_TRUE(MakeWallet(wallet));
        fe::Config c;
        c.listenExtra = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"@PORT4@\" PORTTYPE=\"NORM\" SSLENABLED=\"SSL\"><WALLET>" +
                        wallet + "</WALLET></LISTEN>";
        c.cacheExtra = std::string("<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\" CLIENTSEND_TIMEOUT=\"20\" "
                                   "CLIENTRECV_TIMEOUT=\"20\" OSSEND_TIMEOUT=\"20\" OSRECV_TIMEOUT=\"20\" "
                                   "KEEPALIVE4MSIE_SSL=\"") + row.netInfo + "\"/>";
        ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
        const std::string url = "https://127.0.0.1:" + std::to_string(s.extra) + "/x";
        std::vector<std::string> args = {"-A", row.agent, "-o", "/dev/null", "-o", "/dev/null", "-w",
                                         "%{http_code} %{num_connects}\\n"};
        if (row.extraHeader) {
            args.push_back("-H");
            args.push_back(row.extraHeader);
        }
        args.push_back(url);
        args.push_back(url);
        EXPECT_EQ(Curl(args), row.expect) << row.name;
    }
}
}  // namespace
