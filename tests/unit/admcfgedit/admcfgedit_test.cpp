// The configuration edit cycle's parts in one process: the document
// helpers on small documents, the HTTP client against a scripted listener
// on loopback that records the bytes it receives, and the classification
// of a pending change against the live file in a configuration directory
// of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "admin/cgi/acgi.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "scenario_origin.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
// The product home of the whole program: the interface forms its paths
// once, so the home is set before any test runs.
TempDir *g_home = nullptr;
// A function rather than a constant, because g_home is null until the environment's SetUp has run.
std::string ConfigDir() { return g_home->path + "/marlpost"; }
std::string Live() { return ConfigDir() + "/marlpost.xml"; }
// The tests write here, but Determine_TypeOfConfigChange takes no path: it finds this file and the
// live one through the home. The names must stay those the interface forms itself.
std::string Pending() { return ConfigDir() + "/.marlpost_tmp.xml"; }

// Registered while the program starts; the test framework then calls SetUp before the first test
// and TearDown after the last, and deletes the object itself.
class CfgEditEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_home = new TempDir();
        mkdir(ConfigDir().c_str(), 0755);
        // Has to come before Env_Startup and before any test, since a home set after the paths are
        // formed would have no effect.
        setenv("TAVRIN_HOME", g_home->path.c_str(), 1);
        wxstrInit();
        // Skipped when the lifetime context already exists, so that the memory manager is not
        // started twice in this process.
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        Env_Startup();
    }
    void TearDown() override { delete g_home; }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CfgEditEnv);

// Gives the interface's global response buffer a fresh life for one scope, so a test can read the
// error page a call wrote. The buffer is a single global, so two of these must not be alive at
// once, and Message must be called before the scope ends.
struct Response {
    Response()
    {
        ACGI_SBInit(&ACGI_sb_Response);
        // Message looks for an HTML paragraph, so errors have to be written in the HTML form.
        ACGI_ResponseKind = ACGI_ResponseHTML;
    }
    ~Response() { ACGI_SBFree(&ACGI_sb_Response); }
    std::string Message() const
    {
        const std::string t(ACGI_sb_Response.data, static_cast<size_t>(ACGI_sb_Response.length));
        const size_t p = t.find("<p class=\"message\">");
        // No paragraph means no error was reported, and tests compare with "" to assert just that.
        if (p == std::string::npos) return "";
        const size_t s = p + strlen("<p class=\"message\">");
        // The length is the distance from the start of the text to the closing tag, so only the
        // words between the tags come back.
        return t.substr(s, t.find("</p>", s) - s);
    }
};

// A parsed document, released with the test.
struct Doc {
    VezCtx *ctx;
    explicit Doc(const std::string &text)
    {
        // Parsed without a schema, so the tests can use tiny documents such as <R/> that are no
        // valid configuration. A failed parse is recorded but does not stop the constructor, hence
        // the null check in the destructor.
        ctx = XMLUTL_ParseXMLBuffer(nullptr, text.data(), static_cast<uint32_t>(text.size()), XMLUTL_ModeParse);
        EXPECT_NE(ctx, nullptr) << text;
    }
    ~Doc()
    {
        if (ctx) XMLUTL_TerminateXMLParser(ctx);
    }
    VezNode *Root() const { return VezGetDocumentElement(ctx); }
};

// A null element and a missing attribute both give "(none)". Lookups can thus be nested straight
// into a comparison, and one that finds nothing fails it instead of crashing.
std::string Attr(VezNode *e, const char *name)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v ? v : "(none)";
}

// The names of an element's child elements, in order.
std::string Children(VezNode *parent)
{
    // Elements with an ID are written as name#id, others by name alone, for example "A#1,X#new,C".
    // One string comparison then checks presence, order and identity together.
    std::string out;
    for (VezNode *c = VezGetFirstElementChild(parent, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        if (!out.empty()) out += ",";
        out += static_cast<const char *>(VezGetTagName(c));
        const std::string id = Attr(c, "ID");
        if (id != "(none)") out += "#" + id;
    }
    return out;
}

std::string NewId(const std::string &text)
{
    Doc d(text);
    // The null in place of a parent makes the search cover the whole document. The new text
    // belongs to the caller, so it is copied and then given back to the memory manager.
    char *id = ACGI_GenerateNewID(d.ctx, nullptr, "S", "NAME", "sc");
    std::string s = id;
    wxmmFreeF(id, WXMM_COMMENT);
    return s;
}
}  // namespace

