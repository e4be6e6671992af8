// The tag-info frame stack: failures caught by the nearest try that takes
// their kind, output of a failed attempt rolled back, alt URLs and
// onerror="continue", partial-page error pages with their counting, the
// apology page, a full stack, and the template boundary of inline misses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "config/xmlcfg.h"
#include "vars_env.h"

namespace {

// A page being assembled, as exception handling sees it: the gather-write
// vector as a list of texts and a record of what was asked of it.
struct FakePage {
    std::vector<std::string> vec;
    int released = 0, fetched = -1, alts = 0, reserved = 0, xslt = 0, counted = 0;
    int32_t countedSite = -2;
    uint64_t countedUsec = 0;
    PPC_TreeFrame frames[8] = {};
    PPC_TFArray tfa = {frames, 1, 8};
    PPC_Stack stack = {};
};

FakePage *P(void *p) { return static_cast<FakePage *>(p); }
const PPC_ExcOps kOps = {
    [](void *p, int fetched) {
        P(p)->released++;
        P(p)->fetched = fetched;
    },
    [](void *p, int32_t pos) { P(p)->vec.resize(static_cast<size_t>(pos)); },
    [](void *p, const char *t, int32_t n) {
        P(p)->vec.emplace_back(t, static_cast<size_t>(n));
        return 0;
    },
    [](void *p) { P(p)->xslt++; },
    [](void *p, void *req) -> PPC_TreeFrame * {
        PPC_TFArray &a = P(p)->tfa;
        if (a.used >= a.cap) return nullptr;
        PPC_TreeFrame *f = &a.frames[a.used];
        *f = PPC_TreeFrame{0, a.used++, req};
        return f;
    },
    [](void *p, PPC_TagInfoBlock *) {
        P(p)->reserved++;
        return 0;
    },
    [](void *p) {
        P(p)->alts++;
        return 0;
    },
    [](void *p, int32_t site, uint64_t usec) {
        P(p)->counted++;
        P(p)->countedSite = site;
        P(p)->countedUsec = usec;
    },
};

// The walk's side: the page's template boundary at the bottom.
void Start(FakePage *fp, PPC_TagInfoBlock *tmpl, uint32_t cap = 64)
{
    ASSERT_EQ(PPC_StackInit(VCtx(), &fp->stack, cap), 0);
    fp->frames[0] = PPC_TreeFrame{0, 0, fp};
    ASSERT_EQ(PPC_StackPush(&fp->stack, tmpl, 0, &fp->frames[0], PPC_FRAME_TEMPLATE), 0);
}
void Push(FakePage *fp, PPC_TagInfoBlock *tag, uint32_t kind)
{
    ASSERT_EQ(PPC_StackPush(&fp->stack, tag, static_cast<int32_t>(fp->vec.size()), &fp->frames[0], kind), 0);
}
// An include with its handlers, from the top down: alt marker and the
// include (when it has an alt), the onerror marker, the continuation.
void PushInclude(FakePage *fp, PPC_TagInfoBlock *inc)
{
    Push(fp, inc->next, PPC_FRAME_CONTINUATION);
    if (inc->u.load.onerror == 1) Push(fp, &onErrorTagInfo_x, PPC_FRAME_HANDLER);
    if (inc->u.load.alt) {
        Push(fp, inc, PPC_FRAME_HANDLER);
        Push(fp, &altTagInfo_x, PPC_FRAME_HANDLER);
    }
}
void PushTry(FakePage *fp, PPC_TagInfoBlock *tryNode)
{
    Push(fp, tryNode->next, PPC_FRAME_CONTINUATION);
    Push(fp, tryNode, PPC_FRAME_HANDLER);
}

int Fail(FakePage *fp, int32_t kind, int32_t site = -1)
{
    PPC_ExcPage pg = {fp, &kOps, &fp->stack, &fp->tfa, nullptr, &fp->frames[0], site, 1234, "www", "/page", "o", "/frag"};
    const int rc = PPC_HandleFragmentException(&pg, 1, kind);
    fp->vec.push_back(std::string("@") + (pg.curTag && pg.curTag->kind == PPC_TAG_PLAINDATA
                                              ? std::string(pg.curTag->u.plain.data, pg.curTag->u.plain.len)
                                              : pg.curTag ? std::to_string(pg.curTag->kind) : "null"));
    return rc;
}

std::string Joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v) s += (s.empty() ? "" : ",") + e;
    return s;
}

