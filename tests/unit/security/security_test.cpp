// Client address matching, the secure subnet, the password hash, the
// stored form of secrets, and credential checks that never grant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "security/wxse.h"

namespace {

struct SecEnv : ::testing::Environment {
    void SetUp() override { wxmmInit(); }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SecEnv);

wxnetBinAddrT Addr(const char *text)
{
    wxnetBinAddrT a{};
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 1, 0), 0u) << text;
    return a;
}

XMLCfg_IPAddrMaskT Entry(const char *text, int bits)
{
    XMLCfg_IPAddrMaskT e{};
    e.addr = Addr(text);
    EXPECT_EQ(SetAddr_higher_bits(e.addr.family, bits, &e.mask), 1) << text;
    return e;
}

struct MatchCase {
    const char *entry;
    int         bits;
    const char *client;
    int         expect;
};

TEST(WxSecMatchIP, SameFamilyAndEqualUnderTheMask)
{
    const MatchCase cases[] = {
        {"10.1.2.0", 24, "10.1.2.77", 1},
        {"10.1.2.0", 24, "10.1.3.1", 0},
        {"10.1.2.3", 32, "10.1.2.3", 1},
        {"10.1.2.3", 32, "10.1.2.4", 0},
        {"10.9.9.9", 8, "10.1.1.1", 1},        // entry bits outside the mask do not count
        {"172.16.0.0", 12, "172.31.255.255", 1},
        {"172.16.0.0", 12, "172.32.0.0", 0},
        {"0.0.0.0", 0, "198.51.100.4", 1},
        {"0.0.0.0", 0, "::1", 0},              // IPv4 entry, IPv6 client
        {"2001:db8::", 32, "2001:db8:ffff::1", 1},
        {"2001:db8::", 32, "2001:db9::1", 0},
        {"2001:db8::1", 128, "2001:db8::1", 1},
        {"2001:db8::1", 128, "2001:db8::2", 0},
        {"fe80::", 10, "febf::1", 1},          // a mask that ends inside a byte
        {"fe80::", 10, "fec0::1", 0},
        {"::", 0, "10.0.0.1", 0},              // IPv6 entry, IPv4 client
    };
    for (const MatchCase &c : cases) {
        const XMLCfg_IPAddrMaskT e = Entry(c.entry, c.bits);
        const wxnetBinAddrT client = Addr(c.client);
        EXPECT_EQ(wxSecMatchIP(&e, 1, &client), c.expect) << c.entry << "/" << c.bits << " " << c.client;
    }
}

// The one masked comparison both servers' client checks make: the mask's
// family decides, and every bit it sets must agree, also a mask of any
// shape (the administration server takes dotted masks as they stand).
TEST(WxSecMatchAddrMask, FamilyOfTheMaskAndEveryBitItSets)
{
    const struct {
        const char *rule, *mask, *client;
        int         expect;
    } cases[] = {
        {"10.0.0.0", "255.0.0.0", "10.200.1.1", 1},
        {"10.0.0.0", "255.0.0.0", "11.0.0.1", 0},
        {"10.0.0.7", "255.0.255.0", "10.9.0.200", 1},     // a mask with a hole
        {"10.0.0.7", "255.0.255.0", "10.9.1.200", 0},
        {"10.0.0.0", "255.0.0.0", "::ffff:10.0.0.1", 0},  // a mapped client is IPv6 here
        {"::ffff:10.0.0.0", "ffff:ffff:ffff:ffff:ffff:ffff:ff00::", "::ffff:10.0.0.1", 1},
        {"2001:db8::", "ffff:ffff::", "2001:db8:1::5", 1},
        {"2001:db8::", "ffff:ffff::", "2001:db9::5", 0},
        {"fe80::", "ffc0::", "febf::1", 1},
        {"fe80::", "ffc0::", "fec0::1", 0},
    };
    for (const auto &c : cases) {
        wxnetBinAddrT rule{}, mask{}, client{};
        ASSERT_EQ(wxnetAddrPtoN(c.rule, &rule, 0, 0, 0), 0u) << c.rule;
        ASSERT_EQ(wxnetAddrPtoN(c.mask, &mask, 0, 0, 1), 0u) << c.mask;
        ASSERT_EQ(wxnetAddrPtoN(c.client, &client, 0, 0, 0), 0u) << c.client;
        EXPECT_EQ(wxSecMatchAddrMask(&client, &rule, &mask), c.expect) << c.rule << "/" << c.mask << " " << c.client;
    }
    // A mask of another family than the addresses, or of none, matches
    // nothing, not even the rule's own address.
    wxnetBinAddrT rule = Addr("10.1.2.3"), zero{};
    wxnetBinAddrT mask6{};
    mask6.family = 10;
    EXPECT_EQ(wxSecMatchAddrMask(&rule, &rule, &mask6), 0);
    EXPECT_EQ(wxSecMatchAddrMask(&rule, &rule, &zero), 0);
    EXPECT_EQ(wxSecMatchAddrMask(&rule, &rule, nullptr), 0);
}

