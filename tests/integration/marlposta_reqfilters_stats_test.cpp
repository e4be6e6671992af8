// The request-filter pages against a running cache server: after traffic
// made with a real client, the URL filter's page shows the counts and the
// prefix rule the server learned; activating it writes one rule in front
// of the catch-all, and once the applied file is reread the server denies
// by the new rule without a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;
// SHA-1 of "op-pass-7".
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdminBasic[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7
const char kApplied[] = "<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>";

struct Page {
    std::string body, err;
    int status = -1;
    std::string Message() const
    {
        const size_t p = body.find("<p class=\"message\">");
        if (p == std::string::npos) return "";
        const size_t s = p + 19;
        return body.substr(s, body.find("</p>", s) - s);
    }
};

// A cache server whose site's URL filter learns (its catch-all denies in
// monitor mode, so every request passes and is counted), and a CGI
// child's configuration directory holding the very file the server runs.
struct Learning {
    ScriptedOrigin origin;
    MarlpostServer server;
    TempDir admin;
    std::string host;

    bool Start()
    {
        origin.SetHandler([](const OriginRequest &r) {
            OriginResponse a;
            a.body = "page " + r.target;
            a.Header("Cache-Control", "no-store");
            return a;
        });
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true,
                      .innerXml = "<REQUEST_FILTERS><REQUEST_FILTER_URL>"
                                  "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
                                  "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/>"
                                  "<URLEXP EXP=\"/index\" TYPE=\"PREFIX\"/></RF_URL_RULE>"
                                  "<RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"ON\"/>"
                                  "</REQUEST_FILTER_URL></REQUEST_FILTERS>"}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        if (!server.Start(cfg)) {
            ADD_FAILURE() << server.startError;
            return false;
        }
        host = "www.a.com:" + std::to_string(server.ClientPort());
        const std::string dir = admin.path + "/marlpost";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/mesg").c_str(), 0755);
        mkdir((dir + "/logs").c_str(), 0755);
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        WriteFile(Live(), ReadFile(server.ConfigPath()));
        return true;
    }
    std::string Live() const { return admin.path + "/marlpost/marlpost.xml"; }
    std::string Pending() const { return admin.path + "/marlpost/.marlpost_tmp.xml"; }
    int Fetch(const std::string &target)
    {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), {.target = target, .host = host}, 15000);
        return r.ok() ? r.status : -1;
    }
    Page Run(const std::string &query)
    {
        const std::string in = admin.File("stdin");
        WriteFile(in, "");
        // The child's home is not the cache server's: the cache menu's
        // cookie names the one cache; the change comes from the server's
        // own page.
        std::vector<std::string> env = {"TAVRIN_HOME=" + admin.path, kMemoryLeakCheck,
                                        std::string("HTTP_AUTHORIZATION=") + kAdminBasic, "REQUEST_METHOD=GET",
                                        "QUERY_STRING=" + query, "HTTP_COOKIE=TAV_WXADMIN_CACHEID_0000=1",
                                        "HTTP_SEC_FETCH_SITE=same-origin"};
        ProcResult r = RunProcess({"/bin/sh", "-c", "exec \"$0\" -T -G < \"$1\"", kAdmin, in}, env, 120000);
        Page p;
        p.status = r.status;
        p.err = r.err;
        const size_t end = r.out.find("\n\n");
        p.body = end == std::string::npos ? r.out : r.out.substr(end + 2);
        return p;
    }
    HttpResponse Stats(const std::string &target)
    {
        HttpRequest r{.target = target, .host = "stats"};
        r.Header("Authorization", kAdminBasic);
        r.Header(kAdminRequestHeaderName, "1");
        return HttpFetch(server.Addr(), server.StatisticsPort(), r, 15000);
    }
};

// The page's learned "/images/" row as the filter page shows it.
const char kLearnedRow[] = "<td>Path Prefix<br><b>/images/</b></td>";
}  // namespace

