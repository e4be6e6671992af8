// The parse driver's redirect and VODE handling, environment documents and
// the start-up check of the environment table size.
#include <gtest/gtest.h>

#include <cstring>

#include "config/xmlcfg.h"
#include "esi_env.h"
#include "pipeline/wxbr.h"

namespace {

// Works only inside a running test: globalBrigadeCtx is set by the EsiEnv start-up and TestCtx()
// by the per-test listener, so a static initialiser could not call this. The text length is passed
// explicitly, so an embedded zero byte does not shorten the body.
wxbrBrigadeT *Brigade(const std::string &text, uint32_t bufSize)
{
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, TestCtx(), 4, 0, WXMM_COMMENT);
    wxbrAppendStringToBrigadeF(globalBrigadeCtx, TestCtx(), b, text.data(), static_cast<uint32_t>(text.size()), bufSize, 0);
    return b;
}

// Reads the brigade back through the same PPC_Input layer the parser uses and joins its chunks in
// order. The chunk count is stored through buckets unconditionally, so the caller must pass a
// valid pointer even when the count is of no interest.
std::string BrigadeText(wxbrBrigadeT *b, int *buckets)
{
    PPC_Input in;
    PPC_InputInit(&in, TestCtx());
    PPC_InputFromBrigade(&in, b);
    std::string s;
    for (int32_t i = 0; i < in.count; i++) s.append(in.chunks[i].data, static_cast<size_t>(in.chunks[i].len));
    *buckets = in.count;
    return s;
}

// The response a test hands to ESI_Parse, with its result store beside it. v.store points at the
// store member of the same object, so a copied Fetch would still write to the original's store.
// v{} zeroes the request flags and features, and a test sets just the ones it is about.
struct Fetch {
    PPC_TreeStore store;
    PPC_FetchView v{};
    Fetch(int status, const std::string &body, const char *location = nullptr)
    {
        PPC_TreeStoreInit(&store);
        v.status = status;
        v.store = &store;
        v.memCtx = v.bodyCtx = TestCtx();
        v.body = Brigade(body, 7);
        v.location = location;
        // strlen must not see a null pointer, so a response without a Location gets length 0 along
        // with the null pointer.
        v.locationLen = location ? static_cast<int32_t>(strlen(location)) : 0;
    }
};

// The body text "moved" is absent from the expected tree: the include built from the Location
// takes its place. The head of the list carries a loadCount of 1 for that include.
TEST(Redirect, BecomesATemplateIncludingTheLocation)
{
    Fetch f(302, "moved", "http://h/x");
    EXPECT_EQ(ESI_Parse(&f.v), 0);
    EXPECT_EQ(Dump(f.store.templateRoot), "T[include(src=http://h/x m=1 r=1)]");
    EXPECT_EQ(f.store.templateRoot->u.tmpl.body->loadCount, 1);
}

// The invalidation comes before the include in the new template. Its offsets still refer to the
// response body: 15 is the '>' that ends the opening tag and 16 is the one message byte, m.
TEST(Redirect, KeepsTheFirstInvalidationOfAnEsiBody)
{
    Fetch f(302, "<esi:invalidate>m</esi:invalidate>", "/y");
    f.v.features = 0x4;
    EXPECT_EQ(ESI_Parse(&f.v), 0);
    EXPECT_EQ(Dump(f.store.templateRoot), "T[inv(o=0 w=1 15-16)include(src=/y m=1 r=1)]");
}

// With clientIsPost set the include gets m=2 and a body made of one variable piece. Its code, $8,
// is the one that $(QUERY_STRING) gets in the parse tests.
TEST(Redirect, PostRequestIncludesWithItsBody)
{
    Fetch f(307, "", "/z");
    f.v.clientIsPost = 1;
    EXPECT_EQ(ESI_Parse(&f.v), 0);
    EXPECT_EQ(Dump(f.store.templateRoot), "T[include(src=/z m=2 body=[$8] r=1)]");
}

// A redirect status with a null Location must fail with 12087, leave the store without a template
// and log the same number.
TEST(Redirect, WithoutLocationFails)
{
    Fetch f(301, "moved");
    EXPECT_EQ(ESI_Parse(&f.v), 12087);
    EXPECT_EQ(f.store.templateRoot, nullptr);
    EXPECT_NE(Events().find("[error 12087]"), std::string::npos) << Events();
}

