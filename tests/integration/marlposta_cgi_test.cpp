// The administration interface as the server's CGI child runs it:
// marlposta -T -G with the CGI variables set and a body on standard input,
// in a product home of its own.  The dispatch messages, posted forms, the
// live or pending configuration, the frame pages, the refusal of changes
// that another site's page sent, and the exact Content-Length of every
// answer.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "cgi_home.h"
#include "proc.h"

TEST(MarlpostaCgi, DispatchMessagesAndTheFramePages)
{
    CgiHome h;
    const struct {
        const char *query;
        const char *message;   // "" for a page that is no error
        const char *shows;
    } rows[] = {
        {"SCREEN_ID=cga_menu&ACTION=Show", "admin func not found for this SCREEN_ID/ACTION pair", ""},
        {"ACTION=Show", "SCREEN_ID not present in query string", ""},
        {"SCREEN_ID=CGA_Menu", "ACTION not present in query string", ""},
        {"", "", "<frameset rows=\"85,*\""},
        {"SCREEN_ID=CGA_Menu&ACTION=Show", "", "Health Monitor"},
        {"SCREEN_ID=CGA.TopFrame&ACTION=Show", "", "value=\"Apply Changes\""},
        {"SCREEN_ID=QG", "", "url=http://h:1/marlpostadmin\""},
    };
    for (const auto &r : rows) {
        const Answer a = h.Get(r.query, {"WX_ADMIN_ABS_URL=http://h:1"});
        ExpectWhole(a, r.query);
        EXPECT_NE(a.head.find("Content-Type: text/html\n"), std::string::npos) << r.query;
        EXPECT_EQ(a.Message(), r.message) << r.query;
        if (*r.shows) {
            EXPECT_NE(a.body.find(r.shows), std::string::npos) << r.query << "\n" << a.body;
        }
    }
    const Answer fs = h.Get("");
    for (const char *frame : {"name=\"Banner\" src=\"/marlpostadmin?SCREEN_ID=CGA.TopFrame&amp;ACTION=Show\"",
                              "<frameset cols=\"250,*\">",
                              "name=\"NavigationTree\" src=\"/marlpostadmin?SCREEN_ID=CGA_Menu&amp;ACTION=Show\"",
                              "name=\"Contents\" src=\"/marlpostadmin?SCREEN_ID=CGA&amp;ACTION=Show\""})
        EXPECT_NE(fs.body.find(frame), std::string::npos) << frame;
    // Without the console's address the entry refreshes on this server.
    EXPECT_NE(h.Get("SCREEN_ID=QG").body.find("url=/marlpostadmin\""), std::string::npos);
}

// A posted form is read from the body, whatever the query says; a body
// shorter than its announced length gives the pairs that arrived; a
// length that is no number counts as none.
TEST(MarlpostaCgi, PostedFormsAndTheirLengths)
{
    CgiHome h;
    const std::string form = "SCREEN_ID=CGA_Menu&ACTION=Show";
    const std::string menu = h.Get(form).body;
    ASSERT_NE(menu.find("Popular Requests"), std::string::npos);
    const struct {
        const char *length;
        const char *query;
        bool isMenu;
    } rows[] = {
        {"30", "SCREEN_ID=QG", true},
        {"1000", "", true},
        {"thirty", form.c_str(), false},
        {"-5", form.c_str(), false},
        {"", form.c_str(), false},
    };
    for (const auto &r : rows) {
        const Answer a = h.Run({"REQUEST_METHOD=POST", std::string("CONTENT_LENGTH=") + r.length,
                                std::string("QUERY_STRING=") + r.query},
                               form);
        ExpectWhole(a, r.length);
        if (r.isMenu) EXPECT_EQ(a.body, menu) << r.length;
        else EXPECT_NE(a.body.find("<frameset"), std::string::npos) << r.length << ": an empty request";
    }
    // Cut short: the pairs of the bytes that arrived.
    const Answer cut = h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=100"}, "ACTION=Show&SCREEN_ID=CGA_Me");
    EXPECT_EQ(cut.Message(), "admin func not found for this SCREEN_ID/ACTION pair");
}

