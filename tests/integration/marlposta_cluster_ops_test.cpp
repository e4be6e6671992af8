// Cluster operations from the administration interface, on members that
// each run their own marlposta (and, where a stop is shown, their own
// marlpostd) on loopback with a product home of their own, sharing one
// configuration with a CACHE element per member: the status text and the
// operations page, start and stop of one member, a list or all,
// propagation of the live configuration and the merge of a member's own
// element, and the file service, with curl as the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "cgi_home.h"
#include "proc.h"
#include "scenario_client.h"
#include "scenario_origin.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kCache = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;
// SHA-1 of "op-pass-7" and of "other-pass-9", as administrator hashes are kept.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAuth[] = "administrator:op-pass-7";
const char kAuthorization[] = "HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";
const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";

std::string Curl(const std::vector<std::string> &args, int timeoutMs = 120000)
{
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "110"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, timeoutMs).out;
}
std::string Head(const std::string &answer) { return answer.substr(0, answer.find("\r\n\r\n")); }
std::string Body(const std::string &answer)
{
    const size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}
// The one-line result text of a plain reply, without the line end that
// the page template gives it.
std::string Line(const std::string &answer)
{
    std::string b = Body(answer);
    if (!b.empty() && b.back() == '\n') b.pop_back();
    return b;
}

// The sample's CACHE element.
std::string SampleCache()
{
    const std::string text = ReadFile(kHome + "/marlpost/marlpost.xml");
    const size_t s = text.find("  <CACHE ");
    return text.substr(s, text.find("</CACHE>", s) + 8 - s);
}
std::string SetAttr(std::string element, const std::string &name, const std::string &value)
{
    const size_t n = element.find(" " + name + "=\"") + name.size() + 3;
    element.replace(n, element.find('"', n) - n, value);
    return element;
}

