// The ESI scanner's token stream: each input as one chunk, split into two
// chunks at every offset, and one byte per chunk, must give the same tokens.
#include <gtest/gtest.h>

#include <algorithm>

#include "esi_env.h"

namespace {

// One input and the exact list of strings Tokens() must return for it. The lists are compared as a
// whole, so a missing, extra or reordered token fails the case just as a wrong value does.
struct ScanCase {
    const char *name;
    // A std::string and not a C string, so that a body can hold a zero byte. Such a row must pass
    // the length itself: "ab\0<esi:vars>" is 2 + 1 + 10 = 13 bytes, and without the 13 the body
    // would end after "ab".
    std::string body;
    std::vector<std::string> tokens;
};

// Every list ends in "$end", and where the scanner refuses the input, ERRORTOKEN stands right
// before it. Some rows are meant to be read in pairs: after a request_header the text "zz" yields
// no token, while after an include the same "zz" comes out as YYTEXT(zz). A change to one row of
// such a pair should be checked against the other.
const ScanCase kCases[] = {
    {"plain text", "abc\ndef", {"YYTEXT(abc\ndef)", "EOB", "$end"}},
    {"empty body", "", {"EOB", "$end"}},
    {"include between texts", "x<esi:include src=\"a\"/>y",
     {"YYTEXT(x)", "BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(a)", "SLASH_END", "YYTEXT(y)", "EOB", "$end"}},
    {"upper-case prefix is text", "<ESI:include src=\"a\"/>", {"YYTEXT(<ESI:include src=\"a\"/>)", "EOB", "$end"}},
    {"upper-case name is an unknown element", "<esi:Include src=\"a\"/>", {"EOB", "$end"}},
    {"unknown element keeps its content", "a<esi:foo x=\"1>2\" y='>'>b</esi:foo>c",
     {"YYTEXT(a)", "YYTEXT(b)", "YYTEXT(c)", "EOB", "$end"}},
    {"unknown element within vars", "<esi:vars><esi:foo/>$(HTTP_HOST)</esi:bar></esi:vars>",
     {"BEGIN_VARS", "ASI_VAR_NAME(HTTP_HOST)", "ASI_VAR_END", "END_VARS", "EOB", "$end"}},
    {"end inside an unknown tag", "<esi:foo a=\">", {"EOB", "ERRORTOKEN", "$end"}},
    {"operators as entities", "<esi:when test=\"1&lt;2 &amp; 3&gt;=2&amp;'a&amp;b'\">",
     {"BEGIN_WHEN", "NUMBER(1)", "LT", "NUMBER(2)", "AND", "NUMBER(3)", "GE", "NUMBER(2)", "AND",
      "SINGLEQUOTEDSTRING(a&amp;b)", "END_TAG", "EOB", "$end"}},
    {"quote entity outside a string", "<esi:when test=\"&quot;a&quot;\">", {"BEGIN_WHEN", "ERRORTOKEN", "$end"}},
    {"blank before > of choose", "<esi:choose >", {"ERRORTOKEN", "$end"}},
    {"include without blank", "<esi:include/>", {"ERRORTOKEN", "$end"}},
    {"blank after </", "</ esi:vars>", {"END_VARS", "EOB", "$end"}},
    {"blank before > of end tag", "</esi:vars >", {"ERRORTOKEN", "$end"}},
    {"text dropped before when", "<esi:choose> x <esi:when test=\"1==1\">y</esi:when></esi:choose>",
     {"BEGIN_CHOOSE", "BEGIN_WHEN", "NUMBER(1)", "EE", "NUMBER(1)", "END_TAG", "YYTEXT(y)", "END_WHEN", "END_CHOOSE",
      "EOB", "$end"}},
    {"html comment is text", "<!-- <esi:include src=\"a\"/> -->",
     {"YYTEXT(<!-- <esi:include src=\"a\"/> -->)", "EOB", "$end"}},
    {"esi comment", "<!--esi <esi:include src=\"a\"/> -->",
     {"BEGIN_ASIHIDDEN", "YYTEXT( )", "BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(a)", "SLASH_END", "YYTEXT( )",
      "END_COMMENT", "EOB", "$end"}},
    {"comment close outside comments", "a-->b", {"YYTEXT(a-->b)", "EOB", "$end"}},
    {"remove body is text", "x<esi:remove><esi:include src=\"a\"/></esi:remove>y",
     {"YYTEXT(x)", "BEGIN_REMOVE", "YYTEXT(<esi:include src=\"a\"/>)", "END_REMOVE", "YYTEXT(y)", "EOB", "$end"}},
    {"zero byte ends the scan", std::string("ab\0<esi:vars>", 13), {"YYTEXT(ab)", "EOB", "$end"}},
    {"end inside a quoted value", "<esi:include src=\"a", {"BEGIN_INCLUDE", "SRC", "'='", "ERRORTOKEN", "$end"}},
    {"end after a quoted value", "<esi:include src=\"a\"",
     {"BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(a)", "EOB", "ERRORTOKEN", "$end"}},
    {"html end tag before a tag", "</p><esi:vars>", {"YYTEXT(</p>)", "BEGIN_VARS", "EOB", "$end"}},
    {"tag right after a dash", "a-<esi:vars>", {"YYTEXT(a-)", "BEGIN_VARS", "EOB", "$end"}},
    {"variable in src", "<esi:include src=\"/f/$(HTTP_HOST)/p\"/>",
     {"BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(/f/)", "ASI_VAR_NAME(HTTP_HOST)", "ASI_VAR_END", "YYTEXT(/p)",
      "SLASH_END", "EOB", "$end"}},
    {"onerror codes", "<esi:include src=\"a\" onerror=\"continue\"/><esi:include src=\"b\" onerror=\"\"/>",
     {"BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(a)", "ONERROR", "'='", "ONERROR_CODE(1)", "SLASH_END", "BEGIN_INCLUDE",
      "SRC", "'='", "YYTEXT(b)", "ONERROR", "'='", "ONERROR_CODE(0)", "SLASH_END", "EOB", "$end"}},
    {"key and quoted default", "<esi:vars>$(HTTP_COOKIE{id}|'none')</esi:vars>",
     {"BEGIN_VARS", "ASI_VAR_NAME(HTTP_COOKIE)", "ASI_VAR_KEY(id)", "ASI_VAR_DEFAULT(none)", "ASI_VAR_END",
      "END_VARS", "EOB", "$end"}},
    {"default without key", "<esi:vars>$(QUERY_STRING|x)</esi:vars>",
     {"BEGIN_VARS", "ASI_VAR_NAME(QUERY_STRING)", "ASI_VAR_DEFAULT(x)", "ASI_VAR_END", "END_VARS", "EOB", "$end"}},
    {"variable outside elements is text", "a $(HTTP_HOST) b", {"YYTEXT(a $(HTTP_HOST) b)", "EOB", "$end"}},
    {"test expression", "<esi:choose><esi:when test=\"$(HTTP_HOST)=='abc' & !(5>=10)\">",
     {"BEGIN_CHOOSE", "BEGIN_WHEN", "ASI_VAR_NAME(HTTP_HOST)", "ASI_VAR_END", "EE", "SINGLEQUOTEDSTRING(abc)", "AND",
      "NOT", "'('", "NUMBER(5)", "GE", "NUMBER(10)", "')'", "END_TAG", "EOB", "$end"}},
    {"lone = in a test", "<esi:when test=\"a=b\">", {"BEGIN_WHEN", "ERRORTOKEN", "$end"}},
    {"true in a test", "<esi:when test=\"true\">", {"BEGIN_WHEN", "ERRORTOKEN", "$end"}},
    {"null in any case and empty string", "<esi:when test=\"NULL!=null|''<3\">",
     {"BEGIN_WHEN", "_NULL_", "NE", "_NULL_", "OR", "NULLSTRING", "LT", "NUMBER(3)", "END_TAG", "EOB", "$end"}},
    {"request header leaves skip mode on", "<esi:request_header name=\"X\" value=\"y\"/>zz<esi:vars>",
     {"BEGIN_REQ_HEADER", "NAME", "'='", "YYTEXT(X)", "VALUE", "'='", "YYTEXT(y)", "SLASH_END", "BEGIN_VARS", "EOB",
      "$end"}},
    {"include leaves skip mode off", "<esi:include src=\"a\"/>zz<esi:vars>",
     {"BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(a)", "SLASH_END", "YYTEXT(zz)", "BEGIN_VARS", "EOB", "$end"}},
    {"comment tag leaves no token", "<esi:comment text=\"anything <esi:include/>\"/>$(X)",
     {"YYTEXT($(X))", "EOB", "$end"}},
    {"except with type", "<esi:except type=\"x\">y",
     {"BEGIN_EXCEPT", "TYPE", "'='", "YYTEXT(x)", "END_TAG", "YYTEXT(y)", "EOB", "$end"}},
    {"inline attributes", "<esi:inline name=\"f\" fetchable=\"yes\">",
     {"BEGIN_INLINE", "NAME", "'='", "YYTEXT(f)", "FETCHABLE", "'='", "YYTEXT(yes)", "END_TAG", "EOB", "$end"}},
    {"empty inline element is an error", "<esi:inline name=\"f\"/>",
     {"BEGIN_INLINE", "NAME", "'='", "YYTEXT(f)", "ERRORTOKEN", "$end"}},
    {"invalidate without attributes", "<esi:invalidate>m</esi:invalidate>",
     {"BEGIN_INV", "END_TAG", "YYTEXT(m)", "END_INV", "EOB", "$end"}},
    {"unknown attribute", "<esi:include sr=\"a\"/>", {"BEGIN_INCLUDE", "ERRORTOKEN", "$end"}},
    {"empty variable name refused", "<esi:vars>$()</esi:vars>", {"BEGIN_VARS", "ERRORTOKEN", "$end"}},
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

// Runs one row through three kinds of chunking. Each scan gets a newly built Body, so no scan can
// depend on what an earlier one left behind. A row costs about the square of its length, since
// each split scans the body again from the start; keep new bodies short.
TEST_P(Scan, SameTokensAtEverySplit)
{
    const ScanCase &c = GetParam();
    {
        Body b(c.body, {});
        EXPECT_EQ(Tokens(&b.in), c.tokens) << "whole";
    }
    // Both chunks hold at least one byte: "a-->b" has 5 bytes and is split at 1, 2, 3 and 4. An
    // empty or one-byte body has no such offset, and the loop is skipped; writing the bound as k <
    // size() also avoids the wrap-around that size() - 1 would give for an empty body.
    for (size_t k = 1; k < c.body.size(); k++) {
        Body b(c.body, {k});
        // Ends the row at the first offset that differs, and the message names it. The check of
        // the whole body above only records its failure, so the splits still run after it.
        ASSERT_EQ(Tokens(&b.in), c.tokens) << "split at " << k;
    }
    std::vector<size_t> every;
    // A cut before each byte but the first gives one chunk per byte: 5 bytes need the four cuts 1,
    // 2, 3, 4. With fewer than two bytes the list stays empty and the last scan repeats the whole
    // one.
    for (size_t k = 1; k < c.body.size(); k++) every.push_back(k);
    Body b(c.body, every);
    EXPECT_EQ(Tokens(&b.in), c.tokens) << "one byte per chunk";
}

INSTANTIATE_TEST_SUITE_P(Tokens, Scan, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    // Test names may hold only letters, digits and underscores, so "lone = in a test" becomes
    // "lone___in_a_test". Two rows whose names differ only in punctuation would end up with the
    // same test name, which gtest does not accept. The cast is needed because isalnum is undefined
    // for a negative char.
    for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// An input that starts in the caller's room of chunks grows out of it
// into memory of its own, the room left as it is (never given back as
// if it were a block), and reads as one that started empty.
TEST(ScanInput, ChunksGrowOutOfTheCallersRoom)
{
    // The input's chunks point into this string, as the check of room[0].data shows, so it has to
    // outlive the input and must not change while the input is in use.
    const std::string body = "a<esi:include src=\"x\"/>b";
    const std::vector<std::string> want = {"YYTEXT(a)", "BEGIN_INCLUDE", "SRC", "'='", "YYTEXT(x)", "SLASH_END",
                                           "YYTEXT(b)", "EOB", "$end"};
    PPC_Chunk room[2] = {};
    PPC_Input in;
    PPC_InputInitIn(&in, TestCtx(), room, 2);
    // The body's 24 bytes make six chunks of 4, against room for two, so the third call has to
    // grow the array. The cuts also fall inside the tag: "a<es", "i:in", "clud", "e sr" and so on.
    const size_t cut = 4;
    // The std::min keeps a shorter last piece within the string. With 24 bytes it changes nothing;
    // with 25 the last chunk would be 1 byte long.
    for (size_t at = 0; at < body.size(); at += cut)
        ASSERT_EQ(PPC_InputAddChunk(&in, body.data() + at, static_cast<int32_t>(std::min(cut, body.size() - at)), nullptr), 0);
    EXPECT_GT(in.count, 2);
    // Together with the count this shows that the array really moved, and that no third entry was
    // written behind the caller's two.
    EXPECT_NE(in.chunks, room);
    EXPECT_EQ(room[0].data, body.data()) << "the room keeps what it held";
    // The total has to survive the move: six times 4 is 24, not just the bytes added since the
    // array grew.
    EXPECT_EQ(in.total, static_cast<int32_t>(body.size()));
    EXPECT_EQ(Tokens(&in), want);
}

// The line counter names the line where scanning stopped.
TEST(ScanLine, CountsLineFeeds)
{
    // The cut at 7 falls between "<es" and "i:include", so two line feeds lie in the first chunk
    // and three in the second. The count has to carry over from one chunk to the next, and through
    // a tag that itself spans several lines.
    Body b("a\nb\n<esi:include\nsrc=\"x\"\n/>\n<esi:vars x>", {7});
    ppcScanT s;
    yyinit(&s, &b.in);
    int t;
    // Reads on to the refused last tag. The test for 0, the end of the token stream, keeps the
    // loop from running on if no error token comes; the check after it then tells the two endings
    // apart.
    while ((t = yylex(&s)) != 0 && t != ERRORTOKEN) {}
    EXPECT_EQ(t, ERRORTOKEN);
    // Lines count from 1, and five line feeds come before "<esi:vars x>", hence 6.
    EXPECT_EQ(yyGetLineNo(&s), 6);
    EXPECT_EQ(yyIsTokenError(&s), 1);
}

}  // namespace
