// Secure caching's tables, reply reader and access decision: lifetimes
// of credentials, memberships and principals; the reply lexer's and
// builder's cases; the post-processors; grants and denials of both
// schemes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "securecaching/wxsc.h"
#include "securecaching/wxsc_int.h"
#include "utl/wxut.h"

namespace {

// The clock every test here reads and moves, in seconds. It is plain shared state, so a test that
// depends on a given time needs a ScScope, which sets it back to 1000000.
int64_t g_now = 1000000;
int64_t TestNow() { return g_now; }

// Tables of 64 buckets with a lifetime of 1200 s on a clock the test
// moves; the reply reader ready.
struct ScScope {
    // One size serves both the credential table and the user-group table; a small one forces long
    // bucket chains. The clock is reset and installed before the tables start, so no entry is ever
    // stamped with the time of another clock. Declare the scope first in a test: locals made after
    // it, such as a FakeDoc, are then destroyed while the module still runs.
    explicit ScScope(uint32_t size = 64)
    {
        g_now = 1000000;
        wxscNow = TestNow;
        EXPECT_EQ(wxscStartTables(size, size, 1200), 0);
        EXPECT_EQ(wxscInitDavXMLParser(), 0);
    }
    // The module is shut down while the test clock is still installed; only then does the previous
    // clock come back for whatever test runs next.
    ~ScScope()
    {
        wxscExitAuthModule();
        wxscNow = saved;
    }
    // Although declared last, this is initialized before the constructor body runs, so it holds
    // the previous clock and not TestNow.
    int64_t (*saved)(void) = wxscNow;
};

// A parsed Basic header, with scheme 1. The credentials point at the caller's token without
// copying it, so the token must outlive the result; the collection test keeps its strings in a
// vector for the whole run.
wxhtauT Basic(const char *token)
{
    wxhtauT a{};
    a.parsed = a.complete = 1;
    a.scheme = 1;
    a.credentials = wxtx{static_cast<uint32_t>(strlen(token)), const_cast<char *>(token)};
    return a;
}

// Copies a key out as text so that it can be compared after the key itself was handed to an
// insert. A copy that returns zero or less gives an empty string instead of a huge length from the
// cast.
std::string KeyText(const QuenStr *k)
{
    char buf[128];
    const int32_t n = QuenStr_CopyToBuffer(buf, k, sizeof buf);
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A protected document with its own memory context.
struct FakeDoc {
    // Zeroed first, so that it starts without references, access list or fetch mark; the tests add
    // just the state they need.
    wxcaDocT doc{};
    FakeDoc()
    {
        doc.memCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        doc.key.SiteName = wxtx{9, const_cast<char *>("repo:8080")};
    }
    // The access elements go first, while the memory context they may depend on still exists; the
    // context is freed last.
    ~FakeDoc()
    {
        wxscFreeAclElements(&doc);
        wxmmFreeCtxF(doc.memCtx, 0, WXMM_COMMENT);
    }
};

// Runs without a ScScope, since a table that starts would hide the point. One zero size is enough
// to refuse both: after (0, 16) and (16, 0) neither table has a size.
TEST(WxscTables, SizeZeroIsRefused)
{
    EXPECT_EQ(wxscStartTables(0, 16, 60), -1);
    EXPECT_EQ(wxscStartTables(16, 0, 60), -1);
    EXPECT_EQ(wxscGetAuthTableSize(), 0);
    EXPECT_EQ(wxscGetUserGroupTableSize(), 0);
    // Nothing is stored, nothing is found, and collection does nothing.
    wxhtauT a = Basic("YWxpY2U6cw==");
    EXPECT_EQ(wxscComposeAuthKeyFromHeader(&a), nullptr);
    EXPECT_EQ(wxscGarbageCollectAuthTableEntries(0), 0);
}

// Follows one entry through the insert outcomes: 3082 for a new entry, 3084 for one found current,
// 3083 for one found expired and renewed. The pointer stays the same throughout, so a renewal
// reuses the entry and does not replace it.
TEST(WxscTables, CredentialsLiveForTheirLifetimeUnderAKeyedHash)
{
    ScScope scope;
    const char token[] = "YWxcN1T6w3LerkR7";   // alice:secret
    wxhtauT a = Basic(token);
    QuenStr *k = wxscComposeAuthKeyFromHeader(&a);
    ASSERT_NE(k, nullptr);
    // The text is taken before the insert below receives the key; from there on the test composes
    // a fresh key for every call and does not touch k again.
    const std::string key = KeyText(k);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find(token), std::string::npos);   // the token is not the key
    int outcome = 0;
    wxscAuthEntryT *e = wxscInsertAuthTableEntry(k, &a, &outcome);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(outcome, 3082);
    EXPECT_EQ(wxscInsertAuthTableEntry(wxscComposeAuthKeyFromHeader(&a), &a, &outcome), e);
    EXPECT_EQ(outcome, 3084);
    EXPECT_EQ(wxscHasAuthEntryExpired(e), 0);
    // One second more than the lifetime of 1200 s, the first moment at which the entry counts as
    // expired.
    g_now += 1201;
    EXPECT_EQ(wxscHasAuthEntryExpired(e), 1);
    EXPECT_EQ(wxscInsertAuthTableEntry(wxscComposeAuthKeyFromHeader(&a), &a, &outcome), e);
    EXPECT_EQ(outcome, 3083);
    EXPECT_EQ(wxscHasAuthEntryExpired(e), 0);
    // Another token is another entry.
    wxhtauT b = Basic("Ym9iOnNlY3JldA==");
    EXPECT_EQ(wxscLookupAuthTableEntry(wxscComposeAuthKeyFromHeader(&b)), nullptr);
    EXPECT_EQ(wxscGetAuthTableCount(), 1);
}

// Adds the conditions for a known user one at a time: an entry, a principal on it, and a current
// record of that principal in the user-group table. Each step still answers 0 until the last is
// there, then one condition after another is taken away.
TEST(WxscTables, KnownValidOnlyForABasicEntryOfACurrentUser)
{
    ScScope scope;
    wxhtauT a = Basic("YWxcN1T6w3LerkR7");
    // Starts as a non-null value on purpose, so the null check after the call proves that a failed
    // lookup writes the result and does not leave it alone.
    wxscAuthEntryT *found = reinterpret_cast<wxscAuthEntryT *>(&found);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 0);
    EXPECT_EQ(found, nullptr);
    wxscAuthEntryT *e = wxscInsertAuthTableEntry(wxscComposeAuthKeyFromHeader(&a), &a, nullptr);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 0);   // no principal yet
    // The entry is handed back even though the answer is 0, so a caller can tell an unknown
    // credential from one whose user is not yet confirmed.
    EXPECT_EQ(found, e);
    wxscUpdatePrincipalInAuthTable(e, "/users/alice");
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 0);   // not in the user-group table
    wxscPrincipalT *u = wxscInsertPrincipalInUserGroupTable("/users/alice", 0, nullptr);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 1);
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    char *p = wxscGetPrincipalStringFromAuthEntry(m, e);
    EXPECT_STREQ(p, "/users/alice");
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
    EXPECT_EQ(wxscInvalidateUserGroupEntry("/users/alice"), 1);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 0);   // stale
    int outcome = 0;
    // The invalidated record was kept, only marked: inserting the name again returns the same
    // pointer, with 3086 for a revived record.
    EXPECT_EQ(wxscInsertPrincipalInUserGroupTable("/users/alice", 0, &outcome), u);
    EXPECT_EQ(outcome, 3086);
    // Memberships older than the lifetime make the user stale again.
    const char *groups[] = {"/groups/staff"};
    EXPECT_EQ(wxscUpdateUserGroupMembershipArray(u, groups, 1), 1);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 1);
    // This passes the lifetime of the credential entry too, as it was made at the start of the
    // test. The check of the user record itself therefore comes first, to show that it is stale in
    // its own right.
    g_now += 1201;
    EXPECT_EQ(wxscUGIsStale(u), 1);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&a, &found), 0);
    // A Digest credential is never known valid: its response is not
    // verified here.
    wxhtauT d{};
    // A Digest header brings no credentials token, so its key has to be composed from the other
    // fields, here with the realm and nonce set.
    d.parsed = d.complete = 1;
    d.scheme = 3;
    d.realm = wxtx{4, const_cast<char *>("repo")};
    d.nonce = wxtx{5, const_cast<char *>("n0nce")};
    d.credentials = wxtx{0, nullptr};
    wxscAuthEntryT *de = wxscInsertAuthTableEntry(wxscComposeAuthKeyFromHeader(&d), &d, &outcome);
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(wxscAuthEntryScheme(de), 3u);
    wxscUpdatePrincipalInAuthTable(de, "/users/bob");
    (void)wxscInsertPrincipalInUserGroupTable("/users/bob", 0, nullptr);
    // Everything that made the Basic entry valid is present: a principal and a user record just
    // inserted. Only the scheme is left to explain the 0.
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(&d, &found), 0);
}

