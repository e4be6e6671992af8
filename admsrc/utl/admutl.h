// The administration server's text views, string utilities, status texts
// and Base64 decoding.  Case-insensitive operations fold the ASCII letters
// only, never by the locale.
#ifndef ADMUTL_H
#define ADMUTL_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "utl/wxut.h"

struct wxmmCtx;
struct wxtx;

namespace marlposta {

// A status code of the table of status texts: 0 success, 9 invalid format.
typedef int32_t wxstatus;

// ---- Text views (the shared wxtx of string/wxstr.h) -------------------------

// The first occurrence of the pattern's bytes in the text, or null.
const char *wxtxFindStr(const wxtx *text, const wxtx *pattern);
// The offset of the first occurrence of the byte, or -1.
int32_t     wxtxIndexOfChar(const wxtx *text, char byte);
// 0 with the value, or 9 when the text is empty, absent or not a number.
wxstatus    wxtxToInt(const wxtx *text, int32_t *out);
wxstatus    wxtxToDouble(const wxtx *text, double *out);

// ---- Strings ----------------------------------------------------------------

// 0 when equal ignoring ASCII case, else 1; the n form compares at most n
// characters, stopping where both end.
int Str_stricmp(const char *a, const char *b);
int Str_strnicmp(const char *a, const char *b, size_t n);
// The %XX escapes of the text decoded into out (size bytes with the
// terminator): the decoded length, or 0 for an empty text, a bad escape or
// a result that does not fit.
uint32_t Str_UnescapeString(char *out, const char *text, uint32_t size);

// Equal ignoring ASCII case: 1, else 0; the N forms compare at most n
// characters, and two strings that end together before n are equal.
int      wxutstrEqualIgnoreCase(const char *a, const char *b);
int      wxutstrEqualIgnoreCaseN(const char *a, const char *b, uint32_t n);
int      wxutstrEqualN(const char *a, const char *b, uint32_t n);
// Copies in the memory context (null: the default context); null for null.
char    *wxutstrDup(const char *s, wxmmCtx *ctx);
char    *wxutstrnDup(const char *bytes, uint32_t n, wxmmCtx *ctx);
const char *wxutstrFindCharN(const char *buffer, char byte, uint32_t n);
// 0 with the value, or 9 unless the string starts with a digit or with '-'
// and a digit.
wxstatus wxutstrToInt(const char *s, int32_t *out);

// The first n characters of the source decoded into the buffer (n + 1
// bytes suffice) and terminated; the buffer with *length, or null for a
// NUL within n, a bad escape or one cut by n.  '+' becomes a space unless
// keepPlus; "%00" stays as it is, and so does "%20" with keepPlus.
char    *Utl_URLDecodeString(char *buffer, int32_t *length, const char *source, int32_t n, int keepPlus);
// As with keepPlus, but "%20" is written as '+'.
char    *Utl_URLDecodeStringEncodeSpace(char *buffer, int32_t *length, const char *source, int32_t n);

// The text of the first row with the code, or null.
const char *wxstatusToString(int32_t code);

// ---- The item queue -------------------------------------------------------------
// A FIFO of the caller's pointers; with QueueLocked every operation holds
// the queue's own mutex (the test and compare functions run under it).

enum : uint32_t { QueueLocked = 1 };
struct QueueNode {
    QueueNode *next;
    QueueNode *prev;
    void      *item;
};
struct Queue {
    QueueNode *first;
    QueueNode *last;
    uint32_t   count;
    uint32_t   flags;
    void      *mutex;   // the thread layer's mutex when QueueLocked
};
typedef void (*QueueItemFn)(void *item);
typedef bool (*QueueCompareFn)(const void *key, void *item);
typedef bool (*QueueTestFn)(void *item);

Queue *QueueCreate(uint32_t flags);
// Calls fn (when given) on every queued item, first to last, and frees
// the queue with its nodes.
void   QueueDestroy(Queue *queue, QueueItemFn fn);
void   QueuePush(Queue *queue, void *item);
// Unlinks the first item, from the front, for which compare(key, item)
// holds: that item, or null.
void  *QueueRemove(Queue *queue, const void *key, QueueCompareFn compare);
// Tests the items from the front until n of them passed or the queue ends
// (n 0: the queue's count); how many passed.
uint32_t QueueIter(Queue *queue, uint32_t n, QueueTestFn test);

// ---- Base64 -------------------------------------------------------------------

// The text decoded into the buffer of size bytes and terminated: 1, or 0
// for a character outside '+' to 'z' (a blank or a line break among them)
// or when the output leaves no room for the terminator.
int Util_DecodeBase64(char *out, const char *text, uint32_t size);

// ---- Dates --------------------------------------------------------------------
// The month and day names, the local offsets ("%+03d%02d" without and with
// daylight saving) and the broken-down conversions are the runtime
// library's, which the cache server uses alike.

using ::gaDAYS;
using ::gaMONTHS;
using ::gszOffsetTimeDaylightOff;
using ::gszOffsetTimeDaylightOn;
using ::SS_gmtime;
using ::SS_localtime;
using ::Util_Cached_FormatXLFDate;
using ::Util_Cached_FormatXLFTime;
using ::Util_FormatDate;

// Computes the two offset strings; once, before any log line.
void Util_InitGMTOffsetStrings(void);
// The common-log date "%02d/%s/%04d:%02d:%02d:%02d" with " +0000" when gmt
// is 1, else with the local offset of the time's daylight-saving flag.
int  Util_FormatLogDate(char *buffer, const struct tm *tm, int gmt);
// The same through the per-second caches; any non-zero gmt means GMT.  The
// out buffer gets 27 bytes.
void Util_Cached_FormatLogDate(time_t t, char *out, const struct tm *tm, int gmt);
// Broken-down times through the per-second caches: the out pointer.
struct tm *Util_Cached_SS_localtime(const time_t *t, struct tm *out);
struct tm *Util_Cached_SS_gmtime(const time_t *t, struct tm *out);

}  // namespace marlposta

#endif
