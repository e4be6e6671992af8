// Loads the event-log message file so that reports show their texts, and
// makes the first allocation, which initialises the memory manager (the
// queue tests look at the queues directly).
#include <cstdlib>

#include <gtest/gtest.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
class MsgFileEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxlgelLoadMsgFile();
        wxmmFreeF(wxmmMallocF(pDefaultCtx_wxmmg, 1, nullptr, WXMM_COMMENT), WXMM_COMMENT);
    }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new MsgFileEnv);
}  // namespace
