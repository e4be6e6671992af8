// The request-filter screens as the server's CGI child runs them: the
// pages with their dynamic marker, the edits of filter attributes, rules,
// clearing and copying as they reach the pending file, and refused edits
// that leave it byte for byte.  No cache server runs here, so every page
// shows its statistics as "n/a".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_home.h"
#include "proc.h"

namespace {
// Runs the request-filter screens through CGI requests and checks both the returned page and the
// pending configuration file. Each test builds its own Home, whose live file gets two extra sites
// before the first request. Show sends a plain request, while Change adds the kOwnPage variable,
// the form in which CGI passes a request header. Pending and FiltersOf then cut one site's filters
// out of the file for comparison with literal XML. Within a test the requests build on each other
// through the pending file, so their order and the rule numbers they use must be kept together.
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";
const char kMarker[] = "<img src=\"/icons/dynamic.gif\" align=top alt=\"dynamic attribute\">";
const char kFootnote[] = "Indicates dynamic configuration that does not require a server restart if changed";

// Site 1 configures nothing; site 2 only its client-IP filter, with one
// rule.
const char kSites[] =
    "<SITE NAME=\"a.example\" PORT=\"80\"><COMPRESSION/></SITE>\n"
    "    <SITE NAME=\"b.example\" PORT=\"81\" URL=\"/b\"><REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP>"
    "<RF_COMMON_TYPE AUDITLEVEL=\"BOTH\" ENABLED=\"YES\" DENYACTION=\"404 FILE NOT FOUND\"/>"
    "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><IP ADDR=\"192.0.2.7\"/>"
    "</RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/></REQUEST_FILTER_CLIENTIP>"
    "</REQUEST_FILTERS></SITE>\n    ";

struct Home {
    CgiHome h;
    Home()
    {
        std::string t = ReadFile(h.Live());
        // The sample configuration must hold this tag in its self-closed form: otherwise find
        // gives npos and insert throws. The tests address the added sites as 1 and 2, which holds
        // while no other SITE element stands ahead of this place.
        t.insert(t.find("<ALL_OTHER_SITES/>"), kSites);
        WriteFile(h.Live(), t);
    }
    Answer Show(const std::string &query) { return h.Get(query); }
    Answer Change(const std::string &query) { return h.Get(query, {kOwnPage}); }
    // A missing file and an empty one both read as "", so comparing with "" shows that nothing was
    // written.
    std::string Pending() { return FileExists(h.Pending()) ? ReadFile(h.Pending()) : ""; }
};

// The text with the white space between tags taken out.
std::string Squeezed(const std::string &t)
{
    // Only white space straight after a '>' is dropped, so "<A/>\n  <B/>" becomes "<A/><B/>" while
    // the spaces between attributes stay. This lets the tests compare elements as one string,
    // whatever the indentation of the written file.
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        out += t[i];
        if (t[i] == '>')
            while (i + 1 < t.size() && (t[i + 1] == ' ' || t[i + 1] == '\n' || t[i + 1] == '\r' || t[i + 1] == '\t'))
                ++i;
    }
    return out;
}
// The REQUEST_FILTERS element of the n-th site of a file ("" when none).
std::string FiltersOf(const std::string &file, int site)
{
    const std::string t = Squeezed(file);
    size_t s = 0;
    // Sites are counted from 1, by one search per step. The space that ends the searched text
    // keeps out elements whose names merely begin with SITE.
    for (int i = 0; i < site; ++i) s = t.find("<SITE ", s + 1);
    if (s == std::string::npos) return "";
    const size_t end = t.find("</SITE>", s);
    // The final S matters: without it the search would also stop at single filters such as
    // REQUEST_FILTER_URL.
    const size_t a = t.find("<REQUEST_FILTERS", s);
    // The search runs on past the end of the site, so a hit behind its closing tag belongs to a
    // later one. With the sites above, asking for site 1 finds the element of site 2, which lies
    // beyond end, and the answer is "".
    if (a == std::string::npos || a > end) return "";
    const size_t b = t.find("</REQUEST_FILTERS>", a);
    // 18 is the length of the closing tag, which is included in the result. With no closing tag
    // the element is taken as self-closed and just its one tag is returned, so an empty element
    // can be told from an absent one.
    return b == std::string::npos ? t.substr(a, t.find('>', a) + 1 - a) : t.substr(a, b + 18 - a);
}
}  // namespace

