// Internal state of the cookie cache.
#ifndef WXCC_INT_H
#define WXCC_INT_H

#include <cstdint>

#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

struct wxcaRespT;
struct wxccRecordT;

// One Set-Cookie value, its parts pointing into the header text.
struct wxccSetCookieT {
    wxtx     name, value, domain, path;
    uint32_t hasPath, hasExpires;
    int64_t  expires;   // seconds; 0 when the date does not parse (expired)
};
enum : uint32_t { WXCC_MAX_SETCOOKIES = 64, WXCC_ENDED_SLOTS = 256, WXCC_ENDED_ID_MAX = 64 };

struct wxccStateT {
    wxuthi  *index;          // session id -> record
    wxuthi  *sidIndex;       // outstanding session-parameter token -> record
    wxmmCtx *indexCtx;
    char    *sessIdBuf;
    uint32_t sessIdBufSize;
    wxtx     sessIdView;
    char    *keyTxt;
    uint32_t keyTxtSize;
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
int      wxccParseSetCookie(const char *value, wxccSetCookieT *out);
// The Set-Cookie entries to consider, in order: for each configured COOKIE
// name the last entry of that name, else every entry.  Their count.
uint32_t wxccConsideredSetCookies(const wxcaRespT *resp, wxccSetCookieT *out, uint32_t max);
// An HTTP or cookie date; 0 when it does not parse.
int64_t  wxccParseDate(const char *text, uint32_t len);
// The key for messages: printable bytes, others as "%2X".
const char *wxccKeyText(const wxtx *key);
void     wxccStatsOut(const wxccRecordT *r);
void     wxccStatsIn(wxccRecordT *r);
void     wxccDeleteRecord(wxccRecordT *r);

#endif
