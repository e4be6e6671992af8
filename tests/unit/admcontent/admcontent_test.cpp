// The administration server's document-server pieces as tables: the type
// tables, Accept parsing and the choice among variants, entity tags, the
// generated pages and common headers of the Content record, and the
// parsing of a CGI program's output headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/accept/accept.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace marlposta {

namespace {
// A candidate document with the size and type ids negotiation reads.
FileScan x_Doc(int32_t size, int32_t type, int32_t language, int32_t charset, int32_t encoding)
{
    FileScan f{};
    f.size = size;
    f.type = type;
    f.language = language;
    f.charset = charset;
    f.encoding = encoding;
    return f;
}
int32_t g_html, g_plain, g_gif, g_css, g_8859_1, g_utf8, g_8859_5, g_gzip, g_en, g_fr;

class ContentEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxstrInit();
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        ASSERT_EQ(Type_InitByType(Type_ListMime), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListMime, "text/html", &g_html), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListMime, "text/plain", &g_plain), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListMime, "image/gif", &g_gif), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListMime, "text/css", &g_css), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListCharset, "iso-8859-1", &g_8859_1), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListCharset, "utf-8", &g_utf8), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListCharset, "iso-8859-5", &g_8859_5), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListEncoding, "gzip", &g_gzip), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListLanguage, "en", &g_en), 0);
        ASSERT_EQ(Type_AddNewName(Type_ListLanguage, "fr", &g_fr), 0);
        Content_Configure();
    }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ContentEnv);

// A parsed request in its own pool.
struct Req {
    wxmmCtx  *ctx;
    wxhtreqT *req;
    explicit Req(const std::string &head)
    {
        ctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
        req = wxhtreqNew(ctx);
        uint32_t len = static_cast<uint32_t>(head.size());
        EXPECT_EQ(wxhtreqFromBuffer(req, head.data(), &len), 0) << head;
    }
    ~Req() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
};

std::string Get(const std::string &headers) { return "GET / HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n"; }

// A connection with a Content, for the drafting calls.
struct Conn {
    Req                     r;
    Params_Serv_HandleConn  conn{};
    explicit Conn(const std::string &head = Get("")) : r(head)
    {
        conn.request = r.req;
        conn.content = Content_New(0, r.ctx);
        Content_SetTime(conn.content, 1700000000);
    }
    ~Conn() { Content_Delete(conn.content); }
    std::string Head()
    {
        Content_FinalizeHeader(conn.content, nullptr, nullptr);
        return std::string(Content_GetHeaderPointer(conn.content), Content_GetHeaderLength(conn.content));
    }
};

bool HasLine(const std::string &head, const std::string &line) { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
}  // namespace

TEST(AdmTypeTables, ExtensionsNamesAndRanges)
{
    EXPECT_EQ(Type_Mime_AddExtension("html", g_html), 0);
    EXPECT_EQ(Type_Mime_AddExtension("abcdefgh", g_plain), 0) << "8 characters: stored without terminator";
    EXPECT_EQ(Type_Mime_AddExtension("abcdefghi", g_plain), 3);
    struct {
        const char *ext;
        int         rc;
        int32_t     id;
    } rows[] = {{"html", 0, g_html}, {"HTML", 2, Type_IdNone}, {"abcdefgh", 0, g_plain},
                {"abcdefghi", 2, Type_IdNone}, {"abcdefg", 2, Type_IdNone}, {"htm", 2, Type_IdNone}};
    for (const auto &r : rows) {
        int32_t id = 0;
        EXPECT_EQ(Type_Mime_LookUpExtension(r.ext, &id), r.rc) << r.ext;
        EXPECT_EQ(id, r.id) << r.ext;
    }
    EXPECT_EQ(Type_LookUpName(Type_ListMime, "TEXT/HTML"), g_html);
    EXPECT_EQ(Type_LookUpName(Type_ListMime, "text/htm"), Type_IdNone);
    EXPECT_STREQ(Type_GetName(Type_ListMime, g_plain), "text/plain");
    EXPECT_EQ(Type_GetName(Type_ListMime, g_plain + 2), nullptr) << "the middle of a name";
    EXPECT_EQ(Type_GetName(Type_ListMime, 0), nullptr);

    uint32_t ids[16];
    int32_t n = 0;
    EXPECT_EQ(Type_Mime_LookUpManyNames("text/*", &n, ids), 5);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Type_Mime_LookUpManyNames("*/*", &n, ids), 0);
    EXPECT_EQ(n, Type_GetNumberTypes(Type_ListMime));
    EXPECT_EQ(Type_Mime_LookUpManyNames("image/gif", &n, ids), -1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ids[0], static_cast<uint32_t>(g_gif));
    Type_Lang_LookUpManyNames("en", &n, ids);
    EXPECT_EQ(n, 1);
}

