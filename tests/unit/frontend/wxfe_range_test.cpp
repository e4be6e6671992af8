// Byte ranges and conditional requests against a 1000-byte document held
// in 64-byte body buffers (so that ranges cross buffer edges): the request
// is parsed from its bytes, the response decision and the processors run
// as the connection runs them, and the status line, headers and body are
// read back from the send vector.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "log_env.h"
#include "memmgr/wxmm.h"
#include "stored_resp.h"
#include "statistics/wxsm.h"

namespace {
// Takes requests through parsing, the response decision and the chosen processors in memory, then
// compares status, headers and body with expected text. A Conn owns one connection record and is
// used in the order Parse, Hold, Run, because Run needs both the request and the held document.
// Request and Ask wrap that sequence for the table-driven tests. The tests share g_sec, which the
// global configuration points at, and the timer count, so a change to either is seen by the tests
// that run later unless it is put back.
XMLCfg_SecurityT g_sec;

// Set up once, before the first test of the program, and relied on by the other test files linked
// into it. A fatal failure in SetUp keeps the tests from running.
struct RangeEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        wxhthdrInitDscByLenTab();
        memset(&g_sec, 0, sizeof g_sec);
        g_sec.maxSingleHeaderSize = 8192;
        g_sec.maxTotalHeaderSize = 16384;
        // The configuration refers to g_sec and does not copy it, so a test can switch
        // debugInfoHeader on and off later by writing to g_sec alone.
        globalCfg.security = &g_sec;
        // With 64 bytes to a buffer the 1000-byte document takes 15 full buffers (960 bytes) and
        // one of 40, so a range such as 0-99 starts in one buffer and ends in the next.
        cache_documentBufferDataSize = 64;
        cache_smallDocumentBufferDataSize = 64;
    }
};
// Registered while statics are initialised, before the tests are started. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may do so.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new RangeEnv);

const char kLastModified[] = "Sat, 01 Jan 2022 00:00:00 GMT";
// The same instant as kLastModified, in seconds since 1970, so date conditions give one answer
// whether they are held against the header or the creation time.
constexpr int64_t kCreated = 1640995200;

// The bytes run through 90 different printable values, 33 to 122, before they repeat: byte 0 is
// 33, byte 1 is 40, byte 90 is 33 again. A slice that is off by one byte or by one 64-byte buffer
// therefore differs from the expected one. No byte is a blank or a line end.
std::string Body()
{
    std::string b(1000, ' ');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(33 + (i * 7) % 90);
    return b;
}

// The document as the cache holds it.
struct Doc {
    uint32_t status = 200;
    // When false, Hold stores no Content-Length at all; an empty etag or contentType below
    // likewise leaves that header out instead of storing it empty.
    bool contentLength = true;
    std::string etag = "\"v1\"";
    std::string contentType = "text/plain";
};

// What the client gets.
struct Answer {
    // When a processor returns something other than 0, Run stops there and only rc and mainProc
    // are filled in, so tests check rc before they look at the rest.
    int32_t rc = -1;    // the processors' result (0: the response is sent)
    uint32_t mainProc = 0;
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;   // lower-case names
    std::string body;
    bool Has(const std::string &n) const { return headers.count(n) != 0; }
    std::string H(const std::string &n) const { return Has(n) ? headers.at(n) : "<none>"; }
};

