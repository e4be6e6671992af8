// The administration server's response record and its head, the local
// header set, the inter-cache answer header, the compression context pool
// and document buffer lists.
#include <cstdlib>

#include "admht_env.h"
#include "cache/admdbl.h"
#include "iov/writev.h"

using namespace marlposta;

namespace {
struct Res {
    wxmmCtx  *ctx = AdmCtx();
    wxhtresT *r = wxhtresNew(ctx);
    wxhtlclT *lcl = wxhtresNewLocalHeaders(ctx);
    ~Res() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    std::string Head(bool withLocal = true)
    {
        uint32_t len = 0;
        char *b = wxhtresToBuffer(r, withLocal ? lcl : nullptr, nullptr, &len);
        std::string s(b, len);
        free(b);
        return s;
    }
    void Add(uint32_t type, const char *v)
    {
        const wxtx t = T(v);
        ASSERT_EQ(wxhtresAddHeader(r, type, &t), 0);
    }
};
}  // namespace

TEST(AdmResponse, TheHeadIsWrittenByteForByte)
{
    Res s;
    const wxtx ok = T("OK");
    wxhtresSetFields(s.r, nullptr, 200, &ok);
    s.Add(wxhtH_Date, "Wed, 30 Dec 2026 10:00:00 GMT");
    ASSERT_EQ(wxhtresAddServerHdr(s.r, wxhtresServerToken()), 0);
    s.Add(wxhtH_ContentType, "text/html");
    EXPECT_EQ(s.Head(), "HTTP/1.1 200 OK\r\nDate: Wed, 30 Dec 2026 10:00:00 GMT\r\nServer: " +
                            S(wxhtresServerToken()) + "\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_EQ(S(wxhtresServerToken()).rfind("Tavrin-Marlpost-R4/", 0), 0u);
    // The same head as one buffer of the gather-write vector, into a slot.
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    Net_WritevParams_AddBuffer("placeholder", 11, &vec);
    Net_WritevParams_AddBuffer("body", 4, &vec);
    ASSERT_EQ(wxhtresToWritevParams(s.r, s.lcl, s.ctx, &vec, 1), 0);
    EXPECT_EQ(vec.nTotalBuffer, 2u);
    std::string all(vec.nTotalLength, '\0');
    Net_WritevParams_Print(&vec, all.data());
    EXPECT_EQ(all, s.Head() + "body");
    Net_WritevParams_Destroy(&vec);
}

TEST(AdmResponse, StatusLines)
{
    struct Row {
        uint32_t    status;
        std::string phrase;
        std::string line;
    } rows[] = {
        {304, "", "HTTP/1.1 304\r\n"},
        {404, "Not Found", "HTTP/1.1 404 Not Found\r\n"},
        {200, std::string(600, 'p'), "HTTP/1.1 200 " + std::string(600, 'p') + "\r\n"},
        {4294967295u, std::string(5000, 'q'), "HTTP/1.1 4294967295 " + std::string(5000, 'q') + "\r\n"},
    };
    for (const Row &row : rows) {
        Res s;
        const wxtx p = T(row.phrase);
        wxhtresSetFields(s.r, nullptr, row.status, &p);
        EXPECT_EQ(s.Head(), row.line + "\r\n") << row.status;
    }
    // The local set's own status and phrase are written instead.
    Res s;
    const wxtx p = T("OK");
    wxhtresSetFields(s.r, nullptr, 200, &p);
    s.lcl->localStatus = 503;
    s.lcl->localReason = T("Service Unavailable");
    EXPECT_EQ(s.Head(), "HTTP/1.1 503 Service Unavailable\r\n\r\n");
    // A version record as it is, 1.0 here.
    const wxhtvsnT v10{1, 1, 0};
    wxhtresSetFields(s.r, &v10, 200, nullptr);
    EXPECT_EQ(s.Head(false), "HTTP/1.0 200 OK\r\n\r\n");
}

TEST(AdmResponse, HeaderChanges)
{
    Res s;
    wxhtresSetFields(s.r, nullptr, 200, nullptr);
    s.Add(wxhtH_ContentLength, "10");
    s.Add(wxhtH_Date, "d");
    const wxtx cl = T("content-length"), v = T("20");
    wxhtresRemoveHeaderByName(s.r, &cl);
    EXPECT_EQ(wxhtresFindHeaderByName(s.r, &cl), nullptr);
    ASSERT_EQ(wxhtresAddHeaderByName(s.r, &cl, &v), 0);
    EXPECT_EQ(s.Head(), "HTTP/1.1 200\r\nDate: d\r\ncontent-length: 20\r\n\r\n");
    EXPECT_EQ(wxhtresGetContentLength(s.r), -1);
    ASSERT_EQ(wxhtresModifyContentLength(s.r, 30), 0);
    EXPECT_EQ(wxhtresGetContentLength(s.r), 30);
    // The changed line keeps the name as it was written.
    EXPECT_EQ(s.Head(), "HTTP/1.1 200\r\nDate: d\r\ncontent-length: 30\r\n\r\n");
}

TEST(AdmResponse, TheLocalContentLengthReplacesTheRecordsOwn)
{
    Res s;
    wxhtresSetFields(s.r, nullptr, 200, nullptr);
    s.Add(wxhtH_ContentLength, "10");
    s.Add(wxhtH_Date, "d");
    ASSERT_EQ(wxhtresModifyLocalContentLength(s.lcl, 800), 0);
    EXPECT_EQ(s.lcl->localContentLength, 800u);
    EXPECT_EQ(s.Head(), "HTTP/1.1 200\r\nDate: d\r\nContent-Length: 800\r\n\r\n");
    EXPECT_EQ(s.Head(false), "HTTP/1.1 200\r\nContent-Length: 10\r\nDate: d\r\n\r\n") << "the record is unchanged";
    EXPECT_EQ(wxhtresIsHeaderExcluded(s.lcl, wxhtH_ContentLength), 1u);
    EXPECT_EQ(wxhtresIsHeaderExcluded(nullptr, wxhtH_ContentLength), 0u);
    EXPECT_EQ(wxhtresExcludeHeader(s.lcl, 74), wxhtNotFound);
    EXPECT_EQ(wxhtresExcludeHeader(nullptr, 1), wxhtNotFound);
    EXPECT_EQ(wxhtlclAddHeaderAndExclude(s.lcl, 0, nullptr, 0), wxhtNotFound);
}

TEST(AdmResponse, ContentTypeSetsMediaTypeAndCharset)
{
    struct Row {
        const char *charset, *media, *value, *outCharset, *outMedia;
    } rows[] = {
        {nullptr, "text/html", "text/html", "<null>", "text/html"},
        {"", "text/html", "text/html", "<null>", "text/html"},
        {"UTF-8", "text/html", "text/html; charset=UTF-8", "UTF-8", "text/html"},
    };
    for (const Row &row : rows) {
        Res s;
        const wxtx cs = row.charset ? T(row.charset) : WXTX_NULL, mt = T(row.media);
        ASSERT_EQ(wxhtresModifyContentType(s.r, row.charset ? &cs : nullptr, &mt), 0);
        EXPECT_EQ(S(wxhtresFindHeader(s.r, wxhtH_ContentType)->value), row.value);
        EXPECT_EQ(S(s.r->charset), row.outCharset);
        EXPECT_EQ(S(s.r->mediaType), row.outMedia);
        EXPECT_EQ(wxhtresContentTypeIsHTML(s.r), 1);
        const wxtx prefix = T("TEXT/"), longer = T("text/html; x");
        EXPECT_EQ(wxhtresContentTypeCompare(s.r, &prefix), 1);
        EXPECT_EQ(wxhtresContentTypeCompare(s.r, &longer), 0);
    }
    Res big;
    const std::string longCharset(600, 'c');
    const wxtx cs = T(longCharset), mt = T("text/plain");
    ASSERT_EQ(wxhtresModifyContentType(big.r, &cs, &mt), 0);
    EXPECT_EQ(S(big.r->charset), longCharset);
    EXPECT_EQ(wxhtresContentTypeIsHTML(big.r), 0);
    AdmResetEventLog();
    const wxtx bad = T("text/html; charset=\"open");
    EXPECT_EQ(wxhtresModifyContentType(big.r, nullptr, &bad), 513);
    EXPECT_NE(AdmEventLogText().find("12402"), std::string::npos);
}

TEST(AdmResponse, TheServerLineIsCutAfterTheProductToken)
{
    const std::string tok = S(wxhtresServerToken());
    struct Row {
        std::string value, written, debug;
    } rows[] = {
        {tok, tok, "<null>"},
        {"Peer " + tok + " (hit; 3ms)", "Peer " + tok, "hit; 3ms"},
        {tok + " (a) " + tok + " (b)", tok + " (a) " + tok, "b"},
        {tok + " (open", tok + " (open", "<null>"},
        {"Other/1.0 (x)", "Other/1.0 (x)", "<null>"},
    };
    for (const Row &row : rows) {
        Res s;
        const wxtx v = T(row.value);
        ASSERT_EQ(wxhtresAddServerHdr(s.r, &v), 0) << row.value;
        EXPECT_EQ(S(s.r->serverHdr), row.written);
        EXPECT_EQ(S(s.r->peerDebugInfo), row.debug);
        EXPECT_EQ(S(s.r->origServer), row.value);
    }
    Res s;
    AdmResetEventLog();
    const wxtx empty = T("");
    EXPECT_EQ(wxhtresAddServerHdr(s.r, &empty), 513);
    EXPECT_NE(AdmEventLogText().find("12402"), std::string::npos);
}

TEST(AdmInterCache, AnswerHeaders)
{
    struct Row {
        uint32_t    kind;
        int         rc;
        const char *drafted;   // on a drafted response, null for none
        int         docRc;
        const char *document;  // on a document-server response
    } rows[] = {
        {ICC_NONE, 2, nullptr, 0, nullptr},
        {ICC_H_REQ, 0, "H_Req", 0, nullptr},
        {ICC_H_REQ_REG, 0, "H_Req_Reg", 0, nullptr},
        {ICC_H_RES_ASK_REG, 0, "H_Res_Ask_Reg", 1, "H_Res_Ask_Reg"},
        {ICC_H_RES_REG, 0, "H_Res_Reg", 1, "H_Res_Reg"},
        {ICC_H_INV, 0, "H_Inv", 0, nullptr},
        {ICC_C_REQ, 2, nullptr, 1, nullptr},
        {ICC_C_REQ_ERROR, 0, "C_Req_Error, C_Req_Error", 1, "C_Req_Error"},
        {ICC_C_REQ_ESI, 0, "C_Req_Esi", 1, nullptr},
        {ICC_C_INV, 0, "C_Inv", 0, nullptr},
        {10, 2, nullptr, 0, nullptr},
    };
    for (const Row &row : rows) {
        Res s;
        EXPECT_EQ(iccResMsgConstruct(s.lcl, row.kind, nullptr), row.rc) << row.kind;
        wxhthdrItemT *h = wxhthdrFindItemByType(&s.lcl->headers, wxhtH_QuenvarControl);
        EXPECT_EQ(S(h ? &h->value : nullptr), row.drafted ? row.drafted : "<none>") << row.kind;
        if (h) {
            EXPECT_EQ(S(h->name), "Quenvar-Control");
        }
        EXPECT_EQ(iccRespHeaderAdd(s.r, row.kind), row.docRc) << row.kind;
        wxhthdrItemT *d = wxhtresFindHeader(s.r, wxhtH_QuenvarControl);
        EXPECT_EQ(S(d ? &d->value : nullptr), row.document ? row.document : "<none>") << row.kind;
    }
}

TEST(AdmInterCache, TheCompressionPoolIsMadeButNeverDrawnFrom)
{
    XMLCfg_InternalT in{};
    XMLCfg_MiscT misc{};
    in.misc = &misc;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &in;
    for (uint32_t n : {0u, 3u}) {
        misc.numCompressionContext = n;
        wxCompressContextInit();
        uint32_t nodes = 0;
        for (wxGzCompNodeT *k = g_wxGzCompContexts.freeList; k; k = k->next) ++nodes;
        EXPECT_EQ(nodes, n);
        if (n) {
            wxGzCompRecordT rec{g_wxGzCompContexts.freeList};
            g_wxGzCompContexts.freeList = rec.node->next;
            wxCompressRelinquishCompressionContext(&rec);
            EXPECT_EQ(rec.node, nullptr);
            nodes = 0;
            for (wxGzCompNodeT *k = g_wxGzCompContexts.freeList; k; k = k->next) ++nodes;
            EXPECT_EQ(nodes, n);
        }
        wxmmFreeCtxF(g_wxGzCompContexts.poolCtx, 0, WXMM_COMMENT);
    }
    globalCfg.internal = saved;
}

TEST(AdmDocumentBuffers, BuffersFillUpToTheirSizeAndReferencesCount)
{
    const uint64_t mark = wxmmOpenCtxMark();
    const uint32_t room = static_cast<uint32_t>(kAdmDocBuffer) - DocumentBufferHeaderSize;
    struct Row {
        uint32_t len;
        int32_t  buffers;
        uint32_t small;
    } rows[] = {
        {0, 0, 0},
        {1, 1, 1},
        {static_cast<uint32_t>(kAdmSmallDocBuffer) - DocumentBufferHeaderSize, 1, 1},
        {kAdmSmallDocBuffer, 1, 0},
        {room, 1, 0},
        {room + 1, 2, 0},
        {3 * room, 3, 0},
    };
    for (const Row &row : rows) {
        DocumentBufferList *l = nullptr;
        ASSERT_EQ(Cache_DocumentBufferListInit(&l), 1);
        ASSERT_NE(l->response, nullptr);
        EXPECT_EQ(l->refCount, 0);
        EXPECT_EQ(l->standalone, 1u);
        EXPECT_EQ(l->httpContentLengthBeforeCompression, -1);
        const std::string body(row.len, 'b');
        Cache_DocumentBufferListSetBody(l, body.data(), row.len);
        EXPECT_EQ(l->numDataBuffer, row.buffers) << row.len;
        EXPECT_EQ(l->isSmallDocument, row.small) << row.len;
        EXPECT_EQ(l->firstDataBuffer == nullptr, row.len == 0);
        std::string back;
        for (DocumentBufferT *b = l->firstDataBuffer; b; b = b->next) back.append(b->data, b->length);
        EXPECT_EQ(back, body);
        l->refCount += 2;
        EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 1);
        EXPECT_EQ(l->numDataBuffer, row.buffers) << "intact with a reference left";
        EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 0);
    }
    AdmCheckNoLeak(mark);
}
