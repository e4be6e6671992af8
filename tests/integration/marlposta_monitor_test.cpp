// The monitoring and invalidation screens as the administration server's
// CGI child runs them (marlposta -T -G), against a real cache server and a
// scripted origin after known traffic, and against a recording listener
// that stands in for a cache server's port with canned replies: the
// statistics of one cache and of the cluster, the health monitor, the
// origin servers, popular requests with outside text in them, the rule
// details, the dump and the reset, and invalidations that really remove
// what the cache holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
// The program under test, which Run() starts through a shell. The directory is a macro that has to
// be defined as a string literal when the test is built.
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;
// SHA-1 of "op-pass-7".
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
// This value and kAdminHash belong to one password: Start() puts the hash into the cache server's
// configuration, Run() hands this header to the child. Change them together. The recording
// listener test also expects this text unchanged in the request sent to the cache server's port.
const char kAdminBasic[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7

// What one run of the child gave: its standard output cut into header and body, its standard
// error, and its exit status. The status stays -1 until Run() fills it in, so an unfilled Answer
// cannot pass for a successful exit.
struct Answer {
    std::string head, body, err;
    int status = -1;
    // Returns the raw HTML inside the page's first message paragraph, so entities and inner tags
    // stay and expected texts must contain them. A page without such a paragraph gives an empty
    // string.
    std::string Message() const
    {
        const size_t p = body.find("<p class=\"message\">");
        if (p == std::string::npos) return "";
        // 19 is the length of the opening tag searched for above; the two have to change together.
        const size_t s = p + 19;
        return body.substr(s, body.find("</p>", s) - s);
    }
};

// A running cache server in front of one scripted origin, and the
// administration configuration directory of a CGI child that manages it.
struct Monitored {
    // Members are destroyed in reverse order, so the cache server goes away before the origin it
    // fetches from.
    ScriptedOrigin origin;
    MarlpostServer server;
    TempDir admin;
    // The server's configuration with the home already replaced. WithPort() starts from this text
    // and not from the file last written, so port changes do not add up.
    std::string live;

    // Has to succeed before any other method is used. The order matters: the origin must listen
    // before its port can go into the configuration, and the server must have started before its
    // configuration file is read back for the child.
    bool Start()
    {
        // The body repeats the request target, and the reply may be cached for 600 seconds. A
        // repeated fetch within a test is therefore a hit, and the origin's request count shows
        // whether the cache still held the document.
        origin.SetHandler([](const OriginRequest &r) {
            OriginResponse a;
            a.body = "page " + r.target;
            a.Header("Cache-Control", "max-age=600");
            a.Header("Content-Type", "text/html");
            return a;
        });
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        // Gives the monitoring user the password whose header Run() sends, so that the child's
        // requests to the cache server can be authorized.
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        if (!server.Start(cfg)) {
            // Callers see just a false result, so the reason for the failed start is recorded
            // here.
            ADD_FAILURE() << server.startError;
            return false;
        }
        const std::string dir = admin.path + "/marlpost";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/mesg").c_str(), 0755);
        mkdir((dir + "/logs").c_str(), 0755);
        // The child runs with the temporary directory as its home, so the message catalog has to
        // be copied there from the installed home.
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        live = ReadFile(server.ConfigPath());
        // The interface finds its cache element by its own home.
        const std::string home = "TAVRINHOME=\"" + server.Home() + "\"";
        // The attribute is matched with its quotes, so a longer path that merely begins with the
        // server's home is not touched. If it is not found, the text is used as it is.
        const size_t at = live.find(home);
        if (at != std::string::npos) live.replace(at, home.size(), "TAVRINHOME=\"" + admin.path + "\"");
        WriteLive(live);
        return true;
    }
    // Replaces the whole file. The next Run() works with the new text because it starts a new
    // process; the cache server keeps running on its own configuration file.
    void WriteLive(const std::string &text) { WriteFile(admin.path + "/marlpost/marlpost.xml", text); }
    // The live configuration with the listener of the port type moved to
    // another port.
    std::string WithPort(const std::string &type, int port) const
    {
        // The type has to occur in the configuration. From its PORTTYPE attribute the search goes
        // backwards to the nearest PORT attribute, so this relies on PORT standing before PORTTYPE
        // in the listener element. The 6 skips the attribute name, the equals sign and the opening
        // quote.
        std::string text = live;
        const size_t at = text.find("PORTTYPE=\"" + type + "\"");
        const size_t p = text.rfind("PORT=\"", at) + 6;
        text.replace(p, text.find('"', p) - p, std::to_string(port));
        return text;
    }

    // Sends a request through the cache as a browser would. The Host value carries the port the
    // server listens on, and the statistics pages show the site under that same name and port.
    HttpResponse Fetch(const std::string &target)
    {
        return HttpFetch(server.Addr(), server.ClientPort(),
                         {.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())});
    }

    // One CGI request; a change carries the sign that this server's own
    // page sent it unless vars say otherwise.
    Answer Run(const std::string &query, std::vector<std::string> vars = {}, bool post = false)
    {
        // The request body reaches the child by redirection from a file. For a GET the file is
        // written empty, which also clears what an earlier POST left in it.
        const std::string in = admin.File("stdin");
        WriteFile(in, post ? query : "");
        std::vector<std::string> env = {"TAVRIN_HOME=" + admin.path, kMemoryLeakCheck,
                                        std::string("HTTP_AUTHORIZATION=") + kAdminBasic};
        if (post) {
            env.push_back("REQUEST_METHOD=POST");
            // The length is in bytes and has to match the file exactly, since a CGI program reads
            // its body by this count. Form() yields plain ASCII, so bytes and characters agree.
            env.push_back("CONTENT_LENGTH=" + std::to_string(query.size()));
        } else {
            env.push_back("REQUEST_METHOD=GET");
            env.push_back("QUERY_STRING=" + query);
        }
        // A default is added just when vars has no variable of that name, so the environment does
        // not hold the same name twice. The rfind calls with position 0 are prefix tests.
        bool signed_ = false, cookie = false;
        for (const auto &v : vars) signed_ = signed_ || v.rfind("HTTP_SEC_FETCH_SITE=", 0) == 0;
        for (const auto &v : vars) cookie = cookie || v.rfind("HTTP_COOKIE=", 0) == 0;
        // This child's home is not the cache server's, so no cache of the
        // configuration is its own: the administrator has chosen the first
        // one, as the cache menu's cookie tells.
        if (!cookie) env.push_back("HTTP_COOKIE=TAV_WXADMIN_CACHEID_0000=1");
        if (!signed_) env.push_back("HTTP_SEC_FETCH_SITE=same-origin");
        env.insert(env.end(), vars.begin(), vars.end());
        // The shell is there for the redirection. The paths arrive as $0 and $1 and not inside the
        // command text, so blanks in them do no harm, and exec replaces the shell, so the status
        // and the error output are the program's own.
        ProcResult r = RunProcess({"/bin/sh", "-c", "exec \"$0\" -T -G < \"$1\"", kAdmin, in}, env, 120000);
        Answer a;
        a.status = r.status;
        a.err = r.err;
        // The first empty line ends the CGI header. From "A: 1\n\nxy" the head becomes "A: 1\n",
        // with its line end, and the body "xy". Output without an empty line is taken wholly as
        // body, so that it shows up in failure messages.
        const size_t end = r.out.find("\n\n");
        a.head = end == std::string::npos ? "" : r.out.substr(0, end + 1);
        a.body = end == std::string::npos ? r.out : r.out.substr(end + 2);
        // These two checks apply to every request of every test, including those the interface
        // refuses: a 403 or an error message still has to come with exit status 0 and no leak
        // report.
        EXPECT_EQ(MemoryLeakReport(r.err), "") << query;
        EXPECT_EQ(a.status, 0) << query << "\n" << r.err;
        return a;
    }
};

