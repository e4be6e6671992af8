// Page assembly over fragments served from memory through the fragment
// operations: document order with parallel fetches and the pool limit,
// fragment URLs as the origin sees them, try/except roll-back, alt and
// onerror="continue", nesting up to the depth limit, the internal 304,
// character-set conversion, inline fragments, environments, inline
// invalidation output and the task pool's wake-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <list>
#include <map>

#include "config/xmlcfg.h"
#include "esi_env.h"
#include "http/wxht.h"
#include "invalidation/wxiv.h"
#include "iov/writev.h"
#include "pipeline/wxbr.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace {

// One fragment as the origin (or the cache) answers it.
struct Frag {
    int32_t     status = 200;
    std::string body;
    uint32_t    features = 0;                       // 0x7c: carries ESI markup
    std::string contentType = "text/html";
    std::string etag;
    int32_t     failCode = 0;                       // non-zero: the fetch fails with this result code
    bool        noStart = false;                    // the fetch cannot start
    int32_t     decision = 300;                     // for cached entries
    std::string location;
    int         busyLookups = 0;                    // lookups that find another request fetching it
};

// What the fetch side saw.
struct Seen {
    std::string host, uri, method;
    uint32_t    ssl;
    bool        cookie, auth, ifNoneMatch;
    std::string token;                              // X-Tok header, "-" when absent
    std::string hostHeader;
};

std::list<std::string> g_keep;   // texts that trees and brigades point into

const char *Keep(const std::string &s)
{
    g_keep.push_back(s);
    return g_keep.back().c_str();
}

struct Origin {
    std::map<std::string, Frag> origin;   // by host + uri
    std::map<std::string, Frag> cache;
    std::vector<Seen> seen;
    struct Pending {
        wxesFragmentRecord *rec;
        TaskPool           *pool;
        int32_t             slot;
    };
    std::deque<Pending> pending;
    size_t maxConcurrent = 0;
    std::vector<std::string> stored;
    int released = 0, abandoned = 0, lookups = 0, refetches = 0;
    std::string refetchBody;   // the template's new body when it is fetched again
    wxmmCtx *ctx = nullptr;

    static std::string Key(const wxesFragmentRecord *r) { return std::string(r->req.key.host) + r->req.key.uri; }

    void Fill(wxesFragmentRecord *r, const Frag &f)
    {
        PPC_FragContent &c = r->req.content;
        c = PPC_FragContent{};
        c.status = f.status;
        c.features = f.features;
        const char *b = Keep(f.body);
        c.body = f.body.empty() ? nullptr : wxhtrpbBrigadeInit(b, static_cast<uint32_t>(f.body.size()), 0, ctx);
        c.contentLength = static_cast<int32_t>(f.body.size());
        c.contentType = f.contentType.empty() ? nullptr : Keep(f.contentType);
        c.etag = f.etag.empty() ? nullptr : Keep(f.etag);
        c.location = f.location.empty() ? nullptr : Keep(f.location);
    }

    // Completes the oldest running fetch.
    void CompleteOne()
    {
        Pending p = pending.front();
        pending.pop_front();
        auto it = origin.find(Key(p.rec));
        if (it == origin.end() || it->second.failCode) {
            p.rec->req.fetchFailed = 1;
            p.rec->req.error = it == origin.end() ? 772 : it->second.failCode;
            p.rec->state = wxesRecFailed;
        } else {
            Fill(p.rec, it->second);
            p.rec->state = wxesRecContent;
        }
        TaskPool_signal(p.pool, p.slot);
    }
};

Origin *O(void *p) { return static_cast<Origin *>(p); }
Frag Markup(const std::string &b);

