// Requests on marlposta's administration port, with curl as the client:
// the generated pages, admission by subnet and by the administrator's
// Basic credentials (with the pause after a wrong password), the
// operations the server performs itself, the refusal of state changes
// sent from another site, and, on a test build whose administration
// interface is a scripted responder, the CGI children: their environment,
// descriptors, request bodies, output headers, redirects and failures.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browser.h"
#include "cgi_home.h"
#include "log_shape.h"
#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"
#include "scenario_origin.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kCgiTest = MARLPOSTA_CGITEST;
const std::string kCache = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;
// SHA-1 of "op-pass-7", as configured administrator hashes are kept.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAuth[] = "administrator:op-pass-7";

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A running administration server in a private product home.
struct Admin {
    TempDir home, tmp;
    std::string cfg, security, cacheXml;
    // Attributes added to the ADMINISTRATION listener.
    std::string listenAttrs;
    // Replaces the empty IDENTITY element when set.
    std::string identity;
    // The ADMINISTRATION listener's IPADDR when set.
    std::string adminIp;
    // Text replacements made in the configuration.
    std::vector<std::pair<std::string, std::string>> edits;
    // What the last start wrote.
    std::string startOut, startErr;
    int port = 0, pid = -1;

    // extraSecurity goes inside SECURITY, cacheXml inside CACHE.  A free
    // port can be taken by another process before the server binds it
    // (tests run in parallel): the start is tried again on new ports.
    bool Start(const std::string &program, const std::string &extraSecurity = "", const std::string &cacheXmlIn = "",
               bool withCacheServer = true)
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/bin").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        if (withCacheServer) symlink(kCache.c_str(), (home.path + "/marlpost/bin/marlpostd").c_str());
        security = extraSecurity;
        cacheXml = cacheXmlIn;
        cfg = tmp.File("marlpost.xml");
        for (int attempt = 0;; ++attempt) {
            const std::string text = WriteConfig(0);
            size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
            port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
            ProcResult r = RunProcess({program, "-T", "-N", "-C", cfg}, Vars());
            startOut = r.out;
            startErr = r.err;
            const size_t k = r.out.find("running as process ");
            if (r.status == 0 && k != std::string::npos) {
                pid = atoi(r.out.c_str() + k + 19);
                return pid > 0;
            }
            const std::string log = EventLog();
            if (attempt >= 2 || log.find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << r.out << r.err << log;
                return false;
            }
            // The failed start's complaint about its port is not the next
            // start's problem.
            unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
        }
    }
    // Writes the configuration on new free ports, keeping the
    // administration port when adminPort is given; its text.
    std::string WriteConfig(int adminPort)
    {
        std::string text = WithFreePorts(SampleConfigFor(home.path));
        size_t at = text.find("<SECURITY/>");
        text.replace(at, 11, std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>" +
                                 security + "</SECURITY>");
        if (!cacheXml.empty()) text.insert(text.find("</CACHE>"), cacheXml);
        if (!listenAttrs.empty()) text.insert(text.find("PORTTYPE=\"ADMINISTRATION\"") + 25, " " + listenAttrs);
        if (!identity.empty()) text.replace(text.find("<IDENTITY/>"), 11, identity);
        for (const auto &e : edits) {
            const size_t at = text.find(e.first);
            if (at != std::string::npos) text.replace(at, e.first.size(), e.second);
        }
        if (!adminIp.empty()) {
            const size_t l = text.rfind("IPADDR=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 8;
            text.replace(l, text.find('"', l) - l, adminIp);
        }
        if (adminPort) {
            const size_t p = text.rfind("PORT=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
            text.replace(p, text.find('"', p) - p, std::to_string(adminPort));
        }
        WriteFile(cfg, text);
        return text;
    }
    // The marker is the server's own; no CGI child may see it.
    std::vector<std::string> Vars() const
    {
        return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path, "MARLPOSTA_SERVER_ONLY=kept-in-the-server"};
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    ~Admin()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitFor([&] { return !ProcessAlive(pid); }, 30000);
        }
    }
};

// curl -s -i with the arguments; the whole answer (head and body).
std::string Curl(const std::vector<std::string> &args, int timeoutMs = 20000)
{
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, timeoutMs).out;
}

std::string StatusLine(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }
std::string Body(const std::string &answer)
{
    const size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}
// The real cache server's start through the administration port; the
// answer's body.  A start that failed because one of its ports was taken
// meanwhile is tried again on new ones (the cache server reads the
// configuration at each start).
std::string RawStart(Admin &a)
{
    for (int attempt = 0;; ++attempt) {
        const size_t seen = a.EventLog().size();
        const std::string body = Body(Curl({"-u", kAuth, "-H", kAdminRequestHeader, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStart")}, 60000));
        if (body.find("Success: ") != std::string::npos || attempt >= 2 ||
            a.EventLog().find("Address already in use", seen) == std::string::npos)
            return body;
        (void)a.WriteConfig(a.port);
    }
}
bool HasHeader(const std::string &answer, const std::string &line)
{
    return answer.substr(0, answer.find("\r\n\r\n")).find("\r\n" + line + "\r\n") != std::string::npos;
}

// A connection's answer within ms: what it sent until it closed.
struct Ended {
    bool closed = false;
    std::string got;
};
Ended ReadUntilClosed(int fd, int ms)
{
    Ended e;
    const auto t = Clock::now();
    while (SecondsSince(t) * 1000 < ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            e.closed = true;
            break;
        }
        e.got.append(buf, static_cast<size_t>(n));
    }
    return e;
}

std::vector<std::string> LogLines(const std::string &log)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        v.push_back(log.substr(pos, end - pos));
        pos = end + 1;
    }
    return v;
}

// "[ADM dd/Mon/yyyy:hh:mm:ss +zzzz] " and then "[severity number] " or
// "[req-info] ".
bool IsEntryLine(const std::string &l)
{
    const std::string shape = "[ADM 99/Aaa/9999:99:99:99 +9999] ";
    if (l.size() < shape.size() + 4) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = l[i], want = shape[i];
        const bool ok = want == '9' ? isdigit(static_cast<unsigned char>(c)) != 0
                        : want == 'A' ? isupper(static_cast<unsigned char>(c)) != 0
                        : want == 'a' ? islower(static_cast<unsigned char>(c)) != 0
                        : want == '+' ? (c == '+' || c == '-')
                                      : c == want;
        if (!ok) return false;
    }
    const std::string rest = l.substr(shape.size());
    if (rest.rfind("[req-info] ", 0) == 0) return true;
    static const char *const kSev[] = {"debug", "trace", "notification", "warning", "error", "alert", "internal"};
    for (const char *sev : kSev) {
        const std::string open = std::string("[") + sev + " ";
        if (rest.rfind(open, 0) != 0) continue;
        size_t i = open.size();
        const size_t digits = i;
        while (i < rest.size() && isdigit(static_cast<unsigned char>(rest[i]))) ++i;
        return i > digits && rest.compare(i, 2, "] ") == 0;
    }
    return false;
}

// The index of the first line of the event, or -1.
int EventLine(const std::vector<std::string> &lines, int number)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = -1;
        if (ParseEventLine(lines[i], &n, nullptr) && n == number) return static_cast<int>(i);
    }
    return -1;
}

// The text of the "[ecid: ...]" field of a line, or "".
std::string EcidOf(const std::string &line)
{
    const size_t p = line.find("[ecid: ");
    if (p == std::string::npos) return "";
    const size_t e = line.find(']', p);
    return e == std::string::npos ? "" : line.substr(p + 7, e - p - 7);
}
}  // namespace

// What the server drafts itself: every draft carries Date, Allow and
// Server; a path outside the interface is not found; HEAD keeps the
// Content-Length and sends no body; a request without credentials gets the
// administrator realm's challenge at once.
TEST(MarlpostaAdminPort, GeneratedPagesAndTheChallenge)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    const std::string nf = Curl({a.Url("/index.html")});
    EXPECT_EQ(StatusLine(nf), "HTTP/1.1 404 Not Found");
    EXPECT_NE(Body(nf).find("The requested URL was not found."), std::string::npos) << nf;
    EXPECT_NE(nf.find("\r\nDate: "), std::string::npos);
    EXPECT_TRUE(HasHeader(nf, "Allow: GET, HEAD"));
    EXPECT_TRUE(HasHeader(nf, "Server: Tavrin-Marlpost/R4 (4.2.1.6)"));
    EXPECT_TRUE(HasHeader(nf, "Content-Length: " + std::to_string(Body(nf).size())));

    const std::string head = Curl({"-I", a.Url("/index.html")});
    EXPECT_EQ(StatusLine(head), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(HasHeader(head, "Content-Length: " + std::to_string(Body(nf).size()))) << head;
    EXPECT_EQ(Body(head), "");

    const auto t = Clock::now();
    const std::string anon = Curl({a.Url("/marlpostadmin")});
    EXPECT_LT(SecondsSince(t), 4.0) << "no credentials: answered without the wrong password's 5 s delay";
    EXPECT_EQ(StatusLine(anon), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(HasHeader(anon, "WWW-Authenticate: Basic Realm=\"Marlpost Administrator\"")) << anon;
    EXPECT_FALSE(HasEvent(a.EventLog(), 11818));
}

// A wrong password costs its own connection five seconds and event 11818;
// the other connections are answered meanwhile.
TEST(MarlpostaAdminPort, WrongPasswordPausesOnlyItsConnection)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    std::string wrong;
    double took = 0;
    std::atomic<bool> done{false};
    std::thread t([&] {
        const auto t0 = Clock::now();
        wrong = Curl({"-u", "administrator:nope", a.Url("/marlpostadmin")});
        took = SecondsSince(t0);
        done = true;
    });
    // Other requests are answered while the refused login pauses.
    int answered = 0;
    while (!done) {
        EXPECT_EQ(StatusLine(Curl({a.Url("/other")})), "HTTP/1.1 404 Not Found");
        if (!done) ++answered;
    }
    t.join();
    EXPECT_GE(answered, 1) << "answered during the pause";
    EXPECT_EQ(StatusLine(wrong), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(HasHeader(wrong, "WWW-Authenticate: Basic Realm=\"Marlpost Administrator\""));
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 60.0) << "the pause ends";
    // Every report is in the file when it returns: the warning is there
    // before the answer went out.
    const std::vector<std::string> lines = LogLines(a.EventLog());
    const int at = EventLine(lines, 11818);
    ASSERT_GT(at, 0) << a.EventLog();
    EXPECT_TRUE(HasEvent(a.EventLog(), 11818, "127.0.0.1"));
    // The request's first event comes after its request information, with
    // the same execution-context id.
    const std::string &info = lines[at - 1];
    EXPECT_EQ(info.rfind("[ADM ", 0), 0u) << info;
    EXPECT_NE(info.find("] [req-info] [ecid: "), std::string::npos) << info;
    EXPECT_NE(info.find("] [client: 127.0.0.1] [host: 127.0.0.1:" + std::to_string(a.port) + "] [url: /marlpostadmin] "),
              std::string::npos) << info;
    const std::string ecid = EcidOf(info);
    EXPECT_NE(ecid, "");
    EXPECT_NE(lines[at].find("] [warning 11818] [ecid: " + ecid + "] "), std::string::npos) << lines[at];
    EXPECT_EQ(CountOccurrences(a.EventLog(), "[ecid: " + ecid + "]"), 2u) << "one request, one information line";
}

