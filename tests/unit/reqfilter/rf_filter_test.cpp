// Request-filter decisions: deny, allow and monitor-only rules, privileged
// addresses, the passes around the body, learning and reloads.
#include "rf_env.h"

#include "utl/wxut.h"
#include "vek.h"

namespace {

std::string Filters(const std::string &types, const char *attrs = "")
{
    return std::string("<REQUEST_FILTERS") + (*attrs ? " " : "") + attrs + ">" + types + "</REQUEST_FILTERS>";
}

std::string ClientIpType(const char *denyAction, const char *catchAll = "ALLOW")
{
    return RfType("REQUEST_FILTER_CLIENTIP", denyAction,
                  "<RF_CLIENTIP_RULE>" + RfCommon("DENY") + "<IP ADDR=\"10.0.0.0/255.0.0.0\"/></RF_CLIENTIP_RULE>" +
                      RfCatchAll(catchAll));
}

std::string Method(const char *name) { return std::string("<HTTPMETHOD NAME=\"") + name + "\"/>"; }

// The road after a denial: the response to draft, or none (close).
struct Refusal {
    // 0 when a response is to be drafted and type names it, 2 when the connection is closed
    // without one.
    int result;
    uint32_t type;
};
// Reads the deny action that a pass left in the request state, so it makes sense only after a pass
// has returned WXRF_DENIED.
Refusal Refuse(RfReq &r)
{
    Refusal f{0, 0};
    f.result = wxrfPrepareDenyAction(&r.rq, r.rq.rfDenyAction, &f.type);
    return f;
}

TEST(RequestFilter, ClientAddressDeniesWithTheDenyActionOfItsType)
{
    // The 0 in the last column of the close case is a filler: the type is compared only when a
    // response was prepared.
    struct Case {
        const char *denyAction;
        int prepared;
        uint32_t iresType;   // the internal response the road drafts
    } cases[] = {{"403 FORBIDDEN", 0, 13},      {"404 FILE NOT FOUND", 0, 15}, {"500 WITH APOLOGY", 0, 19},
                 {"200 WITH APOLOGY", 0, 3},    {"CLOSE CONNECTION", 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.denyAction);
        RfSites s(Filters(ClientIpType(c.denyAction)));
        // Without the reset, the message of the previous case could satisfy the searches below.
        RfResetEventLog();
        RfReq bad("GET", "/a", "10.1.2.3");
        ASSERT_EQ(wxrfPassHeaders(&bad.rq), WXRF_DENIED);
        EXPECT_EQ(bad.rq.bRequestFilterDenied, 1u);
        Refusal f = Refuse(bad);
        EXPECT_EQ(f.result, c.prepared);
        if (c.prepared == 0) {
            EXPECT_EQ(f.type, c.iresType);
        }
        const std::string log = RfEventLog();
        // The message shows the configured siteID, 1, not the table index 0, and counts rules from
        // 1, so slot 0 appears as rule 1.
        EXPECT_NE(log.find("Request filter denied the request: site 1 (www.example.com), Client IP rule 1"),
                  std::string::npos) << log;
        EXPECT_NE(log.find(std::string("action ") + c.denyAction), std::string::npos) << log;

        RfReq good("GET", "/a", "192.168.7.7");
        EXPECT_EQ(wxrfPassHeaders(&good.rq), WXRF_PASS);
        EXPECT_EQ(good.rq.bRequestFilterDenied, 0u);
    }
}

TEST(RequestFilter, PrivilegedAddressSkipsEveryLaterFilter)
{
    const std::string f = Filters(
        RfType("REQUEST_FILTER_SUPERIP", "403 FORBIDDEN",
               "<RF_SUPERIP_RULE>" + RfCommon("ALLOW") + "<IP ADDR=\"10.9.9.9\"/></RF_SUPERIP_RULE>") +
        ClientIpType("403 FORBIDDEN", "DENY") +
        RfType("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
               "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\">" + RfCommon("DENY") + "</RF_FORMAT_RULE>"));
    RfSites s(f);
    RfReq priv("GET", "/a%00b", "10.9.9.9");
    EXPECT_EQ(wxrfPassHeaders(&priv.rq), WXRF_PASS);
    EXPECT_EQ(priv.rq.bPrivilegedClient, 1u);
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&priv.rq), WXRF_PASS);
    EXPECT_EQ(wxrfPassBeforeCacheHit(&priv.rq, nullptr), WXRF_PASS);
    EXPECT_EQ(wxrfNeedToCheckPostBodySize(&priv.rq), 0);

    // Everyone else meets the deny catch-all of the client-address type.
    RfReq other("GET", "/a", "10.9.9.8");
    EXPECT_EQ(wxrfPassHeaders(&other.rq), WXRF_DENIED);
    EXPECT_EQ(other.rq.bPrivilegedClient, 0u);
}

