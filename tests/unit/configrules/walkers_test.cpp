// Walkers of sites, access logs and roll-over policies, security, error
// pages, request filters and caching rules, run on small documents.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "memmgr/wxmm.h"
#include "rules_env.h"

namespace {

// Takes len bytes, so the text needs no terminating zero; a null pointer gives an empty string.
std::string S(const wxtx &t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

TEST(Sites, NumberingKeysAndDefault)
{
    Doc d("<GENERAL>"
          "<SITE NAME=\"Www.Ex.com\" PORT=\"80\" URL=\"/a//b\"><ALIAS NAME=\"::1\" PORT=\"8080\"/></SITE>"
          "<SITE NAME=\"::1\" PORT=\"80\" URL=\"/\" ISDEFAULT=\"YES\"/>"
          "<SITE NAME=\"c.example\" PORT=\"81\" ISDEFAULT=\"YES\"/>"
          "</GENERAL>");
    XMLCfg_GlobalT rec;
    // One record serves all three site calls and gathers totals over them, so it has to start at
    // zero. The cast to void * keeps compilers from warning about memset on a class type.
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    XMLCfg_SiteCfgT *sites[3] = {};
    int i = 0;
    Raised r = CatchCfg([&](pdehCtx *ex) {
        // The index passed in counts from 0 while siteID counts from 1, so the third site, index
        // 2, gets ID 3. The array holds exactly the three sites of the document.
        for (VezNode *c = XMLCfg_FirstChildElement(d.Root(), "SITE"); c; c = XMLCfg_NextSiblingElement(c, "SITE"), ++i)
            sites[i] = XMLCfg_Process_Site(ex, c, static_cast<uint32_t>(i), d.ctx, &rec, nullptr, TestCtx());
    });
    ASSERT_FALSE(r.raised) << r.key << " " << r.attribute << " " << r.value;
    EXPECT_EQ(sites[0]->siteID, 1u);
    EXPECT_STREQ(sites[0]->siteIDBuf, "1");
    EXPECT_EQ(sites[2]->siteID, 3u);
    EXPECT_EQ(S(sites[0]->siteKey), "www.ex.com:80/a/b");
    EXPECT_EQ(S(sites[0]->siteName), "Www.Ex.com");
    ASSERT_EQ(sites[0]->numAliases, 1u);
    // An IPv6 host is put in brackets, which keeps its colons apart from the one before the port.
    // The site's own name, checked below, stays without them.
    EXPECT_EQ(S(sites[0]->aliases[0].aliasHostPort), "[::1]:8080");
    EXPECT_EQ(S(sites[1]->siteKey), "[::1]:80");
    // A URL of "/" counts as no prefix: its length is 0, the key ends after the port, and the site
    // isn't in the count of prefixed sites below.
    EXPECT_EQ(sites[1]->siteUrlPrefix.len, 0u);
    EXPECT_EQ(S(sites[1]->siteName), "::1");
    EXPECT_EQ(rec.numSitesWithUrlPrefix, 1);
    EXPECT_EQ(rec.maxSiteKeyLen, 18u);
    // From here on come the defaults of a site that sets none of these attributes.
    EXPECT_EQ(sites[0]->maxVersionsPerDoc, 5u);
    EXPECT_EQ(sites[0]->esi->propagateRaw, 1u);
    EXPECT_EQ(sites[0]->esi->includeDepthMax, 10u);
    EXPECT_EQ(sites[0]->esi->processXsltWithEsi, 0u);
    EXPECT_EQ(sites[0]->vindlerInstrumentation->templateControl, 1);
    // Two sites are marked as default and the earlier one wins. With no mark the first of the
    // array is taken, and an empty array gives null.
    EXPECT_EQ(XMLCfg_GetDefaultSiteCfg(sites, 3), sites[1]);
    EXPECT_EQ(sites[1]->legacy->siteId, 2u);
    XMLCfg_SiteCfgT *noDefault[1] = {sites[0]};
    EXPECT_EQ(XMLCfg_GetDefaultSiteCfg(noDefault, 1), sites[0]);
    EXPECT_EQ(XMLCfg_GetDefaultSiteCfg(nullptr, 0), nullptr);
}

TEST(Sites, BadValues)
{
    // Every text has SITE as its root and one fault. "x/" ends with a slash but doesn't begin with
    // one. The out_of_range key carries its own bounds, and a missing NAME is reported as
    // nullparam.
    struct C { const char *site; const char *key; const char *attr; } cases[] = {
        {"<SITE NAME=\"a\" PORT=\"80\" URL=\"x/\"/>", "marlpost:cfg:invalid_value", "URL"},
        {"<SITE NAME=\"a\" PORT=\"0\"/>", "marlpost:cfg:invalid_port_num", "PORT"},
        {"<SITE NAME=\"a\" PORT=\"80\" MAX_VERSIONS_PER_DOC=\"0\"/>", "marlpost:cfg:out_of_range(1, 4294967295)",
         "MAX_VERSIONS_PER_DOC"},
        {"<SITE PORT=\"80\"/>", "marlpost:cfg:nullparam", "NAME"},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.site);
        Doc d(c.site);
        Raised r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_Site(ex, d.Root(), 0, d.ctx, nullptr, nullptr, TestCtx()); });
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.attribute, c.attr);
    }
}

