// Execution-context ids: the legacy number, the texts built from wrap
// strings, adoption, the context check and the RID operations.
#include "lgreq_env.h"

#include <cstring>

#include "frontend/wxfe.h"
#include "memmgr/wxmm.h"
#include "qevapp/qevapp.h"

namespace {

class EcidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedOn = g_HTTPConfig.bTavrinECIDOn;
        savedInternal = globalCfg.internal;
        g_HTTPConfig.bTavrinECIDOn = 1;
        internal.misc = &misc;
        misc.legacyEcidEnabled = 1;
        globalCfg.internal = &internal;
        memset(&rec, 0, sizeof rec);
    }
    void TearDown() override
    {
        wxlgFreeEcidWrapStrings(&rec);
        g_HTTPConfig.bTavrinECIDOn = savedOn;
        globalCfg.internal = savedInternal;
    }
    void Init(uint32_t index, uint64_t counter, int64_t sec, int64_t usec)
    {
        wxlgTimeVal start{sec, usec};
        wxlgInitializeEcidInfo(&rec, index, counter, &start);
    }
    static std::string S(const wxtx &t) { return std::string(t.ptr, t.len); }
    // The base wrap string as its readers see it.
    const wxtx &Base() { return *wxlgEcidBaseWrap(&rec); }
    wxlgECID rec;
    XMLCfg_InternalT internal{};
    XMLCfg_MiscT misc{};
    uint32_t savedOn = 0;
    XMLCfg_InternalT *savedInternal = nullptr;
};

TEST_F(EcidTest, LegacyStyleNumber)
{
    misc.legacyEcidEnabled = 2;
    Init(0, 5, 1000, 2048);
    EXPECT_EQ(rec.legacyEcid, 21475860482ull);
    EXPECT_EQ(rec.bECIDSet, 1u);
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevBaseEcidCtxDsc));
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "21475860482,0");
    wxtx d;
    wxlgGetEcidDsc(&rec, &d);
    EXPECT_EQ(S(d), "21475860482,0");
    // Every field keeps only its own bits.
    Init(0x1ff, 0x1000005, (1 << 22) + 1000, 2048 + (1 << 20) * 1024ll);
    EXPECT_EQ(rec.legacyEcid, (0xffull << 56) | 21475860482ull);
}

TEST_F(EcidTest, ContextStyleTextComesFromTheWrapString)
{
    Init(0, 5, 1000, 2048);
    EXPECT_EQ(S(Base()), "1.21475860482;0");
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevSrvrEcidCtxDsc));
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "21475860482,0");
    EXPECT_EQ(rec.isStrbufInSync, 1u);
    EXPECT_EQ(rec.isECIDFinal, 0u);
    // The next requests' wrap strings, longer and then shorter again,
    // replace the text whole.
    Init(0x1ff, 0x1000005, (1 << 22) + 1000, 2048 + (1 << 20) * 1024ll);
    EXPECT_EQ(S(Base()), "1.18374686501147484162;0");
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "18374686501147484162,0");
    Init(0, 5, 1000, 2048);
    EXPECT_EQ(S(Base()), "1.21475860482;0");
    EXPECT_EQ(Base().ptr[Base().len], '\0');
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "21475860482,0");
    // A wrap string without RID.
    std::string noRid = "1.abc;";
    wxmmFreeF(rec.QevBaseEcidCtxDsc.ptr, WXMM_COMMENT);
    rec.QevBaseEcidCtxDsc.ptr = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 8, nullptr, WXMM_COMMENT));
    memcpy(rec.QevBaseEcidCtxDsc.ptr, noRid.c_str(), noRid.size() + 1);
    rec.QevBaseEcidCtxDsc.len = static_cast<uint32_t>(noRid.size());
    rec.isStrbufInSync = 0;
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "abc,-");
}

TEST_F(EcidTest, WrapStringWrittenInPlaceIsTheOneTheServiceMakes)
{
    struct Case {
        const char *ecid;
    } cases[] = {{"5"}, {"21475860482"}, {"18374686501147484162"}, {""}, {"a;b"}, {";"}};
    for (const Case &c : cases) {
        char *made = vuxContextCreateWrapString(c.ecid);
        const size_t n = vuxContextWrapStringLen(c.ecid);
        char out[64];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(vuxContextWriteWrapString(c.ecid, out, sizeof out), n) << c.ecid;
        if (made) {
            EXPECT_EQ(n, strlen(made)) << c.ecid;
            EXPECT_STREQ(out, made) << c.ecid;
            // One byte short of the NUL: nothing fits.
            EXPECT_EQ(vuxContextWriteWrapString(c.ecid, out, n), 0u) << c.ecid;
        } else {
            EXPECT_EQ(n, 0u) << c.ecid;
        }
        vuxysLocalFree(made);
    }
    EXPECT_EQ(vuxysOutstanding(), 0u);

    // A text the service refuses drops the request's old wrap string.
    Init(0, 5, 1000, 2048);
    ASSERT_FALSE(wxtxIsMissingOrEmpty(&Base()));
    std::string bad = "a;b";
    wxtx t = Tx(bad);
    wxlgCreateWrapString(&rec, &t);
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevBaseEcidCtxDsc));
    EXPECT_EQ(vuxysOutstanding(), 0u);
}

