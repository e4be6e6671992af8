// The password hash, the stored form of secret texts and the reading of
// Basic credentials: the administration server's checks use them as the
// cache server's do, without the cache's ports and their 401.
#include "wxse.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
constexpr uint32_t kDigestLen = 20;
constexpr uint32_t kScratchLen = 1024;
}  // namespace

void wxseToHex(const uint8_t *bytes, uint32_t n, char *out)
{
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = Util_NibbleToChar(bytes[i] >> 4);
        out[2 * i + 1] = Util_NibbleToChar(bytes[i]);
    }
}

int Security_Basic_GenHash(const char *text, char *out)
{
    if (!text || !out) return 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    // The configured PASSWORDHASH values are this digest of the password.
    if (EVP_Digest(text, strlen(text), digest, &dlen, EVP_sha1(), nullptr) != 1 || dlen != kDigestLen)
        return 0;
    wxseToHex(digest, kDigestLen, out);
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
    wxseToHex(scratch, len, out);
    if (outLen) *outLen = 2 * len;
    // The complemented bytes are the secret in a thinly veiled form.
    memset(scratch, 0, len);
    if (scratch != stackBuf) wxmmFreeF(scratch, WXMM_COMMENT);
}

int wxseHexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int32_t wxseprpwDecryptBuffer(const char *text, uint8_t *dest)
{
    if (!text || !dest) return -1;
    const size_t len = strlen(text);
    // Stored files carry this form: an odd length or a foreign character
    // is a damaged value, not a shorter secret.
    if (len % 2 != 0 || len / 2 > 0x7fffffff) {
        dest[0] = 0;
        return -1;
    }
    const size_t n = len / 2;
    // Byte i is written after characters 2i and 2i + 1 were read, so the
    // text may be its own destination.
    for (size_t i = 0; i < n; ++i) {
        const int hi = wxseHexValue(text[2 * i]), lo = wxseHexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            dest[0] = 0;
            return -1;
        }
        dest[i] = static_cast<uint8_t>(~((hi << 4) | lo));
    }
    dest[n] = 0;
    return static_cast<int32_t>(n);
}

wxSecBasicT wxSecurityReadBasic(const char *value, uint32_t len, char *out, const char **password)
{
    out[0] = '\0';
    *password = nullptr;
    if (!value || len >= wxSecBasicMax || len < 7 || strncasecmp(value, "basic ", 6) != 0) return wxSecBasicNone;
    // Exactly one blank after the scheme: a second one fails the decoder,
    // as any byte outside the alphabet does.
    char b64[wxSecBasicMax];
    const uint32_t n = len - 6;
    memcpy(b64, value + 6, n);
    b64[n] = '\0';
    uint32_t digits = n;
    while (digits && b64[digits - 1] == '=') --digits;
    const uint32_t decoded = digits * 3 / 4;
    const int read = Util_DecodeBase64(out, b64, wxSecBasicMax);
    OPENSSL_cleanse(b64, sizeof b64);
    if (!read || decoded >= wxSecBasicMax) {
        out[0] = '\0';
        return wxSecBasicUnusable;
    }
    out[decoded] = '\0';
    char *colon = static_cast<char *>(memchr(out, ':', decoded));
    if (!colon) return wxSecBasicUnusable;
    const int whole = !memchr(out, '\0', decoded);
    *colon = '\0';
    if (!whole) return wxSecBasicCut;
    *password = colon + 1;
    return wxSecBasicOK;
}
