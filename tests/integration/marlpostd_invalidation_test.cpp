// Invalidation on one cache, against the real server with a scripted
// origin: the invalidation port (ping, subnet, credentials, body), the
// execution of URL-format, VIZ-1.0, VIZ-1.1 and preview messages and of
// the built-in message, refused messages that change nothing, and the
// execution under load in time slices.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"
#include "xml_bytes.h"

namespace {
const char kPingBody[] = "<HTML><BODY><H1>Invalidation Ping Request is Successful.</H1></BODY></HTML>";
const char kEmptyPage[] = "<HTML><BODY><H1>Empty Invalidation Request</H1><HR>No message is found in the HTTP "
                          "request. Invalidation request has empty body.</HTML>";
const char kDirectives[] = "could not process one or more directives in the invalidation message.";

std::string Viz11(const std::string &objects, const std::string &system = "", const std::string &version = "VIZ-1.1")
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
           "<INVALIDATION VERSION=\"" + version + "\">" + system + objects + "</INVALIDATION>";
}
// A VIZ-1.1 message whose internal subset declares no entity; its XML
// declaration names the encoding when one is given.
std::string Viz11Subset(const std::string &objects, const std::string &encoding = "")
{
    return "<?xml version=\"1.0\"" + (encoding.empty() ? "" : " encoding=\"" + encoding + "\"") +
           "?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\" "
           "[<!ATTLIST ACTION REMOVALTTL CDATA '0'>]>\n<INVALIDATION VERSION=\"VIZ-1.1\">" + objects + "</INVALIDATION>";
}
std::string Basic(const std::string &uri, const std::string &action = "<ACTION REMOVALTTL=\"0\"/>")
{
    return "<OBJECT><BASICSELECTOR URI=\"" + uri + "\"/>" + action + "</OBJECT>";
}
std::string Advanced(const std::string &attrs, const std::string &children = "",
                     const std::string &action = "<ACTION REMOVALTTL=\"0\"/>")
{
    return "<OBJECT><ADVANCEDSELECTOR " + attrs + ">" + children + "</ADVANCEDSELECTOR>" + action + "</OBJECT>";
}
std::string UrlFormat(const std::string &urls)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///invalidation.dtd\">\n"
           "<INVALIDATION>" + urls + "</INVALIDATION>";
}

struct InvServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::vector<MarlpostCachingRule> firstRules{};          // before the two rules every test has
    std::function<std::string(std::string)> edit{};          // changes the configuration text
    ScriptedOrigin originB;                                  // started when www.b.com has an origin of its own
    std::string originBAddr{};

    bool Start(const std::string &tweaks = "", const std::string &securityExtra = "")
    {
        const auto handler = [](const OriginRequest &r) {
            OriginResponse a;
            // What the copies are kept apart by shows in the page.
            a.body = "page " + r.target + " [" + r.Header("X-V") + "|" + r.Header("Cookie") + "|" + r.body + "]";
            a.Header("Surrogate-Control", "max-age=600");
            return a;
        };
        origin.SetHandler(handler);
        if (!origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true},
                     {.name = "www.b.com", .origins = {"o1"}}};
        if (!originBAddr.empty()) {
            originB.SetHandler(handler);
            if (!originB.Start(originBAddr)) return false;
            cfg.origins.push_back({.id = "o2", .host = originBAddr, .port = originB.Port(), .attrs = "OSSTATE=\"ON\""});
            cfg.sites[1].origins = {"o2"};
        }
        cfg.cachingRules = firstRules;
        cfg.cachingRules.push_back({.exp = "/nocache/", .type = "PREFIX", .cache = false});
        cfg.cachingRules.push_back({.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600});
        cfg.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>" +
                          securityExtra;
        cfg.cacheXml = tweaks.empty() ? "" : "<TWEAKINFO>" + tweaks + "</TWEAKINFO>";
        const bool started = edit ? server.StartEdited(cfg, [&](MarlpostConfig &c) { return edit(c.Xml(server.Home())); })
                                  : server.Start(cfg);
        if (!started) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Host(const std::string &name = "www.a.com") const { return name + ":" + std::to_string(server.ClientPort()); }
    size_t Reached(const std::string &target) const
    {
        size_t n = 0;
        for (const OriginRequest &r : origin.Requests())
            if (r.target == target) ++n;
        return n;
    }
    // Requests for the target at either origin.
    size_t AtOrigins(const std::string &target) const
    {
        size_t n = 0;
        for (const ScriptedOrigin *o : {&origin, &originB})
            for (const OriginRequest &r : o->Requests())
                if (r.target == target) ++n;
        return n;
    }
    // A GET; true when the cache answered it without asking an origin for
    // that page (what the server fetches meanwhile for other pages does
    // not count).
    bool FromCache(const std::string &target, const std::string &site = "www.a.com", const std::string &xv = "")
    {
        const size_t before = AtOrigins(target);
        HttpRequest r{.target = target, .host = Host(site)};
        if (!xv.empty()) r.Header("X-V", xv);
        HttpResponse a = HttpFetch(server.Addr(), server.ClientPort(), r, 10000);
        EXPECT_TRUE(a.ok() && a.status == 200) << target << " " << a.error << " " << a.status;
        return AtOrigins(target) == before;
    }
    // Cached: fetched once, then served from the cache.
    void Cache(const std::string &target, const std::string &site = "www.a.com", const std::string &xv = "")
    {
        (void)FromCache(target, site, xv);
        EXPECT_TRUE(FromCache(target, site, xv)) << target << " is not cached";
    }
    HttpResponse Inv(const std::string &body, const char *auth = kInvalidatorAuth, const std::string &target = "/x-tavrin-cache-invalidate",
                     bool chunked = false)
    {
        HttpRequest r{.method = "POST", .target = target, .host = "inv", .body = body, .chunked = chunked, .chunkSize = 7};
        if (auth && *auth) r.Header("Authorization", auth);
        return HttpFetch(server.Addr(), server.InvalidationPort(), r, 30000);
    }
};

std::string Attr(const std::string &body, const std::string &name)
{
    const size_t at = body.find(name + "=\"");
    if (at == std::string::npos) return "<none>";
    const size_t s = at + name.size() + 2;
    return body.substr(s, body.find('"', s) - s);
}
}  // namespace

