// Fetches of a page that is not stored, shared by the requests that ask
// for it meanwhile.  The first request that misses claims the key its
// lookup built; a request for the same key that misses while the claim is
// held waits for the claimer's response head instead of fetching too.
// Where the lookup found the page's master, the key is the full one, and
// each variant the master's policy keeps apart (cookie and header values,
// sessions, the compressed form) has a claim of its own: its requests
// never wait for another variant's fetch.  Where there is no master yet,
// what keeps the variants apart is learned from the first answer's head
// (the rule its content type selects, its vary lists), so every request
// for the basic key waits for that one head; those of another variant
// then miss under the master it made and claim their variant.  When the head
// is decided the waiters look again: a stored response is being filled
// under its document, where they wait for its body as they would for a
// refresh; an uncacheable one sends them, and for a while every later
// request for the key, to the origin on their own; a fetch the origin
// fails (refused, cut short, answered with garbage) gives every waiter
// the same answer the claimer gets, at once; only a waiter whose own wait
// runs out gets the time-out apology.  A claimer that ends before its
// fetch decides for a reason of its own (its client left) hands the claim
// to whoever looks first.  Only fibers on
// the MainService thread touch the table.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

constexpr uint32_t kClaimMagic = 0xc01df111u;
constexpr uint32_t kBuckets = 256;
// After an uncacheable response the key's requests fetch on their own
// this long, so that a page that is never stored never serialises its
// clients.
constexpr int64_t kUncacheableSecs = 60;
// A waiter waits for the head at most the origin receive time-out and
// this much more for the claimer's connect and send.
constexpr int64_t kWaitSlackSecs = 5;

enum : uint32_t { kIdle = 0, kFetching = 1 };
// The basic key's four parts, then the variant part of the full key.
constexpr int kParts = 5;

struct x_Claim {
    uint32_t magic;
    x_Claim *next;          // bucket chain
    uint64_t hash;
    uint32_t state;         // kFetching while a request fetches
    uint32_t refs;          // the claimer and the waiters
    // Every release ends a round, so a waiter knows it was woken; a failed
    // fetch's result is the answer of its round's waiters.
    wxcaFetchEndT end;
    int64_t  skipUntil;     // statistics ticks: until then the key's requests do not wait
    CondVar  cv;
    uint32_t byVariant;     // the full key, under a master; else the basic key
    uint32_t compressed;    // the full key's compressed flag
    // The key's parts (site, URI, method, POST body and, for the full
    // key, the variant part), one after the other: compared as parts,
    // never printed, so that nothing of a URI or cookie the log must not
    // show is written for the claim.
    uint32_t partLen[kParts];
    char     parts[1];
};

wxtx *x_Part(wxcaKeyT *key, int i)
{
    wxtx *const all[kParts] = {&key->SiteName, &key->URI, &key->Method, &key->PostBody, &key->MultiVersion};
    return all[i];
}

// The claim's key as a key record whose parts point into the claim.
void x_View(x_Claim *c, wxcaKeyT *view)
{
    memset(view, 0, sizeof *view);
    char *at = c->parts;
    for (int i = 0; i < kParts; ++i) {
        *x_Part(view, i) = wxtx{c->partLen[i], c->partLen[i] ? at : nullptr};
        at += c->partLen[i];
    }
    view->Compressed = c->compressed;
}

x_Claim **x_Table = nullptr;

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

int64_t x_TicksPerSec(void) { return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1; }

x_Claim *x_Checked(void *p)
{
    x_Claim *c = static_cast<x_Claim *>(p);
    if (c && c->magic != kClaimMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "cold fill claim with a wrong magic", wxdgasrtEnd);
        return nullptr;
    }
    return c;
}

// Unlinks and frees a record nobody holds, waits on or skips by.
void x_Collect(x_Claim *c)
{
    if (c->refs || c->state == kFetching || c->skipUntil > x_Now()) return;
    for (x_Claim **pp = &x_Table[c->hash % kBuckets]; *pp; pp = &(*pp)->next) {
        if (*pp != c) continue;
        *pp = c->next;
        break;
    }
    CondVar_Destroy(&c->cv);
    c->magic = 0;
    wxmmFreeF(c, WXMM_COMMENT);
}

