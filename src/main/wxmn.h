// Process core of the cache server: start-up, command line, daemonising,
// the ordered start and clean-up of every subsystem, the two threads that
// run the started server, the pid file, and the one exit function.
#ifndef WXMN_H
#define WXMN_H

#include <cstdint>

// Version texts shown by the banner and by -V.
extern const char vv_Application[];
extern const char vv_Version[];
extern const char vv_Notice[];
extern const char wxmnBuildVersion[];
extern char *vv_SpecialMessage;

// Trace handle of the fiber layer (trace component "fiber").
extern void *wxmnFiberTrace;

// The start-status pipe (read end, write end).
extern int anChildPipe[2];

// Process entry; never returns.
[[noreturn]] int wxmnMain(int argc, char **argv, char **envp);

int  CmdLine_ParseToken(int argc, char **argv, char optChar, char letter);
int  CmdLine_Parse(int argc, char **argv, char optChar);
void CmdLine_Cleanup(void);
int  wxmnLoadFilesFromInstanceHome(void);
void getVersion(void);
void printVersion(void);
int  Shared_NLS_MsgFile_Init(void);
int  x_GoIntoBackground(void);
int  Shared_Init(void);
int  HTTP_Init_x(void);
void Shared_CleanUp(void);
struct wxtdThreadT;
int  Main_ServiceThread(wxtdThreadT *thread);
int  Main_FiberCtrlThread(wxtdThreadT *thread);

// Ends the process with the code; a non-zero code is recorded in the event
// log with the source file and line (once, also when re-entered).
[[noreturn]] void QuenvarExit(int code, const char *file, int line);

// Pid file of the server: "<pid> <first client port>\n", then one line per
// registered thread.
void CFG_SetServerPidFile(const char *path);
void CFG_RemoveServerPidFile(const char *path);

// Built-in documents preloaded at start.
// INCOMPLETE: nothing is preloaded until the cache store exists.
int  wxfspreseed_Load(void);

// Process-manager integration (-KRAV).
// INCOMPLETE: the notification client is not connected yet.
void wxmnkravInitPhase1(void);
void wxmnkravInitPhase2(void);
void wxmnkravTerminate(void);

#endif
