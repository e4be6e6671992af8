/*
 * Registers a process-wide test environment that passes wxreStartup to CfgEnvSetUp, and keeps one
 * memory context shared by its callers.
 */
#include "rules_env.h"

#include "memmgr/wxmm.h"

namespace {
struct RulesEnv : ::testing::Environment {
    void SetUp() override { CfgEnvSetUp(wxreStartup); }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RulesEnv);
}  // namespace

wxmmCtx *TestCtx()
{
    static wxmmCtx *ctx = nullptr;
    if (!ctx) ctx = wxmmCreateCtxF(40, WXMM_COMMENT);
    return ctx;
}
