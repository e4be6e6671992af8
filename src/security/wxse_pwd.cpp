// The password hash, the stored form of secret texts, and the credential
// check of the statistics and invalidation ports.
#include "wxse.h"

#include <cstring>
#include <openssl/evp.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
constexpr uint32_t kDigestLen = 20;
constexpr uint32_t kScratchLen = 1024;

void x_ToHex(const uint8_t *bytes, uint32_t n, char *out)
{
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = Util_NibbleToChar(bytes[i] >> 4);
        out[2 * i + 1] = Util_NibbleToChar(bytes[i]);
    }
}
}  // namespace

int Security_Basic_GenHash(const char *text, char *out)
{
    if (!text || !out) return 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    // The configured PASSWORDHASH values are this digest of the password.
    if (EVP_Digest(text, strlen(text), digest, &dlen, EVP_sha1(), nullptr) != 1 || dlen != kDigestLen)
        return 0;
    x_ToHex(digest, kDigestLen, out);
    out[2 * kDigestLen] = '\0';
    return 1;
}

void wxseprpwEncryptBuffer(const uint8_t *src, uint32_t len, char *out, uint32_t *outLen)
{
    uint8_t stackBuf[kScratchLen];
    uint8_t *scratch = stackBuf;
    if (len > kScratchLen)
        scratch = static_cast<uint8_t *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len), nullptr, WXMM_COMMENT));
    for (uint32_t i = 0; i < len; ++i) scratch[i] = static_cast<uint8_t>(~src[i]);
    x_ToHex(scratch, len, out);
    if (outLen) *outLen = 2 * len;
    // The complemented bytes are the secret in a thinly veiled form.
    memset(scratch, 0, len);
    if (scratch != stackBuf) wxmmFreeF(scratch, WXMM_COMMENT);
}

int wx_Security_CheckPassword(uint32_t kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin)
{
    (void)kind;
    (void)conn;
    (void)hashScheme;
    (void)admin;
    // The request's credentials cannot be read yet, so none is accepted:
    // every port request that needs them is refused.
    return 0;
}