TEST(RequestFilter, MonitorOnlyDenyLogsAndALaterRuleDecides)
{
    // Both rules match a GET, the second one through a lower-case name, so method names compare
    // without regard to case. The first is monitor-only: it is recorded as a hit but does not end
    // the search, and the allow rule after it decides.
    const std::string f = Filters(RfType(
        "REQUEST_FILTER_HTTPMETHOD", "403 FORBIDDEN",
        "<RF_HTTPMETHOD_RULE>" + RfCommon("DENY", true) + Method("GET") + "</RF_HTTPMETHOD_RULE>"
        "<RF_HTTPMETHOD_RULE>" + RfCommon("ALLOW") + Method("get") + "</RF_HTTPMETHOD_RULE>" + RfCatchAll("DENY")));
    RfSites s(f);
    RfResetEventLog();
    RfReq r("GET", "/a");
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
    EXPECT_EQ(r.rq.bRequestFilterDenied, 0u);
    // ASSERT, because the two slot reads below need both entries to exist.
    ASSERT_EQ(r.rq.hits.count, 2u);
    EXPECT_EQ(r.rq.hits.slots[0], RfSlot(0, wxrfHttpMethod, 0));
    EXPECT_EQ(r.rq.hits.slots[1], RfSlot(0, wxrfHttpMethod, 1));
    // The catch-all denies what no rule allowed.
    RfReq put("PUT", "/a");
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&put.rq), WXRF_DENIED);
}

