// The SSL toolkit: connections over the owner's raw transport, the
// owner's session cache, and the peer's certificate.
//
// Records travel through one BIO per connection: reads call the owner's
// read callback; writes collect the records in the connection's write
// queue, which the flush hands to the owner's write callback.  So a write
// never has to be repeated with the same arguments after a would-block:
// what the toolkit took is in the queue.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "qk_int.h"

namespace {

// One method table serves every connection in the process. It is built on first use by x_Method
// and kept from then on.
std::once_flag g_bioOnce;
BIO_METHOD *g_bioMeth = nullptr;

// The back pointer is null between the BIO's creation and BIO_set_data in qkos_Create_Ctx, and
// again after x_BioDestroy, which is why the read and write hooks test it.
qkosConT *x_Con(BIO *b) { return static_cast<qkosConT *>(BIO_get_data(b)); }

// The result follows OpenSSL's BIO contract: a positive count is data, -1 with the retry flag is a
// would-block, and 0 or -1 without the flag ends the connection, with the callback's code left in
// lastCb for x_Fail.
int x_BioRead(BIO *b, char *buf, int size)
{
    qkosConT *c = x_Con(b);
    BIO_clear_retry_flags(b);
    if (!c || size <= 0) return 0;
    uint32_t count = 0;
    const int32_t rc = c->env->cb.read(static_cast<uint32_t>(size), buf, &count, c->conArg);
    // The count comes from the owner's callback; the clamp keeps it from claiming more than the
    // buffer OpenSSL offered.
    if (count > static_cast<uint32_t>(size)) count = static_cast<uint32_t>(size);
    // Bytes that came before the transport would block (or closed) are
    // data all the same; the next read reports the rest.
    if (count > 0) return static_cast<int>(count);
    // Success with no bytes counts as a would-block. Returned as 0 without the retry flag, it
    // would look like the end of the stream.
    if (rc == QK_CB_OK || rc == QK_CB_WOULDBLOCK) {
        BIO_set_retry_read(b);
        return -1;
    }
    c->lastCb = rc;
    return rc == QK_CB_CLOSED ? 0 : -1;
}

// Only appends to the queue and never calls the transport, so running out of memory is the one way
// a write of real data fails. Sending is left to x_Flush.
int x_BioWrite(BIO *b, const char *data, int len)
{
    qkosConT *c = x_Con(b);
    BIO_clear_retry_flags(b);
    if (!c || len <= 0) return 0;
    const uint32_t n = static_cast<uint32_t>(len);
    // With a capacity of 16384, 16000 bytes queued and 12000 of them sent, a record of 1000 does
    // not fit at the end. Moving the 4000 unsent bytes to the front makes room without growing.
    // Had nothing been sent, the capacity would double to 32768.
    if (c->wqLen + n > c->wqCap) {
        // Drop what was sent before growing.
        if (c->wqOff) {
            memmove(c->wq, c->wq + c->wqOff, c->wqLen - c->wqOff);
            c->wqLen -= c->wqOff;
            c->wqOff = 0;
        }
        if (c->wqLen + n > c->wqCap) {
            uint32_t cap = c->wqCap ? c->wqCap : 16384;
            while (cap < c->wqLen + n) cap *= 2;
            void *p = qkRealloc(c->env, c->wq, cap);
            // The queue's fields change only once the larger block is there. The -1 carries no
            // retry flag, so OpenSSL takes it as a failure and not as a would-block.
            if (!p) return -1;
            c->wq = static_cast<uint8_t *>(p);
            c->wqCap = cap;
        }
    }
    memcpy(c->wq + c->wqLen, data, n);
    c->wqLen += n;
    return len;
}

long x_BioCtrl(BIO *, int cmd, long, void *)
{
    switch (cmd) {
    // OpenSSL flushes the BIO at the end of a handshake flight and does not go on until that
    // succeeds. The bytes are already in the queue, so there is nothing to do here but say yes.
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int x_BioCreate(BIO *b)
{
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(b, 1);
    return 1;
}

int x_BioDestroy(BIO *b)
{
    // The connection is not freed here: the BIO only borrows it, and qkos_Destroy_Ctx releases it.
    BIO_set_data(b, nullptr);
    return 1;
}

BIO_METHOD *x_Method()
{
    // Connections may be created on several threads at once; call_once makes the others wait until
    // the table is filled in and published.
    std::call_once(g_bioOnce, [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "marlpost transport");
        BIO_meth_set_read(m, x_BioRead);
        BIO_meth_set_write(m, x_BioWrite);
        BIO_meth_set_ctrl(m, x_BioCtrl);
        BIO_meth_set_create(m, x_BioCreate);
        BIO_meth_set_destroy(m, x_BioDestroy);
        g_bioMeth = m;
    });
    return g_bioMeth;
}

// A failing transport callback code as the toolkit's code.
uint32_t x_CbCode(int32_t cb)
{
    switch (cb) {
    case QK_CB_CLOSED: return QK_CLOSED;
    case QK_CB_RESET:
    case QK_CB_IO:     return QK_ERR_TRANSPORT;
    default:           return QK_ERR_TRANSPORT;
    }
}

// Hands the write queue to the transport: 0 when it is empty, 28861 when
// the transport would block, else the failure.
uint32_t x_Flush(qkosConT *c)
{
    // If 5000 bytes wait and the transport takes 3000 before blocking, wqOff stays at 3000 and the
    // next flush offers the remaining 2000.
    while (c->wqOff < c->wqLen) {
        uint32_t count = 0;
        const uint32_t left = c->wqLen - c->wqOff;
        const int32_t rc = c->env->cb.write(left, c->wq + c->wqOff, &count, c->conArg);
        if (count > left) count = left;
        // Progress is recorded before the code is looked at, because a callback may take some
        // bytes and still report a would-block or failure. Those bytes must not be sent twice.
        c->wqOff += count;
        if (rc == QK_CB_OK) {
            // Without this, a transport that reports success but takes nothing would keep the loop
            // spinning.
            if (count == 0) return QK_WOULD_BLOCK;
            continue;
        }
        if (rc == QK_CB_WOULDBLOCK) return QK_WOULD_BLOCK;
        c->lastCb = rc;
        return x_CbCode(rc);
    }
    // Both offsets return to zero but the buffer stays allocated for the next records.
    c->wqOff = c->wqLen = 0;
    return 0;
}

// The code of a failed OpenSSL call on the connection.
uint32_t x_Fail(qkosConT *c, int sslErr, int handshake)
{
    uint32_t rc;
    // The transport's code comes first because it is the cause; OpenSSL sees only a failed read.
    // Nothing here resets lastCb, so later failures on the connection report it too.
    if (c->lastCb != 0) {
        rc = x_CbCode(c->lastCb);
    } else if (sslErr == SSL_ERROR_ZERO_RETURN) {
        rc = QK_ZERO_RETURN;
    } else if (sslErr == SSL_ERROR_SYSCALL) {
        rc = QK_ERR_TRANSPORT;
    } else {
        // A rejected certificate reaches this point as a general protocol error, and only the
        // verify result tells it apart. A name or address mismatch gets a code of its own.
        const long v = SSL_get_verify_result(c->ssl);
        if (v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH) rc = QK_ERR_HOSTNAME;
        else if (v != X509_V_OK) rc = QK_ERR_VERIFY;
        else rc = handshake ? QK_ERR_HANDSHAKE : QK_ERR_UNKNOWN;
    }
    // OpenSSL's error queue belongs to the thread, not to the connection. An entry left behind
    // could make a later SSL_get_error misjudge another call.
    ERR_clear_error();
    return rc;
}

char *x_Dup(qkosEnvT *env, const char *src, size_t len, uint32_t *outLen)
{
    // The extra byte holds a terminator that outLen does not count, so an empty source still gives
    // a valid empty string.
    char *p = static_cast<char *>(qkAlloc(env, len + 1));
    if (!p) return nullptr;
    memcpy(p, src, len);
    p[len] = 0;
    if (outLen) *outLen = static_cast<uint32_t>(len);
    return p;
}

// Base64 of the DER form, one line, in the toolkit's memory.
char *x_B64(qkosEnvT *env, X509 *x, uint32_t *outLen)
{
    // The first call only measures the encoding, the second writes it.
    const int der = i2d_X509(x, nullptr);
    if (der <= 0) return nullptr;
    unsigned char *buf = static_cast<unsigned char *>(qkAlloc(env, static_cast<size_t>(der)));
    if (!buf) return nullptr;
    // i2d_X509 moves the pointer it is given past the output, so a copy is passed and buf keeps
    // the start for encoding and freeing.
    unsigned char *q = buf;
    i2d_X509(x, &q);
    // Every three bytes, or part of three, become four characters, plus one for the terminator
    // EVP_EncodeBlock writes. For 1000 bytes that is 4 * 334 + 1 = 1337, and the reported length
    // is 1336.
    const size_t b64 = 4 * ((static_cast<size_t>(der) + 2) / 3) + 1;
    char *out = static_cast<char *>(qkAlloc(env, b64));
    if (out) {
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), buf, der);
        if (outLen) *outLen = static_cast<uint32_t>(n);
    }
    qkFree(env, buf);
    return out;
}

