// Internal state of the cookie cache.
#ifndef WXCC_INT_H
#define WXCC_INT_H

#include <cstdint>

#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

struct wxhtresT;
struct wxccCookieT;
struct wxccRecordT;
struct wxhtreqT;
struct wxmmCtx;

// One Set-Cookie value, its parts pointing into the header text.
struct wxccSetCookieT {
    wxtx     name, value, domain, path;
    uint32_t hasPath, hasExpires;
    int64_t  expires;   // seconds; 0 when the date does not parse (expired)
};
enum : uint32_t { WXCC_MAX_SETCOOKIES = 64, WXCC_ENDED_SLOTS = 256, WXCC_ENDED_ID_MAX = 64 };

// The index of records by SSL session id, in its own memory context.
extern wxuthi *pHashTable_wxcc;
// The buffer the toolkit writes session ids into (reused; its block size
// in wxccSSLSessionIDBufSize) and the counted view of the last id.
extern char    *wxccSSLSessionIDBuf;
extern uint32_t wxccSSLSessionIDBufSize;
extern wxtx     wxccSSLSessionIDNzBuff;
// The text buffer keys are formatted into for messages, and its size.
extern char    *keyTxt_x;
extern uint32_t keyTxtSize_x;

struct wxccStateT {
    wxuthi  *sidIndex;       // outstanding session-parameter token -> record
    wxmmCtx *indexCtx;
    uint32_t gcRunning;
    uint32_t gcStartBucket;
    // Ended SSL sessions reported from other threads, guarded by the mutex.
    wxtdMutexT endedMutex;
    uint32_t   endedMutexMade;
    uint32_t   endedCount;
    uint32_t   endedLen[WXCC_ENDED_SLOTS];
    uint8_t    ended[WXCC_ENDED_SLOTS][WXCC_ENDED_ID_MAX];
};
extern wxccStateT wxccState;

// 1 and the parts when the value has a name.
int      wxccParseSetCookie(const wxtx *value, wxccSetCookieT *out);
// The Set-Cookie entries to consider, in order: for each configured COOKIE
// name the last entry of that name, else every entry.  Their count.
uint32_t wxccConsideredSetCookies(wxhtresT *resp, wxccSetCookieT *out, uint32_t max);
// An HTTP or cookie date; 0 when it does not parse.
int64_t  wxccParseDate(const char *text, uint32_t len);
// The key for messages: printable bytes, others as "%2X".
const char *wxccKeyText(const wxtx *key);
void     wxccStatsOut(const wxccRecordT *r);
void     wxccStatsIn(wxccRecordT *r);
void     wxccDeleteRecord(wxccRecordT *r);

// A new record in its own context under the key, holding the response's
// live considered cookies: 0 (*out), 3585 no cookie to store (17101),
// 3586 the key is already present (17102).
int      wxccInsertCookies(const wxtx *key, wxhtreqT *req, wxhtresT *resp, wxccRecordT **out);
// A new record without cookies; null when the key is already present.
wxccRecordT *wxccInsertEmptyRecord(const wxtx *key);
// Brings a record's cookies up to date from a response: live entries set
// their cookie, expired ones delete it.
void     wxccUpdateRecord(wxccRecordT *rec, wxhtreqT *req, wxhtresT *resp);
// One live Set-Cookie entry into a record: its cookie of that name
// updated, or a new one at the head of the list.
void     wxccUpdateRecordWithCookie(const wxccSetCookieT *e, wxhtreqT *req, wxccRecordT *rec);
// Replaces one counted text of a cached cookie (its block kept when it is
// large enough); an empty text frees it.
void     wxccUpdateCookieField(wxccRecordT *rec, wxtx *field, uint32_t *cap, const char *text, uint32_t len);
// Fills a new cached cookie from an entry: name, name hash, value, domain,
// path and expiry.
void     wxccCopyCookieContentForCache(wxccRecordT *rec, wxccCookieT *c, const wxccSetCookieT *e, wxhtreqT *req);
// Sets the record's cookies (and the linked record's domain cookies) in
// the request.
void     wxccAddCookiesToRequest(wxccRecordT *rec, wxhtreqT *req);
// Links the issuer of a session parameter to the target record when the
// link conditions hold; the issuer's parameter is used up in every case.
// 1 linked, 0 not.
int      wxccLinkRecords(wxccRecordT *issuer, wxccRecordT *target);

// The index's key callbacks: a session id is a counted run of bytes; the
// index keeps its own copy of each key.
int      wxccNZBuffKeyComp(const void *key, const void *keptKey);
void    *wxccNZBuffKeyDup(wxmmCtx *ctx, const void *key);
void     wxccNZBuffKeyFree(void *keptKey);
uint32_t wxccNZBuffHash(const void *key, uint32_t modulus);

#endif
