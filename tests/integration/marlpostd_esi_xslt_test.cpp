// XML fragments transformed by their stylesheets in page assembly, on the
// real server with origins the test starts: the result in place of the
// include, kept with the cached XML document for later pages, fragments
// without a stylesheet, malformed ones, character sets, a large result,
// and what a fragment, its stylesheet or the request can never reach.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario.h"

namespace {
using Handler = std::function<OriginResponse(const OriginRequest &)>;

OriginResponse Page(const std::string &body, const std::string &type = "text/html")
{
    return OriginResponse{.body = body}
        .Header("Content-Type", type)
        .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
}

OriginResponse Typed(const std::string &body, const std::string &type)
{
    return OriginResponse{.body = body}.Header("Content-Type", type);
}

std::string Xsl(const std::string &body, const std::string &output = "")
{
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + output + body +
           "</xsl:stylesheet>";
}

std::string Xml(const std::string &href, const std::string &body)
{
    std::string pi = href.empty() ? "" : "<?xml-stylesheet type=\"text/xsl\" href=\"" + href + "\"?>";
    return "<?xml version=\"1.0\"?>" + pi + body;
}

const std::string kList = Xsl("<xsl:template match=\"/\"><ul><xsl:for-each select=\"d/i\"><li><xsl:value-of "
                              "select=\".\"/></li></xsl:for-each></ul></xsl:template>");

struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;

    Road()
    {
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true,
                      .innerXml = "<ESI PROCESS_XSLT_WITH_ESI=\"YES\"/>"}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.verbosity = "DEBUG";
    }
    bool Start(Handler h)
    {
        if (!origin.Start()) return false;
        origin.SetHandler(std::move(h));
        cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target)
    {
        HttpRequest q{.target = target, .host = host};
        return HttpFetch(server.Addr(), server.ClientPort(), q, 15000);
    }
    size_t Seen(const std::string &target)
    {
        size_t n = 0;
        for (const OriginRequest &q : origin.Requests()) n += q.target == target;
        return n;
    }
};

bool WaitForLog(MarlpostServer &s, const std::string &text, int ms = 5000)
{
    for (long long end = MonoMs() + ms; MonoMs() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (s.EventLog().find(text) != std::string::npos) return true;
    return false;
}
}  // namespace

