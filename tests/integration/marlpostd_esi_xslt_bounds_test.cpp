// What an origin's stylesheet for an XML fragment can make page assembly
// do on the real server: expressions, instructions, templates and copies
// nested deeper than the assembly thread's stack holds, and runs that
// would take too many steps, too much memory or too much output.  Each
// fails its fragment (the page takes its except road), leaves an
// event-log line, and the server serves the next page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {
using Handler = std::function<OriginResponse(const OriginRequest &)>;

OriginResponse Typed(const std::string &body, const std::string &type)
{
    return OriginResponse{.body = body}.Header("Content-Type", type);
}

std::string Xsl(const std::string &body)
{
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + body +
           "</xsl:stylesheet>";
}

std::string Repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The template of "/" with the body given.
std::string Root(const std::string &body) { return Xsl("<xsl:template match=\"/\">" + body + "</xsl:template>"); }

struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::map<std::string, std::string> sheets;   // stylesheet path (without ".xsl") -> text
    std::map<std::string, std::string> sources;  // XML fragment bodies other than "<d/>"
    std::map<std::string, std::string> pages;    // target -> plain HTML page

    explicit Road(const std::string &esiAttrs = "")
    {
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true,
                      .innerXml = "<ESI PROCESS_XSLT_WITH_ESI=\"YES\"" + esiAttrs + "/>"}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    }
    // /page/<name> includes /<name>.xml inside a try; /<name>.xml names
    // /<name>.xsl.
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([this](const OriginRequest &q) {
            const std::string &t = q.target;
            if (auto p = pages.find(t); p != pages.end()) return Typed(p->second, "text/html");
            if (t.rfind("/page/", 0) == 0)
                return Typed("[<esi:try><esi:attempt><esi:include src=\"/" + t.substr(6) +
                                 ".xml\"/></esi:attempt><esi:except>E</esi:except></esi:try>]",
                             "text/html")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            const size_t dot = t.rfind('.');
            const std::string name = dot == std::string::npos ? "" : t.substr(1, dot - 1);
            if (t.size() > 4 && t.compare(t.size() - 4, 4, ".xml") == 0) {
                auto s = sources.find(name);
                return Typed("<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"/" + name + ".xsl\"?>" +
                                 (s == sources.end() ? std::string("<d/>") : s->second),
                             "text/xml");
            }
            auto s = sheets.find(name);
            if (s != sheets.end()) return Typed(s->second, "text/xsl");
            return OriginResponse{.status = 404, .body = "none"};
        });
        cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Page(const std::string &name)
    {
        HttpRequest q{.target = "/page/" + name, .host = host};
        return HttpFetch(server.Addr(), server.ClientPort(), q, 120000);
    }
};

bool WaitForLog(MarlpostServer &s, const std::string &text, int ms = 10000)
{
    for (long long end = MonoMs() + ms; MonoMs() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (s.EventLog().find(text) != std::string::npos) return true;
    return false;
}

const std::string kOk = Root("<ok><xsl:value-of select=\"count(//*)\"/></ok>");
}  // namespace

