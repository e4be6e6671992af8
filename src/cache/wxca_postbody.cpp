// The POST-body cache: bodies of POSTs that the origin redirected and
// asked to keep, each under a random key bound to the client that sent
// it, taken out at most once.
#include "wxca_dec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

#include "cache/wxca.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"

// Keeps records in a hash table by key, each in a memory context of its own so that it can be
// freed alone. wxpcStart must run before anything can be stored. An insert takes over the body, a
// successful lookup unlinks the record and hands it to the caller, who may move the body out and
// then frees the rest. Records that are not fetched go when a collection finds them expired, or at
// shutdown. The table and these counters are shared by all the functions and change together.
wxpcStatsT wxpcStats_x;
// Longest key length seen, with 14 as the floor. Inserting a 32-character key raises it to 32, and
// wxpcStart sets it back.
uint32_t   maxUIDLen_wxpc = 14;

namespace {
constexpr uint32_t kBuckets = 1021;
// A non-null ctx is what marks the cache as on. The two positions let each kind of collection
// resume where its last run stopped, and collecting keeps a collection from starting inside
// another.
struct wxpcTableT {
    wxmmCtx      *ctx;
    wxpcRecordT **buckets;
    uint64_t      maxAge;
    uint64_t      maxCacheableSize;
    uint32_t      voluntaryPos, forcedPos;
    uint32_t      collecting;
    uint32_t      registered;
};
wxpcTableT pHashTable_wxpc;
}  // namespace

static int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

static uint32_t x_Bucket(const char *key, uint32_t len)
{
    return static_cast<uint32_t>(Utl_Hash(static_cast<int32_t>(len), key, 0) % kBuckets);
}

// Adapter with the signature that the memory manager's registration takes.
static int x_ForcedGC(uint32_t neededSize) { return wxpcForcedGarbageCollect(neededSize); }

void wxpcStart(uint64_t maxAgeSecs, uint64_t maxCacheableSize)
{
    // A restart drops all the old records and counters before the new table is made.
    wxpcShutDown();
    pHashTable_wxpc.ctx = wxmmCreateCtxF(wxmmUsagePOSTBodyCache, WXMM_COMMENT);
    pHashTable_wxpc.buckets = static_cast<wxpcRecordT **>(wxmmMallocF(
        pHashTable_wxpc.ctx, wxmmRequestArrayLen(kBuckets, sizeof(wxpcRecordT *)), &initValZero_wxmmg, WXMM_COMMENT));
    pHashTable_wxpc.maxAge = maxAgeSecs;
    pHashTable_wxpc.maxCacheableSize = maxCacheableSize;
    maxUIDLen_wxpc = 14;
    // The flag survives wxpcShutDown, so a restart does not register the function a second time.
    if (!pHashTable_wxpc.registered) {
        wxmmRegisterGCFunction(x_ForcedGC, "POST data cache", cache_documentBufferDataSize);
        pHashTable_wxpc.registered = 1;
    }
}

// Frees a record that is already out of the table; it neither unlinks it nor adjusts the counters.
// The brigade goes before the context of its body, and the record's own context goes last because
// the record lies in it. After wxpcTakeBody the body fields are null, so the body is left alone.
void wxpcFreeRecord(wxpcRecordT *rec)
{
    if (!rec) return;
    if (rec->body && rec->brigadeCtx) wxbrDestroyBrigadeF(rec->brigadeCtx, rec->body, 0, WXMM_COMMENT);
    if (rec->bodyCtx) wxmmFreeCtxF(rec->bodyCtx, 0, WXMM_COMMENT);
    wxmmFreeCtxF(rec->memCtx, 0, WXMM_COMMENT);
}

