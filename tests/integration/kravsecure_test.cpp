// The SSL plug-in libkravsecure, loaded by path into the project's own
// host program (tests/support/krav_host.c) as the process manager's
// notification client loads it: its exports, its two roles with each
// other and with openssl s_server and s_client, a peer without SSL, a
// reset while a read or a write waits, the wallets and their passwords,
// an untrusted server, the handshake time-out, and the trace files.  The
// host's own allocator counts the blocks the plug-in holds: every run
// ends with none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario_net.h"

namespace {
const std::string kHost = KRAV_HOST;
const std::string kPlugin = KRAV_PLUGIN;
const std::string kPluginShort = KRAV_PLUGIN_SHORT;

bool HaveProgram(const std::string &name)
{
    return RunProcess({"/bin/sh", "-c", "command -v " + name}, {}).status == 0;
}

// Wallets made with openssl: a certificate authority, a node certificate
// it signed (cert.pem, key.pem 0600, ca.pem), the same with its key locked
// by a password, and a wallet that trusts another authority only.
struct Wallets {
    TempDir dir;
    bool ok = false;
    std::string W(const std::string &name) const { return "file:" + dir.path + "/" + name; }
    std::string Path(const std::string &name) const { return dir.path + "/" + name; }
    explicit Wallets(const std::string &lockedWith = "quandor")
    {
        const std::string script =
            "set -e; cd '" + dir.path + "';"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KravTestCA;"
            "openssl req -newkey rsa:2048 -nodes -keyout node.key -out node.csr -subj /CN=node;"
            "openssl x509 -req -in node.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out node.pem -days 2;"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA;"
            "mkdir plain locked untrusting;"
            "cp node.pem plain/cert.pem; cp node.key plain/key.pem; cp ca.pem plain/ca.pem;"
            "cp node.pem locked/cert.pem; cp ca.pem locked/ca.pem;"
            "openssl pkey -in node.key -aes256 -passout pass:" + lockedWith + " -out locked/key.pem;"
            "cp other.pem untrusting/ca.pem;"
            "chmod 600 plain/key.pem locked/key.pem node.key";
        ProcResult r = RunProcess({"/bin/sh", "-c", script + " 2>&1"}, {}, 60000);
        ok = r.status == 0;
        if (!ok) ADD_FAILURE() << r.out << r.err;
    }
};

ProcResult Host(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                const std::string &plugin = kPlugin)
{
    std::vector<std::string> argv = {kHost, plugin};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, env, 300000);
}

