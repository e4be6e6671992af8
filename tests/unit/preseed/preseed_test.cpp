// Built-in documents preloaded at start: error pages, the end-user
// monitoring script and image, the ping page and the service-availability
// pages, with the messages they report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "stored_resp.h"

namespace {
// The bodies are compared byte for byte with what the cache holds, so the closing CR LF belongs to
// the expected text.
const char kPingBody[] = "<HTML><HEAD><TITLE>Zeb Marlpost</TITLE></HEAD><BODY>Zeb Marlpost is up.</BODY></HTML>\r\n";
const char kAvailBody[] =
    "<HTML><HEAD><TITLE>Zeb Marlpost</TITLE></HEAD><BODY>The service to requested site is available.</BODY></HTML>\r\n";
// Each of these URIs is used both as part of the cache key in Lookup and as part of the key text
// that the load reports.
const char kPingUri[] = "/_tavrin_http_server_marlpost_static_.html";
const char kAvailUri[] = "/_tavrin_http_server_marlpost_checkserviceavailability_.html";

TempDir *g_home = nullptr;
std::string g_files;   // <home>/marlpost/files

// Set up once for the whole program, not per test. The cache therefore keeps its documents from
// one test to the next, and a page already cached is skipped without a message. A new test that
// expects pages to be cached and reported needs host names that no other test has loaded.
struct PreseedEnv : ::testing::Environment {
    void SetUp() override
    {
        g_home = new TempDir();
        mkdir((g_home->path + "/marlpost").c_str(), 0755);
        mkdir((g_home->path + "/marlpost/mesg").c_str(), 0755);
        g_files = g_home->path + "/marlpost/files";
        mkdir(g_files.c_str(), 0755);
        // The message catalogue goes into the temporary home before TAVRIN_HOME is pointed there,
        // and before wxlgelLoadMsgFile runs as the last step. The tests below match on the message
        // texts.
        WriteFile(g_home->path + "/marlpost/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
        setenv("TAVRIN_HOME", g_home->path.c_str(), 1);
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        Utl_HashInit();
        Env_Startup();
        (void)wxlgelLoadMsgFile();
    }
    void TearDown() override { delete g_home; }
};
// This runs during static initialisation and merely registers the object; googletest calls SetUp
// later, when the tests are run. It also takes ownership of the object, so nothing here deletes
// it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PreseedEnv);

std::deque<std::string> g_texts;   // keeps the configured texts alive
// Returns a writable pointer that stays valid while further texts are added: push_back on a deque
// leaves existing elements where they are. In a vector, growth would move the strings, and short
// ones store their characters inside the string object, so earlier pointers would dangle.
char *Keep(const std::string &s)
{
    g_texts.push_back(s);
    return g_texts.back().data();
}

// Deques again, because NewSite and NewPages hand out addresses of elements while later calls
// append more.
std::deque<XMLCfg_SiteT> g_siteRecs;
std::deque<XMLCfg_ErrorPagesT> g_pageRecs;
std::vector<XMLCfg_SiteT *> g_sites;

XMLCfg_SiteT *NewSite(const std::string &hostKey)
{
    g_siteRecs.emplace_back();
    XMLCfg_SiteT *s = &g_siteRecs.back();
    memset(s, 0, sizeof *s);
    s->siteIdText = Keep(hostKey);
    s->siteIdTextLen = static_cast<uint32_t>(hostKey.size());
    s->hostKey = wxtx{static_cast<uint32_t>(hostKey.size()), Keep(hostKey)};
    return s;
}

// All file names and body lists start as null. A null file name means that the holder names no
// page of that type, and a body list that is still null after the load means that none was built
// or shared.
XMLCfg_ErrorPagesT *NewPages()
{
    g_pageRecs.emplace_back();
    memset(&g_pageRecs.back(), 0, sizeof(XMLCfg_ErrorPagesT));
    return &g_pageRecs.back();
}

// A fresh configuration with the built-in defaults and the given sites.
void Configure(const std::vector<XMLCfg_SiteT *> &sites)
{
    // Every call loads the sample file again, which also undoes what an earlier test wrote into
    // globalCfg. Tests therefore make their own changes to globalCfg after this call, not before
    // it.
    std::string cfg = g_home->File("marlpost.xml");
    WriteFile(cfg, SampleConfigFor(g_home->path));
    ASSERT_EQ(XMLCfg_LoadConfig(cfg.c_str()), 1);
    // Taken over from the configuration just loaded. The load under test picks its buffers by
    // these sizes, and the tests compare the size of a list's first buffer with them.
    cache_documentBufferDataSize = globalCfg.docBufferSize;
    cache_smallDocumentBufferDataSize = globalCfg.smallDocBufferSize;
    // globalCfg.sites points into the vector's storage, so the sites are copied to g_sites, which
    // outlives the call. The argument is usually a temporary that is gone when Configure returns.
    g_sites = sites;
    globalCfg.siteCount = static_cast<uint32_t>(g_sites.size());
    globalCfg.sites = g_sites.empty() ? nullptr : g_sites.data();
    // The sites given stand for the file's: so does their default.
    globalCfg.globalRules->defaultSite = nullptr;
    // The first site whose defaultSite mark is set wins. Sites fresh from NewSite carry no mark,
    // so the default stays null and a test that wants one assigns it afterwards.
    for (XMLCfg_SiteT *s : g_sites)
        if (s->defaultSite && !globalCfg.globalRules->defaultSite) globalCfg.globalRules->defaultSite = s;
}

// Returns null for every result other than wxcaLookupFound, so callers test for a cached page with
// a plain null check.
wxcaDocT *Lookup(const std::string &host, const std::string &uri)
{
    wxcaKeyT key;
    memset(&key, 0, sizeof key);
    // Local copies, because the key fields need writable character pointers, which the const
    // parameters don't give. They live until the lookup has returned.
    std::string h = host, u = uri;
    key.SiteName = wxtx{static_cast<uint32_t>(h.size()), h.data()};
    key.URI = wxtx{static_cast<uint32_t>(u.size()), u.data()};
    key.Method = wxtx{3, const_cast<char *>("GET")};
    wxcaDocT *doc = nullptr;
    return Cache_LookupDocumentWithBasicKey(&key, &doc, nullptr, nullptr) == wxcaLookupFound ? doc : nullptr;
}

// Walks the buffer chain and takes len bytes from each buffer, the used part, rather than its
// capacity in size. The result is right for bodies spread over several buffers and for bytes that
// aren't text. The list must not be null.
std::string Body(const wxcaDocBufListT *l)
{
    std::string s;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext) s.append(b->pData, b->len);
    return s;
}

// Gives null when the document is missing or has no version list, so a failed lookup shows up in
// the caller's null check instead of as a crash.
wxcaDocBufListT *ListOf(const wxcaDocT *doc) { return doc && doc->pDocVersionList ? doc->pDocVersionList->pDocBufferList : nullptr; }

// Runs the load and returns what it wrote to stderr. The value put in result is 1 when the start
// may go on and 0 when it must stop. googletest allows one stderr capture at a time, so these
// calls can't be nested.
std::string LoadAndCapture(int *result)
{
    testing::internal::CaptureStderr();
    *result = wxfspreseed_Load();
    return testing::internal::GetCapturedStderr();
}

// The form in which the load lists a key: a slash, the host with its port, the URI and a closing
// blank. For host "h:80" and URI "/x" that is "/h:80/x ".
std::string PrintableKey(const std::string &host, const std::string &uri) { return "/" + host + uri + " "; }

// Whether the output holds a message of the end-user-monitoring series 127xx.
bool AnyVindlerMessage(const std::string &out)
{
    for (int n = 12700; n < 12800; ++n)
        if (HasEvent(out, n)) return true;
    return false;
}

// Three sites: three ping documents and three service-availability
// documents, each kind sharing one body list, reported with 9614.
TEST(Preseed, ThreeSitesShareOnePingBody)
{
    Configure({NewSite("www.a3.example:80"), NewSite("www.b3.example:80"), NewSite("www.c3.example:8080")});
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1) << out;
    // Fixes the layout as well as the content: a heading, then one key per line after eight
    // blanks, in the order in which the sites were configured.
    EXPECT_NE(out.find("[VAZ-09614] [main] [ecid: ] Built-in documents cached:\n        " + PrintableKey("www.a3.example:80", kPingUri) +
                       "\n        " + PrintableKey("www.b3.example:80", kPingUri) + "\n        " +
                       PrintableKey("www.c3.example:8080", kPingUri) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("        " + PrintableKey("www.c3.example:8080", kAvailUri) + "\n"), std::string::npos) << out;
    // One message per kind of page, not one per site: three sites still give two.
    EXPECT_EQ(CountEvents(out, 9614), 2u) << out;
    EXPECT_NE(out.find("[NOTIFICATION:1] [VAZ-09614] [main] "), std::string::npos) << out;

    wxcaDocBufListT *ping = nullptr, *avail = nullptr;
    for (const char *host : {"www.a3.example:80", "www.b3.example:80", "www.c3.example:8080"}) {
        wxcaDocT *p = Lookup(host, kPingUri);
        wxcaDocT *a = Lookup(host, kAvailUri);
        ASSERT_NE(p, nullptr) << host;
        ASSERT_NE(a, nullptr) << host;
        EXPECT_EQ(p->docSource, static_cast<uint32_t>(wxcaDocSourcePing));
        EXPECT_EQ(a->docSource, static_cast<uint32_t>(wxcaDocSourceServiceAvail));
        EXPECT_EQ(p->bInUpdate, 0u) << "the fill is over";
        EXPECT_EQ(p->bRecordingInvs, 0u);
        EXPECT_EQ(p->cacheReason, 6u);
        EXPECT_EQ(p->numVersions, 1u);
        // The first site's lists become the reference, and the lists of the later sites must be
        // the same objects, not equal copies.
        if (!ping) ping = ListOf(p);
        if (!avail) avail = ListOf(a);
        EXPECT_EQ(ListOf(p), ping) << "one body list for every site";
        EXPECT_EQ(ListOf(a), avail);
    }
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(avail, nullptr);
    EXPECT_NE(ping, avail);
    // One reference for each of the three ping documents. A list freed with the first document, or
    // one never freed, would show here as a wrong count.
    EXPECT_EQ(ping->refCount, 3);
    EXPECT_EQ(ping->IsDangling, 0u);
    EXPECT_EQ(Body(ping), kPingBody);
    EXPECT_EQ(Body(avail), kAvailBody);
    EXPECT_EQ(wxhtresGetStatusCode(ping->response), 200u);
    EXPECT_STREQ(StoredReason(ping->response).c_str(), "OK");
    EXPECT_STREQ(StoredValue(ping->response, "Cache-Control"), "no-cache");
    EXPECT_STREQ(StoredValue(ping->response, "Surrogate-Control"), "max-age=infinity");
    EXPECT_STREQ(StoredValue(ping->response, "Content-Type"), "text/html");
    EXPECT_EQ(ping->isSmallDocument, 1u);
    EXPECT_EQ(ping->body.pFirst->size, cache_smallDocumentBufferDataSize);
    // The largest signed 32-bit value, in keeping with the max-age=infinity header above: these
    // pages are not meant to age out.
    EXPECT_EQ(ping->expirationTimestamp, 0x7fffffff);
    EXPECT_EQ(ping->removalTimestamp, 0x7fffffff);
    EXPECT_GT(ping->creationTime, 0);
}

// Another ping URI: no ping document, the availability page still.
TEST(Preseed, ChangedPingUrlSkipsThePingDocument)
{
    Configure({NewSite("www.ping-changed.example:80")});
    // Set after Configure, because loading the configuration brings the built-in address back. The
    // later tests, which look for kPingUri again, depend on that.
    snprintf(globalCfg.builtinPingUrl, sizeof globalCfg.builtinPingUrl, "%s", "/elsewhere/ping.html");
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(Lookup("www.ping-changed.example:80", kPingUri), nullptr);
    // The document doesn't move to the new address. With any other ping URI configured, no ping
    // page is cached under either name.
    EXPECT_EQ(Lookup("www.ping-changed.example:80", "/elsewhere/ping.html"), nullptr);
    EXPECT_NE(Lookup("www.ping-changed.example:80", kAvailUri), nullptr);
    EXPECT_EQ(CountEvents(out, 9614), 1u) << out;
    EXPECT_EQ(out.find(kPingUri), std::string::npos) << out;
}

// Without sites the global rules' default site gets the pages; without a
// default site nothing is cached and nothing reported.
TEST(Preseed, WithoutSites)
{
    // An empty list gives a count of 0 and a null sites pointer. The load must accept that and
    // still return 1.
    Configure({});
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(HasEvent(out, 9614)) << out;

    Configure({});
    // This site is not in the site list, which stays empty. Its pages can therefore come from the
    // default site alone.
    globalCfg.globalRules->defaultSite = NewSite("default.nosites.example:80");
    out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(Lookup("default.nosites.example:80", kPingUri), nullptr);
    EXPECT_NE(Lookup("default.nosites.example:80", kAvailUri), nullptr);
    EXPECT_EQ(CountEvents(out, 9614), 2u) << out;
}

// The global rules' default site, which the monitoring documents belong
// to, is the site the file marks ISDEFAULT, and none when no site is
// marked (the first site is not taken in its place).
TEST(Preseed, DefaultSiteIsTheMarkedSite)
{
    struct Case {
        const char *what;
        bool marked;
    };
    const Case cases[] = {{"marked", true}, {"unmarked", false}};
    for (const Case &k : cases) {
        std::string text = ReadFile(std::string(MARLPOST_HOME) + "/marlpost/marlpost-site.xml");
        const std::string from = std::string("TAVRINHOME=\"") + MARLPOST_HOME + "\"";
        // Checked first because replace throws std::out_of_range when it is given npos as its
        // position. The same holds for the erase below.
        ASSERT_NE(text.find(from), std::string::npos);
        text.replace(text.find(from), from.size(), "TAVRINHOME=\"" + g_home->path + "\"");
        const std::string mark = " ISDEFAULT=\"YES\"";
        ASSERT_NE(text.find(mark), std::string::npos);
        if (!k.marked) text.erase(text.find(mark), mark.size());
        const std::string cfg = g_home->File("marlpost.xml");
        WriteFile(cfg, text);
        ASSERT_EQ(XMLCfg_LoadConfig(cfg.c_str()), 1) << k.what;
        ASSERT_EQ(globalCfg.siteCount, 1u) << k.what;
        if (k.marked) {
            // Compares addresses: the default must be the very record in the site table, not a
            // copy of it.
            EXPECT_EQ(globalCfg.globalRules->defaultSite, globalCfg.sites[0]) << k.what;
        } else {
            EXPECT_EQ(globalCfg.globalRules->defaultSite, nullptr) << k.what;
        }
    }
}

// A page the cache already holds is skipped silently.
TEST(Preseed, DocumentAlreadyCachedIsSkipped)
{
    Configure({NewSite("www.twice.example:80")});
    int rc = 0;
    LoadAndCapture(&rc);
    wxcaDocBufListT *first = ListOf(Lookup("www.twice.example:80", kPingUri));
    ASSERT_NE(first, nullptr);
    std::string out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 1);
    // The same list with a count still at 1 shows that the second load neither replaced the
    // document nor took another reference.
    EXPECT_EQ(ListOf(Lookup("www.twice.example:80", kPingUri)), first);
    EXPECT_EQ(first->refCount, 1);
    EXPECT_FALSE(HasEvent(out, 9614)) << out;
}