const wxesiFragOpsT kOps = {
    [](void *o, wxesFragmentRecord *r, int, int *busy) -> int32_t {
        *busy = 0;
        auto it = O(o)->cache.find(Origin::Key(r));
        if (it == O(o)->cache.end()) return 0;
        O(o)->Fill(r, it->second);
        if (it->second.busyLookups > 0) {
            it->second.busyLookups--;
            *busy = 1;
        }
        O(o)->lookups++;
        return it->second.decision;
    },
    [](void *, wxesFragmentRecord *, int) {},
    [](void *, wxesFragmentRecord *) {},
    [](void *o, wxesFragmentRecord *r, TaskPool *pool, int32_t slot, int) -> int32_t {
        wxhtreqT *h = r->req.http;
        const wxtx *m = wxhtreqGetMethod(h);
        const wxtx *u = wxhtreqGetURI(h);
        O(o)->seen.push_back(Seen{r->req.host, std::string(u->ptr, u->len), std::string(m->ptr, m->len), r->req.ssl,
                                  wxhtreqFindHeader(h, wxhtH_Cookie) != nullptr,
                                  wxhtreqFindHeader(h, wxhtH_Authorization) != nullptr,
                                  wxhtreqFindHeader(h, wxhtH_IfNoneMatch) != nullptr, [h] {
                                      wxhthdrItemT *t = wxhtreqFindFirstHeaderByName(h, "X-Tok");
                                      const wxtx *v = t ? wxhtreqGetHeaderValue(t) : nullptr;
                                      return v && v->ptr ? std::string(v->ptr, v->len) : std::string("-");
                                  }(),
                                  [h] {
                                      const wxtx *v = wxhtreqGetHost(h);
                                      return v && v->ptr ? std::string(v->ptr, v->len) : std::string();
                                  }()});
        auto it = O(o)->origin.find(Origin::Key(r));
        if (it != O(o)->origin.end() && it->second.noStart) return 0;
        O(o)->pending.push_back(Origin::Pending{r, pool, slot});
        O(o)->maxConcurrent = std::max(O(o)->maxConcurrent, O(o)->pending.size());
        return 1;
    },
    [](void *o, wxesFragmentRecord *r) { O(o)->stored.push_back(Origin::Key(r)); },
    [](void *o, wxesFragmentRecord *, int) { O(o)->released++; },
    [](void *o, wxesFragmentRecord *r, TaskPool *, int32_t) {
        auto &q = O(o)->pending;
        q.erase(std::remove_if(q.begin(), q.end(), [r](const Origin::Pending &p) { return p.rec == r; }), q.end());
        O(o)->abandoned++;
    },
    [](void *o, PPC_FragReq *tmpl) -> int32_t {
        O(o)->refetches++;
        if (O(o)->refetchBody.empty()) return 0;
        if (O(o)->refetchBody == "fail") {
            tmpl->fetchFailed = 1;
            return 1;
        }
        Frag f = Markup(O(o)->refetchBody);
        PPC_FragContent &c = tmpl->content;
        const char *type = c.contentType;
        c = PPC_FragContent{};
        c.status = 200;
        c.features = f.features;
        c.body = wxhtrpbBrigadeInit(Keep(f.body), static_cast<uint32_t>(f.body.size()), 0, O(o)->ctx);
        c.contentLength = static_cast<int32_t>(f.body.size());
        c.contentType = type;
        return 1;
    },
    [](void *, const PPC_FragReq *f) -> const char * {
        static std::string a;
        a = "F" + std::to_string(f->cacheStatus);
        return a.c_str();
    },
};

// The result of assembling one page.
struct Result {
    int32_t     state = 0;
    std::string body;
    std::string cacheControl;
    int32_t     pageStatus = 0;
    std::vector<std::string> trace;   // states the page's fiber waited in
};

class Assemble : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool once = false;
        if (!once) {
            once = true;
            wxmmInitWithConfig();
            wxhthdrInitDscByLenTab();
            static XMLCfg_SecurityT sec;
            sec.maxSingleHeaderSize = 8192;
            sec.maxTotalHeaderSize = 65536;
            globalCfg.security = &sec;
            static XMLCfg_CacheNodeT cache;
            globalCfg.thisCache = &cache;
            static XMLCfg_NetInfoT net;
            net.osUseHttp11 = 1;
            globalCfg.netInfo = &net;
            ASSERT_EQ(NLS_Init(), 0);
        }
        globalCfg.maxEsiIncludeDepth = 3;
        o.ctx = TestCtx();
    }
    void TearDown() override { g_keep.clear(); }

    wxhtreqT *Req(const std::string &head)
    {
        std::string t;
        for (char c : head) {
            if (c == '\n') t += "\r\n";
            else t += c;
        }
        t += "\r\n\r\n";
        const char *kept = Keep(t);
        wxhtreqT *r = wxhtreqNew(TestCtx());
        uint32_t len = static_cast<uint32_t>(t.size());
        EXPECT_EQ(wxhtreqFromBuffer(r, kept, &len), 0) << head;
        return r;
    }

    bool pageFromCache = true;   // the page as the cache served it (not fetched on this request)
    bool debug = false;          // a debug request
    Result Run(const std::string &page, const std::string &head = "GET /a/b/page.jsp?x=1 HTTP/1.1\nHost: h",
               const char *pageType = "text/html; charset=utf-8")
    {
        Result res;
        const char *text = Keep(page);
        auto *in = static_cast<PPC_Input *>(wxmmMallocF(TestCtx(), sizeof(PPC_Input), &initValZero_wxmmg, WXMM_COMMENT));
        PPC_InputInit(in, TestCtx());
        PPC_InputAddChunk(in, text, static_cast<int32_t>(page.size()), nullptr);
        auto *store =
            static_cast<PPC_TreeStore *>(wxmmMallocF(TestCtx(), sizeof(PPC_TreeStore), &initValZero_wxmmg, WXMM_COMMENT));
        PPC_TreeStoreInit(store);
        EXPECT_EQ(ESI_DoParsing(store, in, TestCtx()), 0) << page;
        if (!store->templateRoot) return res;
        WriteV_Params vec;
        Net_WritevParams_Init(&vec);
        PPC_Ctx pc{};
        pc.page.content.contentType = pageType;
        wxhtreqT *hr = Req(head);
        if (debug) wxhtreqSetMQDebug(hr);
        EXPECT_EQ(PPC_ProcessESI_Init_x(&pc, TestCtx(), store->templateRoot, in, hr, &vec, &kOps, &o, nullptr), 0);
        pc.page.fromCache = pageFromCache ? 1 : 0;
        int32_t st = 32;
        for (int guard = 0; guard < 10000; ++guard) {
            st = PPC_ProcessESI(&pc, st);
            if (st == PPC_DONE || st < 0) break;
            res.trace.push_back(std::to_string(st));
            // The fiber waits: fetches end, in the order they started,
            // until one wakes it.
            while (pc.pool.waitState != TaskPoolNotWaiting && !o.pending.empty()) o.CompleteOne();
            if (pc.pool.waitState != TaskPoolNotWaiting) {
                ADD_FAILURE() << "the page waits for nothing";
                break;
            }
        }
        res.state = st;
        res.pageStatus = pc.pageStatus;
        res.cacheControl = pc.cacheControl ? pc.cacheControl : "";
        std::string out(vec.nTotalLength, '\0');
        Net_WritevParams_Print(&vec, out.data());
        res.body = out;
        // Fetches still running when the page ends are abandoned.
        PPC_ProcessESI_Cleanup(&pc);
        EXPECT_TRUE(o.pending.empty());
        Net_WritevParams_Destroy(&vec);
        return res;
    }

    Origin o;
};

