// The XSLT glue of page assembly over real brigades and document buffer
// lists: bodies read across bucket edges, the stylesheet named by an XML
// document, a large result in document-size buffers, and the result kept
// with a cached document under its stylesheet key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "esi/ppc.h"
#include "log_env.h"
#include "memmgr/wxmm.h"
#include "memmgr/wxmm_int.h"
#include "pipeline/wxbr.h"
#include "xslt/xslt.h"
#include "stored_resp.h"

namespace {
constexpr uint32_t kBufSize = 8152;

struct XsltEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        wxbrBrigadeStartup();
        if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        cache_documentBufferDataSize = kBufSize;
    }
};
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new XsltEnv);

// A parsed body, read from buckets of 7 bytes.
struct Doc {
    wxmmCtx *bodyCtx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    VezCtx *ctx = nullptr;
    wxmmCtx *mem = nullptr;
    uint32_t err = 0;

    explicit Doc(const std::string &text, const char *base = nullptr)
    {
        wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, bodyCtx, 0, 0, WXMM_COMMENT);
        wxbrAppendStringToBrigadeF(globalBrigadeCtx, bodyCtx, b, text.data(), static_cast<uint32_t>(text.size()), 7, 0);
        ctx = XSLT_XMLInit(&err, &mem);
        if (ctx) err = XSLT_XMLParse(ctx, b, static_cast<int32_t>(text.size()), base);
    }
    ~Doc()
    {
        XSLT_XMLCleanup(&ctx, &mem);
        wxmmFreeCtxF(bodyCtx, 0, WXMM_COMMENT);
    }
};

std::string Body(const wxcaDocBufListT *l)
{
    std::string s;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext) s.append(b->pData, b->len);
    return s;
}

std::string Xsl(const std::string &body)
{
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + body +
           "</xsl:stylesheet>";
}
}  // namespace

TEST(Xslt, StylesheetNamedByTheDocument)
{
    const struct {
        const char *xml, *uri;
    } rows[] = {
        {"<?xml-stylesheet type=\"text/xsl\" href=\"/s.xsl\"?><d/>", "/s.xsl"},
        {"<?XML-Stylesheet HREF=\"a b.xsl\" type=\"text/xsl\"?><d/>", "a b.xsl"},
        {"<?xml-stylesheet href=\"/first.xsl\"?><?xml-stylesheet href=\"/second.xsl\"?><d/>", "/first.xsl"},
        {"<?xml-stylesheet type=\"text/xsl\" href=\"/open.xsl?><d/>", "/open.xsl"},
        {"<?xml-stylesheet href='/single.xsl'?><d/>", nullptr},
        {"<?xml-stylesheet href=\"\"?><d/>", nullptr},
        {"<?xml-stylesheet a?><d/>", nullptr},
        {"<?other href=\"/o.xsl\"?><d/>", nullptr},
        {"<d><?xml-stylesheet href=\"/inner.xsl\"?></d>", nullptr},
    };
    for (const auto &row : rows) {
        Doc d(row.xml);
        ASSERT_EQ(d.err, 0u) << row.xml;
        wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        uint32_t fromQuery = 9;
        const char *uri = XSLT_GetXSLURI(m, d.ctx, nullptr, "www.a.com", &fromQuery);
        EXPECT_EQ(fromQuery, 0u);
        if (row.uri) {
            EXPECT_STREQ(uri, row.uri) << row.xml;
        } else {
            EXPECT_EQ(uri, nullptr) << row.xml;
        }
        wxmmFreeCtxF(m, 0, WXMM_COMMENT);
    }
}

// A long href in the document's xml-stylesheet instruction is read whole,
// around the size of the room a stylesheet's URL takes and well past it:
// the parse takes any length of instruction data.
TEST(Xslt, LongStylesheetHrefIsReadWhole)
{
    for (size_t n : {size_t{2046}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{9000}}) {
        SCOPED_TRACE(n);
        const std::string href = "/" + std::string(n - 5, 'h') + ".xsl";
        ASSERT_EQ(href.size(), n);
        Doc d("<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"" + href + "\"?><d/>",
              "http://www.a.com/page.xml");
        ASSERT_EQ(d.err, 0u);
        wxmmCtx *m = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        uint32_t fromQuery = 9;
        const char *uri = XSLT_GetXSLURI(m, d.ctx, nullptr, "www.a.com", &fromQuery);
        EXPECT_STREQ(uri, href.c_str());
        wxmmFreeCtxF(m, 0, WXMM_COMMENT);
    }
}

