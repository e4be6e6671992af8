// Field names, log definitions, site tables and the line of a request.
#include "lga_env.h"

#include <cstring>

#include "memmgr/wxmm.h"

namespace {

TEST(FieldSyntax, NamesAndParameters)
{
    struct Case {
        const char *name;
        int valid;
        uint32_t kind;
        const char *param;
    };
    const Case cases[] = {
        {"date", 1, 7, ""},          {"DATE", 1, 7, ""},           {"Date", 1, 7, ""},
        {"x-time-reqqueued", 1, 60, ""}, {"cs-uri-stem", 1, 28, ""}, {"CS(Host)", 0, 0, nullptr},
        {"cs(Host)", 1, 62, "Host"}, {"sc(Content-Type)", 1, 63, "Content-Type"},
        {"cs()", 0, 0, nullptr},     {"cs(a)", 1, 62, "a"},        {"x-cookie()", 0, 0, nullptr},
        {"x-cookie(a)", 1, 64, "a"}, {"x-post-params()", 1, 65, ""}, {"cs(Host", 0, 0, nullptr},
        {"cs(Host)x", 1, 62, "Host"}, {"bogus", 0, 0, nullptr},     {"", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        LogFieldInfo f;
        memset(&f, 0, sizeof f);
        int rc = Log_CheckLogFieldSyntax(c.name, &f);
        EXPECT_EQ(rc, c.valid) << c.name;
        if (!c.valid) continue;
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_STREQ(f.param, c.param) << c.name;
        EXPECT_EQ(f.paramLen, strlen(c.param)) << c.name;
    }
    LogFieldInfo f;
    ASSERT_EQ(Log_CheckLogFieldSyntax("cs(Host)", &f), 1);
    EXPECT_EQ(f.headerType, 28u);
    ASSERT_EQ(Log_CheckLogFieldSyntax("cs(X-Unknown)", &f), 1);
    EXPECT_EQ(f.headerType, 0u);
}

TEST(LogDefinition, BadFieldIsRefusedWithItsName)
{
    ClearEvents();
    LogFileInfo *twin = reinterpret_cast<LogFileInfo *>(1);
    auto *a = MakeAccessLog("bad.log", MakeFormat({"date", "bogus-field"}, true, false), MakePolicy(0, {}, 0, true),
                            true);
    EXPECT_EQ(CreateLogFileInfo(a, &twin), nullptr);
    EXPECT_EQ(twin, nullptr);
    EXPECT_NE(EventText().find("13213"), std::string::npos) << EventText();
    EXPECT_NE(EventText().find("bogus-field"), std::string::npos) << EventText();
}

TEST(LogDefinition, LineSizesFlagsAndTwin)
{
    LogFileInfo *twin = nullptr;
    auto *empty = CreateLogFileInfo(MakeAccessLog("e.log", MakeFormat({}, true, false), MakePolicy(0, {}, 0, true)), &twin);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->lineSize, 255u);
    EXPECT_EQ(twin, nullptr);

    // 256 + 2 separators + date 12 + cs-uri 3072 + cs(Host) 8192.
    auto *log = CreateLogFileInfo(
        MakeAccessLog("m.log", MakeFormat({"date", "cs-uri", "cs(Host)", "x-ecid", "time-start"}, false, false),
                      MakePolicy(0, {}, 0, true), true),
        &twin);
    ASSERT_NE(log, nullptr);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(log->lineSize, 256u + 4 + 12 + 3072 + 8192 + 8192 + 24);
    EXPECT_EQ(log->separator, ' ');
    EXPECT_EQ(log->needStartTm, 1u);
    EXPECT_EQ(log->needOsStartTm, 0u);
    EXPECT_EQ(log->hasFragmentLog, 1u);
    EXPECT_EQ(twin->hasFragmentLog, 0u);
    EXPECT_STREQ(twin->fileName, "m.log.fragment");
    EXPECT_EQ(twin->fields, log->fields);
    EXPECT_NE(twin->logBuf.data, log->logBuf.data);
    EXPECT_EQ(wxlgIsTavrinECIDInAccessLog(log), 1);
    EXPECT_EQ(wxlgIsTavrinECIDInAccessLog(empty), 0);
}

TEST(LineBuffer, RingIsTwiceTheLargerSize)
{
    wxlgLogBufT b;
    wxlgInitLogBuffer(&b, 1000, 3000, 10);
    EXPECT_EQ(b.capacity, 6000u);
    EXPECT_EQ(b.threshold, 1000u);
    EXPECT_EQ(b.flushIdle, 1u);
    wxlgDisableBuffer(&b);
    EXPECT_EQ(b.threshold, 0u);
    wxlgEnableBuffer(&b);
    EXPECT_EQ(b.threshold, 1000u);
    wxmmFreeF(b.data, WXMM_COMMENT);
}

// The example of one global log with a fragment twin, a site without logs
// and a site with a log of its own; a third site whose only log is
// disabled gets none.
TEST(SiteTables, GlobalAndSiteLogs)
{
    auto *fmt = MakeFormat({"date"}, true, false);
    auto *pol = MakePolicy(0, {}, 0, true);
    XMLCfg_AccessLogT *g = MakeAccessLog("g.log", fmt, pol, true);
    XMLCfg_AccessLogT *s = MakeAccessLog("s.log", fmt, pol);
    XMLCfg_AccessLogT *off = MakeAccessLog("off.log", fmt, pol, false, false);
    static XMLCfg_AccessLogT *globals[1];
    globals[0] = g;
    static XMLCfg_SiteCfgT s1{}, s2{}, s3{};
    static XMLCfg_AccessLogT *s2logs[1], *s3logs[1];
    s2logs[0] = s;
    s3logs[0] = off;
    s1.siteID = 1;
    s2.siteID = 2;
    s2.numAccessLogs = 1;
    s2.accessLogs = s2logs;
    s3.siteID = 3;
    s3.numAccessLogs = 1;
    s3.accessLogs = s3logs;
    static XMLCfg_SiteCfgT *sites[3] = {&s1, &s2, &s3};
    XMLCfg_AccessLogT **savedLogs = globalCfg.accessLogs;
    int32_t savedNum = globalCfg.numAccessLogs, savedSites = globalCfg.numSites;
    XMLCfg_SiteCfgT **savedCfgs = globalCfg.siteCfgs;
    globalCfg.accessLogs = globals;
    globalCfg.numAccessLogs = 1;
    globalCfg.siteCfgs = sites;
    globalCfg.numSites = 3;

    numEnabledAccessLogs = 0;
    ASSERT_EQ(wxlgtblInit(), 0);
    ASSERT_EQ(numEnabledAccessLogs, 3u);
    const uint8_t want[4][3] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const uint8_t wantFrag[4][3] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(siteAccessLogTable[r][c], want[r][c]) << "row " << r << " col " << c;
            EXPECT_EQ(fragmentSiteAccessLogTable[r][c], wantFrag[r][c]) << "row " << r << " col " << c;
        }
    wxlgLogSetT set;
    ASSERT_EQ(wxlgtblGetAccessLogIndex(&set, 2, pDefaultCtx_wxmmg, 1), 0);
    EXPECT_NE(set.pSet, &set.inlineSet);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(set.pSet), 3), std::string("\0\0\1", 3));
    ASSERT_EQ(wxlgtblGetAccessLogIndex(&set, 0, pDefaultCtx_wxmmg, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(set.pSet), 3), std::string("\0\1\0", 3));

    globalCfg.accessLogs = savedLogs;
    globalCfg.numAccessLogs = savedNum;
    globalCfg.siteCfgs = savedCfgs;
    globalCfg.numSites = savedSites;
}

// Writes one line per request into a fresh log of the fields and returns
// the data lines of the file.
std::vector<std::string> LogLines(const std::vector<std::string> &fields, const std::vector<TestRequest *> &reqs,
                                  int fragment = 0, bool tab = true, uint32_t lineSize = 0)
{
    ResetLogDir();
    LogFileInfo *twin = nullptr;
    LogFileInfo *log =
        CreateLogFileInfo(MakeAccessLog("access.log", MakeFormat(fields, tab, false), MakePolicy(0, {}, 0, true)), &twin);
    EXPECT_NE(log, nullptr);
    if (!log) return {};
    if (lineSize) log->lineSize = lineSize;
    EXPECT_EQ(LOG_OpenLogFiles(log), 1);
    for (TestRequest *r : reqs) EXPECT_EQ(LOG_LogRequest(log, &r->ctx, &r->ctx.req, fragment), 1);
    LOG_CloseLogFiles(log);
    return DataLines(ReadFile(LogDir() + "/access.log"));
}

TEST(Line, UriStemAndQuery)
{
    TestRequest *a = MakeRequest("GET", "/a/b?x=1&y=2");
    TestRequest *b = MakeRequest("GET", "/a/b?");
    TestRequest *c = MakeRequest("GET", "/a/b");
    for (TestRequest *t : {a, b, c}) SetResponse(t, 200, {});
    auto lines = LogLines({"cs-uri-query", "cs-uri-stem", "cs-uri", "cs-method", "sc-status"}, {a, b, c});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "x=1&y=2\t/a/b\t/a/b?x=1&y=2\tGET\t200");
    EXPECT_EQ(lines[1], "\t/a/b\t/a/b?\tGET\t200");
    EXPECT_EQ(lines[2], "-\t/a/b\t/a/b\tGET\t200");
}