TEST(AdmCfgEditDoc, NewIdentifiersTakeTheSmallestFreeNumber)
{
    // With 0, 1 and 3 taken, the gap at 2 is filled before 4 is used, and the order in the
    // document does not matter. A suffix that is no number, as in "sc.x", takes no number.
    const struct {
        const char *doc;
        const char *id;
    } rows[] = {
        {"<R><S NAME=\"sc.0\"/><S NAME=\"sc.1\"/><S NAME=\"sc.3\"/></R>", "sc.2"},
        {"<R/>", "sc.0"},
        {"<R><S NAME=\"sc.0\"/><S NAME=\"sc.x\"/></R>", "sc.1"},
        // Other prefixes and elements do not count; deeper ones do.
        {"<R><S NAME=\"scx.0\"/><T NAME=\"sc.0\"/><Q><S NAME=\"sc.0\"/></Q><S/></R>", "sc.1"},
        {"<R><S NAME=\"sc.1\"/><S NAME=\"sc.0\"/></R>", "sc.2"},
    };
    for (const auto &r : rows) EXPECT_EQ(NewId(r.doc), r.id) << r.doc;
}

TEST(AdmCfgEditDoc, InsertionFollowsTheSchemaOrder)
{
    const struct {
        const char *doc;
        const char *tag;
        // The names that the schema places after the new element, in order. They matter only when
        // the parent has no child of the element's own name.
        std::vector<const char *> following;
        const char *children;
    } rows[] = {
        // After the last namesake, even when it is the last child.
        {"<P><A ID=\"1\"/><B ID=\"1\"/><B ID=\"2\"/><C/></P>", "B", {"C"}, "A#1,B#1,B#2,B#new,C"},
        {"<P><A ID=\"1\"/><B ID=\"1\"/></P>", "B", {"C"}, "A#1,B#1,B#new"},
        // No namesake: before the first of the following names present.
        {"<P><A ID=\"1\"/><C ID=\"1\"/><C ID=\"2\"/></P>", "X", {"B", "C"}, "A#1,X#new,C#1,C#2"},
        {"<P><A ID=\"1\"/></P>", "X", {"B", "C"}, "A#1,X#new"},
        // A namesake deeper down is no child of the parent.
        {"<P><Q><X ID=\"deep\"/></Q><C/></P>", "X", {"C"}, "Q,X#new,C"},
    };
    for (const auto &r : rows) {
        Doc d(r.doc);
        // Created in the document but not yet attached to the tree; the insertion below gives it
        // its place.
        VezNode *e = VezCreateElement(d.ctx, r.tag);
        (void)VezSetAttribute(d.ctx, e, "ID", "new");
        VezNode *got = nullptr;
        // The call takes a count and then that many names, so each list length needs a call of its
        // own. A row must give one or two names, as the default branch reads the second.
        switch (r.following.size()) {
        case 1: got = ACGI_InsertAfterChildOfSameName(d.ctx, d.Root(), e, 1, r.following[0]); break;
        default: got = ACGI_InsertAfterChildOfSameName(d.ctx, d.Root(), e, 2, r.following[0], r.following[1]); break;
        }
        EXPECT_EQ(got, e) << r.doc;
        EXPECT_EQ(Children(d.Root()), r.children) << r.doc;
    }
}