// The toolkit composes a URL resolved against a stylesheet's base in
// 2,046 characters at most: a stylesheet with a base that long applies, one
// a character longer is refused whole (so assembly gives such a stylesheet
// no base).
TEST(Xslt, StylesheetBaseAtTheLongestUrl)
{
    for (size_t n : {size_t{2045}, size_t{2046}, size_t{2047}}) {
        SCOPED_TRACE(n);
        const std::string prefix = "http://www.a.com/";
        const std::string base = prefix + std::string(n - prefix.size() - 4, 's') + ".xsl";
        ASSERT_EQ(base.size(), n);
        Doc xml("<d><i>x</i></d>", "http://www.a.com/d.xml");
        Doc xsl(Xsl("<xsl:template match=\"/\"><p><xsl:value-of select=\"d/i\"/></p></xsl:template>"), base.c_str());
        ASSERT_EQ(xml.err, 0u);
        ASSERT_EQ(xsl.err, 0u);
        uint32_t err = 0;
        const XSLT_Origins none = {nullptr, 0, nullptr, 0, nullptr, nullptr};
        wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, xsl.ctx, xml.ctx, base.c_str(), &none);
        if (n <= 2046) {
            ASSERT_NE(r, nullptr) << err;
            EXPECT_EQ(Body(r), "\n<p>x</p>");
            (void)Cache_ReleaseDocumentBufferList(r);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_NE(err, 0u);
        }
    }
}

// A result of a megabyte is written into buffers of the document buffer
// size as it is made, and kept with a document under its stylesheet key.
TEST(Xslt, LargeResultInDocumentBuffersAndKeptByKey)
{
    const std::string text(1 << 20, 'q');
    Doc xml("<d>" + text + "</d>");
    Doc xsl(Xsl("<xsl:template match=\"/\"><p><xsl:value-of select=\"d\"/></p></xsl:template>"));
    ASSERT_EQ(xml.err, 0u);
    ASSERT_EQ(xsl.err, 0u);
    uint32_t err = 0;
    const XSLT_Origins none = {nullptr, 0, nullptr, 0, nullptr, nullptr};
    wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, xsl.ctx, xml.ctx, "http://www.a.com/s.xsl", &none);
    ASSERT_NE(r, nullptr) << err;
    // Without xsl:output the result is indented: a line end before <p>.
    EXPECT_EQ(Body(r), "\n<p>" + text + "</p>");
    const uint64_t n = text.size() + 8;
    EXPECT_EQ(r->body.nBufs, (n + kBufSize - 1) / kBufSize);
    for (const wxcaBufT *b = r->body.pFirst; b; b = b->pNext) EXPECT_LE(b->len, kBufSize);
    EXPECT_STREQ(StoredValue(r->response, "Content-Length"), std::to_string(n).c_str());

    wxcaDocBufListT *cached = nullptr;
    Cache_DocumentBufferListInit(&cached);
    cached->refCount = 1;
    EXPECT_EQ(XSLT_GetHTMLDoc(cached, "d:"), nullptr);
    ASSERT_EQ(XSLT_KeepHTMLDoc(cached, r, "d:"), 0);
    EXPECT_EQ(XSLT_GetHTMLDoc(cached, "q:/other.xsl"), nullptr) << "a result serves only its own stylesheet";
    EXPECT_EQ(XSLT_GetHTMLDoc(cached, "d:"), r);
    EXPECT_EQ(r->refCount, 3);
    EXPECT_EQ(XSLT_GetHTMLDoc(nullptr, "d:"), nullptr);
    (void)Cache_ReleaseDocumentBufferList(r);
    (void)Cache_ReleaseDocumentBufferList(r);
    EXPECT_EQ(Cache_ReleaseDocumentBufferList(cached), 0) << "the document gives its reference back";
}