// One member: its product home, its configuration directory and its
// administration server.
struct Member {
    TempDir home, tmp;
    std::string name, cache;
    int port = 0, pid = -1;
    explicit Member(int n) : name("member" + std::to_string(n))
    {
        for (const char *d : {"/marlpost", "/marlpost/bin", "/marlpost/mesg"}) mkdir((home.path + d).c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        symlink(kCache.c_str(), (home.path + "/marlpost/bin/marlpostd").c_str());
        NewPorts();
    }
    // The member's element on new free ports, the administration port
    // kept once the server runs.
    void NewPorts()
    {
        std::string c = WithFreePorts(SetAttr(SetAttr(SampleCache(), "NAME", name), "TAVRINHOME", home.path));
        const size_t p = c.rfind("PORT=\"", c.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
        if (pid > 0) c.replace(p, c.find('"', p) - p, std::to_string(port));
        else port = atoi(c.c_str() + p);
        cache = c;
    }
    // The configuration folder: a folder of its own unless a test puts it
    // in the home, as the default layout does.
    std::string cfgDir = tmp.path;
    std::string Cfg() const { return cfgDir + "/marlpost.xml"; }
    std::string Bak() const { return cfgDir + "/marlpost.xml.bak"; }
    std::string Pending() const { return cfgDir + "/.marlpost_tmp.xml"; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/event_log"); }
    std::vector<std::string> Vars() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // A request of the server's own pages.
    std::string Post(const std::string &form) const
    {
        return Curl({"-u", kAuth, "-H", kAdminRequestHeader, "--data-binary", form, Url("/marlpostadmin")});
    }
    std::string Get(const std::string &query) const { return Curl({"-u", kAuth, Url("/marlpostadmin?" + query)}); }
    pid_t CachePid() const
    {
        return static_cast<pid_t>(atoi(ReadFile(home.path + "/marlpost/marlpost.pid").c_str()));
    }
    ~Member()
    {
        const pid_t c = CachePid();
        if (c > 0 && ProcessAlive(c)) StopProcess(c);
        if (pid > 0) StopProcess(pid, 30000);
    }
};

// Members sharing one configuration; member i has cache ID i.
struct Cluster {
    std::vector<std::unique_ptr<Member>> members;
    std::string security;   // inside SECURITY
    explicit Cluster(int n)
    {
        for (int i = 1; i <= n; ++i) members.push_back(std::make_unique<Member>(i));
        security = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    }
    Member &operator[](int id) { return *members[static_cast<size_t>(id - 1)]; }
    std::string Text() const
    {
        std::string text = ReadFile(kHome + "/marlpost/marlpost.xml");
        const size_t s = text.find("  <CACHE ");
        std::string caches;
        for (const auto &m : members) caches += (caches.empty() ? "" : "\n") + m->cache;
        text.replace(s, text.find("</CACHE>", s) + 8 - s, caches);
        text.replace(text.find("<SECURITY/>"), 11, "<SECURITY>" + security + "</SECURITY>");
        return text;
    }
    void WriteAll() const
    {
        const std::string text = Text();
        for (const auto &m : members) WriteFile(m->Cfg(), text);
    }
    // Starts every member's administration server; a port found free and
    // taken meanwhile by another process is replaced and the start tried
    // again.
    bool Start()
    {
        for (auto &m : members) {
            for (int attempt = 0;; ++attempt) {
                WriteAll();
                ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", m->Cfg()}, m->Vars());
                const size_t k = r.out.find("running as process ");
                if (r.status == 0 && k != std::string::npos) {
                    m->pid = atoi(r.out.c_str() + k + 19);
                    break;
                }
                if (attempt >= 2 || m->EventLog().find("Address already in use") == std::string::npos) {
                    ADD_FAILURE() << r.out << r.err << m->EventLog();
                    return false;
                }
                unlink((m->home.path + "/marlpost/logs/event_log").c_str());
                m->NewPorts();
            }
        }
        WriteAll();
        return true;
    }
    // The member's real cache server started through its administration
    // server; a start that lost one of its ports is tried on new ones
    // (the administration port kept, every member's file rewritten).
    std::string StartCache(int id)
    {
        Member &m = (*this)[id];
        for (int attempt = 0;; ++attempt) {
            const size_t seen = m.EventLog().size();
            const std::string body = Body(Curl({"-u", kAuth, "-H", kAdminRequestHeader,
                                                m.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStart")}));
            if (body.find("Success: ") != std::string::npos || attempt >= 2 ||
                m.EventLog().find("Address already in use", seen) == std::string::npos)
                return body;
            m.NewPorts();
            WriteAll();
        }
    }
};

// The text with another setting: its checksum differs too (line ends
// and layout do not count).
std::string Differing(std::string text)
{
    text.replace(text.find("PINGINTERVAL=\"10\""), 17, "PINGINTERVAL=\"11\"");
    return text;
}

// The page's row of the cache ID: its name, uptime and operation cells.
std::string Row(const std::string &page, int id)
{
    const size_t s = page.find("<tr id=\"row_" + std::to_string(id) + "\">");
    if (s == std::string::npos) return "";
    return page.substr(s, page.find("</tr>", s) - s);
}

std::string ResultText(const std::string &page)
{
    const size_t s = page.find("<div class=\"message\" id=\"result\">");
    if (s == std::string::npos) return "";
    const size_t b = s + 33;
    return page.substr(b, page.find("</div>", b) - b);
}

std::string Base64(const std::string &in)
{
    static const char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kA[(v >> k) & 63];
    }
    if (in.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += std::string{kA[(v >> 18) & 63], kA[(v >> 12) & 63], '=', '='};
    } else if (in.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += std::string{kA[(v >> 18) & 63], kA[(v >> 12) & 63], kA[(v >> 6) & 63], '='};
    }
    return out;
}

// The n-th line (0-based) of a text.
std::string Field(const std::string &text, int n)
{
    size_t p = 0;
    for (int i = 0; i < n && p != std::string::npos; ++i) {
        p = text.find('\n', p);
        if (p != std::string::npos) ++p;
    }
    if (p == std::string::npos) return "";
    return text.substr(p, text.find('\n', p) - p);
}

// The names of a directory list.
std::set<std::string> Split(const std::string &listed)
{
    std::set<std::string> names;
    for (size_t p = 0; p <= listed.size();) {
        const size_t e = listed.find('^', p);
        names.insert(listed.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return names;
}

// Every name in a folder, dot names too.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

// The status text each member gives about itself, and the operations page
// that asks every member: three rows, the own one "Apply Changes" while
// edits are pending, a member whose file differs "Propagate
// configuration", a member that refuses the administrator's password
// "Synchronize Administrator password"; the same as an XML reply.
TEST(MarlpostaClusterOps, StatusTextAndOperationsPage)
{
    Cluster c(3);
    ASSERT_TRUE(c.Start());
    // Member 3 keeps another administrator password.
    std::string other = c.Text();
    other.replace(other.find(kAdminHash), 40, "0123456789abcdef0123456789abcdef01234567");
    WriteFile(c[3].Cfg(), other);
    ASSERT_TRUE(StopProcess(c[3].pid, 30000));
    ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", c[3].Cfg()}, c[3].Vars());
    ASSERT_NE(r.out.find("running as process "), std::string::npos) << r.out << r.err;
    c[3].pid = atoi(r.out.c_str() + r.out.find("running as process ") + 19);

    const std::string status = c[1].Get("SCREEN_ID=CGA.Operations&ACTION=Show");
    EXPECT_NE(Head(status).find("Content-Type: text/plain"), std::string::npos) << status;
    const std::string five = Line(status);
    std::vector<std::string> lines;
    for (size_t p = 0; p <= five.size();) {
        const size_t e = five.find('\n', p);
        lines.push_back(five.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << five;
    EXPECT_EQ(lines[0], "DOWN");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[1].find_first_not_of("0123456789"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "?");
    EXPECT_EQ(lines[3], "4.2.1.0.0");
    EXPECT_EQ(lines[4], c[1].home.path);

    // Member 2's file differs from member 1's.
    WriteFile(c[2].Cfg(), Differing(c.Text()));
    std::string page = Body(c[1].Get("SCREEN_ID=CGA&ACTION=Show&refresh=abc"));
    for (int id = 1; id <= 3; ++id)
        EXPECT_NE(Row(page, id).find("member" + std::to_string(id)), std::string::npos) << id << page;
    EXPECT_NE(Row(page, 1).find("<td class=\"uptime\">DOWN</td><td class=\"operation\">Start Marlpost</td>"),
              std::string::npos)
        << Row(page, 1);
    EXPECT_NE(Row(page, 2).find("Propagate configuration"), std::string::npos) << Row(page, 2);
    EXPECT_NE(Row(page, 3).find("<td class=\"uptime\">?</td><td class=\"operation\">Synchronize Administrator password"),
              std::string::npos)
        << Row(page, 3);
    EXPECT_NE(page.find("var acgiRefreshPeriod = -1;"), std::string::npos) << "refresh that is no number: never";
    EXPECT_NE(page.find("The source cache for configuration propagation is member1."), std::string::npos);

    const std::string xml = c[1].Get("SCREEN_ID=CGA&ACTION=Show&response_type=XmL");
    EXPECT_NE(Head(xml).find("Content-Type: text/xml"), std::string::npos) << xml;
    const std::string x = Body(xml);
    EXPECT_EQ(x.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE MQADMIN SYSTEM \"mqadmin.dtd\">\n<MQADMIN DTD_VERSION=\"1.0\">\n", 0),
              0u)
        << x;
    EXPECT_EQ(CountOccurrences(x, "<OPERATION NAME=\"STATUS\">"), 3u) << x;
    for (const char *row : {"<PARAM NAME=\"CACHEID\" VALUE=\"1\"/>\n    <ENTRY NAME=\"RESULT\" VALUE=\"CURRENT\"/>\n"
                            "    <ENTRY NAME=\"UPTIME\" VALUE=\"DOWN\"/>",
                            "<PARAM NAME=\"CACHEID\" VALUE=\"2\"/>\n    <ENTRY NAME=\"RESULT\" VALUE=\"PROPAGATE\"/>",
                            "<PARAM NAME=\"CACHEID\" VALUE=\"3\"/>\n    <ENTRY NAME=\"RESULT\" VALUE=\"ERROR_FORBIDDEN\"/>\n"
                            "    <ENTRY NAME=\"UPTIME\" VALUE=\"UNKNOWN\"/>"})
        EXPECT_NE(x.find(row), std::string::npos) << row << "\n" << x;
    EXPECT_EQ(x.substr(x.size() - 11), "</MQADMIN>\n");

    // With edits pending the own row asks for them to be applied, and
    // nothing is propagated.
    WriteFile(c[1].Pending(), ReadFile(c[1].Cfg()));
    page = Body(c[1].Get("SCREEN_ID=CGA&ACTION=Show&refresh=30"));
    EXPECT_NE(Row(page, 1).find("Apply Changes"), std::string::npos) << Row(page, 1);
    EXPECT_NE(page.find("var acgiRefreshPeriod = 30;"), std::string::npos);
    const std::string refused = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=2"));
    EXPECT_NE(refused.find("An Apply Changes operation is pending."), std::string::npos) << refused;
    EXPECT_EQ(ReadFile(c[2].Cfg()), Differing(c.Text()));
}

// Propagation to member 2 makes its live file the source's and keeps its
// old one as the backup; the receiver refuses a text without the schema
// reference, one that does not parse and the administration server's own
// settings, and each refusal leaves its live file, backup and pending
// edits as they were.  The own member is the source and is not sent to.
TEST(MarlpostaClusterOps, PropagationAndItsRefusals)
{
    Cluster c(2);
    ASSERT_TRUE(c.Start());
    const std::string source = ReadFile(c[1].Cfg());
    const std::string old = source + "<!-- member 2's own copy -->\n";
    WriteFile(c[2].Cfg(), old);

    const std::string self = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=1"));
    EXPECT_NE(self.find("member1 is the source cache."), std::string::npos) << self;
    EXPECT_EQ(ReadFile(c[2].Cfg()), old);

    const std::string sent = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=2"));
    EXPECT_NE(sent.find("color:#008000\">Success"), std::string::npos) << sent;
    EXPECT_NE(ResultText(sent).find("<h3>member2:</h3>\nConfiguration updated."), std::string::npos) << sent;
    EXPECT_TRUE(ReadFile(c[2].Cfg()) == source) << "member 2 runs the source's file";
    EXPECT_TRUE(ReadFile(c[2].Bak()) == old) << "and keeps its own as the backup";
    EXPECT_EQ(Mode(c[2].Cfg()), 0600u);

    const std::string xml =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=2&response_type=xml"));
    EXPECT_NE(xml.find("<OPERATION NAME=\"PROPAGATE_TO_SELECTED\">\n    <PARAM NAME=\"CACHEID\" VALUE=\"2\"/>\n"
                       "    <ENTRY NAME=\"RESULT\" VALUE=\"SUCCESS\"/>\n    <ENTRY NAME=\"MESSAGE\" "
                       "VALUE=\"Configuration updated.\"/>"),
              std::string::npos)
        << xml;

    // All members and a list: the own member is skipped.
    WriteFile(c[2].Cfg(), old);
    const std::string all = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+All"));
    EXPECT_EQ(ResultText(all), "<h3>member2:</h3>\nConfiguration updated.") << all;
    EXPECT_TRUE(ReadFile(c[2].Cfg()) == source);
    WriteFile(c[2].Cfg(), old);
    const std::string list = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+List&cache_list=1%5E2%5E"));
    EXPECT_EQ(ResultText(list), "<h3>member2:</h3>\nConfiguration updated.") << list;
    EXPECT_TRUE(ReadFile(c[2].Cfg()) == source);
    const std::string missing = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+List&cache_list=5"));
    EXPECT_NE(missing.find("Operation Failed"), std::string::npos) << missing;

    // The receiving side, asked directly.
    const std::string edits = source + "<!-- member 2's pending edits -->\n";
    WriteFile(c[2].Pending(), edits);
    const std::string live = ReadFile(c[2].Cfg()), bak = ReadFile(c[2].Bak());
    std::string noSchema = source;
    noSchema.replace(noSchema.find("marlpost.xsd"), 12, "elsewhere.xsd");
    const struct {
        const char *what;
        std::string form;
        const char *answer;
    } refusals[] = {
        {"no schema reference", "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=" + noSchema,
         "Error: Remote Marlpost configuration file contains an invalid XML root element or schema reference."},
        {"unparsable", "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=<QUENVAR ",
         "Error: Remote admin process failed while parsing Marlpost configuration file."},
        {"no body", "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive",
         "Error: Contents of configuration not present in the request."},
        {"own settings", "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&internal=1&POST_BODY=<x/>", "Error: "},
        {"file put of the configuration", "SCREEN_ID=FILE&ACTION=Put&NAME=marlpost.xml&POST_BODY=" + noSchema,
         "Error: Remote Marlpost configuration file contains an invalid XML root element or schema reference."},
    };
    for (const auto &r : refusals) {
        const std::string a = Line(c[2].Post(r.form));
        EXPECT_EQ(a.rfind(r.answer, 0), 0u) << r.what << ": " << a;
        EXPECT_TRUE(ReadFile(c[2].Cfg()) == live) << r.what;
        EXPECT_TRUE(ReadFile(c[2].Bak()) == bak) << r.what;
        EXPECT_TRUE(ReadFile(c[2].Pending()) == edits) << r.what << ": pending edits kept";
    }
    EXPECT_EQ(ReadFile(c[2].tmp.path + "/.marlpost_bad.xml"), "<QUENVAR ") << "the unparsable text is kept aside";
    EXPECT_FALSE(FileExists(c[2].tmp.path + "/internal.xml"));

    // A text that names no member of this home is refused as well.
    std::string foreign = source;
    foreign.replace(foreign.find(c[2].home.path), c[2].home.path.size(), "/nonexistent/home");
    const std::string a = Line(c[2].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=" + foreign));
    EXPECT_EQ(a.rfind("Error: Remote admin process failed while parsing the Marlpost configuration file.  No matching "
                      "CACHE element found for current hostname (",
                      0),
              0u)
        << a;
    EXPECT_TRUE(ReadFile(c[2].Cfg()) == live);
    EXPECT_EQ(RunProcess({"/bin/sh", "-c", "ls -a \"$0\" | grep -c received", c[2].tmp.path}, {}).out, "0\n")
        << "no received text is left behind";
}

// Merge of member 2 with apply_now takes member 2's own CACHE element
// from its live file into the local one, in the second place, and leaves
// the rest and the order of the members as they were; the previous file
// becomes the backup.
TEST(MarlpostaClusterOps, MergeTakesTheMembersOwnElementInPlace)
{
    Cluster c(3);
    ASSERT_TRUE(c.Start());
    const std::string before = ReadFile(c[1].Cfg());
    std::string theirs = before;
    const size_t at = theirs.find("NAME=\"member2\"");
    theirs.insert(at, "NEEDS_MERGE=\"YES\" ");
    const size_t limits = theirs.find("MAXCACHESIZE_MB=\"256\"", at);
    theirs.replace(limits, 21, "MAXCACHESIZE_MB=\"321\"");
    WriteFile(c[2].Cfg(), theirs);

    const std::string own = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Merge+Selected&cache_id=1"));
    EXPECT_NE(own.find("member1 is the source cache."), std::string::npos) << own;
    const std::string all = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Merge+All"));
    EXPECT_NE(all.find("A single cache must be selected for this operation."), std::string::npos);

    const std::string merged =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Merge+Selected&cache_id=2&apply_now=1"));
    EXPECT_NE(ResultText(merged).find("<h3>member2:</h3>\nConfiguration updated."), std::string::npos) << merged;
    const std::string after = ReadFile(c[1].Cfg());
    EXPECT_TRUE(ReadFile(c[1].Bak()) == before);
    EXPECT_FALSE(FileExists(c[1].Pending())) << "applied at once";
    const size_t m1 = after.find("NAME=\"member1\""), m2 = after.find("NAME=\"member2\""),
                 m3 = after.find("NAME=\"member3\"");
    ASSERT_TRUE(m1 != std::string::npos && m2 != std::string::npos && m3 != std::string::npos) << after;
    EXPECT_TRUE(m1 < m2 && m2 < m3) << "the element keeps its place";
    EXPECT_EQ(CountOccurrences(after, "MAXCACHESIZE_MB=\"321\""), 1u) << after;
    EXPECT_GT(after.find("MAXCACHESIZE_MB=\"321\""), m2);
    EXPECT_LT(after.find("MAXCACHESIZE_MB=\"321\""), m3);
    EXPECT_EQ(CountOccurrences(after, "MAXCACHESIZE_MB=\"256\""), 2u) << "members 1 and 3 as they were";
    EXPECT_EQ(CountOccurrences(after, "<CACHE "), 3u);

    // Without apply_now the merge is a pending edit.
    WriteFile(c[1].Cfg(), before);
    const std::string pending = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Merge+Selected&cache_id=2"));
    EXPECT_NE(ResultText(pending).find("Configuration updated."), std::string::npos) << pending;
    EXPECT_EQ(ReadFile(c[1].Cfg()), before);
    EXPECT_NE(ReadFile(c[1].Pending()).find("MAXCACHESIZE_MB=\"321\""), std::string::npos);
}

// Stop Selected of member 2 stops member 2's own cache server through its
// administration server and shows member 2's text; the list forms walk
// their IDs as far as the first that is no number, and a missing member
// turns the page into the error page while the others are still handled.
TEST(MarlpostaClusterOps, StopSelectedAndTheListForms)
{
    Cluster c(3);
    ASSERT_TRUE(c.Start());
    const std::string started = c.StartCache(2);
    ASSERT_NE(started.find("Success: "), std::string::npos) << started << c[2].EventLog();
    ASSERT_TRUE(WaitFor([&] { return c[2].CachePid() > 0; }));
    const pid_t cache = c[2].CachePid();
    ASSERT_TRUE(ProcessAlive(cache));

    const std::string stop = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Stop+Selected&cache_id=2"));
    EXPECT_NE(stop.find("color:#008000\">Success"), std::string::npos) << stop;
    EXPECT_NE(ResultText(stop).find("<h3>member2:</h3>\nCache process " + std::to_string(cache) + " stopped in "),
              std::string::npos)
        << stop;
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(cache); }, 60000));

    const std::string xml =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=StopAbort+Selected&cache_id=2&response_type=XML"));
    EXPECT_NE(xml.find("<OPERATION NAME=\"STOPABORT\">\n    <PARAM NAME=\"CACHEID\" VALUE=\"2\"/>\n"
                       "    <ENTRY NAME=\"RESULT\" VALUE=\"SUCCESS\"/>\n  </OPERATION>"),
              std::string::npos)
        << xml;
    const std::string notXml =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Stop+Selected&cache_id=2&response_type=xml2"));
    EXPECT_NE(notXml.find("<!DOCTYPE html>"), std::string::npos) << notXml;

    const struct {
        const char *form;
        const char *page;
        std::vector<int> members;
    } rows[] = {
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+List&cache_list=2%5E3%5E", "color:#008000\">Success", {2, 3}},
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+List&cache_list=2%5E3", "color:#008000\">Success", {2, 3}},
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+List&cache_list=%5E2", "No matching caches in list found in XML file", {}},
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+List&cache_list=2%5E9%5E3%5E", "Operation Failed", {2, 3}},
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+Selected", "No Cache Selected", {}},
        {"SCREEN_ID=CGA.Operations&ACTION=Stop+Selected&cache_id=7", "Unable to find selected node in XML file", {}},
    };
    for (const auto &r : rows) {
        const std::string page = Body(c[1].Post(r.form));
        EXPECT_NE(page.find(r.page), std::string::npos) << r.form << "\n" << page;
        for (int id = 1; id <= 3; ++id) {
            const bool want = std::find(r.members.begin(), r.members.end(), id) != r.members.end();
            EXPECT_EQ(page.find("<h3>member" + std::to_string(id) + ":</h3>\nThe cache server is already stopped") !=
                          std::string::npos,
                      want)
                << r.form << " member " << id << "\n" << page;
        }
    }
    const std::string all = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Stop+All"));
    EXPECT_EQ(CountOccurrences(all, "The cache server is already stopped\n<hr>\n"), 3u) << all;

    // The paced run itself, as the background request runs it: a pause
    // between two members, none before the first or after the last.
    const auto begun = std::chrono::steady_clock::now();
    const std::string paced = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Stop+All&interval=1&offline=TRUE"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(CountOccurrences(paced, "The cache server is already stopped\n<hr>\n"), 3u) << paced;
    EXPECT_GE(took, 2.0);
}

// A restart of member 2 runs in member 2's own administration server,
// which stops its cache server and starts a new one; the own member is
// started through the own administration server and stopped in place.
TEST(MarlpostaClusterOps, RestartOfAPeerAndTheOwnMemberInPlace)
{
    Cluster c(2);
    ASSERT_TRUE(c.Start());
    const std::string started = c.StartCache(2);
    ASSERT_NE(started.find("Success: "), std::string::npos) << started << c[2].EventLog();
    ASSERT_TRUE(WaitFor([&] { return c[2].CachePid() > 0; }));
    const pid_t first = c[2].CachePid();

    const std::string xml =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Restart+Selected&cache_id=2&response_type=xml"));
    EXPECT_NE(xml.find("<OPERATION NAME=\"RESTART\">\n    <PARAM NAME=\"CACHEID\" VALUE=\"2\"/>\n"
                       "    <ENTRY NAME=\"RESULT\" VALUE=\"SUCCESS\"/>"),
              std::string::npos)
        << xml << c[2].EventLog();
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(first); }, 60000));
    EXPECT_TRUE(WaitFor([&] {
        const pid_t p = c[2].CachePid();
        return p > 0 && p != first && ProcessAlive(p);
    }, 60000))
        << "a new cache server runs for member 2";

    // A change that the running cache server can take without a restart
    // is reread there.
    std::string dynamic = ReadFile(c[1].Cfg());
    dynamic.insert(dynamic.find("NAME=\"member2\""), "MQDEBUGON=\"YES\" ");
    WriteFile(c[1].Cfg(), dynamic);
    const std::string reread =
        Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=2&response_type=xml"));
    EXPECT_NE(reread.find("<ENTRY NAME=\"RESULT\" VALUE=\"SUCCESS_DYNAMIC\"/>\n    <ENTRY NAME=\"MESSAGE\" "
                          "VALUE=\"Dynamic changes applied.  Restart not required.\"/>"),
              std::string::npos)
        << reread << c[2].EventLog();
    EXPECT_TRUE(ReadFile(c[2].Cfg()) == dynamic);
    EXPECT_EQ(Field(Line(c[2].Get("SCREEN_ID=CGA.Operations&ACTION=Show")), 1),
              Field(Line(c[1].Get("SCREEN_ID=CGA.Operations&ACTION=Show")), 1))
        << "both members report the same checksum";
    c.WriteAll();

    // The own member: a start that lost one of its ports is tried again on
    // new ones.
    std::string start;
    for (int attempt = 0;; ++attempt) {
        const size_t seen = c[1].EventLog().size();
        start = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Start+Selected&cache_id=1"));
        if (start.find("color:#008000\">Success") != std::string::npos || attempt >= 2 ||
            c[1].EventLog().find("Address already in use", seen) == std::string::npos)
            break;
        c[1].NewPorts();
        c.WriteAll();
    }
    EXPECT_NE(start.find("color:#008000\">Success"), std::string::npos) << start << c[1].EventLog();
    EXPECT_NE(ResultText(start).find("<h3>member1:</h3>\n"), std::string::npos) << start;
    ASSERT_TRUE(WaitFor([&] { return c[1].CachePid() > 0 && ProcessAlive(c[1].CachePid()); }, 60000));
    const pid_t own = c[1].CachePid();
    const std::string stop = Body(c[1].Post("SCREEN_ID=CGA.Operations&ACTION=Stop+Selected&cache_id=1"));
    EXPECT_NE(ResultText(stop).find("<h3>member1:</h3>\nCache process " + std::to_string(own) + " stopped in "),
              std::string::npos)
        << stop;
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(own); }, 60000));
}

