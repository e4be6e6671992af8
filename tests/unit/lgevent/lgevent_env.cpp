// The event-log tests' environment and fixture.
#include "log_env.h"
#include "lgevent_env.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
TempDir *g_dir = nullptr;

struct LgEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0) << "message catalogue under " MARLPOST_HOME;
        g_dir = new TempDir;
    }
    void TearDown() override
    {
        delete g_dir;
        g_dir = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LgEnv);

int64_t x_FixedClock(void) { return kFixedTime; }
}  // namespace

const std::string &LgDir() { return g_dir->path; }

void LgSettings::SetLevel(int level)
{
    verb.level = level;
    for (auto &m : mods) m = {static_cast<uint32_t>(level), 0};
}

void LgTest::SetUp()
{
    savedEl = globalCfg.eventLog;
    savedDir = globalCfg.eventLogDirSettings;
    savedFile = g_ServerDynamics.pLogFile;
    savedClock = wxlgelClock;
    memcpy(savedLogDir, globalCfg.eventLogDir, sizeof savedLogDir);
    memcpy(savedLogFile, globalCfg.eventLogFile, sizeof savedLogFile);

    s.el.fileName = s.fileName;
    s.el.gmt = 1;
    s.el.ecid = 1;
    s.el.logType = 0;
    s.el.rollOver = &s.ro;
    s.ro.frequency = 0;
    s.dir.bufferEnabled = 0;
    s.dir.bufferSize = 2048;
    s.dir.flushInterval = 10;
    s.dir.logRepName = s.repName;
    s.verb.modules = s.mods;
    s.dverb.modules = s.dmods;
    s.dir.verbosity = &s.verb;
    s.dir.debugVerbosity = &s.dverb;
    s.SetLevel(0);
    for (auto &m : s.dmods) m = {1, 0};
    globalCfg.eventLog = &s.el;
    globalCfg.eventLogDirSettings = &s.dir;
    wxlgelClock = x_FixedClock;

    const ::testing::TestInfo *ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti->test_suite_name()) + "." + ti->name();
    for (char &c : name)
        if (c == '/') c = '_';
    capturePath = LgDir() + "/" + name + ".txt";
    Reopen();
}

void LgTest::Reopen()
{
    if (capture) {
        if (g_ServerDynamics.pLogFile == capture) g_ServerDynamics.pLogFile = nullptr;
        wxioFileClose(capture, 0, nullptr, nullptr);
    }
    wxtx name = Tx(capturePath);
    capture = nullptr;
    ASSERT_EQ(wxioFileOpen(&name, wxioFtEventLog, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, &capture), 0);
    g_ServerDynamics.pLogFile = capture;
}

std::string LgTest::Out() { return ReadFile(capturePath); }

void LgTest::TearDown()
{
    if (g_ServerDynamics.pLogFile == capture) g_ServerDynamics.pLogFile = nullptr;
    if (capture) wxioFileClose(capture, 0, nullptr, nullptr);
    capture = nullptr;
    globalCfg.eventLog = savedEl;
    globalCfg.eventLogDirSettings = savedDir;
    g_ServerDynamics.pLogFile = savedFile;
    wxlgelClock = savedClock;
    memcpy(globalCfg.eventLogDir, savedLogDir, sizeof savedLogDir);
    memcpy(globalCfg.eventLogFile, savedLogFile, sizeof savedLogFile);
}
