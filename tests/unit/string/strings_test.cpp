// Character tables, counted and NUL-terminated strings, text views, the
// UTF-8 check and the wildcard matchers.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {

// Calls the string library with literal or generated input and compares the results with expected
// values. V wraps text in a length-and-pointer view without copying it, so the text must outlive
// the view; S copies a view's bytes back out for comparison. The table-driven tests loop over a
// local array of cases and print the failing input. Where a rule is easy to get subtly wrong,
// random inputs from a fixed seed go both to the library and to a slow, plain search: a
// strncasecmp loop for substrings, RefPrefix and RefWhole for the wildcard matchers.
wxtx V(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
// Takes the length from size() and not from strlen, so a text with a NUL byte inside, such as the
// three-byte "a\0b" of the UTF-8 cases, keeps its full length.
wxtx V(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }
std::string S(const wxtx &v) { return std::string(v.ptr, v.len); }

TEST(CharTables, PosixClassesOnly)
{
    // The tables are indexed by byte value. Plain char may be signed, so a byte above 127 would
    // turn into a negative index; hence the uint8_t here and the cast in the loop below.
    EXPECT_EQ(g_tolower_wxstr[uint8_t{'A'}], 'a');
    EXPECT_EQ(g_toupper_wxstr[uint8_t{'z'}], 'Z');
    EXPECT_EQ(g_tolower_wxstr[0xC9], 0xC9);   // bytes above 127 map to themselves
    EXPECT_EQ(g_isalpha_wxstr[0xE9], 0);
    EXPECT_EQ(g_isascii_wxstr[127], 1);
    EXPECT_EQ(g_isascii_wxstr[128], 0);
    EXPECT_EQ(g_isalnum_or_dash_wxstr[uint8_t{'_'}], 1);
    EXPECT_EQ(g_isalnum_or_dash_wxstr[uint8_t{'.'}], 0);
    const char unenc[] = "*-._";
    for (const char *p = unenc; *p; ++p) EXPECT_EQ(g_urlunencode_wxstr[static_cast<uint8_t>(*p)], 1) << *p;
    EXPECT_EQ(g_urlunencode_wxstr[uint8_t{'~'}], 0);
    EXPECT_EQ(g_urlunencode_wxstr[uint8_t{' '}], 0);
    EXPECT_EQ(g_urlencode_wxstr[uint8_t{'%'}], 1);
    EXPECT_EQ(g_urlencode_wxstr[uint8_t{'+'}], 1);
    EXPECT_EQ(g_urlencode_wxstr[uint8_t{'&'}], 0);
    EXPECT_EQ(g_hextodec_wxstr[uint8_t{'f'}], 15);
    EXPECT_EQ(g_hextodec_wxstr[uint8_t{'F'}], 15);
    // 255 marks a byte that is no hex digit. Zero could not do so, as it is the value of the digit
    // '0'.
    EXPECT_EQ(g_hextodec_wxstr[uint8_t{'g'}], 255);
    // The index is the month number counted from 1, and the entry is the number of days before
    // that month in a year without a leap day: 365 - 31 = 334 for December.
    EXPECT_EQ(g_YTDDaysBeforeMon_wxstr[1], 0);
    EXPECT_EQ(g_YTDDaysBeforeMon_wxstr[2], 31);
    EXPECT_EQ(g_YTDDaysBeforeMon_wxstr[12], 334);
    EXPECT_EQ(WXTX_DEF_HTTPS_PORT.len, 3u);
    EXPECT_EQ(S(WXTX_DEF_HTTP_PORT), "80");
    // An empty view and a null view both carry no text but differ in the pointer, so code that
    // tests ptr tells them apart.
    EXPECT_NE(WXTX_EMPTY_STRING.ptr, nullptr);
    EXPECT_EQ(WXTX_NULL.ptr, nullptr);
}

TEST(CountedStrings, Equality)
{
    // cs and ci are the results expected from the exact and the case-folding call. The arguments
    // are not interchangeable: "abc" against "xabc" is compared from offset 4 - 3 = 1 and matches,
    // while the swapped pair gives 0. An empty first text leaves no bytes to compare and so equals
    // "x".
    struct Case { const char *a; uint32_t la; const char *b; uint32_t lb; int cs, ci; } cases[] = {
        {"abc", 3, "xabc", 4, 1, 1},   // only the last three bytes of the second are compared
        {"abc", 3, "abd", 3, 0, 0},
        {"ABC", 3, "abc", 3, 0, 1},
        {"", 0, "x", 1, 1, 1},
        {"xabc", 4, "abc", 3, 0, 0},   // a longer first text is never equal
        {"\xC9", 1, "\xE9", 1, 0, 0},  // only A-Z fold
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wxstrcsEqualF(c.a, c.la, c.b, c.lb), c.cs) << c.a << " / " << c.b;
        EXPECT_EQ(wxstrciEqualF(c.a, c.la, c.b, c.lb), c.ci) << c.a << " / " << c.b;
    }
    const char *same = "abc";
    // By the length rule a first text of 3 against a second of 1 would be unequal. The result is 1
    // because identical pointers count as equal whatever the lengths.
    EXPECT_EQ(wxstrcsEqualF(same, 3, same, 1), 1);
    EXPECT_EQ(wxstrciEqualF(same, 1, same, 3), 1);
}

