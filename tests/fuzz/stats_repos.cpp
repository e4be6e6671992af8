// Loading the persistent statistics repository from whatever the file
// holds: the document is parsed (well-formedness only, so that the loader
// meets documents the schema would refuse too) and walked by the loader
// inside its exception frame, as at start-up.  No input may crash, leak a
// context or allocate from a count the document does not back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm_repo.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
struct x_ArgT {
    wxsmXmlParseCtxT *p;
    wxsmXmlReposT   **out;
};
void x_Load(pdehCtx *, void *arg)
{
    x_ArgT *a = static_cast<x_ArgT *>(arg);
    wxsmXmlLoadConfigRepos(a->p, a->out);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    globalCfg.persistentStats = XMLCfg_Init_PerStats(pLifetimeCtx_wxmmg);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzWithoutLostContexts([&] {
        VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, reinterpret_cast<const char *>(data),
                                            static_cast<uint32_t>(size), 0);
        if (!doc) return;
        wxsmXmlParseCtxT p;
        memset(&p, 0, sizeof p);
        ZizInitialize(&p.exc, nullptr, nullptr, nullptr);
        wxsmXmlVezCtxT x;
        memset(&x, 0, sizeof x);
        x.doc = doc;
        p.xml = &x;
        p.enabled = 1;
        globalCfg.persistentStats->enabled = 1;
        wxsmXmlReposT *r = nullptr;
        x_ArgT a = {&p, &r};
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        (void)XMLCfg_GuardedCall(&p.exc, x_Load, &a, &key, &ectx);
        XMLCfg_FreeErrorContext(ectx);
        if (r) wxmmFreeCtxF(r->memCtx, 0, WXMM_COMMENT);
        ZizTerminate(&p.exc);
        XMLUTL_TerminateXMLParser(doc);
    });
}
