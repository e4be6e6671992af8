// The string builder, HTML and XML escaping, and joining a pointer array
// into a text pool.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// ---- Builder ---------------------------------------------------------------

TEST(StringBuilder, InitGivesA2048ByteBlock)
{
    // Init hands out one 2048-byte block that also holds the allocator's header, so the usable
    // capacity is 2048 less genCtxHdrSize_wxmmg. The text starts as an empty, terminated string,
    // and the builder can be read before anything is written to it.
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    EXPECT_EQ(sb.capacity, 2048u - genCtxHdrSize_wxmmg);
    EXPECT_EQ(sb.length, 0u);
    EXPECT_STREQ(sb.pBuf, "");
    EXPECT_EQ(sb.pCtx, pDefaultCtx_wxmmg);
    EXPECT_EQ(wxmmGetBlkCtx(sb.pBuf), pDefaultCtx_wxmmg);
    wxstrzsbFree(&sb);
    // Free clears the buffer pointer, which marks the builder as having no block;
    // FreedBuilderStartsAgain relies on that state.
    EXPECT_EQ(sb.pBuf, nullptr);
}

TEST(StringBuilder, FormattingThreeThousandCharactersGrowsOnce)
{
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    // 3000 characters do not fit the first block, but one step of 2048 bytes gives 4096 less the
    // header, which is enough.
    std::string big(3000, 'q');
    wxstrzsbWriteFormatString(&sb, "%s", big.c_str());
    EXPECT_EQ(sb.capacity, 4096u - genCtxHdrSize_wxmmg);
    EXPECT_EQ(sb.length, 3000u);
    EXPECT_EQ(std::string(sb.pBuf), big);
    wxstrzsbFree(&sb);
}

TEST(StringBuilder, OutputThatFillsTheFreeSpaceIsFormattedAgain)
{
    // Exactly capacity - 1 characters could have been cut: the builder
    // grows and formats again, keeping a spare byte after the NUL.
    const uint32_t cap = 2048u - genCtxHdrSize_wxmmg;
    // A result that fits must leave a spare byte after the NUL. With cap - 2 characters the text
    // and NUL take cap - 1 bytes, so nothing grows; with cap - 1 they would take all cap bytes, so
    // a step of 2048 is added. The last two rows repeat this edge one step further up.
    struct Case { uint32_t chars; uint32_t capAfter; } cases[] = {
        {cap - 2, cap}, {cap - 1, cap + 2048}, {cap, cap + 2048}, {cap + 2048 - 2, cap + 2048},
        {cap + 2048 - 1, cap + 4096},
    };
    for (const Case &c : cases) {
        // A fresh builder for each case makes the growth start from cap; a reused one would keep
        // the capacity of the case before.
        wxstrzsb sb;
        wxstrzsbInit(&sb);
        std::string t(c.chars, 'a');
        wxstrzsbWriteFormatString(&sb, "%s", t.c_str());
        EXPECT_EQ(sb.capacity, c.capAfter) << c.chars;
        EXPECT_EQ(sb.length, c.chars);
        EXPECT_EQ(std::string(sb.pBuf), t);
        wxstrzsbFree(&sb);
    }
}

TEST(StringBuilder, WriteReplacesAndAppendAdds)
{
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    wxstrzsbWriteFormatString(&sb, "%d-%s", 42, "x");
    EXPECT_STREQ(sb.pBuf, "42-x");
    // Append continues at the current length, over the old NUL, while Write starts at offset 0 and
    // drops the old text together with its length: 4 characters become 11 here, and then 3.
    wxstrzsbAppendFormatString(&sb, "[%05u]", 7u);
    EXPECT_STREQ(sb.pBuf, "42-x[00007]");
    wxstrzsbWriteFormatString(&sb, "%s", "new");
    EXPECT_STREQ(sb.pBuf, "new");
    EXPECT_EQ(sb.length, 3u);
    // Many appends across several growths keep every argument intact.
    std::string model = "new";
    // The 600 pieces add 7090 characters to the 3 already there, so the block has to grow several
    // times. An attempt that runs out of room has already used up its argument list, and
    // formatting again needs a fresh one; a stale list would show up as a wrong number or string
    // in the comparison with the model.
    for (int i = 0; i < 600; ++i) {
        wxstrzsbAppendFormatString(&sb, "<%d:%s>", i, "abcdef");
        model += "<" + std::to_string(i) + ":abcdef>";
    }
    EXPECT_EQ(std::string(sb.pBuf), model);
    EXPECT_EQ(sb.length, model.size());
    // The comparison is strict because formatted output keeps a spare byte beyond the NUL.
    EXPECT_GT(sb.capacity, sb.length + 1);
    wxstrzsbFree(&sb);
}

