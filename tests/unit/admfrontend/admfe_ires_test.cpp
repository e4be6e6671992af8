// Internal responses: the drafted head and body of a kind, redirects,
// and the bodies' buffers from a text and from a file.
#include <cstdio>
#include <string>
#include <vector>

#include "admfe_env.h"
#include "http/content/content.h"

using namespace marlposta;

namespace {
// Checks the answers the server makes by itself, mostly by comparing serialised heads and bodies
// as text. Several tests build an FeRequest, draft a kind into its record and read the resulting
// list with FeListHead and FeListBody; others call the steps beneath, such as the common headers
// or the filling of buffers. The start time of the request is fixed, so the Date header can be
// compared letter by letter. A list drafted into a record is released by FeRequest's destructor,
// one initialised by hand must be released by its test.
const char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// Built from pointer and length together, so the token need not end in a null byte.
std::string Server(void) { return std::string(wxfeServerToken()->ptr, wxfeServerToken()->len); }
}  // namespace

// Each refusal the administration server drafts: its status line, the
// common headers from the request's start time, and the table's body
// unless the caller gives one.
TEST(AdmFeIres, DraftedKindsCarryTheirStatusHeadersAndBody)
{
    // Kinds 508 and 510 have no text of their own, so a null body leaves their answers empty. The
    // 403 row must get its own text back unchanged.
    struct Row {
        uint32_t    kind;
        const char *body;
        const char *status;
        const char *expectBody;
    } rows[] = {
        {wxfeiresKBadRequest, nullptr, "HTTP/1.1 400 Bad Request\r\n",
         "<HTML><HEAD><TITLE>Bad Request</TITLE></HEAD><BODY>The request contains invalid syntax.</BODY></HTML>\r\n"},
        {wxfeiresKForbidden, "<p>own</p>", "HTTP/1.1 403 Forbidden\r\n", "<p>own</p>"},
        {wxfeiresKNotImplemented, nullptr, "HTTP/1.1 501 Not Implemented\r\n",
         "<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD><BODY>The server does not support the features<BR>"
         "necessary to satisfy the request.</BODY></HTML>\r\n"},
        {wxfeiresKIccMessage, nullptr, "HTTP/1.1 508 ICC Message\r\n", ""},
        {wxfeiresKWtiValidationError, nullptr, "HTTP/1.1 510 WTI Validation Error\r\n", ""},
    };
    const uint64_t mark = wxmmOpenCtxMark();
    for (const Row &row : rows) {
        FeRequest f;
        ASSERT_EQ(wxfeiresDraftResp(&f.r, row.kind, 0, "test", row.body), 0) << row.kind;
        EXPECT_EQ(f.r.bInternalResponse, 1);
        ASSERT_NE(f.r.pLocalBufferList, nullptr);
        // This one reference belongs to the record and is given back when f goes at the end of the
        // row, which is why the leak check waits until after the loop.
        EXPECT_EQ(f.r.pLocalBufferList->refCount, 1);
        EXPECT_EQ(FeListHead(f.r.pLocalBufferList),
                  std::string(row.status) + "Date: " + kDate + "\r\nServer: " + Server() +
                      "\r\nContent-Type: text/html\r\n\r\n")
            << row.kind;
        EXPECT_EQ(FeListBody(f.r.pLocalBufferList), row.expectBody) << row.kind;
        // An empty body means no buffer at all, not one buffer of length 0.
        EXPECT_EQ(f.r.pLocalBufferList->numDataBuffer == 0, std::string(row.expectBody).empty());
    }
    FeCheckNoLeak(mark);
}

TEST(AdmFeIres, TheServerTokenNamesTheProduct)
{
    // A search from the back that starts at position 0 can match only at the front, so this tests
    // the prefix alone.
    EXPECT_EQ(Server().rfind("Tavrin-Marlpost-R4/", 0), 0u) << Server();
    // sizeof counts the closing null, hence the minus 1; something must follow the slash.
    EXPECT_GT(Server().size(), sizeof "Tavrin-Marlpost-R4/" - 1);
}

