// The site, error-page, site-to-server mapping and origin-server screens
// as the server's CGI child runs them (marlposta -T -G in a product home
// of its own): what each edit leaves in the pending file, refused edits
// leaving it byte for byte, escaped names on the pages, and the proxy
// password never shown nor stored as typed.  Then the edits made live and
// served by a restarted cache server, and the main pages over the
// administration port with curl.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cgi_home.h"
#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {
// CGI passes a request header on as an HTTP_ variable, so this entry stands for a header of the
// request. Post and Show both send it; a test that calls the CGI by another way has to add it
// itself.
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";
// A marker rather than the text of a message: ExpectRefused compares other messages in full, but
// for this one it looks for the words "Internal Error" in the page.
const char kInternal[] = "CGA.InternalError";

// Rows 0, 1 and 2 of the site list. Site a carries aliases, a parameter list and a mapping
// reference, b holds settings the edit form has no choice for, and c has no children and a name
// that needs escaping. The tests find and splice this text literally, so attribute order and
// spacing matter.
const char kSites[] =
    "<SITE NAME=\"www.a.com\" PORT=\"80\" ISDEFAULT=\"YES\" REQUESTBACKLOGTIMELIMIT=\"7\">"
    "<ALIAS NAME=\"a.com\" PORT=\"80\"/><ALIAS NAME=\"a1.com\" PORT=\"80\"/><ALIAS NAME=\"a2.com\" PORT=\"8080\"/>"
    "<COMPRESSION ENABLED=\"NO\"/><SESSIONS/><CACHEABILITY><EXCLUDEDURLPARAMS><URLPARAM NAME=\"sid\"/>"
    "<URLPARAM NAME=\"t&amp;x\"/></EXCLUDEDURLPARAMS></CACHEABILITY><VHOSTMAPREF VHOSTMAPID=\"map_a\"/></SITE>\n"
    "<SITE NAME=\"b.com\" PORT=\"81\" URL=\"/shop\" CLIENT_CERT=\"OPTIONAL\" SITE_AUTHENTICATION=\"HTTP-BASIC\" "
    "SSLONLYPREFIX=\"/secure\"><SESSIONS/><CACHEABILITY/></SITE>\n"
    "<SITE NAME=\"c&lt;x&gt;.com\" PORT=\"82\"/>\n";
// The server screens count these from 1 (os_id 1 is h1, 3 is h5), while mapped_hosts counts from 0
// (2 is h5). The gap in the IDs shows that a new ID follows the highest number and not the count.
// The first two servers differ in protocol and the third is a proxy, which the mixed-selection
// cases need.
const char kHosts[] =
    "<HOST NAME=\"127.0.0.1\" ID=\"h1\" PORT=\"8888\"/>\n"
    "<HOST NAME=\"app2\" ID=\"h2\" PORT=\"8000\" SSLENABLED=\"SSL\" OSSTATE=\"OFF\" LOADLIMIT=\"5\"/>\n"
    "<HOST NAME=\"proxy\" ID=\"h5\" PORT=\"3128\" ISPROXY=\"YES\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"9e9d9c\" "
    "ISPROXYPASSWORDPLAINTEXT=\"NO\"/>\n"
    "<VIRTUALHOSTMAP ID=\"map_a\" NAME=\"www.a.com\" PORT=\"80\"><HOSTREF HOSTID=\"h1\"/></VIRTUALHOSTMAP>\n"
    "<VIRTUALHOSTMAP NAME=\"*.b.com\" PORT=\"*\" URL=\"/shop\" EXCLUDE=\"ESI\"><HOSTREF HOSTID=\"h2\"/>"
    "</VIRTUALHOSTMAP>\n"
    "<VIRTUALHOSTMAP NAME=\"proxied.com\" PORT=\"80\"><HOSTREF HOSTID=\"h5\"/></VIRTUALHOSTMAP>\n";

// The sample with three sites, three servers and three mappings.
std::string Fixture(const std::string &sample)
{
    // Both anchors must stand in the sample exactly as written here: when find gives npos, insert
    // and replace throw std::out_of_range and the test ends in SetUp.
    std::string t = sample;
    t.insert(t.find("<ALL_OTHER_SITES/>"), kSites);
    const std::string host = "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>";
    // The sample's own server is replaced and not kept beside the new ones, so h1 is the first
    // server in every list and the positions used by the tests hold.
    t.replace(t.find(host), host.size(), kHosts);
    return t;
}

// Percent-encodes whatever is not a letter, digit, '-', '_' or '.', so a blank becomes %20 and not
// '+'. For example " a<b& " becomes "%20a%3Cb%26%20".
std::string Enc(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned char because isalnum is undefined for negative values, and
    // because the shift by 4 must give an index from 0 to 15: '<' is 0x3C, giving hex[3] and
    // hex[12].
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}
using Fields = std::vector<std::pair<std::string, std::string>>;
// Fields go out in the order given and a repeated name is sent repeatedly. The mapping tests need
// both: they post mapped_hosts twice, once in either order.
std::string Form(const Fields &f)
{
    std::string body;
    for (const auto &[n, v] : f) body += (body.empty() ? "" : "&") + Enc(n) + "=" + Enc(v);
    return body;
}

Answer Post(CgiHome &h, const Fields &f)
{
    // The body is built first because CONTENT_LENGTH has to be the size of the encoded text, which
    // is longer than the values as soon as one character is escaped.
    const std::string body = Form(f);
    return h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                  "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage},
                 body);
}
// The query is passed on as it stands, so callers write it already encoded, with '+' for the
// blanks in an action's name. It serves for the deletes by GET as well as for viewing.
Answer Show(CgiHome &h, const std::string &query) { return h.Get(query, {kOwnPage}); }

// The first element whose start tag begins with open, whole.
std::string Element(const std::string &text, const std::string &open)
{
    // A missing element gives an empty string, in which a search for something unwanted also finds
    // nothing. Tests that go on to check for absence therefore first assert that the result is not
    // empty.
    const size_t s = text.find(open);
    if (s == std::string::npos) return "";
    // The tag name ends at the first blank, or at the end of open when there is none: "<SITE
    // NAME=..." gives "SITE" and "<GLOBALCACHINGRULES" gives the rest of the string.
    const std::string tag = open.substr(1, open.find(' ') == std::string::npos ? std::string::npos : open.find(' ') - 1);
    // The first '>' is taken as the end of the start tag, so the element asked for must not have a
    // raw '>' in its own attributes. One in a child's attribute does no harm.
    const size_t gt = text.find('>', s);
    if (text[gt - 1] == '/') return text.substr(s, gt + 1 - s);
    // The first end tag of that name closes the element, so it must not contain another of the
    // same name. The 3 added below is for "</" and ">" around the tag name.
    const size_t e = text.find("</" + tag + ">", s);
    return text.substr(s, e + tag.size() + 3 - s);
}

// A refused edit: its message, and the pending file (or its absence) as
// it was.
void ExpectRefused(CgiHome &h, const Answer &a, const std::string &message, const std::string &what)
{
    const std::string before = FileExists(h.Pending()) ? ReadFile(h.Pending()) : "";
    ExpectWhole(a, what);
    // An internal error is recognised by words in the page body; the other refusals must match
    // Message() exactly, leading and trailing blanks included.
    if (message == kInternal) {
        EXPECT_NE(a.body.find("Internal Error"), std::string::npos) << what << "\n" << a.body;
    } else {
        EXPECT_EQ(a.Message(), message) << what << "\n" << a.body;
    }
    EXPECT_EQ(FileExists(h.Pending()) ? ReadFile(h.Pending()) : "", before) << what;
}

// Each TEST_F gets an object of its own, and so its own CgiHome; edits made by one test do not
// reach another. Inside a test they pile up in the pending file until Reset is called.
struct AdminSites : ::testing::Test {
    CgiHome h;
    // The live configuration with the fixture in it, as the base for variants. Reset removes just
    // the pending file, so a test that writes a variant to the live file has to write this text
    // back itself.
    std::string live;
    void SetUp() override
    {
        // The home's sample is read, extended and written back before the first request, so the
        // CGI child finds the three sites, servers and mappings already in place.
        WriteFile(h.Live(), Fixture(ReadFile(h.Live())));
        live = ReadFile(h.Live());
    }
    // Each case runs on the fixture as it was.
    void Reset() { unlink(h.Pending().c_str()); }
    // Gives the file's text, whereas h.Pending() gives its path. It is for use after an accepted
    // edit; where the file may be absent, the tests ask FileExists first.
    std::string Pending() { return ReadFile(h.Pending()); }
};

// The form's fields with more in place: a field of more replaces the
// form's own of that name, the others are added (a name may repeat).
Fields With(Fields f, const Fields &more)
{
    // The size is fixed before the loop so that fields added by it are not looked at again.
    // Without this, the second of two mapped_hosts entries would overwrite the first instead of
    // being sent beside it.
    const size_t own = f.size();
    for (const auto &m : more) {
        bool replaced = false;
        // A field is replaced in its own place, so the order of the form is kept. A name the form
        // already has cannot be repeated through more: both values would land in the same slot and
        // the later one would remain.
        for (size_t i = 0; i < own && !replaced; ++i)
            if (f[i].first == m.first) f[i].second = m.second, replaced = true;
        if (!replaced) f.push_back(m);
    }
    return f;
}

// A complete, acceptable post for a new site, so that a case changes one or two fields and a
// refusal can be put down to those. Callers that give domain_name in more pass an empty host,
// which is then replaced.
Fields SiteForm(const std::string &host, Fields more = {})
{
    Fields f = {{"SCREEN_ID", "CGA.Site_Create"}, {"ACTION", "Submit"},     {"domain_name", host},
                {"port_number", "80"},             {"url_prefix", ""},       {"ssl_only_prefix", ""},
                {"default_site", "NO"},            {"siteauth", "1"},        {"cert", "NO"},
                {"default_alias", "YES"},          {"compression", "YES"},   {"url_exclusion", ""}};
    return With(f, more);
}
}  // namespace

