// The statistics query language over the real catalogue: tokens, member
// binding, the code the parser emits, the interpreter's values and errors,
// the built-ins, member and description reads, and bounds on any text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_env.h"
#include "proc.h"
#include "statistics/wxsm.h"

namespace {

// The result borrows the bytes of s without copying them, so s must stay alive and unchanged for
// as long as the wxsmTxT, or a token or context built from it, is in use.
wxsmTxT Tx(const std::string &s) { return wxsmTxT{s.size(), s.data()}; }
// A literal lives for the program; a temporary string would not.
wxsmTxT Tx(const char *s) { return wxsmTxT{strlen(s), s}; }
// For a text value the value field holds the length in bytes, so the copy doesn't depend on a
// terminator. A null text pointer gives an empty string, so a caller that must tell an empty text
// from a number has to check the type as well.
std::string Str(const wxsmQueryValueT &v) { return v.text ? std::string(v.text, v.value) : std::string(); }

// A group's rows made by the test: zeroed rows of the group's size with
// row 0's header counting them, texts and numbers set through the
// catalogue's entry places.
struct Rows {
    uint32_t group;
    uint32_t n;
    std::vector<char> bytes;
    // Owns the bytes that the rows' descriptions and text entries point at. A Rows object
    // therefore has to outlive each evaluation over its Array().
    std::vector<std::string> keep;
    Rows(uint32_t g, uint32_t rows, const char *desc = "Group description") : group(g), n(rows)
    {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        bytes.assign(static_cast<size_t>(d->rowSize) * rows, 0);
        // Reserved up front because a short string can keep its characters inside the string
        // object: if the vector grew and moved its strings, pointers already stored in the rows
        // would dangle. The description takes one of the 256 places, which leaves 255 for SetText.
        keep.reserve(256);
        keep.emplace_back(desc);
        for (uint32_t r = 0; r < rows; ++r) {
            wxsmGrpHdrT *h = Hdr(r);
            // Each header gets the full row count, and all rows share the one description text at
            // the front of keep.
            h->Nelem = rows;
            h->Descrip = Tx(keep.front());
            h->eGrpType = g;
        }
    }
    wxsmGrpHdrT *Hdr(uint32_t r) { return reinterpret_cast<wxsmGrpHdrT *>(Row(r)); }
    // Rows lie back to back at the catalogue's row size, not at the size of a C++ type. The index
    // is not checked here, so r must be below n.
    char *Row(uint32_t r) { return bytes.data() + static_cast<size_t>(wxsmGroupDef(group)->rowSize) * r; }
    // Walks the group's slice of wxsmEntryDefs, which starts at firstEntry, and compares whole
    // names with their letter case. An unknown name marks the test as failed but does not stop it;
    // entry 0 is returned just so that there is something to refer to.
    const wxsmEntryDefT &Entry(const char *name) const
    {
        const wxsmGroupDefT *d = wxsmGroupDef(group);
        for (uint32_t i = 0; i < d->entryCount; ++i) {
            const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
            const wxsmTxT &t = wxsmDescTable[e.nameDsc];
            if (std::string(t.ptr, t.len) == name) return e;
        }
        ADD_FAILURE() << "no entry " << name;
        return wxsmEntryDefs[0];
    }
    void SetNumber(uint32_t r, const char *name, uint64_t v)
    {
        // The entry's offset is relative to the start of its row, so the address is row start plus
        // offset. The entry has to be a plain GStatsT; vectors and rings hold pointers and are
        // filled by hand in the tests that need them.
        reinterpret_cast<GStatsT *>(Row(r) + Entry(name).offset)->curSinceReset = v;
    }
    void SetText(uint32_t r, const char *name, const std::string &text)
    {
        // The text is copied into keep first and the pointer is taken from that copy, so the
        // caller may pass a temporary. Setting the same entry twice leaves the earlier copy in
        // keep unused until the Rows object goes.
        keep.push_back(text);
        auto *t = reinterpret_cast<GTextT *>(Row(r) + Entry(name).offset);
        t->Buffer = keep.back().data();
        t->nBufferLen = text.size();
    }
    const void *Array() const { return bytes.data(); }
};

// Each test gets its own statistics root and event capture. The helpers below drive the three
// stages separately: Tokens runs the tokenizer alone, Code compiles and prints the instructions,
// and Eval compiles and executes once.
class Query : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the runtime starts first, the log settings and the capture are in
        // place before the statistics are initialized, and the root is published last, after it is
        // known to exist. A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(StartLogRuntime(), 0);
        els.Install();
        CaptureEvents(dir.File("events"), &capture);
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
    }
    void TearDown() override
    {
        // The root is withdrawn first and the log's file pointer is cleared before the capture is
        // closed, so neither is left published while its target goes away. The capture may be null
        // when SetUp stopped early.
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
        g_ServerDynamics.pLogFile = nullptr;
        if (capture) wxioFileClose(capture, 0, nullptr, nullptr);
        globalCfg.eventLog = nullptr;
        globalCfg.eventLogDirSettings = nullptr;
    }
    std::string Events()
    {
        // Lines may still sit in the file's buffer, so they are flushed before the file is read
        // back by name.
        if (capture) wxioFileFlush(capture);
        return ReadFile(dir.File("events"));
    }
    void ClearEvents() { CaptureEvents(dir.File("events"), &capture); }

    // The tokens of a text up to its end: kind and operand.
    struct Tok {
        uint32_t kind;
        // For a text token this is a shallow copy whose pointer leads into the source text.
        wxsmQueryValueT v;
    };
    // Sets up the context's cursor by hand and calls the tokenizer without the parser. An error
    // does not stop the loop, so tokens read after it are returned too, and the error code is
    // taken at the end. The default depth of 1 makes the tokenizer treat a comma as lying inside a
    // call.
    std::vector<Tok> Tokens(uint32_t group, const std::string &text, uint32_t *error, uint32_t depth = 1)
    {
        wxsmQueryCtxT c;
        wxsmQueryInitCtx(&c, group);
        c.expression = Tx(text);
        c.cursor = text.data();
        c.end = text.data() + text.size();
        c.argDepth = depth;
        std::vector<Tok> out;
        // The bound ends the loop if the end token never comes. Texts given to this helper must
        // have fewer than 100 tokens, or the rest is silently left out.
        for (int guard = 0; guard < 100; ++guard) {
            wxsmQueryCompilerGetToken(&c);
            if (c.tokenKind == wxsmQop_EOL) break;
            out.push_back({c.tokenKind, c.tokenValue});
        }
        *error = c.errorCode;
        // Copied out before the context is released. A member of 0 stands both for a text without
        // identifiers and for an identifier that bound to nothing.
        identCount = c.identCount;
        member0 = c.identCount ? c.idents[0].member : 0;
        wxsmQueryFreeCtx(&c);
        return out;
    }
    // The opcodes a compile emits, by name, with constants' values.
    std::string Code(uint32_t group, const std::string &text, int32_t *rc, uint32_t *error)
    {
        wxsmQueryCtxT c;
        wxsmQueryInitCtx(&c, group);
        const wxsmTxT t = Tx(text);
        *rc = wxsmQueryCompile(&c, &t);
        *error = c.errorCode;
        std::string out;
        // Follows the instruction list in execution order. A text constant prints as a bare
        // CONSTANT, and an empty list gives the empty string, which is what the syntax tests
        // expect after a failure.
        for (const wxsmQueryInstT *i = c.firstInst; i; i = i->next) {
            if (!out.empty()) out += ' ';
            out += std::string(InstName[i->opcode].ptr, InstName[i->opcode].len);
            if (i->opcode == wxsmQop_CONSTANT && i->operand.type == wxsmQvNumber)
                out += "(" + std::to_string(i->operand.value) + ")";
        }
        wxsmQueryFreeCtx(&c);
        return out;
    }
    // One evaluation of a text over one row: the result and the error.
    wxsmQueryValueT Eval(uint32_t group, const std::string &text, uint32_t *error, const void *rows = nullptr,
                         uint32_t index = 0, std::string *textCopy = nullptr)
    {
        wxsmQueryCtxT c;
        wxsmQueryInitCtx(&c, group);
        const wxsmTxT t = Tx(text);
        wxsmQueryValueT r = wxsmqNumberForTest(0);
        // A compile failure comes back as type 0 with value 0, so it cannot be mistaken for a
        // number. In that case textCopy is left as the caller had it.
        if (wxsmQueryCompile(&c, &t) != 0) {
            *error = c.errorCode;
            wxsmQueryFreeCtx(&c);
            r.type = 0;
            return r;
        }
        (void)wxsmQueryExecute(&c, rows, 0, index, &r);
        *error = c.errorCode;
        // The text has to be copied while the context still lives. Afterwards the returned value
        // keeps its type and length but no pointer, so callers that want the characters must pass
        // textCopy.
        if (textCopy) *textCopy = Str(r);
        if (r.type == wxsmQvText) r.text = nullptr;   // the pool goes with the context
        wxsmQueryFreeCtx(&c);
        return r;
    }
    static wxsmQueryValueT wxsmqNumberForTest(uint64_t v) { return wxsmQueryValueT{wxsmQvNumber, v, nullptr}; }

    EventLogSettings els;
    TempDir dir;
    wxioFile *capture = nullptr;
    wxsmRootBlkT *root = nullptr;
    // Left behind by the latest call to Tokens and overwritten by the next one, so they must be
    // read straight after the call they belong to.
    uint32_t identCount = 0;
    uint32_t member0 = 0;
};

