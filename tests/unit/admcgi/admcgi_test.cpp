// The administration interface's framework in one process: the splitting
// of query, form and cookie texts, the getters and their refusals, the
// response buffer's growth and the response it writes, the dispatch table
// and the pages that post into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "admin/cgi/acgi.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
// Registered during static initialisation, so the set-up runs before the first test. googletest
// takes ownership of the registered object and deletes it; it must not be deleted here.
class CgiEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxstrInit();
        // The memory manager is started just when its lifetime context does not exist yet, so a
        // context already in place is not set up twice.
        if (!pLifetimeCtx_wxmmg) wxmmInit();
    }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CgiEnv);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a query text and then of a cookie text, as the entry
// builds them; the default context holds as much as before once they are
// freed.
Pairs Split(const std::string &query, const char *cookies = nullptr)
{
    // Taken before the array is created, so the comparison at the end covers the array as well as
    // the names and values.
    const uint64_t before = wxmmGetCtxInUseSize(pDefaultCtx_wxmmg);
    // The split writes into its text, so it works on a copy and leaves the caller's string intact.
    std::string q = query;
    ADTArray a;
    ACGI_CreateNVPairArray(&a);
    EXPECT_EQ(ACGI_QueryString2NVPairs_x(q.data(), &a), 1);
    EXPECT_EQ(q.c_str()[0], '\0') << "the text is consumed";
    std::string c = cookies ? cookies : "";
    if (cookies) {
        EXPECT_EQ(ACGI_AppendCookies2NVPairs_x(c.data(), &a), 1);
    }
    Pairs out;
    // Fetched after both texts are in, because an append can grow the array and move it.
    const auto *pairs = static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&a));
    for (uint32_t i = 0; i < ADTA_GetNumPopulated(&a); ++i) out.emplace_back(pairs[i].name, pairs[i].value);
    // The strings have been copied into the result by now; the pairs must not be read after this.
    ACGI_FreeNVPairs(static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&a)), static_cast<int>(ADTA_GetNumPopulated(&a)));
    EXPECT_EQ(wxmmGetCtxInUseSize(pDefaultCtx_wxmmg), before) << "pairs left allocated";
    return out;
}

// A request's pairs kept for a getter test.
struct Form {
    ADTArray array;
    // Pointer and count in the form the getters take them; both are a snapshot of the array.
    struct {
        ACGI_NVPair *pairs;
        int count;
    } a;
    explicit Form(const std::string &query)
    {
        // This copy ends with the constructor while the pairs live on, so they cannot point into
        // it.
        std::string q = query;
        ACGI_CreateNVPairArray(&array);
        (void)ACGI_QueryString2NVPairs_x(q.data(), &array);
        Sync();
    }
    // Has to run again after something is appended to the array: the old pointer may be stale and
    // the old count too small. The destructor frees through the same two values.
    void Sync()
    {
        a.pairs = static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&array));
        a.count = static_cast<int>(ADTA_GetNumPopulated(&array));
    }
    ~Form() { ACGI_FreeNVPairs(a.pairs, a.count); }
};

// The response buffer, fresh for each test.
struct Response {
    // Works on the one global buffer, so two of these must not be alive at the same time: the
    // second would initialise the buffer over the first, and it would be freed twice. Tests that
    // need several give each its own block or loop pass.
    Response()
    {
        ACGI_SBInit(&ACGI_sb_Response);
        // The kind is global too, and an earlier test may have left it at XML.
        ACGI_ResponseKind = ACGI_ResponseHTML;
    }
    ~Response() { ACGI_SBFree(&ACGI_sb_Response); }
    // Copies by the stored length and not up to a NUL, so a length that disagrees with the text
    // would show.
    std::string Text() const { return std::string(ACGI_sb_Response.data, static_cast<size_t>(ACGI_sb_Response.length)); }
    // The message of the error page printed, or "" when none.
    std::string Message() const
    {
        const std::string t = Text();
        const size_t p = t.find("<p class=\"message\">");
        if (p == std::string::npos) return "";
        const size_t s = p + strlen("<p class=\"message\">");
        // Takes the text up to the closing tag, still escaped as it stands in the page.
        return t.substr(s, t.find("</p>", s) - s);
    }
};

// What ACGI_WriteResponse writes to standard output.
std::string Written(ACGI_SB *sb)
{
    // Text already buffered must go to the real standard output first, or it would land in the
    // temporary file.
    fflush(stdout);
    FILE *tmp = tmpfile();
    // Keeps a second descriptor for the real output, because the next call closes descriptor 1 in
    // order to reuse it.
    const int saved = dup(1);
    dup2(fileno(tmp), 1);
    ACGI_WriteResponse(sb);
    // Flushed while descriptor 1 still leads to the temporary file; after the restore the response
    // would go to the terminal instead.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    // Descriptor 1 shared its file offset with this file, so the position is at the end of what
    // was written.
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}
}  // namespace

