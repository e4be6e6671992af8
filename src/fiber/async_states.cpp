// Fiber type names and the state names of the state machines that fibers
// run, for traces, dumps and the operation report.
#include "async.h"
#include "async_int.h"

#include <cstdio>

namespace {

#define S(text) {sizeof(text) - 1, text}

constexpr AsyncStateNameT kGeneric[] = {S("Init"), S("Abort"), S("Done")};

constexpr AsyncStateNameT kLogFlush[] = {S("Init"), S("Log optional flush"), S("Abort"), S("Done")};

constexpr AsyncStateNameT kSingleSignOn[] = {S("Init"), S("SSO garbage collect"), S("Abort"), S("Done")};

constexpr AsyncStateNameT kInvalidation[] = {
    S("Init"), S("VBCT send request"), S("VBCT receive response"), S("VBCT process response"),
    S("VBCT cleanup"), S("VBCT create content"), S("Abort"), S("Done")};

constexpr AsyncStateNameT kSecureCachingManager[] = {
    S("Init"), S("Compose request"), S("Compose request done"), S("Start fetcher"), S("Fetch resp"),
    S("Fetch resp done"), S("Request digest"), S("Auth fetched started"), S("ACL fetch started"),
    S("HREF fetch started"), S("A/H fetch started"), S("Start ACL fetch"), S("Cleanup"), S("Abort"),
    S("Done")};

constexpr AsyncStateNameT kStatistics[] = {
    S("Init"), S("Cached"), S("Non-Cached"), S("Compile Phase"), S("Cache Dump Cached"),
    S("Cache Dump Non-Cached"), S("Cache Dump Flush"), S("Cache Dump Error"), S("Cache Dump Close"),
    S("Stats Request"), S("Stats Continue"), S("Stats Result"), S("Dynamic Update"),
    S("Audit config Dynamic Update"), S("Queue Big"), S("Stats Request Cleanup"),
    S("Stats request retry"), S("Stats request continue"), S("Stats request abort"),
    S("Stats checkpoint"), S("Abort"), S("Done")};

// The origin fetch's states and its proxy tunnel's come from the fetch's
// list (kept here with the scheduler's tables, which name them), followed by the two rows every table ends with.
constexpr AsyncStateNameT kOriginFetch[] = {
#define WXBE_STATE(no, name, text, fn) S(text),
#define WXBE_TUNNEL_STATE(no, name, text) S(text),
#include "wxbe_states.tbl"
#undef WXBE_TUNNEL_STATE
#undef WXBE_STATE
    S("Abort"), S("Done")};

// The connection's states come from the front end's list (kept here with
// the scheduler's tables, which name them), followed by the two rows every
// table ends with.
constexpr AsyncStateNameT kConnection[] = {
#define WXFE_STATE(no, name, text, fn) S(text),
#include "wxfe_states.tbl"
#undef WXFE_STATE
    S("Abort"), S("Done")};

#undef S

#define TABLE(name, rows) constexpr int32_t kCount##name = sizeof(rows) / sizeof(rows[0]); \
    constexpr AsyncStateTableT kTable##name = {kCount##name, rows};
TABLE(Generic, kGeneric)
TABLE(LogFlush, kLogFlush)
TABLE(SingleSignOn, kSingleSignOn)
TABLE(Invalidation, kInvalidation)
TABLE(SecureCachingManager, kSecureCachingManager)
TABLE(Statistics, kStatistics)
TABLE(OriginFetch, kOriginFetch)
TABLE(Connection, kConnection)
#undef TABLE

static_assert(kCountGeneric == 3 && kCountLogFlush == 4 && kCountSingleSignOn == 4 &&
              kCountInvalidation == 8 && kCountSecureCachingManager == 15 && kCountStatistics == 22 &&
              kCountOriginFetch == 26 && kCountConnection == 50,
              "state-name tables have fixed row counts");

constexpr const AsyncStateTableT *kPtrNone = nullptr;
constexpr const AsyncStateTableT *kPtrGeneric = &kTableGeneric;
constexpr const AsyncStateTableT *kPtrLogFlush = &kTableLogFlush;
constexpr const AsyncStateTableT *kPtrSingleSignOn = &kTableSingleSignOn;
constexpr const AsyncStateTableT *kPtrInvalidation = &kTableInvalidation;
constexpr const AsyncStateTableT *kPtrSecureCachingManager = &kTableSecureCachingManager;
constexpr const AsyncStateTableT *kPtrStatistics = &kTableStatistics;
constexpr const AsyncStateTableT *kPtrOriginFetch = &kTableOriginFetch;
constexpr const AsyncStateTableT *kPtrConnection = &kTableConnection;

struct FiberTypeRowT {
    int32_t                 type;
    const char             *name;
    const AsyncStateTableT *table;
};

constexpr FiberTypeRowT kFiberTypes[] = {
#define FIBER_TYPE(no, name, table) {no, name, kPtr##table},
#include "async_states.tbl"
#undef FIBER_TYPE
};

constexpr bool x_TypesInOrder()
{
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof(kFiberTypes) / sizeof(kFiberTypes[0])); ++i)
        if (kFiberTypes[i].type != i) return false;
    return true;
}
static_assert(sizeof(kFiberTypes) / sizeof(kFiberTypes[0]) == ASYNC_FIBER_TYPES, "19 fiber types");
static_assert(x_TypesInOrder(), "fiber type rows are indexed by type");

