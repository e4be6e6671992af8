// Keys from requests: basic keys of requests and of invalidation URLs,
// full keys with the variants of cookies, headers, sessions and the
// compressed form, with their messages; and the policy checks around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache_env.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"

namespace {
// Composes cache keys from whole requests and from separately given site, host, URI and method,
// and checks the result codes, the key parts and the event messages. A test builds a request with
// Req, wraps it with Pop and takes an empty key from NewKey; the basic key has to be composed
// before Population_ComposeKeyWithPolicy can add the variant. The table-driven tests take their
// rules from PolicyFixture, and the last ones compare response cookies and derived policies.
// Messages are looked for by number in the whole event text, so a hit says that a message was
// written, not which row wrote it.
bool Logged(const char *num) { return Events().find(std::string(" ") + num + "]") != std::string::npos; }
// A zero length gives an empty string without looking at ptr, so a key part that was left unset
// compares equal to "" in the tables.
std::string Str(const wxtx &t) { return t.len ? std::string(t.ptr, t.len) : std::string(); }

// Requests, body brigades and scratch memory of a test come from ctx, which TearDown frees as a
// whole; nothing taken from it may be kept for a later test.
struct ReqFixture : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    XMLCfg_SiteT site{};
    void SetUp() override
    {
        // The header table and the brigade code are set up for the whole process, so only the
        // first test of this fixture does it.
        static bool once = false;
        if (!once) {
            wxhthdrInitDscByLenTab();
            wxbrBrigadeStartup();
            // Made from the lifetime context, not from ctx, because it has to outlast the test
            // that happens to run first. One that already exists is kept.
            if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
            once = true;
        }
        ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        site.siteId = 1;
    }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    // Every request built here names the host "s". An empty body attaches no entity data at all,
    // so a row with length 0 is a request without a body, not one with an empty brigade.
    wxhtreqT *Req(const char *method, const char *uri, const std::string &body = "",
                  std::vector<std::pair<const char *, const char *>> headers = {})
    {
        wxhtreqT *r = wxhtreqCreate(ctx, method, uri, 1, 1);
        wxhtreqAddHeaderByName(r, "Host", "s");
        for (auto &[n, v] : headers) wxhtreqAddHeaderByName(r, n, v);
        if (!body.empty()) {
            wxbrBrigadeT *b = wxhtrpbBrigadeInit(body.data(), static_cast<uint32_t>(body.size()), 0, ctx);
            wxhtreqSetEntityData(r, b, static_cast<uint32_t>(body.size()));
        }
        return r;
    }
    // The rest stays zero, so bBasicKeyComposed starts at 0 and no normalization lists apply
    // unless a test sets them. fetchCompress starts at -1, apart from the 0 and 1 that the
    // compression test sets.
    wxpoReqT Pop(wxhtreqT *r)
    {
        wxpoReqT p{};
        p.req = r;
        p.site = &site;
        p.fetchCompress = -1;
        return p;
    }
    wxcaKeyT NewKey()
    {
        wxcaKeyT k{};
        k.memCtx = ctx;
        return k;
    }
};

struct BasicCase {
    const char *method;
    size_t      bodyLen;
    int         result;
    const char *postBody;   // the key's POST-body part
    bool        exceeded;   // wxcaPSExceedMaxCacheSize counted
};
// A refused key may still be partly filled. PUT with 3 bytes is refused for its method, yet
// PostBody holds "xxx"; a POST of 9000 bytes gets a marker in place of its body, while a GET of
// 8152 bytes is too long as well but leaves the part empty.
const BasicCase kBasic[] = {
    {"GET", 0, wxpoKeyBasicComposed, "", false},
    {"POST", 3, wxpoKeyBasicComposed, "xxx", false},
    {"GET", 8152, wxpoKeyBodyTooLong, "", true},
    {"POST", 9000, wxpoKeyBodyTooLong, "@@POST_BODY_TOO_LARGE", true},
    {"PUT", 3, wxpoKeyMethodNotCacheable, "xxx", false},
    {"HEAD", 0, wxpoKeyMethodNotCacheable, "", false},
};

