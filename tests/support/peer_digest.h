// What a cluster peer sends after "Hash ": HMAC-SHA-256 under the shared
// invalidator hash over the request line, the Quenvar-Control value and
// the body, each part ended by a new line but the last, in lower-case hex.
#ifndef MARLPOST_TESTS_PEER_DIGEST_H
#define MARLPOST_TESTS_PEER_DIGEST_H

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

inline std::string PeerDigest(const std::string &key, const std::string &line, const std::string &control,
                              const std::string &body)
{
    const std::string msg = line + "\n" + control + "\n" + body;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(msg.data()),
         msg.size(), mac, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 15];
    }
    return out;
}

#endif