// ---------------------------------------------------------------------------
// Tokens and names

TEST_F(Query, TokensOfNumbersTextsFunctionsAndRegisters)
{
    // Hexadecimal keeps all 32 bits, so 0xFFFFFFFF is 4294967295, while a decimal is sign-extended
    // from 32 bits: 4294967295 becomes -1, which is UINT64_MAX, and 2147483648 becomes
    // -2147483648. The eleven-digit decimal gives 0 without an error. A leading 0 means octal, so
    // 08 splits into 0 and 8, as 8 is no octal digit.
    struct Row {
        const char *text;
        std::vector<uint32_t> kinds;
        std::vector<uint64_t> values;   // of numeric operands, in order
    } rows[] = {
        {"0x1F", {wxsmQop_CONSTANT}, {31}},
        {"0X1f", {wxsmQop_CONSTANT}, {31}},
        {"007", {wxsmQop_CONSTANT}, {7}},
        {"08", {wxsmQop_CONSTANT, wxsmQop_CONSTANT}, {0, 8}},
        {"0xFFFFFFFF", {wxsmQop_CONSTANT}, {4294967295u}},
        {"4294967295", {wxsmQop_CONSTANT}, {UINT64_MAX}},
        {"2147483648", {wxsmQop_CONSTANT}, {static_cast<uint64_t>(-2147483648LL)}},
        {"12345678901", {wxsmQop_CONSTANT}, {0}},
        {"0x", {wxsmQop_CONSTANT}, {0}},
        {"min(a)", {wxsmQop_FNCT, wxsmQop_LPAREN, wxsmQop_VARIABLE, wxsmQop_RPAREN}, {0, 0}},
        {"MIN(a)", {wxsmQop_FNCT, wxsmQop_LPAREN, wxsmQop_VARIABLE, wxsmQop_RPAREN}, {0, 0}},
        {"min (a)", {wxsmQop_VARIABLE, wxsmQop_LPAREN, wxsmQop_VARIABLE, wxsmQop_RPAREN}, {0, 1}},
        {"_q", {wxsmQop_REGISTER}, {16}},
        {"_ab", {wxsmQop_REGISTER, wxsmQop_VARIABLE}, {0, 0}},
        {"a<=b", {wxsmQop_VARIABLE, wxsmQop_LE, wxsmQop_VARIABLE}, {0, 1}},
        {"a<", {wxsmQop_VARIABLE, wxsmQop_LT}, {0}},
        {"<>", {wxsmQop_LT, wxsmQop_GT}, {}},
        {"  ;", {wxsmQop_EOS}, {}},
        {"a || b && !c != 1 << 2 >> 3 == 4", {wxsmQop_VARIABLE, wxsmQop_LOR, wxsmQop_VARIABLE, wxsmQop_LAND,
                                               wxsmQop_NOT, wxsmQop_VARIABLE, wxsmQop_NEQ, wxsmQop_CONSTANT,
                                               wxsmQop_SHL, wxsmQop_CONSTANT, wxsmQop_SHR, wxsmQop_CONSTANT,
                                               wxsmQop_EQ, wxsmQop_CONSTANT},
         {0, 1, 2, 1, 2, 3, 4}},
    };
    // The operand depends on the kind. A register has its letter's position, so _q is 16 counting
    // from a at 0, and an identifier has its place among the identifiers of the text. A function
    // name counts as one just when the parenthesis follows directly: in "min (a)" the blank makes
    // min identifier 0 and a identifier 1.
    for (const Row &row : rows) {
        uint32_t err = 0;
        const std::vector<Tok> t = Tokens(0, row.text, &err);
        ASSERT_EQ(t.size(), row.kinds.size()) << row.text;
        // Advances separately from i because operators and brackets have no expected value. In
        // "a<=b" the values 0 and 1 belong to tokens 0 and 2.
        size_t v = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].kind, row.kinds[i]) << row.text << " token " << i;
            const bool numeric = t[i].kind == wxsmQop_CONSTANT || t[i].kind == wxsmQop_FNCT ||
                                 t[i].kind == wxsmQop_REGISTER || t[i].kind == wxsmQop_VARIABLE;
            if (numeric && v < row.values.size()) {
                EXPECT_EQ(t[i].v.value, row.values[v]) << row.text << " " << i;
                ++v;
            }
        }
        EXPECT_EQ(err, 0u) << row.text;
    }
    // Quoted texts: no escapes, the other quote stands for itself.
    uint32_t err = 0;
    // The tokens point into the text: it must outlive them.
    const std::string quoted = "'it\"s' \"\"";
    std::vector<Tok> t = Tokens(0, quoted, &err);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(Str(t[0].v), "it\"s");
    // The type is checked because Str would also give an empty string for a number.
    EXPECT_EQ(t[1].v.type, wxsmQvText);
    EXPECT_EQ(t[1].v.value, 0u);
    // Keywords in any letter case take entries of their own.
    const std::string keywords = "row Row ROW";
    t = Tokens(0, keywords, &err);
    EXPECT_EQ(identCount, 3u);
}