// A request that names no host (the undefined site's, with no Host field
// and no configured site to stand in) has no key: it is answered without
// the cache rather than stopping the process.
TEST_F(ReqFixture, RequestWithoutHostHasNoKey)
{
    // Built without Req, which would add a Host field.
    wxhtreqT *r = wxhtreqCreate(ctx, "GET", "/a", 1, 0);
    wxpoReqT p = Pop(r);
    wxcaKeyT k = NewKey();
    EXPECT_EQ(Population_ComposeBasicKey(&p, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr), wxpoKeyFailed);
    EXPECT_EQ(p.bBasicKeyComposed, 0u);
}

TEST_F(ReqFixture, BasicKeysOfRequests)
{
    for (const BasicCase &c : kBasic) {
        wxhtreqT *r = Req(c.method, "/a", std::string(c.bodyLen, 'x'));
        wxpoReqT p = Pop(r);
        wxcaKeyT k = NewKey();
        // The counter runs on across rows and tests, so each row compares the difference and not
        // the value.
        const uint64_t before = wxcaPSStats.wxcaPSExceedMaxCacheSize.curSinceReset;
        EXPECT_EQ(Population_ComposeBasicKey(&p, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr), c.result)
            << c.method << c.bodyLen;
        EXPECT_EQ(Str(k.PostBody), c.postBody) << c.method;
        EXPECT_EQ(wxcaPSStats.wxcaPSExceedMaxCacheSize.curSinceReset - before, c.exceeded ? 1u : 0u) << c.method;
        // The flag follows the result: any refusal, even one that filled some parts, leaves it at
        // 0.
        EXPECT_EQ(p.bBasicKeyComposed, c.result == wxpoKeyBasicComposed ? 1u : 0u);
        if (c.result == wxpoKeyBasicComposed) {
            EXPECT_EQ(Str(k.SiteName), "s");
        }
    }
    EXPECT_TRUE(Logged("11409") && Logged("11414"));
}

struct InvCase {
    const char *method, *uri, *body;
    int         result;
    const char *printable;
};
// The printable form is "/", host, URI and a space, followed by method and body unless the method
// is GET or empty: POST with k=v gives "/h/a POST;;;k=v;;". Methods are compared with case, so
// "get" is refused though its form can still be printed. The row with the empty URI has no form to
// compare.
const InvCase kInv[] = {
    {"", "/a", nullptr, wxpoKeyBasicComposed, "/h/a "},
    {"GET", "/a", nullptr, wxpoKeyBasicComposed, "/h/a "},
    {"get", "/a", nullptr, wxpoKeyMethodNotCacheable, "/h/a get;;;"},
    {"POST", "/a", "k=v", wxpoKeyBasicComposed, "/h/a POST;;;k=v;;"},
    {"GET", "", nullptr, wxpoKeyFailed, nullptr},
};

TEST_F(ReqFixture, BasicKeysOfInvalidationUrls)
{
    std::string host = "h";
    const wxtx h{1, host.data()};
    for (const InvCase &c : kInv) {
        const wxtx m{static_cast<uint32_t>(strlen(c.method)), const_cast<char *>(c.method)};
        const wxtx u{static_cast<uint32_t>(strlen(c.uri)), const_cast<char *>(c.uri)};
        wxcaKeyT k = NewKey();
        // With no request given, the site, host, URI, method and body arguments supply everything
        // the key is made of.
        EXPECT_EQ(Population_ComposeBasicKey(nullptr, &site, &h, &u, &m, c.body, &k, nullptr), c.result) << c.method;
        if (c.printable) {
            EXPECT_EQ(Str(*wxcakeyGetTraditionalBasicKey(&k, 0)), c.printable);
        }
    }
    EXPECT_TRUE(Logged("11401"));
    std::string big(8200, 'b');
    std::string a = "/a";
    const wxtx u{2, a.data()}, post{4, const_cast<char *>("POST")};
    wxcaKeyT k = NewKey();
    // An oversized body given this way ends in wxpoKeyFailed, where the same overrun in a request
    // gives wxpoKeyBodyTooLong.
    EXPECT_EQ(Population_ComposeBasicKey(nullptr, &site, &h, &u, &post, big.c_str(), &k, nullptr), wxpoKeyFailed);
}

