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

// Follows a request to the statistics port through its stages: the mapping of a URI to a handler,
// the test for control commands, and the whole request with address and credential checks. The
// pages some handlers answer with, and the two helpers that recognise a re-read answer or an XML
// answer, are checked by direct calls. Most tests run a table of cases and put the URI or text in
// the failure message. The security settings are reached through the process-wide
// globalCfg.security, so SecScope swaps that pointer for one case and puts it back. Addr supplies
// the binary addresses a request points to.
wxnetBinAddrT Addr(const char *text)
{
    wxnetBinAddrT a{};
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 1, 0), 0u) << text;
    return a;
}

// A longer URI must not be caught by a shorter row: /stats_mgr is the manager page, /stats_mgr5?x
// a group page. Group numbers end at 63, so /stats_mgr64 is not found rather than read as group 6
// with a tail.
TEST(WxstStatsDispatch, FirstMatchingRowWins)
{
    // The body length decides only between the two "/" rows here: 0 gives the frame set, 5 the XML
    // handler.
    struct Case {
        const char *uri;
        uint32_t    bodyLen;
        uint32_t    handler;
    } cases[] = {
        {"/", 0, wxstHandlerFrameSet},
        {"/", 5, wxstHandlerXmlStats},                 // with a body: the XML protocol
        {"/show_details", 0, wxstHandlerFrameSet},
        {"/stats_topframe", 0, wxstHandlerTopFrame},
        {"/stats_mainframe", 0, wxstHandlerMainFrame},
        {"/stats_mem", 0, wxstHandlerMemPage},
        {"/stats_mem?x", 0, wxstHandlerNotFound},      // exact rows take no query string
        {"/stats_mgr", 0, wxstHandlerStatsMgr},
        {"/stats_mgr5?x", 0, wxstHandlerGroupPage},
        {"/stats_mgr12", 0, wxstHandlerGroupPage},
        {"/stats_mgrConnStatsX", 0, wxstHandlerGroupPage},
        {"/stats_mgr64", 0, wxstHandlerNotFound},      // the whole number: past the catalogue
        {"/active_msg", 0, wxstHandlerActiveMsg},
        {"/stall_msg", 0, wxstHandlerStallMsg},
        {"/hist_timed_stats", 0, wxstHandlerHistTimed},
        {"/hist_nontimed_stats", 0, wxstHandlerHistNonTimed},
        {"/top_process", 0, wxstHandlerTopProcess},
        {"/qev0/Spy", 0, wxstHandlerQev},
        {"/QEV1/spy?x", 0, wxstHandlerQev},             // prefix, any case
        {"/stats_log2", 0, wxstHandlerTraceLog},
        {"/stats_log4", 0, wxstHandlerNotFound},
        {"/Reset_Stats?now", 0, wxstHandlerReset},
        {"/reset_statsXYZ", 0, wxstHandlerReset},
        {"/reset_timed_stats", 0, wxstHandlerReset},
        {"/unreset_stats", 0, wxstHandlerUnreset},
        {"/UNRESET_TIMED_STATS", 0, wxstHandlerUnreset},
        {"/stats_query?table=ConnStatsX", 0, wxstHandlerQuery},
        {"/dump_stats", 0, wxstHandlerDumpStats},
        {"/ckpt_stats", 0, wxstHandlerCkptStats},
        {"/start_iologger", 0, wxstHandlerStartIoLogger},
        {"/stop_iologger", 0, wxstHandlerStopIoLogger},
        {"/disable_memtrace", 0, wxstHandlerDisableMemtrace},
        {"/enable_memtrace", 0, wxstHandlerEnableMemtrace},
        {"/tracedump", 0, wxstHandlerTraceDump},
        {"/tracedump?x", 0, wxstHandlerNotFound},
        {"/eventlog_rollover", 0, wxstHandlerEventLogRollOver},
        {"/accesslog_rollover", 0, wxstHandlerAccessLogRollOver},
        {"/global_stats", 0, wxstHandlerXmlStats},
        {"/site_stats", 0, wxstHandlerXmlStats},
        {"/health_stats", 0, wxstHandlerXmlStats},
        {"/cache_dump", 0, wxstHandlerCacheDump},
        {"/cache_dump?top=5", 0, wxstHandlerCacheDump},
        {"/Cache_dump", 0, wxstHandlerNotFound},       // case-sensitive
        {"/config_reread", 0, wxstHandlerConfigReread},
        {"/auditconfig_reread", 0, wxstHandlerAuditReread},
        {"/config_reread?now=1", 0, wxstHandlerNotFound},
        {"/CONFIG_REREAD", 0, wxstHandlerNotFound},
        {"config_reread", 0, wxstHandlerNotFound},
        {"", 0, wxstHandlerNotFound},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxstStatsDispatchReq(c.uri, static_cast<uint32_t>(strlen(c.uri)), c.bodyLen), c.handler) << c.uri;
    // Only the given length counts.
    EXPECT_EQ(wxstStatsDispatch("/config_rereadXYZ", 14), wxstHandlerConfigReread);
    // "/config_reread" has 14 characters. With 14 the XYZ above is not seen and the row matches;
    // with 13 the text ends in "rerea" and matches nothing.
    EXPECT_EQ(wxstStatsDispatch("/config_reread", 13), wxstHandlerNotFound);
    // A null URI of length 0 has to be answered without being read.
    EXPECT_EQ(wxstStatsDispatch(nullptr, 0), wxstHandlerNotFound);
}

