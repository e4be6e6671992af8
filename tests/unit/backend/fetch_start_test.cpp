// Starting an origin fetch: a request with no request record, or one made
// while the process stops, starts no fetch fiber and makes no context, so
// its caller takes its error road instead of waiting for a signal that
// would never come.
#include <gtest/gtest.h>

#include "backend/wxbe.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "memmgr/wxmm.h"

namespace {
TEST(FetchStart, RefusedWithoutARequestOrWhileStopping)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxfeReqT req{};
    const int64_t running = wxbeRunningFetches();
    EXPECT_EQ(wxbeGetContentFromOS(nullptr, 1, 0), 0);
    EXPECT_EQ(wxbeGetContentFromOS(&req, 1, 0), 0);
    req.trans.pRequest = wxhtreqNew(ctx);
    bStopProcessing.store(1);
    EXPECT_EQ(wxbeGetContentFromOS(&req, 1, 0), 0);
    bStopProcessing.store(0);
    EXPECT_EQ(req.pOSData, nullptr);
    EXPECT_EQ(wxbeRunningFetches(), running);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace
