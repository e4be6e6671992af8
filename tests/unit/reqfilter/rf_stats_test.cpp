// Request-filter statistics: what the per-rule rows count at the end of a
// request, what is kept with a cached document, and the derived tables.
#include "rf_env.h"

#include "memmgr/wxmm.h"

namespace {

std::string Filters(const std::string &types)
{
    return "<REQUEST_FILTERS>" + types + "</REQUEST_FILTERS>";
}

// Client address: a monitor-only deny rule for 10/8, allow catch-all.
// Headers: deny a request carrying "X-Bad".
const std::string kMonitorThenDeny = Filters(
    RfType("REQUEST_FILTER_CLIENTIP", "403 FORBIDDEN",
           "<RF_CLIENTIP_RULE>" + RfCommon("DENY", true) + "<IP ADDR=\"10.0.0.0/255.0.0.0\"/></RF_CLIENTIP_RULE>" +
               RfCatchAll("ALLOW")) +
    RfType("REQUEST_FILTER_HEADERS", "403 FORBIDDEN",
           "<RF_HEADERS_RULE>" + RfCommon("DENY") +
               "<HEADERNAME NAME=\"X-Bad\"/><HEADEREXP EXP=\".\"/></RF_HEADERS_RULE>") +
    RfType("REQUEST_FILTER_HTTPMETHOD", "403 FORBIDDEN",
           "<RF_HTTPMETHOD_RULE>" + RfCommon("ALLOW") + "<HTTPMETHOD NAME=\"GET\"/></RF_HTTPMETHOD_RULE>" +
               RfCatchAll("DENY")));

TEST(RequestFilterStats, DeniedByThisRuleOrByAnother)
{
    RfSites s(kMonitorThenDeny);
    RfReq r("GET", "/a", "10.2.3.4");
    r.Header("X-Bad", "1");
    ASSERT_EQ(wxrfPassHeaders(&r.rq), WXRF_DENIED);
    wxrfOutcomeT out{0, 403, 0, nullptr, nullptr};
    wxrfUpdateStats(&r.rq, 0, &out);
    const wxrfRuleSlotT *monitor = RfSlot(0, wxrfClientIP, 0);
    const wxrfRuleSlotT *deny = RfSlot(0, wxrfHeaders, 0);
    EXPECT_EQ(RfCount(monitor, "Matched"), 1u);
    // A request denied elsewhere is charged to the other rules it matched under this column, which
    // keeps "Denied" for the rule that made the decision.
    EXPECT_EQ(RfCount(monitor, "Denied By Another Rule"), 1u);
    EXPECT_EQ(RfCount(monitor, "Denied"), 0u);
    EXPECT_EQ(RfCount(deny, "Matched"), 1u);
    EXPECT_EQ(RfCount(deny, "Denied"), 1u);
    // Monitor-only rules decide nothing, so the catch-all allowed too.
    EXPECT_EQ(RfCount(RfSlot(0, wxrfClientIP, 1), "Denied By Another Rule"), 1u);
    // Counting consumes the list, so a second update for the same request would add nothing.
    EXPECT_EQ(r.rq.hits.count, 0u);
}

TEST(RequestFilterStats, AllowedRequestsByHowTheyEnded)
{
    // Cache status 1 and 2 count as hits, 7 and 9 as answers from the origin. Within each group
    // the HTTP status separates success from error: 304 is a success, and a status of 0, where no
    // response came, is a failure.
    struct Case {
        uint32_t cacheStatus, status;
        const char *counter;
    } cases[] = {{1, 200, "Allowed Cache Hit Success"}, {2, 304, "Allowed Cache Hit Success"},
                 {1, 404, "Allowed Cache Hit Error"},   {7, 200, "Allowed OS Success"},
                 {7, 500, "Allowed OS Failed"},         {9, 0, "Allowed OS Failed"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counter + std::string(" ") + std::to_string(c.status));
        // Starting the engine anew gives fresh counters, so each case can expect exactly 1.
        RfSites s(kMonitorThenDeny);
        RfReq r("GET", "/a");
        ASSERT_EQ(wxrfPassHeaders(&r.rq), WXRF_PASS);
        // The method rule is evaluated in this pass, not in the header pass, so both are needed
        // before its counters are read.
        ASSERT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
        wxrfOutcomeT out{c.cacheStatus, c.status, 0, nullptr, nullptr};
        wxrfUpdateStats(&r.rq, 0, &out);
        const wxrfRuleSlotT *method = RfSlot(0, wxrfHttpMethod, 0);
        EXPECT_EQ(RfCount(method, "Matched"), 1u);
        EXPECT_EQ(RfCount(method, "Allowed"), 1u);
        EXPECT_EQ(RfCount(method, c.counter), 1u);
        // The sum over the four outcome columns shows that the request was not counted in a second
        // one as well.
        uint64_t outcomes = RfCount(method, "Allowed Cache Hit Success") + RfCount(method, "Allowed Cache Hit Error") +
                            RfCount(method, "Allowed OS Success") + RfCount(method, "Allowed OS Failed");
        EXPECT_EQ(outcomes, 1u);
    }
}

TEST(RequestFilterStats, StoredDocumentKeepsOnlyUrlDependentRules)
{
    RfSites s(kMonitorThenDeny);
    // The document's list must outlive the request that fills it, so it gets a context of its own.
    wxmmCtx *docCtx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxrfHitListT docHits{};
    {
        RfReq r("GET", "/a", "192.168.1.1");
        ASSERT_EQ(wxrfPassHeaders(&r.rq), WXRF_PASS);
        ASSERT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
        ASSERT_EQ(r.rq.hits.count, 2u);   // client-address catch-all, method rule
        // The 1 marks the response as stored, which makes the update copy the hits worth keeping
        // into docHits, using docCtx for memory.
        wxrfOutcomeT out{7, 200, 1, &docHits, docCtx};
        wxrfUpdateStats(&r.rq, 0, &out);
    }
    // The client-address hit depends on who asked, so it is dropped; the method rule would decide
    // the same way for a later hit on this document.
    ASSERT_EQ(docHits.count, 1u);
    EXPECT_EQ(docHits.slots[0], RfSlot(0, wxrfHttpMethod, 0));
    // Each later hit that skips the URL-dependent filters counts the kept rule.
    for (int i = 0; i < 2; ++i) {
        RfReq h("GET", "/a", "192.168.1.1");
        ASSERT_EQ(wxrfPassHeaders(&h.rq), WXRF_PASS);
        // Passing the kept list lets the pass skip the filters whose outcome it already records.
        EXPECT_EQ(wxrfPassBeforeCacheHit(&h.rq, &docHits), WXRF_PASS);
        wxrfOutcomeT out{1, 200, 0, &docHits, docCtx};
        // Own hits first, then the kept list. The first call counts the client-address catch-all,
        // the second the method rule, so neither is counted twice.
        wxrfUpdateStats(&h.rq, 0, &out);
        wxrfUpdateStats(&h.rq, 1, &out);
    }
    const wxrfRuleSlotT *method = RfSlot(0, wxrfHttpMethod, 0);
    // One match when the document was stored and two from the cache hits. "Allowed Cache Hit
    // Success" shows 2, because the storing request was answered by the origin.
    EXPECT_EQ(RfCount(method, "Matched"), 3u);
    EXPECT_EQ(RfCount(method, "Allowed Cache Hit Success"), 2u);
    EXPECT_EQ(RfCount(RfSlot(0, wxrfClientIP, 1), "Matched"), 3u);
    // Cleared while the context its entries were allocated from still exists.
    wxrfHitListClear(&docHits);
    wxmmFreeCtxF(docCtx, 0, WXMM_COMMENT);
}

TEST(RequestFilterStats, HitListsGrowPastTheirFirstChunk)
{
    RfSites s(kMonitorThenDeny);
    RfReq r("GET", "/a");
    wxrfRuleSlotT *slot = RfSlot(0, wxrfHttpMethod, 0);
    // Inserts directly, without running a pass, so that the list has to chain further chunks.
    // Repeats of one slot are kept as separate entries, and each is counted.
    for (int i = 0; i < 60; ++i) wxrfInsertRuleToStats(&r.rq, slot);
    EXPECT_EQ(r.rq.hits.count, 60u);
    wxrfOutcomeT out{7, 200, 0, nullptr, nullptr};
    wxrfUpdateStats(&r.rq, 0, &out);
    EXPECT_EQ(RfCount(slot, "Matched"), 60u);
    EXPECT_EQ(r.rq.hits.count, 0u);
    // The update releases the extra chunks as well as resetting the count.
    EXPECT_EQ(r.rq.hits.next, nullptr);
}

TEST(RequestFilterStats, SummaryCountsRulesAndLeavesMonitorOnlyOut)
{
    // Four slots: the deny rule for PUT, the monitor-only one for GET, the disabled one for POST
    // and the catch-all.
    const std::string f = Filters(RfType(
        "REQUEST_FILTER_HTTPMETHOD", "403 FORBIDDEN",
        "<RF_HTTPMETHOD_RULE>" + RfCommon("DENY") + "<HTTPMETHOD NAME=\"PUT\"/></RF_HTTPMETHOD_RULE>"
        "<RF_HTTPMETHOD_RULE>" + RfCommon("DENY", true) + "<HTTPMETHOD NAME=\"GET\"/></RF_HTTPMETHOD_RULE>"
        "<RF_HTTPMETHOD_RULE>" + RfCommon("DENY", false, false) + "<HTTPMETHOD NAME=\"POST\"/></RF_HTTPMETHOD_RULE>" +
            RfCatchAll("DENY")));
    RfSites s(f);
    for (const char *m : {"PUT", "GET", "HEAD"}) {
        RfReq r(m, "/a");
        // PUT is refused by its own rule, GET and HEAD by the catch-all.
        EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_DENIED) << m;
        wxrfOutcomeT out{0, 0, 0, nullptr, nullptr};
        wxrfUpdateStats(&r.rq, 0, &out);
    }
    // Rules: 3 configured (catch-all not counted); deny 3 + deny catch-all;
    // one disabled; one monitor-only.  Sums: PUT rule 1 + catch-all 2 (GET
    // fell through the monitor-only rule, HEAD matched nothing), without the
    // monitor-only rule's own match.
    const std::string page = RfRender(44);
    EXPECT_NE(page.find("<TH>Filter Type</TH><TH>Site Name</TH><TH>Total Number of Rules</TH>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<TR><TD>Http Method</TD><TD>www.example.com</TD><TD>3</TD><TD>1</TD><TD>4</TD><TD>1</TD>"
                        "<TD>3</TD><TD>3</TD><TD>0</TD>"),
              std::string::npos)
        << page;
    // Grouped table: mode columns as Yes/No, "Deny" before "Enabled".
    const std::string grouped = RfRender(51);
    EXPECT_NE(grouped.find("<TH>Rule #</TH><TH>Deny</TH><TH>Enabled</TH><TH>Monitor Only</TH>"), std::string::npos)
        << grouped;
    EXPECT_NE(grouped.find("<TR><TD>Http Method</TD><TD>www.example.com</TD><TD>2</TD><TD>Yes</TD><TD>Yes</TD>"
                           "<TD>Yes</TD><TD>1</TD>"),
              std::string::npos)
        << grouped;
    // The catch-all is rule 4, so the disabled rule keeps its number. Its 2 matches are GET and
    // HEAD.
    EXPECT_NE(grouped.find("<TR><TD>Http Method-Catch All</TD><TD>www.example.com</TD><TD>4</TD><TD>Yes</TD>"
                           "<TD>Yes</TD><TD>No</TD><TD>2</TD>"),
              std::string::npos)
        << grouped;
}