// The port: the ping without any check, the URI, the subnet, the
// credentials and the body; a body in many pieces reads as in one.
TEST(InvalidationPort, PingChecksAndBody)
{
    InvServer s;
    ASSERT_TRUE(s.Start("", "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>"))
        << s.server.startError;
    struct Row {
        const char *what, *target, *auth;
        std::string body;
        int status;
        std::string bodyHas;
    } rows[] = {
        {"ping", "/x-tavrin-cache-invalidate-ping", "", "", 200, kPingBody},
        {"ping with slash", "/x-tavrin-cache-invalidate-ping/", kInvalidatorAuth, "", 400, kEmptyPage},
        {"ping with query", "/x-tavrin-cache-invalidate-ping?a=1", kInvalidatorAuth, "", 400, kEmptyPage},
        {"no credentials", "/x-tavrin-cache-invalidate", "", Viz11(Basic("http://www.a.com/a")), 401, ""},
        {"wrong credentials", "/x-tavrin-cache-invalidate", "Basic aW52YWxpZGF0b3I6d3Jvbmc=",
         Viz11(Basic("http://www.a.com/a")), 401, ""},
        {"empty body", "/x-tavrin-cache-invalidate", kInvalidatorAuth, "", 400, kEmptyPage},
    };
    for (const Row &r : rows) {
        HttpResponse a = s.Inv(r.body, r.auth, r.target);
        ASSERT_TRUE(a.ok()) << r.what << " " << a.error;
        EXPECT_EQ(a.status, r.status) << r.what;
        if (!r.bodyHas.empty()) {
            EXPECT_EQ(a.body, r.bodyHas) << r.what;
        }
        if (r.status == 401) {
            EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Invalidator\"") << r.what;
        }
    }
    // Outside the secure subnet: the ping still answers, anything else is 403.
    for (const char *target : {"/x-tavrin-cache-invalidate-ping", "/x-tavrin-cache-invalidate"}) {
        HttpClient c;
        ASSERT_TRUE(c.Connect(s.server.Addr(), s.server.InvalidationPort(), "127.0.0.2"));
        HttpRequest r{.method = "POST", .target = target, .host = "inv", .body = Viz11(Basic("http://www.a.com/a"))};
        r.Header("Authorization", kInvalidatorAuth);
        ASSERT_TRUE(c.Send(r));
        HttpResponse a = c.Read();
        ASSERT_TRUE(a.ok()) << target << " " << a.error;
        EXPECT_EQ(a.status, std::string(target).find("ping") != std::string::npos ? 200 : 403) << target;
    }
    // One bucket and many: the same answer (a large padded body, and a
    // chunked one in pieces of seven bytes).
    s.Cache("/pieces.html");
    const std::string message = Viz11(Basic("http://" + s.host + "/pieces.html"));
    const std::string padded = message.substr(0, message.find("<INVALIDATION ")) + "<!--" + std::string(40000, 'p') +
                               "-->\n" + message.substr(message.find("<INVALIDATION "));
    HttpResponse one = s.Inv(message);
    ASSERT_TRUE(one.ok()) << one.error;
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(Attr(one.body, "NUMINV"), "1") << one.body;
    for (bool chunked : {false, true}) {
        s.Cache("/pieces.html");
        HttpResponse many = s.Inv(chunked ? message : padded, kInvalidatorAuth, "/x-tavrin-cache-invalidate", chunked);
        ASSERT_TRUE(many.ok()) << many.error;
        EXPECT_EQ(many.status, 200) << chunked;
        EXPECT_EQ(many.body, one.body) << chunked;
    }
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-11700") != std::string::npos; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-11702") != std::string::npos; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-11703") != std::string::npos; }, 5000));
    EXPECT_EQ(s.server.Stop(), 0);
}

