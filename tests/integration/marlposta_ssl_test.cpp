// marlposta's SSL administration listener against the real server on
// loopback, with a wallet the openssl command makes and curl and
// openssl s_client as clients: TLS 1.2 and 1.3 are served and TLS 1.1 is
// refused, HTTP/1.1 is named by ALPN, a session is resumed, a 1 MB document arrives whole, a client
// that stops in the middle of its ClientHello is dropped after
// CLIENTRECV_TIMEOUT, plain HTTP gets no HTTP answer, STRONG_CRYPTO_ONLY
// keeps only suites with forward secrecy and authenticated encryption,
// and a wallet that cannot be used or an SSL 2.0 or 3.0 protocol fails the
// start.  The start without an origin-server wallet names the files it
// looked for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "proc.h"
#include "scenario_net.h"
#include "strong_suites.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A wallet directory: a certificate for 127.0.0.1 and its key.
bool MakeWallet(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                            "/cert.pem' -days 2 -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1' "
                            ">/dev/null 2>&1";
    return system(cmd.c_str()) == 0 && chmod((dir + "/key.pem").c_str(), 0600) == 0 && FileExists(dir + "/cert.pem");
}

// marlposta alone in a product home of its own, its administration
// listener with SSL on the wallet; in the foreground (-F) when asked, so
// that its memory report can be read when it ends.
struct SslAdmin {
    TempDir home, tmp;
    std::string wallet = tmp.File("wallet");
    std::string listenAttrs = "SSLENABLED=\"SSL\"";
    std::string walletText;              // the WALLET element's text ("" the wallet above)
    std::string netInfo;                 // a QUENVARNETINFO element
    int port = 0, pid = -1;
    bool foreground = false;
    ProcResult last;

    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    std::string Stderr() const { return ReadFile(tmp.File("stderr.txt")); }
    std::string Config()
    {
        std::string text = WithFreePorts(SampleConfigFor(home.path));
        const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
        port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
        const size_t end = text.find("/>", p);
        text.replace(end, 2, " " + listenAttrs + "><WALLET>" + (walletText.empty() ? wallet : walletText) +
                                 "</WALLET></LISTEN>");
        if (!netInfo.empty()) {
            const size_t r = text.find("/>", text.find("<RESOURCELIMITS")) + 2;
            text.insert(r, netInfo);
        }
        return text;
    }
    bool Start()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir((home.path + "/docs").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        const std::string cfg = tmp.File("marlpost.xml");
        for (int attempt = 0; attempt < 3; ++attempt) {
            WriteFile(cfg, Config());
            if (foreground ? StartForeground(cfg) : StartDaemon(cfg)) return true;
            if (EventLog().find("Address already in use") == std::string::npos) return false;
            unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
        }
        return false;
    }
    bool StartDaemon(const std::string &cfg)
    {
        last = RunProcess({kAdmin, "-T", "-N", "-C", cfg}, {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}, 60000);
        const size_t k = last.out.find("running as process ");
        if (last.status != 0 || k == std::string::npos) return false;
        pid = atoi(last.out.c_str() + k + 19);
        return pid > 0;
    }
    bool StartForeground(const std::string &cfg)
    {
        const std::string h = "TAVRIN_HOME=" + home.path, t = "TMPDIR=" + tmp.path, err = tmp.File("stderr.txt");
        pid = fork();
        if (pid == 0) {
            char *ev[] = {const_cast<char *>(h.c_str()), const_cast<char *>(t.c_str()),
                          const_cast<char *>(kMemoryLeakCheck), nullptr};
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            char *argv[] = {const_cast<char *>(kAdmin.c_str()), const_cast<char *>("-T"), const_cast<char *>("-F"),
                            const_cast<char *>("-N"), const_cast<char *>("-C"), const_cast<char *>(cfg.c_str()),
                            nullptr};
            execve(argv[0], argv, ev);
            _exit(127);
        }
        // The start has ended once the event log says so, or the process.
        WaitFor([&] { return Ended() || HasEvent(EventLog(), 9607); }, 600000);
        return !Ended();
    }
    int status = -1;
    bool Ended()
    {
        if (pid <= 0) return true;
        if (!foreground) return !ProcessAlive(pid);
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) return false;
        status = st;
        pid = -1;
        return true;
    }
    // SIGTERM and the wait status (no bound: a loaded machine is slow).
    int Stop()
    {
        kill(pid, SIGTERM);
        WaitFor([&] { return Ended(); }, 600000);
        return status;
    }
    std::string Url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    // curl trusting the wallet's certificate, with the arguments; its
    // output and status.
    ProcResult Curl(std::vector<std::string> args) const
    {
        std::vector<std::string> cmd = {"/usr/bin/curl", "-s", "--max-time", "120", "--cacert", wallet + "/cert.pem"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return RunProcess(cmd, {}, 150000);
    }
    ~SslAdmin()
    {
        if (pid <= 0) return;
        if (foreground) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        } else {
            StopProcess(pid, 30000);
        }
    }
};