char *x_Name(qkosEnvT *env, const X509_NAME *name, uint32_t *len)
{
    BIO *m = BIO_new(BIO_s_mem());
    if (!m) return nullptr;
    X509_NAME_print_ex(m, name, 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    // The text belongs to the memory BIO and has no terminator, so it is copied by length before
    // the BIO is freed.
    const long n = BIO_get_mem_data(m, &data);
    char *out = x_Dup(env, data ? data : "", n > 0 ? static_cast<size_t>(n) : 0, len);
    BIO_free(m);
    return out;
}

uint32_t x_Time(const ASN1_TIME *t)
{
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    // The null test matters: ASN1_TIME_to_tm takes a null time to mean the current time. A result
    // of 0 stands for a date that is absent or cannot be read.
    if (!t || ASN1_TIME_to_tm(t, &tmv) != 1) return 0;
    // The fields are in UTC, so timegm is used; mktime would shift them by the local time zone.
    return static_cast<uint32_t>(timegm(&tmv));
}

}  // namespace

// ---- connections ----

uint32_t qkos_Create_Ctx(qkosEnvT *env, qkosConT **slot, void *conArg)
{
    if (!env || !slot) return QK_ERR_BADPARAM;
    // A role of 0 means the context has not been configured, and the choice between accepting and
    // connecting below depends on it.
    if (!env->sctx || !env->sctx->role) return QK_ERR_NOTINIT;
    if (!env->cb.read || !env->cb.write) return QK_ERR_NOTINIT;
    qkosConT *c = static_cast<qkosConT *>(qkAlloc(env, sizeof(qkosConT)));
    if (!c) return QK_ERR_OUT_OF_MEM;
    // Zeroing gives an empty queue with no buffer yet, and a lastCb that means no failure so far.
    memset(c, 0, sizeof *c);
    c->env = env;
    c->conArg = conArg;
    c->ssl = SSL_new(env->sctx->ctx);
    BIO *b = c->ssl ? BIO_new(x_Method()) : nullptr;
    if (!b) {
        if (c->ssl) SSL_free(c->ssl);
        ERR_clear_error();
        qkFree(env, c);
        return QK_ERR_INTERNAL;
    }
    BIO_set_data(b, c);
    // The same BIO serves both directions and the SSL object takes over its single reference.
    // SSL_free therefore releases it, and nothing else may.
    SSL_set_bio(c->ssl, b, b);
    // qkSessNew and qkSessGet are handed only the SSL object and find the connection through this
    // slot.
    SSL_set_ex_data(c->ssl, qkConIndex(), c);
    if (env->sctx->role == QK_ROLE_SERVER) SSL_set_accept_state(c->ssl);
    else SSL_set_connect_state(c->ssl);
    *slot = c;
    return 0;
}

