// The document server of marlposta's administration port, with curl as
// the client: root names and variants of the document tree, its rescans,
// entity tags and conditional requests, byte ranges and multipart
// answers, directory listings, paths that try to leave the document root,
// programs of a CGI directory, and a document truncated while it is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proc.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kCgiTest = MARLPOSTA_CGITEST;
const std::string kHome = MARLPOST_HOME;
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";   // SHA-1 of "op-pass-7"
const char kAuth[] = "administrator:op-pass-7";
const char kBoundary[] = "Hsder47jdejtQZH0yemYedh6bsZXg67ifmdbUQU9fCOoz";

// A marlposta whose document root is the home's "docs" directory, with
// the settings given as TWEAKPARAM name and value pairs.
struct DocServer {
    TempDir home, tmp;
    std::string docs;
    int port = 0, pid = -1;

    DocServer() : docs(home.path + "/docs") { mkdir(docs.c_str(), 0755); }
    std::string Doc(const std::string &name) const { return docs + "/" + name; }
    void Put(const std::string &name, const std::string &text) const { WriteFile(Doc(name), text); }

    bool Start(const std::vector<std::pair<std::string, std::string>> &settings, const std::string &program = kAdmin)
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        std::string text = WithFreePorts(SampleConfigFor(home.path));
        const size_t at = text.find("<SECURITY/>");
        text.replace(at, 11, std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                                 "\"/></SECURITY>");
        std::string tweaks = "<TWEAKINFO>";
        for (const auto &s : settings) tweaks += "<TWEAKPARAM NAME=\"" + s.first + "\" VALUE=\"" + s.second + "\"/>";
        tweaks += "</TWEAKINFO>";
        text.insert(text.find("</CACHE>"), tweaks);
        const std::string cfg = tmp.File("marlpost.xml");
        WriteFile(cfg, text);
        const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
        port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
        ProcResult r = RunProcess({program, "-T", "-N", "-C", cfg},
                                  {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path, kMemoryLeakCheck});
        const size_t k = r.out.find("running as process ");
        if (r.status != 0 || k == std::string::npos) {
            ADD_FAILURE() << r.out << r.err;
            return false;
        }
        pid = atoi(r.out.c_str() + k + 19);
        return pid > 0;
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    ~DocServer()
    {
        if (pid > 0) {
            EXPECT_TRUE(StopProcess(pid));
        }
    }
};

std::string Curl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, 70000).out;
}

std::string Head(const std::string &a) { return a.substr(0, a.find("\r\n\r\n") + 2); }
std::string Body(const std::string &a)
{
    const size_t p = a.find("\r\n\r\n");
    return p == std::string::npos ? "" : a.substr(p + 4);
}
bool HasHeader(const std::string &a, const std::string &line) { return Head(a).find("\r\n" + line + "\r\n") != std::string::npos; }
std::string Header(const std::string &a, const std::string &name)
{
    const std::string h = Head(a);
    const size_t p = h.find("\r\n" + name + ": ");
    if (p == std::string::npos) return "";
    const size_t from = p + name.size() + 4;
    return h.substr(from, h.find("\r\n", from) - from);
}
int Status(const std::string &a) { return a.size() > 12 ? atoi(a.c_str() + 9) : 0; }

std::string Md5Hex(const std::string &text)
{
    TempDir t;
    WriteFile(t.File("in"), text);
    const ProcResult r = RunProcess({"/usr/bin/md5sum", t.File("in")}, {});
    return r.out.substr(0, 32);
}

void SetMtime(const std::string &path, time_t t)
{
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}
}  // namespace