// Each group counts the current users that list it. The test checks that the counts follow a
// membership update, an invalidation, a revival and a replacement, and that a name listed twice
// counts once.
TEST(WxscTables, MembershipsCountTheirGroups)
{
    ScScope scope;
    int outcome = 0;
    wxscPrincipalT *alice = wxscInsertPrincipalInUserGroupTable("alice", 0, &outcome);
    EXPECT_EQ(outcome, 3085);
    wxscPrincipalT *bob = wxscInsertPrincipalInUserGroupTable("bob", 0, nullptr);
    EXPECT_EQ(wxscInsertPrincipalInUserGroupTable("alice", 1, &outcome), alice);
    EXPECT_EQ(outcome, 3087);
    EXPECT_EQ(wxscUGIsGroup(alice), 0);   // the flag of a found entry is not changed
    const char *names[] = {"g1", "g1", "bob", "g2"};
    // The four names leave g1 and g2: the second g1 is a duplicate, and bob already exists as a
    // user, so he cannot be taken as a group. Groups not seen before are created by the update,
    // which is why the lookups below find them.
    EXPECT_EQ(wxscUpdateUserGroupMembershipArray(alice, names, 4), 2);   // g1 once, the user bob skipped
    wxscPrincipalT *g1 = wxscLookupPrincipalInUserGroupTable("g1");
    wxscPrincipalT *g2 = wxscLookupPrincipalInUserGroupTable("g2");
    ASSERT_NE(g1, nullptr);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(wxscUGRefCount(g1), 1);
    EXPECT_EQ(wxscUGRefCount(g2), 1);
    // A user has no count; -1 keeps that apart from a group nobody lists, which has 0.
    EXPECT_EQ(wxscUGRefCount(bob), -1);
    const char *bobs[] = {"g1"};
    EXPECT_EQ(wxscUpdateUserGroupMembershipArray(bob, bobs, 1), 1);
    EXPECT_EQ(wxscUGRefCount(g1), 2);
    // Invalidating a user counts its groups down; inserting it again
    // counts them back.
    EXPECT_EQ(wxscInvalidateUserGroupEntry("alice"), 1);
    EXPECT_EQ(wxscInvalidateUserGroupEntry("alice"), 0);
    EXPECT_EQ(wxscInvalidateUserGroupEntry("nobody"), -1);
    // g1 goes from 2 to 1, since bob still lists it, and g2 from 1 to 0. The second invalidation
    // of alice changed nothing, or g1 would be at 0 here.
    EXPECT_EQ(wxscUGRefCount(g1), 1);
    EXPECT_EQ(wxscUGRefCount(g2), 0);
    EXPECT_EQ(wxscUpdateUserGroupMembershipArray(alice, names, 4), -1);   // stale: refused
    EXPECT_EQ(wxscUpdateUserPasswordVerifier(alice, "pv"), -1);
    // Reviving the user needs no new membership update: the list kept while it was stale is
    // counted again, which takes g1 back to 2 and g2 to 1.
    EXPECT_EQ(wxscInsertPrincipalInUserGroupTable("alice", 0, &outcome), alice);
    EXPECT_EQ(outcome, 3086);
    EXPECT_EQ(wxscUGRefCount(g1), 2);
    EXPECT_EQ(wxscUGRefCount(g2), 1);
    // Replacing the memberships moves the counts.
    const char *fewer[] = {"g2"};
    // From g1 and g2 to g2 alone: g1 drops to 1, held by bob, while g2 stays at 1 and is not
    // counted twice for being in both the old and the new list.
    EXPECT_EQ(wxscUpdateUserGroupMembershipArray(alice, fewer, 1), 1);
    EXPECT_EQ(wxscUGRefCount(g1), 1);
    EXPECT_EQ(wxscUGRefCount(g2), 1);
    EXPECT_EQ(wxscUpdateUserPasswordVerifier(alice, "pv"), 0);
    EXPECT_EQ(wxscHasPVExpired(alice), 0);
}