// What a transformation refuses: malformed input, and modules or
// documents anywhere but on an admitted origin (none here).
TEST(Xslt, Refusals)
{
    const struct {
        const char *xml, *xsl;
    } rows[] = {
        {"<d><i></d>", "<xsl:template match=\"/\">x</xsl:template>"},
        {"<d/>", "<xsl:template match=\"/\"><xsl:copy-of select=\"document('file:///etc/passwd')\"/></xsl:template>"},
        {"<d/>", "<xsl:include href=\"file:///etc/passwd\"/>"},
        {"<d/>", "<xsl:import href=\"http://127.0.0.1:1/m.xsl\"/>"},
        {"<d/>", "<xsl:template match=\"/\"><xsl:copy-of select=\"document('/local.xml')\"/></xsl:template>"},
    };
    for (const auto &row : rows) {
        Doc xml(row.xml);
        Doc xsl(Xsl(row.xsl));
        uint32_t err = xml.err ? xml.err : xsl.err;
        const XSLT_Origin o = {"www.a.com", 80};
        const XSLT_Origins admitted = {&o, 1, nullptr, 0, nullptr, nullptr};
        wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, xsl.ctx, xml.ctx, "http://www.a.com/s.xsl", &admitted);
        EXPECT_EQ(r, nullptr) << row.xml << " " << row.xsl << ": " << (r ? Body(r) : "");
        EXPECT_NE(err, 0u) << row.xsl;
        if (r) (void)Cache_ReleaseDocumentBufferList(r);
    }
}

// The modules and literal documents a stylesheet names, as page assembly
// fetches them before the compilation: only admitted ones, resolved
// against the stylesheet's URL, and the transformation takes them from
// what was fetched.
TEST(Xslt, ModulesNamedAndTakenFromWhatWasFetched)
{
    Doc xml("<d>v</d>");
    Doc xsl(Xsl("<xsl:include href=\"m.xsl#part\"/><xsl:import href=\"http://other.com/x.xsl\"/>"
                "<xsl:template match=\"/\"><o><xsl:value-of select=\"concat($m, document('../d.xml')/n, "
                "document(concat('e', '.xml')))\"/></o></xsl:template>"));
    ASSERT_EQ(xsl.err, 0u);
    const XSLT_Origin o = {"www.a.com", 80};
    XSLT_Origins admitted = {&o, 1, nullptr, 0, nullptr, nullptr};
    std::vector<std::string> named;
    XSLT_ModuleRefs(xsl.ctx, "http://www.a.com/x/s.xsl", &admitted,
                    [](void *arg, const char *uri) { static_cast<std::vector<std::string> *>(arg)->push_back(uri); },
                    &named);
    EXPECT_EQ(named, (std::vector<std::string>{"http://www.a.com/x/m.xsl", "http://www.a.com/d.xml"}));
    EXPECT_EQ(XSLT_Admitted(&admitted, "http://www.a.com:80/a"), 1);
    EXPECT_EQ(XSLT_Admitted(&admitted, "http://www.a.com:81/a"), 0);
    EXPECT_EQ(XSLT_Admitted(&admitted, "http://u:p@www.a.com/a"), 0);
    EXPECT_EQ(XSLT_Admitted(&admitted, "file:///www.a.com/a"), 0);

    // Without the import of another host the stylesheet compiles from the
    // fetched module and document.
    Doc sheet(Xsl("<xsl:include href=\"m.xsl\"/><xsl:template match=\"/\"><o><xsl:value-of "
                  "select=\"concat($m, document('../d.xml')/n)\"/></o></xsl:template>"));
    const std::string mod = Xsl("<xsl:variable name=\"m\" select=\"'mod:'\"/>"), doc = "<n>doc</n>";
    const XSLT_Module fetched[] = {{"http://www.a.com/x/m.xsl", mod.data(), mod.size()},
                                   {"http://www.a.com/d.xml", doc.data(), doc.size()}};
    admitted.modules = fetched;
    admitted.moduleCount = 2;
    uint32_t err = 0;
    wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, sheet.ctx, xml.ctx, "http://www.a.com/x/s.xsl", &admitted);
    ASSERT_NE(r, nullptr) << err;
    EXPECT_EQ(Body(r), "\n<o>mod:doc</o>");
    ASSERT_NE(r->pTagStore, nullptr) << "the result has its plain-data chain";
    EXPECT_EQ(r->pTagStore->first.count, static_cast<int32_t>(r->body.nBufs));
    (void)Cache_ReleaseDocumentBufferList(r);
    // A module that was not fetched is not loaded.
    admitted.moduleCount = 1;
    err = 0;
    EXPECT_EQ(XSLT_ApplyStyleSheet(&err, sheet.ctx, xml.ctx, "http://www.a.com/x/s.xsl", &admitted), nullptr);
    EXPECT_NE(err, 0u);
}