TEST(WxSecMatchIP, AnyEntryOfTheListAndNoneForAnEmptyList)
{
    const XMLCfg_IPAddrMaskT list[] = {Entry("192.0.2.0", 24), Entry("2001:db8::", 48), Entry("198.51.100.9", 32)};
    const wxnetBinAddrT hit = Addr("198.51.100.9"), hit6 = Addr("2001:db8:0:1::5"), miss = Addr("198.51.100.10");
    EXPECT_EQ(wxSecMatchIP(list, 3, &hit), 1);
    EXPECT_EQ(wxSecMatchIP(list, 3, &hit6), 1);
    EXPECT_EQ(wxSecMatchIP(list, 3, &miss), 0);
    EXPECT_EQ(wxSecMatchIP(list, 2, &hit), 0);    // only the first two are looked at
    EXPECT_EQ(wxSecMatchIP(list, 0, &hit), 0);
}

// Sets a security section with a secure-subnet rule for one test.
struct SubnetScope {
    XMLCfg_SecurityT     sec{};
    XMLCfg_SecureSubnetT rule{};
    XMLCfg_SecurityT    *saved;
    SubnetScope(uint32_t allow, XMLCfg_IPAddrMaskT *ips, int32_t n) : saved(globalCfg.security)
    {
        rule.allow = allow;
        rule.ips = ips;
        rule.numIps = n;
        sec.secureSubnet = &rule;
        globalCfg.security = &sec;
    }
    ~SubnetScope() { globalCfg.security = saved; }
};

TEST(WxSecurityValidateClientSubnet, ModesWithLoopbackAlwaysAdmitted)
{
    XMLCfg_IPAddrMaskT ips[] = {Entry("203.0.113.0", 24)};
    struct Case {
        uint32_t    allow;
        const char *client;
        int         expect;
    } cases[] = {
        {0, "198.51.100.1", 1},   // ALL
        {1, "198.51.100.1", 0},   // THIS_SUBNET
        {2, "198.51.100.1", 0},   // THIS_MACHINE_ONLY
        {2, "127.0.0.1", 1},
        {2, "::1", 1},
        {2, "127.0.0.2", 0},      // loopback is exactly 127.0.0.1
        {3, "203.0.113.200", 1},  // LIST_OF_IPS
        {3, "203.0.114.1", 0},
        {3, "::1", 1},
    };
    for (const Case &c : cases) {
        SubnetScope scope(c.allow, ips, 1);
        const wxnetBinAddrT client = Addr(c.client);
        EXPECT_EQ(wxSecurityValidateClientSubnet(&client), c.expect) << c.allow << " " << c.client;
    }
    XMLCfg_SecurityT *saved = globalCfg.security;
    XMLCfg_SecurityT none{};
    globalCfg.security = &none;
    const wxnetBinAddrT any = Addr("198.51.100.1");
    EXPECT_EQ(wxSecurityValidateClientSubnet(&any), 1);   // no rule configured
    globalCfg.security = saved;
}

