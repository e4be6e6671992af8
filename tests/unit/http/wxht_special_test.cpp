// Special and surrogate headers of responses: caching headers, cookies,
// the Server value and the peers' annotation, the invalidation and
// single-sign-on headers, framing, Surrogate-Control directives and their
// write-back, Surrogate-Key search keys.
#include "wxht_env.h"

#include <algorithm>
#include <cstring>

#include "config/xmlcfg.h"

namespace {

// Joins the status line, the headers and a closing empty line into one response head, so each
// header passed in has to bring its own CRLF. With no result pointer a parse that does not return
// 0 fails the test at once; a case that expects a failure passes one and checks the code itself.
// The record comes back either way. The text is a local string that is gone by then, so the later
// reads in the tests also show that the record does not point into it.
wxhtresT *Parse(const std::string &headers, int mode = WXHT_SRV_COMPOSE, const char *status = "HTTP/1.1 200 OK",
                int *result = nullptr)
{
    wxhtresT *r = wxhtresNew(HtCtx());
    std::string t = std::string(status) + "\r\n" + headers + "\r\n";
    int res = wxhtresFromBuffer(r, mode, t.data(), static_cast<uint32_t>(t.size()));
    if (result) *result = res;
    else EXPECT_EQ(res, 0) << headers;
    return r;
}

// Writes the head back out, optionally together with local headers. The string is built from the
// reported length, so a wrong length shows up in the comparison.
std::string Head(wxhtresT *r, wxhtlclT *lcl = nullptr)
{
    uint32_t n = 0;
    char *p = wxhtresToBuffer(HtCtx(), r, lcl, nullptr, &n);
    return std::string(p, n);
}

// Searches the text gathered since the last HtResetEventLog. A check that something was not logged
// only means anything after a reset, which is why the table loops reset the log for each row.
bool Logged(const char *text) { return HtEventLogText().find(text) != std::string::npos; }

TEST(WxhtresSpecial, CachingHeaders)
{
    // The private directive counts as no-store. A negative age is read as 0 without a report,
    // while max-age=abc is also 0 but is reported and ends the reading, so the no-cache behind it
    // stays 0.
    struct Case {
        const char *headers;
        uint32_t    noStore, noCache;
        int64_t     maxAge, sMaxAge;   // -1 absent
        bool        reported;
    } cases[] = {
        {"Cache-Control: private\r\n", 1, 0, -1, -1, false},
        {"Cache-Control: no-store, no-cache, max-age=60, s-maxage=30\r\n", 1, 1, 60, 30, false},
        {"Cache-Control: PUBLIC, Max-Age=\"120\"\r\n", 0, 0, 120, -1, false},
        // A value that does not read: present with 0, and the rest is not
        // trusted.
        {"Cache-Control: max-age=abc, no-cache\r\n", 0, 0, 0, -1, true},
        {"Cache-Control: max-age=-5\r\n", 0, 0, 0, -1, false},
        // Delta seconds beyond 31 bits are the largest value, not malformed.
        {"Cache-Control: max-age=2147483648, s-maxage=99999999999999\r\n", 0, 0, 2147483648LL, 2147483648LL, false},
        {"Cache-Control: public, must-revalidate, max-age=2147483647\r\n", 0, 0, 2147483647LL, -1, false},
        {"Cache-Control: no-cache=\"Set-Cookie\"\r\n", 0, 1, -1, -1, false},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        wxhtresT *r = Parse(c.headers);
        EXPECT_EQ(wxhtresGetCacheControlNoStore(r), c.noStore) << c.headers;
        EXPECT_EQ(wxhtresGetCacheControlNoCache(r), c.noCache) << c.headers;
        // Starts at -1 so that a getter returning 0 without storing a value is caught, also in the
        // rows that expect an age of 0. The return code tells the cases apart: 5 for an absent
        // directive, 0 for a present one.
        int64_t v = -1;
        EXPECT_EQ(wxhtresGetCacheControlMaxAge(r, &v), c.maxAge < 0 ? 5 : 0) << c.headers;
        if (c.maxAge >= 0) {
            EXPECT_EQ(v, c.maxAge) << c.headers;
        }
        // Set back because the max-age of the same row, 60 in the second one, would otherwise
        // still be in the variable.
        v = -1;
        EXPECT_EQ(wxhtresGetCacheControlSMaxAge(r, &v), c.sMaxAge < 0 ? 5 : 0) << c.headers;
        if (c.sMaxAge >= 0) {
            EXPECT_EQ(v, c.sMaxAge) << c.headers;
        }
        EXPECT_EQ(Logged("Malformed response header"), c.reported) << c.headers;
    }

    wxhtresT *r = Parse("Content-Type: text/html; charset=UTF-8\r\nExpires: 0\r\nLast-Modified: Sun, 06 Nov 1994 "
                        "08:49:37 GMT\r\nX-Tavrin-Expires: 77\r\nX-Tavrin-Cache: WRITE\r\nKeep-Alive: timeout=9\r\n");
    const wxtx *cs = nullptr, *mt = nullptr;
    wxhtresGetContentType(r, &cs, &mt);
    EXPECT_EQ(S(cs), "UTF-8");
    EXPECT_EQ(S(mt), "text/html");
    EXPECT_EQ(wxhtresContentTypeCompare(r, "TEXT/HTML"), 1);
    EXPECT_EQ(wxhtresContentTypeIsHTML(r), 1);
    int64_t t = -1;
    // An Expires of plain 0 is a readable value and gives time 0 with return code 0; the text
    // "soon" further down gives 5 instead.
    EXPECT_EQ(wxhtresGetExpires(r, &t), 0);
    EXPECT_EQ(t, 0);
    // The order of these calls matters. The unparsed text can be had only until
    // wxhtresGetLastModified has turned it into a time; asked again afterwards, it is empty.
    EXPECT_EQ(S(wxhtresGetUnparsedLastModified(r)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(wxhtresGetLastModified(r, &t), 0);
    EXPECT_EQ(t, 784111777);
    EXPECT_EQ(S(wxhtresGetUnparsedLastModified(r)), "");
    int32_t x = 0;
    EXPECT_EQ(wxhtresGetXTavrinExpires(r, &x), 0);
    EXPECT_EQ(x, 77);
    uint32_t xc = 0;
    EXPECT_EQ(wxhtresGetXTavrinCache(r, &xc), 0);
    EXPECT_EQ(xc, 2u);
    EXPECT_EQ(wxhtresDv(r)->keepAliveTimeout, 9u);

    wxhtresT *h5 = Parse("Content-Type: text/html5; level=1\r\nContent-Encoding: gzip\r\nExpires: soon\r\n");
    // The comparison accepts text/html5 for text/html, so the start of the type is enough for it,
    // while wxhtresContentTypeIsHTML refuses the longer name.
    EXPECT_EQ(wxhtresContentTypeCompare(h5, "text/html"), 1);
    EXPECT_EQ(wxhtresContentTypeIsHTML(h5), 0);
    EXPECT_EQ(wxhtresGetExpires(h5, &t), 5);
    // The list ends with a null pointer. The text "level" occurs only in the parameter behind the
    // media type, so the match covers the whole value.
    const char *const texts[] = {"level", nullptr};
    EXPECT_EQ(wxhtresIsContentTypeMatch(h5, texts), 1);
    wxtx utf = T("utf-8"), plain = T("text/plain");
    // The value is built anew from the two parts given: the old level=1 is gone and the charset
    // follows the media type.
    EXPECT_EQ(wxhtresModifyContentType(h5, &utf, &plain), 0);
    EXPECT_EQ(S(wxhtresFindHeader(h5, wxhtH_ContentType)->value), "text/plain; charset=utf-8");
    // Asked again because the parts read from the header have to follow the rewritten value, not
    // the text/html5 that was parsed.
    wxhtresGetContentType(h5, &cs, &mt);
    EXPECT_EQ(S(mt), "text/plain");
    EXPECT_EQ(S(cs), "utf-8");
}

// Runs each head through the parser in record mode and checks what decides where the body ends and
// whether the connection may be used again.
TEST(WxhtresSpecial, FramingAndKeepAlive)
{
    // A length of -1 means none is known. The chunked coding counts only as the last one: "gzip,
    // Chunked" is chunked, "chunked, gzip" is not. A length that is no number, is negative or does
    // not fit fails the parse with 513, but next to chunked framing the same 4x is ignored and the
    // parse returns 0.
    struct Case {
        const char *status;
        const char *headers;
        int         result;
        uint32_t    chunked;
        int32_t     length;
        uint32_t    keepAlive;
    } cases[] = {
        {"HTTP/1.1 200 OK", "Connection: close\r\n", 0, 0, -1, 0},
        {"HTTP/1.0 200 OK", "", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "", 0, 0, -1, 1},
        {"HTTP/1.0 200 OK", "Connection: keep-alive\r\n", 0, 0, -1, 1},
        // The client's rule: a close anywhere in the list is final, on one
        // line or split over several; Keep-Alive counts below HTTP/1.1,
        // which keeps the connection whatever else the list says.
        {"HTTP/1.1 200 OK", "Connection: Keep-Alive, close\r\n", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "Connection: close, Keep-Alive\r\n", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "Connection: Keep-Alive\r\nConnection: close\r\n", 0, 0, -1, 0},
        {"HTTP/1.0 200 OK", "Connection: close\r\nConnection: keep-alive\r\n", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "Connection: Keep-Alive, Quenvar-Control\r\n", 0, 0, -1, 1},
        {"HTTP/1.1 200 OK", "Connection: TE\r\n", 0, 0, -1, 1},
        {"HTTP/1.0 200 OK", "Connection: TE, keep-alive\r\n", 0, 0, -1, 1},
        {"HTTP/1.0 200 OK", "Connection: TE\r\n", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "Keep-Alive: timeout=5\r\nConnection: close\r\n", 0, 0, -1, 0},
        {"HTTP/1.1 200 OK", "Content-Length: 42\r\n", 0, 0, 42, 1},
        // Chunked framing wins over a length, which is then not passed on.
        {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\nContent-Length: 42\r\n", 0, 1, -1, 1},
        {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, Chunked\r\n", 0, 1, -1, 1},
        {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked, gzip\r\n", 0, 0, -1, 1},
        {"HTTP/1.1 200 OK", "Content-Length: 4x\r\n", 513, 0, -1, 1},
        {"HTTP/1.1 200 OK", "Content-Length: -4\r\n", 513, 0, -1, 1},
        {"HTTP/1.1 200 OK", "Content-Length: 99999999999\r\n", 513, 0, -1, 1},
        {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\nContent-Length: 4x\r\n", 0, 1, -1, 1},
    };
    for (const Case &c : cases) {
        int res = -1;
        // Handing over res keeps Parse from demanding 0, which the rows with 513 could not meet.
        wxhtresT *r = Parse(c.headers, WXHT_SRV_RECORD, c.status, &res);
        EXPECT_EQ(res, c.result) << c.headers;
        // After a failed parse the record is not looked at, so the remaining columns of the 513
        // rows are never compared.
        if (res != 0) continue;
        EXPECT_EQ(wxhtresIsChunked(r), c.chunked) << c.headers;
        EXPECT_EQ(wxhtresGetContentLength(r), c.length) << c.headers;
        EXPECT_EQ(wxhtresKeepAliveOK(r), c.keepAlive) << c.status << " " << c.headers;
        // A length written beside chunked framing would give the next reader two contradicting
        // ends of the body.
        if (c.chunked) {
            EXPECT_EQ(Head(r).find("Content-Length"), std::string::npos);
        }
    }
}

TEST(WxhtresSpecial, SetCookieRecords)
{
    // The four headers give the list a=1, b, a=3, flag in that order. The name a occurs twice on
    // purpose, to tell a lookup by name from a walk through the list.
    wxhtresT *r = Parse("Set-Cookie: a=1; Path=/x; expiresX=Sun, 06 Nov 1994 08:49:37 GMT; secure=1\r\n"
                        "Set-Cookie: b = two ; Domain=.d.com; HttpOnly; Secure; Max-Age=5\r\n"
                        "Set-Cookie: a=3\r\nSet-Cookie: flag\r\n");
    EXPECT_TRUE(wxhtresDoesSetCookieExist(r));
    wxtx a = T("a");
    wxhtresCookieT *c = wxhtresLookupSetCookie(r, &a);
    // Has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(S(wxhtresCookieGetValue(c)), "3");   // the last of that name
    // A null name asks for the head of the list, whatever its name; from there
    // wxhtresCookieGetNext goes on in header order.
    wxhtresCookieT *first = wxhtresLookupSetCookie(r, nullptr);
    EXPECT_EQ(S(first->value), "1");
    EXPECT_EQ(S(first->path), "/x");
    EXPECT_EQ(first->secure, 0u);                  // "secure=1" is not the flag
    // The attribute is spelt expiresX in the header and still supplies the expiry, so a longer
    // name that begins with expires is taken for it.
    EXPECT_EQ(wxhtresGetCookieExpiresTime(first), 784111777);
    wxhtresCookieT *b = wxhtresCookieGetNext(first);
    EXPECT_EQ(S(b->name), "b");
    // The header has "b = two ;", so the blanks around the equals sign and behind the value belong
    // to neither name nor value.
    EXPECT_EQ(S(b->value), "two");
    EXPECT_EQ(S(b->domain), ".d.com");
    EXPECT_EQ(b->secure, 1u);
    EXPECT_EQ(b->httpOnly, 1u);
    // Two steps from b, over the second a. With hasEq at 0 a bare "flag" can be told from a cookie
    // that has an equals sign and an empty value.
    wxhtresCookieT *flag = wxhtresCookieGetNext(wxhtresCookieGetNext(b));
    EXPECT_EQ(S(flag->name), "flag");
    EXPECT_EQ(flag->hasEq, 0u);

    wxhtlclT *lcl = wxhtresNewLocalHeaders(HtCtx());
    EXPECT_EQ(wxhtresCopySetCookieLocal(lcl, b), 0);
    // With a cookie among the local headers none of the response's own four Set-Cookie lines is
    // written. The copy is composed from the record, not from the old text: blanks are gone,
    // secure comes before HttpOnly, and Max-Age is not carried over.
    EXPECT_EQ(Head(r, lcl), "HTTP/1.1 200 OK\r\nSet-Cookie: b=two; domain=.d.com; secure; HttpOnly\r\n\r\n");

    // Cleared first so that the report checked below can only come from the empty cookie header.
    HtResetEventLog();
    wxhtresT *e = Parse("Set-Cookie:   \r\n");
    EXPECT_TRUE(wxhtresDoesSetCookieExist(e));
    // An empty header still leaves a record, with an empty name, so the lookup result can be
    // dereferenced here although the header was reported as malformed.
    EXPECT_EQ(S(wxhtresLookupSetCookie(e, nullptr)->name), "");
    EXPECT_TRUE(Logged("Malformed response header"));
}

TEST(WxhtresSpecial, ServerValueByMode)
{
    // Composing puts the product in front and the cache token behind; the front part is left out
    // if the value already starts with the product family's name, for which "Tav" is too short.
    // From a peer, the bracketed text after the cache token is cut off and kept as debug
    // information. Record mode changes nothing, not even "Apache (x)", whose brackets follow no
    // token.
    struct Case {
        int         mode;
        const char *value;
        const char *written;
        const char *debug;
    } cases[] = {
        {WXHT_SRV_COMPOSE, "Apache", "Tavrin-Dravel-Middleware/R4 (4.2.1.6) Apache Tavrin-Marlpost-R4/4.2.1.6.0", ""},
        {WXHT_SRV_COMPOSE, "Tavrin-HTTP-Server/2", "Tavrin-HTTP-Server/2 Tavrin-Marlpost-R4/4.2.1.6.0", ""},
        {WXHT_SRV_COMPOSE, "Tav", "Tavrin-Dravel-Middleware/R4 (4.2.1.6) Tav Tavrin-Marlpost-R4/4.2.1.6.0", ""},
        {WXHT_SRV_FROM_PEER, "Apache Tavrin-Marlpost-R4/4.2.1.6.0 (hit; 0.1s)",
         "Apache Tavrin-Marlpost-R4/4.2.1.6.0", "hit; 0.1s"},
        {WXHT_SRV_FROM_PEER, "Apache Tavrin-Marlpost-R4/4.2.1.6.0", "Apache Tavrin-Marlpost-R4/4.2.1.6.0", ""},
        {WXHT_SRV_RECORD, "Apache (x)", "Apache (x)", ""},
    };
    for (const Case &c : cases) {
        wxhtresT *r = Parse(std::string("Server: ") + c.value + "\r\n", c.mode);
        EXPECT_EQ(S(wxhtresFindHeader(r, wxhtH_Server)->value), c.written) << c.value;
        // The value as it arrived stays available beside the written one, in all three modes.
        EXPECT_EQ(S(wxhtresGetOrigServerHdr(r)), c.value);
        EXPECT_EQ(S(wxhtresGetDebugInfoFromPeer(r)), c.debug) << c.value;
        EXPECT_EQ(S(wxhtresDv(r)->serverHdr), c.written);
    }
    // Starts without a Server header, so the value comes from wxhtresAddServerHdr alone. It splits
    // off the annotation "miss" just as the peer mode does, although this record was parsed in
    // compose mode.
    wxhtresT *r = Parse("");
    wxtx v = T("Squid Tavrin-Marlpost-R4/4.2.1.6.0 (miss)");
    EXPECT_EQ(wxhtresAddServerHdr(r, &v), 0);
    EXPECT_EQ(S(wxhtresGetDebugInfoFromPeer(r)), "miss");
    wxtx empty = T("");
    EXPECT_EQ(wxhtresAddServerHdr(r, &empty), 513);

    // The product level: the short token, and no prefix.
    int32_t prod = 1;
    // The configuration now points at a local variable, so it must be set back to null before the
    // test returns. wxhtresInit follows both changes, so that later tests compose with the default
    // level again. The check in between is an EXPECT, which cannot leave the test early and skip
    // the restoring.
    globalCfg.security->serverTokens = &prod;
    wxhtresInit();
    wxhtresT *p = Parse("Server: Apache\r\n");
    EXPECT_EQ(S(wxhtresFindHeader(p, wxhtH_Server)->value), "Tavrin-Dravel-Middleware/ Apache Tavrin-Marlpost");
    globalCfg.security->serverTokens = nullptr;
    wxhtresInit();
}

TEST(WxhtresSpecial, InvalidationHeader)
{
    // A comma starts a new group and a semicolon joins items within one. Kind 0 is URI, 1 is
    // URI_DIR and 2 is S_KEY, so the first row reads as a directory with a key, then a single
    // page. SYNCHRONOUS sets the flag, which is 1 unless switched off, and makes no group. A URI
    // joined with a key is malformed, and so is the directory /a, whereas /news/ and /d/ are
    // accepted.
    struct Case {
        const char *value;
        const char *groups;   // "kind:value" items, groups separated by '|'; null: malformed
        uint32_t    synchronous;
    } cases[] = {
        {"URI_DIR=/news/;S_KEY=sport, URI=/index.html", "1:/news/ 2:sport|0:/index.html", 1},
        {"SYNCHRONOUS=off, URI=/x", "0:/x", 0},
        {"S_KEY=a;S_KEY=b, uri_dir=/d/", "2:a 2:b|1:/d/", 1},
        {"URI=/a;S_KEY=k", nullptr, 1},
        {"URI_DIR=/a;S_KEY=k", nullptr, 1},
        {"URI=", nullptr, 1},
        {"SYNCHRONOUS=maybe", nullptr, 1},
        {"HOST=x", nullptr, 1},
        {";S_KEY=k", nullptr, 1},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        wxhtresT *r = Parse(std::string("Tavrin-Marlpost-Invalidate: ") + c.value + "\r\n");
        // The 9 is neither of the two possible answers, so a call that leaves the flag unwritten
        // is noticed.
        uint32_t sync = 9;
        wxhtresInvGroupT *g = wxhtresGetInvGroups(r, &sync);
        std::string got;
        for (; g; g = g->next) {
            if (!got.empty()) got += "|";
            for (wxhtresInvItemT *i = g->first; i; i = i->next)
                got += (i == g->first ? "" : " ") + std::to_string(i->kind) + ":" + S(i->value);
        }
        // A malformed value yields no groups at all, not even the ones before the error. The
        // synchronous column is not compared for these rows.
        if (!c.groups) {
            EXPECT_EQ(got, "") << c.value;
            EXPECT_EQ(wxhtresDv(r)->invMalformed, 1u) << c.value;
            EXPECT_TRUE(Logged("Malformed response header")) << c.value;
            continue;
        }
        EXPECT_EQ(got, c.groups) << c.value;
        EXPECT_EQ(sync, c.synchronous) << c.value;
        // Discarding has to take away both the parsed groups and the header itself, or the
        // instruction would still go out with the written head. The groups may be asked for
        // without a place for the flag.
        wxhtresDiscardInvRspHdr(r);
        EXPECT_EQ(wxhtresGetInvGroups(r, nullptr), nullptr);
        EXPECT_EQ(Head(r).find("Invalidate"), std::string::npos);
    }
    // Once malformed, further invalidation headers are ignored.
    wxhtresT *r = Parse("Tavrin-Marlpost-Invalidate: URI=/a;S_KEY=k\r\nTavrin-Marlpost-Invalidate: URI=/b\r\n");
    EXPECT_EQ(wxhtresGetInvGroups(r, nullptr), nullptr);
}

TEST(WxhtresSpecial, SingleSignOnHeaderNeverReachesAClient)
{
    // The sign-on header appears twice with another header in between, so that dropping both while
    // keeping the order of the rest can be seen in the written head.
    HtResetEventLog();
    wxhtresT *r = Parse("Tavrin-Marlpost-Kiba: authentication-cookie=AUTH, inactivity-timeout=5, "
                        "inactivity-timeout-value=600, Bogus=1\r\nX: y\r\nTavrin-Marlpost-Kiba: cookie-expiration-time=9\r\n"
                        "ETag: \r\n");
    // The values are fetched by index: 0 is the authentication cookie and 2 the inactivity timeout
    // value. A null pointer means that the header did not give the value.
    EXPECT_EQ(S(wxhtresGetSSOValue(r, 0)), "AUTH");
    EXPECT_EQ(wxhtresGetSSOValue(r, 1), nullptr);
    EXPECT_EQ(S(wxhtresGetSSOValue(r, 2)), "600");
    EXPECT_EQ(wxhtresGetSSOValue(r, 3), nullptr);   // only the first header is read
    EXPECT_NE(wxhtresGetSSOValue(r, 4), nullptr);
    EXPECT_EQ(Head(r), "HTTP/1.1 200 OK\r\nX: y\r\nETag: \r\n\r\n");
    // An unknown token is reported but does not spoil the known ones around it; a second header is
    // reported as a whole.
    EXPECT_TRUE(Logged("Unknown token Bogus"));
    EXPECT_TRUE(Logged("Malformed response header: Tavrin-Marlpost-Kiba: cookie-expiration-time=9"));
    // The empty ETag is still written out above, yet it is not offered as a valid one.
    EXPECT_EQ(wxhtresGetValidETag(r), nullptr);
    EXPECT_TRUE(Logged("empty ETag"));
    wxhtresT *e = Parse("ETag: \"a\"\r\nETag: \"b\"\r\n");
    // Of several ETag headers the last one counts, and its quotes are part of the value.
    EXPECT_EQ(S(wxhtresGetValidETag(e)->value), "\"b\"");
}

// ---- Surrogate-Control --------------------------------------------------------

std::string Vary(const wxhtresVaryByT *v)
{
    // Flattens the list in its own order and marks forced names with "/f" as the header does, so
    // that an expected value can be written like the directive. An empty list gives an empty
    // string.
    std::string s;
    for (; v; v = wxhtresVaryByGetNext(v))
        s += (s.empty() ? "" : " ") + S(wxhtresVaryByGetName(v)) + (wxhtresVaryByGetForced(v) ? "/f" : "");
    return s;
}

TEST(WxhtresSurrogate, ControlDirectives)
{
    // Directives are separated by commas or semicolons. A malformed one ends the reading but keeps
    // what came before: with compress=maybe the content and the age of 30 stay, while the no-store
    // behind it is lost. An unknown one such as sparkle is only reported, and the no-store after
    // it still counts. An age of 300+60 is split into 300 seconds and an extension of 60; infinity
    // becomes the largest 31-bit value.
    struct Case {
        const char *value;
        const char *content;      // null: absent
        int64_t     maxAge, ext;  // -1 absent
        uint32_t    noStore;
        uint32_t    compress;
        const char *headers, *cookies;
        const char *report;       // the event expected, or null
    } cases[] = {
        {"content=\"ESI/1.0\", max-age=300+60, no-store", "ESI/1.0", 300, 60, 1, 0, "", "", nullptr},
        {"max-age=infinity", nullptr, 0x7fffffff, 0, 0, 0, "", "", nullptr},
        {"content=\"ESI/1.0\", max-age=30, compress=maybe, no-store", "ESI/1.0", 30, 0, 0, 0, "", "",
         "Malformed Surrogate-Control header at directive compress"},
        {"compress=yes;no-store", nullptr, -1, -1, 1, 1, "", "", nullptr},
        {"\"no\\-store\", content", "", -1, -1, 1, 0, "", "", nullptr},
        {"content=\"ESI", nullptr, -1, -1, 0, 0, "", "", "Malformed Surrogate-Control"},
        {"vary=headers(Accept-Language User-Agent/f);cookies(userid)", nullptr, -1, -1, 0, 0,
         "Accept-Language User-Agent/f", "userid", nullptr},
        {"vary = headers(a) , max-age = 5", nullptr, 5, 0, 0, 0, "a", "", nullptr},
        {"vary=headers(a", nullptr, -1, -1, 0, 0, "", "", "Malformed Surrogate-Control"},
        {"max-age=x+1", nullptr, -1, -1, 0, 0, "", "", "Malformed Surrogate-Control"},
        {"age", nullptr, -1, -1, 0, 0, "", "", "Malformed Surrogate-Control"},
        {"store-POST=\"\"", nullptr, -1, -1, 0, 0, "", "", "Malformed Surrogate-Control"},
        {"sparkle=1, no-store", nullptr, -1, -1, 1, 0, "", "", "Unknown Surrogate-Control directive sparkle"},
        {",,, no-store ,", nullptr, -1, -1, 1, 0, "", "", nullptr},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        wxhtresT *r = Parse(std::string("Surrogate-Control: ") + c.value + "\r\n");
        const wxtx *ct = wxhtresGetSurrogateControlContent(r);
        // The placeholder keeps a missing content directive apart from one without a value, which
        // is present and empty.
        EXPECT_EQ(ct ? S(ct) : std::string("<absent>"), c.content ? c.content : "<absent>") << c.value;
        const wxhtresSurrCtrlMaxAgeT *ma = wxhtresGetSurrogateControlMaxAge(r);
        EXPECT_EQ(ma ? ma->seconds : -1, c.maxAge) << c.value;
        EXPECT_EQ(ma ? ma->extension : -1, c.ext) << c.value;
        EXPECT_EQ(wxhtresGetSurrogateControlNoStore(r), c.noStore) << c.value;
        EXPECT_EQ(wxhtresGetSurrogateControlCompress(r), c.compress) << c.value;
        EXPECT_EQ(Vary(wxhtresGetSurrogateControlVaryByHeader(r)), c.headers) << c.value;
        EXPECT_EQ(Vary(wxhtresGetSurrogateControlVaryByCookie(r)), c.cookies) << c.value;
        if (c.report) {
            EXPECT_TRUE(Logged(c.report)) << c.value << "\n" << HtEventLogText();
        } else {
            // Rows without an expected report must leave no message naming the header at all,
            // whatever its wording.
            EXPECT_FALSE(Logged("Surrogate-Control")) << c.value << "\n" << HtEventLogText();
        }
    }
    // Three headers on purpose: the directives of all of them go into one record, and the vary
    // lists are appended to each other, giving "a b" and a count of 2.
    wxhtresT *r = Parse("Surrogate-Control: content=\"ESI/1.0\", version=\"v2 \\\"tag\\\"\", "
                        "authentication=tavrin-sso, secure-view, store-POST=\"k=1\", environment\r\n"
                        "Surrogate-Control: vary=headers(a)\r\nSurrogate-Control: vary=headers(b)\r\n");
    // The raw form keeps the quotes that the getter for the content leaves out.
    EXPECT_EQ(S(wxhtresDv(r)->surr.contentRaw), "\"ESI/1.0\"");
    // The quoted version is unescaped first and then split at the blank: v2 is the name, and the
    // rest, with its own quotes, is the ETag.
    EXPECT_EQ(S(wxhtresGetSurrogateControlVersionName(r)), "v2");
    EXPECT_EQ(S(wxhtresGetSurrogateControlVersionEtag(r)), "\"tag\"");
    EXPECT_EQ(wxhtresGetSurrogateControlAuthentication(r), 2u);
    EXPECT_EQ(wxhtresIsSurrogateControlSecureView(r), 1u);
    EXPECT_EQ(wxhtresGetSurrogateEnvironment(r), 1u);
    EXPECT_EQ(S(wxhtresGetSurrogateControlStorePOST(r)), "k=1");
    EXPECT_EQ(Vary(wxhtresGetSurrogateControlVaryByHeader(r)), "a b");
    EXPECT_EQ(wxhtresGetNumberSurrogateControlVaryByHeader(r), 2u);
    EXPECT_NE(wxhtresGetSurrogateControlFeatures(r), 0u);
    // Content alone sets no feature, so a result other than 0 means that something beyond it was
    // asked for.
    EXPECT_EQ(wxhtresGetSurrogateControlFeatures(Parse("Surrogate-Control: content\r\n")), 0u);
}

TEST(WxhtresSurrogate, ValueWrittenBack)
{
    // The second form is for a response that must not be cached: max-age, version and view-granted
    // are dropped and a no-store is put in, behind the content and ahead of everything else, while
    // vary, vode_inline and compress are kept. A no-store that was already there is not doubled.
    struct Case {
        const char *value;
        const char *full;
        const char *noCache;
    } cases[] = {
        {"vary=headers(a b/f);cookies(c)", "vary=headers(a b/f);cookies(c)", "no-store, vary=headers(a b/f);cookies(c)"},
        {"vary=cookies(c)", "vary=cookies(c)", "no-store, vary=cookies(c)"},
        {"content=\"ESI/1.0\", max-age=300", "content=\"ESI/1.0\", max-age=300", "content=\"ESI/1.0\", no-store"},
        {"max-age=300+60, no-store, vode_inline, compress=no, version=\"v1 e\", view-granted",
         "max-age=300+60, no-store, vode_inline, compress=no, version=\"v1 e\", view-granted",
         "no-store, vode_inline, compress=no"},
    };
    for (const Case &c : cases) {
        wxhtresT *r = Parse(std::string("Surrogate-Control: ") + c.value + "\r\n");
        uint32_t n = 0;
        char *p = wxhtresSurrogateControlValueToBuffer(r, HtCtx(), &n);
        EXPECT_EQ(std::string(p, n), c.full);
        // The length leaves out the terminating zero, but the zero is there; the string comparison
        // at the end of this test relies on it.
        EXPECT_EQ(p[n], '\0');
        p = wxhtresSurrogateControlValueToBufferNoCache(r, HtCtx(), &n);
        EXPECT_EQ(std::string(p, n), c.noCache);
    }
    wxhtresT *r = Parse("Surrogate-Control: max-age=5\r\n");
    // The age was not in the header. It is stored in the record and appears as a last directive
    // once the value is written.
    wxhtresSetSurrogateControlAge(r, 12);
    uint32_t n = 0;
    char *p = wxhtresSurrogateControlValueToBuffer(r, HtCtx(), &n);
    EXPECT_STREQ(p, "max-age=5, age=12");
}

TEST(WxhtresSurrogate, VodeInlineRemovedInPlace)
{
    // One separator goes with the directive, together with the blanks after it: the one behind it,
    // or the one in front if the directive was last. If it was the only one, the header stays with
    // an empty value.
    struct Case {
        const char *value, *after;
    } cases[] = {
        {"content=\"ESI/1.0\", vode_inline, max-age=10", "content=\"ESI/1.0\", max-age=10"},
        {"vode_inline;  no-store", "no-store"},
        {"max-age=10, vode_inline", "max-age=10"},
        {"VODE_INLINE", ""},
    };
    for (const Case &c : cases) {
        wxhtresT *r = Parse(std::string("Surrogate-Control: ") + c.value + "\r\n");
        EXPECT_EQ(wxhtresGetSurrogateControlVodeInline(r), 1u);
        // The flag and the header text are two places that have to change together, so both are
        // checked.
        wxhtresRemoveVodeInline(r);
        EXPECT_EQ(wxhtresGetSurrogateControlVodeInline(r), 0u);
        EXPECT_EQ(S(wxhtresFindHeader(r, wxhtH_SurrogateControl)->value), c.after) << c.value;
    }
}

// ---- Surrogate-Key -----------------------------------------------------------

std::string Keys(const wxhtresT *r)
{
    // Joins the keys with blanks in list order; the expected strings below depend on that order.
    std::string s;
    for (const wxhtresSearchKeyT *k = wxhtresGetSurrogateKeySearchKeyByHeader(r); k; k = wxhtresSearchKeyGetNext(k))
        s += (s.empty() ? "" : " ") + S(wxhtresSearchKeyGetKey(k));
    return s;
}

// Switches search keys on or off for as long as the object lives. Create it before parsing,
// because the setting decides what a parse takes from the header. Objects cannot be nested: the
// destructor sets the rules to null, not to what they were before.
struct SearchKeys {
    XMLCfg_GlobalCachingRulesT rules{};
    XMLCfg_SearchKeyOptionsT   opts{};
    SearchKeys(uint32_t enable, uint32_t max)
    {
        opts.enable = enable;
        opts.maxSearchKeysPerDoc = max;
        rules.searchKeyOptions = &opts;
        // The global configuration now points into this object, and the rules point at its own
        // options, so a copy would still refer to the original.
        globalCfg.globalCachingRules = &rules;
    }
    ~SearchKeys() { globalCfg.globalCachingRules = nullptr; }
};

TEST(WxhtresSurrogate, SearchKeys)
{
    // The limit of 2 is exceeded by the row with three keys. That only causes a report; all three
    // keys are still taken.
    SearchKeys on(1, 2);
    // Only quoted keys count, so (a) gives none. If a quote is not closed, the keys before it are
    // kept.
    struct Case {
        const char *value, *keys;
        bool        over;
    } cases[] = {
        {"Search-Key=(\"top-news\" \"sports\")", "top-news sports", false},
        {"search-key=(\"a\" \"b\" \"c\")", "a b c", true},
        {"Other=(\"x\"), Search-Key=(\"k\")", "k", false},
        {"Search-Key=(\"a\" \"b)", "a", false},
        {"Search-Key=(a)", "", false},
        {"Search-Key", "", false},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        wxhtresT *r = Parse(std::string("Surrogate-Key: ") + c.value + "\r\n");
        EXPECT_EQ(Keys(r), c.keys) << c.value;
        EXPECT_EQ(Logged("More search keys"), c.over) << c.value;
    }
    wxhtresT *r = Parse("Surrogate-Key: Search-Key=(\"a\" \"b\")\r\n");
    wxtx b = T("b"), z = T("z");
    EXPECT_EQ(wxhtresDeleteSingleSearchKey(r, &b), 0);
    // Deleting a key also edits the header text. Only the quoted key is cut out, so the blank
    // before it remains.
    EXPECT_EQ(S(wxhtresFindHeader(r, wxhtH_SurrogateKey)->value), "Search-Key=(\"a\" )");
    EXPECT_EQ(Keys(r), "a");
    // A key that is not in the list gives 5; the same code comes back at the end, when the list
    // has become empty.
    EXPECT_EQ(wxhtresDeleteSingleSearchKey(r, &z), 5);
    wxtx a = T("a");
    EXPECT_EQ(wxhtresDeleteSingleSearchKey(r, &a), 0);
    EXPECT_EQ(wxhtresGetNumberSurrogateKeySearchKeyByHeader(r), 0u);
    EXPECT_EQ(wxhtresDeleteSingleSearchKey(r, &a), 5);
}

// Keys of a header taken after others go to the list's end as it is
// then, also after its last key was deleted, for a parsed record and for
// a stored one made in a block of its own holder (whose bytes are not
// zero before).
TEST(WxhtresSurrogate, SearchKeysOfLaterHeadersFollowTheList)
{
    SearchKeys on(1, 10);
    void *room = wxmmMallocF(HtCtx(), static_cast<int32_t>(wxhtresStoredStructSize()), nullptr, WXMM_COMMENT);
    // Filled with a pattern so that a list field which wxhtresNewStoredAt forgets to set holds
    // garbage instead of a zero that would happen to work.
    memset(room, 0xa5, wxhtresStoredStructSize());
    wxhtresT *records[] = {wxhtresNew(HtCtx()), wxhtresNewStoredAt(HtCtx(), room)};
    for (wxhtresT *r : records) {
        // Adds a header to the existing record and parses just that item. Going through the
        // whole-buffer parser would not allow keys to be deleted between two headers.
        auto take = [&](const char *value) {
            const wxtx v = T(value);
            wxhthdrItemT *it = nullptr;
            ASSERT_EQ(wxhthdrAddItem(&r->headers, wxhtH_SurrogateKey, &v, &it), wxhtOK);
            EXPECT_EQ(wxhtresParseSurrogateKey(r, it), wxhtOK) << value;
        };
        // Each step takes a header, then deletes one key. Steps one and three delete the key at
        // the end of the list, so the next header must be attached to the new last key: after b is
        // gone, c has to follow a. The last step deletes a, the first key, which must leave c d f.
        const struct {
            const char *header, *gone, *keys;
        } steps[] = {
            {"Search-Key=(\"a\" \"b\")", "b", "a"},
            {"Search-Key=(\"c\")", nullptr, "a c"},
            {"Search-Key=(\"d\" \"e\")", "e", "a c d"},
            {"Search-Key=(\"f\")", "a", "c d f"},
        };
        uint32_t count = 0;
        for (const auto &st : steps) {
            take(st.header);
            if (st.gone) {
                const wxtx g = T(st.gone);
                EXPECT_EQ(wxhtresDeleteSingleSearchKey(r, &g), 0) << st.gone;
            }
            // Blanks plus one gives the number of keys. This holds because no step leaves the list
            // empty; an empty string would count as 1.
            count = static_cast<uint32_t>(std::count(st.keys, st.keys + strlen(st.keys), ' ') + 1);
            // The derives field is printed on a failure to help tell which of the two records was
            // in use.
            EXPECT_EQ(Keys(r), st.keys) << r->derives;
            EXPECT_EQ(wxhtresGetNumberSurrogateKeySearchKeyByHeader(r), count);
        }
        wxhtresDelete(r);
    }
}

TEST(WxhtresSurrogate, SearchKeysDisabled)
{
    // The limit of 10 leaves ample room for one key, so an empty list can only come from the
    // switch being off.
    SearchKeys off(0, 10);
    HtResetEventLog();
    wxhtresT *r = Parse("Surrogate-Key: Search-Key=(\"a\")\r\n");
    EXPECT_EQ(Keys(r), "");
    EXPECT_TRUE(Logged("search keys are disabled"));
}

}  // namespace
