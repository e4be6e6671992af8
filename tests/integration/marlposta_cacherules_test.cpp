// The caching-rule screens as the server's CGI child runs them (marlposta
// -T -G): the rule list with the running cache's per-rule counts from a
// recording listener with canned replies, a rule's details and display
// name, the rule editor, expiration policies, cookie definitions with their
// association and session definitions.  Every accepted edit is checked in
// the pending file; every refused one leaves it byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cgi_home.h"
#include "proc.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";
const char kAuthorization[] = "HTTP_AUTHORIZATION=Basic YWRtaW46cHc=";

// Global definitions and three global rules, a site without rules and a
// site with two session definitions and one rule.
const char kGlobal[] =
    "<GLOBALCACHINGRULES>"
    "<SESSIONS><SESSIONDEF NAME=\"g1\" COOKIENAME=\"G1\"/><SESSIONDEF NAME=\"g2\" URLPARAM=\"g2\"/>"
    "<SESSIONDEF NAME=\"g3\" COOKIENAME=\"G3\" DEFAULTVALUE=\"none\"/>"
    "<SESSIONCACHINGRULE NAME=\"sc.0\" SESSIONNAME=\"g3\" CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\" WITHOUTCANBEDERIVED=\"NO\"/>"
    "</SESSIONS>"
    "<EXPIRATION><EXPIRATIONRULE NAME=\"EXPID.0\" CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=\"60\" MAXTIMEINCACHEAFTER=\"0\" "
    "VALIDITYAFTER=\"10\"/></EXPIRATION>"
    "<MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc.0\" COOKIE_NAME=\"uid\" CACHE_WITHOUT=\"YES\"/>"
    "<MULTIVERSIONCOOKIESRULE NAME=\"mvc.1\" COOKIE_NAME=\"lang\" CACHE_WITHOUT=\"NO\"/>"
    "<MULTIVERSIONCOOKIESRULE NAME=\"mvc.2\" COOKIE_NAME=\"uid\" CACHE_WITHOUT=\"NO\"/></MULTIVERSIONCOOKIES>"
    "<CACHEABILITY>"
    "<CACHEABILITYRULE CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/images/\" TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\"/>"
    "<HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"YES\" POST=\"NO\"/><MIMEEXP EXP=\"\" MATCHALL_OVERRIDE=\"YES\"/>"
    "</SELECTORS><EXPIRATIONREF EXPREF=\"EXPID.0\"/><MVCREF MVCREF=\"mvc.1\"/><MVCREF MVCREF=\"mvc.0\"/>"
    "</CACHEABILITYRULE>"
    "<CACHEABILITYRULE NAME=\"off &lt;b&gt;\" ENABLED=\"NO\" CACHE=\"NO\"><SELECTORS><URLEXP EXP=\"gif\" "
    "TYPE=\"FILEEXT\" MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"NO\" POST=\"NO\"/>"
    "</SELECTORS></CACHEABILITYRULE>"
    "<CACHEABILITYRULE NAME=\"third\" CACHE=\"YES\" SSLONLY=\"YES\"><SELECTORS><URLEXP EXP=\"\\.css$\" TYPE=\"REGEX\" "
    "MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"NO\" POST=\"NO\"/></SELECTORS>"
    "<SESSIONCACHINGREF SCREF=\"sc.0\"/><PERSONALIZEDPAGESRULE PARSEHREFS=\"NO\"/></CACHEABILITYRULE>"
    "<EXCLUDEDURLPARAMS><URLPARAM NAME=\"jsessionid\"/></EXCLUDEDURLPARAMS>"
    "</CACHEABILITY></GLOBALCACHINGRULES>";
const char kSites[] =
    "<SITE NAME=\"a.example\" PORT=\"80\"/>"
    "<SITE NAME=\"b.example\" PORT=\"8080\"><SESSIONS><SESSIONDEF NAME=\"s1\" COOKIENAME=\"S1\"/>"
    "<SESSIONDEF NAME=\"s2\" URLPARAM=\"s2\"/></SESSIONS>"
    "<CACHEABILITY><CACHEABILITYRULE NAME=\"site rule\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/b/\" TYPE=\"PREFIX\" "
    "MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"NO\" POST=\"NO\"/></SELECTORS>"
    "</CACHEABILITYRULE></CACHEABILITY></SITE>";

std::string WithRules(std::string text)
{
    text.replace(text.find("<GLOBALCACHINGRULES/>"), 21, kGlobal);
    text.insert(text.find("<ALL_OTHER_SITES/>"), kSites);
    return text;
}

std::string Encode(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}
using Fields = std::vector<std::pair<std::string, std::string>>;
std::string Form(const Fields &fields)
{
    std::string out;
    for (const auto &[n, v] : fields) out += (out.empty() ? "" : "&") + Encode(n) + "=" + Encode(v);
    return out;
}

Answer Change(CgiHome &h, const std::string &query, std::vector<std::string> vars = {})
{
    vars.push_back(kOwnPage);
    return h.Get(query, vars);
}

// The text between two marks of the file, from the first mark on.
std::string Between(const std::string &text, const std::string &from, const std::string &to)
{
    const size_t s = text.find(from);
    if (s == std::string::npos) return "";
    const size_t e = text.find(to, s);
    return text.substr(s, e == std::string::npos ? std::string::npos : e + to.size() - s);
}
// The global CACHEABILITY of a configuration text.
std::string GlobalRules(const std::string &text)
{
    return Between(Between(text, "<GLOBALCACHINGRULES", "</GLOBALCACHINGRULES>"), "<CACHEABILITY>", "</CACHEABILITY>");
}
// The pending file without its layout: the attributes and elements in a
// row, so that the tests compare structure and not indentation.
std::string Flat(const std::string &text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        if (space && c == ' ') continue;
        space = false;
        out += c;
    }
    return out;
}

// The checksum the cache server reports for the configuration it runs:
// the file's bytes without line ends, XORed as big-endian 32-bit words,
// the last one padded with zero bytes.
uint32_t FileChecksum(const std::string &path)
{
    uint32_t sum = 0, word = 0;
    unsigned pos = 0;
    for (unsigned char c : ReadFile(path)) {
        if (c == '\r' || c == '\n') continue;
        word = (word << 8) | c;
        if (++pos == 4) {
            sum ^= word;
            word = 0;
            pos = 0;
        }
    }
    if (pos) sum ^= word << (8 * (4 - pos));
    return sum;
}

// A statistics reply: the running checksum, then WxcastatsX rows of
// (site, rule, matched, hits, misses).
std::string StatsReply(uint32_t checksum, const std::vector<std::vector<int>> &rows)
{
    std::string r = "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM "
                    "\"http://www.tavrin.com/marlpost/90200/mqstats.dtd\"><MQSTATS DTD_VERSION=\"1.0\">"
                    "<GROUP NAME=\"CLUSTERS\"><ENTRY "
                    "NAME=\"RUNNING_CHECKSUM\" VALUE=\"" +
                    std::to_string(checksum) + "\"/></GROUP>";
    // Rows are groups of their own, as the statistics format has them.
    r += "<GROUP NAME=\"timedPerSiteStatsX\"><GROUP NAME=\"timedPerSiteStatsX\"><ENTRY NAME=\"ROW\" VALUE=\"1\"/>"
         "<ENTRY NAME=\"HttpClientRequest\" VALUE=\"9\"/></GROUP></GROUP>";
    r += "<GROUP NAME=\"WxcastatsX\">";
    int n = 0;
    for (const auto &row : rows) {
        r += "<GROUP NAME=\"WxcastatsX\"><ENTRY NAME=\"ROW\" VALUE=\"" + std::to_string(++n) + "\"/>";
        const char *names[] = {"wxcaSiteID", "wxcaRuleNo", "wxcaMatched", "wxcaCacheHitSuccess", "wxcaOSSuccess"};
        for (size_t i = 0; i < 5; ++i)
            r += std::string("<ENTRY NAME=\"") + names[i] + "\" VALUE=\"" + std::to_string(row[i]) + "\"/>";
        r += "</GROUP>";
    }
    return r + "</GROUP></MQSTATS>";
}

