// A body the document refuses at its version limit is served but not
// kept, and the fetch goes on: the refusal never stops the process, and a
// document left without any version does not stay behind empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../memmgr/mm_child.h"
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
// A version record nobody frees is named by the leak check at the stop:
// the versions' context, whose blocks are not linked into it, stays open
// with the record's block in use, and the report shows both under the
// call that made the context; once the record goes, so does the context.
TEST(VersionRecords, OneLeftAtTheStopIsNamedByTheLeakCheck)
{
    InFreshProcess([] {
        // The start's context holds nothing in this process of one test.
        wxcaVersionsShutdown();
        wxmmLeakCheck_wxmmg.store(1);
        const uint64_t mark = wxmmOpenCtxMark();
        wxcaVerT *v = wxcaNewVersionRecord();
        CHILD_CHECK_EQ(v->memCtx->kind, wxmmCtxUnlinked);
        // The record with its header is one 80-byte block.
        CHILD_CHECK_EQ(wxmmGetCtxInUseSize(v->memCtx), 80);
        wxcaVersionsShutdown();
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        const uint32_t open = wxmmReportOpenCtxs(out, mark);
        fclose(out);
        const std::string text(buf, len);
        free(buf);
        CHILD_CHECK_EQ(open, 1);
        for (const char *row : {"DocVersion         unlinked      1         80  cache/wxca_ver.cpp:",
                                "DocVersion                      1         80  cache/wxca_ver.cpp:"})
            CHILD_CHECK(text.find(row) != std::string::npos);
        wxcaFreeVersionRecord(v);
        wxcaVersionsShutdown();
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(nullptr, mark), 0);
    });
}
}  // namespace
