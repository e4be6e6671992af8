// Where a program with an event log of its own (the administration
// server) takes the reports of the modules it shares with the cache
// server.  Kept apart from the module's interface header, which nearly
// every source includes.
#ifndef WXLG_SINK_H
#define WXLG_SINK_H

#include <cstdarg>
#include <cstdint>

struct wxtx;

// Takes the number, the cache server's module index, the severity, and
// either the format arguments or one or two counted texts.  Null: the
// cache server's event log.
extern void (*wxlgReportSink)(uint32_t number, int module, int severity, va_list *args, const wxtx *t1,
                              const wxtx *t2);

#endif