// The server's events are in its own file, "admin_" and the configured
// name, never in the cache server's: a header line, then entries
// "[ADM date] [severity number] " or request-information lines.  Control
// bytes a client sends (here in the Host of a refused login) are written
// escaped, so no client can start a line of its own.
TEST(MarlpostaEventLog, OwnFileLayoutAndEscapedClientBytes)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    const std::string host = "h\x1b[2J\rX\x07";
    // A URL longer than 512 characters is written whole.
    const std::string url = "/marlpostadmin?pad=" + std::string(600, 'u') + "&end=1";
    // administrator:nope
    const std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + host +
                                "\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcjpub3Bl\r\nConnection: close\r\n\r\n";
    const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request, 5000));
    const Ended e = ReadUntilClosed(fd, 60000);
    close(fd);
    const std::string status = StatusLine(e.got);
    EXPECT_TRUE(status == "HTTP/1.1 401 Unauthorized" || status == "HTTP/1.1 400 Bad Request") << e.got;
    // A login refused after the pause, or a head refused with its event
    // (a bare CR is no byte of a field value): either way the request
    // reached the event log.
    ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11818) || HasEvent(a.EventLog(), 12417); }, 30000))
        << a.EventLog();

    const std::string logs = a.home.path + "/marlpost/logs";
    EXPECT_FALSE(FileExists(logs + "/event_log")) << "the cache server's file is not written";
    const std::string log = a.EventLog();
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_GE(lines.size(), 3u) << log;
    EXPECT_EQ(lines[0].rfind("[ADM Generated by Tavrin Marlpost on ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), ']');
    EXPECT_EQ(log.back(), '\n') << "every entry ends its line";
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(IsEntryLine(lines[i])) << i << ": " << lines[i];
    EXPECT_GE(EventLine(lines, 9607), 1) << "the start is logged";
    for (size_t i = 0; i < log.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(log[i]);
        ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "raw control byte " << int(c) << " at " << i << "\n" << log;
    }
    // Escaped in the request information of a refused login, or in the
    // received text of a refused head.
    EXPECT_TRUE(log.find("h\\x1b[2J\\x0dX\\x07") != std::string::npos || log.find("h%1B[2J%0DX%07") != std::string::npos)
        << "the host, escaped\n" << log;
    if (HasEvent(log, 11818)) {
        const int at = EventLine(lines, 11818);
        ASSERT_GT(at, 0);
        EXPECT_NE(lines[at - 1].find("] [req-info] [ecid: "), std::string::npos) << lines[at - 1];
        EXPECT_NE(lines[at - 1].find("[url: " + url + "] "), std::string::npos) << lines[at - 1];
    }
    // Started as root without a user to run as: said at start.
    if (geteuid() == 0) {
        EXPECT_TRUE(HasEvent(log, 11822)) << log;
    }
}

// The bytes of the event log's lines, for a fixed set of reports, with
// execution-context ids on and off: the file's header, a report outside
// any request, and a refused login's request information with its event
// under the request's id.  The date, the id's number, the header's clock
// text and the port are the only parts that change from run to run; the
// lines are compared whole after those are replaced.
TEST(MarlpostaEventLog, LinesKeepTheirBytes)
{
    const struct {
        const char *ecid;
        std::vector<std::string> want;   // in this order, each whole
        size_t      reqInfo;             // request-information lines
    } rows[] = {
        {"YES",
         {"[ADM DATE] [notification 9607] [ecid: -] Admin Server started",
          "[ADM DATE] [req-info] [ecid: ID] [client: 127.0.0.1] [host: 127.0.0.1:PORT] [url: /marlpostadmin?a=b%20c] ",
          "[ADM DATE] [warning 11818] [ecid: ID] Wrong administrator credentials from client 127.0.0.1"},
         1},
        {"NO",
         {"[ADM DATE] [notification 9607] Admin Server started",
          "[ADM DATE] [warning 11818] Wrong administrator credentials from client 127.0.0.1"},
         0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.ecid);
        Admin a;
        a.edits.push_back({"ECID=\"YES\"", std::string("ECID=\"") + r.ecid + "\""});
        ASSERT_TRUE(a.Start(kAdmin));
        const std::string wrong = Curl({"-u", "administrator:nope", a.Url("/marlpostadmin?a=b%20c")});
        EXPECT_EQ(StatusLine(wrong), "HTTP/1.1 401 Unauthorized");
        ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11818); }, 30000)) << a.EventLog();
        const std::string log = a.EventLog();
        const std::vector<std::string> raw = LogLines(log);
        ASSERT_FALSE(raw.empty());
        EXPECT_TRUE(LogIsBracketedHeader(raw[0], "ADM")) << raw[0];
        std::vector<std::string> lines;
        std::vector<std::string> ids;
        size_t reqInfo = 0;
        for (size_t i = 1; i < raw.size(); ++i) {
            std::string l = LogDateMasked(raw[i], "ADM");
            if (EcidOf(l) != "" && EcidOf(l) != "-") ids.push_back(EcidOf(l));
            l = LogEcidMasked(l);
            const std::string host = "127.0.0.1:" + std::to_string(a.port) + "]";
            const size_t h = l.find(host);
            if (h != std::string::npos) l.replace(h, host.size(), "127.0.0.1:PORT]");
            if (l.find("] [req-info] ") != std::string::npos) ++reqInfo;
            lines.push_back(l);
        }
        size_t from = 0;
        for (const std::string &w : r.want) {
            size_t i = from;
            while (i < lines.size() && lines[i] != w) ++i;
            EXPECT_LT(i, lines.size()) << "missing or out of order: " << w << "\n" << log;
            if (i < lines.size()) from = i + 1;
        }
        EXPECT_EQ(reqInfo, r.reqInfo) << log;
        // The request's information and its event name the same id.
        EXPECT_EQ(ids.size(), 2 * r.reqInfo) << log;
        if (ids.size() == 2) {
            EXPECT_EQ(ids[0], ids[1]);
        }
    }
}

// The verbosity of a module is the one its VERBOSITYFORMODULE gives, for
// the server's own reports as for the others: the start (module main,
// notification) is written or left out by the level of main, not by that
// of another module or of the whole log, and the warning about a plain
// listener on the network (module admin) keeps the level of its own.
TEST(MarlpostaEventLog, EachModuleIsWrittenByItsOwnLevel)
{
    const struct {
        const char *verbosity;
        bool        started;   // 9607
    } rows[] = {
        {"<VERBOSITY LEVEL=\"WARNING\"><VERBOSITYFORMODULE MODULE=\"main\" LEVEL=\"NOTIFICATION\"/></VERBOSITY>", true},
        {"<VERBOSITY LEVEL=\"NOTIFICATION\"><VERBOSITYFORMODULE MODULE=\"main\" LEVEL=\"WARNING\"/></VERBOSITY>", false},
        {"<VERBOSITY LEVEL=\"WARNING\"><VERBOSITYFORMODULE MODULE=\"os\" LEVEL=\"NOTIFICATION\"/></VERBOSITY>", false},
        {"<VERBOSITY LEVEL=\"WARNING\"/>", false},
        {"<VERBOSITY LEVEL=\"NOTIFICATION\"/>", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.verbosity);
        Admin a;
        a.adminIp = "0.0.0.0";
        a.edits.push_back({"<VERBOSITY LEVEL=\"NOTIFICATION\"/>", r.verbosity});
        ASSERT_TRUE(a.Start(kAdmin));
        const std::string log = a.EventLog();
        EXPECT_EQ(HasEvent(log, 9607, "Admin Server started"), r.started) << log;
        EXPECT_TRUE(HasEvent(log, 11821)) << log;
    }
}

