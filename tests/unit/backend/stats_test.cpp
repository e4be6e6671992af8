// Origin-side statistics: the compression table's decisions and learning,
// the configured lists, the origin HTTP status rows and the fetch counters.
#include "../os/origin_env.h"

#include <string>

#include "compression/wxco.h"
#include "http/wxht.h"

namespace {

class CompressTable : public OriginTest {
protected:
    XMLCfg_MiscT misc{};
    XMLCfg_InternalT internal{};
    std::string always = "DEFAULT", never = "DEFAULT", extAlways = "DEFAULT", extNever = "DEFAULT";
    void SetUp() override
    {
        OriginTest::SetUp();
        Init(0);
    }
    void TearDown() override
    {
        globalCfg.internal = nullptr;
        OriginTest::TearDown();
    }
    void Init(uint32_t mode)
    {
        misc.compressionAlwaysList = always.data();
        misc.compressionNeverList = never.data();
        misc.compressionFileExtAlwaysList = extAlways.data();
        misc.compressionFileExtNeverList = extNever.data();
        misc.compressionMode = mode;
        internal.misc = &misc;
        globalCfg.internal = &internal;
        wxbeCompressStatsInit(wxbeGrpCompStatsX);
    }
    // The decision with the learn flag on: {result, reason}.
    std::pair<int, int32_t> Decide(const char *type, const char *ext)
    {
        int32_t reason = -1, row = -1;
        const int r = wxbeCompressStatsEvaluate(type, ext, &reason, &row, 1);
        return {r, reason};
    }
    uint64_t Decision(const char *key)
    {
        const compStatsX *r = wxbeCompressRow(key);
        return r ? r->Compressible.curSinceReset : 99;
    }
};

TEST_F(CompressTable, ConfiguredTypesAndExtensionsDecideFirst)
{
    struct Case {
        const char *type, *ext;
        int result;
        int32_t reason;
    } const cases[] = {
        {"text/html; charset=x", nullptr, 1, wxcoReasonMimeTypeAlways},
        {"text/css", "css", 1, wxcoReasonMimeTypeAlways},
        {"image/png", nullptr, 0, wxcoReasonMimeTypeNever},
        {"image/GIF", nullptr, 0, wxcoReasonMimeTypeNever},
        // The extension is consulted before the content type.
        {"image/png", "txt", 1, wxcoReasonFileExtAlways},
        {"text/html", "jarjar", 0, wxcoReasonFileExtNever},
        // Case matters in MIME types: this is a type of its own.
        {"TEXT/HTML", nullptr, 1, wxcoReasonDefault},
    };
    for (const Case &c : cases) {
        const auto got = Decide(c.type, c.ext);
        EXPECT_EQ(got.first, c.result) << c.type;
        EXPECT_EQ(got.second, c.reason) << c.type;
    }
    EXPECT_EQ(EventCount(13737), 2);
    // Without the learn flag no reason is written, and a type unknown to
    // the table is compressed.
    int32_t reason = -1, row = -1;
    EXPECT_EQ(wxbeCompressStatsEvaluate("image/png", nullptr, &reason, &row, 0), 0);
    EXPECT_EQ(wxbeCompressStatsEvaluate("application/x-new", nullptr, &reason, &row, 0), 1);
    EXPECT_EQ(reason, -1);
}

TEST_F(CompressTable, ANewTypeIsLearnedAfterThreeMeasurements)
{
    struct Case {
        const char *type;
        uint32_t after;      // of 100 bytes
        int result;
        uint64_t decision;
        int message;
    } const cases[] = {
        {"application/x-saves21", 79, 1, wxbeCompYes, 13721},
        {"application/x-saves20", 80, 0, wxbeCompNo, 13720},
    };
    for (const Case &c : cases) {
        OriginEventsClear();
        // No row yet: the default; every measurement until the third:
        // still learning.
        EXPECT_EQ(Decide(c.type, nullptr), std::make_pair(1, int32_t{wxcoReasonDefault}));
        wxbeCompressStatsUpdate(c.type, nullptr, -1, 100, c.after);
        EXPECT_EQ(Decide(c.type, nullptr), std::make_pair(1, int32_t{wxcoReasonLearning}));
        wxbeCompressStatsUpdate(c.type, nullptr, -1, 100, c.after);
        EXPECT_EQ(Decide(c.type, nullptr), std::make_pair(1, int32_t{wxcoReasonLearning}));
        EXPECT_EQ(Decision(c.type), uint64_t{wxbeCompNone});
        wxbeCompressStatsUpdate(c.type, nullptr, -1, 100, c.after);
        EXPECT_EQ(Decision(c.type), c.decision) << c.type;
        EXPECT_EQ(EventCount(c.message), 1) << c.type;
        EXPECT_EQ(Decide(c.type, nullptr), std::make_pair(c.result, int32_t{wxcoReasonLearned})) << c.type;
    }
    // The expected saving of a learned yes is its percentage; of anything
    // else 50.
    EXPECT_EQ(wxbeCompressStatsCacheable("application/x-saves21; q=1", nullptr), 21u);
    EXPECT_EQ(wxbeCompressStatsCacheable("application/x-saves20", nullptr), 50u);
    EXPECT_EQ(wxbeCompressStatsCacheable(nullptr, nullptr), 50u);
    // A yes that measures badly later turns into a no.
    for (int i = 0; i < 3; ++i) wxbeCompressStatsUpdate("application/x-saves21", nullptr, -1, 1000, 1000);
    EXPECT_EQ(Decision("application/x-saves21"), uint64_t{wxbeCompNo});
    // Measurement never changes a configured decision.
    for (int i = 0; i < 3; ++i) wxbeCompressStatsUpdate("text/html", nullptr, -1, 100, 100);
    EXPECT_EQ(Decision("text/html"), uint64_t{wxbeCompAlways});
}

TEST_F(CompressTable, ANoIsTriedAgainAfterSixHours)
{
    const char *type = "application/x-flat";
    for (int i = 0; i < 3; ++i) wxbeCompressStatsUpdate(type, nullptr, -1, 100, 95);
    ASSERT_EQ(Decision(type), uint64_t{wxbeCompNo});
    compStatsX *r = const_cast<compStatsX *>(wxbeCompressRow(type));
    r->Attempted.curSinceReset = static_cast<uint64_t>(time(nullptr) - wxbeCompressStatsResetTime + 60);
    EXPECT_EQ(Decide(type, nullptr), std::make_pair(0, int32_t{wxcoReasonLearned}));
    EXPECT_EQ(EventCount(13738), 1);
    r->Attempted.curSinceReset = static_cast<uint64_t>(time(nullptr) - wxbeCompressStatsResetTime - 60);
    EXPECT_EQ(Decide(type, nullptr), std::make_pair(1, int32_t{wxcoReasonLearning}));
    EXPECT_EQ(EventCount(13722), 1);
    EXPECT_EQ(Decision(type), uint64_t{wxbeCompReset});
    EXPECT_EQ(r->Attempts.curSinceReset, 0u);
    EXPECT_EQ(r->beforeSize.curSinceReset, 0u);
}

TEST_F(CompressTable, ConfiguredListsAndTheClassicMode)
{
    // A never list that clears the built-in entries and names PNG alone.
    never = "ClearAll, image/png";
    Init(0);
    EXPECT_EQ(Decide("image/gif", nullptr), std::make_pair(1, int32_t{wxcoReasonDefault}));
    EXPECT_EQ(Decide("image/png", nullptr), std::make_pair(0, int32_t{wxcoReasonMimeTypeNever}));
    // A list of other items keeps the built-in ones and adds its own; a
    // later "Default" is a key like any other.
    never = "DEFAULT";
    always = " application/x-mine , Default";
    extNever = "gz";
    Init(0);
    EXPECT_EQ(Decide("application/x-mine", nullptr).first, 1);
    EXPECT_EQ(Decide("text/html", nullptr), std::make_pair(1, int32_t{wxcoReasonMimeTypeAlways}));
    EXPECT_EQ(Decision("Default"), uint64_t{wxbeCompAlways});
    EXPECT_EQ(Decide("text/plain", "gz"), std::make_pair(0, int32_t{wxcoReasonFileExtNever}));
    EXPECT_EQ(wxbeCompressRow("gz")->FileInfo.curSinceReset, 1u);
    // Classic mode: nothing is always compressed, nothing is learned and
    // unknown types are not compressed.
    always = "DEFAULT";
    extNever = "DEFAULT";
    Init(1);
    EXPECT_EQ(Decide("text/html", nullptr), std::make_pair(0, int32_t{wxcoReasonDefault}));
    EXPECT_EQ(Decide("image/png", nullptr), std::make_pair(0, int32_t{wxcoReasonMimeTypeNever}));
    for (int i = 0; i < 3; ++i) wxbeCompressStatsUpdate("application/x-new", nullptr, -1, 100, 10);
    EXPECT_EQ(wxbeCompressRow("application/x-new"), nullptr);
}

TEST_F(CompressTable, KeysAndRows)
{
    // A combined key is the type, a comma, a blank and the extension, cut
    // to 49 characters; a longer key of its own is refused.
    const std::string type40(40, 'a'), ext(20, 'e');
    wxbeCompressStatsUpdate(type40.c_str(), ext.c_str(), -1, 100, 10);
    const std::string key49 = (type40 + ", " + ext).substr(0, 49);
    ASSERT_NE(wxbeCompressRow(key49.c_str()), nullptr);
    EXPECT_EQ(wxbeCompressRow(key49.c_str())->FileInfo.curSinceReset, 2u);
    const std::string long61(61, 'x');
    wxbeCompressStatsUpdate(long61.c_str(), nullptr, -1, 100, 10);
    EXPECT_EQ(EventCount(13710), 1);
    EXPECT_NE(OriginEvents().find("60 characters"), std::string::npos);
    wxbeCompressStatsUpdate("bad\x01type", nullptr, -1, 100, 10);
    EXPECT_EQ(EventCount(13709), 1);
    EXPECT_EQ(wxbeCompressRow("bad\x01type"), nullptr);
    // Responses count in the MIME type's row; without a type in row 307.
    wxbeCompressStatsResponses("text/html; charset=utf-8", "html");
    wxbeCompressStatsResponses(nullptr, "html");
    EXPECT_EQ(wxbeCompressRow("text/html")->Responses.curSinceReset, 1u);
    EXPECT_EQ(wxbeCompressRows[wxbeCompressHashedRows].Responses.curSinceReset, 1u);
    EXPECT_EQ(wxbeCompressStatsCnt(wxbeGrpCompStatsX), 308u);
}

TEST_F(CompressTable, LearnedTypesNeverDisplaceConfiguredRows)
{
    // Far more learned types than rows: the configured decisions stay.
    for (int i = 0; i < 1000; ++i) {
        const std::string t = "application/x-t" + std::to_string(i);
        wxbeCompressStatsUpdate(t.c_str(), nullptr, -1, 100, 10);
    }
    EXPECT_EQ(Decide("image/png", nullptr), std::make_pair(0, int32_t{wxcoReasonMimeTypeNever}));
    EXPECT_EQ(Decide("text/html", nullptr), std::make_pair(1, int32_t{wxcoReasonMimeTypeAlways}));
    EXPECT_EQ(Decide("x/y", "txt"), std::make_pair(1, int32_t{wxcoReasonFileExtAlways}));
    // A type that takes over a learned row starts from nothing.
    const std::string t = "application/x-late";
    wxbeCompressStatsUpdate(t.c_str(), nullptr, -1, 100, 10);
    const compStatsX *r = wxbeCompressRow(t.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Attempts.curSinceReset, 1u);
    EXPECT_EQ(r->beforeSize.curSinceReset, 100u);
}

TEST_F(CompressTable, TheCompressionDecisionAsksTheTable)
{
    int32_t reason = -1;
    EXPECT_EQ(wxcoCompressTable("image/png", nullptr, 0, &reason), 0);
    EXPECT_EQ(reason, wxcoReasonMimeTypeNever);
    // Asked for by the response or the rule: an unknown type is compressed
    // and the reason left as the caller had it.
    reason = wxcoReasonSurrogateControl;
    EXPECT_EQ(wxcoCompressTable("application/x-asked", nullptr, 1, &reason), 1);
    EXPECT_EQ(reason, wxcoReasonSurrogateControl);
}

TEST_F(CompressTable, DisplayColumns)
{
    struct Case {
        int (*fn)(GStatsT *, char *, uint32_t, const char *, uint64_t);
        uint64_t value;
        const char *text;
    } const cases[] = {
        {wxbeCompressFileInfo, 0, "MIME_TYPE"}, {wxbeCompressFileInfo, 2, "BOTH"},
        {wxbeCompressFileInfo, 3, "UNKNOWN"},   {wxbeCompressStatsYesNo, 0, "---"},
        {wxbeCompressStatsYesNo, 3, "NO"},      {wxbeCompressStatsYesNo, 5, "NEVER"},
        {wxbeCompressStatsYesNo, 6, "UNKNOWN"}, {wxbeCompressStatsPct, 21, "21%"},
    };
    for (const Case &c : cases) {
        char buf[16];
        EXPECT_EQ(c.fn(nullptr, buf, sizeof buf, nullptr, c.value), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
    char small[4];
    EXPECT_EQ(wxbeCompressStatsYesNo(nullptr, small, sizeof small, nullptr, 1), 3);
    EXPECT_STREQ(small, "RES");
}

class HttpStatusRows : public CompressTable {};

TEST_F(HttpStatusRows, EveryKnownCodeHasItsRowAndOthersCountAsUnknown)
{
    wxbeHttpStatusXInit(wxbeGrpHttpStatusX);
    const uint32_t rows = wxbeHttpStatusXCnt(wxbeGrpHttpStatusX);
    ASSERT_EQ(rows, wxhtstsGetCount() + 1);
    ASSERT_EQ(wxhtStatusCount, rows);
    EXPECT_STREQ(wxbeHttpStatusRows[rows - 1].name.Buffer, "Unknown Status");
    for (uint32_t code = wxhtstsGetFirst(); code; code = wxhtstsGetNext(code)) {
        const uint32_t row = wxbeHttpStatusXIndex(code);
        ASSERT_LT(row, rows - 1) << code;
        EXPECT_EQ(wxbeHttpStatusRows[row].StatusCode.curSinceReset, code);
        EXPECT_STREQ(wxbeHttpStatusRows[row].name.Buffer, wxhtstsDescription(code));
    }
    const uint32_t unknown[] = {0, 99, 299, 506, 999};
    for (uint32_t code : unknown) EXPECT_EQ(wxbeHttpStatusXIndex(code), rows - 1) << code;
    // The row of the last match answers the next lookup of the same code.
    const uint32_t r200 = wxbeHttpStatusXIndex(200);
    EXPECT_EQ(wxbeHttpStatusXLastRow(), r200);
    (void)wxbeHttpStatusXIndex(299);
    EXPECT_EQ(wxbeHttpStatusXLastRow(), r200);
    const uint64_t before = wxbeHttpStatusRows[r200].StatusCount.curSinceReset;
    wxbeHttpStatusXCount(200);
    wxbeHttpStatusXCount(299);
    EXPECT_EQ(wxbeHttpStatusRows[r200].StatusCount.curSinceReset, before + 1);
    EXPECT_GE(wxbeHttpStatusRows[rows - 1].StatusCount.curSinceReset, 1u);
}

class FetchCounters : public CompressTable {};

TEST_F(FetchCounters, OneRowOfThreeCounters)
{
    wxbeStatsXInit(wxbeGrpStatsX);
    EXPECT_EQ(wxbeStatsXCnt(wxbeGrpStatsX), 1u);
    wxbeStatsCount(wxbeCtrThrottle);
    wxbeStatsCount(wxbeCtrRequestRetry);
    wxbeStatsCount(wxbeCtrRequestRetry);
    EXPECT_EQ(wxbeStats_x.throttleCount.curSinceReset, 1u);
    EXPECT_EQ(wxbeStats_x.RetryCapabilityQuery.curSinceReset, 0u);
    EXPECT_EQ(wxbeStats_x.RequestRetry.curSinceReset, 2u);
    EXPECT_STREQ(wxbeStats_x.throttleCount.pStatName, "throttleCount");
    EXPECT_STREQ(wxbeStats_x.throttleCount.Descrip, "Throttled Connections");
}

}  // namespace
