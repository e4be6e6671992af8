// The administration server's SSL pieces that run without a server: the
// session cache on a clock the test sets, the toolkit's read and write
// callbacks over a real socket pair, wallet locators, and wallets opened
// with and without the default wallet password.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "io/admssl.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "net/wxnet.h"
#include "admssl_env.h"
#include "proc.h"
#include "utl/admutl.h"

namespace mp = marlposta;

namespace {

time_t g_now = 1000;
time_t x_Clock(void) { return g_now; }
XMLCfg_SecurityT g_security;

void x_Init()
{
    AdmSslTestInit();
    globalCfg.security = &g_security;
    mp::wxSSLSessionClock = x_Clock;
}

// A list of its own for each test, emptied at the end.
struct Sessions {
    wxlib_dList *list;
    Sessions(int64_t timeout)
    {
        x_Init();
        g_security.sslSessionTimeout = static_cast<uint64_t>(timeout);
        list = wxlib_dListInit_x();
    }
    ~Sessions()
    {
        int64_t sleep = 0;
        g_now += 1000000;
        g_security.sslSessionTimeout = 0;
        while (list->count) (void)mp::SSLSession_CollectOnce(list, g_now, &sleep);
        wxmmFreeF(list, WXMM_COMMENT);
    }
    void Add(const std::string &id, const std::string &data)
    {
        EXPECT_EQ(mp::sslAddSession_CB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()),
                                       static_cast<uint32_t>(data.size()),
                                       reinterpret_cast<const uint8_t *>(data.data()), list),
                  0);
    }
    // The data a get finds, or "-" for none.
    std::string Get(const std::string &id)
    {
        qkSessDataT out{0, nullptr};
        if (mp::sslGetSession_CB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()), &out,
                                 list) != 0)
            return "-";
        std::string s(static_cast<const char *>(out.data), out.len);
        wxmmFreeF(out.data, WXMM_COMMENT);
        return s;
    }
    int Del(const std::string &id)
    {
        return mp::sslDeleteSession_CB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()),
                                       list);
    }
};

TEST(AdmSslSessions, LiveIdTakesTheNewDataExpiredIdIsNeverReturned)
{
    Sessions s(10);
    g_now = 1000;
    s.Add("id-1", "first");
    s.Add("id-0", "other");
    g_now = 1008;
    // Live: the entry takes the toolkit's newer data, is used again now
    // and heads the list again.
    s.Add("id-1", "second");
    EXPECT_EQ(s.list->count, 2u);
    EXPECT_EQ(s.Get("id-1"), "second");
    EXPECT_EQ(static_cast<mp::wxSSLSessionT *>(s.list->first->item)->lastUse, 1008);
    EXPECT_EQ(s.Del("id-0"), 0);
    g_now = 1018;   // 10 s after the refresh: still live
    EXPECT_EQ(s.Get("id-1"), "second");
    g_now = 1019;   // 11 s: expired, skipped but kept
    EXPECT_EQ(s.Get("id-1"), "-");
    EXPECT_EQ(s.list->count, 1u);
    // A new add of the expired id goes to the head beside the old one.
    s.Add("id-1", "third");
    EXPECT_EQ(s.list->count, 2u);
    EXPECT_EQ(s.Get("id-1"), "third");
    // A delete removes the first match only.
    EXPECT_EQ(s.Del("id-1"), 0);
    EXPECT_EQ(s.list->count, 1u);
    EXPECT_EQ(s.Get("id-1"), "-");
    EXPECT_EQ(s.Del("id-1"), 0);
    EXPECT_EQ(s.Del("id-1"), QK_CB_NOSESSION);
    EXPECT_EQ(s.Get("nothing"), "-");
    // Ids are compared by length and bytes.
    s.Add(std::string("a\0b", 3), "nul");
    EXPECT_EQ(s.Get("a"), "-");
    EXPECT_EQ(s.Get(std::string("a\0b", 3)), "nul");
    qkSessDataT out{0, nullptr};
    EXPECT_EQ(mp::sslGetSession_CB(1, reinterpret_cast<const uint8_t *>("a"), &out, nullptr), QK_CB_NOSESSION);
    EXPECT_EQ(mp::sslAddSession_CB(1, reinterpret_cast<const uint8_t *>("a"), 1,
                                   reinterpret_cast<const uint8_t *>("a"), nullptr),
              0);
}