// The row numbers tie the screens together: the switches of the list end in the site's position
// from 0, and the same number sent as selectedSite opens that site's form. The undefined sites are
// a row of their own with the value -1.
TEST_F(AdminSites, TheListShowsEverySiteWithItsSwitchesEscaped)
{
    const Answer a = Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Show");
    ExpectWhole(a, "list");
    EXPECT_NE(a.body.find("<label for=\"site_0\" class=\"sitename\">www.a.com:80</label><br><font size='-1'><i>"
                          "(default site)</i></font>"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("class=\"sitename\">b.com:81/shop</label></td>"), std::string::npos);
    EXPECT_NE(a.body.find("class=\"sitename\">c&lt;x&gt;.com:82</label>"), std::string::npos) << "escaped";
    // The unescaped name must not appear anywhere in the page, not merely be escaped in the label
    // checked above.
    EXPECT_EQ(a.body.find("c<x>"), std::string::npos);
    EXPECT_NE(a.body.find("a.com:80\n<br>a1.com:80\n<br>a2.com:8080</td>"), std::string::npos);
    // Site a: compression off, parameters; b: no COMPRESSION (on), an
    // authentication other than none, HTTPS-only prefix; c: nothing.
    for (const char *box : {"name=\"compression0\" >", "name=\"urlparams0\" checked", "name=\"compression1\" checked",
                            "name=\"siteauth1\" checked", "name=\"cert1\" >", "name=\"sslonly1\" checked",
                            "name=\"urlparams1\" >", "name=\"compression2\" checked", "name=\"siteauth2\" >"})
        EXPECT_NE(a.body.find(box), std::string::npos) << box;
    EXPECT_NE(a.body.find("value=\"-1\" id=\"site_undefined\""), std::string::npos);
    EXPECT_NE(a.body.find("<p id=\"global_params\">None</p>"), std::string::npos);
    // The search stops in the middle of the cookie's name, so whatever follows that prefix is left
    // open by the test.
    EXPECT_NE(a.body.find("var acgiSiteCookie = \"TAV_WXADMIN_SITEID_"), std::string::npos);

    // The edit form of site a: its values, escaped, and its alias rows.
    const Answer e = Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Edit&selectedSite=0");
    ExpectWhole(e, "edit form");
    // The names are joined with a comma and a blank, whatever separator they were typed with, and
    // then escaped as one attribute value: "sid" and "t&x" give "sid, t&amp;x".
    EXPECT_NE(e.body.find("name=\"url_exclusion\" id=\"url_exclusion\" value=\"sid, t&amp;x\""), std::string::npos)
        << e.body;
    EXPECT_NE(e.body.find("name=\"aliashost2\" id=\"aliashost2\" value=\"a2.com\""), std::string::npos);
    // The form carries the row it was opened for, and the submit finds the site by it. The name
    // cannot serve, since it may be one of the fields changed.
    EXPECT_NE(e.body.find("name=\"selectedSite\" value=\"0\""), std::string::npos);
    EXPECT_NE(e.body.find("id=\"compression_no\" checked"), std::string::npos);
    // Site b's settings the form cannot offer check neither choice.
    const Answer b = Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Edit&selectedSite=1");
    // The blank and '>' right after the id show that no "checked" stands there. A browser leaves
    // an unchecked radio group out of the post, and this is why the edit of site b below is sent
    // without cert and siteauth.
    for (const char *none : {"id=\"cert_yes\" >", "id=\"cert_no\" >", "id=\"siteauth_sso\" >", "id=\"siteauth_none\" >"})
        EXPECT_NE(b.body.find(none), std::string::npos) << none << b.body;
    // Three sites take rows 0 to 2, so 3 is the first number out of range.
    ExpectRefused(h, Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Edit&selectedSite=3"), kInternal, "past the last site");
    // The undefined-sites form.
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=EditUndefinedSites").body.find("id=\"compression_yes\" checked"),
              std::string::npos);
}

// Covers the default alias, the order of parameters, the place of the new site, the extra alias
// rows and the refusals. The groups are parted by Reset, except that the refusals run on top of
// the pending file the rows.com case left.
TEST_F(AdminSites, AddingASite)
{
    // example.com with the default alias and two parameters.
    ExpectWhole(Post(h, SiteForm("example.com", {{"url_exclusion", "name, employee_id"}, {"url_prefix", "/x"}})),
                "add");
    std::string p = Pending();
    const std::string site = Element(p, "<SITE NAME=\"example.com\"");
    EXPECT_NE(site.find("<ALIAS NAME=\"www.example.com\" PORT=\"80\"/>"), std::string::npos) << site;
    EXPECT_NE(site.find("URL=\"/x\""), std::string::npos);
    EXPECT_NE(site.find("<COMPRESSION ENABLED=\"YES\"/>"), std::string::npos);
    EXPECT_NE(site.find("<URLPARAM NAME=\"name\"/>"), std::string::npos);
    // The parameters keep the order typed. The quote in the search strings ends the value, so the
    // lower-case name is matched and not the NAME attribute.
    EXPECT_LT(site.find("name\""), site.find("employee_id\""));
    // The search for site c stops before the '>' of its name, because the written file may hold
    // that character raw, as the error page address in ErrorPages does.
    EXPECT_LT(p.find("<SITE NAME=\"c&lt;x"), p.find("<SITE NAME=\"example.com\"")) << "last of the sites";
    EXPECT_LT(p.find("<SITE NAME=\"example.com\""), p.find("<ALL_OTHER_SITES"));

    const struct {
        // The domain_name must be the first field in each row, since the loop takes more[0] as the
        // name to look up and as its label.
        Fields more;
        const char *alias;   // the first ALIAS of the new site, or "" for none
    } added[] = {
        {{{"domain_name", "WWW.Big.com"}}, "<ALIAS NAME=\"WWW.Big.com\" PORT=\"80\"/>"},
        {{{"domain_name", "httpx.com"}}, "<ALIAS NAME=\"www.httpx.com\" PORT=\"80\"/>"},
        {{{"domain_name", "w.c"}, {"port_number", "90"}}, "<ALIAS NAME=\"www.w.c\" PORT=\"90\"/>"},
        {{{"domain_name", "n.com"}, {"default_alias", "NO"}}, ""},
    };
    for (const auto &c : added) {
        Reset();
        ExpectWhole(Post(h, SiteForm("", c.more)), c.more[0].second);
        const std::string s = Element(Pending(), "<SITE NAME=\"" + c.more[0].second + "\"");
        ASSERT_NE(s, "") << c.more[0].second;
        if (*c.alias) {
            EXPECT_NE(s.find(c.alias), std::string::npos) << s;
            EXPECT_EQ(CountOccurrences(s, "<ALIAS "), 1u) << s;
        } else {
            EXPECT_EQ(s.find("<ALIAS "), std::string::npos) << s;
        }
    }

    // Add rows 0 and 2 filled, row 1 marked for deletion.
    Reset();
    // The deletion mark wins although row 1 has a valid host and port. The gap it leaves must not
    // end the reading either: row 2 comes after it and is still taken.
    ExpectWhole(Post(h, SiteForm("rows.com", {{"default_alias", "NO"},
                                              {"addaliashost0", "r0.com"}, {"addaliasport0", "100"},
                                              {"addaliashost1", "r1.com"}, {"addaliasport1", "101"},
                                              {"addaliasdelete1", "Y"},
                                              {"addaliashost2", "r2.com"}, {"addaliasport2", "102"}})),
                "rows");
    const std::string rows = Element(Pending(), "<SITE NAME=\"rows.com\"");
    // The raw text is compared, line break and indentation of six blanks included, so this also
    // pins the layout of the written file and that the two rows lie next to each other.
    EXPECT_NE(rows.find("<ALIAS NAME=\"r0.com\" PORT=\"100\"/>\n      <ALIAS NAME=\"r2.com\" PORT=\"102\"/>"), std::string::npos)
        << rows;
    EXPECT_EQ(rows.find("r1.com"), std::string::npos);

    // Refusals leave the pending file as it was.
    const struct {
        // Each row spoils one field of an otherwise good form. "Http:x" is refused without any
        // slashes, so the check is for the scheme and its colon in any case of letters, which is
        // why "httpx.com" passed above.
        Fields more;
        const char *message;
    } refused[] = {
        {{{"domain_name", "HTTPS://x"}}, "The host name must not begin with http:// or https://."},
        {{{"domain_name", "Http:x"}}, "The host name must not begin with http:// or https://."},
        {{{"domain_name", ""}}, "Please enter a non-empty string for Host Name"},
        {{{"domain_name", "z.com"}, {"port_number", "70000"}}, "Please enter valid Port Number"},
        {{{"domain_name", "z.com"}, {"url_prefix", "x"}}, " URL Path Prefix should begin with '/' "},
        {{{"domain_name", "z.com"}, {"siteauth", "3"}}, "Unknown site authentication value"},
        {{{"domain_name", "z.com"}, {"addaliashost0", ""}, {"addaliasport0", "80"}}, "Host Name must be specified"},
        {{{"domain_name", "z.com"}, {"addaliashost0", "q.com"}, {"addaliasport0", "x"}}, "Please enter valid Port Number"},
        {{{"domain_name", "z.com"}, {"compression", "MAYBE"}}, "Invalid value for site-wide compression"},
    };
    // The last field of the row labels a failure, since it is the one that holds the bad value.
    for (const auto &r : refused) ExpectRefused(h, Post(h, SiteForm("", r.more)), r.message, r.more.back().second);
    // The pending file still holds rows.com here. The later rows of the table use z.com as a good
    // host name, so a refused post that was stored after all would show up under it.
    EXPECT_EQ(Pending().find("z.com"), std::string::npos);
}

