// The authentication and user-group tables: what the repository told the
// cache about credentials and principals, each with a lifetime, so that a
// revoked membership or password stops counting once it has passed.
#include "wxsc.h"
#include "wxsc_int.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
constexpr uint32_t kKeyHex = 64;          // hexadecimal HMAC-SHA-256
constexpr int64_t kGraceSeconds = 600;    // kept this long past expiry
// One call of the collector visits at most this many buckets and the next goes on from x_GcCursor.
// With 4096 buckets, four calls cover the table and the fifth only sets the cursor back to 0.
constexpr uint32_t kGcBucketsPerCall = 1024;
constexpr int kLogCut = 255;
}  // namespace

// One credential, chained in its bucket. The entry and its principal string come from the table's
// own context, so they go either one by one in the collector or all at once in x_FreeTable.
struct wxscAuthEntryT {
    char            key[kKeyHex + 1];
    uint32_t        scheme;       // 1 Basic, 3 Digest
    // The bucket index, not the full hash. It stays right because a table keeps its size from
    // start to exit.
    uint64_t        slot;
    // Null until wxscUpdatePrincipalInAuthTable has stored a name; until then the credential is
    // not known valid.
    char           *principal;
    uint32_t        fetch;        // a manager fetches its authentication data
    int64_t         expiry;       // seconds
    wxscAuthEntryT *next;
};

// One record type for users and groups. Entries are never unlinked singly, only freed with the
// whole table, so the group pointers in a memberships array hold as long as the table does.
struct wxscPrincipalT {
    char           *name;
    uint64_t        slot;
    uint32_t        isGroup;
    // Set by wxscInvalidateUserGroupEntry. While it is set, a user's groups are not counted for
    // that user, although the memberships array is kept.
    uint32_t        stale;
    const void     *site;         // the site the principal was last seen for
    char           *realm;        // user
    int32_t         refCount;     // group: users whose memberships list it
    char           *verifier;     // user
    int64_t         pvExpiry;     // user: seconds; 0 until a verifier is stored
    uint32_t        pvFetch;
    uint32_t        groupFetch;
    // The array belongs to the user, the groups it points to do not. An array holding only the
    // terminator means known to be in no group, which differs from null.
    wxscPrincipalT  **memberships;  // user: null-terminated, null until known
    int64_t         membershipExpiry;
    wxscPrincipalT   *next;
};

namespace {
// A size of 0 means there is no table; lookups and inserts test it before they touch buckets or
// divide by it.
struct x_TableT {
    uint32_t  size;
    int32_t   count;
    wxmmCtx  *ctx;
    void    **buckets;
};
x_TableT authHashTable;
x_TableT userGroupHashTable;
// The lifetime of memberships and verifiers. Authentication entries take theirs from the site of
// the request instead.
int64_t  x_Lifetime = 1200;
uint32_t x_GcCursor = 0;
// The HMAC key of the table keys, drawn anew by each wxscStartTables, so the table holds keyed
// digests and not the credentials themselves.
uint8_t  x_HashKey[32];

// The key composed last (wxscComposeAuthKeyFromHeader's result): a
// text with room for the key itself, which takes more only from the
// keys' own memory context.
struct {
    // There is one static block, so each composed key overwrites the one before. Use or copy a key
    // before composing the next.
    QuenStr s;
    char    room[128 - sizeof(QuenStr)];
} x_KeyBlock;

int64_t x_DefaultNow(void) { return wxdtGetTime(); }

// Mixes in one byte at a time by exclusive or and then a multiplication that wraps at 64 bits, so
// the order of the bytes counts. The cast to uint8_t keeps bytes from 0x80 up from being
// sign-extended, which would make the hash depend on the platform's char.
uint64_t x_NameHash(const char *s, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(s[i])) * 1099511628211ull;
    return h;
}

char *x_Dup(wxmmCtx *ctx, const char *s)
{
    const size_t n = strlen(s);
    char *d = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (d) memcpy(d, s, n + 1);
    return d;
}