TEST(MarlpostaReqFilters, PagesCarryTheDynamicMarker)
{
    Home home;
    const Answer summary = home.Show("SCREEN_ID=CGA.ReqFilters&ACTION=Show&site_id=2");
    ExpectWhole(summary, "summary");
    EXPECT_EQ(summary.Message(), "");
    EXPECT_GE(CountOccurrences(summary.body, kMarker), 2u);
    EXPECT_NE(summary.body.find(kFootnote), std::string::npos);
    // Six rows beside the privileged-IP line, the configured client-IP
    // filter with its two rules, statistics "n/a" without a cache server.
    EXPECT_EQ(CountOccurrences(summary.body, "class=\"filter\""), 6u) << summary.body;
    EXPECT_NE(summary.body.find("Client&nbsp;IP</a>*</td><td class=\"total\">2</td><td class=\"disabled\">0</td>"
                                "<td class=\"deny\">1</td>"),
              std::string::npos)
        << summary.body;
    EXPECT_NE(summary.body.find("URL</a><font"), std::string::npos) << "the URL row has no star";
    EXPECT_NE(summary.body.find("<td class=\"matched\">n/a<!-- 0 --></td>"), std::string::npos);
    EXPECT_NE(summary.body.find("<span id=\"privileged\"><font color='#FF0000' size='-1'>(disabled)</font>"),
              std::string::npos);

    // Site 0 is the entry for all other sites, which the edit page below titles "Undefined Sites".
    // It configures no filter here, so all seven pages have to come up from defaults, without a
    // message.
    for (int d = 1; d <= 7; ++d) {
        const Answer one = home.Show("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=0&filtertype=" +
                                     std::to_string(d));
        ExpectWhole(one, "filter " + std::to_string(d));
        EXPECT_EQ(one.Message(), "") << d;
        EXPECT_GE(CountOccurrences(one.body, kMarker), 2u) << d;
        EXPECT_NE(one.body.find(kFootnote), std::string::npos) << d;
        EXPECT_NE(one.body.find("name=\"filtertype\" value=\"" + std::to_string(d) + "\""), std::string::npos);
    }
    // Site 1 has no format filter in its configuration, yet its page lists the four rules as
    // defaults.
    const Answer format = home.Show("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=1&filtertype=7");
    EXPECT_EQ(CountOccurrences(format.body, "name=\"rule_id\""), 4u);
    EXPECT_NE(format.body.find("<td>Valid Unicode</td>"), std::string::npos) << format.body;
    // The delete button is still in the page text but inside an HTML comment, so the opening of
    // that comment has to be part of the searched text.
    EXPECT_NE(format.body.find("<!-- <input type=\"button\" id=\"delete_rule\""), std::string::npos)
        << "the format filter's four rules are fixed";
    const Answer url = home.Show("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=1&filtertype=5");
    EXPECT_NE(url.body.find("<td><i><b>Catch All Rule</b></i></td>"), std::string::npos) << url.body;
    EXPECT_NE(url.body.find("id=\"show_learned\""), std::string::npos);

    // One value above the range 1 to 7, one that is no number and one below the range. 0 is a
    // valid site_id but not a valid filter type.
    for (const char *bad : {"8", "abc", "0"}) {
        const Answer a = home.Show(std::string("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=1&filtertype=") + bad);
        ExpectWhole(a, bad);
        EXPECT_EQ(a.Message(), "Unknown filter type") << bad;
        EXPECT_EQ(CountOccurrences(a.body, "<html"), 1u) << "one request, one page";
    }
    const Answer edit = home.Show("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=AttrsEdit&site_id=0&filtertype=1");
    EXPECT_NE(edit.body.find("<i>Undefined Sites</i>"), std::string::npos);
    EXPECT_NE(edit.body.find("<option value='1' selected>Allow</option>\n<option value='4' >None</option>"),
              std::string::npos)
        << edit.body;
    EXPECT_EQ(home.Pending(), "") << "pages write nothing";
}