// The three edits go into the same pending file one after the other. Sites a, b and c keep rows 0,
// 1 and 2 throughout, since an edit changes a site in its place, even when it renames it as with
// c.
TEST_F(AdminSites, EditingASiteKeepsWhatTheFormDoesNotOffer)
{
    // Site a: the second of three aliases deleted, the others renamed in
    // place, no prefix, the parameter list cleared.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "0"},
                         {"domain_name", "www.a.com"}, {"port_number", "80"}, {"url_prefix", ""},
                         {"cert", "NO"}, {"siteauth", "1"}, {"ssl_only_prefix", ""}, {"default_site", "YES"},
                         {"compression", "YES"}, {"url_exclusion", ""},
                         {"aliashost0", "a.com"}, {"aliasport0", "80"},
                         {"aliashost1", "a1.com"}, {"aliasport1", "80"}, {"aliasdelete1", "Y"},
                         {"aliashost2", "a2.net"}, {"aliasport2", "8081"},
                         {"addaliashost0", "new.com"}, {"addaliasport0", "80"}}),
                "edit a");
    std::string a = Element(Pending(), "<SITE NAME=\"www.a.com\"");
    // WithoutLayout lets the aliases be matched as one run: the kept ones in their old places, the
    // added one after them.
    EXPECT_NE(WithoutLayout(a).find("<ALIAS NAME=\"a.com\" PORT=\"80\"/><ALIAS NAME=\"a2.net\" PORT=\"8081\"/>"
                                    "<ALIAS NAME=\"new.com\" PORT=\"80\"/>"),
              std::string::npos)
        << a;
    // The deletion mark counts more than the host and port, which the form sends for that row as
    // well.
    EXPECT_EQ(a.find("a1.com"), std::string::npos);
    EXPECT_EQ(a.find("EXCLUDEDURLPARAMS"), std::string::npos);
    EXPECT_NE(a.find("REQUESTBACKLOGTIMELIMIT=\"7\""), std::string::npos) << "attributes the form has not are kept";
    EXPECT_NE(a.find("<COMPRESSION ENABLED=\"YES\"/>"), std::string::npos);
    EXPECT_NE(a.find("<VHOSTMAPREF VHOSTMAPID=\"map_a\"/>"), std::string::npos);

    // Site b as its form posts it: no certificate or authentication choice
    // keeps "OPTIONAL" and "HTTP-BASIC"; an empty prefix drops URL.
    const Fields b = {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "1"},
                      {"domain_name", "b.com"}, {"port_number", "81"}, {"url_prefix", ""},
                      {"ssl_only_prefix", "/secure"}, {"default_site", "NO"}, {"compression", "NO"},
                      {"url_exclusion", "p"}};
    ExpectWhole(Post(h, b), "edit b");
    std::string bs = Element(Pending(), "<SITE NAME=\"b.com\"");
    EXPECT_NE(bs.find("CLIENT_CERT=\"OPTIONAL\""), std::string::npos) << bs;
    EXPECT_NE(bs.find("SITE_AUTHENTICATION=\"HTTP-BASIC\""), std::string::npos);
    // The equals sign keeps this from matching the URLPARAM element that the same edit puts in.
    EXPECT_EQ(bs.find("URL="), std::string::npos);
    // COMPRESSION goes in front of SESSIONS, the list into CACHEABILITY.
    EXPECT_NE(WithoutLayout(bs).find("<COMPRESSION ENABLED=\"NO\"/><SESSIONS/>"), std::string::npos) << bs;
    EXPECT_NE(bs.find("<URLPARAM NAME=\"p\"/>"), std::string::npos);
    // The same post with the two choices added. b has neither field, so appending them sends each
    // once. The site now loses the values it kept in the previous step, which shows that keeping
    // them depended on the fields being absent.
    Fields chosen = b;
    chosen.push_back({"cert", "YES"});
    chosen.push_back({"siteauth", "2"});
    ExpectWhole(Post(h, chosen), "edit b with choices");
    bs = Element(Pending(), "<SITE NAME=\"b.com\"");
    EXPECT_NE(bs.find("CLIENT_CERT=\"YES\""), std::string::npos) << bs;
    EXPECT_NE(bs.find("SITE_AUTHENTICATION=\"TAVRIN-SSO\""), std::string::npos);

    // Site c has no children at all: the new ones still follow the schema
    // (the write checks it).
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "2"},
                         {"domain_name", "c.com"}, {"port_number", "82"}, {"cert", "NO"}, {"siteauth", "1"},
                         {"default_site", "NO"}, {"compression", "NO"}, {"url_exclusion", "q r"}}),
                "edit c");
    const std::string c = Element(Pending(), "<SITE NAME=\"c.com\"");
    // There is no SESSIONS element to go in front of, so COMPRESSION comes directly before the new
    // CACHEABILITY.
    EXPECT_NE(WithoutLayout(c).find("<COMPRESSION ENABLED=\"NO\"/><CACHEABILITY>"), std::string::npos) << c;
    // A blank separates names as a comma does: "q r" is two parameters.
    EXPECT_EQ(CountOccurrences(c, "<URLPARAM "), 2u);

    // Read ahead of the refused posts and compared after the last of them, so any of the three
    // that changed the file would be noticed.
    const std::string before = Pending();
    const Fields bad = {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "0"},
                        {"domain_name", "https:a"}, {"port_number", "80"}};
    ExpectRefused(h, Post(h, bad), "The host name must not begin with http:// or https://.", "scheme");
    // An existing alias row with an empty host is not taken as a deletion; that needs the
    // aliasdelete mark. Its message also differs from the one for an empty row among the added
    // aliases.
    Fields badAlias = {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "0"},
                       {"domain_name", "www.a.com"}, {"port_number", "80"}, {"cert", "NO"}, {"siteauth", "1"},
                       {"default_site", "NO"}, {"compression", "NO"}, {"aliashost0", ""}, {"aliasport0", "80"}};
    ExpectRefused(h, Post(h, badAlias), "Please enter a non-empty string for Host Name", "alias host");
    badAlias[1] = {"ACTION", "Submit"};
    // The entry is replaced by its position in the list, so selectedSite has to stay third. The
    // alias host is still empty, and the internal error expected shows that the site is looked up
    // before the aliases are checked.
    badAlias[2] = {"selectedSite", "7"};
    ExpectRefused(h, Post(h, badAlias), kInternal, "no such site");
    EXPECT_EQ(Pending(), before);
}

// More than one default is repaired by whatever saves a site, with a message saying so. The create
// and the edit are each run from a live file with two defaults; a third case settles the matter by
// naming a new default.
TEST_F(AdminSites, OneDefaultSite)
{
    // Two defaults: saving a third site as not default keeps the first.
    std::string two = live;
    // 28 is the length of the text searched for, so the start of the tag is exchanged and the
    // attributes behind it stay.
    two.replace(two.find("<SITE NAME=\"b.com\" PORT=\"81\""), 28, "<SITE NAME=\"b.com\" PORT=\"81\" ISDEFAULT=\"YES\"");
    WriteFile(h.Live(), two);
    const Answer w = Post(h, SiteForm("d.com"));
    ExpectWhole(w, "warning");
    // A warning on an accepted edit, not a refusal: the site is stored all the same. The
    // comparison is letter for letter, and the create and edit texts differ in the blanks before
    // "one".
    EXPECT_EQ(w.Message(), "There can onlye be  one default site. Your configuration had more than one default, so the "
                           "first one was kept and all others were set to not be default. The site you just created "
                           "has remained not a default as you specified.");
    std::string p = Pending();
    EXPECT_NE(Element(p, "<SITE NAME=\"www.a.com\"").find("ISDEFAULT=\"YES\""), std::string::npos);
    // The default is taken from b by writing NO, not by dropping the attribute. Which site keeps
    // it goes by the order in the file, where a comes first.
    EXPECT_NE(Element(p, "<SITE NAME=\"b.com\"").find("ISDEFAULT=\"NO\""), std::string::npos);
    EXPECT_NE(Element(p, "<SITE NAME=\"d.com\"").find("ISDEFAULT=\"NO\""), std::string::npos);

    Reset();
    // The live file still has both defaults, since the repair before was in the pending file that
    // Reset removed. Site c is not a default itself, so saving it must touch its two neighbours.
    const Answer e = Post(h, {{"SCREEN_ID", "CGA.Site_Edit"}, {"ACTION", "Submit"}, {"selectedSite", "2"},
                              {"domain_name", "c.com"}, {"port_number", "82"}, {"cert", "NO"}, {"siteauth", "1"},
                              {"default_site", "NO"}, {"compression", "NO"}});
    EXPECT_EQ(e.Message(), "There can onlye be one default site. Your configuration had more than one default, so the "
                           "first one was kept and all others were set to not be default. The site you just edited has "
                           "remained not a default as you specified.");

    // Making a site the default clears it on every other.
    Reset();
    const Answer d = Post(h, SiteForm("e.com", {{"default_site", "YES"}}));
    ExpectWhole(d, "new default");
    // No message this time although the file again had two defaults: the new site takes the role
    // and the others are cleared as a matter of course. The count below covers the whole file.
    EXPECT_EQ(d.Message(), "");
    p = Pending();
    EXPECT_EQ(CountOccurrences(p, "ISDEFAULT=\"YES\""), 1u);
    EXPECT_NE(Element(p, "<SITE NAME=\"e.com\"").find("ISDEFAULT=\"YES\""), std::string::npos);
}

// The steps build on one pending file: a site is deleted from the list by GET, then the undefined
// sites are edited on top of that. The sites left move up, which the later row numbers depend on.
TEST_F(AdminSites, DeletingASiteAndTheUndefinedSites)
{
    ExpectWhole(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Delete&selectedSite=0"), "delete");
    std::string p = Pending();
    EXPECT_EQ(p.find("www.a.com\" PORT=\"80\" ISDEFAULT"), std::string::npos);
    EXPECT_EQ(p.find("VHOSTMAPREF"), std::string::npos) << "the site's own reference went with it";
    EXPECT_NE(p.find("<VIRTUALHOSTMAP ID=\"map_a\" NAME=\"www.a.com\""), std::string::npos) << "the mapping stays";
    // With site a gone, rows 0 and 1 remain, so 2 is out of range now. It was site c in the live
    // file, which shows that rows are counted in the pending one.
    ExpectRefused(h, Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Delete&selectedSite=2"), kInternal, "past the end");
    ExpectRefused(h, Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Delete"), "No row is selected for Site", "none");

    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site_UndefinedSites_Edit"}, {"ACTION", "Submit"}, {"compression", "NO"}}),
                "undefined");
    EXPECT_NE(WithoutLayout(Pending()).find("<ALL_OTHER_SITES><COMPRESSION ENABLED=\"NO\"/></ALL_OTHER_SITES>"),
              std::string::npos)
        << Pending();
    // The list reads the pending file, so an edit that is not live yet already shows here, as an
    // unchecked switch.
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Show").body.find("name=\"compression_undefined\" >"),
              std::string::npos);
    ExpectRefused(h, Post(h, {{"SCREEN_ID", "CGA.Site_UndefinedSites_Edit"}, {"ACTION", "Submit"}}),
                  "No site-wide compression in the query string", "no field");
}