// NULL_BYTE also looks one decoding further: %2500 becomes %00 and is refused, while %30%30
// becomes the plain digits 00 and passes. STRICT_ENCODING wants two hex digits after a percent
// sign, so %4G and the cut-off %4 fail. DOUBLE_ENCODING refuses text that still holds an escape
// once decoded: %2541 and %25%34%31 both give %41, but %25%25 gives two percent signs with no
// digits after them.
TEST(RequestFilter, FormatChecksRefuseTheirInputs)
{
    // VALID_UNICODE refuses overlong UTF-8. C1 81 carries the bits of 0x41 and E0 80 AF those of
    // 0x2F, both of which fit in one byte. C4 80 is U+0100, which really needs two bytes, and
    // passes.
    struct Case {
        // A null body means that none is attached to the request.
        const char *type, *method, *uri, *body;
        int denied;
        // Expected rfFormatWhere: 1 for the path, 2 for the query, 4 for the body and 0 when
        // nothing failed. The query-string filter numbers its places differently, with 3 for the
        // body.
        uint32_t where;
    } cases[] = {
        {"NULL_BYTE", "GET", "/a%00b", nullptr, 1, 1},
        {"NULL_BYTE", "GET", "/a%2500", nullptr, 1, 1},
        {"NULL_BYTE", "GET", "/a%30%30", nullptr, 0, 0},
        {"STRICT_ENCODING", "GET", "/a?x=%4G", nullptr, 1, 2},
        {"STRICT_ENCODING", "GET", "/a?x=%41", nullptr, 0, 0},
        {"STRICT_ENCODING", "GET", "/a?x=%4", nullptr, 1, 2},
        {"DOUBLE_ENCODING", "GET", "/a?x=%2541", nullptr, 1, 2},
        {"DOUBLE_ENCODING", "GET", "/a?x=%25%34%31", nullptr, 1, 2},
        {"DOUBLE_ENCODING", "GET", "/a?x=%25%25", nullptr, 0, 0},
        {"VALID_UNICODE", "GET", "/%C1%81", nullptr, 1, 1},
        {"VALID_UNICODE", "GET", "/%C4%80", nullptr, 0, 0},
        {"VALID_UNICODE", "GET", "/%E0%80%AF", nullptr, 1, 1},
        {"NULL_BYTE", "POST", "/form", "a=1%00", 1, 4},
        {"NULL_BYTE", "POST", "/form", "a=1", 0, 0},
        // Only GET and POST have their query searched; the path is checked
        // for every method.
        {"NULL_BYTE", "PUT", "/a?x=%00", nullptr, 0, 0},
        {"NULL_BYTE", "PUT", "/a%00?x=1", nullptr, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.method + " " + c.uri + " " + (c.body ? c.body : ""));
        // A new engine for each case, so that exactly one check is configured at a time.
        RfSites s(Filters(RfType("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
                                 std::string("<RF_FORMAT_RULE TYPE=\"") + c.type + "\">" + RfCommon("DENY") +
                                     "</RF_FORMAT_RULE>")));
        RfReq r(c.method, c.uri);
        if (c.body) r.Body(c.body);
        EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), c.denied ? WXRF_DENIED : WXRF_PASS);
        EXPECT_EQ(r.rq.rfFormatWhere, c.where);
    }
}

TEST(RequestFilter, FormatPathOnlyRuleLeavesTheQueryAlone)
{
    // CHECK_QS_AND_PB="NO" narrows the rule to the path: the same %00 passes in the query and is
    // refused in the path. The second request takes the streamed pass, which shows that a path
    // check does not depend on having the body.
    RfSites s(Filters(RfType("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
                             "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\" CHECK_QS_AND_PB=\"NO\">" + RfCommon("DENY") +
                                 "</RF_FORMAT_RULE>")));
    RfReq q("GET", "/a?x=%00");
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&q.rq), WXRF_PASS);
    RfReq p("GET", "/a%00");
    EXPECT_EQ(wxrfPassBeforeOriginStreamed(&p.rq), WXRF_DENIED);
}

TEST(RequestFilter, OneScanRecordsEveryByteCheckForLaterRules)
{
    RfSites s(Filters(RfType("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
                             "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\">" + RfCommon("DENY") + "</RF_FORMAT_RULE>"
                             "<RF_FORMAT_RULE TYPE=\"STRICT_ENCODING\">" + RfCommon("DENY") + "</RF_FORMAT_RULE>")));
    // A raw space breaks strict encoding but is no null byte, so the first rule passes and the
    // second denies.
    RfReq r("GET", "/a b");
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_DENIED);
    // Bit 0 stands for the path. It is set for both checks, although each belongs to a different
    // rule, because one scan of the path fills in both results. The failed mask then tells them
    // apart: 0 for the null byte, bit 0 for strict encoding.
    EXPECT_EQ(r.rq.rfFormatChecked[WXRF_FMT_NULLBYTE] & 1u, 1u);
    EXPECT_EQ(r.rq.rfFormatChecked[WXRF_FMT_STRICT] & 1u, 1u);
    EXPECT_EQ(r.rq.rfFormatFailed[WXRF_FMT_NULLBYTE], 0u);
    EXPECT_EQ(r.rq.rfFormatFailed[WXRF_FMT_STRICT] & 1u, 1u);
    // The deciding rule is the second one, found from the recorded result.
    ASSERT_EQ(r.rq.hits.count, 1u);
    EXPECT_EQ(r.rq.hits.slots[0], RfSlot(0, wxrfFormat, 1));
}