[[maybe_unused]] const FiberTypeRowT &x_TypeRow(int32_t type)
{
    if (type < 0 || type >= ASYNC_FIBER_TYPES) type = 0;
    return kFiberTypes[type];
}

// One process-wide buffer; its last byte stays 0, so a reader on another
// thread never runs off its end.
char x_stateNameBuf[158];

const char *const kNbsp = "&nbsp;";

}  // namespace

const char *wxfbstatesGetFiberTypeName(int32_t type)
{
#ifdef ASYNC_ADMIN_SERVER
    return marlposta::Async_GetFiberName(type < 0 ? 0u : static_cast<uint32_t>(type));
#else
    return x_TypeRow(type).name;
#endif
}

const AsyncStateTableT *wxfbstatesGetStateTable(int32_t type)
{
    if (type < 0 || type >= ASYNC_FIBER_TYPES) return nullptr;
    return kFiberTypes[type].table;
}

const char *wxfbstatesGetStateName(const AsyncStateTableT *table, int32_t state)
{
    if (!table) return "Unknown";
    if (state == ASYNC_STATE_ABORT) return "Abort";
    if (state == ASYNC_STATE_DONE) return "Done";
    if (state >= 0 && state < table->count) return table->rows[state].text;
    return "Unknown State";
}

const char *wxfbstatesGetFiberStateName(const Fiber *fiber)
{
#ifdef ASYNC_ADMIN_SERVER
    if (marlposta::Async_GetFiberMachine(fiber) != marlposta::FiberMachineNone)
        return marlposta::Async_GetFiberStateName(fiber);
#endif
    int32_t state = (fiber && fiber->pTop) ? fiber->pTop->nState : ASYNC_STATE_DONE;
    const AsyncStateTableT *table = fiber ? wxfbstatesGetStateTable(fiber->afType) : nullptr;
    snprintf(x_stateNameBuf, sizeof(x_stateNameBuf) - 1, "%ld:%s", static_cast<long>(state),
             wxfbstatesGetStateName(table, state));
    return x_stateNameBuf;
}

void Async_GetFiberInfo(const Fiber *fiber, const char **typeName, const char **stateText,
                        const char **detail, int brief, const char *)
{
    if (!fiber) {
        *typeName = kNbsp;
        *stateText = kNbsp;
        *detail = kNbsp;
        return;
    }
    *typeName = wxfbstatesGetFiberTypeName(fiber->afType);
    *stateText = wxfbstatesGetFiberStateName(fiber);
    if (brief || fiber->afType != FiberTypeAccessLogFlush) {
        *detail = kNbsp;
        return;
    }
    // The flush fiber's data follows its record: a pointer to the record of
    // the file it serves, whose first field is the file's name.
    const char *const *served = *reinterpret_cast<const char *const *const *>(fiber + 1);
    *detail = (served && *served) ? *served : "Unknown";
}
