// The XML statistics protocol's engine over the real catalogue, without a
// server: the semaphore (a request that holds it, the refusal when the
// queue is full, the abort path that always gives it back), the texts the
// parser never sees, the popularity score and the masking of key parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fiber/async.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {

const char kDoc[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"PID\"/><GROUP NAME=\"SITE_LIST\"/><GROUP NAME=\"1064\"/></MQSTATS>";

wxstStatsReqT Request(const char *body)
{
    wxstStatsReqT r{};
    r.body = body;
    r.bodyLen = body ? static_cast<uint32_t>(strlen(body)) : 0;
    return r;
}

// Steps a request to its answer.
std::string Answer(wxstStatsReqT &r)
{
    int32_t st;
    while ((st = Statistics_GetGlobalStats(&r)) == wxstXmlAgain) {}
    EXPECT_EQ(st, wxstXmlReady);
    wxsurlPickupResult(&r);
    std::string out(r.text, r.textLen);
    Statistics_EndGlobalStats(&r);
    return out;
}

class XmlEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxsmInitWithConfig();
        wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
        Semaphore_Init(&statsSemaphore, 1, 15);
    }
    void TearDown() override { wxsmRootBlk_p.store(nullptr, std::memory_order_release); }
};

TEST_F(XmlEngine, AnswersInPlaceAndKeepsEveryElement)
{
    wxstStatsReqT r = Request(kDoc);
    const std::string a = Answer(r);
    EXPECT_EQ(a.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE MQSTATS SYSTEM", 0), 0u) << a;
    EXPECT_NE(a.find("<ENTRY NAME=\"CACHE_PROCESS\" VALUE=\""), std::string::npos) << a;
    // No configured sites: the one SITE of the undefined sites.
    EXPECT_NE(a.find("<ENTRY NAME=\"ID\" VALUE=\"0\"/>\n      <ENTRY NAME=\"NAME\" VALUE=\"Undefined Sites:80\"/>"),
              std::string::npos) << a;
    EXPECT_NE(a.find("<GROUP NAME=\"1064\" VALUE=\"Undefined Group Name\"/>"), std::string::npos) << a;
}

// A request holding the semaphore; the next one, with no fiber to wait
// on, is refused as when the queue is full; after the first ends, by an
// answer or by the abort path, the next one runs.
TEST_F(XmlEngine, TheSemaphoreIsAlwaysGivenBack)
{
    for (int abortFirst : {0, 1}) {
        wxstStatsReqT a = Request(kDoc);
        ASSERT_EQ(Statistics_GetGlobalStats(&a), wxstXmlAgain);
        wxstStatsReqT b = Request(kDoc);
        EXPECT_EQ(Statistics_GetGlobalStats(&b), wxstXmlBusy);
        Statistics_EndGlobalStats(&b);
        if (abortFirst) Statistics_EndGlobalStats(&a);   // the client went away mid-request
        else (void)Answer(a);
        wxstStatsReqT c = Request(kDoc);
        EXPECT_NE(Answer(c).find("CACHE_PROCESS"), std::string::npos) << abortFirst;
        EXPECT_EQ(statsSemaphore.units, 1);
    }
    // A queue with no room left refuses at once.
    Semaphore_Init(&statsSemaphore, 0, 0);
    wxstStatsReqT d = Request(kDoc);
    EXPECT_EQ(Statistics_GetGlobalStats(&d), wxstXmlBusy);
    Statistics_EndGlobalStats(&d);
}

TEST_F(XmlEngine, RefusedTextsAreWrongMessages)
{
    const char *bad[] = {
        "<MQSTATS><GROUP",
        "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\"><MQSTATS><X/></MQSTATS>",
        "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"file:///etc/passwd\"><MQSTATS/>",
        "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"http://h/marlpost.xsd\"><MQSTATS/>",
        ("<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\" [<!ENTITY a \"aaaa\">]>"
         "<MQSTATS><GROUP NAME=\"&a;\"/></MQSTATS>"),
    };
    for (const char *b : bad) {
        wxstStatsReqT r = Request(b);
        EXPECT_EQ(Answer(r), "Wrong XML message") << b;
        EXPECT_EQ(statsSemaphore.units, 1);
    }
    const char web[] = "<?xml version=\"1.0\"?><!DOCTYPE MQSTATS SYSTEM \"http://any.host/marlpost/90400/mqstats.dtd\">"
                       "<MQSTATS><GROUP NAME=\"PID\"/></MQSTATS>";
    wxstStatsReqT r = Request(web);
    EXPECT_NE(Answer(r).find("CACHE_PROCESS"), std::string::npos);
}

TEST(XmlUrl, ScoreHalvesPerPeriodAndEndsAtZero)
{
    const struct {
        uint32_t popularity;
        int64_t  idle;
        uint32_t score;
    } cases[] = {
        {1000, 0, 1000},
        {1000, (1 << 20) - 1, 1000},
        {1000, 1 << 20, 500},
        {0xffffffffu, int64_t{31} << 20, 1},
        {0xffffffffu, int64_t{32} << 20, 0},
        {0xffffffffu, int64_t{200} << 20, 0},
        {7, -5, 7},   // a hit "after" now: no decay
    };
    for (const auto &c : cases) EXPECT_EQ(wxsurlScore(c.popularity, 1000, 1000 + c.idle), c.score) << c.idle;
}

TEST(XmlUrl, KeyPartsAreMasked)
{
    const struct {
        const char *text;
        int         body;
        const char *shown;
    } cases[] = {
        {";SESSIONID=abc123;lang=en;", 0, ";SESSIONID=***;lang=***;"},
        {"HAS_SESSION(s)", 0, "HAS_SESSION(s)"},
        {"user=admin&password=secret", 1, "..."},
        {"", 1, ""},
    };
    for (const auto &c : cases) {
        char out[128];
        const wxtx t{static_cast<uint32_t>(strlen(c.text)), const_cast<char *>(c.text)};
        (void)wxsurlMaskedText(&t, c.body, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.text;
    }
}

}  // namespace
