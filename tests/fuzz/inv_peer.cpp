// libFuzzer target of what peers send to propagation: the first byte
// chooses the road.  0: the invalidation fields of a "Quenvar-Control"
// value (H_Inv with bit 1 clear, C_Inv with it set) through the
// originator's identification and the sequence check; 1: member answers
// (the rest split at NUL bytes into up to four answers) through the
// aggregation into a summary (bit 1 clear) or a detail.  Nothing may
// fault, and every answer position stays inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    g_tuning = *wxivSettings();
    g_internal.invalidation = &g_tuning;
    globalCfg.internal = &g_internal;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    x_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    if ((mode & 1) == 0) {
        wxivInvParamsT *p = wxivInvParamsInit(nullptr);
        if (!p) return 0;
        p->iccKind = (mode & 2) ? 9 : 5;
        const size_t keep = n < sizeof p->iccFields - 1 ? n : sizeof p->iccFields - 1;
        memcpy(p->iccFields, rest, keep);
        p->iccFields[keep] = '\0';
        gp_sender s;
        uint32_t seq = 0;
        if (gp_retrieve_seq_from_header(p, &s, &seq) && strnlen(s.addressText, sizeof s.addressText) >= sizeof s.addressText)
            abort();
        int32_t missed = 0;
        const int drop = gp_drop_redundant_inv_msg(p, &missed);
        if (drop && missed) abort();
        wxivInvCommonCleanup(p);
        wxmmFreeF(p, WXMM_COMMENT);
        return 0;
    }
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < n; ++i) {
        if (rest[i] == '\0') {
            if (texts.size() == 4) break;
            texts.emplace_back();
        } else {
            texts.back().push_back(rest[i]);
        }
    }
    std::vector<char *> answers;
    for (std::string &t : texts) answers.push_back(t.data());
    wxmmCtx *ctx = wxmmCreatePreallocPoolCtxF(wxmmUsageInvalidation, nullptr, WXMM_COMMENT);
    if (!ctx) return 0;
    std::vector<char> out(1024 + 2 * n);
    const int32_t cnt = static_cast<int32_t>(answers.size());
    const int32_t sz = static_cast<int32_t>(out.size());
    const int ok = (mode & 2) ? _VIZ_assemble_result_detail(ctx, answers.data(), cnt, out.data(), sz)
                              : _VIZ_assemble_result_summary(ctx, answers.data(), cnt, out.data(), sz);
    if (ok && strnlen(out.data(), out.size()) >= out.size()) abort();
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return 0;
}