// The end every run must reach: nothing the plug-in allocated is left.
void ExpectNothingLive(const ProcResult &r)
{
    EXPECT_NE(r.out.find("live blocks 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

// A process in the background with its output in a file.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &outFile, const std::string &inFile = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(inFile.empty() ? "/dev/null" : inFile.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}
int Reap(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Whether something listens on the loopback port (the kernel's table; a
// test connection would use up a one-connection server).
bool Listening(int port)
{
    char hex[16];
    snprintf(hex, sizeof hex, ":%04X ", port);
    std::string table = ReadFile("/proc/net/tcp");
    size_t at = 0;
    while ((at = table.find(hex, at)) != std::string::npos) {
        // local address, then remote address, then the state (0A: listen)
        size_t st = table.find(' ', table.find(' ', at + 1) + 1);
        if (table.compare(st + 1, 2, "0A") == 0) return true;
        at += 1;
    }
    return false;
}

std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "ssl_<pid>_<hex>.000": the pid, or -1 for another name.
int TraceFilePid(const std::string &f)
{
    size_t i = 4, pidEnd, hexEnd;
    if (f.compare(0, 4, "ssl_") != 0) return -1;
    for (pidEnd = i; pidEnd < f.size() && isdigit(static_cast<unsigned char>(f[pidEnd])); ++pidEnd) {}
    if (pidEnd == i || pidEnd >= f.size() || f[pidEnd] != '_') return -1;
    for (hexEnd = pidEnd + 1; hexEnd < f.size() && isxdigit(static_cast<unsigned char>(f[hexEnd])) &&
                              !isupper(static_cast<unsigned char>(f[hexEnd]));
         ++hexEnd) {}
    if (hexEnd == pidEnd + 1 || f.substr(hexEnd) != ".000") return -1;
    return atoi(f.c_str() + i);
}

// Whether the text starts with a line "YYYY-MM-DDTHH:MM:SS.mmm [tag] ".
bool StampedFirstLine(const std::string &text, const std::string &tag)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd [";
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = isdigit(static_cast<unsigned char>(text[i]));
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return text.compare(shape.size(), tag.size() + 2, tag + "] ") == 0;
}

int NumberAfter(const std::string &text, const std::string &key)
{
    size_t p = text.find(key);
    return p == std::string::npos ? -1 : atoi(text.c_str() + p + key.size());
}
}  // namespace

// Exactly the eight calls are exported: no toolkit, yvo_ or other symbol.
TEST(Kravsecure, ExportsOnlyTheEightCalls)
{
    if (!HaveProgram("nm")) GTEST_SKIP() << "nm is not installed";
    ProcResult r = RunProcess({"/bin/sh", "-c", "nm -D --defined-only '" + kPlugin + "' | awk '{print $3}' | sort"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sslSecureCleanup\nsslSecureInit\nsslSecureInitCB\nsslSecureRead\nsslSecureReset\n"
                     "sslSecureStart\nsslSecureStop\nsslSecureWrite\n");
}

// The server and the client role with each other over loopback: 10000
// bytes go out as 4096, 4096 and 1808 and come back intact.
TEST(Kravsecure, RolesWithEachOther)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"pair", w.W("plain")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("init: pair made, wallet flag 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start: server 0, client 0\nreads: 4096 4096 1808\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("log: "), std::string::npos) << r.out;
    ExpectNothingLive(r);
}

// Foreign peers in each role: the client role with openssl s_server, the
// server role with openssl s_client, 10000 bytes each way.
TEST(Kravsecure, RolesWithOpensslPeers)
{
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    Wallets w;
    ASSERT_TRUE(w.ok);
    TempDir t;

    // s_server echoes each line reversed.
    int port = 0;
    pid_t server = -1;
    for (int tries = 0; tries < 5 && port == 0; ++tries) {
        const int p = FreePort();
        server = Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p), "-cert", w.Path("node.pem"),
                        "-key", w.Path("node.key"), "-rev", "-naccept", "1", "-quiet"},
                       t.File("s_server.out"));
        if (WaitFor([&] { return Listening(p) || waitpid(server, nullptr, WNOHANG) == server; }, 60000) && Listening(p))
            port = p;
    }
    ASSERT_GT(port, 0) << ReadFile(t.File("s_server.out"));
    ProcResult c = Host({"client", std::to_string(port), w.W("plain")});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("start: client 0, blocking 0\nexchanged 10000\n"), std::string::npos) << c.out;
    ExpectNothingLive(c);
    EXPECT_EQ(Reap(server), 0) << ReadFile(t.File("s_server.out"));

    // s_client sends 10000 bytes and prints what comes back.
    std::string data;
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i % 100 == 99 ? '\n' : 'A' + i % 23);
    WriteFile(t.File("data"), data);
    pid_t host = Spawn({kHost, kPlugin, "server", w.W("plain")}, t.File("host.out"));
    ASSERT_TRUE(WaitFor([&] { return NumberAfter(ReadFile(t.File("host.out")), "port ") > 0; }, 60000));
    const int hostPort = NumberAfter(ReadFile(t.File("host.out")), "port ");
    ProcResult sc = RunProcess({"/bin/sh", "-c", "exec openssl s_client -connect 127.0.0.1:" + std::to_string(hostPort) +
                                                     " -CAfile '" + w.Path("ca.pem") +
                                                     "' -verify_return_error -quiet < '" + t.File("data") + "'"},
                               {}, 120000);
    EXPECT_EQ(sc.out, data) << sc.err;
    EXPECT_EQ(Reap(host), 0);
    const std::string out = ReadFile(t.File("host.out"));
    EXPECT_NE(out.find("start: server 0\nexchanged 10000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("live blocks 0\n"), std::string::npos) << out;
}

namespace {
// Certificates for the name checks, made with openssl: an authority, a
// server certificate it signed for node.example and 127.0.0.1, one it
// signed for evil.example, and a self-signed one for node.example; and
// the client's wallets: one that trusts the authority, one that also
// pins the node's certificate, and one that trusts and pins the
// self-signed one.
struct NameCerts {
    TempDir dir;
    bool ok = false;
    std::string Path(const std::string &name) const { return dir.path + "/" + name; }
    std::string W(const std::string &name) const { return "file:" + Path(name); }
    NameCerts()
    {
        const std::string script =
            "set -e; cd '" + dir.path + "';"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=NameTestCA;"
            "for n in node evil; do"
            "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n.example;"
            "done;"
            "printf 'subjectAltName=DNS:node.example,IP:127.0.0.1\\n' > node.ext;"
            "printf 'subjectAltName=DNS:evil.example\\n' > evil.ext;"
            "for n in node evil; do"
            "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2 "
            "-extfile $n.ext;"
            "done;"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=node.example "
            "-addext subjectAltName=DNS:node.example,IP:127.0.0.1;"
            "mkdir trusting pinned selfpinned;"
            "cp ca.pem trusting/ca.pem; cp ca.pem pinned/ca.pem; cp node.pem pinned/peer.pem;"
            "cp self.pem selfpinned/ca.pem; cp self.pem selfpinned/peer.pem;"
            "cat ca.pem > system.pem";
        ProcResult r = RunProcess({"/bin/sh", "-c", script + " 2>&1"}, {}, 60000);
        ok = r.status == 0;
        if (!ok) ADD_FAILURE() << r.out << r.err;
    }
};

// openssl s_server on a free loopback port for one connection, echoing
// each line reversed: its port (0 when it did not come up) and pid.
int StartSServer(const std::vector<std::string> &extra, const std::string &outFile, pid_t *pid)
{
    for (int tries = 0; tries < 5; ++tries) {
        const int p = FreePort();
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p), "-rev",
                                         "-naccept", "1", "-quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        *pid = Spawn(argv, outFile);
        if (WaitFor([&] { return Listening(p) || waitpid(*pid, nullptr, WNOHANG) == *pid; }, 60000) && Listening(p))
            return p;
        kill(*pid, SIGTERM);
        Reap(*pid);
    }
    return 0;
}
}  // namespace

// The client role checks the server's name: the certificate must name the
// host of the connection's name (a host name or an address, with or
// without a port) or be the one the wallet pins, on top of a chain that
// verifies against the wallet's ca.pem or, without one, the system store.
// A certificate for another name, a self-signed one, a connection with no
// host to check and a certificate other than the pinned one are refused.
TEST(Kravsecure, ClientChecksThePeersName)
{
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    NameCerts c;
    ASSERT_TRUE(c.ok);
    TempDir t;
    const struct {
        const char *server, *name, *wallet;   // wallet "-": none, the system store
        const char *want;                     // the log line's end, or "" when it starts
    } rows[] = {
        {"node", "node.example", "trusting", ""},
        {"node", "node.example:4711", "trusting", ""},
        {"node", "127.0.0.1", "trusting", ""},
        {"node", "[127.0.0.1]:4711", "trusting", ""},
        {"node", "NODE.example", "-", ""},
        {"evil", "node.example", "trusting", "SSL handshake failed (28867)"},
        {"evil", "127.0.0.1:4711", "trusting", "SSL handshake failed (28867)"},
        {"evil", "node.example", "-", "SSL handshake failed (28867)"},
        {"node", "other.example", "-", "SSL handshake failed (28867)"},
        {"self", "node.example", "trusting", "SSL handshake failed (28866)"},
        {"self", "node.example", "-", "SSL handshake failed (28866)"},
        {"node", "", "trusting", "SSL peer name missing: no host to check the server's certificate against"},
        {"node", "", "pinned", ""},
        {"node", "a label", "pinned", ""},
        {"evil", "node.example", "pinned", "SSL peer certificate is not the one the wallet pins"},
        {"self", "a label", "selfpinned", ""},
        {"self", "a label", "pinned", "SSL handshake failed (28866)"},
    };
    for (const auto &row : rows) {
        const std::string what = std::string(row.server) + " as '" + row.name + "' with " + row.wallet;
        pid_t server = -1;
        const int port = StartSServer({"-cert", c.Path(std::string(row.server) + ".pem"), "-key",
                                       c.Path(std::string(row.server) + ".key")},
                                      t.File("s_server.out"), &server);
        ASSERT_GT(port, 0) << ReadFile(t.File("s_server.out"));
        // The system store is the one OpenSSL's environment names.
        ProcResult r = Host({"connect", std::to_string(port), row.name,
                             std::string(row.wallet) == "-" ? "-" : c.W(row.wallet)},
                            {"SSL_CERT_FILE=" + c.Path("system.pem"), "SSL_CERT_DIR=" + t.path});
        kill(server, SIGTERM);
        Reap(server);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
        ExpectNothingLive(r);
        if (!*row.want) {
            EXPECT_NE(r.out.find("start: client 0\nexchanged a line\n"), std::string::npos) << what << "\n" << r.out;
        } else {
            EXPECT_NE(r.out.find("log: Connection " + std::string(row.name) + " " + row.want + "\n"),
                      std::string::npos)
                << what << "\n" << r.out;
            EXPECT_NE(r.out.find("start: client 1\n"), std::string::npos) << what << "\n" << r.out;
        }
    }
}

// A server that speaks no more than TLS 1.1 is refused, its certificate
// trusted and naming the host though it is.
TEST(Kravsecure, ClientRefusesATls11Server)
{
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    NameCerts c;
    ASSERT_TRUE(c.ok);
    TempDir t;
    pid_t server = -1;
    const int port = StartSServer({"-cert", c.Path("node.pem"), "-key", c.Path("node.key"), "-tls1_1", "-cipher",
                                   "DEFAULT@SECLEVEL=0"},
                                  t.File("s_server.out"), &server);
    if (port == 0) GTEST_SKIP() << "this openssl does not serve TLS 1.1: " << ReadFile(t.File("s_server.out"));
    ProcResult r = Host({"connect", std::to_string(port), "node.example", c.W("trusting")});
    kill(server, SIGTERM);
    Reap(server);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("log: Connection node.example SSL handshake failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start: client 1\n"), std::string::npos) << r.out;
    ExpectNothingLive(r);
}

