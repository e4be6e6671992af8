// Parsing URL records and splitting hosts into name and port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/wxht.h"

namespace {

// Runs tables of texts through the URL and host parsers and compares the parts they yield. Each
// text is wrapped as a wxtx, parsed, and turned back into std::string for comparison. A URL record
// carries state between calls: after a successful parse, later parses leave it alone until
// wxhturlInit, so each case starts from a zeroed record.
std::string S(const wxtx &v) { return v.ptr ? std::string(v.ptr, v.len) : std::string("<null>"); }

// The length leaves out the closing NUL. The result borrows the caller's text, here string
// literals, so nothing may write through ptr.
wxtx T(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }

struct UrlCase {
    const char *text;
    int         flag;
    int         result;
    const char *host, *absPath, *params, *query, *uri;
    uint32_t    ssl, computedLen;
};

TEST(WxhturlParse, AcceptedAndRefusedForms)
{
    const UrlCase cases[] = {
        {"http://h:8080/a/b;p=1?q=2", 0, 1, "h:8080", "/a/b", "p=1", "q=2", "/a/b;p=1?q=2", 0, 25},
        {"HTTPS://h", 1, 1, "h", "/", "", "", "/", 1, 10},
        {"HTTPS://h", 0, 1, "h", "", "", "", "", 1, 9},
        {"  /x?a=1;b", 0, 1, "", "/x", "", "a=1;b", "/x?a=1;b", 0, 15},
        {"/p;only", 0, 1, "", "/p", "only", "", "/p;only", 0, 14},
        {"http://", 1, 1, "", "/", "", "", "/", 0, 8},
        {"http://[::1]:81/", 0, 1, "[::1]:81", "/", "", "", "/", 0, 16},
        {"ftp://h/", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"relative/path", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"   ", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"h:", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    for (const UrlCase &c : cases) {
        wxhturlT u;
        memset(&u, 0, sizeof u);
        wxtx t = T(c.text);
        ASSERT_EQ(wxhturlParseF(&u, c.flag, &t), c.result) << c.text;
        // The getters return null after a refused parse, so the dereferences below need this early
        // exit.
        if (!c.result) {
            EXPECT_EQ(wxhturlGetParams(&u), nullptr);
            EXPECT_EQ(wxhturlGetQuery(&u), nullptr);
            continue;
        }
        // Cutting to the expected length lets a null host pass as empty; the next check fixes the
        // real length.
        EXPECT_EQ(S(u.host).substr(0, strlen(c.host)), c.host) << c.text;
        EXPECT_EQ(u.host.len, strlen(c.host)) << c.text;
        EXPECT_EQ(std::string(u.absPath.ptr ? u.absPath.ptr : "", u.absPath.len), c.absPath) << c.text;
        EXPECT_EQ(std::string(wxhturlGetParams(&u)->ptr, wxhturlGetParams(&u)->len), c.params) << c.text;
        EXPECT_EQ(std::string(wxhturlGetQuery(&u)->ptr, wxhturlGetQuery(&u)->len), c.query) << c.text;
        EXPECT_EQ(std::string(u.uri.ptr ? u.uri.ptr : "", u.uri.len), c.uri) << c.text;
        EXPECT_EQ(u.ssl, c.ssl) << c.text;
        EXPECT_EQ(u.computedLen, c.computedLen) << c.text;
    }
}

TEST(WxhturlParse, ParsedRecordStaysUntilInit)
{
    wxhturlT u;
    memset(&u, 0, sizeof u);
    // b is a refused form, so a result of 1 for it can only come from the earlier parse.
    wxtx a = T("/a?x"), b = T("ftp://no");
    ASSERT_EQ(wxhturlParseF(&u, 0, &a), 1);
    EXPECT_EQ(wxhturlParseF(&u, 0, &b), 1);      // already parsed: unchanged
    EXPECT_EQ(S(*wxhturlGetQuery(&u)), "x");
    EXPECT_EQ(wxhturlInit(&u), 0);
    EXPECT_EQ(wxhturlParseF(&u, 0, &b), 0);
    EXPECT_EQ(wxhturlGetQuery(&u), nullptr);
}

struct HostCase {
    const char *text;
    const char *name;
    const char *port;   // "<null>" for a null pointer
};

TEST(WxhturlParseHost, SplitsAtTheRightColon)
{
    const HostCase cases[] = {
        {"example.com:8080", "example.com", "8080"},
        {"example.com:", "example.com", ""},        // empty port, non-null pointer
        {"example.com", "example.com", "<null>"},
        {"[::1]:443", "[::1]", "443"},
        {"[::1]", "[::1]", "<null>"},
        {"[::1", "[::1", "<null>"},                  // no ']': all host
        {"::1", "", ":1"},                           // unbracketed IPv6 splits at its first ':'
    };
    for (const HostCase &c : cases) {
        wxtx h = T(c.text), name, port;
        wxhturlParseHost(&name, &port, &h);
        EXPECT_EQ(std::string(name.ptr, name.len), c.name) << c.text;
        EXPECT_EQ(S(port), c.port) << c.text;
    }
    // For an empty host only the lengths are fixed, not the pointers.
    wxtx empty = T(""), name, port;
    wxhturlParseHost(&name, &port, &empty);
    EXPECT_EQ(name.len, 0u);
    EXPECT_EQ(port.len, 0u);
}

}  // namespace