// openssl s_client with the arguments and the input; what it printed.
std::string SClient(const SslAdmin &a, const std::vector<std::string> &args, const std::string &input = "Q\n")
{
    std::vector<std::string> cmd = {"/bin/sh", "-c", ""};
    std::string line = "printf '" + input + "' | /usr/bin/openssl s_client -connect 127.0.0.1:" +
                       std::to_string(a.port) + " -CAfile '" + a.wallet + "/cert.pem'";
    for (const std::string &x : args) line += " " + x;
    cmd[2] = line + " 2>&1";
    return RunProcess(cmd, {}, 150000).out;
}

TEST(MarlpostaSsl, AboutPageOverTls12And13NeverTls11)
{
    SslAdmin a;
    ASSERT_TRUE(MakeWallet(a.wallet));
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    struct Row {
        const char *name;
        std::vector<std::string> args;
        bool served;
    };
    const Row rows[] = {
        {"TLS 1.2", {"--tlsv1.2", "--tls-max", "1.2"}, true},
        {"TLS 1.3", {"--tlsv1.3", "--tls-max", "1.3"}, true},
        {"TLS 1.1", {"--tlsv1.1", "--tls-max", "1.1"}, false},
        {"TLS 1.0", {"--tlsv1.0", "--tls-max", "1.0"}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-w", "\n%{http_code}", a.Url("/about.html")});
        const ProcResult got = a.Curl(args);
        if (r.served) {
            EXPECT_NE(got.out.find("About Marlpost Administration Server"), std::string::npos) << got.out;
            EXPECT_NE(got.out.find("\n200"), std::string::npos) << got.out;
        } else {
            EXPECT_EQ(got.out.find("About Marlpost"), std::string::npos) << got.out;
            EXPECT_NE(got.status, 0);
        }
    }
    // openssl s_client agrees on the protocol refused.
    EXPECT_EQ(SClient(a, {"-tls1_1"}).find("BEGIN CERTIFICATE"), std::string::npos);
    // No OSWALLET is configured: the start went on and said where the
    // origin-server wallet's files were looked for.
    const std::string log = a.EventLog();
    EXPECT_TRUE(HasEvent(log, 11917, "/etc/TAVRIN/WALLETS/")) << log;
    EXPECT_TRUE(HasEvent(log, 11919, "/etc/TAVRIN/WALLETS/")) << log;
}

// HTTP/1.1, the one protocol served, is named to a client that asks by
// ALPN, as the cache server's SSL client ports name it; a client offering
// only others gets none and is still served HTTP/1.1.
TEST(MarlpostaSsl, AlpnNamesHttp11Only)
{
    SslAdmin a;
    ASSERT_TRUE(MakeWallet(a.wallet));
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    struct Alpn {
        const char *offer, *selected;
    } rows[] = {{"h2,http/1.1", "ALPN protocol: http/1.1"}, {"http/1.1", "ALPN protocol: http/1.1"},
                {"h2", "No ALPN negotiated"}, {"", "No ALPN negotiated"}};
    const std::string get = "GET /about.html HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n";
    for (const Alpn &r : rows) {
        SCOPED_TRACE(r.offer);
        std::vector<std::string> args = {"-ign_eof"};
        if (r.offer[0]) args.insert(args.end(), {"-alpn", r.offer});
        const std::string out = SClient(a, args, get);
        EXPECT_NE(out.find(r.selected), std::string::npos) << out.substr(0, 3000);
        EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out.substr(0, 3000);
        EXPECT_NE(out.find("About Marlpost Administration Server"), std::string::npos) << out.substr(0, 3000);
    }
    // curl offering HTTP/2 first is answered in HTTP/1.1.
    const ProcResult got = a.Curl({"--http2", "-o", "/dev/null", "-w", "%{http_version}", a.Url("/about.html")});
    EXPECT_EQ(got.out, "1.1");
}

TEST(MarlpostaSsl, ASessionIsResumedOnReconnect)
{
    SslAdmin a;
    ASSERT_TRUE(MakeWallet(a.wallet));
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    // s_client connects once and then five times more with the session of
    // the first connection.
    const std::string out = SClient(a, {"-tls1_2", "-reconnect"});
    EXPECT_EQ(CountOccurrences(out, "\nNew, TLSv1.2"), 1u) << out;
    EXPECT_EQ(CountOccurrences(out, "\nReused, TLSv1.2"), 5u) << out;
    // TLS 1.3 resumes from the ticket the first connection was given; the
    // client keeps it until the server ends the answer.
    const std::string session = a.tmp.File("tls13.session"), get = "GET /about.html HTTP/1.0\\r\\n\\r\\n";
    const std::string first = SClient(a, {"-tls1_3", "-ign_eof", "-sess_out", "'" + session + "'"}, get);
    EXPECT_NE(first.find("\nNew, TLSv1.3"), std::string::npos) << first;
    EXPECT_NE(first.find("About Marlpost"), std::string::npos) << first;
    const std::string again = SClient(a, {"-tls1_3", "-ign_eof", "-sess_in", "'" + session + "'"}, get);
    EXPECT_NE(again.find("\nReused, TLSv1.3"), std::string::npos) << again;
}

TEST(MarlpostaSsl, AMegabyteDocumentArrivesWhole)
{
    SslAdmin a;
    ASSERT_TRUE(MakeWallet(a.wallet));
    std::string doc(1 << 20, '\0');
    for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>((i * 7919u + (i >> 13)) & 0xff);
    mkdir((a.home.path + "/docs").c_str(), 0755);
    WriteFile(a.home.path + "/docs/big.bin", doc);
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    // Read fast, and slowly enough that the server's sends wait for the
    // socket and finish in the flush phase.
    for (const char *rate : {"0", "300k"}) {
        SCOPED_TRACE(rate);
        const ProcResult got = a.Curl({"--limit-rate", rate, a.Url("/big.bin")});
        EXPECT_EQ(got.out.size(), doc.size());
        EXPECT_TRUE(got.out == doc);
    }
}

// A client that sends part of a ClientHello and then nothing is dropped
// once CLIENTRECV_TIMEOUT passes without progress (plus the registry's
// sweep); a client that speaks plain HTTP gets no HTTP answer.
TEST(MarlpostaSsl, StalledHandshakeIsDroppedAndPlainHttpGetsNoAnswer)
{
    SslAdmin a;
    ASSERT_TRUE(MakeWallet(a.wallet));
    a.netInfo = "\n    <QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\" CLIENTSEND_TIMEOUT=\"20\" CLIENTRECV_TIMEOUT=\"2\" "
                "OSSEND_TIMEOUT=\"20\" OSRECV_TIMEOUT=\"20\" OS_CONNECT_TIMEOUT=\"10\" PEER_CONNECT_TIMEOUT=\"10\"/>";
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0);
        // A handshake record announcing 512 bytes, of which 46 come.
        std::string hello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(35, 'r');
        ASSERT_TRUE(SendAll(fd, hello, 20000));
        const auto t0 = Clock::now();
        std::string got;
        int r;
        while ((r = RecvSome(fd, &got, 120000)) > 0) {
        }
        const double took = SecondsSince(t0);
        close(fd);
        EXPECT_EQ(r, 0) << "the server did not close the connection";
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 60.0);
    }
    {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "GET /about.html HTTP/1.0\r\nHost: x\r\n\r\n", 20000));
        std::string got;
        while (RecvSome(fd, &got, 120000) > 0) {
        }
        close(fd);
        EXPECT_EQ(got.find("HTTP/"), std::string::npos) << got;
        EXPECT_EQ(got.find("About"), std::string::npos) << got;
        EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11904) && HasEvent(a.EventLog(), 11321); }))
            << a.EventLog();
    }
    // The listener goes on serving.
    EXPECT_NE(a.Curl({a.Url("/about.html")}).out.find("About Marlpost"), std::string::npos);
}