// The template the origin fetch gets for a fragment's redirect, made in
// the memory it names: the same include as the parse of the response
// makes, and none without a Location.
TEST(Redirect, TemplateForTheFetch)
{
    struct Case {
        int32_t     status;
        const char *location;
        uint32_t    post;
        const char *dump;   // null: no template
    };
    const Case cases[] = {
        {302, "http://h/x", 0, "T[include(src=http://h/x m=1 r=1)]"},
        {307, "/z", 1, "T[include(src=/z m=2 body=[$8] r=1)]"},
        {301, "", 0, nullptr},
        {303, nullptr, 0, nullptr},
    };
    // The log grows through the whole loop, so a plain search would find the entry of an earlier
    // case. Counting the matches before and after a call shows that this very call logged exactly
    // one.
    const auto reported = [] {
        const std::string log = Events();
        size_t n = 0;
        for (size_t at = log.find("[error 12087]"); at != std::string::npos; at = log.find("[error 12087]", at + 1)) ++n;
        return n;
    };
    for (const Case &c : cases) {
        // Null and "" both give length 0, and the last two cases expect the same refusal for
        // either.
        const int32_t len = c.location ? static_cast<int32_t>(strlen(c.location)) : 0;
        const size_t before = reported();
        const PPC_TreeStore *st = PPC_RedirectTemplate(TestCtx(), c.status, 0, c.location, len, c.post);
        if (!c.dump) {
            EXPECT_EQ(st, nullptr) << c.status;
            EXPECT_EQ(reported(), before + 1) << c.status << Events();
            // There is no template to print here, and the lines below would dereference the null
            // store.
            continue;
        }
        ASSERT_NE(st, nullptr) << c.dump;
        EXPECT_EQ(Dump(st->templateRoot), c.dump);
    }
}

// Success with a null templateRoot is the expected pair here, although the body holds a valid
// include.
TEST(Driver, RoutingOnlyParsesNothing)
{
    Fetch f(200, "<esi:include src=\"a\"/>");
    f.v.routingOnly = 1;
    EXPECT_EQ(ESI_Parse(&f.v), 0);
    EXPECT_EQ(f.store.templateRoot, nullptr);
}

// result is the content length, or -1 where no content may be found. content is compared on
// success only.
struct VodeCase {
    std::string body;
    int32_t result;
    std::string content;
};

// The outer inline must have no name: a named one is refused, as is one that is never closed. A
// named inline nested inside belongs to the content, which gives 1 + 21 + 1 + 13 + 1 = 37 bytes in
// the first case. Empty content is a success of length 0, not a failure.
TEST(Vode, ContentOfTheOuterInline)
{
    const VodeCase cases[] = {
        {"a<esi:inline>X<esi:inline name=\"n\">Y</esi:inline>Z</esi:inline>b", 37,
         "X<esi:inline name=\"n\">Y</esi:inline>Z"},
        {"<esi:inline>abc</esi:inline>", 3, "abc"},
        {"<esi:inline name=\"n\">abc</esi:inline>", -1, ""},
        {"<esi:inline>abc", -1, ""},
        {"<esi:inline></esi:inline>", 0, ""},
    };
    // k = 0 keeps the body whole, and k = size adds an empty second piece, so both ends of the
    // range are covered besides the real splits.
    for (const VodeCase &c : cases)
        for (size_t k = 0; k <= c.body.size(); k++) {
            Body b(c.body, k ? std::vector<size_t>{k} : std::vector<size_t>{});
            int32_t start = 0, len = 0;
            const int r = yyFindVodeInline(&b.in, &start, &len);
            // start and len count only when the call returned 0, so any other return is folded
            // into -1 before the comparison.
            ASSERT_EQ(r == 0 ? len : -1, c.result) << c.body << " split " << k;
            if (r == 0) {
                std::string got;
                // The content may lie across the split, so it is fetched by offset in the whole
                // input, not from one chunk.
                for (int32_t i = 0; i < len; i++) got += static_cast<char>(PPC_InputByte(&b.in, start + i));
                ASSERT_EQ(got, c.content);
            }
        }
}

