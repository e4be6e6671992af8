// State 12 on a fetched response: the stored length made to match the
// body, the chunked framing gone, a compressible body stored gzip with
// its head changed to match, and the compression statistics counted.
#include "../os/origin_env.h"

#include <zlib.h>

#include <string>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "compression/wxco.h"
#include "http/wxht.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "stored_resp.h"

namespace {

// Runs the response transform step on hand-built fetched responses and checks the stored copy it
// leaves: body, headers, lengths and counters. The fixture points the global configuration at its
// own members and prepares the compression pool. Fetched then builds a context with a parsed
// origin head and a body already stored, the tests call the step on it, and Body and Header read
// the result back. Text supplies repeatable input, and Inflate undoes the gzip for comparison with
// it.
std::string Text(size_t n)
{
    static const char *words[] = {"cache ", "origin ", "gzip ", "<p>", "</p>\n", "brigade "};
    std::string s;
    // i = 5 gives (35 + 1) % 6 = 0, the word of i = 0 again, so the text is the same on every run
    // and repetitive enough to shrink well. The resize cuts the overshoot of the last word.
    for (size_t i = 0; s.size() < n; ++i) s += words[(i * 7 + i / 5) % 6];
    s.resize(n);
    return s;
}

bool Inflate(const std::string &gz, std::string *out)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a raw deflate or zlib
    // stream fails here as well as a corrupt one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    out->clear();
    char buf[65536];
    int r;
    // Z_OK means more output may follow than one buffer holds. A truncated stream also ends the
    // loop, because inflate answers Z_BUF_ERROR once it can make no progress.
    do {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
    } while (r == Z_OK);
    inflateEnd(&z);
    // Requiring no input left over rejects bytes stored after the gzip trailer, which Z_STREAM_END
    // alone would not show.
    return r == Z_STREAM_END && z.avail_in == 0;
}

// The configuration structs and the list text are members because globalCfg points into them; they
// have to live until TearDown has reset those pointers.
class Transform : public OriginTest {
protected:
    XMLCfg_MiscT misc{};
    XMLCfg_InternalT internal{};
    XMLCfg_SecurityT security{};
    XMLCfg_SecurityT *savedSecurity = nullptr;
    std::string lists = "DEFAULT";
    void SetUp() override
    {
        OriginTest::SetUp();
        wxstrInit();
        // Header limits for the parsed origin heads.
        savedSecurity = globalCfg.security;
        security.maxSingleHeaderSize = 8192;
        security.maxTotalHeaderSize = 65536;
        globalCfg.security = &security;
        misc.compressionAlwaysList = misc.compressionNeverList = lists.data();
        misc.compressionFileExtAlwaysList = misc.compressionFileExtNeverList = lists.data();
        internal.misc = &misc;
        globalCfg.internal = &internal;
        wxbeCompressStatsInit(wxbeGrpCompStatsX);
        wxbrBrigadeStartup();
        if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        wxcoPoolInit(2);
    }
    void TearDown() override
    {
        // Both pointers lead into this fixture object, which is destroyed after the test, so they
        // are reset before the base class tears down.
        globalCfg.internal = nullptr;
        globalCfg.security = savedSecurity;
        OriginTest::TearDown();
    }
};

