// Compiled regular expressions: what the reduction makes of a pattern, and
// that every shortcut answers exactly as regexec of the whole given pattern.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex.h>
#include <string>
#include <vector>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
struct RegexEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        (void)wxlgelLoadMsgFile();
        wxreStartup();
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegexEnv);

// Views of texts that outlive them (string literals and named strings).
wxtx Tx(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
wxtx Tx(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }
wxtx Tx(std::string &&) = delete;
std::string Str(const wxtx &t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

int CFlags(uint32_t f)
{
    int c = REG_EXTENDED;
    if (f & WXRE_ICASE) c |= REG_ICASE;
    if (f & WXRE_NOSUB) c |= REG_NOSUB;
    if (f & WXRE_NEWLINE) c |= REG_NEWLINE;
    return c;
}

// regexec of the whole given pattern: -1 when it does not compile, else 1
// for a match and 0 for none; the slots when asked for.
int Reference(const std::string &pat, const std::string &subj, uint32_t flags, std::vector<regmatch_t> *slots = nullptr)
{
    regex_t r;
    if (regcomp(&r, pat.c_str(), CFlags(flags)) != 0) return -1;
    size_t n = slots ? slots->size() : 0;
    int rc = regexec(&r, subj.c_str(), n, n ? slots->data() : nullptr, 0);
    regfree(&r);
    return rc == 0 ? 1 : 0;
}

struct Reduction {
    const char *pattern;
    int         matchAll;
    int         plainText;
    const char *reduced;   // the expression that remains (ignored for match all)
    const char *lead;      // the filter text, "" for none
    int         compiled;  // regcomp has run at compile time
};

// What the reduction makes of the patterns that administrators write.
const Reduction kReductions[] = {
    {"", 1, 0, "", "", 0},
    {"^.*$", 1, 0, "", "", 0},
    {".*", 1, 0, "", "", 0},
    {"^.*", 1, 0, "", "", 0},
    {".*.*$", 1, 0, "", "", 0},
    {"^.*/images/.*$", 0, 1, "/images/", "", 0},
    {"/cgi-bin/a+", 0, 1, "/cgi-bin/a", "", 0},
    {"/cgi-bin/a*+", 0, 0, "/cgi-bin/a*+", "/cgi-bin/", 1},
    {"/cgi-bin/a++", 0, 0, "/cgi-bin/a++", "/cgi-bin/", 1},
    {"abc[0-9]", 0, 0, "abc[0-9]", "abc", 1},
    {"\\.gif$", 0, 0, "\\.gif$", "", 1},
    {"x(ab)*", 0, 1, "x", "", 0},
    {"x[0-9]*", 0, 1, "x", "", 0},
    {"x\\*", 0, 0, "x\\*", "x", 1},
    {"^.*/images/.*\\.gif.*$", 0, 0, "/images/.*\\.gif", "/images/", 1},
    // A trailing group or bracket expression is cut from its last '(' or
    // '['; inside a nested group or a class that leaves a pattern that does
    // not compile, and the given one is compiled instead.
    {"a(bc)*", 0, 1, "a", "", 0},
    {"a(b(c)d)*", 0, 0, "a(b(c)d)*", "", 1},
    {"a[[:digit:]]*", 0, 0, "a[[:digit:]]*", "", 1},
    // A ']' that closes no bracket expression is an ordinary character.
    {"a[b]c]*", 0, 0, "a[b]c", "a", 1},
    // The character before a bound or a quantifier may be absent.
    {"ab{0}c", 0, 0, "ab{0}c", "a", 1},
    {"abc?d", 0, 0, "abc?d", "ab", 1},
    // An alternative at the outer level keeps the pattern whole.
    {"^.*abc|xyz.*$", 0, 0, "^.*abc|xyz.*$", "", 1},
    {"abc|xyz", 0, 0, "abc|xyz", "", 1},
    // Anchoring that a reduction would lose stays.
    {"^\\.*abc", 0, 0, "^\\.*abc", "", 1},
    {"abc$", 0, 0, "abc$", "abc", 1},
    // An escaped dot is no wildcard; a trailing literal backslash stays.
    {"abc\\.*$", 0, 0, "abc\\.*$", "abc", 1},
    {"a\\\\.*$", 0, 0, "a\\\\", "a", 1},
    // A leading wildcard followed by a quantifier is not dropped.
    {"^.*+x", 0, 0, "^.*+x", "", 1},
};

class RegexReduction : public ::testing::TestWithParam<Reduction> {};

TEST_P(RegexReduction, Shape)
{
    const Reduction &c = GetParam();
    wxre re;
    wxreInitialize(&re, pDefaultCtx_wxmmg);
    wxtx p = Tx(c.pattern);
    ASSERT_EQ(wxreCompile(&re, &p, 0), 0) << c.pattern;
    EXPECT_EQ(static_cast<int>(re.matchAll), c.matchAll) << c.pattern;
    EXPECT_EQ(static_cast<int>(re.plainText), c.plainText) << c.pattern;
    if (!c.matchAll) {
        EXPECT_EQ(Str(re.reduced), c.reduced) << c.pattern;
    }
    EXPECT_EQ(std::string(re.pLead ? re.pLead : "", re.leadLen), c.lead) << c.pattern;
    EXPECT_EQ((re.flags & WXRE_FLAG_COMPILED) != 0, c.compiled != 0) << c.pattern;
    EXPECT_EQ(Str(re.given), c.pattern);
    wxreFree(&re);
}

INSTANTIATE_TEST_SUITE_P(Patterns, RegexReduction, ::testing::ValuesIn(kReductions));

const char *const kPatterns[] = {
    "", "^.*$", ".*", "^.*", ".*$", "^", "$", "^$", "abc", "^abc", "abc$", "^abc$", "abc[0-9]", "abc|xyz",
    "^.*/images/.*$", "^.*/images/.*\\.gif.*$", "/cgi-bin/a+", "/cgi-bin/a*+", "/cgi-bin/a++", "\\.gif$",
    "x(ab)*", "x[0-9]*", "x\\*", "^\\.*abc", "a(b(c)d)*", "a[b]c]*", "ab{2}", "ab{0}c", "ab?c", "a.*b",
    "a.*b.*$", ".*a.*", "(a|b)c", "a\\|b", "[.*]x", "[*]abc", "x[[:digit:]]*", "\\\\.*$", "a\\\\", "a)b",
    ")", "abc\\.*", "a*b", "a*", "\\.*abc", ".*\\.*abc", "^.*^abc", "abc$.*", "(abc)+", "a+", "a?+",
    "a{2}+", "\\w+x", "x\\w*", "\\bab", "(a)\\1", "(a)(b)*", "ABC", "[^/]*/x", "a\nb", "^a.*$", "a.c",
    ".", "..*", "^.*abc|xyz.*$", "abc.*|x", "(^.*x)", "[]a]*b", "b[]a]*", "a[^]]*$", "^.*+x", "abc?d",
    "x.*\\.gif", ".*\\.(gif|jpg)$", "^/a/.*", "^.*/A/", "[a-c]+/", "/x{1,2}y",
};

const char *const kSubjects[] = {
    "", "abc", "abcx", "abcx1", "abc1", "xyz", "xabc", "/images/a.gif", "/x/images/b.gif?q", "/images/",
    "/cgi-bin/a", "/cgi-bin/aaa", "/cgi-bin/", ".abc", "..abc", "ABC", "aBc", "ab\nc", "abc\nxyz", "x",
    "xab", "xabab", "x*", "abb", "ac", "abcd", "a]", "abc]", "abc]]", "a\\", "\\", "a)b", ")", "aa", "b",
    "/a/b", "a\nb", "zz\nabc", "abc.gif\n", "abd", "abcbc", "x12", "xy", "/A/b", "/xy", "/xxy", "a|b",
    "*abc", "ba", "c", "]ab", "aab", "x.gif", "q.jpg", "q.jpg\n",
};

const uint32_t kFlagSets[] = {0, WXRE_ICASE, WXRE_NEWLINE, WXRE_ICASE | WXRE_NEWLINE, WXRE_NOSUB};

// Every reduction answers as regexec of the whole pattern.
TEST(RegexCrossCheck, TableOfPatternsAndSubjects)
{
    int compared = 0;
    for (uint32_t flags : kFlagSets) {
        for (const char *pat : kPatterns) {
            wxre re;
            wxreInitialize(&re, pDefaultCtx_wxmmg);
            wxtx p = Tx(pat);
            const int compiled = wxreCompile(&re, &p, flags);
            for (const char *s : kSubjects) {
                const int ref = Reference(pat, s, flags);
                if (ref < 0) {
                    EXPECT_EQ(compiled, 2) << "pattern '" << pat << "' does not compile";
                    break;
                }
                ASSERT_EQ(compiled, 0) << pat;
                wxtx subj = Tx(s);
                const int got = wxreExecute(&re, &subj, 0) == 0 ? 1 : 0;
                EXPECT_EQ(got, ref) << "pattern '" << pat << "' subject '" << s << "' flags " << flags;
                ++compared;
            }
            wxreFree(&re);
        }
    }
    EXPECT_GT(compared, 10000);
}

// The three faults of a reduction that treats the leading text as a split
// point rather than a filter.
TEST(RegexCrossCheck, LeadingTextIsOnlyAFilter)
{
    struct { const char *pat, *subj; int match; } cases[] = {
        {"abc[0-9]", "abcx1", 0}, {"abc[0-9]", "abc1", 1}, {"abc[0-9]", "xx", 0},
        {"abc|xyz", "xyz", 1},    {"abc|xyz", "abc", 1},  {"abc|xyz", "ab", 0},
        {"abc$", "abcx", 0},      {"abc$", "xabc", 1},     {"ab[0-9]", "abxab1", 1},
    };
    for (auto &c : cases) {
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(c.pat), s = Tx(c.subj);
        ASSERT_EQ(wxreCompile(&re, &p, 0), 0);
        EXPECT_EQ(wxreExecute(&re, &s, 0) == 0 ? 1 : 0, c.match) << c.pat << " / " << c.subj;
        EXPECT_EQ(Reference(c.pat, c.subj, 0), c.match);
        wxreFree(&re);
    }
}

// Match slots are those of the given pattern over the whole subject, also
// for patterns that reduce to match all, plain text or a filter text.
TEST(RegexCrossCheck, SlotsAreThoseOfTheGivenPattern)
{
    const char *pats[] = {"^.*/images/.*$", "^.*$", "abc[0-9]", "(a)(b)*", "x(ab)*", "/cgi-bin/a+", "\\.gif$", "(x)|(y)"};
    const char *subjs[] = {"/x/images/a.gif", "abc1", "zzabc9", "ab", "abbb", "xabab", "/cgi-bin/aa", "q.gif", "y", ""};
    for (const char *pat : pats) {
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(pat);
        ASSERT_EQ(wxreCompile(&re, &p, 0), 0);
        for (const char *s : subjs) {
            std::vector<regmatch_t> ref(3);
            const int want = Reference(pat, s, 0, &ref);
            wxtx subj = Tx(s);
            const int got = wxreExecute(&re, &subj, 3) == 0 ? 1 : 0;
            ASSERT_EQ(got, want) << pat << " / " << s;
            if (!got) continue;
            uint32_t filled = 0;
            while (filled < 3 && ref[filled].rm_so != -1) ++filled;
            EXPECT_EQ(re.nFilled, filled) << pat << " / " << s;
            for (uint32_t i = 0; i < filled; ++i) {
                EXPECT_EQ(re.pMatch[i].rm_so, ref[i].rm_so) << pat << " / " << s << " slot " << i;
                EXPECT_EQ(re.pMatch[i].rm_eo, ref[i].rm_eo) << pat << " / " << s << " slot " << i;
            }
        }
        // Without slots again: the answers do not change.
        wxtx subj = Tx("/x/images/a.gif");
        EXPECT_EQ(wxreExecute(&re, &subj, 0), Reference(pat, "/x/images/a.gif", 0) == 1 ? 0 : 2) << pat;
        wxreFree(&re);
    }
}

// Random short patterns over the metacharacters and random subjects: a
// reduction that changes any answer shows up here.
TEST(RegexCrossCheck, RandomPatterns)
{
    std::mt19937 rng(20261221);
    const std::string patAlphabet = "ab.*+?^$|()[]\\{}1,/";
    const std::string subjAlphabet = "ab/.\n1";
    std::vector<std::string> subjects;
    for (int i = 0; i < 60; ++i) {
        std::string s;
        int len = static_cast<int>(rng() % 7);
        for (int j = 0; j < len; ++j) s += subjAlphabet[rng() % subjAlphabet.size()];
        subjects.push_back(s);
    }
    int valid = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string pat;
        int len = static_cast<int>(rng() % 8);
        for (int j = 0; j < len; ++j) pat += patAlphabet[rng() % patAlphabet.size()];
        const uint32_t flags = kFlagSets[rng() % 4];
        regex_t probe;
        const int ok = regcomp(&probe, pat.c_str(), CFlags(flags)) == 0;
        if (ok) regfree(&probe);
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(pat);
        const int rc = wxreCompile(&re, &p, flags);
        if (!ok) {
            EXPECT_EQ(rc, 2) << "'" << pat << "' does not compile as given";
            wxreFree(&re);
            continue;
        }
        ASSERT_EQ(rc, 0) << pat;
        ++valid;
        for (const std::string &s : subjects) {
            wxtx subj = Tx(s);
            const int got = wxreExecute(&re, &subj, 0) == 0 ? 1 : 0;
            ASSERT_EQ(got, Reference(pat, s, flags)) << "pattern '" << pat << "' subject '" << s << "' flags " << flags;
        }
        wxreFree(&re);
    }
    EXPECT_GT(valid, 1000);
}

// A reduced pattern that regcomp refuses: message 13916 with both texts,
// and the given pattern does the matching.
TEST(RegexFallback, ReducedPatternRefused)
{
    wxre re;
    wxreInitialize(&re, pDefaultCtx_wxmmg);
    wxtx p = Tx("/x(a(b)c)*");
    testing::internal::CaptureStderr();
    const int rc = wxreCompile(&re, &p, 0);
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(HasEvent(out, 13916, "The reduced pattern /x(a could not be compiled; the given pattern /x(a(b)c)* is compiled instead")) << out;
    EXPECT_NE(out.find("[alert 13916] "), std::string::npos) << out;
    EXPECT_EQ(Str(re.reduced), "/x(a(b)c)*");
    EXPECT_EQ(re.leadLen, 0u);
    EXPECT_TRUE(re.flags & WXRE_FLAG_WHOLE);
    for (const char *s : {"/x", "/xabc", "zz/xabcabc", "/y"}) {
        wxtx subj = Tx(s);
        EXPECT_EQ(wxreExecute(&re, &subj, 0) == 0 ? 1 : 0, Reference("/x(a(b)c)*", s, 0)) << s;
    }
    wxreFree(&re);
}

// What the reduction drops must still be valid: a pattern that does not
// compile as given is refused, even where its invalid part would go.
TEST(RegexFallback, InvalidDroppedPieceIsRefused)
{
    for (const char *pat : {".)(+)*", "x[[:nosuch:]]*", "x[z-a]*", "^.*(*)*$"}) {
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(pat);
        EXPECT_EQ(wxreCompile(&re, &p, 0), 2) << pat;
        EXPECT_NE(re.errCode, 0) << pat;
        EXPECT_EQ(Reference(pat, "x", 0), -1) << pat;
        wxreFree(&re);
    }
}

// Patterns whose repetitions the C library would copy into gigabytes or
// take minutes over are refused before they reach it, as it refuses
// patterns it has no room for; ordinary repetitions are not.
TEST(RegexFallback, RunawayRepetitionsAreRefused)
{
    const std::string stacked = "^r" + std::string(60, '+') + "ow[0-9]+";
    for (const std::string &pat : {stacked, std::string("i+>+++*+++++++++"), std::string("((a{99}){99}){99}"),
                                   std::string("(((a{,20}){,20}){,20}){,10}"),
                                   std::string("(((((((((((((a*)*)*)*)*)*)*)*)*)*)*)*)*)")}) {
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(pat.c_str());
        EXPECT_EQ(wxreCompile(&re, &p, 0), 2) << pat;
        EXPECT_EQ(re.errCode, REG_ESPACE) << pat;
        wxreFree(&re);
    }
    for (const char *pat : {"^/a[0-9]{2,4}/(x|y)+\\.gif$", "(a{2}){2}", "(a{,3}){,3}", "[]a]*b"}) {
        wxre re;
        wxreInitialize(&re, pDefaultCtx_wxmmg);
        wxtx p = Tx(pat);
        EXPECT_EQ(wxreCompile(&re, &p, 0), 0) << pat;
        wxreFree(&re);
    }
}

uint64_t Count(std::atomic<uint64_t> &c) { return c.load(); }

// The counters record how much work the shortcuts saved.
TEST(RegexCounters, SavedWork)
{
    const uint64_t compiles = Count(wxreStats_x.compiles), saved = Count(wxreStats_x.savedCompiles);
    const uint64_t all = Count(wxreStats_x.matchAll), plain = Count(wxreStats_x.notRegex);
    const uint64_t searches = Count(wxreStats_x.searches), savedRegex = Count(wxreStats_x.savedRegex);
    const uint64_t failures = Count(wxreStats_x.failures), reductions = Count(wxreStats_x.reductions);
    wxre a, b, c;
    wxreInitialize(&a, pDefaultCtx_wxmmg);
    wxreInitialize(&b, pDefaultCtx_wxmmg);
    wxreInitialize(&c, pDefaultCtx_wxmmg);
    wxtx pa = Tx("^.*$"), pb = Tx("^.*/images/.*$"), pc = Tx("abc[0-9]");
    ASSERT_EQ(wxreCompile(&a, &pa, 0), 0);
    ASSERT_EQ(wxreCompile(&b, &pb, 0), 0);
    ASSERT_EQ(wxreCompile(&c, &pc, 0), 0);
    EXPECT_EQ(Count(wxreStats_x.compiles) - compiles, 3u);
    EXPECT_EQ(Count(wxreStats_x.savedCompiles) - saved, 2u);
    EXPECT_EQ(Count(wxreStats_x.matchAll) - all, 1u);
    EXPECT_EQ(Count(wxreStats_x.notRegex) - plain, 1u);
    EXPECT_EQ(Count(wxreStats_x.reductions) - reductions, 2u) << "^.* and .*$ of the images pattern";
    wxtx s1 = Tx("anything"), s2 = Tx("/a/images/x"), s3 = Tx("/a/b"), s4 = Tx("zzz");
    EXPECT_EQ(wxreExecute(&a, &s1, 0), 0);
    EXPECT_EQ(wxreExecute(&b, &s2, 0), 0);
    EXPECT_EQ(wxreExecute(&b, &s3, 0), 2);
    EXPECT_EQ(b.errCode, 1) << "no match in the substring path";
    EXPECT_EQ(wxreExecute(&c, &s4, 0), 2) << "rejected by the filter text";
    EXPECT_EQ(c.errCode, 1);
    EXPECT_EQ(Count(wxreStats_x.searches) - searches, 4u);
    EXPECT_EQ(Count(wxreStats_x.savedRegex) - savedRegex, 3u);
    EXPECT_EQ(Count(wxreStats_x.failures) - failures, 2u);
    wxreFree(&a);
    wxreFree(&b);
    wxreFree(&c);
}

TEST(RegexRecord, AllocateRecompileAndErrors)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxre *re = wxreAllocate(ctx);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->initialised, 1u);
    EXPECT_EQ(re->flags, static_cast<uint32_t>(WXRE_FLAG_ALLOCATED));
    EXPECT_EQ(re->pCtx, ctx);
    wxtx bad = Tx("a(b");
    EXPECT_EQ(wxreCompile(re, &bad, 0), 2);
    EXPECT_NE(re->errCode, 0);
    char buf[128];
    const int n = wxrePrintError(re, buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    char small[5];
    EXPECT_EQ(wxrePrintError(re, small, sizeof small), 4);
    // A second compile replaces the copies.
    wxtx good = Tx("x[0-9]+y");
    EXPECT_EQ(wxreCompile(re, &good, WXRE_ICASE), 0);
    EXPECT_EQ(Str(re->given), "x[0-9]+y");
    wxtx s = Tx("aX12Y");
    EXPECT_EQ(wxreExecute(re, &s, 1), 0);
    EXPECT_EQ(re->nFilled, 1u);
    EXPECT_EQ(re->pMatch[0].rm_so, 1);
    EXPECT_EQ(re->pMatch[0].rm_eo, 5);
    wxreFree(re);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);

    // An uninitialised record is initialised on the default context.
    wxre raw;
    memset(&raw, 0, sizeof raw);
    wxtx p = Tx("q+");
    EXPECT_EQ(wxreCompile(&raw, &p, 0), 0);
    EXPECT_EQ(raw.pCtx, pDefaultCtx_wxmmg);
    wxreFree(&raw);
    // Freeing an uninitialised record leaves it alone; matching one fails.
    wxre none;
    memset(&none, 0, sizeof none);
    wxreFree(&none);
    EXPECT_EQ(wxreExecute(&none, &s, 0), 2);
}