// The quality each Accept header gives the types, as qualities x 10000.
TEST(AdmAccept, MediaRangesAndTheirQualities)
{
    struct {
        const char *accept;
        int         ok;
        uint32_t    html, plain, gif;
    } rows[] = {
        {"text/*;q=0.3, text/html", 1, 10000, 3000, 0},
        {"text/html, text/*;q=0.3", 1, 10000, 3000, 0},
        {"text/html;q=2", 1, 10000, 0, 0},
        {"text/html;q=-1, */*;q=0.5", 1, 0, 5000, 5000},
        {"*/*;q=0.25, image/gif;q=0.9", 1, 2500, 2500, 9000},
        {"text/html;level", 0, 0, 0, 0},
        {"text/html=1", 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        Req q(Get(std::string("Accept: ") + r.accept + "\r\n"));
        AcceptArray a;
        ASSERT_EQ(AcceptArray_Init(&a, Type_GetNumberTypes(Type_ListMime), AcceptKindMime), 1);
        EXPECT_EQ(AcceptArray_ParseMIMEHeader(&a, q.req, wxhtreqFindHeader(q.req, wxhtH_Accept)), r.ok) << r.accept;
        if (r.ok) {
            EXPECT_EQ(AcceptArray_Quality(&a, g_html), r.html) << r.accept;
            EXPECT_EQ(AcceptArray_Quality(&a, g_plain), r.plain) << r.accept;
            EXPECT_EQ(AcceptArray_Quality(&a, g_gif), r.gif) << r.accept;
        }
        AcceptArray_Dispose(&a);
    }
}

// The choice among variants: scores, size limits, charsets (a q=0 makes a
// charset unacceptable and the rest of the header is read), encodings
// and the smaller of equals.
TEST(AdmAccept, VariantChoice)
{
    const int32_t none = Type_IdNone;
    const FileScan html = x_Doc(2000, g_html, none, none, none), plain = x_Doc(100, g_plain, none, none, none);
    const FileScan gz = x_Doc(50, g_html, none, none, g_gzip), small = x_Doc(1000, g_html, none, none, none);
    const FileScan cyr = x_Doc(10, g_html, none, g_8859_5, none), utf = x_Doc(20, g_html, none, g_utf8, none);
    struct {
        const char *headers;
        std::vector<const FileScan *> candidates;
        int32_t chosen;
    } rows[] = {
        {"Accept: text/*;q=0.3, text/html\r\n", {&plain, &html}, 1},
        {"Accept: text/html;mxb=1000\r\n", {&html}, -1},
        {"Accept: text/html;mxb=1000, text/plain;q=0.1\r\n", {&html, &plain}, 1},
        {"", {&gz}, -1},
        {"", {&gz, &html}, 1},
        {"Accept-Encoding: gzip\r\n", {&html, &gz}, 1},
        {"", {&html, &small}, 1},
        {"", {&cyr}, -1},
        {"Accept-Charset: iso-8859-5;q=0, utf-8\r\n", {&cyr, &utf}, 1},
        // Charsets only admit or refuse: of two admitted the smaller wins.
        {"Accept-Charset: utf-8;q=0.5, iso-8859-5\r\n", {&utf, &cyr}, 1},
        {"Accept-Charset: utf-8\r\n", {&utf, &cyr}, 0},
        {"Accept-Charset: *\r\n", {&cyr, &html}, 1},
    };
    for (const auto &r : rows) {
        Conn c(Get(r.headers));
        Content *k = c.conn.content;
        AcceptArray arrays[4] = {k->mimePrefs, k->langPrefs, k->charsetPrefs, k->encodingPrefs};
        uint8_t varies[4], single = 0;
        EXPECT_EQ(x_ComputeFileChoice(arrays, c.r.req, r.candidates.data(), static_cast<uint32_t>(r.candidates.size()),
                                      varies, &single),
                  r.chosen)
            << r.headers;
    }
    // The media step's scores of the first row.
    Conn c(Get("Accept: text/*;q=0.3, text/html\r\n"));
    Content *k = c.conn.content;
    AcceptArray arrays[4] = {k->mimePrefs, k->langPrefs, k->charsetPrefs, k->encodingPrefs};
    uint8_t varies[4];
    const FileScan *both[] = {&plain, &html};
    ASSERT_EQ(x_ComputeFileChoice(arrays, c.r.req, both, 2, varies, nullptr), 1);
    EXPECT_EQ(AcceptArray_Quality(&arrays[0], g_html), 10000u);
    EXPECT_EQ(AcceptArray_Quality(&arrays[0], g_plain), 3000u);
    EXPECT_EQ(varies[0], 1);
    EXPECT_EQ(varies[1], 0);
}

TEST(AdmAccept, EntityTags)
{
    struct {
        const char *a, *b;
        int         strong, equal;
    } cmp[] = {{"\"x\"", "\"x\"", 1, 1}, {"W/\"x\"", "\"x\"", 1, 0}, {"W/\"x\"", "\"x\"", 0, 1},
               {"W/\"x\"", "W/\"x\"", 1, 0}, {"\"x\"", "\"y\"", 0, 0}};
    for (const auto &r : cmp) EXPECT_EQ(x_CompareETags(r.a, r.b, r.strong), r.equal) << r.a << " " << r.b;
    struct {
        std::string head;
        int         proceed;
        uint32_t    status;
    } rows[] = {
        {"GET / HTTP/1.1\r\nIf-None-Match: *\r\n\r\n", 0, 304},
        {"HEAD / HTTP/1.1\r\nIf-None-Match: *\r\n\r\n", 0, 304},
        {"POST / HTTP/1.1\r\nIf-None-Match: *\r\n\r\n", 0, 412},
        {"GET / HTTP/1.1\r\nIf-None-Match: \"a\", \"t\"\r\n\r\n", 0, 304},
        {"GET / HTTP/1.1\r\nIf-None-Match: \"a\"\r\n\r\n", 1, 0},
        {"GET / HTTP/1.1\r\nIf-Match: \"a\", \"t\"\r\n\r\n", 1, 0},
        {"GET / HTTP/1.1\r\nIf-Match: \"a\"\r\n\r\n", 0, 412},
        {"GET / HTTP/1.1\r\n\r\n", 1, 0},
        // The list is read as entity tags: a comma between quotes is the
        // tag's, a member without quotes is a tag of its text, and a
        // member that is no entity tag ends the list.
        {"GET / HTTP/1.1\r\nIf-None-Match: \"a,\"t\"\r\n\r\n", 1, 0},
        {"GET / HTTP/1.1\r\nIf-None-Match: t\r\n\r\n", 0, 304},
        {"GET / HTTP/1.1\r\nIf-None-Match: \"a\"x, \"t\"\r\n\r\n", 1, 0},
        {"GET / HTTP/1.1\r\nIf-Match: W/\"t\"\r\n\r\n", 1, 0},
    };
    for (const auto &r : rows) {
        Req q(r.head);
        uint32_t status = 0;
        EXPECT_EQ(Content_EntityTagsMatch(q.req, "\"t\"", 0, &status), r.proceed) << r.head;
        EXPECT_EQ(status, r.status) << r.head;
    }
}

// The standard pages and their headers.
TEST(AdmContent, GeneratedPages)
{
    struct {
        uint32_t    code;
        const char *reason, *body;
        int         rc;
        const char *statusLine, *bodyHas;
        bool        typed;
    } rows[] = {
        {404, nullptr, nullptr, 1, "HTTP/1.1 404 Not Found", "The requested URL was not found.", true},
        {304, nullptr, "ignored", 1, "HTTP/1.1 304 Not Modified", nullptr, false},
        {508, nullptr, nullptr, 1, "HTTP/1.1 508 ICC Message", nullptr, false},
        {503, nullptr, "<P>busy</P>", 1, "HTTP/1.1 503 Service Unavailable", "<P>busy</P>", true},
        {299, "Odd", nullptr, 0, nullptr, nullptr, false},
        {299, "Odd", "<P>odd</P>", 1, "HTTP/1.1 299 Odd", "<P>odd</P>", true},
    };
    for (const auto &r : rows) {
        Conn c;
        EXPECT_EQ(Content_DraftCustomError(&c.conn, r.code, r.reason, r.body), r.rc) << r.code;
        if (!r.rc) {
            EXPECT_EQ(Content_GetStatus(c.conn.content), ContentStatusNone);
            continue;
        }
        const std::string head = c.Head();
        EXPECT_EQ(head.rfind(std::string(r.statusLine) + "\r\n", 0), 0u) << head;
        EXPECT_TRUE(HasLine(head, "Date: Tue, 14 Nov 2023 22:13:20 GMT")) << head;
        EXPECT_TRUE(HasLine(head, "Allow: GET, HEAD"));
        EXPECT_TRUE(HasLine(head, "Server: Tavrin-Marlpost/R4 (4.2.1.6)"));
        EXPECT_EQ(HasLine(head, "Content-Type: text/html"), r.typed) << head;
        const std::string body = Content_GetBodyPointer(c.conn.content)
                                     ? std::string(Content_GetBodyPointer(c.conn.content), Content_GetBodyLength(c.conn.content))
                                     : "";
        EXPECT_TRUE(HasLine(head, "Content-Length: " + std::to_string(body.size()))) << head;
        if (r.bodyHas) EXPECT_NE(body.find(r.bodyHas), std::string::npos) << body;
        else EXPECT_EQ(body, "");
    }
}

TEST(AdmContent, HeadersCharsetsAndHead)
{
    struct {
        int32_t     charset;
        const char *type;
    } rows[] = {{Type_IdNone, "text/html"}, {g_8859_1, "text/html"}, {g_utf8, "text/html"},
                {g_8859_5, "text/html; charset= iso-8859-5"}};
    for (const auto &r : rows) {
        Conn c;
        ASSERT_EQ(x_AddContentHeaders(c.conn.content, g_html, g_fr, r.charset, g_gzip), 1);
        const std::string head = c.Head();
        EXPECT_TRUE(HasLine(head, std::string("Content-Type: ") + r.type)) << head;
        EXPECT_TRUE(HasLine(head, "Content-Encoding: gzip"));
        EXPECT_TRUE(HasLine(head, "Content-Language: fr"));
    }
    Conn h("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(_Content_CreateTextBody(h.conn.content, "<P>text</P>", h.r.req, nullptr), 1);
    Content_SaveIfHeadReq(h.conn.content, h.r.req);
    EXPECT_TRUE(HasLine(h.Head(), "Content-Length: 11")) << "HEAD keeps the length";
    EXPECT_EQ(Content_GetBodyLength(h.conn.content), 0u) << "and sends no body";

    Conn d;
    ASSERT_EQ(Content_AddResponseHeader(d.conn.content, "X-A", "1", 0), 1);
    ASSERT_EQ(Content_AddResponseHeader(d.conn.content, "X-A", "2", 0), 1);
    ASSERT_EQ(Content_AddResponseHeader(d.conn.content, "x-a", "3", ContentHeaderReplace), 1);
    const std::string head = d.Head();
    EXPECT_EQ(head.find("X-A: "), std::string::npos) << head;
    EXPECT_TRUE(HasLine(head, "x-a: 3"));
}

// The CGI output header block, fed as the relay reads it.
TEST(AdmContent, CGIOutputHeaders)
{
    struct {
        std::vector<std::string> reads;
        std::vector<int>         answers;
        std::string              statusLine;
        std::vector<std::string> lines;
        uint32_t                 outcomeKind;
        int                      local;
    } rows[] = {
        {{"Status: 404 Not Found\nContent-Type: text/html\n\n"}, {2}, "HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, 0, 0},
        {{"Status: 404 Not Found\r\nContent-Type: text/html\r\n\r\nbody"}, {2}, "HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, 0, 0},
        {{"Status: 302\r\n", "\r\n"}, {1, 2}, "HTTP/1.1 302", {}, 0, 0},
        {{"Status: 201 Made\n", "X-A: 1\nX-A: 2\n", "Content-Length: 7\n\n"}, {1, 1, 2}, "HTTP/1.1 201 Made",
         {"X-A: 1", "X-A: 2", "Content-Length: 7"}, 0, 0},
        {{"Content-Type: text/plain\n\n"}, {2}, "HTTP/1.1 200 OK", {"Content-Type: text/plain", "Allow: GET, POST"}, 0, 0},
        {{"Location: /x\n\n"}, {3}, "", {}, ContentOutcomeRedirect, 1},
        {{"Location: http://h/\n\n"}, {3}, "", {}, ContentOutcomeRedirect, 0},
        {{"Bad Name: x\n\n"}, {5}, "HTTP/1.1 500 Internal Error", {}, 0, 0},
        {{"X-A: a\rb\n\n"}, {5}, "HTTP/1.1 500 Internal Error", {}, 0, 0},
        {{"no colon line\nX-B: 1\n\n"}, {2}, "HTTP/1.1 200 OK", {"X-B: 1"}, 0, 0},
    };
    for (const auto &r : rows) {
        Conn c;
        ASSERT_EQ(Content_DraftMemoryHeader(&c.conn, 1, 1), 1);
        Params_CGIScript cgi{};
        cgi.conn = &c.conn;
        cgi.draftOutcome = &c.conn.draftOutcome;
        std::string buffer;
        buffer.reserve(4096);
        size_t consumed = 0;
        for (size_t i = 0; i < r.reads.size(); ++i) {
            buffer += r.reads[i];
            cgi.outputBuffer = buffer.data();
            cgi.outputLength = static_cast<uint32_t>(buffer.size());
            char *cursor = buffer.data() + consumed;
            EXPECT_EQ(Content_DoCGIScript_DoGotData(&cgi, &cursor, 0), r.answers[i]) << r.reads[i];
            consumed = static_cast<size_t>(cursor - buffer.data());
        }
        EXPECT_EQ(c.conn.draftOutcome.kind, r.outcomeKind);
        if (r.outcomeKind == ContentOutcomeRedirect) {
            EXPECT_EQ(c.conn.draftOutcome.localRedirect, r.local);
            EXPECT_EQ(std::string(c.conn.draftOutcome.location), r.reads[0].substr(10, r.reads[0].size() - 12));
            wxmmFreeF(c.conn.draftOutcome.location, WXMM_COMMENT);
            continue;
        }
        const std::string head = c.Head();
        EXPECT_EQ(head.rfind(r.statusLine + "\r\n", 0), 0u) << head;
        for (const std::string &l : r.lines) EXPECT_TRUE(HasLine(head, l)) << l << "\n" << head;
    }
}

}  // namespace marlposta