// What Apply shows of a re-read answer: the cache server's own pages,
// and pages that only look like them.
TEST(WxstRereadAnswerText, StatusTextByPrefixFailureWordAndTrailer)
{
    const struct {
        const char *body;
        const char *shown;   // null: no re-read answer
        // Compared only for rows that have a shown text.
        int failed;
    } cases[] = {
        {"<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>",
         "Dynamic changes applied. Restart not needed.</HTML>", 0},
        {"<HTML><BODY><HR>Dynamic Changes Not Applied.</HTML>", "Dynamic Changes Not Applied.</HTML>", 0},
        {"<HTML><BODY><HR>Fail Failed to read the config file.Dynamic Changes Not Applied.</HTML>",
         "Failed to read the config file.Dynamic Changes Not Applied.</HTML>", 1},
        {"<HTML><BODY><HR></HTML>", "</HTML>", 0},
        {"<HTML><BODY><HR>Fail </HTML>", "</HTML>", 1},
        // The word without its blank still fails.
        {"<HTML><BODY><HR>Fail</HTML>", "</HTML>", 1},
        {"<HTML><BODY><HR>Failure of the disk</HTML>", "ure of the disk</HTML>", 1},
        {"<HTML><BODY><HR>fail quietly</HTML>", "fail quietly</HTML>", 0},
        // Not the cache server's framing.
        {"<html><body><hr>Dynamic changes applied. Restart not needed.</html>", nullptr, 0},
        {"<HTML><BODY><HR>Dynamic changes applied. Restart not needed.", nullptr, 0},
        {"<HTML><BODY><HR>Dynamic changes applied.</HTML>\n", nullptr, 0},
        {"<HTML><BODY><HR></HTML", nullptr, 0},
        {"<HTML><BODY><HR>", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto &c : cases) {
        // -1 is neither of the two results, so a call that leaves the mark unset is noticed.
        int failed = -1;
        const char *shown = wxstRereadAnswerText(c.body, strlen(c.body), &failed);
        if (!c.shown) {
            EXPECT_EQ(shown, nullptr) << c.body;
            // For a page that is no re-read answer the failure mark has no meaning and is not
            // looked at.
            continue;
        }
        // Stops the test here, because the text and the mark below mean nothing without an answer.
        ASSERT_NE(shown, nullptr) << c.body;
        EXPECT_STREQ(shown, c.shown) << c.body;
        EXPECT_EQ(failed, c.failed) << c.body;
    }
    int failed = -1;
    EXPECT_EQ(wxstRereadAnswerText(nullptr, 0, &failed), nullptr);
    // Only the given length counts: a trailer beyond it is not there.
    const char cut[] = "<HTML><BODY><HR>Dynamic Changes Not Applied.</HTML>";
    // sizeof counts the NUL as well, so minus 3 drops it and the last two characters. The text
    // seen ends in "</HTM", which is not the trailer.
    EXPECT_EQ(wxstRereadAnswerText(cut, sizeof cut - 3, &failed), nullptr);
}

// A result of 1 means that the request needs credentials even from an exempt local client, so a
// new command that changes state belongs in the first list.
TEST(WxstIsControlCommand, EveryCommandThatChangesStateOrWritesAFile)
{
    // The reset and unreset commands count in any case and with text after them, just as the
    // dispatch accepts them. Otherwise /Reset_Stats?now would reach its handler without the
    // credential check.
    const char *yes[] = {"/dump_stats", "/ckpt_stats", "/config_reread", "/auditconfig_reread", "/start_iologger",
                         "/stop_iologger", "/tracedump", "/eventlog_rollover", "/accesslog_rollover",
                         "/disable_memtrace", "/enable_memtrace", "/reset_stats", "/Reset_Stats?now",
                         "/reset_timed_stats", "/unreset_stats", "/unreset_timed_statsX", "/cache_dump",
                         "/cache_dump?top=5"};
    // Pages that only show something. An exempt local client may read them without credentials.
    const char *no[] = {"/", "/stats_mgr", "/stats_mgr5", "/hist_timed_stats", "/top_process", "/qev0/Spy?x",
                        "/stats_query", "/global_stats", "/stats_mainframe", "/stats_log0"};
    for (const char *u : yes) EXPECT_EQ(wxstIsControlCommand(u, static_cast<uint32_t>(strlen(u))), 1) << u;
    for (const char *u : no) EXPECT_EQ(wxstIsControlCommand(u, static_cast<uint32_t>(strlen(u))), 0) << u;
}

// A security section for one test.
struct SecScope {
    // The configuration points into this object while it lives, so it must stay in place and must
    // not be copied.
    XMLCfg_SecurityT     sec{};
    XMLCfg_SecureSubnetT rule{};
    // Taken before the constructor body replaces the pointer, so nested scopes unwind correctly
    // when they end in reverse order.
    XMLCfg_SecurityT    *saved;
    SecScope(uint32_t localhostNoAuth, int subnetAllow) : saved(globalCfg.security)
    {
        sec.localhostNoAuth = localhostNoAuth;
        // A negative value leaves secureSubnet null from the zero initialisation, which means no
        // address rule at all.
        if (subnetAllow >= 0) {
            rule.allow = static_cast<uint32_t>(subnetAllow);
            sec.secureSubnet = &rule;
        }
        globalCfg.security = &sec;
    }
    ~SecScope() { globalCfg.security = saved; }
};

// The settings and the request of one call, with the expected response type last. Both addresses
// matter, because the local exemption needs a local address at each end.
struct ReqCase {
    uint32_t    localhostNoAuth;
    int         subnetAllow;      // -1: no SECURESUBNET
    const char *client;
    const char *local;
    const char *uri;
    uint32_t    respType;
};

// The response type shows how far a request got: Forbidden comes from the subnet, Unauthorized
// from the credentials, NotFound and Ok from the dispatch. /config_reread?x is no control command,
// since that row takes no query string, so an exempt client gets NotFound for it and not
// Unauthorized.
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
        // Reset and unreset change the statistics: credentials even locally.
        {1, -1, "127.0.0.1", "127.0.0.1", "/reset_stats", wxstRespUnauthorized},
        {1, -1, "127.0.0.1", "127.0.0.1", "/Unreset_Stats", wxstRespUnauthorized},
        {1, -1, "127.0.0.1", "127.0.0.1", "/cache_dump?top=5", wxstRespUnauthorized},
        // An exempt local client reaches the dispatch.
        {1, -1, "127.0.0.1", "127.0.0.1", "/", wxstRespOk},
        {1, -1, "::1", "::1", "/stats_topframe", wxstRespOk},
        {1, 2, "127.0.0.1", "127.0.0.1", "/config_reread?x", wxstRespNotFound},
        {1, -1, "::1", "::1", "/stats_mem?x", wxstRespNotFound},
    };
    for (const ReqCase &c : cases) {
        // Made anew in each round, so the old pointer is back before the next case saves it.
        SecScope scope(c.localhostNoAuth, c.subnetAllow);
        // The request holds only pointers to these two, so they have to outlive the call.
        const wxnetBinAddrT client = Addr(c.client), local = Addr(c.local);
        wxstStatsReqT req{};
        req.uri = c.uri;
        req.uriLen = static_cast<uint32_t>(strlen(c.uri));
        req.clientAddr = &client;
        req.localAddr = &local;
        // Planted so that a refusal which forgets to clear the text is caught below.
        req.text = "stale";
        // The return value is 12 for refusals as well, so the outcome can only be read from
        // respType.
        EXPECT_EQ(wxstProcessStatisticsRequest(&req), 12) << c.uri << " from " << c.client;
        EXPECT_EQ(req.respType, c.respType) << c.uri << " from " << c.client;
        if (c.respType != wxstRespOk) {
            EXPECT_EQ(req.text, nullptr) << c.uri;
        }
        // The challenge goes with a 401 alone, where HTTP requires it; with other answers it must
        // be null.
        if (c.respType == wxstRespUnauthorized)
            EXPECT_STREQ(req.challenge, "Basic Realm=\"Marlpost Administrator\"");
        else
            EXPECT_EQ(req.challenge, nullptr);
    }
}

