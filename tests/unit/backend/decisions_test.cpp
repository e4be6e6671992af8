// Decisions the fetch makes over plain facts: surrogate feature
// negotiation, which Set-Cookie headers reach the client and never the
// cached copy, and the tag-info chain of a fetched body.
#include "../os/origin_env.h"

#include <cstring>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "esi/ppc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "stored_resp.h"

namespace {

class Decisions : public OriginTest {};

TEST(FeatureNegotiation, Table)
{
    struct Case {
        uint32_t propagateRaw, fromPeer, downstream, required, want;
    } const cases[] = {
        {0, 0, 0x7f, 0x4, wxesFmHere},            // PROPAGATERAW off: assembled here whatever the client can
        {1, 0, 0x4, 0x4, wxesFmDownstream},       // on, ESI/1.0 both ways: left to the downstream
        {0, 1, 0x4, 0x4, wxesFmDownstream},       // a cluster peer is treated like PROPAGATERAW
        {1, 0, 0x0, 0x4, wxesFmHere},             // nobody downstream announced anything
        {1, 0, 0x8, 0x4, wxesFmHere},             // downstream lacks ESI/1.0, this cache has it
        {0, 0, 0x0, 0x80000000u, wxesFmNobody},   // an unknown token nobody can do
        {1, 0, 0x4, 0x80000000u | 0x4, wxesFmDownstream},   // cannot here, downstream announced something
        {1, 0, 0x80000004u, 0x80000004u, wxesFmDownstream},
        {0, 0, 0x0, 0x0, wxesFmHere},             // nothing required
        {1, 0, 0x0, 0x0, wxesFmDownstream},       // nothing required lies within every mask
        {0, 0, 0x7f, 0x7f, wxesFmHere},
        {0, 0, 0xff, 0x80, wxesFmNobody},         // outside 0x7f, PROPAGATERAW off
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxesFmFeatureNegotiate(c.propagateRaw, c.fromPeer, c.downstream, c.required), c.want)
            << c.propagateRaw << " " << c.fromPeer << " " << std::hex << c.downstream << " " << c.required;
}

TEST(SetCookiePlan, PassAllUnlessTheCookieCacheKeepsThem)
{
    char names[2][8] = {"SID", "lang"};
    XMLCfg_CookieNameT cookies[2] = {{3, names[0]}, {4, names[1]}};
    XMLCfg_CookieCacheT on{}, onPass{}, off{};
    on.enabled = 1;
    on.cookies = cookies;
    on.numCookies = 2;
    onPass = on;
    onPass.passNoCacheCookies = 1;
    off = onPass;
    off.enabled = 0;
    struct Case {
        const XMLCfg_CookieCacheT *cc;
        uint32_t ssl, fragment, sameSite;
        const char *value;
        int passes;
    } const cases[] = {
        {nullptr, 0, 0, 0, "SID=1; Path=/", 1},
        {&off, 1, 0, 0, "SID=1", 1},              // cookie cache off: every cookie to the client
        {&on, 0, 0, 0, "SID=1", 1},               // a plain client is no cookie-cache client
        {&on, 1, 0, 0, "other=1", 0},             // the cache keeps them all
        {&onPass, 1, 0, 0, "other=1", 1},         // not one of its names: passed
        {&onPass, 1, 0, 0, " SID =1", 0},         // one of its names
        {&onPass, 1, 0, 0, "sid=1", 1},           // names compared case-sensitively
        {&onPass, 1, 0, 0, "SIDX=1", 1},          // whole names
        {nullptr, 0, 1, 1, "a=1", 1},             // a fragment of the page's site
        {nullptr, 0, 1, 0, "a=1", 0},             // a fragment of another site
    };
    for (const Case &c : cases) {
        wxbeSetCookieFactsT f{c.cc, c.ssl, c.fragment, c.sameSite};
        const wxbeSetCookiePlanT p = wxbeSetCookiePlan(&f);
        wxtx v{static_cast<uint32_t>(strlen(c.value)), const_cast<char *>(c.value)};
        EXPECT_EQ(wxbeSetCookiePasses(&p, c.cc, &v), c.passes) << c.value << " ssl " << c.ssl;
    }
}

TEST_F(Decisions, SetCookiesLeaveTheStoredHead)
{
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    wxhtresT *r = list->response;
    for (const char *n : {"Set-Cookie", "Content-Type", "set-cookie", "X-A", "Set-Cookie"})
        ASSERT_EQ(StoredAdd(r, n, "v"), 0);
    EXPECT_EQ(wxbeRemoveSetCookies(r), 3u);
    EXPECT_EQ(StoredHead(r), "Content-Type: v\nX-A: v\n");
    EXPECT_EQ(wxbeRemoveSetCookies(r), 0u);
    // The head can grow again after its last header went.
    ASSERT_EQ(StoredAdd(r, "Age", "1"), 0);
    EXPECT_EQ(StoredHead(r), "Content-Type: v\nX-A: v\nAge: 1\n");
    list->refCount = 1;
    Cache_ReleaseDocumentBufferList(list);
}

// The chunk counts of a chain, in order.
std::vector<int32_t> Counts(const PPC_TreeStore &s)
{
    std::vector<int32_t> v;
    for (const PPC_TagInfoChunk *c = &s.first; c; c = c->next) v.push_back(c->count);
    return v;
}

// A fetched body list keeps its chain: rebuilt from the body, or, for a
// fragment's redirect, appended after what it holds.
TEST_F(Decisions, TagChainKeptWithTheBodyList)
{
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    const std::string data(400, 'x');
    wxcaBodyAppend(l, data.data(), static_cast<uint32_t>(data.size()), 10);
    ASSERT_EQ(l->body.nBufs, 40u);
    EXPECT_EQ(wxbeCreateTagInfoBrigade(l, 0), 8);
    ASSERT_NE(l->pTagStore, nullptr);
    EXPECT_EQ(Counts(*l->pTagStore), (std::vector<int32_t>{16, 16, 8}));
    EXPECT_EQ(l->pTagStore->first.blocks[0].u.plain.data, l->body.pFirst->pData);
    // Not a redirect: the fragment flag rebuilds as well.
    EXPECT_EQ(wxbeCreateTagInfoBrigade(l, 1), 8);
    EXPECT_EQ(Counts(*l->pTagStore), (std::vector<int32_t>{16, 16, 8}));
    ASSERT_EQ(wxcaStoredSetStatus(l->response, 302, "Found"), 0);
    EXPECT_EQ(wxbeCreateTagInfoBrigade(l, 1), 8);
    EXPECT_EQ(Counts(*l->pTagStore), (std::vector<int32_t>{16, 16, 16, 8, 16, 8}));
    EXPECT_NE(l->pTagStore->current, &l->pTagStore->first);
    // A rebuild starts the chain over, its current chunk with it, so that
    // what is appended next is part of the chain.
    EXPECT_EQ(wxbeCreateTagInfoBrigade(l, 0), 8);
    EXPECT_EQ(Counts(*l->pTagStore), (std::vector<int32_t>{16, 16, 8}));
    EXPECT_EQ(l->pTagStore->current, &l->pTagStore->first);
    EXPECT_EQ(AppendTagInfoBrigade_x(l), 8);
    EXPECT_EQ(Counts(*l->pTagStore), (std::vector<int32_t>{16, 16, 16, 8, 16, 8}));
    l->refCount = 1;
    EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 0);
}

