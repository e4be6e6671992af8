#include "rules_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
struct RulesEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
        wxmmInit();
        wxstrInit();
        Env_Startup();
        wxreStartup();
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
        g_ServerDynamics.pLogFile = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RulesEnv);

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

wxmmCtx *TestCtx()
{
    static wxmmCtx *ctx = nullptr;
    if (!ctx) ctx = wxmmCreateCtxF(40, WXMM_COMMENT);
    return ctx;
}
