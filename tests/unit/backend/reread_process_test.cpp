// The running server and "/config_reread": only the statistics port takes
// it, and only with credentials that the server has checked.  The server
// cannot check administrator credentials yet, so every re-read from
// outside is refused and the running configuration stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "scenario_client.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {

bool HasEvent(const std::string &log, int number)
{
    const std::string key = std::to_string(number);
    for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1)) {
        const bool left = p == 0 || !isdigit(static_cast<unsigned char>(log[p - 1]));
        const bool right = p + key.size() >= log.size() || !isdigit(static_cast<unsigned char>(log[p + key.size()]));
        if (left && right) return true;
    }
    return false;
}

HttpResponse Get(const std::string &addr, int port, const std::string &target, const std::string &auth = "")
{
    HttpClient c;
    if (!c.Connect(addr, port)) return HttpResponse{};
    HttpRequest r;
    r.target = target;
    if (!auth.empty()) r.Header("Authorization", auth);
    c.Send(r);
    return c.Read();
}

TEST(RereadProcess, ReReadsFromOutsideAreRefusedAndChangeNothing)
{
    ScriptedOrigin o1;
    ASSERT_TRUE(o1.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o1.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.verbosity = "TRACE";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    // A changed file is waiting to be re-read.
    MarlpostConfig changed = s.config;
    changed.origins[0].attrs = "OSSTATE=\"OFF\"";
    WriteFile(s.ConfigPath(), changed.Xml(s.Home()));

    const std::string creds[] = {"", "Basic YWRtaW5pc3RyYXRvcjphZG1pbmlzdHJhdG9y"};
    for (const std::string &auth : creds) {
        const HttpResponse r = Get(s.Addr(), s.StatisticsPort(), "/config_reread", auth);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 401) << auth;
        EXPECT_NE(r.Header("WWW-Authenticate").find("Marlpost Administrator"), std::string::npos);
        EXPECT_EQ(r.body.find("Dynamic changes applied"), std::string::npos);
    }
    // The client port does not know the command at all.
    const HttpResponse c = Get(s.Addr(), s.ClientPort(), "/config_reread",
                               "Basic YWRtaW5pc3RyYXRvcjphZG1pbmlzdHJhdG9y");
    EXPECT_EQ(c.body.find("Dynamic changes"), std::string::npos);
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
    const std::string log = s.EventLog();
    for (int n : {12800, 12801, 12803, 12809}) EXPECT_FALSE(HasEvent(log, n)) << n << "\n" << log;
}

}  // namespace
