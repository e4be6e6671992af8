// The qualifying test of the NetUser threads' hit road: a fresh plain hit
// qualifies, every reason to hand over is taken by the fact that names it,
// the first reason in the list's order wins, and each answer is counted
// once, whatever thread asks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "frontend/wxfe.h"
#include "heuristics/heuristics.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace {
wxfeHitFactsT FreshHit(void)
{
    wxfeHitFactsT f{};
    f.portType = XMLCfg_PortNorm;
    f.methodType = WXHT_M_GET;
    f.bSiteResolved = 1;
    f.bLookedUp = 1;
    f.lookup = wxcaLookupFound;
    f.docType = wxcaDocPlain;
    f.decision = HeuristicsFresh;
    return f;
}

std::vector<uint64_t> Counts(void)
{
    std::vector<uint64_t> c;
    for (uint32_t r = 0; r < wxfeHoCount; ++r) c.push_back(wxfeHitRoadCount(r));
    return c;
}

// Asks once and checks that exactly the answer's count moved, by one.
void ExpectAnswer(const wxfeHitFactsT &f, uint32_t want, const char *what)
{
    const std::vector<uint64_t> before = Counts();
    EXPECT_EQ(wxfeHitRoadQualify(&f), want) << what;
    const std::vector<uint64_t> after = Counts();
    for (uint32_t r = 0; r < wxfeHoCount; ++r)
        EXPECT_EQ(after[r] - before[r], r == want ? 1u : 0u) << what << ": count of " << wxfeHoText[r];
}

// Looks once at the bytes of a request on port, which the look must pass
// on whole, and checks that exactly the answer's count moved, by one.
void ExpectLook(HTTP_PortInfo *port, std::string text, uint32_t want, const char *what)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.ppiPort = port;
    const std::vector<uint64_t> before = Counts();
    uint32_t n = static_cast<uint32_t>(text.size());
    EXPECT_EQ(wxfeHitRoadLook(ctx.get(), nullptr, text.data(), &n), WXNET_LOOK_PASS) << what;
    EXPECT_EQ(n, text.size()) << what;
    const std::vector<uint64_t> after = Counts();
    for (uint32_t r = 0; r < wxfeHoCount; ++r)
        EXPECT_EQ(after[r] - before[r], r == want ? 1u : 0u) << what << ": count of " << wxfeHoText[r];
}