// A computed document() that was not fetched ends the run with the
// absolute URI it asks for (a string against the base of the stylesheet
// node that holds it, a node's value against its document's URL), and
// nothing of the run; given the document, the run is whole.  A URI that
// is not admitted is refused as ever, and without room for the URI the
// run fails.
TEST(Xslt, ComputedDocumentsAreAskedFor)
{
    Doc xml("<d><f href=\"e.xml\"/><n>b</n></d>", "http://www.a.com/p/d.xml");
    ASSERT_EQ(xml.err, 0u);
    const std::string mod = Xsl("<xsl:variable name=\"m\" select=\"document(concat('d', '.xml'))\"/>"), v = "<v>V</v>";
    const XSLT_Module fetched[] = {{"http://www.a.com/x/m/m.xsl", mod.data(), mod.size()},
                                   {"http://www.a.com/x/m/d.xml", v.data(), v.size()},
                                   {"http://www.a.com/x/c/b.xml", v.data(), v.size()},
                                   {"http://www.a.com/p/e.xml", v.data(), v.size()}};
    const struct {
        const char *select;
        int32_t held;        // fetched modules given
        bool room;           // room for the URI asked for
        const char *needed;  // the URI asked for
        uint32_t err;
        const char *body;
    } rows[] = {
        // The included module's variable, against the module's URL.
        {"$m", 1, true, "http://www.a.com/x/m/d.xml", XSLT_NEEDS_DOCUMENT, ""},
        {"$m", 2, true, "", 0, "\n<o>V</o>"},
        {"document(concat('c/', d/n, '.xml'))/v", 2, true, "http://www.a.com/x/c/b.xml", XSLT_NEEDS_DOCUMENT, ""},
        {"document(concat('c/', d/n, '.xml'))/v", 3, true, "", 0, "\n<o>V</o>"},
        {"document(d/f/@href)/v", 3, true, "http://www.a.com/p/e.xml", XSLT_NEEDS_DOCUMENT, ""},
        {"document(d/f/@href)/v", 4, true, "", 0, "\n<o>V</o>"},
        {"document(concat('http://other.com/', d/n))", 4, true, "", 325, ""},
        {"document(concat('c/', d/n, '.xml'))/v", 2, false, "", 322, ""},
    };
    const XSLT_Origin o = {"www.a.com", 80};
    for (const auto &row : rows) {
        Doc sheet(Xsl(std::string("<xsl:include href=\"m/m.xsl\"/><xsl:template match=\"/\"><o><xsl:value-of "
                                  "select=\"") +
                      row.select + "\"/></o></xsl:template>"));
        ASSERT_EQ(sheet.err, 0u);
        char needed[XSLT_URI_MAX] = "";
        const XSLT_Origins admitted = {&o, 1, fetched, row.held, row.room ? needed : nullptr, nullptr};
        uint32_t err = 0;
        wxcaDocBufListT *r = XSLT_ApplyStyleSheet(&err, sheet.ctx, xml.ctx, "http://www.a.com/x/s.xsl", &admitted);
        EXPECT_EQ(err, row.err) << row.select << " " << row.held;
        EXPECT_STREQ(needed, row.needed) << row.select << " " << row.held;
        EXPECT_EQ(r ? Body(r) : "", row.body) << row.select << " " << row.held;
        if (r) (void)Cache_ReleaseDocumentBufferList(r);
    }
}

