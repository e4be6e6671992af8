// Fragment URLs from include src pieces: request data fills in path and
// query, percent-encoded, and never chooses the scheme, host or port.
#include <gtest/gtest.h>

#include "vars_env.h"

namespace {

// "<refused>" when the URL is refused.
std::string Expand(wxhtreqT *req, const std::string &src)
{
    // The src text is pasted between double quotes, so a case must not contain one itself;
    // defaults are therefore written in single quotes, as in |'d'.
    const PPC_TagInfoBlock *page = VPage("<esi:include src=\"" + src + "\"/>");
    if (!page) return "<no page>";
    const PPC_TagInfoBlock *inc = VFind(page, PPC_TAG_INCLUDE);
    if (!inc) return "<no include>";
    // The scope has a request and no environment list, so what fills the variables in these URLs
    // comes from request data.
    const PPC_VarScope scope = {req, nullptr};
    wxtx out = {};
    const int rc = PPC_ExpandFragmentURL(&scope, inc->u.load.src, VCtx(), &out);
    // Return code 9 is the refusal and becomes a marker the table can compare with. Another
    // nonzero code fails the check below with the src text named. A null result pointer gives
    // "<null>", which keeps it apart from an empty URL.
    if (rc == 9) return "<refused>";
    EXPECT_EQ(rc, 0) << src;
    return out.ptr ? std::string(out.ptr, out.len) : "<null>";
}

TEST(EsiFragmentUrls, RequestDataStaysInPathAndQuery)
{
    // The values are chosen so that decoding matters: u is received as a%26b%3Dc, decodes to a&b=c
    // and must come out escaped again, or it would add a second parameter to the fragment's query.
    // The cookie s holds raw slashes, and crlf decodes to a real line break.
    wxhtreqT *r = VReq("GET /page?u=a%26b%3Dc&h=evil.example:8080&abs=http://evil.example/x&dots=..&crlf=a%0D%0ASet-Cookie:x"
                       "&hash=a%23b&sp=a+b&id=42 HTTP/1.1\nHost: www.example.com\nCookie: s=../../admin\n");
    struct Case {
        const char *name, *src, *want;
    } cases[] = {
        {"literal only", "http://o.example/frag?a=1", "http://o.example/frag?a=1"},
        {"decoded value re-encoded in query", "/frag?user=$(QUERY_STRING{u})", "/frag?user=a%26b%3Dc"},
        {"value in path", "/frag/$(QUERY_STRING{id}).html", "/frag/42.html"},
        {"slashes in a path value stay inside the segment", "/p/$(HTTP_COOKIE{s})/x", "/p/..%2F..%2Fadmin/x"},
        {"host value in a path", "http://o.example/by/$(HTTP_HOST)", "http://o.example/by/www.example.com"},
        {"port-looking value in a path", "/by/$(QUERY_STRING{h})", "/by/evil.example%3A8080"},
        {"whole url as a relative path", "$(QUERY_STRING{abs})", "http%3A%2F%2Fevil.example%2Fx"},
        {"hash encoded", "/f?x=$(QUERY_STRING{hash})", "/f?x=a%23b"},
        {"blank encoded", "/f?x=$(QUERY_STRING{sp})", "/f?x=a%20b"},
        {"whole query as received", "/f?$(QUERY_STRING)",
         "/f?u=a%26b%3Dc&h=evil.example:8080&abs=http://evil.example/x&dots=..&crlf=a%0D%0ASet-Cookie:x&hash=a%23b&sp=a+b&id=42"},
        {"encoded value keeps its escapes", "/f?c=$(QUERY_STRING_ENCODED{crlf})", "/f?c=a%0D%0ASet-Cookie:x"},
        {"missing value writes nothing", "/f?x=$(HTTP_COOKIE{none})&y=1", "/f?x=&y=1"},
        {"default used", "/f?x=$(HTTP_COOKIE{none}|'d')", "/f?x=d"},
        // Refused: the request would choose scheme, host or port.
        {"variable host", "http://$(HTTP_HOST)/frag", "<refused>"},
        {"variable after host", "http://o.example$(QUERY_STRING{h})/frag", "<refused>"},
        {"variable port", "http://o.example:$(QUERY_STRING{id})/", "<refused>"},
        {"network-path host", "//$(QUERY_STRING{h})/x", "<refused>"},
        {"variable scheme", "$(QUERY_STRING{id})://o.example/", "<refused>"},
        {"variable before scheme colon", "http$(QUERY_STRING{id}):/x", "<refused>"},
        {"scheme without slashes", "http:$(QUERY_STRING{abs})", "<refused>"},
        {"dot segment", "/a/$(QUERY_STRING{dots})/b", "<refused>"},
        {"decoded line break", "/f?x=$(QUERY_STRING{crlf})", "<refused>"},
    };
    // All cases share the one request, so a row differs from the next just by its template.
    for (const Case &c : cases) EXPECT_EQ(Expand(r, c.src), c.want) << c.name;
    // This looks at the log after the whole table has run, so one event with this number is enough
    // for all the refusals together.
    EXPECT_NE(VEvents().find("11998"), std::string::npos);
}

TEST(EsiFragmentUrls, RelativeTemplateWithLeadingSlash)
{
    wxhtreqT *r = VReq("GET /page?p=x/y HTTP/1.1\nHost: h\n");
    // The slash in front is the template's own and stays; the one inside the value x/y becomes
    // %2F, so the path keeps a single segment.
    EXPECT_EQ(Expand(r, "/$(QUERY_STRING{p})"), "/x%2Fy");
    EXPECT_EQ(Expand(r, "frag.html?p=$(QUERY_STRING{p})"), "frag.html?p=x%2Fy");
}

}  // namespace

namespace {

// Request header lines of an include: a value cannot start a header line
// of its own.
TEST(EsiFragmentUrls, HeaderLinesRefuseLineBreaks)
{
    // The query is placed behind "GET /p?". In the second row u decodes to a, a line break and
    // "X-Evil: 1", which would be a header line of its own. In the last row u is missing, and its
    // line is still written, with an empty value.
    struct Case {
        const char *query, *want;
    } cases[] = {
        {"u=ok", "X-User: ok\r\nX-Host: h\r\n"},
        {"u=a%0D%0AX-Evil:%201", "<refused>"},
        {"u=a%00b", "X-User: a%00b\r\nX-Host: h\r\n"},   // a NUL is never decoded
        {"v=1", "X-User: \r\nX-Host: h\r\n"},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = VReq(std::string("GET /p?") + c.query + " HTTP/1.1\nHost: h\n");
        const PPC_TagInfoBlock *page =
            VPage("<esi:include src=\"a\"><esi:request_header name=\"X-User\" value=\"$(QUERY_STRING{u})\"/>"
                  "<esi:request_header name=\"X-Host\" value=\"$(HTTP_HOST)\"/></esi:include>");
        ASSERT_NE(page, nullptr);
        const PPC_TagInfoBlock *inc = VFind(page, PPC_TAG_INCLUDE);
        const PPC_VarScope scope = {r, nullptr};
        wxtx out = {};
        const int rc = PPC_ExpandHeaderLines(&scope, inc->u.load.reqHeaders, VCtx(), &out);
        // The refusal is tested first, so the output text is read just when the lines were not
        // refused.
        EXPECT_EQ(rc == 9 ? std::string("<refused>") : std::string(out.ptr, out.len), c.want) << c.query;
    }
}

}  // namespace