TEST(AdmCgiSplit, QueryAndFormTexts)
{
    // A broken escape ends the value: in "x%zzy" the bad digits decode to 0, which closes the
    // string after "x". An escaped '&' stays inside its value, as in "1&2", while an escaped '='
    // takes part in the split, so "a%3Db=c" gives the name "a". An empty item between two '&' is
    // kept as a pair with an empty name, but an empty text gives no pair.
    const struct {
        std::string text;
        Pairs pairs;
    } rows[] = {
        {"SCREEN_ID=CGA_Menu&ACTION=Show", {{"SCREEN_ID", "CGA_Menu"}, {"ACTION", "Show"}}},
        {"ACTION=Apply+Changes&SCREEN_ID=CGA.ConfigTree", {{"ACTION", "Apply Changes"}, {"SCREEN_ID", "CGA.ConfigTree"}}},
        {"a=%41%62", {{"a", "Ab"}}},
        {"a=x%zzy", {{"a", "x"}}},
        {"a=%", {{"a", ""}}},
        {"a=%4", {{"a", ""}}},
        // Decoding comes before the split at '=', after the split at '&'.
        {"a%3Db=c", {{"a", "b=c"}}},
        {"a=1%262&b=2", {{"a", "1&2"}, {"b", "2"}}},
        {"a&&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a=%c3%a9", {{"a", "\xc3\xa9"}}},
        {"", {}},
        // A posted document travels whole, as the last pair.
        {"SCREEN_ID=CGA.Operations&POST_BODY=<a b=\"1&2\">+%</a>&x=%41",
         {{"SCREEN_ID", "CGA.Operations"}, {"POST_BODY", "<a b=\"1&2\">+%</a>&x=%41"}}},
    };
    for (const auto &r : rows) EXPECT_EQ(Split(r.text), r.pairs) << r.text;
}

TEST(AdmCgiSplit, CookiesFollowTheFormAndAreKeptRaw)
{
    // CACHEID appears twice because the cookies are appended and nothing is merged; the order of
    // the pairs decides which one a lookup finds.
    EXPECT_EQ(Split("CACHEID=7&x=1", "CACHEID=3; SITEID=2"),
              (Pairs{{"CACHEID", "7"}, {"x", "1"}, {"CACHEID", "3"}, {"SITEID", "2"}}));
    // Escapes and '+' stay as sent, the split is at the first '=', and a name without '=' gets an
    // empty value.
    EXPECT_EQ(Split("", "a=%41+b; c=d=e;f"), (Pairs{{"a", "%41+b"}, {"c", "d=e"}, {"f", ""}}));
    // Only one blank is skipped; lookups trim the rest.
    EXPECT_EQ(Split("", "a=1;  b=2"), (Pairs{{"a", "1"}, {" b", "2"}}));
    Form f("x=1");
    std::string c = "CACHEID=3; x=2";
    (void)ACGI_AppendCookies2NVPairs_x(c.data(), &f.array);
    // The append went to the array behind the form's back, so its pointer and count are taken anew
    // before the lookups.
    f.Sync();
    EXPECT_STREQ(ACGI_GetParamValue("x", f.a.pairs, f.a.count), "1") << "a form field hides a cookie";
    EXPECT_STREQ(ACGI_GetParamValue("CACHEID", f.a.pairs, f.a.count), "3");
}

// The request's cookies are kept apart from its pairs and read by name
// only: the first of a name, trimmed as a value is; none after release.
TEST(AdmCgiSplit, RequestCookiesAreReadByNameOnly)
{
    // Holds a cookie named like a request field, a value padded with blanks, a value with markup
    // and a repeated name, one for each rule checked below.
    ACGI_SetRequestCookies("SCREEN_ID=CGA.Operations; TAV_WXADMIN_CACHEID_0000= 2 ; x=<b>; x=second");
    EXPECT_STREQ(ACGI_GetCookieValue("TAV_WXADMIN_CACHEID_0000"), "2");
    EXPECT_STREQ(ACGI_GetCookieValue("x"), "<b>");
    EXPECT_STREQ(ACGI_GetCookieValue("SCREEN_ID"), "CGA.Operations");
    EXPECT_EQ(ACGI_GetCookieValue("ACTION"), nullptr);
    Form f("ACTION=Show");
    // If cookies counted as parameters, this one could choose the screen for a request that names
    // none.
    EXPECT_EQ(ACGI_GetParamValue("SCREEN_ID", f.a.pairs, f.a.count), nullptr) << "a cookie is no parameter";
    // A second call drops the former set as a whole; it does not add to it.
    ACGI_SetRequestCookies("y=1");
    EXPECT_EQ(ACGI_GetCookieValue("x"), nullptr) << "replaced";
    EXPECT_STREQ(ACGI_GetCookieValue("y"), "1");
    // A null text leaves no cookies behind, and the release that follows runs with none held.
    ACGI_SetRequestCookies(nullptr);
    EXPECT_EQ(ACGI_GetCookieValue("y"), nullptr);
    ACGI_FreeRequestCookies();
}

