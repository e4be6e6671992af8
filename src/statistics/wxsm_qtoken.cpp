// The query tokenizer and the binding of statistic names: one token at a
// time from the context's cursor, never reading at or past the end of the
// text; every distinct identifier takes one of 16 table entries and a
// statistic name is bound to its member number once, when first met.
#include "wxsm_qint.h"

#include <cstring>

#include "string/wxstr.h"

namespace {

// The parameter is unsigned so that a byte of 0x80 or above indexes the table at 128 to 255; a
// plain char may be signed and would give a negative index.
inline bool x_Space(unsigned char c) { return g_isspace_wxstr[c] != 0; }
inline bool x_Digit(unsigned char c) { return g_isdigit_wxstr[c] != 0; }
inline bool x_Alpha(unsigned char c) { return g_isalpha_wxstr[c] != 0; }
inline bool x_Alnum(unsigned char c) { return g_isalnum_wxstr[c] != 0; }

// The text is bounded by ctx->end alone, so this test has to stand before the dereference in each
// scanning condition.
inline bool x_More(const wxsmQueryCtxT *ctx, const char *p) { return p < ctx->end; }
inline unsigned char x_At(const char *p) { return static_cast<unsigned char>(*p); }

// Sets kind and value only; moving the cursor past the digits is left to the caller.
void x_Constant(wxsmQueryCtxT *ctx, uint64_t v)
{
    ctx->tokenKind = wxsmQop_CONSTANT;
    ctx->tokenValue = wxsmqNumber(v);
}

// "0": hexadecimal after x, octal after an octal digit, else the 0 alone.
void x_Zero(wxsmQueryCtxT *ctx)
{
    const char *p = ctx->cursor + 1;
    if (x_More(ctx, p) && (*p == 'x' || *p == 'X')) {
        ++p;
        const char *start = p;
        while (x_More(ctx, p) && wxsmQueryCompilerIsHexDigit(x_At(p))) ++p;
        const size_t n = static_cast<size_t>(p - start);
        uint32_t v = 0;
        // The whole run of digits is consumed whatever its length, but only 1 to 10 digits are
        // evaluated: a bare "0x" and a run of 11 or more both give 0.
        if (n > 0 && n <= 10) {
            for (const char *q = start; q < p; ++q) {
                const unsigned char c = x_At(q);
                // Setting bit 0x20 folds capitals to small letters: 'F' is 0x46, becomes 0x66, and
                // 0x66 - 'a' + 10 is 15.
                const uint32_t d = x_Digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
                v = v * 16u + d;   // 9 and 10 digits wrap in 32 bits
            }
        }
        x_Constant(ctx, v);
        ctx->cursor = p;
        return;
    }
    if (x_More(ctx, p) && wxsmQueryCompilerIsOctDigit(x_At(p))) {
        uint32_t v = 0;
        int taken = 0;
        // "017" gives 1 * 8 + 7 = 15. After 128 digits the scan stops, and a 129th digit starts
        // the next token.
        while (x_More(ctx, p) && taken < 128 && wxsmQueryCompilerIsOctDigit(x_At(p))) {
            v = v * 8u + static_cast<uint32_t>(x_At(p) - '0');   // wraps in 32 bits
            ++p;
            ++taken;
        }
        x_Constant(ctx, v);
        ctx->cursor = p;
        return;
    }
    // "08": the 0 alone; the 8 starts the next token.
    x_Constant(ctx, 0);
    ctx->cursor = ctx->cursor + 1;
}

// Entered on a digit 1 to 9, so there is at least one digit. A sign is not part of the number: '-'
// has already come out as an operator token.
void x_Decimal(wxsmQueryCtxT *ctx)
{
    const char *p = ctx->cursor;
    while (x_More(ctx, p) && x_Digit(x_At(p))) ++p;
    const size_t n = static_cast<size_t>(p - ctx->cursor);
    uint32_t v = 0;
    // More than ten digits are skipped as one token with the value 0.
    if (n <= 10)
        for (const char *q = ctx->cursor; q < p; ++q) v = v * 10u + static_cast<uint32_t>(x_At(q) - '0');
    // Ten digits are read in signed 32 bits and widened with the sign.
    const int64_t wide = static_cast<int32_t>(v);
    // 2147483647 is the largest value kept as written; 4294967295 fills all 32 bits, becomes -1
    // and is stored as 64 one bits.
    x_Constant(ctx, static_cast<uint64_t>(wide));
    ctx->cursor = p;
}

// False means "no quote here" and leaves the context untouched. An unclosed quote returns true,
// because the token has been dealt with and the caller must not try other forms.
bool x_Quoted(wxsmQueryCtxT *ctx)
{
    const char q = *ctx->cursor;
    if (q != '"' && q != '\'') return false;
    const char *start = ctx->cursor + 1;
    // The first quote of the same sort closes the text; there is no escape, but the other sort may
    // stand inside. The test before memchr covers an opening quote that is the last byte.
    const char *close = start < ctx->end
                            ? static_cast<const char *>(memchr(start, q, static_cast<size_t>(ctx->end - start)))
                            : nullptr;
    if (!close) {
        wxsmQueryFatalError(ctx, 9847);
        // Only the opening quote is skipped, so what follows it is tokenized as ordinary text.
        ctx->cursor = start;
        ctx->tokenKind = wxsmQop_None;
        return true;
    }
    ctx->tokenKind = wxsmQop_CONSTANT;
    ctx->tokenValue = close == start ? wxsmqEmptyText() : wxsmqText(start, static_cast<uint64_t>(close - start));
    ctx->cursor = close + 1;
    return true;
}

// A run of letters directly followed by "(" that names a built-in.
bool x_Function(wxsmQueryCtxT *ctx)
{
    const char *p = ctx->cursor;
    while (x_More(ctx, p) && x_Alpha(x_At(p))) ++p;
    // The bracket must follow at once: with a space, digit or underscore before it the word goes
    // on to x_Identifier. A false return leaves the cursor in place for that second scan.
    if (p == ctx->cursor || !x_More(ctx, p) || *p != '(') return false;
    const uint32_t len = static_cast<uint32_t>(p - ctx->cursor);
    // A row with a null fnct ends the table; the token's value is the row index.
    for (uint32_t i = 0; wxsmQueryBuiltinFnctTable[i].fnct; ++i) {
        const wxsmQueryFnctRowT &row = wxsmQueryBuiltinFnctTable[i];
        if (wxstrciEqualF(ctx->cursor, len, row.name, static_cast<uint32_t>(row.nameLen))) {
            ctx->tokenKind = wxsmQop_FNCT;
            ctx->tokenValue = wxsmqNumber(i);
            // The cursor stays on "(", which becomes the next token.
            ctx->cursor = p;
            return true;
        }
    }
    return false;
}

void x_Identifier(wxsmQueryCtxT *ctx)
{
    const char *p = ctx->cursor + 1;
    while (x_More(ctx, p) && (x_Alnum(x_At(p)) || *p == '_')) ++p;
    const uint32_t len = static_cast<uint32_t>(p - ctx->cursor);
    // Searching before the capacity test lets known names still be found when the table is full,
    // and a repeated name is not bound or reported again.
    for (uint32_t i = 0; i < ctx->identCount; ++i) {
        const wxsmQueryIdentT &id = ctx->idents[i];
        if (id.name.len == len && wxstrcsEqualF(id.name.ptr, len, ctx->cursor, len)) {
            ctx->tokenKind = wxsmQop_VARIABLE;
            ctx->tokenValue = wxsmqNumber(i);
            ctx->cursor = p;
            return;
        }
    }
    if (ctx->identCount >= wxsmQueryMaxIdents) {
        wxsmQueryFatalError(ctx, 9846);
        // One byte is skipped, not the whole name, so the rest of the name is scanned again as a
        // token of its own.
        ctx->cursor = ctx->cursor + 1;
        ctx->tokenKind = wxsmQop_None;
        return;
    }
    uint32_t kind = wxsmQop_VARIABLE;
    // The loop has no other bound than the row with an empty name, and that row's kind is what a
    // non-keyword receives.
    for (const wxsmQueryKeywordT *k = wxsmQueryKeywordVec;; ++k) {
        if (k->name.len == 0) {
            kind = k->kind;
            break;
        }
        if (wxstrciEqualF(ctx->cursor, len, k->name.ptr, static_cast<uint32_t>(k->name.len))) {
            kind = k->kind;
            break;
        }
    }
    const uint32_t index = ctx->identCount++;
    wxsmQueryIdentT *id = &ctx->idents[index];
    memset(id, 0, sizeof *id);
    // The name points into the expression text, which must therefore outlive the table entry.
    id->name = wxsmTxT{len, ctx->cursor};
    id->kind = kind;
    if (kind == wxsmQop_VARIABLE) (void)wxsmQueryCompilerIsMember(ctx, id, ctx->identCount);
    // Keywords are also handed out as VARIABLE; their own kind is found in the table entry that
    // the value indexes.
    ctx->tokenKind = wxsmQop_VARIABLE;
    ctx->tokenValue = wxsmqNumber(index);
    ctx->cursor = p;
}

}  // namespace