// Has to run inside CatchCfg, which supplies ex. Walking the styles of the same document gives the
// log the tables its names are looked up in.
XMLCfg_AccessLogStylesT *Styles(pdehCtx *ex, Doc &d)
{
    return XMLCfg_Process_AccessLogStyles(ex, d.Find("ACCESSLOGSTYLES"), TestCtx());
}

const char *kStyles =
    "<ACCESSLOGSTYLES>"
    "<XLFFORMAT NAME=\"fmt\" SEPARATOR=\"SPACE\"><XLFFIELD NAME=\"date\"/><XLFFIELD NAME=\"cs-uri\"/></XLFFORMAT>"
    "<ROLLOVER NAME=\"daily\" FREQUENCY=\"DAILY\" TIMESTYLE=\"GMT\"><SCHEDULE TIME=\"0130\"/>"
    "<TIMEDRETENTION COUNT=\"0\" FREQUENCY=\"DAYS\"/></ROLLOVER>"
    "</ACCESSLOGSTYLES>";

TEST(AccessLogs, ResolvedAgainstStyles)
{
    // The <G> element only gives the styles and the log a common root, so that both can be found
    // in one document.
    Doc d(std::string("<G>") + kStyles +
          "<ACCESSLOG XLFFORMATNAME=\"fmt\" ROLLOVERNAME=\"daily\" FILENAME=\"access.log\" TIMESTYLE=\"GMT\"/></G>");
    XMLCfg_AccessLogT *a = nullptr;
    XMLCfg_AccessLogStylesT *st = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) {
        // The styles have to be walked first, as the log is resolved against st.
        st = Styles(ex, d);
        a = XMLCfg_Process_AccessLog(ex, d.Find("ACCESSLOG"), st, TestCtx());
    });
    ASSERT_FALSE(r.raised) << r.key;
    ASSERT_EQ(st->numFormats, 1);
    EXPECT_EQ(st->formats[0]->tabSeparator, 0u);
    EXPECT_EQ(st->formats[0]->numFields, 2);
    XMLCfg_RollOverT *ro = st->rollOvers[0];
    EXPECT_EQ(ro->frequency, 2u);
    EXPECT_EQ(ro->gmt, 1u);
    ASSERT_EQ(ro->numSchedules, 1u);
    // A daily time is four digits, hours then minutes: 0130 gives 1 and 30.
    EXPECT_EQ(ro->schedules[0].v[0], 1u);
    EXPECT_EQ(ro->schedules[0].v[1], 30u);
    // COUNT="0" still makes a retention record, whose count and unit are both 0.
    ASSERT_NE(ro->retention, nullptr);
    EXPECT_EQ(ro->retention->count, 0u);
    EXPECT_EQ(ro->retention->unit, 0u);
    // The log points at the very objects in the style tables, not at copies, so these have to live
    // as long as the log is used.
    EXPECT_EQ(a->format, st->formats[0]);
    EXPECT_EQ(a->rollOver, ro);
    EXPECT_EQ(a->gmt, 1u);
    EXPECT_EQ(a->enabled, 1u);
}

// A log naming a format or policy that does not exist is refused at load
// instead of being opened without one.
TEST(AccessLogs, DanglingNamesAreInvalidValues)
{
    // In the second row "fmt" does exist, but as a format: a roll-over name is looked up among the
    // roll-overs alone.
    struct C { const char *log; const char *attr; const char *value; } cases[] = {
        {"<ACCESSLOG XLFFORMATNAME=\"nope\" ROLLOVERNAME=\"daily\" FILENAME=\"a.log\"/>", "XLFFORMATNAME", "nope"},
        {"<ACCESSLOG XLFFORMATNAME=\"fmt\" ROLLOVERNAME=\"fmt\" FILENAME=\"a.log\"/>", "ROLLOVERNAME", "fmt"},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.log);
        Doc d(std::string("<G>") + kStyles + c.log + "</G>");
        // Styles() is an argument here, so it has finished before the log is walked.
        Raised r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_AccessLog(ex, d.Find("ACCESSLOG"), Styles(ex, d), TestCtx()); });
        EXPECT_EQ(r.key, "marlpost:cfg:invalid_value");
        EXPECT_EQ(r.attribute, c.attr);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.path, "ACCESSLOG<-G");
    }
}