// The URI part of a key keeps every distinction the origin may make, since
// the origin gets the URI as the client wrote it: only escapes of letters,
// digits, '-', '_' and '~' are decoded, and parameters are sorted and
// masked.  A request and an invalidation naming the same URI agree.
TEST_F(ReqFixture, KeyUriKeepsWhatTheOriginTellsApart)
{
    // A listed parameter keeps its name and loses its value: sid=1%41 becomes sid=@, so requests
    // that differ only in sid share one key.
    const char *excluded[] = {"sid"};
    wxstrNameList ex = {1, excluded};
    wxhtNormLists lists = {nullptr, nullptr, &ex, nullptr};
    // For "/s?b=%62&a=1" the escape %62 becomes b and the parameters are then put in order, giving
    // "/s?a=1&b=b". The escaped "/", "&", "+", space and "." stay escaped, and a malformed escape
    // such as %zz passes through unchanged.
    struct Case {
        const char *uri, *key;
    } cases[] = {
        {"/a%2fb", "/a%2fb"},
        {"/a%2Fb", "/a%2Fb"},
        {"//a//b", "//a//b"},
        {"/a/./b/../c", "/a/./b/../c"},
        {"/%2e%2E/x", "/%2e%2E/x"},
        {"/p+q%20r%2B", "/p+q%20r%2B"},
        {"/%41%7e%5f%2d%30", "/A~_-0"},
        {"/bad%zz%4", "/bad%zz%4"},
        {"/s?x=a%26y=b", "/s?x=a%26y=b"},
        {"/s?b=%62&a=1", "/s?a=1&b=b"},
        {"/s?sid=1%41&x=%2F", "/s?sid=@&x=%2F"},
        {"/a;p=%41?q", "/a;p=A?q"},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = Req("GET", c.uri);
        wxpoReqT p = Pop(r);
        p.lists = &lists;
        wxcaKeyT k = NewKey();
        ASSERT_EQ(Population_ComposeBasicKey(&p, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr),
                  wxpoKeyBasicComposed)
            << c.uri;
        EXPECT_EQ(Str(k.URI), c.key) << c.uri;

        // Carries only the lists. They must be the same as the request's, or sid would be masked
        // on one side and not on the other.
        wxpoReqT inv{};
        inv.lists = &lists;
        void *scratch = wxmmMallocF(ctx, 4096, nullptr, WXMM_COMMENT);
        // The same host that Req puts into the request; the hashes below can agree only if both
        // sides name it.
        std::string host = "s";
        const wxtx h{1, host.data()};
        const wxtx u{static_cast<uint32_t>(strlen(c.uri)), const_cast<char *>(c.uri)};
        wxcaKeyT ki = NewKey();
        ASSERT_EQ(Population_ComposeBasicKey(&inv, &site, &h, &u, nullptr, nullptr, &ki, scratch),
                  wxpoKeyBasicComposed)
            << c.uri;
        EXPECT_EQ(Str(ki.URI), c.key) << c.uri;
        // Records are looked up in the bucket this hash selects, so an invalidation with a
        // different hash would miss the page it names.
        EXPECT_EQ(wxcakeyHashBasicKey(&ki), wxcakeyHashBasicKey(&k)) << c.uri;
    }
}