TEST_F(Query, LexicalErrors)
{
    std::string seventeen;
    // Builds "v0 + v1 + ... + v16", which is 17 different identifiers and 33 tokens, well inside
    // the token bound of the helper.
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? " + " : "") + "v" + std::to_string(i);
    // The depth column is what separates the comma case from the rest: at depth 0 a comma lies
    // outside any call and gives 9860. An underscore needs a letter after it, and a character that
    // begins no token gives 9845.
    struct Row {
        std::string text;
        uint32_t depth;
        uint32_t error;
    } rows[] = {
        {"_1", 1, 9861}, {"_", 1, 9861}, {"3.5", 1, 9845}, {seventeen, 1, 9846}, {"'abc", 1, 9847},
        {"a, b", 0, 9860}, {"#", 1, 9845}, {"a $ b", 1, 9845},
    };
    for (const Row &row : rows) {
        uint32_t err = 0;
        const std::vector<Tok> t = Tokens(0, row.text, &err, row.depth);
        EXPECT_EQ(err, row.error) << row.text;
    }
    uint32_t err = 0;
    const std::vector<Tok> t = Tokens(0, "3.5", &err);
    ASSERT_GE(t.size(), 1u);
    EXPECT_EQ(t[0].v.value, 3u) << "the 3 is read before the full stop";
    // A comma outside a call is reported and returned all the same.
    const std::vector<Tok> c = Tokens(0, ",", &err, 0);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, wxsmQop_COMMA);
}