// The key list of 9614 is cut into texts of at most 2011 characters; a key
// longer than 2001 characters is cached but not listed.
TEST(Preseed, LongKeyListsAreReportedInParts)
{
    std::vector<XMLCfg_SiteT *> sites;
    std::vector<std::string> hosts;
    for (int i = 0; i < 30; ++i) {
        // Such a host has 82 or 83 characters. With the 42 of the ping URI, the slash, the closing
        // blank, the indent and the line break, a listed line takes about 135. Thirty of them make
        // some 4070 characters, more than one text of 2011 can hold.
        std::string h = "www.site-" + std::to_string(i) + "-" + std::string(60, 'x') + ".example:80";
        hosts.push_back(h);
        sites.push_back(NewSite(h));
    }
    // With 2111 characters the host alone is past the limit of 2001 for a listed key.
    const std::string huge = std::string(2100, 'h') + ".example:80";
    sites.push_back(NewSite(huge));
    Configure(sites);
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1);
    EXPECT_GE(CountEvents(out, 9614), 4u) << "two parts for each page";
    for (const std::string &h : hosts) {
        // Exactly once: the list may be cut between keys, but no key may be lost, repeated or
        // split across two messages.
        EXPECT_EQ(CountOccurrences(out, PrintableKey(h, kPingUri)), 1u) << h;
        EXPECT_EQ(CountOccurrences(out, PrintableKey(h, kAvailUri)), 1u) << h;
    }
    EXPECT_EQ(out.find(huge), std::string::npos) << "too long to be listed";
    EXPECT_NE(Lookup(huge, kPingUri), nullptr) << "but cached";
    // Every reported text stays within the bound.
    size_t pos = 0;
    const std::string head = "[VAZ-09614] [main] [ecid: ] Built-in documents cached:";
    while ((pos = out.find(head, pos)) != std::string::npos) {
        size_t start = pos + head.size();
        // The next log record starts with a bracket at the beginning of a line, whereas key lines
        // start with blanks. A line break followed by a bracket therefore ends this text, and the
        // last record runs to the end of the output.
        size_t end = out.find("\n[", start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LE(end - start, 2011u);
        // Continuing behind the heading just found is what moves the search on. Staying at pos
        // would find the same heading for ever.
        pos = start;
    }
}

