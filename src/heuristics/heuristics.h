// Heuristics: what to do with a cached document that a lookup found (serve
// it, serve it stale, refresh it, fetch it, treat the request as a miss, or
// validate its versions with the origin), the validity of a version between
// its expiration and removal ticks, and the settings behind both.
#ifndef HEURISTICS_H
#define HEURISTICS_H

#include <cstdint>

struct wxcaDocT;
struct wxcaVerT;
struct wxcaDocBufListT;

// The serve decision.
enum HeuristicsDecisionT : int {
    HeuristicsFresh = 300,           // serve
    HeuristicsServeStale = 301,      // serve the stale copy
    HeuristicsRefresh = 302,         // fetch, or serve the stale copy while another request fetches
    HeuristicsExpired = 303,         // fetch (or wait for the fetch under way); also: no version
    HeuristicsMiss = 304,            // obsolete, or a master without content: go to the origin
    HeuristicsBadSettings = 305,     // start-up only: a setting is out of range
    HeuristicsValidate = 306         // secure-view or versioned: validate the versions with the origin
};

// The settings, from the start on.
extern int32_t heuristics_expirationAge;          // EXPIRATIONAGE, 86400
extern double  heuristics_lmFactor;               // CATELMFACTOR, 0.0
extern double  heuristics_ownershipPreference;    // worth factor of documents another member owns
inline constexpr double   heuristics_popularityScale = 0.1;
inline constexpr double   heuristics_thresholdScale = 10;
inline constexpr uint32_t heuristics_popularityDecayShift = 20;
inline constexpr int32_t  heuristics_maxExpirationAge = 21474836;

// The decision on a document and the version list the request holds (the
// document's own list, or a request's copy of it).  Reference TTLs are the
// seconds an including page allows its fragment (-1, -1: none; the front
// end passes none).  The caller holds the document.
HeuristicsDecisionT Heuristics_MakeDecision(wxcaDocT *doc, wxcaVerT *versions, int64_t refExpTTL, int64_t refRemTTL);
// 10 fresh .. 0 expired: a straight fall from the expiration tick to the
// removal tick, after the reference TTLs have moved both.
double Heuristics_CalculateValidity(wxcaDocT *doc, wxcaVerT *version, int64_t refExpTTL, int64_t refRemTTL);
// The reader forms, for a thread other than the MainService thread: over a
// plain document that thread pinned (wxcaReaderLookupWithBasicKey) and the
// list of its one version it holds (wxcaReaderHoldList; null: none), with
// no reference TTLs.  They read only what is written before a document is
// published or kept in atomics (the obsolete mark, the list's ticks), and
// change nothing.  At one tick of the clock the decision is the fiber's
// (Heuristics_MakeDecision over the document's own list) with two
// exceptions: a copy between expiration and removal is HeuristicsRefresh,
// since whether it is served stale weighs the origins' load, which only
// the MainService thread reads (without a site pattern the fiber answers
// HeuristicsRefresh too); a secured or versioned document is
// HeuristicsValidate even before its first version is linked (the fiber:
// HeuristicsExpired).  Either way the fiber's road serves it.
HeuristicsDecisionT Heuristics_ReaderDecision(const wxcaDocT *doc, const wxcaDocBufListT *held);
double Heuristics_ReaderValidity(const wxcaDocT *doc, const wxcaDocBufListT *held);
// 1 to serve the stale copy, 0 to refresh: the busier the site pattern's
// origin servers and the less popular the version, the readier.
int ShouldServeStale(int32_t sitePatternIndex, uint32_t popularity, double validity);

// 0, or 305 when a setting is out of range (messages 11607, 11608).
int Heuristics_Init(void);

#endif