// Garbage collection frees entries 600 s past their expiry, never one
// whose fetch runs; a model of the table follows inserts, renewals,
// expiries and collections in random order.
TEST(WxscTables, CollectionAgainstAModel)
{
    // With 200 tokens in 8 buckets a chain averages up to 25 entries, so removals hit the head,
    // middle and end of chains.
    ScScope scope(8);   // small: long bucket chains
    // A fixed seed makes each run take the same steps, so the step number printed by a failure can
    // be reproduced.
    std::mt19937 rng(52);
    std::vector<std::string> tokens;
    for (int i = 0; i < 200; ++i) tokens.push_back("dG9rZW4t" + std::to_string(i) + "==");
    std::map<std::string, int64_t> model;   // token -> expiry
    std::set<std::string> busy;
    for (int step = 0; step < 5000; ++step) {
        const std::string &t = tokens[rng() % tokens.size()];
        wxhtauT a = Basic(t.c_str());
        switch (rng() % 5) {
        case 0:
        case 1: {
            int outcome = 0;
            wxscAuthEntryT *e = wxscInsertAuthTableEntry(wxscComposeAuthKeyFromHeader(&a), &a, &outcome);
            ASSERT_NE(e, nullptr);
            // The model predicts the outcome from the expiry alone. An entry made at 1000000
            // expires at 1001200: at that very second it is still current, and from 1001201 on an
            // insert renews it.
            auto it = model.find(t);
            if (it == model.end()) {
                EXPECT_EQ(outcome, 3082);
                model[t] = g_now + 1200;
            } else if (it->second < g_now) {
                EXPECT_EQ(outcome, 3083);
                it->second = g_now + 1200;
            } else {
                // A hit on a current entry leaves the model's expiry alone: using a credential
                // does not prolong its life.
                EXPECT_EQ(outcome, 3084);
            }
            break;
        }
        case 2: {
            wxscAuthEntryT *e = wxscLookupAuthTableEntry(wxscComposeAuthKeyFromHeader(&a));
            // The model holds expired tokens until a collection drops them, so a lookup must find
            // those as well; expiry alone does not hide an entry.
            EXPECT_EQ(e != nullptr, model.count(t) == 1) << t;
            if (e && rng() % 2) {
                // Turns the fetch mark on or off and mirrors it in busy. A busy entry survives
                // collection however old it is, until a later step clears the mark.
                const bool on = !wxscAuthEntryInFetch(e);
                wxscSetAuthEntryFetch(e, on);
                if (on) busy.insert(t);
                else busy.erase(t);
            }
            break;
        }
        case 3: g_now += static_cast<int64_t>(rng() % 400); break;
        default:
            (void)wxscGarbageCollectAuthTableEntries(0);
            // The same rule as the table's: strictly more than 600 s past expiry and no fetch
            // running. An entry made at 1000000 is still kept at 1001800 and goes at 1001801.
            for (auto it = model.begin(); it != model.end();)
                it = !busy.count(it->first) && g_now > it->second + 600 ? model.erase(it) : std::next(it);
            break;
        }
        // Checked after each step and not just at the end, so a lost or extra entry is reported at
        // the step that caused it.
        ASSERT_EQ(wxscGetAuthTableCount(), static_cast<int32_t>(model.size())) << step;
    }
}

