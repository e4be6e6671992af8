// The parse entry points: the fronts of each source kind, a DTD alone,
// and a named DTD before the document.
#include "vektest.h"

#include <string>
#include "test_tmp.h"

namespace {

// The destructor body ends the context while col is still alive, so the handler's pointer to the
// collector stays valid for the whole life of the context.
struct Entry {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Entry(const VezSaxCallbacks *sax = nullptr)
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitialize(&err, nullptr, nullptr, nullptr, &Collected::Handler, &col, sax, nullptr, nullptr,
                            nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
    }
    ~Entry() { EXPECT_EQ(VezTerminate(ctx), 0u); }
};

// mkstemp overwrites the X characters in path, so the returned string is the name of the file
// really created. The file stays on disk and the caller has to unlink it.
std::string Temp(const std::string &bytes)
{
    TEST_TMP_TEMPLATE(path, "vekentXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

// Any non-zero result from a SAX callback counts as a refusal; RefusedEndOfDocument installs this
// one.
int RefuseEnd(void *) { return 1; }

}  // namespace

TEST(VezEntry, BufferFronts)
{
    Entry t;
    // The length decides, not the text: a length of 0 is an empty document even though the pointer
    // leads to four characters. It is refused by return code alone, with no message to the
    // handler.
    EXPECT_EQ(VezBufferParse(t.ctx, "<a/>", 0, nullptr, nullptr, nullptr, 0), 229u);
    EXPECT_EQ(t.col.calls, 0);
    EXPECT_EQ(VezBufferParse(nullptr, "<a/>", 4, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(VezBufferParse(t.ctx, "<a>x</a>", 8, nullptr, nullptr, nullptr, 0), 0u);
    ASSERT_NE(t.ctx->docElement, nullptr);
    EXPECT_STREQ(static_cast<const char *>(t.ctx->docElement->name), "a");
    // The context takes another document after a successful one. Here the end tag does not match
    // its start tag.
    EXPECT_EQ(VezBufferParse(t.ctx, "<a>x</b>", 8, nullptr, nullptr, nullptr, 0), 225u);
}

TEST(VezEntry, FileAndStdioFronts)
{
    std::string path = Temp("<?xml version='1.0'?>\n<r><s/></r>\n");
    Entry t;
    // Without a whitelist a URI outside is refused; a file name is read.
    EXPECT_EQ(VezURIParse(t.ctx, path.c_str(), nullptr, nullptr, nullptr, 0), 261u) << t.col.all;
    EXPECT_EQ(VezFileParse(t.ctx, path.c_str(), nullptr, nullptr, nullptr, 0), 0u) << t.col.all;
    // The stream belongs to the test, which closes it itself after the parse.
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VezStdioParse(t.ctx, fp, nullptr, nullptr, nullptr, 0), 0u) << t.col.all;
    fclose(fp);
    ASSERT_NE(t.ctx->docElement, nullptr);
    EXPECT_STREQ(static_cast<const char *>(t.ctx->docElement->name), "r");
    unlink(path.c_str());
}

TEST(VezEntry, DtdAloneNeedsAName)
{
    Entry t;
    // All 16 bytes form a complete declaration, so the refusal comes from the null name. It is a
    // plain return of 1, without a message.
    EXPECT_EQ(VezDTDParse(t.ctx, "<!ELEMENT a ANY>", 16, nullptr, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(t.col.calls, 0);
    EXPECT_EQ(VezDTDParse(nullptr, "x", 1, nullptr, "d", nullptr, nullptr, 0), 1u);
}

TEST(VezEntry, DocumentIsParsedWhenTheDtdFails)
{
    Entry t;
    std::string doc = "<a>x</a>";
    // The declaration breaks off after its keyword, so the DTD stage fails, yet the result is that
    // of the document.
    EXPECT_EQ(VezBufferParseWithDTD(t.ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, "<!ELEMENT", 9, "d", 0),
              0u);
    EXPECT_FALSE(t.col.all.empty());   // the DTD stage reported its failure
    ASSERT_NE(t.ctx->docElement, nullptr);
    EXPECT_EQ(VezBufferParseWithDTD(t.ctx, doc.data(), 0, nullptr, nullptr, nullptr, "x", 1, "d", 0), 229u);
    // The DTD source is null here, which counts as a bad argument and returns 1, unlike a DTD that
    // is present but malformed.
    EXPECT_EQ(VezParseWithDTD(t.ctx, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), VEZ_SRC_KIND_BUFFER, nullptr, 0,
                              "d", nullptr, nullptr, nullptr, 0),
              1u);
    std::string missing = TestTmpPath("vek-no-such-dtd-file");
    std::string path = Temp(doc);
    // Drops the messages of the parses above, so that the number checked below can only come from
    // the file parse.
    t.col = Collected();
    EXPECT_EQ(VezFileParseWithDTD(t.ctx, path.c_str(), nullptr, nullptr, nullptr, missing.c_str(), "d", 0), 0u);
    EXPECT_EQ(t.col.last, 202u) << t.col.all;
    unlink(path.c_str());
}

TEST(VezEntry, RefusedEndOfDocument)
{
    VezSaxCallbacks sax = {};
    // The other callbacks stay null from the initializer. The struct is declared before the Entry,
    // so it outlives the context that uses it.
    sax.endDocument = &RefuseEnd;
    Entry t(&sax);
    EXPECT_EQ(VezBufferParse(t.ctx, "<a/>", 4, nullptr, nullptr, nullptr, 0), 222u);
}
