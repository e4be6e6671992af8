// The cache server's start of the auto-restart monitor (watchdog).
#ifndef WXADWS_H
#define WXADWS_H

// 1 when the watchdog program was started and its first process ended
// with status 0, else 0.
int AdminServ_StartWatchdog(void);
// 1 when the watchdog pid file names a live process.
int AdminServ_IsWatchdogRunning(void);
// The first number of the watchdog pid file, 0 when there is none.
int AdminServ_ExtractWatchdogPID(void);
// Sends SIGTERM to the pid; the result of kill.
int AdminServ_StopWatchdog(int pid);

#endif