TEST(AdmCfgEditDoc, LookupsRemovalAndDuplicateRules)
{
    // One X sits below Q and comes first in document order, so the lookups by parent and those
    // over the whole document give different answers.
    Doc d("<P><Q><X ID=\"grandchild\"/></Q><X ID=\"first\"/><X ID=\"last\"/>"
          "<CACHEABILITYRULE ID=\"a\" CANOUTPUTESI=\"NO\" EXPRESSION=\"1\"/>"
          "<CACHEABILITYRULE ID=\"b\" CANOUTPUTESI=\"NO\" EXPRESSION=\"1\"/>"
          "<CACHEABILITYRULE ID=\"c\" CANOUTPUTESI=\"NO\" EXPRESSION=\"2\"/></P>");
    EXPECT_EQ(Attr(ACGI_GetFirstChildByNameOfParent(d.ctx, d.Root(), "X"), "ID"), "first");
    EXPECT_EQ(Attr(ACGI_GetLastChildByNameOfParent(d.ctx, d.Root(), "X"), "ID"), "last");
    // Searches at any depth and returns the first in document order, which is the X inside Q.
    EXPECT_EQ(Attr(ACGI_GetSingleDescendantElement(d.ctx, "X"), "ID"), "grandchild");
    VezList *list = nullptr;
    // A null parent again means the whole document: two direct children and the nested one make 3.
    EXPECT_EQ(ACGI_GetList(d.ctx, nullptr, "X", &list), 3u);
    EXPECT_EQ(Attr(ACGI_SearchListWithID(list, "ID", "last"), "ID"), "last");
    EXPECT_EQ(ACGI_SearchListWithID(list, "ID", "LAST"), nullptr) << "compared byte for byte";

    // Rules equal from CANOUTPUTESI on are duplicates, whatever their ids.
    VezList *rules = nullptr;
    ASSERT_EQ(ACGI_GetList(d.ctx, nullptr, "CACHEABILITYRULE", &rules), 3u);
    // Rule a has a twin in b. Rule c is itself a child of the parent searched and still gives 0,
    // so a rule does not count as its own duplicate.
    EXPECT_EQ(isDuplicateRule(d.ctx, VezGetChildNode(rules, 0), d.Root()), 1);
    EXPECT_EQ(isDuplicateRule(d.ctx, VezGetChildNode(rules, 2), d.Root()), 0);

    {
        // Lives only in this block, because the missing child makes the call write an error page
        // besides returning null.
        Response r;
        EXPECT_EQ(ACGI_GetRequiredFirstChildByNameOfParent(d.ctx, d.Root(), "Z"), nullptr);
        EXPECT_EQ(r.Message(), "Missing required child element Z of element P in configuration file");
    }
    // The count is 3, so the X inside Q goes as well, although the call's name speaks of children.
    // Q itself stays.
    EXPECT_EQ(ACGI_RemoveAllNamedChildren(d.ctx, d.Root(), "X"), 3);
    EXPECT_EQ(Children(d.Root()), "Q,CACHEABILITYRULE#a,CACHEABILITYRULE#b,CACHEABILITYRULE#c");
}

TEST(AdmCfgEditDoc, WalletLocations)
{
    Doc d("<C><OSWALLET>/old/wallet</OSWALLET><LISTEN/></C>");
    VezNode *w = VezGetFirstElementChild(d.Root(), "OSWALLET");
    const char *text = nullptr;
    ASSERT_EQ(GetWalletLocation_x(w, &text), 1);
    EXPECT_STREQ(text, "/old/wallet");
    // A path that does not exist is refused with a code of its own, apart from the one for a
    // missing default wallet below.
    EXPECT_EQ(ModifyWalletLocation_x(d.ctx, w, "/no/such/wallet", 1), ACGI_WalletNoPath);
    EXPECT_EQ(ModifyWalletLocation_x(d.ctx, w, g_home->path.c_str(), 1), ACGI_WalletDone);
    // Read again to prove that the text in the document changed, not only that the call reported
    // success.
    ASSERT_EQ(GetWalletLocation_x(w, &text), 1);
    EXPECT_EQ(std::string(text), g_home->path);
    // An empty path stands for the default wallet. The refusal can be expected only where the
    // machine has none, so the check depends on that.
    if (!CheckIfFileExists(GetDefaultWalletLocation())) {
        EXPECT_EQ(ModifyWalletLocation_x(d.ctx, w, "", 1), ACGI_WalletNoDefault);
    }
    VezNode *listen = VezGetFirstElementChild(d.Root(), "LISTEN");
    // The last argument is 0 here, and "/w" is accepted although the test makes no such folder.
    // The path goes into a new WALLET child of the listener, unlike the OSWALLET element above.
    EXPECT_EQ(AddPortWalletLocation_x(d.ctx, listen, "/w", 0), ACGI_WalletDone);
    ASSERT_EQ(GetWalletLocation_x(VezGetFirstElementChild(listen, "WALLET"), &text), 1);
    EXPECT_STREQ(text, "/w");
    // Takes the element itself out of its parent, so w must not be used afterwards.
    EXPECT_EQ(RemoveWalletLocation_x(d.ctx, w, 0), 0);
    EXPECT_EQ(Children(d.Root()), "LISTEN");
}

