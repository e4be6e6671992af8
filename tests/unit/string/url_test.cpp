// URL encoding and decoding, host keys, the host-and-port splitter and the
// per-thread host buffer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"

namespace {

wxtx V(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
wxtx V(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }
std::string S(const wxtx &v) { return std::string(v.ptr, v.len); }

TEST(UrlEncode, Table)
{
    struct Case { std::string in; uint32_t start; uint32_t cap; int result; std::string out; } cases[] = {
        {"a b/c~", 0, 32, 1, "a%20b%2fc%7e"},
        {"\xE9", 0, 8, 1, "%e9"},
        {std::string("a\0b", 3), 0, 8, 1, "a%00b"},
        {"*-._AZaz09", 0, 16, 1, "*-._AZaz09"},
        {"a b/c", 2, 16, 1, "a b%2fc"},          // bytes before the offset stay
        {"a b", 0, 5, 1, "a%20b"},               // exactly fits
        {"a b", 0, 4, 0, "a b"},                 // does not fit: unencoded copy
    };
    for (const Case &c : cases) {
        char buf[40];
        wxtx out = {c.cap, buf}, src = V(c.in);
        EXPECT_EQ(wxtxurlEncode(&out, 0, &src, c.start), c.result) << c.in;
        EXPECT_EQ(S(out), c.out) << c.in;
    }
    char buf[8];
    wxtx out = {6, buf}, src = V("a b");
    EXPECT_EQ(wxtxurlEncode(&out, 1, &src, 0), 1);   // five bytes and the NUL
    EXPECT_STREQ(buf, "a%20b");
    out = {5, buf};
    EXPECT_EQ(wxtxurlEncode(&out, 1, &src, 0), 0);
    EXPECT_STREQ(buf, "a b");
}

TEST(UrlEncode, InPlace)
{
    char buf[32] = "x y+z";
    wxtx v = {sizeof buf, buf}, src = {5, buf};
    EXPECT_EQ(wxtxurlEncode(&v, 1, &src, 0), 1);
    EXPECT_STREQ(buf, "x%20y%2bz");
}

TEST(UrlEncode, PlainBuffer)
{
    char buf[16];
    uint32_t len = 0;
    EXPECT_EQ(Utl_URLEncodeString(buf, sizeof buf, &len, "\xE9 x", 3), buf);
    EXPECT_STREQ(buf, "%e9%20x");
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(Utl_URLEncodeString(buf, 7, &len, "\xE9 x", 3), nullptr);   // no room for the NUL
    EXPECT_EQ(Utl_URLEncodeString(buf, 8, &len, "\xE9 x", 3), buf);
}

TEST(UrlDecode, Modes)
{
    struct Case { const char *in; int mode; int result; const char *out; } cases[] = {
        {"a+b%20c%2Bd", 1, 1, "a+b+c%2Bd"},
        {"a+b%20c%2Bd", 2, 1, "a b c+d"},
        {"a+b%20c%2Bd", 3, 1, "a+b%20c%2Bd"},
        {"a+b%20c%2Bd", 0, 1, "a+b%20c%2Bd"},
        {"%41%00", 1, 1, "A%00"}, {"%41%00", 2, 1, "A%00"}, {"%41%00", 3, 1, "A%00"},
        {"%2b%2B", 3, 1, "%2b%2B"},               // kept in the case it came in
        {"%e9%C3%a9", 2, 1, "\xE9\xC3\xA9"},
        {"%25", 2, 1, "%"},
        {"%4", 2, 0, "%4"}, {"%G1", 2, 0, "%G1"}, {"ab%", 1, 0, "ab%"}, {"a+%zz", 2, 0, "a+%zz"},
    };
    for (const Case &c : cases) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        wxtx out = {sizeof buf, buf}, src = V(c.in);
        EXPECT_EQ(wxtxurlDecode(&out, 1, c.mode, &src, 0), c.result) << c.in << " mode " << c.mode;
        EXPECT_EQ(S(out), c.out) << c.in << " mode " << c.mode;
        EXPECT_EQ(buf[out.len], '\0');
    }
    // A NUL byte in the range is malformed; before the offset it is copied.
    std::string withNul("a\0%41", 5);
    char buf[8];
    wxtx out = {8, buf}, src = V(withNul);
    EXPECT_EQ(wxtxurlDecode(&out, 0, 2, &src, 0), 0);
    EXPECT_EQ(S(out), withNul);
    out = {8, buf};
    EXPECT_EQ(wxtxurlDecode(&out, 0, 2, &src, 2), 1);
    EXPECT_EQ(S(out), std::string("a\0A", 3));
    // The offset: earlier escapes stay.
    wxtx s2 = V("%41/%41");
    out = {8, buf};
    EXPECT_EQ(wxtxurlDecode(&out, 0, 2, &s2, 3), 1);
    EXPECT_EQ(S(out), "%41/A");
}

TEST(UrlDecode, InPlaceMalformedStaysWhole)
{
    char buf[16] = "%41+%4";
    wxtx v = {sizeof buf, buf}, src = {6, buf};
    EXPECT_EQ(wxtxurlDecode(&v, 1, 2, &src, 0), 0);
    EXPECT_STREQ(buf, "%41+%4");
    char ok[16] = "%41+b";
    wxtx v2 = {sizeof ok, ok}, src2 = {5, ok};
    EXPECT_EQ(wxtxurlDecode(&v2, 1, 2, &src2, 0), 1);
    EXPECT_STREQ(ok, "A b");
}

TEST(UrlCodecDeathTest, BadCapacityOrOffset)
{
    char buf[4];
    wxtx src = V("abcd");
    wxtx out = {3, buf};
    EXPECT_EXIT(wxtxurlEncode(&out, 0, &src, 0), testing::KilledBySignal(SIGABRT), "");
    out = {4, buf};
    EXPECT_EXIT(wxtxurlDecode(&out, 1, 2, &src, 0), testing::KilledBySignal(SIGABRT), "");
    out = {8, buf};
    EXPECT_EXIT(wxtxurlDecode(&out, 0, 2, &src, 5), testing::KilledBySignal(SIGABRT), "");
}

TEST(HostKey, Table)
{
    struct Case { const char *host; bool ssl; const char *key; } cases[] = {
        {"Img.Site-A", false, "img.site-a:80"},
        {"Img.Site-A", true, "img.site-a:443"},
        {"[::1]:8080", false, "[::1]:8080"},
        {"[::1]", true, "[::1]:443"},
        {"a:", false, "a:"},
        {"WWW.X.ORG:8O", false, "www.x.org:8O"},   // the port bytes as they are
    };
    for (const Case &c : cases) {
        wxtx out, host = V(c.host);
        wxtxurlNormalizeHost(&out, 1, &host, 9999, c.ssl ? &WXTX_DEF_HTTPS_PORT : &WXTX_DEF_HTTP_PORT);
        EXPECT_EQ(S(out), c.key) << c.host;
        EXPECT_EQ(out.ptr[out.len], '\0');
    }
    // Without a configured default site an empty host gives the empty key.
    wxtx out, empty = {0, const_cast<char *>("")};
    wxtxurlNormalizeHost(&out, 1, &empty, 80, &WXTX_DEF_HTTP_PORT);
    EXPECT_EQ(out.len, 0u);
    // A long host grows the buffer; a key handed back in works.
    std::string longHost(5000, 'H');
    longHost += ":81";
    wxtx lh = V(longHost);
    wxtxurlNormalizeHost(&out, 1, &lh, 80, &WXTX_DEF_HTTP_PORT);
    EXPECT_EQ(S(out), std::string(5000, 'h') + ":81");
    wxtx again = out;
    wxtxurlNormalizeHost(&out, 1, &again, 80, &WXTX_DEF_HTTP_PORT);
    EXPECT_EQ(S(out), std::string(5000, 'h') + ":81");
}

// An empty host is the default site's: the site marked default, else the
// first site; its key is the one the loader made, copied into the buffer.
TEST(HostKey, EmptyHostIsTheDefaultSite)
{
    XMLCfg_SiteCfgT a{}, b{}, c{};
    char ka[] = "first.example:80", kb[] = "[::1]:8443", kc[] = "third.example:81";
    a.siteHostPort = V(ka);
    b.siteHostPort = V(kb);
    c.siteHostPort = V(kc);
    XMLCfg_SiteCfgT *sites[] = {&a, &b, &c};
    struct Case { uint32_t defaultOf; int32_t numSites; const char *key; } cases[] = {
        {1, 3, "[::1]:8443"},
        {2, 3, "third.example:81"},
        {9, 3, "first.example:80"},   // none marked: the first site
        {9, 1, "first.example:80"},
        {9, 0, ""},                   // no sites
    };
    for (const Case &k : cases) {
        a.isDefault = k.defaultOf == 0;
        b.isDefault = k.defaultOf == 1;
        c.isDefault = k.defaultOf == 2;
        globalCfg.siteCfgs = sites;
        globalCfg.numSites = k.numSites;
        wxtx out, empty = {0, const_cast<char *>("")};
        wxtxurlNormalizeHost(&out, 1, &empty, 80, &WXTX_DEF_HTTP_PORT);
        EXPECT_EQ(S(out), k.key) << k.defaultOf << "/" << k.numSites;
        EXPECT_EQ(out.ptr[out.len], '\0');
        if (out.len) {
            EXPECT_NE(out.ptr, sites[k.defaultOf < 3 ? k.defaultOf : 0]->siteHostPort.ptr) << "a copy";
        }
    }
    globalCfg.siteCfgs = nullptr;
    globalCfg.numSites = 0;
}

TEST(SiteName, Table)
{
    struct Case { const char *in; uint32_t result; const char *host; uint16_t port; } cases[] = {
        {" a:81", 1, "a", 81}, {"[::1]:443", 5, "::1", 443}, {"a", 0, nullptr, 0},
        {"a:70000", 0, nullptr, 0}, {"a:x", 1, "a", 0}, {"a:", 1, "a", 0}, {":80", 0, nullptr, 0},
        {"[]:80", 0, nullptr, 0}, {"[::1]", 0, nullptr, 0}, {"[::1", 0, nullptr, 0},
        {"a:-1", 0, nullptr, 0}, {"a:65535", 1, "a", 65535},
        {"a:4294967377", 0, nullptr, 0},   // too large for the parser: no wrap to 81
        {"", 0, nullptr, 0}, {"   ", 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        wxtx hp = V(c.in);
        uint16_t port = 0xBEEF;
        EXPECT_EQ(parseSiteName(&hp, &port), c.result) << c.in;
        if (c.result) {
            EXPECT_EQ(S(hp), c.host) << c.in;
            EXPECT_EQ(port, htons(c.port)) << c.in;
        }
    }
}

// Every thread has its own host buffer: a key the MainService thread holds
// stays as it was while NetUser threads form theirs, and threads forming
// keys at once each get their own.
std::atomic<int> g_msDone{0};
std::atomic<int> g_msStop{0};
std::string g_msKey, g_msKeyAfter;

int MainServiceEntry(wxtdThreadT *)
{
    wxtx out, host = V("Svc.Example");
    wxtxurlNormalizeHost(&out, 1, &host, 80, &WXTX_DEF_HTTP_PORT);
    g_msKey = S(out);
    g_msDone = 1;
    while (!g_msStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_msKeyAfter = S(out);
    g_msDone = 2;
    return 0;
}

// In a child of its own, so that the MainService thread it starts stays
// out of the other tests: 0, or the number of the check that failed.
void FormKeysBesideMainService()
{
    wxtdThread_InitF(WXMM_COMMENT);
    wxtdThreadT *t = wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, MainServiceEntry, nullptr, WXMM_COMMENT);
    if (t == nullptr) _exit(3);
    while (g_msDone.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (g_msKey != "svc.example:80") _exit(4);

    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> users;
    for (int i = 0; i < kThreads; ++i)
        users.emplace_back([i, &wrong] {
            const std::string name = "Host" + std::to_string(i) + ".Example:" + std::to_string(8000 + i);
            const std::string want = "host" + std::to_string(i) + ".example:" + std::to_string(8000 + i);
            for (int k = 0; k < kEach; ++k) {
                wxtx out, host = {static_cast<uint32_t>(name.size()), const_cast<char *>(name.c_str())};
                wxtxurlNormalizeHost(&out, 1, &host, 80, &WXTX_DEF_HTTP_PORT);
                // A key handed back is normalised again in place.
                wxtx again = out;
                wxtxurlNormalizeHost(&out, 1, &again, 80, &WXTX_DEF_HTTP_PORT);
                if (S(out) != want) wrong.fetch_add(1);
            }
        });
    for (std::thread &u : users) u.join();
    if (wrong.load() != 0) _exit(5);

    g_msStop = 1;
    while (g_msDone.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    _exit(g_msKeyAfter == "svc.example:80" ? 0 : 6);
}

TEST(HostBuffer, EachThreadHasItsOwn)
{
    EXPECT_EXIT(FormKeysBesideMainService(), testing::ExitedWithCode(0), "");
}

TEST(HostBuffer, MainThreadBeforeMainServiceStarts)
{
    // Start-up (configuration loading) runs on the main thread.
    wxtx out, host = V("Start.Up:8080");
    wxtxurlNormalizeHost(&out, 0, &host, 80, &WXTX_DEF_HTTP_PORT);
    EXPECT_EQ(S(out), "start.up:8080");
}

}  // namespace