// Walks one ROLLOVER and returns its record, or null with a failed check if an error was raised.
// The document lives on in a static so that it outlasts the return, and the next call deletes it:
// read a result before asking for another.
XMLCfg_RollOverT *RollOver(const std::string &text, uint32_t kind = 0)
{
    static Doc *keep = nullptr;
    delete keep;
    keep = new Doc(text);
    XMLCfg_RollOverT *ro = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { ro = XMLCfg_Process_RollOver(ex, kind, keep->Root(), TestCtx()); });
    EXPECT_FALSE(r.raised) << r.key;
    return ro;
}

TEST(RollOver, SchedulesAndRetention)
{
    // A weekly time is a day digit followed by hours and minutes: 62359 splits into 6, 23 and 59.
    // Without TIMESTYLE, gmt is 0.
    XMLCfg_RollOverT *w = RollOver("<ROLLOVER FREQUENCY=\"WEEKLY\"><SCHEDULE TIME=\"62359\"/></ROLLOVER>");
    EXPECT_EQ(w->schedules[0].v[0], 6u);
    EXPECT_EQ(w->schedules[0].v[1], 23u);
    EXPECT_EQ(w->schedules[0].v[2], 59u);
    EXPECT_EQ(w->gmt, 0u);
    // An hourly time is two digits giving the minute, so 05 is stored as 5 in the first place.
    XMLCfg_RollOverT *h = RollOver("<ROLLOVER FREQUENCY=\"HOURLY\" TIMESTYLE=\"GMT\"><SCHEDULE TIME=\"05\"/></ROLLOVER>");
    EXPECT_EQ(h->schedules[0].v[0], 5u);
    EXPECT_EQ(h->gmt, 1u);
    // Kind 2 has defaults of its own: no MAXLOGSIZE gives 25, and a MAXREPSIZE of 0 becomes 100.
    XMLCfg_RollOverT *ev = RollOver("<ROLLOVER><SIZEDRETENTION MAXREPSIZE=\"0\"/></ROLLOVER>", 2);
    EXPECT_EQ(ev->maxLogSize, 25u);
    EXPECT_EQ(ev->retention->maxRepSize, 100u);
    // A MAXREPSIZE of 0 isn't held against the log size: it passes beside 20 here, while 10 beside
    // 20 ends the load in kFatalRollOvers.
    XMLCfg_RollOverT *ok = RollOver("<ROLLOVER MAXLOGSIZE=\"20\"><SIZEDRETENTION MAXREPSIZE=\"0\"/></ROLLOVER>");
    EXPECT_EQ(ok->maxLogSize, 20u);
    XMLCfg_RollOverT *t = RollOver("<ROLLOVER><TIMEDRETENTION COUNT=\"3\" FREQUENCY=\"WEEKS\"/></ROLLOVER>");
    EXPECT_EQ(t->retention->count, 3u);
    EXPECT_EQ(t->retention->unit, 3u);
    EXPECT_EQ(t->inRollOver.load(), 0u);
}

// The number is looked for as a regular expression in the error output of the process that exits.
struct Fatal { const char *text; const char *number; };
// The report follows the frequency: 13106 for hourly, 13107 for daily and 13108 for weekly times.
// A wrong digit count fails just as a wrong value does: 130 has three digits where four are
// needed, 2460 has minute 60, and 72359 has day 7 where 6 is the last accepted above.
const Fatal kFatalRollOvers[] = {
    {"<ROLLOVER FREQUENCY=\"DAILY\"><SCHEDULE TIME=\"130\"/></ROLLOVER>", "13107"},
    {"<ROLLOVER FREQUENCY=\"DAILY\"><SCHEDULE TIME=\"2460\"/></ROLLOVER>", "13107"},
    {"<ROLLOVER FREQUENCY=\"WEEKLY\"><SCHEDULE TIME=\"72359\"/></ROLLOVER>", "13108"},
    {"<ROLLOVER FREQUENCY=\"HOURLY\"><SCHEDULE TIME=\"5\"/></ROLLOVER>", "13106"},
    {"<ROLLOVER FREQUENCY=\"HOURLY\"><SCHEDULE TIME=\"60\"/></ROLLOVER>", "13106"},
    {"<ROLLOVER MAXLOGSIZE=\"20\"><SIZEDRETENTION MAXREPSIZE=\"10\"/></ROLLOVER>", "13010"},
    {"<ROLLOVER><TIMEDRETENTION COUNT=\"2\" FREQUENCY=\"DECADES\"/></ROLLOVER>", "13132"},
};

