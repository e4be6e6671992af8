// The configuration edit cycle as the server's CGI child runs it: edits
// of the diagnostics screens write the pending file, refused edits leave
// it as it was, apply makes it live (asking the cache server to reread a
// dynamic change) and cancel removes it.  The cache server is a scripted
// listener on loopback that records what the interface sends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include "admin_port.h"
#include "cgi_home.h"
#include "proc.h"
#include "scenario_origin.h"
#include "scenario_server.h"

namespace {
// The refusal of a YES/NO setting given another word.
std::string NotYesNo(const std::string &setting)
{
    return "The value of the setting " + setting +
           " does not match the pattern [Yy][Ee][Ss]|[Nn][Oo] that the configuration requires; nothing was changed.";
}
const char kAuthorization[] = "HTTP_AUTHORIZATION=Basic YWRtaW46cHc=";
// Marks a change as sent from the server's own pages.
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";

// The sample with a DEBUGINFO element and two more caches of other homes.
std::string ThreeCaches(const std::string &text)
{
    std::string t = text;
    t.replace(t.find("<SECURITY/>"), 11, "<SECURITY><DEBUGINFO SWITCHSTRING=\"~dbg\"/></SECURITY>");
    return WithMoreCaches(t, 2, 3);
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names in the directory that hold the text.
std::vector<std::string> Named(const std::string &dir, const std::string &part)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

Answer Change(CgiHome &h, const std::string &query, std::vector<std::string> vars = {})
{
    vars.push_back(kOwnPage);
    return h.Get(query, vars);
}
}  // namespace

TEST(MarlpostaCfgEdit, DiagnosticsEditsWriteThePendingFile)
{
    CgiHome h;
    std::string fixture = ThreeCaches(ReadFile(h.Live()));
    fixture.insert(fixture.find("<QUENVAR"), "<!-- outside the document element -->\n<?marlpost ignored?>\n");
    WriteFile(h.Live(), fixture);
    const std::string live = ReadFile(h.Live());

    const Answer show = h.Get("SCREEN_ID=CGA_Diagnostic&ACTION=Show");
    ExpectWhole(show, "show");
    for (const char *row : {"value=\"1\" id=\"cache_1\"", "value=\"2\" id=\"cache_2\"", "value=\"3\" id=\"cache_3\""})
        EXPECT_NE(show.body.find(row), std::string::npos) << row;
    EXPECT_EQ(show.body.find("id=\"cache_4\""), std::string::npos);
    EXPECT_NE(show.body.find("<td>cache3</td><td class=\"state\">Disabled</td>"), std::string::npos) << show.body;
    EXPECT_NE(show.body.find("<td id=\"switchstr\">~dbg</td>"), std::string::npos);

    const Answer on = Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=2&enable=YES");
    ExpectWhole(on, "enable");
    EXPECT_EQ(on.Message(), "");
    EXPECT_NE(on.body.find("window.close()"), std::string::npos) << on.body;
    const std::string first = ReadFile(h.Pending());
    // The declaration as the file writes it.
    EXPECT_EQ(first.substr(0, first.find('\n')), live.substr(0, live.find('\n')));
    EXPECT_EQ(first.find("<!DOCTYPE"), std::string::npos);
    // A comment outside the document element stays in its place.
    EXPECT_NE(first.find("outside the document element"), std::string::npos) << first;
    EXPECT_LT(first.find("outside the document element"), first.find("<QUENVAR"));
    EXPECT_EQ(Mode(h.Pending()), 0600u);
    EXPECT_NE(first.find("<CACHE NAME=\"cache2\""), std::string::npos);
    EXPECT_EQ(CountOccurrences(first, "MQDEBUGON=\"YES\""), 1u) << first;
    // The edit's one value is all that changed: every other byte, the
    // layout of the file and the comments included, stays.
    const auto [was, now] = Difference(live, first);
    EXPECT_TRUE(was == "" && now == " MQDEBUGON=\"YES\"") << was << "\n->\n" << now;
    EXPECT_EQ(ReadFile(h.Live()), live) << "the live file is never edited";
    EXPECT_NE(h.Get("SCREEN_ID=CGA.TopFrame&ACTION=Show").body.find("Press \"Apply Changes\""), std::string::npos);
    EXPECT_NE(h.Get("SCREEN_ID=CGA_Diagnostic&ACTION=Show").body.find("<td>cache2</td><td class=\"state\">Enabled"),
              std::string::npos)
        << "the screens show the pending edits";

    // A second edit builds on the first.
    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Header_Enable&enable=YES"), "header");
    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=General_Submit&switchstr=%2Bflag&eventlog=YES"), "general");
    const std::string both = ReadFile(h.Pending());
    for (const char *kept : {"MQDEBUGON=\"YES\"", "HEADER=\"YES\"", "SWITCHSTRING=\"+flag\"", "EVENTLOG=\"YES\""})
        EXPECT_NE(both.find(kept), std::string::npos) << kept << "\n" << both;
    const Answer form = h.Get("SCREEN_ID=CGA_Diagnostic&ACTION=General_Edit");
    EXPECT_NE(form.body.find("name=\"switchstr\" value=\"+flag\""), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("value=\"YES\" CHECKED"), std::string::npos);

    // Refused edits leave the pending file byte for byte.
    const struct {
        const char *query;
        std::string message;
    } refused[] = {
        {"ACTION=Cache_Enable&cache_id=4&enable=YES", "Cannot locate selected cache in config file"},
        {"ACTION=Cache_Enable&enable=YES", "No row is selected for editing"},
        {"ACTION=Cache_Enable&cache_id=1", "No enable diagnostics in page body in the query string"},
        {"ACTION=Cache_Enable&cache_id=1&enable=MAYBE", NotYesNo("MQDEBUGON of CACHE")},
        {"ACTION=Header_Enable&enable=MAYBE", NotYesNo("HEADER of DEBUGINFO")},
        {"ACTION=General_Submit&switchstr=a%2Fb&eventlog=YES",
         "The URL Flag is invalid. Please enter a string that does not contain any of the following characters: "
         "space, tab, &lt;,&gt;,`,%,^,\\,/,&quot;,?,#,[,],{,}"},
        {"ACTION=General_Submit&switchstr=a+b&eventlog=YES", ""},
        {"ACTION=General_Submit&switchstr=ok&eventlog=PERHAPS", NotYesNo("EVENTLOG of DEBUGINFO")},
        {"ACTION=General_Submit&eventlog=YES", "No url flag in the query string"},
    };
    for (const auto &r : refused) {
        const Answer a = Change(h, std::string("SCREEN_ID=CGA_Diagnostic&") + r.query);
        ExpectWhole(a, r.query);
        if (!r.message.empty()) {
            EXPECT_EQ(a.Message(), r.message) << r.query;
        } else {
            EXPECT_NE(a.Message(), "") << r.query;
        }
        EXPECT_TRUE(ReadFile(h.Pending()) == both) << r.query;
    }
    EXPECT_TRUE(Named(h.dir, ".tmp").empty()) << "no intermediate file is left behind";

    const Answer dump = Change(h, "SCREEN_ID=CGA_TraceDump&ACTION=Submit");
    ExpectWhole(dump, "trace dump");
    EXPECT_EQ(dump.Message(), "Trace Dump was not successfully written out.");
}

TEST(MarlpostaCfgEdit, UnwritableOrMissingPieces)
{
    CgiHome h;
    // Without the element the screens show its defaults, and a change
    // writes the element under SECURITY.
    const Answer show = h.Get("SCREEN_ID=CGA_Diagnostic&ACTION=Show");
    EXPECT_EQ(show.Message(), "");
    EXPECT_NE(show.body.find("<span id=\"header\">Disabled</span>"), std::string::npos) << show.body;
    EXPECT_EQ(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Header_Enable&enable=YES").Message(), "");
    EXPECT_NE(ReadFile(h.Pending()).find("<DEBUGINFO HEADER=\"YES\"/>"), std::string::npos) << ReadFile(h.Pending());
    unlink(h.Pending().c_str());
    // The pending file cannot be replaced (a directory stands in its
    // place, which even the superuser cannot rename a file over).
    mkdir(h.Pending().c_str(), 0755);
    const Answer a = Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=YES");
    ExpectWhole(a, "unwritable");
    EXPECT_EQ(a.Message(), "Cannot open configuration output file");
    EXPECT_TRUE(Named(h.dir, ".tmp.").empty());
}

TEST(MarlpostaCfgEdit, ApplyAndCancel)
{
    CgiHome h;
    const std::string live = ReadFile(h.Live());
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";
    const std::string cancel = "SCREEN_ID=CGA.ConfigTree&ACTION=Cancel+Changes";
    EXPECT_EQ(Change(h, apply).Message(), "There is no temporary change to apply to Tavrin Marlpost.");
    EXPECT_EQ(Change(h, cancel).Message(), "There are no temporary changes to cancel.");

    // Cancel: the pending file goes, the live file stays byte for byte.
    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=YES"), "edit");
    ASSERT_TRUE(FileExists(h.Pending()));
    const Answer c = Change(h, cancel);
    ExpectWhole(c, "cancel");
    EXPECT_EQ(c.Message(), "");
    EXPECT_FALSE(FileExists(h.Pending()));
    EXPECT_EQ(ReadFile(h.Live()), live);
    EXPECT_EQ(Change(h, cancel).Message(), "There are no temporary changes to cancel.");

    // A change that needs a restart is moved into place at once; the old
    // live file is kept beside it.
    std::string added = live;
    added.insert(added.find("</GENERAL>"), "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\"/>");
    WriteFile(h.Pending(), added);
    const Answer a = Change(h, apply);
    ExpectWhole(a, "apply");
    EXPECT_EQ(a.Message(), "The configuration changes were applied.");
    EXPECT_EQ(ReadFile(h.Live()), added);
    EXPECT_EQ(ReadFile(h.dir + "/marlpost.xml.bak"), live);
    EXPECT_FALSE(FileExists(h.Pending()));
    EXPECT_EQ(Mode(h.Live()), 0600u);
    EXPECT_EQ(Mode(h.dir + "/marlpost.xml.bak"), 0600u);
}

namespace {
// Every regular file under the folder, with its mode.
void FilesUnder(const std::string &dir, std::vector<std::pair<std::string, mode_t>> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) FilesUnder(path, out);
        else if (S_ISREG(st.st_mode)) out->push_back({path, st.st_mode & 07777});
    }
    closedir(d);
}
// The files under the home that hold the text and group or others may
// read, and the comparison copies left behind.
std::string Exposed(const std::string &home, const std::string &secret)
{
    std::vector<std::pair<std::string, mode_t>> files;
    FilesUnder(home, &files);
    std::string found;
    for (const auto &[path, mode] : files) {
        if (path.find(".tmp2") != std::string::npos || path.find(".received.") != std::string::npos)
            found += "left behind: " + path + "\n";
        if ((mode & 077) && ReadFile(path).find(secret) != std::string::npos)
            found += "readable by others: " + path + "\n";
    }
    return found;
}
}  // namespace

