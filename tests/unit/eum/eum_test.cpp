// End-user monitoring: snippets built from a script file for sites with and
// without prefixes, default and other ports, and aliases; the selection by
// template control; buffers sized from the snippet's text; refused script
// files; the instrumentation decision with its rules; the monitoring
// cookie on origin requests and client responses under each policy; and
// the snippet appended to a fetched body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe_eum.h"
#include "http/wxht.h"
#include "log_env.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "proc.h"

namespace {

XMLCfg_SecurityT g_sec;
XMLCfg_CacheNodeT g_cache;
XMLCfg_NetInfoT g_net;
TempDir *g_dir = nullptr;
wxioFile *g_events = nullptr;

struct EumEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        g_dir = new TempDir;
        CaptureEvents(g_dir->File("events.txt"), &g_events);
        wxhthdrInitDscByLenTab();
        memset(&g_sec, 0, sizeof g_sec);
        g_sec.maxSingleHeaderSize = 4096;
        g_sec.maxTotalHeaderSize = 16384;
        static char sw[] = " ";
        g_sec.switchString = sw;
        g_sec.switchStringLen = 1;
        globalCfg.security = &g_sec;
        globalCfg.thisCache = &g_cache;
        globalCfg.netInfo = &g_net;
        cache_documentBufferDataSize = 4096;
        wxbrBrigadeStartup();
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    }
};
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new EumEnv);

std::string Events()
{
    if (g_events) wxioFileFlush(g_events);
    return ReadFile(g_dir->File("events.txt"));
}

