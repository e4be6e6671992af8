// The SSL toolkit: SSL contexts, wallets, connections, sessions and the
// peer's certificate, over OpenSSL 3.
//
// Every call returns a toolkit code: 0 success, 28861 would block, 28864
// and 28874 closed, 28865 closed by a transport error, 28854 out of
// memory, any other number a failure (texts in the network layer's table).
// The callbacks the toolkit calls answer 0 or one of the QK_CB_ codes.
//
// A wallet is a directory ("file:" locator) holding "cert.pem" (the
// certificate, followed by its chain), "key.pem" (its private key, which
// the wallet password opens when it is encrypted) and, optionally,
// "ca.pem" (the certificates trusted to sign peers; without it the
// system's trust store is used).  Any other locator kind is refused.
//
// Protocol versions: TLS 1.2 and 1.3 are spoken.  Version words that name
// only SSL 2.0 or 3.0 are refused (QK_ERR_PROTOCOL); TLS 1.0 and "all"
// give TLS 1.2 and later, as earlier versions are not safe.  Suites with
// anonymous key exchange, RC4, NULL encryption or export strength are
// refused (QK_ERR_CIPHER).  Clients always verify the server's chain and
// host name (qkos_SetPeerName).
//
// A toolkit handle serves one SSL context and its connections; a
// connection is driven by one thread at a time.
#ifndef QUESK_H
#define QUESK_H

#include <cstddef>
#include <cstdint>

// ---- codes ----
enum : uint32_t {
    QK_OK               = 0,
    QK_ERR_INTERNAL     = 28750,   // internal failure of the toolkit
    QK_ERR_BADPARAM     = 28751,   // a parameter is invalid
    QK_ERR_NOTINIT      = 28752,   // handle or context not set up
    QK_ERR_STATE        = 28753,   // the call does not fit the object's state
    QK_ERR_WALLET       = 28759,   // the wallet cannot be opened
    QK_ERR_WALLET_KIND  = 28760,   // the locator kind is not supported
    QK_ERR_NO_PERSONA   = 28761,   // the wallet has no usable certificate and key
    QK_ERR_KEY_MISMATCH = 28762,   // the key does not belong to the certificate
    QK_ERR_KEY_EXPOSED  = 28763,   // the key file is open to group or others, or belongs to another user
    QK_ERR_WALLET_PASSWORD = 28764, // the key is encrypted and the password does not open it
    QK_ERR_CRL          = 28770,   // the revocation list cannot be loaded
    QK_ERR_TRUST        = 28771,   // the trusted certificates cannot be loaded
    QK_ERR_PROTOCOL     = 28790,   // protocol version refused
    QK_ERR_CIPHER       = 28791,   // cipher suite refused or unknown
    QK_ERR_NO_CERT      = 28800,   // no peer certificate
    QK_ERR_OUT_OF_MEM   = 28854,
    QK_ERR_UNKNOWN      = 28857,   // unknown SSL error
    QK_ERR_HANDSHAKE    = 28858,   // the handshake failed
    QK_WOULD_BLOCK      = 28861,
    QK_ERR_PEER_CLOSED  = 28862,
    QK_ERR_NO_SESSION   = 28863,
    QK_CLOSED           = 28864,   // closed without error (end of stream)
    QK_ERR_TRANSPORT    = 28865,   // closed by a transport error
    QK_ERR_VERIFY       = 28866,   // the peer's certificate chain did not verify
    QK_ERR_HOSTNAME     = 28867,   // the peer's certificate does not name the host
    QK_ZERO_RETURN      = 28874    // the peer sent its close alert
};

// Codes the callbacks return.
enum : int32_t {
    QK_CB_OK         = 0,
    QK_CB_WOULDBLOCK = -6993,
    QK_CB_CLOSED     = -6980,
    QK_CB_RESET      = -6989,
    QK_CB_IO         = -6992,
    QK_CB_NOSESSION  = -6991
};

// ---- records ----
struct qkosEnvT;     // toolkit handle (one per SSL context)
struct qktCtxT;      // toolkit context: wallets, certificates, revocation
struct qkosSslCtxT;  // protocol context
struct qkosConT;     // one connection
struct qkPersonaT;   // certificate, chain and private key of a wallet
struct qkCertT;      // a certificate

// A memory block the allocate and resize callbacks fill.
struct qkMemBlkT {
    size_t size;
    void  *ptr;
};
// Session data handed out by the get-session callback; the toolkit frees
// data through the free callback.
struct qkSessDataT {
    uint32_t len;
    void    *data;
};
struct qkTextT {
    const char *text;
    uint32_t    len;
};

// Diagnostic messages of the toolkit: a handle whose callbacks name a
// trace descriptor with a level above 0 calls its function for every
// message of that level or below (1 alerts, 2 handshake start and end,
// 3 handshake states, 4 every protocol record), with the user data, a tag
// and a printf format.
struct qkTraceT {
    int32_t level;
    void  (*fn)(void *user, const char *tag, int32_t level, const char *fmt, ...);
    void   *user;
};
enum : int32_t { QK_TRACE_ALERT = 1, QK_TRACE_HANDSHAKE = 2, QK_TRACE_STATE = 3, QK_TRACE_RECORD = 4 };