TEST(RequestFilter, QueryStringRulesAroundTheBody)
{
    // The XML parser turns the escaped expression into a literal less-than sign followed by
    // "script". The rule needs both its URL prefix and its query expression to match, so /other is
    // ruled out before any body is seen.
    const std::string f = Filters(RfType(
        "REQUEST_FILTER_QUERYSTRING", "403 FORBIDDEN",
        "<RF_QUERYSTRING_RULE>" + RfCommon("DENY") +
            "<QUERYSTRINGEXP EXP=\"&lt;script\" TYPE=\"SUBSTRING\" ISCASEINSEN=\"YES\"/>"
            "<URLEXP EXP=\"/form\" TYPE=\"PREFIX\"/></RF_QUERYSTRING_RULE>"));
    RfSites s(f);
    // A large body for a URL that no rule concerns is streamed.
    RfReq other("POST", "/other");
    EXPECT_EQ(wxrfNeedToCheckPostBodySize(&other.rq), 1);
    EXPECT_EQ(wxrfPassPreBody(&other.rq), WXRF_PASS);
    // One for /form is read whole and then searched.
    RfReq form("POST", "/form");
    EXPECT_EQ(wxrfPassPreBody(&form.rq), WXRF_NEED_BODY);
    // The pass stopped at rule 0, which cannot be decided without the body. It keeps that index
    // for resuming and records no hit yet, so the rule is not counted twice once the body has been
    // searched.
    EXPECT_EQ(form.rq.rfQSResumeIndex, 0u);
    EXPECT_EQ(form.rq.hits.count, 0u);
    // Decodes to an upper-case script tag, so the match needs both the decoding and the
    // case-insensitive flag.
    form.Body("a=1&b=%3CSCRIPT%3Ealert(1)");
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&form.rq), WXRF_DENIED);
    // 3 says the expression was found in the body; the GET below reports 2, for the query.
    EXPECT_EQ(form.rq.rfQSWhere, 3u);
    // In the query of a GET.
    RfReq get("GET", "/form?q=<Script>");
    EXPECT_EQ(wxrfPassBeforeCacheHit(&get.rq, nullptr), WXRF_DENIED);
    EXPECT_EQ(get.rq.rfQSWhere, 2u);
}

TEST(RequestFilter, MatchIfNotFoundRules)
{
    // MATCHIFFOUND="NO" turns an expression round: the deny rule matches when the text is absent.
    // A request passes here only with an X-Token of exactly "ok" and a query that contains "id=".
    const std::string f = Filters(
        RfType("REQUEST_FILTER_HEADERS", "403 FORBIDDEN",
               "<RF_HEADERS_RULE>" + RfCommon("DENY") +
                   "<HEADERNAME NAME=\"X-Token\"/><HEADEREXP EXP=\"^ok$\" MATCHIFFOUND=\"NO\"/></RF_HEADERS_RULE>") +
        RfType("REQUEST_FILTER_QUERYSTRING", "404 FILE NOT FOUND",
               "<RF_QUERYSTRING_RULE>" + RfCommon("DENY") +
                   "<QUERYSTRINGEXP EXP=\"id=\" TYPE=\"SUBSTRING\" MATCHIFFOUND=\"NO\"/></RF_QUERYSTRING_RULE>"));
    RfSites s(f);
    RfReq missing("GET", "/a?id=1");
    // An absent header counts as not found, so the header rule denies although the query would
    // have satisfied the other type.
    EXPECT_EQ(wxrfPassHeaders(&missing.rq), WXRF_DENIED);
    RfReq ok("GET", "/a?id=1");
    ok.Header("X-Token", "ok");
    EXPECT_EQ(wxrfPassHeaders(&ok.rq), WXRF_PASS);
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&ok.rq), WXRF_PASS);
    // A HEAD request is never searched, so "not found" holds whatever it asks.
    RfReq head("HEAD", "/a?id=1");
    // The header pass is not run for this request, so the missing X-Token plays no part and the
    // query-string type alone decides.
    EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&head.rq), WXRF_DENIED);
    // 1 marks a match that comes from finding nothing, as opposed to 2 for the query and 3 for the
    // body.
    EXPECT_EQ(head.rq.rfQSWhere, 1u);
    // The action is that of the type that denied, 404, not the 403 configured for the header type.
    EXPECT_EQ(head.rq.rfDenyAction, static_cast<uint32_t>(WXRF_DENY_404));
}

