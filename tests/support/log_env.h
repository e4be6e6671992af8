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

#include "io/wxio.h"
#include "logging/wxlg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// 0 when the message catalogue loaded.
inline int StartLogRuntime(void)
{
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
    return wxlgelLoadMsgFile();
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

#endif