TEST(HitRoadQualify, OneRowPerReasonEachCounted)
{
    struct Case {
        const char *what;
        void (*change)(wxfeHitFactsT *);
        uint32_t want;
    } cases[] = {
        {"fresh GET", [](wxfeHitFactsT *) {}, wxfeHoNone},
        {"reread pending", [](wxfeHitFactsT *f) { f->bReconfPending = 1; }, wxfeHoReconf},
        {"fresh HEAD", [](wxfeHitFactsT *f) { f->methodType = WXHT_M_HEAD; }, wxfeHoNone},
        {"fresh GET with a query", [](wxfeHitFactsT *f) { f->methodType = WXHT_M_GETQUERY; }, wxfeHoNone},
        {"statistics port", [](wxfeHitFactsT *f) { f->portType = XMLCfg_PortStats; }, wxfeHoPort},
        {"invalidation port", [](wxfeHitFactsT *f) { f->portType = XMLCfg_PortInval; }, wxfeHoPort},
        {"administration port", [](wxfeHitFactsT *f) { f->portType = XMLCfg_PortAdmin; }, wxfeHoPort},
        {"TLS", [](wxfeHitFactsT *f) { f->bTls = 1; }, wxfeHoTls},
        {"POST", [](wxfeHitFactsT *f) { f->methodType = WXHT_M_POST; }, wxfeHoMethod},
        {"no method known", [](wxfeHitFactsT *f) { f->methodType = 0; }, wxfeHoMethod},
        {"GET with a body", [](wxfeHitFactsT *f) { f->bHasBody = 1; }, wxfeHoBody},
        {"hand-off prefix", [](wxfeHitFactsT *f) { f->bHandoff = 1; }, wxfeHoHandoff},
        {"cookie cache", [](wxfeHitFactsT *f) { f->bCookieCache = 1; }, wxfeHoCookieCache},
        {"host against target", [](wxfeHitFactsT *f) { f->bBadForm = 1; }, wxfeHoBadForm},
        {"ping header", [](wxfeHitFactsT *f) { f->bPing = 1; }, wxfeHoPing},
        {"inter-cache header", [](wxfeHitFactsT *f) { f->bInterCache = 1; }, wxfeHoInterCache},
        {"request id", [](wxfeHitFactsT *f) { f->bRequestId = 1; }, wxfeHoRequestId},
        {"client-certificate headers", [](wxfeHitFactsT *f) { f->bClientCertHdrs = 1; }, wxfeHoClientCertHdrs},
        {"no site", [](wxfeHitFactsT *f) { f->bSiteResolved = 0; }, wxfeHoSite},
        {"request filter", [](wxfeHitFactsT *f) { f->bNeedsFiber = 1; }, wxfeHoFilter},
        {"stripe being written", [](wxfeHitFactsT *f) { f->bStoreBusy = 1; }, wxfeHoStoreBusy},
        {"miss", [](wxfeHitFactsT *f) { f->lookup = wxcaLookupNotFound; }, wxfeHoMiss},
        {"full master", [](wxfeHitFactsT *f) { f->lookup = wxcaLookupFullMaster; f->docType = wxcaDocFullMaster; },
         wxfeHoVariant},
        {"empty master", [](wxfeHitFactsT *f) { f->lookup = wxcaLookupEmptyMaster; f->docType = wxcaDocEmptyMaster; },
         wxfeHoVariant},
        {"secured or versioned", [](wxfeHitFactsT *f) { f->bValidated = 1; }, wxfeHoValidation},
        {"being filled", [](wxfeHitFactsT *f) { f->bNoBody = 1; }, wxfeHoIncomplete},
        {"stale", [](wxfeHitFactsT *f) { f->decision = HeuristicsServeStale; }, wxfeHoNotFresh},
        {"to refresh", [](wxfeHitFactsT *f) { f->decision = HeuristicsRefresh; }, wxfeHoNotFresh},
        {"expired", [](wxfeHitFactsT *f) { f->decision = HeuristicsExpired; }, wxfeHoNotFresh},
        {"to validate", [](wxfeHitFactsT *f) { f->decision = HeuristicsValidate; }, wxfeHoNotFresh},
        {"page assembly", [](wxfeHitFactsT *f) { f->esiType = 1; }, wxfeHoEsi},
        {"transformation", [](wxfeHitFactsT *f) { f->bXslt = 1; }, wxfeHoXslt},
        {"gzip to a client that does not take it", [](wxfeHitFactsT *f) { f->bNeedsIdentity = 1; }, wxfeHoIdentity},
        {"single sign-on", [](wxfeHitFactsT *f) { f->bSso = 1; }, wxfeHoSso},
        {"cookies on a copy a rule kept", [](wxfeHitFactsT *f) { f->bRuleCopyRefused = 1; }, wxfeHoRuleCopy},
        {"monitoring", [](wxfeHitFactsT *f) { f->bMonitoring = 1; }, wxfeHoMonitoring},
        {"debug text", [](wxfeHitFactsT *f) { f->bDebugText = 1; }, wxfeHoDebugText},
        {"request log", [](wxfeHitFactsT *f) { f->bRequestLog = 1; }, wxfeHoRequestLog},
        {"session tags", [](wxfeHitFactsT *f) { f->bSessionTags = 1; }, wxfeHoSessionTags},
        {"availability page", [](wxfeHitFactsT *f) { f->bAvailability = 1; }, wxfeHoAvailability},
        {"answer not formed", [](wxfeHitFactsT *f) { f->bUnformed = 1; }, wxfeHoUnformed},
        {"no room for the log line", [](wxfeHitFactsT *f) { f->bNoLogRoom = 1; }, wxfeHoLogRoom},
        // Room is promised only for an answer that was formed.
        {"not formed, no room", [](wxfeHitFactsT *f) { f->bUnformed = 1; f->bNoLogRoom = 1; }, wxfeHoUnformed},
        // The request's rows come before the document's.
        {"debug text of a miss", [](wxfeHitFactsT *f) { f->bDebugText = 1; f->lookup = wxcaLookupNotFound; },
         wxfeHoDebugText},
        // An answer is formed only once every other row let the hit through.
        {"stale, not formed", [](wxfeHitFactsT *f) { f->decision = HeuristicsRefresh; f->bUnformed = 1; },
         wxfeHoNotFresh},
        // Several reasons: the first in the list's order is the one named.
        {"TLS POST", [](wxfeHitFactsT *f) { f->bTls = 1; f->methodType = WXHT_M_POST; }, wxfeHoTls},
        // The cookie cache serves TLS connections only: named before TLS.
        {"TLS with the cookie cache", [](wxfeHitFactsT *f) { f->bTls = 1; f->bCookieCache = 1; }, wxfeHoCookieCache},
        {"stale page assembly", [](wxfeHitFactsT *f) { f->decision = HeuristicsRefresh; f->esiType = 1; },
         wxfeHoNotFresh},
        {"busy stripe over a miss", [](wxfeHitFactsT *f) { f->bStoreBusy = 1; f->lookup = wxcaLookupNotFound; },
         wxfeHoStoreBusy},
    };
    std::set<uint32_t> taken;
    for (const Case &c : cases) {
        wxfeHitFactsT f = FreshHit();
        c.change(&f);
        ExpectAnswer(f, c.want, c.what);
        taken.insert(c.want);
    }
    EXPECT_EQ(taken.size(), wxfeHoCount) << "every reason taken at least once";
}

