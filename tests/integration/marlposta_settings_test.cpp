// Apply on a real administration server against the real cache server it
// started: a change of a setting the cache server re-reads is taken at
// once, without a restart, and the result page says so; a change of a
// setting taken only at the start is named as needing a restart, and the
// cache server goes on as before until it is restarted.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"
#include "scenario_origin.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kCache = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;
// SHA-1 of "op-pass-7", as configured administrator hashes are kept.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAuth[] = "administrator:op-pass-7";
const char kDynamicWay[] =
    "<p id=\"way\">The cache server takes every change below on a re-read of its configuration, without a restart.</p>";
const char kRestartWay[] = "<p id=\"way\">The changes marked restart take effect only when the cache server is "
                           "restarted (Cache Operations); the restart takes the others as well.</p>";
const char kApplied[] = "Dynamic changes applied. Restart not needed.";

// marlposta in a private product home on the sample site's configuration,
// its one origin server the test's; the cache server is started through
// the administration port and reads the same file.
struct Pair {
    TempDir home, tmp;
    std::string cfg;
    int adminPort = 0, clientPort = 0, pid = -1;

    std::string Config(int originPort)
    {
        std::string text = ReadFile(kHome + "/marlpost/marlpost-site.xml");
        const std::string from = "TAVRINHOME=\"" + kHome + "\"";
        text.replace(text.find(from), from.size(), "TAVRINHOME=\"" + home.path + "\"");
        const auto all = [&](const std::string &a, const std::string &b) {
            for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
                text.replace(at, a.size(), b);
        };
        // Every attribute the origin server screen writes, so that its
        // edits differ from the file only where the form changed a value.
        all("<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>",
            "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"" + std::to_string(originPort) +
                "\" ISPROXY=\"NO\" OSSTATE=\"ON\" LOADLIMIT=\"100\" NUMRETRY=\"5\" PINGURL=\"/\" PINGINTERVAL=\"10\" "
                "SSLENABLED=\"NONE\"/>");
        clientPort = FreePort();
        adminPort = FreePort();
        all("PORT=\"8080\"", "PORT=\"" + std::to_string(clientPort) + "\"");
        all("PORT=\"8081\"", "PORT=\"" + std::to_string(FreePort()) + "\"");
        all("PORT=\"8082\"", "PORT=\"" + std::to_string(FreePort()) + "\"");
        all("PORT=\"8083\"", "PORT=\"" + std::to_string(adminPort) + "\"");
        all("<SECURITY/>", std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                               "\"/></SECURITY>");
        return text;
    }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    bool Start(int originPort)
    {
        for (const char *d : {"/marlpost", "/marlpost/bin", "/marlpost/mesg"}) mkdir((home.path + d).c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        symlink(kCache.c_str(), (home.path + "/marlpost/bin/marlpostd").c_str());
        cfg = tmp.File("marlpost.xml");
        for (int attempt = 0;; ++attempt) {
            WriteFile(cfg, Config(originPort));
            ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", cfg},
                                      {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path});
            const size_t k = r.out.find("running as process ");
            if (r.status == 0 && k != std::string::npos) {
                pid = atoi(r.out.c_str() + k + 19);
                return pid > 0;
            }
            if (attempt >= 2 || EventLog().find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << r.out << r.err << EventLog();
                return false;
            }
            unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
        }
    }
    ~Pair()
    {
        const int cache = CachePid();
        if (cache > 0 && ProcessAlive(cache)) StopProcess(cache);
        if (pid > 0) StopProcess(pid);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(adminPort) + "/marlpostadmin"; }
    // The body of the administration server's answer to a form posted from
    // its own pages.
    std::string Post(const std::string &form) const
    {
        const std::string out = RunProcess({"/usr/bin/curl", "-s", "--max-time", "120", "-u", kAuth, "-H",
                                            kAdminRequestHeader, "--data", form, Url()},
                                           {}, 150000)
                                    .out;
        return out;
    }
    // The answer to an operation the administration server runs itself.
    std::string Operation(const std::string &action) const
    {
        return RunProcess({"/usr/bin/curl", "-s", "--max-time", "120", "-u", kAuth, "-H", kAdminRequestHeader,
                           Url() + "?SCREEN_ID=CGA&ACTION=" + action},
                          {}, 150000)
            .out;
    }
    int CachePid() const { return atoi(ReadFile(home.path + "/marlpost/marlpost.pid").c_str()); }
    // The cache server's start; a port taken meanwhile by another process
    // is not retried here: the ports were free a moment ago.
    bool StartCache()
    {
        const std::string body = Operation("RawStart");
        if (body.find("Success: ") == std::string::npos) {
            ADD_FAILURE() << body << EventLog();
            return false;
        }
        return WaitFor([&] { return CachePid() > 0 && ProcessAlive(CachePid()); });
    }
    bool StopCache()
    {
        const int cache = CachePid();
        const std::string body = Operation("RawStop");
        if (body.find("Success: ") == std::string::npos) {
            ADD_FAILURE() << body;
            return false;
        }
        return WaitFor([&] { return !ProcessAlive(cache); });
    }
    // A page of the sample site through the cache server.
    HttpResponse Fetch(const std::string &target) const
    {
        return HttpFetch("127.0.0.1", clientPort, {.target = target, .host = "localhost:" + std::to_string(clientPort)},
                         30000);
    }
    // The origin server screen's form for the one origin server.
    std::string OriginForm(const std::string &routing, int port) const
    {
        return "SCREEN_ID=CGA_OriginServers_Edit&ACTION=Submit&os_id=1&isproxy=NO&hostname=127.0.0.1&port=" +
               std::to_string(port) + "&routing=" + routing +
               "&capacity=100&numRetry=5&URL=%2F&interval=10&protocol=NONE";
    }
};