// ---- Error pages -------------------------------------------------------------

std::string Page(const std::string &name, const std::string &text)
{
    // The file is written below the files directory but the bare name is returned, since the
    // configuration names error pages relative to that directory.
    WriteFile(g_files + "/" + name, text);
    return name;
}

TEST(PreseedErrorPages, SharedOwnAndMissingPages)
{
    Configure({});
    XMLCfg_ErrorPagesT *global = NewPages();
    global->fileNames[XMLCfg_ErrPageNetwork] = Keep(Page("net.html", "<p>network</p>"));
    global->fileNames[XMLCfg_ErrPageReqFilter200] = Keep(Page("rf200.html", "<p>filtered</p>"));
    // Named but never written, to see what a page that can't be read does to the load.
    global->fileNames[XMLCfg_ErrPageBacklogReached] = Keep("missing-backlog.html");
    const std::string big(5000, 'B');
    global->fileNames[XMLCfg_ErrPageDerodudavovoz] = Keep(Page("big.html", big));
    globalCfg.globalRules->errorPages = global;

    XMLCfg_SiteT *same = NewSite("errs-same.example:80");
    same->errorPages = NewPages();
    // Names the same file as the global record, through another string. Sharing must therefore go
    // by the name's content, not by its pointer.
    same->errorPages->fileNames[XMLCfg_ErrPageNetwork] = Keep("net.html");
    XMLCfg_SiteT *own = NewSite("errs-own.example:80");
    own->errorPages = NewPages();
    own->errorPages->fileNames[XMLCfg_ErrPageNetwork] = Keep(Page("net-own.html", "<p>own network</p>"));
    own->errorPages->fileNames[XMLCfg_ErrPageReqFilter200] = Keep("rf200.html");
    XMLCfg_SiteT *none = NewSite("errs-none.example:80");
    none->errorPages = NewPages();
    XMLCfg_SiteT *bare = NewSite("errs-bare.example:80");   // no error-page record at all
    // The sites are entered by hand after Configure, so the count and the pointer must be set
    // together with g_sites.
    g_sites = {same, own, none, bare};
    globalCfg.siteCount = 4;
    globalCfg.sites = g_sites.data();

    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1) << "a missing error page does not stop the start: " << out;
    EXPECT_TRUE(HasEvent(out, 13382)) << out;
    EXPECT_NE(out.find(g_files + "/missing-backlog.html"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR:32] [VAZ-13382] [main] "), std::string::npos) << out;
    EXPECT_EQ(global->bodyLists[XMLCfg_ErrPageBacklogReached], nullptr);

    wxcaDocBufListT *net = global->bodyLists[XMLCfg_ErrPageNetwork];
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(wxhtresGetStatusCode(net->response), 503u);
    EXPECT_STREQ(StoredReason(net->response).c_str(), "Service Unavailable");
    EXPECT_STREQ(StoredValue(net->response, "Content-Type"), "text/html");
    // Error pages carry no caching headers, unlike the ping page, which has both.
    EXPECT_EQ(StoredValue(net->response, "Cache-Control"), nullptr);
    EXPECT_EQ(StoredValue(net->response, "Surrogate-Control"), nullptr);
    EXPECT_EQ(Body(net), "<p>network</p>");
    EXPECT_EQ(net->isSmallDocument, 1u);

    // The same file shares the global list; another file builds its own;
    // none takes the global one.  One reference per holder.
    EXPECT_EQ(same->errorPages->bodyLists[XMLCfg_ErrPageNetwork], net);
    EXPECT_EQ(none->errorPages->bodyLists[XMLCfg_ErrPageNetwork], net);
    // The three holders are the global record and the sites "same" and "none". The site "own" has
    // a list of its own, and "bare" has no record that could hold one.
    EXPECT_EQ(net->refCount, 3);
    wxcaDocBufListT *ownNet = own->errorPages->bodyLists[XMLCfg_ErrPageNetwork];
    ASSERT_NE(ownNet, nullptr);
    EXPECT_NE(ownNet, net);
    EXPECT_EQ(Body(ownNet), "<p>own network</p>");
    EXPECT_EQ(ownNet->refCount, 1);

    // Request-filter pages are never shared: a site gets its own list when
    // it names a file (even the global one) and none otherwise.
    wxcaDocBufListT *rf = global->bodyLists[XMLCfg_ErrPageReqFilter200];
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(wxhtresGetStatusCode(rf->response), 200u);
    // This site has an error-page record but names no file for this type. For the network page
    // that would have meant taking the global list; here it means no page.
    EXPECT_EQ(same->errorPages->bodyLists[XMLCfg_ErrPageReqFilter200], nullptr);
    ASSERT_NE(own->errorPages->bodyLists[XMLCfg_ErrPageReqFilter200], nullptr);
    EXPECT_NE(own->errorPages->bodyLists[XMLCfg_ErrPageReqFilter200], rf);
    EXPECT_EQ(rf->refCount, 1);

    // A page larger than a small buffer goes into document-sized buffers.
    wxcaDocBufListT *large = global->bodyLists[XMLCfg_ErrPageDerodudavovoz];
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(wxhtresGetStatusCode(large->response), 503u);
    EXPECT_STREQ(StoredReason(large->response).c_str(), "Arcady Service Unavailable");
    EXPECT_EQ(large->isSmallDocument, 0u);
    EXPECT_EQ(large->body.pFirst->size, cache_documentBufferDataSize);
    EXPECT_EQ(Body(large), big);
    EXPECT_EQ(none->errorPages->bodyLists[XMLCfg_ErrPageDerodudavovoz], large);
    // The global file couldn't be read, so there is no list to hand down and the site's entry
    // stays null as well.
    EXPECT_EQ(none->errorPages->bodyLists[XMLCfg_ErrPageBacklogReached], nullptr);
}