TEST(RollOverDeathTest, BadSettingsEndTheLoad)
{
    // In this style the child runs the test binary afresh up to the statement under check, rather
    // than going on from a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Fatal &f : kFatalRollOvers) {
        SCOPED_TRACE(f.text);
        // These faults don't come back through CatchCfg as raised errors: the load itself exits
        // with status 1. Only the child process ends, so the loop goes on to the next row.
        EXPECT_EXIT(RollOver(f.text), ::testing::ExitedWithCode(1), f.number);
    }
}

TEST(Security, DefaultsAreClosed)
{
    // Two users of one type check that the list keeps document order. DEBUGINFO and HTTPREQUEST
    // are present without attributes, so their defaults are what is read below.
    Doc d("<SECURITY><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"aa\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"bb\"/>"
          "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"cc\"/><DEBUGINFO/><HTTPREQUEST/></SECURITY>");
    XMLCfg_SecurityT *s = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { s = XMLCfg_Process_Security(ex, d.Root(), TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key;
    // Neither debug output nor the localhost exemption unless configured;
    // the Server header's cache-status annotation is on by default.
    EXPECT_EQ(s->debugInfoHeader, 1u);
    EXPECT_EQ(s->debugInfoEventLog, 0u);
    EXPECT_EQ(s->localhostNoAuth, 0u);
    // With no SWITCHSTRING given, the switch string still has a length of 1.
    EXPECT_EQ(s->switchStringLen, 1u);
    ASSERT_NE(s->invalidationUsers, nullptr);
    EXPECT_STREQ(s->invalidationUsers->passwordHash, "aa");
    ASSERT_NE(s->invalidationUsers->next, nullptr);
    EXPECT_STREQ(s->invalidationUsers->next->passwordHash, "bb");
    EXPECT_STREQ(s->monitoringUsers->passwordHash, "cc");
    // The two directions have opposite defaults: inbound is off and outbound is on.
    EXPECT_EQ(s->enableInboundIcc, 0u);
    EXPECT_EQ(s->enableOutboundIcc, 1u);
    // Null as long as the document has no SERVERTOKENS element, so code has to test the pointer
    // before reading the level.
    EXPECT_EQ(s->serverTokens, nullptr);
    EXPECT_EQ(s->maxSingleHeaderSize, 8152u);
    // The global has to leave room for the largest single header and 513 bytes more, here 8152 +
    // 513 = 8665. The second document lowers the header to 256, which gives the 769 checked there.
    EXPECT_GE(sizeofRealFile, 8152u + 513u);

    Doc on("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"cc\"/>"
           "<DEBUGINFO HEADER=\"YES\" SWITCHSTRING=\"+dbg\"/><MONITORING LOCALHOST_REQUIRE_AUTHENTICATION=\"NO\"/>"
           "<HTTPREQUEST MAXSINGLEHEADERSIZE=\"256\"/><SERVERTOKENS LEVEL=\"PROD\"/></SECURITY>");
    r = CatchCfg([&](pdehCtx *ex) { s = XMLCfg_Process_Security(ex, on.Root(), TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key;
    EXPECT_EQ(s->debugInfoHeader, 1u);
    EXPECT_STREQ(s->switchString, "+dbg");
    // The attribute is stored inverted: requiring authentication is NO, so the exemption flag
    // becomes 1.
    EXPECT_EQ(s->localhostNoAuth, 1u);
    EXPECT_EQ(*s->serverTokens, 1);
    EXPECT_GE(sizeofRealFile, 769u);

    // One below the least value, 256, which the document before has just used. The bound is part
    // of the error key.
    Doc small("<SECURITY><HTTPREQUEST MAXSINGLEHEADERSIZE=\"255\"/></SECURITY>");
    r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_Security(ex, small.Root(), TestCtx()); });
    EXPECT_EQ(r.key, "marlpost:cfg:less_than_min(256)");
}

TEST(Security, SubnetAndErrorPages)
{
    Doc d("<SECURITY><SECURESUBNET ALLOW=\"ALL\"><IP ADDR=\"10.0.0.0/8\"/></SECURESUBNET></SECURITY>");
    XMLCfg_SecurityT *s = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { s = XMLCfg_Process_Security(ex, d.Root(), TestCtx()); });
    ASSERT_FALSE(r.raised);
    // With ALLOW="ALL" the listed address isn't kept: the count is 0 although the element holds an
    // IP.
    EXPECT_EQ(s->secureSubnet->allow, 0u);
    EXPECT_EQ(s->secureSubnet->numIps, 0);
    Doc l("<SECURITY><SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.1.*.*\"/><IP ADDR=\"::1\"/></SECURESUBNET></SECURITY>");
    r = CatchCfg([&](pdehCtx *ex) { s = XMLCfg_Process_Security(ex, l.Root(), TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key;
    EXPECT_EQ(s->secureSubnet->allow, 3u);
    ASSERT_EQ(s->secureSubnet->numIps, 2);
    EXPECT_EQ(s->secureSubnet->ips[0].mask.addr[1], 255);
    EXPECT_EQ(s->secureSubnet->ips[0].mask.addr[2], 0);

    Doc ep("<ERRORPAGES><ERRORPAGE TYPE=\"NETWORK\" URI=\"n1.html\"/><ERRORPAGE TYPE=\"NETWORK\" URI=\"n2.html\"/>"
           "<ERRORPAGE TYPE=\"REQFILTER404\" URI=\"nf.html\"/><ERRORPAGE TYPE=\"ODD\" URI=\"b.html\"/></ERRORPAGES>");
    XMLCfg_ErrorPagesCfgT *p = nullptr;
    r = CatchCfg([&](pdehCtx *ex) { p = XMLCfg_Process_ErrorPages(ex, ep.Root(), TestCtx()); });
    ASSERT_FALSE(r.raised);
    // All four elements are counted, even though the two NETWORK pages share one field and the
    // later, n2.html, replaces the earlier.
    EXPECT_EQ(p->numPages, 4u);
    EXPECT_STREQ(p->networkUri, "n2.html");
    // The type ODD isn't refused: its page ends up as the backlog page.
    EXPECT_STREQ(p->backlogReachedUri, "b.html");
    EXPECT_STREQ(p->reqFilter404Uri, "nf.html");
    // The same page is also reachable through the legacy record, indexed by page type.
    EXPECT_STREQ(p->legacy->fileNames[XMLCfg_ErrPageReqFilter404], "nf.html");
}

TEST(RequestFilters, ListsRulesAndSummary)
{
    Doc d("<REQUEST_FILTERS CIRCULAR_ARRAY_SIZE=\"30\">"
          "<REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"CLOSE CONNECTION\" AUDITLEVEL=\"ALLOW\"/>"
          "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"ON\"/><IP ADDR=\"10.1.*.*\"/>"
          "<URLEXP TYPE=\"PREFIX\" EXP=\"/adm\"/></RF_CLIENTIP_RULE>"
          "<RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"OFF\"/></REQUEST_FILTER_CLIENTIP>"
          "<REQUEST_FILTER_QUERYSTRING><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
          "<RF_QUERYSTRING_RULE><RF_COMMON_RULE ENABLED=\"NO\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
          "<QUERYSTRINGEXP EXP=\"select\"/></RF_QUERYSTRING_RULE></REQUEST_FILTER_QUERYSTRING>"
          "<REQUEST_FILTER_FORMAT><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"500 WITH APOLOGY\" AUDITLEVEL=\"NONE\"/>"
          "<RF_FORMAT_RULE TYPE=\"DOUBLE_ENCODING\" CHECK_QS_AND_PB=\"YES\">"
          "<RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_FORMAT_RULE></REQUEST_FILTER_FORMAT>"
          "</REQUEST_FILTERS>");
    // Zeroed, since the walker leaves a summary of the filters in the site and the flags expected
    // to be 0 below must not be leftovers.
    XMLCfg_SiteCfgT site{};
    wxrfConfigT *cfg = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { cfg = XMLCfg_Process_RequestFilters(ex, d.Root(), &site); });
    ASSERT_FALSE(r.raised) << r.key << " " << r.attribute;
    EXPECT_EQ(cfg->circularArraySize, 30u);
    // There is one slot per kind of filter, and a kind not in the document stays null, so a slot
    // needs a test before use.
    EXPECT_EQ(cfg->ruleLists[wxrfSuperIP], nullptr);
    wxrfRuleListT *ip = cfg->ruleLists[wxrfClientIP];
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->denyAction, 5u);
    ASSERT_EQ(ip->numRules, 1u);
    // static_cast checks nothing, so the type has to be the one that belongs to the slot the list
    // came from.
    auto *rule = static_cast<wxrfClientIPRuleT *>(ip->rules[0]);
    EXPECT_EQ(rule->common->deny, 1u);
    // MONITOR="ON" keeps the rule a denying one but takes away the enforcement: deny is 1 and
    // enforceDeny is 0.
    EXPECT_EQ(rule->common->enforceDeny, 0u);
    EXPECT_EQ(rule->common->audit, 0u);   // ALLOW audits only allowing rules
    EXPECT_EQ(rule->ips[0].addr.addr[1], 1);
    EXPECT_EQ(rule->ips[0].mask.addr[2], 0);
    EXPECT_GT(rule->displayTextLen, 0u);
    // The display text keeps the address as written, with its wildcards, and not the converted
    // address and mask.
    EXPECT_NE(std::string(rule->displayText).find("10.1.*.*"), std::string::npos);
    ASSERT_NE(ip->catchAll, nullptr);
    // The catch-all has no RF_COMMON_RULE and so no ENABLED attribute, yet counts as enabled. It
    // allows, so the audit level ALLOW covers it, unlike the denying rule above.
    EXPECT_EQ(ip->catchAll->common->enabled, 1u);
    EXPECT_EQ(ip->catchAll->common->audit, 1u);
    // The only query-string rule is disabled.
    EXPECT_EQ(site.reqFilterNeedsBody, 0u);
    // The format filter asks for the body on its own account, through CHECK_QS_AND_PB="YES",
    // independently of the flag above.
    EXPECT_EQ(site.formatCheckBody, 1u);
    // The DOUBLE_ENCODING rule fills slot 2, and slot 0, which no rule here touches, stays 0.
    EXPECT_EQ(site.formatChecks[2], 7u);
    EXPECT_EQ(site.formatChecks[0], 0u);
    // The filters live in a memory context of their own, not in TestCtx(), so the caller frees it.
    // cfg, ip and rule are gone after this line.
    wxmmFreeCtxF(cfg->memCtx, 0, WXMM_COMMENT);

    Doc bad("<REQUEST_FILTERS><REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" "
            "AUDITLEVEL=\"NONE\"/><RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
            "<URLEXP EXP=\"[\"/></RF_URL_RULE></REQUEST_FILTER_URL></REQUEST_FILTERS>");
    // "[" opens a bracket expression that never closes, so the pattern can't be compiled. This
    // needs the regular expressions started by the environment in rules_env.cpp.
    r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_RequestFilters(ex, bad.Root(), &site); });
    EXPECT_EQ(r.key, "marlpost:cfg:urlregex_syntaxerror");
}

TEST(CachingRules, IdsReferencesAndSessions)
{
    Doc d("<GLOBALCACHINGRULES>"
          "<SESSIONS><SESSIONDEF NAME=\"s1\" URLPARAM=\"sid\"/><ORIGINSERVERBINDING SBMECHANISM=\"SBCK\"/>"
          "<SESSIONCACHINGRULE NAME=\"sc1\" SESSIONNAME=\"s1\" CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\"/></SESSIONS>"
          "<EXPIRATION><EXPIRATIONRULE NAME=\"e1\" EXPIRESECS=\"60\" MAXTIMEINCACHEAFTER=\"300\" VALIDITYAFTER=\"0\"/>"
          "</EXPIRATION>"
          "<MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"m2\" COOKIE_NAME=\"zz\" CACHE_WITHOUT=\"YES\"/>"
          "<MULTIVERSIONCOOKIESRULE NAME=\"m1\" COOKIE_NAME=\"aa\" CACHE_WITHOUT=\"NO\"/></MULTIVERSIONCOOKIES>"
          "<CACHEABILITY>"
          "<CACHEABILITYRULE CACHE=\"YES\"><SELECTORS><URLEXP TYPE=\"PREFIX\" EXP=\"/\"/></SELECTORS>"
          "<EXPIRATIONREF EXPREF=\"e1\"/><MVCREF MVCREF=\"m2\"/><MVCREF MVCREF=\"m1\"/>"
          "<SESSIONCACHINGREF SCREF=\"sc1\"/></CACHEABILITYRULE>"
          "<CACHEABILITYRULE CACHE=\"NO\" ENABLED=\"NO\" COMPRESS=\"NO\"><SELECTORS><URLEXP EXP=\".*\"/></SELECTORS>"
          "</CACHEABILITYRULE></CACHEABILITY></GLOBALCACHINGRULES>");
    // Rule IDs come from this global counter. Setting it here makes them independent of the tests
    // run before, and it has to be left alone until the site below has taken ID 3.
    cacheabilityRuleIndex = 1;
    XMLCfg_GlobalCachingRulesT *g = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { g = XMLCfg_Process_GlobalCachingRules(ex, d.Root(), d.ctx, TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key << " " << r.attribute;
    ASSERT_EQ(g->cacheability->numRules, 2);
    XMLCfg_CacheabilityRuleT *r1 = g->cacheability->rules[0], *r2 = g->cacheability->rules[1];
    EXPECT_EQ(r1->id, 1);
    EXPECT_EQ(r2->id, 2);
    EXPECT_EQ(r1->cache, 1u);
    EXPECT_EQ(r2->enabled, 0u);
    // COMPRESS="NO" is stored as 2, not as 0 like the flags beside it.
    EXPECT_EQ(r2->compress, 2);
    // The document says 300, but with VALIDITYAFTER="0" the stored time is 0.
    EXPECT_EQ(r1->expiration->maxTimeInCacheAfter, 0u);
    EXPECT_EQ(r1->expiration->expireSecs, 60);
    ASSERT_EQ(r1->numMvCookieRefs, 2);
    // References are sorted by cookie name, not kept in document order: m2 with "zz" is named
    // first, yet "aa" of m1 leads. The table of rules below has the same order.
    EXPECT_STREQ(r1->mvCookieRefs[0]->cookieName, "aa");
    EXPECT_STREQ(g->mvCookieRules.rules[0]->cookieName, "aa");
    ASSERT_EQ(r1->numSessionCachingRefs, 1u);
    // Two lookups are chained: SCREF "sc1" finds the caching rule, whose SESSIONNAME "s1" finds
    // the definition.
    EXPECT_STREQ(r1->sessionCachingRefs[0]->sessionDef->name, "s1");
    ASSERT_NE(g->sessions->binding, nullptr);
    EXPECT_EQ(bindAllSessions(g->sessions->binding), 1);
    // The definition names no cookie, so its own NAME serves. The default value and the timeout of
    // -1 are also filled in without attributes.
    EXPECT_STREQ(g->sessions->sessionDefs[0]->cookieName, "s1");
    EXPECT_STREQ(g->sessions->sessionDefs[0]->defaultValue, "default");
    EXPECT_EQ(g->sessions->sessionDefs[0]->inactivityTimeout, -1);
    ASSERT_NE(g->sessions->sessionDefs[0]->urlParamSpec, nullptr);
    // The parameter name is set into a fixed pattern. In "?sid=42&x=1" the first group takes "?",
    // the second "=42" and the last "42", since a value ends at the next &, ? or quote.
    EXPECT_STREQ(g->sessions->sessionDefs[0]->urlParamSpec->pattern, "(\\?|&|;\\$|;)sid((=|\\$)([^&\\?']*))");
    // ID 0 is free for the global rules because sites count from 1. The version limit differs as
    // well: 1 here, 5 for a site.
    EXPECT_EQ(g->globalSite->siteID, 0u);
    EXPECT_EQ(g->globalSite->maxVersionsPerDoc, 1u);
    EXPECT_EQ(g->treatParametersAsSet, 1u);

    // A site's rules continue the numbering and may name global sessions.
    Doc s("<SITE NAME=\"a\" PORT=\"80\"><SESSIONS/><CACHEABILITY><CACHEABILITYRULE CACHE=\"YES\">"
          "<SELECTORS><URLEXP TYPE=\"PREFIX\" EXP=\"/\"/></SELECTORS><SESSIONCACHINGREF SCREF=\"sc1\"/>"
          "</CACHEABILITYRULE></CACHEABILITY></SITE>");
    XMLCfg_GlobalT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    // This link is how the site finds "sc1", which its own empty SESSIONS doesn't define. Without
    // it the reference would have nothing to resolve against.
    rec.globalCachingRules = g;
    XMLCfg_SiteCfgT *site = nullptr;
    r = CatchCfg([&](pdehCtx *ex) { site = XMLCfg_Process_Site(ex, s.Root(), 0, s.ctx, &rec, nullptr, TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key;
    // The global rules took 1 and 2, so the first rule of the site is 3.
    EXPECT_EQ(site->cacheability->rules[0]->id, 3);
    EXPECT_EQ(site->cacheability->rules[0]->site, site->legacy);
    // The site has no ORIGINSERVERBINDING, so it shares the global binding object itself, not a
    // copy.
    EXPECT_EQ(site->sessions->binding, g->sessions->binding);
}

struct BadRule { const char *inner; const char *number; };
// The first three rows name something that isn't defined. In the last both names exist, but m1 and
// m1b are for the same cookie "c", and one rule may not refer to both.
const BadRule kBadRules[] = {
    {"<EXPIRATIONREF EXPREF=\"none\"/>", "13076"},
    {"<MVCREF MVCREF=\"none\"/>", "13077"},
    {"<SESSIONCACHINGREF SCREF=\"none\"/>", "13078"},
    {"<MVCREF MVCREF=\"m1\"/><MVCREF MVCREF=\"m1b\"/>", "13121"},
};

TEST(CachingRulesDeathTest, UnresolvedReferencesEndTheLoad)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BadRule &b : kBadRules) {
        SCOPED_TRACE(b.inner);
        std::string text = std::string("<GLOBALCACHINGRULES><SESSIONS/><EXPIRATION/><MULTIVERSIONCOOKIES>"
                                       "<MULTIVERSIONCOOKIESRULE NAME=\"m1\" COOKIE_NAME=\"c\" CACHE_WITHOUT=\"NO\"/>"
                                       "<MULTIVERSIONCOOKIESRULE NAME=\"m1b\" COOKIE_NAME=\"c\" CACHE_WITHOUT=\"NO\"/>"
                                       "</MULTIVERSIONCOOKIES><CACHEABILITY><CACHEABILITYRULE CACHE=\"YES\"><SELECTORS>"
                                       "<URLEXP TYPE=\"PREFIX\" EXP=\"/\"/></SELECTORS>") +
                           b.inner + "</CACHEABILITYRULE></CACHEABILITY></GLOBALCACHINGRULES>";
        // The document is built inside the statement, so parsing and walking both happen in the
        // child process that exits.
        EXPECT_EXIT(
            {
                Doc d(text);
                CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_GlobalCachingRules(ex, d.Root(), d.ctx, TestCtx()); });
            },
            ::testing::ExitedWithCode(1), b.number);
    }
    // A session caching rule that caches neither with nor without the session is refused by
    // itself, with no rule referring to it.
    EXPECT_EXIT(
        {
            Doc d("<SESSIONS><SESSIONDEF NAME=\"s\"/><SESSIONCACHINGRULE NAME=\"r\" SESSIONNAME=\"s\" CACHEWITH=\"NO\" "
                  "CACHEWITHOUT=\"NO\"/></SESSIONS>");
            CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_Sessions(ex, d.Root(), 1, nullptr, TestCtx()); });
        },
        ::testing::ExitedWithCode(1), "13120");
}

