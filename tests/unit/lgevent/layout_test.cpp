// Line layouts, verbosity, texts of the event log.
#include "lgevent_env.h"

#include <cstring>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"

namespace {

// One run of the parameterised test: the layout number and the whole text the capture file must
// then hold, closing newline included.
struct LayoutCase {
    uint32_t    logType;
    const char *expected;
};

class LayoutTest : public LgTest, public ::testing::WithParamInterface<LayoutCase> {};

// The test thread is not the MainService thread: in GMT style its lines
// still show the message's own time (2010), not the current second.
TEST_P(LayoutTest, StartMessageAtAFixedTimeIsByteExact)
{
    // The fixture leaves s.el.ecid at 1, yet the line expected for layout 0 has no id field:
    // message 8513 goes without one there, while layout 1 shows it empty.
    s.el.logType = GetParam().logType;
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification, 4242u);
    EXPECT_EQ(Out(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{0, "[19/Dec/2010:10:00:00 +0000] [notification 08513] Event log opened by process 4242\n"},
        LayoutCase{1, "[2010-12-19T10:00:00Z] [marlpost] [NOTIFICATION:1] [VAZ-08513] [logging] [ecid: ] "
                      "Event log opened by process 4242\n"}));

TEST_F(LgTest, LocalTimeStyleCarriesTheZoneOffset)
{
    // The environment runs in UTC, so the offsets are zero.
    s.el.gmt = 0;
    // Both layouts report into one capture file without a Reopen, so the first check is tied to
    // offset 0 and the second to the newline that ends the first line.
    s.el.logType = 0;
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification, 1u);
    s.el.logType = 1;
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification, 1u);
    std::string out = Out();
    EXPECT_EQ(out.rfind("[19/Dec/2010:10:00:00 +0000] [notification 08513] ", 0), 0u) << out;
    // With gmt at 0 the zone is written as "+00:00" where the GMT style has "Z", so the two styles
    // stay distinguishable even in UTC.
    EXPECT_NE(out.find("\n[2010-12-19T10:00:00+00:00] [marlpost] [NOTIFICATION:1] [VAZ-08513]"), std::string::npos)
        << out;
}

TEST_F(LgTest, NumbersArePaddedToFiveDigitsAndEzhTypesFollowTheSeverity)
{
    s.el.logType = 1;
    s.el.ecid = 0;
    struct Row {
        int sev;
        const char *head;
    };
    // Neighbouring severities can share a word and differ in the number after it: 0 and 1 are both
    // TRACE, with 32 and 1, and 4 and 5 are both ERROR. The whole bracket is therefore compared.
    const Row rows[] = {{0, "[TRACE:32]"}, {1, "[TRACE:1]"},   {2, "[NOTIFICATION:1]"}, {3, "[WARNING:1]"},
                        {4, "[ERROR:32]"}, {5, "[ERROR:1]"},   {6, "[INTERNAL_ERROR:1]"}};
    for (const Row &r : rows) {
        Reopen();
        wxlgReport_Inform(9608, wxlgModMain, r.sev);
        std::string out = Out();
        EXPECT_NE(out.find(std::string("[marlpost] ") + r.head + " [VAZ-09608] [main] [ecid: ] Cache Server started\n"),
                  std::string::npos)
            << out;
    }
    Reopen();
    // Five digits are a minimum width, not a limit: 9608 becomes 09608, but the six digits of
    // 123456 are kept whole.
    wxlgReport_Inform(123456, wxlgModMain, wxlgSevAlert);
    EXPECT_NE(Out().find("[VAZ-123456] [main]"), std::string::npos) << Out();
}

TEST_F(LgTest, LegacyPrefixesWithAndWithoutEcidField)
{
    s.el.logType = 0;
    s.el.ecid = 1;
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    // The same number is reported again with ids off. No request is behind either report, so the
    // first line shows "-" as its id and the second drops the field altogether.
    s.el.ecid = 0;
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [notification 09608] [ecid: -] Cache Server started\n"
                     "[19/Dec/2010:10:00:00 +0000] [notification 09608] Cache Server started\n");
}