// The wrap string is formed when first read, and every reader sees the
// text the id's start used to form at once: the id text, the request's
// base wrap string, its origin copy; forming it later leaves a final id
// final, and an id given up before it was read forms nothing.
TEST_F(EcidTest, TheWrapStringIsFormedWhenFirstRead)
{
    Init(0, 5, 1000, 2048);
    const char *block = Base().ptr;
    Init(0, 6, 1000, 2048);
    EXPECT_EQ(rec.isWrapDue, 1u);
    EXPECT_EQ(rec.QevBaseEcidCtxDsc.ptr, block);   // not written yet
    rec.isECIDFinal = 1;
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "25770827778,0");
    EXPECT_EQ(rec.isWrapDue, 0u);
    EXPECT_EQ(rec.isECIDFinal, 1u);
    EXPECT_EQ(S(rec.QevBaseEcidCtxDsc), "1.25770827778;0");

    // The origin's wrap string goes with the id it was made of.
    rec.QevSrvrEcidCtxDsc.ptr = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 32, nullptr, WXMM_COMMENT));
    memcpy(rec.QevSrvrEcidCtxDsc.ptr, Base().ptr, Base().len + 1);
    rec.QevSrvrEcidCtxDsc.len = Base().len;
    Init(0, 7, 1000, 2048);
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevSrvrEcidCtxDsc));
    wxtx d;
    wxlgGetEcidDsc(&rec, &d);
    EXPECT_EQ(S(d), "30065795074,0");
    EXPECT_EQ(S(rec.QevBaseEcidCtxDsc), "1.30065795074;0");

    Init(0, 8, 1000, 2048);
    wxlgFreeEcidWrapStrings(&rec);
    EXPECT_EQ(rec.isWrapDue, 0u);
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&Base()));
    EXPECT_EQ(vuxysOutstanding(), 0u);
}

// A further request whose number has as many digits keeps the wrap
// string's block and its accounted size; one of another length moves it.
TEST_F(EcidTest, ANumberOfTheSameLengthIsWrittenIntoTheSameBlock)
{
    Init(0, 5, 1000, 2048);
    const char *block = Base().ptr;
    const uint64_t used = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    Init(0, 6, 1000, 2048);
    EXPECT_EQ(Base().ptr, block);
    EXPECT_EQ(S(Base()), "1.25770827778;0");
    EXPECT_EQ(Base().ptr[Base().len], '\0');
    EXPECT_EQ(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), used);
    EXPECT_EQ(rec.isStrbufInSync, 0u);
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "25770827778,0");
    Init(0, 50, 1000, 2048);
    EXPECT_EQ(S(Base()), "1.214749388802;0");
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "214749388802,0");
    EXPECT_EQ(vuxysOutstanding(), 0u);
}

TEST_F(EcidTest, LongPartsAreCutTo256Characters)
{
    std::string ecid(300, '7');
    wxtx t = Tx(ecid);
    wxlgCreateWrapString(&rec, &t);
    const char *text = wxlgGetECIDStr(&rec);
    EXPECT_EQ(strlen(text), 256u);
    EXPECT_EQ(std::string(text), ecid.substr(0, 256));
    EXPECT_EQ(rec.strbuf_wxlgECID_dsc.len, 256u);
}

TEST_F(EcidTest, AdoptedTextIsFinalAndKeeps255Bytes)
{
    Init(0, 5, 1000, 2048);
    std::string header(300, 'h');
    wxtx t = Tx(header);
    wxlgSetECIDStr(&rec, &t);
    EXPECT_EQ(std::string(wxlgGetECIDStr(&rec)), header.substr(0, 255));
    EXPECT_EQ(rec.isECIDFinal, 1u);
    wxtx d;
    wxlgGetEcidDsc(&rec, &d);
    EXPECT_EQ(d.len, 255u);
}