TEST(HitRoadQualify, BeforeTheLookupOnlyTheRequestIsAsked)
{
    // The document's facts are not looked at before the lookup, and a
    // request that qualifies so far is not counted yet: it is counted
    // once, when it is asked again after the lookup.
    wxfeHitFactsT f = FreshHit();
    f.bLookedUp = 0;
    f.lookup = wxcaLookupNotFound;
    f.decision = 0;
    const std::vector<uint64_t> before = Counts();
    EXPECT_EQ(wxfeHitRoadQualify(&f), wxfeHoNone);
    EXPECT_EQ(Counts(), before);
    f.bTls = 1;
    ExpectAnswer(f, wxfeHoTls, "TLS before the lookup");
}

// Threads that each ask each times for a fresh hit and for a miss.
std::vector<std::thread> CountingThreads(int threads, int each)
{
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([each] {
            wxfeHitFactsT hit = FreshHit(), miss = FreshHit();
            miss.lookup = wxcaLookupNotFound;
            for (int i = 0; i < each; ++i) {
                (void)wxfeHitRoadQualify(&hit);
                (void)wxfeHitRoadQualify(&miss);
            }
        });
    return ts;
}

TEST(HitRoadQualify, CountsOfEveryThreadAreFolded)
{
    constexpr int kThreads = 4, kEach = 10000;
    const uint64_t served = wxfeHitRoadCount(wxfeHoNone), misses = wxfeHitRoadCount(wxfeHoMiss);
    for (std::thread &t : CountingThreads(kThreads, kEach)) t.join();
    EXPECT_EQ(wxfeHitRoadCount(wxfeHoNone) - served, uint64_t{kThreads} * kEach);
    EXPECT_EQ(wxfeHitRoadCount(wxfeHoMiss) - misses, uint64_t{kThreads} * kEach);
    EXPECT_EQ(wxfeHitRoadCount(wxfeHoCount), 0u);
}

// The answers' statistics group: a row per reason named by its text.  The
// counts of other threads wait in their cells until the thread that
// stands for the MainService thread folds them; its own are counted at
// once.  ThreadSanitizer sees the rows written on that thread only.
std::atomic<std::thread::id> g_main;
int IsMain(void) { return std::this_thread::get_id() == g_main.load() ? 1 : 0; }
void NoResume(void) {}
const wxtdMainServiceHostT kHost = {NoResume, IsMain};

std::string RowName(const wxfeHitRoadX &r)
{
    return r.name.Buffer ? std::string(r.name.Buffer, r.name.nBufferLen) : std::string();
}