// These screens number the sites from 1, as site_id 0 stands for the default pages. The site in
// row 0 of the site list is therefore site_id 1 here, and c is 3.
TEST_F(AdminSites, ErrorPages)
{
    const Answer list = Show(h, "SCREEN_ID=CGA.Site.ApologyPages&ACTION=Show");
    ExpectWhole(list, "list");
    EXPECT_NE(list.body.find("<label for=\"entry_1\">www.a.com:80</label></td><td headers=\"network\"><i>(default "
                             "page)</i></td><td headers=\"busy\"><i>(default page)</i></td>"),
              std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("<label for=\"entry_3\">c&lt;x&gt;.com:82</label>"), std::string::npos);
    // The defaults have nothing to fall back on, so a page not set is shown as N/A here, and as
    // "(default page)" for a site.
    EXPECT_NE(list.body.find("<label for=\"entry_0\"><b><i>Default Pages</i></b></label></td><td headers=\"network\">"
                             "N/A</td><td headers=\"busy\">N/A</td><td headers=\"partial\">N/A</td>"),
              std::string::npos);
    EXPECT_LT(list.body.find("entry_3"), list.body.find("entry_0")) << "the defaults come last";

    // A network page only, for the site in row 0 of the site list.
    const Fields net = {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "1"},
                        {"NetworkErrorPage", "/err/net.html?a=<b>"}, {"SiteBusyPage", ""}, {"PartialPageErrorPage", ""}};
    ExpectWhole(Post(h, net), "network page");
    std::string a = Element(Pending(), "<SITE NAME=\"www.a.com\"");
    // Two rules in one string: ERRORPAGES goes after the last ALIAS and before COMPRESSION, and
    // the file escapes '<' but leaves '>' raw. The pages checked next escape both.
    EXPECT_NE(WithoutLayout(a).find("<ALIAS NAME=\"a2.com\" PORT=\"8080\"/><ERRORPAGES><ERRORPAGE TYPE=\"NETWORK\" "
                                    "URI=\"/err/net.html?a=&lt;b>\"/></ERRORPAGES><COMPRESSION"),
              std::string::npos)
        << a;
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site.ApologyPages&ACTION=Show").body.find("/err/net.html?a=&lt;b&gt;</td>"),
              std::string::npos);
    // The three dots belong to the action's value, which is the text of the button.
    const Answer form = Show(h, "SCREEN_ID=CGA.Site.ApologyPages&ACTION=Edit...&site_id=1");
    EXPECT_NE(form.body.find("id=\"NetworkErrorPage\" value=\"/err/net.html?a=&lt;b&gt;\""), std::string::npos);
    EXPECT_NE(form.body.find("id=\"SiteBusyPage\" value=\"\""), std::string::npos);

    // Site c has no children: the element still lands where the schema wants it.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "3"},
                         {"SiteBusyPage", "/busy"}}),
                "site c");
    // The defaults, with a page "N/A" shown empty on the form.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "0"},
                         {"PartialPageErrorPage", "N/A"}, {"SiteBusyPage", "/b"}}),
                "defaults");
    std::string p = Pending();
    EXPECT_NE(p.find("<ERRORPAGE TYPE=\"BACKLOGREACHED\" URI=\"/busy\"/>"), std::string::npos);
    // The defaults are kept under GLOBALCACHINGRULES. The post gave the partial page before the
    // busy page, yet the file has them the other way round, so the order follows the kinds and not
    // the form.
    EXPECT_NE(WithoutLayout(Element(p, "<GLOBALCACHINGRULES"))
                  .find("<ERRORPAGE TYPE=\"BACKLOGREACHED\" URI=\"/b\"/><ERRORPAGE TYPE=\"PARTIALPAGE\" URI=\"N/A\"/>"),
              std::string::npos)
        << p;
    // "N/A" is stored as given but shown as an empty field, as a page that is not set would be.
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site.ApologyPages&ACTION=Edit...&site_id=0")
                  .body.find("id=\"PartialPageErrorPage\" value=\"\""),
              std::string::npos);

    // Clearing one field removes that page; clearing all removes the
    // element, but pages of kinds the screens do not show are kept.
    std::string tolerated = live;
    // The first COMPRESSION in the text with NO is that of site a, and the element is put where
    // the writer itself would place it. A kind the screens have no field for sits between two they
    // do.
    tolerated.insert(tolerated.find("<COMPRESSION ENABLED=\"NO\"/>"),
                     "<ERRORPAGES><ERRORPAGE TYPE=\"NETWORK\" URI=\"/n\"/><ERRORPAGE TYPE=\"DERODUDAVOVOZ\" URI=\"/d\"/>"
                     "<ERRORPAGE TYPE=\"PARTIALPAGE\" URI=\"/p\"/></ERRORPAGES>");
    // Both steps are needed: the screens work from the pending file as long as there is one, so a
    // changed live file takes effect once Reset has removed it.
    WriteFile(h.Live(), tolerated);
    Reset();
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "1"},
                         {"PartialPageErrorPage", "/p2"}}),
                "one cleared");
    a = Element(Pending(), "<SITE NAME=\"www.a.com\"");
    EXPECT_EQ(a.find("TYPE=\"NETWORK\""), std::string::npos) << a;
    // The kind without a field keeps its place, and the partial page, changed by the same post,
    // still follows it.
    EXPECT_LT(a.find("DERODUDAVOVOZ"), a.find("URI=\"/p2\""));
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "1"}}),
                "all cleared");
    a = Element(Pending(), "<SITE NAME=\"www.a.com\"");
    EXPECT_NE(WithoutLayout(a).find("<ERRORPAGES><ERRORPAGE TYPE=\"DERODUDAVOVOZ\" URI=\"/d\"/></ERRORPAGES>"),
              std::string::npos)
        << a;
    Reset();
    WriteFile(h.Live(), live);
    ExpectWhole(Post(h, net), "again");
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "1"}}),
                "gone");
    // Nothing remained to be kept, so the enclosing element goes as well and not just its entries.
    EXPECT_EQ(Pending().find("ERRORPAGES"), std::string::npos);

    // A duplicate, an unknown kind, a site that does not exist.
    std::string dup = live;
    dup.insert(dup.find("<COMPRESSION ENABLED=\"NO\"/>"),
               "<ERRORPAGES><ERRORPAGE TYPE=\"BACKLOGREACHED\" URI=\"/1\"/><ERRORPAGE TYPE=\"BACKLOGREACHED\" "
               "URI=\"/2\"/></ERRORPAGES>");
    // The anchor fits site b alone, because the CACHEABILITY of site a has content. The two faults
    // are thus in different sites and their effects can be told apart.
    dup.insert(dup.find("<SESSIONS/><CACHEABILITY/></SITE>"),
               "<ERRORPAGES><ERRORPAGE TYPE=\"CLIENTCERT\" URI=\"/c\"/></ERRORPAGES>");
    WriteFile(h.Live(), dup);
    Reset();
    const Answer shown = Show(h, "SCREEN_ID=CGA.Site.ApologyPages&ACTION=Show");
    EXPECT_EQ(shown.Message(), "Duplicate &quot;backlog reached&quot; apology pages in config");
    // The list goes on after a site it cannot read: the first site loses its row, the message
    // names the reason, and the second still appears under its usual number.
    EXPECT_EQ(shown.body.find("for=\"entry_1\""), std::string::npos) << "no row for that entry";
    EXPECT_NE(shown.body.find("for=\"entry_2\">b.com:81/shop"), std::string::npos) << "an unknown kind shows";
    ExpectRefused(h, Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "1"}}),
                  "Duplicate &quot;backlog reached&quot; apology pages in config", "duplicate");
    // CLIENTCERT is shown in the list but is refused on saving, unlike the other kind without a
    // field above, which was kept. The two must not be treated alike.
    ExpectRefused(h, Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "2"},
                              {"SiteBusyPage", "/x"}}),
                  kInternal, "unknown kind");
    ExpectRefused(h, Post(h, {{"SCREEN_ID", "CGA.Site.ApologyPages_Edit"}, {"ACTION", "Submit"}, {"site_id", "4"},
                              {"SiteBusyPage", "/x"}}),
                  "Cannot locate selected site in config file", "past the sites");
    // Reset came after the changed live file was written and each post since was refused, so no
    // pending file may exist.
    EXPECT_FALSE(FileExists(h.Pending()));
}

