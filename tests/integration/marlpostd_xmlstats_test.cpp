// The XML statistics protocol of a real server, asked with curl on the
// statistics port after real traffic through the proxy: the built-in
// request, posted documents and their group table, the site and
// origin-server answers, URL statistics and caching rules, catalogue
// groups through the query language, the refusal of foreign DTDs, and the
// cache-contents dump.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "scenario.h"
#include "xml_bytes.h"

namespace {
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";
const char kAdminBasic[] = "YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // base64 of kAdmin

struct XmlServer {
    ScriptedOrigin o1, o2;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;

    bool Start()
    {
        for (ScriptedOrigin *o : {&o1, &o2})
            o->SetHandler([](const OriginRequest &r) {
                OriginResponse a;
                a.body = "page " + r.target;
                a.Header("Cache-Control", "max-age=600");
                return a;
            });
        if (!o1.Start() || !o2.Start()) return false;
        cfg.origins = {{.id = "o1", .port = o1.Port(), .attrs = "OSSTATE=\"ON\""},
                       {.id = "o2", .port = o2.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true},
                     {.name = "www.b.com", .origins = {"o2"}}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        if (!server.Start(cfg)) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Url(const std::string &path) const
    {
        return "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + path;
    }
    CurlResult Get(const std::string &path, const std::string &body = "")
    {
        std::vector<std::string> args = {"--max-time", "20", "-u", kAdmin, "-H", kAdminRequestHeader};
        // A body with NUL bytes (UTF-16), or beyond what one argument may
        // hold, goes in a file.
        std::string data = body;
        if (body.find('\0') != std::string::npos || body.size() > 65536) {
            const std::string file = server.root.path + "/posted.xml";
            WriteFile(file, body);
            data = "@" + file;
        }
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: text/xml", "--data-binary", data});
        args.push_back(Url(path));
        return RunCurl(args, 30000);
    }
    // A posted request of these groups; the answer's body.
    std::string Ask(const std::string &groups)
    {
        return Get("/", "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                        "<MQSTATS DTD_VERSION=\"1.0\">" + groups + "</MQSTATS>")
            .response.body;
    }
    void Fetch(const std::string &target, int times)
    {
        for (int i = 0; i < times; ++i) {
            HttpResponse a = HttpFetch(server.Addr(), server.ClientPort(), {.target = target, .host = host});
            EXPECT_TRUE(a.ok()) << a.error;
        }
    }
};

// A statistics request whose internal subset declares no entity; its XML
// declaration names the encoding when one is given.
std::string MqstatsSubset(const std::string &encoding)
{
    return "<?xml version=\"1.0\"" + (encoding.empty() ? "" : " encoding=\"" + encoding + "\"") +
           "?><!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\" [<!ATTLIST GROUP NAME CDATA 'PID'>]>"
           "<MQSTATS DTD_VERSION=\"1.0\"><GROUP/></MQSTATS>";
}

// The element <GROUP NAME="name" ...> ... </GROUP> (or its empty form),
// the first at or after from; "" when there is none.
std::string Group(const std::string &doc, const std::string &name, size_t from = 0)
{
    const size_t at = doc.find("<GROUP NAME=\"" + name + "\"", from);
    if (at == std::string::npos) return "";
    int depth = 0;
    for (size_t i = at; i < doc.size(); ++i) {
        if (doc.compare(i, 6, "<GROUP") == 0) {
            const size_t close = doc.find('>', i);
            if (doc[close - 1] != '/') ++depth;
            else if (depth == 0) return doc.substr(at, close + 1 - at);
            i = close;
        } else if (doc.compare(i, 8, "</GROUP>") == 0) {
            if (--depth == 0) return doc.substr(at, i + 8 - at);
        }
    }
    return "";
}

// The VALUE of the first ENTRY named so; "(none)" without one.
std::string Value(const std::string &text, const std::string &entry)
{
    const std::string mark = "<ENTRY NAME=\"" + entry + "\" VALUE=\"";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return "(none)";
    const size_t b = at + mark.size();
    return text.substr(b, text.find('"', b) - b);
}

// The NAMEs of the ENTRYs of a text, in order.
std::vector<std::string> EntryNames(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = text.find("<ENTRY NAME=\""); at != std::string::npos; at = text.find("<ENTRY NAME=\"", at + 1)) {
        const size_t b = at + 13;
        out.push_back(text.substr(b, text.find('"', b) - b));
    }
    return out;
}
}  // namespace

// The built-in request, the group table, site selection, the simple groups
// and the site and origin answers after real traffic.
TEST(XmlStats, GlobalStatsAndPostedGroups)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    XmlServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    // 3 cacheable misses, then 10 fresh hits, all on the first site.
    for (int d = 0; d < 3; ++d) s.Fetch("/doc" + std::to_string(d), 1);
    for (int i = 0; i < 10; ++i) s.Fetch("/doc" + std::to_string(i % 3), 1);

