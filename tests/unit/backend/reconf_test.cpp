// Configuration re-reads on a loaded configuration: what a changed file
// applies (origin states, verbosity, diagnostics, checksum), what a file
// that needs a restart or cannot be read leaves alone, and two re-reads
// that run one after the other.
#include "../os/origin_env.h"

#include <cstring>
#include <string>

#include "frontend/wxfe.h"
#include "scenario_server.h"
#include "statistics/wxsm.h"

namespace {

// Runs configuration re-reads against a loaded two-origin configuration and compares both the
// answered page and the running state. Each test writes a file, starts the re-read on a fiber,
// drives the event loop until the answer step has run, and then looks at the global configuration,
// the origin table and the log levels. The re-reads take turns through one semaphore unit, which
// two tests take away by hand to see who waits for it. All of this state is process-wide, so the
// fixture saves the configuration and puts it back.
const char kApplied[] = "<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>";
// The pages are compared in full, so any change to the server's wording or markup has to be made
// here too.
const char kRestart[] =
    "<HTML><BODY><HR>Fail An Application Web Server is added to configuration file but the cache is not running "
    "with this configuration.Please restart the cache server</HTML>";
const char kFailed[] = "<HTML><BODY><HR>Fail Failed to read the config file.Dynamic Changes Not Applied.</HTML>";

class Reread : public OriginTest {
protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = dir.File("marlpost.xml");
    XMLCfg_GlobalT saved{};
    LoopListener o1, o2;
    MarlpostConfig cfg;
    // Only the addresses matter: they serve as distinct front-end contexts for the requests,
    // without a real context behind them.
    int tags[4] = {};