TEST_F(LgTest, FiberOptionAppendsTheFiber)
{
    s.el.logType = 0;
    s.el.ecid = 0;
    s.el.includeFiberId = 1;
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    char nil[32];
    // How "%p" prints a null pointer is up to the C library, so the expected text is formatted the
    // same way. The message text follows the pointer with no blank between.
    snprintf(nil, sizeof nil, "%p", static_cast<void *>(nullptr));
    EXPECT_EQ(Out(), std::string("[19/Dec/2010:10:00:00 +0000] [notification 09608] ") + nil + "Cache Server started\n");
}

TEST_F(LgTest, VerbosityPerModuleAndGlobally)
{
    // A report is kept when its severity is at least the level in force: at 3 a notification (2)
    // is dropped and a warning (3) is written. An entry in s.mods overrides the level for its
    // module.
    s.SetLevel(3);                         // WARNING
    s.mods[wxlgModCache] = {0, 1};         // cache at DEBUG
    wxlgReport_Inform(9608, wxlgModLoggingCore, wxlgSevDebug);     // 12 passes any level
    wxlgReport_Inform(9608, wxlgModLogging, wxlgSevNotification);  // 19 is filtered
    wxlgReport_Inform(9608, wxlgModCache, wxlgSevDebug);           // cache debug passes
    wxlgReport_Inform(9608, wxlgModBackend, wxlgSevNotification);  // backend notification does not
    wxlgReport_Inform(9608, wxlgModBackend, wxlgSevWarning);       // a warning does
    std::string out = Out();
    // The three lines are the debug reports of module 12 and of the cache, and the backend's
    // warning.
    EXPECT_EQ(CountOccurrences(out, "\n"), 3u) << out;
    EXPECT_NE(out.find("[debug 09608]"), std::string::npos) << out;
    EXPECT_NE(out.find("[warning 09608]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[notification 09608]"), std::string::npos) << out;

    // A dropped report counts in its message's frequency as a kept one.
    wxlgMsgEntry *e = nullptr;
    (void)wxlgLogMsgGet(9610, wxlgModBackend, 1, &e);
    ASSERT_NE(e, nullptr);
    // The counter is read after the lookup and compared as a difference, so earlier uses of
    // message 9610 don't matter. Of the next two reports one is dropped and one written: the
    // counter rises by 2, the file by one line, from 3 to 4.
    const uint32_t seen = e->occurrences.load();
    wxlgReport_Inform(9610, wxlgModBackend, wxlgSevNotification);
    wxlgReport_Inform(9610, wxlgModBackend, wxlgSevWarning);
    EXPECT_EQ(e->occurrences.load(), seen + 2);
    EXPECT_EQ(CountOccurrences(Out(), "\n"), 4u);

    // 7 is neither of the answers expected, so a flag of 1 proves that the call stored it.
    int flag = 7;
    EXPECT_EQ(wxlgReport_Valid(wxlgModLoggingCore, 0, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(wxlgReport_Valid(wxlgModLogging, 2, &flag), 0);
    EXPECT_EQ(wxlgReport_Valid(wxlgModCache, 0, &flag), 1);
    EXPECT_EQ(flag, 1);
}

TEST_F(LgTest, BelowVerbosityWithDebugOnStillOffersTheMessage)
{
    s.SetLevel(4);
    XMLCfg_CacheNodeT node{};
    node.debugOn = 1;
    XMLCfg_CacheNodeT *saved = globalCfg.thisCache;
    globalCfg.thisCache = &node;
    int flag = 7;
    // Notification (2) is below level 4, so the flag says the log file gets nothing; the call
    // still returns 1 because debugOn could give the message another destination.
    EXPECT_EQ(wxlgReport_Valid(wxlgModBackend, wxlgSevNotification, &flag), 1);
    EXPECT_EQ(flag, 0);
    // Without a request in debug mode nothing is written.
    wxlgReport_Inform(9608, wxlgModBackend, wxlgSevNotification);
    // node is a local, so the global pointer must be put back before the test's scope ends.
    globalCfg.thisCache = saved;
    EXPECT_EQ(Out(), "");
}

TEST_F(LgTest, UnknownNumberGivesTheNotFoundText)
{
    s.el.logType = 0;
    s.el.ecid = 0;
    // A number the catalogue lacks still gives a line: a fixed text with the number and the
    // module's name, ending in a blank before the newline. The direct lookup below answers -1
    // instead.
    wxlgReport_Inform(99999, wxlgModLogging, wxlgSevAlert);
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [alert 99999] "
                     "Message for error number 99999 in module logging is not found. \n");
    char buf[64];
    EXPECT_EQ(wxlgLogMsgText(99999, buf, sizeof buf), -1);
}

TEST_F(LgTest, UnprintableBytesAreWrittenAsDots)
{
    s.el.ecid = 0;
    // The bytes 07, 01, 7f and ff each become one dot, while carriage return and newline pass
    // unchanged. The four dots after "b" are three replaced bytes and the text's own full stop.
    wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "a\x07z\r\nb\x01\x7f\xff.");
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [alert 13003] Configuration error: a.z\r\nb....\n");
}

