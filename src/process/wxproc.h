// The process's own data that every layer reads: the one exit function,
// the version texts and the run-time identity (the switch to the
// configured group and user, and the names of user and group ids).
#ifndef WXPROC_H
#define WXPROC_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Version texts shown by the banner and by -V, and named in the event
// log's, the access logs' and the traces' headers.
extern const char vv_Application[];
extern const char vv_Version[];
extern const char vv_Notice[];
extern const char wxmnBuildVersion[];
// Up to 255 bytes of VERSION.TXT that the start reads; null when absent.
extern char *vv_SpecialMessage;

// Ends the process with the code; a non-zero code is recorded in the event
// log with the source file and line (once, also when re-entered).
[[noreturn]] void QuenvarExit(int code, const char *file, int line);
// The exit code of a clean stop: 0, or wxmnExitMemoryLeft when the memory
// manager's leak check is on and a context is still open after the
// clean-up (the manager's report then goes to standard error, the event
// log being closed by then).
enum { wxmnExitMemoryLeft = 3 };
int  wxmnStopExitCode(void);

// A daemon's detachment after its fork, both programs' alike: /dev/null on
// standard input and output and a new session; standard error stays, so
// that failure texts reach whoever started the program.  1, or 0 when
// either failed (the caller reports event 9200 and ends).
int  wxprocDetach(void);
// Once a detached server has told its launcher how its start went, the
// caller's standard error is not its to hold either: it goes to /dev/null,
// so that a pipe on the caller's output ends with the launcher.  1, or 0
// when the redirection failed (standard error then stays as it was).
int  wxprocReleaseStandardError(void);

// Switch to the configured user or group: a name (looked up by its first
// 20 characters) or decimal digits; the id is stored in the out-parameter.
// The user switch: 0 switched, 2 not permitted, 4 failed; the group
// switch: 0 switched, 2 not permitted, 3 failed.  The group is switched
// before the user.
int  CFG_SetUserID(const char *name, uint32_t len, uint32_t *uid);
int  CFG_SetGroupID(const char *name, uint32_t len, uint32_t *gid);
// The id a text of decimal digits names: 1, or 0 when it is not one.
int  wxmnIdFromDigits(const char *text, uint32_t *id);
// The name of a user or group id, "-" when the system has none.
void wxmnUserName(uid_t uid, char *out, size_t size);
void wxmnGroupName(gid_t gid, char *out, size_t size);

// The temporary switch of the effective group and user to the configured
// identity (wxproc_effid.cpp), for opening log files while the server
// still runs as root.
// Both outputs (either may be null) receive the effective ids as they
// were on entry; nothing changes unless the effective user is root.
// 1 done or nothing to do, 0 failed (reported).
int  wxuxSetEffectiveMarlpostIdentity(uint32_t *prevUid, uint32_t *prevGid);
// Switches back to the ids the first call returned: the user, then the
// group; nothing to do when the saved user is not root.  1 or 0.
int  wxuxSetEffectiveIdentity(uint32_t uid, uint32_t gid);

#endif