// A policy with the given cookie, header and session rules.
struct PolicyFixture {
    // The policy points at the members below it, so the object must stay where it was built and
    // outlive each use of the policy. A copy would still point into the original.
    wxpoCachePolicyT policy{};
    wxpoCookieRuleT  cookie{};
    wxpoHeaderT      header{};
    wxpoHeaderListT  headers{};
    XMLCfg_SessionDefT def{};
    XMLCfg_UrlParamExtractSpecT spec{};
    XMLCfg_SessionCachingRuleT rule{};
    XMLCfg_SessionCachingRuleT *rules[1] = {&rule};
    // A rule kind that is not asked for leaves its pointer null and its count 0, so each table row
    // tests just the rules it switches on.
    PolicyFixture(bool withCookie, uint32_t cookieWithout, const char *headerName, uint32_t forced, bool withSession,
                  uint32_t cacheWith, uint32_t cacheWithout)
    {
        policy.cacheable = 1;
        if (withCookie) {
            cookie.cookieName = const_cast<char *>("lang");
            cookie.ruleName = cookie.cookieName;
            cookie.cacheWithout = cookieWithout;
            policy.mvCookies = &cookie;
            policy.mvCookieCount = 1;
        }
        if (headerName) {
            header.name = const_cast<char *>(headerName);
            header.forced = forced;
            headers.items = &header;
            headers.count = 1;
            policy.mvHeaders = &headers;
        }
        if (withSession) {
            def.name = const_cast<char *>("sid");
            // The session can be found in two places, the cookie SID or the URL parameter sid.
            def.cookieName = const_cast<char *>("SID");
            spec.paramName = const_cast<char *>("sid");
            def.urlParamSpec = &spec;
            rule.name = def.name;
            rule.sessionDef = &def;
            rule.cacheWith = cacheWith;
            rule.cacheWithout = cacheWithout;
            rule.withoutCanBeDerived = 1;
            policy.sessionRules = rules;
            policy.sessionRuleCount = 1;
        }
    }
};

struct VariantCase {
    const char *name;
    bool        cookie;
    uint32_t    cookieWithout;
    const char *header;
    uint32_t    forced;
    bool        session;
    uint32_t    cacheWith, cacheWithout;
    const char *uri;
    std::vector<std::pair<const char *, const char *>> reqHeaders;
    int         result;
    uint32_t    keyType;
    const char *variant;
    const char *message;
};

TEST_F(ReqFixture, VariantsFromCookiesHeadersAndSessions)
{
    // Result 200 goes with a usable key and 201 with a refusal. A refused key still has type 2,
    // and its variant names the reason: a missing lang cookie that is required gives
    // ";NO_COOKIE(lang)". Cookie or header rules that find nothing give type 1 and an empty
    // variant, while a session rule that allows both cases gives type 0.
    const VariantCase cases[] = {
        {"cookie value", true, 1, "Accept-Language", 0, false, 1, 1, "/a", {{"Cookie", "lang=fr"}}, 200, 2, ";lang=fr;", nullptr},
        {"nothing found", true, 1, "Accept-Language", 0, false, 1, 1, "/a", {}, 200, 1, "", nullptr},
        {"header value", false, 1, "Accept-Language", 0, false, 1, 1, "/a", {{"Accept-Language", "de"}}, 200, 2,
         ";Accept-Language=de;", nullptr},
        {"required cookie", true, 0, nullptr, 0, false, 1, 1, "/a", {}, 201, 2, ";NO_COOKIE(lang)", "11426"},
        {"forced header", false, 1, "X-Dev", 1, false, 1, 1, "/a", {}, 201, 2, ";NO_HEADER(X-Dev)", "11427"},
        {"session not with", false, 1, nullptr, 0, true, 0, 1, "/a?sid=42", {}, 201, 2, ";HAS_SESSION(sid)", "11424"},
        {"session not without", false, 1, nullptr, 0, true, 1, 0, "/a", {}, 201, 2, ";NO_SESSION(sid)", "11425"},
        {"session allowed both", false, 1, nullptr, 0, true, 1, 1, "/a?sid=42", {}, 200, 0, "", nullptr},
    };
    for (const VariantCase &c : cases) {
        PolicyFixture pf(c.cookie, c.cookieWithout, c.header, c.forced, c.session, c.cacheWith, c.cacheWithout);
        wxhtreqT *r = Req("GET", c.uri, "", c.reqHeaders);
        wxpoReqT p = Pop(r);
        wxcaKeyT k = NewKey();
        ASSERT_EQ(Population_ComposeBasicKey(&p, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr), wxpoKeyBasicComposed);
        // No row expects 9, so a call that failed to set the type would show up.
        uint32_t type = 9;
        EXPECT_EQ(Population_ComposeKeyWithPolicy(&p, &pf.policy, 0, &k, &type), c.result) << c.name;
        EXPECT_EQ(type, c.keyType) << c.name;
        EXPECT_EQ(Str(k.MultiVersion), c.variant) << c.name;
        // Set for refused keys too, unlike the basic flag, which stays 0 on a refusal.
        EXPECT_EQ(p.bFullKeyComposed, 1u);
        if (c.message) {
            EXPECT_TRUE(Logged(c.message)) << c.name;
        }
    }
    EXPECT_TRUE(Logged("11415"));
}