// The three count cells of a list's rule row, as "matched/hits/misses".
std::string Counts(const std::string &body, const std::string &list, int rule)
{
    const std::string part = Between(body, "id=\"" + list + "\"", "</div>");
    const size_t at = part.find("name=\"rule_id\" value=\"" + std::to_string(rule) + "\"");
    if (at == std::string::npos) return "missing";
    std::string out;
    for (const char *cls : {"matches", "hits", "misses"}) {
        const std::string open = std::string("<td class=\"") + cls + "\">";
        const size_t s = part.find(open, at) + open.size();
        out += (out.empty() ? "" : "/") + part.substr(s, part.find("</td>", s) - s);
    }
    return out;
}
}  // namespace

// The list shows each list's rules with the counts the cache reports for
// exactly those rule numbers, and none at all when the counts belong to
// another configuration or edits are pending.
TEST(MarlpostaCacheRules, TheListShowsTheCountsOfTheRunningConfiguration)
{
    CgiHome h;
    ScriptedOrigin stats;
    std::mutex lock;
    std::string canned;
    stats.SetHandler([&](const OriginRequest &) {
        std::lock_guard<std::mutex> g(lock);
        OriginResponse a;
        a.body = canned;
        a.Header("Content-Type", "text/xml");
        a.close = true;
        return a;
    });
    ASSERT_TRUE(stats.Start());
    std::string text = WithRules(ReadFile(h.Live()));
    text.replace(text.find("PORT=\"8081\""), 11, "PORT=\"" + std::to_string(stats.Port()) + "\"");
    WriteFile(h.Live(), text);
    const uint32_t sum = FileChecksum(h.Live());
    const auto show = [&](const std::string &reply, const std::string &site) {
        {
            std::lock_guard<std::mutex> g(lock);
            canned = reply;
        }
        const Answer a = Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Show&site_id=" + site, {kAuthorization});
        ExpectWhole(a, "show " + site);
        return a;
    };

    // Site 2: rows for global rules 1 and 3 and site rule 1, and one of
    // another site that the list must not take.
    Answer a = show(StatsReply(sum, {{0, 1, 11, 7, 4}, {0, 3, 33, 30, 3}, {2, 1, 5, 2, 3}, {1, 2, 99, 99, 99}}), "2");
    ASSERT_TRUE(stats.WaitRequests(1));
    const std::string query = stats.Requests().back().body;
    EXPECT_NE(query.find("<PARAM NAME=\"SUBSET\" VALUE=\"wxcaSiteID == 0 || wxcaSiteID == 2\"/>"), std::string::npos)
        << query;
    EXPECT_NE(query.find("<GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"RUNNING_CHECKSUM\"/></GROUP>"), std::string::npos);
    EXPECT_EQ(Counts(a.body, "globallist", 1), "11/7/4");
    EXPECT_EQ(Counts(a.body, "globallist", 2), "n/a/n/a/n/a");
    EXPECT_EQ(Counts(a.body, "globallist", 3), "33/30/3");
    EXPECT_EQ(Counts(a.body, "sitelist", 1), "5/2/3");
    EXPECT_NE(a.body.find("name=\"max_site_rule_id\" value=\"1\""), std::string::npos);
    EXPECT_NE(a.body.find("name=\"max_gbl_rule_id\" value=\"3\""), std::string::npos);
    // The global rows' ids count on after the site's rows.
    EXPECT_NE(a.body.find("value=\"1\" id=\"select2\" data-list=\"0\""), std::string::npos);
    // A rule switched off is grey; its name is escaped.
    EXPECT_NE(a.body.find("<tr bgcolor='#cccccc'><td><input type=\"radio\" name=\"rule_id\" value=\"2\""),
              std::string::npos);
    EXPECT_NE(a.body.find("off &lt;b&gt;<br><font color=\"red\">(disabled)</font>"), std::string::npos);
    EXPECT_EQ(a.body.find("off <b>"), std::string::npos);

    // Rows in the order 3, 1 give counts to rule 3 only.
    a = show(StatsReply(sum, {{0, 3, 33, 30, 3}, {0, 1, 11, 7, 4}}), "0");
    EXPECT_EQ(Counts(a.body, "globallist", 1), "n/a/n/a/n/a");
    EXPECT_EQ(Counts(a.body, "globallist", 3), "33/30/3");
    EXPECT_NE(a.body.find("<div id=\"sitelist\"></div>"), std::string::npos) << "no site: an empty site list";
    EXPECT_NE(a.body.find("'0')\" disabled>"), std::string::npos) << "no site: no site-specific create";

    // Another configuration's counts, or none that can be fetched.
    for (const std::string &reply : {StatsReply(sum ^ 1, {{0, 1, 11, 7, 4}}), std::string("not xml")}) {
        a = show(reply, "2");
        EXPECT_EQ(Counts(a.body, "globallist", 1), "n/a/n/a/n/a") << reply;
        EXPECT_EQ(a.body.find("Error"), std::string::npos) << "the fetch's error page is dropped";
    }
    // Pending edits: nothing is asked.
    WriteFile(h.Pending(), ReadFile(h.Live()));
    const size_t asked = stats.RequestCount();
    a = show(StatsReply(sum, {{0, 1, 11, 7, 4}}), "2");
    EXPECT_EQ(Counts(a.body, "globallist", 1), "n/a/n/a/n/a");
    EXPECT_EQ(stats.RequestCount(), asked);
}

TEST(MarlpostaCacheRules, DetailsAndDisplayNames)
{
    CgiHome h;
    WriteFile(h.Live(), WithRules(ReadFile(h.Live())));
    const auto details = [&](const std::string &q) {
        const Answer a = Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Details&" + q);
        ExpectWhole(a, q);
        return a;
    };
    const std::string one = details("site_id=0&rule_id=1").body;
    // The cookie lines follow the definitions, not the references.
    EXPECT_NE(one.find("<th>Multiple Objects with Same Match Values by Cookies</th><td>uid: cache w/o cookie<br>"
                       "lang: no cache w/o cookie<br></td>"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("<td>Expire: 60 seconds in cache. After: remove immediately.</td>"), std::string::npos);
    EXPECT_NE(one.find("<th>Rule Name</th><td><i>(none)</i></td>"), std::string::npos);
    const std::string two = details("site_id=0&rule_id=2").body;
    EXPECT_NE(two.find("<th>Rule Enabled</th><td>No</td>"), std::string::npos);
    EXPECT_NE(two.find("<th>Expiration Policy</th><td>Default: Never Expire</td>"), std::string::npos);
    const std::string three = details("site_id=0&rule_id=3").body;
    EXPECT_NE(three.find("<td>g3: cache with session, don't cache w/o session<br></td>"), std::string::npos) << three;
    EXPECT_NE(details("site_id=2&rule_id=1").body.find("<th>For Site</th><td>b.example:8080</td>"), std::string::npos);

    const struct {
        const char *query, *message;
    } refused[] = {
        {"site_id=0&rule_id=4", "Cannot locate selected rule in config file"},
        {"site_id=2&rule_id=2", "Cannot locate selected rule in config file"},
        {"site_id=0&rule_id=0", "Cannot locate selected rule in config file"},
        {"site_id=7&rule_id=1", "Cannot locate selected site in config file"},
        {"rule_id=1", "No row is selected for editing"},
        {"site_id=0&rule_id=x", "Invalid selection for editing"},
    };
    for (const auto &r : refused) EXPECT_EQ(details(r.query).Message(), r.message) << r.query;

    // The display names on the policy overview, in document order.
    const Answer overview = Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Show");
    ExpectWhole(overview, "overview");
    EXPECT_NE(overview.body.find("<td class=\"rules\">GLOBAL, MIME: Any URL: /images/, GET/GET with query string</td>"),
              std::string::npos)
        << overview.body;
    const Answer assoc = Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Change+Rule+Association...&selectedRule=0");
    ExpectWhole(assoc, "association");
    for (const char *option : {"<option value=\"0\">GLOBAL, MIME: Any URL: /images/, GET/GET with query string </option>",
                               "<option value=\"1\">GLOBAL, off &lt;b&gt; </option>",
                               "<option value=\"2\">GLOBAL, third </option>",
                               "<option value=\"3\">b.example:8080, site rule </option>"})
        EXPECT_NE(assoc.body.find(option), std::string::npos) << option << "\n" << assoc.body;

    // A rule without any method has no display name.
    std::string text = ReadFile(h.Live());
    text.replace(text.find("SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"YES\""), 40,
                 "SIMPLEGET=\"NO\" GETWITHQUERYSTRING=\"NO\"");
    WriteFile(h.Live(), text);
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Show").Message(),
              "Incorrect Setting: At least, one method should be permitted for a caching rule.");
}

