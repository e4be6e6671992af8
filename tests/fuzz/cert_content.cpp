// libFuzzer target of the toolkit's judgement of a file's bytes, which
// decides what the administration server's file service hands out: any
// bytes give one of the three kinds, the same one each time, and bytes
// followed by a private key's PEM block, or by a key in DER (plain or
// encrypted), are keys, never certificates.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "quesk/quesk.h"

namespace {
// One small key's DER forms, made once.
struct Keys {
    std::string plain, encrypted;
    Keys()
    {
        EVP_PKEY *k = EVP_EC_gen("P-256");
        char pass[] = "fuzz";
        for (int enc = 0; enc < 2; ++enc) {
            BIO *b = BIO_new(BIO_s_mem());
            i2d_PKCS8PrivateKey_bio(b, k, enc ? EVP_aes_128_cbc() : nullptr, enc ? pass : nullptr, enc ? 4 : 0, nullptr,
                                    nullptr);
            char *data = nullptr;
            const long n = BIO_get_mem_data(b, &data);
            (enc ? encrypted : plain).assign(data, static_cast<size_t>(n));
            BIO_free(b);
        }
        EVP_PKEY_free(k);
    }
};
const Keys &K()
{
    static Keys keys;
    return keys;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t kind = qktContentKind(data, size);
    if (kind != QK_CONTENT_OTHER && kind != QK_CONTENT_CERTS && kind != QK_CONTENT_KEY) abort();
    if (qktContentKind(data, size) != kind) abort();
    // A key block of any content after the bytes: never certificates.
    std::string withKey(reinterpret_cast<const char *>(data), size);
    withKey += "\n-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n";
    if (qktContentKind(withKey.data(), withKey.size()) == QK_CONTENT_CERTS) abort();
    // A key in DER after the bytes, whatever they are: a key.
    for (const std::string *der : {&K().plain, &K().encrypted}) {
        std::string withDer(reinterpret_cast<const char *>(data), size);
        withDer += *der;
        if (qktContentKind(withDer.data(), withDer.size()) != QK_CONTENT_KEY) abort();
    }
    return 0;
}