TEST(MarlpostaReqFiltersStats, LearnedRuleActivatedAndAppliedWithoutRestart)
{
    Learning l;
    ASSERT_TRUE(l.Start());
    for (const char *t : {"/images/a.gif", "/images/b.gif", "/index.html"}) ASSERT_EQ(l.Fetch(t), 200) << t;

    // The server's figures lag its traffic by a tick: the page is asked
    // again until they show, for at most two minutes.
    const std::string show = "SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=1&filtertype=5&showlearned=YES";
    Page page;
    const long long deadline = MonoMs() + 120000;
    for (;;) {
        page = l.Run(show);
        ASSERT_EQ(page.status, 0) << page.err;
        if (page.body.find(kLearnedRow) != std::string::npos &&
            page.body.find("<td class=\"matched\">1</td>") != std::string::npos)
            break;
        ASSERT_LT(MonoMs(), deadline) << page.body;
        usleep(200000);
    }
    EXPECT_EQ(MemoryLeakReport(page.err), "");
    EXPECT_EQ(page.body.find("n/a"), std::string::npos) << "statistics are there";
    EXPECT_NE(page.body.find("<font size=\"-1\"><br>(learned)</font>"), std::string::npos);
    EXPECT_NE(page.body.find("Learned Rule"), std::string::npos);
    // The summary counts the filter's matches too.
    const Page summary = l.Run("SCREEN_ID=CGA.ReqFilters&ACTION=Show&site_id=1");
    EXPECT_NE(summary.body.find("<td class=\"matched\">1</td><td class=\"catchall\">"), std::string::npos)
        << summary.body;

    // Statistics are keyed by rule number: for a file other than the one
    // the cache server runs none are shown.
    const std::string live = ReadFile(l.Live());
    WriteFile(l.Live(), live + "<!-- edited by hand -->\n");
    const Page other = l.Run(show);
    EXPECT_EQ(other.body.find(kLearnedRow), std::string::npos);
    EXPECT_NE(other.body.find("<td class=\"matched\">n/a<!-- 0 --></td>"), std::string::npos) << other.body;
    WriteFile(l.Live(), live);

    // The activation page offers the learned rules; the one for "/images/"
    // is posted back checked.
    const Page offer = l.Run("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=ActivateLearned&site_id=1&filtertype=5");
    ASSERT_EQ(offer.Message(), "") << offer.body;
    const size_t at = offer.body.find("value=\"/images/\"");
    ASSERT_NE(at, std::string::npos) << offer.body;
    const size_t nameAt = offer.body.rfind("name=\"urlexp", at) + 12;
    const std::string index = offer.body.substr(nameAt, offer.body.find('"', nameAt) - nameAt);
    const size_t countAt = offer.body.find("name=\"learnedrulecnt\" value=\"") + 29;
    const std::string learned = offer.body.substr(countAt, offer.body.find('"', countAt) - countAt);
    ASSERT_GE(atoi(learned.c_str()), 2) << "\"/\" and \"/images/\" at least";
    const Page done = l.Run("SCREEN_ID=CGA.ReqFilters.LearnedRules&ACTION=Submit&site_id=1&filtertype=5&"
                            "learnedrulecnt=" + learned + "&enablecheck" + index + "=1&enabled" + index +
                            "=1&ruleaction" + index + "=2&monitor" + index + "=2&urlexptype" + index +
                            "=2&urlexp" + index + "=%2Fimages%2F");
    ASSERT_EQ(done.Message(), "") << done.body;
    const std::string pending = ReadFile(l.Pending());
    EXPECT_EQ(CountOccurrences(pending, "<RF_URL_RULE>"), 2u) << pending;
    const size_t rule = pending.find("EXP=\"/images/\" TYPE=\"PREFIX\"");
    ASSERT_NE(rule, std::string::npos) << pending;
    EXPECT_LT(pending.find("EXP=\"/index\""), rule);
    EXPECT_LT(rule, pending.find("<RF_CATCHALL_RULE"));
    // With a change pending no statistics are asked for.
    const Page waiting = l.Run(show);
    EXPECT_NE(waiting.body.find("n/a"), std::string::npos);

    // Apply makes it live; the cache server rereads it where it runs and
    // takes it as a dynamic change, then denies by the new rule.
    const Page apply = l.Run("SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes");
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_FALSE(FileExists(l.Pending()));
    const int pid = l.server.pid;
    WriteFile(l.server.ConfigPath(), ReadFile(l.Live()));
    HttpResponse reread = l.Stats("/config_reread");
    ASSERT_TRUE(reread.ok()) << reread.error;
    EXPECT_EQ(reread.body, kApplied);
    EXPECT_EQ(l.Fetch("/images/c.gif"), 403);
    EXPECT_EQ(l.Fetch("/index.html"), 200);
    EXPECT_EQ(l.server.pid, pid);
    EXPECT_TRUE(l.server.Running());
}