TEST_F(LgTest, LongExtraTextIsCutIn256ByteLines)
{
    s.el.ecid = 0;
    std::string extra(600, 'x');
    // A running alphabet makes a lost or doubled byte at a cut visible: 256 % 26 is 22, so the
    // second piece must start with 'w', and 512 % 26 is 18, so the third starts with 's'.
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<char>('a' + i % 26);
    wxtx e = Tx(extra);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &e, nullptr);
    // 600 bytes are cut into 256, 256 and 88. The catalogue text shares the first line with the
    // first piece and isn't counted in its 256 bytes.
    std::string expect = "[19/Dec/2010:10:00:00 +0000] [warning 09608]  [[\nCache Server started" + extra.substr(0, 256) +
                         "\n" + extra.substr(256, 256) + "\n" + extra.substr(512) + "\n]]\n";
    EXPECT_EQ(Out(), expect);

    // A newline after the first 256 bytes stretches the piece to it.
    Reopen();
    std::string withNl(300, 'y');
    // The first piece runs on to this newline, 281 bytes in all, and the last 19 bytes follow. No
    // newline is added inside the text, so it comes out as it went in.
    withNl[280] = '\n';
    e = Tx(withNl);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &e, nullptr);
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [warning 09608]  [[\nCache Server started" + withNl + "\n]]\n");

    // A short text follows the message text on its line.
    Reopen();
    std::string shortText = "short";
    e = Tx(shortText);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &e, nullptr);
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [warning 09608] Cache Server startedshort\n");
}

TEST_F(LgTest, EzhTextWrapsAnySecondText)
{
    s.el.logType = 1;
    s.el.ecid = 0;
    std::string a = "first", b = "second";
    wxtx ta = Tx(a), tb = Tx(b);
    // Five and six bytes are far below the cutting length; the presence of a second text is what
    // brings the "[[" and "]]" lines here.
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &ta, &tb);
    EXPECT_EQ(Out(), "[2010-12-19T10:00:00Z] [marlpost] [WARNING:1] [VAZ-09608] [main] [ecid: ]  [[\n"
                     "Cache Server startedfirstsecond\n]]\n");
    // An empty second text is not passed on.
    Reopen();
    std::string none;
    wxtx tn = Tx(none);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &ta, &tn);
    EXPECT_EQ(Out(), "[2010-12-19T10:00:00Z] [marlpost] [WARNING:1] [VAZ-09608] [main] [ecid: ] Cache Server startedfirst\n");
}