namespace {
// A complete rule form as the editor's page posts it.
Fields RuleForm(const Fields &changes)
{
    Fields f = {{"SCREEN_ID", "CGA_CacheRules"}, {"ACTION", "Submit"}, {"site_id", "0"},        {"rule_id", "0"},
                {"isnew", "Y"},                  {"above", "N"},       {"rulename", "r"},       {"ruleenabled", "YES"},
                {"compressenabled", "NO"},       {"policy", "YES"},    {"mimeenabled", "NO"},   {"urlenabled", "YES"},
                {"urlexptype", "PREFIX"},        {"urlexp", "/new/"},  {"get", "YES"},          {"expiration", "NONE"},
                {"selectedMVHdrCnt", "0"},       {"sessioncachingCnt", "0"}, {"personalization", "NO"}};
    for (const auto &[n, v] : changes) {
        bool found = false;
        for (auto &[fn, fv] : f)
            if (fn == n) {
                fv = v;
                found = true;
            }
        if (!found) f.emplace_back(n, v);
    }
    Fields out;
    for (const auto &p : f)
        if (p.second != "-") out.push_back(p);
    return out;
}
}  // namespace

TEST(MarlpostaCacheRules, TheEditorWritesWholeRulesInPlace)
{
    CgiHome h;
    WriteFile(h.Live(), WithRules(ReadFile(h.Live())));
    const auto submit = [&](const Fields &changes) { return Change(h, Form(RuleForm(changes))); };

    // Create on the global list: before EXCLUDEDURLPARAMS.
    Answer a = submit({{"rulename", "created"}});
    ExpectWhole(a, "create");
    ASSERT_EQ(a.Message(), "") << a.body;
    std::string rules = Flat(GlobalRules(ReadFile(h.Pending())));
    EXPECT_NE(rules.find("<CACHEABILITYRULE NAME=\"created\" COMPRESS=\"NO\" ENABLED=\"YES\" CACHE=\"YES\" SSLONLY=\"NO\">"
                         "<SELECTORS><URLEXP EXP=\"/new/\" TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\" ISCASEINSEN=\"NO\"/>"
                         "<HTTPMETHODS SIMPLEGET=\"YES\" GETWITHQUERYSTRING=\"NO\" POST=\"NO\"/>"
                         "<MIMEEXP MATCHALL_OVERRIDE=\"YES\" TYPE=\"EQUALS\" EXP=\"\"/></SELECTORS></CACHEABILITYRULE>"
                         "<EXCLUDEDURLPARAMS>"),
              std::string::npos)
        << rules;

    // Insert above rule 1 and below the last; edit rule 4 (third) in place.
    ExpectWhole(submit({{"rulename", "top"}, {"rule_id", "1"}, {"above", "Y"}, {"urlexp", "/top/"}}), "above");
    ExpectWhole(submit({{"rulename", "bottom"}, {"rule_id", "5"}, {"urlexp", "/bottom/"}}), "below");
    a = submit({{"rulename", "third edited"}, {"rule_id", "4"}, {"isnew", "N"}, {"above", "Y"}, {"urlexptype", "REGEX"},
                {"urlexp", "\\.css$"}, {"post", "YES"}, {"postbody", "a=.*"}, {"postbodyiscaseinsen", "YES"},
                {"errors", "500, 503 x 504"}, {"comment", "kept"}, {"expiration", "EXPID.0"},
                {"cookie_mvc.1", "mvc.1"}, {"cookie_mvc.0", "mvc.0"}, {"selectedMVHdrCnt", "2"},
                {"selectedMVHdrList", "Accept,User-Agent,"}, {"sessioncachingCnt", "1"}, {"sessioncachingList", "g1,"},
                {"sessioncaching", "g1"}, {"cachewithg1", "YES"}, {"cachewithoutg1", "YES"}, {"usedefaultg1", "YES"},
                {"personalization", "YES"}});
    ExpectWhole(a, "edit");
    ASSERT_EQ(a.Message(), "") << a.body;
    const std::string pending = ReadFile(h.Pending());
    rules = Flat(GlobalRules(pending));
    std::vector<std::string> names;
    for (size_t at = rules.find("<CACHEABILITYRULE"); at != std::string::npos; at = rules.find("<CACHEABILITYRULE", at + 1)) {
        const size_t s = rules.find("NAME=\"", at);
        names.push_back(s < rules.find('>', at) ? rules.substr(s + 6, rules.find('"', s + 6) - s - 6) : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"top", "", "off &lt;b&gt;", "third edited", "created", "bottom"})) << rules;
    // HTTPS-only caching and links left as they are, which other screens
    // set, stay with the rule; what the form sent back as the rule had it
    // stays in the rule's words (no ENABLED, no ISCASEINSEN, no MIMEEXP),
    // and the changed settings follow the attributes the rule had.
    EXPECT_NE(rules.find("<CACHEABILITYRULE NAME=\"third edited\" CACHE=\"YES\" SSLONLY=\"YES\" COMMENT=\"kept\" "
                         "COMPRESS=\"NO\"><SELECTORS><URLEXP EXP=\"\\.css$\" TYPE=\"REGEX\" "
                         "MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS SIMPLEGET=\"YES\" "
                         "GETWITHQUERYSTRING=\"NO\" POST=\"YES\"/><POSTEXP EXP=\"a=.*\" ISCASEINSEN=\"YES\"/>"
                         "</SELECTORS>"
                         "<MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"Accept\"/><HTTPHEADER NAME=\"User-Agent\"/>"
                         "</MULTIVERSIONHEADERSRULE><HTTPERRORCACHINGRULE><HTTPCODE NUM=\"500\"/><HTTPCODE NUM=\"503\"/>"
                         "</HTTPERRORCACHINGRULE><EXPIRATIONREF EXPREF=\"EXPID.0\"/><MVCREF MVCREF=\"mvc.1\"/>"
                         "<MVCREF MVCREF=\"mvc.0\"/><SESSIONCACHINGREF SCREF=\"sc.1\"/><PERSONALIZEDPAGESRULE PARSEHREFS=\"NO\"/>"),
              std::string::npos)
        << rules;
    // The session caching policy the form asked for is made once.
    EXPECT_NE(Flat(pending).find("<SESSIONCACHINGRULE SESSIONNAME=\"g1\" NAME=\"sc.1\" CACHEWITH=\"YES\" "
                                 "CACHEWITHOUT=\"YES\" WITHOUTCANBEDERIVED=\"YES\"/>"),
              std::string::npos);
    EXPECT_EQ(CountOccurrences(pending, "<SESSIONCACHINGRULE "), 2u);

    // Parameters with a path prefix and POST; a leading zero in a code.
    a = submit({{"rulename", "params"}, {"site_id", "2"}, {"post", "YES"}, {"paramList", "a=1,b=,"}, {"errors", "0404"}});
    ExpectWhole(a, "params");
    ASSERT_EQ(a.Message(), "") << a.body;
    const std::string site = Flat(Between(ReadFile(h.Pending()), "<SITE NAME=\"b.example\"", "</SITE>"));
    EXPECT_NE(site.find("<URLEXP EXP=\"/new/\" TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\" ISCASEINSEN=\"NO\"/>"
                        "<REQUESTPARAMETER NAME=\"a\" VALUE=\"1\"/><REQUESTPARAMETER NAME=\"b\"/><HTTPMETHODS"),
              std::string::npos)
        << site;
    EXPECT_NE(site.find("<HTTPCODE NUM=\"404\"/>"), std::string::npos);

    // Refused submissions leave the pending file byte for byte.
    const std::string before = ReadFile(h.Pending());
    const struct {
        Fields changes;
        const char *message;
    } refused[] = {
        {{{"urlexptype", "REGEX"}, {"getQs", "YES"}, {"paramList", "a=1,"}},
         "Please remove any 'URL and POST Body Parameters'. 'URL and POST Body Parameters' may only be used with the "
         "'GET with query string' or 'POST' HTTP methods and either the 'File Extension' or 'Path Prefix' expression "
         "types."},
        {{{"paramList", "a=1,"}},
         "Please remove any 'URL and POST Body Parameters'. 'URL and POST Body Parameters' may only be used with the "
         "'GET with query string' or 'POST' HTTP methods and either the 'File Extension' or 'Path Prefix' expression "
         "types."},
        {{{"post", "YES"}, {"postbody", "x"}},
         "Please remove the 'POST Body Expression' value. The 'POST Body Expression' may only be used with the 'POST' "
         "Expression method and the 'Regular Expression' expression type. It is not used with the 'File Extension' or "
         "'Path Prefix' expression types. "},
        {{{"urlexptype", "REGEX"}, {"post", "YES"}, {"postbody", "(x"}},
         "The regular expression for the POST Body Expression is not valid."},
        {{{"get", "-"}}, "You must select at least one of the three 'HTTP Methods': 'GET', 'GET with query string', or 'POST'"},
        {{{"urlexp", "/a b/"}}, "The 'URL Expression' is malformed."},
        {{{"urlexptype", "REGEX"}, {"urlexp", "(x"}}, "The regular expression is not valid."},
        {{{"urlexp", "-"}}, "No URL expression in the query string"},
        {{{"mimeenabled", "YES"}, {"mimeexptype", "EQUALS"}}, "No mimetype expression in the query string"},
        {{{"cookie_mvc.0", "mvc.0"}, {"cookie_mvc.2", "mvc.2"}},
         "You cannot choose multiple cookie rules that are based on the same cookie"},
        {{{"cookie_x", "mvc.9"}}, "Could not find the cookie name referred to by selector"},
        {{{"selectedMVHdrCnt", "3"}, {"selectedMVHdrList", "Accept,"}}, "Invalid Multi-Version Header list"},
        {{{"selectedMVHdrCnt", "-1"}},
         "Please enter non-negative integer value smaller than 2147483648 for number of Multi-Version headers selected"},
        {{{"sessioncachingCnt", "2"}, {"sessioncachingList", "g3,"}, {"cachewithg3", "YES"}, {"cachewithoutg3", "NO"}},
         "Invalid Session Caching list"},
        {{{"sessioncachingCnt", "1"}, {"sessioncachingList", "g3,"}, {"cachewithg3", "NO"}, {"cachewithoutg3", "NO"}},
         "Session caching selection incomplete: either cache with or cache without has to be checked"},
        {{{"sessioncachingCnt", "1"}, {"sessioncachingList", "zz,"}}, "Session caching selection incomplete"},
        {{{"sessioncachingCnt", "1"}, {"sessioncachingList", "g,"}, {"cachewithg", "YES"}},
         "Could not find a session with the given name."},
        {{{"rulename", "created"}}, "This is a duplicate Cacheability rule!"},
        {{{"rule_id", "9"}, {"isnew", "N"}}, "Cannot locate selected rule in config file"},
        {{{"site_id", "9"}}, "Cannot locate selected site in config file"},
        // Site 1 has no rules section: only a new rule makes one.
        {{{"site_id", "1"}, {"isnew", "N"}, {"rule_id", "1"}}, "Cannot locate the CACHEABILITY section in the config file"},
        {{{"expiration", "EXPID.7"}}, nullptr},
    };
    for (const auto &r : refused) {
        const std::string form = Form(RuleForm(r.changes));
        a = Change(h, form);
        ExpectWhole(a, form);
        // No message: a value no form of these screens sends.
        if (r.message) EXPECT_EQ(a.Message(), r.message) << form;
        else EXPECT_NE(a.body.find("Internal Error"), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("<title>Marlpost Administration"), std::string::npos);
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << form;
    }
    // Rules that differ only in their names are no duplicates.
    ExpectWhole(submit({{"rulename", "created too"}}), "namesake");
    EXPECT_EQ(CountOccurrences(ReadFile(h.Pending()), "EXP=\"/new/\""), 3u);

    // A site written without a rules section gets one with its first rule.
    a = submit({{"rulename", "first of a"}, {"site_id", "1"}});
    ExpectWhole(a, "first site rule");
    EXPECT_EQ(a.Message(), "") << a.body;
    EXPECT_NE(Flat(ReadFile(h.Pending())).find("<SITE NAME=\"a.example\" PORT=\"80\"><CACHEABILITY>"
                                               "<CACHEABILITYRULE NAME=\"first of a\""),
              std::string::npos);
}

