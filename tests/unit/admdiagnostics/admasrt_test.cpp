// The administration server's assertion call, in a child process: it ends
// the process with a failure status and the event log names the place,
// both for this server's own modules and for the fiber layer it shares
// with the cache server.
#include <cstdlib>

#include <gtest/gtest.h>

#include "diagnostics/admdg.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "logging/admlg.h"

namespace mp = marlposta;

namespace {

void x_Home() { setenv("TAVRIN_HOME", MARLPOST_HOME, 1); }

TEST(AdmAssertionDeath, EndsWithAFailureStatusAndLogsItsPlace)
{
    x_Home();
    EXPECT_EXIT(mp::wxdgasrt(77, "/some/where/placed.cpp", wxdgasrtUInt, 5u, wxdgasrtEnd),
                ::testing::ExitedWithCode(1), "exiting with code 1 at line 77 of placed\\.cpp");
    EXPECT_EXIT(mp::wxdgasrt(12, nullptr, wxdgasrtEnd), ::testing::ExitedWithCode(1), "exiting with code 1 at line 12");
}

TEST(AdmAssertionDeath, TheSharedFiberLayerFailsThroughIt)
{
    x_Home();
    // A list with a tail but no head is an internal error of the list.
    FiberListElemT stray{};
    FiberListT broken{};
    broken.pTail = &stray;
    EXPECT_EXIT(FiberList_RemoveFiber(&broken), ::testing::ExitedWithCode(1), "exiting with code 1 at line [0-9]+ of fibersynch_list\\.cpp");
}

}  // namespace