// A peer that speaks no SSL: the start returns 1, the socket is blocking
// again and no SSL record is attached; reads and writes on a record
// without SSL give -1.
TEST(Kravsecure, PlainPeerAndRecordWithoutSsl)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"plain", w.W("plain")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("log: Connection plain SSL handshake failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start: client 1, blocking 1, record none\nno ssl: read -1, write -1\n"), std::string::npos)
        << r.out;
    ExpectNothingLive(r);
}

// A reset from another thread while a read waits for data ends the read
// with 0; while a write waits for a peer that does not read, it ends the
// write with the whole pieces that went out, not the full length.  The
// socket is blocking again, keeps its descriptor, and the connection still
// works.
TEST(Kravsecure, ResetWhileWaiting)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"reset", w.W("plain")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("reset read: 0, blocking 1, descriptor kept 1\n"), std::string::npos) << r.out;
    const bool part = r.out.find("reset write: part, whole pieces 1\n") != std::string::npos;
    const bool none = r.out.find("reset write: -1, whole pieces 0\n") != std::string::npos;
    EXPECT_TRUE(part || none) << r.out;
    ExpectNothingLive(r);
}

// A connection read and written by two threads at once, in both
// directions: everything arrives intact.
TEST(Kravsecure, ReadAndWriteFromTwoThreads)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"duplex", w.W("plain")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("duplex: writes 1 1, reads intact 1 1\n"), std::string::npos) << r.out;
    ExpectNothingLive(r);
}