// Apply and the receiving side of propagation compare the two documents
// through canonical copies of their own: each is made with the owner's
// bits only and is gone when the request answers, and the copy an older
// version left readable by everyone goes too.  No file under the home
// then holds the password hash for group or others to read.
TEST(MarlpostaCfgEdit, ComparisonCopiesAreTheOwnersAndGo)
{
    CgiHome h;
    const char kHash[] = "d5fe40111180141162a266917bd947890daffcb6";
    std::string live = ReadFile(h.Live());
    live.replace(live.find("<SECURITY/>"), 11,
                 std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kHash + "\"/></SECURITY>");
    WriteFile(h.Live(), live);
    chmod(h.Live().c_str(), 0600);
    WriteFile(h.dir + "/marlpost.xml.tmp2", live);
    chmod((h.dir + "/marlpost.xml.tmp2").c_str(), 0644);
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";

    // A change that needs a restart, then one classified as dynamic (the
    // layout alone differs), whose reread finds no cache server.
    std::string added = live;
    added.insert(added.find("</GENERAL>"), "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\"/>");
    WriteFile(h.Pending(), added);
    ExpectWhole(Change(h, apply), "apply of a restart change");
    EXPECT_EQ(ReadFile(h.Live()), added);
    EXPECT_EQ(Exposed(h.home.path, kHash), "");
    std::string relaid = added;
    relaid.insert(relaid.find("<SECURITY>"), "\n\n");
    WriteFile(h.Pending(), relaid);
    const Answer dynamic = Change(h, apply, {kAuthorization});
    ExpectWhole(dynamic, "apply of a dynamic change");
    EXPECT_EQ(ReadFile(h.Live()), relaid);
    EXPECT_EQ(Exposed(h.home.path, kHash), "");

    // Received from another member: a restart change and a dynamic one.
    for (const std::string &text : {live, live + "\n"}) {
        const Answer r = h.Get("SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=" + text,
                               {kAuthorization, kOwnPage});
        ExpectWhole(r, "received");
        EXPECT_EQ(r.body.rfind("Success: ", 0), 0u) << r.body;
        EXPECT_EQ(Exposed(h.home.path, kHash), "");
    }
    EXPECT_EQ(ReadFile(h.Live()), live + "\n");
}