Frag Body(const std::string &b, int32_t status = 200) { return Frag{status, b, 0, "text/html", "", 0, false, 300, "", 0}; }
Frag Markup(const std::string &b) { return Frag{200, b, 0x7c, "text/html", "", 0, false, 300, "", 0}; }
Frag Failing(int32_t code) { return Frag{200, "", 0, "text/html", "", code, false, 300, "", 0}; }
Frag Redirect(const std::string &to) { return Frag{302, "moved", 0, "text/html", "", 0, false, 300, to, 0}; }

// Pages without fragments: literal text, conditions, variables, blocks.
TEST_F(Assemble, PagesWithoutFragments)
{
    const struct {
        const char *page, *head, *body;
    } cases[] = {
        {"", "GET / HTTP/1.1\nHost: h", ""},
        {"a<esi:remove>gone</esi:remove>b", "GET / HTTP/1.1\nHost: h", "ab"},
        {"<esi:choose><esi:when test=\"$(QUERY_STRING{x})=='2'\">two</esi:when></esi:choose>.",
         "GET /p?x=1 HTTP/1.1\nHost: h", "."},
        {"<esi:choose><esi:when test=\"$(QUERY_STRING{x})=='1'\">one</esi:when><esi:otherwise>other</esi:otherwise>"
         "</esi:choose>",
         "GET /p?x=1 HTTP/1.1\nHost: h", "one"},
        {"<esi:choose><esi:when test=\"$(QUERY_STRING{x})=='9'\">nine</esi:when><esi:otherwise>other</esi:otherwise>"
         "</esi:choose>",
         "GET /p?x=1 HTTP/1.1\nHost: h", "other"},
        {"<esi:try><esi:attempt>tried</esi:attempt><esi:except>caught</esi:except></esi:try>!",
         "GET / HTTP/1.1\nHost: h", "tried!"},
        {"<esi:vars>[$(HTTP_HOST)]</esi:vars>", "GET / HTTP/1.1\nHost: h", "[h]"},
        {"<esi:vars>$(QUERY_STRING{q})</esi:vars>", "GET /p?q=%3Cb%3E HTTP/1.1\nHost: h", "&lt;b&gt;"},
        {"<!--esi x<esi:vars>$(HTTP_HOST)</esi:vars>y-->", "GET / HTTP/1.1\nHost: h", " xhy"},
    };
    for (const auto &c : cases) {
        const Result r = Run(c.page, c.head);
        EXPECT_EQ(r.state, PPC_DONE) << c.page;
        EXPECT_EQ(r.body, c.body) << c.page;
        EXPECT_EQ(r.cacheControl, "max-age=0") << c.page;
    }
}

// Three fragments are fetched at once and written in document order,
// whatever order their fetches end in.
TEST_F(Assemble, FragmentsInParallelInDocumentOrder)
{
    o.origin["h/f1"] = Body("one");
    o.origin["h/f2"] = Body("two");
    o.origin["h/f3"] = Body("three");
    const Result r = Run("<p><esi:include src=\"/f1\"/>|<esi:include src=\"/f2\"/>|<esi:include src=\"/f3\"/></p>");
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "<p>one|two|three</p>");
    EXPECT_EQ(o.maxConcurrent, 3u);
    ASSERT_EQ(o.seen.size(), 3u);
    EXPECT_EQ(o.seen[2].uri, "/f3");
}

// 25 missing fragments with a pool of 20: never more than 20 fetches at
// once, all fetched, output in document order.
TEST_F(Assemble, PoolLimitsParallelFetches)
{
    std::string page, expect;
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        o.origin["h/f" + n] = Body("<" + n + ">");
        page += "<esi:include src=\"/f" + n + "\"/>";
        expect += "<" + n + ">";
    }
    const Result r = Run(page);
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, expect);
    EXPECT_EQ(o.maxConcurrent, 20u);
    EXPECT_EQ(o.seen.size(), 25u);
}

// The look-ahead also fills the pool from the blocks that enclose the
// one being walked.
TEST_F(Assemble, LookAheadReachesEnclosingBlocks)
{
    for (int i = 0; i < 4; ++i) o.origin["h/f" + std::to_string(i)] = Body(std::to_string(i));
    const Result r = Run("<esi:try><esi:attempt><esi:include src=\"/f0\"/></esi:attempt><esi:except>x</esi:except>"
                         "</esi:try><esi:vars><esi:include src=\"/f1\"/></esi:vars><esi:include src=\"/f2\"/>"
                         "<esi:include src=\"/f3\"/>");
    EXPECT_EQ(r.body, "0123");
    // f1 sits in a block not entered yet; f2 and f3 are started with f0.
    EXPECT_EQ(o.maxConcurrent, 3u);
}