// The text of the cell with the id, tags dropped.
std::string Cell(const std::string &page, const std::string &id)
{
    // An id that is not on the page gives an empty string. The text ends at the next opening angle
    // bracket, so whatever follows a nested tag is left out, and blanks are kept, which IsUptime()
    // and the "0  " comparison depend on.
    const size_t p = page.find("id=\"" + id + "\"");
    if (p == std::string::npos) return "";
    const size_t s = page.find('>', p) + 1;
    return page.substr(s, page.find('<', s) - s);
}

// "%d day %d hr %d min %d sec " with each unit plural above 1.
bool IsUptime(const std::string &text)
{
    // The closing blank is part of the format. A bare "0 sec" fails here, which is what lets the
    // tests wait until the full form appears.
    if (text.empty() || text.back() != ' ') return false;
    std::istringstream in(text);
    // The four units have to come in this order. "0 day 1 hr 2 mins 3 secs " passes: 0 and 1 take
    // the singular, 2 and 3 the plural. "1 hrs" or "2 min" fails.
    for (const std::string unit : {"day", "hr", "min", "sec"}) {
        long long n = -1;
        std::string word;
        if (!(in >> n >> word) || n < 0 || word != (n > 1 ? unit + "s" : unit)) return false;
    }
    // Nothing but white space may follow the seconds.
    std::string rest;
    return !(in >> rest);
}

// The number that follows the first occurrence of the text, -1 if none.
long long NumberAfter(const std::string &page, const std::string &text, size_t from = 0)
{
    // The result -1 means that the text is missing. Text found without digits after it gives 0, as
    // atoll does. A start of npos finds nothing, so a failed find can be passed in directly and
    // also ends in -1.
    const size_t p = page.find(text, from);
    return p == std::string::npos ? -1 : atoll(page.c_str() + p + text.size());
}

// Reads the leading digits and ignores the blanks or signs after them. An empty string gives 0, so
// a missing cell fails the lower bounds that the tests set.
long long Number(const std::string &text) { return atoll(text.c_str()); }

// Percent-encodes every byte outside letters, digits, dot, underscore and hyphen, so "/a b"
// becomes "%2Fa%20b". The loop variable is unsigned because isalnum must not get a negative value
// and a byte has to print as two hex digits.
std::string Encode(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') out += static_cast<char>(c);
        else {
            // Room for the percent sign, two hex digits and the closing null.
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}
// Builds a form body in the order given and keeps repeated names: the fields A = "x y" and B = "1"
// become "A=x%20y&B=1". No fields give an empty string.
std::string Form(const std::vector<std::pair<std::string, std::string>> &fields)
{
    std::string out;
    for (const auto &[n, v] : fields) out += (out.empty() ? "" : "&") + Encode(n) + "=" + Encode(v);
    return out;
}
}  // namespace