TEST(AdmCgiSplit, WordsAndHexDigits)
{
    // Each call cuts one word off the front and moves the rest of the text up in place. 2 means a
    // word was taken; 0 means the text was already empty.
    char text[] = "ab&cd&";
    char *w = nullptr;
    EXPECT_EQ(ACGI_gtlword_x(&w, text, '&'), 2);
    EXPECT_STREQ(w, "ab");
    EXPECT_STREQ(text, "cd&");
    // The word is a new allocation on each call, even the empty one of the last call, so each has
    // to be freed before the pointer is reused.
    wxmmFreeF(w, WXMM_COMMENT);
    EXPECT_EQ(ACGI_gtlword_x(&w, text, '&'), 2);
    EXPECT_STREQ(text, "");
    wxmmFreeF(w, WXMM_COMMENT);
    EXPECT_EQ(ACGI_gtlword_x(&w, text, '&'), 0);
    EXPECT_STREQ(w, "");
    wxmmFreeF(w, WXMM_COMMENT);
    // 0x4f is 79, the letter O; the digits may be in either case. A character that is no hex
    // digit, in either place, makes the result 0.
    EXPECT_EQ(ndwux2c("4f"), 'O');
    EXPECT_EQ(ndwux2c("4F"), 'O');
    EXPECT_EQ(ndwux2c("g0"), 0);
    EXPECT_EQ(ndwux2c("0g"), 0);
}

TEST(AdmCgiParams, LookupsTrimAndKeepTheValueRaw)
{
    // A '+' arrives as a blank and %09 as a tab, so the first "d" is a blank, a tab and a "t".
    Form f("a=+++&b=+x+y+&c=<b>&d=+%09t&d=second");
    EXPECT_STREQ(ACGI_GetParamValue("a", f.a.pairs, f.a.count), "");
    EXPECT_STREQ(ACGI_GetParamValue("b", f.a.pairs, f.a.count), "x y");
    // Kept as sent; the pages escape what they show.
    EXPECT_STREQ(ACGI_GetParamValue("c", f.a.pairs, f.a.count), "<b>");
    EXPECT_STREQ(ACGI_GetParamValueNotTrimmed("d", f.a.pairs, f.a.count), " \tt");
    EXPECT_STREQ(ACGI_GetParamValue("d", f.a.pairs, f.a.count), "\tt") << "only blanks are trimmed";
    EXPECT_EQ(ACGI_GetParamValue("e", f.a.pairs, f.a.count), nullptr);
    EXPECT_EQ(ACGI_GetParamExists("a", f.a.pairs, f.a.count), 1);
    EXPECT_EQ(ACGI_GetParamExists("A", f.a.pairs, f.a.count), 0);
    // The position is the search's sole memory: start it at 0 and pass it back unchanged. It lets
    // the second "d" be found, and it stands at the count once there are no more.
    int pos = 0;
    EXPECT_STREQ(ACGI_GetNextParamValue("d", f.a.pairs, f.a.count, &pos), " \tt");
    EXPECT_STREQ(ACGI_GetNextParamValue("d", f.a.pairs, f.a.count, &pos), "second");
    EXPECT_EQ(ACGI_GetNextParamValue("d", f.a.pairs, f.a.count, &pos), nullptr);
    EXPECT_EQ(pos, f.a.count);
    EXPECT_STREQ(encodeString("<b> & \"q\" 'a'"), "&lt;b&gt; &amp; &quot;q&quot; &#39;a&#39;");
    const char *plain = "plain";
    // Compares pointers, not texts: with nothing to escape the argument itself comes back, so a
    // caller cannot take the result for a new string.
    EXPECT_EQ(encodeString(plain), plain);
}

