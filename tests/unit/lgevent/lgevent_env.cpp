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
// Set while the environment is up and null otherwise, so LgDir may be called from tests but not
// from static initialisers.
TempDir *g_dir = nullptr;

struct LgEnv : ::testing::Environment {
    void SetUp() override
    {
        // A fatal failure here leaves g_dir null and keeps the tests from running; the delete in
        // TearDown accepts null.
        ASSERT_EQ(StartLogRuntime(), 0) << "message catalogue under " MARLPOST_HOME;
        g_dir = new TempDir;
    }
    void TearDown() override
    {
        delete g_dir;
        g_dir = nullptr;
    }
};
// Registered during static initialisation, before the tests run. The framework owns the
// environment and deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LgEnv);

int64_t x_FixedClock(void) { return kFixedTime; }
}  // namespace

const std::string &LgDir() { return g_dir->path; }

void LgTest::SetUp()
{
    // Everything is saved before Install and the lines after it change the globals; TearDown puts
    // it back.
    savedEl = globalCfg.eventLog;
    savedDir = globalCfg.eventLogDirSettings;
    savedFile = g_ServerDynamics.pLogFile;
    savedClock = wxlgelClock;
    memcpy(savedLogDir, globalCfg.eventLogDir, sizeof savedLogDir);
    memcpy(savedLogFile, globalCfg.eventLogFile, sizeof savedLogFile);

    s.Install();
    s.el.ecid = 1;
    s.el.rollOver = &s.ro;
    s.ro.frequency = 0;
    wxlgelClock = x_FixedClock;

    capturePath = LgDir() + "/" + TestFileName() + ".txt";
    Reopen();
}

void LgTest::Reopen()
{
    // A count held back for the last file belongs to it, and the new file
    // starts with no line to repeat.
    wxlgelFlushRepeats();
    if (capture) {
        // The global must not keep pointing at a closed file, but it is cleared only if it still
        // refers to this capture.
        if (g_ServerDynamics.pLogFile == capture) g_ServerDynamics.pLogFile = nullptr;
        wxioFileClose(capture, 0, nullptr, nullptr);
    }
    wxtx name = Tx(capturePath);
    // If the open below fails, TearDown finds null and doesn't close the old file a second time.
    capture = nullptr;
    // Truncating drops the earlier lines, and without a header the file's first byte is that of
    // the first report.
    ASSERT_EQ(wxioFileOpen(&name, wxioFtEventLog, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, &capture), 0);
    g_ServerDynamics.pLogFile = capture;
}

std::string LgTest::Out() { return ReadFile(capturePath); }

void LgTest::TearDown()
{
    // Flushed while the capture file and the test's settings are still in place, so a held-back
    // count can't reach the restored log file.
    wxlgelFlushRepeats();
    if (g_ServerDynamics.pLogFile == capture) g_ServerDynamics.pLogFile = nullptr;
    if (capture) wxioFileClose(capture, 0, nullptr, nullptr);
    capture = nullptr;
    globalCfg.eventLog = savedEl;
    globalCfg.eventLogDirSettings = savedDir;
    g_ServerDynamics.pLogFile = savedFile;
    wxlgelClock = savedClock;
    wxlgelRepeatWindow = 0;
    memcpy(globalCfg.eventLogDir, savedLogDir, sizeof savedLogDir);
    memcpy(globalCfg.eventLogFile, savedLogFile, sizeof savedLogFile);
}