// A page with markup keeps the tree its arrival parsed, next to the body
// its text nodes point into, with the body's plain entries after it; a
// second look at the same list leaves the tree that readers walk alone.
// Markup that fails keeps no tree and gets the plain chain alone.
TEST_F(Decisions, MarkupTreeKeptWithTheBodyList)
{
    struct Case {
        const char *body;
        int failed;
    } const cases[] = {
        {"<p>a</p><esi:include src=\"/f\"/><p>b</p>", 0},
        {"<p>a</p><esi:include alt=\"/f\"/><p>b</p>", 1},   // an include without src
    };
    for (const Case &c : cases) {
        wxcaDocBufListT *l = nullptr;
        Cache_DocumentBufferListInit(&l);
        ASSERT_EQ(wxcaStoredSetStatus(l->response, 200, "OK"), 0);
        l->featureMask = 0x4;
        wxcaBodyAppend(l, c.body, static_cast<uint32_t>(strlen(c.body)), 16);
        ASSERT_GT(l->body.nBufs, 1u);
        wxbeCtxT ctx{};
        ctx.pDocBufList = l;
        EXPECT_EQ(wxbeCheckMarkup(&ctx), c.failed) << c.body;
        EXPECT_EQ(wxbeBuildListTags(&ctx), 0) << c.body;
        ASSERT_NE(l->pTagStore, nullptr);
        const PPC_TreeStore &s = *l->pTagStore;
        // The plain entries, one per buffer (of the body without its
        // markup when that failed), in the chain's last chunks.
        std::vector<const PPC_TagInfoBlock *> plain;
        for (const PPC_TagInfoChunk *k = c.failed ? &s.first : s.current; k; k = k->next)
            for (int32_t i = 0; i < k->count; ++i) plain.push_back(&k->blocks[i]);
        ASSERT_EQ(plain.size(), static_cast<size_t>(l->body.nBufs)) << c.body;
        EXPECT_EQ(plain[0]->u.plain.data, l->body.pFirst->pData);
        if (c.failed) {
            EXPECT_EQ(s.templateRoot, nullptr);
            EXPECT_EQ(l->featureMask, wxbeEsiParseFailed);
        } else {
            const PPC_TagInfoBlock *root = s.templateRoot;
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->kind, static_cast<uint32_t>(PPC_TAG_TEMPLATE));
            const PPC_TagInfoBlock *text = root->u.tmpl.body;
            ASSERT_NE(text, nullptr);
            ASSERT_EQ(text->kind, static_cast<uint32_t>(PPC_TAG_PLAINDATA));
            EXPECT_EQ(text->u.plain.data, l->body.pFirst->pData) << "text is not copied";
            bool include = false;
            for (const PPC_TagInfoBlock *n = text; n; n = n->next) include |= n->kind == PPC_TAG_INCLUDE;
            EXPECT_TRUE(include);
            EXPECT_EQ(wxbeCheckMarkup(&ctx), 0);
            EXPECT_EQ(s.templateRoot, root);
            EXPECT_EQ(root->u.tmpl.body, text);
        }
        l->refCount = 1;
        EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 0);
    }
}