// ---------------------------------------------------------------------------
// The HTTP client

namespace {
// The live configuration with its statistics listener on the port.
void WriteLive(int statsPort, const std::string &ipaddr = "127.0.0.1")
{
    std::string text = SampleConfigFor(g_home->path);
    // Searched for as literal text, so the sample must keep this spelling and attribute order for
    // its statistics listener.
    const std::string from = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"8081\"";
    const size_t at = text.find(from);
    // A fatal assertion leaves only this function. The calling test goes on with whatever live
    // file was there before, so a failure here may be followed by others.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "<LISTEN IPADDR=\"" + ipaddr + "\" PORT=\"" + std::to_string(statsPort) + "\"");
    WriteFile(Live(), text);
}

struct Exchange {
    int result;
    std::string body;
};
// One GET through the product's client, with the body copied out before the buffer is freed. After
// a failed request the body is read too, and the tests expect it to be empty.
Exchange Get(int port, const std::string &path)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    Exchange e;
    e.result = MakeHttpRequest("127.0.0.1", port, path.c_str(), &sb, nullptr, nullptr, nullptr);
    e.body.assign(sb.data, static_cast<size_t>(sb.length));
    ACGI_SBFree(&sb);
    return e;
}
}  // namespace

TEST(AdmCfgEditClient, RequestBytesAndReplyResults)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    // The client sends only to listeners named in the live configuration, so the scripted one has
    // to be written there before the first request.
    WriteLive(o.Port());
    // The client takes the credentials from the CGI environment, and the requests recorded below
    // must repeat this value unchanged.
    setenv("HTTP_AUTHORIZATION", "Basic YWRtaW46cHc=", 1);
    const std::string longBody(10000, 'b');
    // Only a 200 reply hands over its body; other statuses and an unreadable status line drop it.
    // A 3000-byte header is refused as a read failure while a 10000-byte body passes, so the size
    // limit is on the head and not on the body.
    const struct {
        std::string reply;
        int result;
        std::string body;
    } rows[] = {
        {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nhello", HTTPReq_OK, "hello"},
        {"HTTP/1.0 200 OK\r\nX: y\r\n\r\n", HTTPReq_OK, ""},
        {"HTTP/1.0 200 OK\nX: y\n\nbare", HTTPReq_OK, "bare"},
        // The earliest blank line ends the head, so a blank line inside
        // the body stays in the body.
        {"HTTP/1.0 200 OK\r\n\r\n<a>\n\n</a>", HTTPReq_OK, "<a>\n\n</a>"},
        {"HTTP/1.0 200 OK\r\n\r\n" + longBody, HTTPReq_OK, longBody},
        {"HTTP/1.0 401 Unauthorized\r\n\r\nno", HTTPReq_Authorization, ""},
        {"HTTP/1.0 404 Not Found\r\n\r\nno", HTTPReq_BadStatus, ""},
        {"HTTP/1.0 500 Oops\r\n\r\nno", HTTPReq_BadStatus, ""},
        {"garbage\r\n\r\nno", HTTPReq_BadStatus, ""},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(3000, 'a') + "\r\n\r\nbody", HTTPReq_Read, ""},
    };
    size_t n = 0;
    for (const auto &r : rows) {
        OriginResponse a;
        a.raw = r.reply;
        // The replies carry no Content-Length, so the closed connection is what tells an HTTP/1.0
        // client that the body is complete.
        a.close = true;
        o.Push(a);
        const Exchange e = Get(o.Port(), "/p?q=1");
        EXPECT_EQ(e.result, r.result) << r.reply.substr(0, 60);
        EXPECT_EQ(e.body, r.body) << r.reply.substr(0, 60);
        // Counts the requests so far, so each one has been recorded before the next reply is
        // queued and before the list is read below.
        ASSERT_TRUE(o.WaitRequests(++n));
    }
    // The request bytes do not depend on the reply. They are compared whole, down to the missing
    // blank after "Authorization:".
    for (const auto &req : o.Requests())
        EXPECT_EQ(req.raw, "GET /p?q=1 HTTP/1.0\r\nAuthorization:Basic YWRtaW46cHc=\r\nTavrin-Marlpost-Admin: 1\r\n\r\n");

    OriginResponse a;
    a.raw = "HTTP/1.0 200 OK\r\n\r\nstats";
    a.close = true;
    o.Push(a);
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    EXPECT_EQ(MakeHttpPost("127.0.0.1", o.Port(), "/global_stats", "<q/>", &sb, nullptr, nullptr, nullptr), HTTPReq_OK);
    // Compared as a C string, so this also relies on the buffer being ended by a NUL.
    EXPECT_STREQ(sb.data, "stats");
    ACGI_SBFree(&sb);
    ASSERT_TRUE(o.WaitRequests(++n));
    // The POST came last, so it is the last one recorded. Its Content-Length of 4 is the size of
    // "<q/>".
    EXPECT_EQ(o.Requests().back().raw,
              "POST /global_stats HTTP/1.0\r\nAuthorization:Basic YWRtaW46cHc=\r\nTavrin-Marlpost-Admin: 1\r\nContent-Length:4\r\n\r\n<q/>");
    // The environment belongs to the whole process; left set, the value would reach the tests that
    // run later.
    unsetenv("HTTP_AUTHORIZATION");
}