TEST(HitRoadAnswerRows, NamedByTheListAndCountedFromEveryThread)
{
    wxsmInitWithConfig();
    ASSERT_NE(wxsmRootBlk_x, nullptr);
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    wxsmExecuteInitialize();
    g_main.store(std::this_thread::get_id());
    wxtdThread_SetMainServiceHost(&kHost);
    wxsmTcellStartUp();
    wxfeHitRoadX *rows = wxsmRow_wxfeHitRoadX(wxsmRootBlk_p.load(std::memory_order_acquire));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->hdr.Nelem, wxfeHoCount);
    // Counted from here on (a repeated run finds the rows of the last).
    std::vector<uint64_t> before;
    for (uint32_t r = 0; r < wxfeHoCount; ++r) {
        EXPECT_EQ(RowName(rows[r]), wxfeHoText[r]) << r;
        before.push_back(wxsmStatGet(rows[r].AnswerCount.curSinceReset));
    }

    // Here, on the MainService thread: at once.
    wxfeHitFactsT post = FreshHit();
    post.methodType = WXHT_M_POST;
    ASSERT_EQ(wxfeHitRoadQualify(&post), wxfeHoMethod);
    EXPECT_EQ(wxsmStatGet(rows[wxfeHoMethod].AnswerCount.curSinceReset) - before[wxfeHoMethod], 1u);

    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> ts = CountingThreads(kThreads, kEach);
    // Folds while the threads count: a row never shows more than was counted.
    for (int i = 0; i < 50; ++i) {
        (void)wxsmTcellFold();
        EXPECT_LE(wxsmStatGet(rows[wxfeHoNone].AnswerCount.curSinceReset) - before[wxfeHoNone], uint64_t{kThreads} * kEach);
        std::this_thread::yield();
    }
    for (std::thread &t : ts) t.join();
    (void)wxsmTcellFold();
    for (uint32_t r = 0; r < wxfeHoCount; ++r) {
        const uint64_t want = r == wxfeHoNone || r == wxfeHoMiss ? uint64_t{kThreads} * kEach : r == wxfeHoMethod ? 1 : 0;
        EXPECT_EQ(wxsmStatGet(rows[r].AnswerCount.curSinceReset) - before[r], want) << wxfeHoText[r];
    }
    wxsmTcellShutdown();
    wxtdThread_SetMainServiceHost(nullptr);
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

// The configuration guard: a road that has entered keeps a pending reread
// waiting, a road that finds a reread pending does not enter, and the
// settings a reread changes are never seen half-changed.  The settings are
// plain fields, so that ThreadSanitizer finds a read that the guard lets
// overlap a change.
TEST(HitRoadGuard, ARoadInTheRoadHoldsTheRereadOff)
{
    ASSERT_EQ(wxfeHitRoadEnter(), 1);
    wxfeHitRoadReconfBegin();
    EXPECT_EQ(wxfeHitRoadReconfQuiet(), 0) << "this thread is still in the road";
    int other = -1;
    std::thread([&other] { other = wxfeHitRoadEnter(); }).join();
    EXPECT_EQ(other, 0) << "a reread pending keeps new roads out";
    wxfeHitRoadLeave();
    EXPECT_EQ(wxfeHitRoadReconfQuiet(), 1);
    wxfeHitRoadReconfEnd();
    std::thread([&other] {
        other = wxfeHitRoadEnter();
        if (other) wxfeHitRoadLeave();
    }).join();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(wxfeHitRoadReconfQuiet(), 1);
}

TEST(HitRoadGuard, RereadsNeverMeetARoadReadingTheSettings)
{
    struct Settings {
        uint64_t generation;
        uint64_t copy;   // always equal to generation between changes
    };
    Settings settings{0, 0};
    constexpr int kReaders = 4, kChanges = 300;
    std::atomic<int> stop{0}, torn{0};
    std::atomic<uint64_t> entered{0}, held{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!wxfeHitRoadEnter()) {
                    held.fetch_add(1);
                    std::this_thread::yield();
                    continue;
                }
                const uint64_t g = settings.generation;
                std::this_thread::yield();
                if (settings.copy != g) torn.fetch_add(1);
                wxfeHitRoadLeave();
                entered.fetch_add(1);
            }
        });
    for (int c = 0; c < kChanges; ++c) {
        wxfeHitRoadReconfBegin();
        while (!wxfeHitRoadReconfQuiet()) std::this_thread::yield();
        ++settings.generation;
        std::this_thread::yield();
        settings.copy = settings.generation;
        wxfeHitRoadReconfEnd();
        // Roads get in between the changes.
        const uint64_t e = entered.load();
        while (entered.load() == e) std::this_thread::yield();
    }
    stop = 1;
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(settings.copy, uint64_t{kChanges});
    EXPECT_GT(entered.load(), uint64_t{kChanges});
    EXPECT_EQ(wxfeHitRoadReconfQuiet(), 1);
}
}  // namespace