// Root names, default types, variants with negotiation, exact names, and
// files and directories that come and go while the server runs.
TEST(MarlpostaDocs, TreeNamesVariantsAndRescans)
{
    DocServer s;
    s.Put("index.html", "<p>index</p>");
    s.Put("a.html", "A");
    s.Put("a.b.c.html", "ABC");
    s.Put("README", "readme");
    s.Put("A.HTML", "upper");
    s.Put("doc.html", "<p>the html variant</p>");
    s.Put("doc.txt", "text");
    s.Put("big.html", Text(2000));
    s.Put("z.html.gz", "gz");
    s.Put(".hidden", "H");
    s.Put("n.1.2.3.4.5.6.7.8.9", "N");
    mkdir(s.Doc("sub").c_str(), 0755);
    s.Put("sub/index.html", "sub index");
    mkdir(s.Doc("empty").c_str(), 0755);
    ASSERT_TRUE(s.Start({}));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string body;   // "" not checked
        std::string header; // a whole header line that must be there
    } rows[] = {
        {{"/a.html"}, 200, "A", "Content-Type: text/html"},
        {{"/a"}, 200, "A", ""},
        {{"/a.b"}, 200, "ABC", ""},
        {{"/a.b.c.html"}, 200, "ABC", ""},
        {{"/README"}, 200, "readme", "Content-Type: text/html"},
        {{"/A.HTML"}, 200, "upper", "Content-Type: text/html"},
        {{"/A"}, 404, "", ""},
        {{"/.hidden"}, 200, "H", ""},
        {{"/n.1.2.3.4.5.6.7.8.9"}, 200, "N", ""},
        {{"/n"}, 404, "", ""},
        // Without Accept both variants score alike: the smaller wins.
        {{"/doc"}, 200, "text", "Vary: Accept"},
        {{"-H", "Accept: text/html", "/doc"}, 200, "<p>the html variant</p>", "Vary: Accept"},
        {{"/doc.txt"}, 200, "text", "Content-Type: text/plain"},
        {{"-H", "Accept: text/html;mxb=1000", "/big"}, 406, "", ""},
        {{"-H", "Accept: text/html;mxb=3000", "/big"}, 200, Text(2000), ""},
        {{"/z"}, 406, "", ""},
        {{"-H", "Accept-Encoding: gzip", "/z"}, 200, "gz", "Content-Encoding: gzip"},
        {{"/Index.html"}, 404, "", ""},
        {{"/sub"}, 301, "", "Location: /sub/"},
        {{"/sub?x=1"}, 301, "", "Location: /sub/?x=1"},
        {{"/sub/"}, 200, "sub index", ""},
        {{"/Sub/"}, 404, "", ""},
        {{"/empty/"}, 404, "", ""},
        {{"/index.html/x"}, 403, "", ""},
        {{"-X", "POST", "/index.html"}, 405, "", "Allow: GET, HEAD"},
    };
    for (const Row &r : rows) {
        std::vector<std::string> args(r.args.begin(), r.args.end() - 1);
        args.push_back(s.Url(r.args.back()));
        const std::string a = Curl(args);
        EXPECT_EQ(Status(a), r.status) << r.args.back() << "\n" << a;
        if (!r.body.empty()) {
            EXPECT_EQ(Body(a), r.body) << r.args.back();
        }
        if (!r.header.empty()) {
            EXPECT_TRUE(HasHeader(a, r.header)) << r.args.back() << "\n" << a;
        }
    }

    // A file made after the start is served at once.
    s.Put("later.txt", "later");
    EXPECT_EQ(Body(Curl({s.Url("/later.txt")})), "later");
    // A removed subdirectory leaves its parent at the next due scan.
    EXPECT_EQ(Status(Curl({s.Url("/sub/")})), 200);
    ASSERT_EQ(unlink(s.Doc("sub/index.html").c_str()), 0);
    ASSERT_EQ(rmdir(s.Doc("sub").c_str()), 0);
    // Its index is gone at once; the directory itself with the parent's
    // scan.
    EXPECT_TRUE(WaitFor([&] { return Status(Curl({s.Url("/sub/")})) == 404 && Status(Curl({s.Url("/sub")})) == 404; },
                        10000));
    EXPECT_EQ(Status(Curl({s.Url("/sub/")})), 404);
}

