// The face of the URL part to the rest of the toolkit and the tree
// outside it: the built-in access of the access kinds file, http and ftp,
// the request text of an HTTP exchange, and the connection helpers its
// files share.  The URL context and its splitting, which the toolkit
// context holds, are in core's face (vekcore.h).  Not part of the
// toolkit's interface (vek.h).
#ifndef VEKURL_H
#define VEKURL_H

#include "vekcore.h"

// ---- URL access ----
// The stream installed for an access kind.
TavStream *XmlUrlGetStream(XmlUrlCtx *uc, uint32_t kind);
// The runtime's URL helpers: install a stream for an access kind and
// compose a URL text (2048 bytes) from parts.
uint32_t   ppusets(XmlUrlCtx *uc, uint32_t kind, TavStream *stream);
int        ppucompose(const XmlUrlParts *parts, char *buffer);
inline bool XmlUrlCtxOk(const XmlUrlCtx *u) { return u && u->magic == XML_URLCTX_MAGIC; }
inline bool XmlUrlConOk(const XmlUrlCon *c) { return c && c->magic == XML_URLCON_MAGIC && XmlUrlCtxOk(c->ctx); }
// Highest debug level of a connection and its context.
inline uint32_t XmlUrlDebug(const XmlUrlCon *c) { return c->debug > c->ctx->debug ? c->debug : c->ctx->debug; }
// A URL text without user information (for traces and messages).
void XmlUrlSafeText(const XmlUrlParts *parts, char *buffer);
// Built-in stream functions of the access kinds file, http and ftp; the
// stream context is the connection and the stream id its parts.
int  xmlurlfileopen(void *sctx, void *sid, void **handle, size_t *length);
int  xmlurlfileread(void *sctx, void *sid, void **handle, uint8_t *dest, size_t size, uint8_t **data,
                    size_t *count, int *eoi);
int  xmlurlfileclose(void *sctx, void *sid, void **handle);
int  xmlurlhttpopen(void *sctx, void *sid, void **handle, size_t *length);
int  xmlurlhttpread(void *sctx, void *sid, void **handle, uint8_t *dest, size_t size, uint8_t **data,
                    size_t *count, int *eoi);
int  xmlurlhttpclose(void *sctx, void *sid, void **handle);
int  xmlurlftpopen(void *sctx, void *sid, void **handle, size_t *length);
int  xmlurlftpread(void *sctx, void *sid, void **handle, uint8_t *dest, size_t size, uint8_t **data,
                   size_t *count, int *eoi);
int  xmlurlftpclose(void *sctx, void *sid, void **handle);
// The request text of an HTTP exchange for target (through the proxy or
// directly, with or without the Authorization line) into 4096 bytes; its
// length, or -1 when it does not fit or a part would break the request.
enum { XML_URL_REQUEST_MAX = 4096, XML_URL_HEADER_MAX = 1024 };
long XmlUrlFormRequest(XmlUrlCon *con, const XmlUrlParts *target, int viaProxy, int withAuth, const char *method,
                       char *buffer);
// The charset of a response header into the connection (0, 307 or 8).
uint32_t xmlurlhttphead(XmlUrlCon *con, const char *header);
void XmlUrlFreeNoProxy(XmlUrlCtx *uc);
// One FTP command (fmt with one text argument, 512 bytes at most; an
// argument with a line end is refused) and one whole FTP reply (its last
// line, cut to 127 characters, into a 128-byte reply).
int  xmlurlftpcmd(XmlUrlCon *con, void *handle, const char *fmt, const char *arg);
int  xmlurlftpreply(XmlUrlCon *con, void *handle, char *reply);

#endif  // VEKURL_H
