// The body a page whose markup does not parse goes out with: what stays of
// each input, with the body whole and split into two chunks at every offset.
#include <gtest/gtest.h>

#include "esi_env.h"

namespace {

// An input and the text that must be left of it after stripping.
struct StripCase {
    const char *name;
    std::string body, kept;
};

// Whether content goes depends on finding a matching start tag. In
// "<esi:vars>a<esi:try>b</esi:vars>c" the end tag reaches past the open try to vars, and
// everything between goes, leaving "c". In "a<esi:try>b</esi:vars>c" no vars is open, so just the
// two tags go and "abc" stays.
const StripCase kCases[] = {
    {"no markup", "plain <b>text</b>", "plain <b>text</b>"},
    {"elements go with their content",
     "a<esi:include src=\"/f\"/>b<esi:vars>$(HTTP_HOST)</esi:vars>c<esi:choose><esi:when test=\"1==\">w</esi:when>"
     "</esi:choose>d",
     "abcd"},
    {"remove content stays without its ESI tags", "a<esi:remove>x<esi:include src=\"f\"/>y</esi:remove>b", "axyb"},
    {"esi comment goes whole", "a<!--esi <esi:vars>v</esi:vars> -->b", "ab"},
    {"html comment stays", "a<!-- <esi:include src=\"f\"/> -->b", "a<!-- <esi:include src=\"f\"/> -->b"},
    {"open element and stray end tag lose their tags", "a<esi:try>b</esi:vars>c", "abc"},
    {"end tag closes the nearest of its name", "<esi:vars>a<esi:try>b</esi:vars>c", "c"},
    {"quoted > inside a tag", "a<esi:include src=\"x>y\"/>b", "ab"},
    {"tag cut by the end of the body", "a<esi:include src=\"x", "a"},
    {"variable outside elements stays", "$(HTTP_HOST)<esi:foo>", "$(HTTP_HOST)"},
};

std::string Stripped(const std::string &text, std::vector<size_t> cuts)
{
    Body b(text, std::move(cuts));
    std::string out;
    // The callback captures nothing and gets its state through the void pointer, so input and
    // output travel together in this struct.
    struct Sink {
        const PPC_Input *in;
        std::string *out;
    } sink = {&b.in, &out};
    const int rc = PPC_StripMarkup(&b.in, TestCtx(), [](void *arg, int32_t offset, int32_t len) {
        Sink *s = static_cast<Sink *>(arg);
        // Offsets count from the start of the whole input, not of a chunk, so a kept range may
        // cross the cut; reading byte by byte through PPC_InputByte handles that.
        for (int32_t i = 0; i < len; ++i) s->out->push_back(static_cast<char>(PPC_InputByte(s->in, offset + i)));
    }, &sink);
    // No row expects "(failed)", so an error return shows up as a mismatch instead of passing for
    // an empty result.
    return rc == 0 ? out : "(failed)";
}

class Strip : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strip, SameAtEverySplit)
{
    const StripCase &c = GetParam();
    EXPECT_EQ(Stripped(c.body, {}), c.kept);
    for (size_t k = 1; k < c.body.size(); k++) ASSERT_EQ(Stripped(c.body, {k}), c.kept) << "split at " << k;
}

INSTANTIATE_TEST_SUITE_P(Bodies, Strip, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

}  // namespace