uint32_t qkos_Set_SessionRefCtx(qkosEnvT *env, qkosConT *con, void *sessArg)
{
    if (!env || !con) return QK_ERR_BADPARAM;
    con->sessArg = sessArg;
    // The removal callback is given a context and no connection, so it reads this copy. The
    // connection that set its argument last decides what removals receive.
    env->sessArg = sessArg;
    return 0;
}

uint32_t qkos_SetPeerName(qkosConT *con, const char *host)
{
    if (!con || !host || !host[0]) return QK_ERR_BADPARAM;
    unsigned char bin[16];
    // The parameters belong to the SSL object and are not freed here. They must be set before the
    // handshake, since the peer's certificate is checked during it.
    X509_VERIFY_PARAM *vp = SSL_get0_param(con->ssl);
    X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The parsed bytes are thrown away; the call only tells an address from a name. An address is
    // matched against the certificate's IP entries and is not sent as a server name, because that
    // TLS extension carries host names only.
    if (inet_pton(AF_INET, host, bin) == 1 || inet_pton(AF_INET6, host, bin) == 1) {
        if (X509_VERIFY_PARAM_set1_ip_asc(vp, host) != 1) {
            ERR_clear_error();
            return QK_ERR_BADPARAM;
        }
        return 0;
    }
    // Two separate settings: the name the certificate must match, and the name sent to the server
    // so that it can pick its certificate.
    if (SSL_set1_host(con->ssl, host) != 1 || SSL_set_tlsext_host_name(con->ssl, host) != 1) {
        ERR_clear_error();
        return QK_ERR_BADPARAM;
    }
    return 0;
}