int wxsmQueryCompilerIsOctDigit(int c) { return c >= '0' && c <= '7'; }
// The range test comes first because an int argument could otherwise index outside the table.
int wxsmQueryCompilerIsHexDigit(int c) { return c >= 0 && c < 256 && g_isxdigit_wxstr[c] != 0; }

// Returns 0 both when there is no underscore, with nothing changed, and after a malformed
// register, with the error raised and the cursor moved on.
int wxsmQueryCompilerIsRegister(wxsmQueryCtxT *ctx)
{
    if (!x_More(ctx, ctx->cursor) || *ctx->cursor != '_') return 0;
    const char *next = ctx->cursor + 1;
    if (x_More(ctx, next) && x_Alpha(x_At(next))) {
        ctx->tokenKind = wxsmQop_REGISTER;
        // Clearing bit 0x20 makes both cases equal: "_c" and "_C" give 2. Just one letter is
        // taken, so "_ab" is register 0 followed by the identifier "b".
        ctx->tokenValue = wxsmqNumber(static_cast<uint64_t>((x_At(next) & ~0x20u) - 'A'));
        ctx->cursor = next + 1;
        return 1;
    }
    // -1 stands for the end of the text, where there is no offending byte to report.
    wxsmQueryFatalError(ctx, 9861, x_More(ctx, next) ? static_cast<int>(x_At(next)) : -1);
    ctx->cursor = x_More(ctx, next) ? next + 1 : next;
    ctx->tokenKind = wxsmQop_None;
    return 0;
}

