// Fiber type and state names of the administration server.
#include "fiber/admfib.h"

#include <cstdio>

#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"

namespace marlposta {

// Turns a fiber into text for diagnostics: the name of its type, and the number and name of the
// state its top frame is in. The type table is expanded twice here, so that type names, timed
// marks and machine numbers come from one list and share one index. Async_GetFiberStateName runs
// the whole path, from type to machine, from machine to naming function, and from there to a row
// of that machine's table. Apart from its text buffer the data here is constant, and the fiber is
// only read.
const char FiberTypeName[FiberTypeCount + 1][FiberTypeNameLen] = {
#define FIBER_TYPE(num, id, name, timed, machine) name,
#include "fiber/admfib_types.tbl"
#undef FIBER_TYPE
    "",
};

namespace {

// The type column serves only the order check below; the lookups return the other two.
struct x_TypeRow {
    int32_t type;
    int32_t timed;
    int32_t machine;
};
// The machine word of a table row is pasted onto FiberMachine, so a word that gives no enumerator
// does not compile.
constexpr x_TypeRow kTypes[] = {
#define FIBER_TYPE(num, id, name, timed, machine) {num, timed, FiberMachine##machine},
#include "fiber/admfib_types.tbl"
#undef FIBER_TYPE
};
// Lookups index kTypes directly by type, so row i has to carry number i. With rows numbered 0, 1,
// 3, row 2 would hold 3 and the build would stop. Too few rows stop it as well, since a constant
// expression may not read past an array.
constexpr bool x_TypesInOrder()
{
    for (int32_t i = 0; i < FiberTypeCount; ++i)
        if (kTypes[i].type != i) return false;
    return sizeof kTypes / sizeof kTypes[0] == FiberTypeCount;
}
static_assert(x_TypesInOrder(), "fiber type rows are indexed by type");

// The state-name tables: rows of 30 characters, the last row empty.
typedef char FiberStateName[30];
// A state's number is its index here, so a name inserted in the middle of a table renames every
// state after it.
const FiberStateName kLog[] = {"Log initialization", "Log optional flush", ""};
const FiberStateName kSSL[] = {"SSL initialization", "SSL garbage collect", ""};
const FiberStateName kBCT[] = {"BCT connected",      "BCT send request", "BCT receive response", "BCT process response",
                            "BCT cleanup",        "BCT create content", "BCT handshake", ""};
const FiberStateName kBackEnd[] = {
    "Initialization", "Modify request", "Get connection", "Conn. authentication", "Prepare send request",
    "Send request headers", "Send request body", "Start receive", "Receive response headers",
    "Process response headers", "Receive response body", "Receive trailer", "Process by trailer",
    "Receive response done", "Transform response", "Parse response body", "Link BL", "Response finalize",
    "Backend Cleanup", "Backend Done", "Backend Abort", "SSL auth. proxy send", "SSL auth. proxy receive",
    "SSL auth. proxy verify", "SSL auth. handshake", "SSL auth. done", "SSL auth. abort", ""};
const FiberStateName kFrontEnd[] = {
    "Conn. initialization", "Conn. authentication", "Initialize request", "Receive request headers", "handoff desc",
    "Receive request headers done", "Receive request done", "WTI validation", "Cache lookup",
    "Start backend stream", "Start backend fiber", "Get backend response", "Response header decision",
    "Process response", "Process response continue", "Process response stream", "Send response",
    "Send response done", "Cleanup request error", "Cleanup request", "Cleanup connection", "Cleanup handoff desc",
    "Check doc status", "Sent continue", "Get chunked body", "Get next chunk", "Get entity headers",
    "Get entity body", "Got entity body", "Creating response return", "Content negotiated", "Got content",
    "About to send header", "About to send header return", "Sent header", "Send multipart header",
    "Send multipart body", "Sent body", "Data sent return", "ESI initialization", "ESI got read lock",
    "ESI got buffer list", "ESI set environment", "ESI next include", "ESI get taskpool capacity",
    "ESI sync OS request", "ESI async OS request", "ESI wait for fragment", "ESI sync OS wakeup", "ESI reload",
    "ESI xslt", "ESI include", ""};
// The calls of x_Row below repeat these counts as plain numbers, and x_ShortRow relies on the 3. A
// count left too large there would let a state read past its table.
static_assert(sizeof kLog / sizeof kLog[0] == 3 && sizeof kSSL / sizeof kSSL[0] == 3 &&
                  sizeof kBCT / sizeof kBCT[0] == 8 && sizeof kBackEnd / sizeof kBackEnd[0] == 28 &&
                  sizeof kFrontEnd / sizeof kFrontEnd[0] == 53,
              "state-name table rows");

// The fiber's type: 0 for no fiber or a type outside this server's table.
int32_t x_Type(const Fiber *fiber) { return ::Async_GetFiberType(fiber); }

const char kUnknown[] = "Unknown";
const char kDone[] = "Done";

// A table whose every state past its rows is unknown.
const char *x_Row(const Fiber *fiber, const FiberStateName *table, int32_t rows)
{
    if (!fiber || !fiber->pTop) return kUnknown;
    const int32_t s = fiber->pTop->nState;
    // The empty last row counts as a row: in the table of 8, state 7 gives an empty text and state
    // 8 gives "Unknown".
    return s >= 0 && s < rows ? table[s] : kUnknown;
}
// The short tables end their machine in "Done".
const char *x_ShortRow(const Fiber *fiber, const FiberStateName *table)
{
    if (!fiber || !fiber->pTop) return kUnknown;
    const int32_t s = fiber->pTop->nState;
    if (s < 0) return kUnknown;
    // States 0 and 1 have names, 2 gives the empty last row, and from 3 on the table must not be
    // indexed.
    return s >= 3 ? kDone : table[s];
}

}  // namespace

const char *Async_GetFiberName(uint32_t type)
{
    // A negative type converted by a caller arrives as a very large unsigned number and so takes
    // the generic name too.
    return type < static_cast<uint32_t>(FiberTypeCount) ? FiberTypeName[type] : FiberTypeName[FiberTypeGeneric];
}

int32_t Async_FiberTypeIsTimed(const Fiber *fiber) { return fiber ? kTypes[x_Type(fiber)].timed : 0; }

// There is no range check here: the index is good only because x_Type answers 0 for no fiber or a
// foreign type.
int32_t Async_GetFiberMachine(const Fiber *fiber) { return kTypes[x_Type(fiber)].machine; }

const char *Async_GetFrontEndFiberStateName(const Fiber *fiber) { return x_Row(fiber, kFrontEnd, 53); }
const char *Async_GetBackEndFiberStateName(const Fiber *fiber) { return x_Row(fiber, kBackEnd, 28); }
const char *Async_GetBCTFiberStateName(const Fiber *fiber) { return x_Row(fiber, kBCT, 8); }
const char *Async_GetSSLFiberStateName(const Fiber *fiber) { return x_ShortRow(fiber, kSSL); }
const char *Async_GetLogFiberStateName(const Fiber *fiber) { return x_ShortRow(fiber, kLog); }

const char *Async_GetFiberStateName(const Fiber *fiber)
{
    static char text[50];
    typedef const char *(*x_Namer)(const Fiber *);
    // Indexed by FiberMachine, so the order must follow that enum. Entry 0 only holds the place of
    // FiberMachineNone, which the range check below turns away.
    static const x_Namer namers[] = {nullptr,
                                     Async_GetFrontEndFiberStateName,
                                     Async_GetBackEndFiberStateName,
                                     Async_GetBCTFiberStateName,
                                     Async_GetSSLFiberStateName,
                                     Async_GetLogFiberStateName};
    const int32_t machine = Async_GetFiberMachine(fiber);
    if (machine <= FiberMachineNone || machine > FiberMachineLog) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, machine, wxdgasrtEnd);
        text[0] = '\0';
        return text;
    }
    // An empty stack gives "0:Unknown", as the naming function finds no frame either. A front-end
    // fiber in state 8 gives "8:Cache lookup".
    const long state = fiber && fiber->pTop ? fiber->pTop->nState : 0;
    snprintf(text, sizeof text, "%ld:%s", state, namers[machine](fiber));
    return text;
}

}  // namespace marlposta