// Principals and their groups against a model: inserts, membership
// replacements, invalidations and reinsertions in random order keep every
// group's count equal to the number of current users listing it.
TEST(WxscTables, GroupCountsAgainstAModel)
{
    ScScope scope(4);
    std::mt19937 rng(5212);
    const char *users[] = {"/u/a", "/u/b", "/u/c", "/u/d", "/u/e"};
    const char *groups[] = {"/g/1", "/g/2", "/g/3", "/g/4"};
    // An invalidated user keeps its set here because the table brings the same memberships back
    // when the user is inserted again.
    std::map<std::string, std::set<std::string>> listed;   // user -> groups (kept while stale)
    // Having a key here means that the user was inserted at least once; the value tells whether it
    // is stale now.
    std::map<std::string, bool> stale;
    for (int step = 0; step < 3000; ++step) {
        const std::string u = users[rng() % 5];
        switch (rng() % 4) {
        case 0: {
            int outcome = 0;
            ASSERT_NE(wxscInsertPrincipalInUserGroupTable(u.c_str(), 0, &outcome), nullptr);
            // 3085 for a user never inserted, 3086 for a stale one revived, 3087 for one already
            // current. The order matters: stale[u] would create the key, so count is asked first.
            if (!stale.count(u)) EXPECT_EQ(outcome, 3085);
            else EXPECT_EQ(outcome, stale[u] ? 3086 : 3087);
            stale[u] = false;
            break;
        }
        case 1: {
            wxscPrincipalT *e = wxscLookupPrincipalInUserGroupTable(u.c_str());
            if (!e) break;
            std::vector<const char *> names;
            for (int k = rng() % 6; k > 0; --k) names.push_back(groups[rng() % 4]);
            const int32_t n = wxscUpdateUserGroupMembershipArray(e, names.data(), static_cast<int32_t>(names.size()));
            if (stale[u]) {
                EXPECT_EQ(n, -1);
                break;
            }
            // The set drops repeated names just as the table does, so its size is the number the
            // update must return. An empty list is valid and clears the memberships.
            listed[u] = std::set<std::string>(names.begin(), names.end());
            EXPECT_EQ(n, static_cast<int32_t>(listed[u].size()));
            break;
        }
        case 2: {
            const int r = wxscInvalidateUserGroupEntry(u.c_str());
            // -1 for an unknown user, 0 for one already stale, 1 for one made stale by this call.
            // Only the last may count groups down.
            EXPECT_EQ(r, !stale.count(u) ? -1 : stale[u] ? 0 : 1);
            if (stale.count(u)) stale[u] = true;
            break;
        }
        default: g_now += 10; break;   // well within the lifetime
        }
        for (const char *g : groups) {
            // Counted from the model from scratch, not adjusted step by step, so an error cannot
            // carry over. A group that no update has named yet is absent from the table and counts
            // as 0.
            int32_t want = 0;
            for (const auto &[user, gs] : listed)
                if (!stale[user] && gs.count(g)) ++want;
            const wxscPrincipalT *ge = wxscLookupPrincipalInUserGroupTable(g);
            ASSERT_EQ(ge ? wxscUGRefCount(ge) : 0, want) << g << " at step " << step;
        }
        // Wound back before the lifetime of 1200 s is reached: only an invalidation may make a
        // user stale here, as the model knows nothing of time.
        if (g_now > 1000000 + 1000) g_now = 1000000;   // the memberships stay current
    }
}