wxmmCtx *Ctx() { return wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
wxtx T(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }
// A view of a literal (no temporary behind it).
wxtx L(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
std::string S(const char *p, uint32_t n) { return p ? std::string(p, n) : std::string("<none>"); }

// A site record as the configuration reader leaves it (texts kept alive
// by the record).
struct Site {
    XMLCfg_SiteCfgT rec{};
    std::string name, port, prefix;
    std::vector<XMLCfg_SiteAliasT> aliases;
    std::vector<std::string> aliasTexts;
    XMLCfg_VindlerInstT inst{};
    std::vector<XMLCfg_VindlerInstRuleT *> rulePtrs;
    std::vector<XMLCfg_VindlerInstRuleT> rules;
    std::vector<XMLCfg_UrlExpT> exps;
    std::vector<std::string> expTexts;
    Site(const std::string &n, uint16_t p, const std::string &pfx, int32_t templateControl = 1)
        : name(n), port(std::to_string(p)), prefix(pfx)
    {
        rec.siteID = 1;
        rec.vindlerOnPerSite = 1;
        rec.siteName = T(name);
        rec.portNum = p;
        rec.sitePortText = T(port);
        rec.siteUrlPrefix = prefix.empty() ? wxtx{0, nullptr} : T(prefix);
        inst.templateControl = templateControl;
        rec.vindlerInstrumentation = &inst;
    }
    void Alias(const std::string &n, uint16_t p)
    {
        aliasTexts.reserve(16);
        aliasTexts.push_back(n);
        const std::string &nm = aliasTexts.back();
        aliasTexts.push_back(std::to_string(p));
        const std::string &pt = aliasTexts.back();
        XMLCfg_SiteAliasT a{};
        a.name = T(nm);
        a.portNum = p;
        a.portText = T(pt);
        aliases.push_back(a);
        rec.aliases = aliases.data();
        rec.numAliases = static_cast<uint32_t>(aliases.size());
    }
    // Rules in order: type 2 PREFIX, 3 FILEEXT; include or exclude.
    void Rules(const std::vector<std::tuple<uint32_t, std::string, uint32_t, uint32_t>> &list)
    {
        exps.resize(list.size());
        rules.resize(list.size());
        expTexts.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            expTexts.push_back(std::get<1>(list[i]));
            exps[i] = XMLCfg_UrlExpT{};
            exps[i].type = std::get<0>(list[i]);
            exps[i].exp = const_cast<char *>(expTexts.back().c_str());
            exps[i].expLen = static_cast<uint32_t>(expTexts.back().size());
            exps[i].caseInsensitive = std::get<3>(list[i]);
            rules[i] = {&exps[i], std::get<2>(list[i])};
        }
        rulePtrs.clear();
        for (auto &r : rules) rulePtrs.push_back(&r);
        inst.rules = rulePtrs.data();
        inst.numRules = static_cast<uint32_t>(rulePtrs.size());
    }
};

const char kScript[] = "<script type=\"text/javascript\"\n  src=\"/tavrin/vindler.js\"></script>\n";
const std::string kHead = "<script  src=\"";
const std::string kTail = "/tavrin/vindler.js\"></script>";
const std::string kPre = "<SCRIPT>\n<!--\n var sp65xp6ec='/shop'\n//-->\n</SCRIPT>\n";

std::string ScriptFile(const std::string &text)
{
    static int n = 0;
    const std::string p = g_dir->File("vindler" + std::to_string(n++) + ".html");
    WriteFile(p, text);
    return p;
}

std::string Snip(const XMLCfg_SiteCfgT *s, int32_t alias, uint32_t ssl)
{
    uint32_t len = 0;
    EXPECT_EQ(wxvdosGetGelkBuf(s, alias, ssl, nullptr, 0, &len), 0);
    std::vector<char> buf(len + 1);
    EXPECT_EQ(wxvdosGetGelkBuf(s, alias, ssl, buf.data(), len + 1, &len), 0);
    EXPECT_EQ(buf[len], '\0');
    return std::string(buf.data(), len);
}

TEST(Eum, SnippetsForPrefixesPortsAndAliases)
{
    Site shop("host", 80, "/shop/", 2), plain("b.example", 8080, "", 3);
    shop.Alias("alias", 443);
    XMLCfg_SiteCfgT *sites[] = {&shop.rec, &plain.rec};
    ASSERT_EQ(wxvdBuildSnippets(ScriptFile(kScript).c_str(), sites, 2, Ctx()), 1);
    EXPECT_EQ(S(shop.rec.gelkHTTPTailBuf, shop.rec.gelkHTTPTailLen), kPre + kHead + "http://host/shop" + kTail);
    EXPECT_EQ(S(shop.rec.gelkHTTPSTailBuf, shop.rec.gelkHTTPSTailLen), kPre + kHead + "https://host:80/shop" + kTail);
    EXPECT_EQ(S(shop.rec.gelkTailBuf, shop.rec.gelkTailLen), kPre + kHead + "/shop" + kTail);
    EXPECT_EQ(S(plain.rec.gelkHTTPTailBuf, plain.rec.gelkHTTPTailLen), kHead + "http://b.example:8080" + kTail);
    EXPECT_EQ(S(plain.rec.gelkHTTPSTailBuf, plain.rec.gelkHTTPSTailLen), kHead + "https://b.example:8080" + kTail);
    EXPECT_EQ(S(plain.rec.gelkTailBuf, plain.rec.gelkTailLen), kHead + kTail);
    // Aliases: no preamble and no prefix.
    const XMLCfg_SiteAliasT &a = shop.aliases[0];
    EXPECT_EQ(S(a.gelkHTTPTailBuf, a.gelkHTTPTailLen), kHead + "http://alias:443" + kTail);
    EXPECT_EQ(S(a.gelkHTTPSTailBuf, a.gelkHTTPSTailLen), kHead + "https://alias" + kTail);

    // Selection by template control: 2 HTTP (through the alias when the
    // site matched through it), 3 HTTPS, 4 by the request, 1 relative.
    EXPECT_EQ(Snip(&shop.rec, -1, 1), kPre + kHead + "http://host/shop" + kTail);
    EXPECT_EQ(Snip(&shop.rec, 0, 1), kHead + "http://alias:443" + kTail);
    EXPECT_EQ(Snip(&plain.rec, -1, 0), kHead + "https://b.example:8080" + kTail);
    shop.inst.templateControl = 4;
    EXPECT_EQ(Snip(&shop.rec, 0, 1), kHead + "https://alias" + kTail);
    EXPECT_EQ(Snip(&shop.rec, 0, 0), kHead + "http://alias:443" + kTail);
    shop.inst.templateControl = 1;
    EXPECT_EQ(Snip(&shop.rec, 0, 1), kPre + kHead + "/shop" + kTail);
}

// A site name of 600 characters gives snippets longer than a fixed 500-byte
// buffer: each is kept whole, and a copy needs room for all of it.
TEST(Eum, LongSnippetsAreKeptWholeAndCopiedOnlyWithRoom)
{
    const std::string host(600, 'h');
    Site s(host, 80, "", 2);
    XMLCfg_SiteCfgT *sites[] = {&s.rec};
    ASSERT_EQ(wxvdBuildSnippets(ScriptFile(kScript).c_str(), sites, 1, Ctx()), 1);
    const std::string want = kHead + "http://" + host + kTail;
    uint32_t len = 0;
    ASSERT_EQ(wxvdosGetGelkBuf(&s.rec, -1, 0, nullptr, 0, &len), 0);
    EXPECT_EQ(len, want.size());
    std::vector<char> small(len, 'z');
    EXPECT_EQ(wxvdosGetGelkBuf(&s.rec, -1, 0, small.data(), len, &len), 7);
    EXPECT_EQ(small[0], 'z');
    EXPECT_EQ(Snip(&s.rec, -1, 0), want);
}

TEST(Eum, RefusedScriptFilesBuildNoSnippet)
{
    struct Row { std::string text; int missing; int msg; };
    const std::vector<Row> rows = {
        {"", 1, 13382},
        {"<div src=\"/a.js\">", 0, 12713},              // no script element
        {"<script type=x>", 0, 12713},                   // no SRC token
        {"<script src=\"http://x/a.js\">", 0, 12713},    // a path that does not begin with "/"
    };
    for (const Row &r : rows) {
        Site s("h", 80, "");
        XMLCfg_SiteCfgT *sites[] = {&s.rec};
        const std::string file = r.missing ? g_dir->File("none.html") : ScriptFile(r.text);
        EXPECT_EQ(wxvdBuildSnippets(file.c_str(), sites, 1, Ctx()), -1) << r.text;
        EXPECT_EQ(s.rec.gelkHTTPTailBuf, nullptr) << r.text;
        EXPECT_NE(Events().find(" " + std::to_string(r.msg) + "]"), std::string::npos) << r.text;
        uint32_t len = 9;
        EXPECT_EQ(wxvdosGetGelkBuf(&s.rec, -1, 0, nullptr, 0, &len), 0);
        EXPECT_EQ(len, 0u);
    }
}

TEST(Eum, InstrumentationDecision)
{
    const wxtx host = L("h");
    Site s("h", 80, "");
    // An exclusion before an inclusion for the same URIs wins.
    s.Rules({{XMLCfg_UrlExpPrefix, "/private", 0, 1}, {XMLCfg_UrlExpPrefix, "/", 1, 0},
             {XMLCfg_UrlExpFileExt, ".jsp", 0, 0}});
    struct Row { const char *uri; int instrumented; };
    const Row rows[] = {
        {"/PRIVATE/x.html", 0},   // the exclusion ignores case
        {"/page.html", 1},
        {"/x.jsp", 1},            // the inclusion comes first
    };
    for (const Row &r : rows) {
        const wxtx uri = L(r.uri);
        EXPECT_EQ(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(&s.rec, &host, &uri)), r.instrumented) << r.uri;
    }
    // File extensions: followed by the end, ';' or '#' only.
    Site e("h", 80, "");
    e.Rules({{XMLCfg_UrlExpFileExt, ".jsp", 0, 0}});
    struct Ext { const char *uri; int excluded; };
    const Ext exts[] = {{"/a.jsp", 1}, {"/a.jsp;jsessionid=1", 1}, {"/a.jsp#top", 1}, {"/a.jspx", 0},
                        {"/a.jsp?x=1", 0}};
    for (const Ext &x : exts) {
        const wxtx uri = L(x.uri);
        EXPECT_EQ(wxvdFindMatchingVindlerInstRule(&e.rec, &uri, 1) != nullptr, x.excluded != 0) << x.uri;
        // No rule matching: the site default (instrumented).
        EXPECT_EQ(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(&e.rec, &host, &uri)), x.excluded ? 0 : 1) << x.uri;
    }
    // The undefined site and a site with monitoring off are never instrumented.
    const wxtx uri = L("/page.html");
    Site undef("u", 80, "");
    undef.rec.siteID = 0;
    EXPECT_EQ(wxvdFindIfRequestToBeVindlerd(&undef.rec, &host, &uri), nullptr);
    EXPECT_EQ(wxvdFindIfRequestToBeVindlerd(nullptr, &host, &uri), nullptr);
    Site off("o", 80, "");
    off.rec.vindlerOnPerSite = 0;
    EXPECT_EQ(wxvdFindIfRequestToBeVindlerd(&off.rec, &host, &uri), nullptr);
    Site none("n", 80, "");
    EXPECT_TRUE(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(&none.rec, &host, &uri)));
}

