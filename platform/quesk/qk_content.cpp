// What a file's bytes hold, by the toolkit's own parsers: a certificate
// is what parses as one, and a private key is anything that parses as a
// key in any of its forms, so that no look at the first bytes takes one
// for the other; every object of the file is judged, not the first.
#include <climits>
#include <cstring>

#include <openssl/asn1.h>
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

// Whether a constructed object's content begins with an object that fits
// in it: text that happens to read as a header seldom does, so the
// parsers are tried on bytes that may be DER only.
int x_InnerFits(const unsigned char *p, long n)
{
    if (n < 2) return 0;
    const unsigned char *q = p;
    long len = 0;
    int tag = 0, cls = 0;
    const int r = ASN1_get_object(&q, &len, &tag, &cls, n);
    return !(r & 0x80) && r != 0x21 && (q - p) + len <= n;
}

// What the bytes outside the PEM blocks hold.
struct x_Tally {
    int key;        // a private key in any DER form
    int certs;      // DER certificates
    int binary;     // a control byte outside any object (not text)
    int loose;      // a byte outside any object other than white space
    int blocks;     // PEM blocks, each read on its own
    int pemCerts;   // of them, certificates
};

int x_IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
int x_IsControl(unsigned char c) { return (c < 0x20 && !x_IsSpace(c)) || c == 0x7f; }

// Every DER object of the bytes in turn: a SEQUENCE that parses as a key
// makes the whole a key; one that parses as a certificate is judged whole
// and stepped over; anything else is stepped over a byte at a time, so
// that a key inside an object of another kind, or after bytes of any
// kind, is found too.
void x_JudgeDer(const unsigned char *p, long n, x_Tally *t)
{
    long at = 0;
    while (at < n && !t->key) {
        if (p[at] == 0x30) {
            const unsigned char *q = p + at;
            long len = 0;
            int tag = 0, cls = 0;
            const int r = ASN1_get_object(&q, &len, &tag, &cls, n - at);
            const long total = (q - (p + at)) + len;
            if (!(r & 0x80) && r == V_ASN1_CONSTRUCTED && tag == V_ASN1_SEQUENCE && cls == V_ASN1_UNIVERSAL &&
                total <= n - at && x_InnerFits(q, len)) {
                if (x_IsKeyDer(p + at, total)) {
                    t->key = 1;
                    break;
                }
                if (x_IsCertDer(p + at, total, 0)) {
                    ++t->certs;
                    at += total;
                    continue;
                }
            }
        }
        if (x_IsControl(p[at])) t->binary = 1;
        if (!x_IsSpace(p[at])) t->loose = 1;
        ++at;
    }
    ERR_clear_error();
}

size_t x_Find(const unsigned char *p, size_t n, size_t from, const char *what)
{
    const size_t k = strlen(what);
    for (size_t i = from; i + k <= n; ++i)
        if (p[i] == static_cast<unsigned char>(what[0]) && memcmp(p + i, what, k) == 0) return i;
    return n;
}

// Where the block begun at begin ends: past the dashes that close its
// END marker ("-----END " label "-----") and the white space and line end
// after them; 0 when no END marker closes on its line.  The block stops
// there, not at the next line end: bytes after the marker on its line (a
// DER key, say) are judged on their own.
size_t x_PemEnd(const unsigned char *p, size_t n, size_t begin)
{
    for (size_t e = x_Find(p, n, begin, "-----END "); e < n; e = x_Find(p, n, e + 9, "-----END ")) {
        size_t i = e + 9;
        while (i < n && p[i] != '\n' && !(i + 5 <= n && memcmp(p + i, "-----", 5) == 0)) ++i;
        if (i >= n || p[i] == '\n') continue;
        i += 5;
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r')) ++i;
        return i < n && p[i] == '\n' ? i + 1 : i;
    }
    return 0;
}

// The bytes outside the PEM blocks (a BEGIN line through its END marker;
// a BEGIN without an END is no block), each stretch judged as DER.
void x_JudgeOutsidePem(const unsigned char *p, size_t n, x_Tally *t)
{
    size_t at = 0;
    while (at < n && !t->key) {
        size_t begin = x_Find(p, n, at, "-----BEGIN ");
        size_t end = begin < n ? x_PemEnd(p, n, begin) : 0;
        if (end == 0) begin = end = n;
        x_JudgeDer(p + at, static_cast<long>(begin - at), t);
        if (begin < n) {
            // The block read alone: the PEM reader gives up on lines of
            // binary bytes before it.
            ++t->blocks;
            const int kind = x_PemKind(p + begin, end - begin);
            if (kind == QK_CONTENT_KEY) t->key = 1;
            else if (kind == QK_CONTENT_CERTS) ++t->pemCerts;
        }
        at = end;
    }
}
}  // namespace

uint32_t qktContentKind(const void *bytes, size_t len)
{
    if (!bytes || len == 0 || len > INT_MAX) return QK_CONTENT_OTHER;
    const auto *p = static_cast<const unsigned char *>(bytes);
    // Every object is judged, each PEM block and each DER object in turn:
    // a key anywhere makes the whole a key, whatever comes first.
    const int pem = x_PemKind(bytes, len);
    if (pem == QK_CONTENT_KEY) return QK_CONTENT_KEY;
    x_Tally t{};
    x_JudgeOutsidePem(p, len, &t);
    if (t.key) return QK_CONTENT_KEY;
    // Certificates only: PEM blocks that all are, with text and DER
    // certificates beside them; or DER certificates and white space alone.
    if (pem >= 0 || t.blocks)
        return pem == QK_CONTENT_CERTS && t.pemCerts == t.blocks && !t.binary ? QK_CONTENT_CERTS : QK_CONTENT_OTHER;
    return t.certs && !t.loose ? QK_CONTENT_CERTS : QK_CONTENT_OTHER;
}
