// Inside the SSL toolkit: the records behind the handles of quesk.h.
#ifndef QK_INT_H
#define QK_INT_H

#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "quesk.h"

struct qkosEnvT {
    qkCallbacksT cb;
    qktCtxT     *tctx;
    qkosSslCtxT *sctx;
    void        *sessArg;       // the last session argument given (removals)
    uint32_t     crlOn;         // revocation checking asked for
    uint64_t     crlCacheSize;  // recorded only
    char         crlFile[1024];
};

struct qktCtxT {
    qkosEnvT  *env;
    uint32_t   valProtocol;
    uint32_t   valPolicy;
    uint32_t   crlLocal;
    char       crlDir[1024];
    char       walletDir[1024];   // of the wallet opened last ("" default)
    uint32_t   walletOpen;
};

struct qkPersonaT {
    X509            *cert;
    STACK_OF(X509)  *chain;
    EVP_PKEY        *key;
};

struct qkosSslCtxT {
    qkosEnvT *env;
    SSL_CTX  *ctx;
    uint32_t  role;        // 0 until configured
    uint8_t   alpn[256];   // protocols a server selects from (wire form)
    uint32_t  alpnLen;
};

struct qkosConT {
    qkosEnvT *env;
    SSL      *ssl;
    void     *conArg;
    void     *sessArg;
    int32_t   lastCb;      // the last failing transport callback code
    uint8_t  *wq;          // records waiting for the transport
    uint32_t  wqLen;
    uint32_t  wqOff;
    uint32_t  wqCap;
    char      peerId[80];  // the client's name for its peer ("address:port")
};

// Bytes of records a connection keeps waiting before a write would block.
enum : uint32_t { QK_WQ_MAX = 65536 };

// The OpenSSL suite lists ("name:name") of suite numbers, TLS 1.2's and
// TLS 1.3's apart: 0, or QK_ERR_CIPHER for a number unknown or refused.
uint32_t qkSuiteLists(SSL *probe, const uint32_t *suites, uint32_t count, std::string *tls12, std::string *tls13);

void    *qkAlloc(qkosEnvT *env, size_t len);
void     qkFree(qkosEnvT *env, void *p);
void    *qkRealloc(qkosEnvT *env, void *p, size_t len);
// The ex-data slots that lead from OpenSSL's objects back to ours.
int      qkConIndex(void);
int      qkEnvIndex(void);
// The session callbacks installed in a protocol context.
int           qkSessNew(SSL *ssl, SSL_SESSION *sess);
SSL_SESSION  *qkSessGet(SSL *ssl, const unsigned char *id, int len, int *copy);
void          qkSessRemove(SSL_CTX *ctx, SSL_SESSION *sess);
// The diagnostic callbacks installed in a protocol context whose handle
// has a trace descriptor.
void          qkTraceInfo(const SSL *ssl, int where, int ret);
void          qkTraceMsg(int writeP, int version, int contentType, const void *buf, size_t len, SSL *ssl, void *arg);

#endif