// Edits run at once, each in its own process, are all kept: each reads,
// changes and writes the pending file in its turn.
TEST(MarlpostaCfgEdit, EditsAtOnceAreAllKept)
{
    CgiHome h;
    const std::string text = WithMoreCaches(ThreeCaches(ReadFile(h.Live())), 4, 24);
    WriteFile(h.Live(), text);
    std::vector<std::thread> edits;
    std::vector<std::string> messages(25);
    for (int i = 1; i <= 25; ++i)
        edits.emplace_back([&, i] {
            const std::string q = i <= 24 ? "ACTION=Cache_Enable&enable=YES&cache_id=" + std::to_string(i)
                                          : std::string("ACTION=Header_Enable&enable=YES");
            messages[i - 1] = Change(h, "SCREEN_ID=CGA_Diagnostic&" + q).Message();
        });
    for (auto &t : edits) t.join();
    for (int i = 0; i < 25; ++i) EXPECT_EQ(messages[i], "") << i + 1;
    const std::string pending = ReadFile(h.Pending());
    EXPECT_EQ(CountOccurrences(pending, "MQDEBUGON=\"YES\""), 24u);
    EXPECT_NE(pending.find("HEADER=\"YES\""), std::string::npos);
    EXPECT_TRUE(Named(h.dir, ".tmp.").empty());
}