TEST(WxscBase64, DecodeAndEncodeWithinTheirRoom)
{
    struct Case {
        const char *in;
        uint32_t    cap;
        int         expect;
    } cases[] = {
        {"TWFuTWFu", 7, 6}, {"TWFuTWx=", 7, 5}, {"TWFuTQ==", 7, 4}, {"", 1, 0},
        {"TWFuTWFu", 6, -1},   // six bytes and the NUL need seven
        {"TWFuTQ==", 4, -1},   {"TWFuTWF", 8, -1}, {"TWFu!WFu", 8, -1},
    };
    for (const Case &c : cases) {
        char out[16];
        memset(out, '#', sizeof out);
        // The capacity includes the closing NUL. TWFuTWFu decodes to six bytes, so 7 is just
        // enough and 6 is refused. Input that is not a multiple of four long, or has a character
        // outside the alphabet, gives -1 whatever the room.
        EXPECT_EQ(wxscBase64Decode(c.in, out, c.cap), c.expect) << c.in << " " << c.cap;
        // The filler from the stated capacity onward must be intact, after a refusal as well as
        // after a success.
        for (uint32_t i = c.cap; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << c.in << " wrote past its room";
    }
    char enc[16];
    // 17 bytes make six groups of four characters, 24 in all and 25 with the NUL, which does not
    // fit in 16.
    EXPECT_EQ(wxscBase64Encode("marlpost:plovtrum", enc, sizeof enc), -1);
    char big[32];
    EXPECT_EQ(wxscBase64Encode("marlpost:plovtrum", big, sizeof big), 24);
    EXPECT_STREQ(big, "bWFybHBvc3Q6cGxvdnRydW0=");
    char back[32];
    EXPECT_EQ(wxscBase64Decode(big, back, sizeof back), 17);
    EXPECT_STREQ(back, "marlpost:plovtrum");
    EXPECT_EQ(wxscBase64Encode("M", enc, sizeof enc), 4);
    EXPECT_STREQ(enc, "TQ==");
}

// ---- the reply reader -----------------------------------------------------------

int32_t Parse(const std::string &text)
{
    // Lexer failures are moved down by 1000 so that one number tells which stage refused the text:
    // -1001 is the lexer's -1, while a plain -1 comes from the tree builder. The tree is not built
    // from a failed token list.
    const int32_t n = wxscParserLexicalAnalysis(text.data(), static_cast<uint32_t>(text.size()));
    if (n < 0) return -1000 + n;
    return wxscParserBuildSyntaxTree();
}

TEST(WxscReplyParser, TokensAndTrees)
{
    ScScope scope;
    struct Case {
        const char *text;
        int32_t     result;   // tree result, or -1000 + lexer result
    } cases[] = {
        {"<D:acl/>", 1},
        {"<D:acla/>", 1},
        {"<D:multistatus a=\"\"/>", -3},              // an empty quoted value is no attribute
        {"<D:multistatus><x>!oops</x></D:multistatus>", -1001},
        {"<a><b></a>", -2},
        {"<a></b>", -2},
        {"<>", -1},
        {"hello", -7},
        {"<a/>text", 2},
        {"<a/></b>", -10},
        {"<?xml version=\"1.0\"?><D:multistatus/>", 4},   // with the attribute's value node
        {"<!DOCTYPE x><a/>", 1},
        {"", 0},
    };
    // A result of zero or more is the number of nodes in the tree. The text becomes a temporary
    // string that is gone after this statement, so nothing but the number may be used afterwards.
    for (const Case &c : cases) EXPECT_EQ(Parse(c.text), c.result) << c.text;
    // A vocabulary name with one more letter is a plain name; before ">"
    // or "/" it is the vocabulary's.
    ASSERT_GE(wxscParserLexicalAnalysis("<D:aclx>", 8), 2);
    // Token 0 is the opening bracket and token 1 the name. Type 15 is a plain name, 20 the
    // vocabulary's D:acl.
    EXPECT_EQ(wxscTokens[1].type, 15);
    ASSERT_GE(wxscParserLexicalAnalysis("<D:acl>", 7), 2);
    EXPECT_EQ(wxscTokens[1].type, 20);
    // A name ends before a digit.
    ASSERT_GE(wxscParserLexicalAnalysis("<ab1/>", 6), 2);
    EXPECT_EQ(wxscTokens[1].type, 15);
    EXPECT_EQ(std::string(wxscTokens[1].text, static_cast<size_t>(wxscTokens[1].len)), "ab");
    // The declaration is node 0 with its attributes; the root its sibling.
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"></D:multistatus>";
    // Eight nodes: xml, version and its value, encoding and its value, D:multistatus, xmlns:D and
    // its value.
    ASSERT_EQ(Parse(reply), 8);   // the tree points into the reply
    EXPECT_EQ(wxscSyntaxTree[0].type, 4);
    EXPECT_EQ(std::string(wxscSyntaxTree[0].text, static_cast<size_t>(wxscSyntaxTree[0].len)), "xml");
    // Nodes are linked by index into the tree; a negative index means that there is none, hence
    // the checks before each use.
    const int32_t attr = wxscSyntaxTree[0].firstChild;
    ASSERT_GE(attr, 0);
    EXPECT_EQ(std::string(wxscSyntaxTree[attr].text, static_cast<size_t>(wxscSyntaxTree[attr].len)), "version");
    const int32_t root = wxscSyntaxTree[0].nextSibling;
    ASSERT_GE(root, 0);
    EXPECT_EQ(std::string(wxscSyntaxTree[root].text, static_cast<size_t>(wxscSyntaxTree[root].len)), "D:multistatus");
}

TEST(WxscReplyParser, KeepsMoreNodesThanItStartsWith)
{
    ScScope scope;
    std::string text = "<D:multistatus>";
    for (int i = 0; i < 3000; ++i) text += "<D:href>h" + std::to_string(i) + "</D:href>";
    text += "</D:multistatus>";
    // One root, plus an element and a text node for each of the 3000 hrefs. The last text is
    // therefore node 6000, and reading it back shows that the early nodes' links and the late ones
    // survive growth.
    ASSERT_EQ(Parse(text), 6001);
    EXPECT_EQ(wxscSyntaxTreeNodeNum, 6001);
    const wxscNodeT &last = wxscSyntaxTree[6000];
    EXPECT_EQ(std::string(last.text, static_cast<size_t>(last.len)), "h2999");
    // Deep nesting is refused rather than followed.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    EXPECT_LT(Parse(deep), 0);
}

// Lists staff twice with an empty response element in between, then ops: two distinct groups,
// though three hrefs.
const char kMembers[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/users/alice"
    "</D:href><D:propstat><D:prop><D:group-membership><D:href>/groups/staff</D:href><D:response/>"
    "<D:href>/groups/staff</D:href><D:href>/groups/ops</D:href></D:group-membership></D:prop></D:propstat>"
    "</D:response></D:multistatus>";

TEST(WxscReplyParser, PostProcessorsStoreWhatWasAskedFor)
{
    ScScope scope;
    wxscPrincipalT *alice = wxscInsertPrincipalInUserGroupTable("/users/alice", 0, nullptr);
    // The fetcher says what was asked for, about which principal, and for which document; the kind
    // decides how the reply is read. It is reused below with another kind.
    wxscfFetcherT f{wxscFetchMemberships, "/users/alice", nullptr};
    // A response element among the hrefs is passed over, once.
    EXPECT_EQ(wxscResponsePostProcessing(&f, kMembers, sizeof kMembers - 1), 2);
    EXPECT_EQ(wxscUGRefCount(wxscLookupPrincipalInUserGroupTable("/groups/staff")), 1);
    EXPECT_TRUE(wxscUGHasMemberships(alice));
    // The verifier element is the one the request names.
    const std::string pv = "<D:multistatus><D:response><D:href>/users/alice</D:href><D:prop><D:epasswordverifier>"
                           "abc123</D:epasswordverifier></D:prop></D:response></D:multistatus>";
    f.kind = wxscFetchVerifier;
    // A user whose verifier was never stored counts as expired, so it is fetched before first use.
    EXPECT_EQ(wxscHasPVExpired(alice), 1);
    EXPECT_EQ(wxscResponsePostProcessing(&f, pv.data(), static_cast<uint32_t>(pv.size())), 0);
    EXPECT_EQ(wxscHasPVExpired(alice), 0);
    const std::string other = "<D:multistatus><D:epasswdverifier>x</D:epasswdverifier></D:multistatus>";
    EXPECT_EQ(wxscResponsePostProcessing(&f, other.data(), static_cast<uint32_t>(other.size())), -1);
    // Unreadable replies store nothing.
    f.kind = wxscFetchMemberships;
    for (const char *bad : {"no xml here", "<D:multistatus><x>!</x></D:multistatus>",
                            "<?xml version=\"1.0\"?><D:multistatus><D:group-membership><D:status>x</D:status>"
                            "</D:group-membership></D:multistatus>"})
        EXPECT_EQ(wxscResponsePostProcessing(&f, bad, static_cast<uint32_t>(strlen(bad))), -1) << bad;
    // The refused replies left the earlier memberships in place; a failed fetch does not wipe what
    // was known.
    EXPECT_EQ(wxscUGRefCount(wxscLookupPrincipalInUserGroupTable("/groups/ops")), 1);
}

std::string Hrefs(const std::string &path, const std::vector<std::string> &ancestors)
{
    std::string r = "<?xml version=\"1.0\"?><D:multistatus><D:response><D:href>" + path +
                    "</D:href><D:propstat><D:prop><resource-aclhref><href>http://repo/acl" + path +
                    "</href></resource-aclhref><ancestor-aclhref>";
    for (const std::string &a : ancestors) r += "<href>" + a + "</href>";
    return r + "</ancestor-aclhref></D:prop></D:propstat></D:response></D:multistatus>";
}

TEST(WxscReplyParser, AncestorsCompleteOnlyUpToTheRoot)
{
    ScScope scope;
    struct Case {
        std::vector<std::string> ancestors;
        int32_t                  result;
    } cases[] = {
        {{"http://repo/acl/a/b", "http://repo/acl/a", "http://repo/acl/"}, 0},
        {{"http://repo/acl/a/b", "http://repo/acl/a"}, -1},
        {{"http://repo/acl/a/b", "http://repo/acl/a", "http://repo/acl/", "http://repo/x"}, -1},
        {{"http://repo/acl/a/b", "http://repo/ac l", "http://repo/acl/"}, -1},   // a blank in a target
        {{"https://repo/a", "http://repo/b", "http://repo/c"}, -1},
    };
    // /a/b/f has exactly three ancestors: /a/b, /a and the root. Two of them stop short of the
    // root and four go beyond it, and both leave the set incomplete. A new document for each case
    // keeps references from adding up.
    for (const Case &c : cases) {
        FakeDoc d;
        const std::string reply = Hrefs("/a/b/f", c.ancestors);
        wxscfFetcherT f{wxscFetchAllHrefs, nullptr, &d.doc};
        EXPECT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), c.result)
            << c.ancestors.size();
        EXPECT_EQ(wxscAncestorsComplete(&d.doc), c.result == 0);
        const wxscHrefT *h = wxscGetHrefs(&d.doc);
        // The resource's own reference is stored and stays first in the list even when the
        // ancestors are refused.
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->href, "http://repo/acl/a/b/f");
        EXPECT_STREQ(h->resourceURL, "/a/b/f");
        if (c.result == 0) {
            std::vector<std::string> got;
            // Each ancestor reference is paired with the resource path one level further up, so
            // the order of the reply must run from the nearest parent to the root.
            for (const wxscHrefT *r = h->next; r; r = r->next) got.push_back(std::string(r->href) + "@" + r->resourceURL);
            EXPECT_EQ(got, (std::vector<std::string>{"http://repo/acl/a/b@/a/b", "http://repo/acl/a@/a",
                                                     "http://repo/acl/@/"}));
        }
    }
}

