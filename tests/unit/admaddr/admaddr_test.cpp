// The administration server's address texts, address and mask pairs,
// rule matching and tracked lookup results.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "io/admutil.h"
#include "memmgr/admmm.h"
#include "net/wxnet.h"

namespace marlposta {
namespace {

// A failed conversion comes out as "?", which no expected text equals, so it shows as a plain
// mismatch instead of an unread buffer.
std::string Text(const wxanetAddr &a)
{
    char buf[64];
    return wxanetAddrNtoP(&a, buf, sizeof buf) == 0 ? buf : "?";
}

TEST(AdmAddresses, TextsToAddresses)
{
    const struct {
        const char *text;
        int         rc;
        int32_t     family;
        const char *back;
    } rows[] = {{"10.1.2.3", 0, AF_INET, "10.1.2.3"},
                {"127.1", 2, 0, nullptr},
                {"10.1.2.3x", 2, 0, nullptr},
                {"::1", 0, AF_INET6, "::1"},
                {"::", 0, AF_INET6, "::"},
                {"::ffff:10.0.0.1", 0, AF_INET6, "::ffff:10.0.0.1"},
                {"host.example", 2, 0, nullptr},
                {"", 2, 0, nullptr}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        wxanetAddr a{};
        ASSERT_EQ(wxanetAddrPtoN(r.text, &a), r.rc);
        // The refused rows have a null back, and comparing a std::string with a null pointer is
        // undefined, so the loop must leave before the comparisons.
        if (r.rc) continue;
        EXPECT_EQ(a.family, r.family);
        EXPECT_EQ(Text(a), r.back);
    }
}

// The record keeps a link-local address's interface, and its text shows
// it, as a peer's address is written in the logs and the CGI
// environment; the record's IPv4 form is the last four bytes, the cache
// server's binary form the first four, and the conversion keeps the
// address but not the scope.
TEST(AdmAddresses, ScopesAndTheBinaryForm)
{
    // The expected text ends in the interface's name, so the name of index 1 is asked from the
    // system rather than written here. A machine without an interface 1 fails at this point.
    char lo[IF_NAMESIZE] = "";
    ASSERT_NE(if_indextoname(1, lo), nullptr);
    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::7", &s6.sin6_addr), 1);
    // The scope is the interface index, the same 1 whose name was looked up above.
    s6.sin6_scope_id = 1;
    wxanetAddr link{};
    ASSERT_EQ(wxanetAddrSockAddrtoN(reinterpret_cast<sockaddr *>(&s6), &link), 0);
    EXPECT_EQ(link.scopeId, 1u);
    EXPECT_EQ(Text(link), std::string("fe80::7%") + lo);
    wxanetAddr parsed{};
    ASSERT_EQ(wxanetAddrPtoN((std::string("fe80::7%") + lo).c_str(), &parsed), 0);
    // The parser turned the name after the percent sign back into the index, so text and record
    // agree in both directions.
    EXPECT_EQ(parsed.scopeId, 1u);
    // The text is cut to the buffer.
    char small[6];
    // Six bytes hold five characters and the NUL, so "fe80::7%..." becomes "fe80:". The result is
    // still 0: a caller learns nothing of the cut from the return code.
    ASSERT_EQ(wxanetAddrNtoP(&link, small, sizeof small), 0);
    EXPECT_STREQ(small, "fe80:");

    wxanetAddr four{};
    ASSERT_EQ(wxanetAddrPtoN("192.0.2.9", &four), 0);
    wxnetBinAddrT bin;
    // Filled with a nonzero pattern so that any byte the conversion leaves unwritten shows in the
    // comparison below.
    memset(&bin, 0x5a, sizeof bin);
    wxanetAddrToBin(&four, &bin);
    // The twelve elements not listed are zero, so the comparison over 16 bytes also demands that
    // the conversion clears everything after the IPv4 address.
    const uint8_t want4[16] = {192, 0, 2, 9};
    // The family is checked as a bare number, here and for the 10 below, which are AF_INET and
    // AF_INET6 on Linux. This pins the stored values themselves.
    EXPECT_EQ(bin.family, 2u);
    EXPECT_EQ(memcmp(bin.addr, want4, 16), 0);
    wxanetAddr back;
    memset(&back, 0x5a, sizeof back);
    wxanetAddrFromBin(&bin, &back);
    // The whole record is compared, not only family and address, so the way back has to write
    // every byte over the 0x5a pattern.
    EXPECT_EQ(memcmp(&back, &four, sizeof back), 0);
    wxanetAddrToBin(&link, &bin);
    EXPECT_EQ(bin.family, 10u);
    EXPECT_EQ(memcmp(bin.addr, &s6.sin6_addr, 16), 0);
    wxanetAddrFromBin(&bin, &back);
    EXPECT_EQ(back.scopeId, 0u);
    EXPECT_EQ(memcmp(back.addr, link.addr, 16), 0);
}

// Two records name the same host: a link-local or site-local address
// only on the same interface, an IPv4 address also in its mapped form.
TEST(AdmAddresses, SameHost)
{
    const struct {
        const char *a;
        uint32_t    scopeA;
        const char *b;
        uint32_t    scopeB;
        bool        same;
    } rows[] = {
        {"10.0.0.1", 0, "10.0.0.1", 0, true},
        {"10.0.0.1", 0, "10.0.0.2", 0, false},
        {"10.0.0.1", 0, "::ffff:10.0.0.1", 0, true},
        {"::ffff:10.0.0.1", 0, "10.0.0.1", 0, true},
        {"::ffff:10.0.0.1", 0, "10.0.0.2", 0, false},
        {"::10.0.0.1", 0, "10.0.0.1", 0, false},    // not mapped
        {"fe80::1", 2, "fe80::1", 2, true},
        {"fe80::1", 2, "fe80::1", 3, false},
        {"fec0::1", 2, "fec0::1", 3, false},
        {"2001:db8::1", 2, "2001:db8::1", 3, true}, // a global address has no interface of its own
        {"2001:db8::1", 0, "2001:db8::2", 0, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " = " + r.b);
        wxanetAddr a{}, b{};
        ASSERT_EQ(wxanetAddrPtoN(r.a, &a), 0);
        ASSERT_EQ(wxanetAddrPtoN(r.b, &b), 0);
        // The row texts carry no scope, so it is set in the parsed records. The indexes 2 and 3
        // therefore need not exist as interfaces on the machine.
        a.scopeId = r.scopeA;
        b.scopeId = r.scopeB;
        // Asked both ways round, because the mapped address or the differing scope may stand on
        // either side.
        EXPECT_EQ(wxanetAddrSame(&a, &b), r.same);
        EXPECT_EQ(wxanetAddrSame(&b, &a), r.same);
    }
}

TEST(AdmAddresses, AddressAndMaskPairs)
{
    // A star masks out one part: a byte in IPv4, a 16-bit group in IPv6, so "10.1.*.*" gives
    // 255.255.0.0. Stars need the wildcards flag, all four IPv4 parts, and no prefix length beside
    // them. A prefix longer than the address is cut, /40 to 32 bits, while a negative or empty one
    // is refused.
    const struct {
        const char *text;
        int         wildcards;
        int         rc;
        const char *addr, *mask;
    } rows[] = {
        {"10.0.0.0/8", 0, 0, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/255.0.0.0", 0, 0, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/8x", 0, 2, nullptr, nullptr},
        {"10.0.0.0/", 0, 2, nullptr, nullptr},
        {"10.0.0.0/40", 0, 0, "10.0.0.0", "255.255.255.255"},
        {"10.0.0.0/-1", 0, 2, nullptr, nullptr},
        {"10.1.2.3", 0, 0, "10.1.2.3", "255.255.255.255"},
        {"10.*.*.*", 0, 2, nullptr, nullptr},
        {"10.*.*.*", 1, 0, "10.0.0.0", "255.0.0.0"},
        {"10.1.*.*", 1, 0, "10.1.0.0", "255.255.0.0"},
        {"10.*.*.*/8", 1, 2, nullptr, nullptr},
        {"10.*.*", 1, 2, nullptr, nullptr},
        {"*", 1, 2, nullptr, nullptr},
        {"fe80::/10", 0, 0, "fe80::", "ffc0::"},
        {"2001:db8::*", 1, 0, "2001:db8::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:0"},
        {"*::1", 1, 0, "::1", "0:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"1::2::3", 1, 2, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.text) + (r.wildcards ? " wildcards" : ""));
        wxanetAddr a{}, m{};
        ASSERT_EQ(wxanetAddrParseAddrMaskPair(r.text, r.wildcards, &a, &m), r.rc);
        // Refused rows have null texts for address and mask, so they end here.
        if (r.rc) continue;
        EXPECT_EQ(Text(a), r.addr);
        // The mask is an address record too and prints the same way: /8 reads as 255.0.0.0.
        EXPECT_EQ(Text(m), r.mask);
    }
}

TEST(AdmAddresses, RulesMatchInTheMaskedBitsAndScope)
{
    const struct {
        const char *rule, *client;
        bool        match;
    } rows[] = {{"10.0.0.0/8", "10.200.1.1", true},    {"10.0.0.0/8", "11.0.0.1", false},
                {"10.1.2.3", "10.1.2.3", true},        {"10.1.2.3", "10.1.2.4", false},
                {"10.0.0.0/8", "::ffff:10.0.0.1", false}, {"2001:db8::/32", "2001:db8:1::5", true},
                {"2001:db8::/32", "2001:db9::5", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.rule) + " ~ " + r.client);
        wxanetAddr a{}, m{}, c{};
        ASSERT_EQ(wxanetAddrParseAddrMaskPair(r.rule, 0, &a, &m), 0);
        ASSERT_EQ(wxanetAddrPtoN(r.client, &c), 0);
        EXPECT_EQ(wxanetAddrMatchRule(&a, &c, &m), r.match);
    }
    // The same link-local address with another scope is another address.
    wxanetAddr a{}, m{}, c{};
    ASSERT_EQ(wxanetAddrParseAddrMaskPair("fe80::1", 0, &a, &m), 0);
    // Copied first, so that the two records differ in nothing but the scopes set next.
    c = a;
    a.scopeId = 2;
    c.scopeId = 3;
    EXPECT_FALSE(wxanetAddrMatchRule(&a, &c, &m));
    c.scopeId = 2;
    EXPECT_TRUE(wxanetAddrMatchRule(&a, &c, &m));
}

TEST(AdmAddresses, LookupResultsMatchAndAreTracked)
{
    // Tracked results are counted under the address usage, and the
    // shutdown returns every one of them.
    auto usage = [] {
        wxmmUsageRow r;
        wxmmGetUsageRow(wxmmUsageAddress, &r);
        return r;
    };
    // The checks below use differences from this row, so whatever was allocated earlier in the
    // program does not matter. It is read before wxanetAddrInit, which therefore may not add to
    // the count either.
    const wxmmUsageRow before = usage();
    wxanetAddrInit();
    wxanetAddrInfo *h = nullptr;
    uint32_t n = 0;
    // AI_NUMERICHOST keeps the resolver from asking any name service, so the test needs no
    // network, and one numeric address gives exactly one entry.
    ASSERT_EQ(wxanetAddrInfoResolve("10.0.0.1", nullptr, AF_UNSPEC, AI_NUMERICHOST, &h, &n), 0);
    EXPECT_EQ(usage().mallocTot, before.mallocTot + 1);
    EXPECT_EQ(n, 1u);
    wxanetAddr mapped{}, other{};
    ASSERT_EQ(wxanetAddrPtoN("::ffff:10.0.0.1", &mapped), 0);
    ASSERT_EQ(wxanetAddrPtoN("10.0.0.2", &other), 0);
    EXPECT_TRUE(wxanetAddrMatch(h, &mapped));
    EXPECT_FALSE(wxanetAddrMatch(h, &other));
    wxanetAddr out{};
    EXPECT_EQ(wxanetAddrInfoConvert(h, 0, &out), 0);
    // Entries count from 0. The result holds one, so index 1 is past its end and answers 2.
    EXPECT_EQ(wxanetAddrInfoConvert(h, 1, &out), 2);
    wxanetAddrInfo *six = nullptr;
    // The "%1" names the interface by its index, and the converted record must carry that scope
    // for the two matches below to differ.
    ASSERT_EQ(wxanetAddrInfoResolve("fe80::1%1", nullptr, AF_INET6, AI_NUMERICHOST, &six, &n), 0);
    wxanetAddr link{};
    ASSERT_EQ(wxanetAddrInfoConvert(six, 0, &link), 0);
    EXPECT_TRUE(wxanetAddrMatch(six, &link));
    link.scopeId += 1;
    EXPECT_FALSE(wxanetAddrMatch(six, &link));
    // The call takes the pointer's address and clears it, so the caller keeps no pointer to the
    // freed result.
    wxanetAddrInfoFree(&h);
    EXPECT_EQ(h, nullptr);
    // The other result is still listed: the shutdown frees it.
    wxanetAddrTerm();
    const wxmmUsageRow after = usage();
    EXPECT_EQ(after.mallocTot, before.mallocTot + 2);
    // Two results were allocated; one was freed by hand and the other by the shutdown, so both
    // differences come to 2.
    EXPECT_EQ(after.freeTot - before.freeTot, after.mallocTot - before.mallocTot);
}

TEST(AdmAddresses, PeerAddressText)
{
    int sv[2];
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one; getsockname then reads
    // it back into the same record for the connect.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    sv[0] = socket(AF_INET, SOCK_STREAM, 0);
    // The system completes the connection in the listen queue, so no accept is needed for the
    // client end to have a peer.
    ASSERT_EQ(connect(sv[0], reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    char host[8], port[16];
    // The host text is cut to the buffer.
    EXPECT_EQ(wxanetAddrGetPeerAddrStr(sv[0], host, sizeof host, port, sizeof port), 0);
    EXPECT_STREQ(host, "127.0.0");
    EXPECT_EQ(atoi(port), ntohs(a.sin_port));
    // A listening socket is connected to nobody, so there is no peer address to write and the call
    // answers 2.
    EXPECT_EQ(wxanetAddrGetPeerAddrStr(l, host, sizeof host, nullptr, 0), 2);
    close(sv[0]);
    close(l);
}

}  // namespace
}  // namespace marlposta