// Clients cannot grow the list without limit: beyond the bound, the least
// recently added entries make room, and the collector's place moves on
// when the entry it stopped at is the one pushed out.
TEST(AdmSslSessions, TheListIsBounded)
{
    const uint32_t saved = wxnetsslSessMax;
    {
        Sessions s(1000);
        wxnetsslSessMax = 5;
        g_now = 2000;
        for (int i = 0; i < 5; ++i) s.Add("id" + std::to_string(i), "d" + std::to_string(i));
        s.Add("id1", "again");   // live: refreshed, no room taken
        EXPECT_EQ(s.list->count, 5u);
        s.Add("id5", "d5");
        s.Add("id6", "d6");
        EXPECT_EQ(s.list->count, 5u);
        const struct { const char *id, *data; } rows[] = {
            {"id0", "-"}, {"id2", "-"}, {"id1", "again"}, {"id3", "d3"}, {"id4", "d4"}, {"id5", "d5"}, {"id6", "d6"}};
        for (const auto &r : rows) EXPECT_EQ(s.Get(r.id), r.data) << r.id;
    }
    {
        Sessions s(1000);
        wxnetsslSessMax = mp::SSLSession_GCBatch + 1;
        g_now = 3000;
        for (uint32_t i = 0; i <= mp::SSLSession_GCBatch; ++i) s.Add("id" + std::to_string(i), "d");
        int64_t sleep = 0;
        // The run stops at the oldest entry, which the next add pushes out.
        EXPECT_EQ(mp::SSLSession_CollectOnce(s.list, g_now, &sleep), mp::SSLSession_GCBatch);
        s.Add("new", "d");
        EXPECT_EQ(s.list->count, mp::SSLSession_GCBatch + 1);
        EXPECT_EQ(s.Get("id0"), "-");
        // The next run starts again at the head.
        EXPECT_EQ(mp::SSLSession_CollectOnce(s.list, g_now, &sleep), mp::SSLSession_GCBatch);
        EXPECT_EQ(s.list->count, mp::SSLSession_GCBatch + 1);
    }
    wxnetsslSessMax = saved;
}

TEST(AdmSslSessions, ZeroTimeoutKeepsAnEntryForItsSecondOnly)
{
    Sessions s(0);
    g_now = 5000;
    s.Add("k", "v");
    EXPECT_EQ(s.Get("k"), "v");
    g_now = 5001;
    EXPECT_EQ(s.Get("k"), "-");
}

TEST(AdmSslSessions, CollectorVisitsAtMost300EntriesARun)
{
    Sessions s(10);
    g_now = 100;
    for (int i = 0; i < 700; ++i) s.Add("id" + std::to_string(i), "d");
    g_now = 105;
    // Added last, it heads the list; at 112 it is the one live entry.
    s.Add("live", "kept");
    g_now = 112;
    struct Run {
        uint32_t visited;
        uint32_t left;
        int64_t sleep;
    };
    const Run runs[] = {{300, 402, 10}, {300, 102, 10}, {101, 1, 10}, {1, 1, 10}};
    for (const Run &r : runs) {
        int64_t sleep = 0;
        EXPECT_EQ(mp::SSLSession_CollectOnce(s.list, g_now, &sleep), r.visited);
        EXPECT_EQ(s.list->count, r.left);
        EXPECT_EQ(sleep, r.sleep);
    }
    EXPECT_EQ(s.Get("live"), "kept");
    // A run whose first entry is the last of the list and is removed
    // sleeps as long as for an empty list.
    g_now = 1000;
    int64_t sleep = 0;
    EXPECT_EQ(mp::SSLSession_CollectOnce(s.list, g_now, &sleep), 1u);
    EXPECT_EQ(s.list->count, 0u);
    EXPECT_EQ(sleep, mp::SSLSession_GCIdleSleep);
    EXPECT_EQ(mp::SSLSession_CollectOnce(s.list, g_now, &sleep), 0u);
    EXPECT_EQ(sleep, mp::SSLSession_GCIdleSleep);
}

// The callbacks' connection state over one end of a non-blocking pair.
struct Pair {
    int fd[2];
    mp::wxnetSSLConnT c{};
    Pair()
    {
        x_Init();
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
        fcntl(fd[1], F_SETFL, fcntl(fd[1], F_GETFL) | O_NONBLOCK);
        c.fd = fd[0];
    }
    ~Pair()
    {
        close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
};

// Bytes moved are the answer even when the socket then would block: the
// toolkit would lose them behind a would-block.
TEST(AdmSslCallbacks, BytesMovedAreReturnedWouldBlockOnlyWhenNoneMoved)
{
    Pair p;
    char buf[256];
    uint32_t count = 99;
    ASSERT_EQ(write(p.fd[1], "0123456789", 10), 10);
    EXPECT_EQ(mp::sslRead_CB(sizeof buf, buf, &count, &p.c), QK_CB_OK);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(p.c.progress, 10u);
    EXPECT_EQ(mp::sslRead_CB(sizeof buf, buf, &count, &p.c), QK_CB_WOULDBLOCK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p.c.direction, mp::wxnetSSL_DirRead);
    // A write larger than the socket takes: part of it, then would-block.
    const std::string big(4 << 20, 'x');
    p.c.progress = 0;
    EXPECT_EQ(mp::sslWrite_CB(static_cast<uint32_t>(big.size()), big.data(), &count, &p.c), QK_CB_OK);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, big.size());
    EXPECT_EQ(p.c.progress, count);
    EXPECT_EQ(mp::sslWrite_CB(static_cast<uint32_t>(big.size()), big.data(), &count, &p.c), QK_CB_WOULDBLOCK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p.c.direction, mp::wxnetSSL_DirWrite);
    // A peer gone in order: the end of the stream, then a write error.
    Pair q;
    close(q.fd[1]);
    q.fd[1] = -1;
    EXPECT_EQ(mp::sslRead_CB(sizeof buf, buf, &count, &q.c), QK_CB_CLOSED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mp::sslWrite_CB(3, "abc", &count, &q.c), QK_CB_IO);
}