// Only an address of the list is a trusted surrogate: the modes that
// admit every client or every process of this host trust none, and
// neither do loopback nor the host's own addresses.
TEST(WxSecurityIsTrustedSurrogate, OnlyListedAddresses)
{
    XMLCfg_IPAddrMaskT ips[] = {Entry("203.0.113.0", 24), Entry("127.0.0.3", 32)};
    struct Case {
        uint32_t    allow;
        const char *client;
        int         expect;
    } cases[] = {
        {0, "203.0.113.1", 0},    // ALL
        {1, "127.0.0.1", 0},      // THIS_SUBNET
        {2, "127.0.0.1", 0},      // THIS_MACHINE_ONLY
        {3, "203.0.113.200", 1},  // LIST_OF_IPS
        {3, "127.0.0.3", 1},
        {3, "127.0.0.1", 0},
        {3, "::1", 0},
        {3, "203.0.114.1", 0},
    };
    for (const Case &c : cases) {
        SubnetScope scope(c.allow, ips, 2);
        const wxnetBinAddrT client = Addr(c.client);
        EXPECT_EQ(wxSecurityIsTrustedSurrogate(&client), c.expect) << c.allow << " " << c.client;
    }
    {
        SubnetScope empty(3, ips, 0);
        const wxnetBinAddrT client = Addr("203.0.113.1");
        EXPECT_EQ(wxSecurityIsTrustedSurrogate(&client), 0);
        EXPECT_EQ(wxSecurityIsTrustedSurrogate(nullptr), 0);
    }
    XMLCfg_SecurityT *saved = globalCfg.security;
    XMLCfg_SecurityT none{};
    globalCfg.security = &none;
    const wxnetBinAddrT any = Addr("203.0.113.1");
    EXPECT_EQ(wxSecurityIsTrustedSurrogate(&any), 0);   // no rule configured
    globalCfg.security = saved;
}

TEST(WxSecurityValidateClientSubnet, AdmitsTheHostsOwnAddresses)
{
    Security_Init();
    if (!g_inAddr) GTEST_SKIP() << "the host name does not resolve here";
    wxnetBinAddrT own[4];
    const uint32_t n = wxnetAddrGet(g_inAddr, own, 4);
    ASSERT_GT(n, 0u);
    SubnetScope scope(2, nullptr, 0);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(wxSecurityValidateClientSubnet(&own[i]), 1);
    const wxnetBinAddrT stranger = Addr("192.0.2.254");
    if (!wxnetAddrFind(g_inAddr, &stranger)) {
        EXPECT_EQ(wxSecurityValidateClientSubnet(&stranger), 0);
    }
}

TEST(SecurityIsLocalhost, BothEndsLoopback)
{
    const wxnetBinAddrT lo4 = Addr("127.0.0.1"), lo6 = Addr("::1"), other = Addr("192.0.2.1");
    EXPECT_EQ(Security_IsLocalhost(&lo4, &lo4), 1);
    EXPECT_EQ(Security_IsLocalhost(&lo6, &lo4), 1);
    EXPECT_EQ(Security_IsLocalhost(&lo4, &other), 0);
    EXPECT_EQ(Security_IsLocalhost(&other, &lo4), 0);
    EXPECT_EQ(Security_IsLocalhost(nullptr, &lo4), 0);
}

TEST(SecurityBasicGenHash, FortyHexCharactersOfTheSha1Digest)
{
    struct Case {
        const char *text;
        const char *hash;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    };
    for (const Case &c : cases) {
        char out[41];
        memset(out, 'x', sizeof out);
        ASSERT_EQ(Security_Basic_GenHash(c.text, out), 1);
        EXPECT_STREQ(out, c.hash) << c.text;
    }
}

TEST(WxseprpwEncryptBuffer, ComplementedBytesAsHexWithoutTerminator)
{
    const uint8_t src[] = {0x00, 0xff, 0x41, 0x7e};
    char out[9];
    memset(out, '#', sizeof out);
    uint32_t n = 0;
    wxseprpwEncryptBuffer(src, 4, out, &n);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(out, n), "ff00be81");
    EXPECT_EQ(out[8], '#');   // nothing written past 2 * length

    // Longer than the stack scratch area.
    std::string big(3000, '\x0f');
    std::string text(6000, '?');
    wxseprpwEncryptBuffer(reinterpret_cast<const uint8_t *>(big.data()), 3000, text.data(), &n);
    EXPECT_EQ(n, 6000u);
    std::string expect;
    for (int i = 0; i < 3000; ++i) expect += "f0";
    EXPECT_EQ(text, expect);
}

std::string Hex(const uint8_t *d, size_t n)
{
    static const char *x = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += x[d[i] >> 4];
        s += x[d[i] & 15];
    }
    return s;
}