// The Basic credential decoder against the running server: the scheme in
// any letter case with exactly one blank, the first ':' splitting (the
// password may hold more), any configured hash accepting, user names
// compared exactly, 128 characters or more counting as no credentials.
// Presented and refused credentials cost the pause and event 11818; no
// usable credentials are answered at once and logged nowhere.
TEST(MarlpostaAdminPort, BasicCredentialDecoder)
{
    Admin a;
    // SHA-1 of "p:w:d": a second administrator entry.
    ASSERT_TRUE(a.Start(kCgiTest, "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"9a22bd783a7c4e8660cf1b4a2210ad9cbed1f551\"/>",
                        "", false));
    const std::string good = "YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";  // administrator:op-pass-7
    const struct {
        std::string value;
        std::string status;
        bool        refused;   // credentials presented and refused: paused, logged
    } rows[] = {
        {"Basic " + good, "HTTP/1.1 200 OK", false},
        {"BASIC " + good, "HTTP/1.1 200 OK", false},
        {"basic " + good, "HTTP/1.1 200 OK", false},
        {"bAsIc " + good, "HTTP/1.1 200 OK", false},
        {"Basic YWRtaW5pc3RyYXRvcjpwOnc6ZA==", "HTTP/1.1 200 OK", false},  // administrator:p:w:d
        {"Basic  " + good, "HTTP/1.1 401 Unauthorized", false},
        {"Basic YWRtaW5pc3RyYXRvcm9wLXBhc3MtNw==", "HTTP/1.1 401 Unauthorized", false},  // no ':'
        {"Basic YWRtaW5pc3RyYXRvcjp4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
         "eHh4eHh4eHh4eHh4eHh4eHh4eA==",
         "HTTP/1.1 401 Unauthorized", false},  // 134 characters
        {"Digest " + good, "HTTP/1.1 401 Unauthorized", false},
        {"Basic QWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=", "HTTP/1.1 401 Unauthorized", true},  // Administrator
        {"Basic YW9kX3VrZ3V0Om9wLXBhc3MtNw==", "HTTP/1.1 401 Unauthorized", true},      // aod_ukgut, off
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        const size_t before = CountEvents(a.EventLog(), 11818);
        const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
        ASSERT_GE(fd, 0);
        const auto t0 = Clock::now();
        ASSERT_TRUE(SendAll(fd, "GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: " + r.value +
                                    "\r\nConnection: close\r\n\r\n", 5000));
        const Ended e = ReadUntilClosed(fd, 60000);
        const double took = SecondsSince(t0);
        close(fd);
        EXPECT_EQ(StatusLine(e.got), r.status) << e.got;
        if (r.status != "HTTP/1.1 200 OK") {
            EXPECT_TRUE(HasHeader(e.got, "WWW-Authenticate: Basic Realm=\"Marlpost Administrator\"")) << e.got;
        }
        EXPECT_EQ(CountEvents(a.EventLog(), 11818), before + (r.refused ? 1 : 0)) << a.EventLog();
        if (r.refused) {
            EXPECT_GE(took, 4.9);
        }
    }
}

// A plain listener that other machines reach is named at start: Basic
// credentials cross the network in the clear there.  The loopback one of
// the other tests is not.
TEST(MarlpostaAdminPort, PlainListenerOnTheNetworkIsWarnedAbout)
{
    Admin open;
    open.adminIp = "0.0.0.0";
    ASSERT_TRUE(open.Start(kAdmin));
    EXPECT_TRUE(HasEvent(open.EventLog(), 11821, "0.0.0.0 port " + std::to_string(open.port))) << open.EventLog();
    Admin local;
    ASSERT_TRUE(local.Start(kAdmin));
    EXPECT_FALSE(HasEvent(local.EventLog(), 11821)) << local.EventLog();
}

// Started as root with IDENTITY USERID="nobody", the server runs as that
// user, and its event log, made by that user, still receives the reports
// written after the switch.
TEST(MarlpostaEventLog, RunsAsTheConfiguredUserAndKeepsLogging)
{
    if (geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
    const passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    Admin a;
    // The user reaches the home and owns the folders the server writes in
    // (its pid file, its log directory).
    ASSERT_EQ(chmod(a.home.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((a.home.path + "/marlpost").c_str(), 0755), 0);
    ASSERT_EQ(chown((a.home.path + "/marlpost").c_str(), uid, gid), 0);
    ASSERT_EQ(mkdir((a.home.path + "/marlpost/logs").c_str(), 0750), 0);
    ASSERT_EQ(chown((a.home.path + "/marlpost/logs").c_str(), uid, gid), 0);
    a.identity = "<IDENTITY USERID=\"nobody\"/>";
    ASSERT_TRUE(a.Start(kAdmin));
    const std::string status = ReadFile("/proc/" + std::to_string(a.pid) + "/status");
    const std::string id = std::to_string(uid);
    EXPECT_NE(status.find("\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"), std::string::npos) << status;
    struct stat st;
    ASSERT_EQ(stat((a.home.path + "/marlpost/logs/admin_event_log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_FALSE(HasEvent(a.EventLog(), 11822)) << "a user is configured";
    // A refused login is reported by the switched server.
    const std::string wrong = Curl({"-u", "administrator:nope", a.Url("/marlpostadmin")}, 60000);
    EXPECT_EQ(StatusLine(wrong), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(HasEvent(a.EventLog(), 11818, "127.0.0.1")) << a.EventLog();
}

// The operations the server answers itself, told from the rest by the
// exact action, and by the body of a POST; ChangeType sets the segment's
// status word that the next child reads; state changes from another
// site's page are refused.
TEST(MarlpostaAdminPort, InServerOperations)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const std::string stop = Curl({"-u", kAuth, "-H", kAdminRequestHeader, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")});
    EXPECT_EQ(StatusLine(stop), "HTTP/1.1 200 OK");
    // The blank page: the text and a line feed, nothing else.
    EXPECT_EQ(Body(stop), "Success: The cache server is already stopped\n");

    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=stop")})).find("responder ran"),
              std::string::npos) << "another action goes to the CGI child";
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin")})).find("responder ran; status word 0"), std::string::npos);

    // The body decides, whatever the query says.
    const std::string start = Curl({"-u", kAuth, "-H", kAdminRequestHeader, "--data", "SCREEN_ID=CGA&ACTION=Start",
                                    a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=stop")});
    EXPECT_EQ(StatusLine(start), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(start).find("<h2 style=\"color:#FF0000\">Error</h2>"), std::string::npos) << start;
    EXPECT_NE(Body(start).find("stat(" + a.home.path + "/marlpost/bin/marlpostd): No such file or directory"),
              std::string::npos) << start;

    const std::string change = Curl({"-u", kAuth, "-H", kAdminRequestHeader, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=ChangeType")});
    EXPECT_EQ(StatusLine(change), "HTTP/1.1 200 OK");
    EXPECT_TRUE(HasHeader(change, "Content-Length: 0"));
    EXPECT_EQ(Body(change), "");
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin")})).find("status word 1"), std::string::npos);

    const std::string raw = "/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop";
    const std::string self = "http://127.0.0.1:" + std::to_string(a.port);
    struct Row {
        std::string header;
        std::string status;
    } rows[] = {
        {"Sec-Fetch-Site: cross-site", "HTTP/1.1 403 Forbidden"},
        {"Sec-Fetch-Site: same-site", "HTTP/1.1 403 Forbidden"},
        {"Origin: http://evil.example", "HTTP/1.1 403 Forbidden"},
        {"Origin: http://127.0.0.1:1", "HTTP/1.1 403 Forbidden"},
        {"Referer: http://evil.example/page.html", "HTTP/1.1 403 Forbidden"},
        {"Sec-Fetch-Site: same-origin", "HTTP/1.1 200 OK"},
        {"Sec-Fetch-Site: none", "HTTP/1.1 200 OK"},
        {"Origin: " + self, "HTTP/1.1 200 OK"},
        {"Referer: " + self + "/marlpostadmin", "HTTP/1.1 200 OK"},
        // A page that hides where it is (referrerpolicy="no-referrer" to a
        // host that is no loopback name) sends none of the three: nothing
        // says it is this server's own, so the change is refused.
        {"X-Nothing: 1", "HTTP/1.1 403 Forbidden"},
        {kAdminRequestHeader, "HTTP/1.1 200 OK"},
        {"Origin: null", "HTTP/1.1 403 Forbidden"},
        {"Origin: http://127.0.0.1:" + std::to_string(a.port) + ".evil.example", "HTTP/1.1 403 Forbidden"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(StatusLine(Curl({"-u", kAuth, "-H", r.header, a.Url(raw)})), r.status) << r.header;
    // A sign of another site refuses even beside the scripts' header.
    EXPECT_EQ(StatusLine(Curl({"-u", kAuth, "-H", kAdminRequestHeader, "-H", "Sec-Fetch-Site: cross-site", a.Url(raw)})),
              "HTTP/1.1 403 Forbidden");
    // A cross-site page may still show the interface: only state changes
    // are refused.
    EXPECT_EQ(StatusLine(Curl({"-u", kAuth, "-H", "Sec-Fetch-Site: cross-site", a.Url("/marlpostadmin")})),
              "HTTP/1.1 200 OK");
}

// A client outside the trusted subnets is refused with the connection
// layer's request error on every request of the port, before credentials
// are looked at or a child starts.
TEST(MarlpostaAdminPort, ClientOutsideTheSubnetIsRefused)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.9.9.9\"/></SECURESUBNET>"));
    for (const std::string &path : {std::string("/marlpostadmin"), std::string("/other")}) {
        const std::string r = Curl({"--interface", "127.0.0.2", "-u", kAuth, a.Url(path)});
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 400 Bad Request") << path;
        EXPECT_NE(Body(r).find("The request contains invalid syntax."), std::string::npos);
    }
    // The loopback address itself is this machine and stays admitted.
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin")})).find("responder ran"), std::string::npos);
}

// This machine passes every mode, by its loopback addresses and by the
// addresses of its own interfaces, and the child sees the client's
// address as its text; another loopback address is not this machine.
TEST(MarlpostaAdminPort, ThisMachinePassesEveryModeAndIsNamedByItsAddress)
{
    // A non-loopback IPv4 address of this machine, when it has one.
    std::string own;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i && own.empty(); i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text))
                own = text;
        }
        freeifaddrs(list);
    }
    for (const char *mode : {"THIS_MACHINE_ONLY", "THIS_SUBNET", "LIST_OF_IPS"}) {
        SCOPED_TRACE(mode);
        Admin a;
        a.adminIp = "0.0.0.0";
        ASSERT_TRUE(a.Start(kCgiTest, std::string("<SECURESUBNET ALLOW=\"") + mode + "\"/>"));
        const std::string env = Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=env")}));
        EXPECT_NE(("\n" + env).find("\nREMOTE_ADDR=127.0.0.1\n"), std::string::npos) << env;
        EXPECT_EQ(StatusLine(Curl({"--interface", "127.0.0.2", "-u", kAuth, a.Url("/marlpostadmin")})),
                  "HTTP/1.1 400 Bad Request");
        if (own.empty()) continue;
        const std::string url = "http://" + own + ":" + std::to_string(a.port) + "/marlpostadmin?mode=env";
        const std::string mine = Body(Curl({"--interface", own, "-u", kAuth, url}));
        EXPECT_NE(("\n" + mine).find("\nREMOTE_ADDR=" + own + "\n"), std::string::npos) << own << "\n" << mine;
    }
    // Over IPv6 the loopback address passes as well, with its own text.
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    const bool hasSix = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&six), sizeof six) == 0;
    if (probe >= 0) close(probe);
    if (!hasSix) return;
    Admin b;
    b.adminIp = "::1";
    ASSERT_TRUE(b.Start(kCgiTest, "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>"));
    const std::string env6 =
        Body(Curl({"-g", "-u", kAuth, "http://[::1]:" + std::to_string(b.port) + "/marlpostadmin?mode=env"}));
    EXPECT_NE(("\n" + env6).find("\nREMOTE_ADDR=::1\n"), std::string::npos) << env6;

    // A link-local address of this machine is this machine on its own
    // interface, and its text keeps the interface.
    std::string link;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i && link.empty(); i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || (i->ifa_flags & IFF_LOOPBACK)) continue;
            const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
            char text[INET6_ADDRSTRLEN];
            if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr) && inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text))
                link = std::string(text) + "%" + i->ifa_name;
        }
        freeifaddrs(list);
    }
    if (link.empty()) return;
    Admin c;
    c.adminIp = "::";
    ASSERT_TRUE(c.Start(kCgiTest, "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>"));
    const std::string zone = link.substr(0, link.find('%')) + "%25" + link.substr(link.find('%') + 1);
    const std::string envLink = Body(
        Curl({"-g", "-u", kAuth, "http://[" + zone + "]:" + std::to_string(c.port) + "/marlpostadmin?mode=env"}));
    EXPECT_NE(("\n" + envLink).find("\nREMOTE_ADDR=" + link + "\n"), std::string::npos) << link << "\n" << envLink;
}

