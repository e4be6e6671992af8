// What a stranger can make marlposta do, on the real server with curl and
// raw connections: cookies planted by a page on another port of the
// host's name choose no screen, action or field (the bare entry URL shows
// the frame set and changes nothing); a request without the
// administrator's credentials is answered on its head, before any byte of
// its body, and eighty of them at once leave the server's memory where
// it was; an authenticated body keeps the whole cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "admin_port.h"
#include "proc.h"
#include "scenario_net.h"

namespace {
const std::string kAuthorization = "Authorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n";

std::string StatusOf(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

// Everything the server sends on a new connection after the request,
// until it closes; "" when it sent nothing or the wait ran out.
std::string Exchange(int port, const std::string &request)
{
    const int fd = ConnectTcp("127.0.0.1", port, 20000);
    if (fd < 0) return "";
    std::string got;
    if (SendAll(fd, request, 20000))
        while (RecvSome(fd, &got, 60000) > 0) {
        }
    close(fd);
    return got;
}

// The server's resident memory in kilobytes.
long ResidentKb(int pid)
{
    const std::string s = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find("VmRSS:");
    return p == std::string::npos ? -1 : atol(s.c_str() + p + 6);
}

// The names of every file under the folder, at any depth.
void FilesUnder(const std::string &dir, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        const std::string path = dir + "/" + n;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) FilesUnder(path, out);
        else out->push_back(path);
    }
    closedir(d);
}
}  // namespace