uint32_t qkosSetPeerID(qkosConT *con, const char *id, uint32_t len)
{
    // The longest id is 79 bytes, since the terminator takes the last of the 80. The id itself
    // need not be terminated.
    if (!con || !id || len == 0 || len >= sizeof con->peerId) return QK_ERR_BADPARAM;
    memcpy(con->peerId, id, len);
    con->peerId[len] = 0;
    return 0;
}

uint32_t qkos_SetCipherSuite(qkosConT *con, const uint32_t *suites, uint32_t count)
{
    if (!con || !suites || count == 0) return QK_ERR_BADPARAM;
    // OpenSSL keeps the TLS 1.3 suites apart from the older ones, and setting one list leaves the
    // other at its previous value. An empty list therefore has to be turned into a version limit,
    // or suites the caller did not name would stay enabled.
    std::string tls12;
    std::string tls13;
    const uint32_t rc = qkSuiteLists(con->ssl, suites, count, &tls12, &tls13);
    if (rc != 0) return rc;
    // A list without a TLS 1.2 suite leaves only TLS 1.3 to the
    // connection, and one without a TLS 1.3 suite only TLS 1.2.
    if (tls12.empty()) {
        (void)SSL_set_min_proto_version(con->ssl, TLS1_3_VERSION);
    } else if (SSL_set_cipher_list(con->ssl, tls12.c_str()) != 1) {
        ERR_clear_error();
        return QK_ERR_CIPHER;
    }
    if (tls13.empty()) {
        (void)SSL_set_max_proto_version(con->ssl, TLS1_2_VERSION);
    } else if (SSL_set_ciphersuites(con->ssl, tls13.c_str()) != 1) {
        ERR_clear_error();
        return QK_ERR_CIPHER;
    }
    return 0;
}

// Called again after each QK_WOULD_BLOCK until it returns 0. The credential argument is not used.
uint32_t qkos_Handshake(qkosConT *con, const qkCredentialT *)
{
    if (!con) return QK_ERR_BADPARAM;
    ERR_clear_error();
    const int r = SSL_do_handshake(con->ssl);
    // The error is read before the flush, while OpenSSL's state still describes this call.
    const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(con->ssl, r);
    // Flushed whatever the outcome, so that an alert explaining a failed handshake can still
    // leave.
    const uint32_t fl = x_Flush(con);
    // A finished handshake can still give QK_WOULD_BLOCK when the last records are waiting.
    // Calling again is harmless: SSL_do_handshake returns 1 at once and only the flush is
    // repeated.
    if (r == 1) return fl;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (fl != 0 && fl != QK_WOULD_BLOCK) return fl;
        return QK_WOULD_BLOCK;
    }
    return x_Fail(con, e, 1);
}

// On entry size holds the buffer's capacity, on return the bytes delivered, which is 0 for every
// result but success once the arguments are accepted.
uint32_t qkos_Read(qkosConT *con, void *buf, uint32_t *size)
{
    if (!con || !size) return QK_ERR_BADPARAM;
    ERR_clear_error();
    size_t n = 0;
    const int ok = SSL_read_ex(con->ssl, buf, *size, &n);
    const int e = ok ? SSL_ERROR_NONE : SSL_get_error(con->ssl, 0);
    // Records the toolkit wants to send meanwhile (alerts, key updates)
    // leave with the next flush that can.
    const uint32_t fl = x_Flush(con);
    // Data already decrypted is delivered even if the flush failed, as OpenSSL will not return it
    // again. Unsent records stay queued, so a later flush meets the transport's state again.
    if (ok) {
        *size = static_cast<uint32_t>(n);
        return 0;
    }
    *size = 0;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (fl != 0 && fl != QK_WOULD_BLOCK) return fl;
        return QK_WOULD_BLOCK;
    }
    // The peer's orderly close is answered before x_Fail, which would put an earlier transport
    // code ahead of it.
    if (e == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return QK_ZERO_RETURN;
    }
    return x_Fail(con, e, 0);
}