void wxpcShutDown(void)
{
    if (pHashTable_wxpc.ctx) {
        for (uint32_t b = 0; b < kBuckets; ++b)
            for (wxpcRecordT *r = pHashTable_wxpc.buckets[b], *n = nullptr; r; r = n) {
                // The successor is read first, since freeing the record also frees its pNext.
                n = r->pNext;
                wxpcFreeRecord(r);
            }
        wxmmFreeCtxF(pHashTable_wxpc.ctx, 0, WXMM_COMMENT);
    }
    // Saved across the memset, because the memory manager still holds the registration.
    uint32_t reg = pHashTable_wxpc.registered;
    memset(&pHashTable_wxpc, 0, sizeof pHashTable_wxpc);
    pHashTable_wxpc.registered = reg;
    memset(&wxpcStats_x, 0, sizeof wxpcStats_x);
}

uint64_t wxpcDefaultLifetime(void) { return pHashTable_wxpc.maxAge; }

static char *x_Dup(wxmmCtx *ctx, const char *p, uint32_t len)
{
    // One byte more than the text, for the terminator: 3 bytes of text take 4.
    char *d = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(static_cast<uint64_t>(len) + 1), nullptr,
                                              WXMM_COMMENT));
    if (len) memcpy(d, p, len);
    d[len] = 0;
    return d;
}

// The request header's value: absent stays null, a header without a
// value gives the empty text.
static char *x_HeaderCopy(wxmmCtx *ctx, wxhtreqT *req, uint32_t type)
{
    wxhthdrItemT *it = req ? wxhtreqFindHeader(req, type) : nullptr;
    if (!it) return nullptr;
    const wxtx *v = wxhtreqGetHeaderValue(it);
    return v && v->ptr ? x_Dup(ctx, v->ptr, v->len) : x_Dup(ctx, "", 0);
}

// Must run while bodySize is still set, so before the record is freed or its body taken. Both
// counters stop at 0 and do not wrap around.
static void x_Unstat(const wxpcRecordT *r)
{
    if (wxpcStats_x.entryCount) --wxpcStats_x.entryCount;
    wxpcStats_x.postCacheSize = wxpcStats_x.postCacheSize > r->bodySize ? wxpcStats_x.postCacheSize - r->bodySize : 0;
}

// Takes over bodyCtx and body only when it returns wxpcStored; with the other results they remain
// the caller's. The key must not be null, while a null clientId is stored as an empty text.
int wxpcInsertRecord(const char *key, const char *uidText, const char *clientId, wxhtreqT *req, wxmmCtx *bodyCtx,
                     wxbrCtxT *brigadeCtx, wxbrBrigadeT *body, uint64_t bodySize, uint64_t lifetimeSecs)
{
    const uint32_t keyLen = static_cast<uint32_t>(strlen(key));
    if (!pHashTable_wxpc.ctx) return wxpcTooLarge;   // the cache is off: nothing is kept
    if (bodySize > pHashTable_wxpc.maxCacheableSize) {
        wxlgReport_Inform(17005, wxlgModPostbodycache, wxlgSevWarning, static_cast<unsigned long long>(bodySize));
        return wxpcTooLarge;
    }
    if (keyLen > maxUIDLen_wxpc) maxUIDLen_wxpc = keyLen;
    const uint32_t b = x_Bucket(key, keyLen);
    // Keys are unique across clients: the client is not compared here, so an equal key is refused
    // whoever sent it.
    for (wxpcRecordT *r = pHashTable_wxpc.buckets[b]; r; r = r->pNext)
        if (r->keyLen == keyLen && memcmp(r->key, key, keyLen) == 0) {
            wxlgReport_Inform(17001, wxlgModPostbodycache, wxlgSevWarning);
            return wxpcDuplicate;
        }
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsagePOSTBodyCache, WXMM_COMMENT);
    wxpcRecordT *r =
        static_cast<wxpcRecordT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof *r), &initValZero_wxmmg, WXMM_COMMENT));
    r->memCtx = ctx;
    r->key = x_Dup(ctx, key, keyLen);
    r->keyLen = keyLen;
    r->bucket = b;
    r->uidText = uidText ? x_Dup(ctx, uidText, static_cast<uint32_t>(strlen(uidText))) : nullptr;
    const char *cid = clientId ? clientId : "";
    r->clientId = x_Dup(ctx, cid, static_cast<uint32_t>(strlen(cid)));
    r->contentType = x_HeaderCopy(ctx, req, wxhtH_ContentType);
    r->contentEncoding = x_HeaderCopy(ctx, req, wxhtH_ContentEncoding);
    r->contentLanguage = x_HeaderCopy(ctx, req, wxhtH_ContentLanguage);
    r->contentMD5 = x_HeaderCopy(ctx, req, wxhtH_ContentMD5);
    r->bodyCtx = bodyCtx;
    r->brigadeCtx = brigadeCtx;
    r->body = body;
    r->bodySize = bodySize;
    r->insertTick = x_Now();
    // The lifetime is capped at 86400 seconds, one day: 100000 becomes 86400, and 600 stays 600.
    r->expiryTick = wxpoTickAddSeconds(r->insertTick, static_cast<int64_t>(lifetimeSecs > 86400 ? 86400 : lifetimeSecs));
    // The chain is read again after the allocations: a collection inside
    // them may have freed expired records of this bucket.
    r->pNext = pHashTable_wxpc.buckets[b];
    pHashTable_wxpc.buckets[b] = r;
    // Keys are secrets of their clients: the log never shows them.
    wxlgReport_Inform(17000, wxlgModPostbodycache, wxlgSevDebug, static_cast<unsigned long long>(bodySize));
    ++wxpcStats_x.entryCount;
    wxpcStats_x.postCacheSize += bodySize;
    return wxpcStored;
}

