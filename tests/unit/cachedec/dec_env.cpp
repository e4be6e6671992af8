/*
 * Sets up the process-wide state the cache-decision tests run on: zeroed configuration blocks with
 * a few limits filled in, a brigade context, and a clock made of a stored tick counter and a fixed
 * wall-clock function. GoogleTest runs the setup once before the first test, so later changes to
 * these globals carry over from test to test. The helpers read the event capture back as text and
 * pass composed header text through the parsers.
 */
#include "dec_env.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cache/wxca.h"
#include "pipeline/wxbr.h"
#include "test_tmp.h"

namespace {
XMLCfg_SecurityT  g_security;
XMLCfg_CacheNodeT g_cache;
XMLCfg_NetInfoT   g_net;
wxioFile *g_events = nullptr;
std::string g_eventPath;
char g_switch[] = "XYZ";

int64_t FixedNow(void) { return kNow; }

struct DecEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        // The process id keeps test processes running at the same time from sharing one capture
        // file.
        g_eventPath = TestTmpPath("cachedec_events_" + std::to_string(getpid()) + ".log");
        CaptureEvents(g_eventPath, &g_events);
        wxhthdrInitDscByLenTab();
        memset(&g_security, 0, sizeof g_security);
        g_security.maxSingleHeaderSize = 4096;
        g_security.maxTotalHeaderSize = 16384;
        g_security.switchString = g_switch;
        g_security.switchStringLen = 3;
        globalCfg.security = &g_security;
        memset(&g_cache, 0, sizeof g_cache);
        globalCfg.thisCache = &g_cache;
        memset(&g_net, 0, sizeof g_net);
        g_net.osUseHttp11 = 1;
        globalCfg.netInfo = &g_net;
        cache_documentBufferDataSize = 64;
        wxbrBrigadeStartup();
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        // Ten ticks make a second, so tick 5000 stands for kStart + 500. SetTick moves only this
        // counter; FixedNow stays at kNow.
        statistics_timerIntervalsPerSecond = 10;
        statistics_startTimestamp.store(kStart);
        wxpoNowSecond = FixedNow;
        SetTick(0);
    }
    void TearDown() override
    {
        // Cleared before the close, so that nothing logs through this pointer to a closed file.
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
// GoogleTest owns and deletes the environment; the variable exists so that registration happens
// during static initialization.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new DecEnv);
}  // namespace

void SetTick(int64_t tick) { statistics_timerCount.store(static_cast<uint64_t>(tick)); }

std::string DecEventLog(void)
{
    // The file is read through a second stream, which would miss events still held in the writer's
    // buffer.
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void DecResetEventLog(void) { CaptureEvents(g_eventPath, &g_events); }

// Matches the text anywhere in the capture, so reset the log first when earlier events could
// contain the same number.
bool Logged(const char *number) { return DecEventLog().find(number) != std::string::npos; }

wxmmCtx *DecCtx(void) { return wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT); }

std::string HttpDate(int64_t second)
{
    time_t t = static_cast<time_t>(second);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

wxhtresT *Res(const std::string &headers, const char *status)
{
    wxhtresT *r = wxhtresNew(DecCtx());
    // Each line in headers must bring its own CRLF; the last one added here is the blank line that
    // ends the header block.
    std::string t = std::string(status) + "\r\n" + headers + "\r\n";
    EXPECT_EQ(wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, t.data(), static_cast<uint32_t>(t.size())), 0) << headers;
    return r;
}

wxhtreqT *Req(const std::string &headers, const char *line)
{
    wxhtreqT *r = wxhtreqNew(DecCtx());
    std::string t = std::string(line) + "\r\nHost: h\r\n" + headers + "\r\n";
    uint32_t len = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 0) << headers;
    return r;
}
