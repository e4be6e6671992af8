// Comparisons and percent decoders over plain NUL-terminated buffers, as
// tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "string/wxstr.h"

namespace {

// Literal tables drive the case-blind comparisons, the percent unescaper and the URL decoders. The
// decoding tests fill their buffer with '#' before each call, so a write past the allowed range
// shows up afterwards. In their tables a null expected text marks input that has to be refused.
TEST(PlainStrings, ComparisonsFoldAsciiOnly)
{
    const struct {
        const char *a, *b;
        uint32_t    n;
        // 1 means the texts count as equal, the reverse of the functions' results, which are 0 for
        // equal and 1 for different. A count of 0 compares nothing, so "x" equals "y" there.
        int         icase, icaseN;
    } rows[] = {
        {"Content-Type", "content-type", 12, 1, 1},
        {"abc", "abcd", 3, 0, 1},
        {"abc", "abcd", 4, 0, 0},
        {"SCREEN_ID", "screen_id=CGA", 9, 0, 1},
        {"abc", "abd", 2, 0, 1},
        {"", "", 5, 1, 1},
        {"ab", "ab", 9, 1, 1},
        {"x", "y", 0, 0, 1},
        // Bytes above 127 compare exactly, whatever the locale folds.
        {"\xc4", "\xe4", 1, 0, 0},
        {"[", "{", 1, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " / " + r.b);
        EXPECT_EQ(Str_stricmp(r.a, r.b), r.icase ? 0 : 1);
        EXPECT_EQ(Str_strnicmp(r.a, r.b, r.n), r.icaseN ? 0 : 1);
    }
}

// The unescaper never writes past size bytes: the buffer is followed by
// a guard that must stay untouched.
TEST(PlainStrings, UnescapeStaysInsideTheBuffer)
{
    const struct {
        const char *text;
        // The size includes the NUL: "a%2Fb" decodes to 3 characters, which fit in 4 bytes but not
        // in 3. A result of 0 means either failure or an empty text, so out tells the two apart.
        uint32_t    size;
        uint32_t    rc;
        const char *out;
    } rows[] = {{"a%2Fb", 4, 3, "a/b"}, {"a%2Fb", 3, 0, nullptr}, {"a%2", 8, 0, nullptr}, {"a%", 8, 0, nullptr},
                {"%zz", 8, 0, nullptr},  {"a+b", 8, 3, "a+b"},     {"", 8, 0, ""},           {"ab", 0, 0, nullptr},
                {"%41%42", 3, 2, "AB"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text + std::string(" size ") + std::to_string(r.size));
        char buf[16];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(Str_UnescapeString(buf, r.text, r.size), r.rc);
        if (r.out) {
            EXPECT_STREQ(buf, r.out);
        }
        // Bytes below size are left unchecked on failure, since a refused text may already have
        // been partly written.
        for (uint32_t i = r.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    }
}

TEST(PlainStrings, UrlDecoders)
{
    const struct {
        const char *source;
        // Counts source bytes, so 3 cuts "a%2F" inside its escape and the call fails, while 2 of
        // "abc" decodes just "ab".
        int32_t     n;
        int         mode;   // 0 plus to space, 1 keep plus, 2 space escapes to plus
        const char *out;    // null: fails
    } rows[] = {
        {"a+b%2B%00", 9, 0, "a b+%00"}, {"a+b%20", 6, 1, "a+b%20"}, {"a+b%20", 6, 0, "a b "},
        {"a%20b+c", 7, 2, "a+b+c"},     {"%00", 3, 2, "%00"},       {"a%2", 3, 0, nullptr},
        {"a%2F", 3, 0, nullptr},        {"a%G1", 4, 0, nullptr},    {"abc", 2, 0, "ab"},
        {"a\0b", 3, 0, nullptr},        {"%41", 3, 1, "A"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.source) + " mode " + std::to_string(r.mode));
        char buf[32];
        memset(buf, '#', sizeof buf);
        int32_t len = -1;
        char *got = r.mode == 2 ? Utl_URLDecodeStringEncodeSpace(buf, &len, r.source, r.n)
                                : Utl_URLDecodeString(buf, &len, r.source, r.n, r.mode);
        if (!r.out) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_EQ(got, buf);
        EXPECT_STREQ(buf, r.out);
        EXPECT_EQ(len, static_cast<int32_t>(strlen(r.out)));
        // Decoding never lengthens the text, so n characters and a NUL are the most that may be
        // written; for "%41" the check starts at index 4.
        for (size_t i = static_cast<size_t>(r.n) + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    }
}

}  // namespace
