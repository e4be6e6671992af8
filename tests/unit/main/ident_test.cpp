// The switch to the configured group and user.  The tests run as root;
// each switch happens in a child process.
#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <vector>

#include "child.h"
#include "config/xmlcfg.h"
#include "proc.h"
#include "process/wxproc.h"

namespace {

// Setting supplementary groups or switching to a foreign id needs privilege, so the tests that
// succeed in a switch skip themselves when this is false.
bool IsRoot() { return geteuid() == 0; }

std::vector<gid_t> Groups()
{
    // A size of 0 only asks for the count; the second call fills the vector. With no groups, or on
    // an error, the result stays empty.
    int n = getgroups(0, nullptr);
    std::vector<gid_t> g(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) getgroups(n, g.data());
    return g;
}

int SetUser(const char *name, uint32_t *id)
{
    return CFG_SetUserID(name, static_cast<uint32_t>(strlen(name)), id);
}
int SetGroup(const char *name, uint32_t *id)
{
    return CFG_SetGroupID(name, static_cast<uint32_t>(strlen(name)), id);
}

TEST(Identity, NumericUserDropsRootForGood)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    ChildResult r = RunInChild([] {
        // Groups 10 and 20 are planted so that the later check has something to find. Without
        // them, a root that starts with a single group could pass although nothing was cleared.
        gid_t extra[] = {0, 10, 20};
        if (setgroups(3, extra) != 0) return 10;
        uint32_t uid = 0;
        if (SetUser("1234", &uid) != 0) return 11;
        // Real and effective id are checked apart, since changing only the effective one would
        // leave a way back to root.
        if (uid != 1234 || getuid() != 1234 || geteuid() != 1234) return 12;
        // Root's supplementary groups are gone: only the process's group.
        std::vector<gid_t> g = Groups();
        if (g.size() != 1 || g[0] != getgid()) return 13;
        // And root cannot be regained.
        if (setuid(0) == 0 || seteuid(0) == 0) return 14;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Identity, GroupThenUser)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    ChildResult r = RunInChild([] {
        gid_t extra[] = {0, 10, 20};
        if (setgroups(3, extra) != 0) return 10;
        uint32_t gid = 0, uid = 0;
        // The group has to go first: once the user is 1234, the process may no longer take group
        // 4321.
        if (SetGroup("4321", &gid) != 0) return 11;
        if (gid != 4321 || getgid() != 4321 || getegid() != 4321) return 12;
        std::vector<gid_t> g = Groups();
        if (g.size() != 1 || g[0] != 4321) return 13;
        if (SetUser("1234", &uid) != 0) return 14;
        // The groups are read again because the user switch sets them too, and it must leave 4321
        // rather than bring back 0, 10 or 20.
        g = Groups();
        if (g.size() != 1 || g[0] != 4321) return 15;
        if (setgid(0) == 0 || setuid(0) == 0) return 16;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Identity, KnownUserGetsItsOwnGroups)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    struct passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    uid_t want = pw->pw_uid;
    // The id is looked up before the fork and captured by value, so the child compares against a
    // plain number.
    ChildResult r = RunInChild([want] {
        gid_t extra[] = {0, 10, 20};
        if (setgroups(3, extra) != 0) return 10;
        uint32_t uid = 0;
        if (SetUser("nobody", &uid) != 0) return 11;
        if (uid != want || getuid() != want) return 12;
        // Which groups nobody belongs to depends on the machine, so only the absence of the
        // planted 10 and 20 is checked.
        for (gid_t g : Groups())
            if (g == 10 || g == 20) return 13;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Identity, NamesAreCutTo20Characters)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    ChildResult r = RunInChild([] {
        // 25 characters; the first 20 are the digits of 1234.
        uint32_t uid = 0;
        // Sixteen zeros and 1234 make up the 20 characters that count, which read as 1234. If all
        // 25 were used, the trailing letters would make the name as bad as "12ab" in BadNames.
        if (SetUser("00000000000000001234xyzab", &uid) != 0) return 11;
        return uid == 1234 && getuid() == 1234 ? 0 : 12;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Identity, BadNames)
{
    struct Case {
        const char *name;
        bool        group;
        int         result;
        int         message;
    };
    // 99999999999 is all digits but above 4294967295, the largest 32-bit id. "4g" starts with a
    // digit and is still treated as an unknown group name. All rows fail before a switch is tried,
    // so this test runs without root too.
    const Case cases[] = {
        {"ab12", false, 4, 9521},
        {"12ab", false, 4, 9521},
        {"99999999999", false, 4, 9521},
        {"no-such-group-x", true, 3, 9522},
        {"4g", true, 3, 9522},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = RunInChild([&c] {
            // 77 is a marker that no row could produce, so a changed value shows that a failed
            // call stored something. The codes 100 and 101 stay clear of the results 3 and 4 that
            // the child passes on.
            uint32_t id = 77;
            uid_t before = getuid();
            int rc = c.group ? SetGroup(c.name, &id) : SetUser(c.name, &id);
            if (id != 77) return 100;   // nothing stored
            if (getuid() != before) return 101;
            return rc;
        });
        EXPECT_EQ(r.status, c.result) << r.err;
        EXPECT_TRUE(HasEvent(r.err, c.message)) << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    }
}

TEST(Identity, UnprivilegedSwitchIsNotPermitted)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to become someone else first";
    ChildResult r = RunInChild([] {
        // The user is changed last, because after setuid(2000) the other two calls would be
        // refused.
        if (setgid(2000) != 0 || setgroups(0, nullptr) != 0 || setuid(2000) != 0) return 10;
        uint32_t id = 0;
        int u = SetUser("1234", &id);
        if (u != 2) return 11;
        if (id != 1234) return 12;   // the id is stored before the switch
        int g = SetGroup("4321", &id);
        if (g != 2) return 13;
        // Switching to oneself is allowed.
        if (SetUser("2000", &id) != 0) return 14;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9525)) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9526)) << r.err;
}

TEST(Identity, ConfigurationEndsTheProcessOnAFailedSwitch)
{
    // The child's copy of globalCfg is the one changed, so nothing has to be restored for later
    // tests.
    ChildResult r = RunInChild([] {
        snprintf(globalCfg.runUser, sizeof globalCfg.runUser, "ab12");
        globalCfg.runGroup[0] = '\0';
        XMLCfg_SetServUid();
        return 50;   // not reached
    });
    // Status 1 comes from XMLCfg_SetServUid ending the process itself; a return from it would show
    // as 50.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 9521)) << r.err;
    EXPECT_TRUE(HasEvent(r.err, 13003)) << r.err;
    EXPECT_NE(r.err.find("marlpost:cfg:invalid_userid"), std::string::npos) << r.err;
}

TEST(Identity, ConfigurationSwitchesGroupThenUser)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    ChildResult r = RunInChild([] {
        snprintf(globalCfg.runUser, sizeof globalCfg.runUser, "1234");
        snprintf(globalCfg.runGroup, sizeof globalCfg.runGroup, "4321");
        XMLCfg_SetServUid();
        // The ids must also be recorded in g_ServPrefs, not just applied to the process.
        if (g_ServPrefs.userId != 1234 || g_ServPrefs.groupId != 4321) return 10;
        return getuid() == 1234 && getgid() == 4321 ? 0 : 11;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
