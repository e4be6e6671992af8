// URL contexts and connections: properties, buffers, states, file access,
// streams and callbacks per access kind.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "urltest.h"
#include "test_tmp.h"

namespace {

// mkdtemp fills in the trailing X characters and creates the directory, so every call returns a
// new path. Nothing removes it automatically: the caller unlinks its files and calls rmdir.
std::string TempDir()
{
    TEST_TMP_TEMPLATE(tmpl, "vekurlXXXXXX");
    return mkdtemp(tmpl);
}

// Binary mode keeps the bytes on disk equal to text, which the tests rely on when they compare a
// fetched body with the string written here.
void Write(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}  // namespace

TEST(XmlUrlCtx, PropertiesAndLimits)
{
    uint32_t err = 0;
    // Properties are name and value pairs ended by a null pointer. Numbers are cast to uintptr_t
    // because a variadic call does no conversion to the width the callee reads.
    XmlUrlCtx *uc = XmlUrlInitCon(&err, "http_proxy", "", "http_no_proxy", "", "http_max_redirects",
                                  static_cast<uintptr_t>(0), nullptr);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->magic, XML_URLCTX_MAGIC);
    // A limit of 0 does not turn redirects off but selects the default of 5, while the 7 given
    // below is kept as it is.
    EXPECT_EQ(uc->maxRedirects, 5);
    EXPECT_STREQ(uc->ftpPassword, "public_visitor_ftp");
    XmlUrlTerm(uc);
    uc = XmlUrlInitCon(&err, "http_proxy", "", "http_no_proxy", "", "http_max_redirects", static_cast<uintptr_t>(7),
                       "ftp_anonymous_password", "guest@example.invalid", nullptr);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->maxRedirects, 7);
    EXPECT_STREQ(uc->ftpPassword, "guest@example.invalid");
    XmlUrlTerm(uc);
    // An unknown property name fails the whole call, so there is no context to terminate, only the
    // error code.
    EXPECT_EQ(XmlUrlInitCon(&err, "no_such_property", "x", nullptr), nullptr);
    EXPECT_EQ(err, 15u);
    // A caller's memory is used and not ended.
    TavMemCtx *mem = TavMemInit(nullptr, nullptr, nullptr);
    // This form of the call takes no proxy properties, so both variables are cleared to keep the
    // environment of the test run out of the result.
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    uc = XmlUrlInit(mem, 100, 200, 0, &err);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->ownsMem, 0);
    EXPECT_EQ(uc->openTimeout, 100u);
    EXPECT_EQ(uc->readTimeout, 200u);
    EXPECT_EQ(uc->maxRedirects, 5);
    XmlUrlTerm(uc);
    // The memory context stays the caller's and has to outlive the URL context, hence it is ended
    // last.
    TavMemTerm(mem);
}

TEST(XmlUrlCon, MakingConnections)
{
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    struct Row { const char *k1; const void *v1; const char *k2; const void *v2; uint32_t err; };
    XmlUrlParts parts = {};
    // A buffer of 32 bytes is refused and one of 64 accepted. Naming the document twice, or the
    // base twice, gives 20, and naming no document gives 19. A space is an error in a URL or its
    // base but not in an IRL. A POST body is refused here because it is a property of the open
    // call, not of the connection.
    const Row rows[] = {
        {"url", "http://h/x", "buffer_size", reinterpret_cast<void *>(32), 13},
        {"url", "http://h/x", "buffer_size", reinterpret_cast<void *>(64), 0},
        {"url", "http://h/x", "irl", "http://h/y", 20},
        {"base_url", "http://h/", "base_irl", "http://h/", 20},
        {"buffer_size", reinterpret_cast<void *>(100), nullptr, nullptr, 19},
        {"url", "http://h/a b", nullptr, nullptr, 3},
        {"url", "x.xml", "base_url", "http://h/a b", 3},
        {"url", "x", "post_body", "y", 15},
        {"irl", "http://h/a b", nullptr, nullptr, 0},
        {"parts", &parts, nullptr, nullptr, 0},
    };
    for (const Row &r : rows) {
        // A row with a null k2 ends the property list right there, so its v2 and the final null
        // pointer are not read as properties.
        XmlUrlCon *con = XmlUrlMakeCon(uc, &err, r.k1, r.v1, r.k2, r.v2, nullptr);
        EXPECT_EQ(err, r.err) << r.k1 << " " << (r.k2 ? r.k2 : "");
        // The connection is null exactly when an error is reported, so a failed row leaves nothing
        // to terminate.
        EXPECT_EQ(con != nullptr, r.err == 0);
        if (con) {
            EXPECT_EQ(con->magic, XML_URLCON_MAGIC);
            XmlUrlTermCon(con);
        }
    }
    EXPECT_EQ(XmlUrlMakeCon(nullptr, &err, "url", "x", nullptr), nullptr);
    EXPECT_EQ(err, 2u);
    XmlUrlTerm(uc);

    // An IRI without parts needs a context without an NLS area of its own.
    pdnlGlobal area = {};
    uc = XmlUrlInitCon(&err, "http_proxy", "", "http_no_proxy", "", "nls_global_area", &area, nullptr);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(XmlUrlMakeCon(uc, &err, "irl", "http://h/x", nullptr), nullptr);
    EXPECT_EQ(err, 16u);
    XmlUrlTerm(uc);
}

