// Environment table and installation directories.  The table and the
// composed directories live for the whole process, so every scenario runs
// in a child process of its own and reports its result as the exit status.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "test_tmp.h"

namespace {

// Checks which directories follow from the environment variables, from the configuration file's
// path and from a configured log directory, and which answers are kept once given. Each Run
// function is the statement of an EXPECT_EXIT, so its changes to the environment, table and
// working directory end with the child. It clears the variables below, sets its own, calls
// Env_Startup and compares; the variables must be in place before that call, and later changes go
// through Env_SetEnvVariable. Status 0 means that every check held, and the other codes tell the
// failing checks of one scenario apart.
const char *const kVars[] = {"QUENVAR_ADMIN_PIPE_FD", "COMPONENT_NAME", "INSTANCE_NAME", "TAVRIN_HOME",
                             "TAVRIN_INSTANCE", "RORUZE_SITE"};

// A value inherited from the shell that started the tests could otherwise select another layout.
void ClearVars()
{
    for (const char *v : kVars)
        unsetenv(v);
}

// Building a std::string from a null pointer is undefined, so null gets a text of its own. This
// also lets CHILD_EQ expect nullptr like any other value.
std::string Str(const char *s) { return s ? s : "(null)"; }

// Checks inside a child: print what differs and leave with status 1.
#define CHILD_EQ(a, b)                                                                          \
    do {                                                                                        \
        std::string x_ = Str(a);                                                                \
        std::string y_ = Str(b);                                                                \
        if (x_ != y_) {                                                                         \
            fprintf(stderr, "line %d: %s is %s, wanted %s\n", __LINE__, #a, x_.c_str(), y_.c_str()); \
            _exit(1);                                                                           \
        }                                                                                       \
    } while (0)

// mkdtemp replaces the Xs in the local array and creates the directory; the returned string is a
// copy. An empty result means failure, which the caller must test for.
std::string MakeTempDir()
{
    TEST_TMP_TEMPLATE(tmpl, "h4b_env_XXXXXX");
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

// With all three variables set, directories have the form instance/kind/Marlpost/component. The
// instance name i1 appears in none of them, yet it has to be set, as the next scenario shows.
[[noreturn]] void RunInstanceLayout()
{
        ClearVars();
        setenv("TAVRIN_INSTANCE", "/inst", 1);
        setenv("INSTANCE_NAME", "i1", 1);
        setenv("COMPONENT_NAME", "c1", 1);
        Env_Startup();
        CHILD_EQ(Env_GetInstanceHome(), "/inst");
        CHILD_EQ(Env_GetInstanceName(), "i1");
        CHILD_EQ(Env_GetComponentName(), "c1");
        CHILD_EQ(Env_GetComponentType(), "Marlpost");
        CHILD_EQ(Env_GetQuenvarLogsDir(), "/inst/diagnostics/logs/Marlpost/c1");
        CHILD_EQ(Env_GetInstanceConfigDir(), "/inst/config/Marlpost/c1");
        // The index selects the directory: 0 configuration, 1 logs, 2 tmp and 3 the key stores,
        // which lie below the configuration directory.
        CHILD_EQ(Env_GetInstanceSubDir(0), "/inst/config/Marlpost/c1");
        CHILD_EQ(Env_GetInstanceSubDir(2), "/inst/tmp/Marlpost/c1");
        CHILD_EQ(Env_GetInstanceSubDir(3), "/inst/config/Marlpost/c1/keystores");
        CHILD_EQ(Env_GetMarlpostSubDir(1), "/inst/diagnostics/logs/Marlpost/c1");
        CHILD_EQ(Env_GetAdminConfigDir(), "/inst/config/Marlpost/c1");
        CHILD_EQ(Env_GetInstanceTempDir(), "/inst/config/Marlpost/c1");
        char *w = Env_ComposeWalletPath("ewallet.p12", pDefaultCtx_wxmmg);
        CHILD_EQ(w, "/inst/config/Marlpost/c1/ewallet.p12");
        // Exactly the text's length plus the NUL.
        if (wxmmGetBlkSize(Env_GetInstanceConfigDir()) != strlen("/inst/config/Marlpost/c1") + 1)
            _exit(2);
        // The product home comes from TAVRIN_HOME alone; the instance does not stand in for it.
        CHILD_EQ(Env_GetQuenvarHome(), nullptr);
        // Composed once: a later change is not seen.
        wxtx other{6, (char *)"/other"};
        if (Env_SetEnvVariable(ENV_TAVRIN_INSTANCE, &other) != 0)
            _exit(3);
        CHILD_EQ(Env_GetInstanceConfigDir(), "/inst/config/Marlpost/c1");
        // This getter follows the table and sees the change, while the directory composed earlier
        // stays under /inst.
        CHILD_EQ(Env_GetInstanceHome(), "/other");
        // EXPECT_EXIT passes only if its statement ends the process with the expected status, so
        // each scenario must exit itself and never return.
        exit(0);
}

TEST(EnvTable, InstanceLayout)
{
    EXPECT_EXIT(RunInstanceLayout(), ::testing::ExitedWithCode(0), "");
}

// INSTANCE_NAME alone is left out. Without it there is no component type, and the instance
// directories and the wallet path below them are null too.
[[noreturn]] void RunNoInstanceName()
{
        ClearVars();
        setenv("TAVRIN_INSTANCE", "/inst", 1);
        setenv("COMPONENT_NAME", "c1", 1);
        Env_Startup();
        CHILD_EQ(Env_GetComponentType(), nullptr);
        CHILD_EQ(Env_GetInstanceConfigDir(), nullptr);
        CHILD_EQ(Env_GetInstanceSubDir(1), nullptr);
        CHILD_EQ(Env_ComposeWalletPath("w", pDefaultCtx_wxmmg), nullptr);
        // The configuration directory is the instance one, which is missing:
        // the working directory stands in.
        char *cwd = Platform_GetWorkingDirectory();
        // The temporary string lives until the end of the full expression, long enough for Str to
        // copy its text.
        CHILD_EQ(Env_GetQuenvarLogsDir(), (std::string(cwd) + "/logs").c_str());
        exit(0);
}

TEST(EnvTable, WithoutInstanceNameTheProductLayoutApplies)
{
    EXPECT_EXIT(RunNoInstanceName(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void RunProductHome()
{
        ClearVars();
        setenv("TAVRIN_HOME", "/opt/tav", 1);
        Env_Startup();
        CHILD_EQ(Env_GetTavrinHome(), "/opt/tav");
        CHILD_EQ(Env_GetQuenvarHome(), "/opt/tav/marlpost");
        CHILD_EQ(Env_GetQuenvarBinDir(), "/opt/tav/marlpost/bin");
        CHILD_EQ(Env_GetQuenvarExecPath(), "/opt/tav/marlpost/bin/marlpostd");
        CHILD_EQ(Env_GetQuenvarWatchdogPath(), "/opt/tav/marlpost/bin/marlpostmon");
        CHILD_EQ(Env_GetMarlpostAdminHome(), "/opt/tav/marlpost");
        CHILD_EQ(Env_GetAdminConfigDir(), "/opt/tav/marlpost");
        // Index 0 has no directory name to append, so the text ends in the separator, unlike the
        // admin home above.
        CHILD_EQ(Env_GetMarlpostSubDir(0), "/opt/tav/marlpost/");
        CHILD_EQ(Env_GetMarlpostSubDir(2), "/opt/tav/marlpost/tmp");
        CHILD_EQ(Env_GetMarlpostSubDir(3), "/opt/tav/marlpost/wallets");
        CHILD_EQ(Env_GetQuenvarLogsDir(), "/opt/tav/marlpost/logs");
        CHILD_EQ(Env_GetMarlpostSubDir(1), "/opt/tav/marlpost/logs");
        if (Env_GetMarlpostSubDir(1) != Env_GetQuenvarLogsDir())
            _exit(2);   // one shared text
        exit(0);
}

TEST(EnvTable, ProductHomeDirectories)
{
    EXPECT_EXIT(RunProductHome(), ::testing::ExitedWithCode(0), "");
}

// Starts without a home, then supplies one, then names a configuration file. The null answers at
// the start must not be kept, or the later checks would still see them.
[[noreturn]] void RunHomeSetLater(const std::string &dir, const std::string &conf, const std::string &file)
{
        ClearVars();
        // The directory holds nothing but conf, so files lying where the tests were started cannot
        // influence the result.
        if (chdir(dir.c_str()) != 0)
            _exit(4);
        Env_Startup();
        CHILD_EQ(Env_GetMarlpostAdminHome(), nullptr);
        CHILD_EQ(Env_GetQuenvarHome(), nullptr);
        wxtx home{8, (char *)"/h/tavXXX"};   // the view ends before "XXX"
        if (Env_SetEnvVariable(ENV_TAVRIN_HOME, &home) != 0)
            _exit(3);
        // Eight characters of the nine-character text belong to the view, and no NUL follows them.
        // The variable must therefore be set from exactly that length, giving "/h/tavXX".
        CHILD_EQ(getenv("TAVRIN_HOME"), "/h/tavXX");
        CHILD_EQ(Env_GetQuenvarHome(), "/h/tavXX/marlpost");
        g_ServPrefs.configPath = (char *)file.c_str();
        // Both sources are set by now, and the directory of the configuration file wins over
        // /h/tavXX/marlpost. The log directory then follows the admin home.
        CHILD_EQ(Env_GetMarlpostAdminHome(), conf.c_str());
        CHILD_EQ(Env_GetQuenvarLogsDir(), (conf + "/logs").c_str());
        exit(0);
}

[[noreturn]] void RunNoHomeNoConfig(const std::string &dir)
{
        ClearVars();
        if (chdir(dir.c_str()) != 0)
            _exit(4);
        Env_Startup();
        CHILD_EQ(Env_GetMarlpostAdminHome(), nullptr);
        // The expected path is built from the reported working directory, not from dir, since the
        // two spellings can differ when a symbolic link is on the way.
        char *cwd = Platform_GetWorkingDirectory();
        CHILD_EQ(Env_GetQuenvarLogsDir(), (std::string(cwd) + "/logs").c_str());
        exit(0);
}

TEST(EnvTable, UnsetHomeIsTriedAgainAndConfigFileNamesTheAdminHome)
{
    std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::string conf = dir + "/conf";
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    std::string file = conf + "/marlpost.xml";
    FILE *fp = fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EXIT(RunHomeSetLater(dir, conf, file), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(RunNoHomeNoConfig(dir), ::testing::ExitedWithCode(0), "");
    // rmdir removes only empty directories, so the file goes first, then conf, then its parent.
    unlink(file.c_str());
    rmdir(conf.c_str());
    rmdir(dir.c_str());
}

[[noreturn]] void RunConfiguredLogDir()
{
        ClearVars();
        setenv("TAVRIN_INSTANCE", "/inst", 1);
        setenv("INSTANCE_NAME", "i1", 1);
        setenv("COMPONENT_NAME", "c1", 1);
        Env_Startup();
        // Set before the log directory is first asked for; otherwise the instance path
        // /inst/diagnostics/logs/Marlpost/c1 would be the answer that is kept.
        strcpy(globalCfg.eventLogDir, "/var/log/mp");
        CHILD_EQ(Env_GetQuenvarLogsDir(), "/var/log/mp");
        globalCfg.eventLogDir[0] = '\0';
        CHILD_EQ(Env_GetQuenvarLogsDir(), "/var/log/mp");   // kept
        exit(0);
}

TEST(EnvTable, ConfiguredLogDirectoryWins)
{
    EXPECT_EXIT(RunConfiguredLogDir(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void RunSettingValues()
{
        ClearVars();
        setenv("RORUZE_SITE", "site-a", 1);
        Env_Startup();
        CHILD_EQ(gEnvVarList[ENV_RORUZE_SITE].value.ptr, "site-a");
        // The length leaves out the NUL: "site-a" counts 6.
        if (gEnvVarList[ENV_RORUZE_SITE].value.len != 6)
            _exit(2);
        // An empty value is accepted and reaches the environment as "", but the table row then
        // holds a null pointer and length 0, just like a row without a value.
        wxtx empty{0, (char *)""};
        if (Env_SetEnvVariable(ENV_RORUZE_SITE, &empty) != 0)
            _exit(3);
        CHILD_EQ(getenv("RORUZE_SITE"), "");
        if (gEnvVarList[ENV_RORUZE_SITE].value.ptr || gEnvVarList[ENV_RORUZE_SITE].value.len)
            _exit(4);
        // A view whose pointer is null is refused with 2 whatever its length, as is a null view.
        wxtx missing{3, nullptr};
        if (Env_SetEnvVariable(ENV_RORUZE_SITE, &missing) != 2 || Env_SetEnvVariable(ENV_RORUZE_SITE, nullptr) != 2)
            _exit(5);
        // The same empty value was accepted for the site row, so it is the row that is refused
        // here, not the value.
        if (Env_SetEnvVariable(ENV_GUARD, &empty) != 2 || Env_SetEnvVariable(ENV_UNKNOWN, &empty) != 2)
            _exit(6);
        // The names of the guard rows and the quoted component-type row.
        CHILD_EQ(gEnvVarList[ENV_UNKNOWN].pName, "Unknown");
        // The quotation marks are part of the stored name.
        CHILD_EQ(gEnvVarList[ENV_COMPONENT_TYPE].pName, "\"Marlpost\"");
        CHILD_EQ(gEnvVarList[ENV_GUARD].pName, "Guard");
        Env_Shutdown();
        // ClearVars leaves PATH alone, so this row normally had a value for Env_Shutdown to drop.
        if (gEnvVarList[ENV_PATH].value.ptr)
            _exit(7);
        exit(0);
}

TEST(EnvTable, SettingValues)
{
    EXPECT_EXIT(RunSettingValues(), ::testing::ExitedWithCode(0), "");
}

// Both calls run in the child, so the table of the test process itself stays unstarted. The child
// must die by SIGABRT; an ordinary exit with any status fails the case.
TEST(EnvTableDeath, SecondStartupIsAnAssertion)
{
    // The assertion writes its report and aborts.
    EXPECT_EXIT(
        {
            Env_Startup();
            Env_Startup();
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