// A fragment that another request is fetching: the look-ahead passes it
// by, the walk waits for that fetch when it gets there and then decides
// again.
TEST_F(Assemble, FragmentInFetchByAnotherRequest)
{
    o.origin["h/f0"] = Body("a");
    o.cache["h/c"] = Body("old");
    o.cache["h/c"].decision = 303;
    o.cache["h/c"].busyLookups = 2;
    o.origin["h/c"] = Body("new");
    const Result r = Run("<esi:include src=\"/f0\"/><esi:include src=\"/c\"/>");
    EXPECT_EQ(r.body, "anew");
    ASSERT_EQ(o.seen.size(), 2u);
    EXPECT_EQ(o.seen[1].uri, "/c");
    EXPECT_EQ(o.lookups, 3);
    EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), "33"), r.trace.end());
}

// Fragment URLs as the origin sees them, and what the fragment request
// carries to another host.
TEST_F(Assemble, FragmentUrlsAsTheOriginSeesThem)
{
    const char *head = "GET /a/b/page.jsp?x=1 HTTP/1.1\nHost: h\nCookie: s=1\nAuthorization: Basic eDp5\n"
                       "If-None-Match: \"v\"";
    const struct {
        const char *src, *host, *uri;
        uint32_t ssl;
        bool credentials;
    } cases[] = {
        {"frag.html", "h", "/a/b/frag.html", 0, true},
        {"/top.html?y=2", "h", "/top.html?y=2", 0, true},
        {"HTTPS://other.example/x", "other.example", "/x", 3, false},
        {"http://other.example", "other.example", "/", 0, false},
        {"http://H/same", "H", "/same", 0, true},
        {"sub/$(QUERY_STRING{x})/f?v=$(HTTP_HOST)", "h", "/a/b/sub/1/f?v=h", 0, true},
    };
    for (const auto &c : cases) {
        o = Origin{};
        o.ctx = TestCtx();
        const Result r = Run(std::string("<esi:include src=\"") + c.src + "\" onerror=\"continue\"/>", head);
        EXPECT_EQ(r.state, PPC_DONE) << c.src;
        ASSERT_EQ(o.seen.size(), 1u) << c.src;
        EXPECT_EQ(o.seen[0].host, c.host) << c.src;
        EXPECT_EQ(o.seen[0].hostHeader, c.host) << c.src;
        EXPECT_EQ(o.seen[0].uri, c.uri) << c.src;
        EXPECT_EQ(o.seen[0].ssl, c.ssl) << c.src;
        EXPECT_EQ(o.seen[0].method, "GET") << c.src;
        EXPECT_EQ(o.seen[0].cookie, c.credentials) << c.src;
        EXPECT_EQ(o.seen[0].auth, c.credentials) << c.src;
        EXPECT_FALSE(o.seen[0].ifNoneMatch) << c.src;
    }
}

// Request data never chooses the fragment's host.
TEST_F(Assemble, RequestDataCannotChooseTheHost)
{
    const Result r = Run("<esi:include src=\"http://$(QUERY_STRING{h})/x\"/>", "GET /p?h=evil.example HTTP/1.1\nHost: h");
    EXPECT_EQ(r.state, PPC_END_UNAVAILABLE);
    EXPECT_TRUE(o.seen.empty());
    EXPECT_NE(Events().find("11998"), std::string::npos);
}

// The authentication token for fragment origins: its form as origins
// check it, and only towards the page's own host.
TEST_F(Assemble, AuthTokenOnlyToTheSitesOwnHost)
{
    static XMLCfg_UserT user;
    static char hash[] = "00112233445566778899aabbccddeeff00112233";
    user.passwordHash = hash;
    XMLCfg_SecurityT *sec = globalCfg.security;
    sec->invalidationUsers = &user;
    char digest[41];
    ASSERT_EQ(Security_Basic_GenHash("h", digest), 1);
    std::string expect = "1.0+";
    for (int i = 0; i < 20; ++i) {
        const int x = std::stoi(std::string(digest + 2 * i, 2), nullptr, 16) ^
                      std::stoi(std::string(hash + 2 * i, 2), nullptr, 16);
        char b[3];
        snprintf(b, sizeof b, "%02x", x);
        expect += b;
    }
    const struct {
        const char *src, *token;
    } cases[] = {
        {"/f", expect.c_str()},
        {"http://h/f", expect.c_str()},
        {"http://other.example/f", ""},
    };
    for (const auto &c : cases) {
        o = Origin{};
        o.ctx = TestCtx();
        const Result r = Run(std::string("<esi:include src=\"") + c.src +
                             "\" onerror=\"continue\"><esi:request_header name=\"X-Tok\" value=\"$(TAVRIN_AUTH_TOKEN)\"/>"
                             "</esi:include>",
                             "GET / HTTP/1.1\nHost: h\nCookie: c=1");
        EXPECT_EQ(r.state, PPC_DONE) << c.src;
        ASSERT_EQ(o.seen.size(), 1u) << c.src;
        EXPECT_EQ(o.seen[0].token, c.token) << c.src;
        // Headers the template names replace the client's.
        EXPECT_FALSE(o.seen[0].cookie) << c.src;
    }
    EXPECT_NE(Events().find("11972"), std::string::npos);
    sec->invalidationUsers = nullptr;
}