PPC_TagInfoBlock *Nth(PPC_TagInfoBlock *tmpl, uint32_t kind, int n)
{
    for (PPC_TagInfoBlock *b = tmpl->u.tmpl.body; b; b = b->next)
        if (b->kind == kind && n-- == 0) return b;
    return nullptr;
}

// Nested tries: the failure is caught by the nearest try with a clause for
// its kind (or one without a type); what its attempt wrote is removed.
TEST(EsiFrameStack, NearestTryCatches)
{
    struct Case {
        const char *name;
        int32_t     kind;
        int         rc;
        const char *out;   // the vector after handling, then "@" and where the walk goes on
    } cases[] = {
        {"inner clause of its kind", 6, PPC_NEXT_WALK, "page,outer,@I"},
        {"passes the inner try", 3, PPC_NEXT_WALK, "page,@O"},
        {"typeless clause takes nestingtoodeep", 1, PPC_NEXT_WALK, "page,@O"},
    };
    for (const Case &c : cases) {
        PPC_TagInfoBlock *page = VPage(
            "<esi:try><esi:attempt>a<esi:try><esi:attempt>b<esi:include src=\"f\"/></esi:attempt>"
            "<esi:except type=\"httpservererror\">I</esi:except></esi:try>c</esi:attempt>"
            "<esi:except>O</esi:except></esi:try>t");
        ASSERT_NE(page, nullptr);
        PPC_TagInfoBlock *outer = Nth(page, PPC_TAG_TRY, 0);
        PPC_TagInfoBlock *inner = nullptr;
        for (PPC_TagInfoBlock *b = outer->u.tryb.attempt; b; b = b->next)
            if (b->kind == PPC_TAG_TRY) inner = b;
        ASSERT_NE(inner, nullptr);
        FakePage fp;
        Start(&fp, page);
        fp.vec.push_back("page");
        PushTry(&fp, outer);
        fp.vec.push_back("outer");
        PushTry(&fp, inner);
        fp.vec.push_back("inner");
        fp.vec.push_back("partial fragment");
        EXPECT_EQ(Fail(&fp, c.kind), c.rc) << c.name;
        EXPECT_EQ(Joined(fp.vec), c.out) << c.name;
        EXPECT_EQ(fp.released, 1);
        EXPECT_EQ(fp.fetched, 1);
        EXPECT_EQ(fp.reserved, 1) << c.name;   // the except body's fragment records
        EXPECT_EQ(fp.xslt, 1);
    }
    const std::string ev = VEvents();
    EXPECT_NE(ev.find("12006"), std::string::npos) << ev;
    EXPECT_NE(ev.find("12003"), std::string::npos) << ev;
    EXPECT_NE(ev.find("12001"), std::string::npos) << ev;
}

TEST(EsiFrameStack, EmptyExceptGoesOnAfterTheTry)
{
    PPC_TagInfoBlock *page = VPage("<esi:try><esi:attempt>a</esi:attempt><esi:except></esi:except></esi:try>after");
    ASSERT_NE(page, nullptr);
    FakePage fp;
    Start(&fp, page);
    PushTry(&fp, Nth(page, PPC_TAG_TRY, 0));
    fp.vec.push_back("attempt");
    EXPECT_EQ(Fail(&fp, 4), PPC_NEXT_WALK);
    EXPECT_EQ(Joined(fp.vec), "@after");
    EXPECT_EQ(fp.stack.top, 1);   // only the page's template boundary is left
}