// More entries than one scan examines: the ones beyond are entered when a
// request names them.
TEST(MarlpostaDocs, FilesBeyondTheScanLimit)
{
    DocServer s;
    for (int i = 1; i <= 5; ++i) s.Put("f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ASSERT_TRUE(s.Start({{"NUMFILESTOSCAN", "2"}}));
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(Body(Curl({s.Url("/f" + std::to_string(i) + ".txt")})), "file " + std::to_string(i)) << i;
}

// The entity tag is the MD5 of "path:mtime:size", weak within two seconds
// of the last change; conditional requests answer 304 and 412.
TEST(MarlpostaDocs, EntityTagsAndConditionalRequests)
{
    DocServer s;
    s.Put("index.html", "<p>index</p>");
    const time_t old = time(nullptr) - 100;
    SetMtime(s.Doc("index.html"), old);
    ASSERT_TRUE(s.Start({}));
    const std::string a = Curl({s.Url("/index.html")});
    ASSERT_EQ(Status(a), 200) << a;
    const std::string tag = "\"" + Md5Hex(s.Doc("index.html") + ":" + std::to_string(old) + ":12") + "\"";
    EXPECT_EQ(Header(a, "ETag"), tag) << a;
    EXPECT_TRUE(HasHeader(a, "Accept-Ranges: bytes"));
    const std::string lastMod = Header(a, "Last-Modified");
    EXPECT_FALSE(lastMod.empty());
    EXPECT_EQ(Header(Curl({"-0", s.Url("/index.html")}), "ETag"), "") << "HTTP/1.0 gets no tag";

    s.Put("fresh.html", "new");
    const std::string f = Curl({s.Url("/fresh.html")});
    EXPECT_EQ(Header(f, "ETag").substr(0, 3), "W/\"") << f;

    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"-H", "If-Modified-Since: " + lastMod}, 304},
        {{"-I", "-H", "If-Modified-Since: " + lastMod}, 200},
        {{"-H", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT"}, 200},
        {{"-H", "If-None-Match: " + tag}, 304},
        {{"-H", "If-None-Match: \"other\", " + tag}, 304},
        {{"-H", "If-None-Match: *"}, 304},
        {{"-H", "If-None-Match: \"other\""}, 200},
        // The list is read as entity tags: a comma between quotes is the
        // tag's, a tag without its quotes is still the tag, and a member
        // that is no entity tag ends the list.
        {{"-H", "If-None-Match: \"a,b\", " + tag}, 304},
        {{"-H", "If-None-Match: " + tag.substr(1, tag.size() - 2)}, 304},
        {{"-H", "If-None-Match: \"other\"x, " + tag}, 200},
        {{"-H", "If-Match: \"other\""}, 412},
        {{"-H", "If-Match: " + tag}, 200},
        {{"-H", "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT"}, 412},
        {{"-0", "-H", "If-Match: \"other\""}, 200},
    };
    for (const Row &r : rows) {
        std::vector<std::string> args = r.args;
        args.push_back(s.Url("/index.html"));
        const std::string b = Curl(args);
        EXPECT_EQ(Status(b), r.status) << r.args.back() << "\n" << b;
        if (r.status == 304) {
            EXPECT_EQ(Header(b, "ETag"), tag) << b;
        }
    }
}

// A document whose file changes is never served with its old bytes,
// however little the change shows in time and size: a copy renamed into
// place with the same time and size, and the same file rewritten within
// the same second.
TEST(MarlpostaDocs, AChangedDocumentIsNeverServedStale)
{
    DocServer s;
    const time_t old = time(nullptr) - 100;
    s.Put("c.html", "version one");
    SetMtime(s.Doc("c.html"), old);
    ASSERT_TRUE(s.Start({}));
    const auto fetch = [&](const std::string &expect) {
        // Twice: the second answer comes from the mapping the first made.
        for (int i = 0; i < 2; ++i) {
            const std::string a = Curl({s.Url("/c.html")});
            EXPECT_EQ(Status(a), 200) << a;
            EXPECT_EQ(Body(a), expect) << a;
        }
    };
    fetch("version one");
    fetch("version one");

    // Another file, the same time and size, renamed over the document.
    const std::string copy = s.home.path + "/c.new";
    WriteFile(copy, "version two");
    SetMtime(copy, old);
    ASSERT_EQ(rename(copy.c_str(), s.Doc("c.html").c_str()), 0);
    fetch("version two");

    // The same file rewritten in place: the same size, the same second,
    // only the nanoseconds differ.
    const struct timespec at[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, s.Doc("c.html").c_str(), at, 0), 0);
    fetch("version two");
    const int fd = open(s.Doc("c.html").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "version 3!!", 11), 11);
    close(fd);
    const struct timespec later[2] = {{old, 500000000}, {old, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, s.Doc("c.html").c_str(), later, 0), 0);
    fetch("version 3!!");
}