TEST(AdmFeIres, XmlFlagGivesTextXml)
{
    FeRequest f;
    ASSERT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKArcadyUnavailable, 1, nullptr, nullptr), 0);
    const std::string head = FeListHead(f.r.pLocalBufferList);
    EXPECT_NE(head.find("HTTP/1.1 503 Arcady Service Unavailable\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/xml\r\n"), std::string::npos);
    EXPECT_EQ(FeListBody(f.r.pLocalBufferList).rfind("<SimpleResult>", 0), 0u);
}

// A second draft replaces the first list (released, not leaked) and makes
// the local headers and the vector anew.
TEST(AdmFeIres, ASecondDraftReplacesTheFirst)
{
    const uint64_t mark = wxmmOpenCtxMark();
    {
        // The inner block ends f, and with it the request's context, before the leaks are counted.
        FeRequest f;
        ASSERT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKBadRequest, 0, nullptr, nullptr), 0);
        // Kept for comparing addresses only; after the second draft it must not be followed.
        wxhtlclT *before = f.lcl;
        // Without this entry the count would be 0 anyway, and the check below would not show that
        // the vector was made anew.
        Net_WritevParams_AddBuffer("x", 1, &f.vec);
        ASSERT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKNotFound, 0, nullptr, nullptr), 0);
        EXPECT_NE(f.lcl, before);
        EXPECT_EQ(f.vec.nTotalBuffer, 0u);
        EXPECT_EQ(FeListHead(f.r.pLocalBufferList).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    }
    FeCheckNoLeak(mark);
}

// Redirects: the location in the link is escaped, the Location header
// carries it as given, and a location with a line end is refused.
TEST(AdmFeIres, RedirectLocations)
{
    // The draft returns 0 when it has made the page and 2 when it refuses. A bare line feed is
    // refused like a full line end, since either could end the Location line and let the rest pass
    // as another header. In the link, the quote becomes &#34; so that it cannot close the HREF
    // attribute.
    struct Row {
        const char *loc;
        int         rc;
        const char *link;
    } rows[] = {
        {"/docs/", 0, "<A HREF=\"/docs/\">location</A>"},
        {"/a?x=1&y=\"><script>", 0, "<A HREF=\"/a?x=1&#38;y=&#34;&#62;&#60;script&#62;\">location</A>"},
        {"/a\r\nSet-Cookie: x=1", 2, nullptr},
        {"/a\nb", 2, nullptr},
        {nullptr, 2, nullptr},
    };
    for (const Row &row : rows) {
        FeRequest f;
        ASSERT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKMovedTemporarily, 0, nullptr, row.loc), row.rc)
            << (row.loc ? row.loc : "null");
        // A refused row has no page to compare.
        if (row.rc) continue;
        const std::string body = FeListBody(f.r.pLocalBufferList);
        EXPECT_EQ(body,
                  std::string("<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD><BODY>This document was found at "
                              "the following\r\n") +
                      row.link + ".</BODY></HTML>\r\n");
        const std::string head = FeListHead(f.r.pLocalBufferList);
        EXPECT_EQ(head.rfind("HTTP/1.1 302 Moved Temporarily\r\n", 0), 0u);
        EXPECT_NE(head.find(std::string("Location: ") + row.loc + "\r\n"), std::string::npos) << head;
    }
    // Refused at the connection: the clean-up state, no answer.
    FeRequest f;
    // The same record is used twice: after the refusal of the first location, the second must
    // still draft normally and move on to the next state.
    EXPECT_EQ(Serv_HandleConn_RequestError(&f.r, wxfeiresKMovedPermanently, nullptr, "/x\r\n"), wxfeStCleanupRequest);
    EXPECT_EQ(Serv_HandleConn_RequestError(&f.r, wxfeiresKMovedPermanently, nullptr, "/x"), wxfeStMakeDecisionFromResponseHeaders);
}

