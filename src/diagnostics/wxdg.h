// Diagnostics: the assertion call, trace files, trace dumps, core limit.
// INCOMPLETE: the assertion call prints one line and aborts (the trace
// dump, trace components, diagnostic events and memory trace grow here).
#ifndef WXDG_H
#define WXDG_H

#include <cstdint>

// Parameter type words of the assertion call; the list ends with 5.
enum wxdgasrtParamType {
    wxdgasrtInt = 0, wxdgasrtUInt = 1, wxdgasrtStr = 2, wxdgasrt64 = 3,
    wxdgasrtObj = 4, wxdgasrtEnd = 5
};

extern uint32_t wxdgInSystemError;

// Reports an internal inconsistency; does not return unless assertions
// are turned off by the configuration (then 0).
int wxdgasrt(int line, const char *path, ...);

#define WXDG_ASSERT(cond, ...) \
    do { if (!(cond)) wxdgasrt(__LINE__, __FILE__, __VA_ARGS__ __VA_OPT__(,) wxdgasrtEnd); } while (0)

// Start-up and clean-up hooks of the diagnostics kernel.
void wxdgMemTraceStartup(void);
void wxdgMemTraceShutdown(void);
void wxdgTraceStartup(void);
void wxdgTraceShutdown(void);
void wxdgevtLoadCfg(void);
// Opens a trace component's handle (the fiber layer keeps component 12).
void *wxdgTraceOpen(int component);

// Core-file limit from the configuration's TRACEDUMP CORE setting.
extern uint32_t bCoreLimitChangedByMarlpost;
int  wxdgcoreZero(void);
void wxdgcoreSetLimit(void);
void wxdgcoreDisplayLimit(void);

#endif
