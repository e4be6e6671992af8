#include "cfgload_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
struct CfgLoadEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        unsetenv("TAVRIN_INSTANCE");
        unsetenv("COMPONENT_NAME");
        unsetenv("INSTANCE_NAME");
        setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
        wxmmInit();
        wxstrInit();
        Env_Startup();
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
        g_ServerDynamics.pLogFile = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CfgLoadEnv);

VezNode *x_Find(VezNode *n, const char *name)
{
    for (VezNode *c = VezGetFirstChild(n); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        if (strcmp(XMLCfg_NodeName(c), name) == 0) return c;
        if (VezNode *d = x_Find(c, name)) return d;
    }
    return nullptr;
}
}  // namespace

Doc::Doc(const std::string &text)
{
    ctx = XMLUTL_ParseXMLBuffer(nullptr, text.data(), static_cast<uint32_t>(text.size()), XMLUTL_ModeParse);
}

Doc::~Doc()
{
    if (ctx) XMLUTL_TerminateXMLParser(ctx);
}

VezNode *Doc::Root() const { return ctx ? VezGetDocumentElement(ctx) : nullptr; }

VezNode *Doc::Find(const char *name) const
{
    VezNode *r = Root();
    if (!r) return nullptr;
    if (strcmp(XMLCfg_NodeName(r), name) == 0) return r;
    return x_Find(r, name);
}

Raised CatchCfgRun(void (*body)(pdehCtx *, void *), void *arg)
{
    Raised r;
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    r.raised = XMLCfg_GuardedCall(&ex, body, arg, &key, &ectx) != 0;
    ZizTerminate(&ex);
    if (r.raised) {
        r.key = key ? key : "";
        if (ectx) {
            r.attribute = ectx->attribute ? ectx->attribute : "NULL";
            r.value = ectx->value ? ectx->value : "NULL";
            char *p = XMLCfg_ElementPath(ectx->element);
            r.path = p;
            wxmmFreeF(p, WXMM_COMMENT);
        }
    }
    return r;
}

std::string LocalHost()
{
    char h[256] = {0};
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