struct Fetched {
    wxbeCtxT ctx{};
    wxmmCtx *mem = nullptr;
    std::string head;
    // With framing by length, the announced value goes into the context, the parsed head and the
    // stored headers, while bodyStored holds the real size. The two may differ: 1000 announced
    // with a 900-byte body leaves the step a length to correct. Other framings set contentLength
    // to -1.
    Fetched(const std::string &type, uint32_t framing, int64_t announced, const std::string &body)
    {
        mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        ctx.pMemCtx = mem;
        ctx.magic = wxbeCtxMagic;
        ctx.status = 200;
        ctx.framing = framing;
        ctx.contentLength = framing == wxbeFrameLength ? announced : -1;
        head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
        if (framing == wxbeFrameLength) head += "Content-Length: " + std::to_string(announced) + "\r\n";
        if (framing == wxbeFrameChunked) head += "Transfer-Encoding: chunked\r\n";
        head += "\r\n";
        ctx.pRes = wxhtresNew(mem);
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // hence EXPECT.
        EXPECT_EQ(wxhtresFromBuffer(ctx.pRes, 0, head.data(), static_cast<uint32_t>(head.size())), 0);
        Cache_DocumentBufferListInit(&ctx.pDocBufList);
        wxcaDocBufListT *l = ctx.pDocBufList;
        l->refCount = 1;
        wxcaStoredSetStatus(l->response, 200, "OK");
        StoredAdd(l->response, "Content-Type", type.c_str());
        if (framing == wxbeFrameLength)
            StoredAdd(l->response, "Content-Length", std::to_string(announced).c_str());
        wxcaBodyAppend(l, body.data(), static_cast<uint32_t>(body.size()), 8192);
        ctx.bodyStored = static_cast<int64_t>(body.size());
    }
    // pRes was allocated from mem, so the memory context goes last; the compression state is
    // cleaned up while the rest of the context is still whole.
    ~Fetched()
    {
        wxbeCompressCleanUp(&ctx);
        (void)Cache_ReleaseDocumentBufferList(ctx.pDocBufList);
        wxhtresDelete(ctx.pRes);
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
    }
    std::string Body() const
    {
        std::string s;
        // The body may be spread over several buffers; joining them by len in chain order keeps
        // the zero bytes a gzip stream can contain.
        for (const wxcaBufT *b = ctx.pDocBufList->body.pFirst; b; b = b->pNext) s.append(b->pData, b->len);
        return s;
    }
    std::string Header(const char *name) const
    {
        const char *v = StoredValue(ctx.pDocBufList->response, name);
        return v ? v : "";
    }
};

uint64_t Agg(const GStatsT &s) { return s.curSinceReset; }

// The compressed bytes of every context's own row.
uint64_t RowsCompressed(void)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < wxGzCompContextList.nContexts; ++i)
        n += wxGzCompContextList.contexts[i]->stats.wxcoCompressSize.curSinceReset;
    return n;
}