// An include with an alt and onerror="continue": a failing src retries
// the alt; a failing alt leaves no output and the walk goes on.
TEST(EsiFrameStack, AltThenOnerror)
{
    PPC_TagInfoBlock *page = VPage("x<esi:include src=\"a\" alt=\"b\" onerror=\"continue\"/>next");
    ASSERT_NE(page, nullptr);
    PPC_TagInfoBlock *inc = Nth(page, PPC_TAG_INCLUDE, 0);
    FakePage fp;
    Start(&fp, page);
    fp.vec.push_back("x");
    PushInclude(&fp, inc);
    fp.vec.push_back("src part");
    EXPECT_EQ(Fail(&fp, 5), PPC_NEXT_ALT);
    EXPECT_EQ(Joined(fp.vec), "x,@2");   // the include is the current tag again
    EXPECT_EQ(fp.alts, 1);
    fp.vec.pop_back();
    fp.vec.push_back("alt part");
    EXPECT_EQ(Fail(&fp, 6), PPC_NEXT_WALK);
    EXPECT_EQ(Joined(fp.vec), "x,@next");
    EXPECT_EQ(fp.stack.top, 1);
}

// Without onerror a failing alt travels out to the enclosing try.
TEST(EsiFrameStack, FailingAltReachesEnclosingTry)
{
    PPC_TagInfoBlock *page = VPage("<esi:try><esi:attempt><esi:include src=\"a\" alt=\"b\"/></esi:attempt>"
                                   "<esi:except type=\"httpclienterror\">E</esi:except></esi:try>");
    ASSERT_NE(page, nullptr);
    PPC_TagInfoBlock *tryNode = Nth(page, PPC_TAG_TRY, 0);
    FakePage fp;
    Start(&fp, page);
    PushTry(&fp, tryNode);
    PushInclude(&fp, tryNode->u.tryb.attempt);
    fp.vec.push_back("a");
    EXPECT_EQ(Fail(&fp, 5), PPC_NEXT_ALT);
    fp.vec.pop_back();
    fp.vec.push_back("b");
    EXPECT_EQ(Fail(&fp, 5), PPC_NEXT_WALK);
    EXPECT_EQ(Joined(fp.vec), "@E");
}

// A site's partial-page error page.
struct PartialPages : ::testing::Test {
    std::string dir = std::string(MARLPOST_HOME) + "/marlpost/files";
    std::vector<std::string> files;
    // The home is shared by test processes that run side by side: each
    // process names its own files.
    std::string tag = std::to_string(getpid());
    std::string siteFile = "esivars_site_" + tag + ".html", otherFile = "esivars_other_" + tag + ".html";
    XMLCfg_ErrorPagesT sitePages = {}, otherPages = {};
    XMLCfg_SiteT site0 = {}, site1 = {};
    XMLCfg_SiteT *sites[2] = {&site0, &site1};
    XMLCfg_CachingRulesT rules = {};
    std::string Write(const std::string &name, const std::string &text)
    {
        mkdir(dir.c_str(), 0755);
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        files.push_back(path);
        return path;
    }
    void SetUp() override
    {
        Write(siteFile, "SITE ERROR");
        Write(otherFile, "OTHER ERROR");
        sitePages.partialPageFile = siteFile.data();
        otherPages.partialPageFile = otherFile.data();
        site0.errorPages = &sitePages;
        rules.errorPages = &otherPages;
        globalCfg.siteCount = 2;
        globalCfg.sites = sites;
        globalCfg.globalRules = &rules;
    }
    void TearDown() override
    {
        globalCfg.siteCount = 0;
        globalCfg.sites = nullptr;
        globalCfg.globalRules = nullptr;
        PPC_LoadPartialPages();
        for (const std::string &f : files) unlink(f.c_str());
    }
};