TEST(AdmSslSetup, WalletLocators)
{
    struct Row {
        const char *location;
        uint64_t size;
        int ok;
        const char *out;
        uint64_t needed;
    };
    const Row rows[] = {
        {"/w", 64, 1, "file:/w", 8},
        {"/w", 6, 0, "", 8},           // room for the path but not the prefix
        {"/w", 2, 0, "", 8},
        {"file:/w", 64, 1, "file:/w", 8},
        {"default:", 64, 1, "default:", 9},
        {"tavrin:/x", 64, 1, "tavrin:/x", 10},
        {"", 64, 1, "", 1},
        {nullptr, 64, 1, "file:", 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.location ? r.location : "(none)");
        char buf[64] = {};
        uint64_t needed = 0;
        EXPECT_EQ(mp::wx_GetNormalizedWRL(r.location, buf, r.size, &needed), r.ok);
        EXPECT_EQ(needed, r.needed);
        if (r.ok) {
            EXPECT_STREQ(buf, r.out);
        }
    }
    const std::string def = mp::GetDefaultWalletLocation();
    EXPECT_EQ(def.rfind("/etc/TAVRIN/WALLETS/", 0), 0u) << def;
    for (const char *w : {"SSLV2", "sslv3", "SSLV3_V2H", "SSLV1V3", "SSLV2V3"}) EXPECT_EQ(mp::wxnet_SSLWordRefused(w), 1) << w;
    for (const char *w : {"SSL", "TLSV1", "SSL_ALL", "NONE"}) EXPECT_EQ(mp::wxnet_SSLWordRefused(w), 0) << w;
}

// A wallet whose key a password protects opens with the default wallet
// password (the setting, else "quandor"); one that needs none opens
// without it.
TEST(AdmSslSetup, WalletsOpenWithoutThenWithTheDefaultPassword)
{
    x_Init();
    TempDir t;
    struct Row {
        const char *name;
        const char *keyPassword;   // null: no password on the key
        const char *setting;       // TAVRIN_SSL_DEFAULT_WALLET_PASSWORD, null unset
        int result;
    };
    const Row rows[] = {
        {"plain key", nullptr, "wrong", 0},
        {"key under quandor", "quandor", nullptr, 0},
        {"key under the setting", "site-secret", "site-secret", 0},
        {"key under another password", "site-secret", nullptr, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dir = t.File(std::string("w-") + std::to_string(&r - rows));
        mkdir(dir.c_str(), 0700);
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -keyout '" + dir + "/key.pem' -out '" + dir +
                          "/cert.pem' -days 2 -subj /CN=127.0.0.1 " +
                          (r.keyPassword ? std::string("-passout pass:") + r.keyPassword : std::string("-nodes")) +
                          " >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        chmod((dir + "/key.pem").c_str(), 0600);
        if (r.setting) setenv("TAVRIN_SSL_DEFAULT_WALLET_PASSWORD", r.setting, 1);
        else unsetenv("TAVRIN_SSL_DEFAULT_WALLET_PASSWORD");
        std::string location = dir;
        XMLCfg_WalletT w{location.data(), const_cast<char *>("")};
        mp::wxnetSSLSetupT s;
        memset(&s, 0, sizeof s);
        s.wallet = &w;
        ASSERT_EQ(mp::wxnet_SSLInitialize(&s), 0);
        EXPECT_EQ(mp::wxnet_SSLOpenWallet(&s, 0), r.result);
        EXPECT_EQ(s.persona != nullptr, r.result == 0);
        mp::wxnet_SSLCloseWallet(&s);
        mp::wxnet_SSLDeinitialize(&s);
        EXPECT_EQ(s.toolkit, nullptr);
    }
    unsetenv("TAVRIN_SSL_DEFAULT_WALLET_PASSWORD");
}

}  // namespace
