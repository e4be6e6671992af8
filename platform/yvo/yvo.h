// The process manager's notification client and integrator, as the cache
// server calls them under -KRAV.  This is our own stand-in: it keeps what
// was registered, runs the report callback on a thread of its own when the
// integrator starts (as the manager's first report request would) and on
// request, and records every report.  With the environment variable
// YVO_RECORD_FILE set, each event is also appended to that file, one line
// per call, for tests that run the server as a process.
#ifndef YVO_H
#define YVO_H

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// A report request of the process manager; the report is written into it.
struct kravRequest;

// The report callback: the request, an argument the library passes along
// (callers ignore it) and the registration record.
typedef int (*kravReportCallback)(kravRequest *request, void *arg, void *registration);

// What a component registers; the integrator keeps the pointer.
struct kravRegistration {
    const char        *componentName;
    const char        *uValue;      // may be null
    uint32_t           reserved1;
    uint32_t           reserved2;
    void              *context;     // the component's own context
    kravReportCallback callback;
};

// 0 when the notification client is ready.
int yvo_init(void);
// 0 when the registration was taken.
int kravintegrator_init(kravRegistration *registration);
// 0 when the integrator runs (its event thread asks for a first report).
int kravintegrator_start(void);

// Writing a report.  Segments are named by their path, the names joined
// by '/'; a null parent puts a segment at the top.  0 ok, -1 for a missing
// argument.
int krav_put_nested_segment(kravRequest *request, const char *parent, const char *name);
int krav_put_nested_element(kravRequest *request, const char *segment, const char *name, const char *value);
int krav_put_body_element(kravRequest *request, const char *segment, const char *name, const char *value);

}  // extern "C"

// ---- Inspection of the stand-in (tests) -------------------------------
// One line per call of a report: "segment <path>",
// "element <segment> <name>=<value>" or "body <segment> <name>=<value>".
typedef std::vector<std::string> yvostubReport;

struct yvostubState {
    uint32_t         yvoInits;
    uint32_t         integratorInits;
    uint32_t         integratorStarts;
    std::string      componentName;   // of the last registration
    std::string      uValue;
    int              uValueGiven;
    uint32_t         reserved1, reserved2;
    void            *context;
    kravReportCallback callback;
    size_t           reports;         // reports recorded so far
};

yvostubState  yvostub_GetState(void);
// Runs the registered callback now on a thread of the library and returns
// the report it wrote (empty without a registration).
yvostubReport yvostub_RequestReport(void);
// Waits up to ms milliseconds until at least n reports were recorded; the
// last one, or an empty report on time-out.
yvostubReport yvostub_WaitForReports(size_t n, int ms);
// Forgets every registration and report (between tests).
void          yvostub_Reset(void);

#endif