// Nesting an origin can write into a stylesheet or its source: each row
// stopped the server (the assembly thread's stack overflowed) before the
// toolkit's own counts were reached.  Now each fails its fragment with
// the processor's nesting error, and the next page is served.
TEST(EsiXsltBounds, NestingDeeperThanTheStackFailsTheFragment)
{
    Road s;
    std::string nested;
    for (int i = 0; i < 200; ++i) nested = "<d>" + nested + "</d>";
    const struct {
        std::string name, sheet, source, log;
        bool mayPass = false;   // fits the stack in some builds: whole, or failed, never a crash
    } rows[] = {
        {"parens", Root("<xsl:value-of select=\"" + Repeat("(", 130) + "1" + Repeat(")", 130) + "\"/>"), "",
         "XSLT: error 403:"},
        {"parens500", Root("<xsl:value-of select=\"" + Repeat("(", 500) + "1" + Repeat(")", 500) + "\"/>"), "",
         "XSLT: error 403:"},
        {"strings", Root("<xsl:value-of select=\"" + Repeat("string(", 125) + "1" + Repeat(")", 125) + "\"/>"), "",
         "XSLT: error 403:"},
        {"predicates", Root("<xsl:value-of select=\"count(" + Repeat("d[", 200) + "1" + Repeat("]", 200) + ")\"/>"),
         "", "XSLT: error 403:"},
        {"elements", Root(Repeat("<e>", 1000) + "x" + Repeat("</e>", 1000)), "",
         "XSLT: error 329:"},
        {"ifs", Root(Repeat("<xsl:if test=\"1\">", 1990) + "x" + Repeat("</xsl:if>", 1990)), "",
         "XSLT: error 329:", true},
        {"calls",
         Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"390\"/>"
             "</xsl:call-template></xsl:template><xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:if "
             "test=\"$n &gt; 0\"><e><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
             "</xsl:call-template></e></xsl:if></xsl:template>"),
         "", "XSLT: error 329:"},
    };
    for (const auto &row : rows) {
        s.sheets[row.name] = row.sheet;
        if (!row.source.empty()) s.sources[row.name] = row.source;
    }
    s.sheets["ok"] = kOk;
    s.sources["ok"] = "<r>" + nested + "</r>";
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (const auto &row : rows) {
        HttpResponse r = s.Page(row.name);
        ASSERT_TRUE(r.ok()) << row.name << ": " << r.error.substr(0, 200) << s.server.Stderr().substr(0, 2000);
        EXPECT_EQ(r.status, 200) << row.name;
        if (row.mayPass && r.body != "[E]") {
            EXPECT_EQ(r.body, "[x]") << row.name;
        } else {
            EXPECT_EQ(r.body, "[E]") << row.name << ": " << r.body.substr(0, 300);
            // The toolkit's error once, then the fragment's exception.
            EXPECT_TRUE(WaitForLog(s.server, row.log)) << row.name << s.server.EventLog().substr(0, 3000);
            EXPECT_TRUE(WaitForLog(s.server, "ESI exception incorrectxmlfragment in page " + s.host + "/page/" +
                                                 row.name + " ")) << row.name;
        }
        // A moderately deep document still transforms between the rows.
        HttpResponse ok = s.Page("ok");
        ASSERT_TRUE(ok.ok()) << "after " << row.name << ": " << ok.error.substr(0, 200);
        EXPECT_EQ(ok.body, "[\n<ok>201</ok>]") << "after " << row.name;
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

namespace {
// A template that calls itself twice per level, levels deep.
std::string Twice(int levels)
{
    return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"" +
               std::to_string(levels) +
               "\"/></xsl:call-template></xsl:template><xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:if "
               "test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
               "</xsl:call-template><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
               "</xsl:call-template></xsl:if></xsl:template>");
}
// A string doubled levels times from one character, then written times
// times.
std::string Doubled(int levels, int times)
{
    return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"" +
               std::to_string(levels) +
               "\"/><xsl:with-param name=\"s\" select=\"'x'\"/></xsl:call-template></xsl:template>"
               "<xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:param name=\"s\"/><xsl:choose><xsl:when "
               "test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
               "<xsl:with-param name=\"s\" select=\"concat($s, $s)\"/></xsl:call-template></xsl:when><xsl:otherwise>"
               "<xsl:call-template name=\"w\"><xsl:with-param name=\"k\" select=\"" +
               std::to_string(times) +
               "\"/><xsl:with-param name=\"s\" select=\"$s\"/></xsl:call-template></xsl:otherwise></xsl:choose>"
               "</xsl:template><xsl:template name=\"w\"><xsl:param name=\"k\"/><xsl:param name=\"s\"/><xsl:if "
               "test=\"$k &gt; 0\"><xsl:value-of select=\"$s\"/><xsl:call-template name=\"w\"><xsl:with-param "
               "name=\"k\" select=\"$k - 1\"/><xsl:with-param name=\"s\" select=\"$s\"/></xsl:call-template></xsl:if>"
               "</xsl:template>");
}
}  // namespace