// Redirects of includes with redirect="yes" are followed; a POST body
// goes on only to the page's own host.
TEST_F(Assemble, RedirectsFollowedPostOnlyWithinTheSite)
{
    const struct {
        const char *location, *host, *method;
    } cases[] = {
        {"/next", "h", "POST"},
        {"http://h/next", "h", "POST"},
        {"http://other.example/next", "other.example", "GET"},
    };
    for (const auto &c : cases) {
        o = Origin{};
        o.ctx = TestCtx();
        o.origin["h/form"] = Redirect(c.location);
        o.origin[std::string(c.host) + "/next"] = Body("[next]");
        const Result r = Run("a<esi:include src=\"/form\" redirect=\"yes\"><esi:request_body value=\"k=v\"/>"
                             "</esi:include>b",
                             "GET /p?k=v HTTP/1.1\nHost: h\nCookie: c=1");
        EXPECT_EQ(r.state, PPC_DONE) << c.location;
        EXPECT_EQ(r.body, "a[next]b") << c.location;
        ASSERT_EQ(o.seen.size(), 2u) << c.location;
        EXPECT_EQ(o.seen[0].method, "POST");
        EXPECT_EQ(o.seen[1].host, c.host) << c.location;
        EXPECT_EQ(o.seen[1].method, c.method) << c.location;
        EXPECT_EQ(o.seen[1].cookie, std::string(c.host) == "h") << c.location;
    }
    // With redirect="no" the redirect is the fragment's answer.
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/form"] = Redirect("/next");
    EXPECT_EQ(Run("a<esi:include src=\"/form\" redirect=\"no\"/>b").body, "amovedb");
}

// Failures and their handlers.
TEST_F(Assemble, FailuresAndHandlers)
{
    const struct {
        const char *name, *page, *body;
        int32_t state;
        const char *message;
    } cases[] = {
        {"404 with onerror=continue", "a<esi:include src=\"/nf\" onerror=\"continue\"/>b", "ab", PPC_DONE, "12005"},
        {"src and alt fail, onerror=continue", "a<esi:include src=\"/nf\" alt=\"/down\" onerror=\"continue\"/>b", "ab",
         PPC_DONE, "12003"},
        {"alt serves", "a<esi:include src=\"/nf\" alt=\"/ok\"/>b", "a[ok]b", PPC_DONE, "12005"},
        {"attempt rolled back",
         "<esi:try><esi:attempt>before<esi:include src=\"/ok\"/><esi:include src=\"/e500\"/>after</esi:attempt>"
         "<esi:except>caught</esi:except></esi:try>!",
         "caught!", PPC_DONE, "12006"},
        {"except by type",
         "<esi:try><esi:attempt>x<esi:include src=\"/busy\"/></esi:attempt>"
         "<esi:except type=\"noconnection\">conn</esi:except><esi:except type=\"originserverbusy\">busy</esi:except>"
         "</esi:try>",
         "busy", PPC_DONE, "12002"},
        {"timeout", "<esi:try><esi:attempt><esi:include src=\"/slow\"/></esi:attempt><esi:except type=\"networktimeout\">"
                    "late</esi:except></esi:try>",
         "late", PPC_DONE, "12004"},
        {"fetch cannot start", "a<esi:include src=\"/nostart\" onerror=\"continue\"/>b", "ab", PPC_DONE, "12011"},
        {"look-ahead fetch cannot start",
         "a<esi:include src=\"/ok\"/>b<esi:include src=\"/nostart\" onerror=\"continue\"/>c", "a[ok]bc", PPC_DONE,
         "12011"},
        {"unhandled", "a<esi:include src=\"/e500\"/>b", "", PPC_END_APOLOGY, "12012"},
        {"no type matches", "<esi:try><esi:attempt><esi:include src=\"/e500\"/></esi:attempt>"
                            "<esi:except type=\"httpclienterror\">c</esi:except></esi:try>",
         "", PPC_END_APOLOGY, "12012"},
    };
    for (const auto &c : cases) {
        o = Origin{};
        o.ctx = TestCtx();
        o.origin["h/nf"] = Body("missing", 404);
        o.origin["h/e500"] = Body("broken", 500);
        o.origin["h/ok"] = Body("[ok]");
        o.origin["h/down"] = Failing(772);
        o.origin["h/busy"] = Failing(770);
        o.origin["h/slow"] = Failing(1038);
        o.origin["h/nostart"] = Frag{};
        o.origin["h/nostart"].noStart = true;
        const size_t mark = Events().size();
        const Result r = Run(c.page);
        EXPECT_EQ(r.state, c.state) << c.name;
        if (c.state == PPC_DONE) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_NE(Events().substr(mark).find(c.message), std::string::npos) << c.name << "\n" << Events().substr(mark);
    }
}

