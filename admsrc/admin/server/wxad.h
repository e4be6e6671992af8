// The administration server process marlposta: start-up, command line and
// main threads; starting and stopping the cache server; process-manager
// registration; and the register of this process's children, which tells
// the MainPoll thread which ended children are its to reap.
#ifndef WXAD_H
#define WXAD_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "main/wxmn.h"
#include "yvo/yvo.h"

struct wxmmCtx;
struct wxtdThreadT;

namespace marlposta {

struct ACGI_SB;

// ---- Start-up, command line and main threads --------------------------

// The daemonising pipe {read end, write end}.
extern int StartStatusPipe[2];
// {argument count, argument vector} of the process.
struct wxadUnixGlobalsT {
    int32_t argc;
    char  **argv;
};
extern wxadUnixGlobalsT gUnixGlobals;
// Set when this process runs the administration interface as a CGI
// process (-G).
extern uint8_t g_CmdCGIProcess;
// In a CGI child only: the Authorization value of the request it answers,
// which its screens present to the cache servers.  It reaches the child
// through the fork, never through the environment that commands the child
// starts would inherit.
extern const char *g_CGIChildAuthorization;
// The launch text of the cache server when the start-up started it.
enum { wxadStartTextSize = 2048 };

// The start status of an administration server that runs while the cache
// server it started did not: its launcher reports both and exits with 1.
enum { wxadStartCacheFailed = 3 };

// 1 in the background process; the launching process exits with the
// started one's status.  0 when the pipe or the fork fails.
int    x_GoIntoBackground(void);
// Writes the start status (and the text, without its NUL, when given) to
// the launcher and closes the pipe.
void   wxadWriteStartStatus(int32_t status, const char *text);
// The one-option test is the cache server's, letter for letter.
using ::CmdLine_ParseToken;
int    CmdLine_Parse(int argc, char **argv, char optChar);
void   CmdLine_Cleanup(void);
int    Shared_Init(void);
void   Shared_CleanUp(void);
int    Report_Init_x(void);
int    HTTP_Init_x(void);
int    SSL_and_Wallet_Init_x(void);
int    SSL_and_Wallet_Cleanup_x(void);
int    Main_PollThread(wxtdThreadT *thread);
int    Main_ServiceThread(wxtdThreadT *thread);
int    wxRegisterThreadPID(int32_t pid, int *appended, int32_t adminMode);
void   AdminServ_CloseAdminPipe(void);
// The integer after the second dot of a kernel release text.  Kept for
// the event log's account of the system; it decides nothing: SIGCHLD
// keeps its default handling on every kernel, since the start and stop
// routines need their children's exit statuses.
int    get_minor_version(const char *release);
int    wxfspreseed_Load(void);
double diff_time(long s1, long us1, long s2, long us2);
// Prints the usage text to standard error.
void   wxadPrintUsage(void);

// ---- Children ----------------------------------------------------------

// Forks under the register's lock.  claimed: the caller receives the exit
// status through wxadChild_Wait; otherwise the MainPoll thread reaps it.
// The child must only call async-signal-safe functions until it execs or
// exits.  The fork's result; -1 also when the register is full.
pid_t wxadChild_Fork(int claimed);
// Waits for a claimed child without a time-out; 1 with its status.
int   wxadChild_Wait(pid_t pid, int *status);
// The same without waiting: 1 with its status once it has ended, else 0.
int   wxadChild_Poll(pid_t pid, int *status);
// Reaps the ended children that no routine waits for (the MainPoll
// thread, once per pass).
void  wxadChild_ReapUnclaimed(void);
// The number of registered children (claimed or not) not yet reaped.
uint32_t wxadChild_Count(void);

// ---- Starting and stopping the cache server ----------------------------

int AdminServ_StartChild(char *text, size_t size);
void AdminServ_KillChild(pid_t pid, int mode);
pid_t AdminServ_ExtractPID(const char *path);
int Aserv_IsQuenvarRunning(pid_t *pid);
int AdminServ_StartCacheServer(char *text, size_t size);
int x_AdminServ_RawStartCacheServer(ACGI_SB *sb);
int AdminServ_StopCacheServer(ACGI_SB *sb, int mode);
int wxadkravctlStart(ACGI_SB *sb);
int wxadkravctlRestart(ACGI_SB *sb);
int wxadkravctlStop(ACGI_SB *sb, int mode);
// 1 when pid names a process that this server may signal as the program
// at path: above 1, not this process, alive, its executable that program
// and its user this server's.
int wxadPidIsProgram(pid_t pid, const char *path);
// The longest wait for the monitor or the cache server to stop, in
// microseconds.
extern uint64_t wxadStopWaitMicros;

// ---- Administration request entry -------------------------------------

struct Params_Serv_HandleConn;
// Request types: the in-server operations and the rest.
enum : int32_t {
    wxadReqStart = 0, wxadReqRawStart = 1, wxadReqStop = 2, wxadReqStopAbort = 3, wxadReqRawStop = 4,
    wxadReqRawStopAbort = 5, wxadReqOther = 6, wxadReqOtherAction = 7, wxadReqInterface = 8, wxadReqChangeType = 9
};
// Admits the client (subnet, then the administrator's credentials),
// answers the in-server operations and hands every other request to a
// CGI child; the connection's next state.
int32_t AdminServ_ProcessOpRequest(Params_Serv_HandleConn *conn);
// The admission alone: 1 when the client's subnet and the administrator's
// credentials are accepted; otherwise 0 with the connection's next state
// (the refusal is drafted).  Every CGI program runs only after it.
int     AdminServ_AdmitRequest(Params_Serv_HandleConn *conn, int32_t *next);
int32_t GetRequestType_x(Params_Serv_HandleConn *conn);

// ---- Process-manager registration --------------------------------------

struct wxmnkravCtxT {
    ::wxmmCtx       *pMemCtx;        // usage Lifetime
    int32_t          pingFlag;       // always 0 here
    char             pingInterval[8];
    kravRegistration *registration;
    int32_t          earlyFlag;
};
extern wxmnkravCtxT *pwxmnkrav_ctx;
int  wxmnkravInitPhase1(void);
void wxmnkravInitPhase2(void);
void wxmnkravTerminate(void);
int  wxmnkravYVOCallback_x(kravRequest *body, void *unused, void *registration);

}  // namespace marlposta

#endif