// Two subjects that share the fixture: the parameter list for all sites, with a page of its own
// and under the global rules in the file, and then the wallet directory of each cache in a cluster
// of three.
TEST_F(AdminSites, GlobalUrlParametersAndTheWallet)
{
    const Fields two = {{"SCREEN_ID", "CGA.Site_GlobalURLIgnore_Edit"}, {"ACTION", "Submit"},
                        {"global_url_exclusion", "name, employee_id"}};
    ExpectWhole(Post(h, two), "two names");
    std::string rules = Element(Pending(), "<GLOBALCACHINGRULES");
    // The raw text is compared with its line breaks and indentation, so this pins the nesting and
    // the order of the names together with the layout.
    EXPECT_NE(rules.find("<CACHEABILITY>\n        <EXCLUDEDURLPARAMS>\n          <URLPARAM NAME=\"name\"/>\n          "
                         "<URLPARAM NAME=\"employee_id\"/>\n        </EXCLUDEDURLPARAMS>"),
              std::string::npos)
        << rules;
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Show").body.find("<p id=\"global_params\">name, employee_id</p>"),
              std::string::npos);
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Edit+Global+URL+Parameters+to+Ignore")
                  .body.find("value=\"name, employee_id\""),
              std::string::npos);
    // Tab, comma and blank all separate, and the empty piece between two commas is dropped: the
    // text gives "sid" and "x<y". The new list takes the place of the old one.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site_GlobalURLIgnore_Edit"}, {"ACTION", "Submit"},
                         {"global_url_exclusion", "\tsid,,x<y "}}),
                "replaced");
    rules = Element(Pending(), "<GLOBALCACHINGRULES");
    EXPECT_EQ(CountOccurrences(rules, "<EXCLUDEDURLPARAMS>"), 1u);
    EXPECT_NE(rules.find("<URLPARAM NAME=\"sid\"/>\n          <URLPARAM NAME=\"x&lt;y\"/>\n"), std::string::npos) << rules;
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site_Show&ACTION=Show").body.find(">sid, x&lt;y</p>"), std::string::npos);
    const std::string kept = Pending();
    ExpectRefused(h, Post(h, {{"SCREEN_ID", "CGA.Site_GlobalURLIgnore_Edit"}, {"ACTION", "Submit"},
                              {"global_url_exclusion", ""}}),
                  "Please enter a non-empty string for Global URL Parameters to Ignore", "empty");
    // A lone comma is the way to clear the list. It is a non-empty string and so passes the check
    // that refused the empty field, but it yields no names, and the element is removed.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.Site_GlobalURLIgnore_Edit"}, {"ACTION", "Submit"},
                         {"global_url_exclusion", ","}}),
                "cleared");
    EXPECT_EQ(Element(Pending(), "<GLOBALCACHINGRULES").find("EXCLUDEDURLPARAMS"), std::string::npos);
    EXPECT_NE(Element(Pending(), "<SITE NAME=\"www.a.com\"").find("EXCLUDEDURLPARAMS"), std::string::npos)
        << "a site's own list stays";
    (void)kept;

    // The wallet: this node's cache and two others, each with time-outs.
    Reset();
    std::string caches = WithMoreCaches(live, 2, 3);
    const std::string net = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\"/>";
    // The step of 8 is the length of "</CACHE>". Together with the inserted text it moves the
    // search past the end tag just handled; without it the loop would find the same tag again and
    // not end.
    for (size_t at = 0; (at = caches.find("</CACHE>", at)) != std::string::npos; at += net.size() + 8)
        caches.insert(at, net);
    // The inner find starts the search at cache3, so the time-outs found are its own and not those
    // of an earlier cache. The wallet has to stand directly before them.
    caches.insert(caches.find("<QUENVARNETINFO", caches.find("NAME=\"cache3\"")), "<OSWALLET>/w/3</OSWALLET>");
    WriteFile(h.Live(), caches);
    const Answer show = Show(h, "SCREEN_ID=CGA.Site.SSLWallet_Show&ACTION=Show");
    ExpectWhole(show, "wallets");
    EXPECT_NE(show.body.find("value=\"1\" id=\"cache_1\"></td><td headers=\"cachename_1\"><label for=\"cache_1\">"),
              std::string::npos)
        << show.body;
    // A cache without an OSWALLET element is listed with these words instead of an empty cell.
    EXPECT_NE(show.body.find("<td class=\"wallet\">System Default Location</td>"), std::string::npos);
    EXPECT_NE(show.body.find("cache3</label></td><td class=\"wallet\">/w/3</td>"), std::string::npos);
    EXPECT_NE(Show(h, "SCREEN_ID=CGA.Site.SSLWallet_Show&ACTION=Edit...&cache_id=3").body.find("value=\"/w/3\""),
              std::string::npos);

    // The ID is passed as text so that a value that is no number can be sent too. Caches are
    // counted from 1, and number 1 is this node's own.
    const auto wallet = [&](const std::string &id, const std::string &location) {
        return Post(h, {{"SCREEN_ID", "CGA.Site.SSLWallet_Edit"}, {"ACTION", "Submit"}, {"cache_id", id},
                        {"WALLET_LOCATION", location}});
    };
    // This node's own cache: only a readable directory is taken.
    ExpectRefused(h, wallet("1", h.home.path + "/no-such-dir"), "Error adding wallet location", "missing");
    ExpectRefused(h, wallet("4", "/w"), "Cannot locate selected cache in config file", "no cache 4");
    ExpectRefused(h, wallet("x", "/w"),
                  "Please enter non-negative integer value smaller than 2147483648 for cache ID", "not a number");
    ExpectWhole(wallet("1", h.home.path), "own");
    std::string p = Pending();
    // The home directory of the test serves as a directory that exists. The element goes directly
    // in front of the time-outs, and this is why a cache without them is refused further down.
    EXPECT_NE(WithoutLayout(p).find("<OSWALLET>" + h.home.path + "</OSWALLET><QUENVARNETINFO"), std::string::npos) << p;
    // Another member's directory is its own machine's: stored unchecked.
    ExpectWhole(wallet("2", "/elsewhere/w2"), "other");
    ExpectWhole(wallet("3", ""), "removed");
    p = Pending();
    EXPECT_NE(p.find("<OSWALLET>/elsewhere/w2</OSWALLET>"), std::string::npos);
    EXPECT_EQ(p.find("/w/3"), std::string::npos);
    // An empty location for a cache without one changes nothing.
    const std::string before = Pending();
    ExpectWhole(wallet("3", ""), "nothing");
    // Compared with a copy read before the post, since the edit is accepted here and the page
    // alone would not show whether the file was rewritten.
    EXPECT_EQ(Pending(), before);
    // A cache without time-outs cannot take a wallet.
    Reset();
    // The same kind of cluster with one more cache and without the time-outs inserted above. The
    // live file is written after Reset, so the next post starts from it.
    WriteFile(h.Live(), WithMoreCaches(live, 2, 2));
    ExpectRefused(h, wallet("2", "/w"), "QUENVARNETINFO element doesn&#39;t exist for this cache in config file",
                  "no time-outs");
}

