// The keep-alive decision: by version, Connection tokens and user agent
// for an internal response, and with the framing of a drafted Content,
// whose completion also handles HEAD and Cache-Control.
#include <string>

#include "admfe_env.h"
#include "http/content/content.h"

using namespace marlposta;

namespace {
// Decides, for many requests, whether the connection should outlive the answer, and compares that
// with the server's decision. HandleKeepAlives is called directly, with no response or with a bare
// one, and returns its decision. HTTP_PostGotContent works on a drafted Content, leaves the
// decision in nConnDisposition and adds the matching headers. The head must be read after that
// call, because reading it finalises the header text. The decision also depends on globalCfg,
// which all tests share, so a test that changes it puts the old value back.
std::string Req(const char *line, const char *headers)
{
    return std::string(line) + "\r\nHost: h\r\n" + headers + "\r\n";
}

// Stores only the pointer to the request, so f must outlive the result. Members not set here start
// at zero.
wxfeRespTransT Trans(FeRequest &f, uint8_t ssl = 0)
{
    wxfeRespTransT t{};
    t.pRequest = f.req;
    t.bSSL = ssl;
    return t;
}
}  // namespace

TEST(AdmFeKeepAlive, InternalResponses)
{
    // With no Connection header version 1.1 stays open and 1.0 closes. A keep-alive token turns
    // 1.0 round, while TE alone changes nothing. Among the user agents, the Mozilla/5.0 row closes
    // even on 1.1, and MSIE closes only over SSL, unless the request also carries Tavrin-ECID.
    struct Row {
        const char *line;
        const char *headers;
        uint8_t     ssl;
        int         keep;
    } rows[] = {
        {"GET / HTTP/1.1", "", 0, 1},
        {"GET / HTTP/1.0", "", 0, 0},
        {"GET / HTTP/1.0", "Connection: Keep-Alive\r\n", 0, 1},
        {"GET / HTTP/1.1", "Connection: close\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: CLOSE\r\n", 0, 0},
        // A close anywhere is final, on one line or split over two.
        {"GET / HTTP/1.0", "Connection: close, keep-alive\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: close, keep-alive\r\n", 0, 0},
        {"GET / HTTP/1.0", "Connection: close\r\nConnection: keep-alive\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: close\r\nConnection: Keep-Alive\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: keep-alive\r\nConnection: TE, close\r\n", 0, 0},
        {"GET / HTTP/1.0", "Connection: TE, keep-alive\r\n", 0, 1},
        {"GET / HTTP/1.0", "Connection: TE\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: keep-alive, close\r\n", 0, 0},
        {"GET / HTTP/1.1", "Connection: TE\r\n", 0, 1},
        {"GET / HTTP/1.1", "User-Agent: Mozilla/5.0 (X11; Linux)\r\n", 0, 0},
        {"GET / HTTP/1.1", "User-Agent: curl/8.0\r\n", 0, 1},
        {"GET / HTTP/1.1", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\n", 0, 1},
        {"GET / HTTP/1.1", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\n", 1, 0},
        {"GET / HTTP/1.1", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\nTavrin-ECID: abc,1\r\n", 1, 1},
    };
    for (const Row &row : rows) {
        FeRequest f(Req(row.line, row.headers).c_str());
        wxfeRespTransT t = Trans(f, row.ssl);
        EXPECT_EQ(HandleKeepAlives(&t, nullptr, nullptr), row.keep) << row.line << " " << row.headers;
    }
    // No keep-alive time configured: every connection closes.
    const uint64_t saved = globalCfg.netInfo->keepAliveTimeout;
    globalCfg.netInfo->keepAliveTimeout = 0;
    FeRequest f;
    wxfeRespTransT t = Trans(f);
    EXPECT_EQ(HandleKeepAlives(&t, nullptr, nullptr), 0);
    globalCfg.netInfo->keepAliveTimeout = saved;
}

namespace {
// A Content in a memory context of its own, with status and body already drafted. The destructor
// deletes the content first, because it was made from that context.
struct Drafted {
    wxmmCtx *ctx;
    Content *content;
    explicit Drafted(uint32_t code, const char *reason, const char *body, int withLength = 1)
    {
        ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
        content = Content_New(0, ctx);
        EXPECT_NE(content, nullptr);
        char *owned = nullptr;
        if (body) {
            // The body must come from the memory manager and not be a literal: the pointer is
            // handed over to the content, and nothing here frees it afterwards. The extra byte is
            // for the closing null.
            owned = static_cast<char *>(wxmmMallocF(nullptr, wxmmRequestLen(strlen(body) + 1), nullptr, WXMM_COMMENT));
            memcpy(owned, body, strlen(body) + 1);
        }
        EXPECT_EQ(Content_CreateRaw(content, nullptr, code, reason, owned), 1);
        // Takes away the one thing that tells the client where the body ends.
        if (!withLength) Content_RemoveHeader(content, "Content-Length");
    }
    ~Drafted()
    {
        Content_Delete(content);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    std::string Head()
    {
        // Call this after HTTP_PostGotContent, or the headers it adds would be missing. The
        // returned string is a copy and does not depend on the content.
        EXPECT_EQ(Content_FinalizeHeader(content, nullptr, nullptr), 1);
        return std::string(Content_GetHeaderPointer(content), Content_GetHeaderLength(content));
    }
};
}  // namespace

// A drafted Content keeps the connection only when its end is known to
// the client and its status lets the connection go on.
TEST(AdmFeKeepAlive, DraftedContents)
{
    // 500 and 400 close even with a length. A 200 without one must close, as only the close can
    // then mark the end of the body, but a 304 never has a body and so needs no length. The 1.0
    // row closes without a Connection header, since closing is that version's default.
    struct Row {
        const char *line;
        uint32_t    code;
        int         withLength;
        int32_t     disposition;
        const char *connection;   // the Connection header's value, or null for none
    } rows[] = {
        {"GET / HTTP/1.1", 404, 1, wxfeConnKeepOpen, "Keep-Alive"},
        {"GET / HTTP/1.1", 200, 1, wxfeConnKeepOpen, "Keep-Alive"},
        {"GET / HTTP/1.1", 500, 1, wxfeConnClose, "close"},
        {"GET / HTTP/1.1", 400, 1, wxfeConnClose, "close"},
        {"GET / HTTP/1.1", 200, 0, wxfeConnClose, "close"},
        {"GET / HTTP/1.1", 304, 0, wxfeConnKeepOpen, "Keep-Alive"},
        {"GET / HTTP/1.0", 200, 1, wxfeConnClose, nullptr},
    };
    const uint64_t mark = wxmmOpenCtxMark();
    for (const Row &row : rows) {
        FeRequest f(Req(row.line, "").c_str());
        Drafted d(row.code, "Some", "<p>x</p>", row.withLength);
        wxfeRespTransT t = Trans(f);
        HTTP_PostGotContent(&t, d.content);
        SCOPED_TRACE(std::string(row.line) + " " + std::to_string(row.code));
        EXPECT_EQ(t.nConnDisposition, row.disposition);
        const std::string head = d.Head();
        if (row.connection) {
            EXPECT_NE(head.find(std::string("\r\nConnection: ") + row.connection + "\r\n"), std::string::npos) << head;
        } else {
            EXPECT_EQ(head.find("Connection:"), std::string::npos) << head;
        }
        // One comparison tests both directions: the header must be there when the connection is
        // kept and absent when it is not.
        const bool kept = row.disposition == wxfeConnKeepOpen;
        EXPECT_EQ(head.find("\r\nKeep-Alive: timeout=7, max=999\r\n") != std::string::npos, kept) << head;
    }
    FeCheckNoLeak(mark);
}

// A connection already decided to close stays so, and gets no headers.
TEST(AdmFeKeepAlive, ACloseDecisionStands)
{
    FeRequest f;
    Drafted d(200, "OK", "x");
    wxfeRespTransT t = Trans(f);
    // A 1.1 request answered by a 200 with a length would otherwise be kept, so only this preset
    // can cause the close.
    t.nConnDisposition = wxfeConnClose;
    HTTP_PostGotContent(&t, d.content);
    EXPECT_EQ(t.nConnDisposition, wxfeConnClose);
    EXPECT_EQ(d.Head().find("Keep-Alive"), std::string::npos);
}

// HEAD gets the headers of the GET and no body; a document of a connection
// that no credential check has seen is public, after one it is not.
TEST(AdmFeKeepAlive, HeadAndCacheControl)
{
    // For HEAD the body length drops to 0 in both the content and the transaction, while
    // Content-Length still says 5. That row is not public although its authState is 0, so the
    // method counts as well.
    struct Row {
        const char *line;
        uint32_t    authState;
        uint32_t    bodyLength;
        int         isPublic;
    } rows[] = {
        {"GET /d HTTP/1.1", 0, 5, 1},
        {"GET /d HTTP/1.1", 3, 5, 0},
        {"GET /d HTTP/1.1", 2, 5, 0},
        {"HEAD /d HTTP/1.1", 0, 0, 0},
    };
    for (const Row &row : rows) {
        FeRequest f(Req(row.line, "").c_str());
        Drafted d(200, "OK", "hello");
        wxfeRespTransT t = Trans(f);
        t.authState = row.authState;
        HTTP_PostGotContent(&t, d.content);
        SCOPED_TRACE(std::string(row.line) + " auth " + std::to_string(row.authState));
        EXPECT_EQ(Content_GetBodyLength(d.content), row.bodyLength);
        EXPECT_EQ(t.nBodyLength, row.bodyLength);
        const std::string head = d.Head();
        EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("Cache-Control: public\r\n") != std::string::npos, row.isPublic == 1) << head;
    }
}

// With the fix on, an RPT HTTP client's connection closes after an empty
// body, and only then.
TEST(AdmFeKeepAlive, EmptyBodyFixForRptClients)
{
    XMLCfg_MiscT misc{};
    XMLCfg_InternalT in{};
    in.misc = &misc;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &in;
    FeRequest f(Req("GET / HTTP/1.1", "User-Agent: RPT-HTTPClient/1.0\r\n").c_str());
    wxfeRespTransT t = Trans(f);
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    // The two responses differ only in the length they state, 0 and 3; neither is given a body.
    wxhtresT *empty = wxhtresNew(ctx);
    ASSERT_EQ(wxhtresModifyContentLength(empty, 0), 0);
    wxhtresT *full = wxhtresNew(ctx);
    ASSERT_EQ(wxhtresModifyContentLength(full, 3), 0);
    // The flag is still 0 here, so the close two lines below can come from nothing but the flag.
    EXPECT_EQ(HandleKeepAlives(&t, nullptr, empty), 1);
    misc.httpClientClZeroFix = 1;
    EXPECT_EQ(HandleKeepAlives(&t, nullptr, empty), 0);
    EXPECT_EQ(HandleKeepAlives(&t, nullptr, full), 1);
    // Without a response there is no stated length of 0, so the flag has no effect.
    EXPECT_EQ(HandleKeepAlives(&t, nullptr, nullptr), 1);
    // misc and in are locals of this test, and globalCfg must not point at them once it returns.
    globalCfg.internal = saved;
    wxhtresDelete(empty);
    wxhtresDelete(full);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