// A save writes the file's own text for what it did not change: on the
// sample site's rules, laid out by hand, a new rule goes in on a line of
// its own at its neighbours' indentation, and deleting it again, or
// moving it up and down again, gives back the file byte for byte.
TEST(MarlpostaCacheRules, SavesKeepTheFilesText)
{
    CgiHome h;
    const std::string site = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/sample/marlpost-site.xml");
    const size_t s = site.find("<GLOBALCACHINGRULES>"), e = site.find("</GLOBALCACHINGRULES>") + 21;
    std::string text = ReadFile(h.Live());
    text.replace(text.find("<GLOBALCACHINGRULES/>"), 21, site.substr(s, e - s));
    // A declaration in single quotes and a CRLF line stay as written.
    text.replace(0, text.find("?>") + 2, "<?xml version='1.0' encoding='UTF-8'?>");
    text.replace(text.find("\n", text.find("<GENERAL>")), 1, "\r\n");
    WriteFile(h.Live(), text);
    const auto pending = [&] { return ReadFile(h.Pending()); };

    Answer a = Change(h, Form(RuleForm({{"rulename", "news"}})));
    ExpectWhole(a, "create");
    ASSERT_EQ(a.Message(), "") << a.body;
    const auto [was, now] = Difference(text, pending());
    EXPECT_EQ(was, "") << "a new rule adds text and changes none";
    EXPECT_NE(now.find("<CACHEABILITYRULE NAME=\"news\" COMPRESS"), std::string::npos) << now;
    EXPECT_NE(pending().find("</CACHEABILITYRULE>\n        <CACHEABILITYRULE NAME=\"news\" COMPRESS=\"NO\" ENABLED=\"YES\" "
                             "CACHE=\"YES\" SSLONLY=\"NO\">\n          <SELECTORS>\n            <URLEXP EXP=\"/new/\""),
              std::string::npos)
        << pending();
    EXPECT_GE(CountOccurrences(GlobalRules(pending()), "<CACHEABILITYRULE "), 2u);

    // The new rule is the last of n: up and down again, then deleted.
    const std::string n = std::to_string(CountOccurrences(GlobalRules(pending()), "<CACHEABILITYRULE "));
    const std::string before = std::to_string(std::stoi(n) - 1);
    for (const std::string &query : {"ACTION=Move&site_id=0&above=Y&rule_id=" + n,
                                     "ACTION=Move&site_id=0&above=N&rule_id=" + before,
                                     "ACTION=Delete&site_id=0&rule_id=" + n}) {
        a = Change(h, "SCREEN_ID=CGA_CacheRules&" + query);
        ExpectWhole(a, query);
        EXPECT_EQ(a.Message(), "") << query;
    }
    EXPECT_TRUE(pending() == text) << pending();
}

