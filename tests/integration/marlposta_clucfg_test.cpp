// The cluster configuration screens as the server's CGI child runs them
// (marlposta -T -G in a product home of its own) on configurations of one
// and of three members: the cluster settings and the member list, the
// listen and operations ports, process identity and resource limits,
// network time-outs and the security settings.  What each edit leaves in
// the pending file, refused edits leaving it byte for byte, and the values
// escaped on the pages.  Then a member added from a peer marlposta on
// loopback, and the main pages and a password change over the
// administration port with curl, the new password in force after Apply and
// a restart.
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
#include "scenario_origin.h"

namespace {
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";
const char kInternal[] = "CGA.InternalError";
// SHA-1 of "op-pass-7", "Newpass42" and "Inval9x", as the servers keep
// password hashes.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kNewHash[] = "4ae7046c28d6aecbab7c0f6a61b7c745fc4afead";
const char kInvalHash[] = "17997b0a147bd2dc215d3a1a5d799e7847e1821c";
const char kAuthorization[] = "HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";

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
std::string Form(const Fields &f)
{
    std::string body;
    for (const auto &[n, v] : f) body += (body.empty() ? "" : "&") + Enc(n) + "=" + Enc(v);
    return body;
}
Answer Post(CgiHome &h, const Fields &f, std::vector<std::string> vars = {})
{
    const std::string body = Form(f);
    vars.insert(vars.end(), {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                             "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage});
    return h.Run(vars, body);
}
Answer Show(CgiHome &h, const Fields &f) { return h.Get(Form(f), {kOwnPage}); }

// The first element whose start tag begins with open, whole.
std::string Element(const std::string &text, const std::string &open, size_t from = 0)
{
    const size_t s = text.find(open, from);
    if (s == std::string::npos) return "";
    const size_t sp = open.find(' ');
    const std::string tag = open.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    const size_t gt = text.find('>', s);
    if (text[gt - 1] == '/') return text.substr(s, gt + 1 - s);
    const size_t e = text.find("</" + tag + ">", s);
    return text.substr(s, e + tag.size() + 3 - s);
}
// Whether the element's start tag holds each of the attribute texts.
::testing::AssertionResult HasAttrs(const std::string &element, const std::vector<std::string> &attrs)
{
    const std::string tag = element.substr(0, element.find('\n'));
    for (const auto &a : attrs)
        if (tag.find(" " + a) == std::string::npos) return ::testing::AssertionFailure() << a << " not in " << tag;
    return ::testing::AssertionSuccess();
}
size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The base configuration of these tests: the sample's one cache with more
// ports, time-outs and the security settings filled in.
const char kSecurity[] =
    "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>"
    "<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"17997b0a147bd2dc215d3a1a5d799e7847e1821c\"/>"
    "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.0.0.1\"/><IP ADDR=\"10.0.0.2\"/><IP ADDR=\"10.0.0.0/8\"/>"
    "<IP ADDR=\"192.168.0.0/16\"/><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>"
    "<HTTPREQUEST MAXTOTALHEADERSIZE=\"9000\" MAXSINGLEHEADERSIZE=\"4000\"/></SECURITY>";
const char kPorts[] =
    "<MULTIPORT>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8080\" PORTTYPE=\"NORM\"/>\n"
    "      <LISTEN IPADDR=\"ANY\" PORT=\"7777\" PORTTYPE=\"NORM\"/>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8083\" PORTTYPE=\"ADMINISTRATION\"/>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8081\" PORTTYPE=\"STATISTICS\"/>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8084\" PORTTYPE=\"ADMINISTRATION\"/>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8443\" PORTTYPE=\"NORM\" SSLENABLED=\"SSL\" CLIENT_CERT=\"YES\" "
    "SSLCRLENABLE=\"YES\" SSLCRLPATH=\"/crl\" SSLCRLFILE=\"a.crl\"><WALLET>/w&lt;1</WALLET></LISTEN>\n"
    "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"8082\" PORTTYPE=\"INVALIDATION\"/>\n"
    "    </MULTIPORT>";

std::string Base(const std::string &sample, const std::string &net = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"7\"/>")
{
    std::string t = sample;
    t.replace(t.find("<SECURITY/>"), 11, kSecurity);
    const size_t m = t.find("<MULTIPORT>");
    t.replace(m, t.find("</MULTIPORT>") + 12 - m, kPorts);
    t.replace(t.find("<IDENTITY/>"), 11, "<IDENTITY USERID=\"m&lt;p\" GROUPID=\"web\"/>");
    t.insert(t.find("  </CACHE>"), "    " + net + "\n");
    return t;
}
// Three members: the own cache and two copies of it (cache2, cache3)
// elsewhere.
std::string Three(const std::string &sample) { return WithMoreCaches(Base(sample), 2, 3); }

struct Screens : ::testing::Test {
    CgiHome h;
    std::string sample;
    void SetUp() override { sample = ReadFile(h.Live()); }
    void Use(const std::string &text)
    {
        WriteFile(h.Live(), text);
        unlink(h.Pending().c_str());
    }
    std::string Pending() { return FileExists(h.Pending()) ? ReadFile(h.Pending()) : ""; }
    // A refused edit: its message, and the pending file (or its absence)
    // as it was.
    void ExpectRefused(const Answer &a, const std::string &message, const std::string &what)
    {
        const std::string before = Pending();
        ExpectWhole(a, what);
        if (message == kInternal) EXPECT_NE(a.body.find("Internal Error"), std::string::npos) << what << a.body;
        else EXPECT_EQ(a.Message(), message) << what << "\n" << a.body;
        EXPECT_EQ(Pending(), before) << what;
    }
    void ExpectWritten(const Answer &a, const std::string &what)
    {
        ExpectWhole(a, what);
        EXPECT_NE(a.body.find("window.close();"), std::string::npos) << what << "\n" << a.body;
        EXPECT_TRUE(FileExists(h.Pending())) << what;
    }
};

Fields With(Fields f, const Fields &more)
{
    for (const auto &m : more) {
        bool replaced = false;
        for (auto &x : f)
            if (x.first == m.first) x.second = m.second, replaced = true;
        if (!replaced) f.push_back(m);
    }
    return f;
}
}  // namespace

// ---------------------------------------------------------------------------
// Cluster settings and the member list

TEST_F(Screens, TheClusterSettingsAreShownEditedAndStored)
{
    Use(Three(sample));
    const Answer show = Show(h, {{"SCREEN_ID", "CGA.Cluster.General_Show"}, {"ACTION", "Show"}});
    ExpectWhole(show, "show");
    EXPECT_NE(show.body.find("<td id=\"cluster_name\">MarlPostCluster</td>"), std::string::npos) << show.body;
    EXPECT_NE(show.body.find("<td id=\"ping_retry\">5</td>"), std::string::npos);
    EXPECT_NE(show.body.find("<td id=\"propagate_invalidation\">YES</td>"), std::string::npos);
    // The member list on the same page, every member a row.
    EXPECT_NE(show.body.find("id=\"member_3\" value=\"3\""), std::string::npos);
    const Answer edit = Show(h, {{"SCREEN_ID", "CGA.Cluster.General_Show"}, {"ACTION", "Edit..."}});
    EXPECT_NE(edit.body.find("id=\"propagate_yes\" value=\"YES\" checked"), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("id=\"propagate_no\" value=\"NO\" >"), std::string::npos);
    EXPECT_NE(edit.body.find("name=\"quorum\" value=\"1\""), std::string::npos);

    const Fields submit = {{"SCREEN_ID", "CGA.Cluster.General_Edit"}, {"ACTION", "Submit"},
                           {"cluster_name", "Web <farm>"},           {"ping_interval", "30"},
                           {"ping_url", "/ping"},                    {"ping_retry", "2"},
                           {"propagate_invalidation", "no"},         {"quorum", "2"}};
    ExpectRefused(Post(h, With(submit, {{"ping_interval", "x"}})),
                  "Please enter non-negative integer value smaller than 2147483648 for ping interval", "bad interval");
    ExpectRefused(Post(h, With(submit, {{"propagate_invalidation", "maybe"}})),
                  "Invalid value for propagate invalidation", "bad switch");
    ExpectWritten(Post(h, submit), "submit");
    EXPECT_TRUE(HasAttrs(Element(Pending(), "<CLUSTER"),
                         {"NAME=\"Web &lt;farm>\"", "PINGURL=\"/ping\"", "PINGINTERVAL=\"30\"", "PINGRETRY=\"2\"",
                          "PROPAGATE_INVALIDATION=\"NO\"", "QUORUM=\"2\""}));
    // Shown escaped from the pending file.
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA.Cluster.General_Show"}, {"ACTION", "Show"}})
                  .body.find("<td id=\"cluster_name\">Web &lt;farm&gt;</td>"),
              std::string::npos);

    // A switch that is neither yes nor no does not pass the file's own
    // check, so no screen is built on it.
    std::string odd = Three(sample);
    odd.replace(odd.find("PROPAGATE_INVALIDATION=\"YES\""), 28, "PROPAGATE_INVALIDATION=\"maybe\"");
    Use(odd);
    ExpectRefused(Show(h, {{"SCREEN_ID", "CGA.Cluster.General_Show"}, {"ACTION", "Edit..."}}),
                  "Unable to parse configuration file.", "odd switch");
}

// A field no setting could hold is refused with its reason before any
// screen reads it, and the pending file stays as it was: a control
// character, bytes that are not UTF-8 (a cut sequence, an overlong form,
// a surrogate), or more than 4096 characters where the configuration
// sets no bound of its own; a text of exactly 4096 characters is taken.
// A field the configuration bounds itself is refused by the file's check.
TEST_F(Screens, FieldsNoSettingCouldHoldAreRefusedWithTheirReason)
{
    Use(Three(sample));
    const Fields submit = {{"SCREEN_ID", "CGA.Cluster.General_Edit"}, {"ACTION", "Submit"},
                           {"cluster_name", "farm"},                 {"ping_interval", "30"},
                           {"ping_url", "/ping"},                    {"ping_retry", "2"},
                           {"propagate_invalidation", "no"},         {"quorum", "2"}};
    const std::string control = "The value of the field cluster_name holds a control character; nothing was changed.";
    const std::string notUtf8 = "The value of the field cluster_name is not valid UTF-8 text; nothing was changed.";
    const struct {
        Fields      more;
        std::string message;
    } rows[] = {
        {{{"cluster_name", "a\x01" "b"}}, control},
        {{{"cluster_name", "a\x7f"}}, control},
        {{{"cluster_name", "a\xc2\x85"}}, control},
        {{{"cluster_name", "caf\xc3("}}, notUtf8},
        {{{"cluster_name", "caf\xc3"}}, notUtf8},
        {{{"cluster_name", "\xc0\xaf"}}, notUtf8},
        {{{"cluster_name", "\xed\xa0\x80"}}, notUtf8},
        {{{"cluster_name", "\xf4\x90\x80\x80"}}, notUtf8},
        {{{"cluster_name", "a\xef\xbf\xbe"}},
         "The value of the field cluster_name holds a character that no configuration file can hold; nothing was "
         "changed."},
        {{{"ping_url", "/" + std::string(200000, 'p')}},
         "The value of the field ping_url is longer than 4096 characters; nothing was changed."},
        {{{"ping_url", "/" + std::string(4096, 'p')}},
         "The value of the field ping_url is longer than 4096 characters; nothing was changed."},
        {{{"x\x01y", "1"}}, "The value of a form field holds a control character; nothing was changed."},
    };
    for (const auto &r : rows) {
        const std::string before = Pending();
        const Answer a = Post(h, With(submit, r.more));
        ExpectWhole(a, r.message);
        EXPECT_EQ(a.Message(), r.message) << a.body;
        EXPECT_EQ(Pending(), before) << r.message;
    }
    // 4096 characters, many of them of two bytes, are taken whole.
    std::string wide = "/";
    for (int i = 0; i < 4095; ++i) wide += i % 2 ? "p" : "\xc3\xa9";
    ExpectWritten(Post(h, With(submit, {{"ping_url", wide}})), "4096 characters");
    EXPECT_NE(Element(Pending(), "<CLUSTER").find("PINGURL=\"" + wide + "\""), std::string::npos);
    // Tabs and line ends are text areas' own and are kept, as references.
    ExpectWritten(Post(h, With(submit, {{"cluster_name", "a\tb\r\nc"}})), "line ends");
    EXPECT_NE(Element(Pending(), "<CLUSTER").find("NAME=\"a&#9;b&#13;&#10;c\""), std::string::npos)
        << Element(Pending(), "<CLUSTER");
}

TEST_F(Screens, MembersAreEditedAndDeletedByNumber)
{
    std::string text = Three(sample);
    text.replace(text.find("NAME=\"cache3\""), 13, "NAME=\"c&lt;3\" CAPACITY=\"4\"");
    Use(text);
    const Answer list = Show(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Show"}});
    ExpectWhole(list, "list");
    EXPECT_NE(list.body.find("<td headers=\"membername\">c&lt;3</td>"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("<td headers=\"membercapacity\">4</td>"), std::string::npos);
    EXPECT_NE(list.body.find("<td headers=\"memberinstance\">&nbsp;</td>"), std::string::npos) << "absent";
    EXPECT_NE(list.body.find("var acgiCacheCookie = \"TAV_WXADMIN_CACHEID_"), std::string::npos);
    EXPECT_NE(list.body.find("acgiCookiePath = \";path=/marlpostadmin\""), std::string::npos);

    const Answer form = Show(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Edit"}, {"row_number", "2"}});
    EXPECT_NE(form.body.find("name=\"tavrinhome\" value=\"/nonexistent/2\""), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("<td id=\"tavrininstance_text\">&nbsp;<input type=\"hidden\" name=\"tavrininstance\" "
                             "value=\"\">"),
              std::string::npos);
    ExpectRefused(Show(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Edit"}, {"row_number", "4"}}),
                  "No cache exists with selected ID", "past the last");

    const auto editTwo = [&](const std::string &name, Fields more = {}) {
        return Post(h, With({{"SCREEN_ID", "CGA.Cluster.MemberList_Edit"}, {"ACTION", "Submit"}, {"row_number", "2"},
                             {"cachename", name}, {"capacity", "3"}, {"hostname", "elsewhere.test"},
                             {"tavrinhome", "/nonexistent/2"}, {"tavrininstance", ""}, {"componentname", ""}},
                            more));
    };
    ExpectRefused(editTwo("sample"), "Cache Name must be unique with the cluster", "another's name");
    ExpectRefused(editTwo("two", {{"hostname", ""}}), "Missing required fields to determine cache identity",
                  "no identity");
    ExpectRefused(editTwo("two", {{"row_number", "0"}}), "No row selected for editing", "none");
    // The member keeps its identity: only the name and capacity change,
    // whatever identity the form carried.
    const std::string before = Element(text, "<CACHE NAME=\"cache2\"");
    ExpectWritten(editTwo("two"), "edit");
    std::string expect = before;
    expect.replace(expect.find("NAME=\"cache2\""), 13, "NAME=\"two\"");
    const std::string after = Element(Pending(), "<CACHE NAME=\"two\"");
    EXPECT_NE(after.find(" CAPACITY=\"3\""), std::string::npos) << after;
    EXPECT_NE(after.find("TAVRINHOME=\"/nonexistent/2\""), std::string::npos);
    EXPECT_EQ(Count(Pending(), "<CACHE "), 3u);

    // This node's own member stays; deleting member 2 of 3 makes member 3
    // the second.
    Use(text);
    ExpectRefused(Post(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Delete"}, {"row_number", "1"}}),
                  "Cannot delete the cache to which you are connected", "own");
    ExpectWritten(Post(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Delete"}, {"row_number", "2"}}),
                  "delete");
    EXPECT_EQ(Pending().find("NAME=\"cache2\""), std::string::npos);
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA.Cluster.MemberList_Show"}, {"ACTION", "Show"}})
                  .body.find("value=\"2\"></td>\n<td headers=\"membername\">c&lt;3</td>"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Listen and operations ports

TEST_F(Screens, ThePortListsShowEachTypeInItsPlace)
{
    Use(Three(sample));
    const Answer listen = Show(h, {{"SCREEN_ID", "CGA_Ports_Listen"}, {"ACTION", "Show"}});
    ExpectWhole(listen, "listen");
    // Listen ports 1, 2 and 6 of every cache; the https one with its
    // wallet escaped, a required client certificate and its revocation list.
    EXPECT_NE(listen.body.find("value=\"1:1:N\""), std::string::npos) << listen.body;
    EXPECT_NE(listen.body.find("value=\"6:3:N\""), std::string::npos);
    EXPECT_EQ(listen.body.find("value=\"3:1:"), std::string::npos) << "an administration port";
    EXPECT_NE(listen.body.find("<td headers=\"portnumber\">8443</td><td headers=\"protocol\">https</td><td "
                               "headers=\"wallet\">/w&lt;1</td><td headers=\"clientcert\">Required</td><td "
                               "headers=\"crl\">Enabled</td>"),
              std::string::npos);
    EXPECT_NE(listen.body.find("<td headers=\"protocol\">http</td><td headers=\"wallet\">n/a</td>"), std::string::npos);
    EXPECT_NE(listen.body.find("name=\"defaulttype\" value=\"N\""), std::string::npos);
    // Per cache: count, first and last position of each type, the first
    // listen port at position 0.
    EXPECT_EQ(Count(listen.body, "  addCachePortInfoRow(\n    2, 2, 4,\n    1, 6, 6,\n    3, 0, 5,\n    1, 3, 3);\n"),
              3u)
        << listen.body;
    const Answer ops = Show(h, {{"SCREEN_ID", "CGA_Ports_Operations"}, {"ACTION", "Show"}});
    ExpectWhole(ops, "operations");
    // Administration first (3, 5), then invalidation (7), then statistics (4).
    const size_t a3 = ops.body.find("value=\"3:1:A\""), a5 = ops.body.find("value=\"5:1:A\"");
    const size_t i7 = ops.body.find("value=\"7:1:I\""), s4 = ops.body.find("value=\"4:1:S\"");
    EXPECT_TRUE(a3 < a5 && a5 < i7 && i7 < s4) << ops.body;
    EXPECT_NE(ops.body.find("<td headers=\"porttype\">Administration</td>"), std::string::npos);
    EXPECT_NE(ops.body.find("<th id=\"porttype\" colspan=1>Port Type</th>"), std::string::npos);

    std::string bad = Base(sample);
    bad.replace(bad.find("SSLENABLED=\"SSL\""), 16, "SSLENABLED=\"SSL9\"");
    Use(bad);
    ExpectRefused(Show(h, {{"SCREEN_ID", "CGA_Ports_Listen"}, {"ACTION", "Show"}}),
                  "Invalid SSLENABLED option in config file", "bad ssl type");
}

TEST_F(Screens, APortConflictsWithTheSameNumberOnItsAddressOrOnAny)
{
    Use(Base(sample));
    const Fields form = {{"SCREEN_ID", "CGA_Ports_Edit"}, {"ACTION", "Submit"}, {"cache_id", "1"}, {"listen_id", "0"},
                         {"porttype", "N"},           {"ipaddress", "127.0.0.5"}, {"portnumber", "9000"},
                         {"protocol", "NONE"},        {"isnew", "Y"},           {"above", ""}};
    const std::string conflict = "Update conflicts with IP/port combination of another Listening Port";
    struct Case {
        const char *address, *port, *listen, *isnew;
        bool refused;
    } cases[] = {
        {"10.1.1.1", "7777", "0", "Y", true},     // the other listens on ANY
        {"127.0.0.1", "8083", "0", "Y", true},    // same address and number
        {"127.0.0.2", "8083", "0", "Y", false},   // another address
        {"127.0.0.1", "8080", "1", "N", false},   // the edited port itself
        {"127.0.0.1", "8083", "1", "N", true},    // an edit onto another port
        {"any", "8083", "0", "Y", true},          // a new port on every address
    };
    for (const Case &c : cases) {
        unlink(h.Pending().c_str());
        const Answer a = Post(h, With(form, {{"ipaddress", c.address}, {"portnumber", c.port}, {"listen_id", c.listen},
                                             {"isnew", c.isnew}}));
        const std::string what = std::string(c.address) + ":" + c.port + " " + c.isnew;
        if (c.refused) ExpectRefused(a, conflict, what);
        else ExpectWritten(a, what);
    }
    // "ANY" in any case.
    std::string lower = Base(sample);
    lower.replace(lower.find("IPADDR=\"ANY\""), 12, "IPADDR=\"any\"");
    Use(lower);
    ExpectRefused(Post(h, With(form, {{"ipaddress", "10.1.1.1"}, {"portnumber", "7777"}})), conflict, "any");
}

TEST_F(Screens, PortsAreCreatedMovedSwitchedAndDeletedWithinTheirType)
{
    Use(Three(sample));
    const Fields form = {{"SCREEN_ID", "CGA_Ports_Edit"}, {"ACTION", "Submit"}, {"cache_id", "1"}, {"listen_id", "1"},
                         {"porttype", "N"},           {"ipaddress", "127.0.0.9"}, {"portnumber", "9001"},
                         {"protocol", "NONE"},        {"isnew", "Y"},           {"above", "Y"}};
    // Above the first port: the first child of MULTIPORT.
    ExpectWritten(Post(h, form), "above first");
    const std::string first = Element(Pending(), "<LISTEN ", Pending().find("<MULTIPORT>"));
    EXPECT_TRUE(HasAttrs(first, {"IPADDR=\"127.0.0.9\"", "PORT=\"9001\"", "SSLENABLED=\"NONE\"", "PORTTYPE=\"NORM\""}));
    EXPECT_EQ(Count(Element(Pending(), "<MULTIPORT"), "<LISTEN "), 8u);
    ExpectRefused(Post(h, With(form, {{"listen_id", "9"}})), "Illegal relative listen port reference", "no such port");
    ExpectRefused(Post(h, With(form, {{"cache_id", "4"}})), "Illegal cache reference", "no such cache");

    // The https port switched to http loses its wallet and certificate
    // settings, and keeps what the form does not show.
    Use(Three(sample));
    ExpectWritten(Post(h, With(form, {{"listen_id", "6"}, {"isnew", "N"}, {"above", ""}, {"portnumber", "8443"}})),
                  "to http");
    const std::string six = Element(Pending(), "<LISTEN IPADDR=\"127.0.0.9\"");
    EXPECT_TRUE(HasAttrs(six, {"PORT=\"8443\"", "PORTTYPE=\"NORM\"", "SSLENABLED=\"NONE\""}));
    EXPECT_EQ(six.find("INTERNALBACKLOG"), std::string::npos) << "the schema's default stays implicit";
    for (const char *gone : {"WALLET", "CLIENT_CERT", "SSLCRLENABLE", "SSLCRLPATH", "SSLCRLFILE"})
        EXPECT_EQ(six.find(gone), std::string::npos) << gone << " in " << six;

    // https for another member's cache: its wallet is not looked for here;
    // for this node's own cache the default wallet must exist.
    const Fields https = With(form, {{"listen_id", "1"}, {"isnew", "N"}, {"above", ""}, {"protocol", "SSL"},
                                     {"wallet", ""}, {"clientcert", "OPTIONAL"}, {"crlenabled", "NO"},
                                     {"portnumber", "8080"}});
    Use(Three(sample));
    ExpectRefused(Post(h, https), "Error identifying system default wallet", "own cache");
    ExpectWritten(Post(h, With(https, {{"cache_id", "2"}})), "other cache");
    const std::string other = Element(Pending(), "<LISTEN IPADDR=\"127.0.0.9\"");
    EXPECT_TRUE(HasAttrs(other, {"SSLENABLED=\"SSL\"", "CLIENT_CERT=\"OPTIONAL\"", "SSLCRLENABLE=\"NO\""}));
    EXPECT_NE(other.find("<WALLET></WALLET>"), std::string::npos) << other;

    // The second administration port moved up passes the statistics port
    // between: each type keeps its order apart from the swap.
    Use(Three(sample));
    const auto op = [&](const std::string &action, const std::string &listen, const std::string &type,
                        const std::string &above) {
        return Post(h, {{"SCREEN_ID", "CGA_Ports"}, {"ACTION", action}, {"cache_id", "1"}, {"listen_id", listen},
                        {"porttype", type}, {"above", above}});
    };
    ExpectWritten(op("Move", "5", "A", "Y"), "up");
    const std::string ports = Element(Pending(), "<MULTIPORT");
    EXPECT_LT(ports.find("PORT=\"8084\""), ports.find("PORT=\"8083\"")) << ports;
    EXPECT_LT(ports.find("PORT=\"7777\""), ports.find("PORT=\"8084\""));
    EXPECT_LT(ports.find("PORT=\"8083\""), ports.find("PORT=\"8443\"")) << "the other types where they were";
    EXPECT_EQ(Count(ports, "<LISTEN "), 7u);
    Use(Three(sample));
    ExpectRefused(op("Move", "3", "A", "Y"), "Error finding relative insertion point", "first of its type");
    ExpectRefused(op("Move", "5", "A", "N"), "Error finding relative insertion point", "last of its type");
    ExpectRefused(op("Move", "5", "N", "Y"), "Port type mismatch", "wrong type");
    ExpectRefused(op("Move", "5", "A", "X"), "Illegal move operation", "no direction");
    ExpectWritten(op("Move", "1", "N", "N"), "down");
    const std::string down = Element(Pending(), "<MULTIPORT");
    EXPECT_LT(down.find("PORT=\"7777\""), down.find("PORT=\"8080\"")) << down;

    // The last port of a type stays, whatever the request says; one of two
    // goes.
    Use(Three(sample));
    ExpectRefused(op("Delete", "4", "S", ""), "Cannot delete the only port of this type of a cache", "last statistics");
    ExpectRefused(op("Delete", "4", "A", ""), "Port type mismatch", "mismatch");
    ExpectRefused(op("Delete", "8", "A", ""), "Illegal listen port reference", "no such port");
    ExpectWritten(op("Delete", "5", "A", ""), "one of two");
    EXPECT_EQ(Element(Pending(), "<MULTIPORT").find("PORT=\"8084\""), std::string::npos);
    EXPECT_EQ(Count(Pending(), "PORT=\"8084\""), 2u) << "the other caches' ports stay";
}

TEST_F(Screens, ThePortFormsCarryThePortOrItsPlace)
{
    Use(Three(sample));
    const Answer edit = Show(h, {{"SCREEN_ID", "CGA_Ports"}, {"ACTION", "Edit"}, {"cache_id", "1"}, {"listen_id", "6"},
                                 {"porttype", "N"}});
    ExpectWhole(edit, "edit");
    EXPECT_NE(edit.body.find("name=\"wallet\" id=\"wallet\" value=\"/w&lt;1\""), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("<option value=\"YES\" selected>Required</option>"), std::string::npos);
    EXPECT_NE(edit.body.find("id=\"crl_yes\" checked"), std::string::npos);
    EXPECT_NE(edit.body.find("name=\"crlpath\" id=\"crlpath\" value=\"/crl\""), std::string::npos);
    EXPECT_NE(edit.body.find("<input type=\"hidden\" name=\"cache_id\" value=1>"), std::string::npos);
    ExpectRefused(Show(h, {{"SCREEN_ID", "CGA_Ports"}, {"ACTION", "Edit"}, {"cache_id", "1"}, {"listen_id", "3"},
                           {"porttype", "N"}}),
                  "Editing wrong type port", "wrong type");
    const Answer create = Show(h, {{"SCREEN_ID", "CGA_Ports"}, {"ACTION", "Create"}, {"cache_id", "0"},
                                   {"listen_id", "0"}, {"porttype", "O"}, {"above", ""}});
    ExpectWhole(create, "create");
    EXPECT_NE(create.body.find("<option value=\"S\">Statistics</option>"), std::string::npos) << create.body;
    EXPECT_NE(create.body.find("<select name=\"cache_id\""), std::string::npos);
    EXPECT_NE(create.body.find("name=\"isnew\" value=\"Y\""), std::string::npos);
    // Without the place of the new port nothing is printed.
    EXPECT_EQ(Show(h, {{"SCREEN_ID", "CGA_Ports"}, {"ACTION", "Create"}, {"porttype", "N"}}).body, "");
}

// ---------------------------------------------------------------------------
// Process identity, resource limits, largest cached object

TEST_F(Screens, IdentityAndLimitsPerCache)
{
    std::string text = Three(sample);
    text.replace(text.find("MAXCACHESIZE_MB=\"256\""), 21, "MAXCACHESIZE_MB=\"100\"");
    for (int i = 0; i < 2; ++i) {
        const size_t at = text.find("MAXCACHESIZE_MB=\"256\"");
        text.replace(at, 21, "MAXCACHESIZE_MB=\"50\"");
    }
    Use(text);
    const Answer ids = Show(h, {{"SCREEN_ID", "CGA.ProcessIdentity_Show"}, {"ACTION", "Show"}});
    ExpectWhole(ids, "identities");
    EXPECT_NE(ids.body.find("<td headers=\"iduser\">m&lt;p</td><td headers=\"idgroup\">web</td>"), std::string::npos)
        << ids.body;
    const Fields identity = {{"SCREEN_ID", "CGA.ProcessIdentity_Edit"}, {"ACTION", "Submit"}, {"cache_id", "2"},
                             {"USERID", ""}, {"GROUPID", "grp"}};
    ExpectRefused(Post(h, {{"SCREEN_ID", "CGA.ProcessIdentity_Edit"}, {"ACTION", "Submit"}, {"cache_id", "2"}}),
                  "Missing userid form field", "no user");
    ExpectRefused(Post(h, With(identity, {{"cache_id", "4"}})), "Cannot locate selected cache in config file", "4");
    ExpectWritten(Post(h, identity), "identity");
    EXPECT_NE(Element(Pending(), "<CACHE NAME=\"cache2\"").find("<IDENTITY USERID=\"\" GROUPID=\"grp\"/>"),
              std::string::npos);
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA.ProcessIdentity_Show"}, {"ACTION", "Show"}})
                  .body.find("<td headers=\"iduser\">&nbsp;</td><td headers=\"idgroup\">grp</td>"),
              std::string::npos);

    // The largest object fits in the largest cache: 100 MB is 102400 KB.
    Use(text);
    const auto object = [&](const std::string &enable, const std::string &kb) {
        return Post(h, {{"SCREEN_ID", "CGA.MaxCacheableSize_Show"}, {"ACTION", "Submit"}, {"enable", enable},
                        {"MAXCONTENTLENGTH", kb}});
    };
    const std::string tooLarge = "Maximum Cached Object Size larger than largest Maximum Cache Size";
    const Answer none = object("no", "");
    ExpectWhole(none, "no maximum, none set");
    EXPECT_NE(none.body.find("window.close();"), std::string::npos) << none.body;
    EXPECT_FALSE(FileExists(h.Pending())) << "nothing to write";
    ExpectRefused(object("yes", "102401"), tooLarge, "one more");
    ExpectWritten(object("yes", "102400"), "fits");
    const std::string rules = Element(Pending(), "<GLOBALCACHINGRULES");
    EXPECT_NE(rules.find("<MAXCACHEABLECONTENTLENGTH MAXCONTENTLENGTH=\"102400\"/>"), std::string::npos) << rules;
    const Answer limits = Show(h, {{"SCREEN_ID", "CGA.ResourceLimits_Show"}, {"ACTION", "Show"}});
    EXPECT_NE(limits.body.find("<td id=\"max_object\" align=\"right\">102400</td>"), std::string::npos) << limits.body;
    EXPECT_NE(limits.body.find("id=\"limits_name_1\">sample</label></td><td headers=\"rlsize\">100</td><td headers=\"rlconn\">1024</td>"),
              std::string::npos);

    // Lowering the largest cache under the maximum is refused; without a
    // maximum it is taken.
    const auto limit = [&](const std::string &id, const std::string &mb, const std::string &conns) {
        return Post(h, {{"SCREEN_ID", "CGA.ResourceLimits_Show"}, {"ACTION", "Submit"}, {"cache_id", id},
                        {"MAXCACHESIZE_MB", mb}, {"MAXINBOUNDCONNECTIONS", conns}});
    };
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    ExpectRefused(limit("1", "40", "100"), tooLarge, "lowered under the maximum");
    for (const char *conns : {"0", "32768"})
        ExpectRefused(limit("1", "400", conns),
                      "Please enter integer value between 1 and 32767 for maximum incoming connections", conns);
    ExpectWritten(limit("2", "200", "32767"), "raised");
    EXPECT_NE(Element(Pending(), "<CACHE NAME=\"cache2\"").find("MAXCACHESIZE_MB=\"200\" MAXINBOUNDCONNECTIONS=\"32767\""),
              std::string::npos);
    Use(text);
    ExpectWritten(limit("1", "40", "100"), "no maximum");
    // Sizes in megabytes that overflow 32 bits once in kilobytes: 4194304
    // MB is 2^32 KB, which must not wrap to 0 and refuse any maximum.
    Use(text);
    ExpectWritten(limit("1", "4194304", "100"), "huge cache");
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    ExpectWritten(object("yes", "2000000000"), "a large maximum in a huge cache");
    // And back: no maximum removes the element.
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    ExpectWritten(object("no", ""), "removed");
    EXPECT_EQ(Pending().find("MAXCACHEABLECONTENTLENGTH"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Network time-outs

TEST_F(Screens, TimeoutsMarkWhereMembersDiffer)
{
    // Keep-Alive 7 everywhere but cache 3 (9); cache 2 alone has a connect
    // time-out.
    std::string text = Three(sample);
    const size_t third = text.rfind("KEEPALIVE_TIMEOUT=\"7\"");
    text.replace(third, 21, "KEEPALIVE_TIMEOUT=\"9\"");
    const size_t second = text.find("KEEPALIVE_TIMEOUT=\"7\"", text.find("NAME=\"cache2\""));
    text.insert(second, "OS_CONNECT_TIMEOUT=\"3\" ");
    Use(text);
    const Answer show = Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Show"}});
    ExpectWhole(show, "show");
    EXPECT_NE(show.body.find("<label for=\"timeout_1\">Keep-Alive</label></td><td headers=\"tovalue\">7</td><td "
                             "headers=\"todiff\">*</td>"),
              std::string::npos)
        << show.body;
    EXPECT_NE(show.body.find("<td headers=\"tovalue\"><font size='-1'><i>(Origin<br>Server<br>Send)</i></font></td><td "
                             "headers=\"todiff\">*</td>"),
              std::string::npos)
        << "one with the attribute, another without";
    // What a member leaves out is its default, which the file's check fills
    // in.
    EXPECT_NE(show.body.find("Client Send</label></td><td headers=\"tovalue\">120</td><td headers=\"todiff\"></td>"),
              std::string::npos);
    EXPECT_NE(show.body.find("*&nbsp;Different values have been configured for caches in the cluster"),
              std::string::npos);
    const Answer edit = Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Edit"}, {"timeout_id", "1"},
                                 {"cache_id", "1"}});
    ExpectWhole(edit, "edit");
    EXPECT_NE(edit.body.find("id=\"clusterwide\" value=\"YES\" >"), std::string::npos) << edit.body;
    EXPECT_EQ(edit.body.find("<!-- <p>"), std::string::npos);
    ExpectRefused(Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Edit"}, {"timeout_id", "7"},
                           {"cache_id", "1"}}),
                  "Illegal timeout type reference", "type 7");

    const Fields submit = {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Submit"}, {"timeout_id", "4"},
                           {"cache_id", "1"}, {"duration", "12"}};
    ExpectRefused(Post(h, With(submit, {{"cache_id", "4"}})), "Illegal cache reference", "cache 4");
    ExpectRefused(Post(h, With(submit, {{"duration", "0"}})),
                  "This modification would generate an invalid configuration file, thus it is ignored", "connect 0");
    ExpectRefused(Post(h, With(submit, {{"duration", "-1"}})),
                  "Please enter non-negative integer value smaller than 2147483648 for Origin Server Connect",
                  "negative");
    ExpectWritten(Post(h, With(submit, {{"clusterwide", "YES"}})), "all caches");
    EXPECT_EQ(Count(Pending(), "OS_CONNECT_TIMEOUT=\"12\""), 3u) << Pending();
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    // Agreeing now, without the mark.
    const Answer agreed = Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Show"}});
    EXPECT_NE(agreed.body.find("<td headers=\"tovalue\">12</td><td headers=\"todiff\"></td>"), std::string::npos);
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Edit"}, {"timeout_id", "4"},
                       {"cache_id", "2"}})
                  .body.find("id=\"clusterwide\" value=\"YES\" checked"),
              std::string::npos);
    // "Use Default" removes the value whatever the duration says.
    ExpectWritten(Post(h, With(submit, {{"usedefault", "YES"}, {"duration", "junk"}, {"cache_id", "2"}})), "default");
    EXPECT_EQ(Count(Pending(), "OS_CONNECT_TIMEOUT=\"12\""), 2u);
    // Defaults: all six of the one cache.
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    ExpectWritten(Post(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Defaults"}, {"cache_id", "1"}}),
                  "restore");
    const std::string own = Element(Pending(), "<QUENVARNETINFO");
    for (const char *gone : {"KEEPALIVE_TIMEOUT", "CLIENTSEND_TIMEOUT", "CLIENTRECV_TIMEOUT", "OS_CONNECT_TIMEOUT",
                             "OSSEND_TIMEOUT", "OSRECV_TIMEOUT"})
        EXPECT_EQ(own.find(gone), std::string::npos) << own;
    EXPECT_EQ(own.find("INV_PEER_TIMEOUT"), std::string::npos) << "a default the file never gave stays implicit";
    const std::string third3 = Pending().substr(Pending().rfind("<QUENVARNETINFO"));
    EXPECT_TRUE(HasAttrs(third3, {"KEEPALIVE_TIMEOUT=\"9\"", "OS_CONNECT_TIMEOUT=\"12\""}));

    // A cache without the element stops a cluster-wide edit before
    // anything changes.
    std::string missing = Three(sample);
    const size_t last = missing.rfind("<QUENVARNETINFO");
    missing.erase(last, missing.find("/>", last) + 2 - last);
    Use(missing);
    const Answer stopped = Post(h, With(submit, {{"clusterwide", "YES"}}));
    ExpectWhole(stopped, "missing");
    EXPECT_NE(stopped.body.find("Missing required child element QUENVARNETINFO of element CACHE"), std::string::npos)
        << stopped.body;
    EXPECT_FALSE(FileExists(h.Pending()));
}

TEST_F(Screens, OnASingleCacheTheClusterWideBoxIsHidden)
{
    Use(Base(sample));
    const Answer show = Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Show"}});
    EXPECT_EQ(show.body.find("*&nbsp;Different"), std::string::npos) << show.body;
    EXPECT_EQ(show.body.find("\">*</td>"), std::string::npos);
    const Answer edit = Show(h, {{"SCREEN_ID", "CGA.NetworkTimeout_Show"}, {"ACTION", "Edit"}, {"timeout_id", "4"},
                                 {"cache_id", "1"}});
    EXPECT_NE(edit.body.find("<!-- <p><label><input type=\"checkbox\" name=\"clusterwide\""), std::string::npos)
        << edit.body;
    EXPECT_NE(edit.body.find("cluster</label></p> -->"), std::string::npos);
    EXPECT_NE(edit.body.find("id=\"usedefault\" value=\"YES\" checked"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Security settings

TEST_F(Screens, NewPasswordsFollowTheRule)
{
    Use(Base(sample));
    const auto change = [&](const std::string &old, const std::string &fresh, const std::string &confirm,
                            const std::string &screen = "CGA.Security.AdminPswd_Edit") {
        return Post(h, {{"SCREEN_ID", screen}, {"ACTION", "Submit"}, {"OLD_PASSWORD", old}, {"NEW_PASSWORD", fresh},
                        {"CONFIRM_NEW_PASSWORD", confirm}});
    };
    const std::string rule =
        "Enter a valid password for new password. See Help for a description of valid passwords.";
    struct Case {
        const char *password;
        bool valid;
    } cases[] = {
        {"abc1", false},   {"1abcd", false},  {"abcde", false},  {"abc d1", false},  {"abc-d1", false},
        {"VarChar2", false}, {"abcd1", true}, {"Aa345678901234567890123456789_", true},
        {"Aa345678901234567890123456789_x", false}, {" abcd1", false}, {"a#$_1", true},
    };
    for (const Case &c : cases) {
        unlink(h.Pending().c_str());
        const Answer a = change("op-pass-7", c.password, c.password);
        if (!c.valid) {
            ExpectRefused(a, rule, c.password);
            continue;
        }
        ExpectWritten(a, c.password);
        EXPECT_EQ(Count(Pending(), "PASSWORDHASH=\"" + std::string(kAdminHash) + "\""), 0u) << c.password;
        EXPECT_EQ(Pending().find(c.password), std::string::npos) << "never stored as typed";
    }
    unlink(h.Pending().c_str());
    // The new-password checks come first.
    ExpectRefused(change("wrong", "abc1", "abc1"), rule, "bad new, wrong old");
    ExpectRefused(change("wrong", "Newpass42", "Newpass42"), "Incorrect old password", "wrong old");
    ExpectRefused(change("op-pass-7 ", "Newpass42", "Newpass42"), "Incorrect old password", "not trimmed");
    ExpectRefused(change("op-pass-7", "Newpass42", "Newpass43"), "The new password and confirmation do not match",
                  "mismatch");
    ExpectRefused(change("op-pass-7", "Newpass42", "abc1"),
                  "Enter a valid password for confirm password. See Help for a description of valid passwords.",
                  "confirmation");
    const Answer get = h.Get(Form({{"SCREEN_ID", "CGA.Security.AdminPswd_Edit"}, {"ACTION", "Submit"},
                                   {"OLD_PASSWORD", "op-pass-7"}, {"NEW_PASSWORD", "Newpass42"},
                                   {"CONFIRM_NEW_PASSWORD", "Newpass42"}}),
                             {kOwnPage});
    ExpectRefused(get, "Request method must be POST", "GET");
    const Answer ok = change("op-pass-7", "Newpass42", "Newpass42");
    ExpectWritten(ok, "valid");
    EXPECT_EQ(ok.body.find("Newpass42"), std::string::npos);
    EXPECT_NE(Pending().find("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + std::string(kNewHash) + "\"/>"),
              std::string::npos)
        << Element(Pending(), "<SECURITY");
    EXPECT_NE(Pending().find(kInvalHash), std::string::npos) << "the other user kept";

    // The invalidation user's own form, and a file without that user.
    unlink(h.Pending().c_str());
    ExpectWritten(change("Inval9x", "Inval10y", "Inval10y", "CGA.Security.InvalidationPswd_Edit"), "invalidator");
    EXPECT_EQ(Pending().find(kInvalHash), std::string::npos);
    std::string noInval = Base(sample);
    const size_t u = noInval.find("<USER TYPE=\"INVALIDATION\"");
    noInval.erase(u, noInval.find("/>", u) + 2 - u);
    Use(noInval);
    ExpectRefused(change("Inval9x", "Inval10y", "Inval10y", "CGA.Security.InvalidationPswd_Edit"),
                  "Unable to change password in the config file", "no such user");
}

TEST_F(Screens, TheSecurityPageAndTheSharedMode)
{
    Use(Base(sample));
    const Fields page = {{"SCREEN_ID", "CGA.Security_Show"}, {"ACTION", "Show"}};
    const Answer plain = Show(h, page);
    ExpectWhole(plain, "page");
    EXPECT_NE(plain.body.find("<b id=\"trusted_allow\">LIST_OF_IPS</b>"), std::string::npos) << plain.body;
    EXPECT_NE(plain.body.find("<td id=\"total_limit\">9000 bytes</td>"), std::string::npos);
    EXPECT_NE(plain.body.find("<td id=\"postbody_limit\">8191 bytes</td>"), std::string::npos) << "the default";
    EXPECT_NE(plain.body.find("<td id=\"cert_accept\">NO</td>"), std::string::npos);
    EXPECT_NE(plain.body.find("<td id=\"server_tokens\">FULL</td>"), std::string::npos);
    EXPECT_EQ(plain.body.find("warning.gif"), std::string::npos);
    EXPECT_EQ(plain.body.find(kAdminHash), std::string::npos);
    const Fields form = {{"SCREEN_ID", "CGA.Security_Show"}, {"ACTION", "Change Administration Password..."}};
    const Answer notShared = h.Get(Form(form), {kOwnPage, "TAVRIN_ADMIN_HOST=N/A"});
    EXPECT_NE(notShared.body.find("var acgiSharedQuestion = \"\";"), std::string::npos) << notShared.body;
    EXPECT_NE(notShared.body.find("return !false ||"), std::string::npos);
    EXPECT_NE(notShared.body.find("you must restart Marlpost Manager using kravctl."), std::string::npos);

    const Answer shared = h.Get(Form(page), {kOwnPage, "TAVRIN_ADMIN_HOST=repo.test"});
    EXPECT_EQ(Count(shared.body, "warning.gif"), 3u) << shared.body;
    EXPECT_NE(shared.body.find("strongly discouraged.</font>"), std::string::npos);
    const Answer sharedForm = h.Get(Form({{"SCREEN_ID", "CGA.Security_Show"},
                                          {"ACTION", "Change Invalidation Password..."}}),
                                    {kOwnPage, "TAVRIN_ADMIN_HOST=repo.test"});
    EXPECT_NE(sharedForm.body.find("var acgiSharedQuestion = \"WARNING:\\nDo you really want to continue with this "
                                   "modification?\";"),
              std::string::npos)
        << sharedForm.body;
    EXPECT_NE(sharedForm.body.find("return !true ||"), std::string::npos);
    EXPECT_NE(sharedForm.body.find("use Dravel Middleware Control.</font>"), std::string::npos);

    // Without the optional elements.
    Use(sample.replace(sample.find("<SECURITY/>"), 11,
                       "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + std::string(kAdminHash) +
                           "\"/></SECURITY>"));
    const Answer bare = Show(h, page);
    EXPECT_NE(bare.body.find("<b id=\"trusted_allow\">ALL</b>"), std::string::npos) << bare.body;
    EXPECT_NE(bare.body.find("<td id=\"single_limit\"><i>No Size Limit</i>  </td>"), std::string::npos);
}

TEST_F(Screens, TrustedSubnetsAreRewrittenInOrder)
{
    Use(Base(sample));
    const Answer form = Show(h, {{"SCREEN_ID", "CGA.Security_Show"}, {"ACTION", "Change Trusted Subnets..."}});
    ExpectWhole(form, "form");
    EXPECT_NE(form.body.find("id=\"allow_list\" checked"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find(">10.0.0.1, 10.0.0.2, 10.0.0.0/8, 192.168.0.0/16, 127.0.0.1</textarea>"), std::string::npos);
    const auto submit = [&](const std::string &radio, const std::string &list) {
        return Post(h, {{"SCREEN_ID", "CGA.Security.TrustedSubnets_Edit"}, {"ACTION", "Submit"},
                        {"radiobutton", radio}, {"IP_LIST", list}});
    };
    ExpectRefused(submit("4", "10.0.0.1, 1.2.3.999"), "Invalid IP/mask 1.2.3.999 in list trusted subnets", "bad");
    ExpectRefused(submit("4", " , "), "Malformed list for trusted subnets:<br>,", "empty");
    ExpectRefused(submit("4", "<b>"), "Invalid IP/mask &lt;b&gt; in list trusted subnets", "escaped");
    ExpectRefused(submit("5", ""), "Please enter integer value between 1 and 4 for radio choice", "choice");
    ExpectWritten(submit("4", "10.9.9.9\t172.16.0.0/12,10.0.0.1"), "three over five");
    const std::string three = Element(Pending(), "<SECURESUBNET");
    EXPECT_EQ(Count(three, "<IP ADDR="), 3u) << three;
    EXPECT_LT(three.find("<IP ADDR=\"10.9.9.9\"/>"), three.find("<IP ADDR=\"172.16.0.0/12\"/>")) << three;
    EXPECT_LT(three.find("<IP ADDR=\"172.16.0.0/12\"/>"), three.find("<IP ADDR=\"10.0.0.1\"/>"));
    std::string many;
    for (int i = 1; i <= 101; ++i) many += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " ";
    unlink(h.Pending().c_str());
    ExpectWritten(submit("4", many), "101");
    EXPECT_EQ(Count(Pending(), "<IP ADDR="), 100u);
    EXPECT_EQ(Pending().find("10.1.0.101\""), std::string::npos);
    unlink(h.Pending().c_str());
    ExpectWritten(submit("1", ""), "all");
    EXPECT_NE(Pending().find("<SECURESUBNET ALLOW=\"ALL\"/>"), std::string::npos) << Element(Pending(), "<SECURESUBNET");
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA.Security_Show"}, {"ACTION", "Change Trusted Subnets..."}})
                  .body.find("id=\"allow_all\" checked"),
              std::string::npos);
}

TEST_F(Screens, HeaderLimitsAndTheHeaderSettings)
{
    Use(Base(sample));
    const auto limits = [&](const std::string &total, const std::string &single, const std::string &post) {
        return Post(h, {{"SCREEN_ID", "CGA_Security_Header_Limits"}, {"ACTION", "Submit"}, {"totallimit", total},
                        {"singlelimit", single}, {"postbodyrflimit", post}});
    };
    const std::string greater =
        "Maximum individual header size cannot be greater than maximum combined header size";
    const std::string range = "Please enter value between 4k and 64k for maximum postbody size for request filtering";
    struct Case {
        const char *total, *single, *post, *refusal;
    } cases[] = {
        {"8155", "", "", greater.c_str()},
        {"8156", "", "", nullptr},
        {"", "819001", "", greater.c_str()},
        {"9000", "0", "", "Please enter a positive value for maximum individual header size"},
        {"9000", "255", "", "Please enter value &gt;= 256 for maximum individual header size"},
        {"0", "256", "", "Please enter a positive value for maximum combined header size"},
        {"9000", "256", "4094", range.c_str()},
        {"9000", "256", "4095", nullptr},
        {"9000", "256", "65536", range.c_str()},
        {"9000", "256", "x", "Please enter non-negative integer value smaller than 2147483648 for maximum postbody "
                             "size for request filtering"},
        {"9000", "256", "65535", nullptr},
    };
    for (const Case &c : cases) {
        unlink(h.Pending().c_str());
        const std::string what = std::string(c.total) + "/" + c.single + "/" + c.post;
        if (c.refusal) ExpectRefused(limits(c.total, c.single, c.post), c.refusal, what);
        else ExpectWritten(limits(c.total, c.single, c.post), what);
    }
    EXPECT_TRUE(HasAttrs(Element(Pending(), "<HTTPREQUEST"),
                         {"MAXTOTALHEADERSIZE=\"9000\"", "MAXSINGLEHEADERSIZE=\"256\"",
                          "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY=\"65535\""}));
    unlink(h.Pending().c_str());
    const Answer edit = Show(h, {{"SCREEN_ID", "CGA_Security_Header_Limits"}, {"ACTION", "Edit"}});
    EXPECT_NE(edit.body.find("id=\"totallimit\" value=\"9000\""), std::string::npos) << edit.body;
    EXPECT_NE(edit.body.find("id=\"singlelimit\" value=\"4000\""), std::string::npos);
    // Empty fields: the defaults again.
    ExpectWritten(limits("", "", ""), "all empty");
    EXPECT_NE(Pending().find("<HTTPREQUEST/>"), std::string::npos) << Element(Pending(), "<HTTPREQUEST");

    // The front-end headers: HEADERFORWARD made directly before
    // HTTPREQUEST; the server tokens placed in their order.
    unlink(h.Pending().c_str());
    ExpectWritten(Post(h, {{"SCREEN_ID", "CGA_Security_Header_Accept"}, {"ACTION", "Submit"}, {"clientipfromclient", "YES"}}),
                  "accept");
    const std::string security = Element(Pending(), "<SECURITY");
    EXPECT_TRUE(HasAttrs(Element(security, "<HEADERFORWARD"), {"SSLCLIENTCERT_ACCEPT=\"NO\"", "CLIENTIP=\"YES\""}));
    EXPECT_LT(security.find("</SECURESUBNET>"), security.find("<HEADERFORWARD")) << security;
    EXPECT_LT(security.find("<HEADERFORWARD"), security.find("<HTTPREQUEST"));
    WriteFile(h.Live(), Pending());
    unlink(h.Pending().c_str());
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA_Security_Header_Accept"}, {"ACTION", "Edit"}})
                  .body.find("id=\"clientipfromclient\" value=\"YES\" checked"),
              std::string::npos);
    ExpectWritten(Post(h, {{"SCREEN_ID", "CGA_Security_Cluster"}, {"ACTION", "Submit"}, {"certtopeer", "YES"}}), "peer");
    EXPECT_TRUE(HasAttrs(Element(Pending(), "<HEADERFORWARD"),
                         {"SSLCLIENTCERT_ACCEPT=\"NO\"", "CLIENTIP=\"YES\"", "SSLCLIENTCERT_TO_PEER=\"YES\""}));
    unlink(h.Pending().c_str());
    const auto tokens = [&](const std::string &level) {
        return Post(h, {{"SCREEN_ID", "CGA_Security_ServerTokens"}, {"ACTION", "Submit"}, {"servertokens", level}});
    };
    ExpectRefused(tokens("SOME"),
                  "The value of the setting LEVEL of SERVERTOKENS is not one of the values the configuration allows; "
                  "nothing was changed.",
                  "outside the three");
    ExpectWritten(tokens("PROD"), "prod");
    const std::string tokensAt = Element(Pending(), "<SECURITY");
    EXPECT_LT(tokensAt.find("<HTTPREQUEST"), tokensAt.find("<SERVERTOKENS LEVEL=\"PROD\"/>")) << tokensAt;
    EXPECT_NE(tokensAt.find("<SERVERTOKENS LEVEL=\"PROD\"/>"), std::string::npos);
    WriteFile(h.Live(), Pending());
    EXPECT_NE(Show(h, {{"SCREEN_ID", "CGA_Security_ServerTokens"}, {"ACTION", "Edit"}})
                  .body.find("<option value=\"PROD\" selected>"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Running administration servers on loopback

namespace {
std::string Curl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "110"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, 120000).out;
}
int Status(const std::string &answer) { return answer.size() > 12 ? atoi(answer.c_str() + 9) : 0; }

// A marlposta in a product home of its own: the sample's cache named
// name, on free ports, with the administrator password hash given.
struct AdminServer {
    TempDir home, tmp;
    std::string name, hash, security;
    int port = 0, pid = -1;
    AdminServer(const std::string &n, const std::string &h) : name(n), hash(h)
    {
        for (const char *d : {"/marlpost", "/marlpost/mesg"}) mkdir((home.path + d).c_str(), 0755);
        WriteFile(Dir() + "/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
        security = "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + hash + "\"/></SECURITY>";
    }
    std::string Dir() const { return home.path + "/marlpost"; }
    std::string Cfg() const { return Dir() + "/marlpost.xml"; }
    std::string Pending() const { return Dir() + "/.marlpost_tmp.xml"; }
    std::string Url(const std::string &query = "") const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/marlpostadmin" + (query.empty() ? "" : "?" + query);
    }
    std::string Text()
    {
        std::string t = WithFreePorts(SampleConfigFor(home.path));
        t.replace(t.find("<SECURITY/>"), 11, security);
        t.replace(t.find("NAME=\"sample\""), 13, "NAME=\"" + name + "\"");
        return t;
    }
    // Starts on the file as it stands (fresh: a new file on new free
    // ports); a port another process took meanwhile gives new ones.
    bool Start(bool fresh = true)
    {
        for (int attempt = 0;; ++attempt) {
            if (fresh || attempt > 0) WriteFile(Cfg(), Text());
            const std::string text = ReadFile(Cfg());
            port = atoi(text.c_str() + text.rfind("PORT=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 6);
            ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", Cfg()},
                                      {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path});
            const size_t k = r.out.find("running as process ");
            if (r.status == 0 && k != std::string::npos) {
                pid = atoi(r.out.c_str() + k + 19);
                return true;
            }
            const std::string log = ReadFile(Dir() + "/logs/event_log");
            if (attempt >= 2 || log.find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << r.out << r.err << log;
                return false;
            }
            unlink((Dir() + "/logs/event_log").c_str());
        }
    }
    void Stop()
    {
        if (pid > 0) StopProcess(pid, 30000);
        pid = -1;
    }
    ~AdminServer() { Stop(); }
};
}  // namespace

TEST(MarlpostaClusterMembers, AMemberIsAddedFromItsOwnAdministrationServer)
{
    AdminServer peer("peer", kAdminHash), stranger("stranger", "cc92e769fa2eb43a78698c74af4fda3d0571d5ca");
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(stranger.Start());
    CgiHome h;
    WriteFile(h.Live(), Base(ReadFile(h.Live())));
    const auto add = [&](int port, const std::string &name) {
        const std::string body = Form({{"SCREEN_ID", "CGA.Cluster.MemberList_Add"}, {"ACTION", "Submit"},
                                       {"hostname", "127.0.0.1"}, {"adminport", std::to_string(port)},
                                       {"SSL_TYPE", "NONE"}, {"cachename", name}, {"capacity", "2"}});
        return h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                      "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage, kAuthorization},
                     body);
    };
    // The peer's own element, named and weighted as typed, as the last
    // member.
    const Answer added = add(peer.port, "added");
    ExpectWhole(added, "add");
    ASSERT_TRUE(FileExists(h.Pending())) << added.body;
    const std::string pending = ReadFile(h.Pending());
    const std::string element = Element(pending, "<CACHE NAME=\"added\"");
    EXPECT_NE(element.find("TAVRINHOME=\"" + peer.home.path + "\""), std::string::npos) << element;
    EXPECT_NE(element.find("CAPACITY=\"2\""), std::string::npos);
    EXPECT_NE(element.find("PORT=\"" + std::to_string(peer.port) + "\" PORTTYPE=\"ADMINISTRATION\""),
              std::string::npos);
    EXPECT_LT(pending.find("<CACHE NAME=\"sample\""), pending.find("<CACHE NAME=\"added\""));
    EXPECT_EQ(Count(pending, "<CACHE "), 2u);

    // Refusals leave the pending file as it was.
    const auto refused = [&](const Answer &a, const std::string &message, const std::string &what) {
        ExpectWhole(a, what);
        EXPECT_EQ(a.Message(), message) << what << "\n" << a.body;
        EXPECT_EQ(ReadFile(h.Pending()), pending) << what;
    };
    WriteFile(h.Live(), pending);
    refused(add(peer.port, "again"), "Cache's Hostname/Tavrin Home combination must be unique within the cluster",
            "the same member again");
    refused(add(peer.port, "sample"), "Cache Name must be unique with the cluster", "a name in use");
    // A peer with another administrator password refuses the credentials.
    refused(add(stranger.port, "other"),
            "Unable to contact remote Marlpost administration server on host 127.0.0.1, port " +
                std::to_string(stranger.port) +
                ".<br><p>Authorization error:  administrator password of remote cache doesn't match that of connected "
                "cache",
            "wrong password");
    stranger.Stop();
    refused(add(stranger.port, "other"),
            "Unable to contact remote Marlpost administration server on host 127.0.0.1, port " +
                std::to_string(stranger.port) + ".",
            "nobody there");
}

// Adding a member sends the administrator's credentials to the host typed:
// without SSL only when it is this host's loopback address.  A listener
// on another address, ready to answer as a member would, gets a
// connection and not one byte; the screen says how to add the member.
TEST(MarlpostaClusterMembers, TheCredentialsGoInClearOnlyToThisHost)
{
    CgiHome h;
    WriteFile(h.Live(), Base(ReadFile(h.Live())));
    ScriptedOrigin elsewhere;
    ASSERT_TRUE(elsewhere.Start("127.0.0.2"));
    const std::string theirs = ReadFile(h.Live());
    elsewhere.SetHandler([&](const OriginRequest &) { return OriginResponse{.body = "Success: cacheID=1:" + theirs}; });
    const std::string body = Form({{"SCREEN_ID", "CGA.Cluster.MemberList_Add"}, {"ACTION", "Submit"},
                                   {"hostname", "127.0.0.2"}, {"adminport", std::to_string(elsewhere.Port())},
                                   {"SSL_TYPE", "NONE"}, {"cachename", "elsewhere"}, {"capacity", "1"}});
    const Answer a = h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                            "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage, kAuthorization},
                           body);
    ExpectWhole(a, "add over plain HTTP");
    EXPECT_EQ(a.Message(), "The administrator's password goes to another host only over SSL, and it was not sent: to "
                           "add the member at host 127.0.0.2, port " +
                               std::to_string(elsewhere.Port()) +
                               ", choose the protocol SSL (its administration port must listen with SSL).")
        << a.body;
    EXPECT_FALSE(FileExists(h.Pending()));
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
    for (const OriginConnection &c : elsewhere.Connections()) EXPECT_EQ(c.received, "");
}

// The main pages and a password change over the administration port with
// curl; after Apply and a restart the new password is the one accepted.
TEST(MarlpostaClusterMembers, ThePasswordChangeTakesEffectAfterApplyAndRestart)
{
    AdminServer a("sample", kAdminHash);
    a.security = kSecurity;
    ASSERT_TRUE(a.Start());
    const std::string text = ReadFile(a.Cfg());
    const size_t norm = text.find("PORTTYPE=\"NORM\"");
    const std::string normPort = std::to_string(atoi(text.c_str() + text.rfind("PORT=\"", norm) + 6));
    const std::vector<std::string> auth = {"-u", "administrator:op-pass-7", "-H", kAdminRequestHeader};
    const auto post = [&](const std::vector<std::string> &login, const Fields &f) {
        std::vector<std::string> args = login;
        args.insert(args.end(), {"--data-binary", Form(f), a.Url()});
        return Curl(args);
    };
    const auto change = [&](const std::string &old, const std::string &fresh) {
        return post(auth, {{"SCREEN_ID", "CGA.Security.AdminPswd_Edit"}, {"ACTION", "Submit"}, {"OLD_PASSWORD", old},
                           {"NEW_PASSWORD", fresh}, {"CONFIRM_NEW_PASSWORD", fresh}});
    };
    const std::string rule = change("op-pass-7", "abc1");
    EXPECT_NE(rule.find("Enter a valid password for new password. See Help for a description of valid passwords."),
              std::string::npos)
        << rule;
    EXPECT_NE(change("wrong", "Newpass42").find("Incorrect old password"), std::string::npos);
    EXPECT_FALSE(FileExists(a.Pending()));
    const std::string ok = change("op-pass-7", "Newpass42");
    EXPECT_EQ(Status(ok), 200) << ok;
    EXPECT_EQ(ok.find("Newpass42"), std::string::npos);
    EXPECT_NE(ReadFile(a.Pending()).find("PASSWORDHASH=\"" + std::string(kNewHash) + "\""), std::string::npos);

    std::vector<std::string> get = auth;
    get.push_back(a.Url("SCREEN_ID=CGA_Ports_Listen&ACTION=Show"));
    const std::string ports = Curl(get);
    EXPECT_NE(ports.find("<td headers=\"portnumber\">" + normPort + "</td><td headers=\"protocol\">http</td>"),
              std::string::npos)
        << ports;
    get.back() = a.Url("SCREEN_ID=CGA.ResourceLimits_Show&ACTION=Show");
    const std::string limits = Curl(get);
    EXPECT_NE(limits.find("id=\"limits_name_1\">sample</label></td><td headers=\"rlsize\">256</td><td headers=\"rlconn\">1024</td>"), std::string::npos) << limits;
    EXPECT_NE(limits.find("align=\"left\">No maximum set</td>"), std::string::npos);

    const std::string applied = post(auth, {{"SCREEN_ID", "CGA.ConfigTree"}, {"ACTION", "Apply Changes"}});
    EXPECT_EQ(Status(applied), 200) << applied;
    ASSERT_NE(ReadFile(a.Cfg()).find(kNewHash), std::string::npos) << applied;
    // Until the restart the running server keeps the password it read.
    get.back() = a.Url("SCREEN_ID=CGA.Security_Show&ACTION=Show");
    EXPECT_EQ(Status(Curl(get)), 200);
    a.Stop();
    ASSERT_TRUE(a.Start(false));
    EXPECT_EQ(Status(Curl(get)), 401);
    get[1] = "administrator:Newpass42";
    const std::string page = Curl(get);
    EXPECT_EQ(Status(page), 200) << page;
    EXPECT_NE(page.find("<b id=\"trusted_allow\">LIST_OF_IPS</b>"), std::string::npos);
}