// Takes the record out of the table, which is why a body can be fetched at most once. The caller
// owns the result and frees it with wxpcFreeRecord. Null stands for an unknown key, another client
// or an expired record.
wxpcRecordT *wxpcLookupRecord(const char *key, const char *clientId)
{
    if (!pHashTable_wxpc.ctx || !key) {
        ++wxpcStats_x.missCount;
        return nullptr;
    }
    const uint32_t keyLen = static_cast<uint32_t>(strlen(key));
    const uint32_t b = x_Bucket(key, keyLen);
    // Walks by the address of the link, so that the first record of a bucket is unlinked in the
    // same way as a later one.
    wxpcRecordT **link = &pHashTable_wxpc.buckets[b];
    while (*link && !((*link)->keyLen == keyLen && memcmp((*link)->key, key, keyLen) == 0)) link = &(*link)->pNext;
    wxpcRecordT *r = *link;
    // A key presented by another client is no key at all: the body stays
    // for the client that sent it.
    if (!r || strcmp(r->clientId, clientId ? clientId : "") != 0) {
        ++wxpcStats_x.missCount;
        return nullptr;
    }
    *link = r->pNext;
    r->pNext = nullptr;
    x_Unstat(r);
    ++wxpcStats_x.hitCount;
    // A record is expired from the very tick of expiryTick on.
    if (x_Now() >= r->expiryTick) {
        wxpcFreeRecord(r);
        return nullptr;
    }
    wxlgReport_Inform(17002, wxlgModPostbodycache, wxlgSevDebug, static_cast<unsigned long long>(r->bodySize));
    return r;
}

// Frees expired records from the saved position on.  1 when any was freed.
static int x_Collect(int forced)
{
    if (!pHashTable_wxpc.ctx) return 0;
    if (pHashTable_wxpc.collecting) return 1;
    pHashTable_wxpc.collecting = 1;
    // A reference, so that advancing pos below also moves the saved position.
    uint32_t &pos = forced ? pHashTable_wxpc.forcedPos : pHashTable_wxpc.voluntaryPos;
    const int64_t now = x_Now();
    uint32_t visited = 0, freed = 0;
    // One full turn over the table at most, even if nothing is freed.
    for (uint32_t n = 0; n < kBuckets; ++n) {
        uint32_t b = pos;
        wxpcRecordT **link = &pHashTable_wxpc.buckets[b];
        while (*link) {
            wxpcRecordT *r = *link;
            ++visited;
            if (now >= r->expiryTick) {
                *link = r->pNext;
                wxlgReport_Inform(forced ? 17003 : 17004, wxlgModPostbodycache, wxlgSevDebug,
                                  static_cast<unsigned long long>(r->bodySize));
                x_Unstat(r);
                wxpcFreeRecord(r);
                ++freed;
            } else {
                link = &r->pNext;
            }
        }
        pos = (pos + 1) % kBuckets;
        // The limits are tested after a whole bucket, so more than 1000 records can be visited. A
        // voluntary run stops at a limit in any case; a forced one goes on until it has freed
        // something.
        if (gcCompletedFlag_wxmmg.load() && (!forced || freed)) break;
        if (visited >= 1000 && (!forced || freed)) break;
    }
    pHashTable_wxpc.collecting = 0;
    return freed ? 1 : 0;
}