TEST(MarlpostaCacheRules, MoveDeleteAndTheForms)
{
    CgiHome h;
    WriteFile(h.Live(), WithRules(ReadFile(h.Live())));
    const auto names = [&]() {
        const std::string rules = GlobalRules(FileExists(h.Pending()) ? ReadFile(h.Pending()) : ReadFile(h.Live()));
        std::string out;
        for (size_t at = rules.find("<CACHEABILITYRULE"); at != std::string::npos; at = rules.find("<CACHEABILITYRULE", at + 1)) {
            const size_t s = rules.find("NAME=\"", at);
            out += (out.empty() ? "" : "|") + (s < rules.find('>', at) ? rules.substr(s + 6, rules.find('"', s + 6) - s - 6) : std::string("-"));
        }
        return out;
    };
    const struct {
        const char *query, *message, *order;
    } steps[] = {
        {"ACTION=Move&site_id=0&rule_id=1&above=Y", "This is already the first rule.", "-|off &lt;b&gt;|third"},
        {"ACTION=Move&site_id=0&rule_id=3&above=N", "This is already the last rule.", "-|off &lt;b&gt;|third"},
        {"ACTION=Move&site_id=0&rule_id=4&above=N", "Cannot locate selected rule in config file", "-|off &lt;b&gt;|third"},
        {"ACTION=Move&site_id=0&rule_id=3&above=Y", "", "-|third|off &lt;b&gt;"},
        {"ACTION=Move&site_id=0&rule_id=1&above=N", "", "third|-|off &lt;b&gt;"},
        {"ACTION=Delete&site_id=0&rule_id=1", "", "-|off &lt;b&gt;"},
        {"ACTION=Delete&site_id=0&rule_id=3", "Cannot locate selected rule in config file", "-|off &lt;b&gt;"},
        {"ACTION=Delete&site_id=0", "No row is selected for deleting", "-|off &lt;b&gt;"},
    };
    for (const auto &s : steps) {
        const Answer a = Change(h, std::string("SCREEN_ID=CGA_CacheRules&") + s.query);
        ExpectWhole(a, s.query);
        EXPECT_EQ(a.Message(), s.message) << s.query;
        EXPECT_EQ(names(), s.order) << s.query;
    }
    // The deleted rule's session caching policy stays.
    EXPECT_NE(ReadFile(h.Pending()).find("<SESSIONCACHINGRULE NAME=\"sc.0\""), std::string::npos);

    // The forms: a new rule's defaults, an edited rule's values escaped.
    const Answer create = Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Create&site_id=2");
    ExpectWhole(create, "create form");
    for (const char *part : {"name=\"rulename\" value=\"new rule\"", "name=\"isnew\" value=\"Y\"",
                             "<option value=\"REGEX\" SELECTED>", "name=\"get\" value=\"YES\" CHECKED",
                             "<span id=\"sitelabel\">b.example:8080</span>",
                             "<b>Site-specific</b>:&nbsp;&nbsp;<br><b>Global</b>:&nbsp;&nbsp;jsessionid",
                             "name=\"sessioncaching\" value=\"g3\" >", "<option value=\"NONE\" SELECTED>",
                             "name=\"cookie_mvc.2\" value=\"mvc.2\" id=\"mvc.2\" >uid: no cache w/o cookie"})
        EXPECT_NE(create.body.find(part), std::string::npos) << part << "\n" << create.body;
    const Answer edit = Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Edit&site_id=0&rule_id=2");
    ExpectWhole(edit, "edit form");
    for (const char *part : {"name=\"rulename\" value=\"off &lt;b&gt;\"", "name=\"ruleenabled\" value=\"NO\" checked",
                             "<option value=\"FILEEXT\" selected>", "name=\"isnew\" value=\"N\"",
                             "name=\"rule_id\" value=\"2\""})
        EXPECT_NE(edit.body.find(part), std::string::npos) << part;
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Edit&site_id=0&rule_id=5").Message(), "Bad rule_id detected");
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Insert&site_id=0&rule_id=1").Message(),
              "No above or below in the query string");
}

