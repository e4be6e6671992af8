// Addresses with masks as the configuration reads them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "cfgload_env.h"
#include "vek.h"

namespace {

// Puts the family number before the address, so that an IPv4 address and its IPv6-mapped form
// never compare equal. 2 is AF_INET; any other family is printed as IPv6, which is 10 on Linux.
std::string Text(const wxnetBinAddrT &a)
{
    char buf[64];
    inet_ntop(a.family == 2 ? AF_INET : AF_INET6, a.addr, buf, sizeof buf);
    return std::to_string(a.family) + ":" + buf;
}

struct Case {
    const char *text;
    const char *addr;   // null: refused
    const char *mask;
};

const Case kCases[] = {
    {"10.0.0.0/8", "2:10.0.0.0", "2:255.0.0.0"},
    {"10.0.0.0/255.255.0.0", "2:10.0.0.0", "2:255.255.0.0"},
    {"10.0.0.0", "2:10.0.0.0", "2:255.255.255.255"},
    {"255.255.255.255", nullptr, nullptr},
    {"10.1/8", nullptr, nullptr},
    {"::ffff:10.0.0.0/104", "2:10.0.0.0", "2:255.0.0.0"},
    {"fe80::/10", "10:fe80::", "10:ffc0::"},
    {"::1", "10:::1", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"192.168.*.*", "2:192.168.0.0", "2:255.255.0.0"},
    {"1::2::*", nullptr, nullptr},
    {"10.0.0.0/33", nullptr, nullptr},
    {"10.0.0.0/x", nullptr, nullptr},
    {"not-an-address", nullptr, nullptr},
    {"10.0.0.1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:0", "2:10.0.0.1", "2:255.255.0.0"},
    {"fe80::1/255.255.255.0", "10:fe80::1", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00"},
};

TEST(IPAddressMask, Forms)
{
    Doc d("<QUENVAR><IP/></QUENVAR>");
    VezNode *e = d.Find("IP");
    for (const Case &c : kCases) {
        XMLCfg_IPAddrMaskT m;
        // Cleared for each row, so that stale stack contents cannot pass for a result.
        memset(&m, 0, sizeof m);
        Raised r = CatchCfg([&](pdehCtx *ex) { GetIPAddressMask(ex, c.text, e, "ADDR", &m); });
        SCOPED_TRACE(c.text);
        if (!c.addr) {
            EXPECT_EQ(r.key, "marlpost:cfg:invalid_ip_address");
            // The whole text is reported, mask included, and the key is the same whether the
            // address or the mask was bad.
            EXPECT_EQ(r.value, c.text);
            EXPECT_EQ(r.attribute, "ADDR");
            continue;
        }
        ASSERT_FALSE(r.raised) << r.key;
        EXPECT_EQ(Text(m.addr), c.addr);
        EXPECT_EQ(Text(m.mask), c.mask);
    }
}

TEST(IPAddressMask, HigherBits)
{
    wxnetBinAddrT m;
    // Twelve bits fill the first byte and the upper half of the second: 11110000 is 240.
    EXPECT_EQ(SetAddr_higher_bits(2, 12, &m), 1);
    EXPECT_EQ(Text(m), "2:255.240.0.0");
    // A count above the width of the family, or below zero, returns 0.
    EXPECT_EQ(SetAddr_higher_bits(2, 33, &m), 0);
    EXPECT_EQ(SetAddr_higher_bits(10, -1, &m), 0);
    EXPECT_EQ(SetAddr_higher_bits(10, 128, &m), 1);
    // Zero bits is a valid length. m still holds the full IPv6 mask from the call before, so this
    // also shows that the result is overwritten completely.
    EXPECT_EQ(SetAddr_higher_bits(2, 0, &m), 1);
    EXPECT_EQ(Text(m), "2:0.0.0.0");
}

}  // namespace

namespace {

TEST(AddrPtoN, FoldAndMask)
{
    wxnetBinAddrT a;
    ASSERT_EQ(wxnetAddrPtoN("10.1.2.3", &a, 0, 0, 0), 0u);
    EXPECT_EQ(Text(a), "2:10.1.2.3");
    // With the fourth argument set, a mapped address folds to IPv4; the same text without it stays
    // in family 10.
    ASSERT_EQ(wxnetAddrPtoN("::ffff:10.1.2.3", &a, 0, 1, 0), 0u);
    EXPECT_EQ(Text(a), "2:10.1.2.3");
    ASSERT_EQ(wxnetAddrPtoN("::ffff:10.1.2.3", &a, 0, 0, 0), 0u);
    EXPECT_EQ(Text(a), "10:::ffff:10.1.2.3");
    // With the last argument set as well, the text is folded as a mask: the 96 leading ones are
    // dropped and ff00:0 gives 255.0.0.0.
    ASSERT_EQ(wxnetAddrPtoN("ffff:ffff:ffff:ffff:ffff:ffff:ff00:0", &a, 0, 1, 1), 0u);
    EXPECT_EQ(Text(a), "2:255.0.0.0");
    // A failed conversion must leave the output untouched. The conversion back to text below
    // relies on a still holding 255.0.0.0.
    wxnetBinAddrT keep = a;
    EXPECT_EQ(wxnetAddrPtoN("not.an.address", &a, 0, 0, 0), 2u);
    EXPECT_EQ(memcmp(&a, &keep, sizeof a), 0);
    // 46 bytes hold the longest IPv6 text with its terminator.
    char text[46];
    ASSERT_EQ(wxnetAddrNtoP(&a, text), 0u);
    EXPECT_STREQ(text, "255.0.0.0");
    wxnetBinAddrT zero = {};
    zero.family = 10;
    ASSERT_EQ(wxnetAddrNtoP(&zero, text), 0u);
    EXPECT_STREQ(text, "::");
}

TEST(AddrResolve, LoopbackByName)
{
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err;
    ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "80", 4, 2, &list, &count, &err, nullptr, nullptr), 0u);
    wxnetBinAddrT a[4];
    ASSERT_GE(wxnetAddrGet(list, a, 4), 1u);
    EXPECT_EQ(Text(a[0]), "2:127.0.0.1");
    // The caller releases the list, and must do so before the pointer is passed to the next call.
    wxnetAddrRel(list);
    // The .invalid domain is reserved and does not resolve, so the failure does not depend on the
    // network.
    EXPECT_EQ(wxnetAddrResolve("no-such-host.invalid", "80", 0, 0, &list, &count, &err, nullptr, nullptr), 2u);
    EXPECT_EQ(err.cmd, 10u);
    EXPECT_EQ(err.pri, 2816u);
}

}  // namespace