TEST(XmlUrlCon, ResolvingAgainstABase)
{
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    char out[XML_URL_MAX];
    struct Row { const char *url, *base, *want; };
    // The last segment of the base path is dropped before joining: "../c.xml" on /a/b/d.xml starts
    // from /a/b/, goes up to /a/ and ends as /a/c.xml, keeping the user, password and port of the
    // base. A URL with its own scheme ignores the base. The result for a file base has no empty
    // host, so it starts with "file:/".
    const Row rows[] = {
        {"c.xml", "http://h/a/b/d.xml", "http://h/a/b/c.xml"},
        {"../c.xml", "http://u:p@h:81/a/b/d.xml", "http://u:p@h:81/a/c.xml"},
        {"/top.dtd", "http://h/a/b/d.xml", "http://h/top.dtd"},
        {"http://o/x", "http://h/a", "http://o/x"},
        {"ftp://o/x", "http://h/a", "ftp://o/x"},
        {"sub/e.ent", "file:///srv/docs/main.xml", "file:/srv/docs/sub/e.ent"},
    };
    for (const Row &r : rows) {
        XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", r.url, "base_url", r.base, nullptr);
        ASSERT_NE(con, nullptr) << r.url;
        EXPECT_STREQ(con->url, r.want) << r.url;
        // Composing and parsing return 1 for success, unlike open, read and close, where 0 is
        // success. The output buffer has XML_URL_MAX characters.
        EXPECT_EQ(XmlUrlComposeCon(con, out), 1);
        EXPECT_STREQ(out, r.want);
        XmlUrlTermCon(con);
    }
    // Parsed base parts serve the same.
    char bw[XML_URL_MAX];
    XmlUrlParts bp;
    // The parts are parsed with bw as the work buffer, so keep bw in scope for as long as bp is
    // used.
    ASSERT_EQ(XmlUrlParse("http://h/a/b/d.xml", bw, &bp), 1);
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", "x.xml", "base_parts", &bp, nullptr);
    ASSERT_NE(con, nullptr);
    EXPECT_STREQ(con->url, "http://h/a/b/x.xml");
    XmlUrlTermCon(con);
    // Without a base a relative URL stays relative, its text empty.
    con = XmlUrlMakeCon(uc, &err, "url", "x.xml", nullptr);
    ASSERT_NE(con, nullptr);
    EXPECT_STREQ(con->url, "");
    XmlUrlTermCon(con);
    XmlUrlTerm(uc);
}