// One access entry: the principal markup goes in as given, how is grant or deny, and each
// privilege gets an element of its own.
std::string Ace(const std::string &principal, const std::string &how, const std::vector<std::string> &privileges)
{
    std::string r = "<D:ace><D:principal>" + principal + "</D:principal><D:" + how + ">";
    for (const std::string &p : privileges) r += "<D:privilege><" + p + "/></D:privilege>";
    return r + "</D:" + how + "></D:ace>";
}

std::string AclReply(const std::string &aces)
{
    return "<?xml version=\"1.0\"?><D:multistatus><D:response><D:propstat><D:prop><D:acl>" + aces +
           "</D:acl></D:prop></D:propstat></D:response></D:multistatus>";
}

const std::string kAll = "<D:property><D:all/></D:property>";
const std::string kOwner = "<D:property><D:owner/></D:property>";
std::string Named(const std::string &n) { return "<D:href>" + n + "</D:href>"; }

TEST(WxscReplyParser, AccessListsAndTheirBits)
{
    ScScope scope;
    struct Case {
        std::string           aces;
        int32_t               result;
        std::vector<uint32_t> bits;
    } cases[] = {
        {"", 0, {}},
        {Ace(kAll, "grant", {"D:read"}), 0, {1}},
        {Ace(kAll, "grant", {"D:read-acl"}), 0, {0}},
        {Ace(Named("/users/alice"), "deny", {"D:all"}), 0, {10}},
        {Ace(kOwner, "grant", {"D:read-contents", "D:resolve"}) + Ace(kAll, "deny", {"D:ferrix-resolved"}), 0, {5, 8}},
        {Ace("<D:property><D:group/></D:property>", "grant", {"D:read"}), -1, {}},
        {"<D:ace><D:principal>" + kAll + "</D:principal><D:write/></D:ace>", -1, {}},
        {"<D:href>x</D:href>", -1, {}},
    };
    for (const Case &c : cases) {
        FakeDoc d;
        const std::string reply = AclReply(c.aces);
        wxscfFetcherT f{wxscFetchAcl, nullptr, &d.doc};
        wxscSetDocFetch(&d.doc, 1);
        // The bits depend on grant or deny as well as on the privilege: granting D:read gives 1,
        // adding resolve brings it to 5, and denying all gives 10.
        EXPECT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), c.result) << c.aces;
        const wxscParsedAclT *acl = wxscGetParsedACL(&d.doc);   // the fetch mark is cleared either way
        if (c.result < 0) {
            EXPECT_EQ(acl, nullptr) << c.aces;
            continue;
        }
        ASSERT_NE(acl, nullptr) << c.aces;
        // An entry whose privilege does not matter here is kept with bits 0. An empty list is a
        // valid result with no entries, unlike the null of a refused reply.
        ASSERT_EQ(acl->numEntries, static_cast<int32_t>(c.bits.size())) << c.aces;
        for (size_t i = 0; i < c.bits.size(); ++i) EXPECT_EQ(acl->entries[i].bits, c.bits[i]) << c.aces << " " << i;
    }
}