// 1,100 TCP connections that never send a ClientHello, more than
// MAXINBOUNDCONNECTIONS (1024): the stalled handshakes give way, the
// administrator's TLS requests are answered meanwhile, and the server
// stops with nothing leaked.
TEST(MarlpostaSsl, IdleConnectionsWithoutAHelloLeaveTheAdministratorIn)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 4096) {
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 4096) GTEST_SKIP() << "descriptor limit " << rl.rlim_max;
        rl.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    SslAdmin a;
    a.foreground = true;
    ASSERT_TRUE(MakeWallet(a.wallet));
    ASSERT_TRUE(a.Start()) << a.Stderr() << a.EventLog();
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000, "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    for (int i = 0; i < 5; ++i) {
        const ProcResult got = a.Curl({"-w", "\n%{http_code}", a.Url("/about.html")});
        EXPECT_NE(got.out.find("About Marlpost Administration Server"), std::string::npos) << i << ": " << got.out;
    }
    size_t closed = 0;
    EXPECT_TRUE(WaitFor([&] {
        closed = 0;
        for (int fd : idle) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) ++closed;
        }
        return closed >= 1100u - 1024u;
    }, 60000)) << closed;
    for (int fd : idle) close(fd);
    // The connections that gave way left nothing behind.
    const int st = a.Stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << a.Stderr();
    EXPECT_EQ(MemoryLeakReport(a.Stderr()), "");
}

