// Documents parsed from http:// URLs through the input source stack, end
// to end: the server on 127.0.0.1 sends the document in small pieces.
#include <memory>

#include "urltest.h"
#include "../vek/vektest.h"

namespace {

// Rebuilds the document as text from the callbacks, in the order they arrive. Character data is
// appended without any separator, so a text split over several calls reads the same as one
// delivered whole. Attributes are not recorded, so expected strings need element names and text
// alone.
struct Events {
    std::string text;
    static Events *Of(void *c) { return static_cast<Events *>(c); }
    static int Start(void *c, const void *q, VezList *)
    {
        Of(c)->text += "<" + std::string(static_cast<const char *>(q)) + ">";
        return 0;
    }
    static int End(void *c, const void *q)
    {
        Of(c)->text += "</" + std::string(static_cast<const char *>(q)) + ">";
        return 0;
    }
    static int Chars(void *c, const void *t, size_t n)
    {
        Of(c)->text.append(static_cast<const char *>(t), n);
        return 0;
    }
};

// One context that parses several documents in turn. The context is given the addresses of col, ev
// and sax, and the tests read the results from those same members, so an object must stay where it
// was built.
struct HttpParser {
    Collected col;
    Events ev;
    VezSaxCallbacks sax = {};
    VezCtx *ctx = nullptr;
    explicit HttpParser(const char *const *whitelist, uint32_t count)
    {
        UseShippedMessages();
        // With a proxy set in the environment the requests could go there instead of to the local
        // server.
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        sax.startElement = &Events::Start;
        sax.endElement = &Events::End;
        sax.characters = &Events::Chars;
        // Starts at a nonzero value, so the check for 0 below also proves that the call wrote a
        // result.
        uint32_t err = 99;
        ctx = VezInitEncodedNew(&err, nullptr, nullptr, nullptr, nullptr, nullptr, &Collected::Handler, &col, &sax,
                                &ev, nullptr, nullptr, nullptr, whitelist, count, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~HttpParser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &uri)
    {
        // Without this reset the second document's text would follow the first one's. Both objects
        // are changed in place, so the addresses held by the context stay valid.
        ev.text.clear();
        col = Collected();
        return VezURIParse(ctx, uri.c_str(), nullptr, nullptr, nullptr, 0);
    }
};

}  // namespace

TEST(VezUrlParse, DocumentFromAnHttpUrl)
{
    std::string items, expect;
    for (int i = 0; i < 3000; ++i) {
        items += "<i>" + std::to_string(i) + "</i>";
        expect += "<i>" + std::to_string(i) + "</i>";
    }
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>" + items + "</doc>";
    std::string resp = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + doc;
    // Two parses use up three replies: the second parse takes the redirect and then its target,
    // which is why the target is Request(2).
    std::unique_ptr<TestServer> srv(Scripted({resp, "HTTP/1.0 302 Found\r\nLocation: /real.xml\r\n\r\n", resp}, 500, 1));
    const char *wl[] = {"http://127.0.0.1/*"};
    HttpParser p(wl, 1);
    ASSERT_EQ(p.Parse(srv->Url("/docs/doc.xml?rev=3")), 0u) << p.col.all;
    EXPECT_EQ(p.ev.text, "<doc>" + expect + "</doc>");
    // rfind with position 0 can match at the start alone, so this is a prefix test on the request
    // line.
    EXPECT_EQ(srv->Request(0).rfind("GET /docs/doc.xml?rev=3 HTTP/1.0\r\n", 0), 0u) << srv->Request(0);
    // A redirect inside the whitelist is followed.
    ASSERT_EQ(p.Parse(srv->Url("/old.xml")), 0u) << p.col.all;
    EXPECT_EQ(p.ev.text, "<doc>" + expect + "</doc>");
    EXPECT_EQ(srv->Request(2).rfind("GET /real.xml HTTP/1.0\r\n", 0), 0u) << srv->Request(2);
}

TEST(VezUrlParse, FailuresOfHttpSources)
{
    // Replies are handed out in order, so they must match the order of the Parse calls below.
    std::unique_ptr<TestServer> srv(Scripted({
        "HTTP/1.0 404 Not Found\r\n\r\n",
        "HTTP/1.0 302 Found\r\nLocation: http://localhost:1/elsewhere.xml\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\n<doc><unclosed></doc>",
    }));
    const char *wl[] = {"http://127.0.0.1/*"};
    HttpParser p(wl, 1);
    EXPECT_EQ(p.Parse(srv->Url("/missing.xml")), 202u) << p.col.all;
    EXPECT_NE(p.col.all.find("306"), std::string::npos) << p.col.all;
    // A redirect that leaves the whitelist is not followed.
    EXPECT_EQ(p.Parse(srv->Url("/away.xml")), 202u) << p.col.all;
    // The download succeeds here; the parse fails because <unclosed> is still open when </doc>
    // arrives.
    EXPECT_NE(p.Parse(srv->Url("/bad.xml")), 0u);
    EXPECT_EQ(srv->Count(), 3u);
    // Not whitelisted: nothing is requested.
    EXPECT_EQ(p.Parse("http://localhost:" + std::to_string(srv->port) + "/x.xml"), 261u);
}

TEST(VezUrlParse, TheResponseCharsetDecidesTheEncoding)
{
    // The first three bodies carry the same text: byte E9 under iso-8859-1, C3 A9 after a byte
    // order mark, and C3 A9 with no charset named. The handlers get UTF-8 each time, without the
    // mark.
    std::unique_ptr<TestServer> srv(Scripted({
        "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=iso-8859-1\r\n\r\n<doc>caf\xe9</doc>",
        "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n\xef\xbb\xbf<doc>caf\xc3\xa9</doc>",
        "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<doc>caf\xc3\xa9</doc>",
        "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=no-such-set\r\n\r\n<doc/>",
    }));
    const char *wl[] = {"http://127.0.0.1/*"};
    HttpParser p(wl, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p.Parse(srv->Url("/l1.xml")), 0u) << i << p.col.all;
        EXPECT_EQ(p.ev.text, "<doc>caf\xc3\xa9</doc>") << i;
    }
    // The body is plain ASCII, yet an unknown charset name still fails the parse.
    EXPECT_EQ(p.Parse(srv->Url("/l1.xml")), 201u) << p.col.all;
}

// The first bytes of the body arrive one at a time: the encoding detection
// still sees enough of them to find UTF-16.
TEST(VezUrlParse, Utf16DocumentInTinyPieces)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><doc>utf16 body</doc>";
    std::string utf16 = "\xff\xfe";
    // Low byte first, then zero, matches the FF FE mark. This works because the text is ASCII.
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    std::unique_ptr<TestServer> srv(Scripted({"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + utf16}, 1, 1));
    const char *wl[] = {"http://127.0.0.1/*"};
    HttpParser p(wl, 1);
    ASSERT_EQ(p.Parse(srv->Url("/u16.xml")), 0u) << p.col.all;
    EXPECT_EQ(p.ev.text, "<doc>utf16 body</doc>");
}