// The callbacks' block; its layout is fixed (plug-ins built elsewhere
// fill it by offset), so the fields keep their places.
struct qkCallbacksT {
    int32_t (*alloc)(qkMemBlkT *blk, void *memArg);                      // 0
    int32_t (*free)(qkMemBlkT *blk, void *memArg);                       // 8
    int32_t (*realloc)(qkMemBlkT *blk, size_t newSize, void *memArg);    // 16
    void    *memArg;                                                     // 24
    int32_t (*time)(uint32_t *seconds);                                  // 32
    // Session cache of a server context: sessArg is what
    // qkos_Set_SessionRefCtx was given.
    int32_t (*addSess)(uint32_t idLen, const uint8_t *id, uint32_t dataLen, const uint8_t *data, void *sessArg);  // 40
    int32_t (*getSess)(uint32_t idLen, const uint8_t *id, qkSessDataT *out, void *sessArg);                       // 48
    int32_t (*delSess)(uint32_t idLen, const uint8_t *id, void *sessArg);                                         // 56
    // Raw transport: conArg is what qkos_Create_Ctx was given.
    int32_t (*read)(uint32_t size, void *buf, uint32_t *count, void *conArg);          // 64
    int32_t (*write)(uint32_t size, const void *data, uint32_t *count, void *conArg);  // 72
    uint32_t hwAcc;    // recorded only                                                // 80
    uint32_t thrUse;   // recorded only                                                // 84
    void    *reserved[16];                                                             // 88
    qkTraceT *trace;   // NULL: no diagnostic messages                                 // 216
};
static_assert(offsetof(qkCallbacksT, read) == 64 && offsetof(qkCallbacksT, write) == 72 &&
                  offsetof(qkCallbacksT, trace) == 216,
              "the callbacks' block keeps its layout");

// Role and protocol version of a protocol context.
enum : uint32_t { QK_ROLE_SERVER = 1, QK_ROLE_CLIENT = 2 };
struct qkConfigT {
    uint32_t role;
    uint32_t version;   // 0 default, 2, 100, 768, 769, 6, 7, 8
};

// Credential flags: 0x20 use the persona, 0x40 with it: the peer must
// present a certificate; client-authentication flag 0x40: the peer may.
struct qkCredentialT {
    uint16_t    credFlags;
    uint16_t    clientAuthFlags;
    qkPersonaT *persona;
};

// The wallet structure; the caller clears it before the open.
struct qkWalletT {
    uint32_t    open;
    char        dir[1024];
    qkPersonaT *held;     // read at the open (the password is not kept)
    uint32_t    heldRc;   // why there is none
};

// The peer's credential.
struct qkPeerCredT {
    qkCertT *cert;
};

// ---- set-up of a handle ----
uint32_t qkos_enableHWAcc(qkCallbacksT *cbs, uint32_t mode);
uint32_t qkos_setThrUse(qkCallbacksT *cbs, uint32_t mode);
uint32_t qkos_Initialize(qkosEnvT **out, const qkCallbacksT *cbs);
uint32_t qkos_OToolkitContext(qkosEnvT *env, qktCtxT **out);
// How the handle's connections reach their transport: 1, through the
// non-blocking read and write callbacks, is the only way there is.
uint32_t qkos_SetIOSemantics(qkosEnvT *env, uint32_t mode);
// Releases the handle, its toolkit and protocol contexts.
uint32_t qkos_Deinitialize(qkosEnvT **env);

// ---- revocation checking ----
uint32_t qkos_setCertValProtocol(qktCtxT *tctx, uint32_t protocol);
uint32_t qkosSCCS_SetCRLCacheSize(qkosEnvT *env, uint64_t bytes);
uint32_t qkos_setCRLPath(qktCtxT *tctx, const char *dir);
uint32_t qkos_setCRLFile(qkosEnvT *env, const char *file);
uint32_t qkos_checkCRLinLocalDir(qktCtxT *tctx, uint32_t on);
uint32_t qkos_setCertValPolicy(qktCtxT *tctx, uint32_t policy);

// ---- wallets ----
// len 0 and no locator: the default wallet (no persona, the system's
// trust store).  A wallet opened after the handle's protocol context was
// made gives that context its trusted certificates.
uint32_t qkos_OpenWallet(qktCtxT *tctx, uint32_t len, const char *locator, uint32_t mode, const char *password,
                         qkWalletT *wallet);
uint32_t qkos_RetrievePersonaCopy(qktCtxT *tctx, qkWalletT *wallet, uint32_t index, qkPersonaT **out);
void     qktwCloseWallet(qktCtxT *tctx, qkWalletT *wallet);
void     qkteDestroyPersona(qktCtxT *tctx, qkPersonaT **persona);

