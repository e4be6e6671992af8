// Start-up of the string tests: the memory manager and the character
// tables, as the server's start-up does before anything else.
#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
struct StringEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInit();
        wxstrInit();
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new StringEnv);
}  // namespace