TEST_F(Query, NamesBindToTheirGroupsMembers)
{
    // The same name can bind to different members: entryCount is 746 in group 60 and 750 in group
    // 61. Letter case counts, so group 2 has Name but not name. Group 0 accepts an unknown name
    // without an error and leaves its member at 0, where the other groups tried here report 9855.
    struct Row {
        uint32_t group;
        const char *name;
        uint32_t member;
        uint32_t error;
    } rows[] = {
        {1, "name", 1, 0},           {1, "CacheHitsBinding", 5, 0}, {2, "Name", 6, 0},
        {2, "name", 0, 9855},        {37, "freeFreeTot", 426, 0},   {38, "name", 429, 0},
        {61, "missCount", 756, 0},   {60, "entryCount", 746, 0},    {61, "entryCount", 750, 0},
        {0, "formatDuration", 427, 0}, {0, "formatDurationCount", 428, 0}, {0, "anything", 0, 0},
        {9, "CollapsedRequest", 85, 0}, {10, "CollapsedRequest", 118, 0},
        {62, "AnswerCount", 758, 0}, {63, "AdmitCount", 760, 0}, {64, "name", 0, 9855},
        // A name that ends in the name of a statistic before it binds to
        // its own.
        {6, "AvgLatency", wxsmMbr_timedPerHostStatsX_AvgLatency, 0}, {8, "MaxLoad", wxsmMbr_nontimedPerHostStatsX_MaxLoad, 0},
        {6, "vgLatency", 0, 9855},
    };
    for (const Row &row : rows) {
        uint32_t err = 0;
        (void)Tokens(row.group, row.name, &err);
        EXPECT_EQ(member0, row.member) << row.group << " " << row.name;
        EXPECT_EQ(err, row.error) << row.group << " " << row.name;
    }
    // Two identifiers, one the end of the other, are two.
    for (const char *text : {"Latency AvgLatency", "AvgLatency Latency"}) {
        uint32_t err = 0;
        (void)Tokens(wxsmGrp_timedPerHostStatsX, text, &err);
        EXPECT_EQ(identCount, 2u) << text;
        EXPECT_EQ(err, 0u) << text;
    }
}

// ---------------------------------------------------------------------------
// Code

TEST_F(Query, CodeOfStatements)
{
    // The code is postfix: operands come first, then their operator. POINTER turns a register
    // reference into its value, so in "_s = _s + x" the target stays a reference and the operand
    // gets a POINTER. Assignments group from the right, which puts both ASSIGNs of "_a = _b = 5"
    // at the end. In "1 2 3" the 2 ends the first statement and emits nothing. A call emits one
    // COMMA after each argument but the first.
    struct Row {
        const char *text;
        const char *code;
    } rows[] = {
        {"a > 10 && b < 5", "VARIABLE CONSTANT(10) GT VARIABLE CONSTANT(5) LT LAND EOS"},
        {"a * (b + 1)", "VARIABLE VARIABLE CONSTANT(1) ADD MUL EOS"},
        {"_s = _s + x", "REGISTER REGISTER POINTER VARIABLE ADD ASSIGN EOS"},
        {"_a = _b = 5", "REGISTER REGISTER CONSTANT(5) ASSIGN ASSIGN EOS"},
        {"substring(Name, 0, 3)", "VARIABLE CONSTANT(0) COMMA CONSTANT(3) COMMA FNCT EOS"},
        {"a - b - c", "VARIABLE VARIABLE SUB VARIABLE SUB EOS"},
        {"1 2 3", "CONSTANT(1) EOS CONSTANT(3) EOS"},
        {"1;", "CONSTANT(1) EOS"},
        {"1;;", "CONSTANT(1) EOS EOS"},
        {"_a", "REGISTER POINTER EOS"},
        {"(_a) + 1", "REGISTER CONSTANT(1) ADD EOS"},
        {"a ~ b", "VARIABLE VARIABLE CMP EOS"},
        // A unary operator takes one primary.
        {"-a + b", "VARIABLE NEG VARIABLE ADD EOS"},
        {"max(-a, b)", "VARIABLE NEG VARIABLE COMMA FNCT EOS"},
        {"--1", "CONSTANT(1) NEG NEG EOS"},
        {"-_a", "REGISTER POINTER NEG EOS"},
        {"!a == b", "VARIABLE NOT VARIABLE EQ EOS"},
        {"+5", "CONSTANT(5) EOS"},
        {"   ", ""},
    };
    for (const Row &row : rows) {
        // Starts at a value that is neither the expected success nor the expected failure, so the
        // check proves that the compile set it.
        int32_t rc = -1;
        uint32_t err = 0;
        EXPECT_EQ(Code(0, row.text, &rc, &err), row.code) << row.text;
        EXPECT_EQ(rc, 0) << row.text;
        EXPECT_EQ(err, 0u) << row.text;
    }
}

TEST_F(Query, SyntaxErrorsFailTheCompileWithTheFirstError)
{
    std::string long65;
    // Each "1;" compiles to CONSTANT and EOS, so 33 copies would need 66 instructions, two more
    // than fit.
    for (int i = 0; i < 33; ++i) long65 += "1;";
    // The number tells where the parser stood. An unclosed group gives 9842 but an unclosed call
    // 9844. A missing operand after a binary operator gives 9840, while a statement, group or
    // argument list that starts without an operand gives 9838. Plain parentheses do not make a
    // comma legal, so "(a, b)" fails as it would outside a call.
    struct Row {
        std::string text;
        uint32_t error;
    } rows[] = {
        {"a = 1", 9839},    {"1 + _a = 2", 9841}, {"a +", 9840},   {"a + * b", 9840}, {"*", 9838},
        {")", 9838},        {"min()", 9838},      {"numcols()", 9838}, {"(a + b", 9842}, {"min(a, b", 9844},
        {"(a, b)", 9860},   {long65, 9862},       {"-", 9838},
    };
    for (const Row &row : rows) {
        int32_t rc = -1;
        uint32_t err = 0;
        EXPECT_EQ(Code(0, row.text, &rc, &err), "") << row.text << ": a failed compile keeps no instruction";
        EXPECT_EQ(rc, 2) << row.text;
        EXPECT_EQ(err, row.error) << row.text;
    }
    // 32 statements of two instructions are exactly the limit.
    int32_t rc = -1;
    uint32_t err = 0;
    (void)Code(0, long65.substr(2), &rc, &err);
    EXPECT_EQ(rc, 0);
}

