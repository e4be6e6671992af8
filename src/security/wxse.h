// Security: administrator and invalidator credentials, client address
// checks, the identity switch and single sign-on.
// INCOMPLETE: only the start-up and shut-down steps exist; the checks and
// the single-sign-on caches grow here in place.
#ifndef WXSE_H
#define WXSE_H

// 1 when single sign-on started (or is not configured), 0 ends the start.
int  wxssoInit(void);
// Stops single sign-on.
void wxssoTerm(void);
// Resolves this host's own addresses for the subnet checks; failures are
// reported and the start goes on.
void Security_Init(void);

#endif