// Buckets, entries and strings all come from the table's context, so freeing it releases them
// together. Clearing the record afterwards makes size 0, so later lookups miss and a second call
// does nothing.
void x_FreeTable(x_TableT *t)
{
    if (t->ctx) wxmmFreeCtxF(t->ctx, 0, WXMM_COMMENT);
    *t = x_TableT{};
}

// On failure the context may already exist while size is still 0. The caller has to pass the table
// to x_FreeTable, as wxscStartTables does.
int x_MakeTable(x_TableT *t, uint32_t size)
{
    t->ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    if (!t->ctx) return -1;
    t->buckets = static_cast<void **>(wxmmMallocF(t->ctx, static_cast<int32_t>(size * sizeof(void *)),
                                                  &initValZero_wxmmg, WXMM_COMMENT));
    if (!t->buckets) return -1;
    t->size = size;
    t->count = 0;
    return 0;
}

// Judges only and does not set the stale mark. With a membershipExpiry of 1000 a user is still
// current at 1000 and stale from 1001. Groups do not age, nor do users whose memberships are not
// known yet.
int x_IsStale(const wxscPrincipalT *e, int64_t now)
{
    if (e->stale) return 1;
    // Memberships older than the lifetime count as unknown: the
    // repository may have revoked them.
    return !e->isGroup && e->memberships && now > e->membershipExpiry;
}

// Only the sign of delta counts: each listed group goes up or down by one. As the array lists a
// group once, a user adds at most one to its count.
void x_CountGroups(wxscPrincipalT *user, int32_t delta)
{
    if (!user->memberships) return;
    for (wxscPrincipalT **g = user->memberships; *g; ++g) {
        if (delta > 0) wxscIncreaseGroupRefCount(*g);
        else wxscDecreaseGroupRefCount(*g);
    }
}

// Accepts a key of exactly 64 characters, so the fixed-length memcmp and the hash over kKeyHex
// bytes read nothing undefined.
int x_KeyText(const QuenStr *key, char out[kKeyHex + 1])
{
    if (!key || QuenStr_Length(key) != static_cast<int32_t>(kKeyHex)) return 0;
    return QuenStr_CopyToBuffer(out, key, kKeyHex + 1) == static_cast<int32_t>(kKeyHex);
}
}  // namespace

// The clock behind every lifetime test and expiry here. It is a pointer, so another clock can be
// put in its place.
int64_t (*wxscNow)(void) = x_DefaultNow;
wxmmCtx *wxscAuthKeyCtx = nullptr;

// Returns the new count, or -1 after an assertion when the entry is null or a user.
int32_t wxscIncreaseGroupRefCount(wxscPrincipalT *group)
{
    if (!group || !group->isGroup) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return -1;
    }
    return ++group->refCount;
}

// The count never goes below zero: at 0 the call asserts and returns the count unchanged, which
// shows that an increase and a decrease did not pair up.
int32_t wxscDecreaseGroupRefCount(wxscPrincipalT *group)
{
    if (!group || !group->isGroup || group->refCount < 1) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, group ? group->refCount : -1, wxdgasrtEnd);
        return group ? group->refCount : -1;
    }
    return --group->refCount;
}

// Starts over with two empty tables or with none: any failure undoes the parts already made.
// Whatever was in the tables before the call is lost even then.
int wxscStartTables(uint32_t authSize, uint32_t ugSize, int64_t lifetime)
{
    // Slots are taken modulo the bucket count.
    if (authSize == 0 || ugSize == 0) return -1;
    // The old entries must go, since the new HMAC key drawn below would give the same credentials
    // other table keys.
    x_FreeTable(&authHashTable);
    x_FreeTable(&userGroupHashTable);
    if (wxscAuthKeyCtx) wxmmFreeCtxF(wxscAuthKeyCtx, 0, WXMM_COMMENT);
    wxscAuthKeyCtx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    if (!wxscAuthKeyCtx || x_MakeTable(&authHashTable, authSize) != 0 ||
        x_MakeTable(&userGroupHashTable, ugSize) != 0 || RAND_bytes(x_HashKey, sizeof x_HashKey) != 1) {
        // Either table may be half made or not begun here; x_FreeTable goes by the context alone
        // and takes both.
        x_FreeTable(&authHashTable);
        x_FreeTable(&userGroupHashTable);
        if (wxscAuthKeyCtx) wxmmFreeCtxF(wxscAuthKeyCtx, 0, WXMM_COMMENT);
        wxscAuthKeyCtx = nullptr;
        return -1;
    }
    x_Lifetime = lifetime > 0 ? lifetime : 1200;
    x_GcCursor = 0;
    return 0;
}

