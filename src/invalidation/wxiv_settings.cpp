// The invalidation's settings with their defaults and a request's scratch
// buffer: the small helpers that the message reader, the core and the
// propagation share, apart from the core so that a program that only
// reads invalidation messages links none of their execution, nor the
// cache store that the execution reaches.
#include <cstring>

#include "memmgr/wxmm.h"
#include "wxiv_int.h"

namespace {
XMLCfg_InvalidationTuningT x_defaults = {
    /* enableGlobalPropagation */ 1, /* enableDetailedLogging */ 0, /* enableStopWatch */ 1,
    /* enableGpIpChecking */ 1, /* maxGpConnectionRetries */ 0, /* regexCaseSensitive */ 0,
    /* enableChunking */ 1, /* chunkSize */ 500, /* requireGpIpCheckingWithPasswd */ 0,
    /* maxFiberQueue */ 0, /* skipDtdValidation */ 0, /* enableInlineInv */ 1, /* enableTwoPhasedInv */ 0};
}  // namespace

const XMLCfg_InvalidationTuningT *wxivSettings(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->invalidation ? in->invalidation : &x_defaults;
}

int32_t wxivMaxUriSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc ? in->misc->maxUriSize : 3072;
}

int wxivDetailedLogging(void) { return wxivSettings()->enableDetailedLogging != 0; }

int32_t wxivSemaphoreLimit(uint32_t maxFiberQueue)
{
    if (maxFiberQueue == 0 || maxFiberQueue == 15) return 1000000;
    const uint64_t v = uint64_t{maxFiberQueue} * 5;
    return v > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(v);
}

char *wxivGetBigBuffer(wxivInvParamsT *params, int32_t size)
{
    if (size <= params->scratchSize && params->scratch) return params->scratch;
    int32_t n = params->scratchSize;
    while (n < size) n = static_cast<int32_t>(wxmmGetOptimalAllocSizeF(params->memCtx, wxmmRequestLen(uint64_t(n) + 4096)));
    char *p = static_cast<char *>(wxmmMallocF(params->memCtx, n, nullptr, WXMM_COMMENT));
    if (!p) {
        params->scratchSize = 0;
        return nullptr;
    }
    if (params->scratch) {
        memcpy(p, params->scratch, static_cast<size_t>(params->scratchSize));
        wxmmFreeF(params->scratch, WXMM_COMMENT);
    }
    params->scratch = p;
    params->scratchSize = n;
    return p;
}
