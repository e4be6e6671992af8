// The runtime that the logging tests stand on: UTC, the installed home,
// the memory manager, strings, threads, clocks, the file layer and the
// message catalogue.  Header only: the process helpers' library links no
// server module.
#ifndef LOG_ENV_H
#define LOG_ENV_H

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// 0 when the message catalogue loaded.  Once per process: later calls
// give the first answer.
inline int StartLogRuntime(void)
{
    static int started = -2;
    if (started != -2) return started;
    signal(SIGPIPE, SIG_IGN);
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    setenv("TZ", "UTC", 1);
    tzset();
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    wxstrInit();
    Env_Startup();
    wxtdThread_InitF(WXMM_COMMENT);
    Util_InitGMTOffsetStrings();
    wxdtStartup();
    wxioFileStartup();
    started = wxlgelLoadMsgFile();
    return started;
}

// Sends the event log to a fresh, truncated file at path; *file is the
// previous capture (closed) and then the new one.
inline void CaptureEvents(const std::string &path, wxioFile **file)
{
    g_ServerDynamics.pLogFile = nullptr;
    if (*file) wxioFileClose(*file, 0, nullptr, nullptr);
    *file = nullptr;
    wxtx name = {static_cast<uint32_t>(path.size()), const_cast<char *>(path.c_str())};
    wxioFileOpen(&name, wxioFtGeneric, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, file);
    g_ServerDynamics.pLogFile = *file;
}

// What the tests of fiber-blocking and SSL calls stand on: memory,
// threads, messages, files, a running statistics clock (timed fibers wait
// on it) and the fiber scheduler.
inline void StartFiberNetRuntime(void)
{
    signal(SIGPIPE, SIG_IGN);
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    wxioFileStartup();
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
}

// Event-log settings owned by a test: legacy layout in GMT, unbuffered,
// every module at one verbosity.
struct EventLogSettings {
    XMLCfg_EventLogT        el{};
    XMLCfg_EventLogDirT     dir{};
    XMLCfg_VerbosityT       verb{};
    XMLCfg_VerbosityT       dverb{};
    XMLCfg_VerbosityModuleT mods[wxlgModCount]{};
    XMLCfg_VerbosityModuleT dmods[wxlgModCount]{};
    XMLCfg_RollOverT        ro{};
    char                    fileName[64] = "event_log";
    char                    repName[64] = "event_logs";
    void SetLevel(int level)
    {
        verb.level = level;
        for (auto &m : mods) m = {static_cast<uint32_t>(level), 0};
    }
    // Makes these the event log's settings.
    void Install()
    {
        el.fileName = fileName;
        el.gmt = 1;
        el.logType = 0;
        dir.bufferEnabled = 0;
        dir.bufferSize = 2048;
        dir.flushInterval = 10;
        dir.logRepName = repName;
        verb.modules = mods;
        dverb.modules = dmods;
        verb.moduleCount = dverb.moduleCount = wxlgModCount;
        dir.verbosity = &verb;
        dir.debugVerbosity = &dverb;
        SetLevel(0);
        for (auto &m : dmods) m = {1, 0};
        globalCfg.eventLog = &el;
        globalCfg.eventLogDirSettings = &dir;
    }
};

// The running test's name as a file name ("Suite.Name").
inline std::string TestFileName(void)
{
    const ::testing::TestInfo *ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti->test_suite_name()) + "." + ti->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return name;
}

#endif