// The reduced view is NUL-terminated; subjects are matched by length only,
// never past their end.
TEST(RegexRecord, SubjectIsTakenByLength)
{
    wxre re;
    wxreInitialize(&re, pDefaultCtx_wxmmg);
    wxtx p = Tx("^abc$");
    ASSERT_EQ(wxreCompile(&re, &p, 0), 0);
    std::string longer = "abcdef";
    wxtx s{3, longer.data()};
    EXPECT_EQ(wxreExecute(&re, &s, 0), 0) << "only the first three bytes are the subject";
    wxtx plain = Tx("^.*/images/.*$");
    ASSERT_EQ(wxreCompile(&re, &plain, 0), 0);
    std::string t = "/images/x";
    wxtx cut{5, t.data()};
    EXPECT_EQ(wxreExecute(&re, &cut, 0), 2);
    wxreFree(&re);
}

// The report of what the reduction did, once per record, at the first match.
TEST(RegexMessages, ReportAndShutdown)
{
    wxre re;
    wxreInitialize(&re, pDefaultCtx_wxmmg);
    wxtx p = Tx("^.*/images/.*$");
    ASSERT_EQ(wxreCompile(&re, &p, 0), 0);
    wxtx s = Tx("/images/");
    testing::internal::CaptureStderr();
    wxreExecute(&re, &s, 0);
    wxreExecute(&re, &s, 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountEvents(out, 13913), 1u) << out;
    EXPECT_NE(out.find("The pattern ^.*/images/.*$ is reduced to /images/"), std::string::npos) << out;
    EXPECT_EQ(CountEvents(out, 13915), 1u) << out;

    wxtx q = Tx("^.*abc[0-9]");
    ASSERT_EQ(wxreCompile(&re, &q, 0), 0);
    testing::internal::CaptureStderr();
    wxreExecute(&re, &s, 0);
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(out, 13917)) << out;
    EXPECT_NE(out.find("reduced to abc[0-9]; a subject must hold the text abc"), std::string::npos) << out;

    wxtx all = Tx("^.*$");
    ASSERT_EQ(wxreCompile(&re, &all, 0), 0);
    testing::internal::CaptureStderr();
    wxreExecute(&re, &s, 0);
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(out, 13914)) << out;
    wxreFree(&re);

    testing::internal::CaptureStderr();
    wxreShutdown();
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountEvents(out, 13912), 9u) << out;
    for (const char *name : {"Compiles", "SavedCompiles", "DelayCompiles", "Reductions", "MatchAll", "NotRegex",
                             "Searches", "SavedRegex", "Failures"})
        EXPECT_NE(out.find(std::string("Regular expressions: ") + name + " "), std::string::npos) << name;
}