// A run in turns: a long one gives the thread back many times and ends
// as the whole run does; two runs in turns keep their own budgets; a run
// given up between turns ends at its next step, and its contexts can go.
TEST(Xslt, RunsInTurns)
{
    // A template that calls itself twice per level.
    auto twice = [](int levels) {
        return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"" +
                   std::to_string(levels) +
                   "\"/></xsl:call-template><x/></xsl:template><xsl:template name=\"t\"><xsl:param name=\"n\"/>"
                   "<xsl:if test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" "
                   "select=\"$n - 1\"/></xsl:call-template><xsl:call-template name=\"t\"><xsl:with-param "
                   "name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:if></xsl:template>");
    };
    Doc xml("<d/>");
    Doc longSheet(twice(12)), shortSheet(twice(2));
    ASSERT_EQ(longSheet.err, 0u);
    const XSLT_Budget unbounded = {0, 0, 0}, tight = {400, 0, 0};
    const XSLT_Origins a = {nullptr, 0, nullptr, 0, nullptr, &unbounded};
    const XSLT_Origins b = {nullptr, 0, nullptr, 0, nullptr, &tight};
    uint32_t ea = 0, eb = 0;
    XSLT_Run *ra = XSLT_RunStart(&ea, longSheet.ctx, xml.ctx, "http://www.a.com/s.xsl", &a);
    Doc longSheet2(twice(12));
    XSLT_Run *rb = XSLT_RunStart(&eb, longSheet2.ctx, xml.ctx, "http://www.a.com/s.xsl", &b);
    ASSERT_TRUE(ra && rb);
    wxcaDocBufListT *la = nullptr, *lb = nullptr;
    int turnsA = 0, turnsB = 0;
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
        if (moreA && (moreA = XSLT_RunOn(ra, &la, &ea) != 0)) ++turnsA;
        if (moreB && (moreB = XSLT_RunOn(rb, &lb, &eb) != 0)) ++turnsB;
    }
    // 2^13 calls, several steps each: many turns; the other ran out of
    // its own budget meanwhile, at its first turn.
    EXPECT_GT(turnsA, 4);
    EXPECT_EQ(turnsB, 0);
    EXPECT_EQ(ea, 0u);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(Body(la), "\n<x></x>");
    EXPECT_EQ(eb, 338u);
    EXPECT_EQ(lb, nullptr);
    (void)Cache_ReleaseDocumentBufferList(la);
    XSLT_RunFree(ra);
    XSLT_RunFree(rb);

    // Given up after its first turn: nothing comes of it.
    uint32_t e = 0;
    XSLT_Run *r = XSLT_RunStart(&e, longSheet.ctx, xml.ctx, nullptr, &a);
    ASSERT_NE(r, nullptr);
    wxcaDocBufListT *l = nullptr;
    EXPECT_EQ(XSLT_RunOn(r, &l, &e), 1);
    EXPECT_EQ(l, nullptr);
    XSLT_RunFree(r);
    // The same stylesheet runs whole afterwards.
    Doc small(twice(2));
    l = XSLT_ApplyStyleSheet(&e, small.ctx, xml.ctx, nullptr, &a);
    ASSERT_NE(l, nullptr) << e;
    EXPECT_EQ(Body(l), "\n<x></x>");
    (void)Cache_ReleaseDocumentBufferList(l);
    // One that never started is freed as it is.
    e = 0;
    XSLT_RunFree(XSLT_RunStart(&e, small.ctx, xml.ctx, nullptr, &a));
}