TEST(XmlUrlCon, StatesOfAConnectionOverFileAccess)
{
    std::string dir = TempDir();
    std::string body;
    // The body is 28890 bytes: 3000 times 6 fixed characters plus 10890 digits. With a buffer of
    // 64 bytes it takes at least 452 reads, so the loop below crosses many buffer ends.
    for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + "\n";
    Write(dir + "/doc.xml", body);
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    std::string url = "file://" + dir + "/doc.xml";
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), "buffer_size", static_cast<uintptr_t>(64), nullptr);
    ASSERT_NE(con, nullptr);
    uint8_t *data = nullptr;
    uint64_t n = 0;
    int eoi = 0;
    // Until the connection is opened, reading, asking for the error and closing all answer 7, and
    // none of them spoils the open that follows.
    EXPECT_EQ(XmlUrlReadCon(con, &data, &n, &eoi), 7u);
    EXPECT_EQ(XmlUrlErrorCon(con), 7u);
    EXPECT_EQ(XmlUrlCloseCon(con), 7u);
    EXPECT_EQ(XmlUrlOpenCon(con, nullptr), 0u);
    // A null data pointer is refused with 1 and consumes no input: the loop below still collects
    // the body from its first byte.
    EXPECT_EQ(XmlUrlReadCon(con, nullptr, &n, &eoi), 1u);
    std::string got;
    // Each read reuses the connection's buffer, so the bytes are appended to got before the next
    // call. A failing read also ends the loop, and the comparison after it then shows the missing
    // text.
    while (XmlUrlReadCon(con, &data, &n, &eoi) == 0) {
        EXPECT_LE(n, 64u);
        got.append(reinterpret_cast<char *>(data), static_cast<size_t>(n));
        if (eoi) break;
    }
    EXPECT_TRUE(got == body);
    uint64_t size = 0;
    // The buffer returned is the one the last read pointed into, and the size is its capacity of
    // 64, not the number of bytes last read.
    EXPECT_EQ(XmlUrlBufferCon(con, &size), data);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(XmlUrlCloseCon(con), 0u);
    // Closing puts the connection back into the unopened state, so a second close answers 7 like
    // the one before the open. Terminating it is still valid.
    EXPECT_EQ(XmlUrlCloseCon(con), 7u);
    EXPECT_EQ(XmlUrlTermCon(con), 0u);

    // A missing file; a caller's buffer.
    std::string missing = "file://" + dir + "/none.xml";
    EXPECT_EQ(Fetch(uc, missing).open, 200u);
    uint8_t mine[128];
    con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), "buffer", mine, "buffer_size", static_cast<uintptr_t>(sizeof mine),
                        nullptr);
    ASSERT_EQ(XmlUrlOpenCon(con, nullptr), 0u);
    ASSERT_EQ(XmlUrlReadCon(con, &data, &n, &eoi), 0u);
    // The data is read straight into the caller's array, which must therefore outlive the
    // connection. The file is longer than 128 bytes, so the first read fills the array completely.
    EXPECT_EQ(data, mine);
    EXPECT_EQ(n, sizeof mine);
    XmlUrlTermCon(con);   // closes the open connection too

    // A relative URL without base is a file relative to the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process. It is restored before the result is
    // checked, with no fatal assertion in between that could leave the test early.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Fetched f = Fetch(uc, "doc.xml");
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(f.open, 0u);
    EXPECT_TRUE(f.body == body);
    XmlUrlTerm(uc);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink((dir + "/doc.xml").c_str());
    rmdir(dir.c_str());
}

TEST(XmlUrlCon, KindsWithoutBuiltInAccess)
{
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    // A connection can be made for these kinds although nothing built in can open them: the
    // failure shows only at the open, which must leave the open flag at 0.
    for (const char *url : {"https://h/x", "gopher://h/x", "mailto:x", "db/tavdb/x"}) {
        XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", url, nullptr);
        ASSERT_NE(con, nullptr) << url;
        EXPECT_TRUE(XmlUrlIsDefault(uc, con, static_cast<uint32_t>(con->parts.access)));
        EXPECT_NE(XmlUrlOpenCon(con, nullptr), 0u) << url;
        EXPECT_EQ(con->open, 0);
        XmlUrlTermCon(con);
    }
    XmlUrlTerm(uc);
}

namespace {

// This is the state the three callbacks below share. It arrives as their context, and the counters
// and lastUrl let the test see which calls reached them.
struct Served {
    std::string text;
    size_t pos = 0;
    std::string lastUrl;
    int opens = 0, closes = 0;
};

// The Served object doubles as the handle, so SRead finds it without the context. Resetting pos
// makes each open start from the first byte.
int SOpen(void *cctx, const char *url, XmlUrlParts *, uint64_t *length, void **handle, XmlUrlCtx *)
{
    Served *s = static_cast<Served *>(cctx);
    s->lastUrl = url;
    s->opens++;
    s->pos = 0;
    *length = s->text.size();
    *handle = s;
    return 0;
}
// On entry *length is the room in the buffer, on return the number of bytes stored. At most 5
// bytes are given at a time: the 13 bytes of "<gopher-doc/>" come as 5, 5 and 3, with end of input
// set along with the last 3.
int SRead(void *, void **handle, uint8_t **data, uint64_t *length, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    size_t n = s->text.size() - s->pos;
    if (n > 5) n = 5;
    if (n > *length) n = static_cast<size_t>(*length);
    memcpy(*data, s->text.data() + s->pos, n);
    s->pos += n;
    *length = n;
    *eoi = s->pos == s->text.size();
    return 0;
}
int SClose(void *cctx, void **)
{
    static_cast<Served *>(cctx)->closes++;
    return 0;
}

// The stream callbacks keep no state: every read gives the whole "<t/>" and sets end of input. One
// stream can therefore serve several connections in turn.
int TOpen(void *, void *, void **, size_t *) { return 0; }
int TRead(void *, void *, void **, uint8_t *dest, size_t, uint8_t **data, size_t *count, int *eoi)
{
    memcpy(dest, "<t/>", 4);
    *data = dest;
    *count = 4;
    *eoi = 1;
    return 0;
}
int TClose(void *, void *, void **) { return 0; }

}  // namespace

