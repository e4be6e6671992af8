// Delimiter scanners: the four delimiter tables, runs of the delimiter's
// first character, the end of input, text cut by block ends, and the
// text in UTF-8 and UTF-16 data.
#include "vektest.h"

#include <string>
#include "test_tmp.h"

namespace {

// Test fixture that owns a toolkit context, the buffer context built on it and the collector of
// its errors. The toolkit keeps the address of col, so a Scan has to stay where it was
// constructed.
struct Scan {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    std::string text;
    explicit Scan(const char *data = "UTF8")
    {
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", data, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    ~Scan()
    {
        // Teardown runs against the order of construction: the buffers go first, then the memory
        // set up on x, and x last.
        VxpbufCloseAll(&d);
        VezMemTerm(d.mem);
        XmlDestroyCtx(x);
    }
    void Push(const std::string &t)
    {
        // Kept in a member because the push gets a pointer into the string, which then lives as
        // long as the scan does.
        text = t;
        ASSERT_EQ(VxpbufPushString(&d, reinterpret_cast<uint8_t *>(text.data()), text.size(), nullptr, nullptr, nullptr),
                  0u);
    }
};

}  // namespace

TEST(VxpScan, DelimiterTablesAndSlidingWindows)
{
    struct Row { const char *in; const uint16_t *delim; uint32_t rc; const char *text; const char *rest; };
    const Row rows[] = {
        {"a comment-->x", vxppar_eocom, 0, "a comment", ">x"},  // the caller checks the ">"
        {"a-b-->", vxppar_eocom, 0, "a-b", ">"},
        {"target data?" "?>z", vxppar_eopi, 0, "target data?", "z"},
        {"a]]]>b", vxppar_eocdat, 0, "a]", "b"},
        {"a]]b]]>", vxppar_eocdat, 0, "a]]b", ""},
        {"]]]]]>", vxppar_eocdat, 0, "]]]", ""},
        {"<![x]>rest", vxppar_eodtd, 0, "<![x", "rest"},
        {"no end", vxppar_eocom, 213, nullptr, nullptr},
        {"no end ]]", vxppar_eocdat, 214, nullptr, nullptr},
        {"no end ?", vxppar_eopi, 215, nullptr, nullptr},
        {"no end ]", vxppar_eodtd, 7, nullptr, nullptr},
        {"caf\xC3\xA9 \xE2\x82\xAC-->", vxppar_eocom, 0, "caf\xC3\xA9 \xE2\x82\xAC", ">"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        Scan t;
        t.Push(r.in);
        void *text = nullptr;
        EXPECT_EQ(VezParseMultiUntil(&t.d, 0, r.delim, &text), r.rc);
        // At the end of input each table has its own error code, which must be both returned and
        // reported to the handler.
        if (r.rc) {
            EXPECT_EQ(t.col.last, r.rc);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(static_cast<const char *>(text), r.text);
        std::string rest;
        for (uint32_t c; (c = VezParseMultiNextChar(&t.d)) != 0;) rest += static_cast<char>(c);
        EXPECT_EQ(rest, r.rest);
    }
}

TEST(VxpScan, TextAcrossBlocksAndInUtf16Data)
{
    std::string body;
    // Lines from 100 on take 17 bytes, so cuts 64 bytes apart fall at every position of a line,
    // also inside the euro sign, the "]]" and the "\r\n".
    for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + " \xE2\x82\xAC ]]\r\n";
    std::string path = TestTmpPath("vekscanXXXXXX");
    int fd = mkstemp(path.data());
    std::string doc = body + "]]>tail";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    std::string want;
    for (int i = 0; i < 200; ++i) want += "line " + std::to_string(i) + " \xE2\x82\xAC ]]\n";
    for (const char *data : {"UTF8", "UTF16"}) {
        SCOPED_TRACE(data);
        Scan t(data);
        VezSetBufferSize(&t.d, 64);
        ASSERT_EQ(VxpbufPushFile(&t.d, path.c_str(), nullptr, nullptr, nullptr, 0, 0), 0u);
        void *text = nullptr;
        ASSERT_EQ(VezParseMultiUntil(&t.d, 0, vxppar_eocdat, &text), 0u) << t.col.all;
        if (strcmp(data, "UTF8") == 0) {
            EXPECT_EQ(std::string(static_cast<const char *>(text)), want);
        } else {
            char *u8 = XmlU2(t.x, static_cast<const uint16_t *>(text), t.x->utf8Lid);
            ASSERT_NE(u8, nullptr);
            EXPECT_EQ(std::string(u8), want);
            XmlFree(t.x, u8);
        }
        EXPECT_EQ(t.d.line, 201u);
        EXPECT_EQ(VezParseMultiNextChar(&t.d), static_cast<uint32_t>('t'));
    }
    unlink(path.c_str());
}

TEST(VxpScan, OneTokenChecks)
{
    Scan t;
    t.Push("-CDATA[x-CDAT]");
    EXPECT_EQ(VezParseseMultiCheckMinus(&t.d), 0u);
    EXPECT_EQ(VezParseseMultiCheckCData(&t.d), 0u);
    // This check meets "x" and fails but still consumes it, since the next one finds the "-"
    // behind it.
    EXPECT_EQ(VezParseseMultiCheckMinus(&t.d), 205u);
    EXPECT_EQ(VezParseseMultiCheckMinus(&t.d), 0u);
    EXPECT_EQ(VezParseseMultiCheckCData(&t.d), 206u);
}