TEST(CountedStrings, Substring)
{
    const char *t = "web-CACHE-server";
    EXPECT_EQ(wxstrciSubstringF(t, 16, "Cache", 5), t + 4);
    EXPECT_EQ(wxstrcsSubstringF(t, 16, "Cache", 5), nullptr);
    EXPECT_EQ(wxstrcsSubstringF(t, 16, "CACHE", 5), t + 4);
    EXPECT_EQ(wxstrcsSubstringF(t, 16, "", 0), t);
    EXPECT_EQ(wxstrciSubstringF(t, 16, "", 0), t);
    EXPECT_EQ(wxstrciSubstringF("ab", 2, "abc", 3), nullptr);
    // The match starts at 10 and ends at 10 + 6 = 16, the last place where it can fit; this
    // catches a search that stops one position early. The seven bytes of the next pattern would
    // run one past the end.
    EXPECT_EQ(wxstrciSubstringF(t, 16, "SERVER", 6), t + 10);
    EXPECT_EQ(wxstrciSubstringF(t, 16, "servers", 7), nullptr);

    // The skip rule against a plain search over many texts and patterns.
    std::mt19937 rng(7);
    // Few letters, in both cases, make partial and folded matches frequent. The modulus 5 leaves
    // out the array's sixth element, the terminating NUL.
    const char alpha[] = "abAB-";
    for (int n = 0; n < 20000; ++n) {
        std::string text, pat;
        int tl = rng() % 12, pl = 1 + rng() % 4;
        for (int i = 0; i < tl; ++i) text += alpha[rng() % 5];
        for (int i = 0; i < pl; ++i) pat += alpha[rng() % 5];
        const char *want = nullptr;
        // Written as a sum because the sizes are unsigned: with a text of 2 and a pattern of 4,
        // text.size() - pat.size() would wrap to a huge bound. Testing want ends the loop at the
        // first match, which is the one the library must return.
        for (size_t s = 0; s + pat.size() <= text.size() && !want; ++s) {
            if (strncasecmp(text.data() + s, pat.data(), pat.size()) == 0) want = text.data() + s;
        }
        ASSERT_EQ(wxstrciSubstringF(text.data(), text.size(), pat.data(), pat.size()), want)
            << text << " / " << pat;
    }
}

TEST(CountedStrings, ByteSearches)
{
    // 'X' at 1 and 'x' at 3 make the exact and the folding searches give different answers, from
    // the front as well as from the back.
    const char *t = "aXbxc";
    EXPECT_EQ(wxstrciFirstCharMatchF(t, 5, 'x'), t + 1);
    EXPECT_EQ(wxstrcsFirstCharMatchF(t, 5, 'x'), t + 3);
    EXPECT_EQ(wxstrciLastCharMatchF(t, 5, 'X'), t + 3);
    EXPECT_EQ(wxstrcsLastCharMatchF(t, 5, 'X'), t + 1);
    EXPECT_EQ(wxstrciIndexFirstCharMatchF(t, 5, 'X'), 1u);
    EXPECT_EQ(wxstrcsIndexLastCharMatchF(t, 5, 'x'), 3u);
    EXPECT_EQ(wxstrcsIndexFirstCharMatchF(t, 5, 'x' + 256), 3u);   // low 8 bits only
    // Offset 0 is a valid hit, so the index forms report a miss with WXSTR_NOT_FOUND, where the
    // pointer forms return null.
    EXPECT_EQ(wxstrcsIndexFirstCharMatchF(t, 0, 'a'), WXSTR_NOT_FOUND);
    EXPECT_EQ(wxstrciIndexLastCharMatchF(t, 0, 'a'), WXSTR_NOT_FOUND);
    EXPECT_EQ(wxstrcsFirstCharMatchF(t, 0, 'a'), nullptr);
    EXPECT_EQ(wxstrciLastCharMatchF(t, 0, 'a'), nullptr);
    const char *sp = "ab 1c";
    EXPECT_EQ(wxstrFirstCharMatchByCondF(sp, 5, g_isdigit_wxstr), sp + 3);
    EXPECT_EQ(wxstrLastCharMatchByCondF(sp, 5, g_isalpha_wxstr), sp + 4);
    EXPECT_EQ(wxstrFirstCharMatchByCondF(sp, 3, g_isdigit_wxstr), nullptr);
}

