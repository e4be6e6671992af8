// Network layer: network users with their NetUser threads, listeners,
// connections, SSL, and completions and timers delivered to fibers.
// INCOMPLETE: only the start, the stop and the registration of network
// users exist; no NetUser or NetUtil thread runs and no socket is opened
// yet.  The real layer grows here in place.
#ifndef WXNET_H
#define WXNET_H

#include <cstdint>

// The registration parameters of a network user, copied into the user.
struct wxnetUserParamsT {
    uint32_t flags;       // bit 0: set up the TCP transport (both users pass 0x31)
    uint32_t bufSize;     // receive size (the document buffer size)
    uint32_t sndBuf;      // 32768
    uint32_t rcvBuf;      // 32768
    uint32_t reserved;
    uint32_t maxIncon;    // limit on admitted inbound connections
    uint32_t limit2;      // further counts that only enlarge the budget
    uint32_t limit3;
    uint32_t limit4;      // the front end: the sum of its listeners' backlogs
    uint64_t lingerTime;  // milliseconds to drain a closing connection
    uint32_t count;       // 1
};

// A listener's admission state changed: 1 accepting suspended, 2 accepting
// resumed, 3 the first connection entered the internal backlog, 4 the
// internal backlog drained.
struct wxnetUserEventT {
    uint32_t event;
    void    *listener;
    uint32_t value;
    void    *userData;    // the user data given at registration
};
typedef int (*wxnetUserEventCb)(const wxnetUserEventT *evt);

// A registered network user.
struct wxnetUserT {
    uint32_t         magic;     // 0x100faced
    wxnetUserParamsT params;
    wxnetUserEventCb eventCb;
    void            *userData;
    wxnetUserT      *next;
};

// 0 when the layer started, else an error (the start ends at once).
uint32_t wxnetStartup(void);
// Ends every network user and stops the layer.
void     wxnetShutdown(void);
// Registers a network user: 0 with the handle stored, else an error code.
uint32_t wxnetUserInit(const wxnetUserParamsT *params, wxnetUserEventCb eventCb, void *userData,
                       wxnetUserT **handle);
// Starts the SSL session garbage-collection fiber.
void     wxnetsslStartSessionGCFiber(void);
// 1 when the host has a working IPv4 loopback address (probed once).
int      swxnetHasIPv4LoopbackAddr(void);


// ---- addresses (INCOMPLETE: the least the configuration needs) ----
// A binary address: family 2 (IPv4, the first 4 bytes in network order)
// or 10 (IPv6, 16 bytes).
struct wxnetBinAddrT {
    uint32_t family;
    uint8_t  addr[16];
};
// The network error record every network call fills.
struct wxnetErrT {
    uint32_t cmd, pri, gen, ose;
};
// A resolved address list (kept until exit).
struct wxnetAddrListT {
    uint32_t       magic;
    uint32_t       count;
    wxnetBinAddrT *addrs;
};
typedef void (*wxnetResolveCb)(void *cbData, wxnetErrT *err, uint32_t count, wxnetAddrListT *list);
// Converts a numeric address text: 0 with the record, or 2 (record left
// alone).  family 2, 10 or 0 (any); fold turns IPv4-mapped into IPv4;
// mask reads the text as a mask (IPv4-mapped: first 12 bytes 0xff).
uint32_t wxnetAddrPtoN(const char *text, wxnetBinAddrT *out, uint32_t family, uint32_t fold, uint32_t mask);
// Writes the numeric text of an address into a 46-byte buffer; 0 or 2.
uint32_t wxnetAddrNtoP(const wxnetBinAddrT *addr, char *text);
// Resolves a host and service: 0 with the list and its count, or 2 with
// err filled.  INCOMPLETE: only the synchronous form (cb must be null).
uint32_t wxnetAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                          wxnetAddrListT **list, uint32_t *count, wxnetErrT *err, wxnetResolveCb cb, void *cbData);
// Writes up to n binary addresses of the list; the number written.
uint32_t wxnetAddrGet(const wxnetAddrListT *list, wxnetBinAddrT *out, uint32_t n);
void     wxnetAddrRel(wxnetAddrListT *list);

#endif