// On return len holds the bytes accepted, and the caller must look at it even on QK_WOULD_BLOCK:
// accepted bytes are already in queued records, and offering them again would send them twice.
uint32_t qkos_Write(qkosConT *con, const void *data, uint32_t *len)
{
    if (!con || !len) return QK_ERR_BADPARAM;
    const uint32_t want = *len;
    *len = 0;
    // A full queue must drain completely before new data is taken. The test is >= because the
    // limit counts plain bytes on the way in, and record headers and tags can push the queue past
    // it.
    if (con->wqLen - con->wqOff >= QK_WQ_MAX) {
        const uint32_t fl = x_Flush(con);
        if (fl != 0) return fl;
    }
    // With 60000 bytes waiting and 10000 offered, 5536 are taken and the caller offers the other
    // 4464 later. The subtraction cannot wrap, since a queue at or over the limit was emptied just
    // above.
    uint32_t take = QK_WQ_MAX - (con->wqLen - con->wqOff);
    if (take > want) take = want;
    if (take > 0) {
        ERR_clear_error();
        size_t w = 0;
        if (!SSL_write_ex(con->ssl, data, take, &w)) {
            const int e = SSL_get_error(con->ssl, 0);
            // The write BIO never asks for a retry, so a want here comes from the reading side, as
            // when the handshake is still under way. Nothing was accepted and len stays 0.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return x_Fail(con, e, 0);
            ERR_clear_error();
            (void)x_Flush(con);
            return QK_WOULD_BLOCK;
        }
        *len = static_cast<uint32_t>(w);
    }
    return x_Flush(con);
}

// Sends what is left after a QK_WOULD_BLOCK without producing new records; meant for when the
// transport can take bytes again.
uint32_t qkos_ServiceWriteQueue(qkosConT *con)
{
    if (!con) return QK_ERR_BADPARAM;
    return x_Flush(con);
}

uint32_t qkos_Close(qkosConT *con)
{
    if (!con) return QK_ERR_BADPARAM;
    // SSL_shutdown is an error while a handshake is in progress, so an unfinished connection only
    // has its queue flushed. Otherwise a single call queues the close notice and does not wait for
    // the peer's.
    if (SSL_is_init_finished(con->ssl)) {
        ERR_clear_error();
        (void)SSL_shutdown(con->ssl);
        ERR_clear_error();
    }
    // On QK_WOULD_BLOCK the notice is still queued, and qkos_ServiceWriteQueue can finish sending
    // it.
    return x_Flush(con);
}

// Records still queued are dropped, not sent. The slot is cleared, so a second call does nothing;
// env must be the one that created the connection, as its memory returns there.
uint32_t qkos_Destroy_Ctx(qkosEnvT *env, qkosConT **slot)
{
    if (!env || !slot || !*slot) return 0;
    qkosConT *c = *slot;
    *slot = nullptr;
    if (c->ssl) SSL_free(c->ssl);
    qkFree(env, c->wq);
    qkFree(env, c);
    return 0;
}

uint32_t qkos_GetSSLSessionID(qkosConT *con, uint32_t *len, const uint8_t **id)
{
    if (!con || !len || !id) return QK_ERR_BADPARAM;
    *len = 0;
    *id = nullptr;
    // The session is borrowed, so the id handed out points into it: the caller must not free it,
    // and must copy it to keep it beyond the session's life.
    SSL_SESSION *s = SSL_get_session(con->ssl);
    if (!s) return QK_ERR_NO_SESSION;
    unsigned int n = 0;
    *id = SSL_SESSION_get_id(s, &n);
    *len = n;
    return 0;
}

// ---- sessions ----