TEST(CountedStrings, CopyToMemctx)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    // The second argument asks for a NUL after the copied bytes. Three of five bytes are taken, so
    // EXPECT_STREQ works here; the copy below asks for none and is compared by length.
    char *c = wxstrCopyToMemctxF(ctx, 1, "hello", 3);
    EXPECT_STREQ(c, "hel");
    char *d = wxstrCopyToMemctxF(ctx, 0, "hello", 5);
    EXPECT_EQ(memcmp(d, "hello", 5), 0);
    wxtx v = V("abc");
    EXPECT_STREQ(wxtxCopyToStrZ(&v, ctx), "abc");
    EXPECT_EQ(wxtxCopyToStrZ(nullptr, ctx), nullptr);
    wxtx n = WXTX_NULL;
    EXPECT_EQ(wxtxCopyToStrZ(&n, ctx), nullptr);
    EXPECT_STREQ(wxstrzCopyToMemctxF(ctx, "xyz"), "xyz");
    EXPECT_EQ(wxstrzCopyToMemctxF(ctx, nullptr), nullptr);
    // Has to come last: the copies above were made in this context and are not freed one by one.
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(CountedStrings, NullTerminationIsNeverAssumed)
{
    // The byte after a view is not the view's; even an unreadable page
    // right behind it must not be touched.
    long page = sysconf(_SC_PAGESIZE);
    char *m = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m, MAP_FAILED);
    // With the second page closed to access, reading the byte at m + page would kill the test with
    // a signal. The text is then placed at the very end of the first page, so that byte is the one
    // right behind it.
    ASSERT_EQ(mprotect(m + page, page, PROT_NONE), 0);
    memcpy(m + page - 3, "abc", 3);
    EXPECT_EQ(wxstrIsNullTerminated(m + page - 3, 3), 0);
    // A NUL does follow this literal, yet the answer is still 0: the function does not look past
    // the given length.
    EXPECT_EQ(wxstrIsNullTerminated("abc", 3), 0);
    munmap(m, 2 * page);
}

TEST(ZStrings, CompareAndSearch)
{
    EXPECT_EQ(wxstrzLenF("abcd"), 4u);
    EXPECT_EQ(wxstrzciEqualF("Host", "hOST"), 1);
    EXPECT_EQ(wxstrzciEqualF("Host", "Hos"), 0);
    EXPECT_EQ(wxstrzcsEqualF("Host", "host"), 0);
    EXPECT_EQ(wxstrzciStartsWithF("Content-Type", "content-"), 1);
    EXPECT_EQ(wxstrzcsStartsWithF("Content-Type", "content-"), 0);
    EXPECT_EQ(wxstrzcsStartsWithF("ab", ""), 1);
    EXPECT_EQ(wxstrzciStartsWithF("ab", "abc"), 0);
    const char *s = "a.B.b";
    EXPECT_EQ(wxstrzciFirstCharMatchF(s, 'b'), s + 2);
    EXPECT_EQ(wxstrzcsFirstCharMatchF(s, 'b'), s + 4);
    // Differs from strchr, which returns a pointer to the terminator when asked for 0.
    EXPECT_EQ(wxstrzcsFirstCharMatchF(s, 0), nullptr);   // never the terminator
    EXPECT_EQ(wxstrzciLastCharMatchF(s, 'B'), s + 4);
    EXPECT_EQ(wxstrzcsLastCharMatchF(s, 'B'), s + 2);
    EXPECT_EQ(wxstrzcsIndexFirstCharMatchF(s, '.'), 1u);
    EXPECT_EQ(wxstrzciIndexLastCharMatchF(s, '.'), 3u);
    EXPECT_EQ(wxstrzcsIndexFirstCharMatchF(s, 'z'), WXSTR_NOT_FOUND);
    EXPECT_EQ(wxstrzciIndexLastCharMatchF("", 'a'), WXSTR_NOT_FOUND);
}