// The done-when rows on the sample configuration, then the whole life of
// a policy: limits, edits, references, deletion.
TEST(MarlpostaCacheRules, ExpirationPolicies)
{
    CgiHome h;
    const auto policy = [&](const Fields &changes, const std::string &screen = "CGA.Site.CacheRules.Expiration_Create") {
        Fields f = {{"SCREEN_ID", screen}, {"ACTION", "Submit"}, {"expPolicy", "CACHE_ENTRY"}, {"afterEntryTime", "10"},
                    {"afterEntryTimeUnit", "minutes"}, {"afterExpiration", "remove"}, {"validityAfterExpiration", "10"}};
        for (const auto &[n, v] : changes) {
            bool found = false;
            for (auto &[fn, fv] : f)
                if (fn == n) fv = v, found = true;
            if (!found) f.emplace_back(n, v);
        }
        Fields out;
        for (const auto &p : f)
            if (p.second != "-") out.push_back(p);
        return Change(h, Form(out));
    };
    EXPECT_NE(Change(h, "SCREEN_ID=CGA.Site.Expiration.Defs_Show&ACTION=Show").body.find("no expiration policy defined"),
              std::string::npos);
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Edit+Selected...&selectedRule=0").Message(),
              "Currently, No Expiration Rule is defined.");
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Change+Rule+Association...&selectedRule=0").Message(),
              "Currently, there is no Expiration Rule.");
    Answer a = policy({});
    ExpectWhole(a, "create");
    ASSERT_EQ(a.Message(), "") << a.body;
    EXPECT_NE(Flat(ReadFile(h.Pending())).find("<EXPIRATION><EXPIRATIONRULE NAME=\"EXPID.0\" CLOCKSTART=\"CACHE_ENTRY\" "
                                               "EXPIRESECS=\"600\" MAXTIMEINCACHEAFTER=\"0\" VALIDITYAFTER=\"10\"/>"
                                               "</EXPIRATION>"),
              std::string::npos)
        << ReadFile(h.Pending());
    std::string before = ReadFile(h.Pending());
    const struct {
        Fields changes;
        const char *message;
    } refused[] = {
        {{}, "This expiration rule already exists!"},
        {{{"afterEntryTime", "600"}, {"afterEntryTimeUnit", "seconds"}}, "This expiration rule already exists!"},
        {{{"expPolicy", "-"}}, "You must make a choice in the 'Expire' section"},
        {{{"afterEntryTimeUnit", "-"}}, "You must pick a time unit for expiration time after cache entry"},
        {{{"afterEntryTime", "35791395"}},
         "Please enter a non-negative minutes value smaller than 35791395 for 'when to expire'"},
        {{{"afterEntryTime", "596524"}, {"afterEntryTimeUnit", "HOURS"}},
         "Please enter a non-negative hours value smaller than 596524 for 'when to expire'"},
        {{{"afterEntryTime", "24856"}, {"afterEntryTimeUnit", "days"}},
         "Please enter a non-negative days value smaller than 24856 for 'when to expire'"},
        {{{"afterEntryTimeUnit", "weeks"}}, "The unit is malformed."},
        {{{"afterEntryTime", "-1"}},
         "Please enter non-negative integer value smaller than 2147483648 for time after cache entry"},
        {{{"afterEntryTime", "2147483648"}, {"afterEntryTimeUnit", "seconds"}},
         "Please enter non-negative integer value smaller than 2147483648 for time after cache entry"},
        {{{"expPolicy", "DOC_CREATION"}, {"afterCreateTime", "ten"}},
         "Please enter non-negative integer value smaller than 2147483648 for time after object creation"},
        {{{"afterExpiration", "-"}}, "You must make a choice in the 'After Expiration' section"},
        {{{"afterExpiration", "refresh"}, {"maxTimeInCacheAfterExpiration", "5"}},
         "You must pick a time unit for maximum time in cache after expiration"},
    };
    for (const auto &r : refused) {
        a = policy(r.changes);
        ExpectWhole(a, r.message);
        EXPECT_EQ(a.Message(), r.message);
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << r.message;
    }
    // The largest count of minutes, "NONE" whatever the fields hold, and
    // a postponed refresh.
    ASSERT_EQ(policy({{"afterEntryTime", "35791394"}}).Message(), "");
    ASSERT_EQ(policy({{"expPolicy", "NONE"}, {"afterEntryTime", "junk"}}).Message(), "");
    ASSERT_EQ(policy({{"expPolicy", "DOC_CREATION"}, {"afterCreateTime", "2"}, {"afterCreateTimeUnit", "days"},
                      {"afterExpiration", "REFRESH"}, {"maxTimeInCacheAfterExpiration", "30"}, {"delayTimeUnit", "seconds"},
                      {"validityAfterExpiration", "0"}})
                  .Message(),
              "");
    const std::string flat = Flat(ReadFile(h.Pending()));
    for (const char *p : {"NAME=\"EXPID.1\" CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=\"2147483640\"",
                          "NAME=\"EXPID.2\" CLOCKSTART=\"NONE\" EXPIRESECS=\"0\"",
                          "NAME=\"EXPID.3\" CLOCKSTART=\"DOC_CREATION\" EXPIRESECS=\"172800\" MAXTIMEINCACHEAFTER=\"30\" "
                          "VALIDITYAFTER=\"0\""})
        EXPECT_NE(flat.find(p), std::string::npos) << p << "\n" << flat;
    // Two texts for one policy: the association screen reads the validity.
    const Answer overview = Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Show");
    EXPECT_NE(overview.body.find("<td>postponed refresh</td><td>30 seconds</td>"), std::string::npos);
    EXPECT_NE(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Change+Rule+Association...&selectedRule=3")
                  .body.find("remove immediately after expiration."),
              std::string::npos);

    // Edit: unchanged is accepted, into a copy of another is refused; the
    // form shows the stored seconds.
    const Answer form = Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Edit+Selected...&selectedRule=0");
    ExpectWhole(form, "edit form");
    EXPECT_NE(form.body.find("value=\"CACHE_ENTRY\" checked> after</label> <input type=\"text\" name=\"afterEntryTime\" "
                             "value=\"600\""),
              std::string::npos)
        << form.body;
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Edit+Selected...").Message(), "You must select a rule");
    ASSERT_EQ(policy({{"selectedRule", "0"}}, "CGA.Site.CacheRules.Expiration_Edit").Message(), "");
    before = ReadFile(h.Pending());
    EXPECT_EQ(policy({{"selectedRule", "0"}, {"expPolicy", "NONE"}}, "CGA.Site.CacheRules.Expiration_Edit").Message(),
              "This expiration rule already exists!");
    EXPECT_TRUE(ReadFile(h.Pending()) == before);

    // A rule that uses policy 0: its reference goes before the cookie
    // reference; deleting the policy is refused until it is removed.
    std::string text = ReadFile(h.Pending());
    const std::string rule = "<CACHEABILITY><CACHEABILITYRULE CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/\" "
                             "TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS/></SELECTORS><MVCREF MVCREF=\"mvc.0\"/>"
                             "</CACHEABILITYRULE></CACHEABILITY>";
    text.insert(text.find("</GLOBALCACHINGRULES>"), "<MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc.0\" "
                                                    "COOKIE_NAME=\"u\" CACHE_WITHOUT=\"NO\"/></MULTIVERSIONCOOKIES>" + rule);
    WriteFile(h.Pending(), text);
    const std::string assoc = "SCREEN_ID=CGA.Site.CacheRules.Expiration.URLAssociation&";
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=EXPID.1&noAssocList=0").Message(), "");
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=EXPID.0&noAssocList=0").Message(), "");
    std::string r = Flat(GlobalRules(ReadFile(h.Pending())));
    EXPECT_NE(r.find("</SELECTORS><EXPIRATIONREF EXPREF=\"EXPID.0\"/><MVCREF MVCREF=\"mvc.0\"/>"), std::string::npos) << r;
    EXPECT_EQ(CountOccurrences(r, "<EXPIRATIONREF"), 1u);
    before = ReadFile(h.Pending());
    const struct {
        const char *query, *message;
    } guarded[] = {
        {"SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Delete+Selected...&selectedRule=0",
         "This Expiration Rule is referenced in one or more Cacheability Rules. You must remove those references before "
         "being able to delete this Expiration Rule."},
        {"SCREEN_ID=CGA.Site.CacheRules.Expiration.URLAssociation&ACTION=Make+Association&selectedRuleID=EXPID.0",
         "You need to select at least one URL expression to make association"},
        {"SCREEN_ID=CGA.Site.CacheRules.Expiration.URLAssociation&ACTION=Remove+Association&selectedRuleID=EXPID.0",
         "You need to select at least one URL expression to remove association from"},
        {"SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Delete+Selected...", "You must select a rule"},
    };
    for (const auto &g : guarded) {
        EXPECT_EQ(Change(h, g.query).Message(), g.message) << g.query;
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << g.query;
    }
    // A policy name that no policy has, or a rule past the end: nothing.
    for (const char *q : {"ACTION=Make+Association&selectedRuleID=EXPID.9&noAssocList=0",
                          "ACTION=Make+Association&selectedRuleID=EXPID.1&noAssocList=1",
                          "ACTION=Make+Association&selectedRuleID=EXPID.1&noAssocList=-1"}) {
        const Answer bad = Change(h, assoc + q);
        ExpectWhole(bad, q);
        EXPECT_NE(bad.body.find("Internal Error"), std::string::npos) << bad.body;
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << q;
    }
    ASSERT_EQ(Change(h, assoc + "ACTION=Remove+Association&selectedRuleID=EXPID.0&assocList=0").Message(), "");
    EXPECT_EQ(ReadFile(h.Pending()).find("<EXPIRATIONREF"), std::string::npos);
    ASSERT_EQ(Change(h, "SCREEN_ID=CGA.Site.CacheRules.Expiration&ACTION=Delete+Selected...&selectedRule=0").Message(), "");
    EXPECT_EQ(ReadFile(h.Pending()).find("NAME=\"EXPID.0\""), std::string::npos);
    // The freed name is given again.
    ASSERT_EQ(policy({{"afterEntryTime", "1"}}).Message(), "");
    EXPECT_NE(ReadFile(h.Pending()).find("NAME=\"EXPID.0\" CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=\"60\""), std::string::npos);
}