// Wallets, passwords and protocol bits at initialisation.
TEST(Kravsecure, WalletsAndPasswords)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    const struct {
        std::vector<std::string> args;  // wallet, password ("-" none), host flags
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        // The locked wallet opens with the default password when none is given.
        {{w.W("locked"), "-"}, {}, "init: pair made, wallet flag 1\n"},
        // A given password that is wrong is never replaced by the default.
        {{w.W("locked"), "wrong"}, {},
         "log: Failed to open wallet (" + w.W("locked") + ") [user password] (28764)\ninit: pair none, wallet flag 0\n"},
        // The default password is a setting.
        {{w.W("locked"), "-"}, {"TAVRIN_SSL_DEFAULT_WALLET_PASSWORD=other"},
         "log: Failed to open wallet (" + w.W("locked") + ") [default password] (28764)\ninit: pair none, wallet flag 0\n"},
        {{w.W("nowhere"), "-"}, {},
         "log: Failed to open wallet (" + w.W("nowhere") + ") [default password] (28759)\ninit: pair none, wallet flag 0\n"},
        // SSL 3.0 cannot be spoken; TLS 1.0 gives TLS 1.2 and later.
        {{w.W("plain"), "-", "0x200"}, {},
         "log: SSL 3.0 was asked for (version bits 0x200); only TLS 1.2 and later are spoken\n"
         "log: Connection server SSL context configuration failed (28790)\ninit: pair none, wallet flag 0\n"},
        {{w.W("plain"), "-", "0x100"}, {}, "init: pair made, wallet flag 1\n"},
        // Only the server role presents the certificate: the client's wallet
        // is opened but not used, so the host's wallet flag stays clear.
        {{w.W("plain"), "-", "0x40"}, {}, "init: pair made, wallet flag 0\n"},
        // A server role needs a certificate to show (anonymous suites are
        // refused), with or without a wallet.
        {{w.W("plain"), "-", "0x80"}, {},
         "log: Connection server SSL set credentials failed (28761)\ninit: pair none, wallet flag 0\n"},
        {{"", "-"}, {}, "log: Connection server SSL set credentials failed (28761)\ninit: pair none, wallet flag 0\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"init"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcResult r = Host(args, c.env);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.args[0] << " " << c.args[1] << "\n" << r.out;
        ExpectNothingLive(r);
    }
    // The wallet that needed the default password carries connections.
    ProcResult pair = Host({"pair", w.W("locked")});
    EXPECT_NE(pair.out.find("reads: 4096 4096 1808\n"), std::string::npos) << pair.out;
    ExpectNothingLive(pair);
}

