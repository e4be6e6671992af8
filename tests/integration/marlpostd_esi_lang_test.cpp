// The markup of the ESI language as the real server assembles it: small
// pages, each element and variable once, against what an assembled page
// must contain.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario.h"

namespace {
// Wraps markup in the two headers that the ESI pages of both tests share. The fragments (/f, /alt,
// /echo) are sent without Surrogate-Control, so their text goes into the page as it stands.
OriginResponse Page(const std::string &body)
{
    return OriginResponse{.body = body}
        .Header("Content-Type", "text/html")
        .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
}
}  // namespace

TEST(EsiLanguage, SmallPagesAsTheServerAssemblesThem)
{
    // The row using this string expects MOZILLA/OTHER/5.0: the version comes from the leading
    // Mozilla/5.0, not from Firefox/115.0, and Linux counts as OTHER.
    const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0";
    // Turns an expression into a page that yields exactly T or F, so a test that is false still
    // gives a visible result. The expression lands inside a double-quoted attribute: string
    // literals in it take single quotes, and a double quote has to be written as &quot;.
    auto when = [](const std::string &test) {
        return "<esi:choose><esi:when test=\"" + test + "\">T</esi:when><esi:otherwise>F</esi:otherwise></esi:choose>";
    };
    // One page and the request for it: query is appended to the page's URL, headers go with the
    // request, and body is the complete answer expected, not a part of it.
    struct Case {
        std::string markup, query;
        HeaderList headers;
        std::string body;
    };
    // A row's index is also its URL: row 5 is served as /p/5, and both the origin's handler and
    // the request loop derive it from the position, so rows can be added anywhere. Spaces in the
    // markup count: "a<!--esi <include> -->b" gives "a F b", because only the comment's delimiters
    // go. Request data written into the page is escaped for HTML, so ?a=1&b=2 shows as
    // a=1&amp;b=2.
    const std::vector<Case> cases = {
        {"a<esi:include src=\"/f\"/>b", "", {}, "aFb"},
        {"<esi:include src=\"/f\" alt=\"/alt\"/>", "", {}, "F"},
        {"<esi:include src=\"/fail\" alt=\"/alt\"/>", "", {}, "ALT"},
        {"a<esi:include src=\"/fail\" onerror=\"continue\"/>b", "", {}, "ab"},
        {"a<esi:include src=\"/fail\" alt=\"/fail2\" onerror=\"continue\"/>b", "", {}, "ab"},
        {"<esi:include src=\"/echo?u=$(QUERY_STRING{u})\"/>", "?u=x", {}, "/echo?u=x"},
        {"<esi:try><esi:attempt>x<esi:include src=\"/f\"/>y</esi:attempt><esi:except>E</esi:except></esi:try>", "", {},
         "xFy"},
        {"<esi:try><esi:attempt>x<esi:include src=\"/fail\"/>y</esi:attempt><esi:except>E</esi:except></esi:try>", "",
         {}, "E"},
        {"<esi:choose><esi:when test=\"1==1\">A</esi:when><esi:when test=\"2==2\">B</esi:when></esi:choose>", "", {}, "A"},
        {"[<esi:choose><esi:when test=\"1==2\">A</esi:when></esi:choose>]", "", {}, "[]"},
        {"<esi:choose><esi:when test=\"1==2\">A</esi:when><esi:otherwise>O</esi:otherwise></esi:choose>", "", {}, "O"},
        {when("$(HTTP_COOKIE{a}|'x')=='x'"), "", {}, "T"},
        {when("!($(QUERY_STRING{u})=='x')"), "?u=x", {}, "F"},
        {"a<esi:remove>R<esi:include src=\"/f\"/></esi:remove>b", "", {}, "ab"},
        {"a<esi:comment text=\"note\"/>b", "", {}, "ab"},
        {"a<!--esi <esi:include src=\"/f\"/> -->b", "", {}, "a F b"},
        {"<esi:remove>old</esi:remove><!--esi <esi:vars>$(QUERY_STRING{u})</esi:vars>-->", "?u=y", {}, " y"},
        {"$(QUERY_STRING{u})", "?u=y", {}, "$(QUERY_STRING{u})"},
        {"<esi:vars>$(HTTP_COOKIE{id})</esi:vars>", "", {{"Cookie", "x=1; id=42"}}, "42"},
        {"<esi:vars>$(HTTP_COOKIE{id}|'none')</esi:vars>", "", {}, "none"},
        {"<esi:vars>$(HTTP_ACCEPT_LANGUAGE{de})</esi:vars>", "", {{"Accept-Language", "en, de;q=0.8"}}, "de"},
        {"<esi:vars>$(QUERY_STRING)</esi:vars>", "?a=1&b=2", {}, "a=1&amp;b=2"},
        {"<esi:vars>$(QUERY_STRING{b})</esi:vars>", "?a=1&b=2", {}, "2"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})/$(HTTP_USER_AGENT{version})</esi:vars>", "",
         {{"User-Agent", firefox}}, "MOZILLA/OTHER/5.0"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})</esi:vars>", "",
         {{"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}}, "MSIE/Windows"},
        {"<esi:vars>$(HTTP_REFERER)</esi:vars>", "", {{"Referer", "http://r.example/p?q=1"}}, "http://r.example/p?q=1"},
        {"<esi:vars>[$(HTTP_REFERER|'-')]</esi:vars>", "", {}, "[-]"},
        // A list variable's member alone is a test: whether the list holds it.
        {when("$(HTTP_ACCEPT_LANGUAGE{en})"), "", {{"Accept-Language", "da, en-gb;q=0.8, en;q=0.7"}}, "T"},
        {when("$(HTTP_ACCEPT_LANGUAGE{fr})"), "", {{"Accept-Language", "da, en;q=0.7"}}, "F"},
        {when("$(HTTP_ACCEPT_LANGUAGE{en})"), "", {}, "F"},
        {when("!$(HTTP_ACCEPT_LANGUAGE{fr}) & $(HTTP_ACCEPT_LANGUAGE{da})"), "", {{"Accept-Language", "da"}}, "T"},
        {when("($(HTTP_ACCEPT_LANGUAGE{da}))|1==2"), "", {{"Accept-Language", "da"}}, "T"},
        // A dictionary member alone: whether it has a value.
        {when("$(HTTP_COOKIE{id})"), "", {{"Cookie", "id=7"}}, "T"},
        {when("$(HTTP_COOKIE{id})"), "", {{"Cookie", "other=7"}}, "F"},
        {when("$(QUERY_STRING{u})"), "?u=x", {}, "T"},
        // Anything else alone is false.
        {when("$(HTTP_HOST)"), "", {}, "F"},
        {when("'x'"), "", {}, "F"},
        {when("1"), "", {}, "F"},
        // Operators written as XML entities, and entities in strings.
        {when("1==1 &amp; 2==2"), "", {}, "T"},
        {when("1==2 &amp; 2==2"), "", {}, "F"},
        {when("2&gt;1"), "", {}, "T"},
        {when("2&gt;=3"), "", {}, "F"},
        {when("1&lt;2"), "", {}, "T"},
        {when("2&lt;=1"), "", {}, "F"},
        {when("$(QUERY_STRING{u})=='a&amp;b'"), "?u=a%26b", {}, "T"},
        {when("$(QUERY_STRING{u})=='&quot;x&quot;'"), "?u=%22x%22", {}, "T"},
        {when("$(HTTP_ACCEPT_LANGUAGE{en}) &amp; !($(HTTP_COOKIE{a})=='&lt;')"), "", {{"Accept-Language", "en"}}, "T"},
        // An element the language does not know: its tags go, its content stays.
        {"a<esi:foo x=\"1>2\">b</esi:foo>c", "", {}, "abc"},
        {"a<esi:foo/>b<esi:bar>c<esi:include src=\"/f\"/>d</esi:bar>e", "", {}, "abcFde"},
        {"<esi:vars>$(QUERY_STRING{u})<esi:text>x</esi:text></esi:vars>", "?u=y", {}, "yx"},
        // The browser and platform classes of the User-Agent.
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})</esi:vars>", "",
         {{"User-Agent", "Mozilla/5.0 (X11; SunOS sun4u; rv:52.0) Gecko/20100101 Firefox/52.0"}}, "MOZILLA/UNIX"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})</esi:vars>", "",
         {{"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15"}},
         "MOZILLA/OTHER"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})</esi:vars>", "", {{"User-Agent", "Opera/9.80"}},
         "Other/OTHER"},
    };
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    // The handler keeps a reference to cases, so the table must outlive the origin; declaring it
    // first ensures that, as locals are destroyed in reverse order.
    origin.SetHandler([&cases](const OriginRequest &q) {
        // Without a '?' this is npos, and substr(0, npos) then takes the whole target as the path.
        const size_t at = q.target.find('?');
        const std::string path = q.target.substr(0, at);
        if (path == "/f") return OriginResponse{.body = "F"};
        if (path == "/alt") return OriginResponse{.body = "ALT"};
        // Sends back the target with its query, so the page shows the fragment URL after its
        // variables were replaced: u=$(QUERY_STRING{u}) asked with ?u=x comes out as /echo?u=x.
        if (path == "/echo") return OriginResponse{.body = q.target};
        // Two failing paths are needed for the row where both src and alt fail and
        // onerror="continue" has to leave nothing in their place.
        if (path == "/fail" || path == "/fail2") return OriginResponse{.status = 500, .body = "broken"};
        // Drops the three characters of "/p/": "/p/12" gives 12. A target that is not a number
        // after them makes stoul throw, and an index past the table makes at() throw.
        const size_t i = static_cast<size_t>(std::stoul(path.substr(3)));
        return Page(cases.at(i).markup);
    });
    MarlpostConfig cfg;
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    // The port is known once the origin has started, so the origin must be started before this
    // line. The id has to match the one the site names in its origins.
    cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    // Carries the client port, because $(HTTP_HOST) expands to the Host header as sent and the
    // last check compares against this very string.
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        HttpRequest q{.target = "/p/" + std::to_string(i) + c.query, .host = host};
        q.headers = c.headers;
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
        // A failed transfer ends the test, while a wrong status or body is recorded and the loop
        // goes on, so one run lists all rows that differ.
        ASSERT_TRUE(r.ok()) << i << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << i << ": " << c.markup;
        EXPECT_EQ(r.body, c.body) << i << ": " << c.markup;
    }
    // A page with elements the parser does not know says so once, when it
    // is stored, not at every request that assembles it.
    size_t unknown = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Two rows contain esi:foo, so unknown ends at 2. The names esi:bar and esi:text are not
        // counted here or in the log.
        if (cases[i].markup.find("<esi:foo") == std::string::npos) continue;
        ++unknown;
        // The query is left out, which still repeats the first request exactly, since the rows
        // with esi:foo have none.
        HttpResponse again =
            HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/p/" + std::to_string(i), .host = host}, 10000);
        EXPECT_EQ(again.body, cases[i].body) << i;
    }
    // Reads the event log afresh at each call, as the server may still be writing to it, and
    // counts the occurrences of the message.
    auto count = [&server] {
        const std::string log = server.EventLog();
        size_t n = 0;
        for (size_t at = log.find("unknown element esi:foo on line 1"); at != std::string::npos;
             at = log.find("unknown element esi:foo on line 1", at + 1))
            ++n;
        return n;
    };
    // Waits up to 5 seconds for the messages to arrive. Both requests for each page are already
    // answered by now, so a message per request would give 4 instead of 2. A count above unknown
    // also ends the wait and then fails the comparison.
    for (long long end = MonoMs() + 5000; count() < unknown && MonoMs() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count(), unknown) << server.EventLog().substr(0, 3000);
    // The host as the client named it, in a page and (percent-encoded, as
    // all request data in fragment URLs) in a fragment URL.
    HttpRequest q{.target = "/h", .host = host};
    // Replaces the handler while the server runs. /h and this /echo URL were not asked for before,
    // so neither can be answered from the cache with an earlier body.
    origin.SetHandler([](const OriginRequest &o) {
        if (o.target == "/h") return Page("<esi:vars>$(HTTP_HOST)</esi:vars>|<esi:include src=\"/echo?h=$(HTTP_HOST)\"/>");
        return OriginResponse{.body = o.target};
    });
    HttpResponse h = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.body, host + "|/echo?h=www.a.com%3A" + std::to_string(server.ClientPort()));
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 3000);
}

