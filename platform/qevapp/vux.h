// Stand-in for the monitoring service's client library: the calls that
// the cache server's publishing makes, with the behaviour it relies on.
//
// The library keeps a tree of typed nouns with named states.  A state
// holds its last value (a signed 64-bit number, type 4, or a text, type 1)
// and a stale mark.  The library's own pull thread, started by vuxInit and
// ended by vuxExit, wakes on an invalidation (after a pull that
// invalidations asked for, those of the next 20 ms are gathered into one
// pull) or a report request and calls
// the value callbacks of stale states and, on a report request, the noun
// callbacks of the noun types that have nouns; every callback runs on that
// thread, one at a time, and answers with vuxStateUpdate.  A state whose
// noun was destroyed is never called again: vuxNounDestroy waits for a
// callback that is running.  The publisher and the report allocate only
// through the callbacks they are given.
//
// Dump file and raw report ("format=raw"): one line per noun and per
// state, depth first in creation order:
//   noun <path> <noun type, or -> 
//   state <path> <type> <value, or - when never updated>
// where a path joins the names from the top noun with '/'; a newline in a
// text value is written as "\n".
//
// Nothing here is thread-bound: every call may come from any thread.
#ifndef QEVAPP_VUX_H
#define QEVAPP_VUX_H

#include <cstdint>

extern "C" {

typedef struct vuxNounT vuxNounT;
typedef struct vuxStateT vuxStateT;
typedef struct vuxMetricT vuxMetricT;

enum { vuxStateTypeText = 1, vuxStateTypeSb8 = 4 };

typedef void *(*vuxAllocFn)(uint64_t len, void *param);
typedef void (*vuxFreeFn)(void *blk, void *param);
// Value callback: the state, the context given at registration, unused.
typedef void (*vuxValueFn)(vuxStateT *state, void *ctx, void *unused);
// Noun callback: unused, the context given at registration.
typedef void (*vuxNounFn)(void *unused, void *ctx);

// A value handed out by vuxMetricGetValue: word is the state type, value
// a block of the library (an int64_t or a NUL-terminated text) released
// with vuxysFree.
struct vuxValueT {
    uint64_t word;
    void    *value;
};

int         vuxInit(int a, int b, int c);
int         vuxSetProgramName(const char *name);
vuxNounT   *vuxNounGetRoot(void);
// Texts are copied; a noun type is made or reused by name (null: none).
vuxNounT   *vuxNounCreate(vuxNounT *parent, const char *name, const char *type);
vuxStateT  *vuxStateCreate(vuxNounT *noun, const char *name, const char *desc, const char *desc2, int a, int type,
                           int b, int c);
int         vuxRegisterCallback(vuxStateT *state, vuxValueFn fn, void *ctx, int flag);
int         vuxRegisterNounCallback(const char *typeName, vuxNounFn fn, void *ctx);
// value: the address of an int64_t (type 4) or a NUL-terminated text
// (type 1), taken during the call.
int         vuxStateUpdate(vuxStateT *state, const void *value);
int         vuxSensorInvalidate(vuxStateT *state);
int         vuxNounDestroy(vuxNounT *noun);
uint64_t    vuxPublisherCreatePublisher(vuxAllocFn alloc, vuxFreeFn release, void *param);
int         vuxPublisherShutdownPublisher(uint64_t *handle);
int         vuxExit(void);
int         vuxDump(const char *path, int a, int b);
vuxMetricT *vuxSensorGetMetric(vuxStateT *state, int kind);
int         vuxMetricRefresh(vuxMetricT *metric, void *scratch);
int         vuxMetricGetValueSb8(vuxMetricT *metric, int64_t *out, int flags);
int         vuxMetricGetValue(vuxMetricT *metric, vuxValueT *out, int flags);
void        vuxysFree(void *a, void *value, int b);
// Requests: "format=raw" the raw report; "counts" the calls made to each
// entry point; "alloc=<n>" one block of n bytes through the callbacks,
// released at once; anything else a summary.  The answer comes from the
// allocation callback (null when it gives none).
char       *vuxReporterProcessRequestEx(const char *request, vuxAllocFn alloc, vuxFreeFn release, void *param);

}  // extern "C"

// ---------------------------------------------------------------------------
// Test interface of the stand-in (not part of the library's calls).

enum vuxCallNo : uint32_t {
    vuxCallInit, vuxCallSetProgramName, vuxCallNounGetRoot, vuxCallNounCreate, vuxCallStateCreate,
    vuxCallRegisterCallback, vuxCallRegisterNounCallback, vuxCallStateUpdate, vuxCallSensorInvalidate,
    vuxCallNounDestroy, vuxCallPublisherCreate, vuxCallPublisherShutdown, vuxCallExit, vuxCallDump,
    vuxCallSensorGetMetric, vuxCallMetricRefresh, vuxCallMetricGetValueSb8, vuxCallMetricGetValue, vuxCallysFree,
    vuxCallReporter,
    vuxCallValueCallback,     // value callbacks the pull thread made
    vuxCallNounCallback,      // noun callbacks the pull thread made
    vuxCallPublisherAlloc,    // blocks the publisher and the report took through the callbacks
    vuxCallCount
};
extern const char *const vuxCallNames[vuxCallCount];

uint64_t vuxTestCalls(uint32_t call);
void     vuxTestResetCalls(void);
// Library settings a test may change: a root noun of the library's own
// (made by the next vuxInit), and a publisher that is refused.  The
// environment sets them too: VUX_STANDIN_ROOT, VUX_STANDIN_REFUSE_PUBLISHER.
void     vuxTestSetOwnRoot(int on);
void     vuxTestSetRefusePublisher(int on);
// While held, the pull thread does not act on invalidations; vuxTestPull
// runs one pull on that thread (noun callbacks too with refresh) and
// returns when it is done.
void     vuxTestHoldPulls(int on);
void     vuxTestPull(int refresh);
// A state by its path: 1 when found, its type, its value (text or number),
// whether it was ever updated and whether it is stale.
struct vuxTestStateT {
    int         type;
    int         updated;
    int         stale;
    int64_t     number;
    char        text[512];
};
int      vuxTestFindState(const char *path, vuxTestStateT *out);
// 1 when a noun of the path exists; its noun type into type (64 bytes).
int      vuxTestFindNoun(const char *path, char *type, uint32_t size);
// Nouns and states in the tree now.
uint32_t vuxTestNounCount(void);
uint32_t vuxTestStateCount(void);
// Nouns below a top noun that were still in the tree when vuxExit ran
// last (the nouns their maker did not destroy).
uint32_t vuxTestNounsLeftAtExit(void);
// The operating-system id of the pull thread, 0 when none runs.
int64_t  vuxTestPullThreadId(void);

#endif