TEST(RequestFilter, UrlExpressions)
{
    // The third rule gives no TYPE and is treated as a regular expression. A learned array size of
    // 0 leaves the configured rules and the catch-all as the subject of this test.
    const std::string f = Filters(RfType(
        "REQUEST_FILTER_URL", "403 FORBIDDEN",
        "<RF_URL_RULE>" + RfCommon("DENY") + "<URLEXP EXP=\".gif\" TYPE=\"FILEEXT\"/></RF_URL_RULE>"
        "<RF_URL_RULE>" + RfCommon("DENY") + "<URLEXP EXP=\"/Admin/\" TYPE=\"PREFIX\" ISCASEINSEN=\"YES\"/></RF_URL_RULE>"
        "<RF_URL_RULE>" + RfCommon("DENY") + "<URLEXP EXP=\"^/cgi-bin/.*\\.pl$\"/></RF_URL_RULE>" + RfCatchAll("ALLOW"),
        "LEARNED_ARRAY_SIZE=\"0\""));
    RfSites s(f);
    struct Case {
        // A ";" ends the extension, so b.gif;x is refused like b.gif. /a.gif/b.gif is expected to
        // pass, so the extension check is not a plain comparison with the end of the URI. /ADMIN/
        // equals the prefix apart from case, /admi is too short for it, and the "$" keeps x.plx
        // from matching.
        const char *uri;
        int denied;
    } cases[] = {{"/a/b.gif", 1},   {"/a/b.gif;x", 1}, {"/a.gif/b.gif", 0}, {"/admin/x", 1},
                 {"/ADMIN/", 1},    {"/admi", 0},      {"/cgi-bin/x.pl", 1}, {"/cgi-bin/x.plx", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        RfReq r("GET", c.uri);
        EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), c.denied ? WXRF_DENIED : WXRF_PASS);
    }
}

TEST(RequestFilter, TenthAndLaterLearnedMethodsCountAsOtherMethod)
{
    // With no configured rules, requests fall to the catch-all, and their methods are learned in
    // the slots after it.
    RfSites s(Filters(RfType("REQUEST_FILTER_HTTPMETHOD", "403 FORBIDDEN", RfCatchAll("ALLOW"))));
    // Eleven different names, then M1 again to show that a name already learned keeps its own slot
    // after the table has filled up.
    const char *methods[] = {"M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10", "M11", "M1"};
    for (const char *m : methods) {
        RfReq r(m, "/a");
        EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
        wxrfOutcomeT out{7, 200, 0, nullptr, nullptr};
        wxrfUpdateStats(&r.rq, 0, &out);
    }
    // Slot 0 is the catch-all, 1 to 10 the learned slots.
    EXPECT_EQ(RfCount(RfSlot(0, wxrfHttpMethod, 0), "Matched"), 12u);
    EXPECT_EQ(std::string(RfSlot(0, wxrfHttpMethod, 1)->name), "M1");
    EXPECT_EQ(RfCount(RfSlot(0, wxrfHttpMethod, 1), "Matched"), 2u);
    EXPECT_EQ(std::string(RfSlot(0, wxrfHttpMethod, 9)->name), "M9");
    const wxrfRuleSlotT *other = RfSlot(0, wxrfHttpMethod, 10);
    EXPECT_EQ(std::string(other->name), "OTHER METHOD");
    // M10 and M11 found the nine named slots taken and share this one.
    EXPECT_EQ(RfCount(other, "Matched"), 2u);
    EXPECT_EQ(RfCount(other, "Allowed OS Success"), 2u);
    const std::string page = RfRender(56);
    // The page numbers rules from 1, so slot 10 is shown as rule 11, followed by its 2 matches.
    EXPECT_NE(page.find("<TR><TD>OTHER METHOD</TD><TD>www.example.com</TD><TD>11</TD><TD>2</TD>"), std::string::npos)
        << page;
}

