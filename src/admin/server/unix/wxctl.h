// marlpostctl, the operator's control utility: starts the administration
// server or the cache server by replacing itself with it, stops the
// administration server, the auto-restart monitor and the cache server by
// signals named in their pid files, reports what runs, and puts the
// configuration backup back in place.  It meets the servers only through
// pid files, signals and exec, and needs nothing but the C library.
#ifndef WXCTL_H
#define WXCTL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace wxctl {

inline constexpr size_t WXCTL_PATH_MAX = 4096;

// The commands, in the order of the command table and of the usage.
enum wxctlCommand : int {
    WXCTL_CMD_START = 0,
    WXCTL_CMD_STOP,
    WXCTL_CMD_STOPABORT,
    WXCTL_CMD_STATUS,
    WXCTL_CMD_RESTART,
    WXCTL_CMD_STARTCACHE,
    WXCTL_CMD_STOPCACHE,
    WXCTL_CMD_RESTARTCACHE,
    WXCTL_CMD_STARTADM,
    WXCTL_CMD_STOPADM,
    WXCTL_CMD_RESTARTADM,
    WXCTL_CMD_RESET,
    WXCTL_CMD_COUNT,
    WXCTL_CMD_NONE = -1
};

// One row of the command table: its name, whether it was chosen, and the
// argument a started server gets ("" for a command that starts nothing).
struct wxctlArg {
    const char *name;
    int32_t     selected;
    const char *serverArg;
};
extern wxctlArg wxargs[WXCTL_CMD_COUNT];

// Stop modes and the signal each sends.
enum wxctlStopMode : int { WXCTL_STOP_ORDERLY = 0, WXCTL_STOP_ABORT = 1, WXCTL_STOP_KILL = 2 };

// The rows of the process table, in the table's order.
enum wxctlProcess : int { WXCTL_PROC_CACHE = 0, WXCTL_PROC_MONITOR = 1, WXCTL_PROC_ADMIN = 2, WXCTL_PROC_COUNT = 3 };

struct wxctlProcessState {
    int32_t     pid;           // from the pid file, 0 when none was read
    int32_t     pidCount;      // 1 when the pid file was read
    int32_t     running;       // 1 when the pid names this row's live program
    char        pidFile[WXCTL_PATH_MAX + 1];
    const char *displayName;
    const char *pidKey;        // the TWEAKINFO entry that redirects the pid file
    const char *defaultPidFile;
    const char *program;       // the program's file name under the home's bin/
};
extern wxctlProcessState s_processState[WXCTL_PROC_COUNT];

// What the command line asked for.
struct wxctlOptions {
    int   command;             // wxctlCommand, WXCTL_CMD_NONE when none
    int   stopMode;            // wxctlStopMode
    int   krav;                // 1 when the process manager runs the utility ("-krav")
    int   passedCount;         // arguments after the command (passed on under "-krav")
    char **passed;
};

// Results of parseArgs.
enum wxctlParse : int { WXCTL_PARSE_OK = 0, WXCTL_PARSE_USAGE = 1, WXCTL_PARSE_INVALID = 2 };

extern const char WXCTL_KRAV_WARNING[];

// Parses the command line into *opt; on a usage error prints the message
// and the usage on standard error and returns WXCTL_PARSE_USAGE or
// WXCTL_PARSE_INVALID (the caller exits 1).
int parseArgs(int argc, char **argv, wxctlOptions *opt);
// Prints the usage on standard error.
void wxctlUsage(const char *prog);

// Fills the fixed columns of the process table.
void wxctlInitProcessTable(void);
// Prints the warning when the process manager's configuration file exists.
void x_CheckForKRAV(void);

// The configuration directory of an instance installation, of the product
// home, and the directory of the pid files; NULL when it cannot be formed.
const char *GetInstanceConfigDir(void);
const char *GetMarlpostAdminHome(void);
const char *GetInstanceTempDir(void);
// The configuration directory in use (instance, else home), NULL when none.
const char *wxctlConfigDir(void);

// Opens the configuration file for reading; 0 after printing why not.
int OpenAdminFiles(void);
// The open configuration file and its path.
FILE *wxctlConfigFile(void);
const char *wxctlConfigPath(void);

// Reads the pid files named by the configuration text (may be NULL).
// 0 after printing why when a pid file path is too long.
int GetProcessPids(const char *configText);
// The pid-file path a configuration text gives a pid key: 1 with the path
// in out, 0 when the text redirects nothing, -1 when the path does not fit.
int wxctlTweakPidPath(const char *text, const char *key, char *out, size_t cap);
// The first decimal number of a text, 0 when there is none.
int32_t wxctlFirstNumber(const char *text, size_t len);
// Whether pid is a live process of the program at programPath that the
// caller may signal (its own user or the service user serviceUid).
int wxctlIsOurProcess(pid_t pid, const char *programPath, uid_t serviceUid);

// Files.
FILE *OpenFile(const char *path, const char *mode);
long GetFileSize(FILE *f);
// The whole file in a NUL-terminated buffer of malloc, its length in *len;
// NULL when it cannot be read.
char *ReadFile(FILE *f, size_t *len);
// Writes the whole text; 0 when it wrote less.
int WriteFile(FILE *f, const char *text, size_t len);

// Puts the backup in place of the live configuration; 0 on failure.
int ResetConfigFile(void);

// Sends the signal to a row and says so; 1 when a signal was sent.
int StopProcess(int row, int sig);
// Signals the administration server and/or the monitor and cache server,
// waiting when asked; 0 when a wait ran out.
int x_StopProcesses(int admin, int cache, int wait, int mode);

// The whole run; the exit status (a start does not return).
int wxctlMain(int argc, char **argv);

}  // namespace wxctl

#endif