TEST(Line, RepeatedHeadersAreJoinedAndQuoted)
{
    TestRequest *a = MakeRequest("GET", "/");
    wxhtreqAddHeaderByName(a->hr, "Accept", "text/html");
    wxhtreqAddHeaderByName(a->hr, "Host", "h");
    wxhtreqAddHeaderByName(a->hr, "accept", "*/*");
    TestRequest *b = MakeRequest("GET", "/");
    auto lines = LogLines({"cs(Accept)", "cs(X-Other)"}, {a, b});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\"text/html, */*\"\t\"-\"");
    EXPECT_EQ(lines[1], "\"-\"\t\"-\"");
}

TEST(Line, DurationsAndTimes)
{
    TestRequest *a = MakeRequest("GET", "/");
    a->ctx.req.trans.ttOSStartTime = {1766311201, 0};
    TestRequest *b = MakeRequest("GET", "/");
    b->ctx.req.trans.ttStartTime = {0, 0};
    auto lines = LogLines({"time-taken", "x-time-delay", "r-time-taken", "date", "time", "time-end", "clf-date"},
                          {a, b});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1.200000\t0.100000\t-\t2025-12-21\t10:00:02\t10:00:02.100000\t[21/Dec/2025:10:00:02 +0000]");
    EXPECT_EQ(lines[1].substr(0, 4), "-\t-\t");
}

TEST(Line, BasicCredentialsGiveTheUserOnly)
{
    struct Case {
        const char *auth;
        const char *want;
    };
    const Case cases[] = {
        {"Basic dXNlcjpwYXNz", "user"},      // user:pass
        {"  Basic   dXNlcjpwYXNz", "user"},
        {"basic dXNlcjpwYXNz", "-"},         // the scheme is case-sensitive
        {"Basic dXNlcnBhc3M=", "-"},         // "userpass": no colon
        {"Basic OnBhc3M=", "-"},             // ":pass": nothing before the colon
        {"Basic", "-"},
        {"Bearer abc", "-"},
        {"", "-"},
    };
    std::vector<TestRequest *> reqs;
    for (const Case &c : cases) {
        TestRequest *t = MakeRequest("GET", "/");
        wxhtreqAddHeaderByName(t->hr, "Authorization", c.auth);
        reqs.push_back(t);
    }
    auto lines = LogLines({"x-auth-id"}, reqs);
    ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].want) << cases[i].auth;
}

