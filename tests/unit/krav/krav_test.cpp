// Process-manager integration: what the server registers with the
// integrator and the report of its ports and ping settings, through our own
// stand-in of the notification and integrator library.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "proc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "yvo/yvo.h"

namespace {
struct KravEnv : ::testing::Environment {
    void SetUp() override
    {
        // Home is fixed and the instance removed first, so that values from the caller's shell do
        // not reach Env_Startup.
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        unsetenv("TAVRIN_INSTANCE");
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        Env_Startup();
        (void)wxlgelLoadMsgFile();
    }
};
// Registration happens while statics are initialised, ahead of the test run. googletest takes
// ownership of the object and deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new KravEnv);

// Builds one listener from short arguments, with the other fields zero. The port is kept both as
// text and as a number, so it must be given in digits. For ssl and clientCert 0 means none; a
// clientCert of 1 or 2 asks for a certificate.
XMLCfg_ListenerT L(uint32_t type, const char *addr, const char *port, uint32_t ssl = 0, uint32_t clientCert = 0)
{
    XMLCfg_ListenerT l;
    memset(&l, 0, sizeof l);
    snprintf(l.ipAddr, sizeof l.ipAddr, "%s", addr);
    snprintf(l.portText, sizeof l.portText, "%s", port);
    l.port = static_cast<uint32_t>(atoi(port));
    l.portType = type;
    l.sslType = ssl;
    l.clientCert = clientCert;
    l.internalBacklog = 5;
    return l;
}

// globalCfg is given pointers to these objects, so they have to live longer than Configure; a
// report is produced after it has returned.
std::vector<XMLCfg_ListenerT> g_listeners;
XMLCfg_SiteT g_site;
// globalCfg.sites points to an array of site pointers. This one variable serves as an array of one
// element.
XMLCfg_SiteT *g_sitePtr = &g_site;
char g_siteId[] = "www.shop.example";

// A fresh configuration with the listeners and pings on (interval 30,
// timeout 5, retry 3), and a fresh integrator.
void Configure(const std::vector<XMLCfg_ListenerT> &listeners, int pings = 1)
{
    TempDir tmp;
    std::string cfg = tmp.File("marlpost.xml");
    WriteFile(cfg, SampleConfigFor(MARLPOST_HOME));
    // The sample is loaded first and the fields below are set over it; the other way round,
    // loading would undo them. A failing ASSERT here leaves Configure but not the calling test.
    ASSERT_EQ(XMLCfg_LoadConfig(cfg.c_str()), 1);
    // The argument is usually a temporary list, so it is copied before its address goes into
    // globalCfg.
    g_listeners = listeners;
    globalCfg.listenerCount = static_cast<uint32_t>(g_listeners.size());
    globalCfg.listeners = g_listeners.data();
    // This name is what the report gives as host for a listener on "ANY".
    snprintf(globalCfg.cacheHostName, sizeof globalCfg.cacheHostName, "%s", "cache1.example");
    globalCfg.watchdogEnable = 1;
    globalCfg.watchdogPingEnabled = pings;
    globalCfg.watchdogPingInterval = 30;
    globalCfg.watchdogPingTimeout = 5;
    globalCfg.watchdogPingRetry = 3;
    snprintf(globalCfg.watchdogPingUrl, sizeof globalCfg.watchdogPingUrl, "%s", "/_ping.html");
    memset(&g_site, 0, sizeof g_site);
    g_site.siteIdText = g_siteId;
    globalCfg.siteCount = 1;
    globalCfg.sites = &g_sitePtr;
    // Phase 1 treats a context that already exists as an internal error, so it has to be cleared
    // before each new registration.
    pwxmnkrav_ctx = nullptr;   // one integration per process; each test starts anew
    yvostub_Reset();
}

// Both phases, then the report that the integrator's event thread asked for.
yvostubReport RegisterAndReport(std::string *log = nullptr)
{
    // Standard error is caught around both phases because the warning about a missing ping port is
    // expected there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(wxmnkravInitPhase1(), 1);
    wxmnkravInitPhase2();
    std::string out = testing::internal::GetCapturedStderr();
    if (log) *log = out;
    // The report is produced on another thread, so it has to be waited for and cannot be read
    // straight after phase 2.
    return yvostub_WaitForReports(1, 10000);
}

// Whole lines are compared, so "PINGPORT=80" does not match a report that says "PINGPORT=8080".
bool Has(const yvostubReport &r, const std::string &line) { return std::find(r.begin(), r.end(), line) != r.end(); }

std::string Dump(const yvostubReport &r)
{
    std::string s;
    for (auto &l : r) s += l + "\n";
    return s;
}

TEST(KravReport, ListenersByTypeWithRunningNumbers)
{
    // Seven listeners of four types are mixed on purpose. Each type has its own count, the first
    // of a type gets no number, and ports with and without SSL share the count: 8080, 8443 and
    // 8081 become Marlpost_Listen, _2 and _3.
    Configure({L(XMLCfg_PortNorm, "10.0.0.1", "8080"), L(XMLCfg_PortAdmin, "ANY", "9400"),
               L(XMLCfg_PortNorm, "ANY", "8443", 1), L(XMLCfg_PortStats, "ANY", "9401"),
               L(XMLCfg_PortNorm, "10.0.0.3", "8081"), L(XMLCfg_PortInval, "10.0.0.4", "9402", 1),
               L(XMLCfg_PortStats, "10.0.0.5", "9403", 1)});
    yvostubReport r = RegisterAndReport();
    ASSERT_FALSE(r.empty());
    const std::vector<std::string> want = {
        "segment KravQev/krav_pset",
        "element KravQev/krav_pset ROD=true",
        "segment KravQev/krav_connect/Marlpost_Listen",
        "element KravQev/krav_connect/Marlpost_Listen port=8080",
        "element KravQev/krav_connect/Marlpost_Listen protocol=http_listen",
        "element KravQev/krav_connect/Marlpost_Listen host=10.0.0.1",
        "segment KravQev/krav_connect/Marlpost_Listen_2",
        "element KravQev/krav_connect/Marlpost_Listen_2 port=8443",
        "element KravQev/krav_connect/Marlpost_Listen_2 protocol=https_listen",
        "element KravQev/krav_connect/Marlpost_Listen_2 host=cache1.example",
        "segment KravQev/krav_connect/Marlpost_Statistics",
        "element KravQev/krav_connect/Marlpost_Statistics port=9401",
        "element KravQev/krav_connect/Marlpost_Statistics protocol=http_stat",
        "element KravQev/krav_connect/Marlpost_Statistics host=cache1.example",
        "segment KravQev/krav_connect/Marlpost_Listen_3",
        "element KravQev/krav_connect/Marlpost_Listen_3 port=8081",
        "element KravQev/krav_connect/Marlpost_Listen_3 protocol=http_listen",
        "element KravQev/krav_connect/Marlpost_Listen_3 host=10.0.0.3",
        "segment KravQev/krav_connect/Marlpost_Invalidation",
        "element KravQev/krav_connect/Marlpost_Invalidation port=9402",
        "element KravQev/krav_connect/Marlpost_Invalidation protocol=https_invalidation",
        "element KravQev/krav_connect/Marlpost_Invalidation host=10.0.0.4",
        "segment KravQev/krav_connect/Marlpost_Statistics_2",
        "element KravQev/krav_connect/Marlpost_Statistics_2 port=9403",
        "element KravQev/krav_connect/Marlpost_Statistics_2 protocol=https_stats",
        "element KravQev/krav_connect/Marlpost_Statistics_2 host=10.0.0.5",
        "body MOD PINGINTERVAL=30",
        "body MOD PINGHOST=www.shop.example",
        "body MOD PINGURL=/_ping.html",
        "body MOD PINGTIMEOUT=5",
        "body MOD PINGTHRESHOLD=3",
        "body MOD PINGIP=10.0.0.1",
        "body MOD PINGPORT=8080",
        "body MOD PINGPROTOCOL=HTTP",
    };
    // The two lists are compared as a whole, so an extra, missing or misplaced line fails as well.
    EXPECT_EQ(r, want) << Dump(r);
    EXPECT_EQ(Dump(r).find("9400"), std::string::npos) << "administration ports are not reported";

    // What was registered, and when.
    yvostubState st = yvostub_GetState();
    // Each step of the registration happens exactly once, and the context handed over is the one
    // that phase 1 created.
    EXPECT_EQ(st.yvoInits, 1u);
    EXPECT_EQ(st.integratorInits, 1u);
    EXPECT_EQ(st.integratorStarts, 1u);
    EXPECT_EQ(st.componentName, "ZEB/MARLPOST");
    EXPECT_EQ(st.reserved1, 0u);
    EXPECT_EQ(st.reserved2, 0u);
    EXPECT_EQ(st.context, pwxmnkrav_ctx);
    EXPECT_EQ(st.callback, &wxmnkravYVOCallback_x);
    // Another request of the manager gets the same report.
    EXPECT_EQ(yvostub_RequestReport(), want);
}

// Only administration and statistics ports: nothing to ping.
TEST(KravReport, NothingToPing)
{
    // Pings are on in the configuration, but neither type of port can be pinged. That yields the
    // warning and an interval of 0 in place of the configured 30.
    Configure({L(XMLCfg_PortAdmin, "ANY", "9400"), L(XMLCfg_PortStats, "ANY", "9401")});
    std::string log;
    yvostubReport r = RegisterAndReport(&log);
    EXPECT_NE(log.find("[WARNING:1] [VAZ-08002] [main] "), std::string::npos) << log;
    EXPECT_TRUE(Has(r, "body MOD PINGINTERVAL=0")) << Dump(r);
    for (const std::string &l : r) {
        // Searching backwards from position 0 matches at the very start alone, so this picks the
        // lines that begin with "body ".
        if (l.rfind("body ", 0) == 0) {
            EXPECT_EQ(l, "body MOD PINGINTERVAL=0") << "no other ping element";
        }
    }
    // Having nothing to ping does not stop the ports from being reported.
    EXPECT_TRUE(Has(r, "segment KravQev/krav_connect/Marlpost_Statistics"));
    EXPECT_EQ(pwxmnkrav_ctx->pingOn, 0u);
    EXPECT_STREQ(pwxmnkrav_ctx->pingInterval, "0");
}

// Pings switched off in the configuration: interval "0", no 8002.
TEST(KravReport, PingsOff)
{
    // Three settings switch pings off: the ping switch itself, an interval of 0, and the watchdog
    // as a whole.
    for (int variant = 0; variant < 3; ++variant) {
        // A client port that could be pinged is present in each round, so a warning 8002 could not
        // be put down to a missing port.
        Configure({L(XMLCfg_PortNorm, "ANY", "8080")});
        if (variant == 0) globalCfg.watchdogPingEnabled = 0;
        if (variant == 1) globalCfg.watchdogPingInterval = 0;
        if (variant == 2) globalCfg.watchdogEnable = 0;
        std::string log;
        yvostubReport r = RegisterAndReport(&log);
        EXPECT_FALSE(HasEvent(log, 8002)) << log;
        // The interval has to be the last line: with pings off, no host, address or port follows
        // it.
        EXPECT_EQ(r.back(), "body MOD PINGINTERVAL=0") << Dump(r);
        // Switching the watchdog off also turns ROD to false; the other two variants leave it
        // true.
        EXPECT_EQ(Has(r, "element KravQev/krav_pset ROD=false"), variant == 2) << Dump(r);
    }
}

// Two SSL client ports, the first asking for a client certificate: the
// second is pinged over HTTPS.  With one port without SSL, that one.
TEST(KravReport, ChoiceOfThePingedPort)
{
    Configure({L(XMLCfg_PortNorm, "10.1.1.1", "443", 1, 1), L(XMLCfg_PortNorm, "10.1.1.2", "8443", 1, 0)});
    yvostubReport r = RegisterAndReport();
    // Port 443 asks for a client certificate, which a ping does not bring, so the choice falls on
    // 8443.
    EXPECT_TRUE(Has(r, "body MOD PINGPORT=8443")) << Dump(r);
    EXPECT_TRUE(Has(r, "body MOD PINGIP=10.1.1.2")) << Dump(r);
    EXPECT_TRUE(Has(r, "body MOD PINGPROTOCOL=HTTPS")) << Dump(r);

    // The last SSL port without a client certificate wins; an optional
    // certificate counts as asking for one.
    Configure({L(XMLCfg_PortNorm, "10.1.1.1", "441", 1, 0), L(XMLCfg_PortNorm, "10.1.1.2", "442", 1, 0),
               L(XMLCfg_PortNorm, "10.1.1.3", "443", 1, 2)});
    r = RegisterAndReport();
    // 441 and 442 both qualify and the later one is taken; 443 is out because of its optional
    // certificate.
    EXPECT_TRUE(Has(r, "body MOD PINGPORT=442")) << Dump(r);

    Configure({L(XMLCfg_PortNorm, "10.1.1.1", "443", 1, 0), L(XMLCfg_PortNorm, "10.1.1.2", "80"),
               L(XMLCfg_PortNorm, "10.1.1.3", "81")});
    r = RegisterAndReport();
    // A port without SSL is preferred even behind an SSL port in the list. Among several of them
    // the first wins, 80 and not 81, unlike with SSL ports, where the last does.
    EXPECT_TRUE(Has(r, "body MOD PINGPORT=80")) << Dump(r);
    EXPECT_TRUE(Has(r, "body MOD PINGPROTOCOL=HTTP")) << Dump(r);

    // Only SSL ports that want client certificates: nothing to ping.
    Configure({L(XMLCfg_PortNorm, "10.1.1.1", "443", 1, 1)});
    std::string log;
    r = RegisterAndReport(&log);
    // With no usable port the outcome is the same as with no client port at all: the warning and
    // an interval of 0.
    EXPECT_TRUE(HasEvent(log, 8002)) << log;
    EXPECT_EQ(r.back(), "body MOD PINGINTERVAL=0") << Dump(r);
}

TEST(KravReport, AnyAddressPingsTheLoopback)
{
    // Lower case is used here on purpose: "any" has to be understood like the "ANY" of the other
    // tests.
    Configure({L(XMLCfg_PortNorm, "any", "8080")});
    yvostubReport r = RegisterAndReport();
    // Which loopback address is expected depends on the machine, so the test asks the same
    // function. The ping goes to the loopback, while the listener is still reported under the
    // cache's host name.
    const std::string want = swxnetHasIPv4LoopbackAddr() ? "body MOD PINGIP=127.0.0.1" : "body MOD PINGIP=::1";
    EXPECT_TRUE(Has(r, want)) << Dump(r);
    EXPECT_TRUE(Has(r, "element KravQev/krav_connect/Marlpost_Listen host=cache1.example")) << Dump(r);
}

// Without an IPv4 loopback address (a network namespace of its own whose
// loopback is down) the manager pings "::1".
TEST(KravReportDeathTest, NoIPv4LoopbackPingsTheIPv6One)
{
    pid_t probe = fork();
    // The attempt is made in a child, since a successful unshare would take the test process
    // itself out of its network.
    if (probe == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int st = 0;
    waitpid(probe, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "no permission for a network namespace";
    // Earlier tests may have left threads running, and a plain fork copies just the calling one.
    // The threadsafe style starts the test program anew for the child. A new network namespace has
    // its loopback down, which is the state wanted here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code names the step that failed: 2 for no namespace, 3 for an IPv4 loopback that is
    // still there, 4 for a wrong report.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0) _exit(2);
            Configure({L(XMLCfg_PortNorm, "ANY", "8080")});
            if (swxnetHasIPv4LoopbackAddr()) _exit(3);
            yvostubReport r = RegisterAndReport();
            _exit(Has(r, "body MOD PINGIP=::1") && Has(r, "body MOD PINGPORT=8080") ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KravPhases, SecondPhaseOneIsAnInternalError)
{
    Configure({L(XMLCfg_PortNorm, "ANY", "8080")});
    ASSERT_EQ(wxmnkravInitPhase1(), 1);
    wxmnkravCtxT *first = pwxmnkrav_ctx;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second call dies in a child process. The context of the first call stays valid here, and
    // phase 2 below carries on with it.
    EXPECT_DEATH({ wxmnkravInitPhase1(); }, "");
    EXPECT_EQ(pwxmnkrav_ctx, first);
    wxmnkravInitPhase2();
    // A report after phase 2 shows that the first registration is still fully usable.
    EXPECT_FALSE(yvostub_WaitForReports(1, 10000).empty());
}

// The -U value goes into the registration; the integrator starts in
// phase 2 when it need not run before the identity switch.
TEST(KravPhases, RegistrationAndLateStart)
{
    Configure({L(XMLCfg_PortNorm, "ANY", "8080")});
    char u[] = "ops-user";
    g_ServPrefs.uValue = u;
    ASSERT_EQ(wxmnkravInitPhase1(), 1);
    yvostubState st = yvostub_GetState();
    EXPECT_EQ(st.yvoInits, 1u);
    // Phase 1 initialises the notification library alone; the integrator's own counters move in
    // phase 2.
    EXPECT_EQ(st.integratorInits, 0u) << "not started before the identity switch";
    EXPECT_EQ(pwxmnkrav_ctx->earlyStart, 0u);
    wxmnkravInitPhase2();
    st = yvostub_GetState();
    EXPECT_EQ(st.integratorInits, 1u);
    EXPECT_EQ(st.integratorStarts, 1u);
    EXPECT_EQ(st.uValue, "ops-user");
    EXPECT_EQ(st.uValueGiven, 1);
    // u is a local array, so the global pointer must not outlive this test.
    g_ServPrefs.uValue = nullptr;
    yvostub_WaitForReports(1, 10000);
}

// As root, with the process manager's form-factor file owned by someone
// other than the configured user, the integrator starts in phase 1.
TEST(KravPhases, EarlyStart)
{
    // Without root the answer has to be 0 whatever the configuration says. The rest needs root, as
    // it sets the owner of a file.
    if (geteuid() != 0) {
        Configure({});
        EXPECT_EQ(wxmnkravInitEarly_x(), 0) << "never early without root";
        GTEST_SKIP() << "the early start needs root";
    }
    TempDir inst;
    const std::string dir = inst.path + "/config/KRAV/krav";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const std::string ff = dir + "/.formfactor";
    WriteFile(ff, "x\n");
    // The owner is fixed as user 0; the decision compares it with the configured user.
    ASSERT_EQ(chown(ff.c_str(), 0, 0), 0);
    wxtx v{static_cast<uint32_t>(inst.path.size()), const_cast<char *>(inst.path.c_str())};
    // The instance is set through Env_SetEnvVariable because Env_Startup has already run, and a
    // plain setenv might come too late.
    ASSERT_EQ(Env_SetEnvVariable(ENV_TAVRIN_INSTANCE, &v), 0);

    // "root" and "0" both name the owner, so there is no early start. "12345" and "nobody" are
    // someone else, once as a number and once as a name. A user that cannot be found, or none at
    // all, does not lead to an early start either.
    struct { const char *user; int early; } cases[] = {
        {"root", 0}, {"0", 0}, {"12345", 1}, {"nobody", 1}, {"no-such-user-x", 0}, {"", 0}};
    for (auto &c : cases) {
        Configure({});
        // Configure loads the configuration again each time, so the user has to be set after it.
        snprintf(globalCfg.runUser, sizeof globalCfg.runUser, "%s", c.user);
        EXPECT_EQ(wxmnkravInitEarly_x(), c.early) << c.user;
    }
    Configure({L(XMLCfg_PortNorm, "ANY", "8080")});
    snprintf(globalCfg.runUser, sizeof globalCfg.runUser, "%s", "12345");
    ASSERT_EQ(wxmnkravInitPhase1(), 1);
    EXPECT_EQ(pwxmnkrav_ctx->earlyStart, 1u);
    EXPECT_EQ(yvostub_GetState().integratorStarts, 1u) << "started before the identity switch";
    wxmnkravInitPhase2();
    // The count stays at 1: phase 2 sees that the start has been made and leaves it out.
    EXPECT_EQ(yvostub_GetState().integratorStarts, 1u) << "not a second time";
    yvostub_WaitForReports(1, 10000);

    // Without the file the start waits for phase 2.
    unlink(ff.c_str());
    Configure({});
    snprintf(globalCfg.runUser, sizeof globalCfg.runUser, "%s", "12345");
    EXPECT_EQ(wxmnkravInitEarly_x(), 0);
    wxtx none{0, const_cast<char *>("")};
    // The instance directory goes away with the test, so its path must not stay behind for later
    // ones.
    Env_SetEnvVariable(ENV_TAVRIN_INSTANCE, &none);
}

// The server as a process under -KRAV: the stand-in library records the
// registration and the first report in the file YVO_RECORD_FILE names.
TEST(KravProcess, ServerRegistersAndReports)
{
    const std::string server = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
    if (access(server.c_str(), X_OK) != 0) GTEST_SKIP() << "marlpostd is not built";
    TempDir tmp;
    // The path is made up of the instance directory and the component name c1, the same values
    // that the CACHE element and the environment below carry.
    const std::string cfgDir = tmp.path + "/inst/config/Marlpost/c1";
    ASSERT_EQ(system(("mkdir -p " + cfgDir).c_str()), 0);
    // The sample, its CACHE element naming this instance and component.
    int clientPort = 0;
    std::string cfg = WithFreePorts(SampleConfigFor(MARLPOST_HOME), &clientPort);
    // "<CACHE " has 7 characters, so the new attributes go in right after the blank. The sample
    // has to contain that element.
    cfg.insert(cfg.find("<CACHE ") + 7, "TAVRININSTANCE=\"" + tmp.path + "/inst\" COMPONENTNAME=\"c1\" INSTANCENAME=\"i1\" ");
    WriteFile(cfgDir + "/marlpost.xml", cfg);
    const std::string record = tmp.File("yvo.rec");
    // This is the server's whole environment; nothing is inherited from the test's own. The
    // strings are built before the fork and stay alive while the child passes pointers to them.
    std::vector<std::string> vars = {"TAVRIN_HOME=" + std::string(MARLPOST_HOME), "TAVRIN_INSTANCE=" + tmp.path + "/inst",
                                     "INSTANCE_NAME=i1", "COMPONENT_NAME=c1", "TMPDIR=" + tmp.path,
                                     "YVO_RECORD_FILE=" + record, "PATH=/usr/bin:/bin"};
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> ev;
        for (auto &v : vars) ev.push_back(const_cast<char *>(v.c_str()));
        // execve needs a null pointer at the end of the list.
        ev.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char *argv[] = {const_cast<char *>(server.c_str()), const_cast<char *>("-KRAV"), const_cast<char *>("-U"),
                        const_cast<char *>("ops"), nullptr};
        execve(argv[0], argv, ev.data());
        // Reached only when execve fails. The code 127 then shows up below as a stop that was not
        // orderly.
        _exit(127);
    }
    std::string text;
    // Looks at the record every 10 ms for up to 20 seconds. The end mark is awaited so that the
    // comparison does not meet a half-written report.
    for (int i = 0; i < 2000; ++i) {
        text = FileExists(record) ? ReadFile(record) : "";
        if (text.find("end report\n") != std::string::npos) break;
        usleep(10000);
    }
    // The signal is sent even when no report came, so that the server does not go on running after
    // the test.
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 2000 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "orderly stop";
    // The sample's listeners are reported after the registration.
    const std::string head =
        "yvo_init\n"
        "kravintegrator_init component=ZEB/MARLPOST u=ops\n"
        "kravintegrator_start\n"
        "report\n"
        "segment KravQev/krav_pset\n"
        "element KravQev/krav_pset ROD=true\n"
        "segment KravQev/krav_connect/Marlpost_Listen\n"
        "element KravQev/krav_connect/Marlpost_Listen port=" + std::to_string(clientPort) + "\n"
        "element KravQev/krav_connect/Marlpost_Listen protocol=http_listen\n"
        "element KravQev/krav_connect/Marlpost_Listen host=127.0.0.1\n";
    // Just the start of the record is compared, up to the first listener; what follows depends on
    // the rest of the sample. The "ops" given with -U has to appear in the registration line.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(CountOccurrences(text, "end report\n"), 1u) << text;
    struct stat sb;
    ASSERT_EQ(stat(record.c_str(), &sb), 0);
    // The mask strips the file type from the mode. What is left has to be read and write for the
    // owner alone.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}
}  // namespace
