/*
 * Runs programs for the tests, watches and stops processes, and reads the logs that servers leave.
 * The functions keep no state between calls: what they share is the file system, the process table
 * and the texts passed in. A file that cannot be read comes back from ReadFile as empty text, so
 * the polling and log searches treat a missing file as one with nothing in it. Starting a server
 * on free ports joins several parts: ports are chosen and released, the pid file is polled while
 * the child is watched, and the event log decides whether a failed start is tried again.
 */
#include "proc.h"
#include "test_tmp.h"
#include <cstdio>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The monotonic clock keeps deadlines right when the wall clock is set. Only differences mean
// anything: 5 s and 250000000 ns give 5250.
long long NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

std::string MemoryLeakReport(const std::string &err)
{
    const size_t at = err.find(kMemoryLeakReportMark);
    return at == std::string::npos ? std::string() : err.substr(at);
}

ProcResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env, int timeoutMs)
{
    ProcResult r;
    // Everything the child needs is built before the fork: in a program
    // with other threads the child may only make async-signal-safe calls
    // until it executes, since a lock another thread held at the fork (the
    // allocator's, under the sanitizer) stays held in the child for ever.
    std::vector<std::string> envCopy = env;
    envCopy.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    // The child's temporary files go under the test's own folder too,
    // unless the caller gave it a TMPDIR of its own.
    bool ownTmp = false;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const std::string &e : env) ownTmp = ownTmp || e.rfind("TMPDIR=", 0) == 0;
    if (!ownTmp) envCopy.push_back("TMPDIR=" + TestTmpRoot());
    envCopy.push_back(kMemoryLeakCheck);
    // execve passes on nothing but the built list, so the sanitizer settings of this process have
    // to be copied in by hand.
    if (const char *asan = getenv("ASAN_OPTIONS")) envCopy.push_back(std::string("ASAN_OPTIONS=") + asan);
    if (const char *ubsan = getenv("UBSAN_OPTIONS")) envCopy.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    std::vector<char *> av, ev;
    for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    // These pointers reach into the strings of envCopy, so nothing may be added to it from here
    // on: growth could move the strings.
    for (auto &e : envCopy) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    int outp[2], errp[2];
    // When a pipe cannot be made nothing is started, and the result keeps status -1 with empty
    // texts.
    if (pipe(outp) != 0 || pipe(errp) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close(outp[0]); close(outp[1]); close(errp[0]); close(errp[1]);
        execve(av[0], av.data(), ev.data());
        // _exit leaves out the exit handlers and the stdio buffers copied from the parent, which
        // would otherwise run or be written twice. A program that cannot be executed thus shows as
        // status 127.
        _exit(127);
    }
    // The parent has to drop its write ends, or the reads below would never see the end of the
    // output.
    close(outp[1]);
    close(errp[1]);
    long long deadline = NowMs() + TestTimeMs(timeoutMs);
    bool outOpen = true, errOpen = true;
    bool exited = false;
    int st = 0;
    char buf[4096];
    // Read until both pipes close, or until the child has exited and the
    // pipes hold nothing more: a server that went into the background keeps
    // the inherited standard error open.
    while (outOpen || errOpen) {
        if (!exited && waitpid(pid, &st, WNOHANG) == pid) exited = true;
        struct pollfd pf[2];
        int n = 0;
        if (outOpen) pf[n++] = {outp[0], POLLIN, 0};
        if (errOpen) pf[n++] = {errp[0], POLLIN, 0};
        long long left = deadline - NowMs();
        if (left <= 0) break;
        // Waiting in slices of at most 100 ms brings the loop back to waitpid and the deadline
        // even when the child is silent. Once it has exited, 50 ms without output counts as
        // drained.
        int pr = poll(pf, n, exited ? 50 : static_cast<int>(left < 100 ? left : 100));
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) break;
        if (pr == 0) {
            if (exited) break;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!(pf[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(pf[i].fd, buf, sizeof buf);
            std::string &dst = pf[i].fd == outp[0] ? r.out : r.err;
            if (got > 0) dst.append(buf, static_cast<size_t>(got));
            else {
                // A hang-up can be reported while data is still in the pipe, so a stream is closed
                // only when read returns nothing more.
                if (pf[i].fd == outp[0]) outOpen = false;
                else errOpen = false;
            }
        }
    }
    close(outp[0]);
    close(errp[0]);
    // A child may close both outputs and run on, so its exit is awaited here under the same
    // deadline. If it was already reaped above, st holds its status and the loop is skipped.
    while (!exited) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.status = -1;
            return r;
        }
        usleep(10000);
    }
    // A child that exits with 3 gives 3; one ended by signal 11 gives 128 + 11 = 139.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
    return r;
}

