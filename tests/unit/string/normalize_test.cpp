// URL normalisation in the memory-context and text-pool families.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// The view points at the text itself, often a literal, so it must not go to a function that writes
// in place.
wxtx V(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
// A null pointer is shown as <null>, which keeps "no result" apart from an empty one.
std::string S(const wxtx &v) { return v.ptr ? std::string(v.ptr, v.len) : std::string("<null>"); }

const char *const kSid[] = {"sid"};
const wxstrNameList kSidList = {1, kSid};
// The null entry is deliberate test data: the search has to pass over it and still find the second
// name.
const char *const kJs[] = {nullptr, "jsessionid"};
const wxstrNameList kJsList = {2, kJs};

TEST(Slashes, Collapse)
{
    // Collapsing starts at the given offset. With 2, the leading slashes of "//a//b" stay and only
    // the later pair shrinks.
    struct Case { const char *in; uint32_t start; const char *out; } cases[] = {
        {"/a//b///c", 0, "/a/b/c"}, {"a//b", 0, "a/b"}, {"//", 0, "/"}, {"/a//", 0, "/a/"},
        {"/a/", 0, "/a/"}, {"//a//b", 2, "//a/b"}, {"x", 0, "x"},
    };
    for (const Case &c : cases) {
        // The function works in place and shortens only the view's length, so it needs a writable
        // copy; the std::string keeps its old size.
        std::string s = c.in;
        wxtx v = {static_cast<uint32_t>(s.size()), s.data()};
        wxtxurlConvertConsecutiveSlashes(&v, c.start);
        EXPECT_EQ(S(v), c.out) << c.in;
    }
}

TEST(NormalizeUri, DecodeAndCollapse)
{
    wxtx out, in = V("/a//b///c");
    // The second argument picks the decoding and the third asks for slashes to be collapsed.
    // Below, 2 turns both %20 and + into blanks, while 3 leaves them as they are.
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 0, 1, &in, 0), 1);
    EXPECT_EQ(S(out), "/a/b/c");
    in = V("/a/");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 2, 1, &in, 0), 1);
    // The result may be the input's own text, so the caller must keep the input alive as long as
    // the result and must not assume that it owns a new block.
    EXPECT_EQ(out.ptr, in.ptr);   // nothing to do: the input itself
    EXPECT_EQ(out.len, 3u);
    in = V("/a%20b//c+d");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 2, 1, &in, 0), 1);
    EXPECT_EQ(S(out), "/a b/c d");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 3, 0, &in, 0), 1);
    EXPECT_EQ(S(out), "/a%20b//c+d");
    in = V("%41/%41");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 2, 0, &in, 1), 1);   // from the first escape at or after 1
    EXPECT_EQ(S(out), "%41/A");
    in = V("");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 2, 1, &in, 0), 1);
    EXPECT_EQ(out.len, 0u);

    // The bad escape writes an event to stderr, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    in = V("/x%G1//y");
    EXPECT_EQ(wxtxurlNormalizeURI(&out, 2, 1, &in, 0), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(S(out), "/x%G1//y");   // the unchanged copy, not collapsed
    EXPECT_NE(out.ptr, in.ptr);
    EXPECT_TRUE(HasEvent(log, 15006, "Could not decode the URI")) << log;
}

TEST(NormalizeUriDeathTest, NoText)
{
    // A length without a pointer is a broken view and aborts, unlike an empty view, which
    // succeeds.
    wxtx out, bad = {3, nullptr};
    EXPECT_EXIT(wxtxurlNormalizeURI(&out, 2, 1, &bad, 0), testing::KilledBySignal(SIGABRT), "");
}