TEST(AdmCgiParams, AllValuesByNamePrefixAndSubstring)
{
    // Three ways to match "url": the exact name finds a and c, the prefix adds url_2, and the
    // substring adds my_url. Results keep the order of the request.
    Form f("url=a&url_2=b&x=1&url=c&my_url=d");
    int n = -1;
    char **all = ACGI_GetAllParamValues("url", f.a.pairs, f.a.count, &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(all[0], "a");
    EXPECT_STREQ(all[1], "c");
    // Releases the list alone; the values belong to the form, which is searched again right after.
    ADTA_FreeArrayBuf(all);
    all = ACGI_GetAllParamStartsWithValues("url", f.a.pairs, f.a.count, &n);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(all[1], "b");
    ADTA_FreeArrayBuf(all);
    ACGI_NVPair *some = ACGI_GetAllParamsWithSubstring("url", f.a.pairs, f.a.count, &n);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(some[3].name, "my_url");
    // The filtered pairs can be searched like a full set; "x" was left out by the filter and is
    // not found.
    EXPECT_STREQ(ACGI_GetParamWithString("my_url", some, n), "d");
    EXPECT_EQ(ACGI_GetParamWithString("x", some, n), nullptr);
    ADTA_FreeArrayBuf(some);
    // No match gives null and sets the count from 4 back to 0, so there is no list to free.
    EXPECT_EQ(ACGI_GetAllParamValues("none", f.a.pairs, f.a.count, &n), nullptr);
    EXPECT_EQ(n, 0);
    // The first letter of the whole text becomes a capital, not that of each word. The copy lives
    // in the context passed in and is the caller's to free.
    char *cap = ACGI_CopyStrToInitCapStr("hELLO wORLD", pDefaultCtx_wxmmg);
    EXPECT_STREQ(cap, "Hello world");
    wxmmFreeF(cap, WXMM_COMMENT);
}

// Each getter on one value: the value it returns, or the message of the
// error page it prints instead.
TEST(AdmCgiParams, CheckedGettersAndTheirMessages)
{
    using Getter = const char *(*)(const char *, ACGI_NVPair *, int, const char *);
    // These three lambdas bring getters with extra arguments to the common signature, so that one
    // table can drive them all. Here the bounds are fixed at 1 and 100.
    const auto range = [](const char *n, ACGI_NVPair *p, int c, const char *l) {
        return ACGI_GetParamIntegerInRange(n, p, c, l, 1, 100);
    };
    const auto row = [](const char *n, ACGI_NVPair *p, int c, const char *l) {
        uint32_t r = 0;
        return ACGI_GetParamSelectedRow(n, p, c, l, &r);
    };
    const auto yes = [](const char *n, ACGI_NVPair *p, int c, const char *l) {
        // 7 is neither answer, so a getter that accepts the value without setting the flag would
        // show up as "?".
        uint32_t f = 7;
        const char *v = ACGI_GetParamYesOrNo(n, p, c, l, &f);
        return v ? (f == 1 ? "1" : f == 0 ? "0" : "?") : v;
    };
    // A query of "g=1" leaves the field out, which is not the same as sending it empty: a file
    // name may be empty but not missing. 2147483647 is the largest 32-bit signed integer, and one
    // more is refused. A missing mapping prefix returns null without printing a message.
    const struct {
        const char *what;
        Getter get;
        const char *query;   // the field is "f"
        const char *value;   // null: refused
        const char *message;
    } rows[] = {
        {"string", ACGI_GetParamString, "f=+x+", "x", ""},
        {"string", ACGI_GetParamString, "f=+++", nullptr, "Please enter a non-empty string for the label"},
        {"string", ACGI_GetParamString, "g=1", nullptr, "No the label in the query string"},
        {"integer", ACGI_GetParamInteger, "f=+42+", "42", ""},
        {"integer", ACGI_GetParamInteger, "f=0", "0", ""},
        {"integer", ACGI_GetParamInteger, "f=2147483647", "2147483647", ""},
        {"integer", ACGI_GetParamInteger, "f=42abc", nullptr,
         "Please enter non-negative integer value smaller than 2147483648 for the label"},
        {"integer", ACGI_GetParamInteger, "f=-1", nullptr,
         "Please enter non-negative integer value smaller than 2147483648 for the label"},
        {"integer", ACGI_GetParamInteger, "f=2147483648", nullptr,
         "Please enter non-negative integer value smaller than 2147483648 for the label"},
        {"range", range, "f=0", nullptr, "Please enter integer value between 1 and 100 for the label"},
        {"range", range, "f=100", "100", ""},
        {"file name", ACGI_GetParamFilename, "f=", "", ""},
        {"file name", ACGI_GetParamFilename, "f=access_log.old", "access_log.old", ""},
        {"file name", ACGI_GetParamFilename, "f=logs/access", nullptr, "Please enter valid the label"},
        {"file name", ACGI_GetParamFilename, "f=%3Cx%3E", nullptr, "Please enter valid the label"},
        {"file name", ACGI_GetParamFilename, "g=1", nullptr, "No f in the query string"},
        {"id", ACGI_GetParamID, "f=_a.b-1", "_a.b-1", ""},
        {"id", ACGI_GetParamID, "f=1abc", nullptr, "the label must start with a letter or underscore"},
        {"id", ACGI_GetParamID, "f=ab-c%3F", nullptr,
         "the label must contain letters, digits, underscores, dashes, and periods"},
        {"port or *", ACGI_GetParamPortNumberOrWildCard, "f=*", "*", ""},
        {"port or *", ACGI_GetParamPortNumberOrWildCard, "f=1", "1", ""},
        {"port or *", ACGI_GetParamPortNumberOrWildCard, "f=65535", "65535", ""},
        {"port or *", ACGI_GetParamPortNumberOrWildCard, "f=0", nullptr,
         "Please enter valid the label. A valid value is a number less than 65535 or \"*\"."},
        {"port or *", ACGI_GetParamPortNumberOrWildCard, "f=65536", nullptr,
         "Please enter valid the label. A valid value is a number less than 65535 or \"*\"."},
        {"port", ACGI_GetParamPortNumber, "f=80", "80", ""},
        {"port", ACGI_GetParamPortNumber, "f=x", nullptr, "Please enter valid the label"},
        {"row", row, "g=1", nullptr, "No row is selected for the label"},
        {"row", row, "f=", nullptr, "No row is selected for the label"},
        {"row", row, "f=a", nullptr, "Invalid selection for the label"},
        {"row", row, "f=3", "3", ""},
        {"yes or no", yes, "f=yes", "1", ""},
        {"yes or no", yes, "f=No", "0", ""},
        {"yes or no", yes, "f=YES", "1", ""},
        {"yes or no", yes, "f=maybe", nullptr, "Invalid value for the label"},
        {"address", ACGI_GetParamIPAddress, "f=any", "any", ""},
        {"address", ACGI_GetParamIPAddress, "f=192.0.2.7", "192.0.2.7", ""},
        {"address", ACGI_GetParamIPAddress, "f=192.0.2.300", nullptr, "Please enter valid the label"},
        {"ssl type", ACGI_GetParamSSLType, "f=tlsv1", "tlsv1", ""},
        {"ssl type", ACGI_GetParamSSLType, "f=SSLV4", nullptr, "Invalid value for the label"},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=*", "*", ""},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=/a/b", "/a/b", ""},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=", "", ""},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=*x", nullptr, " the label should begin with '/' or can be '*'"},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=a/b", nullptr, " the label should begin with '/' or can be '*'"},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "f=/a+b", nullptr, "the label contains an invalid character."},
        {"mapping prefix", ACGI_GetParamMappingUrlPrefix, "g=1", nullptr, ""},
        {"site prefix", ACGI_GetParamSiteUrlPrefix, "f=a", nullptr, " the label should begin with '/' "},
    };
    for (const auto &r : rows) {
        // Fresh for each row, so a message left by one row cannot satisfy the next.
        Response resp;
        Form f(r.query);
        const char *v = r.get("f", f.a.pairs, f.a.count, "the label");
        if (r.value) EXPECT_STREQ(v, r.value) << r.what << " " << r.query;
        else EXPECT_EQ(v, nullptr) << r.what << " " << r.query;
        EXPECT_EQ(resp.Message(), r.message) << r.what << " " << r.query;
        // An empty message just means that no message paragraph was found; the whole buffer is
        // checked too, to catch other output.
        if (!*r.message) {
            EXPECT_EQ(resp.Text(), "") << r.what << " " << r.query << ": nothing printed";
        }
    }
}