// The requests seen from outside: an administrator opens the bookmarked
// entry URL (Sec-Fetch-Site none), and the browser sends the cookies a
// page of another port set.  None of them is a parameter: each answer is
// the frame set, which no page may frame, and no file changes.
TEST(MarlpostaStrangers, PlantedCookiesChooseNoScreenAndChangeNothing)
{
    AdminPortServer s;
    ASSERT_TRUE(s.Start()) << s.startError;
    const std::string live = ReadFile(s.Config());
    std::vector<std::string> before;
    FilesUnder(s.home.path, &before);
    const char *const planted[] = {
        "SCREEN_ID=CGA.Cluster.General_Edit; ACTION=Submit; cluster_name=planted",
        "SCREEN_ID=CGA.ConfigTree; ACTION=Apply Changes",
        "SCREEN_ID=CGA.Operations; ACTION=Stop All",
        "SCREEN_ID=CGA; ACTION=RawStop",
        "SCREEN_ID=FILE; ACTION=Put; TYPE=wallet; NAME=default/ca.pem; binary=1; POST_BODY=cGxhbnRlZA==",
        "SCREEN_ID=FILE; ACTION=Put; TYPE=config; NAME=planted.txt; POST_BODY=planted",
    };
    for (const char *cookies : planted) {
        const std::string got = s.Curl({"-i", "-H", "Sec-Fetch-Site: none", "-H", std::string("Cookie: ") + cookies,
                                        s.Url()});
        EXPECT_EQ(StatusOf(got), "HTTP/1.1 200 OK") << cookies << "\n" << got.substr(0, 400);
        EXPECT_NE(got.find("<frameset"), std::string::npos) << cookies << "\n" << got.substr(0, 2000);
        EXPECT_NE(got.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << got.substr(0, 600);
        EXPECT_NE(got.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos);
    }
    // A screen the query names still answers, its cookies aside, and may
    // be framed by the interface's own frame set only.
    const std::string menu = s.Curl({"-i", "-H", "Cookie: SCREEN_ID=CGA.Operations; ACTION=Stop All",
                                     s.Url() + "?SCREEN_ID=CGA_Menu&ACTION=Show"});
    EXPECT_EQ(StatusOf(menu), "HTTP/1.1 200 OK") << menu.substr(0, 400);
    EXPECT_EQ(menu.find("<frameset"), std::string::npos);
    EXPECT_NE(menu.find("\r\nX-Frame-Options: SAMEORIGIN\r\n"), std::string::npos) << menu.substr(0, 600);
    EXPECT_NE(menu.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(s.Config()), live);
    EXPECT_FALSE(FileExists(s.dir + "/.marlpost_tmp.xml"));
    std::vector<std::string> after;
    FilesUnder(s.home.path, &after);
    for (const std::string &f : after) {
        if (f.find("/logs/") != std::string::npos || f.find(".lock") != std::string::npos) continue;
        EXPECT_NE(std::find(before.begin(), before.end(), f), before.end()) << "a new file: " << f;
    }
}

// Eighty requests at once, each announcing a body of 15 MB and sending
// none, all get their 401 on the head alone (a server that waited for the
// body would answer none), and the server's memory stays within a few
// megabytes of where it was.  Wrong credentials get theirs after the
// wait; a body sent from another site with the administrator's
// credentials is refused as well, and an authenticated body near the cap
// still reaches its screen.
TEST(MarlpostaStrangers, ABodyWithoutCredentialsIsRefusedOnItsHead)
{
    AdminPortServer s;
    ASSERT_TRUE(s.Start()) << s.startError;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
    const std::string head = "POST /marlpostadmin HTTP/1.1\r\n" + host +
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 15000000\r\n";
    // The server's first requests make what it keeps for good.
    EXPECT_EQ(StatusOf(Exchange(s.port, head + "\r\n")), "HTTP/1.1 401 Unauthorized");
    const long start = ResidentKb(s.pid);
    ASSERT_GT(start, 0);
    std::vector<std::string> answers(80);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = Exchange(s.port, head + "\r\n"); });
    for (auto &c : clients) c.join();
    for (const std::string &a : answers) {
        EXPECT_EQ(StatusOf(a), "HTTP/1.1 401 Unauthorized") << a.substr(0, 300);
        EXPECT_NE(a.find("\r\nWWW-Authenticate: Basic Realm=\"Marlpost Administrator\"\r\n"), std::string::npos);
    }
    const long end = ResidentKb(s.pid);
    EXPECT_LT(end - start, 4096) << start << " kB, then " << end << " kB";

    const struct {
        const char *what;
        std::string request, status;
    } rows[] = {
        {"wrong credentials", head + "Authorization: Basic YWRtaW5pc3RyYXRvcjp3cm9uZw==\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
        {"chunked", "POST /marlpostadmin HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
        {"100-continue", head + "Expect: 100-continue\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"HTTP/1.0", "POST /marlpostadmin HTTP/1.0\r\nContent-Length: 15000000\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"another site", head + kAuthorization + "Origin: http://evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"another port", head + kAuthorization + "Sec-Fetch-Site: same-site\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        // A document takes a small body from anyone, a large one only
        // with credentials.
        {"document", "POST /about.html HTTP/1.1\r\n" + host + "Content-Length: 300000\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto &r : rows) {
        const std::string got = Exchange(s.port, r.request);
        EXPECT_EQ(StatusOf(got), r.status) << r.what << "\n" << got.substr(0, 300);
        EXPECT_EQ(got.find("100 Continue"), std::string::npos) << r.what;
    }
    const std::string small = Exchange(s.port, "POST /about.html HTTP/1.1\r\n" + host +
                                                   "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(StatusOf(small), "HTTP/1.1 200 OK") << small.substr(0, 300);
    // A chunk is counted when it is announced, before its bytes come.
    const std::string chunked = Exchange(s.port, "POST /about.html HTTP/1.1\r\n" + host +
                                                     "Transfer-Encoding: chunked\r\n\r\n40001\r\n");
    EXPECT_EQ(StatusOf(chunked), "HTTP/1.1 413 Content Too Large") << chunked.substr(0, 300);

    // The administrator's form of 15 MB goes through whole.
    const std::string file = s.tmp.File("form");
    WriteFile(file, "SCREEN_ID=CGA_Menu&ACTION=Show&filler=" + std::string(15000000, 'f'));
    const std::string big = s.Curl({"-i", "-H", "Expect:", "--data-binary", "@" + file, s.Url()});
    EXPECT_EQ(StatusOf(big), "HTTP/1.1 200 OK") << big.substr(0, 400);
}
