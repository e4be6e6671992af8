// The file-layer tests' environment.
#include "io_env.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
TempDir *g_dir = nullptr;
wxioFile *g_events = nullptr;

struct IoEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        (void)wxlgelLoadMsgFile();
        wxdtStartup();
        wxioFileStartup();
        statistics_timerIntervalsPerSecond = 10;
        statistics_timerCount.store(1000);
        Async_Init();
        FiberSynch_TimedFiberInit();
        g_dir = new TempDir;
        std::string logs = g_dir->File("logs");
        mkdir(logs.c_str(), 0750);
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", logs.c_str());
        ASSERT_EQ(std::string(Env_GetQuenvarLogsDir()), logs);
        ClearEvents();
    }
    void TearDown() override
    {
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        g_events = nullptr;
        delete g_dir;
        g_dir = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new IoEnv);
}  // namespace

const std::string &IoDir() { return g_dir->path; }
std::string LogsDir() { return g_dir->File("logs"); }

std::string FailureRecords()
{
    return ReadFile(LogsDir() + "/mq_error_" + std::to_string(getpid()) + ".log");
}

std::string EventText() { return ReadFile(g_dir->File("events.txt")); }

void ClearEvents()
{
    g_ServerDynamics.pLogFile = nullptr;
    if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
    g_events = OpenFile(g_dir->File("events.txt"), wxioFtGeneric, wxioOpenTruncate | wxioOpenNoHeader);
    g_ServerDynamics.pLogFile = g_events;
}

std::string StampNow()
{
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    snprintf(buf, sizeof buf, "-%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
    return buf;
}
