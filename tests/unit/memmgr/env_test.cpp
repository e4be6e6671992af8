// Loads the event-log message file so that reports show their texts, gives
// the configuration record the values the loader gives it without a
// configured value, and makes the first allocation, which initialises the
// memory manager (the queue tests look at the queues directly).
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
class MsgFileEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxlgelLoadMsgFile();
        globalCfg.docBufferSize = 8192 - 40;
        globalCfg.smallDocBufferSize = 2048 - 40;
        globalCfg.docMetadataPoolCtxSegSize = 8192;
        globalCfg.maxCacheSizeMB = 500;
        globalCfg.maxInboundConnections = 600;
        wxmmFreeF(wxmmMallocF(pDefaultCtx_wxmmg, 1, nullptr, WXMM_COMMENT), WXMM_COMMENT);
    }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new MsgFileEnv);
}  // namespace
