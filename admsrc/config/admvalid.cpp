// The checks of values the screens take, the stored form of proxy
// passwords, and addresses and trusted subnets in this server's form.
#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
// The IPv4 record of the four low bytes, as a dotted text gives it.
int x_Ipv4Of(const uint8_t *low, wxanetAddr *out)
{
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", low[0], low[1], low[2], low[3]);
    return wxanetAddrPtoN(text, out) == 0;
}
}  // namespace

int IsValidIPAddressMask(const char *text, wxanetAddr *address, wxanetAddr *mask)
{
    if (!text || !address || !mask) return 0;
    if (wxanetAddrParseAddrMaskPair(text, 1, address, mask) != 0) return 0;
    // An IPv4-mapped address whose mask keeps the whole mapped prefix is
    // the IPv4 subnet of its low bytes, as the cache server reads it: IPv4
    // peers are compared with IPv4 rows.
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const uint8_t kOnes[12] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (address->family == AF_INET6 && memcmp(address->addr, kMapped, 12) == 0 && memcmp(mask->addr, kOnes, 12) == 0) {
        wxanetAddr a, m;
        if (x_Ipv4Of(address->addr + 12, &a) && x_Ipv4Of(mask->addr + 12, &m)) {
            *address = a;
            *mask = m;
        }
    }
    return 1;
}

namespace {
int x_IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int x_IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int IsValidPassword(const char *password, char *hash, int check)
{
    if (!password || !hash) return 0;
    if (check) {
        const size_t len = strlen(password);
        if (len == 0 || !x_IsLetter(password[0])) return 0;
        int digits = 0;
        for (size_t i = 1; i < len; ++i) {
            const char c = password[i];
            if (x_IsDigit(c)) ++digits;
            else if (!x_IsLetter(c) && c != '_' && c != '#' && c != '$') return 0;
        }
        if (digits == 0) return 0;
        // The word is a reserved name of the store the interface writes to.
        if (Str_strnicmp(password, "varchar2", len) == 0 && len == strlen("varchar2")) return 0;
        if (len < 5 || len > 30) return 0;
    }
    return Security_Basic_GenHash(password, hash);
}

void wxseprpwEncryptProxyPassword(char *password, uint32_t len, char *out, uint32_t *outLen)
{
    if (!password || !out) {
        if (outLen) *outLen = 0;
        return;
    }
    wxseprpwEncryptBuffer(reinterpret_cast<const uint8_t *>(password), len, out, outLen);
    // The caller's buffer keeps the complemented bytes, not the password.
    for (uint32_t i = 0; i < len; ++i) password[i] = static_cast<char>(~static_cast<uint8_t>(password[i]));
}

int wxseprpwDecryptProxyPassword(const char *text, char *out)
{
    if (!text || !out) return 0;
    return wxseprpwDecryptBuffer(text, reinterpret_cast<uint8_t *>(out)) >= 0 ? 1 : 0;
}

XMLCfg_SecureSubnetT *XMLCfg_AdminSubnet(const ::XMLCfg_SecureSubnetT *in, wxmmCtx *mctx)
{
    if (!in) return nullptr;
    auto *s = static_cast<XMLCfg_SecureSubnetT *>(
        wxmmMallocF(mctx, sizeof(XMLCfg_SecureSubnetT), &initValZero_wxmmg, WXMM_COMMENT));
    s->allow = in->allow;
    if (in->allow != XMLCfg_AllowListOfIps || in->numIps <= 0 || !in->ips) return s;
    s->entries = static_cast<XMLCfg_SubnetEntryT *>(wxmmMallocF(
        mctx, static_cast<int32_t>(sizeof(XMLCfg_SubnetEntryT)) * in->numIps, &initValZero_wxmmg, WXMM_COMMENT));
    for (int32_t i = 0; i < in->numIps; ++i) {
        wxanetAddrFromBin(&in->ips[i].addr, &s->entries[i].address);
        wxanetAddrFromBin(&in->ips[i].mask, &s->entries[i].mask);
    }
    s->count = static_cast<uint32_t>(in->numIps);
    return s;
}

}  // namespace marlposta