// A dynamic change is reread by the cache server: the interface asks its
// statistics port with the administrator's own credentials and shows the
// text of the answer.
TEST(MarlpostaCfgEdit, DynamicApplyAsksTheCacheServerToReread)
{
    CgiHome h;
    ScriptedOrigin stats;
    ASSERT_TRUE(stats.Start());
    std::string text = ReadFile(h.Live());
    const std::string from = "PORT=\"8081\"";
    text.replace(text.find(from), from.size(), "PORT=\"" + std::to_string(stats.Port()) + "\"");
    WriteFile(h.Live(), text);
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";
    const char kNoAnswer[] =
        "Failure connecting to cache server:&nbsp;&nbsp;127.0.0.1\n<br>\nPlease check that the cache server is up "
        "and running.";
    const struct {
        const char *reply;
        const char *shown;
    } rows[] = {
        {"<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>",
         "Dynamic changes applied. Restart not needed.</HTML>"},
        {"<HTML><BODY><HR>Fail Failed to read the config file.Dynamic Changes Not Applied.</HTML>",
         "Failed to read the config file.Dynamic Changes Not Applied.</HTML>"},
        // A page that is no re-read answer (a gateway's, say) and an
        // answer cut short are no success, however long they are.
        {"<html><body><h1>502 Bad Gateway</h1><p>The cache server did not answer.</p></body></html>", kNoAnswer},
        {"<HTML><BODY><HR>Dynamic changes applied. Restart not needed.", kNoAnswer},
    };
    size_t n = 0;
    for (const auto &r : rows) {
        OriginResponse ans;
        ans.raw = std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n") + r.reply;
        ans.close = true;
        stats.Push(ans);
        ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=" +
                                  std::string(n % 2 ? "NO" : "YES")),
                    "edit");
        const Answer a = Change(h, apply, {kAuthorization});
        ExpectWhole(a, r.reply);
        EXPECT_EQ(a.Message(), r.shown);
        ASSERT_TRUE(stats.WaitRequests(++n));
        EXPECT_EQ(stats.Requests().back().raw, "GET /config_reread HTTP/1.0\r\nAuthorization:Basic YWRtaW46cHc=\r\nTavrin-Marlpost-Admin: 1\r\n\r\n");
        EXPECT_FALSE(FileExists(h.Pending()));
    }
    // Without the administrator's credentials nothing is sent.
    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=YES"), "edit");
    const Answer a = Change(h, apply);
    EXPECT_NE(a.body.find("No authorization header"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("Failure connecting to cache server:&nbsp;&nbsp;127.0.0.1"), std::string::npos);
    EXPECT_EQ(stats.ConnectionCount(), n);
    EXPECT_NE(ReadFile(h.Live()).find("MQDEBUGON=\"YES\""), std::string::npos) << "the change stays applied";
}