TEST(StringBuilder, AppendString)
{
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    // The return value is the place where the added text begins, not the start of the buffer:
    // offset 0 for the first append, 3 for the second. Growth may move the block, so such a
    // pointer should not be kept across later appends.
    char *at = wxstrzsbAppendString(&sb, "abc");
    EXPECT_EQ(at, sb.pBuf);
    at = wxstrzsbAppendString(&sb, "def");
    EXPECT_EQ(at, sb.pBuf + 3);
    EXPECT_STREQ(sb.pBuf, "abcdef");
    // A null string adds nothing and still returns the current end of the text.
    at = wxstrzsbAppendString(&sb, nullptr);
    EXPECT_EQ(at, sb.pBuf + 6);
    EXPECT_EQ(sb.length, 6u);

    // No room for the NUL: grow by the larger of 2048 and the shortfall.
    const uint32_t cap = sb.capacity;
    // 6 characters, cap - 7 more and the NUL make exactly cap bytes. Unlike formatted output, a
    // plain append may use the last byte, so the capacity stays as it was.
    std::string fill(cap - 6 - 1, 'f');   // leaves exactly the NUL's byte
    wxstrzsbAppendString(&sb, fill.c_str());
    EXPECT_EQ(sb.capacity, cap);
    // The text now needs cap + 1 bytes. The shortfall is 1, so the minimum step of 2048 applies.
    wxstrzsbAppendString(&sb, "g");
    EXPECT_EQ(sb.capacity, cap + 2048);
    std::string huge(10000, 'h');
    // Length is now cap and capacity is cap + 2048. Adding 10000 characters and a NUL falls short
    // by 10001 - 2048 = 7953 bytes, more than the minimum step, so the block grows by exactly that
    // much and the NUL lands in its last byte.
    uint32_t len = sb.length, capBefore = sb.capacity;
    wxstrzsbAppendString(&sb, huge.c_str());
    EXPECT_EQ(sb.capacity, capBefore + (len + 10000 - capBefore + 1));
    EXPECT_EQ(sb.length, len + 10000);
    EXPECT_EQ(sb.pBuf[sb.length], '\0');
    wxstrzsbFree(&sb);
}

TEST(StringBuilder, ResetAndCut)
{
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    wxstrzsbAppendString(&sb, "hello world");
    wxstrzsbResetStringLen(&sb, 5);
    EXPECT_STREQ(sb.pBuf, "hello");
    EXPECT_EQ(sb.length, 5u);
    wxstrzsbResetStringLen(&sb, 0);
    EXPECT_STREQ(sb.pBuf, "");
    EXPECT_EQ(sb.length, 0u);
    wxstrzsbAppendString(&sb, "x");
    wxstrzsbResetString(&sb);
    EXPECT_STREQ(sb.pBuf, "");
    EXPECT_EQ(sb.length, 0u);
    // A length equal to the capacity would put the NUL one byte past the block, so the call
    // aborts. EXPECT_EXIT runs it in a child process, which leaves sb intact here for the Free
    // that follows.
    EXPECT_EXIT(wxstrzsbResetStringLen(&sb, sb.capacity), testing::KilledBySignal(SIGABRT), "");
    wxstrzsbFree(&sb);
}

