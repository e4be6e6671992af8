// The environment of the administration server's HTTP message tests.
#include "admht_env.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

// Builds the process-wide state the message tests run on and tears the log capture down
// afterwards. A static initialiser registers the environment, so googletest runs SetUp before the
// first test. SetUp starts the log runtime, points globalCfg at the zeroed structures held here
// and calls wxhtresInit last, when those settings are in place. The event log helpers share one
// path and one file handle with it.
XMLCfg_SecurityT  g_admSecurity;
XMLCfg_CacheNodeT g_admCache;

namespace {
XMLCfg_NetInfoT g_net;
wxioFile       *g_events = nullptr;
std::string     g_eventPath;
char            g_switch[] = "XYZ";

struct AdmHtEnv : ::testing::Environment {
    void SetUp() override
    {
        // Every context from here on is listed, so a test can ask the
        // memory manager which of its contexts are still open.
        wxmmLeakCheck_wxmmg.store(1);
        ASSERT_EQ(StartLogRuntime(), 0);
        g_eventPath = "/tmp/admht_events_" + std::to_string(getpid()) + ".log";
        CaptureEvents(g_eventPath, &g_events);
        marlposta::wxhthdrInitDscByLenTab();
        memset(&g_admSecurity, 0, sizeof g_admSecurity);
        g_admSecurity.maxSingleHeaderSize = kAdmLineLimit;
        g_admSecurity.maxTotalHeaderSize = kAdmTotalLimit;
        g_admSecurity.switchString = g_switch;
        g_admSecurity.switchStringLen = 3;
        globalCfg.security = &g_admSecurity;
        memset(&g_admCache, 0, sizeof g_admCache);
        g_admCache.debugOn = 1;
        globalCfg.thisCache = &g_admCache;
        memset(&g_net, 0, sizeof g_net);
        g_net.osUseHttp11 = 1;
        globalCfg.netInfo = &g_net;
        globalCfg.docBufferSize = kAdmDocBuffer;
        globalCfg.smallDocBufferSize = kAdmSmallDocBuffer;
        marlposta::wxhtresInit();
    }
    void TearDown() override
    {
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
// googletest owns the registered environment and deletes it, so nothing here may free it.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new AdmHtEnv);
}  // namespace

std::string AdmEventLogText(void)
{
    // The text is read back through a separate stream, which sees nothing still held in the
    // writer's buffer.
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void AdmResetEventLog(void) { CaptureEvents(g_eventPath, &g_events); }

wxmmCtx *AdmCtx(void) { return wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT); }

// Frees nothing itself: a context the caller has not yet freed counts as open.
void AdmCheckNoLeak(uint64_t mark) { EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u); }
