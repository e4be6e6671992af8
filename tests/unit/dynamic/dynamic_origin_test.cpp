// The dynamic origin: one resolution for all fetches of a new host, the
// pause after a failed resolution, the host checks, and connects only for
// hosts that a page's markup named.
#include "../os/origin_env.h"

namespace {
// Fixture that runs connects to dynamic hosts in step fibers. Start queues one and returns at
// once, so a test can have several pending together; Run starts one and drives the loop until its
// fiber has ended. The raw pointers held by the fiber's body and by req and ci all point into the
// same Fetch, so a Fetch must stay where it is until TearDown.
class DynamicOrigin : public OriginTest {
protected:
    struct Fetch {
        wxosRouteReqT req{};
        wxosConnInfoT ci{};
        // Starts as a value that is not 0, so a connect that never stored its result can't pass
        // for a success.
        uint32_t result = 0xffffffffu;
        StepFiber f;
        // Owns the text that req.host points to; it must not change once Start has taken c_str().
        std::string host;
    };
    // Held by unique_ptr so that growth of the vector moves only the pointers and not the Fetch
    // objects that running fibers refer to.
    std::vector<std::unique_ptr<Fetch>> fetches;
    void TearDown() override
    {
        // Connections are closed before the base class tears down, and the Fetch objects are freed
        // only after it, since their fibers and connection records are embedded in them.
        for (auto &x : fetches)
            if (x->ci.connection) DynamicOS_Close(&x->ci);
        OriginTest::TearDown();
        fetches.clear();
    }
    Fetch *Start(const std::string &host, int fromMarkup = 1)
    {
        fetches.push_back(std::make_unique<Fetch>());
        Fetch *x = fetches.back().get();
        x->host = host;
        x->req.host = x->host.c_str();
        x->req.hostFromMarkup = fromMarkup;
        x->ci.server = -2;
        x->ci.recordIndex = -1;
        x->ci.req = &x->req;
        x->f.body = [x](int32_t state) -> int32_t {
            if (state == 0) {
                // A time-out far above any resolver's answer: the tests ask
                // what the answer is, and a loaded machine's resolver may
                // take seconds to say that a name does not exist.
                DynamicOS_ConnectAsync(&x->result, 120, x->host.c_str(), &x->ci, 0);
                return 1;
            }
            return ASYNC_STATE_DONE;
        };
        x->f.Start();
        return x;
    }
    // EXPECT is used because gtest's ASSERT macros need a function returning void. If the drive
    // runs out, the result is returned as it stands, 0xffffffff when nothing was stored.
    uint32_t Run(const std::string &host, int fromMarkup = 1)
    {
        Fetch *x = Start(host, fromMarkup);
        EXPECT_TRUE(DriveUntil([&] { return x->f.done == 1; }, 120000));
        return x->result;
    }
};

TEST_F(DynamicOrigin, TwoFetchesOfANewHostShareOneResolution)
{
    ASSERT_EQ(Tables({}), 0);
    LoopListener origin;
    const std::string host = "localhost:" + std::to_string(origin.port);
    // The counter is not reset between tests, so the tests compare differences from a starting
    // value.
    const uint64_t before = DynamicOS_ResolutionsStarted;
    // Both fetches are started before the loop is driven, so the second comes while the host is
    // still new.
    Fetch *a = Start(host);
    Fetch *b = Start(host);
    ASSERT_TRUE(DriveUntil([&] { return a->f.done == 1 && b->f.done == 1; }));
    EXPECT_EQ(a->result, 0u);
    EXPECT_EQ(b->result, 0u);
    EXPECT_EQ(DynamicOS_ResolutionsStarted - before, 1u);
    EXPECT_LE(EventCount(11290), 1);
    EXPECT_EQ(EventCount(11292), 1);
    EXPECT_EQ(DynamicOS_EntryFlags(host.c_str()), 1);
    // Only the resolution is shared: each fetch has its own connection, so the listener must have
    // two to accept.
    const int fa = origin.Accept(), fb = origin.Accept();
    EXPECT_GE(fa, 0);
    EXPECT_GE(fb, 0);
    // A third fetch later connects on the kept addresses.
    EXPECT_EQ(Run(host), 0u);
    EXPECT_EQ(DynamicOS_ResolutionsStarted - before, 1u);
    const int fc = origin.Accept();
    EXPECT_GE(fc, 0);
    for (int fd : {fa, fb, fc})
        if (fd >= 0) close(fd);
}

TEST_F(DynamicOrigin, AFailedHostIsAnsweredAtOnceForAWhile)
{
    ASSERT_EQ(Tables({}), 0);
    // The top-level name .invalid is reserved and does not resolve, so the failure does not depend
    // on the network.
    const std::string host = "no-such-host.invalid:80";
    const uint64_t before = DynamicOS_ResolutionsStarted;
    EXPECT_EQ(Run(host), static_cast<uint32_t>(wxosRcDynamicDnsFailure));
    // The second answer is 3 and not the DNS failure code, and the count stays at 1: it came from
    // the remembered failure with no new resolution.
    EXPECT_EQ(Run(host), 3u);
    EXPECT_EQ(DynamicOS_ResolutionsStarted - before, 1u);
    // Moving the timer count on by 6000 ends the pause without waiting; the next fetch resolves
    // again, which brings the difference to 2.
    statistics_timerCount += 6000;
    EXPECT_EQ(Run(host), static_cast<uint32_t>(wxosRcDynamicDnsFailure));
    EXPECT_EQ(DynamicOS_ResolutionsStarted - before, 2u);
}

TEST_F(DynamicOrigin, HostChecks)
{
    ASSERT_EQ(Tables({}), 0);
    // Each refusal below must come before a resolution starts, so the difference is still 0 at the
    // end.
    const uint64_t before = DynamicOS_ResolutionsStarted;
    // Hosts taken from a client's request never reach the resolver.
    EXPECT_EQ(Run("127.0.0.1:22", 0), static_cast<uint32_t>(wxosRcDynamicNotAllowed));
    // The markup flag is set for this host and the next, so it is the characters in the text (a
    // line break, an @) that get them refused.
    EXPECT_EQ(Run("a.com:80\r\nX: y", 1), static_cast<uint32_t>(wxosRcDynamicNotAllowed));
    EXPECT_EQ(Run("user@a.com:80", 1), static_cast<uint32_t>(wxosRcDynamicNotAllowed));
    // Too long for the table.
    EXPECT_EQ(Run(std::string(253, 'h') + ":80", 1), static_cast<uint32_t>(wxosRcDynamicDnsFailure));
    EXPECT_EQ(EventCount(11296), 1);
    // Malformed: no port, a port too large.
    EXPECT_EQ(Run("a.com", 1), static_cast<uint32_t>(wxosRcTimeInRange));
    // 65536 is one more than a 16-bit port can hold.
    EXPECT_EQ(Run("b.com:65536", 1), static_cast<uint32_t>(wxosRcTimeInRange));
    EXPECT_EQ(DynamicOS_ResolutionsStarted - before, 0u);
}

TEST_F(DynamicOrigin, AFragmentFetchGoesThroughTheConnectionEntry)
{
    // The host the markup names is a configured origin server that no
    // site maps.
    LoopListener origin;
    ASSERT_EQ(Tables({{1, 4}, {origin.port, 4}}), 0);
    // The pattern maps server 0 alone; the listener is server 1, which is configured but belongs
    // to no site.
    const int32_t one[] = {0};
    wxosAddSitePattern("www.a.com:80", "", one, 1, 0, 0);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port);
    wxosRouteReqT r{};
    r.host = host.c_str();
    r.uri = "/frag";
    r.slot = -1;
    r.postRestoreMember = -1;
    r.hostFromMarkup = 1;
    wxosConnInfoT ci{};
    ci.server = -1;
    ci.sitePattern = -1;
    ci.recordIndex = -1;
    ci.req = &r;
    const uint32_t freeBefore = dynamicOriginServer.freeCapacity;
    std::vector<int> rcs;
    StepFiber f;
    f.body = [&](int32_t) -> int32_t {
        const int rc = wxOS_getConnection(&ci);
        rcs.push_back(rc);
        // Returning 0 makes the fiber call wxOS_getConnection again with the same ci, which
        // carries the progress between calls. Any other code, success or failure, ends the fiber.
        return rc == wxosRcDynamicOs || rc == wxosRcInProgress ? 0 : ASYNC_STATE_DONE;
    };
    f.Start();
    ASSERT_TRUE(DriveUntil([&] { return f.done == 1; }));
    // The first call hands over to the dynamic origin and the second finds the connection ready.
    EXPECT_EQ(rcs, (std::vector<int>{wxosRcDynamicOs, 0}));
    EXPECT_EQ(ci.server, -2);
    EXPECT_EQ(ci.state, 6);   // never pooled
    EXPECT_EQ(dynamicOriginServer.freeCapacity, freeBefore - 1);
    const int fd = origin.Accept();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wxOS_releaseConnection(&ci, 0, 0, 200), 0);
    EXPECT_EQ(ci.connection, nullptr);
    EXPECT_EQ(dynamicOriginServer.freeCapacity, freeBefore);
    // The origin sees the connection closed.
    char ch;
    pollfd p{fd, POLLIN, 0};
    // The poll has a zero time-out so that it does not block the loop, which DriveUntil keeps
    // turning between tries.
    ASSERT_TRUE(DriveUntil([&] { return poll(&p, 1, 0) == 1; }));
    // 0 is an orderly close and -1 a reset; either shows that the connection was not kept open.
    EXPECT_LE(recv(fd, &ch, 1, 0), 0);
    close(fd);
}

