// Query parameters in both record forms: splitting, sorting, the dollar
// form, look-up and writing back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// Each query text goes through two parsers, wxtxToParams for counted text and wxutstrToParams for
// pointer and length, and Tx and Ut flatten the resulting records into the same notation, so that
// one table of cases checks both. The fixture hands its context to the parsers and frees it after
// each test, which is why the tests never free a record array. Unless copies are requested, wxtx
// records point into the parsed text, so that text has to outlive them.
wxtx V(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
// A null pointer prints as "<null>" so that it cannot be mistaken for an empty text. The length is
// used because the text need not end in a NUL.
std::string S(const wxtx &v) { return v.ptr ? std::string(v.ptr, v.len) : std::string("<null>"); }

struct Params : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }

    // "name=value" per record ("name" alone when there is no value
    // pointer), joined by '|'.
    std::string Tx(const char *text, uint32_t sort, uint32_t *count = nullptr)
    {
        wxtx t = V(text);
        wxtxParam *arr = nullptr;
        uint32_t n = wxtxToParams(&t, &arr, sort, ctx, 0);
        if (count) *count = n;
        std::string r;
        for (uint32_t i = 0; i < n; ++i) {
            if (i) r += '|';
            r += std::string(arr[i].name.ptr, arr[i].name.len);
            if (arr[i].value.ptr) r += "=" + std::string(arr[i].value.ptr, arr[i].value.len);
            // Only the last record carries the flag: with n = 2 the flags are 0 and 1. Look-up and
            // joining receive the array without a count, so this flag is what marks its end.
            EXPECT_EQ(arr[i].lastEntry, i == n - 1 ? 1u : 0u);
        }
        return r;
    }
    std::string Ut(const char *text, uint32_t sort, uint32_t *count = nullptr)
    {
        wxutstrParam *arr = nullptr;
        // Without a text pool there are no copies to read, so the loop below uses name and value
        // with their lengths.
        uint32_t n = wxutstrToParams(text, static_cast<uint32_t>(strlen(text)), &arr, sort, ctx, nullptr);
        if (count) *count = n;
        std::string r;
        for (uint32_t i = 0; i < n; ++i) {
            if (i) r += '|';
            r += std::string(arr[i].name, arr[i].nameLen);
            if (arr[i].value) r += "=" + std::string(arr[i].value, arr[i].valueLen);
            EXPECT_EQ(arr[i].lastEntry, i == n - 1 ? 1u : 0u);
        }
        return r;
    }
};

TEST_F(Params, SplitAndSortBothForms)
{
    struct Case { const char *text; uint32_t sort; uint32_t n; const char *records; } cases[] = {
        {"b=2&a=1", 1, 2, "a=1|b=2"},
        {"b=2&a=1", 0, 2, "b=2|a=1"},
        {"a=2&a=1", 1, 2, "a=2|a=1"},    // equal keys 'a=' keep their order
        {"a=2&a=1", 2, 2, "a=1|a=2"},
        {"abc", 0, 0, ""},
        {"abc&", 0, 0, ""},              // a trailing '&' does not count
        {"a&b", 0, 2, "a|b"},
        {"a=&b", 0, 2, "a|b"},           // empty value: null pointer
        {"x=1&&y=2", 0, 3, "x=1||y=2"},
        {"a=1&", 0, 1, "a=1"},
        {"&a=1", 0, 2, "|a=1"},
        {"b&a=1&a", 1, 3, "a|a=1|b"},    // 'a' sorts before 'a='
        {"ab=1&a=2", 1, 2, "a=2|ab=1"},
        {"$sid$42", 0, 1, "sid=42"},
        {"$sid", 0, 0, ""},
        {"$$42", 0, 1, ""},              // empty name and value
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        uint32_t n = 99;
        EXPECT_EQ(Tx(c.text, c.sort, &n), c.records) << c.text << " sort " << c.sort;
        // The flattened text alone is ambiguous: "$$42" gives one record with an empty name and no
        // value and prints as "", just as no records at all do. Only the count, 1 against 0, tells
        // them apart.
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(Ut(c.text, c.sort, &n), c.records) << c.text << " sort " << c.sort;
        EXPECT_EQ(n, c.n) << c.text;
    }
}

TEST_F(Params, RecordFields)
{
    const char *text = "a=1&bb=22";
    wxtx t = V(text);
    wxtxParam *arr = nullptr;
    // The text is already in sorted order, so arr[0] is still the first parameter and the offsets
    // below can be read straight from the text.
    ASSERT_EQ(wxtxToParams(&t, &arr, 2, ctx, 0), 2u);
    EXPECT_EQ(arr[0].textStart, text);
    EXPECT_EQ(arr[0].textEnd, text + 9);
    EXPECT_EQ(arr[0].paramStart, text);
    // The '&' is at offset 3, so the next parameter starts at 4, which is also the second record's
    // paramStart.
    EXPECT_EQ(arr[0].nextParam, text + 4);
    EXPECT_EQ(arr[1].paramStart, text + 4);
    EXPECT_EQ(arr[1].sortKeyLen, 5u);   // sort type 2: the whole parameter
    EXPECT_EQ(arr[0].name.ptr, text);   // no copies

    ASSERT_EQ(wxtxToParams(&t, &arr, 1, ctx, 1), 2u);
    EXPECT_NE(arr[1].name.ptr, text + 4);   // copies in the context
    // EXPECT_STREQ needs a NUL right after "bb", where the source text has '='; a record pointing
    // into the text would fail here.
    EXPECT_STREQ(arr[1].name.ptr, "bb");
    EXPECT_STREQ(arr[1].value.ptr, "22");
    // Sort type 1 takes the name with its '=' as key, so "bb=" gives 3.
    EXPECT_EQ(arr[1].sortKeyLen, 3u);
}