// Any text compiles or fails in bounded time and depth.
TEST_F(Query, DeepNestingIsRefusedNotRecursedInto)
{
    // Each text nests in its own way: groups, the two unary operators, right-grouping assignments
    // and call arguments. A parser that took one stack frame per level without a limit could
    // exhaust the stack on these.
    for (const std::string &text : {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                                    std::string(100000, '!') + "1", [] {
                                        std::string s;
                                        for (int i = 0; i < 50000; ++i) s += "_a=";
                                        return s + "1";
                                    }(),
                                    [] {
                                        std::string s;
                                        for (int i = 0; i < 30000; ++i) s += "min(";
                                        return s + "1";
                                    }()}) {
        int32_t rc = -1;
        uint32_t err = 0;
        (void)Code(0, text, &rc, &err);
        EXPECT_EQ(rc, 2) << text.substr(0, 10);
        // Just a nonzero code is required, since the construct that reaches the limit decides
        // which error comes first. The messages are cut to ten characters to keep a failure
        // readable.
        EXPECT_NE(err, 0u) << text.substr(0, 10);
    }
}

// ---------------------------------------------------------------------------
// Values

TEST_F(Query, SingleRowValues)
{
    // Numbers are unsigned 64-bit. Subtraction stops at 0, so "1 - 2" is 0, but negation wraps, so
    // -1 is UINT64_MAX and greater than 5. A shift count is taken modulo 64: 65 acts as 1, and 1
    // << 65 gives 2. With several statements the last one gives the result, and a register never
    // assigned reads as 0. A register assigned the text 'abcd' reads back as the number 4, its
    // length.
    struct Row {
        const char *text;
        uint64_t value;
        uint32_t error;
    } rows[] = {
        {"1 - 2", 0, 0},          {"(-1) > 5", 1, 0},        {"-1 > 5", 1, 0},       {"- 1", UINT64_MAX, 0},
        {"1/0", 0, 9828},         {"5 % 0", 0, 9828},        {"7 / 2", 3, 0},        {"7 % 4", 3, 0},
        {"3 * 5 + 1", 16, 0},     {"1 << 65", 2, 0},         {"256 >> 4", 16, 0},    {"6 & 3", 2, 0},
        {"6 | 3", 7, 0},          {"6 ^ 3", 5, 0},           {"~0", UINT64_MAX, 0},  {"!0", 1, 0},
        {"!7", 0, 0},             {"2 && 0", 0, 0},          {"2 || 0", 1, 0},       {"0; 5", 5, 0},
        {"'abc' >= 'ab'", 1, 0},  {"'abc' <= 'ab'", 1, 0},   {"'abc' == 'ab'", 0, 0}, {"'abc' != 'ab'", 1, 0},
        {"'b' > 'a'", 1, 0},      {"'a' == 5", 0, 9818},     {"'a' < 5", 0, 9818},   {"'a' - 1", 0, 9821},
        {"'a' + 1", 0, 9820},     {"min(3, 7)", 3, 0},       {"max(3, 7)", 7, 0},    {"min(1, 'a')", 0, 9850},
        {"startswith('', '')", 1, 0}, {"startswith('a', '')", 0, 0}, {"startswith('abc', 'ab')", 1, 0},
        {"startswith('ab', 'abc')", 0, 0}, {"length('')", 0, 0}, {"length('abc')", 3, 0}, {"length(5)", 0, 9850},
        {"numcols(7)", 7, 0},     {"substring('abc', '')", 0, 0}, {"substring('abc', 'b')", 1, 0},
        {"substring('abc', 'bc')", 1, 0}, {"substring('abc', 'B')", 0, 0}, {"substring('abc', 'abcd')", 0, 0},
        {"substring(1, 'a')", 0, 9850}, {"matches('abc', '(')", 0, 9858}, {"matches('abc', '^a')", 1, 0},
        {"matches('abc', '^b')", 0, 0}, {"matches('abc', '^a') + matches('abc', '^b')", 1, 0},
        {"matches('aa', '(a)\\1')", 0, 9858}, {"column(5)", 0, 0}, {"_a = 3; _a + 1", 4, 0},
        {"_a = 'abcd'; _a", 4, 0}, {"_z", 0, 0},
        // Repetitions the C library would copy into gigabytes are refused;
        // ordinary ones, bracket members and plain braces are not.
        {"matches('rrow1', '^r++++++++++++++++++++++++++++++++++++++++ow[0-9]+')", 0, 9858},
        {"matches('a', '((a{99}){99}){99}')", 0, 9858}, {"matches('a', '(((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)')", 0, 9858},
        {"matches('i', 'i+>+++*+++++++++')", 0, 9858}, {"matches('aa', 'a*+')", 1, 0}, {"matches('a', '(((((((((((((a*)*)*)*)*)*)*)*)*)*)*)*)*)')", 0, 9858},
        {"matches('a1b', '^a?[0-9]*b+$')", 1, 0},
        {"matches('ab12', '^[a-z]+[0-9]{2}$')", 1, 0}, {"matches('x{+}', 'x[{+]+}')", 1, 0},
        {"matches('aaaa', '(a{2}){2}')", 1, 0}, {"matches('b', '[]a]*b')", 1, 0},
    };
    for (const Row &row : rows) {
        uint32_t err = 0;
        const wxsmQueryValueT v = Eval(0, row.text, &err);
        EXPECT_EQ(err, row.error) << row.text;
        // The value is compared just when no error is expected; the 0 in the failing rows is a
        // placeholder.
        if (row.error == 0) {
            EXPECT_EQ(v.type, wxsmQvNumber) << row.text;
            EXPECT_EQ(v.value, row.value) << row.text;
        }
    }
    // Two empty texts concatenated make the empty text, which selects nothing.
    wxsmQueryCtxT c;
    wxsmQueryInitCtx(&c, 0);
    const wxsmTxT t = Tx("'' + ''");
    ASSERT_EQ(wxsmQueryCompile(&c, &t), 0);
    // Goes through wxsmQuerySelectRow because the point is how a text result becomes a yes or no
    // for the row, which Eval does not show.
    EXPECT_EQ(wxsmQuerySelectRow(&c, nullptr, 0, 0), 0);
    wxsmQueryFreeCtx(&c);
    // A pattern longer than 256 bytes is refused.
    uint32_t err = 0;
    (void)Eval(0, "matches('a', '" + std::string(257, 'a') + "')", &err);
    EXPECT_EQ(err, 9858u);
}