// A long sequence on one pending file, in which each step counts on the order of mappings the
// previous ones left. Here selectedVHost counts from 1; the association screens near the end count
// from 0, and so does the choice of servers throughout.
TEST_F(AdminSites, SiteToServerMappings)
{
    const Answer list = Show(h, "SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Show");
    ExpectWhole(list, "list");
    EXPECT_NE(list.body.find("<input type=\"radio\" name=\"selectedVHost\" value=\"1\"\n     id=\"map1\"></td>\n<td "
                             "headers=\"sitepattern\" rowspan=\"1\">www.a.com:80&nbsp;&nbsp;</td>\n<td "
                             "headers=\"osname\">127.0.0.1:8888&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</td>"),
              std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("*.b.com:*/shop&nbsp;&nbsp;<i><font size=\"-1\">(exclude ESI Fragments)</font></i>"),
              std::string::npos);
    // The two remarks come from different attributes: SSLENABLED gives "(https)" and OSSTATE gives
    // "(disabled)".
    EXPECT_NE(list.body.find("app2:8000&nbsp;&nbsp;<font size=\"-1\">(https)</font>&nbsp;&nbsp;&nbsp;&nbsp;<font "
                             "color='#FF0000' size='-1'>(disabled)</font>"),
              std::string::npos);
    EXPECT_NE(list.body.find("proxy:3128&nbsp;&nbsp;&nbsp;&nbsp;<i><font size=\"-1\">(proxy)</font></i>"),
              std::string::npos);

    // Posts a new mapping for new.com:80 unless told otherwise. No server is in the defaults, so
    // mapped_hosts from the caller is appended and may be given several times.
    const auto mapping = [&](Fields more) {
        Fields f = {{"SCREEN_ID", "CGA.VirtualHostMapping_Edit"}, {"ACTION", "Submit"}, {"above", ""},
                    {"isnew", "Y"}, {"from_sites", "NO"}, {"excludeItems", "0"}, {"domain_name", "new.com"},
                    {"port_number", "80"}, {"url_prefix", ""}};
        return Post(h, With(f, more));
    };
    // Refused: no server, mixed kinds, mixed protocols, a duplicate (an
    // absent and an empty prefix are the same), a bad prefix.
    const struct {
        // The proxy and application mix is tried in both orders, as a check that looked at the
        // first server alone could pass one of them. Server 7 does not exist and is an internal
        // error, since the form could not have offered it.
        Fields more;
        const char *message;
    } refused[] = {
        {{}, "No Application Web Server is selected for this Virtual Host Mapping."},
        {{{"mapped_hosts", "0"}, {"mapped_hosts", "2"}},
         "You may not map to both an application server and a proxy server at the same time."},
        {{{"mapped_hosts", "2"}, {"mapped_hosts", "0"}},
         "You may not map to both an application server and a proxy server at the same time."},
        {{{"mapped_hosts", "0"}, {"mapped_hosts", "1"}}, "Same protocol must be used to access all selected servers"},
        {{{"mapped_hosts", "0"}, {"domain_name", "www.a.com"}},
         "The Host Name, Port Number and URL Prefix cannot match another element in the list.  To add additional "
         "Origin Servers to a site &#39;Edit&#39; that Site-to-Server mapping."},
        {{{"mapped_hosts", "0"}, {"url_prefix", "shop"}}, " URL Path Prefix should begin with '/' or can be '*'"},
        {{{"mapped_hosts", "0"}, {"port_number", "x"}},
         "Please enter valid Port Number. A valid value is a number less than 65535 or \"*\"."},
        {{{"mapped_hosts", "7"}}, kInternal},
    };
    // The first row has no fields at all, and back() on an empty vector is undefined, hence the
    // fixed label.
    for (const auto &r : refused)
        ExpectRefused(h, mapping(r.more), r.message, r.more.empty() ? "none" : r.more.back().second);
    // None of the posts so far was accepted, so the first pending file of this test is still to
    // come.
    EXPECT_FALSE(FileExists(h.Pending()));

    // Create appends; Insert Above row 1 puts it first; Insert Below the
    // last appends.
    ExpectWhole(mapping({{"mapped_hosts", "0"}, {"excludeItems", "1"}}), "create");
    // The order after each of the four inserts: a, b, proxied, new; then first in front of a,
    // making five; then last behind row 5; then third behind row 2. The result is first, a, third,
    // b, proxied, new, last.
    ExpectWhole(mapping({{"mapped_hosts", "0"}, {"domain_name", "first.com"}, {"above", "Y"}, {"selectedVHost", "1"}}),
                "above");
    ExpectWhole(mapping({{"mapped_hosts", "2"}, {"domain_name", "last.com"}, {"above", "N"}, {"selectedVHost", "5"}}),
                "below");
    ExpectWhole(mapping({{"mapped_hosts", "0"}, {"domain_name", "third.com"}, {"above", "N"}, {"selectedVHost", "2"}}),
                "below row 2");
    std::string p = Pending();
    const size_t first = p.find("NAME=\"first.com\""), a = p.find("NAME=\"www.a.com\" PORT=\"80\">"),
                 third = p.find("NAME=\"third.com\""), b = p.find("NAME=\"*.b.com\""), created = p.find("NAME=\"new.com\""),
                 last = p.find("NAME=\"last.com\"");
    EXPECT_TRUE(first < a && a < third && third < b && b < created && created < last) << p;
    // excludeItems is a number on the form and a word in the file: 1 is NON_ESI, and 2, used
    // further down, is ESI.
    EXPECT_NE(Element(p, "<VIRTUALHOSTMAP NAME=\"new.com\"").find("EXCLUDE=\"NON_ESI\""), std::string::npos) << p;
    EXPECT_NE(Element(p, "<VIRTUALHOSTMAP NAME=\"last.com\"").find("<HOSTREF HOSTID=\"h5\"/>"), std::string::npos);

    // Moves: row 2 up exchanges rows 1 and 2; row 1 down exchanges them back.
    const auto move = [&](const std::string &row, const std::string &above) {
        return Post(h, {{"SCREEN_ID", "CGA.VirtualHostMapping_Show"}, {"ACTION", "Move"}, {"selectedVHost", row},
                        {"above", above}});
    };
    ExpectWhole(move("2", "Y"), "up");
    p = Pending();
    EXPECT_LT(p.find("NAME=\"www.a.com\" PORT=\"80\">"), p.find("NAME=\"first.com\""));
    ExpectWhole(move("1", "N"), "down");
    p = Pending();
    EXPECT_LT(p.find("NAME=\"first.com\""), p.find("NAME=\"www.a.com\" PORT=\"80\">"));
    // Seven mappings exist by now. Rows 1 and 7 are valid but have no neighbour on that side,
    // which is an internal error; row 8 is no row at all and has a message of its own.
    ExpectRefused(h, move("1", "Y"), kInternal, "up from the top");
    ExpectRefused(h, move("7", "N"), kInternal, "down from the bottom");
    ExpectRefused(h, move("8", "N"), "Illegal row id", "past the end");
    ExpectRefused(h, move("1", "X"), "Illegal move operation", "neither");

    // Editing keeps its place and ID, passes its own uniqueness, and a
    // mapping made from a defined site copies the site's pattern.
    ExpectWhole(mapping({{"isnew", "N"}, {"above", "N"}, {"selectedVHost", "2"}, {"from_sites", "YES"},
                         {"selectedSite", "1"}, {"mapped_hosts", "0"}, {"excludeItems", "2"}}),
                "edit from a site");
    // The pattern is that of site 1, b.com:81 with /shop, although the post also carries new.com
    // from the defaults. The ID stays, so the reference to it in site a remains valid.
    p = Pending();
    // The queue size the file never gave stays implicit.
    EXPECT_NE(p.find("<VIRTUALHOSTMAP ID=\"map_a\" NAME=\"b.com\" PORT=\"81\" EXCLUDE=\"ESI\" URL=\"/shop\">"),
              std::string::npos)
        << p;
    // The uniqueness check has to leave out the mapping being edited; otherwise saving a form
    // without changing its pattern would be refused.
    ExpectWhole(mapping({{"isnew", "N"}, {"above", "N"}, {"selectedVHost", "2"}, {"domain_name", "b.com"},
                         {"port_number", "81"}, {"url_prefix", "/shop"}, {"mapped_hosts", "0"}}),
                "same values again");

    // Deleting a mapping takes the sites' references to it along.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.VirtualHostMapping_Show"}, {"ACTION", "Delete"}, {"selectedVHost", "2"}}),
                "delete");
    p = Pending();
    // The ID stood in two places, in the mapping and in the VHOSTMAPREF of site a. A reference
    // left behind would point to nothing.
    EXPECT_EQ(p.find("map_a"), std::string::npos) << p;
    EXPECT_EQ(CountOccurrences(p, "<VIRTUALHOSTMAP "), 6u);

    // The older association screens: position from 0.
    const Answer assoc = Show(h, "SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Change+Association&selectedVHost=1");
    // The order is now first, third, b, proxied, new, last, so position 1 counted from 0 is
    // third.com.
    ExpectWhole(assoc, "association");
    EXPECT_NE(assoc.body.find("id=\"mapping\">third.com:80</span> <span id=\"mapping_prefix\">&nbsp;"),
              std::string::npos)
        << assoc.body;
    // The value of an option is the position of the server among all servers, not in this list;
    // the same number is sent back to choose it.
    EXPECT_NE(assoc.body.find("id=\"AssocList\"><option value=\"0\">127.0.0.1:8888</option></select>"),
              std::string::npos);
    // The field's name is a parameter because each action reads its own list. The last case sends
    // a name neither of them uses, which counts as no selection.
    const auto assocEdit = [&](const std::string &action, const std::string &field, const std::string &value) {
        return Post(h, {{"SCREEN_ID", "CGA.VirtualHostMapping_Association"}, {"ACTION", action},
                        {"selectedVHost", "1"}, {field, value}});
    };
    ExpectWhole(assocEdit("Make Association", "NonAssocList", "1"), "make");
    EXPECT_NE(Element(Pending(), "<VIRTUALHOSTMAP NAME=\"third.com\"").find("<HOSTREF HOSTID=\"h2\"/>"),
              std::string::npos);
    ExpectRefused(h, assocEdit("Make Association", "NonAssocList", "1"),
                  "Selected Application Web Server is already associated with this Virtual Host Mapping.", "again");
    ExpectWhole(assocEdit("Remove Association", "AssocList", "0"), "remove");
    // Server 0 is h1, the one the mapping was made with; h2, added just before, is left as its
    // only server.
    EXPECT_EQ(Element(Pending(), "<VIRTUALHOSTMAP NAME=\"third.com\"").find("h1"), std::string::npos);
    ExpectRefused(h, assocEdit("Remove Association", "AssocList", "0"),
                  "Selected Application Web Server is not associated with this Virtual Host Mapping.", "not there");
    ExpectRefused(h, assocEdit("Remove Association", "x", "0"),
                  "No Application Web Server is selected to make association with this Virtual Host Mapping.", "none");

    // The forms: the edit form checks the mapping's servers; with a single
    // server the new-mapping form checks it.
    const Answer edit = Show(h, "SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Edit&selectedVHost=2");
    // Counted from 1 again: row 2 is third.com, which after the changes above has h2 alone, so box
    // 1 is checked and box 0 is not.
    EXPECT_NE(edit.body.find("value=\"1\" id=\"mapped_os_1\" checked"), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("value=\"0\" id=\"mapped_os_0\" ></td>"), std::string::npos);
    EXPECT_NE(edit.body.find("<option value=\"2\" >Exclude Fragments"), std::string::npos);
    EXPECT_NE(edit.body.find("<option value=\"2\">c&lt;x&gt;.com:82</option>"), std::string::npos);
    Reset();
    // A second home, used for its untouched sample: its configuration has one server and no proxy,
    // which the fixture's has not.
    CgiHome plain;
    WriteFile(h.Live(), ReadFile(plain.Live()));
    const Answer single = Show(h, "SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Create&above=");
    // With one server there is nothing to choose, so it comes preselected although the mapping is
    // new.
    EXPECT_NE(single.body.find("value=\"0\" id=\"mapped_os_0\" checked"), std::string::npos) << single.body;
    EXPECT_NE(single.body.find("No Proxy server is configured"), std::string::npos);
}

