// libFuzzer target of what a content repository sends secure caching:
// the reply reader (lexer, syntax tree and each fetch kind's
// post-processing, the first byte picking the kind) over the rest of the
// input, and the readers of the "Tavrin-Marlpost-Kiba" and
// "X-Tavrin-*" response headers over its first line.  No input may leave
// a memory context behind, and the tables stay consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "securecaching/wxsc.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT g_sec;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    globalCfg.security = &g_sec;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    wxhtresInit();
    if (wxscStartTables(64, 64, 1200) != 0 || wxscInitDavXMLParser() != 0) abort();
    // References take their slots from the cache's bucket count, whose
    // table is made at its first use.
    (void)wxcaGetNumHashBuckets();
}

// The reply as the fetchers hand it over, and the tree built directly
// from an exact copy (a read past the end is seen).
void x_Reply(uint32_t kind, const char *data, size_t size)
{
    char *copy = static_cast<char *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    if (wxscParserLexicalAnalysis(copy, static_cast<uint32_t>(size)) >= 0) {
        const int32_t tree = wxscParserBuildSyntaxTree();
        if (tree > 0 && tree != wxscSyntaxTreeNodeNum) abort();
        for (int32_t i = 0; i < wxscSyntaxTreeNodeNum; ++i) {
            const wxscNodeT &n = wxscSyntaxTree[i];
            if (n.parent >= i || n.firstChild >= wxscSyntaxTreeNodeNum || n.nextSibling >= wxscSyntaxTreeNodeNum) abort();
        }
        (void)wxscLocateSyntaxTreeNode(0, 31);
    }
    free(copy);
    wxcaDocT doc{};
    doc.memCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    doc.key.SiteName = wxtx{4, const_cast<char *>("repo")};
    wxscfFetcherT f{kind % 6, "/users/alice", &doc};
    (void)wxscInsertPrincipalInUserGroupTable("/users/alice", 0, nullptr);
    (void)wxscResponsePostProcessing(&f, data, static_cast<uint32_t>(size));
    (void)wxscEvaluateACLs(&doc, "/users/alice");
    if (const wxscParsedAclT *acl = wxscGetParsedACL(&doc))
        (void)wxscParsedAclEvaluation(acl, "/users/alice", wxscLookupPrincipalInUserGroupTable("/users/alice"), "x", 2, 1);
    wxscFreeAclElements(&doc);
    wxmmFreeCtxF(doc.memCtx, 0, WXMM_COMMENT);
}

// The header readers: the line as the value of each header an origin
// sends to secure caching and single sign-on.
void x_Headers(const char *line, size_t len)
{
    std::string v(line, len);
    for (char &c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const std::string head = "HTTP/1.1 200 OK\r\nTavrin-Marlpost-Kiba: " + v + "\r\nX-Tavrin-Current-User: " + v +
                             "\r\nX-Tavrin-Resource-Acl-Href: " + v + "\r\nX-Tavrin-Ancestor-Acl-Hrefs: " + v +
                             "\r\nX-Tavrin-Resource-Owner: " + v + "\r\nContent-Length: 0\r\n\r\n";
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtresT *r = wxhtresNew(ctx);
    char *copy = static_cast<char *>(malloc(head.size()));
    memcpy(copy, head.data(), head.size());
    if (wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, copy, static_cast<uint32_t>(head.size())) == 0) {
        for (int i = 0; i <= 4; ++i) (void)wxhtresGetSSOValue(r, i);
        wxcaDocT doc{};
        doc.memCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        for (uint32_t t : {uint32_t{wxhtH_XTavrinResourceAclHref}, uint32_t{wxhtH_XTavrinAncestorAclHrefs},
                           uint32_t{wxhtH_XTavrinResourceOwner}, uint32_t{wxhtH_XTavrinCurrentUser}}) {
            wxhthdrItemT *it = wxhtresFindHeader(r, t);
            const wxtx *val = it ? wxhtresGetHeaderValue(it) : nullptr;
            if (!val || !val->ptr) continue;
            std::string text(val->ptr, val->len);
            char path[] = "/a/b/c/d";
            wxtx p{static_cast<uint32_t>(strlen(path)), path};
            if (wxscValidateHref(text.c_str())) {
                wxscInsertHref(&doc, text.c_str(), &p);
                (void)wxscInsertAncestorHref(&doc, text.c_str(), &p);
            }
            wxscUpdateDocOwner(&doc, text.c_str());
        }
        wxscFreeAclElements(&doc);
        wxmmFreeCtxF(doc.memCtx, 0, WXMM_COMMENT);
    }
    free(copy);
    wxhtresDelete(r);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    x_Init();
    return FuzzWithoutLostContexts([&] {
        const char *data = reinterpret_cast<const char *>(bytes) + 1;
        const size_t n = size - 1;
        x_Reply(bytes[0], data, n);
        const char *eol = static_cast<const char *>(memchr(data, '\n', n));
        x_Headers(data, eol ? static_cast<size_t>(eol - data) : (n < 512 ? n : 512));
    });
}