TEST(RequestFilter, LearnedUrlPrefixesReplaceTheDeepest)
{
    // Four learned slots, indexes 1 to 4 after the catch-all. A URI contributes each of its
    // directory prefixes but not its last segment.
    RfSites s(Filters(RfType("REQUEST_FILTER_URL", "403 FORBIDDEN", RfCatchAll("ALLOW"), "LEARNED_ARRAY_SIZE=\"4\"")));
    auto run = [](const char *uri) {
        RfReq r("GET", uri);
        EXPECT_EQ(wxrfPassBeforeOriginWholeBody(&r.rq), WXRF_PASS);
        wxrfOutcomeT out{7, 200, 0, nullptr, nullptr};
        wxrfUpdateStats(&r.rq, 0, &out);
    };
    // Lists the learned slots in table order as name=matches, with "-" for a slot that has no rule
    // yet. Table order matters because a replacement must reuse the slot of the entry it evicts.
    auto names = []() {
        std::string t;
        for (uint32_t i = 1; i <= 4; ++i) {
            const wxrfRuleSlotT *sl = RfSlot(0, wxrfUrl, i);
            t += sl->rule ? std::string(sl->name) + "=" + std::to_string(RfCount(sl, "Matched")) + " " : "- ";
        }
        return t;
    };
    // Learns the prefixes at depths 1, 2 and 3 and leaves one slot free.
    run("/a/b/x");
    EXPECT_EQ(names(), "/=1 /a/=1 /a/b/=1 - ");
    // "/" is already known and just counts again; /c/ takes the last free slot. The greatest depth
    // stays 3 because of /a/b/.
    run("/c/d");
    EXPECT_EQ(names(), "/=2 /a/=1 /a/b/=1 /c/=1 ");
    EXPECT_EQ(wxrfCurrentSiteCtx(0)->learnedUrlMaxDepth, 3u);
    // /p/ is shallower than the deepest entry: it replaces it and starts at 0.
    run("/p/x");
    EXPECT_EQ(names(), "/=3 /a/=1 /p/=1 /c/=1 ");
    EXPECT_EQ(wxrfCurrentSiteCtx(0)->learnedUrlMaxDepth, 2u);
    // A first unlearned prefix at the greatest depth learns nothing.
    run("/q/y/z");
    EXPECT_EQ(names(), "/=4 /a/=1 /p/=1 /c/=1 ");
}

