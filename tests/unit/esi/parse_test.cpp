// The ESI grammar and its builders: trees and error numbers of pages, each
// also parsed from two chunks split at every offset.
#include <gtest/gtest.h>

#include "esi_env.h"

namespace {

// tree is empty whenever rc is not 0, so a refused page compares equal to the "" in its table row.
struct Parsed {
    int rc;
    std::string tree;
};

// The result holds a printed copy of the tree, made while the body and the store are still alive.
// Both are locals, so no node pointer may leave this function.
Parsed ParseBody(const std::string &text, std::vector<size_t> cuts = {})
{
    Body b(text, cuts);
    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    const int rc = ESI_DoParsing(&store, &b.in, TestCtx());
    // A failed parse must not leave a partial tree behind, and every refused page in the table
    // checks this at every split.
    if (rc != 0) {
        EXPECT_EQ(store.templateRoot, nullptr);
    }
    return Parsed{rc, rc == 0 ? Dump(store.templateRoot) : ""};
}

struct ParseCase {
    const char *name;
    std::string body;
    int rc;
    std::string tree;
};

// Some rows mark exact limits or choices. A name of 63 bytes passes and one of 64 gives 12094. In
// max-age 60+30 the second printed number is the sum, 90, and values too large end at 2147483647.
// A second src is error 12099, but a second redirect is ignored, even with the bad value "maybe".
// A request body turns method "get" into m=2, while "POST" without one is error 12096. A number
// compared with a variable becomes a string, '5', but 3<10 stays numeric.
const ParseCase kCases[] = {
    {"empty body", "", 0, "T[]"},
    {"text", "hello", 0, "T['hello']"},
    {"include empty element", "<esi:include src=\"a\"/>", 0, "T[include(src=a m=1 r=1)]"},
    {"include long form", "<esi:include src=\"a\">\n</esi:include>", 0, "T[include(src=a m=1 r=1)]"},
    {"include closed as environment", "<esi:include src=\"a\"></esi:environment>", 12082, ""},
    {"redirect no first", "<esi:include redirect=\"no\" src=\"a\"/>", 0, "T[include(src=a m=1 r=0)]"},
    {"environment without name", "<esi:environment src=\"a\"/>", 12089, ""},
    {"environment without name long form", "<esi:environment src=\"a\"></esi:environment>", 12089, ""},
    {"inline without name", "<esi:inline fetchable=\"yes\">x</esi:inline>", 12089, ""},
    {"include without src", "<esi:include alt=\"a\"/>", 12088, ""},
    {"test of three comparisons", "<esi:choose><esi:when test=\"1==1 | 'a'!='b' | !($(HTTP_HOST)<'x')\">y</esi:when>"
                                  "<esi:otherwise>n</esi:otherwise></esi:choose>",
     0, "T[choose[when(OR (OR (EE 1 1) (NE 'a' 'b')) (NOT (LT $3 'x')))['y']otherwise['n']]]"},
    {"chained comparison", "<esi:choose><esi:when test=\"1==2==3\">x</esi:when></esi:choose>", 12083, ""},
    {"known element malformed", "a\n<esi:vars x>", 12086, ""},
    {"unknown element dropped", "a<esi:foo>b</esi:foo><esi:vars>v<esi:bar/></esi:vars>", 0, "T['a''b'vars['v']]"},
    {"operand alone as a test", "<esi:choose><esi:when test=\"$(HTTP_ACCEPT_LANGUAGE{en}) | !($(HTTP_COOKIE{a})) & 'x'\">"
                                "y</esi:when></esi:choose>",
     0, "T[choose[when(OR $1{en} (AND (NOT $2{a}) 'x'))['y']]]"},
    {"entities in a test", "<esi:choose><esi:when test=\"'&lt;&amp;&gt;&quot;&apos;&amp;lt;' &lt;= 'b'\">y</esi:when>"
                           "</esi:choose>",
     0, "T[choose[when(LE '<&>\"\'&lt;' 'b')['y']]]"},
    {"max-age infinity", "<esi:include src=\"a\" max-age=\"infinity\"/>", 0,
     "T[include(src=a m=1 age=2147483647/2147483647 r=1)]"},
    {"max-age with removal", "<esi:include src=\"a\" max-age=\"60+30\"/>", 0, "T[include(src=a m=1 age=60/90 r=1)]"},
    {"max-age empty value is no text", "<esi:include src=\"a\" max-age=\"\"/>", 12083, ""},
    {"max-age two plus", "<esi:include src=\"a\" max-age=\"60+30+1\"/>", 12093, ""},
    {"max-age with unit", "<esi:include src=\"a\" max-age=\"1h\"/>", 12093, ""},
    {"max-age overflow", "<esi:include src=\"a\" max-age=\"99999999999999999999+1\"/>", 0,
     "T[include(src=a m=1 age=2147483647/2147483647 r=1)]"},
    {"src twice", "<esi:include src=\"a\" src=\"b\"/>", 12099, ""},
    {"redirect twice", "<esi:include src=\"a\" redirect=\"no\" redirect=\"maybe\"/>", 0, "T[include(src=a m=1 r=0)]"},
    {"lower-case method with body", "<esi:include src=\"a\" method=\"get\"><esi:request_body value=\"b\"/></esi:include>",
     0, "T[include(src=a m=2 body=b r=1)]"},
    {"post without body", "<esi:include src=\"a\" method=\"POST\"/>", 12096, ""},
    {"except type in mixed case", "<esi:try><esi:attempt>a</esi:attempt><esi:except type=\"NoConnection\">b"
                                  "</esi:except><esi:except>c</esi:except></esi:try>",
     0, "T[try['a']except3['b']except0['c']]"},
    {"unknown except type", "<esi:try><esi:attempt>a</esi:attempt><esi:except type=\"timeout\">b</esi:except></esi:try>",
     12085, ""},
    {"cookie without key", "<esi:vars>$(HTTP_COOKIE)</esi:vars>", 12095, ""},
    {"host without key", "<esi:vars>$(HTTP_HOST)</esi:vars>", 0, "T[vars[$3]]"},
    {"environment variable", "<esi:vars>$(myenv{k}|'d')</esi:vars>", 0, "T[vars[$11:myenv{k}|d]]"},
    {"value of 63 bytes", "<esi:include src=\"a\" name=\"" + std::string(63, 'n') + "\"/>", 0,
     "T[include(src=a name=" + std::string(63, 'n') + " m=1 r=1)]"},
    {"value of 64 bytes", "<esi:include src=\"a\" name=\"" + std::string(64, 'n') + "\"/>", 12094, ""},
    {"string and number", "<esi:choose><esi:when test=\"$(QUERY_STRING)==5 & 3<10\">y</esi:when></esi:choose>", 0,
     "T[choose[when(AND (EE $8 '5') (LT 3 10))['y']]]"},
    {"environment after include", "<esi:include src=\"a\"/><esi:environment src=\"e\" name=\"n\"/>", 12097, ""},
    {"environment before include", "<esi:environment src=\"e\" name=\"n\"/><esi:include src=\"a\"/>", 0,
     "T[env(src=e name=n m=1 r=1)include(src=a m=1 r=1)]"},
    {"request header line", "<esi:include src=\"a\"><esi:request_header name=\"X-A\" value=\"v$(HTTP_HOST)\"/>"
                            "<esi:response_header/><esi:log>l</esi:log></esi:include>",
     0, "T[include(src=a m=1 h=X-A: v[$3]\\n log=l rh r=1)]"},
    {"header name with colon", "<esi:include src=\"a\"><esi:request_header name=\"X:A\" value=\"v\"/></esi:include>",
     12090, ""},
    {"remove, comment and vars", "a<esi:remove>r<b></esi:remove><!--esi <esi:vars>v</esi:vars> -->z", 0,
     "T['a'remove['r<b>']hidden[' 'vars['v']' ']'z']"},
    {"inline element", "x<esi:inline name=\"f\" fetchable=\"no\">c</esi:inline>", 0, "T['x'inline(f f=1 0-37)['c']]"},
    {"invalidate", "<esi:invalidate output=\"YES\" execute=\"nowait\">msg</esi:invalidate>", 0,
     "T[inv(o=1 w=0 45-48)]"},
};

class Grammar : public ::testing::TestWithParam<ParseCase> {};

// The whole body is parsed first, then every split must give the same error number and the same
// text. The printed trees can be compared directly because the printer joins the pieces of cut
// text and all offsets count from the start of the body.
TEST_P(Grammar, TreeOrError)
{
    const ParseCase &c = GetParam();
    const Parsed whole = ParseBody(c.body);
    EXPECT_EQ(whole.rc, c.rc);
    EXPECT_EQ(whole.tree, c.tree);
    // k runs from 1 to size - 1, so neither chunk is empty. A body shorter than two bytes is
    // parsed only whole.
    for (size_t k = 1; k < c.body.size(); k++) {
        const Parsed p = ParseBody(c.body, {k});
        // ASSERT ends the test at the first bad split, so one fault does not produce a failure for
        // each remaining offset.
        ASSERT_EQ(p.rc, c.rc) << "split at " << k;
        ASSERT_EQ(p.tree, c.tree) << "split at " << k;
    }
}

// googletest accepts only letters, digits and underscores in a test name, so "max-age with unit"
// becomes max_age_with_unit. Names in the table must stay different after this change. The cast is
// needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Pages, Grammar, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(GrammarErrors, SyntaxErrorNamesLineAndExpectedTokens)
{
    EXPECT_EQ(ParseBody("a\nb\n<esi:vars>\n</esi:choose>").rc, 12083);
    const std::string log = Events();
    EXPECT_NE(log.find("ESI syntax error on line 4: parse error, expecting `"), std::string::npos) << log;
    EXPECT_EQ(ParseBody("<esi:choose><esi:when test=\"1==2==3\">").rc, 12083);
    EXPECT_NE(Events().find("parse error, expecting `END_TAG'\n"), std::string::npos) << Events();
}

TEST(GrammarErrors, ScannerErrorNamesTheWord)
{
    EXPECT_EQ(ParseBody("a\n<esi:vars x>").rc, 12086);
    EXPECT_NE(Events().find("ESI scanner error at vars on line 2"), std::string::npos) << Events();
}

// Overflow returns 12083, the same number as a syntax error, and the 1500 elements are never
// closed either, so only the log text shows that the depth ended the parse. The 100 closed levels
// show that ordinary nesting still fits.
TEST(GrammarErrors, StackOverflowEndsTheParse)
{
    std::string deep;
    for (int i = 0; i < 1500; i++) deep += "<esi:vars>";
    EXPECT_EQ(ParseBody(deep).rc, 12083);
    EXPECT_NE(Events().find("parser stack overflow"), std::string::npos);
    std::string fine;
    for (int i = 0; i < 100; i++) fine += "<esi:vars>";
    for (int i = 0; i < 100; i++) fine += "</esi:vars>";
    EXPECT_EQ(ParseBody(fine).rc, 0);
}

// A failed parse logs only an excerpt around the place it stopped, at
// debug level; the rest of the body stays out of the log.
TEST(GrammarErrors, FailureLogsABoundedExcerpt)
{
    // The body has 5000 + 12 + 5000 bytes with the bad tag in the middle. The log must show the
    // tag and yet stay below 1200 bytes in total, without a run of 200 B's.
    const std::string body = std::string(5000, 'A') + "<esi:vars x>" + std::string(5000, 'B');
    EXPECT_EQ(ParseBody(body).rc, 12086);
    const std::string log = Events();
    const size_t at = log.find("ESI parse failed; body bytes ");
    ASSERT_NE(at, std::string::npos) << log;
    // The search starts at the excerpt, so an earlier message that quotes the tag could not
    // satisfy it.
    EXPECT_NE(log.find("<esi:vars x>", at), std::string::npos);
    EXPECT_LT(log.size(), 1200u);
    EXPECT_EQ(log.find(std::string(200, 'B')), std::string::npos);
}

// Calls the function directly because a page cannot reach the empty form: max-age="" already fails
// in the grammar with 12083.
TEST(Tree, MaxAgeForms)
{
    Body empty("", {});
    // Starting from 5 shows that both results are really written, even for an empty value.
    int64_t a = 5, r = 5;
    // The range is inclusive, so 0 to -1 is the empty one.
    EXPECT_EQ(ppcMaxAge(&empty.in, 0, -1, &a, &r), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(r, 0);
    // The first number is the largest int64_t, so adding 1 to it directly would overflow. Both
    // results must come out as 2147483647.
    Body over("9223372036854775807+1", {});
    EXPECT_EQ(ppcMaxAge(&over.in, 0, over.in.total - 1, &a, &r), 0);
    EXPECT_EQ(a, 2147483647);
    EXPECT_EQ(r, 2147483647);
}

TEST(Tree, SixteenBlocksFillTheFirstChunk)
{
    // Each variable of the list is one block; the vars node and the
    // template take two more.
    auto page = [](int n) {
        std::string s = "<esi:vars>";
        for (int i = 0; i < n; i++) s += "$(HTTP_HOST)";
        return s + "</esi:vars>";
    };
    // 14 variables and the two other nodes make 16 blocks, which fill the chunk inside the store
    // without a second one. With 15 variables the 17th block opens a new chunk, whose count is 1,
    // and current moves on to it.
    Body b14(page(14), {});
    PPC_TreeStore st;
    PPC_TreeStoreInit(&st);
    ASSERT_EQ(ESI_DoParsing(&st, &b14.in, TestCtx()), 0);
    EXPECT_EQ(st.first.count, 16);
    EXPECT_EQ(st.first.next, nullptr);
    EXPECT_EQ(st.current, &st.first);
    Body b15(page(15), {});
    // The store is used again, so it has to be reset first; otherwise the counts would still
    // include the first page.
    PPC_TreeStoreInit(&st);
    ASSERT_EQ(ESI_DoParsing(&st, &b15.in, TestCtx()), 0);
    ASSERT_NE(st.first.next, nullptr);
    EXPECT_EQ(st.first.next->count, 1);
    EXPECT_EQ(st.current, st.first.next);
}

// Checks the links directly because the printed tree joins the pieces and would hide them. The
// cuts at 3 and 6 give abc, def and ghi, linked by next, and the head's last points to the third.
// Each comparison passes the length 3, since a piece is described by pointer and length.
TEST(Tree, TextOverThreeChunksIsThreePieces)
{
    Body b("abcdefghi", {3, 6});
    PPC_TreeStore st;
    PPC_TreeStoreInit(&st);
    ASSERT_EQ(ESI_DoParsing(&st, &b.in, TestCtx()), 0);
    const PPC_TagInfoBlock *list = st.templateRoot->u.tmpl.body;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->u.plain.data, 3), "abc");
    ASSERT_NE(list->next, nullptr);
    ASSERT_NE(list->next->next, nullptr);
    EXPECT_EQ(list->last, list->next->next);
    EXPECT_EQ(std::string(list->last->u.plain.data, 3), "ghi");
    EXPECT_EQ(list->loadCount, 0);
}

// The include and the inline each add one to the count kept at the head of the list, and the texts
// a and b add none, which gives 2. A list of text alone has 0, as the test above shows.
TEST(Tree, LoadCountOfAList)
{
    Body b("a<esi:include src=\"x\"/>b<esi:inline name=\"n\">c</esi:inline>", {});
    PPC_TreeStore st;
    PPC_TreeStoreInit(&st);
    ASSERT_EQ(ESI_DoParsing(&st, &b.in, TestCtx()), 0);
    EXPECT_EQ(st.templateRoot->u.tmpl.body->loadCount, 2);
}

}  // namespace
