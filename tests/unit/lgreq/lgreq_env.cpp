// The environment and fixture of the lgreq tests.
#include "log_env.h"
#include "lgreq_env.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
TempDir *g_dir = nullptr;

// The MainService thread: takes one job at a time from the test thread.
// Never destroyed: the thread still waits on them when the process exits.
std::mutex &g_jobLock = *new std::mutex;
std::condition_variable &g_jobCond = *new std::condition_variable;
// Points at the caller's own function object, not at a copy. Null means that no job is pending,
// which is what the thread's wait tests for.
const std::function<void()> *g_job = nullptr;
bool g_jobDone = false;
bool g_msStarted = false;

int x_MainService(wxtdThreadT *)
{
    for (;;) {
        std::unique_lock<std::mutex> lk(g_jobLock);
        g_jobCond.wait(lk, [] { return g_job != nullptr; });
        const std::function<void()> *job = g_job;
        // The job runs unlocked, so the caller's timed wait can take the mutex back and give up
        // even while the job is still running.
        lk.unlock();
        (*job)();
        lk.lock();
        // Cleared before the next wait, or the same job would run again.
        g_job = nullptr;
        g_jobDone = true;
        g_jobCond.notify_all();
    }
    return 0;
}

struct RlEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0) << "message catalogue under " MARLPOST_HOME;
        g_dir = new TempDir;
    }
    void TearDown() override
    {
        // The MainService thread is left waiting; the process ends.
        delete g_dir;
        g_dir = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RlEnv);

// Stands in for the clock during a test, so times read through wxlgelClock are the same on every
// run.
int64_t x_FixedClock(void) { return 1292752800; }
}  // namespace

const std::string &RlDir() { return g_dir->path; }

void RunOnMainService(const std::function<void()> &job)
{
    if (!g_msStarted) {
        ASSERT_NE(wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, x_MainService, nullptr, WXMM_COMMENT),
                  nullptr);
        g_msStarted = true;
    }
    std::unique_lock<std::mutex> lk(g_jobLock);
    // Reset under the lock before the job is published; a true left by the previous job would end
    // the wait below at once.
    g_jobDone = false;
    g_job = &job;
    g_jobCond.notify_all();
    ASSERT_TRUE(g_jobCond.wait_for(lk, std::chrono::seconds(10), [] { return g_jobDone; }));
}

void RlTest::SetUp()
{
    // Taken before anything is replaced, so that TearDown can put the same values back.
    savedEl = globalCfg.eventLog;
    savedDir = globalCfg.eventLogDirSettings;
    savedFile = g_ServerDynamics.pLogFile;
    savedClock = wxlgelClock;

    s.Install();
    wxlgelClock = x_FixedClock;

    capturePath = RlDir() + "/" + TestFileName() + ".txt";
    wxtx fn = Tx(capturePath);
    ASSERT_EQ(wxioFileOpen(&fn, wxioFtEventLog, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, &capture), 0);
    g_ServerDynamics.pLogFile = capture;
}

std::string RlTest::Out() { return ReadFile(capturePath); }

void RlTest::TearDown()
{
    // The global pointer is dropped before the close so it never refers to a closed file; a
    // different file put there meanwhile is left alone.
    if (g_ServerDynamics.pLogFile == capture) g_ServerDynamics.pLogFile = nullptr;
    if (capture) wxioFileClose(capture, 0, nullptr, nullptr);
    capture = nullptr;
    globalCfg.eventLog = savedEl;
    globalCfg.eventLogDirSettings = savedDir;
    g_ServerDynamics.pLogFile = savedFile;
    wxlgelClock = savedClock;
}

// A final newline adds no empty element: "a\nb\n" gives two lines and an empty text gives none.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}