TEST(MD5, DigestsOfRfc1321WholeAndPieceByPiece)
{
    struct Case {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        const uint32_t n = static_cast<uint32_t>(strlen(c.text));
        uint8_t whole[16], pieces[16];
        wxssoMD5(reinterpret_cast<const uint8_t *>(c.text), n, whole);
        EXPECT_EQ(Hex(whole, 16), c.digest) << c.text;
        MD5_CTX ctx;
        MD5Init(&ctx);
        for (uint32_t i = 0; i < n; ++i) MD5Update(&ctx, reinterpret_cast<const uint8_t *>(c.text + i), 1);
        MD5Final(pieces, &ctx);
        EXPECT_EQ(Hex(pieces, 16), c.digest) << c.text;
        // The context is left zeroed.
        const MD5_CTX zero{};
        EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
    }
}

TEST(WxseprpwDecryptBuffer, ReadsBackEitherCaseInPlaceAndRefusesDamage)
{
    struct Case {
        const char *text;
        int32_t     count;
        const char *plain;
    } cases[] = {
        {"9e9d9c", 3, "abc"},
        {"9E9D9C", 3, "abc"},
        {"", 0, ""},
        {"9e9", -1, ""},      // odd length
        {"9e9g", -1, ""},     // not hexadecimal
    };
    for (const Case &c : cases) {
        char buf[16];
        strcpy(buf, c.text);
        EXPECT_EQ(wxseprpwDecryptBuffer(buf, reinterpret_cast<uint8_t *>(buf)), c.count) << c.text;
        EXPECT_STREQ(buf, c.plain) << c.text;
    }
    // Round trip of every byte value, longer than the stack scratch area.
    std::string src;
    for (int i = 0; i < 3000; ++i) src += static_cast<char>(i % 255 + 1);
    std::string text(2 * src.size() + 1, '\0');
    uint32_t n = 0;
    wxseprpwEncryptBuffer(reinterpret_cast<const uint8_t *>(src.data()), static_cast<uint32_t>(src.size()), text.data(), &n);
    text[n] = '\0';
    EXPECT_EQ(wxseprpwDecryptBuffer(text.data(), reinterpret_cast<uint8_t *>(text.data())), 3000);
    EXPECT_EQ(std::string(text.c_str()), src);
}

TEST(WxSecChallenge, RealmOfEachKind)
{
    EXPECT_STREQ(wxSecChallenge(wxSecPwdKindAdministration), "Basic Realm=\"Marlpost Administrator\"");
    EXPECT_STREQ(wxSecChallenge(wxSecPwdKindInvalidation), "Basic Realm=\"Marlpost Invalidator\"");
}

TEST(WxSecurityCheckPassword, RefusesWithoutARequestForEitherKind)
{
    for (wxSecPwdKindT kind : {wxSecPwdKindInvalidation, wxSecPwdKindAdministration}) {
        uint32_t hashScheme = 0, admin = 0;
        EXPECT_EQ(wx_Security_CheckPassword(kind, nullptr, &hashScheme, &admin), 0) << kind;
    }
}

// The one Basic rule of both servers: the administrator's names against
// the administrator hashes, the invalidator only for its kind, a NUL
// anywhere in the decoded text refused (the text before it would be a
// right password), the older name only where the setting allows it.
// The one reading of a Basic value both servers' checks build on: what
// it makes of each form, and the name it keeps for the audit.
TEST(WxSecurityReadBasic, FormsOfTheValue)
{
    const struct {
        std::string value;
        wxSecBasicT result;
        const char *name;       // out's first text
        const char *password;   // null: none handed out
    } rows[] = {
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", wxSecBasicOK, "administrator", "op-pass-7"},
        {"bAsIc dTpwOnc=", wxSecBasicOK, "u", "p:w"},                          // "u:p:w": the first ':' splits
        {"Basic Ojo=", wxSecBasicOK, "", ":"},                                 // "::"
        {"", wxSecBasicNone, "", nullptr},
        {"Basic ", wxSecBasicNone, "", nullptr},
        {"Digest dTpw", wxSecBasicNone, "", nullptr},
        {"Basic " + std::string(122, 'A'), wxSecBasicNone, "", nullptr},      // 128 bytes
        {"Basic  dTpw", wxSecBasicUnusable, "", nullptr},                     // a second blank
        {"Basic dTp*", wxSecBasicUnusable, "", nullptr},                      // outside the alphabet
        {"Basic bm8gY29sb24gYXQgYWxs", wxSecBasicUnusable, "no colon at all", nullptr},
        {"Basic YWRtaW5pc3RyYXRvcgA6b3AtcGFzcy03", wxSecBasicCut, "administrator", nullptr},   // "administrator\0:op-pass-7"
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTcAanVuaw==", wxSecBasicCut, "administrator", nullptr},
    };
    for (const auto &r : rows) {
        char out[wxSecBasicMax];
        const char *password = "unset";
        EXPECT_EQ(wxSecurityReadBasic(r.value.data(), static_cast<uint32_t>(r.value.size()), out, &password), r.result)
            << r.value;
        if (r.result != wxSecBasicUnusable) {
            EXPECT_STREQ(out, r.name) << r.value;
        }
        if (r.password) {
            EXPECT_STREQ(password, r.password) << r.value;
        } else {
            EXPECT_EQ(password, nullptr) << r.value;
        }
    }
}

