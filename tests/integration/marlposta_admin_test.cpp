// Requests on marlposta's administration port, with curl as the client:
// the generated pages, admission by subnet and by the administrator's
// Basic credentials (with the pause after a wrong password), the
// operations the server performs itself, the refusal of state changes
// sent from another site, and, on a test build whose administration
// interface is a scripted responder, the CGI children: their environment,
// descriptors, request bodies, output headers, redirects and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proc.h"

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
            unlink((home.path + "/marlpost/logs/event_log").c_str());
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
        if (adminPort) {
            const size_t p = text.rfind("PORT=\"", text.find("PORTTYPE=\"ADMINISTRATION\"")) + 6;
            text.replace(p, text.find('"', p) - p, std::to_string(adminPort));
        }
        WriteFile(cfg, text);
        return text;
    }
    std::vector<std::string> Vars() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/event_log"); }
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
        const std::string body = Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStart")}, 60000));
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
    EXPECT_LT(SecondsSince(t), 2.0) << "no credentials: answered at once";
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
    // The event log writes its buffer at least every ten seconds.
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11818, "127.0.0.1"); }, 15000));
}

// The operations the server answers itself, told from the rest by the
// exact action, and by the body of a POST; ChangeType sets the segment's
// status word that the next child reads; state changes from another
// site's page are refused.
TEST(MarlpostaAdminPort, InServerOperations)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "", false));
    const std::string stop = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")});
    EXPECT_EQ(StatusLine(stop), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(stop), "<HTML><HEAD><TITLE>Marlpost Administration</TITLE></HEAD>\n<BODY>\n"
                          "Success: The cache server is already stopped\n</BODY></HTML>\n");

    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=stop")})).find("responder ran"),
              std::string::npos) << "another action goes to the CGI child";
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin")})).find("responder ran; status word 0"), std::string::npos);

    // The body decides, whatever the query says.
    const std::string start = Curl({"-u", kAuth, "--data", "SCREEN_ID=CGA&ACTION=Start",
                                    a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=stop")});
    EXPECT_EQ(StatusLine(start), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(start).find("Operation Failed"), std::string::npos) << start;
    EXPECT_NE(Body(start).find("stat(" + a.home.path + "/marlpost/bin/marlpostd): No such file or directory"),
              std::string::npos) << start;

    const std::string change = Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=ChangeType")});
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
    };
    for (const Row &r : rows)
        EXPECT_EQ(StatusLine(Curl({"-u", kAuth, "-H", r.header, a.Url(raw)})), r.status) << r.header;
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
        EXPECT_NE(Body(r).find("The request had invalid syntax."), std::string::npos);
    }
    // The loopback address itself is this machine and stays admitted.
    EXPECT_NE(Body(Curl({"-u", kAuth, a.Url("/marlpostadmin")})).find("responder ran"), std::string::npos);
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
                                    std::string("SCRIPT_NAME=/marlpostadmin?mode=env")})
        EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line << "\n" << env;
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

// With CGITIMEOUT 2 a child that writes nothing ends the exchange with the
// time-out after about two seconds.
TEST(MarlpostaAdminCgi, SilentChildTimesOut)
{
    Admin a;
    ASSERT_TRUE(a.Start(kCgiTest, "", "<TWEAKINFO><TWEAKPARAM NAME=\"CGITIMEOUT\" VALUE=\"2\"/></TWEAKINFO>"));
    const auto t = Clock::now();
    const std::string r = Curl({"-u", kAuth, a.Url("/marlpostadmin?mode=silent")});
    EXPECT_LT(SecondsSince(t), 6.0);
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
    EXPECT_NE(start.find("Success: "), std::string::npos) << start << ReadFile(a.home.path + "/marlpost/logs/event_log");
    const std::string pidFile = a.home.path + "/marlpost/marlpost.pid";
    ASSERT_TRUE(WaitFor([&] { return atoi(ReadFile(pidFile).c_str()) > 0; }));
    const int cache = atoi(ReadFile(pidFile).c_str());
    ASSERT_TRUE(ProcessAlive(cache));

    kill(cache, SIGSTOP);
    std::string held;
    std::atomic<bool> stopAnswered{false};
    std::thread stopper([&] {
        held = Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")}, 60000));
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
    std::string list;
    for (int i = 0; i < 1000; ++i)
        list += "url = \"" + a.Url("/marlpostadmin?n=" + std::to_string(i)) + "\"\noutput = \"/dev/null\"\n";
    const std::string cfg = a.tmp.File("urls");
    WriteFile(cfg, list);
    ProcResult many = RunProcess({"/usr/bin/curl", "-s", "--max-time", "60", "--parallel", "--parallel-max", "16", "-u", kAuth,
                                  "-w", "%{http_code}\n", "-K", cfg},
                                 {}, 120000);
    EXPECT_EQ(CountOccurrences(many.out, "200\n"), 1000u) << many.out.substr(0, 400);
    EXPECT_FALSE(stopAnswered.load()) << "served while the stop waits";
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
    const std::string stopped = Body(Curl({"-u", kAuth, a.Url("/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop")}, 60000));
    EXPECT_NE(stopped.find("Success: Cache process " + std::to_string(second) + " stopped in "), std::string::npos) << stopped;
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(second); }, 10000));
}
