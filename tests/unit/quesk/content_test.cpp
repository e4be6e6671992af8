// What a file's bytes hold, every object judged: a key anywhere in the
// file, PEM or DER, plain or encrypted, after a certificate or inside
// other bytes, makes the file a key; certificates alone stay certificates.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>

#include "quesk/quesk.h"

namespace {

// Takes ownership of b: the bytes are copied into the string before the BIO, which owns the
// buffer, is freed. The caller must not use b afterwards.
std::string Bio(BIO *b)
{
    char *data = nullptr;
    // The length comes from the BIO and not from a terminator, so DER output with zero bytes
    // inside is copied whole.
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
}

// One RSA key and one certificate for it, serialised into each form the cases combine. It owns
// both OpenSSL objects through raw pointers, so a copied Material would free them twice.
struct Material {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    std::string certPem, certDer, keyPem, keyDer, keyRsaDer, keyEncDer, keyEncPem, p12;

    Material()
    {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        // The version field counts from zero, so 2 means an X.509 v3 certificate.
        X509_set_version(cert, 2);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        // This pointer belongs to the certificate: adding the entry edits the subject in place,
        // and name must not be freed here.
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("judged"), -1, -1, 0);
        // Issuer equals subject, which makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        // Signing comes after every field is set, because the signature covers them all.
        X509_sign(cert, key, EVP_sha256());
        // Each serialisation needs a new memory BIO, since Bio() frees the one it is given.
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, cert);
        certPem = Bio(b);
        b = BIO_new(BIO_s_mem());
        i2d_X509_bio(b, cert);
        certDer = Bio(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        keyPem = Bio(b);
        b = BIO_new(BIO_s_mem());
        // With no cipher this writes plain PKCS#8, whereas i2d_PrivateKey_bio below writes the RSA
        // key in its own traditional structure.
        i2d_PKCS8PrivateKey_bio(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        keyDer = Bio(b);
        b = BIO_new(BIO_s_mem());
        i2d_PrivateKey_bio(b, key);
        keyRsaDer = Bio(b);
        // The PKCS#8 writers get the length 6, without the terminating NUL; PKCS12_create takes no
        // length and reads up to that NUL.
        char pass[] = "secret";
        b = BIO_new(BIO_s_mem());
        i2d_PKCS8PrivateKey_bio(b, key, EVP_aes_256_cbc(), pass, 6, nullptr, nullptr);
        keyEncDer = Bio(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_256_cbc(), pass, 6, nullptr, nullptr);
        keyEncPem = Bio(b);
        // The zeros select the library's default algorithms and iteration counts. The result holds
        // the key as well as the certificate.
        PKCS12 *p = PKCS12_create(pass, "judged", key, cert, nullptr, 0, 0, 0, 0, 0);
        b = BIO_new(BIO_s_mem());
        i2d_PKCS12_bio(b, p);
        p12 = Bio(b);
        PKCS12_free(p);
    }
    ~Material()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

const Material &M()
{
    // Built on the first call and then reused, so the RSA key is generated once per process.
    static Material m;
    return m;
}

// Passes the size explicitly because the DER forms may contain zero bytes.
uint32_t Kind(const std::string &bytes) { return qktContentKind(bytes.data(), bytes.size()); }

}  // namespace

TEST(ContentKind, EveryObjectIsJudged)
{
    const Material &m = M();
    const std::string log = "2027-01-03 04:00:00 GET /index.html 200 0 1024 \"-\" 00 01 0\n";
    // The explicit 7 keeps the bytes after \x00, where a plain C string would end at three. The
    // last two bytes look like a DER SEQUENCE header with length 1, so when a DER key follows,
    // that false object would swallow the key's own first byte.
    const std::string junk("\x01\x02\x03\x00\xff\x30\x01", 7);
    struct Case {
        // Printed on a mismatch to identify the case; it plays no part in the check.
        const char *name;
        std::string bytes;
        uint32_t kind;
    } cases[] = {
        {"PEM certificate", m.certPem, QK_CONTENT_CERTS},
        {"DER certificate", m.certDer, QK_CONTENT_CERTS},
        {"two PEM certificates with text between", "subject=CN = judged\n" + m.certPem + "\n" + m.certPem, QK_CONTENT_CERTS},
        {"two DER certificates", m.certDer + m.certDer, QK_CONTENT_CERTS},
        {"PEM certificate then DER certificate", m.certPem + m.certDer, QK_CONTENT_CERTS},
        {"PEM key", m.keyPem, QK_CONTENT_KEY},
        {"DER key", m.keyDer, QK_CONTENT_KEY},
        {"encrypted PEM key", m.keyEncPem, QK_CONTENT_KEY},
        {"PKCS#12", m.p12, QK_CONTENT_KEY},
        {"PEM certificate then encrypted DER key", m.certPem + m.keyEncDer, QK_CONTENT_KEY},
        {"PEM certificate then DER key", m.certPem + m.keyDer, QK_CONTENT_KEY},
        {"PEM certificate then RSA DER key", m.certPem + m.keyRsaDer, QK_CONTENT_KEY},
        {"PEM certificate then PKCS#12", m.certPem + m.p12, QK_CONTENT_KEY},
        {"DER certificate then DER key", m.certDer + m.keyDer, QK_CONTENT_KEY},
        {"DER certificate then encrypted DER key", m.certDer + m.keyEncDer, QK_CONTENT_KEY},
        {"DER certificate then PEM key", m.certDer + m.keyPem, QK_CONTENT_KEY},
        {"two DER certificates then RSA DER key", m.certDer + m.certDer + m.keyRsaDer, QK_CONTENT_KEY},
        {"log text then DER key", log + m.keyDer + log, QK_CONTENT_KEY},
        {"bytes then encrypted DER key", junk + m.keyEncDer, QK_CONTENT_KEY},
        {"key after an unclosed PEM block", "-----BEGIN CERTIFICATE-----\n" + m.keyDer, QK_CONTENT_KEY},
        {"DER key on the END line of a PEM certificate", m.certPem.substr(0, m.certPem.find_last_not_of('\n') + 1) + m.keyDer,
         QK_CONTENT_KEY},
        {"encrypted DER key after an END marker that never closes",
         "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE\n" + m.keyEncDer, QK_CONTENT_KEY},
        {"PEM certificate without a line end at its close", m.certPem.substr(0, m.certPem.find_last_not_of('\n') + 1),
         QK_CONTENT_CERTS},
        {"log text", log + log, QK_CONTENT_OTHER},
        {"PEM certificate then binary bytes", m.certPem + junk, QK_CONTENT_OTHER},
        {"DER certificate then text", m.certDer + "trailer\n", QK_CONTENT_OTHER},
        {"zeros", std::string(4096, '0'), QK_CONTENT_OTHER},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every case that differs.
    for (const Case &c : cases) EXPECT_EQ(Kind(c.bytes), c.kind) << c.name;
}
