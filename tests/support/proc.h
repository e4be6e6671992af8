// Runs a program as a child process with a given environment, collects its
// standard output and standard error, and bounds it in time.
#ifndef TESTS_PROC_H
#define TESTS_PROC_H

#include <sys/types.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct ProcResult {
    int         status = -1;   // exit status, or 128 + signal, or -1 on timeout
    std::string out;
    std::string err;
};

// argv[0] is the program path.  env entries are "NAME=value"; the child
// gets exactly these (plus PATH).
ProcResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs = 20000);

// The servers and tools that the tests start run with the memory manager's
// leak check on: at a clean stop a server that still holds a memory
// context writes the manager's report to standard error (its first line
// starts with kMemoryLeakReportMark) and exits with status 3.
inline constexpr char kMemoryLeakCheck[] = "MARLPOST_MM_LEAKCHECK=1";
// For a case that sends a server a fault signal to see how the server
// itself ends: a sanitizer's runtime, which would otherwise take the
// signal first and end the process with a status of its own, leaves the
// fault to the server's handlers or to the signal's default action.
// Ignored by a build without a sanitizer.
inline constexpr char kFaultsUnhandled[] = "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
inline constexpr char kMemoryLeakReportMark[] = "Memory manager: ";
// True in a sanitizer build: its allocator keeps freed memory for its own
// checks, so a server's resident size tells nothing of what it gave back.
constexpr bool SanitizerKeepsFreedMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
// The leak report in a program's standard error, or "" when there is none.
std::string MemoryLeakReport(const std::string &err);

// A fresh temporary directory, removed with its contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string File(const std::string &name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
bool ProcessAlive(int pid);
// The live processes whose environment sets TAVRIN_HOME to home: what a
// server started for a test's home left running.
std::vector<int> ProcessesOfHome(const std::string &home);
// Sends SIGTERM and waits up to timeoutMs for the process to go; SIGKILL after.
bool StopProcess(int pid, int timeoutMs = 20000);
size_t CountOccurrences(const std::string &hay, const std::string &needle);
// Lines of an access log that record requests: the log's heading and
// directive lines (those starting with '#') are not counted, nor a last
// line not ended yet.
size_t AccessLogRequestLines(const std::string &log);
// The installed sample configuration with its CACHE element naming home
// as its installation home, so a server or loader run with
// TAVRIN_HOME=home picks that element.
std::string SampleConfigFor(const std::string &home);
// The sample's listener ports (8080 to 8083) moved to free ones, so that
// servers of parallel tests, and anything else on this machine, cannot take
// each other's; *client gets the client port.
std::string WithFreePorts(std::string text, int *client = nullptr);

// Waits up to a minute (a loaded machine may take long to start) for the
// cache server child pid to list its MainService thread in its pid file
// (the second line, written after the start was logged); false at once
// when the child ended.
bool WaitForServerListed(pid_t pid, const std::string &pidFile);
// Runs once (a server start on freshly chosen free ports) up to three
// times while a try fails because a port found free was taken by another
// process before the server bound it (event 13305 in the try's event
// log); between tries the failed child *pid is reaped and its event log
// and pid file are removed.
bool StartRetryingTakenPorts(const std::function<bool()> &once, pid_t *pid, const std::string &eventLog,
                             const std::string &pidFile);

// Event-log lines in any of the text layouts: the legacy line
// "[date] [warning 12102] [ecid: -] text" and the Ezh text line
// "[date] [marlpost] [WARNING:1] [VAZ-12102] [memmgr] [ecid: ] text".
// Splits one line into its message number and the text after the prefix
// (ECID and fiber fields included in the prefix); false for other lines.
bool ParseEventLine(const std::string &line, int *number, std::string *text);
// Whether the log holds a line of the number whose text contains text.
bool HasEvent(const std::string &log, int number, const std::string &text = "");
// The lines of the number in the log.
size_t CountEvents(const std::string &log, int number);
// The texts of the log's event lines of the number, in order.
std::vector<std::string> EventTexts(const std::string &log, int number);

// A test's bound on a wait, stretched by MARLPOST_TEST_TIME_SCALE (a whole
// factor; the slow builds under the sanitizers set it): a bound only says
// how long a passing wait may take, and a loaded machine takes longer.
inline int TestTimeMs(int ms)
{
    static const int scale = [] {
        const char *v = std::getenv("MARLPOST_TEST_TIME_SCALE");
        const int k = v ? std::atoi(v) : 1;
        return k >= 1 && k <= 20 ? k : 1;
    }();
    return ms <= 0 ? ms : (ms > INT_MAX / scale ? INT_MAX : ms * scale);
}

// Polls cond every millisecond for at most ms; true when it held.  The
// default bound is generous: on a loaded machine a passing wait only takes
// longer.
inline bool WaitFor(const std::function<bool()> &cond, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestTimeMs(ms));
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

#endif
