// The cache server's pid file: made by its own start and never through a
// link planted in its place, and removed at the stop only while it still
// holds the stopping server's pid.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.h"

namespace {
MarlpostConfig OneSite(int originPort)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = originPort}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    return cfg;
}
}  // namespace

// A file that another process wrote over the running server's pid file
// (another start, an operator) is not the server's to remove.
TEST(MarlpostdPidFile, TheStopRemovesOnlyAFileThatHoldsItsOwnPid)
{
    MarlpostServer s;
    ASSERT_TRUE(s.Start(OneSite(9))) << s.startError;
    EXPECT_EQ(atoi(ReadFile(s.PidFile()).c_str()), s.pid);
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
    EXPECT_FALSE(FileExists(s.PidFile())) << "its own file goes";

    ASSERT_TRUE(s.Start(OneSite(9))) << s.startError;
    WriteFile(s.PidFile(), "1 8080\n");
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
    // Its threads still sign off in it, after the other's first line.
    const std::string left = ReadFile(s.PidFile());
    EXPECT_EQ(left.substr(0, left.find('\n') + 1), "1 8080\n") << left;
}

// A link planted where the pid file is made is never followed: the file
// it leads to keeps its text and mode, and the link stays a link; once the
// link is gone the next start makes the file itself.
TEST(MarlpostdPidFile, ALinkInItsPlaceIsNotFollowed)
{
    MarlpostServer s;
    const std::string victim = s.root.File("victim");
    WriteFile(victim, "a file of the host\n");
    chmod(victim.c_str(), 0644);
    ASSERT_EQ(symlink(victim.c_str(), s.PidFile().c_str()), 0);
    // The start waits for the pid file that lists the server's threads,
    // which a server that refuses the link does not write: it is told by
    // its event log.
    (void)s.Start(OneSite(9), 5000);
    EXPECT_EQ(ReadFile(victim), "a file of the host\n");
    struct stat st;
    ASSERT_EQ(lstat(s.PidFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    s.Stop();
    EXPECT_EQ(ReadFile(victim), "a file of the host\n");

    unlink(s.PidFile().c_str());
    ASSERT_TRUE(s.Start(OneSite(9))) << s.startError;
    ASSERT_EQ(lstat(s.PidFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}