// Also yields brackets, the comma and one-operand signs. On failure the kind is None but the
// cursor has not moved, so the caller can try other forms.
int wxsmQueryCompilerIsBinaryOp(wxsmQueryCtxT *ctx)
{
    const char *p = ctx->cursor;
    if (!x_More(ctx, p)) {
        ctx->tokenKind = wxsmQop_None;
        return 0;
    }
    const char c = *p;
    // At the end of the text n is NUL, which matches no second character, so a final '<' is read
    // as LT with width 1.
    const char n = x_More(ctx, p + 1) ? p[1] : '\0';
    uint32_t kind = wxsmQop_None;
    uint32_t width = 1;
    switch (c) {
    case '!': kind = n == '=' ? wxsmQop_NEQ : wxsmQop_NOT; width = n == '=' ? 2 : 1; break;
    case '%': kind = wxsmQop_MOD; break;
    case '&': kind = n == '&' ? wxsmQop_LAND : wxsmQop_BAND; width = n == '&' ? 2 : 1; break;
    case '(': kind = wxsmQop_LPAREN; break;
    case ')': kind = wxsmQop_RPAREN; break;
    case '*': kind = wxsmQop_MUL; break;
    case '+': kind = wxsmQop_ADD; break;
    case '-': kind = wxsmQop_SUB; break;
    case '/': kind = wxsmQop_DIV; break;
    case '^': kind = wxsmQop_XOR; break;
    case '~': kind = wxsmQop_CMP; break;
    case ',':
        // Outside an argument list the comma is reported, yet still consumed as a COMMA token.
        if (ctx->argDepth == 0) wxsmQueryFatalError(ctx, 9860);
        kind = wxsmQop_COMMA;
        break;
    // The two-character forms are tried first; "<<=" gives SHL and then ASSIGN.
    case '<':
        if (n == '<') kind = wxsmQop_SHL, width = 2;
        else if (n == '=') kind = wxsmQop_LE, width = 2;
        else kind = wxsmQop_LT;
        break;
    case '=': kind = n == '=' ? wxsmQop_EQ : wxsmQop_ASSIGN; width = n == '=' ? 2 : 1; break;
    case '>':
        if (n == '>') kind = wxsmQop_SHR, width = 2;
        else if (n == '=') kind = wxsmQop_GE, width = 2;
        else kind = wxsmQop_GT;
        break;
    case '|': kind = n == '|' ? wxsmQop_LOR : wxsmQop_IOR; width = n == '|' ? 2 : 1; break;
    default: break;
    }
    ctx->tokenKind = kind;
    if (kind == wxsmQop_None) return 0;
    ctx->cursor = p + width;
    return 1;
}