// An ESI page that includes an XML fragment gets the transformation in
// place of the include; the page again and another page that includes the
// same fragment are served from the stored result, with one fetch of the
// stylesheet.
TEST(EsiXslt, TransformedFragmentIsStoredWithTheXmlDocument)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/p1") return Page("A<esi:include src=\"/d.xml\"/>B");
        if (q.target == "/p2") return Page("C<esi:include src=\"d.xml\"/>D");
        if (q.target == "/d.xml") return Typed(Xml("/s.xsl", "<d><i>x</i><i>y</i></d>"), "text/xml");
        if (q.target == "/s.xsl") return Typed(kList, "text/xsl");
        return OriginResponse{.status = 404, .body = "none"};
    })) << s.server.startError;
    const struct {
        const char *page, *body;
    } rows[] = {
        {"/p1", "A\n<ul>\n   <li>x</li>\n   <li>y</li>\n</ul>B"},
        {"/p1", "A\n<ul>\n   <li>x</li>\n   <li>y</li>\n</ul>B"},
        {"/p2", "C\n<ul>\n   <li>x</li>\n   <li>y</li>\n</ul>D"},
    };
    for (const auto &row : rows) {
        HttpResponse r = s.Get(row.page);
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.page;
        EXPECT_EQ(r.body, row.body) << row.page;
    }
    EXPECT_EQ(s.Seen("/s.xsl"), 1u);
    EXPECT_EQ(s.Seen("/d.xml"), 1u);
    EXPECT_TRUE(WaitForLog(s.server, "served from its stored transformation")) << s.server.EventLog().substr(0, 4000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// One page per fragment kind: its output in place of the include, and the
// event-log text the case leaves.
TEST(EsiXslt, FragmentKinds)
{
    ScriptedOrigin other;
    ASSERT_TRUE(other.Start());
    other.SetHandler([](const OriginRequest &) { return Typed("<s>secret</s>", "text/xml"); });
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.Port());
    const std::string big(1 << 20, 'z');
    Road s;
    std::string ownHost;
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        const std::string &t = q.target;
        if (t.rfind("/page", 0) == 0) {
            const std::string frag = t.substr(5);
            const std::string page = "[<esi:try><esi:attempt><esi:include src=\"" + frag +
                                     "\"/></esi:attempt><esi:except>E</esi:except></esi:try>]";
            return Page(page, "text/html; charset=UTF-8");
        }
        if (t == "/plain.xml") return Typed("<d>as it is</d>", "text/xml");
        if (t == "/bad.xml") return Typed(Xml("/s.xsl", "<d><i>x</d>"), "application/xml");
        if (t == "/latin.xml") return Typed(Xml("/latin.xsl", "<d/>"), "text/xml");
        if (t == "/latin.xsl")
            return Typed(Xsl("<xsl:template match=\"/\"><p>caf\xc3\xa9</p></xsl:template>",
                             "<xsl:output method=\"html\" encoding=\"ISO-8859-1\"/>"),
                         "text/xsl");
        if (t == "/big.xml") return Typed(Xml("/big.xsl", "<d>" + big + "</d>"), "text/xml");
        if (t == "/big.xsl")
            return Typed(Xsl("<xsl:template match=\"/\"><p><xsl:value-of select=\"d\"/></p></xsl:template>"), "text/xsl");
        if (t.rfind("/q.xml", 0) == 0) return Typed(Xml("/s.xsl", "<d><i>q</i></d>"), "text/xml");
        if (t == "/s.xsl") return Typed(kList, "text/xsl");
        if (t == "/asxml.xml") return Typed(Xml("/asxml.xsl", "<d><i>m</i></d>"), "text/xml");
        if (t == "/asxml.xsl") return Typed(kList, "application/xml");
        if (t == "/lost.xml") return Typed(Xml("/lost.xsl", "<d/>"), "text/xml");
        if (t == "/alt.xsl") return Typed(Xsl("<xsl:template match=\"/\">alt</xsl:template>"), "text/xsl");
        // Loads a stylesheet or a fragment must never make.
        if (t == "/ent.xml")
            return Typed("<?xml version=\"1.0\"?><?xml-stylesheet href=\"/copy.xsl\"?><!DOCTYPE d [<!ENTITY e SYSTEM "
                         "\"file:///etc/passwd\">]><d>&e;</d>",
                         "text/xml");
        if (t == "/dtd.xml")
            return Typed("<?xml version=\"1.0\"?><?xml-stylesheet href=\"/copy.xsl\"?><!DOCTYPE d SYSTEM \"/ext.dtd\"><d/>",
                         "text/xml");
        if (t == "/copy.xsl")
            return Typed(Xsl("<xsl:template match=\"/\"><xsl:copy-of select=\"/\"/></xsl:template>"), "text/xsl");
        if (t == "/docfile.xml") return Typed(Xml("/docfile.xsl", "<d/>"), "text/xml");
        if (t == "/docfile.xsl")
            return Typed(Xsl("<xsl:template match=\"/\">(<xsl:copy-of select=\"document('file:///etc/passwd')\"/>)"
                             "</xsl:template>"),
                         "text/xsl");
        if (t == "/docother.xml") return Typed(Xml("/docother.xsl", "<d/>"), "text/xml");
        if (t == "/docother.xsl")
            return Typed(Xsl("<xsl:template match=\"/\">(<xsl:copy-of select=\"document('" + elsewhere +
                             "/x.xml')\"/>)</xsl:template>"),
                         "text/xsl");
        if (t == "/inc.xml") return Typed(Xml("/inc.xsl", "<d/>"), "text/xml");
        if (t == "/inc.xsl")
            return Typed(Xsl("<xsl:include href=\"file:///etc/passwd\"/><xsl:template match=\"/\">inc</xsl:template>"),
                         "text/xsl");
        if (t == "/imp.xml") return Typed(Xml("/imp.xsl", "<d/>"), "text/xml");
        if (t == "/imp.xsl")
            return Typed(Xsl("<xsl:import href=\"" + elsewhere + "/m.xsl\"/><xsl:template match=\"/\">imp</xsl:template>"),
                         "text/xsl");
        return OriginResponse{.status = 404, .body = "none"};
    })) << s.server.startError;
    ownHost = s.host;
    const struct {
        std::string frag, body, log;
    } rows[] = {
        {"/plain.xml", "[<d>as it is</d>]", "carries no markup"},
        {"/bad.xml", "[E]", "ESI exception incorrectxmlfragment in page"},
        {"/latin.xml", "[<p>caf\xc3\xa9</p>]", "is converted to the page's character set"},
        {"/big.xml", "[\n<p>" + big + "</p>]", ""},
        {"/asxml.xml", "[\n<ul>\n   <li>m</li>\n</ul>]", ""},
        {"/lost.xml", "[E]", "ESI exception httpclienterror in page"},
        {"/q.xml?xsl_transform=/alt.xsl", "[alt]", ""},
        {"/q.xml?xsl_transform=http://" + ownHost + "/alt.xsl", "[alt]", ""},
        {"/q.xml?xsl_transform=" + elsewhere + "/alt.xsl", "[\n<ul>\n   <li>q</li>\n</ul>]", "names another host"},
        {"/q.xml?xsl_transform=file:///etc/passwd", "[\n<ul>\n   <li>q</li>\n</ul>]", "names another host"},
        {"/ent.xml", "[E]", ""},
        // The external DTD is not read; the document itself is whole.
        {"/dtd.xml", "[<?xml-stylesheet href=\"/copy.xsl\"?>\n\n<d></d>]", ""},
        {"/docfile.xml", "[E]", ""},
        {"/docother.xml", "[E]", ""},
        {"/inc.xml", "[E]", ""},
        {"/imp.xml", "[E]", ""},
    };
    for (const auto &row : rows) {
        HttpResponse r = s.Get("/page" + row.frag);
        ASSERT_TRUE(r.ok()) << row.frag << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.frag;
        EXPECT_EQ(r.body.size(), row.body.size()) << row.frag;
        EXPECT_TRUE(r.body == row.body) << row.frag << ": " << r.body.substr(0, 300);
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << row.frag;
        if (!row.log.empty()) {
            EXPECT_TRUE(WaitForLog(s.server, row.log)) << row.frag;
        }
    }
    EXPECT_EQ(s.Seen("/ext.dtd"), 0u) << "an external DTD is never fetched";
    EXPECT_EQ(other.RequestCount(), 0u) << "a stylesheet reaches no other host or port";
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A stylesheet's modules (xsl:import, xsl:include, nested) and the
// documents it names are fetched by page assembly before it is compiled,
// from the stylesheet's own site, and kept with the result like the
// stylesheet; a configured origin of another site is never reached, and
// a module that cannot be fetched fails the fragment.
TEST(EsiXslt, ModulesAndDocumentsComeFromTheSiteOnly)
{
    ScriptedOrigin foreign;
    ASSERT_TRUE(foreign.Start());
    foreign.SetHandler([](const OriginRequest &) {
        return Typed(Xsl("<xsl:template match=\"/\">foreign</xsl:template>"), "text/xsl");
    });
    const std::string foreignUrl = "http://127.0.0.1:" + std::to_string(foreign.Port());
    // A stylesheet whose URL is longer than 1200 bytes (and well within
    // the toolkit's URL size): its module and document resolve against
    // its whole URL, as the XML fragment's own URL does.
    const std::string longDir = "/" + std::string(1300, 'l') + "/";
    Road s;
    s.cfg.origins.push_back(MarlpostOrigin{.id = "o2", .port = foreign.Port()});
    s.cfg.sites.push_back(MarlpostSite{.name = "www.b.com", .origins = {"o2"}});
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        const std::string &t = q.target;
        if (t.rfind("/page", 0) == 0) {
            return Page("[<esi:try><esi:attempt><esi:include src=\"" + t.substr(5) +
                        "\"/></esi:attempt><esi:except>E</esi:except></esi:try>]");
        }
        if (t == "/mod.xml") return Typed(Xml("/x/mod.xsl", "<d>v</d>"), "text/xml");
        if (t == "/x/mod.xsl")
            return Typed(Xsl("<xsl:import href=\"base.xsl\"/><xsl:include href=\"/inc.xsl\"/>"
                             "<xsl:template match=\"/\"><xsl:apply-imports/>|<xsl:call-template name=\"inc\"/>|"
                             "<xsl:value-of select=\"document('data.xml')/n\"/></xsl:template>"),
                         "text/xsl");
        if (t == "/x/base.xsl")
            return Typed(Xsl("<xsl:template match=\"/\">base:<xsl:value-of select=\"d\"/></xsl:template>"), "text/xsl");
        if (t == "/inc.xsl")
            return Typed(Xsl("<xsl:include href=\"deep.xsl\"/><xsl:template name=\"inc\">inc:<xsl:call-template "
                             "name=\"deep\"/></xsl:template>"),
                         "text/xsl");
        if (t == "/deep.xsl") return Typed(Xsl("<xsl:template name=\"deep\">deep</xsl:template>"), "text/xsl");
        if (t == "/x/data.xml") return Typed("<n>data</n>", "text/xml");
        if (t == "/long.xml") return Typed(Xml(longDir + "long.xsl", "<d>v</d>"), "text/xml");
        if (t == longDir + "long.xsl")
            return Typed(Xsl("<xsl:import href=\"base.xsl\"/><xsl:template match=\"/\"><xsl:apply-imports/>|"
                             "<xsl:value-of select=\"document('data.xml')/n\"/></xsl:template>"),
                         "text/xsl");
        if (t == longDir + "base.xsl")
            return Typed(Xsl("<xsl:template match=\"/\">long:<xsl:value-of select=\"d\"/></xsl:template>"), "text/xsl");
        if (t == longDir + "data.xml") return Typed("<n>near</n>", "text/xml");
        if (t == "/foreign.xml") return Typed(Xml("/foreign.xsl", "<d/>"), "text/xml");
        if (t == "/foreign.xsl")
            return Typed(Xsl("<xsl:import href=\"" + foreignUrl + "/m.xsl\"/><xsl:template match=\"/\">f</xsl:template>"),
                         "text/xsl");
        if (t == "/missing.xml") return Typed(Xml("/missing.xsl", "<d/>"), "text/xml");
        if (t == "/missing.xsl")
            return Typed(Xsl("<xsl:include href=\"/gone.xsl\"/><xsl:template match=\"/\">m</xsl:template>"), "text/xsl");
        return OriginResponse{.status = 404, .body = "none"};
    })) << s.server.startError;
    const struct {
        const char *frag, *body;
    } rows[] = {
        {"/mod.xml", "[base:v|inc:deep|data]"},
        {"/mod.xml", "[base:v|inc:deep|data]"},
        {"/long.xml", "[long:v|near]"},
        {"/foreign.xml", "[E]"},
        {"/missing.xml", "[E]"},
    };
    for (const auto &row : rows) {
        HttpResponse r = s.Get(std::string("/page") + row.frag);
        ASSERT_TRUE(r.ok()) << row.frag << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.frag;
        EXPECT_EQ(r.body, row.body) << row.frag;
    }
    for (const char *t : {"/x/mod.xsl", "/x/base.xsl", "/inc.xsl", "/deep.xsl", "/x/data.xml"})
        EXPECT_EQ(s.Seen(t), 1u) << t;
    EXPECT_EQ(s.Seen("/gone.xsl"), 1u);
    EXPECT_EQ(foreign.RequestCount(), 0u) << "another site's origin is never reached";
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// Documents a stylesheet names by computed document() arguments cannot be
// known before it runs: a run that asks for one ends without output, the
// document is fetched from the site like the literal ones and the run is
// made again.  A string argument resolves against the stylesheet's URL, a
// node's value against its document's URL; the stored result serves the
// page again with no origin request; another site's origin is never
// reached; a stylesheet that asks for more than 16 documents fails.
TEST(EsiXslt, ComputedDocumentsAreFetchedBetweenRuns)
{
    ScriptedOrigin foreign;
    ASSERT_TRUE(foreign.Start());
    foreign.SetHandler([](const OriginRequest &) { return Typed("<v>foreign</v>", "text/xml"); });
    const std::string foreignUrl = "http://127.0.0.1:" + std::to_string(foreign.Port());
    Road s;
    s.cfg.origins.push_back(MarlpostOrigin{.id = "o2", .port = foreign.Port()});
    s.cfg.sites.push_back(MarlpostSite{.name = "www.b.com", .origins = {"o2"}});
    // More than the output channel holds comes between the two documents:
    // what a run wrote before it asked for one never reaches the page.
    const std::string pad(3000, 'p');
    const std::string counted =
        Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"i\" select=\"1\"/>"
            "</xsl:call-template></xsl:template><xsl:template name=\"t\"><xsl:param name=\"i\"/><xsl:if test=\"$i "
            "&lt;= /d/@max\"><xsl:value-of select=\"document(concat('/n/', $i, '.xml'))/v\"/><xsl:call-template "
            "name=\"t\"><xsl:with-param name=\"i\" select=\"$i + 1\"/></xsl:call-template></xsl:if></xsl:template>");
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        const std::string &t = q.target;
        if (t.rfind("/page", 0) == 0) {
            return Page("[<esi:try><esi:attempt><esi:include src=\"" + t.substr(5) +
                        "\"/></esi:attempt><esi:except>E</esi:except></esi:try>]");
        }
        if (t == "/two.xml") return Typed(Xml("/x/two.xsl", "<d><f href=\"c/a.xml\"/><n>b</n></d>"), "text/xml");
        if (t == "/x/two.xsl")
            return Typed(Xsl("<xsl:template match=\"/\"><xsl:value-of select=\"document(d/f/@href)/v\"/>+" + pad +
                             "<xsl:value-of select=\"document(concat('c/', d/n, '.xml'))/v\"/></xsl:template>"),
                         "text/xsl");
        if (t == "/c/a.xml") return Typed("<v>A</v>", "text/xml");
        if (t == "/x/c/b.xml") return Typed("<v>B</v>", "text/xml");
        if (t == "/foreign.xml") return Typed(Xml("/foreign.xsl", "<d/>"), "text/xml");
        if (t == "/foreign.xsl")
            return Typed(Xsl("<xsl:template match=\"/\"><xsl:value-of select=\"document(concat('" + foreignUrl +
                             "', '/x.xml'))/v\"/></xsl:template>"),
                         "text/xsl");
        if (t == "/n16.xml") return Typed(Xml("/counted.xsl", "<d max=\"16\"/>"), "text/xml");
        if (t == "/n17.xml") return Typed(Xml("/counted.xsl", "<d max=\"17\"/>"), "text/xml");
        if (t == "/counted.xsl") return Typed(counted, "text/xsl");
        if (t.rfind("/n/", 0) == 0) return Typed("<v>" + t.substr(3, t.size() - 7) + "</v>", "text/xml");
        return OriginResponse{.status = 404, .body = "none"};
    })) << s.server.startError;
    const struct {
        std::string frag, body;
        int originRequests;   // new requests the origin sees for the page, -1: not counted
    } rows[] = {
        // The page, the fragment, its stylesheet and the two documents.
        {"/two.xml", "[A+" + pad + "B]", 5},
        {"/two.xml", "[A+" + pad + "B]", 0},
        {"/foreign.xml", "[E]", -1},
        {"/n16.xml", "[12345678910111213141516]", -1},
        // The 16 documents come from the cache; the 17th is never asked for.
        {"/n17.xml", "[E]", -1},
    };
    for (const auto &row : rows) {
        const size_t before = s.origin.Requests().size();
        HttpResponse r = s.Get("/page" + row.frag);
        ASSERT_TRUE(r.ok()) << row.frag << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.frag;
        EXPECT_TRUE(r.body == row.body) << row.frag << ": " << r.body.substr(0, 300);
        if (row.originRequests >= 0) {
            EXPECT_EQ(s.origin.Requests().size() - before, static_cast<size_t>(row.originRequests)) << row.frag;
        }
    }
    for (const char *t : {"/c/a.xml", "/x/c/b.xml", "/n/1.xml", "/n/16.xml"}) EXPECT_EQ(s.Seen(t), 1u) << t;
    EXPECT_EQ(s.Seen("/n/17.xml"), 0u);
    EXPECT_EQ(foreign.RequestCount(), 0u) << "another site's origin is never reached";
    EXPECT_TRUE(WaitForLog(s.server, "ESI exception incorrectxmlfragment in page"));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A stylesheet named by a long href is fetched and applied as a short one