// A paced run is handed to the own administration server as a background
// request and answered at once; the request names the run's action, its
// interval and its list.  The own server is a recording listener here.
TEST(MarlpostaClusterOps, PacedRunsGoToTheBackground)
{
    CgiHome h;
    ScriptedOrigin own;
    OriginResponse ok;
    ok.raw = "HTTP/1.0 200 OK\r\n\r\n";
    ok.close = true;
    for (int i = 0; i < 4; ++i) own.Push(ok);
    ASSERT_TRUE(own.Start());
    std::string text = WithMoreCaches(ReadFile(h.Live()), 2, 3);
    const size_t p = text.rfind("PORT=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
    text.replace(p, text.find('"', p) - p, std::to_string(own.Port()));
    WriteFile(h.Live(), text);
    const struct {
        const char *query;
        const char *sent;
    } rows[] = {
        {"SCREEN_ID=CGA.Operations&ACTION=Start+All&interval=30",
         "GET /marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Start+All&interval=30&offline=TRUE HTTP/1.0\r\n"},
        {"SCREEN_ID=CGA.Operations&ACTION=StopAbort+All&interval=15",
         "GET /marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=StopAbort+All&interval=15&offline=TRUE HTTP/1.0\r\n"},
        {"SCREEN_ID=CGA.Operations&ACTION=Restart+List&interval=60&cache_list=2%5E3%5E",
         "GET /marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Restart+List&interval=60&cache_list=2%5E3%5E&offline=TRUE "
         "HTTP/1.0\r\n"},
    };
    size_t n = 0;
    for (const auto &r : rows) {
        const Answer a = h.Get(r.query, {kAuthorization, kOwnPage});
        ExpectWhole(a, r.query);
        EXPECT_NE(a.body.find("Operation initiated"), std::string::npos) << r.query << a.body;
        ASSERT_TRUE(own.WaitRequests(++n)) << r.query;
        EXPECT_EQ(own.Requests().back().raw.rfind(r.sent, 0), 0u) << own.Requests().back().raw;
    }
    // Propagation is never paced in the background.
    const Answer all = h.Get("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+All&interval=15", {kAuthorization, kOwnPage});
    ExpectWhole(all, "propagate all");
    EXPECT_EQ(all.Message(), "Propagation to all caches must be performed with an Interval of Immediate.");
    EXPECT_EQ(own.Requests().size(), n);
}

// The file service through curl: the live configuration as text, a
// binary file as one Base64 text, names outside the directories refused,
// writes with the owner's bits only from their creation, no private key
// handed out, the server's own settings neither written nor deleted, a
// directory list without dot files, and a write from another site
// refused.
TEST(MarlpostaClusterOps, FileService)
{
    Cluster c(1);
    ASSERT_TRUE(c.Start());
    Member &m = c[1];
    const auto get = [&](const std::string &query) { return Line(m.Get(query)); };
    const auto content = [&](const std::string &query) { return Body(m.Get(query)); };

    EXPECT_TRUE(content("SCREEN_ID=FILE&ACTION=Get&NAME=marlpost.xml") == ReadFile(m.Cfg()));
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xff);
    bytes[10] = '\0';
    WriteFile(m.tmp.path + "/blob.bin", bytes);
    EXPECT_EQ(content("SCREEN_ID=FILE&ACTION=Get&NAME=blob.bin&binary=1"), Base64(bytes));

    for (const char *name : {"../marlpost.xml", "a/../../x", "/etc/passwd", ".."}) {
        const std::string a = get(std::string("SCREEN_ID=FILE&ACTION=Get&NAME=") + name);
        EXPECT_EQ(a.rfind("Error: ", 0), 0u) << name << ": " << a;
    }
    EXPECT_EQ(get("SCREEN_ID=FILE&ACTION=Get&NAME=missing.txt"),
              "Error: Error: unable to open " + m.tmp.path + "//missing.txt for reading.");
    EXPECT_EQ(get("SCREEN_ID=FILE&ACTION=Get"), "Error: no NAME specified for file/directory");

    mkdir((m.tmp.path + "/logs").c_str(), 0755);
    // A wallet file: the decoded bytes, owner's bits only, never handed back.
    mkdir((m.tmp.path + "/wallets").c_str(), 0755);
    const std::string wallet = std::string("\x01\x02secret\0key\xff", 14);
    const std::string put = Line(m.Post("SCREEN_ID=FILE&ACTION=Put&NAME=cwallet.sso&TYPE=wallet&binary=1&POST_BODY=" +
                                        Base64(wallet)));
    EXPECT_EQ(put, "Success: file " + m.tmp.path + "/wallets/cwallet.sso saved");
    EXPECT_TRUE(ReadFile(m.tmp.path + "/wallets/cwallet.sso") == wallet);
    EXPECT_EQ(Mode(m.tmp.path + "/wallets/cwallet.sso"), 0600u);
    EXPECT_EQ(get("SCREEN_ID=FILE&ACTION=Get&NAME=cwallet.sso&TYPE=wallet").rfind("Error: ", 0), 0u);
    const std::string plain = Line(m.Post("SCREEN_ID=FILE&ACTION=Put&NAME=notes.txt&TYPE=log&POST_BODY=a&b+c%"));
    EXPECT_EQ(plain.rfind("Success: file ", 0), 0u) << plain;
    EXPECT_EQ(ReadFile(m.tmp.path + "/logs/notes.txt"), "a&b+c%");
    EXPECT_EQ(Mode(m.tmp.path + "/logs/notes.txt"), 0600u);

    for (const char *form : {"SCREEN_ID=FILE&ACTION=Put&NAME=internal.xml&POST_BODY=<x/>",
                             "SCREEN_ID=FILE&ACTION=Put&NAME=./auditconfig.xml&POST_BODY=<x/>",
                             "SCREEN_ID=FILE&ACTION=Delete&NAME=internal.xml"}) {
        EXPECT_EQ(Line(m.Post(form)).rfind("Error: ", 0), 0u) << form;
    }
    EXPECT_FALSE(FileExists(m.tmp.path + "/internal.xml"));
    EXPECT_FALSE(FileExists(m.tmp.path + "/auditconfig.xml"));

    // A list of one level, without dot files.
    mkdir((m.tmp.path + "/logs/b").c_str(), 0755);
    WriteFile(m.tmp.path + "/logs/a.log", "x");
    WriteFile(m.tmp.path + "/logs/.hidden", "x");
    unlink((m.tmp.path + "/logs/notes.txt").c_str());
    const std::string listed = get("SCREEN_ID=DIR&ACTION=List&NAME=.&TYPE=log");
    const std::set<std::string> names = Split(listed);
    EXPECT_EQ(names.count("a.log"), 1u) << listed;
    EXPECT_EQ(names.count("b"), 1u) << listed;
    EXPECT_EQ(names.count(".hidden"), 0u) << listed;
    EXPECT_EQ(get("SCREEN_ID=DIR&ACTION=List&NAME=b/..&TYPE=log").rfind("Error: ", 0), 0u);
    const std::string dirs = get("SCREEN_ID=DIR&ACTION=List&NAME=.&TYPE=log&dirsOnly=1");
    EXPECT_EQ(dirs, "b");
    const std::set<std::string> files = Split(get("SCREEN_ID=DIR&ACTION=List&NAME=.&TYPE=log&filesOnly=1"));
    EXPECT_EQ(files.count("a.log"), 1u);
    EXPECT_EQ(files.count("b"), 0u);

    EXPECT_EQ(Line(m.Post("SCREEN_ID=DIR&ACTION=Create&NAME=made&TYPE=log")),
              "Success: directory " + m.tmp.path + "/logs/made created");
    struct stat st;
    EXPECT_TRUE(stat((m.tmp.path + "/logs/made").c_str(), &st) == 0 && S_ISDIR(st.st_mode));

    // Seconds since the last change.
    const struct timeval past[2] = {{time(nullptr) - 90, 0}, {time(nullptr) - 90, 0}};
    ASSERT_EQ(utimes((m.tmp.path + "/logs/a.log").c_str(), past), 0);
    const int age = atoi(get("SCREEN_ID=FILE&ACTION=Timestamp&NAME=a.log&TYPE=log").c_str());
    EXPECT_GE(age, 90);
    EXPECT_LT(age, 600);
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Delete&NAME=a.log&TYPE=log")),
              "Success: file " + m.tmp.path + "/logs/a.log deleted");
    EXPECT_FALSE(FileExists(m.tmp.path + "/logs/a.log"));

    // A write that another site's page makes the browser send.
    const std::string cross = Curl({"-u", kAuth, "-H", "Origin: http://evil.test", "-H", "Sec-Fetch-Site: cross-site",
                                    "--data-binary", "SCREEN_ID=FILE&ACTION=Put&NAME=evil.txt&POST_BODY=x",
                                    m.Url("/marlpostadmin")});
    EXPECT_NE(cross.find(" 403 "), std::string::npos) << cross;
    EXPECT_FALSE(FileExists(m.tmp.path + "/evil.txt"));
}