// The look at a request's first bytes: a whole head is parsed and its
// request part asked, with the first reason counted; bytes that are not
// one whole, valid head are left to the fiber uncounted.  No site is
// configured here, so a plain GET on the client port stops at that row.
TEST(HitRoadLook, AWholeHeadIsAskedByItsRequestPart)
{
    HTTP_PortInfo norm{}, stats{}, tls{};
    norm.portType = XMLCfg_PortNorm;
    stats.portType = XMLCfg_PortStats;
    tls.portType = XMLCfg_PortNorm;
    // Only its presence is read.
    tls.sslCtx = reinterpret_cast<wxnetsslCtxT *>(&tls);
    const uint32_t kNothing = wxfeHoCount;
    struct Case {
        const char *what;
        HTTP_PortInfo *port;
        const char *bytes;
        uint32_t want;
    } cases[] = {
        {"a plain GET", &norm, "GET /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoSite},
        {"a HEAD", &norm, "HEAD /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoSite},
        {"blank lines first", &norm, "\r\n\r\nGET /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoSite},
        {"pipelined: the first head", &norm, "GET /a HTTP/1.1\r\nHost: a\r\n\r\nPOST /b HTTP/1.1\r\n", wxfeHoSite},
        {"the statistics port", &stats, "GET /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoPort},
        {"TLS", &tls, "GET /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoTls},
        {"a POST", &norm, "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nx", wxfeHoMethod},
        {"a PUT", &norm, "PUT /a HTTP/1.1\r\nHost: a\r\n\r\n", wxfeHoMethod},
        {"a GET with a length", &norm, "GET /a HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nxy", wxfeHoBody},
        {"a GET chunked", &norm, "GET /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         wxfeHoBody},
        {"a head not whole", &norm, "GET /a HTTP/1.1\r\nHost: a\r\n", kNothing},
        {"a request line not whole", &norm, "GET /a HT", kNothing},
        {"only blank lines", &norm, "\r\n\r\n", kNothing},
        {"no request", &norm, "\x16\x03\x01\x02\x01 hello\r\n\r\n", kNothing},
    };
    for (const Case &c : cases) {
        ExpectLook(c.port, c.bytes, c.want, c.what);
    }
}

// The site of a whole head is resolved on the thread that read it, as the
// fiber resolves it: a site that needs nothing of a fiber lets the request
// on to the lookup (with nothing stored here, a miss), one with request filters,
// authentication, a client-certificate rule or an HTTPS-only prefix is
// handed over, and so is a host of no site.  Sites with URL prefixes are
// not resolved there (their paths are normalised in the MainService
// thread's buffer).
TEST(HitRoadLook, TheSiteIsResolvedWhereTheHeadWasRead)
{
    char sslOnly[] = "/secure";
    XMLCfg_SiteCfgT plain{}, filtered{}, auth{}, cert{}, https{};
    struct SiteRow {
        XMLCfg_SiteCfgT *site;
        const char *hostPort;
    } siteRows[] = {{&plain, "plain:80"}, {&filtered, "filtered:80"}, {&auth, "auth:80"}, {&cert, "cert:80"},
                    {&https, "https:80"}};
    XMLCfg_SiteCfgT *table[5];
    for (int i = 0; i < 5; ++i) {
        siteRows[i].site->siteID = static_cast<uint32_t>(i + 1);
        siteRows[i].site->siteHostPort = {static_cast<uint32_t>(strlen(siteRows[i].hostPort)),
                                          const_cast<char *>(siteRows[i].hostPort)};
        table[i] = siteRows[i].site;
    }
    filtered.hasRequestFilters = 1;
    auth.siteAuthentication = 1;
    cert.clientCert = 1;
    https.siteSSLOnlyPrefix = sslOnly;
    XMLCfg_SiteCfgT **const savedSites = globalCfg.siteCfgs;
    const int32_t savedCount = globalCfg.numSites, savedPrefixes = globalCfg.numSitesWithUrlPrefix;
    globalCfg.siteCfgs = table;
    globalCfg.numSites = 5;

    HTTP_PortInfo norm{};
    norm.portType = XMLCfg_PortNorm;
    struct Case {
        const char *what;
        const char *bytes;
        int32_t prefixes;
        uint32_t want;
    } cases[] = {
        {"a plain site", "GET /a HTTP/1.1\r\nHost: plain\r\n\r\n", 0, wxfeHoMiss},
        {"its host in another case and with its port", "GET /a HTTP/1.1\r\nHost: PLAIN:80\r\n\r\n", 0, wxfeHoMiss},
        {"an absolute URI", "GET http://plain/a HTTP/1.1\r\nHost: plain\r\n\r\n", 0, wxfeHoMiss},
        {"an absolute URI naming another host", "GET http://plain/a HTTP/1.1\r\nHost: x\r\n\r\n", 0, wxfeHoBadForm},
        {"a HEAD", "HEAD /a HTTP/1.1\r\nHost: plain\r\n\r\n", 0, wxfeHoMiss},
        {"request filters", "GET /a HTTP/1.1\r\nHost: filtered\r\n\r\n", 0, wxfeHoFilter},
        {"authentication", "GET /a HTTP/1.1\r\nHost: auth\r\n\r\n", 0, wxfeHoFilter},
        {"client certificates", "GET /a HTTP/1.1\r\nHost: cert\r\n\r\n", 0, wxfeHoFilter},
        {"an HTTPS-only prefix", "GET /a HTTP/1.1\r\nHost: https\r\n\r\n", 0, wxfeHoFilter},
        {"no such site", "GET /a HTTP/1.1\r\nHost: elsewhere\r\n\r\n", 0, wxfeHoSite},
        {"another port", "GET /a HTTP/1.1\r\nHost: plain:8080\r\n\r\n", 0, wxfeHoSite},
        {"sites with URL prefixes", "GET /a HTTP/1.1\r\nHost: plain\r\n\r\n", 1, wxfeHoSite},
    };
    for (const Case &c : cases) {
        globalCfg.numSitesWithUrlPrefix = c.prefixes;
        auto ctx = std::make_unique<wxfeCtxT>();
        ctx->magic = wxfeCtxMagic;
        ctx->req.ppiPort = &norm;
        const std::vector<uint64_t> before = Counts();
        std::string text(c.bytes);
        uint32_t n = static_cast<uint32_t>(text.size());
        EXPECT_EQ(wxfeHitRoadLook(ctx.get(), nullptr, text.data(), &n), WXNET_LOOK_PASS) << c.what;
        EXPECT_EQ(n, text.size()) << c.what;
        const std::vector<uint64_t> after = Counts();
        for (uint32_t r = 0; r < wxfeHoCount; ++r)
            EXPECT_EQ(after[r] - before[r], r == c.want ? 1u : 0u) << c.what << ": count of " << wxfeHoText[r];
    }
    globalCfg.siteCfgs = savedSites;
    globalCfg.numSites = savedCount;
    globalCfg.numSitesWithUrlPrefix = savedPrefixes;
}

// Requests of one thread that name the same host one after another: each
// is resolved by the site table as it is when it comes (a host whose site
// moved, or whose site now has the key of another port), never by what
// the thread resolved for the same host before.
TEST(HitRoadLook, TheSameHostAgainIsResolvedByTheSitesOfTheMoment)
{
    XMLCfg_SiteCfgT plain{}, filtered{};
    char plainKey[] = "plain:80", otherKey[] = "other:80", sslKey[] = "plain:443";
    plain.siteID = 1;
    filtered.siteID = 2;
    filtered.hasRequestFilters = 1;
    XMLCfg_SiteCfgT *table[2] = {&plain, &filtered};
    XMLCfg_SiteCfgT **const savedSites = globalCfg.siteCfgs;
    const int32_t savedCount = globalCfg.numSites, savedPrefixes = globalCfg.numSitesWithUrlPrefix;
    globalCfg.siteCfgs = table;
    globalCfg.numSites = 2;
    globalCfg.numSitesWithUrlPrefix = 0;
    auto key = [](char *k) { return wxtx{static_cast<uint32_t>(strlen(k)), k}; };

    HTTP_PortInfo norm{};
    norm.portType = XMLCfg_PortNorm;
    struct Case {
        const char *what;
        char *plainHost, *filteredHost;   // the sites' host keys now
        HTTP_PortInfo *port;
        const char *host;
        uint32_t want;
    } cases[] = {
        {"the plain site", plainKey, otherKey, &norm, "plain", wxfeHoMiss},
        {"again", plainKey, otherKey, &norm, "plain", wxfeHoMiss},
        {"moved to the filtered site", otherKey, plainKey, &norm, "plain", wxfeHoFilter},
        {"in another case", otherKey, plainKey, &norm, "PLAIN", wxfeHoFilter},
        {"moved back", plainKey, otherKey, &norm, "PLAIN", wxfeHoMiss},
        {"a site of its key on an HTTPS port", sslKey, otherKey, &norm, "PLAIN", wxfeHoSite},
        {"a site of it again", plainKey, otherKey, &norm, "PLAIN", wxfeHoMiss},
    };
    for (const Case &c : cases) {
        plain.siteHostPort = key(c.plainHost);
        filtered.siteHostPort = key(c.filteredHost);
        ExpectLook(c.port, std::string("GET /a HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n", c.want, c.what);
    }
    globalCfg.siteCfgs = savedSites;
    globalCfg.numSites = savedCount;
    globalCfg.numSitesWithUrlPrefix = savedPrefixes;
}