TEST(PreseedErrorPages, StatusLinesOfEveryType)
{
    Configure({});
    XMLCfg_ErrorPagesT *global = NewPages();
    const char *names[XMLCfg_ErrPageCount] = {"t0.html", "t1.html", "t2.html", "t3.html",
                                              "t4.html", "t5.html", "t6.html", "t7.html"};
    for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) global->fileNames[t] = Keep(Page(names[t], "x"));
    globalCfg.globalRules->errorPages = global;
    int rc = 0;
    LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1);
    // The position in the table is the page type. The single 200 stands at position 4, which makes
    // that the type XMLCfg_ErrPageReqFilter200. A reordered enumeration would have to be followed
    // here.
    struct { uint32_t status; const char *reason; } want[XMLCfg_ErrPageCount] = {
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {503, "Arcady Service Unavailable"},
        {403, "Forbidden"}, {200, "OK"}, {500, "Internal Error"}, {403, "Forbidden"}, {404, "Not Found"}};
    for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) {
        ASSERT_NE(global->bodyLists[t], nullptr) << XMLCfg_ErrorPageTypeNames[t];
        EXPECT_EQ(wxhtresGetStatusCode(global->bodyLists[t]->response), want[t].status) << XMLCfg_ErrorPageTypeNames[t];
        EXPECT_STREQ(StoredReason(global->bodyLists[t]->response).c_str(), want[t].reason) << XMLCfg_ErrorPageTypeNames[t];
    }
}