int qkSessNew(SSL *ssl, SSL_SESSION *sess)
{
    qkosConT *c = static_cast<qkosConT *>(SSL_get_ex_data(ssl, qkConIndex()));
    if (!c || !c->env->cb.addSess) return 0;
    unsigned int idLen = 0;
    const unsigned char *id = SSL_SESSION_get_id(sess, &idLen);
    const int n = i2d_SSL_SESSION(sess, nullptr);
    // The owner's cache is keyed by session id, so a session without one could not be found again.
    if (!id || idLen == 0 || n <= 0) return 0;
    unsigned char *buf = static_cast<unsigned char *>(qkAlloc(c->env, static_cast<size_t>(n)));
    if (!buf) return 0;
    unsigned char *q = buf;
    i2d_SSL_SESSION(sess, &q);
    (void)c->env->cb.addSess(idLen, id, static_cast<uint32_t>(n), buf, c->sessArg);
    // The encoded session is released as soon as the callback returns; an owner that stores it
    // needs its own copy.
    qkFree(c->env, buf);
    return 0;   // the session is not kept by us
}

// A null result is a cache miss and leads to a full handshake. With copy at 0, OpenSSL takes over
// the reference to the returned session instead of adding one.
SSL_SESSION *qkSessGet(SSL *ssl, const unsigned char *id, int len, int *copy)
{
    *copy = 0;
    qkosConT *c = static_cast<qkosConT *>(SSL_get_ex_data(ssl, qkConIndex()));
    if (!c || !c->env->cb.getSess || len <= 0) return nullptr;
    qkSessDataT out{0, nullptr};
    if (c->env->cb.getSess(static_cast<uint32_t>(len), id, &out, c->sessArg) != 0 || !out.data) return nullptr;
    const unsigned char *p = static_cast<const unsigned char *>(out.data);
    SSL_SESSION *s = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(out.len));
    // The owner's data is released here on success and failure alike, so it must come from the
    // toolkit's allocator. The decoder advanced p, not out.data, which still points to the start.
    qkFree(c->env, out.data);
    // An entry that cannot be decoded is only a miss; its error must not linger and colour the
    // handshake's result.
    if (!s) ERR_clear_error();
    return s;
}

void qkSessRemove(SSL_CTX *ctx, SSL_SESSION *sess)
{
    qkosEnvT *env = static_cast<qkosEnvT *>(SSL_CTX_get_ex_data(ctx, qkEnvIndex()));
    if (!env || !env->cb.delSess) return;
    unsigned int idLen = 0;
    const unsigned char *id = SSL_SESSION_get_id(sess, &idLen);
    if (id && idLen) (void)env->cb.delSess(idLen, id, env->sessArg);
}

// ---- the peer's certificate ----

uint32_t qkosGetPeerCredential(qkosConT *con, qkPeerCredT *out)
{
    if (!con || !out) return QK_ERR_BADPARAM;
    // This takes a reference of its own, so the certificate outlives the connection if need be and
    // must be given back through qkosDestroyCredential.
    out->cert = reinterpret_cast<qkCertT *>(SSL_get1_peer_certificate(con->ssl));
    return out->cert ? 0u : static_cast<uint32_t>(QK_ERR_NO_CERT);
}

void qkosDestroyCredential(qkosConT *, qkPeerCredT *cred)
{
    if (!cred || !cred->cert) return;
    X509_free(reinterpret_cast<X509 *>(cred->cert));
    // Clearing the handle makes a second call harmless.
    cred->cert = nullptr;
}

uint32_t qktGetBase64Cert(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len)
{
    if (!tctx || !cert || !out) return QK_ERR_BADPARAM;
    *out = x_B64(tctx->env, reinterpret_cast<X509 *>(const_cast<qkCertT *>(cert)), len);
    // A certificate that cannot be encoded also ends up here as QK_ERR_OUT_OF_MEM, since x_B64
    // returns null for both.
    return *out ? 0u : static_cast<uint32_t>(QK_ERR_OUT_OF_MEM);
}

uint32_t qkosGetBase64CertChain(qkosConT *con, uint32_t *count, char ***list)
{
    if (!con || !count || !list) return QK_ERR_BADPARAM;
    *count = 0;
    *list = nullptr;
    STACK_OF(X509) *sk = SSL_get_peer_cert_chain(con->ssl);
    const int n = sk ? sk_X509_num(sk) : 0;
    // A peer without a chain is no error: the result is 0 with a count of 0 and a null list.
    if (n <= 0) return 0;
    char **l = static_cast<char **>(qkAlloc(con->env, sizeof(char *) * static_cast<size_t>(n)));
    if (!l) return QK_ERR_OUT_OF_MEM;
    // An entry is null if its encoding failed, and it still counts, so callers test each one. On a
    // server, OpenSSL leaves the peer's own certificate out of this chain.
    for (int i = 0; i < n; ++i) l[i] = x_B64(con->env, sk_X509_value(sk, i), nullptr);
    *list = l;
    *count = static_cast<uint32_t>(n);
    return 0;
}

