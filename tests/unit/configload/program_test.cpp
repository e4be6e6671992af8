// What a reading program gives the shared reader (XMLCfg_ProgramT): its
// own tuning names, the module table its verbosities are kept by, and a
// refused file answered with 0 instead of the end of the process, after
// which the next load starts clean.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "cfgload_env.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
// The program's rows for the length of a test; the cache server's after.
struct ProgramScope {
    explicit ProgramScope(const XMLCfg_ProgramT *p) { XMLCfg_SetProgram(p); }
    ~ProgramScope()
    {
        XMLCfg_TweakReset();
        XMLCfg_SetProgram(nullptr);
    }
};

// Walks the text from a file (without the schema) into globalCfg.
int Walk(const std::string &text)
{
    TempDir t;
    const std::string path = t.File("marlpost.xml");
    WriteFile(path, text);
    DezCtx *schema = nullptr;
    VezCtx *ctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, path.c_str(), XMLUTL_ModeParse, &schema);
    if (!ctx) return -1;
    wxmmCtx *mctx = wxmmCreatePoolCtxF(33, 8192, nullptr, WXMM_COMMENT);
    memset(&globalCfg, 0, sizeof globalCfg);
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const int rc = XMLCfg_ProcessQuenvarConfig(&ex, path.c_str(), ctx, mctx, &globalCfg);
    ZizTerminate(&ex);
    XMLUTL_TerminateXMLParser(ctx);
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
    memset(&globalCfg, 0, sizeof globalCfg);
    return rc;
}
}  // namespace

TEST(ReaderProgram, OwnTuningNamesAreKnownKeptAndReportedAfterTheShared)
{
    XMLCfg_TweakParamT own[2] = {{0, nullptr, "OWNFIRST"}, {0, nullptr, "OWNSECOND"}};
    const XMLCfg_ProgramT program = {own, 2, nullptr, 0, 0, 1};
    {
        ProgramScope scope(&program);
        XMLCfg_TweakFindAndSaveValue("OWNSECOND", "7", pDefaultCtx_wxmmg);
        XMLCfg_TweakFindAndSaveValue("SHUTDOWNTIMEOUT", "20", pDefaultCtx_wxmmg);
        XMLCfg_TweakFindAndSaveValue("OWNFIRST", "x", pDefaultCtx_wxmmg);
        XMLCfg_TweakSetInvalidValue("OWNFIRST");
        EXPECT_STREQ(XMLCfg_TweakGetValue("OWNSECOND"), "7");
        EXPECT_STREQ(own[1].value, "7");
        ::testing::internal::CaptureStderr();
        XMLCfg_TweakLog();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(HasEvent(err, 13129, "OWNSECOND")) << err;
        EXPECT_TRUE(HasEvent(err, 13130, "OWNFIRST")) << err;
        EXPECT_FALSE(HasEvent(err, 13131)) << err;
        EXPECT_LT(err.find("SHUTDOWNTIMEOUT"), err.find("OWNSECOND")) << err;
        XMLCfg_TweakReset();
        EXPECT_EQ(own[1].value, nullptr);
        EXPECT_EQ(own[0].invalid, 0);
    }
    // The cache server does not know them.
    XMLCfg_TweakFindAndSaveValue("OWNSECOND", "7", pDefaultCtx_wxmmg);
    EXPECT_EQ(XMLCfg_TweakGetValue("OWNSECOND"), nullptr);
    ::testing::internal::CaptureStderr();
    XMLCfg_TweakLog();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13131, "OWNSECOND")) << err;
    XMLCfg_TweakReset();
}

TEST(ReaderProgram, VerbositiesAreKeptByTheProgramsModuleTable)
{
    static const char kModules[3][20] = {"frontend", "security", "unknown"};
    const XMLCfg_ProgramT program = {nullptr, 0, kModules, 3, 0, 1};
    ProgramScope scope(&program);
    Doc d("<EVENTLOGDIR BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGDIR=\"logs\" "
          "LOGREPNAME=\"event_logs\"><VERBOSITY LEVEL=\"WARNING\">"
          "<VERBOSITYFORMODULE MODULE=\"security\" LEVEL=\"TRACE\"/>"
          "<VERBOSITYFORMODULE MODULE=\"cache\" LEVEL=\"DEBUG\"/></VERBOSITY><DEBUGVERBOSITY LEVEL=\"TRACE\"/>"
          "</EVENTLOGDIR>");
    XMLCfg_EventLogDirT *dir = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { dir = XMLCfg_Process_EventLogDir(ex, d.Root(), pDefaultCtx_wxmmg); });
    ASSERT_FALSE(r.raised) << r.key;
    XMLCfg_VerbosityT *v = dir->verbosity;
    ASSERT_EQ(v->moduleCount, 3);
    EXPECT_EQ(v->modules[0].level, 3u);
    EXPECT_EQ(v->modules[1].level, 1u);
    EXPECT_EQ(v->modules[1].explicitLevel, 1u);
    // "cache" is no row of this table: nothing else changed.
    EXPECT_EQ(v->modules[2].level, 3u);
    XMLCfg_ChangeGenericVerbosity(v, "ERROR");
    EXPECT_EQ(v->modules[0].level, 4u);
    EXPECT_EQ(v->modules[1].level, 1u);
    EXPECT_EQ(v->modules[2].level, 4u);
}

// Each refusal is reported and answered with 0 while the process goes
// on; a good file read after them loads.  In a child: a refusal that
// ended the process would end the test binary.
[[noreturn]] void RefuseThenLoad(void)
{
    const XMLCfg_ProgramT program = {nullptr, 0, nullptr, 0, 1, 1};
    XMLCfg_SetProgram(&program);
    std::string badPort = MyCache();
    badPort.replace(badPort.find("/>"), 2, "><MULTIPORT><LISTEN IPADDR=\"127.0.0.1\" PORTTYPE=\"NORM\"/></MULTIPORT></CACHE>");
    const int refused = Walk(Quenvar(MinimalGeneral(), badPort));
    const int foreign = Walk(Quenvar(MinimalGeneral(), ForeignCache()));
    const int good = Walk(Quenvar(MinimalGeneral(), MyCache()));
    _exit(refused == 0 && foreign == 0 && good == 1 ? 0 : 3);
}

TEST(ReaderProgram, ARefusedFileIsAnsweredWithZero)
{
    EXPECT_EXIT(RefuseThenLoad(), ::testing::ExitedWithCode(0), "13113].*nullparam; attribute PORT(.|\n)*13079]");
}
