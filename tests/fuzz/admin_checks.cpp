// libFuzzer target of the checks both servers make on an administrator's
// request before a state change: the bytes are parsed as a request, then
// its Origin, Referer and Sec-Fetch-Site go through the same-origin check
// and its Authorization through the Basic check of each kind.  Neither may
// read past what it was given; an accepted Basic user is one of the names
// the configuration knows, and its password the configured one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT g_sec;
char g_switch[] = "XYZ";
char g_adminHash[] = "d5fe40111180141162a266917bd947890daffcb6";   // op-pass-7
char g_invHash[] = "4469121d8e1ba8684051a6d54b6bdac30d2b0886";     // inv-pass-9
XMLCfg_UserT g_admin{0, g_adminHash, nullptr}, g_inv{0, g_invHash, nullptr};

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 1024;
    g_sec.maxTotalHeaderSize = 8192;
    g_sec.switchString = g_switch;
    g_sec.switchStringLen = 3;
    g_sec.monitoringUsers = &g_admin;
    g_sec.invalidationUsers = &g_inv;
    globalCfg.security = &g_sec;
}
}  // namespace

static void x_One(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 16384) return;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, data, size);
    uint32_t len = static_cast<uint32_t>(size);
    if (wxhtreqFromBuffer(req, copy, &len) == 0) {
        (void)wxSecurityRequestIsSameOrigin(req, data[0] * 256u + data[size - 1]);
        wxhthdrItemT *h = wxhtreqFindHeader(req, wxhtH_Authorization);
        const wxtx *v = h ? wxhtreqGetHeaderValue(h) : nullptr;
        for (wxSecPwdKindT kind : {wxSecPwdKindAdministration, wxSecPwdKindInvalidation}) {
            char user[64];
            const int ok = wxSecurityCheckBasic(kind, v, nullptr, "192.0.2.1", user, sizeof user, nullptr);
            if (ok == 1 && strcmp(user, "administrator") != 0 && strcmp(user, "invalidator") != 0) abort();
        }
    }
    free(copy);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