TEST(WxSecurityCheckBasic, OneRuleForBothServers)
{
    XMLCfg_SecurityT *saved = globalCfg.security;
    char adminHash[] = "d5fe40111180141162a266917bd947890daffcb6";   // op-pass-7
    char invHash[] = "4469121d8e1ba8684051a6d54b6bdac30d2b0886";     // inv-pass-9
    XMLCfg_UserT admin{0, adminHash, nullptr}, inv{0, invHash, nullptr};
    XMLCfg_SecurityT sec{};
    sec.monitoringUsers = &admin;
    sec.invalidationUsers = &inv;
    globalCfg.security = &sec;
    const struct {
        const char   *value;
        wxSecPwdKindT kind;
        int           accepted;
        const char   *user;
    } rows[] = {
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", wxSecPwdKindAdministration, 1, "administrator"},
        {"basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", wxSecPwdKindAdministration, 1, "administrator"},
        {"Basic  YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", wxSecPwdKindAdministration, 0, ""},
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTcAanVuaw==", wxSecPwdKindAdministration, 0, ""},  // "...op-pass-7\0junk"
        {"Basic YWRtaW5pc3RyYXRvcgA6b3AtcGFzcy03", wxSecPwdKindAdministration, 0, ""},          // "administrator\0:op-pass-7"
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLQ==", wxSecPwdKindAdministration, 0, ""},          // a wrong password
        {"Basic YW9kX3VrZ3V0Om9wLXBhc3MtNw==", wxSecPwdKindAdministration, 0, ""},              // aod_ukgut, not allowed
        {"Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", wxSecPwdKindAdministration, 0, ""},          // the invalidator
        {"Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==", wxSecPwdKindInvalidation, 1, "invalidator"},
        {"Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", wxSecPwdKindInvalidation, 1, "administrator"},
        {"Basic bm8gY29sb24gYXQgYWxs", wxSecPwdKindAdministration, 0, ""},                      // no colon
        {"Basic ZDVmZTQwMTExMTgwMTQxMTYyYTI2NjkxN2JkOTQ3ODkwZGFmZmNiNg==", wxSecPwdKindAdministration, 0, ""},
    };
    for (const auto &r : rows) {
        const wxtx v{static_cast<uint32_t>(strlen(r.value)), const_cast<char *>(r.value)};
        char user[64] = "x";
        EXPECT_EQ(wxSecurityCheckBasic(r.kind, &v, nullptr, "192.0.2.1", user, sizeof user, nullptr), r.accepted)
            << r.value << " kind " << r.kind;
        EXPECT_STREQ(user, r.user) << r.value;
    }
    // The older second name only where ACCEPT_AOD_UKGUT is on.
    sec.acceptAodUkgut = 1;
    const char *older = "Basic YW9kX3VrZ3V0Om9wLXBhc3MtNw==";
    const wxtx v{static_cast<uint32_t>(strlen(older)), const_cast<char *>(older)};
    EXPECT_EQ(wxSecurityCheckBasic(wxSecPwdKindAdministration, &v, nullptr, "192.0.2.1", nullptr, 0, nullptr), 1);
    // Not Basic, or too long for the check: no Basic credentials at all.
    const std::string longer = "Basic " + std::string(130, 'Q');
    for (const std::string &text : {std::string("Digest a=b"), longer, std::string("Basic")}) {
        const wxtx t{static_cast<uint32_t>(text.size()), const_cast<char *>(text.data())};
        EXPECT_EQ(wxSecurityCheckBasic(wxSecPwdKindAdministration, &t, nullptr, "192.0.2.1", nullptr, 0, nullptr), -1) << text;
    }
    globalCfg.security = saved;
}

}  // namespace