// The real cache server rereads what apply made live: the interface's
// live file is the one the cache server was started with.
TEST(MarlpostaCfgEdit, TheRunningCacheServerRereadsADynamicChange)
{
    MarlpostConfig cfg;
    // The administrator's password "op-pass-7", as its SHA-1 is kept.
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>"
                      "<DEBUGINFO SWITCHSTRING=\"~dbg\"/>";
    const std::string credentials = "HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    CgiHome h(s.Home());
    WriteFile(h.Live(), ReadFile(s.ConfigPath()));
    ASSERT_EQ(unlink(s.ConfigPath().c_str()), 0);
    ASSERT_EQ(symlink(h.Live().c_str(), s.ConfigPath().c_str()), 0);
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";

    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=YES"), "edit");
    const Answer a = Change(h, apply, {credentials});
    ExpectWhole(a, "apply");
    EXPECT_EQ(a.Message(), "Dynamic changes applied. Restart not needed.</HTML>") << a.body << s.EventLog();
    EXPECT_NE(ReadFile(s.ConfigPath()).find("MQDEBUGON=\"YES\""), std::string::npos);

    // A re-read that fails in the cache server (the file it reads is not
    // well-formed) is shown as its failure, and the server runs on.
    const std::string broken = s.Home() + "/broken.xml";
    const std::string whole = ReadFile(h.Live());
    WriteFile(broken, whole.substr(0, whole.size() / 2));
    ASSERT_EQ(unlink(s.ConfigPath().c_str()), 0);
    ASSERT_EQ(symlink(broken.c_str(), s.ConfigPath().c_str()), 0);
    ExpectWhole(Change(h, "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=NO"), "edit");
    const Answer f = Change(h, apply, {credentials});
    ExpectWhole(f, "failed reread");
    EXPECT_EQ(f.Message(), "Failed to read the config file.Dynamic Changes Not Applied.</HTML>") << f.body;
    EXPECT_TRUE(s.Running());
    ASSERT_EQ(unlink(s.ConfigPath().c_str()), 0);
    ASSERT_EQ(symlink(h.Live().c_str(), s.ConfigPath().c_str()), 0);

    // An origin server more is no change the running server takes: no
    // reread is asked for.
    std::string added = ReadFile(h.Live());
    added.insert(added.find("</GENERAL>"), "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\"/>");
    WriteFile(h.Pending(), added);
    const Answer b = Change(h, apply, {credentials});
    ExpectWhole(b, "restart");
    EXPECT_EQ(b.Message(), "The configuration changes were applied.");
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.Stop(), 0);
}

namespace {
// The fields of the operations status line of this node: the first is its
// uptime (or DOWN), the third whether a restart is needed ("admin" for the
// administration server, "?" while the cache server's state is unknown).
std::vector<std::string> StatusFields(const std::string &body)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= body.size()) {
        const size_t end = body.find('\n', at);
        out.push_back(body.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}
}  // namespace

