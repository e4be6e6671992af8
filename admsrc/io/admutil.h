// The administration server's address record with its numeric text,
// lookups and matching.  Its record is its own (an IPv4 address in the
// last four bytes, and the IPv6 scope id, which the cache server's binary
// address has not): the shared segment's rows and the trusted subnets
// keep that form.  The lookups, texts and masked comparison are the
// network layer's and the security module's; what stays here is the
// record's own layout, the wildcard patterns of its address and mask
// texts and the tracked lookup results.
#ifndef ADMUTIL_H
#define ADMUTIL_H

#include <cstddef>
#include <cstdint>

// The string helpers and pools these callers use live with the other
// utilities.
#include "utl/admutl.h"

struct sockaddr;
struct wxnetBinAddrT;

namespace marlposta {

// The address record: family 2 (IPv4) or 10 (IPv6); 16 bytes in network
// order, an IPv4 address in the last four; the IPv6 scope id.
struct wxanetAddr {
    int32_t  family;
    uint8_t  addr[16];
    uint32_t scopeId;
};

// A socket address into the record; 0, or 2 for another family.
int  wxanetAddrSockAddrtoN(const struct sockaddr *sa, wxanetAddr *out);
// The record in the cache server's binary form and back: the same
// address, IPv4 in the first four bytes there; the scope id is dropped,
// and comes back as 0.
void wxanetAddrToBin(const wxanetAddr *in, wxnetBinAddrT *out);
void wxanetAddrFromBin(const wxnetBinAddrT *in, wxanetAddr *out);
// Two records name the same host: the same family and address (an IPv6
// link-local or site-local address also the same scope), or an IPv4
// address and its IPv4-mapped IPv6 form.
bool wxanetAddrSame(const wxanetAddr *a, const wxanetAddr *b);
// The numeric text of the address, cut to the buffer and terminated; the
// IPv6 address of all zeros with scope 0 is "::".  0, or 2.
int  wxanetAddrNtoP(const wxanetAddr *addr, char *buf, size_t size);
// Numeric text into the record: 0, or 2.  IPv4 only as four dotted
// decimal numbers; an IPv4 result of a text with ':' becomes the
// IPv4-mapped IPv6 address.
int  wxanetAddrPtoN(const char *text, wxanetAddr *out);
// "address[/mask]" with the mask as a bit count or as an address; with
// wildcards allowed and no mask, "*" components ("10.*.*.*") leave their
// bytes out of the mask.  0, or 2.
int  wxanetAddrParseAddrMaskPair(const char *text, int wildcards, wxanetAddr *addr, wxanetAddr *mask);
// Whether the two addresses are of the mask's family and agree in every
// bit the mask sets (IPv6: and in the scope id).
bool wxanetAddrMatchRule(const wxanetAddr *a, const wxanetAddr *b, const wxanetAddr *mask);
// The peer's numeric host text (and optionally its port text), cut to the
// buffers and terminated: 0, or 2.
int  wxanetAddrGetPeerAddrStr(int fd, char *host, size_t hostSize, char *port, size_t portSize);
int  wxanetAddrGetSelfAddrStr(int fd, char *host, size_t hostSize, char *port, size_t portSize);
// The peer's address, and its port in network order when asked: 0, or 2.
int  wxanetAddrGetPeerAddr(int fd, wxanetAddr *out, uint16_t *port);

// A lookup result, tracked until freed so that the network shutdown can
// free what is left.
struct wxanetAddrInfo {
    uint32_t        magic;   // 0x100faced while valid
    uint32_t        count;   // IPv4 and IPv6 entries
    wxanetAddrInfo *next;
    wxanetAddrInfo *prev;
    struct addrinfo *result;
};

void wxanetAddrInit(void);
void wxanetAddrTerm(void);
// getaddrinfo of the host and service (stream, TCP) into a tracked handle:
// 0 with *handle and *count, or 2.
int  wxanetAddrInfoResolve(const char *host, const char *service, int family, int flags, wxanetAddrInfo **handle,
                           uint32_t *count);
// Entry n of the result as an address record: 0, or 2 when n >= count.
int  wxanetAddrInfoConvert(const wxanetAddrInfo *handle, uint32_t n, wxanetAddr *out);
// Entry n's socket address and its length (and, when asked, its family,
// socket type and protocol): 0, or 2 when n >= count.
int  wxanetAddrInfoGetSockAddr(const wxanetAddrInfo *handle, uint32_t n, const struct sockaddr **sa, uint32_t *len,
                               int *family, int *type, int *protocol);
void wxanetAddrInfoFree(wxanetAddrInfo **handle);
// Whether an entry of the result is the address: IPv6 link- and site-local
// addresses also by scope; an IPv4-mapped address equals its IPv4 address.
bool wxanetAddrMatch(const wxanetAddrInfo *handle, const wxanetAddr *addr);

}  // namespace marlposta

#endif