// os_id counts the servers from 1 in file order, and 0 on the edit form stands for a new one. The
// cases are mostly parted by Reset; those that need another live file write it and restore it
// afterwards.
TEST_F(AdminSites, OriginServers)
{
    const Answer list = Show(h, "SCREEN_ID=CGA_OriginServers_Show&ACTION=Show");
    ExpectWhole(list, "list");
    // The grey row is that of h2, the server that is switched off.
    EXPECT_NE(list.body.find("<tr bgcolor='#d8d8d8'>\n  <td headers=\"osselect\" align=\"center\" rowspan=\"1\"><input "
                             "type=\"radio\" name=\"os_id\" value=\"2\""),
              std::string::npos)
        << list.body;
    EXPECT_NE(list.body.find("<td headers=\"sitepattern\">www.a.com:80</td>"), std::string::npos);
    EXPECT_NE(list.body.find("proxy:3128 <font size=\"-1\"></font> <i><font size=\"-1\">(proxy)</font></i>"),
              std::string::npos);

    // The stored password is never shown again.
    const Answer edit = Show(h, "SCREEN_ID=CGA_OriginServers_Show&ACTION=Edit&os_id=3");
    ExpectWhole(edit, "edit form");
    EXPECT_NE(edit.body.find("var acgiIsProxy = true;"), std::string::npos);
    EXPECT_NE(edit.body.find("id=\"username\" value=\"u\""), std::string::npos);
    EXPECT_NE(edit.body.find("id=\"password\" value=\"\""), std::string::npos);
    // The field above is empty, and the stored form of the password must not appear elsewhere in
    // the page either.
    EXPECT_EQ(edit.body.find("9e9d9c"), std::string::npos);
    EXPECT_EQ(Show(h, "SCREEN_ID=CGA_OriginServers_Show&ACTION=Edit&os_id=4").Message(),
              "Illegal origin server selection");

    // Posts a complete application server with the given fields changed. Adding and editing use
    // the same screen; os_id alone decides between them.
    const auto server = [&](Fields more) {
        Fields f = {{"SCREEN_ID", "CGA_OriginServers_Edit"}, {"ACTION", "Submit"}, {"os_id", "0"},
                    {"isproxy", "NO"}, {"hostname", "new.host"}, {"port", "9000"}, {"routing", "ON"},
                    {"capacity", "10"}, {"numRetry", "3"}, {"URL", "/"}, {"interval", "10"}, {"protocol", "NONE"}};
        return Post(h, With(f, more));
    };
    // A submit by GET changes nothing.
    ExpectRefused(h,
                  Show(h, "SCREEN_ID=CGA_OriginServers_Edit&ACTION=Submit&os_id=0&isproxy=NO&hostname=g&port=1&"
                          "routing=ON&capacity=1&numRetry=1&URL=/&interval=1&protocol=NONE"),
                  "Request method must be POST", "GET");

    // h1, h2 and h5 give h6, placed after the last server.
    ExpectWhole(server({}), "add");
    std::string p = Pending();
    const std::string added = Element(p, "<HOST ID=\"h6\"");
    // The attributes are matched as one run, so their order counts too. It also shows which form
    // field fills which attribute: routing gives OSSTATE and capacity gives LOADLIMIT.
    EXPECT_NE(added.find("ISPROXY=\"NO\" NAME=\"new.host\" PORT=\"9000\" OSSTATE=\"ON\" LOADLIMIT=\"10\" "
                         "NUMRETRY=\"3\" PINGURL=\"/\" PINGINTERVAL=\"10\" SSLENABLED=\"NONE\""),
              std::string::npos)
        << p;
    // Its place matters as much as its ID: servers have to come before the mappings, and os_id
    // counts in this order.
    EXPECT_LT(p.find("ID=\"h5\""), p.find("ID=\"h6\""));
    EXPECT_LT(p.find("ID=\"h6\""), p.find("<VIRTUALHOSTMAP"));

    // The ping URL, per kind of server.
    const struct {
        // The limits of the rule: a path alone suits an application server and host plus path
        // suits a proxy. A full address needs a host and a slash after it, may leave the port
        // empty after the colon, and may have its scheme in capitals; letters in the port or an
        // underscore in the host are refused.
        const char *url;
        bool app, proxy;
    } pings[] = {
        {"/", true, false},          {"/status/ping", true, false}, {"http://h:8080/", true, true},
        {"https://h.example-1.com/p", true, true},  {"http://h:/", true, true},     {"h/p", false, true},
        {"h:80/p", false, true},     {"http://h:8080", false, false}, {"http://h:80x/", false, false},
        {"http://", false, false},   {"h", false, false},           {"http://h_x/", false, false},
        {":/", false, false},        {"HTTP://H:1/", true, true},
    };
    for (const auto &c : pings) {
        // Each address is tried for both kinds, and Reset gives each try a fresh file, so the new
        // server is h6 every time and not a duplicate of the one before.
        for (int proxy = 0; proxy < 2; ++proxy) {
            Reset();
            const Answer a = server({{"isproxy", proxy ? "YES" : "NO"}, {"URL", c.url}});
            const bool ok = proxy ? c.proxy : c.app;
            if (ok) {
                ExpectWhole(a, c.url);
                EXPECT_EQ(a.Message(), "") << c.url << " proxy " << proxy;
                EXPECT_NE(Element(Pending(), "<HOST ID=\"h6\"").find(std::string("PINGURL=\"") + c.url + "\""),
                          std::string::npos)
                    << c.url;
            } else {
                ExpectRefused(h, a, "The Ping URL is invalid.", std::string(c.url) + (proxy ? " proxy" : " app"));
            }
        }
    }

    // A proxy with a password: obscured, taken as typed (blanks and
    // markup characters included), never in the file as typed.
    Reset();
    const std::string typed = " a<b& ";
    ExpectWhole(server({{"isproxy", "YES"}, {"username", "pu"}, {"password", typed}, {"confirm_password", typed},
                        {"URL", "h/p"}}),
                "proxy");
    p = Pending();
    // The expected value is worked out here: each byte with its bits inverted, as two hex digits.
    // The blank, 0x20, gives "df", and 'a', 0x61, gives "9e".
    std::string stored;
    for (unsigned char c : typed) {
        char two[3];
        // The inner cast is needed because ~c is a negative int: printed as it is, 0x20 would give
        // "ffffffdf", cut to "ff" by the buffer of three. Cast back to a byte it is "df".
        snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(~c)));
        stored += two;
    }
    // With a user name this attribute comes first in the tag, so the new server is found by it and
    // not by its ID as above.
    const std::string proxy = Element(p, "<HOST PROXYUSERNAME=\"pu\"");
    ASSERT_NE(proxy, "") << p;
    // 15 is the length of the attribute's name with the equals sign and quote.
    // ISPROXYPASSWORDPLAINTEXT does not match, since its name goes on where the equals sign is
    // expected.
    const size_t at = proxy.find("PROXYPASSWORD=\"") + 15;
    std::string got = proxy.substr(at, proxy.find('"', at) - at);
    // Hex digits mean the same in either case, so both are accepted. The next case allows for the
    // same by trying both spellings.
    for (char &c : got) c = static_cast<char>(tolower(c));
    EXPECT_EQ(got, stored);
    EXPECT_NE(proxy.find("ISPROXYPASSWORDPLAINTEXT=\"NO\""), std::string::npos);
    // The '<' would be escaped if the password were written as typed, so the search is for the
    // escaped spelling.
    EXPECT_EQ(p.find("a&lt;b"), std::string::npos);
    Reset();
    ExpectWhole(server({{"isproxy", "YES"}, {"username", "pu"}, {"password", "abc"}, {"confirm_password", "abc"},
                        {"URL", "h/p"}}),
                "abc");
    got = Element(Pending(), "<HOST PROXYUSERNAME=\"pu\"");
    EXPECT_TRUE(got.find("PROXYPASSWORD=\"9E9D9C\"") != std::string::npos ||
                got.find("PROXYPASSWORD=\"9e9d9c\"") != std::string::npos)
        << got;

    // Proxy user fields: the mismatch first, then the pairing rules.
    const struct {
        // The first row breaks two rules, a mismatch and a missing user name, and the message
        // expected settles which is checked first. The later rows cover the range of capacity, the
        // list of protocols, a host and port taken by h2, and an os_id past the end.
        Fields more;
        const char *message;
    } users[] = {
        {{{"isproxy", "YES"}, {"username", ""}, {"password", "a"}, {"confirm_password", "b"}, {"URL", "h/p"}},
         "The new password and confirmation do not match"},
        {{{"isproxy", "YES"}, {"username", "u"}, {"password", ""}, {"confirm_password", ""}, {"URL", "h/p"}},
         "You must select a password for the user."},
        {{{"isproxy", "YES"}, {"username", ""}, {"password", "a"}, {"confirm_password", "a"}, {"URL", "h/p"}},
         "You cannot have a password without a user name."},
        {{{"capacity", "0"}}, "Please enter integer value between 1 and 32767 for capacity"},
        {{{"protocol", "TLS9"}}, "Invalid value for protocol"},
        {{{"hostname", "app2"}, {"port", "8000"}}, "There is already another origin server with this host name and "
                                                   "port number"},
        {{{"os_id", "9"}}, "Illegal origin server selection"},
    };
    for (const auto &u : users) ExpectRefused(h, server(u.more), u.message, u.message);

    // Editing the proxy again without its password is refused; saving it
    // with empty user fields drops all three attributes; an application
    // server loses them too.
    Reset();
    // Sent without the password fields. The form shows the password field empty, so an
    // administrator who keeps the user name has to type the password again.
    const Fields proxyEdit = {{"os_id", "3"}, {"isproxy", "YES"}, {"hostname", "proxy"}, {"port", "3128"},
                              {"URL", "proxy/"}, {"username", "u"}};
    ExpectRefused(h, server(proxyEdit), "You must select a password for the user.", "password again");
    ExpectWhole(server({{"os_id", "3"}, {"isproxy", "YES"}, {"hostname", "proxy"}, {"port", "3128"}, {"URL", "proxy/"},
                        {"username", ""}}),
                "no user");
    // An edited server keeps the order of its attributes, so it can be found by NAME and ID as in
    // the fixture.
    std::string px = Element(Pending(), "<HOST NAME=\"proxy\" ID=\"h5\"");
    ASSERT_NE(px, "") << Pending();
    for (const char *gone : {"PROXYUSERNAME", "PROXYPASSWORD", "ISPROXYPASSWORDPLAINTEXT"})
        EXPECT_EQ(px.find(gone), std::string::npos) << gone << "\n" << px;
    EXPECT_NE(px.find("ISPROXY=\"YES\""), std::string::npos);

    // Protocol: h1 shares no mapping, so it may become HTTPS; once a
    // mapping holds it with an HTTP server it may not.
    Reset();
    // h1 is the single server of map_a, so no other server in a mapping disagrees with it after
    // the change.
    ExpectWhole(server({{"os_id", "1"}, {"hostname", "127.0.0.1"}, {"port", "8888"}, {"protocol", "SSL"}}), "https");
    std::string mixed = live;
    // 22 is the length of the reference searched for. The mapping of h2 gets h6 as its second
    // server.
    mixed.replace(mixed.find("<HOSTREF HOSTID=\"h2\"/>"), 22, "<HOSTREF HOSTID=\"h2\"/><HOSTREF HOSTID=\"h6\"/>");
    // Both servers of that mapping are SSL to begin with, so the configuration is consistent.
    // Setting h6 to NONE would mix the protocols. Inserted before the first mapping, h6 is the
    // fourth server, hence os_id 4.
    mixed.insert(mixed.find("<VIRTUALHOSTMAP"), "<HOST NAME=\"six\" ID=\"h6\" PORT=\"1\" SSLENABLED=\"SSL\"/>");
    WriteFile(h.Live(), mixed);
    Reset();
    ExpectRefused(h, server({{"os_id", "4"}, {"hostname", "six"}, {"port", "1"}, {"protocol", "NONE"}}),
                  "You can&#39;t changed the protocol of this origin server because it is referenced by a "
                  "site-to-server mapping. In one site-to-server mapping, all origin servers have to use the same "
                  "protocol.",
                  "protocol");

    // Deleting: refused while a mapping targets the server; allowed once
    // the mapping is gone.
    WriteFile(h.Live(), live);
    Reset();
    const auto del = [&](const std::string &n) {
        return Post(h, {{"SCREEN_ID", "CGA_OriginServers_Show"}, {"ACTION", "Delete"}, {"os_id", n}});
    };
    ExpectRefused(h, del("1"),
                  "This origin server is referenced in one or more Site-to-Server Mappings. You must remove those "
                  "references before being able to delete this origin server.",
                  "mapped");
    // 0 means a new server on the edit form, but there is nothing to delete under it.
    ExpectRefused(h, del("0"), "Illegal origin server selection", "zero");
    // Row 3 is proxied.com, the one mapping that uses h5. The delete that follows succeeds only
    // because the pending file is consulted, where that mapping is already gone.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.VirtualHostMapping_Show"}, {"ACTION", "Delete"}, {"selectedVHost", "3"}}),
                "mapping gone");
    ExpectWhole(del("3"), "deleted");
    EXPECT_EQ(Pending().find("ID=\"h5\""), std::string::npos);
}