TEST(RequestFilterStats, TwoDenyRulesAndADenyCatchAll)
{
    const std::string f = Filters(RfType(
        "REQUEST_FILTER_URL", "403 FORBIDDEN",
        "<RF_URL_RULE>" + RfCommon("DENY") + "<URLEXP EXP=\"/x\" TYPE=\"PREFIX\"/></RF_URL_RULE>"
        "<RF_URL_RULE>" + RfCommon("DENY") + "<URLEXP EXP=\"/y\" TYPE=\"PREFIX\"/></RF_URL_RULE>" + RfCatchAll("DENY")));
    RfSites s(f);
    // Reads the summary row itself, without the rendering in between.
    const wxrfSumStatsX *row = wxrfCurrentSiteCtx(0)->summary->rows[wxrfUrl];
    // The catch-all is left out of the number of rules but included in the number of deny rules: 2
    // against 2 + 1.
    EXPECT_EQ(row->wxrfNumberRules.curSinceReset, 2u);
    EXPECT_EQ(row->wxrfNumberDenyRules.curSinceReset, 3u);
    // Types without rules keep zero summary rows; all other sites come first.
    const std::string page = RfRender(42);
    const size_t undefined = page.find("<TR><TD>Privileged IP</TD><TD>Undefined Sites</TD><TD>0</TD>");
    const size_t site = page.find("<TR><TD>Privileged IP</TD><TD>www.example.com</TD><TD>0</TD>");
    EXPECT_NE(undefined, std::string::npos) << page;
    EXPECT_NE(site, std::string::npos) << page;
    // Comparing the two offsets checks the order of the rows, which the searches alone would not
    // show.
    EXPECT_LT(undefined, site);
}