// Each message kind against the same cached pages: what it answers and
// which pages the next request fetches again (and which stay cached).
TEST(InvalidationExecution, SelectorsRemoveWhatTheyNameAndNothingElse)
{
    InvServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string a = s.host, b = s.Host("www.b.com");
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"/x/1.html", "www.a.com"}, {"/x/y/2.html", "www.a.com"}, {"/z.gif", "www.a.com"}, {"/q?a=1", "www.a.com"},
        {"/q?ba=1", "www.a.com"},   {"/q?a=10", "www.a.com"},     {"/x/1.html", "www.b.com"}, {"/p+(1)|?.html", "www.a.com"},
    };
    struct Row {
        const char *what;
        std::string message;
        int status;
        std::string numInv;                  // NUMINV of the first result ("" not checked)
        std::string statusText;
        std::set<std::string> gone;          // "site path" fetched again
        std::string bodyHas;
    } rows[] = {
        {"VIZ-1.1 exact", Viz11(Basic("http://" + a + "/x/1.html")), 200, "1", "SUCCESS", {"www.a.com /x/1.html"},
         "<BASICSELECTOR URI=\"http://" + a + "/x/1.html\" />"},
        {"VIZ-1.0 exact", Viz11(Basic("http://" + a + "/z.gif"), "", "VIZ-1.0"), 200, "1", "SUCCESS",
         {"www.a.com /z.gif"}, "VERSION=\"VIZ-1.0\""},
        {"exact with metacharacters", Viz11(Basic("http://" + a + "/p+(1)|%3F.html")), 200, "1", "SUCCESS",
         {"www.a.com /p+(1)|?.html"}, ""},
        {"URL format", UrlFormat("<URL EXP=\"http://" + a + "/x/y/2.html\"><VALIDITY LEVEL=\"0\"/></URL>"), 200, "",
         "SUCCESS", {"www.a.com /x/y/2.html"}, "<URL EXPR=\"/x/y/2.html\" ID=\"1\" STATUS=\"SUCCESS\" NUMINV=\"1\"/>"},
        {"URL format prefix", UrlFormat("<URL EXP=\"http://" + a + "/x/\" PREFIX=\"YES\"><VALIDITY LEVEL=\"3\" REFRESHTIME=\"0\"/></URL>"),
         200, "", "SUCCESS", {"www.a.com /x/1.html", "www.a.com /x/y/2.html"}, "NUMINV=\"2\""},
        {"prefix on one site", Viz11(Advanced("URIPREFIX=\"/x/\" HOST=\"" + a + "\"")), 200, "2", "SUCCESS",
         {"www.a.com /x/1.html", "www.a.com /x/y/2.html"}, "HOST=\"" + a + "\""},
        {"URIEXP", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"" + a + "\" URIEXP=\"\\.gif$\"")), 200, "1", "SUCCESS",
         {"www.a.com /z.gif"}, "URIEXP=\"\\.gif$\""},
        {"query parameter", Viz11(Advanced("URIPREFIX=\"/\" HOST=\"" + a + "\"",
                                           "<OTHER TYPE=\"SUBSTRING\" NAME=\"QUERYSTRING_PARAMETER\" VALUE=\"a=1\"/>")),
         200, "1", "SUCCESS", {"www.a.com /q?a=1"}, "NAME=\"QUERYSTRING_PARAMETER\""},
        {"OTHER URI", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"URI\" VALUE=\"/y/\"/>")), 200, "1",
         "SUCCESS", {"www.a.com /x/y/2.html"}, ""},
        {"OTHER SITE", Viz11(Advanced("URIPREFIX=\"/x/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"SITE\" VALUE=\"http://" + b + "\"/>")),
         200, "1", "SUCCESS", {"www.b.com /x/1.html"}, ""},
        {"no match exact", Viz11(Basic("http://" + a + "/none.html")), 200, "0", "URI NOT FOUND", {}, ""},
        {"no match pattern", Viz11(Advanced("URIPREFIX=\"/none/\"")), 200, "0", "SUCCESS", {}, ""},
        {"not cacheable", Viz11(Basic("http://" + a + "/nocache/a.html")), 200, "0", "URI NOT CACHEABLE", {}, ""},
    };
    for (const Row &r : rows) {
        for (const auto &p : pages) s.Cache(p.first, p.second);
        HttpResponse ans = s.Inv(r.message);
        ASSERT_TRUE(ans.ok()) << r.what << " " << ans.error;
        EXPECT_EQ(ans.status, r.status) << r.what << "\n" << ans.body;
        EXPECT_EQ(ans.Header("Content-Type"), "text/xml") << r.what;
        if (!r.numInv.empty()) {
            EXPECT_EQ(Attr(ans.body, "NUMINV"), r.numInv) << r.what << "\n" << ans.body;
        }
        EXPECT_EQ(Attr(ans.body, "STATUS"), r.statusText) << r.what << "\n" << ans.body;
        if (!r.bodyHas.empty()) {
            EXPECT_NE(ans.body.find(r.bodyHas), std::string::npos) << r.what << "\n" << ans.body;
        }
        for (const auto &p : pages) {
            const bool gone = r.gone.count(p.second + " " + p.first) != 0;
            EXPECT_EQ(s.FromCache(p.first, p.second), !gone) << r.what << ": " << p.second << p.first;
        }
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// Removal later, previews, disconnected mode and the built-in message.
TEST(InvalidationExecution, RemovalPreviewDisconnectedAndInvalidateAll)
{
    InvServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    // A preview lists and removes nothing.
    for (const char *p : {"/pv/1", "/pv/2", "/pv/3"}) s.Cache(p);
    struct Preview {
        int start, max;
        std::string numUrls, total;
    } previews[] = {{0, 2, "2", "3"}, {2, 5, "1", "3"}, {7, 5, "0", "3"}};
    for (const Preview &p : previews) {
        const std::string msg = "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATIONPREVIEW SYSTEM "
                                "\"internal:///MQSinvalidation.dtd\">\n<INVALIDATIONPREVIEW VERSION=\"VIZ-1.1\" STARTNUM=\"" +
                                std::to_string(p.start) + "\" MAXNUM=\"" + std::to_string(p.max) +
                                "\"><ADVANCEDSELECTOR URIPREFIX=\"/pv/\"/></INVALIDATIONPREVIEW>";
        HttpResponse ans = s.Inv(msg);
        ASSERT_TRUE(ans.ok()) << ans.error;
        EXPECT_EQ(ans.status, 200) << ans.body;
        EXPECT_EQ(Attr(ans.body, "NUMURLS"), p.numUrls) << ans.body;
        EXPECT_EQ(Attr(ans.body, "TOTALNUMURLS"), p.total) << ans.body;
        EXPECT_EQ(Attr(ans.body, "STARTNUM"), std::to_string(p.start)) << ans.body;
        EXPECT_EQ(CountOccurrences(ans.body, "<SELECTEDURL VALUE=\"/" + s.host + "/pv/"), std::stoul(p.numUrls)) << ans.body;
    }
    for (const char *p : {"/pv/1", "/pv/2", "/pv/3"}) EXPECT_TRUE(s.FromCache(p)) << p;

    // REMOVALTTL 30: expired at once, removed later (until then the
    // heuristics may still serve it as a stale copy); invalidating it
    // again with the same times finds nothing worth doing, removing it now
    // does, and the next request reaches the origin.
    s.Cache("/ttl.html");
    const std::string ttl = Viz11(Basic("http://" + s.host + "/ttl.html", "<ACTION REMOVALTTL=\"30\"/>"));
    HttpResponse ans = s.Inv(ttl);
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(Attr(ans.body, "NUMINV"), "1") << ans.body;
    ans = s.Inv(ttl);
    EXPECT_EQ(Attr(ans.body, "STATUS"), "URI NOT FOUND") << ans.body;
    ans = s.Inv(Viz11(Basic("http://" + s.host + "/ttl.html")));
    EXPECT_EQ(Attr(ans.body, "NUMINV"), "1") << ans.body;
    EXPECT_FALSE(s.FromCache("/ttl.html"));

    // Disconnected mode: 202 first, the documents expire after the reply.
    s.Cache("/dc.html");
    ans = s.Inv(Viz11(Basic("http://" + s.host + "/dc.html"),
                      "<SYSTEM><SYSTEMINFO NAME=\"VIZ_DISCONNECTED_MODE_OK\" VALUE=\"true\"/></SYSTEM>"));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 202) << ans.body;
    EXPECT_EQ(ans.body.find("<INVALIDATIONRESULT"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return !s.FromCache("/dc.html"); }, 5000));

    // The built-in message (every document of every site) as a body.
    const std::string all = "<?xml version=\"1.0\" ?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                            "<INVALIDATION VERSION=\"VIZ-1.1\">\n  <OBJECT>\n    <ADVANCEDSELECTOR URIPREFIX=\"/\">\n"
                            "    </ADVANCEDSELECTOR>\n    <ACTION REMOVALTTL=\"0\"/>\n  </OBJECT>\n</INVALIDATION>";
    ASSERT_EQ(all.size(), 249u);
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"/a.html", "www.a.com"}, {"/d/b.html", "www.a.com"}, {"/c.html", "www.b.com"}};
    for (const auto &p : pages) s.Cache(p.first, p.second);
    ans = s.Inv(all);
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_EQ(Attr(ans.body, "STATUS"), "SUCCESS") << ans.body;
    for (const auto &p : pages) EXPECT_FALSE(s.FromCache(p.first, p.second)) << p.second << p.first;
    EXPECT_EQ(s.server.Stop(), 0);
}