TEST_F(Query, EmptyBlankAndFailingExpressions)
{
    // Three inputs that hold no statement give two answers: a null text and a text of length 0
    // both select every row, while blanks compile successfully but select none. The context is
    // released and initialized again between them so that nothing carries over.
    wxsmQueryCtxT c;
    wxsmQueryInitCtx(&c, 0);
    EXPECT_EQ(wxsmQueryCompile(&c, nullptr), 0);
    EXPECT_EQ(wxsmQuerySelectRow(&c, nullptr, 0, 0), 1) << "no expression selects every row";
    wxsmQueryFreeCtx(&c);
    wxsmQueryInitCtx(&c, 0);
    const wxsmTxT empty{0, ""};
    EXPECT_EQ(wxsmQueryCompile(&c, &empty), 0);
    EXPECT_EQ(wxsmQuerySelectRow(&c, nullptr, 0, 0), 1);
    wxsmQueryFreeCtx(&c);
    wxsmQueryInitCtx(&c, 0);
    const wxsmTxT blank = Tx("   ");
    EXPECT_EQ(wxsmQueryCompile(&c, &blank), 0);
    EXPECT_EQ(wxsmQuerySelectRow(&c, nullptr, 0, 0), 0) << "blanks select none";
    wxsmQueryFreeCtx(&c);

    // An unknown name in a group other than GenericStats: one 9807, no code.
    ClearEvents();
    // The name is rejected while the text is being compiled, before any row exists. Exactly one
    // event is expected, so the parser must not report a second error for the same failure.
    wxsmQueryInitCtx(&c, wxsmGrp_ConnStatsX);
    const wxsmTxT unknown = Tx("NoSuchStat > 1");
    EXPECT_EQ(wxsmQueryCompile(&c, &unknown), 2);
    EXPECT_EQ(c.firstInst, nullptr);
    // A context whose compile failed still has something to release, and the return value tells
    // the first release from a repeated one.
    EXPECT_NE(wxsmQueryFreeCtx(&c), 0);
    EXPECT_EQ(wxsmQueryFreeCtx(&c), 0) << "a second release does nothing";
    const std::string ev = Events();
    EXPECT_EQ(CountEvents(ev, 9807), 1u) << ev;
    EXPECT_TRUE(HasEvent(ev, 9807, "NoSuchStat")) << ev;
}

TEST_F(Query, QuestionMarkListsRegistersAndIdentifiers)
{
    ClearEvents();
    wxsmQueryCtxT c;
    wxsmQueryInitCtx(&c, 0);
    // The listing happens during the compile; nothing is executed here. The first statement exists
    // to put one identifier into the context, which is why exactly one 9805 is expected.
    const wxsmTxT t = Tx("formatDuration == 1; ?x");
    EXPECT_EQ(wxsmQueryCompile(&c, &t), 0);
    wxsmQueryFreeCtx(&c);
    std::string ev = Events();
    EXPECT_EQ(CountEvents(ev, 9804), 0u) << "every register is still 0";
    EXPECT_EQ(CountEvents(ev, 9805), 1u) << ev;
    // The 427 is the member number that formatDuration binds to in group 0.
    EXPECT_TRUE(HasEvent(ev, 9805, "427 Var formatDuration")) << ev;

    ClearEvents();
    wxsmQueryInitCtx(&c, 0);
    // ROW is a keyword and not a catalogue member, so the listing cannot describe it and logs an
    // error of its own.
    const wxsmTxT k = Tx("ROW == 1; ?x");
    EXPECT_EQ(wxsmQueryCompile(&c, &k), 0) << "the listing's error leaves the compile good";
    wxsmQueryFreeCtx(&c);
    ev = Events();
    EXPECT_TRUE(HasEvent(ev, 9807, "type 0")) << ev;
}

// The event log gets a query's text bounded and with its control bytes
// escaped: a decoded line end cannot make a line of its own.
TEST_F(Query, QueryTextsInTheEventLogAreEscapedAndBounded)
{
    ClearEvents();
    wxsmQueryCtxT c;
    wxsmQueryInitCtx(&c, wxsmGrp_ConnStatsX);
    // The text holds a real line end followed by something shaped like the start of a log line,
    // then a long run of one letter to go past the length bound.
    const std::string text = "Name == 'x'\n[2026-01-01] forged " + std::string(500, 'y');
    const wxsmTxT t = Tx(text);
    (void)wxsmQueryCompile(&c, &t);
    wxsmQueryFreeCtx(&c);
    const std::string ev = Events();
    EXPECT_TRUE(HasEvent(ev, 9800, "\\x0a[2026-01-01] forged")) << ev;
    // The 9800 event must show the line end as the four characters \x0a, and the raw form must not
    // occur anywhere in the file.
    EXPECT_EQ(ev.find("\n[2026-01-01] forged"), std::string::npos) << ev;
    // Looks for a run of 300 out of the 500 letters, so it proves that the text is shortened
    // without fixing the exact length.
    EXPECT_EQ(ev.find(std::string(300, 'y')), std::string::npos) << "the text is cut";
}