// The file service in the default layout, where the configuration folder
// is the product home's and holds the programs, the SSL plug-in, the
// analysis scripts and the audit folder: none of them is written,
// deleted or added to, by its name or through a link, over curl on the
// real server, and each refusal says why.  What the service is for is
// still written: configuration files beside the live one and files in
// the log folder, never with an execute bit, never through a link.
TEST(MarlpostaClusterOps, FileServiceWritesNoProgram)
{
    Cluster c(1);
    Member &m = c[1];
    const std::string p = m.home.path + "/marlpost";
    m.cfgDir = p;
    for (const char *d : {"/lib", "/monitoring", "/monitoring/src", "/auditlogs", "/logs"}) mkdir((p + d).c_str(), 0755);
    // Copies in place of the link to the build's program, so that nothing
    // of the build could be changed.
    unlink((p + "/bin/marlpostd").c_str());
    const struct {
        const char *name;
        std::string bytes;
    } programs[] = {
        {"bin/marlpostd", "#!/bin/sh\necho the cache server\n"},
        {"bin/marlpostctl", "#!/bin/sh\necho the control utility\n"},
        {"lib/libkravsecure.so", ReadFile(kHome + "/marlpost/lib/libkravsecure.so")},
        {"monitoring/src/vindlerlit_run.pl", "#!/usr/bin/perl\nprint \"analysis\\n\";\n"},
        {"auditlogs/auditconfig.xml", "<auditconfig><store file=\"audit.log\"/><filter category=\"*\"/></auditconfig>\n"},
    };
    for (const auto &f : programs) {
        WriteFile(p + "/" + f.name, f.bytes);
        chmod((p + "/" + f.name).c_str(), std::string(f.name).find(".xml") == std::string::npos ? 0755 : 0644);
    }
    ASSERT_EQ(symlink("..", (p + "/logs/up").c_str()), 0);
    ASSERT_TRUE(c.Start());

    const std::string evil = "#!/bin/sh\nid > /tmp/owned\n";
    const struct {
        const char *form;   // after SCREEN_ID=FILE&ACTION= or SCREEN_ID=DIR&ACTION=
        const char *path;   // the file it names, below the home's marlpost folder
    } refused[] = {
        {"FILE&ACTION=Put&NAME=bin/marlpostd", "bin/marlpostd"},
        {"FILE&ACTION=Put&NAME=lib/libkravsecure.so&binary=1", "lib/libkravsecure.so"},
        {"FILE&ACTION=Put&NAME=bin/marlpostctl", "bin/marlpostctl"},
        {"FILE&ACTION=Put&NAME=monitoring/src/vindlerlit_run.pl", "monitoring/src/vindlerlit_run.pl"},
        {"FILE&ACTION=Put&NAME=bin/x", "bin/x"},
        {"FILE&ACTION=Put&NAME=bin/x.xml", "bin/x.xml"},
        {"FILE&ACTION=Put&NAME=up/bin/marlpostd&TYPE=log", "bin/marlpostd"},
        {"FILE&ACTION=Put&NAME=up/bin/y&TYPE=log", "bin/y"},
        {"FILE&ACTION=Put&NAME=up//lib/./libkravsecure.so&TYPE=log", "lib/libkravsecure.so"},
        {"FILE&ACTION=Put&NAME=auditlogs/auditconfig.xml", "auditlogs/auditconfig.xml"},
        {"FILE&ACTION=Put&NAME=up/auditlogs/auditconfig.xml&TYPE=log", "auditlogs/auditconfig.xml"},
        {"FILE&ACTION=Put&NAME=up/auditlogs/audit.log&TYPE=log", "auditlogs/audit.log"},
        {"FILE&ACTION=Put&NAME=monitoring/src/new.pl", "monitoring/src/new.pl"},
        {"FILE&ACTION=Put&NAME=run.sh", "run.sh"},
        {"FILE&ACTION=Delete&NAME=bin/marlpostd", "bin/marlpostd"},
        {"FILE&ACTION=Delete&NAME=up/lib/libkravsecure.so&TYPE=log", "lib/libkravsecure.so"},
        {"DIR&ACTION=Create&NAME=bin/z", "bin/z"},
        {"DIR&ACTION=Create&NAME=up/monitoring/src/z&TYPE=log", "monitoring/src/z"},
    };
    for (const auto &r : refused) {
        const bool binary = strstr(r.form, "binary=1") != nullptr;
        const std::string answer =
            Line(m.Post(std::string("SCREEN_ID=") + r.form + "&POST_BODY=" + (binary ? Base64(evil) : evil)));
        EXPECT_EQ(answer.rfind("Error: ", 0), 0u) << r.form << ": " << answer;
        EXPECT_NE(answer.find("never the programs, libraries and scripts the servers run"), std::string::npos)
            << r.form << ": " << answer;
    }
    for (const auto &f : programs) {
        EXPECT_TRUE(ReadFile(p + "/" + f.name) == f.bytes) << f.name;
        EXPECT_EQ(Mode(p + "/" + f.name), std::string(f.name).find(".xml") == std::string::npos ? 0755u : 0644u)
            << f.name;
    }
    for (const char *absent : {"bin/x", "bin/x.xml", "bin/y", "bin/z", "logs/bin", "monitoring/src/new.pl",
                               "monitoring/src/z", "auditlogs/audit.log", "run.sh"})
        EXPECT_FALSE(FileExists(p + "/" + absent)) << absent;
    // Nothing left behind beside them either.
    EXPECT_EQ(Names(p + "/bin"), (std::set<std::string>{"marlpostd", "marlpostctl"}));
    EXPECT_EQ(Names(p + "/auditlogs"), (std::set<std::string>{"auditconfig.xml"}));

    // An executable file where data is kept is a program too; a link is
    // not followed.
    WriteFile(p + "/logs/rotate.sh", "#!/bin/sh\n");
    chmod((p + "/logs/rotate.sh").c_str(), 0750);
    WriteFile(p + "/logs/kept.log", "old\n");
    chmod((p + "/logs/kept.log").c_str(), 0640);
    ASSERT_EQ(symlink("kept.log", (p + "/logs/link.log").c_str()), 0);
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Put&TYPE=log&NAME=rotate.sh&POST_BODY=x")),
              "Error: " + p + "/logs/rotate.sh is executable and is not written remotely: programs are not changed "
              "through the file service");
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Put&TYPE=log&NAME=link.log&POST_BODY=x")),
              "Error: " + p + "/logs/link.log is a link and is not written remotely");
    EXPECT_EQ(ReadFile(p + "/logs/rotate.sh"), "#!/bin/sh\n");
    EXPECT_EQ(ReadFile(p + "/logs/kept.log"), "old\n");

    // What the service is for: a file that was there keeps its bits less
    // any execute bit, a new one is the owner's alone.
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Put&TYPE=log&NAME=kept.log&POST_BODY=new")),
              "Success: file " + p + "/logs/kept.log saved");
    EXPECT_EQ(ReadFile(p + "/logs/kept.log"), "new");
    EXPECT_EQ(Mode(p + "/logs/kept.log"), 0640u);
    WriteFile(p + "/site.xml", "<old/>");
    chmod((p + "/site.xml").c_str(), 0644);
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Put&NAME=site.xml&POST_BODY=<new/>")),
              "Success: file " + p + "//site.xml saved");
    EXPECT_EQ(ReadFile(p + "/site.xml"), "<new/>");
    EXPECT_EQ(Mode(p + "/site.xml"), 0644u);
    EXPECT_EQ(Line(m.Post("SCREEN_ID=FILE&ACTION=Put&NAME=other.xml&POST_BODY=<x/>")).rfind("Success: ", 0), 0u);
    EXPECT_EQ(Mode(p + "/other.xml"), 0600u);
    EXPECT_EQ(Names(p + "/logs").count(".kept.log"), 0u);
    for (const std::string &name : Names(p + "/logs")) EXPECT_NE(name[0], '.') << name;
}