TEST(ZStrings, ByCond)
{
    const char *s = "ab1c2";
    EXPECT_EQ(wxstrzFirstCharMatchByCondF(s, g_isdigit_wxstr), s + 2);
    EXPECT_EQ(wxstrzLastCharMatchByCondF(s, g_isdigit_wxstr), s + 4);
    EXPECT_EQ(wxstrzLastCharMatchByCondF("abc", g_isdigit_wxstr), nullptr);
}

TEST(ZStrings, BoundedCopies)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // The arguments are destination, capacity, whether to add a NUL, and source. The result counts
    // the copied bytes without the NUL.
    EXPECT_EQ(wxstrzCopyF(buf, 8, 1, "Hello"), 5u);
    EXPECT_STREQ(buf, "Hello");
    EXPECT_EQ(wxstrzCopyToLowerF(buf, 8, 1, "HeLLo"), 5u);
    EXPECT_STREQ(buf, "hello");
    // Capacity 6 is the exact fit for five letters and the NUL.
    EXPECT_EQ(wxstrzCopyToUpperF(buf, 6, 1, "hello"), 5u);
    EXPECT_STREQ(buf, "HELLO");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(wxstrzCopyF(buf, 3, 0, "abc"), 3u);   // exactly fits without a NUL
    // The fourth byte is still the 'x' of the memset, which shows that nothing was written beyond
    // the three bytes.
    EXPECT_EQ(memcmp(buf, "abcx", 4), 0);
    char cat[16] = "ab";
    // Returns the whole new length, 2 + 3 = 5. No capacity is passed, so the caller must make sure
    // the joined text and its NUL fit.
    EXPECT_EQ(wxstrzCatF(cat, "cde"), 5u);
    EXPECT_STREQ(cat, "abcde");
}

TEST(ZStringsDeathTest, CopyFaultsAssert)
{
    char buf[4];
    // EXPECT_EXIT runs the call in a child process, so the abort does not end the test program.
    // Four letters and the NUL need five bytes, one more than the buffer has.
    EXPECT_EXIT(wxstrzCopyF(buf, 4, 1, "abcd"), testing::KilledBySignal(SIGABRT), "");   // did not fit
    EXPECT_EXIT(wxstrzCopyF(buf, 4, 1, nullptr), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wxstrzCopyToLowerF(buf, 4, 1, buf), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wxstrzCopyToUpperF(nullptr, 4, 1, "a"), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wxstrzCatF(buf, buf), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wxstrzCatF(nullptr, "a"), testing::KilledBySignal(SIGABRT), "");
}

TEST(TextViews, Copies)
{
    char buf[16];
    memset(buf, 'x', sizeof buf);
    // The len of the destination goes in as the capacity and comes out as the copied length. It
    // has to be set again before each reuse, or the next copy would see a capacity of 5, too
    // little for five letters and a NUL.
    wxtx dst = {sizeof buf, buf};
    wxtx src = V("MiXed");
    wxtxCopyContentsToLowerF(&dst, 1, &src);
    EXPECT_EQ(dst.len, 5u);
    EXPECT_STREQ(buf, "mixed");   // the NUL follows the copied bytes
    dst.len = sizeof buf;
    wxtxCopyContentsToUpperF(&dst, 0, &src);
    // This call asks for no NUL; the sixth byte already holds the one written by the first copy.
    EXPECT_EQ(memcmp(buf, "MIXED\0", 6), 0);
    dst.len = sizeof buf;
    wxtxCopyContentsF(&dst, 1, &src);
    EXPECT_STREQ(buf, "MiXed");
    wxtx self = {5, buf};
    wxtxCopyContentsF(&self, 1, &self);   // same pointer: no copy
    EXPECT_STREQ(buf, "MiXed");
}

