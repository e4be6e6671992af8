// Normalised URIs and POST bodies, parameters, cookies, multipart bodies,
// removing a query parameter and the execution-context id.
#include "wxht_env.h"

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {

wxhtreqT *Req(const char *method, const char *uri) { return wxhtreqCreate(HtCtx(), method, uri, 1, 1); }

wxhtreqT *Post(const std::string &contentType, const std::string &body)
{
    wxhtreqT *r = Req("POST", "/form?q=fromquery");
    if (!contentType.empty()) wxhtreqAddHeader(r, wxhtH_ContentType, contentType.c_str());
    wxbrBrigadeT *b = wxhtrpbBrigadeInit(body.data(), static_cast<uint32_t>(body.size()), 0, r->memCtx);
    wxhtreqSetEntityData(r, b, static_cast<uint32_t>(body.size()));
    return r;
}

std::string PostBody(wxhtreqT *r)
{
    uint32_t len = 0;
    const char *p = wxhtreqGetPostBody(r, &len);
    return p ? std::string(p, len) : "<none>";
}

TEST(WxhtreqNormalize, SortingExclusionSlashesAndDecoding)
{
    const char *excluded[] = {"sid"};
    wxstrNameList ex = {1, excluded};
    wxhtNormLists lists = {nullptr, nullptr, &ex, nullptr};
    struct Case {
        const char *uri;
        int         mode;
        const char *norm, *path, *query;
    } cases[] = {
        {"/p?b=2&a=1", 2, "/p?a=1&b=2", "/p", "b=2&a=1"},
        {"/p?a=1&b=2", 2, "/p?a=1&b=2", "/p", "a=1&b=2"},
        {"/p?sid=abc&x=1", 2, "/p?sid=@&x=1", "/p", "sid=abc&x=1"},
        {"//a//b", 2, "/a/b", "/a/b", ""},
        {"/a%41%20b", 2, "/aA%20b", "/aA%20b", ""},
        {"/a%41+b", 1, "/aA b", "/aA b", ""},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = Req("GET", c.uri);
        EXPECT_EQ(S(wxhtreqGetNormalizedURI(r, c.mode, &lists)), c.norm) << c.uri;
        EXPECT_EQ(S(wxhtreqGetNormalizedURIOnlyNoParamManip(r, c.mode, &lists)), c.path) << c.uri;
        EXPECT_EQ(S(wxhtreqGetNormalizedQueryStringInURINoParamManip(r, c.mode, &lists)), c.query) << c.uri;
    }
}

TEST(WxhtreqParams, ListsAndDecodedValues)
{
    wxhtreqT *r = Post("application/x-www-form-urlencoded", "name=J%C3%B6rg+M&empty=&q=frombody");
    wxtx q = T("q"), name = T("name"), empty = T("empty"), none = T("none");
    EXPECT_EQ(S(wxhtreqGetParamValue(r, wxhtreqFindQueryParam(r, &q), 0)), "frombody");
    wxtxParam *n = wxhtreqFindQueryParamFromPostOnly(r, &name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(S(wxhtreqGetParamValue(r, n, 0)), "J%C3%B6rg+M");
    EXPECT_EQ(S(wxhtreqGetParamValue(r, n, 1)), "J\xc3\xb6rg M");
    EXPECT_EQ(S(wxhtreqGetParamValue(r, n, 2)), "J\xc3\xb6rg+M");
    EXPECT_EQ(S(wxhtreqGetParamValue(r, wxhtreqFindQueryParam(r, &empty), 0)), "");
    EXPECT_EQ(wxhtreqFindQueryParam(r, &none), nullptr);
    EXPECT_EQ(S(wxhtreqGetQuery(r, 0, nullptr)), "name=J%C3%B6rg+M&empty=&q=frombody");
    // A GET: the query, and no parameters from a text without '=' or '&'.
    wxhtreqT *g = Req("GET", "/p;s=1?a=1&b=%41");
    wxtx a = T("a"), b = T("b"), s = T("s");
    EXPECT_EQ(S(wxhtreqGetParamValue(g, wxhtreqFindQueryParam(g, &a), 0)), "1");
    EXPECT_EQ(S(wxhtreqGetParamValue(g, wxhtreqFindQueryParam(g, &b), 1)), "A");
    XMLCfg_UrlParamExtractSpecT spec = {};
    char pname[] = "s";
    spec.paramName = pname;
    XMLCfg_SessionDefT def = {};
    def.urlParamSpec = &spec;
    uint32_t src = 0;
    const wxtx *v = nullptr;
    EXPECT_EQ(wxhtreqGetSessionValue(g, &def, &src, &v), 0);
    EXPECT_EQ(S(v), "1");
    EXPECT_EQ(src, WXHT_SRC_URL);
    (void)s;
    wxhtreqT *plain = Req("GET", "/p?justtext");
    EXPECT_EQ(wxhtreqFindQueryParam(plain, &a), nullptr);
}

TEST(WxhtreqCookies, CollectFindAndMalformed)
{
    wxhtreqT *r = Req("GET", "/");
    wxhtreqAddHeader(r, wxhtH_Cookie, "a=1; b=\"x y\"");
    wxhtreqAddHeader(r, wxhtH_Cookie, "c, a=2");
    int32_t n = 0;
    wxtxParam *arr = nullptr;
    ASSERT_EQ(wxhtreqCollectCookies(r, &n, &arr), 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(S(arr[0].name) + "=" + S(arr[0].value), "a=1");
    EXPECT_EQ(S(arr[1].name) + "=" + S(arr[1].value), "b=x y");
    EXPECT_EQ(S(arr[2].name) + "=" + S(arr[2].value), "c=");
    EXPECT_EQ(arr[3].lastEntry, 1u);
    wxtx a = T("a"), z = T("z");
    uint32_t has = 0;
    wxtxParam *c = nullptr;
    EXPECT_EQ(wxhtreqFindCookie(r, &a, &has, &c), 0);
    EXPECT_EQ(S(c->value), "1");
    EXPECT_EQ(has, 1u);
    EXPECT_EQ(wxhtreqFindCookie(r, &z, &has, &c), 0);
    EXPECT_EQ(c, nullptr);
    // An unterminated quote: every cookie call fails.
    wxhtreqT *bad = Req("GET", "/");
    wxhtreqAddHeader(bad, wxhtH_Cookie, "a=1; b=\"x y");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(wxhtreqCollectCookies(bad, &n, &arr), 513);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(wxhtreqFindCookie(bad, &a, &has, &c), 513);
    }
}

std::string Multipart(const std::vector<std::pair<std::string, std::string>> &parts, const std::string &extraHdr = "")
{
    std::string s;
    for (auto &p : parts)
        s += "--BB\r\nContent-Disposition: form-data; name=\"" + p.first + "\"\r\n" + extraHdr + "\r\n" + p.second + "\r\n";
    return s + "--BB--\r\n";
}

TEST(WxhtreqMultipart, FlattenedWithEncodedValues)
{
    const std::string ct = "multipart/form-data; boundary=BB";
    EXPECT_EQ(PostBody(Post(ct, Multipart({{"p", "one"}, {"q", "two"}}))), "p=one&q=two");
    // A value cannot add parameters of its own to the cache key.
    wxhtreqT *forge = Post(ct, Multipart({{"p", "x&admin=1"}, {"q", "a=b%"}}));
    EXPECT_EQ(PostBody(forge), "p=x%26admin%3d1&q=a%3db%25");
    wxtx admin = T("admin"), p = T("p");
    EXPECT_EQ(wxhtreqFindQueryParamFromPostOnly(forge, &admin), nullptr);
    EXPECT_EQ(S(wxhtreqGetParamValue(forge, wxhtreqFindQueryParamFromPostOnly(forge, &p), 1)), "x&admin=1");
    const char *none[] = {nullptr};
    (void)none;
    EXPECT_EQ(S(wxhtreqGetNormalizedEntityDataNoParamManip(forge, 0, nullptr)), "p=x%26admin%3d1&q=a%3db%25");
    // Not usable: a non-text part, a body that starts with the closing
    // delimiter, another multipart subtype, a missing boundary.
    EXPECT_EQ(PostBody(Post(ct, Multipart({{"p", "x"}}, "Content-Type: image/png\r\n"))), "<none>");
    EXPECT_EQ(PostBody(Post(ct, "--BB--\r\n")), "<none>");
    EXPECT_EQ(PostBody(Post("multipart/mixed; boundary=BB", Multipart({{"p", "x"}}))), "<none>");
    EXPECT_EQ(PostBody(Post("multipart/form-data", Multipart({{"p", "x"}}))), Multipart({{"p", "x"}}));
    EXPECT_EQ(PostBody(Post(ct, Multipart({{"p", "x"}}, "Content-Type: text/plain\r\n"))), "p=x");
    // A part longer than a body buffer (64 bytes here) flattens the same.
    std::string big(150, 'v');
    EXPECT_EQ(PostBody(Post(ct, Multipart({{"big", big}}))), "big=" + big);
}

TEST(WxhtreqRemoveParam, EveryOccurrence)
{
    struct Case {
        const char *uri, *name, *after;
    } cases[] = {{"/p?a=1&b=2&a=3", "a", "/p?b=2"}, {"/p?ba=1", "a", "/p?ba=1"}, {"/p?b=2&a=1", "a", "/p?b=2"},
                 {"/p?a=1", "a", "/p?"},            {"/p", "a", "/p"}};
    for (const Case &c : cases) {
        wxhtreqT *r = Req("GET", c.uri);
        wxtx n = T(c.name);
        wxhtreqRemoveParamFromURI(r, &n);
        EXPECT_EQ(S(wxhtreqGetURI(r)), c.after) << c.uri;
    }
}

TEST(WxhtreqEcid, ContextAndLegacyForms)
{
    XMLCfg_MiscT misc = {};
    XMLCfg_InternalT internal = {};
    internal.misc = &misc;
    globalCfg.internal = &internal;
    wxlgECID rec;
    memset(&rec, 0, sizeof rec);
    // The record's text lives in the default memory context, as the
    // logging layer keeps it.
    rec.QevBaseEcidCtxDsc = wxtx{8, wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 1, "1.base;0", 8)};

    misc.legacyEcidEnabled = 1;
    wxhtreqT *a = Req("GET", "/");
    EXPECT_EQ(wxhtreqSetECIDStr(a, &rec), 524);
    EXPECT_EQ(S(wxhtreqFindHeader(a, wxhtH_ECIDContext)->value), "1.base;0");
    wxhtreqT *b = Req("GET", "/");
    wxhtreqAddHeader(b, wxhtH_ECIDContext, "2.adopted;1");
    EXPECT_EQ(wxhtreqSetECIDStr(b, &rec), 525);
    EXPECT_EQ(S(rec.QevBaseEcidCtxDsc), "2.adopted;1");
    wxhtreqT *c = Req("GET", "/");
    wxhtreqAddHeader(c, wxhtH_ECIDContext, "junk");
    EXPECT_EQ(wxhtreqSetECIDStr(c, &rec), 513);

    misc.legacyEcidEnabled = 2;
    struct Case {
        const char *value;
        int         result;
        const char *after;
    } cases[] = {{"X,41", 525, "X,42"}, {"X", 513, "X"}, {"X,4a", 513, "X,4a"}, {"X, 0", 525, "X,1"}};
    for (const Case &k : cases) {
        wxhtreqT *r = Req("GET", "/");
        wxhtreqAddHeader(r, wxhtH_TavrinECID, k.value);
        EXPECT_EQ(wxhtreqSetECIDStr(r, &rec), k.result) << k.value;
        EXPECT_EQ(S(wxhtreqFindHeader(r, wxhtH_TavrinECID)->value), k.after) << k.value;
    }
    globalCfg.internal = nullptr;
}

}  // namespace