// One connection record with its request, for a single exchange. The record is held by pointer and
// the request points back at it, so its address stays the same for as long as the Conn lives.
struct Conn {
    std::unique_ptr<wxfeCtxT> ctx = std::make_unique<wxfeCtxT>();
    Conn()
    {
        ctx->magic = wxfeCtxMagic;
        ctx->req.pPSHC = ctx.get();
        EXPECT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    }
    ~Conn()
    {
        // Gives back the one reference that Hold took or a test handed over. The pointer is null
        // when no document was held, as when only parsing was wanted.
        if (ctx->req.pLocalBufferList) Cache_ReleaseDocumentBufferList(ctx->req.pLocalBufferList);
        Net_WritevParams_Destroy(&ctx->writevParams);
        wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
    }
    bool Parse(const std::string &text)
    {
        // The parser takes the length by address and may write to it, so it gets a local copy;
        // only its result code counts here.
        uint32_t len = static_cast<uint32_t>(text.size());
        return wxhtreqFromBuffer(ctx->req.trans.pRequest, text.data(), &len) == 0;
    }
    void Hold(const Doc &d, const std::string &body)
    {
        wxcaDocBufListT *l = nullptr;
        Cache_DocumentBufferListInit(&l);
        // The reference is counted by hand after the list is set up, and the Conn's destructor
        // releases it. Whoever puts the same list into a second Conn has to add another.
        ++l->refCount;
        wxhtresT *r = l->response;
        wxcaStoredSetStatus(r, d.status, d.status == 200 ? "OK" : "Not Found");
        // The announced length is that of the body passed in. A test that appends to the list
        // afterwards gets a document whose header and held bytes disagree.
        if (d.contentLength) StoredAdd(r, "Content-Length", std::to_string(body.size()).c_str());
        if (!d.contentType.empty()) StoredAdd(r, "Content-Type", d.contentType.c_str());
        if (!d.etag.empty()) StoredAdd(r, "ETag", d.etag.c_str());
        StoredAdd(r, "Last-Modified", kLastModified);
        StoredAdd(r, "Cache-Control", "max-age=60");
        wxcaBodyAppend(l, body.data(), static_cast<uint32_t>(body.size()), 64);
        // Last-Modified is a header of the stored response, while the creation time is a field of
        // the list; the date conditions are tested with both at the same instant.
        l->creationTime = kCreated;
        ctx->req.pLocalBufferList = l;
        ctx->req.nCacheStatus = 1;   // a fresh hit
    }
    // The decision, the main list and the header serialisation of states
    // 12 and 13, without the send.
    Answer Run()
    {
        Answer a;
        wxfeCtxT *c = ctx.get();
        EXPECT_EQ(wxfeStateMakeDecisionFromResponseHeaders(c, 0), wxfeStProcessResp);
        a.mainProc = c->mainProc;
        // Takes the place of the head in the send vector. The real head can be written only after
        // the processors have run, since they decide on its status and headers, but its buffer has
        // to come before the body's. nHeaderBuffer marks where the head ends.
        c->nRespHdrsPos = Net_WritevParams_AddBuffer("dummy", 5, &c->writevParams);
        c->writevParams.nHeaderBuffer = c->writevParams.nTotalBuffer;
        // The decision has queued the processors in this list, and each id is an index into the
        // processor table. They run in list order, and the first result other than 0 ends the run.
        for (wxfeProcNodeT *n = c->mainList.head; n; n = n->next) {
            a.rc = wxfeRespProcessors[n->id].fn(c);
            if (a.rc != 0) return a;
        }
        a.rc = 0;
        EXPECT_EQ(wxferspBuildHeaders(c, c->req.pLocalBufferList->response), 0);
        const std::string head(c->respHdrBuf, c->respHdrLen);
        // Buffers are numbered from 1 up to and including nTotalBuffer. Starting one past
        // nHeaderBuffer leaves the placeholder out, so the body holds only what the processors
        // added.
        for (uint32_t i = c->writevParams.nHeaderBuffer + 1; i <= c->writevParams.nTotalBuffer; ++i)
            a.body.append(static_cast<const char *>(Net_WritevParams_GiveBuffer(i, &c->writevParams)),
                          static_cast<size_t>(Net_WritevParams_LenOfBuffer(i, &c->writevParams)));
        size_t eol = head.find("\r\n");
        // "HTTP/1.1 " takes 9 bytes, the status the next 3 and a blank one more, so the reason
        // starts at 13. In "HTTP/1.1 206 Partial Content" the line end is at 28, which leaves 15
        // bytes of reason.
        a.status = std::stoi(head.substr(9, 3));
        a.reason = head.substr(13, eol - 13);
        for (size_t at = eol + 2; at < head.size();) {
            size_t e = head.find("\r\n", at);
            // A line end right at the start of a line is the blank line that closes the head.
            if (e == at) break;
            std::string line = head.substr(at, e - at);
            size_t colon = line.find(": ");
            std::string name = line.substr(0, colon);
            for (char &ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            // The map would silently keep only the last value of a repeated name, so a header sent
            // twice has to be caught before it is stored.
            EXPECT_EQ(a.headers.count(name), 0u) << "repeated " << name;
            a.headers[name] = line.substr(colon + 2);
            at = e + 2;
        }
        return a;
    }
};

// Headers are given without their line ends. Host is put in first, and the blank line that ends
// the head is added last, so an empty list still makes a complete request.
std::string Request(const std::vector<std::string> &headers, const std::string &method = "GET",
                    const std::string &version = "HTTP/1.1")
{
    std::string r = method + " /doc " + version + "\r\nHost: www.a.com\r\n";
    for (const std::string &h : headers) r += h + "\r\n";
    return r + "\r\n";
}

// Uses a new connection for each question, so nothing carries over between rows. The answer holds
// its own strings and stays valid after the connection is gone.
Answer Ask(const std::vector<std::string> &headers, const Doc &doc = Doc{}, const std::string &method = "GET",
           const std::string &version = "HTTP/1.1")
{
    Conn c;
    EXPECT_TRUE(c.Parse(Request(headers, method, version)));
    c.Hold(doc, Body());
    return c.Run();
}

// Ranges are clipped to the body, and their sum is weighed before overlaps are merged.
// "100-199,120-130,150-" asks for 100 + 11 + 850 = 961 bytes, which is under 1000, and goes out
// merged as 100-999. "0-999, 0-999" asks for 2000 and gets the whole document with status 200,
// although merged it would be one range.
TEST(FrontEndRanges, SingleRangesWholeAnswersAnd416)
{
    const std::string b = Body();
    struct Row {
        const char *name;
        std::vector<std::string> headers;
        const char *version;
        int status;
        const char *contentRange;   // null: none
        long from, to;              // the body bytes expected (-1: none)
    } rows[] = {
        {"first hundred", {"Range: bytes=0-99"}, "HTTP/1.1", 206, "bytes 0-99/1000", 0, 99},
        {"suffix", {"Range: bytes=-100"}, "HTTP/1.1", 206, "bytes 900-999/1000", 900, 999},
        {"suffix longer than the body", {"Range: bytes=-2000"}, "HTTP/1.1", 206, "bytes 0-999/1000", 0, 999},
        {"empty suffix", {"Range: bytes=-0"}, "HTTP/1.1", 416, "bytes */1000", -1, -1},
        {"start at the end", {"Range: bytes=1000-"}, "HTTP/1.1", 416, "bytes */1000", -1, -1},
        {"huge start", {"Range: bytes=99999999999999999999999-"}, "HTTP/1.1", 416, "bytes */1000", -1, -1},
        {"huge end", {"Range: bytes=10-99999999999999999999999"}, "HTTP/1.1", 206, "bytes 10-999/1000", 10, 999},
        {"huge suffix", {"Range: bytes=-99999999999999999999999"}, "HTTP/1.1", 206, "bytes 0-999/1000", 0, 999},
        {"open end", {"Range: bytes=900-"}, "HTTP/1.1", 206, "bytes 900-999/1000", 900, 999},
        {"end beyond the body", {"Range: bytes=995-2000"}, "HTTP/1.1", 206, "bytes 995-999/1000", 995, 999},
        {"last before first", {"Range: bytes=500-100"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"HTTP/1.0", {"Range: bytes=0-99"}, "HTTP/1.0", 200, nullptr, 0, 999},
        {"two headers, the first unsatisfiable", {"Range: bytes=2000-2100", "Range: bytes=0-9"}, "HTTP/1.1", 206,
         "bytes 0-9/1000", 0, 9},
        {"overlapping ranges coalesced", {"Range: bytes=0-99, 50-149"}, "HTTP/1.1", 206, "bytes 0-149/1000", 0, 149},
        {"contained range coalesced", {"Range: bytes=100-199,120-130,150-"}, "HTTP/1.1", 206,
         "bytes 100-999/1000", 100, 999},
        {"sum beyond the body", {"Range: bytes=0-999, 0-999"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"repeated open ranges", {"Range: bytes=0-,0-,0-"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"If-Range with the document's tag", {"Range: bytes=0-9", "If-Range: \"v1\""}, "HTTP/1.1", 206,
         "bytes 0-9/1000", 0, 9},
        {"If-Range with its date", {"Range: bytes=0-9", std::string("If-Range: ") + kLastModified}, "HTTP/1.1", 206,
         "bytes 0-9/1000", 0, 9},
        {"If-Range with another tag", {"Range: bytes=0-9", "If-Range: \"v0\""}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"If-Range with a weak tag", {"Range: bytes=0-9", "If-Range: W/\"v1\""}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"bare suffix", {"Range: bytes=-"}, "HTTP/1.1", 206, "bytes 999-999/1000", 999, 999},
        {"unit in capitals", {"Range: Bytes=10-19"}, "HTTP/1.1", 206, "bytes 10-19/1000", 10, 19},
        {"If-Range with another date", {"Range: bytes=0-9", "If-Range: Fri, 31 Dec 2021 00:00:00 GMT"}, "HTTP/1.1",
         200, nullptr, 0, 999},
        // Range headers that cannot be used are ignored: the whole document.
        {"unknown unit", {"Range: items=0-1"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"letters", {"Range: bytes=abc"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"parameter after the range", {"Range: bytes=0-1;x"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"double dash", {"Range: bytes=--1"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"empty set", {"Range: bytes="}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"empty header", {"Range: "}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"only a comma", {"Range: bytes=,"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"last before first, small", {"Range: bytes=5-2"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"trailing letter", {"Range: bytes=0-1x"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"two dashes", {"Range: bytes=1-2-3"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"suffix with a letter", {"Range: bytes=-1a"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"blank inside a range", {"Range: bytes=0 - 9"}, "HTTP/1.1", 200, nullptr, 0, 999},
        {"blank before the equals sign", {"Range: bytes =0-9"}, "HTTP/1.1", 206, "bytes 0-9/1000", 0, 9},
        {"an unusable header beside a good one", {"Range: bytes=0-9", "Range: bytes=abc"}, "HTTP/1.1", 200, nullptr,
         0, 999},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Answer a = Ask(r.headers, Doc{}, "GET", r.version);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.status, r.status);
        const char *reason = r.status == 206 ? "Partial Content"
                             : r.status == 416 ? "Requested Range Not Satisfiable"
                                               : "OK";
        EXPECT_EQ(a.reason, reason);
        EXPECT_EQ(a.H("content-range"), r.contentRange ? r.contentRange : "<none>");
        // Both ends are inclusive, hence the one added: 995 to 999 is 5 bytes. A 416 row has -1
        // for its start and expects an empty body, and so a Content-Length of 0.
        const std::string want = r.from < 0 ? "" : b.substr(static_cast<size_t>(r.from),
                                                            static_cast<size_t>(r.to - r.from + 1));
        EXPECT_EQ(a.body, want);
        EXPECT_EQ(a.H("content-length"), std::to_string(want.size()));
        EXPECT_EQ(a.H("content-type"), "text/plain");
    }
}

// A range that overlaps an earlier one is merged into it and takes the earlier one's place. Of
// 60-70, 10-20, 65-80 the third joins the first, which gives the parts 60-80 and 10-20, not sorted
// by offset.
TEST(FrontEndRanges, SeveralRangesAsMultipartInTheOrderAsked)
{
    const std::string b = Body();
    struct Row { const char *range; std::vector<std::pair<int, int>> parts; } rows[] = {
        {"bytes=0-0, 999-999", {{0, 0}, {999, 999}}},
        {"bytes=999-999, 0-0", {{999, 999}, {0, 0}}},
        {"bytes=60-70, 10-20, 65-80", {{60, 80}, {10, 20}}},
        {"bytes= 0-9 ,\t20-29 ", {{0, 9}, {20, 29}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.range);
        Answer a = Ask({std::string("Range: ") + r.range});
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.status, 206);
        // With several parts the offsets stand in the head of each part, and the response's own
        // head must not name a single range.
        EXPECT_FALSE(a.Has("content-range"));
        const std::string ct = a.H("content-type");
        const std::string prefix = "multipart/byteranges; boundary=";
        ASSERT_EQ(ct.compare(0, prefix.size(), prefix), 0) << ct;
        // The boundary is read back from the answer because its text is not fixed; the expected
        // body is then built around it.
        const std::string boundary = ct.substr(prefix.size());
        ASSERT_FALSE(boundary.empty());
        std::string want;
        for (auto [s, e] : r.parts)
            want += "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes " + std::to_string(s) +
                    "-" + std::to_string(e) + "/1000\r\n\r\n" + b.substr(static_cast<size_t>(s),
                                                                        static_cast<size_t>(e - s + 1));
        want += "\r\n--" + boundary + "--\r\n";
        EXPECT_EQ(a.body, want);
        // The length covers the delimiters and part heads as well as the document's bytes.
        EXPECT_EQ(a.H("content-length"), std::to_string(a.body.size()));
    }
    // Parts of a document without a type carry no Content-Type line.
    Doc untyped;
    untyped.contentType = "";
    Answer a = Ask({"Range: bytes=0-0,2-2"}, untyped);
    ASSERT_EQ(a.rc, 0);
    // Searching the whole body is enough, since the two parts carry one document byte each and
    // could not hold that text themselves.
    EXPECT_EQ(a.body.find("Content-Type"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("Content-Range: bytes 2-2/1000\r\n\r\n"), std::string::npos) << a.body;
}

// Without a Content-Length that names the held body there are no offsets
// to give: the document goes whole, never abandoned.
TEST(FrontEndRanges, UnknownLengthIsSentWhole)
{
    Doc noLength;
    noLength.contentLength = false;
    Answer a = Ask({"Range: bytes=0-99"}, noLength);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, Body());
    // The stored response had no Content-Length, so this number is counted from the held buffers.
    EXPECT_EQ(a.H("content-length"), "1000");

    Conn c;
    ASSERT_TRUE(c.Parse(Request({"Range: bytes=0-99"})));
    c.Hold(Doc{}, Body());
    // Appending after Hold leaves the stored header at 1000. The range is then not served, and the
    // length sent is the 1004 bytes actually held.
    wxcaBodyAppend(c.ctx->req.pLocalBufferList, "tail", 4, 64);   // 1004 bytes held, 1000 announced
    Answer b = c.Run();
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body.size(), 1004u);
    EXPECT_EQ(b.H("content-length"), "1004");
}

// Main processor 5 is expected only for a GET with a Range header on a 200 document; a HEAD, a 404
// or a request without Range gets 2.
TEST(FrontEndRanges, WhenRangesAreNotGiven)
{
    struct Row { const char *name; std::vector<std::string> headers; const char *method; Doc doc; uint32_t main; } rows[] = {
        {"no Range", {}, "GET", Doc{}, 2},
        {"GET with Range", {"Range: bytes=0-1"}, "GET", Doc{}, 5},
        {"HEAD", {"Range: bytes=0-1"}, "HEAD", Doc{}, 2},
        {"status 404", {"Range: bytes=0-1"}, "GET", Doc{404}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Answer a = Ask(r.headers, r.doc, r.method);
        EXPECT_EQ(a.mainProc, r.main);
        EXPECT_EQ(a.rc, 0);
    }
    // The Range header has no effect on a HEAD: the status is 200, not 206, and no body follows.
    Answer head = Ask({"Range: bytes=0-1"}, Doc{}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

// At most 299 ranges are taken; a header with more is ignored, and the
// client gets the whole document.
TEST(FrontEndRanges, TooManyRangesGiveTheWholeDocument)
{
    for (uint32_t n : {299u, 300u}) {
        SCOPED_TRACE(n);
        std::string range = "Range: bytes=";
        // Asks for single bytes at 0, 2, 4 and so on, which neither touch nor overlap, so nothing
        // is merged. 300 of them end at byte 598 and add up to 300 bytes, well inside the
        // document, so the count alone makes the difference.
        for (uint32_t i = 0; i < n; ++i) range += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
        Conn c;
        ASSERT_TRUE(c.Parse(Request({range})));
        wxferangeListT list;
        EXPECT_EQ(wxferangeParse(c.ctx->req.trans.pRequest, 1000, &list), n == 299 ? wxferangePartial : wxferangeFailed);
        // A failed parse leaves the list empty, without the ranges read up to that point.
        EXPECT_EQ(list.count, n == 299 ? 299u : 0u);
        c.Hold(Doc{}, Body());
        Answer a = c.Run();
        // The decision looks only at whether ranges may apply, so the range processor is chosen
        // for 300 ranges too, and falls back to the whole document by itself.
        EXPECT_EQ(a.mainProc, 5u);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.status, n == 299 ? 206 : 200);
        if (n == 300) {
            EXPECT_EQ(a.body, Body());
            EXPECT_FALSE(a.Has("content-range"));
        }
    }
}

// A Mozilla 4 client that is not MSIE gets no Content-Length on these
// answers; the body then ends with the connection.
TEST(FrontEndRanges, OldMozillaGetsNoContentLength)
{
    // One single range, one multipart answer and one 416, since each of the three forms has to
    // leave the length out.
    for (const char *range : {"bytes=0-9", "bytes=0-0,5-5", "bytes=2000-"}) {
        SCOPED_TRACE(range);
        Answer a = Ask({std::string("Range: ") + range, "User-Agent: Mozilla/4.7 [en] (X11; U; Linux 2.2 i686)"});
        ASSERT_EQ(a.rc, 0);
        EXPECT_FALSE(a.Has("content-length"));
        EXPECT_EQ(a.H("connection"), "Close");
    }
    // MSIE also calls itself Mozilla/4.0, so the version alone must not decide; this client keeps
    // its Content-Length.
    Answer msie = Ask({"Range: bytes=0-9", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"});
    EXPECT_EQ(msie.H("content-length"), "10");
}

// When a tag and a date are both sent, 304 needs both to hold: a matching tag with a date before
// the creation gives 200, and so does another tag with a later date. If-None-Match compares
// weakly, so W/"v1" equals "v1", while If-Match needs two strong tags and gives 412 for the same
// pair.
TEST(FrontEndConditionals, NotModifiedAndPreconditionFailed)
{
    const std::string past = "If-Modified-Since: Sun, 01 Jan 2023 00:00:00 GMT";    // after the creation
    const std::string before = "If-Modified-Since: Fri, 01 Jan 2021 00:00:00 GMT";  // before it
    const std::string future = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT";
    Doc weak;
    weak.etag = "W/\"v1\"";
    Doc untagged;
    untagged.etag = "";
    struct Row { const char *name; std::vector<std::string> headers; Doc doc; int status; } rows[] = {
        {"If-None-Match with the tag", {"If-None-Match: \"v1\""}, Doc{}, 304},
        {"If-None-Match in a list", {"If-None-Match: \"a\", \"v1\""}, Doc{}, 304},
        {"If-None-Match with another tag", {"If-None-Match: \"v2\""}, Doc{}, 200},
        {"another tag wins over If-Modified-Since", {"If-None-Match: \"v2\"", past}, Doc{}, 200},
        {"tag matches, modified since", {"If-None-Match: \"v1\"", before}, Doc{}, 200},
        {"tag matches, not modified since", {"If-None-Match: \"v1\"", past}, Doc{}, 304},
        {"If-Modified-Since after the creation", {past}, Doc{}, 304},
        {"If-Modified-Since before it", {before}, Doc{}, 200},
        {"If-Modified-Since in the future", {future}, Doc{}, 200},
        {"If-Modified-Since not a date", {"If-Modified-Since: yesterday"}, Doc{}, 200},
        {"If-Match with another tag", {"If-Match: \"v2\""}, Doc{}, 412},
        {"If-Match with the tag", {"If-Match: \"v1\""}, Doc{}, 200},
        {"If-Match *", {"If-Match: *"}, Doc{}, 200},
        {"If-Match * without a tag", {"If-Match: *"}, untagged, 200},
        {"If-Match with a tag, document without one", {"If-Match: \"v1\""}, untagged, 412},
        {"If-None-Match *", {"If-None-Match: *"}, Doc{}, 304},
        {"If-None-Match * without a tag", {"If-None-Match: *"}, untagged, 304},
        {"weak request tag, weak comparison", {"If-None-Match: W/\"v1\""}, Doc{}, 304},
        {"weak document tag, weak comparison", {"If-None-Match: \"v1\""}, weak, 304},
        {"weak document tag, strong comparison", {"If-Match: \"v1\""}, weak, 412},
        {"weak request tag, strong comparison", {"If-Match: W/\"v1\""}, Doc{}, 412},
        {"If-Unmodified-Since before the change", {"If-Unmodified-Since: Fri, 01 Jan 2021 00:00:00 GMT"}, Doc{}, 412},
        {"If-Unmodified-Since after it", {"If-Unmodified-Since: Sun, 01 Jan 2023 00:00:00 GMT"}, Doc{}, 200},
        {"a document that is no success", {"If-None-Match: \"v1\""}, Doc{404}, 404},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Answer a = Ask(r.headers, r.doc);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.status, r.status);
        if (r.status == 304) {
            EXPECT_EQ(a.reason, "Not Modified");
            EXPECT_EQ(a.body, "");
            // A 304 has no body and so drops the headers that describe one, but keeps the tag and
            // Cache-Control, with which the client can renew its copy.
            EXPECT_FALSE(a.Has("content-length"));
            EXPECT_FALSE(a.Has("content-type"));
            EXPECT_EQ(a.H("etag"), r.doc.etag.empty() ? "<none>" : r.doc.etag);
            EXPECT_EQ(a.H("cache-control"), "max-age=60");
        } else if (r.status == 412) {
            EXPECT_EQ(a.reason, "Precondition Failed");
            // The body of a 412 is not the document's, so its length is checked against the bytes
            // that were sent.
            EXPECT_EQ(a.H("content-length"), std::to_string(a.body.size()));
        } else if (r.status == 200) {
            EXPECT_EQ(a.body, Body());
        }
    }
}

// A response fetched for this very request answered the client's own
// conditions already.
TEST(FrontEndConditionals, OwnFetchIsNotValidatedAgain)
{
    Conn c;
    ASSERT_TRUE(c.Parse(Request({"If-None-Match: \"v1\""})));
    c.Hold(Doc{}, Body());
    wxhtreqT *hr = c.ctx->req.trans.pRequest;
    wxhtresT *resp = c.ctx->req.pLocalBufferList->response;
    // The last argument tells the two cases apart: with 0 the matching tag is answered here (1),
    // with 5 the same request and response are left alone (0).
    EXPECT_EQ(wxfeFrontendValidation(hr, resp, kCreated, 0), 1);
    EXPECT_EQ(wxfeFrontendValidation(hr, resp, kCreated, 5), 0);
    Conn m;
    ASSERT_TRUE(m.Parse(Request({"If-Match: \"v2\""})));
    m.Hold(Doc{}, Body());
    // If-Match with another tag would give 412 on a held copy; for the request's own fetch that
    // condition is passed over too.
    EXPECT_EQ(wxfeFrontendValidation(m.ctx->req.trans.pRequest, m.ctx->req.pLocalBufferList->response, kCreated, 5), 0);
    // When the cache put its own validator in place, the client's
    // conditions are still to be answered here.
    wxhtreqModifyHeader(hr, wxhtH_IfNoneMatch, "\"cache\"", WXHT_MOD_REPLACE, nullptr, 1);
    // The document's tag is "v1", which "cache" does not match, so the result 1 has to come from
    // the value the client sent and not from the one put in its place.
    EXPECT_EQ(wxfeFrontendValidation(hr, resp, kCreated, 5), 1);
}
}  // namespace

// Two clients of one cached copy whose origin named no product: each gets
// the cache's name with its own cache-status annotation, and the copy
// keeps the headers it was stored with.
TEST(FrontEndServerHeader, EachClientGetsItsOwnAnnotationAndTheCopyStaysAsStored)
{
    g_sec.debugInfoHeader = 1;
    Conn miss, hit;
    ASSERT_TRUE(miss.Parse(Request({})));
    ASSERT_TRUE(hit.Parse(Request({})));
    miss.Hold(Doc{}, Body());
    wxcaDocBufListT *l = miss.ctx->req.pLocalBufferList;
    miss.ctx->req.nCacheStatus = 7;   // fetched for this client
    // Both connections release the list when they are destroyed, so the second one needs a
    // reference of its own.
    ++l->refCount;
    hit.ctx->req.pLocalBufferList = l;
    hit.ctx->req.nCacheStatus = 1;    // a fresh hit on the same copy
    // The miss runs first, on the same list that the hit reads next, so an annotation written into
    // the shared copy would show up in the second answer.
    const Answer a = miss.Run(), b = hit.Run();
    // Switched off before the checks, so that a failed one does not leave annotations on for later
    // tests, and so that the next client gets the bare name.
    g_sec.debugInfoHeader = 0;
    const Answer c = Ask({});         // a client without annotations
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    const std::string token = wxferspServerToken();
    EXPECT_EQ(a.H("server"), token + " (N)");
    // Only the beginning is compared, because the numbers after max-age depend on the clock.
    EXPECT_EQ(b.H("server").rfind(token + " (H;max-age=", 0), 0u) << b.H("server");
    // The search starts past the blank and the first bracket, so it finds only a second
    // annotation.
    EXPECT_EQ(b.H("server").find('(', token.size() + 2), std::string::npos) << b.H("server");
    EXPECT_EQ(c.H("server"), token);
    EXPECT_EQ(StoredValue(l->response, "Server"), nullptr);
}

// The Server processor outside page assembly annotates with the request's
// own ESI kind (a copy marked for assembly "T", a fragment "F"), and the
// freshness and age count from the copy's age-adjusted tick: a copy that
// was 100 seconds old when it arrived 10 seconds ago is 110 seconds old.
TEST(FrontEndServerHeader, AnnotationTakesTheEsiKindAndCountsFromTheAgeBase)
{
    // Falls back to 1 when no tick rate is known, so that the times below do not all shrink to 0.
    const uint64_t tps = wxpoTicksPerSecond() ? wxpoTicksPerSecond() : 1;
    const uint64_t savedNow = statistics_timerCount.load();
    const int64_t now = static_cast<int64_t>(1000000 * tps);
    // The clock is set to a fixed value, from which the timestamps are counted back; the
    // annotation then has exact numbers.
    statistics_timerCount.store(static_cast<uint64_t>(now));
    g_sec.debugInfoHeader = 1;
    struct Case {
        uint32_t featureMask;
        uint32_t fragment;
        const char *annotation;
    } cases[] = {
        {0, 0, "H;max-age=600+600;age=110"},
        {0x04, 0, "TH;max-age=600+600;age=110"},
        {0, 1, "FH;max-age=600+600;age=110"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.annotation);
        Conn c;
        ASSERT_TRUE(c.Parse(Request({})));
        c.Hold(Doc{}, Body());
        wxcaDocBufListT *l = c.ctx->req.pLocalBufferList;
        l->featureMask = k.featureMask;
        l->populationTimestamp = now - static_cast<int64_t>(10 * tps);
        // The copy arrived 10 seconds ago and was 100 seconds old by then, so its base lies 110
        // seconds back. Counting from the arrival instead would give age=10.
        l->responseTimestamp = now - static_cast<int64_t>(110 * tps);
        l->expirationTimestamp = l->responseTimestamp + static_cast<int64_t>(600 * tps);
        // The annotation shows both spans: 600 seconds from the base to expiry, then 600 more
        // until removal, written as 600+600.
        l->removalTimestamp = l->expirationTimestamp + static_cast<int64_t>(600 * tps);
        c.ctx->req.bESIFragmentRequest = k.fragment;
        c.ctx->mainProc = 1;
        // Calls the processor directly, without a decision or a Run, which is why mainProc is set
        // by hand above.
        ASSERT_EQ(wxfeRespProcessors[20].fn(c.ctx.get()), 0);
        ASSERT_NE(c.ctx->localHeaders, nullptr);
        const wxfeLclHdrT *server = wxferspFindLocal(c.ctx->localHeaders, "Server");
        ASSERT_NE(server, nullptr);
        // The value is taken by its stored length and does not rely on a terminating zero.
        EXPECT_EQ(std::string(server->pValue, server->valueLen),
                  std::string(wxferspServerToken()) + " (" + k.annotation + ")");
    }
    g_sec.debugInfoHeader = 0;
    statistics_timerCount.store(savedNow);
}