x_Claim *x_Find(uint64_t hash, uint32_t byVariant, const wxcaKeyT *key)
{
    x_Claim *found = nullptr;
    for (x_Claim *c = x_Table[hash % kBuckets], *next; c; c = next) {
        next = c->next;
        wxcaKeyT view;
        const bool candidate = c->hash == hash && c->byVariant == byVariant && !found;
        if (candidate) x_View(c, &view);
        if (candidate && (byVariant ? wxcakeyFullEqual(&view, key) : wxcakeyBasicEqual(&view, key))) found = c;
        else x_Collect(c);
    }
    return found;
}

// A woken request looks again from its basic key: what its last lookup
// found under a master (the pin, the full key's variant part) is let go,
// so that the new lookup starts as the first did.
void x_ForgetMaster(wxfeReqT *req)
{
    if (req->Master_Document) wxcaUnpinDocument(req->Master_Document);
    req->Master_Document = nullptr;
    if (req->pPoReq) req->pPoReq->master = nullptr;
    req->bIsRequestKey = 0;
    req->keyType = 0;
    wxcaKeyT *k = req->pKey;
    if (!k) return;
    if (!k->bPartsInKeyText) {
        if (k->MultiVersion.ptr) wxmmFreeF(k->MultiVersion.ptr, WXMM_COMMENT);
        if (k->traditionalKey.ptr) wxmmFreeF(k->traditionalKey.ptr, WXMM_COMMENT);
        k->traditionalKey = WXTX_NULL;
    }
    k->MultiVersion = WXTX_NULL;
    k->Compressed = 0;
}

void x_Unref(x_Claim *c)
{
    if (c->refs) --c->refs;
    x_Collect(c);
}

// The claimer lets the claim go; its waiters wake.  A failed fetch's
// result (nonzero) is the answer of everyone who waited for it.  A fetch
// whose head is stored keeps its hold on the claim while the body
// arrives (keep): should the origin fail the body before the waiters
// woken now have looked again, they are given that failure rather than
// find the page gone and queue for a fetch of their own in turn.
void x_Release(wxfeReqT *req, uint32_t failedResult, int64_t skipUntil, bool keep)
{
    x_Claim *c = x_Checked(req->pColdClaim);
    if (!c) {
        req->pColdClaim = nullptr;
        return;
    }
    if (req->coldFillGeneration) {
        // Released at its head already: the end of the body.
        wxcaFetchEndFail(&c->end, req->coldFillGeneration & 0xffu, failedResult);
        req->coldFillGeneration = 0;
        req->pColdClaim = nullptr;
        x_Unref(c);
        return;
    }
    c->state = kIdle;
    c->skipUntil = skipUntil;
    const uint32_t round = wxcaFetchEndNext(&c->end, failedResult);
    CondVar_Broadcast(&c->cv);
    if (keep) {
        // The round with a bit above it, for 0 is a round too.
        req->coldFillGeneration = 0x100u | round;
        return;
    }
    req->pColdClaim = nullptr;
    x_Unref(c);
}
}  // namespace

