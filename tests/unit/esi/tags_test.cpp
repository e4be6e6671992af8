// Older cache tags and session parameters in links: the flat chain of a
// page, each page also split into two chunks at every offset, and the
// escaping of the session values written in place of the entries.
#include <gtest/gtest.h>

#include <regex.h>

#include "config/xmlcfg.h"
#include "esi_env.h"
#include "utl/wxut.h"

namespace {

// Two sessions for the parser to look up by name or by URL parameter: "sess" is carried in the
// parameter "sid", "user" has no URL parameter. The object must not be copied: list and sid hold
// addresses of its own members, and a copy's destructor would free the same pattern again.
struct Sessions {
    XMLCfg_UrlParamExtractSpecT spec{};
    XMLCfg_SessionDefT user{}, sid{};
    XMLCfg_SessionDefT *list[2];
    PPC_SessionSet set{};
    Sessions()
    {
        wxreStartup();
        spec.paramName = const_cast<char *>("sid");
        // Group 1 is the part in parentheses. In "?x=1&sid=1234" the whole match is "&sid=1234"
        // and group 1 is "1234", so just the value is replaced and "sid=" stays in the page text.
        spec.valueGroup = 1;
        spec.re = wxreAllocate(TestCtx());
        const char *pat = "[?&]sid=([^&]*)";
        wxtx p = {static_cast<uint32_t>(strlen(pat)), const_cast<char *>(pat)};
        // EXPECT and not ASSERT, because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(wxreCompile(spec.re, &p, REG_EXTENDED), 0);
        sid.name = const_cast<char *>("sess");
        sid.urlParamSpec = &spec;
        user.name = const_cast<char *>("user");
        list[0] = &sid;
        list[1] = &user;
        set.site = list;
        set.siteCount = 2;
    }
    ~Sessions() { wxreFree(spec.re); }
};

// The chain in order: texts in quotes (neighbouring text entries as one),
// session entries as {T name} or {U name}.
std::string Chain(const PPC_TreeStore &st)
{
    std::string s;
    for (const PPC_TagInfoChunk *c = &st.first; c; c = c->next)
        for (int32_t i = 0; i < c->count; i++) {
            const PPC_TagInfoBlock &b = c->blocks[i];
            const bool text = b.kind == PPC_TAG_PLAINDATA;
            // Removes the closing quote of the text before, so that 'ab' followed by cd becomes
            // 'abcd'. Without this, a page split in two would give a different string from the
            // whole page. A session entry ends in "}", so text after one opens a new quote.
            if (text && !s.empty() && s.back() == '\'') s.pop_back();
            else if (text) s += "'";
            if (text) s += std::string(b.u.plain.data, static_cast<size_t>(b.u.plain.len)) + "'";
            else s += std::string(b.kind == PPC_TAG_SESSION_TEXT ? "{T " : "{U ") + b.u.session.def->name + "}";
        }
    return s;
}

struct TagCase {
    const char *name;
    std::string page;
    // What PPC_Parse must return. When it is not 0, the chain is not compared and that field stays
    // empty.
    int rc;
    std::string chain;   // with all text in one chunk
};

// A {T} or {U} entry stands in place of the page's own value: "Guest" and "1234" no longer appear
// in the expected chains, while the markup around them stays as text.
const TagCase kCases[] = {
    {"no tags", "plain text", 0, "'plain text'"},
    {"session in a link", "<a href=\"/p?x=1&sid=1234\">x</a>", 0, "'<a href=\"/p?x=1&sid='{U sess}'\">x</a>'"},
    {"hidden field", "<input type=\"hidden\" value=\"v1\" name=\"sid\">", 0,
     "'<input type=\"hidden\" value=\"'{U sess}'\" name=\"sid\">'"},
    {"field not hidden", "<input value=\"v1\" name=\"sid\">", 0, "'<input value=\"v1\" name=\"sid\">'"},
    {"older tag", "Hi <!-- ZIVIDUVEVEZ=user -->Guest<!-- MARLPOSTEND-- -->!", 0,
     "'Hi <!-- ZIVIDUVEVEZ=user -->'{T user}'<!-- MARLPOSTEND-- -->!'"},
    {"older tag default with <", "<!-- ZIVIDUVEVEZ=user -->G<b>x</b><!-- MARLPOSTEND-- -->", -1, ""},
    {"older tag of unknown session", "<!-- ZIVIDUVEVEZ=who -->G<!-- MARLPOSTEND-- -->", -1, ""},
    {"long tag name skipped", "<" + std::string(200, 't') + " href=\"?sid=1\">", 0,
     "'<" + std::string(200, 't') + " href=\"?sid=1\">'"},
    {"value broken by a line feed", "<a title=\"x\n\" href=\"?sid=9\">", 0, "'<a title=\"x\n\" href=\"?sid='{U sess}'\">'"},
    {"url longer than MAXURISIZE", "<a href=\"" + std::string(3100, 'u') + "\">", -1, ""},
};

class Tags : public ::testing::TestWithParam<TagCase> {};

TEST_P(Tags, Chain)
{
    const TagCase &c = GetParam();
    Sessions ss;
    // k = 0 stands for the unsplit page. Pages over 300 bytes are cut at every 97th offset to save
    // time: the one with the long URL has 9 + 3100 + 2 = 3111 bytes and is parsed 33 times instead
    // of 3111.
    for (size_t k = 0; k < c.page.size(); k += (c.page.size() > 300 ? 97 : 1)) {
        Body b(c.page, k ? std::vector<size_t>{k} : std::vector<size_t>{});
        PPC_TreeStore st;
        PPC_TreeStoreInit(&st);
        ASSERT_EQ(PPC_Parse(&st, &b.in, b.in.total, &ss.set, TestCtx()), c.rc) << "split " << k;
        // After a refused parse the store is not looked at; the loop goes on to see that the other
        // splits are refused too.
        if (c.rc != 0) continue;
        std::string got = Chain(st), want = c.chain;
        ASSERT_EQ(got, want) << "split " << k;
    }
    if (c.rc != 0) {
        // Searched once after the loop, so this shows that the error was logged, not that each
        // split logged it.
        EXPECT_NE(Events().find("[error 13400]"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, Tags, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A client's session value cannot break out of the text or the attribute
// it is written into.
TEST(SessionValues, EscapedForTheirPlace)
{
    // Writes the value, then asks again with no buffer, which must give the same length; a caller
    // can thus measure first and allocate after. The result is built from the returned length, not
    // from a terminating zero.
    auto write = [](uint32_t kind, const std::string &v) {
        char out[256];
        const int32_t n = PPC_WriteSessionValue(kind, v.data(), static_cast<int32_t>(v.size()), out, sizeof out);
        EXPECT_EQ(PPC_WriteSessionValue(kind, v.data(), static_cast<int32_t>(v.size()), nullptr, 0), n);
        return std::string(out, static_cast<size_t>(n));
    };
    EXPECT_EQ(write(PPC_TAG_SESSION_TEXT, "<script>alert(\"x\")</script>&'"),
              "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;");
    // "%41" is already a complete escape and stays, so an encoded value is not encoded twice. In
    // the next check "%zz" and "%4" are not complete, and their percent sign becomes "%25".
    EXPECT_EQ(write(PPC_TAG_SESSION_URL, "ab12-._~+%41"), "ab12-._~+%41");
    EXPECT_EQ(write(PPC_TAG_SESSION_URL, "a b\"><x%zz%4"), "a%20b%22%3E%3Cx%25zz%254");
    // Carriage return and line feed are encoded as well, so the value cannot begin a new header
    // line when the link ends up in one.
    EXPECT_EQ(write(PPC_TAG_SESSION_URL, "\r\nSet-Cookie:"), "%0D%0ASet-Cookie%3A");
}

}  // namespace
