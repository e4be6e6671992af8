// The rule association screens as the server's CGI child runs them
// (marlposta -T -G): the window shared by the policy kinds, the overview
// page of each kind, the session caching policies and the session binding
// of each site.  Every accepted change is checked in the pending file;
// every refused one leaves it as it was.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "cgi_home.h"
#include "gunzip.h"
#include "proc.h"
#include "scenario_client.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";

// Rules in document order: 0 and 1 share their display name, 2 has an
// expiration policy, error codes, a header in lower case and URL parsing
// switched off; 3 belongs to the site, which has a session of its own.
const char kGlobal[] =
    "<GLOBALCACHINGRULES>"
    "<SESSIONS><SESSIONDEF NAME=\"g1\" COOKIENAME=\"G1\"/><SESSIONDEF NAME=\"g2\" COOKIENAME=\"G2\"/>"
    "<SESSIONCACHINGRULE NAME=\"sc.0\" SESSIONNAME=\"g1\" CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\" WITHOUTCANBEDERIVED=\"NO\"/>"
    "<SESSIONCACHINGRULE NAME=\"sc.1\" SESSIONNAME=\"g1\" CACHEWITH=\"NO\" CACHEWITHOUT=\"YES\" WITHOUTCANBEDERIVED=\"NO\"/>"
    "</SESSIONS>"
    "<EXPIRATION><EXPIRATIONRULE NAME=\"EXPID.0\" CLOCKSTART=\"NONE\"/></EXPIRATION>"
    "<CACHEABILITY>"
    "<CACHEABILITYRULE NAME=\"same\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/a/\" TYPE=\"PREFIX\"/></SELECTORS>"
    "</CACHEABILITYRULE>"
    "<CACHEABILITYRULE NAME=\"same\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/b/\" TYPE=\"PREFIX\"/></SELECTORS>"
    "<SESSIONCACHINGREF SCREF=\"sc.1\"/></CACHEABILITYRULE>"
    "<CACHEABILITYRULE NAME=\"x&lt;b&gt;\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/c/\" TYPE=\"PREFIX\"/></SELECTORS>"
    "<MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"accept-language\"/></MULTIVERSIONHEADERSRULE>"
    "<EXPIRATIONREF EXPREF=\"EXPID.0\"/><PERSONALIZEDPAGESRULE PARSEHREFS=\"NO\"/></CACHEABILITYRULE>"
    "</CACHEABILITY></GLOBALCACHINGRULES>";
const char kSite[] =
    "<SITE NAME=\"s.example\" PORT=\"80\"><SESSIONS><SESSIONDEF NAME=\"s1\" COOKIENAME=\"S1\"/>"
    "<SESSIONCACHINGRULE NAME=\"sc.2\" SESSIONNAME=\"s1\" CACHEWITH=\"YES\" CACHEWITHOUT=\"YES\" WITHOUTCANBEDERIVED=\"YES\"/>"
    "</SESSIONS><CACHEABILITY><CACHEABILITYRULE NAME=\"site\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/s/\" "
    "TYPE=\"PREFIX\"/></SELECTORS></CACHEABILITYRULE></CACHEABILITY></SITE>";

std::string With(const std::string &text, const std::string &global, const std::string &sites)
{
    std::string t = text;
    t.replace(t.find("<GLOBALCACHINGRULES/>"), 21, global);
    t.insert(t.find("<ALL_OTHER_SITES/>"), sites);
    return t;
}

std::string Enc(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}
using Fields = std::vector<std::pair<std::string, std::string>>;

Answer Post(CgiHome &h, const Fields &f, const std::vector<std::string> &more = {})
{
    std::string body;
    for (const auto &[n, v] : f) body += (body.empty() ? "" : "&") + Enc(n) + "=" + Enc(v);
    std::vector<std::string> vars = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                                     "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage};
    vars.insert(vars.end(), more.begin(), more.end());
    return h.Run(vars, body);
}

// The pending file without its layout.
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
// The n-th caching rule of the pending file (from 0), flat.
std::string RuleOf(const std::string &text, int n)
{
    const std::string flat = Flat(text);
    size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = flat.find("<CACHEABILITYRULE ", i ? at + 1 : 0);
        if (at == std::string::npos) return "";
    }
    return flat.substr(at, flat.find("</CACHEABILITYRULE>", at) + 19 - at);
}
// The text of a select list of the window.
std::string List(const std::string &body, const std::string &name)
{
    const size_t s = body.find("name=\"" + name + "\"");
    if (s == std::string::npos) return "missing";
    return body.substr(s, body.find("</select>", s) - s);
}