// A page whose markup does not parse reaches the client without any ESI
// markup: every ESI element goes with its content, the content of
// esi:remove stays (what ESI gives a client that does not assemble), and
// the parse error is in the event log.  It is not kept in the cache.
TEST(EsiLanguage, PagesThatDoNotParseLoseTheirMarkup)
{
    // The comparison lacks its right-hand side. Appended to otherwise valid markup, this makes the
    // whole page fail to parse, and its own text W must not show up either.
    const std::string broken = "<esi:choose><esi:when test=\"1==\">W</esi:when></esi:choose>";
    struct Case {
        std::string markup, body;
    };
    // Row 0 traced: "a", then "old" kept from esi:remove, "b", the include dropped, "c", the
    // broken choose dropped, "d", giving "aoldbcd". In row 1 the whole <!--esi --> block goes with
    // its content, whereas the plain HTML comment in row 3 stays. Row 3 needs no appended error,
    // as its unclosed include is one already. Row 4 shows that an include inside esi:remove goes
    // while the text around it stays.
    const std::vector<Case> cases = {
        {"a<esi:remove>old</esi:remove>b<esi:include src=\"/f\"/>c" + broken + "d", "aoldbcd"},
        {"a<!--esi <esi:include src=\"/f\"/> -->b<esi:vars>$(HTTP_HOST)</esi:vars>c" + broken, "abc"},
        {"<p><esi:try><esi:attempt><esi:include src=\"/f\"/></esi:attempt><esi:except>E</esi:except></esi:try>" +
             broken + "</p>",
         "<p></p>"},
        // An element left open loses its tag only; an end tag without its
        // start goes too.
        {"a<esi:include src=\"/f\">b</esi:vars>c<!-- html -->d", "abc<!-- html -->d"},
        {"a<esi:remove>x<esi:include src=\"/f\"/>y</esi:remove>b" + broken, "axyb"},
    };
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([&cases](const OriginRequest &q) {
        // The fragment can be fetched, so a page that was assembled after all would show an F and
        // fail the comparison.
        if (q.target == "/f") return OriginResponse{.body = "F"};
        const size_t i = static_cast<size_t>(std::stoul(q.target.substr(3)));
        return Page(cases.at(i).markup);
    });
    MarlpostConfig cfg;
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    // This rule would cache every page for 600 seconds, so a second fetch from the origin is due
    // to the parse failure and not to the configuration.
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The second round must give the same body and must reach the origin again, which the
        // request count below verifies.
        for (int round = 0; round < 2; ++round) {
            HttpRequest q{.target = "/p/" + std::to_string(i), .host = host};
            HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
            ASSERT_TRUE(r.ok()) << i << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200) << i << ": " << cases[i].markup;
            EXPECT_EQ(r.body, cases[i].body) << i << ": " << cases[i].markup;
            // The length has to be that of the stripped body, not of the markup the origin sent: 7
            // for row 0, "aoldbcd".
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(cases[i].body.size())) << i;
        }
    }
    size_t pages = 0;
    // Counts page requests alone, by their prefix, so that any fetch of /f does not disturb the
    // sum.
    for (const OriginRequest &q : origin.Requests()) pages += q.target.rfind("/p/", 0) == 0;
    // Five pages in two rounds make 10 requests; if the pages were kept it would be 5.
    EXPECT_EQ(pages, 2 * cases.size()) << "a page whose markup does not parse is not kept";
    const std::string log = server.EventLog();
    EXPECT_NE(log.find("ESI syntax error on line 1"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 3000);
}
