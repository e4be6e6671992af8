// What a new user sees of a plain start: no SSL port and no wallet give no
// wallet warning, and the start banner, the event log and the Server
// header name one version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";

// The text between the first open and the following close, "" when none.
std::string Between(const std::string &s, const std::string &open, const std::string &close)
{
    const size_t a = s.find(open);
    if (a == std::string::npos) return "";
    const size_t b = s.find(close, a + open.size());
    return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}
}  // namespace

TEST(PlainStart, NoSslPortAndNoWalletGiveNoWalletWarning)
{
    MarlpostServer s;
    ASSERT_TRUE(s.Start(MarlpostConfig{})) << s.startError;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.EventLog(), 9608); })) << s.EventLog();
    EXPECT_EQ(s.Stop(), 0);
    const std::string log = s.EventLog();
    EXPECT_EQ(CountEvents(log, 11924), 0u) << log;
    EXPECT_EQ(CountEvents(log, 11905), 0u) << log;
    EXPECT_EQ(log.find("wallet"), std::string::npos) << log;
}

// The release label of the start (event 9612 and the banner), the build
// string of -V and the Server token all carry the same version.
TEST(PlainStart, BannerAndServerHeaderGiveOneVersion)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    o.SetHandler([](const OriginRequest &) { return OriginResponse{.body = "page"}; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    // The cache's own answer and one relayed from an origin without a
    // Server field of its own.
    HttpResponse ping = HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.host = host}.Header("Tavrin-Marlpost-Ping", "1"));
    HttpResponse page = HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = "/p", .host = host});
    ASSERT_TRUE(ping.ok()) << ping.error;
    ASSERT_TRUE(page.ok()) << page.error;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.EventLog(), 9612); })) << s.EventLog();
    EXPECT_EQ(s.Stop(), 0);

    const std::vector<std::string> started = EventTexts(s.EventLog(), 9612);
    ASSERT_EQ(started.size(), 1u);
    // "Cache Server release R4 (4.2.1.6), build ..."
    const std::string version = Between(started[0], "(", ")");
    ASSERT_FALSE(version.empty()) << started[0];
    const std::string major = version.substr(0, version.find('.'));
    const std::string release = "R" + major + " (" + version + ")";
    EXPECT_NE(started[0].find("release " + release + ", build Marlpost " + version + " build "), std::string::npos)
        << started[0];
    EXPECT_NE(s.Stdout().find("Tavrin Marlpost " + release + "\n"), std::string::npos) << s.Stdout();
    const std::string token = "Tavrin-Marlpost-R" + major + "/" + version + ".0";
    EXPECT_EQ(ping.Header("Server"), token);
    EXPECT_EQ(page.Header("Server").rfind(token, 0), 0u) << page.Header("Server");

    ProcResult v = RunProcess({kServer, "-V"}, {"TAVRIN_HOME=" + s.Home()});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("Marlpost " + version + " build "), std::string::npos) << v.out;
}