Answer Window(CgiHome &h, const std::string &screen, const Fields &more = {})
{
    Fields f = {{"SCREEN_ID", screen}, {"ACTION", "Change Rule Association..."}};
    f.insert(f.end(), more.begin(), more.end());
    return Post(h, f);
}
Answer Assoc(CgiHome &h, const std::string &action, const std::string &screen, const Fields &more)
{
    Fields f = {{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", action}, {"REFSCREEN_ID", screen}};
    f.insert(f.end(), more.begin(), more.end());
    return Post(h, f);
}

struct Fixture {
    CgiHome h;
    Fixture(const std::string &global = kGlobal, const std::string &sites = kSite)
    {
        WriteFile(h.Live(), With(ReadFile(h.Live()), global, sites));
    }
    // The pending file, or the live one before the first change.
    std::string Now() { return FileExists(h.Pending()) ? ReadFile(h.Pending()) : ReadFile(h.Live()); }
};
}  // namespace

// The window lists every rule by position, and the make and remove of each
// attribute kind change only the rules posted by position: of two rules of
// one display name, only the one chosen.
TEST(MarlpostaAssoc, AttributeKindsChangeTheRulesPostedByPosition)
{
    Fixture f;
    const struct {
        const char *screen, *attribute, *title, *removed;
    } kinds[] = {
        {"CGA.Site.CacheRules.ESI", "CANOUTPUTESI", "Change ESI Propagation Policy Association", "NO"},
        {"CGA.Site.CacheRules.SSLONLY", "SSLONLY", "Change SSL Association", "NO"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.screen);
        const Answer before = Window(f.h, k.screen);
        ExpectWhole(before, "window");
        EXPECT_NE(before.body.find(k.title), std::string::npos) << before.body;
        EXPECT_EQ(List(before.body, "AssocList").find("<option"), std::string::npos);
        const std::string others = List(before.body, "NonAssocList");
        EXPECT_NE(others.find("<option value=\"0\">GLOBAL, same</option>"), std::string::npos) << others;
        EXPECT_NE(others.find("<option value=\"1\">GLOBAL, same</option>"), std::string::npos);
        // The rule's name is shown escaped.
        EXPECT_NE(others.find("<option value=\"2\">GLOBAL, x&lt;b&gt;</option>"), std::string::npos) << others;
        EXPECT_NE(others.find("<option value=\"3\">s.example:80, site</option>"), std::string::npos);
        EXPECT_NE(before.body.find("name=\"REFSCREEN_ID\" value=\"" + std::string(k.screen) + "\""), std::string::npos);

        ASSERT_EQ(Assoc(f.h, "Make Association", k.screen, {{"NonAssocList", "1"}, {"NonAssocList", "3"},
                                                            {"NonAssocList", "1"}})
                      .Message(),
                  "");
        const std::string text = f.Now();
        const std::string yes = std::string(k.attribute) + "=\"YES\"";
        EXPECT_EQ(RuleOf(text, 0).find(yes), std::string::npos) << RuleOf(text, 0);
        EXPECT_NE(RuleOf(text, 1).find(yes), std::string::npos) << RuleOf(text, 1);
        EXPECT_NE(RuleOf(text, 3).find(yes), std::string::npos);
        const Answer after = Window(f.h, k.screen);
        EXPECT_NE(List(after.body, "AssocList").find("<option value=\"1\">"), std::string::npos);
        EXPECT_EQ(List(after.body, "NonAssocList").find("<option value=\"1\">"), std::string::npos);

        ASSERT_EQ(Assoc(f.h, "Remove Association", k.screen, {{"AssocList", "1"}}).Message(), "");
        const std::string removed = std::string(k.attribute) + "=\"" + k.removed + "\"";
        EXPECT_NE(RuleOf(f.Now(), 1).find(removed), std::string::npos) << RuleOf(f.Now(), 1);
        EXPECT_NE(RuleOf(f.Now(), 3).find(yes), std::string::npos);
    }
    // Compression is on by default: the rules without COMPRESS are listed
    // as compressing, a removal writes "NO" on the rule posted only, and a
    // make writes "YES".
    {
        const std::string screen = "CGA.Site.CacheRules.Compression";
        const Answer before = Window(f.h, screen);
        EXPECT_NE(before.body.find("Change Compression Policy Association"), std::string::npos) << before.body;
        const std::string on = List(before.body, "AssocList");
        for (const char *o : {"<option value=\"0\">GLOBAL, same</option>", "<option value=\"1\">GLOBAL, same</option>",
                              "<option value=\"3\">s.example:80, site</option>"})
            EXPECT_NE(on.find(o), std::string::npos) << on;
        ASSERT_EQ(Assoc(f.h, "Remove Association", screen, {{"AssocList", "1"}}).Message(), "");
        EXPECT_NE(RuleOf(f.Now(), 1).find("COMPRESS=\"NO\""), std::string::npos) << RuleOf(f.Now(), 1);
        EXPECT_EQ(RuleOf(f.Now(), 0).find("COMPRESS="), std::string::npos) << RuleOf(f.Now(), 0);
        const Answer after = Window(f.h, screen);
        EXPECT_NE(List(after.body, "NonAssocList").find("<option value=\"1\">"), std::string::npos) << after.body;
        EXPECT_EQ(List(after.body, "AssocList").find("<option value=\"1\">"), std::string::npos);
        ASSERT_EQ(Assoc(f.h, "Make Association", screen, {{"NonAssocList", "1"}}).Message(), "");
        EXPECT_NE(RuleOf(f.Now(), 1).find("COMPRESS=\"YES\""), std::string::npos) << RuleOf(f.Now(), 1);
    }
    // A change whose rules are all gone saves the same document and says
    // so.
    const std::string before = f.Now();
    const Answer none = Assoc(f.h, "Make Association", "CGA.Site.CacheRules.Compression", {{"NonAssocList", "9"}});
    ExpectWhole(none, "none");
    EXPECT_NE(none.body.find("No selected rule could take the change: the configuration is unchanged."),
              std::string::npos)
        << none.body;
    EXPECT_EQ(Flat(f.Now()), Flat(before));
}

// Refusals of the window, each leaving the document as it was.
TEST(MarlpostaAssoc, RefusalsOfTheWindow)
{
    Fixture f;
    ASSERT_EQ(Assoc(f.h, "Make Association", "CGA.Site.CacheRules.Compression", {{"NonAssocList", "0"}}).Message(), "");
    const std::string before = f.Now();
    const std::string mv = "CGA.Site.CacheRules.MVHeaders", err = "CGA.Site.CacheRules.HTTPErrorCaching",
                      pp = "CGA.Site.CacheRules.PersonalizedPages", sc = "CGA.Site.CacheRules.SessionCaching";
    const struct {
        Fields fields;
        const char *message;
    } refused[] = {
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"NonAssocList", "0"}},
         "Missing referring screen information for URL Association window."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Remove Association"},
          {"REFSCREEN_ID", "CGA.Site.CacheRules.Nothing"}, {"AssocList", "0"}},
         "Invalid Screen Reference for URL Association window."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"},
          {"REFSCREEN_ID", "CGA.Site.CacheRules.Compression"}},
         "No selector is selected to make association."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Remove Association"},
          {"REFSCREEN_ID", "CGA.Site.CacheRules.ESI"}},
         "No URL has been selected to be removed from this association."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", err},
          {"NonAssocList", "0"}},
         "No rule is selected."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", err},
          {"NonAssocList", "0"}, {"rulevalue", "SelectRule"}},
         "No rule is selected."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", mv},
          {"NonAssocList", "0"}},
         "No HTTP header rule is selected."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Remove Association"}, {"REFSCREEN_ID", pp},
          {"rulevalue", "YES"}},
         "No rule is selected to remove association."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", pp},
          {"NonAssocList", "0"}},
         "No policy is selected to be associated with a rule"},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Remove Association"}, {"REFSCREEN_ID", pp},
          {"AssocList", "0"}, {"rulevalue", "YES"}},
         "Error in the number of PERSONALIZEDPAGESRULE nodes"},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", sc},
          {"rulevalue", "sc.0"}},
         "No Association selected to make."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", sc},
          {"NonAssocList", "0"}},
         "No rule has been selected."},
        {{{"SCREEN_ID", "CGA.Site.CacheRules.URLAssociation"}, {"ACTION", "Make Association"}, {"REFSCREEN_ID", sc},
          {"NonAssocList", "0"}, {"rulevalue", "sc.9"}},
         "Specified session policy not found"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(Post(f.h, r.fields).Message(), r.message) << r.message;
        EXPECT_EQ(f.Now(), before) << r.message;
    }
}