TEST_F(EcidTest, OffMeansDashAndEmpty)
{
    Init(0, 5, 1000, 2048);
    g_HTTPConfig.bTavrinECIDOn = 0;
    EXPECT_STREQ(wxlgGetECIDStr(&rec), "-");
    wxtx d{7, nullptr};
    wxlgGetEcidDsc(&rec, &d);
    EXPECT_EQ(d.len, 0u);
    ASSERT_NE(d.ptr, nullptr);
    EXPECT_STREQ(d.ptr, "");
    g_HTTPConfig.bTavrinECIDOn = 1;
    EXPECT_STREQ(wxlgGetECIDStr(nullptr), "-");
}

TEST_F(EcidTest, ContextCheck)
{
    const struct { const char *text; int ok; } cases[] = {
        {"1.abc;def", 1}, {"a.bc;", 0}, {"1;;", 0}, {"1.;x", 0}, {"12.3", 0},
        {"1.", 0}, {"9.x;", 1}, {"1.abc", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        std::string s = c.text;
        wxtx t = Tx(s);
        EXPECT_EQ(wxlgValidateQevEcidCtx(&t), c.ok) << c.text;
    }
    EXPECT_EQ(wxlgValidateQevEcidCtx(nullptr), 0);
}

TEST_F(EcidTest, RidOperationsForTheOrigin)
{
    Init(0, 5, 1000, 2048);
    wxtx wrap = WXTX_NULL;
    wrap.ptr = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 32, nullptr, WXMM_COMMENT));
    memcpy(wrap.ptr, Base().ptr, Base().len + 1);
    wrap.len = Base().len;
    wxlgCreateAppendedRidWrapString(pDefaultCtx_wxmmg, 1, &wrap);
    EXPECT_EQ(S(wrap), "1.21475860482;0:1");
    wxlgCreateIncrementedRidWrapString(pDefaultCtx_wxmmg, &wrap);
    EXPECT_EQ(S(wrap), "1.21475860482;0:2");
    wxlgCreateAppendedRidWrapString(pDefaultCtx_wxmmg, 3, &wrap);
    EXPECT_EQ(S(wrap), "1.21475860482;0:2:3");
    wxtx ecid, rid;
    ASSERT_EQ(wxlgGetEcidFromWrapString(pDefaultCtx_wxmmg, &wrap, &ecid), 0);
    EXPECT_EQ(S(ecid), "21475860482");
    wxmmFreeF(ecid.ptr, WXMM_COMMENT);
    ASSERT_EQ(wxlgGetRidFromWrapString(pDefaultCtx_wxmmg, &rec, &rid), 0);
    EXPECT_EQ(S(rid), "0");
    wxmmFreeF(rid.ptr, WXMM_COMMENT);
    // A string that is no wrap string gives no ECID, and no appended one.
    std::string junk = "nonsense";
    wxtx j = Tx(junk);
    EXPECT_EQ(wxlgGetEcidFromWrapString(pDefaultCtx_wxmmg, &j, &ecid), 2);
    wxmmFreeF(wrap.ptr, WXMM_COMMENT);
    EXPECT_EQ(vuxysOutstanding(), 0u);
}

TEST_F(EcidTest, RequestsOnOneConnectionKeepNoOldWrapStrings)
{
    // Each request makes a new base wrap string and the backend an origin
    // one; neither may stay behind when the next request replaces them.
    Init(0, 1, 1000, 0);
    (void)Base();   // its wrap string formed, as a read forms it
    const uint64_t before = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    for (uint64_t n = 2; n < 1002; ++n) {
        Init(0, n, 1000, 0);
        rec.QevSrvrEcidCtxDsc.ptr = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 32, nullptr, WXMM_COMMENT));
        memcpy(rec.QevSrvrEcidCtxDsc.ptr, Base().ptr, Base().len + 1);
        rec.QevSrvrEcidCtxDsc.len = Base().len;
        wxlgCreateAppendedRidWrapString(pDefaultCtx_wxmmg, 1, &rec.QevSrvrEcidCtxDsc);
        (void)wxlgGetECIDStr(&rec);
    }
    const uint64_t after = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    EXPECT_LT(after, before + 256) << before << " -> " << after;
    wxlgFreeEcidWrapStrings(&rec);
    EXPECT_EQ(rec.bECIDSet, 0u);
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevBaseEcidCtxDsc));
    EXPECT_TRUE(wxtxIsMissingOrEmpty(&rec.QevSrvrEcidCtxDsc));
    EXPECT_LT(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), before);
    EXPECT_EQ(vuxysOutstanding(), 0u);
}

}  // namespace
