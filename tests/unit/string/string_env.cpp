// Start-up of the string tests: the memory manager, the character tables
// and the message file (reports without it have no text and are dropped),
// as the server's start-up does before anything else.
#include <gtest/gtest.h>

#include <cstdlib>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
struct StringEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInit();
        wxstrInit();
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new StringEnv);
}  // namespace
