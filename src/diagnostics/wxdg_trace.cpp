// Trace files, diagnostic events and the memory trace.
// INCOMPLETE: hooks only; no trace component is configured yet.
#include "wxdg.h"

void wxdgMemTraceStartup(void) {}
void wxdgMemTraceShutdown(void) {}
void wxdgTraceStartup(void) {}
void wxdgTraceShutdown(void) {}
void wxdgevtLoadCfg(void) {}
void *wxdgTraceOpen(int) { return nullptr; }
