// Shared set-up of the SSL tests: memory manager, thread table, message
// file, statistics clock, fibers, an event log in a temporary file,
// SIGPIPE ignored; certificates and wallets made once per program with the
// openssl command; openssl peers as child processes; bounded waits.
#ifndef NETSSL_ENV_H
#define NETSSL_ENV_H

#include <memory>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_env.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

inline TempDir *g_sslDir = nullptr;
inline wxioFile *g_sslEvents = nullptr;

// The certificates: a test CA; "srv" (127.0.0.1 and localhost) and "other"
// (only other.example) signed by it, each a wallet directory with
// cert.pem, key.pem and ca.pem; "cli" a client certificate (CN=client);
// "cli2" another one; "trust" a wallet with ca.pem only; "empty" a wallet
// without anything; "enc" srv's wallet with its key under the password
// "s3cret"; "crl/ca.crl" the CA's revocation list naming cli.
inline std::string SslPath(const std::string &name) { return g_sslDir->File(name); }

inline void x_MakeCerts()
{
    const std::string d = g_sslDir->path;
    const std::string script =
        "set -e; cd '" + d + "'; mkdir -p srv other cli cli2 trust empty;"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Marlpost Test CA' "
        ">/dev/null 2>&1;"
        "mk() { openssl req -newkey rsa:2048 -nodes -keyout $1/key.pem -out $1.csr -subj \"/CN=$2\" >/dev/null 2>&1;"
        " printf 'subjectAltName=%s\\n' \"$3\" > $1.ext;"
        " openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $1.ext "
        "-out $1/cert.pem >/dev/null 2>&1; cp ca.pem $1/ca.pem; };"
        "mk srv localhost 'IP:127.0.0.1,DNS:localhost'; mk other other.example 'DNS:other.example';"
        "mk cli client 'DNS:client'; mk cli2 client2 'DNS:client2'; cp ca.pem trust/ca.pem;"
        // A wallet whose key opens with a password.
        "mkdir -p enc; cp srv/cert.pem srv/ca.pem enc/;"
        "openssl pkey -in srv/key.pem -aes256 -passout pass:s3cret -out enc/key.pem >/dev/null 2>&1;"
        // A revocation list of the CA naming cli's certificate.
        "mkdir -p crl; : > index.txt; echo 01 > crlnumber;"
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
        "default_crl_days=2\\n' > ca.cnf;"
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke cli/cert.pem >/dev/null 2>&1;"
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl/ca.crl >/dev/null 2>&1";
    ProcResult r = RunProcess({"/bin/sh", "-c", script}, {}, 60000);
    ASSERT_EQ(r.status, 0) << r.err;
}

inline void NetSslInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    StartFiberNetRuntime();
    // Removed with its certificates when the program ends.
    static TempDir dir;
    g_sslDir = &dir;
    x_MakeCerts();
}

// The event log goes to a fresh file; its text so far.
inline void ClearEvents() { CaptureEvents(g_sslDir->File("events.txt"), &g_sslEvents); }
inline std::string EventText() { return ReadFile(g_sslDir->File("events.txt")); }

// A server-role context from a wallet of the certificates above.
inline wxnetsslCtxT *ServerCtx(const std::string &wallet, uint32_t clientCert = 0, int details = 0, int chain = 0,
                               uint64_t hsMs = 5000)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    const uint32_t rc = wxnetsslCreateCtx(SslPath(wallet).c_str(), "", nullptr, nullptr, 0, clientCert, details, 0,
                                          1, chain, 0, hsMs, &ctx, &err);
    EXPECT_EQ(rc, 0u) << err.cmd << "/" << err.pri << "/" << err.gen;
    return ctx;
}

inline wxnetsslCtxT *ClientCtx(const std::string &wallet, uint64_t hsMs = 5000)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    const uint32_t rc =
        wxnetsslCreateCtx(SslPath(wallet).c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, hsMs, &ctx, &err);
    EXPECT_EQ(rc, 0u) << err.cmd << "/" << err.pri << "/" << err.gen;
    return ctx;
}