// A location that does not fit the page's buffer is refused, not cut.
TEST(AdmFeIres, RedirectTooLongForThePageIsRefused)
{
    FeRequest f;
    // The location alone has sizeofRealFile characters, before any markup is put around it.
    const std::string loc(marlposta::sizeofRealFile, 'a');
    EXPECT_EQ(wxfeiresDraftResp(&f.r, wxfeiresKMovedTemporarily, 0, nullptr, loc.c_str()), 2);
}

TEST(AdmFeIres, CommonHeadersKeepWhatIsThere)
{
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    wxhtresT *res = wxhtresNew(ctx);
    // The length 10 takes in the semicolon, which makes the value easy to tell from the text/html
    // that would otherwise be filled in.
    const wxtx type{10, const_cast<char *>("image/png;")};
    ASSERT_EQ(wxhtresAddHeader(res, wxhtH_ContentType, &type), 0);
    const int64_t t = 784111777;
    ASSERT_EQ(wxfeiresDraftCommonHdrs(res, &t, wxfeiresKOk, "max-age=5", "public", nullptr, "Fine"), 0);
    // The second call must add nothing: Date and Server stay single, and the null arguments do not
    // remove the Surrogate-Control and Cache-Control of the first call.
    ASSERT_EQ(wxfeiresDraftCommonHdrs(res, &t, wxfeiresKOk, nullptr, nullptr, nullptr, "Fine"), 0);
    uint32_t n = 0;
    char *p = wxhtresToBuffer(pDefaultCtx_wxmmg, res, nullptr, nullptr, &n);
    EXPECT_EQ(std::string(p, n), "HTTP/1.1 200 Fine\r\nContent-Type: image/png;\r\nDate: " + std::string(kDate) +
                                     "\r\nServer: " + Server() +
                                     "\r\nSurrogate-Control: max-age=5\r\nCache-Control: public\r\n\r\n");
    wxmmFreeF(p, WXMM_COMMENT);
    // No date source: no Date header.
    wxhtresT *bare = wxhtresNew(ctx);
    // With no type set beforehand text/html is filled in, and the null reason gives the phrase
    // that belongs to the kind.
    ASSERT_EQ(wxfeiresDraftCommonHdrs(bare, nullptr, wxfeiresKNoContent, nullptr, nullptr, nullptr, nullptr), 0);
    p = wxhtresToBuffer(pDefaultCtx_wxmmg, bare, nullptr, nullptr, &n);
    EXPECT_EQ(std::string(p, n), "HTTP/1.1 204 No Content\r\nServer: " + Server() + "\r\nContent-Type: text/html\r\n\r\n");
    wxmmFreeF(p, WXMM_COMMENT);
    wxhtresDelete(res);
    wxhtresDelete(bare);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

// Bodies from a text: small buffers below the small size, document buffers
// from it on, each full but the last.
TEST(AdmFeIres, BuffersFromString)
{
    const uint32_t smallRoom = uint32_t{kFeSmallDocBuffer} - uint32_t{DocumentBufferHeaderSize};
    const uint32_t docRoom = uint32_t{kFeDocBuffer} - uint32_t{DocumentBufferHeaderSize};
    // The rooms are 32 and 64 bytes. A text of 32 still fits a small buffer, one of 44 takes a
    // document buffer, 65 spills one byte into a second, and 192 fills three exactly.
    struct Row {
        uint32_t len;
        int32_t  buffers;
        uint32_t isSmall;
    } rows[] = {
        {0, 0, 0},
        {1, 1, 1},
        {smallRoom, 1, 1},
        {kFeSmallDocBuffer, 1, 0},
        {docRoom, 1, 0},
        {docRoom + 1, 2, 0},
        {3 * docRoom, 3, 0},
    };
    for (const Row &row : rows) {
        DocumentBufferList *list = nullptr;
        ASSERT_EQ(Cache_DocumentBufferListInit(&list), 1);
        // A fresh list has no references; this one lets the release at the end of the row bring
        // the count to 0.
        list->refCount = 1;
        std::string text;
        // The alphabet of 26 does not divide a room of 64, so neighbouring buffers start with
        // different letters and a swapped or repeated one would show.
        for (uint32_t i = 0; i < row.len; ++i) text += static_cast<char>('a' + i % 26);
        EXPECT_EQ(wxfeiresDraftDataBuffersFromString(list, text.c_str()), 1);
        EXPECT_EQ(list->numDataBuffer, row.buffers) << row.len;
        EXPECT_EQ(list->isSmallDocument, row.isSmall) << row.len;
        EXPECT_EQ(FeListBody(list), text);
        Cache_ReleaseDocumentBufferList(list);
    }
    DocumentBufferList *list = nullptr;
    ASSERT_EQ(Cache_DocumentBufferListInit(&list), 1);
    list->refCount = 1;
    // A null text counts as an empty body: the call succeeds and adds no buffer.
    EXPECT_EQ(wxfeiresDraftDataBuffersFromString(list, nullptr), 1);
    EXPECT_EQ(list->numDataBuffer, 0);
    Cache_ReleaseDocumentBufferList(list);
}

// Bodies from a file: a length that is a multiple of the room ends with an
// empty buffer.
TEST(AdmFeIres, BuffersFromFile)
{
    // The size again includes the header, so the room is 32 - 12 = 20 bytes.
    const uint32_t size = 32;
    const uint32_t room = size - DocumentBufferHeaderSize;
    // A file of 20 bytes gives buffers of 20 and 0, one of 43 gives 20, 20 and 3. An empty file
    // still gives one buffer of length 0, where an empty string gives none.
    struct Row {
        uint32_t              len;
        std::vector<int32_t>  lengths;
    } rows[] = {
        {0, {0}},
        {5, {5}},
        {room, {static_cast<int32_t>(room), 0}},
        {2 * room, {static_cast<int32_t>(room), static_cast<int32_t>(room), 0}},
        {2 * room + 3, {static_cast<int32_t>(room), static_cast<int32_t>(room), 3}},
    };
    for (const Row &row : rows) {
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        std::string text;
        for (uint32_t i = 0; i < row.len; ++i) text += static_cast<char>('A' + i % 26);
        fwrite(text.data(), 1, text.size(), fp);
        // Back to the start, since the writes left the position at the end; C also requires a
        // repositioning or flush between writing and reading one stream.
        rewind(fp);
        DocumentBufferList *list = nullptr;
        ASSERT_EQ(Cache_DocumentBufferListInit(&list), 1);
        EXPECT_EQ(wxfeiresDraftDataBuffersFromFile(list, fp, size), 1);
        // The caller closes the file. The buffers are read after this, so they must hold their own
        // copy of the bytes.
        fclose(fp);
        EXPECT_EQ(list->standalone, 1u);
        // The filling takes no reference, so the test sets one below before it releases the list.
        EXPECT_EQ(list->refCount, 0);
        std::vector<int32_t> got;
        for (DocumentBufferT *b = list->firstDataBuffer; b; b = b->next) got.push_back(b->length);
        EXPECT_EQ(got, row.lengths) << row.len;
        EXPECT_EQ(list->numDataBuffer, static_cast<int32_t>(row.lengths.size()));
        EXPECT_EQ(FeListBody(list), text);
        list->refCount = 1;
        Cache_ReleaseDocumentBufferList(list);
    }
}

// Every drafted kind reports its event; an unknown kind reports 11396.
TEST(AdmFeIres, DraftingReportsTheKindsEvent)
{
    // Earlier tests in the same process draft a 404 too, and their event could satisfy the search
    // below.
    FeResetEventLog();
    wxfeErrorProcessMsg(wxfeiresKNotFound, "t", "b");
    wxfeErrorProcessMsg(40, "t", "b");
    const std::string log = FeEventLogText();
    EXPECT_NE(log.find("11382"), std::string::npos) << log;
    EXPECT_NE(log.find("11396"), std::string::npos) << log;
}
