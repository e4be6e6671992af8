// Audit, roll-over fiber and I/O logger hooks.
// INCOMPLETE: auditing is not configured yet, so events are accepted and
// dropped; the roll-over fiber and the I/O logger are not started.
#include "wxlg.h"

int  wxlgAuditInit(void) { return 0; }
void wxlgAuditRept(int, int, int, const char *) {}
void wxlgAuditTerm(void) {}
void wxlgStartRollOverFiber(void) {}
void wxlgIOLogStartup(void) {}
void wxlgIOLogShutdown(void) {}
