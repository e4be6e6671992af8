// Values of ESI variables for a request: each variable with its key,
// list membership, defaults, missing values and the shared buffer's
// growth, and what a variable writes into the page.
#include <gtest/gtest.h>

#include <cstring>

#include "vars_env.h"

namespace {

// The reference is wrapped in a vars element so that the real parser builds the node, with its key
// and default. Null means that the page was refused or held no variable.
const PPC_TagInfoBlock *Var(const std::string &ref)
{
    const PPC_TagInfoBlock *page = VPage("<esi:vars>" + ref + "</esi:vars>");
    return page ? VFind(page, PPC_TAG_VARIABLE) : nullptr;
}

std::string Value(wxhtreqT *req, const PPC_TagInfoBlock *var, const PPC_EnvItem *envs = nullptr)
{
    const char *v = nullptr;
    // Starts at -1 so that the check for 0 below proves the lookup stored a length even when it
    // found nothing.
    int32_t len = -1;
    const char *r = PPC_VariableLookUp(req, envs, var, &v, &len, VCtx());
    EXPECT_EQ(r, v);
    if (!r) {
        EXPECT_EQ(len, 0);
        return "<none>";
    }
    // Built from the length, so the value need not end in a NUL.
    return std::string(v, static_cast<size_t>(len));
}

struct LookCase {
    const char *name;
    const char *head;   // request head, one header a line
    const char *ref;    // the variable reference
    const char *want;   // "<none>" for no value
    // An empty text means a request without a body.
    const char *body;
};

// Carries no header but Host, so it serves the rows where a cookie, language, referer or user
// agent is missing.
const char kGet[] = "GET /p HTTP/1.1\nHost: www.example.com\n";
const char kFirefox[] = "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0";

TEST(EsiVariables, LookupTable)
{
    // Must outlive the table, because rows keep pointers into this string.
    const std::string firefox = std::string("GET / HTTP/1.1\nHost: h\nUser-Agent: ") + kFirefox + "\n";
    const LookCase cases[] = {
        // Cookies: every Cookie header in order; an empty cookie has no
        // value and its default does not stand in for it.
        {"cookie in second header", "GET / HTTP/1.1\nHost: h\nCookie: a=1\nCookie: b=2\n", "$(HTTP_COOKIE{b})", "2", ""},
        {"cookie among several", "GET / HTTP/1.1\nHost: h\nCookie: a=1; b=xy; c=3\n", "$(HTTP_COOKIE{b})", "xy", ""},
        {"empty cookie ignores default", "GET / HTTP/1.1\nHost: h\nCookie: a=\n", "$(HTTP_COOKIE{a}|'x')", "<none>", ""},
        {"absent cookie takes default", "GET / HTTP/1.1\nHost: h\nCookie: b=1\n", "$(HTTP_COOKIE{a}|'x')", "x", ""},
        {"no cookie header takes default", kGet, "$(HTTP_COOKIE{a}|'x')", "x", ""},
        {"cookie names are case-sensitive", "GET / HTTP/1.1\nHost: h\nCookie: A=1\n", "$(HTTP_COOKIE{a})", "<none>", ""},
        {"absent cookie without default", "GET / HTTP/1.1\nHost: h\nCookie: b=1\n", "$(HTTP_COOKIE{a})", "<none>", ""},
        // Accept-Language: membership of a language token.
        {"language listed", "GET / HTTP/1.1\nHost: h\nAccept-Language: de, en;q=0.5\n", "$(HTTP_ACCEPT_LANGUAGE{en})", "en", ""},
        {"language not listed", "GET / HTTP/1.1\nHost: h\nAccept-Language: de, fr\n", "$(HTTP_ACCEPT_LANGUAGE{en}|'no')", "no", ""},
        {"language case-sensitive", "GET / HTTP/1.1\nHost: h\nAccept-Language: EN\n", "$(HTTP_ACCEPT_LANGUAGE{en})", "<none>", ""},
        {"language without header", kGet, "$(HTTP_ACCEPT_LANGUAGE{en}|'d')", "d", ""},
        // Host and Referer.
        {"host", kGet, "$(HTTP_HOST)", "www.example.com", ""},
        {"host with port", "GET / HTTP/1.1\nHost: h.example:8080\n", "$(HTTP_HOST)", "h.example:8080", ""},
        {"no host takes default", "GET / HTTP/1.0\n", "$(HTTP_HOST|'none')", "none", ""},
        {"referer keeps its query", "GET / HTTP/1.1\nHost: h\nReferer: http://a.example/b?x=1&y=2;z,w\n", "$(HTTP_REFERER)",
         "http://a.example/b?x=1&y=2;z,w", ""},
        {"no referer", kGet, "$(HTTP_REFERER|'-')", "-", ""},
        // User agents.
        {"linux is other", firefox.c_str(), "$(HTTP_USER_AGENT{os})", "OTHER", ""},
        {"firefox is mozilla", firefox.c_str(), "$(HTTP_USER_AGENT{browser})", "MOZILLA", ""},
        {"sunos is unix", "GET / HTTP/1.1\nHost: h\nUser-Agent: Mozilla/4.7 [en] (X11; U; SunOS 5.8 sun4u)\n",
         "$(HTTP_USER_AGENT{os})", "UNIX", ""},
        {"windows", "GET / HTTP/1.1\nHost: h\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\n",
         "$(HTTP_USER_AGENT{os})", "Windows", ""},
        {"msie", "GET / HTTP/1.1\nHost: h\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\n",
         "$(HTTP_USER_AGENT{browser})", "MSIE", ""},
        {"unknown browser", "GET / HTTP/1.1\nHost: h\nUser-Agent: curl/8.1\n", "$(HTTP_USER_AGENT{browser})", "Other", ""},
        {"unknown key", firefox.c_str(), "$(HTTP_USER_AGENT{platform})", "<none>", ""},
        {"unknown key takes default", firefox.c_str(), "$(HTTP_USER_AGENT{platform}|'p')", "p", ""},
        {"no user agent", kGet, "$(HTTP_USER_AGENT{os}|'u')", "u", ""},
        // Headers by name, as received.
        {"headers joined", "GET / HTTP/1.1\nHost: h\nX-A: 1\nX-A: 2\n", "$(HTTP_HEADER{x-a})", "1, 2", ""},
        {"empty header ends the join", "GET / HTTP/1.1\nHost: h\nX-A: 1\nX-A:\nX-A: 3\n", "$(HTTP_HEADER{x-a})", "1", ""},
        {"header name without case", "GET / HTTP/1.1\nHost: h\nx-Trace: t\n", "$(HTTP_HEADER{X-TRACE})", "t", ""},
        {"missing header takes default", kGet, "$(HTTP_HEADER{x-b}|'d')", "d", ""},
        // Query strings.
        {"decoded parameter", "GET /p?p=a%20b HTTP/1.1\nHost: h\n", "$(QUERY_STRING{p})", "a b", ""},
        {"parameter as received", "GET /p?p=a%20b HTTP/1.1\nHost: h\n", "$(QUERY_STRING_ENCODED{p})", "a%20b", ""},
        {"decoded parameter by name", "GET /p?p=a+b HTTP/1.1\nHost: h\n", "$(QUERY_STRING_DECODED{p})", "a b", ""},
        {"whole query as received", "GET /p?p=a%20b&q=1 HTTP/1.1\nHost: h\n", "$(QUERY_STRING)", "p=a%20b&q=1", ""},
        {"whole query encoded form", "GET /p?p=a%20b HTTP/1.1\nHost: h\n", "$(QUERY_STRING_ENCODED)", "p=a%20b", ""},
        {"no query takes default", "GET /p HTTP/1.1\nHost: h\n", "$(QUERY_STRING|'none')", "none", ""},
        {"missing parameter", "GET /p?q=1 HTTP/1.1\nHost: h\n", "$(QUERY_STRING{p}|'d')", "d", ""},
        {"parameter without value", "GET /p?p&q=1 HTTP/1.1\nHost: h\n", "$(QUERY_STRING{p}|'d')", "d", ""},
        {"query before body", "POST /p?p=q HTTP/1.1\nHost: h\nContent-Type: application/x-www-form-urlencoded\nContent-Length: 3\n",
         "$(QUERY_STRING{p})", "q", "p=b"},
        {"body parameter", "POST /p HTTP/1.1\nHost: h\nContent-Type: application/x-www-form-urlencoded\nContent-Length: 7\n",
         "$(QUERY_STRING{p})", "b c", "p=b%20c"},
        {"post body is the query", "POST /p?x=1 HTTP/1.1\nHost: h\nContent-Type: application/x-www-form-urlencoded\nContent-Length: 7\n",
         "$(QUERY_STRING)", "p=b%20c", "p=b%20c"},
        // The authentication token has no value here.
        {"auth token", kGet, "$(TAVRIN_AUTH_TOKEN|'d')", "<none>", ""},
        {"auth token without host", "GET / HTTP/1.0\n", "$(TAVRIN_AUTH_TOKEN|'d')", "d", ""},
    };
    for (const LookCase &c : cases) {
        // Each row gets its own request and tree, so no row can see values cached on another's
        // request.
        wxhtreqT *r = VReq(c.head, c.body);
        const PPC_TagInfoBlock *v = Var(c.ref);
        // Stops the table at a reference that did not parse, since the lookup needs a node.
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(Value(r, v), c.want) << c.name;
    }
}

TEST(EsiVariables, UserAgentVersion)
{
    wxhtreqT *r = VReq("GET / HTTP/1.1\nHost: h\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\n");
    const wxhtvsnT *vs = wxhtuaGetBrowserVsn(wxhtreqGetUA(r));
    ASSERT_NE(vs, nullptr);
    // The expected text is built from the version the user-agent parser found, and the last check
    // pins that to 6.0. A failure thus shows whether the parser or the variable is wrong.
    const std::string want = std::to_string(vs->major) + "." + std::to_string(vs->minor);
    EXPECT_EQ(Value(r, Var("$(HTTP_USER_AGENT{version})")), want);
    EXPECT_EQ(want, "6.0");
}

TEST(EsiVariables, DecodedQueryWithoutKeyReportsAndTakesDefault)
{
    wxhtreqT *r = VReq("GET /p?a=1 HTTP/1.1\nHost: h\n");
    // This form needs a key. Without one the query a=1 is not used: the default dd is the value,
    // and an event is logged.
    EXPECT_EQ(Value(r, Var("$(QUERY_STRING_DECODED|'dd')")), "dd");
    EXPECT_NE(VEvents().find("11971"), std::string::npos) << VEvents();
}

TEST(EsiVariables, EnvironmentsByNameAndEntry)
{
    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    // The hash has to be set up before the insert. Key and value are passed with their lengths,
    // without the closing NUL.
    ASSERT_NE(lmdHashInit(&store, VCtx()), nullptr);
    ASSERT_NE(lmdHashInsert("color", 5, "blue", 4, &store, VCtx()), nullptr);
    const char body[] = "<esi-environment>...</esi-environment>";
    PPC_EnvItem other = {"other", nullptr, "x", 1, nullptr};
    // The environments form a chain through the last member, so this one must be declared after
    // the one it points to. The lookups below start at env and reach "other" through that link.
    PPC_EnvItem env = {"site", &store, body, static_cast<int32_t>(strlen(body)), &other};
    wxhtreqT *r = VReq(kGet);
    // With a key the value comes from the environment's hash; without one it is the body text,
    // taken whole.
    EXPECT_EQ(Value(r, Var("$(site{color})"), &env), "blue");
    EXPECT_EQ(Value(r, Var("$(site)"), &env), body);
    EXPECT_EQ(Value(r, Var("$(other)"), &env), "x");
    // The environment exists but has no such entry, which is a different path from the unknown
    // name in the last check.
    EXPECT_EQ(Value(r, Var("$(site{size}|'d')"), &env), "<none>");   // environments take no default
    EXPECT_EQ(Value(r, Var("$(Site{color})"), &env), "<none>");      // names are case-sensitive
    EXPECT_EQ(Value(r, Var("$(nothere)"), &env), "<none>");
}

// Request data written into the page cannot add markup; environment
// values (origin content) are written as they are.
TEST(EsiVariables, PageOutputEscapesRequestData)
{
    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    ASSERT_NE(lmdHashInit(&store, VCtx()), nullptr);
    ASSERT_NE(lmdHashInsert("html", 4, "<b>x</b>", 8, &store, VCtx()), nullptr);
    PPC_EnvItem env = {"e", &store, nullptr, 0, nullptr};
    // The script tag arrives percent-encoded and the cookie and X-Q values arrive raw, so the
    // table covers escaping both after decoding and of text as received. Between them the values
    // contain all five characters that are escaped: < > & ' and ".
    wxhtreqT *r = VReq("GET /p?q=%3Cscript%3Ealert(1)%3C/script%3E HTTP/1.1\nHost: h\nCookie: c=a'&b<i>\nX-Q: \"q\"\n");
    // Request and environments are in the same scope, so the output call has to tell the two
    // sources apart by the variable itself.
    PPC_VarScope scope = {r, &env};
    struct Case {
        const char *ref, *want;
    } cases[] = {
        {"$(QUERY_STRING{q})", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"$(HTTP_COOKIE{c})", "a&#39;&amp;b&lt;i&gt;"},
        {"$(HTTP_HEADER{x-q})", "&quot;q&quot;"},
        {"$(HTTP_HOST)", "h"},
        {"$(e{html})", "<b>x</b>"},
        {"$(HTTP_COOKIE{none})", ""},
    };
    for (const Case &c : cases) {
        wxtx out = {};
        ASSERT_EQ(PPC_VariableOutput(&scope, Var(c.ref), VCtx(), &out), 0) << c.ref;
        // The pointer may be null for empty output, and a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(std::string(out.ptr ? out.ptr : "", out.len), c.want) << c.ref;
    }
}

// A joined header value larger than the shared comparison buffer's 4096
// bytes grows it to the larger of twice its size and the size needed.
TEST(EsiVariables, SharedHeaderBufferGrows)
{
    // Drops whatever buffer an earlier test left behind; one that had already grown would not grow
    // again, and the event checked below would be missing.
    PPC_VarBuffersRelease();
    const std::string a(3000, 'a');
    // Two values of 3000 bytes joined by ", " need 6002 bytes. That is more than 4096 and less
    // than twice 4096, so the doubled size is chosen and the event reports 8192.
    wxhtreqT *r = VReq("GET / HTTP/1.1\nHost: h\nX-Big: " + a + "\nX-Big: " + a + "\n");
    // The variable stands in a comparison because it is the evaluation of expressions that uses
    // the shared buffer; the plain lookup further down does not show the growth.
    const PPC_TagInfoBlock *page =
        VPage("<esi:choose><esi:when test=\"$(HTTP_HEADER{x-big}) == 'a'\">y</esi:when></esi:choose>");
    ASSERT_NE(page, nullptr);
    const PPC_VarScope scope = {r, nullptr};
    EXPECT_EQ(PPC_EvaluateExpr(&scope, VFind(page, PPC_TAG_WHEN)->u.when.test), 0);
    EXPECT_NE(VEvents().find("grew to 8192 bytes"), std::string::npos) << VEvents();
    // The page-output form joins into the caller's context without limit.
    EXPECT_EQ(Value(r, Var("$(HTTP_HEADER{x-big})")), a + ", " + a);
    // Gives the grown buffer back, so that later tests start from the same state as this one.
    PPC_VarBuffersRelease();
}

TEST(EsiVariables, HeaderWithoutKeyReports)
{
    // The parser refuses HTTP_HEADER without a key; a tree built otherwise
    // still has no value for it.
    PPC_TagInfoBlock node = {};
    // Just the kind, the code and the default are set; the rest of the node is zero, so it has no
    // key.
    node.kind = PPC_TAG_VARIABLE;
    node.u.var.code = PPC_VAR_HTTP_HEADER;
    char dflt[] = "d";
    node.u.var.dflt = dflt;
    EXPECT_EQ(Value(VReq(kGet), &node), "<none>");
    EXPECT_NE(VEvents().find("11964"), std::string::npos) << VEvents();
}

}  // namespace