// The CGI child's environment, descriptors and output headers.
TEST(MarlpostaAdminCgi, EnvironmentDescriptorsAndHeaders)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest));
    const std::string env = Body(Curl({"-u", kAuth, "-H", "Accept-Language: a", "-H", "Accept-Language: b", "-H",
                                       "Content-Type: text/x-test", "-H", "Proxy: http://evil.example:3128", "-H",
                                       "X_Under: 1", "-H", "X-Custom-One: v1", a.Url("/marlpostadmin?mode=env")}));
    for (const std::string &line : {std::string("HTTP_ACCEPT_LANGUAGE=a, b"), std::string("CONTENT_TYPE=text/x-test"),
                                    std::string("HTTP_X_CUSTOM_ONE=v1"), std::string("REQUEST_METHOD=GET"),
                                    std::string("SERVER_SOFTWARE=Tavrin-Marlpost/R4 (4.2.1.6)"),
                                    std::string("REMOTE_ADDR=127.0.0.1"), std::string("QUERY_STRING=mode=env"),
                                    std::string("SCRIPT_NAME=/marlpostadmin"), std::string("GATEWAY_INTERFACE=CGI/1.1"),
                                    std::string("SERVER_PROTOCOL=HTTP/1.1"), std::string("SERVER_NAME=127.0.0.1"),
                                    "SERVER_PORT=" + std::to_string(a.port), std::string("AUTH_TYPE=Basic"),
                                    std::string("REMOTE_USER=administrator"), "TAVRIN_HOME=" + a.home.path})
        EXPECT_NE(("\n" + env).find("\n" + line + "\n"), std::string::npos) << line << "\n" << env;
    // The credentials stay in the server, and so does its own environment.
    EXPECT_EQ(env.find("HTTP_AUTHORIZATION"), std::string::npos) << env;
    EXPECT_EQ(env.find("YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc"), std::string::npos) << env;
    EXPECT_EQ(env.find("MARLPOSTA_SERVER_ONLY"), std::string::npos) << env;
    EXPECT_EQ(env.find("HTTP_CONTENT_TYPE="), std::string::npos);
    EXPECT_EQ(env.find("HTTP_PROXY="), std::string::npos) << "a Proxy header never becomes HTTP_PROXY";
    EXPECT_EQ(env.find("X_UNDER"), std::string::npos) << "only names of letters, digits and -";

    EXPECT_EQ(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=fds")})), "0\n1\n2\n")
        << "no listener, client connection or server file in the child";

    const std::string nf = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=status404")});
    EXPECT_EQ(StatusLine(nf), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(HasHeader(nf, "Content-Type: text/html"));
    EXPECT_EQ(Body(nf), "<P>gone</P>\n");

    const std::string local = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=local")});
    EXPECT_EQ(StatusLine(local), "HTTP/1.1 404 Not Found") << "the server fetched the location itself";
    EXPECT_NE(Body(local).find("The requested URL was not found."), std::string::npos);

    const std::string remote = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=remote")});
    EXPECT_EQ(StatusLine(remote), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_TRUE(HasHeader(remote, "Location: http://h/")) << remote;

    const std::string big = Curl({"-u", kAuth, "-H", "X-Big: " + std::string(4090, 'v'), a.Url("/marlpostadmin")});
    EXPECT_EQ(StatusLine(big), "HTTP/1.1 500 Internal Error");
    EXPECT_NE(Body(big).find("<TITLE>Internal Error</TITLE>"), std::string::npos);

    const std::string nothing = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=nothing")});
    EXPECT_EQ(StatusLine(nothing), "HTTP/1.1 500 Internal Error");
    EXPECT_NE(Body(nothing).find("CGI program terminated unexpectedly"), std::string::npos) << nothing;
}

// A body longer than the first read reaches the child whole, also when the
// child writes much before it reads, so that both pipes fill.
TEST(MarlpostaAdminCgi, PostBodiesReachTheChildWhole)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest));
    std::string body;
    for (int i = 0; body.size() < 1000000; ++i) body += std::to_string(i) + ",";
    const std::string file = a.tmp.File("body");
    WriteFile(file, body);
    const std::string echo = Curl({"-u", kAuth, "-H", "Expect:", "--data-binary", "@" + file, a.Url("/marlpostadmin?mode=echo")});
    EXPECT_EQ(StatusLine(echo), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Body(echo) == body) << Body(echo).size() << " of " << body.size();
    const std::string chatty = Curl({"-u", kAuth, "--data-binary", "@" + file, a.Url("/marlpostadmin?mode=chatty")});
    EXPECT_TRUE(Body(chatty) == std::string(300000, 'x') + body) << Body(chatty).size();
}

// A body reaches the program as the connection read it: counted or
// chunked, whole and decoded, with its decoded length.  A coding other
// than chunked is not implemented, and a body over the 16 MiB cap is
// refused before the client is asked for it or any of it is read.
TEST(MarlpostaAdminCgi, RequestBodiesByTheirFraming)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest));
    std::string body;
    for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ";";
    const std::string file = a.tmp.File("body");
    WriteFile(file, body);
    const std::string echo = a.Url("/marlpostadmin?mode=echo");
    struct Row {
        const char              *what;
        std::vector<std::string> args;
        std::string              status;
        std::string              body;   // "" when only the status counts
        int                      event;
    } rows[] = {
        {"counted", {"-H", "Expect:", "--data-binary", "@" + file}, "HTTP/1.1 200 OK", body, 0},
        {"counted, after 100 Continue", {"-H", "Expect: 100-continue", "--data-binary", "@" + file},
         "HTTP/1.1 200 OK", body, 0},
        {"chunked", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file}, "HTTP/1.1 200 OK", body, 0},
        {"chunked, after 100 Continue",
         {"-H", "Transfer-Encoding: chunked", "-H", "Expect: 100-continue", "--data-binary", "@" + file},
         "HTTP/1.1 200 OK", body, 0},
        {"gzip", {"-H", "Transfer-Encoding: gzip", "--data-binary", "x"}, "HTTP/1.1 501 Not Implemented", "", 11361},
        {"empty coding", {"-H", "Transfer-Encoding;", "--data-binary", "x"}, "HTTP/1.1 400 Bad Request", "", 11360},
    };
    for (const Row &r : rows) {
        const size_t seen = a.EventLog().size();
        std::vector<std::string> args = {"-u", kAuth};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back(echo);
        std::string got = Curl(args, 60000);
        // curl shows the interim answer before the final one.
        if (got.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0) == 0) got = got.substr(25);
        EXPECT_EQ(StatusLine(got), r.status) << r.what << "\n" << got.substr(0, 400);
        if (!r.body.empty()) {
            EXPECT_TRUE(Body(got) == r.body) << r.what << ": " << Body(got).size() << " of " << r.body.size();
        }
        if (r.event) {
            EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog().substr(seen), r.event); }, 15000))
                << r.what << "\n" << a.EventLog().substr(seen);
        }
    }

    // Byte for byte: one chunk with an extension, the last chunk and a
    // trailer field.
    const std::string auth = "Authorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n";
    const auto exchange = [&](const std::string &request, bool sendsAll) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        EXPECT_GE(fd, 0);
        if (fd < 0) return std::string();
        EXPECT_TRUE(SendAll(fd, request, 20000) || !sendsAll);
        const Ended e = ReadUntilClosed(fd, 60000);
        close(fd);
        EXPECT_TRUE(e.closed);
        return e.got;
    };
    const std::string hello = exchange("POST /marlpostadmin?mode=echo HTTP/1.1\r\nHost: h\r\n" + auth +
                                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                           "5;name=value\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n",
                                       true);
    EXPECT_EQ(StatusLine(hello), "HTTP/1.1 200 OK") << hello;
    EXPECT_EQ(Body(hello), "hello");

    // Refused on the head alone: the answer comes although no body byte
    // was sent, and a 100-continue client is never asked to send one.
    const struct {
        const char *what;
        std::string request;
    } large[] = {
        {"counted", "POST /marlpostadmin?mode=echo HTTP/1.1\r\nHost: h\r\n" + auth + "Content-Length: 20971520\r\n"
                    "Expect: 100-continue\r\n\r\n"},
        {"one chunk", "POST /marlpostadmin?mode=echo HTTP/1.1\r\nHost: h\r\n" + auth +
                          "Transfer-Encoding: chunked\r\n\r\n1000001\r\n"},
    };
    for (const auto &l : large) {
        const std::string got = exchange(l.request, true);
        EXPECT_EQ(StatusLine(got), "HTTP/1.1 413 Content Too Large") << l.what << "\n" << got;
        EXPECT_EQ(got.find("100 Continue"), std::string::npos) << l.what;
    }
    const std::string twenty = a.tmp.File("twenty");
    WriteFile(twenty, std::string(20u << 20, 'z'));
    const std::string refused = Curl({"-u", kAuth, "--data-binary", "@" + twenty, echo}, 60000);
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 413 Content Too Large") << refused.substr(0, 400);
}

