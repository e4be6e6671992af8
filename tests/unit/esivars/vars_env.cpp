// Start-up of the ESI variable tests and their helpers.
#include "vars_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>

#include "log_env.h"
#include "pipeline/wxbr.h"

namespace {
// Made at the start of a test and freed at its end, null in between. Requests, parser input and
// trees from VReq and VPage are allocated here, so none of them may be kept across tests.
wxmmCtx *g_ctx;
wxioFile *g_log;
EventLogSettings g_settings;
std::string g_logPath;
XMLCfg_SecurityT g_security;
XMLCfg_CacheNodeT g_cache;
XMLCfg_NetInfoT g_net;
// A list and not a vector, because adding a text must not move the earlier ones: parsed data holds
// pointers into their bytes, and short strings keep their bytes inside the string object itself.
std::list<std::string> g_texts;   // page and request texts the trees point into

// Runs before the first test and sets up what all tests share. The configuration records are
// file-level objects because globalCfg keeps their addresses after SetUp returns.
struct VarsEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        Utl_HashInit();
        wxhthdrInitDscByLenTab();
        g_security.maxSingleHeaderSize = 8192;
        g_security.maxTotalHeaderSize = 65536;
        globalCfg.security = &g_security;
        globalCfg.thisCache = &g_cache;
        g_net.osUseHttp11 = 1;
        globalCfg.netInfo = &g_net;
        wxbrBrigadeStartup();
        // Made from the lifetime context and not from g_ctx, which does not exist yet here and is
        // freed after every test.
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        g_settings.Install();
    }
};
// The initializer registers the environment before main runs; googletest then owns the object and
// deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new VarsEnv);

// A listener gives every test its context and log without a fixture class, so the tests can be
// plain TEST cases.
struct PerTest : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        // The path is remembered because VEvents reads the file again by name.
        g_logPath = std::string(::testing::TempDir()) + "esivars_" + TestFileName() + ".log";
        CaptureEvents(g_logPath, &g_log);
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // The context goes before the texts, so the requests and trees that point into g_texts are
        // gone when their bytes are.
        wxmmFreeCtxF(g_ctx, 0, WXMM_COMMENT);
        g_ctx = nullptr;
        g_texts.clear();
    }
};
// The variable exists for the side effect of its initializer, which appends the listener before
// main runs.
const bool g_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    return true;
}();
}  // namespace

wxmmCtx *VCtx(void) { return g_ctx; }

// The head must end in '\n', since just the blank line is added here: "GET /p HTTP/1.1\nHost: h\n"
// becomes the two lines with CR LF endings and a further CR LF. No header is made up for a body,
// so the caller writes Content-Type and Content-Length into the head, such as 7 for "p=b%20c".
wxhtreqT *VReq(const std::string &head, const std::string &body)
{
    std::string t;
    for (char c : head) {
        if (c == '\n') t += "\r\n";
        else t += c;
    }
    t += "\r\n";
    g_texts.push_back(t);
    const std::string &kept = g_texts.back();
    wxhtreqT *r = wxhtreqNew(g_ctx);
    uint32_t len = static_cast<uint32_t>(kept.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, kept.data(), &len), 0) << head;
    if (!body.empty()) {
        wxbrBrigadeT *b = wxhtrpbBrigadeInit(body.data(), static_cast<uint32_t>(body.size()), 0, r->memCtx);
        wxhtreqSetEntityData(r, b, static_cast<uint32_t>(body.size()));
    }
    return r;
}

// The whole page goes to the parser as one chunk, from a copy that lives until the test ends. A
// parse error fails the running test and gives null, so callers check the result before they use
// it.
PPC_TagInfoBlock *VPage(const std::string &text)
{
    g_texts.push_back(text);
    const std::string &kept = g_texts.back();
    PPC_Input *in = static_cast<PPC_Input *>(wxmmMallocF(g_ctx, sizeof(PPC_Input), &initValZero_wxmmg, WXMM_COMMENT));
    PPC_InputInit(in, g_ctx);
    PPC_InputAddChunk(in, kept.data(), static_cast<int32_t>(kept.size()), nullptr);
    PPC_TreeStore *store =
        static_cast<PPC_TreeStore *>(wxmmMallocF(g_ctx, sizeof(PPC_TreeStore), &initValZero_wxmmg, WXMM_COMMENT));
    PPC_TreeStoreInit(store);
    const int rc = ESI_DoParsing(store, in, g_ctx);
    EXPECT_EQ(rc, 0) << text;
    return rc == 0 ? store->templateRoot : nullptr;
}

namespace {
const PPC_TagInfoBlock *x_FindList(const PPC_TagInfoBlock *n, uint32_t kind);

// Looks through an expression tree, left operand before right. Variables are the one kind it can
// find; literals and other operands give null.
const PPC_TagInfoBlock *x_FindExpr(const PPC_TagInfoBlock *e, uint32_t kind)
{
    if (!e) return nullptr;
    const PPC_ExprBody &b = e->u.expr;
    if (b.kind == PPC_EXPR_VARIABLE) return kind == PPC_TAG_VARIABLE ? b.var : nullptr;
    if (b.kind != PPC_EXPR_OPERATOR) return nullptr;
    const PPC_TagInfoBlock *r = x_FindExpr(b.left, kind);
    return r ? r : x_FindExpr(b.right, kind);
}

// Finishes a node and everything below it before going to the next sibling, which makes the search
// depth first.
const PPC_TagInfoBlock *x_FindList(const PPC_TagInfoBlock *n, uint32_t kind)
{
    for (; n; n = n->next) {
        const PPC_TagInfoBlock *r = VFind(n, kind);
        if (r) return r;
    }
    return nullptr;
}
}  // namespace

// The node itself is tested first, and its own siblings are not visited. Kinds without a case
// count as leaves, so nothing is found inside an include.
const PPC_TagInfoBlock *VFind(const PPC_TagInfoBlock *n, uint32_t kind)
{
    if (!n) return nullptr;
    if (n->kind == kind) return n;
    switch (n->kind) {
    case PPC_TAG_TEMPLATE: return x_FindList(n->u.tmpl.body, kind);
    case PPC_TAG_VARS:
    case PPC_TAG_HIDDEN: return x_FindList(n->u.list.list, kind);
    case PPC_TAG_TRY: {
        const PPC_TagInfoBlock *r = x_FindList(n->u.tryb.attempt, kind);
        // Except branches are chained by their own next member, not by the node's; the loop ends
        // at the first hit, and is not entered when the attempt already had one.
        for (const PPC_TagInfoBlock *e = n->u.tryb.excepts; !r && e; e = e->u.except.next)
            r = x_FindList(e->u.except.content, kind);
        return r;
    }
    case PPC_TAG_CHOOSE:
        for (const PPC_TagInfoBlock *w = n->u.choose.whens; w; w = w->u.when.next) {
            if (kind == PPC_TAG_WHEN) return w;
            // The condition is searched before the content, so a variable in the test wins over
            // one in the branch's body.
            const PPC_TagInfoBlock *r = x_FindExpr(w->u.when.test, kind);
            if (!r) r = x_FindList(w->u.when.content, kind);
            if (r) return r;
        }
        return x_FindList(n->u.choose.otherwise, kind);
    default: return nullptr;
    }
}

std::string VEvents(void)
{
    // The file is read through a second stream, which would miss events still held in the log's
    // write buffer.
    if (g_log) wxioFileFlush(g_log);
    std::ifstream f(g_logPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
