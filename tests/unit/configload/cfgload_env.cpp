/*
 * Sets up the configuration environment once for the test program and builds XML documents by
 * joining strings. A test makes its GENERAL content and CACHE elements first, then passes them to
 * Quenvar, which adds the frame. Nothing is escaped, so the arguments must already be valid XML
 * text.
 */
#include "cfgload_env.h"

#include <unistd.h>

#include "memmgr/wxmm.h"

namespace {
struct CfgLoadEnv : ::testing::Environment {
    void SetUp() override { CfgEnvSetUp(nullptr); }
};
// googletest owns and deletes the environment; the pointer exists so that registration happens
// during static initialization, before main.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CfgLoadEnv);
}  // namespace

std::string LocalHost()
{
    char h[256] = {0};
    // The last byte is held back, so the zeroed buffer stays terminated even when a long name is
    // cut.
    gethostname(h, sizeof h - 1);
    return h;
}

std::string Quenvar(const std::string &general, const std::string &caches)
{
    return "<?xml version=\"1.0\"?>\n<QUENVAR>\n<VERSION DTD_VERSION=\"4.2.1.0.0\"/>\n<GENERAL>\n" + general +
           "</GENERAL>\n" + caches + "</QUENVAR>\n";
}

std::string MyCache(const std::string &extraAttrs)
{
    return "<CACHE NAME=\"me\" TAVRINHOME=\"" MARLPOST_HOME "\" HOSTNAME=\"" + LocalHost() +
           "\" CAPACITY=\"1\" VINDLERONPERNODE=\"NO\" MQDEBUGON=\"NO\" " + extraAttrs + "/>\n";
}

std::string ForeignCache(const std::string &host)
{
    return "<CACHE NAME=\"other\" TAVRINHOME=\"/elsewhere\" HOSTNAME=\"" + host +
           "\" CAPACITY=\"1\" VINDLERONPERNODE=\"NO\" MQDEBUGON=\"NO\"/>\n";
}

std::string MinimalGeneral(const std::string &extra)
{
    return "<CLUSTER NAME=\"c\" PINGURL=\"/\" PINGINTERVAL=\"10\" PINGRETRY=\"5\" PROPAGATE_INVALIDATION=\"YES\"/>\n" +
           extra;
}