// Refused messages answer 400 (500 for a pattern that cannot be
// composed) and leave every cached page as it was; a second faulty
// OBJECT keeps the first from running.
TEST(InvalidationRefusals, NothingChanges)
{
    InvServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string a = s.host;
    const std::string okObj = Basic("http://" + a + "/keep.html");
    struct Row {
        const char *what;
        std::string message;
        int status;
        const char *event;
    } rows[] = {
        {"VIZ-1.2", Viz11(okObj, "", "VIZ-1.2"), 400, "VAZ-11722"},
        {"not well formed", Viz11(okObj).substr(0, 120), 400, "VAZ-11716"},
        {"not valid", Viz11("<OBJECT><BASICSELECTOR/></OBJECT>"), 400, "VAZ-11716"},
        {"second object bad", Viz11(okObj + Advanced("URIPREFIX=\"/images\"")), 400, "VAZ-11724"},
        {"REMOVALTTL -1", Viz11(Basic("http://" + a + "/keep.html", "<ACTION REMOVALTTL=\"-1\"/>")), 400, "VAZ-11721"},
        {"SYSTEMINFO name of 32", Viz11(okObj, "<SYSTEM><SYSTEMINFO NAME=\"" + std::string(32, 'N') + "\"/></SYSTEM>"), 400,
         "VAZ-11723"},
        {"EXP of MAXURISIZE", UrlFormat("<URL EXP=\"/" + std::string(3071, 'e') + "\"><VALIDITY/></URL>"), 400, "VAZ-11723"},
        {"https DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"https://127.0.0.1:1/MQSinvalidation.dtd\">\n"
                      "<INVALIDATION VERSION=\"VIZ-1.1\">" + okObj + "</INVALIDATION>", 400, "VAZ-11716"},
        {"other DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///mqstats.dtd\">\n"
                      "<INVALIDATION VERSION=\"VIZ-1.1\">" + okObj + "</INVALIDATION>", 400, "VAZ-11716"},
        {"internal subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION [<!ENTITY e \"x\">]>\n"
                            "<INVALIDATION VERSION=\"VIZ-1.1\">" + okObj + "</INVALIDATION>", 400, "VAZ-11716"},
        // The same in UTF-16: the parser sees the declaration whatever
        // bytes carry it.
        {"internal subset in UTF-16", Utf16le("<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION [<!ENTITY e \"x\">]>\n"
                                              "<INVALIDATION VERSION=\"VIZ-1.1\">" + okObj + "</INVALIDATION>"),
         400, "VAZ-11716"},
        // A subset without entities changes what the message says (here a
        // default TTL for every ACTION); it is refused in every encoding.
        {"subset without entities", Viz11Subset(okObj), 400, "VAZ-11716"},
        {"subset without entities in UTF-16", Utf16le(Viz11Subset(okObj)), 400, "VAZ-11716"},
        {"subset without entities in EBCDIC", Ebcdic1047(Viz11Subset(okObj, "IBM1047")), 400, "VAZ-11716"},
        {"bad URIEXP", Viz11(okObj + Advanced("URIPREFIX=\"/\" URIEXP=\"a(b\"") + Basic("http://" + a + "/third.html")),
         500, "VAZ-11713"},
        // Back-references are matched by backtracking: a short pattern
        // would hold the whole cache for seconds per key.  A backslash
        // and digit inside a bracket expression is no back-reference.
        {"back-reference", Viz11(okObj + Advanced("URIPREFIX=\"/\" URIEXP=\"^(.*)(.*)(.*)\\3\\2\\1x\"") +
                                 Basic("http://" + a + "/third.html")),
         500, "VAZ-11713"},
        {"objects beyond the bound", Viz11(okObj + [&] {
             std::string more;
             for (int i = 0; i < 1000; ++i) more += Basic("http://" + a + "/n" + std::to_string(i));
             return more;
         }()),
         400, "VAZ-11721"},
    };
    for (const Row &r : rows) {
        s.Cache("/keep.html");
        s.Cache("/third.html");
        const size_t from = s.server.EventLog().size();
        HttpResponse ans = s.Inv(r.message);
        ASSERT_TRUE(ans.ok()) << r.what << " " << ans.error;
        EXPECT_EQ(ans.status, r.status) << r.what << "\n" << ans.body;
        if (r.status == 500) {
            EXPECT_NE(ans.body.find(kDirectives), std::string::npos) << r.what;
        } else if (std::string(r.event) == "VAZ-11722") {
            EXPECT_NE(ans.body.find("unsupported version"), std::string::npos) << r.what;
        } else {
            EXPECT_NE(ans.body.find(kDirectives), std::string::npos) << r.what << "\n" << ans.body;
        }
        EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find(r.event, from) != std::string::npos; }, 5000)) << r.what;
        // A failing pattern at the second object leaves the first done and
        // the third untouched.
        EXPECT_EQ(s.FromCache("/keep.html"), r.status != 500) << r.what;
        EXPECT_TRUE(s.FromCache("/third.html")) << r.what;
    }
    // A prefix with a blank after its "/" is accepted.
    HttpResponse ans = s.Inv(Viz11(Advanced("URIPREFIX=\"/images/ \"")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    // So are a bracket expression holding a backslash and a digit, and a
    // message of exactly as many objects as the bound allows.
    s.Cache("/keep.html");
    ans = s.Inv(Viz11(Advanced("URIPREFIX=\"/\" URIEXP=\"kee[\\1]*p\"")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_FALSE(s.FromCache("/keep.html"));
    // A message in UTF-16 without declarations of its own runs.
    s.Cache("/keep.html");
    ans = s.Inv(Utf16le(Viz11(okObj)));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_FALSE(s.FromCache("/keep.html"));
    // So does one in EBCDIC, its encoding declared.
    s.Cache("/keep.html");
    ans = s.Inv(Ebcdic1047("<?xml version=\"1.0\" encoding=\"IBM1047\"?>" + Viz11(okObj).substr(21)));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_FALSE(s.FromCache("/keep.html"));
    std::string bound;
    for (int i = 0; i < 1000; ++i) bound += Basic("http://" + a + "/n" + std::to_string(i));
    ans = s.Inv(Viz11(bound));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body.substr(0, 300);
    EXPECT_EQ(s.server.Stop(), 0);
}

// Load: with INV_MAXFIBERQUEUE 2 (ten waiting) the next request is 503
// without XML; small slices sum up; a client that goes away never keeps
// the semaphore.
TEST(InvalidationLoad, SlicesQueueAndDroppedClients)
{
    InvServer s;
    s.cfg.verbosity = "DEBUG";
    ASSERT_TRUE(s.Start("<TWEAKPARAM NAME=\"INV_MAXFIBERQUEUE\" VALUE=\"2\"/>"
                        "<TWEAKPARAM NAME=\"INV_CHUNKSIZE\" VALUE=\"1\"/>"
                        "<TWEAKPARAM NAME=\"INV_ENABLEDETAILEDLOGGING\" VALUE=\"YES\"/>"))
        << s.server.startError;
    const int kPages = 70;
    for (int i = 0; i < kPages; ++i) s.Cache("/load/" + std::to_string(i) + ".html");
    HttpResponse ans = s.Inv(Viz11(Advanced("URIPREFIX=\"/load/\"")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_EQ(Attr(ans.body, "NUMINV"), std::to_string(kPages)) << ans.body;
    // The walk took several slices (a resumption is logged for each).
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-11745") != std::string::npos; }, 5000));
    for (int i = 0; i < kPages; ++i) EXPECT_FALSE(s.FromCache("/load/" + std::to_string(i) + ".html")) << i;

    // Many executions at once: at most one runs, ten wait, the rest are 503.
    for (int i = 0; i < kPages; ++i) s.Cache("/load/" + std::to_string(i) + ".html");
    std::string big;
    for (int k = 0; k < 80; ++k) big += Advanced("URIPREFIX=\"/load/\"");
    const int kClients = 24;
    std::vector<HttpResponse> answers(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) threads.emplace_back([&, c] { answers[c] = s.Inv(Viz11(big)); });
    for (std::thread &t : threads) t.join();
    int ok = 0, busy = 0;
    for (const HttpResponse &r : answers) {
        ASSERT_TRUE(r.ok()) << r.error;
        if (r.status == 200) ++ok;
        if (r.status == 503) {
            ++busy;
            EXPECT_EQ(r.body.find("<?xml"), std::string::npos);
        }
    }
    // One runs and ten wait (INV_MAXFIBERQUEUE 2 gives 5 x 2); while
    // they do, every further request is refused at once.
    EXPECT_EQ(ok + busy, kClients);
    EXPECT_GE(ok, 11);
    EXPECT_GE(busy, 1);

    // Clients that leave while their execution runs or waits.
    for (int c = 0; c < 5; ++c) {
        HttpClient cl;
        ASSERT_TRUE(cl.Connect(s.server.Addr(), s.server.InvalidationPort()));
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = Viz11(big)};
        r.Header("Authorization", kInvalidatorAuth);
        ASSERT_TRUE(cl.Send(r));
        cl.Close();
    }
    s.Cache("/after.html");
    ans = s.Inv(Viz11(Basic("http://" + s.host + "/after.html")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_EQ(Attr(ans.body, "NUMINV"), "1") << ans.body;
    EXPECT_EQ(s.server.Stop(), 0);
}

// Variants of one URL and the request parts of their keys: a rule keyed
// on a request header and on a cookie keeps one document per value under
// one master, a rule for POST keeps one per body. An exact URL takes
// every variant; COOKIE, HEADER, METHOD with BODYEXP and OTHER BODY take
// only the variants they name.
TEST(InvalidationExecution, VariantsCookiesHeadersAndPostBodies)
{
    InvServer s;
    s.firstRules = {{.exp = "/mv/", .type = "PREFIX", .cache = true, .expireSecs = 600},
                    {.exp = "/post/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    s.edit = [](std::string xml) {
        const auto put = [&](const std::string &at, const std::string &text, bool before) {
            const size_t p = xml.find(at);
            if (p == std::string::npos) return false;
            xml.insert(before ? p : p + at.size(), text);
            return true;
        };
        const bool ok =
            put("EXP=\"/mv/\"/></SELECTORS>",
                "<MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"X-V\"/></MULTIVERSIONHEADERSRULE>", false) &&
            put("</CACHEABILITYRULE>", "<MVCREF MVCREF=\"mvc\"/>", true) &&
            put("      <CACHEABILITY>", "      <MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc\" COOKIE_NAME=\"c\" "
                                        "CACHE_WITHOUT=\"YES\"/></MULTIVERSIONCOOKIES>\n", true) &&
            put("EXP=\"/post/\"/>", "<HTTPMETHODS POST=\"YES\"/>", false);
        return ok ? xml : std::string();
    };
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string a = s.host;
    struct Page {
        std::string name, method, target, body, xv, cookie;
    };
    const std::vector<Page> pages = {
        {"a X-V 1", "GET", "/mv/a.html", "", "1", ""},      {"a X-V 2", "GET", "/mv/a.html", "", "2", ""},
        {"a c 1", "GET", "/mv/a.html", "", "", "c=1"},      {"a c 2 X-V 1", "GET", "/mv/a.html", "", "1", "c=2"},
        {"b X-V 1", "GET", "/mv/b.html", "", "1", ""},      {"post id 7", "POST", "/post/cat/x", "id=7", "", ""},
        {"post id 8", "POST", "/post/cat/x", "id=8", "", ""},
    };
    const auto fromCache = [&](const Page &p) {
        const size_t before = s.origin.RequestCount();
        HttpRequest r{.method = p.method, .target = p.target, .host = a, .body = p.body};
        if (!p.xv.empty()) r.Header("X-V", p.xv);
        if (!p.cookie.empty()) r.Header("Cookie", p.cookie);
        if (p.method == "POST") r.Header("Content-Type", "application/x-www-form-urlencoded");
        HttpResponse ans = HttpFetch(s.server.Addr(), s.server.ClientPort(), r, 10000);
        EXPECT_TRUE(ans.ok() && ans.status == 200) << p.name << " " << ans.error << " " << ans.status;
        EXPECT_EQ(ans.body, "page " + p.target + " [" + p.xv + "|" + p.cookie + "|" + p.body + "]") << p.name;
        return s.origin.RequestCount() == before;
    };
    struct Row {
        const char *what;
        std::string message;
        std::string numInv;
        std::set<std::string> gone;
    } rows[] = {
        {"exact URL of a master", Viz11(Basic("http://" + a + "/mv/a.html")), "4",
         {"a X-V 1", "a X-V 2", "a c 1", "a c 2 X-V 1"}},
        {"VIZ-1.0 exact URL", Viz11(Basic("http://" + a + "/mv/b.html"), "", "VIZ-1.0"), "1", {"b X-V 1"}},
        {"URL format", UrlFormat("<URL EXP=\"http://" + a + "/mv/a.html\"><VALIDITY LEVEL=\"0\"/></URL>"), "4",
         {"a X-V 1", "a X-V 2", "a c 1", "a c 2 X-V 1"}},
        {"HEADER", Viz11(Advanced("URIPREFIX=\"/mv/\"", "<HEADER NAME=\"X-V\" VALUE=\"1\"/>")), "3",
         {"a X-V 1", "a c 2 X-V 1", "b X-V 1"}},
        {"COOKIE", Viz11(Advanced("URIPREFIX=\"/mv/\"", "<COOKIE NAME=\"c\" VALUE=\"2\"/>")), "1", {"a c 2 X-V 1"}},
        {"COOKIE and HEADER", Viz11(Advanced("URIPREFIX=\"/mv/\"", "<COOKIE NAME=\"c\" VALUE=\"1\"/><HEADER NAME=\"X-V\" VALUE=\"1\"/>")),
         "0", {}},
        {"POST with BODYEXP", Viz11(Advanced("URIPREFIX=\"/post/\" URIEXP=\"/cat/\" METHOD=\"POST\" BODYEXP=\"^id=7\"")), "1",
         {"post id 7"}},
        {"POST without BODYEXP", Viz11(Advanced("URIPREFIX=\"/post/\" METHOD=\"POST\"")), "2", {"post id 7", "post id 8"}},
        {"OTHER BODY", Viz11(Advanced("URIPREFIX=\"/\"", "<OTHER TYPE=\"SUBSTRING\" NAME=\"BODY\" VALUE=\"id=8\"/>")), "1",
         {"post id 8"}},
    };
    for (const Row &r : rows) {
        for (const Page &p : pages) {
            (void)fromCache(p);
            EXPECT_TRUE(fromCache(p)) << r.what << ": " << p.name << " is not cached";
        }
        HttpResponse ans = s.Inv(r.message);
        ASSERT_TRUE(ans.ok()) << r.what << " " << ans.error;
        EXPECT_EQ(ans.status, 200) << r.what << "\n" << ans.body;
        EXPECT_EQ(Attr(ans.body, "NUMINV"), r.numInv) << r.what << "\n" << ans.body;
        EXPECT_EQ(Attr(ans.body, "STATUS"), "SUCCESS") << r.what << "\n" << ans.body;
        if (r.message.find("MQSinvalidation.dtd") != std::string::npos) {
            EXPECT_NE(ans.body.find("<SYSTEMINFO NAME=\"VIZ_NUM_OBJECT\" VALUE=\"" + r.numInv + "\"/>"), std::string::npos)
                << r.what << "\n" << ans.body;
        }
        for (const Page &p : pages) EXPECT_EQ(fromCache(p), r.gone.count(p.name) == 0) << r.what << ": " << p.name;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// Variants the origin asks for with Surrogate-Control vary lists, and
// variants a session caching rule makes (with the session and without),
// are kept apart as documents of their own, so that an exact URL takes
// them all and HEADER and COOKIE take only those they name; the
// Surrogate-Key search keys of a fetched page select it by SEARCHKEY.
TEST(InvalidationExecution, SurrogateVarySessionsAndSearchKeys)
{
    InvServer s;
    s.firstRules = {{.exp = "/ses/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    s.edit = [](std::string xml) {
        const auto put = [&](const std::string &at, const std::string &text, bool before) {
            const size_t p = xml.find(at);
            if (p == std::string::npos) return false;
            xml.insert(before ? p : p + at.size(), text);
            return true;
        };
        const bool ok =
            put("      <EXPIRATION>", "      <SESSIONS><SESSIONDEF NAME=\"sid\"/><SESSIONCACHINGRULE NAME=\"scr\" "
                                     "SESSIONNAME=\"sid\" CACHEWITH=\"YES\" CACHEWITHOUT=\"YES\"/></SESSIONS>\n", true) &&
            put("</CACHEABILITYRULE>", "<SESSIONCACHINGREF SCREF=\"scr\"/>", true);
        return ok ? xml : std::string();
    };
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.origin.SetHandler([](const OriginRequest &r) {
        OriginResponse a;
        a.body = "page " + r.target + " [" + r.Header("X-V") + "|" + r.Header("Cookie") + "|" + r.body + "]";
        a.Header("Surrogate-Control", r.target.rfind("/scv/", 0) == 0 ? "max-age=600, vary=\"headers(X-V);cookies(c)\""
                                                                      : "max-age=600");
        if (r.target.rfind("/sk/", 0) == 0)
            a.Header("Surrogate-Key", r.target == "/sk/1.html" ? "Search-Key=(\"red\" \"blue\")" : "Search-Key=(\"red\")");
        return a;
    });
    const std::string a = s.host;
    struct Page {
        std::string name, target, xv, cookie;
    };
    const std::vector<Page> pages = {
        {"scv X-V 1", "/scv/a.html", "1", ""},   {"scv X-V 2", "/scv/a.html", "2", ""},
        {"scv c 1", "/scv/a.html", "", "c=1"},   {"scv none", "/scv/a.html", "", ""},
        {"ses with", "/ses/a.html", "", "sid=s1"}, {"ses without", "/ses/a.html", "", ""},
        {"sk red blue", "/sk/1.html", "", ""},   {"sk red", "/sk/2.html", "", ""},
    };
    const auto fromCache = [&](const Page &p) {
        const size_t before = s.origin.RequestCount();
        HttpRequest r{.target = p.target, .host = a};
        if (!p.xv.empty()) r.Header("X-V", p.xv);
        if (!p.cookie.empty()) r.Header("Cookie", p.cookie);
        HttpResponse ans = HttpFetch(s.server.Addr(), s.server.ClientPort(), r, 10000);
        EXPECT_TRUE(ans.ok() && ans.status == 200) << p.name << " " << ans.error << " " << ans.status;
        EXPECT_EQ(ans.body, "page " + p.target + " [" + p.xv + "|" + p.cookie + "|]") << p.name;
        return s.origin.RequestCount() == before;
    };
    const auto other = [](const std::string &name, const std::string &value) {
        return "<OTHER NAME=\"" + name + "\" VALUE=\"" + value + "\"/>";
    };
    struct Row {
        const char *what;
        std::string message;
        std::string numInv;
        std::set<std::string> gone;
    } rows[] = {
        {"exact URL of vary variants", Viz11(Basic("http://" + a + "/scv/a.html")), "4",
         {"scv X-V 1", "scv X-V 2", "scv c 1", "scv none"}},
        {"HEADER of a vary variant", Viz11(Advanced("URIPREFIX=\"/scv/\"", "<HEADER NAME=\"X-V\" VALUE=\"2\"/>")), "1",
         {"scv X-V 2"}},
        {"COOKIE of a vary variant", Viz11(Advanced("URIPREFIX=\"/scv/\"", "<COOKIE NAME=\"c\" VALUE=\"1\"/>")), "1",
         {"scv c 1"}},
        {"exact URL of session variants", Viz11(Basic("http://" + a + "/ses/a.html")), "2", {"ses with", "ses without"}},
        {"SEARCHKEY red", Viz11(Advanced("URIPREFIX=\"/\"", other("SEARCHKEY", "red"))), "2", {"sk red blue", "sk red"}},
        {"SEARCHKEY red and blue",
         Viz11(Advanced("URIPREFIX=\"/\"", other("SEARCHKEY", "red") + other("SEARCHKEY", "blue"))), "1",
         {"sk red blue"}},
        {"SEARCHKEY unknown", Viz11(Advanced("URIPREFIX=\"/\"", other("SEARCHKEY", "green"))), "0", {}},
    };
    for (const Row &r : rows) {
        for (const Page &p : pages) {
            (void)fromCache(p);
            EXPECT_TRUE(fromCache(p)) << r.what << ": " << p.name << " is not cached";
        }
        HttpResponse ans = s.Inv(r.message);
        ASSERT_TRUE(ans.ok()) << r.what << " " << ans.error;
        EXPECT_EQ(ans.status, 200) << r.what << "\n" << ans.body;
        EXPECT_EQ(Attr(ans.body, "NUMINV"), r.numInv) << r.what << "\n" << ans.body;
        EXPECT_EQ(Attr(ans.body, "STATUS"), "SUCCESS") << r.what << "\n" << ans.body;
        for (const Page &p : pages) EXPECT_EQ(fromCache(p), r.gone.count(p.name) == 0) << r.what << ": " << p.name;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// An invalidation inside an assembled page: it may name only the page's
// own host. The page is answered 200 whatever the outcome, and with
// output="yes" it shows the result; INV_ENABLEINLINEINV NO runs nothing.
TEST(InvalidationInline, EsiPageInvalidatesOnlyItsOwnHost)
{
    for (const bool enabled : {true, false}) {
        InvServer s;
        ASSERT_TRUE(s.Start(enabled ? "" : "<TWEAKPARAM NAME=\"INV_ENABLEINLINEINV\" VALUE=\"NO\"/>")) << s.server.startError;
        s.origin.SetHandler([&](const OriginRequest &r) {
            OriginResponse a{.body = "page " + r.target};
            a.Header("Surrogate-Control", "max-age=600");
            const std::string other = r.target == "/esi/own" ? "www.a.com" : "www.b.com";
            if (r.target.rfind("/esi/", 0) == 0) {
                const std::string msg = "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"http://" +
                                        s.Host(other) + "/t.html\"/><ACTION REMOVALTTL=\"0\"/></OBJECT></INVALIDATION>";
                a = OriginResponse{.body = "A<esi:invalidate output=\"yes\">" + msg + "</esi:invalidate>B"};
                a.Header("Content-Type", "text/html").Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            }
            return a;
        });
        struct Row {
            const char *page;
            std::string resultHas;         // in the result comment
            std::set<std::string> gone;    // of /t.html on www.a.com and on www.b.com
        } rows[] = {
            {"/esi/own", "STATUS=\"SUCCESS\" NUMINV=\"1\"", {"www.a.com"}},
            {"/esi/other", "status: .400., \nerror: .Conflicting/invalid host supplied.., \n", {}},
        };
        for (const Row &r : rows) {
            for (const char *site : {"www.a.com", "www.b.com"}) s.Cache("/t.html", site);
            HttpResponse page = HttpFetch(s.server.Addr(), s.server.ClientPort(), HttpRequest{.target = r.page, .host = s.host},
                                          10000);
            ASSERT_TRUE(page.ok()) << r.page << " " << page.error;
            EXPECT_EQ(page.status, 200) << r.page;
            EXPECT_EQ(page.body.rfind("A", 0), 0u) << r.page << "\n" << page.body;
            EXPECT_EQ(page.body.back(), 'B') << r.page << "\n" << page.body;
            EXPECT_EQ(page.body.find(r.resultHas) != std::string::npos, enabled) << r.page << "\n" << page.body;
            for (const char *site : {"www.a.com", "www.b.com"})
                EXPECT_EQ(s.FromCache("/t.html", site), !enabled || r.gone.count(site) == 0) << r.page << " " << site;
        }
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// The host check of a client that is no loopback address: every object
// must name a host whose origin servers include the client, else the
// message is refused whole with the 400 directives page and nothing goes.
TEST(InvalidationPort, HostCheckNeedsTheClientAmongTheOrigins)
{
    if (!ScenarioCluster::Have(2)) GTEST_SKIP() << "no 127.0.0.2";
    InvServer s;
    s.originBAddr = "127.0.0.2";
    ASSERT_TRUE(s.Start("<TWEAKPARAM NAME=\"INV_REQUIREGPIPCHECKINGWITHPASSWD\" VALUE=\"YES\"/>")) << s.server.startError;
    const std::string a = s.host, b = s.Host("www.b.com");
    struct Row {
        const char *what, *from;
        std::string message;
        int status;
        std::set<std::string> gone;   // of www.a.com and www.b.com
    } rows[] = {
        {"own origin's host", "127.0.0.2", Viz11(Basic("http://" + b + "/h.html")), 200, {"www.b.com"}},
        {"another origin's host", "127.0.0.2", Viz11(Basic("http://" + a + "/h.html")), 400, {}},
        {"one object of another host", "127.0.0.2",
         Viz11(Basic("http://" + b + "/h.html") + Basic("http://" + a + "/h.html")), 400, {}},
        {"an unknown host", "127.0.0.2", Viz11(Basic("http://www.c.com:1/h.html")), 400, {}},
        {"loopback", "127.0.0.1", Viz11(Basic("http://" + a + "/h.html")), 200, {"www.a.com"}},
    };
    for (const Row &r : rows) {
        for (const char *site : {"www.a.com", "www.b.com"}) s.Cache("/h.html", site);
        HttpClient c;
        ASSERT_TRUE(c.Connect(s.server.Addr(), s.server.InvalidationPort(), r.from)) << r.what;
        HttpRequest q{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = r.message};
        q.Header("Authorization", kInvalidatorAuth);
        ASSERT_TRUE(c.Send(q)) << r.what;
        HttpResponse ans = c.Read();
        ASSERT_TRUE(ans.ok()) << r.what << " " << ans.error;
        EXPECT_EQ(ans.status, r.status) << r.what << "\n" << ans.body;
        if (r.status == 400) {
            EXPECT_NE(ans.body.find(kDirectives), std::string::npos) << r.what << "\n" << ans.body;
        }
        for (const char *site : {"www.a.com", "www.b.com"})
            EXPECT_EQ(s.FromCache("/h.html", site), r.gone.count(site) == 0) << r.what << ": " << site;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

namespace {
// The server's resident size in kB.
long ResidentKb(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}
std::string PostHead(const std::string &target, uint64_t length, const char *auth)
{
    std::string h = "POST " + target + " HTTP/1.1\r\nHost: inv\r\nContent-Length: " + std::to_string(length) + "\r\n";
    if (auth && *auth) h += std::string("Authorization: ") + auth + "\r\n";
    return h + "\r\n";
}
}  // namespace

// Who may invalidate is known from the head: a client without the right
// credentials or outside the secure subnet is answered before it sent any
// of its body, and the connection ends; a body larger than the port takes
// is refused on its announced length.  Forty clients that go on sending
// large bodies leave the server's resident size where it was.
TEST(InvalidationPort, RefusalsComeOnTheHeadBeforeAnyBody)
{
    InvServer s;
    ASSERT_TRUE(s.Start("", "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>"))
        << s.server.startError;
    struct Row {
        const char *what, *source, *auth;
        uint64_t length;
        int status;
    } rows[] = {
        {"no credentials", "127.0.0.1", "", 8u << 20, 401},
        {"wrong credentials", "127.0.0.1", "Basic aW52YWxpZGF0b3I6d3Jvbmc=", 8u << 20, 401},
        {"outside the subnet", "127.0.0.2", kInvalidatorAuth, 8u << 20, 403},
        {"body beyond the port's cap", "127.0.0.1", kInvalidatorAuth, 3u << 20, 413},
    };
    for (const Row &r : rows) {
        HttpClient c;
        ASSERT_TRUE(c.Connect(s.server.Addr(), s.server.InvalidationPort(), r.source)) << r.what;
        ASSERT_TRUE(c.Send(PostHead("/x-tavrin-cache-invalidate", r.length, r.auth))) << r.what;
        HttpResponse a = c.Read();
        ASSERT_TRUE(a.ok()) << r.what << " " << a.error;
        EXPECT_EQ(a.status, r.status) << r.what;
        EXPECT_TRUE(c.WaitClosed()) << r.what;
    }
    // A good client with a body within the cap is served as before.
    s.Cache("/head.html");
    HttpResponse ok = s.Inv(Viz11(Basic("http://" + s.host + "/head.html")));
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.status, 200) << ok.body;

    const long before = ResidentKb(s.server.pid);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<HttpClient>> clients;
    const std::string chunk(1u << 20, 'b');
    for (int i = 0; i < 40; ++i) {
        auto c = std::make_unique<HttpClient>();
        ASSERT_TRUE(c->Connect(s.server.Addr(), s.server.InvalidationPort()));
        ASSERT_TRUE(c->Send(PostHead("/x-tavrin-cache-invalidate", 8u << 20, "")));
        clients.push_back(std::move(c));
    }
    for (auto &c : clients) {
        HttpResponse a = c->Read(false, 10000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 401);
        // The body follows anyway; the server, done with the request,
        // drains or refuses it, so that sending may fail.
        for (int k = 0; k < 4 && c->Send(chunk); ++k) {}
    }
    const long after = ResidentKb(s.server.pid);
    // Read whole, the bodies would have taken 160 MB.
    EXPECT_LT(after - before, 40 * 1024) << before << " kB -> " << after << " kB";
    clients.clear();
    EXPECT_EQ(s.server.Stop(), 0);
}

// Guessing passwords costs time: from one address, every wrong password
// after the first of a burst is answered five seconds late, the fiber
// waiting while the server serves everybody else; the burst is logged
// once, in the event log and in the audit store, with the client's
// address, and the audit store is readable by the server's user only.
TEST(InvalidationPort, WrongPasswordsAreSlowedAndLoggedOncePerBurst)
{
    InvServer s;
    const std::string audit = s.server.Home() + "/marlpost/auditlogs";
    mkdir(s.server.Home().c_str(), 0755);
    mkdir((s.server.Home() + "/marlpost").c_str(), 0755);
    mkdir(audit.c_str(), 0755);
    WriteFile(audit + "/auditconfig.xml",
              "<auditconfig><store file=\"audit.log\"/><filter category=\"*\" event=\"*\" status=\"all\"/>"
              "</auditconfig>\n");
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const char kWrong[] = "Basic aW52YWxpZGF0b3I6d3Jvbmc=";   // invalidator:wrong
    const auto wrong = [&] {
        HttpClient c;
        EXPECT_TRUE(c.Connect(s.server.Addr(), s.server.InvalidationPort(), "127.0.0.3"));
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = "<x/>"};
        r.Header("Authorization", kWrong);
        EXPECT_TRUE(c.Send(r));
        return c.Read().status;
    };
    EXPECT_EQ(wrong(), 401);
    // The second one waits; meanwhile another client is served at once.
    std::atomic<bool> slowDone{false};
    std::atomic<int> slowStatus{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread slow([&] {
        slowStatus = wrong();
        slowDone = true;
    });
    s.Cache("/other.html");
    HttpResponse good = s.Inv(Viz11(Basic("http://" + s.host + "/other.html")));
    EXPECT_EQ(good.status, 200);
    EXPECT_FALSE(slowDone.load());
    slow.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(slowStatus.load(), 401);
    EXPECT_GE(waited, 4.0);
    EXPECT_LT(waited, 60.0);
    EXPECT_EQ(wrong(), 401);

    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(s.server.EventLog(), "VAZ-11701") >= 1; }, 5000));
    EXPECT_EQ(CountOccurrences(s.server.EventLog(), "VAZ-11701"), 1u) << s.server.EventLog();
    const std::string store = audit + "/audit.log";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(store).find("RemoteIP=\"127.0.0.3\"") != std::string::npos; }, 5000))
        << ReadFile(store);
    EXPECT_EQ(CountOccurrences(ReadFile(store), "EventStatus=\"false\""), 1u) << ReadFile(store);
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// A message at the bound of its objects takes megabytes while it
// runs; once it is answered that memory goes back to the system, so that
// repeats leave the resident size where one small message left it.
TEST(InvalidationLoad, LargeMessageMemoryGoesBackAfterItsAnswer)
{
    if (SanitizerKeepsFreedMemory()) GTEST_SKIP() << "resident size is the sanitizer's";
    InvServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.Cache("/big.html");
    HttpResponse ans = s.Inv(Viz11(Basic("http://" + s.host + "/big.html")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    ASSERT_EQ(ans.status, 200) << ans.body;
    const long before = ResidentKb(s.server.pid);
    ASSERT_GT(before, 0);
    std::string objects;
    for (int i = 0; i < 1000; ++i)
        objects += Basic("http://" + s.host + "/big/" + std::string(200, 'p') + std::to_string(i) + ".html");
    const std::string message = Viz11(objects);
    for (int round = 0; round < 3; ++round) {
        ans = s.Inv(message);
        ASSERT_TRUE(ans.ok()) << ans.error;
        EXPECT_EQ(ans.status, 200) << ans.body.substr(0, 300);
        const long peak = ResidentKb(s.server.pid);
        // The request's memory is released when its connection is done
        // with it, just after the answer.
        long now = 0;
        const bool back = WaitFor([&] { return (now = ResidentKb(s.server.pid)) - before < 4 * 1024; }, 10000);
        EXPECT_TRUE(back) << "round " << round << ": " << before << " kB, answered " << peak << " kB, then " << now << " kB";
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// A pattern without back-references that the C library's matcher still
// takes seconds over for each key (a counted repetition inside another)
// held the cache at every key it was matched against.  It is refused, as
// a pattern that cannot be used is, at its first such key: 500, and every
// page stays cached.  A usable pattern still runs.
TEST(InvalidationRefusals, APatternTooSlowToMatchIsRefused)
{
    InvServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string name(250, 'a');
    std::vector<std::string> slow;
    for (int i = 0; i < 3; ++i) slow.push_back("/slow/" + std::to_string(i) + name + ".html");
    for (const std::string &p : slow) s.Cache(p);
    s.Cache("/keep.html");
    const size_t from = s.server.EventLog().size();
    HttpResponse ans = s.Inv(Viz11(Advanced("URIPREFIX=\"/slow/\" URIEXP=\"^/slow/(.{0,40}){0,40}x\"")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 500) << ans.body;
    EXPECT_NE(ans.body.find(kDirectives), std::string::npos) << ans.body;
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("VAZ-11713", from) != std::string::npos; }, 5000));
    EXPECT_NE(s.server.EventLog().find("takes too long to match", from), std::string::npos) << s.server.EventLog().substr(from);
    for (const std::string &p : slow) EXPECT_TRUE(s.FromCache(p)) << p;
    EXPECT_TRUE(s.FromCache("/keep.html"));
    // The same pages go with a pattern the matcher is quick over.
    ans = s.Inv(Viz11(Advanced("URIPREFIX=\"/slow/\" URIEXP=\"^/slow/[0-9]a+\\.html$\"")));
    ASSERT_TRUE(ans.ok()) << ans.error;
    EXPECT_EQ(ans.status, 200) << ans.body;
    EXPECT_EQ(Attr(ans.body, "NUMINV"), "3") << ans.body;
    for (const std::string &p : slow) EXPECT_FALSE(s.FromCache(p)) << p;
    EXPECT_TRUE(s.FromCache("/keep.html"));
    EXPECT_EQ(s.server.Stop(), 0);
}