// is, on either side of the longest URL the toolkit resolves against
// (2,046 bytes, the scheme and host included): a stylesheet whose own URL
// is longer has no base, and its transformation still runs.
TEST(EsiXslt, StylesheetHrefAtTheUrlLimit)
{
    Road s;
    ASSERT_TRUE(s.Start([&s](const OriginRequest &q) {
        if (q.target.rfind("/p", 0) == 0) return Page("A<esi:include src=\"/d" + q.target.substr(2) + ".xml\"/>B");
        if (q.target.rfind("/d", 0) == 0) {
            // "/d<length>.xml" names a stylesheet whose whole URL has that length.
            const size_t n = std::stoul(q.target.substr(2));
            const std::string prefix = "http://" + s.host;
            return Typed(Xml("/s" + std::string(n - prefix.size() - 6, 'h') + ".xsl", "<d><i>x</i></d>"), "text/xml");
        }
        if (q.target.rfind("/s", 0) == 0) return Typed(kList, "text/xsl");
        return OriginResponse{.status = 404, .body = "none"};
    })) << s.server.startError;
    for (size_t length : {2045, 2046, 2047, 2048, 2049}) {
        SCOPED_TRACE(length);
        HttpResponse r = s.Get("/p" + std::to_string(length));
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "A\n<ul>\n   <li>x</li>\n</ul>B");
    }
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}