// ---------------------------------------------------------------------------
// Rows

TEST_F(Query, RegistersKeepTheirValuesFromRowToRow)
{
    Rows rows(wxsmGrp_ConnStatsX, 30);
    // The second pass builds a new context and must give the same ten rows, which shows that
    // registers start from 0 in each context and are not shared between queries.
    for (int pass = 0; pass < 2; ++pass) {
        wxsmQueryCtxT c;
        wxsmQueryInitCtx(&c, wxsmGrp_ConnStatsX);
        const wxsmTxT t = Tx("_A = _A + 1; _A <= 10");
        ASSERT_EQ(wxsmQueryCompile(&c, &t), 0);
        int selected = 0, last = -1;
        for (uint32_t r = 0; r < 30; ++r)
            if (wxsmQuerySelectRow(&c, rows.Array(), static_cast<int32_t>(r), r)) ++selected, last = static_cast<int>(r);
        EXPECT_EQ(selected, 10) << "pass " << pass;
        EXPECT_EQ(last, 9) << "the first ten rows";
        wxsmQueryFreeCtx(&c);
    }
}

TEST_F(Query, MembersColumnsAndDescriptionsOfRows)
{
    // Row 2 is deliberately left without a name, so that DESC has to fall back to the group's
    // description there.
    Rows conn(wxsmGrp_ConnStatsX, 3, "Connection rows");
    conn.SetText(0, "Name", "Client");
    conn.SetText(1, "Name", "Statistics");
    conn.SetNumber(1, "ConnCurCount", 7);
    // Column numbers are cut to 32 bits before the range check: 4294967296 is 2 to the power 32
    // and becomes column 0, while -1 stays out of range and gives 9849. The group's columns run
    // from 0 to 5, so 6 is refused. Past the counted rows, column reports 9849, but a plain member
    // read gives 0 without an error.
    struct Row {
        const char *text;
        uint32_t index;
        const char *textResult;   // null: a number
        uint64_t value;
        uint32_t error;
    } rows[] = {
        {"Name", 1, "Statistics", 0, 0},
        {"ConnCurCount", 1, nullptr, 7, 0},
        {"ConnCurCount > 5 && Name == 'Statistics'", 1, nullptr, 1, 0},
        {"Name == 5", 1, nullptr, 0, 9818},
        {"column(0)", 0, "Client", 0, 0},
        {"column(4294967296)", 0, "Client", 0, 0},
        {"column(-1)", 0, "", 0, 9849},
        // numcols leaves its argument beneath its count: column gets 6.
        {"column(numcols(0))", 0, "", 0, 9849},
        {"column(6)", 0, "", 0, 9849},
        {"column('a')", 0, "", 0, 9850},
        {"DESC", 0, "Client", 0, 0},
        {"DESC", 2, "Connection rows", 0, 0},
        {"desc", 2, "Connection rows", 0, 0},
        {"ROW + ROWCOUNT", 2, nullptr, 0, 0},
        // A row past the ones the header counts is never read.
        {"column(0)", 3, "", 0, 9849},
        {"ConnCurCount", 5, nullptr, 0, 0},
    };
    for (const Row &row : rows) {
        uint32_t err = 0;
        std::string text;
        const wxsmQueryValueT v = Eval(wxsmGrp_ConnStatsX, row.text, &err, conn.Array(), row.index, &text);
        EXPECT_EQ(err, row.error) << row.text << " row " << row.index;
        // Three cases: an expected text is compared in full, a failing row marked as text must
        // leave the text empty, and a number is compared just when no error is expected.
        if (row.textResult && row.error == 0) {
            EXPECT_EQ(v.type, wxsmQvText) << row.text;
            EXPECT_EQ(text, row.textResult) << row.text;
        } else if (row.textResult) {
            EXPECT_EQ(text, "") << row.text;
        } else if (row.error == 0) {
            EXPECT_EQ(v.type, wxsmQvNumber) << row.text;
            EXPECT_EQ(v.value, row.value) << row.text;
        }
    }

    // Vectors read their first element, rings slot 0.
    Rows bind(wxsmGrp_SessBindStatsX, 1);
    // The row stores a pointer to these cells, so they have to live until the evaluations below
    // are done. Different values in the first two elements show which one is read.
    GStatsT cells[3]{};
    cells[0].curSinceReset = 11;
    cells[1].curSinceReset = 22;
    auto *vec = reinterpret_cast<VStatsT *>(bind.Row(0) + bind.Entry("InitiatedBinding").offset);
    vec->pStats = cells;
    vec->nCount = 3;
    uint32_t err = 0;
    EXPECT_EQ(Eval(wxsmGrp_SessBindStatsX, "InitiatedBinding", &err, bind.Array()).value, 11u);
    // The entry was never filled, so its zeroed row has a null cell pointer and a count of 0; the
    // read must give 0 and not follow the pointer.
    EXPECT_EQ(Eval(wxsmGrp_SessBindStatsX, "FailedBinding", &err, bind.Array()).value, 0u) << "no cells yet";

    Rows stats(wxsmGrp_StatsStatsX, 1);
    wxsmCircQMsgT slots[5]{};
    char m0[] = "oldest", m3[] = "newest";
    slots[0].pBuf = m0;
    slots[0].nBufLen = 6;
    slots[3].pBuf = m3;
    // The length is that of the text without its terminator: "oldest" and "newest" are six bytes
    // each.
    slots[3].nBufLen = 6;
    auto *ring = reinterpret_cast<wxsmCircQT *>(stats.Row(0) + stats.Entry("StatsMessageQ1").offset);
    ring->pMsgRunTime = slots;
    ring->nCount = 5;
    // Slot 4 is set as the next one, so the most recent message sits in slot 3. Reading either the
    // latest or the next slot would give something other than "oldest".
    ring->nIndex = 4;
    std::string text;
    (void)Eval(wxsmGrp_StatsStatsX, "StatsMessageQ1", &err, stats.Array(), 0, &text);
    EXPECT_EQ(text, "oldest") << "slot 0, whatever slot is next";
    (void)Eval(wxsmGrp_StatsStatsX, "DESC", &err, stats.Array(), 0, &text);
    EXPECT_EQ(text, "Group description") << "a group without a row name describes itself";

    // The groups the checks name: a site row is described by its name, or
    // by the group when the name is empty; the memory manager's global row
    // always by the group.
    Rows sites(wxsmGrp_timedPerSiteStatsX, 2, "Per-Site Detailed Timed Information");
    sites.SetText(0, "name", "www.a.com");
    (void)Eval(wxsmGrp_timedPerSiteStatsX, "DESC", &err, sites.Array(), 0, &text);
    EXPECT_EQ(text, "www.a.com");
    (void)Eval(wxsmGrp_timedPerSiteStatsX, "DESC", &err, sites.Array(), 1, &text);
    EXPECT_EQ(text, "Per-Site Detailed Timed Information");
    Rows global(wxsmGrp_wxmmGlobalStatsX, 1, "Memory Manager global statistics information");
    (void)Eval(wxsmGrp_wxmmGlobalStatsX, "DESC", &err, global.Array(), 0, &text);
    EXPECT_EQ(text, "Memory Manager global statistics information");

    // GenericStats reads the root block, with or without rows.
    root->pGenericStats->formatDuration.curSinceReset = 42;
    root->pGenericStats->formatDurationCount.curSinceReset = 3;
    EXPECT_EQ(Eval(0, "formatDuration", &err).value, 42u);
    EXPECT_EQ(Eval(0, "column(1)", &err).value, 3u);
    (void)Eval(0, "DESC", &err, nullptr, 0, &text);
    // With neither a row nor a header there is no description to take, and the result is an empty
    // text.
    EXPECT_EQ(text, "");
}