// The administrator's credentials go nowhere else than to a listener the
// live configuration names, and nowhere at all when the server passed
// none.
TEST(AdmCfgEditClient, CredentialsStayWithConfiguredListeners)
{
    // Both listeners really run, so a connection to either would succeed and be counted. Only the
    // first is named in the live file.
    ScriptedOrigin configured, other;
    ASSERT_TRUE(configured.Start());
    ASSERT_TRUE(other.Start());
    WriteLive(configured.Port());
    {
        unsetenv("HTTP_AUTHORIZATION");
        Response r;
        // Without credentials the request fails while it is being put together, even for a
        // configured listener, and the reason goes to the response page.
        EXPECT_EQ(Get(configured.Port(), "/p").result, HTTPReq_WriteBuffer);
        EXPECT_EQ(r.Message(), "No authorization header");
    }
    setenv("HTTP_AUTHORIZATION", "Basic YWRtaW46cHc=", 1);
    // Credentials are present now, but the port is not in the live file, so the result is the same
    // code as before.
    EXPECT_EQ(Get(other.Port(), "/p").result, HTTPReq_WriteBuffer);
    // Zero connections on both sides show that each refusal came before any connect, not merely
    // before the credentials were written.
    EXPECT_EQ(configured.ConnectionCount(), 0u);
    EXPECT_EQ(other.ConnectionCount(), 0u);
    // A configured listener that nobody serves: the connect fails.
    const int closed = configured.Port();
    configured.Stop();
    // The live file still names this port, so the request passes the configuration check and fails
    // one step later, with a different code.
    EXPECT_EQ(Get(closed, "/p").result, HTTPReq_Connect);
    unsetenv("HTTP_AUTHORIZATION");
}