// On success the view gets a new brigade holding just the 22 bytes between the inline tags, and
// the tree comes from that content. On failure the view must keep its old brigade, which is why
// the old pointer is saved before each parse.
TEST(Vode, ParseReplacesTheBodyFirst)
{
    Fetch f(200, "junk<esi:inline><esi:include src=\"f\"/></esi:inline>junk");
    f.v.vodeInline = 1;
    wxbrBrigadeT *old = f.v.body;
    EXPECT_EQ(ESI_Parse(&f.v), 0);
    EXPECT_NE(f.v.body, old);
    EXPECT_EQ(f.v.bodyLength, 22);
    int buckets = 0;
    EXPECT_EQ(BrigadeText(f.v.body, &buckets), "<esi:include src=\"f\"/>");
    EXPECT_EQ(Dump(f.store.templateRoot), "T[include(src=f m=1 r=1)]");

    Fetch g(200, "<esi:inline name=\"x\">y</esi:inline>");
    g.v.vodeInline = 1;
    old = g.v.body;
    EXPECT_EQ(ESI_Parse(&g.v), 12084);
    EXPECT_EQ(g.v.body, old);
}

std::string Entry(const PPC_TreeStore &st, const char *name)
{
    const lmdEntry *e = lmdFindEntry(name, &st);
    return e ? std::string(e->value, static_cast<size_t>(e->valueLen)) : "<none>";
}

// The value of b shows that nested markup is kept as raw text, x<y/>z. Each split starts from a
// newly initialised store, so entries of an earlier round cannot satisfy the lookups.
TEST(Environment, EntriesOfADocument)
{
    const std::string doc = "<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/2.0.4\"><a>1</a><b>x<y/>z</b>"
                            "</esi-environment>";
    for (size_t k = 0; k <= doc.size(); k++) {
        Body b(doc, k ? std::vector<size_t>{k} : std::vector<size_t>{});
        PPC_TreeStore st;
        PPC_TreeStoreInit(&st);
        ASSERT_EQ(lmdParse(&st, &b.in, TestCtx()), 0) << k;
        EXPECT_EQ(st.bESIEnvParsed, 1u);
        ASSERT_EQ(Entry(st, "a"), "1") << k;
        ASSERT_EQ(Entry(st, "b"), "x<y/>z") << k;
        ASSERT_EQ(Entry(st, "c"), "<none>");
    }
}

// Three reasons to refuse: a declaration in single quotes, version 9.9, and a missing end tag. The
// last has a complete entry before the break, yet the store must still count as not parsed.
TEST(Environment, RefusedDocuments)
{
    const char *bad[] = {
        "<?xml version='1.0'?><esi-environment esiversion=\"ZEVAVE/2.0.4\"></esi-environment>",
        "<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/9.9\"></esi-environment>",
        "<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/2.0.2\"><a>1</a>",
    };
    for (const char *d : bad) {
        Body b(d, {});
        PPC_TreeStore st;
        PPC_TreeStoreInit(&st);
        EXPECT_EQ(lmdParse(&st, &b.in, TestCtx()), -1) << d;
        EXPECT_EQ(st.bESIEnvParsed, 0u);
    }
    EXPECT_NE(Events().find("[error 11975]"), std::string::npos);
    // A lookup in a store that never saw a document must return null.
    PPC_TreeStore never;
    PPC_TreeStoreInit(&never);
    EXPECT_EQ(lmdFindEntry("a", &never), nullptr);
}

// A repeated name is no parse error: the call returns 0, the value stays 1 and the second entry is
// reported in the log.
TEST(Environment, DuplicateNameKeepsTheFirst)
{
    Body b("<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/2.0.2\"><a>1</a><a>2</a></esi-environment>", {});
    PPC_TreeStore st;
    PPC_TreeStoreInit(&st);
    ASSERT_EQ(lmdParse(&st, &b.in, TestCtx()), 0);
    EXPECT_EQ(Entry(st, "a"), "1");
    EXPECT_NE(Events().find("ESI environment entry a is given twice"), std::string::npos) << Events();
}

// Points the global configuration at local structs, so the saved pointer has to be put back before
// they go out of scope. The checks are EXPECTs for that reason: a failing ASSERT would return
// early and leave globalCfg.internal dangling.
TEST(Startup, EnvironmentTableOfNoChainsIsRefused)
{
    XMLCfg_PpcT ppc{};
    XMLCfg_InternalT internal{};
    internal.ppc = &ppc;
    XMLCfg_InternalT *saved = globalCfg.internal;
    globalCfg.internal = &internal;
    ppc.environmentHashTableSize = 0;
    EXPECT_NE(PPC_Init(), 0);
    EXPECT_NE(Events().find("ENVIRONMENTHASHTABLESIZE must be at least 1"), std::string::npos);
    ppc.environmentHashTableSize = 1;
    EXPECT_EQ(PPC_Init(), 0);
    globalCfg.internal = saved;
}

}  // namespace