// A label or value quoted in a message is escaped for the page.
TEST(AdmCgiParams, MessagesEscapeWhatTheyQuote)
{
    Response resp;
    // An empty field is refused, which makes the getter print its label.
    Form f("f=");
    EXPECT_EQ(ACGI_GetParamString("f", f.a.pairs, f.a.count, "<script>x</script>"), nullptr);
    EXPECT_EQ(resp.Message(), "Please enter a non-empty string for &lt;script&gt;x&lt;/script&gt;");
}

TEST(AdmCgiParams, ListsAndTextChecks)
{
    // The array has room for two tokens, so the third item is dropped and the return value is 2.
    // Blanks after a comma are not part of a token.
    char text[] = "a, b,c";
    char *tokens[2];
    EXPECT_EQ(ParseCommaList(text, tokens, 2), 2);
    EXPECT_STREQ(tokens[0], "a");
    EXPECT_STREQ(tokens[1], "b");
    char text2[] = "a, b,c";
    char **all = nullptr;
    // The list is allocated to fit and closed by a null pointer, so it can be walked without the
    // count; it has its own release function.
    EXPECT_EQ(ParseUnlimitedCommaList(text2, &all), 3);
    EXPECT_STREQ(all[2], "c");
    EXPECT_EQ(all[3], nullptr);
    FreeUnlimitedCommaList(all);
    // Separators alone make no items: the count is 0 and the list null, so there is nothing to
    // release.
    char seps[] = " ,\t,";
    EXPECT_EQ(ParseUnlimitedCommaList(seps, &all), 0);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(ParseUnlimitedCommaList(nullptr, &all), 0);

    // A word may have blanks or tabs around it but not inside; empty, blank and null texts are no
    // word.
    const struct {
        const char *text;
        int word;
    } words[] = {{"a", 1}, {"  a\t", 1}, {"", 0}, {" \t ", 0}, {"a b", 0}, {nullptr, 0}};
    for (const auto &w : words) EXPECT_EQ(AdminCheckWord(w.text), w.word) << (w.text ? w.text : "null");
    // An accepted expression is trimmed in place, so the caller's buffer changes. The refused one
    // below keeps its text.
    char exp[] = "  /a/.*\\.gif \t";
    EXPECT_EQ(AdminCheckURLExp(exp), 1);
    EXPECT_STREQ(exp, "/a/.*\\.gif");
    char two[] = "/a /b";
    EXPECT_EQ(AdminCheckURLExp(two), 0);
    EXPECT_STREQ(two, "/a /b");
    EXPECT_EQ(AdminCheckRegex("^/a(b|c)+$"), 1);
    EXPECT_EQ(AdminCheckRegex("a(b"), 0);
    // Read as nested counts, the bounds multiply to 20 * 20 * 20 * 10 = 80000 repeats from a very
    // short text.
    EXPECT_EQ(AdminCheckRegex("(((a{,20}){,20}){,20}){,10}"), 0);
    EXPECT_EQ(AdminCheckRegex(nullptr), 0);
    // Characters that both checks refuse. The slash in front would by itself fail the second
    // check, as the next list shows.
    for (const char *bad : {"/a b", "/a\tb", "/a\"", "/a#", "/a<", "/a>", "/a?", "/a[", "/a]", "/a^", "/a`", "/a{", "/a}"}) {
        EXPECT_EQ(isValidPathPrefix(bad), 0) << bad;
        EXPECT_EQ(isDebugStringValid(bad), 0) << bad;
    }
    EXPECT_EQ(isValidPathPrefix("/a/b.c"), 1);
    EXPECT_EQ(isValidPathPrefix(nullptr), 0);
    // A slash is fine in a path prefix but not in a debug string, which takes names, commas,
    // colons and digits as in the accepted sample.
    for (const char *bad : {"a%b", "a/b", "a\\b"}) EXPECT_EQ(isDebugStringValid(bad), 0) << bad;
    EXPECT_EQ(isDebugStringValid("mod1,mod2:3"), 1);
    char spaced[] = "  a b  ";
    EXPECT_STREQ(trimLeadingTrailingSpaces(spaced), "a b");
    EXPECT_EQ(trimLeadingTrailingSpaces(nullptr), nullptr);
}

