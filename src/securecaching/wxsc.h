// Secure caching: protected repository content cached per user and group.
// The authentication table (credentials the repository accepted, keyed
// by a keyed hash of the credential token, with the principal it named),
// the user-group table (principals, their memberships and verifiers,
// both expiring like the authentication entries), the manager and
// fetcher fibers that fetch memberships and access lists from the
// repository, the reader of its multistatus replies, the documents'
// access-list references and the access decision.  Whatever the cache
// does not know for sure, the repository decides.
//
// Results: the tables' insertions, the access-list lookup and the access
// decision answer wxscResultT, the WXSTATUS_SC_ codes of the status table.
// Every other int answer has one of two forms, said at its declaration: a
// question (is, has, started, removed) answers 1 for yes and 0 for no; a
// step (the start, a set-up, an update) answers 0 for done and -1 (at the
// start any non-zero) when refused.  Counts answer the count, or -1 where
// the declaration says so.
#ifndef WXSC_H
#define WXSC_H

#include <cstdint>

#include "string/wxstr.h"

struct wxcaDocT;
struct wxfeCtxT;
struct wxhtauT;
struct wxmmCtx;
struct wxscAuthEntryT;
struct wxscPrincipalT;
struct QuenStr;

// The outcome codes of the tables and the access decision (the
// WXSTATUS_SC_ names of the status table).
using wxscResultT = int;

// ---------------------------------------------------------------------------
// Start, tables and lifetimes

// 0 when secure caching started (or is not used: no HTTP-BASIC site);
// non-zero fails the start.
int  wxscInitAuthModule(void);
void wxscExitAuthModule(void);
// Makes both tables with the given bucket counts and the lifetime of
// authentication entries, memberships and principals (seconds).  A count
// of 0 cannot hold anything and is refused: -1, nothing made.  0 done.
int  wxscStartTables(uint32_t authSize, uint32_t ugSize, int64_t lifetime);
// Bucket counts (0 while secure caching is off).
int32_t wxscGetAuthTableSize(void);
int32_t wxscGetUserGroupTableSize(void);
// Entries in the tables.
int32_t wxscGetAuthTableCount(void);
int32_t wxscGetUserGroupTableCount(void);
// The clock of the tables' lifetimes, seconds (wxdtGetTime unless a test
// sets another).
extern int64_t (*wxscNow)(void);

// The table key of a request's credentials: the hexadecimal HMAC-SHA-256,
// under a key drawn at start, of the Basic token or of Digest's
// username:realm:nonce; the token itself is never kept.  The key stays
// valid until the next composition; null without a table or credentials.
QuenStr *wxscComposeAuthKeyFromHeader(const wxhtauT *auth);
// The entry of a key, or null.
wxscAuthEntryT *wxscLookupAuthTableEntry(const QuenStr *key);
// Inserts an entry, or finds it: *outcome 3082 inserted, 3083 an expired
// one renewed, 3084 a current one found.  Null (and 3072) without a
// table or key.
wxscAuthEntryT *wxscInsertAuthTableEntry(const QuenStr *key, const wxhtauT *auth, wxscResultT *outcome);
// 1 when the entry has expired (a null entry has).
int  wxscHasAuthEntryExpired(const wxscAuthEntryT *entry);
// Stores the principal the repository named for the entry's credentials.
void wxscUpdatePrincipalInAuthTable(wxscAuthEntryT *entry, const char *user);
// A NUL-terminated copy of the entry's principal in ctx, or null.
char *wxscGetPrincipalStringFromAuthEntry(wxmmCtx *ctx, const wxscAuthEntryT *entry);
// 1 while a fetch of the entry's authentication data runs; its setter.
int  wxscAuthEntryInFetch(const wxscAuthEntryT *entry);
void wxscSetAuthEntryFetch(wxscAuthEntryT *entry, uint32_t on);
// 1 Basic, 3 Digest.
uint32_t wxscAuthEntryScheme(const wxscAuthEntryT *entry);
// The memory manager's collection: frees entries 600 s past their expiry,
// 1024 buckets a call, never one whose fetch runs.  0.
int  wxscGarbageCollectAuthTableEntries(uint32_t neededSize);