TEST(MarlpostaCacheRules, CookieDefinitionsAndTheirAssociation)
{
    CgiHome h;
    std::string text = ReadFile(h.Live());
    text.replace(text.find("<GLOBALCACHINGRULES/>"), 21,
                 "<GLOBALCACHINGRULES><CACHEABILITY><CACHEABILITYRULE NAME=\"r1\" CACHE=\"YES\"><SELECTORS><URLEXP "
                 "EXP=\"/\" TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS/></SELECTORS><PERSONALIZEDPAGESRULE/>"
                 "</CACHEABILITYRULE></CACHEABILITY></GLOBALCACHINGRULES>");
    text.insert(text.find("<ALL_OTHER_SITES/>"),
                "<SITE NAME=\"s.example\" PORT=\"80\"><CACHEABILITY><CACHEABILITYRULE NAME=\"site\" CACHE=\"YES\">"
                "<SELECTORS><URLEXP EXP=\"/s/\" TYPE=\"PREFIX\" MATCHALL_OVERRIDE=\"NO\"/><HTTPMETHODS/></SELECTORS>"
                "</CACHEABILITYRULE></CACHEABILITY></SITE>");
    WriteFile(h.Live(), text);
    EXPECT_NE(Change(h, "SCREEN_ID=CGA.Site.Cookie.Defs_Show&ACTION=Show").body.find("There are currently no rules for cookie definitions."),
              std::string::npos);
    const std::string submit = "SCREEN_ID=CGA.Site.CacheRules.MVCookies_Edit&ACTION=Submit&";
    ASSERT_EQ(Change(h, submit + "row_number=0&cookieName=uid&donotContain=YES").Message(), "");
    EXPECT_NE(Flat(ReadFile(h.Pending())).find("<MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc.0\" "
                                               "COOKIE_NAME=\"uid\" CACHE_WITHOUT=\"YES\"/></MULTIVERSIONCOOKIES>"
                                               "<CACHEABILITY>"),
              std::string::npos)
        << ReadFile(h.Pending());
    ASSERT_EQ(Change(h, submit + "row_number=0&cookieName=uid&donotContain=NO").Message(), "");
    ASSERT_EQ(Change(h, submit + "row_number=0&cookieName=lang&donotContain=NO").Message(), "");
    EXPECT_NE(ReadFile(h.Pending()).find("NAME=\"mvc.2\" COOKIE_NAME=\"lang\""), std::string::npos);
    const Answer list = Change(h, "SCREEN_ID=CGA.Site.Cookie.Defs_Show&ACTION=Show");
    ExpectWhole(list, "list");
    EXPECT_NE(list.body.find("value=\"3\" id=\"cookie3\"></td><td><label for=\"cookie3\">lang</label></td><td>NO</td>"),
              std::string::npos)
        << list.body;

    // Rule indexes count site and global rules of the document from 0:
    // the site's rule comes after the global one.
    const std::string assoc = "SCREEN_ID=CGA.Site.CacheRules.MVCookies.URLAssociation_Show&";
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=mvc.1&noAssocList=0&noAssocList=1").Message(), "");
    const Answer screen = Change(h, "SCREEN_ID=CGA.Site.CacheRules.MVCookies_Show&ACTION=Change+Rule+Association...&row_number=1");
    ExpectWhole(screen, "screen");
    EXPECT_NE(screen.body.find("Mutltiple objects with the same selectors by cookie uid and also cache without this cookie"),
              std::string::npos);
    EXPECT_NE(screen.body.find("<option value=\"0\">GLOBAL, r1 (with another rule of the same cookie)</option>"),
              std::string::npos)
        << screen.body;
    EXPECT_NE(screen.body.find("<option value=\"1\">s.example:80, site (with another rule of the same cookie)</option>"),
              std::string::npos);
    // Definition A of the cookie replaces B's reference; twice leaves one.
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=mvc.0&noAssocList=0").Message(), "");
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=mvc.0&noAssocList=0").Message(), "");
    ASSERT_EQ(Change(h, assoc + "ACTION=Make+Association&selectedRuleID=mvc.2&noAssocList=0").Message(), "");
    std::string r = Flat(GlobalRules(ReadFile(h.Pending())));
    EXPECT_NE(r.find("</SELECTORS><MVCREF MVCREF=\"mvc.0\"/><MVCREF MVCREF=\"mvc.2\"/><PERSONALIZEDPAGESRULE"),
              std::string::npos)
        << r;
    // Editing definition 2 changes only its cookie and flag.
    ASSERT_EQ(Change(h, submit + "row_number=2&cookieName=user&donotContain=YES").Message(), "");
    EXPECT_NE(ReadFile(h.Pending()).find("NAME=\"mvc.1\" COOKIE_NAME=\"user\" CACHE_WITHOUT=\"YES\""), std::string::npos);

    std::string before = ReadFile(h.Pending());
    const std::string del = "SCREEN_ID=CGA.Site.CacheRules.MVCookies_Show&ACTION=Delete+Selected...&";
    const struct {
        const char *query, *message;
    } refused[] = {
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Show&ACTION=Delete+Selected...&row_number=2",
         "This Cookie Definition is referenced in one or more Cacheability Rules. You must remove those references "
         "before being able to delete this Cookie Definition."},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Show&ACTION=Delete+Selected...&row_number=4", "Cookie rule ID is invalid."},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Show&ACTION=Delete+Selected...", "No cookie definition is selected."},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Edit&ACTION=Submit&row_number=0&cookieName=x",
         "Please select YES/NO for caching responses without this cookie"},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Edit&ACTION=Submit&row_number=0&donotContain=NO",
         "No cookie name in the query string"},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Edit&ACTION=Submit&row_number=9&cookieName=x&donotContain=NO",
         "Problem in Modifying section"},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies_Edit&ACTION=Submit&row_number=0&cookieName=x&donotContain=MAYBE",
         "The value of the setting CACHE_WITHOUT of MULTIVERSIONCOOKIESRULE does not match the pattern "
         "[Yy][Ee][Ss]|[Nn][Oo] that the configuration requires; nothing was changed."},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies.URLAssociation_Show&ACTION=Make+Association&selectedRuleID=mvc.0&"
         "noAssocList=2",
         "Illegal rule ID"},
        {"SCREEN_ID=CGA.Site.CacheRules.MVCookies.URLAssociation_Show&ACTION=Make+Association&selectedRuleID=mvc.0",
         "You need to select at least one URL expression to make association"},
    };
    for (const auto &f : refused) {
        EXPECT_EQ(Change(h, f.query).Message(), f.message) << f.query;
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << f.query;
    }
    // After the association goes the deletion passes; the last definition
    // takes its element with it.
    ASSERT_EQ(Change(h, assoc + "ACTION=Remove+Association&selectedRuleID=mvc.0&assocList=0").Message(), "");
    ASSERT_EQ(Change(h, assoc + "ACTION=Remove+Association&selectedRuleID=mvc.1&assocList=1").Message(), "");
    ASSERT_EQ(Change(h, assoc + "ACTION=Remove+Association&selectedRuleID=mvc.2&assocList=0").Message(), "");
    EXPECT_EQ(ReadFile(h.Pending()).find("<MVCREF"), std::string::npos);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Change(h, del + "row_number=1").Message(), "") << i;
    EXPECT_EQ(ReadFile(h.Pending()).find("MULTIVERSIONCOOKIES"), std::string::npos);
    EXPECT_EQ(Change(h, del + "row_number=1").Message(), "Currently, No cookie rule is defined.");
}

