// The HTTP message tests' environment.
#include "wxht_env.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cache/wxca.h"
#include "pipeline/wxbr.h"
#include "test_tmp.h"

// Static storage, because globalCfg is given their addresses and the tests read them until the
// process ends.
XMLCfg_SecurityT   g_htSecurity;
XMLCfg_CacheNodeT  g_htCache;
XMLCfg_NetInfoT    g_htNet;
XMLCfg_IPAddrMaskT g_htSubnetIp;

namespace {
XMLCfg_SecureSubnetT g_subnet;
wxioFile *g_events = nullptr;
std::string g_eventPath;
char g_switch[] = "XYZ";

struct HtEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        // The process id keeps test processes that run at once from sharing one log file.
        g_eventPath = TestTmpPath("wxht_events_" + std::to_string(getpid()) + ".log");
        CaptureEvents(g_eventPath, &g_events);
        wxhthdrInitDscByLenTab();
        memset(&g_htSecurity, 0, sizeof g_htSecurity);
        // A header line of 256 bytes before its LF passes and one of 257 gives 517; ten lines of
        // 127 bytes pass the total and give 518.
        g_htSecurity.maxSingleHeaderSize = 256;
        g_htSecurity.maxTotalHeaderSize = 1024;
        g_htSecurity.switchString = g_switch;
        g_htSecurity.switchStringLen = 3;
        // The secure subnet: 10.1.0.0/16.
        memset(&g_htSubnetIp, 0, sizeof g_htSubnetIp);
        g_htSubnetIp.addr = HtAddr("10.1.0.0");
        g_htSubnetIp.mask = HtAddr("255.255.0.0");
        g_subnet.allow = 3;
        g_subnet.ips = &g_htSubnetIp;
        g_subnet.numIps = 1;
        g_htSecurity.secureSubnet = &g_subnet;
        globalCfg.security = &g_htSecurity;
        memset(&g_htCache, 0, sizeof g_htCache);
        g_htCache.debugOn = 1;
        globalCfg.thisCache = &g_htCache;
        memset(&g_htNet, 0, sizeof g_htNet);
        g_htNet.osUseHttp11 = 1;
        globalCfg.netInfo = &g_htNet;
        cache_documentBufferDataSize = 64;   // small body buffers show the buffer boundaries
        wxbrBrigadeStartup();
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    }
    void TearDown() override
    {
        // Cleared before the close, so the log code is not left pointing at a closed file.
        g_ServerDynamics.pLogFile = nullptr;
        // Still null if SetUp stopped at its assertion, since gtest runs TearDown even then.
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
// gtest takes ownership and deletes the environment.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new HtEnv);
}  // namespace

std::string HtEventLogPath(void) { return g_eventPath; }

std::string HtEventLogText(void)
{
    // Buffered events must reach the file first, as a separate stream reads it back.
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void HtResetEventLog(void) { CaptureEvents(g_eventPath, &g_events); }

wxnetBinAddrT HtAddr(const char *text)
{
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 1, 0), 0u) << text;
    return a;
}

wxmmCtx *HtCtx(void) { return wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT); }
