// Secure caching: protected repository content cached per user and group.
// INCOMPLETE: the Base64 decoder, the reference checks and the ancestor
// path walk are built; the authentication and user-group tables are not,
// so no credentials are ever known valid, no entry is found or stored,
// and no access list grants a cached document: every protected request
// goes to its repository, which decides.  The tables, the manager fibers,
// the documents' reference records and the evaluation grow here in place.
#ifndef WXSC_H
#define WXSC_H

#include <cstdint>

#include "string/wxstr.h"

struct wxcaDocT;
struct wxfeCtxT;
struct wxhtauT;
struct wxscAuthEntryT;
struct wxscUGEntryT;
struct QuenStr;

// 0 when secure caching started (or is not used); non-zero fails the start.
int wxscInitAuthModule(void);

// Standard Base64 of the NUL-terminated text into out: the text's length
// must be a multiple of 4, '=' may pad only the last group (one or two);
// out needs 3 bytes for every 4 characters and one for the NUL written
// after the output.  The decoded length, or -1 for a bad length or
// character (out is then unspecified).  An empty text gives 0.
int wxscBase64Decode(const char *in, char *out);

// The access decision for a cached protected document and a user:
// WXSTATUS_SC_ACLEVAL_GRANT (3077), WXSTATUS_SC_ACLEVAL_DENY (3078), or a
// code of 3074-3076 and 3079-3081 when it cannot decide and the request
// goes to the repository.  Without the user-group table no user is
// known: 3081 for a missing or empty name, else 3079; never 3077.
int wxscEvaluateACLs(wxcaDocT *doc, const char *user);

// 1 when the request's credentials are known valid, with the table entry
// in *entry; 0 (entry null) when they are not.  Always 0 for now.
int wxscIsUserValidInAuthenticationTable(const wxhtauT *auth, wxscAuthEntryT **entry);
// The table key of a request's credentials; null while there is no table
// (the lookup of a null key finds nothing).
QuenStr *wxscComposeAuthKeyFromHeader(const wxhtauT *auth);
// The entry of a key, or null.
wxscAuthEntryT *wxscLookupAuthTableEntry(const QuenStr *key);
// Inserts or updates an entry: the entry, *outcome 3082 inserted or 3083
// updated.  Stores nothing for now: null and WXSTATUS_SC_ERROR.
wxscAuthEntryT *wxscInsertAuthTableEntry(const QuenStr *key, const wxhtauT *auth, int *outcome);
// 1 when the entry has expired (a null entry has).
int  wxscHasAuthEntryExpired(const wxscAuthEntryT *entry);
// Stores the current user in the entry.
void wxscUpdatePrincipalInAuthTable(wxscAuthEntryT *entry, const char *user);
// The user-group entry of a user, or null.
wxscUGEntryT *wxscLookupPrincipalInUserGroupTable(const char *user);
// Inserts a user-group entry; null when none was made.
wxscUGEntryT *wxscInsertPrincipalInUserGroupTable(const char *user, uint32_t isGroup, void *groups);
// 1 when a user-group entry is stale or has no usable password verifier
// (a null entry is stale).
int  wxscHasPVExpired(const wxscUGEntryT *entry);
// Starts the secure-caching manager fiber (mode 0 user, 1 document, 2
// both): 1 started, 0 not.  Not started for now.
int  wxscmStartMgrFiber(uint32_t mode, wxcaDocT *doc, wxscAuthEntryT *entry, wxfeCtxT *feCtx);

// 1 when the value (leading white space skipped) starts with "http://"
// and has at least one more character; any other value, a missing or an
// empty one is not an acceptable access-list reference.
int wxscValidateHref(const char *value);
// The number of '/' in the path, its last character not counted; 0 for
// a path of one character or none.
uint32_t wxscCalculateExpectedNumOfAncestors(const wxtx *path);
// For each reference of the comma- or blank-separated list, cuts the path
// (in place: its length shrinks) to its parent collection: everything
// from its last '/' on goes; when that '/' is its first character, or
// there is none, the first character alone stays.  Returns the number of
// references.  The references are not kept yet.
uint32_t wxscInsertAncestorHref(wxcaDocT *doc, const char *value, wxtx *path);
// Stores the document's own access-list reference with its path.
void wxscInsertHref(wxcaDocT *doc, const char *href, const wxtx *path);
// Clears the document's ancestor references.
void wxscResetAncestorHrefs(wxcaDocT *doc);
// Sets the document's owner.
void wxscUpdateDocOwner(wxcaDocT *doc, const char *owner);
// Frees the document's access-control elements.
void wxscFreeAclElements(wxcaDocT *doc);

#endif
