// The statistics port's dispatch: the four commands by exact URI, 404
// for everything else, and the address and credential checks first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "dynamic/wxdyn.h"
#include "net/wxnet.h"
#include "statistics/wxsm.h"

namespace {

wxnetBinAddrT Addr(const char *text)
{
    wxnetBinAddrT a{};
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 1, 0), 0u) << text;
    return a;
}

TEST(WxstStatsDispatch, FourCommandsByExactUriEverythingElseNotFound)
{
    struct Case {
        const char *uri;
        uint32_t    handler;
    } cases[] = {
        {"/config_reread", wxstHandlerConfigReread},
        {"/auditconfig_reread", wxstHandlerAuditReread},
        {"/eventlog_rollover", wxstHandlerEventLogRollOver},
        {"/accesslog_rollover", wxstHandlerAccessLogRollOver},
        {"/config_reread?now=1", wxstHandlerNotFound},     // the query string is part of the URI
        {"/eventlog_rollover?", wxstHandlerNotFound},
        {"/CONFIG_REREAD", wxstHandlerNotFound},           // case-sensitive
        {"/Accesslog_Rollover", wxstHandlerNotFound},
        {"/config_reread/", wxstHandlerNotFound},
        {"/config_rere", wxstHandlerNotFound},
        {"config_reread", wxstHandlerNotFound},
        {"//config_reread", wxstHandlerNotFound},
        {"/", wxstHandlerNotFound},
        {"/reset_stats", wxstHandlerNotFound},
        {"/stats_mgr", wxstHandlerNotFound},
        {"", wxstHandlerNotFound},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxstStatsDispatch(c.uri, static_cast<uint32_t>(strlen(c.uri))), c.handler) << c.uri;
    // Only the given length counts.
    EXPECT_EQ(wxstStatsDispatch("/config_rereadXYZ", 14), wxstHandlerConfigReread);
    EXPECT_EQ(wxstStatsDispatch("/config_reread", 13), wxstHandlerNotFound);
    EXPECT_EQ(wxstStatsDispatch(nullptr, 0), wxstHandlerNotFound);
}

// A security section for one test.
struct SecScope {
    XMLCfg_SecurityT     sec{};
    XMLCfg_SecureSubnetT rule{};
    XMLCfg_SecurityT    *saved;
    SecScope(uint32_t localhostNoAuth, int subnetAllow) : saved(globalCfg.security)
    {
        sec.localhostNoAuth = localhostNoAuth;
        if (subnetAllow >= 0) {
            rule.allow = static_cast<uint32_t>(subnetAllow);
            sec.secureSubnet = &rule;
        }
        globalCfg.security = &sec;
    }
    ~SecScope() { globalCfg.security = saved; }
};

struct ReqCase {
    uint32_t    localhostNoAuth;
    int         subnetAllow;      // -1: no SECURESUBNET
    const char *client;
    const char *local;
    const char *uri;
    uint32_t    respType;
};

TEST(WxstProcessStatisticsRequest, SubnetThenCredentialsThenDispatch)
{
    const ReqCase cases[] = {
        // Outside the secure subnet: 403 before anything else.
        {1, 2, "192.0.2.7", "192.0.2.1", "/config_reread", wxstRespForbidden},
        {1, 2, "192.0.2.7", "192.0.2.1", "/stats_mgr", wxstRespForbidden},
        // Control commands always need credentials; these requests carry none.
        {1, -1, "127.0.0.1", "127.0.0.1", "/config_reread", wxstRespUnauthorized},
        {1, -1, "127.0.0.1", "127.0.0.1", "/auditconfig_reread", wxstRespUnauthorized},
        {1, -1, "::1", "::1", "/eventlog_rollover", wxstRespUnauthorized},
        {1, -1, "127.0.0.1", "127.0.0.1", "/accesslog_rollover", wxstRespUnauthorized},
        {0, 0, "192.0.2.7", "192.0.2.1", "/accesslog_rollover", wxstRespUnauthorized},
        // Without the local exemption every request needs them.
        {0, -1, "127.0.0.1", "127.0.0.1", "/stats_mgr", wxstRespUnauthorized},
        {1, -1, "127.0.0.1", "192.0.2.1", "/stats_mgr", wxstRespUnauthorized},   // not local at both ends
        {1, -1, "192.0.2.7", "192.0.2.1", "/stats_mgr", wxstRespUnauthorized},
        // An exempt local client reaches the dispatch: no such page yet.
        {1, -1, "127.0.0.1", "127.0.0.1", "/stats_mgr", wxstRespNotFound},
        {1, 2, "127.0.0.1", "127.0.0.1", "/config_reread?x", wxstRespNotFound},
        {1, -1, "::1", "::1", "/", wxstRespNotFound},
    };
    for (const ReqCase &c : cases) {
        SecScope scope(c.localhostNoAuth, c.subnetAllow);
        const wxnetBinAddrT client = Addr(c.client), local = Addr(c.local);
        wxstStatsReqT req{};
        req.uri = c.uri;
        req.uriLen = static_cast<uint32_t>(strlen(c.uri));
        req.clientAddr = &client;
        req.localAddr = &local;
        req.text = "stale";
        EXPECT_EQ(wxstProcessStatisticsRequest(&req), 12) << c.uri << " from " << c.client;
        EXPECT_EQ(req.respType, c.respType) << c.uri << " from " << c.client;
        EXPECT_EQ(req.text, nullptr) << c.uri;
        if (c.respType == wxstRespUnauthorized)
            EXPECT_STREQ(req.challenge, "Basic Realm=\"Marlpost Administrator\"");
        else
            EXPECT_EQ(req.challenge, nullptr);
    }
}

TEST(StatsPortHandlers, AnswerPages)
{
    wxstStatsReqT req{};
    uint32_t len = 0;
    const char *page = wxdynAccessLogRollOver(&req, &len, nullptr);
    EXPECT_STREQ(page, "<HTML>Rollover was not successful.No filename was specified in the access log rollover "
                       "request.</HTML>");
    EXPECT_EQ(len, strlen(page));
    // Only configured access logs can be named, never a path.
    page = wxdynAccessLogRollOver(&req, &len, "../../etc/passwd");
    EXPECT_NE(std::string(page).find("The file does not exist."), std::string::npos);

    // A re-read that read nothing does not claim an applied change.
    EXPECT_EQ(wxdynDynamic_ConfigFileRead(&req), 12);
    EXPECT_EQ(wxdynDynamic_AuditReload(&req), 13);
    for (int audit : {0, 1}) {
        req = {};
        EXPECT_EQ(wxdynDynamicDummy(&req, audit), 15);
        EXPECT_EQ(req.respType, wxstRespOk);
        EXPECT_STREQ(req.text, "<HTML><BODY><HR>Dynamic Changes Not Applied.</HTML>");
        EXPECT_EQ(req.textLen, strlen(req.text));
    }
}

TEST(WxsurlResultXML, XmlDeclarationAnywhereInALongEnoughText)
{
    EXPECT_EQ(wxsurlResultXML("<?xml version=\"1.0\"?><MQSTATS/>"), 1);
    EXPECT_EQ(wxsurlResultXML("\n<?xml ?>"), 1);
    EXPECT_EQ(wxsurlResultXML("<HTML><BODY>Rollover was successful.</HTML>"), 0);
    EXPECT_EQ(wxsurlResultXML("<?xml"), 0);
    EXPECT_EQ(wxsurlResultXML(""), 0);
    EXPECT_EQ(wxsurlResultXML(nullptr), 0);
}

}  // namespace
