// Starts the memory manager once for the object-pool and bit-map tests.
#include <gtest/gtest.h>

#include "memmgr/wxmm.h"

namespace {
struct OpEnv : ::testing::Environment {
    void SetUp() override { wxmmInit(); }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new OpEnv);
}  // namespace