TEST(AdmCgiBuffer, GrowthByTheRule)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    EXPECT_EQ(sb.capacity, 8192);
    EXPECT_EQ(sb.length, 0);
    // The free space less one byte for the NUL fits as it is.
    ACGI_SBAppendString(&sb, std::string(8191, 'a').c_str());
    // 8191 bytes and the NUL fill the 8192 exactly, so nothing grows yet.
    EXPECT_EQ(sb.capacity, 8192);
    // One byte more grows by the minimum step.
    ACGI_SBAppendFormatString(&sb, "%s", "b");
    // 8193 bytes are needed, a shortfall of 1; the step is raised to the minimum of 8192, which
    // gives 16384.
    EXPECT_EQ(sb.capacity, 8192 + 8192);
    EXPECT_EQ(sb.length, 8192);
    EXPECT_EQ(sb.data[8191], 'b');
    EXPECT_EQ(sb.data[8192], '\0');
    // A long text replaces the old one and the capacity stays.
    ACGI_SBWriteFormatString(&sb, "%d-%s", 7, "x");
    EXPECT_STREQ(sb.data, "7-x");
    EXPECT_EQ(sb.capacity, 16384);
    // Cuts the text to one byte and closes it with a new NUL.
    ACGI_SBResetStringLen(&sb, 1);
    EXPECT_STREQ(sb.data, "7");
    ACGI_SBFree(&sb);

    // A 20000-byte text grows a new buffer once, by its shortfall.
    for (int formatted = 0; formatted < 2; ++formatted) {
        ACGI_SBInit(&sb);
        const std::string big(20000, 'z');
        // The two append functions must reach the same capacity, so the same text goes through
        // each in turn.
        if (formatted) ACGI_SBAppendFormatString(&sb, "%s", big.c_str());
        else ACGI_SBAppendString(&sb, big.c_str());
        // 20000 bytes and the NUL are 11809 more than 8192. That exceeds the minimum step, so the
        // buffer grows by just this amount and no spare room is added.
        EXPECT_EQ(sb.capacity, 20001);
        EXPECT_EQ(sb.length, 20000);
        EXPECT_EQ(std::string(sb.data), big);
        ACGI_SBFree(&sb);
    }
}