// With CGITIMEOUT 2 a child that writes nothing ends the exchange with the
// time-out after about two seconds.
TEST(MarlpostaAdminCgi, SilentChildTimesOut)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "<TWEAKINFO><TWEAKPARAM NAME=\"CGITIMEOUT\" VALUE=\"2\"/></TWEAKINFO>"));
    const auto t = Clock::now();
    const std::string r = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=silent")});
    EXPECT_LT(SecondsSince(t), 30.0) << "the time-out ended it, not the child";
    EXPECT_GE(SecondsSince(t), 1.9);
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 500 Internal Error");
    EXPECT_NE(Body(r).find("Timed out waiting for CGI program completion"), std::string::npos) << r;
}

// RawStart and RawStop start and stop the real cache server.  While a stop
// waits its 30 seconds for a cache server that does not end (it is held
// stopped), the port answers everything else, a thousand CGI requests
// among them, with the MainPoll thread reaping their children.
TEST(MarlpostaAdminCgi, RealCacheServerAndABusyServer)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest));
    const std::string start = RawStart(a);
    EXPECT_NE(start.find("Success: "), std::string::npos) << start << ReadFile(a.home.path + "/marlpost/logs/admin_event_log");
    const std::string pidFile = a.home.path + "/marlpost/marlpost.pid";
    ASSERT_TRUE(WaitFor([&] { return atoi(ReadFile(pidFile).c_str()) > 0; }));
    const int cache = atoi(ReadFile(pidFile).c_str());
    ASSERT_TRUE(ProcessAlive(cache));

    kill(cache, SIGSTOP);
    std::string held;
    std::atomic<bool> stopAnswered{false};
    std::thread stopper([&] {
        held = Body(Curl({"-u", kAuth, "-H", kAdminRequestHeader, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")}, 60000));
        stopAnswered = true;
    });
    // The stop is under way once the held process has its SIGTERM pending;
    // only then does the burst begin, so that it cannot delay the stop.
    const auto termPending = [cache] {
        const std::string st = ReadFile("/proc/" + std::to_string(cache) + "/status");
        for (const char *field : {"SigPnd:", "ShdPnd:"}) {
            const size_t at = st.find(field);
            if (at != std::string::npos && (strtoull(st.c_str() + at + strlen(field), nullptr, 16) & (1ull << (SIGTERM - 1))))
                return true;
        }
        return false;
    };
    if (!WaitFor(termPending, 30000)) {
        stopper.join();
        FAIL() << "the stop never signalled the cache server: " << held;
    }
    // A first hundred is answered well within the stop's wait even on a
    // loaded machine; the rest may outlast it, and must be answered all
    // the same.
    const auto burst = [&](int from, int to) {
        std::string list;
        for (int i = from; i < to; ++i)
            list += "url = \"" + a.Url("/marlpostadmin?n=" + std::to_string(i)) + "\"\noutput = \"/dev/null\"\n";
        const std::string cfg = a.tmp.File("urls" + std::to_string(from));
        WriteFile(cfg, list);
        ProcResult many = RunProcess({"/usr/bin/curl", "-s", "--max-time", "60", "--parallel", "--parallel-max", "16", "-u",
                                      kAuth, "-w", "%{http_code}\n", "-K", cfg},
                                     {}, 120000);
        EXPECT_EQ(CountOccurrences(many.out, "200\n"), size_t(to - from)) << many.out.substr(0, 400);
    };
    burst(0, 100);
    EXPECT_FALSE(stopAnswered.load()) << "served while the stop waits";
    burst(100, 1000);
    stopper.join();
    EXPECT_NE(held.find("Error: Cache process " + std::to_string(cache) + " failed to stop after 30.00 seconds"),
              std::string::npos) << held;
    EXPECT_TRUE(ProcessAlive(cache)) << "left running";
    kill(cache, SIGCONT);
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(cache); }, 30000)) << "the pending stop ends it once it runs";

    const std::string again = RawStart(a);
    EXPECT_NE(again.find("Success: "), std::string::npos) << again << a.EventLog();
    ASSERT_TRUE(WaitFor([&] { const int p = atoi(ReadFile(pidFile).c_str()); return p > 0 && p != cache && ProcessAlive(p); }));
    const int second = atoi(ReadFile(pidFile).c_str());
    const std::string stopped = Body(Curl({"-u", kAuth, "-H", kAdminRequestHeader, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")}, 60000));
    EXPECT_NE(stopped.find("Success: Cache process " + std::to_string(second) + " stopped in "), std::string::npos) << stopped;
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(second); }, 10000));
}

// An administration listener configured with SSL 3.0, which is not safe,
// is refused at the start with its own event-log line, and nothing
// listens in plain text: the password must not travel in the clear.
TEST(MarlpostaAdminPort, SslListenerIsRefusedAtStart)
{
    Admin a;
    a.listenAttrs = "SSLENABLED=\"SSLV3\"";
    mkdir((a.home.path + "/marlpost").c_str(), 0755);
    mkdir((a.home.path + "/marlpost/mesg").c_str(), 0755);
    WriteFile(a.home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    a.cfg = a.tmp.File("marlpost.xml");
    const std::string text = a.WriteConfig(0);
    const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
    a.port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
    ASSERT_NE(text.find("PORTTYPE=\"ADMINISTRATION\" SSLENABLED=\"SSLV3\""), std::string::npos);
    ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", a.cfg}, a.Vars());
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("running as process "), std::string::npos) << r.out;
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11819, std::to_string(a.port)); }, 15000)) << a.EventLog();
    // No process of this start is left to listen in plain text (the port
    // itself proves nothing: once free, another test may have taken it).
    std::vector<int> left;
    EXPECT_TRUE(WaitFor([&] { return (left = ProcessesOfHome(a.home.path)).empty(); }, 30000))
        << "process " << left.front() << " is left, listening on " << ListeningPortsOf(left.front()).size()
        << " ports";
}

// A CGI child reports into the server's own event log, in its layout and
// under the request's execution-context id, each entry a whole line.
TEST(MarlpostaEventLog, CgiChildrenWriteIntoTheSameFile)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    for (int i = 0; i < 3; ++i) {
        const std::string answer = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=report")});
        EXPECT_EQ(Body(answer), "reported\n") << answer;
    }
    const std::vector<std::string> texts = EventTexts(a.EventLog(), 11814);
    ASSERT_EQ(texts.size(), 3u) << a.EventLog();
    for (const std::string &t : texts) {
        EXPECT_EQ(t.rfind("reported by CGI child ", 0), 0u) << t;
        EXPECT_NE(atoi(t.c_str() + 22), a.pid) << "written by the child, not the server";
    }
    const std::vector<std::string> lines = LogLines(a.EventLog());
    const int at = EventLine(lines, 11814);
    ASSERT_GT(at, 0);
    EXPECT_EQ(lines[at].rfind("[ADM ", 0), 0u) << lines[at];
    EXPECT_NE(lines[at].find("] [warning 11814] [ecid: "), std::string::npos) << lines[at];
}