// The administration server answers whether it must be restarted for the
// live configuration to take effect: what it started with (administrator,
// trusted subnets, its own listener, event log directory, identity)
// against the file as it is now.  Changes the running server reads
// without a restart, or other listeners, need none.
TEST(MarlpostaCfgEdit, AdministrationServerRestartOverItsPort)
{
    AdminPortServer server;
    server.securityXml = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/><IP ADDR=\"10.1.0.0/16\"/>"
                         "</SECURESUBNET><DEBUGINFO SWITCHSTRING=\"~dbg\"/>";
    ASSERT_TRUE(server.Start()) << server.startError;
    const std::string started = ReadFile(server.Config());
    const std::string show = server.Url() + "?SCREEN_ID=CGA.Operations&ACTION=Show";
    const size_t lp = started.rfind("PORT=\"", started.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
    const std::string adminPort = "PORT=\"" + started.substr(lp, started.find('"', lp) - lp) + "\" PORTTYPE=\"ADMINISTRATION\"";
    const size_t sp = started.rfind("PORT=\"", started.find("PORTTYPE=\"STATISTICS\"")) + 6;
    const std::string statsPort = "PORT=\"" + started.substr(sp, started.find('"', sp) - sp) + "\" PORTTYPE=\"STATISTICS\"";
    const struct {
        const char *what;
        std::string from, to;
        const char *state;
    } rows[] = {
        {"as started", "", "", "?"},
        {"another administrator password", "PASSWORDHASH=\"d5fe", "PASSWORDHASH=\"e5fe", "admin"},
        {"another trusted subnet", "10.1.0.0/16", "10.2.0.0/16", "admin"},
        {"a subnet row more", "<IP ADDR=\"127.0.0.1\"/>", "<IP ADDR=\"127.0.0.1\"/><IP ADDR=\"10.9.9.9\"/>", "admin"},
        {"every client trusted", "ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/><IP ADDR=\"10.1.0.0/16\"/>", "ALLOW=\"ALL\">",
         "admin"},
        {"another administration port", adminPort, "PORT=\"1\" PORTTYPE=\"ADMINISTRATION\"", "admin"},
        {"the listener's address in its IPv4-mapped form",
         "IPADDR=\"127.0.0.1\" " + adminPort, "IPADDR=\"::ffff:127.0.0.1\" " + adminPort, "?"},
        {"another event log directory", "EVENTLOGDIR LOGDIR=\"logs\"", "EVENTLOGDIR LOGDIR=\"logs2\"", "admin"},
        {"another process user", "<IDENTITY/>", "<IDENTITY USERID=\"nobody\"/>", "admin"},
        {"the cache server's own port", statsPort, "PORT=\"1\" PORTTYPE=\"STATISTICS\"", "?"},
        {"a dynamic setting", "<CACHE ", "<CACHE MQDEBUGON=\"YES\" ", "?"},
    };
    for (const auto &r : rows) {
        WriteFile(server.Config(), r.from.empty() ? started : Replaced(started, r.from, r.to));
        const std::vector<std::string> f = StatusFields(server.Curl({show}));
        ASSERT_GE(f.size(), 3u) << r.what;
        EXPECT_EQ(f[0], "DOWN") << r.what;
        EXPECT_EQ(f[2], r.state) << r.what;
    }
}

// A listener address of this cache that no longer resolves: the status
// page answers with the reason (the event log names the address) instead
// of ending without an answer, and answers as before once it resolves.
TEST(MarlpostaCfgEdit, StatusPageAnswersWhenAListenerAddressDoesNotResolve)
{
    AdminPortServer server;
    server.securityXml = "<SECURESUBNET ALLOW=\"ALL\"/>";
    ASSERT_TRUE(server.Start()) << server.startError;
    const std::string started = ReadFile(server.Config());
    const size_t sp = started.rfind("PORT=\"", started.find("PORTTYPE=\"STATISTICS\"")) + 6;
    const std::string statsPort = "PORT=\"" + started.substr(sp, started.find('"', sp) - sp) + "\" PORTTYPE=\"STATISTICS\"";
    const std::vector<std::string> show = {"-w", "\n%{http_code}", server.Url() + "?SCREEN_ID=CGA.Operations&ACTION=Show"};
    WriteFile(server.Config(),
              Replaced(started, "IPADDR=\"127.0.0.1\" " + statsPort, "IPADDR=\"no-such-host.invalid\" " + statsPort));
    const std::string refused = server.Curl(show);
    EXPECT_EQ(refused.substr(refused.rfind('\n') + 1), "200") << refused;
    EXPECT_NE(refused.find("A listener address of this cache is neither a numeric address, ANY, nor a host name that "
                           "resolves: see the event log."),
              std::string::npos)
        << refused;
    const std::string log = ReadFile(server.dir + "/logs/admin_event_log");
    EXPECT_NE(log.find("13007"), std::string::npos) << log;
    EXPECT_NE(log.find("no-such-host.invalid"), std::string::npos) << log;
    WriteFile(server.Config(), started);
    const std::string answered = server.Curl(show);
    const std::vector<std::string> f = StatusFields(answered.substr(0, answered.rfind('\n')));
    ASSERT_GE(f.size(), 3u) << answered;
    EXPECT_EQ(f[0], "DOWN");
    EXPECT_EQ(f[2], "?");
}

// The edit cycle over the administration port: an edit writes the pending
// file and the banner asks for Apply, a refused edit leaves it as it was,
// Apply makes it live with the old file kept and the status word telling
// the next pages what happened, Cancel drops a pending file, and both say
// so when there is none.
TEST(MarlpostaCfgEdit, EditApplyAndCancelOverTheAdministrationPort)
{
    AdminPortServer server;
    server.securityXml = "<DEBUGINFO SWITCHSTRING=\"~dbg\"/>";
    ASSERT_TRUE(server.Start()) << server.startError;
    const std::string live = ReadFile(server.Config());
    const std::string pending = server.dir + "/.marlpost_tmp.xml";
    const auto post = [&](const std::string &form) {
        return server.Curl({"-H", server.Origin(), "--data", form, server.Url()});
    };
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";
    const std::string cancel = "SCREEN_ID=CGA.ConfigTree&ACTION=Cancel+Changes";
    const auto banner = [&] { return server.Curl({server.Url() + "?SCREEN_ID=CGA.TopFrame&ACTION=Show"}); };
    EXPECT_NE(post(apply).find("There is no temporary change to apply to Tavrin Marlpost."), std::string::npos);
    EXPECT_NE(post(cancel).find("There are no temporary changes to cancel."), std::string::npos);

    const std::string edit = "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&cache_id=1&enable=";
    EXPECT_NE(post(edit + "YES").find("window.close()"), std::string::npos);
    const std::string first = ReadFile(pending);
    EXPECT_EQ(first.substr(0, first.find('\n')), live.substr(0, live.find('\n')));
    EXPECT_EQ(Mode(pending), 0600u);
    EXPECT_EQ(CountOccurrences(first, "MQDEBUGON=\"YES\""), 1u);
    EXPECT_NE(post(edit + "MAYBE").find(NotYesNo("MQDEBUGON of CACHE")), std::string::npos);
    EXPECT_TRUE(ReadFile(pending) == first) << "a refused edit leaves the pending file byte for byte";
    EXPECT_NE(banner().find("Press \"Apply Changes\" to commit your modifications."), std::string::npos);

    // Cancel: the live file stays as it was.
    EXPECT_NE(post(cancel).find("window.close()"), std::string::npos);
    EXPECT_FALSE(FileExists(pending));
    EXPECT_EQ(ReadFile(server.Config()), live);

    // A dynamic change with no cache server to take it: applied, the page
    // says the reread failed, and the status word goes back to 0, so the
    // change counts as needing a restart.
    ASSERT_NE(post(edit + "YES").find("window.close()"), std::string::npos);
    const std::string edited = ReadFile(pending);
    const std::string dynamic = post(apply);
    EXPECT_NE(dynamic.find("Failure connecting to cache server:"), std::string::npos) << dynamic;
    EXPECT_EQ(ReadFile(server.Config()), edited);
    EXPECT_EQ(ReadFile(server.dir + "/marlpost.xml.bak"), live);
    EXPECT_EQ(Mode(server.Config()), 0600u);
    EXPECT_FALSE(FileExists(pending));
    EXPECT_EQ(banner().find("Apply Changes\" to commit"), std::string::npos);

    // A change that needs a restart is applied at once.
    const std::string added =
        Replaced(edited, "<VIRTUALHOSTMAP ", "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\"/><VIRTUALHOSTMAP ");
    WriteFile(pending, added);
    EXPECT_NE(post(apply).find("The configuration changes were applied."), std::string::npos);
    EXPECT_EQ(ReadFile(server.Config()), added);
    EXPECT_EQ(ReadFile(server.dir + "/marlpost.xml.bak"), edited);
}