TEST_F(Decisions, TagChainOfABody)
{
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    std::vector<std::string> data(40);
    std::vector<wxcaBufT> bufs(40);
    for (size_t i = 0; i < bufs.size(); ++i) {
        data[i] = "bucket" + std::to_string(i);
        bufs[i] = {i + 1 < bufs.size() ? &bufs[i + 1] : nullptr, static_cast<uint32_t>(data[i].size()),
                   static_cast<uint32_t>(data[i].size()), data[i].data()};
    }
    wxcaBodyT body{&bufs[0], &bufs[39], 40, 0};
    PPC_TreeStore s;
    PPC_TreeStoreInit(&s);
    EXPECT_EQ(wxbeBuildTagChain(&s, &body, m, 0), 8);
    EXPECT_EQ(Counts(s), (std::vector<int32_t>{16, 16, 8}));
    EXPECT_EQ(s.current, &s.first);
    // Every entry is plain data over its bucket, in order.
    size_t k = 0;
    for (const PPC_TagInfoChunk *c = &s.first; c; c = c->next)
        for (int32_t i = 0; i < c->count; ++i, ++k) {
            EXPECT_EQ(c->blocks[i].kind, static_cast<uint32_t>(PPC_TAG_PLAINDATA));
            EXPECT_EQ(c->blocks[i].u.plain.data, data[k].data());
            EXPECT_EQ(c->blocks[i].u.plain.len, static_cast<int32_t>(data[k].size()));
        }
    EXPECT_EQ(k, 40u);
    // A rebuild starts over in the first chunk.
    wxcaBodyT three{&bufs[37], &bufs[39], 3, 0};
    EXPECT_EQ(wxbeBuildTagChain(&s, &three, m, 0), 3);
    EXPECT_EQ(Counts(s), (std::vector<int32_t>{3}));
    // Appending after entries: a new chunk after the current one, which
    // becomes the current chunk.
    EXPECT_EQ(wxbeBuildTagChain(&s, &body, m, 1), 8);
    EXPECT_EQ(Counts(s), (std::vector<int32_t>{3, 16, 16, 8}));
    EXPECT_EQ(s.current, s.first.next);
    // No body: the chunk the build starts in holds nothing.
    PPC_TreeStore e;
    PPC_TreeStoreInit(&e);
    EXPECT_EQ(wxbeBuildTagChain(&e, nullptr, m, 0), 0);
    EXPECT_EQ(Counts(e), (std::vector<int32_t>{0}));
    EXPECT_EQ(wxbeBuildTagChain(&e, nullptr, m, 1), 0);
    EXPECT_EQ(Counts(e), (std::vector<int32_t>{0}));
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
}

}  // namespace

