// Process core of the cache server: start-up, command line, daemonising,
// the ordered start and clean-up of every subsystem, the two threads that
// run the started server and the pid file; the exit, the version texts
// and the run-time identity are the process module's (process/wxproc.h).
#ifndef WXMN_H
#define WXMN_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "yvo/yvo.h"

// Trace handle of the fiber layer (trace component "fiber").
extern void *wxmnFiberTrace;

// The start-status pipe (read end, write end).
extern int anChildPipe[2];

// Process entry; never returns.
[[noreturn]] int wxmnMain(int argc, char **argv, char **envp);

int  CmdLine_ParseToken(int argc, char **argv, char optChar, char letter);
// An option argument's letter, folded to upper case, and its value: the
// rest of the argument, else the next argument (*i then moves past it),
// else null.
char        wxmnOptionLetter(const char *arg);
const char *wxmnOptionValue(int argc, char **argv, int *i);
int  CmdLine_Parse(int argc, char **argv, char optChar);
void CmdLine_Cleanup(void);
int  wxmnLoadFilesFromInstanceHome(void);
void getVersion(void);
void printVersion(void);
int  Shared_NLS_MsgFile_Init(void);
// Ends a start whose message file could not be loaded, saying which file
// was looked for and, without TAVRIN_HOME, that it is to be set.
[[noreturn]] void wxmnMsgFileMissing(void);
int  x_GoIntoBackground(void);
int  Shared_Init(void);
// Tries each configured origin server once, all at once for at most a
// second; one warning line (standard error and the event log) for each
// that cannot be reached.  The start goes on.
void wxmnWarnUnreachableOrigins(void);
int  HTTP_Init_x(void);
void Shared_CleanUp(void);
struct wxtdThreadT;
int  Main_ServiceThread(wxtdThreadT *thread);
int  Main_FiberCtrlThread(wxtdThreadT *thread);

// Pid file of the server: "<pid> <first client port>\n", then one line per
// registered thread.  The start locks it (and writes the first line) before
// it touches any log; the lock is held until the clean-up removes the file
// or the process ends.  The lock result: taken, held by another running
// server (*runningPid: the pid its file names, 0 when none), or no file
// that could be opened and locked (the start goes on without one).
enum { wxmnPidLockTaken = 0, wxmnPidLockHeld = 1, wxmnPidLockNoFile = 2 };
int  CFG_LockServerPidFile(const char *path, long *runningPid);
// Writes the first line, through the locked descriptor when this process
// holds the file, else by opening the path.
void CFG_SetServerPidFile(const char *path);
// Removes the file unless another running server holds it.
void CFG_RemoveServerPidFile(const char *path);
// Hands the locked pid file to the identity the server will run as, so
// that it can write the file once it no longer is root.
void CFG_GiveServerPidFile(uint32_t uid, uint32_t gid);
// Whether the first line names the first client port after the pid: the
// cache server's does (1, the default); the administration server's pid
// file holds its pid alone (0).
extern int wxmnPidLineHasPort;

// Why the start was refused, for whoever started the server: printed on
// standard error in the foreground, sent after the status word through
// the start-status pipe otherwise.  Empty when there is no such text.
extern char wxmnStartRefusal[1024];

// Built-in documents preloaded at start: the configured error pages, the
// end-user monitoring script and image, the ping page and the
// service-availability page of every site.  1, or 0 when the start must
// fail.
int  wxfspreseed_Load(void);
// Gives back the error pages' bodies that the configuration holds (the
// stop).
void wxfspreseed_Unload(void);
// The host of the built-in monitoring site (its documents' cache keys use
// it with port 5555) and the URIs of the two preloaded pages.
extern const char wxfspreseed_VindlerHost[];
extern const char wxfspreseed_DefaultPingUrl[];
extern const char wxfspreseed_ServiceAvailUrl[];

// Process-manager integration (-KRAV).
// Phase 1 (before the identity switch) builds the integration context and
// the registration and initialises the notification client, starting the
// integrator at once when it must run before the switch; phase 2 (after
// the switch) starts it otherwise.  Phase 1 returns 1; a second call is an
// internal error.
int  wxmnkravInitPhase1(void);
void wxmnkravInitPhase2(void);
void wxmnkravTerminate(void);
// 1 when the integrator must start before the identity switch.
int  wxmnkravInitEarly_x(void);

struct wxmmCtx;
// A zeroed registration record of size bytes in a new memory context of
// the given usage (*memCtx), the caller's own numbering; null, after an
// assertion, when the process has one already (existing).
void *wxmnkravNewRecord(const void *existing, uint32_t usage, int32_t size, wxmmCtx **memCtx);
// The integration context, one per process (null before phase 1).
struct wxmnkravCtxT {
    wxmmCtx *pMemCtx;            // Lifetime
    uint32_t pingOn;             // the manager is to ping the server
    uint32_t pingHttps;
    char     pingInterval[32];   // "0" when pings are off
    char     pingTimeout[32];
    char     pingThreshold[32];
    char    *pingHost;
    char    *pingPort;
    char    *pingAddr;
    kravRegistration registration;   // handed to the integrator
    uint32_t earlyStart;
};
extern wxmnkravCtxT *pwxmnkrav_ctx;
extern const char wxmnkrav_componentName[];
extern const char wxmnkrav_mod_segment[];
// The report callback: writes the listeners and the ping settings into the
// manager's request.
int  wxmnkravYVOCallback_x(kravRequest *request, void *arg, void *registration);

#endif