namespace {
// The one-line reply of the file service in the child's answer.
std::string Reply(const Answer &a)
{
    std::string b = a.body;
    if (!b.empty() && b.back() == '\n') b.pop_back();
    return b;
}
const char kKeyRefused[] = "Error: the file holds a private key and is not handed out";
const char kWalletRefused[] = "Error: only certificates are handed out from a wallet";
}  // namespace

// No private key leaves through the file service, whatever the file is
// called, in whatever directory, behind whatever link, in whatever
// encoding (PEM of every kind, DER plain or encrypted, PKCS#12, a key
// under a certificate's label), even where the marker crosses the
// service's read chunks; from a wallet folder only what parses as
// certificates is handed out.  Keys are made with openssl in the test's
// own home.
TEST(MarlpostaClusterOps, FileServiceHandsOutNoKey)
{
    if (RunProcess({"/bin/sh", "-c", "command -v openssl"}, {}).status != 0) GTEST_SKIP() << "openssl is not installed";
    CgiHome h;
    const std::string w = h.dir + "/wallets/default";
    const std::string script =
        "set -e; mkdir -p '" + w + "'; cd '" + h.home.path + "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=node;"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec8.pem;"
        "openssl pkey -in key.pem -traditional -out rsa.pem;"
        "openssl ec -in ec8.pem -out ec.pem;"
        "openssl pkey -in key.pem -aes256 -passout pass:pw -out enc.pem;"
        "openssl pkey -in key.pem -outform DER -out key.der;"
        "openssl rsa -in key.pem -traditional -outform DER -out rsa.der;"
        "openssl x509 -in cert.pem -outform DER -out cert.der;"
        "openssl pkcs12 -export -in cert.pem -inkey key.pem -passout pass:pw -out ewallet.p12;"
        "openssl pkcs8 -topk8 -in key.pem -v2 aes256 -passout pass:pw -outform DER -out enc8.der;"
        "cp enc8.der '" + w + "/'; cp enc8.der '" + h.dir + "/';"
        "cp key.pem cert.pem ewallet.p12 '" + w + "'; cp cert.pem '" + w + "/ca.pem';"
        "cp cert.der '" + w + "/ca.der'; cp ewallet.p12 '" + w + "/renamed.crt';"
        "echo 'a note' > '" + w + "/notes.txt'; cp key.pem '" + h.dir + "/copy-of-key.txt';"
        "cp rsa.pem ec.pem enc.pem key.der rsa.der '" + h.dir + "/'; cp cert.pem '" + h.dir + "/mycert.pem';"
        "ln -s wallets/default/notes.txt '" + h.dir + "/note-link'; ln -s '" + w + "/key.pem' '" + h.dir +
        "/key-link'";
    const ProcResult made = RunProcess({"/bin/sh", "-c", script + " 2>&1"}, {}, 60000);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // A certificate followed by a key whose marker crosses the first read
    // chunk's end (4095 bytes).
    std::string mixed = ReadFile(h.home.path + "/cert.pem");
    mixed += std::string(4088 - mixed.size(), '#') + "\n" + ReadFile(h.home.path + "/key.pem");
    WriteFile(h.dir + "/logs/mixed.log", mixed);
    WriteFile(w + "/bundle.pem", ReadFile(h.home.path + "/cert.pem") + ReadFile(h.home.path + "/key.pem"));
    WriteFile(w + "/chain.pem", ReadFile(h.home.path + "/cert.pem") + ReadFile(h.home.path + "/cert.pem"));
    // A key under a certificate's label, and DER that only begins as a
    // certificate does (a SEQUENCE in a SEQUENCE).
    const std::string keyB64 = Base64(ReadFile(h.home.path + "/key.der"));
    std::string fake = "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < keyB64.size(); i += 64) fake += keyB64.substr(i, 64) + "\n";
    WriteFile(w + "/fake.pem", fake + "-----END CERTIFICATE-----\n");
    WriteFile(w + "/shape.der", std::string("\x30\x08\x30\x06\x02\x01\x05\x04\x01\x00", 10));
    // A key after a certificate in another encoding: every object of the
    // file is judged, not its first.
    const std::string certDer = ReadFile(h.home.path + "/cert.der");
    WriteFile(w + "/certenc.pem", ReadFile(h.home.path + "/cert.pem") + ReadFile(h.home.path + "/enc8.der"));
    WriteFile(w + "/derchain.der", certDer + certDer);
    WriteFile(w + "/dercert-key.der", certDer + ReadFile(h.home.path + "/key.der"));
    WriteFile(h.dir + "/dercert-key.der", certDer + ReadFile(h.home.path + "/rsa.der"));
    WriteFile(h.dir + "/logs/dercert-enc.log", certDer + ReadFile(h.home.path + "/enc8.der"));

    const struct {
        const char *type, *name, *want;  // want: the refusal, or nullptr when served whole
    } rows[] = {
        {"wallet", "default/key.pem", kKeyRefused},
        {"wallet", "default/ewallet.p12", kKeyRefused},
        {"wallet", "default/renamed.crt", kKeyRefused},
        {"wallet", "default/bundle.pem", kKeyRefused},
        {"wallet", "default/notes.txt", kWalletRefused},
        {"wallet", "default/cert.pem", nullptr},
        {"wallet", "default/ca.pem", nullptr},
        {"wallet", "default/ca.der", nullptr},
        {"wallet", "default/chain.pem", nullptr},
        {"wallet", "default/enc8.der", kKeyRefused},
        {"wallet", "default/fake.pem", kKeyRefused},
        {"wallet", "default/shape.der", kWalletRefused},
        {"config", "enc8.der", kKeyRefused},
        {"config", "copy-of-key.txt", kKeyRefused},
        {"config", "rsa.pem", kKeyRefused},
        {"config", "ec.pem", kKeyRefused},
        {"config", "enc.pem", kKeyRefused},
        {"config", "key.der", kKeyRefused},
        {"config", "rsa.der", kKeyRefused},
        {"config", "key-link", kKeyRefused},
        {"config", "note-link", kWalletRefused},
        {"config", "mycert.pem", nullptr},
        {"config", "marlpost.xml", nullptr},
        {"log", "mixed.log", kKeyRefused},
        {"wallet", "default/certenc.pem", kKeyRefused},
        {"wallet", "default/dercert-key.der", kKeyRefused},
        {"wallet", "default/derchain.der", nullptr},
        {"config", "dercert-key.der", kKeyRefused},
        {"log", "dercert-enc.log", kKeyRefused},
    };
    for (const auto &row : rows) {
        for (const char *binary : {"", "&binary=1"}) {
            const std::string q =
                std::string("SCREEN_ID=FILE&ACTION=Get&TYPE=") + row.type + "&NAME=" + row.name + binary;
            const Answer a = h.Get(q, {kAuthorization});
            ExpectWhole(a, q);
            if (row.want) {
                EXPECT_EQ(Reply(a), row.want) << q;
                EXPECT_EQ(a.body.find("PRIVATE KEY"), std::string::npos) << q;
            } else {
                const std::string dir = std::string(row.type) == "wallet" ? h.dir + "/wallets/" : h.dir + "/";
                const std::string bytes = ReadFile(dir + row.name);
                // As text a file ends at its first zero byte.
                if (!*binary && bytes.find('\0') != std::string::npos) continue;
                EXPECT_TRUE(a.body == (*binary ? Base64(bytes) : bytes)) << q << "\n" << a.body.substr(0, 200);
            }
        }
    }
}