TEST(VirtualHostMapsDeathTest, HostsAndPorts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Built by hand with just the fields set here, the rest zero. The ids are char arrays because
    // the field needs writable text. The servers differ in sslType, 0 against 1, for the last
    // check.
    XMLCfg_OriginServerT a{}, b{};
    char ida[] = "h1", idb[] = "h2";
    a.id = ida;
    b.id = idb;
    b.sslType = 1;
    XMLCfg_OriginServerT *servers[2] = {&a, &b};
    Doc ok("<VIRTUALHOSTMAP ID=\"v\" NAME=\"::1\" PORT=\"8080\" URL=\"*x\"><HOSTREF HOSTID=\"h1\"/></VIRTUALHOSTMAP>");
    XMLCfg_VirtualHostMapT *m = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { m = XMLCfg_Process_VirtualHostMap(ex, ok.Root(), servers, 2, 0, ok.ctx, TestCtx()); });
    ASSERT_FALSE(r.raised) << r.key;
    EXPECT_STREQ(m->mapHostPort, "[::1]:8080");
    // The key is the bracketed host and port followed by the URL as written.
    EXPECT_STREQ(m->mapKey, "[::1]:8080*x");
    EXPECT_EQ(m->mapPort, 8080);
    EXPECT_EQ(m->numHosts, 1);
    // No server has the id h9. This fault and the bad port below are raised and caught, while the
    // mixed map at the end exits the process.
    Doc unknown("<VIRTUALHOSTMAP NAME=\"a\" PORT=\"80\"><HOSTREF HOSTID=\"h9\"/></VIRTUALHOSTMAP>");
    r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_VirtualHostMap(ex, unknown.Root(), servers, 2, 0, unknown.ctx, TestCtx()); });
    EXPECT_EQ(r.key, "marlpost:cfg:invalid_value");
    EXPECT_EQ(r.attribute, "HOSTID");
    Doc port("<VIRTUALHOSTMAP NAME=\"a\" PORT=\"eighty\"><HOSTREF HOSTID=\"h1\"/></VIRTUALHOSTMAP>");
    r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_VirtualHostMap(ex, port.Root(), servers, 2, 0, port.ctx, TestCtx()); });
    EXPECT_EQ(r.key, "marlpost:cfg:invalid_port_num");
    // Each host is valid alone, as the first map shows for h1; it's the differing sslType of h1
    // and h2 in one map that ends the load.
    EXPECT_EXIT(
        {
            Doc mixed("<VIRTUALHOSTMAP NAME=\"a\" PORT=\"80\"><HOSTREF HOSTID=\"h1\"/><HOSTREF HOSTID=\"h2\"/></VIRTUALHOSTMAP>");
            CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_VirtualHostMap(ex, mixed.Root(), servers, 2, 0, mixed.ctx, TestCtx()); });
        },
        ::testing::ExitedWithCode(1), "13001");
}

}  // namespace