TEST(MarlpostaMonitor, StatisticsPagesShowTheCacheFigures)
{
    Monitored m;
    ASSERT_TRUE(m.Start());
    // Three fetches that cost the origin one request are one miss and two hits. The bounds of 3
    // requests, 2 hits and 1 object below come from this.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.Fetch("/stats/a").ok());
    ASSERT_EQ(m.origin.RequestCount(), 1u);

    // A server started within the second shows "0 sec" until its clock
    // moves on.
    Answer summary;
    // Every try is a complete CGI request. The last page is kept in summary, so the checks that
    // follow look at the page that ended the wait.
    EXPECT_TRUE(WaitFor(
        [&] {
            summary = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show&TYPE=short&refresh=-1");
            return IsUptime(Cell(summary.body, "uptime"));
        },
        30000))
        << summary.body;
    ASSERT_NE(summary.body.find("Marlpost Statistics"), std::string::npos) << summary.body;
    EXPECT_GE(Number(Cell(summary.body, "requests")), 3) << summary.body;
    EXPECT_GE(Number(Cell(summary.body, "hits")), 2) << summary.body;
    EXPECT_EQ(Cell(summary.body, "objects"), "1");
    EXPECT_NE(summary.body.find("var acgiRefreshPeriod = -1;"), std::string::npos);
    // One cache: no link to the detail page.
    EXPECT_EQ(summary.body.find("Detailed Statistics >> "), std::string::npos);

    const Answer detail = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show&TYPE=detail&site_id=1&refresh=30");
    ASSERT_NE(detail.body.find("Detailed Marlpost Statistics"), std::string::npos) << detail.body;
    EXPECT_GE(Number(Cell(detail.body, "client-requests")), 3) << detail.body;
    // The text looked for stops at the colon because the port differs from run to run.
    EXPECT_NE(detail.body.find("<option value=\"1\" selected>www.a.com:"), std::string::npos);
    EXPECT_NE(detail.body.find("var acgiRefreshPeriod = 30;"), std::string::npos);

    // The cluster of one member: its figures are the cluster's.
    const Answer cluster = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show&TYPE=detail&cache_id=0");
    ASSERT_NE(cluster.body.find("Cluster Marlpost Statistics"), std::string::npos) << cluster.body;
    EXPECT_NE(cluster.body.find("<option value=\"0\" selected>All Caches</option>"), std::string::npos);
    const std::string rate = Cell(cluster.body, "hit-rate");
    // The rate itself is not fixed, so only its form is checked. The test for an empty cell has to
    // come first, since back() must not be called on an empty string.
    EXPECT_TRUE(!rate.empty() && rate.back() == '%' && atoi(rate.c_str()) >= 0) << cluster.body;

    // Nobody listens on the statistics port.
    const int closed = FreePort();
    // Only the interface's copy of the configuration changes. The cache server goes on running,
    // but the child now asks at a port without a listener.
    m.WriteLive(m.WithPort("STATISTICS", closed));
    const Answer down = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show");
    EXPECT_NE(down.Message().find("Failure obtaining statistics from Marlpost cache server:&nbsp;&nbsp;error in connect."),
              std::string::npos)
        << down.body;
    // In the cluster view the member is only left out.
    const Answer none = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show&cache_id=0");
    // With cache_id=0 the unreachable member leads to zero totals and not to an error. The two
    // trailing blanks are part of the cell, as Cell() does not trim.
    EXPECT_EQ(Cell(none.body, "requests"), "0  ") << none.body;
}

