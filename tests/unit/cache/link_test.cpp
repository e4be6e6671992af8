// A body the document refuses at its version limit is served but not
// kept, and the fetch goes on: the refusal never stops the process, and a
// document left without any version does not stay behind empty.
#include <gtest/gtest.h>

#include "backend/wxbe.h"
#include "cache_env.h"
#include "frontend/wxfe.h"

namespace {
struct Fetch {
    wxfeReqT req{};
    wxbeCtxT ctx{};
    Fetch(wxcaDocT *d, wxcaDocBufListT *l)
    {
        req.populationType = 6;
        ctx.pReq = &req;
        ctx.pDoc = d;
        ctx.pDocBufList = l;
        ctx.bBodyToCache = 1;
    }
};

TEST(FetchLink, VersionLimitDropsTheBodyAndKeepsTheVersions)
{
    const uint32_t saved = cache_settings.maxVersionsPerDoc;
    cache_settings.maxVersionsPerDoc = 2;
    TestKey k("l1", "/limit");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    std::string n1 = "v1", n2 = "v2";
    wxtx t1{2, n1.data()}, t2{2, n2.data()};
    ASSERT_EQ(wxcaLinkBufferList(d, &t1, NewList(1)), 0);
    ASSERT_EQ(wxcaLinkBufferList(d, &t2, NewList(2)), 0);
    wxcaDocBufListT *body = NewList(3);
    Fetch f(d, body);
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, body), WXSTATUS_CA_MAX_VERSIONS_REACHED);
    wxbeLinkRefused(&f.ctx);
    EXPECT_EQ(f.req.populationType, 1u);
    EXPECT_EQ(f.ctx.bBodyToCache, 0u);
    EXPECT_EQ(d->bDocObsolete, 0u) << "the versions it has still serve";
    EXPECT_EQ(d->numVersions, 2u);
    cache_settings.maxVersionsPerDoc = saved;
    Cache_EndRecordingInvs(d);
    d->bInUpdate = 0;
}

TEST(FetchLink, RefusedDocumentWithoutVersionsGoes)
{
    const uint32_t saved = cache_settings.maxVersionsPerDoc;
    cache_settings.maxVersionsPerDoc = 0;
    TestKey k("l2", "/none");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    wxcaDocBufListT *body = NewList(3);
    Fetch f(d, body);
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, body), WXSTATUS_CA_MAX_VERSIONS_REACHED);
    wxbeLinkRefused(&f.ctx);
    EXPECT_EQ(f.req.populationType, 1u);
    EXPECT_EQ(d->bDocObsolete, 1u);
    cache_settings.maxVersionsPerDoc = saved;
    Cache_EndRecordingInvs(d);
    d->bInUpdate = 0;
}

TEST(FetchLink, SizeLimitBoundary)
{
    EXPECT_EQ(wxbeSizeLimitExceeded(-1, 1u << 30), 0);
    EXPECT_EQ(wxbeSizeLimitExceeded(1024, 1024), 0);
    EXPECT_EQ(wxbeSizeLimitExceeded(1024, 1025), 1);
    EXPECT_EQ(wxbeSizeLimitExceeded(0, 1), 1);
    EXPECT_EQ(wxbeSizeLimitExceeded(0, 0), 0);
}
}  // namespace
