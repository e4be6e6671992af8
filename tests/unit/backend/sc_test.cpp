// Protected content: ancestor references and their completeness, the
// user decision over authentication and user-group tables of the test,
// the PROPFIND test and the manager fiber's mode.
#include "../os/origin_env.h"

#include <map>
#include <string>

namespace {

// Tables of the test: entries are records of these types behind the
// secure-caching handles.
struct FakeAuth {
    int expired = 0, inUpdate = 0;
    uint32_t mode = 1;
    std::string user;
};
struct FakeUG {
    wxbeUGStateT s{};
};
struct ScTables {
    FakeAuth *entry = nullptr;        // what the lookup finds
    FakeAuth stored;                  // what an insert makes
    int insertOutcome = wxbeScAuthInserted;
    std::map<std::string, FakeUG> ug;
    int started = 0;
    uint32_t startedMode = 99;
};
ScTables *g_t = nullptr;
QuenStr *g_key = reinterpret_cast<QuenStr *>(&g_t);

wxbeScOpsT FakeOps()
{
    wxbeScOpsT o{};
    o.composeKey = [](const wxhtauT *) { return g_key; };
    o.lookupAuth = [](const QuenStr *) { return reinterpret_cast<wxscAuthEntryT *>(g_t->entry); };
    o.authExpired = [](const wxscAuthEntryT *e) { return reinterpret_cast<const FakeAuth *>(e)->expired; };
    o.insertAuth = [](const QuenStr *, const wxhtauT *, int *outcome) {
        *outcome = g_t->insertOutcome;
        return g_t->insertOutcome == 0 ? nullptr : reinterpret_cast<wxscAuthEntryT *>(&g_t->stored);
    };
    o.updatePrincipal = [](wxscAuthEntryT *e, const char *u) { reinterpret_cast<FakeAuth *>(e)->user = u; };
    o.lookupUG = [](const char *u) -> wxscPrincipalT * {
        auto it = g_t->ug.find(u);
        return it == g_t->ug.end() ? nullptr : reinterpret_cast<wxscPrincipalT *>(&it->second);
    };
    o.insertUG = [](const char *u, uint32_t, void *) {
        FakeUG &e = g_t->ug[u];
        e.s.stale = 1;
        return reinterpret_cast<wxscPrincipalT *>(&e);
    };
    o.entryInUpdate = [](const wxscAuthEntryT *e) { return reinterpret_cast<const FakeAuth *>(e)->inUpdate; };
    o.entryMode = [](const wxscAuthEntryT *e) { return reinterpret_cast<const FakeAuth *>(e)->mode; };
    o.ugState = [](const wxscPrincipalT *e, wxbeUGStateT *s) {
        if (!e) return 0;
        *s = reinterpret_cast<const FakeUG *>(e)->s;
        return 1;
    };
    o.startMgr = [](uint32_t mode, wxcaDocT *, wxscAuthEntryT *, wxfeCtxT *) {
        ++g_t->started;
        g_t->startedMode = mode;
        return 1;
    };
    return o;
}

class Protected : public OriginTest {
protected:
    ScTables t;
    wxbeScOpsT ops = FakeOps();
    int authTag = 0;
    void SetUp() override
    {
        OriginTest::SetUp();
        g_t = &t;
        wxbeScOps = &ops;
    }
    void TearDown() override
    {
        wxbeScOps = &wxbeScDefaultOps;
        g_t = nullptr;
        OriginTest::TearDown();
    }
    wxbeScFactsT Facts(int32_t status, const char *user, bool present = true)
    {
        wxbeScFactsT f{};
        f.status = status;
        f.auth = reinterpret_cast<const wxhtauT *>(&authTag);
        f.hasCredentials = 1;
        f.currentUserPresent = present ? 1 : 0;
        f.currentUser = user;
        return f;
    }
};

TEST_F(Protected, AncestorReferencesAndCompleteness)
{
    const char *three = "http://r/acl/ab http://r/acl/a,http://r/acl/root";
    const char *one[] = {"http://r/1", "http://r/2", "http://r/3"};
    const char *two[] = {"http://r/1", "http://r/2"};
    const char *badSecond[] = {"http://r/1", "ftp://r/2", "http://r/3"};
    struct Case {
        const char *path;
        std::vector<const char *> ancestors;
        uint32_t expected, stored;
        int complete;
    } const cases[] = {
        {"/", {}, 0, 0, 1},
        {"/a/b/c", {three}, 3, 3, 1},
        {"/a/b/c", {one[0], one[1], one[2]}, 3, 3, 1},
        {"/a/b/c", {two[0], two[1]}, 3, 2, 0},
        {"/a/b/c", {}, 3, 0, 0},
        // The first invalid value ends the walk.
        {"/a/b/c", {badSecond[0], badSecond[1], badSecond[2]}, 3, 1, 0},
        // More references than ancestors are no completeness.
        {"/a", {three}, 1, 3, 0},
    };
    for (const Case &c : cases) {
        wxtx path{static_cast<uint32_t>(strlen(c.path)), const_cast<char *>(c.path)};
        wxbeAclHeadersT h{};
        h.ancestorAcls = c.ancestors.data();
        h.ancestorCount = static_cast<uint32_t>(c.ancestors.size());
        wxbeAclOutcomeT out{};
        ASSERT_EQ(wxbeDAVAclRefresh(nullptr, 6, &path, &h, &out), 1) << c.path;
        EXPECT_EQ(out.expected, c.expected) << c.path;
        EXPECT_EQ(out.stored, c.stored) << c.path << " " << c.ancestors.size();
        EXPECT_EQ(out.complete, c.complete) << c.path << " " << c.ancestors.size();
    }
    EXPECT_EQ(EventCount(14301), 1);
    // A 304 revalidation refreshes like a 200; other population types not.
    wxtx path{1, const_cast<char *>("/")};
    wxbeAclHeadersT h{};
    h.resourceAcl = "http://r/acl/doc";
    wxbeAclOutcomeT out{};
    EXPECT_EQ(wxbeDAVAclRefresh(nullptr, 2, &path, &h, &out), 1);
    EXPECT_EQ(wxbeDAVAclRefresh(nullptr, 1, &path, &h, &out), 0);
    EXPECT_EQ(out.refreshed, 0);
    h.resourceAcl = "not-a-reference";
    EXPECT_EQ(wxbeDAVAclRefresh(nullptr, 6, &path, &h, &out), 1);
    EXPECT_EQ(EventCount(14300), 1);
}

TEST_F(Protected, UserDecisions)
{
    FakeAuth live;
    FakeAuth updating;
    updating.inUpdate = 1;
    FakeAuth old;
    old.expired = 1;
    struct Case {
        const char *name;
        int32_t status;
        const char *user;
        bool present;
        FakeAuth *entry;
        bool hasUG;
        int32_t ugStale;
        int insertOutcome;
        int32_t decision;
    } const cases[] = {
        {"1xx", 100, "u", true, nullptr, false, 0, wxbeScAuthInserted, wxbeScPropfindNotRequired},
        {"4xx", 404, "u", true, nullptr, false, 0, wxbeScAuthInserted, wxbeScPropfindNotRequired},
        {"200 without user", 200, nullptr, false, nullptr, false, 0, wxbeScAuthInserted, wxbeScNoCurrentUser},
        {"empty user", 304, "", true, nullptr, false, 0, wxbeScAuthInserted, wxbeScNoCurrentUser},
        {"304 without user", 304, nullptr, false, nullptr, false, 0, 0, wxbeScAuthInsertFailure},
        {"live, in update", 200, "u", true, &updating, true, 0, wxbeScAuthInserted, wxbeScAuthEntryInUpdate},
        {"live, fresh group data", 200, "u", true, &live, true, 0, wxbeScAuthInserted, wxbeScPropfindNotRequired},
        {"live, stale group data", 200, "u", true, &live, true, 1, wxbeScAuthInserted, wxbeScPropfindSchedule},
        {"live, no group entry", 200, "u", true, &live, false, 0, wxbeScAuthInserted, wxbeScPropfindSchedule},
        {"expired, stored", 200, "u", true, &old, true, 0, wxbeScAuthUpdated, wxbeScPropfindNotRequired},
        {"new, stored", 200, "u", true, nullptr, false, 0, wxbeScAuthInserted, wxbeScPropfindSchedule},
        {"new, not stored", 200, "u", true, nullptr, false, 0, 0, wxbeScAuthInsertFailure},
    };
    for (const Case &c : cases) {
        t = ScTables{};
        t.entry = c.entry;
        t.insertOutcome = c.insertOutcome;
        if (c.hasUG) {
            t.ug["u"].s.stale = c.ugStale;
            t.ug["u"].s.hasMembership = 1;
        }
        const wxbeScFactsT f = Facts(c.status, c.user, c.present);
        EXPECT_EQ(wxbePopulationAuthCacheDecisions(&f, nullptr), c.decision) << c.name;
    }
    EXPECT_EQ(EventCount(14221), 2);
    EXPECT_EQ(EventCount(14225), 2);
    // Without credentials nothing is looked up.
    wxbeScFactsT f = Facts(200, "u");
    f.hasCredentials = 0;
    EXPECT_EQ(wxbePopulationAuthCacheDecisions(&f, nullptr), wxbeScNoAuthHeader);
    // A stored entry takes the current user.
    t = ScTables{};
    f = Facts(200, "alice");
    EXPECT_EQ(wxbePopulationAuthCacheDecisions(&f, nullptr), wxbeScPropfindSchedule);
    EXPECT_EQ(t.stored.user, "alice");
    EXPECT_EQ(t.ug.count("alice"), 1u);
}

TEST_F(Protected, PropfindNeedAndManagerMode)
{
    struct Case {
        wxbeUGStateT s;
        uint32_t mode;
        int need;
    } const cases[] = {
        // isGroup, stale, membership fetching, verifier fetching, membership, verifier expired
        {{1, 1, 0, 0, 0, 0}, 1, 0},
        {{0, 0, 0, 0, 1, 0}, 1, 0},
        {{0, 1, 0, 0, 1, 0}, 1, 1},
        {{0, 0, 0, 0, 0, 0}, 1, 1},
        {{0, 1, 1, 0, 0, 0}, 1, 0},
        // Mode 3 also needs a usable password verifier.
        {{0, 0, 0, 0, 1, 1}, 3, 1},
        {{0, 0, 0, 1, 1, 1}, 3, 0},
        {{0, 0, 0, 0, 1, 0}, 3, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(wxbeNeedAuthPropfindMgr(&c.s, c.mode), c.need);
    EXPECT_EQ(wxbeScManagerMode(1, wxbeScPropfindSchedule), 2);
    EXPECT_EQ(wxbeScManagerMode(1, wxbeScPropfindNotRequired), 1);
    EXPECT_EQ(wxbeScManagerMode(0, wxbeScPropfindSchedule), 0);
    EXPECT_EQ(wxbeScManagerMode(0, wxbeScNoCurrentUser), -1);
    // The whole decision starts the fiber in that mode.
    wxtx path{2, const_cast<char *>("/a")};
    wxbeAclHeadersT h{};
    const wxbeScFactsT f = Facts(200, "bob");
    wxbeAclOutcomeT out{};
    EXPECT_EQ(wxbeDAVAclDecisions(&f, nullptr, 6, &path, &h, &out), wxbeScPropfindSchedule);
    EXPECT_EQ(t.started, 1);
    EXPECT_EQ(t.startedMode, 2u);
    t = ScTables{};
    const wxbeScFactsT nouser = Facts(200, nullptr, false);
    EXPECT_EQ(wxbeDAVAclDecisions(&nouser, nullptr, 1, &path, &h, &out), wxbeScNoCurrentUser);
    EXPECT_EQ(t.started, 0);
    EXPECT_EQ(out.mgrMode, -1);
}

}  // namespace
