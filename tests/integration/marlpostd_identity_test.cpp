// marlpostd started as root with an unprivileged identity: once the log
// folder is the identity's (the one command the README gives), it serves,
// writes its event and access logs as that identity and holds none of
// root's ids; without that command it says which log it cannot open and
// the start fails.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.h"

namespace {
const char kIdentity[] = "<IDENTITY USERID=\"nobody\" GROUPID=\"nogroup\"/>";

// The ids of a /proc status line ("Uid:" or "Gid:"): real, effective,
// saved and file-system.
std::vector<long> Ids(const std::string &status, const std::string &key)
{
    std::vector<long> out;
    const size_t at = status.find("\n" + key);
    if (at == std::string::npos) return out;
    const char *p = status.c_str() + at + key.size() + 1;
    char *end = nullptr;
    for (int i = 0; i < 4; ++i, p = end) {
        const long v = strtol(p, &end, 10);
        if (end == p) break;
        out.push_back(v);
    }
    return out;
}

bool HaveIdentity(uid_t *uid, gid_t *gid)
{
    const passwd *pw = getpwnam("nobody");
    const group *gr = getgrnam("nogroup");
    if (!pw || !gr) return false;
    *uid = pw->pw_uid;
    *gid = gr->gr_gid;
    return true;
}

// The server's folders, from the test's own folder down, open to the
// identity as an installed home's are.
void OpenToOthers(MarlpostServer &s)
{
    for (const std::string &d : {s.root.path, s.Home(), s.Home() + "/marlpost", s.Home() + "/marlpost/mesg"})
        chmod(d.c_str(), 0755);
}
}  // namespace

TEST(MarlpostdIdentity, ServesAsTheIdentityOnceItsLogFolderIsItsOwn)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() != 0) GTEST_SKIP() << "the identity switch needs a start as root";
    if (!HaveIdentity(&uid, &gid)) GTEST_SKIP() << "no user nobody or group nogroup";
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    OpenToOthers(s);
    const ProcResult own = RunProcess({"/bin/chown", "-R", "nobody:nogroup", s.LogDir()}, {});
    ASSERT_EQ(own.status, 0) << own.err;
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
        std::string text = r.Xml(s.Home());
        text.replace(text.find("<IDENTITY/>"), 11, kIdentity);
        return text;
    })) << s.startError;
    const HttpResponse r = HttpFetch(s.Addr(), s.ClientPort(),
                                     HttpRequest{.target = "/as-nobody", .host = "www.a.com"}, 20000);
    EXPECT_TRUE(r.ok()) << r.error.substr(0, 200);
    const std::string status = ReadFile("/proc/" + std::to_string(s.pid) + "/status");
    for (long id : Ids(status, "Uid:")) EXPECT_EQ(id, static_cast<long>(uid)) << status;
    for (long id : Ids(status, "Gid:")) EXPECT_EQ(id, static_cast<long>(gid)) << status;
    EXPECT_EQ(Ids(status, "Uid:").size(), 4u) << status;
    const size_t groups = status.find("\nGroups:");
    ASSERT_NE(groups, std::string::npos);
    const std::string list = status.substr(groups + 8, status.find('\n', groups + 1) - groups - 8);
    EXPECT_EQ(list.find(" 0 "), std::string::npos) << list;
    EXPECT_TRUE(WaitFor([&] { return s.AccessLog().find("/as-nobody") != std::string::npos; }, 30000))
        << s.AccessLog();
    struct stat st;
    ASSERT_EQ(stat(s.EventLogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_TRUE(HasEvent(s.EventLog(), 9608)) << s.EventLog();
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
    // Nothing of its own was out of its reach: the logs, the pid file and
    // the statistics repository.
    const std::string log = s.EventLog() + s.Stderr();
    for (int number : {13212, 13310, 9426, 9542}) EXPECT_FALSE(HasEvent(log, number)) << number << "\n" << log;
}

// The same start without the log folder given to the identity: the
// event names what cannot be opened and the start fails, announcing no
// start.
TEST(MarlpostdIdentity, ALogItCannotOpenAsTheIdentityFailsTheStart)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() != 0) GTEST_SKIP() << "the identity switch needs a start as root";
    if (!HaveIdentity(&uid, &gid)) GTEST_SKIP() << "no user nobody or group nogroup";
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = 9}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    OpenToOthers(s);
    chmod(s.LogDir().c_str(), 0755);
    EXPECT_FALSE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
        std::string text = r.Xml(s.Home());
        text.replace(text.find("<IDENTITY/>"), 11, kIdentity);
        return text;
    }));
    const std::string said = s.Stderr() + s.EventLog();
    EXPECT_NE(said.find("Running as nobody, the server cannot open its event log in " + s.LogDir()),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Cache Server started"), std::string::npos) << said;
    EXPECT_NE(s.startError.find("exited with status 1"), std::string::npos) << s.startError;
}
