// The administration interface's operating-system services.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "proc.h"
#include "utils/admplat.h"

using namespace marlposta;

TEST(AdminPlatform, UserHomeDirectory)
{
    const passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // getpwnam returns static storage that a later passwd lookup may overwrite, so the path is
    // copied before the calls below.
    const std::string home = root->pw_dir;
    char buf[256];
    EXPECT_EQ(Dir_GetUserDir("root", buf, sizeof buf), DirOK);
    EXPECT_EQ(buf, home);
    // The path must fit with its terminator.
    EXPECT_EQ(Dir_GetUserDir("root", buf, static_cast<int32_t>(home.size())), DirNotFound);
    // With a home of "/root", five characters long, a size of 5 is refused and 6 is just enough.
    EXPECT_EQ(Dir_GetUserDir("root", buf, static_cast<int32_t>(home.size() + 1)), DirOK);
    EXPECT_EQ(Dir_GetUserDir("no-such-user-here", buf, sizeof buf), DirNotFound);
}

TEST(AdminPlatform, CreateDirAndFileAge)
{
    TempDir t;
    const std::string d = t.File("made");
    EXPECT_EQ(Platform_CreateDir(d.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Platform_CreateDir(d.c_str()), 0) << "already there";
    // Missing parents are not created, and the result is the same 0 as for an existing directory.
    EXPECT_EQ(Platform_CreateDir(t.File("no/such/parent").c_str()), 0);

    const std::string f = t.File("old");
    WriteFile(f, "x");
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 100;
    // utimes takes the access time first and the modification time second; the age depends on the
    // second.
    times[1] = times[0];
    ASSERT_EQ(utimes(f.c_str(), times), 0);
    const int64_t age = Platform_GetTimeSinceLastModified(f.c_str());
    // Only a lower bound holds, since the clock runs on after gettimeofday.
    EXPECT_GE(age, 100);
    EXPECT_EQ(Platform_GetTimeSinceLastModified(t.File("missing").c_str()), -1);
}