// ---- protocol context ----
uint32_t qkos_Get_Ctx(qkosEnvT *env, qkosSslCtxT **out);
uint32_t qkos_Configure(qkosSslCtxT *sctx, const qkConfigT *cfg);
uint32_t qkosSetCredential(qkosSslCtxT *sctx, const qkCredentialT *cred);
// The application protocols (ALPN) of the context, in the wire form of a
// list of length-prefixed names: a server selects the first of its own
// that the client offers, and selects none when they have none in common
// (the handshake goes on); a client offers them.  At most 255 bytes.
uint32_t qkosSetAlpnProtocols(qkosSslCtxT *sctx, const uint8_t *protos, uint32_t len);
// Up to 256 suite numbers in the toolkit's order of preference.
uint32_t qkosGetSupportedCipher(qkosSslCtxT *sctx, uint32_t *suites, uint32_t *count);
uint32_t qkosSetCipherSuite(qkosSslCtxT *sctx, const uint32_t *suites, uint32_t count);

// ---- connections ----
// *slot receives the connection; conArg goes to the transport callbacks.
uint32_t qkos_Create_Ctx(qkosEnvT *env, qkosConT **slot, void *conArg);
uint32_t qkos_Set_SessionRefCtx(qkosEnvT *env, qkosConT *con, void *sessArg);
// Clients: the host name (or numeric address) the server's certificate
// must name; also sent as the server name indication.
uint32_t qkos_SetPeerName(qkosConT *con, const char *host);
// Clients: the peer's identity ("address:port"), the key its session is
// known by; at most 79 bytes.
uint32_t qkosSetPeerID(qkosConT *con, const char *id, uint32_t len);
// The suites one connection may use (as qkosSetCipherSuite does for the
// whole protocol context).
uint32_t qkos_SetCipherSuite(qkosConT *con, const uint32_t *suites, uint32_t count);
uint32_t qkos_Handshake(qkosConT *con, const qkCredentialT *cred);
uint32_t qkos_Read(qkosConT *con, void *buf, uint32_t *size);
uint32_t qkos_Write(qkosConT *con, const void *data, uint32_t *len);
uint32_t qkos_ServiceWriteQueue(qkosConT *con);
uint32_t qkos_Close(qkosConT *con);
uint32_t qkos_Destroy_Ctx(qkosEnvT *env, qkosConT **slot);
uint32_t qkos_GetSSLSessionID(qkosConT *con, uint32_t *len, const uint8_t **id);

// ---- the peer's certificate ----
uint32_t qkosGetPeerCredential(qkosConT *con, qkPeerCredT *out);
void     qkosDestroyCredential(qkosConT *con, qkPeerCredT *cred);
// Texts and values below are the toolkit's; release them with qkumfree
// (qktGenericDestroy for the version text, qktiFBL_Free_B64Cert_List for
// the chain).
uint32_t qktGetBase64Cert(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len);
uint32_t qkosGetBase64CertChain(qkosConT *con, uint32_t *count, char ***list);
uint32_t qktGetIssuerName(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len);
uint32_t qktGetSubjectName(qktCtxT *tctx, const qkCertT *cert, char **out, uint32_t *len);
uint32_t qktGetSerialNumber(qktCtxT *tctx, const qkCertT *cert, uint8_t **out, uint32_t *len);
uint32_t qktGetVersion(qktCtxT *tctx, const qkCertT *cert, qkTextT *out);
uint32_t qktGetValidDate(qktCtxT *tctx, const qkCertT *cert, uint32_t *start, uint32_t *end);
// 769 for TLS (any version the toolkit speaks), 768 SSL 3.0, 2 SSL 2.0.
uint32_t qkosgpc_GetProtocolVer(qkosConT *con, uint32_t *version);
uint32_t qkosgnc_GetNegotiatedCipher(qkosConT *con, uint16_t *suite);
// The protocol context a connection was made from.
uint32_t qkosgscGetSSLContext(qkosConT *con, qkosSslCtxT **out);
uint32_t qkosCipherSpecToStr(qkosConT *con, uint16_t suite, const char **text);
void     qkumfree(qktCtxT *tctx, void *value);
void     qktGenericDestroy(qktCtxT *tctx, qkTextT *value);
void     qktiFBL_Free_B64Cert_List(qktCtxT *tctx, char **list, uint32_t count);

// What a file's bytes hold, by the toolkit's parsers (no handle needed):
// QK_CONTENT_KEY when any part parses as a private key, plain or
// encrypted, PEM or DER, or is a PKCS#12 file; QK_CONTENT_CERTS when the
// bytes are one DER certificate or PEM blocks that all parse as
// certificates; QK_CONTENT_OTHER for anything else.
enum : uint32_t { QK_CONTENT_OTHER = 0, QK_CONTENT_CERTS = 1, QK_CONTENT_KEY = 2 };
uint32_t qktContentKind(const void *bytes, size_t len);

#endif