TEST(AdmCgiBuffer, ResponseHeadersKindAndLength)
{
    {
        Response r;
        EXPECT_EQ(Written(&ACGI_sb_Response), "") << "an empty page writes nothing at all";
    }
    {
        Response r;
        // The length counts bytes, not letters: four letters, one of them two bytes long, and the
        // template's newline make 6.
        ACGI_PrintTemplate<"CGA.Blank.html">("caf\xc3\xa9");
        EXPECT_EQ(Written(&ACGI_sb_Response),
                  "Content-Type: text/html\nContent-Length: 6\nX-Frame-Options: SAMEORIGIN\n"
                  "Content-Security-Policy: frame-ancestors 'self'\n\ncaf\xc3\xa9\n");
    }
    {
        // The frame set may be framed by no page at all.
        Response r;
        // Global, and not reset by the Response helper, so the test has to set it back to 0 itself
        // or later pages would carry the stricter headers.
        ACGI_ResponseTopLevel = 1;
        ACGI_PrintTemplate<"CGA.Blank.html">("f");
        EXPECT_EQ(Written(&ACGI_sb_Response),
                  "Content-Type: text/html\nContent-Length: 2\nX-Frame-Options: DENY\n"
                  "Content-Security-Policy: frame-ancestors 'none'\n\nf\n");
        ACGI_ResponseTopLevel = 0;
    }
    {
        Response r;
        ACGI_PrintTemplate<"CGA.Blank.html">("a");
        // Appends to the page already in the buffer and turns the kind to XML: "a" and its newline
        // are 2 bytes, the element 4, together 6.
        ACGI_PrintXML("<x/>");
        EXPECT_EQ(Written(&ACGI_sb_Response), "Content-Type: text/xml\nContent-Length: 6\nX-Frame-Options: SAMEORIGIN\n"
                                              "Content-Security-Policy: frame-ancestors 'self'\n\na\n<x/>");
        ACGI_PrintTemplate<"CGA.Blank.html">("b");
        EXPECT_EQ(Written(&ACGI_sb_Response).substr(0, 24), "Content-Type: text/html\n") << "the last print decides";
    }
    {
        Response r;
        // The name is looked up at run time here, unlike in the calls with a template argument; an
        // unknown one adds nothing to the buffer.
        ACGI_PrintTemplate("No.Such.Template.html", "x");
        EXPECT_EQ(r.Text(), "");
        // The page shows a general message; the source file's name passed in must not appear in
        // it.
        AdminReportBug(__LINE__, __FILE__);
        EXPECT_NE(r.Text().find("Marlpost Administration Internal Error"), std::string::npos);
        EXPECT_NE(r.Message().find("Problem generating page. Admin Server should still be running."), std::string::npos);
        EXPECT_EQ(r.Text().find(__FILE__), std::string::npos);
    }
}

TEST(AdmCgiTemplates, TableAndCommonPages)
{
    std::set<std::string> names;
    // The table ends at the entry with a null name. Names must be unique, as a template is looked
    // up by its name.
    for (const ACGI_Template *t = gACGI_Templates; t->name; ++t) {
        EXPECT_TRUE(names.insert(t->name).second) << t->name;
        const std::string f = t->format;
        // Fragments without an html tag are exempt; they become part of a page that declares the
        // character set.
        if (f.find("<html") != std::string::npos) {
            EXPECT_NE(f.find("<meta charset=\"UTF-8\">"), std::string::npos) << t->name;
        }
    }
    EXPECT_STREQ(ACGI_GetTemplateBuffer("CGA.Blank.html"), "%s\n");
    // A template may be empty and still exist; null is kept for names not in the table, which are
    // compared with case.
    EXPECT_STREQ(ACGI_GetTemplateBuffer("CGA.Cluster.Propagate_Row.html"), "");
    EXPECT_EQ(ACGI_GetTemplateBuffer("cga.blank.html"), nullptr);
    EXPECT_EQ(ACGI_GetTemplateBuffer(nullptr), nullptr);
    Response r;
    ACGI_PrintTemplate<"CGA.Success.html">();
    EXPECT_NE(r.Text().find("This page requires you to have scripting enabled"), std::string::npos);
}

