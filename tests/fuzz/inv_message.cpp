// libFuzzer target of the invalidation message parser and the key-pattern
// builder, the road every invalidation body from the network takes: the
// first byte chooses whether the message is validated against its DTD
// (bit 0 clear) or only checked for being well formed, and whether the
// objects' patterns are matched against a few printable keys (bit 1); the
// rest is the message.  A parse must end with one of its results, every
// pattern that composes must match without fault, and the record's own
// memory context must be the only thing an input makes and frees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "invalidation/wxiv_int.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
XMLCfg_InternalT           g_internal;
XMLCfg_InvalidationTuningT g_tuning;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInitWithConfig();
    wxstrInit();
    Utl_HashInit();
    wxreStartup();
    g_tuning = *wxivSettings();
    g_internal.invalidation = &g_tuning;
    globalCfg.internal = &g_internal;
    if (!_VIZ_create_xml_ctx()) abort();
}

const char *const kKeys[] = {
    "/www.a.com:80/a.html ",
    "/www.a.com:80/x/y/2.html ;c=1;;X-V=2;",
    "/h:80/cat/x POST;;;id=7&b=2;;",
    "/h:80/q?b=2&a=1 ;gp",
    "",
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    x_Init();
    const uint8_t mode = data[0];
    g_tuning.skipDtdValidation = mode & 1;
    return FuzzWithoutLostContexts([&] {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        wxivInvParamsT *params = wxivInvParamsInit(nullptr);
        if (!params) abort();
        params->msgText = text.data();
        params->msgLen = static_cast<int32_t>(text.size());
        auto *list = static_cast<wxivInvKeyList *>(
            wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxivInvKeyList)), &initValZero_wxmmg, WXMM_COMMENT));
        Invalidate_InvKeyListInit(list);
        params->keyList = list;
        const int v = Invalidate_ParseInvBuffer(list, params);
        if (v < -2 || v > 2) abort();
        if (v < 0 && (list->numObjects || list->objects)) abort();
        for (int32_t i = 0; v >= 0 && (mode & 2) && i < list->numObjects; ++i) {
            wxivInvObject *o = list->objects[i];
            if (!Invalidate_MakeKeyPattern(v, o, &o->keyPattern, params)) continue;
            for (const char *k : kKeys) {
                const wxtx key{static_cast<uint32_t>(strlen(k)), const_cast<char *>(k)};
                wxre *p = o->allSites ? o->sitePatterns[0] : &o->keyPattern;
                const int m = Invalidate_RegMatch(o, &key, 0, p);
                if (m != 0 && m != 1) abort();
            }
        }
        wxivInvCommonCleanup(params);
        wxmmFreeF(params, WXMM_COMMENT);
    });
}
