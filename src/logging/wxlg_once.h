// Within the event log: the per-report file mode's side of the calls
// that take the program's file mode into account (wxlg_el_once.cpp).
#ifndef WXLG_ONCE_H
#define WXLG_ONCE_H

#include <cstdarg>
#include <cstdint>

struct wxtx;

// One report: the format arguments, or one or two counted texts.
void wxlgelOnceReport(uint32_t number, int module, int severity, va_list *args, const wxtx *t1, const wxtx *t2);
int  wxlgelOnceInit(void);
int  wxlgelOnceOpen(void);
void wxlgelOnceClose(void);
void wxlgelOnceCleanUp(void);
int  wxlgelOnceDate(char *out, int64_t time);
// A line of severity error or worse that the per-report mode wrote to the
// event-log file: kept among the start's reasons while they are kept
// (wxlgStartReasons), as the other mode keeps its own.
void wxlgelKeepStartReason(const char *text, uint32_t len, const char *extra, uint32_t extraLen);

#endif