struct MemctxNorm : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT); }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    wxtx url, pathParams, query;
    // The results replace those of the previous call. They may point into u or into memory from
    // ctx, so they are good only while both exist. The helper takes l3 before l1, the reverse of
    // the function's own order, because most tests need just the one list.
    void Norm(const char *u, int decode, uint32_t sort, const wxstrNameList *l3 = nullptr,
              const wxstrNameList *l1 = nullptr)
    {
        wxtx in = V(u);
        wxtxurlNormalizeURLToMemctx(&in, decode, sort, l1, nullptr, l3, nullptr, &url, &pathParams, &query, ctx);
    }
};

TEST_F(MemctxNorm, WholeUrls)
{
    // Decode 1 covers path and query, 2 only the query, and 0 neither; slashes collapse in each
    // mode. Listed names get the value @ in the full URL only. The two parts keep the text from
    // before sorting and replacing: "/p?sid=9&x=1" gives "sid=@" in the URL but still "sid=9" in
    // the query.
    struct Case { const char *in; int decode; uint32_t sort; bool sid; const char *url, *pp, *q; } cases[] = {
        {"/p?b=2&a=1", 1, 1, false, "/p?a=1&b=2", "/p", "b=2&a=1"},
        {"/p?b=2&a=1", 1, 0, false, "/p?b=2&a=1", "/p", "b=2&a=1"},
        {"/p?sid=9&x=1", 1, 0, true, "/p?sid=@&x=1", "/p", "sid=9&x=1"},
        {"/p?s=9&x=1", 1, 0, true, "/p?s=9&x=1", "/p", "s=9&x=1"},   // only the exact name
        {"/p?sid&x=1", 1, 0, true, "/p?sid&x=1", "/p", "sid&x=1"},    // no '=': a bare name stays
        {"/p;q?r", 1, 0, false, "/p;q?r", "/p;q", "r"},
        {"/p;b=1&a=2?d=1&c=2", 0, 1, false, "/p;a=2&b=1?c=2&d=1", "/p;b=1&a=2", "d=1&c=2"},
        {"/a//b%20c?x=%41+y", 1, 0, false, "/a/b c?x=A y", "/a/b c", "x=A y"},
        {"/a//b%20c?x=%41+y", 2, 0, false, "/a/b%20c?x=A+y", "/a/b%20c", "x=A+y"},
        {"/a//b%20c?x=%41+y", 0, 0, false, "/a/b%20c?x=%41+y", "/a/b%20c", "x=%41+y"},
        {"/a+b?x=1", 1, 0, false, "/a b?x=1", "/a b", "x=1"},
        {"/p;?c=1", 0, 1, false, "/p?c=1", "/p", "c=1"},
        {"/p?", 1, 1, false, "/p?", "/p?", ""},
        {"/x//y", 1, 1, false, "/x/y", "/x/y", ""},
        {"/p?$sid$42", 0, 1, true, "/p?$sid$@", "/p", "$sid$42"},
    };
    for (const Case &c : cases) {
        Norm(c.in, c.decode, c.sort, c.sid ? &kSidList : nullptr);
        EXPECT_EQ(S(url), c.url) << c.in;
        EXPECT_EQ(S(pathParams), c.pp) << c.in;
        EXPECT_EQ(S(query), c.q) << c.in;
    }
}

TEST_F(MemctxNorm, ListsAreSearchedInTurn)
{
    // Each name is in a different list, and both values are replaced. The null entry at the front
    // of kJsList must not end the search.
    Norm("/p?jsessionid=1&sid=2&z=3", 0, 0, &kSidList, &kJsList);
    EXPECT_EQ(S(url), "/p?jsessionid=@&sid=@&z=3");
}

TEST_F(MemctxNorm, PlainUrlIsNotCopied)
{
    const char *u = "/plain/path.html";
    Norm(u, 1, 0);
    // Nothing had to change, so the results point at the input and not at a copy in ctx.
    EXPECT_EQ(url.ptr, u);
    EXPECT_EQ(pathParams.ptr, u);
    EXPECT_EQ(S(url), u);
}

