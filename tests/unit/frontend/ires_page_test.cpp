// The redirect page and the location check that both servers' 301 and
// 302 answers are made with, and the common headers of both servers'
// internal responses.
#include <gtest/gtest.h>

#include <string>

#include "cache/wxca.h"
#include "frontend/wxfe_ires.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace {

TEST(FrontEndRedirectPage, LocationCheck)
{
    struct Row {
        const char *loc;
        int         clean;
    } rows[] = {
        {"/docs/", 1},
        {"https://d.test/a?x=1&y=\"2\"", 1},
        {"", 1},
        {"/a\r\nSet-Cookie: x=1", 0},
        {"/a\nb", 0},
        {"/a\rb", 0},
        {"/a\tb", 0},
        {"/a\x01", 0},
        {"/a\x7f", 0},
        {"/caf\xc3\xa9", 1},
        {nullptr, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(wxfeiresLocationIsClean(r.loc), r.clean) << (r.loc ? r.loc : "null");
}

// The link carries the escaped location; a page longer than its buffer is
// cut or refused as asked, and the escaping's room goes back to the
// context either way.
TEST(FrontEndRedirectPage, EscapedFittedOrRefused)
{
    const std::string pre = "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD><BODY>This document was found at "
                            "the following\r\n<A HREF=\"";
    const std::string post = "\">location</A>.</BODY></HTML>\r\n";
    struct Row {
        const char *loc;
        uint32_t    size;
        uint32_t    fit;
        const char *link;    // null: no page
        size_t      cutAt;   // 0: whole
    } rows[] = {
        {"/docs/", 4096, wxfeiresFitRefuse, "/docs/", 0},
        {"/a?x=1&y=\"><script>", 4096, wxfeiresFitCut, "/a?x=1&#38;y=&#34;&#62;&#60;script&#62;", 0},
        {"/docs/", 4096, wxfeiresFitCut, "/docs/", 0},
        // The whole page and its NUL just fit.
        {"/docs/", static_cast<uint32_t>(pre.size() + 6 + post.size() + 1), wxfeiresFitRefuse, "/docs/", 0},
        // One byte short.
        {"/docs/", static_cast<uint32_t>(pre.size() + 6 + post.size()), wxfeiresFitRefuse, nullptr, 0},
        {"/docs/", static_cast<uint32_t>(pre.size() + 6 + post.size()), wxfeiresFitCut, "/docs/",
         pre.size() + 6 + post.size() - 1},
        {"/docs/", 0, wxfeiresFitCut, nullptr, 0},
    };
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    for (const Row &r : rows) {
        const uint64_t before = wxmmGetCtxInUseSize(ctx);
        char *page = wxfeiresRedirectPage(ctx, wxfeiresPageMovedTemporarily, r.loc, r.size, r.fit);
        if (!r.link) {
            EXPECT_EQ(page, nullptr) << r.loc << " " << r.size;
        } else {
            ASSERT_NE(page, nullptr) << r.loc << " " << r.size;
            std::string want = pre + r.link + post;
            if (r.cutAt) want.resize(r.cutAt);
            EXPECT_EQ(std::string(page), want);
            wxmmFreeF(page, WXMM_COMMENT);
        }
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), before) << r.loc << " " << r.size;
    }
    EXPECT_EQ(wxfeiresRedirectPage(ctx, wxfeiresPageMovedTemporarily, nullptr, 4096, wxfeiresFitCut), nullptr);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

const char *TestServer(void) { return "Test-Server/1"; }

// The common headers in both servers' ways (a stored list's record with
// its pool, a plain record with its media type read), drafted on a record
// that may hold some of them already: what is there stays, once.
TEST(FrontEndCommonHeaders, DraftedOnceEach)
{
    const wxfeiresProgramT programs[] = {{TestServer, wxcaStoredSetStatus, 0}, {TestServer, nullptr, 1}, {nullptr, nullptr, 0}};
    const int64_t t = 784111777;
    const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    struct Row {
        const char *name;
        const char *before;          // a header already on the record, or null
        const char *sc, *cc, *type;  // the values given, twice over
        std::string want;            // the headers after the status line, with the server's %S
    } rows[] = {
        {"a bare record", nullptr, nullptr, nullptr, nullptr, date + "%SContent-Type: text/html\r\n"},
        {"both controls", nullptr, "max-age=infinity", "no-cache", "text/plain",
         date + "%SContent-Type: text/plain\r\nSurrogate-Control: max-age=infinity\r\nCache-Control: no-cache\r\n"},
        {"empty controls", nullptr, "", "", nullptr, date + "%SContent-Type: text/html\r\n"},
        {"a Cache-Control there already", "Cache-Control: private", nullptr, "no-cache", nullptr,
         "Cache-Control: private\r\n" + date + "%SContent-Type: text/html\r\n"},
        {"a Surrogate-Control there already", "Surrogate-Control: no-store", "max-age=infinity", "no-cache", nullptr,
         "Surrogate-Control: no-store\r\n" + date + "%SContent-Type: text/html\r\nCache-Control: no-cache\r\n"},
        {"a Content-Type there already", "Content-Type: image/png", nullptr, nullptr, "text/plain",
         "Content-Type: image/png\r\n" + date + "%S"},
    };
    for (const wxfeiresProgramT &prog : programs)
        for (const Row &r : rows) {
            const std::string what = std::string(r.name) + (prog.setStatus ? " (stored)" : " (plain)");
            // The cache server drafts into its store's compact record, which
            // derives nothing; marlposta into a plain record of its own.
            wxcaDocBufListT *list = nullptr;
            wxmmCtx *plainCtx = nullptr;
            wxhtresT *resp = nullptr;
            if (prog.setStatus) {
                Cache_DocumentBufferListInit(&list);
                ASSERT_NE(list, nullptr);
                ++list->refCount;
                resp = list->response;
            } else {
                plainCtx = wxmmCreateCtxF(wxmmUsageDocMetadata, WXMM_COMMENT);
                resp = wxhtresNew(plainCtx);
            }
            ASSERT_NE(resp, nullptr) << what;
            if (r.before) {
                const std::string b = r.before;
                const size_t colon = b.find(": ");
                const std::string name = b.substr(0, colon), value = b.substr(colon + 2);
                const wxtx n{static_cast<uint32_t>(name.size()), const_cast<char *>(name.c_str())};
                const wxtx v{static_cast<uint32_t>(value.size()), const_cast<char *>(value.c_str())};
                ASSERT_EQ(wxhtresAddHeader(resp, wxhthdrNameToType(&n), &v), wxhtOK) << what;
            }
            for (int round = 0; round < 2; ++round)
                ASSERT_EQ(wxfeiresDraftHdrs(resp, &prog, 404, "Gone Away", &t, r.sc, r.cc, r.type), 0) << what;
            uint32_t len = 0;
            char *p = wxhtresToBuffer(pDefaultCtx_wxmmg, resp, nullptr, nullptr, &len);
            ASSERT_NE(p, nullptr) << what;
            std::string want = "HTTP/1.1 404 Gone Away\r\n" + r.want + "\r\n";
            const size_t at = want.find("%S");
            want.replace(at, 2, prog.serverToken ? "Server: Test-Server/1\r\n" : "");
            EXPECT_EQ(std::string(p, len), want) << what;
            wxmmFreeF(p, WXMM_COMMENT);
            if (list) {
                EXPECT_EQ(Cache_ReleaseDocumentBufferList(list), 0) << what;
            } else {
                wxhtresDelete(resp);
                wxmmFreeCtxF(plainCtx, 0, WXMM_COMMENT);
            }
        }
}

}  // namespace