TEST(Line, SecretsAreRedactedByDefault)
{
    TestRequest *a = MakeRequest("POST", "/login");
    wxhtreqAddHeaderByName(a->hr, "Authorization", "Basic dXNlcjpwYXNz");
    wxhtreqAddHeaderByName(a->hr, "Cookie", "sid=s3cr3t; theme=dark");
    a->hr->postBody = wxtx{16, const_cast<char *>("user=bob&pw=hunt")};
    SetResponse(a, 200, {{"Set-Cookie", "sid=new"}});
    std::vector<std::string> fields = {"cs(Authorization)", "cs(Cookie)", "x-cookie(sid)", "x-post-params(pw)",
                                       "sc(Set-Cookie)", "x-cookie(none)", "x-auth-id"};
    auto lines = LogLines(fields, {a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\"[redacted]\"\t\"[redacted]\"\t\"[redacted]\"\t\"[redacted]\"\t\"[redacted]\"\t\"-\"\tuser");
    EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);

    wxlgalLogSecrets = 1;
    lines = LogLines(fields, {a});
    wxlgalLogSecrets = 0;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\"Basic dXNlcjpwYXNz\"\t\"sid=s3cr3t; theme=dark\"\t\"s3cr3t\"\t\"hunt\"\t\"sid=new\"\t\"-\"\tuser");
}

// With secrets on, cookie and POST values are written decoded (a cookie
// keeps its "+" and blanks as written); the POST body alone counts, not
// the query.
TEST(Line, CookieAndPostValuesAreDecoded)
{
    TestRequest *a = MakeRequest("POST", "/f?q=fromquery");
    wxhtreqAddHeaderByName(a->hr, "Cookie", "a=1; sid=x%41y+z%20");
    wxhtreqAddHeaderByName(a->hr, "Cookie", "late=2");
    static char body[] = "name=J%C3%B6rg+M&empty=&q=frombody";
    a->hr->postBody = wxtx{static_cast<uint32_t>(strlen(body)), body};
    TestRequest *b = MakeRequest("GET", "/f?q=fromquery");
    wxlgalLogSecrets = 1;
    auto lines = LogLines({"x-cookie(sid)", "x-cookie(late)", "x-cookie(SID)", "x-post-params(name)",
                           "x-post-params(empty)", "x-post-params(q)"},
                          {a, b});
    wxlgalLogSecrets = 0;
    EXPECT_EQ(lines, (std::vector<std::string>{"\"xAy+z%20\"\t\"2\"\t\"-\"\t\"J\xc3\xb6rg M\"\t\"\"\t\"frombody\"",
                                               "\"-\"\t\"-\"\t\"-\"\t\"-\"\t\"-\"\t\"-\""}));
}

