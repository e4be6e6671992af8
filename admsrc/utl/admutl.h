// The administration server's text views, string utilities, status texts
// and Base64 decoding.  Case-insensitive operations fold the ASCII letters
// only, never by the locale.
#ifndef ADMUTL_H
#define ADMUTL_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "string/wxstr.h"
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

// A NUL-terminated copy of a text in a memory context, and the XML
// escaping of a text, are the runtime library's, which the cache server
// uses alike.
using ::Utl_XMLEscapeString;
using ::wxtxCopyToStrZ;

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

// ---- Item pools and string pools ---------------------------------------------
// On the process heap.  An item pool is the owner's three variables: the
// array, its capacity and its count, passed by address.

// capacity = items, count = 0; with items a cleared array of that many:
// 1, or 0 when it cannot be had; without items no array and 1.
int  Pool_Init(void **pointer, uint32_t *capacity, uint32_t *count, uint32_t itemSize, uint32_t items);
// Room for more further items, cleared: 1, or 0 with the array and the
// capacity unchanged.
int  Pool_Grow(void **pointer, uint32_t *capacity, uint32_t itemSize, uint32_t more);
void Pool_Dispose(void **pointer);

// NUL-terminated strings named by their offset, as the buffer moves when
// it grows; offset 0 is the empty string and stands for none.  Released
// strings become runs of the byte 1.
struct TextPool {
    char    *buffer;
    uint32_t used;
    uint32_t capacity;
};

// With a size the empty string at offset 0: 1, or 0 when the buffer
// cannot be had; size 0 makes an empty pool and 1.
int      TextPool_Init(TextPool *pool, uint32_t size);
// The capacity raised by extra bytes: 1, or 0 with nothing changed.
int      TextPool_Grow(TextPool *pool, uint32_t extra);
// The offset of a copy of the string at the end, or 0 when it cannot grow.
uint32_t TextPool_AddString(TextPool *pool, const char *text);
// The same, but a full pool first puts the string at the right-hand end
// of the rightmost released run that is long enough.
uint32_t TextPool_AddStringRecycle(TextPool *pool, const char *text);
// Overwrites the string at the offset and its NUL with the byte 1.
void     TextPool_RecycleString(TextPool *pool, uint32_t offset);
void     TextPool_Dispose(TextPool *pool);

// ---- Text pools ---------------------------------------------------------------
// Byte runs handed out at the end of the last chunk; nothing is freed
// singly, the chunks go with the memory context (a caller's first chunk
// with the caller's record).

struct wxuttplChunk {
    wxuttplChunk *next;
    uint32_t      used;   // bytes of the data area handed out
    uint32_t      size;   // the whole chunk, this header included
};

struct wxuttpl {
    uint32_t      chunkSize;      // the first chunk's size, the least of the others
    uint32_t      handedOut;      // bytes of every run so far
    uint32_t      chunks;
    uint32_t      callerBuffer;   // 1: the first chunk is the caller's storage
    wxmmCtx      *ctx;            // later chunks (null: the default context)
    wxuttplChunk *first;
    wxuttplChunk *last;
};

// A pool with a first chunk of chunkSize bytes, both from the context, or
// null when either cannot be had.
wxuttpl *wxuttplNew(wxmmCtx *ctx, uint32_t chunkSize);
// The caller's record and buffer as a pool: the first chunk starts at the
// buffer's next multiple of 8 and ends with the buffer.
void     wxuttplInit(wxmmCtx *ctx, uint32_t length, wxuttpl *pool, void *buffer);
// n contiguous bytes into *out, neither aligned nor terminated: 1 when a
// chunk was added for them, 0 when they fitted the last chunk.
int      wxuttplMalloc(wxuttpl *pool, void **out, uint32_t n);
// A new last chunk with room for need bytes: 0, or 3 when it cannot be had.
int      wxuttplGrow(wxuttpl *pool, uint32_t need);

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

// ---- The doubly linked list -------------------------------------------------------
// Heads and nodes from the default memory context; no lock.

struct wxlib_dListNode {
    void            *item;
    wxlib_dListNode *prev;
    wxlib_dListNode *next;
};
struct wxlib_dList {
    wxlib_dListNode *first;
    wxlib_dListNode *last;
    uint32_t         count;
};

wxlib_dList     *wxlib_dListInit_x(void);
// The new head node of the item, or null for a null list.
wxlib_dListNode *wxlib_dListInsertHead_x(wxlib_dList *list, void *item);
// Unlink and free the first, the last or the given node (of that list):
// its item, or null for an empty list or a null node.
void            *wxlib_dListRemoveHead_x(wxlib_dList *list);
void            *wxlib_dListRemoveTail_x(wxlib_dList *list);
void            *wxlib_dListRemoveElem_x(wxlib_dList *list, wxlib_dListNode *node);

// ---- Environment paths --------------------------------------------------------------
// Each variable is read from the process environment when first asked for
// and kept (an unset one is read again); derived paths are composed once.

const char *Env_GetTavrinHome(void);
const char *Env_GetInstanceHome(void);
const char *Env_GetInstanceName(void);
const char *Env_GetComponentName(void);
// directory "/" name, composed on the first call for the slot and kept
// there; null for a null directory.  Out of memory ends the process.
char       *AppendDir_x(const char *directory, const char *name, char **slot);
// The product home's marlpost directory, and its monitoring and docs
// directories; null without TAVRIN_HOME.
const char *Env_GetQuenvarHome(void);
const char *Env_GetMarlpostMonitoringHome(void);
const char *Env_GetMarlpostDocRoot(void);
// "/" name appended to the path in the buffer of size bytes: the buffer,
// or null (the path unchanged) when it does not fit or the buffer is null.
char       *AppendFilePath(char *path, size_t size, const char *name);
// The configured PERLHOME when its program exists, else the first
// directory perl or perl<digit>... of the product home; null when none.
const char *Env_GetPerlHome(void);
// The Perl program's path (the PERL setting, else the home's bin/perl)
// in the buffer: the buffer, or null without a home or when it does not
// fit.
char       *Env_GetPerlBin(char *buffer, size_t size);
// PERL5LIB and PERL_HOME put into the environment, the buffer of size
// bytes holding both texts (putenv keeps it): 1, or 0 without a Perl home
// or when the texts do not fit.
int         Env_SetPerlEnvs(char *buffer, size_t size);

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