// Configuration screens parse the pending file when there is one, the
// operational screens always the live file; a file that fails the schema
// stops the request before any screen.
TEST(MarlpostaCgi, LiveOrPendingConfiguration)
{
    CgiHome h;
    EXPECT_EQ(h.Get("SCREEN_ID=CGA.TopFrame&ACTION=Show").body.find("Press \"Apply Changes\""), std::string::npos);
    std::string bad = ReadFile(h.Live());
    bad.insert(bad.find("</CACHE>"), "<NO_SUCH_ELEMENT/>");
    WriteFile(h.Pending(), bad);
    const Answer menu = h.Get("SCREEN_ID=CGA_Menu&ACTION=Show");
    ExpectWhole(menu, "menu");
    EXPECT_EQ(menu.Message(), "Unable to parse configuration file.");
    const Answer banner = h.Get("SCREEN_ID=CGA.TopFrame&ACTION=Show");
    ExpectWhole(banner, "banner");
    EXPECT_NE(banner.body.find("<font color=#FF0000> Press \"Apply Changes\" to commit your modifications.</font>"),
              std::string::npos)
        << banner.body;
    WriteFile(h.Pending(), ReadFile(h.Live()));
    EXPECT_EQ(h.Get("SCREEN_ID=CGA_Menu&ACTION=Show").Message(), "");
    WriteFile(h.Live(), bad);
    EXPECT_EQ(h.Get("SCREEN_ID=CGA.TopFrame&ACTION=Show").Message(), "Unable to parse configuration file.");
    EXPECT_EQ(h.Get("SCREEN_ID=CGA_Menu&ACTION=Show").Message(), "") << "the valid pending file serves";
    // A configuration that is not there is said to be missing, by its path.
    unlink(h.Pending().c_str());
    unlink(h.Live().c_str());
    EXPECT_EQ(h.Get("SCREEN_ID=CGA.TopFrame&ACTION=Show").Message(), "Configuration file " + h.Live() + " not found.");
}

// A change that another site's page sent through the administrator's
// browser is refused before anything is parsed; the server's own pages,
// and the other members' administration servers, get through.
TEST(MarlpostaCgi, ChangesFromAnotherSiteAreRefused)
{
    CgiHome h;
    const std::string apply = "SCREEN_ID=CGA.ConfigTree&ACTION=Apply+Changes";
    const std::vector<std::string> host = {"HTTP_HOST=admin.test:9400", "SERVER_PORT=9400"};
    const struct {
        std::vector<std::string> vars;
        bool refused;
    } rows[] = {
        {{}, true},
        {{"HTTP_SEC_FETCH_SITE=cross-site"}, true},
        {{"HTTP_SEC_FETCH_SITE=same-site"}, true},
        {{"HTTP_ORIGIN=http://evil.test:9400"}, true},
        {{"HTTP_REFERER=http://admin.test:9401/marlpostadmin"}, true},
        {{"HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=http://evil.test"}, true},
        {{"HTTP_SEC_FETCH_SITE=same-origin"}, false},
        {{"HTTP_SEC_FETCH_SITE=none"}, false},
        {{"HTTP_ORIGIN=http://admin.test:9400"}, false},
        {{"HTTP_REFERER=http://admin.test:9400/marlpostadmin?SCREEN_ID=CGA.TopFrame&ACTION=Show"}, false},
        {{"HTTP_TAVRIN_MARLPOST_ADMIN=1"}, false},
    };
    for (const auto &r : rows) {
        std::vector<std::string> vars = host;
        vars.insert(vars.end(), r.vars.begin(), r.vars.end());
        const Answer a = h.Get(apply, vars);
        const std::string what = r.vars.empty() ? "none of the signs" : r.vars[0];
        if (r.refused) {
            EXPECT_NE(a.head.find("Status: 403 Forbidden\n"), std::string::npos) << what << "\n" << a.head;
            ExpectWhole(a, what);
        } else {
            EXPECT_EQ(a.head.find("Status: 403"), std::string::npos) << what;
            EXPECT_EQ(a.Message(), "There is no temporary change to apply to Tavrin Marlpost.") << what;
        }
    }
    // Showing a page changes nothing and needs no sign.
    EXPECT_EQ(h.Get("SCREEN_ID=CGA_Menu&ACTION=Show", host).head.find("Status: 403"), std::string::npos);
    // The same change posted as a form is refused the same way.
    const Answer posted = h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=45", "HTTP_HOST=admin.test:9400",
                                 "HTTP_SEC_FETCH_SITE=cross-site"},
                                apply);
    EXPECT_NE(posted.head.find("Status: 403 Forbidden\n"), std::string::npos) << posted.head;
}