// One range, several ranges as a multipart answer, ranges that are
// dropped, refused, capped or overlapping.
TEST(MarlpostaDocs, ByteRanges)
{
    DocServer s;
    const std::string doc = Text(300);
    s.Put("r.txt", doc);
    ASSERT_TRUE(s.Start({}));
    struct Row {
        std::string range;
        int status;
        std::string contentRange;   // "" none
        std::string body;
    } rows[] = {
        {"bytes=0-9", 206, "bytes 0-9/300", doc.substr(0, 10)},
        {"BYTES=0-9", 206, "bytes 0-9/300", doc.substr(0, 10)},
        {"bytes=500-100,0-9", 206, "bytes 0-9/300", doc.substr(0, 10)},
        {"bytes=500-100", 200, "", doc},
        {"bytes=-500", 206, "bytes 0-299/300", doc},
        {"bytes=-10", 206, "bytes 290-299/300", doc.substr(290)},
        {"bytes=0-", 206, "bytes 0-299/300", doc},
        {"bytes=0-99999", 206, "bytes 0-299/300", doc},
        {"lines=0-9", 200, "", doc},
        {"bytes=5", 400, "", ""},
        {"bytes=-", 400, "", ""},
        {"bytes=500-600", 416, "bytes */300", ""},
        {"bytes=0-99,50-149", 200, "", doc},
        {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32", 200, "",
         doc},
    };
    for (const Row &r : rows) {
        const std::string a = Curl({"-H", "Range: " + r.range, s.Url("/r.txt")});
        EXPECT_EQ(Status(a), r.status) << r.range << "\n" << a;
        EXPECT_EQ(Header(a, "Content-Range"), r.contentRange) << r.range;
        EXPECT_EQ(Header(a, "Range"), "") << r.range;
        if (r.status != 400) {
            EXPECT_EQ(Body(a), r.body) << r.range;
        }
        if (r.status == 206) {
            EXPECT_EQ(Header(a, "Content-Length"), std::to_string(r.body.size())) << r.range;
        }
    }
    // HTTP/1.0 gets the same header name.
    const std::string old = Curl({"-0", "-H", "Range: bytes=0-9", s.Url("/r.txt")});
    EXPECT_EQ(Header(old, "Content-Range"), "bytes 0-9/300") << old;

    const std::string m = Curl({"-H", "Range: bytes=0-4,10-14,400-500", s.Url("/r.txt")});
    EXPECT_EQ(Status(m), 206);
    EXPECT_EQ(Header(m, "Content-Type"), std::string("multipart/x-byteranges; boundary=") + kBoundary);
    const std::string b = std::string("--") + kBoundary;
    EXPECT_EQ(Body(m), "\r\n" + b + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-4/300\r\n\r\n" +
                           doc.substr(0, 5) + "\r\n" + b + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 10-14/300\r\n\r\n" +
                           doc.substr(10, 5) + "\r\n" + b + "--\r\n");
}

