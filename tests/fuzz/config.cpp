// libFuzzer target of the configuration readers both servers load
// marlpost.xml with: the bytes are parsed as a document (without the
// schema, so any attribute may be missing or hold anything) and every
// element the readers below know is read inside an exception frame, as
// the loader reads it.  A reader may refuse its element with a key; it
// must not read past its input or lose a memory context.  The readers
// that end the process on a cross-reference fault (virtual-host maps,
// hosts), that assert on a word the schema rules out (trace dump, event
// log) and the host-name look-ups are left to the table tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
struct x_Input {
    VezNode *element;
    wxmmCtx *mctx;
};

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxstrInit();
    Env_Startup();
}

void x_Read(pdehCtx *ex, void *arg)
{
    x_Input *in = static_cast<x_Input *>(arg);
    VezNode *e = in->element;
    const char *name = XMLCfg_NodeName(e);
    if (strcmp(name, "SECURITY") == 0) {
        (void)XMLCfg_Process_Security(ex, e, in->mctx);
    } else if (strcmp(name, "SECURESUBNET") == 0) {
        (void)XMLCfg_Process_SecureSubnet(ex, e, in->mctx);
    } else if (strcmp(name, "ERRORPAGES") == 0) {
        (void)XMLCfg_Process_ErrorPages(ex, e, in->mctx);
    } else if (strcmp(name, "TWEAKINFO") == 0) {
        XMLCfg_Process_TweakInfo(ex, e, in->mctx);
        (void)XMLCfg_Process_QuenvarInternal(in->mctx);
        (void)XMLCfg_Process_Listener(in->mctx);
    }
}

// Reads the element as the loader would, then every element below it.
void x_Walk(VezNode *e, wxmmCtx *mctx)
{
    x_Input in{e, mctx};
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    if (XMLCfg_GuardedCall(&ex, x_Read, &in, &key, &ectx)) XMLCfg_FreeErrorContext(ectx);
    ZizTerminate(&ex);
    for (VezNode *c = XMLCfg_FirstChildElement(e, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) x_Walk(c, mctx);
}

void x_One(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 32768) return;
    g_ServerDynamics.pLogFile = nullptr;
    VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size),
                                        XMLUTL_ModeParse);
    if (!doc) return;
    wxmmCtx *mctx = wxmmCreatePoolCtxF(wxmmUsageLifetime, 8192, nullptr, WXMM_COMMENT);
    if (VezNode *root = VezGetDocumentElement(doc)) x_Walk(root, mctx);
    XMLCfg_TweakReset();
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
    XMLUTL_TerminateXMLParser(doc);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
