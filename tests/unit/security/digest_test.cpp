// The Digest answer secure caching sends to the repository's challenge:
// right by RFC 7616 for the algorithms and quality of protection it
// takes, and never longer than the caller's buffer, whatever the length
// of the client's URI it carries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>

#include "config/xmlcfg.h"
#include "securecaching/wxsc_int.h"

namespace {

std::string Hex(const EVP_MD *md, const std::string &text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, md, nullptr);
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += k[d[i] >> 4];
        out += k[d[i] & 15];
    }
    return out;
}

// A parameter of the answer, unquoted; "" when absent.
std::string Param(const std::string &v, const std::string &name)
{
    const size_t at = v.find(" " + name + "=");
    if (at == std::string::npos) return "";
    size_t b = at + name.size() + 2;
    if (v[b] == '"') {
        ++b;
        return v.substr(b, v.find('"', b) - b);
    }
    const size_t e = v.find_first_of(", ", b);
    return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

struct DigestSite {
    XMLCfg_SiteCfgT site{};
    char user[16] = "repo-user";
    char password[16] = "s3cret";
    DigestSite()
    {
        site.repositoryUser = user;
        site.repositoryPassword = password;
    }
};

// The answer into a heap buffer of exactly size bytes, so that the
// sanitizers see a write past its end.
int Answer(const DigestSite &s, const std::string &challenge, const std::string &uri, size_t size, std::string *out)
{
    std::unique_ptr<char[]> buf(new char[size]);
    memset(buf.get(), 'x', size);
    const int ok = wxscfDigestAuthorization(&s.site, challenge.c_str(), "PROPFIND", uri.c_str(), buf.get(), size);
    *out = size ? std::string(buf.get(), strnlen(buf.get(), size)) : "";
    return ok;
}

struct ChallengeCase {
    const char *challenge;
    const EVP_MD *(*md)();
    bool qop;
    const char *opaque;   // expected opaque, or null when none is sent
};

TEST(WxscfDigestAuthorization, AnswersTheChallengeByTheRfc)
{
    const ChallengeCase cases[] = {
        {"Digest realm=\"repo\", qop=\"auth\", nonce=\"n-1\", algorithm=MD5", EVP_md5, true, nullptr},
        {"Digest realm=\"repo\", nonce=\"n-1\"", EVP_md5, false, nullptr},
        {"Digest realm=\"repo\", qop=\"auth,auth-int\", nonce=\"n-1\", algorithm=SHA-256, opaque=\"op\"", EVP_sha256,
         true, "op"},
        {"digest nonce=n-1,realm=repo,algorithm=sha-256", EVP_sha256, false, nullptr},
    };
    const DigestSite s;
    for (const ChallengeCase &c : cases) {
        SCOPED_TRACE(c.challenge);
        std::string v;
        ASSERT_EQ(Answer(s, c.challenge, "/users/alice", 1100, &v), 1);
        ASSERT_EQ(v.rfind("Digest ", 0), 0u) << v;
        EXPECT_EQ(Param(v, "username"), "repo-user");
        EXPECT_EQ(Param(v, "realm"), "repo");
        EXPECT_EQ(Param(v, "nonce"), "n-1");
        EXPECT_EQ(Param(v, "uri"), "/users/alice");
        EXPECT_EQ(Param(v, "opaque"), c.opaque ? c.opaque : "");
        const std::string ha1 = Hex(c.md(), "repo-user:repo:s3cret");
        const std::string ha2 = Hex(c.md(), "PROPFIND:/users/alice");
        const std::string want = c.qop ? Hex(c.md(), ha1 + ":n-1:" + Param(v, "nc") + ":" + Param(v, "cnonce") +
                                                         ":auth:" + ha2)
                                       : Hex(c.md(), ha1 + ":n-1:" + ha2);
        EXPECT_EQ(Param(v, "response"), want);
        EXPECT_EQ(Param(v, "qop"), c.qop ? "auth" : "");
        if (c.qop) {
            EXPECT_EQ(Param(v, "cnonce").size(), 32u);
        }
    }
}

TEST(WxscfDigestAuthorization, RefusesWhatItCannotAnswer)
{
    const DigestSite s;
    const std::string tooLong(300, 'z');
    const std::string challenges[] = {
        "", "Basic realm=\"repo\"", "Digest nonce=\"n\"", "Digest realm=\"r\"",
        "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512",
        // Only auth-int offered: an answer with qop=auth was not asked for.
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
        // A value that would have to be cut gives a wrong answer: none.
        "Digest realm=\"" + tooLong + "\", nonce=\"n\"", "Digest realm=\"r\", nonce=" + tooLong,
        "Digest realm=\"r\", nonce=\"n\", opaque=\"" + tooLong + "\"",
        // Nothing of the challenge may end the answer's header line.
        "Digest realm=\"r\r\nX-Injected: 1\", nonce=\"n\"", "Digest realm=\"r\", nonce=n\tx",
        "Digest realm=\"r\", nonce=\"n\", opaque=\"a\\\"\"",
    };
    for (const std::string &challenge : challenges) {
        std::string v;
        EXPECT_EQ(Answer(s, challenge, "/users/alice", 1100, &v), 0) << challenge;
        EXPECT_EQ(v, "") << challenge;
    }
    // Nor may the target.
    for (const char *uri : {"/a\r\nX-Injected: 1", "/a\"b", "/a\\b"}) {
        std::string v;
        EXPECT_EQ(Answer(s, "Digest realm=\"r\", nonce=\"n\"", uri, 1100, &v), 0) << uri;
        EXPECT_EQ(v, "") << uri;
    }
}

// The URI is the client's: one of any length either fits whole or the
// answer is refused, empty, and nothing is written past the buffer.
TEST(WxscfDigestAuthorization, ALongUriIsRefusedAndNothingIsWrittenPastTheBuffer)
{
    const DigestSite s;
    const std::string challenge =
        "Digest realm=\"repo\", qop=\"auth\", nonce=\"n-1\", algorithm=MD5, opaque=\"" + std::string(200, 'o') + "\"";
    for (size_t len : {size_t{1500}, size_t{2048}, size_t{65536}}) {
        const std::string uri = "/" + std::string(len - 1, 'u');
        std::string v;
        EXPECT_EQ(Answer(s, challenge, uri, 1100, &v), 0) << len;
        EXPECT_EQ(v, "") << len;
    }
    // At the edge: the buffer that just holds the answer and its NUL takes
    // it, one byte less refuses it.
    const std::string uri = "/" + std::string(400, 'u');
    std::string v;
    ASSERT_EQ(Answer(s, challenge, uri, 4096, &v), 1);
    EXPECT_EQ(Param(v, "uri"), uri);
    const size_t need = v.size() + 1;
    EXPECT_EQ(Answer(s, challenge, uri, need, &v), 1);
    EXPECT_EQ(v.size(), need - 1);
    EXPECT_EQ(Answer(s, challenge, uri, need - 1, &v), 0);
    EXPECT_EQ(v, "");
    // A URI whose digest input alone is too long is refused as well.
    EXPECT_EQ(Answer(s, challenge, "/" + std::string(1100, 'u'), 65536, &v), 0);
}

}  // namespace