TEST(TextViews, TrimAndTokenize)
{
    wxtx in = V("  a b \t"), out;
    wxtxTrimSpacesF(&out, &in);
    EXPECT_EQ(S(out), "a b");
    in = V(" \t ");
    wxtxTrimSpacesF(&out, &in);
    EXPECT_EQ(out.len, 0u);

    wxtx t = V("a,b");
    // The result is the offset to pass to the next call, one past the separator. The last token
    // ends at the text's end, 3, and returns 4, so a result above the length means that no token
    // is left.
    EXPECT_EQ(wxtxTokenize(&t, 0, ',', &out), 2u);
    EXPECT_EQ(S(out), "a");
    EXPECT_EQ(wxtxTokenize(&t, 2, ',', &out), 4u);
    EXPECT_EQ(S(out), "b");
    t = V("a,");
    // Offset 2 equals the length but is still a valid start: a separator at the end is followed by
    // one empty token.
    EXPECT_EQ(wxtxTokenize(&t, 2, ',', &out), 3u);
    EXPECT_EQ(out.len, 0u);
}

TEST(TextViews, QueryPairs)
{
    // The output is the whole pair, not just the value. A name must match in full and in case, so
    // "idx" and "ID" do not satisfy "id"; a pair without '=' counts, and the first of several
    // wins. The '&' at the end of "a=1&" opens an empty pair, which the empty name finds.
    struct Case { const char *q; const char *name; int found; const char *pair; } cases[] = {
        {"x=1&id=7&y", "id", 1, "id=7"},
        {"idx=1", "id", 0, nullptr},
        {"x=1&id", "id", 1, "id"},
        {"id=1&id=2", "id", 1, "id=1"},
        {"ID=1", "id", 0, nullptr},
        {"a=1&", "", 1, ""},
        {"", "id", 0, nullptr},
    };
    for (const Case &c : cases) {
        wxtx q = V(c.q), out = WXTX_NULL;
        EXPECT_EQ(wxtxFindQueryStringNVPair(&q, c.name, &out), c.found) << c.q;
        if (c.found) {
            EXPECT_EQ(S(out), c.pair) << c.q;
        }
    }
    wxtx none = WXTX_NULL, out;
    EXPECT_EQ(wxtxFindQueryStringNVPair(&none, "id", &out), 0);
}

TEST(TextViews, Utf8Validity)
{
    // The result is the offset where the first bad sequence begins, or the full length for valid
    // text. Surplus continuation bytes count with their lead byte: C3 A9 A9 gives 0, not 2. Of the
    // control characters, tab, CR and LF pass. The first literal is split because a hex escape
    // takes in all hex digits that follow, and 'b' is one.
    struct Case { std::string text; uint32_t result; } cases[] = {
        {std::string("a\xC3\xA9" "b"), 4},
        {"a\x80", 1},                        // lone continuation byte
        {"a\x01", 1},                        // control character
        {std::string("a\0b", 3), 1},         // NUL byte
        {"\t\r\n", 3},
        {"\xE2\x82\xAC", 3},                 // U+20AC
        {"\xF0\x9F\x98\x80", 4},             // U+1F600
        {"\xF4\x8F\xBF\xBF", 4},             // U+10FFFF
        {"\xC3", 0},                         // lead without continuation
        {"\xC3\xA9\xA9", 0},                 // too many continuation bytes
        {"\xF8\x88\x80\x80\x80", 0},         // five-byte form
        {"\xC0\xAF", 0},                     // overlong '/'
        {"\xC1\xBF", 0},
        {"\xE0\x80\xAF", 0},                 // overlong three-byte
        {"\xF0\x80\x80\xAF", 0},             // overlong four-byte
        {"x\xED\xA0\x80", 1},                // surrogate D800
        {"\xED\x9F\xBF", 3},                 // U+D7FF is fine
        {"\xF4\x90\x80\x80", 0},             // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0},             // F5 lead
        {"ok\xE2\x82", 2},                   // cut three-byte sequence
    };
    for (const Case &c : cases) {
        wxtx v = V(c.text);
        EXPECT_EQ(wxtxIsValidUTF8(&v), c.result) << testing::PrintToString(c.text);
    }
}

