// Stand-in for the monitoring service's execution-context wrap strings.
//
// A wrap string carries an execution-context id (ECID) and a request id
// (RID) as "1.<ECID>;<RID>".  The RID of a new wrap string is "0"; a sub-
// request appends ":<n>" to it and a further forwarding increments its
// last part ("0:1" -> "0:2").  Neither the ECID nor the RID holds ';'.
//
// Every string these functions return is allocated by the service and is
// released with vuxysLocalFree; null means none (no such part, or a
// malformed input).
#ifndef QEVAPP_H
#define QEVAPP_H

#include <cstddef>
#include <cstdint>

// A new wrap string for an ECID text (NUL-terminated, not empty, no ';').
char *vuxContextCreateWrapString(const char *ecid);
// The length of the wrap string that vuxContextCreateWrapString makes for
// the ECID text, or 0 when it makes none; vuxContextWriteWrapString writes
// that string, NUL-terminated, into room bytes the caller owns (nothing is
// handed out) and gives its length, or 0 when it does not fit.
size_t vuxContextWrapStringLen(const char *ecid);
size_t vuxContextWriteWrapString(const char *ecid, char *out, size_t room);
// The ECID of a wrap string; null when it has none.
char *vuxContextGetECIDFromWrapString(const char *wrap);
// The RID of a wrap string; null when it has none (nothing after ';').
char *vuxContextGetRIDFromWrapString(const char *wrap);
// A copy of the wrap string whose RID has ":<subRequest>" appended.
char *vuxContextCreateModifiedWrapStringAppendToRID(const char *wrap, uint32_t subRequest);
// A copy of the wrap string whose RID's last part is one higher.
char *vuxContextCreateModifiedWrapStringIncrementRID(const char *wrap);
// Releases a string of the service (null is accepted).
void  vuxysLocalFree(void *p);
// Strings handed out and not yet released (for leak checks).
uint32_t vuxysOutstanding(void);

#endif