TEST_F(MemctxNorm, UnparsableAndEmpty)
{
    // A URL without a leading slash cannot be split here and gives null views, while an empty one
    // gives empty views on the input's own pointer. Callers can therefore tell the two apart by
    // the pointer.
    Norm("no-slash", 1, 1);
    EXPECT_EQ(url.ptr, nullptr);
    EXPECT_EQ(pathParams.ptr, nullptr);
    EXPECT_EQ(query.ptr, nullptr);
    EXPECT_EQ(url.len, 0u);
    const char *e = "";
    wxtx in = {0, const_cast<char *>(e)};
    wxtxurlNormalizeURLToMemctx(&in, 1, 1, nullptr, nullptr, nullptr, nullptr, &url, &pathParams, &query, ctx);
    EXPECT_EQ(url.ptr, e);
    EXPECT_EQ(query.ptr, e);
}

TEST_F(MemctxNorm, BadEscapeInQueryKeepsThatQuery)
{
    testing::internal::CaptureStderr();
    Norm("/a%20b?x=%G1&b=1&a=2", 1, 1);
    std::string log = testing::internal::GetCapturedStderr();
    // Only the part with the bad escape goes undecoded. The path still has its %20 turned into a
    // blank, and the query is still sorted and stays usable.
    EXPECT_EQ(S(url), "/a b?a=2&b=1&x=%G1");   // sorted, but not decoded
    EXPECT_EQ(S(query), "x=%G1&b=1&a=2");
    EXPECT_TRUE(HasEvent(log, 15006, "Could not decode the URI")) << log;
}

TEST_F(MemctxNorm, OnePart)
{
    // The two outputs come from different stages: before is decoded only, while out is also sorted
    // and has the listed value replaced.
    wxtx part = V("b=%41&a=1&sid=7"), out, before;
    wxtxurlNormalizeToMemctx(&part, 0, 1, 0, 1, &kSidList, nullptr, nullptr, nullptr, &out, &before, ctx);
    EXPECT_EQ(S(before), "b=A&a=1&sid=7");
    EXPECT_EQ(S(out), "a=1&b=A&sid=@");
    // A part with neither '=' nor an inner '&' is not split.
    part = V("plain");
    wxtxurlNormalizeToMemctx(&part, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, &out, &before, ctx);
    // With nothing to split, decode or replace, the part comes back as the input itself.
    EXPECT_EQ(out.ptr, part.ptr);
}

struct PoolNorm : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    wxuttpl *pool = nullptr;
    void SetUp() override
    {
        ctx = wxmmCreateCtxF(wxmmUsageSearchKey, WXMM_COMMENT);
        pool = wxuttplNew(ctx, 64);
    }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
    // The returned string is a copy, but outView refers to the pool or to u itself and is good
    // only as long as they are.
    std::string Norm(const char *u, int decode, uint32_t sort, const wxstrNameList *l = nullptr, int *rc = nullptr,
                     wxtx *outView = nullptr)
    {
        wxtx out;
        int r = wxutstrNormalizeURLToTP(&out, u, static_cast<uint32_t>(strlen(u)), decode, sort, l, nullptr,
                                        nullptr, nullptr, pool);
        if (rc) *rc = r;
        if (outView) *outView = out;
        return S(out);
    }
};

