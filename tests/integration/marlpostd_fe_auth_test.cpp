// HTTP authentication on a site with protected content, against the real
// cache server: what each kind of Authorization header leads to, and that
// credentials never reach the event log.  No origin answers, so every
// request ends in the apology page of an unavailable origin (503).
#include <gtest/gtest.h>

#include "marlpostd_fe_support.h"

using fe::Response;
using fe::Server;

namespace {
std::string LogSince(Server &s, size_t from) { return s.EventLog().substr(from); }

TEST(FrontEndAuth, AuthorizationOnAProtectedSite)
{
    Server s;
    fe::Config c;
    c.debugLog = true;
    c.sites = "<SITE NAME=\"p.test\" PORT=\"80\" SITE_AUTHENTICATION=\"HTTP-BASIC\"/>"
              "<SITE NAME=\"open.test\" PORT=\"80\"/>";
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    struct Row {
        const char *host;
        std::string auth;      // the Authorization header line, or empty
        const char *logged;    // the text the event log gets, or null for none of the three messages
    } rows[] = {
        // "alice:s3cret-pw": well formed, but no user is in the table yet.
        {"p.test", "Authorization: Basic YWxpY2U6czNjcmV0LXB3", "VAZ-14212] [securecaching] [ecid: ] User alice is not in the authentication table"},
        // Without credentials, and a Digest header without its fields.
        {"p.test", "Authorization: Basic", "Authorization of scheme Basic for user '' from 127.0.0.1 is not usable"},
        {"p.test", "Authorization: Digest username=\"bob\", nonce=\"n0nce-value\"", "Authorization of scheme Digest for user 'bob' from 127.0.0.1 is not usable"},
        // A user name with a line break in it cannot start a line of its own: "ev\nil:pw".
        {"p.test", "Authorization: Basic ZXYKaWw6cHc=", "User ev?il is not in the authentication table"},
        // Not Base64 at all.
        {"p.test", "Authorization: Basic !!!!", "Authorization of scheme Basic for user '' from"},
        {"p.test", "", nullptr},
        // A site without protected content does not look at the header.
        {"open.test", "Authorization: Basic YWxpY2U6czNjcmV0LXB3", nullptr},
    };
    for (const Row &r : rows) {
        const size_t from = s.EventLog().size();
        std::string req = std::string("GET /doc HTTP/1.1\r\nHost: ") + r.host + "\r\n";
        if (!r.auth.empty()) req += r.auth + "\r\n";
        Response got = fe::Exchange(s.client, req + "\r\n");
        EXPECT_EQ(got.status, 503) << r.auth;
        // The apology's message comes after the authentication's.
        ASSERT_TRUE(WaitFor([&] { return LogSince(s, from).find("VAZ-11364") != std::string::npos; }, 5000)) << LogSince(s, from);
        const std::string log = LogSince(s, from);
        if (r.logged) {
            EXPECT_NE(log.find(r.logged), std::string::npos) << r.auth << "\n" << log;
        } else {
            for (const char *m : {"VAZ-14210", "VAZ-14211", "VAZ-14212"})
                EXPECT_EQ(log.find(m), std::string::npos) << r.host << " " << r.auth << "\n" << log;
        }
    }
    // Neither the credentials nor the header's other fields were logged.
    for (const char *secret : {"s3cret-pw", "YWxpY2U6", "n0nce-value", "ZXYKaWw6cHc", "!!!!"})
        EXPECT_EQ(s.EventLog().find(secret), std::string::npos) << secret;
}
}  // namespace