// Also runs after a failed wxscInitDavXMLParser, which has cleaned up by then; the parser's
// clean-up therefore has to bear a second call.
void wxscExitAuthModule(void)
{
    x_FreeTable(&authHashTable);
    x_FreeTable(&userGroupHashTable);
    if (wxscAuthKeyCtx) wxmmFreeCtxF(wxscAuthKeyCtx, 0, WXMM_COMMENT);
    wxscAuthKeyCtx = nullptr;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is not
    // read again.
    OPENSSL_cleanse(x_HashKey, sizeof x_HashKey);
    wxscCleanUpDavXMLParser();
    wxscAclDocsFree();
}

int32_t wxscGetAuthTableSize(void) { return static_cast<int32_t>(authHashTable.size); }
int32_t wxscGetUserGroupTableSize(void) { return static_cast<int32_t>(userGroupHashTable.size); }
int32_t wxscGetAuthTableCount(void) { return authHashTable.count; }
int32_t wxscGetUserGroupTableCount(void) { return userGroupHashTable.count; }

// ---- authentication table -----------------------------------------------------

QuenStr *wxscComposeAuthKeyFromHeader(const wxhtauT *auth)
{
    // Without a table there is no HMAC key drawn either, so no key is composed. Lookup and insert
    // both take the null as a miss.
    if (!auth || !authHashTable.size) return nullptr;
    // The Basic token, or Digest's username:realm:nonce.
    char user[256];
    const uint8_t *parts[5];
    size_t lens[5];
    uint32_t n = 0;
    if (auth->scheme == 3) {
        wxhtauGetUsername(auth, user, sizeof user);
        static const char kColon = ':';
        // The comma sequences the two assignments: parts[n] is set first, then lens[n++] moves on,
        // so both arrays are filled at the same index.
        parts[n] = reinterpret_cast<const uint8_t *>(user), lens[n++] = strlen(user);
        parts[n] = reinterpret_cast<const uint8_t *>(&kColon), lens[n++] = 1;
        // A missing realm or nonce counts as length 0 and is skipped by the update loop, while the
        // colons around it still go into the digest.
        parts[n] = reinterpret_cast<const uint8_t *>(auth->realm.ptr), lens[n++] = auth->realm.ptr ? auth->realm.len : 0;
        parts[n] = reinterpret_cast<const uint8_t *>(&kColon), lens[n++] = 1;
        parts[n] = reinterpret_cast<const uint8_t *>(auth->nonce.ptr), lens[n++] = auth->nonce.ptr ? auth->nonce.len : 0;
    } else {
        if (!auth->credentials.ptr || !auth->credentials.len) return nullptr;
        parts[n] = reinterpret_cast<const uint8_t *>(auth->credentials.ptr), lens[n++] = auth->credentials.len;
    }
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *h = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0), OSSL_PARAM_construct_end()};
    // From here a failure only clears ok, so that the frees and the wiping of user below run on
    // every path.
    int ok = h && EVP_MAC_init(h, x_HashKey, sizeof x_HashKey, params) == 1;
    for (uint32_t i = 0; ok && i < n; ++i)
        if (lens[i]) ok = EVP_MAC_update(h, parts[i], lens[i]) == 1;
    unsigned char tag[EVP_MAX_MD_SIZE];
    size_t tagLen = 0;
    // Anything but a 32-byte tag is refused, as the loop below reads exactly kKeyHex / 2 bytes of
    // it.
    ok = ok && EVP_MAC_final(h, tag, &tagLen, sizeof tag) == 1 && tagLen == kKeyHex / 2;
    EVP_MAC_CTX_free(h);
    EVP_MAC_free(mac);
    OPENSSL_cleanse(user, sizeof user);
    if (!ok) return nullptr;
    char hex[kKeyHex + 1];
    // High nibble first: a byte 0x3a at index 0 puts the digit for 3 in hex[0] and the digit for
    // 10 in hex[1].
    for (uint32_t i = 0; i < kKeyHex / 2; ++i) {
        hex[2 * i] = Util_NibbleToChar(tag[i] >> 4);
        hex[2 * i + 1] = Util_NibbleToChar(tag[i] & 0xf);
    }
    hex[kKeyHex] = '\0';
    QuenStr_Init(wxscAuthKeyCtx, &x_KeyBlock.s, sizeof x_KeyBlock);
    QuenStr_CopyFromBuffer(&x_KeyBlock.s, hex);
    return &x_KeyBlock.s;
}

