// Stand-in for the notification client and the process manager's
// integrator: registrations and reports are kept in memory (and appended
// to the file named by YVO_RECORD_FILE when it is set).
#include "yvo.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// Records registrations and reports in one process-wide store and plays the part of the process
// manager that asks for reports. kravintegrator_init keeps a registration, and
// kravintegrator_start or yvostub_RequestReport then starts a thread that runs its callback on a
// fresh request. The krav_put calls made by the callback add text lines to that request, which is
// then dumped, stored and announced to waiters. One mutex guards the store, and one condition
// variable signals both new reports and ended threads.
struct kravRequest {
    yvostubReport lines;
};

namespace {
// What the stand-in keeps; never destroyed, since a report thread may
// still be running when the process exits.
struct x_Store {
    std::mutex                 lock;
    std::condition_variable    changed;
    yvostubState               state{};
    kravRegistration          *registration = nullptr;
    std::vector<yvostubReport> reports;
    int                        inFlight = 0;   // report threads still running
};
// Lives on the heap and is never deleted, so the references below stay valid for threads that
// outlast main.
x_Store &S = *new x_Store;
std::mutex              &g_lock = S.lock;
std::condition_variable &g_changed = S.changed;
yvostubState            &g_state = S.state;
kravRegistration       *&g_registration = S.registration;
std::vector<yvostubReport> &g_reports = S.reports;
int                     &g_inFlight = S.inFlight;

// Appends the text to the record file, when one is named.
void x_Dump(const std::string &text)
{
    const char *path = getenv("YVO_RECORD_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop goes on from where it stopped. An
        // error ends it quietly and the record stays incomplete.
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}

// Runs the callback of the registration and records the report.
yvostubReport x_RunReport(void)
{
    kravRegistration *reg;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Only the pointer is copied under the lock. The callback runs without it, so it may call
        // functions such as yvostub_GetState that take the same non-recursive mutex.
        reg = g_registration;
    }
    kravRequest req;
    // Without a registration or callback the request stays empty, yet an empty report is still
    // recorded and counted.
    if (reg && reg->callback) reg->callback(&req, nullptr, reg);
    std::string text = "report\n";
    for (const std::string &l : req.lines) text += l + "\n";
    text += "end report\n";
    x_Dump(text);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Comes after x_Dump, so a waiter that sees the report finds the attempt to write it to
        // the record file already made.
        g_reports.push_back(req.lines);
        g_state.reports = g_reports.size();
        g_changed.notify_all();
    }
    return req.lines;
}

void *x_ReportThread(void *arg)
{
    yvostubReport *out = static_cast<yvostubReport *>(arg);
    yvostubReport r = x_RunReport();
    // Filled before the thread ends; x_SpawnReport joins before the caller reads it.
    if (out) *out = r;
    std::lock_guard<std::mutex> g(g_lock);
    --g_inFlight;
    g_changed.notify_all();
    return nullptr;
}

// A thread of the library that runs one report; joined when out is given.
int x_SpawnReport(yvostubReport *out)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Counted before the thread exists. Otherwise yvostub_Reset could see 0 between the
        // creation and the count, and the late report would land in the cleared store.
        ++g_inFlight;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, x_ReportThread, out) != 0) {
        std::lock_guard<std::mutex> g(g_lock);
        --g_inFlight;
        return -1;
    }
    // The join is needed because out points to a variable of the caller, which must not go away
    // while the thread may write to it.
    if (out) pthread_join(t, nullptr);
    else pthread_detach(t);
    return 0;
}

// Adds one line made of kind, place and pair: "element", "a/b", "n" and "v" give "element a/b
// n=v". Empty strings are accepted, null ones are not.
int x_Put(kravRequest *request, const char *kind, const char *where, const char *name, const char *value)
{
    if (!request || !where || !name || !value) return -1;
    request->lines.push_back(std::string(kind) + " " + where + " " + name + "=" + value);
    return 0;
}
}  // namespace

extern "C" {

int yvo_init(void)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_state.yvoInits;
    }
    x_Dump("yvo_init\n");
    return 0;
}

int kravintegrator_init(kravRegistration *registration)
{
    if (!registration) return -1;
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_state.integratorInits;
        // The record itself is not copied and a later registration replaces it, so the caller must
        // keep it alive while reports can run.
        g_registration = registration;
        g_state.componentName = registration->componentName ? registration->componentName : "";
        // Tells a null uValue from an empty one, since both are stored as an empty string.
        g_state.uValueGiven = registration->uValue != nullptr;
        g_state.uValue = registration->uValue ? registration->uValue : "";
        g_state.reserved1 = registration->reserved1;
        g_state.reserved2 = registration->reserved2;
        g_state.context = registration->context;
        g_state.callback = registration->callback;
    }
    x_Dump("kravintegrator_init component=" + std::string(registration->componentName ? registration->componentName : "") +
           " u=" + (registration->uValue ? registration->uValue : "-") + "\n");
    return 0;
}

int kravintegrator_start(void)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        // A start before any registration fails and is not counted.
        if (!g_registration) return -1;
        ++g_state.integratorStarts;
    }
    x_Dump("kravintegrator_start\n");
    return x_SpawnReport(nullptr);
}

int krav_put_nested_segment(kravRequest *request, const char *parent, const char *name)
{
    if (!request || !name) return -1;
    // An empty parent works like a null one. Parent "a" and name "b" give "segment a/b"; whether
    // "a" was written before is not checked.
    request->lines.push_back("segment " + (parent && *parent ? std::string(parent) + "/" : std::string()) + name);
    return 0;
}

int krav_put_nested_element(kravRequest *request, const char *segment, const char *name, const char *value)
{
    return x_Put(request, "element", segment, name, value);
}

int krav_put_body_element(kravRequest *request, const char *segment, const char *name, const char *value)
{
    return x_Put(request, "body", segment, name, value);
}

}  // extern "C"

yvostubState yvostub_GetState(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_state;
}

yvostubReport yvostub_RequestReport(void)
{
    yvostubReport out;
    // The result is not looked at: when no thread could be started, out is simply still empty.
    x_SpawnReport(&out);
    return out;
}

yvostubReport yvostub_WaitForReports(size_t n, int ms)
{
    std::unique_lock<std::mutex> g(g_lock);
    // The count runs since the last reset, so reports recorded before the call count too. The wait
    // gives up the lock, which lets report threads add theirs.
    if (!g_changed.wait_for(g, std::chrono::milliseconds(ms), [n] { return g_reports.size() >= n; }))
        return yvostubReport();
    return g_reports.back();
}

void yvostub_Reset(void)
{
    std::unique_lock<std::mutex> g(g_lock);
    // A running report thread would otherwise add its report after the clearing. The callback must
    // not call this, as its own thread is counted and the wait would not end.
    g_changed.wait(g, [] { return g_inFlight == 0; });
    g_state = yvostubState{};
    // After this kravintegrator_start returns -1 until a new registration is made.
    g_registration = nullptr;
    g_reports.clear();
}
