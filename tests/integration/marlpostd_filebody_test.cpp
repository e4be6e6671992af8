// Large stored bodies held in the memory file and sent from its pages
// (sendfile), on the real server: with the file on (its default) and off
// (MARLPOST_SENDFILE_MIN=0), on the NetUser threads' hit road and on the
// MainService fibers, the same bytes for whole hits, kept-alive hits a
// slow reader takes in pieces, ranges, gzip and identity copies, and a
// page assembled from a large fragment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gunzip.h"
#include "scenario.h"

namespace {

// Bytes that no two offsets of a buffer's length share a pattern of, so
// that a piece sent twice or skipped shows.
std::string Pattern(size_t n)
{
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return b;
}

// Whether the server's process maps the memory file.
bool MapsMemFile(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(f, line))
        if (line.find("memfd:marlpost-bodies") != std::string::npos) return true;
    return false;
}

// Runs with the variable set to v ("" : unset) in the environment the
// servers it starts inherit, and puts it back at the end.
struct EnvSetting {
    std::string name, kept;
    bool had;
    EnvSetting(const char *n, const std::string &v) : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        if (had) kept = o;
        if (v.empty()) unsetenv(n);
        else setenv(n, v.c_str(), 1);
    }
    ~EnvSetting()
    {
        if (had) setenv(name.c_str(), kept.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

const std::string &Bin() { static const std::string b = Pattern(300000); return b; }
const std::string &Text() { static const std::string t = CompressibleText(120000); return t; }
const std::string &Frag() { static const std::string f = CompressibleText(70000); return f; }

TEST(MarlpostdFileBodies, LargeBodiesKeepTheirBytesOnBothRoadsWithTheFileOnAndOff)
{
    struct Row {
        const char *sendfileMin;   // "" : the default
        bool hitRoad;
        bool mapsFile;
    } rows[] = {
        {"", true, true},
        {"", false, true},
        {"0", true, false},
        {"0", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("MARLPOST_SENDFILE_MIN=") + row.sendfileMin + (row.hitRoad ? " hit road" : " fibers"));
        EnvSetting env("MARLPOST_SENDFILE_MIN", row.sendfileMin);
        ScriptedOrigin origin;
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([](const OriginRequest &q) {
            if (q.target == "/page")
                return OriginResponse{.body = "<p><esi:include src=\"/frag\"/>|<esi:include src=\"/frag\"/></p>"}
                    .Header("Content-Type", "text/html")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            if (q.target == "/frag") return OriginResponse{.body = Frag()}.Header("Content-Type", "text/html");
            if (q.target == "/txt") return OriginResponse{.body = Text()}.Header("Content-Type", "text/html");
            return OriginResponse{.body = Bin()}.Header("Content-Type", "application/octet-stream");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        MarlpostServer server;
        ASSERT_TRUE(StartWithRoad(server, cfg, row.hitRoad)) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        auto get = [&](const std::string &target, const HeaderList &h = {}) {
            HttpRequest q{.target = target, .host = host};
            q.headers = h;
            return HttpFetch(server.Addr(), server.ClientPort(), q, 30000);
        };
        // The text is first asked by a client that takes gzip, so that its
        // copy is kept compressed and the plain answer is inflated from it.
        for (const char *t : {"/bin", "/txt", "/page"}) {
            HttpResponse r = std::string(t) == "/txt" ? get(t, {{"Accept-Encoding", "gzip"}}) : get(t);
            ASSERT_TRUE(r.ok()) << t << ": " << r.error;
            ASSERT_EQ(r.status, 200) << t;
        }
        const size_t fetched = origin.RequestCount();
        EXPECT_EQ(MapsMemFile(server.pid), row.mapsFile);

        // Kept-alive hits on one connection, each read in small pieces
        // while the server's sends meet a full socket.
        HttpClient c;
        ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c.Send(HttpRequest{.target = "/bin", .host = host}));
            HttpResponse r = c.Read();
            ASSERT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(Bin().size()));
            EXPECT_TRUE(r.body == Bin()) << "hit " << i << " differs";
        }
        c.Close();

        // Ranges over the stored buffers' ends.
        struct Range {
            const char *spec;
            size_t from, count;
        } ranges[] = {{"bytes=0-0", 0, 1}, {"bytes=100-262243", 100, 262144}, {"bytes=-5000", 295000, 5000},
                      {"bytes=262140-262150", 262140, 11}};
        for (const Range &g : ranges) {
            HttpResponse r = get("/bin", {{"Range", g.spec}});
            ASSERT_TRUE(r.ok()) << g.spec << ": " << r.error;
            EXPECT_EQ(r.status, 206) << g.spec;
            EXPECT_TRUE(r.body == Bin().substr(g.from, g.count)) << g.spec;
        }
        HttpResponse m = get("/bin", {{"Range", "bytes=10-19, 299990-299999"}});
        ASSERT_TRUE(m.ok()) << m.error;
        EXPECT_EQ(m.status, 206);
        EXPECT_NE(m.body.find(Bin().substr(10, 10)), std::string::npos);
        EXPECT_NE(m.body.find(Bin().substr(299990, 10)), std::string::npos);

        // The text both ways, the page assembled from its large fragment.
        HttpResponse z = get("/txt", {{"Accept-Encoding", "gzip"}});
        ASSERT_TRUE(z.ok()) << z.error;
        EXPECT_EQ(z.status, 200);
        EXPECT_EQ(z.Header("Content-Encoding"), "gzip");
        EXPECT_TRUE(Gunzip(z.body) == Text());
        HttpResponse t = get("/txt");
        ASSERT_TRUE(t.ok()) << t.error;
        EXPECT_TRUE(t.body == Text());
        HttpResponse p = get("/page");
        ASSERT_TRUE(p.ok()) << p.error;
        EXPECT_TRUE(p.body == "<p>" + Frag() + "|" + Frag() + "</p>");

        // All of it from the cache.
        EXPECT_EQ(origin.RequestCount(), fetched);
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_EQ(server.EventProblems(), std::vector<std::string>{});
    }
}

}  // namespace