TEST_F(LgTest, StaticTextFollowsTheCatalogueText)
{
    s.el.ecid = 0;
    static const char kLasting[] = " for good";
    // The length leaves out the terminating zero. The leading blank belongs to the text, since no
    // separator is put after the catalogue text.
    wxtx t = {sizeof kLasting - 1, const_cast<char *>(kLasting)};
    wxlgReport_Inform_Static(9608, wxlgModMain, wxlgSevNotification, &t);
    EXPECT_EQ(Out(), "[19/Dec/2010:10:00:00 +0000] [notification 09608] Cache Server started for good\n");
}

TEST_F(LgTest, ALineOfMoreThan32PiecesGetsANewlineAfterThe32nd)
{
    s.el.ecid = 0;
    // 20 pieces of 256 bytes with a newline after each: prefix, " [[" and
    // the text are pieces 1 to 3, piece k of the text is piece 2k + 2.
    std::string extra(20 * 256, 'q');
    wxtx e = Tx(extra);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &e, nullptr);
    std::string out = Out();
    size_t wrap = out.find(" [[\n");
    ASSERT_NE(wrap, std::string::npos);
    // Skips the four bytes of " [[\n", so the comparison starts at the catalogue text.
    std::string body = out.substr(wrap + 4);
    std::string expect = "Cache Server started";
    // Piece 15 of the text is number 2 * 15 + 2 = 32 of the line. It is therefore followed by two
    // newlines, the added one and its own, which shows as an empty line. The last piece gets its
    // newline from the closing "\n]]\n".
    for (int k = 1; k <= 20; ++k) {
        expect += std::string(256, 'q');
        if (k < 20) expect += "\n";
        if (k == 15) expect += "\n";   // the 33rd piece ends the first write
    }
    expect += "\n]]\n";
    EXPECT_EQ(body, expect);
}

TEST_F(LgTest, StatisticsCountWrittenMessagesPerSeverity)
{
    // The counters outlive a single test, so the count is compared with its value before the
    // report; the last message id is simply overwritten and can be checked outright.
    uint64_t before = wxlgLogging_x[wxlgSevError].SevLvlCnt.curSinceStart;
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevError);
    EXPECT_EQ(wxlgLogging_x[wxlgSevError].SevLvlCnt.curSinceStart, before + 1);
    EXPECT_EQ(wxlgLogging_x[wxlgSevError].LastMsgID.curSinceStart, 9608u);
    EXPECT_EQ(wxlgLoggingXCnt(), 7);
    EXPECT_STREQ(wxModuleName(12), "logging");
    EXPECT_STREQ(wxModuleName(19), "logging");
    EXPECT_STREQ(wxModuleName(37), "security");
    EXPECT_STREQ(wxModuleName(41), "unknown");
    EXPECT_STREQ(wxSeverityName(6), "internal");
}

// ---------------------------------------------------------------------------
// Lines of a request with an execution-context id

wxlgECID g_rec;
const char kClient[] = "10.1.2.3";
std::string g_url;

// Takes the place of wxlgReqViewOf and describes the same request whatever fiber it is given. The
// view points into g_url without copying, so a test must set g_url before it reports and leave it
// alone during the call.
int x_View(Fiber *, wxfeCtxT *, wxlgReqViewT *view)
{
    view->ecid = &g_rec;
    view->clientAddr = kClient;
    view->uri = Tx(g_url);
    return 1;
}
int x_Extra(Fiber *, wxtx *host, wxlgMQDBufT **dbg)
{
    // Static because the caller reads the host name through the pointer after this function has
    // returned.
    static char h[] = "www.example.com";
    *host = {sizeof h - 1, h};
    *dbg = nullptr;
    return 1;
}