// The server reads the access-log configuration and describes every
// enabled log (with its ".fragment" twin), but the files are the cache
// server's: none is created, however the server is used.  A field the
// description refuses stops the start with message 13213.
TEST(MarlpostaEventLog, AccessLogsAreDescribedNeverOpened)
{
    for (const bool fragments : {false, true}) {
        SCOPED_TRACE(fragments ? "with fragment logs" : "main logs only");
        Admin a;
        if (fragments)
            a.edits = {{"FILENAME=\"access_log\"", "FILENAME=\"access_log\" LOGFRAGMENTREQUEST=\"YES\""}};
        ASSERT_TRUE(a.Start(kAdmin));
        EXPECT_EQ(StatusLine(Curl({a.Url("/index.html")})), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(StatusLine(Curl({"-u", kAuth, a.Url("/marlpostadmin")})), "HTTP/1.1 200 OK");
        std::vector<std::string> files;
        if (DIR *d = opendir((a.home.path + "/marlpost/logs").c_str())) {
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.') files.push_back(e->d_name);
            closedir(d);
        }
        EXPECT_EQ(files, std::vector<std::string>{"admin_event_log"});
    }
    const struct {
        const char *field;
    } refused[] = {{"cs(Referer"}, {"cs("}, {"x-cookie()"}, {"no-such-field"}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.field);
        Admin a;
        a.edits = {{"<XLFFIELD NAME=\"bytes\"/>", std::string("<XLFFIELD NAME=\"") + r.field + "\"/>"}};
        mkdir((a.home.path + "/marlpost").c_str(), 0755);
        mkdir((a.home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(a.home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        a.cfg = a.tmp.File("marlpost.xml");
        ASSERT_NE(a.WriteConfig(0).find(r.field), std::string::npos);
        ProcResult p = RunProcess({kAdmin, "-T", "-N", "-C", a.cfg}, a.Vars());
        EXPECT_NE(p.status, 0) << p.out << p.err;
        EXPECT_EQ(p.out.find("running as process "), std::string::npos) << p.out;
        EXPECT_TRUE(HasEvent(a.EventLog(), 13213, r.field)) << a.EventLog();
    }
    // Written in capitals, a known field is accepted; so is a daily
    // roll-over at 01:30 written with its four digits.
    Admin upper;
    upper.edits = {{"<XLFFIELD NAME=\"cs-uri\"/>", "<XLFFIELD NAME=\"CS-URI\"/><XLFFIELD NAME=\"cs(Referer)\"/>"},
                   {"FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>", "FREQUENCY=\"DAILY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"0130\"/></ROLLOVER>"}};
    ASSERT_TRUE(upper.Start(kAdmin));
    ASSERT_NE(ReadFile(upper.cfg).find("<SCHEDULE TIME=\"0130\"/>"), std::string::npos);
    EXPECT_FALSE(HasEvent(upper.EventLog(), 13213)) << upper.EventLog();
    EXPECT_FALSE(HasEvent(upper.EventLog(), 13107)) << upper.EventLog();
}

// An event-log file that cannot be opened (its directory is a plain file
// here) is said on standard error with the entry itself, and the server
// keeps running and answering.
TEST(MarlpostaEventLog, UnopenableFileFallsBackToStandardError)
{
    Admin a;
    ASSERT_EQ(mkdir((a.home.path + "/marlpost").c_str(), 0755), 0);
    WriteFile(a.home.path + "/marlpost/logs", "not a directory");
    ASSERT_TRUE(a.Start(kAdmin)) << a.startOut << a.startErr;
    const std::string path = a.home.path + "/marlpost/logs/admin_event_log";
    EXPECT_NE(a.startErr.find("Could not open event log file: " + path + "\nEvent logging defaulting to stderr\n"),
              std::string::npos) << a.startErr;
    EXPECT_TRUE(HasEvent(a.startErr, 9612)) << a.startErr;
    EXPECT_EQ(StatusLine(Curl({a.Url("/index.html")})), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(StatusLine(Curl({"-u", kAuth, a.Url("/marlpostadmin")})), "HTTP/1.1 200 OK");
    EXPECT_TRUE(ProcessAlive(a.pid));
}

// A port another process holds ends the start with the system's reason
// beside the port, not only "could not open the listening ports".
TEST(MarlpostaAdminPort, TakenPortIsNamedWithTheSystemsReason)
{
    int held = 0;
    const int fd = ListenTcp("127.0.0.1", 0, &held);
    ASSERT_GE(fd, 0);
    Admin a;
    mkdir((a.home.path + "/marlpost").c_str(), 0755);
    mkdir((a.home.path + "/marlpost/mesg").c_str(), 0755);
    WriteFile(a.home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    a.cfg = a.tmp.File("marlpost.xml");
    (void)a.WriteConfig(held);
    ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", a.cfg}, a.Vars());
    close(fd);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 13305, std::to_string(held)); }, 15000)) << a.EventLog();
    EXPECT_NE(a.EventLog().find("Address already in use"), std::string::npos) << a.EventLog();
}

// The request head must be whole within ten seconds of its first byte: a
// client that sends a byte every two seconds is closed after those ten
// seconds, not held for as long as it keeps sending.
TEST(MarlpostaAdminPort, SlowHeadIsClosedAfterTheRequestTimeOut)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "G", 2000));
    const auto t = Clock::now();
    const std::string rest = "ET /index.html HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(40, 'a');
    Ended e;
    for (size_t i = 0; i < rest.size() && !e.closed; ++i) {
        e = ReadUntilClosed(fd, 2000);
        if (!e.closed) (void)send(fd, &rest[i], 1, MSG_NOSIGNAL);
    }
    const double took = SecondsSince(t);
    close(fd);
    EXPECT_TRUE(e.closed) << "held for " << took << " s";
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 20.0);
}

// HTTP/1.1 without Host is a bad request (RFC 9112 3.2); HTTP/1.0 may
// leave it out.  Basic credentials whose decoded bytes hold a NUL are
// refused, though the text before the NUL is the right password.
TEST(MarlpostaAdminPort, HostIsRequiredAndCredentialsWithANulAreRefused)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const struct {
        std::string request;
        std::string status;
    } rows[] = {
        {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found"},
        // administrator:op-pass-7, then the same with "\0junk" after it.
        {"GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTcAanVuaw==\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
        {"GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcgA6b3AtcGFzcy03\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto &r : rows) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, r.request, 5000));
        const Ended e = ReadUntilClosed(fd, 20000);
        close(fd);
        EXPECT_EQ(StatusLine(e.got), r.status) << r.request;
    }
}

// A full poll table refuses the connections it cannot wait on and keeps
// its listener: once the slow clients have gone, the next one is served.
TEST(MarlpostaAdminPort, FullPollTableRefusesAndKeepsTheListener)
{
    struct rlimit rl {};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 1400) GTEST_SKIP() << "too few descriptors for 1,100 connections";
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 1400) {
        rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(rl.rlim_max, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    std::vector<int> slow;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
        ASSERT_GE(fd, 0) << i;
        (void)send(fd, "G", 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // The excess is closed rather than left without a wait: the oldest
    // heads give way to the newer connections.
    size_t refused = 0;
    EXPECT_TRUE(WaitFor([&] {
        refused = 0;
        for (int fd : slow) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) ++refused;
        }
        return refused >= 50u;
    }, 30000)) << refused;
    EXPECT_GE(refused, 50u);
    EXPECT_LT(refused, 1100u);
    for (int fd : slow) close(fd);
    // The listener still accepts once there is room again.
    EXPECT_TRUE(WaitFor([&] { return StatusLine(Curl({"--max-time", "5", a.Url("/index.html")})) == "HTTP/1.1 404 Not Found"; },
                        30000));
}

// A page of another site, visited by a browser that holds the
// administrator's credentials, sends the browser on to marlposta's
// ChangeType with referrerpolicy no-referrer, to a host name that is no
// loopback name: the browser sends the credentials and no Origin, Referer
// or Sec-Fetch-Site.  Nothing says the request is the server's own, so the
// change is refused.  The same change from the server's own page is made.
TEST(MarlpostaAdminBrowser, CrossSiteNavigationChangesNothing)
{
    const std::string chromium = ChromiumPath();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const std::string admin = "http://admin.test:" + std::to_string(a.port);
    ScriptedOrigin evil;
    evil.SetHandler([&](const OriginRequest &req) {
        const std::string target = req.target.find("record") != std::string::npos
                                       ? admin + "/marlpostadmin?mode=record"
                                       : admin + "/marlpostadmin?SCREEN_ID=CGA&ACTION=ChangeType";
        OriginResponse r;
        r.Header("Content-Type", "text/html");
        r.body = "<html><head><meta name=\"referrer\" content=\"no-referrer\"></head><body><p>another site</p>"
                 "<script>location.href = \"" + target + "\";</script></body></html>";
        return r;
    });
    ASSERT_TRUE(evil.Start());
    const std::string profile = a.tmp.path + "/chromium-profile";
    // The administrator's own page first (the browser keeps the
    // credentials), which goes on to the page named.
    const auto browse = [&](const std::string &to) {
        const std::string url = "http://administrator:op-pass-7@admin.test:" + std::to_string(a.port) +
                                "/marlpostadmin?mode=" + (to.empty() ? "self" : "goto&to=" + to);
        ProcResult r = RunProcess({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                   "--user-data-dir=" + profile,
                                   "--host-resolver-rules=MAP admin.test 127.0.0.1, MAP evil.test 127.0.0.1",
                                   "--virtual-time-budget=10000", "--dump-dom", url},
                                  {"HOME=" + a.tmp.path}, 60000);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        return r.out;
    };
    const std::string evilUrl = "http://evil.test:" + std::to_string(evil.Port());
    const std::string word = "/marlpostadmin";

    // What such a navigation carries: the credentials, and none of the three.
    (void)browse(evilUrl + "/record.html");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(a.tmp.path + "/recorded").find("request") != std::string::npos; }, 10000))
        << "the browser sent no credentialed request; the other site was asked " << evil.RequestCount() << " times";
    const std::string recorded = ReadFile(a.tmp.path + "/recorded");
    for (const char *absent : {"HTTP_ORIGIN=", "HTTP_REFERER=", "HTTP_SEC_FETCH_SITE="})
        EXPECT_EQ(recorded.find(absent), std::string::npos) << absent << "\n" << recorded;

    const std::string refused = browse(evilUrl + "/change.html");
    EXPECT_NE(refused.find("Forbidden"), std::string::npos) << refused.substr(0, 2000);
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url(word)})).find("status word 0"), std::string::npos) << "changed nothing";

    (void)browse("");
    EXPECT_TRUE(WaitFor([&] { return Body(Curl({"-u", kAuth, a.Url(word)})).find("status word 1") != std::string::npos; },
                        10000))
        << "the server's own page changes the status word";
}

// The administration port parses whatever segments a request comes in: a
// request sent one byte per segment is answered once its empty line has
// arrived, and not before.
TEST(MarlpostaAdminPort, ARequestSentOneBytePerSegmentIsAnswered)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: h\r\nX-Folded: a\r\n b\r\nConnection: close\r\n\r\n";
    const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(fd, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t i = 0; i < request.size(); ++i) {
        ASSERT_TRUE(SendAll(fd, request.substr(i, 1), 5000)) << i;
        if (i + 1 < request.size()) {
            char b;
            EXPECT_EQ(recv(fd, &b, 1, MSG_DONTWAIT), -1) << "answered after " << i + 1 << " bytes";
        }
    }
    const Ended e = ReadUntilClosed(fd, 20000);
    close(fd);
    EXPECT_EQ(StatusLine(e.got), "HTTP/1.1 404 Not Found") << e.got;
}