int wxpcVoluntaryGarbageCollect(void) { return x_Collect(0); }

int wxpcForcedGarbageCollect(uint32_t) { return x_Collect(1); }

// Returns 0 with the key in out, or 1 with an empty text when no random bytes could be had.
int wxpcCreatePrivateKey(char out[wxpcKeySize])
{
    // 128 random bits: a key that can be neither guessed nor derived from
    // the time, a counter or the cluster's settings.
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what it already has.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            out[0] = 0;
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    // Each byte gives two characters, high half first: byte 0 fills out[0] and out[1], byte 15
    // fills out[30] and out[31]. With the terminator, out needs 33 characters.
    for (uint32_t i = 0; i < sizeof bytes; ++i) {
        out[2 * i] = Util_NibbleToChar(bytes[i] >> 4);
        out[2 * i + 1] = Util_NibbleToChar(bytes[i] & 0xf);
    }
    out[32] = 0;
    return 0;
}

// Splits the value at its last dash into key and member number. With 4 members, "abc-3" gives the
// key "abc" and number 3, while "abc-4" returns 2. Without a dash the whole value is the key and
// number stays -1. The key points into value and is not terminated at the dash, so use its length.
// A tail that is not a number returns 1.
int wxpcParseRePOSTParam(const char *value, wxtx *key, int32_t *number, int32_t memberCount)
{
    *number = -1;
    const char *dash = strrchr(value, '-');
    if (dash == value) return 2;
    if (!dash) {
        key->ptr = const_cast<char *>(value);
        key->len = static_cast<uint32_t>(strlen(value));
        return 0;
    }
    key->ptr = const_cast<char *>(value);
    key->len = static_cast<uint32_t>(dash - value);
    const char *tail = dash + 1;
    size_t n = strlen(tail);
    if (n == 0 || n > 10) return 0;
    for (size_t i = 0; i < n; ++i)
        if (!((tail[i] >= '0' && tail[i] <= '9') || (i == 0 && (tail[i] == '-' || tail[i] == '+')))) return 1;
    // strtol sets errno on overflow but does not clear it, so it is reset first.
    errno = 0;
    char *end = nullptr;
    long v = strtol(tail, &end, 10);
    if (errno || end != tail + n || v < INT32_MIN || v > INT32_MAX) return 1;
    // The member that holds the body must be one of the cluster's.
    if (v < 0 || v >= memberCount) return 2;
    *number = static_cast<int32_t>(v);
    return 0;
}

int wxpcInUse(void) { return pHashTable_wxpc.ctx ? 1 : 0; }

// Moves the body to the caller. Clearing the fields keeps a later wxpcFreeRecord from destroying
// it.
void wxpcTakeBody(wxpcRecordT *rec, wxmmCtx **bodyCtx, wxbrBrigadeT **body, uint64_t *size)
{
    *bodyCtx = rec->bodyCtx;
    *body = rec->body;
    *size = rec->bodySize;
    rec->bodyCtx = nullptr;
    rec->body = nullptr;
    rec->bodySize = 0;
}

// The text belongs to the record and ends with it. Null means that the request lacked the header
// or that the index is unknown.
const char *wxpcSavedHeader(const wxpcRecordT *rec, uint32_t which)
{
    switch (which) {
    case 0: return rec->contentType;
    case 1: return rec->contentEncoding;
    case 2: return rec->contentLanguage;
    case 3: return rec->contentMD5;
    default: return nullptr;
    }
}