TEST(StringBuilder, FreedBuilderStartsAgain)
{
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    wxstrzsbFree(&sb);
    // No second Init comes between: an append to a builder without a block has to get one itself.
    wxstrzsbAppendFormatString(&sb, "%s", "again");
    EXPECT_STREQ(sb.pBuf, "again");
    wxstrzsbFree(&sb);
}

// ---- Escaping --------------------------------------------------------------

std::string Html(const std::string &in, uint32_t size = 256)
{
    // The escaper returns the number of bytes written, and the result is cut to that count.
    // Lengths are passed explicitly, so zero bytes in the input survive the round trip.
    std::string out(size, '\0');
    uint32_t n = Utl_HTMLEscapeString(out.data(), size, in.data(), static_cast<uint32_t>(in.size()));
    return out.substr(0, n);
}

std::string Xml(const std::string &in, uint32_t size = 256, uint32_t *consumed = nullptr)
{
    std::string out(size, '\0');
    uint32_t used = 0;
    // The consumed count is always collected, because callers that pass no pointer for it still
    // need a valid place for the escaper to write to.
    uint32_t n = Utl_XMLEscapeString(out.data(), size, in.data(), static_cast<uint32_t>(in.size()), &used);
    if (consumed) *consumed = used;
    return out.substr(0, n);
}

TEST(Escaping, TablesReplaceExactlyTheirBytes)
{
    int html = 0, xml = 0;
    for (int i = 0; i < 256; ++i) {
        html += htmlEscapeCharTable[i] != nullptr;
        xml += xmlEscapeCharTable[i] != nullptr;
    }
    EXPECT_EQ(html, 10);
    // 163 is the sum of 31 control bytes (0x00 to 0x1F without the newline), the three characters
    // <, % and &, and the 129 bytes from 0x7F to 0xFF.
    EXPECT_EQ(xml, 163);
    EXPECT_STREQ(xmlEscapeCharTable[0x0D], "%0D");
    EXPECT_STREQ(xmlEscapeCharTable[0x7F], "%7F");
    EXPECT_STREQ(xmlEscapeCharTable[0xFF], "%FF");
    EXPECT_STREQ(xmlEscapeCharTable[0x00], "%00");
    EXPECT_EQ(xmlEscapeCharTable[uint8_t{'\n'}], nullptr);
    EXPECT_EQ(xmlEscapeCharTable[uint8_t{'>'}], nullptr);
    EXPECT_STREQ(htmlEscapeCharTable[uint8_t{'\''}], "&#39;");
}