// Heads that cannot be read one way only are refused with 400, a line
// over the limit with 403, the reason in the event log.
TEST(MarlpostaAdminPort, MalformedHeadsAreRefusedWithTheirEvents)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin));
    const struct {
        std::string request;
        int         event;   // 0: none promised
        std::string status = "HTTP/1.1 400 Bad Request";
        std::string body = "";   // a text the body holds
    } rows[] = {
        {"POST /index.html HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 12421},
        {"GET /index.html HTTP/1.1\r\nHost: h\r\nNo-Colon-Here\r\n\r\n", 12417},
        {std::string("GET /index.html HTTP/1.1\r\nHost: h\r\nX-A: a\0b\r\n\r\n", 47), 0},
        {"GET /index.html\r\nHost: h\r\n\r\n", 12412},
        // Only OPTIONS names the server as a whole; the version is "HTTP/"
        // and one digit each side (RFC 9112 2.3, 3.2.4).
        {"GET * HTTP/1.1\r\nHost: h\r\n\r\n", 12412},
        {"GET /index.html http/1.1\r\nHost: h\r\n\r\n", 12412},
        {"GET /index.html HTTP/1.10\r\nHost: h\r\n\r\n", 12412},
        // One line over the limit, a header line or the request line, is
        // forbidden.
        {"GET /index.html HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(9000, 'l') + "\r\n\r\n", 11355,
         "HTTP/1.1 403 Forbidden", "Single request header length exceeds configured maximum"},
        {"GET /" + std::string(9000, 'u') + " HTTP/1.1\r\nHost: h\r\n\r\n", 11355, "HTTP/1.1 403 Forbidden",
         "Single request header length exceeds configured maximum"},
    };
    for (const auto &r : rows) {
        const size_t seen = a.EventLog().size();
        const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, r.request, 5000));
        const Ended e = ReadUntilClosed(fd, 20000);
        close(fd);
        EXPECT_EQ(StatusLine(e.got), r.status) << r.request.substr(0, 80);
        EXPECT_NE(Body(e.got).find(r.body), std::string::npos) << e.got;
        if (r.event) {
            EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog().substr(seen), r.event); }, 15000))
                << r.event << "\n" << a.EventLog().substr(seen);
        }
    }
}

// A head whose lines are each within the single limit but together over
// the total is forbidden with its own event and text; a head within both
// is served on the same server.
TEST(MarlpostaAdminPort, HeadOverTheTotalIsForbidden)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin, "<HTTPREQUEST MAXSINGLEHEADERSIZE=\"1024\" MAXTOTALHEADERSIZE=\"2000\"/>"));
    const auto ask = [&](const std::string &request) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 5000);
        EXPECT_GE(fd, 0);
        if (fd < 0) return std::string();
        EXPECT_TRUE(SendAll(fd, request, 5000));
        const Ended e = ReadUntilClosed(fd, 20000);
        close(fd);
        return e.got;
    };
    std::string lines;
    for (int i = 0; i < 4; ++i) lines += "X-Part-" + std::to_string(i) + ": " + std::string(700, 'p') + "\r\n";
    const size_t seen = a.EventLog().size();
    const std::string over = ask("GET /index.html HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n");
    EXPECT_EQ(StatusLine(over), "HTTP/1.1 403 Forbidden") << over;
    EXPECT_EQ(Body(over), "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD>\r\n<BODY>Total request header length exceeds "
                          "configured maximum\r\n</BODY></HTML>\r\n");
    EXPECT_NE(over.find("\r\nContent-Length: " + std::to_string(Body(over).size()) + "\r\n"), std::string::npos) << over;
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog().substr(seen), 11356); }, 15000)) << a.EventLog().substr(seen);
    EXPECT_FALSE(HasEvent(a.EventLog().substr(seen), 11355)) << a.EventLog().substr(seen);
    const std::string within =
        ask("GET /index.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-Part: " + std::string(700, 'p') + "\r\n\r\n");
    EXPECT_EQ(StatusLine(within), "HTTP/1.1 404 Not Found") << within.substr(0, 400);
}

// The administration interface over the port: the frame set for the bare
// path, the same menu for a query and for the form posted as a body, an
// exact Content-Length on every answer, and a change that a page of
// another site sent refused before it reaches a screen.
TEST(MarlpostaAdminInterface, FrameSetMenuAndCrossSiteChanges)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin, "", "", false));
    // The screens read the configuration in the administration
    // configuration directory.
    WriteFile(a.home.path + "/marlpost/marlpost.xml", ReadFile(a.cfg));
    const auto whole = [](const std::string &answer) {
        EXPECT_TRUE(HasHeader(answer, "Content-Length: " + std::to_string(Body(answer).size()))) << answer.substr(0, 400);
    };
    const std::string fs = Curl({"-u", kAuth, a.Url("/marlpostadmin")});
    EXPECT_EQ(StatusLine(fs), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(fs).find("<frameset rows=\"85,*\""), std::string::npos) << fs;
    whole(fs);
    const std::string menu = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA_Menu&ACTION=Show")});
    EXPECT_EQ(CountOccurrences(Body(menu), "target=\"Contents\""), 37u) << menu;
    whole(menu);
    const std::string posted = Curl({"-u", kAuth, "--data", "SCREEN_ID=CGA_Menu&ACTION=Show", a.Url("/marlpostadmin")});
    EXPECT_EQ(Body(posted), Body(menu));
    whole(posted);
    const std::string missing = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=cga_menu&ACTION=Show")});
    EXPECT_NE(Body(missing).find("admin func not found for this SCREEN_ID/ACTION pair"), std::string::npos);
    whole(missing);

    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";
    const struct {
        std::vector<std::string> headers;
        const char *status;
    } rows[] = {
        {{}, "HTTP/1.1 403 Forbidden"},
        {{"Sec-Fetch-Site: cross-site"}, "HTTP/1.1 403 Forbidden"},
        {{"Origin: http://evil.test"}, "HTTP/1.1 403 Forbidden"},
        {{"Sec-Fetch-Site: same-origin"}, "HTTP/1.1 200 OK"},
        {{"Origin: http://127.0.0.1:" + std::to_string(a.port)}, "HTTP/1.1 200 OK"},
        {{kAdminRequestHeader}, "HTTP/1.1 200 OK"},
    };
    for (const auto &r : rows) {
        std::vector<std::string> args = {"-u", kAuth, "--data", apply};
        for (const auto &h : r.headers) args.insert(args.end(), {"-H", h});
        args.push_back(a.Url("/marlpostadmin"));
        const std::string got = Curl(args);
        const std::string what = r.headers.empty() ? "no sign" : r.headers[0];
        EXPECT_EQ(StatusLine(got), r.status) << what << "\n" << got.substr(0, 400);
        whole(got);
    }
}

// Edits that arrive together are all kept: each reads, changes and writes
// the pending file in its turn.
TEST(MarlpostaAdminInterface, ParallelEditsAreAllKept)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin, "<DEBUGINFO SWITCHSTRING=\"~dbg\"/>", "", false));
    // The screens' configuration, with forty caches to switch.
    const std::string text = WithMoreCaches(ReadFile(a.cfg), 2, 40);
    // The server is up: its children read the file from now on.
    WriteFile(a.cfg, text);
    const std::string show = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA_Diagnostic&ACTION=Show")});
    ASSERT_NE(Body(show).find("<td>cache40</td>"), std::string::npos) << show.substr(0, 2000);
    std::string list;
    for (int i = 1; i <= 50; ++i) {
        const std::string form = i <= 40 ? "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&enable=YES&cache_id=" + std::to_string(i)
                                         : "SCREEN_ID=CGA_Diagnostic&ACTION=Header_Enable&enable=YES";
        // Each operation after "next" carries its own options.
        list += "url = \"" + a.Url("/marlpostadmin") + "\"\ndata = \"" + form + "\"\noutput = \"/dev/null\"\nuser = \"" + kAuth +
                "\"\nheader = \"" + kAdminRequestHeader + "\"\nwrite-out = \"%{http_code}\\n\"\n";
        if (i < 50) list += "next\n";
    }
    const std::string cfg = a.tmp.File("edits");
    WriteFile(cfg, list);
    ProcResult r = RunProcess({"/usr/bin/curl", "-s", "--max-time", "120", "--parallel", "--parallel-max", "50", "-K", cfg},
                              {}, 240000);
    EXPECT_EQ(CountOccurrences(r.out, "200\n"), 50u) << r.out << r.err;
    const std::string pending = ReadFile(a.tmp.File(".marlpost_tmp.xml"));
    EXPECT_EQ(CountOccurrences(pending, "MQDEBUGON=\"YES\""), 40u) << pending.substr(0, 2000);
    EXPECT_NE(pending.find("HEADER=\"YES\""), std::string::npos);
}

namespace {
// The screens' requests to the cache server carry the credential that the
// administrator's own request came with.  It reaches the screen process
// through the fork, not through its environment, which the test of the
// child's environment shows is without it.
TEST(MarlpostaAdminInterface, ApplyAsksTheCacheServerWithTheAdministratorsCredential)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin, "<DEBUGINFO SWITCHSTRING=\"~dbg\"/>", "", false));
    ScriptedOrigin stats;
    ASSERT_TRUE(stats.Start());
    // The cache server's statistics port is the recording listener; the
    // server's children read the file from now on.
    std::string text = ReadFile(a.cfg);
    const size_t p = text.rfind("PORT=\"", text.find("PORTTYPE=\"STATISTICS\"")) + 6;
    text.replace(p, text.find('"', p) - p, std::to_string(stats.Port()));
    WriteFile(a.cfg, text);
    OriginResponse ans;
    ans.raw = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>";
    ans.close = true;
    stats.Push(ans);
    const std::string edit = Curl({"-u", kAuth, "-H", kAdminRequestHeader, "--data",
                                   "SCREEN_ID=CGA_Diagnostic&ACTION=Cache_Enable&enable=YES&cache_id=1", a.Url("/marlpostadmin")});
    ASSERT_NE(edit.find(" 200 "), std::string::npos) << edit;
    const std::string apply = Curl({"-u", kAuth, "-H", kAdminRequestHeader, "--data",
                                    "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes", a.Url("/marlpostadmin")});
    EXPECT_NE(Body(apply).find("Dynamic changes applied. Restart not needed."), std::string::npos) << apply;
    ASSERT_TRUE(stats.WaitRequests(1));
    std::string reread;
    for (const auto &r : stats.Requests())
        if (r.raw.rfind("GET /config_reread ", 0) == 0) reread = r.raw;
    EXPECT_EQ(reread, "GET /config_reread HTTP/1.0\r\nAuthorization:Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n"
                      "Tavrin-Marlpost-Admin: 1\r\n\r\n");
    EXPECT_NE(ReadFile(a.cfg).find("MQDEBUGON=\"YES\""), std::string::npos);
}
}  // namespace

