// Starting and probing the watchdog program.
#include "wxadws.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"

int AdminServ_StartWatchdog(void)
{
    const char *prog = Env_GetQuenvarWatchdogPath();
    struct stat st;
    if (!prog || stat(prog, &st) != 0) {
        wxlgReport_Inform(11810, wxlgModAdmin, wxlgSevAlert, prog ? prog : "");
        return 0;
    }
    char arg[2048];
    snprintf(arg, sizeof arg, "config_file=%s", g_ServPrefs.configPath ? g_ServPrefs.configPath : "");
    pid_t pid = fork();
    if (pid < 0) {
        wxlgReport_Inform(11811, wxlgModAdmin, wxlgSevAlert);
        return 0;
    }
    if (pid == 0) {
        for (int fd = 0; fd < 20; ++fd) close(fd);
        // The program starts with no signal blocked: the server blocks its stop
        // signals in the main thread, and a blocked mask survives exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char *const argv[] = {const_cast<char *>(prog), arg, nullptr};
        execv(prog, argv);
        _exit(1);
    }
    // Wait for exactly this child: the server may have others.
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        wxlgReport_Inform(11812, wxlgModAdmin, wxlgSevAlert);
        return 0;
    }
    return 1;
}

int AdminServ_ExtractWatchdogPID(void)
{
    if (!globalCfg.watchdogPidPath[0]) return 0;
    FILE *fp = fopen(globalCfg.watchdogPidPath, "r");
    if (!fp) return 0;
    int pid = 0;
    if (fscanf(fp, "%d", &pid) != 1) pid = 0;
    fclose(fp);
    return pid;
}

int AdminServ_IsWatchdogRunning(void)
{
    int pid = AdminServ_ExtractWatchdogPID();
    return pid > 0 && kill(pid, 0) == 0 ? 1 : 0;
}

int AdminServ_StopWatchdog(int pid) { return kill(pid, SIGTERM); }