// Finds expired entries too, which lets an insert renew them. Callers that need a live one ask
// wxscHasAuthEntryExpired.
wxscAuthEntryT *wxscLookupAuthTableEntry(const QuenStr *key)
{
    char text[kKeyHex + 1];
    if (!authHashTable.size || !x_KeyText(key, text)) return nullptr;
    const uint64_t slot = x_NameHash(text, kKeyHex) % authHashTable.size;
    for (auto *e = static_cast<wxscAuthEntryT *>(authHashTable.buckets[slot]); e; e = e->next)
        if (e->slot == slot && memcmp(e->key, text, kKeyHex) == 0) return e;
    return nullptr;
}

wxscAuthEntryT *wxscInsertAuthTableEntry(const QuenStr *key, const wxhtauT *auth, wxscResultT *outcome)
{
    wxscResultT dummy = 0;
    if (!outcome) outcome = &dummy;
    *outcome = WXSTATUS_SC_ERROR;
    char text[kKeyHex + 1];
    if (!authHashTable.size || !auth || !x_KeyText(key, text)) return nullptr;
    const auto *site = static_cast<const XMLCfg_SiteCfgT *>(auth->site);
    // A site without a session time, or a request without a site, gets 1200 seconds.
    const int64_t lifetime = site && site->aclSessionExpirationTime ? static_cast<int64_t>(site->aclSessionExpirationTime)
                                                                     : 1200;
    const int64_t now = wxscNow();
    if (wxscAuthEntryT *e = wxscLookupAuthTableEntry(key)) {
        // Expired but not yet collected: the entry is renewed in place. Inserted at 1000 with 1200
        // seconds it expires at 2200; an insert at 2500 moves that to 3700. A live entry keeps its
        // expiry, so repeated requests do not prolong it.
        if (wxscHasAuthEntryExpired(e)) {
            e->expiry = now + lifetime;
            *outcome = WXSTATUS_SC_AUTHENTRY_UPDATED;
        } else {
            *outcome = WXSTATUS_SC_AUTHENTRY_DUPLICATE;
        }
        return e;
    }
    auto *e = static_cast<wxscAuthEntryT *>(
        wxmmMallocF(authHashTable.ctx, static_cast<int32_t>(sizeof(wxscAuthEntryT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!e) return nullptr;
    memcpy(e->key, text, sizeof e->key);
    e->slot = x_NameHash(text, kKeyHex) % authHashTable.size;
    e->scheme = auth->scheme == 3 ? 3 : 1;
    e->expiry = now + lifetime;
    // Linked at the head of its bucket only once all fields are set.
    e->next = static_cast<wxscAuthEntryT *>(authHashTable.buckets[e->slot]);
    authHashTable.buckets[e->slot] = e;
    ++authHashTable.count;
    *outcome = WXSTATUS_SC_AUTHENTRY_INSERTED;
    return e;
}

// Null counts as expired. An entry is still live in the very second of its expiry.
int wxscHasAuthEntryExpired(const wxscAuthEntryT *entry) { return !entry || entry->expiry < wxscNow(); }

void wxscUpdatePrincipalInAuthTable(wxscAuthEntryT *entry, const char *user)
{
    if (!entry || !user) return;
    if (entry->principal && strcmp(entry->principal, user) == 0) return;
    if (entry->principal) wxmmFreeF(entry->principal, WXMM_COMMENT);
    // If the copy fails the principal is null, and the credential reads as not known valid.
    entry->principal = x_Dup(authHashTable.ctx, user);
}

// The caller gets a copy in its own context, which stays good after the entry is renamed or
// collected.
char *wxscGetPrincipalStringFromAuthEntry(wxmmCtx *ctx, const wxscAuthEntryT *entry)
{
    if (!entry || !entry->principal) return nullptr;
    return x_Dup(ctx, entry->principal);
}

int wxscAuthEntryInFetch(const wxscAuthEntryT *entry) { return entry && entry->fetch; }
void wxscSetAuthEntryFetch(wxscAuthEntryT *entry, uint32_t on)
{
    if (entry) entry->fetch = on ? 1 : 0;
}
uint32_t wxscAuthEntryScheme(const wxscAuthEntryT *entry) { return entry ? entry->scheme : 1; }

int wxscGarbageCollectAuthTableEntries(uint32_t neededSize)
{
    (void)neededSize;
    if (!authHashTable.size) return 0;
    const int64_t now = wxscNow();
    for (uint32_t done = 0; done < kGcBucketsPerCall; ++done) {
        // Stops at the end of the table instead of wrapping round, so one call visits no bucket
        // twice.
        if (x_GcCursor >= authHashTable.size) {
            x_GcCursor = 0;
            break;
        }
        // link is the address of the pointer that leads to the current entry, so the head of a
        // bucket and an inner entry are unlinked in the same way. It moves on only when the entry
        // stays.
        auto **link = reinterpret_cast<wxscAuthEntryT **>(&authHashTable.buckets[x_GcCursor]);
        while (*link) {
            wxscAuthEntryT *e = *link;
            // An entry whose fetch runs is still the manager's.
            if (!e->fetch && now > e->expiry + kGraceSeconds) {
                *link = e->next;
                if (e->principal) wxmmFreeF(e->principal, WXMM_COMMENT);
                OPENSSL_cleanse(e->key, sizeof e->key);
                wxmmFreeF(e, WXMM_COMMENT);
                --authHashTable.count;
            } else {
                link = &e->next;
            }
        }
        ++x_GcCursor;
    }
    return 0;
}

// Both tables have to agree: a live entry with a principal in one, and a current user of that name
// in the other.
int wxscIsUserValidInAuthenticationTable(const wxhtauT *auth, wxscAuthEntryT **entry)
{
    if (entry) *entry = nullptr;
    wxscAuthEntryT *e = wxscLookupAuthTableEntry(wxscComposeAuthKeyFromHeader(auth));
    // Handed out before the tests, so the caller gets the entry even when it is expired or has no
    // principal yet.
    if (entry) *entry = e;
    if (!e || wxscHasAuthEntryExpired(e) || !e->principal) return 0;
    const wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(e->principal);
    if (!ug || x_IsStale(ug, wxscNow()) || ug->isGroup) return 0;
    return wxscIsUserValid_helper(auth, e, ug);
}

// The comparison of a Digest response with the request: not made here,
// so a Digest credential is never known valid (the repository decides).
int wxscCompareDigestWithRequest(void) { return 0; }

// Only Basic credentials, which the repository itself accepted for this
// very token, are known valid.
int wxscIsUserValid_helper(const wxhtauT *auth, const wxscAuthEntryT *entry, const wxscPrincipalT *principal)
{
    (void)auth;
    (void)principal;
    if (entry->scheme == 1) return 1;
    if (entry->scheme == 3) return wxscCompareDigestWithRequest();
    return 0;
}

// ---- user-group table ----------------------------------------------------------

wxscPrincipalT *wxscLookupPrincipalInUserGroupTable(const char *name)
{
    if (!userGroupHashTable.size || !name) return nullptr;
    const size_t n = strlen(name);
    const uint64_t slot = x_NameHash(name, n) % userGroupHashTable.size;
    for (auto *e = static_cast<wxscPrincipalT *>(userGroupHashTable.buckets[slot]); e; e = e->next)
        if (e->slot == slot && strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// For a known name the entry comes back as it is: isGroup is used for a new entry only and does
// not turn a user into a group.
wxscPrincipalT *wxscInsertPrincipalInUserGroupTable(const char *name, uint32_t isGroup, wxscResultT *outcome)
{
    wxscResultT dummy = 0;
    if (!outcome) outcome = &dummy;
    *outcome = WXSTATUS_SC_ERROR;
    if (!userGroupHashTable.size || !name || !*name) return nullptr;
    if (wxscPrincipalT *e = wxscLookupPrincipalInUserGroupTable(name)) {
        if (e->stale) {
            e->stale = 0;
            // The counterpart of the decrease in wxscInvalidateUserGroupEntry. Without it a later
            // update would take these groups down once too often.
            if (!e->isGroup) x_CountGroups(e, 1);
            *outcome = WXSTATUS_SC_UGENTRY_UPDATED;
        } else {
            *outcome = WXSTATUS_SC_UGENTRY_DUPLICATE;
        }
        return e;
    }
    auto *e = static_cast<wxscPrincipalT *>(wxmmMallocF(userGroupHashTable.ctx, static_cast<int32_t>(sizeof(wxscPrincipalT)),
                                                      &initValZero_wxmmg, WXMM_COMMENT));
    if (!e) return nullptr;
    e->name = x_Dup(userGroupHashTable.ctx, name);
    if (!e->name) {
        wxmmFreeF(e, WXMM_COMMENT);
        return nullptr;
    }
    e->slot = x_NameHash(name, strlen(name)) % userGroupHashTable.size;
    e->isGroup = isGroup ? 1 : 0;
    e->next = static_cast<wxscPrincipalT *>(userGroupHashTable.buckets[e->slot]);
    userGroupHashTable.buckets[e->slot] = e;
    ++userGroupHashTable.count;
    *outcome = WXSTATUS_SC_UGENTRY_INSERTED;
    return e;
}

// Replaces the user's whole list and returns how many groups it now has, or -1 with the old list
// untouched.
int32_t wxscUpdateUserGroupMembershipArray(wxscPrincipalT *user, const char *const *names, int32_t n)
{
    if (!user || n < 0 || (n > 0 && !names)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, n, wxdgasrtEnd);
        return -1;
    }
    // A stale user's groups have already been counted down, so replacing the list here would count
    // them down a second time.
    if (user->isGroup || user->stale) return -1;
    // One slot more than names, all zero: the terminator is there even when names are skipped
    // below, and n = 0 gives a valid empty list.
    auto **fresh = static_cast<wxscPrincipalT **>(wxmmMallocF(
        userGroupHashTable.ctx, static_cast<int32_t>((static_cast<size_t>(n) + 1) * sizeof(void *)), &initValZero_wxmmg,
        WXMM_COMMENT));
    if (!fresh) return -1;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!names[i] || !*names[i]) continue;
        wxscPrincipalT *g = wxscLookupPrincipalInUserGroupTable(names[i]);
        if (!g) g = wxscInsertPrincipalInUserGroupTable(names[i], 1, nullptr);
        else if (!g->isGroup) {
            wxlgReport_Inform(14229, wxlgModSecurecaching, wxlgSevWarning, kLogCut, names[i]);
            continue;
        }
        if (!g) continue;
        // Each group is listed once, since it is counted once per listing: the names a, b, a keep
        // two groups.
        bool listed = false;
        for (int32_t k = 0; k < kept; ++k) listed = listed || fresh[k] == g;
        if (listed) continue;
        fresh[kept++] = g;
    }
    // The new groups are counted before the old ones are let go, so that
    // a group listed in both never drops to zero on the way.
    for (int32_t k = 0; k < kept; ++k) wxscIncreaseGroupRefCount(fresh[k]);
    if (user->memberships) {
        x_CountGroups(user, -1);
        wxmmFreeF(user->memberships, WXMM_COMMENT);
    }
    user->memberships = fresh;
    user->membershipExpiry = wxscNow() + x_Lifetime;
    return kept;
}

int wxscUpdateUserPasswordVerifier(wxscPrincipalT *user, const char *text)
{
    if (!user || !text || user->isGroup) return -1;
    if (user->stale) return -1;
    if (user->verifier && strcmp(user->verifier, text) == 0) return 0;
    if (user->verifier) {
        // The old verifier is wiped before its memory goes back to the context.
        OPENSSL_cleanse(user->verifier, strlen(user->verifier));
        wxmmFreeF(user->verifier, WXMM_COMMENT);
    }
    user->verifier = x_Dup(userGroupHashTable.ctx, text);
    user->pvFetch = 0;
    return wxscUpdateUserPVTimeout(user, wxscNow() + x_Lifetime);
}

int wxscUpdateUserPVTimeout(wxscPrincipalT *user, int64_t expiry)
{
    if (!user || user->isGroup || user->stale) return -1;
    user->pvExpiry = expiry;
    return 0;
}

int wxscUpdateUserRealm(wxscPrincipalT *user, const char *text)
{
    if (!user || !text || user->isGroup || user->stale) return -1;
    if (user->realm && strcmp(user->realm, text) == 0) return 0;
    if (user->realm) wxmmFreeF(user->realm, WXMM_COMMENT);
    user->realm = x_Dup(userGroupHashTable.ctx, text);
    return user->realm ? 0 : -1;
}

// Only the pointer is kept, so the site must outlive the entry.
void wxscUpdateUGSiteInfo(wxscPrincipalT *entry, const void *site)
{
    if (entry) entry->site = site;
}

// Returns 1 when the entry became stale now, 0 when it already was, -1 for an unknown name.
// Testing the mark first keeps the groups from being counted down twice.
int wxscInvalidateUserGroupEntry(const char *name)
{
    wxscPrincipalT *e = wxscLookupPrincipalInUserGroupTable(name);
    if (!e) return -1;
    if (e->stale) return 0;
    e->stale = 1;
    if (!e->isGroup) x_CountGroups(e, -1);
    return 1;
}

int wxscHasPVExpired(const wxscPrincipalT *entry)
{
    return !entry || entry->stale || !entry->verifier || entry->pvExpiry < wxscNow();
}

int wxscUGIsGroup(const wxscPrincipalT *e) { return e && e->isGroup; }
int wxscUGIsStale(const wxscPrincipalT *e) { return !e || x_IsStale(e, wxscNow()); }
int wxscUGGroupFetching(const wxscPrincipalT *e) { return e && e->groupFetch; }
int wxscUGVerifierFetching(const wxscPrincipalT *e) { return e && e->pvFetch; }
int wxscUGHasMemberships(const wxscPrincipalT *e) { return e && e->memberships; }
int32_t wxscUGRefCount(const wxscPrincipalT *e) { return e && e->isGroup ? e->refCount : -1; }
void wxscSetUGGroupFetch(wxscPrincipalT *e, uint32_t on)
{
    if (e) e->groupFetch = on ? 1 : 0;
}
void wxscSetUGVerifierFetch(wxscPrincipalT *e, uint32_t on)
{
    if (e) e->pvFetch = on ? 1 : 0;
}

// The memberships of a principal for the access decision: its group
// entries, null-terminated, or null.
wxscPrincipalT *const *wxscUGMemberships(const wxscPrincipalT *e) { return e ? e->memberships : nullptr; }
const char *wxscUGName(const wxscPrincipalT *e) { return e ? e->name : nullptr; }
// The same hash and modulus as an insert uses, so a slot kept in an access list matches the slot
// of the principal's entry.
uint64_t wxscUGSlot(const char *name)
{
    if (!name || !userGroupHashTable.size) return 0;
    return x_NameHash(name, strlen(name)) % userGroupHashTable.size;
}