// Error codes and headers: the element is made where the schema puts it
// and goes with its last item; header names compare without case.
TEST(MarlpostaAssoc, ErrorCodesAndHeaders)
{
    Fixture f;
    const std::string err = "CGA.Site.CacheRules.HTTPErrorCaching";
    ASSERT_EQ(Assoc(f.h, "Make Association", err, {{"rulevalue", "404"}, {"NonAssocList", "2"}}).Message(), "");
    // The overview's last row posts its selection.
    ASSERT_EQ(Assoc(f.h, "Make Association", err,
                    {{"rulevalue", "SelectRule"}, {"select", "410"}, {"NonAssocList", "2"}, {"NonAssocList", "0"}})
                  .Message(),
              "");
    ASSERT_EQ(Assoc(f.h, "Make Association", err, {{"rulevalue", "404"}, {"NonAssocList", "2"}}).Message(), "");
    std::string r2 = RuleOf(f.Now(), 2);
    EXPECT_NE(r2.find("</MULTIVERSIONHEADERSRULE><HTTPERRORCACHINGRULE><HTTPCODE NUM=\"404\"/><HTTPCODE NUM=\"410\"/>"
                      "</HTTPERRORCACHINGRULE><EXPIRATIONREF"),
              std::string::npos)
        << r2;
    EXPECT_NE(RuleOf(f.Now(), 0).find("</SELECTORS><HTTPERRORCACHINGRULE><HTTPCODE NUM=\"410\"/></HTTPERRORCACHINGRULE>"),
              std::string::npos);
    const Answer w = Window(f.h, err, {{"rulevalue", "SelectRule"}, {"select", "410"}});
    EXPECT_NE(w.body.find("Error caching policy: HTTP ErrorCode = 410"), std::string::npos);
    EXPECT_NE(List(w.body, "AssocList").find("<option value=\"0\">"), std::string::npos);
    EXPECT_NE(List(w.body, "AssocList").find("<option value=\"2\">"), std::string::npos);
    ASSERT_EQ(Assoc(f.h, "Remove Association", err, {{"rulevalue", "410"}, {"AssocList", "0"}, {"AssocList", "2"}})
                  .Message(),
              "");
    EXPECT_EQ(RuleOf(f.Now(), 0).find("HTTPERRORCACHINGRULE"), std::string::npos) << RuleOf(f.Now(), 0);
    EXPECT_NE(RuleOf(f.Now(), 2).find("<HTTPERRORCACHINGRULE><HTTPCODE NUM=\"404\"/></HTTPERRORCACHINGRULE>"),
              std::string::npos);

    const std::string mv = "CGA.Site.CacheRules.MVHeaders";
    // The rule that varies on "accept-language" carries the header: the
    // window and the overview agree.
    const Answer lang = Window(f.h, mv, {{"rulevalue", "Accept-Language"}});
    EXPECT_NE(List(lang.body, "AssocList").find("<option value=\"2\">"), std::string::npos) << lang.body;
    const Answer page = Post(f.h, {{"SCREEN_ID", mv}, {"ACTION", "Show"}});
    EXPECT_NE(page.body.find("id=\"radioAccept-Language\" checked></td><td class=\"rules\">GLOBAL, x&lt;b&gt;<br></td>"),
              std::string::npos)
        << page.body;
    ASSERT_EQ(Assoc(f.h, "Make Association", mv, {{"rulevalue", "Accept-Language"}, {"NonAssocList", "2"}}).Message(), "");
    EXPECT_EQ(CountOccurrences(RuleOf(f.Now(), 2), "<HTTPHEADER"), 1u);
    ASSERT_EQ(Assoc(f.h, "Make Association", mv, {{"rulevalue", "Accept"}, {"NonAssocList", "1"}}).Message(), "");
    EXPECT_NE(RuleOf(f.Now(), 1).find("</SELECTORS><MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"Accept\"/>"
                                      "</MULTIVERSIONHEADERSRULE><SESSIONCACHINGREF"),
              std::string::npos)
        << RuleOf(f.Now(), 1);
    ASSERT_EQ(Assoc(f.h, "Remove Association", mv, {{"rulevalue", "Accept-Language"}, {"AssocList", "2"}}).Message(), "");
    EXPECT_EQ(RuleOf(f.Now(), 2).find("MULTIVERSIONHEADERSRULE"), std::string::npos);
}