TEST(MarlpostaSsl, StrongCryptoOnlyKeepsForwardSecrecyAndAead)
{
    struct Row {
        const char *strong;
        const char *ciphers;
        bool served;
    };
    const Row rows[] = {
        {"NO", "ECDHE-RSA-AES128-SHA", true},
        {"YES", "ECDHE-RSA-AES128-SHA", false},
        {"YES", "AES128-GCM-SHA256", false},
        {"YES", "ECDHE-RSA-AES128-GCM-SHA256", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.strong) + " " + r.ciphers);
        SslAdmin a;
        ASSERT_TRUE(MakeWallet(a.wallet));
        a.listenAttrs = std::string("SSLENABLED=\"SSL\" STRONG_CRYPTO_ONLY=\"") + r.strong + "\"";
        ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
        const ProcResult got = a.Curl({"--tls-max", "1.2", "--ciphers", r.ciphers, a.Url("/about.html")});
        EXPECT_EQ(got.out.find("About Marlpost") != std::string::npos, r.served) << got.out << got.err;
        // TLS 1.3's suites are all strong.
        EXPECT_NE(a.Curl({"--tlsv1.3", a.Url("/about.html")}).out.find("About Marlpost"), std::string::npos);
        // openssl s_client finds the cache server's strong list (its client
        // ports' test runs the same rows), and without it an old client's
        // RSA key exchange with CBC served.
        if (std::string(r.strong) == "YES") ExpectStrongSuitesOnly(a.port);
        else EXPECT_TRUE(SuiteTaken(a.port, "-tls1_2 -cipher AES128-SHA", "AES128-SHA"));
    }
}

// The start fails, and nothing listens, when the listener's wallet cannot
// be used or its protocol is SSL 2.0 or 3.0.
TEST(MarlpostaSsl, UnusableWalletOrSslProtocolFailsTheStart)
{
    struct Row {
        const char *name;
        const char *attrs;
        const char *wallet;   // "" the good wallet, else a path under tmp
        int event;
    };
    const Row rows[] = {
        {"no such wallet", "SSLENABLED=\"SSL\"", "missing", 11917},
        {"SSLV3", "SSLENABLED=\"SSLV3\"", "", 11819},
        {"SSLV2", "SSLENABLED=\"SSLV2\"", "", 11819},
        {"SSLV2V3", "SSLENABLED=\"SSLV2V3\"", "", 11819},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        SslAdmin a;
        ASSERT_TRUE(MakeWallet(a.wallet));
        a.listenAttrs = r.attrs;
        if (*r.wallet) a.walletText = a.tmp.File(r.wallet);
        EXPECT_FALSE(a.Start()) << a.EventLog();
        EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), r.event); }, 30000)) << a.EventLog();
        // Nothing of this start is left to listen: no process runs with
        // this test's home.  (Its port itself proves nothing: once free,
        // another test may have taken it.)
        std::vector<int> left;
        EXPECT_TRUE(WaitFor([&] { return (left = ProcessesOfHome(a.home.path)).empty(); }, 30000))
            << "process " << left.front() << " listens on " << ListeningPortsOf(left.front()).size() << " ports";
    }
}

// A server that served TLS connections, resumed a session and dropped a
// bad one ends with all its memory given back.
TEST(MarlpostaSsl, NothingLeaksAfterTlsConnections)
{
    SslAdmin a;
    a.foreground = true;
    ASSERT_TRUE(MakeWallet(a.wallet));
    ASSERT_TRUE(a.Start()) << a.Stderr() << a.EventLog();
    EXPECT_NE(a.Curl({a.Url("/about.html"), a.Url("/about.html")}).out.find("About Marlpost"), std::string::npos);
    EXPECT_NE(SClient(a, {"-tls1_2", "-reconnect"}).find("Reused"), std::string::npos);
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.0\r\n\r\n", 20000));
    std::string got;
    while (RecvSome(fd, &got, 120000) > 0) {
    }
    close(fd);
    const int st = a.Stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << a.Stderr();
    EXPECT_EQ(MemoryLeakReport(a.Stderr()), "");
}

}  // namespace