// The server's own settings are refused by the file they are, not by the
// name the request gives: doubled separators and "." pieces, a climb
// back into the folder, a link to the file (also one into a folder of
// another kind, and one to a file not there yet), a link to the folder,
// and another hard link to the file.  A name beside them is written.
TEST(MarlpostaClusterOps, GuardedSettingsByAnyName)
{
    CgiHome h;
    const std::string internal = h.dir + "/internal.xml";
    WriteFile(internal, "<INTERNAL/>\n");
    mkdir((h.dir + "/a").c_str(), 0755);
    ASSERT_EQ(symlink("internal.xml", (h.dir + "/lnk").c_str()), 0);
    ASSERT_EQ(symlink("auditconfig.xml", (h.dir + "/audit-link").c_str()), 0);
    ASSERT_EQ(symlink(".", (h.dir + "/here").c_str()), 0);
    ASSERT_EQ(symlink("..", (h.dir + "/logs/up").c_str()), 0);
    ASSERT_EQ(link(internal.c_str(), (h.dir + "/hard.xml").c_str()), 0);
    const struct {
        const char *type, *name;
    } rows[] = {
        {"config", "internal.xml"},      {"config", ".//./internal.xml"}, {"config", "a/../internal.xml"},
        {"config", "lnk"},               {"config", "here/internal.xml"}, {"config", "here/./auditconfig.xml"},
        {"config", "audit-link"},        {"config", "hard.xml"},          {"config", "internal.xml.bak"},
        {"log", "up/internal.xml"},      {"log", "up//auditconfig.xml"},  {"wallet", "../internal.xml"},
    };
    for (const auto &row : rows) {
        for (const char *action : {"Put", "Delete"}) {
            const std::string q = std::string("SCREEN_ID=FILE&ACTION=") + action + "&TYPE=" + row.type +
                                  "&NAME=" + row.name + "&POST_BODY=<x/>";
            const Answer a = h.Get(q, {kAuthorization, kOwnPage});
            ExpectWhole(a, q);
            EXPECT_EQ(Reply(a).rfind("Error: ", 0), 0u) << q << ": " << a.body;
        }
    }
    EXPECT_EQ(ReadFile(internal), "<INTERNAL/>\n");
    EXPECT_EQ(ReadFile(h.dir + "/hard.xml"), "<INTERNAL/>\n");
    EXPECT_FALSE(FileExists(h.dir + "/auditconfig.xml"));
    EXPECT_FALSE(FileExists(h.dir + "/internal.xml.bak"));
    const Answer other = h.Get("SCREEN_ID=FILE&ACTION=Put&NAME=here/other.xml&POST_BODY=<x/>", {kAuthorization, kOwnPage});
    EXPECT_EQ(Reply(other).rfind("Success: ", 0), 0u) << other.body;
    EXPECT_EQ(ReadFile(h.dir + "/other.xml"), "<x/>");
}