// The client role verifies the server's chain against its wallet's
// trusted certificates: a server signed by another authority is refused.
TEST(Kravsecure, UntrustedServer)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"untrusted", w.W("plain"), w.W("untrusting")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("log: Connection untrusting SSL handshake failed (28866)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start: client 1\n"), std::string::npos) << r.out;
    ExpectNothingLive(r);
}

// A peer that sends nothing: the handshake ends at its time-out (cut to
// three seconds in the test build of the plug-in).
TEST(Kravsecure, HandshakeTimeOut)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    ProcResult r = Host({"silent", w.W("plain")}, {}, kPluginShort);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("log: Connection silent SSL handshake timed out\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start: server 1, waited its time-out, blocking 1\n"), std::string::npos) << r.out;
    ExpectNothingLive(r);
}

// Trace files: off unless the level begins with a digit; messages above
// the level dropped; one file per role context, named by the process and
// the context, created with mode 0600, in time-stamped lines; a forked
// child writes files of its own.
TEST(KravsecureTrace, LevelsNamesAndFork)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    const struct {
        const char *level;
        bool files, records;
    } cases[] = {{"x5", false, false}, {"0", false, false}, {"3", true, false}, {"4", true, true}};
    for (const auto &c : cases) {
        TempDir dir;
        ProcResult r = Host({"traffic", w.W("plain"), "100000", "fork"},
                            {std::string("TAVRIN_SSL_TRACE_LEVEL=") + c.level, "TAVRIN_SSL_TRACE_PATH=" + dir.path});
        EXPECT_EQ(r.status, 0) << r.out;
        ExpectNothingLive(r);
        const int pid = NumberAfter(r.out, "pid "), child = NumberAfter(r.out, "child ");
        std::vector<std::string> files = FilesIn(dir.path);
        if (!c.files) {
            EXPECT_TRUE(files.empty()) << c.level;
            continue;
        }
        // Two role contexts in the parent, two in the child.
        ASSERT_EQ(files.size(), 4u) << c.level;
        size_t ofParent = 0, ofChild = 0;
        for (const std::string &f : files) {
            const int owner = TraceFilePid(f);
            ASSERT_GT(owner, 0) << f;
            ofParent += owner == pid;
            ofChild += owner == child;
            struct stat st {};
            ASSERT_EQ(stat((dir.path + "/" + f).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
            const std::string text = ReadFile(dir.path + "/" + f);
            EXPECT_TRUE(StampedFirstLine(text, "handshake")) << text.substr(0, 200);
            EXPECT_NE(text.find("[state] "), std::string::npos) << c.level;
            EXPECT_EQ(text.find("[record] ") != std::string::npos, c.records) << c.level << " " << f;
        }
        EXPECT_EQ(ofParent, 2u);
        EXPECT_EQ(ofChild, 2u) << "the child's own files";
    }
}

// A size limit below 1 MiB counts as 1 MiB: the file ends after the
// message that crossed it and the next one is ".001".  The limit is
// checked before each message.
TEST(KravsecureTrace, RotationAtTheSizeLimit)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    TempDir dir;
    ProcResult r = Host({"traffic", w.W("plain"), "40000000"},
                        {"TAVRIN_SSL_TRACE_LEVEL=4", "TAVRIN_SSL_TRACE_SIZE_MAX=1000", "TAVRIN_SSL_TRACE_PATH=" + dir.path});
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectNothingLive(r);
    size_t rotated = 0;
    for (const std::string &f : FilesIn(dir.path)) {
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".000") != 0) continue;
        const std::string next = f.substr(0, f.size() - 4) + ".001";
        if (!FileExists(dir.path + "/" + next)) continue;
        ++rotated;
        struct stat st {};
        ASSERT_EQ(stat((dir.path + "/" + f).c_str(), &st), 0);
        EXPECT_GE(st.st_size, 1048576) << f;
        EXPECT_LT(st.st_size, 1048576 + 200) << f << ": one message past the limit";
    }
    EXPECT_GE(rotated, 1u) << r.out;
}

// A trace file that cannot be created turns tracing off for its context;
// SSL goes on.
TEST(KravsecureTrace, FileThatCannotBeCreated)
{
    Wallets w;
    ASSERT_TRUE(w.ok);
    TempDir dir;
    const std::string missing = dir.path + "/no/such/dir";
    ProcResult r = Host({"pair", w.W("plain")}, {"TAVRIN_SSL_TRACE_LEVEL=4", "TAVRIN_SSL_TRACE_PATH=" + missing});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("reads: 4096 4096 1808\n"), std::string::npos) << r.out;
    EXPECT_EQ(CountOccurrences(r.out, ": No such file or directory\n"), 2u) << r.out;
    EXPECT_NE(r.out.find("log: " + missing + "/ssl_"), std::string::npos) << r.out;
    ExpectNothingLive(r);
}
