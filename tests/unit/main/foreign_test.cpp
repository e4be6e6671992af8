// Threads that the server did not create are adopted from the task list
// as Foreign threads; their kernel ids go into the pid file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "threading/wxtd.h"

namespace {

// Threads started behind the thread layer's back (as an outside library
// would), parked until released.
struct OutsideThreads {
    // Guards release only. The ids are written without it, each thread to its own element.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread> threads;
    std::vector<int32_t> tids;
    std::atomic<int> ready{0};

    // All members are set up before the body starts a thread, so tids already has its full size
    // and its elements do not move while the threads write to them.
    explicit OutsideThreads(int n) : tids(static_cast<size_t>(n), 0)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, i] {
                tids[static_cast<size_t>(i)] = static_cast<int32_t>(syscall(SYS_gettid));
                // Counted after the id is stored, so once the constructor has seen n, every id can
                // be read.
                ready.fetch_add(1);
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [this] { return release; });
            });
        while (ready.load() < n) std::this_thread::yield();
    }
    ~OutsideThreads()
    {
        {
            std::lock_guard<std::mutex> l(m);
            // Set under the mutex, so that a thread between testing the flag and going to sleep
            // cannot miss the wake-up. The joins then keep the mutex and the condition alive until
            // the last thread has left them.
            release = true;
        }
        cv.notify_all();
        for (auto &t : threads) t.join();
    }
};

// Collects the records in use: started and not yet exited. The index is held below maxCount
// whatever allocCount says, and a missing row gives an empty list.
std::vector<wxtdThreadT *> ForeignRecords()
{
    std::vector<wxtdThreadT *> out;
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(wxtdTypeForeign);
    for (uint32_t i = 0; row && i < row->allocCount.load() && i < row->maxCount; ++i) {
        wxtdThreadT *t = &row->slots[i];
        if (t->started.load() && !t->exited.load()) out.push_back(t);
    }
    return out;
}

struct ForeignThreads : ::testing::Test {
    TempDir dir;
    std::string path;
    char *savedPath = nullptr;
    uint32_t savedFlags = 0;
    void SetUp() override
    {
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        path = dir.File("marlpost.pid");
        WriteFile(path, std::to_string(getpid()) + " 8080\n");
        savedPath = g_ServPrefs.serverPidFile;
        savedFlags = g_ServPrefs.flags;
        // Points into the fixture's own string, so path must not change until TearDown has put the
        // old pointer back.
        g_ServPrefs.serverPidFile = path.data();
        // Cleared so that adopted ids go into the pid file; the process manager test sets its flag
        // after this.
        g_ServPrefs.flags = 0;
        wxtdThread_InitF(WXMM_COMMENT);
    }
    void TearDown() override
    {
        wxtdThread_DestroyF(WXMM_COMMENT);
        g_ServPrefs.serverPidFile = savedPath;
        g_ServPrefs.flags = savedFlags;
    }
};

// Parks itself as soon as it starts and returns only after the test resumes it, so the thread is
// alive during the adoption.
int ParkedEntry(wxtdThreadT *t)
{
    wxtdThread_TimedSuspendF(t->type, static_cast<uint32_t>(t->index), 0, WXMM_COMMENT);
    return 0;
}

TEST_F(ForeignThreads, TwelveOutsideThreadsFillTheTenSlots)
{
    // One thread of the server's own: it must not be adopted.
    wxtdThreadT *own = wxtdThread_NewF(wxtdTypeNetUtil, wxtdCompServer, ParkedEntry, nullptr, WXMM_COMMENT);
    ASSERT_NE(own, nullptr);
    int32_t ownTid = own->osId.load();
    {
        // The inner scope ends the outside threads before the server's own thread is resumed.
        OutsideThreads outside(12);
        wxtdThread_RegisterForeignThreads();
        std::vector<wxtdThreadT *> adopted = ForeignRecords();
        ASSERT_EQ(adopted.size(), 10u);
        std::set<int32_t> outsideIds(outside.tids.begin(), outside.tids.end());
        std::set<int32_t> adoptedIds;
        for (wxtdThreadT *t : adopted) {
            EXPECT_EQ(t->component, wxtdCompForeign);
            EXPECT_EQ(t->type, wxtdTypeForeign);
            EXPECT_TRUE(outsideIds.count(t->osId.load())) << t->osId.load();
            EXPECT_NE(t->osId.load(), ownTid);
            EXPECT_NE(t->osId.load(), wxtdGettid());
            adoptedIds.insert(t->osId.load());
        }
        // Ten records with ten different ids: no thread fills two slots, and two of the twelve are
        // left out.
        EXPECT_EQ(adoptedIds.size(), 10u) << "each thread once";
        // Every adopted id is in the pid file, one line each.
        std::string text = ReadFile(path);
        // The newlines on both sides keep an id such as 123 from matching inside 1234. The line
        // written by SetUp provides the first one.
        for (int32_t id : adoptedIds) EXPECT_EQ(CountOccurrences(text, "\n" + std::to_string(id) + "\n"), 1u) << text;
        // The calling thread's record is still its own.
        wxtdThreadT *me = wxtdThread_GetCurrentThread();
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(me->type, wxtdTypeMainProcess);
    }
    // Resumed before the wait, since the parked thread cannot end by itself.
    wxtdThread_ResumeF(wxtdTypeNetUtil, 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(wxtdTypeNetUtil, 0);
}

TEST_F(ForeignThreads, AThreadIsAdoptedOnce)
{
    OutsideThreads outside(3);
    wxtdThread_RegisterForeignThreads();
    EXPECT_EQ(ForeignRecords().size(), 3u);
    std::string text = ReadFile(path);
    // The second pass meets the same three threads and must add neither a record nor a line to the
    // file.
    wxtdThread_RegisterForeignThreads();
    EXPECT_EQ(ForeignRecords().size(), 3u);
    EXPECT_EQ(ReadFile(path), text);
}

TEST_F(ForeignThreads, UnderTheProcessManagerThePidFileIsLeftAlone)
{
    g_ServPrefs.flags = ServPrefsFlagKrav;
    OutsideThreads outside(2);
    wxtdThread_RegisterForeignThreads();
    EXPECT_EQ(ForeignRecords().size(), 2u);
    // The threads are still adopted, but the file holds just the line that SetUp wrote.
    EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + " 8080\n");
}

}  // namespace