// The text is allocated from the toolkit's memory and is released with qkumfree.
uint32_t qktGetIssuerName(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len)
{
    if (!tctx || !cert || !out) return QK_ERR_BADPARAM;
    *out = x_Name(tctx->env, X509_get_issuer_name(reinterpret_cast<const X509 *>(cert)), len);
    return *out ? 0u : static_cast<uint32_t>(QK_ERR_OUT_OF_MEM);
}

uint32_t qktGetSubjectName(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len)
{
    if (!tctx || !cert || !out) return QK_ERR_BADPARAM;
    *out = x_Name(tctx->env, X509_get_subject_name(reinterpret_cast<const X509 *>(cert)), len);
    return *out ? 0u : static_cast<uint32_t>(QK_ERR_OUT_OF_MEM);
}

uint32_t qktGetSerialNumber(qktCtxT *tctx, const qkCertT *cert, uint8_t **out, uint32_t *len)
{
    if (!tctx || !cert || !out || !len) return QK_ERR_BADPARAM;
    *out = nullptr;
    *len = 0;
    const ASN1_INTEGER *sn = X509_get0_serialNumber(reinterpret_cast<const X509 *>(cert));
    // Going through a BIGNUM yields the plain big-endian magnitude. Serial 128 is 00 80 in the
    // certificate, with a zero byte for the sign, and comes out as the single byte 80.
    BIGNUM *bn = sn ? ASN1_INTEGER_to_BN(sn, nullptr) : nullptr;
    if (!bn) return QK_ERR_INTERNAL;
    const int n = BN_num_bytes(bn);
    // A serial of zero has no bytes at all. One byte is allocated anyway, so that null means only
    // that memory ran out; len is then 0.
    uint8_t *p = static_cast<uint8_t *>(qkAlloc(tctx->env, n > 0 ? static_cast<size_t>(n) : 1));
    if (p) BN_bn2bin(bn, p);
    BN_free(bn);
    if (!p) return QK_ERR_OUT_OF_MEM;
    *out = p;
    *len = static_cast<uint32_t>(n);
    return 0;
}

uint32_t qktGetVersion(qktCtxT *tctx, const qkCertT *cert, qkTextT *out)
{
    if (!tctx || !cert || !out) return QK_ERR_BADPARAM;
    char buf[16];
    // Certificates store the version counted from zero: a stored 2 gives the text "3".
    const int n = snprintf(buf, sizeof buf, "%ld", X509_get_version(reinterpret_cast<const X509 *>(cert)) + 1);
    uint32_t l = 0;
    out->text = x_Dup(tctx->env, buf, static_cast<size_t>(n), &l);
    out->len = l;
    return out->text ? 0u : static_cast<uint32_t>(QK_ERR_OUT_OF_MEM);
}

uint32_t qktGetValidDate(qktCtxT *tctx, const qkCertT *cert, uint32_t *start, uint32_t *end)
{
    if (!tctx || !cert || !start || !end) return QK_ERR_BADPARAM;
    // A date that cannot be read gives 0 in its output while the call still succeeds.
    const X509 *x = reinterpret_cast<const X509 *>(cert);
    *start = x_Time(X509_get0_notBefore(x));
    *end = x_Time(X509_get0_notAfter(x));
    return 0;
}

uint32_t qkosgpc_GetProtocolVer(qkosConT *con, uint32_t *version)
{
    if (!con || !version) return QK_ERR_BADPARAM;
    // Only SSL 3.0 is told apart, as 768 (0x0300). Every later version gives 769, so a TLS 1.3
    // connection (0x0304) does too.
    const int v = SSL_version(con->ssl);
    *version = v == SSL3_VERSION ? 768 : 769;
    return 0;
}

uint32_t qkosgnc_GetNegotiatedCipher(qkosConT *con, uint16_t *suite)
{
    if (!con || !suite) return QK_ERR_BADPARAM;
    const SSL_CIPHER *c = SSL_get_current_cipher(con->ssl);
    // No suite is current until the handshake has chosen one.
    if (!c) return QK_ERR_STATE;
    *suite = static_cast<uint16_t>(SSL_CIPHER_get_protocol_id(c));
    return 0;
}

