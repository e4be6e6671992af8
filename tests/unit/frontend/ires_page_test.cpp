// The redirect page and the location check that both servers' 301 and
// 302 answers are made with.
#include <gtest/gtest.h>

#include <string>

#include "frontend/wxfe_ires.h"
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

}  // namespace