// The subject buffer is shared: once the MainService thread runs, any other
// thread that would use it is an internal error.
std::atomic<int> g_mainServiceResult{-1};
std::atomic<int> g_mainServiceStop{0};
int MainServiceEntry(wxtdThreadT *)
{
    wxre re;
    wxreInitialize(&re, pDefaultCtx_wxmmg);
    wxtx p = Tx("b[0-9]");
    wxreCompile(&re, &p, 0);
    wxtx s = Tx("ab1");
    g_mainServiceResult = wxreExecute(&re, &s, 0);
    wxreFree(&re);
    while (!g_mainServiceStop.load()) usleep(1000);
    return 0;
}

TEST(RegexSharedBufferDeathTest, OtherThreadsWhileMainServiceRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            wxtdThreadT *t = wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, MainServiceEntry, nullptr, WXMM_COMMENT);
            if (!t) _exit(3);
            while (g_mainServiceResult.load() < 0) usleep(1000);
            if (g_mainServiceResult.load() != 0) _exit(4);   // the MainService thread itself may match
            wxre re;
            wxreInitialize(&re, pDefaultCtx_wxmmg);
            wxtx p = Tx("b[0-9]");
            wxreCompile(&re, &p, 0);
            wxtx s = Tx("ab1");
            wxreExecute(&re, &s, 0);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}
}  // namespace