class EcidLineTest : public LgTest {
protected:
    void SetUp() override
    {
        LgTest::SetUp();
        savedView = wxlgReqViewOf;
        savedExtra = wxlgelReqExtraOf;
        savedOn = g_HTTPConfig.bTavrinECIDOn;
        wxlgReqViewOf = x_View;
        wxlgelReqExtraOf = x_Extra;
        g_HTTPConfig.bTavrinECIDOn = 1;
        // Also clears the flags that record which request information was logged; one left set by
        // an earlier test would suppress the [req-info] line.
        memset(&g_rec, 0, sizeof g_rec);
        g_rec.bECIDSet = 1;
        strcpy(g_rec.strbuf_wxlgECID, "77,0");
        // The descriptor's length must match the string copied above: "77,0" has 4 bytes.
        g_rec.strbuf_wxlgECID_dsc = {4, g_rec.strbuf_wxlgECID};
        g_rec.isStrbufInSync = 1;
        g_url = "/a/b?c=d";
    }
    void TearDown() override
    {
        wxlgReqViewOf = savedView;
        wxlgelReqExtraOf = savedExtra;
        g_HTTPConfig.bTavrinECIDOn = savedOn;
        LgTest::TearDown();
    }
    // Reports a finished text of 5 bytes, without a catalogue lookup. The address of g_rec is
    // passed as the fiber so that the report belongs to a request, and it is what the fiber option
    // prints.
    void Line(uint32_t number)
    {
        static const char kText[] = "text\n";
        x_wxlgReport_Inform(reinterpret_cast<Fiber *>(&g_rec), kText, 5, number, wxlgModMain, wxlgSevNotification,
                            kFixedTime, nullptr, 0, nullptr, 0, 1, 0);
    }
    int (*savedView)(Fiber *, wxfeCtxT *, wxlgReqViewT *) = nullptr;
    int (*savedExtra)(Fiber *, wxtx *, wxlgMQDBufT **) = nullptr;
    uint32_t savedOn = 0;
};

TEST_F(EcidLineTest, RequestInformationOnTheFirstLineAndAgainWhenFinal)
{
    s.el.logType = 0;
    // Four messages (a line that repeats the last one is only counted).
    Line(9608);
    Line(9609);
    std::string fin = "88,1";
    wxtx ft = Tx(fin);
    // Replacing the id makes it final, so the next report repeats the request information with
    // 88,1. The expected file has seven lines: request information, 9608, 9609, request
    // information again, 9610, 9611 and 8513.
    wxlgSetECIDStr(&g_rec, &ft);
    Line(9610);
    Line(9611);
    Line(8513);   // never an ECID field
    const std::string d = "[19/Dec/2010:10:00:00 +0000] ";
    EXPECT_EQ(Out(), d + "[req-info] [ecid: 77,0] [client: 10.1.2.3] [host: www.example.com] [url: /a/b?c=d] \n" + d +
                         "[notification 09608] [ecid: 77,0] text\n" + d + "[notification 09609] [ecid: 77,0] text\n" +
                         d + "[req-info] [ecid: 88,1] [client: 10.1.2.3] [host: www.example.com] [url: /a/b?c=d] \n" +
                         d + "[notification 09610] [ecid: 88,1] text\n" + d + "[notification 09611] [ecid: 88,1] text\n" +
                         d + "[notification 08513] text\n");
    EXPECT_EQ(g_rec.bEventLogged, 1u);
    EXPECT_EQ(g_rec.bCompleteReqInfoLogged, 1u);
}

TEST_F(EcidLineTest, EzhTextRequestInformationIsMessage9720)
{
    s.el.logType = 1;
    // In this layout the request information is a message with a number and prefix of its own,
    // written ahead of the message that caused it.
    Line(9608);
    EXPECT_EQ(Out(), "[2010-12-19T10:00:00Z] [marlpost] [NOTIFICATION:1] [VAZ-09720] [main] [ecid: 77,0] [req-info: ] "
                     "[client: 10.1.2.3] [host: www.example.com] [url: /a/b?c=d]\n"
                     "[2010-12-19T10:00:00Z] [marlpost] [NOTIFICATION:1] [VAZ-09608] [main] [ecid: 77,0] text\n");
}

TEST_F(EcidLineTest, FiberOptionInTheLegacyEcidPrefix)
{
    s.el.logType = 0;
    s.el.includeFiberId = 1;
    // Marks the request information as already written, so the file holds nothing but the message
    // line.
    g_rec.bEventLogged = 1;
    Line(9608);
    char fib[32];
    snprintf(fib, sizeof fib, "%p", static_cast<void *>(&g_rec));
    EXPECT_EQ(Out(), std::string("[19/Dec/2010:10:00:00 +0000] [notification 09608] [ecid: 77,0] [fiberID:") + fib +
                         "] text\n");
}