// ---- End-user monitoring -------------------------------------------------------

const char kVindlerHostPort[] = "tavrin-smp-vindler.invalid:5555";

// To be called after Configure, since loading a configuration writes these fields anew.
void MonitoringOn(const std::string &includePath)
{
    globalCfg.vindlerOnPerNode = 1;
    snprintf(globalCfg.gelkPerfFile, sizeof globalCfg.gelkPerfFile, "%s", includePath.c_str());
}

TEST(PreseedVindler, ScriptAndImageAreCachedAndRewritten)
{
    Configure({NewSite("vindler-site.example:80")});
    const std::string dir = g_files + "/tavrin_smp_vindler";
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/monitor.js", "var gelk = 1;\n");
    // The image is found through the script: same directory and base name, with the ending gif
    // instead of js.
    WriteFile(dir + "/monitor.gif", "GIF89a-bytes");
    const std::string inc = g_files + "/tavrin_smp_vindler_include.html";
    // The tag is in capitals and the src attribute sits on the next line, so the scan must cope
    // with both. The src path is taken below the files directory, which leads to the monitor.js
    // written above.
    WriteFile(inc, "<SCRIPT language=\"javascript\"\n  src=\"/tavrin_smp_vindler/monitor.js\"></SCRIPT>\n");
    EXPECT_EQ(std::string(globalCfg.gelkPerfFile), inc) << "the default include file";
    MonitoringOn(inc);
    // A rule of the configuration's own, which the four new ones precede
    // in the list the URI rewriting reads.
    XMLCfg_UrlRewriteRuleT mine{};
    mine.matchString = Keep("/old/");
    mine.matchLen = 5;
    mine.replaceString = Keep("/new/");
    mine.replaceLen = 5;
    XMLCfg_UrlRewriteRuleT *own[1] = {&mine};
    ASSERT_NE(globalCfg.globalCachingRules, nullptr);
    globalCfg.globalCachingRules->urlRewriteRules = own;
    globalCfg.globalCachingRules->numUrlRewriteRules = 1;
    XMLCfg_SiteT *def = NewSite("vindler-default.example:80");
    // The monitoring documents are keyed by the fixed host in kVindlerHostPort but belong to this
    // site, which isn't in the site list.
    globalCfg.globalRules->defaultSite = def;

    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    ASSERT_EQ(rc, 1) << out;
    // The image is read from monitor.gif but cached under this other name.
    const std::string gifUri = "/tavrin_smp_vindler/tavrin_smp_vindler.gif";
    EXPECT_NE(out.find("[VAZ-09614] [main] [ecid: ] Built-in documents cached:\n        " + PrintableKey(kVindlerHostPort, "/tavrin_smp_vindler/monitor.js") +
                       "\n        " + PrintableKey(kVindlerHostPort, gifUri) + "\n"),
              std::string::npos)
        << out;
    wxcaDocT *js = Lookup(kVindlerHostPort, "/tavrin_smp_vindler/monitor.js");
    wxcaDocT *gif = Lookup(kVindlerHostPort, gifUri);
    ASSERT_NE(js, nullptr);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(js->docSource, static_cast<uint32_t>(wxcaDocSourcePing));
    EXPECT_EQ(js->site, def);
    EXPECT_EQ(Body(ListOf(js)), "var gelk = 1;\n");
    EXPECT_EQ(wxhtresGetStatusCode(ListOf(js)->response), 200u);
    EXPECT_STREQ(StoredValue(ListOf(js)->response, "Content-Type"), "application/x-javascript");
    EXPECT_STREQ(StoredValue(ListOf(js)->response, "Surrogate-Control"), "max-age=infinity");
    EXPECT_EQ(ListOf(js)->refCount, 1);
    EXPECT_EQ(Body(ListOf(gif)), "GIF89a-bytes");
    // The status is 204, yet the twelve bytes of the image are kept as the body.
    EXPECT_EQ(wxhtresGetStatusCode(ListOf(gif)->response), 204u);
    EXPECT_STREQ(StoredValue(ListOf(gif)->response, "Content-Type"), "image/gif");
    EXPECT_EQ(ListOf(gif)->isSmallDocument, 1u);

    const XMLCfg_GlobalCachingRulesT *rules = globalCfg.globalCachingRules;
    ASSERT_EQ(rules->numUrlRewriteRules, 5);
    // Image before script, once for http and once for https. The match strings repeat; the scheme
    // and the replacement tell the pairs apart.
    const char *match[4] = {"/tavrin_smp_vindler/tavrin_smp_vindler.gif", "/tavrin_smp_vindler/monitor.js",
                            "/tavrin_smp_vindler/tavrin_smp_vindler.gif", "/tavrin_smp_vindler/monitor.js"};
    const std::string rep[4] = {"http://tavrin-smp-vindler.invalid:5555/tavrin_smp_vindler/tavrin_smp_vindler.gif",
                                "http://tavrin-smp-vindler.invalid:5555/tavrin_smp_vindler/monitor.js",
                                "https://tavrin-smp-vindler.invalid:5555/tavrin_smp_vindler/tavrin_smp_vindler.gif",
                                "https://tavrin-smp-vindler.invalid:5555/tavrin_smp_vindler/monitor.js"};
    for (int i = 0; i < 4; ++i) {
        const XMLCfg_UrlRewriteRuleT *r = rules->urlRewriteRules[i];
        ASSERT_NE(r, nullptr) << i;
        EXPECT_STREQ(r->matchString, match[i]) << i;
        EXPECT_EQ(r->matchLen, strlen(match[i])) << i;
        EXPECT_EQ(r->replaceString, rep[i]) << i;
        EXPECT_EQ(r->replaceLen, rep[i].size()) << i;
        EXPECT_EQ(r->matchType, 1u) << "SUBSTRING";
        EXPECT_EQ(r->ignoreCase, 0u);
        EXPECT_EQ(r->replaceType, 2u) << "FULLSTRING";
        EXPECT_EQ(r->replaceScheme, i < 2 ? 1u : 2u) << "http, then https";
    }
    // The list grows from one rule to five, so the configured rule goes from index 0 to index 4.
    // It is still the same object.
    EXPECT_EQ(rules->urlRewriteRules[4], &mine) << "the configured rule moved back";
    // The site's own pages are cached as well.
    EXPECT_NE(Lookup("vindler-site.example:80", kPingUri), nullptr);
}