// Session-encoded URLs by the PARSEHREFS value the rule has, and session
// caching policies with their site and session.
TEST(MarlpostaAssoc, SessionEncodedUrlsAndSessionCaching)
{
    Fixture f;
    const std::string pp = "CGA.Site.CacheRules.PersonalizedPages";
    const Answer no = Window(f.h, pp, {{"rulevalue", "NO"}});
    EXPECT_NE(List(no.body, "AssocList").find("<option value=\"2\">"), std::string::npos) << no.body;
    EXPECT_EQ(List(Window(f.h, pp, {{"rulevalue", "YES"}}).body, "AssocList").find("<option"), std::string::npos);
    ASSERT_EQ(Assoc(f.h, "Make Association", pp, {{"rulevalue", "YES"}, {"NonAssocList", "2"}, {"NonAssocList", "1"}})
                  .Message(),
              "");
    EXPECT_NE(RuleOf(f.Now(), 2).find("<PERSONALIZEDPAGESRULE PARSEHREFS=\"YES\"/>"), std::string::npos);
    EXPECT_NE(RuleOf(f.Now(), 1).find("<SESSIONCACHINGREF SCREF=\"sc.1\"/><PERSONALIZEDPAGESRULE PARSEHREFS=\"YES\"/>"),
              std::string::npos)
        << RuleOf(f.Now(), 1);
    ASSERT_EQ(Assoc(f.h, "Remove Association", pp, {{"rulevalue", "YES"}, {"AssocList", "1"}}).Message(), "");
    EXPECT_EQ(RuleOf(f.Now(), 1).find("PERSONALIZEDPAGESRULE"), std::string::npos);

    const std::string sc = "CGA.Site.CacheRules.SessionCaching";
    // A global policy offers every rule; rule 1 refers to another policy
    // of the same session.
    const Answer global = Window(f.h, sc, {{"rulevalue", "sc.0"}});
    ExpectWhole(global, "global");
    EXPECT_NE(global.body.find("Session caching policy: g1: cache with session, no cache w/o session."),
              std::string::npos)
        << global.body;
    const std::string others = List(global.body, "NonAssocList");
    EXPECT_NE(others.find("<option value=\"1\">GLOBAL, same (with another policy of the same session)</option>"),
              std::string::npos)
        << others;
    EXPECT_NE(others.find("<option value=\"3\">"), std::string::npos);
    // A site's policy offers only the site's rules, and a rule of another
    // place posted anyway is left alone.
    const Answer site = Window(f.h, sc, {{"rulevalue", "sc.2"}});
    EXPECT_EQ(List(site.body, "NonAssocList").find("<option value=\"0\">"), std::string::npos) << site.body;
    EXPECT_NE(List(site.body, "NonAssocList").find("<option value=\"3\">"), std::string::npos);
    ASSERT_EQ(Assoc(f.h, "Make Association", sc, {{"rulevalue", "sc.2"}, {"NonAssocList", "0"}, {"NonAssocList", "3"}})
                  .Message(),
              "");
    EXPECT_EQ(RuleOf(f.Now(), 0).find("SESSIONCACHINGREF"), std::string::npos);
    EXPECT_NE(RuleOf(f.Now(), 3).find("<SESSIONCACHINGREF SCREF=\"sc.2\"/>"), std::string::npos);
    const Answer elsewhere = Assoc(f.h, "Make Association", sc, {{"rulevalue", "sc.2"}, {"NonAssocList", "0"}});
    EXPECT_NE(elsewhere.body.find("No selected rule could take the change: the configuration is unchanged."),
              std::string::npos)
        << elsewhere.body;
    EXPECT_EQ(RuleOf(f.Now(), 0).find("SESSIONCACHINGREF"), std::string::npos);
    // The rule's reference to sc.1 of the same session gives way to sc.0.
    ASSERT_EQ(Assoc(f.h, "Make Association", sc, {{"rulevalue", "sc.0"}, {"NonAssocList", "1"}}).Message(), "");
    ASSERT_EQ(Assoc(f.h, "Make Association", sc, {{"rulevalue", "sc.0"}, {"NonAssocList", "1"}}).Message(), "");
    EXPECT_EQ(CountOccurrences(RuleOf(f.Now(), 1), "<SESSIONCACHINGREF"), 1u);
    EXPECT_NE(RuleOf(f.Now(), 1).find("<SESSIONCACHINGREF SCREF=\"sc.0\"/>"), std::string::npos);
    ASSERT_EQ(Assoc(f.h, "Remove Association", sc, {{"rulevalue", "sc.0"}, {"AssocList", "1"}}).Message(), "");
    EXPECT_EQ(RuleOf(f.Now(), 1).find("SESSIONCACHINGREF"), std::string::npos);
}