// An unhandled failure writes the site's partial-page text in place of
// the fragment (earlier output stays) and counts it for the site; the
// page for all other sites counts nothing; without either the request
// gets the apology page.
TEST_F(PartialPages, UnhandledFailures)
{
    ASSERT_EQ(PPC_LoadPartialPages(), 0);
    struct Case {
        const char *name;
        int32_t     site;
        bool        loaded;
        int         rc;
        const char *out;
        int         counted;
    } cases[] = {
        {"own page", 0, true, PPC_NEXT_WALK, "x,part,SITE ERROR,@next", 1},
        {"site without page", 1, true, PPC_NEXT_WALK, "x,part,OTHER ERROR,@next", 0},
        {"no site", -1, true, PPC_NEXT_WALK, "x,part,OTHER ERROR,@next", 0},
        {"no pages", 0, false, PPC_END_APOLOGY, "x,part,@null", 0},
    };
    for (const Case &c : cases) {
        if (!c.loaded) {
            globalCfg.siteCount = 0;
            globalCfg.globalRules = nullptr;
            PPC_LoadPartialPages();
        }
        PPC_TagInfoBlock *page = VPage("x<esi:include src=\"a\"/>next");
        ASSERT_NE(page, nullptr);
        FakePage fp;
        Start(&fp, page);
        fp.vec.push_back("x");
        PushInclude(&fp, Nth(page, PPC_TAG_INCLUDE, 0));
        fp.vec.push_back("part");
        EXPECT_EQ(Fail(&fp, 6, c.site), c.rc) << c.name;
        EXPECT_EQ(Joined(fp.vec), c.out) << c.name;
        EXPECT_EQ(fp.counted, c.counted) << c.name;
        if (c.counted) {
            EXPECT_EQ(fp.countedSite, c.site);
            EXPECT_EQ(fp.countedUsec, 1234u);
        }
    }
    EXPECT_NE(VEvents().find("12012"), std::string::npos);
}

// A handler on the stack takes precedence over the partial-page page.
TEST_F(PartialPages, HandlerBeforePartialPage)
{
    ASSERT_EQ(PPC_LoadPartialPages(), 0);
    PPC_TagInfoBlock *page = VPage("x<esi:include src=\"a\" onerror=\"continue\"/>next");
    ASSERT_NE(page, nullptr);
    FakePage fp;
    Start(&fp, page);
    fp.vec.push_back("x");
    PushInclude(&fp, Nth(page, PPC_TAG_INCLUDE, 0));
    fp.vec.push_back("part");
    EXPECT_EQ(Fail(&fp, 6, 0), PPC_NEXT_WALK);
    EXPECT_EQ(Joined(fp.vec), "x,@next");
    EXPECT_EQ(fp.counted, 0);
}

