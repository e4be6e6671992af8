// marlpostd started as a process with configurations that differ from the
// sample in the CACHE element: the error path of 13113, the exit code, and
// tuning parameters that never stop the start-up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";

// Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
// The socket is closed again so that the server can bind the number itself.
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(s);
    return port;
}

void Replace(std::string &s, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a replacement may contain what it replaces,
    // as when PORTTYPE="NORM" becomes PORTTYPE="NORM" INTERNALBACKLOG="4". Text that isn't found
    // leaves s unchanged without a report, so the edits below must match the sample's spelling
    // exactly.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// One private installation for a server run: home holds messages and logs, tmp holds the
// configuration and is the child's TMPDIR. The object has to outlive the process started on it, so
// the tests stop the server before it goes out of scope.
struct Server {
    TempDir home;
    TempDir tmp;
    std::string cfg;

    // The sample configuration with this run's home, host and free ports;
    // edit(text) changes it before it is written.
    void (*edit)(std::string &);

    explicit Server(void (*edit)(std::string &) = nullptr) : edit(edit)
    {
        // mkdir creates one level only, so the parent comes first.
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir((home.path + "/marlpost/logs").c_str(), 0755);
        // The toolkit's message texts, read from the home too.
        symlink((std::string(MARLPOST_HOME) + "/vek").c_str(), (home.path + "/vek").c_str());
        WriteFile(home.path + "/marlpost/mesg/zerur.cat",
                  ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
        Write();
    }
    // Writes the configuration with free ports found now.
    void Write()
    {
        // Starts from the untouched sample each time, so a repeated call gets new ports and
        // applies edit exactly once.
        std::string text = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/sample/marlpost.xml");
        char host[256] = "localhost";
        // One byte less than the buffer, which is zeroed behind its initial text, so the name
        // stays terminated even when it is cut.
        gethostname(host, sizeof host - 1);
        Replace(text, "@MARLPOST_HOME@", home.path);
        Replace(text, "@MARLPOST_HOSTNAME@", host);
        // The quotes belong to the search text, so that only a complete attribute value matches
        // and not digits within a longer one.
        for (const char *p : {"\"8080\"", "\"8081\"", "\"8082\"", "\"8083\""})
            Replace(text, p, "\"" + std::to_string(FreePort()) + "\"");
        // Runs last and therefore sees the real home, host and ports. An edit can't look for 8080
        // any more and has to find a listener by its attribute names.
        if (edit) edit(text);
        cfg = tmp.File("marlpost.xml");
        WriteFile(cfg, text);
    }
    std::vector<std::string> Env() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/event_log"); }
};

// atoi stops at the first character that is no digit, so a banner ending in "process 4711" and a
// newline gives 4711. Without the banner the result is -1, which callers treat like a failed
// start.
int PidFromBanner(const std::string &out)
{
    const std::string key = "Cache Server now running as process ";
    size_t p = out.find(key);
    return p == std::string::npos ? -1 : atoi(out.c_str() + p + key.size());
}

// Starts the server in the background; its pid, or -1 when it did not
// start (the output is kept in r).  A free port found for it can be taken
// by another program before the server binds it: only that failure is
// tried again, on new ports.
int Start(Server &s, ProcResult *r)
{
    for (int attempt = 0;; ++attempt) {
        // The event log keeps growing over the attempts, so its length is noted before each run.
        const size_t logged = s.EventLog().size();
        *r = RunProcess({kServer, "-C", s.cfg}, s.Env(), 30000);
        if (r->status == 0) return PidFromBanner(r->out);
        const std::string log = s.EventLog();
        // Only this attempt's output counts. With the whole log, an address clash from attempt 0
        // would make a different failure in attempt 1 look like another clash and be retried.
        const std::string fresh = r->err + (log.size() > logged ? log.substr(logged) : std::string());
        // Attempts 0 to 4 make five runs at most; any other failure ends the loop at once.
        if (attempt == 4 || fresh.find("Address already in use") == std::string::npos) return -1;
        s.Write();
    }
}

// The unchanged sample must start, else the cases below say nothing.
bool SampleStarts(std::string *why)
{
    Server s;
    ProcResult r;
    const int pid = Start(s, &r);
    if (pid <= 0) {
        *why = r.err + s.EventLog();
        return false;
    }
    // Stopped while s still exists, since the server runs on the directories s owns.
    StopProcess(pid);
    return true;
}

// edit is a plain function pointer, so the lambdas in the tables can't capture anything.
struct FaultCase {
    const char *what;
    void (*edit)(std::string &);
    std::vector<std::string> expect;   // texts of the 13113 report
};

// Uses RunProcess directly and not Start, because here the failure is the expected result and its
// exit status is checked.
TEST(CacheProcess, ConfigurationFaultsEndWith13113AndExitCode1)
{
    std::string why;
    ASSERT_TRUE(SampleStarts(&why)) << "the unchanged sample configuration does not start:\n" << why;
    // The numeric cases sit just outside the accepted ranges: 32768 is one above 32767 and 4 is
    // one below 5, so a bound that is off by one shows up here.
    const FaultCase cases[] = {
        {"listener without PORT",
         [](std::string &t) {
             // Drops the PORT attribute of the first listener.
             const size_t p = t.find(" PORT=\"", t.find("<LISTEN"));
             // The searched text, from the space to the opening quote, is 7 characters long, so p
             // + 7 is the first digit. With port 40000 the closing quote is at p + 12 and 13
             // characters are erased, leaving the neighbouring attributes intact.
             const size_t e = t.find('"', p + 7);
             t.erase(p, e - p + 1);
         },
         {"13113]", "marlpost:cfg:nullparam", "PORT", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"}},
        {"inbound connections 32768",
         [](std::string &t) { Replace(t, "MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"32768\""); },
         {"13113]", "marlpost:cfg:out_of_range(1, 32767)", "RESOURCELIMITS<-CACHE<-QUENVAR"}},
        {"backlog 4",
         [](std::string &t) { Replace(t, "PORTTYPE=\"NORM\"", "PORTTYPE=\"NORM\" INTERNALBACKLOG=\"4\""); },
         {"13113]", "marlpost:cfg:out_of_range(5, 4096)", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"}},
        {"unresolvable address",
         [](std::string &t) { Replace(t, "IPADDR=\"127.0.0.1\" PORT", "IPADDR=\"no-such-host.invalid\" PORT"); },
         {"13007]", "no-such-host.invalid"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Server s(c.edit);
        ProcResult r = RunProcess({kServer, "-F", "-C", s.cfg}, s.Env(), 30000);
        EXPECT_EQ(r.status, 1);
        // A report may go to stderr or to the event log, depending on how far the start got, so
        // both are searched.
        const std::string all = r.err + s.EventLog();
        for (const auto &e : c.expect) EXPECT_NE(all.find(e), std::string::npos) << e << "\n" << all;
    }
}

TEST(CacheProcess, TuningParametersNeverStopTheStart)
{
    std::string why;
    ASSERT_TRUE(SampleStarts(&why)) << "the unchanged sample configuration does not start:\n" << why;
    Server s([](std::string &t) {
        // The same parameter is set to 5 here and to 7 under CACHE; the value named in the report
        // shows which of the two was used.
        Replace(t, "</GENERAL>",
                "<TWEAKINFO><TWEAKPARAM NAME=\"MSG12104VERBOSITY\" VALUE=\"5\"/></TWEAKINFO></GENERAL>");
        Replace(t, "</CACHE>",
                "<TWEAKINFO><TWEAKPARAM NAME=\"MSG12104VERBOSITY\" VALUE=\"7\"/>"
                "<TWEAKPARAM NAME=\"DOCBUFFERSIZE\" VALUE=\"10000\"/>"
                "<TWEAKPARAM NAME=\"AVERAGEDOCUMENTSIZE\" VALUE=\"9000\"/></TWEAKINFO></CACHE>");
    });
    ProcResult r;
    const int pid = Start(s, &r);
    ASSERT_GT(pid, 0) << r.err << s.EventLog();
    std::string log;
    // Polls for up to about 3 seconds, 300 times 10 ms, as the server writes its log while the
    // test runs. Event 13131 ends the wait and the checks for 13129 and 13130 use that same copy
    // of the log, so they rely on those events being written by then.
    for (int i = 0; i < 300; ++i) {
        log = s.EventLog();
        if (HasEvent(log, 13131)) break;
        usleep(10000);
    }
    // Stops the server before the log is checked, so a missing event doesn't leave it running.
    EXPECT_TRUE(StopProcess(pid));
    EXPECT_TRUE(HasEvent(log, 13129, "Tuning parameter DOCBUFFERSIZE accepted with the value 10000")) << log;
    // The CACHE value beats GENERAL's and, being unusable, is reported.
    EXPECT_TRUE(HasEvent(log, 13130, "Tuning parameter MSG12104VERBOSITY has an unusable value 7")) << log;
    EXPECT_TRUE(HasEvent(log, 13131, "Tuning parameter AVERAGEDOCUMENTSIZE is unknown")) << log;
}
}  // namespace

namespace {
// An empty expect list means that starting and stopping are the whole test.
struct StartCase {
    const char *what;
    void (*edit)(std::string &);
    std::vector<std::string> expect;   // texts of the event log
};

// Configurations that must start: Start retries address clashes, and a missing pid fails the case
// before any text is looked for.
TEST(CacheProcess, ElementsThatStart)
{
    std::string why;
    ASSERT_TRUE(SampleStarts(&why)) << "the unchanged sample configuration does not start:\n" << why;
    const StartCase cases[] = {
        {"schema defaults of the CACHE children",
         [](std::string &t) {
             Replace(t, "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"1024\"/>",
                     "<RESOURCELIMITS/><QUENVARNETINFO/>"
                     "<DIAGNOSTICS><TRACEDUMP FILENAME=\"td\"><EVENT ID=\"9000\"/></TRACEDUMP>"
                     "<IOLOGGER><ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/></IOLOGGER>"
                     "<TRACING><COMPONENT/></TRACING></DIAGNOSTICS><PERSISTENT_STATS/>");
         },
         {}},
        {"an unusable I/O-log word is reported at once and the start goes on",
         [](std::string &t) {
             Replace(t, "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"1024\"/>",
                     "<RESOURCELIMITS/><DIAGNOSTICS><IOLOGGER/></DIAGNOSTICS>"
                     "<TWEAKINFO><TWEAKPARAM NAME=\"IOLOGGERFORMAT\" VALUE=\"xml\"/></TWEAKINFO>");
         },
         {"13011]", "Tuning parameter IOLOGGERFORMAT: unusable item at xml",
          "13130]", "Tuning parameter IOLOGGERFORMAT has an unusable value xml"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Server s(c.edit);
        ProcResult r;
        const int pid = Start(s, &r);
        ASSERT_GT(pid, 0) << r.err << s.EventLog();
        std::string log;
        for (int i = 0; i < 300; ++i) {
            // Reports made while loading precede the event log: stderr.
            log = r.err + s.EventLog();
            // Begins as true, so a case without expected texts leaves the loop on its first pass,
            // while the others wait until every text is present.
            bool all = true;
            for (const auto &e : c.expect) all = all && log.find(e) != std::string::npos;
            if (all) break;
            usleep(10000);
        }
        EXPECT_TRUE(StopProcess(pid));
        for (const auto &e : c.expect) EXPECT_NE(log.find(e), std::string::npos) << e << "\n" << log;
    }
}

// These documents must end the process with status 1 and report 13128, in contrast to the 13113
// reports expected for bad values above.
TEST(CacheProcess, SchemaRefusesWhatTheWalkerNeverSees)
{
    std::string why;
    ASSERT_TRUE(SampleStarts(&why)) << "the unchanged sample configuration does not start:\n" << why;
    const FaultCase cases[] = {
        {"trace-dump file name of 501 characters",
         [](std::string &t) {
             // The name is built at run time from 501 letters, so the length under test can be
             // read from the code.
             Replace(t, "</CACHE>", "<DIAGNOSTICS><TRACEDUMP FILENAME=\"" + std::string(501, 'f') +
                                        "\"/></DIAGNOSTICS></CACHE>");
         },
         {"13128]"}},
        {"empty DIAGNOSTICS", [](std::string &t) { Replace(t, "</CACHE>", "<DIAGNOSTICS/></CACHE>"); }, {"13128]"}},
        {"three listeners",
         [](std::string &t) {
             const size_t p = t.find("<LISTEN");
             // Erases the first listener from its opening bracket through the closing "/>", whose
             // two characters are the + 2. This relies on the sample writing that listener as an
             // empty element; with a separate end tag the cut would run on to a later "/>".
             t.erase(p, t.find("/>", p) + 2 - p);
         },
         {"13128]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Server s(c.edit);
        ProcResult r = RunProcess({kServer, "-F", "-C", s.cfg}, s.Env(), 30000);
        EXPECT_EQ(r.status, 1);
        const std::string all = r.err + s.EventLog();
        for (const auto &e : c.expect) EXPECT_NE(all.find(e), std::string::npos) << e << "\n" << all;
    }
}
}  // namespace