// The file service and the receiving side in the CGI child itself: the
// memory manager's own accounting shows that no request leaves anything
// behind.
TEST(MarlpostaClusterOps, ChildLeavesNothingBehind)
{
    CgiHome h;
    WriteFile(h.dir + "/blob.bin", std::string(9000, 'z'));
    const std::vector<std::string> queries = {
        "SCREEN_ID=FILE&ACTION=Get&NAME=blob.bin&binary=1",
        "SCREEN_ID=FILE&ACTION=Get&NAME=../x",
        "SCREEN_ID=FILE&ACTION=Put&NAME=n.txt&TYPE=log&POST_BODY=abc",
        "SCREEN_ID=FILE&ACTION=Put&NAME=w.bin&TYPE=log&binary=1&POST_BODY=AAEC",
        "SCREEN_ID=FILE&ACTION=Timestamp&NAME=n.txt&TYPE=log",
        "SCREEN_ID=DIR&ACTION=List&NAME=.",
        "SCREEN_ID=CGA.Operations&ACTION=Config_Request",
        "SCREEN_ID=CGA.Operations&ACTION=Show",
        "SCREEN_ID=CGA&ACTION=Show",
        "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=" + ReadFile(h.Live()),
    };
    for (const auto &q : queries) {
        const Answer a = h.Get(q, {kAuthorization, kOwnPage});
        ExpectWhole(a, q);
    }
    EXPECT_EQ(ReadFile(h.dir + "/logs/w.bin"), std::string("\x00\x01\x02", 3));
    const Answer members = h.Get("SCREEN_ID=CGA.Cluster.Propagate_Show&ACTION=Yes", {kAuthorization, kOwnPage});
    ExpectWhole(members, "cluster members");
    EXPECT_EQ(members.Message(), "Problem in CLUSTER section");
    const Answer config = h.Get("SCREEN_ID=CGA.Operations&ACTION=Config_Request", {kAuthorization, kOwnPage});
    EXPECT_TRUE(config.body == "Success: cacheID=1: " + ReadFile(h.Live()) + "\n") << config.body.substr(0, 200);
    EXPECT_TRUE(ReadFile(h.dir + "/marlpost.xml.bak") == ReadFile(h.Live())) << "received, the old one kept";
}

