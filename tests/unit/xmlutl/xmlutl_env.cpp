/*
 * Prepares the process for the XML helper tests and lets a test collect what is written to
 * standard error. A global environment sets two environment variables, then starts memory, strings
 * and messages in that order, before the first test runs. Start points descriptor 2 at a temporary
 * file; Stop depends on the descriptors and path Start left.
 */
#include "xmlutl_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "test_tmp.h"

namespace {
struct XmlUtlEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
        wxmmInit();
        wxstrInit();
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
        g_ServerDynamics.pLogFile = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new XmlUtlEnv);
}  // namespace

void EventCapture::Start()
{
    fflush(stderr);
    TestTmpTemplate(path, sizeof path, "xmlutlXXXXXX");
    fd = mkstemp(path);
    saved = dup(2);
    dup2(fd, 2);
}

std::string EventCapture::Stop()
{
    fflush(stderr);
    // The flush comes first, so that text still buffered lands in the file before descriptor 2
    // points back.
    dup2(saved, 2);
    close(saved);
    std::string out;
    FILE *f = fopen(path, "r");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    close(fd);
    unlink(path);
    return out;
}