namespace {
TEST(TransparentRetryDecision, Table)
{
    const int32_t allCapable[3] = {2, 2, 2};
    const int32_t oneNot[3] = {2, 3, 2};
    struct Case {
        int32_t afterFailure, hasHeader, capability, patternOrigins, capableOrigins, server, haveMask;
        const int32_t *caps;
        uint64_t maskIn;
        int want;
        uint64_t maskOut;
    } const cases[] = {
        {0, 1, 2, 3, 3, 0, 0, allCapable, 0, 1, 0x1},       // first failure of three
        {0, 1, 2, 3, 3, 1, 1, allCapable, 0x1, 1, 0x3},     // second
        {0, 1, 2, 3, 3, 2, 1, allCapable, 0x3, 0, 0x7},     // third: nobody left
        {0, 1, 2, 3, 2, 0, 0, oneNot, 0, 1, 0x3},           // the one not capable is never tried
        {0, 1, 2, 3, 2, 2, 1, oneNot, 0x3, 0, 0x7},
        {0, 0, 2, 3, 3, 0, 0, allCapable, 0, 0, 0},         // a 5xx without the header
        {1, 0, 2, 3, 3, 0, 0, allCapable, 0, 1, 0x1},       // a network failure of a capable origin
        {1, 0, 0, 3, 3, 0, 0, allCapable, 0, 0, 0},         // ... of one whose capability is unknown
        {0, 1, 2, 1, 3, 0, 0, allCapable, 0, 0, 0},         // one origin in the pattern
        {0, 1, 2, 3, 1, 0, 0, allCapable, 0, 0, 0},         // one capable origin in all
    };
    for (const Case &c : cases) {
        wxbeRetryFactsT f{c.afterFailure, c.hasHeader, c.capability, c.patternOrigins, c.capableOrigins, 3,
                          c.server, c.haveMask, c.caps};
        uint64_t m = c.maskIn;
        EXPECT_EQ(wxbeTransRetryDecide(&f, &m), c.want) << c.server << " " << c.maskIn;
        EXPECT_EQ(m, c.maskOut) << c.server << " " << c.maskIn;
    }
}
}  // namespace

