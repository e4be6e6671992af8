// Base64 of credentials, access-list references and ancestor paths, and
// the secure-caching checks that never grant while their tables do not
// exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "securecaching/wxsc.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace {

struct B64Case {
    const char *in;
    int         expect;     // decoded length or -1
    const char *out;        // decoded bytes when expect >= 0
};

TEST(WxscBase64Decode, StrictStandardBase64)
{
    const B64Case cases[] = {
        {"", 0, ""},
        {"TWFu", 3, "Man"},
        {"TWE=", 2, "Ma"},
        {"TQ==", 1, "M"},
        {"YWRtaW5pc3RyYXRvcjpzZWNyZXQ=", 20, "administrator:secret"},
        {"+//+", 3, "\xfb\xff\xfe"},    // '+' and '/' of the standard alphabet
        {"YT5iP2M=", 5, "a>b?c"},
        {"TWF", -1, nullptr},        // length not a multiple of 4
        {"TWFuT", -1, nullptr},
        {"TW@u", -1, nullptr},       // outside the alphabet
        {"TWF\x80", -1, nullptr},
        {"TW-_", -1, nullptr},       // the URL-safe alphabet is not accepted
        {"TW u", -1, nullptr},
        {"TQ==TWFu", -1, nullptr},   // padding only in the last group
        {"TW=u", -1, nullptr},
        {"T===", -1, nullptr},
        {"====", -1, nullptr},
    };
    for (const B64Case &c : cases) {
        char out[64];
        memset(out, '#', sizeof out);
        const int n = wxscBase64Decode(c.in, out, sizeof out);
        EXPECT_EQ(n, c.expect) << c.in;
        if (c.expect >= 0 && n == c.expect) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.in;
            EXPECT_EQ(out[n], '\0') << c.in;
        }
    }
}

TEST(WxscBase64Decode, WritesNoMoreThanThreeBytesPerGroupAndTheNul)
{
    // "TQ==" needs 3 bytes of room by the rule, but writes 1 and the NUL.
    char out[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(wxscBase64Decode("TQ==", out, sizeof out), 1);
    EXPECT_EQ(out[2], '#');
}

TEST(WxscValidateHref, AbsoluteHttpUrlsOnly)
{
    struct Case {
        const char *value;
        int         expect;
    } cases[] = {
        {"http://repo/acl/1", 1}, {"  \thttp://x", 1}, {"http://", 0}, {"https://repo/acl", 0},
        {"HTTP://repo/acl", 0},   {"ftp://x", 0},      {"", 0},        {nullptr, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(wxscValidateHref(c.value), c.expect) << (c.value ? c.value : "(null)");
}

TEST(WxscCalculateExpectedNumOfAncestors, SlashesBeforeTheLastCharacter)
{
    struct Case {
        const char *path;
        uint32_t    expect;
    } cases[] = {
        {"", 0}, {"/", 0}, {"a", 0}, {"/a", 1}, {"/a/b/c.html", 3}, {"/a/b/", 2}, {"a/b", 1},
    };
    for (const Case &c : cases) {
        wxtx p = {static_cast<uint32_t>(strlen(c.path)), const_cast<char *>(c.path)};
        EXPECT_EQ(wxscCalculateExpectedNumOfAncestors(&p), c.expect) << c.path;
    }
}

TEST(WxscInsertAncestorHref, CutsThePathOnceForEveryReference)
{
    struct Case {
        const char *path;
        const char *value;
        uint32_t    refs;
        const char *after;
    } cases[] = {
        {"/a/b/c.html", "http://r/1", 1, "/a/b"},
        {"/a/b/c.html", "http://r/1,http://r/2", 2, "/a"},
        {"/a/b/c.html", " http://r/1 , http://r/2\thttp://r/3 ", 3, "/"},
        {"/a/b/c.html", "http://r/1 http://r/2 http://r/3 http://r/4", 4, "/"},   // "/" stays "/"
        {"/a/b/", "http://r/1", 1, "/a/b"},
        {"/a", "http://r/1", 1, "/"},
        {"abc", "http://r/1", 1, "a"},   // no '/': the first character stays
        {"/a/b", ", ,\t,", 0, "/a/b"},
        {"/a/b", "", 0, "/a/b"},
    };
    for (const Case &c : cases) {
        std::string buf = c.path;
        wxtx p = {static_cast<uint32_t>(buf.size()), buf.data()};
        EXPECT_EQ(wxscInsertAncestorHref(nullptr, c.value, &p), c.refs) << c.path << " | " << c.value;
        EXPECT_EQ(std::string(p.ptr, p.len), c.after) << c.path << " | " << c.value;
    }
}

TEST(WxscInsertAncestorHref, TheExpectedCountOfReferencesReachesTheRoot)
{
    std::string buf = "/docs/2024/q1/report.pdf";
    wxtx p = {static_cast<uint32_t>(buf.size()), buf.data()};
    const uint32_t expected = wxscCalculateExpectedNumOfAncestors(&p);
    ASSERT_EQ(expected, 4u);
    EXPECT_EQ(wxscInsertAncestorHref(nullptr, "http://r/q1,http://r/2024", &p), 2u);
    EXPECT_EQ(wxscInsertAncestorHref(nullptr, "http://r/docs http://r/root", &p), 2u);
    EXPECT_EQ(std::string(p.ptr, p.len), "/");
}

TEST(SecureCachingChecks, NeverGrantOrKnowCredentials)
{
    for (const char *user : {"alice", "administrator", "", static_cast<const char *>(nullptr)}) {
        const int rc = wxscEvaluateACLs(nullptr, user);
        EXPECT_NE(rc, WXSTATUS_SC_ACLEVAL_GRANT);
        // Cannot decide: the request goes to the repository.
        EXPECT_TRUE((rc >= WXSTATUS_SC_ACL_MISS && rc <= WXSTATUS_SC_ACL_INUPDATE) ||
                    (rc >= WXSTATUS_SC_UG_NOTFOUND && rc <= WXSTATUS_SC_UG_INVALID))
            << rc;
    }
    wxscAuthEntryT *entry = reinterpret_cast<wxscAuthEntryT *>(&entry);
    EXPECT_EQ(wxscIsUserValidInAuthenticationTable(nullptr, &entry), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(wxscLookupAuthTableEntry(wxscComposeAuthKeyFromHeader(nullptr)), nullptr);
    int outcome = 0;
    EXPECT_EQ(wxscInsertAuthTableEntry(nullptr, nullptr, &outcome), nullptr);
    EXPECT_NE(outcome, WXSTATUS_SC_AUTHENTRY_INSERTED);
    EXPECT_NE(outcome, WXSTATUS_SC_AUTHENTRY_UPDATED);
    EXPECT_EQ(wxscInsertPrincipalInUserGroupTable("alice", 0, nullptr), nullptr);
    EXPECT_EQ(wxscLookupPrincipalInUserGroupTable("alice"), nullptr);
    EXPECT_EQ(wxscHasAuthEntryExpired(nullptr), 1);
    EXPECT_EQ(wxscHasPVExpired(nullptr), 1);
    EXPECT_EQ(wxscmStartMgrFiber(2, nullptr, nullptr, nullptr), 0);
    // Single sign-on is off, so it never keeps a document from a request.
    EXPECT_EQ(wxssoAllDisabled, 1u);
    EXPECT_EQ(wxssoEnabled, 0u);
    EXPECT_EQ(wxssoCacheServe(nullptr), 1);
}

}  // namespace