TempDir::TempDir()
{
    TEST_TMP_TEMPLATE(tmpl, "marlpost-test-XXXXXX");
    if (!mkdtemp(tmpl)) {
        // Never fall back on a shared folder: the destructor removes it.
        fprintf(stderr, "mkdtemp %s: %s\n", tmpl, strerror(errno));
        abort();
    }
    // mkdtemp has replaced the X's in tmpl itself, so only now does it hold the real name.
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which would end the program from
    // inside a destructor.
    std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ProcessAlive(int pid)
{
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    // A detached server that ended stays a zombie until its new parent
    // reaps it, which may never happen in a container: count it as gone.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one to trust. In "12 (a) b) Z 1" the state letter is two places after it.
    size_t p = stat.rfind(')');
    return !(p != std::string::npos && p + 2 < stat.size() && (stat[p + 2] == 'Z' || stat[p + 2] == 'X'));
}

std::vector<int> ProcessesOfHome(const std::string &home)
{
    std::vector<int> pids;
    // The closing NUL makes the whole value match: a home of /tmp/a does not find a process whose
    // home is /tmp/ab.
    const std::string want = "TAVRIN_HOME=" + home + '\0';
    DIR *d = opendir("/proc");
    if (!d) return pids;
    while (dirent *ent = readdir(d)) {
        const int pid = atoi(ent->d_name);
        // atoi gives 0 for entries that are not process numbers, so they drop out here along with
        // process 1 and the caller.
        if (pid <= 1 || pid == getpid()) continue;
        const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        // Each variable starts the text or follows the end of another.
        for (size_t at = 0; at < env.size();) {
            if (env.compare(at, want.size(), want) == 0) {
                if (ProcessAlive(pid)) pids.push_back(pid);
                break;
            }
            const size_t end = env.find('\0', at);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    closedir(d);
    return pids;
}

bool StopProcess(int pid, int timeoutMs)
{
    if (!ProcessAlive(pid)) return true;
    kill(pid, SIGTERM);
    long long deadline = NowMs() + TestTimeMs(timeoutMs);
    while (NowMs() < deadline) {
        if (!ProcessAlive(pid)) return true;
        // Reaps the process if it is a child of this one; for another process the call just fails.
        // The caller therefore cannot count on collecting the exit status afterwards.
        waitpid(pid, nullptr, WNOHANG);
        usleep(20000);
    }
    kill(pid, SIGKILL);
    return false;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, because the
// search moves on by its length.
size_t CountOccurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

size_t AccessLogRequestLines(const std::string &log)
{
    size_t n = 0;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        // An empty line counts as well, since its first character is the line end. "#V\nGET\nPO"
        // gives 1.
        if (log[at] != '#') ++n;
        at = end + 1;
    }
    return n;
}

std::string SampleConfigFor(const std::string &home)
{
    std::string text = ReadFile(std::string(MARLPOST_HOME) + "/marlpost/marlpost.xml");
    const std::string from = std::string("TAVRINHOME=\"") + MARLPOST_HOME + "\"";
    size_t at = text.find(from);
    // Only the first match is replaced; without one the text is returned unchanged.
    if (at != std::string::npos) text.replace(at, from.size(), "TAVRINHOME=\"" + home + "\"");
    return text;
}

namespace {
// Skips one "[name...] " field at pos when the text there starts with open.
size_t SkipField(const std::string &line, size_t pos, const char *open)
{
    if (line.compare(pos, strlen(open), open) != 0) return pos;
    size_t end = line.find("] ", pos);
    return end == std::string::npos ? pos : end + 2;
}

// Digits at pos up to a ']'; the position after it, or npos.
size_t Number(const std::string &line, size_t pos, int *number)
{
    size_t end = pos;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // At least one digit and a ']' right behind it are required: "12102] x" read from 0 stores
    // 12102 and returns 6.
    if (end == pos || end >= line.size() || line[end] != ']') return std::string::npos;
    *number = atoi(line.substr(pos, end - pos).c_str());
    return end + 1;
}
}  // namespace

// number must point to an int and may be set even when the result is false; text may be null.
bool ParseEventLine(const std::string &line, int *number, std::string *text)
{
    if (line.empty() || line[0] != '[') return false;
    size_t pos = line.find("] [");
    if (pos == std::string::npos) return false;
    pos += 3;
    if (line.compare(pos, 10, "marlpost] ") == 0) {
        size_t v = line.find("] [VAZ-", pos);
        if (v == std::string::npos) return false;
        // "] [VAZ-" is seven characters long, so v + 7 is the first digit.
        size_t after = Number(line, v + 7, number);
        if (after == std::string::npos || line.compare(after, 2, " [") != 0) return false;
        size_t mod = line.find("] ", after + 2);
        if (mod == std::string::npos) return false;
        pos = mod + 2;
    } else {
        static const char *const kSev[] = {"debug ", "trace ", "notification ", "warning ",
                                           "error ", "alert ", "internal "};
        size_t sevLen = 0;
        for (const char *s : kSev)
            if (line.compare(pos, strlen(s), s) == 0) sevLen = strlen(s);
        if (!sevLen) return false;
        size_t after = Number(line, pos + sevLen, number);
        if (after == std::string::npos) return false;
        // In "[d] [warning 12102] [ecid: -] text" this steps over the blank to "[ecid: ", which
        // SkipField then passes, leaving "text".
        pos = after < line.size() && line[after] == ' ' ? after + 1 : after;
    }
    pos = SkipField(line, pos, "[ecid: ");
    pos = SkipField(line, pos, "[fiberID:");
    if (text) *text = line.substr(pos);
    return true;
}

std::vector<std::string> EventTexts(const std::string &log, int number)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        // A last line without a line end is still parsed.
        if (end == std::string::npos) end = log.size();
        int n = -1;
        std::string text;
        if (ParseEventLine(log.substr(pos, end - pos), &n, &text) && n == number) v.push_back(text);
        pos = end + 1;
    }
    return v;
}

bool WaitForServerListed(pid_t pid, const std::string &pidFile)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (CountOccurrences(ReadFile(pidFile), "\n") >= 2) return true;
        siginfo_t si{};
        // WNOWAIT leaves an ended child to be reaped by the caller, as StartRetryingTakenPorts
        // does. With WNOHANG the call also succeeds while the child runs, so si_pid, zeroed
        // beforehand, tells the two apart.
        if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
            return false;
        usleep(10000);
    }
    return false;
}