// The steps share one pending file: the attributes are set, refused edits are held against that
// state, the site is cleared, and the copies then start from a site without filters.
TEST(MarlpostaReqFilters, AttributesClearAndCopy)
{
    Home home;
    const std::string q = "SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=AttrsSubmit&site_id=1&filtertype=";
    // An empty auditlevel is accepted and written as NONE, whereas a form without the field is
    // refused further down. denyaction=0 is likewise a real choice, written as "200 WITH APOLOGY".
    ExpectWhole(home.Change(q + "2&enabled=1&auditlevel=&denyaction=0"), "attrs");
    const std::string first = home.Pending();
    EXPECT_EQ(FiltersOf(first, 1),
              "<REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE AUDITLEVEL=\"NONE\" ENABLED=\"YES\" "
              "DENYACTION=\"200 WITH APOLOGY\"/><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/>"
              "</REQUEST_FILTER_CLIENTIP></REQUEST_FILTERS>")
        << first;
    // Both searches take the first hit in the file, which is in site 1 because site 2 follows it.
    // The new element must go in front of the existing child, not after it.
    EXPECT_LT(Squeezed(first).find("<REQUEST_FILTERS>"), Squeezed(first).find("<COMPRESSION/>"));

    // Each query starts with the bare filter type because q ends in "filtertype=". The value "2x"
    // checks that a number with trailing text is refused rather than read as 2.
    const struct {
        const char *query;
        const char *message;
    } refused[] = {
        {"2&enabled=1&auditlevel=5&denyaction=2", "Illegal input value for auditlevel field"},
        {"2&enabled=1&auditlevel=2&denyaction=6", "Illegal input value for denyaction field"},
        {"2&enabled=1&auditlevel=2x&denyaction=2", "Illegal input value for auditlevel field"},
        {"2&enabled=3&auditlevel=2&denyaction=2", "Illegal input value for enabled field"},
        {"2&enabled=1&denyaction=2", "Missing 'auditlevel' form field"},
        {"9&enabled=1&auditlevel=2&denyaction=2", "Unknown filter type"},
    };
    for (const auto &r : refused) {
        const Answer a = home.Change(q + r.query);
        ExpectWhole(a, r.query);
        EXPECT_EQ(a.Message(), r.message) << r.query;
        // Comparing inside EXPECT_TRUE keeps a failure message down to the query instead of
        // printing two whole configuration files.
        EXPECT_TRUE(home.Pending() == first) << r.query;
    }
    const Answer other = home.Change("SCREEN_ID=CGA.ReqFilters&ACTION=Clear&site_id=5");
    EXPECT_EQ(other.Message(), "Cannot locate selected site in config file");
    EXPECT_TRUE(home.Pending() == first);

    // Clearing every filter of the site reads back as defaults.
    ExpectWhole(home.Change("SCREEN_ID=CGA.ReqFilters&ACTION=Clear&site_id=1"), "clear");
    // An empty result means the element itself is gone; a leftover self-closed REQUEST_FILTERS tag
    // would be returned as text and fail here.
    EXPECT_EQ(FiltersOf(home.Pending(), 1), "");

    // A copy of all filters from a site with only the client-IP filter
    // gives the target all seven, the others as their defaults.
    const Answer copy = home.Change("SCREEN_ID=CGA.ReqFilters.Copy&ACTION=Submit&site_id=2&target_site_id=1");
    ExpectWhole(copy, "copy");
    EXPECT_EQ(copy.Message(), "Copy was successful.");
    const std::string copied = FiltersOf(home.Pending(), 1);
    // Each search starts at the previous hit, so the loop checks the order of the seven elements
    // as well as their presence. After a miss the position stays put, and the remaining names are
    // still tested.
    size_t at = 0;
    for (const char *e : {"<REQUEST_FILTER_SUPERIP>", "<REQUEST_FILTER_CLIENTIP>", "<REQUEST_FILTER_HTTPMETHOD>",
                          "<REQUEST_FILTER_URL>", "<REQUEST_FILTER_HEADERS>", "<REQUEST_FILTER_QUERYSTRING>",
                          "<REQUEST_FILTER_FORMAT>"}) {
        const size_t p = copied.find(e, at);
        EXPECT_NE(p, std::string::npos) << e << "\n" << copied;
        at = p == std::string::npos ? at : p;
    }
    EXPECT_NE(copied.find("<REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE AUDITLEVEL=\"BOTH\" ENABLED=\"YES\" "
                          "DENYACTION=\"404 FILE NOT FOUND\"/><RF_CLIENTIP_RULE>"
                          "<RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><IP ADDR=\"192.0.2.7\"/>"
                          "</RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/>"),
              std::string::npos)
        << copied;
    EXPECT_EQ(CountOccurrences(copied, "<RF_FORMAT_RULE "), 4u);
    EXPECT_EQ(CountOccurrences(copied, "<RF_CATCHALL_RULE "), 3u) << "client IP, method and URL";
    // Seven filters less the enabled client-IP filter leave six. Including DENYACTION ties the
    // match to RF_COMMON_TYPE, since in a rule ENABLED is followed by ACTION.
    EXPECT_EQ(CountOccurrences(copied, "ENABLED=\"NO\" DENYACTION"), 6u);
    // The source stays as it was, its defaults implicit.
    const std::string source = FiltersOf(ReadFile(home.h.Live()), 2);
    // The pending copy of site 2 is held against the live file, which shows that the defaults
    // written to site 1 were not also written into the source.
    EXPECT_EQ(FiltersOf(home.Pending(), 2), source);

    // One filter copied to all other sites.
    const Answer one = home.Change("SCREEN_ID=CGA.ReqFilters.OneFilter.Copy&ACTION=Submit&site_id=2&filtertype=2&"
                                   "target_site_id=0");
    EXPECT_EQ(one.Message(), "Copy was successful.");
    // The live file has this element self-closed, so the copy has to open it and put the filters
    // inside.
    EXPECT_NE(Squeezed(home.Pending()).find("<ALL_OTHER_SITES><REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP>"),
              std::string::npos);
    const std::string before = home.Pending();
    const Answer self = home.Change("SCREEN_ID=CGA.ReqFilters.Copy&ACTION=Submit&site_id=2&target_site_id=2");
    // This leaves the wording of the refusal open; the unchanged pending file is the firm part of
    // the check.
    EXPECT_NE(self.Message(), "Copy was successful.");
    EXPECT_TRUE(home.Pending() == before) << "a copy onto its own site would lose its filters";
}