TEST_F(EcidLineTest, UrlsOverTheDirectLimit)
{
    s.el.logType = 0;
    // 512 bytes go through the prefix.
    g_url = "/" + std::string(511, 'u');
    Line(9608);
    std::string out = Out();
    EXPECT_NE(out.find("[url: " + g_url + "] \n[19/Dec/2010:10:00:00 +0000] [notification 09608] [ecid: 77,0] text\n"),
              std::string::npos)
        << out;
    // 513 bytes are written directly; the second line starts with a blank
    // and an unpadded number.
    Reopen();
    // Without this reset the request counts as already logged and the longer URL would never be
    // written.
    g_rec.bEventLogged = 0;
    g_url = "/" + std::string(512, 'v');
    Line(9608);
    out = Out();
    EXPECT_EQ(out, "[19/Dec/2010:10:00:00 +0000] [req-info] [ecid: 77,0] [client: 10.1.2.3] [host: www.example.com] "
                   "[url: " + g_url + "]\n [19/Dec/2010:10:00:00 +0000] [notification 9608] [ecid: 77,0] text\n");
    Reopen();
    // The same 513-byte URL leaves the lines of this layout as they are: the number stays padded
    // and no blank moves to the second line.
    s.el.logType = 1;
    g_rec.bEventLogged = 0;
    Line(9608);
    out = Out();
    EXPECT_EQ(out, "[2010-12-19T10:00:00Z] [marlpost] [NOTIFICATION:1] [VAZ-09720] [main] [ecid: 77,0] [req-info: ] "
                   "[client: 10.1.2.3] [host: www.example.com] [url: " + g_url + "]\n"
                   "[2010-12-19T10:00:00Z] [marlpost] [NOTIFICATION:1] [VAZ-09608] [main] [ecid: 77,0] text\n");
}

TEST_F(EcidLineTest, DebugPrefixGoesToTheRequestsDebugBuffer)
{
    // The hooks are plain function pointers, so the lambdas below can't capture; static storage
    // lets them reach the buffer all the same.
    static char block[4096];
    static wxlgMQDBufT dbg;
    dbg = {0, block};
    wxlgelReqExtraOf = [](Fiber *, wxtx *host, wxlgMQDBufT **out) {
        *host = {0, nullptr};
        *out = &dbg;
        return 1;
    };
    wxlgReqViewOf = [](Fiber *, wxfeCtxT *, wxlgReqViewT *view) {
        view->ecid = &g_rec;
        view->clientAddr = kClient;
        view->uri = Tx(g_url);
        view->debugMode = 1;
        return 1;
    };
    XMLCfg_SecurityT sec{};
    sec.debugInfoEventLog = 1;
    XMLCfg_SecurityT *saved = globalCfg.security;
    globalCfg.security = &sec;
    g_rec.bEventLogged = 1;
    for (auto &m : s.dmods) m = {1, 0};
    // Below the verbosity (log flag 0) but at the debug verbosity.
    x_wxlgReport_Inform(reinterpret_cast<Fiber *>(&g_rec), "hello\n", 6, 9608, wxlgModMain, wxlgSevTrace, kFixedTime,
                        nullptr, 0, nullptr, 0, 0, 0);
    // sec is a local, so the global pointer is put back before it goes out of scope; TearDown
    // restores the two hooks.
    globalCfg.security = saved;
    EXPECT_EQ(Out(), "");
    // The text is taken by the buffer's used count rather than up to a zero byte. It starts with a
    // blank and has the unpadded number, like the line after an overlong URL in layout 0.
    EXPECT_EQ(std::string(block, dbg.used), " [19/Dec/2010:10:00:00 +0000] [trace 9608] [ecid: 77,0] hello\n");
}

}  // namespace