// Over the administration port on the sample site's configuration, with
// curl as the client.
TEST(MarlpostaSitesServer, TheMainPagesOverTheAdministrationPort)
{
    // The server gets a product home of its own and a separate directory for temporary files, so
    // nothing is written into the installed sample.
    TempDir home, tmp;
    const std::string dir = home.path + "/marlpost";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/mesg").c_str(), 0755);
    // The message catalogue is copied because the product home is moved, and the texts checked
    // below are looked up from there.
    WriteFile(dir + "/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
    const std::string admin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
    // SHA-1 of "op-pass-7", as configured administrator hashes are kept.
    const std::string hash = "d5fe40111180141162a266917bd947890daffcb6";
    int port = 0, pid = -1;
    // At most three attempts. The sample is read afresh for each, so new free ports are chosen,
    // and pid stays negative until a server is running.
    for (int attempt = 0; pid < 0; ++attempt) {
        std::string text = ReadFile(std::string(MARLPOST_HOME) + "/marlpost/marlpost-site.xml");
        const std::string from = "TAVRINHOME=\"" + std::string(MARLPOST_HOME) + "\"";
        text.replace(text.find(from), from.size(), "TAVRINHOME=\"" + home.path + "\"");
        text = WithFreePorts(text);
        // 11 is the length of the empty element, which is replaced by one that holds the
        // administrator's password hash; the curl requests log in with that password.
        text.replace(text.find("<SECURITY/>"), 11,
                     "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + hash + "\"/></SECURITY>");
        const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
        // Looks backwards from PORTTYPE, so PORT must stand before it in the same tag. 6 is the
        // length of the name with its equals sign and quote, and atoi stops at the closing quote.
        port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
        WriteFile(dir + "/marlpost.xml", text);
        ProcResult r = RunProcess({admin, "-T", "-N", "-C", dir + "/marlpost.xml"},
                                  {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path});
        const size_t k = r.out.find("running as process ");
        if (r.status == 0 && k != std::string::npos) {
            // 19 is the length of the words before the number. The process that was started
            // returns, and the server goes on under the process ID it printed.
            pid = atoi(r.out.c_str() + k + 19);
            break;
        }
        const std::string log = ReadFile(dir + "/logs/event_log");
        // A free port another process took before the server bound it.
        ASSERT_TRUE(attempt < 2 && log.find("Address already in use") != std::string::npos) << r.out << r.err << log;
        // The old log goes so that its "Address already in use" cannot excuse a different failure
        // in the next attempt.
        unlink((dir + "/logs/event_log").c_str());
    }
    // Ends the server on every way out of the test, a failed ASSERT included. It is declared after
    // the two directories and so destroyed before them, and it waits for the process to be gone,
    // so the server does not outlive its home.
    struct Ender {
        int pid;
        ~Ender()
        {
            kill(pid, SIGTERM);
            WaitFor([&] { return !ProcessAlive(pid); }, 30000);
        }
    } ender{pid};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/marlpostadmin";
    // Each call is a request with its own login. Only what curl prints is returned, so the tests
    // judge by the page and not by the status.
    const auto curl = [&](std::vector<std::string> args) {
        std::vector<std::string> cmd = {"/usr/bin/curl", "-s", "--max-time", "120", "-u", "administrator:op-pass-7"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return RunProcess(cmd, {}, 150000).out;
    };
    const std::string sites = curl({url + "?SCREEN_ID=CGA.Site_Show&ACTION=Show"});
    // The ports were chosen at run time, so the search stops after the colon.
    EXPECT_NE(sites.find("class=\"sitename\">localhost:"), std::string::npos) << sites;
    EXPECT_NE(curl({url + "?SCREEN_ID=CGA.Site.ApologyPages&ACTION=Show"})
                  .find("</label></td><td headers=\"network\"><i>(default page)</i>"),
              std::string::npos);
    const std::string maps = curl({url + "?SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Show"});
    EXPECT_NE(maps.find("id=\"map1\"></td>\n<td headers=\"sitepattern\" rowspan=\"1\">localhost:"), std::string::npos)
        << maps;
    EXPECT_NE(maps.find("<td headers=\"osname\">127.0.0.1:"), std::string::npos);
    EXPECT_EQ(maps.find("id=\"map2\""), std::string::npos);
    // Edits as the pages send them: a POST from the server's own page.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port);
    const std::string refused =
        curl({"-H", origin, "--data", "SCREEN_ID=CGA.Site_Create&ACTION=Submit&domain_name=HTTPS%3A%2F%2Fx&port_number=80",
              url});
    EXPECT_NE(refused.find("The host name must not begin with http:// or https://."), std::string::npos) << refused;
    // The Origin header is sent here too, so the refusal is due to the method alone.
    const std::string get = curl({"-H", origin,
                                  url + "?SCREEN_ID=CGA_OriginServers_Edit&ACTION=Submit&os_id=0&isproxy=NO&hostname="
                                        "g&port=1&routing=ON&capacity=1&numRetry=1&URL=/&interval=1&protocol=NONE"});
    EXPECT_NE(get.find("Request method must be POST"), std::string::npos) << get;
    // Two edits were refused by now, and neither may have begun a pending file.
    EXPECT_FALSE(FileExists(dir + "/.marlpost_tmp.xml"));
    const std::string made =
        curl({"-H", origin, "--data",
              "SCREEN_ID=CGA_OriginServers_Edit&ACTION=Submit&os_id=0&isproxy=YES&username=pu&password=%20s%3Cp%20&"
              "confirm_password=%20s%3Cp%20&hostname=px&port=3128&routing=ON&capacity=1&numRetry=1&URL=px%2F&"
              "interval=1&protocol=NONE",
              url});
    // An accepted edit answers with a page that closes the pop-up window.
    EXPECT_NE(made.find("window.close()"), std::string::npos) << made;
    const std::string pending = ReadFile(dir + "/.marlpost_tmp.xml");
    // The form sends " s<p " encoded. Inverted byte by byte, 20 73 3c 70 20 gives df 8c c3 8f df,
    // so the blanks at both ends survived the way through the server.
    EXPECT_NE(pending.find("PROXYPASSWORD=\"df8cc38fdf\""), std::string::npos) << pending;
    EXPECT_EQ(pending.find("s&lt;p"), std::string::npos);
    // The sample has one server, so the new proxy is number 2.
    EXPECT_EQ(curl({url + "?SCREEN_ID=CGA_OriginServers_Show&ACTION=Edit&os_id=2"}).find("df8cc38fdf"), std::string::npos);
}

// The edits made live: after Apply and a restart the cache server serves a
// new site through a new mapping from a new origin server, the test's own.
TEST(MarlpostaSitesServer, ANewSiteIsServedAfterApplyAndRestart)
{
    // The first origin belongs to the configuration the server starts with; the second is known to
    // no one until the edits name its port. The request counts at the end tell which of the two
    // was asked.
    ScriptedOrigin first, added;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(added.Start());
    OriginResponse page;
    page.status = 200;
    page.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "max-age=600"}};
    page.body = "<html>from the new origin</html>";
    // The page is captured by value, so the handler does not depend on the local variable.
    added.SetHandler([page](const OriginRequest &) { return page; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = first.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 60}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    // The CGI child works on the home of the running server. Its live file is then filled with the
    // configuration that server was started with, so the edits build on it.
    CgiHome h(s.Home());
    WriteFile(h.Live(), ReadFile(s.ConfigPath()));
    const std::string port = std::to_string(s.ClientPort());
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA_OriginServers_Edit"}, {"ACTION", "Submit"}, {"os_id", "0"},
                         {"isproxy", "NO"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(added.Port())},
                         {"routing", "ON"}, {"capacity", "10"}, {"numRetry", "3"}, {"URL", "/"}, {"interval", "10"},
                         {"protocol", "NONE"}}),
                "origin");
    // The new site uses the port the server already listens on for clients, so no new listener is
    // needed. It becomes the second site, which is the selectedSite 1 of the mapping that follows.
    ExpectWhole(Post(h, SiteForm("www.new.test", {{"port_number", port}, {"default_alias", "NO"}})), "site");
    // The pattern is copied from the new site, so no host or port is sent. mapped_hosts 1 is the
    // server added above, as o1 is 0; the order of the three edits matters for this reason.
    ExpectWhole(Post(h, {{"SCREEN_ID", "CGA.VirtualHostMapping_Edit"}, {"ACTION", "Submit"}, {"above", ""},
                         {"isnew", "Y"}, {"from_sites", "YES"}, {"selectedSite", "1"}, {"excludeItems", "0"},
                         {"mapped_hosts", "1"}}),
                "mapping");
    const Answer apply = Post(h, {{"SCREEN_ID", "CGA.ConfigTree"}, {"ACTION", "Apply Changes"}});
    ExpectWhole(apply, "apply");
    EXPECT_EQ(apply.Message(), "The configuration changes were applied.") << apply.body;
    // Read before the restart as the text to start from. The edit function below starts from this
    // text at each call, so ports moved in one attempt are not moved again from there.
    const std::string text = ReadFile(h.Live());
    ASSERT_NE(text.find("www.new.test"), std::string::npos);
    // The restart takes the applied file; should one of its ports have
    // been taken meanwhile, the start moves them all (the new site's own
    // port is the client port) and tries again.
    const MarlpostConfig was = s.config;
    // The server is stopped first because the edited one takes the same ports. The old port
    // numbers were copied before, since s.config may change with the next start.
    EXPECT_EQ(s.Stop(), 0);
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &now) {
        const std::pair<int, int> moves[] = {{was.clientPorts[0], now.clientPorts[0]},
                                             {was.statisticsPort, now.statisticsPort},
                                             {was.invalidationPort, now.invalidationPort},
                                             {was.adminPort, now.adminPort}};
        std::string t = text;
        // The position moves past the inserted text, so a replacement is not searched again. The
        // callers include the quotes, so that 80 does not match the start of 8080.
        const auto swap = [&t](const std::string &from, const std::string &to) {
            for (size_t at = 0; (at = t.find(from, at)) != std::string::npos; at += to.size()) t.replace(at, from.size(), to);
        };
        // Done in two passes with placeholders, because a new port may equal another's old one.
        // Moving 8001 to 8002 and 8002 to 8003 directly would leave both at 8003. Both loops count
        // k in the same order, so @0 is the client port in each.
        int k = 0;
        for (const auto &m : moves) swap("PORT=\"" + std::to_string(m.first) + "\"", "PORT=\"@" + std::to_string(k++) + "\"");
        k = 0;
        for (const auto &m : moves) swap("PORT=\"@" + std::to_string(k++) + "\"", "PORT=\"" + std::to_string(m.second) + "\"");
        return t;
    })) << s.startError;
    // Asked for after the start, since the port may have moved. The Host header has to name it, as
    // the site was moved along with it.
    const std::string now = std::to_string(s.ClientPort());
    HttpResponse r = HttpFetch("127.0.0.1", s.ClientPort(), {.target = "/page", .host = "www.new.test:" + now});
    EXPECT_EQ(r.status, 200) << s.EventLog();
    EXPECT_EQ(r.body, "<html>from the new origin</html>");
    // One fetch, one request at the new origin and none at the old one: the page came through the
    // new mapping.
    EXPECT_EQ(added.RequestCount(), 1u);
    EXPECT_EQ(first.RequestCount(), 0u);
    // The server is stopped before its log is judged, so messages from the shutdown are included.
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_EQ(s.EventProblems(), std::vector<std::string>{});
}