TEST_F(ReqFixture, CompressedVariantAndRecomposition)
{
    PolicyFixture pf(true, 1, nullptr, 0, false, 1, 1);
    wxhtreqT *r = Req("GET", "/a", "", {{"Cookie", "lang=fr"}});
    wxpoReqT p = Pop(r);
    wxcaKeyT k = NewKey();
    ASSERT_EQ(Population_ComposeBasicKey(&p, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr), wxpoKeyBasicComposed);
    uint32_t type = 0;
    p.fetchCompress = 1;
    // There is no policy here, so the compressed form alone makes the key a variant, with "gp" as
    // its only part.
    EXPECT_EQ(Population_ComposeKeyWithPolicy(&p, nullptr, 1, &k, &type), 200);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(k.Compressed, 1u);
    // Asking for the printable form between the two compositions gives the second one an old form
    // that it has to discard.
    EXPECT_EQ(Str(*wxcakeyGetTraditionalKey(&k, 0)), "/s/a ;gp");
    // Composed again: the stale printable form goes with the old parts.
    p.fetchCompress = 0;
    EXPECT_EQ(Population_ComposeKeyWithPolicy(&p, &pf.policy, 1, &k, &type), 200);
    EXPECT_EQ(k.Compressed, 0u);
    EXPECT_EQ(Str(*wxcakeyGetTraditionalKey(&k, 0)), "/s/a ;lang=fr;");
}

TEST_F(ReqFixture, ResponseCookiesAgainstTheRequest)
{
    PolicyFixture pf(true, 1, nullptr, 0, true, 1, 0);
    // The fixture turns this on; here a session that may not be missing has to be refused when
    // only the response brings it.
    pf.rule.withoutCanBeDerived = 0;
    // The cookie records below point into these strings, which therefore have to live to the end
    // of the test.
    std::string lang = "lang", fr = "fr", de = "de", sid = "SID", v = "7";
    const wxpoSetCookieT same{{4, lang.data()}, {2, fr.data()}}, other{{4, lang.data()}, {2, de.data()}};
    const wxpoSetCookieT sess{{3, sid.data()}, {1, v.data()}};
    wxhtreqT *withLang = Req("GET", "/a", "", {{"Cookie", "lang=fr"}});
    EXPECT_EQ(CompareRequestAndResponseCookies(withLang, &same, 1, &pf.policy), 200);
    // The request sent fr and the response sets de, so the page no longer matches the value its
    // key would be made from.
    EXPECT_EQ(CompareRequestAndResponseCookies(withLang, &other, 1, &pf.policy), 201);
    EXPECT_TRUE(Logged("11411"));
    wxhtreqT *bare = Req("GET", "/a");
    // The response sets a cookie that the request did not send at all; this has its own message,
    // apart from that of a changed value.
    EXPECT_EQ(CompareRequestAndResponseCookies(bare, &same, 1, &pf.policy), 201);
    EXPECT_TRUE(Logged("11410"));
    EXPECT_EQ(CompareRequestAndResponseCookies(bare, &sess, 1, &pf.policy), 201);
    // The session counts as sent when it is in the URL: sid=7 there matches SID=7 in the response.
    wxhtreqT *inUrl = Req("GET", "/a?sid=7");
    EXPECT_EQ(CompareRequestAndResponseCookies(inUrl, &sess, 1, &pf.policy), 200);
}

