// A stand-in daemon for the control utility's tests: run as
// "fake_daemon PIDFILE", it goes into the background, writes its pid to
// PIDFILE and waits; a SIGTERM or SIGABRT is recorded as "TERM" or "ABRT"
// in PIDFILE.signal, and the pid file removed, before it exits; run as
// "fake_daemon PIDFILE hold", it records a SIGTERM and goes on waiting, as
// a server that does not stop does.  The launcher exits once the pid file
// is written, as the real servers' launchers do.  Started by the cache
// server as its auto-restart monitor ("config_file=PATH"), it writes the
// monitor's pid file beside PATH.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
char g_signalFile[4300];
char g_pidFile[4200];
volatile sig_atomic_t g_holdTerm = 0;

void OnSignal(int sig)
{
    int fd = open(g_signalFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        const char *w = sig == SIGTERM ? "TERM" : sig == SIGABRT ? "ABRT" : "OTHER";
        ssize_t n = write(fd, w, strlen(w));
        (void)n;
        close(fd);
    }
    if (g_holdTerm && sig == SIGTERM) return;
    unlink(g_pidFile);
    _exit(0);
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return 2;
    static const char kConfigArg[] = "config_file=";
    if (strncmp(argv[1], kConfigArg, sizeof kConfigArg - 1) == 0) {
        std::string cfg = argv[1] + sizeof kConfigArg - 1;
        size_t slash = cfg.rfind('/');
        std::string dir = slash == std::string::npos ? "." : cfg.substr(0, slash);
        snprintf(g_pidFile, sizeof g_pidFile, "%s/marlpostmon.pid", dir.c_str());
    } else {
        snprintf(g_pidFile, sizeof g_pidFile, "%s", argv[1]);
    }
    snprintf(g_signalFile, sizeof g_signalFile, "%s.signal", g_pidFile);
    g_holdTerm = argc > 2 && strcmp(argv[2], "hold") == 0;
    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
        close(ready[1]);
        char c = 0;
        return read(ready[0], &c, 1) == 1 ? 0 : 1;
    }
    close(ready[0]);
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
    std::string text = std::to_string(getpid()) + "\n";
    FILE *f = fopen(g_pidFile, "w");
    if (!f) return 1;
    fputs(text.c_str(), f);
    fclose(f);
    ssize_t n = write(ready[1], "x", 1);
    (void)n;
    close(ready[1]);
    for (;;) pause();
}