bool StartRetryingTakenPorts(const std::function<bool()> &once, pid_t *pid, const std::string &eventLog,
                             const std::string &pidFile)
{
    for (int attempt = 0;; ++attempt) {
        if (once()) return true;
        if (attempt == 2 || !HasEvent(ReadFile(eventLog), 13305)) return false;
        int st = 0;
        (void)waitpid(*pid, &st, 0);
        *pid = -1;
        // Left in place, the old log would still show event 13305 and the old pid file could pass
        // for a listed server in the next try.
        unlink(eventLog.c_str());
        unlink(pidFile.c_str());
    }
}

// An empty text is found in every line, so the default asks only for the number.
bool HasEvent(const std::string &log, int number, const std::string &text)
{
    for (const std::string &t : EventTexts(log, number))
        if (t.find(text) != std::string::npos) return true;
    return false;
}

size_t CountEvents(const std::string &log, int number) { return EventTexts(log, number).size(); }

std::string WithFreePorts(std::string text, int *client)
{
    for (const char *p : {"8080", "8081", "8082", "8083"}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the system picks a free one, which getsockname
        // then reads back.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        close(fd);
        // The quotes belong to the pattern, so a longer number that merely starts with 8080 is not
        // touched.
        const std::string from = std::string("PORT=\"") + p + "\"";
        size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), "PORT=\"" + std::to_string(ntohs(a.sin_port)) + "\"");
        if (client && std::string(p) == "8080") *client = ntohs(a.sin_port);
    }
    return text;
}