TEST_F(ReqFixture, DerivedPoliciesAndSchemes)
{
    const wxpoVaryT cookies[] = {{"lang", 0}};
    wxpoVaryListsT vary{nullptr, 0, cookies, 1, 0};
    wxpoCachePolicyT *a = CompareAndMergeVaryCachePolicies(&vary, nullptr);
    ASSERT_NE(a, nullptr);
    // The rule is the reverse of the flag in the vary entry: 0 there means that a page may also be
    // cached without the cookie.
    EXPECT_EQ(a->mvCookies[0].cacheWithout, 1u);
    EXPECT_EQ(CompareAndMergeVaryCachePolicies(&vary, a), nullptr);   // already reflects it
    // A separate object with the same content as a, used below to show that schemes are compared
    // by content and not by address.
    wxpoCachePolicyT *b = CompareAndMergeVaryCachePolicies(&vary, nullptr);
    const wxpoVaryT forced[] = {{"lang", 1}};
    wxpoVaryListsT vary2{nullptr, 0, forced, 1, 0};
    // The same cookie, now forced, contradicts what a allows, so merging gives a new policy
    // instead of null.
    wxpoCachePolicyT *c = CompareAndMergeVaryCachePolicies(&vary2, a);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Logged("11453"));

    // Two derived policies with the same single cookie are one scheme.
    TestKey k("pol", "/p", "GET", "", ";lang=fr;");
    wxcaInsertParamsT p = Params();
    p.policy = a;
    wxcaDocT *s = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyVariant, &p, &s), 0);
    // A derived policy starts with no references. Inserting the variant also creates its master,
    // and each of the two records takes one.
    EXPECT_EQ(a->refCount, 2);   // master and slave
    p.policy = b;
    EXPECT_EQ(wxpoIsCacheSchemeChanged(s->pMasterDocument, &p, 1), 0);
    p.policy = c;
    EXPECT_EQ(wxpoIsCacheSchemeChanged(s->pMasterDocument, &p, 1), 1);
    // A changed scheme replaces the family; the old policy lives on in it.
    wxcaDocT *s2 = nullptr;
    // Naming the old master while p.policy is c makes the insert see the changed scheme, although
    // the key is the same.
    p.master = s->pMasterDocument;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyVariant, &p, &s2), 0);
    EXPECT_NE(s2->pMasterDocument, s->pMasterDocument);
    EXPECT_TRUE(s->bDocObsolete && s->pMasterDocument->bDocObsolete);
    // Neither record is given a body, so recording is ended and the update flag cleared by hand on
    // both.
    Cache_EndRecordingInvs(s);
    s->bInUpdate = 0;
    Cache_EndRecordingInvs(s2);
    s2->bInUpdate = 0;
    // No record took b, so its count is still 0. It has to be raised first for the release to
    // bring it back to 0 and free it; b must not be used afterwards.
    wxpoPolicyAddRef(b);
    wxpoPolicyRelease(b);   // back to 0: freed
}
}  // namespace