TEST_F(Transform, StoredCopiesAndTheirHeads)
{
    struct Case {
        const char *name;
        std::string type;
        uint32_t framing;
        int64_t announced;     // Content-Length of the head (framing by length)
        std::string body;
        // Rows with compressed set do not use length: the gzip size is known only after the run,
        // so the header is compared with the stored body instead.
        bool compressed;
        std::string length;    // stored Content-Length
    };
    const std::string big = Text(50000);
    const Case cases[] = {
        {"html by length", "text/html", wxbeFrameLength, 50000, big, true, ""},
        {"chunked html", "text/html", wxbeFrameChunked, -1, Text(3000), true, ""},
        {"png to the close", "image/png", wxbeFrameClose, -1, Text(3000), false, "3000"},
        {"chunked png: the chunk sum", "image/png", wxbeFrameChunked, -1, Text(2500), false, "2500"},
        {"length and body disagree: the body's", "image/png", wxbeFrameLength, 1000, Text(900), false, "900"},
        {"empty html", "text/html", wxbeFrameClose, -1, "", false, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counters carry over from case to case, so they are read before the step and only their
        // growth is compared. A type without a row yet counts as zero.
        const uint64_t inBefore = Agg(wxGzCompContextList.aggregated.wxcoUncompressSize);
        const uint64_t outBefore = Agg(wxGzCompContextList.aggregated.wxcoCompressSize);
        const uint64_t opsBefore = Agg(wxGzCompContextList.aggregated.wxcoCompleteCount);
        const uint64_t rowsBefore = RowsCompressed();
        const compStatsX *row = wxbeCompressRow("text/html");
        const uint64_t respBefore = row ? row->Responses.curSinceReset : 0;
        Fetched f(c.type, c.framing, c.announced, c.body);
        wxbeDecideCompression(&f.ctx);
        EXPECT_EQ(f.ctx.bCompress, 0u) << "only a body going to the cache is compressed";
        f.ctx.bBodyToCache = 1;
        wxbeDecideCompression(&f.ctx);
        // The choice does not depend on the body size: empty HTML still gets bCompress 1, but the
        // step then leaves it uncompressed with length 0. The || binds tighter than ?:, so the
        // whole condition picks 1 or 0.
        EXPECT_EQ(f.ctx.bCompress, c.compressed || (c.body.empty() && c.type == "text/html") ? 1u : 0u);
        ASSERT_EQ(wxbeStateTransformResponse(&f.ctx), wxbeStParseBody);
        EXPECT_EQ(f.ctx.result, 0u);
        const wxcaDocBufListT *l = f.ctx.pDocBufList;
        EXPECT_EQ(l->bBodyCompressed, c.compressed ? 1u : 0u);
        EXPECT_EQ(f.Header("Transfer-Encoding"), "");
        if (c.compressed) {
            const std::string gz = f.Body();
            std::string plain;
            EXPECT_TRUE(Inflate(gz, &plain));
            EXPECT_TRUE(plain == c.body) << plain.size() << " bytes decompressed";
            EXPECT_LT(gz.size(), c.body.size());
            EXPECT_EQ(f.Header("Content-Encoding"), "gzip");
            EXPECT_EQ(f.Header("Vary"), "Accept-Encoding");
            EXPECT_EQ(f.Header("Content-Length"), std::to_string(gz.size()));
            EXPECT_EQ(l->httpContentLengthBeforeCompression, static_cast<int32_t>(c.body.size()));
            EXPECT_EQ(l->isSmallDocument, 0u);
            // The statistics: one stream more, its sizes, one response of
            // the type stored.
            EXPECT_EQ(Agg(wxGzCompContextList.aggregated.wxcoUncompressSize) - inBefore, c.body.size());
            EXPECT_EQ(Agg(wxGzCompContextList.aggregated.wxcoCompressSize) - outBefore, gz.size());
            EXPECT_EQ(Agg(wxGzCompContextList.aggregated.wxcoCompleteCount) - opsBefore, 1u);
            EXPECT_EQ(RowsCompressed() - rowsBefore, gz.size()) << "the context's own row counts the same";
            ASSERT_NE(wxbeCompressRow("text/html"), nullptr);
            EXPECT_EQ(wxbeCompressRow("text/html")->Responses.curSinceReset - respBefore, 1u);
        } else {
            EXPECT_TRUE(f.Body() == c.body) << f.Body().size() << " bytes stored";
            EXPECT_EQ(f.Header("Content-Encoding"), "");
            EXPECT_EQ(f.Header("Vary"), "");
            EXPECT_EQ(f.Header("Content-Length"), c.length);
            // -1 marks a body stored as it came; the compressed branch expects the original size
            // here, 50000 for the first row.
            EXPECT_EQ(l->httpContentLengthBeforeCompression, -1);
            EXPECT_EQ(Agg(wxGzCompContextList.aggregated.wxcoUncompressSize), inBefore);
        }
        // The context went back to the pool.
        EXPECT_TRUE(f.ctx.pCompress == nullptr || f.ctx.pCompress->base.pCtx == nullptr);
        EXPECT_NE(wxGzCompContextList.pFreeList, nullptr);
    }
}

// A type the table is still learning: the measured sizes go into its row.
TEST_F(Transform, MeasuredSizesTeachTheTable)
{
    const std::string body = Text(20000);
    for (int i = 1; i <= 2; ++i) {
        Fetched f("text/x-learned", wxbeFrameLength, 20000, body);
        // bCompress is set by hand, without wxbeDecideCompression, so the test does not depend on
        // what would be decided for this type.
        f.ctx.bBodyToCache = 1;
        f.ctx.bCompress = 1;
        ASSERT_EQ(wxbeStateTransformResponse(&f.ctx), wxbeStParseBody);
        const compStatsX *r = wxbeCompressRow("text/x-learned");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Attempts.curSinceReset, static_cast<uint64_t>(i));
        // The same text gives the same gzip size in both rounds, so the totals are i times one
        // result: 20000 bytes before compression after the first round, 40000 after the second.
        EXPECT_EQ(r->beforeSize.curSinceReset, 20000u * i);
        EXPECT_EQ(r->afterSize.curSinceReset, f.Body().size() * i);
    }
}

}  // namespace
