// The assertion call with the administration server's end, as its start
// gives it, in a child process: it ends the process with a failure status
// and the event log names the place, both for this server's own modules
// and for the layers it shares with the cache server (the fiber layer and
// the memory manager built with its tables, and the worker layer it links
// as it stands).
#include <cstdlib>

#include <gtest/gtest.h>

#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "logging/admlg.h"
#include "memmgr/admmm.h"

namespace mp = marlposta;

namespace {

void x_Home()
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxdgSetProgram(&mp::wxdgAdminServer);
}

TEST(AdmAssertionDeath, EndsWithAFailureStatusAndLogsItsPlace)
{
    x_Home();
    EXPECT_EXIT(wxdgasrt(77, "/some/where/placed.cpp", wxdgasrtUInt, 5u, wxdgasrtEnd),
                ::testing::ExitedWithCode(1), "exiting with code 1 at line 77 of placed\\.cpp");
    EXPECT_EXIT(wxdgasrt(12, nullptr, wxdgasrtEnd), ::testing::ExitedWithCode(1), "exiting with code 1 at line 12");
}

// A list with a tail but no head is an internal error of the fiber list.
void x_BrokenFiberList()
{
    FiberListElemT stray{};
    FiberListT broken{};
    broken.pTail = &stray;
    (void)FiberList_RemoveFiber(&broken);
}
int x_NoGC(uint32_t) { return 0; }
// A ninth garbage-collection handler finds the registry full.
void x_NinthGCHandler()
{
    for (uint32_t i = 0; i <= wxmmMaxGCHandlers; ++i) wxmmRegisterGCFunction(x_NoGC, "test", 0);
}

// The worker layer asked for the request block of no worker.
void x_WorkerWithoutBlock() { (void)wxtdThread_GetWorkerReqBlk(nullptr); }

TEST(AdmAssertionDeath, TheSharedSourcesFailThroughIt)
{
    x_Home();
    const struct {
        void (*fail)();
        const char *place;
    } cases[] = {
        {x_BrokenFiberList, "exiting with code 1 at line [0-9]+ of fibersynch_list\\.cpp"},
        {x_NinthGCHandler, "exiting with code 1 at line [0-9]+ of wxmm_gc\\.cpp"},
        {x_WorkerWithoutBlock, "exiting with code 1 at line [0-9]+ of dispatch_worker\\.cpp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EXIT(c.fail(), ::testing::ExitedWithCode(1), c.place);
    }
}

}  // namespace