// ---- the decision ---------------------------------------------------------------

wxscParsedAclT *ParsedAcl(FakeDoc &d, const std::string &aces)
{
    // The reply is local and gone when this returns, yet the callers go on to evaluate the list,
    // so the parsed list cannot point into the text. It belongs to the document d, which must
    // outlive it.
    const std::string reply = AclReply(aces);
    wxscfFetcherT f{wxscFetchAcl, nullptr, &d.doc};
    EXPECT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), 0) << aces;
    return wxscGetParsedACL(&d.doc);
}

TEST(WxscAclEvaluation, GrantsAndDenialsOfBothSchemes)
{
    ScScope scope;
    wxscPrincipalT *alice = wxscInsertPrincipalInUserGroupTable("/users/alice", 0, nullptr);
    const char *groups[] = {"/groups/staff"};
    ASSERT_EQ(wxscUpdateUserGroupMembershipArray(alice, groups, 1), 1);
    wxscPrincipalT *bob = wxscInsertPrincipalInUserGroupTable("/users/bob", 0, nullptr);
    // A count of zero still records that bob's memberships are known; the array is not used for
    // it.
    ASSERT_EQ(wxscUpdateUserGroupMembershipArray(bob, groups, 0), 0);
    struct Case {
        std::string aces;
        const char *user;
        const char *owner;
        uint32_t    scheme, position;
        int         result;
    } cases[] = {
        {Ace(kAll, "grant", {"D:read"}) + Ace(Named("/groups/staff"), "deny", {"D:read"}), "/users/alice", nullptr, 2, 1, 3078},
        {Ace(kAll, "grant", {"D:read"}) + Ace(Named("/groups/staff"), "deny", {"D:read"}), "/users/alice", nullptr, 1, 1, 3077},
        {Ace(kAll, "grant", {"D:read"}) + Ace(Named("/groups/staff"), "deny", {"D:read"}), "/users/bob", nullptr, 2, 1, 3077},
        {Ace(kOwner, "grant", {"D:read"}), "/users/alice", "/users/alice", 2, 1, 3077},
        {Ace(kOwner, "grant", {"D:read"}), "/users/bob", "/users/alice", 2, 1, 3078},
        {Ace(kOwner, "grant", {"D:read"}), "/users/bob", nullptr, 2, 1, 3078},
        {Ace(Named("/users/bob"), "grant", {"D:read"}), "/users/bob", nullptr, 2, 1, 3077},
        {Ace(Named("/users/bob"), "grant", {"D:read"}), "/users/alice", nullptr, 2, 1, 3078},
        {Ace(Named("/groups/staff"), "grant", {"D:all"}), "/users/alice", nullptr, 2, 2, 3077},
        {Ace(Named("/groups/staff"), "grant", {"D:read"}), "/users/alice", nullptr, 2, 2, 3078},   // no resolve
        {Ace(kAll, "grant", {"D:resolve"}), "/users/alice", nullptr, 2, 2, 3077},
        {"", "/users/alice", nullptr, 2, 1, 3078},
    };
    for (const Case &c : cases) {
        FakeDoc d;
        const wxscParsedAclT *acl = ParsedAcl(d, c.aces);
        ASSERT_NE(acl, nullptr);
        // 3077 grants and 3078 denies, which is also the answer when no entry matches. Alice is in
        // staff: with a grant to all followed by a denial to staff, scheme 1 stops at the grant,
        // while scheme 2 lets the denial win. Position 2 stands for an ancestor, where resolve is
        // needed and read alone does not do.
        EXPECT_EQ(wxscParsedAclEvaluation(acl, c.user, wxscLookupPrincipalInUserGroupTable(c.user), c.owner, c.scheme,
                                          c.position),
                  c.result)
            << c.aces << " " << c.user << " scheme " << c.scheme;
    }
}