TEST(RequestFilter, FailedReloadKeepsThePreviousRules)
{
    RfSites s(Filters(ClientIpType("403 FORBIDDEN")));
    // Wraps the filters in a whole configuration document, as the reload takes one. Returns the
    // reload's result: 0 when the new rules are in force, 2 when they could not be read.
    auto reload = [](const std::string &siteBody) {
        const std::string cfg = "<QUENVAR><GENERAL><SITE NAME=\"www.example.com\" PORT=\"80\">" + siteBody +
                                "</SITE><ALL_OTHER_SITES/></GENERAL></QUENVAR>";
        VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, cfg.data(), static_cast<uint32_t>(cfg.size()), XMLUTL_ModeParse);
        EXPECT_NE(doc, nullptr);
        int r = wxrfReloadSiteConfig(0, doc);
        XMLUTL_TerminateXMLParser(doc);
        return r;
    };
    // A request in flight and a document cached under the first rules.
    RfReq inFlight("GET", "/a", "10.1.1.1");
    // Leaves a hit on the deny rule in inFlight, to be counted after the first reload.
    ASSERT_EQ(wxrfPassHeaders(&inFlight.rq), WXRF_DENIED);
    wxrfHitListT docHits{};
    {
        RfReq stored("GET", "/b");
        EXPECT_EQ(wxrfPassHeaders(&stored.rq), WXRF_PASS);
        ASSERT_EQ(stored.rq.hits.count, 1u);
        // Kept with a document only for the URL-dependent types: copy by hand.
        wxrfHitListAppend(&docHits, stored.rq.hits.slots[0], stored.rq.hits.generation, nullptr);
    }

    RfResetEventLog();
    // "1*" is not an address octet, so reading this rule raises an error and the reload has to
    // give up.
    EXPECT_EQ(reload(Filters(RfType("REQUEST_FILTER_CLIENTIP", "403 FORBIDDEN",
                                    "<RF_CLIENTIP_RULE>" + RfCommon("DENY") +
                                        "<IP ADDR=\"10.1*.0.0\"/></RF_CLIENTIP_RULE>" + RfCatchAll("ALLOW")))),
              2);
    EXPECT_NE(RfEventLog().find("previous rules stay in force"), std::string::npos) << RfEventLog();
    RfReq stillDenied("GET", "/a", "10.1.1.1");
    EXPECT_EQ(wxrfPassHeaders(&stillDenied.rq), WXRF_DENIED);
    // The failed reload kept the context: the in-flight hits still count.
    wxrfOutcomeT none{0, 0, 0, nullptr, nullptr};
    wxrfUpdateStats(&inFlight.rq, 0, &none);
    // stillDenied was refused as well, but its hits were never handed to wxrfUpdateStats, so the
    // count is 1 and not 2.
    EXPECT_EQ(RfCount(RfSlot(0, wxrfClientIP, 0), "Denied"), 1u);

    // Updating the statistics emptied the hit list, so the request runs again to hold a fresh hit
    // on the old context before the reload that replaces it.
    ASSERT_EQ(wxrfPassHeaders(&inFlight.rq), WXRF_DENIED);
    EXPECT_EQ(reload(Filters(RfType("REQUEST_FILTER_CLIENTIP", "403 FORBIDDEN",
                                    "<RF_CLIENTIP_RULE>" + RfCommon("DENY") +
                                        "<IP ADDR=\"172.16.0.0/255.240.0.0\"/></RF_CLIENTIP_RULE>" +
                                        RfCatchAll("ALLOW")))),
              0);
    RfReq nowAllowed("GET", "/a", "10.1.1.1");
    EXPECT_EQ(wxrfPassHeaders(&nowAllowed.rq), WXRF_PASS);
    // Hits recorded under the released context are dropped, never read.
    wxrfUpdateStats(&inFlight.rq, 0, &none);
    EXPECT_EQ(inFlight.rq.hits.count, 0u);
    // A cache hit on the document: the request's own hit counts, the list
    // kept under the old rules (its slots are freed) is not read.
    wxrfOutcomeT hit{1, 200, 0, &docHits, nullptr};
    // The call with 0 counts the request's own hits, the call with 1 the list kept with the
    // document. The second adds nothing here, since the generation stored in docHits is no longer
    // current.
    wxrfUpdateStats(&nowAllowed.rq, 0, &hit);
    wxrfUpdateStats(&nowAllowed.rq, 1, &hit);
    EXPECT_EQ(RfCount(RfSlot(0, wxrfClientIP, 1), "Matched"), 1u);
    EXPECT_EQ(RfCount(RfSlot(0, wxrfClientIP, 1), "Allowed Cache Hit Success"), 1u);
    // docHits was filled without a memory context and belongs to no request, so the test has to
    // clear it itself.
    wxrfHitListClear(&docHits);

    // A site whose filters are removed runs without them.
    EXPECT_EQ(reload(""), 0);
    RfReq free_("GET", "/a", "10.1.1.1");
    EXPECT_EQ(wxrfPassHeaders(&free_.rq), WXRF_PASS);
}

}  // namespace