TEST_F(Params, LookupAndValue)
{
    wxtx t = V("x=1&id=7&idx=3");
    wxtxParam *arr = nullptr;
    // Sort type 0 keeps the text order, which makes arr[1] "id" and arr[2] "idx".
    ASSERT_EQ(wxtxToParams(&t, &arr, 0, ctx, 0), 3u);
    wxtx name = V("idx");
    wxtxParam *p = wxtxParamLookup(arr, &name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &arr[2]);   // found in the last record
    EXPECT_EQ(S(*wxtxParamGetValue(p)), "3");
    name = V("i");
    EXPECT_EQ(wxtxParamLookup(arr, &name), nullptr);   // a prefix is not a name
    name = V("id");
    EXPECT_EQ(wxtxParamNameIs(&arr[1], &name), 1);
    // "idx" begins with "id", so a comparison over the shorter length alone would wrongly match.
    EXPECT_EQ(wxtxParamNameIs(&arr[2], &name), 0);
    EXPECT_EQ(wxtxParamLookup(nullptr, &name), nullptr);
}

TEST_F(Params, DollarForm)
{
    wxtx t = V("$sid$42");
    wxtxParam *arr = nullptr;
    ASSERT_EQ(wxtxDollarToParams(&t, &arr, ctx, 1), 1u);
    EXPECT_STREQ(arr[0].name.ptr, "sid");
    EXPECT_STREQ(arr[0].value.ptr, "42");
    EXPECT_EQ(arr[0].lastEntry, 1u);
    char buf[16];
    // '$', "sid", '$' and "42" make 1 + 3 + 1 + 2 = 7. The result counts no NUL, so the text is
    // compared by length.
    EXPECT_EQ(wxtxFromDollarParams(&arr[0], buf, sizeof buf), 7u);
    EXPECT_EQ(std::string(buf, 7), "$sid$42");

    wxutstrParam *ua = nullptr;
    ASSERT_EQ(wxutstrDollarToParams("$sid$42", 7, &ua, ctx, nullptr), 1u);
    EXPECT_EQ(wxutstrFromParams(ua, buf), 7u);
    EXPECT_STREQ(buf, "$sid$42");
    // Without a second '$' there is no value part, and no record results.
    EXPECT_EQ(wxutstrDollarToParams("$sid", 4, &ua, ctx, nullptr), 0u);
}

TEST_F(Params, DollarBufferTooSmallAsserts)
{
    wxtx t = V("$sid$42");
    wxtxParam *arr = nullptr;
    ASSERT_EQ(wxtxDollarToParams(&t, &arr, ctx, 0), 1u);
    // One byte fewer than the 7 that "$sid$42" takes.
    char buf[6];
    EXPECT_EXIT(wxtxFromDollarParams(&arr[0], buf, sizeof buf), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(Params, TextPoolCopiesAndJoin)
{
    wxuttpl *pool = wxuttplNew(ctx, 256);
    const char *text = "b=2&a&c=";
    wxutstrParam *arr = nullptr;
    ASSERT_EQ(wxutstrToParams(text, 8, &arr, 1, ctx, pool), 3u);
    EXPECT_STREQ(arr[0].nameCopy, "a");
    EXPECT_EQ(arr[0].valueCopy, nullptr);
    EXPECT_STREQ(arr[1].nameCopy, "b");
    EXPECT_STREQ(arr[1].valueCopy, "2");
    EXPECT_EQ(arr[2].valueCopy, nullptr);   // empty value: nothing added
    uint32_t size = wxutstrParamBufSize(arr);
    // Each record adds its name, its value and 2 bytes, for '=' and for the '&' or final NUL. That
    // gives 10, while the joined text takes 8 and its NUL; the spare byte is the '=' that "a"
    // lacks.
    EXPECT_EQ(size, 1u + 0 + 2 + 1 + 1 + 2 + 1 + 0 + 2);
    std::vector<char> buf(size, '#');
    uint32_t n = wxutstrFromParams(arr, buf.data());
    EXPECT_EQ(std::string(buf.data(), n), "a&b=2&c=");   // '=' only where there was one
    EXPECT_EQ(buf[n], '\0');
    EXPECT_LE(n + 1, size);
}

TEST_F(Params, SortTypeFromConfiguration)
{
    // TREATPARAMETERSASSET and SORTPARAMETERSBYNAMEONLY default to YES.
    EXPECT_EQ(wxutstrGetTypeOfParamSort(), 1u);
}

}  // namespace