int wxfeColdFillJoin(wxfeReqT *req)
{
    if (req->pColdClaim || req->pColdWait || req->bColdGaveUp || !req->pKey || !req->bIsBasicKey ||
        req->bESIFragmentRequest || !req->trans.pRequest ||
        !(wxhtreqGetMethodType(req->trans.pRequest) & WXHT_M_GET))
        return 0;
    if (!x_Table)
        x_Table = static_cast<x_Claim **>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(kBuckets * sizeof(x_Claim *)),
                                                      &initValZero_wxmmg, WXMM_COMMENT));
    // Under a master the lookup composed the full key, and the variant
    // is claimed; without one only the basic key is known.
    const uint32_t byVariant = req->Master_Document && req->bIsRequestKey ? 1 : 0;
    const uint64_t hash = byVariant ? wxcakeyHashKey(req->pKey) : wxcakeyHashBasicKey(req->pKey);
    x_Claim *c = x_Find(hash, byVariant, req->pKey);
    if (c && c->skipUntil > x_Now()) return 0;
    if (c && c->state == kFetching) {
        // Another request fetches the page: wait for its head.
        ++c->refs;
        req->pColdWait = c;
        req->coldWaitGeneration = c->end.round;
        const XMLCfg_NetInfoT *n = globalCfg.netInfo;
        const int64_t secs = static_cast<int64_t>(XMLCfg_IoTimeout(n ? n->osRecvTimeout : 0)) + kWaitSlackSecs;
        CondVar_WaitWithTimeout(&c->cv, static_cast<int32_t>(secs));
        return 1;
    }
    if (!c) {
        const int parts = byVariant ? kParts : kParts - 1;
        uint32_t total = 0;
        for (int i = 0; i < parts; ++i) total += x_Part(req->pKey, i)->ptr ? x_Part(req->pKey, i)->len : 0;
        c = static_cast<x_Claim *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(x_Claim) + total),
                                               &initValZero_wxmmg, WXMM_COMMENT));
        c->magic = kClaimMagic;
        c->hash = hash;
        c->byVariant = byVariant;
        c->compressed = byVariant && req->pKey->Compressed ? 1 : 0;
        char *at = c->parts;
        for (int i = 0; i < parts; ++i) {
            const wxtx *p = x_Part(req->pKey, i);
            c->partLen[i] = p->ptr ? p->len : 0;
            if (c->partLen[i]) memcpy(at, p->ptr, c->partLen[i]);
            at += c->partLen[i];
        }
        CondVar_Init(&c->cv);
        c->next = x_Table[hash % kBuckets];
        x_Table[hash % kBuckets] = c;
    }
    // This request fetches for the others.
    c->state = kFetching;
    c->skipUntil = 0;
    ++c->refs;
    req->pColdClaim = c;
    return 0;
}

int wxfeColdFillWoken(wxfeReqT *req)
{
    x_Claim *c = x_Checked(req->pColdWait);
    req->pColdWait = nullptr;
    if (!c) return 0;
    x_ForgetMaster(req);
    // Not released since the wait began: its own wait timed out.  Released
    // by a failed fetch: that fetch's answer is this one's too, for the
    // origin failed the page this request asks for.
    const uint32_t g = req->coldWaitGeneration;
    const int timedOut = c->end.round == g;
    const uint32_t failed = timedOut ? 0 : wxcaFetchEndFailedFor(&c->end, g);
    if (timedOut) req->bColdGaveUp = 1;
    else if (failed) req->waitedFetchResult = failed;
    else req->bColdReleased = 1;
    x_Unref(c);
    return timedOut || failed;
}

void wxfeColdFillDecided(wxfeReqT *req, uint32_t outcome, uint32_t failedResult)
{
    if (!req || !req->pColdClaim) return;
    // Once the head is stored only the end of the body is news.
    if (req->coldFillGeneration && outcome != wxcaFillFailed) return;
    switch (outcome) {
    case wxcaFillNewBody: x_Release(req, 0, 0, true); break;
    case wxcaFillNotCacheable: x_Release(req, 0, x_Now() + kUncacheableSecs * x_TicksPerSec(), false); break;
    // A failure of the claimer's own (no result to pass on) lets the
    // first waiter to look again fetch in its place.
    default: x_Release(req, failedResult, 0, false); break;
    }
}

void wxfeColdFillLeave(wxfeReqT *req)
{
    // A claimer that ends before its fetch decided: the first waiter to
    // look again fetches in its place.
    if (req->pColdClaim) x_Release(req, 0, 0, false);
    if (x_Claim *c = x_Checked(req->pColdWait)) {
        req->pColdWait = nullptr;
        x_Unref(c);
    }
    req->pColdWait = nullptr;
    req->bColdGaveUp = 0;
    req->bColdReleased = 0;
    req->waitedFetchResult = 0;
}