// The matchers as written down: at a '*', each suffix from the current
// position up to the last byte is tried in turn.  The library's matchers
// must agree with these on every input.
int RefPrefix(const char *t, size_t tl, const char *p, size_t pl, bool ic)
{
    // The position in the text. Whatever lies beyond it when the pattern runs out is ignored, so
    // "abc" matches "abcdef".
    size_t i = 0;
    for (size_t pi = 0; pi < pl; ++pi) {
        if (p[pi] == '*') {
            // Must stand before the check for the end of the text: a star in last place matches
            // even nothing, as "*" does against an empty text.
            if (pi == pl - 1) return 1;
            // A star with more pattern behind it needs at least one byte left, even if that rest
            // is another star. So "a**" fails on "a" but matches "ab".
            if (i >= tl) return 0;
            for (size_t s = i; s < tl; ++s)
                if (RefPrefix(t + s, tl - s, p + pi + 1, pl - pi - 1, ic)) return 1;
            return 0;
        }
        if (i >= tl) return 0;
        char a = p[pi], b = t[i];
        // toupper is defined only for unsigned char values and EOF, so a negative char must be
        // cast first.
        if (ic ? toupper(static_cast<unsigned char>(a)) != toupper(static_cast<unsigned char>(b)) : a != b) return 0;
        ++i;
    }
    return 1;
}

// Unlike RefPrefix, the text must be used up as well, and case is folded throughout. The recursion
// ends because each level drops at least the star from the pattern.
int RefWhole(const char *t, size_t tl, const char *p, size_t pl)
{
    size_t i = 0, pi = 0;
    for (;;) {
        if (pi == pl) return i == tl;
        // With the text used up, just a single remaining star can match. For "ab" against "ab**"
        // two pattern bytes are left, so the result is 0; this check also keeps t[i] below from
        // being read past the end.
        if (i == tl) return pl - pi == 1 && p[pi] == '*';
        if (p[pi] == '*') {
            if (pi == pl - 1) return 1;
            for (size_t s = i; s < tl; ++s)
                if (RefWhole(t + s, tl - s, p + pi + 1, pl - pi - 1)) return 1;
            return 0;
        }
        if (toupper(static_cast<unsigned char>(p[pi])) != toupper(static_cast<unsigned char>(t[i]))) return 0;
        ++i;
        ++pi;
    }
}

TEST(Wildcards, PrefixMatch)
{
    struct Case { const char *t, *p; int ic, want; } cases[] = {
        {"abcdef", "abc", 0, 1}, {"ab", "a*", 0, 1}, {"a", "a*b", 0, 0}, {"a", "a**", 0, 0},
        {"ab", "a**", 0, 1}, {"ABC", "abc", 0, 0}, {"ABC", "abc", 1, 1}, {"", "", 0, 1},
        {"", "*", 0, 1}, {"x", "*x", 0, 1}, {"axbxc", "a*x*c", 0, 1}, {"ab", "abc", 0, 0},
    };
    for (const Case &c : cases) {
        wxtx t = V(c.t), p = V(c.p);
        EXPECT_EQ(wxtxPatternMatch(&t, &p, c.ic), c.want) << c.t << " / " << c.p;
    }
    // Takes NUL-terminated strings. The star covers "site", "-A" matches "-a", and the remaining
    // ".com" is ignored as in the prefix matcher.
    EXPECT_EQ(patternMatchIgnoreCase("IMG.site-a.com", "img.*-A"), 1);
    EXPECT_EQ(patternMatchIgnoreCase("a", "a*b"), 0);
}

TEST(Wildcards, SiteMatch)
{
    struct Case { const char *t, *p; int want; } cases[] = {
        {"img.site-a", "*.SITE-A", 1}, {"site-a", "site", 0}, {"ab", "ab*", 1}, {"ab", "ab**", 0},
        {"abc", "ab**", 1}, {"abc", "ab*", 1}, {"a.b", "a*.b", 1}, {"", "*", 1}, {"", "", 1},
        {"x.site-a.org", "*.site-a", 0}, {"site-a", "*.site-a", 0}, {"A.B.C", "*.b.*", 1},
    };
    for (const Case &c : cases) {
        wxtx t = V(c.t), p = V(c.p);
        EXPECT_EQ(wxtxPatternMatchSite(&t, &p), c.want) << c.t << " / " << c.p;
        // The pointer-and-length form must give the same answers as the view form, so both run
        // through one table.
        EXPECT_EQ(wxtxPatternMatchSiteInt(t.ptr, t.len, p.ptr, p.len), c.want) << c.t << " / " << c.p;
    }
}