// A page that ends while later fragments are still being fetched leaves
// them to the fetch side.
TEST_F(Assemble, RunningFetchesAbandonedAtTheEnd)
{
    o.origin["h/e500"] = Body("broken", 500);
    for (int i = 0; i < 3; ++i) o.origin["h/f" + std::to_string(i)] = Body("x");
    const Result r = Run("<esi:include src=\"/e500\"/><esi:include src=\"/f0\"/><esi:include src=\"/f1\"/>"
                         "<esi:include src=\"/f2\"/>");
    EXPECT_EQ(r.state, PPC_END_APOLOGY);
    EXPECT_EQ(o.abandoned, 3);
}

// Fragments with markup are walked in turn; an include at the depth
// limit raises nestingtoodeep without a fetch.
TEST_F(Assemble, NestedIncludesUpToTheDepthLimit)
{
    o.origin["h/n1"] = Markup("1(<esi:include src=\"/n2\"/>)");
    o.origin["h/n2"] = Markup("2(<esi:include src=\"/n3\" onerror=\"continue\"/>)");
    o.origin["h/n3"] = Body("3");
    Result r = Run("<esi:include src=\"/n1\"/>");
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "1(2())");
    EXPECT_EQ(o.seen.size(), 2u);
    EXPECT_NE(Events().find("nestingtoodeep"), std::string::npos);

    // One level more allowed: the third level is fetched.
    globalCfg.maxEsiIncludeDepth = 4;
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/n1"] = Markup("1(<esi:include src=\"/n2\"/>)");
    o.origin["h/n2"] = Markup("2(<esi:include src=\"/n3\" onerror=\"continue\"/>)");
    o.origin["h/n3"] = Body("3");
    r = Run("<esi:include src=\"/n1\"/>");
    EXPECT_EQ(r.body, "1(2(3))");

    // A catch-all except takes it too.
    globalCfg.maxEsiIncludeDepth = 2;
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/n1"] = Markup("<esi:try><esi:attempt><esi:include src=\"/n2\"/></esi:attempt>"
                              "<esi:except>deep</esi:except></esi:try>");
    r = Run("<esi:include src=\"/n1\"/>");
    EXPECT_EQ(r.body, "deep");
}

// A fragment in another character set is converted to the page's.
TEST_F(Assemble, FragmentCharsetConverted)
{
    Frag f = Body("caf\xe9");
    f.contentType = "text/html; charset=ISO-8859-1";
    o.origin["h/latin"] = f;
    Frag m = Markup("<b>\xe9t\xe9</b>");
    m.contentType = "text/html; charset=ISO-8859-1";
    o.origin["h/latinesi"] = m;
    o.origin["h/utf"] = Body("caf\xc3\xa9");
    const Result r = Run("<esi:include src=\"/latin\"/>|<esi:include src=\"/latinesi\"/>|<esi:include src=\"/utf\"/>");
    EXPECT_EQ(r.body, "caf\xc3\xa9|<b>\xc3\xa9t\xc3\xa9</b>|caf\xc3\xa9");
}

// A response-header include that validates the client's condition turns
// the page into a 304; without the condition it is a plain include.
TEST_F(Assemble, ResponseHeaderIncludeGives304)
{
    Frag f = Body("hdr");
    f.etag = "\"v1\"";
    o.origin["h/hdr"] = f;
    const char *page = "before<esi:include src=\"/hdr\"><esi:response_header/></esi:include>after";
    Result r = Run(page, "GET / HTTP/1.1\nHost: h\nIf-None-Match: \"v1\"");
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.pageStatus, 304);
    EXPECT_EQ(r.body, "");
    ASSERT_EQ(o.seen.size(), 1u);
    EXPECT_TRUE(o.seen[0].ifNoneMatch);

    o.seen.clear();
    r = Run(page, "GET / HTTP/1.1\nHost: h\nIf-None-Match: \"v0\"");
    EXPECT_EQ(r.pageStatus, 200);
    EXPECT_EQ(r.body, "beforehdrafter");
}

// The Cache-Control the page gets.
TEST_F(Assemble, CacheControl)
{
    static XMLCfg_PpcT ppc;
    static XMLCfg_InternalT internal;
    internal.ppc = &ppc;
    globalCfg.internal = &internal;
    o.origin["h/hdr"] = Body("x");
    const char *withHdr = "<esi:include src=\"/hdr\"><esi:response_header/></esi:include>";
    ppc = XMLCfg_PpcT{};
    ppc.enableEsiNoCache = 1;
    EXPECT_EQ(Run(withHdr).cacheControl, "no-cache");
    EXPECT_EQ(Run("plain").cacheControl, "max-age=0");
    ppc.enableEsiUseCacheControl = 1;
    EXPECT_EQ(Run(withHdr).cacheControl, "");
    globalCfg.internal = nullptr;
}

// A debug request: every fragment (plain or with markup) is preceded by
// how it was produced; the page itself is not.
TEST_F(Assemble, DebugPrefixOfFragments)
{
    o.cache["h/p"] = Body("plain");
    o.cache["h/m"] = Markup("<esi:vars>m</esi:vars>");
    const char *page = "a<esi:include src=\"/p\"/>b<esi:include src=\"/m\"/>c";
    debug = true;
    Result r = Run(page);
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "a<br>Marlpost Debug Info: F1<br>plainb<br>Marlpost Debug Info: F1<br>mc");
    debug = false;
    r = Run(page);
    EXPECT_EQ(r.body, "aplainbmc");
}