TEST(XmlUrlCon, CallbacksAndStreamsPerKind)
{
    XmlUrlCtx *uc = MakeUrlCtx();
    Served served;
    served.text = "<gopher-doc/>";
    // The open callback is missing here, which gives 1; kind 8 is refused with 6.
    EXPECT_EQ(XmlUrlSetCallback(uc, 5, &served, nullptr, &SClose, &SRead), 1u);
    EXPECT_EQ(XmlUrlSetCallback(uc, 8, &served, &SOpen, &SClose, &SRead), 6u);
    // Kind 7 keeps the callbacks, but no context stream is installed for it.
    EXPECT_EQ(XmlUrlSetCallback(uc, 7, &served, &SOpen, &SClose, &SRead), 6u);
    ASSERT_NE(XmlUrlGetCallback(uc, 7), nullptr);
    EXPECT_EQ(XmlUrlGetStream(uc, 7), nullptr);
    EXPECT_EQ(XmlUrlGetCallback(uc, 4), nullptr);

    ASSERT_EQ(XmlUrlSetCallback(uc, 5, &served, &SOpen, &SClose, &SRead), 0u);
    EXPECT_NE(XmlUrlGetStream(uc, 5), nullptr);
    // With a null connection only the context's own callbacks and streams are considered.
    EXPECT_FALSE(XmlUrlIsDefault(uc, nullptr, 5));
    EXPECT_EQ(XmlUrlOpen(uc, "gopher://h/x.xml", nullptr, nullptr, 0), 0u);
    EXPECT_EQ(served.lastUrl, "gopher://h/x.xml");
    std::string got;
    uint8_t *data;
    uint64_t n;
    int eoi = 0;
    while (!eoi && XmlUrlRead(uc, &data, &n, &eoi) == 0) got.append(reinterpret_cast<char *>(data), static_cast<size_t>(n));
    EXPECT_EQ(got, served.text);
    EXPECT_EQ(XmlUrlClose(uc), 0u);
    EXPECT_EQ(served.closes, 1);
    EXPECT_NE(XmlUrlError(uc), nullptr);
    // The callbacks serve only the context's current connection.
    uint32_t e1 = 0;
    XmlUrlCon *side = XmlUrlMakeCon(uc, &e1, "url", "gopher://h/y.xml", nullptr);
    ASSERT_NE(side, nullptr);
    // The open fails and the count of opens stays at 1, which proves that SOpen was not called for
    // this second connection.
    EXPECT_EQ(XmlUrlOpenCon(side, nullptr), 1u);
    XmlUrlTermCon(side);
    EXPECT_EQ(served.opens, 1);

    // A stream on the connection overrides the context's and the built-in one.
    int e = 0;
    TavStream *st = TavStreamInit(nullptr, &e, "open", reinterpret_cast<void *>(&TOpen), "read",
                                  reinterpret_cast<void *>(&TRead), "close", reinterpret_cast<void *>(&TClose), nullptr);
    uint32_t err = 0;
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", "http://h/x", nullptr);
    // A refused kind or a null stream leaves the connection usable, as the valid call after them
    // shows.
    EXPECT_EQ(XmlUrlSetStreamCon(con, 9, st), 6u);
    EXPECT_EQ(XmlUrlSetStreamCon(con, 3, nullptr), 1u);
    ASSERT_EQ(XmlUrlSetStreamCon(con, 3, st), 0u);
    EXPECT_FALSE(XmlUrlIsDefault(uc, con, 3));
    EXPECT_EQ(XmlUrlGetStreamCon(con, 3, &con->parts), st);
    EXPECT_EQ(XmlUrlOpenCon(con, nullptr), 0u);
    ASSERT_EQ(XmlUrlReadCon(con, &data, &n, &eoi), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), static_cast<size_t>(n)), "<t/>");
    XmlUrlTermCon(con);
    // On the context, for every connection of the kind.
    EXPECT_EQ(XmlUrlSetStream(uc, 7, st), 6u);
    ASSERT_EQ(XmlUrlSetStream(uc, 3, st), 0u);
    EXPECT_EQ(XmlUrlGetStream(uc, 3), st);
    // Names under .invalid do not resolve, so a body can only come from the stream and not from
    // the network.
    Fetched viaCtx = Fetch(uc, "http://nowhere.invalid/x");
    EXPECT_EQ(viaCtx.make, 0u);
    EXPECT_EQ(viaCtx.open, 0u);
    EXPECT_EQ(viaCtx.body, "<t/>");
    XmlUrlTerm(uc);
    // The test owns the stream, and the context refers to it until it is terminated, so the stream
    // is ended after the context.
    TavStreamTerm(st);
}