// The overview pages show what the configuration does.
TEST(MarlpostaAssoc, OverviewPagesShowWhatTheRulesDo)
{
    const std::string rules =
        "<GLOBALCACHINGRULES><CACHEABILITY>"
        "<CACHEABILITYRULE NAME=\"A\" CACHE=\"YES\" COMPRESS=\"YES\" SSLONLY=\"YES\"><SELECTORS><URLEXP EXP=\"/a/\"/>"
        "</SELECTORS><HTTPERRORCACHINGRULE><HTTPCODE NUM=\"404\"/></HTTPERRORCACHINGRULE></CACHEABILITYRULE>"
        "<CACHEABILITYRULE NAME=\"B&amp;\" CACHE=\"YES\" CANOUTPUTESI=\"YES\"><SELECTORS><URLEXP EXP=\"/b/\"/>"
        "</SELECTORS><MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"user-agent\"/><HTTPHEADER NAME=\"X-Other\"/>"
        "</MULTIVERSIONHEADERSRULE><HTTPERRORCACHINGRULE><HTTPCODE NUM=\"404\"/><HTTPCODE NUM=\"500\"/>"
        "<HTTPCODE NUM=\"404\"/></HTTPERRORCACHINGRULE>"
        "<PERSONALIZEDPAGESRULE PARSEHREFS=\"NO\"/></CACHEABILITYRULE>"
        "<CACHEABILITYRULE NAME=\"C\" CACHE=\"YES\" COMPRESS=\"NO\"><SELECTORS><URLEXP EXP=\"/c/\"/></SELECTORS>"
        "<PERSONALIZEDPAGESRULE/></CACHEABILITYRULE>"
        "</CACHEABILITY></GLOBALCACHINGRULES>";
    Fixture full(rules, "");
    Fixture empty("<GLOBALCACHINGRULES/>", "");
    const struct {
        Fixture *f;
        const char *screen, *expected;
    } pages[] = {
        // A rule without COMPRESS compresses by default; "NO" stays out.
        {&full, "CGA.Site.CacheRules.Compression",
         "id=\"yes\" checked></td><td class=\"rules\">GLOBAL, A<br>GLOBAL, B&amp;<br></td>"},
        {&empty, "CGA.Site.CacheRules.Compression", "id=\"yes\" checked></td><td class=\"rules\">&nbsp</td>"},
        {&full, "CGA.Site.CacheRules.ESI",
         "<p id=\"headline\">Marlpost will be permitted to output ESI content for objects matching the following "
         "selectors:</p>\n<div class=\"rules\" id=\"rules\">GLOBAL, B&amp;<br></div>"},
        {&empty, "CGA.Site.CacheRules.ESI",
         "<p id=\"headline\">Tavrin Marlpost will not be permitted to output ESI content for any objects.</p>\n"
         "<div class=\"rules\" id=\"rules\"></div>"},
        {&full, "CGA.Site.CacheRules.SSLONLY",
         "<b>The following objects are restricted to HTTPS connections only:</b></p>\n<div class=\"rules\" "
         "id=\"rules\">GLOBAL, A<br></div>"},
        {&empty, "CGA.Site.CacheRules.SSLONLY", "<b>No objects are restricted to HTTPS connections only.</b>"},
        // The last rule found is listed first; a rule that names a code
        // twice is listed under it once.
        {&full, "CGA.Site.CacheRules.HTTPErrorCaching",
         "id=\"radio404\"></td><td class=\"rules\">GLOBAL, B&amp;<br>GLOBAL, A<br></td><td><label "
         "for=\"radio404\">404</label></td></tr>\n<tr><td><input type=\"radio\" name=\"rulevalue\" value=\"500\" "
         "id=\"radio500\"></td><td class=\"rules\">GLOBAL, B&amp;<br></td>"},
        {&empty, "CGA.Site.CacheRules.HTTPErrorCaching",
         "<tr><th>Select</th><th>Rule Association</th><th>HTTP Error Code</th></tr>\n<tr><td><input type=\"radio\" "
         "name=\"rulevalue\" value=\"SelectRule\""},
        // The row a rule has is the one chosen; with none in use, none is.
        {&full, "CGA.Site.CacheRules.MVHeaders",
         "id=\"radioAccept\"></td><td class=\"rules\">&nbsp;</td>"},
        {&full, "CGA.Site.CacheRules.MVHeaders",
         "id=\"radioUser-Agent\" checked></td><td class=\"rules\">GLOBAL, B&amp;<br></td>"},
        {&empty, "CGA.Site.CacheRules.MVHeaders", "id=\"radioAccept\"></td><td class=\"rules\">&nbsp;</td>"},
        // PARSEHREFS "NO" is listed under NO; the element without the
        // attribute parses, as the schema's default says.
        {&full, "CGA.Site.CacheRules.PersonalizedPages",
         "value=\"YES\" id=\"radioYES\" checked></td><td class=\"rules\">GLOBAL, C<br></td><td><label "
         "for=\"radioYES\">YES</label></td></tr>\n<tr><td><input type=\"radio\" name=\"rulevalue\" value=\"NO\" "
         "id=\"radioNO\" ></td><td class=\"rules\">GLOBAL, B&amp;<br></td>"},
        {&empty, "CGA.Site.CacheRules.PersonalizedPages", "id=\"radioYES\" ></td><td class=\"rules\">&nbsp</td>"},
    };
    for (const auto &p : pages) {
        const Answer a = Post(p.f->h, {{"SCREEN_ID", p.screen}, {"ACTION", "Show"}});
        ExpectWhole(a, p.screen);
        EXPECT_NE(a.body.find(p.expected), std::string::npos) << p.screen << "\n" << a.body;
        EXPECT_FALSE(FileExists(p.f->h.Pending())) << p.screen;
    }
    for (const char *screen : {"CGA.Site.CacheRules.MVHeaders", "CGA.Site.CacheRules.PersonalizedPages"})
        EXPECT_EQ(Post(empty.h, {{"SCREEN_ID", screen}, {"ACTION", "Show"}}).body.find(" checked"), std::string::npos)
            << screen;
    // The headers not among the five, and the rules of other codes, stay
    // out.
    const Answer mv = Post(full.h, {{"SCREEN_ID", "CGA.Site.CacheRules.MVHeaders"}, {"ACTION", "Show"}});
    EXPECT_EQ(mv.body.find("X-Other"), std::string::npos);
    EXPECT_EQ(CountOccurrences(mv.body, "GLOBAL, B"), 1u);
}