// A string doubled by concat at every level of a template's recursion
// goes past the memory budget in steps few enough never to count for a
// turn: each step that copies much gives the thread back between pieces
// of its copy, and the step whose result has no room in the budget fails
// the run before its result is allocated.  The memory manager's count of
// the bytes in use in the run's memory contexts, read at every turn,
// never goes past the budget.
TEST(Xslt, AHugeStepFailsWithinItsBudget)
{
    auto doubling = [](int levels) {
        return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"" +
                   std::to_string(levels) +
                   "\"/><xsl:with-param name=\"s\" select=\"'x'\"/></xsl:call-template></xsl:template>"
                   "<xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:param name=\"s\"/><xsl:choose>"
                   "<xsl:when test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" "
                   "select=\"$n - 1\"/><xsl:with-param name=\"s\" select=\"concat($s, $s)\"/></xsl:call-template>"
                   "</xsl:when><xsl:otherwise><xsl:value-of select=\"substring($s, 1, 4)\"/></xsl:otherwise>"
                   "</xsl:choose></xsl:template>");
    };
    const uint64_t kMemory = 268435456;
    const XSLT_Budget budget = {10000000, kMemory, 33554432};
    const XSLT_Origins o = {nullptr, 0, nullptr, 0, nullptr, &budget};
    Doc xml("<d/>");
    const struct {
        int levels;
        bool fails;
    } rows[] = {{30, true}, {22, false}};
    for (const auto &row : rows) {
        Doc xsl(doubling(row.levels));
        ASSERT_EQ(xsl.err, 0u);
        uint32_t e = 0;
        // The run allocates in the memory contexts of its documents.
        const auto inUse = [&] { return wxmmGetCtxInUseSize(xsl.mem) + wxmmGetCtxInUseSize(xml.mem); };
        const uint64_t base = inUse();
        uint64_t peak = 0;
        XSLT_Run *r = XSLT_RunStart(&e, xsl.ctx, xml.ctx, "http://www.a.com/s.xsl", &o);
        ASSERT_NE(r, nullptr);
        wxcaDocBufListT *l = nullptr;
        int turns = 0;
        for (;;) {
            const int more = XSLT_RunOn(r, &l, &e);
            const uint64_t now = inUse();
            if (now > base && now - base > peak) peak = now - base;
            if (!more) break;
            ++turns;
        }
        XSLT_RunFree(r);
        if (row.fails) {
            // The toolkit's out-of-memory error, as the budget refused.
            EXPECT_EQ(e, 2u) << row.levels;
            EXPECT_EQ(l, nullptr);
            // 2^27 and more bytes went through copies of 256 KiB each.
            EXPECT_GT(turns, 128) << row.levels;
            EXPECT_LE(peak, kMemory) << row.levels;
        } else {
            EXPECT_EQ(e, 0u) << row.levels;
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(Body(l), "xxxx");
            // 4 MiB in the last level's copies alone.
            EXPECT_GT(turns, 4) << row.levels;
        }
        if (l) (void)Cache_ReleaseDocumentBufferList(l);
    }
}

// Steps that walk a text far longer than they copy: the lookup of every
// character of a 64 KiB string among 1,000 characters of a translate
// map, and a search for a needle of 1,000 characters that is not there.
// Each is one step of about 64 million comparisons: it gives the thread
// back between pieces of its walk (the copies of the string alone give it
// back a few times), ends with its result when left to run, and ends at
// its next piece when given up between two.
TEST(Xslt, ALongWalkInOneStepGivesTheThreadBack)
{
    std::string from, needle(1000, 'x');
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + 1000; ++cp) {
        from += static_cast<char>(0xE0 | (cp >> 12));
        from += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        from += static_cast<char>(0x80 | (cp & 0x3F));
    }
    needle += 'y';
    // $s: 2^16 "x" by doubling, then handed to the expression.
    auto sheet = [](const std::string &expr) {
        return Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" "
                   "select=\"16\"/><xsl:with-param name=\"s\" select=\"'x'\"/></xsl:call-template></xsl:template>"
                   "<xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:param name=\"s\"/><xsl:choose>"
                   "<xsl:when test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" "
                   "select=\"$n - 1\"/><xsl:with-param name=\"s\" select=\"concat($s, $s)\"/></xsl:call-template>"
                   "</xsl:when><xsl:otherwise><xsl:value-of select=\"" +
                   expr + "\"/></xsl:otherwise></xsl:choose></xsl:template>");
    };
    const XSLT_Budget budget = {10000000, 268435456, 33554432};
    const XSLT_Origins o = {nullptr, 0, nullptr, 0, nullptr, &budget};
    Doc xml("<d/>");
    const struct {
        const char *name;
        std::string expr, body;
    } rows[] = {
        {"translate", "string-length(translate($s, '" + from + "x', '" + from + "y'))", "65536"},
        {"contains", "contains($s, '" + needle + "')", "false"},
        {"before", "string-length(substring-before($s, '" + needle + "'))", "0"},
    };
    for (const auto &row : rows) {
        Doc xsl(sheet(row.expr));
        ASSERT_EQ(xsl.err, 0u) << row.name;
        uint32_t e = 0;
        XSLT_Run *r = XSLT_RunStart(&e, xsl.ctx, xml.ctx, "http://www.a.com/s.xsl", &o);
        ASSERT_NE(r, nullptr) << row.name;
        wxcaDocBufListT *l = nullptr;
        int turns = 0;
        while (XSLT_RunOn(r, &l, &e)) ++turns;
        XSLT_RunFree(r);
        EXPECT_EQ(e, 0u) << row.name;
        ASSERT_NE(l, nullptr) << row.name;
        EXPECT_EQ(Body(l), row.body) << row.name;
        (void)Cache_ReleaseDocumentBufferList(l);
        // 64 million comparisons in pieces of 256 KiB.
        EXPECT_GT(turns, 128) << row.name;

        // Given up in the middle of its walk.
        e = 0;
        r = XSLT_RunStart(&e, xsl.ctx, xml.ctx, "http://www.a.com/s.xsl", &o);
        ASSERT_NE(r, nullptr) << row.name;
        l = nullptr;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(XSLT_RunOn(r, &l, &e), 1) << row.name << " turn " << i;
        XSLT_RunFree(r);
        EXPECT_EQ(l, nullptr) << row.name;
    }
}