TEST(MarlpostaCacheRules, SessionDefinitions)
{
    CgiHome h;
    std::string text = WithRules(ReadFile(h.Live()));
    // A binding that names a global definition.
    text.replace(text.find("<SESSIONCACHINGRULE NAME=\"sc.0\""), 0, "<ORIGINSERVERBINDING SESSIONNAME=\"g2\"/>");
    WriteFile(h.Live(), text);
    const Answer page = Change(h, "SCREEN_ID=CGA.Site.Session.Defs_Show&ACTION=Show&site_id=2");
    ExpectWhole(page, "page");
    // Site rows 0 and 1, then global rows 2 to 4.
    for (const char *row : {"value=\"0\" id=\"session0\"></td><td><label for=\"session0\">s1</label></td><td>S1</td>",
                            "value=\"1\" id=\"session1\"></td><td><label for=\"session1\">s2</label></td><td>&nbsp;</td>"
                            "<td>s2</td>",
                            "value=\"4\" id=\"session4\"></td><td><label for=\"session4\">g3</label></td><td>G3</td>"
                            "<td>&nbsp;</td><td>none</td>"})
        EXPECT_NE(page.body.find(row), std::string::npos) << row << "\n" << page.body;
    EXPECT_NE(Change(h, "SCREEN_ID=CGA.Site.Session.Defs_Show&ACTION=Show&site_id=0")
                  .body.find("value=\"0\" id=\"session0\"></td><td><label for=\"session0\">g1"),
              std::string::npos);
    const Answer edit = Change(h, "SCREEN_ID=CGA.Site.Session.Defs&ACTION=Edit+Selected...&site_id=2&row_number=3");
    ExpectWhole(edit, "edit");
    EXPECT_NE(edit.body.find("<span id=\"sitelabel\">All Sites</span>"), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("name=\"name\" value=\"g2\""), std::string::npos);
    const Answer none = Change(h, "SCREEN_ID=CGA.Site.Session.Defs&ACTION=Edit+Selected...&site_id=2");
    ExpectWhole(none, "no row");
    EXPECT_EQ(none.Message(), "You must select a rule");
    EXPECT_EQ(CountOccurrences(none.body, "<html>"), 1u) << "one page only";
    const Answer add = Change(h, "SCREEN_ID=CGA.Site.Session.Defs&ACTION=Add...&site_id=0");
    EXPECT_NE(add.body.find("value=\"NO\" checked> All Sites"), std::string::npos);
    EXPECT_NE(add.body.find("<!-- <label>"), std::string::npos);

    const std::string create = "SCREEN_ID=CGA.Site.Session.Create&ACTION=Submit&row_number=&defaultvalue=&comment=";
    ASSERT_EQ(Change(h, create + "&site_id=0&thisSiteOnly=NO&name=g4&cookiename=a+b&urlparameter=p4").Message(), "");
    std::string flat = Flat(ReadFile(h.Pending()));
    EXPECT_NE(flat.find("<SESSIONDEF NAME=\"g3\" COOKIENAME=\"G3\" DEFAULTVALUE=\"none\"/><SESSIONDEF NAME=\"g4\" "
                        "URLPARAM=\"p4\"/><ORIGINSERVERBINDING"),
              std::string::npos)
        << flat;
    ASSERT_EQ(Change(h, create + "&site_id=1&thisSiteOnly=NO&name=s1&cookiename=c&urlparameter=").Message(), "")
        << "a name of another list is no duplicate";
    std::string before = ReadFile(h.Pending());
    const std::string editSubmit = "SCREEN_ID=CGA.Site.Session.Defs_Edit&ACTION=Submit&site_id=2&defaultvalue=&comment=";
    const struct {
        std::string query;
        const char *message;
    } refused[] = {
        {create + "&site_id=0&thisSiteOnly=NO&name=g1&cookiename=c&urlparameter=",
         "The session name you provided already exists. Please select a different name."},
        {create + "&site_id=0&thisSiteOnly=NO&name=n&cookiename=a+b&urlparameter=",
         "Please enter a valid string for at least one of the following input fields: Cookie Name or URL or POST Body "
         "Parameter."},
        {create + "&site_id=9&thisSiteOnly=YES&name=n&cookiename=c&urlparameter=", "Missing required SESSIONS element"},
        {"SCREEN_ID=CGA.Site.Session.Create&ACTION=Submit&site_id=0&name=n&cookiename=c&urlparameter=",
         "No row_number in the query string"},
        {editSubmit + "&row_number=2&name=g2&cookiename=c", "No urlparameter in the query string "},
        {editSubmit + "&row_number=0&name=s2&cookiename=c&urlparameter=",
         "The session name you provided already exists. Please select a different session name."},
        {editSubmit + "&name=x&cookiename=c&urlparameter=", "You must select a rule"},
        {"SCREEN_ID=CGA.Site.Session.Defs&ACTION=Delete+Selected...&site_id=2&row_number=3",
         "This Session Definition is referenced in one or more Session Bindings. You must use a different session for "
         "those bindings before being able to delete this Session Definition."},
        {"SCREEN_ID=CGA.Site.Session.Defs&ACTION=Delete+Selected...&site_id=0&row_number=2",
         "This Session Definition is referenced in one or more Session Caching Policies. You must delete those policies "
         "before being able to delete this Session Definition."},
        {"SCREEN_ID=CGA.Site.Session.Defs&ACTION=Delete+Selected...&site_id=2&row_number=9",
         "Cannot locate selected session in config file"},
    };
    for (const auto &r : refused) {
        const Answer a = Change(h, r.query);
        ExpectWhole(a, r.query);
        EXPECT_EQ(a.Message(), r.message) << r.query;
        EXPECT_TRUE(ReadFile(h.Pending()) == before) << r.query;
    }
    // Editing to its own name is accepted; clearing the default removes it.
    ASSERT_EQ(Change(h, editSubmit + "&row_number=4&name=g3&cookiename=G3&urlparameter=").Message(), "");
    flat = Flat(ReadFile(h.Pending()));
    EXPECT_NE(flat.find("<SESSIONDEF NAME=\"g3\" COOKIENAME=\"G3\"/>"), std::string::npos) << flat;
    // A rename carries the new name to the binding and the policy.
    ASSERT_EQ(Change(h, editSubmit + "&row_number=3&name=g2b&cookiename=&urlparameter=g2").Message(), "");
    ASSERT_EQ(Change(h, "SCREEN_ID=CGA.Site.Session.Defs_Edit&ACTION=Submit&site_id=2&defaultvalue=&row_number=4&name=g3b&"
                        "cookiename=G3&urlparameter=&comment=note")
                  .Message(),
              "");
    flat = Flat(ReadFile(h.Pending()));
    EXPECT_NE(flat.find("<ORIGINSERVERBINDING SESSIONNAME=\"g2b\""), std::string::npos) << flat;
    EXPECT_NE(flat.find("SESSIONNAME=\"g3b\""), std::string::npos);
    EXPECT_NE(flat.find("<SESSIONDEF NAME=\"g3b\" COOKIENAME=\"G3\" COMMENT=\"note\"/>"), std::string::npos);
    EXPECT_EQ(flat.find("\"g3\""), std::string::npos);
    // An unreferenced definition goes.
    ASSERT_EQ(Change(h, "SCREEN_ID=CGA.Site.Session.Defs&ACTION=Delete+Selected...&site_id=2&row_number=1").Message(), "");
    EXPECT_EQ(ReadFile(h.Pending()).find("NAME=\"s2\""), std::string::npos);
}

// The real cache server after traffic made with curl: the list asks it and
// reads a reply that belongs to the live file.
TEST(MarlpostaCacheRules, TheRunningCacheServersCountsAreListed)
{
    ScriptedOrigin origin;
    origin.SetHandler([](const OriginRequest &r) {
        OriginResponse a;
        a.body = "page " + r.target;
        a.Header("Cache-Control", "max-age=600");
        a.Header("Content-Type", "text/html");
        return a;
    });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/a/", .expireSecs = 600}, {.exp = "/b/", .cache = false}};
    // The administrator's password "op-pass-7", as its SHA-1 is kept.
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    // The interface's live file is the configuration the server runs.
    CgiHome h(s.Home());
    WriteFile(h.Live(), ReadFile(s.ConfigPath()));
    const std::string base = "http://127.0.0.1:" + std::to_string(s.ClientPort());
    for (const char *target : {"/a/1", "/a/1", "/a/1", "/b/1", "/b/1"}) {
        const ProcResult r = RunProcess({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                                         "-H", "Host: www.a.com:" + std::to_string(s.ClientPort()), base + target},
                                        {}, 90000);
        ASSERT_EQ(r.out, "200") << target << r.err;
    }
    const Answer a = Change(h, "SCREEN_ID=CGA_CacheRules&ACTION=Show&site_id=1",
                            {"HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc="});
    ExpectWhole(a, "list");
    EXPECT_NE(a.body.find("<td class=\"name\">rule2</td>"), std::string::npos) << a.body.substr(0, 4000);
    // Each rule's counts as the server kept them (matched, from the cache,
    // from the origin): the first /a/1 went to the origin and was stored by
    // rule 1, the next two were hits; rule 2 keeps /b/1 out of the cache.
    EXPECT_EQ(Counts(a.body, "globallist", 1), "3/2/1");
    EXPECT_EQ(Counts(a.body, "globallist", 2), "2/0/2");
    // The counts the list reads belong to the configuration the server
    // runs: the checksum it reports is the live file's.
    const std::string query = "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM "
                              "\"http://www.tavrin.com/marlpost/90200/mqstats.dtd\"><MQSTATS DTD_VERSION=\"1.0\">"
                              "<GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"RUNNING_CHECKSUM\"/></GROUP></MQSTATS>";
    const ProcResult r = RunProcess({"/usr/bin/curl", "-s", "--max-time", "60", "-u", "administrator:op-pass-7", "--data-binary",
                                     query, "http://127.0.0.1:" + std::to_string(s.StatisticsPort()) + "/global_stats"},
                                    {}, 90000);
    EXPECT_NE(r.out.find("NAME=\"RUNNING_CHECKSUM\" VALUE=\"" + std::to_string(FileChecksum(h.Live())) + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(origin.RequestCount(), 3u);
    EXPECT_EQ(s.Stop(), 0);
}