uint32_t qkosgscGetSSLContext(qkosConT *con, qkosSslCtxT **out)
{
    // The context is lent: it belongs to the environment and is shared by its connections.
    if (!con || !out || !con->env || !con->env->sctx) return QK_ERR_BADPARAM;
    *out = con->env->sctx;
    return 0;
}

void qkTraceInfo(const SSL *ssl, int where, int ret)
{
    const qkosEnvT *env = static_cast<const qkosEnvT *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), qkEnvIndex()));
    const qkTraceT *t = env ? env->cb.trace : nullptr;
    if (!t || !t->fn) return;
    const char *role = SSL_is_server(ssl) ? "server" : "client";
    // For an alert, ret packs the level in the high byte and the description in the low one:
    // 0x0228 is a fatal handshake failure. In the exit case at the end, 0 means failed and a
    // negative value usually means waiting for the transport.
    if (where & SSL_CB_ALERT)
        t->fn(t->user, "alert", QK_TRACE_ALERT, "%s %s alert %s: %s\n", role, (where & SSL_CB_READ) ? "received" : "sent",
              SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
    else if (where & SSL_CB_HANDSHAKE_START)
        t->fn(t->user, "handshake", QK_TRACE_HANDSHAKE, "%s handshake started\n", role);
    else if (where & SSL_CB_HANDSHAKE_DONE)
        t->fn(t->user, "handshake", QK_TRACE_HANDSHAKE, "%s handshake done: %s %s\n", role, SSL_get_version(ssl),
              SSL_get_cipher_name(ssl));
    else if (where & SSL_CB_LOOP)
        t->fn(t->user, "state", QK_TRACE_STATE, "%s %s\n", role, SSL_state_string_long(ssl));
    else if ((where & SSL_CB_EXIT) && ret <= 0)
        t->fn(t->user, "state", QK_TRACE_STATE, "%s %s in %s\n", role, ret == 0 ? "failed" : "waiting",
              SSL_state_string_long(ssl));
}

void qkTraceMsg(int writeP, int version, int contentType, const void *, size_t len, SSL *ssl, void *)
{
    const qkosEnvT *env = static_cast<const qkosEnvT *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), qkEnvIndex()));
    const qkTraceT *t = env ? env->cb.trace : nullptr;
    // The level is tested before the call because this runs for every protocol message. Only type,
    // version and length are passed on, never the content.
    if (!t || !t->fn || t->level < QK_TRACE_RECORD) return;
    t->fn(t->user, "record", QK_TRACE_RECORD, "%s version 0x%04x content type %d, %zu bytes\n", writeP ? "sent" : "received",
          version, contentType, len);
}

uint32_t qkosCipherSpecToStr(qkosConT *con, uint16_t suite, const char **text)
{
    if (!con || !text) return QK_ERR_BADPARAM;
    // OpenSSL looks suites up by their two bytes in wire order, so 0xC02F becomes C0, 2F. The name
    // it returns is OpenSSL's own constant text and must not be freed.
    const unsigned char id[2] = {static_cast<unsigned char>(suite >> 8), static_cast<unsigned char>(suite & 0xff)};
    const SSL_CIPHER *c = SSL_CIPHER_find(con->ssl, id);
    *text = c ? SSL_CIPHER_get_name(c) : nullptr;
    ERR_clear_error();
    return c ? 0u : static_cast<uint32_t>(QK_ERR_CIPHER);
}

void qkumfree(qktCtxT *tctx, void *value)
{
    if (tctx && value) qkFree(tctx->env, value);
}

// Only the text is released; the struct belongs to the caller and is left empty for reuse.
void qktGenericDestroy(qktCtxT *tctx, qkTextT *value)
{
    if (!tctx || !value) return;
    qkFree(tctx->env, const_cast<char *>(value->text));
    value->text = nullptr;
    value->len = 0;
}

void qktiFBL_Free_B64Cert_List(qktCtxT *tctx, char **list, uint32_t count)
{
    if (!tctx || !list) return;
    // The count must be the one returned with the list. The array goes last, since the entries are
    // read from it.
    for (uint32_t i = 0; i < count; ++i) qkFree(tctx->env, list[i]);
    qkFree(tctx->env, list);
}