// A REGEX rule decides by its expression and names it in the event log.
// (A literal expression: it goes through the expression library's
// plain-text match.)
TEST(Eum, RegexRuleMatchesAndIsReported)
{
    Site s("h", 80, "");
    s.Rules({{XMLCfg_UrlExpRegex, "/app/list", 0, 0}});
    wxre *re = wxreAllocate(Ctx());
    const wxtx pat = L("/app/list");
    ASSERT_EQ(wxreCompile(re, &pat, 0), 0);
    s.exps[0].re = re;
    const wxtx host = L("h");
    const wxtx hit = L("/x/app/list?a=1"), miss = L("/app/lis");
    EXPECT_FALSE(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(&s.rec, &host, &hit)));
    EXPECT_NE(Events().find("the expression /app/list of an Exclusion Rule matched"), std::string::npos) << Events();
    EXPECT_TRUE(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(&s.rec, &host, &miss)));
}

wxhtreqT *Req(const std::string &extra)
{
    wxhtreqT *r = wxhtreqNew(Ctx());
    const std::string t = "GET /page.html HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
    uint32_t n = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &n), 0) << t;
    return r;
}

TEST(Eum, CookiePolicies)
{
    struct Row { const char *hdrs; uint32_t vindlerHeader; uint32_t policy; int known; uint32_t decision; uint32_t want; };
    const Row rows[] = {
        {"", 0, WXVD_POLICY_SELECTIVE, 1, 1, 1},
        {"", 0, WXVD_POLICY_SELECTIVE, 1, 0, 0},
        {"", 0, WXVD_POLICY_SELECTIVE, 0, 0, 1},   // unknown: the node's switch (on)
        {"", 1, WXVD_POLICY_SELECTIVE, 1, 1, 0},   // a tier below instruments
        {"Cookie: TAVRIN_SMP_VINDLER_GL=1:2\r\n", 0, WXVD_POLICY_SELECTIVE, 1, 1, 0},
        {"Cookie: TAVRIN_SMP_VINDLER_GL=0\r\n", 0, WXVD_POLICY_SELECTIVE, 1, 1, 1},   // "0" is no cookie
        {"Cookie: a=b; TAVRIN_SMP_VINDLER_GL=\r\n", 0, WXVD_POLICY_SELECTIVE, 1, 1, 1},
        {"", 1, WXVD_POLICY_ALWAYS, 1, 0, 1},
        {"Cookie: TAVRIN_SMP_VINDLER_GL=1:2\r\n", 0, WXVD_POLICY_ALWAYS, 1, 1, 0},
        {"", 0, WXVD_POLICY_NEVER, 1, 1, 0},
    };
    for (const Row &r : rows) {
        wxhtreqT *req = Req(r.hdrs);
        wxhtreqSetHasVindler(req, r.vindlerHeader);
        EXPECT_EQ(wxvdCookieDecision(r.policy, r.known, r.decision, 1, req), r.want)
            << r.hdrs << " policy " << r.policy << " known " << r.known;
    }
}