TEST(MarlpostaMonitor, HealthMonitorAndOriginServers)
{
    Monitored m;
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Fetch("/health/a").ok());
    const std::string addr = "127.0.0.1:" + std::to_string(m.origin.Port());

    Answer health;
    EXPECT_TRUE(WaitFor(
        [&] {
            health = m.Run("SCREEN_ID=CGA.HealthMon&ACTION=Show&refresh=-1");
            return IsUptime(Cell(health.body, "uptime"));
        },
        30000))
        << health.body;
    ASSERT_NE(health.body.find("Health Monitor"), std::string::npos) << health.body;
    // The health monitor shows host and port in two cells. The state is searched from this
    // position on, so text earlier in the page cannot satisfy the check.
    const size_t row = health.body.find("<td>127.0.0.1</td><td>" + std::to_string(m.origin.Port()) + "</td>");
    ASSERT_NE(row, std::string::npos) << health.body;
    EXPECT_NE(health.body.find("<td class=\"state\">UP</td>", row), std::string::npos) << health.body;
    // Each row has a cell under each of the table's headings.
    {
        const size_t head = health.body.find("<th>Origin Server</th>");
        ASSERT_NE(head, std::string::npos) << health.body;
        const std::string headings = health.body.substr(head, health.body.find("</tr>", head) - head);
        // The row is cut out from its own opening tag, found by searching backwards, because the
        // cells matched above need not be its first.
        const size_t start = health.body.rfind("<tr", row);
        const std::string cells = health.body.substr(start, health.body.find("</tr>", row) - start);
        // Cells are counted without the closing bracket of the tag, since some carry a class
        // attribute; the headings have none.
        EXPECT_EQ(CountOccurrences(cells, "<td"), CountOccurrences(headings, "<th>")) << cells << "\n" << headings;
        EXPECT_EQ(CountOccurrences(headings, "<th>"), 7u);
    }
    // The ruler of a quiet cache: the scale is 1000.
    EXPECT_NE(health.body.find("<td width=\"25%\">250</td><td width=\"25%\">500</td><td width=\"25%\">750</td>"),
              std::string::npos);

    const Answer frames = m.Run("SCREEN_ID=CGA.HealthMonFrameSet&ACTION=Show");
    EXPECT_NE(frames.body.find("<frameset rows=\"137,*\">"), std::string::npos);
    // Inside an HTML attribute the ampersand between the parameters has to be written as an
    // entity.
    EXPECT_NE(frames.body.find("src=\"/marlpostadmin?SCREEN_ID=CGA.HealthMon&amp;ACTION=Show\""), std::string::npos);
    EXPECT_NE(m.Run("SCREEN_ID=CGA.HealthMonTopFrame&ACTION=Show").body.find("<option value=\"15\" selected>"),
              std::string::npos);

    const Answer servers = m.Run("SCREEN_ID=CGA.Site.Stats&ACTION=Show&refresh=-1");
    ASSERT_NE(servers.body.find("Origin Server Statistics"), std::string::npos) << servers.body;
    // This page shows host and port joined in one cell, unlike the two cells of the health
    // monitor.
    const size_t srow = servers.body.find("<td>" + addr + "</td>");
    ASSERT_NE(srow, std::string::npos) << servers.body;
    EXPECT_NE(servers.body.find("<td class=\"state\">UP</td>", srow), std::string::npos);
    EXPECT_NE(servers.body.find("Origin Server Backlog"), std::string::npos);
}

