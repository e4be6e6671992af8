// What the configuration loader's tests and the rules' tests share: the
// environment they start (memory manager, message file), documents parsed
// from text, and a call inside an exception frame that tells what it raised.
#ifndef MARLPOST_TEST_CFG_ENV_H
#define MARLPOST_TEST_CFG_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

// Starts the layers the configuration needs; more (may be null) runs
// after the utilities and before the message file is loaded.
inline void CfgEnvSetUp(void (*more)())
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    unsetenv("TAVRIN_INSTANCE");
    unsetenv("COMPONENT_NAME");
    unsetenv("INSTANCE_NAME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    wxmmInit();
    wxstrInit();
    Env_Startup();
    if (more) more();
    ASSERT_EQ(wxlgelLoadMsgFile(), 0);
    g_ServerDynamics.pLogFile = nullptr;
}

// The first element of that name below n (document order).
inline VezNode *CfgEnvFind(VezNode *n, const char *name)
{
    for (VezNode *c = VezGetFirstChild(n); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        if (strcmp(XMLCfg_NodeName(c), name) == 0) return c;
        if (VezNode *d = CfgEnvFind(c, name)) return d;
    }
    return nullptr;
}

// A document parsed from text without the schema (no defaults are added).
struct Doc {
    VezCtx *ctx = nullptr;
    explicit Doc(const std::string &text)
    {
        ctx = XMLUTL_ParseXMLBuffer(nullptr, text.data(), static_cast<uint32_t>(text.size()), XMLUTL_ModeParse);
    }
    ~Doc()
    {
        if (ctx) XMLUTL_TerminateXMLParser(ctx);
    }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    VezNode *Root() const { return ctx ? VezGetDocumentElement(ctx) : nullptr; }
    // The first element of that name anywhere from the root (document order).
    VezNode *Find(const char *name) const
    {
        VezNode *r = Root();
        if (!r) return nullptr;
        if (strcmp(XMLCfg_NodeName(r), name) == 0) return r;
        return CfgEnvFind(r, name);
    }
};

// Runs a body inside an exception frame: the key raised ("" when none) and
// the error context's attribute, value and element path.
struct Raised {
    std::string key, attribute, value, path;
    const char *keyText = nullptr;   // the raised key itself
    bool raised = false;
};
inline Raised CatchCfgRun(void (*body)(pdehCtx *, void *), void *arg)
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
        r.keyText = key;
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
template <typename F> Raised CatchCfg(F fn)
{
    struct Box { F *f; } box{&fn};
    return CatchCfgRun([](pdehCtx *ex, void *a) { (*static_cast<Box *>(a)->f)(ex); }, &box);
}

#endif