TEST(MarlpostaReqFilters, RuleEditing)
{
    Home home;
    const std::string rule = "SCREEN_ID=CGA.ReqFilters.OneFilter&site_id=1&filtertype=2&";
    // In the XML these values come out as ENABLED="YES", ACTION="DENY", MONITOR="OFF" and
    // TYPE="PREFIX". Elsewhere in this test ruleaction=1 gives ALLOW, monitor=1 gives ON and
    // enabled=2 gives NO.
    const std::string fields = "&enabled=1&ruleaction=2&monitor=2&urlexptype=2";
    // Created in a filter the site does not configure: the element comes
    // with its common type and catch-all, the rule in front of it.
    ExpectWhole(home.Change(rule + "ACTION=Submit&isnew=Y&above=&name=198.51.100.1&urlexp=%2Fa" + fields), "create");
    // Adding an enabled rule does not switch the filter on: the rule has ENABLED="YES" while the
    // common type around it keeps its default of NO.
    EXPECT_EQ(FiltersOf(home.Pending(), 1),
              "<REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE AUDITLEVEL=\"DENY\" ENABLED=\"NO\" "
              "DENYACTION=\"403 FORBIDDEN\"/><RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" "
              "MONITOR=\"OFF\"/><IP ADDR=\"198.51.100.1\"/><URLEXP EXP=\"/a\" TYPE=\"PREFIX\" ISCASEINSEN=\"NO\" "
              "MATCHALL_OVERRIDE=\"NO\"/></RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/>"
              "</REQUEST_FILTER_CLIENTIP></REQUEST_FILTERS>");
    // Insert below the last rule: still in front of the catch-all.
    ExpectWhole(home.Change(rule + "ACTION=Submit&isnew=Y&above=N&rule_id=1&name=198.51.100.2&urlexp=" + fields),
                "insert");
    // rule_id = count + 1 is the catch-all; its edit writes only ACTION
    // and MONITOR.
    ExpectWhole(home.Change(rule + "ACTION=Submit&isnew=N&above=&rule_id=3&enabled=1&ruleaction=1&monitor=1&"
                                   "name=CatchAll&urlexp=&urlexptype=0"),
                "catch-all");
    std::string f = FiltersOf(home.Pending(), 1);
    // The second rule was sent with urlexptype=2 but an empty urlexp, and so gets no URLEXP
    // element. The text runs unbroken from the first rule to the end of the filter, so nothing may
    // stand between these parts.
    EXPECT_NE(f.find("<IP ADDR=\"198.51.100.1\"/><URLEXP EXP=\"/a\" TYPE=\"PREFIX\" ISCASEINSEN=\"NO\" "
                     "MATCHALL_OVERRIDE=\"NO\"/></RF_CLIENTIP_RULE><RF_CLIENTIP_RULE>"
                     "<RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><IP ADDR=\"198.51.100.2\"/>"
                     "</RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"ON\"/></REQUEST_FILTER_CLIENTIP>"),
              std::string::npos)
        << f;
    // Move rule 2 up: it swaps with rule 1.
    ExpectWhole(home.Change(rule + "ACTION=Move&rule_id=2&above=Y&isnew=N"), "move");
    f = FiltersOf(home.Pending(), 1);
    EXPECT_LT(f.find("198.51.100.2"), f.find("198.51.100.1")) << f;
    const std::string moved = home.Pending();

    // With two rules, number 3 is known but cannot be deleted, while 4 names nothing and gets a
    // different message. Moving rule 1 up or rule 2 down is refused because the one has no rule
    // above it and the other would pass the catch-all.
    const struct {
        const char *query;
        const char *message;
    } refused[] = {
        {"ACTION=Move&rule_id=1&above=X", "Illegal 'above' form field"},
        {"ACTION=Move&rule_id=1&above=Y", "Operation cannot be performed on selected rule"},
        {"ACTION=Move&rule_id=2&above=N", "Operation cannot be performed on selected rule"},
        {"ACTION=Move&rule_id=0&above=Y", "Operation cannot be performed on selected rule"},
        {"ACTION=Delete&rule_id=0", "Operation cannot be performed on selected rule"},
        {"ACTION=Delete&rule_id=3", "Operation cannot be performed on selected rule"},
        {"ACTION=Delete&rule_id=4", "Unknown rule_id and filter type combination"},
        {"ACTION=Delete", "No row is selected for activity"},
        {"ACTION=Submit&isnew=N&above=&rule_id=1&name=300.1.1.1&urlexp=" "&enabled=1&ruleaction=2&monitor=2&urlexptype=2",
         "Illegal IP format"},
        {"ACTION=Submit&isnew=N&above=&rule_id=1&name=198.51.100.9&urlexp=&enabled=7&ruleaction=2&monitor=2&urlexptype=2",
         "Illegal input value for enabled field"},
        {"ACTION=Submit&isnew=Y&above=&name=198.51.100.9&urlexp=&enabled=1&monitor=2&urlexptype=2",
         "Missing 'ruleaction' form field"},
        {"ACTION=Recent&rule_id=1", "NOT IMPLIMENTED YET"},
    };
    for (const auto &r : refused) {
        const Answer a = home.Change(rule + r.query);
        ExpectWhole(a, r.query);
        EXPECT_EQ(a.Message(), r.message) << r.query;
        EXPECT_EQ(CountOccurrences(a.body, "<html"), 1u) << r.query;
        EXPECT_TRUE(home.Pending() == moved) << r.query;
    }
    const Answer headers = home.Change(
        "SCREEN_ID=CGA.ReqFilters.OneFilter&site_id=1&filtertype=3&ACTION=Edit&rule_id=0&isnew=&above=");
    // For type 3 rule_id=0 names no rule, although the same number opens the catch-all of the
    // client-IP filter below.
    EXPECT_EQ(headers.Message(), "Unknown rule_id and filter type combination");

    // Delete rule 1 (now 198.51.100.2).
    ExpectWhole(home.Change(rule + "ACTION=Delete&rule_id=1"), "delete");
    // The remaining rule moves up to number 1, which is why the edit page below asks for rule_id=1
    // and expects 198.51.100.1.
    f = FiltersOf(home.Pending(), 1);
    EXPECT_EQ(f.find("198.51.100.2"), std::string::npos) << f;
    EXPECT_NE(f.find("198.51.100.1"), std::string::npos) << f;

    // The editor pages.
    const Answer edit = home.Show(rule + "ACTION=Edit&rule_id=1&isnew=&above=");
    ExpectWhole(edit, "edit page");
    EXPECT_NE(edit.body.find("name=\"name\" value=\"198.51.100.1\""), std::string::npos) << edit.body;
    // The editor opens the catch-all as rule_id=0, whereas the submit above addressed it as the
    // rule count plus one, which was 3 with two rules.
    const Answer catchAll = home.Show(rule + "ACTION=Edit&rule_id=0&isnew=&above=");
    EXPECT_NE(catchAll.body.find("name=\"name\" value=\"CatchAll\""), std::string::npos);
    const Answer format = home.Show(
        "SCREEN_ID=CGA.ReqFilters.OneFilter&site_id=1&filtertype=7&ACTION=Edit&rule_id=2&isnew=&above=");
    EXPECT_NE(format.body.find("name=\"name\" value=\"Strict Encoding\""), std::string::npos) << format.body;

    // Editing a format rule keeps its TYPE.
    ExpectWhole(home.Change("SCREEN_ID=CGA.ReqFilters.OneFilter&site_id=1&filtertype=7&ACTION=Submit&isnew=N&above=&"
                            "rule_id=2&name=Strict+Encoding&enabled=2&ruleaction=2&monitor=1&checkqs=2"),
                "format");
    // The submitted form has no type field, so STRICT_ENCODING must come from rule 2 itself, which
    // here exists just as a default. checkqs=2 is written as CHECK_QS_AND_PB="NO".
    EXPECT_NE(FiltersOf(home.Pending(), 1)
                  .find("<RF_FORMAT_RULE TYPE=\"STRICT_ENCODING\" CHECK_QS_AND_PB=\"NO\"><RF_COMMON_RULE ENABLED=\"NO\" "
                        "ACTION=\"DENY\" MONITOR=\"ON\"/></RF_FORMAT_RULE>"),
              std::string::npos)
        << FiltersOf(home.Pending(), 1);
}