TEST_F(DynamicOrigin, SiteNames)
{
    struct Case {
        const char *text;
        uint32_t len;
        const char *name;
        uint16_t port;
    };
    // A len of 0 means the text must be refused, and name and port are then not compared. Leading
    // blanks and the brackets are not counted: "[::1]:443" gives "::1" and 3.
    const Case cases[] = {
        {"a.com:80", 5, "a.com", 80},     {"  a.com:8080", 5, "a.com", 8080}, {"[::1]:443", 3, "::1", 443},
        {"a.com", 0, "", 0},              {"a.com:65536", 0, "", 0},          {"a.com:", 0, "", 0},
        {"a.com:8x", 0, "", 0},           {"[::1:443", 0, "", 0},             {"::1:80", 0, "", 0},
        {"a b:80", 0, "", 0},             {"\ta.com:81", 5, "a.com", 81},   {"a.com:0", 0, "", 0},
        {"a.com:+80", 0, "", 0},          {"a:b:80", 0, "", 0},              {"[::1]x443", 0, "", 0},
        {"[::1]:", 0, "", 0},             {"[]:80", 0, "", 0},               {"a.com:0080", 5, "a.com", 80},
        {"[g::1]:80", 0, "", 0},
    };
    for (const Case &c : cases) {
        char name[256] = "";
        uint16_t port = 0;
        EXPECT_EQ(DynamicOS_SplitHost(c.text, name, sizeof name, &port), c.len) << c.text;
        if (c.len) {
            EXPECT_STREQ(name, c.name) << c.text;
            // The port comes back in network byte order.
            EXPECT_EQ(ntohs(port), c.port) << c.text;
        }
    }
    // The name and its NUL must fit the caller's buffer.
    char small[5] = "";
    uint16_t port = 0;
    // "abcde" needs 6 bytes with its NUL and is refused for a buffer of 5; "abcd" needs exactly 5
    // and fits.
    EXPECT_EQ(DynamicOS_SplitHost("abcde:80", small, sizeof small, &port), 0u);
    EXPECT_EQ(DynamicOS_SplitHost("abcd:80", small, sizeof small, &port), 4u);
    EXPECT_STREQ(small, "abcd");
}
}  // namespace