TEST_F(Query, GroupNamesAndColumnCounts)
{
    // Trailing blanks are ignored but letter case counts, so "WXCCSTATSX" is not found. An unknown
    // or empty name gives 0, which is also the number of GenericStats, so a caller cannot tell the
    // two apart by the result.
    struct Row {
        const char *name;
        uint32_t group;
    } rows[] = {{"wxccStatsX  ", 61}, {"WXCCSTATSX", 0}, {"GenericStats", 0}, {"ConnStatsX", 2},
                {"", 0},              {"SessBindStatsX", 1},
                // Whole names only: each of these ends in a group name.
                {"nontimedAggHostStatsX", 7}, {"nontimedPerHostStatsX", 8}, {"nontimedAggSiteStatsX", 11},
                {"nontimedPerSiteStatsX", 12}, {"xConnStatsX", 0}};
    for (const Row &row : rows) {
        const wxsmTxT t = Tx(row.name);
        EXPECT_EQ(wxsmQueryGroupID(&t), row.group) << row.name;
    }
    struct Cols {
        uint32_t group;
        uint64_t n;
    } cols[] = {{0, 2}, {1, 5}, {20, 54}, {32, 1}, {64, 0}};
    for (const Cols &c : cols) {
        wxsmQueryCtxT ctx;
        wxsmQueryInitCtx(&ctx, c.group);
        wxsmQueryValueT r{};
        // The built-in is called directly on a context that has compiled nothing, so the count
        // comes from the group alone. Group 64 gives 0, in line with its refusing a name in the
        // binding test.
        wxsmQueryBuiltin_numcols(&r, &ctx);
        EXPECT_EQ(r.value, c.n) << c.group;
        wxsmQueryFreeCtx(&ctx);
    }
}

// A failing row is reported once and the next row is evaluated afresh.
TEST_F(Query, ARuntimeErrorIsReportedOncePerFailingRow)
{
    Rows conn(wxsmGrp_ConnStatsX, 4);
    // The other three rows keep a zero ConnCurCount and so fail with a division by zero.
    conn.SetNumber(2, "ConnCurCount", 4);
    ClearEvents();
    wxsmQueryCtxT c;
    wxsmQueryInitCtx(&c, wxsmGrp_ConnStatsX);
    const wxsmTxT t = Tx("8 / ConnCurCount");
    ASSERT_EQ(wxsmQueryCompile(&c, &t), 0);
    int selected = 0;
    // Rows 0, 1 and 3 fail and row 2 gives 8 / 4 = 2, which is nonzero and selects it. Row 2 comes
    // after two failures in the same context, so an error that was not cleared would lose it; row
    // 3 shows that a later failure is reported again, which makes three events.
    for (uint32_t r = 0; r < 4; ++r) selected += wxsmQuerySelectRow(&c, conn.Array(), static_cast<int32_t>(r), r);
    wxsmQueryFreeCtx(&c);
    EXPECT_EQ(selected, 1) << "only the row that divides";
    EXPECT_EQ(CountEvents(Events(), 9807), 3u);
}

}  // namespace