TEST_F(PartialPages, SizeLimit)
{
    struct Case {
        size_t size;
        int    rc;
    } cases[] = {{0, 0}, {32768, 0}, {32769, 11986}};
    for (const Case &c : cases) {
        const std::string path = Write("esivars_size_" + tag + ".html", std::string(c.size, 'e'));
        char *text = nullptr;
        EXPECT_EQ(PPC_LoadPartialPage(path.c_str(), VCtx(), &text), c.rc) << c.size;
        if (c.rc == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(strlen(text), c.size);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
    char *text = nullptr;
    EXPECT_EQ(PPC_LoadPartialPage((dir + "/esivars_none.html").c_str(), VCtx(), &text), 11985);
    EXPECT_NE(VEvents().find("11986"), std::string::npos);
    // A failing page is skipped; start-up goes on.
    Write(siteFile, std::string(32769, 'e'));
    EXPECT_EQ(PPC_LoadPartialPages(), 0);
    EXPECT_EQ(PPC_PartialPageText(0), nullptr);
    EXPECT_STREQ(PPC_PartialPageText(-1), "OTHER ERROR");
}

TEST(EsiFrameStack, FullStackRefusesAndCounts)
{
    PPC_TagInfoBlock *page = VPage("x");
    ASSERT_NE(page, nullptr);
    FakePage fp;
    Start(&fp, page, 3);
    Push(&fp, page, PPC_FRAME_CONTINUATION);
    Push(&fp, page, PPC_FRAME_CONTINUATION);
    EXPECT_EQ(fp.frames[0].refCount, 3);
    EXPECT_EQ(PPC_StackPush(&fp.stack, page, 0, &fp.frames[0], PPC_FRAME_CONTINUATION), 401);
    EXPECT_EQ(fp.stack.top, 3);
    EXPECT_EQ(fp.frames[0].refCount, 3);
    EXPECT_NE(VEvents().find("11997"), std::string::npos);
    PPC_TagInfoBlock *cur = nullptr;
    PPC_TreeFrame *tf = nullptr;
    PPC_StackPopNext(&fp.stack, &cur, &fp.tfa, &tf);
    EXPECT_EQ(fp.frames[0].refCount, 2);
    EXPECT_EQ(fp.stack.top, 2);
}

TEST(EsiFrameStack, CheckDoesNotPop)
{
    PPC_TagInfoBlock *page = VPage("<esi:try><esi:attempt>a</esi:attempt><esi:except type=\"noconnection\">e</esi:except>"
                                   "</esi:try>");
    ASSERT_NE(page, nullptr);
    FakePage fp;
    Start(&fp, page);
    PushTry(&fp, Nth(page, PPC_TAG_TRY, 0));
    EXPECT_EQ(PPC_StackCheckExceptionHandler(&fp.stack, 3), 1);
    EXPECT_EQ(PPC_StackCheckExceptionHandler(&fp.stack, 4), 0);
    EXPECT_EQ(fp.stack.top, 3);
    Push(&fp, &onErrorTagInfo_x, PPC_FRAME_HANDLER);
    EXPECT_EQ(PPC_StackCheckExceptionHandler(&fp.stack, 4), 1);
}

// An inline fragment missing from the cache goes back to the template
// whose body holds it: the nearest template boundary, with its vector
// position and tree frame; the tree frames above it are free again.
TEST(EsiFrameStack, NonFetchableMissFindsTemplate)
{
    PPC_TagInfoBlock *page = VPage("p<esi:include src=\"f\"/>");
    PPC_TagInfoBlock *frag = VPage("<esi:inline name=\"n\" fetchable=\"no\">i</esi:inline>");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(frag, nullptr);
    FakePage fp;
    Start(&fp, page);
    fp.vec.push_back("p");
    Push(&fp, page->u.tmpl.body, PPC_FRAME_CONTINUATION);
    fp.frames[1] = PPC_TreeFrame{0, 1, nullptr};
    fp.frames[2] = PPC_TreeFrame{0, 2, nullptr};
    fp.tfa.used = 3;
    ASSERT_EQ(PPC_StackPush(&fp.stack, frag, 1, &fp.frames[1], PPC_FRAME_TEMPLATE), 0);
    ASSERT_EQ(PPC_StackPush(&fp.stack, frag->u.tmpl.body, 1, &fp.frames[2], PPC_FRAME_CONTINUATION), 0);
    PPC_TagInfoBlock *cur = nullptr;
    PPC_TreeFrame *tf = nullptr;
    int32_t pos = -1;
    PPC_StackPopToNonFetchableMissHandler(&fp.stack, &cur, &pos, &fp.tfa, &tf);
    EXPECT_EQ(cur, frag);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(tf, &fp.frames[1]);
    EXPECT_EQ(fp.tfa.used, 2);
    EXPECT_EQ(fp.stack.top, 2);
    EXPECT_EQ(fp.frames[1].refCount, 0);
    EXPECT_EQ(fp.frames[2].refCount, 0);
}

}  // namespace