// A hand-built address list with one 127.0.0.1 entry (host text given).
// A listener made from it lets it go on the NetUser thread when the layer
// shuts down, which is after the test's own locals are gone: the list lives
// on the heap, kept until the process ends.
struct LoopList {
    struct Storage {
        alignas(wxnetAddrListT) unsigned char mem[sizeof(wxnetAddrListT)];
        wxnetAddrEntryT e;
        char hostBuf[64];
    };
    Storage *s;
    wxnetAddrListT *l;
    explicit LoopList(uint16_t port, const char *host = nullptr)
    {
        static std::vector<std::unique_ptr<Storage>> kept;
        kept.push_back(std::make_unique<Storage>());
        s = kept.back().get();
        l = new (s->mem) wxnetAddrListT();
        l->magic = WXNET_ADDRLIST_MAGIC;
        l->refCnt.store(1);
        snprintf(s->hostBuf, sizeof s->hostBuf, "%s", host ? host : "");
        l->host = host ? s->hostBuf : nullptr;
        l->service = nullptr;
        wxnetAddrEntryT &e = s->e;
        memset(&e, 0, sizeof e);
        e.family = AF_INET;
        e.sockType = SOCK_STREAM;
        e.protocol = IPPROTO_TCP;
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(e.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        e.addr = e.storage;
        e.addrLen = sizeof(sockaddr_in);
        strcpy(e.text, "127.0.0.1");
        l->first = &e;
        l->cursor.store(&e);
    }
    // Every connection made from the list has let it go (the NetUser
    // thread does so after the close callback).
    bool Released() const { return l->refCnt.load() == 1; }
};

inline uint16_t SockPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

inline int ConnectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline uint16_t FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const uint16_t p = SockPort(s);
    close(s);
    return p;
}

// openssl s_server in the background on a free port of 127.0.0.1, serving
// the "-www" status page; stopped by the destructor.
struct SServer {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string log;
    bool Start(const std::string &wallet, const std::vector<std::string> &extra = {})
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreePort();
            log = g_sslDir->File("s_server_" + std::to_string(port) + ".log");
            // A port can come round again: an earlier server's log on it
            // already says ACCEPT, and must not pass for this one's.
            unlink(log.c_str());
            std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                             "-cert", SslPath(wallet + "/cert.pem"), "-key",
                                             SslPath(wallet + "/key.pem"), "-www", "-naccept", "20"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            // Built before the fork: the child of a program with threads
            // must not allocate before it executes (see RunProcess).
            std::vector<char *> av;
            for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
            av.push_back(nullptr);
            pid = fork();
            if (pid == 0) {
                int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                int nul = open("/dev/null", O_RDONLY);
                dup2(nul, 0);
                dup2(fd, 1);
                dup2(fd, 2);
                execv(av[0], av.data());
                _exit(127);
            }
            if (WaitFor([&] { return ReadFile(log).find("ACCEPT") != std::string::npos || !ProcessAlive(pid); },
                        10000) &&
                ProcessAlive(pid))
                return true;
            Stop();
        }
        return false;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (waitpid(pid, &st, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
        pid = -1;
    }
    ~SServer() { Stop(); }
};

// openssl s_client run to its end; input is what it sends.
inline ProcResult SClient(uint16_t port, const std::string &input, const std::string &args = "")
{
    const std::string cmd = "printf '%s' '" + input + "' | /usr/bin/openssl s_client -connect 127.0.0.1:" +
                            std::to_string(port) + " -CAfile '" + SslPath("ca.pem") + "' -ign_eof " + args + " 2>&1";
    return RunProcess({"/bin/sh", "-c", cmd}, {}, 60000);
}

inline wxnetUserParamsT SslUserParams(uint32_t maxIncon = 64, uint64_t lingerMs = 2000)
{
    wxnetUserParamsT p;
    memset(&p, 0, sizeof p);
    p.flags = 0x31;
    p.bufSize = 32768;
    p.sndBuf = 32768;
    p.rcvBuf = 32768;
    p.maxIncon = maxIncon;
    p.limit2 = 16;
    p.limit3 = 64;
    p.lingerTime = lingerMs;
    p.count = 1;
    return p;
}

#endif