// What the configuration and the request give is escaped where it is
// shown: in the XML reply's values and in the pages.
TEST(MarlpostaClusterOps, ValuesAreEscaped)
{
    CgiHome h;
    // Each member on ports of its own, where nothing else listens.
    std::string text = WithFreePorts(WithFreePorts(WithMoreCaches(ReadFile(h.Live()), 2, 2)));
    text.replace(text.find("NAME=\"sample\""), 13, "NAME=\"a&lt;b&amp;c&quot;d\"");
    WriteFile(h.Live(), text);
    const Answer xml =
        h.Get("SCREEN_ID=CGA.Operations&ACTION=Merge+Selected&cache_id=1&response_type=xml", {kAuthorization, kOwnPage});
    ExpectWhole(xml, "merge of the own member");
    EXPECT_NE(xml.body.find("<ENTRY NAME=\"MESSAGE\" VALUE=\"a&lt;b&amp;c&quot;d is the source cache.\"/>"),
              std::string::npos)
        << xml.body;
    const Answer page =
        h.Get("SCREEN_ID=CGA.Operations&ACTION=Propagate+to+Selected&cache_id=1", {kAuthorization, kOwnPage});
    EXPECT_EQ(page.Message(), "a&lt;b&amp;c&quot;d is the source cache.");
    const Answer rows = h.Get("SCREEN_ID=CGA&ACTION=Show&cache_id=1%22%3E", {kAuthorization});
    ExpectWhole(rows, "operations page");
    EXPECT_NE(rows.body.find(">a&lt;b&amp;c&quot;d</label>"), std::string::npos) << rows.body;
    EXPECT_NE(rows.body.find("var acgiPreselect = \"1\";"), std::string::npos) << "only the number is kept";
}