    CurlResult r = s.Get("/global_stats");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.response.status, 200);
    EXPECT_NE(r.response.Header("Content-Type").find("text/xml"), std::string::npos);
    const std::string &g = r.response.body;
    EXPECT_EQ(g.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE MQSTATS SYSTEM \"", 0), 0u) << g.substr(0, 300);
    EXPECT_NE(g.find("/marlpost/90200/mqstats.dtd\">\n<MQSTATS"), std::string::npos);
    size_t at = 0;
    for (const char *name : {"CLUSTERS", "CACHE_INFO", "PID", "TIME", "OPEN_CONNECTIONS", "BYTES_SERVED", "HTTP_REQUESTS",
                             "HTTP_CLIENT_REQUESTS", "BYTES_SAVED_WITH_COMPRESSION", "INVALIDATION_REQUESTS",
                             "INVALIDATED_OBJECTS", "CACHED_DOC_COUNT", "CACHED_DOC_SIZE", "HITS", "MISSES", "REFRESHES",
                             "COMPRESSED_HITS", "COMPRESSED_MISSES", "ERRORS"}) {
        const size_t next = g.find("<GROUP NAME=\"" + std::string(name) + "\"", at);
        ASSERT_NE(next, std::string::npos) << name << "\n" << g;
        at = next + 1;
    }
    EXPECT_EQ(Value(Group(g, "PID"), "CACHE_PROCESS"), std::to_string(s.server.pid));
    EXPECT_EQ(s.Get("/site_stats").response.body.size() > 1000, true);

    const std::string pid = std::to_string(s.server.pid);
    const struct {
        std::string request;
        const char *group;     // the answer's group to look at
        const char *entry;     // its ENTRY
        std::string value;     // and that ENTRY's VALUE
    } cases[] = {
        {"<GROUP NAME=\"PID\"/>", "PID", "CACHE_PROCESS", pid},
        {"<GROUP NAME=\"102abc\"/>", "102abc", "CACHE_PROCESS", pid},
        {"<GROUP NAME=\"PID\"><ENTRY NAME=\"X\"/></GROUP>", "PID", "X", "Undefined Entry Name"},
        {"<GROUP NAME=\"time\"/>", "time", "ERROR", "Unknown group name"},
        {"<GROUP NAME=\"CACHE_INFO\"/>", "CACHE_INFO", "VERSION", "R4 (4.2.1.6)"},
        {"<GROUP NAME=\"SITE_LIST\"/>", "SITE_LIST", "ID", "0"},
        {"<GROUP NAME=\"CLUSTERS\"/>", "CLUSTERS", "NUM_STATUS_UNKNOWN", "0"},
        {"<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_ID\" VALUE=\"1\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>", "HITS",
         "TOTAL_SINCE_START", "10"},
        {"<GROUP NAME=\"MISSES\"><PARAM NAME=\"SITE_ID\" VALUE=\"1\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>",
         "MISSES", "TOTAL_SINCE_START", "3"},
        {"<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_ID\" VALUE=\"1\"/><GROUP NAME=\"FRESH_HITS\"><GROUP "
         "NAME=\"FROM_OWNED_TO_CLIENT\"><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP></GROUP></GROUP>",
         "FROM_OWNED_TO_CLIENT", "TOTAL_SINCE_START", "10"},
        {"<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_ID\" VALUE=\"2\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>", "HITS",
         "TOTAL_SINCE_START", "0"},
        {"<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_NAME\" VALUE=\"www.a.com:" + std::to_string(s.server.ClientPort()) +
             "\"/><ENTRY NAME=\"TOTAL_SINCE_START\"/></GROUP>",
         "HITS", "TOTAL_SINCE_START", "10"},
        {"<GROUP NAME=\"OPEN_CONNECTIONS\"><ENTRY NAME=\"MAX_SINCE_START\"/></GROUP>", "OPEN_CONNECTIONS",
         "MAX_SINCE_START", "N/A"},
        {"<GROUP NAME=\"APP_SRVR_STATS\"><GROUP NAME=\"SERVER\"><ENTRY NAME=\"HOSTNAME\" VALUE=\"nowhere\"/>"
         "<ENTRY NAME=\"PORT\" VALUE=\"1\"/></GROUP></GROUP>",
         "SERVER", "ERROR", "Server Name Unknown"},
        {"<GROUP NAME=\"1000\"/>", "1000", "formatDurationCount", "(any)"},
        {"<GROUP NAME=\"1064\"/>", "1064", "(attr)", "Undefined Group Name"},
    };
    // The per-site counters are folded by a Worker: wait for the first one.
    EXPECT_TRUE(WaitFor([&] { return Value(Group(s.Ask(cases[7].request), "HITS"), "TOTAL_SINCE_START") == "10"; }, 15000));
    for (const auto &c : cases) {
        const std::string answer = s.Ask(c.request);
        const std::string grp = Group(answer, c.group);
        ASSERT_FALSE(grp.empty()) << c.request << "\n" << answer;
        if (std::string(c.entry) == "(attr)") EXPECT_NE(grp.find("VALUE=\"" + c.value + "\""), std::string::npos) << grp;
        else if (c.value == "(any)") EXPECT_NE(Value(grp, c.entry), "(none)") << grp;
        else EXPECT_EQ(Value(grp, c.entry), c.value) << c.request << "\n" << grp;
    }
    // "110" answers nothing and keeps its children; an empty name the same.
    EXPECT_NE(s.Ask("<GROUP NAME=\"110\"><ENTRY NAME=\"A\"/></GROUP>").find("<GROUP NAME=\"110\">\n    <ENTRY NAME=\"A\"/>\n  </GROUP>"),
              std::string::npos);
    // Site names: all sites in any case stays, an unknown one is rewritten.
    EXPECT_NE(s.Ask("<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_NAME\" VALUE=\"all sites\"/></GROUP>").find("VALUE=\"all sites\""),
              std::string::npos);
    EXPECT_NE(s.Ask("<GROUP NAME=\"HITS\"><PARAM NAME=\"SITE_NAME\" VALUE=\"nosuch\"/></GROUP>").find("VALUE=\"All Sites\""),
              std::string::npos);

    // Whole forms and their orders.
    const std::string whole = s.Ask("<GROUP NAME=\"HTTP_REQUESTS\"/><GROUP NAME=\"CACHED_DOC_COUNT\"/>"
                                    "<GROUP NAME=\"CACHED_DOC_SIZE\"/><GROUP NAME=\"CACHE_REASONS\"/>"
                                    "<GROUP NAME=\"MISSES\"/><GROUP NAME=\"APP_SRVR_STATS\"/>");
    EXPECT_EQ(EntryNames(Group(whole, "HTTP_REQUESTS")),
              (std::vector<std::string>{"RECENT_PER_SEC", "TOTAL_SINCE_START", "AVG_PER_SEC_SINCE_START",
                                        "MAX_PER_SEC_SINCE_START", "TOTAL_SINCE_RESET", "AVG_PER_SEC_SINCE_RESET"}));
    EXPECT_EQ(Group(whole, "CACHED_DOC_COUNT").find("<GROUP NAME=\"CACHED_DOC_COUNT\">\n    <ENTRY NAME=\"CURRENT\""),
              std::string::npos);
    EXPECT_NE(Group(whole, "CACHED_DOC_SIZE").find("<GROUP NAME=\"CACHED_DOC_SIZE\">\n    <ENTRY NAME=\"CURRENT\""),
              std::string::npos);
    EXPECT_EQ(CountOccurrences(Group(whole, "CACHE_REASONS"), "<ENTRY NAME=\"REASON\""), 17u);
    const std::string ncm = Group(whole, "NONCACHEABLE_MISSES");
    EXPECT_EQ(CountOccurrences(ncm, "<GROUP NAME=\""), 5u) << ncm;   // itself and four members
    EXPECT_LT(ncm.find("FROM_OWNED_TO_PEER"), ncm.find("OWNER_UNKNOWN"));
    const std::string app = Group(whole, "APP_SRVR_STATS");
    EXPECT_EQ(Value(app, "NUM_APP_SRVR"), "2");
    EXPECT_EQ(Value(app, "NUM_LIVE_APP_SRVR"), "2");
    const std::string server = Group(app, "SERVER");
    for (const char *e : {"HOSTNAME", "PORT", "STATUS", "IS_PROXY", "SECONDS_SINCE_STATUS_CHANGE"})
        EXPECT_NE(Value(server, e), "(none)") << e << "\n" << server;
    for (const char *sub : {"REQUESTS", "LATENCY", "ACTIVE_SESSIONS", "OPEN_CONNECTIONS"})
        EXPECT_FALSE(Group(server, sub).empty()) << sub;
    EXPECT_GT(std::stoll(Value(server, "SECONDS_SINCE_STATUS_CHANGE")), 1600000000LL);
    // The second origin has served nothing: its latency is 0.0 in 16 characters.
    const std::string second = Group(app, "SERVER", app.find("<GROUP NAME=\"SERVER\"") + 1);
    EXPECT_EQ(Value(Group(second, "LATENCY"), "AVG_PER_SEC_SINCE_START"), "             0.0") << second;

    // Malformed, invalid and foreign-DTD documents: "Wrong XML message" as
    // text/html; the next request parses normally.
    for (const std::string &bad :
         {std::string("<MQSTATS><GROUP"), std::string("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM "
                                                      "\"internal:///mqstats.dtd\"><MQSTATS><BAD/></MQSTATS>"),
          std::string("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"file:///etc/passwd\"><MQSTATS/>"),
          std::string("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"internal:///invalidation.dtd\"><MQSTATS/>"),
          std::string("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\" [<!ENTITY x "
                      "SYSTEM \"file:///etc/passwd\">]><MQSTATS><GROUP NAME=\"&x;\"/></MQSTATS>"),
          // The same declarations in UTF-16: the parser sees them whatever
          // bytes carry them.
          Utf16le("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\" "
                  "[<!ENTITY x \"PID\">]><MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"&x;\"/></MQSTATS>"),
          // A subset without entities changes the request too (a default
          // NAME for every GROUP): refused in every encoding.
          MqstatsSubset(""), Utf16le(MqstatsSubset("")), Ebcdic1047(MqstatsSubset("IBM1047"))}) {
        CurlResult w = s.Get("/", bad);
        EXPECT_EQ(w.response.body, "Wrong XML message") << bad;
        EXPECT_NE(w.response.Header("Content-Type").find("text/html"), std::string::npos);
        EXPECT_FALSE(Group(s.Ask("<GROUP NAME=\"PID\"/>"), "PID").empty());
    }
    // The same request without its subset is answered in EBCDIC as well.
    EXPECT_FALSE(Group(s.Get("/", Ebcdic1047("<?xml version=\"1.0\" encoding=\"IBM1047\"?><!DOCTYPE MQSTATS SYSTEM "
                                             "\"internal:///mqstats.dtd\"><MQSTATS DTD_VERSION=\"1.0\">"
                                             "<GROUP NAME=\"PID\"/></MQSTATS>"))
                           .response.body,
                       "PID")
                     .empty());
    // Ten thousand top-level groups are answered; one more is no request
    // the summary screens could have made.
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "<GROUP NAME=\"PID\"/>";
    EXPECT_EQ(CountOccurrences(s.Ask(many), "<GROUP NAME=\"PID\""), 10000u);
    EXPECT_EQ(s.Ask(many + "<GROUP NAME=\"PID\"/>"), "Wrong XML message");

    // The second origin stops: its STATUS goes to 0 and the live count drops.
    s.o2.Stop();
    EXPECT_TRUE(WaitFor([&] {
        (void)HttpFetch(s.server.Addr(), s.server.ClientPort(),
                        {.target = "/b" + std::to_string(rand()), .host = "www.b.com:" + std::to_string(s.server.ClientPort())},
                        5000);
        return Value(Group(s.Ask("<GROUP NAME=\"APP_SRVR_STATS\"/>"), "APP_SRVR_STATS"), "NUM_LIVE_APP_SRVR") == "1";
    }, 20000));
    const std::string after = Group(s.Ask("<GROUP NAME=\"APP_SRVR_STATS\"/>"), "APP_SRVR_STATS");
    const std::string down = Group(after, "SERVER", after.find("<GROUP NAME=\"SERVER\"") + 1);
    EXPECT_EQ(Value(down, "STATUS"), "0") << down;
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// URL statistics, caching rules and catalogue groups through the query
// language.
TEST(XmlStats, UrlStatsRulesAndCatalogueGroups)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    XmlServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.Fetch("/A", 5);
    s.Fetch("/B", 3);
    s.Fetch("/C", 1);

    const struct {
        const char *params;
        const char *error;
    } errors[] = {
        {"", "No object count in request"},
        {"<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"0\"/>", "Object count is not valid"},
        {"<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"abc\"/>", "Object count is not valid"},
        {"<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"2\"/><PARAM NAME=\"TYPE\" VALUE=\"CACHE\"/>", "cache document type is not valid"},
        {"<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"2\"/><PARAM NAME=\"TYPE\" VALUE=\"NOT_CACHED_ONLY\"/>", "(none)"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(Value(s.Ask(std::string("<GROUP NAME=\"URL_STATS\">") + e.params + "</GROUP>"), "ERROR"), e.error) << e.params;

    const std::string top = Group(s.Ask("<GROUP NAME=\"URL_STATS\"><PARAM NAME=\"OBJECT_COUNT\" VALUE=\"2\"/>"
                                        "<PARAM NAME=\"TYPE\" VALUE=\"CACHED\"/></GROUP>"),
                                  "URL_STATS");
    ASSERT_EQ(CountOccurrences(top, "<GROUP NAME=\"URL\""), 2u) << top;
    const std::string first = Group(top, "URL"), second = Group(top, "URL", top.find("<GROUP NAME=\"URL\"") + 1);
    EXPECT_EQ(Value(first, "URI"), "/A") << top;
    EXPECT_EQ(Value(second, "URI"), "/B");
    EXPECT_GE(std::stoul(Value(first, "SCORE")), std::stoul(Value(second, "SCORE")));
    EXPECT_EQ(Value(first, "METHOD"), "GET");
    EXPECT_EQ(Value(first, "TYPE"), "CACHED");

    const std::string rules = Group(s.Ask("<GROUP NAME=\"CACHEABILITY_RULES\"/>"), "CACHEABILITY_RULES");
    EXPECT_EQ(CountOccurrences(rules, "<GROUP NAME=\"RULE\""), 1u) << rules;
    EXPECT_EQ(Value(rules, "REGULAR_EXPRESSION"), "/");
    const std::string none = s.Ask("<GROUP NAME=\"CACHEABILITY_RULES\"><GROUP NAME=\"RULE\"><ENTRY NAME=\"INDEX\" "
                                   "VALUE=\"0\"/></GROUP></GROUP>");
    EXPECT_EQ(CountOccurrences(none, "\"Not Available\""), 3u) << none;

    // Catalogue groups: a row per connection row, ROW and DESC last.
    const std::string conn = s.Ask("<GROUP NAME=\"ConnStatsX\"/>");
    const std::string row = Group(conn, "ConnStatsX", conn.find("<GROUP NAME=\"ConnStatsX\"") + 1);
    const std::vector<std::string> names = EntryNames(row);
    ASSERT_EQ(names.size(), 7u) << row;
    EXPECT_EQ(names[5], "ROW");
    EXPECT_EQ(names[6], "DESC");
    const std::string named = s.Ask("<GROUP NAME=\"timedPerSiteStatsX\"><ENTRY NAME=\"name\"/></GROUP>");
    EXPECT_EQ(EntryNames(named).size() % 2, 0u);
    EXPECT_EQ(CountOccurrences(named, "NAME=\"ROW\""), CountOccurrences(named, "NAME=\"DESC\"")) << named;
    EXPECT_EQ(CountOccurrences(s.Ask("<GROUP NAME=\"ConnStatsX\"><ENTRY/></GROUP>"), "NAME=\"ROW\""), 0u);
    EXPECT_LE(CountOccurrences(s.Ask("<GROUP NAME=\"ConnStatsX\"><PARAM NAME=\"SUBSET\" VALUE=\"ROWCOUNT &lt; 2\"/></GROUP>"),
                               "NAME=\"ROW\""),
              2u);
    const std::string bad = s.Ask("<GROUP NAME=\"1002\"><PARAM NAME=\"SUBSET\" VALUE=\"nosuchname &gt; 1\"/>"
                                  "<ENTRY NAME=\"Port#\"/></GROUP>");
    EXPECT_NE(bad.find("ERROR=\""), std::string::npos) << bad;
    EXPECT_NE(bad.find("<ENTRY NAME=\"Port#\"/>"), std::string::npos) << bad;
    const std::string net = s.Ask("<GROUP NAME=\"WxnetStatsY\"><ENTRY NAME=\"name\"/></GROUP>");
    EXPECT_NE(net.find("Thread 0"), std::string::npos) << net;

    // A group named whole is that group, not one whose name ends its name
    // ("timedAggSiteStatsX" ends "nontimedAggSiteStatsX" and comes first):
    // its rows, each with its own first and last statistic before ROW.
    // The query page takes the group's name so too, and shows its title.
    const struct {
        const char *group, *title, *first, *last;
        size_t rows;   // one, a row per origin server, or per site and one
    } groups[] = {
        {"timedAggHostStatsX", "Host-aggregated Timed Stats", "Request", "Latency", 1},
        {"nontimedAggHostStatsX", "Host-aggregated Non-Timed Stats", "Load", "Sessions", 1},
        {"timedPerHostStatsX", "Host-specific Timed Stats", "Host", "AvgLatency", 2},
        {"nontimedPerHostStatsX", "Host-specific Non-Timed Stats", "Host", "Sessions", 2},
        {"timedAggSiteStatsX", "Site-aggregated Timed Stats", "HttpClientRequest", "CollapsedRequest", 1},
        {"nontimedAggSiteStatsX", "Site-aggregated Non-Timed Stats", "OsReqBacklog", "CacheableMissCount", 1},
        {"timedPerSiteStatsX", "Site-specific Timed Stats", "HttpClientRequest", "CollapsedRequest", 3},
        {"nontimedPerSiteStatsX", "Site-specific Non-Timed Stats", "OsReqBacklog", "CacheableMissCount", 3},
    };
    for (const auto &g : groups) {
        SCOPED_TRACE(g.group);
        const std::string mark = std::string("<GROUP NAME=\"") + g.group + "\"";
        const std::string whole = Group(s.Ask(mark + "/>"), g.group);
        ASSERT_FALSE(whole.empty());
        std::vector<std::string> rows;
        for (size_t at = whole.find(mark, 1); at != std::string::npos; at = whole.find(mark, at + 1))
            rows.push_back(Group(whole, g.group, at));
        EXPECT_EQ(rows.size(), g.rows) << whole;
        for (const std::string &r : rows) {
            const std::vector<std::string> n = EntryNames(r);
            const auto row = std::find(n.begin(), n.end(), "ROW");
            ASSERT_TRUE(row != n.end() && row != n.begin()) << r;
            EXPECT_EQ(n.front(), g.first) << r;
            EXPECT_EQ(*(row - 1), g.last) << r;
        }
        const std::string page = s.Get(std::string("/stats_query?table=") + g.group).response.body;
        EXPECT_NE(page.find(std::string("<H4>") + g.title + " ("), std::string::npos) << page.substr(0, 3000);
    }
    // A statistic named in a SUBSET is that statistic, not one whose name
    // ends its name, whether the expression names the shorter one first or
    // alone: the origin the traffic went to has a total latency in
    // microseconds above its average in milliseconds, the other none.
    ASSERT_TRUE(WaitFor([&] {
        return Value(s.Ask("<GROUP NAME=\"timedPerHostStatsX\"><ENTRY NAME=\"Latency\"/></GROUP>"), "Latency") != "0";
    }, 20000));
    for (const char *subset : {"Latency &gt; AvgLatency", "AvgLatency &lt; Latency"}) {
        SCOPED_TRACE(subset);
        const std::string answer = s.Ask(std::string("<GROUP NAME=\"timedPerHostStatsX\"><PARAM NAME=\"SUBSET\" VALUE=\"") +
                                         subset + "\"/><ENTRY NAME=\"Latency\"/><ENTRY NAME=\"AvgLatency\"/></GROUP>");
        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
        EXPECT_EQ(CountOccurrences(answer, "<ENTRY NAME=\"ROW\" VALUE=\"0\"/>"), 1u) << answer;
        EXPECT_EQ(CountOccurrences(answer, "NAME=\"ROW\""), 1u) << answer;
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The cache-contents dump: the log directory, a chosen directory, appends,
// and the refusals.
TEST(XmlStats, CacheDump)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    XmlServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.Fetch("/x1", 1);
    s.Fetch("/x2", 1);
    EXPECT_EQ(s.Get("/cache_dump").response.body, "SUCCESS");
    const std::string file = s.server.LogDir() + "/marlpost_contents.txt";
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("******************************************\nCache Contents dumped at "), std::string::npos) << text;
    EXPECT_NE(text.find("Entry Name, Version Name, Size, Cached, Cache Reason, Caching Rule Index, Compressed, Secondary Keys\n"),
              std::string::npos);
    // The index is that of the rule that cached it (the configuration's
    // one caching rule, number 1).
    EXPECT_NE(text.find("/x1 ,NULL,8,CACHED,BY_CACHING_RULE,1,No,N/A\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",CACHED,"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.Get("/cache_dump").response.body, "SUCCESS");
    EXPECT_EQ(CountOccurrences(ReadFile(file), "Cache Contents dumped at "), 2u);

    // A chosen directory is one below the log directory, named whole or
    // relative to it.
    const std::string dir = s.server.LogDir() + "/export/";
    mkdir(dir.c_str(), 0700);
    EXPECT_EQ(s.Get("/cache_dump?" + dir).response.body, "SUCCESS");
    EXPECT_NE(ReadFile(dir + "marlpost_contents.txt").find("/x2 ,NULL,"), std::string::npos);
    EXPECT_EQ(s.Get("/cache_dump?export").response.body, "SUCCESS");
    EXPECT_EQ(CountOccurrences(ReadFile(dir + "marlpost_contents.txt"), "Cache Contents dumped at "), 2u);

    // Any other folder of the host is refused, also through a link below
    // the log directory that leads out of it.
    const std::string outside = s.server.root.path + "/outside";
    mkdir(outside.c_str(), 0700);
    const std::string escape = s.server.LogDir() + "/escape";
    ASSERT_EQ(symlink(outside.c_str(), escape.c_str()), 0);
    for (const std::string &asked : {outside, std::string("/tmp"), escape, std::string("escape")}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(s.Get("/cache_dump?" + asked).response.body.rfind("Error opening or writing to ", 0), 0u);
    }
    struct stat none {};
    EXPECT_NE(stat((outside + "/marlpost_contents.txt").c_str(), &none), 0);

    const std::string missing = s.server.LogDir() + "/nosuchdir";
    EXPECT_EQ(s.Get("/cache_dump?" + missing).response.body,
              "Error opening or writing to " + missing + "/marlpost_contents.txt.");
    const std::string linked = s.server.LogDir() + "/linked";
    mkdir(linked.c_str(), 0700);
    const std::string target = s.server.root.path + "/target.txt";
    WriteFile(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), (linked + "/marlpost_contents.txt").c_str()), 0);
    EXPECT_EQ(s.Get("/cache_dump?" + linked).response.body,
              "Error opening or writing to " + linked + "/marlpost_contents.txt.");
    EXPECT_EQ(ReadFile(target), "keep\n");
    // A FIFO at the name is not a file to write: refused at once, without
    // waiting for a reader.
    const std::string piped = s.server.LogDir() + "/piped";
    mkdir(piped.c_str(), 0700);
    ASSERT_EQ(mkfifo((piped + "/marlpost_contents.txt").c_str(), 0600), 0);
    EXPECT_EQ(s.Get("/cache_dump?" + piped).response.body,
              "Error opening or writing to " + piped + "/marlpost_contents.txt.");
    EXPECT_FALSE(Group(s.Ask("<GROUP NAME=\"PID\"/>"), "PID").empty());
    EXPECT_EQ(s.Get("/cache_dump?../../etc").response.body.rfind("Error opening or writing to ", 0), 0u);
    EXPECT_NE(s.server.EventLog().find("VAZ-11502"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// One request at a time holds the protocol's semaphore and 15 may wait
// for it: a 17th is answered 503 at once.  A client that leaves while its
// request holds the semaphore does not keep the next one waiting.  The
// holder's document first has a group whose SUBSET does not compile (its
// 9807 in the event log says the request holds the semaphore), then
// enough whole groups to hold it for a while.
TEST(XmlStats, SemaphoreQueueAndALeavingHolder)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    XmlServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    std::string groups = "<GROUP NAME=\"1002\"><PARAM NAME=\"SUBSET\" VALUE=\"nosuchname &gt; 1\"/></GROUP>";
    for (int i = 0; i < 6000; ++i) groups += "<GROUP NAME=\"1002\"/>";
    HttpRequest big{.method = "POST", .target = "/", .host = "stats",
                    .body = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                            "<MQSTATS DTD_VERSION=\"1.0\">" + groups + "</MQSTATS>"};
    big.Header("Authorization", std::string("Basic ") + kAdminBasic);
    big.Header("Content-Type", "text/xml");
    HttpRequest global{.method = "GET", .target = "/global_stats", .host = "stats"};
    global.Header("Authorization", std::string("Basic ") + kAdminBasic);
    auto holding = [&](size_t before) {
        return WaitFor([&] { return CountEvents(s.server.EventLog(), 9807) > before; }, 20000);
    };

    HttpClient holder;
    ASSERT_TRUE(holder.Connect(s.server.Addr(), s.server.StatisticsPort()));
    ASSERT_TRUE(holder.Send(big));
    ASSERT_TRUE(holding(0));
    std::vector<std::unique_ptr<HttpClient>> others;
    for (int i = 0; i < 16; ++i) {
        others.push_back(std::make_unique<HttpClient>());
        ASSERT_TRUE(others.back()->Connect(s.server.Addr(), s.server.StatisticsPort()));
        ASSERT_TRUE(others.back()->Send(global));
    }
    std::map<int, int> statuses;
    for (auto &c : others) ++statuses[c->Read(false, 120000).status];
    EXPECT_EQ(statuses, (std::map<int, int>{{200, 15}, {503, 1}}));
    EXPECT_EQ(holder.Read(false, 120000).status, 200);
    EXPECT_EQ(CountEvents(s.server.EventLog(), 11505), 1u);

    // The holder leaves; the next requests get their turns.
    HttpClient leaving;
    ASSERT_TRUE(leaving.Connect(s.server.Addr(), s.server.StatisticsPort()));
    ASSERT_TRUE(leaving.Send(big));
    ASSERT_TRUE(holding(1));
    leaving.Close();
    // What the leaving request had begun may still be finishing on a slow
    // machine: the next ones are answered once it lets go, never left
    // waiting for ever.
    for (int i = 0; i < 3; ++i) {
        HttpClient next;
        ASSERT_TRUE(next.Connect(s.server.Addr(), s.server.StatisticsPort()));
        ASSERT_TRUE(next.Send(global));
        auto r = next.Read(false, 120000);
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_FALSE(Group(r.body, "PID").empty());
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// CLUSTERS counts the members of a real cluster by their states: all up,
// a member that stopped down, and up again once it answers pings.
TEST(XmlStats, ClusterMemberStates)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScenarioCluster c;
    if (!c.Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    MarlpostConfig base = ScenarioCluster::Base(origin.Port());
    base.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    c.Build(3, base);
    ASSERT_TRUE(c.PingEvery(1));
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    auto counts = [&] {
        const std::string doc =
            RunCurl({"--max-time", "20", "-u", kAdmin, "--data-binary",
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                     "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"CLUSTERS\"/></MQSTATS>",
                     "http://" + c[0].Addr() + ":" + std::to_string(c[0].StatisticsPort()) + "/"},
                    30000)
                .response.body;
        const std::string g = Group(doc, "CLUSTERS");
        return Value(g, "MEMBER_COUNT") + " up " + Value(g, "NUM_STATUS_UP") + " down " + Value(g, "NUM_STATUS_DOWN") +
               " other " + Value(g, "NUM_STATUS_OTHER_PARTITION") + " unknown " + Value(g, "NUM_STATUS_UNKNOWN");
    };
    std::string got;
    EXPECT_TRUE(WaitFor([&] { return (got = counts()) == "3 up 3 down 0 other 0 unknown 0"; }, 10000)) << got;
    EXPECT_EQ(c[2].Stop(), 0);
    ASSERT_TRUE(WaitFor([&] { return PortFreeAt(c[2].Addr(), c.port); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return (got = counts()) == "3 up 2 down 1 other 0 unknown 0"; }, 30000)) << got;
    ASSERT_TRUE(c.Start(2)) << c[2].startError;
    EXPECT_TRUE(WaitFor([&] { return (got = counts()) == "3 up 3 down 0 other 0 unknown 0"; }, 30000)) << got;
    // Members keep pinging each other as they stop: an answer drafted
    // for a ping as the stop comes is given back too.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i].Stop(), 0) << "member " << i;
}

// A member that runs on an edited configuration file answers the requests
// forwarded to it with a configuration error (12212 names the sender);
// the forwarding member then counts it in another partition, and serves
// the documents it owned itself.
TEST(XmlStats, ClusterMemberWithAnotherConfiguration)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig base =
        ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}});
    base.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    c.Build(2, base);
    ASSERT_TRUE(c.PingEvery(1));
    ASSERT_TRUE(c.Start(0)) << c[0].startError;
    // The same settings, another file: a comment changes the checksum.
    std::string edited = c.xml;
    const size_t end = edited.rfind("</QUENVAR>");
    ASSERT_NE(end, std::string::npos);
    edited.insert(end, "<!-- edited on member 1 only -->\n");
    ASSERT_TRUE(c[1].StartText(edited)) << c[1].startError;
    ASSERT_TRUE(c.WaitInService());
    auto clusters = [&](int at) {
        return Group(RunCurl({"--max-time", "20", "-u", kAdmin, "--data-binary",
                              "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"CLUSTERS\"/></MQSTATS>",
                              "http://" + c[at].Addr() + ":" + std::to_string(c[at].StatisticsPort()) + "/"},
                             30000)
                         .response.body,
                     "CLUSTERS");
    };
    auto counts = [&](int at) {
        const std::string g = clusters(at);
        return Value(g, "MEMBER_COUNT") + " up " + Value(g, "NUM_STATUS_UP") + " down " + Value(g, "NUM_STATUS_DOWN") +
               " other " + Value(g, "NUM_STATUS_OTHER_PARTITION") + " unknown " + Value(g, "NUM_STATUS_UNKNOWN");
    };
    std::string got;
    EXPECT_TRUE(WaitFor([&] { return (got = counts(0)) == "2 up 2 down 0 other 0 unknown 0"; }, 10000)) << got;
    EXPECT_NE(Value(clusters(0), "CONFIG_CHECKSUM"), Value(clusters(1), "CONFIG_CHECKSUM"));
    // Documents asked at member 0 until one of member 1's has been
    // forwarded and refused; every answer is the page.
    int n = 0;
    EXPECT_TRUE(WaitFor([&] {
        const std::string target = "/doc" + std::to_string(n++);
        HttpResponse r = c.Get(0, target);
        EXPECT_EQ(r.body, "page " + target) << r.error.substr(0, 200);
        return HasEvent(c[0].EventLog(), 11270, "member-1");
    }, 30000)) << c[0].EventLog();
    EXPECT_TRUE(HasEvent(c[1].EventLog(), 12212, "Cluster member 0 (member-0)")) << c[1].EventLog();
    EXPECT_TRUE(WaitFor([&] { return (got = counts(0)) == "2 up 1 down 0 other 1 unknown 0"; }, 10000)) << got;
    // Member 0 now serves member 1's documents itself.
    for (int i = 0; i < 6; ++i) {
        const std::string target = "/after" + std::to_string(i);
        EXPECT_EQ(c.Get(0, target).body, "page " + target);
    }
    EXPECT_EQ(c[1].AccessLog().find("/after"), std::string::npos) << c[1].AccessLog();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c[i].Stop(), 0) << "member " << i;
}