// The caching-rule screens over the administration port, with curl, on the
// sample site's rules: the list shows the sample rule, a policy of ten
// minutes after cache entry is written once, and the refusals say why.
TEST(MarlpostaAdminInterface, CachingRuleScreensOverTheAdministrationPort)
{
    Admin a;
    ASSERT_TRUE(a.Start(kAdmin, "", "", false));
    const std::string site = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/sample/marlpost-site.xml");
    const size_t s = site.find("<GLOBALCACHINGRULES>");
    const std::string rules = site.substr(s, site.find("</GLOBALCACHINGRULES>") + 21 - s);
    std::string text = ReadFile(a.cfg);
    text.replace(text.find("<GLOBALCACHINGRULES/>"), 21, rules);
    // The server is up: its children read the file from now on.
    WriteFile(a.cfg, text);
    const std::string list = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA_CacheRules&ACTION=Show")});
    EXPECT_EQ(StatusLine(list), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(list).find("<td class=\"name\">sample_pages</td>"), std::string::npos) << list.substr(0, 3000);

    const auto post = [&](const std::string &form) {
        return Curl({"-u", kAuth, "-H", kAdminRequestHeader, "--data", form, a.Url("/marlpostadmin")});
    };
    const std::string create = "SCREEN_ID=CGA.Site.CacheRules.Expiration_Create&ACTION=Submit&afterEntryTime=10&"
                               "afterEntryTimeUnit=minutes&afterExpiration=remove&validityAfterExpiration=10";
    const std::string made = post(create + "&expPolicy=CACHE_ENTRY");
    EXPECT_NE(Body(made).find("window.close()"), std::string::npos) << made;
    const std::string pending = ReadFile(a.tmp.File(".marlpost_tmp.xml"));
    EXPECT_NE(pending.find("<EXPIRATIONRULE NAME=\"EXPID.0\" CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=\"600\" "
                           "MAXTIMEINCACHEAFTER=\"0\" VALIDITYAFTER=\"10\"/>"),
              std::string::npos)
        << pending;
    const struct {
        std::string form, message;
    } refused[] = {
        {create + "&expPolicy=CACHE_ENTRY", "This expiration rule already exists!"},
        {create, "You must make a choice in the 'Expire' section"},
        {"SCREEN_ID=CGA.Site.Session.Defs&ACTION=Edit+Selected...&site_id=0", "You must select a rule"},
    };
    for (const auto &r : refused) {
        const std::string answer = post(r.form);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_NE(Body(answer).find("<p class=\"message\">" + r.message + "</p>"), std::string::npos) << answer;
        EXPECT_TRUE(ReadFile(a.tmp.File(".marlpost_tmp.xml")) == pending) << r.form;
    }
}

namespace {
// "GET /marlpostadmin" with the administrator's credentials on a
// connection of its own: the whole answer.
std::string AdministratorGet(int port)
{
    const int fd = ConnectTcp("127.0.0.1", port, 20000);
    if (fd < 0) return "";
    std::string got;
    if (SendAll(fd, "GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n"
                    "Connection: close\r\n\r\n", 20000))
        got = ReadUntilClosed(fd, 120000).got;
    close(fd);
    return got;
}

// Room for the test's own crowd and the server's (which inherits it).
bool RaiseDescriptorLimit(rlim_t want)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    if (rl.rlim_cur >= want) return true;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) return false;
    rl.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Whether the server has closed the connection (nothing read is kept).
bool ClosedByServer(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[512];
    return recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
}
}  // namespace

// 1,100 connections from another address that keep a request head
// coming, more than MAXINBOUNDCONNECTIONS (1024) and reopened as the
// server closes them: the oldest give way to new connections, and none of
// them counts toward the overload answer, so every request of the
// administrator is answered.
TEST(MarlpostaFlood, DribblingHeadsLeaveTheAdministratorIn)
{
    if (!RaiseDescriptorLimit(8192)) GTEST_SKIP() << "no room for 1,100 descriptors";
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const std::string part = "GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nX-Slow: ";
    std::vector<int> crowd(1100, -1);
    int reopened = 0;
    auto topUp = [&] {
        for (int &fd : crowd) {
            if (fd >= 0 && !ClosedByServer(fd)) continue;
            if (fd >= 0) {
                close(fd);
                ++reopened;
            }
            fd = ConnectTcp("127.0.0.1", a.port, 20000, "127.0.0.2");
            if (fd >= 0) (void)SendAll(fd, part, 20000);
        }
    };
    topUp();
    for (int i = 0; i < 8; ++i) {
        const std::string got = AdministratorGet(a.port);
        EXPECT_EQ(StatusLine(got), "HTTP/1.1 200 OK") << i << ": " << got.substr(0, 400);
        // The crowd goes on: a byte more on each open head, and the closed
        // ones come back.
        for (int fd : crowd)
            if (fd >= 0) (void)send(fd, "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        topUp();
    }
    EXPECT_GE(reopened, 1100 - 1024) << "the oldest heads gave way";
    EXPECT_FALSE(HasEvent(a.EventLog(), 11337)) << "never answered as overloaded";
    for (int fd : crowd)
        if (fd >= 0) close(fd);
}

// 400 wrong-password requests sent at once from one address and their
// connections held: the password throttle of that address checks one of
// them and refuses the others unchecked (429, Retry-After), so 400
// connections get no more guesses than one; the administrator, from
// another address, is answered throughout.
TEST(MarlpostaFlood, HeldWrongPasswordsCountPerAddress)
{
    if (!RaiseDescriptorLimit(4096)) GTEST_SKIP() << "no room for 400 descriptors";
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    // administrator:nope
    const std::string wrong =
        "GET /marlpostadmin HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW5pc3RyYXRvcjpub3Bl\r\n\r\n";
    std::vector<int> held;
    const auto t0 = Clock::now();
    for (int i = 0; i < 400; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000, "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(SendAll(fd, wrong, 20000)) << i;
        held.push_back(fd);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusLine(AdministratorGet(a.port)), "HTTP/1.1 200 OK") << i;
    size_t checked = 0, throttled = 0;
    for (int fd : held) {
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos && RecvSome(fd, &got, 120000) > 0) {
        }
        const std::string status = StatusLine(got);
        if (status == "HTTP/1.1 401 Unauthorized") ++checked;
        else if (status == "HTTP/1.1 429 Too Many Requests") {
            ++throttled;
            EXPECT_NE(got.find("\r\nRetry-After: "), std::string::npos) << got;
        } else {
            ADD_FAILURE() << got;
        }
        close(fd);
    }
    const double took = SecondsSince(t0);
    EXPECT_GE(checked, 1u);
    // One check per four seconds of the address at most.
    EXPECT_LE(static_cast<double>(checked), 1.0 + took / 4.0) << checked << " checked in " << took << " s";
    EXPECT_EQ(checked + throttled, 400u);
    EXPECT_EQ(CountEvents(a.EventLog(), 11818), checked) << "each checked password is logged";
}

// The overload answer counts the authenticated requests under way: a
// connection whose head is still arriving, or one that never
// authenticated, does not make the administrator wait, while an
// authenticated request under way does (MAXINBOUNDCONNECTIONS 6: a
// second one answers 503).
TEST(MarlpostaFlood, OverloadCountsAuthenticatedRequestsOnly)
{
    Admin a;
    a.edits = {{"MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"6\""}};
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const int dribble = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(dribble, 0);
    ASSERT_TRUE(SendAll(dribble, "GET /marlpostadmin HTTP/1.1\r\nHost: h\r\n", 5000));
    const int stranger = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(stranger, 0);
    ASSERT_TRUE(SendAll(stranger, "POST /about.html HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n", 5000));
    EXPECT_EQ(StatusLine(Curl({a.Url("/about.html")})), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(AdministratorGet(a.port)), "HTTP/1.1 200 OK");
    // An authenticated connection kept open, then busy with a request
    // whose body has not come.
    const int busy = ConnectTcp("127.0.0.1", a.port, 5000);
    ASSERT_GE(busy, 0);
    const std::string auth = "Authorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n";
    ASSERT_TRUE(SendAll(busy, "GET /marlpostadmin?SCREEN_ID=CGA&ACTION=ChangeType HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(a.port) + "\r\n" + std::string(kAdminRequestHeader) + "\r\n" + auth + "\r\n",
                        5000));
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos && RecvSome(busy, &got, 60000) > 0) {
    }
    ASSERT_EQ(StatusLine(got), "HTTP/1.1 200 OK") << got;
    ASSERT_TRUE(SendAll(busy, "POST /marlpostadmin HTTP/1.1\r\nHost: h\r\n" + auth + "Content-Length: 10\r\n\r\n", 5000));
    std::string answer;
    EXPECT_TRUE(WaitFor([&] {
        answer = Curl({a.Url("/about.html")});
        return StatusLine(answer) == "HTTP/1.1 503 Service Unavailable";
    }, 30000)) << answer;
    EXPECT_NE(Body(answer).find("There are too many administration requests currently. Please try again later."),
              std::string::npos)
        << answer;
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11337); }, 15000)) << a.EventLog();
    close(busy);
    EXPECT_TRUE(WaitFor([&] { return StatusLine(Curl({a.Url("/about.html")})) == "HTTP/1.1 200 OK"; }, 30000));
    close(dribble);
    close(stranger);
}