// A listener on any address is reached by the cache's host name.
TEST(AdmCfgEditClient, PortLookUp)
{
    // Nothing has to listen on port 9: the test only reads the connection details and never
    // connects.
    WriteLive(9, "ANY");
    DezCtx *schema = nullptr;
    // Parsed against the schema, unlike the small documents above. The schema comes back through
    // the last argument and has to be released separately at the end.
    VezCtx *doc = XMLUTL_ParseXML(pDefaultCtx_wxmmg, Live().c_str(), XMLUTL_ModeSchema, &schema);
    ASSERT_NE(doc, nullptr);
    const char *host = nullptr, *ssl = nullptr, *wallet = nullptr, *password = nullptr;
    int port = 0;
    {
        Response r;
        ASSERT_EQ(ACGI_GetPortConnectInfo(doc, nullptr, ACGI_PortStatistics, &host, &port, &ssl, &wallet, &password),
                  1)
            << r.Message();
    }
    VezNode *cache = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE");
    // "ANY" is no address to connect to, so the CACHE element's HOSTNAME takes its place.
    EXPECT_EQ(std::string(host), Attr(cache, "HOSTNAME"));
    EXPECT_EQ(port, 9);
    EXPECT_EQ(ssl, nullptr);
    EXPECT_EQ(ACGI_GetPortConnectInfo(doc, nullptr, ACGI_PortAdministration, &host, &port, &ssl, &wallet, &password),
              1);
    // WriteLive changed only the listener on 8081, so the administration port is still the
    // sample's.
    EXPECT_EQ(port, 8083);
    XMLUTL_TerminateXMLParser(doc);
    XMLUTL_TerminateXMLSchema(schema);
}

// ---------------------------------------------------------------------------
// The change classification

