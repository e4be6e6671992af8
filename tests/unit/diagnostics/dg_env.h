// Shared set-up of the diagnostics tests: the memory manager, the thread
// table, the environment, the message file (the dump file's header line
// comes from it), the file layer and the fiber scheduler, made once per
// test program.  Trace files go to one logs directory per program.
#ifndef DG_ENV_H
#define DG_ENV_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// The program's logs directory (trace files, memory-trace name).
inline const std::string &DgLogsDir()
{
    static TempDir dir;
    return dir.path;
}

inline void DgTestInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxstrInit();
    wxmmInit();
    Env_Startup();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", DgLogsDir().c_str());
    wxdtStartup();
    wxioFileStartup();
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
}

// Trace-dump settings naming a dump file.
inline void DgConfigureDump(const std::string &file, uint32_t enabled = 1, uint32_t assertion = 1,
                            uint32_t withPid = 0, uint32_t maxStrLen = 64)
{
    globalCfg.haveTraceDump = 1;
    XMLCfg_TraceDumpT &td = globalCfg.traceDump;
    memset(&td, 0, sizeof td);
    td.enabled = enabled;
    td.assertion = assertion;
    td.withPid = withPid;
    td.maxStrLen = maxStrLen;
    snprintf(td.fileName, sizeof td.fileName, "%s", file.c_str());
}

inline void DgClearDump()
{
    globalCfg.haveTraceDump = 0;
    memset(&globalCfg.traceDump, 0, sizeof globalCfg.traceDump);
}

// Runs fn with the dump file open and returns what it wrote behind the
// file's header and start tag.
template <typename Fn>
std::string DgDumpText(const std::string &file, Fn fn)
{
    DgConfigureDump(file);
    unlink(file.c_str());
    EXPECT_EQ(wxdgtioOpenFile(), 0);
    fn();
    EXPECT_EQ(wxdgtioCloseFile(), 0);
    DgClearDump();
    std::string text = ReadFile(file);
    size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

inline mode_t DgFileMode(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class DgTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        DgTestInit();
        DgClearDump();
    }
    void TearDown() override { DgClearDump(); }
};

#endif