TEST_F(PoolNorm, WholeUrls)
{
    // Each section is sorted on its own, so parameters do not move between the ';' part and the
    // query. Escapes are decoded before slashes collapse: "%2F%2F" becomes two slashes and then
    // one.
    struct Case { const char *in; int decode; uint32_t sort; bool sid; const char *out; } cases[] = {
        {"/p?b=2&a=1", 1, 1, false, "/p?a=1&b=2"},
        {"/p?b=2&a=1", 1, 0, false, "/p?b=2&a=1"},
        {"/p?sid=9&x=1", 1, 0, true, "/p?sid=@&x=1"},
        {"/p?s=1", 1, 0, true, "/p?s=1"},                 // a prefix of 'sid' is another parameter
        {"/p?=1", 1, 0, true, "/p?=1"},                   // and so is the empty name
        {"/p;q?r", 1, 1, false, "/p;q?r"},
        {"/p?r;q", 1, 1, false, "/p?r;q"},
        {"/p;b=1&a=2?d=1&c=2", 0, 1, false, "/p;a=2&b=1?c=2&d=1"},
        {"/a//b%20c?x=%41+y", 1, 0, false, "/a/b c?x=A y"},
        {"/a//b%20c?x=%41+y", 2, 0, false, "/a/b%20c?x=A+y"},
        {"/a//b", 0, 0, false, "/a/b"},
        {"/a%2F%2Fb", 1, 0, false, "/a/b"},               // slashes from escapes collapse too
        {"/p?$sid$42", 0, 1, true, "/p?$sid$@"},
    };
    for (const Case &c : cases) EXPECT_EQ(Norm(c.in, c.decode, c.sort, c.sid ? &kSidList : nullptr), c.out) << c.in;
}

TEST_F(PoolNorm, DifferentValuesKeepDifferentKeys)
{
    // The s parameter is not in the list although it is a prefix of sid, so its values stay and
    // the results differ. Both sid values become @, and the two URLs give one key.
    EXPECT_NE(Norm("/p?s=1", 1, 1, &kSidList), Norm("/p?s=2", 1, 1, &kSidList));
    EXPECT_EQ(Norm("/p?sid=1", 1, 1, &kSidList), Norm("/p?sid=2", 1, 1, &kSidList));
}

TEST_F(PoolNorm, InputIsNeverModified)
{
    // The input is a writable array, so a change made in place would show in the last check
    // instead of faulting on a literal.
    char u[] = "/a//b";
    wxtx out;
    ASSERT_EQ(wxutstrNormalizeURLToTP(&out, u, 5, 0, 0, nullptr, nullptr, nullptr, nullptr, pool), 1);
    EXPECT_EQ(S(out), "/a/b");
    EXPECT_STREQ(u, "/a//b");
}

TEST_F(PoolNorm, BadEscapeGivesZeroAndTheWholeUrl)
{
    // The path's escape is good and only the query's is bad, yet the whole URL comes back
    // undecoded and as the same pointer. The memory-context family differs here: it keeps the
    // decoded path.
    const char *u = "/a%20b?x=%G1";
    int rc = -1;
    wxtx out;
    EXPECT_EQ(Norm(u, 1, 1, nullptr, &rc, &out), u);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.ptr, u);
    u = "/a%G1";
    EXPECT_EQ(Norm(u, 1, 1, nullptr, &rc, &out), u);
    EXPECT_EQ(rc, 0);
}

TEST_F(PoolNorm, OnePartAndConcatenation)
{
    wxtx out;
    // The leading ';' is kept in front and is not sorted as part of a name: "b=%41" decodes to
    // "b=A", and the bare "a" moves ahead of it. The result is followed by a NUL that its length
    // does not count.
    const char *part = ";b=%41&a";
    EXPECT_EQ(wxutstrNormalizeToTP(&out, part, 8, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, pool), 1);
    EXPECT_EQ(S(out), ";a&b=A");
    EXPECT_EQ(out.ptr[out.len], '\0');
    EXPECT_EQ(wxutstrNormalizeToTP(&out, "%zz", 3, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, pool), 0);
    EXPECT_EQ(S(out), "%zz");
    // A null view in the middle adds nothing, so a caller can pass all three parts even when one
    // is absent.
    wxtx a = V("/p"), b = WXTX_NULL, c = V("?q");
    wxutstrCatToTP(&out, &a, &b, &c, pool);
    EXPECT_EQ(S(out), "/p?q");
    EXPECT_EQ(out.ptr[out.len], '\0');
}

}  // namespace