// The handlers are called directly here, without the dispatch and its checks before them.
TEST(StatsPortHandlers, AnswerPages)
{
    wxstStatsReqT req{};
    uint32_t len = 0;
    // The null file name stands for a request that named no log. The length reported must leave
    // out the NUL.
    const char *page = wxdynAccessLogRollOver(&req, &len, nullptr);
    EXPECT_STREQ(page, "<HTML>Rollover was not successful.No filename was specified in the access log rollover "
                       "request.</HTML>");
    EXPECT_EQ(len, strlen(page));
    // Only configured access logs can be named, never a path.
    page = wxdynAccessLogRollOver(&req, &len, "../../etc/passwd");
    EXPECT_NE(std::string(page).find("The file does not exist."), std::string::npos);

    // A re-read that read nothing does not claim an applied change.
    EXPECT_EQ(wxdynDynamic_ConfigFileRead(&req), 12);
    // The two re-read calls and the dummy below return different numbers: 12, 13 and 15.
    EXPECT_EQ(wxdynDynamic_AuditReload(&req), 13);
    for (int audit : {0, 1}) {
        // Cleared so that nothing left by an earlier call can satisfy the checks.
        req = {};
        EXPECT_EQ(wxdynDynamicDummy(&req, audit), 15);
        EXPECT_EQ(req.respType, wxstRespOk);
        // This page has the framing wxstRereadAnswerText accepts, and without the word Fail it
        // counts as not failed.
        EXPECT_STREQ(req.text, "<HTML><BODY><HR>Dynamic Changes Not Applied.</HTML>");
        EXPECT_EQ(req.textLen, strlen(req.text));
    }
}

TEST(WxsurlResultXML, XmlDeclarationAnywhereInALongEnoughText)
{
    EXPECT_EQ(wxsurlResultXML("<?xml version=\"1.0\"?><MQSTATS/>"), 1);
    EXPECT_EQ(wxsurlResultXML("\n<?xml ?>"), 1);
    EXPECT_EQ(wxsurlResultXML("<HTML><BODY>Rollover was successful.</HTML>"), 0);
    // The opening of a declaration alone is too short to count as XML.
    EXPECT_EQ(wxsurlResultXML("<?xml"), 0);
    EXPECT_EQ(wxsurlResultXML(""), 0);
    EXPECT_EQ(wxsurlResultXML(nullptr), 0);
}

}  // namespace