// Session caching policies: the start page, the add form and its checks,
// numbering over the whole document, editing, and deletion that takes
// every reference with the policy.
TEST(MarlpostaAssoc, SessionCachingPolicies)
{
    {
        Fixture bare("<GLOBALCACHINGRULES/>", "");
        const Answer start = Post(bare.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Show"}});
        ExpectWhole(start, "start");
        EXPECT_NE(start.body.find("There are currently no session caching policies."), std::string::npos);
        const Answer form = Post(bare.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCachingStart"}, {"ACTION", "Create..."}});
        EXPECT_NE(form.body.find("<select name=\"sessionname\" id=\"sessionname\">\n</select>"), std::string::npos)
            << form.body;
        EXPECT_EQ(Post(bare.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching_Add"}, {"ACTION", "Submit"},
                                {"cacheWith", "YES"}, {"cacheWithout", "NO"}, {"sessionname", "g1"}})
                      .Message(),
                  "Specified session policy not found");
        EXPECT_FALSE(FileExists(bare.h.Pending()));
    }
    // Without policies yet: two sites with a session each.
    const std::string global =
        "<GLOBALCACHINGRULES><SESSIONS><SESSIONDEF NAME=\"g1\"/></SESSIONS><CACHEABILITY>"
        "<CACHEABILITYRULE NAME=\"r\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/\"/></SELECTORS></CACHEABILITYRULE>"
        "<CACHEABILITYRULE NAME=\"q\" CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/q\"/></SELECTORS></CACHEABILITYRULE>"
        "</CACHEABILITY></GLOBALCACHINGRULES>";
    const std::string sites = "<SITE NAME=\"a\" PORT=\"80\"><SESSIONS><SESSIONDEF NAME=\"sa\"/></SESSIONS></SITE>"
                              "<SITE NAME=\"b\" PORT=\"80\"><SESSIONS><SESSIONDEF NAME=\"sb\"/></SESSIONS></SITE>";
    Fixture f(global, sites);
    const Answer form = Post(f.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Add..."}});
    EXPECT_NE(form.body.find("<option value=\"g1\">g1</option>\n<option value=\"sa\">sa</option>\n<option "
                             "value=\"sb\">sb</option>"),
              std::string::npos)
        << form.body;
    const auto add = [&](const char *with, const char *without, const char *derived, const char *session) {
        Fields fs = {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching_Add"}, {"ACTION", "Submit"}};
        if (with) fs.push_back({"cacheWith", with});
        if (without) fs.push_back({"cacheWithout", without});
        if (derived) fs.push_back({"withoutCanBeDerived", derived});
        if (session) fs.push_back({"sessionname", session});
        return Post(f.h, fs).Message();
    };
    const struct {
        const char *with, *without, *derived, *session, *message;
    } refused[] = {
        {nullptr, "YES", "NO", "sa", "You did not answer question 1. Please choose \"YES\" or \"NO\""},
        {"YES", "Y S", "NO", "sa", "You did not answer question 2. Please choose \"YES\" or \"NO\""},
        {"NO", "NO", "YES", "sa", "You must choose \"YES\" for at least one of the first 2 options"},
        {"YES", "NO", "NO", nullptr, "No session to be related is specified."},
        {"YES", "NO", "NO", "zz", "Specified session policy not found"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(add(r.with, r.without, r.derived, r.session), r.message);
        EXPECT_FALSE(FileExists(f.h.Pending())) << r.message;
    }
    ASSERT_EQ(add("YES", "NO", "YES", "sa"), "");
    ASSERT_EQ(add("YES", "YES", "YES", "sb"), "");
    const std::string flat = Flat(f.Now());
    EXPECT_NE(flat.find("<SESSIONDEF NAME=\"sa\"/><SESSIONCACHINGRULE NAME=\"sc.0\" CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\" "
                        "WITHOUTCANBEDERIVED=\"NO\" SESSIONNAME=\"sa\"/></SESSIONS>"),
              std::string::npos)
        << flat;
    EXPECT_NE(flat.find("<SESSIONDEF NAME=\"sb\"/><SESSIONCACHINGRULE NAME=\"sc.1\" CACHEWITH=\"YES\" "
                        "CACHEWITHOUT=\"YES\" WITHOUTCANBEDERIVED=\"YES\" SESSIONNAME=\"sb\"/></SESSIONS>"),
              std::string::npos);

    // Two global rules refer to a global policy, one of them twice.
    ASSERT_EQ(add("NO", "YES", "NO", "g1"), "");
    std::string text = f.Now();
    for (const char *rule : {"NAME=\"r\"", "NAME=\"q\""})
        text.insert(text.find("</CACHEABILITYRULE>", text.find(rule)), "<SESSIONCACHINGREF SCREF=\"sc.2\"/>");
    text.insert(text.find("</CACHEABILITYRULE>", text.find("NAME=\"q\"")), "<SESSIONCACHINGREF SCREF=\"sc.2\"/>");
    WriteFile(f.h.Pending(), text);
    const Answer list = Post(f.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Show"}});
    ExpectWhole(list, "list");
    EXPECT_NE(list.body.find("value=\"sc.0\" id=\"radiosc.0\"></td><td class=\"rules\">&nbsp</td><td><label "
                             "for=\"radiosc.0\">sa</label></td><td>Yes</td><td>No</td><td>No</td>"),
              std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("<td class=\"rules\"><nobr>GLOBAL, r</nobr><br><nobr>GLOBAL, q</nobr><br><nobr>GLOBAL, "
                             "q</nobr></td>"),
              std::string::npos);
    const Answer edit = Post(f.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Edit Selected..."},
                                   {"rulevalue", "sc.2"}});
    ExpectWhole(edit, "edit");
    EXPECT_NE(edit.body.find("<span id=\"rules\">GLOBAL, r<br>GLOBAL, q<br></span>"), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("id=\"withNo\" checked>"), std::string::npos);
    EXPECT_NE(edit.body.find("name=\"sessionname\" value=\"g1\""), std::string::npos);
    const Fields submit = {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching_Edit"}, {"ACTION", "Submit"},
                           {"selectedRule", "sc.2"}, {"cacheWith", "YES"}, {"cacheWithout", "YES"},
                           {"withoutCanBeDerived", "YES"}};
    std::string before = f.Now();
    Fields other = submit;
    other.push_back({"sessionname", "sa"});
    // A global policy cannot name a site's session.
    EXPECT_EQ(Post(f.h, other).Message(), "Specified session policy not found");
    EXPECT_EQ(f.Now(), before);
    Fields same = submit;
    same.push_back({"sessionname", "g1"});
    ASSERT_EQ(Post(f.h, same).Message(), "");
    EXPECT_NE(Flat(f.Now()).find("<SESSIONCACHINGRULE NAME=\"sc.2\" CACHEWITH=\"YES\" CACHEWITHOUT=\"YES\" "
                                 "WITHOUTCANBEDERIVED=\"YES\" SESSIONNAME=\"g1\"/>"),
              std::string::npos);
    // Deleting takes every reference with it.
    const Fields del = {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Delete Selected..."},
                        {"rulevalue", "sc.2"}};
    ASSERT_EQ(Post(f.h, del).Message(), "");
    EXPECT_EQ(f.Now().find("sc.2"), std::string::npos) << f.Now();
    EXPECT_EQ(Post(f.h, del).Message(), "Caching rule cannot be removed.");
    EXPECT_EQ(Post(f.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Delete Selected..."}}).Message(),
              "No session caching rule is selected.");
    // A policy no rule uses goes with nothing else.
    before = Flat(f.Now());
    ASSERT_EQ(Post(f.h, {{"SCREEN_ID", "CGA.Site.CacheRules.SessionCaching"}, {"ACTION", "Delete Selected..."},
                         {"rulevalue", "sc.0"}})
                  .Message(),
              "");
    std::string expected = before;
    const std::string gone = "<SESSIONCACHINGRULE NAME=\"sc.0\" CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\" "
                             "WITHOUTCANBEDERIVED=\"NO\" SESSIONNAME=\"sa\"/>";
    expected.erase(expected.find(gone), gone.size());
    EXPECT_EQ(Flat(f.Now()), expected);
}

// Session binding: the list of every site and the default, the edit form,
// and submissions that name only definitions the cache server can find.
TEST(MarlpostaAssoc, SessionBinding)
{
    const std::string global = "<GLOBALCACHINGRULES><SESSIONS><SESSIONDEF NAME=\"g1\"/></SESSIONS></GLOBALCACHINGRULES>";
    const std::string sites = "<SITE NAME=\"a&amp;\" PORT=\"80\"/>"
                              "<SITE NAME=\"b\" PORT=\"81\"><SESSIONS><SESSIONDEF NAME=\"sb\"/></SESSIONS></SITE>";
    Fixture f(global, sites);
    const auto show = [&f] {
        const Answer a = Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Show"}});
        ExpectWhole(a, "show");
        return a.body;
    };
    std::string list = show();
    EXPECT_NE(list.find("<label for=\"site1\">a&amp;:80</label></td><td>Default Session Binding</td><td>n/a </td>"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("<label for=\"site0\"><b><i>Default Session Binding</i></b></label></td><td><font "
                        "color='#FF0000'>(disabled)</font></td>"),
              std::string::npos);
    const auto submit = [&f](const Fields &more) {
        Fields fs = {{"SCREEN_ID", "CGA_SessionBinding_Edit"}, {"ACTION", "Submit"}};
        fs.insert(fs.end(), more.begin(), more.end());
        return Post(f.h, fs).Message();
    };
    const struct {
        Fields fields;
        const char *message;
    } refused[] = {
        {{{"binding_type", "NONE"}}, "Illegal site selection"},
        {{{"site_id", "3"}, {"binding_type", "NONE"}}, "Illegal site reference"},
        {{{"site_id", "x"}, {"binding_type", "NONE"}}, "Illegal site reference"},
        {{{"site_id", "1"}, {"binding_type", "ANY"}}, "Illegal session binding mechanism"},
        {{{"site_id", "1"}, {"binding_type", "COOKIE"}, {"sbMechanism", "SBXX"}, {"sessionDef", "g1"}},
         "Illegal session binding mechanism"},
        // Site a cannot bind with site b's session, nor track without one.
        {{{"site_id", "1"}, {"binding_type", "COOKIE"}, {"sbMechanism", "SBCK"}, {"sessionDef", "sb"}},
         "Can't find matching session definition"},
        {{{"site_id", "1"}, {"binding_type", "COOKIE"}, {"sbMechanism", "SBTB"}, {"sessionDef", ""}},
         "Can't find matching session definition"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(submit(r.fields), r.message);
        EXPECT_FALSE(FileExists(f.h.Pending())) << r.message;
    }
    // A site without SESSIONS gets them where the schema puts them.
    ASSERT_EQ(submit({{"site_id", "1"}, {"binding_type", "ANYSETCOOKIE"}}), "");
    const std::string made = Flat(f.Now());
    const size_t bound = made.find("<SESSIONS><ORIGINSERVERBINDING SBMECHANISM=\"SBCK\"/></SESSIONS></SITE>");
    EXPECT_NE(bound, std::string::npos) << made;
    EXPECT_LT(made.find("<SITE NAME=\"a&amp;\""), bound);
    EXPECT_GT(made.find("<SITE NAME=\"b\""), bound);
    ASSERT_EQ(submit({{"site_id", "2"}, {"binding_type", "COOKIE"}, {"sbMechanism", "SBTB"}, {"sessionDef", "g1"}}), "");
    EXPECT_NE(Flat(f.Now()).find("<SESSIONDEF NAME=\"sb\"/><ORIGINSERVERBINDING SBMECHANISM=\"SBTB\" SESSIONNAME=\"g1\"/>"),
              std::string::npos);
    list = show();
    EXPECT_NE(list.find("a&amp;:80</label></td><td>Cookie based with any Set-Cookie</td><td>n/a </td>"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("b:81</label></td><td>Internal-Tracking</td><td>g1 <font size=\"-1\">(for All Sites)</font></td>"),
              std::string::npos);
    const Answer edit = Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Edit"}, {"site_id", "2"}});
    ExpectWhole(edit, "edit");
    EXPECT_NE(edit.body.find("id=\"typeCOOKIE\" checked>"), std::string::npos);
    EXPECT_NE(edit.body.find("<option value=\"sb\" >sb</option>\n<option disabled='disabled'>-- For all sites "
                             "--</option>\n<option value=\"g1\" selected>g1</option>"),
              std::string::npos)
        << edit.body;
    EXPECT_NE(edit.body.find("<option value=\"SBTB\" selected>"), std::string::npos);
    const Answer def = Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Edit"}, {"site_id", "0"}});
    EXPECT_NE(def.body.find("<!-- <p><input type=\"radio\" name=\"binding_type\" value=\"GLOBAL\""), std::string::npos)
        << def.body;
    EXPECT_NE(def.body.find("id=\"typeNONE\" checked>"), std::string::npos);
    EXPECT_EQ(Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Edit"}}).Message(), "No row selected for Editing");
    EXPECT_EQ(Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Edit"}, {"site_id", "5"}}).Message(),
              "Illegal site selected");
    // "COOKIE" without a session stores the cookie mechanism alone.
    ASSERT_EQ(submit({{"site_id", "2"}, {"binding_type", "COOKIE"}, {"sbMechanism", "SBCK"}, {"sessionDef", ""}}), "");
    EXPECT_NE(Flat(f.Now()).find("<ORIGINSERVERBINDING SBMECHANISM=\"SBCK\"/>"), std::string::npos);
    ASSERT_EQ(submit({{"site_id", "0"}, {"binding_type", "NONE"}}), "");
    EXPECT_NE(Flat(f.Now()).find("<SESSIONDEF NAME=\"g1\"/><ORIGINSERVERBINDING SBMECHANISM=\"NONE\"/></SESSIONS>"),
              std::string::npos);
    // A name that no definition carries makes the list an error page.
    std::string text = f.Now();
    const std::string off = "<ORIGINSERVERBINDING SBMECHANISM=\"NONE\"/>";
    text.replace(text.find(off), off.size(), "<ORIGINSERVERBINDING SBMECHANISM=\"SBCK\" SESSIONNAME=\"gone\"/>");
    WriteFile(f.h.Pending(), text);
    EXPECT_EQ(Post(f.h, {{"SCREEN_ID", "CGA_SessionBinding"}, {"ACTION", "Show"}}).Message(),
              "Can't find matching session definition");
}

// The association made live: a rule whose COMPRESS is "NO" keeps its
// pages uncoded; after Apply and a restart on the applied file the cache
// server compresses what the rule given the compression association
// serves.
TEST(MarlpostaAssocServer, TheCacheCompressesForARuleGivenTheAssociationAfterApply)
{
    std::string body;
    for (int i = 0; body.size() < 6000; ++i) body += "<p>cached page " + std::to_string(i % 37) + " of the site</p>\n";
    ScriptedOrigin origin;
    OriginResponse page;
    page.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "max-age=600"}};
    page.body = body;
    origin.SetHandler([page](const OriginRequest &) { return page; });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    // The administrator's password "op-pass-7", as its SHA-1 is kept.
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &c) {
        std::string xml = c.Xml(s.Home());
        const std::string from = "<CACHEABILITYRULE NAME=\"rule1\" CACHE=\"YES\"";
        const size_t at = xml.find(from);
        if (at == std::string::npos) return std::string();
        return xml.replace(at, from.size(), from + " COMPRESS=\"NO\"");
    })) << s.startError;
    const auto get = [&s](const std::string &target) {
        HttpRequest q{.target = target, .host = "www.a.com:" + std::to_string(s.ClientPort())};
        q.headers = {{"Accept-Encoding", "gzip"}};
        return HttpFetch(s.Addr(), s.ClientPort(), q, 60000);
    };
    // The rule refuses compression: neither the copy stored by the miss nor
    // the hit from it is coded, although the client takes gzip and the
    // default would compress text/html.
    for (const char *pass : {"miss", "hit"}) {
        const HttpResponse b = get("/before");
        ASSERT_EQ(b.status, 200) << pass << s.EventLog();
        EXPECT_EQ(b.Header("Content-Encoding"), "") << pass;
        EXPECT_EQ(b.body, body) << pass;
    }

    CgiHome h(s.Home());
    WriteFile(h.Live(), ReadFile(s.ConfigPath()));
    ASSERT_EQ(unlink(s.ConfigPath().c_str()), 0);
    ASSERT_EQ(symlink(h.Live().c_str(), s.ConfigPath().c_str()), 0);
    const Answer window = Window(h, "CGA.Site.CacheRules.Compression");
    ASSERT_NE(List(window.body, "NonAssocList").find("<option value=\"0\">GLOBAL, rule1</option>"),
              std::string::npos)
        << window.body;
    ASSERT_EQ(Assoc(h, "Make Association", "CGA.Site.CacheRules.Compression", {{"NonAssocList", "0"}}).Message(), "");
    const Answer apply = Post(h, {{"SCREEN_ID", "CGA.ConfigTree"}, {"ACTION", "Apply Changes"}},
                              {"HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc="});
    ExpectWhole(apply, "apply");
    ASSERT_EQ(apply.Message(), "The configuration changes were applied.") << apply.body;
    const std::string applied = ReadFile(s.ConfigPath());
    EXPECT_NE(applied.find("COMPRESS=\"YES\""), std::string::npos);
    // A caching rule is read at start only, so the administrator restarts
    // the cache server on the applied file.
    ASSERT_EQ(s.Stop(), 0);
    ASSERT_TRUE(s.StartText(applied)) << s.startError;
    const HttpResponse r = get("/before");
    ASSERT_EQ(r.status, 200) << s.EventLog();
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip") << s.EventLog();
    EXPECT_LT(r.body.size(), body.size());
    EXPECT_EQ(Gunzip(r.body), body);
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_EQ(s.EventProblems(), std::vector<std::string>{});
}