// 1 when the request's credentials are known valid: an unexpired Basic
// entry whose principal is a current user of the user-group table; the
// entry (or null) in *entry.  A Digest credential is never known valid
// here, since its response is not verified: the repository decides.
int  wxscIsUserValidInAuthenticationTable(const wxhtauT *auth, wxscAuthEntryT **entry);
// The check by scheme behind it: Basic accepted, Digest compared (which
// this cache does not do: 0), anything else refused.
int  wxscIsUserValid_helper(const wxhtauT *auth, const wxscAuthEntryT *entry, const wxscPrincipalT *principal);
int  wxscCompareDigestWithRequest(void);
// The memory context in which table keys are composed.
extern wxmmCtx *wxscAuthKeyCtx;

// The user-group entry of a name, or null.
wxscPrincipalT *wxscLookupPrincipalInUserGroupTable(const char *name);
// Inserts a user (isGroup 0) or a group, or finds it: *outcome (may be
// null) 3085 inserted, 3086 a stale one made current again (a user's
// groups counted back), 3087 a current one found.  Null without a table.
wxscPrincipalT *wxscInsertPrincipalInUserGroupTable(const char *name, uint32_t isGroup, wxscResultT *outcome);
// Replaces a user's memberships with the named groups (a repeated group
// kept once; a name of a user is skipped with 14229): the number of
// groups, or -1 for a group entry or a stale one.
int32_t wxscUpdateUserGroupMembershipArray(wxscPrincipalT *user, const char *const *names, int32_t n);
// A user's password verifier: 0 stored or unchanged, -1 stale entry.
int  wxscUpdateUserPasswordVerifier(wxscPrincipalT *user, const char *text);
// -1 not found, 0 already stale, 1 made stale (a user's groups counted
// down, its memberships kept for a later insertion).
int  wxscInvalidateUserGroupEntry(const char *name);
// A user's verifier expiry (seconds; -1 stale entry, else 0), realm (0
// stored or unchanged, -1 stale entry) and the site it was last seen for.
int  wxscUpdateUserPVTimeout(wxscPrincipalT *user, int64_t expiry);
int  wxscUpdateUserRealm(wxscPrincipalT *user, const char *text);
void wxscUpdateUGSiteInfo(wxscPrincipalT *entry, const void *site);
// A group's count of the users whose memberships list it, up or down:
// the new count (a user entry, or a count already 0 going down, is an
// internal error).
int32_t wxscIncreaseGroupRefCount(wxscPrincipalT *group);
int32_t wxscDecreaseGroupRefCount(wxscPrincipalT *group);
// 1 when a user's verifier must be fetched (stale, none, expired, or a
// null entry).
int  wxscHasPVExpired(const wxscPrincipalT *entry);
// Entry facts: group; stale (invalidated, or its memberships older than
// the lifetime); a membership or verifier fetch running; memberships
// known; a group's count of users listing it (-1 for a user).
int  wxscUGIsGroup(const wxscPrincipalT *e);
int  wxscUGIsStale(const wxscPrincipalT *e);
int  wxscUGGroupFetching(const wxscPrincipalT *e);
int  wxscUGVerifierFetching(const wxscPrincipalT *e);
int  wxscUGHasMemberships(const wxscPrincipalT *e);
int32_t wxscUGRefCount(const wxscPrincipalT *e);
void wxscSetUGGroupFetch(wxscPrincipalT *e, uint32_t on);
// Starts the secure-caching manager fiber (mode 0 user, 1 document, 2
// both) for the request of feCtx: the principal's memberships, the
// document's references and their access lists are fetched from the
// repository in the background; the entry's and the document's fetch
// marks are set while it runs, and it holds a reader's pin on the
// document.  1 started, 0 not (nothing is marked).
int  wxscmStartMgrFiber(uint32_t mode, wxcaDocT *doc, wxscAuthEntryT *entry, wxfeCtxT *feCtx);

// ---------------------------------------------------------------------------
// Base64

