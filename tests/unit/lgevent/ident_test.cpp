// The event log's file is created by the identity the server will run as,
// while the process is still root; the switch is undone afterwards.  Each
// case runs in a child process, since effective ids hold for the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lgevent_env.h"
#include "process/wxproc.h"
#include "test_tmp.h"

namespace {

// Runs body in a child; its exit status (or 100 + signal).
int InChild(int (*body)(const std::string &), const std::string &dir)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body(dir));
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

char g_user[32], g_group[32];
XMLCfg_IdentityT g_ident{g_user, g_group};

int StartAs(const std::string &dir)
{
    globalCfg.identity = &g_ident;
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    g_ServerDynamics.pLogFile = nullptr;
    if (wxlgReport_Startup() != 1) return 10;
    if (geteuid() != 0 || getegid() != 0 || getuid() != 0) return 11;
    struct stat st;
    if (stat((dir + "/event_log").c_str(), &st) != 0) return 12;
    if (st.st_uid != 65534 || st.st_gid != 65534) return 13;
    return 0;
}

int UnknownUser(const std::string &dir)
{
    globalCfg.identity = &g_ident;
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    if (wxlgReport_Startup() != 0) return 10;
    // The user never changed; the file was not opened.
    if (geteuid() != 0) return 11;
    struct stat st;
    if (stat((dir + "/event_log").c_str(), &st) == 0) return 12;
    return 0;
}

int EffectivePair(const std::string &)
{
    globalCfg.identity = &g_ident;
    uint32_t uid = 99, gid = 99;
    if (wxuxSetEffectiveMarlpostIdentity(&uid, &gid) != 1) return 10;
    if (uid != 0 || gid != 0) return 11;
    // Only the effective ids change: the real ones let the way back.
    if (geteuid() != 1234 || getegid() != 2345 || getuid() != 0 || getgid() != 0) return 12;
    if (wxuxSetEffectiveIdentity(uid, gid) != 1) return 13;
    if (geteuid() != 0 || getegid() != 0) return 14;
    // A process that is not root keeps its identity and has nothing to undo.
    if (setgid(2000) != 0 || setuid(3000) != 0) return 15;
    if (wxuxSetEffectiveMarlpostIdentity(&uid, &gid) != 1 || uid != 3000 || gid != 2000) return 16;
    if (geteuid() != 3000 || wxuxSetEffectiveIdentity(uid, gid) != 1) return 17;
    return 0;
}

}  // namespace

TEST_F(LgTest, TextLogFileBelongsToTheConfiguredIdentity)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // The configured user must reach the directory: one of its own
    // under /tmp, open to all.
    TEST_TMP_TEMPLATE(tmpl, "marlpost-ident-XXXXXX");
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    snprintf(g_user, sizeof g_user, "nobody");
    snprintf(g_group, sizeof g_group, "65534");
    if (getpwnam("nobody") == nullptr || getpwnam("nobody")->pw_uid != 65534) GTEST_SKIP() << "no nobody user";
    EXPECT_EQ(InChild(StartAs, dir), 0);
    unlink((dir + "/event_log").c_str());
    rmdir(dir.c_str());
}

TEST_F(LgTest, UnknownIdentityFailsTheStartBeforeTheFileIsOpened)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string dir = LgDir() + "/identunknown";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    snprintf(g_user, sizeof g_user, "no-such-user-here");
    snprintf(g_group, sizeof g_group, "%s", "");
    EXPECT_EQ(InChild(UnknownUser, dir), 0);
    EXPECT_TRUE(HasEvent(Out(), 9521, "no-such-user-here")) << Out();
}

TEST_F(LgTest, EffectiveSwitchAndBackWithNumericIds)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    snprintf(g_user, sizeof g_user, "1234");
    snprintf(g_group, sizeof g_group, "2345");
    EXPECT_EQ(InChild(EffectivePair, ""), 0);
}