// Apart from the end of the text, each path moves the cursor on by at least one byte, so repeated
// calls reach EOL; once there, further calls give EOL again.
void wxsmQueryCompilerGetToken(wxsmQueryCtxT *ctx)
{
    while (x_More(ctx, ctx->cursor) && x_Space(x_At(ctx->cursor))) ++ctx->cursor;
    if (!x_More(ctx, ctx->cursor)) {
        ctx->tokenKind = wxsmQop_EOL;
        ctx->stmtEnd = 1;
        return;
    }
    const unsigned char c = x_At(ctx->cursor);
    if (c == ';') {
        ctx->tokenKind = wxsmQop_EOS;
        ctx->stmtEnd = 1;
        ++ctx->cursor;
        return;
    }
    if (c == '0') return x_Zero(ctx);
    if (c >= '1' && c <= '9') return x_Decimal(ctx);
    if (wxsmQueryCompilerIsBinaryOp(ctx)) return;
    if (x_Quoted(ctx)) return;
    if (x_Alpha(c)) {
        // Must precede x_Identifier, which would accept the same letters and enter a built-in's
        // name in the table.
        if (x_Function(ctx)) return;
        return x_Identifier(ctx);
    }
    if (c == '_') {
        (void)wxsmQueryCompilerIsRegister(ctx);
        return;
    }
    wxsmQueryFatalError(ctx, 9845, static_cast<int>(ctx->cursor - ctx->expression.ptr), static_cast<int>(c));
    ++ctx->cursor;
    ctx->tokenKind = wxsmQop_None;
}

// Binding of a statistic name within the query's group; only group 0
// (GenericStats, or an unknown group name) lets an unknown name pass.
int wxsmQueryCompilerIsMember(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident, uint32_t identCount)
{
    (void)identCount;
    // Set before the search, so a name that is not found is left with no member and the number 0.
    ident->member = wxsmMemberNone;
    ident->value = wxsmqNumber(0);
    // A group number out of range gives a null group and skips the search; being nonzero, it then
    // ends in the error below.
    const wxsmGroupDefT *g = ctx->group < wxsmNumGroups() ? wxsmGroupDef(ctx->group) : nullptr;
    for (uint32_t i = 0; g && i < g->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[g->firstEntry + i];
        const wxsmTxT &n = wxsmDescTable[e.nameDsc];
        // The whole name: "Latency" is the end of "AvgLatency" in one group.
        if (n.len != ident->name.len ||
            !wxstrcsEqualF(n.ptr, static_cast<uint32_t>(n.len), ident->name.ptr, static_cast<uint32_t>(ident->name.len)))
            continue;
        ident->member = e.member;
        // Entries of these kinds start as empty text instead of the number 0, so the value has the
        // right type from the start.
        if (e.kind == wxsmKindWXSN || e.kind == wxsmKindWXSB || e.kind == wxsmKindWXSQ) ident->value = wxsmqEmptyText();
        return 1;
    }
    if (ctx->group != 0) {
        char shown[wxsmqLogBufSize];
        const uint32_t n = wxsmqLogText(shown, ident->name.ptr, ident->name.len);
        wxsmQueryFatalError(ctx, 9855, static_cast<int>(n), shown);
    }
    return 0;
}