TEST(MarlpostaMonitor, PopularRequestsShowOutsideTextAsText)
{
    Monitored m;
    ASSERT_TRUE(m.Start());
    // The query holds the characters that HTML gives a meaning to, and it is fetched unencoded so
    // that the cache server records them as they are.
    const std::string odd = "/pop/x?q=<b>&c=1";
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(m.Fetch(odd).ok());
    ASSERT_TRUE(m.Fetch("/pop/plain").ok());

    const Answer page = m.Run("SCREEN_ID=CGA_PopularRequests&ACTION=Show&numrows=100");
    ASSERT_NE(page.body.find("Popular Requests"), std::string::npos) << page.body;
    // The URI reaches the page script escaped, with its count of visible
    // characters, and nowhere as markup.
    const std::string lead = "addPopReqRow(\n    \"/pop/x?";
    const size_t call = page.body.find(lead);
    ASSERT_NE(call, std::string::npos) << page.body;
    // The URI ends at the quote, comma and blank that close the first argument. What is cut out
    // starts after the question mark, as lead already covers the path.
    const size_t close = page.body.find("\", ", call + lead.size());
    const std::string uri = page.body.substr(call + lead.size(), close - call - lead.size());
    EXPECT_NE(uri.find("q=&lt;b&gt;"), std::string::npos) << uri;
    EXPECT_NE(uri.find("&amp;"), std::string::npos) << uri;
    // The number after the URI is the length before escaping: 16 for this target. The escaped form
    // has 26 characters, because each angle bracket grows by 3 and the ampersand by 4.
    EXPECT_EQ(NumberAfter(page.body, "\", ", call), static_cast<long long>(odd.size()));
    // This looks at the entire page, so it would also fail if the page's own markup gained a plain
    // b element.
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    EXPECT_NE(page.body.find("<td>www.a.com:" + std::to_string(m.server.ClientPort()) + "</td>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<td>GET</td>"), std::string::npos);
    EXPECT_NE(page.body.find(">Yes<"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("value=\"100\""), std::string::npos);

    const struct {
        const char *numrows;
        const char *message;
    } refused[] = {
        {"0", "Please enter a non-zero integer value"},
        {"-3", "Please enter a positive integer value"},
        {"abc", "Please enter non-negative integer value smaller than 2147483648 for number of popular request rows"},
    };
    // Zero, a negative number and text that is no number have a message of their own, so the
    // wording shows which check caught the value.
    for (const auto &r : refused)
        EXPECT_EQ(m.Run(std::string("SCREEN_ID=CGA_PopularRequests&ACTION=Show&numrows=") + r.numrows).Message(),
                  r.message)
            << r.numrows;

    // The rule behind a request, in its pop-up.
    const Answer rule = m.Run("SCREEN_ID=CGA.CacheRuleStats&ACTION=Show&index=1");
    EXPECT_NE(rule.body.find("Cacheability Rule Details for Popular Request"), std::string::npos) << rule.body;
    EXPECT_EQ(m.Run("SCREEN_ID=CGA.CacheRuleStats&ACTION=Show").Message(), "An index is expected. Please re-enter.");
}

TEST(MarlpostaMonitor, DumpAndResetOfTheTimedStatistics)
{
    Monitored m;
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Fetch("/dump/a").ok());

    const Answer form = m.Run("SCREEN_ID=CGA.CacheDump&ACTION=Show");
    ASSERT_NE(form.body.find("Export Cache Contents"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("name=\"cache_dump_directory\" size=\"80\""), std::string::npos);

    // The file is looked for where the running cache server keeps its logs, a directory that
    // exists on its side.
    const std::string dir = m.server.LogDir();
    const Answer done = m.Run(Form({{"SCREEN_ID", "CGA.CacheDump"}, {"ACTION", "Submit"}, {"cache_dump_directory", dir}}),
                              {}, true);
    EXPECT_EQ(done.Message(), "Please read file <CODE>" + dir + "/marlpost_contents.txt</CODE> for detail.") << done.body;
    EXPECT_NE(ReadFile(dir + "/marlpost_contents.txt").find("/dump/a"), std::string::npos);

    // Form() encodes the blank, so the directory arrives as one complete field and is refused for
    // its decoded value.
    EXPECT_EQ(m.Run(Form({{"SCREEN_ID", "CGA.CacheDump"}, {"ACTION", "Submit"}, {"cache_dump_directory", dir + "/my dir"}}),
                    {}, true)
                  .Message(),
              "Failure submitting request to Marlpost cache server.\n<br>\nPlease specify a directory and file without "
              "spaces.");
    // A directory the cache server refuses: its reply is the message.
    const Answer refused = m.Run(
        Form({{"SCREEN_ID", "CGA.CacheDump"}, {"ACTION", "Submit"}, {"cache_dump_directory", "/nonexistent/x"}}), {},
        true);
    // The wording belongs to the cache server, so the test asks just for some message that is not
    // the one for success.
    EXPECT_NE(refused.Message(), "");
    EXPECT_EQ(refused.Message().find("Please read file"), std::string::npos) << refused.body;

    // The reset starts the "since reset" counters again.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(m.Fetch("/dump/a").ok());
    // Together with the fetch at the top, /dump/a has now been requested three times, which is the
    // lower bound for the total since start. The plus sign stands for the blank in the button's
    // value.
    const std::string reset = "SCREEN_ID=CGA.ResetTimedStats&ACTION=Reset+Statistics";
    const Answer after = m.Run(reset);
    ASSERT_NE(after.body.find("Marlpost Statistics"), std::string::npos) << after.body;
    EXPECT_NE(after.body.find("var acgiRefreshPeriod = 15;"), std::string::npos);
    EXPECT_GE(Number(Cell(after.body, "requests")), 3);
    // The cell after the total since start holds the total since reset.
    EXPECT_EQ(NumberAfter(after.body, "<td class=\"num\">", after.body.find("id=\"requests\"")), 0) << after.body;
    // A period of -1 is accepted and reaches the page, while -7 falls back to 15, the value also
    // used when the parameter is left out.
    EXPECT_NE(m.Run(reset + "&refresh=-1").body.find("var acgiRefreshPeriod = -1;"), std::string::npos);
    EXPECT_NE(m.Run(reset + "&refresh=-7").body.find("var acgiRefreshPeriod = 15;"), std::string::npos);

    // A page of another site cannot have the browser send either change.
    for (const std::string &q : {reset, std::string("SCREEN_ID=CGA.CacheDump&ACTION=Submit&cache_dump_directory=") + dir}) {
        // Passing the variable here keeps Run() from adding its same-origin default.
        const Answer a = m.Run(q, {"HTTP_SEC_FETCH_SITE=cross-site"});
        EXPECT_NE(a.head.find("Status: 403 Forbidden"), std::string::npos) << q << "\n" << a.head;
    }
}

TEST(MarlpostaMonitor, InvalidationFromTheFormsRemovesWhatTheCacheHolds)
{
    Monitored m;
    ASSERT_TRUE(m.Start());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(m.Fetch("/inv/doc").ok());
    // The origin's count is the probe for the rest of this test: it stays the same while the cache
    // holds the document and grows by one when the document has to be fetched again.
    ASSERT_EQ(m.origin.RequestCount(), 1u) << "the second request is a hit";

    // Preview first: the document is listed and stays.
    const Answer preview = m.Run(Form({{"SCREEN_ID", "CGA_Invalidation"}, {"ACTION", "Submit"},
                                       {"_selection_mode", "advanced"}, {"_uri", "/inv/"}, {"_method", "GET"},
                                       {"RemoveOrRefresh", "Preview"}, {"STARTNUM", "0"}, {"ENDNUM", "50"}}),
                                 {}, true);
    ASSERT_NE(preview.body.find("Invalidation Preview Results"), std::string::npos) << preview.body;
    EXPECT_NE(preview.body.find("/inv/doc"), std::string::npos) << preview.body;
    // Still one origin request after this fetch shows that the preview removed nothing.
    ASSERT_TRUE(m.Fetch("/inv/doc").ok());
    EXPECT_EQ(m.origin.RequestCount(), 1u);

    const Answer removed = m.Run(Form({{"SCREEN_ID", "CGA_Invalidation"}, {"ACTION", "Submit"},
                                       {"_selection_mode", "simple"}, {"_all_or_url", "all"},
                                       {"RemoveOrRefresh", "Remove"}}),
                                 {}, true);
    ASSERT_NE(removed.body.find("Cache Cleanup Result"), std::string::npos) << removed.body;
    EXPECT_GE(NumberAfter(removed.body, "<p><b>Number of Objects Invalidated: </b>"), 1) << removed.body;
    ASSERT_TRUE(m.Fetch("/inv/doc").ok());
    EXPECT_EQ(m.origin.RequestCount(), 2u) << "the invalidated document is fetched again";

    // Forms refused before anything is sent.
    const struct {
        // A row holds the fields that break one rule, mostly by leaving something out: a unit, an
        // action, a URL, a parameter name. Equal start and end numbers, 10 and 10, are refused
        // too.
        std::vector<std::pair<std::string, std::string>> fields;
        const char *message;
    } refused[] = {
        {{{"_selection_mode", "advanced"}, {"_uri", "/app"}, {"RemoveOrRefresh", "Remove"}},
         "The URL path prefix has to end with '/'."},
        {{{"_selection_mode", "advanced"}, {"_uri", "/app/"}, {"_method", "GET"}, {"_body", "x=1"},
          {"RemoveOrRefresh", "Remove"}},
         "POST body expression requires HTTP-POST method."},
        {{{"_selection_mode", "advanced"}, {"_uri", "/app/"}, {"RemoveOrRefresh", "Preview"}, {"STARTNUM", "10"},
          {"ENDNUM", "10"}},
         "End number need to be greater than start number. Please re-enter."},
        {{{"_selection_mode", "simple"}, {"_all_or_url", "url"}, {"RemoveOrRefresh", "Remove"}},
         "An exact URL is expected. Please re-enter."},
        {{{"_selection_mode", "simple"}, {"_all_or_url", "all"}}, "No selection is made in the 'Action' section. Please re-enter."},
        {{{"_selection_mode", "simple"}, {"_all_or_url", "all"}, {"RemoveOrRefresh", "Refresh"},
          {"maxTimeInCacheAfterExpiration", "2"}},
         "No selection is made for time unit. Please re-enter in the refresh action."},
        {{{"_selection_mode", "advanced"}, {"_uri", "/app/"}, {"othervalue1v", "7"}, {"othername1", "QUERYSTRING_PARAMETER"},
          {"RemoveOrRefresh", "Remove"}},
         "When an URL Query String Parameter is specified, both name and value is required."},
    };
    for (const auto &r : refused) {
        // The table is const, so the fields are copied before the two common ones are put in
        // front.
        auto fields = r.fields;
        fields.insert(fields.begin(), {{"SCREEN_ID", "CGA_Invalidation"}, {"ACTION", "Submit"}});
        EXPECT_EQ(m.Run(Form(fields), {}, true).Message(), r.message) << Form(fields);
    }
    ASSERT_TRUE(m.Fetch("/inv/doc").ok());
    EXPECT_EQ(m.origin.RequestCount(), 2u) << "a refused form invalidated nothing";

    // The forms themselves, and the change refused from another site.
    EXPECT_NE(m.Run("SCREEN_ID=CGA_Invalidation&ACTION=Show&basic=YES").body.find("name=\"_all_or_url\""),
              std::string::npos);
    // The two field names tell the forms apart: _all_or_url marks the basic one, othervalue4v the
    // advanced one.
    EXPECT_NE(m.Run("SCREEN_ID=CGA_Invalidation&ACTION=Show&basic=NO").body.find("name=\"othervalue4v\""),
              std::string::npos);
    EXPECT_NE(m.Run("SCREEN_ID=CGA.CleanUp&ACTION=Show").body.find("name=\"MAXNUM\""), std::string::npos);
    // The same fields were accepted above and emptied the cache; only the header differs. The
    // unchanged origin count afterwards shows that the refusal came before any invalidation.
    const Answer cross = m.Run(Form({{"SCREEN_ID", "CGA_Invalidation"}, {"ACTION", "Submit"}, {"_selection_mode", "simple"},
                                     {"_all_or_url", "all"}, {"RemoveOrRefresh", "Remove"}}),
                               {"HTTP_SEC_FETCH_SITE=cross-site"}, true);
    EXPECT_NE(cross.head.find("Status: 403 Forbidden"), std::string::npos);
    ASSERT_TRUE(m.Fetch("/inv/doc").ok());
    EXPECT_EQ(m.origin.RequestCount(), 2u);
}

// A listener in the place of the cache server's port: the exact messages
// the forms make, and what the screens do with replies a cache server
// should not give.
TEST(MarlpostaMonitor, MessagesAndRepliesAtARecordingListener)
{
    Monitored m;
    // The real server is still needed, because its configuration is the text in which WithPort()
    // changes a port.
    ASSERT_TRUE(m.Start());
    ScriptedOrigin listener;
    std::string canned = "<?xml version=\"1.0\"?><INVALIDATIONRESULT><RESULT STATUS=\"SUCCESS\" NUMINV=\"3\"/>"
                         "</INVALIDATIONRESULT>";
    // The reply text is shared by the listener's handler and setReply, so both take this lock.
    std::mutex lock;
    listener.SetHandler([&](const OriginRequest &) {
        std::lock_guard<std::mutex> g(lock);
        OriginResponse a;
        a.body = canned;
        a.close = true;
        return a;
    });
    ASSERT_TRUE(listener.Start());
    const auto setReply = [&](const std::string &text) {
        std::lock_guard<std::mutex> g(lock);
        canned = text;
    };
    m.WriteLive(m.WithPort("INVALIDATION", listener.Port()));

    // Submits a form and returns the page with the raw request the listener got. The count taken
    // before tells whether a request arrived at all; if none did, the second part is empty and not
    // the request of an earlier form.
    const auto submit = [&](std::vector<std::pair<std::string, std::string>> fields) {
        fields.insert(fields.begin(), {{"SCREEN_ID", "CGA_Invalidation"}, {"ACTION", "Submit"}});
        const size_t before = listener.RequestCount();
        Answer a = m.Run(Form(fields), {}, true);
        std::string sent;
        if (listener.RequestCount() > before) sent = listener.Requests().back().raw;
        return std::make_pair(a, sent);
    };
    {
        auto [a, sent] = submit({{"_selection_mode", "simple"}, {"_all_or_url", "all"}, {"RemoveOrRefresh", "Remove"}});
        // A prefix check: rfind gives 0 just when the request begins with this text, so the
        // Authorization line has to follow the request line directly, without a blank after its
        // colon.
        EXPECT_EQ(sent.rfind("POST /x-tavrin-cache-invalidate HTTP/1.0\r\nAuthorization:" + std::string(kAdminBasic), 0), 0u)
            << sent;
        EXPECT_NE(sent.find("<INVALIDATION VERSION=\"VIZ-1.1\">"), std::string::npos);
        // The choice of all documents goes out as an advanced selector with the prefix "/",
        // whereas an exact URL, in the next block, becomes a basic selector.
        EXPECT_NE(sent.find("<ADVANCEDSELECTOR URIPREFIX=\"/\" >\n</ADVANCEDSELECTOR>"), std::string::npos) << sent;
        EXPECT_NE(sent.find("<ACTION REMOVALTTL=\"0\"/>"), std::string::npos);
        // The 3 is the NUMINV of the canned reply, which shows that the page takes its number from
        // there.
        EXPECT_NE(a.body.find("<p><b>Number of Objects Invalidated: </b>3</p>"), std::string::npos) << a.body;
    }
    {
        auto [a, sent] = submit({{"_selection_mode", "simple"}, {"_all_or_url", "url"}, {"_uri", "/a?b=<c>"},
                                 {"RemoveOrRefresh", "Refresh"}, {"maxTimeInCacheAfterExpiration", "2"},
                                 {"timeUnit", "hours"}});
        EXPECT_NE(sent.find("<BASICSELECTOR URI=\"/a?b=&lt;c&gt;\"/>"), std::string::npos) << sent;
        // Two hours are sent in seconds: 2 * 3600 = 7200.
        EXPECT_NE(sent.find("<ACTION REMOVALTTL=\"7200\"/>"), std::string::npos) << sent;
    }
    {
        // Every value is escaped into the message: none adds an attribute
        // or an element.
        auto [a, sent] = submit({{"_selection_mode", "advanced"}, {"_uri", "/app/"}, {"_host", "h\" EVIL=\"1"},
                                 {"_method", "POST"}, {"cookie1", "COOKIE"}, {"cookiename1", "sid\"/><X"},
                                 {"cookievalue1", "v"}, {"othername1", "QUERYSTRING_PARAMETER"}, {"othervalue1n", "id"},
                                 {"othervalue1v", "7"}, {"_type_other1_exp", "REGEX"}, {"othername5", "SEARCHKEY"},
                                 {"othervalue5", "k"}, {"_type_other5_exp", "REGEX"}, {"nonblocking", "YES"},
                                 {"RemoveOrRefresh", "Remove"}});
        EXPECT_NE(sent.find("HOST=\"h&quot; EVIL=&quot;1\""), std::string::npos) << sent;
        EXPECT_NE(sent.find("METHOD=\"POST\""), std::string::npos);
        EXPECT_NE(sent.find("<COOKIE NAME=\"sid&quot;/&gt;&lt;X\" VALUE=\"v\"/>"), std::string::npos) << sent;
        // Name and value of a query parameter come from two fields and are joined as "id=7". The
        // expression type is passed on here, but not for the search key below, although the form
        // sends REGEX for both.
        EXPECT_NE(sent.find("<OTHER NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"id=7\" TYPE=\"REGEX\"/>"), std::string::npos);
        EXPECT_NE(sent.find("<OTHER NAME=\"SEARCHKEY\" VALUE=\"k\"/>"), std::string::npos) << sent;
        EXPECT_NE(sent.find("<SYSTEMINFO NAME=\"VIZ_DISCONNECTED_MODE_OK\" VALUE=\"TRUE\"/>"), std::string::npos);
    }
    {
        auto [a, sent] = submit({{"_selection_mode", "advanced"}, {"_uri", "/app/"}, {"RemoveOrRefresh", "Preview"},
                                 {"STARTNUM", "0"}, {"ENDNUM", "50"}});
        EXPECT_NE(sent.find("<INVALIDATIONPREVIEW VERSION=\"VIZ-1.1\" STARTNUM=\"0\" MAXNUM=\"50\">"), std::string::npos)
            << sent;
        // A preview changes nothing, so its message carries no action.
        EXPECT_EQ(sent.find("<ACTION"), std::string::npos);
    }
    // This reply is no XML either, yet its words about continuing lead to the page for
    // disconnected mode and not to the parse error expected further down.
    setReply("not xml: Invalidation continues <later>");
    {
        auto [a, sent] = submit({{"_selection_mode", "simple"}, {"_all_or_url", "all"}, {"RemoveOrRefresh", "Remove"}});
        EXPECT_NE(a.body.find("Invalidation continues in \"disconnected\" mode."), std::string::npos) << a.body;
    }
    // Well-formed XML without the expected element has a message different from that for text that
    // cannot be parsed.
    setReply("<?xml version=\"1.0\"?><NOTHING/>");
    EXPECT_EQ(submit({{"_selection_mode", "simple"}, {"_all_or_url", "all"}, {"RemoveOrRefresh", "Remove"}}).first.Message(),
              "Malformed invalidation response (no INVALIDATIONRESULT elements)");
    setReply("<b>not</b> well formed <");
    EXPECT_EQ(submit({{"_selection_mode", "simple"}, {"_all_or_url", "all"}, {"RemoveOrRefresh", "Remove"}}).first.Message(),
              "Error in parsing invalidation response.");

    // A statistics reply that is no XML is shown as text, and the dump's
    // directory goes out with its trailing "/".
    m.WriteLive(m.WithPort("STATISTICS", listener.Port()));
    // WithPort() began again from the live text, so the statistics port now leads to the listener
    // and the invalidation port is back at the real server.
    setReply("<script>alert(1)</script> no XML");
    const Answer text = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show");
    // Message() returns the page's HTML as it stands, so the escaped form is what has to be
    // compared.
    EXPECT_EQ(text.Message(), "&lt;script&gt;alert(1)&lt;/script&gt; no XML") << text.body;
    EXPECT_EQ(listener.Requests().back().requestLine, "POST /global_stats HTTP/1.0");
    setReply("<?xml version=\"1.0\"?><MQSTATS DTD_VERSION=\"1.0\">"
             "<GROUP NAME=\"TIME\"><ENTRY NAME=\"CACHE_START_TIME\" VALUE=\"1000000\"/>"
             "<ENTRY NAME=\"STATS_RESET_TIME\" VALUE=\"1000000\"/><ENTRY NAME=\"LAST_MODIFIED_TIME\" VALUE=\"1003723\"/></GROUP>"
             "<GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"MEMBER_COUNT\" VALUE=\"2\"/></GROUP>"
             "<GROUP NAME=\"HTTP_REQUESTS\"><ENTRY NAME=\"TOTAL_SINCE_START\" VALUE=\"5\"/>"
             "<ENTRY NAME=\"MAX_PER_SEC_SINCE_START\" VALUE=\"1001\"/></GROUP>"
             "<GROUP NAME=\"APP_SRVR_STATS\"><GROUP NAME=\"SERVER\"><ENTRY NAME=\"HOSTNAME\" VALUE=\"o&lt;1\"/>"
             "<ENTRY NAME=\"PORT\" VALUE=\"80\"/><ENTRY NAME=\"STATUS\" VALUE=\"0\"/></GROUP></GROUP></MQSTATS>");
    const Answer fixed = m.Run("SCREEN_ID=CGA.GlobalStats&ACTION=Show");
    // The uptime is the last modified time less the start time: 1003723 - 1000000 = 3723 seconds,
    // which is 3600 + 2 * 60 + 3.
    EXPECT_EQ(Cell(fixed.body, "uptime"), "0 day 1 hr 2 mins 3 secs ");
    EXPECT_NE(fixed.body.find("Detailed Statistics >> "), std::string::npos) << "two members";
    const Answer down = m.Run("SCREEN_ID=CGA.HealthMon&ACTION=Show");
    // The XML entity in the host name is decoded when the reply is parsed, so the page has to
    // escape the character anew. Status 0 is shown as DOWN.
    EXPECT_NE(down.body.find("<td>o&lt;1</td><td>80</td><td>NO</td><td class=\"state\">DOWN</td>"), std::string::npos)
        << down.body;
    // Figures that the canned reply does not contain appear as a hyphen and not as zero.
    EXPECT_NE(down.body.find("<td class=\"num\">-</td><td class=\"num\">- sec</td>"), std::string::npos);
    EXPECT_NE(down.body.find("<td width=\"25%\">500</td><td width=\"25%\">1000</td><td width=\"25%\">1500</td>"),
              std::string::npos)
        << "the peak of 1001 makes the scale 2000";
    setReply("SUCCESS\n");
    const Answer dump = m.Run(
        Form({{"SCREEN_ID", "CGA.CacheDump"}, {"ACTION", "Submit"}, {"cache_dump_directory", "/srv/dumps"}}), {}, true);
    // The directory was entered without its last slash and is sent with one, as the plain query
    // string of the request.
    EXPECT_EQ(listener.Requests().back().requestLine, "GET /cache_dump?/srv/dumps/ HTTP/1.0");
    EXPECT_EQ(dump.Message(), "SUCCESS\n") << "a line end after the word is no success";
}
