// Cookie cache: the origin cookies of SSL client sessions, kept on the
// server side.  One record per SSL session (keyed by the session id) holds
// the cookies that origin responses to that session set; they are withheld
// from the browser and added to every later request of the session.  A
// one-time session parameter appended to selected redirects links the
// record of the session that follows the redirect to the issuing record.
//
// Everything runs on the MainService thread, except wxccSessionEnded, which
// the network layer may call from any thread: it only queues the id, and
// the queue is drained on the MainService thread.
//
// Calls the rest of the server makes (feature on, client connection over
// SSL):
//   front end, request received, before the cache key:
//       wxccHandleRequestSID (redeems and removes "tvrn_wx_sid"), then
//       wxccRestoreCookiesFromCache
//   backend, origin response:     wxccProcessOriginResponse
//   backend, 302 to the client:   wxccRedirectWithSID
//   connection closed:            wxccReleaseConn
//   SSL session dropped:          wxnetsslSessExpireHook = wxccSessionEnded
//   collection:                   wxccVoluntaryGarbageCollect (cache fiber),
//                                 wxccForcedGarbageCollect (memory manager)
#ifndef WXCC_H
#define WXCC_H

#include <cstdint>

#include "statistics/wxsm.h"
#include "string/wxstr.h"

struct wxmmCtx;
struct wxhtreqT;
struct wxhtresT;
struct qkosConT;
struct wxccRecordT;

// The part of a client connection the cookie cache uses.
struct wxccConnT {
    qkosConT    *tcon;       // the SSL toolkit connection; null: not SSL
    wxccRecordT *record;     // the record this connection holds, or null
};

// A cached cookie (texts NUL-terminated, in the record's context).
struct wxccCookieT {
    wxtx         name, value, domain, path;
    uint32_t     cap[4];     // bytes of each text's block (0: none)
    uint64_t     nameHash;
    int64_t      expires;    // seconds since the epoch; 0 for a session cookie
    wxccCookieT *next;
};

enum : uint32_t { WXCC_RECORD_MAGIC = 0xacedcc01u, WXCC_SID_BYTES = 16, WXCC_SID_TEXT = 32 };

struct wxccRecordT {
    uint32_t     magic;
    wxmmCtx     *ctx;
    wxccCookieT *cookies;
    uint32_t     numCookies;
    int64_t      lastUse;             // seconds
    uint32_t     bSidOutstanding;     // a session parameter may still be redeemed
    uint8_t      sid[WXCC_SID_BYTES]; // the outstanding parameter's random token
    int64_t      sidTime;
    wxccRecordT *linkedTo;
    uint32_t     linkedFromCount;
    uint32_t     connCount;
    wxtx         key;                 // the session id (copy in ctx)
    uint64_t     ctxSize;             // bytes counted in cookieCacheSize
};

// "tvrn_wx_sid" and the text before a parameter's value.
extern const char WXCC_SID_PARAM[];
extern const char WXCC_SID_EQUALS[];

// Statistics of the cookie cache (group wxccStatsX "Cookie Cache Stats").
// wxccStatsX, the row record, comes from the statistics catalogue.  The
// cache counts through g_wxccStats_p: the catalogue's row once the cache
// has started with the statistics built, else its own g_wxccStatsX.
extern wxccStatsX g_wxccStatsX;
extern wxccStatsX *g_wxccStats_p;

// 0 when the cookie cache started; 2 (message 17112) when no client port
// uses SSL, which fails the start.
int  wxccInit(void);
// Frees the index and every record (end of the process, and tests).
void wxccTerm(void);

// The session id of an SSL connection, valid until the next call; null
// for a plain connection or when the toolkit gives none (17113).
const wxtx *wxccGetSSLSessionID(wxccConnT *conn);
// Looks a record up by key: the record (held once more, last use now) or
// null.  Counted as a hit or a miss.
wxccRecordT *wxccLookupRecord(const wxtx *key);
// Attaches the connection's record, creating an empty one when the
// session has none; null without a key.
wxccRecordT *wxccObtainCookieRecord(wxccConnT *conn);
// Drops the connection's hold on its record.
void wxccReleaseConn(wxccConnT *conn);

// Stores the response's live Set-Cookie values in the connection's record
// (creating it): 0, 3585 when a new record would hold no cookie, 3586 the
// key was already present, 1 no key.
int  wxccUpdateCookieCache(wxhtreqT *req, wxhtresT *resp, wxccConnT *conn);
// The whole origin-response step: copies to clientHdrs only the Set-Cookie
// headers that may reach the browser, stores the cookies, and removes every
// Set-Cookie header from the origin response so none is cached.
int  wxccProcessOriginResponse(wxccConnT *conn, wxhtreqT *req, wxhtresT *originResp, wxhtresT *clientHdrs);
// Adds the record's cookies (and the linked record's domain cookies) to
// the request; nothing without a record.
void wxccRestoreCookiesFromCache(wxccConnT *conn, wxhtreqT *req);

// Session parameter.  Makes a new 128-bit random token for the record (the
// previous one can no longer be redeemed) and writes its 32 hexadecimal
// characters and a NUL into buf (33 bytes): 0, or 2 when no random bytes
// could be had (no parameter is issued then).
int  wxccCreateSIDParam(wxccRecordT *record, char *buf, uint32_t size);
// For a 302 whose Location contains REDIRECTURL: the Location with the
// session parameter, in ctx.  0 rewritten (*out), 14072 no Location value,
// 1 not to be rewritten (no REDIRECTURL match, no key, no token).
int  wxccRedirectWithSID(wxccConnT *conn, const char *location, wxmmCtx *ctx, char **out);
// The record that issued a parameter value: 0 found, 2 not (malformed,
// unknown or already redeemed).
int  wxccParseSIDParam(const wxtx *value, wxccRecordT **issuer);
// Links the issuer to the connection's record (created empty when
// needed).  The issuer's parameter is used up whether or not the link
// conditions hold.  1 linked, 0 not.
int  wxccAssociateCookieRecords(wxccRecordT *issuer, wxccConnT *conn);
// The front end's step: redeems a "tvrn_wx_sid" query parameter (15406
// when it is empty, malformed or names no record) and removes it from the
// URI in every case.  1 linked, 0 otherwise.
int  wxccHandleRequestSID(wxccConnT *conn, wxhtreqT *req);

// End of an SSL session: the network layer's hook (any thread) queues the
// id; wxccDrainEndedSessions handles the queue (MainService thread; also
// done by the collectors and by lookups).
void wxccSessionEnded(const wxtx *sessId);
void wxccDrainEndedSessions(void);
int  wxccExpireRecord(const wxtx *key);

int  wxccVoluntaryGarbageCollect(void);
int  wxccForcedGarbageCollect(uint32_t neededSize);

#endif
