// Value validators.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "rules_env.h"

namespace {

std::string Text(const wxnetBinAddrT &a)
{
    char buf[64];
    inet_ntop(a.family == 2 ? AF_INET : AF_INET6, a.addr, buf, sizeof buf);
    return std::to_string(a.family) + ":" + buf;
}

TEST(Validators, UnsignedNumbers)
{
    struct C { const char *text; int ok; uint32_t value; } cases[] = {
        {"42", 1, 42}, {"  42  ", 1, 42}, {"42abc", 0, 0}, {"abc", 0, 0}, {"-1", 0, 0}, {"", 0, 0},
        {"4294967295", 1, 4294967295u},
        // Too large for 32 bits: refused, not cut to its low bits.
        {"5000000000", 0, 0}, {"99999999999999999999999", 0, 0},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 7, so a refused text must leave the output untouched: after "42abc", v
        // still reads 7.
        uint32_t v = 7;
        EXPECT_EQ(IsValidUInteger(c.text, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 7u);
    }
    uint64_t big = 0;
    // The text refused for 32 bits above fits the 64-bit validator.
    EXPECT_EQ(IsValidULong("5000000000", &big), 1);
    EXPECT_EQ(big, 5000000000ull);
    int64_t l = 0;
    EXPECT_EQ(IsValidLongInRange("-1", &l, -5, 5), 1);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(IsValidLongInRange("6", &l, -5, 5), 0);
    uint32_t r = 0;
    EXPECT_EQ(IsValidUIntegerInRange("0", &r, 1, 10), 0);
    // Bounds belong to the range: 10 passes in 1 to 10, while 0 falls one short.
    EXPECT_EQ(IsValidUIntegerInRange("10", &r, 1, 10), 1);
}

TEST(Validators, PortsHexAndDoubles)
{
    uint16_t p = 9;
    EXPECT_EQ(IsValidPortNum("1", &p), 1);
    EXPECT_EQ(IsValidPortNum("65535", &p), 1);
    EXPECT_EQ(p, 65535);
    EXPECT_EQ(IsValidPortNum("0", &p), 0);
    EXPECT_EQ(IsValidPortNum("65536", &p), 0);
    // Still the value of the last accepted call: cutting 65536 to 16 bits would have stored 0
    // here.
    EXPECT_EQ(p, 65535);
    int64_t h = 0;
    // Digits are read as hexadecimal without a 0x prefix. 7fffffff is 2147483647 and passes; one
    // more is refused, and so are nine digits, which don't fit 32 bits.
    EXPECT_EQ(IsValidULongInHexRange("7fffffff", &h, -1, 0), 1);
    EXPECT_EQ(h, 0x7fffffff);
    EXPECT_EQ(IsValidULongInHexRange("80000000", &h, -1, 0), 0);
    EXPECT_EQ(IsValidULongInHexRange("1ffffffff", &h, -1, 0), 0);
    double d = 0;
    EXPECT_EQ(IsValidDouble("1.5", &d), 1);
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(IsValidDouble("abc", &d), 0);
    EXPECT_EQ(IsValidDouble("1.5x", &d), 0);
    EXPECT_DOUBLE_EQ(d, 1.5);
}

TEST(Validators, Words)
{
    uint32_t f = 9;
    EXPECT_EQ(IsValidYesOrNo("yes", &f), 1);
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(IsValidYesOrNo("No", &f), 1);
    EXPECT_EQ(f, 0u);
    f = 9;
    EXPECT_EQ(IsValidYesOrNo("Y", &f), 0);
    EXPECT_EQ(f, 9u);
    // Far longer than any accepted word, so the length itself must not upset the comparison.
    EXPECT_EQ(IsValidYesOrNo(std::string(200, 'Y').c_str(), &f), 0);
    uint32_t t = 0;
    EXPECT_EQ(IsValidSSLType("sslv3_v2h", &t), 1);
    EXPECT_EQ(t, 3u);
    EXPECT_EQ(IsValidClientCert("optional", &t), 1);
    EXPECT_EQ(t, 2u);
    int32_t a = 0;
    EXPECT_EQ(IsValidSiteAuthen("tavrin-sso", &a), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(IsValidSiteAuthen("BASIC", &a), 0);
}

TEST(Validators, Addresses)
{
    wxnetBinAddrT a;
    EXPECT_EQ(IsValidIPAddress("any", &a), 1);
    EXPECT_EQ(Text(a), "2:0.0.0.0");
    EXPECT_EQ(IsValidIPAddress("ANY6", &a), 0);
    // An IPv4-mapped IPv6 address is stored as plain IPv4, family 2, while fe80::1 below keeps the
    // IPv6 family, 10 on Linux.
    EXPECT_EQ(IsValidIPAddress("::ffff:10.1.2.3", &a), 1);
    EXPECT_EQ(Text(a), "2:10.1.2.3");
    EXPECT_EQ(IsValidIPAddress("fe80::1", &a), 1);
    EXPECT_EQ(a.family, 10u);
}

struct Wild { const char *text; const char *addr; const char *mask; };
const Wild kWild[] = {
    {"192.168.*.*", "2:192.168.0.0", "2:255.255.0.0"},
    {"*.1.*.3", "2:0.1.0.3", "2:0.255.0.255"},
    {"10.1.2.3", "2:10.1.2.3", "2:255.255.255.255"},
    {"192.168.1*.5", nullptr, nullptr},
    {"192.168.*", nullptr, nullptr},
    {"192.168.300.*", nullptr, nullptr},
    {"fe80::*", "10:fe80::", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:0"},
    {"1::2::*", nullptr, nullptr},
    {"1:2:3:4:5:6:7:*", "10:1:2:3:4:5:6:7:0", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:0"},
    {"1:2:3", nullptr, nullptr},
    {"fe80::1*", nullptr, nullptr},
    {"::ffff:10.1.*.*", "2:10.1.0.0", "2:255.255.0.0"},
    {"10.1:*", nullptr, nullptr},
    {"abc", nullptr, nullptr},
};

TEST(Validators, WildcardAddresses)
{
    for (const Wild &w : kWild) {
        SCOPED_TRACE(w.text);
        wxnetBinAddrT a, m;
        // Starting from zero, a byte the converter left unset shows as 0 and not as stack
        // contents.
        memset(&a, 0, sizeof a);
        memset(&m, 0, sizeof m);
        int ok = IsValidConvertIPWithWildCard(w.text, &a, &m);
        EXPECT_EQ(ok, w.addr ? 1 : 0);
        // Covers both mismatches: a refused text has nothing to compare, and a text accepted
        // against expectation has a null addr, which can't be compared with a std::string.
        if (!ok || !w.addr) continue;
        EXPECT_EQ(Text(a), w.addr);
        EXPECT_EQ(Text(m), w.mask);
    }
}

TEST(Validators, PrefixesAndNames)
{
    EXPECT_EQ(IsValidURLPrefix("/"), 1);
    EXPECT_EQ(IsValidURLPrefix("http://a/"), 1);
    EXPECT_EQ(IsValidURLPrefix("https://a/"), 1);
    // The scheme has to be in lower case, unlike the yes and no words, where case doesn't matter.
    EXPECT_EQ(IsValidURLPrefix("HTTP://a/"), 0);
    EXPECT_EQ(IsValidURLPrefix(""), 0);
    EXPECT_EQ(IsValidURLPrefix("a/"), 0);
    EXPECT_EQ(IsValidMatchSubString(""), 0);
    EXPECT_EQ(IsValidMatchSubString("x"), 1);
    wxnetBinAddrT a;
    EXPECT_EQ(IsValidHostNameByAddrResolution("localhost", 2, &a), 1);
    EXPECT_EQ(Text(a), "2:127.0.0.1");
    EXPECT_EQ(IsValidHostNameByAddrResolution("no-such-host.invalid", 0, &a), 0);
}

}  // namespace