// A bad include file stops the start, with the message that names why.
TEST(PreseedVindler, BadIncludeFilesStopTheStart)
{
    // The ending must be .html: "inc.htm" and "inc.HTML.txt" give 12712, while a name without any
    // dot fails without a 127xx message. A tag other than SCRIPT, no src, or a path without "js"
    // gives 12713, and an unclosed quote 12714. 13382 covers both a missing include file and a
    // missing script file.
    struct Case {
        const char *file;      // include file name in the files directory ("" for none)
        const char *text;      // its content (null: not written)
        const char *message;   // expected message, "" for none
    } cases[] = {
        {"inc.htm", "<SCRIPT SRC=\"/a/x.js\"></SCRIPT>", "12712"},
        {"inc.HTML.txt", "<SCRIPT SRC=\"/a/x.js\"></SCRIPT>", "12712"},
        {"includefile", "<SCRIPT SRC=\"/a/x.js\"></SCRIPT>", ""},
        {"nosrc.html", "<DIV SRC=\"/a/x.js\"></DIV>", "12713"},
        {"endless.html", "<SCRIPT SRC=\"/a/x.js></SCRIPT>", "12714"},
        {"nojs.html", "<SCRIPT SRC=\"/a/x.txt\"></SCRIPT>", "12713"},
        {"nosrcword.html", "<SCRIPT language=\"javascript\"></SCRIPT>", "12713"},
        {"missing.html", nullptr, "13382"},
        {"noscript.html", "<SCRIPT SRC=\"/absent/x.js\"></SCRIPT>", "13382"},
    };
    for (const Case &c : cases) {
        // A script path that holds "js" somewhere in the temporary directory
        // cannot show the missing "js".
        if (strcmp(c.file, "nojs.html") == 0 && strcasestr(g_files.c_str(), "js")) continue;
        // The same host can serve every round because no round gets as far as caching its pages,
        // as the last check of the loop confirms.
        Configure({NewSite("vindler-bad.example:80")});
        std::string path = g_files + "/" + c.file;
        if (c.text) WriteFile(path, c.text);
        MonitoringOn(path);
        int rc = 0;
        std::string out = LoadAndCapture(&rc);
        EXPECT_EQ(rc, 0) << c.file << ": " << out;
        if (*c.message) {
            EXPECT_NE(out.find(std::string("[ERROR:32] [VAZ-") + c.message + "] [main] "), std::string::npos) << c.file << ": " << out;
        } else {
            EXPECT_FALSE(AnyVindlerMessage(out)) << c.file << ": " << out;
        }
        EXPECT_EQ(Lookup("vindler-bad.example:80", kPingUri), nullptr) << "loading stopped before the pages";
    }
    // A relative include path has no directory: 12715.
    Configure({});
    MonitoringOn("include.html");
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(HasEvent(out, 12715)) << out;
    // The missing image is reported with its path.
    const std::string dir = g_files + "/img";
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/only.js", "x");
    // The script exists and its image doesn't, so "/img/only.js" must lead to a message that names
    // only.gif in the same directory.
    WriteFile(g_files + "/onlyjs.html", "<script src=\"/img/only.js\"></script>");
    Configure({});
    MonitoringOn(g_files + "/onlyjs.html");
    out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(HasEvent(out, 13382, "End-user monitoring script file " + dir + "/only.gif")) << out;
}

