// Fiber type and state names of the administration server.
#include <string>

#include <gtest/gtest.h>

#include "fiber/admfib.h"

namespace mp = marlposta;

namespace {

TEST(AdmFiberNames, TypeNamesAndTimedTypes)
{
    // Types 1 to 4 are the timed ones here. Types 8 and 12 have no name of their own and must read
    // as type 0 does, "Generic Fiber".
    const struct {
        uint32_t    type;
        const char *name;
        int32_t     timed;
    } rows[] = {{0, "Generic Fiber", 0},    {1, "Event Log Flush", 1}, {2, "Access Log Flush", 1},
                {3, "SSL Session GC", 1},   {4, "Cache VGC", 1},       {5, "State Machine", 0},
                {6, "Connection Handle", 0}, {7, "OS Ping", 0},         {8, "Generic Fiber", 0},
                {12, "Generic Fiber", 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_STREQ(mp::Async_GetFiberName(r.type), r.name);
        Fiber f{};
        f.afType = static_cast<int32_t>(r.type);
        EXPECT_EQ(::Async_IsFiberTimed(&f), r.timed);
    }
    // The table's own entry 8 is an empty string, so the "Generic Fiber" expected above for type 8
    // has to come from the lookup, not from the entry.
    EXPECT_STREQ(mp::FiberTypeName[8], "");
    EXPECT_EQ(::Async_IsFiberTimed(nullptr), 0);
}

TEST(AdmFiberNames, StateTextByMachine)
{
    // The text is the state number, a colon and a name chosen by fiber type: state 1 reads
    // differently for the access log flush and the SSL session GC. An entry with an empty name
    // leaves the bare "52:", while 53 and -1 give "Unknown".
    const struct {
        int32_t     type;
        int32_t     state;
        const char *text;
    } rows[] = {
        {mp::FiberTypeConnectionHandle, 8, "8:Cache lookup"},
        {mp::FiberTypeCacheVGC, 0, "0:Conn. initialization"},
        {mp::FiberTypeConnectionHandle, 51, "51:ESI include"},
        {mp::FiberTypeConnectionHandle, 52, "52:"},
        {mp::FiberTypeConnectionHandle, 53, "53:Unknown"},
        {mp::FiberTypeEventLogFlush, 7, "7:Done"},
        {mp::FiberTypeAccessLogFlush, 1, "1:Log optional flush"},
        {mp::FiberTypeAccessLogFlush, 2, "2:"},
        {mp::FiberTypeSSLSessionGC, 3, "3:Done"},
        {mp::FiberTypeSSLSessionGC, 1, "1:SSL garbage collect"},
        {mp::FiberTypeStateMachine, 30, "30:Unknown"},
        {mp::FiberTypeOSPing, 26, "26:SSL auth. abort"},
        {mp::FiberTypeStateMachine, -1, "-1:Unknown"},
        {mp::FiberTypeEventLogFlush, -1, "-1:Unknown"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        Fiber f{};
        AsyncFunc top{};
        f.afType = r.type;
        top.nState = r.state;
        // The state is read from the top frame, so a frame on the stack is enough and no fiber has
        // to be started.
        f.pTop = &top;
        EXPECT_EQ(std::string(mp::Async_GetFiberStateName(&f)), r.text);
    }
    // An empty stack: state 0 and no name.
    Fiber done{};
    done.afType = mp::FiberTypeOSPing;
    EXPECT_EQ(std::string(mp::Async_GetFiberStateName(&done)), "0:Unknown");
    AsyncFunc top{};
    top.nState = 2;
    done.pTop = &top;
    // This lookup gives the bare name, without the "2:" prefix.
    EXPECT_STREQ(mp::Async_GetBCTFiberStateName(&done), "BCT receive response");
}

}  // namespace