// Listings of directories without an index file: names escaped as text,
// links that lead to the files, long names cut.
TEST(MarlpostaDocs, DirectoryListings)
{
    DocServer s;
    mkdir(s.Doc("list").c_str(), 0755);
    mkdir(s.Doc("list/inner").c_str(), 0755);
    s.Put("list/<b>&\"x\".html", "tricky");
    s.Put("list/abcdefghijklmnop.txt", "twenty");
    ASSERT_TRUE(s.Start({{"USEDIRINDEXING", "YES"}}));
    const std::string a = Curl({s.Url("/list/")});
    ASSERT_EQ(Status(a), 200) << a;
    const std::string page = Body(a);
    EXPECT_NE(page.find("<TITLE>Directory Listing /list/ </TITLE>"), std::string::npos) << page;
    EXPECT_NE(page.find("<b><u>Name                     Last Modified           Size  MIME Type"), std::string::npos) << page;
    EXPECT_NE(page.find("<A href=\"../\">../</A>"), std::string::npos);
    EXPECT_NE(page.find("<A href=\"inner/\">inner/</A>"), std::string::npos) << page;
    EXPECT_NE(page.find("<A href=\"%3Cb%3E%26%22x%22.html\">&lt;b&gt;&amp;&quot;x&quot;.html</A>"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_NE(page.find(">abcdefghijklmnop.txt...</A>"), std::string::npos) << page;
    EXPECT_EQ(Body(Curl({s.Url("/list/%3Cb%3E%26%22x%22.html")})), "tricky");
    // A subdirectory removed from disk leaves the listing.
    ASSERT_EQ(rmdir(s.Doc("list/inner").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Body(Curl({s.Url("/list/")})).find("inner/") == std::string::npos; }, 10000));

    DocServer off;
    mkdir(off.Doc("list").c_str(), 0755);
    ASSERT_TRUE(off.Start({}));
    EXPECT_EQ(Status(Curl({off.Url("/list/")})), 404);
}

// Paths that try to leave the document root, written as they are sent.
TEST(MarlpostaDocs, NothingOutsideTheRoot)
{
    DocServer s;
    s.Put("index.html", "index");
    mkdir(s.Doc("sub").c_str(), 0755);
    s.Put("sub/x.txt", "x");
    ASSERT_EQ(symlink("/etc/passwd", s.Doc("out").c_str()), 0);
    ASSERT_EQ(symlink("/etc", s.Doc("etc").c_str()), 0);
    ASSERT_EQ(symlink("index.html", s.Doc("inside.html").c_str()), 0);
    ASSERT_TRUE(s.Start({{"USEDIRINDEXING", "YES"}}));
    const char *const paths[] = {
        "/../../../../etc/passwd", "/sub/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/%2E%2E/%2E%2E/etc/passwd", "/.%2e/.%2e/etc/passwd", "/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/sub/..%2f..%2f..%2f..%2fetc%2fpasswd", "/..%5c..%5c..%5cetc%5cpasswd", "/sub\\..\\..\\etc\\passwd",
        "/%5c..%5c..%5cetc/passwd", "/index.html%00.txt", "/sub%2fx.txt", "/out", "/etc/passwd", "/etc/",
        "/./index.html", "/sub/./x.txt", "/%2e/index.html", "/%2e%2e",
    };
    for (const char *p : paths) {
        const std::string a = Curl({"--path-as-is", s.Url(p)});
        const int st = Status(a);
        EXPECT_TRUE(st == 404 || st == 403) << p << "\n" << a;
        EXPECT_EQ(a.find("root:"), std::string::npos) << p;
    }
    EXPECT_EQ(Body(Curl({s.Url("/inside.html")})), "index") << "a link inside the root is served";
    EXPECT_EQ(Body(Curl({s.Url("/sub/x.txt")})), "x");
}

// Programs of a CGI directory run only for an admitted administrator, and
// only executable files are programs.
TEST(MarlpostaDocs, ProgramsOfACgiDirectory)
{
    DocServer s;
    s.Put("prog", "#!/bin/sh\n");
    chmod(s.Doc("prog").c_str(), 0755);
    s.Put("plain.txt", "not a program");
    ASSERT_TRUE(s.Start({{"MAPPING_TYPE", "CGI"}}, kCgiTest));
    const std::string anon = Curl({s.Url("/prog")});
    EXPECT_EQ(Status(anon), 401) << anon;
    EXPECT_EQ(Body(anon).find("responder ran"), std::string::npos);
    const std::string ran = Curl({"-u", kAuth, s.Url("/prog")});
    EXPECT_NE(Body(ran).find("responder ran"), std::string::npos) << ran;
    EXPECT_EQ(Status(Curl({"-u", kAuth, s.Url("/plain.txt")})), 404);
    EXPECT_EQ(Status(Curl({"-u", kAuth, "-X", "PUT", s.Url("/prog")})), 501);
}

// A document cut short while it is mapped and sent ends that answer
// early; the server goes on.
TEST(MarlpostaDocs, TruncatedWhileServed)
{
    DocServer s;
    const size_t size = 48u << 20;
    {
        const int fd = open(s.Doc("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }
    s.Put("index.html", "index");
    ASSERT_TRUE(s.Start({}));
    const std::string out = s.tmp.File("got");
    std::atomic<bool> done{false};
    std::thread t([&] {
        RunProcess({"/usr/bin/curl", "-s", "--limit-rate", "2M", "--max-time", "60", "-o", out, s.Url("/big.bin")}, {},
                   70000);
        done = true;
    });
    struct stat st;
    EXPECT_TRUE(WaitFor([&] { return stat(out.c_str(), &st) == 0 && st.st_size > (1 << 20); }, 30000));
    ASSERT_EQ(truncate(s.Doc("big.bin").c_str(), 0), 0);
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 60000));
    t.join();
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_LT(static_cast<size_t>(st.st_size), size);
    EXPECT_TRUE(ProcessAlive(s.pid));
    EXPECT_EQ(Body(Curl({s.Url("/index.html")})), "index");
    EXPECT_EQ(Status(Curl({s.Url("/big.bin")})), 200) << "the emptied file is mapped again";
}