TEST(Wildcards, AgreeWithTheSuffixWalk)
{
    std::mt19937 rng(11);
    const char alpha[] = "ab*A";
    for (int n = 0; n < 30000; ++n) {
        std::string t, p;
        // Texts of up to 7 and patterns of up to 6 bytes keep the recursive references cheap, yet
        // include empty input and runs of stars. Stars are drawn for patterns but not for texts.
        int tl = rng() % 8, pl = rng() % 7;
        for (int i = 0; i < tl; ++i) t += "abA"[rng() % 3];
        for (int i = 0; i < pl; ++i) p += alpha[rng() % 4];
        wxtx tv = V(t), pv = V(p);
        ASSERT_EQ(wxtxPatternMatch(&tv, &pv, 0), RefPrefix(t.data(), t.size(), p.data(), p.size(), false)) << t << " / " << p;
        ASSERT_EQ(wxtxPatternMatch(&tv, &pv, 1), RefPrefix(t.data(), t.size(), p.data(), p.size(), true)) << t << " / " << p;
        ASSERT_EQ(wxtxPatternMatchSiteInt(tv.ptr, tv.len, pv.ptr, pv.len), RefWhole(t.data(), t.size(), p.data(), p.size()))
            << t << " / " << p;
    }
}

TEST(Wildcards, HostilePatternsStayFast)
{
    // Many stars against a long text that almost matches: the suffix walk
    // would take exponential time.
    std::string text(4000, 'a');
    std::string pat;
    // The text holds no 'b', so the match must fail, but a plain suffix walk would first try every
    // way of placing 40 letters among 4000.
    for (int i = 0; i < 40; ++i) pat += "*a";
    pat += "*b";
    wxtx t = V(text), p = V(pat);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wxtxPatternMatchSiteInt(t.ptr, t.len, p.ptr, p.len), 0);
    EXPECT_EQ(wxtxPatternMatch(&t, &p, 1), 0);
    // An exponential walk would not end for years: seconds tell it apart.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The time covers both matcher calls. The bound is deliberately wide, so a slow or busy
    // machine does not fail the test.
    EXPECT_LT(ms, 30000);
}

TEST(SmallHelpers, Strcspn)
{
    int32_t len = 5;
    // Returns the number of bytes before the first member of the set and leaves in len what
    // follows that member: 5 - 2 - 1 = 2. Without a member the whole length is returned and len
    // becomes 0.
    EXPECT_EQ(str_strcspn("ab;cd", &len, ";"), 2);
    EXPECT_EQ(len, 2);
    len = 5;
    EXPECT_EQ(str_strcspn("abcde", &len, ";"), 5);
    EXPECT_EQ(len, 0);
    len = 3;
    EXPECT_EQ(str_strcspn(";ab", &len, ";"), 0);
    // A member in first place sets len to 0, not to 3 - 0 - 1 = 2, so this result looks the same
    // as that for a null text.
    EXPECT_EQ(len, 0);
    len = 4;
    EXPECT_EQ(str_strcspn("a\0bc", &len, ";"), 1);   // NUL counts as a member
    EXPECT_EQ(len, 2);
    len = 0;
    EXPECT_EQ(str_strcspn("abc", &len, ";"), 0);
    len = 3;
    EXPECT_EQ(str_strcspn(nullptr, &len, ";"), 0);
    EXPECT_EQ(len, 0);
}

TEST(SmallHelpers, LastTokenAndUnterminatedCopy)
{
    const char *p = "a/b/c";
    // Points just past the last separator. Without any separator the result is null and not the
    // whole text.
    EXPECT_EQ(wxutstrGetLastToken(p, '/'), p + 4);
    EXPECT_EQ(wxutstrGetLastToken(p, ':'), nullptr);
    EXPECT_EQ(wxutstrGetLastToken("", '/'), nullptr);
    char buf[4];
    EXPECT_EQ(Str_CopyUnterminatedString(buf, "abcdef", 3, 4), 1);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'x', sizeof buf);
    // Four bytes and the NUL need five, so the copy is refused as a whole; the 'x' shows that the
    // buffer was not begun.
    EXPECT_EQ(Str_CopyUnterminatedString(buf, "abcdef", 4, 4), 0);
    EXPECT_EQ(buf[0], 'x');
}

}  // namespace