// The three runs an origin could use to hold the cache: 2^25 template
// calls, a string of 2^30 characters, and 100 MB of output.  With the
// default budgets each fails its fragment with the budget's event-log
// line, and small runs of the same stylesheets still transform.
TEST(EsiXsltBounds, RunsOverTheDefaultBudgetsFailTheirFragment)
{
    Road s;
    s.sheets = {{"calls", Twice(24)},         {"string", Doubled(30, 1)}, {"output", Doubled(20, 100)},
                {"fewcalls", Twice(3)},       {"smallstring", Doubled(4, 2)}};
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const struct {
        const char *name, *body, *log;
    } rows[] = {
        {"calls", "[E]", "went over its budget of 10000000 steps"},
        {"string", "[E]", "went over its budget of 268435456 bytes of memory"},
        {"output", "[E]", "went over its budget of 33554432 bytes of output"},
        {"fewcalls", "[]", ""},
        {"smallstring", "[xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx]", ""},
    };
    for (const auto &row : rows) {
        HttpResponse r = s.Page(row.name);
        ASSERT_TRUE(r.ok()) << row.name << ": " << r.error.substr(0, 200) << s.server.Stderr().substr(0, 2000);
        EXPECT_EQ(r.status, 200) << row.name;
        EXPECT_EQ(r.body.substr(0, 300), row.body) << row.name;
        if (*row.log) {
            EXPECT_TRUE(WaitForLog(s.server, row.log)) << row.name << s.server.EventLog().substr(0, 3000);
        }
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// The budgets are settings of the site's ESI element: the same small
// runs fail under small budgets, each by the bound it meets.
TEST(EsiXsltBounds, SiteBudgetsAreTheSettingsGiven)
{
    Road s(" XSLTMAXSTEPS=\"400\" XSLTMAXMEMORY=\"2000000\" XSLTMAXOUTPUT=\"1000\"");
    s.sheets = {{"calls", Twice(8)}, {"string", Doubled(22, 1)}, {"output", Doubled(6, 20)}, {"small", Twice(2)}};
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const struct {
        const char *name, *body, *log;
    } rows[] = {
        {"calls", "[E]", "went over its budget of 400 steps"},
        {"string", "[E]", "went over its budget of 2000000 bytes of memory"},
        {"output", "[E]", "went over its budget of 1000 bytes of output"},
        {"small", "[]", ""},
    };
    for (const auto &row : rows) {
        HttpResponse r = s.Page(row.name);
        ASSERT_TRUE(r.ok()) << row.name << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.name;
        EXPECT_EQ(r.body.substr(0, 300), row.body) << row.name;
        if (*row.log) {
            EXPECT_TRUE(WaitForLog(s.server, row.log)) << row.name << s.server.EventLog().substr(0, 3000);
        }
    }
    // Each run over its budget is told once, by the line that names the
    // bound: no status of the output stream is taken for a message number.
    const std::string log = s.server.EventLog();
    EXPECT_EQ(log.find("4294967295"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find("(no text for this message number"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// ESI test expressions an origin can write: long chains of | and &, and
// ! and parentheses nested as deep as the page's parser takes them.  The
// page is assembled (or refused as markup) and the server serves the
// next page.
TEST(EsiXsltBounds, LongAndDeepTestExpressions)
{
    Road s;
    const struct {
        std::string name, test, body;
    } rows[] = {
        {"or", "1==2" + Repeat(" | 1==2", 40000) + " | 1==1", "[Y]"},
        {"and", "1==1" + Repeat(" & 1==1", 40000), "[Y]"},
        {"orand", Repeat("1==2 & 1==1 | ", 20000) + "1==1", "[Y]"},
        {"not", Repeat("!", 400) + "(1==2)", "[N]"},
        {"nots", Repeat("!", 5000) + "(1==2)", "?"},
        {"parens", Repeat("(", 300) + "1==1" + Repeat(")", 300), "[Y]"},
        {"deepparens", Repeat("(", 5000) + "1==1" + Repeat(")", 5000), "?"},
    };
    ASSERT_TRUE(s.origin.Start());
    s.origin.SetHandler([&](const OriginRequest &q) {
        for (const auto &row : rows)
            if (q.target == "/esi/" + row.name)
                return Typed("[<esi:choose><esi:when test=\"" + row.test +
                                 "\">Y</esi:when><esi:otherwise>N</esi:otherwise></esi:choose>]",
                             "text/html")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return Typed("[plain]", "text/html").Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
    });
    s.cfg.origins.insert(s.cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = s.origin.Port()});
    ASSERT_TRUE(s.server.Start(s.cfg)) << s.server.startError;
    s.host = "www.a.com:" + std::to_string(s.server.ClientPort());
    for (const auto &row : rows) {
        HttpRequest q{.target = "/esi/" + row.name, .host = s.host};
        HttpResponse r = HttpFetch(s.server.Addr(), s.server.ClientPort(), q, 120000);
        ASSERT_TRUE(r.ok()) << row.name << ": " << r.error.substr(0, 200);
        // "?": deeper than the page's parser nests; how the page is
        // refused is the parser's matter.
        if (row.body != "?") {
            EXPECT_EQ(r.body, row.body) << row.name;
        }
        HttpRequest next{.target = "/esi/plain", .host = s.host};
        HttpResponse n = HttpFetch(s.server.Addr(), s.server.ClientPort(), next, 120000);
        ASSERT_TRUE(n.ok()) << "after " << row.name << ": " << n.error.substr(0, 200);
        EXPECT_EQ(n.body, "[plain]");
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A long run takes turns with the other requests: while a stylesheet of
// 2^25 template calls runs to its budget, a cached page asked for on
// another connection is answered again and again before the run's page
// (the run used to hold the assembly's thread, and every port of the
// cache, to its end).  A re-read of the configuration meanwhile leaves
// the run its budget, and the next page transforms.
TEST(EsiXsltBounds, OtherRequestsAreServedWhileALongRunGoesOn)
{
    Road s(" XSLTMAXSTEPS=\"40000000\"");
    // SHA-1 of "op-pass-7": the administrator who may ask for the re-read.
    s.cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    s.sheets = {{"calls", Twice(24)}, {"fewcalls", Twice(3)}};
    s.pages = {{"/plain.html", "plain"}};
    ASSERT_TRUE(s.Start()) << s.server.startError;
    auto plain = [&] {
        return HttpFetch(s.server.Addr(), s.server.ClientPort(), HttpRequest{.target = "/plain.html", .host = s.host},
                         300000);
    };
    for (int i = 0; i < 2; ++i) {
        HttpResponse p = plain();
        ASSERT_TRUE(p.ok()) << p.error;
        ASSERT_EQ(p.body, "plain");
    }
    const size_t asked = s.origin.RequestCount();

    std::atomic<bool> longDone{false};
    HttpResponse longPage;
    std::thread runner([&] {
        HttpRequest q{.target = "/page/calls", .host = s.host};
        longPage = HttpFetch(s.server.Addr(), s.server.ClientPort(), q, 300000);
        longDone = true;
    });
    // The stylesheet has been served: the run starts once it is parsed.
    auto sheetServed = [&] {
        for (const OriginRequest &q : s.origin.Requests())
            if (q.target == "/calls.xsl") return true;
        return false;
    };
    const bool served = WaitFor(sheetServed, 120000);
    int before = 0;
    bool reread = false;
    while (served && !longDone) {
        HttpResponse p = plain();
        ASSERT_TRUE(p.ok()) << p.error;
        EXPECT_EQ(p.body, "plain");
        if (longDone) break;
        ++before;
        if (before == 2 && !reread) {
            reread = true;
            HttpRequest r{.target = "/config_reread", .host = "stats"};
            r.Header("Authorization", "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=");   // administrator:op-pass-7
            r.Header(kAdminRequestHeaderName, "1");
            HttpResponse a = HttpFetch(s.server.Addr(), s.server.StatisticsPort(), r, 300000);
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.status, 200) << a.body;
        }
    }
    runner.join();
    ASSERT_TRUE(served);
    // Answered from the cache each time, while the run went on: five in a
    // row cannot fit between a run that holds the thread and its end.
    EXPECT_GE(before, 5);
    EXPECT_EQ(s.origin.RequestCount(), asked + 3);   // the page, the fragment, the stylesheet
    ASSERT_TRUE(longPage.ok()) << longPage.error.substr(0, 200);
    EXPECT_EQ(longPage.body, "[E]");
    EXPECT_TRUE(WaitForLog(s.server, "went over its budget of 40000000 steps")) << s.server.EventLog().substr(0, 3000);
    HttpResponse next = s.Page("fewcalls");
    ASSERT_TRUE(next.ok()) << next.error;
    EXPECT_EQ(next.body, "[]");
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

namespace {
// A string of 2^levels "x" made by doubling, then handed to "use" as $s.
std::string DoubledThen(int levels, const std::string &use)
{
    return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"" +
               std::to_string(levels) +
               "\"/><xsl:with-param name=\"s\" select=\"'x'\"/></xsl:call-template></xsl:template>"
               "<xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:param name=\"s\"/><xsl:choose><xsl:when "
               "test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
               "<xsl:with-param name=\"s\" select=\"concat($s, $s)\"/></xsl:call-template></xsl:when><xsl:otherwise>" +
               use + "</xsl:otherwise></xsl:choose></xsl:template>");
}

size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
}  // namespace

// One step whose result is past the memory budget: a concat of many
// references to one long string, a translate that widens every character
// of a long string, and the last doubling of a string.  Many such pages
// at once (each run frees hundreds of large blocks when it fails, in
// turns with the other runs) each fail their fragment with the budget's
// line, a cached page asked meanwhile is answered, and the same
// stylesheets under the budget still transform.
TEST(EsiXsltBounds, OneStepPastTheMemoryBudgetFailsItsFragment)
{
    Road s(" XSLTMAXMEMORY=\"8000000\"");
    const std::string refs = [] {
        std::string r = "$s";
        for (int i = 1; i < 300; ++i) r += ", $s";
        return r;
    }();
    const struct {
        std::string name, sheet, body;
    } rows[] = {
        // 300 references to 64 KiB: 19 MiB.
        {"concat", DoubledThen(16, "<xsl:value-of select=\"string-length(concat(" + refs + "))\"/>"), "[E]"},
        // 2 MiB of one-byte characters widened to four bytes each.
        {"translate", DoubledThen(21, "<xsl:value-of select=\"string-length(translate($s, 'x', '&#x10000;'))\"/>"),
         "[E]"},
        // 2^23 bytes made from the 2^22 before, past 8,000,000 with them.
        {"double", DoubledThen(23, "<xsl:value-of select=\"string-length($s)\"/>"), "[E]"},
        // The same steps well under the budget.
        {"smallconcat", DoubledThen(4, "<xsl:value-of select=\"string-length(concat(" + refs + "))\"/>"), "[4800]"},
        {"smalltranslate", DoubledThen(3, "<xsl:value-of select=\"translate($s, 'x', 'y')\"/>"), "[yyyyyyyy]"},
    };
    for (const auto &row : rows) s.sheets[row.name] = row.sheet;
    s.pages = {{"/plain.html", "plain"}};
    ASSERT_TRUE(s.Start()) << s.server.startError;
    auto plain = [&] {
        return HttpFetch(s.server.Addr(), s.server.ClientPort(), HttpRequest{.target = "/plain.html", .host = s.host},
                         300000);
    };
    ASSERT_EQ(plain().body, "plain");
    // Each page includes a fragment of its own: every run is a
    // transformation of its own.
    for (const auto &row : rows)
        for (int i = 0; i < 8; ++i) s.sheets[row.name + std::to_string(i)] = row.sheet;
    std::vector<std::string> failed;   // the event-log texts of the runs that fail
    for (const auto &row : rows) {
        std::vector<HttpResponse> answers(8);
        std::vector<std::thread> pages;
        for (int i = 0; i < 8; ++i)
            pages.emplace_back([&, i] { answers[i] = s.Page(row.name + std::to_string(i)); });
        HttpResponse p = plain();
        for (auto &t : pages) t.join();
        ASSERT_TRUE(p.ok()) << row.name << ": " << p.error;
        EXPECT_EQ(p.body, "plain") << row.name;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(answers[i].ok()) << row.name << i << ": " << answers[i].error.substr(0, 200);
            EXPECT_EQ(answers[i].status, 200) << row.name << i;
            EXPECT_EQ(answers[i].body.substr(0, 300), row.body) << row.name << i;
        }
        if (row.body == "[E]") {
            for (int i = 0; i < 8; ++i)
                failed.push_back("stylesheet http://" + s.host + "/" + row.name + std::to_string(i) +
                                 ".xsl went over its budget of 8000000 bytes of memory");
        }
    }
    // The counts of the lines the event log folded go out at the stop.
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
    // Each run that failed is named once, or (past the message's lines of
    // its window) counted with the message; the counts give back the rest.
    const std::string log = s.server.EventLog();
    size_t named = 0, counted = 0;
    for (const std::string &line : failed) {
        EXPECT_LE(CountOf(log, line + "; its fragment fails\n"), 1u) << line;
        named += CountOf(log, line + "; its fragment fails\n");
    }
    for (size_t at = log.find(" ... repeated "); at != std::string::npos; at = log.find(" ... repeated ", at + 1)) {
        const size_t begin = log.rfind('\n', at);
        const std::string line = log.substr(begin == std::string::npos ? 0 : begin + 1, at - begin);
        if (line.find("went over its budget of 8000000 bytes") != std::string::npos)
            counted += strtoull(log.c_str() + at + 14, nullptr, 10);
    }
    EXPECT_GE(named, 1u) << log.substr(0, 3000);
    EXPECT_EQ(named + counted, failed.size()) << log.substr(0, 3000);
}

// Each run's budget bounds that run only; all runs under way together
// are bounded by the memory maximum (MAXCACHESIZE_MB).  Pages at once
// whose runs each hold some megabytes, well under their own budget,
// while they take their steps: together they would pass the maximum, so
// the runs that would pass it fail their fragment, each with one line
// naming the bound of all transformations, and the others transform.
// Their memory is counted off when they end: a page alone afterwards
// transforms.
TEST(EsiXsltBounds, AllTransformationsTogetherStayWithinTheMemoryMaximum)
{
    Road s(" XSLTMAXMEMORY=\"40000000\"");
    // 2^21 characters, every level's half still held, then 2^20
    // template calls before the string's length is written.
    const std::string sheet =
        Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"21\"/>"
            "<xsl:with-param name=\"s\" select=\"'x'\"/></xsl:call-template></xsl:template>"
            "<xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:param name=\"s\"/><xsl:choose><xsl:when "
            "test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
            "<xsl:with-param name=\"s\" select=\"concat($s, $s)\"/></xsl:call-template></xsl:when><xsl:otherwise>"
            "<xsl:call-template name=\"b\"><xsl:with-param name=\"k\" select=\"19\"/></xsl:call-template>"
            "<xsl:value-of select=\"string-length($s)\"/></xsl:otherwise></xsl:choose></xsl:template>"
            "<xsl:template name=\"b\"><xsl:param name=\"k\"/><xsl:if test=\"$k &gt; 0\"><xsl:call-template "
            "name=\"b\"><xsl:with-param name=\"k\" select=\"$k - 1\"/></xsl:call-template><xsl:call-template "
            "name=\"b\"><xsl:with-param name=\"k\" select=\"$k - 1\"/></xsl:call-template></xsl:if></xsl:template>");
    // Ten per 64 MB of the maximum: together they hold more than it.
    const int kPages = 10 * ScenarioCacheSizeMb() / 64;
    for (int i = 0; i < kPages; ++i) s.sheets["held" + std::to_string(i)] = sheet;
    s.sheets["alone"] = sheet;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    std::vector<HttpResponse> answers(kPages);
    std::vector<std::thread> pages;
    for (int i = 0; i < kPages; ++i) pages.emplace_back([&, i] { answers[i] = s.Page("held" + std::to_string(i)); });
    for (auto &t : pages) t.join();
    const std::string bound = std::to_string(static_cast<unsigned long long>(ScenarioCacheSizeMb()) << 20);
    int failed = 0;
    for (int i = 0; i < kPages; ++i) {
        ASSERT_TRUE(answers[i].ok()) << i << ": " << answers[i].error.substr(0, 200);
        EXPECT_EQ(answers[i].status, 200) << i;
        const std::string &body = answers[i].body;
        EXPECT_TRUE(body == "[2097152]" || body == "[E]") << i << ": " << body.substr(0, 300);
        const std::string line = "stylesheet http://" + s.host + "/held" + std::to_string(i) +
                                 ".xsl went over its budget of " + bound +
                                 " bytes of memory for all transformations together";
        if (body == "[E]") {
            ++failed;
            EXPECT_TRUE(WaitForLog(s.server, line)) << line << "\n" << s.server.EventLog().substr(0, 3000);
            EXPECT_EQ(CountOf(s.server.EventLog(), line), 1u) << line;
        } else {
            EXPECT_EQ(CountOf(s.server.EventLog(), line), 0u) << line;
        }
    }
    EXPECT_GE(failed, 1) << s.server.EventLog().substr(0, 3000);
    EXPECT_LT(failed, kPages);
    // No run failed by its own budget or by the toolkit's own message.
    EXPECT_EQ(CountOf(s.server.EventLog(), "went over its budget of 40000000"), 0u);
    EXPECT_EQ(CountOf(s.server.EventLog(), "VAZ-11950"), 0u) << s.server.EventLog().substr(0, 3000);
    HttpResponse alone = s.Page("alone");
    ASSERT_TRUE(alone.ok()) << alone.error;
    EXPECT_EQ(alone.body, "[2097152]");
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}