TEST(MarlpostaReqFilters, LearnedRulesActivation)
{
    Home home;
    // Three rules offered, only the second checked: exactly one rule, in
    // front of the catch-all, built from the second's fields.
    const Answer a = home.Change(
        "SCREEN_ID=CGA.ReqFilters.LearnedRules&ACTION=Submit&site_id=2&filtertype=5&learnedrulecnt=3&"
        "enabled0=1&ruleaction0=2&monitor0=2&urlexptype0=2&urlexp0=%2Fzero%2F&"
        "enabled1=1&enablecheck1=1&ruleaction1=2&monitor1=2&urlexptype1=2&urlexp1=%2Fimages%2F&"
        "enabled2=1&ruleaction2=2&monitor2=2&urlexptype2=2&urlexp2=%2Ftwo%2F");
    // The field names carry an index from 0 to learnedrulecnt - 1. enablecheck1 is what selects a
    // rule, like a checkbox that a browser sends only when ticked; enabled0 and enabled2 are sent
    // as well but merely describe their rules.
    ExpectWhole(a, "activate");
    EXPECT_EQ(a.Message(), "");
    const std::string f = FiltersOf(home.Pending(), 2);
    // Site 2 had no URL filter before, so activation creates one with the default common type and
    // catch-all, and the filter itself stays disabled.
    EXPECT_NE(f.find("<REQUEST_FILTER_URL><RF_COMMON_TYPE AUDITLEVEL=\"DENY\" ENABLED=\"NO\" DENYACTION=\"403 FORBIDDEN\"/>"
                     "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><URLEXP "
                     "EXP=\"/images/\" TYPE=\"PREFIX\" ISCASEINSEN=\"NO\" MATCHALL_OVERRIDE=\"NO\"/></RF_URL_RULE>"
                     "<RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/></REQUEST_FILTER_URL>"),
              std::string::npos)
        << f;
    EXPECT_EQ(CountOccurrences(f, "<RF_URL_RULE>"), 1u);
    const std::string once = home.Pending();
    // The rule is checked but its expression is empty. A URL rule needs one, unlike the client-IP
    // rule in the test above, which was accepted with an empty urlexp.
    const Answer bad = home.Change("SCREEN_ID=CGA.ReqFilters.LearnedRules&ACTION=Submit&site_id=2&filtertype=5&"
                                   "learnedrulecnt=1&enablecheck0=1&enabled0=1&ruleaction0=2&monitor0=2&urlexptype0=2&"
                                   "urlexp0=");
    EXPECT_EQ(bad.Message(), "Missing required URL expression");
    EXPECT_TRUE(home.Pending() == once);
    const Answer page = home.Change("SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=ActivateLearned&site_id=2&filtertype=5");
    ExpectWhole(page, "activate page");
    EXPECT_NE(page.body.find("No learned rules"), std::string::npos) << page.body;
}