TEST(RequestFilterStats, RecentUrisAreEscapedAndCut)
{
    RfSites s(kMonitorThenDeny);
    // URIs are kept while the statistics pages are in use.
    StatsReqCtx.activityCountdown.store(1);
    // 64 characters: 4 up to the end of the tag and 60 times "x".
    const std::string longUri = "/<b>" + std::string(60, 'x');
    RfReq r("GET", longUri.c_str());
    ASSERT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
    wxrfOutcomeT out{7, 200, 0, nullptr, nullptr};
    wxrfUpdateStats(&r.rq, 0, &out);
    StatsReqCtx.activityCountdown.store(0);
    const std::string page = RfRender(40);
    // The cut comes before the escaping: 45 characters of the URI are kept, the first 4 and 41
    // times "x", and the escaped form is longer than that.
    EXPECT_NE(page.find("<TD>/&lt;b&gt;" + std::string(41, 'x') + "</TD>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(RequestFilterStats, DisplayCallbacks)
{
    char buf[64];
    // high has only bit 32 set, so its low half is 0 and it displays as "No", whereas two displays
    // as "Yes".
    const uint64_t two = 2, zero = 0, high = 0x100000000ull;
    EXPECT_EQ(wxrfStatsDspMode(41, buf, sizeof buf, 0, &two), 3);
    EXPECT_EQ(std::string(buf, 3), "Yes");
    // With room for 2 characters the text is cut to "Ye" and the return value is the number
    // written. The result is not relied on to be terminated, hence the strings built with an
    // explicit length.
    EXPECT_EQ(wxrfStatsDspMode(41, buf, 2, 0, &two), 2);
    EXPECT_EQ(std::string(buf, 2), "Ye");
    EXPECT_EQ(wxrfStatsDspMode(41, buf, sizeof buf, 0, &zero), 2);
    EXPECT_EQ(std::string(buf, 2), "No");
    EXPECT_EQ(wxrfStatsDspMode(41, buf, sizeof buf, 0, &high), 2);   // only the low 32 bits count
    const std::string uri(45, 'u');
    // A URI of 45 characters in a buffer of 20 is cut to fit, and the callback returns 20 rather
    // than the full length.
    EXPECT_EQ(wxrfStatsRXmessage_dsp(40, buf, 20, 0, 0, 0, 45, uri.c_str(), 0), 20);
}

}  // namespace