// The result a run holds counts against the bound of all runs together
// (the memory maximum) as its memory does: two runs in turns, each
// writing 8 MiB within its own output budget, fit alone under a maximum
// of 10 MiB; together the one that passes it fails, the other ends whole,
// and what both held no longer counts once they ended, so that the
// next run alone writes its whole result.
TEST(Xslt, ResultsCountAgainstTheBoundOfAllRuns)
{
    const uint64_t savedMax = wxmmGetCacheSizeMax(), savedLimit = wxmmGetCacheSizeActionLimit();
    wxmmgcSetLevels_x(10, 95);
    // 2^15 leaves of 256 bytes each.
    const std::string leaf(255, 'x');
    const std::string sheet =
        Xsl("<xsl:template match=\"/\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"15\"/>"
            "</xsl:call-template></xsl:template><xsl:template name=\"t\"><xsl:param name=\"n\"/><xsl:choose>"
            "<xsl:when test=\"$n &gt; 0\"><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
            "</xsl:call-template><xsl:call-template name=\"t\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
            "</xsl:call-template></xsl:when><xsl:otherwise><xsl:text>" +
            leaf + "&#10;</xsl:text></xsl:otherwise></xsl:choose></xsl:template>");
    const XSLT_Budget budget = {0, 4u << 20, 32u << 20};
    const XSLT_Origins o = {nullptr, 0, nullptr, 0, nullptr, &budget};
    const size_t whole = size_t{256} << 15;
    Doc xml("<d/>"), s1(sheet), s2(sheet), s3(sheet);
    ASSERT_EQ(s1.err, 0u);
    uint32_t e1 = 0, e2 = 0;
    XSLT_Run *r1 = XSLT_RunStart(&e1, s1.ctx, xml.ctx, "http://www.a.com/one.xsl", &o);
    XSLT_Run *r2 = XSLT_RunStart(&e2, s2.ctx, xml.ctx, "http://www.a.com/two.xsl", &o);
    ASSERT_TRUE(r1 && r2);
    wxcaDocBufListT *l1 = nullptr, *l2 = nullptr;
    bool more1 = true, more2 = true;
    while (more1 || more2) {
        if (more1) more1 = XSLT_RunOn(r1, &l1, &e1) != 0;
        if (more2) more2 = XSLT_RunOn(r2, &l2, &e2) != 0;
    }
    XSLT_RunFree(r1);
    XSLT_RunFree(r2);
    EXPECT_EQ((l1 != nullptr) + (l2 != nullptr), 1) << e1 << " " << e2;
    for (wxcaDocBufListT *l : {l1, l2})
        if (l) {
            EXPECT_EQ(l->body.dataLen, whole);
            (void)Cache_ReleaseDocumentBufferList(l);
        }
    EXPECT_NE(l1 ? e2 : e1, 0u);
    uint32_t e3 = 0;
    wxcaDocBufListT *l3 = XSLT_ApplyStyleSheet(&e3, s3.ctx, xml.ctx, nullptr, &o);
    ASSERT_NE(l3, nullptr) << e3;
    EXPECT_EQ(l3->body.dataLen, whole);
    (void)Cache_ReleaseDocumentBufferList(l3);
    wxmmgcSetLevels_x(savedMax >> 20, savedMax ? static_cast<uint32_t>(savedLimit * 100 / savedMax) : 95);
}