TEST(Line, QuotesAndControlsCannotForgeFields)
{
    TestRequest *a = MakeRequest("GET", "/x");
    wxhtreqAddHeaderByName(a->hr, "User-Agent", "evil\" 200 \"x\tfake\r\nline");
    auto lines = LogLines({"cs(User-Agent)", "cs-uri"}, {a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\"evil\"\" 200 \"\"x%09fake%0D%0Aline\"\t/x");
    // With blank separators an unquoted value cannot add a field either.
    TestRequest *b = MakeRequest("GET", "/a b");
    lines = LogLines({"cs-uri", "cs-method"}, {b}, 0, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/a%20b GET");
}

TEST(Line, CutLineKeepsItsNewline)
{
    TestRequest *a = MakeRequest("GET", ("/" + std::string(100, 'u')).c_str());
    auto lines = LogLines({"cs-uri", "cs-method"}, {a, a}, 0, true, 40);
    ASSERT_EQ(lines.size(), 2u);   // two lines, not one run-on line
    EXPECT_EQ(lines[0].size(), 38u);
    EXPECT_EQ(lines[0], "/" + std::string(37, 'u'));
}

// Fields that write a value get room for it in the line size, also the
// ones that a plain sum of the longest values would leave out (the ESI
// information, the start and end times, the one-letter flags).
TEST(Line, EveryFieldHasRoomForItsValue)
{
    TestRequest *a = MakeRequest("GET", "/");
    std::string info(1000, 'i');
    a->ctx.req.esiInfo = static_cast<char *>(KeepAlive(strdup(info.c_str())));
    a->ctx.req.trans.ttConnStartTime = {1766311100, 0};
    a->ctx.req.trans.ttStartTimeLastByte = {1766311201, 0};
    a->ctx.req.trans.ttEndTimeFirstByte = {1766311201, 500000};
    auto lines = LogLines({"x-esi-info"}, {a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\"" + info + "\"");

    // 36 such fields: together their values need more than the base room
    // of the line.
    std::vector<std::string> many;
    for (int i = 0; i < 4; ++i)
        for (const char *f : {"x-date-end", "x-time-start", "x-time-end", "x-req-type", "x-time-handshake",
                              "x-time-reqrecvlatency", "x-time-respsendlatency", "x-glcookie-set", "x-conn-abrt"})
            many.push_back(f);
    lines = LogLines(many, {a});
    ASSERT_EQ(lines.size(), 1u);
    const std::string one =
        "2025-12-21\t10:00:00.900000\t10:00:02.100000\tB\t100.900000\t0.100000\t0.600000\tN\tN";
    EXPECT_EQ(lines[0], one + "\t" + one + "\t" + one + "\t" + one);
}

TEST(Line, CacheAndOutcomeFields)
{
    TestRequest *none = MakeRequest("GET", "/");
    TestRequest *hit = MakeRequest("GET", "/");
    static char status[] = "TH;ecid=abc";
    hit->ctx.req.cacheStatus = wxtx{static_cast<uint32_t>(strlen(status)), status};
    static char key[] = "http://h/ \"k\"";
    hit->ctx.req.fullKey = wxtx{static_cast<uint32_t>(strlen(key)), key};
    hit->ctx.req.bIsRequestKey = 1;
    hit->ctx.req.error = 773;
    hit->ctx.req.bClientAbortedConn = 1;
    hit->ctx.req.bVindlerCookieSet = 1;
    TestRequest *stale = MakeRequest("GET", "/");
    static char status2[] = "S";
    stale->ctx.req.cacheStatus = wxtx{1, status2};
    stale->ctx.req.bOSRequestAborted = 1;
    stale->ctx.req.error = 1039;
    auto lines = LogLines({"cached", "x-cache", "x-cache-detail", "x-cache-key", "x-os-timeout", "x-conn-abrt",
                           "x-glcookie-set", "sr-uri-stem"},
                          {none, hit, stale});
    EXPECT_EQ(lines, (std::vector<std::string>{"0\t-\t-\t-\t0\tN\tN\t-",
                                               "2\tH\tTH\t\"http://h/ \"\"k\"\"\"\t1\tC\tY\t-",
                                               "1\tS\tS\t-\t1\tO\tN\t-"}));
}

TEST(Line, EmptyFieldListAndFragments)
{
    TestRequest *a = MakeRequest("GET", "/");
    SetResponse(a, 200, {{"Content-Length", "77"}});
    a->ctx.nReqLen = 321;
    a->ctx.nRespBodyLenReal = 1000;
    auto lines = LogLines({}, {a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "");
    lines = LogLines({"bytes", "cs-bytes", "x-req-type", "x-real-req", "x-cluster"}, {a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "1000\t321\tB\tY\tD");
    lines = LogLines({"bytes", "cs-bytes", "x-req-type"}, {a}, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "77\t-\tF");
}

// The client's line carries the status the client response set for itself
// (a partial answer of a 200 document); a fragment's line the fragment's own.
TEST(Line, StatusSentToTheClient)
{
    TestRequest *a = MakeRequest("GET", "/");
    SetResponse(a, 200, {{"Content-Length", "1000"}});
    a->ctx.nRespBodyLenReal = 100;
    wxfeLclSetT local{};
    local.status = 206;
    a->ctx.localHeaders = &local;
    EXPECT_EQ(LogLines({"sc-status", "bytes"}, {a}), std::vector<std::string>{"206\t100"});
    EXPECT_EQ(LogLines({"sc-status", "bytes"}, {a}, 1), std::vector<std::string>{"200\t1000"});
    a->ctx.localHeaders = nullptr;
    EXPECT_EQ(LogLines({"sc-status"}, {a}), std::vector<std::string>{"200"});
}

TEST(Line, ExecutionContextIds)
{
    TestRequest *a = MakeRequest("GET", "/");
    wxhtreqAddHeaderByName(a->hr, "ECID-Context", "1.abc;0:1");
    TestRequest *b = MakeRequest("GET", "/");
    wxhtreqAddHeaderByName(b->hr, "ECID-Context", "1.;x");
    TestRequest *c = MakeRequest("GET", "/");
    wxhtreqAddHeaderByName(c->hr, "Tavrin-ECID", "12345,0");
    auto lines = LogLines({"x-ecid"}, {a, b, c});
    EXPECT_EQ(lines, (std::vector<std::string>{"\"abc,0:1\"", "\"-,x\"", "\"-\""}));

    // The legacy id is the Tavrin-ECID header as it came.
    XMLCfg_MiscT misc{};
    misc.legacyEcidEnabled = 2;
    misc.accessLogIgnorePeerRequest = 1;
    XMLCfg_InternalT internal{};
    internal.misc = &misc;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &internal;
    lines = LogLines({"x-ecid"}, {a, c});
    globalCfg.internal = saved;
    EXPECT_EQ(lines, (std::vector<std::string>{"\"-\"", "\"12345,0\""}));
}

// With ACCESSLOGIGNOREPEERREQUEST off, a request of a cluster peer is
// logged and shows where it came from.
TEST(Line, PeerRequestsWhenTheyAreLogged)
{
    TestRequest *peer = MakeRequest("GET", "/p");
    peer->ctx.req.bRequestFromPeer = 1;
    XMLCfg_MiscT misc{};
    misc.legacyEcidEnabled = 1;
    misc.accessLogIgnorePeerRequest = 0;
    XMLCfg_InternalT internal{};
    internal.misc = &misc;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &internal;
    auto lines = LogLines({"cs-uri", "x-real-req", "x-cluster", "x-req-type"}, {peer});
    globalCfg.internal = saved;
    EXPECT_EQ(lines, std::vector<std::string>{"/p\tN\tF\tC"});
}

TEST(Line, PeerRequestsAndMissingParts)
{
    TestRequest *peer = MakeRequest("GET", "/");
    peer->ctx.req.bRequestFromPeer = 1;
    SetResponse(peer, 200, {});
    TestRequest *noResp = MakeRequest("GET", "/");   // sc-status without a response: no line
    TestRequest *noRecord = MakeRequest("GET", "/");   // no request record: 13200
    noRecord->ctx.req.trans.pRequest = nullptr;
    SetResponse(noRecord, 200, {});
    TestRequest *noLine = MakeRequest("GET", "/", -1);   // no version: no request line
    SetResponse(noLine, 200, {});
    TestRequest *noContent = MakeRequest("GET", "/none");   // neither content nor response
    noContent->ctx.req.trans.pContent = nullptr;
    TestRequest *ok = MakeRequest("GET", "/ok");
    SetResponse(ok, 304, {});
    ClearEvents();
    auto lines = LogLines({"cs-uri", "sc-status"}, {peer, noResp, noRecord, noLine, noContent, ok});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/ok\t304");
    EXPECT_NE(EventText().find("13200"), std::string::npos) << EventText();
}

}  // namespace