// The origin request carries the cookie (replacing the client's), and the
// response's Set-Cookie repeats exactly the value the origin request
// carried, whatever the time the response is made.
TEST(Eum, ResponseCookieRepeatsTheRequestCookie)
{
    wxhtreqT *req = Req("Cookie: a=1; TAVRIN_SMP_VINDLER_GL=0\r\n");
    const wxdtTimeVal t1 = {1700000000, 42};
    ASSERT_EQ(wxvdAddVindlerRequestCookie(req, &t1), 0);
    uint32_t len = 0;
    char *out = wxhtreqToBuffer(req, Ctx(), 0, 0, 0, 0, 0, &len);
    ASSERT_NE(out, nullptr);
    const std::string sent(out, len);
    EXPECT_NE(sent.find("TAVRIN_SMP_VINDLER_GL=1700000000:42"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("TAVRIN_SMP_VINDLER_GL=0"), std::string::npos) << sent;
    // The client's other cookies go on to the origin.
    EXPECT_NE(sent.find("Cookie: a=1; TAVRIN_SMP_VINDLER_GL=1700000000:42\r\n"), std::string::npos) << sent;
    // Added to the client's Cookie line when it had none of ours.
    char *o2 = nullptr;
    wxhtreqT *r2 = Req("Cookie: s=9\r\n");
    ASSERT_EQ(wxvdAddVindlerRequestCookie(r2, &t1), 0);
    o2 = wxhtreqToBuffer(r2, Ctx(), 0, 0, 0, 0, 0, &len);
    EXPECT_NE(std::string(o2, len).find("Cookie: s=9; TAVRIN_SMP_VINDLER_GL=1700000000:42\r\n"), std::string::npos)
        << std::string(o2, len);

    wxhtlclT *lcl = wxhtresNewLocalHeaders(Ctx());
    const wxdtTimeVal t2 = {1700000005, 7};
    ASSERT_EQ(wxvdAddVindlerResponseCookie(lcl, req, &t2), 0);
    uint32_t vl = 0;
    const char *v = wxhtresGetLocalHeaderValue(lcl, "Set-Cookie", 10, &vl);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, vl), "TAVRIN_SMP_VINDLER_GL=1700000000:42; path=/");
    // The origin's own Set-Cookie headers are not hidden by ours.
    EXPECT_FALSE(wxhtresIsHeaderExcluded(lcl, wxhtH_SetCookie));

    // Without a request cookie, the response's value is new and remembered.
    wxhtreqT *other = Req("");
    wxhtlclT *l2 = wxhtresNewLocalHeaders(Ctx());
    ASSERT_EQ(wxvdAddVindlerResponseCookie(l2, other, &t2), 0);
    v = wxhtresGetLocalHeaderValue(l2, "Set-Cookie", 10, &vl);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, vl), "TAVRIN_SMP_VINDLER_GL=1700000005:7; path=/");
    EXPECT_EQ(std::string(wxhtreqGetAddedVindlerCookieValue(other)->ptr, wxhtreqGetAddedVindlerCookieValue(other)->len),
              "1700000005:7");
}