// Inline fragments: a fresh cached copy is served; a missing one is made
// from the page and stored.
TEST_F(Assemble, InlineFragments)
{
    const char *page = "a<esi:inline name=\"/inl\" fetchable=\"yes\">in<esi:vars>$(HTTP_HOST)</esi:vars>"
                       "side</esi:inline>b";
    Result r = Run(page);
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "ainhsideb");
    EXPECT_EQ(o.stored, std::vector<std::string>{"h/inl"});
    EXPECT_TRUE(o.seen.empty());

    o.stored.clear();
    o.cache["h/inl"] = Markup("cached");
    r = Run(page);
    EXPECT_EQ(r.body, "acachedb");
    EXPECT_TRUE(o.stored.empty());

    o.cache["h/inl"].decision = 303;   // expired: rebuilt from the page
    r = Run(page);
    EXPECT_EQ(r.body, "ainhsideb");
    EXPECT_EQ(o.stored, std::vector<std::string>{"h/inl"});
}

// An inline fragment marked fetchable="no" that is missing from the
// cache: the page is fetched again and walked anew from its new tree;
// what the first walk wrote is rolled back.
TEST_F(Assemble, NonFetchableInlineRefetchesThePage)
{
    const char *page = "a<esi:include src=\"/f\"/><esi:inline name=\"/inl\" fetchable=\"no\">old</esi:inline>b";
    o.origin["h/f"] = Body("[f]");
    o.refetchBody = "A<esi:include src=\"/f\"/><esi:inline name=\"/inl\" fetchable=\"no\">new</esi:inline>B";
    Result r = Run(page);
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "A[f]newB");
    EXPECT_EQ(o.refetches, 1);
    EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), "42"), r.trace.end());

    // Fresh in the cache: served without a refetch.
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/f"] = Body("[f]");
    o.cache["h/inl"] = Markup("cached");
    r = Run(page);
    EXPECT_EQ(r.body, "a[f]cachedb");

    // The refetch fails: the apology page for a network error.
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/f"] = Body("[f]");
    o.refetchBody = "fail";
    EXPECT_EQ(Run(page).state, PPC_END_NETWORK);

    // A page fetched on this request holds the current content already.
    o = Origin{};
    o.ctx = TestCtx();
    o.origin["h/f"] = Body("[f]");
    o.refetchBody = "A<esi:inline name=\"/inl\" fetchable=\"no\">new</esi:inline>B";
    pageFromCache = false;
    r = Run(page);
    EXPECT_EQ(r.body, "a[f]oldb");
    EXPECT_EQ(o.refetches, 0);
}

// Cached fragments by serve decision.
TEST_F(Assemble, CachedFragments)
{
    const struct {
        int32_t decision;
        bool fetched;
    } cases[] = {{300, false}, {301, false}, {302, true}, {303, true}, {304, true}};
    for (const auto &c : cases) {
        o = Origin{};
        o.ctx = TestCtx();
        o.cache["h/c"] = Body("old");
        o.cache["h/c"].decision = c.decision;
        o.origin["h/c"] = Body("new");
        const Result r = Run("<esi:include src=\"/c\"/>");
        EXPECT_EQ(r.body, c.fetched ? "new" : "old") << c.decision;
        EXPECT_EQ(o.seen.size(), c.fetched ? 1u : 0u) << c.decision;
    }
}

// An environment loaded at the template's start is not output; its
// values are there for the rest of the template.
TEST_F(Assemble, EnvironmentInclude)
{
    o.origin["h/env"] = Body("<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/2.0.4\"><a>1</a><b>bee</b>"
                             "</esi-environment>");
    const Result r = Run("<esi:environment src=\"/env\" name=\"conf\"/>[<esi:vars>$(conf{b})</esi:vars>]");
    EXPECT_EQ(r.state, PPC_DONE);
    EXPECT_EQ(r.body, "[bee]");

    o.origin["h/bad"] = Body("not an environment");
    const Result bad = Run("<esi:environment src=\"/bad\" name=\"conf\"/>x");
    EXPECT_EQ(bad.state, PPC_END_APOLOGY);
    EXPECT_NE(Events().find("incorrectesifragment"), std::string::npos);
}

