// The administration server's string utilities, text views, status texts
// and Base64 decoding, as tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/admutil.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/admutl.h"

namespace marlposta {
namespace {

// Checks string, number, URL, Base64, date and queue helpers, mostly by walking tables in which
// each row holds an input, the expected return code and the expected output. Decoders write into
// buffers filled with '#', and the bytes past the permitted size are checked afterwards, so an
// overrun shows even when the text is right. The memory manager has to be running before any test,
// because the duplicating helpers allocate from it. The date test changes the process time zone
// and puts it back for the tests that follow.
struct MemoryManager : ::testing::Environment {
    void SetUp() override
    {
        // Skipped when the lifetime context already exists, so a program that registers several
        // such environments does not initialise the manager again.
        if (!pLifetimeCtx_wxmmg) wxmmInit();
    }
};
// The variable exists so that its initialiser registers the environment before the tests run.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto *const x_mm [[maybe_unused]] = ::testing::AddGlobalTestEnvironment(new MemoryManager);

// The length leaves out the terminating NUL, and the view borrows the text without owning it. The
// cast only fits the non-const field: views over literals must never be written through.
wxtx View(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }

TEST(AdmStrings, ComparisonsFoldAsciiOnly)
{
    // icase is the answer for whole strings, icaseN and exactN for the first n bytes. "SCREEN_ID"
    // and "screen_id=CGA" agree in 9 folded bytes, so only icaseN is 1. With n past the end the
    // comparison stops at the NUL, and n of 0 is equal for any pair. "[" and "{" differ by 0x20
    // just as letter cases do, so a fold that merely flips that bit would wrongly match them.
    const struct {
        const char *a, *b;
        uint32_t    n;
        int         icase, icaseN, exactN;
    } rows[] = {
        {"Content-Type", "content-type", 12, 1, 1, 0},
        {"abc", "abcd", 3, 0, 1, 1},
        {"abc", "abcd", 4, 0, 0, 0},
        {"SCREEN_ID", "screen_id=CGA", 9, 0, 1, 0},
        {"abc", "abd", 2, 0, 1, 1},
        {"", "", 5, 1, 1, 1},
        {"ab", "ab", 9, 1, 1, 1},
        {"x", "y", 0, 0, 1, 1},
        // Bytes above 127 compare exactly, whatever the locale folds.
        {"\xc4", "\xe4", 1, 0, 0, 0},
        {"[", "{", 1, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " / " + r.b);
        EXPECT_EQ(wxutstrEqualIgnoreCase(r.a, r.b), r.icase);
        // Unequal strings give exactly 1, even when the first sorts lower as in "x" and "y", so
        // the result cannot be used for ordering.
        EXPECT_EQ(Str_stricmp(r.a, r.b), r.icase ? 0 : 1);
        EXPECT_EQ(wxutstrEqualIgnoreCaseN(r.a, r.b, r.n), r.icaseN);
        EXPECT_EQ(wxutstrEqualN(r.a, r.b, r.n), r.exactN);
    }
}

TEST(AdmStrings, NumbersStartWithADigitOrAMinusAndADigit)
{
    // Code 9 is the status whose text is "invalid format". Leading blanks and a plus are refused,
    // while anything after the digits is ignored. 4294967297 is 2^32 + 1 and comes back as 1 with
    // code 0: the value wraps to 32 bits and no error is reported.
    const struct {
        const char *text;
        int32_t     rc, value;
    } rows[] = {{"007", 0, 7}, {"-5x", 0, -5}, {"-12", 0, -12}, {"12abc", 0, 12}, {"+1", 9, 0},
                {" 1", 9, 0},  {"-x", 9, 0},   {"-", 9, 0},     {"", 9, 0},       {"4294967297", 0, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        int32_t v = 0;
        EXPECT_EQ(wxutstrToInt(r.text, &v), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(v, r.value);
        }
        wxtx t = View(r.text);
        v = 0;
        EXPECT_EQ(wxtxToInt(&t, &v), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(v, r.value);
        }
    }
    // A null pointer is refused even though the length claims three bytes.
    wxtx absent{3, nullptr};
    int32_t v = 0;
    EXPECT_EQ(wxtxToInt(&absent, &v), 9);
    double d = 0;
    // The exponent belongs to the number, 2.5 times 10, and the trailing x is ignored as it is for
    // integers.
    wxtx num = View("2.5e1x");
    EXPECT_EQ(wxtxToDouble(&num, &d), 0);
    EXPECT_EQ(d, 25.0);
    wxtx word = View("abc");
    EXPECT_EQ(wxtxToDouble(&word, &d), 9);
}

TEST(AdmStrings, TextViewSearches)
{
    wxtx text = View("abcdef");
    const struct {
        const char *pattern;
        int         at;   // -1 none
    } rows[] = {{"ef", 4}, {"abcdef", 0}, {"abcdefg", -1}, {"x", -1}, {"cd", 2}};
    for (const auto &r : rows) {
        wxtx p = View(r.pattern);
        const char *at = wxtxFindStr(&text, &p);
        EXPECT_EQ(at ? static_cast<int>(at - text.ptr) : -1, r.at) << r.pattern;
    }
    // The view ends before the NUL: a match may not run past it.
    wxtx cut{4, const_cast<char *>("abcdef")};
    // "de" starts at index 3, inside the four-byte view, but would end at 5.
    wxtx de = View("de");
    EXPECT_EQ(wxtxFindStr(&cut, &de), nullptr);
    EXPECT_EQ(wxtxIndexOfChar(&text, 'd'), 3);
    EXPECT_EQ(wxtxIndexOfChar(&cut, 'e'), -1);
    wxtx empty{0, const_cast<char *>("")};
    EXPECT_EQ(wxtxIndexOfChar(&empty, 'a'), -1);
    // The limit counts bytes, so index 2, where the 'c' stands, is already outside.
    EXPECT_EQ(wxutstrFindCharN("abc", 'c', 2), nullptr);
    // The copy gets its own NUL after three bytes and belongs to the caller, who frees it through
    // the memory manager.
    char *dup = wxutstrnDup("abcdef", 3, nullptr);
    EXPECT_STREQ(dup, "abc");
    wxmmFreeF(dup, WXMM_COMMENT);
    EXPECT_EQ(wxutstrDup(nullptr, nullptr), nullptr);
}

// The unescaper never writes past size bytes: the buffer is followed by
// a guard that must stay untouched.
TEST(AdmStrings, UnescapeStaysInsideTheBuffer)
{
    // The size limits the output including its NUL: "a%2Fb" decodes to three characters and needs
    // 4, so 3 fails, while "%41%42" fits in 3. A return of 0 means either failure or an empty
    // result; the out column tells the two apart. A plus is left as it is.
    const struct {
        const char *text;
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
        for (uint32_t i = r.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    }
}

TEST(AdmStrings, UrlDecoders)
{
    // "%00" stays escaped in the output, so the result never holds an embedded NUL and strlen can
    // check its length. With plus kept, "%20" stays escaped too; mode 2 turns it into a plus. n
    // cuts the source, so "a%2F" with 3 ends inside an escape and fails, and a NUL within the n
    // bytes fails as well.
    const struct {
        const char *source;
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
        // No valid length is -1, so a decoder that succeeds without setting the length is caught.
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
        // Decoding never lengthens the text, so n + 1 bytes, the last for the NUL, are all the
        // decoder may touch.
        for (size_t i = static_cast<size_t>(r.n) + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    }
}

TEST(AdmStrings, StatusTexts)
{
    // Unknown codes give null, not a default text, so callers must test for it. 1796 checks the
    // value just past a known code, and the text of 1041 ends in a blank that belongs to it.
    const struct {
        int32_t     code;
        const char *text;
    } rows[] = {{0, "success"}, {9, "invalid format"}, {519, "buffer finished before \\n found"},
                {1795, "bucket not found"}, {1041, "client aborted connection,OS request aborted "},
                {10, nullptr}, {-1, nullptr}, {1796, nullptr}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        const char *t = wxstatusToString(r.code);
        if (!r.text) EXPECT_EQ(t, nullptr);
        else EXPECT_STREQ(t, r.text);
    }
}

TEST(AdmStrings, Base64)
{
    // "QWxhZGRpbjpv" is the twelve-character encoding of "Aladdin:o".
    const struct {
        // Success is 1 here, unlike the number parsers. Twelve characters decode to nine bytes,
        // and the NUL makes 10 the smallest size that works. Padding may be missing; a lone "Q"
        // carries 6 bits, less than a byte, and gives an empty text. Line breaks and blanks are
        // refused, not skipped.
        const char *text;
        uint32_t    size;
        int         rc;
        const char *out;
    } rows[] = {{"QWxhZGRpbjpv", 10, 1, "Aladdin:o"}, {"QWxhZGRpbjpv", 9, 0, nullptr},
                {"QWxh\nZGRp", 32, 0, nullptr},      {"QWxh ZGRp", 32, 0, nullptr},
                {"QQ", 4, 1, "A"},                   {"Q", 4, 1, ""},
                {"QUI=", 4, 1, "AB"},                {"", 1, 1, ""},
                {"{{{{", 8, 0, nullptr}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        char buf[32];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(Util_DecodeBase64(buf, r.text, r.size), r.rc);
        if (r.out) {
            EXPECT_STREQ(buf, r.out);
        }
        for (uint32_t i = r.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    }
}

}  // namespace
}  // namespace marlposta

namespace marlposta {
namespace {
// The offsets of zones with half hours, and the common-log date of a
// broken-down GMT time.
TEST(AdmDates, OffsetsAndLogDates)
{
    const char *saved = getenv("TZ");
    // Copied because a later setenv may invalidate what getenv returned; afterwards the old
    // pointer is only tested for null.
    const std::string keep = saved ? saved : "";
    // POSIX zone strings count hours west of Greenwich as positive, so "-5:30" is a zone east of
    // it and yields "+0530".
    const struct {
        const char *zone, *off;
    } rows[] = {{"<+0530>-5:30", "+0530"}, {"<-0330>3:30", "-0330"}, {"UTC0", "+0000"}};
    for (const auto &r : rows) {
        setenv("TZ", r.zone, 1);
        tzset();
        Util_InitGMTOffsetStrings();
        EXPECT_STREQ(gszOffsetTimeDaylightOff, r.off) << r.zone;
    }
    // An unset TZ is removed again, not set to an empty string, and the offset strings are rebuilt
    // so that later tests do not see the last row's zone.
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    Util_InitGMTOffsetStrings();

    const time_t t = 1797344362;   // 2026-12-15 14:19:22 GMT
    struct tm gm{};
    ASSERT_EQ(Util_Cached_SS_gmtime(&t, &gm), &gm);
    // Exactly enough: the date takes 26 characters and the NUL one more.
    char out[27];
    Util_Cached_FormatLogDate(t, out, &gm, 2);   // any non-zero flag is GMT
    EXPECT_STREQ(out, "15/Dec/2026:14:19:22 +0000");
    char direct[40];
    Util_FormatLogDate(direct, &gm, 1);
    EXPECT_STREQ(direct, out);
    EXPECT_STREQ(gaMONTHS[11], "Dec");
}
}  // namespace
}  // namespace marlposta

namespace marlposta {
namespace {
int x_tested = 0;
// Items are small integers cast to pointers, so nothing here may dereference them. The counter
// shows how far the iteration went.
bool x_FirstAndFourth(void *item)
{
    ++x_tested;
    const intptr_t v = reinterpret_cast<intptr_t>(item);
    return v == 1 || v == 4;
}
bool x_Equal(const void *key, void *item) { return key == item; }

TEST(AdmQueue, IterStopsAtTheNthPassAndRemoveFindsTheFirstMatch)
{
    // The same steps must give the same results with and without the lock flag.
    for (uint32_t flags : {0u, static_cast<uint32_t>(QueueLocked)}) {
        Queue *q = QueueCreate(flags);
        x_tested = 0;
        EXPECT_EQ(QueueIter(q, 0, x_FirstAndFourth), 0u);
        EXPECT_EQ(x_tested, 0);
        for (intptr_t i = 1; i <= 5; ++i) QueuePush(q, reinterpret_cast<void *>(i));
        // Item 1 passes, 2 and 3 do not, 4 is the second pass: the iteration ends there after four
        // tests, and 5 is never looked at.
        EXPECT_EQ(QueueIter(q, 2, x_FirstAndFourth), 2u);
        EXPECT_EQ(x_tested, 4);
        EXPECT_EQ(QueueRemove(q, reinterpret_cast<void *>(9), x_Equal), nullptr);
        EXPECT_EQ(q->count, 5u);
        // Taking out the tail and then the head checks that both end pointers move, leaving 2, 3
        // and 4.
        EXPECT_EQ(QueueRemove(q, reinterpret_cast<void *>(5), x_Equal), reinterpret_cast<void *>(5));
        EXPECT_EQ(QueueRemove(q, reinterpret_cast<void *>(1), x_Equal), reinterpret_cast<void *>(1));
        EXPECT_EQ(q->count, 3u);
        EXPECT_EQ(q->first->item, reinterpret_cast<void *>(2));
        EXPECT_EQ(q->last->item, reinterpret_cast<void *>(4));
        QueueDestroy(q, nullptr);
    }
}
}  // namespace
}  // namespace marlposta
