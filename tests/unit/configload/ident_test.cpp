// Server preferences and the identity switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "cfgload_env.h"

namespace {

TEST(ServPrefs, FromTheConfiguration)
{
    // The pointers stored below refer to locals of this test, so the whole structure is put back
    // at the end; otherwise later tests would follow dangling pointers.
    XMLCfg_GlobalT saved = globalCfg;
    XMLCfg_EventLogT log = {};
    log.gmt = 1;
    XMLCfg_ResourceLimitsT limits = {500, 777};
    XMLCfg_BuiltinNetInfoT net = {};
    net.serverPidFile = const_cast<char *>("/tmp/x/marlpost.pid");
    XMLCfg_BuiltinListenerT bl = {};
    bl.netInfo = &net;
    globalCfg.eventLog = &log;
    globalCfg.resourceLimits = &limits;
    globalCfg.builtinListener = &bl;
    XMLCfg_PopulateServPrefs();
    EXPECT_EQ(g_ServPrefs.socketBufferSize, 32768u);
    EXPECT_EQ(g_ServPrefs.clientConnLimit, 777u);
    EXPECT_EQ(g_ServPrefs.eventLogGmt, 1);
    EXPECT_STREQ(g_ServPrefs.serverPidFile, "/tmp/x/marlpost.pid");
    EXPECT_EQ(g_ServPrefs.builtinServerValue, 0u);
    globalCfg = saved;
}

TEST(ServUid, UnknownGroupEndsBeforeTheUser)
{
    // The statement runs in a child process, so neither the changed globalCfg nor the exit reaches
    // the other tests. Both names are unknown, and the report about the group shows that it is
    // resolved first. (.|\n)* lets the pattern span the lines between the two messages.
    EXPECT_EXIT(
        {
            XMLCfg_IdentityT id = {};
            id.groupId = const_cast<char *>("no-such-group-cfga");
            id.userId = const_cast<char *>("no-such-user-cfga");
            globalCfg.identity = &id;
            XMLCfg_SetServUid();
        },
        ::testing::ExitedWithCode(1), "09522](.|\n)*13003].*marlpost:cfg:invalid_groupid");
}

TEST(ServUid, UnknownUser)
{
    // groupId stays null here, so no group lookup fails and the user name is reached.
    EXPECT_EXIT(
        {
            XMLCfg_IdentityT id = {};
            id.userId = const_cast<char *>("no-such-user-cfga");
            globalCfg.identity = &id;
            XMLCfg_SetServUid();
        },
        ::testing::ExitedWithCode(1), "09521](.|\n)*13003].*marlpost:cfg:invalid_userid");
}

TEST(ServUid, NumericIdsAsRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Text made of digits is taken as the id itself. The ids are checked inside the child because
    // the change of user lasts for the rest of that process. Status 10 marks a mismatch and stays
    // distinct from the 1 of a refused identity.
    EXPECT_EXIT(
        {
            XMLCfg_IdentityT id = {};
            id.groupId = const_cast<char *>("4321");
            id.userId = const_cast<char *>("1234");
            globalCfg.identity = &id;
            XMLCfg_SetServUid();
            _exit(g_ServPrefs.userId == 1234 && g_ServPrefs.groupId == 4321 && getuid() == 1234 ? 0 : 10);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