TEST(Eum, SnippetAppendedToAFetchedBody)
{
    wxmmCtx *ctx = Ctx();
    wxhtresT *res = wxhtresNew(ctx);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\n";
    ASSERT_EQ(wxhtresFromBuffer(res, 0, head.data(), static_cast<uint32_t>(head.size())), 0);
    wxbrBrigadeT *body = wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 4, 0, WXMM_COMMENT);
    ASSERT_EQ(wxbrAppendStringToBrigadeF(globalBrigadeCtx, ctx, body, "body", 4, 4096, 0), wxbrOK);
    uint64_t received = 4;
    const std::string snip = kHead + "/x" + kTail;
    ASSERT_EQ(AddGelkPerfFile(globalBrigadeCtx, ctx, body, res, &received, snip.data(),
                              static_cast<uint32_t>(snip.size())),
              0);
    EXPECT_EQ(received, 4 + snip.size());
    EXPECT_EQ(wxhtresGetContentLength(res), static_cast<int32_t>(4 + snip.size()));
    // The snippet is one bucket of its own behind the body.
    std::vector<std::string> parts;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, body, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, body, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT))
        parts.emplace_back(k->pData, k->nDataLen);
    EXPECT_EQ(parts, (std::vector<std::string>{"body", snip}));
}

}  // namespace