namespace {
// Accept-Encoding reaches another cache (a cluster member, an origin that
// answers as a cache) only for a document this cache does not keep; every
// other server never sees it, and routing-only mode passes it always.
TEST(AcceptEncodingToTheServer, OnlyAnotherCacheForANonCacheableDocument)
{
    wxosOriginT *savedOs = LBFO_originServers;
    const int32_t savedN = LBFO_numOS;
    const uint32_t savedRouting = globalCfg.routingOnly;
    wxosOriginT os[2];
    memset(os, 0, sizeof os);
    os[1].isMarlpost = 1;
    LBFO_originServers = os;
    LBFO_numOS = 2;
    struct Case {
        int32_t server;
        bool nonCacheable, routingOnly;
        int suppress;
    } const cases[] = {
        {0, false, false, 1}, {0, true, false, 1},    // a plain origin never
        {1, false, false, 1}, {1, true, false, 0},    // an origin that is a cache, for a non-cacheable document
        {2, false, false, 1}, {2, true, false, 0},    // a cluster member the same
        {-1, true, false, 1},                         // no server chosen
        {0, false, true, 0},  {-1, false, true, 0},   // routing only: always passed
    };
    wxcancEntryT nc{};
    for (const Case &c : cases) {
        wxfeReqT req{};
        wxbeCtxT ctx{};
        ctx.pReq = &req;
        ctx.connInfo.server = c.server;
        req.qNCDoc = c.nonCacheable ? &nc : nullptr;
        globalCfg.routingOnly = c.routingOnly ? 1 : 0;
        EXPECT_EQ(wxbeShouldSuppressAccptEncHdr(&ctx), c.suppress) << c.server << " " << c.nonCacheable << " " << c.routingOnly;
    }
    globalCfg.routingOnly = savedRouting;
    LBFO_originServers = savedOs;
    LBFO_numOS = savedN;
}

TEST(SetCookiePair, NameAndValue)
{
    struct Case {
        const char *header, *name, *value;
        int ok;
    } const cases[] = {
        {"sid=42; Path=/", "sid", "42", 1},
        {" sid = 42 ;Path=/", "sid", "42", 1},
        {"empty=; Path=/", "empty", "", 1},
        {"flag", "flag", "", 1},
        {"flag; Secure", "flag", "", 1},
        {"a=b=c", "a", "b=c", 1},
        {"=x", "", "", 0},
        {"", "", "", 0},
    };
    for (const Case &c : cases) {
        wxtx h{static_cast<uint32_t>(strlen(c.header)), const_cast<char *>(c.header)}, n{}, v{};
        ASSERT_EQ(wxbeSetCookiePair(&h, &n, &v), c.ok) << c.header;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(n.ptr, n.len), c.name) << c.header;
        EXPECT_EQ(std::string(v.ptr ? v.ptr : "", v.len), c.value) << c.header;
    }
}
}  // namespace

namespace {
TEST_F(Decisions, WhichBodiesMayBeScannedForMarkup)
{
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    struct Case {
        const char *contentType, *contentEncoding;
        int want;
    } const cases[] = {
        {nullptr, nullptr, 1},
        {"text/html", nullptr, 1},
        {"TEXT/plain; charset=utf-8", nullptr, 1},
        {" text/xml", nullptr, 1},
        {"text/html", "gzip", 0},              // an encoded body is never scanned
        {nullptr, "identity", 0},
        {"application/xhtml+xml", nullptr, 0},
        {"textual/html", nullptr, 0},
        {"image/png", nullptr, 0},
    };
    for (const Case &c : cases) {
        wxhtresT *res = wxhtresNew(m);
        if (c.contentType) {
            wxtx v{static_cast<uint32_t>(strlen(c.contentType)), const_cast<char *>(c.contentType)};
            ASSERT_EQ(wxhtresAddHeader(res, wxhtH_ContentType, &v), 0);
        }
        if (c.contentEncoding) {
            wxtx v{static_cast<uint32_t>(strlen(c.contentEncoding)), const_cast<char *>(c.contentEncoding)};
            ASSERT_EQ(wxhtresAddHeader(res, wxhtH_ContentEncoding, &v), 0);
        }
        EXPECT_EQ(wxesESIParsable(res), c.want) << (c.contentType ? c.contentType : "-") << " "
                                                << (c.contentEncoding ? c.contentEncoding : "-");
        wxhtresDelete(res);
    }
    EXPECT_EQ(wxesESIParsable(nullptr), 0);
    wxmmFreeCtxF(m, 0, WXMM_COMMENT);
}
}  // namespace