// Inline invalidation: the first one of a page is extracted with its
// declaration; what stands in the page depends on the client and output.
TEST_F(Assemble, InlineInvalidationOutput)
{
    const std::string msg = "<INVALIDATION VERSION=\"WCS-1.1\"/>";
    const std::string prefix =
        "<?xml version=\"1.0\" ?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n";
    const struct {
        const char *page;
        uint32_t features;
        const char *expect;
    } cases[] = {
        {"<esi:invalidate>\n  <INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>", 0, ""},
        {"<esi:invalidate>\n  <INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>", 0x40, "<esi:invalidate>\nM"},
        {"<esi:invalidate output=\"yes\"><INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>", 0,
         "<!-- invalidation result\n\n\nend of invalidation result -->\n"},
        {"<esi:invalidate execute=\"nowait\" output=\"yes\"><INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>", 0x40,
         "<esi:invalidate output=\"yes\" execute=\"nowait\">\nM<!-- invalidation result\n\n\nend of invalidation "
         "result -->\n"},
        {"<esi:invalidate><INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>x<esi:invalidate><INVALIDATION/>"
         "</esi:invalidate>",
         0x40, "<esi:invalidate>\nMx<!-- invalidation ignored, reason: not first -->\n"},
        {"<esi:invalidate><INVALIDATION VERSION=\"WCS-1.1\"/></esi:invalidate>x<esi:invalidate><INVALIDATION/>"
         "</esi:invalidate>",
         0, "x"},
    };
    for (const auto &c : cases) {
        std::string expect;
        for (const char *p = c.expect; *p; ++p) {
            if (*p == 'M') expect += prefix + msg + "</esi:invalidate>\n";
            else expect += *p;
        }
        const std::string head = std::string("GET / HTTP/1.1\nHost: h") +
                                 (c.features ? "\nSurrogate-Capability: abc=\"ESI/1.0 ESI-INV/1.0\"" : "");
        const Result r = Run(c.page, head);
        EXPECT_EQ(r.state, PPC_DONE) << c.page;
        EXPECT_EQ(r.body, expect) << c.page;
    }
}

// A message that starts with its own declaration passes unchanged.
TEST_F(Assemble, InvalidationMessageWithDeclaration)
{
    const std::string page = "<esi:invalidate>  <?xml version=\"1.0\"?><INVALIDATION/></esi:invalidate>";
    const char *text = Keep(page);
    PPC_Input in;
    PPC_InputInit(&in, TestCtx());
    PPC_InputAddChunk(&in, text, static_cast<int32_t>(page.size()), nullptr);
    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    ASSERT_EQ(ESI_DoParsing(&store, &in, TestCtx()), 0);
    const PPC_TagInfoBlock *inv = store.templateRoot->u.tmpl.firstInv;
    ASSERT_NE(inv, nullptr);
    wxivInvParamsT *p = wxivInvParamsInit(nullptr);
    ASSERT_EQ(PPC_InlineInvOrigInvMesg(&in, inv, p), 1);
    EXPECT_EQ(std::string(p->msgText, static_cast<size_t>(p->msgLen)), "<?xml version=\"1.0\"?><INVALIDATION/>");
    wxivInvCommonCleanup(p);
    wxmmFreeF(p, WXMM_COMMENT);
}

// The pool wakes the page only for the wait it is in.
TEST_F(Assemble, TaskPoolWakeUps)
{
    TaskPool pool;
    ASSERT_EQ(TaskPool_Init(&pool, TestCtx(), nullptr, 3), 1);
    wxesFragmentRecord recs[3] = {};
    const wxesiFragOpsT ops = {nullptr, nullptr, nullptr,
                               [](void *, wxesFragmentRecord *, TaskPool *, int32_t, int) -> int32_t { return 1; },
                               nullptr, nullptr, nullptr, nullptr, nullptr};
    for (auto &r : recs) ASSERT_EQ(TaskPool_join(&pool, &r, &ops, nullptr, 0), 1);
    EXPECT_TRUE(TaskPool_full(&pool));
    EXPECT_EQ(recs[2].poolSlot, 2);

    TaskPool_task_wait(&pool, 1);   // waits for slot 1
    TaskPool_signal(&pool, 0);
    EXPECT_EQ(pool.woken, 0u);
    EXPECT_EQ(recs[0].poolSlot, -1);
    TaskPool_signal(&pool, 1);
    EXPECT_EQ(pool.woken, 1u);
    EXPECT_EQ(pool.waitState, TaskPoolNotWaiting);

    ASSERT_EQ(TaskPool_join(&pool, &recs[0], &ops, nullptr, 0), 1);
    EXPECT_EQ(recs[0].poolSlot, 0);   // the first free slot
    TaskPool_task_wait(&pool, -1);    // waits for all
    TaskPool_signal(&pool, 0);
    EXPECT_EQ(pool.woken, 1u);
    TaskPool_signal(&pool, 2);
    EXPECT_EQ(pool.woken, 2u);
    EXPECT_EQ(pool.inUse, 0);

    // A fetch that does not start leaves its slot free.
    const wxesiFragOpsT refuse = {nullptr, nullptr, nullptr,
                                  [](void *, wxesFragmentRecord *, TaskPool *, int32_t, int) -> int32_t { return 0; },
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(TaskPool_join(&pool, &recs[1], &refuse, nullptr, 0), 0);
    EXPECT_EQ(pool.inUse, 0);
    EXPECT_EQ(recs[1].poolSlot, -1);
}

// No tree frame left: the page ends with 506.
TEST_F(Assemble, TreeFramesRunOut)
{
    static XMLCfg_PpcT ppc;
    static XMLCfg_InternalT internal;
    internal.ppc = &ppc;
    ppc = XMLCfg_PpcT{};
    ppc.treeFrameArraySize = 2;
    globalCfg.internal = &internal;
    EXPECT_EQ(Run("<esi:vars>a<esi:vars>b</esi:vars></esi:vars>").state, PPC_END_NO_FRAME);
    EXPECT_EQ(Run("<esi:vars>a</esi:vars>").state, PPC_DONE);
    globalCfg.internal = nullptr;
}
}  // namespace
