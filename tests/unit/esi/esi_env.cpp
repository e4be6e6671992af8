// Start-up of the ESI tests and their shared helpers.
#include "esi_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log_env.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
// Null except between the start and the end of a test.
wxmmCtx *g_ctx;
wxioFile *g_log;
EventLogSettings g_settings;
std::string g_logPath;

// Runs once before the first test. If the log runtime does not start, the ASSERT leaves SetUp at
// once and googletest runs no tests, so none of them meets a half-prepared process.
// globalBrigadeCtx is created here and shared by all tests, unlike the per-test context.
struct EsiEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        Utl_HashInit();
        wxbrBrigadeStartup();
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        g_settings.Install();
    }
};
// Registration happens during static initialisation, before RUN_ALL_TESTS, so no test file needs
// start-up code of its own. googletest takes ownership of the object and deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new EsiEnv);

// A fresh context and event-log file for every test.
struct PerTest : ::testing::EmptyTestEventListener {
    // Called before the test body runs, so TestCtx() is ready for everything the body builds. Each
    // parameter of a parameterised test counts as a test and gets its own context.
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        g_logPath = std::string(::testing::TempDir()) + "esi_" + TestFileName() + ".log";
        CaptureEvents(g_logPath, &g_log);
    }
    // Runs after the locals of the test body are gone, so Body's destructor can still free its
    // chunk array from a live context. Nothing allocated from the context may be kept for a later
    // test.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        wxmmFreeCtxF(g_ctx, 0, WXMM_COMMENT);
        g_ctx = nullptr;
    }
};
// The variable exists so that its initialiser appends the listener before the tests start.
// googletest owns the listener from then on.
const bool g_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    return true;
}();

// Both ends are inclusive, so b = a - 1 gives an empty string. Reading byte by byte lets the range
// cross chunk borders.
std::string Bytes(const PPC_Input *in, int32_t a, int32_t b)
{
    std::string s;
    for (int32_t i = a; i <= b; i++) s += static_cast<char>(PPC_InputByte(in, i));
    return s;
}

std::string Piece(const PPC_TagInfoBlock *p);

// Pieces are chained through u.piece.next, not through the next field that links the nodes of a
// list. A null chain prints as nothing.
std::string Pieces(const PPC_TagInfoBlock *p)
{
    std::string s;
    for (; p; p = p->u.piece.next) s += Piece(p);
    return s;
}

