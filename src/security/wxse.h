// Security: administrator and invalidator credentials, client address
// checks, the identity switch and single sign-on.
// INCOMPLETE: only the start-up and shut-down steps exist; the checks and
// the single-sign-on caches grow here in place.
#ifndef WXSE_H
#define WXSE_H

#include <cstdint>

// 1 when single sign-on started (or is not configured), 0 ends the start.
int  wxssoInit(void);
// Stops single sign-on.
void wxssoTerm(void);
// Resolves this host's own addresses for the subnet checks; failures are
// reported and the start goes on.
void Security_Init(void);

// The temporary switch of the effective group and user to the configured
// identity, for opening log files while the server still runs as root.
// Both outputs (either may be null) receive the effective ids as they
// were on entry; nothing changes unless the effective user is root.
// 1 done or nothing to do, 0 failed (reported).
int  wxuxSetEffectiveMarlpostIdentity(uint32_t *prevUid, uint32_t *prevGid);
// Switches back to the ids the first call returned: the user, then the
// group; nothing to do when the saved user is not root.  1 or 0.
int  wxuxSetEffectiveIdentity(uint32_t uid, uint32_t gid);

#endif
