// Site resolution and virtual hosts of the real cache server, seen through
// each site's own "NETWORK" error page (the page an unavailable origin
// gets), HTTPS redirects under a site's SSL-only prefix, URI rewriting and
// the client-sent SSL headers.
#include <gtest/gtest.h>

#include "marlpostd_fe_support.h"

using fe::Conn;
using fe::Response;
using fe::Server;

namespace {
std::string Page(const std::string &name) { return "<ERRORPAGES><ERRORPAGE TYPE=\"NETWORK\" URI=\"" + name + ".html\"/></ERRORPAGES>"; }

class Sites : public ::testing::Test {
protected:
    static Server *s;
    static void SetUpTestSuite()
    {
        s = new Server;
        for (const char *n : {"siteA", "siteB", "siteC", "siteD", "siteE", "siteF", "global"})
            s->PutFile(std::string(n) + ".html", std::string("page of ") + n + "\n");
        fe::Config c;
        c.sites = "<SITE NAME=\"a.test\" PORT=\"80\" URL=\"/a\">" + Page("siteA") + "</SITE>"
                  "<SITE NAME=\"a.test\" PORT=\"80\" URL=\"/a/b\">" + Page("siteB") + "</SITE>"
                  "<SITE NAME=\"Mixed.Test\" PORT=\"8080\"><ALIAS NAME=\"alias1.test\" PORT=\"80\"/>"
                  "<ALIAS NAME=\"alias2.test\" PORT=\"81\"/>" + Page("siteC") + "</SITE>"
                  "<SITE NAME=\"d.test\" PORT=\"80\" ISDEFAULT=\"YES\" SSLONLYPREFIX=\"/secure\">" + Page("siteD") + "</SITE>"
                  "<SITE NAME=\"app.test\" PORT=\"80\" URL=\"/app/\">" + Page("siteE") + "</SITE>"
                  "<SITE NAME=\"cert.test\" PORT=\"80\" CLIENT_CERT=\"YES\">" + Page("siteF") + "</SITE>";
        c.globalRules = "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/old\" "
                        "REPLACESTRING=\"/app\"/>"
                        "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/old\" "
                        "REPLACESTRING=\"/a\"/>"
                        "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"FULLSTRING\" MATCHSTRING=\"/move\" "
                        "REPLACESTRING=\"http://mixed.test:8080/\"/>"
                        "<USERAGENTREMAPRULE MAPTYPE=\"USERAGENT\" MATCHSTRING=\"*MSIE\" MAPPEDUSERAGENT=\"ie-class\"/>"
                        "<USERAGENTREMAPRULE MAPTYPE=\"ACCEPT\" MATCHSTRING=\"text/vnd.wap\" MAPPEDUSERAGENT=\"wap-class\"/>" +
                        Page("global");
        c.security = "<HEADERFORWARD SSLCLIENTCERT_ACCEPT=\"YES\"/>";
        // A second client port that stands behind a TLS terminator.
        c.listenExtra = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"@PORT4@\" PORTTYPE=\"NORM\" TREAT_AS_SSL=\"YES\"/>";
        ASSERT_TRUE(s->Start(c)) << ReadFile(s->tmp.File("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }
    static std::string PageOf(const std::string &request)
    {
        Response r = fe::Exchange(s->client, request);
        return r.status == 503 ? r.body : "status " + std::to_string(r.status) + ": " + r.body;
    }
};
Server *Sites::s = nullptr;

TEST_F(Sites, HostPortAndPrefixPickTheSite)
{
    struct Row {
        const char *host;   // null: no Host (HTTP/1.0)
        const char *path;
        const char *site;
    } rows[] = {
        // Configuration order decides between overlapping prefixes.
        {"a.test", "/a/b/x", "siteA"},
        {"a.test", "/a", "siteA"},
        {"A.TEST", "/a/x", "siteA"},
        {"a.test:80", "/a/x", "siteA"},
        {"a.test", "/apple", "global"},
        {"mixed.test:8080", "/x", "siteC"},
        {"mixed.test", "/x", "global"},
        {"alias1.test", "/x", "siteC"},
        {"alias2.test:81", "/x", "siteC"},
        {"alias2.test", "/x", "global"},
        {nullptr, "/x", "siteD"},
        {"app.test", "/app", "siteE"},
        {"app.test", "/app/x", "siteE"},
        {"app.test", "/apple", "global"},
        {"nowhere.test", "/", "global"},
        // An absolute URI names its own host; https without a port is 443.
        // (A Host header beside it must name the same host: one that names
        // another is refused.)
        {nullptr, "http://Mixed.test:8080/y", "siteC"},
        {"MIXED.test:8080", "http://Mixed.test:8080/y", "siteC"},
        {"a.test", "https://a.test/a/x", "global"},
    };
    for (const Row &r : rows) {
        std::string req = std::string("GET ") + r.path + (r.host ? " HTTP/1.1\r\nHost: " + std::string(r.host) + "\r\n" : std::string(" HTTP/1.0\r\n")) + "\r\n";
        EXPECT_EQ(PageOf(req), std::string("page of ") + r.site + "\n") << (r.host ? r.host : "(none)") << " " << r.path;
    }
}

TEST_F(Sites, RewrittenUrisResolveTheirNewSite)
{
    // Only the first of two matching rules applies: /old/x becomes /app/x.
    EXPECT_EQ(PageOf("GET /old/x HTTP/1.1\r\nHost: app.test\r\n\r\n"), "page of siteE\n");
    // A rewrite to an absolute URI moves the request to that URI's site.
    EXPECT_EQ(PageOf("GET /move HTTP/1.1\r\nHost: a.test\r\n\r\n"), "page of siteC\n");
    // The access log keeps the URI as received.
    EXPECT_TRUE(WaitFor([&] { return s->AccessLog().find("/old/x") != std::string::npos; }, 5000)) << s->AccessLog();
}

TEST_F(Sites, UserAgentsAreMappedByTheFirstMatchingRule)
{
    struct Row {
        const char *headers;
        const char *logged;
    } rows[] = {
        {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\n", "mapped to ie-class by rule *MSIE"},
        {"User-Agent: Other\r\nAccept: text/vnd.wap.wml\r\n", "mapped to wap-class by rule text/vnd.wap"},
        {"Accept: text/html\r\n", "text/html matched no remapping rule"},
        {"", "NULL matched no remapping rule"},
    };
    for (const Row &r : rows) {
        fe::Exchange(s->client, std::string("GET /ua HTTP/1.1\r\nHost: a.test\r\n") + r.headers + "\r\n");
        EXPECT_TRUE(WaitFor([&] { return s->EventLog().find(r.logged) != std::string::npos; }, 5000)) << r.logged;
    }
}

TEST_F(Sites, HttpsRedirectUnderTheSslOnlyPrefix)
{
    Response r = fe::Exchange(s->client, "GET /secure/x?a=1 HTTP/1.1\r\nHost: d.test\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 302 Moved Temporarily");
    // No plain ":80" in the https URL.
    EXPECT_EQ(r.Get("location"), "https://d.test/secure/x?a=1");
    EXPECT_NE(r.body.find("<A HREF=\"https://d.test/secure/x?a=1\">location</A>"), std::string::npos) << r.body;
    // The target is escaped in the page.
    Response x = fe::Exchange(s->client, "GET /secure/\"><script>alert(1)</script> HTTP/1.1\r\nHost: d.test\r\n\r\n");
    EXPECT_EQ(x.status, 302);
    EXPECT_EQ(x.body.find("<script>"), std::string::npos) << x.body;
    EXPECT_NE(x.body.find("&#60;script&#62;"), std::string::npos) << x.body;
    // Outside the prefix: no redirect.
    EXPECT_EQ(PageOf("GET /open HTTP/1.1\r\nHost: d.test\r\n\r\n"), "page of siteD\n");
}

TEST_F(Sites, ClientSentCertificateHeaderCountsOnlyBehindATerminator)
{
    const std::string req = "GET / HTTP/1.1\r\nHost: cert.test\r\nSSL-Client-Cert: MIIforged\r\n\r\n";
    // Straight from the client: the header is dropped, so the site's
    // client-certificate requirement refuses the request.
    Response direct = fe::Exchange(s->client, req);
    EXPECT_EQ(direct.status, 403);
    EXPECT_NE(direct.body.find("Client Certificate is required"), std::string::npos) << direct.body;
    // From the port behind a TLS terminator the header is the terminator's
    // (the port counts as HTTPS, so the site's port is named).
    Response behind = fe::Exchange(s->extra, "GET / HTTP/1.1\r\nHost: cert.test:80\r\nSSL-Client-Cert: MIIa\r\n\r\n");
    EXPECT_EQ(behind.status, 503);
    EXPECT_EQ(behind.body, "page of siteF\n");
}
}  // namespace