// Standard Base64 of the NUL-terminated text into out (cap bytes): the
// length must be a multiple of 4, '=' may pad only the last group (one or
// two).  The decoded length, or -1 for a bad length or character, or when
// the bytes and their NUL would not fit in cap (nothing is written past
// cap).  An empty text gives 0.
int wxscBase64Decode(const char *in, char *out, uint32_t cap);
// The NUL-terminated text's Base64 and a NUL into out (cap bytes): the
// number of characters, or -1 when they would not fit.
int wxscBase64Encode(const char *in, char *out, uint32_t cap);
// The alphabet (and the pad) by value, and the value of each alphabet
// character (-1 for any other).
extern const char Base64EncodeTable[66];
extern const int8_t Base64DecodeTable[128];

// ---------------------------------------------------------------------------
// Repository replies

// What a reply was fetched for.
enum : uint32_t {
    wxscFetchVerifier = 0, wxscFetchMemberships = 1, wxscFetchAclHref = 2, wxscFetchAncestorHrefs = 3,
    wxscFetchAllHrefs = 4, wxscFetchAcl = 5
};
// The part of a fetcher that the reply's post-processing reads.
struct wxscfFetcherT {
    uint32_t    kind;
    const char *principal;   // kinds 0 and 1
    wxcaDocT   *doc;         // kinds 2 to 4: the protected document; 5: the ACL document
};
// Token and node counts of the last reply (for tests).
extern int32_t wxscTokenCount;
extern int32_t wxscSyntaxTreeNodeNum;
struct wxscNodeT {
    int32_t     type;
    int32_t     len;
    const char *text;
    int32_t     parent, firstChild, nextSibling;   // -1: none
};
extern wxscNodeT *wxscSyntaxTree;
struct wxscTokenT {
    int32_t     type;
    int32_t     len;
    const char *text;
};
extern wxscTokenT *wxscTokens;
// Builds the lexer's tables; 0, or -1 when memory ran out.
int  wxscInitDavXMLParser(void);
void wxscCleanUpDavXMLParser(void);
// The tokens of text (len bytes): their number, or -1 / -2 on a lexical
// error.  The tokens point into text.
int32_t wxscParserLexicalAnalysis(const char *text, uint32_t len);
// The tree of the last tokens: 0 or more, or a negative syntax code.
int32_t wxscParserBuildSyntaxTree(void);
// The XML of a reply: from "<?xml", "<acl" or "<D:multistatus" (with its
// end tag later) to the end; *len becomes the rest.  Null, *len 0, when
// none is found.
const char *wxscParserGetResponseRange(const char *text, uint32_t *len);
// The first node of the type from start through its subtree and the
// subtrees of its following siblings, or -1.
int32_t wxscLocateSyntaxTreeNode(int32_t start, int32_t type);
// Reads the reply (len bytes) for the fetcher's kind and stores what it
// carries: 0 or more, -1 on any failure (nothing stored).
int32_t wxscResponsePostProcessing(const wxscfFetcherT *f, const char *body, uint32_t len);

// ---------------------------------------------------------------------------
// Access lists