TEST(Escaping, Html)
{
    // The zero byte needs the constructor with a length, since a plain literal would end at it.
    // High bytes pass through unchanged here, while the XML table turns them into percent form.
    struct Case { std::string in; std::string out; } cases[] = {
        {"<b>", "&#60;b&#62;"},
        {"\"", "&#34;"},
        {"a=b/c", "a=b/c"},
        {"%&'()+;", "&#37;&#38;&#39;&#40;&#41;&#43;&#59;"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xE9\n", "\xE9\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Html(c.in), c.out) << c.in;
}

TEST(Escaping, HtmlStopsAtAReplacementThatDoesNotFit)
{
    // Each replacement takes 5 bytes, so 7 bytes hold one and 10 hold both. The buffer may be
    // filled to its last byte because no NUL is added, and a replacement goes in whole or not at
    // all.
    EXPECT_EQ(Html("<<", 7), "&#60;");
    EXPECT_EQ(Html("<<", 10), "&#60;&#60;");
    EXPECT_EQ(Html("ab<", 6), "ab");
    EXPECT_EQ(Html("abcdef", 4), "abcd");
    EXPECT_EQ(Html("x", 0), "");
}

TEST(Escaping, Xml)
{
    // Markup characters become hexadecimal references, control and high bytes become %XX. A
    // literal % is replaced as well, so it cannot be mistaken for the start of such a %XX.
    struct Case { std::string in; std::string out; } cases[] = {
        {"a<b>%c\t", "a&#x3C;b>&#x25;c%09"},
        {"l1\nl2", "l1\nl2"},
        {"&\r", "&#x26;%0D"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {std::string("\0", 1), "%00"},
        {"\"'", "\"'"},
    };
    for (const Case &c : cases) {
        uint32_t used = 0;
        EXPECT_EQ(Xml(c.in, 256, &used), c.out) << c.in;
        EXPECT_EQ(used, c.in.size());
    }
}

TEST(Escaping, XmlReportsWhatItConsumedSoTheCallerCanContinue)
{
    uint32_t used = 99;
    // Two replacements of 6 bytes need 12, so only the first goes into 10 and one input byte
    // counts as consumed. The count is in input bytes, not output bytes.
    EXPECT_EQ(Xml("&&", 10, &used), "&#x26;");
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(Xml("ab\x01", 4, &used), "ab");
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(Xml("abcdef", 3, &used), "abc");
    EXPECT_EQ(used, 3u);

    // Flushing and continuing with the rest gives the whole escaped text.
    std::string src = "x<y & z%\t\xC3\xA9 end\n";
    std::string whole = Xml(src, 1024), pieced;
    size_t at = 0;
    // Seven bytes hold the longest replacement in this text, 6 bytes, so each pass moves forward;
    // the first takes "x<" and fills the buffer exactly. The assertion on n keeps a pass without
    // progress from looping forever.
    while (at < src.size()) {
        uint32_t n = 0;
        std::string out(7, '\0');
        uint32_t w = Utl_XMLEscapeString(out.data(), 7, src.data() + at, static_cast<uint32_t>(src.size() - at), &n);
        ASSERT_GT(n, 0u);
        pieced += out.substr(0, w);
        at += n;
    }
    EXPECT_EQ(pieced, whole);
}

// ---- Joining ---------------------------------------------------------------

class JoinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pool is created from ctx and has no free of its own here, so ctx has to be made
        // first and freed last.
        ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        pool = wxuttplNew(ctx, 256);
        PA_CreatePointerArray(&pa, 4);
    }
    void TearDown() override
    {
        PA_FreePointerArray(&pa);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    std::string Join(std::initializer_list<const char *> items)
    {
        // The array is built anew for each call, so pointers of an earlier join cannot slip into
        // this one. A null result is shown as <null> to keep it apart from an empty string.
        PA_FreePointerArray(&pa);
        PA_CreatePointerArray(&pa, 4);
        for (const char *i : items) PA_AddPointer(&pa, const_cast<char *>(i));
        char *r = wxutstrPAtoTP(&pa, pool);
        return r ? std::string(r) : std::string("<null>");
    }
    wxmmCtx *ctx = nullptr;
    wxuttpl *pool = nullptr;
    PA_PointerArray pa{};
};

TEST_F(JoinTest, StringsAndFirstBytesOfSeparators)
{
    // Entries 0, 2 and 4 are copied whole, and entries 1 and 3 give only their first byte. A null
    // string adds nothing but keeps the separators around it, and a separator after the last
    // string is dropped.
    EXPECT_EQ(Join({"a", "/", "b", "?", "c"}), "a/b?c");
    EXPECT_EQ(Join({"only"}), "only");
    EXPECT_EQ(Join({"path", "//x", "q"}), "path/q");   // only the first byte
    EXPECT_EQ(Join({"a", "/", nullptr, "?", "c"}), "a/?c");
    EXPECT_EQ(Join({"a", "/", "b", "?"}), "a/b");        // up to the last string
    EXPECT_EQ(Join({"a", "", "b"}), "ab");
    EXPECT_EQ(Join({}), "");
    // The joined text has 1004 characters, well beyond the 256 given to wxuttplNew, so the pool
    // has to cope with a request larger than that.
    std::string longText(1000, 'L');
    EXPECT_EQ(Join({longText.c_str(), "&", "end"}), longText + "&end");
}

}  // namespace
