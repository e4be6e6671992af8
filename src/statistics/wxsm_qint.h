// Shared by the query language's files: value makers, the query lock and
// the escaped form of a query text for the event log.
#ifndef WXSM_QINT_H
#define WXSM_QINT_H

#include "wxsm.h"
#include "threading/wxtd.h"

inline wxsmQueryValueT wxsmqNumber(uint64_t v) { return wxsmQueryValueT{wxsmQvNumber, v, nullptr}; }
inline wxsmQueryValueT wxsmqText(const char *p, uint64_t len) { return wxsmQueryValueT{wxsmQvText, len, p}; }
wxsmQueryValueT wxsmqEmptyText(void);

// The query lock (around the memory manager's calls on query memory).
extern wxtdMutexT wxsmQuerySlock;
void wxsmqLock(void);
void wxsmqUnlock(void);

// Bytes from the row pool (null without one), under the query lock.
char *wxsmqRowAlloc(wxsmQueryCtxT *ctx, uint64_t bytes);

// The current row of the context (bounded by the rows its first header
// counts), null when there is none.
const char *wxsmqCurrentRow(const wxsmQueryCtxT *ctx);
// A catalogue entry of a row as a query value (texts borrowed).
wxsmQueryValueT wxsmqReadEntry(const wxsmEntryDefT *e, const char *row);
// A text result copied into the row pool when there is one.
wxsmQueryValueT wxsmqKeepText(wxsmQueryCtxT *ctx, wxsmQueryValueT v);

// The pattern of "matches": compiled once, kept while the pattern text
// stays the same.
void wxsmqFreeRegex(wxsmQueryRegexT *re);

// A query text as the event log gets it: at most 200 bytes, control bytes
// and bytes above 126 as \xNN, so no text can forge a line.  Returns the
// length written (out holds at least 4 * 200 + 4 bytes).
enum : uint32_t { wxsmqLogTextMax = 200, wxsmqLogBufSize = 4 * 200 + 8 };
uint32_t wxsmqLogText(char *out, const char *text, uint64_t len);

#endif