// One entry of a parsed access list.
struct wxscAceT {
    char    *principal;   // null for the all-principals and owner entries
    uint64_t slot;        // user-group slot, or the two markers below
    uint32_t bits;        // 1 read granted, 2 read denied, 4 resolve granted, 8 resolve denied
};
enum : uint64_t { wxscAceAll = 0x40000000, wxscAceOwner = 0x40000001 };
struct wxscParsedAclT {
    int32_t   numEntries;
    wxscAceT *entries;
};
// One access-list reference of a protected document.
struct wxscHrefT {
    char      *href;
    uint64_t   slot;
    char      *resourceURL;
    uint32_t   valid;
    wxscHrefT *next;
};
// Records of access-list references in ctx: composed anew or again in
// an existing record (rec, or null for a new one) with the href and its
// slot (a null href makes an invalid placeholder), with the resource URL
// too (2), the resource URL replaced (0, or -1 when memory ran out), and
// freed.  Null when memory ran out (an existing record keeps its href).
wxscHrefT *wxscComposeHref(wxmmCtx *ctx, wxscHrefT *rec, const char *href);
wxscHrefT *wxscComposeHref2(wxmmCtx *ctx, wxscHrefT *rec, const char *href, const wxtx *path);
int        wxscUpdateHrefResourceURL(wxmmCtx *ctx, wxscHrefT *rec, const wxtx *path);
void       wxscFreeHref(wxscHrefT *rec);
// A principal named by a document (its owner): the name and its slot in
// the user-group table.
struct wxscPrincipalRefT {
    char    *name;
    uint64_t slot;
};
wxscPrincipalRefT       *wxscComposePrincipalRef(wxmmCtx *ctx, wxscPrincipalRefT *ref, const char *name);
void                     wxscFreePrincipalRef(wxscPrincipalRefT *ref);
const wxscPrincipalRefT *wxscGetDocOwner(const wxcaDocT *doc);
// The extra key part of secure caching's own access-list documents.
extern const wxtx WXTX_SC_INTERNAL;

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
// there is none, the first character alone stays.  Records each
// reference after the document's first (a placeholder first when there
// is none), dropping one already recorded.  Returns the number of
// references, dropped ones included.
uint32_t wxscInsertAncestorHref(wxcaDocT *doc, const char *value, wxtx *path);
// Stores the document's own access-list reference with its path.
void wxscInsertHref(wxcaDocT *doc, const char *href, const wxtx *path);
// Clears the document's ancestor references and its ancestors-complete
// mark.
void wxscResetAncestorHrefs(wxcaDocT *doc);
// The ancestors-complete mark: set by whoever recorded every ancestor.
void wxscSetAncestorsComplete(wxcaDocT *doc, uint32_t complete);
int  wxscAncestorsComplete(const wxcaDocT *doc);
// The document's first reference, or null.
wxscHrefT *wxscGetHrefs(const wxcaDocT *doc);
// Sets the document's owner.
void wxscUpdateDocOwner(wxcaDocT *doc, const char *owner);
// The secure-caching fetch mark of a document (its references or, for an
// access-list document, its list being fetched).
void wxscSetDocFetch(wxcaDocT *doc, uint32_t on);
// Stores a parsed access list in an access-list document (the previous
// one freed) and clears its fetch mark.
void wxscSetParsedACL(wxcaDocT *doc, wxscParsedAclT *acl);
// Its parsed access list when its fetch mark is clear, else null.
wxscParsedAclT *wxscGetParsedACL(const wxcaDocT *doc);
// Frees the document's access-control elements.
void wxscFreeAclElements(wxcaDocT *doc);
// The access-list document of a reference (kept by secure caching under
// host, or the reference's own host, and the reference's path): 3073
// fresh, 3074 not there, 3075 expired or without a list, 3076 being
// fetched or no usable reference; the document in *out.
wxscResultT wxscLookupACL(const wxscHrefT *href, const char *host, wxcaDocT **out);
// Removes the access-list entry ("SCINTERNAL") that secure caching keeps
// for a URL, so that no decision uses it any more and the next one
// fetches it again: 1 removed, 0 there was none.  For invalidation.
int  wxscInvalidateAclEntry(const wxtx *host, const wxtx *uri);
// The same for a cached document's host and URI.
int  wxscInvalidateAclEntryOfDocument(const wxcaDocT *doc);

// The access decision for a cached protected document and a principal:
// WXSTATUS_SC_ACLEVAL_GRANT (3077), WXSTATUS_SC_ACLEVAL_DENY (3078), or a
// code of 3074-3076 and 3079-3081 when it cannot decide and the request
// goes to the repository.
wxscResultT wxscEvaluateACLs(wxcaDocT *doc, const char *user);
// One list of the document for a principal, with the checks of the
// principal in front (3079-3081 when it cannot be used), the owner taken
// from the document: 3077 or 3078 otherwise.
wxscResultT wxscEvaluateOneACL(const wxcaDocT *doc, const wxscParsedAclT *acl, const char *user, uint32_t position);
// One parsed list for a principal (its memberships from the user-group
// table), the owner's name (or null), the scheme (1 first applying entry
// decides, 2 any applying deny wins) and the position (1 the resource's
// list: read; 2 an ancestor's: resolve): 3077 or 3078.
wxscResultT wxscParsedAclEvaluation(const wxscParsedAclT *acl, const char *user, const wxscPrincipalT *ug,
                                    const char *owner, uint32_t scheme, uint32_t position);

#endif