std::string Str(const QuenStr *q)
{
    if (!q) return "null";
    char buf[4096];
    const int32_t n = QuenStr_CopyToBuffer(buf, q, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

// Only the parts that are present are printed: $(myenv{k}|'d') becomes $11:myenv{k}|d, while
// $(HTTP_HOST) is just $3.
std::string Var(const PPC_TagInfoBlock *v)
{
    const PPC_VariableBody &b = v->u.var;
    std::string s = "$" + std::to_string(b.code);
    if (b.envName) s += std::string(":") + b.envName;
    if (b.key) s += std::string("{") + b.key + "}";
    if (b.dflt) s += std::string("|") + b.dflt;
    return s;
}

// Any other kind prints as a backslash and an n, two visible characters, so the line end after a
// request header shows up in the expected trees.
std::string Piece(const PPC_TagInfoBlock *p)
{
    switch (p->u.piece.kind) {
    case PPC_VS_TEXT: return Str(p->u.piece.text);
    case PPC_VS_VARIABLE: return "[" + Var(p->u.piece.var) + "]";
    default: return "\\n";
    }
}

// Prints operators in prefix form with full brackets, so precedence can be read off the text.
// Strings are quoted to keep '5' apart from the number 5. A unary operator has a null left side,
// as in (NOT (LT $3 'x')), but the right side must be set for every operator.
std::string Expr(const PPC_TagInfoBlock *e)
{
    const PPC_ExprBody &b = e->u.expr;
    switch (b.kind) {
    case PPC_EXPR_STRING: return b.str ? "'" + Str(b.str) + "'" : "null";
    case PPC_EXPR_INTEGER: return std::to_string(b.num);
    case PPC_EXPR_VARIABLE: return Var(b.var);
    default:
        return std::string("(") + PPC_TokenName(b.op) + (b.left ? " " + Expr(b.left) : "") + " " + Expr(b.right) + ")";
    }
}

// A run of plain-data pieces prints as one text.
std::string List(const PPC_TagInfoBlock *n)
{
    std::string s;
    while (n) {
        if (n->kind != PPC_TAG_PLAINDATA) {
            s += Dump(n);
            n = n->next;
            continue;
        }
        s += "'";
        const PPC_TagInfoBlock *p = n;
        // Follows cont to the last piece of the run. Text cut by a chunk border therefore prints
        // like uncut text, while separate runs keep their own quotes, as in 'a''b'.
        for (;;) {
            s += std::string(p->u.plain.data, static_cast<size_t>(p->u.plain.len));
            if (!p->u.plain.cont) break;
            p = p->u.plain.cont;
        }
        s += "'";
        // The pieces of a run are linked by next as well, so the walk goes on from the last piece;
        // going on from the first would print the rest twice.
        n = p->next;
    }
    return s;
}
}  // namespace

// The cuts must ascend and stay within the text, since c - at is unsigned and would wrap. The text
// size is added as the last cut: "abcdefghi" with {3, 6} gives abc, def and ghi, and no cuts give
// one piece.
Body::Body(const std::string &text, std::vector<size_t> cuts)
{
    size_t at = 0;
    cuts.push_back(text.size());
    for (size_t c : cuts) {
        parts.push_back(text.substr(at, c - at));
        at = c;
    }
    PPC_InputInit(&in, TestCtx());
    // Chunks are added only when parts is complete. They hold pointers into its strings, and a
    // later push_back could move those strings. For the same reason parts must not change while in
    // is used.
    for (const std::string &p : parts)
        PPC_InputAddChunk(&in, p.data(), static_cast<int32_t>(p.size()), const_cast<std::string *>(&p));
}

Body::~Body()
{
    if (in.chunks) wxmmFreeF(in.chunks, WXMM_COMMENT);
}

// The end token, 0, is part of the result. The guard stops after 10000 tokens, so a scanner that
// never reaches the end fails the test and does not hang it.
std::vector<std::string> Tokens(const PPC_Input *in)
{
    ppcScanT s;
    yyinit(&s, in);
    std::vector<std::string> out;
    for (int guard = 0; guard < 10000; guard++) {
        const int t = yylex(&s);
        std::string w = PPC_TokenName(t);
        const ppcVal &v = s.val;
        // Each of these tokens keeps its text as a pair of inclusive offsets in its own fields of
        // val, or its number in yylval, so the case must read the matching pair.
        switch (t) {
        case YYTEXT:
        case SINGLEQUOTEDSTRING: w += "(" + Bytes(in, v.textStart, v.textEnd) + ")"; break;
        case ONERROR_CODE:
        case NUMBER: w += "(" + std::to_string(s.yylval) + ")"; break;
        case ASI_VAR_NAME: w += "(" + Bytes(in, v.nameStart, v.nameEnd) + ")"; break;
        case ASI_VAR_KEY: w += "(" + Bytes(in, v.keyStart, v.keyEnd) + ")"; break;
        case ASI_VAR_DEFAULT: w += "(" + Bytes(in, v.defaultStart, v.defaultEnd) + ")"; break;
        default: break;
        }
        out.push_back(w);
        if (t == 0) break;
    }
    return out;
}

std::string Dump(const PPC_TagInfoBlock *n)
{
    if (!n) return "";
    switch (n->kind) {
    case PPC_TAG_TEMPLATE: return "T[" + List(n->u.tmpl.body) + "]";
    // Prints this one piece only; joining a run over cont is done by List.
    case PPC_TAG_PLAINDATA: {
        std::string s = "'";
        s += std::string(n->u.plain.data, static_cast<size_t>(n->u.plain.len));
        return s + "'";
    }
    case PPC_TAG_INCLUDE:
    case PPC_TAG_ENVIRONMENT: {
        const PPC_LoadBody &b = n->u.load;
        std::ostringstream o;
        o << (n->kind == PPC_TAG_INCLUDE ? "include(" : "env(") << "src=" << Pieces(b.src);
        if (b.alt) o << " alt=" << Pieces(b.alt);
        if (b.name) o << " name=" << b.name;
        if (b.onerror) o << " onerror=" << b.onerror;
        o << " m=" << b.method;
        // A negative value means the attribute was not given, so 0 is still printed. The same
        // holds for maxAge below.
        if (b.timeout >= 0) o << " t=" << b.timeout;
        if (b.maxAge >= 0) o << " age=" << b.maxAge << "/" << b.removalAge;
        if (b.reqHeaders) o << " h=" << Pieces(b.reqHeaders);
        if (b.reqBody) o << " body=" << Pieces(b.reqBody);
        if (b.log) o << " log=" << Pieces(b.log);
        if (b.respHeader) o << " rh";
        o << " r=" << b.redirect << ")";
        return o.str();
    }
    case PPC_TAG_TRY: {
        std::string s = "try[" + List(n->u.tryb.attempt) + "]";
        for (const PPC_TagInfoBlock *e = n->u.tryb.excepts; e; e = e->u.except.next)
            s += "except" + std::to_string(e->u.except.type) + "[" + List(e->u.except.content) + "]";
        return s;
    }
    case PPC_TAG_CHOOSE: {
        std::string s = "choose[";
        for (const PPC_TagInfoBlock *w = n->u.choose.whens; w; w = w->u.when.next)
            s += "when" + Expr(w->u.when.test) + "[" + List(w->u.when.content) + "]";
        if (n->u.choose.otherwise) s += "otherwise[" + List(n->u.choose.otherwise) + "]";
        return s + "]";
    }
    case PPC_TAG_VARS: return "vars[" + List(n->u.list.list) + "]";
    case PPC_TAG_REMOVE: return "remove[" + List(n->u.list.list) + "]";
    case PPC_TAG_HIDDEN: return "hidden[" + List(n->u.list.list) + "]";
    case PPC_TAG_VARIABLE: return Var(n);
    case PPC_TAG_INVALIDATE: {
        const PPC_InvBody &b = n->u.inv;
        std::string msg;
        // The offsets are printed only if both ends were recorded; otherwise the place stays
        // empty.
        if (b.hasStart && b.hasEnd) msg = std::to_string(b.msgStart.offset) + "-" + std::to_string(b.msgEnd.offset);
        return "inv(o=" + std::to_string(b.output) + " w=" + std::to_string(b.wait) + " " + msg + ")";
    }
    case PPC_TAG_INLINE: {
        const PPC_InlineBody &b = n->u.inl;
        return "inline(" + Pieces(b.name) + " f=" + std::to_string(b.fetchable) + " " +
               std::to_string(b.elemStart.offset) + "-" + std::to_string(b.elemEnd.offset) + ")[" + List(b.content) + "]";
    }
    // An unexpected kind shows its number in the failed comparison.
    default: return "?" + std::to_string(n->kind);
    }
}

wxmmCtx *TestCtx(void) { return g_ctx; }

// Reads the whole file anew at each call, so a string taken earlier does not show later events. A
// file that cannot be opened gives an empty string.
std::string Events(void)
{
    std::ifstream f(g_logPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
