// Starts the memory manager and the character tables once for the
// utilities tests.
#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
struct UtlEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInit();
        wxstrInit();
        Utl_HashInit();
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new UtlEnv);
}  // namespace
