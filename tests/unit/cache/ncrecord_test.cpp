// What the fetch leaves in the non-cacheable table: a key whose body was
// above the cacheable limit, cleared again by a body within it, and the
// requests that could not be keyed at all.
#include <gtest/gtest.h>

#include "backend/wxbe.h"
#include "cache/wxca_dec.h"
#include "cache_env.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe.h"

namespace {
struct Fetch {
    wxfeReqT req{};
    wxbeCtxT ctx{};
    wxpoReqT po{};
    explicit Fetch(TestKey &k)
    {
        req.pKey = &k;
        req.pPoReq = &po;
        req.nCacheStatus = 7;
        ctx.pReq = &req;
    }
    ~Fetch() { wxcancUnpin(&req.qNCDoc); }
};

// The table and a 1 KB limit for the time of a test.
struct Env {
    uint32_t kb = 1;
    XMLCfg_GlobalCachingRulesT rules{};
    XMLCfg_GlobalCachingRulesT *saved = globalCfg.globalCachingRules;
    Env()
    {
        wxcancInitialize(64, 5, 1024);
        rules.maxCacheableContentLength = &kb;
        globalCfg.globalCachingRules = &rules;
    }
    ~Env()
    {
        globalCfg.globalCachingRules = saved;
        wxcancShutDown();
    }
};

// A body above the limit: served, not kept, its key recorded for size; a
// request refused for that record whose body turns out within the limit
// clears it (11450), one still above leaves it.
TEST(SizeRecord, RecordedAboveTheLimitClearedWithin)
{
    Env env;
    TestKey k("sr", "/big");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    wxcaDocBufListT *l = NewList(-1);
    l->body.dataLen = 2000;
    {
        Fetch f(k);
        f.req.populationType = 6;
        f.ctx.pDoc = d;
        f.ctx.pDocBufList = l;
        f.ctx.bBodyToCache = 1;
        EXPECT_EQ(wxbeHandleMaxCacheableSizeLimit(&f.ctx), 1);
        EXPECT_EQ(f.req.populationType, 1u);
        EXPECT_EQ(f.ctx.bBodyToCache, 0u);
        EXPECT_EQ(d->bDocObsolete, 1u);
        ASSERT_NE(f.req.qNCDoc, nullptr);
        EXPECT_EQ(f.req.qNCDoc->cacheReason, wxpoReasonSizeTooLarge);
        EXPECT_EQ(wxbeHandleMaxCacheableSizeLimit(&f.ctx), 0) << "once per fetch";
    }
    struct Row {
        const char *name;
        int64_t stored;
        bool cleared;
    } rows[] = {{"still above", 1025, false}, {"at the limit", 1024, true}};
    for (const Row &row : rows) {
        Fetch f(k);
        f.req.nCacheStatus = 8;
        ASSERT_EQ(wxcancLookupRequest(&k, &f.req.qNCDoc), wxcancFound) << row.name;
        wxcancEntryT *rec = f.req.qNCDoc;
        f.req.populationType = 1;
        f.ctx.pDocBufList = l;
        f.ctx.bodyStored = row.stored;
        (void)wxbeHandleMaxCacheableSizeLimit(&f.ctx);
        EXPECT_EQ(f.req.qNCDoc == nullptr, row.cleared) << row.name;
        EXPECT_EQ(rec->bDocObsolete != 0, row.cleared) << row.name;
    }
    wxcancEntryT *none = nullptr;
    EXPECT_EQ(wxcancLookupRequest(&k, &none), wxcancNotFound) << "the next request may be cached";
    EXPECT_NE(Events().find("11450"), std::string::npos);
    Cache_EndRecordingInvs(d);
    d->bInUpdate = 0;
}

// A request whose key could not be composed is recorded once with the
// reason of its key result; the next such request takes that record.
TEST(PopulateNCM, KeyFailuresRecordedWithTheirReason)
{
    Env env;
    struct Row {
        const char *uri;
        int keyResult;
        int reason;   // -1: nothing recorded
    } rows[] = {
        {"/put", wxpoKeyMethodNotCacheable, static_cast<int>(wxpoReasonMethod)},
        {"/long", wxpoKeyBodyTooLong, static_cast<int>(wxpoReasonPostBodyTooLarge)},
        {"/plain", wxpoKeyBasicComposed, -1},
        {"/failed", wxpoKeyFailed, -1},
    };
    for (const Row &row : rows) {
        TestKey k("ncm", row.uri, "PUT");
        wxcancEntryT *first = nullptr;
        for (int n = 0; n < 2; ++n) {
            Fetch f(k);
            f.req.nCacheStatus = 9;
            f.po.keyResult = row.keyResult;
            EXPECT_EQ(Population_PopulateNCM(&f.ctx), 0);
            if (row.reason < 0) {
                EXPECT_EQ(f.req.qNCDoc, nullptr) << row.uri;
                continue;
            }
            ASSERT_NE(f.req.qNCDoc, nullptr) << row.uri;
            EXPECT_EQ(f.req.qNCDoc->cacheReason, static_cast<uint32_t>(row.reason)) << row.uri;
            if (n == 0) first = f.req.qNCDoc;
            else EXPECT_EQ(f.req.qNCDoc, first) << row.uri << ": recorded twice";
        }
        if (first) {
            EXPECT_GE(first->popularity, 2u) << row.uri;
        }
    }
    EXPECT_EQ(wxcancTable.ncEntryCount, 2u);
}
}  // namespace
