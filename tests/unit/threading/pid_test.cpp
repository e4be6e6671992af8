// Registration of thread ids in the server's pid file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "threading/wxtd.h"

namespace {

// Checks how wxtdRegisterThreadPID treats the server's pid file: its return value, its added flag
// and the exact file text left behind. The fixture points the process-wide g_ServPrefs at a file
// in a temporary directory, clears the flags and then starts the thread layer. TearDown destroys
// that layer before it puts the saved settings back, so later tests see the original values.
struct PidFile : ::testing::Test {
    TempDir dir;
    std::string path;
    char *savedPath = nullptr;
    uint32_t savedFlags = 0;
    void SetUp() override
    {
        path = dir.File("marlpost.pid");
        savedPath = g_ServPrefs.serverPidFile;
        savedFlags = g_ServPrefs.flags;
        // The global borrows path's buffer, so path must not be reassigned or grown while a test
        // runs.
        g_ServPrefs.serverPidFile = path.data();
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

TEST_F(PidFile, Registration)
{
    struct Case {
        const char *name;
        const char *content;    // null: no file
        int32_t     pid;
        // A result of 1 covers both an appended id and one already listed; only added tells them
        // apart.
        int         result, added;
        const char *after;      // null: no file
    };
    const Case cases[] = {
        {"pid is the first number", "100 8080\n", 100, 1, 0, "100 8080\n"},
        {"pid already listed", "100 8080\n7\n55\n", 55, 1, 0, "100 8080\n7\n55\n"},
        {"the port is not a thread id", "100 8080\n", 8080, 1, 1, "100 8080\n8080\n"},
        {"new id appended", "100 8080\n7\n", 42, 1, 1, "100 8080\n7\n42\n"},
        {"unreadable file", nullptr, 42, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the case with null content would find the previous case's file.
        unlink(path.c_str());
        if (c.content) WriteFile(path, c.content);
        // No case expects -1, so a call that leaves added unset fails, even when it returns 0.
        int added = -1;
        EXPECT_EQ(wxtdRegisterThreadPID(c.pid, &added), c.result);
        EXPECT_EQ(added, c.added);
        if (c.after) EXPECT_EQ(ReadFile(path), c.after);
        else EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(PidFile, OwnIdAndNothingToDo)
{
    WriteFile(path, "100 8080\n");
    int added = 0;
    EXPECT_EQ(wxtdRegisterThreadPID(0, &added), 1);   // 0: the caller's own id
    EXPECT_EQ(added, 1);
    EXPECT_EQ(ReadFile(path), "100 8080\n" + std::to_string(wxtdGettid()) + "\n");

    g_ServPrefs.flags = ServPrefsFlagKrav;   // under the process manager: nothing is touched
    EXPECT_EQ(wxtdRegisterThreadPID(4711, &added), 1);
    // added still held 1 from the first call, so the 0 was written by this one.
    EXPECT_EQ(added, 0);
    g_ServPrefs.flags = 0;
    g_ServPrefs.serverPidFile = nullptr;     // no pid file anywhere
    EXPECT_EQ(wxtdRegisterThreadPID(4711, nullptr), 1);
    g_ServPrefs.serverPidFile = path.data();
    EXPECT_EQ(ReadFile(path), "100 8080\n" + std::to_string(wxtdGettid()) + "\n");
}

int EntryReturn(wxtdThreadT *) { return 0; }

// Every spawned thread registers its kernel thread id when it starts.
TEST_F(PidFile, SpawnedThreadRegistersItself)
{
    WriteFile(path, std::to_string(getpid()) + " 8080\n");
    wxtdThreadT *t = wxtdThread_NewF(wxtdTypeNetUtil, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT);
    ASSERT_NE(t, nullptr);
    // The file and osId are read only after the thread has ended, when its registration is
    // complete.
    wxtdThread_WaitForTerminate(wxtdTypeNetUtil, 0);
    EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + " 8080\n" + std::to_string(t->osId.load()) + "\n");
}

}  // namespace