// Monitoring off for the node: the include file is not looked at.
TEST(PreseedVindler, OffForTheNode)
{
    Configure({});
    globalCfg.vindlerOnPerNode = 0;
    // A path that would stop the start if it were read: the directory doesn't exist and the ending
    // is .htm. A result of 1 thus proves that the switch is tested first.
    snprintf(globalCfg.gelkPerfFile, sizeof globalCfg.gelkPerfFile, "%s", "/nonexistent/x.htm");
    int rc = 0;
    std::string out = LoadAndCapture(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(AnyVindlerMessage(out)) << out;
}

// The internal responses' status table.
TEST(PreseedInternalResponses, PhraseTable)
{
    struct { uint32_t type, status; const char *phrase; } want[] = {
        {1, 200, "OK"}, {3, 200, "OK"}, {5, 204, "No Content"}, {12, 403, "Forbidden"}, {13, 403, "Forbidden"},
        {15, 404, "Not Found"}, {19, 500, "Internal Error"}, {21, 503, "Service Unavailable"},
        {22, 503, "Arcady Service Unavailable"}, {23, 504, "Gateway Timeout"}};
    for (auto &w : want) {
        // The type is the index into the table, so inserting an entry would shift the phrases of
        // all later types.
        EXPECT_EQ(wxfeiresPhrase[w.type].status, w.status) << w.type;
        EXPECT_STREQ(wxfeiresPhrase[w.type].phrase, w.phrase) << w.type;
    }
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    // The test takes its own reference, as a document would, and the release at the end gives it
    // back.
    ++l->refCount;
    EXPECT_EQ(wxfeiresDraftCommonHdrs(l->response, nullptr, 28, nullptr, nullptr, nullptr, nullptr), 2) << "no type 28";
    // Seconds since 1970: 9075 full days and 31777 seconds, which is 08:49:37 on 6 November 1994,
    // the Date value expected below.
    int64_t when = 784111777;
    // Type 15 stands for 404 "Not Found". A phrase passed in replaces the one from the table, but
    // the status still comes from the type.
    EXPECT_EQ(wxfeiresDraftCommonHdrs(l->response, &when, 15, nullptr, "private", "text/plain", "Gone Away"), 0);
    EXPECT_EQ(wxhtresGetStatusCode(l->response), 404u);
    EXPECT_STREQ(StoredReason(l->response).c_str(), "Gone Away");
    EXPECT_STREQ(StoredValue(l->response, "Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_STREQ(StoredValue(l->response, "Content-Type"), "text/plain");
    EXPECT_STREQ(StoredValue(l->response, "Cache-Control"), "private");
    EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 0);
}
}  // namespace