// The table row of the Apply page that names the setting, or "".
std::string ChangeRow(const std::string &page, const std::string &setting)
{
    const size_t at = page.find("<td>" + setting + "</td>");
    if (at == std::string::npos) return "";
    const size_t start = page.rfind("<tr", at);
    return page.substr(start, page.find("</tr>", at) + 5 - start);
}
}  // namespace

TEST(MarlpostaSettings, ApplyOfADynamicAndOfARestartOnlyChange)
{
    ScriptedOrigin first, second;
    for (ScriptedOrigin *o : {&first, &second}) {
        const std::string name = o == &first ? "first" : "second";
        o->SetHandler([name](const OriginRequest &r) {
            OriginResponse a;
            a.body = name + " " + r.target;
            a.Header("Cache-Control", "no-store");
            return a;
        });
        ASSERT_TRUE(o->Start());
    }
    Pair p;
    ASSERT_TRUE(p.Start(first.Port()));
    ASSERT_TRUE(p.StartCache());
    const int cache = p.CachePid();
    HttpResponse a = p.Fetch("/a");
    ASSERT_TRUE(a.ok()) << a.error;
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, "first /a");

    // The origin server's state, which the cache server re-reads: Apply
    // asks for the re-read, the page says so, and the cache server stops
    // asking the origin at once, in the same process.
    const std::string host = "GENERAL / HOST &quot;127.0.0.1&quot; OSSTATE";
    ASSERT_EQ(p.Post(p.OriginForm("OFF", first.Port())).find("class=\"message\""), std::string::npos);
    const std::string off = p.Post("SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes");
    EXPECT_NE(off.find(kDynamicWay), std::string::npos) << off;
    EXPECT_EQ(ChangeRow(off, host),
              "<tr class=\"reread\"><td>" + host +
                  "</td><td>&quot;ON&quot; to &quot;OFF&quot;</td><td>re-read (origin server state)</td></tr>")
        << off;
    EXPECT_NE(off.find(kApplied), std::string::npos) << off;
    const size_t asked = first.RequestCount();
    HttpResponse b = p.Fetch("/b");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_NE(b.status, 200) << b.body;
    EXPECT_EQ(first.RequestCount(), asked) << "a turned-off origin was asked";
    EXPECT_EQ(p.CachePid(), cache);

    ASSERT_EQ(p.Post(p.OriginForm("ON", first.Port())).find("class=\"message\""), std::string::npos);
    const std::string on = p.Post("SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes");
    EXPECT_NE(on.find(kApplied), std::string::npos) << on;
    HttpResponse c = p.Fetch("/c");
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(c.body, "first /c");

    // The origin server's port, taken only at the start: the page names
    // the change as needing a restart and asks for no re-read; the cache
    // server keeps the origin it has until it is restarted.
    const std::string port = "GENERAL / HOST &quot;127.0.0.1&quot; PORT";
    ASSERT_EQ(p.Post(p.OriginForm("ON", second.Port())).find("class=\"message\""), std::string::npos);
    const std::string moved = p.Post("SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes");
    EXPECT_NE(moved.find(kRestartWay), std::string::npos) << moved;
    EXPECT_EQ(ChangeRow(moved, port), "<tr class=\"restart\"><td>" + port + "</td><td>&quot;" +
                                          std::to_string(first.Port()) + "&quot; to &quot;" +
                                          std::to_string(second.Port()) + "&quot;</td><td>restart</td></tr>")
        << moved;
    EXPECT_EQ(moved.find(kApplied), std::string::npos) << moved;
    EXPECT_NE(ReadFile(p.cfg).find("PORT=\"" + std::to_string(second.Port()) + "\""), std::string::npos);
    HttpResponse d = p.Fetch("/d");
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.body, "first /d");
    EXPECT_EQ(second.RequestCount(), 0u);
    EXPECT_EQ(p.CachePid(), cache);

    ASSERT_TRUE(p.StopCache());
    ASSERT_TRUE(p.StartCache());
    EXPECT_NE(p.CachePid(), cache);
    HttpResponse e = p.Fetch("/e");
    ASSERT_TRUE(e.ok()) << e.error;
    EXPECT_EQ(e.body, "second /e");
}