namespace {
// Gives the sample with the first occurrence of a text replaced, or unchanged when from is empty.
// The live file is made by that second form.
std::string Edited(const std::string &from, const std::string &to)
{
    std::string text = SampleConfigFor(g_home->path);
    if (from.empty()) return text;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The expectation above does not stop the function, and replacing at npos would throw, so a
    // text that was not found leaves the sample as it is.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
}  // namespace

TEST(AdmCfgEditApply, ChangeClassification)
{
    // Both texts must stand in the sample exactly as written here, or the edit finds nothing to
    // replace.
    const std::string host = "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>";
    const std::string cache = "<CACHE NAME=\"sample\"";
    // Each change, its kind, and the one row Apply's result page gives it:
    // the place it names and whether the cache server re-reads it.
    const struct {
        std::string from, to;
        int type;
        // Null when the report has to be empty. The names and values are in their HTML-escaped
        // form, since they are looked for in the finished page.
        const char *place;
        const char *way;
        const char *what;
    } rows[] = {
        {"", "", ACGI_ChangeNone, nullptr, nullptr, "the same file"},
        {host, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" OSSTATE=\"OFF\"/>", ACGI_ChangeDynamic,
         "GENERAL / HOST &quot;127.0.0.1&quot; OSSTATE</td><td>&quot;ON&quot; to &quot;OFF&quot;", "reread",
         "an origin server's state"},
        {cache, "<CACHE MQDEBUGON=\"YES\" NAME=\"sample\"", ACGI_ChangeDynamic, "MQDEBUGON", "reread",
         "the debug switch"},
        {"BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGREPNAME",
         "BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGREPNAME", ACGI_ChangeDynamic,
         "EVENTLOGDIR BUFFERENABLED", "reread", "event-log buffering"},
        {"<VERBOSITY LEVEL=\"NOTIFICATION\"/>", "<VERBOSITY LEVEL=\"WARNING\"/>", ACGI_ChangeDynamic,
         "VERBOSITY LEVEL", "reread", "the event-log level"},
        {"<ALL_OTHER_SITES/>", "<ALL_OTHER_SITES><REQUEST_FILTERS/></ALL_OTHER_SITES>", ACGI_ChangeDynamic,
         "ALL_OTHER_SITES / REQUEST_FILTERS</td><td>added", "reread", "request filters added"},
        {host, "<HOST   PORT=\"8888\" ID=\"origin1\"\n   NAME=\"127.0.0.1\"/>", ACGI_ChangeDynamic, nullptr, nullptr,
         "attribute order and layout"},
        {host, host + "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\"/>", ACGI_ChangeRestart,
         "HOST &quot;127.0.0.2&quot;", "restart", "an origin server added"},
        {cache, "<CACHE NAME=\"renamed\"", ACGI_ChangeRestart, "<td>CACHE &quot;renamed&quot; NAME</td><td>&quot;sample&quot; to &quot;renamed&quot;", "restart",
         "the cache's name"},
        {"PORT=\"8888\"", "PORT=\"8889\"", ACGI_ChangeRestart, "HOST &quot;127.0.0.1&quot; PORT", "restart",
         "an origin server's port"},
    };
    for (const auto &r : rows) {
        WriteFile(Live(), Edited("", ""));
        WriteFile(Pending(), Edited(r.from, r.to));
        Response page;
        // Reads both files by the paths it forms from the home, so they have to be written before
        // this call in each round.
        const int type = Determine_TypeOfConfigChange();
        EXPECT_EQ(type, r.type) << r.what;
        EXPECT_EQ(page.Message(), "") << r.what;
        ACGI_SB report;
        ACGI_SBInit(&report);
        ACGI_DescribeConfigChanges(Live().c_str(), Pending().c_str(), type, &report);
        const std::string text = report.data;
        ACGI_SBFree(&report);
        // Two rows end here: the identical file, and the one with only attribute order and spacing
        // changed. The latter still counts as a dynamic change, because the bytes differ, but no
        // setting does and so nothing is listed.
        if (!r.place) {
            EXPECT_EQ(text, "") << r.what;
            continue;
        }
        // One row, of the expected way, naming the place.
        size_t n = 0;
        // Matches rows of either class, so a second row fails the count even if it is of the other
        // kind.
        for (size_t at = text.find("<tr class="); at != std::string::npos; at = text.find("<tr class=", at + 1)) ++n;
        EXPECT_EQ(n, 1u) << r.what << "\n" << text;
        EXPECT_NE(text.find(std::string("<tr class=\"") + r.way + "\">"), std::string::npos) << r.what << "\n" << text;
        EXPECT_NE(text.find(r.place), std::string::npos) << r.what << "\n" << text;
    }
    // A pending file that cannot be compared needs a restart.
    WriteFile(Pending(), Edited(cache, "<CACHE NO_SUCH=\"1\" NAME=\"sample\""));
    // The sample's CACHE element has no such attribute. The answer is the cautious one: a restart,
    // not a re-read.
    EXPECT_EQ(Determine_TypeOfConfigChange(), ACGI_ChangeRestart);
    // Removed so that no later test finds a pending change it did not write.
    unlink(Pending().c_str());
}

namespace {
// A value other than the sample's for every attribute row of the table of
// settings; a row without one fails the test below.
const struct {
    // The value must differ from the sample's, or the change would be classified as none. A new
    // attribute row in the product's table needs an entry here.
    const char *element, *attribute, *value;
} kOtherValues[] = {
    {"EVENTLOG", "FILENAME", "other_log"},
    {"EVENTLOG", "TIMESTYLE", "GMT"},
    {"EVENTLOG", "ECID", "NO"},
    {"EVENTLOG", "INCLUDE_FIBERID", "YES"},
    {"EVENTLOG", "MODE", "OLD"},
    {"EVENTLOG", "LOGTYPE", "EZHXML"},
    {"HOST", "OSSTATE", "OFF"},
    {"HOST", "PORT", "8889"},
    {"HOST", "LOADLIMIT", "50"},
    {"HOST", "NUMRETRY", "3"},
    {"HOST", "PINGINTERVAL", "20"},
    {"EVENTLOGDIR", "BUFFERENABLED", "NO"},
    {"EVENTLOGDIR", "LOGDIR", "logs2"},
    {"EVENTLOGDIR", "BUFFERSIZE", "4096"},
    {"EVENTLOGDIR", "FLUSHINTERVAL", "20"},
    {"VERBOSITY", "LEVEL", "WARNING"},
    {"CACHE", "MQDEBUGON", "YES"},
    {"ACCESSLOGDIR", "BUFFERENABLED", "NO"},
    {"ACCESSLOGDIR", "LOGDIR", "logs2"},
    {"ACCESSLOGDIR", "ENABLED", "NO"},
    {"ACCESSLOGDIR", "FLUSHINTERVAL", "20"},
};

// The sample with the attribute of the first element of that name set to
// the value (added when the sample leaves it out).
std::string WithAttribute(const char *element, const char *attribute, const char *value)
{
    std::string text = SampleConfigFor(g_home->path);
    // The blank after the name keeps "EVENTLOG" from matching "<EVENTLOGDIR". It also means the
    // element must have at least one attribute in the sample.
    const size_t open = text.find(std::string("<") + element + " ");
    EXPECT_NE(open, std::string::npos) << element;
    if (open == std::string::npos) return text;
    const size_t end = text.find('>', open);
    // The leading blank keeps a name from matching the end of a longer one, as NAME would in
    // FILENAME.
    const std::string key = std::string(" ") + attribute + "=\"";
    const size_t at = text.find(key, open);
    // A match beyond the end of the opening tag belongs to a later element, so it counts as
    // missing here.
    if (at != std::string::npos && at < end) {
        const size_t v = at + key.size();
        // Replaces only what stands between the quotes: LEVEL="NOTIFICATION" becomes
        // LEVEL="WARNING".
        text.replace(v, text.find('"', v) - v, value);
    } else {
        // Inserted right behind the element's name. The key brings its own leading blank, so
        // "<HOST NAME=" becomes "<HOST OSSTATE="OFF" NAME=".
        text.insert(open + 1 + strlen(element), key + value + "\"");
    }
    return text;
}
}  // namespace

// Apply classifies a change of each setting by its row of the table of
// settings: one the re-read takes is dynamic and named with its row's
// label, any other needs a restart.
TEST(AdmCfgEditApply, EverySettingOfTheTableIsClassifiedByItsRow)
{
    // Runs over the product's own table, so a row added there is tested without a change to this
    // loop.
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings) {
        const std::string what = std::string(s.element) + " " + (s.attribute ? s.attribute : "(whole)");
        std::string pending;
        // A row without an attribute stands for a whole element, tested by adding it, empty, under
        // ALL_OTHER_SITES.
        if (!s.attribute) {
            pending = Edited("<ALL_OTHER_SITES/>",
                             std::string("<ALL_OTHER_SITES><") + s.element + "/></ALL_OTHER_SITES>");
        } else {
            const char *value = nullptr;
            for (const auto &o : kOtherValues)
                if (strcmp(o.element, s.element) == 0 && strcmp(o.attribute, s.attribute) == 0) value = o.value;
            // Ends the test at once, because the rows after it would otherwise hide that a setting
            // has no value to try.
            ASSERT_NE(value, nullptr) << what << ": no other value to set";
            pending = WithAttribute(s.element, s.attribute, value);
        }
        WriteFile(Live(), Edited("", ""));
        WriteFile(Pending(), pending);
        Response page;
        const int type = Determine_TypeOfConfigChange();
        EXPECT_EQ(page.Message(), "") << what;
        // The table decides the expectation: one way of taking a change means a re-read, and every
        // other way means a restart.
        const bool dynamic = s.way == XMLCfg_TakenOnReread;
        EXPECT_EQ(type, dynamic ? ACGI_ChangeDynamic : ACGI_ChangeRestart) << what;
        ACGI_SB report;
        ACGI_SBInit(&report);
        ACGI_DescribeConfigChanges(Live().c_str(), Pending().c_str(), type, &report);
        const std::string text = report.data;
        ACGI_SBFree(&report);
        // One edited attribute must give one row; more would mean the edit touched another setting
        // or was reported twice.
        EXPECT_EQ(CountOccurrences(text, "<tr class="), 1u) << what << "\n" << text;
        if (dynamic) {
            EXPECT_NE(text.find(std::string("<tr class=\"reread\">")), std::string::npos) << what << "\n" << text;
            // The label comes from the same table row, so the page has to name the setting by the
            // entry that classified it.
            EXPECT_NE(text.find(std::string("<td>re-read (") + s.label + ")</td>"), std::string::npos)
                << what << "\n" << text;
        } else {
            EXPECT_NE(text.find("<tr class=\"restart\">"), std::string::npos) << what << "\n" << text;
        }
    }
    unlink(Pending().c_str());
}

}  // namespace marlposta