    void SetUp() override
    {
        OriginTest::SetUp();
        // A function-local static runs the start-up once per process, however many tests use the
        // fixture.
        static const bool env = (Env_Startup(), true);
        (void)env;
        // Taken before the load below, so TearDown brings back what was there before this
        // fixture's configuration.
        saved = globalCfg;
        cfg.origins = {{.id = "o1", .port = o1.port}, {.id = "o2", .port = o2.port}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1", "o2"}, .isDefault = true}};
        cfg.ResolvePorts();
        WriteFile(path, cfg.Xml(MARLPOST_HOME));
        // Loading reports success as 1, while setting up the tables reports it as 0. The tables
        // are built from the loaded origins, so the load has to come first.
        ASSERT_EQ(XMLCfg_LoadConfig(path.c_str()), 1);
        // Points into the string's own storage: the tests rewrite the file but must not change the
        // string, and TearDown clears the pointer before the string goes away.
        g_ServPrefs.configPath = path.data();
        ASSERT_EQ(wxosSetUpTables(globalCfg.numOriginServers, globalCfg.originServers), 0);
        ASSERT_EQ(globalCfg.numOriginServers, 2);
        wxdynDynamic_Init();
        OriginEventsClear();
    }
    void TearDown() override
    {
        g_ServPrefs.configPath = nullptr;
        globalCfg = saved;
        OriginTest::TearDown();
    }
    // Writes the text as the configuration file and runs one re-read on a
    // fiber as the statistics port does; the page.
    std::string Run(const std::string &text)
    {
        WriteFile(path, text);
        std::string page;
        wxstStatsReqT req{};
        req.feCtx = reinterpret_cast<wxfeCtxT *>(&tags[0]);
        StepFiber sf;
        // The body is entered twice. State 0 starts the re-read and returns 1 as the state to
        // resume in; the second entry runs the answer step, after which the request holds the
        // page. The lambda captures locals by reference, so this function has to drive the fiber
        // to its end before it returns.
        sf.body = [&](int32_t state) -> int32_t {
            if (state == 0) {
                EXPECT_EQ(wxdynDynamic_ConfigFileRead(&req), 12);
                return 1;
            }
            EXPECT_EQ(wxdynDynamicDummy(&req, -1), 15);
            page.assign(req.text ? req.text : "", req.textLen);
            return ASYNC_STATE_DONE;
        };
        sf.Start();
        EXPECT_TRUE(DriveUntil([&] { return sf.done == 1; }));
        EXPECT_EQ(wxdynPendingRereads(), 0);
        return page;
    }
    // Works on a copy, so the fixture's configuration stays as loaded and the file differs from it
    // only in the first origin's attributes and the verbosity.
    std::string With(const std::string &o1Attrs, const std::string &verbosity = "NOTIFICATION")
    {
        MarlpostConfig c = cfg;
        c.origins[0].attrs = o1Attrs;
        c.verbosity = verbosity;
        return c.Xml(MARLPOST_HOME);
    }
    // This is the running state in the origin table; the configured state is osStateOn in
    // globalCfg. A re-read can change one without the other, so tests check both.
    uint32_t Health(int i) { return LBFO_originServers[i].healthState; }
    int32_t Level() { return globalCfg.eventLogDirSettings->verbosity->level; }
};

TEST_F(Reread, OriginStatesFollowTheFile)
{
    // stateOn follows the file in every row, but the health does so only in part: OFF takes down
    // an origin in either state, while ON revives only one that the configuration had switched
    // off.
    struct Case {
        const char *attrs;
        uint32_t healthBefore;
        uint32_t healthAfter;
        uint32_t stateOn;
    } const cases[] = {
        {"OSSTATE=\"OFF\"", wxosHealthUp, wxosHealthConfigOff, 0},
        {"OSSTATE=\"ON\"", wxosHealthConfigOff, wxosHealthUp, 1},
        // An origin that failed by itself is left to its ping.
        {"OSSTATE=\"ON\"", wxosHealthFailed, wxosHealthFailed, 1},
        {"OSSTATE=\"OFF\"", wxosHealthFailed, wxosHealthConfigOff, 0},
    };
    for (const Case &c : cases) {
        // Set by hand because each row would otherwise start from the health the previous one
        // left. The second origin has no attributes and must stay up throughout.
        LBFO_originServers[0].healthState = c.healthBefore;
        EXPECT_EQ(Run(With(c.attrs)), kApplied) << c.attrs;
        EXPECT_EQ(Health(0), c.healthAfter) << c.attrs << " from " << c.healthBefore;
        EXPECT_EQ(globalCfg.originServers[0]->osStateOn, c.stateOn) << c.attrs;
        EXPECT_EQ(Health(1), uint32_t{wxosHealthUp});
    }
}

TEST_F(Reread, VerbosityDiagnosticsAndChecksumAreApplied)
{
    // Remembered so that the last step can show the level going back down, not only up.
    const int32_t before = Level();
    EXPECT_EQ(Run(With("", "TRACE")), kApplied);
    EXPECT_NE(Level(), before);
    EXPECT_EQ(Level(), int32_t{wxlgSevTrace});
    ASSERT_NE(globalCfg.cluster, nullptr);
    // The file still holds the text just applied, so its checksum has to be the one now recorded
    // as running.
    EXPECT_EQ(globalCfg.cluster->runningChecksum, XMLCfg_ChecksumFile(path.c_str()));
    EXPECT_EQ(Run(With("", "NOTIFICATION")), kApplied);
    EXPECT_EQ(Level(), before);
}

TEST_F(Reread, AccessLogBufferingFollowsTheFile)
{
    // A local log entry is put into the global log list to see its threshold change. The saved
    // list has to be put back before this function returns, as the global one points at locals.
    LogFileInfo log{};
    log.logBuf.bufferSize = 2048;
    LogFileInfo *logs[] = {&log};
    const HTTPConfigT savedHttp = g_HTTPConfig;
    g_HTTPConfig.pConnLogFiles = logs;
    g_HTTPConfig.nNumConnLogFiles = 1;
    ASSERT_NE(globalCfg.accessLogDir, nullptr);
    ASSERT_EQ(globalCfg.accessLogDir->bufferEnabled, 0u);
    MarlpostConfig c = cfg;
    c.bufferedLogs = true;
    // Switching buffering on sets the threshold of an open log to its buffer size, 2048 here;
    // switching it off sets it back to 0.
    EXPECT_EQ(Run(c.Xml(MARLPOST_HOME)), kApplied);
    EXPECT_EQ(globalCfg.accessLogDir->bufferEnabled, 1u);
    EXPECT_EQ(log.logBuf.threshold, 2048u);
    EXPECT_EQ(Run(cfg.Xml(MARLPOST_HOME)), kApplied);
    EXPECT_EQ(globalCfg.accessLogDir->bufferEnabled, 0u);
    EXPECT_EQ(log.logBuf.threshold, 0u);
    g_HTTPConfig = savedHttp;
}

TEST_F(Reread, ANewOriginNeedsARestartAndChangesNoOriginState)
{
    // The file also turns the first origin off and raises the verbosity, so that a re-read that
    // applied part of it before noticing the third origin would be caught.
    MarlpostConfig c = cfg;
    c.origins[0].attrs = "OSSTATE=\"OFF\"";
    c.origins.push_back({.id = "o3", .host = "127.0.0.1", .port = 1});
    c.verbosity = "TRACE";
    EXPECT_EQ(Run(c.Xml(MARLPOST_HOME)), kRestart);
    EXPECT_EQ(Health(0), uint32_t{wxosHealthUp});
    EXPECT_EQ(globalCfg.originServers[0]->osStateOn, 1u);
    // Nothing after the origins was applied either.
    EXPECT_EQ(Level(), int32_t{wxlgSevNotification});
}

TEST_F(Reread, AFileThatCannotBeReadChangesNothing)
{
    const uint32_t checksum = globalCfg.cluster ? globalCfg.cluster->runningChecksum : 0;
    // The second and third texts carry an OFF state and TRACE as well, so a re-read that applied
    // settings before finding the error would show in the checks below.
    const std::string bad[] = {
        "<MARLPOST><GENERAL>",                                             // not well-formed
        With("OSSTATE=\"OFF\"", "TRACE") + "<extra/>",                   // two roots
        With("OSSTATE=\"OFF\" BOGUS=\"1\"", "TRACE"),                      // against the schema
        "",
    };
    for (const std::string &text : bad) {
        OriginEventsClear();
        EXPECT_EQ(Run(text), kFailed) << text.substr(0, 60);
        EXPECT_EQ(Health(0), uint32_t{wxosHealthUp});
        EXPECT_EQ(globalCfg.originServers[0]->osStateOn, 1u);
        EXPECT_EQ(Level(), int32_t{wxlgSevNotification});
        if (globalCfg.cluster) {
            EXPECT_EQ(globalCfg.cluster->runningChecksum, checksum);
        }
    }
    // The running configuration still takes a good file.
    EXPECT_EQ(Run(With("OSSTATE=\"OFF\"")), kApplied);
    EXPECT_EQ(Health(0), uint32_t{wxosHealthConfigOff});
}

TEST_F(Reread, AReReadWaitsWhileAnotherHoldsTheUnit)
{
    // Another re-read holds the unit: this one waits, reads nothing and
    // changes nothing until the unit is given back.
    ASSERT_EQ(dynConfigSemaphore.units, 1);
    // Taking the unit by hand plays the part of a re-read in progress without running one.
    dynConfigSemaphore.units = 0;
    WriteFile(path, With("OSSTATE=\"OFF\""));
    wxstStatsReqT req{};
    req.feCtx = reinterpret_cast<wxfeCtxT *>(&tags[1]);
    int answered = 0;
    StepFiber sf;
    sf.body = [&](int32_t state) -> int32_t {
        if (state == 0) {
            (void)wxdynDynamic_ConfigFileRead(&req);
            return 1;
        }
        (void)wxdynDynamicDummy(&req, -1);
        answered = 1;
        return ASYNC_STATE_DONE;
    };
    sf.Start();
    // Here running out of time is the expected result: the fiber must still be queued on the
    // semaphore and counted as pending, with the new file on disk but not applied.
    EXPECT_FALSE(DriveUntil([&] { return answered == 1; }, 300));
    EXPECT_EQ(FiberList_GetNumFibers(&dynConfigSemaphore.list), 1u);
    EXPECT_EQ(wxdynPendingRereads(), 1);
    EXPECT_EQ(Health(0), uint32_t{wxosHealthUp});
    // Giving the unit back wakes the queued fiber, which only then reads the file and applies OFF.
    Sema_Post(&dynConfigSemaphore);
    ASSERT_TRUE(DriveUntil([&] { return answered == 1; }));
    EXPECT_STREQ(req.text, kApplied);
    EXPECT_EQ(Health(0), uint32_t{wxosHealthConfigOff});
    // The answer gave the unit back for the next re-read.
    EXPECT_EQ(dynConfigSemaphore.units, 1);
    EXPECT_EQ(wxdynPendingRereads(), 0);
    // A further re-read needs the unit itself, so it would hang if the one before had kept it.
    EXPECT_EQ(Run(With("OSSTATE=\"ON\"")), kApplied);
    EXPECT_EQ(Health(0), uint32_t{wxosHealthUp});
}

TEST_F(Reread, AnAuditReloadAnswersWithoutTheUnitOrTheFile)
{
    // The audit reload neither waits for the re-read's unit nor reads the
    // configuration file.
    dynConfigSemaphore.units = 0;
    // Either mistake would show: reading this text would answer with the failure page, and waiting
    // for the unit would keep the fiber from finishing.
    WriteFile(path, "not a configuration");
    wxstStatsReqT req{};
    req.feCtx = reinterpret_cast<wxfeCtxT *>(&tags[2]);
    StepFiber sf;
    sf.body = [&](int32_t state) -> int32_t {
        if (state == 0) {
            EXPECT_EQ(wxdynDynamic_AuditReload(&req), 13);
            return 1;
        }
        EXPECT_EQ(wxdynDynamicDummy(&req, -1), 15);
        return ASYNC_STATE_DONE;
    };
    sf.Start();
    ASSERT_TRUE(DriveUntil([&] { return sf.done == 1; }));
    EXPECT_STREQ(req.text, kApplied);
    // The answer step is shared with the re-read, where it gives the unit back. Here none was
    // taken, so the count must stay 0; a 1 would let two re-reads run at once later.
    EXPECT_EQ(dynConfigSemaphore.units, 0);
    // The semaphore outlives this test, and the next re-read would wait forever without its unit.
    dynConfigSemaphore.units = 1;
    EXPECT_EQ(wxdynPendingRereads(), 0);
}

}  // namespace
