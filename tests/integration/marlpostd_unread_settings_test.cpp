// Settings the server keeps no behaviour for are never accepted and then
// ignored: an attribute with a value other than its default refuses the
// start and names itself; a tuning parameter's value is refused with its
// report and the default applies.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos) return std::string();
    return text.replace(at, from.size(), to);
}

struct RefusedCase {
    const char *attribute;
    const char *value;
    const char *from;   // text of the generated configuration ...
    const char *to;     // ... and what it becomes
};

TEST(UnreadSettings, AttributeOtherThanItsDefaultRefusesTheStart)
{
    const RefusedCase cases[] = {
        {"SSO_COOKIE_MAX_HITS", "30", "<SECURITY>", "<SECURITY SSO_COOKIE_MAX_HITS=\"30\">"},
        {"COOKIESESSIONTRACKING", "YES", "<GLOBALCACHINGRULES>", "<GLOBALCACHINGRULES COOKIESESSIONTRACKING=\"YES\">"},
        {"REQUESTBACKLOGTIMELIMIT", "5", "<SITE NAME=\"www.a.com\"",
         "<SITE REQUESTBACKLOGTIMELIMIT=\"5\" NAME=\"www.a.com\""},
        {"INV_CONNECT_TIMEOUT", "4", "  </CACHE>",
         "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\" CLIENTSEND_TIMEOUT=\"120\" CLIENTRECV_TIMEOUT=\"20\" "
         "OSSEND_TIMEOUT=\"20\" OSRECV_TIMEOUT=\"3600\" INV_PEER_TIMEOUT=\"300\" INV_GLOBAL_TIMEOUT=\"300\" "
         "INV_CONNECT_TIMEOUT=\"4\" OS_USE_HTTP11=\"YES\" KEEPALIVE4MSIE_SSL=\"NO\"/>  </CACHE>"},
        {"METADATA_REFRESH_COUNT", "7", "  </CACHE>",
         "<PERSISTENT_STATS ENABLED=\"NO\" CHECKPOINT_MINUTES=\"10\" MINIMUM_RUNNING_MINUTES=\"0\" "
         "RETENTION_COUNT=\"2\" METADATA_REFRESH_COUNT=\"7\"/>  </CACHE>"},
        {"QUERYSEGDELIM", ";", "<WATCHDOG ", "<INVALIDATIONINDEX QUERYSEGDELIM=\";\"/><WATCHDOG "},
    };
    for (const auto &c : cases) {
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = 9}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        MarlpostServer s;
        bool edited = true;
        EXPECT_FALSE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
            std::string xml = Replaced(r.Xml(s.Home()), c.from, c.to);
            edited = !xml.empty();
            return xml;
        })) << c.attribute;
        ASSERT_TRUE(edited) << c.attribute << ": the configuration has no " << c.from;
        EXPECT_FALSE(s.Running()) << c.attribute;
        const std::string why = s.startError + s.EventLog() + s.Stderr();
        const std::string said =
            std::string("marlpost:cfg:invalid_value; attribute ") + c.attribute + ", value " + c.value + ",";
        EXPECT_NE(why.find("Configuration error in " + s.ConfigPath() + ": " + said), std::string::npos)
            << c.attribute << "\n" << why;
    }
}

// The same attributes at their defaults start, so the refusal above is the
// value's and not the attribute's.
TEST(UnreadSettings, AttributesAtTheirDefaultsStart)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = 9}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
        std::string xml = r.Xml(s.Home());
        xml = Replaced(xml, "<SECURITY>", "<SECURITY SSO_COOKIE_MAX_HITS=\"15\">");
        xml = Replaced(xml, "<GLOBALCACHINGRULES>", "<GLOBALCACHINGRULES COOKIESESSIONTRACKING=\"NO\">");
        xml = Replaced(xml, "<WATCHDOG ", "<INVALIDATIONINDEX QUERYSEGDELIM=\"&amp;\"/><WATCHDOG ");
        return xml;
    })) << s.startError;
    EXPECT_EQ(s.Stop(), 0);
}

// A tuning parameter nothing reads keeps its default and says so; the
// server starts.
TEST(UnreadSettings, TuningParameterValueIsRefusedWithItsReport)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = 9}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.afterHostsXml = "    <TWEAKINFO><TWEAKPARAM NAME=\"ENABLE_ESI_DIAGS\" VALUE=\"YES\"/>"
                        "<TWEAKPARAM NAME=\"POPREQURICOLWIDTH\" VALUE=\"60\"/>"
                        "<TWEAKPARAM NAME=\"MAXURISIZE\" VALUE=\"4096\"/>"
                        "<TWEAKPARAM NAME=\"MSG12104VERBOSITY\" VALUE=\"5\"/>"
                        "<TWEAKPARAM NAME=\"PAGEFAULTDELTA\" VALUE=\"20\"/></TWEAKINFO>\n";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    std::string log;
    ASSERT_TRUE(WaitFor([&] {
        log = s.EventLog();
        return HasEvent(log, 13130, "POPREQURICOLWIDTH");
    })) << log;
    EXPECT_TRUE(HasEvent(log, 13130, "Tuning parameter ENABLE_ESI_DIAGS has an unusable value YES")) << log;
    EXPECT_TRUE(HasEvent(log, 13130, "Tuning parameter POPREQURICOLWIDTH has an unusable value 60")) << log;
    EXPECT_TRUE(HasEvent(log, 13129, "Tuning parameter MAXURISIZE accepted with the value 4096")) << log;
    // The page-fault report's severity and threshold are read, so they are
    // accepted.
    EXPECT_TRUE(HasEvent(log, 13129, "Tuning parameter MSG12104VERBOSITY accepted with the value 5")) << log;
    EXPECT_TRUE(HasEvent(log, 13129, "Tuning parameter PAGEFAULTDELTA accepted with the value 20")) << log;
    EXPECT_FALSE(HasEvent(log, 13129, "ENABLE_ESI_DIAGS")) << log;
    EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