TEST(AdmCgiDispatch, TableKeysLengthsAndMessages)
{
    std::set<std::pair<std::string, std::string>> keys;
    int rows = 0;
    // A null screen ID closes the table.
    for (const ACGI_AdminFunc *f = gACGI_AdminFuncs; f->screenId; ++f, ++rows) {
        // The lengths are stored beside the strings, so a changed screen ID or action needs its
        // length changed as well.
        EXPECT_EQ(f->screenIdLength, static_cast<int32_t>(strlen(f->screenId)));
        EXPECT_EQ(f->actionLength, static_cast<int32_t>(strlen(f->action)));
        EXPECT_TRUE(keys.emplace(f->screenId, f->action).second) << f->screenId << " " << f->action;
        EXPECT_NE(f->handler, nullptr) << f->screenId << " " << f->action;
    }
    // Adding or removing a row of the table means changing this number too.
    EXPECT_EQ(rows, 250);
    // Samples of the flag that marks an action as changing something: saving, stopping, creating
    // and deleting have it, showing and reading do not. The pair of two empty names is a row as
    // well.
    const struct {
        const char *screen, *action;
        int changes;
    } states[] = {{"CGA.ConfigTree", "Apply Changes", 1}, {"CGA.ConfigTree", "Cancel Changes", 1},
                  {"CGA_Diagnostic", "Cache_Enable", 1},  {"CGA.Operations", "Stop All", 1},
                  {"FILE", "Put", 1},                     {"FILE", "Delete", 1},
                  {"DIR", "Create", 1},                   {"CGA_Eventlog", "General_Submit", 1},
                  {"CGA_Menu", "Show", 0},                {"", "", 0},
                  {"FILE", "Get", 0},                     {"CGA.Site_Show", "Edit", 0}};
    for (const auto &s : states) {
        const ACGI_AdminFunc *f = ACGI_FindAdminFunc(s.screen, s.action);
        ASSERT_NE(f, nullptr) << s.screen << " " << s.action;
        EXPECT_EQ(f->changesState, s.changes) << s.screen << " " << s.action;
    }
    // Both names are compared with case. One of the two missing has its own message, and each
    // refusal returns 0.
    const struct {
        const char *query;
        const char *message;
    } messages[] = {
        {"SCREEN_ID=cga_menu&ACTION=Show", "admin func not found for this SCREEN_ID/ACTION pair"},
        {"ACTION=Show", "SCREEN_ID not present in query string"},
        {"SCREEN_ID=CGA_Menu", "ACTION not present in query string"},
        {"SCREEN_ID=CGA_Menu&ACTION=show", "admin func not found for this SCREEN_ID/ACTION pair"},
    };
    for (const auto &m : messages) {
        Response r;
        Form f(m.query);
        EXPECT_EQ(ACGI_Handler_x(nullptr, f.a.pairs, f.a.count), 0) << m.query;
        EXPECT_EQ(r.Message(), m.message) << m.query;
    }
    Response r;
    // With both names missing the request is not refused: it gets the frame set, the start of the
    // interface.
    Form f("");
    EXPECT_EQ(ACGI_Handler_x(nullptr, f.a.pairs, f.a.count), 1);
    EXPECT_NE(r.Text().find("<frameset"), std::string::npos);
}

// Every link of the menu and every form of the framework's pages reaches
// a row of the table.
TEST(AdmCgiDispatch, MenuAndBannerPostIntoTheTable)
{
    int sections = 0, items = 0;
    // The arrays have a fixed size and may be partly filled, so each loop stops at the bound or at
    // the first entry without a title or label, whichever comes first.
    for (const ACGI_MenuSection *s = gACGI_Menu; s < gACGI_Menu + ACGI_MenuSections && s->title; ++s, ++sections)
        for (const ACGI_MenuItem *i = s->items; i < s->items + ACGI_MenuItems && i->label; ++i, ++items)
            EXPECT_NE(ACGI_FindAdminFunc(i->screenId, i->action), nullptr) << i->label;
    EXPECT_EQ(sections, 9);
    EXPECT_EQ(items, 37);
    EXPECT_NE(ACGI_FindAdminFunc("CGA.ConfigTree", "Apply Changes"), nullptr);
    EXPECT_NE(ACGI_FindAdminFunc("CGA.TopFrame", "Show"), nullptr);
    EXPECT_NE(ACGI_FindAdminFunc("CGA", "Show"), nullptr);

    Response r;
    Form f("SCREEN_ID=CGA_Menu&ACTION=Show");
    EXPECT_EQ(CGA_Menu_Show(nullptr, f.a.pairs, f.a.count), 1);
    const std::string page = r.Text();
    size_t links = 0;
    // Each menu link opens in the Contents frame, so counting that attribute counts the links; the
    // number must match the 37 items above.
    for (size_t p = page.find("target=\"Contents\""); p != std::string::npos; p = page.find("target=\"Contents\"", p + 1))
        ++links;
    EXPECT_EQ(links, 37u);
    // The '&' between the parameters is written as an entity because the address stands inside an
    // HTML attribute.
    EXPECT_NE(page.find("/marlpostadmin?SCREEN_ID=CGA_PopularRequests&amp;ACTION=Show&amp;numrows=100\""),
              std::string::npos);
    // The about page is opened by script in a small window of its own, so it is not among the
    // links counted.
    EXPECT_NE(page.find("\"/about.html\", \"about\", \"width=400,height=200\""), std::string::npos);
}

}  // namespace marlposta
