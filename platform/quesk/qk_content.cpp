// What a file's bytes hold, by the toolkit's own parsers: a certificate
// is what parses as one, and a private key is anything that parses as a
// key in any of its forms, so that no look at the first bytes takes one
// for the other.
#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "quesk.h"

namespace {
// 1 when the DER bytes parse as a private key: plain or encrypted PKCS#8,
// an algorithm's own key form, or a PKCS#12 file (which carries keys).
int x_IsKeyDer(const unsigned char *p, long n)
{
    const unsigned char *q = p;
    if (EVP_PKEY *k = d2i_AutoPrivateKey(nullptr, &q, n)) {
        EVP_PKEY_free(k);
        return 1;
    }
    q = p;
    if (PKCS8_PRIV_KEY_INFO *i = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, n)) {
        PKCS8_PRIV_KEY_INFO_free(i);
        return 1;
    }
    q = p;
    if (X509_SIG *s = d2i_X509_SIG(nullptr, &q, n)) {
        X509_SIG_free(s);
        return 1;
    }
    q = p;
    if (PKCS12 *s = d2i_PKCS12(nullptr, &q, n)) {
        PKCS12_free(s);
        return 1;
    }
    return 0;
}

// 1 when the DER bytes are one certificate and nothing more; aux also
// takes the trust settings OpenSSL's "TRUSTED CERTIFICATE" adds.
int x_IsCertDer(const unsigned char *p, long n, int aux)
{
    const unsigned char *q = p;
    X509 *c = aux ? d2i_X509_AUX(nullptr, &q, n) : d2i_X509(nullptr, &q, n);
    if (!c) return 0;
    X509_free(c);
    return q == p + n;
}

// The PEM blocks of the bytes: -1 when there are none, else the content
// kind of all of them (a block that does not decode counts as other).
int x_PemKind(const void *bytes, size_t len)
{
    BIO *b = BIO_new_mem_buf(bytes, static_cast<int>(len));
    if (!b) return QK_CONTENT_OTHER;
    int blocks = 0, certs = 0, key = 0, broken = 0;
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long n = 0;
        if (!PEM_read_bio(b, &name, &header, &data, &n)) {
            const unsigned long e = ERR_peek_last_error();
            broken = !(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE);
            break;
        }
        ++blocks;
        if (strstr(name, "PRIVATE KEY") || x_IsKeyDer(data, n)) key = 1;
        else if ((strcmp(name, "CERTIFICATE") == 0 || strcmp(name, "X509 CERTIFICATE") == 0) && x_IsCertDer(data, n, 0))
            ++certs;
        else if (strcmp(name, "TRUSTED CERTIFICATE") == 0 && x_IsCertDer(data, n, 1))
            ++certs;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    ERR_clear_error();
    BIO_free(b);
    if (key) return QK_CONTENT_KEY;
    if (!blocks && !broken) return -1;
    return blocks && certs == blocks && !broken ? QK_CONTENT_CERTS : QK_CONTENT_OTHER;
}
}  // namespace

uint32_t qktContentKind(const void *bytes, size_t len)
{
    if (!bytes || len == 0 || len > INT_MAX) return QK_CONTENT_OTHER;
    const int pem = x_PemKind(bytes, len);
    if (pem >= 0) return static_cast<uint32_t>(pem);
    const auto *p = static_cast<const unsigned char *>(bytes);
    const long n = static_cast<long>(len);
    uint32_t kind = QK_CONTENT_OTHER;
    if (x_IsKeyDer(p, n)) kind = QK_CONTENT_KEY;
    else if (x_IsCertDer(p, n, 0)) kind = QK_CONTENT_CERTS;
    ERR_clear_error();
    return kind;
}