// Supplies one missing piece after another, so each answer names the next thing that is lacking.
// The order of the steps is the order of the checks and cannot be changed freely.
TEST(WxscAclEvaluation, WhatIsMissingSendsTheRequestOn)
{
    ScScope scope;
    FakeDoc d;
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3076);   // no references
    const wxtx path{6, const_cast<char *>("/a/b/f")};
    wxscInsertHref(&d.doc, "http://repo/acl/a/b/f", &path);
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3076);   // ancestors incomplete
    wxscSetAncestorsComplete(&d.doc, 1);
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3079);   // unknown principal
    wxscPrincipalT *alice = wxscInsertPrincipalInUserGroupTable("/users/alice", 0, nullptr);
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3080);   // no memberships yet
    (void)wxscInsertPrincipalInUserGroupTable("/groups/staff", 1, nullptr);
    // A principal known as a group cannot be the user of a request, which has an answer of its
    // own.
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/groups/staff"), 3081);
    const char *groups[] = {"/groups/staff"};
    ASSERT_EQ(wxscUpdateUserGroupMembershipArray(alice, groups, 1), 1);
    wxscSetUGGroupFetch(alice, 1);
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3080);   // being fetched
    wxscSetUGGroupFetch(alice, 0);
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3074);   // the list is not cached
    wxscSetDocFetch(&d.doc, 1);
    // Everything about the user is in place, so this answer comes from the document's fetch mark
    // alone and takes precedence over the missing list.
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3076);
    wxscSetDocFetch(&d.doc, 0);
    g_now += 1201;   // the memberships expired: the repository decides again
    // Expired memberships give the same answer as an unknown principal, although the record is
    // still in the table.
    EXPECT_EQ(wxscEvaluateACLs(&d.doc, "/users/alice"), 3079);
}

TEST(WxscAclEntries, InvalidationTakesTheListOutOfEveryDecision)
{
    ScScope scope;
    wxcaDocT *acl = wxscAclDocMake("repo:8080", "/acl/a/f", nullptr);
    ASSERT_NE(acl, nullptr);
    // A second call for the same site and path finds the first entry and does not make another.
    EXPECT_EQ(wxscAclDocMake("repo:8080", "/acl/a/f", nullptr), acl);
    const wxtx path{4, const_cast<char *>("/a/f")};
    FakeDoc d;
    wxscInsertHref(&d.doc, "http://repo/acl/a/f", &path);
    const wxscHrefT *h = wxscGetHrefs(&d.doc);
    wxcaDocT *found = nullptr;
    // 3075 is an entry without a usable list and 3074 no entry at all. The site comes from the
    // argument, not from the reference's URL, so the same reference misses under other:80 below.
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3075);   // nothing read yet
    EXPECT_EQ(found, acl);
    wxscSetDocFetch(acl, 1);
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3076);
    const std::string reply = AclReply(Ace(kAll, "grant", {"D:read"}));
    wxscfFetcherT f{wxscFetchAcl, nullptr, acl};
    // Storing the list also clears the fetch mark set above; otherwise the lookup would still say
    // 3076.
    ASSERT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), 0);
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3073);
    EXPECT_EQ(wxscLookupACL(h, "other:80", &found), 3074);
    const wxtx host{9, const_cast<char *>("repo:8080")}, uri{8, const_cast<char *>("/acl/a/f")};
    // Returns 1 as an entry was found. The entry itself stays, so the next lookup gives 3075 and
    // not 3074; a path without an entry returns 0.
    EXPECT_EQ(wxscInvalidateAclEntry(&host, &uri), 1);
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3075);   // fetched again by the next decision
    EXPECT_EQ(wxscGetParsedACL(acl), nullptr);
    const wxtx none{6, const_cast<char *>("/acl/x")};
    EXPECT_EQ(wxscInvalidateAclEntry(&host, &none), 0);
    g_now += 7201;
    // The list is stored at the later time and is current again, so its age runs from the reply
    // and not from when the entry was made.
    ASSERT_EQ(wxscResponsePostProcessing(&f, reply.data(), static_cast<uint32_t>(reply.size())), 0);
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3073);
    g_now += 7201;   // the list's own lifetime
    EXPECT_EQ(wxscLookupACL(h, "repo:8080", &found), 3075);
}

}  // namespace
